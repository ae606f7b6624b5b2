#include "archive/Huffman.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace archive {

namespace {

// Fills the quick table from the limits. The limit of a length L is an even count shifted left
// by 15 - L, so a multiple of 2^(16 - L), or 0xFFFF, which no value reaches; for L up to
// QUICK_BITS no limit falls inside the values sharing one entry's leading bits. So the length
// found for the lowest of those values holds for all of them, and so does the symbol, whose
// offset depends on the bits above the last 16 - L only. The limits never decrease, so the
// entries of each length are one run, from the end of the shorter lengths' run to the first
// entry whose lowest value reaches the length's limit: a walk over the lengths fills them
// without looking each entry's length up.
void BuildQuickTable(HuffmanTable& table) {
    constexpr uint32_t spread = 1u << (16 - QUICK_BITS);
    constexpr uint32_t entries = 1u << QUICK_BITS;
    uint32_t prefix = 0;
    for (uint32_t length = 1; length <= QUICK_BITS; ++length) {
        uint32_t end = std::min((table.limit[length] + spread - 1) / spread, entries);
        for (; prefix < end; ++prefix) {
            uint32_t symbol = SymbolOfCode(table, prefix * spread, length);
            table.quick[prefix] = static_cast<uint16_t>(symbol << QUICK_SYMBOL_SHIFT | length);
        }
    }
    // Longer codes: the limits decide.
    for (; prefix < entries; ++prefix) {
        table.quick[prefix] = 0;
    }
}

} // namespace

void BuildDecodeTable(const uint8_t* lengths, HuffmanTable& table, uint32_t size) {
    if (size > MAX_ALPHABET + 1) {
        size = MAX_ALPHABET + 1;
    }
    uint32_t count[16] = {};
    for (uint32_t i = 0; i < size; ++i) {
        ++count[lengths[i] & 15];
    }
    count[0] = 0;
    uint32_t n = 0;
    table.limit[0] = 0;
    table.firstIndex[0] = 0;
    for (uint32_t length = 1; length < 16; ++length) {
        n = 2 * (n + count[length]);
        uint32_t limit = n << (15 - length);
        table.limit[length] = limit > 0xFFFF ? 0xFFFF : limit;
        table.firstIndex[length] = table.firstIndex[length - 1] + count[length - 1];
    }
    std::memset(table.symbols, 0, sizeof table.symbols);
    uint32_t next[16];
    std::memcpy(next, table.firstIndex, sizeof next);
    for (uint32_t symbol = 0; symbol < size; ++symbol) {
        uint32_t length = lengths[symbol] & 15;
        if (length != 0) {
            table.symbols[next[length]++] = symbol;
        }
    }
    table.symbolCount = size;
    BuildQuickTable(table);
}

// [SECTION] Code lengths for the compressor

namespace {

struct Node {
    uint64_t weight;
    int left;
    int right;
};

// Depth of every leaf of a Huffman tree over the used symbols (plain, without a limit).
void TreeDepths(const std::vector<std::pair<uint64_t, uint32_t>>& leaves,
                std::vector<uint32_t>& depth) {
    size_t leafCount = leaves.size();
    std::vector<Node> nodes;
    nodes.reserve(2 * leafCount);
    for (const auto& leaf : leaves) {
        nodes.push_back({leaf.first, -1, -1});
    }
    // Two-queue construction: leaves sorted by weight, internal nodes made in increasing order.
    size_t nextLeaf = 0;
    size_t nextInner = leafCount;
    auto takeSmallest = [&]() {
        if (nextLeaf < leafCount &&
            (nextInner >= nodes.size() || nodes[nextLeaf].weight <= nodes[nextInner].weight)) {
            return static_cast<int>(nextLeaf++);
        }
        return static_cast<int>(nextInner++);
    };
    while ((leafCount - nextLeaf) + (nodes.size() - nextInner) > 1) {
        int a = takeSmallest();
        int b = takeSmallest();
        nodes.push_back({nodes[a].weight + nodes[b].weight, a, b});
    }
    depth.assign(nodes.size(), 0);
    for (size_t i = nodes.size(); i-- > leafCount;) {
        depth[nodes[i].left] = depth[i] + 1;
        depth[nodes[i].right] = depth[i] + 1;
    }
    depth.resize(leafCount);
}

} // namespace

void BuildCodeLengths(const uint32_t* counts, uint32_t size, uint32_t maxLength, uint8_t* lengths) {
    std::memset(lengths, 0, size);
    std::vector<std::pair<uint64_t, uint32_t>> leaves;
    for (uint32_t i = 0; i < size; ++i) {
        if (counts[i] != 0) {
            leaves.push_back({counts[i], i});
        }
    }
    if (leaves.empty()) {
        return;
    }
    if (leaves.size() == 1) {
        lengths[leaves[0].second] = 1;
        return;
    }
    std::sort(leaves.begin(), leaves.end());
    // Flatten the weights until the plain Huffman tree fits the limit: each pass halves the
    // spread of the counts, which keeps the code close to optimal for the usual skewed data.
    std::vector<uint32_t> depth;
    std::vector<std::pair<uint64_t, uint32_t>> scaled = leaves;
    for (int pass = 0; pass < 64; ++pass) {
        TreeDepths(scaled, depth);
        uint32_t deepest = *std::max_element(depth.begin(), depth.end());
        if (deepest <= maxLength) {
            break;
        }
        for (auto& leaf : scaled) {
            leaf.first = (leaf.first >> 1) | 1;
        }
        std::stable_sort(scaled.begin(), scaled.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (size_t i = 0; i < scaled.size(); ++i) {
        lengths[scaled[i].second] = static_cast<uint8_t>(std::min<uint32_t>(depth[i], maxLength));
    }
}

void AssignCanonicalCodes(const uint8_t* lengths, uint32_t size, uint32_t* codes) {
    uint32_t count[16] = {};
    for (uint32_t i = 0; i < size; ++i) {
        ++count[lengths[i] & 15];
    }
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (uint32_t length = 1; length < 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t length = lengths[i] & 15;
        codes[i] = length != 0 ? next[length]++ : 0;
    }
}

bool IsCompletePrefixCode(const uint8_t* lengths, uint32_t size) {
    uint64_t space = 0;
    uint32_t used = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (lengths[i] > MAX_CODE_LENGTH) {
            return false;
        }
        if (lengths[i] != 0) {
            space += uint64_t{1} << (MAX_CODE_LENGTH - lengths[i]);
            ++used;
        }
    }
    return used == 1 ? true : space == (uint64_t{1} << MAX_CODE_LENGTH);
}

} // namespace archive
