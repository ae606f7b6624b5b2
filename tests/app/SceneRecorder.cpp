/*
 * Every scene entry point funnels into one recorder, which appends the call to a file-wide list
 * and clears the view to a grey computed from the kind. The list grows until a test empties it, so
 * tests clear it before the frame they examine.
 */
#include "SceneRecorder.h"

#include "app/Timeline.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>

namespace {

std::vector<SceneCall> sceneCalls;

void Record(int kind, float elapsed, const Timer* clock, bool feedback = false) {
    sceneCalls.push_back(SceneCall{kind, elapsed, clock, feedback});
    float grey = SceneGrey(kind);
    glClearColor(grey, grey, grey, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Clear colour is context state: left grey, it would tint any later clear that sets no colour
    // itself.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

} // namespace

std::vector<SceneCall>& RecordedSceneCalls() {
    return sceneCalls;
}
void ClearSceneCalls() {
    sceneCalls.clear();
}
float SceneGrey(int kind) {
    // Kinds 0 to 7 give 0.1 to 0.45, so a half-strength flash still stays below white: 0.4 + 0.5 =
    // 0.9 for kind 6.
    return 0.1f + 0.05f * static_cast<float>(kind);
}

void DrawCorridorScene(float elapsed) {
    Record(0, elapsed, nullptr);
}
void DrawHeightFieldScene(float elapsed) {
    Record(1, elapsed, nullptr);
}
void DrawMetaballScene(float elapsed) {
    Record(2, elapsed, nullptr);
}
void DrawTunnelScene(float elapsed) {
    Record(3, elapsed, nullptr);
}
void DrawCubeLatticeScene(float elapsed) {
    Record(4, elapsed, nullptr);
}
void DrawGreetingsScene(float elapsed) {
    Record(5, elapsed, nullptr);
}
void DrawCityScene(Timer* mainClock) {
    // The elapsed value is copied now, while the stored pointer follows later clock changes.
    Record(6, mainClock->elapsed, mainClock);
}
void DrawCreditsScene(float elapsed) {
    Record(7, elapsed, nullptr);
}
void DrawCorridorFeedback(float elapsed) {
    Record(0, elapsed, nullptr, true);
}
bool DrawCityFeedback(Timer* mainClock) {
    Record(6, mainClock->elapsed, mainClock, true);
    return true;
}

// The set-up and release SCENE_TABLE names: nothing to make for stand-ins.
void InitHeightFieldScene() {}
void FreeHeightFieldScene() {}
void InitMetaballScene() {}
void InitCityScene() {}
void FreeCityScene() {}
