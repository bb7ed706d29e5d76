#include "KoRandVectT.h"

#include "StringUtils.h"

#include <algorithm>
#include <numeric>
#include <utility>

void KoRandVectT::Reset(int n)
{
    count = std::max(n, 0);
    indices.resize(static_cast<size_t>(count));
    std::iota(indices.begin(), indices.end(), 0);
}

void KoRandVectT::Shuffle()
{
    // The partner comes from the whole pool, not only the positions not yet
    // visited, with RandomInt's half-weight ends: the order is mixed, though
    // not every order is equally likely.
    // Positions beyond the vector are never touched, whatever count says.
    const int n = std::min(count, static_cast<int>(indices.size()));
    for (int i = 0; i < n; ++i) {
        const int j = RandomInt(0, n - 1);
        if (j != i)
            std::swap(indices[static_cast<size_t>(i)], indices[static_cast<size_t>(j)]);
    }
}
