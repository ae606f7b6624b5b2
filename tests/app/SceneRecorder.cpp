/*
 * Defines the scene entry points of Scenes.h so that each passes its kind and arguments to one
 * helper, which appends to a list shared by the whole file and then clears the view. The list
 * grows across frames until it is cleared, so a test empties it before counting calls.
 */
#include "SceneRecorder.h"

#include "app/Timeline.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>

namespace {

std::vector<SceneCall> sceneCalls;

void Record(int kind, float elapsed, int variant, const Timer* clock) {
    sceneCalls.push_back(SceneCall{kind, elapsed, variant, clock});
    float grey = SceneGrey(kind);
    glClearColor(grey, grey, grey, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Back to black, or a later glClear that sets no colour of its own would fill with this grey.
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
    // Runs from 0.1 for kind 0 to 0.45 for kind 7, so a half-strength flash still stays below
    // white: kind 6 gives 0.4 + 0.5 = 0.9.
    return 0.1f + 0.05f * static_cast<float>(kind);
}

void DrawCorridorScene(float elapsed) {
    Record(0, elapsed, -1, nullptr);
}
void DrawHeightFieldScene(float elapsed, uint8_t variant) {
    Record(1, elapsed, variant, nullptr);
}
void DrawMetaballScene(float elapsed, uint8_t variant) {
    Record(2, elapsed, variant, nullptr);
}
void DrawTunnelScene(float elapsed, uint8_t variant) {
    Record(3, elapsed, variant, nullptr);
}
void DrawCubeLatticeScene(float elapsed, uint8_t variant) {
    Record(4, elapsed, variant, nullptr);
}
void DrawGreetingsScene(float elapsed, uint8_t variant) {
    Record(5, elapsed, variant, nullptr);
}
void DrawCityScene(Timer* mainClock) {
    // The clock must not be null; its elapsed value is copied now, while the stored pointer is
    // good only as long as the caller's Timer lives.
    Record(6, mainClock->elapsed, -1, mainClock);
}
void DrawCreditsScene(float elapsed) {
    Record(7, elapsed, -1, nullptr);
}
