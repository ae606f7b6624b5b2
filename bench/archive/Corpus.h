// The benchmarks' corpora and their plumbing: every file below a folder as one stream, whole-file
// reading and writing, the time of a peer program run through the shell or of our decoder, and a
// clock. Owns nothing; for bench-compression and bench-decode alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corpus {

using Clock = std::chrono::steady_clock;

/// Seconds since start.
double SecondsSince(Clock::time_point start);
/// Appends the whole file at path to out; false when it cannot be opened.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out);
/// Writes data as the file at path; false on failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);
/// Appends every file below path whose name ends with one of suffixes (all when none), in name
/// order, to out and counts them in files; folders named build or starting with '.' are passed
/// over, links never followed.
void Collect(const std::string& path, const std::vector<const char*>& suffixes,
             std::vector<uint8_t>& out, int& files);
/// Seconds a shell command takes, or a negative value when it fails.
double TimeCommand(const std::string& command);
/// The size of the file at path, or -1.
long long FileSize(const std::string& path);
/// The fastest of repeats decodes of stream (one entry of data.size() bytes) by our decoder from
/// memory, in seconds; negative when a decode does not give data back.
double FastestDecodeSeconds(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data,
                            int repeats);

} // namespace corpus
