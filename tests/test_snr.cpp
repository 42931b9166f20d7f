// Signal-to-noise column of the results table: the noise box and the four
// noise models over one noise image, with and without a coverage map, and
// over per-tile noise images with their offsets, optionally with per-tile
// coverage images; inputs that cannot be used.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "image_test_support.h"
#include "results_table_support.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using image_test::number_key;

double const kNaN = std::numeric_limits<double>::quiet_NaN();
float const kBad = static_cast<float>(BAD_NUMBER); // as the SNR column holds it

// A noise value per pixel: distinct everywhere, so that every box has its own sum.
double noise_value(double base, int x, int y) { return base + 0.1 * x + 0.01 * y; }

// Root of the summed squares of single-precision noise values.
double rss(std::vector<double> const& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += static_cast<double>(static_cast<float>(v)) * static_cast<float>(v);
    return std::sqrt(sum);
}

// The values of the base pattern over columns x0..x1 and rows y0..y1.
std::vector<double> box_values(double base, int x0, int x1, int y0, int y1)
{
    std::vector<double> v;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            v.push_back(noise_value(base, x, y));
    return v;
}

class SignalToNoise : public fwtest::ResultsTableTest {
protected:
    void SetUp() override
    {
        ResultsTableTest::SetUp();
        command_line({});
        table = fwtest::make_results_table(8, 1);
        prf = std::make_unique<PRF_ARRAY>(1);
        prf->CreateArray(1);
        prf->setPRFSize(3, 3);
        prf->Array[0].reset(new double[9]());
        prf->AddBox(0, 1000, 1000, 1, 1);
        prf->setImageSize(1000, 1000);
        set_noise_box(4, 3, 2.5);
        transform = std::make_unique<TwoPlane_Transformation>(RefinePointingLabel, 0);
        transform->PixelRatioX = transform->PixelRatioY = 1.0;
        PointSource::MyTwoPlaneTransform = transform.get();
    }
    void TearDown() override
    {
        box::ImageX = box::ImageY = box::ImageSizeSet = 0;
        ResultsTableTest::TearDown();
    }

    // The PRF's noise box and noise-pixel figure.
    void set_noise_box(int nbx, int nby, double noise_pixels)
    {
        prf->NoiseBoxX[0] = nbx;
        prf->NoiseBoxY[0] = nby;
        prf->NoisePixels[0] = noise_pixels;
    }

    // Sets the command line, with -o for the table.
    void command_line(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-o", dir.file("results.tbl")});
        SetArgs(args);
    }

    // Row r: FIF position, flux (output units) and fit status.
    void set_row(int r, float x, float y, float flux, int status = 1)
    {
        table->fset(x, RESULT_X, r);
        table->fset(y, RESULT_Y, r);
        table->fset(flux, RESULT_FLUX, r);
        table->iset(status, RESULT_STATUS, r);
        table->Total_N_PS = std::max(table->Total_N_PS, r + 1);
    }
    float snr(int r) const { return fwtest::float_cell(*table, RESULT_SNR, r); }

    // A float image of w x h pixels of the pattern `base` (NaN or other
    // values where `edit` puts them), with the keywords given.
    std::string write_noise(std::string const& name, int w, int h, double base,
                            std::vector<image_test::Keyword> const& keys = {},
                            std::function<void(std::vector<double>&)> const& edit = nullptr)
    {
        std::vector<double> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.push_back(noise_value(base, x, y));
        if (edit)
            edit(pixels);
        std::string const path = dir.file(name);
        image_test::write_fits(path, -32, {w, h}, pixels, keys);
        return path;
    }

    std::unique_ptr<MyTableOutputList> table;
    std::unique_ptr<PRF_ARRAY> prf;
    std::unique_ptr<TwoPlane_Transformation> transform;
};

// ---- one noise image ----

// The box around a position (FITS pixel coordinates of the FIF, on whose
// grid the noise image lies; an even side leaning toward the side of its
// pixel the position lies on) and what each noise model makes of it, with
// the flux in the image's units (the table's over the conversion factor).
// Found in review: the position was truncated, one pixel off for half the
// positions.
TEST_F(SignalToNoise, NoiseModelsOverTheBoxOfOneNoiseImage)
{
    std::string const noise = write_noise("noise.fits", 20, 12, 1.0);
    command_line({"-noise", noise});
    double const gain = 4.0, readn = 3.0, avgbkg = -2.0, flux = 600.0, F = flux / 2.0;
    struct Case {
        char const* name;
        int mode;
        float x, y;
        double expected;
    };
    // y = 5.2 is row 4 (covering 4.5 to 5.5): rows 3 to 5.
    double const box_10_7 = rss(box_values(1.0, 8, 11, 3, 5));  // x = 10.7, column 10 left of its centre: 8 to 11
    double const box_10_3 = rss(box_values(1.0, 8, 11, 3, 5));  // x = 10.3, column 9 right of its centre: 8 to 11
    double const box_11_2 = rss(box_values(1.0, 9, 12, 3, 5));  // x = 11.2, column 10 right of its centre: 9 to 12
    Case const cases[] = {
        {"mode 1, x = 10.7", 1, 10.7f, 5.2f, F / box_10_7},
        {"mode 1, x = 10.3", 1, 10.3f, 5.2f, F / box_10_3},
        {"mode 1, x = 11.2", 1, 11.2f, 5.2f, F / box_11_2},
        {"mode 0: the pixel at the position", 0, 10.7f, 5.2f, F / (noise_value(1.0, 10, 4) * 2.5)},
        {"mode 0: below the pixel's centre", 0, 10.3f, 5.7f, F / (noise_value(1.0, 9, 5) * 2.5)},
        {"mode 2: photon noise", 2, 10.7f, 5.2f, F / std::sqrt(F / gain + box_10_7 * box_10_7)},
        {"mode 3: photon, read and background noise", 3, 10.7f, 5.2f,
         F / std::sqrt(F / gain + 12 * readn * readn / (gain * gain) + 12 * 2.0 / gain)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        table->Conversion_Factor = 2.0;
        set_row(0, c.x, c.y, static_cast<float>(flux));
        EXPECT_EQ(table->ComputeSNR(NoiseLabel, *prf, c.mode, gain, readn, avgbkg), 0);
        EXPECT_EQ(table->have_snr, 1);
        EXPECT_NEAR(snr(0), c.expected, 1e-5 * c.expected);
    }
}

// Rows without an SNR: a blank or zero noise pixel in the box (except for
// mode 3), a box reaching beyond the image, a flux that is not positive, a
// position off the image. Failure rows are computed like the others.
TEST_F(SignalToNoise, RowsWithoutAnSnrFromOneNoiseImage)
{
    std::string const noise = write_noise("noise.fits", 20, 12, 1.0, {}, [](std::vector<double>& p) {
        p[5 * 20 + 15] = kNaN;
        p[2 * 20 + 15] = 0.0;
    });
    command_line({"-noise", noise});
    struct Case {
        char const* name;
        int mode;
        float x, y, flux;
        int status;
        bool has_snr;
    };
    Case const cases[] = {
        {"blank pixel in the box", 1, 15.5f, 5.5f, 100.0f, 1, false},
        {"blank pixel in the box, mode 2", 2, 15.5f, 5.5f, 100.0f, 1, false},
        {"blank pixel in the box, mode 3", 3, 15.5f, 5.5f, 100.0f, 1, true},
        {"zero pixel in the box", 1, 14.2f, 2.2f, 100.0f, 1, false},
        {"box beyond the image", 1, 1.2f, 5.5f, 100.0f, 1, false},
        {"mode 0 on the first column", 0, 0.6f, 5.5f, 100.0f, 1, true},
        {"mode 0 before the first column", 0, 0.4f, 5.5f, 100.0f, 1, false},
        {"negative flux", 1, 5.5f, 5.5f, -100.0f, 1, false},
        {"zero flux", 3, 5.5f, 5.5f, 0.0f, 1, false},
        {"mode 0 on the last column", 0, 20.4f, 5.5f, 100.0f, 1, true},
        {"off the image", 0, 20.6f, 5.5f, 100.0f, 1, false},
        {"off the image below", 0, -1.0f, 5.5f, 100.0f, 1, false},
        {"failure row with a flux", 1, 5.5f, 5.5f, 100.0f, 0, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        set_row(0, c.x, c.y, c.flux, c.status);
        ASSERT_EQ(table->ComputeSNR(NoiseLabel, *prf, c.mode, 2.0, 1.0, 1.0), 0);
        if (c.has_snr)
            EXPECT_GT(snr(0), 0.0f);
        else
            EXPECT_EQ(snr(0), kBad);
    }
}

// The coverage map divides the gain by the mean positive coverage of the
// row's own box (1 without any); a map of another size is not used.
TEST_F(SignalToNoise, CoverageMapWeightsTheGainOfEachRow)
{
    std::string const noise = write_noise("noise.fits", 20, 12, 1.0);
    std::string const coverage = write_noise("coverage.fits", 20, 12, 0.0, {}, [](std::vector<double>& p) {
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x)
                p[y * 20 + x] = x < 10 ? (x % 2 ? 6.0 : -1.0) : kNaN; // left: 6 and -1 alternate
    });
    std::string const small = write_noise("small.fits", 19, 12, 3.0);
    double const gain = 2.0, flux = 500.0;
    double const left = rss(box_values(1.0, 3, 5, 4, 6)); // at the centre of pixel (4, 5), odd box of 3
    double const right = rss(box_values(1.0, 13, 15, 4, 6));
    set_noise_box(3, 3, 1.0);
    set_row(0, 5.0f, 6.0f, static_cast<float>(flux));
    set_row(1, 15.0f, 6.0f, static_cast<float>(flux));

    command_line({"-noise", noise, "-ic", coverage});
    ASSERT_EQ(table->ComputeSNR(NoiseLabel, *prf, CoverageMapLabel, 2, gain, 0.0, 0.0), 0);
    EXPECT_NEAR(snr(0), flux / std::sqrt(flux / (6.0 * gain) + left * left), 1e-3);
    EXPECT_NEAR(snr(1), flux / std::sqrt(flux / gain + right * right), 1e-3) << "no positive coverage";

    command_line({"-noise", noise, "-ic", small, "-v"});
    object::Stat.I_Verbose = 1;
    std::string const printed = fwtest::capture_stdout(
        [&] { ASSERT_EQ(table->ComputeSNR(NoiseLabel, *prf, CoverageMapLabel, 2, gain, 0.0, 0.0), 0); });
    EXPECT_NE(printed.find("FLUXWRIGHT: coverage map and noise image are of different sizes  in " + small + "\n"),
              std::string::npos)
        << printed;
    EXPECT_NEAR(snr(0), flux / std::sqrt(flux / gain + left * left), 1e-3);
}

// A noise image that is not named or does not open: nothing is done and the
// caller is told.
TEST_F(SignalToNoise, WithoutANoiseImageNothingIsDone)
{
    set_row(0, 5.5f, 5.5f, 100.0f);
    table->fset(7.0f, RESULT_SNR, 0);
    EXPECT_EQ(table->ComputeSNR(NoiseLabel, *prf, 1, 1.0, 0.0, 0.0), 1);
    command_line({"-noise", dir.file("missing.fits")});
    EXPECT_EQ(table->ComputeSNR(NoiseLabel, *prf, 1, 1.0, 0.0, 0.0), 1);
    EXPECT_EQ(table->have_snr, 0);
    EXPECT_EQ(snr(0), 7.0f);
}

// ---- per-tile noise images ----

class TileLists : public SignalToNoise {
protected:
    void SetUp() override
    {
        SignalToNoise::SetUp();
        // Tile 1 holds FIF pixels 1 to 10 in x, tile 2 pixels 9 to 18; both
        // rows 1 to 8.
        tile1 = write_noise("tile1.fits", 10, 8, 2.0, {number_key("OFFSET_X", 0), number_key("OFFSET_Y", 0)});
        tile2 = write_noise("tile2.fits", 10, 8, 5.0, {number_key("OFFSET_X", 8), number_key("OFFSET_Y", 0)});
        list = dir.write("noise.lst", "1 " + tile1 + "\n2   " + tile2 + "\n");
        set_noise_box(3, 3, 2.5);
    }

    // Runs the list form (with the coverage list when given on the command line).
    void compute(int mode, bool with_coverage = false, double gain = 2.0)
    {
        if (with_coverage)
            table->ComputeSNR(NoiseListLabel, *prf, TileCovListLabel, 16, 8, mode, gain, 1.0, 1.0);
        else
            table->ComputeSNR(NoiseListLabel, *prf, 16, 8, mode, gain, 1.0, 1.0);
    }

    std::string tile1, tile2, list;
};

// Each row's pixel is found in the first tile that holds it (FIF position
// rounded, halves toward zero, less the tile's offset and 1); box pixels its
// tile lacks come once each from another tile.
TEST_F(TileLists, RowsAreFoundInTheirTileAndBoxesCompletedFromOthers)
{
    // A third tile over the second one's pixels: a missing box pixel is still
    // taken once.
    std::string const tile3 = write_noise("tile3.fits", 10, 8, 7.0, {number_key("OFFSET_X", 8), number_key("OFFSET_Y", 0)});
    command_line({"-noiselist", dir.write("three.lst", "1 " + tile1 + "\n2 " + tile2 + "\n3 " + tile3 + "\n")});
    set_row(0, 5.3f, 3.4f, 100.0f);  // tile 1 pixel (4, 2): columns 3 to 5
    set_row(1, 10.5f, 3.4f, 100.0f); // rounds to 10: tile 1 pixel 9, the box's column 10 from tile 2
    set_row(2, 10.7f, 3.4f, 100.0f); // rounds to 11: tile 2 pixel 2
    set_row(3, 5.3f, 3.4f, 100.0f, 0);
    set_row(4, 5.3f, 3.4f, 100.0f, -4);
    set_row(5, 30.0f, 3.4f, 100.0f);
    compute(1);
    EXPECT_EQ(table->have_snr, 1);
    std::vector<double> row1 = box_values(2.0, 8, 9, 1, 3);
    for (double v : box_values(5.0, 2, 2, 1, 3))
        row1.push_back(v);
    EXPECT_NEAR(snr(0), 100.0 / rss(box_values(2.0, 3, 5, 1, 3)), 1e-4);
    EXPECT_NEAR(snr(1), 100.0 / rss(row1), 1e-4);
    EXPECT_NEAR(snr(2), 100.0 / rss(box_values(5.0, 1, 3, 1, 3)), 1e-4);
    EXPECT_EQ(snr(3), kBad) << "no fit";
    EXPECT_EQ(snr(4), kBad) << "no valid start";
    EXPECT_EQ(snr(5), kBad) << "in no tile";

    compute(0);
    EXPECT_NEAR(snr(0), 100.0 / (static_cast<float>(noise_value(2.0, 4, 2)) * 2.5), 1e-4) << "a box of 1 pixel";
}

// With converted fluxes the noise is spread over the FIF pixels of an image
// pixel; the box scales with the pixel ratios, whatever their sign.
TEST_F(TileLists, PixelRatiosScaleTheBoxAndTheNoise)
{
    command_line({"-noiselist", list});
    transform->PixelRatioX = -2.0; // an image flipped against the FIF
    transform->PixelRatioY = 2.0;
    set_noise_box(1, 1, 1.0);
    table->Conversion_Factor = 4.0;
    set_row(0, 5.7f, 3.4f, 400.0f); // tile 1 pixel (5, 2); even box of 2: columns 4, 5 and rows 2, 3
    set_row(1, 6.2f, 3.4f, 400.0f); // tile 1 pixel (5, 2): columns 5, 6
    compute(1);
    EXPECT_NEAR(snr(0), 100.0 / (rss(box_values(2.0, 4, 5, 2, 3)) / 4.0), 1e-3);
    EXPECT_NEAR(snr(1), 100.0 / (rss(box_values(2.0, 5, 6, 2, 3)) / 4.0), 1e-3);
}

// The box of the PRF's noise pixels, measured in FIF pixels, has the
// nearest whole number of them per side, and mode 3 counts the nearest whole
// number of image pixels: a pixel-size ratio a little off 1 changes neither.
TEST_F(TileLists, BoxSidesAndPixelCountsAreRoundedToTheNearest)
{
    command_line({"-noiselist", list});
    set_row(0, 5.3f, 3.4f, 100.0f); // tile 1 pixel (4, 2): columns 3 to 5, rows 1 to 3
    struct {
        double ratio;
        int mode;
        double noise;
    } const cases[] = {
        {0.998, 1, rss(box_values(2.0, 3, 5, 1, 3))},     // 2.994 pixels a side: 3, not 2
        {1.002, 3, std::sqrt(100.0 / 2 + 9 * 1.0 / 4 + 9 * 1.0 / 2)}, // 8.96 image pixels: 9, not 8
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.ratio);
        transform->PixelRatioX = transform->PixelRatioY = c.ratio;
        compute(c.mode);
        EXPECT_NEAR(snr(0), 100.0 / c.noise, 1e-4);
    }
}

// Per-tile coverage: the gain of mode 2 divided by the mean coverage of the
// row's box in its tile; a coverage image of another size, or a missing
// one, gives no coverage for its tile.
TEST_F(TileLists, CoverageImagesWeightTheirTiles)
{
    std::string const cov1 = write_noise("cov1.fits", 10, 8, 0.0, {number_key("OFFSET_X", 0), number_key("OFFSET_Y", 0)},
                                         [](std::vector<double>& p) { std::fill(p.begin(), p.end(), 4.0); });
    std::string const cov2 = write_noise("cov2.fits", 9, 8, 0.0, {number_key("OFFSET_X", 8), number_key("OFFSET_Y", 0)},
                                         [](std::vector<double>& p) { std::fill(p.begin(), p.end(), 4.0); });
    set_row(0, 5.3f, 3.4f, 100.0f);
    set_row(1, 15.3f, 3.4f, 100.0f); // tile 2 pixel (6, 2)
    double const gain = 2.0;
    double const in1 = rss(box_values(2.0, 3, 5, 1, 3));
    double const in2 = rss(box_values(5.0, 5, 7, 1, 3));

    std::string const covlist = dir.write("cov.lst", "1 " + cov1 + "\n2 " + cov2 + "\n");
    command_line({"-noiselist", list, "-iclist", covlist, "-v"});
    object::Stat.I_Verbose = 1;
    std::string printed = fwtest::capture_stdout([&] { compute(2, true, gain); });
    EXPECT_NEAR(snr(0), 100.0 / std::sqrt(100.0 / (4.0 * gain) + in1 * in1), 1e-4);
    EXPECT_NEAR(snr(1), 100.0 / std::sqrt(100.0 / gain + in2 * in2), 1e-4);
    EXPECT_NE(printed.find("FLUXWRIGHT: coverage image and noise image are of different sizes  in " + cov2 + "\n"),
              std::string::npos)
        << printed;

    std::string const short_list = dir.write("short.lst", "1 " + cov1 + "\n");
    command_line({"-noiselist", list, "-iclist", short_list, "-v"});
    printed = fwtest::capture_stdout([&] { compute(2, true, gain); });
    EXPECT_NEAR(snr(0), 100.0 / std::sqrt(100.0 / (4.0 * gain) + in1 * in1), 1e-4);
    EXPECT_NEAR(snr(1), 100.0 / std::sqrt(100.0 / gain + in2 * in2), 1e-4);
    EXPECT_NE(printed.find("FLUXWRIGHT: number of coverage images is not equal to the number of noise images  in " +
                           short_list + "\n"),
              std::string::npos)
        << printed;
}

// A tile image without offsets is reported and taken at offset 0.
TEST_F(TileLists, MissingOffsetsCountAsZero)
{
    std::string const bare = write_noise("bare.fits", 10, 8, 2.0);
    command_line({"-noiselist", dir.write("bare.lst", "7 " + bare + "\n"), "-v"});
    object::Stat.I_Verbose = 1;
    set_row(0, 5.3f, 3.4f, 100.0f);
    std::string const printed = fwtest::capture_stdout([&] { compute(1); });
    EXPECT_NE(printed.find("FLUXWRIGHT: key is not found OFFSET_X in " + bare + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("FLUXWRIGHT: key is not found OFFSET_Y in " + bare + "\n"), std::string::npos) << printed;
    EXPECT_NEAR(snr(0), 100.0 / rss(box_values(2.0, 3, 5, 1, 3)), 1e-4);
}

// Lists that cannot be used: nothing is computed.
TEST_F(TileLists, UnusableListsComputeNothing)
{
    struct Case {
        char const* name;
        std::vector<std::string> args;
        bool with_coverage;
        std::string printed;
    };
    std::string const no_path = dir.write("nopath.lst", "1 " + tile1 + "\n2\n");
    std::string const missing = dir.write("missing.lst", "1 " + dir.file("absent.fits") + "\n");
    Case const cases[] = {
        {"no list", {}, false, ""},
        {"a line without a path", {"-noiselist", no_path}, false,
         "FLUXWRIGHT: no image path on line 2 in " + no_path + "\n"},
        {"an image that does not open", {"-noiselist", missing}, false,
         "FLUXWRIGHT: couldn't open FITS file   in " + dir.file("absent.fits") + "\n"},
        {"a coverage image that does not open", {"-noiselist", list, "-iclist", missing}, true,
         "FLUXWRIGHT: couldn't open FITS file   in " + dir.file("absent.fits") + "\n"},
    };
    set_row(0, 5.3f, 3.4f, 100.0f);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("-v");
        command_line(args);
        object::Stat.I_Verbose = 1;
        table->fset(7.0f, RESULT_SNR, 0);
        std::string const printed = fwtest::capture_stdout([&] { compute(1, c.with_coverage); });
        EXPECT_EQ(table->have_snr, 0);
        EXPECT_EQ(snr(0), 7.0f);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
}

// With -d a row whose noise or flux gives no SNR prints its tile and pixel.
TEST_F(TileLists, DebugLinesOfARowWithoutSnr)
{
    command_line({"-noiselist", list});
    object::Stat.I_Debug = 1;
    set_row(0, 5.3f, 3.4f, -3.0f);
    std::string const printed = fwtest::capture_stdout([&] { compute(1); });
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "index = 1, noise = %f, noisepixel = 2.500000  xx0 = 4, yy0 = 2, x_for_snr = 16, y_for_snr = 8, "
                  "flux = -3.000000\n",
                  static_cast<double>(static_cast<float>(noise_value(2.0, 4, 2))));
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(snr(0), kBad);
}

} // namespace
