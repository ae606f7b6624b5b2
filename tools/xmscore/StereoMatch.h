// Scores a behaviour module's render by comparing its left channel with its right. The suite's
// modules each play the tested channel hard left and the tracker's own recording of it hard
// right, so a render that plays the module as the tracker does has two alike sides. The sides
// are cut into windows and compared by level and by the shape of their spectra; a window where
// both are silent agrees. Also renders a module's first play in memory (no files written).
#pragma once

#include "music/Song.h"

#include <cstdint>
#include <string>
#include <vector>

/// How alike the two sides of a render are.
struct StereoMatch {
    int32_t windows = 0;         // windows compared (the render's whole windows)
    int32_t audibleWindows = 0;  // windows where at least one side is above the silence floor
    int32_t agreeingWindows = 0; // audible windows whose level and spectrum agree
    int32_t loneSideWindows = 0; // audible windows where one side is silent and the other not
    bool rightSilent = true;     // the right side never rises above the silence floor
    bool leftSilent = true;
    double worstLevelDb = 0.0; // the largest level difference of an audible window, in dB
};

/// The share of audible windows that must agree for a render to count as alike.
constexpr double STEREO_MATCH_SHARE = 0.9;

/// Compares left against right over frameCount interleaved 16-bit stereo frames.
StereoMatch MatchStereoSides(const int16_t* frames, int64_t frameCount);

/// True when at least STEREO_MATCH_SHARE of the audible windows agree. A render silent on both
/// sides throughout does not count as agreeing: a few modules are right when nothing sounds,
/// but so is a render that lost every note, and the sides cannot tell the two apart.
bool SidesAgree(const StereoMatch& match);

/// Renders the module at path under settings from its start until its first play ends (the
/// song goes back to an earlier or the same order position) or maxSeconds pass, whichever
/// comes first. Empty when the module does not load; reason then says why.
std::vector<int16_t> RenderFirstPlay(const std::string& path, PlayerSettings settings,
                                     double maxSeconds, std::string* reason);
