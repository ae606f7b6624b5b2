// Stand-in scene entry points for the timeline's tests: each records the call (kind and the
// arguments it was handed) and fills the view with the flat grey of its kind, so the tests see
// both what the sequencer called and what it laid over the picture. The scenes' set-up and
// release that SCENE_TABLE names stand in too, doing nothing (the credits' are the renderer's),
// and so do the trails alone of the corridor and the city, which record their calls too.
#pragma once

#include <cstdint>
#include <vector>

struct Timer;

struct SceneCall {
    int kind;
    float elapsed;         // the elapsed value handed over (the clock's for kind 6)
    const Timer* clock;    // kind 6 only
    bool feedback = false; // the scene's trail alone (SceneFacts::drawFeedback)
};

/// The calls made since the last ClearSceneCalls.
std::vector<SceneCall>& RecordedSceneCalls();
void ClearSceneCalls();
/// The grey level (0 .. 1) the stand-in of kind fills the view with.
float SceneGrey(int kind);
