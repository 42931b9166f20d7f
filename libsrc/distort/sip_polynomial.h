#ifndef SIP_POLYNOMIAL_H
#define SIP_POLYNOMIAL_H

#include "distort.h"

// Sum over p + q <= Order of K[p][q] dx^p dy^q by nested Horner steps: first
// one polynomial in dy per power of dx, then one Horner pass over dx. With the
// order known at compile time the loops unroll into straight code.
template <int Order>
inline double sip_polynomial_sum_of_order(const double K[SIP_SIZE][SIP_SIZE], double dx,
                                          double dy) {
    double by_x_power[Order + 1];
    for (int i = 0; i <= Order; ++i) {
        double s = K[Order - i][i];
        for (int j = i - 1; j >= 0; --j)
            s = s * dy + K[Order - i][j];
        by_x_power[i] = s;
    }
    double sum = by_x_power[0];
    for (int k = 1; k <= Order; ++k)
        sum = sum * dx + by_x_power[k];
    return sum;
}

// The sum above for an order read at run time. An order outside
// 0..SIP_MAX_ORDER contributes nothing.
inline double sip_polynomial_sum(const double K[SIP_SIZE][SIP_SIZE], int order, double dx,
                                 double dy) {
    static_assert(SIP_MAX_ORDER == 9, "one case per order below");
    switch (order) {
    case 0: return sip_polynomial_sum_of_order<0>(K, dx, dy);
    case 1: return sip_polynomial_sum_of_order<1>(K, dx, dy);
    case 2: return sip_polynomial_sum_of_order<2>(K, dx, dy);
    case 3: return sip_polynomial_sum_of_order<3>(K, dx, dy);
    case 4: return sip_polynomial_sum_of_order<4>(K, dx, dy);
    case 5: return sip_polynomial_sum_of_order<5>(K, dx, dy);
    case 6: return sip_polynomial_sum_of_order<6>(K, dx, dy);
    case 7: return sip_polynomial_sum_of_order<7>(K, dx, dy);
    case 8: return sip_polynomial_sum_of_order<8>(K, dx, dy);
    case 9: return sip_polynomial_sum_of_order<9>(K, dx, dy);
    default: return 0.0;
    }
}

#endif
