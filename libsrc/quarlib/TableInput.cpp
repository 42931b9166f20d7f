#include "classes.h"

#include "tables.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

namespace {

char const* const kNotOpen = "trying to read file that isn't open";

} // namespace

TableInput::TableInput() : object(), FileInfo(nullptr), FileRef(-1) {}

TableInput::TableInput(char const** labels, short essential)
    : object(labels, essential), FileInfo(nullptr), FileRef(-1)
{
}

TableInput::TableInput(char const* name, short essential) : object(name, essential), FileInfo(nullptr), FileRef(-1) {}

TableInput::~TableInput() { TableInput::Close(); } // qualified: a destructor reaches no override

int TableInput::Open(char const* mode)
{
    if (!FileName || !FileName->set)
        return -1;
    if (!mode || std::strcmp(mode, "r") != 0) {
        MakeEssential();
        Stat.PrintErrorMessage(this, "TableInput should be opened in the READ mode", STATUS_TABLE_READ_MODE);
        return STATUS_TABLE_READ_MODE;
    }
    Close(); // opening again must not keep the reader's earlier handle busy
    tbl_filinfo* info = nullptr;
    int const handle = tbl_open(FileName->value, &info);
    if (handle < 0) {
        Stat.PrintErrorMessage(this, "couldn't open an vetr table", STATUS_TABLE_OPEN);
        return STATUS_TABLE_OPEN;
    }
    FileRef = handle;
    if (tbl_fileinfo(handle, &FileInfo) != TBL_OK) {
        Stat.PrintErrorMessage(this, "couldn't read keyinfo", STATUS_TABLE_INFO);
        return STATUS_TABLE_OPEN;
    }
    return 0;
}

void TableInput::Close()
{
    if (FileRef < 0)
        return;
    if (tbl_close(FileRef) != TBL_OK) {
        Stat.PrintErrorMessage(this, "couldn't close the table file", STATUS_TABLE_CLOSE);
        return;
    }
    FileRef = -1;
}

void TableInput::ReadKey(char const* name, char* value)
{
    if (FileRef < 0) {
        Stat.PrintErrorMessage(this, kNotOpen, STATUS_TABLE_KEY_READ_NOT_OPEN);
        return;
    }
    if (!value)
        return;
    int index = -1;
    int const found = tbl_keyval(FileRef, name ? name : "", value, &index);
    if (found == TBL_CUT)
        Stat.PrintErrorMessage(this, "value is cut, its keyword line is longer than 255 characters:", name ? name : "",
                               STATUS_TABLE_KEY_TOO_LONG);
    else if (found != TBL_OK)
        Stat.PrintErrorMessage(this, "couldn't read ", name ? name : "", STATUS_TABLE_KEY_MISSING);
}

namespace {

// The number that a keyword's value gives: its first word, by the rule of
// the table's numeric fields ("1.5D+03" included; words after it, such as a
// unit, are not looked at). An int takes a whole number, or a real number
// without a fraction within the int range. False when the word is no such
// number.
bool keyword_number(char const* word, int* value)
{
    long whole = 0;
    double real = 0.0;
    if (tbl_number(word, TBL_AS_LONG, &whole) == TBL_OK && whole >= INT_MIN && whole <= INT_MAX) {
        *value = static_cast<int>(whole);
        return true;
    }
    if (tbl_number(word, TBL_AS_DOUBLE, &real) == TBL_OK && real == std::trunc(real) && real >= INT_MIN &&
        real <= INT_MAX) {
        *value = static_cast<int>(real);
        return true;
    }
    return false;
}

bool keyword_number(char const* word, double* value) { return tbl_number(word, TBL_AS_DOUBLE, value) == TBL_OK; }

// The text form of ReadKey (a virtual call) into a buffer that holds the
// longest value the reader hands out, then converted. A missing keyword,
// reported by the text form, gives 0; a value that is no number is reported
// in the same words and gives 0 too.
template <class T>
void read_number(TableInput& table, char const* name, T* value)
{
    if (table.FileRef < 0) {
        object::Stat.PrintErrorMessage(&table, kNotOpen, STATUS_TABLE_KEY_READ_NOT_OPEN);
        return;
    }
    char text[TABLE_KEYWORD_BUFFER] = "";
    table.ReadKey(name, text);
    if (!value)
        return;
    std::istringstream words(text);
    std::string first;
    words >> first;
    *value = 0;
    if (!first.empty() && !keyword_number(first.c_str(), value)) {
        *value = 0;
        object::Stat.PrintErrorMessage(&table, "couldn't read ", name ? name : "", STATUS_TABLE_KEY_MISSING);
    }
}

} // namespace

void TableInput::ReadKey(char const* name, int* value) { read_number(*this, name, value); }

void TableInput::ReadKey(char const* name, double* value) { read_number(*this, name, value); }

int TableInput::HaveKey(char const* name)
{
    if (FileRef < 0) {
        Stat.PrintErrorMessage(this, kNotOpen, STATUS_TABLE_KEY_READ_NOT_OPEN);
        return 0;
    }
    char text[TABLE_KEYWORD_BUFFER] = "";
    int index = -1;
    int const found = tbl_keyval(FileRef, name ? name : "", text, &index);
    return found == TBL_OK || found == TBL_CUT ? 1 : 0;
}
