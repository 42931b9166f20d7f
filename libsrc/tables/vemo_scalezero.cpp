/*
 * Gives a column's scale or zero point as the type asked for. An empty text stands for a scale of
 * 1 or a zero point of 0, so that scaling with it changes nothing.
 */
#include "vemo.h"

int vemo_scalezero(int handle, int col, int type, void* out, bool zero)
{
    const int slot = vemo_colslot(handle, col);
    if (slot < 0)
        return slot;
    return vemo_colscalezero(vemo_slots[slot].cols[col], type, out, zero);
}

int vemo_colscalezero(const vemo_colrec& c, int type, void* out, bool zero)
{
    char const* text = zero ? c.zero : c.scale;
    // A text that is there but is no number gives TBL_NOTNUMBER, not the default.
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
    // Stores the one character, without a NUL.
    case TBL_AS_TEXT:
        *static_cast<char*>(out) = zero ? '0' : '1';
        return TBL_OK;
    default:
        return TBL_BADTYPE;
    }
}
