/*
 * Grows the shared value buffer tbl_ival to at least size bytes, in whole multiples of
 * VEMO_LINE_STEP; it never shrinks.
 */
#include "vemo.h"

int vemo_valmallc(std::size_t size)
{
    if (tbl_ival.size() >= size)
        return TBL_OK;
    const std::size_t steps = (size + VEMO_LINE_STEP - 1) / VEMO_LINE_STEP;
    if (!tbl_ival.resize(steps * VEMO_LINE_STEP)) {
        vemo_seterror("Cannot malloc() enough memory. ");
        return TBL_NOMEM;
    }
    return TBL_OK;
}
