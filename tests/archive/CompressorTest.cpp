// Every stream the compressor writes decodes to its input: edge sizes, runs, the window's far
// end, the length bonuses' distance boundaries, incompressible data, 16-bit audio of 1, 2 and 4
// channels, solid sequences and encryption together with compression. And its first table set is
// a complete prefix code of at most 15 bits.
#include "ArchiveFixtures.h"
#include "StreamFixtures.h"

#include "archive/Compressor.h"
#include "archive/Crc32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace archive;
using namespace fixtures;

namespace {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(random());
    }
    return out;
}

std::vector<uint8_t> Text(size_t size) {
    static const char* words[] = {"archive ", "window ", "match ", "literal ", "table ",
                                  "the ",     "of ",     "code ",  "length ",  "distance\n"};
    std::mt19937 random(5);
    std::string text;
    while (text.size() < size) {
        text += words[random() % 10];
    }
    text.resize(size);
    return Bytes(text);
}

// Interleaved 16-bit little-endian samples of a slowly changing tone, one per channel.
std::vector<uint8_t> Audio16(size_t frames, int channels) {
    std::vector<uint8_t> out;
    std::mt19937 random(11);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            double t = static_cast<double>(i);
            double value = 9000.0 * std::sin(t * (0.01 + 0.003 * c) + 1e-6 * t * t) +
                           static_cast<double>(random() % 64) - 32.0;
            auto sample = static_cast<int16_t>(value);
            out.push_back(static_cast<uint8_t>(sample & 0xFF));
            out.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
        }
    }
    return out;
}

std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& data, CompressionLevel level,
                               size_t* packedSize = nullptr) {
    std::vector<std::vector<uint8_t>> streams =
        CompressEntries({{data.data(), data.size()}}, level, false);
    if (packedSize != nullptr) {
        *packedSize = streams[0].size();
    }
    return DecodeStream(streams[0], static_cast<uint32_t>(data.size()));
}

} // namespace

TEST(Compressor, StreamsDecodeToTheirInput) {
    std::vector<uint8_t> farRepeat = RandomBytes(200000, 1);
    std::vector<uint8_t> filler = RandomBytes(800000, 2);
    std::vector<uint8_t> beyondWindow = farRepeat;
    beyondWindow.insert(beyondWindow.end(), filler.begin(), filler.end());
    beyondWindow.insert(beyondWindow.end(), farRepeat.begin(), farRepeat.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        double maxRatio; // packed / unpacked must stay below this
    };
    const std::vector<Case> cases = {
        {"one byte", {0x42}, 100.0},
        {"a run (distance 1)", std::vector<uint8_t>(100000, 'a'), 0.01},
        {"text", Text(150000), 0.4},
        {"longer than the window, matches at the largest distances", beyondWindow, 0.86},
        {"random bytes", RandomBytes(70000, 3), 1.02},
    };
    for (const Case& c : cases) {
        for (CompressionLevel level : {CompressionLevel::Fast, CompressionLevel::Best}) {
            if (level == CompressionLevel::Best && c.data.size() > 500000) {
                continue; // the search effort does not change what this case checks
            }
            size_t packed = 0;
            std::vector<uint8_t> out = RoundTrip(c.data, level, &packed);
            EXPECT_TRUE(out == c.data) << c.what;
            EXPECT_LT(static_cast<double>(packed), c.maxRatio * static_cast<double>(c.data.size()))
                << c.what;
        }
    }
}

TEST(Compressor, MatchesAtTheLengthBonusBoundariesDecode) {
    // The same 300 bytes again at each distance where the decoder adds a length bonus, against
    // the same data without the repeat.
    for (uint32_t distance : {0x100u, 0x101u, 0x1FFFu, 0x2000u, 0x3FFFFu, 0x40000u}) {
        std::vector<uint8_t> data = RandomBytes(distance + 300, distance);
        std::vector<uint8_t> fresh = data;
        for (uint32_t i = 0; i < 300; ++i) {
            data[distance + i] = data[i];
        }
        CompressionLevel level =
            distance > 0x10000 ? CompressionLevel::Fast : CompressionLevel::Best;
        size_t packed = 0;
        size_t packedFresh = 0;
        std::vector<uint8_t> out = RoundTrip(data, level, &packed);
        EXPECT_TRUE(out == data) << std::hex << distance;
        RoundTrip(fresh, level, &packedFresh);
        EXPECT_LT(packed + 200, packedFresh) << "the repeat was found, at " << std::hex << distance;
    }
}

TEST(Compressor, AudioOfOneTwoAndFourChannelsRoundTrips) {
    for (int channels : {1, 2, 4}) {
        std::vector<uint8_t> data = Audio16(40000 / channels, channels);
        size_t packed = 0;
        std::vector<uint8_t> out = RoundTrip(data, CompressionLevel::Best, &packed);
        EXPECT_TRUE(out == data) << channels << " channels";
        // Noisy tones do not repeat: only the predictor makes them shrink this far.
        EXPECT_LT(static_cast<double>(packed), 0.75 * static_cast<double>(data.size()))
            << channels << " channels";
    }
}

// Stereo, then mono, then stereo 16-bit sound: audio table sets of 4, 2 and 4 byte channels one
// after the other, so that a later set may be sent as differences against lengths an earlier,
// larger set left beyond the smaller one.
TEST(Compressor, AudioWhoseChannelCountChangesRoundTrips) {
    std::vector<uint8_t> data = Audio16(40000, 2);
    std::vector<uint8_t> mono = Audio16(80000, 1);
    std::vector<uint8_t> again = Audio16(40000, 2);
    data.insert(data.end(), mono.begin(), mono.end());
    data.insert(data.end(), again.begin(), again.end());
    for (CompressionLevel level : {CompressionLevel::Fast, CompressionLevel::Best}) {
        size_t packed = 0;
        std::vector<uint8_t> out = RoundTrip(data, level, &packed);
        EXPECT_TRUE(out == data);
        EXPECT_LT(static_cast<double>(packed), 0.75 * static_cast<double>(data.size()));
    }
}

TEST(Compressor, FirstTableSetIsACompletePrefixCodeOfAtMost15Bits) {
    for (const std::vector<uint8_t>& data : {Text(50000), RandomBytes(5000, 9)}) {
        std::vector<uint8_t> stream =
            CompressEntries({{data.data(), data.size()}}, CompressionLevel::Best, false)[0];
        BitInput input = {};
        std::memcpy(input.buffer, stream.data(), std::min<size_t>(stream.size(), 4096));
        input.validEnd = input.inFill = 4096;
        uint32_t header = ReadBits(input, 2);
        ASSERT_EQ(header & 1, 0u) << "the first table is sent whole";
        bool audio = (header & 2) != 0;
        uint32_t channels = audio ? ReadBits(input, 2) + 1 : 1;
        uint32_t size = audio ? AUDIO_CODE_SIZE * channels : LZ_TABLE_SIZE;
        uint8_t lengthLengths[LEN_CODE_SIZE];
        for (uint8_t& l : lengthLengths) {
            l = static_cast<uint8_t>(ReadBits(input, 4));
        }
        EXPECT_TRUE(IsCompletePrefixCode(lengthLengths, LEN_CODE_SIZE));
        HuffmanTable lenCode;
        BuildDecodeTable(lengthLengths, lenCode, LEN_CODE_SIZE);
        uint8_t lengths[PREV_LENGTHS_SIZE] = {};
        for (uint32_t i = 0; i < size;) {
            uint32_t symbol = DecodeSymbol(input, lenCode);
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
            } else if (symbol == 16) {
                uint32_t count = ReadBits(input, 2) + 3;
                for (; count > 0 && i < size; --count, ++i) {
                    lengths[i] = i > 0 ? lengths[i - 1] : 0;
                }
            } else {
                uint32_t count = symbol == 17 ? ReadBits(input, 3) + 3 : ReadBits(input, 7) + 11;
                for (; count > 0 && i < size; --count, ++i) {
                    lengths[i] = 0;
                }
            }
        }
        if (audio) {
            for (uint32_t c = 0; c < channels; ++c) {
                EXPECT_TRUE(IsCompletePrefixCode(lengths + c * AUDIO_CODE_SIZE, AUDIO_CODE_SIZE));
                EXPECT_NE(lengths[c * AUDIO_CODE_SIZE + 256], 0);
            }
            continue;
        }
        EXPECT_TRUE(IsCompletePrefixCode(lengths, MAIN_CODE_SIZE));
        EXPECT_TRUE(IsCompletePrefixCode(lengths + MAIN_CODE_SIZE, DIST_CODE_SIZE));
        EXPECT_TRUE(
            IsCompletePrefixCode(lengths + MAIN_CODE_SIZE + DIST_CODE_SIZE, REP_LEN_CODE_SIZE));
        EXPECT_NE(lengths[269], 0) << "new tables can always be announced";
    }
}

TEST(Compressor, ArchivesRoundTripPlainEncipheredSolidAndNot) {
    ScratchDirectory scratch;
    std::vector<FileSpec> files = {{"base", {}, true}};
    // Many small files, alike enough that a solid archive gains across them; and an empty one,
    // one byte, random bytes and audio between them.
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> text = Text(200 + 37 * static_cast<size_t>(i));
        text[static_cast<size_t>(i)] = static_cast<uint8_t>('A' + i % 26);
        std::string name = "base\\file";
        name += std::to_string(i);
        name += ".txt";
        files.push_back({name, text});
    }
    files.push_back({"base\\empty", {}});
    files.push_back({"base\\one", {7}});
    files.push_back({"base\\random.bin", RandomBytes(20000, 4)});
    files.push_back({"base\\sound.raw", Audio16(8000, 2)});
    files.push_back({"base\\last.txt", Text(3000)});
    struct Setting {
        bool solid;
        const char* passphrase;
        PackMethod method;
    };
    for (Setting setting :
         {Setting{false, "", PackMethod::Best}, Setting{false, "kelmirod", PackMethod::Fast},
          Setting{true, "", PackMethod::Fast}, Setting{true, "kelmirod", PackMethod::Best}}) {
        bool solid = setting.solid;
        const char* passphrase = setting.passphrase;
        PackMethod method = setting.method;
        {
            {
                std::vector<uint8_t> bytes = BuildArchive(files, passphrase, solid, method);
                ASSERT_TRUE(WriteBytes("a.rar", bytes));
                size_t plain = 0;
                for (const FileSpec& f : files) {
                    plain += f.data.size();
                }
                EXPECT_LT(bytes.size(), plain) << "solid " << solid;
                ArchiveEntry* first = nullptr;
                ASSERT_EQ(ListArchive("a.rar", &first), files.size());
                int storedCount = 0;
                for (ArchiveEntry* e = first; e != nullptr; e = e->next) {
                    storedCount += e->method == METHOD_STORED && e->attributes != 0x10;
                    if (solid && e->attributes != 0x10) {
                        EXPECT_NE(e->method, METHOD_STORED) << e->name;
                    }
                    if (*passphrase != '\0' && e->attributes != 0x10) {
                        EXPECT_EQ(e->packedSize % 16, 0u) << e->name;
                    }
                    // An empty entry carries no bytes, not even a table change for the next
                    // entry of a solid sequence: an extractor need not decode it at all.
                    if (e->unpackedSize == 0) {
                        EXPECT_EQ(e->packedSize, 0u) << e->name;
                    }
                }
                FreeArchiveList(first);
                if (!solid) {
                    // Random bytes, the empty and the one-byte file do not shrink: stored.
                    EXPECT_GE(storedCount, 3);
                }
                for (const FileSpec& f : files) {
                    if (f.directory) {
                        continue;
                    }
                    std::vector<uint8_t> data;
                    EXPECT_TRUE(Extract("a.rar", f.name, data, passphrase))
                        << f.name << " solid " << solid << " '" << passphrase << "'";
                    EXPECT_TRUE(data == f.data) << f.name;
                }
            }
        }
    }
}

TEST(Compressor, SolidArchiveIsSmallerThanSeparateEntriesForAlikeFiles) {
    std::vector<FileSpec> files;
    std::vector<uint8_t> common = Text(4000);
    for (int i = 0; i < 30; ++i) {
        std::vector<uint8_t> data = common;
        data[static_cast<size_t>(i * 10)] ^= 0x20;
        // Appended rather than "f" + ...: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
        std::string name = "f";
        name += std::to_string(i);
        files.push_back({name, data});
    }
    size_t separate = BuildArchive(files, "", false, PackMethod::Best).size();
    size_t solid = BuildArchive(files, "", true, PackMethod::Best).size();
    EXPECT_LT(solid * 3, separate);
}
