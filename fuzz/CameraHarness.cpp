// Camera harness: a cue file and the segment files it may name, written into the scratch
// directory, loaded with the camera path reader from there (names relative to it, as the
// program's are to its run directory) and flown over the whole city flight and beyond, as the
// city scene places its camera every frame.
#include "fuzz/FuzzSupport.h"
#include "fuzz/Harnesses.h"
#include "geometry/Camera.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Timer.h"
#include "scenes/CityScene.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr size_t MAX_NAME = 64;
constexpr int MAX_SEGMENT_FILES = 16;
constexpr const char* CUE_FILE = "ville.cam";

// A name the harness may write: one plain name, or "base/" and one plain name.
bool WritableName(const std::string& name) {
    std::string plain = name.compare(0, 5, "base/") == 0 ? name.substr(5) : name;
    if (plain.empty() || plain.size() > MAX_NAME || plain[0] == '.' || plain == CUE_FILE ||
        name == "base") {
        return false;
    }
    for (char c : plain) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

void CheckCameraShape(const Camera& camera) {
    FUZZ_CHECK(camera.segmentCount == int32_t(camera.segments.size()));
    FUZZ_CHECK(camera.cueCount == int32_t(camera.cueSegments.size()));
    // The end time follows the cues, unless the cue file held nothing at all.
    FUZZ_CHECK(camera.cueTimes.size() == camera.cueSegments.size() + 1 ||
               (camera.cueTimes.empty() && camera.cueSegments.empty()));
    for (const CameraSegment& segment : camera.segments) {
        size_t keys = size_t(segment.keyCount);
        FUZZ_CHECK(segment.keyCount >= 0);
        FUZZ_CHECK(segment.eyeKeys.size() == keys && segment.targetKeys.size() == keys &&
                   segment.upKeys.size() == keys && segment.keyTimes.size() == keys);
    }
}

} // namespace

int FuzzCameraInput(const uint8_t* data, size_t size) {
    ClearScratchDirectory();
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* cueEnd = static_cast<const char*>(std::memchr(text, '\0', size));
    cueEnd = cueEnd != nullptr ? cueEnd : end;
    WriteScratchFile(CUE_FILE, data, size_t(cueEnd - text));
    const char* part = cueEnd < end ? cueEnd + 1 : end;
    for (int written = 0; part < end && written < MAX_SEGMENT_FILES; ++written) {
        const char* partEnd = static_cast<const char*>(std::memchr(part, '\0', size_t(end - part)));
        partEnd = partEnd != nullptr ? partEnd : end;
        const char* nameEnd =
            static_cast<const char*>(std::memchr(part, '\n', size_t(partEnd - part)));
        if (nameEnd != nullptr) {
            std::string name(part, nameEnd);
            if (WritableName(name)) {
                WriteScratchFile(name, reinterpret_cast<const uint8_t*>(nameEnd + 1),
                                 size_t(partEnd - nameEnd - 1));
            }
        }
        part = partEnd < end ? partEnd + 1 : end;
    }

    std::string startDirectory = CurrentDirectory();
    FUZZ_CHECK(!startDirectory.empty());
    FUZZ_CHECK(ChangeDirectory(ScratchDirectory().c_str()));
    Camera camera;
    LoadCameraPath(camera, CUE_FILE);
    FUZZ_CHECK(ChangeDirectory(startDirectory.c_str()));
    CheckCameraShape(camera);

    // Every frame of the flight at 25 frames a second, then times no run reaches.
    Timer clock{0.0f, 0.0f, 160.0f};
    camera.timeSource = &clock;
    for (int frame = 0; frame <= 50 * 25; ++frame) {
        clock.elapsed = float(frame) / 25.0f;
        PlaceCityCamera(camera, clock.elapsed);
    }
    const float oddTimes[] = {-1.0f, -1e30f, 1e30f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    for (float t : oddTimes) {
        clock.elapsed = t;
        PlaceCityCamera(camera, t);
    }
    for (const CameraSegment& segment : camera.segments) {
        EvaluateSegment(camera, segment);
    }
    return 0;
}
