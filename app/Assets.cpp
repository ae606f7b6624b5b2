#include "app/Assets.h"

#include "app/DataArchive.h"
#include "app/Music.h"
#include "app/Timeline.h"
#include "geometry/Camera.h"
#include "platform/system/Timer.h"
#include "render/DrawingWarmUp.h"
#include "render/GlState.h"
#include "render/OutlineFont.h"
#include "render/ProceduralTextures.h"
#include "render/TextureBank.h"
#include "scenes/CityScene.h"
#include "scenes/SceneTable.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The end of the loading screen no warm-up step starts in: longer than the slowest step.
constexpr float WARM_UP_MARGIN_SECONDS = 0.5f;

// One loading frame: the two white extruded lines, centred, added over the cleared frame.
void DrawLoadingFrame() {
    ClearFrame();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glLoadIdentity();
    glColor3f(1.0f, 1.0f, 1.0f);
    EnableAdditiveBlend();
    glTranslatef(0.0f, 0.0f, -20.0f);
    DrawCenteredText("PLEASE DON'T WAIT");
    glLoadIdentity();
    glTranslatef(0.0f, -1.0f, -20.0f);
    DrawCenteredText("and remove that shit");
    DisableBlend();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    EndFrame();
}

// The render targets start blank, and BlankRenderTargets makes them so again.
void CreateRenderTarget(TextureBank& bank, int slot) {
    CreateBlankTexture(bank, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, slot);
}

} // namespace

void LoadAssets() {
    CreateOutlineFont();
    useMipmaps = 1;
    ShowLoadingScreen(true);
    SetUpAssets();
}

int ShowLoadingScreen(bool warmUp) {
    // A plain timed wait: the unpacking starts only once the six seconds are over, with the
    // last loading frame left on the screen. The renderer compiles its drawing paths meanwhile:
    // each pass draws one warm-up step into the frame its loading frame then clears, so nothing
    // of it is shown. The last moments stay free of steps, so none holds the screen past its
    // time; the clock is read by the loop alone, as without the warm-up.
    Timer loading;
    StartTimer(loading, LOADING_SECONDS);
    int warmUpSteps = 0;
    while (UpdateTimer(loading, true)) {
        if (warmUp && loading.elapsed < LOADING_SECONDS - WARM_UP_MARGIN_SECONDS &&
            RunDrawingWarmUpStep(TimelineWarmUpFirst())) {
            ++warmUpSteps;
        }
        DrawLoadingFrame();
    }
    EndDrawingWarmUp();
    return warmUpSteps;
}

void SetUpAssets() {
    UnpackAssetFiles();
    CreateTextureSlots();
    SetUpScenes();
}

void SetUpScenes() {
    // In the table's order: the city's facades and stars draw from the shared random sequence.
    for (const SceneFacts& scene : SCENE_TABLE) {
        if (scene.init != nullptr) {
            scene.init();
        }
    }
}

namespace {

// The last UnpackAssetFiles left some wanted file unwritten (and said why).
bool assetFilesIncomplete = false;

} // namespace

bool AssetFilesIncomplete() {
    return assetFilesIncomplete;
}

void UnpackAssetFiles() {
    // The files the later steps load; the camera's cue file names its segment files.
    UnpackReport unpacking = UnpackDataArchive({{"base/tex1.bmp"},
                                                {"base/g_b.bmp"},
                                                {"base/g_p.bmp"},
                                                {"base/g_p2.bmp"},
                                                {"base/g_h.bmp"},
                                                {"base/g_h2.bmp"},
                                                {"base/bump.bmp"},
                                                {"base/des1.bmp"},
                                                {"base/part.bmp"},
                                                {CITY_HEIGHT_FILE},
                                                {MUSIC_PATH},
                                                {CITY_CAMERA_FILE, CameraSegmentFiles}});
    assetFilesIncomplete = !unpacking.unpacked;
    for (const std::string& line : {unpacking.failure, unpacking.skipped}) {
        if (!line.empty()) {
            std::fprintf(stderr, "mirn: %s\n", line.c_str());
        }
    }
}

void CreateTextureSlots() {
    // The texture rows in their fixed order (SLOT_EMPTY stays empty; SLOT_PANEL and SLOT_COIL
    // are two textures of the same file; the noise rows draw from the shared random sequence).
    CreateRenderTarget(textureBank, SLOT_FRAME_COPY);
    CreateRenderTarget(screenTexture, 0);
    LoadBmpTexture("base/tex1.bmp", 16, 16, textureBank, SLOT_PANEL);
    LoadBmpTexture("base/g_b.bmp", 16, 32, textureBank, SLOT_TORSO);
    LoadBmpTexture("base/g_p.bmp", 16, 16, textureBank, SLOT_THIGH);
    LoadBmpTexture("base/g_p2.bmp", 16, 32, textureBank, SLOT_SHIN);
    LoadBmpTexture("base/g_h.bmp", 16, 32, textureBank, SLOT_UPPER_ARM);
    LoadBmpTexture("base/g_h2.bmp", 16, 32, textureBank, SLOT_FOREARM);
    LoadBmpTexture("base/bump.bmp", 32, 32, textureBank, SLOT_PLATES);
    LoadBmpTexture("base/tex1.bmp", 16, 16, textureBank, SLOT_COIL);
    CreateNoiseTexture(textureBank, SLOT_NOISE_BLACK, 32, 0, 0, 0);
    CreateNoiseTexture(textureBank, SLOT_NOISE_WARM, 32, 12, 12, 8);
    CreateNoiseTexture(textureBank, SLOT_NOISE_ROOF, 32, 10, 9, 8);
    CreateNoiseTexture(textureBank, SLOT_NOISE_GREY, 32, 12, 12, 12);
    LoadBmpTexture("base/des1.bmp", 60, 40, textureBank, SLOT_NEBULA);
    LoadBmpTexture("base/part.bmp", 16, 16, textureBank, SLOT_GLOW_SPRITE);
    CreateRenderTarget(workTextureA, 0);
    CreateRenderTarget(workTextureB, 0);
}

void BlankRenderTargets() {
    glPushAttrib(GL_TEXTURE_BIT);
    for (GLuint name : {textureBank.names[SLOT_FRAME_COPY], screenTexture.names[0],
                        workTextureA.names[0], workTextureB.names[0]}) {
        glBindTexture(GL_TEXTURE_2D, name);
        UploadZeroTexels(RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB);
    }
    glPopAttrib();
}

void ReleaseAssets() {
    RemoveExtractedFiles();
    for (const SceneFacts& scene : SCENE_TABLE) {
        if (scene.release != nullptr) {
            scene.release();
        }
    }
    DeleteOutlineFont();
}
