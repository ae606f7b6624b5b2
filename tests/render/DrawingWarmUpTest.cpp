// The drawing warm-up of the loading screen, in the offscreen test context: it draws, in a
// fixed number of steps, into the frame buffer the loading frame then clears, so the frames
// shown are the same with it or without; it puts back every GL state it changes, deletes its
// textures and draws nothing from the program's random sequence.
#include "render/DrawingWarmUp.h"
#include "app/Assets.h"
#include "platform/media/Display.h"
#include "render/GlState.h"
#include "render/OutlineFont.h"
#include "render/ProceduralTextures.h"
#include "render/TextureBank.h"
#include "scenes/SceneTable.h"
#include "scenes/Scenes.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

class DrawingWarmUp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OpenGlTestContext()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
        EndDrawingWarmUp(); // each test starts at the first step
    }
    void TearDown() override {
        EndDrawingWarmUp();
        UseRealClock();
        CloseGlTestContext();
    }
};

int RunWholeWarmUp() {
    int steps = 0;
    while (RunDrawingWarmUpStep(TimelineWarmUpFirst())) {
        ++steps;
    }
    return steps;
}

// How many of the texture names 1 .. 64 exist (a fresh context has none).
int TexturesInUse() {
    int count = 0;
    for (GLuint name = 1; name <= 64; ++name) {
        count += glIsTexture(name) == GL_TRUE ? 1 : 0;
    }
    return count;
}

// The GL state a step could change, as numbers: one query per row.
struct StateQuery {
    const char* name;
    GLenum value;
    int components; // 0: a glIsEnabled flag
};

constexpr StateQuery STATE_QUERIES[] = {
    {"depth test", GL_DEPTH_TEST, 0},
    {"texturing", GL_TEXTURE_2D, 0},
    {"blending", GL_BLEND, 0},
    {"fog", GL_FOG, 0},
    {"s generation", GL_TEXTURE_GEN_S, 0},
    {"t generation", GL_TEXTURE_GEN_T, 0},
    {"depth function", GL_DEPTH_FUNC, 1},
    {"depth writes", GL_DEPTH_WRITEMASK, 1},
    {"blend source", GL_BLEND_SRC, 1},
    {"blend destination", GL_BLEND_DST, 1},
    {"matrix mode", GL_MATRIX_MODE, 1},
    {"model-view matrix", GL_MODELVIEW_MATRIX, 16},
    {"projection matrix", GL_PROJECTION_MATRIX, 16},
    {"current colour", GL_CURRENT_COLOR, 4},
    {"current texture coordinate", GL_CURRENT_TEXTURE_COORDS, 4},
    {"current normal", GL_CURRENT_NORMAL, 3},
    {"bound texture", GL_TEXTURE_BINDING_2D, 1},
    {"viewport", GL_VIEWPORT, 4},
    {"fog mode", GL_FOG_MODE, 1},
    {"fog end", GL_FOG_END, 1},
    {"unpack alignment", GL_UNPACK_ALIGNMENT, 1},
    {"list base", GL_LIST_BASE, 1},
};

std::vector<std::vector<float>> ReadState() {
    std::vector<std::vector<float>> state;
    for (const StateQuery& query : STATE_QUERIES) {
        std::vector<float> values(16, 0.0f);
        if (query.components == 0) {
            values[0] = glIsEnabled(query.value) == GL_TRUE ? 1.0f : 0.0f;
        } else {
            glGetFloatv(query.value, values.data());
        }
        values.resize(query.components == 0 ? 1 : query.components);
        state.push_back(values);
    }
    GLint envMode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    state.push_back({static_cast<float>(envMode)});
    return state;
}

// Frames presented while the loading screen shows: each kept whole, with the textures that
// existed then (the warm-up's, while it runs).
struct PresentedFrames {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> textures;
};

void KeepPresentedFrame(void* context) {
    auto* presented = static_cast<PresentedFrames*>(context);
    std::vector<uint8_t> rgb(static_cast<size_t>(TEST_SCREEN_WIDTH) * TEST_SCREEN_HEIGHT * 3);
    ReadDisplayPixels(rgb.data());
    presented->frames.push_back(rgb);
    presented->textures.push_back(TexturesInUse());
}

PresentedFrames LoadingScreenFrames(bool warmUp, int& warmUpSteps) {
    PresentedFrames presented;
    SetPresentObserver(KeepPresentedFrame, &presented);
    UseFastLoadingClock();
    warmUpSteps = ShowLoadingScreen(warmUp);
    SetPresentObserver(nullptr, nullptr);
    return presented;
}

TEST_F(DrawingWarmUp, RunsItsStepsOnceThenDrawsNoMore) {
    int steps = RunWholeWarmUp();
    EXPECT_GT(steps, 40) << "texture kinds x blend factors x depth modes";
    EXPECT_EQ(steps, DrawingWarmUpStepCount(TimelineWarmUpFirst()));
    EXPECT_FALSE(RunDrawingWarmUpStep(TimelineWarmUpFirst()))
        << "a finished warm-up stays finished";
    EndDrawingWarmUp();
    EXPECT_TRUE(RunDrawingWarmUpStep(TimelineWarmUpFirst())) << "and starts over once ended";
}

TEST_F(DrawingWarmUp, TheOpeningScenesCombinationsComeFirstAndAreNotDrawnTwice) {
    // The timeline's first scene lists the combinations its first frame draws with; the warm-up
    // draws those first and leaves them out of its sweep, so the list changes the order of the
    // steps, never their number (each listed combination is one the sweep would draw).
    const std::span<const DrawingCombination> first = TimelineWarmUpFirst();
    ASSERT_FALSE(first.empty()) << "the opening scene lists its combinations";
    EXPECT_EQ(DrawingWarmUpStepCount(first), DrawingWarmUpStepCount({}));
    // One listed combination alone moves one step to the front: still the same number.
    EXPECT_EQ(DrawingWarmUpStepCount(first.first(1)), DrawingWarmUpStepCount({}));
    int steps = 0;
    while (RunDrawingWarmUpStep({})) {
        ++steps;
    }
    EXPECT_EQ(steps, DrawingWarmUpStepCount({}));
}

TEST_F(DrawingWarmUp, DrawsIntoTheFrameBuffer) {
    // The first group: no texture, no blending, no depth test; its grey shapes and letter lie
    // at the middle of the view.
    ClearFrame();
    ASSERT_TRUE(RunDrawingWarmUpStep(TimelineWarmUpFirst()));
    std::vector<uint8_t> rgb = ReadScreenRgb();
    Rgb middle = PixelAt(rgb, 400, 300);
    EXPECT_GT(middle.r, 0) << "the warm-up really draws";
    EXPECT_EQ(PixelAt(rgb, 20, 20).r, 0) << "small shapes only, far from the corners";
}

TEST_F(DrawingWarmUp, PutsBackEveryStateItChanges) {
    // A state unlike the defaults, so a step that resets instead of restoring shows.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBlendFunc(GL_ONE, GL_SRC_ALPHA);
    glEnable(GL_BLEND);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glColor4f(0.25f, 0.5f, 0.75f, 0.125f);
    glTexCoord2f(0.3f, 0.7f);
    glNormal3f(0.0f, 1.0f, 0.0f);
    glFogf(GL_FOG_END, 77.0f);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(1.0f, 2.0f, -3.0f);
    glRotatef(30.0f, 0.0f, 1.0f, 0.0f);
    glListBase(5);
    std::vector<std::vector<float>> before = ReadState();
    ASSERT_GT(RunWholeWarmUp(), 0);
    std::vector<std::vector<float>> after = ReadState();
    for (size_t i = 0; i < std::size(STATE_QUERIES); ++i) {
        EXPECT_EQ(after[i], before[i]) << STATE_QUERIES[i].name;
    }
    EXPECT_EQ(after.back(), before.back()) << "texture environment mode";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DrawingWarmUp, DeletesItsTexturesWhenEnded) {
    ASSERT_EQ(TexturesInUse(), 0);
    ASSERT_TRUE(RunDrawingWarmUpStep(TimelineWarmUpFirst()));
    EXPECT_GE(TexturesInUse(), 5) << "one texture per kind of texture sampled";
    EndDrawingWarmUp();
    EXPECT_EQ(TexturesInUse(), 0) << "cut short, and still nothing left";
    RunWholeWarmUp();
    EndDrawingWarmUp();
    EXPECT_EQ(TexturesInUse(), 0) << "run through";
}

TEST_F(DrawingWarmUp, DrawsNothingFromTheRandomSequence) {
    // The grain and the noise draw from the program's one sequence: the warm-up must leave it
    // where it was, or every later frame would change.
    SeedRandom(7);
    int expected = NextRandom();
    SeedRandom(7);
    RunWholeWarmUp();
    EXPECT_EQ(NextRandom(), expected);
}

TEST_F(DrawingWarmUp, LoadingScreenShowsTheSameFramesWithIt) {
    CreateOutlineFont();
    int plainSteps = -1;
    int warmedSteps = -1;
    PresentedFrames plain = LoadingScreenFrames(false, plainSteps);
    PresentedFrames warmed = LoadingScreenFrames(true, warmedSteps);
    EXPECT_EQ(plainSteps, 0);
    // The passes see 1, 2, ... 6 s: a step at each but the last, in the final half second.
    EXPECT_EQ(warmedSteps, 5) << "one step a pass, none in the loading screen's last moments";
    ASSERT_EQ(plain.frames.size(), 6u) << "one loading frame per clock read from 1 to 6 s";
    ASSERT_EQ(warmed.frames.size(), plain.frames.size()) << "the warm-up presents nothing";
    EXPECT_EQ(plain.textures.front(), 0);
    EXPECT_GT(warmed.textures.front(), 0) << "the warm-up ran before the first loading frame";
    for (size_t i = 0; i < plain.frames.size(); ++i) {
        EXPECT_TRUE(warmed.frames[i] == plain.frames[i]) << "loading frame " << i;
    }
    EXPECT_EQ(TexturesInUse(), 0) << "the loading screen ends the warm-up";
    DeleteOutlineFont();
}

} // namespace
