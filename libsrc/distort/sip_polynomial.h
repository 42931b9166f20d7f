#ifndef SIP_POLYNOMIAL_H
#define SIP_POLYNOMIAL_H

#include "distort.h"

// Sum over p + q <= order of K[p][q] dx^p dy^q by nested Horner steps: first
// one polynomial in dy per power of dx, then one Horner pass over dx. An order
// outside 0..SIP_MAX_ORDER contributes nothing.
inline double sip_polynomial_sum(const double K[SIP_SIZE][SIP_SIZE], int order, double dx,
                                 double dy) {
    if (order < 0 || order > SIP_MAX_ORDER)
        return 0.0;
    double by_x_power[SIP_SIZE];
    for (int i = 0; i <= order; ++i) {
        double s = K[order - i][i];
        for (int j = i - 1; j >= 0; --j)
            s = s * dy + K[order - i][j];
        by_x_power[i] = s;
    }
    double sum = by_x_power[0];
    for (int k = 1; k <= order; ++k)
        sum = sum * dx + by_x_power[k];
    return sum;
}

#endif
