// The allocator's behaviour after KeepFreedMemory: a block of tens of megabytes, as the GL
// driver's per-frame scene data is, comes from the heap and stays there once freed.
#include "platform/system/Memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__GLIBC__)
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// Kept in a volatile global so the compiler cannot drop the allocation it holds.
void* volatile heldBlock = nullptr;

} // namespace

TEST(Memory, LargeFreedBlocksStayInTheHeap) {
    if (UNDER_ADDRESS_SANITIZER) {
        GTEST_SKIP() << "the address sanitizer's allocator stands in for the C library's";
    }
    ASSERT_TRUE(KeepFreedMemory());
    // Far above the allocator's own mapping threshold (at most 32 MiB), below KEPT_BLOCK_BYTES.
    const size_t size = 64u << 20;
    struct mallinfo2 before = mallinfo2();
    heldBlock = std::malloc(size);
    ASSERT_NE(heldBlock, nullptr);
    std::memset(heldBlock, 1, size);
    struct mallinfo2 held = mallinfo2();
    // Served from the heap, not from a mapping of its own.
    EXPECT_EQ(held.hblkhd, before.hblkhd);
    EXPECT_GE(held.arena, before.arena + size);
    std::free(heldBlock);
    heldBlock = nullptr;
    struct mallinfo2 freed = mallinfo2();
    // Still held by the process, ready for the next frame's allocation, not trimmed away.
    EXPECT_GE(freed.arena, before.arena + size);
    EXPECT_GE(freed.fordblks, size);
}
#else
TEST(Memory, WithoutGnuAllocatorNothingIsSet) {
    // The Windows heap keeps freed blocks by itself; the call reports that it set nothing.
    EXPECT_FALSE(KeepFreedMemory());
}
#endif
