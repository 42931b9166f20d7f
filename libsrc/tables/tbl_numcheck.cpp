#include "vemo.h"

#include <climits>

namespace {

// Counts the data rows of an ordinary table straight from the file, which
// is what reading rows 0, 1, 2 ... until a read fails finds: every whole line
// that is not skipped. The line buffer is then left without a row, as after
// that failed read. TBL_EOF, or TBL_READERR on a read error.
int count_rows(vemo_tabrec& rec, int* nrows)
{
    FILE* stream = rec.stream.get();
    std::rewind(stream);
    std::vector<char> buffer(std::size_t{1} << 16);
    char* const chunk = buffer.data();
    bool at_line_start = true;
    bool data_row = false;   // the line being passed over is a data row
    std::size_t got;
    while ((got = std::fread(chunk, 1, buffer.size(), stream)) > 0) {
        char const* p = chunk;
        char const* const end = chunk + got;
        while (p < end) {
            if (at_line_start) {
                data_row = !vemo_skipped(p);   // which looks at the first character only
                at_line_start = false;
            }
            char const* newline = static_cast<char const*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!newline)
                break;
            if (data_row && *nrows < INT_MAX)
                ++*nrows;
            at_line_start = true;
            p = newline + 1;
        }
    }
    rec.line[0] = '\0';
    rec.text_length = 0;
    rec.line_valid = false;
    rec.cursor = 0;
    if (std::ferror(stream)) {
        vemo_seterror(" ERROR on read");
        return TBL_READERR;
    }
    return TBL_EOF;
}

} // namespace

int tbl_numcheck(int handle, int* nrows)
{
    *nrows = 0;
    const int slot = vemo_slot(handle);
    if (slot < 0)
        return TBL_NOTOPEN;
    vemo_tabrec& rec = vemo_slots[slot];
    if (rec.fixlen) {
        *nrows = static_cast<int>(tbl_info[handle].nrows);
        return TBL_OK;
    }
    return count_rows(rec, nrows);
}
