/*
 * Gives a table its first VEMO_COL_STEP column records, none of them counted as used.
 */
#include "vemo.h"

int vemo_colmallc(int slot)
{
    vemo_tabrec& rec = vemo_slots[slot];
    rec.ncols = 0;
    if (!rec.cols.resize(VEMO_COL_STEP)) {
        vemo_seterror("Cannot malloc () enough memory.");
        return TBL_NOMEM;
    }
    return TBL_OK;
}
