/*
 * Hands out the shared tbl_info record itself, not a copy.
 */
#include "vemo.h"

int tbl_fileinfo(int handle, tbl_filinfo** info)
{
    if (vemo_slot(handle) < 0)
        return TBL_NOTOPEN;
    *info = &tbl_info[handle];
    return TBL_OK;
}
