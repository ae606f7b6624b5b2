// xmscore MODULE_FOLDER [REFERENCE_WAV_FOLDER]
//
// Scores the behaviour modules of a folder left against right (see StereoMatch.h): each module's
// first play (at most 60 s) is rendered in memory twice, with the player's own rules and with
// the exact-tracker rules, and each render is scored. With a second folder, a WAV file of the
// same base name there (a peer player's render of the module, 44100 Hz 16-bit stereo) is scored
// the same way in a third column. Prints one line per module (verdict and the share of audible
// windows that agree) and the counts. A render silent on both sides agrees (some modules test
// that nothing sounds); one whose right side stays silent while the left plays does not. Exit code
// 0, or 2 on bad arguments.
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
    int32_t agreeing[3] = {0, 0, 0};
    std::printf("%-28s %-11s %-11s%s\n", "module", "default", "tracker",
                argc == 3 ? " reference" : "");
    for (const auto& module : modules) {
        std::string line;
        for (int32_t mode = 0; mode < 2; ++mode) {
            std::string reason;
            const std::vector<int16_t> frames =
                RenderFirstPlay(module.string(), PlayerSettings{mode == 1}, MAX_SECONDS, &reason);
            bool agrees = false;
            line.push_back(' ');
            line.append(Verdict(frames, &agrees));
            agreeing[mode] += agrees ? 1 : 0;
        }
        if (argc == 3) {
            bool agrees = false;
            const auto wav = std::filesystem::path(argv[2]) / module.stem().concat(".wav");
            line.push_back(' ');
            line.append(Verdict(ReadWavFrames(wav), &agrees));
            agreeing[2] += agrees ? 1 : 0;
        }
        std::printf("%-28s%s\n", module.stem().string().c_str(), line.c_str());
    }
    std::printf("agreeing of %zu: default %d, tracker %d", modules.size(), agreeing[0],
                agreeing[1]);
    if (argc == 3) {
        std::printf(", reference %d", agreeing[2]);
    }
    std::printf("\n");
    return 0;
}
