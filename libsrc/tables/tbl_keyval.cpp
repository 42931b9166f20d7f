/*
 * Searches the slot's parsed keyword records in order, without touching the file, and fills value
 * and index on both outcomes.
 */
#include "vemo.h"

int tbl_keyval(int handle, char const* name, char* value, int* index)
{
    const int slot = vemo_slot(handle);
    if (slot < 0)
        return TBL_NOTOPEN;
    if (tbl_info[handle].table_type != TBL_TYPE_VETR)
        return TBL_BADTYPE;

    const vemo_tabrec& rec = vemo_slots[slot];
    // A null name skips the search and ends as not found.
    if (name) {
        name += std::strspn(name, " ");
        for (int k = 0; k < rec.nkeys; ++k) {
            if (std::strcmp(rec.keys[k].name, name) == 0) {
                std::snprintf(value, VEMO_KEYTEXT, "%s", rec.keys[k].value);
                *index = k + 1;
                // A cut value has already been copied out here.
                return rec.keys[k].cut ? TBL_CUT : TBL_OK;
            }
        }
    }
    std::snprintf(value, VEMO_KEYTEXT, " ");
    *index = -1;
    return TBL_FAIL;
}
