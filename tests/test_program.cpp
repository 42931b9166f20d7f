// The program as a user runs it: usage text, unknown-argument warnings,
// namelist errors, the log and the exit status.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fw_test_helpers.h"
#include "tiny_run.h"

using fwtest::expect_run_end;
using fwtest::is_closing_block;
using fwtest::read_file;
using fwtest::TempDir;
using fwtest::write_file;

namespace {

using fwtest::contains;

// The tests that compare standard output expect this line whenever -n names no file, and ahead of
// the log. It stays on standard output when -log sends the log to a file, so it has to be cut off
// before is_run_log looks at the text.
std::string const kNoNamelist = "FLUXWRIGHT: Information only: Namelist not specified.\n";

// Checks that `text` is the log of a run: a parameter record, ending with
// `last_record` when that is not empty, then the closing block with the
// status lines (those of a normal run unless given).
::testing::AssertionResult is_run_log(std::string const& text, std::string const& last_record = "",
                                      std::string const& status_lines = fwtest::kNormalStatus)
{
    // The first of the status lines, with its newline, marks where the closing block starts: for
    // "A\nB\n" the marker is "A\n". A status_lines without a newline gives an empty marker,
    // because npos + 1 wraps to 0, so callers pass whole lines.
    std::string const block = fwtest::from_last_line(text, status_lines.substr(0, status_lines.find('\n') + 1));
    // The split is by length, which relies on the block being the tail of the text: what is in
    // front of it is the parameter record.
    std::string const record = text.substr(0, text.size() - block.size());
    ::testing::AssertionResult is_record = fwtest::is_parameter_record(record);
    // The helper's own result is passed on, so its message stays in front of the full text.
    if (!is_record)
        return is_record << "\nin\n" << text;
    // The size test has to come first: for a record shorter than last_record the subtraction would
    // wrap and compare would throw. An empty last_record compares nothing with nothing and passes.
    if (record.size() < last_record.size() ||
        record.compare(record.size() - last_record.size(), std::string::npos, last_record) != 0)
        return ::testing::AssertionFailure() << "the record does not end with " << last_record << "in\n" << text;
    return is_closing_block(block, status_lines);
}

// Compared byte for byte with what the program prints, so spelling, spacing and trailing blanks
// are part of the expectation. The last entry ends in two newlines, which puts a blank line
// between the usage and the closing block.
char const* const kUsage[] = {
    "Usage: fluxwright\n",
    "       -n <input_namelist_fname> (Optional)\n",
    "       -fitx Fitting_Area_X (Optional, alternative is ; should be odd)\n",
    "       -fity Fitting_Area_Y (Optional, alternative is ; should be odd)\n",
    "       -ui User_Input (Optional, detection table is input by user)\n",
    "       -ang Angular_Distance (Optional for user detection table, to set the angular seperation for nearby "
    "sources)\n",
    "       -maxsx MaxShift_X (Optional for user detection table, to identify sources near the edge)\n",
    "       -maxsy MaxShift_Y (Optional for user detection table, to identify sources near the edge)\n",
    "       -max Max_Number_PS ((Optional, the default is 2)\n",
    "       -chi Chi_Threshold ((Optional, the default is 1)\n",
    "       -i ImageListName (Namelist or required)\n",
    "       -id InDetectList (Namelist or required)\n",
    "       -o OutExtractList (Namelist or required)\n",
    "       -prfi PRF_Map (Namelist or requiredif PRF is used)\n",
    "       -prfXre PRF_ResampleX_Factor (Namelist or required is PRF IS used)\n",
    "       -prfYre PRF_ResampleY_Factor (Namelist or required is PRF IS used)\n",
    "       -pm PMaskFileName (Optional)\n",
    "       -pv PMask_Value (Namelist or required if P-mask file is given)\n",
    "       -nmask N_Masks (Optional, doesnot include PMask)\n",
    "       -m# Mask_Filename_List_# (# runs from 1 to N_Masks)\n",
    "       -mv# Mask_Value_# (Required for each Mask_Filename_List_#)\n",
    "       -itype InputType (Namelist or required, \n",
    "               choices are 'tile_map','detection_map','image_list')\n",
    "       -tmap TileMapFilename (Namelist or required, for input_type = 'tile_map')\n",
    "       -detmap DetectionMapFilename \n",
    "         (Namelist or required for input_type =  'detection_map'\n",
    "         optional for input_type = 'image_list' and 'tile_map')\n",
    "       -fif FIF_Filename (Required if )\n",
    "       -sigma SigmaFilenameList (Optional)\n",
    "       -noise NoiseFilename (Optional, if SNR is desired, either this or the following)\n",
    "       -noiselist NoiseFilenameList (Optional, if SNR is desired)\n",
    "       -marg Marginal_Images_Number (Optional, default is 0)\n",
    "       -edge N_Edge (Optional, default is 0)\n",
    "       -nmax Max_N_Iteration (Optional, default is 50000)\n",
    "       -nmaxsuc Max_N_Success_Iteration (Optional, default is 0)\n",
    "       -gain GainCorrectionImage (Optional)\n",
    "       -odetmap OutDetectionMapFilename (Optional)\n",
    "       -qa qa_Filename (Optional)\n",
    "       -log Log_Filename (Optional)\n",
    "       -a Ancillary_File_Path (Optional)\n",
    "       -radec Output_RA_Dec (Optional)\n",
    "       -rhomax RHO_MAX (Optional, threshold for correlation coeffs default is 0.9)\n",
    "       -back Background_Fit (Optional)\n",
    "       -refpoint Use_Refined_Pointing (Optional)\n",
    "       -badmask BadMask_List (Optional)\n",
    "       -badmap BadImages_Map (Optional)\n",
    "       -chi_out Chi_Outlier_Threshold (Optional)\n",
    "       -ditherpb DeblendDitherPixelFraction (Optional)\n",
    "       -ditherp DitherPixelFraction (Optional)\n",
    "       -ditherf DitherFluxFraction (Optional)\n",
    "       -snftol SimplexNewFtol (Optional)\n",
    "       -simdelta SimplexDelta (Optional)\n",
    "       -minftol MinimizeFtol (Optional)\n",
    "       -minftolsuc MinimizeFtolSuccess (Optional)\n",
    "       -norm_rad Normalization_Radius (Optional)\n",
    "       -usephoterr Use_Photerr_for_SNR (Optional for new SNR, default is 0)\n",
    "       -gainsnr Gain_for_SNR (Optional for new SNR, req. if use=2 or 3, def=1.0)\n",
    "       -avgbkgsnr Avg_Bkg_for_SNR (Optional for new SNR, def=0.0)\n",
    "       -readnsnr Readnoise_for_SNR (Optional for new SNR, def=0.0)\n",
    "       -ic CoverageMap_Filename (Optional)\n",
    "       -iclist TileCovList_Filename (Optional)\n",
    "       -random  (Optional:makes fitting start truly random) \n",
    "       -radec  (Optional:output Ra and Dec along with x and y) \n",
    "       -d  (prints debug statements) \n",
    "       -v  (verbose output)          \n",
    "       -vv (superverbose output)\n\n",
};

// Joins the entries in order without adding anything between them. The two usage tests use the
// size of the result to cut the output into usage and closing block.
std::string usage_text()
{
    std::string text;
    for (char const* line : kUsage)
        text += line;
    return text;
}

// The helpers share one directory: tiny() puts the run's inputs there, and run() starts the
// program there, so a relative name such as run.nl or run.log on the command line means dir.file()
// of the same name. A test writes its files first, then calls run().
class ProgramTest : public ::testing::Test {
protected:
    TempDir dir;
    // Passed with -a by the tests that are not about finding the message table. A run that finds
    // no table ends with 255 whatever its own status was, which would hide the status under test.
    std::string const anc = fwtest::kAncillaryDir;

    // The options of a tiny valid run, written into the directory.
    std::vector<std::string> tiny() { return fwtest::tiny_run(dir.path()); }

    // The arguments followed by those of the tiny run.
    std::vector<std::string> with_tiny(std::vector<std::string> args)
    {
        // The test's own arguments go first and the tiny run's after them. The order counts where
        // an option is given twice, as with -fitx, and an option that must come last has to be
        // added to the result afterwards.
        std::vector<std::string> const run = tiny();
        args.insert(args.end(), run.begin(), run.end());
        return args;
    }

    // Puts the table where a run without -a looks for it, as ./errorcodes.h. copy_file throws when
    // the target exists, so this can be called once per directory.
    void copy_message_table()
    {
        std::filesystem::copy_file(anc + "/errorcodes.h", dir.file("errorcodes.h"));
    }

    // Runs the program in the directory with the arguments, expects it to
    // end with `status` and returns its standard output.
    std::string run(int status, std::vector<std::string> const& args, char const* file = __builtin_FILE(),
                    int at = __builtin_LINE())
    {
        // The file and line defaults are evaluated where run() is called, so passing them on lets
        // a failure point at the test rather than at this helper.
        return expect_run_end(status, "", [&] { fwtest::exec_program(dir, args); }, file, at);
    }
};

TEST_F(ProgramTest, NoArgumentsPrintsTheUsageAndEndsWith75)
{
    // Has to precede the run, which has no -a to find a table with; the next test shows the same
    // run ending with 255 without it.
    copy_message_table();
    // The exit status is the message status in decimal: 0x4b is 4 * 16 + 11 = 75.
    std::string const out = run(75, {});
    std::string const usage = usage_text();
    // This is an ASSERT because the substr after it starts at usage.size() and would throw if the
    // output were shorter than the usage.
    ASSERT_EQ(out.substr(0, usage.size()), usage);
    EXPECT_TRUE(is_closing_block(out.substr(usage.size()), "Program : Status Message: 0x004b\n"
                                                           "USAGE_NO_ARGUMENTS from Function 0x001c: NAMELIST\n"));
}

TEST_F(ProgramTest, NoArgumentsWithoutMessageTableEndsWith255)
{
    // The status line still says 0x004b, but without a table the code has no name: the last line
    // names the failed lookup instead, and the exit status becomes 255 in place of 75.
    std::string const out = run(255, {});
    std::string const usage = usage_text();
    ASSERT_EQ(out.substr(0, usage.size()), usage);
    EXPECT_TRUE(is_closing_block(out.substr(usage.size()),
                                 "FLUXWRIGHT log_writer: Could not open ./errorcodes.h\n"
                                 "Program : Status Message: 0x004b\n"
                                 "ERRCODE_FILE_NOT_FOUND from Function 0x001c: LOG_WRITER\n"));
}

// An unknown flag takes a following plain word with it: "-foo 3" gives one warning and none for
// "3". A word that starts with a dash is judged by itself, which is why "-fitx -5" warns about
// "-5". The mask flags need digits at the end, so -m3 and -mv12 are known while -m, -mv and
// -mosaic are not.
TEST_F(ProgramTest, UnknownArgumentsAreWarnedAboutAndTheRunGoesOn)
{
    // The numbered mask flags name no mask list here (N_Masks is not given,
    // which the run says), -mv12 and -fitx take their values, and the user-mode case reads the
    // user list; -d adds debug lines before the log.
    // -fitx followed by -5 takes no value, and the first -fitx is the one
    // that counts: the run has no fit box and ends when it allocates its
    // first source.
    std::string const no_fit_box = "ERROR: FLUXWRIGHT: fitX or fitY is equal to 0 \n";
    // The members with defaults come last, so a case that runs normally can stop after debug.
    struct {
        std::vector<std::string> args;
        std::string warnings;
        bool debug;
        int status = 0;
        // Text expected straight after the namelist notice and before the log; it holds warnings
        // as well as errors.
        std::string error = "";
        std::string status_lines = fwtest::kNormalStatus;
    } const cases[] = {
        {{"-foo", "3"}, "argument on the command line \"-foo\" is not known\n", false},
        {{"-m3", "a", "-mv12", "1", "-m", "-mv", "-mosaic", "x", "-ut", "y"},
         "argument on the command line \"-m\" is not known\n"
         "argument on the command line \"-mv\" is not known\n"
         "argument on the command line \"-mosaic\" is not known\n"
         "argument on the command line \"-ut\" is not known\n",
         false, 0,
         "WARNING: Mask_Filename_List_3 is given but N_Masks is 0: it is not used\n"
         "WARNING: Mask_Value_12 is given but N_Masks is 0: it is not used\n"},
        {{"-fitx", "-5"}, "argument on the command line \"-5\" is not known\n", false, 0x41, no_fit_box,
         "Program : Status Message: 0x0041\nNOT_POSITIVE from Function 0x0043: FITTING_POINT_SOURCES\n"},
        {{"-maxsx", "5", "-chi2_impr", "1", "-psfi", "p", "-mode", "prf_mode", "-random", "-ui", "-id",
          fwtest::kTinyUserList, "-d"},
         "", true},
        {{"-namelist_prefix", "XYZ"}, "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        // The command line becomes the case's arguments, then -a, then the tiny run, so the
        // arguments under test are met first.
        args.insert(args.end(), {"-a", anc});
        std::string const out = run(c.status, with_tiny(args));
        // The order is part of the check: unknown arguments are reported while the command line is
        // read, before the namelist notice, and the mask warnings or the fit box error follow it.
        std::string const start = c.warnings + kNoNamelist + c.error;
        ASSERT_EQ(out.substr(0, start.size()), start);
        // With -d other lines stand between the notice and the log, so the record cannot be
        // located by its offset. Only the closing block is checked, from the last "Ran fluxwright"
        // on.
        if (c.debug)
            EXPECT_TRUE(is_closing_block(fwtest::from_last_line(out, "Ran fluxwright"), fwtest::kNormalStatus));
        else
            EXPECT_TRUE(is_run_log(out.substr(start.size()), "", c.status_lines));
    }
}

TEST_F(ProgramTest, UnknownNamelistLabelsAreWarnedAboutAndTheRunGoesOn)
{
    // Found in review: a misspelled label (the sigma list's, here) or a
    // missing comma dropped a parameter without a word.
    write_file(dir.file("run.nl"), "&FLUXWRIGHT\n SigmaFileNameList = 's.lst',\n Chi_Threshold = 1\n"
                                   " Max_Number_PS = 1,\n Mask_Value_3 = 1,\n Fitting_Area_X = 7,\n"
                                   " MinimizeFtol =1.0e-7,\n&\n");
    // Chi_Threshold has no comma after its value, so its entry runs on to the next comma and
    // swallows Max_Number_PS. Fitting_Area_X is well formed and must give no warning.
    std::vector<std::string> args = {"-n", "run.nl", "-a", anc};
    std::string const out = run(0, with_tiny(args));
    // The first three warnings follow the order of the file. The one for Mask_Value_3 comes last
    // although its entry stands before MinimizeFtol, since the label is known and is only checked
    // against N_Masks later. The notice about an unspecified namelist is absent because -n names a
    // file.
    std::string const warnings =
        "namelist label \"SigmaFileNameList\" is not known\n"
        "namelist entry of \"Chi_Threshold\" has words after its value, which are not read (is a comma missing?)\n"
        "namelist entry of \"MinimizeFtol\" has no value, which needs blanks around its \"=\"\n"
        "WARNING: Mask_Value_3 is given but N_Masks is 0: it is not used\n";
    ASSERT_EQ(out.substr(0, warnings.size()), warnings);
    EXPECT_TRUE(is_run_log(out.substr(warnings.size()), "", fwtest::kNormalStatus)) << out;
}

TEST_F(ProgramTest, NamelistFailuresEndTheRun)
{
    // A directory given as the namelist gets past opening and fails on reading, so its case
    // expects 0x47 and not the 0x46 of a file that does not exist.
    std::filesystem::create_directory(dir.file("subdir"));
    struct {
        char const* name;
        char const* file; // contents of run.nl, or null for no file
        std::vector<std::string> args;
        std::string line;
        // Used twice: as the exit status and, written as four hex digits, in the expected status
        // line.
        int status;
        std::string kind;
    } const cases[] = {
        {"missing_file", nullptr, {"-n", "missing.nl"},
         "ERROR: FLUXWRIGHT: NameList: XXXXX Error opening file  in missing.nl\n", 0x46, "CANNOT_OPEN_FILE"},
        // Found in review: the name was cut to its first 1024 characters, and
        // a file of that name would have been read.
        {"overlong_name", nullptr, {"-n", std::string(1500, 'n')},
         "ERROR: FLUXWRIGHT: value of -n is longer than 1024 characters  in Namelist_Filename\n", 0x49,
         "OUT_OF_RANGE"},
        {"empty_file", "", {"-n", "run.nl"}, "ERROR: FLUXWRIGHT: NameList: Could not read from file  in run.nl\n",
         0x47, "CANNOT_READ"},
        {"directory", nullptr, {"-n", "subdir"}, "ERROR: FLUXWRIGHT: NameList: Could not read from file  in subdir\n",
         0x47, "CANNOT_READ"},
        {"no_group", "&OTHER\n a = 1,\n&\n", {"-n", "run.nl"},
         "ERROR: FLUXWRIGHT: couldn't read namelist  in run.nl\n", 0x47, "CANNOT_READ"},
        {"group_not_closed", "&FLUXWRIGHT\n Log_Filename = x.log,\n", {"-n", "run.nl"},
         "ERROR: FLUXWRIGHT: couldn't read namelist  in run.nl\n", 0x47, "CANNOT_READ"},
        {"group_name_case", "&fluxwright\n a = 1,\n&\n", {"-n", "run.nl"},
         "ERROR: FLUXWRIGHT: couldn't read namelist  in run.nl\n", 0x47, "CANNOT_READ"},
        {"prefix_not_in_file", "&FLUXWRIGHT\n a = 1,\n&\n", {"-namelist_prefix", "XYZ", "-n", "run.nl"},
         "ERROR: FLUXWRIGHT: couldn't read namelist  in run.nl\n", 0x47, "CANNOT_READ"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the case before, so that a case with a null file really runs without
        // run.nl. Removing a file that does not exist is not an error.
        std::filesystem::remove(dir.file("run.nl"));
        if (c.file)
            write_file(dir.file("run.nl"), c.file);
        std::vector<std::string> args = c.args;
        // The tiny run's options are left out: these runs end in the namelist step, before other
        // inputs matter. The message table is still needed to name the status.
        args.insert(args.end(), {"-a", anc});
        std::string const out = run(c.status, args);
        char code[8];
        // 0x46 becomes "0046", which fits the buffer with its terminator. %X writes capitals while
        // the program prints 0x004b in lower case; the codes here have no letter digits, so a new
        // case with one would need %x.
        std::snprintf(code, sizeof code, "%04X", c.status);
        std::string const status = c.line + "Program : Status Message: 0x" + code + "\n" + c.kind +
                                   " from Function 0x001c: NAMELIST\n";
        // The whole output is compared, so nothing may be printed ahead of the error line.
        EXPECT_TRUE(is_closing_block(out, status));
    }
}

TEST_F(ProgramTest, DashNWithoutNameRunsWithoutNamelist)
{
    std::vector<std::string> args = with_tiny({"-a", anc});
    // Added behind everything else so that no word follows that could be taken for the name. The
    // run reports the absent value and then goes on as if -n had not been given.
    args.push_back("-n");
    std::string const out = run(0, args);
    std::string const start = "FLUXWRIGHT NameList: -n <input_namelist_fname> absent argument\n" + kNoNamelist;
    ASSERT_EQ(out.substr(0, start.size()), start);
    EXPECT_TRUE(is_run_log(out.substr(start.size())));
}

TEST_F(ProgramTest, LogGoesToStandardOutputOrToTheNamedFile)
{
    std::string const to_stdout = run(0, with_tiny({"-a", anc}));
    ASSERT_EQ(to_stdout.substr(0, kNoNamelist.size()), kNoNamelist);
    EXPECT_TRUE(is_run_log(to_stdout.substr(kNoNamelist.size())));

    // Comparing the whole output shows that no part of the log reaches standard output once a file
    // is named.
    EXPECT_EQ(run(0, with_tiny({"-log", "run.log", "-a", anc})), kNoNamelist);
    // Log_Filename is expected as the last entry of the record, so this also shows that the name
    // given was the one recorded.
    EXPECT_TRUE(is_run_log(read_file(dir.file("run.log")), " Log_Filename = run.log\n"));
}

// A log that cannot be written in full fails the run, also a run that would
// have succeeded; a run that failed before ends once, with the log's status
// (0xB0058, exit status 88).
TEST_F(ProgramTest, LogThatCannotBeWrittenFailsTheRun)
{
    // /dev/full can be opened but refuses every write for lack of space, so the failure shows when
    // the log is written and not when it is opened.
    std::string const lost = "ERROR: FLUXWRIGHT: couldn't write file  in /dev/full\n";
    // An exit status keeps the low eight bits of the code: 0xB0058 leaves 0x58, which is 5 * 16 +
    // 8 = 88.
    EXPECT_EQ(run(88, with_tiny({"-log", "/dev/full", "-a", anc})), kNoNamelist + lost);
    // The namelist failure alone would end with 0x46, that is 70. Its message is still printed,
    // but the status of the lost log replaces it.
    EXPECT_EQ(run(88, {"-log", "/dev/full", "-a", anc, "-n", "missing.nl"}),
              "ERROR: FLUXWRIGHT: NameList: XXXXX Error opening file  in missing.nl\n" + lost);

    // The log on standard output, which is a full device or closed: nothing
    // can be printed, the exit status still tells.
    struct {
        char const* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*redirect)();
    } const outputs[] = {
        {"full device",
         [] {
             int const full = ::open("/dev/full", O_WRONLY);
             // dup2 puts the full device in the place of standard output. If the setup fails,
             // abort ends the process by a signal, which cannot be mistaken for the expected exit
             // status 88.
             if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0)
                 std::abort();
         }},
        {"closed", [] { ::close(STDOUT_FILENO); }},
    };
    std::vector<std::string> const args = with_tiny({"-a", anc});
    for (auto const& o : outputs) {
        SCOPED_TRACE(o.name);
        // The redirection has to come before the program is started, which then inherits the
        // changed descriptor. The returned output is not looked at, since nothing can be written
        // to it.
        expect_run_end(88, "", [&] {
            o.redirect();
            fwtest::exec_program(dir, args);
        });
    }
}

TEST_F(ProgramTest, VerboseRunReportsTheLogWriter)
{
    // The log writer reports the log going to standard output, then the
    // parameter record, the decoding of the message and the closing block,
    // and last that it has finished.
    std::string const out = run(0, with_tiny({"-v", "-a", anc}));
    ASSERT_EQ(out.substr(0, kNoNamelist.size()), kNoNamelist);
    std::string const absent = "\nFLUXWRIGHT: absent input filename in Log_Filename\n";
    // The last occurrence is taken, and the text after it is the log. The leading newline in the
    // pattern makes it match at the start of a line.
    std::size_t const at = out.rfind(absent);
    ASSERT_NE(at, std::string::npos) << out;
    std::string const log = out.substr(at + absent.size());
    std::string const decoding = "Decoding messages...\n";
    std::string const finished = "fluxwright: Log Writer finished.\n";
    // The added newline ties the match to a line start and belongs to the end of the record. With
    // the log "a = 1\nDecoding messages...\n", decoding_at is 5, the record is the first 6
    // characters, and the block starts at 6 + 21 = 27.
    std::size_t const decoding_at = log.find("\n" + decoding);
    ASSERT_NE(decoding_at, std::string::npos) << out;
    EXPECT_TRUE(fwtest::is_parameter_record(log.substr(0, decoding_at + 1)));
    std::string const block = log.substr(decoding_at + 1 + decoding.size());
    // Guards the subtractions below, which would wrap for a block shorter than the finishing line.
    ASSERT_GE(block.size(), finished.size());
    EXPECT_EQ(block.substr(block.size() - finished.size()), finished);
    // The finishing line is cut off first, because is_closing_block expects the status lines to be
    // the end of its text.
    EXPECT_TRUE(is_closing_block(block.substr(0, block.size() - finished.size()), fwtest::kNormalStatus));
}

TEST_F(ProgramTest, NamelistGroupNamesTheLogAndTheCommandLineOverridesIt)
{
    ::setenv("FWT_ANC", anc.c_str(), 1);
    // The other group comes first and names a log of its own, so a reader that took the first
    // Log_Filename in the file would be noticed. The ancillary path is set here through a
    // variable, so the runs need no -a.
    write_file(dir.file("run.nl"), "&OTHER\n Log_Filename = 'other.log',\n&END\n"
                                   "&FLUXWRIGHT\n Log_Filename = 'nl.log',\n Ancillary_File_Path = '$FWT_ANC',\n"
                                   "&END\n");
    struct {
        std::vector<std::string> args;
        char const* log;
    } const cases[] = {
        {{"-n", "run.nl"}, "nl.log"},
        {{"-n", "run.nl", "-log", "cli.log"}, "cli.log"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.log);
        // Each case starts without any of the logs, so a file found afterwards was written by that
        // case's run.
        for (char const* name : {"other.log", "nl.log", "cli.log"})
            std::filesystem::remove(dir.file(name));
        // Nothing at all is expected on standard output: the namelist is given, so there is no
        // notice, and the log goes to a file.
        EXPECT_EQ(run(0, with_tiny(c.args)), "");
        // In the second case the record must end with cli.log, so the command line replaces the
        // namelist's value in the record as well as for the output.
        EXPECT_TRUE(is_run_log(read_file(dir.file(c.log)), std::string(" Log_Filename = ") + c.log + "\n"));
        EXPECT_FALSE(std::filesystem::exists(dir.file("other.log")));
    }
    ::unsetenv("FWT_ANC");
}

TEST_F(ProgramTest, AncillaryPathExpandsEnvironmentVariables)
{
    ::setenv("FWT_ANC", anc.c_str(), 1);
    ::setenv("FWT_PARENT", std::filesystem::path(anc).parent_path().c_str(), 1);
    ::unsetenv("FWT_NOT_SET");
    // -vv adds much other output, so these blocks are searched for as substrings rather than
    // compared with the whole text.
    std::string const found = "Ran fluxwright Program : Status Message: 0x0000\n"
                              "Normal exit from Function 0x0000: MAIN_PROGRAM\n";
    // A variable that is not set stays in the path as written, dollar sign included. The run
    // itself succeeded, hence status 0x0000, but the table could not be opened, so the exit status
    // is 255 and the last line names LOG_WRITER.
    std::string const not_found = "FLUXWRIGHT log_writer: Could not open $FWT_NOT_SET/errorcodes.h\n"
                                  "Ran fluxwright Program : Status Message: 0x0000\n"
                                  "Normal exit from Function 0x0000: LOG_WRITER\n";
    struct {
        char const* path;
        int status;
        // A reference to one of the two strings above, which outlive the table.
        std::string const& block;
    } const cases[] = {
        {"$FWT_ANC", 0, found},
        {"$FWT_PARENT/ancillary", 0, found},
        {"$FWT_NOT_SET", 255, not_found},
    };
    // The $FWT_PARENT case shows that a variable name ends at the slash and that the rest of the
    // path is kept; it relies on the ancillary directory being called "ancillary".
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        std::string const out = run(c.status, with_tiny({"-a", c.path, "-vv"}));
        EXPECT_TRUE(contains(out, c.block)) << out;
    }
    EXPECT_TRUE(contains(run(0, with_tiny({"-a", "$FWT_ANC", "-vv"})), "expand enviroment var: " + anc + "\n"));
    ::unsetenv("FWT_ANC");
    ::unsetenv("FWT_PARENT");
}

// An installation made by `cmake --install` and then moved elsewhere: its
// program, given no ancillary directory and run where there is no message
// table, decodes its status through the table installed with it (it ended
// with 255 and "Could not open ./errorcodes.h"); a table in the current
// directory comes first, and one given with -a overrides both.
TEST_F(ProgramTest, InstalledProgramFindsTheMessageTableInstalledWithIt)
{
    // Kept apart from dir, which stays the working directory of the runs and must hold no table
    // unless a case puts one there.
    TempDir place;
    std::string const prefix = place.file("prefix");
    // Both output streams go to install.txt, so that a failed installation can show its messages
    // in the assertion below.
    std::string const install = fwtest::shell_quoted(FW_CMAKE) + " --install " + fwtest::shell_quoted(FW_BINARY_DIR) +
                                " --prefix " + fwtest::shell_quoted(prefix) + " > " +
                                fwtest::shell_quoted(place.file("install.txt")) + " 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << read_file(place.file("install.txt"));
    std::string const moved = place.file("moved");
    // After the rename the prefix no longer exists, so a program that looked for its table under
    // the path it was installed to would find nothing there.
    std::filesystem::rename(prefix, moved);
    for (char const* tool : {"fluxwright", "fluxwright_field", "fluxwright_score"})
        EXPECT_EQ(::access((moved + "/bin/" + tool).c_str(), X_OK), 0) << tool << " is not installed";
    std::string const program = moved + "/bin/fluxwright";

    // Tables that name the normal end after the directory they are in.
    std::string const given = place.file("given");
    std::filesystem::create_directory(given);
    // Code 0x0 gets a different name in each table, and the last line of a normal run prints that
    // name, so the output tells which table was read.
    write_file(given + "/errorcodes.h", "#define GIVEN_DIRECTORY 0x0\n");
    std::string const here_table = "#define CURRENT_DIRECTORY 0x0\n";
    auto normal_end = [](std::string const& name) {
        return "Ran fluxwright Program : Status Message: 0x0000\nNormal exit from Function 0x0000: " + name + "\n";
    };
    // A directory without a table, for showing that a path given with -a is not followed by a
    // search elsewhere: the run ends with 255 even though the installed table is there.
    std::string const empty = place.file("empty");
    std::filesystem::create_directory(empty);
    // This local hides the fixture's run(), so the cases below start the installed program through
    // expect_run_end and exec_in directly.
    std::vector<std::string> const run = tiny();
    auto run_with = [&](std::vector<std::string> args) {
        args.insert(args.end(), run.begin(), run.end());
        return args;
    };
    struct {
        char const* name;
        bool table_here;
        std::vector<std::string> args;
        int status;
        std::string last_lines;
    } const cases[] = {
        {"installed table", false, run, 0, fwtest::kNormalStatus},
        {"table here", true, run, 0, normal_end("CURRENT_DIRECTORY")},
        {"-a", true, run_with({"-a", given}), 0, normal_end("GIVEN_DIRECTORY")},
        {"-a without a table", false, run_with({"-a", empty}), 255,
         "FLUXWRIGHT log_writer: Could not open " + empty + "/errorcodes.h\n" + normal_end("LOG_WRITER")},
        {"usage", false, {}, 75,
         "Program : Status Message: 0x004b\nUSAGE_NO_ARGUMENTS from Function 0x001c: NAMELIST\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the table of the case before; a leftover would come ahead of the installed
        // one and change the name that is printed.
        std::filesystem::remove(dir.file("errorcodes.h"));
        if (c.table_here)
            write_file(dir.file("errorcodes.h"), here_table);
        std::string const out = expect_run_end(c.status, "", [&] { fwtest::exec_in(dir, program, c.args); });
        // The first expected line marks where the block starts, as in is_run_log. For the case
        // with the empty directory that is the "Could not open" line, so this message is checked
        // as part of the block.
        std::string const first = c.last_lines.substr(0, c.last_lines.find('\n') + 1);
        EXPECT_TRUE(is_closing_block(fwtest::from_last_line(out, first), c.last_lines)) << out;
    }
}

} // namespace
