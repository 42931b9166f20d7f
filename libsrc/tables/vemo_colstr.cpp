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

// Copies positions first .. first + span - 1 of the current line; positions
// past its end count as blanks. The number of bytes kept.
std::size_t copy_from_line(const vemo_tabrec& rec, std::size_t first, std::size_t span, char* out)
{
    const std::size_t length = std::strlen(rec.line.data());
    if (first >= length)
        return 0;
    const std::size_t n = std::min(span, length - first);
    std::memcpy(out, rec.line.data() + first, n);
    return n;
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
    std::size_t n;
    if (rec.fixlen) {
        const long got = read_fixed(rec, rec.row_offset + first, span, out);
        if (got < 0) {
            *status = TBL_EOF;
            return vemo_valtext("TBL_EOF");
        }
        n = static_cast<std::size_t>(got);
    } else {
        n = copy_from_line(rec, static_cast<std::size_t>(first), span, out);
    }
    out[n] = '\0';
    vemo_trim_end(out);
    vemo_trim_start(out, " ");
    return out;
}
