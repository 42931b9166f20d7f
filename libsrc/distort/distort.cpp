#include "distort.h"

#include <cmath>

#include "sip_polynomial.h"

namespace {

// The pixel position (u, v) that undistort takes to (x, y), by the steps
// u = x - A-sum(u, v), v = y - B-sum(u, v) from (x, y). A SIP distortion
// changes by far less than a pixel per pixel, so every step gains digits;
// the steps end once they move by less than STEP_TOLERANCE, or after
// MAX_STEPS for terms that do not converge.
void invert_undistort(double x, double y, const DistCoeff& coeff, double* u, double* v) {
    constexpr double STEP_TOLERANCE = 1e-10;
    constexpr int MAX_STEPS = 50;
    double pu = x, pv = y;
    for (int step = 0; step < MAX_STEPS; ++step) {
        const double dx = pu - coeff.crpix1;
        const double dy = pv - coeff.crpix2;
        const double nu = x - sip_polynomial_sum(coeff.A, coeff.A_ORDER, dx, dy);
        const double nv = y - sip_polynomial_sum(coeff.B, coeff.B_ORDER, dx, dy);
        const bool settled = std::fabs(nu - pu) <= STEP_TOLERANCE && std::fabs(nv - pv) <= STEP_TOLERANCE;
        pu = nu;
        pv = nv;
        if (settled)
            break;
    }
    *u = pu;
    *v = pv;
}

} // namespace

int distort(double x, double y, const DistCoeff& coeff, double* u, double* v) {
    if (coeff.invert_forward_terms) {
        invert_undistort(x, y, coeff, u, v);
        return 0;
    }
    const double dx = x - coeff.crpix1;
    const double dy = y - coeff.crpix2;
    *u = x + sip_polynomial_sum(coeff.AP, coeff.AP_ORDER, dx, dy);
    *v = y + sip_polynomial_sum(coeff.BP, coeff.BP_ORDER, dx, dy);
    return 0;
}
