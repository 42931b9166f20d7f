/*
 * Passes false to vemo_scalezero, which selects the scale entry.
 */
#include "vemo.h"

int tbl_scale(int handle, int col, int type, void* out) { return vemo_scalezero(handle, col, type, out, false); }
