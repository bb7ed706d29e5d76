#pragma once
// Large picture buffers (file bytes, decoded and resampled bitmaps, the
// scaler's planes) outside the malloc heap, kept for reuse.
//
// Each block of BufferPool::kMinPooledBytes or more is a private anonymous
// mapping of its own: blocks of 2 MiB and more are whole, 2 MiB aligned huge
// pages (one page fault per 2 MiB), smaller ones whole pages. A released
// block is kept and handed out again to a request it fits with little waste
// (the smallest fitting block; among equals the most recently released, whose
// pages are most likely still cached). Released blocks are kept only while
// all mapped blocks, in use and free, stay within MaxMappedBytes(): beyond
// it the least recently released ones are unmapped. So the heap never holds
// a photograph, the pages of one scene serve the next without being faulted
// in again, and what the pool holds stays at the bound once the pictures
// have filled it, whatever their sizes. Smaller requests come from malloc.
//
// Under AddressSanitizer or valgrind the shared pool passes everything
// through to malloc and free with no reuse, so a use after release is still
// caught.
//
// Failure: Acquire gives a null block when memory runs out; nothing throws
// or aborts. Threads: every member may be called from any thread at once.
//
// In a forked child, where only the forking thread lives on and a lock that
// another thread held at the fork stays taken for good, the child first
// calls AllocatePlainlyAfterFork: from then on no pool takes its lock. The
// mapped blocks are not inherited by forked children at all: a child never
// reads or writes a pooled buffer of its parent.

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sd::imaging {

class BufferPool {
public:
    // Requests below this come from malloc: not worth a mapping of their own.
    static constexpr std::size_t kMinPooledBytes = std::size_t(256) << 10;
    // Requests of this size and more are rounded to it and use huge pages.
    static constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;
    static constexpr std::size_t kDefaultMaxMappedBytes = std::size_t(64) << 20;
    // Every block starts on this boundary.
    static constexpr std::size_t kAlign = 64;

    struct Block {
        void* data = nullptr;
        // Length of the block's mapping; 0 for a block from malloc.
        std::size_t mapped = 0;
        explicit operator bool() const { return data != nullptr; }
    };

    // `reuse` false passes every request through to malloc and free.
    explicit BufferPool(std::size_t maxMappedBytes = kDefaultMaxMappedBytes, bool reuse = true);
    // Unmaps the free blocks. Blocks still out must not be released later.
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // The process's pool: never destroyed, so a block may be released at any
    // time, static destructors included. Passes through under AddressSanitizer
    // and valgrind.
    static BufferPool& Shared();

    // For a forked child, before anything else: from then on every pool of
    // the process allocates with malloc and frees with free, a block from
    // before is unmapped at its release, and nothing takes a lock or waits
    // for another thread (Shared() included). For good.
    static void AllocatePlainlyAfterFork() noexcept;

    // At least `bytes` bytes, kAlign aligned; contents unspecified (a reused
    // block keeps what it held). Null when memory runs out or `bytes` is 0.
    Block Acquire(std::size_t bytes);
    // Returns a block of this pool's Acquire; a null block is ignored.
    void Release(Block block) noexcept;

    bool Reuses() const { return reuse_; }
    // Bytes of the released blocks kept for reuse.
    std::size_t FreeBytes() const;
    // Bytes of all mapped blocks, in use and free. Above MaxMappedBytes()
    // only while the blocks in use alone exceed it; none are free then.
    std::size_t MappedBytes() const;
    std::size_t MaxMappedBytes() const;
    // A lower bound unmaps the least recently released blocks at once.
    void SetMaxMappedBytes(std::size_t bytes);

private:
    struct FreeBlock {
        void* data;
        std::size_t mapped;
    };
    static std::size_t MappedLength(std::size_t bytes);
    static void* Map(std::size_t length);
    static void Unmap(void* data, std::size_t length) noexcept;
    // Moves the oldest free blocks into `out` while the mapped bytes exceed
    // the bound. Locked.
    void TakeExcess(std::vector<FreeBlock>& out) noexcept;

    const bool reuse_;
    mutable std::mutex mutex_;
    std::size_t maxMappedBytes_;
    std::size_t mappedBytes_ = 0;
    std::size_t freeBytes_ = 0;
    // Released blocks, least recently released first.
    std::vector<FreeBlock> free_;
};

// A block of a pool, returned to it when this object goes. Move-only.
class PooledBuffer {
public:
    PooledBuffer() = default;
    // `bytes` bytes of `pool`; IsNull() when memory runs out.
    explicit PooledBuffer(std::size_t bytes, BufferPool& pool = BufferPool::Shared());
    PooledBuffer(PooledBuffer&& other) noexcept;
    PooledBuffer& operator=(PooledBuffer&& other) noexcept;
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    ~PooledBuffer() { Reset(); }

    // Returns the block; the buffer is then null.
    void Reset() noexcept;
    bool IsNull() const { return !block_; }
    std::uint8_t* Data() const { return static_cast<std::uint8_t*>(block_.data); }
    // The bytes asked for.
    std::size_t Size() const { return size_; }

private:
    BufferPool* pool_ = nullptr;
    BufferPool::Block block_;
    std::size_t size_ = 0;
};

// Bytes per row of a PooledImage: as QImage lays out rows of its own (32-bit
// aligned). 0 for a format below 8 bits a pixel or a bad width.
qsizetype PooledBytesPerLine(int width, QImage::Format format);

// A bitmap over a block of `pool`, uninitialised, with rows laid out as
// QImage lays out its own. It starts on a BufferPool::kAlign boundary, and
// one further row and kAlign bytes of slack follow the last row, so the
// scaler can write into it directly where its rows are a whole number of
// kAlign long. The block goes back to the pool when the last copy of the
// image goes (a copy that is written to detaches into an ordinary QImage
// first, as usual). Null when the size is empty, the format has fewer than
// 8 bits a pixel or memory runs out.
QImage PooledImage(QSize size, QImage::Format format, BufferPool& pool = BufferPool::Shared());

} // namespace sd::imaging
