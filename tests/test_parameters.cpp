// Parameter elements, their namelist and command-line lookup, file-name
// parameters of objects, the namelist file and the path and flag helpers.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classes.h"
#include "fw_test_helpers.h"

#if defined(__SANITIZE_ADDRESS__)
// The allocation-failure test needs a failed allocation to come back as null,
// as it does without the sanitizer, rather than ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

using fwtest::Args;
using fwtest::capture_stdout;

namespace {

// The order is Label, Arg, Key: the name in the namelist, the flag without its dash, and the key.
char const* kChi[3] = {"Chi_Threshold", "chi", "FWRCHITH"};
char const* kInputType[3] = {"InputType", "itype", "FWRINTYP"};

// A zero-filled string holding text, as the application builds its mode words.
struct Word {
    string text = {};
    // strncpy stops one short of the array, so the zero fill supplies the terminator and a clean
    // tail for comparisons of the whole buffer.
    explicit Word(char const* s) { std::strncpy(text, s, sizeof text - 1); }
};

// Looks at every byte, where a string comparison would stop at the first NUL and miss old bytes
// behind it.
bool all_zero(char const* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != '\0')
            return false;
    return true;
}

class ParameterTest : public fwtest::LibraryTest {};

// ---- construction, copies and values ----

TEST_F(ParameterTest, ElementFromTripleIsUnsetAndZero)
{
    STRIN s(kInputType);
    EXPECT_STREQ(s.Label, "InputType");
    EXPECT_STREQ(s.Arg, "itype");
    EXPECT_STREQ(s.Key, "FWRINTYP");
    EXPECT_EQ(s.set, 0);
    EXPECT_TRUE(all_zero(s.value, sizeof s.value));

    // get_value on an unset element leaves the target alone, so a caller can put its default there
    // beforehand.
    string fallback = "default";
    s.get_value(&fallback);
    EXPECT_STREQ(fallback, "default");
}

TEST_F(ParameterTest, OverlongNamesAreCutToTheirFields)
{
    // Each name is longer than its field: Label holds 1024 characters, Arg and Key 19 each. The
    // cut must not spill into the members beside them, hence the checks that set and value are
    // still zero.
    std::string const label(3000, 'L'), flag(100, 'f'), key(100, 'k');
    char const* labels[3] = {label.c_str(), flag.c_str(), key.c_str()};
    INTEGER e(labels);
    EXPECT_EQ(std::string(e.Label), label.substr(0, 1024));
    EXPECT_EQ(std::string(e.Arg), flag.substr(0, 19));
    EXPECT_EQ(std::string(e.Key), key.substr(0, 19));
    EXPECT_EQ(e.set, 0);
    EXPECT_EQ(e.value, 0);

    // set_label is a second way to fill Label and has to keep the same limit as the constructor.
    e.set_label(label.c_str());
    EXPECT_EQ(std::string(e.Label), label.substr(0, 1024));
}

TEST_F(ParameterTest, CopyTakesTheValueOnlyWhenSet)
{
    DOUBLE d(kChi);
    double v = 2.5;
    d.set_value(&v);
    DOUBLE set_copy(d);
    EXPECT_EQ(set_copy.set, 1);
    EXPECT_EQ(set_copy.value, 2.5);
    EXPECT_STREQ(set_copy.Label, "Chi_Threshold");

    // A value left behind in an element that is no longer set is not copied.
    d.set = 0;
    DOUBLE unset_copy(d);
    EXPECT_EQ(unset_copy.set, 0);
    EXPECT_EQ(unset_copy.value, 0.0);

    // The string copy is checked over its whole array, because an empty first byte alone would not
    // show that text was carried over behind it.
    STRIN s(kInputType);
    string text = "tile_map";
    s.set_value(&text);
    s.set = 0;
    STRIN unset_string(s);
    EXPECT_EQ(unset_string.set, 0);
    EXPECT_TRUE(all_zero(unset_string.value, sizeof unset_string.value));
}

TEST_F(ParameterTest, OverlongStringValueIsCutAtTheTextLimit)
{
    STRIN s(kInputType);
    string full;
    std::memset(full, 'x', sizeof full); // no terminating NUL at all
    s.set_value(&full);
    EXPECT_EQ(std::strlen(s.value), 1024u);

    // A value built from a computed string keeps its text, never more.
    STRIN computed(full);
    EXPECT_EQ(computed.set, 1);
    string out = {};
    computed.get_value(&out);
    // strnlen bounds the read, so a missing terminator shows up as a wrong length and not as a
    // read past the array.
    EXPECT_EQ(strnlen(out, sizeof out), 1024u);
}

// ---- namelist lookup ----

struct NamelistCase {
    char const* name;
    char const* text;
    char const* label;
    int set;
    char const* value; // string value, or the number as text
};

// Entries are looked up as "label = value" words between commas.
NamelistCase const kIntNamelistCases[] = {
    {"second_of_two", "\n a = 1,\n b = 2,\n", "b", 1, "2"},
    {"first_after_lookup", "\n a = 1,\n b = 2,\n", "a", 1, "1"},
    {"stops_at_newline_entry", "\n a = 1,\n,\n b = 2,\n", "b", 0, "0"},
    {"stops_at_ampersand", "\n a = 1,\n x & y,\n b = 2,\n", "b", 0, "0"},
    {"needs_blanks_around_equals", "\n a=1,\n", "a", 0, "0"},
    {"first_entry_wins", "\n x = 1,\n x = 2,\n", "x", 1, "1"},
    {"quoted_number", "\n n = '7',\n", "n", 1, "7"},
    {"leading_number_only", "\n n = 12abc,\n", "n", 1, "12"},
    {"tabs_separate_words", "\n\tn\t=\t4,\n", "n", 1, "4"},
    {"label_is_case_sensitive", "\n N = 4,\n", "n", 0, "0"},
    {"missing_comma_joins_entries", "\n a = 1\n b = 2,\n", "b", 0, "0"},
    {"missing_comma_first_label", "\n a = 1\n b = 2,\n", "a", 1, "1"},
    {"fewer_than_three_words", "\n c = 9,\n b =,\n", "b", 0, "0"},
    {"short_first_entry_decides", "\n b =,\n b = 5,\n", "b", 0, "0"},
    {"empty_quoted_value", "\n n = '',\n", "n", 1, "0"},
    {"no_trailing_comma", "\n n = 5", "n", 1, "5"},
};

// Quotes are dropped and a missing end quote is tolerated, while unquoted text ends at the first
// blank. In the last case the entry for t has no value, and t must stay unset and empty, not pick
// up 'old' from the entry before it.
NamelistCase const kStringNamelistCases[] = {
    {"quoted_text", "\n s = 'abc',\n", "s", 1, "abc"},
    {"plain_word", "\n s = tile_map,\n", "s", 1, "tile_map"},
    {"first_word_only", "\n s = a b c,\n", "s", 1, "a"},
    {"empty_quoted_text", "\n s = '',\n", "s", 1, ""},
    {"quote_without_end", "\n s = 'abc,\n", "s", 1, "abc"},
    {"fewer_than_three_words", "\n s = 'old',\n t =,\n", "t", 0, ""},
};

TEST_F(ParameterTest, NamelistLookupOfNumbers)
{
    for (NamelistCase const& c : kIntNamelistCases) {
        SCOPED_TRACE(c.name);
        std::string const original = c.text;
        // The lookup takes writable text, so it gets a mutable copy. Comparing that copy with the
        // original afterwards catches a parser that leaves its word or entry cuts in the text,
        // which would spoil the lookup of the next parameter.
        std::vector<char> text(original.begin(), original.end());
        // The iterator range leaves out the terminator that the lookup needs to find the end.
        text.push_back('\0');
        char const* labels[3] = {c.label, "flag", "KEY"};
        INTEGER e(labels);
        e.parse_namelist(text.data());
        EXPECT_EQ(e.set, c.set);
        EXPECT_EQ(e.value, std::atoi(c.value));
        EXPECT_EQ(std::string(text.data()), original) << "the lookup must leave the text as it was";
    }
}

TEST_F(ParameterTest, NumbersThatAreNotANumberAloneAreNamed)
{
    // The leading number counts, as stream extraction reads it; found in
    // review: "1.0d-7" silently gave a tolerance of 1 and "1e5" a count of 1.
    // A Fortran exponent ("d" or "D", the usual spelling in namelists) is an
    // exponent (issue 27: "1.0d-7" was read as 1, with a warning).
    struct Case {
        char const* text;
        // An exponent with d or D counts only if the whole text is a number: 1.0d-7 gives 1.0e-7,
        // but with an x behind it the reading falls back to the leading 1.0 and warns.
        double taken;
        char const* warning; // null: none
    } const cases[] = {
        {"2.5", 2.5, nullptr},
        {" 2.5 ", 2.5, nullptr},
        {"1.0d-7", 1.0e-7, nullptr},
        {"2D3", 2000.0, nullptr},
        {"1.5D+02", 150.0, nullptr},
        {"1.0d-7x", 1.0, "WARNING: d = 1.0d-7x is read as 1\n"},
        {"12abc", 12.0, "WARNING: d = 12abc is read as 12\n"},
        {"abc", 0.0, "WARNING: d = abc is read as 0\n"},
        {"", 0.0, "WARNING: d =  is read as 0\n"},
    };
    char const* labels[3] = {"d", "d", "KEY"};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        Args args{"-d", c.text};
        DOUBLE d(labels);
        std::string const out = fwtest::capture_stdout([&] { d.parse_commandline(args.argc(), args.argv()); });
        // The element counts as set even when no number was found: abc gives set 1, value 0 and a
        // warning.
        EXPECT_EQ(d.set, 1);
        // Exact equality is intended, since 1.0d-7 must give the same double as the literal
        // 1.0e-7.
        EXPECT_EQ(d.value, c.taken);
        EXPECT_EQ(out, c.warning ? c.warning : "");
    }
    // An integer stops at the e, so 1e5 gives 1. This also shows that the namelist path warns in
    // the same words as the command line.
    std::string text = "\n d = 1e5,\n";
    INTEGER n(labels);
    std::string const out = fwtest::capture_stdout([&] { n.parse_namelist(text.data()); });
    EXPECT_EQ(n.value, 1);
    EXPECT_EQ(out, "WARNING: d = 1e5 is read as 1\n");
}

TEST_F(ParameterTest, NamelistLookupOfStrings)
{
    for (NamelistCase const& c : kStringNamelistCases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        char const* labels[3] = {c.label, "flag", "KEY"};
        STRIN e(labels);
        e.parse_namelist(text.data());
        EXPECT_EQ(e.set, c.set);
        EXPECT_STREQ(e.value, c.value);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(ParameterTest, NamelistLookupOfDoubleAndNullText)
{
    std::string text = "\n Chi_Threshold = 2.5e-3,\n";
    DOUBLE d(kChi);
    // The group text is null when a run has no namelist file, so null has to mean that no entry
    // was found.
    d.parse_namelist(nullptr);
    EXPECT_EQ(d.set, 0);
    d.parse_namelist(text.data());
    EXPECT_EQ(d.set, 1);
    EXPECT_DOUBLE_EQ(d.value, 0.0025);
}

TEST_F(ParameterTest, LongTextsAreTakenWholeOrEndTheRun)
{
    // Found in review: a file name cut to its first 255 (namelist) or 1024
    // (command line) characters named another file, which the run then
    // wrote, with no word.
    char const* labels[3] = {"s", "s", "KEY"};
    // This makes 312 characters, more than 255 but within the limit of 1024, so the name must
    // arrive whole.
    std::string const long_name = std::string(300, 'v') + "/results.tbl";
    std::string text = "\n s = " + long_name + ",\n";
    STRIN e(labels);
    e.parse_namelist(text.data());
    EXPECT_EQ(e.set, 1);
    EXPECT_EQ(std::string(e.value), long_name);

    std::string const message = "ERROR: FLUXWRIGHT: value of s is longer than 1024 characters ";
    // One character more than the limit, the shortest value that must end the run.
    std::string too_long = "\n s = " + std::string(1025, 'v') + ",\n";
    Args args{"-s", std::string(5000, 'y'), "-a", fwtest::kAncillaryDir};
    // The helper returns the output of the ended run, so the function named in the closing status
    // report can be checked as well as the message.
    std::string const out = fwtest::expect_run_end(0x49, message, [&] {
        args.install();
        STRIN f(labels);
        f.parse_namelist(too_long.data());
    });
    EXPECT_NE(out.find("OUT_OF_RANGE from Function 0x001c: NAMELIST"), std::string::npos) << out;
    // The same limit and message hold for the command line, here with the 5000 characters given
    // after -s.
    fwtest::expect_run_end(0x49, message, [&] {
        args.install();
        STRIN f(labels);
        f.parse_commandline(args.argc(), args.argv());
    });
}

// ---- command-line lookup ----

struct CommandLineCase {
    char const* name;
    std::vector<std::string> args;
    int set;
    double value;
};

TEST_F(ParameterTest, CommandLineLookupOfNumbers)
{
    // A word that starts with a dash is not taken as a value, so -chi -1 leaves the element unset
    // with value 0. Of two occurrences the first counts: -chi 2 -chi 3 gives 2.
    CommandLineCase const cases[] = {
        {"value_after_flag", {"-chi", "2.5"}, 1, 2.5},
        {"negative_value_is_not_taken", {"-chi", "-1"}, 0, 0},
        {"first_occurrence_wins", {"-chi", "2", "-chi", "3"}, 1, 2},
        {"flag_without_value", {"-x", "1", "-chi"}, 0, 0},
        {"flag_needs_its_dash", {"chi", "2"}, 0, 0},
        {"flag_matches_exactly", {"-chi_out", "2"}, 0, 0},
        {"value_is_not_a_flag_itself", {"-a", "-chi"}, 0, 0},
    };
    for (CommandLineCase const& c : cases) {
        SCOPED_TRACE(c.name);
        Args args(c.args);
        // A new element for each case, because a value set by one case would otherwise still be
        // there in a case that expects none.
        DOUBLE d(kChi);
        d.parse_commandline(args.argc(), args.argv());
        EXPECT_EQ(d.set, c.set);
        EXPECT_EQ(d.value, c.value);
    }
}

TEST_F(ParameterTest, CommandLineStringTakesTheWholeArgument)
{
    // Inner blanks survive, the double one too, whereas an unquoted namelist value ends at its
    // first blank.
    Args args{"-itype", "a b  c"};
    STRIN s(kInputType);
    s.parse_commandline(args.argc(), args.argv());
    EXPECT_EQ(s.set, 1);
    EXPECT_STREQ(s.value, "a b  c");

    // Exactly 1024 characters is the longest value accepted. The element is already set at this
    // point, so the second parse also shows that a new value replaces the old one.
    std::string const longest(1024, 'y');
    Args long_args{"-itype", longest};
    s.parse_commandline(long_args.argc(), long_args.argv());
    EXPECT_EQ(std::string(s.value), longest);
}

TEST_F(ParameterTest, CommandLineOverridesNamelist)
{
    fwtest::set_namelist_text("\n Chi_Threshold = 4,\n InputType = detection_map,\n");
    Args args{"-chi", "3"};
    args.install();
    DOUBLE chi(kChi);
    STRIN type(kInputType);
    // Parse is given neither the text nor the arguments and works on the ones installed above, so
    // both must be in place first. The flag beats the namelist, 3 over 4, while InputType has no
    // flag here and keeps its namelist value.
    chi.Parse(nullptr);
    type.Parse(nullptr);
    EXPECT_EQ(chi.value, 3.0);
    Word detection_map("detection_map");
    EXPECT_EQ(type.equal(detection_map.text), 1);
}

TEST_F(ParameterTest, ShorterOverrideLeavesNoOldBytesBehind)
{
    // The mode word is compared whole (all 1025 bytes) with zero-filled words.
    fwtest::set_namelist_text("\n InputType = detection_map,\n");
    // tile_map is shorter than detection_map. Copying only its 8 characters and a terminator would
    // leave "_map" behind the NUL: the text would print correctly, yet the comparison of the whole
    // word would fail.
    Args args{"-itype", "tile_map"};
    args.install();
    STRIN type(kInputType);
    type.Parse(nullptr);
    Word tile_map("tile_map");
    EXPECT_EQ(type.equal(tile_map.text), 1);
    EXPECT_EQ(type.compare_value(tile_map.text), 0);

    // The same rule for a direct set_value: "tile" written over "tile_map" must not leave "map"
    // after the terminator.
    string shorter = "tile";
    type.set_value(&shorter);
    Word tile("tile");
    EXPECT_EQ(type.equal(tile.text), 1);
}

TEST_F(ParameterTest, EqualComparesTheWholeWord)
{
    STRIN s(kInputType);
    string fit = "fit";
    s.set_value(&fit);
    Word same("fit"), with_blank("fit "), other("fix");
    EXPECT_EQ(s.equal(same.text), 1);
    EXPECT_EQ(s.equal(with_blank.text), 0);
    EXPECT_EQ(s.equal(other.text), 0);
    // The sign follows byte order: after "fit" the element holds a NUL where the other word has a
    // blank, and NUL is the smaller.
    EXPECT_LT(s.compare_value(with_blank.text), 0);
}

// ---- text output ----

template <class E>
std::string line_written_by(E& e, char const* type)
{
    // The line is the type, a blank, then label, equals sign and value. With an empty type it
    // therefore begins with the blank.
    return fwtest::written_to_file([&](FILE* f) { e.file_output(f, type); });
}

// A table's keyword is read back: it carries every digit the value needs
// (issue 27: with "%f" a tolerance of 1e-7 was written as 0.000000 and a
// pixel size of -1/3600 degree as -0.000278).
TEST_F(ParameterTest, DoublesAreWrittenInGeneralFormatOrToReadBackExactly)
{
    // The log column has six significant digits, so 1234567 becomes 1.23457e+06. The table column
    // has as many digits as are needed to read the same double back, in the shorter of the plain
    // and exponent forms: 0.0001 becomes 1e-04, but 50000 stays because 5e+04 is no shorter.
    struct {
        double value;
        char const* log;
        char const* table;
    } const cases[] = {
        {1e-05, " Chi_Threshold = 1e-05\n", "\\float Chi_Threshold = 1e-05\n"},
        {0.25, " Chi_Threshold = 0.25\n", "\\float Chi_Threshold = 0.25\n"},
        {0.0001, " Chi_Threshold = 0.0001\n", "\\float Chi_Threshold = 1e-04\n"},
        {50000, " Chi_Threshold = 50000\n", "\\float Chi_Threshold = 50000\n"},
        {1234567, " Chi_Threshold = 1.23457e+06\n", "\\float Chi_Threshold = 1234567\n"},
        {1e-07, " Chi_Threshold = 1e-07\n", "\\float Chi_Threshold = 1e-07\n"},
        {-1.0 / 3600, " Chi_Threshold = -0.000277778\n", "\\float Chi_Threshold = -0.0002777777777777778\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.log);
        DOUBLE d(kChi);
        double v = c.value;
        d.set_value(&v);
        // The type argument picks the format: empty gives the log form, a table keyword type gives
        // the exact form.
        EXPECT_EQ(line_written_by(d, ""), c.log);
        EXPECT_EQ(line_written_by(d, "\\float"), c.table);
    }
}

TEST_F(ParameterTest, IntegersShortsAndStringsAreWrittenAsLines)
{
    char const* max_ps[3] = {"Max_Number_PS", "max", "FWRMAXPS"};
    INTEGER i(max_ps);
    int two = 2;
    i.set_value(&two);
    EXPECT_EQ(line_written_by(i, "\\int"), "\\int Max_Number_PS = 2\n");

    short minus = -7;
    // A SHORT built from a value is set at once but has no label of its own, so one is given
    // before writing.
    SHORT s(minus);
    s.set_label("PMask_Value");
    EXPECT_EQ(line_written_by(s, ""), " PMask_Value = -7\n");

    STRIN text(kInputType);
    // Only the text up to the first newline is written, which keeps a value from adding a second
    // line to a table header or log.
    string two_lines = "first\nsecond";
    text.set_value(&two_lines);
    EXPECT_EQ(line_written_by(text, "\\char"), "\\char InputType = first\n");
}

TEST_F(ParameterTest, UnsetElementsAndMissingFilesWriteNothing)
{
    DOUBLE d(kChi);
    EXPECT_EQ(line_written_by(d, ""), "");
    double v = 1;
    d.set_value(&v);
    d.file_output(nullptr, ""); // must not touch a null stream
}

// ---- file-name parameters of objects ----

char const* kImageList[3] = {"ImageListName", "i", "FWRINLST"};

// The lines that the run's parameter record writes to a log.
std::string record_text()
{
    // The record is static and shared by all objects, and writing it out does not empty it. A
    // later call therefore shows the names recorded by earlier Parse calls as well.
    return fwtest::written_to_file([](FILE* f) { object::Stat.InternalOutList.FileOutput(f); });
}

TEST_F(ParameterTest, ParseStoresAndRecordsTheFileName)
{
    fwtest::set_namelist_text("\n ImageListName = 'from_namelist.lst',\n");
    Args args{"-i", "images.lst"};
    args.install();
    // The second argument is the level, which decides what a missing name does: with 0 or 1 the
    // name is optional, with 2 or 3 its absence ends the run.
    object obj(kImageList, 2);
    obj.Parse();
    EXPECT_EQ(obj.FileName->set, 1);
    EXPECT_STREQ(obj.FileName->value, "images.lst");
    // One line with the final name: the namelist value that was overridden is not recorded.
    EXPECT_EQ(record_text(), " ImageListName = images.lst\n");

    object hidden(kImageList, 3); // level 3 keeps its name out of the record
    hidden.Parse();
    EXPECT_STREQ(hidden.FileName->value, "images.lst");
    EXPECT_EQ(record_text(), " ImageListName = images.lst\n");
}

TEST_F(ParameterTest, ParseDoesNothingWithoutArgumentsOrFileName)
{
    // Level 2 makes the name required, so Parse would end the run here if it looked for the name
    // before checking that there are arguments.
    object obj(kImageList, 2);
    obj.Parse(); // Argc 0: nothing is read and nothing is reported
    EXPECT_EQ(obj.FileName->set, 0);

    Args args{"-i", "images.lst"};
    args.install();
    // A default object has a null FileName, and Parse must return before following it. Verbose is
    // switched on so that a wrongly made report would show in the output.
    object plain;
    object::Stat.I_Verbose = 1;
    std::string const out = capture_stdout([&] { plain.Parse(); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(object::Stat.I_status, 0);
    EXPECT_EQ(plain.FileName, nullptr);
    EXPECT_EQ(record_text(), "");
}

TEST_F(ParameterTest, AbsentNameOfAnOptionalObjectIsReportedOnlyWithVerbose)
{
    for (short level : {0, 1}) {
        SCOPED_TRACE(level);
        Args args{"-x", "1"};
        args.install();
        object obj(kImageList, level);
        EXPECT_EQ(capture_stdout([&] { obj.Parse(); }), "");
        // The same object is parsed a second time, now with Verbose, so the flag alone accounts
        // for the message.
        object::Stat.I_Verbose = 1;
        EXPECT_EQ(capture_stdout([&] { obj.Parse(); }), "FLUXWRIGHT: absent input filename in ImageListName\n");
        // Switched off again because the next level starts by expecting silence.
        object::Stat.I_Verbose = 0;
        EXPECT_EQ(obj.FileName->set, 0);
        // An absent optional name is information and must not leave an error status behind.
        EXPECT_EQ(object::Stat.I_status, 0);
    }
}

TEST_F(ParameterTest, MissingNameOfARequiredObjectEndsTheRun)
{
    for (short level : {2, 3}) {
        SCOPED_TRACE(level);
        // An empty name on the command line counts as missing.
        Args args{"-i", "", "-a", fwtest::kAncillaryDir};
        std::string const out =
            fwtest::expect_run_end(0x57, "ERROR: FLUXWRIGHT: missing input filename  in ImageListName", [&] {
                args.install();
                object obj(kImageList, level);
                obj.Parse();
            });
        // The report must carry the status 0x0057 and the function 0x0025 by number and by name,
        // not just the error message.
        EXPECT_NE(out.find("Program : Status Message: 0x0057\nMISSING_FILENAME from Function 0x0025: "
                           "FILENAME_PARAMETER\n"),
                  std::string::npos)
            << out;
    }
}

TEST_F(ParameterTest, CommandLineSwitchesAreSetAnywhereAndNeverCleared)
{
    // The switch takes no value: the 5 behind the first -random is ignored, and the second one at
    // the very end is as good as the first.
    Args args{"-x", "-random", "5", "-random"};
    args.install();
    object obj;
    int random = 0, back = 0;
    obj.CheckCommandLineOption(&random, "random");
    obj.CheckCommandLineOption(&back, "back");
    EXPECT_EQ(random, 1);
    EXPECT_EQ(back, 0);
    // An absent switch must leave the variable as it was, so a setting made earlier, here 1, is
    // not reset to 0.
    int already = 1;
    parse_commandline(args.argc(), args.argv(), &already, "back");
    EXPECT_EQ(already, 1);
}

// ---- numbered flags and environment variables ----

TEST(Mystrcmp, AcceptsOnlyTheFlagFollowedByDigits)
{
    // As with strcmp, 0 means a match, but the rule differs: the second text must be followed by
    // one or more digits and nothing else. So "m" does not match itself, and "mv2" does not match
    // "m", which keeps the two numbered flags apart.
    struct {
        char const* a;
        char const* b;
        bool match;
    } const cases[] = {
        {"m12", "m", true}, {"m1", "m", true},   {"mv12", "mv", true}, {"m", "m", false},
        {"m1x", "m", false}, {"mv2", "m", false}, {"x1", "m", false},   {"", "m", false},
        {"mosaic", "m", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " against " + c.b);
        EXPECT_EQ(mystrcmp(c.a, c.b) == 0, c.match);
    }
}

// The process environment is shared by all tests, so each test sets the variables anew and takes
// them away afterwards.
class EnvironmentTest : public fwtest::LibraryTest {
protected:
    void SetUp() override
    {
        fwtest::LibraryTest::SetUp();
        ::setenv("FWT_HOME", "/home/u", 1);
        ::setenv("FWT_A", "aa", 1);
        ::setenv("FWT_B", "bb", 1);
        ::unsetenv("FWT_UNSET");
    }
    void TearDown() override
    {
        // FWT_LONG is set by one test only. Removing it here covers that test even if it stops at
        // a failed assertion, and unsetting an absent variable does no harm.
        for (char const* name : {"FWT_HOME", "FWT_A", "FWT_B", "FWT_LONG"})
            ::unsetenv(name);
        fwtest::LibraryTest::TearDown();
    }
};

TEST_F(EnvironmentTest, ExpandsEveryDollarPartOfEveryComponent)
{
    // A variable name ends at the next slash or dollar sign, so x$FWT_A$FWT_B gives xaabb. An
    // unset variable stays in the path as written, dollar sign included, and doubled or trailing
    // slashes are kept.
    struct {
        char const* in;
        char const* out;
    } const cases[] = {
        {"$FWT_HOME/anc", "/home/u/anc"},
        {"data/$FWT_A", "data/aa"},
        {"x$FWT_A$FWT_B", "xaabb"},
        {"/a//b/", "/a//b/"},
        {"/$FWT_A/$FWT_B/", "/aa/bb/"},
        {"$FWT_UNSET/x", "$FWT_UNSET/x"},
        {"$", "$"},
        {"", ""},
        {"plain/path", "plain/path"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        // The expansion is done in place and can be longer than the input, so the path has to sit
        // in a full string array and not in one sized to its text.
        string path = {};
        std::strcpy(path, c.in);
        EXPECT_EQ(expand_envvar_string(path), 0);
        EXPECT_STREQ(path, c.out);
    }
}

TEST_F(EnvironmentTest, LongExpansionIsCutAtTheTextLimit)
{
    ::setenv("FWT_LONG", std::string(3000, 'z').c_str(), 1);
    // The path buffer sits inside a larger one whose tail must stay untouched.
    std::vector<char> buffer(sizeof(string) + 64, '#');
    std::strcpy(buffer.data(), "/$FWT_LONG/x");
    expand_envvar_string(buffer.data());
    // The full result would have 3003 characters: a slash, 3000 z and "/x". Only 1024 of them fit
    // before the terminator.
    EXPECT_EQ(std::strlen(buffer.data()), 1024u);
    EXPECT_EQ(std::string(buffer.data(), 2), "/z");
    for (std::size_t i = sizeof(string); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], '#') << "written beyond the path at " << i;
}

TEST_F(EnvironmentTest, ExpandEnvarVarReportsWithSuperVerbose)
{
    object obj;
    string path = "$FWT_HOME/anc";
    object::Stat.I_SuperVerbose = 1;
    EXPECT_EQ(capture_stdout([&] { obj.ExpandEnvarVar(path); }), "expand enviroment var: /home/u/anc\n");
    // An empty path prints nothing even with SuperVerbose still on.
    string empty = "";
    EXPECT_EQ(capture_stdout([&] { obj.ExpandEnvarVar(empty); }), "");
}

// ---- the namelist file ----

class NamelistFileTest : public fwtest::LibraryTest {
protected:
    // The framework builds a new fixture for each test, so no test sees the files of another.
    fwtest::TempDir dir;
};

TEST_F(NamelistFileTest, ReadsTheProgramsGroup)
{
    struct {
        char const* name;
        char const* file;
        std::vector<std::string> extra;
        // The expected text runs from just after the group word to the next ampersand. The newline
        // before the ampersand is dropped, but any other last character stays, so 25000& must keep
        // its final zero.
        char const* group;
    } const cases[] = {
        {"group_to_next_ampersand", "&FLUXWRIGHT\n a = 1,\n b = 2,\n&END\n", {}, "\n a = 1,\n b = 2,"},
        {"other_group_first", "&OTHER\n a = 9,\n&END\n\n&FLUXWRIGHT\n a = 1,\n&\n", {}, "\n a = 1,"},
        {"prefix_selects_group", "&FLUXWRIGHT\n a = 1,\n&\n&XYZFLUXWRIGHT\n a = 2,\n&\n",
         {"-namelist_prefix", "XYZ"}, "\n a = 2,"},
        {"group_word_is_exact", "  &FLUXWRIGHTX\n a = 5,\n&\n &FLUXWRIGHT\n a = 1,\n&\n", {}, "\n a = 1,"},
        {"ampersand_right_after_entry", "text before\n&FLUXWRIGHT\n a = 1,&\n", {}, "\n a = 1"},
        {"empty_group", "&FLUXWRIGHT\n&\n", {}, ""},
        // Found in review: the last digit of a value written against the '&'
        // was dropped (25000& gave 2500).
        {"value_against_the_ampersand", "&FLUXWRIGHT\n a = 25000&\n", {}, "\n a = 25000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file("run.nl");
        fwtest::write_file(path, c.file);
        // The prefix option, where a case has one, comes before -n. With XYZ the group looked for
        // is XYZFLUXWRIGHT, and the plain one earlier in the file is passed over.
        std::vector<std::string> a = c.extra;
        a.insert(a.end(), {"-n", path});
        Args args(a);
        // Declared inside the loop because its destructor frees Buffer and sets it to null. The
        // group text must be compared before the end of the round.
        NameList nl;
        std::string const out = capture_stdout([&] {
            nl.SetUp(args.argc(), args.argv(), "FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5,
                     fwtest::LogLabels, fwtest::AncillaryLabels);
        });
        EXPECT_EQ(out, "");
        // The test has to stop here on null, since building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(object::Buffer, nullptr);
        EXPECT_EQ(std::string(object::Buffer), c.group);
        EXPECT_STREQ(nl.FileName->value, path.c_str());
    }
    EXPECT_EQ(object::Buffer, nullptr) << "the NameList frees the group text";
}

TEST_F(NamelistFileTest, FirstDashNNamesTheFile)
{
    std::string const first = dir.file("first.nl"), second = dir.file("second.nl");
    fwtest::write_file(first, "&FLUXWRIGHT\n a = 1,\n&\n");
    fwtest::write_file(second, "&FLUXWRIGHT\n a = 2,\n&\n");
    Args args{"-n", first, "-n", second};
    NameList nl;
    object::Stat.I_Verbose = 1;
    // ParseNameList is called directly, without SetUp, so the arguments are passed in and need not
    // be installed.
    std::string const out = capture_stdout([&] { nl.ParseNameList(args.argc(), args.argv()); });
    EXPECT_EQ(out, "FLUXWRIGHT: Namelist File = \t in " + first + "\n");
    ASSERT_NE(object::Buffer, nullptr);
    char const* labels[3] = {"a", "a", "A"};
    INTEGER a(labels);
    a.parse_namelist(object::Buffer);
    EXPECT_EQ(a.value, 1);
}

TEST_F(NamelistFileTest, FileLargerThanMemoryEndsTheRun)
{
    // Found in review: it aborted the program with no message and no log.
    std::string const huge = dir.file("huge.nl");
    fwtest::write_file(huge, "&FLUXWRIGHT\n a = 1,\n&\n");
    // Extends the file to 64 GiB without writing data, which takes little disk space on file
    // systems with sparse files.
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 36);
    fwtest::expect_run_end(0x4F, "ERROR: FLUXWRIGHT: malloc failed reading namelist  in " + huge, [&] {
        Args args{"-n", huge, "-a", fwtest::kAncillaryDir};
        args.install();
        // The limit comes before the read, so that a request for 64 GiB fails even on a machine
        // that would grant it.
        fwtest::limit_address_space();
        NameList nl;
        nl.ParseNameList(args.argc(), args.argv());
    });
}

TEST_F(NamelistFileTest, WithoutAFileParametersComeFromTheCommandLine)
{
    // A -n with nothing behind it gets its own line and is then treated like no -n at all. Neither
    // case ends the run.
    struct {
        std::vector<std::string> args;
        char const* out;
    } const cases[] = {
        {{"-chi", "2"}, "FLUXWRIGHT: Information only: Namelist not specified.\n"},
        {{"-chi", "2", "-n"},
         "FLUXWRIGHT NameList: -n <input_namelist_fname> absent argument\n"
         "FLUXWRIGHT: Information only: Namelist not specified.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.out);
        Args args(c.args);
        NameList nl;
        std::string const out = capture_stdout([&] {
            nl.SetUp(args.argc(), args.argv(), "FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5,
                     fwtest::LogLabels, fwtest::AncillaryLabels);
        });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(object::Buffer, nullptr);
        DOUBLE chi(kChi);
        // No install call is needed here: SetUp has stored the arguments, and Parse finds -chi in
        // them with Buffer null.
        chi.Parse(nullptr);
        EXPECT_EQ(chi.value, 2.0);
    }
}

TEST_F(NamelistFileTest, SetUpStoresTheRunAndHidesTheNamelistPrefix)
{
    Args args{"-namelist_prefix", "XYZ", "-vv", "-chi", "1"};
    NameList nl;
    // The output is captured only to keep the notice about the missing namelist out of the test
    // log.
    capture_stdout([&] {
        nl.SetUp(args.argc(), args.argv(), "FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5, fwtest::LogLabels,
                 fwtest::AncillaryLabels);
    });
    EXPECT_EQ(object::Argc, args.argc());
    // The pointer itself is stored, not a copy of the array, so the arguments must outlive every
    // later Parse.
    EXPECT_EQ(object::Argv, args.argv());
    EXPECT_STREQ(object::Stat.rPROGRAM, "FLUXWRIGHT");
    EXPECT_EQ(object::Stat.rLogLabel, fwtest::LogLabels);
    // The option word is blanked, not removed, so the count and the positions of the other
    // arguments stay the same. Its value XYZ remains.
    std::vector<std::string> const seen = {"prog", "", "XYZ", "-vv", "-chi", "1"};
    EXPECT_EQ(g_checked_arguments, seen);
    // The single flag -vv switches on both SuperVerbose and Verbose, and leaves Debug off.
    EXPECT_EQ(object::Stat.I_SuperVerbose, 1);
    EXPECT_EQ(object::Stat.I_Verbose, 1);
    EXPECT_EQ(object::Stat.I_Debug, 0);
}

} // namespace
