#include "vemo.h"

// State shared by all tables of the reader. It is made on first use and
// lives until the process ends.

char tblerror[256];

tbl_filinfo tbl_info[TBL_MAX_TABLES];

std::vector<vemo_tabrec> vemo_slots;

PodBuffer<char> tbl_ival;

PodBuffer<char> vemo_subarea;
std::size_t vemo_subcap = 0;
