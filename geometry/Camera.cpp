#include "geometry/Camera.h"

#include "platform/system/FileSystem.h"
#include "platform/system/Timer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A word token is at most this many characters; a longer run of non-space characters is read as
// several words, as the "%255s" conversion reads it.
constexpr size_t MAX_WORD_CHARS = 255;

// The whole text of one camera file and the read position in it. The files are read at once and
// then parsed from memory, so every number conversion runs on a NUL-terminated buffer.
struct TokenReader {
    std::string text;
    size_t position = 0;
};

// Camera files are a few kilobytes. The cue file names the segment files, so a name may be
// anything: only a regular file is read (a device or a pipe could block the start-up for ever),
// and one above this size is refused rather than read (/dev/zero would never end).
constexpr size_t MAX_CAMERA_FILE_BYTES = size_t(1) << 20;

bool ReadWholeFile(const char* path, std::string& text) {
    text.clear();
    std::error_code error;
    if (path == nullptr || !std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    std::FILE* file = OpenStdioFile(path, "rb");
    if (file == nullptr) {
        return false;
    }
    char chunk[4096];
    size_t got = 0;
    bool tooLong = false;
    while (!tooLong && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
        tooLong = text.size() > MAX_CAMERA_FILE_BYTES;
    }
    bool failed = std::ferror(file) != 0 || tooLong;
    std::fclose(file);
    if (failed) {
        text.clear();
    }
    return !failed;
}

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void SkipSpace(TokenReader& reader) {
    while (reader.position < reader.text.size() && IsSpace(reader.text[reader.position])) {
        ++reader.position;
    }
}

bool ReadWord(TokenReader& reader, std::string& word) {
    SkipSpace(reader);
    size_t begin = reader.position;
    while (reader.position < reader.text.size() && !IsSpace(reader.text[reader.position]) &&
           reader.position - begin < MAX_WORD_CHARS) {
        ++reader.position;
    }
    word.assign(reader.text, begin, reader.position - begin);
    return !word.empty();
}

// "%i": optional sign, then decimal, octal (leading 0) or hexadecimal (leading 0x). Values beyond
// the 32-bit range saturate instead of wrapping.
bool ReadInteger(TokenReader& reader, int32_t& value) {
    SkipSpace(reader);
    if (reader.position >= reader.text.size()) {
        return false;
    }
    const char* begin = reader.text.c_str() + reader.position;
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(begin, &end, 0);
    if (end == begin) {
        return false;
    }
    reader.position += static_cast<size_t>(end - begin);
    parsed = std::clamp<long long>(parsed, INT32_MIN, INT32_MAX);
    value = static_cast<int32_t>(parsed);
    return true;
}

// "%f": any decimal or exponent form (also hexadecimal floats, infinities and NaN).
bool ReadFloat(TokenReader& reader, float& value) {
    SkipSpace(reader);
    if (reader.position >= reader.text.size()) {
        return false;
    }
    const char* begin = reader.text.c_str() + reader.position;
    char* end = nullptr;
    float parsed = std::strtof(begin, &end);
    if (end == begin) {
        return false;
    }
    reader.position += static_cast<size_t>(end - begin);
    value = parsed;
    return true;
}

bool ReadVec3(TokenReader& reader, Vec3& value) {
    return ReadFloat(reader, value.x) && ReadFloat(reader, value.y) && ReadFloat(reader, value.z);
}

// The heading and count of a cue file and the segment file names after them. False when the
// heading or the count is missing; complete is cleared when fewer names follow than it counts.
bool ReadSegmentNames(TokenReader& reader, std::vector<std::string>& names, bool& complete) {
    std::string word;
    int32_t segmentTotal = 0;
    if (!ReadWord(reader, word) || !ReadInteger(reader, segmentTotal) || segmentTotal < 0) {
        return false;
    }
    for (int32_t i = 0; i < segmentTotal; ++i) {
        if (!ReadWord(reader, word)) {
            complete = false;
            break;
        }
        names.push_back(word);
    }
    return true;
}

void StandStill(Camera& camera) {
    camera.eye = CAMERA_REST_EYE;
    camera.target = CAMERA_REST_TARGET;
    camera.up = CAMERA_REST_UP;
}

// The keys a segment really holds: its count, never more than any of its arrays.
int UsableKeys(const CameraSegment& segment) {
    size_t n = std::min({segment.eyeKeys.size(), segment.targetKeys.size(), segment.upKeys.size(),
                         segment.keyTimes.size()});
    return std::clamp(segment.keyCount, 0, static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)));
}

int UsableCues(const Camera& camera) {
    size_t n = std::min(camera.cueSegments.size(), camera.cueTimes.size());
    return std::clamp(camera.cueCount, 0, static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)));
}

int UsableSegments(const Camera& camera) {
    return std::clamp(camera.segmentCount, 0,
                      static_cast<int32_t>(std::min<size_t>(camera.segments.size(), INT32_MAX)));
}

} // namespace

bool LoadCameraSegment(const char* path, CameraSegment& segment) {
    segment = CameraSegment();
    TokenReader reader;
    if (!ReadWholeFile(path, reader.text)) {
        return false;
    }
    std::string heading;
    int32_t flagValue = 0;
    float speed = 1.0f;
    int32_t count = 0;
    if (!ReadWord(reader, heading) || !ReadInteger(reader, flagValue) ||
        !ReadFloat(reader, speed) || !ReadInteger(reader, count)) {
        return false;
    }
    segment.flag = flagValue != 0;
    segment.speed = speed;
    // The arrays grow with the keys actually present, so a count larger than the file holds
    // allocates nothing it cannot fill.
    for (int32_t i = 0; i < count; ++i) {
        Vec3 eye, target, up;
        float time = 0.0f;
        if (!ReadVec3(reader, eye) || !ReadVec3(reader, target) || !ReadVec3(reader, up) ||
            !ReadFloat(reader, time)) {
            return false;
        }
        segment.eyeKeys.push_back(eye);
        segment.targetKeys.push_back(target);
        segment.upKeys.push_back(up);
        segment.keyTimes.push_back(time);
        segment.keyCount = i + 1;
    }
    return count >= 0;
}

std::vector<std::string> CameraSegmentFiles(const char* text, size_t size) {
    TokenReader reader;
    std::vector<std::string> names;
    bool complete = true;
    if (text != nullptr && size <= MAX_CAMERA_FILE_BYTES) {
        reader.text.assign(text, size);
        ReadSegmentNames(reader, names, complete);
    }
    return names;
}

bool LoadCameraPath(Camera& camera, const char* path) {
    camera.segments.clear();
    camera.cueTimes.clear();
    camera.cueSegments.clear();
    camera.segmentCount = 0;
    camera.cueCount = 0;

    TokenReader reader;
    if (!ReadWholeFile(path, reader.text)) {
        return false;
    }
    // complete: the cue file held everything its counts promise; segmentsLoaded: so did every
    // segment file. A bad segment file leaves that segment without keys; the cues still load.
    bool complete = true;
    std::vector<std::string> names;
    if (!ReadSegmentNames(reader, names, complete)) {
        return false;
    }
    bool segmentsLoaded = true;
    for (const std::string& name : names) {
        camera.segments.emplace_back();
        segmentsLoaded = LoadCameraSegment(name.c_str(), camera.segments.back()) && segmentsLoaded;
    }
    camera.segmentCount = static_cast<int32_t>(camera.segments.size());
    std::string word;

    int32_t cueTotal = 0;
    if (complete && ReadWord(reader, word) && ReadInteger(reader, cueTotal) && cueTotal >= 0) {
        for (int32_t i = 0; i < cueTotal; ++i) {
            float time = 0.0f;
            int32_t index = 0;
            if (!ReadFloat(reader, time) || !ReadInteger(reader, index)) {
                complete = false;
                break;
            }
            camera.cueTimes.push_back(time);
            camera.cueSegments.push_back(index);
        }
    } else {
        complete = false;
    }
    // The end time changes nothing in the motion; a file without one ends at its last cue.
    float endTime = camera.cueTimes.empty() ? 0.0f : camera.cueTimes.back();
    if (complete && !ReadFloat(reader, endTime)) {
        complete = false;
    }
    camera.cueTimes.push_back(endTime);
    camera.cueCount = static_cast<int32_t>(camera.cueSegments.size());

    // Line each segment up so that its local time at its first cue's start is keyTimes[1] x
    // speed: a segment plays from its second key, the first only leads the spline in.
    for (int32_t i = 0; i < camera.cueCount; ++i) {
        int32_t index = camera.cueSegments[static_cast<size_t>(i)];
        if (index < 0 || index >= camera.segmentCount) {
            continue;
        }
        CameraSegment& segment = camera.segments[static_cast<size_t>(index)];
        if (segment.startTime == 0.0f && UsableKeys(segment) > 1) {
            segment.startTime = camera.cueTimes[static_cast<size_t>(i)] - segment.keyTimes[1];
        }
    }
    return complete && segmentsLoaded;
}

void UpdateCamera(Camera& camera) {
    float t = camera.timeSource != nullptr ? camera.timeSource->elapsed : 0.0f;
    int cues = UsableCues(camera);
    if (cues == 0) {
        StandStill(camera);
        return;
    }
    // A cue stays current up to and including the next cue's start; the last one for ever.
    int i = 0;
    while (i + 1 < cues && t > camera.cueTimes[static_cast<size_t>(i + 1)]) {
        ++i;
    }
    int32_t index = camera.cueSegments[static_cast<size_t>(i)];
    if (index < 0 || index >= UsableSegments(camera) ||
        UsableKeys(camera.segments[static_cast<size_t>(index)]) == 0) {
        StandStill(camera);
        return;
    }
    EvaluateSegment(camera, camera.segments[static_cast<size_t>(index)]);
}

void EvaluateSegment(Camera& camera, const CameraSegment& segment) {
    int n = UsableKeys(segment);
    if (n == 0) {
        return;
    }
    float t = camera.timeSource != nullptr ? camera.timeSource->elapsed : 0.0f;
    float local = (t - segment.startTime) * segment.speed;

    // The first interval whose end key lies beyond the local time, but never past n - 3: the
    // spline of interval k needs the keys k - 1 .. k + 2.
    int k = 0;
    while (k + 2 < n - 1 && local >= segment.keyTimes[static_cast<size_t>(k + 1)]) {
        ++k;
    }
    if (local >= segment.keyTimes[static_cast<size_t>(n - 1)]) {
        camera.eye = segment.eyeKeys[static_cast<size_t>(n - 1)];
        camera.target = segment.targetKeys[static_cast<size_t>(n - 1)];
        camera.up = segment.upKeys[static_cast<size_t>(n - 1)];
        return;
    }
    // Interval 0 would need the key before key 0 (a local time still below keyTimes[1]): run the
    // first real interval backwards instead. Segments of fewer than 4 keys repeat their last key
    // where the spline runs out of keys.
    k = std::max(k, 1);
    auto key = [n](int index) { return static_cast<size_t>(std::clamp(index, 0, n - 1)); };
    float span = segment.keyTimes[key(k + 1)] - segment.keyTimes[key(k)];
    float s = span != 0.0f ? (local - segment.keyTimes[key(k)]) / span : 0.0f;
    camera.eye = CatmullRom(segment.eyeKeys[key(k - 1)], segment.eyeKeys[key(k)],
                            segment.eyeKeys[key(k + 1)], segment.eyeKeys[key(k + 2)], s);
    camera.target = CatmullRom(segment.targetKeys[key(k - 1)], segment.targetKeys[key(k)],
                               segment.targetKeys[key(k + 1)], segment.targetKeys[key(k + 2)], s);
    camera.up = CatmullRom(segment.upKeys[key(k - 1)], segment.upKeys[key(k)],
                           segment.upKeys[key(k + 1)], segment.upKeys[key(k + 2)], s);
}
