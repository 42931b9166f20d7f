// Loading of the PRF model from PRF and PSF map tables: images, variances,
// regions with their one-pixel origin shift, the lookups that result, the
// parameter record, and the failures that end the run.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "image_test_support.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string fixture(std::string const& name) { return std::string(FW_TEST_DATA) + "/prf_loading/" + name; }

// w x h values offset + 0, offset + 1, ... in element order.
std::vector<double> indexed(int w, int h, double offset)
{
    std::vector<double> v(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = offset + static_cast<double>(i);
    return v;
}

std::vector<double> samples(double const* p, int n) { return std::vector<double>(p, p + n); }

// Each value divided by d.
std::vector<double> divided(std::vector<double> v, double d)
{
    for (double& x : v)
        x /= d;
    return v;
}

enum class Mode { PRF, PSF };

// Runs in the test's temporary directory, where the images that the map
// tables name by relative paths are written:
//   prf_1.fits    3 x 3, every pixel 1
//   prf_2.fits    3 x 3, pixels 1 .. 9 in element order
//   sigma_1.fits  3 x 3, every pixel 2
//   sigma_2.fits  3 x 3, pixels 0 .. 8 in element order
//   psf_1.fits    5 x 5, every pixel 1
//   psf_2.fits    5 x 5, 0 but pixel (3, 3), which is 4
class PrfLoadingTest : public image_test::LibraryState {
protected:
    void SetUp() override
    {
        LibraryState::SetUp();
        reset_regions();
        ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        write("prf_1.fits", 3, std::vector<double>(9, 1.0));
        write("prf_2.fits", 3, indexed(3, 3, 1.0));
        write("sigma_1.fits", 3, std::vector<double>(9, 2.0));
        write("sigma_2.fits", 3, indexed(3, 3, 0.0));
        write("psf_1.fits", 5, std::vector<double>(25, 1.0));
        std::vector<double> hot(25, 0.0);
        hot[3 * 5 + 3] = 4.0;
        write("psf_2.fits", 5, hot);
    }
    void TearDown() override
    {
        EXPECT_EQ(::chdir(cwd_), 0);
        reset_regions();
        LibraryState::TearDown();
    }
    static void reset_regions() { box::ImageX = box::ImageY = box::ImageSizeSet = 0; }

    // A model of the driver's level with both resampling factors, loaded from
    // the map table `map` in the mode; map "" names no table.
    std::unique_ptr<PRF_ARRAY> load(Mode mode, std::string const& map, int factor)
    {
        std::vector<std::string> args = {"-prfXre", std::to_string(factor), "-prfYre", std::to_string(factor)};
        if (!map.empty())
            args.insert(args.end(), {mode == Mode::PRF ? "-prfi" : "-psfi", map});
        SetArgs(args);
        auto model = std::make_unique<PRF_ARRAY>(PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, 1);
        model->Parse();
        if (mode == Mode::PRF)
            Read_PRF(*model);
        else
            Read_PSF(*model);
        return model;
    }

    // The run's parameter record as table keyword lines.
    static std::string record()
    {
        return fwtest::written_to_file([](FILE* f) { object::Stat.InternalOutList.TableOutput(f); });
    }

private:
    void write(std::string const& name, int side, std::vector<double> const& values)
    {
        image_test::write_fits(dir.file(name), -32, {side, side}, values);
    }

    char cwd_[PATH_MAX] = {};
};

// A local position and the index of the PRF expected there.
struct Lookup {
    double x;
    double y;
    int prf;
};

// Index of the PRF that the model looks up at a position; -1 for none.
int prf_index(PRF_ARRAY& model, double x, double y)
{
    double const* p = model.getArray(x, y);
    for (int n = 0; n < model.N_Input_PRF; ++n)
        if (p && p == model.Array[n].get())
            return n;
    return -1;
}

void expect_lookups(PRF_ARRAY& model, std::vector<Lookup> const& lookups)
{
    for (Lookup const& l : lookups)
        EXPECT_EQ(prf_index(model, l.x, l.y), l.prf) << "at (" << l.x << ", " << l.y << ")";
}

// The model holds n PRFs of 3 x 3 samples, on the 8 x 6 detector of every
// fixture map.
::testing::AssertionResult holds_3x3_prfs_on_8x6(PRF_ARRAY const& model, int n)
{
    if (model.N_Input_PRF == n && model.PRF_X == 3 && model.PRF_Y == 3 && box::ImageSizeSet && box::ImageX == 8 &&
        box::ImageY == 6)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << model.N_Input_PRF << " PRFs of " << model.PRF_X << " x " << model.PRF_Y
                                         << " on " << box::ImageX << " x " << box::ImageY;
}

// ---- loading ----

TEST_F(PrfLoadingTest, PrfMapLoadsNormalisedPrfsVariancesAndShiftedRegions)
{
    std::string const map = fixture("two_regions_prf.tbl");
    auto model = load(Mode::PRF, map, 1);

    ASSERT_TRUE(holds_3x3_prfs_on_8x6(*model, 2));
    // Normalised: with factor 1 every sample is on the one-phase grid.
    EXPECT_EQ(samples(model->Array[0].get(), 9), std::vector<double>(9, 1.0 / 9));
    EXPECT_EQ(samples(model->Array[1].get(), 9), divided(indexed(3, 3, 1.0), 45.0));
    // The variances (the squared sigma images) go with their samples: divided
    // by the square of the same sum.
    ASSERT_EQ(model->haveSigma, 1);
    EXPECT_EQ(samples(model->SigmaArray[0].get(), 9), divided(std::vector<double>(9, 4.0), 81.0));
    EXPECT_EQ(samples(model->SigmaArray[1].get(), 9),
              divided(std::vector<double>{0, 1, 4, 9, 16, 25, 36, 49, 64}, 2025.0));

    // Each row's origin is one less than the map says: PRF 1's first region,
    // the map's columns 1-4, covers the local columns [-1, 3), so local
    // column 3 (the map's column 4) already belongs to PRF 2, and the map's
    // row 3 (local [2, 3)) to PRF 1's second region.
    expect_lookups(*model,
                   {{0.5, 0.5, 0},
                    {2.99, 0.5, 0},
                    {3.0, 0.5, 1},
                    {6.5, 1.99, 1},
                    {6.5, 2.0, 0},
                    {2.5, 5.5, 0},  // above the detector: pulled to its last row
                    {7.5, 5.5, 0},
                    {-3.0, -3.0, 0}}); // below it: pulled to 0
    EXPECT_EQ(model->getSigmaArray(3.0, 0.5), model->SigmaArray[1].get());
    EXPECT_EQ(model->getSigmaArray(2.5, 0.5), model->SigmaArray[0].get());

    EXPECT_EQ(record(), "\\char PRF_Map = " + map +
                            "\n\\char PRF_Filename_1 = prf_1.fits\n\\char PRF_Filename_2 = prf_2.fits\n"
                            "\\char PRFSigma_Filename_1 = sigma_1.fits\n"
                            "\\char PRFSigma_Filename_2 = sigma_2.fits\n");
}

TEST_F(PrfLoadingTest, PsfMapMakesPrfsWithoutNormalisingThemOrReadingVariances)
{
    std::string const map = fixture("psf_map.tbl");
    auto model = load(Mode::PSF, map, 2);

    ASSERT_TRUE(holds_3x3_prfs_on_8x6(*model, 2));
    // Each sample is a 2 x 2 box of the unit-sum PSF; normalising the
    // one-phase grid (the central sample alone) would have made them 1.
    double box_sum = 0.0;
    for (int i = 0; i < 4; ++i)
        box_sum += static_cast<double>(1.0f / 25.0f);
    EXPECT_EQ(samples(model->Array[0].get(), 9), std::vector<double>(9, box_sum));
    // The PSF's one bright pixel, in its far corner box, is the first sample.
    EXPECT_EQ(samples(model->Array[1].get(), 9), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(model->haveSigma, 0);
    EXPECT_EQ(model->getSigmaArray(0.5, 0.5), nullptr);

    expect_lookups(*model, {{0.5, 0.5, 0}, {2.99, 5.5, 0}, {3.0, 0.5, 1}, {7.5, 5.5, 1}});

    EXPECT_EQ(record(), "\\char PSF_Map = " + map +
                            "\n\\char PSF_Filename_1 = psf_1.fits\n\\char PSF_Filename_2 = psf_2.fits\n");
}

TEST_F(PrfLoadingTest, TenPrfsAreNamedUpToTwoDigitsAndAFileNamedTwiceIsReadTwice)
{
    std::string const map = fixture("ten_prfs.tbl");
    auto model = load(Mode::PRF, map, 1);

    ASSERT_TRUE(holds_3x3_prfs_on_8x6(*model, 10));
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(samples(model->Array[n].get(), 9), std::vector<double>(9, 1.0 / 9)) << "PRF " << n + 1;
    EXPECT_EQ(samples(model->Array[9].get(), 9), divided(indexed(3, 3, 1.0), 45.0));
    EXPECT_EQ(model->haveSigma, 0);
    EXPECT_EQ(model->getSigmaArray(4.0, 3.0), nullptr);
    expect_lookups(*model, {{0.5, 0.5, 9}, {4.0, 3.0, 9}, {7.5, 5.5, 9}});

    std::string expected = "\\char PRF_Map = " + map + "\n";
    for (int n = 1; n <= 10; ++n)
        expected += "\\char PRF_Filename_" + std::to_string(n) + " = " + (n < 10 ? "prf_1" : "prf_2") + ".fits\n";
    EXPECT_EQ(record(), expected);
}

// ---- failures that end the run ----

// A map table: the keyword lines, a column header (names and types), and
// rows of five numbers in the header's column order.
std::string map_table(std::vector<std::string> const& keywords, std::vector<std::array<int, 5>> const& rows,
                      std::string const& header = "|  PRFNum|  NAXIS1|  NAXIS2| PRFPos1| PRFPos2|\n"
                                                  "|     int|     int|     int|     int|     int|\n")
{
    std::string text;
    for (std::string const& k : keywords)
        text += k + "\n";
    text += header;
    for (auto const& row : rows) {
        for (int v : row) {
            std::string cell = std::to_string(v);
            text += std::string(9 - cell.size(), ' ') + cell;
        }
        text += "\n";
    }
    return text;
}

// The keywords of a valid map of one 3 x 3 PRF (or 5 x 5 PSF) on an 8 x 6
// detector, with `line` (a keyword line) put in place of the line for
// keyword `replaced`, or added when nothing is replaced; an empty line drops
// the replaced one.
std::vector<std::string> keywords(Mode mode, std::string const& replaced = "", std::string const& line = "")
{
    std::vector<std::string> const base =
        mode == Mode::PRF
            ? std::vector<std::string>{"\\int Number_PRF = 1", "\\char PRF_Filename_1 = prf_1.fits",
                                       "\\int ImageX = 8", "\\int ImageY = 6"}
            : std::vector<std::string>{"\\int Number_PSF = 1", "\\char PSF_Filename_1 = psf_1.fits",
                                       "\\int ImageX = 8", "\\int ImageY = 6"};
    std::vector<std::string> out;
    bool done = replaced.empty();
    for (std::string const& k : base) {
        if (!done && k.find(" " + replaced + " ") != std::string::npos) {
            done = true;
            if (!line.empty())
                out.push_back(line);
        } else {
            out.push_back(k);
        }
    }
    if (replaced.empty() && !line.empty())
        out.push_back(line);
    return out;
}

std::vector<std::array<int, 5>> const kWholeDetector = {{1, 8, 6, 1, 1}};

// A map of the mode's keywords with one row in columns wide enough for any int.
std::string wide_row(Mode mode, std::array<int, 5> const& row)
{
    std::string text = map_table(keywords(mode), {},
                                 "|     PRFNum|     NAXIS1|     NAXIS2|    PRFPos1|    PRFPos2|\n"
                                 "|        int|        int|        int|        int|        int|\n");
    for (int v : row) {
        std::string const cell = std::to_string(v);
        text += std::string(12 - cell.size(), ' ') + cell;
    }
    return text + "\n";
}

TEST_F(PrfLoadingTest, FailuresEndTheRunWithTheirLineAndStatus)
{
    struct Case {
        char const* name;
        Mode mode;
        std::string table; // "" : the map is named but no file is written; "-": no map is named
        std::string lines; // the first lines printed; "%MAP%" stands for the map's path
        int exit_status;
        char const* group; // as the log names it
    };
    auto prf = [](std::string const& replaced, std::string const& line) {
        return map_table(keywords(Mode::PRF, replaced, line), kWholeDetector);
    };
    std::string const not_positive = "ERROR: FLUXWRIGHT: value is not a positive integer for ";
    std::vector<Case> const cases = {
        {"PRF map not named", Mode::PRF, "-", "ERROR: FLUXWRIGHT: missing input filename  in PRF_Map\n", 0x57,
         "0x0025: FILENAME_PARAMETER"},
        {"PSF map not named", Mode::PSF, "-", "ERROR: FLUXWRIGHT: missing input filename  in PSF_Map\n", 0x57,
         "0x0025: FILENAME_PARAMETER"},
        {"map file missing", Mode::PRF, "",
         "Error in opening input file \nERROR: FLUXWRIGHT: couldn't open an vetr table  in %MAP%\n", 0x46,
         "0x002b: TABLE_INPUT_OPEN"},
        {"column missing", Mode::PRF,
         map_table(keywords(Mode::PRF), {},
                   "|  PRFNum|  NAXIS1|  NAXIS2| PRFPos1|\n|     int|     int|     int|     int|\n"),
         "ERROR: FLUXWRIGHT: couldn't find column PRFPos2 in %MAP%\n", 0x40, "0x0030: TABLE_COLUMN_DATA"},
        {"column of doubles", Mode::PRF,
         map_table(keywords(Mode::PRF), kWholeDetector,
                   "|  PRFNum|  NAXIS1|  NAXIS2| PRFPos1| PRFPos2|\n|  double|     int|     int|     int|     int|\n"),
         "ERROR: FLUXWRIGHT: the data type in this column is not integer  in %MAP%\n", 0x55,
         "0x002f: TABLE_COLUMN_READ"},
        {"no rows", Mode::PRF, map_table(keywords(Mode::PRF), {}),
         "ERROR: FLUXWRIGHT: map table has no rows  in %MAP%\n", 0x40, "0x0002: LOAD_PRF_PSF"},
        {"Number_PRF missing", Mode::PRF, prf("Number_PRF", ""),
         "ERROR: FLUXWRIGHT: couldn't read  Number_PRF in %MAP%\n", 0x47, "0x0048: TABLE_INPUT_KEYWORDS"},
        {"Number_PRF 0", Mode::PRF, prf("Number_PRF", "\\int Number_PRF = 0"),
         not_positive + "Number_PRF in %MAP%\n", 0x41, "0x0002: LOAD_PRF_PSF"},
        {"Number_PRF negative", Mode::PRF, prf("Number_PRF", "\\Number_PRF = -2 / none"),
         not_positive + "Number_PRF in %MAP%\n", 0x41, "0x0002: LOAD_PRF_PSF"},
        {"Number_PRF a word", Mode::PRF, prf("Number_PRF", "\\Number_PRF = two"),
         not_positive + "Number_PRF in %MAP%\n", 0x41, "0x0002: LOAD_PRF_PSF"},
        {"Number_PRF a fraction", Mode::PRF, prf("Number_PRF", "\\Number_PRF = 1.5"),
         not_positive + "Number_PRF in %MAP%\n", 0x41, "0x0002: LOAD_PRF_PSF"},
        {"Number_PRF beyond int", Mode::PRF, prf("Number_PRF", "\\int Number_PRF = 4294967297"),
         not_positive + "Number_PRF in %MAP%\n", 0x41, "0x0002: LOAD_PRF_PSF"},
        {"Number_PSF 0", Mode::PSF,
         map_table(keywords(Mode::PSF, "Number_PSF", "\\int Number_PSF = 0"), kWholeDetector),
         not_positive + "Number_PSF in %MAP%\n", 0x41, "0x0002: LOAD_PRF_PSF"},
        {"PRF name with a leading zero", Mode::PRF,
         prf("PRF_Filename_1", "\\char PRF_Filename_01 = prf_1.fits"),
         "ERROR: FLUXWRIGHT: couldn't read  PRF_Filename_1 in %MAP%\n", 0x47, "0x0048: TABLE_INPUT_KEYWORDS"},
        {"count far beyond the names given", Mode::PRF, prf("Number_PRF", "\\int Number_PRF = 2000000000"),
         "ERROR: FLUXWRIGHT: couldn't read  PRF_Filename_2 in %MAP%\n", 0x47, "0x0048: TABLE_INPUT_KEYWORDS"},
        {"PSF name missing", Mode::PSF,
         map_table(keywords(Mode::PSF, "Number_PSF", "\\int Number_PSF = 2"), kWholeDetector),
         "ERROR: FLUXWRIGHT: couldn't read  PSF_Filename_2 in %MAP%\n", 0x47, "0x0048: TABLE_INPUT_KEYWORDS"},
        {"PRF file missing", Mode::PRF, prf("PRF_Filename_1", "\\char PRF_Filename_1 = no_such_prf.fits"),
         "ERROR: FLUXWRIGHT: couldn't open FITS file   in no_such_prf.fits\n", 104, "0x001e: FITS_FILE_ACCESS"},
        {"HaveSigma 0 still announces variances", Mode::PRF, prf("", "\\char HaveSigma = 0"),
         "ERROR: FLUXWRIGHT: couldn't read  PRFSigma_Filename_1 in %MAP%\n", 0x47, "0x0048: TABLE_INPUT_KEYWORDS"},
        {"ImageX missing", Mode::PRF, prf("ImageX", ""), "ERROR: FLUXWRIGHT: couldn't read  ImageX in %MAP%\n",
         0x47, "0x0048: TABLE_INPUT_KEYWORDS"},
        {"ImageY a word", Mode::PRF, prf("ImageY", "\\ImageY = six"), not_positive + "ImageY in %MAP%\n", 0x41,
         "0x0002: LOAD_PRF_PSF"},
        {"ImageX 0", Mode::PSF, map_table(keywords(Mode::PSF, "ImageX", "\\int ImageX = 0"), kWholeDetector),
         not_positive + "ImageX in %MAP%\n", 0x41, "0x0002: LOAD_PRF_PSF"},
        {"region without columns", Mode::PRF,
         map_table(keywords(Mode::PRF), {{1, 4, 6, 1, 1}, {1, 0, 6, 5, 1}}),
         "ERROR: FLUXWRIGHT: no pixels in the region of data row 2 in %MAP%\n", 0x41, "0x0002: LOAD_PRF_PSF"},
        {"region without rows", Mode::PSF, map_table(keywords(Mode::PSF), {{1, 8, -1, 1, 1}}),
         "ERROR: FLUXWRIGHT: no pixels in the region of data row 1 in %MAP%\n", 0x41, "0x0002: LOAD_PRF_PSF"},
        {"PRF number one too high", Mode::PRF, map_table(keywords(Mode::PRF), {{2, 8, 6, 1, 1}}),
         "ERROR: FLUXWRIGHT: prf number exceeds the max of 1\n", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PRF number 0", Mode::PSF, map_table(keywords(Mode::PSF), {{0, 8, 6, 1, 1}}),
         "ERROR: FLUXWRIGHT: prf number exceeds the max of 1\n", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PRF number the lowest int", Mode::PRF, wide_row(Mode::PRF, {INT_MIN, 8, 6, 1, 1}),
         "ERROR: FLUXWRIGHT: prf number exceeds the max of 1\n", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"region origin the lowest int", Mode::PRF, wide_row(Mode::PRF, {1, 8, 6, INT_MIN, 1}),
         "ERROR: FLUXWRIGHT: PRF region is out of range \n", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"region past the largest int", Mode::PSF, wide_row(Mode::PSF, {1, 8, 6, 1, INT_MAX}),
         "ERROR: FLUXWRIGHT: PRF region is out of range \n", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
    };
    std::string const path = dir.file("map.tbl");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        if (c.table != "" && c.table != "-")
            fwtest::write_file(path, c.table);
        std::string lines = c.lines;
        if (std::size_t at = lines.find("%MAP%"); at != std::string::npos)
            lines.replace(at, 5, path);
        std::string const out =
            fwtest::expect_run_end(c.exit_status, "", [&] { load(c.mode, c.table == "-" ? "" : path, 1); });
        EXPECT_EQ(out.substr(0, lines.size()), lines) << out;
        EXPECT_NE(out.find(std::string("from Function ") + c.group + "\n"), std::string::npos) << out;
    }
}

} // namespace
