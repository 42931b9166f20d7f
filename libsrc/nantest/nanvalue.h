#ifndef NANVALUE_H
#define NANVALUE_H

// Blank-value tests on the IEEE-754 bit pattern of a value. Each returns 1 or
// 0 from the bits alone and never compares values, so they give the same
// answer whatever the floating-point environment or compiler flags.

#include <cstdint>

// Exponent, quiet-NaN and mantissa patterns of single and double precision.
extern const std::uint64_t const_exp_float;    // 0x7f800000
extern const std::uint64_t const_nan_float;    // 0x7fc00000: written into blank float pixels
extern const std::uint64_t const_mant_float;   // 0x007fffff
extern const std::uint64_t const_exp_double;   // 0x7ff0000000000000
extern const std::uint64_t const_nan_double;   // 0x7ff8000000000000
extern const std::uint64_t const_mant_double;  // 0x000fffffffffffff

int iznanf(float x);       // 1 for a NaN
int iznand(double x);      // 1 for a NaN: the blank-value test of the whole system
int izinff(float x);       // 1 for an infinity of either sign
int izinfd(double x);      // 1 for an infinity of either sign
int iznanorinff(float x);  // 1 for a NaN or an infinity
int iznanorinfd(double x); // 1 for a NaN or an infinity

#endif
