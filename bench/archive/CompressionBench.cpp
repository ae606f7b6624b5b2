// Our version-20 compressor (best) and decoder against gzip -9 / gzip -d and xz -9, on three
// corpora the project has: the generated media (base/ of the build), the project's own sources,
// and the modules of ../shared/testdata/xm. Each corpus is one stream (its files one after the
// other), for all three programs alike. Prints sizes and MB/s in one run.
#include "archive/Compressor.h"
#include "archive/Unpack.h"
#include "platform/FileSystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        out.insert(out.end(), buffer, buffer + got);
    }
    std::fclose(file);
    return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && ok;
}

bool EndsWith(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Every file below path whose name ends with one of suffixes (all when none), in name order.
void Collect(const std::string& path, const std::vector<const char*>& suffixes,
             std::vector<uint8_t>& out, int& files) {
    if (IsSymbolicLink(path.c_str())) {
        return;
    }
    if (IsDirectory(path.c_str())) {
        for (const std::string& child : ListDirectory(path.c_str())) {
            if (child != "build" && child[0] != '.') {
                Collect(JoinPath(path, child), suffixes, out, files);
            }
        }
        return;
    }
    bool wanted = suffixes.empty();
    for (const char* suffix : suffixes) {
        wanted = wanted || EndsWith(path, suffix);
    }
    if (wanted && ReadFile(path, out)) {
        ++files;
    }
}

// Seconds for a shell command, or a negative value when it fails.
double TimeCommand(const std::string& command) {
    auto start = Clock::now();
    int status = std::system(command.c_str());
    double seconds = SecondsSince(start);
    return status == 0 ? seconds : -1.0;
}

long long FileSize(const std::string& path) {
    std::vector<uint8_t> data;
    return ReadFile(path, data) ? static_cast<long long>(data.size()) : -1;
}

struct Totals {
    double plain = 0, ours = 0, gzip = 0, xz = 0;
    double oursPack = 0, oursUnpack = 0, gzipPack = 0, gzipUnpack = 0;
};

void Measure(const char* name, const std::vector<uint8_t>& data, int files,
             const std::string& scratch, Totals& totals) {
    double megabytes = static_cast<double>(data.size()) / 1e6;
    auto start = Clock::now();
    std::vector<std::vector<uint8_t>> streams = archive::CompressEntries(
        {{data.data(), data.size()}}, archive::CompressionLevel::Best, false);
    double packSeconds = SecondsSince(start);

    static std::vector<uint8_t> window(archive::WINDOW_SIZE);
    std::vector<uint8_t> out(data.size());
    double unpackSeconds = 1e30;
    for (int repeat = 0; repeat < 3; ++repeat) {
        archive::MemoryInput input = {streams[0].data(), streams[0].size(), 0};
        uint32_t size = 0;
        archive::UnpackJob job = {};
        job.output = out.data();
        job.outputSize = &size;
        job.unpackedSize = static_cast<uint32_t>(data.size());
        job.read = &archive::ReadMemoryInput;
        job.readContext = &input;
        start = Clock::now();
        archive::UnpackEntry(window.data(), job);
        unpackSeconds = std::min(unpackSeconds, SecondsSince(start));
        if (size != data.size() || out != data) {
            std::printf("%s: ROUND TRIP FAILED\n", name);
            return;
        }
    }

    std::string plain = JoinPath(scratch, "corpus");
    WriteFile(plain, data);
    double gzipPack = TimeCommand("gzip -9 -c '" + plain + "' > '" + plain + ".gz'");
    double gzipUnpack = 1e30;
    for (int repeat = 0; repeat < 3; ++repeat) {
        gzipUnpack = std::min(gzipUnpack, TimeCommand("gzip -d -c '" + plain + ".gz' > /dev/null"));
    }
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
    double mb = totals.plain / 1e6;
    std::printf("all      %9.0f bytes | ours %9.0f gzip -9 %9.0f xz -9 %9.0f | ours/gzip %.3f\n",
                totals.plain, totals.ours, totals.gzip, totals.xz, totals.ours / totals.gzip);
    std::printf("all      compress MB/s ours %.2f gzip -9 %.2f | decompress MB/s ours %.1f gzip -d "
                "%.1f (ours/gzip %.2f)\n",
                mb / totals.oursPack, mb / totals.gzipPack, mb / totals.oursUnpack,
                mb / totals.gzipUnpack, totals.gzipUnpack / totals.oursUnpack);
    std::system(("rm -rf '" + scratch + "'").c_str());
    return 0;
}
