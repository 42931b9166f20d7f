/*
 * Pairs a free public record with a slot that vemo_open has parsed, then fills the record from it;
 * later calls go from handle to slot.
 */
#include "vemo.h"

#include <sys/stat.h>

namespace {

// Rows of a fixed-length table: whole rows after the header.
long fixed_rows(const vemo_tabrec& rec)
{
    // Also keeps a zero row_size out of the division. A 375-byte file with header 200 and row size
    // 50 gives 3 rows.
    if (rec.row_size <= 0 || rec.file_size <= rec.header_size)
        return 0;
    return (rec.file_size - rec.header_size) / rec.row_size;
}

} // namespace

int tbl_open(char const* name, tbl_filinfo** info)
{
    int handle = 0;
    while (handle < TBL_MAX_TABLES && tbl_info[handle].fileptr)
        ++handle;
    // Tested before vemo_open, so a full table leaves no stream to close.
    if (handle == TBL_MAX_TABLES)
        return TBL_NOMEM;

    const int slot = vemo_open(name);
    if (slot < 0)
        return TBL_FAIL;
    vemo_tabrec& rec = vemo_slots[slot];

    tbl_filinfo& record = tbl_info[handle];
    record = tbl_filinfo{};
    std::snprintf(record.file_name, sizeof record.file_name, "%s", name);
    record.file_handle = slot;
    // Borrowed pointer: the slot's unique_ptr owns the stream.
    record.fileptr = rec.stream.get();
    record.table_type = TBL_TYPE_VETR;
    record.link_handle = -1;
    record.ncols = rec.ncols;
    record.nkeywords = rec.nkeys;
    if (rec.fixlen) {
        struct stat st;
        rec.file_size = fstat(fileno(rec.stream.get()), &st) == 0 ? static_cast<long>(st.st_size) : 0;
        record.nrows = fixed_rows(rec);
    }
    if (info)
        *info = &record;
    return handle;
}
