#include "classes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTypeFloat = 42;

// The texts of a string column are kept at their own length in blocks of
// characters that never move, so that the row pointers into them stay valid
// while more texts are added. The store sits in the same allocation just
// before the row pointers, which are the column's array.
struct TextBlock {
    TextBlock* next; // the block filled before this one
    std::size_t used;
    std::size_t size;
    char* chars() { return reinterpret_cast<char*>(this + 1); }
};

struct TextStore {
    TextBlock* blocks; // the block being filled, null before the first text
};

static_assert(sizeof(TextStore) % alignof(char const*) == 0, "row pointers follow the store aligned");

// Every empty cell points here.
char const kEmptyText[1] = "";

constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;

TextStore* text_store(TableColumn const& column)
{
    return reinterpret_cast<TextStore*>(const_cast<char const**>(column.sColumnData)) - 1;
}

// Room for n more characters: the current block, or a new one twice the size
// of the last (within kLargestBlock, never smaller than n). Null when the
// memory cannot be had.
char* text_room(TextStore& store, std::size_t n)
{
    TextBlock* block = store.blocks;
    if (!block || block->size - block->used < n) {
        std::size_t const grown = block ? std::min(2 * block->size, kLargestBlock) : kFirstBlock;
        std::size_t const size = std::max(grown, n);
        auto* fresh = static_cast<TextBlock*>(std::malloc(sizeof(TextBlock) + size));
        if (!fresh)
            return nullptr;
        *fresh = TextBlock{block, 0, size};
        store.blocks = block = fresh;
    }
    char* room = block->chars() + block->used;
    block->used += n;
    return room;
}

// The string column's array of n_rows empty texts, behind its store.
char const** allocate_texts(std::size_t n_rows)
{
    void* raw = std::malloc(sizeof(TextStore) + n_rows * sizeof(char const*));
    if (!raw)
        return nullptr;
    auto* store = static_cast<TextStore*>(raw);
    store->blocks = nullptr;
    auto** rows = reinterpret_cast<char const**>(store + 1);
    std::fill(rows, rows + n_rows, kEmptyText);
    return rows;
}

void free_texts(TableColumn const& column)
{
    TextStore* store = text_store(column);
    for (TextBlock* block = store->blocks; block;) {
        TextBlock* next = block->next;
        std::free(block);
        block = next;
    }
    std::free(store);
}

// Size of one cell of a column of the type code; 0 for a code without cells.
std::size_t cell_size(int type)
{
    switch (type) {
    case TYPE_CODE_DOUBLE: return sizeof(double);
    case kTypeFloat: return sizeof(float);
    case TYPE_CODE_INT: return sizeof(int);
    case TYPE_CODE_STRING: return sizeof(char const*);
    default: return 0;
    }
}

} // namespace

void free_column_data(TableColumn& column)
{
    if (column.sColumnData)
        free_texts(column);
    else
        std::free(column.ColumnData);
    column.ColumnData = nullptr;
    column.dColumnData = nullptr;
    column.fColumnData = nullptr;
    column.iColumnData = nullptr;
    column.sColumnData = nullptr;
    column.ColumnLength = 0;
}

namespace {

// The column's cells become the numeric block `data` of n_rows rows, seen
// through the pointer of its type.
void set_numeric_data(TableColumn& column, void* data, int n_rows)
{
    column.ColumnData = data;
    switch (column.DataType) {
    case TYPE_CODE_DOUBLE: column.dColumnData = static_cast<double*>(data); break;
    case kTypeFloat: column.fColumnData = static_cast<float*>(data); break;
    default: column.iColumnData = static_cast<int*>(data); break;
    }
    column.ColumnLength = n_rows;
}

} // namespace

int allocate_column_data(TableColumn& column, int n_rows)
{
    free_column_data(column);
    std::size_t const size = cell_size(column.DataType);
    if (size == 0 || n_rows < 0)
        return -1;
    // At least one cell, so that an empty column still has an array and is
    // not taken for a column that was never loaded.
    std::size_t const cells = n_rows > 0 ? static_cast<std::size_t>(n_rows) : 1;
    if (column.DataType == TYPE_CODE_STRING) {
        char const** rows = allocate_texts(cells);
        if (!rows)
            return -1;
        column.ColumnData = rows;
        column.sColumnData = rows;
        column.ColumnLength = n_rows;
        return 0;
    }
    void* data = std::calloc(cells, size);
    if (!data)
        return -1;
    set_numeric_data(column, data, n_rows);
    return 0;
}

int grow_column_data(TableColumn& column, int n_rows)
{
    if (n_rows <= column.ColumnLength)
        return 0;
    if (!column.ColumnData)
        return allocate_column_data(column, n_rows);
    std::size_t const size = cell_size(column.DataType);
    std::size_t const old_rows = static_cast<std::size_t>(column.ColumnLength > 0 ? column.ColumnLength : 1);
    std::size_t const rows = static_cast<std::size_t>(n_rows);
    if (column.DataType == TYPE_CODE_STRING) {
        // The store moves with its row pointers; the texts they point to
        // stay in their blocks.
        void* raw = std::realloc(text_store(column), sizeof(TextStore) + rows * sizeof(char const*));
        if (!raw)
            return -1;
        auto** texts = reinterpret_cast<char const**>(static_cast<TextStore*>(raw) + 1);
        std::fill(texts + old_rows, texts + rows, kEmptyText);
        column.ColumnData = texts;
        column.sColumnData = texts;
        column.ColumnLength = n_rows;
        return 0;
    }
    void* data = std::realloc(column.ColumnData, rows * size);
    if (!data)
        return -1;
    std::memset(static_cast<char*>(data) + old_rows * size, 0, (rows - old_rows) * size);
    set_numeric_data(column, data, n_rows);
    return 0;
}

bool set_column_text(TableColumn& column, int r, char const* text)
{
    std::size_t const length = text ? strnlen(text, TABLE_TEXT_MAX) : 0;
    char const*& cell = static_cast<char const**>(column.ColumnData)[r];
    if (length == 0) {
        cell = kEmptyText;
        return true;
    }
    // A text no longer than the cell's present one takes its place.
    char* to = cell != kEmptyText && strnlen(cell, length) == length ? const_cast<char*>(cell) : nullptr;
    if (!to && !(to = text_room(*text_store(column), length + 1)))
        return false;
    std::memmove(to, text, length); // text may be the cell's own
    to[length] = '\0';
    cell = to;
    return true;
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
