#include "app/Timeline.h"

#include "platform/media/Display.h"
#include "render/GlState.h"
#include "scenes/SceneTable.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>

#include <cstdlib>
#include <iterator>

namespace {

struct TimelineState {
    TimelineEntry* rows = nullptr; // TIMELINE_CAPACITY rows, filled from the front
    int rowCount = 0;
};

TimelineState timeline;

// Calls the entry point of the row's scene kind (SCENE_TABLE's), with the main clock.
void DrawSceneOfRow(const TimelineEntry& row, Timer* mainClock) {
    if (row.kind < 0 || row.kind >= static_cast<int32_t>(std::size(SCENE_TABLE))) {
        return; // the table holds kinds 0 to 7 only
    }
    SCENE_TABLE[row.kind].draw(mainClock);
}

} // namespace

// [SECTION] Timeline table

void AddTimelineEntry(int32_t kind, float endTime) {
    if (timeline.rows == nullptr || timeline.rowCount >= TIMELINE_CAPACITY) {
        return; // more rows than the table holds: refused rather than written past its end
    }
    timeline.rows[timeline.rowCount] = TimelineEntry{kind, endTime};
    ++timeline.rowCount;
}

void BuildTimeline() {
    FreeTimeline();
    timeline.rows =
        static_cast<TimelineEntry*>(std::calloc(TIMELINE_CAPACITY, sizeof(TimelineEntry)));
    timeline.rowCount = 0;
    for (const TimelineEntry& row : PROGRAM_TIMELINE) {
        AddTimelineEntry(row.kind, row.endTime);
    }
}

void FreeTimeline() {
    std::free(timeline.rows);
    timeline.rows = nullptr;
    timeline.rowCount = 0;
}

const TimelineEntry* TimelineRows() {
    return timeline.rows;
}

int TimelineRowCount() {
    return timeline.rowCount;
}

int CurrentTimelineRow(float elapsed) {
    int row = 0;
    while (row + 1 < timeline.rowCount && timeline.rows[row].endTime <= elapsed) {
        ++row;
    }
    return row;
}

// [SECTION] Sequencer

void RunTimelineFrame(Timer* mainClock) {
    if (timeline.rowCount == 0) {
        return;
    }
    float elapsed = mainClock->elapsed;
    int index = CurrentTimelineRow(elapsed);
    const TimelineEntry& row = timeline.rows[index];
    DrawSceneOfRow(row, mainClock);

    // Brightening before the row ends; after the last row's end it keeps rising past 1, which
    // GL clamps: the final second is white.
    float before = row.endTime - FADE_SECONDS;
    if (before <= elapsed) {
        DrawFlash((elapsed - before) / FADE_SECONDS);
    }
    // Fading from white after the row began (row 0 starts the run without a flash).
    if (index > 0) {
        float previousEnd = timeline.rows[index - 1].endTime;
        if (previousEnd + FADE_SECONDS >= elapsed) {
            DrawFlash(1.0f - (elapsed - previousEnd) / FADE_SECONDS);
        }
    }
}

bool RunTimelineFeedback(Timer* mainClock) {
    if (timeline.rowCount == 0) {
        return false;
    }
    const TimelineEntry& row = timeline.rows[CurrentTimelineRow(mainClock->elapsed)];
    if (row.kind < 0 || row.kind >= static_cast<int32_t>(std::size(SCENE_TABLE)) ||
        SCENE_TABLE[row.kind].drawFeedback == nullptr) {
        return false;
    }
    return SCENE_TABLE[row.kind].drawFeedback(mainClock);
}

// [SECTION] Frame helpers

void DrawFlash(float level) {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    EnableAdditiveBlend();
    glColor3f(level, level, level);
    // At eye distance 3.6 under the 45-degree 4 : 3 projection this quad covers the view.
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -1.6f);
    glBegin(GL_QUADS);
    glVertex3f(-2.0f, -1.5f, -2.0f);
    glVertex3f(-2.0f, 1.5f, -2.0f);
    glVertex3f(2.0f, 1.5f, -2.0f);
    glVertex3f(2.0f, -1.5f, -2.0f);
    glEnd();
    glColor3f(1.0f, 1.0f, 1.0f);
    DisableBlend();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
}

void EndFrame() {
    // (DST_COLOR, ZERO) multiplies what lies under the bars by their black: black whatever
    // the scene drew there.
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glLoadIdentity();
    glColor3f(0.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    glVertex3f(-2.0f, -1.5f, -3.6f);
    glVertex3f(-2.0f, -1.2f, -3.6f);
    glVertex3f(2.0f, -1.2f, -3.6f);
    glVertex3f(2.0f, -1.5f, -3.6f);
    glVertex3f(-2.0f, 1.5f, -3.6f);
    glVertex3f(-2.0f, 1.2f, -3.6f);
    glVertex3f(2.0f, 1.2f, -3.6f);
    glVertex3f(2.0f, 1.5f, -3.6f);
    glEnd();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    PresentDisplay();
}
