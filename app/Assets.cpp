#include "app/Assets.h"

#include "app/DataArchive.h"
#include "app/Music.h"
#include "app/Notices.h"
#include "app/Timeline.h"
#include "app/Window.h"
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

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The end of the loading screen no warm-up step starts in: longer than the slowest step.
constexpr float WARM_UP_MARGIN_SECONDS = 0.5f;
// The reason line at the bottom of the loading screen, at the text's distance of 20: at most
// this size (em units), within this width (of the 22 the screen spans there) and with its
// last baseline this far below the middle, above the bottom bar (which starts 6.7 down).
constexpr float REASON_SIZE = 0.4f;
constexpr float REASON_WIDTH = 20.0f;
constexpr float REASON_BASELINE = -6.3f;
constexpr float REASON_LINE_GAP = 0.55f;
// A reason wider than this at REASON_SIZE is broken into two lines rather than shrunk further.
constexpr float REASON_SHRINK_LIMIT = 0.75f;

// The reason's lines: one, or two broken at the space nearest its middle when one would have to
// shrink too far to fit.
std::vector<std::string> ReasonLines(const std::string& reason) {
    float width = TextWidth(reason.c_str()) * REASON_SIZE;
    size_t middle = reason.size() / 2;
    size_t before = reason.rfind(' ', middle);
    size_t after = reason.find(' ', middle);
    size_t cut = before == std::string::npos ? after
                 : after == std::string::npos
                     ? before
                     : (middle - before <= after - middle ? before : after);
    if (width <= REASON_WIDTH / REASON_SHRINK_LIMIT || cut == std::string::npos) {
        return {reason};
    }
    return {reason.substr(0, cut), reason.substr(cut + 1)};
}

// The reason, small, centred at the bottom of the loading frame, in the same white letters.
void DrawReason(const std::string& reason) {
    std::vector<std::string> lines = ReasonLines(reason);
    float widest = 0.0f;
    for (const std::string& line : lines) {
        widest = std::max(widest, TextWidth(line.c_str()));
    }
    float size = widest > 0.0f ? std::min(REASON_SIZE, REASON_WIDTH / widest) : REASON_SIZE;
    float y = REASON_BASELINE + REASON_LINE_GAP * static_cast<float>(lines.size() - 1);
    for (const std::string& line : lines) {
        glLoadIdentity();
        glTranslatef(0.0f, y, -20.0f);
        glScalef(size, size, size);
        DrawCenteredText("%s", line.c_str());
        y -= REASON_LINE_GAP;
    }
}

// One loading frame: the two white extruded lines, centred, added over the cleared frame, and
// below them the reason the run cannot go as made, when there is one.
void DrawLoadingFrame(const std::string& reason) {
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
    if (!reason.empty()) {
        DrawReason(reason);
    }
    DisableBlend();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    EndFrame();
}

// Hands every waiting window event to the window procedure, so the window answers the system
// while the loading screen shows and an Escape or a close request sets the quit flag at once.
// True when a quit event was among them: it is not the window procedure's to see.
bool TakeLoadingScreenEvents() {
    bool quit = false;
    DisplayEvent event;
    while (PollDisplayEvent(&event)) {
        MainWindowProc(event);
        quit = quit || event.kind == DISPLAY_EVENT_QUIT;
    }
    return quit;
}

// The render targets start blank, and BlankRenderTargets makes them so again.
void CreateRenderTarget(TextureBank& bank, int slot) {
    CreateBlankTexture(bank, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, slot);
}

} // namespace

// The drawing warm-up buys the native drivers their shader compiles before the timeline; the web
// build's GL emulation compiles on first use either way and lacks some of the warm-up's state
// (texture coordinate generation), so that build leaves it out.
#ifndef MIRN_WARM_UP
#define MIRN_WARM_UP 1
#endif

void LoadAssets() {
    CreateOutlineFont();
    useMipmaps = 1;
    // What the data file shows before anything is copied is said on the loading screen; what
    // only its unpacking finds is shown on a loading screen of its own after it, unless the
    // viewer has asked to quit.
    std::string shown = DataFileProblem();
    if (!shown.empty()) {
        SayRunProblem(shown);
    }
    ShowLoadingScreen(MIRN_WARM_UP != 0, shown);
    std::string failure = UnpackAssetFiles(shown);
    if (!failure.empty() && failure != shown && quitRequested == 0) {
        ShowLoadingScreen(false, failure);
    }
    CreateTextureSlots();
    SetUpScenes();
}

int ShowLoadingScreen(bool warmUp, const std::string& reason) {
    // A timed wait: the unpacking starts only once the six seconds are over, with the last
    // loading frame left on the screen. The renderer compiles its drawing paths meanwhile:
    // each pass draws one warm-up step into the frame its loading frame then clears, so nothing
    // of it is shown. The last moments stay free of steps, so none holds the screen past its
    // time; the clock is read by the loop alone, as without the warm-up. Every pass takes the
    // window's events; a quit taken here is posted again at the end, so the main loop still
    // ends on it, and an Escape or a close request has set quitRequested: the screen keeps its
    // full length either way and the run ends right after the start-up.
    Timer loading;
    StartTimer(loading, LOADING_SECONDS);
    int warmUpSteps = 0;
    bool quitTaken = false;
    while (UpdateTimer(loading, true)) {
        quitTaken = TakeLoadingScreenEvents() || quitTaken;
        if (warmUp && loading.elapsed < LOADING_SECONDS - WARM_UP_MARGIN_SECONDS &&
            RunDrawingWarmUpStep(TimelineWarmUpFirst())) {
            ++warmUpSteps;
        }
        DrawLoadingFrame(reason);
    }
    quitTaken = TakeLoadingScreenEvents() || quitTaken;
    if (quitTaken) {
        PostDisplayQuit();
    }
    if (warmUp) {
        EndDrawingWarmUp();
    }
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

std::string UnpackAssetFiles(const std::string& alreadySaid) {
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
        if (!line.empty() && line != alreadySaid) {
            SayRunProblem(line);
        }
    }
    return unpacking.failure;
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
