/*
 * Keeps a set of enumeration values as bits of one 32-bit word, value v at bit v. Include and
 * Exclude change the set in place and return it for chaining; + is union, - difference and ==
 * compares the words, while Bits and FromBits move the word to and from storage unchanged.
 */
#pragma once
// A set of enumeration values, the class library's "set of" type: one bit per
// value, for enumerations whose values are 0..31.

#include <cstdint>
#include <initializer_list>

namespace sd {

template <class E> class EnumSet {
public:
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<E> values)
    {
        for (E v : values)
            Include(v);
    }

    constexpr bool Contains(E value) const { return (bits_ & Bit(value)) != 0; }
    constexpr EnumSet& Include(E value)
    {
        bits_ |= Bit(value);
        return *this;
    }
    constexpr EnumSet& Exclude(E value)
    {
        bits_ &= ~Bit(value);
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    static constexpr EnumSet FromBits(std::uint32_t bits)
    {
        EnumSet s;
        s.bits_ = bits;
        return s;
    }

    friend constexpr bool operator==(EnumSet, EnumSet) = default;
    friend constexpr EnumSet operator+(EnumSet a, EnumSet b) { return FromBits(a.bits_ | b.bits_); }
    friend constexpr EnumSet operator-(EnumSet a, EnumSet b)
    {
        return FromBits(a.bits_ & ~b.bits_);
    }

private:
    static constexpr std::uint32_t Bit(E value)
    {
        // Values must lie in 0..31: shifting a 32-bit one by 32 or more is undefined in C++.
        return std::uint32_t { 1 } << static_cast<unsigned>(value);
    }
    std::uint32_t bits_ = 0;
};

} // namespace sd
