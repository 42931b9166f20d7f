// Text files named by a file-name parameter: opening, counting and reading
// lines, writing lines and the parameter record, and their error reports.

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classes.h"
#include "fw_test_helpers.h"

using fwtest::capture_stdout;

namespace {

char const* kList[3] = {"ImageListName", "i", "FWRINLST"};

class TextFileTest : public fwtest::LibraryTest {
protected:
    fwtest::TempDir dir;

    // A named optional file holding `text`.
    std::string make(std::string const& text, std::string const& name = "list.txt") { return dir.write(name, text); }
};

std::vector<char> line_buffer() { return std::vector<char>(FILE_LINE_BUFFER, '\0'); }

// Lines end with a newline, and a last line without one counts too: a list
// written without its final newline keeps its last name.
TEST_F(TextFileTest, CountsLinesWithOrWithoutTheLastNewline)
{
    struct {
        char const* text;
        int lines;
        char const* last; // the last line, read by its number
    } const cases[] = {{"", 0, ""},           {"a\nb\nc\n", 3, "c"},     {"a\nb", 2, "b"},
                       {"\n\n", 2, ""},       {"no newline", 1, "no newline"}, {"a\n\nb", 3, "b"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        File f(make(c.text).c_str(), 0);
        ASSERT_EQ(f.Open("r"), 0);
        EXPECT_EQ(f.NumberLines(), c.lines);
        int n = -5;
        f.CountLines(&n);
        EXPECT_EQ(n, c.lines);
        std::vector<char> buf = line_buffer();
        if (c.lines > 0)
            f.ReadLine(buf.data(), c.lines);
        EXPECT_STREQ(buf.data(), c.last);
    }
}

// A list opened again (as the image list is in user mode) is read by line
// number as fast as before: its lines are found once more, not by reading
// from the start for every line (which takes minutes for 100,000 lines).
TEST_F(TextFileTest, LineNOfAFileOpenedAgainIsFoundDirectly)
{
    constexpr int kLines = 100000;
    std::string text;
    for (int i = 1; i <= kLines; ++i)
        text += "image_" + std::to_string(i) + ".fits\n";
    File f(make(text).c_str(), 0);
    ASSERT_EQ(f.Open("r"), 0);
    ASSERT_EQ(f.NumberLines(), kLines);
    f.Close();
    ASSERT_EQ(f.Open("r"), 0);
    std::vector<char> buf = line_buffer();
    auto const start = std::chrono::steady_clock::now();
    for (int n = kLines; n >= 1; n -= 7)
        f.ReadLine(buf.data(), n);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.ReadLine(buf.data(), kLines);
    EXPECT_STREQ(buf.data(), ("image_" + std::to_string(kLines) + ".fits").c_str());
    EXPECT_LT(seconds, 2.0);
}

TEST_F(TextFileTest, ReadsLineNFromTheStart)
{
    File f(make("first\nsecond\nthird\n").c_str(), 0);
    ASSERT_EQ(f.Open("r"), 0);
    std::vector<char> buf = line_buffer();
    f.ReadLine(buf.data(), 2);
    EXPECT_STREQ(buf.data(), "second");
    f.ReadLine(buf.data(), 3);
    EXPECT_STREQ(buf.data(), "third");
    f.ReadLine(buf.data(), 0); // below 1: the first line
    EXPECT_STREQ(buf.data(), "first");
    f.ReadLine(buf.data()); // the next line after it
    EXPECT_STREQ(buf.data(), "second");

    object::Stat.I_Verbose = 1;
    std::string const out = capture_stdout([&] { f.ReadLine(buf.data(), 4); });
    EXPECT_EQ(out, "FLUXWRIGHT: don't have so many lines in the file  in " + dir.file("list.txt") + "\n");
    EXPECT_STREQ(buf.data(), "second") << "a line beyond the end reads nothing";
    EXPECT_EQ(object::Stat.I_status, 0);
}

TEST_F(TextFileTest, LineNInAnyOrderAndAfterTheFileChanged)
{
    // A long list read by line number in any order, a long line among them.
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        lines.push_back(i == 56 ? std::string(FILE_LINE_BUFFER + 10, 'y') : "line" + std::to_string(i));
        text += lines.back() + "\n";
    }
    std::string const path = make(text);
    File f(path.c_str(), 0);
    ASSERT_EQ(f.Open("r"), 0);
    std::vector<char> buf = line_buffer();
    for (int n : {200, 1, 58, 59, 100, 2, 100, 199, 57}) {
        f.ReadLine(buf.data(), n);
        EXPECT_EQ(std::string(buf.data()), lines[n - 1].substr(0, FILE_LINE_BUFFER - 1)) << n;
    }
    f.ReadLine(buf.data()); // the rest of line 57
    EXPECT_EQ(std::string(buf.data()), lines[56].substr(FILE_LINE_BUFFER - 1));

    // Opened again after it was written anew: its new lines, as many as
    // counted before.
    fwtest::write_file(path, "x\nlonger second\n");
    ASSERT_EQ(f.Open("r"), 0);
    f.ReadLine(buf.data(), 2);
    EXPECT_STREQ(buf.data(), "longer second");

    // A file being written: what it holds at the time of the read.
    std::string const out = dir.file("out.txt");
    File w(out.c_str(), 0);
    ASSERT_EQ(w.Open("w+"), 0);
    w.WriteLine("a");
    w.WriteLine("b");
    EXPECT_EQ(w.NumberLines(), 2);
    ASSERT_EQ(std::fseek(w.file, 0, SEEK_SET), 0);
    ASSERT_GE(std::fputs("ccc\nd\n", w.file), 0);
    w.ReadLine(buf.data(), 2);
    EXPECT_STREQ(buf.data(), "d");
}

TEST_F(TextFileTest, ReadLineStripsOnlyTheLineEnd)
{
    // Found in review: the names of a list written with CR LF line ends kept
    // their CR, and the run created bad point-source masks named "bad1.fits\r"
    // with no word; a map's type line was refused.
    File f(make("a\n\nc r\r\n\r\nmid\rdle\nlast\r").c_str(), 0);
    ASSERT_EQ(f.Open("r"), 0);
    std::vector<char> buf = line_buffer();
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i) {
        f.ReadLine(buf.data());
        lines.emplace_back(buf.data());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "c r", "", "mid\rdle", "last"}));
    f.ReadLine(buf.data(), 3);
    EXPECT_STREQ(buf.data(), "c r");
    f.ReadLine(buf.data());
    EXPECT_STREQ(buf.data(), "") << "nothing left to read";
}

TEST_F(TextFileTest, LongLinesComeInPiecesThatFitTheBuffer)
{
    std::string const line(FILE_LINE_BUFFER + 100, 'x');
    File f(make(line + "\nnext\n").c_str(), 0);
    ASSERT_EQ(f.Open("r"), 0);
    std::vector<char> buf = line_buffer();
    f.ReadLine(buf.data());
    EXPECT_EQ(std::string(buf.data()), line.substr(0, FILE_LINE_BUFFER - 1));
    f.ReadLine(buf.data());
    EXPECT_EQ(std::string(buf.data()), line.substr(FILE_LINE_BUFFER - 1));
    f.ReadLine(buf.data());
    EXPECT_STREQ(buf.data(), "next");
}

TEST_F(TextFileTest, CountingKeepsTheWritePositionAndTheCount)
{
    std::string const path = dir.file("out.txt");
    for (char const* mode : {"w", "w+"}) {
        SCOPED_TRACE(mode);
        File f(path.c_str(), 0);
        ASSERT_EQ(f.Open(mode), 0);
        f.WriteLine("one");
        f.WriteLine("two");
        int const counted = f.NumberLines();
        f.WriteLine("three");
        EXPECT_EQ(f.NumberLines(), counted) << "a count is taken once";
        f.Close();
        EXPECT_EQ(fwtest::read_file(path), "one\ntwo\nthree\n");
    }
    File rw(path.c_str(), 0);
    ASSERT_EQ(rw.Open("r+"), 0);
    EXPECT_EQ(rw.NumberLines(), 3);
}

TEST_F(TextFileTest, RewindAndReopenStartOver)
{
    std::string const path = dir.file("out.txt");
    File f(path.c_str(), 0);
    ASSERT_EQ(f.Open("w"), 0);
    f.WriteLine("written");
    // Opening again closes the old stream, which writes out its buffer.
    ASSERT_EQ(f.Open("r"), 0);
    std::vector<char> buf = line_buffer();
    f.ReadLine(buf.data());
    EXPECT_STREQ(buf.data(), "written");
    f.Rewind();
    f.ReadLine(buf.data());
    EXPECT_STREQ(buf.data(), "written");
    EXPECT_EQ(f.Opened(), 1);
    f.Close();
    EXPECT_EQ(f.Opened(), 0);
}

TEST_F(TextFileTest, WritesTheParameterRecord)
{
    std::string const path = dir.file("qa.txt");
    char const* chi[3] = {"Chi_Threshold", "chi", "FWRCHITH"};
    DOUBLE d(chi);
    double v = 2;
    d.set_value(&v);
    object::Stat.InternalOutList.Add(&d, TYPE_CODE_DOUBLE);
    OutputList own;
    short s = 3;
    SHORT mask(s);
    mask.set_label("PMask_Value");
    own.Add(&mask, TYPE_CODE_SHORT);
    {
        File f(path.c_str(), 0);
        ASSERT_EQ(f.Open("w"), 0);
        f.WriteLine("header");
        f.WriteParameterList();
        f.WriteParameterList(&own);
    } // the destructor closes the stream
    EXPECT_EQ(fwtest::read_file(path), "header\n Chi_Threshold = 2\n PMask_Value = 3\n");
}

TEST_F(TextFileTest, UnnamedFileDoesNothing)
{
    object::Stat.I_Verbose = 1;
    File f(kList, 0);
    std::vector<char> buf = line_buffer();
    buf[0] = 'k';
    std::string const out = capture_stdout([&] {
        EXPECT_EQ(f.Open("r"), 0xB0040);
        EXPECT_EQ(f.NumberLines(), -1);
        f.ReadLine(buf.data());
        f.ReadLine(buf.data(), 1);
        f.WriteLine("x");
        f.WriteParameterList();
        f.Rewind();
        int n = 7;
        f.CountLines(&n);
        EXPECT_EQ(n, 7);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(buf[0], 'k');
    EXPECT_EQ(f.Opened(), 0);
}

struct ClosedCase {
    char const* name;
    std::function<void(File&)> call;
    int code; // the status code a required file ends the run with
    char const* log_group;
};

std::vector<ClosedCase> const kClosedCases = {
    {"rewind", [](File& f) { f.Rewind(); }, 0xB0053, "from Function 0x000b: TEXT_FILE\n"},
    {"count", [](File& f) { f.CountLines(nullptr); }, 0xB0053, "from Function 0x000b: TEXT_FILE\n"},
    {"number", [](File& f) { EXPECT_EQ(f.NumberLines(), -0xB0053); }, 0xB0053, "from Function 0x000b: TEXT_FILE\n"},
    {"record", [](File& f) { f.WriteParameterList(); }, 0xB0053, "from Function 0x000b: TEXT_FILE\n"},
    {"read", [](File& f) { f.ReadLine(std::vector<char>(FILE_LINE_BUFFER).data()); }, 0x440053,
     "from Function 0x0044: TEXT_FILE_LINES\n"},
    {"read_n", [](File& f) { f.ReadLine(std::vector<char>(FILE_LINE_BUFFER).data(), 1); }, 0x440053,
     "from Function 0x0044: TEXT_FILE_LINES\n"},
    {"write", [](File& f) { f.WriteLine("x"); }, 0x440053, "from Function 0x0044: TEXT_FILE_LINES\n"},
};

TEST_F(TextFileTest, ClosedOptionalFileReportsWithVerboseOnly)
{
    std::string const path = make("a\n");
    std::string const line = "FLUXWRIGHT: trying to read file that isn't open  in " + path + "\n";
    for (ClosedCase const& c : kClosedCases) {
        SCOPED_TRACE(c.name);
        File f(path.c_str(), 0);
        EXPECT_EQ(capture_stdout([&] { c.call(f); }), "");
        object::Stat.I_Verbose = 1;
        EXPECT_EQ(capture_stdout([&] { c.call(f); }), line);
        object::Stat.I_Verbose = 0;
        EXPECT_EQ(f.N_Lines, -1);
        EXPECT_EQ(object::Stat.I_status, 0);
    }
}

TEST_F(TextFileTest, ClosedRequiredFileEndsTheRun)
{
    std::string const path = make("a\n");
    for (ClosedCase const& c : kClosedCases) {
        SCOPED_TRACE(c.name);
        fwtest::Args args{"-a", fwtest::kAncillaryDir};
        std::string const out = fwtest::expect_run_end(
            c.code & 0xFF, "ERROR: FLUXWRIGHT: trying to read file that isn't open  in " + path, [&] {
                args.install();
                File f(path.c_str(), 2);
                c.call(f);
            });
        EXPECT_NE(out.find(c.log_group), std::string::npos) << out;
    }
}

TEST_F(TextFileTest, OpenFailureIsReported)
{
    std::string const path = dir.file("missing/x.txt");
    object::Stat.I_Verbose = 1;
    File optional(path.c_str(), 0);
    int result = 0;
    EXPECT_EQ(capture_stdout([&] { result = optional.Open("r"); }),
              "FLUXWRIGHT: couldn't open input file  " + path + " in " + path + "\n");
    EXPECT_EQ(result, 0xB0046);
    EXPECT_EQ(optional.Opened(), 0);

    fwtest::Args args{"-a", fwtest::kAncillaryDir};
    fwtest::expect_run_end(0x46, "ERROR: FLUXWRIGHT: couldn't open input file  " + path + " in " + path, [&] {
        args.install();
        File required(path.c_str(), 2);
        required.Open("r");
    });
}

TEST_F(TextFileTest, LineBeyondTheEndOfARequiredFileEndsTheRun)
{
    std::string const path = make("a\nb\nc\n");
    fwtest::Args args{"-a", fwtest::kAncillaryDir};
    fwtest::expect_run_end(0x5E, "ERROR: FLUXWRIGHT: don't have so many lines in the file  in " + path, [&] {
        args.install();
        File f(path.c_str(), 2);
        f.Open("r");
        f.ReadLine(std::vector<char>(FILE_LINE_BUFFER).data(), 4);
    });
}

// ---- outputs that cannot be written ----

// An output of an optional file written to a full device (/dev/full), or
// whose descriptor was closed underneath it: the loss ends the run all the
// same, with the operation's function group.
struct LostCase {
    char const* name;
    bool full_device; // else a fresh file whose descriptor is closed underneath
    std::function<void(File&)> call;
    int code; // kind 0x58 (a write) or 0x52 (the close)
    char const* group; // the name of the code's function group
};

std::vector<LostCase> const kLostCases = {
    {"line", true, [](File& f) { f.WriteLine("x"); }, 0x440058, "TEXT_FILE_LINES"},
    {"record", true,
     [](File& f) {
         OutputList record; // holding the file's own name
         f.AddParameterToOutputList(&record);
         f.WriteParameterList(&record);
     },
     0xB0058, "TEXT_FILE"},
    // What is still buffered when the file is destroyed.
    {"destructor", true, [](File& f) { std::fputs("x", f.file); }, 0xB0058, "TEXT_FILE"},
    {"count", true,
     [](File& f) {
         std::fputs("x", f.file);
         f.CountLines(nullptr);
     },
     0xB0058, "TEXT_FILE"},
    {"closed_descriptor_write", false,
     [](File& f) {
         ::close(::fileno(f.file));
         f.WriteLine("x");
     },
     0x440058, "TEXT_FILE_LINES"},
    {"closed_descriptor_close", false,
     [](File& f) {
         ::close(::fileno(f.file));
         f.Close();
     },
     0xB0052, "TEXT_FILE"},
};

TEST_F(TextFileTest, LostOutputEndsTheRunOfAnOptionalFile)
{
    for (LostCase const& c : kLostCases) {
        SCOPED_TRACE(c.name);
        std::string const path = c.full_device ? "/dev/full" : dir.file("out.txt");
        fwtest::Args args{"-a", fwtest::kAncillaryDir};
        bool const write = (c.code & 0xFF) == 0x58;
        std::string const line =
            std::string("ERROR: FLUXWRIGHT: couldn't ") + (write ? "write" : "close") + " file  in " + path;
        std::string const out = fwtest::expect_run_end(c.code & 0xFF, line, [&] {
            args.install();
            File f(path.c_str(), 0);
            if (f.Open("w") != 0)
                std::abort();
            c.call(f);
        });
        char status[160];
        std::snprintf(status, sizeof status, "Program : Status Message: 0x%04x\n%s from Function 0x%04x: %s\n",
                      c.code & 0xFF, write ? "CANNOT_WRITE_FILE" : "CANNOT_CLOSE_FILE", c.code >> 16, c.group);
        EXPECT_NE(out.find(status), std::string::npos) << out;
    }
}

TEST_F(TextFileTest, InputClosesQuietly)
{
    // Nothing is lost when an input cannot be closed.
    std::string const path = make("a\n");
    File f(path.c_str(), 2);
    ASSERT_EQ(f.Open("r"), 0);
    ::close(::fileno(f.file));
    EXPECT_EQ(capture_stdout([&] { f.Close(); }), "");
    EXPECT_EQ(f.Opened(), 0);
    EXPECT_EQ(object::Stat.I_status, 0);
}

TEST_F(TextFileTest, FileNamedByItsParameter)
{
    std::string const path = make("x\ny\n");
    fwtest::Args args{"-i", path};
    args.install();
    File f(kList, 2);
    f.Parse();
    ASSERT_EQ(f.Open("r"), 0);
    EXPECT_EQ(f.NumberLines(), 2);
}

} // namespace
