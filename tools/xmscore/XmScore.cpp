// xmscore MODULE_FOLDER [REFERENCE_WAV_FOLDER]
//
// Scores the behaviour modules of a folder left against right (see StereoMatch.h): each module's
// first play (at most 60 s) is rendered in memory twice, with the player's own rules and with
// the exact-tracker rules, and each render is scored. With a second folder, a WAV file of the
// same base name there (a peer player's render of the module, 44100 Hz 16-bit stereo) is scored
// the same way in a third column, and each of our two renders is scored against it side by
// side (our left against its left, our right against its right) in two more. Prints one line per
// module (verdict and the share of audible windows that agree) and the counts. A render silent on
// both sides shows as "silent" and does not count as agreeing (a few modules are right when
// silent, but so is a render that lost every note); one whose right side stays silent while the
// left plays does not agree either. Exit code 0, or 2 on bad arguments.
#include "tools/xmscore/StereoMatch.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double MAX_SECONDS = 60.0;

// The 16-bit stereo frames of a PCM WAV file; empty when it is missing or not that format.
std::vector<int16_t> ReadWavFrames(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    auto word = [&](size_t at, int count) {
        uint32_t value = 0;
        for (int k = count - 1; k >= 0; --k) {
            value = value << 8 | bytes[at + size_t(k)];
        }
        return value;
    };
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF") {
        return {};
    }
    bool stereo16 = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + long(at), bytes.begin() + long(at) + 4);
        const size_t size = word(at + 4, 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            stereo16 = word(at + 8, 2) == 1 && word(at + 10, 2) == 2 && word(at + 22, 2) == 16;
        } else if (id == "data" && stereo16) {
            const size_t count = std::min(size, bytes.size() - at - 8) / 2;
            std::vector<int16_t> frames(count & ~size_t(1));
            for (size_t k = 0; k < frames.size(); ++k) {
                frames[k] = int16_t(word(at + 8 + 2 * k, 2));
            }
            return frames;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

std::string Verdict(const std::vector<int16_t>& frames, bool* agrees) {
    if (frames.empty()) {
        *agrees = false;
        return "     -    ";
    }
    const StereoMatch match = MatchStereoSides(frames.data(), int64_t(frames.size() / 2));
    *agrees = SidesAgree(match);
    char text[32];
    if (match.audibleWindows == 0) {
        std::snprintf(text, sizeof(text), "silent    ");
    } else if (match.rightSilent) {
        std::snprintf(text, sizeof(text), "no-record ");
    } else {
        std::snprintf(text, sizeof(text), "%s %5.1f%%", *agrees ? "ok  " : "DIFF",
                      100.0 * match.agreeingWindows / std::max(1, match.audibleWindows));
    }
    return text;
}

// Our render against the reference render, side by side: each side of ours is scored against
// the same side of the reference (the windows they share), as the sides of one render are.
std::string ReferenceVerdict(const std::vector<int16_t>& ours,
                             const std::vector<int16_t>& reference, bool* agrees) {
    *agrees = false;
    const size_t frames = std::min(ours.size(), reference.size()) / 2;
    if (frames == 0) {
        return "     -    ";
    }
    double worstShare = 1.0;
    bool both = true;
    for (size_t side = 0; side < 2; ++side) {
        std::vector<int16_t> pair(frames * 2);
        for (size_t k = 0; k < frames; ++k) {
            pair[2 * k] = ours[2 * k + side];
            pair[2 * k + 1] = reference[2 * k + side];
        }
        const StereoMatch match = MatchStereoSides(pair.data(), int64_t(frames));
        both = both && SidesAgree(match);
        if (match.audibleWindows > 0) {
            worstShare = std::min(worstShare, double(match.agreeingWindows) / match.audibleWindows);
        }
    }
    *agrees = both;
    char text[32];
    std::snprintf(text, sizeof(text), "%s %5.1f%%", both ? "ok  " : "DIFF", 100.0 * worstShare);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: xmscore MODULE_FOLDER [REFERENCE_WAV_FOLDER]\n"
                             "  scores each module's render left against right, with the "
                             "player's own rules and with the exact-tracker rules\n");
        return 2;
    }
    std::vector<std::filesystem::path> modules;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1], error)) {
        if (entry.path().extension() == ".xm") {
            modules.push_back(entry.path());
        }
    }
    if (error || modules.empty()) {
        std::fprintf(stderr, "xmscore: no .xm modules in %s\n", argv[1]);
        return 2;
    }
    std::sort(modules.begin(), modules.end());
    int32_t agreeing[5] = {0, 0, 0, 0, 0};
    std::printf("%-28s %-11s %-11s%s\n", "module", "default", "tracker",
                argc == 3 ? " reference   default~ref tracker~ref" : "");
    for (const auto& module : modules) {
        std::string line;
        std::vector<int16_t> renders[2];
        for (int32_t mode = 0; mode < 2; ++mode) {
            std::string reason;
            renders[mode] =
                RenderFirstPlay(module.string(), PlayerSettings{mode == 1}, MAX_SECONDS, &reason);
            bool agrees = false;
            line.push_back(' ');
            line.append(Verdict(renders[mode], &agrees));
            agreeing[mode] += agrees ? 1 : 0;
        }
        if (argc == 3) {
            bool agrees = false;
            const auto wav = std::filesystem::path(argv[2]) / module.stem().concat(".wav");
            const std::vector<int16_t> reference = ReadWavFrames(wav);
            line.push_back(' ');
            line.append(Verdict(reference, &agrees));
            agreeing[2] += agrees ? 1 : 0;
            for (int32_t mode = 0; mode < 2; ++mode) {
                line.push_back(' ');
                line.append(ReferenceVerdict(renders[mode], reference, &agrees));
                agreeing[3 + mode] += agrees ? 1 : 0;
            }
        }
        std::printf("%-28s%s\n", module.stem().string().c_str(), line.c_str());
    }
    std::printf("agreeing of %zu: default %d, tracker %d", modules.size(), agreeing[0],
                agreeing[1]);
    if (argc == 3) {
        std::printf(", reference %d; like the reference: default %d, tracker %d", agreeing[2],
                    agreeing[3], agreeing[4]);
    }
    std::printf("\n");
    return 0;
}
