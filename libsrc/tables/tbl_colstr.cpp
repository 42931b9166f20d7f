/*
 * Positions the table on the requested row, by arithmetic for fixed-length tables or by vemo_read
 * otherwise, then lets vemo_colstr cut the field out.
 */
#include "vemo.h"

char* tbl_colstr(int handle, int row, int col, int* status)
{
    int ignored;
    if (!status)
        status = &ignored;
    *status = TBL_OK;

    const int slot = vemo_slot(handle);
    if (slot == TBL_NOSLOT) {
        *status = TBL_NOSLOT;
        return vemo_valtext("NO such file");
    }
    if (slot < 0) {
        *status = TBL_NOTOPEN;
        return vemo_valtext("File not open");
    }

    vemo_tabrec& rec = vemo_slots[slot];
    int rc = TBL_OK;
    if (row < 0) {
        rc = TBL_EOF;
    } else if (rec.fixlen) {
        // With header_size 200 and row_size 50, row 3 starts at byte 350; a file of 350 bytes has
        // no such row.
        const long long offset = rec.header_size + static_cast<long long>(rec.row_size) * row;
        if (offset >= rec.file_size)
            rc = TBL_EOF;
        else
            rec.row_offset = static_cast<long>(offset);
    } else {
        rc = vemo_read(slot, row);
    }
    if (rc < 0) {
        *status = rc;
        return vemo_valtext("TBL_EOF");
    }
    return vemo_colstr(slot, col, status);
}
