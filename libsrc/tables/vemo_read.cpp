#include "vemo.h"

namespace {

// Moves forward count data rows from the row in the line buffer.
int forward(int slot, int count)
{
    for (int i = 0; i < count; ++i) {
        int rc = vemo_gets(slot);
        if (rc >= 0)
            rc = vemo_skiprows(slot);
        if (rc < 0)
            return rc;
    }
    return TBL_OK;
}

} // namespace

int vemo_read(int slot, int n)
{
    if (const int rc = vemo_checkslot(slot, "NO such file reference.", "File not open"))
        return rc;
    vemo_tabrec& rec = vemo_slots[slot];

    // A failed read leaves no row in the buffer, whatever the cursor says,
    // so it starts again from row 0 like a step backwards does.
    int rc = TBL_OK;
    if (!rec.line_valid || (rec.cursor > 0 && n < rec.cursor - 1))
        rc = vemo_rewind(slot);
    else if (rec.cursor == 0)
        rc = vemo_skiprows(slot);
    if (rc == TBL_OK)
        rc = forward(slot, rec.cursor == 0 ? n : n - (rec.cursor - 1));
    if (rc < 0)
        return rc;
    rec.cursor = n + 1;
    return TBL_OK;
}
