/*
 * Zeroes the first ncols entries of each sub-header row, never more than vemo_subcap.
 */
#include "vemo.h"

void vemo_subclear(int ncols)
{
    const std::size_t n = ncols > 0 ? std::min(static_cast<std::size_t>(ncols), vemo_subcap) : 0;
    for (int row = 0; row < VEMO_HEADER_LINES && n > 0; ++row)
        std::memset(vemo_subentry(row, 0), 0, n * VEMO_SUBENTRY);
}
