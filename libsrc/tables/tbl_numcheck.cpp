#include "vemo.h"

int tbl_numcheck(int handle, int* nrows)
{
    *nrows = 0;
    const int slot = vemo_slot(handle);
    if (slot < 0)
        return TBL_NOTOPEN;
    if (vemo_slots[slot].fixlen) {
        *nrows = static_cast<int>(tbl_info[handle].nrows);
        return TBL_OK;
    }
    int rc;
    while ((rc = vemo_read(slot, *nrows)) == TBL_OK)
        ++*nrows;
    return rc;
}
