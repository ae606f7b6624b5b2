/*
 * Checks how a camera path is read from text files and played back against a clock. The tests
 * write small cue and segment files into a temporary folder, load them into a Camera, set a time
 * and compare the resulting eye, target and up with values worked out from the same key formula. A
 * cue file names segment files and then lists which segment starts when; a segment file holds a
 * flag, a speed and timed keys. Loading has to come before updating, and an update reads the time
 * through a pointer that the camera does not own. Bad input is judged twice, by what the loader
 * answers and by where the camera then stands.
 */
#include "geometry/Camera.h"

#include "platform/system/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A folder of camera files written by the test; removed at the end.
class CameraFiles : public ::testing::Test {
  protected:
    // The process id and the test's name make the folder unique, so test programs running at the
    // same time do not overwrite each other's files.
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("mirn_camera_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override {
        // The overload taking an error code does not throw on a file system error, so a folder
        // that cannot be removed does not fail a test that passed.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = (folder / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. An existing file of that name is
        // replaced, which lets a loop reuse one name.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    fs::path folder;
};

// Key i of a test segment: an eye that tells keys and segments apart.
Vec3 EyeKey(int base, int i) {
    // For example, key 2 of base 100 is (120, 4, -2). The squared y makes the step between keys
    // uneven, so a wrong key or interval shows in more than x.
    return Vec3(static_cast<float>(base + 10 * i), static_cast<float>(i * i), -1.0f * i);
}

// A segment file with keys at times 0, 1, 2, ... (count of them) and the given speed.
std::string SegmentText(int base, int count, const char* speed = "1", int declared = -1) {
    // A declared count of 0 or more goes into the header in place of the real one, to make files
    // whose header promises more keys than follow. A negative declared count means "use count", so
    // a header with a negative number has to be written by hand.
    std::string text = "segment\n1 " + std::string(speed) + " " +
                       std::to_string(declared < 0 ? count : declared) + "\n";
    for (int i = 0; i < count; ++i) {
        Vec3 eye = EyeKey(base, i);
        // Ten numbers make a key: eye, target, up and time. The target's x is base + i, so the
        // target also tells which key is being played.
        text += std::to_string(eye.x) + " " + std::to_string(eye.y) + " " + std::to_string(eye.z) +
                "  " + std::to_string(base + i) + " 0 0  0 1 0  " + std::to_string(i) + "\n";
    }
    return text;
}

// The curve runs from key first + 1 at s = 0 to key first + 2 at s = 1; the outer two keys only
// shape it. Values of s outside 0 to 1 extend the same curve, which the expectations for times
// before and after an interval use.
Vec3 CatmullRomOfKeys(int base, int first, double s) {
    return CatmullRom(EyeKey(base, first), EyeKey(base, first + 1), EyeKey(base, first + 2),
                      EyeKey(base, first + 3), s);
}

// False for NaN as well as for infinity, the usual results of dividing by a zero-length key
// interval.
bool IsFinite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Vec3 EyeAt(Camera& camera, float t) {
    Timer clock{0.0f, t, 160.0f};
    // The clock lives only in this function, so the pointer is cleared again before returning;
    // left set, it would dangle at the camera's next update.
    camera.timeSource = &clock;
    UpdateCamera(camera);
    camera.timeSource = nullptr;
    return camera.eye;
}

// The pose is spelled out in numbers here, while later tests compare with the CAMERA_REST names.
// Updating a camera without a path must leave the eye where it was.
TEST(CameraConstruction, StartsAtRestWithoutPath) {
    Camera camera;
    EXPECT_EQ(camera.eye, Vec3(0, 0, 1));
    EXPECT_EQ(camera.target, Vec3(0, 0, 0));
    EXPECT_EQ(camera.up, Vec3(0, 1, 0));
    EXPECT_EQ(camera.segmentCount, 0);
    EXPECT_EQ(camera.cueCount, 0);
    EXPECT_EQ(EyeAt(camera, 12.0f), Vec3(0, 0, 1));
}

TEST_F(CameraFiles, PathEdgeCases) {
    // Segment a: base 0, keys at 0..4, speed 1. Segment b: base 100. Segment c: speed 2.
    std::string a = Write("a.seg", SegmentText(0, 5));
    std::string b = Write("b.seg", SegmentText(100, 5));
    std::string c = Write("c.seg", SegmentText(200, 5, "2"));
    std::string slow = Write("slow.seg", SegmentText(300, 5, "0.5"));
    struct Case {
        const char* what;
        std::string cues;
        float t;
        Vec3 expected;
        float tolerance;
    };
    // After the first word come the segment count and the segment paths; after the second, the cue
    // count, a time and segment index for each cue, and the end time. So "order 2 0 0 10 1 49"
    // plays segment 0 from 0 s and segment 1 from 10 s, and ends at 49 s.
    std::string one = "cues 1 " + a + " order 1 0 0 49";
    std::string two = "cues 2 " + a + " " + b + " order 2 0 0 10 1 49";
    std::string twice = "cues 2 " + a + " " + b + " order 3 0 0 5 1 20 0 49";
    std::string fast = "cues 1 " + c + " order 1 0 0 49";
    std::string slowCues = "cues 1 " + slow + " order 1 0 0 49";
    // Local time is (t - start) x speed, where start is the segment's first cue time less its key
    // time 1. With a cue at 0 the start is -1, so at speed 1 t = 1.5 gives local 2.5, halfway from
    // key 2 to key 3. At speed 2, t = 0.5 gives (0.5 + 1) x 2 = 3, which is key 3. A tolerance of
    // 0 demands the exact key.
    const Case cases[] = {
        {"t = 0 plays from key 1", one, 0.0f, EyeKey(0, 1), 0.0f},
        {"t = 1 is key 2", one, 1.0f, EyeKey(0, 2), 0.0f},
        {"t = 1.5 is mid-spline", one, 1.5f, CatmullRomOfKeys(0, 1, 0.5), 1e-4f},
        {"t = 2.5 runs the last spline on past key 3", one, 2.5f, CatmullRomOfKeys(0, 1, 1.5),
         1e-4f},
        {"t = 3 is key 4", one, 3.0f, EyeKey(0, 4), 0.0f},
        {"t = 30 stays at key 4", one, 30.0f, EyeKey(0, 4), 0.0f},
        {"cue 0 current at exactly 10.0", two, 10.0f, EyeKey(0, 4), 0.0f},
        {"cue 1 current at 10.001", two, 10.001f, CatmullRomOfKeys(100, 0, 0.001), 1e-2f},
        {"a segment named twice keeps its first start", twice, 20.5f, EyeKey(0, 4), 0.0f},
        {"segment b starts with its own cue", twice, 6.0f, EyeKey(100, 2), 0.0f},
        {"speed 2 starts at local 2 x key time 1", fast, 0.0f, EyeKey(200, 2), 0.0f},
        {"speed 2 reaches key 3 after half a second", fast, 0.5f, EyeKey(200, 3), 1e-4f},
        {"speed 2 reaches key 4 after one second", fast, 1.0f, EyeKey(200, 4), 0.0f},
        // Start -1, so local time 0.5 at t = 0: still below key time 1, where interval 0 would
        // need a key before key 0. Interval 1 runs backwards instead (s = -0.5).
        {"below key time 1 the first interval runs backwards", slowCues, 0.0f,
         CatmullRomOfKeys(300, 0, -0.5), 1e-3f},
        {"speed 0.5 reaches key 1 a second after the cue", slowCues, 1.0f, EyeKey(300, 1), 0.0f},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        Camera camera;
        ASSERT_TRUE(LoadCameraPath(camera, Write("ville.cam", testCase.cues).c_str()));
        Vec3 eye = EyeAt(camera, testCase.t);
        EXPECT_NEAR(eye.x, testCase.expected.x, testCase.tolerance);
        EXPECT_NEAR(eye.y, testCase.expected.y, testCase.tolerance);
        EXPECT_NEAR(eye.z, testCase.expected.z, testCase.tolerance);
    }
}

TEST_F(CameraFiles, CuesLineSegmentsUpWithTheirSecondKey) {
    std::string a = Write("a.seg", SegmentText(0, 5));
    std::string b = Write("b.seg", SegmentText(100, 5));
    Camera camera;
    ASSERT_TRUE(LoadCameraPath(
        camera, Write("ville.cam", "cues 2 " + a + " " + b + " order 3 0 0 5 1 20 0 49").c_str()));
    ASSERT_EQ(camera.segmentCount, 2);
    ASSERT_EQ(camera.cueCount, 3);
    // Start is cue time less key time 1: 0 - 1 = -1 here, and 5 - 1 = 4 for the second segment.
    EXPECT_FLOAT_EQ(camera.segments[0].startTime, -1.0f); // from the cue at 0, not the one at 20
    EXPECT_FLOAT_EQ(camera.segments[1].startTime, 4.0f);
    // The end time is stored behind the last cue, so cueTimes holds one entry more than cueCount.
    EXPECT_FLOAT_EQ(camera.cueTimes[3], 49.0f);
    EXPECT_EQ(camera.cueSegments[2], 0);
    EXPECT_TRUE(camera.segments[0].flag);
    // Target and up are interpolated with the eye.
    Timer clock{0.0f, 1.0f, 160.0f};
    camera.timeSource = &clock;
    UpdateCamera(camera);
    // At t = 1 the local time is 2, so the target is that of key 2, with x = 0 + 2.
    EXPECT_EQ(camera.target, Vec3(2, 0, 0));
    EXPECT_EQ(camera.up, Vec3(0, 1, 0));
}

TEST_F(CameraFiles, NumbersReadAsIntegerAndFloatConversions) {
    // Flag in hexadecimal, the count in octal (013 = 11 would be too many; 05 = 5), floats in
    // exponent, hexadecimal and bare-point forms.
    std::string segment = Write("n.seg", "head 0x0 2.5e-1 05\n"
                                         "1e2 -.5 +3. 0x1p3 0 0 0 1 0 0\n"
                                         "2E1 1 1 0 0 0 0 1 0 1\n"
                                         "3 3 3 0 0 0 0 1 0 2\n"
                                         "4 4 4 0 0 0 0 1 0 3\n"
                                         "5 5 5 0 0 0 0 1 0 0x8\n");
    CameraSegment parsed;
    ASSERT_TRUE(LoadCameraSegment(segment.c_str(), parsed));
    EXPECT_FALSE(parsed.flag);
    EXPECT_FLOAT_EQ(parsed.speed, 0.25f);
    ASSERT_EQ(parsed.keyCount, 5);
    EXPECT_EQ(parsed.eyeKeys[0], Vec3(100.0f, -0.5f, 3.0f));
    // 0x1p3 is 1 x 2^3 = 8, the fourth number of the first key and so the target's x.
    EXPECT_EQ(parsed.targetKeys[0], Vec3(8.0f, 0.0f, 0.0f));
    EXPECT_EQ(parsed.eyeKeys[1].x, 20.0f);
    EXPECT_EQ(parsed.keyTimes[4], 8.0f);

    Write("o.seg", "head 010 1 0\n");
    CameraSegment octal;
    // A segment that declares no keys is still a successful load; the flag is true for a number
    // other than 0 or 1 too.
    ASSERT_TRUE(LoadCameraSegment((folder / "o.seg").string().c_str(), octal));
    EXPECT_TRUE(octal.flag);
    EXPECT_EQ(octal.keyCount, 0);

    Camera camera;
    // The line breaks inside the cue file count as plain white space between words. The end time
    // 0x1p5 is 32.
    ASSERT_TRUE(LoadCameraPath(
        camera,
        Write("ville.cam", "cues 0x1\n" + segment + "\norder 01 1.5E1 00 0x1p5\n").c_str()));
    ASSERT_EQ(camera.cueCount, 1);
    EXPECT_FLOAT_EQ(camera.cueTimes[0], 15.0f);
    EXPECT_FLOAT_EQ(camera.cueTimes[1], 32.0f);
    EXPECT_FLOAT_EQ(camera.segments[0].startTime, 14.0f); // 15 - key time 1
}

TEST_F(CameraFiles, MalformedInputsNeverFault) {
    std::string good = Write("good.seg", SegmentText(0, 5));
    struct Case {
        const char* what;
        std::string cues;    // the cue file's text ("" = no cue file at all)
        std::string segment; // the text of s.seg, which the cue file may name
        bool loads;          // what LoadCameraPath answers
        // False only skips the comparison with the rest pose; it does not claim that the eye
        // moves.
        bool standsStill;    // the eye stays at rest at every time
    };
    // The path is fixed before the file exists, so that the table can name it; the loop below
    // writes the file for the cases that have segment text.
    std::string sPath = (folder / "s.seg").string();
    auto cuesNaming = [&](const std::string& segmentPath, const std::string& rest) {
        return "cues 1 " + segmentPath + " " + rest;
    };
    std::string longWord(300, 'w');
    // The loader's answer and the camera's movement are independent. A file that breaks off after
    // a whole cue answers false yet plays the cue it got, while a segment index out of range
    // answers true and leaves the camera at rest. An empty text means no file, so the empty cue
    // file holds one space. The garbage case passes its length because its zero byte would
    // otherwise end the string.
    const Case cases[] = {
        {"no cue file", "", "", false, true},
        {"empty cue file", " ", "", false, true},
        {"cue file ends after the heading", "cues", "", false, true},
        {"cue file ends among the segment names", "cues 3 " + good, "", false, true},
        {"cue file ends before its cues", cuesNaming(good, "order 2 0 0"), "", false, false},
        {"cue file without end time", cuesNaming(good, "order 1 0 0"), "", false, false},
        {"missing segment file", cuesNaming(sPath + ".none", "order 1 0 0 49"), "", false, true},
        {"segment index beyond the segments", cuesNaming(good, "order 1 0 5 49"), "", true, true},
        {"negative segment index", cuesNaming(good, "order 1 0 -1 49"), "", true, true},
        {"negative segment count", "cues -4 order 1 0 0 49", "", false, true},
        {"negative cue count", cuesNaming(good, "order -2 0 0 49"), "", false, true},
        {"huge segment count", "cues 0x7fffffff " + good, "", false, true},
        {"huge cue count", cuesNaming(good, "order 2147483647 0 0 4 0"), "", false, false},
        {"segment count above its keys", cuesNaming(sPath, "order 1 0 0 49"),
         SegmentText(0, 5, "1", 40), false, false},
        {"huge key count", cuesNaming(sPath, "order 1 0 0 49"), SegmentText(0, 3, "1", 0x7fffffff),
         false, false},
        {"negative key count", cuesNaming(sPath, "order 1 0 0 49"), "seg 0 1 -3 1 2 3", false,
         true},
        {"segment of no keys", cuesNaming(sPath, "order 1 0 0 49"), SegmentText(0, 0), true, true},
        {"segment of one key", cuesNaming(sPath, "order 1 0 0 49"), SegmentText(0, 1), true, false},
        {"segment of two keys", cuesNaming(sPath, "order 1 0 0 49"), SegmentText(0, 2), true,
         false},
        {"segment of three keys", cuesNaming(sPath, "order 1 0 0 49"), SegmentText(0, 3), true,
         false},
        {"slow segment below key time 1", cuesNaming(sPath, "order 1 0 0 49"),
         SegmentText(0, 5, "0.25"), true, false},
        {"descending key times", cuesNaming(sPath, "order 1 0 0 49"),
         "seg 1 1 4 0 0 0 0 0 0 0 1 0 3  1 1 1 0 0 0 0 1 0 2  2 2 2 0 0 0 0 1 0 1"
         "  3 3 3 0 0 0 0 1 0 0",
         true, false},
        {"equal key times", cuesNaming(sPath, "order 1 0 0 49"),
         "seg 1 1 4 0 0 0 0 0 0 0 1 0 1  1 1 1 0 0 0 0 1 0 1  2 2 2 0 0 0 0 1 0 1"
         "  3 3 3 0 0 0 0 1 0 1",
         true, false},
        {"segment cut inside a key", cuesNaming(sPath, "order 1 0 0 49"),
         "seg 1 1 4 0 0 0 0 0 0 0 1 0 0  1 1 1 0 0", false, false},
        {"letters where numbers belong", cuesNaming(sPath, "order one 0 0 49"), SegmentText(0, 5),
         false, true},
        {"a word longer than 255 characters", "cues 1 " + longWord + " order 1 0 0 49", "", false,
         true},
        {"binary garbage", std::string("\x01\xff\x00\x7f 12 \x80\x80", 10), "", false, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Files from the case before must go first, or a case meant to have no cue or segment file
        // would read the old one. Removing a file that does not exist is not an error.
        fs::remove(folder / "ville.cam");
        fs::remove(folder / "s.seg");
        if (!testCase.segment.empty()) {
            Write("s.seg", testCase.segment);
        }
        std::string cuePath = (folder / "ville.cam").string();
        if (!testCase.cues.empty()) {
            Write("ville.cam", testCase.cues);
        }
        Camera camera;
        EXPECT_EQ(LoadCameraPath(camera, cuePath.c_str()), testCase.loads);
        // The times reach from before the first cue to past the end time of 49, and one camera
        // takes them all in turn.
        for (float t : {-5.0f, 0.0f, 0.5f, 1.0f, 2.5f, 3.0f, 100.0f}) {
            Vec3 eye = EyeAt(camera, t);
            EXPECT_TRUE(IsFinite(eye) && IsFinite(camera.target) && IsFinite(camera.up))
                << "t = " << t;
            if (testCase.standsStill) {
                EXPECT_EQ(eye, CAMERA_REST_EYE) << "t = " << t;
                EXPECT_EQ(camera.target, CAMERA_REST_TARGET) << "t = " << t;
                EXPECT_EQ(camera.up, CAMERA_REST_UP) << "t = " << t;
            }
        }
    }
}

TEST_F(CameraFiles, ShortSegmentKeepsItsWholeKeys) {
    CameraSegment segment;
    EXPECT_FALSE(LoadCameraSegment(Write("s.seg", SegmentText(0, 3, "1", 9)).c_str(), segment));
    // The count is lowered from the declared 9 to the 3 keys actually read, so code that trusts
    // keyCount stays inside the key arrays.
    ASSERT_EQ(segment.keyCount, 3);
    EXPECT_EQ(segment.eyeKeys.size(), 3u);
    EXPECT_EQ(segment.eyeKeys[2], EyeKey(0, 2));
    EXPECT_FALSE(LoadCameraSegment((folder / "absent.seg").string().c_str(), segment));
    // The same object held 3 keys a moment ago; a failed load must clear them, not leave the old
    // segment behind.
    EXPECT_EQ(segment.keyCount, 0);
    EXPECT_FALSE(LoadCameraSegment(nullptr, segment));
}

// The cue file names its segment files: one that names a device without end (or a file above
// 1 MiB) gives a segment without keys instead of a read that never ends; the others still load.
TEST_F(CameraFiles, EndlessOrHugeSegmentFileIsRefused) {
    std::string a = Write("a.seg", SegmentText(0, 5));
    Camera camera;
    EXPECT_FALSE(LoadCameraPath(
        camera, Write("dev.cam", "c 2 /dev/zero " + a + " o 2 0 0 10 1 20").c_str()));
    // The refused file keeps its place as an empty segment, so the indices in the cues still point
    // at the segments they were written for.
    ASSERT_EQ(camera.segmentCount, 2);
    EXPECT_EQ(camera.segments[0].keyCount, 0);
    EXPECT_EQ(camera.segments[1].keyCount, 5);
    EXPECT_EQ(camera.cueCount, 2);

    CameraSegment segment;
    // The spaces alone exceed 1 MiB by one byte, while the segment text in front is valid, so only
    // the size can cause the refusal.
    std::string huge = SegmentText(0, 5) + std::string((1 << 20) + 1, ' ');
    EXPECT_FALSE(LoadCameraSegment(Write("huge.seg", huge).c_str(), segment));
    EXPECT_EQ(segment.keyCount, 0);
    // Leaving 4096 bytes free gives the five short key lines room, so the whole file stays just
    // under the limit and has to load.
    std::string large = SegmentText(0, 5) + std::string((1 << 20) - 4096, ' ');
    EXPECT_TRUE(LoadCameraSegment(Write("large.seg", large).c_str(), segment));
    EXPECT_EQ(segment.keyCount, 5);
}

// A pipe named as a segment file is not opened: opening one without a writer would wait for ever.
TEST_F(CameraFiles, SegmentNamingAPipeIsNotOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "named pipes (mkfifo) in the file system exist only on POSIX systems";
#else
    std::string pipe = (folder / "pipe.seg").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string a = Write("a.seg", SegmentText(0, 5));
    Camera camera;
    EXPECT_FALSE(
        LoadCameraPath(camera, Write("pipe.cam", "c 2 " + pipe + " " + a + " o 1 1 0 9").c_str()));
    ASSERT_EQ(camera.segmentCount, 2);
    EXPECT_EQ(camera.segments[0].keyCount, 0);
    EXPECT_EQ(camera.segments[1].keyCount, 5);
    // The cue file itself is held to the same rule as the segments. If either were opened, the
    // test would hang here instead of failing.
    EXPECT_FALSE(LoadCameraPath(camera, pipe.c_str()));
#endif
}

TEST_F(CameraFiles, ReloadingReplacesThePath) {
    std::string a = Write("a.seg", SegmentText(0, 5));
    Camera camera;
    ASSERT_TRUE(LoadCameraPath(camera, Write("one.cam", "c 1 " + a + " o 1 0 0 9").c_str()));
    EXPECT_EQ(EyeAt(camera, 1.0f), EyeKey(0, 2));
    // A load that fails also drops the path from before: the same time that gave key 2 above now
    // gives the rest pose.
    EXPECT_FALSE(LoadCameraPath(camera, (folder / "absent.cam").string().c_str()));
    EXPECT_EQ(camera.segmentCount, 0);
    EXPECT_EQ(EyeAt(camera, 1.0f), CAMERA_REST_EYE);
}

} // namespace
