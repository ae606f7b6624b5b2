// Which frames a capture draws, and in which processes: the frames of a run start (none before a
// frame that sets up all its state, else the second before the first wanted frame at 60
// frames/s, after the frame that sets up the state its scene takes from an earlier one), the
// grain's random draws of every frame, and the split of an export into jobs that each reproduce
// exactly the frames a single process draws. Pure arithmetic over the program's timeline and
// the scene table (PROGRAM_TIMELINE, SCENE_TABLE); owns nothing, draws nothing, never prints.
#pragma once

#include <cstdint>
#include <vector>

/// Frames per second of the frames drawn, unwritten, before a run's first frame.
constexpr int WARM_UP_RATE = 60;

/// What a frame takes from the frames drawn before it.
enum FrameHistory : int32_t {
    FRAME_ANCHOR = 0,  // nothing: it sets every state it reads itself
    FRAME_FOLLOWS = 1, // only what the last anchor frame left (the projection)
    FRAME_CHAINED = 2, // every frame since the last anchor frame (a feedback trail)
};

/// One frame a capture draws: seconds on the main clock, the output it is (-1: drawn but not
/// written), and how many random numbers the frames before it have drawn since the timeline
/// started (the generator's position when it is drawn).
struct PlannedFrame {
    double seconds;
    int64_t output;
    int64_t randomPosition;
};

/// The frames of one export job: the indices into the export's frame list it draws, in order,
/// and the outputs [firstOutput, endOutput) it writes (the other frames it draws only set up
/// the state those need).
struct ExportJob {
    std::vector<int64_t> frames;
    int64_t firstOutput;
    int64_t endOutput;
};

/// What the frame at seconds takes from earlier frames.
FrameHistory FrameHistoryAt(double seconds);
/// The random numbers the grain of the frame at seconds draws (0 without grain).
int64_t GrainDrawsAt(double seconds, bool grain);
/// The random numbers a run at WARM_UP_RATE from 0 has drawn before its frame at seconds
/// (the frames k / WARM_UP_RATE below seconds).
int64_t RunDrawsBefore(double seconds, bool grain);

/// The frames to draw to show the frame at target, target's last (every output -1), when the
/// frame drawn last was at lastDrawn (haveLast false: none yet). Right after lastDrawn (one
/// warm-up step or less): target alone, random position -1 (it goes on from the frame before).
/// Otherwise a run starts: an anchor frame alone, and a frame that only follows an anchor alone
/// after that anchor, unless lastDrawn lies after them; a frame of a trail (and those two) after
/// the frames of the preceding second at WARM_UP_RATE that come after lastDrawn (all of them
/// when target does not lie ahead of it); and before the first of them, when its scene takes
/// its state from an earlier scene not drawn since, that scene's last frame on the warm-up
/// grid. A frame that does not follow the one before it on that grid carries the random
/// position of a run from 0 (RunDrawsBefore); the others go on from it.
std::vector<PlannedFrame> RunFramesTo(double target, double lastDrawn, bool haveLast, bool grain);
/// The frames a single process draws for an export of count frames at fps from seconds from:
/// the run start (RunFramesTo), then output k at VideoFrameSeconds(fps, from, k); every
/// frame with its random position.
std::vector<PlannedFrame> ExportFrames(double fps, double from, int64_t count, bool grain);
/// Splits the outputs of frames (from ExportFrames) into at most jobs jobs of consecutive
/// outputs, so that the most drawing one job does is as small as the split allows: a frame a job
/// draws only for the frames after it, in a scene that can draw its trail alone, counts a
/// sixteenth of a whole frame (the capture draws only that trail).
/// A job draws its outputs after the frames their state depends on: the job that writes the
/// first output draws the whole run start; any other starts at its first output when that
/// frame is an anchor, else at the last anchor frame before it (only that frame and then its own
/// when its first frame merely follows the anchor).
std::vector<ExportJob> PlanExportJobs(const std::vector<PlannedFrame>& frames, int jobs);
