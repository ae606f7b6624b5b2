// The entry points of the eight scenes the timeline calls, their numbering, the program's
// timeline (which scene runs until when) and the table of what each scene is: its entry point,
// what its frames take from earlier frames, the grain it presents with, and the set-up and
// release of its resources. Each entry point draws one complete frame of its scene at the main
// clock's time (seconds since the timeline started, not since the scene did); a scene that
// needs its own clock subtracts its start, SceneStartSeconds of its kind.
#pragma once

#include "platform/system/Timer.h"
#include "render/DrawingWarmUp.h"
#include "render/TextureBank.h"
#include "scenes/CityScene.h"
#include "scenes/HeightFieldScene.h"
#include "scenes/MetaballScene.h"

#include <cstdint>
#include <iterator>
#include <span>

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

/// What the frames of a scene take from the frames drawn before them.
enum SceneHistory : int32_t {
    SCENE_SETS_ITS_STATE = 0,   // nothing: every frame sets each state it reads itself
    SCENE_KEEPS_PROJECTION = 1, // it draws with the projection historySource's frames leave
    SCENE_FEEDS_BACK = 2,       // each frame draws a layer of the one before it (a trail), the
                                // first over the layer historySource's last frame left
};

/// No feedback trail inside the scene (SceneFacts::trailStart).
constexpr float NO_TRAIL = -1.0f;
/// The grain count the scenes present their frames with: PresentFrame lays count / 2 squares,
/// two random numbers each.
constexpr unsigned SCENE_GRAIN_COUNT = 40000;

/// SceneFacts::warmUpFirst of a scene that lists no combinations.
constexpr std::span<const DrawingCombination> NOTHING_FIRST = {};

/// An entry point that takes the main clock's elapsed seconds, called with the main clock.
template <void (*DRAW)(float elapsed)> void DrawAtElapsed(Timer* mainClock) {
    DRAW(mainClock->elapsed);
}

/// One scene: what the timeline, the loading step and the capture's planner know of it.
struct SceneFacts {
    int32_t kind;
    const char* name; ///< for the benches' tables: lower case, words apart
    /// The entry point with the main clock (read, never updated).
    void (*draw)(Timer* mainClock);
    SceneHistory history;
    /// The kind whose frames leave the state history names; -1 with SCENE_SETS_ITS_STATE.
    int32_t historySource;
    /// Seconds on the main clock from which a feedback trail runs inside the scene, each frame
    /// over the one before it and the first over the scene's frame before trailStart; NO_TRAIL.
    float trailStart;
    /// The grain count of its frame's PresentFrame (with grain, as many random numbers drawn).
    unsigned grainCount;
    /// Makes its resources at loading time (GL current; table order, which fixes the order of
    /// their random draws); null: it has none. release frees them at shutdown; null: nothing.
    void (*init)();
    void (*release)();
    /// The drawing combinations of its first frame, which the loading screen's warm-up draws
    /// first when the timeline opens with it (in the pass order); empty for the others.
    std::span<const DrawingCombination> warmUpFirst;
};

/// The eight scenes by kind (SCENE_TABLE[kind].kind == kind). The metaballs and the wave
/// landscape set their own projections, and the scenes after each draw with it: the tunnel and
/// the lattice with the metaballs', the corridor, the greetings and the credits with the
/// landscape's. The city's title trail feeds back on itself from CITY_TITLE_TRAIL_START, and the
/// corridor's figure layer from the landscape's last copy on. The credits present half the grain.
constexpr SceneFacts SCENE_TABLE[] = {
    {SCENE_CORRIDOR, "corridor walker", DrawAtElapsed<DrawCorridorScene>, SCENE_FEEDS_BACK,
     SCENE_HEIGHT_FIELD, NO_TRAIL, SCENE_GRAIN_COUNT, nullptr, nullptr, NOTHING_FIRST},
    {SCENE_HEIGHT_FIELD, "wave landscape", DrawAtElapsed<DrawHeightFieldScene>,
     SCENE_SETS_ITS_STATE, -1, NO_TRAIL, SCENE_GRAIN_COUNT, InitHeightFieldScene,
     FreeHeightFieldScene, NOTHING_FIRST},
    {SCENE_METABALL, "metaballs", DrawAtElapsed<DrawMetaballScene>, SCENE_SETS_ITS_STATE, -1,
     NO_TRAIL, SCENE_GRAIN_COUNT, InitMetaballScene, nullptr, NOTHING_FIRST},
    {SCENE_TUNNEL, "bent tunnel", DrawAtElapsed<DrawTunnelScene>, SCENE_KEEPS_PROJECTION,
     SCENE_METABALL, NO_TRAIL, SCENE_GRAIN_COUNT, nullptr, nullptr, NOTHING_FIRST},
    {SCENE_CUBE_LATTICE, "cube lattice", DrawAtElapsed<DrawCubeLatticeScene>,
     SCENE_KEEPS_PROJECTION, SCENE_METABALL, NO_TRAIL, SCENE_GRAIN_COUNT, nullptr, nullptr,
     NOTHING_FIRST},
    {SCENE_GREETINGS, "greetings coil", DrawAtElapsed<DrawGreetingsScene>, SCENE_KEEPS_PROJECTION,
     SCENE_HEIGHT_FIELD, NO_TRAIL, SCENE_GRAIN_COUNT, nullptr, nullptr, NOTHING_FIRST},
    {SCENE_CITY, "city flight", DrawCityScene, SCENE_SETS_ITS_STATE, -1, CITY_TITLE_TRAIL_START,
     SCENE_GRAIN_COUNT, InitCityScene, FreeCityScene, CITY_OPENING_COMBINATIONS},
    {SCENE_CREDITS, "credits", DrawAtElapsed<DrawCreditsScene>, SCENE_KEEPS_PROJECTION,
     SCENE_HEIGHT_FIELD, NO_TRAIL, SCENE_GRAIN_COUNT / 2, BuildBumpMap, FreeBumpMap, NOTHING_FIRST},
};
static_assert(std::size(SCENE_TABLE) == 8, "a row for each of the eight kinds");

/// The grain count scene kind presents its frames with.
constexpr unsigned SceneGrainCount(int32_t kind) {
    return SCENE_TABLE[kind].grainCount;
}

/// The combinations the warm-up draws first: those of the scene the timeline opens with.
constexpr std::span<const DrawingCombination> TimelineWarmUpFirst() {
    return SCENE_TABLE[PROGRAM_TIMELINE[0].kind].warmUpFirst;
}
