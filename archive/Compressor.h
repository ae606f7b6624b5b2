// The version-20 compressor: LZ77 over the 1 MB window with hash chains (lazy matching in the
// best mode), the four recent distances, the repeat of the last match, short and long matches
// with the decoder's length bonuses, canonical codes of at most 15 bits sent as (difference-)
// coded length tables, new tables when they pay for themselves, audio blocks through the
// decoder's own predictor, and solid sequences whose state carries from entry to entry. Every
// stream it writes is exactly what UnpackEntry reads back. Owns nothing between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace archive {

/// One entry's bytes (not owned).
struct EntryBytes {
    const uint8_t* data;
    size_t size;
};

/// How hard the match search works.
enum class CompressionLevel { Fast, Best };

/// Compresses the entries into one packed stream each. solid: every entry after the first goes
/// on from the state the previous one left (its file header must carry the solid flag), and table
/// changes at an entry's start are placed at the end of the previous entry's stream; otherwise
/// every entry starts afresh.
std::vector<std::vector<uint8_t>> CompressEntries(const std::vector<EntryBytes>& entries,
                                                  CompressionLevel level, bool solid);

} // namespace archive
