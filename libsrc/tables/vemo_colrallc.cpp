/*
 * Enlarges a table's column array to the size vemo_grown picks; ncols stays as it is.
 */
#include "vemo.h"

int vemo_colrallc(int slot)
{
    vemo_tabrec& rec = vemo_slots[slot];
    if (!rec.cols.resize(vemo_grown(rec.cols.size(), VEMO_COL_STEP))) {
        vemo_seterror("cannot malloc() enough memory.");
        return TBL_NOMEM;
    }
    return TBL_OK;
}
