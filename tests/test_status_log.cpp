// The status object's messages and error reports, the end of the run with
// its log, the message table lookup and the parameter record.

#include <fcntl.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "classes.h"
#include "fw_test_helpers.h"

using fwtest::Args;
using fwtest::capture_stdout;
using fwtest::expect_run_end;
using fwtest::first_line;

namespace {

// Label triples as the parameter classes take them. The tests show the use of the first string: it
// stands for the file name in a message when no name is set, and it is the name before the equals
// sign in the record.
char const* kImageList[3] = {"ImageListName", "i", "FWRINLST"};
char const* kChi[3] = {"Chi_Threshold", "chi", "FWRCHITH"};

// What a child that returned from Exit ends with, told apart from any exit
// status that Exit itself could give.
constexpr int kReturned = 3;

using fwtest::contains;

// The temporary directory belongs to the fixture object. GoogleTest builds a new one for each
// test, so a log or an errorcodes.h written by one test is not there for the next.
class StatusTest : public fwtest::LibraryTest {
protected:
    fwtest::TempDir dir;
};

// ---- informational and optional error lines ----

using Report = std::function<void(Status&, object*)>;

// The call receives the object as a pointer, so that one lambda serves both the named and the
// plain object, and the two texts differ just in what the object adds to the line.
struct LineCase {
    char const* name;
    Report call;
    char const* with_file; // reported by an object whose file name is x.tbl
    char const* without;   // reported by an object without file-name parameter
};

// A case prints nothing without verbose; with it, its line for the named and
// for the plain object. Verbose is off again afterwards.
void expect_lines_only_with_verbose(LineCase const& c, object& named, object& plain)
{
    Status& stat = object::Stat;
    // This first call needs I_Verbose to be 0 on entry. With the flag left on by an earlier case
    // the line would be printed and the comparison with the empty text would fail.
    EXPECT_EQ(capture_stdout([&] { c.call(stat, &named); }), "");
    stat.I_Verbose = 1;
    EXPECT_EQ(capture_stdout([&] { c.call(stat, &named); }), c.with_file);
    EXPECT_EQ(capture_stdout([&] { c.call(stat, &plain); }), c.without);
    // The next case begins with its check for silence, so the flag has to go back to 0 here.
    stat.I_Verbose = 0;
}

TEST_F(StatusTest, MessagesPrintOnlyWithVerbose)
{
    // The blanks are part of what is checked. A text alone leaves a blank at the line's end for
    // the plain object ("msg \n"), while a text with a word or a number does not ("msg 7\n"). The
    // float 1.5 comes out with six decimals.
    LineCase const cases[] = {
        {"text", [](Status& s, object* o) { s.PrintMessage(o, "msg"); }, "FLUXWRIGHT: msg in x.tbl\n",
         "FLUXWRIGHT: msg \n"},
        {"text_and_word", [](Status& s, object* o) { s.PrintMessage(o, "msg", "word"); },
         "FLUXWRIGHT: msg word in x.tbl\n", "FLUXWRIGHT: msg word\n"},
        {"int", [](Status& s, object* o) { s.PrintMessage(o, "msg", 7); }, "FLUXWRIGHT: msg 7 in x.tbl\n",
         "FLUXWRIGHT: msg 7\n"},
        {"float", [](Status& s, object* o) { s.PrintMessage(o, "msg", 1.5f); },
         "FLUXWRIGHT: msg 1.500000 in x.tbl\n", "FLUXWRIGHT: msg 1.500000\n"},
    };
    Status& stat = object::Stat;
    object named("x.tbl", 2), plain;
    for (LineCase const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_lines_only_with_verbose(c, named, plain);
    }
    // The helper has just switched verbose off after the last case, so the calls without an object
    // need it on again.
    stat.I_Verbose = 1;
    // These overloads take no object and so have no file name to add. All four print into one
    // capture, which checks their order as well as their text.
    EXPECT_EQ(capture_stdout([&] {
                  stat.PrintMessage("msg");
                  stat.PrintMessage("msg", "word");
                  stat.PrintMessage("msg", 7);
                  stat.PrintMessage("msg", 1.5f);
              }),
              "FLUXWRIGHT: msg \nFLUXWRIGHT: msg word\nFLUXWRIGHT: msg 7\nFLUXWRIGHT: msg 1.500000\n");
    // An object whose name is not set points at its parameter's label.
    object unnamed(kImageList, 2);
    EXPECT_EQ(capture_stdout([&] { stat.PrintMessage(&unnamed, "msg"); }), "FLUXWRIGHT: msg in ImageListName\n");
}

TEST_F(StatusTest, ErrorsOfOptionalObjectsPrintOnlyWithVerboseAndGoOn)
{
    // The codes hold the function group above the low 16 bits and the kind of error below: 0xB0046
    // is group 0x0B, kind 0x46. None of it is printed here. The FITS forms add the library status
    // on a second line that ends without a newline, and the form without a text prints nothing
    // even with verbose.
    LineCase const cases[] = {
        {"message", [](Status& s, object* o) { s.PrintErrorMessage(o, "msg", 0xB0046); },
         "FLUXWRIGHT: msg  in x.tbl\n", "FLUXWRIGHT: msg \n"},
        {"message_and_text", [](Status& s, object* o) { s.PrintErrorMessage(o, "msg", "t", 0xB0046); },
         "FLUXWRIGHT: msg t in x.tbl\n", "FLUXWRIGHT: msg t\n"},
        {"fits", [](Status& s, object* o) { s.PrintErrorMessage(o, "msg", 0x1E1000, 104); },
         "FLUXWRIGHT: msg  in x.tbl\nI_fits_return_status = 104", "FLUXWRIGHT: msg\nI_fits_return_status = 104"},
        {"fits_and_text", [](Status& s, object* o) { s.PrintErrorMessage(o, "msg", "t", 0x1E1000, 104); },
         "FLUXWRIGHT: msg  t in x.tbl\nI_fits_return_status = 104",
         "FLUXWRIGHT: msg t\nI_fits_return_status = 104"},
        {"silent", [](Status& s, object* o) { s.PrintErrorMessage(o, 0xB0046); }, "", ""},
        {"no_object", [](Status& s, object*) { s.PrintErrorMessage(0, "msg", 0xB0046); }, "FLUXWRIGHT: msg \n",
         "FLUXWRIGHT: msg \n"},
    };
    Status& stat = object::Stat;
    // The status 0 makes both objects optional, so that their errors return to the caller; the
    // fatal cases further down use 1, 2 or a default object. short{0} selects a constructor by a
    // number, where a bare 0 would also be a null pointer constant.
    object named("x.tbl", 0), plain(short{0});
    for (LineCase const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_lines_only_with_verbose(c, named, plain);
        // An optional error leaves the run's status at 0. A code stored here would turn a later
        // normal exit into a failed one.
        EXPECT_EQ(stat.I_status, 0);
    }
}

TEST_F(StatusTest, PrintingBeforeTheIdentityIsSetPrintsAnEmptyProgramName)
{
    // A Status of its own is used instead of object::Stat, whose program name may be set already.
    // With the name unset the line starts at the colon, and the first argument 0 of
    // PrintErrorMessage makes the error one that returns.
    Status fresh;
    fresh.I_Verbose = 1;
    EXPECT_EQ(capture_stdout([&] {
                  fresh.PrintMessage("msg");
                  fresh.PrintErrorMessage(0, "err", 0x40);
              }),
              ": msg \n: err \n");
}

TEST_F(StatusTest, SwitchesAreReadAnywhere)
{
    // A switch counts only as a whole word: "-verbose" and a bare "v" set nothing. "-vv" sets the
    // verbose flag along with its own, and the unknown "-x" in front does not keep "-d" and "-v"
    // from being found.
    struct {
        std::vector<std::string> args;
        int debug, verbose, super_verbose;
    } const cases[] = {
        {{"-vv"}, 0, 1, 1},          {{"-d"}, 1, 0, 0},     {{"-v"}, 0, 1, 0},
        {{"-x", "-d", "-v"}, 1, 1, 0}, {{"-verbose"}, 0, 0, 0}, {{"v", "d"}, 0, 0, 0},
    };
    for (auto const& c : cases) {
        Args args(c.args);
        // Each case parses into a new Status, since a flag set by one command line would otherwise
        // still be on for the next.
        Status s;
        s.Parse(args.argc(), args.argv());
        EXPECT_EQ(s.I_Debug, c.debug) << c.args[0];
        EXPECT_EQ(s.I_Verbose, c.verbose) << c.args[0];
        EXPECT_EQ(s.I_SuperVerbose, c.super_verbose) << c.args[0];
    }
}

// ---- fatal errors: the report, the log and the exit status ----

using FatalReport = std::function<void(Status&)>;

struct FatalCase {
    char const* name;
    FatalReport call;
    char const* line; // first line printed, without its newline
    // The low eight bits of the code, as that is what a process can hand to its parent: 0xB0046
    // ends the run with 0x46, which is 70.
    int exit_status;
    char const* status; // status lines of the log
};

TEST_F(StatusTest, ErrorsOfEssentialObjectsEndTheRunWithTheLog)
{
    // How a code travels: 0xB0046 gives exit status 0x46, the log line "0x0046" and the names of
    // kind 0x46 and group 0x000b. With a FITS status that number takes the place of the kind:
    // 0x1E1000 with 104 exits with 104 and logs 0x0068, from group 0x001e.
    FatalCase const cases[] = {
        {"message_and_text",
         [](Status& s) {
             // The object is made inside the call because the call runs in the child process that
             // the error ends. The 2 makes it essential.
             object o("x.tbl", 2);
             s.PrintErrorMessage(&o, "couldn't open input file ", "x.tbl", 0xB0046);
         },
         "ERROR: FLUXWRIGHT: couldn't open input file  x.tbl in x.tbl", 0x46,
         "Program : Status Message: 0x0046\nCANNOT_OPEN_FILE from Function 0x000b: TEXT_FILE\n"},
        {"message_with_label",
         [](Status& s) {
             // No file name is set for this object, so the message falls back to the first string
             // of the label triple.
             object o(kImageList, 1);
             s.PrintErrorMessage(&o, "msg", 0x250057);
         },
         "ERROR: FLUXWRIGHT: msg  in ImageListName", 0x57,
         "Program : Status Message: 0x0057\nMISSING_FILENAME from Function 0x0025: FILENAME_PARAMETER\n"},
        {"message_without_file",
         [](Status& s) {
             // A default object has neither a name nor a label, so the line ends after the text.
             // Its errors end the run as those of an object made with 1 or 2 do.
             object o;
             s.PrintErrorMessage(&o, "msg", "t", 0x420049);
         },
         "ERROR: FLUXWRIGHT: msg t", 0x49,
         "Program : Status Message: 0x0049\nOUT_OF_RANGE from Function 0x0042: DRIVER_HANDLES_DERIVATIVES\n"},
        {"fits_status",
         [](Status& s) {
             object o("x.fits", 2);
             s.PrintErrorMessage(&o, "couldn't create FITS file ", 0x1E1000, 104);
         },
         "ERROR: FLUXWRIGHT: couldn't create FITS file   in x.fits", 104,
         "FITSIO status = 104: could not open the named file\n"
         "Program : Status Message: 0x0068\nFITSIO_FILE_NOT_OPENED from Function 0x001e: FITS_FILE_ACCESS\n"},
        {"fits_status_and_text",
         [](Status& s) {
             object o;
             s.PrintErrorMessage(&o, "msg", "t", 0x281000, 104);
         },
         "ERROR: FLUXWRIGHT: msg t", 104,
         "Program : Status Message: 0x0068\nFITSIO_FILE_NOT_OPENED from Function 0x0028: FITS_OPEN\n"},
        {"silent",
         [](Status& s) {
             // This form prints no error line, so the first line of the output is already the
             // log's status line.
             object o("x.tbl", 2);
             s.PrintErrorMessage(&o, 0x44005E);
         },
         "Program : Status Message: 0x005e", 0x5E,
         "Program : Status Message: 0x005e\nCANNOT_MATCH from Function 0x0044: TEXT_FILE_LINES\n"},
        {"no_object", [](Status& s) { s.PrintErrorMessage(1, "malloc failed", 0x4F); },
         "ERROR: FLUXWRIGHT: malloc failed ", 0x4F,
         "Program : Status Message: 0x004f\nMALLOC_FAILED from Function 0x0000: MAIN_PROGRAM\n"},
        // A code whose low eight bits are 0 must still end as a failure.
        {"low_byte_zero",
         [](Status& s) {
             object o;
             s.PrintErrorMessage(&o, "msg", 0x1E1000, 0);
         },
         "ERROR: FLUXWRIGHT: msg ", 1, "Program : Status Message: 0x0000\n"},
    };
    for (FatalCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // The -a directory holds the message table. If the log could not open it, the run would
        // end with 255 in place of the case's own status.
        Args args{"-a", fwtest::kAncillaryDir};
        std::string const out = expect_run_end(c.exit_status, c.line, [&] {
            args.install();
            c.call(object::Stat);
        });
        // Only the status lines and the closing line are looked for; the rest of the log may
        // change without breaking these cases.
        EXPECT_TRUE(contains(out, c.status)) << out;
        EXPECT_TRUE(contains(out, "Program fluxwright, version 5.5, terminated.\n")) << out;
    }
}

TEST_F(StatusTest, FitsStatusIsPrintedWithVerboseBeforeTheRunEnds)
{
    // The same error as in the FITS case above, now with verbose on: the library status line
    // appears in addition to the error line, and both come before anything the log writes.
    Args args{"-a", fwtest::kAncillaryDir};
    std::string const out = expect_run_end(104, "ERROR: FLUXWRIGHT: msg  in x.fits", [&] {
        args.install();
        object::Stat.I_Verbose = 1;
        object o("x.fits", 2);
        object::Stat.PrintErrorMessage(&o, "msg", 0x1E1000, 104);
    });
    // The library status line has no newline of its own; the log writer's
    // lines follow it directly.
    std::string const start = "ERROR: FLUXWRIGHT: msg  in x.fits\nI_fits_return_status = 104"
                              "FLUXWRIGHT: absent input filename in Log_Filename\n\n"
                              "FITSIO status = 104: could not open the named file\nDecoding messages...\n";
    // Just the beginning is compared. It fixes the order: error line, library status, the notice
    // that no log name was given, the text for FITS status 104, and then the decoding of the
    // message.
    EXPECT_EQ(out.substr(0, start.size()), start) << out;
}

// ---- the log at the end of the run ----

TEST_F(StatusTest, NormalExitWritesTheLogFileAndReturns)
{
    ::setenv("FWT_ANC", fwtest::kAncillaryDir.c_str(), 1);
    // The directory is given once as a path and once as an environment variable. Both must lead to
    // the same table, as the same closing block is expected of both passes.
    for (std::string const& ancillary : {fwtest::kAncillaryDir, std::string("$FWT_ANC")}) {
        SCOPED_TRACE(ancillary);
        // Both passes run in this process and share object::Stat. A record line or a status left
        // by the first would spoil the exact text expected of the second.
        fwtest::reset_globals();
        std::string const log = dir.file("run.log");
        Args args{"-log", log, "-a", ancillary, "-v"};
        args.install();
        // The flag is set by hand because this test does not call Parse, which is what reads "-v"
        // from the arguments.
        object::Stat.I_Verbose = 1;
        DOUBLE chi(kChi);
        double v = 0.25;
        chi.set_value(&v);
        object::Stat.InternalOutList.Add(&chi, TYPE_CODE_DOUBLE);

        // Exit can be called in the test's own process here: the status is 0, the table is found
        // and the log goes to a file, so it returns and leaves standard output open. The tests
        // that log to standard output need a child.
        std::string const out = capture_stdout([] { object::Stat.Exit(); });
        EXPECT_EQ(out, "Decoding messages...\nfluxwright: Log Writer finished.\n");
        EXPECT_EQ(object::Stat.I_status, 0);
        std::string const text = fwtest::read_file(log);
        // The test added only the threshold. The line with the log's name comes after it, so Exit
        // itself appends that one to the record before writing.
        std::string const record = " Chi_Threshold = 0.25\n Log_Filename = " + log + "\n";
        // This has to be an ASSERT: if the text were shorter than the record, the substr below
        // would throw std::out_of_range instead of failing the check.
        ASSERT_EQ(text.substr(0, record.size()), record) << text;
        EXPECT_TRUE(fwtest::is_closing_block(text.substr(record.size()), fwtest::kNormalStatus));
    }
    ::unsetenv("FWT_ANC");
}

TEST_F(StatusTest, NormalExitToStandardOutputClosesIt)
{
    Args args{"-a", fwtest::kAncillaryDir};
    std::string const out = expect_run_end(kReturned, "", [&] {
        args.install();
        object::Stat.Exit();
        // fcntl gives -1 for a closed descriptor. Nothing can be printed about a closed standard
        // output, so the answer travels in the exit status: 3 when Exit returned and closed it, 4
        // when it returned with it still open. _Exit skips the handlers registered for a normal
        // exit.
        std::_Exit(::fcntl(1, F_GETFD) == -1 ? kReturned : 4);
    });
    EXPECT_TRUE(fwtest::is_closing_block(out, fwtest::kNormalStatus));
}

TEST_F(StatusTest, LogThatCannotBeCreatedGoesToStandardOutput)
{
    Args args{"-log", "/nonexistent-dir/x.log", "-a", fwtest::kAncillaryDir};
    std::string const line = "Log_Filename log couldn't open logout output file /nonexistent-dir/x.log, using stdout";
    // The failed log file is no failure of the run: Exit writes to standard output instead and
    // returns, which the child reports with kReturned.
    std::string const out = expect_run_end(kReturned, line, [&] {
        args.install();
        object::Stat.Exit();
        std::_Exit(kReturned);
    });
    // The record holds the name given; the closing block follows it.
    std::string const rest = out.substr(first_line(out).size());
    std::string const record = " Log_Filename = /nonexistent-dir/x.log\n";
    // The record must follow at once, so first_line(out) counts the line's own newline. As above,
    // the ASSERT keeps the substr below within the text.
    ASSERT_EQ(rest.substr(0, record.size()), record);
    EXPECT_TRUE(fwtest::is_closing_block(rest.substr(record.size()), fwtest::kNormalStatus));
}

TEST_F(StatusTest, MissingMessageTableEndsWith255)
{
    fwtest::TempDir empty;
    // The directory to look in, the status before Exit, the first line printed and the log lines
    // right after it. An empty directory name gives the bare ERRCODE_FILE and an unset variable
    // stays in the path as written. The failed run keeps its number 0x0057, but the name beside it
    // tells of the missing table, and it too ends with 255, not 0x57.
    struct {
        char const* name;
        std::string ancillary;
        int status;
        std::string printed;
        std::string block;
    } const cases[] = {
        {"normal_run", empty.path(), 0, "FLUXWRIGHT log_writer: Could not open " + empty.path() + "/errorcodes.h",
         "Ran fluxwright Program : Status Message: 0x0000\nNormal exit from Function 0x0000: LOG_WRITER\n"},
        {"failed_run", empty.path(), 0x250057,
         "FLUXWRIGHT log_writer: Could not open " + empty.path() + "/errorcodes.h",
         "Program : Status Message: 0x0057\nERRCODE_FILE_NOT_FOUND from Function 0x0025: LOG_WRITER\n"},
        {"empty_directory_name", "", 0, "FLUXWRIGHT log_writer: Could not open ERRCODE_FILE",
         "Ran fluxwright Program : Status Message: 0x0000\nNormal exit from Function 0x0000: Unspecified function.\n"},
        {"unset_variable", "$FWT_NOT_SET", 0, "FLUXWRIGHT log_writer: Could not open $FWT_NOT_SET/errorcodes.h",
         "Ran fluxwright Program : Status Message: 0x0000\nNormal exit from Function 0x0000: LOG_WRITER\n"},
    };
    ::unsetenv("FWT_NOT_SET");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Args args{"-a", c.ancillary};
        std::string const out = expect_run_end(255, c.printed, [&] {
            args.install();
            // The status is stored directly, without an error report, so that the line about the
            // table is the first thing the run prints.
            object::Stat.I_status = c.status;
            object::Stat.Exit();
        });
        // The 1 steps over the newline that ends the first line; the log lines are expected
        // immediately behind it.
        EXPECT_EQ(out.substr(c.printed.size() + 1, c.block.size()), c.block);
    }
}

TEST_F(StatusTest, UsageCaseLogsToStandardOutputWithTheCurrentDirectory)
{
    // Before the command line is stored (no arguments) the table is looked
    // for in ".", and without it the run ends with 255.
    fwtest::TempDir cwd;
    // The directory is changed in the child only, so the tests that follow keep theirs. A failed
    // chdir aborts, which is an end by signal and cannot pass for the expected 255.
    expect_run_end(255, "FLUXWRIGHT log_writer: Could not open ./errorcodes.h", [&] {
        if (::chdir(cwd.path().c_str()) != 0)
            std::abort();
        // With a table this status would end the run with 0x4B, so 255 shows that the missing
        // table decides the exit status.
        object::Stat.I_status = 0x1C004B;
        object::Stat.Exit();
    });
}

// ---- the end of the process and the reset between runs ----

// An exit hook that reports the status it was given and returns.
void report_exit_status(int status) { std::printf("hook saw %d\n", status); }

TEST_F(StatusTest, EveryEndOfTheProcessGoesThroughTheExitHook)
{
    // The two cases reach the end of the process by different ways: an error report with its log,
    // and a fraction outside 0 to 1 given to ComputeMode, which ends the run with 1.
    float const data[] = {1, 2, 3};
    struct {
        char const* name;
        std::function<void()> end;
        int status;
        char const* line;
    } const cases[] = {
        {"failed_run",
         [] {
             object o("x.tbl", 2);
             object::Stat.PrintErrorMessage(&o, "msg", 0x250057);
         },
         0x57, "ERROR: FLUXWRIGHT: msg  in x.tbl"},
        {"statistics_fraction",
         [&] {
             float mode = 0;
             ComputeMode(data, 3, mode, 2.0);
         },
         1, "fraction = 2.000000 is out of range 0-1"},
    };
    Args args{"-a", fwtest::kAncillaryDir};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook returns: the process ends all the same, with the status
        // the hook was given.
        std::string const out = expect_run_end(c.status, c.line, [&] {
            args.install();
            // set_exit_hook returns the hook that was set before. None may be set at this point of
            // the child; the abort makes another answer visible as a wrong end.
            if (set_exit_hook(report_exit_status) != nullptr)
                std::abort();
            c.end();
        });
        std::string const last = "hook saw " + std::to_string(c.status) + "\n";
        // The sizes are unsigned: with an output shorter than the hook's line the subtraction
        // below would wrap around to a huge start position and substr would throw.
        ASSERT_GE(out.size(), last.size());
        // The hook's line must be the very last, after the log, so the hook runs when everything
        // else has been written.
        EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    }
    // Without a hook (null, the default) the end is std::exit.
    EXPECT_EQ(set_exit_hook(report_exit_status), nullptr);
    // Taking the hook out again returns it and leaves this process without one, which the run
    // below depends on.
    EXPECT_EQ(set_exit_hook(nullptr), report_exit_status);
    std::string const out = expect_run_end(cases[0].status, cases[0].line, [&] {
        args.install();
        cases[0].end();
    });
    EXPECT_FALSE(contains(out, "hook saw")) << out;
}

TEST_F(StatusTest, ResetPutsTheRunStateBackToBeforeMain)
{
    Args args{"-v", "-a", fwtest::kAncillaryDir};
    // From here to the call of reset_run_state each piece of state is given a value other than its
    // initial one, so that a reset which forgot one of them would be noticed.
    args.install();
    fwtest::set_namelist_text("&FLUXWRIGHT\n Chi_Threshold = 2,\n&END\n");
    Status& s = object::Stat;
    s.Parse(args.argc(), args.argv());
    // Parse has set I_Verbose from "-v"; the other two flags have no switch on this command line
    // and are set by hand.
    s.I_Debug = s.I_SuperVerbose = 1;
    s.I_status = 0x250057;
    DOUBLE chi(kChi);
    double v = 0.25;
    chi.set_value(&v);
    s.InternalOutList.Add(&chi, TYPE_CODE_DOUBLE);
    set_exit_hook(report_exit_status);

    reset_run_state();
    EXPECT_EQ(object::Buffer, nullptr);
    EXPECT_EQ(object::Argc, 0);
    EXPECT_EQ(object::Argv, nullptr);
    EXPECT_EQ(s.I_status, 0);
    // The flags are 0 or 1, so a sum of 0 means that all three are off.
    EXPECT_EQ(s.I_Debug + s.I_Verbose + s.I_SuperVerbose, 0);
    for (char const* identity : {s.rPROC_KEYWORD, s.rPROGRAM, s.rPROGRAMPURPOSE, s.rPROGRAMABB})
        EXPECT_EQ(identity, nullptr);
    EXPECT_EQ(s.rPROGRAMVERSN, 0.0);
    EXPECT_EQ(s.rLogLabel, nullptr);
    EXPECT_EQ(s.rAncillaryLabel, nullptr);
    // The list has a head entry of its own in front of the real ones, so an empty record is a head
    // with no next entry and the cursor standing on it.
    EXPECT_EQ(s.InternalOutList.first->next, nullptr);
    EXPECT_EQ(s.InternalOutList.current, s.InternalOutList.first);
    // The exit hook is no part of a run's state.
    EXPECT_EQ(set_exit_hook(nullptr), report_exit_status);
}

// The check of a run's end fails when the status or the first line differ,
// or when the body returns where an end was expected.
void end_with_87() { object::Stat.PrintErrorMessage(1, "msg", 0x250057); }

TEST_F(StatusTest, RunEndCheckFailsOnAnotherEnd)
{
    Args args{"-a", fwtest::kAncillaryDir};
    // The arguments are installed before the checks because end_with_87 does not install any; its
    // log needs the table, or the status would be 255.
    args.install();
    // EXPECT_NONFATAL_FAILURE wants exactly one failure that contains the given text, so each call
    // is wrong in one point only. Code 0x250057 ends with 0x57, which is 87: first the status is
    // one off, next the line lacks its last blank, then the body simply returns and the child ends
    // with 0.
    EXPECT_NONFATAL_FAILURE(fwtest::expect_run_end(86, "ERROR: FLUXWRIGHT: msg ", end_with_87), "exit status 87");
    EXPECT_NONFATAL_FAILURE(fwtest::expect_run_end(87, "ERROR: FLUXWRIGHT: msg", end_with_87), "first_line(out)");
    EXPECT_NONFATAL_FAILURE(fwtest::expect_run_end(87, "", [] {}), "exit status 0");
}

// ---- message table ----

struct DecodeCase {
    char const* name;
    std::string table;
    // The two halves of a code: 0x250057 splits into group 0x25 and kind 0x57. The table writes
    // the group in its shifted place, as 0x250000.
    int kind, group;
    char const* message;
    char const* function;
    // True when a name was not found and the line about the decoding error is expected.
    bool error_line;
};

TEST_F(StatusTest, DecodeMessageFollowsTheTableOrder)
{
    std::string const long_group(200, 'G'), long_message(200, 'M');
    // The cases keep bare pointers into these two strings, so they must live as long as the array.
    // A word of 200 characters is cut to 79.
    std::string const cut_group(79, 'G'), cut_message(79, 'M');
    // A message counts only after its group has been found: with the two lines swapped the group
    // is named but the message stays "Unknown error". Numbers are read as hexadecimal with or
    // without 0x, the first define of a group wins, and a define of 0 serves as group 0 and kind 0
    // at once.
    DecodeCase const cases[] = {
        {"group_then_message", "#define G 0x250000\n#define M 0x57\n", 0x57, 0x25, "M", "G", false},
        {"without_0x", "#define G 250000\n#define M 57\n", 0x57, 0x25, "M", "G", false},
        {"comments_skipped", "/* #x 0x57 */\n#define G 0x250000 /* g */\n#define M 0x57\n", 0x57, 0x25, "M", "G",
         false},
        {"message_before_group", "#define M 0x57\n#define G 0x250000\n", 0x57, 0x25, "Unknown error", "G", true},
        {"no_group", "#define M 0x57\n", 0x57, 0x25, "Unknown error", "Unspecified function.", true},
        {"first_group_wins", "#define G1 0x250000\n#define G2 0x250000\n#define M 0x57\n", 0x57, 0x25, "M", "G1",
         false},
        {"one_define_for_both", "#define NORMAL 0x0\n", 0, 0, "NORMAL", "NORMAL", false},
        {"long_words_cut", "#define " + long_group + " 0x250000\n#define " + long_message + " 0x57\n", 0x57, 0x25,
         cut_message.c_str(), cut_group.c_str(), false},
        {"empty_table", "", 0x57, 0x25, "Unknown error", "Unspecified function.", true},
    };
    for (DecodeCase const& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::write_file(dir.file("errorcodes.h"), c.table);
        char message[256], function[256];
        // decode_message returns 0 or 1, so -1 would show that it was not reached.
        int result = -1;
        std::string const out = capture_stdout([&] {
            result = decode_message(c.kind, c.group, message, function, dir.path().c_str(), "FLUXWRIGHT");
        });
        // 0 means that the table could be opened, even if nothing in it matched; a table that
        // could not be opened gives 1, as the next test shows.
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(message, c.message);
        EXPECT_STREQ(function, c.function);
        EXPECT_EQ(out, c.error_line ? "*** FLUXWRIGHT log_writer: Error in decoding error message.\n" : "");
    }
}

TEST_F(StatusTest, DecodeMessageWithoutTable)
{
    char message[256], function[256];
    // The cast gives both entries of the list the same type, without which the loop could not
    // deduce one. A null path and an empty one behave alike.
    for (char const* path : {static_cast<char const*>(nullptr), ""}) {
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(decode_message(0x57, 0x25, message, function, path, "FW"), 1); }),
                  "FW log_writer: Could not open ERRCODE_FILE\n");
        EXPECT_STREQ(message, "Unknown error");
        EXPECT_STREQ(function, "Unspecified function.");
    }
    // The directory exists but holds no table. Unlike the case without a path, the names now say
    // so: the two buffers tell apart "no place to look" and "looked and not found".
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(decode_message(0x57, 0x25, message, function, dir.path().c_str(), "FW"), 1);
              }),
              "FW log_writer: Could not open " + dir.path() + "/errorcodes.h\n");
    EXPECT_STREQ(message, "ERRCODE_FILE_NOT_FOUND");
    EXPECT_STREQ(function, "LOG_WRITER");

    // The table's path is built without a length limit of its own.
    std::string const long_path = dir.path() + "/" + std::string(3000, 'd');
    // A directory name of 3000 characters cannot be opened, and the report has to show it uncut.
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(decode_message(0, 0, message, function, long_path.c_str(), "FW"), 1);
              }),
              "FW log_writer: Could not open " + long_path + "/errorcodes.h\n");
}

TEST_F(StatusTest, ShippedTableNamesEveryGroupAndKind)
{
    // 43 groups with 24 kinds make 1032 lookups. Since a message is found only behind its group,
    // silence for every pair also shows that each of these kinds stands after each of these groups
    // in the table.
    int const groups[] = {0x00, 0x01, 0x02, 0x0B, 0x0E, 0x0F, 0x19, 0x1C, 0x1E, 0x20, 0x24, 0x25, 0x26,
                          0x27, 0x28, 0x29, 0x2B, 0x2C, 0x2E, 0x2F, 0x30, 0x31, 0x33, 0x34, 0x35, 0x36,
                          0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44,
                          0x45, 0x48, 0x4A, 0x4E};
    int const kinds[] = {0x00, 0x01, 0x23, 0x40, 0x41, 0x42, 0x46, 0x47, 0x48, 0x49, 0x4B, 0x4F,
                         0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5C, 0x5E, 0x5F};
    for (int group : groups)
        for (int kind : kinds) {
            char message[256], function[256];
            std::string const out = capture_stdout([&] {
                decode_message(kind, group, message, function, fwtest::kAncillaryDir.c_str(), "FLUXWRIGHT");
            });
            EXPECT_EQ(out, "") << std::hex << "group 0x" << group << " kind 0x" << kind;
        }
}

// ---- parameter record ----

class RecordTest : public fwtest::LibraryTest {};

// FileOutput writes " name = value" lines for the log, TableOutput below the same entries as
// keyword lines with a type, such as "\float name = value".
std::string file_output(OutputList& list)
{
    return fwtest::written_to_file([&](FILE* f) { list.FileOutput(f); });
}

std::string table_output(OutputList& list)
{
    return fwtest::written_to_file([&](FILE* f) { list.TableOutput(f); });
}

TEST_F(RecordTest, EmptyRecordWritesNothing)
{
    OutputList list;
    EXPECT_EQ(file_output(list), "");
    EXPECT_EQ(table_output(list), "");
    list.Reset();
    // Push answers 1 when there is no next entry, and leaves the cursor where it is.
    EXPECT_EQ(list.Push(), 1);
    EXPECT_EQ(list.current, list.first);
}

TEST_F(RecordTest, OnlySetCopiesAreWritten)
{
    OutputList list;
    DOUBLE chi(kChi);
    double v = 0.25;
    chi.set_value(&v);
    char const* max_ps[3] = {"Max_Number_PS", "max", "FWRMAXPS"};
    INTEGER unset(max_ps);
    list.Add(&chi, TYPE_CODE_DOUBLE);
    // The element has no value at this moment. Its entry is made all the same, and both outputs
    // pass over it.
    list.Add(&unset, TYPE_CODE_INT);
    // The record holds copies: later changes of the elements do not show.
    double changed = 9;
    chi.set_value(&changed);
    int two = 2;
    unset.set_value(&two);
    EXPECT_EQ(file_output(list), " Chi_Threshold = 0.25\n");
    EXPECT_EQ(table_output(list), "\\float Chi_Threshold = 0.25\n");
}

TEST_F(RecordTest, AddAppendsAtTheEndWhereverTheCursorIs)
{
    OutputList list;
    char const* labels[3] = {"Mode", "mode", "FWRMODE"};
    STRIN mode(labels);
    // This string is the library's fixed-size character array, not std::string, which is why its
    // address is handed to set_value.
    string text = "prf_mode";
    mode.set_value(&text);
    DOUBLE chi(kChi);
    double v = 1;
    chi.set_value(&v);
    int n = 2;
    INTEGER count(n);
    count.set_label("Max_Number_PS");
    short s = 8;
    SHORT mask(s);
    mask.set_label("PMask_Value");

    list.Add(&mode, TYPE_CODE_STRING);
    list.Add(&chi, TYPE_CODE_DOUBLE);
    // Writing walks the cursor through the list. The next Add must not depend on where that walk
    // ended.
    file_output(list); // a full traversal
    list.Add(&count, TYPE_CODE_INT);
    list.Reset(); // the cursor back at the head
    list.Add(&mask, TYPE_CODE_SHORT);
    list.Reset();
    list.Push();
    // The same element is added a second time: the record keeps both entries and does not merge
    // equal names.
    list.Add(&chi, TYPE_CODE_DOUBLE); // the cursor on the first entry

    // The types fold together in a table: int and short are both written as "\int", a double as
    // "\float" and a text as "\char". The log form checked next carries no type.
    EXPECT_EQ(table_output(list),
              "\\char Mode = prf_mode\n\\float Chi_Threshold = 1\n\\int Max_Number_PS = 2\n"
              "\\int PMask_Value = 8\n\\float Chi_Threshold = 1\n");
    EXPECT_EQ(file_output(list),
              " Mode = prf_mode\n Chi_Threshold = 1\n Max_Number_PS = 2\n PMask_Value = 8\n Chi_Threshold = 1\n");
}

TEST_F(RecordTest, UnknownTypeCodeLeavesTheRecordUnchanged)
{
    OutputList list;
    DOUBLE chi(kChi);
    double v = 0.5;
    chi.set_value(&v);
    list.Add(&chi, TYPE_CODE_DOUBLE);
    // The unknown code is reported without verbose, and the caller gets no other sign of it. The
    // entry added before must still be the only one.
    EXPECT_EQ(capture_stdout([&] { list.Add(&chi, 42); }), "type 42 unknown, add element to a list failed\n");
    EXPECT_EQ(file_output(list), " Chi_Threshold = 0.5\n");
}

TEST_F(RecordTest, ObjectsAddTheirFileNameToARecord)
{
    object named("images.lst", 2);
    named.FileName->set_label("ImageListName");
    OutputList list;
    named.AddParameterToOutputList(&list);
    EXPECT_EQ(file_output(list), " ImageListName = images.lst\n");
    // Without an argument the name goes into the record of object::Stat. The exact comparison
    // below needs that record to be empty when the test starts.
    named.AddParameterToOutputList();
    EXPECT_EQ(file_output(object::Stat.InternalOutList), " ImageListName = images.lst\n");

    LogOutput log(fwtest::LogLabels, fwtest::AncillaryLabels);
    string name = "run.log", anc = "/anc";
    log.FileName->set_value(&name);
    log.Ancillary_Path->set_value(&anc);
    // A log object has two parameters to add, and their order is fixed: the log's name first, then
    // the path of the ancillary files.
    OutputList log_list;
    log.AddParameterToOutputList(&log_list);
    EXPECT_EQ(file_output(log_list), " Log_Filename = run.log\n Ancillary_File_Path = /anc\n");
}

} // namespace
