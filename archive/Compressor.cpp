#include "archive/Compressor.h"

#include "archive/Huffman.h"
#include "archive/StreamWriter.h"
#include "archive/Unpack.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Index of this file
// [SECTION] Format limits and search parameters
// [SECTION] Symbols
// [SECTION] Code tables
// [SECTION] Encoder state
// [SECTION] Regions
// [SECTION] Writing tables and symbols
// [SECTION] Entries

namespace archive {

namespace {

// [SECTION] Format limits and search parameters

constexpr uint32_t MAX_DISTANCE = WINDOW_SIZE - 1;
// Longest match every form can carry (long matches reach 258, recent-distance ones 257).
constexpr uint32_t MAX_MATCH = 257;
constexpr uint32_t REGION_SIZE = 1u << 16;
constexpr uint32_t HASH_BITS = 17;
constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;
constexpr uint32_t CHAIN_SIZE = WINDOW_SIZE;
constexpr uint32_t CHAIN_MASK = CHAIN_SIZE - 1;
constexpr uint64_t INFINITE_COST = std::numeric_limits<uint64_t>::max() / 4;

// The shortest match each distance can be sent with: short matches reach 256, and long matches
// need one more byte at 0x2000 and another at 0x40000 (the decoder adds them back).
uint32_t MinimumMatch(uint32_t distance) {
    if (distance <= 256) {
        return 2;
    }
    if (distance < 0x2000) {
        return 3;
    }
    return distance < 0x40000 ? 4 : 5;
}

// [SECTION] Symbols

// One match or literal in the decoder's terms: a main symbol, then (in decoding order) extra
// bits, a symbol of the distance or repeat-length code, and its extra bits.
struct CodedToken {
    uint16_t main;
    uint8_t firstBits;
    uint32_t first;
    int16_t second; // -1: none
    bool secondIsRepLen;
    uint8_t secondBits;
    uint32_t secondValue;
};

struct Token {
    uint32_t length; // 0: literal
    uint32_t distance;
    uint8_t literal;
};

// The match state the decoder keeps: the recent distances and the last match.
struct LzState {
    uint32_t recentDist[4];
    uint32_t recentDistCount;
    uint32_t prevMatchLen;
    uint32_t prevMatchDist;
};

void RecordMatch(LzState& state, uint32_t length, uint32_t distance) {
    state.recentDist[state.recentDistCount & 3] = distance;
    ++state.recentDistCount;
    state.prevMatchLen = length;
    state.prevMatchDist = distance;
}

// The cheapest form the decoder accepts for a token, given its state; updates the state as the
// decoder's CopyMatch will.
CodedToken CodeToken(const Token& token, LzState& state) {
    CodedToken coded = {};
    coded.second = -1;
    if (token.length == 0) {
        coded.main = token.literal;
        return coded;
    }
    uint32_t length = token.length;
    uint32_t distance = token.distance;
    if (length == state.prevMatchLen && distance == state.prevMatchDist) {
        coded.main = SYMBOL_REPEAT_MATCH;
        RecordMatch(state, length, distance);
        return coded;
    }
    uint32_t repBonus = (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
    for (uint32_t r = 0; r < 4; ++r) {
        if (state.recentDist[(state.recentDistCount - (r + 1)) & 3] != distance) {
            continue;
        }
        if (length < 2 + repBonus || length > 257 + repBonus) {
            break;
        }
        uint32_t offset = length - 2 - repBonus;
        uint32_t slot = FindLengthSlot(offset);
        coded.main = static_cast<uint16_t>(SYMBOL_RECENT_FIRST + r);
        coded.second = static_cast<int16_t>(slot);
        coded.secondIsRepLen = true;
        coded.secondBits = LENGTH_EXTRA_BITS[slot];
        coded.secondValue = offset - LENGTH_BASE[slot];
        RecordMatch(state, length, distance);
        return coded;
    }
    if (length == 2 && distance <= 256) {
        uint32_t slot = FindShortDistanceSlot(distance - 1);
        coded.main = static_cast<uint16_t>(SYMBOL_SHORT_FIRST + slot);
        coded.firstBits = SHORT_DISTANCE_EXTRA_BITS[slot];
        coded.first = distance - 1 - SHORT_DISTANCE_BASE[slot];
        RecordMatch(state, length, distance);
        return coded;
    }
    uint32_t bonus = (distance >= 0x2000) + (distance >= 0x40000);
    uint32_t offset = length - 3 - bonus;
    uint32_t slot = FindLengthSlot(offset);
    coded.main = static_cast<uint16_t>(SYMBOL_LONG_FIRST + slot);
    coded.firstBits = LENGTH_EXTRA_BITS[slot];
    coded.first = offset - LENGTH_BASE[slot];
    uint32_t distSlot = FindDistanceSlot(distance - 1);
    coded.second = static_cast<int16_t>(distSlot);
    coded.secondIsRepLen = false;
    coded.secondBits = DISTANCE_EXTRA_BITS[distSlot];
    coded.secondValue = distance - 1 - DISTANCE_BASE[distSlot];
    RecordMatch(state, length, distance);
    return coded;
}

// [SECTION] Code tables

// One table set as the decoder holds it: lengths in the decoder's table layout, and codes.
struct Tables {
    bool audio = false;
    uint32_t channels = 1;
    uint8_t lengths[PREV_LENGTHS_SIZE] = {};
    uint32_t codes[PREV_LENGTHS_SIZE] = {};
};

// Lengths for one alphabet, always a complete prefix code: at least two symbols get codes.
void LengthsForAlphabet(std::vector<uint32_t> counts, uint8_t* lengths) {
    uint32_t used = 0;
    for (uint32_t c : counts) {
        used += c != 0;
    }
    for (uint32_t i = 0; used < 2 && i < counts.size(); ++i) {
        if (counts[i] == 0) {
            counts[i] = 1;
            ++used;
        }
    }
    BuildCodeLengths(counts.data(), static_cast<uint32_t>(counts.size()), MAX_CODE_LENGTH, lengths);
}

void AssignCodes(Tables& tables) {
    if (tables.audio) {
        for (uint32_t c = 0; c < tables.channels; ++c) {
            AssignCanonicalCodes(tables.lengths + c * AUDIO_CODE_SIZE, AUDIO_CODE_SIZE,
                                 tables.codes + c * AUDIO_CODE_SIZE);
        }
        return;
    }
    AssignCanonicalCodes(tables.lengths, MAIN_CODE_SIZE, tables.codes);
    AssignCanonicalCodes(tables.lengths + MAIN_CODE_SIZE, DIST_CODE_SIZE,
                         tables.codes + MAIN_CODE_SIZE);
    AssignCanonicalCodes(tables.lengths + MAIN_CODE_SIZE + DIST_CODE_SIZE, REP_LEN_CODE_SIZE,
                         tables.codes + MAIN_CODE_SIZE + DIST_CODE_SIZE);
}

// Symbol counts of a region in the table layout (main, distance, repeat-length; or audio).
struct RegionCounts {
    std::vector<uint32_t> counts = std::vector<uint32_t>(PREV_LENGTHS_SIZE, 0);
    uint64_t extraBits = 0;
};

Tables TablesFromCounts(const RegionCounts& region, bool audio, uint32_t channels) {
    Tables tables;
    tables.audio = audio;
    tables.channels = channels;
    const std::vector<uint32_t>& c = region.counts;
    if (audio) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            std::vector<uint32_t> part(c.begin() + ch * AUDIO_CODE_SIZE,
                                       c.begin() + (ch + 1) * AUDIO_CODE_SIZE);
            part[AUDIO_SYMBOL_NEW_TABLES] += 1; // the way out must always have a code
            LengthsForAlphabet(part, tables.lengths + ch * AUDIO_CODE_SIZE);
        }
    } else {
        std::vector<uint32_t> main(c.begin(), c.begin() + MAIN_CODE_SIZE);
        main[SYMBOL_NEW_TABLES] += 1;
        LengthsForAlphabet(main, tables.lengths);
        LengthsForAlphabet(std::vector<uint32_t>(c.begin() + MAIN_CODE_SIZE,
                                                 c.begin() + MAIN_CODE_SIZE + DIST_CODE_SIZE),
                           tables.lengths + MAIN_CODE_SIZE);
        LengthsForAlphabet(std::vector<uint32_t>(c.begin() + MAIN_CODE_SIZE + DIST_CODE_SIZE,
                                                 c.begin() + LZ_TABLE_SIZE),
                           tables.lengths + MAIN_CODE_SIZE + DIST_CODE_SIZE);
    }
    AssignCodes(tables);
    return tables;
}

uint32_t TableSize(const Tables& tables) {
    return tables.audio ? AUDIO_CODE_SIZE * tables.channels : LZ_TABLE_SIZE;
}

// Bits of the region's symbols under tables; infinite when a used symbol has no code.
uint64_t RegionBits(const RegionCounts& region, const Tables& tables) {
    uint64_t bits = region.extraBits;
    uint32_t size = TableSize(tables);
    for (uint32_t i = 0; i < PREV_LENGTHS_SIZE; ++i) {
        if (region.counts[i] == 0) {
            continue;
        }
        if (i >= size || tables.lengths[i] == 0) {
            return INFINITE_COST;
        }
        bits += static_cast<uint64_t>(region.counts[i]) * tables.lengths[i];
    }
    return bits;
}

// [SECTION] Encoder state

struct EncoderState {
    // The decoder's state as the encoder mirrors it.
    LzState lz;
    AudioState audio;
    uint32_t currentChannel;
    uint8_t prevLengths[PREV_LENGTHS_SIZE];
    Tables current;
    bool haveTables;
    // The data matches are found in, with its match index: the entry's own bytes, or in a solid
    // sequence every entry's so far, one window-ordered buffer (held).
    const uint8_t* data;
    size_t size;
    std::vector<uint8_t> held;
    std::vector<uint32_t> head;
    // Each indexed position's link to the one before it with the same hash, for the last
    // CHAIN_SIZE positions only (at position AND CHAIN_MASK): a match is never looked for further
    // back than the window, and a link is read only for a position that near, whose slot no later
    // position has taken yet. So the index costs the window's span, not the data's.
    std::vector<uint32_t> chain;
    size_t indexed; // positions below this are in the hash chains
};

uint32_t HashAt(const uint8_t* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - HASH_BITS);
}

void IndexUpTo(EncoderState& e, size_t end) {
    size_t limit = e.size >= 3 ? e.size - 2 : 0;
    end = std::min(end, limit);
    for (; e.indexed < end; ++e.indexed) {
        uint32_t h = HashAt(e.data + e.indexed);
        e.chain[e.indexed & CHAIN_MASK] = e.head[h];
        e.head[h] = static_cast<uint32_t>(e.indexed);
    }
}

uint32_t MatchLength(const EncoderState& e, size_t pos, size_t from, size_t limit) {
    const uint8_t* a = e.data + pos;
    const uint8_t* b = e.data + from;
    uint32_t length = 0;
    uint32_t most = static_cast<uint32_t>(std::min<size_t>(limit - pos, MAX_MATCH));
    while (length < most && a[length] == b[length]) {
        ++length;
    }
    return length;
}

struct Match {
    uint32_t length;
    uint32_t distance;
};

// The best match at pos that ends by limit: the recent distances first (they code shorter), then
// the hash chain. A match shorter than its distance's minimum is no match.
Match FindMatch(EncoderState& e, const LzState& lz, size_t pos, size_t limit, uint32_t depth) {
    Match best = {0, 0};
    if (limit - pos < 2) {
        return best;
    }
    for (uint32_t r = 0; r < 4; ++r) {
        uint32_t distance = lz.recentDist[(lz.recentDistCount - (r + 1)) & 3];
        if (distance == 0 || distance > pos || distance > MAX_DISTANCE) {
            continue;
        }
        uint32_t length = MatchLength(e, pos, pos - distance, limit);
        uint32_t repBonus = (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
        if (length >= 2 + repBonus && length > best.length) {
            best = {length, distance};
        }
    }
    // A recent distance saves its distance bits: a chain match must beat it by more than one.
    uint32_t recentLength = best.length;
    if (limit - pos < 3 || pos + 2 >= e.size) {
        return best;
    }
    IndexUpTo(e, pos);
    uint32_t candidate = e.head[HashAt(e.data + pos)];
    Match chainBest = {0, 0};
    for (uint32_t step = 0; step < depth && candidate != NO_POSITION; ++step) {
        size_t distance = pos - candidate;
        if (distance > MAX_DISTANCE) {
            break;
        }
        uint32_t length = MatchLength(e, pos, candidate, limit);
        if (length > chainBest.length && length >= MinimumMatch(static_cast<uint32_t>(distance))) {
            // Three bytes far away cost more than three literals.
            if (length > 3 || distance <= 4096) {
                chainBest = {length, static_cast<uint32_t>(distance)};
                if (length >= MAX_MATCH) {
                    break;
                }
            }
        }
        candidate = e.chain[candidate & CHAIN_MASK];
    }
    if (chainBest.length > recentLength + 1) {
        best = chainBest;
    }
    return best;
}

// [SECTION] Regions

struct LzRegion {
    std::vector<Token> tokens;
    RegionCounts counts;
    LzState endState;
};

LzRegion ParseRegion(EncoderState& e, size_t start, size_t end, CompressionLevel level) {
    LzRegion region;
    LzState lz = e.lz;
    uint32_t depth = level == CompressionLevel::Best ? 192 : 8;
    bool lazy = level == CompressionLevel::Best;
    size_t pos = start;
    while (pos < end) {
        Match match = FindMatch(e, lz, pos, end, depth);
        if (lazy && match.length >= 2 && match.length < 64 && pos + 1 < end) {
            Match next = FindMatch(e, lz, pos + 1, end, depth);
            if (next.length > match.length + (next.distance > match.distance * 8 ? 1 : 0)) {
                match = {0, 0};
            }
        }
        Token token = {};
        if (match.length >= 2) {
            token.length = match.length;
            token.distance = match.distance;
        } else {
            token.literal = e.data[pos];
        }
        CodedToken coded = CodeToken(token, lz);
        ++region.counts.counts[coded.main];
        region.counts.extraBits += coded.firstBits + coded.secondBits;
        if (coded.second >= 0) {
            uint32_t base = coded.secondIsRepLen ? MAIN_CODE_SIZE + DIST_CODE_SIZE : MAIN_CODE_SIZE;
            ++region.counts.counts[base + static_cast<uint32_t>(coded.second)];
        }
        region.tokens.push_back(token);
        pos += token.length == 0 ? 1 : token.length;
    }
    region.endState = lz;
    return region;
}

struct AudioRegion {
    std::vector<uint8_t> symbols;
    RegionCounts counts;
    AudioState endAudio;
    uint32_t endChannel;
};

AudioRegion TryAudio(const EncoderState& e, size_t start, size_t end, uint32_t channels) {
    AudioRegion region;
    AudioState audio = e.audio;
    uint32_t channel = e.currentChannel >= channels ? 0 : e.currentChannel;
    region.symbols.reserve(end - start);
    for (size_t pos = start; pos < end; ++pos) {
        uint32_t symbol =
            static_cast<uint32_t>(PredictAudioByte(audio, channel) - e.data[pos]) & 0xFF;
        DecodeAudioByte(audio, channel, symbol);
        region.symbols.push_back(static_cast<uint8_t>(symbol));
        ++region.counts.counts[channel * AUDIO_CODE_SIZE + symbol];
        if (++channel >= channels) {
            channel = 0;
        }
    }
    region.endAudio = audio;
    region.endChannel = channel;
    return region;
}

// [SECTION] Writing tables and symbols

// The cheaper of sending tables as they are or as differences against the decoder's lengths.
bool ChooseDifference(const Tables& tables, const uint8_t* prevLengths, uint32_t* bits) {
    TableBlock block;
    block.audio = tables.audio;
    block.channels = tables.channels;
    block.lengths = tables.lengths;
    block.difference = false;
    uint32_t plain = TableBlockBits(block, prevLengths);
    block.difference = true;
    uint32_t difference = TableBlockBits(block, prevLengths);
    *bits = std::min(plain, difference);
    return difference < plain;
}

void WriteTables(BitWriter& writer, EncoderState& e, const Tables& tables, bool difference) {
    TableBlock block;
    block.audio = tables.audio;
    block.channels = tables.channels;
    block.lengths = tables.lengths;
    block.difference = difference;
    WriteTableBlock(writer, block, e.prevLengths);
    e.current = tables;
    e.haveTables = true;
    if (tables.audio && e.currentChannel >= tables.channels) {
        e.currentChannel = 0;
    }
}

// The symbol that announces new tables, in the mode in force.
void WriteNewTablesSymbol(BitWriter& writer, const EncoderState& e) {
    if (e.current.audio) {
        uint32_t base = e.currentChannel * AUDIO_CODE_SIZE;
        WriteCode(writer, e.current.codes + base, e.current.lengths + base,
                  AUDIO_SYMBOL_NEW_TABLES);
    } else {
        WriteCode(writer, e.current.codes, e.current.lengths, SYMBOL_NEW_TABLES);
    }
}

uint32_t NewTablesSymbolBits(const EncoderState& e) {
    if (!e.haveTables) {
        return 0;
    }
    if (e.current.audio) {
        return e.current.lengths[e.currentChannel * AUDIO_CODE_SIZE + AUDIO_SYMBOL_NEW_TABLES];
    }
    return e.current.lengths[SYMBOL_NEW_TABLES];
}

void WriteLzTokens(BitWriter& writer, EncoderState& e, const std::vector<Token>& tokens) {
    const Tables& t = e.current;
    for (const Token& token : tokens) {
        CodedToken coded = CodeToken(token, e.lz);
        WriteCode(writer, t.codes, t.lengths, coded.main);
        if (coded.firstBits != 0) {
            WriteBits(writer, coded.first, coded.firstBits);
        }
        if (coded.second >= 0) {
            uint32_t base = coded.secondIsRepLen ? MAIN_CODE_SIZE + DIST_CODE_SIZE : MAIN_CODE_SIZE;
            WriteCode(writer, t.codes + base, t.lengths + base,
                      static_cast<uint32_t>(coded.second));
        }
        if (coded.secondBits != 0) {
            WriteBits(writer, coded.secondValue, coded.secondBits);
        }
    }
}

void WriteAudioSymbols(BitWriter& writer, EncoderState& e, const AudioRegion& region) {
    const Tables& t = e.current;
    uint32_t channel = e.currentChannel;
    for (uint8_t symbol : region.symbols) {
        uint32_t base = channel * AUDIO_CODE_SIZE;
        WriteCode(writer, t.codes + base, t.lengths + base, symbol);
        if (++channel >= t.channels) {
            channel = 0;
        }
    }
    e.audio = region.endAudio;
    e.currentChannel = region.endChannel;
}

// A symbol with a code that is not the new-tables one: what the decoder's look for trailing
// tables may read at an entry's end, harmlessly.
void WriteHarmlessSymbol(BitWriter& writer, const EncoderState& e) {
    const Tables& t = e.current;
    uint32_t base = t.audio ? e.currentChannel * AUDIO_CODE_SIZE : 0;
    uint32_t size = t.audio ? AUDIO_CODE_SIZE : MAIN_CODE_SIZE;
    uint32_t skip = t.audio ? AUDIO_SYMBOL_NEW_TABLES : SYMBOL_NEW_TABLES;
    for (uint32_t s = 0; s < size; ++s) {
        if (s != skip && t.lengths[base + s] != 0) {
            WriteCode(writer, t.codes + base, t.lengths + base, s);
            return;
        }
    }
}

// [SECTION] Entries

void ResetEncoder(EncoderState& e) {
    std::memset(&e.lz, 0, sizeof e.lz);
    std::memset(&e.audio, 0, sizeof e.audio);
    e.currentChannel = 0;
    std::memset(e.prevLengths, 0, sizeof e.prevLengths);
    e.current = Tables();
    e.haveTables = false;
}

// Compresses data[start, end) (one entry). pending is the previous entry's stream in a solid
// sequence (null otherwise): a table change right at this entry's start goes there.
void CompressRange(EncoderState& e, size_t start, size_t end, CompressionLevel level,
                   BitWriter& writer, BitWriter* pending) {
    bool firstRegion = true;
    for (size_t regionStart = start; regionStart < end;) {
        size_t regionEnd = std::min(end, regionStart + REGION_SIZE);
        LzRegion lz = ParseRegion(e, regionStart, regionEnd, level);
        Tables lzTables = TablesFromCounts(lz.counts, false, 1);
        uint32_t tableBits = 0;
        bool lzDifference = ChooseDifference(lzTables, e.prevLengths, &tableBits);
        uint64_t switchBits = e.haveTables ? NewTablesSymbolBits(e) : 0;
        uint64_t lzNewCost = RegionBits(lz.counts, lzTables) + tableBits + switchBits;
        uint64_t lzKeepCost =
            e.haveTables && !e.current.audio ? RegionBits(lz.counts, e.current) : INFINITE_COST;
        uint64_t bestCost = std::min(lzNewCost, lzKeepCost);
        int bestAudio = 0; // 0: LZ, else the channel count
        AudioRegion bestRegion;
        Tables audioTables;
        bool audioDifference = false;
        bool audioKeep = false;
        for (uint32_t channels = 1; channels <= 4; ++channels) {
            AudioRegion audio = TryAudio(e, regionStart, regionEnd, channels);
            Tables tables = TablesFromCounts(audio.counts, true, channels);
            uint32_t bits = 0;
            bool difference = ChooseDifference(tables, e.prevLengths, &bits);
            uint64_t newCost = RegionBits(audio.counts, tables) + bits + switchBits;
            uint64_t keepCost = INFINITE_COST;
            if (e.haveTables && e.current.audio && e.current.channels == channels) {
                keepCost = RegionBits(audio.counts, e.current);
            }
            uint64_t cost = std::min(newCost, keepCost);
            if (cost < bestCost) {
                bestCost = cost;
                bestAudio = static_cast<int>(channels);
                bestRegion = std::move(audio);
                audioTables = tables;
                audioDifference = difference;
                audioKeep = keepCost <= newCost;
            }
        }
        bool keep = bestAudio == 0 ? lzKeepCost <= lzNewCost : audioKeep;
        // New tables at the first region of a solid continuation go to the previous stream.
        BitWriter& tableWriter = firstRegion && pending != nullptr ? *pending : writer;
        if (!keep) {
            if (e.haveTables) {
                WriteNewTablesSymbol(tableWriter, e);
            }
            if (bestAudio == 0) {
                WriteTables(tableWriter, e, lzTables, lzDifference);
            } else {
                WriteTables(tableWriter, e, audioTables, audioDifference);
            }
        } else if (firstRegion && pending != nullptr) {
            WriteHarmlessSymbol(*pending, e);
        }
        if (bestAudio == 0) {
            WriteLzTokens(writer, e, lz.tokens);
        } else {
            // The audio trial ran from the channel the decoder will be on after the tables.
            WriteAudioSymbols(writer, e, bestRegion);
        }
        IndexUpTo(e, regionEnd);
        regionStart = regionEnd;
        firstRegion = false;
    }
    if (firstRegion && pending != nullptr && e.haveTables) {
        // An empty entry: nothing changes, but the previous stream's end must stay harmless.
        WriteHarmlessSymbol(*pending, e);
    }
}

} // namespace

std::vector<std::vector<uint8_t>> CompressEntries(const std::vector<EntryBytes>& entries,
                                                  CompressionLevel level, bool solid) {
    std::vector<std::vector<uint8_t>> streams(entries.size());
    EncoderState e;
    ResetEncoder(e);
    e.indexed = 0;
    e.head.assign(size_t{1} << HASH_BITS, NO_POSITION);
    e.chain.assign(CHAIN_SIZE, NO_POSITION);
    BitWriter previous;
    bool havePrevious = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t start = 0;
        if (!solid) {
            // An entry alone is searched where it lies: no copy of it is made.
            ResetEncoder(e);
            e.data = entries[i].data;
            e.size = entries[i].size;
            e.indexed = 0;
            std::fill(e.head.begin(), e.head.end(), NO_POSITION);
        } else {
            start = e.held.size();
            if (entries[i].size > 0) {
                e.held.insert(e.held.end(), entries[i].data, entries[i].data + entries[i].size);
            }
            e.data = e.held.data();
            e.size = e.held.size();
        }
        BitWriter writer;
        bool continues = solid && i > 0;
        if (!continues) {
            // A fresh entry reads its tables at the start: send them before anything else.
            ResetEncoder(e);
        }
        // A table change at the start goes to the end of the previous entry's stream, where the
        // decoder's look for trailing tables finds it; but never into the stream of an empty
        // entry, for which an extractor need not run its decoder at all: after one, the change
        // opens this entry's own stream instead (a plain table change in the code in force).
        bool previousHasBytes = i > 0 && entries[i - 1].size > 0;
        CompressRange(e, start, e.size, level, writer,
                      continues && havePrevious && previousHasBytes ? &previous : nullptr);
        if (!e.haveTables) {
            // An entry with no bytes still reads one table block when it starts afresh.
            if (!continues) {
                Tables tables = TablesFromCounts(RegionCounts(), false, 1);
                WriteTables(writer, e, tables, false);
            }
        }
        if (havePrevious) {
            FlushBits(previous);
            streams[i - 1] = previous.bytes;
        }
        previous = std::move(writer);
        havePrevious = true;
    }
    if (havePrevious) {
        FlushBits(previous);
        streams[entries.size() - 1] = previous.bytes;
    }
    return streams;
}

} // namespace archive
