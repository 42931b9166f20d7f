#ifndef QUARLIB_CLASSES_H
#define QUARLIB_CLASSES_H

// Declarations of every class, free function and shared constant of the
// library. Include this header, not the pieces.

#include <cstdio>

#include "ListElement.h"
#include "nanvalue.h"

// ---- numeric and string helpers ----

// The library's fixed text type: texts of at most 1024 characters.
typedef char string[1025];

// The library's version number (5.1).
float quarlib_version();

// Searches in the first n entries of an int list.
// didnthavebefore: 1 when value is not among them, else 0.
int didnthavebefore(int const* list, int value, int n);
// index_of_index: position of the first entry equal to value, else -1.
int index_of_index(int const* list, int value, int n);

// Lower-cases the NUL-terminated text s in place.
void ToLower(char* s);

// Copies into ext the text after the last '.' of name that has at least one
// character after it ('.' in directory parts counts too) and returns 0; with
// no such '.' ext becomes empty and the result is 1. ext must hold a string:
// at most 1024 characters are copied, then the terminating NUL.
int get_extention(char const* name, char* ext);

// Copies into root the base name of complete: the text after its last '/',
// '\' or '!' (all of it when there is none), cut at the first blank after
// that point; "!out.fits" gives "out.fits". root must hold a string: at most
// 1024 characters are copied, then the terminating NUL.
void getRootFilename(char* root, char const* complete);

// Means of the first n values. The float and double forms skip NaN values
// (all NaN gives NaN); the int form is the integer sum divided by n; the short
// form sums in 16 bits with wrap-around and divides by n. A count of 0 or a
// null array prints a line on standard output and gives 0.
float compute_mean(float const* data, int n);
double compute_mean(double const* data, int n);
int compute_mean(int const* data, int n);
short compute_mean(short const* data, int n);

// Mean of the squares of the first n values (not centred: the caller
// subtracts the squared mean). NaN values are not skipped. The int form gives
// the integer quotient, INT_MAX when it does not fit in an int; the short form
// sums the squares in 16 bits with wrap-around. A count of 0 or a null array
// prints a line on standard output and gives 0.
float compute_variance(float const* data, int n);
double compute_variance(double const* data, int n);
int compute_variance(int const* data, int n);
short compute_variance(short const* data, int n);

// Divides, in place, every value of the first n that is not NaN by the sum
// of those values. A count of 0 or a null array prints a line and does nothing.
void normalize_data(float* data, int n);

// sin(x)/x; 1.0 when |x| is not above the smallest normalized double.
double sinc(double x);

// qsort comparators for ascending order: 1, -1 or 0. NaN sorts after every
// number and equal to another NaN, so sorting is well defined with blanks.
int CompareFloat(void const* a, void const* b);
int CompareDouble(void const* a, void const* b);

// The robust statistics below work on a sorted copy of the first n values.
// When that copy cannot be allocated they print "memory allocation failed in
// <function>" and end the process with status 1. A count below 1 or a null
// array gives NaN results.

// median: the middle value, or for even n the mean of the two middle ones.
void ComputeMedian(float const* data, int n, float& median);
void ComputeMedian(double const* data, int n, double& median);

// median as ComputeMedian; width: the median absolute deviation from it times
// 1.4826 (for even n the mean of the two middle deviations). One value gives
// width 0; NaN values count as the largest deviations.
void Median_MAD(float const* data, int n, float& median, float& width);
void Median_MAD(double const* data, int n, double& median, double& width);

// Median_MAD, then negates flags[i] of every value above median + width * top
// or below median - width * bottom (strict comparisons, limits computed in
// double). Pass positive flags: marked ones become
// negative (a second call on the same flags negates them back).
void Mark_Outliers_Median_MAD(float const* data, int n, float& median, float& width, double top, double bottom,
                              int* flags);
void Mark_Outliers_Median_MAD(double const* data, int n, double& median, double& width, double top, double bottom,
                              int* flags);

// Mode as the centre of the narrowest window of w = (int)(n * fraction) steps
// of the sorted values (the earliest on ties). Returns 0 when that window
// starts after the first value; otherwise mode is the median and the result
// is 1 (also when no window of w steps fits). A fraction not in (0, 1] prints
// "fraction = %f is out of range 0-1" and ends the process with status 1. The
// double form prints w on standard output.
int ComputeMode(float const* data, int n, float& mode, double fraction);
int ComputeMode(double const* data, int n, double& mode, double fraction);

// A standard normal deviate by the polar method. Each attempt takes two
// drand48 draws, the first for v and the second for u; attempts with
// s = u*u + v*v above 1 or equal to 0 are drawn again.
float GenerateGaussian();

// For each of the first n pixels whose value is not NaN and whose coverage is
// above 0: data[i] *= sqrt(coverage[i]) (in double, stored as float).
void CoverageAttenuate(float* data, float const* coverage, int n);
void CoverageAttenuate(float* data, short const* coverage, int n);

// A position in a pixel frame.
class TwoDPoint {
public:
    double X;
    double Y;

    TwoDPoint() {}  // X and Y are left unset
    TwoDPoint(TwoDPoint const& p) = default;

    // (X * f, Y * f) as a new point.
    TwoDPoint operator*(double f) const;
    // Adds p component-wise; returns this point.
    TwoDPoint& operator+=(TwoDPoint const& p);
    // Divides both components by d; returns this point.
    TwoDPoint& operator/=(double d);
    TwoDPoint& operator=(TwoDPoint const& p) = default;
    // Sets both components to v; returns this point.
    TwoDPoint& operator=(double v);
};

// ---- pixel regions ----

// A list of integer pixel rectangles sharing one detector size. The head of a
// list is owned by its holder and its own rectangle is unused; the rectangles
// after it, linked through next_box in the order they were added, are owned by
// the list and freed by remove(). Rectangles are given 1-based inclusive
// (l..r columns, b..t rows) and stored 0-based half-open: [l-1, r) x [b-1, t).
class box {
public:
    int left;        // first column, 0-based, inclusive
    int right;       // end column, exclusive
    int bottom;      // first row, 0-based, inclusive
    int top;         // end row, exclusive
    box* next_box;   // next rectangle of the list, or null

    // Detector size shared by all lists; ImageSizeSet is 1 once it was set.
    static int ImageX;
    static int ImageY;
    static int ImageSizeSet;

    box();  // an empty list head
    box(int l, int r, int b, int t);
    ~box();  // frees nothing: the rectangles of a list are freed by remove()
    box(box const&) = delete;
    box& operator=(box const&) = delete;

    // Sets this rectangle from 1-based inclusive bounds and clears next_box.
    void initialize(int l, int r, int b, int t);
    // Appends a rectangle, 1-based inclusive bounds, at the end of the list.
    void add_box(int l, int r, int b, int t);
    // 1 when left <= x < right and bottom <= y < top, else 0.
    int inside(double x, double y) const;
    // 1 when a rectangle after the head holds (x, y), else 0. Negative
    // coordinates count as 0; once the detector size is set, a coordinate
    // above size - 1 counts as (size - 1) * 0.999.
    int inside_all(double x, double y) const;
    // Frees every rectangle after the head, leaving the list empty.
    void remove();
    // Sets the detector size of all lists.
    static void setImageSize(int x, int y);
    // -1 when no size was set, 1 when (x, y) is the stored size, else 0.
    static int checkImageSize(int x, int y);
};

#endif
