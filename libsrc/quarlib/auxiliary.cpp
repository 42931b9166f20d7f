// Small numeric and string helpers shared by the library's classes: plain
// and robust statistics of pixel arrays, list searches, file-name pieces,
// coverage attenuation and the TwoDPoint position type.

#include "classes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace {

// ---- text ----

// Copies len characters of src into a caller's string, cut to its capacity.
void copy_into_string(char* dest, char const* src, std::size_t len)
{
    len = std::min(len, sizeof(string) - 1);
    std::memcpy(dest, src, len);
    dest[len] = '\0';
}

// ---- statistics ----

bool is_blank(float x) { return iznanf(x); }
bool is_blank(double x) { return iznand(x); }

template <typename T>
T blank() { return std::numeric_limits<T>::quiet_NaN(); }

// Prints the refusal for a request on no data; true when the request is refused.
bool refused(void const* data, int n, char const* zero_size_message, char const* null_message)
{
    if (n == 0) {
        std::puts(zero_size_message);
        return true;
    }
    if (data == nullptr) {
        std::puts(null_message);
        return true;
    }
    return false;
}

bool refused_mean(void const* data, int n)
{
    return refused(data, n, "request to compute mean of a zero size array can not be fulfilled",
                   "request to compute mean of a NULL array can not be fulfilled");
}

bool refused_variance(void const* data, int n)
{
    return refused(data, n, "request to compute variance of a zero size array can not be fulfilled",
                   "request to compute variance of a NULL array can not be fulfilled");
}

// Mean of the values that are not NaN, summed and divided in T.
template <typename T>
T mean_of_numbers(T const* data, int n)
{
    T sum = 0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (!is_blank(data[i])) {
            sum += data[i];
            ++count;
        }
    }
    return count > 0 ? sum / static_cast<T>(count) : blank<T>();
}

template <typename T>
T mean_of_squares(T const* data, int n)
{
    T sum = 0;
    for (int i = 0; i < n; ++i)
        sum += data[i] * data[i];
    return sum / static_cast<T>(n);
}

// The 16-bit wrapped sum of a 16-bit accumulator, read as a signed value.
int as_signed_16(std::uint16_t bits) { return bits < 0x8000 ? bits : static_cast<int>(bits) - 0x10000; }

// Adds a value to a 16-bit accumulator with wrap-around (unsigned arithmetic
// keeps the wrap well defined).
std::uint16_t add_wrapped_16(std::uint16_t sum, int value)
{
    return static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(value));
}

// ---- robust statistics ----

template <typename T>
int compare_ascending(void const* a, void const* b)
{
    T const x = *static_cast<T const*>(a);
    T const y = *static_cast<T const*>(b);
    bool const x_blank = is_blank(x);
    bool const y_blank = is_blank(y);
    if (x_blank || y_blank)
        return static_cast<int>(x_blank) - static_cast<int>(y_blank);
    return x > y ? 1 : (x < y ? -1 : 0);
}

// A sorted copy of n >= 1 values; ends the process when it cannot be allocated.
template <typename T>
std::unique_ptr<T[]> sorted_copy(T const* data, int n, char const* function)
{
    std::unique_ptr<T[]> copy(new (std::nothrow) T[n]);
    if (!copy) {
        std::printf("memory allocation failed in %s\n", function);
        end_process(1);
    }
    std::copy(data, data + n, copy.get());
    std::qsort(copy.get(), static_cast<std::size_t>(n), sizeof(T), compare_ascending<T>);
    return copy;
}

template <typename T>
T median_of_sorted(T const* s, int n)
{
    int const k = n / 2;
    return n % 2 != 0 ? s[k] : (s[k - 1] + s[k]) / static_cast<T>(2);
}

// Median absolute deviation of sorted values from their median m: the
// deviations come in increasing order by walking outward from the middle,
// taking the nearer of the next value below and above, until the middle
// deviation is reached. A side that is used up is no longer looked at; a NaN
// deviation counts as the largest.
template <typename T>
T mad_of_sorted(T const* s, int n, T m)
{
    int lo = (n - 1) / 2;
    int hi = lo + 1;
    T previous = 0;
    T current = 0;
    for (int step = 0; step <= n / 2; ++step) {
        previous = current;
        bool const take_high = hi < n && (lo < 0 || s[hi] - m < m - s[lo]);
        current = take_high ? s[hi++] - m : m - s[lo--];
    }
    return n % 2 != 0 ? current : (previous + current) / static_cast<T>(2);
}

template <typename T>
void median_of(T const* data, int n, T& median)
{
    if (n < 1 || data == nullptr) {
        median = blank<T>();
        return;
    }
    std::unique_ptr<T[]> const s = sorted_copy(data, n, "ComputeMedian");
    median = median_of_sorted(s.get(), n);
}

template <typename T>
void median_and_mad(T const* data, int n, T& median, T& width)
{
    if (n < 1 || data == nullptr) {
        median = width = blank<T>();
        return;
    }
    std::unique_ptr<T[]> const s = sorted_copy(data, n, "Median_MAD");
    median = median_of_sorted(s.get(), n);
    width = static_cast<T>(static_cast<double>(mad_of_sorted(s.get(), n, median)) * 1.4826);
}

template <typename T>
void mark_outliers(T const* data, int n, T& median, T& width, double top, double bottom, int* flags)
{
    median_and_mad(data, n, median, width);
    if (data == nullptr)
        return;
    double const high = median + width * top;
    double const low = median - width * bottom;
    for (int i = 0; i < n; ++i) {
        if (data[i] > high || data[i] < low)
            flags[i] = -flags[i];
    }
}

template <typename T>
int mode_of(T const* data, int n, T& mode, double fraction, bool print_width)
{
    if (!(fraction > 0.0) || fraction > 1.0) {
        std::printf("fraction = %f is out of range 0-1\n", fraction);
        end_process(1);
    }
    int const w = static_cast<int>(n * fraction);
    if (print_width)
        std::printf("%d\n", w);
    if (n < 1 || data == nullptr) {
        mode = blank<T>();
        return 1;
    }
    std::unique_ptr<T[]> const s = sorted_copy(data, n, "ComputeMode");

    // Narrowest window s[i]..s[i + w]; a later one must be strictly narrower.
    // When w reaches n no window fits, and the whole set decides as below.
    int start = 0;
    if (w < n) {
        T narrowest = s[w] - s[0];
        for (int i = 1; i + w < n; ++i) {
            if (s[i + w] - s[i] < narrowest) {
                narrowest = s[i + w] - s[i];
                start = i;
            }
        }
    }
    if (start == 0) {
        mode = median_of_sorted(s.get(), n);
        return 1;
    }
    int const k = start + w / 2;
    mode = w % 2 != 0 ? s[k] : (s[k - 1] + s[k]) / static_cast<T>(2);
    return 0;
}

template <typename C>
void attenuate(float* data, C const* coverage, int n)
{
    for (int i = 0; i < n; ++i) {
        if (!iznanf(data[i]) && coverage[i] > 0)
            data[i] = static_cast<float>(data[i] * std::sqrt(static_cast<double>(coverage[i])));
    }
}

} // namespace

float quarlib_version() { return 5.1f; }

std::string round_trip_text(double v)
{
    char text[64];
    char* const end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

int didnthavebefore(int const* list, int value, int n) { return index_of_index(list, value, n) < 0; }

int index_of_index(int const* list, int value, int n)
{
    for (int i = 0; i < n; ++i) {
        if (list[i] == value)
            return i;
    }
    return -1;
}

void ToLower(char* s)
{
    for (; *s != '\0'; ++s)
        *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

int get_extention(char const* name, char* ext)
{
    char const* dot = nullptr;
    for (char const* p = name; *p != '\0'; ++p) {
        if (*p == '.' && p[1] != '\0')
            dot = p;
    }
    if (dot == nullptr) {
        ext[0] = '\0';
        return 1;
    }
    copy_into_string(ext, dot + 1, std::strlen(dot + 1));
    return 0;
}

void getRootFilename(char* root, char const* complete)
{
    char const* base = complete;
    for (char const* p = complete; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\' || *p == '!')
            base = p + 1;
    }
    copy_into_string(root, base, std::strcspn(base, " "));
}

float compute_mean(float const* data, int n) { return refused_mean(data, n) ? 0 : mean_of_numbers(data, n); }

double compute_mean(double const* data, int n) { return refused_mean(data, n) ? 0 : mean_of_numbers(data, n); }

int compute_mean(int const* data, int n)
{
    if (refused_mean(data, n))
        return 0;
    // The sum of up to INT_MAX ints fits in 64 bits, and so does their mean.
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += data[i];
    return static_cast<int>(sum / n);
}

short compute_mean(short const* data, int n)
{
    if (refused_mean(data, n))
        return 0;
    std::uint16_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum = add_wrapped_16(sum, data[i]);
    return static_cast<short>(as_signed_16(sum) / n);
}

float compute_variance(float const* data, int n) { return refused_variance(data, n) ? 0 : mean_of_squares(data, n); }

double compute_variance(double const* data, int n)
{
    return refused_variance(data, n) ? 0 : mean_of_squares(data, n);
}

int compute_variance(int const* data, int n)
{
    if (refused_variance(data, n))
        return 0;
    // The sum of squares may not fit in 64 bits: keep it as whole * n + rest
    // with 0 <= rest < n, which gives the integer quotient directly.
    std::int64_t whole = 0;
    std::int64_t rest = 0;
    for (int i = 0; i < n; ++i) {
        rest += static_cast<std::int64_t>(data[i]) * data[i];
        whole += rest / n;
        rest %= n;
    }
    return whole > INT_MAX ? INT_MAX : static_cast<int>(whole);
}

short compute_variance(short const* data, int n)
{
    if (refused_variance(data, n))
        return 0;
    std::uint16_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum = add_wrapped_16(sum, data[i] * data[i]);
    return static_cast<short>(as_signed_16(sum) / n);
}

void normalize_data(float* data, int n)
{
    if (refused(data, n, "request to normalize a zero size array can not be fulfilled",
                "request to normalize of a NULL array can not be fulfilled"))
        return;
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        if (!iznanf(data[i]))
            sum += data[i];
    }
    for (int i = 0; i < n; ++i) {
        if (!iznanf(data[i]))
            data[i] /= sum;
    }
}

double sinc(double x) { return std::fabs(x) <= DBL_MIN ? 1.0 : std::sin(x) / x; }

int CompareFloat(void const* a, void const* b) { return compare_ascending<float>(a, b); }

int CompareDouble(void const* a, void const* b) { return compare_ascending<double>(a, b); }

void ComputeMedian(float const* data, int n, float& median) { median_of(data, n, median); }

void ComputeMedian(double const* data, int n, double& median) { median_of(data, n, median); }

void Median_MAD(float const* data, int n, float& median, float& width) { median_and_mad(data, n, median, width); }

void Median_MAD(double const* data, int n, double& median, double& width) { median_and_mad(data, n, median, width); }

void Mark_Outliers_Median_MAD(float const* data, int n, float& median, float& width, double top, double bottom,
                              int* flags)
{
    mark_outliers(data, n, median, width, top, bottom, flags);
}

void Mark_Outliers_Median_MAD(double const* data, int n, double& median, double& width, double top, double bottom,
                              int* flags)
{
    mark_outliers(data, n, median, width, top, bottom, flags);
}

int ComputeMode(float const* data, int n, float& mode, double fraction)
{
    return mode_of(data, n, mode, fraction, false);
}

int ComputeMode(double const* data, int n, double& mode, double fraction)
{
    return mode_of(data, n, mode, fraction, true);
}

float GenerateGaussian()
{
    double v;
    double s;
    do {
        double const r2 = drand48();
        double const r1 = drand48();
        double const u = 2.0 * r1 - 1.0;
        v = 2.0 * r2 - 1.0;
        s = u * u + v * v;
    } while (s > 1.0 || s == 0.0);  // s == 0 would take log(0)
    return static_cast<float>(v * std::sqrt(-2.0 * std::log(s) / s));
}

void CoverageAttenuate(float* data, float const* coverage, int n) { attenuate(data, coverage, n); }

void CoverageAttenuate(float* data, short const* coverage, int n) { attenuate(data, coverage, n); }

TwoDPoint TwoDPoint::operator*(double f) const
{
    TwoDPoint p;
    p.X = X * f;
    p.Y = Y * f;
    return p;
}

TwoDPoint& TwoDPoint::operator+=(TwoDPoint const& p)
{
    X += p.X;
    Y += p.Y;
    return *this;
}

TwoDPoint& TwoDPoint::operator/=(double d)
{
    X /= d;
    Y /= d;
    return *this;
}

TwoDPoint& TwoDPoint::operator=(double v)
{
    X = Y = v;
    return *this;
}
