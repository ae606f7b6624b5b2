// The scene table against the scenes themselves: its rows are by kind and every scene has its
// row of the timeline; a scene that takes the projection from another names a scene that sets
// one and runs before it, with no scene between that sets another; and, drawn in the offscreen
// test context, each scene draws as many random numbers as its grain count, a scene that sets
// its own state draws the same frame whatever projection was current, and a scene that keeps a
// projection draws with the one current (its source's) and leaves it.
#include "scenes/SceneTable.h"
#include "render/OutlineFont.h"
#include "render/ProceduralTextures.h"
#include "render/TextureBank.h"
#include "scenes/SceneFrameSupport.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace scenetest;

namespace {

constexpr float STEP = 1.0f / 60.0f;

// The timeline row of kind: its index in PROGRAM_TIMELINE (-1 without one).
int RowOf(int32_t kind) {
    for (size_t i = 0; i < std::size(PROGRAM_TIMELINE); ++i) {
        if (PROGRAM_TIMELINE[i].kind == kind) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A time inside the scene's row, clear of its flashes and before a trail inside it.
float TimeInside(const SceneFacts& scene) {
    const float start = SceneStartSeconds(scene.kind);
    const float end = scene.trailStart != NO_TRAIL ? scene.trailStart : SceneEndSeconds(scene.kind);
    return start + 0.25f * (end - start);
}

void DrawSceneAt(const SceneFacts& scene, float seconds) {
    Timer clock{0.0f, seconds, 160.0f};
    scene.draw(&clock);
}

void ReadProjection(GLfloat matrix[16]) {
    glGetFloatv(GL_PROJECTION_MATRIX, matrix);
}

// A lens no scene uses, to tell a projection the scene set or kept from one it was handed.
void SetForeignLens() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(75.0, 1.0, 0.5, 900.0);
    glMatrixMode(GL_MODELVIEW);
}

// The finished picture of the scene's frame at seconds, the grain's random sequence started at
// the same place each time so that frames which show their grain compare too.
std::vector<uint8_t> PictureAt(const SceneFacts& scene, float seconds) {
    SeedRandom(11);
    DrawSceneAt(scene, seconds);
    return ReadFinishedPicture();
}

class SceneTableFrames : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!GlReady()) {
            return;
        }
        MakeRenderTargets();
        CreateBlankTexture(textureBank, PICTURE_SIZE, PICTURE_SIZE, 3, GL_RGB, SLOT_FRAME_COPY);
        for (int slot = SLOT_PANEL; slot < TEXTURE_BANK_SLOTS; ++slot) {
            MakeSolidTexture(textureBank, slot, 160, 140, 120);
        }
        CreateOutlineFont();
        for (const SceneFacts& scene : SCENE_TABLE) {
            if (scene.init != nullptr) {
                scene.init();
            }
        }
    }
    static void TearDownTestSuite() {
        for (const SceneFacts& scene : SCENE_TABLE) {
            if (scene.release != nullptr) {
                scene.release();
            }
        }
        DeleteOutlineFont();
    }
    void SetUp() override {
        if (!GlReady()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
    }
};

} // namespace

TEST(SceneTable, RowsAreByKindAndEachSceneHasItsTimelineRow) {
    for (size_t kind = 0; kind < std::size(SCENE_TABLE); ++kind) {
        const SceneFacts& scene = SCENE_TABLE[kind];
        EXPECT_EQ(scene.kind, static_cast<int32_t>(kind)) << scene.name;
        EXPECT_GE(RowOf(scene.kind), 0) << scene.name;
        EXPECT_NE(scene.draw, nullptr) << scene.name;
        EXPECT_EQ(scene.grainCount % 2, 0u) << scene.name << ": two draws per grain square";
        if (scene.trailStart != NO_TRAIL) {
            EXPECT_GT(scene.trailStart, SceneStartSeconds(scene.kind)) << scene.name;
            EXPECT_LT(scene.trailStart, SceneEndSeconds(scene.kind)) << scene.name;
        }
    }
    EXPECT_EQ(std::size(PROGRAM_TIMELINE), std::size(SCENE_TABLE)) << "one row per scene";
}

TEST(SceneTable, ASceneTakesItsStateFromOneThatSetsItAndRunsBefore) {
    for (const SceneFacts& scene : SCENE_TABLE) {
        if (scene.history == SCENE_SETS_ITS_STATE) {
            EXPECT_EQ(scene.historySource, -1) << scene.name;
            continue;
        }
        ASSERT_GE(scene.historySource, 0) << scene.name;
        ASSERT_LT(scene.historySource, static_cast<int32_t>(std::size(SCENE_TABLE)));
        const SceneFacts& source = SCENE_TABLE[scene.historySource];
        EXPECT_EQ(source.history, SCENE_SETS_ITS_STATE)
            << scene.name << " takes its state from " << source.name << ", which sets none";
        const int sourceRow = RowOf(source.kind);
        const int row = RowOf(scene.kind);
        EXPECT_LT(sourceRow, row) << scene.name << " runs before " << source.name;
        // Every scene between them keeps the same source's state: none sets another projection.
        for (int between = sourceRow + 1; between < row; ++between) {
            const SceneFacts& middle = SCENE_TABLE[PROGRAM_TIMELINE[between].kind];
            EXPECT_NE(middle.history, SCENE_SETS_ITS_STATE)
                << middle.name << " lies between " << source.name << " and " << scene.name;
            EXPECT_EQ(middle.historySource, source.kind) << middle.name;
        }
    }
}

TEST_F(SceneTableFrames, EachSceneDrawsAsManyRandomNumbersAsItsGrainCount) {
    for (const SceneFacts& scene : SCENE_TABLE) {
        const int64_t before = RandomDrawCount();
        DrawSceneAt(scene, TimeInside(scene));
        EXPECT_EQ(RandomDrawCount() - before, MIRN_GRAIN ? int64_t{scene.grainCount} : 0)
            << scene.name;
    }
}

TEST_F(SceneTableFrames, ASceneThatSetsItsStateIgnoresTheProjectionBefore) {
    for (const SceneFacts& scene : SCENE_TABLE) {
        if (scene.history != SCENE_SETS_ITS_STATE) {
            continue;
        }
        const float seconds = TimeInside(scene);
        SetForeignLens();
        const std::vector<uint8_t> afterForeign = PictureAt(scene, seconds);
        GLfloat projection[16];
        ReadProjection(projection);
        SetSceneLens(1.0, 400.0);
        EXPECT_TRUE(PictureAt(scene, seconds) == afterForeign) << scene.name;
        ExpectProjectionKept(projection);
    }
}

TEST_F(SceneTableFrames, ASceneThatKeepsAProjectionDrawsWithItsSourcesAndLeavesIt) {
    for (const SceneFacts& scene : SCENE_TABLE) {
        if (scene.history == SCENE_SETS_ITS_STATE) {
            continue;
        }
        const SceneFacts& source = SCENE_TABLE[scene.historySource];
        const float seconds = TimeInside(scene);
        DrawSceneAt(source, SceneEndSeconds(source.kind) - STEP);
        GLfloat sourceProjection[16];
        ReadProjection(sourceProjection);
        const std::vector<uint8_t> withSource = PictureAt(scene, seconds);
        ExpectProjectionKept(sourceProjection);
        if (scene.history != SCENE_KEEPS_PROJECTION) {
            continue; // a trail's next frame differs anyway
        }
        // Handed another projection it draws another picture, and leaves that projection.
        SetForeignLens();
        GLfloat foreign[16];
        ReadProjection(foreign);
        EXPECT_FALSE(PictureAt(scene, seconds) == withSource) << scene.name;
        ExpectProjectionKept(foreign);
    }
}
