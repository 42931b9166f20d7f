/*
 * Checks handle and column in one vemo_colslot call, then copies the column record out, so the
 * caller's description outlives the table.
 */
#include "vemo.h"

namespace {

// The array reference makes sizeof yield 800, so longer text is cut to 799 characters plus NUL.
void copy_text(char (&to)[800], char const* from) { std::snprintf(to, sizeof to, "%s", from); }

} // namespace

int tbl_colinfo(int handle, int col, struct tbl_colinfo* info)
{
    const int slot = vemo_colslot(handle, col);
    if (slot < 0)
        return slot;

    const vemo_colrec& c = vemo_slots[slot].cols[col];
    info->byte_width = c.width;
    info->precis = 0;
    info->endcol = c.boundary;
    copy_text(info->name, c.name);
    copy_text(info->data_type, c.type);
    copy_text(info->unit, c.unit);
    copy_text(info->null_string, c.null_string);
    copy_text(info->scale, c.scale);
    copy_text(info->offset, c.zero);
    copy_text(info->display, " ");
    return TBL_OK;
}
