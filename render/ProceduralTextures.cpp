#include "render/ProceduralTextures.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

uint32_t facadeTextures[FACADE_TEXTURE_COUNT];

namespace {

// The three window colours; each window draws one of them, lit or not.
constexpr uint8_t WINDOW_COLOURS[3][3] = {
    {123, 90, 90},
    {115, 99, 82},
    {140, 99, 57},
};
constexpr int WINDOWS_PER_SIDE = 8;
constexpr int WINDOW_PITCH = 4; // texels from one window to the next: 2 lit, 2 black

// glibc's generator: an additive lagged Fibonacci sequence over 31 words, r[i] = r[i - 31] +
// r[i - 3] (mod 2^32), each output the new word shifted right by one. The table is filled from
// the seed with the Park-Miller step (16807 x mod 2^31 - 1) and the first 310 outputs dropped.
constexpr int RANDOM_WORDS = 31;
constexpr int RANDOM_TAP = 3;
constexpr int RANDOM_DISCARDED = 310;

struct RandomState {
    uint32_t words[RANDOM_WORDS];
    int front; // the word that takes the sum (r[i - 3]'s partner lags 28 behind it)
    int rear;
};

RandomState SeededState(uint32_t seed) {
    RandomState state{};
    // srand(0) means seed 1, as in glibc.
    int32_t word = seed == 0 ? 1 : static_cast<int32_t>(seed);
    state.words[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < RANDOM_WORDS; ++i) {
        // Schrage's method for 16807 x mod (2^31 - 1) without overflow, on a signed word.
        int32_t high = word / 127773;
        int32_t low = word % 127773;
        word = 16807 * low - 2836 * high;
        if (word < 0) {
            word += 2147483647;
        }
        state.words[i] = static_cast<uint32_t>(word);
    }
    state.front = RANDOM_TAP;
    state.rear = 0;
    return state;
}

int Step(RandomState& state) {
    state.words[state.front] += state.words[state.rear];
    int result = static_cast<int>(state.words[state.front] >> 1);
    state.front = (state.front + 1) % RANDOM_WORDS;
    state.rear = (state.rear + 1) % RANDOM_WORDS;
    return result;
}

RandomState Seeded(uint32_t seed) {
    RandomState state = SeededState(seed);
    for (int i = 0; i < RANDOM_DISCARDED; ++i) {
        Step(state);
    }
    return state;
}

// Jumping ahead. Every word of the sequence is a sum of the 31 words of the table at any earlier
// point: with the table's oldest word as x^0 and its newest as x^30, the word k steps past the
// oldest is the table weighted by the coefficients of x^k reduced modulo x^31 - x^28 - 1 (the
// recurrence, r[i] = r[i - 3] + r[i - 31]), in the same 2^32 arithmetic. So count steps cost
// about 2 log2(count) products of such polynomials instead of count steps.
using RandomPolynomial = std::array<uint32_t, RANDOM_WORDS>;

// Below this many draws stepping is quicker than the polynomials.
constexpr int64_t RANDOM_JUMP_FROM = 1 << 16;

// a times b modulo x^31 - x^28 - 1.
RandomPolynomial MultiplyModulo(const RandomPolynomial& a, const RandomPolynomial& b) {
    uint32_t product[2 * RANDOM_WORDS - 1] = {};
    for (int i = 0; i < RANDOM_WORDS; ++i) {
        for (int j = 0; j < RANDOM_WORDS; ++j) {
            product[i + j] += a[size_t(i)] * b[size_t(j)];
        }
    }
    // x^(31 + t) = x^(28 + t) + x^t, from the highest power down, so each fold lands on powers
    // still to be folded or already below 31.
    for (int power = 2 * RANDOM_WORDS - 2; power >= RANDOM_WORDS; --power) {
        product[power - RANDOM_TAP] += product[power];
        product[power - RANDOM_WORDS] += product[power];
        product[power] = 0;
    }
    RandomPolynomial result{};
    std::copy(product, product + RANDOM_WORDS, result.begin());
    return result;
}

// p times x modulo x^31 - x^28 - 1.
RandomPolynomial MultiplyByX(const RandomPolynomial& p) {
    RandomPolynomial result{};
    const uint32_t carried = p[RANDOM_WORDS - 1];
    for (int i = RANDOM_WORDS - 1; i > 0; --i) {
        result[size_t(i)] = p[size_t(i - 1)];
    }
    result[0] = carried;
    result[RANDOM_WORDS - RANDOM_TAP] += carried;
    return result;
}

// Advances state by count steps, as count calls of Step would.
void JumpAhead(RandomState& state, int64_t count) {
    // x^count, by squaring.
    RandomPolynomial power{};
    power[0] = 1;
    RandomPolynomial square{};
    square[1] = 1;
    for (uint64_t left = static_cast<uint64_t>(count); left != 0; left >>= 1) {
        if (left & 1) {
            power = MultiplyModulo(power, square);
        }
        if (left > 1) {
            square = MultiplyModulo(square, square);
        }
    }
    // The table from its oldest word (at front, which the next step overwrites) to its newest.
    uint32_t table[RANDOM_WORDS];
    for (int i = 0; i < RANDOM_WORDS; ++i) {
        table[i] = state.words[(state.front + i) % RANDOM_WORDS];
    }
    // The new table, oldest first, is words count to count + 30 past the old oldest one.
    for (int i = 0; i < RANDOM_WORDS; ++i) {
        uint32_t word = 0;
        for (int k = 0; k < RANDOM_WORDS; ++k) {
            word += power[size_t(k)] * table[k];
        }
        state.words[(state.front + i) % RANDOM_WORDS] = word;
        power = MultiplyByX(power);
    }
}

// The generator and the numbers taken from it since it was seeded (main thread only, as every
// draw is).
RandomState randomState = Seeded(1);
int64_t randomDraws = 0;

} // namespace

void SeedRandom(uint32_t seed) {
    randomState = Seeded(seed);
    randomDraws = 0;
}

int NextRandom() {
    ++randomDraws;
    return Step(randomState);
}

int RandomBelow(int n) {
    // Every run draws the same sequence: the generator is never seeded by the program.
    return NextRandom() % n;
}

int64_t RandomDrawCount() {
    return randomDraws;
}

void FillRandomBelow(int n, int* draws, int count) {
    // Step's work on local copies, with the word indices wrapped by a compare instead of a
    // division, so the loop stays in registers.
    uint32_t* words = randomState.words;
    int front = randomState.front;
    int rear = randomState.rear;
    for (int i = 0; i < count; ++i) {
        words[front] += words[rear];
        draws[i] = static_cast<int>(words[front] >> 1) % n;
        front = front + 1 == RANDOM_WORDS ? 0 : front + 1;
        rear = rear + 1 == RANDOM_WORDS ? 0 : rear + 1;
    }
    randomState.front = front;
    randomState.rear = rear;
    randomDraws += count > 0 ? count : 0;
}

void SkipRandomDraws(int64_t count) {
    if (count <= 0) {
        return;
    }
    if (count > RANDOM_JUMP_FROM) {
        JumpAhead(randomState, count);
        randomDraws += count;
        return;
    }
    // In slices, so a skip over a stretch of grain needs no buffer of its size.
    constexpr int SLICE = 4096;
    int sink[SLICE];
    while (count > 0) {
        int slice = count < SLICE ? static_cast<int>(count) : SLICE;
        FillRandomBelow(2, sink, slice);
        count -= slice;
    }
}

int ClampToByte(int v) {
    if (v < 0) {
        return 0;
    }
    if (v > 255) {
        return 255;
    }
    return v;
}

void MakeNoiseTexels(int size, int red, int green, int blue, uint8_t* texels) {
    size_t count = static_cast<size_t>(size) * size;
    for (size_t texel = 0; texel < count; ++texel) {
        // One brightness offset for all three channels: -4 only for a draw of 0, then -3 .. 3
        // in steps of a hundred draws (the truncation toward zero widens 0 to 301 .. 499).
        int draw = RandomBelow(800);
        int offset = static_cast<int>(draw / 100.0 - 4.0);
        texels[texel * 3 + 0] = static_cast<uint8_t>(ClampToByte(red + offset));
        texels[texel * 3 + 1] = static_cast<uint8_t>(ClampToByte(green + offset));
        texels[texel * 3 + 2] = static_cast<uint8_t>(ClampToByte(blue + offset));
    }
}

void CreateNoiseTexture(TextureBank& bank, int slot, int size, int red, int green, int blue) {
    std::vector<uint8_t> texels(static_cast<size_t>(size) * size * 3);
    MakeNoiseTexels(size, red, green, blue, texels.data());
    UploadRgbTexture(bank, slot, size, size, texels.data(), true);
}

int MakeFacadeTexels(uint8_t* texels) {
    std::memset(texels, 0, FACADE_TEXELS);
    int limit = RandomBelow(20) + 20;
    for (int windowRow = 0; windowRow < WINDOWS_PER_SIDE; ++windowRow) {
        for (int windowColumn = 0; windowColumn < WINDOWS_PER_SIDE; ++windowColumn) {
            // Both draws happen for every window, in this order, lit or not.
            bool lit = RandomBelow(limit) > 15;
            const uint8_t* colour = WINDOW_COLOURS[RandomBelow(3)];
            if (!lit) {
                continue;
            }
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    int row = WINDOW_PITCH * windowRow + dy;
                    int column = WINDOW_PITCH * windowColumn + dx;
                    std::memcpy(texels + (row * FACADE_SIZE + column) * 3, colour, 3);
                }
            }
        }
    }
    return limit;
}

void CreateFacadeTextures() {
    uint8_t texels[FACADE_TEXELS];
    for (int i = 0; i < FACADE_TEXTURE_COUNT; ++i) {
        MakeFacadeTexels(texels);
        GLuint name = 0;
        glGenTextures(1, &name);
        facadeTextures[i] = name;
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, 3, FACADE_SIZE, FACADE_SIZE, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     texels);
    }
}
