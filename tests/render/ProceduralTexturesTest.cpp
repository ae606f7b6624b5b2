// The noise and facade texels and their draws from the shared random sequence. The program never
// seeds the generator; the tests seed it only to replay a known stretch of the sequence.
#include "render/ProceduralTextures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace {

// The brightness offset of a noise draw e (0 .. 799), as the table of the noise rule lists it.
int OffsetOfDraw(int e) {
    struct Range {
        int first, last, offset;
    };
    // The ranges include both ends and cover the 800 draws without gap or overlap. They are
    // uneven: -4 has a single draw and 0 has 199, the other offsets 100 each.
    constexpr Range RANGES[] = {{0, 0, -4},    {1, 100, -3},  {101, 200, -2}, {201, 300, -1},
                                {301, 499, 0}, {500, 599, 1}, {600, 699, 2},  {700, 799, 3}};
    for (const Range& range : RANGES) {
        if (e >= range.first && e <= range.last) {
            return range.offset;
        }
    }
    // A non-fatal failure, since googletest's fatal ones cannot be used in a function that returns
    // a value. The 0 merely lets the caller go on.
    ADD_FAILURE() << "draw " << e << " outside 0 .. 799";
    return 0;
}

TEST(ProceduralTextures, ClampToByteLimitsToTheByteRange) {
    struct Case {
        int in, out;
    };
    const Case cases[] = {{-4, 0}, {-1, 0}, {0, 0}, {128, 128}, {255, 255}, {256, 255}, {259, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(ClampToByte(c.in), c.out) << c.in;
    }
}

TEST(ProceduralTextures, RandomBelowStaysUnderItsModulus) {
    // 3, 20 and 800 are the moduli of the window colour, the facade limit and the noise.
    for (int n : {3, 20, 800, 10000}) {
        std::set<int> seen;
        for (int i = 0; i < 20000; ++i) {
            int value = RandomBelow(n);
            ASSERT_GE(value, 0);
            ASSERT_LT(value, n);
            seen.insert(value);
        }
        // With 20000 draws a given value below 800 is missed with a chance near e^-25. Below 10000
        // it is e^-2, so many values stay unseen and only the range is checked.
        if (n <= 800) {
            EXPECT_EQ(seen.size(), static_cast<size_t>(n)) << "every value of 0 .. " << n - 1;
        }
    }
}

TEST(ProceduralTextures, NoiseAroundTwelveHoldsEightToFifteenInEqualChannels) {
    std::vector<uint8_t> texels(32 * 32 * 3);
    // Offsets run from -4 to 3, so base 12 gives 8 to 15 and never meets the clamp.
    MakeNoiseTexels(32, 12, 12, 12, texels.data());
    std::set<int> values;
    for (size_t i = 0; i < texels.size(); i += 3) {
        ASSERT_EQ(texels[i], texels[i + 1]) << "texel " << i / 3;
        ASSERT_EQ(texels[i], texels[i + 2]) << "texel " << i / 3;
        ASSERT_GE(texels[i], 8);
        ASSERT_LE(texels[i], 15);
        values.insert(texels[i]);
    }
    // 1024 draws reach every offset from -3 to 3 (only -4 is rare: one draw in 800).
    for (int v = 9; v <= 15; ++v) {
        // 8 is left out on purpose: 1024 draws at one in 800 miss it more than a quarter of the
        // time.
        EXPECT_TRUE(values.count(v)) << "value " << v << " never drawn";
    }
}

TEST(ProceduralTextures, NoiseClampsAtBlackAndKeepsTheOffsetPerTexel) {
    std::vector<uint8_t> texels(32 * 32 * 3);
    MakeNoiseTexels(32, 0, 0, 0, texels.data());
    for (uint8_t value : texels) {
        // Negative offsets must end at 0. Stored without the clamp, -1 would wrap to 255 and break
        // this limit.
        ASSERT_LE(value, 3);
    }
    // The lowest blue is 8 - 4 = 4, so no channel clamps and the difference of 4 stays exact.
    MakeNoiseTexels(32, 12, 12, 8, texels.data());
    for (size_t i = 0; i < texels.size(); i += 3) {
        ASSERT_EQ(texels[i] - 4, texels[i + 2]) << "blue follows red and green 4 below";
    }
}

TEST(ProceduralTextures, GeneratorDrawsGlibcsSequence) {
    // Known values of glibc's rand(): the first after srand(1), the default, and after srand(0),
    // which glibc takes as 1.
    for (uint32_t seed : {0u, 1u}) {
        SeedRandom(seed);
        EXPECT_EQ(NextRandom(), 1804289383) << "seed " << seed;
        EXPECT_EQ(NextRandom(), 846930886) << "seed " << seed;
        EXPECT_EQ(NextRandom(), 1681692777) << "seed " << seed;
    }
#ifdef __GLIBC__
    // Where the C library is glibc, its own generator: a million values from several seeds,
    // large ones (taken as negative words when the table is filled) among them.
    for (uint32_t seed : {1u, 2u, 321u, 4242u, 2147483647u, 2147483648u, 4294967295u}) {
        std::srand(seed);
        SeedRandom(seed);
        const int count = seed == 1 ? 1000000 : 20000;
        for (int i = 0; i < count; ++i) {
            int expected = std::rand();
            ASSERT_EQ(NextRandom(), expected) << "seed " << seed << ", value " << i;
        }
    }
#endif
    SeedRandom(9);
    NextRandom();
    RandomBelow(10);
    EXPECT_EQ(RandomDrawCount(), 2) << "seeding counts the draws from zero";
}

TEST(ProceduralTextures, BulkDrawsAndSkipsTakeTheSequenceAsSingleDrawsDo) {
    // Runs of several lengths, some across the generator's 31-word table, from several points.
    struct Case {
        int n;
        int count;
    };
    const Case cases[] = {{10000, 1}, {10000, 30}, {3, 31}, {800, 32}, {10000, 40000}, {7, 0}};
    for (const Case& c : cases) {
        SeedRandom(77);
        SkipRandomDraws(c.count * 3 + 5);
        std::vector<int> expected(static_cast<size_t>(c.count));
        for (int& draw : expected) {
            draw = RandomBelow(c.n);
        }
        const int next = NextRandom();

        SeedRandom(77);
        for (int i = 0; i < c.count * 3 + 5; ++i) {
            NextRandom();
        }
        std::vector<int> bulk(static_cast<size_t>(c.count) + 1, -1);
        FillRandomBelow(c.n, bulk.data(), c.count);
        EXPECT_EQ(std::vector<int>(bulk.begin(), bulk.begin() + c.count), expected)
            << c.count << " draws below " << c.n;
        EXPECT_EQ(bulk[static_cast<size_t>(c.count)], -1) << "written past the count";
        EXPECT_EQ(RandomDrawCount(), int64_t{c.count} * 4 + 5) << c.count << " draws";
        EXPECT_EQ(NextRandom(), next) << "after " << c.count << " draws below " << c.n;
    }
}

TEST(ProceduralTextures, NoiseTakesOneDrawPerTexelInOrder) {
    SeedRandom(4242);
    std::vector<int> draws(16 * 16);
    for (int& draw : draws) {
        draw = NextRandom() % 800;
    }
    SeedRandom(4242);
    std::vector<uint8_t> texels(16 * 16 * 3);
    MakeNoiseTexels(16, 100, 50, 200, texels.data());
    for (size_t t = 0; t < draws.size(); ++t) {
        int offset = OffsetOfDraw(draws[t]);
        EXPECT_EQ(texels[t * 3], 100 + offset) << "texel " << t << ", draw " << draws[t];
        EXPECT_EQ(texels[t * 3 + 1], 50 + offset) << "texel " << t;
        EXPECT_EQ(texels[t * 3 + 2], 200 + offset) << "texel " << t;
    }
}

TEST(ProceduralTextures, FacadeWindowsSitOnAFourTexelPitchWithBlackGaps) {
    const std::set<std::vector<int>> windowColours = {{123, 90, 90}, {115, 99, 82}, {140, 99, 57}};
    uint8_t texels[FACADE_TEXELS];
    int litWindows = 0;
    for (int texture = 0; texture < FACADE_TEXTURE_COUNT; ++texture) {
        int limit = MakeFacadeTexels(texels);
        EXPECT_GE(limit, 20);
        EXPECT_LE(limit, 39);
        for (int row = 0; row < FACADE_SIZE; ++row) {
            for (int column = 0; column < FACADE_SIZE; ++column) {
                const uint8_t* texel = texels + (row * FACADE_SIZE + column) * 3;
                std::vector<int> colour = {texel[0], texel[1], texel[2]};
                // Remainders 0 and 1 are window, 2 and 3 are gap, in both directions.
                if (row % 4 >= 2 || column % 4 >= 2) {
                    ASSERT_EQ(colour, (std::vector<int>{0, 0, 0}))
                        << "gap texel (" << column << ", " << row << ") of texture " << texture;
                    continue;
                }
                // Window texels: black or one of the three colours, the same over the 2 x 2.
                const uint8_t* corner =
                    texels + ((row - row % 4) * FACADE_SIZE + (column - column % 4)) * 3;
                // Compares with the window's first texel: column 9, row 5 is held against column
                // 8, row 4.
                ASSERT_EQ(colour, (std::vector<int>{corner[0], corner[1], corner[2]}));
                if (colour != std::vector<int>{0, 0, 0}) {
                    ASSERT_TRUE(windowColours.count(colour));
                    // Adds 1 at the first texel only, so a lit window of four texels counts once.
                    litWindows += row % 4 == 0 && column % 4 == 0;
                }
            }
        }
    }
    // Lit with probability between 1/5 and 23/39: 1280 windows give well over 200.
    EXPECT_GT(litWindows, 200);
    // Even at the extreme limits the expected count stays inside both bounds: 1280 / 5 = 256 and
    // 1280 * 23 / 39, about 755.
    EXPECT_LT(litWindows, 800);
}

TEST(ProceduralTextures, FacadeDrawsLimitThenTwoDrawsPerWindow) {
    // 1 + 128 draws per texture, the limit first; lit is "draw below limit greater than 15".
    SeedRandom(99);
    std::vector<int> raw(129);
    for (int& value : raw) {
        value = NextRandom();
    }
    int following = NextRandom();
    SeedRandom(99);
    uint8_t texels[FACADE_TEXELS];
    int limit = MakeFacadeTexels(texels);
    EXPECT_EQ(limit, raw[0] % 20 + 20);
    EXPECT_EQ(NextRandom(), following) << "the facade takes exactly 129 draws";
    for (int window = 0; window < 64; ++window) {
        int windowRow = window / 8;
        int windowColumn = window % 8;
        bool lit = raw[1 + 2 * window] % limit > 15;
        const uint8_t* texel = texels + (windowRow * 4 * FACADE_SIZE + windowColumn * 4) * 3;
        EXPECT_EQ(texel[0] != 0, lit) << "window " << window;
        if (lit) {
            static constexpr uint8_t RED[3] = {123, 115, 140};
            EXPECT_EQ(texel[0], RED[raw[2 + 2 * window] % 3]) << "window " << window;
        }
    }
}

TEST(ProceduralTextures, LongSkipsArriveWhereSteppingDoes) {
    // Skips long enough to jump, from the sequence's start and from odd points of its table,
    // against the same count of single draws.
    struct Case {
        uint32_t seed;
        int64_t before; // single draws first
        int64_t count;
    };
    const Case cases[] = {{1, 0, (1 << 16) + 1}, {1, 7, 100003},    {5, 30, 1 << 20},
                          {1, 1, 12345678},      {99, 31, 4999999}, {1, 0, 1 << 16}};
    for (const Case& c : cases) {
        SeedRandom(c.seed);
        for (int64_t i = 0; i < c.before + c.count; ++i) {
            NextRandom();
        }
        std::vector<int> stepped(40);
        for (int& draw : stepped) {
            draw = NextRandom();
        }
        SeedRandom(c.seed);
        for (int64_t i = 0; i < c.before; ++i) {
            NextRandom();
        }
        SkipRandomDraws(c.count);
        EXPECT_EQ(RandomDrawCount(), c.before + c.count) << c.count;
        std::vector<int> jumped(40);
        for (int& draw : jumped) {
            draw = NextRandom();
        }
        EXPECT_EQ(jumped, stepped) << c.count << " draws after " << c.before;
    }
    // Far beyond what can be stepped here (and past 2^32 draws): two jumps make one.
    const int64_t far = int64_t{5} << 30;
    SeedRandom(1);
    SkipRandomDraws(far);
    SkipRandomDraws(far + 12345);
    const int twice = NextRandom();
    SeedRandom(1);
    SkipRandomDraws(2 * far + 12345);
    EXPECT_EQ(NextRandom(), twice);
    EXPECT_EQ(RandomDrawCount(), 2 * far + 12345 + 1);
}

} // namespace
