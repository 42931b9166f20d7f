/*
 * Maps a public handle through tbl_info to a slot, making sure that both indexes are in range and
 * the stream is open.
 */
#include "vemo.h"

int vemo_slot(int handle)
{
    if (handle < 0 || handle >= TBL_MAX_TABLES)
        return TBL_NOSLOT;
    const tbl_filinfo& info = tbl_info[handle];
    if (!info.fileptr)
        return TBL_NOTOPEN;
    const int slot = info.file_handle;
    if (slot < 0 || slot >= static_cast<int>(vemo_slots.size()) || !vemo_slots[slot].stream)
        return TBL_NOTOPEN;
    return slot;
}
