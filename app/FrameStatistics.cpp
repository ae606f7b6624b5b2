/*
 * Turns clock readings into lists of frame times per row, and those lists into lines of text.
 * StartFrameStatistics has to run first: RecordFrame measures from the lastFrameEnd it sets, then
 * moves that mark on. FormatFrameStatistics passes each list to SummariseFrameTimes and changes
 * nothing in the statistics.
 */
#include "app/FrameStatistics.h"

#include "scenes/SceneTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

double ReadFrameClockSeconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void StartFrameStatistics(FrameStatistics& statistics, double now) {
    statistics.rowFrameMilliseconds.clear();
    statistics.lastFrameEnd = now;
}

void RecordFrame(FrameStatistics& statistics, int row, double now) {
    double milliseconds = (now - statistics.lastFrameEnd) * 1000.0;
    // Moved before the row test, so the time of an unkept frame is not added to the next one.
    statistics.lastFrameEnd = now;
    if (row < 0) {
        return;
    }
    // Grows to the highest row seen: row 3 first gives four lists, with 0 to 2 empty.
    if (statistics.rowFrameMilliseconds.size() <= static_cast<size_t>(row)) {
        statistics.rowFrameMilliseconds.resize(static_cast<size_t>(row) + 1);
    }
    statistics.rowFrameMilliseconds[static_cast<size_t>(row)].push_back(milliseconds);
}

// Takes a copy, so sorting leaves the caller's drawing order alone.
FrameTimeSummary SummariseFrameTimes(std::vector<double> milliseconds) {
    FrameTimeSummary summary;
    if (milliseconds.empty()) {
        return summary;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    size_t count = milliseconds.size();
    summary.frames = static_cast<int>(count);
    summary.medianMilliseconds =
        count % 2 != 0 ? milliseconds[count / 2]
                       : (milliseconds[count / 2 - 1] + milliseconds[count / 2]) / 2.0;
    // Nearest rank: the ceil(0.95 n)-th smallest, in whole frames (19 n / 20 rounded up).
    size_t rank = (19 * count + 19) / 20;
    // 10 frames give rank 209 / 20 = 10, index 9; a single frame gives rank 1, so the index stays
    // in range.
    summary.percentile95Milliseconds = milliseconds[rank - 1];
    summary.worstMilliseconds = milliseconds.back();
    return summary;
}

std::vector<std::string> FormatFrameStatistics(const FrameStatistics& statistics,
                                               const TimelineEntry* rows, int rowCount) {
    std::vector<std::string> lines;
    // Keeps rows[row] inside the table; with rowCount 0, rows is never read.
    size_t kept = std::min(statistics.rowFrameMilliseconds.size(), static_cast<size_t>(rowCount));
    for (size_t row = 0; row < kept; ++row) {
        FrameTimeSummary summary = SummariseFrameTimes(statistics.rowFrameMilliseconds[row]);
        if (summary.frames == 0) {
            continue;
        }
        int32_t kind = rows[row].kind;
        const char* name = kind >= 0 && kind < static_cast<int32_t>(std::size(SCENE_TABLE))
                               ? SCENE_TABLE[kind].name
                               : "unknown scene";
        // snprintf cuts a longer line at 199 characters.
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s: %d frames, frame time median %.1f ms, 95th percentile %.1f ms, worst "
                      "%.1f ms",
                      name, summary.frames, summary.medianMilliseconds,
                      summary.percentile95Milliseconds, summary.worstMilliseconds);
        lines.emplace_back(line);
    }
    return lines;
}
