// The frames a capture draws. What each scene carries from frame to frame decides where a run
// may start: a frame that sets every state it reads (an anchor) starts a run as it is; a frame
// whose scene draws with the projection an earlier scene left needs that scene's last frame
// first; a frame of a feedback trail needs every frame since the last anchor. The grain's draws
// per frame are those of the scenes' PresentFrame calls; both come from the scene table
// (SCENE_TABLE), and the capture checks the draws against the random source's own count at
// every frame it draws.
//
// Index of this file:
// [SECTION] The history spans from the scene table
// [SECTION] Looking up a time
// [SECTION] Histories and grain draws
// [SECTION] Run starts and exports
// [SECTION] The split into jobs

#include "tools/capture/ExportPlan.h"

#include "scenes/SceneTable.h"
#include "scenes/Scenes.h"
#include "tools/capture/VideoExport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// [SECTION] The history spans from the scene table

// Two times closer than this are the same frame (frame times are computed, not counted).
constexpr double SAME_FRAME_SECONDS = 1e-6;

// A stretch of the timeline whose frames take the same from earlier frames. anchorEnd: for a
// frame that is not an anchor, where the anchor frames it depends on end (the state comes from
// the last frame before it).
struct HistorySpan {
    float start;
    FrameHistory history;
    float anchorEnd;
};

// What a frame of a scene takes from earlier frames, by the scene's SceneHistory.
constexpr FrameHistory FRAME_HISTORY_OF[] = {
    FRAME_ANCHOR,  // SCENE_SETS_ITS_STATE
    FRAME_FOLLOWS, // SCENE_KEEPS_PROJECTION: only the projection, from the source's last frame
    FRAME_CHAINED, // SCENE_FEEDS_BACK: the trail, from the source's last layer on
};

// The stretches in time order, from the scene table: each row of the timeline is one, from its
// start, and a feedback trail inside a scene (the city's title trail) another, from its start
// and chained to the scene's own frame before it. A scene that takes the projection or a layer
// from another depends on that scene's last frame: the end of its row. The driver keeps one
// more state across frames: where its buffer for immediate-mode vertices fills, which depends
// on every vertex sent before. A batch cut there is clipped in pieces at the view's edge, and
// the pieces can round a few texels differently; the two batches large enough for that to
// show, the grain and the greetings coil, go to GL from arrays in one draw each, so no frame
// depends on it (a whole run at 10 and at 30 frames/s split into 8 jobs gives the bytes of one
// process).
const std::vector<HistorySpan>& HistorySpans() {
    static const std::vector<HistorySpan> spans = [] {
        std::vector<HistorySpan> made;
        float rowStart = 0.0f;
        for (const TimelineEntry& row : PROGRAM_TIMELINE) {
            const SceneFacts& scene = SCENE_TABLE[row.kind];
            const float anchorEnd =
                scene.history == SCENE_SETS_ITS_STATE ? 0.0f : SceneEndSeconds(scene.historySource);
            made.push_back({rowStart, FRAME_HISTORY_OF[scene.history], anchorEnd});
            if (scene.trailStart >= rowStart && scene.trailStart < row.endTime) {
                made.push_back({scene.trailStart, FRAME_CHAINED, scene.trailStart});
            }
            rowStart = row.endTime;
        }
        return made;
    }();
    return spans;
}

// [SECTION] Looking up a time

// The main clock's elapsed value for a frame drawn at seconds (the clock starts at 0).
float ElapsedAt(double seconds) {
    return static_cast<float>(seconds);
}

const HistorySpan& SpanAt(double seconds) {
    const float elapsed = ElapsedAt(seconds);
    const std::vector<HistorySpan>& spans = HistorySpans();
    const HistorySpan* found = &spans.front();
    for (const HistorySpan& span : spans) {
        if (span.start <= elapsed) {
            found = &span;
        }
    }
    return *found;
}

// The scene the timeline draws at seconds: the first row ending later, else the last.
int32_t SceneKindAt(double seconds) {
    const float elapsed = ElapsedAt(seconds);
    for (const TimelineEntry& row : PROGRAM_TIMELINE) {
        if (row.endTime > elapsed) {
            return row.kind;
        }
    }
    return PROGRAM_TIMELINE[std::size(PROGRAM_TIMELINE) - 1].kind;
}

double WarmUpSeconds(int64_t index) {
    return static_cast<double>(index) / WARM_UP_RATE;
}

// What drawing a frame costs a job of a split export, in sixteenths of a whole frame. A frame
// the job draws only for the frames after it is drawn as its trail alone where its scene can
// (SceneFacts::drawFeedback), which costs a small part of the whole frame: the corridor's figure
// layer about 5 ms of 150, the city's title trail a full-view quad and a copy.
constexpr int64_t WHOLE_FRAME_COST = 16;
constexpr int64_t TRAIL_ALONE_COST = 1;

int64_t LeadFrameCost(double seconds) {
    return SCENE_TABLE[SceneKindAt(seconds)].drawFeedback != nullptr ? TRAIL_ALONE_COST
                                                                     : WHOLE_FRAME_COST;
}

} // namespace

// [SECTION] Histories and grain draws

FrameHistory FrameHistoryAt(double seconds) {
    return SpanAt(seconds).history;
}

int64_t GrainDrawsAt(double seconds, bool grain) {
    if (!grain) {
        return 0;
    }
    // Two random numbers per square, grain count / 2 squares.
    return 2 * static_cast<int64_t>(SCENE_TABLE[SceneKindAt(seconds)].grainCount / 2);
}

int64_t RunDrawsBefore(double seconds, bool grain) {
    const double frames = std::ceil(seconds * WARM_UP_RATE - SAME_FRAME_SECONDS * WARM_UP_RATE);
    int64_t draws = 0;
    for (int64_t index = 0; index < static_cast<int64_t>(frames); ++index) {
        draws += GrainDrawsAt(WarmUpSeconds(index), grain);
    }
    return draws;
}

// [SECTION] Run starts and exports

namespace {

// The last frame on the warm-up grid of the scene whose state the frames of span take, which a
// run start drawing from first needs unless it was drawn since (at or after it, before first);
// false when span takes nothing or that frame was drawn since.
bool AnchorFrameFor(const HistorySpan& span, double first, double lastDrawn, bool haveLast,
                    double& anchor) {
    if (span.history == FRAME_ANCHOR) {
        return false;
    }
    const int64_t anchorIndex = std::lround(double(span.anchorEnd) * WARM_UP_RATE) - 1;
    anchor = WarmUpSeconds(anchorIndex);
    const bool drawnSince =
        haveLast && lastDrawn >= anchor - SAME_FRAME_SECONDS && lastDrawn < first;
    return anchorIndex >= 0 && !drawnSince;
}

} // namespace

std::vector<PlannedFrame> RunFramesTo(double target, double lastDrawn, bool haveLast, bool grain) {
    const double step = 1.0 / WARM_UP_RATE;
    const bool ahead = haveLast && target > lastDrawn + SAME_FRAME_SECONDS;
    if (ahead && target - lastDrawn <= step + SAME_FRAME_SECONDS) {
        return {PlannedFrame{target, -1, -1}};
    }
    // An anchor frame sets every state it reads from the frames before it, so it is drawn alone
    // at the start and after a frame of an earlier time (a job of a split export starts at one
    // with nothing before it either). After a frame of a later time the second before it is
    // drawn all the same: later scenes leave state that a run never has there, which the
    // frames of that second put back as a run has it. Any other frame gets that second too,
    // which is what a still of it shows.
    const HistorySpan& own = SpanAt(target);
    const bool alone = own.history == FRAME_ANCHOR && (!haveLast || ahead);
    std::vector<PlannedFrame> frames;
    for (int k = WARM_UP_RATE; k >= 1 && !alone; --k) {
        const double seconds = target - static_cast<double>(k) / WARM_UP_RATE;
        if (seconds < -SAME_FRAME_SECONDS || (ahead && seconds <= lastDrawn + SAME_FRAME_SECONDS)) {
            continue;
        }
        frames.push_back(PlannedFrame{std::max(seconds, 0.0), -1, -1});
    }
    frames.push_back(PlannedFrame{target, -1, -1});

    // The frame the first one takes its state from, unless it was drawn since.
    double anchor = 0.0;
    if (AnchorFrameFor(SpanAt(frames.front().seconds), frames.front().seconds, lastDrawn, haveLast,
                       anchor)) {
        frames.insert(frames.begin(), PlannedFrame{anchor, -1, -1});
    }
    // Each frame that does not go on from the one before on the warm-up grid takes the random
    // position of a run from 0; the warm-up frames then go on from their first.
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool follows = i > 0 && std::fabs(frames[i].seconds - frames[i - 1].seconds - step) <=
                                          SAME_FRAME_SECONDS;
        frames[i].randomPosition =
            follows ? frames[i - 1].randomPosition + GrainDrawsAt(frames[i - 1].seconds, grain)
                    : RunDrawsBefore(frames[i].seconds, grain);
    }

    // A frame that takes only the projection from earlier frames needs nothing but the anchor
    // frame that leaves it (a job of a split export starts that way too). At the start and after
    // an earlier frame, the second before it was planned above only for the random draws of its
    // frames: it is left out, and the frame draws its grain where it would after that second.
    if (own.history == FRAME_FOLLOWS && (!haveLast || ahead)) {
        const PlannedFrame wanted = frames.back();
        frames.clear();
        if (AnchorFrameFor(own, target, lastDrawn, haveLast, anchor)) {
            frames.push_back(PlannedFrame{anchor, -1, RunDrawsBefore(anchor, grain)});
        }
        frames.push_back(wanted);
    }
    return frames;
}

std::vector<PlannedFrame> ExportFrames(double fps, double from, int64_t count, bool grain) {
    if (count <= 0) {
        return {};
    }
    std::vector<PlannedFrame> frames =
        RunFramesTo(VideoFrameSeconds(fps, from, 0), 0.0, false, grain);
    frames.back().output = 0;
    for (int64_t index = 1; index < count; ++index) {
        const PlannedFrame& before = frames.back();
        frames.push_back(PlannedFrame{VideoFrameSeconds(fps, from, index), index,
                                      before.randomPosition + GrainDrawsAt(before.seconds, grain)});
    }
    return frames;
}

// [SECTION] The split into jobs

std::vector<ExportJob> PlanExportJobs(const std::vector<PlannedFrame>& frames, int jobs) {
    const int64_t total = static_cast<int64_t>(frames.size());
    int64_t firstOutputAt = 0;
    while (firstOutputAt < total && frames[size_t(firstOutputAt)].output != 0) {
        ++firstOutputAt;
    }
    const int64_t outputs = total - firstOutputAt;
    if (outputs <= 0) {
        return {};
    }
    // For every frame: its history, the last anchor before it, and whether a chained frame
    // comes from it on before the next anchor (then a job starting there needs the whole chain).
    std::vector<FrameHistory> history(size_t(total), FRAME_ANCHOR);
    std::vector<int64_t> lastAnchor(size_t(total), -1);
    std::vector<bool> chainAhead(size_t(total) + 1, false);
    for (int64_t i = 0; i < total; ++i) {
        history[size_t(i)] = FrameHistoryAt(frames[size_t(i)].seconds);
        if (i > 0) {
            lastAnchor[size_t(i)] =
                history[size_t(i - 1)] == FRAME_ANCHOR ? i - 1 : lastAnchor[size_t(i - 1)];
        }
    }
    for (int64_t i = total - 1; i >= 0; --i) {
        chainAhead[size_t(i)] = history[size_t(i)] == FRAME_CHAINED ||
                                (history[size_t(i)] != FRAME_ANCHOR && chainAhead[size_t(i) + 1]);
    }
    // The frames a job whose first output is output draws before it.
    auto leadFrames = [&](int64_t output) {
        const int64_t at = firstOutputAt + output;
        std::vector<int64_t> lead;
        const int64_t anchor = lastAnchor[size_t(at)];
        if (output == 0 || anchor < 0) {
            for (int64_t i = 0; i < at; ++i) {
                lead.push_back(i);
            }
        } else if (chainAhead[size_t(at)]) {
            for (int64_t i = anchor; i < at; ++i) {
                lead.push_back(i);
            }
        } else if (history[size_t(at)] == FRAME_FOLLOWS) {
            lead.push_back(anchor);
        }
        return lead;
    };
    // What those frames cost, without listing them: the frames before each frame summed (a
    // frame drawn only for its trail at its lead's cost).
    std::vector<int64_t> costBefore(size_t(total) + 1, 0);
    for (int64_t i = 0; i < total; ++i) {
        costBefore[size_t(i) + 1] =
            costBefore[size_t(i)] + LeadFrameCost(frames[size_t(i)].seconds);
    }
    std::vector<int64_t> leadCost(static_cast<size_t>(outputs), 0);
    for (int64_t output = 0; output < outputs; ++output) {
        const int64_t at = firstOutputAt + output;
        const int64_t anchor = lastAnchor[size_t(at)];
        int64_t cost = 0;
        if (output == 0 || anchor < 0) {
            cost = costBefore[size_t(at)];
        } else if (chainAhead[size_t(at)]) {
            cost = costBefore[size_t(at)] - costBefore[size_t(anchor)];
        } else if (history[size_t(at)] == FRAME_FOLLOWS) {
            cost = costBefore[size_t(anchor) + 1] - costBefore[size_t(anchor)];
        }
        leadCost[size_t(output)] = cost;
    }
    // The starts of the jobs when no job may cost more than limit: each as long as the limit
    // allows (empty when the limit cannot be kept).
    auto splitWithin = [&](int64_t limit) {
        std::vector<int64_t> starts;
        for (int64_t start = 0; start < outputs;) {
            const int64_t room = (limit - leadCost[size_t(start)]) / WHOLE_FRAME_COST;
            if (room < 1) {
                return std::vector<int64_t>();
            }
            starts.push_back(start);
            start = std::min(outputs, start + room);
        }
        return starts;
    };
    int64_t low = WHOLE_FRAME_COST;
    int64_t high = total * WHOLE_FRAME_COST;
    const int64_t wanted = std::max(jobs, 1);
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        const std::vector<int64_t> starts = splitWithin(middle);
        if (!starts.empty() && static_cast<int64_t>(starts.size()) <= wanted) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    const std::vector<int64_t> starts = splitWithin(low);
    std::vector<ExportJob> plan;
    for (size_t j = 0; j < starts.size(); ++j) {
        ExportJob job;
        job.firstOutput = starts[j];
        job.endOutput = j + 1 < starts.size() ? starts[j + 1] : outputs;
        job.frames = leadFrames(job.firstOutput);
        for (int64_t output = job.firstOutput; output < job.endOutput; ++output) {
            job.frames.push_back(firstOutputAt + output);
        }
        plan.push_back(job);
    }
    return plan;
}
