#include "vemo.h"

int vemo_gets(int slot)
{
    if (const int rc = vemo_checkslot(slot, "NO such file reference.", "File not open"))
        return rc;
    vemo_tabrec& rec = vemo_slots[slot];

    // Until a whole line has been read the buffer holds no row.
    rec.line_valid = false;
    std::size_t len = 0;
    for (;;) {
        const int ch = getc_unlocked(rec.stream.get()); // the program has one thread
        if (ch == EOF) {
            rec.line[0] = '\0';   // a last line without its newline is dropped
            if (std::ferror(rec.stream.get())) {
                vemo_seterror(" ERROR on read");
                return TBL_READERR;
            }
            return TBL_EOF;
        }
        if (ch == '\n')
            break;
        if (len + 1 >= rec.line.size() && !rec.line.resize(rec.line.size() + VEMO_LINE_STEP)) {
            rec.line[0] = '\0';
            vemo_seterror("cannot malloc() enough memory.");
            return TBL_NOMEM;
        }
        rec.line[len++] = static_cast<char>(ch);
    }
    if (len > 0 && rec.line[len - 1] == '\r')
        --len;
    rec.line[len] = '\0';
    rec.line_valid = true;
    return static_cast<int>(len);
}
