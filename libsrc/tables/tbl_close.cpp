/*
 * Resolves the handle to a slot, closes that slot and only then clears fileptr, which frees the
 * handle for tbl_open.
 */
#include "vemo.h"

int tbl_close(int handle)
{
    const int slot = vemo_slot(handle);
    if (slot == TBL_NOSLOT) {
        vemo_seterror("NO such file reference. ");
        return TBL_FAIL;
    }
    if (slot < 0) {
        vemo_seterror("File not open.");
        return TBL_FAIL;
    }
    if (const int rc = vemo_close(slot))
        return rc;
    tbl_info[handle].fileptr = nullptr;
    return TBL_OK;
}
