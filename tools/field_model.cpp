/*
 * Turns source positions into pixel fluxes and sky coordinates into pixel coordinates, and back,
 * in closed form wherever the maths allows. Fluxes come from products of error functions, so
 * PsfMap picks a region's widened Psf and box_flux integrates it without numerical quadrature.
 * Positions pass from local to FITS pixels by a half-pixel shift, then through the SIP
 * polynomials, then the CD matrix and the tangent projection; sky_to_local runs the same chain
 * backwards. The forward terms, reference pixel, image size and has_sip must be set before
 * fit_inverse_sip, and that must run before distort_fitted or write_frame_keywords can use AP and
 * BP.
 */
#include "field_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace fieldkit {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Normal cumulative distribution and density.
double cdf(double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); }
double pdf(double t) { return std::exp(-0.5 * t * t) / std::sqrt(2.0 * kPi); }

// Flux of a unit circular Gaussian of width s centred at the origin in
// [x0, x1) x [y0, y1).
double gauss_box(double s, double x0, double x1, double y0, double y1)
{
    // A circular Gaussian separates into x and y, so the flux is the product of two
    // one-dimensional fractions. With s = 1 and the box [-0.5, 0.5) on both axes each factor is
    // about 0.383, giving about 0.147. The width s must not be zero.
    return (cdf(x1 / s) - cdf(x0 / s)) * (cdf(y1 / s) - cdf(y0 / s));
}

// Derivatives of gauss_box with respect to a shift of the Gaussian's centre
// (moving the centre by +d is moving the box by -d).
void gauss_box_gradient(double s, double x0, double x1, double y0, double y1, double* dx, double* dy)
{
    // Each derivative is the slope along one axis times the flux fraction along the other, and the
    // division by s comes from the chain rule. A box centred on the Gaussian has equal densities
    // at both edges, so its gradient is zero.
    double const fx = cdf(x1 / s) - cdf(x0 / s);
    double const fy = cdf(y1 / s) - cdf(y0 / s);
    *dx = -(pdf(x1 / s) - pdf(x0 / s)) / s * fy;
    *dy = -(pdf(y1 / s) - pdf(y0 / s)) / s * fx;
}

// d/ddx and d/ddy of sip_sum.
void sip_gradient(double const (&k)[10][10], int order, double dx, double dy, double* gx, double* gy)
{
    *gx = *gy = 0.0;
    for (int p = 0; p <= order; ++p) {
        for (int q = 0; p + q <= order; ++q) {
            // Without this guard the p = 0 term would evaluate pow(0, -1) at the reference column,
            // and zero times infinity is NaN. The test on q does the same for the reference row.
            if (p > 0)
                *gx += p * k[p][q] * std::pow(dx, p - 1) * std::pow(dy, q);
            if (q > 0)
                *gy += q * k[p][q] * std::pow(dx, p) * std::pow(dy, q - 1);
        }
    }
}

// Fills K[p][q] (p + q <= order) from the least-squares fit of
// target = sum c_pq (dx/scale)^p (dy/scale)^q over the sample points.
void fit_polynomial(double (&k)[10][10], int order, std::vector<double> const& dx, std::vector<double> const& dy,
                    std::vector<double> const& target, double scale)
{
    // The order of the terms fixes the column order of the system and is reused to put the
    // coefficients back. Order 2 gives (0,0), (0,1), (0,2), (1,0), (1,1), (2,0).
    std::vector<std::pair<int, int>> terms;
    for (int p = 0; p <= order; ++p)
        for (int q = 0; p + q <= order; ++q)
            terms.emplace_back(p, q);
    int const m = static_cast<int>(target.size());
    int const n = static_cast<int>(terms.size());
    // Offsets are divided by scale so that high powers stay comparable in size with low ones; raw
    // offsets of hundreds of pixels would leave the columns many orders of magnitude apart.
    std::vector<double> rows(static_cast<std::size_t>(m) * n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            rows[static_cast<std::size_t>(i) * n + j] =
                std::pow(dx[i] / scale, terms[j].first) * std::pow(dy[i] / scale, terms[j].second);
    std::vector<double> const c = least_squares(rows, target, m, n);
    // Clears the whole table first, so coefficients from an earlier fit of higher order cannot
    // survive.
    for (auto& row : k)
        std::fill(std::begin(row), std::end(row), 0.0);
    // Undoes the scaling: with scale 200, a fitted 0.4 for (2,0) becomes 0.4 / 40000 = 1e-5 per
    // pixel squared.
    for (int j = 0; j < n; ++j)
        k[terms[j].first][terms[j].second] = c[j] / std::pow(scale, terms[j].first + terms[j].second);
}

} // namespace

// The shift keeps the top 53 of 64 bits, which a double holds exactly, and the factor is 2^-53.
// The largest result is therefore 1 - 2^-53, and 1.0 cannot occur.
double Rng::uniform() { return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::normal()
{
    // Deviates are made in pairs and the second waits here for the next call. The engine thus
    // advances by a varying amount per call, and reordering calls to normal() and uniform()
    // changes the numbers that a seed yields.
    if (have_spare_) {
        have_spare_ = false;
        return spare_;
    }
    double u = 0.0, v = 0.0, s = 0.0;
    // Draws points in the square until one falls inside the unit circle. The centre is rejected
    // too, because log(0) and the division by s would fail there. Separate statements for u and v
    // keep their draw order fixed.
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    double const f = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * f;
    have_spare_ = true;
    return u * f;
}

Psf Psf::widened(double factor) const
{
    // The lobe's offset and flux share stay as they are, so the total flux remains 1 and the PSF
    // is not simply magnified.
    Psf p = *this;
    p.sigma *= factor;
    p.lobe_sigma *= factor;
    return p;
}

double Psf::box_flux(double x0, double x1, double y0, double y1) const
{
    double const core = gauss_box(sigma, x0, x1, y0, y1);
    if (kind == PsfKind::Gaussian)
        return core;
    // Moving the box by minus the lobe offset puts the lobe at the origin, where gauss_box expects
    // it. With lobe_dx = 1.2 the range [1, 2) becomes [-0.2, 0.8).
    double const lobe = gauss_box(lobe_sigma, x0 - lobe_dx, x1 - lobe_dx, y0 - lobe_dy, y1 - lobe_dy);
    return (1.0 - lobe_fraction) * core + lobe_fraction * lobe;
}

double Psf::pixel_flux(int qx, int qy, double cx, double cy) const
{
    // Pixel qx covers [qx, qx + 1), so a source at cx = 10.5 sees pixel 10 as [-0.5, 0.5).
    return box_flux(qx - cx, qx + 1 - cx, qy - cy, qy + 1 - cy);
}

void Psf::pixel_gradient(int qx, int qy, double cx, double cy, double* dcx, double* dcy) const
{
    double const x0 = qx - cx, x1 = qx + 1 - cx, y0 = qy - cy, y1 = qy + 1 - cy;
    gauss_box_gradient(sigma, x0, x1, y0, y1, dcx, dcy);
    if (kind == PsfKind::Gaussian)
        return;
    double lx = 0.0, ly = 0.0;
    // The lobe moves rigidly with the source, so its gradient mixes with the core's using the same
    // weights as the fluxes in box_flux. The core's gradient is already in the outputs and is
    // blended in place.
    gauss_box_gradient(lobe_sigma, x0 - lobe_dx, x1 - lobe_dx, y0 - lobe_dy, y1 - lobe_dy, &lx, &ly);
    *dcx = (1.0 - lobe_fraction) * *dcx + lobe_fraction * lx;
    *dcy = (1.0 - lobe_fraction) * *dcy + lobe_fraction * ly;
}

double Psf::reach() const
{
    // Eight widths from a component's centre is the cut-off. The lobe's is measured from the core,
    // so its offset is added: widths of 1 with an offset of (1.2, 0.6) give about 9.34 pixels.
    double r = 8.0 * sigma;
    if (kind == PsfKind::Lobe)
        r = std::max(r, std::hypot(lobe_dx, lobe_dy) + 8.0 * lobe_sigma);
    return r;
}

int PsfMap::region_at(double lx, double ly) const
{
    auto cell = [this](double v, int size) {
        // With grid 2 and size 400, 199.9 falls in cell 0 and 200 in cell 1; 450 gives 2 and is
        // clamped to 1, so positions off the detector take the nearest edge region.
        int const c = static_cast<int>(std::floor(v * grid / size));
        return std::clamp(c, 0, grid - 1);
    };
    return cell(ly, height) * grid + cell(lx, width);
}

// Region 0 keeps the base widths; with width_step 0.04, region 3 is 1.12 times as wide.
Psf PsfMap::region_psf(int region) const { return psf.widened(1.0 + width_step * region); }

void PsfMap::region_bounds(int region, int* x0, int* y0, int* nx, int* ny) const
{
    // Multiplying before dividing lets neighbouring regions share their edges, so they cover the
    // detector without gaps even when the size is not a multiple of grid. Width 400 in 3 regions
    // starts at 0, 133 and 266, with sizes 133, 133 and 134.
    int const gx = region % grid, gy = region / grid;
    *x0 = gx * width / grid;
    *y0 = gy * height / grid;
    *nx = (gx + 1) * width / grid - *x0;
    *ny = (gy + 1) * height / grid - *y0;
}

std::vector<double> make_prf(Psf const& psf, int factor, int extent_pixels, int* n_out)
{
    // An odd count puts one sample exactly on the source: factor 20 and extent 15 give 300, raised
    // to 301, and sample 150 then has offset 0.
    int n = factor * extent_pixels;
    if (n % 2 == 0)
        n += 1;
    std::vector<double> prf(static_cast<std::size_t>(n) * n);
    double const half = 0.5 * n;
    for (int y = 0; y < n; ++y) {
        double const dy = (y + 0.5 - half) / factor;
        for (int x = 0; x < n; ++x) {
            double const dx = (x + 0.5 - half) / factor;
            prf[static_cast<std::size_t>(n) * y + x] = psf.box_flux(dx - 0.5, dx + 0.5, dy - 0.5, dy + 0.5);
        }
    }
    // Unit sum on the one-phase sub-grid through the central sample.
    double sum = 0.0;
    // Samples one factor apart are whole pixels side by side, so their sum is the flux inside the
    // extent. For n = 301 and factor 20 they start at 150 % 20 = 10 and run to 290, 15 per axis.
    // The one divisor applies to all phases, so sums at other phases may differ slightly from 1.
    for (int y = (n / 2) % factor; y < n; y += factor)
        for (int x = (n / 2) % factor; x < n; x += factor)
            sum += prf[static_cast<std::size_t>(n) * y + x];
    for (double& v : prf)
        v /= sum;
    *n_out = n;
    return prf;
}

double sip_sum(double const (&k)[10][10], int order, double dx, double dy)
{
    // pow(0, 0) is 1, so the constant term still counts at the reference pixel itself.
    double s = 0.0;
    for (int p = 0; p <= order; ++p)
        for (int q = 0; p + q <= order; ++q)
            s += k[p][q] * std::pow(dx, p) * std::pow(dy, q);
    return s;
}

void Frame::linear_to_sky(double u, double v, double* ra, double* dec) const
{
    double const du = u - crpix1, dv = v - crpix2;
    double const xi = (cd[0] * du + cd[1] * dv) * kDeg;
    double const eta = (cd[2] * du + cd[3] * dv) * kDeg;
    double const d0 = crval2 * kDeg;
    // Passing this denominator to atan2, rather than dividing by it, keeps the right ascension in
    // the correct quadrant when the point lies beyond a celestial pole.
    double const den = std::cos(d0) - eta * std::sin(d0);
    double a = crval1 + std::atan2(xi, den) / kDeg;
    // fmod keeps the sign of its argument, so a negative angle needs the extra turn: -0.5 becomes
    // 359.5.
    a = std::fmod(a, 360.0);
    if (a < 0.0)
        a += 360.0;
    *ra = a;
    *dec = std::atan2(eta * std::cos(d0) + std::sin(d0), std::hypot(xi, den)) / kDeg;
}

bool Frame::sky_to_linear(double ra, double dec, double* u, double* v) const
{
    double const d0 = crval2 * kDeg, d = dec * kDeg, da = (ra - crval1) * kDeg;
    // Cosine of the angular distance from the reference point. At 90 degrees or more the tangent
    // plane has no image of the point, and the outputs are left unwritten.
    double const cosc = std::sin(d0) * std::sin(d) + std::cos(d0) * std::cos(d) * std::cos(da);
    if (cosc <= 0.0)
        return false;
    double const xi = std::cos(d) * std::sin(da) / cosc / kDeg;
    double const eta = (std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(da)) / cosc / kDeg;
    // The CD matrix is inverted directly by its determinant, so it must not be singular.
    double const det = cd[0] * cd[3] - cd[1] * cd[2];
    *u = crpix1 + (cd[3] * xi - cd[1] * eta) / det;
    *v = crpix2 + (-cd[2] * xi + cd[0] * eta) / det;
    return true;
}

void Frame::undistort(double x, double y, double* u, double* v) const
{
    *u = x;
    *v = y;
    if (!has_sip)
        return;
    double const dx = x - crpix1, dy = y - crpix2;
    *u = x + sip_sum(sip.a, sip.a_order, dx, dy);
    *v = y + sip_sum(sip.b, sip.b_order, dx, dy);
}

void Frame::distort_exact(double u, double v, double* x, double* y) const
{
    *x = u;
    *y = v;
    if (!has_sip)
        return;
    // Newton's method starting from the undistorted position. It suits distortions that are small
    // and smooth across the image; after 50 steps the latest estimate is kept, with no sign of
    // whether it converged.
    for (int it = 0; it < 50; ++it) {
        double fu = 0.0, fv = 0.0;
        undistort(*x, *y, &fu, &fv);
        double const ru = fu - u, rv = fv - v;
        double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
        sip_gradient(sip.a, sip.a_order, *x - crpix1, *y - crpix2, &ax, &ay);
        sip_gradient(sip.b, sip.b_order, *x - crpix1, *y - crpix2, &bx, &by);
        // Jacobian of undistort: the identity from the pixel position itself plus the slopes of
        // the A and B polynomials. The step solves this 2 x 2 system for the remaining error.
        double const j11 = 1.0 + ax, j12 = ay, j21 = bx, j22 = 1.0 + by;
        double const det = j11 * j22 - j12 * j21;
        double const sx = (j22 * ru - j12 * rv) / det, sy = (-j21 * ru + j11 * rv) / det;
        *x -= sx;
        *y -= sy;
        if (std::fabs(sx) + std::fabs(sy) < 1e-13)
            break;
    }
}

void Frame::distort_fitted(double u, double v, double* x, double* y) const
{
    *x = u;
    *y = v;
    if (!has_sip)
        return;
    // AP and BP are evaluated at the undistorted offset, whereas A and B take the distorted one,
    // so the two sets of coefficients are not interchangeable.
    double const dx = u - crpix1, dy = v - crpix2;
    *x = u + sip_sum(sip.ap, sip.ap_order, dx, dy);
    *y = v + sip_sum(sip.bp, sip.bp_order, dx, dy);
}

void Frame::local_to_sky(double lx, double ly, double* ra, double* dec) const
{
    double u = 0.0, v = 0.0;
    // The centre of the first pixel is 0.5 in local and 1.0 in FITS coordinates. The shift must
    // come before the distortion, whose offsets are measured from a FITS reference pixel.
    undistort(lx + 0.5, ly + 0.5, &u, &v);
    linear_to_sky(u, v, ra, dec);
}

bool Frame::sky_to_local(double ra, double dec, double* lx, double* ly) const
{
    double u = 0.0, v = 0.0;
    if (!sky_to_linear(ra, dec, &u, &v))
        return false;
    // Uses the exact inverse rather than AP and BP, so the fit error of those terms does not enter
    // local positions.
    distort_exact(u, v, lx, ly);
    *lx -= 0.5;
    *ly -= 0.5;
    return true;
}

double fit_inverse_sip(Frame* frame, int order)
{
    // The orders must be stored before the residual check below, since distort_fitted reads them.
    // The order may not exceed Sip::kMaxOrder, the last index of the tables.
    frame->sip.ap_order = frame->sip.bp_order = order;
    // The margin keeps the polynomial constrained a little outside the image. For a 400 x 400
    // frame it is 40, so samples run from -39.5 to 440.5 in FITS pixels.
    double const margin = 0.1 * std::max(frame->width, frame->height);
    double const scale = 0.5 * std::max(frame->width, frame->height);
    constexpr int kGrid = 41;
    std::vector<double> du, dv, tx, ty;
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            double const x = 0.5 - margin + (frame->width + 2 * margin) * i / (kGrid - 1);
            double const y = 0.5 - margin + (frame->height + 2 * margin) * j / (kGrid - 1);
            double u = 0.0, v = 0.0;
            // Samples are spaced evenly in real pixels and pushed through A and B, which gives
            // exact pairs without inverting anything. The fit then learns the correction x - u as
            // a function of the undistorted offset.
            frame->undistort(x, y, &u, &v);
            du.push_back(u - frame->crpix1);
            dv.push_back(v - frame->crpix2);
            tx.push_back(x - u);
            ty.push_back(y - v);
        }
    }
    fit_polynomial(frame->sip.ap, order, du, dv, tx, scale);
    fit_polynomial(frame->sip.bp, order, du, dv, ty, scale);
    double worst = 0.0;
    for (std::size_t k = 0; k < du.size(); ++k) {
        double x = 0.0, y = 0.0;
        frame->distort_fitted(du[k] + frame->crpix1, dv[k] + frame->crpix2, &x, &y);
        // Adding the reference pixel and the target back to du recovers the original x, so this is
        // the round-trip error. It is measured at the fitted points themselves, not between them.
        double const ex = x - (du[k] + frame->crpix1 + tx[k]), ey = y - (dv[k] + frame->crpix2 + ty[k]);
        worst = std::max(worst, std::hypot(ex, ey));
    }
    return worst;
}

// Both arrays are taken by value because the reduction overwrites them. Working on the matrix
// directly, rather than on the normal equations, avoids squaring its condition number.
std::vector<double> least_squares(std::vector<double> a, std::vector<double> b, int m, int n)
{
    auto at = [&a, n](int i, int j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
    for (int k = 0; k < n; ++k) {
        double norm = 0.0;
        for (int i = k; i < m; ++i)
            norm += at(i, k) * at(i, k);
        norm = std::sqrt(norm);
        // A column with nothing left on or below the diagonal cannot be reflected; its diagonal
        // stays zero and back substitution sets that unknown to 0.
        if (norm == 0.0)
            continue;
        // The sign opposes the diagonal element so that the subtraction cannot cancel. For the
        // column (3, 4) the norm is 5, alpha is -5 and v is (8, 4); the reflection turns the
        // column into (-5, 0).
        double const alpha = at(k, k) > 0 ? -norm : norm;
        // Householder vector v = x - alpha e_k, kept in column k below the diagonal.
        at(k, k) -= alpha;
        double vnorm2 = 0.0;
        for (int i = k; i < m; ++i)
            vnorm2 += at(i, k) * at(i, k);
        for (int j = k + 1; j < n; ++j) {
            double dot = 0.0;
            for (int i = k; i < m; ++i)
                dot += at(i, k) * at(i, j);
            double const f = 2.0 * dot / vnorm2;
            for (int i = k; i < m; ++i)
                at(i, j) -= f * at(i, k);
        }
        // The right-hand side gets the same reflection as the columns, so the least-squares
        // solution is unchanged.
        double dot = 0.0;
        for (int i = k; i < m; ++i)
            dot += at(i, k) * b[i];
        double const f = 2.0 * dot / vnorm2;
        for (int i = k; i < m; ++i)
            b[i] -= f * at(i, k);
        // Column k held the reflection vector until now, so the true diagonal value goes in last.
        at(k, k) = alpha;
    }
    std::vector<double> x(n, 0.0);
    // Back substitution on the upper triangle, from the last unknown up. Entries of b beyond n
    // hold the misfit and are not needed.
    for (int k = n - 1; k >= 0; --k) {
        double s = b[k];
        for (int j = k + 1; j < n; ++j)
            s -= at(k, j) * x[j];
        x[k] = at(k, k) != 0.0 ? s / at(k, k) : 0.0;
    }
    return x;
}

namespace {

void write_double(fitsfile* f, char const* name, double value, int* status)
{
    // CFITSIO calls do nothing once status is positive, so callers can chain writes and test
    // status at the end.
    fits_write_key(f, TDOUBLE, name, &value, nullptr, status);
}

void write_sip_family(fitsfile* f, char const* family, double const (&k)[10][10], int order, int* status)
{
    char name[FLEN_KEYWORD];
    std::snprintf(name, sizeof name, "%s_ORDER", family);
    fits_write_key(f, TINT, name, &order, nullptr, status);
    for (int p = 0; p <= order; ++p) {
        for (int q = 0; p + q <= order; ++q) {
            // Zero terms are left out of the header; read_sip_family takes a missing keyword as
            // zero, so the round trip loses nothing.
            if (k[p][q] == 0.0)
                continue;
            std::snprintf(name, sizeof name, "%s_%d_%d", family, p, q);
            write_double(f, name, k[p][q], status);
        }
    }
}

void read_sip_family(fitsfile* f, char const* family, double (&k)[10][10], int* order, int* status)
{
    char name[FLEN_KEYWORD];
    std::snprintf(name, sizeof name, "%s_ORDER", family);
    fits_read_key(f, TINT, name, order, nullptr, status);
    if (*status != 0)
        return;
    // The order comes from the header and bounds the indices into 10 x 10 tables, so it is checked
    // before any coefficient is stored.
    if (*order < 0 || *order > Sip::kMaxOrder) {
        *status = BAD_KEYCHAR;
        return;
    }
    for (int p = 0; p <= *order; ++p) {
        for (int q = 0; p + q <= *order; ++q) {
            std::snprintf(name, sizeof name, "%s_%d_%d", family, p, q);
            k[p][q] = 0.0;
            fits_read_key(f, TDOUBLE, name, &k[p][q], nullptr, status);
            // A missing coefficient is normal and its status must be cleared, or CFITSIO would
            // skip the reads that follow. Other errors stay set and reach the caller.
            if (*status == KEY_NO_EXIST)
                *status = 0;
        }
    }
}

} // namespace

int write_frame_keywords(fitsfile* f, Frame const& frame)
{
    int status = 0;
    char ctype1[] = "RA---TAN", ctype2[] = "DEC--TAN";
    char sip1[] = "RA---TAN-SIP", sip2[] = "DEC--TAN-SIP";
    char radesys[] = "FK5";
    // The suffix written here is what read_frame_keywords tests to decide whether SIP terms
    // follow.
    fits_write_key(f, TSTRING, "CTYPE1", frame.has_sip ? sip1 : ctype1, nullptr, &status);
    fits_write_key(f, TSTRING, "CTYPE2", frame.has_sip ? sip2 : ctype2, nullptr, &status);
    write_double(f, "CRVAL1", frame.crval1, &status);
    write_double(f, "CRVAL2", frame.crval2, &status);
    write_double(f, "CRPIX1", frame.crpix1, &status);
    write_double(f, "CRPIX2", frame.crpix2, &status);
    write_double(f, "CD1_1", frame.cd[0], &status);
    write_double(f, "CD1_2", frame.cd[1], &status);
    write_double(f, "CD2_1", frame.cd[2], &status);
    write_double(f, "CD2_2", frame.cd[3], &status);
    fits_write_key(f, TSTRING, "RADESYS", radesys, nullptr, &status);
    write_double(f, "EQUINOX", 2000.0, &status);
    if (frame.has_sip) {
        write_sip_family(f, "A", frame.sip.a, frame.sip.a_order, &status);
        write_sip_family(f, "B", frame.sip.b, frame.sip.b_order, &status);
        write_sip_family(f, "AP", frame.sip.ap, frame.sip.ap_order, &status);
        write_sip_family(f, "BP", frame.sip.bp, frame.sip.bp_order, &status);
    }
    return status;
}

int read_frame_keywords(fitsfile* f, Frame* frame)
{
    int status = 0;
    char ctype1[FLEN_VALUE] = "";
    long naxis1 = 0, naxis2 = 0;
    fits_read_key(f, TLONG, "NAXIS1", &naxis1, nullptr, &status);
    fits_read_key(f, TLONG, "NAXIS2", &naxis2, nullptr, &status);
    fits_read_key(f, TSTRING, "CTYPE1", ctype1, nullptr, &status);
    fits_read_key(f, TDOUBLE, "CRVAL1", &frame->crval1, nullptr, &status);
    fits_read_key(f, TDOUBLE, "CRVAL2", &frame->crval2, nullptr, &status);
    fits_read_key(f, TDOUBLE, "CRPIX1", &frame->crpix1, nullptr, &status);
    fits_read_key(f, TDOUBLE, "CRPIX2", &frame->crpix2, nullptr, &status);
    char const* names[4] = {"CD1_1", "CD1_2", "CD2_1", "CD2_2"};
    for (int i = 0; i < 4; ++i)
        fits_read_key(f, TDOUBLE, names[i], &frame->cd[i], nullptr, &status);
    // On failure the size and SIP fields keep their old values, but the reference values and CD
    // terms read so far may already have been replaced.
    if (status != 0)
        return status;
    frame->width = static_cast<int>(naxis1);
    frame->height = static_cast<int>(naxis2);
    std::size_t const len = std::strlen(ctype1);
    // The length test comes first so that the pointer cannot fall before the start of a short
    // string.
    frame->has_sip = len >= 4 && std::strcmp(ctype1 + len - 4, "-SIP") == 0;
    // Starting from an empty Sip drops terms left in a reused frame, including when the new header
    // has none.
    frame->sip = Sip();
    if (frame->has_sip) {
        read_sip_family(f, "A", frame->sip.a, &frame->sip.a_order, &status);
        read_sip_family(f, "B", frame->sip.b, &frame->sip.b_order, &status);
        read_sip_family(f, "AP", frame->sip.ap, &frame->sip.ap_order, &status);
        read_sip_family(f, "BP", frame->sip.bp, &frame->sip.bp_order, &status);
    }
    return status;
}

} // namespace fieldkit
