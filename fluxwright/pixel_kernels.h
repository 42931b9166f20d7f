// The work per pixel of a chi-squared evaluation: the rendering of a source's
// model from its PRF samples, and the running sums over the fit pixels of a
// box, formed term by term in pixel order. The fits depend on these sums to the last bit, so each is one
// running sum as a plain loop would make it; what is gained is that the terms
// themselves (with their divisions) are worked out a block at a time, several
// at once in vector instructions, while the additions follow in order. Every
// term is computed by the same operations as in a plain loop, so the sums
// keep their bits on every instruction set.
#ifndef FLUXWRIGHT_PIXEL_KERNELS_H
#define FLUXWRIGHT_PIXEL_KERNELS_H

#include <algorithm>

namespace pixel_kernels {

// A model value of the PRF between four samples: lower-left, right, above and
// diagonal, with the weights of the source's phase.
inline double bilinear(double s00, double s10, double s01, double s11, double w00, double w10, double w01, double w11)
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
    for (int j = 0; j < n; ++j)
        differ |= map[j] ^ j;
    return differ == 0;
}

// Returns sum plus term(k) for k = 0 to n - 1, added in that order. term must
// depend on k alone (it is evaluated for several k at once).
template <class Term>
double add_in_order(int n, double sum, Term term)
{
    double t[kBlock];
    for (int k0 = 0; k0 < n; k0 += kBlock) {
        int const m = std::min(kBlock, n - k0);
#pragma omp simd
        for (int c = 0; c < m; ++c)
            t[c] = term(k0 + c);
        for (int c = 0; c < m; ++c)
            sum += t[c];
    }
    return sum;
}

// Returns sum plus the chi-squared terms of a source alone over n fit pixels
// that are its box pixels in order: data, variance and its model `value`; the
// model of a pixel is that of a cleared model of the fit pixels to which the
// source's value and then the background (when fitted) are added.
template <bool kBackground>
double add_single_source_chi2(int n, double const* value, double const* data, double const* variance,
                              double background, double sum)
{
    return add_in_order(n, sum, [=](int k) {
        double model = 0.0 + value[k];
        if (kBackground)
            model += background;
        double const d = data[k] - model;
        return d * d / variance[k];
    });
}

// The three sums of a source's linear flux solution over its model P and the
// residual R (the data less the other sources) with variance w: R P/w, P^2/w
// and, with the background, P/w.
struct SourceSums {
    double SH1 = 0.0, H1_2 = 0.0, H1I = 0.0;
};

// Adds to *s the terms of pixels 0 to n - 1, each sum in pixel order;
// residual(k), model(k) and variance(k) give R, P and w of pixel k.
template <bool kBackground, class Residual, class Model, class Variance>
void add_source_sums(int n, Residual residual, Model model, Variance variance, SourceSums* s)
{
    SourceSums sums = *s;
    double rp[kBlock], pp[kBlock], p1[kBlock];
    for (int k0 = 0; k0 < n; k0 += kBlock) {
        int const m = std::min(kBlock, n - k0);
#pragma omp simd
        for (int c = 0; c < m; ++c) {
            double const R = residual(k0 + c);
            double const P = model(k0 + c);
            double const w = variance(k0 + c);
            rp[c] = R * P / w;
            pp[c] = P * P / w;
            if (kBackground)
                p1[c] = P / w;
        }
        for (int c = 0; c < m; ++c) {
            sums.SH1 += rp[c];
            sums.H1_2 += pp[c];
            if (kBackground)
                sums.H1I += p1[c];
        }
    }
    *s = sums;
}

} // namespace pixel_kernels

#endif
