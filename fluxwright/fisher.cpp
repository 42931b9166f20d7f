// The uncertainties of a fit: one Fisher matrix over every parameter the fit
// solved (the FIF position and the flux of every source of the chain, and the
// common background when it is fitted), inverted, its diagonal and x-y
// elements published into the sources.

#include "fluxwright_classes.h"

#include <cmath>
#include <cstdio>

namespace {

// Derivatives of the local position in image slot n_image with respect to
// the FIF position: {dlx/dgx, dlx/dgy, dly/dgx, dly/dgy}, by central
// differences through the transformation itself, so that the pixel-scale
// ratio, the rotation (with its sign) and any distortion of the image are
// those the fit used. False when a position cannot be projected.
bool local_jacobian(TwoDPoint const& g, int n_image, double J[4])
{
    constexpr double h = 0.5; // FIF pixels; exact for mappings up to quadratic
    TwoPlane_Transformation& t = *PointSource::MyTwoPlaneTransform;
    double xp[2], xm[2], yp[2], ym[2];
    if (t.InverseTransform(g.X + h, g.Y, &xp[0], &xp[1], n_image) ||
        t.InverseTransform(g.X - h, g.Y, &xm[0], &xm[1], n_image) ||
        t.InverseTransform(g.X, g.Y + h, &yp[0], &yp[1], n_image) ||
        t.InverseTransform(g.X, g.Y - h, &ym[0], &ym[1], n_image))
        return false;
    J[0] = (xp[0] - xm[0]) / (2 * h);
    J[1] = (yp[0] - ym[0]) / (2 * h);
    J[2] = (xp[1] - xm[1]) / (2 * h);
    J[3] = (yp[1] - ym[1]) / (2 * h);
    return std::isfinite(J[0]) && std::isfinite(J[1]) && std::isfinite(J[2]) && std::isfinite(J[3]);
}

double signed_root(double v) { return v > 0 ? std::sqrt(v) : (v < 0 ? -std::sqrt(-v) : v); }

// A source whose flux is not positive has no measurable position: it takes
// no part in the matrix. Any positive flux counts, whatever the unit of the
// images (a fixed floor such as 1e-11 would take every source of images in
// erg/s/cm^2/A).
bool measurable(PointSource const& S) { return S.Flux > 0.0; }

} // namespace

void FisherMatrix::resize(int n)
{
    n_ = n;
    values_.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
}

int FisherMatrix::SourceIndex(int source) const
{
    return source >= 0 && source < static_cast<int>(first_.size()) ? first_[static_cast<std::size_t>(source)] : -1;
}

void FisherMatrix::Build(Fitting const& fit, std::vector<PointSource*> const& sources)
{
    // Parameter indexes: x, y, flux of each measurable source in chain order,
    // then the background.
    first_.assign(sources.size(), -1);
    own_.assign(sources.size(), OwnSums());
    int n = 0;
    for (std::size_t l = 0; l < sources.size(); ++l)
        if (measurable(*sources[l])) {
            first_[l] = n;
            n += 3;
        }
    background_ = fit.do_background_fitting && n > 0 ? n : -1;
    resize(background_ >= 0 ? n + 1 : n);
    if (n == 0)
        return;

    PRF_ARRAY const& prf = *PointSource::PRF_Array;
    std::size_t const m = sources.size();
    for (int i = 0; i < N_Images; ++i) {
        int const pixels = fit.FitArea[i];
        if (pixels <= 0)
            continue;
        // Each parameter's derivative of the model on every fit pixel of
        // the image: x and y (per FIF pixel) and flux of each source.
        std::size_t const np = static_cast<std::size_t>(pixels);
        derivative_.assign(static_cast<std::size_t>(n) * np, 0.0);
        double const* w = fit.Sigmas[i];
        for (std::size_t l = 0; l < m; ++l) {
            PointSource const& S = *sources[l];
            int const p = first_[l];
            double J[4];
            if (p < 0 || !local_jacobian(S.GlobalPS, i, J))
                continue;
            double const F = S.Flux;
            double* dx = &derivative_[static_cast<std::size_t>(p) * np];
            double* dy = dx + np;
            double* df = dy + np;
            // The sums of the source's own 3 x 3 block, over its box pixels.
            double sX = 0, sY = 0, sXY = 0, sF = 0, sXF = 0, sYF = 0;
            for (int j = 0; j < S.fitX * S.fitY; ++j) {
                int const k = S.PS2FitMap[i][j];
                if (k < 0)
                    continue;
                // The unit model moves opposite to the source: per image
                // pixel of source motion it changes by -R times its
                // derivative per PRF sample. G is that change per FIF pixel
                // of source motion.
                double const dX = -prf.iPRFPixelRatioX * S.PSImageXDerivative[i][j];
                double const dY = -prf.iPRFPixelRatioY * S.PSImageYDerivative[i][j];
                double const Gx = dX * J[0] + dY * J[2];
                double const Gy = dX * J[1] + dY * J[3];
                double const P = S.PSImage[i][j];
                sX += Gx * Gx / w[k];
                sY += Gy * Gy / w[k];
                sXY += Gx * Gy / w[k];
                sF += P * P / w[k];
                sXF += Gx * P / w[k];
                sYF += Gy * P / w[k];
                dx[k] = F * Gx;
                dy[k] = F * Gy;
                df[k] = P / F;
            }
            own_[static_cast<std::size_t>(l)].add(sX, sY, sXY, sF, sXF, sYF);
        }
        // The terms between different sources, and with the background.
        for (int a = 0; a < n; ++a) {
            double const* da = &derivative_[static_cast<std::size_t>(a) * np];
            for (int b = (a / 3 + 1) * 3; b < n; ++b) {
                double const* db = &derivative_[static_cast<std::size_t>(b) * np];
                double sum = 0.0;
                for (std::size_t k = 0; k < np; ++k)
                    sum += da[k] * db[k] / w[k];
                at(a, b) += sum;
            }
            if (background_ >= 0) {
                double sum = 0.0;
                for (std::size_t k = 0; k < np; ++k)
                    sum += da[k] / w[k];
                at(a, background_) += sum;
            }
        }
        if (background_ >= 0)
            for (std::size_t k = 0; k < np; ++k)
                at(background_, background_) += 1 / w[k];
    }
    // The own blocks: the position terms scale with the flux squared, the
    // flux term with its inverse (the rendered model holds the flux).
    for (std::size_t l = 0; l < m; ++l) {
        int const p = first_[l];
        if (p < 0)
            continue;
        OwnSums const& o = own_[l];
        double const F = sources[l]->Flux;
        at(p, p) = o.X * (F * F);
        at(p + 1, p + 1) = o.Y * (F * F);
        at(p, p + 1) = o.XY * (F * F);
        at(p + 2, p + 2) = o.F * (1 / (F * F));
        at(p, p + 2) = o.XF;
        at(p + 1, p + 2) = o.YF;
    }
    for (int a = 0; a < n_; ++a)
        for (int b = a + 1; b < n_; ++b)
            at(b, a) = at(a, b);
}

void FisherMatrix::OwnSums::add(double x, double y, double xy, double f, double xf, double yf)
{
    X += x;
    Y += y;
    XY += xy;
    F += f;
    XF += xf;
    YF += yf;
}

bool FisherMatrix::Invert()
{
    if (n_ == 0)
        return false;
    for (double v : values_)
        if (!std::isfinite(v))
            return false;
    if (n_ == 3)
        return invert3();
    // Gauss-Jordan elimination with partial pivoting; a pivot that is 0, or
    // negligible beside the largest diagonal element, makes the matrix
    // singular.
    double largest = 0.0;
    for (int a = 0; a < n_; ++a)
        largest = std::max(largest, std::fabs(at(a, a)));
    if (!(largest > 0))
        return false;
    inverse_.assign(values_.size(), 0.0);
    for (int a = 0; a < n_; ++a)
        inverse_[cell(a, a)] = 1.0;
    std::vector<double>& m = values_;
    auto entry = [this](std::vector<double>& v, int r, int c) -> double& { return v[cell(r, c)]; };
    for (int c = 0; c < n_; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n_; ++r)
            if (std::fabs(entry(m, r, c)) > std::fabs(entry(m, pivot, c)))
                pivot = r;
        double const p = entry(m, pivot, c);
        if (!(std::fabs(p) > 1e-14 * largest))
            return false;
        if (pivot != c)
            for (int k = 0; k < n_; ++k) {
                std::swap(entry(m, c, k), entry(m, pivot, k));
                std::swap(entry(inverse_, c, k), entry(inverse_, pivot, k));
            }
        for (int k = 0; k < n_; ++k) {
            entry(m, c, k) /= p;
            entry(inverse_, c, k) /= p;
        }
        for (int r = 0; r < n_; ++r) {
            if (r == c)
                continue;
            double const f = entry(m, r, c);
            if (f == 0)
                continue;
            for (int k = 0; k < n_; ++k) {
                entry(m, r, k) -= f * entry(m, c, k);
                entry(inverse_, r, k) -= f * entry(inverse_, c, k);
            }
        }
    }
    values_.swap(inverse_);
    for (double v : values_)
        if (!std::isfinite(v))
            return false;
    return true;
}

bool FisherMatrix::invert3()
{
    double const dX = at(0, 0), dY = at(1, 1), dXY = at(0, 1), dF = at(2, 2), dXF = at(0, 2), dYF = at(1, 2);
    double const Det = dX * dY * dF - dX * dYF * dYF - dF * dXY * dXY + 2 * dXY * dXF * dYF - dY * dXF * dXF;
    if (!(Det != 0) || !std::isfinite(Det))
        return false;
    double const v[3][3] = {{(dY * dF - dYF * dYF) / Det, (dXF * dYF - dXY * dF) / Det, (dXY * dYF - dY * dXF) / Det},
                            {0, (dX * dF - dXF * dXF) / Det, (dXY * dXF - dX * dYF) / Det},
                            {0, 0, (dX * dY - dXY * dXY) / Det}};
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b)
            at(a, b) = at(b, a) = v[a][b];
    return true;
}

void FisherMatrix::Publish(std::vector<PointSource*> const& sources, bool inverted) const
{
    for (std::size_t l = 0; l < sources.size(); ++l) {
        PointSource& S = *sources[l];
        int const p = first_[l];
        if (p < 0) {
            // No flux to measure: no uncertainties. A flux that had been
            // turned negative with its error kept negative is turned back.
            S.backupGlobalPS = 0.0;
            S.XY = 0;
            if (S.backupFlux < 0)
                S.Flux = -S.Flux;
            else
                S.backupFlux = 0;
            continue;
        }
        if (inverted) {
            double const vx = at(p, p), vy = at(p + 1, p + 1), vf = at(p + 2, p + 2);
            S.backupGlobalPS.X = vx > 0 ? std::sqrt(vx) : 0;
            S.backupGlobalPS.Y = vy > 0 ? std::sqrt(vy) : 0;
            S.backupFlux = vf > 0 ? std::sqrt(vf) : 0;
            // The x-y element of the inverse: the covariance of x and y.
            S.XY = signed_root(at(p, p + 1));
        } else {
            // A singular matrix: each source's own terms alone, and the
            // x-y covariance to first order in the correlation.
            OwnSums const& o = own_[l];
            double const F = S.Flux;
            double const dX = o.X * (F * F), dY = o.Y * (F * F), dF = o.F * (1 / (F * F));
            S.backupGlobalPS.X = dX > 0 ? 1 / std::sqrt(dX) : 0;
            S.backupGlobalPS.Y = dY > 0 ? 1 / std::sqrt(dY) : 0;
            double const xy = (dX > 0 && dY > 0) ? -(o.XY * (F * F)) / dX / dY : 0;
            S.XY = signed_root(std::isfinite(xy) ? xy : 0);
            S.backupFlux = dF > 0 ? 1 / std::sqrt(dF) : 0;
        }
    }
}

void Fitting::ComputeUncertainties(PointSource* PS)
{
    std::vector<PointSource*> const sources = walk(PS);
    if (static_cast<int>(sources.size()) != N_PS)
        return;
    fisher_.Build(*this, sources);
    bool const inverted = fisher_.Invert();
    // The errors go where the fitting keeps the previous position and flux
    // (backupGlobalPS, backupFlux): the fit is over, and the results table
    // reads them there.
    fisher_.Publish(sources, inverted);
    if (Stat.I_Debug && Stat.I_Verbose)
        for (PointSource* S : sources)
            if (S->backupGlobalPS.Y == 0 || S->backupGlobalPS.X == 0 || iznand(S->XY))
                DebugPause();
}
