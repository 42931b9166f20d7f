// The work per pixel of a chi-squared evaluation: the rendering of a source's
// model from its PRF samples, and the running sums over the fit pixels of a
// box, formed term by term in pixel order. The fits depend on these sums to the last bit, so each is one
// running sum as a plain loop would make it; what is gained is that the terms
// themselves (with their divisions) are worked out a block at a time, several
// at once in vector instructions, while the additions follow in order. Every
// term is computed by the same operations as in a plain loop, so the sums
// keep their bits on every instruction set.
//
// The kernels over whole boxes (render_box, scale_values, add_chi2_terms,
// add_model_chi2_terms and add_flux_sums) are built for several instruction sets, and the program
// takes the widest the processor has when it starts: a build for any x86-64
// runs them with the vector instructions of the machine, with the same bits.
#ifndef FLUXWRIGHT_PIXEL_KERNELS_H
#define FLUXWRIGHT_PIXEL_KERNELS_H

#include <cstddef>

// The helpers of the kernels go into each kernel whole, so that every
// version of a kernel (see pixel_kernels.cpp) has its own copy, built for its
// instruction set, and not a call into one built for any x86-64.
#if defined(__GNUC__) || defined(__clang__)
#define FLUXWRIGHT_KERNEL_PART inline __attribute__((always_inline))
#else
#define FLUXWRIGHT_KERNEL_PART inline
#endif

namespace pixel_kernels {

// A model value of the PRF between four samples: lower-left, right, above and
// diagonal, with the weights of the source's phase.
FLUXWRIGHT_KERNEL_PART double bilinear(double s00, double s10, double s01, double s11, double w00, double w10, double w01, double w11)
{
    return s00 * w00 + s10 * w10 + s01 * w01 + s11 * w11;
}

// Pixels whose terms are worked out together before they are added.
constexpr int kBlock = 32;

// True when map[j] == j for j = 0 to n - 1: box pixel j is fit pixel j.
inline bool is_identity(int const* map, int n)
{
    // The differing bits of every pixel together: a reduction the compiler
    // turns into vector instructions, where a running boolean stays scalar.
    int differ = 0;
#pragma omp simd reduction(| : differ)
    for (int j = 0; j < n; ++j)
        differ |= map[j] ^ j;
    return differ == 0;
}

// The three sums of a source's linear flux solution over its model P and the
// residual R (the data less the other sources) with variance w: R P/w, P^2/w
// and, with the background, P/w.
struct SourceSums {
    double SH1 = 0.0, H1_2 = 0.0, H1I = 0.0;
};

// The weights of the four samples around a model value (see bilinear).
struct Weights {
    double w00, w10, w01, w11;
};

// Renders fitY rows of fitX pixels into out, row after row: pixel c of a row
// is bilinear(s00[c], s10[c], s01[c], s11[c], w) * scale, and the four runs of
// samples of the next row lie `stride` samples further.
void render_box(double const* s00, double const* s10, double const* s01, double const* s11, std::ptrdiff_t stride,
                int fitX, int fitY, Weights w, double scale, double* out);

// out[k] = in[k] * factor for k = 0 to n - 1; out may be in.
void scale_values(std::size_t n, double const* in, double factor, double* out);

// Returns sum plus the chi-squared terms of a source alone over n fit pixels
// that are its box pixels in order, added in that order: data, variance and
// its model `value`; the model of a pixel is that of a cleared model of the
// fit pixels to which the source's value and then the background (when
// fitted) are added.
double add_chi2_terms(int n, double const* value, double const* data, double const* variance, bool fit_background,
                      double background, double sum);

// Returns sum plus (data - model)^2 / variance for pixels 0 to n - 1, in that
// order; the variance of a pixel is variance[k], plus model_variance[k] unless
// that is null.
double add_model_chi2_terms(int n, double const* data, double const* model, double const* variance,
                            double const* model_variance, double sum);

// Adds to *s the terms of the flux solution's sums of pixels 0 to n - 1, each
// sum in pixel order: the model P of a pixel is value[k], its residual R is
// data[k] less others[k] (data[k] when others is null) and its variance w is
// variance[k].
void add_flux_sums(int n, double const* value, double const* data, double const* others, double const* variance,
                   bool fit_background, SourceSums* s);

} // namespace pixel_kernels

#endif
