#include "vemo.h"

char* vemo_valtext(char const* text)
{
    // Returned when even a short text finds no value buffer: callers always
    // get a string.
    static char no_buffer[1];

    if (vemo_valmallc(std::strlen(text) + 1) < 0)
        return no_buffer;
    std::snprintf(tbl_ival.data(), tbl_ival.size(), "%s", text);
    return tbl_ival.data();
}
