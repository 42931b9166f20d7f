#include "pixel_kernels.h"

#include <algorithm>

// Each kernel is compiled for x86-64 as a whole and again with the 256-bit
// (AVX2) and 512-bit (AVX-512) vector instructions added; the loader picks the
// version for the processor once. (Instruction sets, not processor levels:
// the inline helpers below are inlined only into a version of the
// same processor level.) Fused multiply-adds stay off in every version (the
// project builds with -ffp-contract=off), so all of them compute the same bits.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FLUXWRIGHT_VECTOR_KERNEL __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define FLUXWRIGHT_VECTOR_KERNEL
#endif

namespace pixel_kernels {

namespace {

// Returns sum plus term(k) for k = 0 to n - 1, added in that order. term must
// depend on k alone (it is evaluated for several k at once).
template <class Term>
FLUXWRIGHT_KERNEL_PART double add_in_order(int n, double sum, Term term)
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
FLUXWRIGHT_KERNEL_PART double add_single_source_chi2(int n, double const* value, double const* data, double const* variance,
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

// Adds to *s the terms of pixels 0 to n - 1 of the flux solution's sums,
// each in pixel order; residual(k), model(k) and variance(k) give R, P and w
// of pixel k.
template <bool kBackground, class Residual, class Model, class Variance>
FLUXWRIGHT_KERNEL_PART void add_source_sums(int n, Residual residual, Model model, Variance variance, SourceSums* s)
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

} // namespace

FLUXWRIGHT_VECTOR_KERNEL
void render_box(double const* s00, double const* s10, double const* s01, double const* s11, std::ptrdiff_t stride,
                int fitX, int fitY, Weights w, double scale, double* out)
{
    for (int r = 0; r < fitY; ++r, out += fitX) {
        // Each pixel on its own: the runs can be read several at once.
#pragma omp simd
        for (int c = 0; c < fitX; ++c)
            out[c] = bilinear(s00[c], s10[c], s01[c], s11[c], w.w00, w.w10, w.w01, w.w11) * scale;
        s00 += stride;
        s10 += stride;
        s01 += stride;
        s11 += stride;
    }
}

FLUXWRIGHT_VECTOR_KERNEL
void scale_values(std::size_t n, double const* in, double factor, double* out)
{
#pragma omp simd
    for (std::size_t k = 0; k < n; ++k)
        out[k] = in[k] * factor;
}

FLUXWRIGHT_VECTOR_KERNEL
double add_chi2_terms(int n, double const* value, double const* data, double const* variance, bool fit_background,
                      double background, double sum)
{
    return fit_background ? add_single_source_chi2<true>(n, value, data, variance, background, sum)
                          : add_single_source_chi2<false>(n, value, data, variance, background, sum);
}

FLUXWRIGHT_VECTOR_KERNEL
double add_model_chi2_terms(int n, double const* data, double const* model, double const* variance,
                            double const* model_variance, double sum)
{
    auto const term = [data, model](int k, double w) {
        double const d = data[k] - model[k];
        return d * d / w;
    };
    if (model_variance)
        return add_in_order(n, sum, [&](int k) { return term(k, variance[k] + model_variance[k]); });
    return add_in_order(n, sum, [&](int k) { return term(k, variance[k]); });
}

FLUXWRIGHT_VECTOR_KERNEL
void add_flux_sums(int n, double const* value, double const* data, double const* others, double const* variance,
                   bool fit_background, SourceSums* s)
{
    auto const P = [value](int k) { return value[k]; };
    auto const W = [variance](int k) { return variance[k]; };
    auto const D = [data](int k) { return data[k]; };
    auto const R = [data, others](int k) { return data[k] - others[k]; };
    if (fit_background) {
        if (others)
            add_source_sums<true>(n, R, P, W, s);
        else
            add_source_sums<true>(n, D, P, W, s);
    } else if (others) {
        add_source_sums<false>(n, R, P, W, s);
    } else {
        add_source_sums<false>(n, D, P, W, s);
    }
}

} // namespace pixel_kernels
