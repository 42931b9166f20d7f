/*
 * Gives a table its first VEMO_KEY_STEP keyword records, none of them counted as used.
 */
#include "vemo.h"

int vemo_keymallc(int slot)
{
    vemo_tabrec& rec = vemo_slots[slot];
    rec.nkeys = 0;
    if (!rec.keys.resize(VEMO_KEY_STEP)) {
        vemo_seterror("Cannot malloc () enough memory.");
        return TBL_NOMEM;
    }
    return TBL_OK;
}
