// bench-decode: our version-20 decoder against gzip -d, on three corpora: LZ text (the project's
// sources), audio (the soundtrack: the build's music rendered by xmrender as 16-bit stereo) and
// the media (the build's base/). Each corpus is packed once as one stream (ours with the best
// method, gzip with -9); each decoder then unpacks it REPEATS times and the fastest run counts.
// Ours decodes in the process from memory; gzip -d runs as a program reading its file. Prints
// MB/s of unpacked bytes and the ratio, in one run.
// Run: bench-decode [REPEATS] [AUDIO_SECONDS]
#include "Corpus.h"
#include "archive/Compressor.h"
#include "platform/system/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Row {
    const char* name;
    std::vector<uint8_t> data;
};

} // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int audioSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
    std::string scratch = MakePrivateTempDirectory("mirn-bench-");
    if (scratch.empty()) {
        std::fprintf(stderr, "bench-decode: no temporary directory\n");
        return 1;
    }
    std::vector<Row> rows(3);
    rows[0].name = "LZ text";
    rows[1].name = "audio";
    rows[2].name = "media";
    int files = 0;
    corpus::Collect(MIRN_SOURCE_DIR, {".cpp", ".h", ".txt", ".md"}, rows[0].data, files);
    std::string sound = JoinPath(scratch, "sound.wav");
    std::string render = std::string("'") + MIRN_XMRENDER_PATH + "' '" + MIRN_BINARY_DIR +
                         "/base/music.xm' '" + sound + "' --seconds " +
                         std::to_string(audioSeconds) + " > /dev/null";
    if (corpus::TimeCommand(render) < 0 || !corpus::ReadFile(sound, rows[1].data)) {
        std::fprintf(stderr, "bench-decode: xmrender made no sound (is the media built?)\n");
    }
    corpus::Collect(JoinPath(MIRN_BINARY_DIR, "base"), {}, rows[2].data, files);
    std::printf("%-8s %10s %10s %10s | %-20s | %s\n", "corpus", "bytes", "ours", "gzip -9",
                "decode MB/s ours", "gzip -d   ours/gzip");
    for (const Row& row : rows) {
        if (row.data.empty()) {
            std::printf("%-8s no data\n", row.name);
            continue;
        }
        std::vector<uint8_t> stream = archive::CompressEntries(
            {{row.data.data(), row.data.size()}}, archive::CompressionLevel::Best, false)[0];
        double ours = corpus::FastestDecodeSeconds(stream, row.data, repeats);
        std::string plain = JoinPath(scratch, "corpus");
        corpus::WriteFile(plain, row.data);
        double packGzip = corpus::TimeCommand("gzip -9 -c '" + plain + "' > '" + plain + ".gz'");
        double gzip = 1e30;
        for (int repeat = 0; repeat < repeats && packGzip >= 0; ++repeat) {
            gzip = std::min(gzip, corpus::TimeCommand("gzip -d -c '" + plain + ".gz' > /dev/null"));
        }
        if (ours < 0 || packGzip < 0 || gzip < 0) {
            std::printf("%-8s %s\n", row.name, ours < 0 ? "ROUND TRIP FAILED" : "gzip failed");
            continue;
        }
        double megabytes = static_cast<double>(row.data.size()) / 1e6;
        std::printf("%-8s %10zu %10zu %10lld | %20.1f | %7.1f   %9.2f\n", row.name, row.data.size(),
                    stream.size(), corpus::FileSize(plain + ".gz"), megabytes / ours,
                    megabytes / gzip, gzip / ours);
    }
    RemoveTreeNoFollow(scratch.c_str());
    return 0;
}
