// The allowed region of a source's centre in every image slot of a detection.

#include "fluxwright_classes.h"

#include <cmath>
#include <new>

namespace {

// Centre of the pixel that holds a local coordinate (pixel k covers [k, k+1)).
double pixel_centre(double v) { return std::floor(v) + 0.5; }

// Moves v, found below lo, inside [lo, hi): a relative 0.1% of the bound
// inside, so that a round trip through the FIF does not land on the bound
// again. Far from the origin that step can cross the whole region (or a
// negative v can leave it below lo); the midpoint is taken then.
double clamp_above(double v, double lo, double hi)
{
    double const moved = lo * (v > 0 ? 1.001 : 0.999);
    return (moved >= lo && moved < hi) ? moved : 0.5 * (lo + hi);
}

// The same for v found at or above hi.
double clamp_below(double v, double lo, double hi)
{
    double const moved = hi * (v > 0 ? 0.999 : 1.001);
    return (moved >= lo && moved < hi) ? moved : 0.5 * (lo + hi);
}

} // namespace

border::border()
    : allocation_failed(0), N_Users(1), bottomY(nullptr), topY(nullptr), leftX(nullptr), rightX(nullptr),
      CenterX(nullptr), CenterY(nullptr)
{
    std::size_t const slots = MAX_N_Images > 0 ? static_cast<std::size_t>(MAX_N_Images) : 1;
    double** arrays[] = {&CenterX, &CenterY, &bottomY, &topY, &leftX, &rightX};
    for (double** a : arrays)
        *a = new (std::nothrow) double[slots]();
    for (double** a : arrays)
        if (!*a)
            allocation_failed = 1;
    if (allocation_failed)
        object::Stat.PrintErrorMessage(1, "memory allocation for border failed", code::MAIN_PROGRAM | code::MALLOC_FAILED);
}

border::~border()
{
    for (double* a : {CenterX, CenterY, bottomY, topY, leftX, rightX})
        delete[] a;
}

void border::Increment() { ++N_Users; }

int border::Decrement() { return --N_Users == 0 ? 1 : 0; }

void border::Initialize(double localX, double localY, int fitX, int fitY, PRF_ARRAY* PRF_Array, int n)
{
    CenterX[n] = pixel_centre(localX);
    CenterY[n] = pixel_centre(localY);
    double const hx = (PRF_Array->PRF_X * 0.5 - 1.0) * PRF_Array->InversePRFPixelRatioX;
    double const hy = (PRF_Array->PRF_Y * 0.5 - 1.0) * PRF_Array->InversePRFPixelRatioY;
    leftX[n] = fitX * 0.5 + CenterX[n] - hx;
    rightX[n] = (CenterX[n] - fitX * 0.5) + hx;
    bottomY[n] = fitY * 0.5 + CenterY[n] - hy;
    topY[n] = (CenterY[n] - fitY * 0.5) + hy;
}

int border::move_within(double* x, double* y, int n)
{
    int inside = 1;
    if (*x < leftX[n]) {
        *x = clamp_above(*x, leftX[n], rightX[n]);
        inside = 0;
    }
    if (*x >= rightX[n]) {
        *x = clamp_below(*x, leftX[n], rightX[n]);
        inside = 0;
    }
    if (*y < bottomY[n]) {
        *y = clamp_above(*y, bottomY[n], topY[n]);
        inside = 0;
    }
    if (*y >= topY[n]) {
        *y = clamp_below(*y, bottomY[n], topY[n]);
        inside = 0;
    }
    return inside;
}

int border::CheckWithinMaxShift(double x, double y, double shiftx, double shifty, int n)
{
    return (CenterX[n] - shiftx * 0.5 <= x && x <= CenterX[n] + shiftx * 0.5 && CenterY[n] - shifty * 0.5 <= y &&
            y <= CenterY[n] + shifty * 0.5)
               ? 1
               : 0;
}

int border::CheckWithinFittingArea(double x, double y, int fitx, int fity, int n)
{
    return CheckWithinMaxShift(x, y, fitx, fity, n);
}
