/*
 * Reads the sub-header lines, which begin with a bar or a dash, cuts them at the column boundaries
 * into the shared area and copies the entries to the column records. It starts with the line that
 * vemo_header left in the buffer and leaves the first line after the sub-header there.
 */
#include "vemo.h"

namespace {

// Entry of column col in line: the characters from the column's start
// through its boundary, without bars, at most VEMO_SUBENTRY - 1 of them,
// with the blanks at both ends removed.
void cut_entry(const vemo_tabrec& rec, char const* line, std::size_t length, int col, char* entry)
{
    const std::size_t first = static_cast<std::size_t>(vemo_span_start(rec, col));
    const std::size_t last = static_cast<std::size_t>(rec.cols[col].boundary);
    std::size_t n = 0;
    for (std::size_t i = first; i <= last && i < length && n + 1 < VEMO_SUBENTRY; ++i)
        if (line[i] != '|')
            entry[n++] = line[i];
    entry[n] = '\0';
    vemo_trim_end(entry);
    vemo_trim_start(entry, " ");
}

void copy_text(char (&text)[VEMO_SUBENTRY], char const* entry) { std::snprintf(text, sizeof text, "%s", entry); }

} // namespace

int vemo_subtit(int slot)
{
    vemo_tabrec& rec = vemo_slots[slot];
    int lines = 0;
    while (lines < VEMO_HEADER_LINES && rec.line_valid && (rec.line[0] == '|' || rec.line[0] == '-')) {
        char const* line = rec.line.data();
        const std::size_t length = std::strlen(line);
        for (int c = 0; c < rec.ncols; ++c)
            cut_entry(rec, line, length, c, vemo_subentry(lines, c));
        ++lines;
        // This replaces the line buffer, so all columns are cut before it.
        const int rc = vemo_gets(slot);
        // A file may end after its sub-header: a table without rows.
        if (rc == TBL_EOF)
            break;
        if (rc < 0)
            return rc;
    }

    const long last_boundary = rec.ncols > 0 ? rec.cols[rec.ncols - 1].boundary : 0;
    // With the last boundary at position 20 a line counts 22 bytes: positions 0 to 20 and the
    // newline.
    rec.header_size += lines * (last_boundary + 2);
    for (int c = 0; c < rec.ncols; ++c) {
        vemo_colrec& col = rec.cols[c];
        // Row 0 is the column line, which vemo_header has used already. Rows that the file lacks
        // are empty, as vemo_submallc cleared them.
        copy_text(col.type, vemo_subentry(1, c));
        copy_text(col.unit, vemo_subentry(2, c));
        copy_text(col.null_string, vemo_subentry(3, c));
        copy_text(col.scale, vemo_subentry(4, c));
        copy_text(col.zero, vemo_subentry(5, c));
    }
    return TBL_OK;
}
