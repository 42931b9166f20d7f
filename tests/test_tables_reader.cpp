/*
 * Exercises the table reading functions through real files: fixtures from the test data directory
 * and small tables written on the spot. The helpers at the top open a table and turn the C
 * interface's output pointers into values that a test can compare, and the open-table wrappers
 * close their handle when they go out of scope. Most tests run a list of cases through the same
 * steps: write or pick a table, open it, check the column layout or keywords, then read rows and
 * compare both the value and the return code. Open tables occupy a limited set of slots shared by
 * the whole process, so a test that left one open would disturb the tests that expect particular
 * handle numbers.
 */
#include "tables.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

namespace {

using fwtest::TempDir;

// Wrapping the macro in std::string makes both additions string concatenation instead of
// arithmetic on character pointers.
std::string fixture(const char* name) { return std::string(FW_TEST_DATA) + "/tables/" + name; }

// An open table that closes itself.
class OpenTable {
public:
    // Members are initialised in declaration order, so info is already null when its address goes
    // to tbl_open. With handle declared first, the null initialiser of info would run after the
    // open and wipe out the pointer just stored.
    explicit OpenTable(const std::string& file) : handle(tbl_open(file.c_str(), &info)) {}
    ~OpenTable()
    {
        // A failed open leaves a negative handle, which owns no slot and must not be passed to
        // tbl_close.
        if (handle >= 0)
            tbl_close(handle);
    }
    // A copy would close the same handle twice, and by the second close the slot may already
    // belong to another table.
    OpenTable(const OpenTable&) = delete;
    OpenTable& operator=(const OpenTable&) = delete;

    tbl_filinfo* info = nullptr;   // set by tbl_open, so declared first
    int handle;
};

// Writes content into a fresh table file and opens it.
struct TableFile {
    // The member order carries the work: the directory exists before the file is written, and the
    // file before it is opened. Destruction runs the other way, so the table is closed before its
    // directory object goes.
    explicit TableFile(const std::string& content) : file(dir.write("t.tbl", content)), table(file) {}
    TempDir dir;
    std::string file;
    OpenTable table;
    int handle() const { return table.handle; }
};

// Returns the field text, or the reader's message when the read fails, for example "TBL_EOF" with
// status -4. The text alone cannot tell a failure from a field that holds the same words, so tests
// that care pass status as well.
std::string field(int handle, int row, int col, int* status = nullptr)
{
    int st;
    // Copying into a std::string keeps the text valid for comparison whatever later reads do.
    const std::string text = tbl_colstr(handle, row, col, &st);
    if (status)
        *status = st;
    return text;
}

struct Key {
    int rc;
    std::string value;
    int index;
};

// Bundles the return code, value and one-based position of a keyword. For an absent name on an
// open table the three are -1, a single blank and -1.
Key keyword(int handle, const char* name)
{
    // Room for 255 characters and the terminator, which fits the longest values that the
    // 255-position test expects.
    char value[256];
    int index = 0;
    const int rc = tbl_keyval(handle, name, value, &index);
    return {rc, value, index};
}

// The word struct is required here: tbl_colinfo names both a type and a function, and in C++ the
// function hides the type unless the keyword is written.
struct tbl_colinfo column_info(int handle, int col)
{
    struct tbl_colinfo info;
    EXPECT_EQ(tbl_colinfo(handle, col, &info), 0) << "column " << col;
    return info;
}

std::vector<std::string> column_names(int handle, int ncols)
{
    std::vector<std::string> names;
    for (int c = 0; c < ncols; ++c)
        names.push_back(column_info(handle, c).name);
    return names;
}

// Returns the count and hands out the code separately, because a successful count does not imply
// code 0: counting by reading to the end of the file gives -4, while a fixed-length table gives 0.
int count_rows(int handle, int* rc = nullptr)
{
    // No test expects -99, so a call that leaves the count unwritten shows up as a mismatch.
    int n = -99;
    const int code = tbl_numcheck(handle, &n);
    if (rc)
        *rc = code;
    return n;
}

// A table of one column spanning 20 positions, with the given entries of
// the type, null, scale and zero lines and one data row holding text.
std::string one_column(const std::string& null, const std::string& scale, const std::string& zero,
                       const std::string& text)
{
    // Pads each entry to 19 characters between two bars, so that the bars of all six header lines
    // stand at positions 0 and 20. An entry longer than 19 would make the unsigned subtraction
    // wrap.
    auto line = [](const std::string& entry) { return "|" + entry + std::string(19 - entry.size(), ' ') + "|\n"; };
    // The blank before the text matters: a line that starts with a dash, bar or backslash is no
    // data row, so "-7.25" at position 0 would be skipped instead of read.
    return line("v") + line("d") + line("") + line(null) + line(scale) + line(zero) + " " + text + "\n";
}

// ---------------------------------------------------------------- opening

TEST(TableOpen, MissingFilePrintsTheOpeningMessage)
{
    TempDir dir;
    tbl_filinfo* info = nullptr;
    // A file that cannot be opened is reported on standard output, so the stream is captured
    // around the call. The read failure in the next test is reported through tblerror instead and
    // prints nothing.
    testing::internal::CaptureStdout();
    const int handle = tbl_open((dir.path() + "/absent.tbl").c_str(), &info);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in opening input file \n");
    EXPECT_EQ(handle, -1);
}

TEST(TableOpen, UnreadableStreamFailsWithReadError)
{
    TempDir dir;   // a directory opens as a stream but cannot be read
    tbl_filinfo* info = nullptr;
    testing::internal::CaptureStdout();
    const int handle = tbl_open(dir.path().c_str(), &info);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(handle, -1);
    EXPECT_STREQ(tblerror, " ERROR on read");
}

TEST(TableOpen, InformationRecordDescribesTheTable)
{
    OpenTable t(fixture("detections.tbl"));
    ASSERT_GE(t.handle, 0);
    ASSERT_NE(t.info, nullptr);
    EXPECT_EQ(t.info->file_name, fixture("detections.tbl"));
    EXPECT_NE(t.info->fileptr, nullptr);
    EXPECT_EQ(t.info->table_type, 3);
    EXPECT_EQ(t.info->link_handle, -1);
    // Zero here does not mean an empty table: the same fixture counts three rows elsewhere. An
    // ordinary table has to be counted with tbl_numcheck; only a fixed-length one has nrows filled
    // at opening.
    EXPECT_EQ(t.info->nrows, 0);
    EXPECT_EQ(t.info->ncols, 6);
    EXPECT_EQ(t.info->nkeywords, 3);   // the comment line carries none

    tbl_filinfo* again = nullptr;
    EXPECT_EQ(tbl_fileinfo(t.handle, &again), 0);
    // The same address is expected, not an equal copy, so both pointers show one record.
    EXPECT_EQ(again, t.info);
}

TEST(TableOpen, TablesWithoutColumnNameLine)
{
    struct Case {
        const char* what;
        const char* content;
        int nkeywords;
        int rows;
    };
    // The third case shows that keywords stop at the first line without a backslash. A is found, B
    // is not, and the later line of B is no data row either because it starts with a backslash,
    // which leaves the blank line as the single row.
    const Case cases[] = {
        {"empty file", "", 0, 0},
        {"keywords only", "\\int A = 1\n\\ a note\n\\char B = x\n", 2, 0},
        // The blank line is a column-name line without words, and a data row.
        {"blank line ends the keywords", "\\int A = 1\n\n\\char B = x\n", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableFile t(c.content);
        ASSERT_GE(t.handle(), 0);
        EXPECT_EQ(t.table.info->ncols, 0);
        EXPECT_EQ(t.table.info->nkeywords, c.nkeywords);
        int rc = 0;
        EXPECT_EQ(count_rows(t.handle(), &rc), c.rows);
        // Code -4 is the end-of-file code, and it comes back even when there was no row to count.
        EXPECT_EQ(rc, -4);
        EXPECT_EQ(keyword(t.handle(), "A").rc, c.nkeywords > 0 ? 0 : -1);
        EXPECT_EQ(keyword(t.handle(), "B").rc, c.nkeywords == 2 ? 0 : -1);
    }
}

TEST(TableOpen, TenTablesAtOnceAndHandlesAreReused)
{
    std::vector<int> handles;
    tbl_filinfo* info = nullptr;
    for (int i = 0; i < TBL_MAX_TABLES; ++i) {
        handles.push_back(tbl_open(fixture("prfmap.tbl").c_str(), &info));
        // Handles are slot numbers given out from the lowest free one, so this holds only if no
        // table is open when the test starts.
        EXPECT_EQ(handles.back(), i);
    }
    // With all slots taken the open is refused with -2, a different code from the -1 of a file
    // that cannot be read.
    EXPECT_EQ(tbl_open(fixture("prfmap.tbl").c_str(), &info), -2);
    EXPECT_EQ(tbl_close(4), 0);
    EXPECT_EQ(tbl_open(fixture("detections.tbl").c_str(), &info), 4);
    EXPECT_EQ(info->ncols, 6);
    EXPECT_EQ(field(9, 2, 0), "2");   // the others still read their own file
    // Handle 4 is closed here a second time by number, but by now it names the detections table
    // opened in its place, so each close succeeds.
    for (int h : handles)
        EXPECT_EQ(tbl_close(h), 0);
}

TEST(TableOpen, SameFileTwiceReadsIndependently)
{
    OpenTable a(fixture("prfmap.tbl"));
    OpenTable b(fixture("prfmap.tbl"));
    ASSERT_GE(a.handle, 0);
    ASSERT_GE(b.handle, 0);
    EXPECT_NE(a.handle, b.handle);
    // The reads of the two handles are interleaved and at different rows. A file position or line
    // buffer shared between the handles would give one of them the other's row.
    EXPECT_EQ(field(a.handle, 2, 3), "1");
    EXPECT_EQ(field(b.handle, 0, 3), "1");
    EXPECT_EQ(field(a.handle, 1, 3), "129");   // a steps back; b is untouched
    EXPECT_EQ(field(b.handle, 1, 3), "129");
    EXPECT_EQ(field(b.handle, 2, 1), "256");
}

TEST(TableOpen, ReaderPrintsNothingWhileReading)
{
    testing::internal::CaptureStdout();
    {
        // The inner block closes the table while output is still captured, so a message printed by
        // tbl_close would be caught too.
        OpenTable t(fixture("detections.tbl"));
        int n = count_rows(t.handle);
        double d;
        // The row loop runs to n inclusive, so every column also gets one read past the last row.
        // Together with the missing keyword and column below, this covers failing calls, which
        // must stay silent as well.
        for (int c = 0; c < 6; ++c)
            for (int r = 0; r <= n; ++r)
                (void)tbl_colval(t.handle, r, c, TBL_AS_DOUBLE, &d);
        (void)keyword(t.handle, "missing");
        (void)tbl_column(t.handle, "missing");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------- keywords

TEST(TableKeywords, LinesParseIntoNamesAndValues)
{
    // The value is what tbl_keyval must return for the line, with blanks, quotes and trailing
    // remarks treated as the cases show.
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    };
    // A leading type word is dropped, but not necessarily as a whole word: "integer_x" loses "int"
    // and becomes "eger_x", and "char integration" loses both "char" and "int". In "int integer_x"
    // the word goes once and the name stays whole. "Char" in mixed case is not recognised and
    // remains part of the name. Without an equals sign the whole line is the name, except after
    // comment and HISTORY, where the rest is the value with its blanks. A slash ends the value, as
    // in "5/3" giving 5, though not where it is the first character of a path; a backslash ends it
    // too.
    const Case cases[] = {
        {"\\char comment = Output from FLUXWRIGHT, version  5.50", "comment", "Output from FLUXWRIGHT, version  5.50"},
        {"\\comment  some text", "comment  some text", ""},
        {"\\char comment  some text", "comment", "  some text"},
        {"\\char HISTORY reduced twice", "HISTORY", " reduced twice"},
        {"\\int NAXIS1 = 2048 / width", "NAXIS1", "2048"},
        {"\\float RATIO = 5/3", "RATIO", "5"},
        {"\\char OBJECT = 'M 31' / target", "OBJECT", "M 31"},
        {"\\char PATH = /data/run/a.fits", "PATH", "/data/run/a.fits"},
        {"\\char DIR = c:\\temp", "DIR", "c:"},
        {"\\character TELESCOP = \"big one\"", "TELESCOP", "big one"},
        {"\\char integration = x", "egration", "x"},
        {"\\integer_x = 5", "eger_x", "5"},
        {"\\int integer_x = 5", "integer_x", "5"},
        {"\\REAL GAIN=\t3.5", "GAIN", "3.5"},
        {"\\Char mixed = 1", "Char mixed", "1"},
        {"\\char \"quoted\" name = v", "quoted name", "v"},
        {"\\float EXPTIME = 2.500000 ", "EXPTIME", "2.500000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TableFile t(std::string(c.line) + "\n");
        ASSERT_GE(t.handle(), 0);
        const Key k = keyword(t.handle(), c.name);
        EXPECT_EQ(k.rc, 0);
        EXPECT_EQ(k.value, c.value);
        // Positions count from 1, and each file here holds a single keyword.
        EXPECT_EQ(k.index, 1);
    }
}

TEST(TableKeywords, LookupIsExactAndTheFirstNameCounts)
{
    TableFile t("\\ a note\n\\\n\\char comment = first\n\\int NAXIS1 = 2048\n\\char comment = second\n");
    ASSERT_GE(t.handle(), 0);
    // Both comment entries count, so duplicates are kept, while the note and the bare backslash
    // are not keywords. Three of the five lines remain.
    EXPECT_EQ(t.table.info->nkeywords, 3);

    const Key first = keyword(t.handle(), "comment");
    EXPECT_EQ(first.value, "first");
    EXPECT_EQ(first.index, 1);
    // Leading blanks in the requested name are skipped. Trailing blanks are not, as "NAXIS1 " in
    // the list below shows.
    const Key padded = keyword(t.handle(), "  NAXIS1");
    EXPECT_EQ(padded.rc, 0);
    EXPECT_EQ(padded.value, "2048");
    EXPECT_EQ(padded.index, 2);

    // Case, a trailing blank, a shortened name and an empty name each prevent a match. The outputs
    // are still written, so a caller sees a blank value and not leftovers from the lookup before.
    for (const char* absent : {"naxis1", "NAXIS1 ", "NAXIS", ""}) {
        SCOPED_TRACE(absent);
        const Key k = keyword(t.handle(), absent);
        EXPECT_EQ(k.rc, -1);
        EXPECT_EQ(k.value, " ");
        EXPECT_EQ(k.index, -1);
    }
}

TEST(TableKeywords, OnlyTheFirst255PositionsCount)
{
    const std::string long_value = "\\char LONG = " + std::string(400, 'v');
    const std::string long_name = "\\" + std::string(300, 'n');
    const std::string quoted = "\\char Q = '" + std::string(300, 'q') + "'";
    // The keyword after the overlong lines shows that the rest of a cut line is skipped and not
    // taken for a line of its own.
    TableFile t(long_value + "\n" + long_name + "\n" + quoted + "\n\\int AFTER = 7\n");
    ASSERT_GE(t.handle(), 0);

    // The 255 positions are counted after the backslash. "char LONG = " takes 12 of them, which
    // leaves 243 for the value.
    EXPECT_EQ(keyword(t.handle(), "LONG").value, std::string(255 - 12, 'v'));
    const Key named = keyword(t.handle(), std::string(255, 'n').c_str());
    EXPECT_EQ(named.rc, 0);
    EXPECT_EQ(named.value, "");
    // "char Q = '" takes 10 positions, leaving 245. The closing quote lies beyond the limit, and
    // the value is delivered without it.
    EXPECT_EQ(keyword(t.handle(), "Q").value, std::string(255 - 10, 'q'));
    EXPECT_EQ(keyword(t.handle(), "AFTER").value, "7");
}

// ---------------------------------------------------------------- columns

TEST(TableColumns, NameLineForms)
{
    struct Case {
        const char* what;
        const char* header;
        std::vector<std::string> names;
        std::vector<int> endcols;
        std::vector<int> widths;
    };
    // The end column is the zero-based position of the closing bar, and the width runs from just
    // after the previous end through this one: bars at 6 and 13 give widths 7 and 7. Without bars
    // a column reaches up to the next word, so "  ab  cd" ends at 5 and 7 with widths 6 and 2.
    // Blanks inside a name are removed, and a nameless column is called "field." with its
    // zero-based number. Text with no bar after it makes no column.
    const Case cases[] = {
        {"bars", "|  ra |  dec |\n|  d  |  d   |\n", {"ra", "dec"}, {6, 13}, {7, 7}},
        {"no leading bar", "  ra |  dec |\n", {"ra", "dec"}, {5, 12}, {6, 7}},
        {"text after the last bar", "|ra|dec\n", {"ra"}, {3}, {4}},
        {"blanks inside and empty names", "| a b |   |x|\n", {"ab", "field.1", "x"}, {6, 10, 12}, {7, 4, 2}},
        {"backslash ends the scan", "|a|b\\|c|\n", {"a"}, {2}, {3}},
        {"barless", "1.0 2.0 3.0\n", {"field.0", "field.1", "field.2"}, {3, 7, 10}, {4, 4, 3}},
        {"barless with leading blanks", "  ab  cd\n", {"field.0", "field.1"}, {5, 7}, {6, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableFile t(c.header);
        ASSERT_GE(t.handle(), 0);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // lists by the column count of the table.
        ASSERT_EQ(t.table.info->ncols, static_cast<int>(c.names.size()));
        EXPECT_EQ(column_names(t.handle(), t.table.info->ncols), c.names);
        for (int col = 0; col < t.table.info->ncols; ++col) {
            const struct tbl_colinfo info = column_info(t.handle(), col);
            EXPECT_EQ(info.endcol, c.endcols[col]) << "column " << col;
            EXPECT_EQ(info.byte_width, c.widths[col]) << "column " << col;
        }
    }
}

TEST(TableColumns, SubtitleLinesGiveTypeUnitNullScaleZero)
{
    OpenTable t(fixture("detections.tbl"));
    ASSERT_GE(t.handle, 0);
    struct Expect {
        const char *name, *type, *unit, *null, *scale, *zero;
    };
    // The sub-title lines are matched by order: type, unit, null, scale, zero. Entries left blank
    // come back as empty strings and not as defaults; the defaults appear only when tbl_scale and
    // tbl_zero are asked.
    const Expect expect[] = {
        {"srcid", "int", "", "", "", ""},       {"x", "real", "pix", "", "", ""},
        {"y", "real", "pix", "", "", ""},       {"tileid", "int", "", "-1", "", ""},
        {"flux", "double", "uJy", "null", "2", "10"}, {"name", "char", "", "none", "", ""},
    };
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(expect[c].name);
        const struct tbl_colinfo info = column_info(t.handle, c);
        EXPECT_STREQ(info.name, expect[c].name);
        EXPECT_STREQ(info.data_type, expect[c].type);
        EXPECT_STREQ(info.unit, expect[c].unit);
        EXPECT_STREQ(info.null_string, expect[c].null);
        EXPECT_STREQ(info.scale, expect[c].scale);
        EXPECT_STREQ(info.offset, expect[c].zero);
        // No header line supplies the display entry, so it holds a single blank for each of these
        // columns.
        EXPECT_STREQ(info.display, " ");
    }
}

TEST(TableColumns, LookupByExactName)
{
    OpenTable t(fixture("written.tbl"));
    ASSERT_GE(t.handle, 0);
    EXPECT_EQ(tbl_column(t.handle, "srcid"), 0);
    EXPECT_EQ(tbl_column(t.handle, "ra"), 3);
    EXPECT_EQ(tbl_column(t.handle, "RA"), -1);
    EXPECT_STREQ(tblerror, "No such column. ");
    // Unlike a keyword lookup, a column lookup does not skip leading blanks.
    EXPECT_EQ(tbl_column(t.handle, " ra"), -1);
    EXPECT_EQ(tbl_column(t.handle, nullptr), -1);
}

TEST(TableColumns, OverlongNamesAndEntriesAreCut)
{
    const std::string name(1000, 'n');
    const std::string type(200, 't');
    // The type entry is padded from 200 to 1000 characters so that its closing bar stands under
    // that of the name line.
    const std::string header = "|" + name + "|\n|" + type + std::string(800, ' ') + "|\n";
    TableFile t(header + " 42\n");
    ASSERT_GE(t.handle(), 0);
    const struct tbl_colinfo info = column_info(t.handle(), 0);
    // Names keep 799 characters and type entries 79. The cut affects only the stored text: the end
    // column is still the real bar position, 1001, so fields are found where the file has them.
    EXPECT_EQ(std::string(info.name), std::string(799, 'n'));
    EXPECT_EQ(std::string(info.data_type), std::string(79, 't'));
    EXPECT_EQ(info.endcol, 1001);
    EXPECT_EQ(field(t.handle(), 0, 0), "42");
}

TEST(TableColumns, ManyColumnsGrowTheRecords)
{
    std::string names, types, row;
    // Each column takes exactly 8 characters on all three lines: "|c" plus digits padded to 6,
    // "|i" plus six blanks, and a right-aligned number. Numbers of up to four digits therefore
    // stay within their own column.
    for (int c = 0; c < 1234; ++c) {
        names += "|c" + std::to_string(c) + std::string(6 - std::to_string(c).size(), ' ');
        types += "|i      ";
        row += std::string(8 - std::to_string(c).size(), ' ') + std::to_string(c);
    }
    TableFile t(names + "|\n" + types + "|\n" + row + "\n");
    ASSERT_GE(t.handle(), 0);
    ASSERT_EQ(t.table.info->ncols, 1234);
    EXPECT_EQ(tbl_column(t.handle(), "c1233"), 1233);
    EXPECT_STREQ(column_info(t.handle(), 1233).data_type, "i");
    long v = 0;
    EXPECT_EQ(tbl_colval(t.handle(), 0, 1001, TBL_AS_LONG, &v), 0);
    EXPECT_EQ(v, 1001);
}

// ---------------------------------------------------------------- rows

TEST(TableRows, OnlyDataRowsCount)
{
    struct Case {
        const char* what;
        const char* content;
        int rows;
    };
    // A row is a line ended by a newline that does not start with a backslash, dash or bar. So
    // "-5" at position 0 is skipped, an empty line counts, and a last line without newline does
    // not. A name line without bars doubles as row 0, unless it starts with a dash. Bar lines
    // beyond the five sub-titles are skipped as well.
    const Case cases[] = {
        {"three rows", "|a|\n 1\n 2\n 3\n", 3},
        {"last row without newline", "|a|\n 1\n 2\n 3", 2},
        {"comment, dashed and bar lines between rows", "|a|\n 1\n\\ note\n-5\n|x|\n 2\n", 2},
        {"empty lines are rows", "|a|\n\n 1\n\n", 3},
        {"carriage returns", "|a|\r\n|i|\r\n 1\r\n 2\r\n", 2},
        {"no rows", "|a|\n|i|\n", 0},
        {"barless name line is row 0", "1 2\n3 4\n", 2},
        {"dashed barless name line is no row", "--- ---\n|i  |r |\n 1   2\n", 1},
        {"more than five sub-title lines", "|a|\n|i|\n|u|\n|n|\n|s|\n|z|\n|x|\n 1\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableFile t(c.content);
        ASSERT_GE(t.handle(), 0);
        int rc = 0;
        EXPECT_EQ(count_rows(t.handle(), &rc), c.rows);
        EXPECT_EQ(rc, -4);
        // The count goes to the caller only and is not stored in the information record.
        EXPECT_EQ(t.table.info->nrows, 0);
    }
}

// The row count is what reading rows 0, 1, 2 ... until a read fails finds,
// over a file of many lines of every kind, lines longer than any read
// buffer among them; every row then reads as it did before the count.
TEST(TableRows, CountAgreesWithReadingEveryRow)
{
    std::string content = "\\int n = 1\n|  a|   b|\n|  i|   c|\n";
    unsigned state = 7;
    for (int line = 0; line < 30000; ++line) {
        // Unsigned arithmetic wraps without error, so the fixed start value gives the same file on
        // every run. The kind of line is picked from the high half, because the low bits of such a
        // generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        switch ((state >> 16) % 9) {
        case 0: content += "\\ comment\n"; break;
        case 1: content += "-----\n"; break;
        case 2: content += "|  x|\n"; break;
        case 3: content += "\n"; break;
        case 4: content += "\r\n"; break;
        // One branch makes rows of 70000 or more blanks, with lengths varying by up to 6 so that
        // line ends do not keep falling at one offset. The other writes a bare backslash, which is
        // no row.
        case 5: content += line % 50 == 0 ? std::string(70000 + line % 7, ' ') + "\n" : "\\\n"; break;
        // The explicit lengths 11 and 4 keep the text after the embedded NUL, which a plain
        // literal conversion would drop. The first literal is split because "\034" would be read
        // as one octal character.
        case 6: content += line % 2 ? std::string(" 12\0" "34 nul\n", 11) : std::string("\0" " 5\n", 4); break;
        default: content += "  " + std::to_string(line % 100) + "   r" + std::to_string(line) + "\n"; break;
        }
    }
    content += "  99 last line without newline";
    TableFile t(content);
    ASSERT_GE(t.handle(), 0);
    std::vector<std::string> rows;
    // Reads row after row until the first failure, so the number of collected texts is the row
    // count found by reading alone.
    for (int status = 0;;) {
        std::string const text = field(t.handle(), static_cast<int>(rows.size()), 1, &status);
        if (status != 0)
            break;
        rows.push_back(text);
    }
    // A read failing early would leave a short list that the count might still match, so a minimum
    // size is demanded first.
    ASSERT_GT(rows.size(), 10000u);
    int rc = 0;
    EXPECT_EQ(count_rows(t.handle(), &rc), static_cast<int>(rows.size()));
    EXPECT_EQ(rc, -4);
    // These jumps to the first, last and middle rows come straight after the count, before the
    // sequential pass could put the reader back in order.
    for (int r : {0, static_cast<int>(rows.size()) - 1, 5, static_cast<int>(rows.size()) / 2})
        EXPECT_EQ(field(t.handle(), r, 1), rows[r]) << "row " << r;
    // ASSERT stops at the first wrong row instead of reporting thousands that follow from it.
    for (std::size_t r = 0; r < rows.size(); ++r)
        ASSERT_EQ(field(t.handle(), static_cast<int>(r), 1), rows[r]) << "row " << r;
}

// A NUL ends the text of a line: fields after it are empty, and the field
// holding it keeps what stands before it.
TEST(TableRows, NulEndsTheLineText)
{
    char const content[] = "|  a|   b|  c|\n   1  2\0" "3   4\n";
    // Subtracting 1 drops only the terminator of the literal; the embedded NUL stays in the file.
    TableFile t(std::string(content, sizeof content - 1));
    ASSERT_GE(t.handle(), 0);
    EXPECT_EQ(field(t.handle(), 0, 0), "1");
    // Column b covers positions 5 to 9. The 2 stands at 6, the NUL at 7 and the 3 at 8, so the 3
    // is lost although it lies in the same column.
    EXPECT_EQ(field(t.handle(), 0, 1), "2");
    EXPECT_EQ(field(t.handle(), 0, 2), "");
    EXPECT_EQ(count_rows(t.handle()), 1);
}

TEST(TableRows, RowsAreReachedInAnyOrder)
{
    std::string content = "|  n|\n|  i|\n";
    // A comment line follows each row, so row numbers and line numbers drift apart and a reader
    // that confused them would return the wrong value.
    for (int r = 0; r < 8; ++r)
        content += "   " + std::to_string(r * 10) + "\n\\ between\n";
    TableFile t(content);
    ASSERT_GE(t.handle(), 0);
    // The order mixes steps forward, steps back and a repeated row, so it tries both reuse of the
    // current line and a return to earlier ones.
    for (int row : {5, 2, 2, 7, 0, 6, 3}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(field(t.handle(), row, 0), std::to_string(row * 10));
    }
    int status = 0;
    EXPECT_EQ(field(t.handle(), 8, 0, &status), "TBL_EOF");
    EXPECT_EQ(status, -4);
    // A failed read past the end must not spoil the reads after it.
    EXPECT_EQ(field(t.handle(), 7, 0), "70");
}

// Counting the rows, or reading past the last one, leaves no row in the line
// buffer: the rows read next must still be the right ones.
TEST(TableRows, ReadsAfterTheEndOfFileStartAfresh)
{
    struct Case {
        const char* what;
        std::string content;
        int rows;
    };
    // The last row holds 7 and xyz in every case, and the rows before it differ. A reader left at
    // the wrong place after the count would thus return 5 or 6, or uvw or abc.
    const Case cases[] = {
        {"one row", "|  a|  b|\n|  i|  c|\n   7  xyz\n", 1},
        {"three rows", "|  a|  b|\n|  i|  c|\n   5  uvw\n   6  abc\n   7  xyz\n", 3},
        {"barless one row", "7 xyz\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableFile t(c.content);
        ASSERT_GE(t.handle(), 0);
        EXPECT_EQ(count_rows(t.handle()), c.rows);
        const int last = c.rows - 1;
        long v = 0;
        EXPECT_EQ(tbl_colval(t.handle(), last, 0, TBL_AS_LONG, &v), 0);
        EXPECT_EQ(v, 7);
        EXPECT_EQ(field(t.handle(), last, 1), "xyz");

        int status = 0;
        EXPECT_EQ(field(t.handle(), c.rows, 1, &status), "TBL_EOF");
        EXPECT_EQ(status, -4);
        // The two fields are read in reverse column order this time, so the first read after the
        // end of the file is of column 1.
        EXPECT_EQ(field(t.handle(), last, 1), "xyz");
        EXPECT_EQ(field(t.handle(), last, 0), "7");
        EXPECT_EQ(count_rows(t.handle()), c.rows);
    }
}

TEST(TableRows, FieldsAreCutAtTheHeaderPositions)
{
    const char* content =
        "|  ra |  dec |  id|\n"
        "   1.5  -2.25   17\n"
        "  10.0\n"
        "\n"
        "  3.0  4.0   x   5  extra text\n";
    TableFile t(content);
    ASSERT_GE(t.handle(), 0);
    struct Case {
        int row, col;
        const char* text;
    };
    // The bars stand at 0, 6, 13 and 18. In the last row the x stands right under the bar at 13
    // and comes back with the id column, with the blanks between x and 5 kept. The extra text
    // starts at 20, beyond the header.
    const Case cases[] = {
        {0, 0, "1.5"}, {0, 1, "-2.25"}, {0, 2, "17"},
        {1, 0, "10.0"}, {1, 1, ""}, {1, 2, ""},         // a short row: empty fields
        {2, 0, ""}, {2, 1, ""}, {2, 2, ""},             // an empty row
        {3, 0, "3.0"}, {3, 1, "4.0"}, {3, 2, "x   5"},             // text past the header is no field
    };
    for (const Case& c : cases)
        EXPECT_EQ(field(t.handle(), c.row, c.col), c.text) << "row " << c.row << " column " << c.col;
}

TEST(TableRows, LongLinesAreReadWhole)
{
    const std::string wide(9000, 'w');
    const std::string header = "|" + std::string(9000, ' ') + "a|   b|\n";
    const std::string row0 = " " + wide + "     1\n";
    // Padded so that x ends where the w run of the first row ends and 2 stands under its 1. The
    // long tail makes this line much longer than the header.
    const std::string row1 = " " + std::string(8999, ' ') + "x" + "     2" + std::string(20000, ' ') + "tail\n";
    TableFile t(header + row0 + row1);
    ASSERT_GE(t.handle(), 0);
    EXPECT_EQ(field(t.handle(), 0, 0), wide);
    EXPECT_EQ(field(t.handle(), 0, 1), "1");
    EXPECT_EQ(field(t.handle(), 1, 0), "x");
    EXPECT_EQ(field(t.handle(), 1, 1), "2");
    // Going back to the first row after a much longer line checks that nothing of the longer one
    // remains.
    EXPECT_EQ(field(t.handle(), 0, 0), wide);
    EXPECT_EQ(count_rows(t.handle()), 2);
}

// ---------------------------------------------------------------- values

TEST(TableValues, FieldsConvertNullAndScale)
{
    struct Case {
        const char* what;
        const char *null, *scale, *zero, *text;
        int rc_long;
        long as_long;
        int rc_double;
        double as_double;
    };
    // A field is value times scale plus zero: 3 with scale 2 and zero 10 gives 16. As a long, the
    // field, scale and zero must all be plain integers, so 1e3 fails with -10 and so does scale
    // 2.5 although 2 times 2.5 is whole. The null test comes first, so a null field gives 0 with
    // success even under scale 0, which otherwise gives -11. An empty field is null only while the
    // null entry is empty too. The last case multiplies to 9e20, which only the double can hold.
    const Case cases[] = {
        {"plain integer", "", "", "", "42", 0, 42, 0, 42.0},
        {"negative real", "", "", "", "-7.25", -10, 0, 0, -7.25},
        {"d exponent", "", "", "", "1.5D+03", -10, 0, 0, 1500.0},
        {"lower-case d exponent", "", "", "", "2.5d-1", -10, 0, 0, 0.25},
        {"e exponent", "", "", "", "1e3", -10, 0, 0, 1000.0},
        {"trailing letters", "", "", "", "12abc", -10, 0, -10, 0.0},
        {"no number", "", "", "", "abc", -10, 0, -10, 0.0},
        {"empty field, empty null entry", "", "", "", "", 0, 0, 0, 0.0},
        {"null text", "null", "", "", "null", 0, 0, 0, 0.0},
        {"empty field, null text set", "null", "", "", "", -10, 0, -10, 0.0},
        {"scale and zero", "", "2", "10", "3", 0, 16, 0, 16.0},
        {"real scale", "", "2.5", "", "2", -10, 0, 0, 5.0},
        {"zero of a real field", "", "", "0.5", "-7", -10, 0, 0, -6.5},
        {"scale 0", "", "0", "", "3", -11, 0, -11, 0.0},
        {"scale 0, null field", "", "0", "", "", 0, 0, 0, 0.0},
        {"bad scale text", "", "abc", "", "3", -10, 0, -10, 0.0},
        {"bad zero text", "", "", "x1", "3", -10, 0, -10, 0.0},
        {"scale with d exponent", "", "1D1", "", "3", -10, 0, 0, 30.0},
        {"beyond a long", "", "", "", "99999999999999999999", -10, 0, 0, 1e20},
        {"scaled beyond a long", "", "100000", "", "9000000000000000", -10, 0, 0, 9e20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableFile t(one_column(c.null, c.scale, c.zero, c.text));
        ASSERT_GE(t.handle(), 0);
        // Starting from -1 shows that the output is written on failure as well, where 0 is
        // expected.
        long l = -1;
        EXPECT_EQ(tbl_colval(t.handle(), 0, 0, TBL_AS_LONG, &l), c.rc_long);
        EXPECT_EQ(l, c.as_long);
        double d = -1.0;
        EXPECT_EQ(tbl_colval(t.handle(), 0, 0, TBL_AS_DOUBLE, &d), c.rc_double);
        EXPECT_DOUBLE_EQ(d, c.as_double);
    }
}

TEST(TableValues, TextValuesAndValueTypes)
{
    OpenTable t(fixture("detections.tbl"));
    ASSERT_GE(t.handle, 0);
    const int name = tbl_column(t.handle, "name");

    char* text = nullptr;
    ASSERT_EQ(tbl_colval(t.handle, 0, name, TBL_AS_TEXT, &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "alpha");
    // An arbitrary non-null pointer, only compared and not followed. The null expected below can
    // then come only from the call itself.
    text = reinterpret_cast<char*>(1);
    EXPECT_EQ(tbl_colval(t.handle, 1, name, TBL_AS_TEXT, &text), 0);   // "none" is the null text
    EXPECT_EQ(text, nullptr);

    double d = -1.0;
    // A value type that is not known gives -9 and still sets the output to 0.
    EXPECT_EQ(tbl_colval(t.handle, 0, name, 4, &d), -9);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(tbl_colval(t.handle, 1, name, 4, &d), 0);   // a null field is 0 before the type matters
}

TEST(TableValues, DetectionTableColumns)
{
    OpenTable t(fixture("detections.tbl"));
    ASSERT_GE(t.handle, 0);
    EXPECT_EQ(count_rows(t.handle), 3);
    struct Case {
        const char* column;
        int row, rc;
        double value;
    };
    // Flux has scale 2 and zero 10, so 3010 stands for 1500 in the file. A 0 with code 0 is a null
    // field, a 0 with -10 a field that is no number, and row 3 is one past the last.
    const Case cases[] = {
        {"srcid", 0, 0, 1},      {"srcid", 2, 0, 3},      {"x", 1, 0, 100.0},   {"y", 2, 0, 6.5},
        {"tileid", 0, 0, 3},     {"tileid", 1, 0, 0},     {"flux", 0, 0, 3010}, {"flux", 1, 0, 0},
        {"flux", 2, -10, 0},     {"x", 3, -4, 0},
    };
    for (const Case& c : cases) {
        double d = -1.0;
        EXPECT_EQ(tbl_colval(t.handle, c.row, tbl_column(t.handle, c.column), TBL_AS_DOUBLE, &d), c.rc)
            << c.column << " row " << c.row;
        EXPECT_DOUBLE_EQ(d, c.value) << c.column << " row " << c.row;
    }
    EXPECT_EQ(field(t.handle, 2, tbl_column(t.handle, "name")), "beta");
    EXPECT_EQ(keyword(t.handle, "origin").value, "survey field 7");
    EXPECT_EQ(keyword(t.handle, "NAXIS1").value, "2048");
    EXPECT_EQ(keyword(t.handle, "PIXSCALE").value, "1.2");
}

TEST(TableValues, ScaleAndZeroDefaults)
{
    OpenTable t(fixture("detections.tbl"));
    ASSERT_GE(t.handle, 0);
    const int srcid = 0, flux = 4;
    struct Case {
        int col;
        bool zero;
        long as_long;
        double as_double;
        char as_text;
    };
    // A blank entry acts as scale 1 and zero 0, the values that change nothing. A text request
    // then gets that default as a digit.
    const Case cases[] = {
        {srcid, false, 1, 1.0, '1'},
        {srcid, true, 0, 0.0, '0'},
        {flux, false, 2, 2.0, 'x'},   // a set entry leaves a text request untouched
        {flux, true, 10, 10.0, 'x'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.col << (c.zero ? " zero" : " scale"));
        // Both functions have the same signature, so one pointer lets the same checks run for
        // scale and zero.
        auto get = c.zero ? tbl_zero : tbl_scale;
        long l = -1;
        double d = -1.0;
        char s[8] = "x";
        EXPECT_EQ(get(t.handle, c.col, TBL_AS_LONG, &l), 0);
        EXPECT_EQ(l, c.as_long);
        EXPECT_EQ(get(t.handle, c.col, TBL_AS_DOUBLE, &d), 0);
        EXPECT_EQ(d, c.as_double);
        EXPECT_EQ(get(t.handle, c.col, TBL_AS_TEXT, s), 0);
        EXPECT_EQ(s[0], c.as_text);
    }
    long l = 0;
    EXPECT_EQ(tbl_scale(t.handle, srcid, 5, &l), -9);
}

// ---------------------------------------------------------------- bad handles, columns and rows

TEST(TableHandles, HandlesThatNameNoOpenTable)
{
    OpenTable other(fixture("written.tbl"));   // open tables stay untouched
    ASSERT_GE(other.handle, 0);
    int closed;
    {
        // The inner block closes the table on leaving, which keeps a number that was valid but now
        // names a free slot. No table may be opened before the loop below, or the slot would be
        // taken again.
        OpenTable t(fixture("prfmap.tbl"));
        closed = t.handle;
    }
    ASSERT_GE(closed, 0);

    struct Case {
        int handle;
        int colstr_status;
        const char* colstr_text;
        const char* close_error;
    };
    // Numbers outside the slot range and a number whose slot is closed are told apart only by
    // tbl_colstr and by the text left after tbl_close. The other calls answer alike for both.
    const Case cases[] = {
        {-1, -3, "NO such file", "NO such file reference. "},
        {TBL_MAX_TABLES, -3, "NO such file", "NO such file reference. "},
        {12345, -3, "NO such file", "NO such file reference. "},
        {closed, -6, "File not open", "File not open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        tbl_filinfo* info = nullptr;
        EXPECT_EQ(tbl_fileinfo(c.handle, &info), -6);
        EXPECT_EQ(info, nullptr);
        int status = 0;
        EXPECT_EQ(field(c.handle, 0, 0, &status), c.colstr_text);
        EXPECT_EQ(status, c.colstr_status);
        double d = -1;
        EXPECT_EQ(tbl_colval(c.handle, 0, 0, TBL_AS_DOUBLE, &d), -6);
        EXPECT_EQ(d, 0.0);
        int rc = 0;
        EXPECT_EQ(count_rows(c.handle, &rc), 0);
        EXPECT_EQ(rc, -6);
        EXPECT_EQ(keyword(c.handle, "Number_PRF").rc, -6);
        EXPECT_EQ(tbl_column(c.handle, "srcid"), -1);
        struct tbl_colinfo ci;
        EXPECT_EQ(tbl_colinfo(c.handle, 0, &ci), -6);
        EXPECT_EQ(tbl_scale(c.handle, 0, TBL_AS_DOUBLE, &d), -6);
        EXPECT_EQ(tbl_zero(c.handle, 0, TBL_AS_DOUBLE, &d), -6);
        EXPECT_EQ(tbl_close(c.handle), -1);
        EXPECT_STREQ(tblerror, c.close_error);
    }
    EXPECT_EQ(field(other.handle, 0, 0), "1");
}

TEST(TableHandles, ColumnAndRowNumbersOutOfRange)
{
    OpenTable t(fixture("written.tbl"));
    ASSERT_GE(t.handle, 0);
    // The table has columns 0 to 4, so -1 and 5 lie just outside and the third value far beyond.
    for (int col : {-1, 5, 1 << 30}) {
        SCOPED_TRACE(col);
        double d = -1;
        EXPECT_EQ(tbl_colval(t.handle, 0, col, TBL_AS_DOUBLE, &d), -7);
        EXPECT_EQ(d, 0.0);
        // The same bad column is -7 from tbl_colval and -1 from tbl_colstr, so callers cannot
        // share one set of codes between the two.
        int status = 0;
        EXPECT_EQ(field(t.handle, 0, col, &status), "NO such column.");
        EXPECT_EQ(status, -1);
        struct tbl_colinfo ci;
        EXPECT_EQ(tbl_colinfo(t.handle, col, &ci), -7);
        EXPECT_EQ(tbl_scale(t.handle, col, TBL_AS_DOUBLE, &d), -7);
        EXPECT_EQ(tbl_zero(t.handle, col, TBL_AS_DOUBLE, &d), -7);
    }
    // Rows run from 0 to 2. A negative row is reported as the end of the file too, not by a code
    // of its own.
    for (int row : {-1, 3, 1 << 30}) {
        SCOPED_TRACE(row);
        int status = 0;
        EXPECT_EQ(field(t.handle, row, 0, &status), "TBL_EOF");
        EXPECT_EQ(status, -4);
        double d = -1;
        EXPECT_EQ(tbl_colval(t.handle, row, 0, TBL_AS_DOUBLE, &d), -4);
    }
    EXPECT_EQ(field(t.handle, 2, 0), "3");
}

// ---------------------------------------------------------------- fixed-length tables

std::string fixed_table(int rows)
{
    std::string content = "\\char fixlen = T\n\\int A = 1\n|   id|  name|\n|i    |c     |\n";
    char row[32];
    for (int r = 0; r < rows; ++r) {
        // The format gives 1 + 5 + 1 + 6 + 1 = 14 characters, the length of "|   id|  name|". Row
        // numbers must stay small enough for 100 + r to fit in 5 digits, or the rows lose their
        // common length and can no longer be reached by offset.
        std::snprintf(row, sizeof row, " %5d %6s \n", 100 + r, ("n" + std::to_string(r)).c_str());
        content += row;   // exactly as long as the name line
    }
    return content;
}

TEST(TableFixed, RowsAreReachedByOffset)
{
    TableFile t(fixed_table(5));
    ASSERT_GE(t.handle(), 0);
    // The row count is known at opening, from the sizes alone, so the count below returns 0 and
    // not the end-of-file code.
    EXPECT_EQ(t.table.info->nrows, 5);
    int rc = -99;
    EXPECT_EQ(count_rows(t.handle(), &rc), 5);
    EXPECT_EQ(rc, 0);
    for (int row : {4, 0, 2}) {
        long v = 0;
        EXPECT_EQ(tbl_colval(t.handle(), row, 0, TBL_AS_LONG, &v), 0);
        EXPECT_EQ(v, 100 + row);
        EXPECT_EQ(field(t.handle(), row, 1), "n" + std::to_string(row));
    }
    for (int row : {5, -1}) {
        int status = 0;
        EXPECT_EQ(field(t.handle(), row, 0, &status), "TBL_EOF");
        EXPECT_EQ(status, -4);
    }
}

TEST(TableFixed, RowCountFromFileSize)
{
    // 118 keyword bytes plus a 40-character name line and a type line (2 x 41)
    // make a 200-byte header; 800 bytes follow, 19 whole rows of 41 bytes.
    const std::string names = "|" + std::string(37, ' ') + "a|";
    const std::string types = "|" + std::string(37, ' ') + "i|";
    std::string content = "\\fixlen = T\n\\char k = " + std::string(105 - 10, 'x') + "\n" + names + "\n" + types + "\n";
    // Guards the arithmetic that the expected row count rests on: a changed header would shift
    // every row offset.
    ASSERT_EQ(content.size(), 200u);
    while (content.size() < 1000)
        content += std::string(39, ' ') + "7\n";
    // The loop overshoots to 1020 bytes, and this cuts the twentieth row to 21 bytes. An
    // incomplete row at the end must not be counted.
    content.resize(1000);
    TableFile t(content);
    ASSERT_GE(t.handle(), 0);
    EXPECT_EQ(t.table.info->nrows, 19);
    // Row 18 starts at 200 + 18 * 41 = 938 and ends at 979, so it is the last one that lies whole
    // within the file.
    EXPECT_EQ(field(t.handle(), 18, 0), "7");
}

TEST(TableFixed, WithoutColumnNameLine)
{
    // These files promise fixed length but give no column to measure rows by: no name line, a
    // keyword line cut off by the end of the file, and a name line with a single bar. The count
    // must come out as 0.
    for (const char* content : {"\\fixlen = T\n\\int A = 1\n", "\\fixlen = T\n\\int A = 1", "\\fixlen = T\n|\n"}) {
        SCOPED_TRACE(content);
        TableFile t(content);
        ASSERT_GE(t.handle(), 0);
        EXPECT_EQ(t.table.info->nrows, 0);
        EXPECT_EQ(count_rows(t.handle()), 0);
        int status = 0;
        (void)field(t.handle(), 0, 0, &status);
        EXPECT_LT(status, 0);
    }
}

TEST(TableFixed, OnlyAValueBeginningWithTMakesAFixedTable)
{
    for (const char* value : {"F", "t", "", "'T'"}) {
        SCOPED_TRACE(value);
        TableFile t(std::string("\\char fixlen = ") + value + "\n|  a|\n    1\n    2\n");
        ASSERT_GE(t.handle(), 0);
        // Quotes are removed before the value is examined, so 'T' counts as T, while lower-case t
        // does not.
        EXPECT_EQ(t.table.info->nrows, std::string(value) == "'T'" ? 2 : 0);
        // Each row is as long as the name line, so the same row is found whether the reader goes
        // by offset or line by line.
        EXPECT_EQ(field(t.handle(), 1, 0), "2");
    }
}

// ---------------------------------------------------------------- tables as the system writes them

TEST(TableFixtures, WrittenTableReadsBack)
{
    OpenTable t(fixture("written.tbl"));
    ASSERT_GE(t.handle, 0);
    EXPECT_EQ(keyword(t.handle, "comment").value, "Output from FLUXWRIGHT, version  5.50");
    EXPECT_EQ(keyword(t.handle, "Date-Time").value, "Sat Dec 12 16:15:39 2026");
    EXPECT_EQ(keyword(t.handle, "InDetectList").value, "detections.tbl");
    EXPECT_EQ(keyword(t.handle, "Angular_Distance").value, "1.500000");
    EXPECT_EQ(keyword(t.handle, "Random_Fit").value, "0");

    EXPECT_EQ(column_names(t.handle, t.info->ncols), (std::vector<std::string>{"srcid", "x", "y", "ra", "name"}));
    EXPECT_STREQ(column_info(t.handle, 3).data_type, "d");
    EXPECT_EQ(count_rows(t.handle), 3);
    // Indexed by row, then by column in file order. The values include negatives, zero and a small
    // exponent to cover the number forms written.
    const double expect[3][4] = {{1, 1.5, -1.5, 123.5}, {2, 1024.0, 0.0, -0.5}, {3, 7.0e-5, 2.0, 360.0}};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) {
            double d = -1;
            EXPECT_EQ(tbl_colval(t.handle, r, c, TBL_AS_DOUBLE, &d), 0);
            EXPECT_DOUBLE_EQ(d, expect[r][c]) << "row " << r << " column " << c;
        }
    EXPECT_EQ(field(t.handle, 1, 4), "src2");
    // A non-null start value, so that the null below is known to be set by the call.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(tbl_colval(t.handle, 2, 4, TBL_AS_TEXT, &text), 0);   // an empty string reads back as null
    EXPECT_EQ(text, nullptr);
}

TEST(TableFixtures, PrfMapKeywordsAndIntegerColumns)
{
    OpenTable t(fixture("prfmap.tbl"));
    ASSERT_GE(t.handle, 0);
    EXPECT_EQ(keyword(t.handle, "Number_PRF").value, "10");
    EXPECT_EQ(keyword(t.handle, "PRF_Filename_10").value, "prf/prf_10.fits");
    // Numbers in keyword names are compared as text, so a zero-padded form does not find an entry.
    EXPECT_EQ(keyword(t.handle, "PRF_Filename_01").rc, -1);
    EXPECT_EQ(keyword(t.handle, "HaveSigma").rc, 0);
    EXPECT_EQ(keyword(t.handle, "ImageY").value, "256");

    const char* columns[] = {"PRFNum", "NAXIS1", "NAXIS2", "PRFPos1", "PRFPos2"};
    // The inner order follows the names listed above, not the order in the file, since each column
    // is looked up by name first.
    const long rows[3][5] = {{1, 128, 128, 1, 1}, {1, 128, 128, 129, 1}, {2, 256, 128, 1, 129}};
    EXPECT_EQ(count_rows(t.handle), 3);
    for (int c = 0; c < 5; ++c) {
        const int col = tbl_column(t.handle, columns[c]);
        ASSERT_GE(col, 0) << columns[c];
        // Only the first letter is compared, so both the short and the long spelling of the
        // integer type pass.
        EXPECT_EQ(column_info(t.handle, col).data_type[0], 'i');
        for (int r = 0; r < 3; ++r) {
            long v = -1;
            EXPECT_EQ(tbl_colval(t.handle, r, col, TBL_AS_LONG, &v), 0);
            EXPECT_EQ(v, rows[r][c]) << columns[c] << " row " << r;
        }
    }
}

} // namespace
