/*
 * Goes back to the start of the file and reads on to the first row, with cursor at 0.
 */
#include "vemo.h"

int vemo_rewind(int slot)
{
    if (const int rc = vemo_checkslot(slot, "No such file reference.", "File not open."))
        return rc;
    vemo_tabrec& rec = vemo_slots[slot];
    std::rewind(rec.stream.get());
    rec.cursor = 0;
    const int rc = vemo_gets(slot);
    if (rc < 0)
        return rc;
    return vemo_skiprows(slot);
}
