#include "vemo.h"

int vemo_scalezero(int handle, int col, int type, void* out, bool zero)
{
    const int slot = vemo_slot(handle);
    if (slot < 0)
        return TBL_NOTOPEN;
    const vemo_tabrec& rec = vemo_slots[slot];
    if (col < 0 || col >= rec.ncols)
        return TBL_BADCOLUMN;

    char const* text = zero ? rec.cols[col].zero : rec.cols[col].scale;
    if (text[0] != '\0')
        return vemo_convert(text, type, out);

    switch (type) {
    case TBL_AS_LONG: {
        const long value = zero ? 0 : 1;
        std::memcpy(out, &value, sizeof value);
        return TBL_OK;
    }
    case TBL_AS_DOUBLE: {
        const double value = zero ? 0.0 : 1.0;
        std::memcpy(out, &value, sizeof value);
        return TBL_OK;
    }
    case TBL_AS_TEXT:
        *static_cast<char*>(out) = zero ? '0' : '1';
        return TBL_OK;
    default:
        return TBL_BADTYPE;
    }
}
