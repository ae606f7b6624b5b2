// The frame times of a real run, scene by scene: the interval from the end of one frame (its
// buffer swap) to the end of the next, on the steady clock, kept under the timeline row the
// frame was drawn in, and summed up as the frames drawn, the median, the 95th percentile and
// the worst. intro-dev prints the summary at the end of its run. Owns its lists; never prints
// (the program's entry does); main thread only.
#pragma once

#include "app/Timeline.h"

#include <string>
#include <vector>

/// The frames of one run so far.
struct FrameStatistics {
    std::vector<std::vector<double>> rowFrameMilliseconds; // by timeline row, in drawing order
    double lastFrameEnd = 0.0; // seconds on the steady clock: the last frame's end, or the start
};

/// The frame times of one row summed up; every figure is 0 when no frame was drawn.
struct FrameTimeSummary {
    int frames = 0;
    double medianMilliseconds = 0.0;       // the middle one (the mean of the two middle ones)
    double percentile95Milliseconds = 0.0; // the smallest time that 95 % of the frames keep to
    double worstMilliseconds = 0.0;
};

/// Seconds on the steady clock (any fixed origin): fine enough for frame times.
double ReadFrameClockSeconds();
/// Starts statistics at now (seconds of ReadFrameClockSeconds): the first frame is timed from
/// there. Clears what was recorded.
void StartFrameStatistics(FrameStatistics& statistics, double now);
/// Records a frame of timeline row row that ended at now: the time since the last frame's end
/// (or the start). A negative row is not kept, but the next frame is timed from now.
void RecordFrame(FrameStatistics& statistics, int row, double now);
/// The frames drawn, median, 95th percentile (nearest rank) and worst of milliseconds.
FrameTimeSummary SummariseFrameTimes(std::vector<double> milliseconds);
/// One line per row that drew frames, in row order, named by the row's scene, without a line
/// break: "<scene>: <n> frames, frame time median <m> ms, 95th percentile <p> ms, worst <w> ms".
std::vector<std::string> FormatFrameStatistics(const FrameStatistics& statistics,
                                               const TimelineEntry* rows, int rowCount);
