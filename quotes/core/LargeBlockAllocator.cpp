#include "LargeBlockAllocator.h"

#include <sys/mman.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace sd {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t RoundUp(std::size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// Freed blocks kept for the next book: a fresh mapping costs one fault per
// page on its first writes (with 4 KB pages and in a virtual machine, more
// than reading the book), a kept one none. Kept pages are given back lazily
// (MADV_FREE): the system reclaims them under memory pressure, and a reuse
// that finds them reclaimed only faults them in again.
class BlockCache {
public:
    static constexpr std::size_t kMaxKeptBytes = std::size_t(256) << 20;
    static constexpr std::size_t kMaxKeptBlocks = 4;

    // A kept mapping of at least size bytes and not much more; nullptr when none.
    void* Take(std::size_t size)
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < kept_.size(); ++i) {
            if (kept_[i].size >= size && kept_[i].size <= size + size / 2 + kHugePage) {
                const Block block = kept_[i];
                kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
                keptBytes_ -= block.size;
                mapped_[block.start] = block.size;
                return block.start;
            }
        }
        return nullptr;
    }
    void Mapped(void* start, std::size_t size)
    {
        std::lock_guard lock(mutex_);
        mapped_[start] = size;
    }
    // Keeps the block or unmaps it (the oldest kept ones make room).
    void Release(void* start, std::size_t requested)
    {
        std::size_t size = RoundUp(requested);
        std::vector<Block> drop;
        {
            std::lock_guard lock(mutex_);
            if (auto it = mapped_.find(start); it != mapped_.end()) {
                size = it->second;
                mapped_.erase(it);
            }
            if (size <= kMaxKeptBytes) {
                while (!kept_.empty()
                    && (kept_.size() >= kMaxKeptBlocks || keptBytes_ + size > kMaxKeptBytes)) {
                    drop.push_back(kept_.front());
                    keptBytes_ -= kept_.front().size;
                    kept_.erase(kept_.begin());
                }
                ::madvise(start, size, MADV_FREE);
                kept_.push_back({ start, size });
                keptBytes_ += size;
                start = nullptr;
            }
        }
        for (const Block& b : drop)
            ::munmap(b.start, b.size);
        if (start)
            ::munmap(start, size);
    }

private:
    struct Block {
        void* start;
        std::size_t size;
    };
    std::mutex mutex_;
    std::vector<Block> kept_; // oldest first
    std::size_t keptBytes_ = 0;
    std::unordered_map<void*, std::size_t> mapped_; // blocks in use: their mapped size
};

BlockCache& Cache()
{
    static BlockCache* cache = new BlockCache; // lives to the end: blocks may be freed late
    return *cache;
}

} // namespace

void* AllocateLargeBlock(std::size_t bytes)
{
    if (bytes < kLargeBlockBytes)
        return ::operator new(bytes);
    const std::size_t size = RoundUp(bytes);
    if (void* kept = Cache().Take(size))
        return kept;
    // Map one huge page more than needed and trim the ends, so the block
    // starts on a huge-page boundary.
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
    Cache().Mapped(block, size);
    return block;
}

void PrefaultLargeBlock(void* begin, std::size_t bytes)
{
    // Unknown to kernels before 5.14: then it is not tried again.
    static std::atomic<bool> unsupported { false };
    if (bytes == 0 || unsupported.load(std::memory_order_relaxed))
        return;
    constexpr std::uintptr_t kPage = 4096;
    const auto from = reinterpret_cast<std::uintptr_t>(begin) & ~(kPage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(begin) + bytes + kPage - 1) & ~(kPage - 1);
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0
        && errno == EINVAL)
        unsupported.store(true, std::memory_order_relaxed);
}

void PrefaultCursor::Advance(const void* block, std::size_t capacityBytes, std::size_t endBytes)
{
    if (block != block_) {
        // A new block: what the old one had mapped says nothing about it.
        block_ = block;
        ready_ = 0;
    }
    // Heap blocks are small; a write past the capacity moves to a new block.
    if (capacityBytes < kLargeBlockBytes || endBytes > capacityBytes) {
        ready_ = capacityBytes;
        return;
    }
    const std::size_t from
        = std::max(ready_, endBytes > kPrefaultStep ? endBytes - kPrefaultStep : 0);
    const std::size_t to = std::min(capacityBytes, endBytes + kPrefaultStep);
    if (to > from)
        PrefaultLargeBlock(static_cast<char*>(const_cast<void*>(block)) + from, to - from);
    ready_ = to;
}

void FreeLargeBlock(void* block, std::size_t bytes)
{
    if (!block)
        return;
    if (bytes < kLargeBlockBytes)
        ::operator delete(block);
    else
        Cache().Release(block, bytes);
}

} // namespace sd
