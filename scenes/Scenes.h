// The entry points of the eight scenes the timeline calls, their numbering, the program's
// timeline (which scene runs until when) and the grain counts the scenes present with. Each
// entry point draws one complete frame of its scene at the main clock's time (seconds since the
// timeline started, not since the scene did); a scene that needs its own clock subtracts its
// start, SceneStartSeconds of its kind. What else each scene is lives in scenes/SceneTable.h.
#pragma once

#include <cstdint>

struct Timer;

/// The numbering of the eight scenes; the sequencer calls the entry point of each kind.
enum SceneKind : int32_t {
    SCENE_CORRIDOR = 0,     // DrawCorridorScene (elapsed)
    SCENE_HEIGHT_FIELD = 1, // DrawHeightFieldScene (elapsed)
    SCENE_METABALL = 2,     // DrawMetaballScene (elapsed)
    SCENE_TUNNEL = 3,       // DrawTunnelScene (elapsed)
    SCENE_CUBE_LATTICE = 4, // DrawCubeLatticeScene (elapsed)
    SCENE_GREETINGS = 5,    // DrawGreetingsScene (elapsed)
    SCENE_CITY = 6,         // DrawCityScene (the main clock itself)
    SCENE_CREDITS = 7,      // DrawCreditsScene (elapsed)
};

/// One row of the timeline: the scene runs until endTime seconds on the main clock.
struct TimelineEntry {
    int32_t kind;
    float endTime;
};

/// The program's timeline, in order; each row begins where the one before it ends (the first at
/// 0). BuildTimeline fills the sequencer's table from it, and the scenes take their starts here.
constexpr TimelineEntry PROGRAM_TIMELINE[] = {
    {SCENE_CITY, 49.0f},          //   0 ..  49 s
    {SCENE_METABALL, 62.0f},      //  49 ..  62 s
    {SCENE_TUNNEL, 74.0f},        //  62 ..  74 s
    {SCENE_CUBE_LATTICE, 86.0f},  //  74 ..  86 s
    {SCENE_HEIGHT_FIELD, 104.0f}, //  86 .. 104 s
    {SCENE_CORRIDOR, 129.0f},     // 104 .. 129 s
    {SCENE_GREETINGS, 140.0f},    // 129 .. 140 s
    {SCENE_CREDITS, 159.0f},      // 140 .. 159 s, then white to the end of the run
};

/// Seconds on the main clock at which the first row of kind begins in PROGRAM_TIMELINE: the end
/// of the row before it, 0 for the first row (and for a kind without a row).
constexpr float SceneStartSeconds(int32_t kind) {
    float start = 0.0f;
    for (const TimelineEntry& row : PROGRAM_TIMELINE) {
        if (row.kind == kind) {
            return start;
        }
        start = row.endTime;
    }
    return 0.0f;
}

/// Seconds on the main clock at which the first row of kind ends in PROGRAM_TIMELINE (0 for a
/// kind without a row).
constexpr float SceneEndSeconds(int32_t kind) {
    for (const TimelineEntry& row : PROGRAM_TIMELINE) {
        if (row.kind == kind) {
            return row.endTime;
        }
    }
    return 0.0f;
}

void DrawCorridorScene(float elapsed);    // kind 0
void DrawHeightFieldScene(float elapsed); // kind 1
void DrawMetaballScene(float elapsed);    // kind 2
void DrawTunnelScene(float elapsed);      // kind 3
void DrawCubeLatticeScene(float elapsed); // kind 4
void DrawGreetingsScene(float elapsed);   // kind 5
void DrawCityScene(Timer* mainClock);     // kind 6
void DrawCreditsScene(float elapsed);     // kind 7

/// The grain count the scenes present their frames with: PresentFrame lays count / 2 squares,
/// two random numbers each. The credits present half of it.
constexpr unsigned SCENE_GRAIN_COUNT = 40000;
constexpr unsigned CREDITS_GRAIN_COUNT = SCENE_GRAIN_COUNT / 2;
