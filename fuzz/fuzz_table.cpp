// ASCII tables: the reader and the table input objects over any text. The
// first byte picks how the table is read: with the columns of the file or
// with a list of labels, optional or essential.

#include <cstring>

#include "fuzz_support.h"
#include "tables.h"

namespace {

char const* kColumnLabels[] = {"srcid", "x", "y", "flux", "name"};

void read_keywords(TableInputList& table)
{
    char value[TABLE_KEYWORD_BUFFER];
    int number = 0;
    double real = 0.0;
    for (char const* name : {"NAXIS1", "PROJTYPE", "fixlen", "comment"}) {
        if (table.HaveKey(name) == 1) {
            table.ReadKey(name, value);
            table.ReadKey(name, &number);
            table.ReadKey(name, &real);
        }
    }
}

void read_cells(TableInputList& table)
{
    // The edges and a few cells inside: a cell of a column that could not
    // be loaded reloads it at every read, so the whole table would cost a
    // pass over the file per cell.
    string text;
    int const rows = table.getNumberRows();
    int const last_row = rows < 8 ? rows : 8;
    int const last_col = table.N_Columns < 16 ? table.N_Columns : 16;
    for (int col = -1; col <= last_col; ++col) {
        for (int row = -1; row <= last_row; ++row) {
            table.dget(col, row);
            table.fget(col, row);
            table.iget(col, row);
            table.sget(text, col, row);
        }
    }
    table.HaveColumn("X");
    table.HaveColumn("nosuch");
}

void read_table(std::string const& path, std::uint8_t mode)
{
    short const level = (mode & 1) ? 2 : 0;
    bool const with_labels = (mode & 2) != 0;
    TableInputList table(path.c_str(), level, with_labels ? 5 : 0, with_labels ? kColumnLabels : nullptr);
    if (table.Open("r") != 0)
        return;
    read_keywords(table);
    table.CountAndAllocate();
    if (mode & 4) {
        for (int col = -1; col <= table.N_Columns; ++col)
            table.ReadData(col);
    } else {
        table.ReadData();
    }
    read_cells(table);
}

// The reader's own entry points, on every column of the file.
void read_with_reader(std::string const& path)
{
    tbl_filinfo* info = nullptr;
    int const handle = tbl_open(path.c_str(), &info);
    if (handle < 0)
        return;
    int rows = 0;
    tbl_numcheck(handle, &rows);
    for (int col = 0; info && col <= info->ncols && col < 256; ++col) {
        static struct tbl_colinfo column;
        (void)tbl_colinfo(handle, col, &column);
        (void)tbl_column(handle, column.name);
    }
    tbl_close(handle);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::string const path = fuzz_write_file("table.tbl", data + 1, size - 1);
    FuzzArgs argv({"fluxwright", "-log", "/dev/null", "-a", FW_SOURCE_DIR "/ancillary"});
    fuzz_run([&] {
        fuzz_start_run(argv);
        read_with_reader(path);
        read_table(path, data[0]);
    });
    return 0;
}
