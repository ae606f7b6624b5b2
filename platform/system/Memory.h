// How the C library's allocator treats freed memory. The GL driver builds its per-frame scene
// data in large blocks that it allocates afresh and frees every frame; handed back to the
// system each time, they cost fresh page faults on every frame. Owns nothing; sets the
// allocator's process-wide behaviour once, before the GL context exists.
#pragma once

/// Largest block in bytes KeepFreedMemory still has the allocator serve from its own heap.
constexpr unsigned long KEPT_BLOCK_BYTES = 256ul << 20;
/// Free bytes at the heap's top KeepFreedMemory lets the allocator hold before it trims.
constexpr unsigned long KEPT_TOP_BYTES = 1ul << 30;

/// Has the allocator serve blocks up to KEPT_BLOCK_BYTES from its heap (not separate mappings)
/// and keep up to KEPT_TOP_BYTES freed at the heap's top for reuse. Call once at start-up.
/// False when the allocator refused a setting or has none (it then behaves as before).
bool KeepFreedMemory();
