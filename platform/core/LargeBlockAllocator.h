#pragma once
// An allocator for the few large blocks of bulk data (a book's quotes, the
// display's cell lists). Blocks of 4 MB or more are mapped on their own,
// aligned for huge pages where the system offers them, so that filling one
// costs a few page faults instead of thousands, and kept for reuse when
// freed. Blocks from 128 KB up are mapped on their own too (plain pages, not
// kept); smaller blocks come from the heap as usual. Where huge pages are
// off, PrefaultLargeBlock maps a stretch of a block ahead of the writer in
// one call instead of one fault per 4 KB page.

#include <cstddef>
#include <new>

namespace sd {

// Blocks from this size up are mapped on their own; pages of them that are
// never written cost no memory, so such a block need not be moved into a
// smaller one to give spare room back.
inline constexpr std::size_t kMappedBlockBytes = std::size_t(128) << 10;
// Blocks from this size up are also aligned for huge pages and kept for
// reuse when freed.
inline constexpr std::size_t kLargeBlockBytes = std::size_t(4) << 20;

void* AllocateLargeBlock(std::size_t bytes);
void FreeLargeBlock(void* block, std::size_t bytes);
// Gives every freed block kept for reuse back to the system (freed blocks
// are kept, within limits, so that loading the next book needs no fresh
// pages).
void ReleaseKeptLargeBlocks();
// Maps the pages of [begin, begin + bytes) of a large block for writing
// before they are written (their content stays as it is). Does nothing where
// the system cannot (older kernels); the writes then fault page by page.
void PrefaultLargeBlock(void* begin, std::size_t bytes);

// How far ahead of the writer a block is mapped at a time: a large block,
// and a smaller one mapped on its own.
inline constexpr std::size_t kPrefaultStep = std::size_t(2) << 20;
inline constexpr std::size_t kPrefaultSmallStep = std::size_t(64) << 10;

// Keeps the pages of a growing block that is mapped on its own mapped ahead
// of its end. Reach is cheap until the end passes the mapped stretch.
class PrefaultCursor {
public:
    void Reach(const void* block, std::size_t capacityBytes, std::size_t endBytes)
    {
        if (endBytes > ready_ || block != block_)
            Advance(block, capacityBytes, endBytes);
    }

private:
    void Advance(const void* block, std::size_t capacityBytes, std::size_t endBytes);
    const void* block_ = nullptr;
    std::size_t ready_ = 0;
};

template <class T> struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() = default;
    template <class U> LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept { }

    T* allocate(std::size_t n) { return static_cast<T*>(AllocateLargeBlock(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreeLargeBlock(p, n * sizeof(T)); }

    template <class U> bool operator==(const LargeBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace sd
