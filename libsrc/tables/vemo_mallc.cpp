/*
 * Picks the first slot without an open stream, adding VEMO_SLOT_STEP slots when there is none, and
 * gives it a fresh record. The slot counts as free until the caller stores a stream in it.
 */
#include "vemo.h"

int vemo_mallc()
{
    std::size_t slot = 0;
    while (slot < vemo_slots.size() && vemo_slots[slot].stream)
        ++slot;
    if (slot == vemo_slots.size())
        vemo_slots.resize(vemo_slots.size() + VEMO_SLOT_STEP);

    vemo_tabrec& rec = vemo_slots[slot];
    rec = vemo_tabrec{};
    if (!rec.line.resize(VEMO_LINE_STEP)) {
        vemo_seterror("cannot malloc() enough memory.");
        return TBL_NOMEM;
    }
    const int rc = vemo_colmallc(static_cast<int>(slot));
    if (rc < 0) {
        rec = vemo_tabrec{};
        return rc;
    }
    return static_cast<int>(slot);
}
