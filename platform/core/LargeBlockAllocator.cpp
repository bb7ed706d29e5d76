#include "platform/core/LargeBlockAllocator.h"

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

constexpr std::size_t kPage = 4096;

std::size_t RoundUp(std::size_t bytes, std::size_t unit = kHugePage)
{
    return (bytes + unit - 1) & ~(unit - 1);
}

// Freed blocks kept for the next book: a fresh mapping costs one fault per
// page on its first writes (with 4 KB pages and in a virtual machine, more
// than reading the book), a kept one none. The most recently freed blocks,
// up to kMaxHotBytes, stay as they are ("hot"): handing their pages back and
// taking them again would cost more than the read (MADV_FREE splits or
// invalidates each huge page and flushes the TLBs). The heap of the C library
// keeps freed memory of that order for reuse too. Older kept blocks are given
// back lazily (MADV_FREE): the system reclaims them under memory pressure,
// and a reuse that finds them reclaimed only faults them in again.
class BlockCache {
public:
    static constexpr std::size_t kMaxKeptBytes = std::size_t(256) << 20;
    static constexpr std::size_t kMaxKeptBlocks = 4;
    static constexpr std::size_t kMaxHotBytes = std::size_t(32) << 20;

    // A kept mapping of at least size bytes and not much more; nullptr when
    // none. The most recently kept fitting block is taken: it is the likeliest
    // to be hot.
    void* Take(std::size_t size)
    {
        std::lock_guard lock(mutex_);
        for (size_t i = kept_.size(); i-- > 0;) {
            if (kept_[i].size >= size && kept_[i].size <= size + size / 2 + kHugePage) {
                const Block block = kept_[i];
                kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
                keptBytes_ -= block.size;
                if (block.hot)
                    hotBytes_ -= block.size;
                mapped_[block.start] = { block.size, block.hot ? block.populated : 0 };
                return block.start;
            }
        }
        return nullptr;
    }
    void Mapped(void* start, std::size_t size)
    {
        std::lock_guard lock(mutex_);
        mapped_[start] = { size, 0 };
    }
    // How much of a block in use is known to be mapped from its start.
    std::size_t Populated(const void* start)
    {
        std::lock_guard lock(mutex_);
        const auto it = mapped_.find(start);
        return it == mapped_.end() ? 0 : it->second.populated;
    }
    // [from, to) of a block in use has been mapped; only a stretch joined
    // to the mapped start counts.
    void NotePopulated(const void* start, std::size_t from, std::size_t to)
    {
        std::lock_guard lock(mutex_);
        const auto it = mapped_.find(start);
        if (it != mapped_.end() && it->second.populated >= from)
            it->second.populated = std::max(it->second.populated, std::min(to, it->second.size));
    }
    // Keeps the block or unmaps it (the oldest kept ones make room).
    void Release(void* start, std::size_t requested)
    {
        std::size_t size = RoundUp(requested);
        std::size_t populated = 0;
        std::vector<Block> drop;
        {
            std::lock_guard lock(mutex_);
            if (auto it = mapped_.find(start); it != mapped_.end()) {
                size = it->second.size;
                populated = it->second.populated;
                mapped_.erase(it);
            }
            if (size <= kMaxKeptBytes) {
                while (!kept_.empty()
                    && (kept_.size() >= kMaxKeptBlocks || keptBytes_ + size > kMaxKeptBytes)) {
                    if (kept_.front().hot)
                        hotBytes_ -= kept_.front().size;
                    drop.push_back(kept_.front());
                    keptBytes_ -= kept_.front().size;
                    kept_.erase(kept_.begin());
                }
                // The newest block stays hot; older hot ones cool down to make room.
                for (Block& b : kept_) {
                    if (hotBytes_ + size <= kMaxHotBytes)
                        break;
                    if (b.hot) {
                        ::madvise(b.start, b.size, MADV_FREE);
                        b.hot = false;
                        b.populated = 0;
                        hotBytes_ -= b.size;
                    }
                }
                const bool hot = hotBytes_ + size <= kMaxHotBytes;
                if (hot)
                    hotBytes_ += size;
                else
                    ::madvise(start, size, MADV_FREE);
                kept_.push_back({ start, size, hot, hot ? populated : 0 });
                keptBytes_ += size;
                start = nullptr;
            }
        }
        for (const Block& b : drop)
            ::munmap(b.start, b.size);
        if (start)
            ::munmap(start, size);
    }
    // Unmaps every kept block.
    void DropKept()
    {
        std::vector<Block> drop;
        {
            std::lock_guard lock(mutex_);
            drop.swap(kept_);
            keptBytes_ = 0;
            hotBytes_ = 0;
        }
        for (const Block& b : drop)
            ::munmap(b.start, b.size);
    }

private:
    struct Block {
        void* start;
        std::size_t size;
        bool hot; // its pages were not given back
        std::size_t populated; // hot blocks: bytes from the start known to be mapped
    };
    struct InUse {
        std::size_t size;
        std::size_t populated;
    };
    std::mutex mutex_;
    std::vector<Block> kept_; // oldest first
    std::size_t keptBytes_ = 0;
    std::size_t hotBytes_ = 0;
    std::unordered_map<const void*, InUse> mapped_; // blocks in use
};

BlockCache& Cache()
{
    static BlockCache* cache = new BlockCache; // lives to the end: blocks may be freed late
    return *cache;
}

} // namespace

void* AllocateLargeBlock(std::size_t bytes)
{
    if (bytes < kMappedBlockBytes)
        return ::operator new(bytes);
    if (bytes < kLargeBlockBytes) {
        void* block = ::mmap(nullptr, RoundUp(bytes, kPage), PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        return block;
    }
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
    const auto from = reinterpret_cast<std::uintptr_t>(begin) & ~(kPage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(begin) + bytes + kPage - 1) & ~(kPage - 1);
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0
        && errno == EINVAL)
        unsupported.store(true, std::memory_order_relaxed);
}

void PrefaultCursor::Advance(const void* block, std::size_t capacityBytes, std::size_t endBytes)
{
    // Heap blocks fault as usual; a write past the capacity moves to a new
    // block.
    if (capacityBytes < kMappedBlockBytes || endBytes > capacityBytes) {
        block_ = block;
        ready_ = capacityBytes;
        return;
    }
    if (block != block_) {
        // A new block: what the old one had mapped says nothing about it,
        // but a reused block may be mapped already (populating mapped pages
        // again still walks every page table entry).
        block_ = block;
        ready_ = Cache().Populated(block);
        if (endBytes <= ready_)
            return;
    }
    // A smaller block is mapped a short step ahead only: room never written
    // then costs no memory there either.
    const std::size_t step = capacityBytes < kLargeBlockBytes ? kPrefaultSmallStep : kPrefaultStep;
    const std::size_t from = std::max(ready_, endBytes > step ? endBytes - step : 0);
    const std::size_t to = std::min(capacityBytes, endBytes + step);
    if (to > from) {
        PrefaultLargeBlock(static_cast<char*>(const_cast<void*>(block)) + from, to - from);
        Cache().NotePopulated(block, from, to);
    }
    ready_ = to;
}

void ReleaseKeptLargeBlocks()
{
    Cache().DropKept();
}

void FreeLargeBlock(void* block, std::size_t bytes)
{
    if (!block)
        return;
    if (bytes < kMappedBlockBytes)
        ::operator delete(block);
    else if (bytes < kLargeBlockBytes)
        ::munmap(block, RoundUp(bytes, kPage));
    else
        Cache().Release(block, bytes);
}

} // namespace sd
