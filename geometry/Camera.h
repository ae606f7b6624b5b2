// The keyframed camera of the city flight: a cue file names segment files and says from which
// second each segment plays; every frame picks the current cue by the demo clock, finds the key
// interval inside its segment and interpolates eye, target and up with Catmull-Rom splines.
// Owns the key and cue arrays it loads; reads files only in LoadCameraPath/LoadCameraSegment;
// never prints. Bad files never read or write out of bounds: they load what they hold.
#pragma once

#include "geometry/Vec3.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Timer;

/// One segment file: keys for eye, target and up at ascending local key times.
struct CameraSegment {
    std::vector<Vec3> eyeKeys;    // keyCount entries
    std::vector<Vec3> targetKeys; // keyCount entries
    std::vector<Vec3> upKeys;     // keyCount entries
    std::vector<float> keyTimes;  // keyCount entries, local time units
    float startTime = 0.0f;       // demo seconds at which local time is 0; 0 until a cue sets it
    int32_t keyCount = 0;         // keys actually held (each array has this many)
    bool flag = false;            // kept from the file; no effect on the motion
    float speed = 1.0f;           // local time units per demo second
};

/// The flight path and the view it gives at the time of timeSource.
struct Camera {
    std::vector<CameraSegment> segments;
    int32_t segmentCount = 0;
    std::vector<float> cueTimes;      // cueCount + 1 entries: cue starts, then the end time
    std::vector<int32_t> cueSegments; // cueCount entries: index into segments
    int32_t cueCount = 0;
    const Timer* timeSource = nullptr; // not owned; its elapsed is the demo time
    Vec3 eye = Vec3(0.0f, 0.0f, 1.0f);
    Vec3 target = Vec3(0.0f, 0.0f, 0.0f);
    Vec3 up = Vec3(0.0f, 1.0f, 0.0f);
};

/// The eye, target and up of a camera that has no usable path: it stands still there.
constexpr Vec3 CAMERA_REST_EYE = Vec3(0.0f, 0.0f, 1.0f);
constexpr Vec3 CAMERA_REST_TARGET = Vec3(0.0f, 0.0f, 0.0f);
constexpr Vec3 CAMERA_REST_UP = Vec3(0.0f, 1.0f, 0.0f);

/// Replaces camera's path with the cue file at path and every segment file it names (paths
/// relative to the working directory). True when everything the counts promise was read; false
/// for a missing or short file, in which case the camera keeps what could be read (cues naming
/// missing segments stand the camera still). A file above 1 MiB, or one that is no regular file
/// (a device, a pipe), counts as missing.
bool LoadCameraPath(Camera& camera, const char* path);
/// The segment file names a cue file's text (size bytes) names, in order, as LoadCameraPath opens
/// them; empty when the text holds no segment list.
std::vector<std::string> CameraSegmentFiles(const char* text, size_t size);
/// Reads one segment file into segment (replacing its keys; startTime becomes 0). True when all
/// the keys its count promises were read; otherwise keyCount is the number of whole keys read.
bool LoadCameraSegment(const char* path, CameraSegment& segment);
/// Sets eye, target and up for the demo time of timeSource (0 when it is null). Without a cue
/// whose segment holds a key, eye, target and up go back to their rest values.
void UpdateCamera(Camera& camera);
/// The interpolation step of UpdateCamera: eye, target and up from segment at the demo time of
/// camera.timeSource. A segment without keys leaves them as they are.
void EvaluateSegment(Camera& camera, const CameraSegment& segment);
