#pragma once
// Memory for the cell lists.
//
// A list at the cell bound (KoVMonitorManager::kMaxCells, 100,000 cells)
// holds some 11 MB of cells and as much again while merging, all written for
// the first time. In 4 KB
// pages each first write is a page fault, and under a hypervisor a fault
// costs tens of microseconds: more than the merge itself. So:
// - large blocks come from the shared large-block allocator
//   (platform/core/LargeBlockAllocator.h): mapped on their own in huge pages
//   where the system offers them, and kept for reuse when freed;
// - blocks from 64 KB up to that size are kept when freed, up to 8 MB in
//   all, for the next list (the C library would give them back to the
//   system, and a rebuild would fault them in afresh);
// - smaller blocks, and every block in sanitizer builds (so that the checks
//   see them), come from operator new and go back to it.
// Thread-safe.

#include <cstddef>
#include <new>

void* AllocateCellBlock(std::size_t bytes);
void FreeCellBlock(void* block, std::size_t bytes);

// std::allocator over the two functions above.
template <class T> struct CellBlockAllocator {
    using value_type = T;
    CellBlockAllocator() = default;
    template <class U> CellBlockAllocator(const CellBlockAllocator<U>&) noexcept { }
    T* allocate(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(AllocateCellBlock(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept
    {
        FreeCellBlock(block, count * sizeof(T));
    }
    friend bool operator==(const CellBlockAllocator&, const CellBlockAllocator&) { return true; }
};
