/*
 * Checks handle and column together; a handle out of range also gives TBL_NOTOPEN.
 */
#include "vemo.h"

int vemo_colslot(int handle, int col)
{
    const int slot = vemo_slot(handle);
    if (slot < 0)
        return TBL_NOTOPEN;
    return vemo_hascol(vemo_slots[slot], col) ? slot : TBL_BADCOLUMN;
}
