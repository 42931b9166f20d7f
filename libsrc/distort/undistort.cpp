/*
 * Moves a pixel position to its undistorted one by adding the forward SIP polynomials of its CRPIX
 * offset.
 */
#include "distort.h"

#include "sip_polynomial.h"

int undistort(double u, double v, const DistCoeff& coeff, double* x, double* y) {
    const double dx = u - coeff.crpix1;
    const double dy = v - coeff.crpix2;
    *x = u + sip_polynomial_sum(coeff.A, coeff.A_ORDER, dx, dy);
    *y = v + sip_polynomial_sum(coeff.B, coeff.B_ORDER, dx, dy);
    return 0;
}
