#include "display/core/KoVMonitorMemory.h"

#include "platform/core/LargeBlockAllocator.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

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

// Medium blocks (64 KB up to the large-block size) are rounded up to a power
// of two and, once freed, kept for the next list, up to kKeptBytes in all:
// the C library would hand such blocks back to the system at the end of a
// build, and the next build would fault them in afresh.
constexpr std::size_t kMediumFrom = std::size_t(64) << 10;
constexpr std::size_t kKeptBytes = std::size_t(8) << 20;

bool Medium(std::size_t bytes)
{
    return !kSanitized && bytes >= kMediumFrom && bytes < sd::kLargeBlockBytes;
}

bool Large(std::size_t bytes)
{
    return !kSanitized && bytes >= sd::kLargeBlockBytes;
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

} // namespace

void* AllocateCellBlock(std::size_t bytes)
{
    if (Large(bytes))
        return sd::AllocateLargeBlock(bytes);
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
    if (Large(bytes)) {
        sd::FreeLargeBlock(block, bytes);
        return;
    }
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
