#include "display/core/KoVMonitorMemory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kLargePage = std::size_t(2) << 20;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
bool OwnMapping(std::size_t bytes)
{
    return !kSanitized && bytes >= kLargePage;
}

std::size_t MappedSize(std::size_t bytes)
{
    return (bytes + kLargePage - 1) & ~(kLargePage - 1);
}
#else
bool OwnMapping(std::size_t)
{
    return false;
}
#endif

} // namespace

void* AllocateCellBlock(std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (OwnMapping(bytes)) {
        // Map one large page more than needed and give back what lies
        // outside the aligned part.
        const std::size_t size = MappedSize(bytes);
        if (size < bytes || size + kLargePage < size)
            throw std::bad_alloc();
        void* raw = mmap(
            nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        const auto begin = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (begin + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
        if (aligned > begin)
            munmap(raw, aligned - begin);
        munmap(reinterpret_cast<void*>(aligned + size), begin + kLargePage - aligned);
        madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
    return ::operator new(bytes);
}

void FreeCellBlock(void* block, std::size_t bytes)
{
    if (!block)
        return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (OwnMapping(bytes)) {
        munmap(block, MappedSize(bytes));
        return;
    }
#endif
    ::operator delete(block);
}
