// The city's media: base/hlm.dat (the 40 x 40 building heights) and base/ville.cam with the
// segment files it names (the authored flight of the first 49 seconds).
//
// World layout the flight is authored against (kept in step with scenes/CityScene): building
// (row r, column c) stands at x = (c + r % 2 / 2) x 200, z = r x 200, 80 units wide and deep,
// 80 units tall per height value. Between rows runs a clear street along x at z = r x 200 + 100
// (x 120 wide). Zeroing the odd-row buildings of column a opens an avenue along z at
// x = a x 200 + 100, 120 wide. The ground spans -120 .. 10100; in front of it (z < -120) lies
// the dark water where the mirrored front rows show. Every eye whose z is -50 or less is pushed
// along z by (t - 15) / 24 x 2000 - 500, so the waterfront shots are authored far out and the
// push carries them toward the city; the street shots stay at z > -50.
#include "tools/mediagen/MediaGen.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int GRID = 40;
constexpr int AVENUE_COLUMNS[] = {9, 19, 29}; // avenues at x = 1900, 3900, 5900

// A few landmark towers (row, column, height value), placed off the flight's streets.
struct Tower {
    int row, column, value;
};
constexpr Tower TOWERS[] = {
    {18, 17, 22}, {21, 22, 19}, {16, 24, 17}, {23, 15, 16}, {12, 26, 13}, {26, 21, 15}, {8, 12, 11},
};

// Squares left empty (row, column): small plazas that break the grid.
struct Plaza {
    int row, column;
};
constexpr Plaza PLAZAS[] = {{10, 30}, {11, 30}, {24, 8}, {25, 8}, {30, 14}, {14, 5}, {33, 25}};

// A small deterministic generator, so the city is the same on every build.
struct NoiseSource {
    uint32_t state;
};

float NextNoise(NoiseSource& source) {
    source.state = source.state * 1664525u + 1013904223u;
    return static_cast<float>(source.state >> 8) / 16777216.0f;
}

int HeightValue(int row, int column, NoiseSource& noise) {
    float dx = static_cast<float>(column) - 19.5f;
    float dz = static_cast<float>(row) - 19.5f;
    float centre = 1.0f - std::sqrt(dx * dx + dz * dz) / 20.0f; // 1 at the centre, <= 0 outside
    if (centre < 0.0f) {
        centre = 0.0f;
    }
    float jitter = NextNoise(noise);
    float spike = NextNoise(noise);
    // A denser, taller centre (up to about 12, 960 units) and quiet edges (1 to 2).
    float value = 1.0f + 10.0f * std::pow(centre, 1.5f) + jitter * (1.0f + 2.5f * centre);
    if (spike > 0.93f) {
        value += 2.0f + 3.0f * centre; // the odd taller block
    }
    if (row < 2) {
        // The waterfront: a steady skyline of 3 to 6 that reads well in the reflection.
        value = 3.0f + 3.0f * jitter;
    }
    return static_cast<int>(value);
}

std::vector<int32_t> MakeHeights() {
    std::vector<int32_t> heights(GRID * GRID, 0);
    NoiseSource noise{0x51e7u};
    for (int row = 0; row < GRID; ++row) {
        for (int column = 0; column < GRID; ++column) {
            heights[static_cast<size_t>(row * GRID + column)] = HeightValue(row, column, noise);
        }
    }
    for (const Tower& tower : TOWERS) {
        heights[static_cast<size_t>(tower.row * GRID + tower.column)] = tower.value;
    }
    for (const Plaza& plaza : PLAZAS) {
        heights[static_cast<size_t>(plaza.row * GRID + plaza.column)] = 0;
    }
    for (int row = 1; row < GRID; row += 2) {
        for (int column : AVENUE_COLUMNS) {
            heights[static_cast<size_t>(row * GRID + column)] = 0;
        }
    }
    return heights;
}

bool WriteHeights(const std::string& path) {
    std::vector<int32_t> heights = MakeHeights();
    std::vector<unsigned char> bytes;
    for (int32_t height : heights) {
        uint32_t value = static_cast<uint32_t>(height);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<unsigned char>(value >> shift));
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "mediagen: cannot write %s\n", path.c_str());
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    written = std::fclose(file) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "mediagen: cannot write %s\n", path.c_str());
    }
    return written;
}

// ---------------------------------------------------------------------------------------------
// The flight. Each shot is one segment, cut at the peak of a blackout. Key times are seconds of
// the shot: key 0 (at -1) only leads the spline in, key 1 (at 0) is where the shot opens, and
// the two keys after the shot's end keep the last played interval a true spline.
// ---------------------------------------------------------------------------------------------

struct Point {
    float x, y, z;
};

struct Key {
    float time;
    Point eye;
    Point target;
    float bank; // sideways lean of the up vector (x component; y is 1, z is 0)
};

struct Shot {
    const char* file;    // written under base/ and named in ville.cam as base/<file>
    const char* heading; // the segment file's heading word
    float cueTime;       // demo second at which the shot opens
    std::vector<Key> keys;
};

std::vector<Shot> MakeShots() {
    return {
        // 0 - 15 s: in over the front of the city, down into the avenue at x = 1900, along it,
        // and left into the street at z = 2700, banking through the corner.
        {"ville_avenue.cam",
         "avenue",
         0.0f,
         {
             {-1.0f, {1900, 460, -300}, {1900, 180, 700}, 0},
             {0.0f, {1900, 400, -40}, {1900, 150, 900}, 0},
             {3.0f, {1900, 160, 500}, {1900, 80, 1500}, 0},
             {6.0f, {1900, 65, 1100}, {1900, 60, 2100}, 0},
             {9.0f, {1900, 55, 1750}, {1910, 60, 2750}, 0},
             {11.0f, {1900, 55, 2250}, {2000, 60, 3200}, 0.05f},
             {12.5f, {1950, 55, 2640}, {2700, 60, 2760}, 0.25f},
             {14.0f, {2350, 55, 2700}, {3300, 60, 2700}, 0.08f},
             {15.0f, {2650, 55, 2700}, {3600, 60, 2700}, 0},
             {16.0f, {2950, 55, 2700}, {3900, 60, 2700}, 0},
             {17.0f, {3250, 55, 2700}, {4200, 60, 2700}, 0},
         }},
        // 15 - 24 s: low over the water, facing the waterfront and its reflection while the
        // title flies in; the dolly carries the eye from z = -1200 to -510.
        {"ville_shore.cam",
         "shore",
         15.0f,
         {
             {-1.0f, {2300, 30, -700}, {2900, 120, 1000}, 0},
             {0.0f, {2400, 30, -700}, {2900, 130, 1000}, 0},
             {3.0f, {2600, 38, -710}, {2950, 160, 1000}, -0.03f},
             {6.0f, {2800, 50, -720}, {3000, 190, 1000}, -0.05f},
             {9.0f, {3000, 65, -730}, {3050, 220, 1000}, -0.03f},
             {10.0f, {3070, 70, -735}, {3070, 230, 1000}, 0},
             {11.0f, {3140, 75, -740}, {3090, 240, 1000}, 0},
         }},
        // 24 - 27 s: a sideways track along the quay (the dolly: z -700 to -450).
        {"ville_quay.cam",
         "quay",
         24.0f,
         {
             {-1.0f, {3800, 60, -950}, {4600, 200, 1000}, 0},
             {0.0f, {4100, 60, -950}, {4900, 200, 1000}, 0.04f},
             {1.5f, {4500, 50, -950}, {5300, 190, 1000}, 0.06f},
             {3.0f, {4900, 45, -950}, {5700, 180, 1000}, 0.04f},
             {4.0f, {5170, 45, -950}, {5970, 175, 1000}, 0},
             {5.0f, {5440, 45, -950}, {6240, 170, 1000}, 0},
         }},
        // 27 - 30.5 s: fast and low down the street at z = 1500.
        {"ville_street.cam",
         "street",
         27.0f,
         {
             {-1.0f, {2100, 60, 1500}, {3100, 50, 1500}, 0},
             {0.0f, {2400, 60, 1500}, {3400, 50, 1500}, 0},
             {1.75f, {2950, 52, 1500}, {3950, 45, 1515}, -0.05f},
             {3.5f, {3500, 48, 1500}, {4500, 45, 1500}, 0},
             {4.5f, {3820, 48, 1500}, {4820, 45, 1500}, 0},
             {5.5f, {4140, 48, 1500}, {5140, 45, 1500}, 0},
         }},
        // 30.5 - 33 s: climbing out of the street at z = 3500 over the roofs of the centre.
        {"ville_rise.cam",
         "rise",
         30.5f,
         {
             {-1.0f, {3600, 100, 3500}, {4600, 150, 3500}, 0},
             {0.0f, {3800, 150, 3500}, {4800, 250, 3500}, 0},
             {1.25f, {4050, 600, 3500}, {5000, 500, 3600}, 0.05f},
             {2.5f, {4300, 1300, 3500}, {5200, 700, 3750}, 0.1f},
             {3.5f, {4500, 1800, 3500}, {5400, 850, 3850}, 0.1f},
             {4.5f, {4700, 2200, 3500}, {5600, 950, 3950}, 0.1f},
         }},
        // 33 - 37 s: diving into the avenue at x = 3900, flying toward the waterfront.
        {"ville_dive.cam",
         "dive",
         33.0f,
         {
             {-1.0f, {3900, 900, 5600}, {3900, 300, 4600}, 0},
             {0.0f, {3900, 700, 5300}, {3900, 200, 4300}, 0},
             {2.0f, {3900, 150, 4700}, {3900, 80, 3700}, 0},
             {4.0f, {3900, 70, 4000}, {3880, 70, 3000}, 0},
             {5.0f, {3900, 70, 3650}, {3870, 70, 2650}, 0},
             {6.0f, {3900, 70, 3300}, {3860, 70, 2300}, 0},
         }},
        // 37 - 39 s: along the first street behind the waterfront.
        {"ville_front.cam",
         "front",
         37.0f,
         {
             {-1.0f, {4600, 45, 100}, {5600, 60, 120}, 0},
             {0.0f, {5000, 45, 100}, {6000, 60, 120}, 0},
             {1.0f, {5400, 42, 100}, {6400, 58, 110}, 0},
             {2.0f, {5800, 40, 100}, {6800, 55, 100}, 0},
             {3.0f, {6200, 40, 100}, {7200, 55, 100}, 0},
             {4.0f, {6600, 40, 100}, {7600, 55, 100}, 0},
         }},
        // 39 - 49 s: the lift-off. The path flies the avenue at x = 5900 toward the front while
        // the lifted camera (600 above, behind and to the side) looks down on the point above it.
        {"ville_chase.cam",
         "chase",
         39.0f,
         {
             {-1.0f, {5900, 80, 8100}, {5900, 80, 7100}, 0},
             {0.0f, {5900, 80, 7700}, {5900, 80, 6700}, 0},
             {2.5f, {5890, 80, 6700}, {5900, 80, 5700}, 0},
             {5.0f, {5910, 85, 5700}, {5900, 80, 4700}, 0},
             {7.5f, {5900, 85, 4700}, {5900, 80, 3700}, 0},
             {10.0f, {5900, 80, 3700}, {5900, 80, 2700}, 0},
             {11.0f, {5900, 80, 3300}, {5900, 80, 2300}, 0},
             {12.0f, {5900, 80, 2900}, {5900, 80, 1900}, 0},
         }},
    };
}

constexpr float FLIGHT_END = 49.0f;

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = file != nullptr && std::fclose(file) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "mediagen: cannot write %s\n", path.c_str());
    }
    return written;
}

std::string FormatNumber(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Heading word, flag, speed, key count, then one key per line: eye, target, up, key time.
std::string SegmentText(const Shot& shot) {
    std::string text =
        std::string(shot.heading) + "\n0 1.0 " + std::to_string(shot.keys.size()) + "\n";
    for (const Key& key : shot.keys) {
        char line[256];
        std::snprintf(line, sizeof line, "%7g %6g %7g   %7g %6g %7g   %5g 1 0   %g\n",
                      static_cast<double>(key.eye.x), static_cast<double>(key.eye.y),
                      static_cast<double>(key.eye.z), static_cast<double>(key.target.x),
                      static_cast<double>(key.target.y), static_cast<double>(key.target.z),
                      static_cast<double>(key.bank), static_cast<double>(key.time));
        text += line;
    }
    return text;
}

// Heading, segment count and paths, heading, cue count, cue time and segment per cue, end time.
std::string CueText(const std::vector<Shot>& shots) {
    std::string text = "segments\n" + std::to_string(shots.size()) + "\n";
    for (const Shot& shot : shots) {
        text += std::string("base/") + shot.file + "\n";
    }
    text += "cues\n" + std::to_string(shots.size()) + "\n";
    for (size_t i = 0; i < shots.size(); ++i) {
        text += FormatNumber(shots[i].cueTime) + " " + std::to_string(i) + "\n";
    }
    return text + FormatNumber(FLIGHT_END) + "\n";
}

} // namespace

bool WriteCityData(const std::string& baseDir) {
    if (!WriteHeights(baseDir + "/hlm.dat")) {
        return false;
    }
    std::vector<Shot> shots = MakeShots();
    for (const Shot& shot : shots) {
        if (!WriteText(baseDir + "/" + shot.file, SegmentText(shot))) {
            return false;
        }
    }
    return WriteText(baseDir + "/ville.cam", CueText(shots));
}
