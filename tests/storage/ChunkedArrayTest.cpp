// The chunked array against a plain vector doing the same inserts and
// erases: same items in the same order, same partition points, across chunk
// splits and emptied chunks. A sorted storage built from many out-of-order
// siblings keeps the order a vector gave it.
#include "storage/core/ChunkedArray.h"
#include "storage/core/rsStorage.h"
#include "storage/core/rsUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

void ExpectSame(const sd::ChunkedArray<std::string>& chunked, const std::vector<std::string>& plain)
{
    ASSERT_EQ(chunked.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(chunked[i], plain[i]) << "at " << i;
    std::vector<std::string> walked;
    chunked.ForEach([&](const std::string& s) { walked.push_back(s); });
    EXPECT_EQ(walked, plain);
}

TEST(ChunkedArrayTest, SortedInsertsAndErasesMatchAVector)
{
    std::mt19937 random(13);
    sd::ChunkedArray<std::string> chunked;
    std::vector<std::string> plain;
    // Sorted inserts at random places (middle, front, end), enough for
    // many splits; then erases of single items and of runs across chunks.
    for (int i = 0; i < 5000; ++i) {
        const std::string item = std::to_string(random() % 100000);
        const size_t at = chunked.PartitionPoint([&](const std::string& s) { return s < item; });
        const auto expected = std::lower_bound(plain.begin(), plain.end(), item) - plain.begin();
        ASSERT_EQ(at, static_cast<size_t>(expected));
        chunked.insert(at, item);
        plain.insert(plain.begin() + expected, item);
    }
    ExpectSame(chunked, plain);
    for (int i = 0; i < 200 && !plain.empty(); ++i) {
        const size_t first = random() % plain.size();
        const size_t count = i % 10 == 0 ? random() % 600 : 1;
        const size_t end = std::min(plain.size(), first + count);
        chunked.erase(first, end);
        plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(first),
            plain.begin() + static_cast<std::ptrdiff_t>(end));
        ASSERT_EQ(chunked.size(), plain.size());
    }
    ExpectSame(chunked, plain);
    // Inserts after erases, then appends past a full last chunk.
    for (int i = 0; i < 1500; ++i) {
        const size_t at = random() % (plain.size() + 1);
        chunked.insert(at, "x" + std::to_string(i));
        plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), "x" + std::to_string(i));
    }
    for (int i = 0; i < 1500; ++i) {
        chunked.insert(chunked.size(), "y");
        plain.push_back("y");
    }
    ExpectSame(chunked, plain);
    chunked.erase(0, chunked.size());
    EXPECT_TRUE(chunked.empty());
    chunked.insert(0, "again");
    ExpectSame(chunked, { "again" });
}

TEST(ChunkedArrayTest, PartitionPointAtTheEnds)
{
    sd::ChunkedArray<std::string> chunked;
    EXPECT_EQ(chunked.PartitionPoint([](const std::string&) { return true; }), 0u);
    for (int i = 0; i < 2000; ++i)
        chunked.insert(chunked.size(), "a");
    EXPECT_EQ(chunked.PartitionPoint([](const std::string&) { return true; }), 2000u);
    EXPECT_EQ(chunked.PartitionPoint([](const std::string&) { return false; }), 0u);
}

// Thousands of siblings made in an order far from their sorted one: the
// section array comes out sorted by name under each parent, with each
// sibling's own child and key, as before the array was chunked.
TEST(ChunkedArrayTest, StorageOfManySiblingsKeepsItsOrder)
{
    TrsStorage storage;
    std::mt19937 random(5);
    std::vector<int> numbers(3000);
    for (int i = 0; i < 3000; ++i)
        numbers[static_cast<size_t>(i)] = i;
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (int n : numbers) {
        storage.WriteInteger("\\Top\\S" + std::to_string(n) + "\\Inner\\k", n);
        storage.WriteInteger("\\Top\\k" + std::to_string(n), n);
    }
    std::vector<std::string> names;
    storage.SetRootSection("Top");
    storage.GetSectionNames(names);
    ASSERT_EQ(names.size(), 3000u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
        [](const std::string& a, const std::string& b) { return CompareNames(a, b) < 0; }));
    storage.GetKeyNames(names);
    ASSERT_EQ(names.size(), 3000u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
        [](const std::string& a, const std::string& b) { return CompareNames(a, b) < 0; }));
    for (std::int32_t i = 1; i < storage.SectionItemCount(); ++i) {
        const TrsSectionItem& a = *storage.GetSectionItem(i - 1);
        const TrsSectionItem& b = *storage.GetSectionItem(i);
        ASSERT_TRUE(a.ParentId < b.ParentId
            || (a.ParentId == b.ParentId && CompareNames(a.Name, b.Name) < 0))
            << a.Name << " before " << b.Name;
    }
    for (int n = 0; n < 3000; n += 97)
        EXPECT_EQ(storage.ReadInteger("\\Top\\S" + std::to_string(n) + "\\Inner\\k", -1), n);
    storage.DeleteSection("\\Top\\S1500");
    EXPECT_FALSE(storage.SectionExists("\\Top\\S1500"));
    EXPECT_EQ(storage.ReadInteger("\\Top\\S1501\\Inner\\k", -1), 1501);
    EXPECT_EQ(storage.SectionItemCount(), 1 + 2 * 2999);
}

} // namespace
