#include "display/core/KoVMonitorMemory.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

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
constexpr bool kOwnMappings = !kSanitized;
#else
constexpr bool kOwnMappings = false;
#endif

// Medium blocks (64 KB up to a large page) are rounded up to a power of two
// and, once freed, kept for the next list, up to kKeptBytes in all: the
// allocator below would hand such blocks back to the system at the end of a
// build, and the next build would fault them in afresh.
constexpr std::size_t kMediumFrom = std::size_t(64) << 10;
constexpr std::size_t kKeptBytes = std::size_t(4) << 20;

bool Medium(std::size_t bytes)
{
    return !kSanitized && bytes >= kMediumFrom && bytes < kLargePage;
}

std::size_t Rounded(std::size_t bytes)
{
    std::size_t size = kMediumFrom;
    while (size < bytes)
        size *= 2;
    return size;
}

struct KeptBlocks {
    std::mutex mutex;
    std::vector<std::pair<void*, std::size_t>> blocks;
    std::size_t bytes = 0;
};

KeptBlocks& Kept()
{
    static KeptBlocks* kept = new KeptBlocks; // never destroyed: used until exit
    return *kept;
}

void* MapLarge(std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Map one large page more than needed and give back what lies outside
    // the aligned part.
    if (size + kLargePage < size)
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
#else
    (void)size;
    throw std::bad_alloc();
#endif
}

} // namespace

void* AllocateCellBlock(std::size_t bytes)
{
    if (kOwnMappings && bytes >= kLargePage) {
        const std::size_t size = (bytes + kLargePage - 1) & ~(kLargePage - 1);
        if (size < bytes)
            throw std::bad_alloc();
        return MapLarge(size);
    }
    if (Medium(bytes)) {
        const std::size_t size = Rounded(bytes);
        KeptBlocks& kept = Kept();
        {
            const std::lock_guard lock(kept.mutex);
            for (auto& [block, blockSize] : kept.blocks)
                if (blockSize == size) {
                    void* reused = block;
                    kept.bytes -= size;
                    block = kept.blocks.back().first;
                    blockSize = kept.blocks.back().second;
                    kept.blocks.pop_back();
                    return reused;
                }
        }
        return ::operator new(size);
    }
    return ::operator new(bytes);
}

void FreeCellBlock(void* block, std::size_t bytes)
{
    if (!block)
        return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (kOwnMappings && bytes >= kLargePage) {
        munmap(block, (bytes + kLargePage - 1) & ~(kLargePage - 1));
        return;
    }
#endif
    if (Medium(bytes)) {
        const std::size_t size = Rounded(bytes);
        KeptBlocks& kept = Kept();
        const std::lock_guard lock(kept.mutex);
        if (kept.bytes + size <= kKeptBytes) {
            kept.blocks.emplace_back(block, size);
            kept.bytes += size;
            return;
        }
    }
    ::operator delete(block);
}
