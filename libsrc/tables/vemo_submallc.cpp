/*
 * Makes the sub-header area, which the tables share, wide enough for ncols columns and clears
 * those entries. It never shrinks.
 */
#include "vemo.h"

int vemo_submallc(int ncols)
{
    const std::size_t need = ncols > 0 ? static_cast<std::size_t>(ncols) : 0;
    if (vemo_subcap == 0 || vemo_subcap < need) {
        std::size_t cap = vemo_subcap == 0 ? VEMO_COL_STEP : vemo_subcap;
        while (cap < need)
            cap = vemo_grown(cap, VEMO_COL_STEP);
        if (!vemo_subarea.resize(VEMO_HEADER_LINES * cap * VEMO_SUBENTRY)) {
            vemo_seterror("Cannot malloc() enough memory. ");
            return TBL_NOMEM;
        }
        // Set only after the resize has worked, so it never exceeds what is allocated.
        vemo_subcap = cap;
    }
    vemo_subclear(ncols);
    return TBL_OK;
}
