// The city's media: base/hlm.dat (the 40 x 40 building heights) and base/ville.cam with the
// segment files it names (the authored flight of the first 49 seconds).
//
// World layout the flight is authored against (scenes/CityLayout.h, which the city scene draws
// by): building (row r, column c) stands at x = (c + r % 2 / 2) x 200, z = r x 200, 80 units
// wide and deep, 80 units tall per height value. Between rows runs a clear street along x at
// z = r x 200 + 100 (x 120 wide). Zeroing the odd-row buildings of column a opens an avenue along
// z at x = a x 200 + 100, 120 wide. The ground spans -120 .. 10100; in front of it (z < -120)
// lies the dark water where the mirrored front rows show. Every eye whose z is -50 or less is
// pushed along z by DollyOffset(t) = (t - 15) / 24 x 2000 - 500, so the waterfront shots are
// authored far out and the push carries them toward the city; the street shots stay at z > -50.
#include "scenes/CityLayout.h"
#include "tools/mediagen/MediaGen.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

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
    std::vector<int32_t> heights(CITY_GRID * CITY_GRID, 0);
    NoiseSource noise{0x51e7u};
    for (int row = 0; row < CITY_GRID; ++row) {
        for (int column = 0; column < CITY_GRID; ++column) {
            heights[static_cast<size_t>(row * CITY_GRID + column)] =
                HeightValue(row, column, noise);
        }
    }
    for (const Tower& tower : TOWERS) {
        heights[static_cast<size_t>(tower.row * CITY_GRID + tower.column)] = tower.value;
    }
    for (const Plaza& plaza : PLAZAS) {
        heights[static_cast<size_t>(plaza.row * CITY_GRID + plaza.column)] = 0;
    }
    for (int row = 1; row < CITY_GRID; row += 2) {
        for (int column : AVENUE_COLUMNS) {
            heights[static_cast<size_t>(row * CITY_GRID + column)] = 0;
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
    return WriteMediaFile(path, bytes.data(), bytes.size());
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
    Point up;
};

// A key with the up vector (leanX, 1, leanZ): a lean toward the inside of a turn banks the view.
Key K(float time, Point eye, Point target, float leanX = 0.0f, float leanZ = 0.0f) {
    return {time, eye, target, {leanX, 1.0f, leanZ}};
}

// Keys from t0 to t1 (steps + 1 of them) on a circle around centre, from angle a0 to a1 degrees
// (0 along +x, 90 along +z), the eye's height going from y0 to y1, looking at target, the up
// vector leaning by lean toward the centre.
void AddOrbit(std::vector<Key>& keys, float t0, float t1, int steps, Point centre, float radius,
              float a0, float a1, float y0, float y1, Point target, float lean) {
    for (int i = 0; i <= steps; ++i) {
        float f = static_cast<float>(i) / static_cast<float>(steps);
        double angle = (a0 + (a1 - a0) * f) * 3.14159265358979 / 180.0;
        float c = static_cast<float>(std::cos(angle));
        float s = static_cast<float>(std::sin(angle));
        Point eye{centre.x + radius * c, y0 + (y1 - y0) * f, centre.z + radius * s};
        keys.push_back(K(t0 + (t1 - t0) * f, eye, target, -lean * c, -lean * s));
    }
}

struct Shot {
    const char* file;    // written under base/ and named in ville.cam as base/<file>
    const char* heading; // the segment file's heading word
    float cueTime;       // demo second at which the shot opens
    std::vector<Key> keys;
};

// The quay shot keeps its eye about 280 in front of the waterfront: its authored z takes back
// what the dolly adds at each key's demo time.
float AgainstDolly(float demoTime, float z) {
    return z - DollyOffset(demoTime);
}

std::vector<Shot> MakeShots() {
    std::vector<Shot> shots;

    // 0 - 15 s: over the roofs of the front quarter toward the centre's towers, down into the
    // avenue at x = 1900, along it, and a banked left turn into the street at z = 2700.
    shots.push_back({"ville_avenue.cam",
                     "avenue",
                     0.0f,
                     {
                         K(-1.0f, {1500, 950, -45}, {3300, 400, 3300}),
                         K(0.0f, {1600, 900, -40}, {3400, 380, 3400}),
                         K(2.0f, {1760, 700, 250}, {3000, 250, 3000}, -0.05f),
                         K(4.0f, {1880, 380, 650}, {2000, 120, 2200}, -0.08f),
                         K(6.0f, {1900, 110, 1150}, {1900, 70, 2150}),
                         K(8.0f, {1900, 60, 1700}, {1900, 60, 2700}),
                         K(10.0f, {1900, 60, 2250}, {1920, 60, 3250}),
                         K(11.2f, {1905, 60, 2560}, {2500, 60, 3050}, 0.2f),
                         K(12.2f, {2040, 62, 2695}, {3000, 62, 2730}, 0.25f),
                         K(13.2f, {2400, 70, 2700}, {3400, 75, 2700}, 0.05f),
                         K(15.0f, {3000, 90, 2700}, {4000, 95, 2700}),
                         K(16.0f, {3330, 95, 2700}, {4330, 100, 2700}),
                         K(17.0f, {3660, 100, 2700}, {4660, 100, 2700}),
                     }});

    // 15 - 24 s: low over the water, facing the waterfront and its reflection while the title
    // flies in; the dolly carries the eye from z = -1200 to -510.
    shots.push_back({"ville_shore.cam",
                     "shore",
                     15.0f,
                     {
                         K(-1.0f, {2300, 30, -700}, {2900, 120, 1000}),
                         K(0.0f, {2400, 30, -700}, {2900, 130, 1000}),
                         K(3.0f, {2600, 38, -710}, {2950, 160, 1000}, -0.03f),
                         K(6.0f, {2800, 50, -720}, {3000, 190, 1000}, -0.05f),
                         K(9.0f, {3000, 65, -730}, {3050, 220, 1000}, -0.03f),
                         K(10.0f, {3070, 70, -735}, {3070, 230, 1000}),
                         K(11.0f, {3140, 75, -740}, {3090, 240, 1000}),
                     }});

    // 24 - 27 s: along the quay, the waterfront passing on the left, its reflection below.
    std::vector<Key> quay;
    for (int i = -1; i <= 5; ++i) {
        float local = static_cast<float>(i);
        float x = 3000.0f + 550.0f * local;
        float z = AgainstDolly(24.0f + local, -280.0f);
        quay.push_back(K(local, {x, 45.0f - 2.0f * local, z}, {x + 1000.0f, 110.0f, z + 750.0f},
                         0.0f, -0.04f));
    }
    shots.push_back({"ville_quay.cam", "quay", 24.0f, quay});

    // 27 - 30.5 s: fast and low down the street at z = 1500, then a banked right turn into the
    // avenue at x = 3900.
    shots.push_back({"ville_street.cam",
                     "street",
                     27.0f,
                     {
                         K(-1.0f, {1800, 60, 1500}, {2800, 55, 1500}),
                         K(0.0f, {2200, 60, 1500}, {3200, 55, 1500}),
                         K(1.3f, {3000, 56, 1500}, {4000, 52, 1510}),
                         K(2.3f, {3700, 55, 1500}, {4700, 55, 1560}, 0.0f, 0.05f),
                         K(2.9f, {3880, 55, 1512}, {4250, 60, 2450}, 0.0f, 0.25f),
                         K(3.4f, {3900, 56, 1660}, {3910, 60, 2660}, 0.0f, 0.08f),
                         K(4.5f, {3900, 58, 2100}, {3900, 60, 3100}),
                         K(5.5f, {3900, 60, 2500}, {3900, 60, 3500}),
                     }});

    // 30.5 - 33 s: climbing out of the street at z = 3500 over the roofs of the centre.
    shots.push_back({"ville_rise.cam",
                     "rise",
                     30.5f,
                     {
                         K(-1.0f, {3600, 100, 3500}, {4600, 150, 3500}),
                         K(0.0f, {3800, 150, 3500}, {4800, 250, 3500}),
                         K(1.25f, {4050, 600, 3500}, {5000, 500, 3600}, 0.05f),
                         K(2.5f, {4300, 1300, 3500}, {5200, 700, 3750}, 0.1f),
                         K(3.5f, {4500, 1800, 3500}, {5400, 850, 3850}, 0.1f),
                         K(4.5f, {4700, 2200, 3500}, {5600, 950, 3950}, 0.1f),
                     }});

    // 33 - 37 s: round the tallest tower (row 18, column 17, at x = 3400, z = 3600), above the
    // roofs around it, looking at its upper floors.
    std::vector<Key> orbit;
    AddOrbit(orbit, -1.0f, 6.0f, 7, {3400, 0, 3600}, 380.0f, 250.0f, 40.0f, 1500.0f, 1150.0f,
             {3400, 1050, 3600}, 0.12f);
    shots.push_back({"ville_tower.cam", "tower", 33.0f, orbit});

    // 37 - 39 s: skimming the low roofs at the back of the city toward the towers.
    shots.push_back({"ville_roofs.cam",
                     "roofs",
                     37.0f,
                     {
                         K(-1.0f, {2800, 470, 7900}, {3300, 500, 3600}),
                         K(0.0f, {2900, 460, 7600}, {3400, 500, 3600}),
                         K(1.0f, {3000, 455, 7250}, {3450, 500, 3600}, -0.03f),
                         K(2.0f, {3100, 450, 6900}, {3500, 500, 3600}, -0.05f),
                         K(3.0f, {3200, 450, 6550}, {3550, 500, 3600}),
                         K(4.0f, {3300, 450, 6200}, {3600, 500, 3600}),
                     }});

    // 39 - 49 s: the lift-off. The path flies the avenue at x = 5900 toward the front while
    // the lifted camera (600 above, behind and to the side) looks down on the point above it.
    shots.push_back({"ville_chase.cam",
                     "chase",
                     39.0f,
                     {
                         K(-1.0f, {5900, 80, 8020}, {5900, 80, 7020}),
                         K(0.0f, {5900, 80, 7700}, {5900, 80, 6700}),
                         K(2.5f, {5890, 82, 6900}, {5900, 80, 5900}),
                         K(5.0f, {5910, 86, 6100}, {5900, 80, 5100}),
                         K(7.5f, {5900, 90, 5300}, {5900, 80, 4300}),
                         K(10.0f, {5900, 95, 4500}, {5900, 85, 3500}),
                         K(11.0f, {5900, 95, 4180}, {5900, 85, 3180}),
                         K(12.0f, {5900, 95, 3860}, {5900, 85, 2860}),
                     }});
    return shots;
}

constexpr float FLIGHT_END = 49.0f;

bool WriteText(const std::string& path, const std::string& text) {
    return WriteMediaFile(path, text.data(), text.size());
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
        std::snprintf(line, sizeof line,
                      "%8.2f %7.2f %8.2f   %8.2f %7.2f %8.2f   %5g %g %5g   %g\n",
                      static_cast<double>(key.eye.x), static_cast<double>(key.eye.y),
                      static_cast<double>(key.eye.z), static_cast<double>(key.target.x),
                      static_cast<double>(key.target.y), static_cast<double>(key.target.z),
                      static_cast<double>(key.up.x), static_cast<double>(key.up.y),
                      static_cast<double>(key.up.z), static_cast<double>(key.time));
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
