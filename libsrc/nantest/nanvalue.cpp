/*
 * Sorts floats and doubles into NaN, infinite or finite by masking their bits: a full exponent
 * means NaN or infinity, and the mantissa then tells which.
 */
#include "nanvalue.h"

#include <cstring>

const std::uint64_t const_exp_float = 0x7f800000ULL;
const std::uint64_t const_nan_float = 0x7fc00000ULL;
const std::uint64_t const_mant_float = 0x007fffffULL;
const std::uint64_t const_exp_double = 0x7ff0000000000000ULL;
const std::uint64_t const_nan_double = 0x7ff8000000000000ULL;
const std::uint64_t const_mant_double = 0x000fffffffffffffULL;

namespace {

std::uint64_t bits_of(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    // Widening leaves the upper 32 bits zero, so one mask helper serves both precisions.
    return b;
}

std::uint64_t bits_of(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

bool exponent_all_ones(std::uint64_t bits, std::uint64_t exp_mask) { return (bits & exp_mask) == exp_mask; }

} // namespace

int iznanf(float x)
{
    const std::uint64_t b = bits_of(x);
    // For 0x7fc00000 the exponent bits are full and the mantissa leaves 0x00400000, so the result
    // is 1.
    return exponent_all_ones(b, const_exp_float) && (b & const_mant_float) != 0;
}

int iznand(double x)
{
    const std::uint64_t b = bits_of(x);
    return exponent_all_ones(b, const_exp_double) && (b & const_mant_double) != 0;
}

int izinff(float x)
{
    const std::uint64_t b = bits_of(x);
    // Neither mask covers the sign bit, so 0xff800000, minus infinity, also gives 1.
    return exponent_all_ones(b, const_exp_float) && (b & const_mant_float) == 0;
}

int izinfd(double x)
{
    const std::uint64_t b = bits_of(x);
    return exponent_all_ones(b, const_exp_double) && (b & const_mant_double) == 0;
}

int iznanorinff(float x) { return exponent_all_ones(bits_of(x), const_exp_float); }

int iznanorinfd(double x) { return exponent_all_ones(bits_of(x), const_exp_double); }
