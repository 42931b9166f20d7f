/*
 * Appends a character to a column name, always leaving room for the NUL.
 */
#include "vemo.h"

void vemo_barparse(vemo_colrec& col, std::size_t* length, char ch)
{
    if (*length + 1 < sizeof col.name)
        col.name[(*length)++] = ch;
}
