// Tests of the table objects: the output table writer (header lines, keyword
// lines, fixed-width rows), the input table lists (keywords, typed columns,
// lookups) and round trips from the writer back through the reader.

#include "classes.h"
#include "fw_test_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using fwtest::capture_stdout;
using fwtest::read_file;
using fwtest::write_file;
using testing::HasSubstr;

// Label triples for tables made without a file name. Such a table stays unnamed until
// set_file_name gives it one; the first string stands for it in the constructor's own message.
char const* OutLabel[3] = {"OutExtractList", "o", "FWROUTEX"};
char const* InLabel[3] = {"InDetectList", "i", "FWRINDET"};

// FW_TEST_DATA has to be an absolute path, as the tests run in another directory than the one the
// program was started in.
std::string data_file(char const* name) { return std::string(FW_TEST_DATA) + "/table_objects/" + name; }

// Death tests run in a directory that holds a copy of the message table, so
// that the log written on the way out decodes the status and the exit status
// is the real one (not the 255 of a missing table). Output tables of the
// tests are written there too.
class WorkDirectory : public testing::Environment {
public:
    void SetUp() override
    {
        // The order matters: the directory must exist before the table is copied into it, and once
        // it is the current one, plain names such as "short.tbl" are created inside it.
        dir_ = std::make_unique<fwtest::TempDir>();
        std::filesystem::copy_file(fwtest::kAncillaryDir + "/errorcodes.h", dir_->file("errorcodes.h"));
        std::filesystem::current_path(dir_->path());
    }
    void TearDown() override
    {
        // The process leaves the directory before it is deleted, so that it does not stand in a
        // directory that is gone.
        std::filesystem::current_path("/");
        dir_.reset();
    }

private:
    std::unique_ptr<fwtest::TempDir> dir_;
};

// GoogleTest takes ownership of the environment and deletes it, so nothing here may. The variable
// exists only to have the registration run during static initialisation, before the tests start.
testing::Environment* const work_directory = testing::AddGlobalTestEnvironment(new WorkDirectory);

void set_file_name(object& o, std::string const& path)
{
    // The array starts as all zeros and strncpy fills at most one byte less than its size, so the
    // text is terminated even when the path is too long and gets cut.
    string value = {};
    std::strncpy(value, path.c_str(), sizeof value - 1);
    o.FileName->set_value(&value);
}

void open_and_count(TableInputList& table)
{
    table.Open("r");
    // The rows can be counted only in an open table; on a closed one this call is itself an error.
    table.CountAndAllocate();
}

// The status line and the decoded message that the log shows for a code.
std::string log_lines(int kind, int group, char const* message, char const* function)
{
    char text[256];
    // The code 0x31005E arrives here as kind 0x5E and group 0x31 and gives "0x005e" and "0x0031":
    // both are padded to four digits, as in the log.
    std::snprintf(text, sizeof text, "Program : Status Message: 0x%04x\n%s from Function 0x%04x: %s\n", kind, message,
                  group, function);
    return text;
}

// Expects body to end the run with the code's exit status, `line` first and
// the code decoded in the log; returns what the run printed.
std::string expect_fatal(int code, std::string const& line, char const* message, char const* function,
                         std::function<void()> const& body)
{
    // The exit status carries only the low eight bits: 0x31005E ends the run with 0x5E, which is
    // 94. The log still tells the group, so the line below checks the whole code.
    std::string const out = fwtest::expect_run_end(code & 0xFF, line, body);
    EXPECT_THAT(out, HasSubstr(log_lines(code & 0xFFFF, code >> 16, message, function)));
    return out;
}

} // namespace

class TableObjects : public fwtest::LibraryTest {
protected:
    // Verbose is a flag of the one shared Status, not of a table. An optional table's failures are
    // printed only while it is on.
    static void verbose() { object::Stat.I_Verbose = 1; }
    static void quiet() { object::Stat.I_Verbose = 0; }
};

// ---------------------------------------------------------------- output --

namespace {

// The order fits the type letters "idrc" used throughout: column 0 is the int, 1 the double, 2 the
// float and 3 the text.
char const* FourLabels[4] = {"srcid", "flux", "mag", "name"};

// A four-column table (int, double, float, text) with two rows, written to
// path; returns the file's text.
std::string write_four_columns(std::string const& path, int high_precision)
{
    TableOutputList out(path.c_str(), 2, 4, FourLabels, "idrc", high_precision);
    // The cells must exist before the setters run. A setter takes the value first, then the column
    // and then the row, both counted from 0.
    out.Allocate(2);
    out.iset(123, 0, 0);
    out.dset(1.5, 1, 0);
    out.fset(-1.5f, 2, 0);
    out.sset("abc", 3, 0);
    out.iset(-7, 0, 1);
    out.dset(0.125, 1, 1);
    out.fset(150.0f, 2, 1);
    out.sset("ninechars", 3, 1);
    out.Open("w");
    out.WriteData();
    // Closing comes before the file is read back, so that nothing of the table is still waiting in
    // a buffer.
    out.Close();
    return read_file(path);
}

} // namespace

TEST_F(TableObjects, WritesNameTypeAndFixedWidthRows)
{
    // A column is 16 characters wide: a bar and 15 characters in the header, 16 in a row. Names
    // stand at the right, type letters at the left, and the float column is marked with r.
    std::string const header = "|          srcid|           flux|            mag|           name|\n"
                               "|i              |d              |r              |c              |\n";
    // The short format has three decimals and the precise one seven. 1.5 becomes "1.500e+00", nine
    // characters behind seven blanks, which makes 16.
    EXPECT_EQ(write_four_columns("short.tbl", 0), header +
                                                      "             123       1.500e+00      -1.500e+00             abc\n"
                                                      "              -7       1.250e-01       1.500e+02       ninechars\n");
    EXPECT_EQ(write_four_columns("long.tbl", 1), header +
                                                     "             123   1.5000000e+00  -1.5000000e+00             abc\n"
                                                     "              -7   1.2500000e-01   1.5000000e+02       ninechars\n");
}

// NaN, infinities and values that the fixed formats would write wider
// (three-digit exponents, ints of ten digits) fill exactly their cell, so the
// cells after them stay under their columns; values that fit keep their
// formats.
TEST_F(TableObjects, EveryValueKeepsTheCellWidth)
{
    struct Case {
        double value;
        int high_precision;
        char const* cell;       // the double column's cell
        char const* float_cell; // the float column's cell of the value narrowed
        // The int column holds 5 unless a case is about ints, so most cases leave out the last two
        // members.
        int count = 5;
        char const* count_cell = "               5";
    };
    double const inf = std::numeric_limits<double>::infinity();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // The exponent of 1.0e100 has three digits and still fits its cell, while as a float the value
    // is already infinite. -1.0e-100 becomes a negative zero as a float and keeps its sign. The
    // lowest int is written as a subtraction, since 2147483648 on its own does not fit an int.
    Case const cases[] = {
        {nan, 0, "             nan", "             nan"},
        {nan, 1, "             nan", "             nan"},
        {inf, 0, "             inf", "             inf"},
        {-inf, 0, "            -inf", "            -inf"},
        {-inf, 1, "            -inf", "            -inf"},
        {1.0e100, 0, "      1.000e+100", "             inf"},
        {-1.0e-100, 1, " -1.0000000e-100", "  -0.0000000e+00"},
        {-2.5, 1, "  -2.5000000e+00", "  -2.5000000e+00", 1234567890, "      1234567890"},
        {0.5, 0, "       5.000e-01", "       5.000e-01", -2147483647 - 1, "     -2147483648"},
    };
    char const* labels[3] = {"x", "f", "n"};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.cell);
        TableOutputList out("nonfinite.tbl", 2, 3, labels, "dri", c.high_precision);
        out.Allocate(1);
        out.dset(c.value, 0, 0);
        out.fset(static_cast<float>(c.value), 1, 0);
        out.iset(c.count, 2, 0);
        out.Open("w");
        out.WriteData();
        out.Close();
        std::string const text = read_file("nonfinite.tbl");
        // The text ends with a newline, so the search starts one character before it. It finds the
        // newline that ends the type line, and the row begins just behind that.
        std::string const row = text.substr(text.rfind('\n', text.size() - 2) + 1);
        // The three cells are compared as one string: a cell one character too wide would push its
        // neighbours and show up here.
        EXPECT_EQ(row, std::string(c.cell) + c.float_cell + c.count_cell + "\n");
    }
}

TEST_F(TableObjects, ColumnLabelsAndTypeLetters)
{
    // "s" and "i" both make int columns; "f" and "r" float columns.
    char const* labels[3] = {"a_sixteen_chars_", "count", "ratio"};
    // The constructor says nothing about the label of 16 characters; the notice comes when the
    // header is written. Without a call to Allocate the table has no rows and only the two header
    // lines are written.
    TableOutputList out("labels.tbl", 2, 3, labels, "sif", 0);
    EXPECT_EQ(out.TblClmn[0].DataType, 31);
    EXPECT_EQ(out.TblClmn[1].DataType, 31);
    EXPECT_EQ(out.TblClmn[2].DataType, 42);
    out.Open("w");
    // Verbose is off, so this notice is printed regardless of it.
    std::string const printed = capture_stdout([&] { out.WriteData(); });
    out.Close();
    EXPECT_EQ(printed, "column label a_sixteen_chars_ is longer than 15 characters, will be truncated to "
                       "a_sixteen_chars\n");
    EXPECT_EQ(read_file("labels.tbl"), "|a_sixteen_chars|          count|          ratio|\n"
                                       "|i              |i              |r              |\n");

    // A label of 20 characters or more keeps its first 19.
    char const* long_label[1] = {"twenty_characters_xx"};
    TableOutputList wide("wide.tbl", 2, 1, long_label, "d", 0);
    // Two limits apply: the column keeps up to 19 characters of its label in memory, while the
    // header has room for 15.
    EXPECT_STREQ(wide.TblClmn[0].ColumnLabel, "twenty_characters_x");
}

TEST_F(TableObjects, AllocatedCellsStartAtZero)
{
    TableOutputList out("zero.tbl", 2, 4, FourLabels, "idrc", 0);
    // No setter is called after this, so the zeros and the blank text cell in the file come from
    // Allocate alone.
    out.Allocate(2);
    out.Open("w");
    out.WriteData();
    out.Close();
    std::string const row = "               0       0.000e+00       0.000e+00                \n";
    std::string const text = read_file("zero.tbl");
    // Two rows of equal length end the file, so the comparison starts two row lengths before its
    // end.
    EXPECT_EQ(text.substr(text.size() - 2 * row.size()), row + row);
}

TEST_F(TableObjects, TableWithoutColumnsWritesOnlyTheBars)
{
    // The labels are passed but not used, as the number of columns is 0. Each header line then
    // consists of its closing bar.
    TableOutputList out("empty.tbl", 2, 0, FourLabels, "", 0);
    out.Open("w");
    out.WriteData();
    out.Close();
    EXPECT_EQ(read_file("empty.tbl"), "|\n|\n");
}

TEST_F(TableObjects, ReduceSizeShortensEveryColumn)
{
    // The status 0 makes the table optional, so a request for too many rows is reported and the
    // call goes on to the next column.
    TableOutputList out("reduce.tbl", 0, 4, FourLabels, "idrc", 0);
    out.Allocate(3);
    verbose();
    std::string const line =
        "FLUXWRIGHT: new size requested is greater than the number of rows in the column  in reduce.tbl\n";
    // Each of the four columns checks the size for itself and reports its own line. The lengths
    // stay at 3, so a request that is too large changes nothing.
    EXPECT_EQ(capture_stdout([&] { out.ReduceSize(4); }), line + line + line + line);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(out.TblClmn[c].ColumnLength, 3);
    out.ReduceSize(1);
    // With verbose on, WriteData would print a line of its own to the test's output.
    quiet();
    out.Open("w");
    out.WriteData();
    out.Close();
    std::string const text = read_file("reduce.tbl");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3); // name line, type line, one row
}

TEST_F(TableObjects, UnequalColumnsEndTheRowEarly)
{
    TableOutputList out("unequal.tbl", 2, 4, FourLabels, "idrc", 0);
    out.Allocate(2);
    // The first row is complete. In the second the float column has no cell left, so the row stops
    // after the int and the double, but still gets its newline.
    out.TblClmn[2].ColumnLength = 1; // as a derived table may leave a column
    out.Open("w");
    out.WriteData();
    out.Close();
    std::string const text = read_file("unequal.tbl");
    EXPECT_THAT(text, testing::EndsWith("\n               0       0.000e+00\n"));
}

// Every rejected cell leaves the table as it was and reports one line.
TEST_F(TableObjects, SettersCheckColumnTypeAndRow)
{
    struct Case {
        char const* name;
        // A plain function pointer is enough, because the lambdas capture nothing. The table is
        // handed in and is a new one for each case.
        void (*set)(TableOutputList&);
        char const* message;
    };
    // The table has 4 columns and 2 rows, so column 4 and row 2 are the first ones outside, and -1
    // is caught by the same checks. The wording for the row differs slightly between the text
    // setter and the others, and the test holds to each.
    Case const cases[] = {
        {"double into int", [](TableOutputList& t) { t.dset(1.0, 0, 0); }, "the data type in this column is not double"},
        {"float into double", [](TableOutputList& t) { t.fset(1.0f, 1, 0); }, "the data type in this column is not float"},
        {"int into text", [](TableOutputList& t) { t.iset(1, 3, 0); }, "the data type in this column is not integer"},
        {"text into int", [](TableOutputList& t) { t.sset("x", 0, 0); }, "the data type in this column is not string"},
        {"text past the end", [](TableOutputList& t) { t.sset("x", 3, 2); },
         "row requested is greater than the number of rows in the column"},
        {"double before the start", [](TableOutputList& t) { t.dset(1.0, 1, -1); },
         "row requested is greater than the number of row in the column"},
        {"int past the end", [](TableOutputList& t) { t.iset(1, 0, 2); },
         "row requested is greater than the number of row in the column"},
        {"column past the end", [](TableOutputList& t) { t.iset(1, 4, 0); },
         "column requested is greater than the number of columns in the table"},
        {"negative column", [](TableOutputList& t) { t.fset(1.0f, -1, 0); },
         "column requested is greater than the number of columns in the table"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TableOutputList out("cells.tbl", 0, 4, FourLabels, "idrc", 0);
        out.Allocate(2);
        quiet();
        // The same rejected call is made twice. Quiet, it must fail without a word; with verbose
        // on it must print exactly one line.
        EXPECT_EQ(capture_stdout([&] { c.set(out); }), "");
        verbose();
        EXPECT_EQ(capture_stdout([&] { c.set(out); }), std::string("FLUXWRIGHT: ") + c.message + "  in cells.tbl\n");
        // Column 0 is the target of the wrong types, and the zeros left by Allocate show that a
        // rejected value is not converted and stored.
        EXPECT_EQ(out.TblClmn[0].iColumnData[0], 0);
        EXPECT_EQ(out.TblClmn[1].dColumnData[0], 0.0);
        EXPECT_EQ(out.TblClmn[3].sColumnData[0][0], '\0');
    }
}

TEST_F(TableObjects, LongTextIsCutToTheCell)
{
    TableOutputList out("text.tbl", 2, 4, FourLabels, "idrc", 0);
    out.Allocate(1);
    // 2000 characters are far more than a cell takes; 1024 of them are kept, which leaves room for
    // the terminating NUL.
    std::string const text(2000, 'q');
    out.sset(text.c_str(), 3, 0);
    EXPECT_EQ(std::string(out.TblClmn[3].sColumnData[0]), text.substr(0, 1024));
}

// Text cells set many times over many rows: each cell reads back the last
// text set in it (cut to 1024 characters), whatever was set before in it or
// in the other rows, and the caller's copy is the text followed by NULs.
TEST_F(TableObjects, TextCellsKeepTheirLastText)
{
    int const rows = 20000; // texts well beyond a first block of storage
    // FourLabels + 3 starts the label list at its last entry, so the single text column is called
    // "name".
    TableOutputList out("texts.tbl", 2, 1, FourLabels + 3, "c", 0);
    out.Allocate(rows);
    std::vector<std::string> expected(rows);
    // The length runs from 0 to 39 and changes with the round. Row 6 gets 2 characters in round 0
    // and 4 in round 2, each a 'g'; row 0 starts empty. From round to round a cell's text grows by
    // one character or drops from 39 to 0, so later texts both fit and exceed the earlier ones.
    auto text_of = [](int r, int round) { return std::string(static_cast<std::size_t>((r * 7 + round) % 40), 'a' + r % 26); };
    for (int round = 0; round < 3; ++round)
        for (int r = 0; r < rows; ++r) {
            expected[r] = text_of(r, round);
            out.sset(expected[r].c_str(), 0, r);
        }
    std::string const long_text(1500, 'L');
    out.sset(long_text.c_str(), 0, 1);
    expected[1] = long_text.substr(0, 1024);
    // A null pointer is taken as an empty text, as the empty string is in the next row.
    out.sset(nullptr, 0, 2);
    expected[2] = "";
    out.sset("", 0, 3);
    expected[3] = "";
    // The source lies inside the cell that is being set, so the setter must read it before it
    // gives up or overwrites the old text. Row 4 holds 30 characters from the last round and keeps
    // 29.
    out.sset(out.TblClmn[0].sColumnData[4] + 1, 0, 4); // a cell's own text, less its first character
    expected[4] = expected[4].substr(1);
    // The source is the text of another cell. Both rows must read the same afterwards, and row 6
    // must be unchanged.
    out.sset(out.TblClmn[0].sColumnData[6], 0, 5);
    expected[5] = expected[6];
    for (int r = 0; r < rows; ++r)
        ASSERT_EQ(out.TblClmn[0].sColumnData[r], expected[r]) << "row " << r;

    out.Open("w");
    out.WriteData();
    out.Close();
    std::vector<std::string> lines;
    std::istringstream file(read_file("texts.tbl"));
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    // The two more are the name line and the type line. The ASSERT protects the indexing of lines
    // below.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(rows) + 2);
    for (int r = 0; r < rows; ++r) {
        char cell[2048];
        // "%16s" pads a short text but does not cut a long one, so a text of more than 16
        // characters makes its row longer. The longest here has 1024 and fits the buffer.
        std::snprintf(cell, sizeof cell, "%16s", expected[r].c_str());
        ASSERT_EQ(lines[r + 2], cell) << "row " << r;
    }

}

TEST_F(TableObjects, KeywordLines)
{
    struct Case {
        char const* label;
        int type;
        // What the pointer leads to is told by the type code alone: the address of a number, or
        // for a text its first character.
        void const* value;
        char const* line;
    };
    int const i = 7;
    short const s = -3;
    float const f = 2.5f;
    double const d = 0.125;
    // The codes are 31 for int, 21 for short, 16 for text, 42 for float and 82 for double. int and
    // short share "\int", float and double share "\float" with six decimals, and a blank stands
    // before each newline.
    Case const cases[] = {
        {"NAXIS1", 31, &i, "\\int NAXIS1 = 7 \n"},         {"NMAX", 21, &s, "\\int NMAX = -3 \n"},
        {"OBJECT", 16, "M 31", "\\char OBJECT = M 31 \n"}, {"EXPTIME", 42, &f, "\\float EXPTIME = 2.500000 \n"},
        {"SCALE", 82, &d, "\\float SCALE = 0.125000 \n"},
    };
    for (Case const& c : cases) {
        TableOutput out("keys.tbl", 2);
        // Mode "w" empties the file, so each case finds its own line alone in it.
        out.Open("w");
        out.WriteKey(c.label, c.value, c.type);
        out.Close();
        EXPECT_EQ(read_file("keys.tbl"), c.line);
    }
    // This table is optional, so an unknown type code is reported and the call returns. The empty
    // file afterwards shows that no part of the line was written.
    TableOutput out("keys.tbl", 0);
    out.Open("w");
    verbose();
    EXPECT_EQ(capture_stdout([&] { out.WriteKey("BYTE", &i, 11); }),
              "FLUXWRIGHT: data type is unknown in TableOutput.WriteKey  in keys.tbl\n");
    out.Close();
    EXPECT_EQ(read_file("keys.tbl"), "");
}

TEST_F(TableObjects, GeneralLines)
{
    TableOutput out("general.tbl", 2);
    out.Open("w");
    out.WriteGeneral();
    out.Close();
    // The date is checked by its form, since it changes from run to run. MatchesRegex compares the
    // whole text, so a further or a lacking line would fail, and four backslashes in the source
    // stand for one in the file.
    EXPECT_THAT(read_file("general.tbl"),
                testing::MatchesRegex("\\\\char comment = Output from FLUXWRIGHT, version  5\\.50\n"
                                      "\\\\char Date-Time = [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n"
                                      "\\\\char comment = quarlib library version  5\\.10\n"));
}

TEST_F(TableObjects, UnnamedTableWritesAndReportsNothing)
{
    // Made from the label triple, the table has no file name. The calls below do nothing then,
    // even where they name a wrong column or letter.
    TableOutputList out(OutLabel, 2, 4, FourLabels, "idrc", 0);
    out.Allocate(1);
    verbose();
    EXPECT_EQ(capture_stdout([&] {
                  out.WriteAll();
                  out.iset(1, 0, 0);
                  out.InitializeColumn("x", 'x', 9);
              }),
              "");
    // Column 0 is an int column and row 0 exists, so the setter would have stored the 1 in a named
    // table. Without a name it leaves the cell alone.
    EXPECT_EQ(out.TblClmn[0].iColumnData[0], 0);
}

TEST_F(TableObjects, DescribedColumns)
{
    // The table gets its number of columns but no labels or types; InitializeColumn supplies them
    // one by one.
    TableOutputList out(OutLabel, 0, 2, 0);
    // The name must be set first, because InitializeColumn does nothing for an unnamed table.
    set_file_name(out, "described.tbl");
    out.InitializeColumn("srcid", 'i', 0);
    out.InitializeColumn("flux", 'd', 1);
    verbose();
    EXPECT_EQ(capture_stdout([&] { out.InitializeColumn("extra", 'd', 2); }),
              "FLUXWRIGHT: column requested is greater than the number of columns in the table  in described.tbl\n");
    // The unknown letter is reported but does not harm the column, which stays a double: the dset
    // into it further down succeeds.
    EXPECT_EQ(capture_stdout([&] { out.InitializeColumn("flux", 'q', 1); }), "type q in the InitializeColumn is unknown\n");
    out.Allocate(1);
    out.iset(4, 0, 0);
    out.dset(0.5, 1, 0);
    out.Open("w");
    EXPECT_EQ(capture_stdout([&] { out.WriteData(); }), "FLUXWRIGHT: writing data in an vetr table in described.tbl\n");
    out.Close();
    EXPECT_EQ(read_file("described.tbl"), "|          srcid|           flux|\n"
                                          "|i              |d              |\n"
                                          "               4       5.000e-01\n");
}

TEST_F(TableObjects, ConstructorReportsMissingLabelsAndUnknownLetters)
{
    // The null entry marks the end of the labels before the three that the constructor is told to
    // expect.
    char const* two_labels[3] = {"srcid", "flux", nullptr};
    std::string printed = capture_stdout([&] {
        TableOutputList out(OutLabel, 0, 3, two_labels, "idd", 1);
        EXPECT_EQ(out.TblClmn[1].DataType, 82);
        // The constructor sets up the columns it has labels for and then gives up. The third keeps
        // type 0, and the precision of 1 that was passed does not arrive either.
        EXPECT_EQ(out.TblClmn[2].DataType, 0);
        EXPECT_EQ(out.high_precision, 0);
    });
    EXPECT_EQ(printed, "not enough column labels, the constructor for OutExtractList asks for 3 labels\n");

    printed = capture_stdout([&] {
        TableOutputList out("letters.tbl", 0, 4, FourLabels, "ixdc", 1);
        EXPECT_EQ(out.TblClmn[0].DataType, 31);
        EXPECT_EQ(out.TblClmn[1].DataType, 0);
        // The letter for column 2 is valid, yet it is not used: the constructor stops at the first
        // letter it does not know, so everything behind column 0 is left without a type.
        EXPECT_EQ(out.TblClmn[2].DataType, 0);
        EXPECT_EQ(out.high_precision, 0);
    });
    EXPECT_EQ(printed, "type x in the constructor for letters.tbl is unknown\n");
}

TEST_F(TableObjects, FatalOutputErrorsEndTheRun)
{
    char const* two_labels[3] = {"srcid", "flux", nullptr};
    // The same mistakes as in the test before, now with status 2: the message is the same, but the
    // run ends. The object is an unnamed temporary, as the constructor does not return.
    expect_fatal(0x31005E, "not enough column labels, the constructor for OutExtractList asks for 3 labels",
                 "CANNOT_MATCH", "TABLE_OUTPUT", [&] { TableOutputList(OutLabel, 2, 3, two_labels, "idd", 0); });
    expect_fatal(0x310051, "type x in the constructor for letters.tbl is unknown", "UNKNOWN_DATA_TYPE", "TABLE_OUTPUT",
                 [&] { TableOutputList("letters.tbl", 2, 4, FourLabels, "ixdc", 0); });
    expect_fatal(0x350055, "ERROR: FLUXWRIGHT: the data type in this column is not double  in cells.tbl",
                 "WRONG_TYPE_OR_MODE", "TABLE_OUTPUT_COLUMNS", [&] {
                     TableOutputList out("cells.tbl", 2, 4, FourLabels, "idrc", 0);
                     out.Allocate(1);
                     out.dset(1.0, 0, 0);
                 });
    expect_fatal(0x350049,
                 "ERROR: FLUXWRIGHT: new size requested is greater than the number of rows in the column  in cells.tbl",
                 "OUT_OF_RANGE", "TABLE_OUTPUT_COLUMNS", [&] {
                     TableOutputList out("cells.tbl", 2, 4, FourLabels, "idrc", 0);
                     out.Allocate(1);
                     out.ReduceSize(2);
                 });
    expect_fatal(0x31004F, "ERROR: FLUXWRIGHT: failed to allocate data for a data table  in cells.tbl", "MALLOC_FAILED",
                 "TABLE_OUTPUT", [&] {
                     TableOutputList out("cells.tbl", 2, 4, FourLabels, "idrc", 0);
                     // A negative number of rows cannot be allocated and is treated like a failed
                     // allocation.
                     out.Allocate(-1);
                 });
}

namespace {

// One write into an output table, the status code it ends the run with and
// the name of that code's function group.
struct WriteCase {
    // The table is opened or not by the test that uses the case, so one structure serves both.
    void (*write)(TableOutputList&);
    int code;
    char const* function;
};

} // namespace

// Writing into a table that was not opened: each operation has its own code.
TEST_F(TableObjects, WritingAClosedTableEndsTheRun)
{
    // The kind is the same throughout, 0x54, and only the group changes. 0x330054 and 0x350054
    // therefore give the same exit status 0x54, and the log is what tells them apart.
    WriteCase const cases[] = {
        {[](TableOutputList& t) { t.WriteGeneral(); }, 0x330054, "TABLE_OUTPUT_GENERAL"},
        {[](TableOutputList& t) { t.WriteParameterList(); }, 0x340054, "TABLE_OUTPUT_PARAMETERS"},
        {[](TableOutputList& t) { t.WriteKey("N", "x", 16); }, 0x410054, "TABLE_OUTPUT_KEYWORD"},
        {[](TableOutputList& t) { t.WriteData(); }, 0x350054, "TABLE_OUTPUT_COLUMNS"},
    };
    for (WriteCase const& c : cases) {
        SCOPED_TRACE(c.function);
        expect_fatal(c.code, "ERROR: FLUXWRIGHT: trying to write into file that isn't open  in closed.tbl",
                     "WRITE_FILE_NOT_OPEN", c.function, [&] {
                         // The status 2 makes the table essential, and Open is left out on
                         // purpose.
                         TableOutputList out("closed.tbl", 2, 4, FourLabels, "idrc", 0);
                         c.write(out);
                     });
    }
}

// Writing into a full device: the table is optional, yet the lost output ends
// the run, with the operation's own function group.
TEST_F(TableObjects, TableThatCannotBeWrittenEndsTheRun)
{
    // The kind is now 0x58. WriteAll ends with the group of WriteGeneral, which shows that the
    // general lines are the first thing it writes.
    WriteCase const cases[] = {
        {[](TableOutputList& t) { t.WriteGeneral(); }, 0x330058, "TABLE_OUTPUT_GENERAL"},
        {[](TableOutputList& t) {
             // The record must hold something with a value, or there would be no line to write and
             // nothing to fail.
             OutputList record; // holding the table's own name
             t.AddParameterToOutputList(&record);
             t.WriteParameterList(&record);
         },
         0x340058, "TABLE_OUTPUT_PARAMETERS"},
        {[](TableOutputList& t) { t.WriteKey("N", "x", 16); }, 0x410058, "TABLE_OUTPUT_KEYWORD"},
        {[](TableOutputList& t) { t.WriteData(); }, 0x350058, "TABLE_OUTPUT_COLUMNS"},
        {[](TableOutputList& t) { t.WriteAll(); }, 0x330058, "TABLE_OUTPUT_GENERAL"},
    };
    for (WriteCase const& c : cases) {
        SCOPED_TRACE(c.function);
        expect_fatal(c.code, "ERROR: FLUXWRIGHT: couldn't write file  in /dev/full", "CANNOT_WRITE_FILE", c.function,
                     [&] {
                         // On Linux /dev/full can be opened, but every write to it fails as if the
                         // disk were full.
                         TableOutputList out("/dev/full", 0, 4, FourLabels, "idrc", 0);
                         // A failed open would leave a table that cannot be written for another
                         // reason. The abort ends the child in a way that does not match the
                         // expected status.
                         if (out.Open("w") != 0)
                             std::abort();
                         c.write(out);
                     });
    }
}

// ---------------------------------------------------------- round trips --

class RoundTrip : public TableObjects, public testing::WithParamInterface<int> {};

// Every value written by the writer reads back from its column, at either
// precision; values are chosen to be exact at four significant digits.
TEST_P(RoundTrip, ValuesAndKeywordsReadBack)
{
    int const high_precision = GetParam();
    double const inf = std::numeric_limits<double>::infinity();
    // The values in these arrays need at most four significant digits where they are doubles or
    // floats, such as -22.5 as "-2.250e+01"; ints are written in full and may be longer.
    int const ids[] = {1, -7, 123456789};
    double const xs[] = {10.5, -0.125, std::numeric_limits<double>::quiet_NaN()};
    float const fluxes[] = {150.0f, -22.5f, -static_cast<float>(inf)};
    char const* names[] = {"alpha", "", "ninechars"};
    // The fifth label has 19 characters: it is kept whole in memory and cut to 15 in the file.
    char const* labels[5] = {"srcid", "x", "flux", "name", "a_long_label_of_19c"};

    std::string const path = "roundtrip.tbl";
    {
        // The writer has its own block, so it is closed and destroyed before the reader opens the
        // file.
        TableOutputList out(path.c_str(), 2, 5, labels, "idrcd", high_precision);
        out.Allocate(3);
        for (int r = 0; r < 3; ++r) {
            out.iset(ids[r], 0, r);
            out.dset(xs[r], 1, r);
            out.fset(fluxes[r], 2, r);
            out.sset(names[r], 3, r);
            out.dset(inf, 4, r);
        }
        OutputList record;
        double threshold = 0.25;
        DOUBLE chi(threshold);
        chi.set_label("Chi_Threshold");
        record.Add(&chi, TYPE_CODE_DOUBLE);
        float const exptime = 2.5f;
        out.Open("w");
        // The keyword is written ahead of WriteAll, as keyword lines have to stand above the
        // column header.
        out.WriteKey("EXPTIME", &exptime, 42);
        EXPECT_EQ(capture_stdout([&] { out.WriteAll(&record); }),
                  "column label a_long_label_of_19c is longer than 15 characters, will be truncated to "
                  "a_long_label_of\n");
        out.Close();
    }

    // With no labels given, the list takes its columns from the file.
    TableInputList in(path.c_str(), 2, 0, nullptr);
    ASSERT_EQ(in.Open("r"), 0);
    char value[TABLE_KEYWORD_BUFFER];
    // Two lines carry the keyword "comment", the program's and the library's; the first one is
    // returned.
    in.ReadKey("comment", value);
    EXPECT_STREQ(value, "Output from FLUXWRIGHT, version  5.50");
    EXPECT_EQ(in.HaveKey("Date-Time"), 1);
    double d = 0.0;
    in.ReadKey("Chi_Threshold", &d);
    EXPECT_EQ(d, 0.25);
    // EXPTIME was written from a float and is read into a double. 2.5 is exact in both, so the
    // comparison can be too.
    in.ReadKey("EXPTIME", &d);
    EXPECT_EQ(d, 2.5);

    // Keywords can be read as soon as the table is open. The rows need this call first, which
    // counts them and makes room for the columns.
    in.CountAndAllocate();
    in.ReadData();
    ASSERT_EQ(in.N_Columns, 5);
    ASSERT_EQ(in.getNumberRows(), 3);
    EXPECT_STREQ(in.TblClmn[4].ColumnLabel, "a_long_label_of"); // written cut to 15
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(in.iget(0, r), ids[r]);
        // A NaN is not equal to itself, so it needs its own check.
        if (std::isnan(xs[r]))
            EXPECT_TRUE(std::isnan(in.dget(1, r)));
        else
            EXPECT_EQ(in.dget(1, r), xs[r]);
        EXPECT_EQ(in.fget(2, r), fluxes[r]);
        // The text starts with something else, so that the empty name of row 1 shows that the cell
        // was really copied.
        string text = "unchanged";
        in.sget(text, 3, r);
        EXPECT_STREQ(text, names[r]);
        EXPECT_EQ(in.dget(4, r), inf);
    }
}

INSTANTIATE_TEST_SUITE_P(Precision, RoundTrip, testing::Values(0, 1),
                         [](auto const& info) { return std::string(info.param ? "HighPrecision" : "ShortFormats"); });

// ----------------------------------------------------------------- input --

TEST_F(TableObjects, ListWithoutLabelsTakesTheFileColumns)
{
    std::string const path = data_file("detections.tbl");
    TableInputList in(InLabel, 2);
    // The name is set before Open, which fails for a table without one.
    set_file_name(in, path);
    ASSERT_EQ(in.Open("r"), 0);
    in.CountAndAllocate();
    in.ReadData();
    ASSERT_EQ(in.N_Columns, 5);
    EXPECT_EQ(in.getNumberRows(), 3);
    char const* labels[] = {"srcid", "RA", "flux", "name", "tileid"};
    // The codes for int, double, float, text and int again, in the order of the file's columns.
    int const types[] = {31, 82, 42, 16, 31};
    for (int c = 0; c < 5; ++c) {
        EXPECT_STREQ(in.TblClmn[c].ColumnLabel, labels[c]);
        EXPECT_EQ(in.TblClmn[c].DataType, types[c]);
        EXPECT_EQ(in.TblClmn[c].ColumnLength, 3);
    }
    // The result is the column's index, with case ignored; -1 means that there is no such column,
    // since 0 is a valid index.
    EXPECT_EQ(in.HaveColumn("ra"), 1);
    EXPECT_EQ(in.HaveColumn("TILEID"), 4);
    EXPECT_EQ(in.HaveColumn("dec"), -1);

    EXPECT_EQ(in.iget(0, 2), 3);
    EXPECT_EQ(in.dget(1, 0), 10.684708);
    EXPECT_EQ(in.fget(2, 0), 150.0f);
    EXPECT_EQ(in.fget(2, 1), -22.5f);
    EXPECT_EQ(in.fget(2, 2), 0.0f);
    string text;
    in.sget(text, 3, 1);
    EXPECT_STREQ(text, "beta");
    in.sget(text, 3, 2);
    EXPECT_STREQ(text, ""); // an empty field is null: an empty text
    EXPECT_EQ(in.iget(4, 1), 4);
}

TEST_F(TableObjects, KeywordsOfAnInputTable)
{
    std::string const path = data_file("detections.tbl");
    TableInputList in(path.c_str(), 0, 0, nullptr);
    ASSERT_EQ(in.Open("r"), 0);
    int n = 0;
    double d = 0.0;
    char value[TABLE_KEYWORD_BUFFER] = "";
    verbose();
    EXPECT_EQ(capture_stdout([&] {
                  // The type of the last argument chooses how the value is read: as an int, as a
                  // double or as text.
                  in.ReadKey("Number_PRF", &n);
                  in.ReadKey("EXPTIME", &d);
                  in.ReadKey("OBJECT", value);
                  EXPECT_EQ(in.HaveKey("EXPTIME"), 1);
                  // Keywords are matched with their case, unlike column names.
                  EXPECT_EQ(in.HaveKey("exptime"), 0);
              }),
              "");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(d, 2.5);
    EXPECT_STREQ(value, "M 31");

    // Both get a value other than 0, so that the zeros after the failed reads are known to come
    // from ReadKey.
    n = 5;
    d = 5.0;
    EXPECT_EQ(capture_stdout([&] {
                  in.ReadKey("CRVAL1", &d);
                  in.ReadKey("NAXIS1", &n);
                  in.ReadKey("CTYPE1", value);
              }),
              "FLUXWRIGHT: couldn't read  CRVAL1 in " + path + "\n" + "FLUXWRIGHT: couldn't read  NAXIS1 in " + path +
                  "\n" + "FLUXWRIGHT: couldn't read  CTYPE1 in " + path + "\n");
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(n, 0);
    // A text that cannot be read comes back as a single blank, not as an empty string and not with
    // its earlier content.
    EXPECT_STREQ(value, " ");
}

// Keyword numbers follow the table's own rule for numbers; found in review:
// "-2.7777D-04" was read as -2.7777 degrees per pixel and a value that is no
// number as 0, both without a word.
TEST_F(TableObjects, KeywordNumbersAsTheTableWritesThem)
{
    // The exponents are written with D and d in place of e, one value has a unit behind it, and
    // one is no number at all. The small table below the keywords makes the file a complete one.
    write_file("numbers.tbl", "\\real CDELT1 = -2.7777D-04\n\\real CRVAL1 = 1.5d+02\n\\CRPIX1 = 200.5 pixels\n"
                              "\\NAXIS1 = 400.0\n\\int NAXIS2 = 300\n\\real ODD = abc\n\\FRACTION = 1.5\n"
                              "|a|\n|i|\n 1\n");
    TableInputList in("numbers.tbl", 0, 0, nullptr);
    ASSERT_EQ(in.Open("r"), 0);
    verbose(); // an optional table's failures are told with -v
    struct Case {
        char const* name;
        double real;
        int whole; // -1: not a whole number, reported
    } const cases[] = {
        {"CDELT1", -2.7777e-4, -1}, {"CRVAL1", 150.0, 150}, {"CRPIX1", 200.5, -1},
        {"NAXIS1", 400.0, 400},     {"NAXIS2", 300.0, 300},
    };
    // Each keyword is read both ways. As an int, 1.5d+02 is accepted as 150 and 400.0 as 400,
    // while 200.5 and -2.7777e-4 are refused, because they would lose their fraction.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        double d = 0.0;
        EXPECT_EQ(capture_stdout([&] { in.ReadKey(c.name, &d); }), "");
        EXPECT_EQ(d, c.real);
        // A start value of 7 makes a refused read visible: it must turn into 0, with one line of
        // report.
        int n = 7;
        std::string const out = capture_stdout([&] { in.ReadKey(c.name, &n); });
        EXPECT_EQ(n, c.whole < 0 ? 0 : c.whole);
        EXPECT_EQ(out, c.whole >= 0 ? "" : "FLUXWRIGHT: couldn't read  " + std::string(c.name) + " in numbers.tbl\n");
    }
    double d = 5.0;
    int n = 5;
    EXPECT_EQ(capture_stdout([&] {
                  in.ReadKey("ODD", &d);
                  // 1.5 is a good number but not a whole one, so the int form reports it and gives
                  // 0, not 1.
                  in.ReadKey("FRACTION", &n);
              }),
              "FLUXWRIGHT: couldn't read  ODD in numbers.tbl\nFLUXWRIGHT: couldn't read  FRACTION in numbers.tbl\n");
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(n, 0);
}

// A keyword value as long as the reader hands out (255 characters) is read
// whole by the numeric forms.
TEST_F(TableObjects, LongestKeywordValues)
{
    // The leading zeros do not change the number, but its digits stand at the very end: a value
    // cut short by even one character would read as 4 or 0, not as 42.
    std::string const digits = std::string(240, '0') + "42";
    write_file("longkey.tbl", "\\int BIG = " + digits + "\n\\char TEXT = " + std::string(241, 't') + "\n|a|\n|i|\n 1\n");
    TableInputList in("longkey.tbl", 2, 0, nullptr);
    ASSERT_EQ(in.Open("r"), 0);
    int n = 0;
    double d = 0.0;
    in.ReadKey("BIG", &n);
    in.ReadKey("BIG", &d);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(d, 42.0);
    char value[TABLE_KEYWORD_BUFFER];
    in.ReadKey("TEXT", value);
    EXPECT_EQ(std::string(value), std::string(241, 't'));
}

// A list made with labels in another order than the file's reads every
// column from the file column of its own label, whether it is loaded by
// ReadData(), by ReadData(int) or by the first get.
TEST_F(TableObjects, LabelledListReadsColumnsByLabel)
{
    // The getters count in the order of these labels. Column 0 is "name" here although it is the
    // file's fourth, and column 4 is "srcid", the file's first.
    char const* labels[5] = {"name", "tileid", "flux", "RA", "srcid"};
    std::string const path = data_file("detections.tbl");
    // With kLazy nothing is loaded beforehand and the first get has to fetch the column. kAll
    // loads everything in one call and kEach one column at a time.
    enum Load { kLazy, kAll, kEach };
    for (Load load : {kLazy, kAll, kEach}) {
        SCOPED_TRACE(load);
        TableInputList in(path.c_str(), 2, 5, labels);
        ASSERT_EQ(in.Open("r"), 0);
        in.CountAndAllocate();
        if (load == kAll)
            in.ReadData();
        if (load == kEach)
            for (int c = 0; c < 5; ++c)
                in.ReadData(c);
        // The types follow the labels too: text for "name" and double for "RA", whatever stands at
        // these places in the file.
        EXPECT_EQ(in.TblClmn[0].DataType, 16);
        EXPECT_EQ(in.TblClmn[3].DataType, 82);
        string text;
        in.sget(text, 0, 0);
        EXPECT_STREQ(text, "alpha");
        EXPECT_EQ(in.iget(1, 2), 5);
        EXPECT_EQ(in.fget(2, 1), -22.5f);
        EXPECT_EQ(in.dget(3, 1), 10.7);
        EXPECT_EQ(in.iget(4, 1), 2);
    }
}

// Column names of 20 characters or more: a list without labels reads them
// by index; a label of that length finds its column whole.
TEST_F(TableObjects, LongColumnNames)
{
    std::string const path = data_file("longnames.tbl");
    TableInputList all(path.c_str(), 2, 0, nullptr);
    ASSERT_EQ(all.Open("r"), 0);
    all.CountAndAllocate();
    all.ReadData();
    // The list keeps only 19 characters of the name, so the label alone no longer identifies the
    // file's column. The values must therefore be found by index.
    EXPECT_STREQ(all.TblClmn[1].ColumnLabel, "a_very_long_column_");
    EXPECT_EQ(all.iget(1, 1), 200);
    EXPECT_EQ(all.dget(2, 0), 0.5);
    // The search goes by the full name in the file and not by the shortened label: the full name
    // is found, the first 19 characters are not.
    EXPECT_EQ(all.HaveColumn("A_VERY_LONG_COLUMN_NAME_ONE"), 1);
    EXPECT_EQ(all.HaveColumn("a_very_long_column_"), -1);

    // Here the label is given by the caller and has 30 characters. If it were shortened before the
    // search, the column would not be found.
    char const* labels[1] = {"another_quite_long_column_name"};
    TableInputList one(path.c_str(), 2, 1, labels);
    ASSERT_EQ(one.Open("r"), 0);
    one.CountAndAllocate();
    EXPECT_EQ(one.dget(0, 1), 0.25);
}

TEST_F(TableObjects, TypeEntriesGiveColumnTypes)
{
    // The table is optional because the last check asks an untyped column for a value, which would
    // otherwise end the run.
    TableInputList in(data_file("types.tbl").c_str(), 0, 0, nullptr);
    ASSERT_EQ(in.Open("r"), 0);
    in.CountAndAllocate();
    in.ReadData();
    // The last two entries give no known type and leave their columns at 0. Such columns stay in
    // the list and keep their index, but have no data.
    int const types[] = {82, 42, 42, 31, 31, 16, 0, 0};
    ASSERT_EQ(in.N_Columns, 8);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(in.TblClmn[c].DataType, types[c]) << c;
    EXPECT_EQ(in.TblClmn[6].ColumnData, nullptr); // untyped columns are not read
    EXPECT_EQ(in.dget(0, 0), 1.5);
    EXPECT_EQ(in.fget(2, 0), 3.5f);
    EXPECT_EQ(in.iget(4, 0), 5);
    verbose();
    // A column of type 0 fails the same type check as a column of another type would.
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(in.dget(6, 0), 0.0); }),
              "FLUXWRIGHT: the data type in this column is not double  in " + data_file("types.tbl") + "\n");
}

// Failed gets and column reads report one line each and return 0; an out
// of range ReadData(int) is reported like the getters' column check.
TEST_F(TableObjects, GettersCheckColumnTypeAndRow)
{
    struct Case {
        char const* name;
        // All getters are wrapped to return a double, so that one table of cases can hold the int,
        // float and text forms as well.
        double (*get)(TableInputList&);
        char const* message;
    };
    Case const cases[] = {
        {"column past the end", [](TableInputList& t) { return t.dget(5, 0); },
         "column requested is greater than the number of columns in the table"},
        {"negative column", [](TableInputList& t) { return double(t.iget(-1, 0)); },
         "column requested is greater than the number of columns in the table"},
        {"row past the end", [](TableInputList& t) { return t.dget(1, 3); },
         "row requested is greater than the number of row in the column"},
        {"negative row", [](TableInputList& t) { return double(t.fget(2, -1)); },
         "row requested is greater than the number of row in the column"},
        {"int of a double", [](TableInputList& t) { return double(t.iget(1, 0)); },
         "the data type in this column is not integer"},
        {"float of an int", [](TableInputList& t) { return double(t.fget(0, 0)); },
         "the data type in this column is not float"},
        {"text of a double",
         [](TableInputList& t) {
             // sget returns its text through the argument. A failed call must leave it alone,
             // which the lambda turns into the 0 expected of the other getters.
             string s = "kept";
             t.sget(s, 1, 0);
             return std::strcmp(s, "kept") == 0 ? 0.0 : 1.0;
         },
         "the data type in this column is not string"},
        {"read past the last column",
         [](TableInputList& t) {
             // ReadData gives no result that could be compared, so the lambda returns the expected
             // 0 itself and the case checks only the message.
             t.ReadData(5);
             return 0.0;
         },
         "column requested is greater than the number of columns in the table"},
        {"read before the first column",
         [](TableInputList& t) {
             t.ReadData(-1);
             return 0.0;
         },
         "column requested is greater than the number of columns in the table"},
    };
    std::string const path = data_file("detections.tbl");
    TableInputList in(path.c_str(), 0, 0, nullptr);
    ASSERT_EQ(in.Open("r"), 0);
    // No ReadData follows: the getters load what they need, and a request that fails its check
    // reports only that.
    in.CountAndAllocate();
    verbose();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value -1 differs from the 0 that a failed get returns.
        double result = -1.0;
        EXPECT_EQ(capture_stdout([&] { result = c.get(in); }),
                  std::string("FLUXWRIGHT: ") + c.message + "  in " + path + "\n");
        EXPECT_EQ(result, 0.0);
    }
}

TEST_F(TableObjects, FieldThatIsNoNumberStopsTheColumn)
{
    std::string const path = data_file("badfield.tbl");
    TableInputList in(path.c_str(), 0, 0, nullptr);
    ASSERT_EQ(in.Open("r"), 0);
    in.CountAndAllocate();
    verbose();
    // The first line is the usual verbose notice of ReadData, the second the report of the column.
    // For this optional table the load then goes on.
    EXPECT_EQ(capture_stdout([&] { in.ReadData(); }),
              "FLUXWRIGHT: reading data from an vetr table in " + path + "\n" +
                  "FLUXWRIGHT: not enough rows in column flux in " + path + "\n");
    // The seven rows in front of the bad field were stored before the column stopped, so the last
    // of them is 3.0.
    for (int r = 0; r < 7; ++r)
        EXPECT_EQ(in.fget(1, r), 0.5f * r);
    quiet();
    expect_fatal(0x2F0040, "ERROR: FLUXWRIGHT: not enough rows in column flux in " + path, "NOT_FOUND",
                 "TABLE_COLUMN_READ", [&] {
                     TableInputList strict(path.c_str(), 2, 0, nullptr);
                     open_and_count(strict);
                     // Row 0 itself is good. The first get loads the whole column, though, and
                     // that meets the bad field and ends the run of an essential table.
                     strict.fget(1, 0);
                 });
}

TEST_F(TableObjects, TextLongerThanACellIsCut)
{
    // Both header lines have 1199 characters between the bars: 1195 blanks and "name", or the c
    // and 1198 blanks. The field of 1100 thus fits its column and is cut only by the size of a
    // cell.
    std::string const header = "|" + std::string(1195, ' ') + "name|\n|c" + std::string(1198, ' ') + "|\n";
    std::string const field(1100, 'w');
    write_file("longtext.tbl", header + " " + field + "\n");
    TableInputList in("longtext.tbl", 2, 0, nullptr);
    ASSERT_EQ(in.Open("r"), 0);
    in.CountAndAllocate();
    string text;
    in.sget(text, 0, 0);
    EXPECT_EQ(std::string(text), field.substr(0, 1024));
}

// Many rows of a text column with fields of every length, empty ones and
// ones with blanks inside or around: each reads back as its field without
// the blanks at its ends, cut to 1024 characters, followed by NULs.
TEST_F(TableObjects, ManyTextFieldsReadBack)
{
    int const rows = 3000;
    std::size_t const span = 1100;
    // The second bar stands at position 1100, so the text column takes exactly span characters,
    // counted from its own bar. The id column behind it is four wide.
    std::string table = "|" + std::string(span - 5, ' ') + "name|  id|\n|c" + std::string(span - 2, ' ') + "|i   |\n";
    std::vector<std::string> expected(rows);
    for (int r = 0; r < rows; ++r) {
        // 37 and 1100 have no common factor, so the lengths pass through each value from 0 to 1099
        // before they repeat, and 3000 rows cover all of them.
        std::size_t const length = static_cast<std::size_t>(r * 37) % span;
        std::string field(length, static_cast<char>('a' + r % 26));
        // A blank in the middle must survive the reading. With more than 4 characters it cannot be
        // the first or the last one: for 5 it is at index 2.
        if (length > 4)
            field[length / 2] = ' ';
        if (length > 2 && r % 3 == 0)
            field[0] = ' ';
        // For an empty field the search returns npos, which min turns into the size, and substr
        // from there is empty. Only the front needs trimming, since no field ends with a blank.
        std::string const trimmed = field.substr(std::min(field.find_first_not_of(' '), field.size()));
        expected[r] = trimmed.substr(0, 1024);
        // The field is filled up to the column's width so that the number starts right under the
        // second bar. Fields longer than 1024 are cut in the cell and must not shift this number.
        table += field + std::string(span - length, ' ') + std::to_string(r % 10000) + "\n";
    }
    write_file("texts.tbl", table);

    TableInputList in("texts.tbl", 2, 0, nullptr);
    ASSERT_EQ(in.Open("r"), 0);
    in.CountAndAllocate();
    in.ReadData();
    ASSERT_EQ(in.getNumberRows(), rows);
    for (int r = 0; r < rows; ++r) {
        string text;
        // Filled with x, any byte that sget does not write stays visible, including those behind
        // the text's end.
        std::memset(text, 'x', sizeof text);
        in.sget(text, 0, r);
        ASSERT_EQ(std::string(text), expected[r]) << "row " << r;
        // All bytes from the text's end to the end of the array have to be NUL, not just the first
        // one.
        ASSERT_EQ(std::count(text + expected[r].size(), text + sizeof text, '\0'),
                  static_cast<long>(sizeof text - expected[r].size()))
            << "row " << r;
        ASSERT_EQ(in.iget(1, r), r % 10000) << "row " << r;
    }
}

TEST_F(TableObjects, MissingColumnOfALabelledList)
{
    // The file's column is "RA". A label given to the list must match with its case, so "ra"
    // counts as absent.
    char const* labels[2] = {"srcid", "ra"};
    std::string const path = data_file("detections.tbl");
    TableInputList in(path.c_str(), 0, 2, labels);
    ASSERT_EQ(in.Open("r"), 0);
    verbose();
    EXPECT_EQ(capture_stdout([&] { in.CountAndAllocate(); }), "FLUXWRIGHT: counting lines in vetr table in " + path +
                                                             "\n" + "FLUXWRIGHT: couldn't find column ra in " +
                                                             path + "\n");
    // The list keeps the column without a type, so the indices of the others do not move.
    EXPECT_EQ(in.TblClmn[1].DataType, 0);
    EXPECT_EQ(in.HaveColumn("RA"), 1); // the list's own label, ignoring case
    quiet();
    // The same absent column has two codes, depending on who finds it: group 0x30 while counting
    // and allocating, group 0x2F while reading without that step. The kind and the exit status are
    // 0x40 both times.
    expect_fatal(0x300040, "ERROR: FLUXWRIGHT: couldn't find column ra in " + path, "NOT_FOUND", "TABLE_COLUMN_DATA",
                 [&] {
                     TableInputList strict(path.c_str(), 2, 2, labels);
                     open_and_count(strict);
                 });
    expect_fatal(0x2F0040, "ERROR: FLUXWRIGHT: couldn't find column ra in " + path, "NOT_FOUND", "TABLE_COLUMN_READ",
                 [&] {
                     TableInputList strict(path.c_str(), 2, 2, labels);
                     strict.Open("r");
                     strict.ReadData();
                 });
}

TEST_F(TableObjects, InputConstructorWithTooFewLabels)
{
    char const* labels[2] = {"srcid", nullptr};
    std::string const path = data_file("detections.tbl");
    EXPECT_EQ(capture_stdout([&] {
                  TableInputList in(path.c_str(), 0, 2, labels);
                  EXPECT_STREQ(in.TblClmn[0].ColumnLabel, "srcid");
                  // The column without a label keeps an empty one; the label before it is stored
                  // as usual.
                  EXPECT_STREQ(in.TblClmn[1].ColumnLabel, "");
              }),
              "not enough column labels, the constructor asks for 2 labels\n");
    expect_fatal(0x2E005E, "not enough column labels, the constructor asks for 2 labels", "CANNOT_MATCH",
                 "TABLE_COLUMN_CONSTRUCT", [&] { TableInputList(path.c_str(), 2, 2, labels); });
}

TEST_F(TableObjects, TableThatIsNotOpen)
{
    std::string const path = "no_such_table.tbl";
    TableInputList in(path.c_str(), 0, 0, nullptr);
    verbose();
    // An optional table hands the code back instead of ending the run: group 0x2B, kind 0x46.
    std::string printed = capture_stdout([&] { EXPECT_EQ(in.Open("r"), 0x2B0046); });
    // Only the end is compared, because the table reader prints a line of its own first.
    EXPECT_THAT(printed, testing::EndsWith("FLUXWRIGHT: couldn't open an vetr table  in " + path + "\n"));
    std::string const not_open = "FLUXWRIGHT: trying to read file that isn't open  in " + path + "\n";
    // The failed Open leaves the table closed, so each of the five calls must notice that for
    // itself. The answers are those for "nothing there": -1 for a count or an index, 0 for a
    // keyword.
    printed = capture_stdout([&] {
        in.CountAndAllocate();
        in.ReadData();
        EXPECT_EQ(in.getNumberRows(), -1);
        EXPECT_EQ(in.HaveColumn("srcid"), -1);
        EXPECT_EQ(in.HaveKey("srcid"), 0);
    });
    EXPECT_EQ(printed, not_open + not_open + not_open + not_open + not_open);

    TableInputList unnamed(InLabel, 2);
    EXPECT_EQ(capture_stdout([&] {
                  // Without a name, Open gives -1 and not a code, and neither it nor the calls
                  // after it print anything, even with verbose on.
                  EXPECT_EQ(unnamed.Open("r"), -1);
                  EXPECT_EQ(unnamed.getNumberRows(), -1);
                  EXPECT_EQ(unnamed.dget(0, 0), 0.0);
              }),
              "");
}

TEST_F(TableObjects, FatalInputErrorsEndTheRun)
{
    std::string const path = data_file("detections.tbl");
    // Opening for writing is refused even for an optional table.
    expect_fatal(0x2B0055, "ERROR: FLUXWRIGHT: TableInput should be opened in the READ mode  in " + path,
                 "WRONG_TYPE_OR_MODE", "TABLE_INPUT_OPEN", [&] {
                     // The status is 0, yet the run ends: the wrong mode is treated as fatal
                     // whatever the table's status is.
                     TableInput in(path.c_str(), 0);
                     in.Open("w");
                 });
    // The table reader's own line comes first.
    std::string const out =
        expect_fatal(0x2B0046, "Error in opening input file ", "CANNOT_OPEN_FILE", "TABLE_INPUT_OPEN", [&] {
            TableInput in("no_such_table.tbl", 2);
            in.Open("r");
        });
    // Both lines are wanted in their order: the reader's own first, which is checked as the first
    // line, and then the report with the table's name. The leading newline makes sure that it
    // starts a line.
    EXPECT_THAT(out, HasSubstr("\nERROR: FLUXWRIGHT: couldn't open an vetr table  in no_such_table.tbl\n"));
    expect_fatal(0x480047, "ERROR: FLUXWRIGHT: couldn't read  CRVAL1 in " + path, "CANNOT_READ", "TABLE_INPUT_KEYWORDS",
                 [&] {
                     TableInput in(path.c_str(), 2);
                     in.Open("r");
                     double d;
                     in.ReadKey("CRVAL1", &d);
                 });
    expect_fatal(0x480053, "ERROR: FLUXWRIGHT: trying to read file that isn't open  in " + path, "READ_FILE_NOT_OPEN",
                 "TABLE_INPUT_KEYWORDS", [&] {
                     // Open is left out here and in the two other cases with kind 0x53. The group
                     // tells which operation was tried: keywords, reading or counting.
                     TableInput in(path.c_str(), 2);
                     int n;
                     in.ReadKey("NAXIS1", &n);
                 });
    expect_fatal(0x2F0055, "ERROR: FLUXWRIGHT: the data type in this column is not integer  in " + path,
                 "WRONG_TYPE_OR_MODE", "TABLE_COLUMN_READ", [&] {
                     TableInputList in(path.c_str(), 2, 0, nullptr);
                     open_and_count(in);
                     // Column 1 holds doubles, and the getter refuses it instead of converting.
                     // The check needs an open and counted table, or another error would come
                     // first.
                     in.iget(1, 0);
                 });
    expect_fatal(0x2F0049,
                 "ERROR: FLUXWRIGHT: column requested is greater than the number of columns in the table  in " + path,
                 "OUT_OF_RANGE", "TABLE_COLUMN_READ", [&] {
                     TableInputList in(path.c_str(), 2, 0, nullptr);
                     open_and_count(in);
                     in.ReadData(7);
                 });
    expect_fatal(0x2F0053, "ERROR: FLUXWRIGHT: trying to read file that isn't open  in " + path, "READ_FILE_NOT_OPEN",
                 "TABLE_COLUMN_READ", [&] {
                     TableInputList in(path.c_str(), 2, 0, nullptr);
                     in.getNumberRows();
                 });
    expect_fatal(0x300053, "ERROR: FLUXWRIGHT: trying to read file that isn't open  in " + path, "READ_FILE_NOT_OPEN",
                 "TABLE_COLUMN_DATA", [&] {
                     TableInputList in(path.c_str(), 2, 0, nullptr);
                     in.CountAndAllocate();
                 });
}

TEST_F(TableObjects, ReopeningAndClosing)
{
    // Opening again releases the reader's earlier handle: more opens than the
    // reader has handles still succeed.
    TableInputList in(data_file("detections.tbl").c_str(), 2, 0, nullptr);
    // No Close stands between the opens, so each Open has to give back the handle of the one
    // before it.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(in.Open("r"), 0) << i;
    in.Close();
    // -1 marks a table without a handle. It is also what makes the second Close below harmless,
    // since there is nothing left to release.
    EXPECT_EQ(in.FileRef, -1);
    in.Close(); // closing a closed table does nothing
    EXPECT_EQ(in.FileRef, -1);
}
