/*
 * Reads on until the buffer holds a line that vemo_skipped does not pass over.
 */
#include "vemo.h"

int vemo_skiprows(int slot)
{
    while (vemo_skipped(vemo_slots[slot].line.data())) {
        const int rc = vemo_gets(slot);
        if (rc < 0)
            return rc;
    }
    return TBL_OK;
}
