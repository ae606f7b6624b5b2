// The table of what each of the eight scenes is, by kind: its entry point, what its frames take
// from earlier frames, the grain it presents with, the set-up and release of its resources, and
// the drawing combinations its first frame meets. The timeline, the loading step, the capture's
// planner, the benches and the tests read it; the scenes themselves never include it (an
// object of one scene must not name the others, which the table's entry points do).
#pragma once

#include "platform/system/Timer.h"
#include "render/DrawingWarmUp.h"
#include "render/TextureBank.h"
#include "scenes/CityScene.h"
#include "scenes/CorridorScene.h"
#include "scenes/HeightFieldScene.h"
#include "scenes/MetaballScene.h"
#include "scenes/Scenes.h"

#include <cstdint>
#include <iterator>
#include <span>

/// What the frames of a scene take from the frames drawn before them.
enum SceneHistory : int32_t {
    SCENE_SETS_ITS_STATE = 0,   // nothing: every frame sets each state it reads itself
    SCENE_KEEPS_PROJECTION = 1, // it draws with the projection historySource's frames leave
    SCENE_FEEDS_BACK = 2,       // each frame draws a layer of the one before it (a trail), the
                                // first over the layer historySource's last frame left
};

/// No feedback trail inside the scene (SceneFacts::trailStart).
constexpr float NO_TRAIL = -1.0f;
/// SceneFacts::warmUpFirst of a scene that lists no combinations.
constexpr std::span<const DrawingCombination> NOTHING_FIRST = {};

/// An entry point that takes the main clock's elapsed seconds, called with the main clock.
template <void (*DRAW)(float elapsed)> void DrawAtElapsed(Timer* mainClock) {
    DRAW(mainClock->elapsed);
}

/// The trail alone of a scene whose entry points take the main clock's elapsed seconds, which
/// can always be drawn alone.
template <void (*DRAW)(float elapsed)> bool FeedbackAtElapsed(Timer* mainClock) {
    DRAW(mainClock->elapsed);
    return true;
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
    /// Of a frame only the layer its trail feeds to the next, with the state the whole frame
    /// leaves for it, for a frame drawn only for the frames after it (a capture's run start);
    /// false, drawing nothing, where the whole frame is needed for that. Null: the scene has no
    /// trail.
    bool (*drawFeedback)(Timer* mainClock);
};

/// The eight scenes by kind (SCENE_TABLE[kind].kind == kind). The metaballs and the wave
/// landscape set their own projections, and the scenes after each draw with it: the tunnel and
/// the lattice with the metaballs', the corridor, the greetings and the credits with the
/// landscape's. The city's title trail feeds back on itself from CITY_TITLE_TRAIL_START, and the
/// corridor's figure layer from the landscape's last copy on; both can draw the trail alone. The
/// credits present half the grain.
constexpr SceneFacts SCENE_TABLE[] = {
    {SCENE_CORRIDOR, "corridor walker", DrawAtElapsed<DrawCorridorScene>, SCENE_FEEDS_BACK,
     SCENE_HEIGHT_FIELD, NO_TRAIL, SCENE_GRAIN_COUNT, nullptr, nullptr, NOTHING_FIRST,
     FeedbackAtElapsed<DrawCorridorFeedback>},
    {SCENE_HEIGHT_FIELD, "wave landscape", DrawAtElapsed<DrawHeightFieldScene>,
     SCENE_SETS_ITS_STATE, -1, NO_TRAIL, SCENE_GRAIN_COUNT, InitHeightFieldScene,
     FreeHeightFieldScene, NOTHING_FIRST, nullptr},
    {SCENE_METABALL, "metaballs", DrawAtElapsed<DrawMetaballScene>, SCENE_SETS_ITS_STATE, -1,
     NO_TRAIL, SCENE_GRAIN_COUNT, InitMetaballScene, nullptr, NOTHING_FIRST, nullptr},
    {SCENE_TUNNEL, "bent tunnel", DrawAtElapsed<DrawTunnelScene>, SCENE_KEEPS_PROJECTION,
     SCENE_METABALL, NO_TRAIL, SCENE_GRAIN_COUNT, nullptr, nullptr, NOTHING_FIRST, nullptr},
    {SCENE_CUBE_LATTICE, "cube lattice", DrawAtElapsed<DrawCubeLatticeScene>,
     SCENE_KEEPS_PROJECTION, SCENE_METABALL, NO_TRAIL, SCENE_GRAIN_COUNT, nullptr, nullptr,
     NOTHING_FIRST, nullptr},
    {SCENE_GREETINGS, "greetings coil", DrawAtElapsed<DrawGreetingsScene>, SCENE_KEEPS_PROJECTION,
     SCENE_HEIGHT_FIELD, NO_TRAIL, SCENE_GRAIN_COUNT, nullptr, nullptr, NOTHING_FIRST, nullptr},
    {SCENE_CITY, "city flight", DrawCityScene, SCENE_SETS_ITS_STATE, -1, CITY_TITLE_TRAIL_START,
     SCENE_GRAIN_COUNT, InitCityScene, FreeCityScene, CITY_OPENING_COMBINATIONS, DrawCityFeedback},
    {SCENE_CREDITS, "credits", DrawAtElapsed<DrawCreditsScene>, SCENE_KEEPS_PROJECTION,
     SCENE_HEIGHT_FIELD, NO_TRAIL, CREDITS_GRAIN_COUNT, BuildBumpMap, FreeBumpMap, NOTHING_FIRST,
     nullptr},
};
static_assert(std::size(SCENE_TABLE) == 8, "a row for each of the eight kinds");

/// The combinations the warm-up draws first: those of the scene the timeline opens with.
constexpr std::span<const DrawingCombination> TimelineWarmUpFirst() {
    return SCENE_TABLE[PROGRAM_TIMELINE[0].kind].warmUpFirst;
}
