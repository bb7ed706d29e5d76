#include "imaging/BufferPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define SD_POOL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SD_POOL_UNDER_ASAN 1
#endif
#endif

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace sd::imaging {

namespace {

// Set in a forked child only (see AllocatePlainlyAfterFork).
std::atomic<bool> plainAfterFork { false };

bool Plain()
{
    return plainAfterFork.load(std::memory_order_relaxed);
}

bool UnderMemoryChecker()
{
#if defined(SD_POOL_UNDER_ASAN)
    return true;
#elif defined(RUNNING_ON_VALGRIND)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

std::size_t RoundUp(std::size_t v, std::size_t to)
{
    return (v + to - 1) / to * to;
}

std::size_t PageBytes()
{
    static const std::size_t page = [] {
        const long n = ::sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t(4096);
    }();
    return page;
}

// A reused block may be this much larger than the request: a photo's buffer
// never ends up serving a thumbnail.
std::size_t WasteBound(std::size_t mapped)
{
    return mapped / 4;
}

} // namespace

BufferPool::BufferPool(std::size_t maxMappedBytes, bool reuse)
    : reuse_(reuse)
    , maxMappedBytes_(maxMappedBytes)
{
}

BufferPool::~BufferPool()
{
    for (const FreeBlock& b : free_)
        Unmap(b.data, b.mapped);
}

BufferPool& BufferPool::Shared()
{
    if (Plain()) {
        // Set up in the child alone: no thread of the parent can have been
        // in the middle of its set-up at the fork.
        static BufferPool plain(0, false);
        return plain;
    }
    // Leaked on purpose: images may be released from static destructors.
    static BufferPool* const pool = new BufferPool(kDefaultMaxMappedBytes, !UnderMemoryChecker());
    return *pool;
}

void BufferPool::AllocatePlainlyAfterFork() noexcept
{
    plainAfterFork.store(true);
}

std::size_t BufferPool::MappedLength(std::size_t bytes)
{
    return bytes >= kHugePageBytes ? RoundUp(bytes, kHugePageBytes) : RoundUp(bytes, PageBytes());
}

void* BufferPool::Map(std::size_t length)
{
    // Not mapped into forked children (they allocate plainly): a fork then
    // neither copies the blocks' page tables nor makes our next writes into
    // them copy pages or split huge pages, and a child that lives on holds
    // none of them.
    const auto keepFromChildren = [length](void* p) {
        ::madvise(p, length, MADV_DONTFORK);
        return p;
    };
    if (length < kHugePageBytes) {
        void* p
            = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : keepFromChildren(p);
    }
    // Huge pages need 2 MiB aligned addresses: map one page more and trim.
    const std::size_t span = length + kHugePageBytes;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto* const start = static_cast<char*>(p);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    char* const aligned = start + (RoundUp(address, kHugePageBytes) - address);
    if (aligned > start)
        ::munmap(start, static_cast<std::size_t>(aligned - start));
    char* const end = aligned + length;
    if (end < start + span)
        ::munmap(end, static_cast<std::size_t>(start + span - end));
    // Only a hint: without it the block still works, with small pages.
    ::madvise(aligned, length, MADV_HUGEPAGE);
    return keepFromChildren(aligned);
}

void BufferPool::Unmap(void* data, std::size_t length) noexcept
{
    ::munmap(data, length);
}

BufferPool::Block BufferPool::Acquire(std::size_t bytes)
{
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() / 2)
        return {};
    if (bytes < kMinPooledBytes || !reuse_ || Plain()) {
        // aligned_alloc wants a multiple of the alignment.
        return { std::aligned_alloc(kAlign, RoundUp(bytes, kAlign)), 0 };
    }
    const std::size_t length = MappedLength(bytes);
    {
        const std::lock_guard lock(mutex_);
        std::size_t best = free_.size();
        for (std::size_t i = free_.size(); i-- > 0;) {
            const std::size_t m = free_[i].mapped;
            if (m >= length && m - length <= WasteBound(length)
                && (best == free_.size() || m < free_[best].mapped))
                best = i;
        }
        if (best < free_.size()) {
            const FreeBlock b = free_[best];
            free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
            freeBytes_ -= b.mapped;
            return { b.data, b.mapped };
        }
    }
    void* p = Map(length);
    std::vector<FreeBlock> drop;
    {
        const std::lock_guard lock(mutex_);
        if (p) {
            mappedBytes_ += length;
            // The new block may push older free ones out.
            TakeExcess(drop);
        } else {
            // Out of address space or memory: what the pool keeps may make
            // room.
            drop.swap(free_);
            mappedBytes_ -= freeBytes_;
            freeBytes_ = 0;
        }
    }
    for (const FreeBlock& b : drop)
        Unmap(b.data, b.mapped);
    if (!p && (p = Map(length))) {
        const std::lock_guard lock(mutex_);
        mappedBytes_ += length;
    }
    return p ? Block { p, length } : Block {};
}

void BufferPool::Release(Block block) noexcept
{
    if (!block)
        return;
    if (block.mapped == 0) {
        std::free(block.data);
        return;
    }
    if (Plain()) {
        Unmap(block.data, block.mapped);
        return;
    }
    std::vector<FreeBlock> drop;
    bool kept = false;
    {
        const std::lock_guard lock(mutex_);
        // A block larger than the whole bound goes at once, without flushing
        // the blocks kept.
        if (block.mapped <= maxMappedBytes_) {
            try {
                free_.push_back({ block.data, block.mapped });
                freeBytes_ += block.mapped;
                kept = true;
            } catch (const std::bad_alloc&) {
            }
        }
        if (!kept)
            mappedBytes_ -= block.mapped;
        TakeExcess(drop);
    }
    if (!kept)
        Unmap(block.data, block.mapped);
    for (const FreeBlock& b : drop)
        Unmap(b.data, b.mapped);
}

void BufferPool::TakeExcess(std::vector<FreeBlock>& out) noexcept
{
    while (!free_.empty() && mappedBytes_ > maxMappedBytes_) {
        const FreeBlock oldest = free_.front();
        free_.erase(free_.begin());
        freeBytes_ -= oldest.mapped;
        mappedBytes_ -= oldest.mapped;
        // Unmapped outside the lock where there is room to list it.
        try {
            out.push_back(oldest);
        } catch (const std::bad_alloc&) {
            Unmap(oldest.data, oldest.mapped);
        }
    }
}

std::size_t BufferPool::FreeBytes() const
{
    const std::lock_guard lock(mutex_);
    return freeBytes_;
}

std::size_t BufferPool::MappedBytes() const
{
    const std::lock_guard lock(mutex_);
    return mappedBytes_;
}

std::size_t BufferPool::MaxMappedBytes() const
{
    const std::lock_guard lock(mutex_);
    return maxMappedBytes_;
}

void BufferPool::SetMaxMappedBytes(std::size_t bytes)
{
    std::vector<FreeBlock> drop;
    {
        const std::lock_guard lock(mutex_);
        maxMappedBytes_ = bytes;
        TakeExcess(drop);
    }
    for (const FreeBlock& b : drop)
        Unmap(b.data, b.mapped);
}

PooledBuffer::PooledBuffer(std::size_t bytes, BufferPool& pool)
    : pool_(&pool)
    , block_(pool.Acquire(bytes))
    , size_(block_ ? bytes : 0)
{
}

PooledBuffer::PooledBuffer(PooledBuffer&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr))
    , block_(std::exchange(other.block_, {}))
    , size_(std::exchange(other.size_, 0))
{
}

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept
{
    if (this != &other) {
        Reset();
        pool_ = std::exchange(other.pool_, nullptr);
        block_ = std::exchange(other.block_, {});
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void PooledBuffer::Reset() noexcept
{
    if (pool_)
        pool_->Release(std::exchange(block_, {}));
    size_ = 0;
}

namespace {

struct ImageBlock {
    BufferPool* pool;
    BufferPool::Block block;
};

void ReleaseImageBlock(void* info)
{
    auto* owner = static_cast<ImageBlock*>(info);
    owner->pool->Release(owner->block);
    delete owner;
}

} // namespace

qsizetype PooledBytesPerLine(int width, QImage::Format format)
{
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    if (width < 1 || bits < 8 || width > std::numeric_limits<int>::max() / bits)
        return 0;
    return static_cast<qsizetype>(RoundUp(std::size_t(width) * std::size_t(bits / 8), 4));
}

QImage PooledImage(QSize size, QImage::Format format, BufferPool& pool)
{
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return {};
    const qsizetype line = PooledBytesPerLine(size.width(), format);
    if (line <= 0 || line > std::numeric_limits<int>::max())
        return {};
    // One further row and a block of slack: the scaler may write its widest
    // blocks there.
    const std::size_t bytes
        = std::size_t(line) * (std::size_t(size.height()) + 1) + BufferPool::kAlign;
    auto* owner = new (std::nothrow) ImageBlock { &pool, pool.Acquire(bytes) };
    if (!owner)
        return {};
    if (!owner->block) {
        delete owner;
        return {};
    }
    QImage image(static_cast<uchar*>(owner->block.data), size.width(), size.height(), line, format,
        ReleaseImageBlock, owner);
    if (image.isNull())
        ReleaseImageBlock(owner);
    return image;
}

} // namespace sd::imaging
