// The scene timeline and the per-frame sequencer: the table of rows built from the program's
// timeline (scenes/Scenes.h), the choice of the current row, the call of its scene, the white
// flashes at scene changes and the letterbox bars before the buffer swap.
// Owns the timeline table (one heap block of TIMELINE_CAPACITY rows). Main thread only.
#pragma once

#include "platform/system/Timer.h"
#include "scenes/Scenes.h"

#include <cstdint>

constexpr int TIMELINE_CAPACITY = 30;
constexpr float FADE_SECONDS = 0.2f;

/// Appends one row; the table must have been built and hold fewer than TIMELINE_CAPACITY rows.
void AddTimelineEntry(int32_t kind, float endTime);
/// Allocates the table and fills it with the eight rows of PROGRAM_TIMELINE, in order.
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
/// Draws of that frame only what the frames after it take from it, when the current scene can
/// (SceneFacts::drawFeedback: its trail), for a frame nobody sees: no flashes, no grain, no
/// buffer swap. False, drawing nothing, when the scene needs the whole frame for that.
bool RunTimelineFeedback(Timer* mainClock);

/// Additive grey over the whole view; 0 leaves the picture, 1 (or more) turns it white.
void DrawFlash(float level);
/// Letterbox bars, then the buffer swap.
void EndFrame();
