#include "LargeBlockAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace sd {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t RoundUp(std::size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

} // namespace

void* AllocateLargeBlock(std::size_t bytes)
{
    if (bytes < kLargeBlockBytes)
        return ::operator new(bytes);
    // Map one huge page more than needed and trim the ends, so the block
    // starts on a huge-page boundary.
    const std::size_t size = RoundUp(bytes);
    void* mapped = ::mmap(
        nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + size + kHugePage;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, size, MADV_HUGEPAGE); // a hint; without huge pages all still works
    return block;
}

void FreeLargeBlock(void* block, std::size_t bytes)
{
    if (!block)
        return;
    if (bytes < kLargeBlockBytes)
        ::operator delete(block);
    else
        ::munmap(block, RoundUp(bytes));
}

} // namespace sd
