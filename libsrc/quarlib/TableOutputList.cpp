#include "classes.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kTypeFloat = 42;
constexpr int kCellWidth = 16;  // every cell of the name, type and data lines
constexpr int kLabelWidth = 15; // the name cell's label part, after its bar

char const* const kColumnRange = "column requested is greater than the number of columns in the table";
char const* const kRowRange = "row requested is greater than the number of row in the column";

// Type code of an output column's type letter; 0 for an unknown letter.
int output_type(char letter)
{
    switch (letter) {
    case 'd': return TYPE_CODE_DOUBLE;
    case 'r':
    case 'f': return kTypeFloat;
    case 'i':
    case 's': return TYPE_CODE_INT;
    case 'c': return TYPE_CODE_STRING;
    default: return 0;
    }
}

// Letter written in the type line for a type code; 0 for a code that gets no
// type cell.
char type_letter(int type)
{
    switch (type) {
    case TYPE_CODE_INT: return 'i';
    case TYPE_CODE_DOUBLE: return 'd';
    case kTypeFloat: return 'r';
    case TYPE_CODE_STRING: return 'c';
    default: return 0;
    }
}

// One real cell, right-aligned in the cell width: for every value that the
// fixed formats write in 16 characters ("       %5.3e", one blank fewer for a
// negative value, and "   %9.7e") the text is the same, and values that
// those formats would write wider (NaN, infinities, three-digit exponents,
// negative zero) stay in their cell instead of shifting the rest of the row.
void write_real_cell(FILE* file, double value, bool high_precision)
{
    std::fprintf(file, high_precision ? "%*.7e" : "%*.3e", kCellWidth, value);
}

} // namespace

TableOutputList::TableOutputList(char const** labels, short essential, int ncols, char const** columnLabels,
                                 char const* types, int high_precision)
    : object(labels, essential), TableOutput(labels, essential), N_Columns(0), high_precision(0), TblClmn(nullptr)
{
    set_up_columns(ncols, columnLabels, types, high_precision);
}

TableOutputList::TableOutputList(char const* name, short essential, int ncols, char const** columnLabels,
                                 char const* types, int high_precision)
    : object(name, essential), TableOutput(name, essential), N_Columns(0), high_precision(0), TblClmn(nullptr)
{
    set_up_columns(ncols, columnLabels, types, high_precision);
}

TableOutputList::TableOutputList(char const** labels, short essential, int ncols, int high_precision)
    : object(labels, essential), TableOutput(labels, essential), N_Columns(0), high_precision(0), TblClmn(nullptr)
{
    if (take_columns(ncols))
        this->high_precision = high_precision;
}

TableOutputList::~TableOutputList() { free_columns(TblClmn, N_Columns); }

bool TableOutputList::take_columns(int ncols)
{
    if (ncols <= 0)
        return true;
    TblClmn = allocate_columns(ncols);
    if (!TblClmn) {
        Stat.PrintErrorMessage(this, "malloc failed for table output", STATUS_TABLE_OUT_MALLOC);
        return false;
    }
    N_Columns = ncols;
    return true;
}

void TableOutputList::set_up_columns(int ncols, char const** columnLabels, char const* types, int high_precision)
{
    if (!take_columns(ncols))
        return;
    for (int c = 0; c < N_Columns; ++c) {
        char const* label = columnLabels ? columnLabels[c] : nullptr;
        if (!label) {
            std::printf("not enough column labels, the constructor for %s asks for %d labels\n", where(), ncols);
            Stat.PrintErrorMessage(this, STATUS_TABLE_OUT_LABELS);
            return;
        }
        // A letter string shorter than the column count ends at its NUL,
        // which is no type letter: nothing is read beyond it.
        char const letter = types ? types[c] : '\0';
        int const type = output_type(letter);
        if (type == 0) {
            std::printf("type %c in the constructor for %s is unknown\n", letter, where());
            Stat.PrintErrorMessage(this, STATUS_TABLE_OUT_TYPE);
            return;
        }
        set_column_label(TblClmn[c], label);
        TblClmn[c].DataType = type;
    }
    this->high_precision = high_precision;
}

void TableOutputList::InitializeColumn(char const* column_label, char column_datatype, int icolumn)
{
    if (!named())
        return;
    if (icolumn < 0 || icolumn >= N_Columns) {
        Stat.PrintErrorMessage(this, kColumnRange, STATUS_TABLE_OUT_RANGE);
        return;
    }
    TableColumn& column = TblClmn[icolumn];
    set_column_label(column, column_label);
    int const type = output_type(column_datatype);
    if (type == 0) {
        std::printf("type %c in the InitializeColumn is unknown\n", column_datatype);
        Stat.PrintErrorMessage(this, STATUS_TABLE_OUT_TYPE);
        return;
    }
    // Cells allocated for another type have another size: drop them.
    if (column.DataType != type)
        free_column_data(column);
    column.DataType = type;
}

void TableOutputList::Allocate(int n_rows)
{
    for (int c = 0; c < N_Columns; ++c) {
        if (allocate_column_data(TblClmn[c], n_rows) == 0)
            continue;
        for (int later = c + 1; later < N_Columns; ++later)
            free_column_data(TblClmn[later]);
        Stat.PrintErrorMessage(this, "failed to allocate data for a data table", STATUS_TABLE_OUT_MALLOC);
        return;
    }
}

bool TableOutputList::Grow(int n_rows)
{
    for (int c = 0; c < N_Columns; ++c) {
        if (grow_column_data(TblClmn[c], n_rows) != 0) {
            Stat.PrintErrorMessage(this, "failed to allocate data for a data table", STATUS_TABLE_OUT_MALLOC);
            return false;
        }
    }
    return true;
}

void TableOutputList::ReduceSize(int new_size)
{
    for (int c = 0; c < N_Columns; ++c) {
        TableColumn& column = TblClmn[c];
        if (new_size >= 0 && new_size <= column.ColumnLength)
            column.ColumnLength = new_size;
        else
            Stat.PrintErrorMessage(this, "new size requested is greater than the number of rows in the column",
                                   STATUS_TABLE_CELL_RANGE);
    }
}

template <class T>
T* TableOutputList::cell(int icolumn, int irow, int type, char const* type_message, char const* row_message)
{
    if (!named())
        return nullptr;
    if (icolumn < 0 || icolumn >= N_Columns) {
        Stat.PrintErrorMessage(this, kColumnRange, STATUS_TABLE_CELL_RANGE);
        return nullptr;
    }
    TableColumn& column = TblClmn[icolumn];
    if (column.DataType != type) {
        Stat.PrintErrorMessage(this, type_message, STATUS_TABLE_CELL_TYPE);
        return nullptr;
    }
    if (irow < 0 || irow >= column.ColumnLength) {
        Stat.PrintErrorMessage(this, row_message, STATUS_TABLE_CELL_RANGE);
        return nullptr;
    }
    return static_cast<T*>(column.ColumnData) + irow;
}

void TableOutputList::dset(double value, int icolumn, int irow)
{
    if (double* p = cell<double>(icolumn, irow, TYPE_CODE_DOUBLE, "the data type in this column is not double",
                                 kRowRange))
        *p = value;
}

void TableOutputList::fset(float value, int icolumn, int irow)
{
    if (float* p = cell<float>(icolumn, irow, kTypeFloat, "the data type in this column is not float", kRowRange))
        *p = value;
}

void TableOutputList::iset(int value, int icolumn, int irow)
{
    if (int* p = cell<int>(icolumn, irow, TYPE_CODE_INT, "the data type in this column is not integer", kRowRange))
        *p = value;
}

void TableOutputList::sset(char const* s, int icolumn, int irow)
{
    if (!cell<char const*>(icolumn, irow, TYPE_CODE_STRING, "the data type in this column is not string",
                           "row requested is greater than the number of rows in the column"))
        return;
    if (!set_column_text(TblClmn[icolumn], irow, s))
        Stat.PrintErrorMessage(this, "failed to allocate data for a data table", STATUS_TABLE_OUT_MALLOC);
}

void TableOutputList::write_cell(TableColumn const& column, int row)
{
    bool const high = high_precision != 0;
    switch (column.DataType) {
    case TYPE_CODE_INT:
        // "       %9d" and "   %13d" right-align in 16 characters; so does
        // this, also for the ints that they would write wider.
        std::fprintf(file, "%*d", kCellWidth, column.iColumnData[row]);
        break;
    case TYPE_CODE_STRING:
        // A text of more than 16 characters still overflows its cell: cutting
        // it would lose data.
        std::fprintf(file, "%*s", kCellWidth, column.sColumnData[row]);
        break;
    case TYPE_CODE_DOUBLE: write_real_cell(file, column.dColumnData[row], high); break;
    case kTypeFloat: write_real_cell(file, static_cast<double>(column.fColumnData[row]), high); break;
    default: break;
    }
}

void TableOutputList::WriteData()
{
    if (!Ready("trying to write into file that isn't open", STATUS_TABLE_DATA_NOT_OPEN))
        return;
    Stat.PrintMessage(this, "writing data in an vetr table");

    for (int c = 0; c < N_Columns; ++c) {
        char const* label = TblClmn[c].ColumnLabel;
        char cut[kLabelWidth + 1] = {};
        std::memcpy(cut, label, strnlen(label, kLabelWidth));
        if (std::strlen(label) > static_cast<std::size_t>(kLabelWidth))
            std::printf("column label %s is longer than 15 characters, will be truncated to %s\n", label, cut);
        std::fprintf(file, "|%*s", kLabelWidth, cut);
    }
    std::fprintf(file, "|\n");

    for (int c = 0; c < N_Columns; ++c)
        if (char const letter = type_letter(TblClmn[c].DataType))
            std::fprintf(file, "|%c%*s", letter, kCellWidth - 2, "");
    std::fprintf(file, "|\n");

    // The first column decides the row count; a row ends at the first column
    // holding fewer rows. A table without columns has no rows.
    int const rows = N_Columns > 0 ? TblClmn[0].ColumnLength : 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < N_Columns && r < TblClmn[c].ColumnLength; ++c)
            write_cell(TblClmn[c], r);
        std::fprintf(file, "\n");
    }
    Written(code::TABLE_OUTPUT_COLUMNS | code::CANNOT_WRITE_FILE);
}

void TableOutputList::WriteAll(OutputList* list)
{
    if (!named())
        return;
    WriteGeneral();
    WriteParameterList(list);
    WriteData();
}

void TableOutputList::WriteAll()
{
    if (!named())
        return;
    WriteGeneral();
    WriteParameterList();
    WriteData();
}
