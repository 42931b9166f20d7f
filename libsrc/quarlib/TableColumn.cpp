#include "classes.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTypeFloat = 42;

// Size of one cell of a column of the type code; 0 for a code without cells.
std::size_t cell_size(int type)
{
    switch (type) {
    case TYPE_CODE_DOUBLE: return sizeof(double);
    case kTypeFloat: return sizeof(float);
    case TYPE_CODE_INT: return sizeof(int);
    case TYPE_CODE_STRING: return sizeof(string);
    default: return 0;
    }
}

} // namespace

void free_column_data(TableColumn& column)
{
    std::free(column.ColumnData);
    column.ColumnData = nullptr;
    column.dColumnData = nullptr;
    column.fColumnData = nullptr;
    column.iColumnData = nullptr;
    column.sColumnData = nullptr;
    column.ColumnLength = 0;
}

int allocate_column_data(TableColumn& column, int n_rows)
{
    free_column_data(column);
    std::size_t const size = cell_size(column.DataType);
    if (size == 0 || n_rows < 0)
        return -1;
    // At least one cell, so that an empty column still has an array and is
    // not taken for a column that was never loaded.
    void* data = std::calloc(n_rows > 0 ? static_cast<std::size_t>(n_rows) : 1, size);
    if (!data)
        return -1;
    column.ColumnData = data;
    switch (column.DataType) {
    case TYPE_CODE_DOUBLE: column.dColumnData = static_cast<double*>(data); break;
    case kTypeFloat: column.fColumnData = static_cast<float*>(data); break;
    case TYPE_CODE_INT: column.iColumnData = static_cast<int*>(data); break;
    default: column.sColumnData = static_cast<string*>(data); break;
    }
    column.ColumnLength = n_rows;
    return 0;
}

void set_column_label(TableColumn& column, char const* label)
{
    std::memset(column.ColumnLabel, 0, sizeof column.ColumnLabel);
    if (label)
        std::strncpy(column.ColumnLabel, label, sizeof column.ColumnLabel - 1);
}

TableColumn* allocate_columns(int n)
{
    if (n <= 0)
        return nullptr;
    return static_cast<TableColumn*>(std::calloc(static_cast<std::size_t>(n), sizeof(TableColumn)));
}

void free_columns(TableColumn* columns, int n)
{
    if (!columns)
        return;
    for (int c = 0; c < n; ++c)
        free_column_data(columns[c]);
    std::free(columns);
}
