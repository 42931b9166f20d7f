#ifndef VEMO_H
#define VEMO_H

// Internal records and functions of the table reader. Not for callers of the
// reader: they use tables.h.

#include "tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

// Zero-filled growable array of plain records. It is built on realloc so
// that a failed allocation is a return value the reader can report, and it
// frees its memory when it goes away.
template <class T>
class PodBuffer {
    static_assert(std::is_trivially_copyable<T>::value, "PodBuffer holds plain records only");

public:
    PodBuffer() = default;
    PodBuffer(const PodBuffer&) = delete;
    PodBuffer& operator=(const PodBuffer&) = delete;
    PodBuffer(PodBuffer&& other) noexcept : data_(other.data_), size_(other.size_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    PodBuffer& operator=(PodBuffer&& other) noexcept
    {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    ~PodBuffer() { std::free(data_); }

    // Grows (or shrinks) to n records, keeping the old ones and zeroing the
    // new ones. False, with the buffer unchanged, when memory runs out.
    [[nodiscard]] bool resize(std::size_t n)
    {
        if (n == 0) {
            std::free(data_);
            data_ = nullptr;
            size_ = 0;
            return true;
        }
        void* grown = std::realloc(data_, n * sizeof(T));
        if (!grown)
            return false;
        data_ = static_cast<T*>(grown);
        if (n > size_)
            std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
        return true;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Allocation steps and text sizes of the reader.
constexpr std::size_t VEMO_LINE_STEP = 4096;   // line and value buffers
constexpr std::size_t VEMO_COL_STEP = 8;       // first column records, sub-title entries
constexpr std::size_t VEMO_KEY_STEP = 16;      // first keyword records
// Record arrays grow geometrically from their first size, so that opening a
// table costs little and wide tables still grow in few steps.
inline std::size_t vemo_grown(std::size_t size, std::size_t step) { return size + (size > step ? size : step); }
constexpr std::size_t VEMO_SLOT_STEP = 10;     // table slots
constexpr std::size_t VEMO_COLTEXT = 800;      // column name texts
constexpr std::size_t VEMO_KEYTEXT = 256;      // keyword name and value
constexpr std::size_t VEMO_KEYCOMMENT = 72;    // keyword comment
constexpr std::size_t VEMO_SUBENTRY = 80;      // one entry of the sub-title work area
constexpr int VEMO_HEADER_LINES = 6;           // column-name line and five sub-title lines

// Column record: boundary position, width, name and sub-title entries.
struct vemo_colrec {
    int boundary;
    int width;
    char name[VEMO_COLTEXT];
    // Sub-title entries are cut to VEMO_SUBENTRY - 1 characters when read.
    char type[VEMO_SUBENTRY];
    char unit[VEMO_SUBENTRY];
    char null_string[VEMO_SUBENTRY];
    char scale[VEMO_SUBENTRY];
    char zero[VEMO_SUBENTRY];
};

// Keyword types.
enum vemo_keytype { VEMO_UNTYPED = 0, VEMO_REAL = 1, VEMO_INTEGER = 2, VEMO_CHARACTER = 3 };

// Keyword record.
struct vemo_keyrec {
    int type;
    char name[VEMO_KEYTEXT];
    char value[VEMO_KEYTEXT];
    char comment[VEMO_KEYCOMMENT];
    int cut; // 1 when the value runs on past the last position looked at
};

struct vemo_fclose {
    void operator()(FILE* f) const { std::fclose(f); }
};

struct vemo_free {
    void operator()(char* p) const { std::free(p); }
};

// Internal record of one open table. A slot whose stream is null is free.
struct vemo_tabrec {
    std::unique_ptr<FILE, vemo_fclose> stream;
    PodBuffer<char> line;        // the line last read, NUL-terminated
    std::size_t text_length = 0; // characters of the line before its first NUL
    bool line_valid = false;     // false after a failed read: the line buffer holds no row
    std::unique_ptr<char, vemo_free> input; // getline's buffer: the line as read, with its newline
    std::size_t input_size = 0;
    PodBuffer<vemo_colrec> cols; // capacity: cols.size()
    int ncols = 0;
    PodBuffer<vemo_keyrec> keys; // capacity: keys.size()
    int nkeys = 0;
    int cursor = 0;              // 0 after open and rewind, else the row last read plus 1
    bool fixlen = false;
    long header_size = 0;        // bytes before the first row of a fixed-length table
    long row_size = 0;           // column-name line length plus 1; 0 without such a line
    long file_size = 0;
    long row_offset = 0;         // byte offset of the fixed-length row last addressed
};

// Shared state of the reader.
extern tbl_filinfo tbl_info[TBL_MAX_TABLES];
extern std::vector<vemo_tabrec> vemo_slots;
extern PodBuffer<char> tbl_ival;       // the value buffer: text of the field read last
extern PodBuffer<char> vemo_subarea;   // sub-title work area: VEMO_HEADER_LINES rows of vemo_subcap entries
extern std::size_t vemo_subcap;

inline void vemo_seterror(char const* text) { std::snprintf(tblerror, sizeof tblerror, "%s", text); }

// Lines that are never data rows.
inline bool vemo_skipped(char const* line) { return line[0] == '\\' || line[0] == '-' || line[0] == '|'; }

// Sub-title entry of the work area.
inline char* vemo_subentry(int row, int col) { return &vemo_subarea[(row * vemo_subcap + col) * VEMO_SUBENTRY]; }

// Removes the blanks at the end of s.
inline void vemo_trim_end(char* s)
{
    std::size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = '\0';
}

// Removes the characters of set at the start of s.
inline void vemo_trim_start(char* s, char const* set)
{
    const std::size_t k = std::strspn(s, set);
    if (k > 0)
        std::memmove(s, s + k, std::strlen(s + k) + 1);
}

inline bool vemo_hascol(const vemo_tabrec& rec, int col) { return col >= 0 && col < rec.ncols; }

// First column position of column col; the last position is
// vemo_span_end(rec, col).
inline int vemo_span_start(const vemo_tabrec& rec, int col) { return col == 0 ? 0 : rec.cols[col - 1].boundary; }
inline int vemo_span_end(const vemo_tabrec& rec, int col)
{
    return col == rec.ncols - 1 ? rec.cols[col].boundary : rec.cols[col].boundary - 1;
}

// 0 when slot is an open slot; else -1 with the error text no_such (slot
// outside the slot table) or not_open (slot without stream).
inline int vemo_checkslot(int slot, char const* no_such, char const* not_open)
{
    if (slot < 0 || slot >= static_cast<int>(vemo_slots.size())) {
        vemo_seterror(no_such);
        return TBL_FAIL;
    }
    if (!vemo_slots[slot].stream) {
        vemo_seterror(not_open);
        return TBL_FAIL;
    }
    return TBL_OK;
}

// Slot of an open table: the slot index, -3 for a handle outside
// 0 .. TBL_MAX_TABLES - 1, -6 when the handle names no open table.
int vemo_slot(int handle);

// Slot of an open table that has column col: the slot index, -6 when the
// handle names no open table, -7 when col is out of range.
int vemo_colslot(int handle, int col);

// Opens name in a new slot and parses its keywords and header. The slot, or
// -1 (cannot open or read), -2 (memory).
int vemo_open(char const* name);

// Takes the first free slot with its line buffer and first column records.
// The slot, or -2.
int vemo_mallc();

// First and further column records, first keyword records of a slot. 0 or -2.
int vemo_colmallc(int slot);
int vemo_colrallc(int slot);
int vemo_keymallc(int slot);

// Reads the keyword lines and the column-name line and cuts the columns.
// 0 (also at end of file: no columns), or a negative read or memory code.
int vemo_header(int slot);

// Parses one keyword line into the next keyword record. 0 or -2.
int vemo_keyword(int slot, char const* line);

// Appends ch to a column name of length *length, bounded to its text size.
void vemo_barparse(vemo_colrec& col, std::size_t* length, char ch);

// Makes the sub-title work area hold ncols empty entries per row. 0 or -2.
int vemo_submallc(int ncols);

// Clears the first ncols entries of every row of the sub-title work area.
void vemo_subclear(int ncols);

// Reads the sub-title lines into the columns' texts. 0 or a read code.
int vemo_subtit(int slot);

// Makes the value buffer hold at least size bytes. 0 or -2.
int vemo_valmallc(std::size_t size);

// Puts text into the value buffer and returns the buffer (never null).
char* vemo_valtext(char const* text);

// Reads the next line into the line buffer: its length, -4 at end of file,
// -5 on a read error, -2 out of memory, -1 for a bad slot.
int vemo_gets(int slot);

// Reads lines from the current one on until one is a data row. 0 or a read code.
int vemo_skiprows(int slot);

// Puts data row n into the line buffer; 0 or a read code (-4 past the last row).
int vemo_read(int slot, int n);

// Puts data row 0 into the line buffer. 0 or a read code.
int vemo_rewind(int slot);

// Cuts column col out of the current row into the value buffer; sets *status.
char* vemo_colstr(int slot, int col, int* status);

// Index of the column named name, or -1.
int vemo_column(int slot, char const* name);

// Converts text to the type (TBL_AS_*) into out: 0, -10, -9.
int vemo_convert(char const* text, int type, void* out);

// *out = value x scale + zero: 0, -11 for a zero scale, -10 when a long
// result overflows.
int vemo_scaling(long value, long scale, long zero, long* out);
int vemo_scaling(double value, double scale, double zero, double* out);

// tbl_scale (zero false) and tbl_zero (zero true).
int vemo_scalezero(int handle, int col, int type, void* out, bool zero);

// The same for the column record c.
int vemo_colscalezero(const vemo_colrec& c, int type, void* out, bool zero);

// Closes the stream and frees the slot. 0 or -1.
int vemo_close(int slot);

#endif
