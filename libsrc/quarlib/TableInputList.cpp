#include "classes.h"

#include "tables.h"

#include <climits>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr int kTypeFloat = 42;

char const* const kNotOpen = "trying to read file that isn't open";

// Type code given by the first letter of a type entry; `current` for any
// other letter.
int input_type(char letter, int current)
{
    switch (letter) {
    case 'r':
    case 'f': return kTypeFloat;
    case 'd': return TYPE_CODE_DOUBLE;
    case 'i': return TYPE_CODE_INT;
    case 'c': return TYPE_CODE_STRING;
    default: return current;
    }
}

bool readable_type(int type)
{
    return type == TYPE_CODE_DOUBLE || type == kTypeFloat || type == TYPE_CODE_INT || type == TYPE_CODE_STRING;
}

// The reader's request type for a column type.
int request_for(int type)
{
    if (type == TYPE_CODE_STRING)
        return TBL_AS_TEXT;
    if (type == TYPE_CODE_INT)
        return TBL_AS_LONG;
    return TBL_AS_DOUBLE;
}

// How storing one field ended.
enum class Stored { Done, NotANumber, NoMemory };

// Stores the 8 bytes that the reader wrote for one field into row r. An
// integer that an int cannot hold is no number of the column's type, as a
// text would be: nothing is stored then.
Stored store_field(TableColumn& column, int r, unsigned char const (&raw)[8])
{
    switch (column.DataType) {
    case TYPE_CODE_DOUBLE: std::memcpy(&column.dColumnData[r], raw, sizeof(double)); break;
    case kTypeFloat: {
        double d;
        std::memcpy(&d, raw, sizeof d);
        column.fColumnData[r] = static_cast<float>(d);
        break;
    }
    case TYPE_CODE_INT: {
        long l;
        std::memcpy(&l, raw, sizeof l);
        if (l < INT_MIN || l > INT_MAX)
            return Stored::NotANumber;
        column.iColumnData[r] = static_cast<int>(l);
        break;
    }
    default: {
        // A null field hands out no text: it reads as an empty one. A field
        // longer than a cell keeps its first TABLE_TEXT_MAX characters.
        char const* text;
        std::memcpy(&text, raw, sizeof text);
        if (!set_column_text(column, r, text))
            return Stored::NoMemory;
        break;
    }
    }
    return Stored::Done;
}

} // namespace

TableInputList::TableInputList(char const** labels, short essential)
    : object(labels, essential), TableInput(labels, essential), GlobalColumnLength(0), N_Columns(0), TblClmn(nullptr)
{
}

TableInputList::TableInputList(char const** labels, short essential, int ncols, char const** columnLabels)
    : object(labels, essential), TableInput(labels, essential), GlobalColumnLength(0), N_Columns(0), TblClmn(nullptr)
{
    set_up_columns(ncols, columnLabels);
}

TableInputList::TableInputList(char const* name, short essential, int ncols, char const** columnLabels)
    : object(name, essential), TableInput(name, essential), GlobalColumnLength(0), N_Columns(0), TblClmn(nullptr)
{
    set_up_columns(ncols, columnLabels);
}

TableInputList::~TableInputList() { free_columns(TblClmn, N_Columns); }

void TableInputList::set_up_columns(int ncols, char const** columnLabels)
{
    if (ncols <= 0)
        return;
    TblClmn = allocate_columns(ncols);
    if (!TblClmn) {
        Stat.PrintErrorMessage(this, "malloc failed constructing tableinputlist", STATUS_TABLE_LIST_MALLOC);
        return;
    }
    N_Columns = ncols;
    names_.assign(static_cast<std::size_t>(ncols), std::vector<char>(1, '\0'));
    for (int c = 0; c < ncols; ++c) {
        char const* label = columnLabels ? columnLabels[c] : nullptr;
        if (!label) {
            std::printf("not enough column labels, the constructor asks for %d labels\n", ncols);
            Stat.PrintErrorMessage(this, STATUS_TABLE_LIST_LABELS);
            continue;
        }
        set_name(c, label);
    }
}

void TableInputList::set_name(int col, char const* name)
{
    set_column_label(TblClmn[col], name);
    names_[col].assign(name, name + std::strlen(name) + 1);
}

// False, silently, while the file-name parameter is not set; false after
// reporting with code while the table is not open.
bool TableInputList::usable(int not_open_code)
{
    if (!FileName || !FileName->set)
        return false;
    if (FileRef >= 0)
        return true;
    Stat.PrintErrorMessage(this, kNotOpen, not_open_code);
    return false;
}

bool TableInputList::take_file_columns()
{
    int const ncols = FileInfo ? FileInfo->ncols : 0;
    if (ncols <= 0)
        return true;
    TblClmn = allocate_columns(ncols);
    if (!TblClmn) {
        Stat.PrintErrorMessage(this, "malloc failed constructing tableinputlist", STATUS_TABLE_LIST_MALLOC);
        return false;
    }
    N_Columns = ncols;
    names_.assign(static_cast<std::size_t>(ncols), std::vector<char>(1, '\0'));
    file_order_ = true;
    struct tbl_colinfo info;
    for (int c = 0; c < ncols; ++c) {
        if (tbl_colinfo(FileRef, c, &info) != TBL_OK)
            continue;
        info.name[sizeof info.name - 1] = '\0';
        set_name(c, info.name);
    }
    return true;
}

// The file column that list column col is read from: the same index for a
// list that took the file's columns, else the column of the list's (full)
// label. -1 after reporting "couldn't find column" with code.
int TableInputList::file_column(int col, int not_found_code)
{
    if (file_order_)
        return col;
    int const found = tbl_column(FileRef, names_[col].data());
    if (found < 0)
        Stat.PrintErrorMessage(this, "couldn't find column", names_[col].data(), not_found_code);
    return found;
}

void TableInputList::CountAndAllocate()
{
    if (!usable(STATUS_TABLE_COLUMNS_NOT_OPEN))
        return;
    Stat.PrintMessage(this, "counting lines in vetr table");
    if (N_Columns == 0 && !take_file_columns())
        return;
    int rows = 0;
    tbl_numcheck(FileRef, &rows); // its code only tells how the count ended
    GlobalColumnLength = rows;
    struct tbl_colinfo info;
    for (int c = 0; c < N_Columns; ++c) {
        TableColumn& column = TblClmn[c];
        free_column_data(column); // arrays of an earlier count are of another length
        int const found = file_column(c, STATUS_TABLE_COLUMN_MISSING);
        if (found >= 0 && tbl_colinfo(FileRef, found, &info) == TBL_OK)
            column.DataType = input_type(info.data_type[0], column.DataType);
        column.ColumnLength = GlobalColumnLength;
    }
}

bool TableInputList::read_column(int col, int file_col)
{
    TableColumn& column = TblClmn[col];
    char const* label = names_[col].data();
    char const* const kNoMemory = "couldn't allocate memory";
    int const length = column.ColumnLength;
    if (!column.ColumnData && allocate_column_data(column, length) != 0) {
        column.ColumnLength = length; // the column keeps its rows to be read later
        Stat.PrintErrorMessage(this, kNoMemory, label, STATUS_TABLE_COLUMN_MALLOC);
        return false;
    }
    int const request = request_for(column.DataType);
    for (int r = 0; r < column.ColumnLength; ++r) {
        unsigned char raw[8] = {};
        Stored const stored =
            tbl_colval(FileRef, r, file_col, request, raw) == TBL_OK ? store_field(column, r, raw) : Stored::NotANumber;
        if (stored == Stored::NoMemory)
            Stat.PrintErrorMessage(this, kNoMemory, label, STATUS_TABLE_COLUMN_MALLOC);
        else if (stored != Stored::Done)
            Stat.PrintErrorMessage(this, "not enough rows in column", label, STATUS_TABLE_READ_COLUMN);
        if (stored != Stored::Done)
            return false;
    }
    return true;
}

bool TableInputList::read_all_columns_at_once()
{
    std::vector<int> columns, file_columns, allocated;
    // Arrays made here go again when the pass fails: the reading column by
    // column then finds the columns as it would have.
    auto give_up = [&] {
        for (int c : allocated) {
            int const length = TblClmn[c].ColumnLength;
            free_column_data(TblClmn[c]);
            TblClmn[c].ColumnLength = length;
        }
        return false;
    };
    for (int c = 0; c < N_Columns; ++c) {
        // Every column must be in the file, as the reading column by column asks.
        int const found = file_order_ ? c : tbl_column(FileRef, names_[c].data());
        if (found < 0)
            return give_up();
        TableColumn& column = TblClmn[c];
        if (!readable_type(column.DataType))
            continue;
        if (!column.ColumnData) {
            int const length = column.ColumnLength;
            if (allocate_column_data(column, length) != 0) {
                column.ColumnLength = length;
                return give_up();
            }
            allocated.push_back(c);
        }
        columns.push_back(c);
        file_columns.push_back(found);
    }
    // Row after row: the reader then passes over the file once.
    for (int r = 0; r < GlobalColumnLength; ++r)
        for (std::size_t k = 0; k < columns.size(); ++k) {
            TableColumn& column = TblClmn[columns[k]];
            if (r >= column.ColumnLength)
                continue;
            unsigned char raw[8] = {};
            if (tbl_colval(FileRef, r, file_columns[k], request_for(column.DataType), raw) != TBL_OK ||
                store_field(column, r, raw) != Stored::Done)
                return give_up();
        }
    return true;
}

void TableInputList::ReadData()
{
    if (!usable(STATUS_TABLE_READ_NOT_OPEN))
        return;
    Stat.PrintMessage(this, "reading data from an vetr table");
    if (read_all_columns_at_once())
        return;
    // Something is missing or unreadable: column after column, as far as the
    // first that fails, which is reported.
    for (int c = 0; c < N_Columns; ++c) {
        int const found = file_column(c, STATUS_TABLE_READ_COLUMN);
        if (found < 0)
            return;
        if (readable_type(TblClmn[c].DataType) && !read_column(c, found))
            return;
    }
}

void TableInputList::ReadData(int icol)
{
    if (!usable(STATUS_TABLE_READ_NOT_OPEN))
        return;
    if (icol < 0 || icol >= N_Columns) {
        Stat.PrintErrorMessage(this, "column requested is greater than the number of columns in the table",
                               STATUS_TABLE_READ_RANGE);
        return;
    }
    Stat.PrintMessage(this, "reading data from an vetr table");
    int const found = file_column(icol, STATUS_TABLE_READ_COLUMN);
    if (found >= 0 && readable_type(TblClmn[icol].DataType))
        read_column(icol, found);
}

int TableInputList::HaveColumn(char const* label)
{
    if (!usable(STATUS_TABLE_COLUMNS_NOT_OPEN) || !label)
        return -1;
    for (int c = 0; c < N_Columns; ++c)
        if (strcasecmp(names_[c].data(), label) == 0)
            return c;
    return -1;
}

template <class T>
T* TableInputList::cell(int col, int row, int type, char const* type_message)
{
    if (!usable(STATUS_TABLE_READ_NOT_OPEN))
        return nullptr;
    if (col < 0 || col >= N_Columns) {
        Stat.PrintErrorMessage(this, "column requested is greater than the number of columns in the table",
                               STATUS_TABLE_READ_RANGE);
        return nullptr;
    }
    TableColumn& column = TblClmn[col];
    if (column.DataType != type) {
        Stat.PrintErrorMessage(this, type_message, STATUS_TABLE_READ_TYPE);
        return nullptr;
    }
    if (row < 0 || row >= column.ColumnLength) {
        Stat.PrintErrorMessage(this, "row requested is greater than the number of row in the column",
                               STATUS_TABLE_READ_RANGE);
        return nullptr;
    }
    if (!column.ColumnData) {
        int const found = file_column(col, STATUS_TABLE_READ_COLUMN);
        if (found < 0 || !read_column(col, found))
            return nullptr;
    }
    return static_cast<T*>(column.ColumnData) + row;
}

double TableInputList::dget(int col, int row)
{
    double const* p = cell<double>(col, row, TYPE_CODE_DOUBLE, "the data type in this column is not double");
    return p ? *p : 0.0;
}

float TableInputList::fget(int col, int row)
{
    float const* p = cell<float>(col, row, kTypeFloat, "the data type in this column is not float");
    return p ? *p : 0.0f;
}

int TableInputList::iget(int col, int row)
{
    int const* p = cell<int>(col, row, TYPE_CODE_INT, "the data type in this column is not integer");
    return p ? *p : 0;
}

void TableInputList::sget(char* s, int col, int row)
{
    char const* const* p = cell<char const*>(col, row, TYPE_CODE_STRING, "the data type in this column is not string");
    if (p && s)
        std::strncpy(s, *p, sizeof(string)); // the text, then NULs to the end of the caller's string
}

int TableInputList::getNumberRows()
{
    return usable(STATUS_TABLE_READ_NOT_OPEN) ? GlobalColumnLength : -1;
}
