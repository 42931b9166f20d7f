#include "vemo.h"

int vemo_close(int slot)
{
    if (const int rc = vemo_checkslot(slot, "NO such file reference. ", "File not open."))
        return rc;
    vemo_tabrec& rec = vemo_slots[slot];
    vemo_subclear(rec.ncols);
    rec = vemo_tabrec{};   // closes the stream and frees the records
    return TBL_OK;
}
