#include "vemo.h"

namespace {

// Reads the field of a fixed-length row from the file: at most span bytes
// from offset, stopping at a newline. The number of bytes kept, or -1 when
// nothing can be read.
long read_fixed(vemo_tabrec& rec, long offset, std::size_t span, char* out)
{
    FILE* f = rec.stream.get();
    if (std::fseek(f, offset, SEEK_SET) != 0)
        return -1;
    const std::size_t got = std::fread(out, 1, span, f);
    if (got == 0)
        return -1;
    char const* newline = static_cast<char const*>(std::memchr(out, '\n', got));
    return newline ? newline - out : static_cast<long>(got);
}

// Puts the n characters at from (none of them a NUL) into out, less the
// blanks at both ends, and ends them with a NUL. from may be out itself.
void put_trimmed(char const* from, std::size_t n, char* out)
{
    std::size_t first = 0;
    while (first < n && from[first] == ' ')
        ++first;
    while (n > first && from[n - 1] == ' ')
        --n;
    std::memmove(out, from + first, n - first);
    out[n - first] = '\0';
}

} // namespace

char* vemo_colstr(int slot, int col, int* status)
{
    vemo_tabrec& rec = vemo_slots[slot];
    if (!vemo_hascol(rec, col)) {
        *status = TBL_FAIL;
        return vemo_valtext("NO such column.");
    }
    const int first = vemo_span_start(rec, col);
    const std::size_t span = static_cast<std::size_t>(vemo_span_end(rec, col) - first + 1);
    if (const int rc = vemo_valmallc(span + 1)) {
        *status = rc;
        return vemo_valtext("");
    }

    char* out = tbl_ival.data();
    if (rec.fixlen) {
        const long got = read_fixed(rec, rec.row_offset + first, span, out);
        if (got < 0) {
            *status = TBL_EOF;
            return vemo_valtext("TBL_EOF");
        }
        put_trimmed(out, strnlen(out, static_cast<std::size_t>(got)), out);   // the text ends at a NUL
    } else {
        // Positions past the end of the line's text count as blanks.
        const std::size_t start = std::min(static_cast<std::size_t>(first), rec.text_length);
        put_trimmed(rec.line.data() + start, std::min(span, rec.text_length - start), out);
    }
    return out;
}
