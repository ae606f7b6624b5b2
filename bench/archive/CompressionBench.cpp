// Our version-20 compressor (best) and decoder against gzip -9 / gzip -d and xz -9, on three
// corpora the project has: the generated media (base/ of the build), the project's own sources,
// and the modules of ../shared/testdata/xm. Each corpus is one stream (its files one after the
// other), for all three programs alike. Prints sizes and MB/s in one run.
#include "Corpus.h"
#include "archive/Compressor.h"
#include "platform/system/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using corpus::Clock;
using corpus::Collect;
using corpus::FileSize;
using corpus::SecondsSince;
using corpus::TimeCommand;
using corpus::WriteFile;

// Sums over the corpora that Measure finished, sizes in bytes and times in seconds. Doubles let
// main divide them into ratios and rates without casts.
struct Totals {
    double plain = 0, ours = 0, gzip = 0, xz = 0;
    double oursPack = 0, oursUnpack = 0, gzipPack = 0, gzipUnpack = 0;
};

// Adds to totals only after both failure returns, so a corpus that fails for one program counts
// for none and the sums stay comparable. data must not be empty, since the percentages divide by
// its size; main skips empty corpora.
void Measure(const char* name, const std::vector<uint8_t>& data, int files,
             const std::string& scratch, Totals& totals) {
    double megabytes = static_cast<double>(data.size()) / 1e6;
    auto start = Clock::now();
    // One entry goes in, so the whole corpus is the single stream streams[0].
    std::vector<std::vector<uint8_t>> streams = archive::CompressEntries(
        {{data.data(), data.size()}}, archive::CompressionLevel::Best, false);
    double packSeconds = SecondsSince(start);

    // The decode doubles as the round-trip check: a negative time means the bytes did not come
    // back equal.
    double unpackSeconds = corpus::FastestDecodeSeconds(streams[0], data, 3);
    if (unpackSeconds < 0) {
        std::printf("%s: ROUND TRIP FAILED\n", name);
        return;
    }

    std::string plain = JoinPath(scratch, "corpus");
    WriteFile(plain, data);
    // The quotes keep a path with spaces as one shell word. These times include starting the
    // program and its file reads and writes, whereas ours are taken in memory.
    double gzipPack = TimeCommand("gzip -9 -c '" + plain + "' > '" + plain + ".gz'");
    // Larger than any real run, so the first measured time replaces it.
    double gzipUnpack = 1e30;
    for (int repeat = 0; repeat < 3; ++repeat) {
        gzipUnpack = std::min(gzipUnpack, TimeCommand("gzip -d -c '" + plain + ".gz' > /dev/null"));
    }
    // The xz time serves only as a failure check below; just its size is printed.
    double xzPack = TimeCommand("xz -9 -c '" + plain + "' > '" + plain + ".xz'");
    long long gzipSize = FileSize(plain + ".gz");
    long long xzSize = FileSize(plain + ".xz");
    if (gzipPack < 0 || xzPack < 0) {
        std::printf("%s: gzip or xz failed\n", name);
        return;
    }
    std::printf("%-8s %3d files %9zu bytes | ours %9zu (%5.1f%%) gzip -9 %9lld (%5.1f%%) xz -9 "
                "%9lld (%5.1f%%)\n",
                name, files, data.size(), streams[0].size(),
                100.0 * static_cast<double>(streams[0].size()) / static_cast<double>(data.size()),
                gzipSize, 100.0 * static_cast<double>(gzipSize) / static_cast<double>(data.size()),
                xzSize, 100.0 * static_cast<double>(xzSize) / static_cast<double>(data.size()));
    // Rates count plain bytes in both directions: 5,000,000 bytes handled in 0.5 s give 10 MB/s,
    // whatever the packed size.
    std::printf("%-8s compress MB/s: ours %6.2f gzip -9 %6.2f | decompress MB/s: ours %7.1f "
                "gzip -d %7.1f\n",
                "", megabytes / packSeconds, megabytes / gzipPack, megabytes / unpackSeconds,
                megabytes / gzipUnpack);
    totals.plain += static_cast<double>(data.size());
    totals.ours += static_cast<double>(streams[0].size());
    totals.gzip += static_cast<double>(gzipSize);
    totals.xz += static_cast<double>(xzSize);
    totals.oursPack += packSeconds;
    totals.oursUnpack += unpackSeconds;
    totals.gzipPack += gzipPack;
    totals.gzipUnpack += gzipUnpack;
}

} // namespace

int main() {
    std::string scratch = MakePrivateTempDirectory("mirn-bench-");
    if (scratch.empty()) {
        std::fprintf(stderr, "bench-compression: no temporary directory\n");
        return 1;
    }
    struct Corpus {
        const char* name;
        std::string path;
        std::vector<const char*> suffixes;
    };
    // An empty suffix list takes files of every name, which the media corpus relies on.
    const std::vector<Corpus> corpora = {
        {"media", JoinPath(MIRN_BINARY_DIR, "base"), {}},
        {"sources", MIRN_SOURCE_DIR, {".cpp", ".h", ".txt", ".md"}},
        {"modules", JoinPath(MIRN_TESTDATA_DIR, "xm"), {".xm"}},
    };
    Totals totals;
    for (const Corpus& corpus : corpora) {
        std::vector<uint8_t> data;
        int files = 0;
        Collect(corpus.path, corpus.suffixes, data, files);
        if (data.empty()) {
            std::printf("%s: no files under %s\n", corpus.name, corpus.path.c_str());
            continue;
        }
        Measure(corpus.name, data, files, scratch, totals);
    }
    // Overall rates divide summed bytes by summed seconds, so large corpora weigh more: 10 MB in 1
    // s and 90 MB in 3 s give 25 MB/s, not the mean of 10 and 30.
    double mb = totals.plain / 1e6;
    std::printf("all      %9.0f bytes | ours %9.0f gzip -9 %9.0f xz -9 %9.0f | ours/gzip %.3f\n",
                totals.plain, totals.ours, totals.gzip, totals.xz, totals.ours / totals.gzip);
    // The last figure divides gzip's time by ours, so above 1 means our decoder is faster; in the
    // size ratio printed before it, below 1 means our output is smaller.
    std::printf("all      compress MB/s ours %.2f gzip -9 %.2f | decompress MB/s ours %.1f gzip -d "
                "%.1f (ours/gzip %.2f)\n",
                mb / totals.oursPack, mb / totals.gzipPack, mb / totals.oursUnpack,
                mb / totals.gzipUnpack, totals.gzipUnpack / totals.oursUnpack);
    std::system(("rm -rf '" + scratch + "'").c_str());
    return 0;
}
