#ifndef FLUXWRIGHT_FIELD_MODEL_H
#define FLUXWRIGHT_FIELD_MODEL_H

// The known truth behind a sample field: random numbers that come out the same
// with every standard library, the point-spread function and its integral over
// a pixel, and the geometry of a TAN (optionally TAN-SIP) image. Shared by the
// field generator and the scorer, so that both see one model.
//
// Coordinates: "FITS" positions have the first pixel centred at 1.0; "local"
// positions are 0-based with pixel k covering [k, k+1), so FITS = local + 0.5.
// Sky positions and CD terms are in degrees.

#include <fitsio.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace fieldkit {

// Uniform and normal deviates from std::mt19937_64, whose sequence the C++
// standard fixes; the transforms to doubles are our own, so a seed gives the
// same numbers whatever the library's distributions do.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    // Uniform in [0, 1), 53 random bits.
    double uniform();
    // Uniform in [lo, hi).
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Standard normal deviate (polar Box-Muller).
    double normal();

private:
    std::mt19937_64 engine_;
    bool have_spare_ = false;
    double spare_ = 0.0;
};

enum class PsfKind { Gaussian, Lobe };

// A circular Gaussian core of width `sigma` (pixels) and, for Lobe, a second
// Gaussian of width `lobe_sigma` holding `lobe_fraction` of the flux, centred
// (lobe_dx, lobe_dy) pixels from the core. Unit total flux.
struct Psf {
    PsfKind kind = PsfKind::Gaussian;
    double sigma = 1.0;
    double lobe_fraction = 0.0;
    double lobe_dx = 0.0;
    double lobe_dy = 0.0;
    double lobe_sigma = 1.0;

    // The same PSF with every width multiplied by factor.
    Psf widened(double factor) const;
    // Flux in the rectangle [x0, x1) x [y0, y1), relative to the source.
    double box_flux(double x0, double x1, double y0, double y1) const;
    // Flux of a source at local position (cx, cy) in local pixel (qx, qy).
    double pixel_flux(int qx, int qy, double cx, double cy) const;
    // Derivatives of pixel_flux with respect to cx and cy.
    void pixel_gradient(int qx, int qy, double cx, double cy, double* dcx, double* dcy) const;
    // Distance in pixels beyond which the PSF holds no flux worth rendering.
    double reach() const;
};

// The PSF valid in each region of a grid of grid x grid equal regions of a
// detector: region (gx, gy) has every width multiplied by
// 1 + width_step * (gy * grid + gx).
struct PsfMap {
    Psf psf;
    int grid = 1;
    double width_step = 0.0;
    int width = 0;  // detector size in pixels
    int height = 0;

    int regions() const { return grid * grid; }
    // Region of a local position (clamped to the detector).
    int region_at(double lx, double ly) const;
    Psf region_psf(int region) const;
    // First local column and row of a region and its size.
    void region_bounds(int region, int* x0, int* y0, int* nx, int* ny) const;
};

// Oversampled PRF of a PSF as the program samples it: n x n samples, n odd,
// `factor` samples per pixel; sample (x, y) holds the flux of a pixel whose
// centre lies ((x + 0.5 - n/2) / factor, (y + 0.5 - n/2) / factor) pixels
// from the source, scaled so that the one-phase sub-grid of the central
// sample sums to 1. Row order (index n * y + x).
std::vector<double> make_prf(Psf const& psf, int factor, int extent_pixels, int* n);

// SIP distortion terms (FITS convention): pixel u to undistorted u + A,
// v + B, about the reference pixel; AP, BP the fitted inverse.
struct Sip {
    static constexpr int kMaxOrder = 9;
    int a_order = 0, b_order = 0, ap_order = 0, bp_order = 0;
    double a[10][10] = {}, b[10][10] = {}, ap[10][10] = {}, bp[10][10] = {};
};

// Sum of K[p][q] dx^p dy^q over p + q <= order.
double sip_sum(double const (&k)[10][10], int order, double dx, double dy);

// Gnomonic projection with a CD matrix and optional SIP terms.
struct Frame {
    double crval1 = 0.0, crval2 = 0.0;
    double crpix1 = 0.0, crpix2 = 0.0;
    double cd[4] = {1.0, 0.0, 0.0, 1.0}; // CD1_1, CD1_2, CD2_1, CD2_2
    bool has_sip = false;
    Sip sip;
    int width = 0, height = 0;

    // Undistorted FITS pixel to sky and back (no SIP).
    void linear_to_sky(double u, double v, double* ra, double* dec) const;
    // False when the point lies on the far hemisphere.
    bool sky_to_linear(double ra, double dec, double* u, double* v) const;
    // FITS pixel through A, B to the undistorted pixel.
    void undistort(double x, double y, double* u, double* v) const;
    // Exact inverse of undistort (Newton iteration on A, B).
    void distort_exact(double u, double v, double* x, double* y) const;
    // The header's inverse: undistorted pixel through AP, BP.
    void distort_fitted(double u, double v, double* x, double* y) const;

    // Local position (0-based) to sky, and sky to local through the exact
    // inverse of the distortion.
    void local_to_sky(double lx, double ly, double* ra, double* dec) const;
    bool sky_to_local(double ra, double dec, double* lx, double* ly) const;
};

// Fits AP, BP of the given order to invert A, B over the frame's pixels
// (with a margin) and returns the largest residual in pixels.
double fit_inverse_sip(Frame* frame, int order);

// Least-squares solution of the m x n system rows * x = rhs (row-major
// rows), by Householder reflections. m >= n.
std::vector<double> least_squares(std::vector<double> rows, std::vector<double> rhs, int m, int n);

// Writes the world coordinate keywords of a frame into an open FITS header;
// reads them back (the CTYPE1 suffix "-SIP" decides has_sip). Both return
// the CFITSIO status (0 on success).
int write_frame_keywords(fitsfile* fits, Frame const& frame);
int read_frame_keywords(fitsfile* fits, Frame* frame);

} // namespace fieldkit

#endif
