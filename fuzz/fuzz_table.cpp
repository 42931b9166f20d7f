// ASCII tables: the reader and the table input objects over any text. The
// first byte picks how the table is read: with the columns of the file or
// with a list of labels, optional or essential, and the cell formats of the
// round trip. Property: the cells read, written as an output table and read
// back, are the cells that the written texts hold.

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// ---- round trip ----

constexpr int kCellWidth = 16;
constexpr int kRoundTripRows = 8;

// A cell as the table holds it; `text` for text columns, `number` else.
struct Cell {
    double number = 0.0;
    std::string text;
};

bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The value that a real cell's written text holds: the number with the
// cell's digits, narrowed to float for a float column.
double written_value(double v, int type, bool high_precision)
{
    char text[64];
    std::snprintf(text, sizeof text, high_precision ? "%.7e" : "%.3e", v);
    double const back = std::strtod(text, nullptr);
    return type == TYPE_CODE_FLOAT ? static_cast<double>(static_cast<float>(back)) : back;
}

Cell cell_of(TableInputList& table, int col, int row)
{
    Cell c;
    switch (table.TblClmn[col].DataType) {
    case TYPE_CODE_DOUBLE: c.number = table.dget(col, row); break;
    case TYPE_CODE_FLOAT: c.number = table.fget(col, row); break;
    case TYPE_CODE_INT: c.number = table.iget(col, row); break;
    default: {
        string text = {};
        table.sget(text, col, row);
        c.text = text;
    }
    }
    return c;
}

// True for a text that a written cell carries: printable characters, no
// blank at either end (a cell is read without them) and room for the blank
// that leads its cell (a longer text shifts the rest of its row, and a row
// that begins with a bar or a backslash reads as a header line).
bool carried(std::string const& text)
{
    auto const printable = [](char c) { return c >= ' ' && c <= '~'; };
    return text.size() < kCellWidth && std::all_of(text.begin(), text.end(), printable) &&
           (text.empty() || (text.front() != ' ' && text.back() != ' '));
}

// The output table's type letter for a column type; 0 for none.
char letter_of(int type)
{
    switch (type) {
    case TYPE_CODE_DOUBLE: return 'd';
    case TYPE_CODE_FLOAT: return 'r';
    case TYPE_CODE_INT: return 'i';
    case TYPE_CODE_STRING: return 'c';
    default: return 0;
    }
}

// Writes the first rows of the typed columns of the table as an output table
// with the cell formats asked for, reads it back and requires every cell to
// be what its written text holds.
void check_round_trip(TableInputList& table, bool high_precision)
{
    std::vector<int> cols;
    std::string types;
    for (int c = 0; c < table.N_Columns && cols.size() < 8; ++c) {
        if (char const letter = letter_of(table.TblClmn[c].DataType)) {
            cols.push_back(c);
            types += letter;
        }
    }
    int const rows = std::min(table.getNumberRows(), kRoundTripRows);
    if (cols.empty() || rows < 1)
        return;
    int const n = static_cast<int>(cols.size());
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("c" + std::to_string(i));
    std::vector<char const*> labels;
    for (std::string const& name : names)
        labels.push_back(name.c_str());

    std::vector<std::vector<Cell>> cells(n);
    std::string const path = fuzz_scratch_dir() + "/written.tbl";
    {
        TableOutputList out(path.c_str(), 0, n, labels.data(), types.c_str(), high_precision ? 1 : 0);
        out.Allocate(rows);
        for (int i = 0; i < n; ++i) {
            for (int r = 0; r < rows; ++r) {
                cells[i].push_back(cell_of(table, cols[i], r));
                Cell const& c = cells[i].back();
                if (!carried(c.text))
                    return;
                switch (types[i]) {
                case 'd': out.dset(c.number, i, r); break;
                case 'r': out.fset(static_cast<float>(c.number), i, r); break;
                case 'i': out.iset(static_cast<int>(c.number), i, r); break;
                default: out.sset(c.text.c_str(), i, r); break;
                }
            }
        }
        if (out.Open("w") != 0)
            return;
        out.WriteData();
    }

    TableInputList back(path.c_str(), 0, 0, nullptr);
    fuzz_require(back.Open("r") == 0);
    back.CountAndAllocate();
    back.ReadData();
    fuzz_require(back.N_Columns == n && back.getNumberRows() == rows);
    for (int i = 0; i < n; ++i) {
        int const type = table.TblClmn[cols[i]].DataType;
        fuzz_require(back.TblClmn[i].DataType == type);
        for (int r = 0; r < rows; ++r) {
            Cell const& sent = cells[i][r];
            Cell const got = cell_of(back, i, r);
            if (type == TYPE_CODE_STRING)
                fuzz_require(got.text == sent.text);
            else if (type == TYPE_CODE_INT)
                fuzz_require(got.number == sent.number);
            else
                fuzz_require(same_number(got.number, written_value(sent.number, type, high_precision)));
        }
    }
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
    check_round_trip(table, (mode & 8) != 0);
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
