/*
 * Computes value * scale + zero for longs and doubles; a scale of 0 is refused and leaves 0 in
 * out.
 */
#include "vemo.h"

int vemo_scaling(long value, long scale, long zero, long* out)
{
    *out = 0;
    if (scale == 0)
        return TBL_ZEROSCALE;
    long scaled;
    // Worked out in scaled, so that an overflow leaves out at 0.
    if (__builtin_mul_overflow(value, scale, &scaled) || __builtin_add_overflow(scaled, zero, &scaled))
        return TBL_NOTNUMBER;   // no long holds the result
    *out = scaled;
    return TBL_OK;
}

int vemo_scaling(double value, double scale, double zero, double* out)
{
    *out = 0.0;
    if (scale == 0.0)
        return TBL_ZEROSCALE;
    *out = value * scale + zero;
    return TBL_OK;
}
