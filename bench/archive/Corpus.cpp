/*
 * Gathers corpus bytes and takes the timings that the benchmarks print. Collect walks a tree and
 * lets ReadFile append each wanted file to one shared vector, so the caller starts with an empty
 * vector and a zero count. Both timers report failure as a negative number, which callers must
 * test before dividing by it or summing it. FastestDecodeSeconds keeps its work memory between
 * calls, so calls must not overlap.
 */
#include "Corpus.h"

#include "archive/BitReader.h"
#include "archive/Unpack.h"
#include "platform/system/FileSystem.h"

#include <algorithm>
#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corpus {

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
    // fclose comes first in the test so the file is closed even after a short write; it also
    // flushes, so its failure means lost bytes.
    return std::fclose(file) == 0 && ok;
}

namespace {

bool EndsWith(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The length test must come first: for "a.h" and ".cpp", 3 - 4 would wrap around to a huge
    // position.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

void Collect(const std::string& path, const std::vector<const char*>& suffixes,
             std::vector<uint8_t>& out, int& files) {
    std::error_code ec;
    // Tested before is_directory, which follows links and could lead the walk out of the tree or
    // round in a circle.
    if (IsSymbolicLink(path.c_str())) {
        return;
    }
    if (std::filesystem::is_directory(path, ec)) {
        for (const std::string& child : ListDirectory(path.c_str())) {
            // Applies to plain files too, but not to the path the caller passes in, which may have
            // such a name itself.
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

double TimeCommand(const std::string& command) {
    auto start = Clock::now();
    int status = std::system(command.c_str());
    double seconds = SecondsSince(start);
    return status == 0 ? seconds : -1.0;
}

long long FileSize(const std::string& path) {
    return RegularFileSize(path.c_str());
}

double FastestDecodeSeconds(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data,
                            int repeats) {
    // Static, so the buffers are allocated once and reused by later calls.
    static std::vector<uint8_t> window(archive::WINDOW_SIZE);
    static archive::DecoderState state = {};
    std::vector<uint8_t> out(data.size());
    double best = 1e30;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        archive::MemoryInput input = {stream.data(), stream.size(), 0};
        uint32_t size = 0;
        archive::UnpackJob job = {};
        job.output = out.data();
        job.outputSize = &size;
        job.unpackedSize = static_cast<uint32_t>(data.size());
        job.read = &archive::ReadMemoryInput;
        job.readContext = &input;
        auto start = Clock::now();
        archive::UnpackEntry(state, window.data(), job);
        best = std::min(best, SecondsSince(start));
        // Compared after the clock is read, so checking costs no measured time, and one bad repeat
        // fails the whole measurement.
        if (size != data.size() || out != data) {
            return -1.0;
        }
    }
    return best;
}

} // namespace corpus
