// The scene timeline and the per-frame sequencer: the table of rows, the choice of the current
// row, the call of its scene, the white flashes at scene changes and the letterbox bars before
// the buffer swap. Owns the timeline table (one heap block of TIMELINE_CAPACITY rows). Main
// thread only.
#pragma once

#include "platform/Timer.h"

#include <cstdint>

/// The numbering of the eight scenes; the sequencer calls the entry point of each kind.
enum SceneKind : int32_t {
    SCENE_CORRIDOR = 0,     // DrawCorridorScene (elapsed)
    SCENE_HEIGHT_FIELD = 1, // DrawHeightFieldScene (elapsed, variant)
    SCENE_METABALL = 2,     // DrawMetaballScene (elapsed, variant)
    SCENE_TUNNEL = 3,       // DrawTunnelScene (elapsed, variant)
    SCENE_CUBE_LATTICE = 4, // DrawCubeLatticeScene (elapsed, variant)
    SCENE_GREETINGS = 5,    // DrawGreetingsScene (elapsed, variant)
    SCENE_CITY = 6,         // DrawCityScene (the main clock itself)
    SCENE_CREDITS = 7,      // DrawCreditsScene (elapsed)
};

/// One row of the timeline: the scene runs until endTime seconds on the main clock.
struct TimelineEntry {
    int32_t kind;
    uint8_t variant;
    float endTime;
};

constexpr int TIMELINE_CAPACITY = 30;
constexpr float FADE_SECONDS = 0.2f;

/// Appends one row; the table must have been built and hold fewer than TIMELINE_CAPACITY rows.
void AddTimelineEntry(int32_t kind, uint8_t variant, float endTime);
/// Allocates the table and fills the program's eight rows.
void BuildTimeline();
/// Frees the table; safe to call when it was never built.
void FreeTimeline();
/// The table as built (nullptr before BuildTimeline) and its row count.
const TimelineEntry* TimelineRows();
int TimelineRowCount();

/// Index of the row current at elapsed: the first whose endTime is greater, else the last.
int CurrentTimelineRow(float elapsed);

/// Draws one frame of the timeline at mainClock.elapsed: the current scene, then the flashes.
void RunTimelineFrame(Timer* mainClock);

/// Additive grey over the whole view; 0 leaves the picture, 1 (or more) turns it white.
void DrawFlash(float level);
/// Letterbox bars, then the buffer swap.
void EndFrame();
