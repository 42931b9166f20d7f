/*
 * Opens a table file and parses its head, returning the slot that holds it. On a failure the
 * record is reset, which closes the stream and makes the slot free again.
 */
#include "vemo.h"

namespace {

// Steps of the parse after the stream is open. 0 or a negative code.
int parse(int slot)
{
    vemo_tabrec& rec = vemo_slots[slot];
    int rc = vemo_keymallc(slot);
    if (rc == TBL_OK)
        rc = vemo_header(slot);
    // Must follow vemo_header, which sets ncols.
    if (rc == TBL_OK)
        rc = vemo_submallc(rec.ncols);
    if (rc == TBL_OK)
        rc = vemo_valmallc(rec.line.size());
    // row_size is still 0 when the file holds keywords only, and then there is no line to cut.
    if (rc == TBL_OK && rec.row_size > 0)
        rc = vemo_subtit(slot);
    return rc;
}

} // namespace

int vemo_open(char const* name)
{
    const int slot = vemo_mallc();
    if (slot < 0)
        return slot;
    vemo_tabrec& rec = vemo_slots[slot];
    rec.stream.reset(name ? std::fopen(name, "r") : nullptr);
    if (!rec.stream) {
        std::printf("Error in opening input file \n");
        rec = vemo_tabrec{};
        return TBL_FAIL;
    }
    const int rc = parse(slot);
    if (rc < 0) {
        rec = vemo_tabrec{};
        return rc;
    }
    return slot;
}
