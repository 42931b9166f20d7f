#include "vemo.h"

// Every value type fills the same 8 bytes at out.
static_assert(sizeof(long) == 8 && sizeof(double) == 8 && sizeof(char*) == 8, "values are 8 bytes wide");

namespace {

// Converts text and applies the column's scale and zero, all in type T
// (long for TBL_AS_LONG, double for TBL_AS_DOUBLE).
template <class T>
int scaled_value(const vemo_colrec& column, int type, char const* text, void* out)
{
    T scale, zero, value;
    int rc = vemo_colscalezero(column, type, &scale, false);
    if (rc < 0)
        return rc;
    rc = vemo_colscalezero(column, type, &zero, true);
    if (rc < 0)
        return rc;
    rc = vemo_convert(text, type, &value);
    if (rc != TBL_OK)
        return rc;
    T result;
    rc = vemo_scaling(value, scale, zero, &result);
    std::memcpy(out, &result, sizeof result);
    return rc;
}

} // namespace

int tbl_colval(int handle, int row, int col, int type, void* out)
{
    std::memset(out, 0, 8);
    const int slot = vemo_slot(handle);
    if (slot < 0)
        return TBL_NOTOPEN;
    if (tbl_info[handle].table_type != TBL_TYPE_VETR)
        return TBL_BADTYPE;
    if (!vemo_hascol(vemo_slots[slot], col))
        return TBL_BADCOLUMN;

    int status;
    char* text = tbl_colstr(handle, row, col, &status);
    if (status < 0)
        return status;
    const vemo_colrec& column = vemo_slots[slot].cols[col];
    if (text[0] == column.null_string[0] && std::strcmp(text, column.null_string) == 0)
        return TBL_OK;   // a null field reads as 0

    switch (type) {
    case TBL_AS_LONG:
        return scaled_value<long>(column, type, text, out);
    case TBL_AS_DOUBLE:
        return scaled_value<double>(column, type, text, out);
    case TBL_AS_TEXT:
        std::memcpy(out, &text, sizeof text);
        return TBL_OK;
    default:
        return TBL_BADTYPE;
    }
}
