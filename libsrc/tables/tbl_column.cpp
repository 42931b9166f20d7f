/*
 * Resolves the handle, then leaves the name search to vemo_column.
 */
#include "vemo.h"

int tbl_column(int handle, char const* name)
{
    const int slot = vemo_slot(handle);
    if (slot < 0)
        return TBL_FAIL;
    return vemo_column(slot, name);
}
