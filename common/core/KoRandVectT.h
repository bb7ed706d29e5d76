#pragma once
// A shuffled pool of the indices 0..n-1 of some list, so that several items
// can be taken without taking one twice. Callers read `indices` by position.
// Meant for the GUI thread (it draws from the process random generator).

#include <vector>

class KoRandVectT {
public:
    KoRandVectT() = default;
    virtual ~KoRandVectT() = default;

    // count = n; indices = 0, 1, ..., n-1 in ascending order. A negative n
    // counts as 0.
    void Reset(int n);

    // For each position i in ascending order, swaps it with the position
    // RandomInt(0, count - 1), drawn over the whole pool each time.
    void Shuffle();

    int count = 0;
    std::vector<int> indices;
};
