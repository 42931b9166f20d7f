#include "vemo.h"

#include <cerrno>

#include <sys/types.h>

namespace {

// Ends a read that found no whole line: the line buffer holds no row.
int no_line(vemo_tabrec& rec, int code, char const* error)
{
    rec.line[0] = '\0';
    rec.text_length = 0;
    if (error)
        vemo_seterror(error);
    return code;
}

} // namespace

int vemo_gets(int slot)
{
    if (const int rc = vemo_checkslot(slot, "NO such file reference.", "File not open"))
        return rc;
    vemo_tabrec& rec = vemo_slots[slot];
    FILE* stream = rec.stream.get();

    // Until a whole line has been read the buffer holds no row.
    rec.line_valid = false;
    char* input = rec.input.release();
    errno = 0;
    const ssize_t got = getline(&input, &rec.input_size, stream);
    rec.input.reset(input);
    if (got < 0 && errno == ENOMEM) {
        std::clearerr(stream);   // no fault of the stream
        return no_line(rec, TBL_NOMEM, "cannot malloc() enough memory.");
    }
    if (got <= 0 || input[got - 1] != '\n') {
        // End of the file: a last line without its newline is dropped.
        if (std::ferror(stream))
            return no_line(rec, TBL_READERR, " ERROR on read");
        return no_line(rec, TBL_EOF, nullptr);
    }

    std::size_t len = static_cast<std::size_t>(got) - 1;
    std::size_t size = rec.line.size();
    while (len + 1 >= size)
        size += VEMO_LINE_STEP;
    if (size != rec.line.size() && !rec.line.resize(size))
        return no_line(rec, TBL_NOMEM, "cannot malloc() enough memory.");
    if (len > 0 && input[len - 1] == '\r')
        --len;
    std::memcpy(rec.line.data(), input, len);
    rec.line[len] = '\0';
    rec.text_length = strnlen(rec.line.data(), len);
    rec.line_valid = true;
    return static_cast<int>(len);
}
