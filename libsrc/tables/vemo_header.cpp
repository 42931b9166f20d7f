#include "vemo.h"

namespace {

// Makes room for the column record at index ncols. 0 or -2.
int make_room(int slot)
{
    vemo_tabrec& rec = vemo_slots[slot];
    if (static_cast<std::size_t>(rec.ncols) < rec.cols.size())
        return TBL_OK;
    return vemo_colrallc(slot);
}

// Bar form: each "|" after position 0 closes a column at its position; the
// non-blank characters before it, back to the previous bar, are the name.
int cut_bar_form(int slot, char const* line, int length)
{
    vemo_tabrec& rec = vemo_slots[slot];
    std::size_t name_length = 0;
    for (int i = 0; i < length && line[i] != '\\'; ++i) {
        if (int rc = make_room(slot))
            return rc;
        vemo_colrec& col = rec.cols[rec.ncols];
        if (line[i] == '|') {
            if (i == 0)
                continue;
            col.boundary = i;
            ++rec.ncols;
            name_length = 0;
        } else if (line[i] != ' ') {
            vemo_barparse(col, &name_length, line[i]);
        }
    }
    // Text after the last bar makes no column.
    if (static_cast<std::size_t>(rec.ncols) < rec.cols.size())
        std::memset(rec.cols[rec.ncols].name, 0, sizeof rec.cols[rec.ncols].name);
    return TBL_OK;
}

// Barless form: each blank-separated word opens a column, whose left
// neighbour ends just before it; the last column reaches the end of the line.
int cut_barless_form(int slot, char const* line, int length)
{
    vemo_tabrec& rec = vemo_slots[slot];
    for (int i = 0; i < length; ++i) {
        if (line[i] == ' ' || (i > 0 && line[i - 1] != ' '))
            continue;
        if (rec.ncols > 0)
            rec.cols[rec.ncols - 1].boundary = i - 1;
        if (int rc = make_room(slot))
            return rc;
        ++rec.ncols;
    }
    if (rec.ncols > 0)
        rec.cols[rec.ncols - 1].boundary = length - 1;
    return TBL_OK;
}

void set_widths_and_names(vemo_tabrec& rec)
{
    for (int c = 0; c < rec.ncols; ++c) {
        vemo_colrec& col = rec.cols[c];
        col.width = c == 0 ? col.boundary + 1 : col.boundary - rec.cols[c - 1].boundary;
        if (col.name[0] == '\0')
            std::snprintf(col.name, sizeof col.name, "field.%d", c);
    }
}

} // namespace

int vemo_header(int slot)
{
    vemo_tabrec& rec = vemo_slots[slot];
    rec.fixlen = false;
    rec.header_size = 0;
    rec.row_size = 0;

    int length;
    for (;;) {
        length = vemo_gets(slot);
        if (length == TBL_EOF)
            return TBL_OK;   // keywords only: a table without columns
        if (length < 0)
            return length;
        if (rec.line[0] != '\\')
            break;
        rec.header_size += length + 1;
        if (int rc = vemo_keyword(slot, rec.line.data()))
            return rc;
    }

    rec.row_size = length + 1;
    char const* line = rec.line.data();
    const bool bar_form = std::memchr(line, '|', length) != nullptr;
    const int rc = bar_form ? cut_bar_form(slot, line, length) : cut_barless_form(slot, line, length);
    if (rc < 0)
        return rc;
    set_widths_and_names(rec);
    return TBL_OK;
}
