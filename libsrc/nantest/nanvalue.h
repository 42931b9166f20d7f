#ifndef NANVALUE_H
#define NANVALUE_H

// Blank-value tests on the IEEE-754 bit pattern of a value. Each returns 1 or
// 0 from the bits alone and never compares values, so they give the same
// answer whatever the floating-point environment or compiler flags. They are
// defined here, so that the loops over every pixel of an image that call
// them are compiled with the test in place.

#include <cstdint>
#include <cstring>

// Exponent, quiet-NaN and mantissa patterns of single and double precision.
inline constexpr std::uint64_t const_exp_float = 0x7f800000ULL;
inline constexpr std::uint64_t const_nan_float = 0x7fc00000ULL;  // written into blank float pixels
inline constexpr std::uint64_t const_mant_float = 0x007fffffULL;
inline constexpr std::uint64_t const_exp_double = 0x7ff0000000000000ULL;
inline constexpr std::uint64_t const_nan_double = 0x7ff8000000000000ULL;
inline constexpr std::uint64_t const_mant_double = 0x000fffffffffffffULL;

namespace nanvalue_bits {

inline std::uint64_t of(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline std::uint64_t of(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline bool exponent_all_ones(std::uint64_t bits, std::uint64_t exp_mask) { return (bits & exp_mask) == exp_mask; }

} // namespace nanvalue_bits

// 1 for a NaN
inline int iznanf(float x)
{
    std::uint64_t const b = nanvalue_bits::of(x);
    return nanvalue_bits::exponent_all_ones(b, const_exp_float) && (b & const_mant_float) != 0;
}

// 1 for a NaN: the blank-value test of the whole system
inline int iznand(double x)
{
    std::uint64_t const b = nanvalue_bits::of(x);
    return nanvalue_bits::exponent_all_ones(b, const_exp_double) && (b & const_mant_double) != 0;
}

// 1 for an infinity of either sign
inline int izinff(float x)
{
    std::uint64_t const b = nanvalue_bits::of(x);
    return nanvalue_bits::exponent_all_ones(b, const_exp_float) && (b & const_mant_float) == 0;
}

// 1 for an infinity of either sign
inline int izinfd(double x)
{
    std::uint64_t const b = nanvalue_bits::of(x);
    return nanvalue_bits::exponent_all_ones(b, const_exp_double) && (b & const_mant_double) == 0;
}

// 1 for a NaN or an infinity
inline int iznanorinff(float x) { return nanvalue_bits::exponent_all_ones(nanvalue_bits::of(x), const_exp_float); }

// 1 for a NaN or an infinity
inline int iznanorinfd(double x) { return nanvalue_bits::exponent_all_ones(nanvalue_bits::of(x), const_exp_double); }

#endif
