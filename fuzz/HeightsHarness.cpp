// Heights harness: the building height file of the city, 1600 little-endian 32-bit values; an
// entry the file does not hold whole is 0, and the read is whole exactly at 6400 bytes or more.
#include "fuzz/FuzzSupport.h"
#include "fuzz/Harnesses.h"
#include "scenes/CityScene.h"

#include <cmath>
#include <vector>

int FuzzHeightsInput(const uint8_t* data, size_t size) {
    std::string path = WriteScratchFile("hlm.dat", data, size);
    std::vector<int32_t> heights(CITY_BUILDINGS, 0x5A5A5A5A);
    bool whole = ReadBuildingHeights(path.c_str(), heights.data());
    FUZZ_CHECK(whole == (size >= size_t(CITY_BUILDINGS) * 4));
    for (size_t i = 0; i < size_t(CITY_BUILDINGS); ++i) {
        uint32_t expected = 0;
        if (4 * i + 4 <= size) {
            expected = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 |
                       uint32_t(data[4 * i + 2]) << 16 | uint32_t(data[4 * i + 3]) << 24;
        }
        FUZZ_CHECK(uint32_t(heights[i]) == expected);
        float drawn = BuildingHeight(heights[i]);
        FUZZ_CHECK(std::isfinite(drawn) && drawn >= 0.0f);
    }
    return 0;
}
