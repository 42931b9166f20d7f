/*
 * Checks the double and float NaN and infinity tests against values whose class is known from
 * their bit patterns or numeric limits. The double cases sit in one table and each runs through
 * all three predicates, while the float cases are written out singly. Results are compared with
 * exactly 1 or 0, so a predicate that returned some other nonzero value would fail.
 */
#include "nanvalue.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace {

// memcpy gives the exact bit pattern without the aliasing breach of a pointer cast.
double double_from_bits(std::uint64_t b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

float float_from_bits(std::uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

struct DoubleCase {
    const char* name;
    double value;
    int nan, inf, nanorinf;
};

TEST(NanValue, DoubleClassification)
{
    const double inf = std::numeric_limits<double>::infinity();
    const DoubleCase cases[] = {
        {"quiet NaN bits", double_from_bits(0x7ff8000000000000ULL), 1, 0, 1},
        {"signalling NaN bits", double_from_bits(0x7ff0000000000001ULL), 1, 0, 1},
        {"negative NaN", double_from_bits(0xfff8000000000000ULL), 1, 0, 1},
        {"+inf", inf, 0, 1, 1},
        {"-inf", -inf, 0, 1, 1},
        {"zero", 0.0, 0, 0, 0},
        {"largest finite", std::numeric_limits<double>::max(), 0, 0, 0},
        {"denormal", std::numeric_limits<double>::denorm_min(), 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iznand(c.value), c.nan) << c.name;
        EXPECT_EQ(izinfd(c.value), c.inf) << c.name;
        EXPECT_EQ(iznanorinfd(c.value), c.nanorinf) << c.name;
    }
}

TEST(NanValue, FloatClassification)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(iznanf(float_from_bits(0x7fc00000U)), 1);
    EXPECT_EQ(izinff(float_from_bits(0x7fc00000U)), 0);
    EXPECT_EQ(iznanf(inf), 0);
    EXPECT_EQ(izinff(-inf), 1);
    EXPECT_EQ(iznanorinff(inf), 1);
    EXPECT_EQ(iznanorinff(std::numeric_limits<float>::max()), 0);
    EXPECT_EQ(iznanf(1.5f), 0);
}

} // namespace
