// Run parameters: defaults, namelist and command-line values copied into the
// run globals, user mode, the input-type and mode words, the flux dithering
// range, the parameter record, and the values that end the run.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "run_globals.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fwtest::RunGlobals;

// The globals as the program starts, taken before any test changes them.
RunGlobals const kInitial;

// Fixture for tests of values that end up in process-wide globals. A test sets the namelist text
// and command line with configure, builds a Process, and usually parses it. The constructor and
// Parse both write run globals, so the starting values are put back before and after each test,
// and the order of the tests does not matter.
class RunParametersTest : public fwtest::LibraryTest {
protected:
    void SetUp() override
    {
        // The base class sets up first and tears down last, so the globals are restored while its
        // environment is in place.
        LibraryTest::SetUp();
        kInitial.restore();
    }
    void TearDown() override
    {
        // Restored here as well, so that tests outside this fixture in the same program do not
        // inherit values from the last one here.
        kInitial.restore();
        LibraryTest::TearDown();
    }

    // The namelist group text and the command line of the next object; the
    // log goes to a file and the message table is found.
    void configure(std::string const& namelist, std::vector<std::string> args)
    {
        // Buffer is released with free, so it must hold memory from malloc or strdup, or be null.
        // An empty namelist text becomes a null Buffer, not an empty string.
        std::free(object::Buffer);
        object::Buffer = namelist.empty() ? nullptr : strdup(namelist.c_str());
        // The fixed options go after those of the case. A bare switch at the end of a case, such
        // as -ui, is therefore followed by -log and not by the end of the line.
        args.insert(args.end(), {"-log", log_path(), "-a", fwtest::kAncillaryDir});
        set_args(std::move(args));
    }

    // The run parameters with the program's label triples in the driver's order.
    static std::unique_ptr<Process> make_process()
    {
        return std::make_unique<Process>(
            InputTypeLabel, ModeLabel, DitherPixelFractionLabel, DeblendDitherPixelFractionLabel,
            DitherFluxFractionLabel, SimplexNewFtolLabel, MinimizeFtolLabel, MinimizeFtolSuccessLabel,
            SimplexDeltaLabel, NMaxLabel, NMaxSuccessLabel, UserInputLabel, UserInputTypeLabel, AngularDistLabel,
            UsePhoterrForSNRLabel, GainForSNRLabel, ReadnoiseForSNRLabel, AvgBkgForSNRLabel);
    }

    // Configures, builds and parses the run parameters.
    std::unique_ptr<Process> parsed(std::string const& namelist, std::vector<std::string> const& args)
    {
        // The text and arguments must be in place before the object is built, because the
        // constructor already settles user mode from them.
        configure(namelist, args);
        auto process = make_process();
        process->Parse();
        return process;
    }

    // The lines that the list of the object's record entries writes to a log.
    static std::string record_of(Process& process)
    {
        // A local list keeps these entries out of the run's own InternalOutList, which the
        // overload without an argument fills.
        OutputList list;
        process.AddParameterToOutputList(&list);
        return fwtest::written_to_file([&](FILE* f) { list.FileOutput(f); });
    }

    std::string log_path() const { return dir.file("run.log"); }

    // googletest builds a new fixture object for each test, so the cases of one test share this
    // directory and its log path, while two tests do not.
    fwtest::TempDir dir;
};

// Parse ends the run when no input type is given, so tests about other parameters put this pair on
// their command line.
std::string const kTileMap[] = {"-itype", "tile_map"};

// Puts the input type in front and leaves the given options in their order: {"-nmax", "0"} becomes
// -itype tile_map -nmax 0. The argument is a copy, so the caller's vector keeps its contents.
std::vector<std::string> with_input_type(std::vector<std::string> args)
{
    args.insert(args.begin(), std::begin(kTileMap), std::end(kTileMap));
    return args;
}

// ---- defaults ----

TEST_F(RunParametersTest, DefaultsAreTheInitialGlobalsAndShowAsGivenValues)
{
    // These are exact comparisons without a tolerance: each global must hold the very double that
    // the literal gives.
    EXPECT_EQ(kInitial.dither_pixel, 0.1);
    EXPECT_EQ(kInitial.deblend_dither_pixel, 1.0);
    EXPECT_EQ(kInitial.dither_flux, 0.8);
    EXPECT_EQ(kInitial.simplex_new_ftol, 1.0);
    EXPECT_EQ(kInitial.minimize_ftol, 0.0001);
    EXPECT_EQ(kInitial.minimize_ftol_success, 0.001);
    EXPECT_EQ(kInitial.simplex_delta, 0.25);
    EXPECT_EQ(kInitial.nmax, 50000);
    EXPECT_EQ(kInitial.nmax_success, 0);
    EXPECT_EQ(kInitial.user_input, 0);
    EXPECT_EQ(kInitial.angular_dist, 0.0);
    EXPECT_EQ(kInitial.use_photerr, 0);
    EXPECT_EQ(kInitial.gain, 1.0);
    EXPECT_EQ(kInitial.avgbkg, 0.0);
    EXPECT_EQ(kInitial.readn, 0.0);

    // With no namelist and only the input type on the command line, the values below can come from
    // nothing but the initial globals.
    auto p = parsed("", with_input_type({}));
    // The pairs borrow pointers from p, which has to outlive the loop.
    std::vector<std::pair<DOUBLE*, double>> const doubles = {
        {p->INPUT_DITHER_PIXEL_FRACTION.get(), 0.1}, {p->INPUT_DEBLEND_DITHER_PIXEL_FRACTION.get(), 1.0},
        {p->INPUT_DITHER_FLUX_FRACTION.get(), 0.8},  {p->INPUT_SIMPLEX_NEW_FTOL.get(), 1.0},
        {p->INPUT_MINIMIZE_FTOL.get(), 0.0001},      {p->INPUT_MINIMIZE_FTOL_SUCCESS.get(), 0.001},
        {p->INPUT_SIMPLEX_DELTA.get(), 0.25},        {p->INPUT_GAIN_FOR_SNR.get(), 1.0},
        {p->INPUT_READN_FOR_SNR.get(), 0.0},         {p->INPUT_AVGBKG_FOR_SNR.get(), 0.0},
    };
    for (auto const& [element, value] : doubles) {
        SCOPED_TRACE(element->Label);
        // A default counts as set, just like a value the user gave, so this flag does not tell the
        // two apart.
        EXPECT_EQ(element->set, 1);
        EXPECT_EQ(element->value, value);
    }
    std::vector<std::pair<INTEGER*, int>> const ints = {
        {p->INPUT_NMAX.get(), 50000}, {p->INPUT_NMAX_SUCCESS.get(), 0}, {p->INPUT_USE_PHOTERR_FOR_SNR.get(), 0}};
    for (auto const& [element, value] : ints) {
        SCOPED_TRACE(element->Label);
        EXPECT_EQ(element->set, 1);
        EXPECT_EQ(element->value, value);
    }
    EXPECT_EQ(p->MODE->set, 1);
    EXPECT_TRUE(p->MODE->equal(PRF_MODE));
    // Without a value the neighbour radius is left to the instrument default.
    EXPECT_EQ(p->ANGULAR_DISTANCE->set, 0);
    // User mode was neither switched on nor given in the namelist, and unlike the numeric
    // parameters above its element is then left unset.
    EXPECT_EQ(p->USR_INPUT->set, 0);
    // The global keeps its starting 0.0 when no radius is given, even though the element is unset.
    EXPECT_EQ(ANGULAR_DIST, 0.0);
    EXPECT_EQ(NMAX, 50000);
    EXPECT_EQ(DITHER_FLUX_FRACTION, 0.8);
}

TEST_F(RunParametersTest, WordsAreZeroFilledAndMatchOnlyThemselves)
{
    // The reference binds to the program's own word, so the bytes examined below are those of the
    // global and not of a copy.
    struct Word {
        string& value;
        char const* text;
    };
    Word const words[] = {{TILE_MAP, "tile_map"},
                          {DETECTION_MAP, "detection_map"},
                          {IMAGE_LIST, "image_list"},
                          {PSF_MODE, "psf_mode"},
                          {PRF_MODE, "prf_mode"}};
    for (Word const& w : words) {
        SCOPED_TRACE(w.text);
        // The text length is also the index of the first byte that must be zero: "tile_map" has 8
        // characters, so bytes 8 up to the size of the array are checked, the terminator among
        // them.
        std::size_t const n = std::strlen(w.text);
        EXPECT_EQ(std::string(w.value), w.text);
        EXPECT_TRUE(std::all_of(w.value + n, w.value + sizeof(string), [](char c) { return c == '\0'; }));
    }

    for (char const* type : {"tile_map", "detection_map", "image_list"}) {
        SCOPED_TRACE(type);
        // psf_mode is not the default, so finding it below shows that the option replaced
        // prf_mode.
        auto p = parsed("", {"-itype", type, "-mode", "psf_mode"});
        // The right-hand side is true for one of the three types in each pass, so a word that also
        // matched one of the others would fail.
        EXPECT_EQ(p->INPUT_TYPE->equal(TILE_MAP), std::string(type) == "tile_map");
        EXPECT_EQ(p->INPUT_TYPE->equal(DETECTION_MAP), std::string(type) == "detection_map");
        EXPECT_EQ(p->INPUT_TYPE->equal(IMAGE_LIST), std::string(type) == "image_list");
        EXPECT_TRUE(p->MODE->equal(PSF_MODE));
        EXPECT_FALSE(p->MODE->equal(PRF_MODE));
    }
}

// ---- values from the namelist and the command line ----

struct ValueCase {
    char const* label;
    // Held without its dash, which the test adds: "nmax" becomes -nmax.
    char const* flag;
    // In each case the namelist value, the command-line value and the default are three different
    // numbers, so a wrong source cannot give the expected result by chance.
    char const* namelist_value;
    char const* command_value;
    double from_namelist;
    double from_command;
    // A function and not a stored number, because the global has to be read after Parse has run.
    // Integer globals are widened to double, which is exact, so one comparison serves both kinds.
    std::function<double()> global;
    std::function<double(Process&)> element;
    // Use_Photerr_for_SNR = 3 needs it: that noise model ends the run unless Gain_for_SNR is
    // given. The entry goes into all three sources, also where the tested value comes from the
    // command line alone.
    char const* also_in_namelist; // an entry the value needs beside it
};

// Each parameter is parsed three times: from the namelist, from the command line, and from both
// with different values. The third must give the command-line number, for example 20 and not 1000
// for Max_N_Iteration.
TEST_F(RunParametersTest, NamelistSetsEveryValueAndTheCommandLineWins)
{
    std::vector<ValueCase> const cases = {
        {"DitherPixelFraction", "ditherp", "0.3", "0.05", 0.3, 0.05, [] { return DITHER_PIXEL_FRACTION; },
         [](Process& p) { return p.INPUT_DITHER_PIXEL_FRACTION->value; }, ""},
        {"DeblendDitherPixelFraction", "ditherpb", "2.5", "0.5", 2.5, 0.5,
         [] { return DEBLEND_DITHER_PIXEL_FRACTION; },
         [](Process& p) { return p.INPUT_DEBLEND_DITHER_PIXEL_FRACTION->value; }, ""},
        {"DitherFluxFraction", "ditherf", "0.25", "0.6", 0.25, 0.6, [] { return DITHER_FLUX_FRACTION; },
         [](Process& p) { return p.INPUT_DITHER_FLUX_FRACTION->value; }, ""},
        {"SimplexNewFtol", "snftol", "0.5", "2", 0.5, 2.0, [] { return SIMPLEX_NEW_FTOL; },
         [](Process& p) { return p.INPUT_SIMPLEX_NEW_FTOL->value; }, ""},
        {"MinimizeFtol", "minftol", "1e-05", "0.002", 1e-05, 0.002, [] { return MINIMIZE_FTOL; },
         [](Process& p) { return p.INPUT_MINIMIZE_FTOL->value; }, ""},
        {"MinimizeFtolSuccess", "minftolsuc", "0.01", "0.05", 0.01, 0.05, [] { return MINIMIZE_FTOL_SUCCESS; },
         [](Process& p) { return p.INPUT_MINIMIZE_FTOL_SUCCESS->value; }, ""},
        {"SimplexDelta", "simdelta", "0.1", "0.5", 0.1, 0.5, [] { return SIMPLEX_DELTA; },
         [](Process& p) { return p.INPUT_SIMPLEX_DELTA->value; }, ""},
        {"Max_N_Iteration", "nmax", "1000", "20", 1000, 20, [] { return double(NMAX); },
         [](Process& p) { return double(p.INPUT_NMAX->value); }, ""},
        {"Max_N_Success_Iteration", "nmaxsuc", "300", "7", 300, 7, [] { return double(NMAX_SUCCESS); },
         [](Process& p) { return double(p.INPUT_NMAX_SUCCESS->value); }, ""},
        {"Angular_Distance", "ang", "2.5", "6", 2.5, 6.0, [] { return ANGULAR_DIST; },
         [](Process& p) { return p.ANGULAR_DISTANCE->value; }, ""},
        {"Use_Photerr_for_SNR", "usephoterr", "1", "3", 1, 3, [] { return double(USE_PHOTERR_FOR_SNR); },
         [](Process& p) { return double(p.INPUT_USE_PHOTERR_FOR_SNR->value); }, " Gain_for_SNR = 4,\n"},
        {"Gain_for_SNR", "gainsnr", "4", "0.5", 4.0, 0.5, [] { return GAIN_FOR_SNR; },
         [](Process& p) { return p.INPUT_GAIN_FOR_SNR->value; }, ""},
        {"Readnoise_for_SNR", "readnsnr", "3.5", "10", 3.5, 10.0, [] { return READN_FOR_SNR; },
         [](Process& p) { return p.INPUT_READN_FOR_SNR->value; }, ""},
        {"Avg_Bkg_for_SNR", "avgbkgsnr", "0.2", "7", 0.2, 7.0, [] { return AVGBKG_FOR_SNR; },
         [](Process& p) { return p.INPUT_AVGBKG_FOR_SNR->value; }, ""},
    };
    for (ValueCase const& c : cases) {
        // Builds one line of the namelist group with its leading blank and closing comma, such as
        // " Max_N_Iteration = 1000,".
        std::string const entry = std::string(" ") + c.label + " = " + c.namelist_value + ",\n";
        std::vector<std::string> const command = with_input_type({std::string("-") + c.flag, c.command_value});
        struct Source {
            char const* name;
            std::string namelist;
            std::vector<std::string> args;
            double expected;
        };
        Source const sources[] = {
            {"namelist", entry + c.also_in_namelist, with_input_type({}), c.from_namelist},
            {"command line", c.also_in_namelist, command, c.from_command},
            {"both", entry + c.also_in_namelist, command, c.from_command},
        };
        for (Source const& s : sources) {
            SCOPED_TRACE(std::string(c.label) + " from " + s.name);
            // The "both" pass expects the same number as the "command line" pass before it.
            // Without the restore, a value left in the global would satisfy it even if Parse wrote
            // nothing.
            kInitial.restore();
            auto p = parsed(s.namelist, s.args);
            // The global and the element are separate copies of the value, so both are checked.
            EXPECT_EQ(c.global(), s.expected);
            EXPECT_EQ(c.element(*p), s.expected);
        }
    }
}

// ---- user mode ----

TEST_F(RunParametersTest, UserModeFromTheSwitchOrTheUserInputValue)
{
    struct Case {
        char const* namelist;
        std::vector<std::string> args;
        // A namelist number is kept as it stands, so 2 stays 2, while the switch gives 1 and
        // overrides a namelist 0.
        int user_input;
    };
    Case const cases[] = {
        {"", {}, 0},
        {"", {"-ui"}, 1},
        {"", {"-ui", "0"}, 1}, // the switch counts, whatever follows it
        {" User_Input = 0,\n", {}, 0},
        {" User_Input = 2,\n", {}, 2},
        {" User_Input = 1,\n", {}, 1},
        {" User_Input = 0,\n", {"-ui"}, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "namelist \"" << c.namelist << "\", " << c.args.size() << " arguments");
        kInitial.restore();
        // No input type is given here. The constructor accepts that, since its absence is refused
        // in Parse, which this test does not call.
        configure(c.namelist, c.args);
        make_process(); // settled by the constructor, before Parse
        // The temporary object is already destroyed, so the setting has to live on in the global.
        EXPECT_EQ(USER_INPUT, c.user_input);
    }
}

// ---- input type and mode ----

TEST_F(RunParametersTest, InputTypeAndModeAreReportedWithVerbose)
{
    struct Case {
        std::vector<std::string> args;
        // The whole standard output of one parse with verbose on; the second line has its own
        // wording when the mode was not given.
        std::string printed;
    };
    Case const cases[] = {
        {{"-itype", "tile_map"},
         "FLUXWRIGHT: input  type tile_map\nFLUXWRIGHT: mode is not given, using the default prf_mode\n"},
        {{"-itype", "detection_map", "-mode", "psf_mode"},
         "FLUXWRIGHT: input  type detection_map\nFLUXWRIGHT: mode is psf_mode\n"},
        {{"-itype", "image_list", "-mode", "prf_mode"},
         "FLUXWRIGHT: input  type image_list\nFLUXWRIGHT: mode is prf_mode\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.printed);
        // The same arguments are parsed twice, first silently and then with verbose on, so the
        // lines are tied to the flag and not to the arguments.
        object::Stat.I_Verbose = 0;
        EXPECT_EQ(fwtest::capture_stdout([&] { parsed("", c.args); }), "");
        object::Stat.I_Verbose = 1;
        EXPECT_EQ(fwtest::capture_stdout([&] { parsed("", c.args); }), c.printed);
    }
}

// ---- flux dithering range ----

TEST_F(RunParametersTest, DitherFluxFractionOutsideZeroToOneWarnsAndDithersWithTheDefault)
{
    std::string const warning = "WARNING: DITHER_FLUX_FRACTION should be within the range [0,1]\n"
                                "setting DITHER_FLUX_FRACTION to the default of 0.8\n";
    struct Case {
        char const* given;
        // The value the run dithers with, which differs from the given one when the warning is
        // printed.
        double dithering;
        bool warns;
    };
    // Both ends of the range are accepted. A value outside it is replaced by the default and not
    // moved to the nearest end: -0.1 gives 0.8, not 0, and 1.01 gives 0.8, not 1.
    Case const cases[] = {
        {"1.5", 0.8, true}, {"-0.1", 0.8, true}, {"1.01", 0.8, true},
        {"0", 0.0, false},  {"1", 1.0, false},   {"0.3", 0.3, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.given);
        // Declared outside the lambda so that the object survives the capture and its element and
        // record can be examined afterwards.
        std::unique_ptr<Process> p;
        // The warning is printed without -v too.
        std::string const printed = fwtest::capture_stdout(
            [&] { p = parsed(std::string(" DitherFluxFraction = ") + c.given + ",\n", with_input_type({})); });
        EXPECT_EQ(printed, c.warns ? warning : "");
        EXPECT_EQ(DITHER_FLUX_FRACTION, c.dithering);
        // The element and the record keep the value as it was given.
        EXPECT_EQ(p->INPUT_DITHER_FLUX_FRACTION->value, std::stod(c.given));
        // The newline in the searched text makes it match the complete value: " DitherFluxFraction
        // = 1" alone would also be found in a line that holds 1.01. For a given 1.5 the record
        // says 1.5 although the global holds 0.8.
        EXPECT_NE(record_of(*p).find(std::string(" DitherFluxFraction = ") + c.given + "\n"), std::string::npos);
    }
}

// ---- parameter record ----

std::string const kRecordHead = " Mode = prf_mode\n";
// Kept apart from the mode line because in user mode the Angular_Distance line comes between the
// two. The lines stand in the order in which the record lists them.
std::string const kRecordTuning = " InputType = tile_map\n"
                                  " DitherPixelFraction = 0.1\n"
                                  " DeblendDitherPixelFraction = 1\n"
                                  " DitherFluxFraction = 0.8\n"
                                  " SimplexNewFtol = 1\n"
                                  " MinimizeFtol = 0.0001\n"
                                  " MinimizeFtolSuccess = 0.001\n"
                                  " SimplexDelta = 0.25\n"
                                  " Max_N_Iteration = 50000\n"
                                  " Max_N_Success_Iteration = 0\n";

// The whole record is compared, so a surplus line, a missing one or a changed order fails. The
// radius appears in user mode alone, the gain from noise model 2 on, and read noise and background
// with model 3.
TEST_F(RunParametersTest, RecordHoldsTheValuesInForceAndOnlyThoseThatApply)
{
    struct Case {
        char const* name;
        char const* namelist;
        std::vector<std::string> args;
        std::string record;
    };
    // Several cases give values that must not show up: noise model 1 is given a gain and a read
    // noise, and model 2 a read noise, yet those lines are absent. Model 3 works the other way
    // round: its read noise is not given, and the default 0 is recorded.
    Case const cases[] = {
        {"defaults", "", {}, kRecordHead + kRecordTuning + " Use_Photerr_for_SNR = 0\n"},
        {"radius outside user mode", " Angular_Distance = 2.5,\n", {},
         kRecordHead + kRecordTuning + " Use_Photerr_for_SNR = 0\n"},
        {"user mode with a radius", " Angular_Distance = 2.5,\n", {"-ui"},
         kRecordHead + " Angular_Distance = 2.5\n" + kRecordTuning + " Use_Photerr_for_SNR = 0\n"},
        // The radius in force is recorded, also when the first image's
        // instrument gives it (issue 27: not recorded when not given).
        {"user mode without a radius", "", {"-ui"},
         kRecordHead + " Angular_Distance = 0\n" + kRecordTuning + " Use_Photerr_for_SNR = 0\n"},
        {"noise model 1", " Gain_for_SNR = 4,\n Readnoise_for_SNR = 3,\n", {"-usephoterr", "1"},
         kRecordHead + kRecordTuning + " Use_Photerr_for_SNR = 1\n"},
        {"noise model 2", " Gain_for_SNR = 4,\n Readnoise_for_SNR = 3,\n", {"-usephoterr", "2"},
         kRecordHead + kRecordTuning + " Use_Photerr_for_SNR = 2\n Gain_for_SNR = 4\n"},
        {"noise model 3", " Gain_for_SNR = 4,\n Avg_Bkg_for_SNR = 0.5,\n", {"-usephoterr", "3"},
         kRecordHead + kRecordTuning +
             " Use_Photerr_for_SNR = 3\n Gain_for_SNR = 4\n Readnoise_for_SNR = 0\n Avg_Bkg_for_SNR = 0.5\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The third case leaves 2.5 in ANGULAR_DIST and user mode on; the fourth expects a radius
        // of 0, so it has to start from the initial globals.
        kInitial.restore();
        auto p = parsed(c.namelist, with_input_type(c.args));
        EXPECT_EQ(record_of(*p), c.record);
    }
}

TEST_F(RunParametersTest, RunRecordGetsTheSameEntriesWithTheirTypes)
{
    // User_Input = 3 turns on user mode from the namelist, which brings the Angular_Distance line
    // into the record. User_Input has no line of its own there.
    auto p = parsed(" User_Input = 3,\n Angular_Distance = 2,\n", with_input_type({"-mode", "psf_mode"}));
    // The overload without an argument adds to the run's InternalOutList, so the output is taken
    // from that list below.
    p->AddParameterToOutputList();
    std::string const table =
        fwtest::written_to_file([](FILE* f) { object::Stat.InternalOutList.TableOutput(f); });
    // Header lines of a table carry a type word before the name. Reals are also written
    // differently from the plain record: 0.0001 appears here as 1e-04.
    EXPECT_EQ(table, "\\char Mode = psf_mode\n"
                     "\\float Angular_Distance = 2\n"
                     "\\char InputType = tile_map\n"
                     "\\float DitherPixelFraction = 0.1\n"
                     "\\float DeblendDitherPixelFraction = 1\n"
                     "\\float DitherFluxFraction = 0.8\n"
                     "\\float SimplexNewFtol = 1\n"
                     "\\float MinimizeFtol = 1e-04\n"
                     "\\float MinimizeFtolSuccess = 0.001\n"
                     "\\float SimplexDelta = 0.25\n"
                     "\\int Max_N_Iteration = 50000\n"
                     "\\int Max_N_Success_Iteration = 0\n"
                     "\\int Use_Photerr_for_SNR = 0\n");
}

// ---- the main loop's Chi2_Improvement ----

TEST_F(RunParametersTest, Chi2ImprovementDefaultsToOneAndIsNotRecorded)
{
    struct Case {
        char const* namelist;
        std::vector<std::string> args;
        // The namelist value beats the default of 1, and the command line beats the namelist: 2.5
        // with -chi2_impr 0.5 gives 0.5.
        double value;
    };
    Case const cases[] = {
        {"", {}, 1.0},
        {" Chi2_Improvement = 2.5,\n", {}, 2.5},
        {" Chi2_Improvement = 2.5,\n", {"-chi2_impr", "0.5"}, 0.5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.value);
        configure(c.namelist, c.args);
        // The value is read from an object that was not parsed, so no input type is needed. It is
        // checked as the call's result, not through a global.
        EXPECT_EQ(make_process()->ReadChi2Improvement(Chi2ImprovementLabel), c.value);
    }
    // After three reads the run's list is still empty, so reading this value adds no entry to it.
    EXPECT_EQ(fwtest::written_to_file([](FILE* f) { object::Stat.InternalOutList.FileOutput(f); }), "");
}

// ---- values that end the run ----

TEST_F(RunParametersTest, BoundaryValuesAreAccepted)
{
    struct Case {
        char const* namelist;
        std::vector<std::string> args;
    };
    // Tolerances may be zero, as only negative ones are refused. SimplexDelta must be above zero,
    // however small, and one iteration is the least allowed. The gain is checked under noise
    // models 2 and 3 alone, so 0 and -1 pass with models 1 and 0.
    Case const cases[] = {
        {" MinimizeFtol = 0,\n MinimizeFtolSuccess = 0,\n", {}},
        {" SimplexDelta = 1e-06,\n Max_N_Iteration = 1,\n", {}},
        {" Use_Photerr_for_SNR = 1,\n Gain_for_SNR = 0,\n", {}}, // the gain is not used
        {" Use_Photerr_for_SNR = 0,\n Gain_for_SNR = -1,\n", {}},
        {" Max_N_Success_Iteration = 0,\n", {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.namelist);
        kInitial.restore();
        // A refused value ends the process inside this call, so getting to the next line is
        // already part of the check.
        parsed(c.namelist, with_input_type(c.args));
        EXPECT_EQ(object::Stat.I_status, 0);
    }
}

TEST_F(RunParametersTest, RefusedValuesEndTheRunWithTheirLineAndStatus)
{
    struct Case {
        char const* name;
        char const* namelist;
        std::vector<std::string> args;
        // The complete output of the run. The blank before the newline in several messages belongs
        // to the text and must match.
        std::string line;
        int exit_status;
        char const* kind; // as the log names it
    };
    // The status goes with the kind: 0x40 for something not given, 0x41 for a number that has to
    // be above zero, 0x49 for one outside its range and 0x5F for an unknown word. Noise models 2
    // and 3 require a gain from the user: the default of 1.0 does not count, and omitting it is
    // NOT_FOUND, while a gain of 0 is NOT_POSITIVE. Words are compared with case and blanks, so
    // "Tile_map" and "tile_map " are both unknown.
    std::vector<Case> const cases = {
        {"no input type", "", {}, "ERROR: FLUXWRIGHT: input type is not given \n", 0x40, "NOT_FOUND"},
        {"input type in another case", "", {"-itype", "Tile_map"},
         "ERROR: FLUXWRIGHT: input type unknown Tile_map\n", 0x5F, "UNKNOWN_MODE"},
        {"input type with a trailing blank", "", {"-itype", "tile_map "},
         "ERROR: FLUXWRIGHT: input type unknown tile_map \n", 0x5F, "UNKNOWN_MODE"},
        {"unknown mode", "", with_input_type({"-mode", "PRF_mode"}),
         "ERROR: FLUXWRIGHT: unknown mode  PRF_mode\n", 0x5F, "UNKNOWN_MODE"},
        {"noise model 2 without gain", "", with_input_type({"-usephoterr", "2"}),
         "ERROR: FLUXWRIGHT: Gain_for_SNR required for Use_Photerr_for_SNR = 2 or 3 \n", 0x40, "NOT_FOUND"},
        {"noise model 3 without gain", " Use_Photerr_for_SNR = 3,\n", with_input_type({}),
         "ERROR: FLUXWRIGHT: Gain_for_SNR required for Use_Photerr_for_SNR = 2 or 3 \n", 0x40, "NOT_FOUND"},
        {"noise model 4", "", with_input_type({"-usephoterr", "4"}),
         "ERROR: FLUXWRIGHT: Use_Photerr_for_SNR is not 0, 1, 2 or 3 \n", 0x49, "OUT_OF_RANGE"},
        {"noise model -1", " Use_Photerr_for_SNR = -1,\n", with_input_type({}),
         "ERROR: FLUXWRIGHT: Use_Photerr_for_SNR is not 0, 1, 2 or 3 \n", 0x49, "OUT_OF_RANGE"},
        {"gain 0 under noise model 2", " Gain_for_SNR = 0,\n", with_input_type({"-usephoterr", "2"}),
         "ERROR: FLUXWRIGHT: Gain_for_SNR is not positive \n", 0x41, "NOT_POSITIVE"},
        {"negative gain under noise model 3", " Use_Photerr_for_SNR = 3,\n Gain_for_SNR = -2,\n",
         with_input_type({}), "ERROR: FLUXWRIGHT: Gain_for_SNR is not positive \n", 0x41, "NOT_POSITIVE"},
        {"simplex delta 0", "", with_input_type({"-simdelta", "0"}),
         "ERROR: FLUXWRIGHT: SimplexDelta is not positive \n", 0x41, "NOT_POSITIVE"},
        {"negative simplex delta", " SimplexDelta = -0.25,\n", with_input_type({}),
         "ERROR: FLUXWRIGHT: SimplexDelta is not positive \n", 0x41, "NOT_POSITIVE"},
        {"no iteration", "", with_input_type({"-nmax", "0"}),
         "ERROR: FLUXWRIGHT: Max_N_Iteration is not positive \n", 0x41, "NOT_POSITIVE"},
        {"negative tolerance", " MinimizeFtol = -0.0001,\n", with_input_type({}),
         "ERROR: FLUXWRIGHT: MinimizeFtol is negative \n", 0x49, "OUT_OF_RANGE"},
        {"negative tolerance after success", " MinimizeFtolSuccess = -0.001,\n", with_input_type({}),
         "ERROR: FLUXWRIGHT: MinimizeFtolSuccess is negative \n", 0x49, "OUT_OF_RANGE"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing takes place inside the callable, because it ends the run with the status that is
        // expected here.
        std::string const out = fwtest::expect_run_end(c.exit_status, "", [&] { parsed(c.namelist, c.args); });
        // Equality and not a search: the refusal prints its one line and nothing else.
        EXPECT_EQ(out, c.line);
        // The printed line does not carry the kind of error or the function that raised it, so
        // these are looked up in the log. A search is enough there, since the log may hold other
        // lines.
        EXPECT_NE(fwtest::read_file(log_path()).find(std::string(c.kind) + " from Function 0x0026: RUN_PARAMETERS\n"),
                  std::string::npos);
    }
}

TEST_F(RunParametersTest, Chi2ImprovementNotAboveZeroEndsTheRun)
{
    // Zero is refused as well as negative values, unlike the tolerances, where zero is accepted.
    for (char const* namelist : {" Chi2_Improvement = 0,\n", " Chi2_Improvement = -1,\n"}) {
        SCOPED_TRACE(namelist);
        std::string const out = fwtest::expect_run_end(0x41, "", [&] {
            configure(namelist, {});
            // The check belongs to this call: Parse is not run and no input type is given, so the
            // status cannot come from another parameter.
            make_process()->ReadChi2Improvement(Chi2ImprovementLabel);
        });
        EXPECT_EQ(out, "ERROR: FLUXWRIGHT: Chi2_Improvement is not positive \n");
        EXPECT_NE(fwtest::read_file(log_path()).find("NOT_POSITIVE from Function 0x0026: RUN_PARAMETERS\n"),
                  std::string::npos);
    }
}

} // namespace
