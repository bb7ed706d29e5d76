// The picture buffer pool: which released blocks come back, the bound on
// free bytes, pooled images living as long as their last copy, and many
// threads acquiring and releasing at once. Each test uses a pool of its own
// that reuses even under the sanitizers (only the shared pool passes through).
#include "imaging/BufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace sd::imaging;

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Whether the process has a mapping at `p`, as the kernel lists them.
bool IsMapped(const void* p)
{
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::uintptr_t from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &from, &to) == 2 && address >= from
            && address < to)
            return true;
    }
    return false;
}

TEST(BufferPool, AReleasedBlockServesARequestItFitsWithLittleWaste)
{
    struct Case {
        std::size_t released;
        std::size_t requested;
        bool reused;
    };
    const Case cases[] = {
        { 300 * KiB, 300 * KiB, true },
        { 300 * KiB, 290 * KiB, true }, // the same pages
        { 2 * MiB, 2 * MiB, true },
        { 5 * MiB, 5 * MiB + 7, true }, // both 6 MiB
        { 10 * MiB, 9 * MiB, true }, // 10 MiB for 9: within a quarter
        { 16 * MiB, 4 * MiB, false }, // a photo's block for a thumbnail: no
        { 2 * MiB, 3 * MiB, false }, // too small
        { 1 * MiB, 2 * MiB, false },
    };
    for (const Case& c : cases) {
        BufferPool pool(64 * MiB);
        const BufferPool::Block first = pool.Acquire(c.released);
        ASSERT_TRUE(first);
        std::memset(first.data, 0x5A, c.released);
        pool.Release(first);
        EXPECT_GT(pool.FreeBytes(), 0u);
        const BufferPool::Block second = pool.Acquire(c.requested);
        ASSERT_TRUE(second);
        EXPECT_EQ(second.data == first.data, c.reused) << c.released << " for " << c.requested;
        EXPECT_EQ(pool.FreeBytes() == 0, c.reused) << c.released << " for " << c.requested;
        pool.Release(second);
    }
}

TEST(BufferPool, TheSmallestFittingBlockComesBackTheMostRecentAmongEquals)
{
    BufferPool pool(64 * MiB);
    const BufferPool::Block large = pool.Acquire(8 * MiB);
    const BufferPool::Block older = pool.Acquire(4 * MiB);
    const BufferPool::Block newer = pool.Acquire(4 * MiB);
    pool.Release(large);
    pool.Release(older);
    pool.Release(newer);
    EXPECT_EQ(pool.Acquire(3 * MiB + 1).data, newer.data);
    EXPECT_EQ(pool.Acquire(4 * MiB).data, older.data);
    EXPECT_EQ(pool.Acquire(7 * MiB).data, large.data);
    pool.Release(large);
    pool.Release(older);
    pool.Release(newer);
}

TEST(BufferPool, BlocksAreAlignedAndSmallRequestsAreNotKept)
{
    BufferPool pool(64 * MiB);
    for (std::size_t bytes : { std::size_t(1), std::size_t(100), 200 * KiB, 256 * KiB, 1 * MiB + 3,
             2 * MiB, 3 * MiB + 5, 33 * MiB }) {
        const BufferPool::Block b = pool.Acquire(bytes);
        ASSERT_TRUE(b) << bytes;
        const auto address = reinterpret_cast<std::uintptr_t>(b.data);
        EXPECT_EQ(address % BufferPool::kAlign, 0u) << bytes;
        // Huge pages only where the block starts on one.
        if (bytes >= BufferPool::kHugePageBytes) {
            EXPECT_EQ(address % BufferPool::kHugePageBytes, 0u) << bytes;
        }
        static_cast<char*>(b.data)[bytes - 1] = 1;
        pool.Release(b);
        EXPECT_EQ(pool.FreeBytes() > 0, bytes >= BufferPool::kMinPooledBytes) << bytes;
        pool.SetMaxMappedBytes(0);
        pool.SetMaxMappedBytes(64 * MiB);
    }
}

TEST(BufferPool, MappedBytesStayWithinTheBoundTheOldestFreeGoFirst)
{
    if (::access("/proc/self/maps", R_OK) != 0)
        GTEST_SKIP() << "no /proc/self/maps to tell what is mapped";
    BufferPool pool(6 * MiB);
    std::vector<BufferPool::Block> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.push_back(pool.Acquire(2 * MiB));
    // Blocks in use are never refused, whatever the bound.
    EXPECT_EQ(pool.MappedBytes(), 8 * MiB);
    for (const BufferPool::Block& b : blocks) {
        pool.Release(b);
        EXPECT_LE(pool.MappedBytes(), 6 * MiB);
    }
    EXPECT_EQ(pool.FreeBytes(), 6 * MiB);
    EXPECT_FALSE(IsMapped(blocks[0].data));

    // A new block pushes the least recently released out.
    const BufferPool::Block four = pool.Acquire(4 * MiB);
    EXPECT_EQ(pool.MappedBytes(), 6 * MiB);
    EXPECT_FALSE(IsMapped(blocks[1].data));
    EXPECT_FALSE(IsMapped(blocks[2].data));
    EXPECT_TRUE(IsMapped(blocks[3].data));
    pool.Release(four);
    EXPECT_EQ(pool.FreeBytes(), 6 * MiB);

    // A lower bound drops the least recently released at once.
    pool.SetMaxMappedBytes(4 * MiB);
    EXPECT_EQ(pool.FreeBytes(), 4 * MiB);
    EXPECT_FALSE(IsMapped(blocks[3].data));
    EXPECT_EQ(pool.Acquire(4 * MiB).data, four.data);
    pool.Release(four);

    // A block larger than the whole bound is unmapped as it comes back.
    const BufferPool::Block big = pool.Acquire(8 * MiB);
    pool.Release(big);
    EXPECT_FALSE(IsMapped(big.data));
    EXPECT_EQ(pool.MappedBytes(), 0u);
}

TEST(BufferPool, ImpossibleRequestsGiveNullNotAnAbort)
{
    BufferPool pool(64 * MiB);
    EXPECT_FALSE(pool.Acquire(0));
    // More than the address space.
    EXPECT_FALSE(pool.Acquire(std::size_t(1) << 48));
    EXPECT_FALSE(pool.Acquire(~std::size_t(0)));
    pool.Release({}); // a null block is ignored
    EXPECT_TRUE(PooledImage(QSize(300'000, 300'000), QImage::Format_RGB32, pool).isNull());
    EXPECT_TRUE(PooledImage(QSize(0, 10), QImage::Format_RGB32, pool).isNull());
    EXPECT_TRUE(PooledImage(QSize(10, 10), QImage::Format_Mono, pool).isNull());
    EXPECT_TRUE(PooledBuffer(std::size_t(1) << 48, pool).IsNull());
}

TEST(PooledImage, TheBlockReturnsWhenTheLastCopyGoes)
{
    BufferPool pool(64 * MiB);
    auto image
        = std::make_unique<QImage>(PooledImage(QSize(1000, 700), QImage::Format_RGB32, pool));
    ASSERT_FALSE(image->isNull());
    EXPECT_EQ(image->size(), QSize(1000, 700));
    EXPECT_EQ(image->format(), QImage::Format_RGB32);
    // Rows as Qt's own: the image's size in bytes is what it holds.
    EXPECT_EQ(image->bytesPerLine(), 4000);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image->constBits()) % 64, 0u);
    const uchar* const bits = image->constBits();
    // Written in place: the only copy does not detach.
    image->fill(qRgb(10, 20, 30));
    EXPECT_EQ(image->constBits(), bits);

    auto copy = std::make_unique<QImage>(*image);
    image.reset();
    EXPECT_EQ(pool.FreeBytes(), 0u);
    EXPECT_EQ(copy->pixel(999, 699), qRgb(10, 20, 30));
    EXPECT_EQ(copy->constBits(), bits);
    copy.reset();
    EXPECT_GT(pool.FreeBytes(), 0u);

    // A copy that is written to detaches into a heap image of its own and
    // leaves the pooled one as it was.
    QImage pooled = PooledImage(QSize(600, 600), QImage::Format_ARGB32, pool);
    pooled.fill(Qt::red);
    QImage written = pooled;
    written.setPixel(0, 0, qRgb(0, 0, 255));
    EXPECT_NE(written.constBits(), pooled.constBits());
    EXPECT_EQ(pooled.pixel(0, 0), qRgb(255, 0, 0));
}

// An image's pixels are all one value: none was written by another user of
// the block.
bool Uniform(const QImage& image)
{
    const QRgb v = image.pixel(0, 0);
    return image.pixel(image.width() - 1, 0) == v
        && image.pixel(image.width() / 2, image.height() / 2) == v
        && image.pixel(image.width() - 1, image.height() - 1) == v;
}

TEST(BufferPool, ManyThreadsAcquireAndReleaseAtOnce)
{
    // A small bound, so blocks are kept, reused and unmapped all the time.
    constexpr std::size_t kBound = 8 * MiB;
    BufferPool pool(kBound);
    const std::size_t sizes[] = { 100 * KiB, 300 * KiB, 1 * MiB, 2 * MiB, 3 * MiB, 5 * MiB };
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    std::atomic<int> faults { 0 };
    std::atomic<bool> overBound { false };
    // Images pass from thread to thread through here: the last copy of one
    // goes on another thread than the one that made it.
    std::mutex exchangeMutex;
    QImage exchange;
    struct Held {
        BufferPool::Block block;
        std::size_t bytes;
        unsigned char stamp;
    };
    // Stamps at the start, every 64 KiB and the end: another thread holding
    // the same block would overwrite them.
    const auto stamp = [](const Held& h) {
        auto* bytes = static_cast<unsigned char*>(h.block.data);
        for (std::size_t at = 0; at < h.bytes; at += 64 * KiB)
            bytes[at] = h.stamp;
        bytes[h.bytes - 1] = h.stamp;
    };
    const auto stamped = [](const Held& h) {
        const auto* bytes = static_cast<const unsigned char*>(h.block.data);
        for (std::size_t at = 0; at < h.bytes; at += 64 * KiB)
            if (bytes[at] != h.stamp)
                return false;
        return bytes[h.bytes - 1] == h.stamp;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<Held> held;
            for (int round = 0; round < kRounds; ++round) {
                const std::size_t bytes = sizes[(round * 7 + t) % std::size(sizes)];
                const Held h { pool.Acquire(bytes), bytes,
                    static_cast<unsigned char>(t * kRounds + round) };
                if (!h.block) {
                    ++faults;
                    continue;
                }
                stamp(h);
                held.push_back(h);
                if (held.size() > 3 || round % 5 == 0) {
                    if (!stamped(held.front()))
                        ++faults;
                    pool.Release(held.front().block);
                    held.erase(held.begin());
                }
                if (round % 10 == 0) {
                    QImage image = PooledImage(QSize(700, 400), QImage::Format_RGB32, pool);
                    if (image.isNull()) {
                        ++faults;
                    } else {
                        image.fill(qRgb(t, round, 7));
                        const std::lock_guard lock(exchangeMutex);
                        std::swap(image, exchange);
                    }
                    if (!image.isNull() && !Uniform(image))
                        ++faults;
                }
                if (pool.FreeBytes() > kBound)
                    overBound = true;
            }
            for (const Held& h : held) {
                if (!stamped(h))
                    ++faults;
                pool.Release(h.block);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_FALSE(overBound.load());
    exchange = QImage();
    EXPECT_LE(pool.MappedBytes(), kBound);
    EXPECT_EQ(pool.MappedBytes(), pool.FreeBytes());
}

} // namespace
