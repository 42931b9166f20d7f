#ifndef TABLES_H
#define TABLES_H

// Reader of "vetr table" ASCII tables: keyword lines beginning with "\", a
// column-name line, optional type, unit, null, scale and zero lines, and
// fixed-width data rows. A table is opened read-only and named afterwards by
// its handle (0 to TBL_MAX_TABLES - 1). Every function reports by an int code
// (0 on success); the reader never ends the process. The only line it prints
// itself is "Error in opening input file " when a file cannot be opened.
//
// Field texts handed out by tbl_colstr and tbl_colval live in one buffer
// shared by all tables: use or copy them before the next field read.

#include <cstdio>

// Number of tables that can be open at once.
constexpr int TBL_MAX_TABLES = 10;

// Return codes.
constexpr int TBL_OK = 0;
constexpr int TBL_FAIL = -1;         // cannot open or parse; no such column or keyword; stream not open
constexpr int TBL_NOMEM = -2;        // memory allocation failed; no free table record
constexpr int TBL_NOSLOT = -3;       // handle outside 0 .. TBL_MAX_TABLES - 1 (status of tbl_colstr)
constexpr int TBL_EOF = -4;          // end of file: no such row
constexpr int TBL_READERR = -5;      // read error of the stream
constexpr int TBL_NOTOPEN = -6;      // the handle names no open table
constexpr int TBL_BADCOLUMN = -7;    // column index out of range
constexpr int TBL_BADTYPE = -9;      // unsupported value type or table type
constexpr int TBL_NOTNUMBER = -10;   // the text is not a number of the requested type
constexpr int TBL_ZEROSCALE = -11;   // the column's scale is 0
constexpr int TBL_CUT = -12;         // a keyword's value is cut at the last position of its line looked at

// Value types of tbl_colval, tbl_scale and tbl_zero.
constexpr int TBL_AS_DOUBLE = 1;     // a double
constexpr int TBL_AS_LONG = 2;       // a long
constexpr int TBL_AS_TEXT = 3;       // a char* to the text

// The only kind of table: the value of tbl_filinfo::table_type.
constexpr int TBL_TYPE_VETR = 3;

// Information record of an open table; owned by the reader, never freed by
// the caller. A record whose fileptr is null is free.
struct tbl_filinfo {
    char file_name[4096];   // the path given to tbl_open (cut to 4095 characters)
    int file_handle;        // the reader's internal slot of the table
    FILE* fileptr;          // the open stream; null when the record is free
    int table_type;         // always TBL_TYPE_VETR
    int link_handle;        // always -1
    long nrows;             // rows of a fixed-length table; 0 for other tables
    int ncols;              // number of columns
    int nkeywords;          // number of keywords
};

// Description of one column, filled by tbl_colinfo.
struct tbl_colinfo {
    int byte_width;         // column 0: boundary + 1; later columns: boundary less the left neighbour's
    int precis;             // always 0
    int endcol;             // the column's boundary position in the line
    char name[800];
    char data_type[800];    // entry of the type line
    char unit[800];         // entry of the unit line
    char null_string[800];  // entry of the null line
    char scale[800];        // entry of the scale line
    char offset[800];       // entry of the zero line
    char display[800];      // always " "
};

// Text of the last internal failure (for example "No such column. ").
extern char tblerror[256];

// Opens the table file name read-only and parses its keywords and header.
// *info receives the table's information record. Returns the handle (0 to
// TBL_MAX_TABLES - 1); TBL_FAIL when the file cannot be opened (after
// printing "Error in opening input file ") or parsed; TBL_NOMEM when all
// TBL_MAX_TABLES records are in use.
[[nodiscard]] int tbl_open(char const* name, tbl_filinfo** info);

// *info = the information record of an open table; TBL_OK, or TBL_NOTOPEN
// when handle names no open table.
[[nodiscard]] int tbl_fileinfo(int handle, tbl_filinfo** info);

// Closes the table and frees its handle. TBL_OK, or TBL_FAIL when handle
// names no open table (tblerror "NO such file reference. " or "File not
// open.").
int tbl_close(int handle);

// *nrows = the number of data rows. Fixed-length table: returns TBL_OK.
// Other tables: every row is read and the code of the read that failed past
// the last row is returned (TBL_EOF at the end of the file, TBL_READERR on a
// read error). TBL_NOTOPEN (with *nrows 0) when handle names no open table.
int tbl_numcheck(int handle, int* nrows);

// Fills *info from column col (0-based). TBL_OK; TBL_NOTOPEN when handle
// names no open table; TBL_BADCOLUMN when col is out of range.
[[nodiscard]] int tbl_colinfo(int handle, int col, struct tbl_colinfo* info);

// The 0-based index of the first column named exactly name (case-sensitive);
// TBL_FAIL when there is none or handle names no open table.
[[nodiscard]] int tbl_column(int handle, char const* name);

// Converts a text by the rule of the table's numeric fields, the whole text
// being one number ("d" or "D" may stand for "e" before a real number's
// exponent), into the 8 bytes at out as the type asks (TBL_AS_DOUBLE or
// TBL_AS_LONG; TBL_AS_TEXT converts nothing). Codes: TBL_OK; TBL_NOTNUMBER
// not a number of that type (an empty text included); TBL_BADTYPE.
[[nodiscard]] int tbl_number(char const* text, int type, void* out);

// Value of the field at (row, col) as the type asks (TBL_AS_DOUBLE,
// TBL_AS_LONG or TBL_AS_TEXT), written to the 8 bytes at out after scaling
// (value x scale + zero). out is zeroed first; a null field (equal to the
// column's null entry) gives 0 with out left zero, also for TBL_AS_TEXT.
// Codes: TBL_OK; TBL_NOTOPEN table not open; TBL_BADTYPE bad table or value
// type; TBL_BADCOLUMN col out of range; TBL_EOF no such row; TBL_READERR
// read error; TBL_NOTNUMBER not a number (field, scale or zero text);
// TBL_ZEROSCALE scale 0.
[[nodiscard]] int tbl_colval(int handle, int row, int col, int type, void* out);

// Text of the field at (row, col) with blanks at both ends removed. *status
// = TBL_OK on success; TBL_NOSLOT handle out of range ("NO such file");
// TBL_NOTOPEN table not open ("File not open"); TBL_EOF no such row
// ("TBL_EOF"); TBL_READERR read error ("TBL_EOF"); TBL_FAIL col out of range
// ("NO such column."); the text in parentheses is then returned instead of
// a field. The returned buffer is never null.
[[nodiscard]] char* tbl_colstr(int handle, int row, int col, int* status);

// Looks up the keyword name (leading blanks ignored; exact, case-sensitive;
// the first of equal names counts). Found: copies its value into value
// (which must hold 256 characters), *index = its 1-based position, returns
// TBL_OK, or TBL_CUT when its line runs on past the positions looked at
// with the value unclosed (the value is then cut short). Not found:
// value = " ", *index = -1, returns TBL_FAIL. TBL_NOTOPEN
// when handle names no open table, TBL_BADTYPE for a table type other than
// TBL_TYPE_VETR.
[[nodiscard]] int tbl_keyval(int handle, char const* name, char* value, int* index);

// The scale (tbl_scale) or zero (tbl_zero) of column col in the type asked
// for. An empty entry gives the default 1 (scale) or 0 (zero); for
// TBL_AS_TEXT the character '1' or '0' in the first byte of out, and a
// non-empty entry leaves out untouched. Codes: TBL_OK; TBL_NOTOPEN table not
// open; TBL_BADCOLUMN col out of range; TBL_BADTYPE bad type; TBL_NOTNUMBER
// entry not a number.
[[nodiscard]] int tbl_scale(int handle, int col, int type, void* out);
[[nodiscard]] int tbl_zero(int handle, int col, int type, void* out);

#endif
