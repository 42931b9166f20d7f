#include "distort.h"

#include "sip_polynomial.h"

int distort(double x, double y, const DistCoeff& coeff, double* u, double* v) {
    const double dx = x - coeff.crpix1;
    const double dy = y - coeff.crpix2;
    *u = x + sip_polynomial_sum(coeff.AP, coeff.AP_ORDER, dx, dy);
    *v = y + sip_polynomial_sum(coeff.BP, coeff.BP_ORDER, dx, dy);
    return 0;
}
