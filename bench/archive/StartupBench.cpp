// Start-up cost after the loading screen, step by step: the data file's way to base/ (the
// unscrambling, the listing, the decoding and writing of every entry) and the set-up that reads
// it (the textures, then each scene's set-up in the scene table's order), as LoadAssets runs
// them after its six seconds. Prints the median of each step over the runs and its share of the
// total. The asset steps are LoadAssets' own (CreateTextureSlots, then the init of each row of
// SCENE_TABLE), called here one by one so each can be timed.
#include "app/Assets.h"
#include "app/DataArchive.h"
#include "archive/ArchiveReader.h"
#include "archive/Extraction.h"
#include "platform/system/FileSystem.h"
#include "render/ProceduralTextures.h"
#include "render/TextureBank.h"
#include "scenes/SceneTable.h"
#include "scenes/Scenes.h"
#include "support/GlTestContext.h"

#include "app/Settings.h"

#include <GL/gl.h>
#include <filesystem>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct Step {
    const char* name;
    std::vector<double> times;
};

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    if (runs < 1) {
        runs = 1;
    }
    std::error_code ec;
    if (!ChangeDirectory(MIRN_BINARY_DIR) || !std::filesystem::is_regular_file("mirn.dat", ec)) {
        std::fprintf(stderr, "bench-startup: no mirn.dat in %s (build mirn_media)\n",
                     MIRN_BINARY_DIR);
        return 1;
    }
    if (!OpenGlTestContext()) {
        std::fprintf(stderr, "bench-startup: no GL context: %s\n", GlTestContextFailure());
        return 1;
    }
    useMipmaps = 1; // as LoadAssets sets it before the first texture
    std::string dataFile = JoinPath(CurrentDirectory(), "mirn.dat");
    std::vector<Step> steps = {{"unscramble mirn.dat", {}},
                               {"list the archive", {}},
                               {"decode and write entries", {}},
                               {"textures", {}}};
    constexpr size_t FIRST_SCENE_STEP = 4;
    for (const SceneFacts& scene : SCENE_TABLE) {
        if (scene.init != nullptr) {
            steps.push_back({scene.name, {}});
        }
    }
    std::vector<double> totals;
    std::vector<double> whole;
    uint32_t entryCount = 0;
    for (int run = 0; run < runs; ++run) {
        // The archive half, step by step, in a private directory as UnpackDataArchive works.
        std::string start = CurrentDirectory();
        std::string scratch = MakePrivateTempDirectory("mirn-bench-");
        ChangeDirectory(scratch.c_str());
        auto t = Clock::now();
        UnscrambleFile(dataFile.c_str(), "mirn.tmp");
        steps[0].times.push_back(MillisecondsSince(t));
        t = Clock::now();
        archive::ArchiveEntry* first = nullptr;
        entryCount = archive::ListArchive("mirn.tmp", &first);
        archive::FreeArchiveList(first);
        steps[1].times.push_back(MillisecondsSince(t));
        t = Clock::now();
        archive::ExtractArchiveTree("mirn.tmp", MIRN_PASSPHRASE_DEFAULT, nullptr);
        steps[2].times.push_back(MillisecondsSince(t));
        RemoveFile("mirn.tmp");
        DeleteDirectoryTree("base");
        ChangeDirectory(start.c_str());
        RemoveDirectory(scratch.c_str());

        // The whole sequence after the loading screen, as LoadAssets runs it.
        auto all = Clock::now();
        UnpackAssetFiles();
        double unpack = MillisecondsSince(all);
        t = Clock::now();
        CreateTextureSlots();
        glFinish();
        steps[3].times.push_back(MillisecondsSince(t));
        size_t step = FIRST_SCENE_STEP;
        for (const SceneFacts& scene : SCENE_TABLE) {
            if (scene.init != nullptr) {
                t = Clock::now();
                scene.init();
                steps[step++].times.push_back(MillisecondsSince(t));
            }
        }
        whole.push_back(MillisecondsSince(all));
        totals.push_back(unpack);
        RemoveExtractedFiles();
        for (const SceneFacts& scene : SCENE_TABLE) {
            if (scene.release != nullptr) {
                scene.release();
            }
        }
    }
    CloseGlTestContext();
    double sum = 0;
    for (const Step& step : steps) {
        sum += Median(step.times);
    }
    std::printf("start-up after the loading screen, median of %d runs (%u entries)\n", runs,
                entryCount);
    for (const Step& step : steps) {
        double median = Median(step.times);
        std::printf("  %-26s %8.2f ms  %5.1f %%\n", step.name, median, 100.0 * median / sum);
    }
    std::printf("  %-26s %8.2f ms  (UnpackAssetFiles as one call)\n", "data file to base/",
                Median(totals));
    std::printf("  %-26s %8.2f ms  (target: at most 100 ms)\n", "whole start-up", Median(whole));
    return 0;
}
