/*
 * Finds a column by its exact name; the first of duplicates wins and a null name matches nothing.
 */
#include "vemo.h"

int vemo_column(int slot, char const* name)
{
    const vemo_tabrec& rec = vemo_slots[slot];
    for (int c = 0; name && c < rec.ncols; ++c)
        if (std::strcmp(rec.cols[c].name, name) == 0)
            return c;
    vemo_seterror("No such column. ");
    return TBL_FAIL;
}
