/*
 * Passes true to vemo_scalezero, which selects the zero entry.
 */
#include "vemo.h"

int tbl_zero(int handle, int col, int type, void* out) { return vemo_scalezero(handle, col, type, out, true); }
