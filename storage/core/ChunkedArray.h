#pragma once
// ChunkedArray: an indexed sequence that stays cheap to insert into the
// middle. The items live in chunks of at most kChunk; an insert moves at most
// one chunk's items and shifts the chunk start offsets, so loading many
// siblings into a sorted array no longer moves the whole array per item.
// Indexes behave as in a vector: an insert or erase shifts those after it.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace sd {

template <class T> class ChunkedArray {
public:
    static constexpr std::size_t kChunk = 128;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const T& operator[](std::size_t index) const
    {
        const std::size_t c = ChunkOf(index);
        return chunks_[c][index - starts_[c]];
    }
    T& operator[](std::size_t index)
    {
        const std::size_t c = ChunkOf(index);
        return chunks_[c][index - starts_[c]];
    }

    void clear()
    {
        chunks_.clear();
        starts_.clear();
        size_ = 0;
    }

    void reserve(std::size_t count) { chunks_.reserve(count / kChunk + 1); }

    // The first index whose item is not `before` (the items must be
    // partitioned by it, as a sorted array is by "less than x").
    template <class Before> std::size_t PartitionPoint(Before before) const
    {
        const auto chunk = std::partition_point(chunks_.begin(), chunks_.end(),
            [&before](const std::vector<T>& c) { return before(c.back()); });
        if (chunk == chunks_.end())
            return size_;
        const auto c = static_cast<std::size_t>(chunk - chunks_.begin());
        const auto at = std::partition_point(chunk->begin(), chunk->end(), before);
        return starts_[c] + static_cast<std::size_t>(at - chunk->begin());
    }

    void insert(std::size_t index, T value)
    {
        if (chunks_.empty() || (index == size_ && chunks_.back().size() >= kChunk)) {
            // Appending in order fills chunks completely.
            chunks_.emplace_back().reserve(kChunk);
            starts_.push_back(size_);
        }
        const std::size_t c = index == size_ ? chunks_.size() - 1 : ChunkOf(index);
        std::vector<T>& chunk = chunks_[c];
        chunk.insert(
            chunk.begin() + static_cast<std::ptrdiff_t>(index - starts_[c]), std::move(value));
        ++size_;
        for (std::size_t k = c + 1; k < starts_.size(); ++k)
            ++starts_[k];
        if (chunk.size() > kChunk) {
            // Split in halves, so that inserts nearby have room again.
            const std::size_t half = chunk.size() / 2;
            std::vector<T> upper;
            upper.reserve(kChunk);
            upper.insert(upper.end(), std::make_move_iterator(chunk.begin() + half),
                std::make_move_iterator(chunk.end()));
            chunk.erase(chunk.begin() + half, chunk.end());
            chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c + 1), std::move(upper));
            starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(c + 1), starts_[c] + half);
        }
    }

    // Removes [first, end).
    void erase(std::size_t first, std::size_t end)
    {
        end = std::min(end, size_);
        if (first >= end)
            return;
        std::size_t c = ChunkOf(first);
        std::size_t count = end - first;
        std::size_t offset = first - starts_[c];
        while (count > 0) {
            std::vector<T>& chunk = chunks_[c];
            const std::size_t n = std::min(count, chunk.size() - offset);
            chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(offset),
                chunk.begin() + static_cast<std::ptrdiff_t>(offset + n));
            count -= n;
            size_ -= n;
            if (chunk.empty())
                chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
            else
                ++c;
            offset = 0;
        }
        starts_.resize(chunks_.size());
        std::size_t start = 0;
        for (std::size_t k = 0; k < chunks_.size(); ++k) {
            starts_[k] = start;
            start += chunks_[k].size();
        }
    }

    template <class F> void ForEach(F f) const
    {
        for (const std::vector<T>& chunk : chunks_)
            for (const T& item : chunk)
                f(item);
    }

private:
    // The chunk holding index (< size_).
    std::size_t ChunkOf(std::size_t index) const
    {
        const auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
        return static_cast<std::size_t>(it - starts_.begin()) - 1;
    }

    std::vector<std::vector<T>> chunks_; // none empty
    std::vector<std::size_t> starts_; // index of each chunk's first item
    std::size_t size_ = 0;
};

} // namespace sd
