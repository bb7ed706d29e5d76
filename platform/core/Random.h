#pragma once
// The process-wide random generator: 15-bit draws (0..32767) from a 32-bit
// seed, a linear congruential generator of our own. Every random pick of the
// system draws from this one generator; it is meant for the GUI thread.

#include <cstdint>

namespace sd::platform {

class Random15 {
public:
    static constexpr int kMax = 32767;

    void Seed(std::uint32_t seed) { state_ = seed; }
    // Next draw, uniformly 0..kMax.
    int Next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7fffu);
    }
    std::uint32_t State() const { return state_; }

private:
    std::uint32_t state_ = 1;
};

// The one generator of the process.
Random15& ProcessRandom();

} // namespace sd::platform
