#pragma once
// An allocator for the few large blocks that hold a book's quotes. Blocks of
// 4 MB or more are mapped on their own, aligned for huge pages where the
// system offers them, so that filling a large book costs a few page faults
// instead of thousands; smaller blocks come from the heap as usual.

#include <cstddef>
#include <new>

namespace sd {

// Blocks from this size up are mapped on their own; pages of them that are
// never written cost no memory.
inline constexpr std::size_t kLargeBlockBytes = std::size_t(4) << 20;

void* AllocateLargeBlock(std::size_t bytes);
void FreeLargeBlock(void* block, std::size_t bytes);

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
