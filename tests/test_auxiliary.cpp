/*
 * Checks the library's small free functions and its two-coordinate point type against expected
 * values worked out by hand or by a plain second computation. Most tests loop over a local table
 * of cases and label each failure with the case's input. The robust statistics run the same data
 * through the double and the float overload, so a change to one overload alone shows up. Calls
 * that end the process run apart from the test process, which checks their exit status or signal.
 * The random-number tests share the process-wide drand48 state, so each one seeds or loads it
 * before drawing.
 */
#include "classes.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fw_test_helpers.h"

#if defined(__SANITIZE_ADDRESS__)
// The allocation-failure tests need a failed allocation to come back as null,
// as it does without the sanitizer, rather than ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
constexpr double dnan = std::numeric_limits<double>::quiet_NaN();

// ---- list searches ----

TEST(ListSearch, FindsOnlyAmongTheFirstEntries)
{
    // The value 4 stands at places 0 and 2, so the expected index 0 shows that a search returns
    // the first match.
    int const list[] = {4, 7, 4, 9};
    struct Case {
        int value, n, not_before, index;
    };
    // The value 9 is at index 3: with n = 4 it is found, with n = 3 it counts as absent, giving 1
    // from didnthavebefore and -1 from index_of_index. With n = 0 even the leading 4 is absent.
    Case const cases[] = {
        {4, 4, 0, 0}, {7, 4, 0, 1}, {9, 4, 0, 3}, {9, 3, 1, -1}, {5, 4, 1, -1}, {4, 0, 1, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value) + ", n " + std::to_string(c.n));
        EXPECT_EQ(didnthavebefore(list, c.value, c.n), c.not_before);
        EXPECT_EQ(index_of_index(list, c.value, c.n), c.index);
    }
}

// ---- strings ----

// A caller's string followed by a guard that no copy may reach.
struct GuardedString {
    // This is the library's `string`, a fixed-size character array and not std::string, so memset
    // and sizeof work on its storage directly.
    string text;
    char guard[16];
    GuardedString()
    {
        // Nonzero filling means that the terminator must come from the function under test. Were
        // the buffer zeroed, a copy that forgot to end its text would still compare equal.
        std::memset(text, 'x', sizeof text);
        std::memset(guard, 'G', sizeof guard);
    }
    bool guard_intact() const { return std::all_of(guard, guard + sizeof guard, [](char g) { return g == 'G'; }); }
};

TEST(Strings, ToLowerChangesOnlyLetters)
{
    // The last byte lies outside ASCII and must come through unchanged, as must the digits, the
    // blank and the punctuation.
    char s[] = "MiXeD Case.FITS 123_\xC9";
    ToLower(s);
    EXPECT_STREQ(s, "mixed case.fits 123_\xC9");
}

TEST(Strings, GetExtentionTakesTheTextAfterTheLastUsableDot)
{
    struct Case {
        char const* name;
        char const* ext;
        int result;
    };
    // A dot at the very end is not usable. "name." has no other and fails with 1 and an empty
    // text, while "a.b." falls back to the dot before it and gives "b.". Directories are not set
    // apart, so "/x.y/file" gives "y/file".
    Case const cases[] = {
        {"a.b.fits", "fits", 0}, {"fif.tbl", "tbl", 0}, {"name.", "", 1},      {"/x.y/file", "y/file", 0},
        {"noext", "", 1},        {"", "", 1},           {"a.b.", "b.", 0},     {".hidden", "hidden", 0},
    };
    for (Case const& c : cases) {
        GuardedString ext;
        EXPECT_EQ(get_extention(c.name, ext.text), c.result) << c.name;
        EXPECT_STREQ(ext.text, c.ext) << c.name;
    }
}

TEST(Strings, GetRootFilenameTakesTheBaseNameUpToABlank)
{
    struct Case {
        char const* complete;
        char const* root;
    };
    // The directory part goes before the text is cut at a blank: "a b/c d" gives "c", where
    // cutting at the first blank would leave "a". A leading exclamation mark is dropped from the
    // base name, with or without a directory before it, and a backslash separates directories as a
    // slash does.
    Case const cases[] = {
        {"/d/e/out.fits extra", "out.fits"}, {"!out.fits", "out.fits"}, {"C:\\dir\\f.fits", "f.fits"},
        {"plain", "plain"},                  {"dir/", ""},               {"a b/c d", "c"},
        {"/x/!y.fits", "y.fits"},
    };
    for (Case const& c : cases) {
        GuardedString root;
        getRootFilename(root.text, c.complete);
        EXPECT_STREQ(root.text, c.root) << c.complete;
    }
}

TEST(Strings, CopiesStopAtTheCapacityOfAString)
{
    // The 3000 characters have to exceed the capacity of the library's string, otherwise nothing
    // would be cut. In the path the blank comes after them, so it is the capacity and not the
    // blank that ends the copy.
    std::string const long_text(3000, 'q');
    std::string const name = "dir/file." + long_text;
    std::string const path = "/dir/" + long_text + " tail";
    // One character of the array is kept for the terminator.
    std::size_t const capacity = sizeof(string) - 1;

    GuardedString ext;
    EXPECT_EQ(get_extention(name.c_str(), ext.text), 0);
    EXPECT_EQ(std::strlen(ext.text), capacity);
    EXPECT_TRUE(ext.guard_intact());

    GuardedString root;
    getRootFilename(root.text, path.c_str());
    EXPECT_EQ(std::strlen(root.text), capacity);
    EXPECT_TRUE(root.guard_intact());
}

// ---- plain statistics ----

TEST(Statistics, MeanOfFloatingValuesSkipsNaN)
{
    // The divisor is the count of numbers, not n: (1 + 3) / 2 = 2 here, and 10 / 3 for the four
    // doubles below. With no number left the mean is NaN.
    float const f[] = {1.0f, fnan, 3.0f};
    double const d[] = {1.0, dnan, 3.0, 6.0};
    float const all_nan[] = {fnan, fnan};
    EXPECT_FLOAT_EQ(compute_mean(f, 3), 2.0f);
    EXPECT_DOUBLE_EQ(compute_mean(d, 4), 10.0 / 3.0);
    EXPECT_TRUE(std::isnan(compute_mean(all_nan, 2)));
}

// One integer statistic of a table of arrays, each with its expected value.
template <typename T>
struct IntegerCase {
    // Must hold at least one value, because the failure message reads data[0].
    std::vector<T> data;
    T expected;
};

// Callers name T themselves, as it cannot be deduced from the nested braces of the cases. The
// lambda they pass selects the overload of the statistic through its pointer type.
template <typename T, typename F>
void expect_integer_cases(F statistic, std::initializer_list<IntegerCase<T>> cases)
{
    for (IntegerCase<T> const& c : cases)
        EXPECT_EQ(statistic(c.data.data(), static_cast<int>(c.data.size())), c.expected) << "first value " << c.data[0];
}

TEST(Statistics, MeanOfIntegers)
{
    // Division truncates toward zero, so -7 / 2 gives -3 and not -4.
    expect_integer_cases<int>([](int const* d, int n) { return compute_mean(d, n); },
                              {
                                  {{1, 2, 4}, 2},  // integer division
                                  {{-7, 0}, -3},
                                  {{INT_MAX, INT_MAX, INT_MAX}, INT_MAX},  // the sum does not fit in an int
                                  {{INT_MIN, INT_MIN}, INT_MIN},
                              });
    // The short overload wraps its sum to 16 bits before dividing, unlike the int one: 60000 -
    // 65536 = -5536, and half of that is -2768. Two equal positive values can therefore have a
    // negative mean.
    expect_integer_cases<short>([](short const* d, int n) { return compute_mean(d, n); },
                                {
                                    {{10, 20, 31}, 20},
                                    {{30000, 30000}, -2768},   // 60000 wraps to -5536
                                    {{-30000, -30000}, 2768},  // -60000 wraps to 5536
                                });
}

TEST(Statistics, VarianceIsTheMeanOfSquares)
{
    // No mean is subtracted: (1 + 9) / 2 = 5, where the spread about the mean 2 would be 1. NaN is
    // not skipped either, in contrast to compute_mean.
    float const f[] = {1.0f, 3.0f};
    double const d[] = {1.0, 3.0, -2.0};
    float const with_nan[] = {1.0f, fnan};
    EXPECT_FLOAT_EQ(compute_variance(f, 2), 5.0f);
    EXPECT_DOUBLE_EQ(compute_variance(d, 3), 14.0 / 3.0);
    EXPECT_TRUE(std::isnan(compute_variance(with_nan, 2)));

    // A result too large for an int is held at INT_MAX. 46340 is the largest value whose square
    // fits in an int; the two squares add up to 4294791200, which does not fit, yet their mean
    // must be exact, so the sum has to be wider than an int.
    expect_integer_cases<int>([](int const* d, int n) { return compute_variance(d, n); },
                              {
                                  {{3, 4}, 12},  // 25 / 2
                                  {{46340, -46340}, 2147395600},
                                  {{100000, 100000}, INT_MAX},  // 1e10 does not fit in an int
                                  {{INT_MIN, INT_MIN, INT_MIN, INT_MIN}, INT_MAX},  // nor 2^64 in 64 bits
                              });
    // Here too the sum wraps before the division: 80000 - 65536 = 14464, halved 7232. The square
    // of 181 still fits in a short, but two of them wrap to -14, so even a mean of squares can be
    // negative.
    expect_integer_cases<short>([](short const* d, int n) { return compute_variance(d, n); },
                                {
                                    {{3, 4}, 12},
                                    {{200, 200}, 7232},  // 80000 wraps to 14464
                                    {{181, 181}, -7},    // 65522 wraps to -14
                                });
}

TEST(Statistics, NormalizeDividesByTheSumOfNumbers)
{
    // The sum over the numbers is 4, which gives 1/4 and 3/4. The NaN neither spoils the sum nor
    // changes.
    float data[] = {1.0f, fnan, 3.0f};
    normalize_data(data, 3);
    EXPECT_FLOAT_EQ(data[0], 0.25f);
    EXPECT_TRUE(std::isnan(data[1]));
    EXPECT_FLOAT_EQ(data[2], 0.75f);
}

TEST(Statistics, RequestsWithoutDataPrintARefusalAndGiveZero)
{
    float fdata[] = {1.0f};
    double ddata[] = {1.0};
    int idata[] = {1};
    short sdata[] = {1};
    // Returning double lets the float, double, int and short overloads share one table, since
    // double holds their results exactly.
    struct Case {
        std::function<double()> call;
        char const* line;
    };
    // Null arrays come with a positive size, so that the null check is what refuses them and not
    // the size check. The casts select the overload.
    Case const cases[] = {
        {[&] { return compute_mean(fdata, 0); }, "request to compute mean of a zero size array can not be fulfilled"},
        {[] { return compute_mean(static_cast<double*>(nullptr), 2); },
         "request to compute mean of a NULL array can not be fulfilled"},
        {[&] { return compute_mean(idata, 0); }, "request to compute mean of a zero size array can not be fulfilled"},
        {[] { return compute_mean(static_cast<short*>(nullptr), 1); },
         "request to compute mean of a NULL array can not be fulfilled"},
        {[&] { return compute_variance(ddata, 0); },
         "request to compute variance of a zero size array can not be fulfilled"},
        {[] { return compute_variance(static_cast<float*>(nullptr), 3); },
         "request to compute variance of a NULL array can not be fulfilled"},
        {[&] { return compute_variance(sdata, 0); },
         "request to compute variance of a zero size array can not be fulfilled"},
        {[] { return compute_variance(static_cast<int*>(nullptr), 1); },
         "request to compute variance of a NULL array can not be fulfilled"},
        {[&] {
             // The 0.0 comes from the lambda, to fit the table; for normalize_data the printed
             // line and the untouched array are what is tested.
             normalize_data(fdata, 0);
             return 0.0;
         },
         "request to normalize a zero size array can not be fulfilled"},
        {[] {
             normalize_data(nullptr, 4);
             return 0.0;
         },
         "request to normalize of a NULL array can not be fulfilled"},
    };
    for (Case const& c : cases) {
        testing::internal::CaptureStdout();
        double const result = c.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
        EXPECT_EQ(result, 0.0) << c.line;
    }
    // The refused normalization must not have written to the array.
    EXPECT_EQ(fdata[0], 1.0f);
}

TEST(Statistics, Sinc)
{
    // The quotient sin(x)/x is 0/0 at zero, so the limit 1 is expected there exactly, and also at
    // the smallest normal double and at a subnormal below it. The value 2/pi at pi/2 shows that
    // the argument is not multiplied by pi.
    EXPECT_EQ(sinc(0.0), 1.0);
    EXPECT_EQ(sinc(DBL_MIN), 1.0);
    EXPECT_EQ(sinc(-DBL_MIN / 4), 1.0);
    EXPECT_DOUBLE_EQ(sinc(M_PI / 2), 2.0 / M_PI);
    EXPECT_NEAR(sinc(1e-300), 1.0, 1e-15);
}

// ---- robust statistics ----

TEST(RobustStatistics, ComparatorsSortNaNLast)
{
    // With plain comparisons NaN would look equal to every number, which is no consistent order
    // and leaves the result of qsort undefined. Ranking NaN above all numbers, and equal to
    // itself, restores one.
    std::vector<float> f = {3.0f, fnan, -1.0f, fnan, 2.0f, 0.5f};
    std::qsort(f.data(), f.size(), sizeof(float), CompareFloat);
    EXPECT_EQ(std::vector<float>(f.begin(), f.begin() + 4), (std::vector<float>{-1.0f, 0.5f, 2.0f, 3.0f}));
    EXPECT_TRUE(std::isnan(f[4]) && std::isnan(f[5]));

    double const one = 1.0, two = 2.0, nan = dnan;
    EXPECT_EQ(CompareDouble(&one, &two), -1);
    EXPECT_EQ(CompareDouble(&two, &one), 1);
    EXPECT_EQ(CompareDouble(&one, &one), 0);
    EXPECT_EQ(CompareDouble(&nan, &one), 1);
    EXPECT_EQ(CompareDouble(&one, &nan), -1);
    EXPECT_EQ(CompareDouble(&nan, &nan), 0);
}

TEST(RobustStatistics, Median)
{
    struct Case {
        std::vector<double> data;
        double median;
    };
    // An even count averages the middle pair: 1 2 3 4 gives 2.5. A NaN still counts as an entry: 1
    // 3 NaN has 3 in the middle, not the 2 that skipping it would give.
    Case const cases[] = {
        {{3, 1, 2, 4}, 2.5}, {{5, 1, 3}, 3}, {{7}, 7}, {{2, 1}, 1.5}, {{1, dnan, 3}, 3},  // NaN sorts last
    };
    for (Case const& c : cases) {
        std::vector<double> data = c.data;
        double dm = 0;
        ComputeMedian(data.data(), static_cast<int>(data.size()), dm);
        EXPECT_DOUBLE_EQ(dm, c.median) << c.data[0];
        EXPECT_EQ(data.size(), c.data.size());

        std::vector<float> fdata(c.data.begin(), c.data.end());
        float fm = 0;
        ComputeMedian(fdata.data(), static_cast<int>(fdata.size()), fm);
        EXPECT_FLOAT_EQ(fm, static_cast<float>(c.median)) << c.data[0];
    }
    // Unsorted on purpose, since sorting in place would show only on data out of order.
    double const input[] = {3, 1, 2};
    double m = 0;
    ComputeMedian(input, 3, m);
    EXPECT_EQ(input[0], 3.0);  // the input keeps its order

    // No data gives NaN without a message, whereas compute_mean prints a refusal and returns 0.
    float none = 0;
    ComputeMedian(static_cast<float*>(nullptr), 0, none);
    EXPECT_TRUE(std::isnan(none));
}

TEST(RobustStatistics, MedianAbsoluteDeviation)
{
    struct Case {
        std::vector<double> data;
        double median, mad;  // width = mad * 1.4826
    };
    // For 0 10 11 12 13 14 the median is 11.5 and the sorted deviations are 0.5 0.5 1.5 1.5 2.5
    // 11.5, whose middle pair gives 1.5. For 2 4 NaN the median is 4 and the deviations sort to 0
    // 2 NaN, giving 2. The value 100 in the first two cases moves neither result, which is the
    // point of these statistics.
    Case const cases[] = {
        {{1, 2, 3, 4, 100}, 3, 1},
        {{4, 2, 100, 3, 1}, 3, 1},
        {{1, 2, 3, 4}, 2.5, 1},
        {{0, 10, 11, 12, 13, 14}, 11.5, 1.5},
        {{5}, 5, 0},
        {{1, 3}, 2, 1},
        {{5, 5, 5, 5}, 5, 0},   // equal deviations all on one side
        {{5, 5, 5, 9}, 5, 0},
        {{2, 4, dnan}, 4, 2},  // a NaN deviation counts as the largest
    };
    for (Case const& c : cases) {
        double median = 0, width = 0;
        Median_MAD(c.data.data(), static_cast<int>(c.data.size()), median, width);
        EXPECT_DOUBLE_EQ(median, c.median) << c.data[0] << " n " << c.data.size();
        // The width is the deviation times 1.4826, the usual factor that makes it estimate the
        // standard deviation of normally distributed data.
        EXPECT_DOUBLE_EQ(width, c.mad * 1.4826) << c.data[0] << " n " << c.data.size();

        std::vector<float> fdata(c.data.begin(), c.data.end());
        float fmedian = 0, fwidth = 0;
        Median_MAD(fdata.data(), static_cast<int>(fdata.size()), fmedian, fwidth);
        EXPECT_FLOAT_EQ(fmedian, static_cast<float>(c.median));
        EXPECT_FLOAT_EQ(fwidth, static_cast<float>(c.mad * 1.4826));
    }
}

// Median of the sorted absolute deviations, the plain way.
double reference_mad(std::vector<double> v)
{
    // Works on its own copy, so the caller's data keep their order. Needs at least one value and
    // no NaN, which std::sort could not order.
    std::sort(v.begin(), v.end());
    std::size_t const n = v.size();
    double const m = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    for (double& x : v)
        x = std::fabs(x - m);
    std::sort(v.begin(), v.end());
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TEST(RobustStatistics, MedianAbsoluteDeviationAgreesWithSortedDeviations)
{
    // The fixed seed repeats the same trials on every run, so a reported trial number can be
    // reproduced.
    std::mt19937 rng(2349748);
    std::uniform_int_distribution<int> value(0, 6);  // few distinct values: many ties
    for (int trial = 0; trial < 2000; ++trial) {
        // Sizes run from 1 to 12, covering odd and even counts and the smallest arrays. Every
        // third trial is scaled by ten, which falls on the sizes 1, 4, 7 and 10.
        std::vector<double> data(1 + trial % 12);
        for (double& x : data)
            x = value(rng) * (trial % 3 == 0 ? 10.0 : 1.0);
        double median = 0, width = 0;
        Median_MAD(data.data(), static_cast<int>(data.size()), median, width);
        ASSERT_DOUBLE_EQ(width, reference_mad(data) * 1.4826) << "trial " << trial;
    }
}

TEST(RobustStatistics, MarkOutliersNegatesFlagsBeyondStrictLimits)
{
    // With the median 3 and the width 1.4826, limits of 3 widths lie 4.4478 to either side, at
    // -1.4478 and 7.4478. Only 100 is outside, and its flag 5 becomes -5, keeping its magnitude.
    double const data[] = {1, 2, 3, 4, 100};
    int flags[] = {1, 2, 3, 4, 5};
    double median = 0, width = 0;
    Mark_Outliers_Median_MAD(data, 5, median, width, 3.0, 3.0, flags);
    EXPECT_EQ(median, 3.0);
    EXPECT_DOUBLE_EQ(width, 1.4826);
    EXPECT_EQ(std::vector<int>(flags, flags + 5), (std::vector<int>{1, 2, 3, 4, -5}));

    // Zero widths put both limits on the median, which itself is not beyond them.
    float const fdata[] = {1, 2, 3, 4, 100};
    int fflags[] = {1, 1, 1, 1, 1};
    float fmedian = 0, fwidth = 0;
    Mark_Outliers_Median_MAD(fdata, 5, fmedian, fwidth, 0.0, 0.0, fflags);
    EXPECT_EQ(std::vector<int>(fflags, fflags + 5), (std::vector<int>{-1, -1, 1, -1, -1}));
    // Marking flips the sign rather than setting it, so a second pass over the same flags turns -1
    // back into 1. A caller must not mark the same flags twice.
    Mark_Outliers_Median_MAD(fdata, 5, fmedian, fwidth, 0.0, 0.0, fflags);
    EXPECT_EQ(std::vector<int>(fflags, fflags + 5), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST(RobustStatistics, ModeFromTheNarrowestWindow)
{
    std::vector<double> const clustered = {9, 3.9, 1, 3.2, 10, 3, 2, 3.4};  // sorted: 1 2 3 3.2 3.4 3.9 9 10
    struct Case {
        char const* what;
        std::vector<double> data;
        double fraction;
        double mode;
        int result;
    };
    // A fraction of 0.25 of the 8 clustered values is a step of 2. Sorted values two places apart
    // differ by 2, 1.2, 0.4, 0.7 and more, so the narrowest window starts at 3 and the mode is the
    // mean of 3 and 3.2. Result 1 means that the median was given instead: when the first window
    // is the narrowest, when the step comes to 0 (3 * 0.3 = 0.9), or when it spans the whole set
    // and leaves no window.
    Case const cases[] = {
        {"even window: mean of the two values at its middle", clustered, 0.25, 3.1, 0},
        {"odd window: the value at its middle", clustered, 0.375, 3.2, 0},
        {"first window narrowest: median", {20, 1.1, 9, 1, 5, 1.2}, 0.5, 3.1, 1},
        {"ties go to the first window", {0, 1, 2, 3, 10}, 0.2, 2, 1},
        {"window of no step: median", {4, 1, 3}, 0.3, 3, 1},
        {"whole set: median", {4, 1, 3}, 1.0, 3, 1},
        {"whole even set: median", {4, 1, 3, 8}, 1.0, 3.5, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int const n = static_cast<int>(c.data.size());
        double mode = 0;
        testing::internal::CaptureStdout();
        int const result = ComputeMode(c.data.data(), n, mode, c.fraction);
        std::string const printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_DOUBLE_EQ(mode, c.mode);
        // The double overload prints its step, for example 2 for 8 values at 0.25, while the float
        // overload below prints nothing. Both behaviours are fixed here.
        EXPECT_EQ(printed, std::to_string(static_cast<int>(n * c.fraction)) + "\n");

        std::vector<float> fdata(c.data.begin(), c.data.end());
        float fmode = 0;
        testing::internal::CaptureStdout();
        int const fresult = ComputeMode(fdata.data(), n, fmode, c.fraction);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(fresult, c.result);
        EXPECT_FLOAT_EQ(fmode, static_cast<float>(c.mode));
    }
}

// ---- process-ending paths ----

TEST(RobustStatisticsDeathTest, ModeFractionOutOfRangeEndsTheProcess)
{
    float const data[] = {1, 2, 3};
    float mode = 0;
    // Zero is refused although 1.0 is accepted in the mode cases above. NaN fails every ordered
    // comparison, so a check that only asks for too small or too large would let it through.
    double const fractions[] = {0.0, -0.5, 1.5, dnan};
    char const* const lines[] = {"fraction = 0.000000 is out of range 0-1", "fraction = -0.500000 is out of range 0-1",
                                 "fraction = 1.500000 is out of range 0-1", "fraction = nan is out of range 0-1"};
    for (int i = 0; i < 4; ++i)
        fwtest::expect_run_end(1, lines[i], [&] { ComputeMode(data, 3, mode, fractions[i]); });
}

TEST(RobustStatisticsDeathTest, FailedAllocationEndsTheProcess)
{
    float const data[] = {1, 2, 3};
    float out = 0, width = 0;
    int flags[] = {1, 1, 1};
    struct Case {
        std::function<void()> call;
        char const* line;
    };
    // The count INT_MAX is far beyond the three values that exist, so the allocation has to fail
    // before any element is read. Marking outliers ends with the message of Median_MAD.
    Case const cases[] = {
        {[&] { ComputeMedian(data, INT_MAX, out); }, "memory allocation failed in ComputeMedian"},
        {[&] { Median_MAD(data, INT_MAX, out, width); }, "memory allocation failed in Median_MAD"},
        {[&] { Mark_Outliers_Median_MAD(data, INT_MAX, out, width, 3, 3, flags); },
         "memory allocation failed in Median_MAD"},
        {[&] { ComputeMode(data, INT_MAX, out, 0.5); }, "memory allocation failed in ComputeMode"},
    };
    for (Case const& c : cases) {
        fwtest::expect_run_end(1, c.line, [&] {
            // Set within the run that is expected to end, so that the limit does not stay on the
            // test process.
            fwtest::limit_address_space();
            c.call();
        });
    }
}

// ---- random numbers ----

TEST(RandomNumbers, GaussianFollowsThePolarMethodOnTheDrawOrder)
{
    // The draw order matters: the first number of a pair gives v, the second u, and only v is
    // turned into a deviate. Pairs outside the unit circle or at its centre are dropped but still
    // use up two draws. Seeding again below replays the same sequence, and the comparison is
    // exact.
    srand48(2349748);
    std::vector<float> expected;
    while (expected.size() < 50) {
        double const r2 = drand48();
        double const r1 = drand48();
        double const u = 2 * r1 - 1, v = 2 * r2 - 1, s = u * u + v * v;
        if (s <= 1.0 && s > 0.0)
            expected.push_back(static_cast<float>(v * std::sqrt(-2.0 * std::log(s) / s)));
    }
    srand48(2349748);
    for (float e : expected)
        ASSERT_EQ(GenerateGaussian(), e);
}

TEST(RandomNumbers, GaussianHasUnitVariance)
{
    srand48(17);
    // With 40000 deviates the standard error of the mean is 0.005 and that of the variance about
    // 0.007, so the tolerances 0.02 and 0.03 are roughly four standard errors.
    int const n = 40000;
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
        double const g = GenerateGaussian();
        sum += g;
        sum2 += g * g;
    }
    double const mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.02);
    EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 0.03);
}

// Draws one deviate from a generator stuck at 0.5, so that u = v = 0 on every
// draw; ends the process with 2 when the deviate comes back NaN, else 3.
void draw_from_a_stuck_generator()
{
    // lcong48 takes the state in the first three words, lowest first, then the multiplier in three
    // and the addend in one. The state is 2^47, which drand48 divides by 2^48 to give 0.5; a
    // multiplier of 1 and an addend of 0 keep it there.
    unsigned short stuck_at_half[7] = {0, 0, 0x8000, 1, 0, 0, 0};
    lcong48(stuck_at_half);
    // Redrawing from this generator never ends, so the alarm stops the process after a second.
    // That signal is the passing outcome; either exit code below means that a deviate was
    // returned.
    alarm(1);
    float const g = GenerateGaussian();
    std::exit(std::isnan(g) ? 2 : 3);
}

TEST(RandomNumbersDeathTest, GaussianRedrawsAtTheCentre)
{
    // The deviate must keep redrawing (here until the alarm) instead of
    // returning log(0) / 0.
    EXPECT_EXIT(draw_from_a_stuck_generator(), testing::KilledBySignal(SIGALRM), "");
}

// ---- coverage attenuation ----

TEST(Coverage, AttenuatesPixelsWithPositiveCoverage)
{
    // Pixels are multiplied by the square root of their coverage: 4 * 2 = 8 and -2 * 0.5 = -1.
    // Zero and negative coverage leave the pixel as it was.
    float data[] = {4, fnan, 9, 16, -2};
    float const coverage[] = {4, 4, 0, -1, 0.25f};
    CoverageAttenuate(data, coverage, 5);
    EXPECT_EQ(data[0], 8.0f);
    EXPECT_TRUE(std::isnan(data[1]));
    EXPECT_EQ(data[2], 9.0f);
    EXPECT_EQ(data[3], 16.0f);
    EXPECT_EQ(data[4], -1.0f);

    float sdata[] = {4, 9, fnan, 3};
    short const scoverage[] = {4, -3, 9, 2};
    CoverageAttenuate(sdata, scoverage, 3);
    EXPECT_EQ(sdata[0], 8.0f);
    EXPECT_EQ(sdata[1], 9.0f);
    EXPECT_TRUE(std::isnan(sdata[2]));
    EXPECT_EQ(sdata[3], 3.0f);  // beyond n
}

// ---- positions ----

TEST(TwoDPointOps, ArithmeticAndAssignment)
{
    TwoDPoint a;
    a = 2.0;
    EXPECT_EQ(a.X, 2.0);
    EXPECT_EQ(a.Y, 2.0);

    TwoDPoint b;
    b.X = 3.0;
    b.Y = -4.0;
    TwoDPoint const scaled = b * 0.5;
    EXPECT_EQ(scaled.X, 1.5);
    EXPECT_EQ(scaled.Y, -2.0);
    EXPECT_EQ(b.X, 3.0);  // b itself unchanged

    (a += b) /= 4.0;
    // The chained line above relies on += returning the point itself: (2, 2) + (3, -4) = (5, -2),
    // divided by 4 gives (1.25, -0.5). Had it returned a copy, a would still be (5, -2).
    EXPECT_EQ(a.X, 1.25);
    EXPECT_EQ(a.Y, -0.5);

    // Adds (6, -8) to (1.25, -0.5).
    a += b * 2.0;
    EXPECT_EQ(a.X, 7.25);
    EXPECT_EQ(a.Y, -8.5);

    TwoDPoint const copy(a);
    TwoDPoint assigned;
    assigned = copy;
    EXPECT_EQ(assigned.X, 7.25);
    EXPECT_EQ(assigned.Y, -8.5);
}

} // namespace
