// Sky positions and flux units of the results table: RA and Dec of the rows
// through the FIF's world coordinates, their uncertainties from the position
// uncertainties, the limit on their correlation, and the conversion of
// fluxes to micro-janskys from the first image's unit and pixel size.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "header_cards.h"
#include "image_test_support.h"
#include "results_table_support.h"

#include <cfenv>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using image_test::number_key;
using image_test::text_key;

// The FIF of the position tests: 0.54 arcsecond pixels, x pointing west,
// the pixel axes turned by 30 degrees on the sky.
double const kScale = 1.5e-4;
double const kRotation = 30.0 * M_PI / 180.0;

class SkyPositions : public image_test::LibraryState {
protected:
    void SetUp() override
    {
        LibraryState::SetUp();
        SetArgs({"-o", dir.file("results.tbl")});
        table = fwtest::make_results_table(8, 1); // room for 8 rows
        table->do_RA_Dec = 1;
    }

    // Row r with a FIF position and its uncertainties.
    void set_row(int r, float x, float y, float dx, float dy, float dxy)
    {
        table->fset(x, RESULT_X, r);
        table->fset(y, RESULT_Y, r);
        table->fset(dx, RESULT_DELTA_X, r);
        table->fset(dy, RESULT_DELTA_Y, r);
        table->fset(dxy, RESULT_DELTA_XY, r);
        table->Total_N_PS = std::max(table->Total_N_PS, r + 1);
    }

    // The rotated FIF, written as a FITS header and read as the driver reads
    // it; the table keeps its own copy of the record.
    void use_rotated_fif()
    {
        std::string const path = dir.file("fif.fits");
        image_test::write_fits(path, -32, {2000, 1500}, {},
                               {text_key("CTYPE1", "RA---TAN"), text_key("CTYPE2", "DEC--TAN"),
                                number_key("CRVAL1", 150.1), number_key("CRVAL2", 2.2),
                                number_key("CRPIX1", 1000.5), number_key("CRPIX2", 750.5),
                                number_key("CD1_1", -0.000129903810567666), number_key("CD1_2", -7.5e-05),
                                number_key("CD2_1", -7.5e-05), number_key("CD2_2", 0.000129903810567666),
                                number_key("EQUINOX", 2000.0), text_key("RADESYS", "FK5")});
        TwoPlane_Transformation transformation(RefinePointingLabel, 1);
        transformation.InitializeFIF(path.c_str());
        table->mosaic_wcs = transformation.FIF.copy();
        ASSERT_TRUE(table->mosaic_wcs);
    }

    // An unrotated FIF with x pointing west (negative increment), or another
    // projection.
    void use_fif(char const* projection, double scale)
    {
        table->mosaic_wcs = WcsRecord::from_projection(
            {150.0, 2.0, 100.5, 100.5, -scale, scale, 0.0, 200, 200, 2000, 2000.0, projection});
        ASSERT_TRUE(table->mosaic_wcs);
    }

    double ra(int r) const { return table->TblClmn[RESULT_RA].dColumnData[r]; }
    double dec(int r) const { return table->TblClmn[RESULT_DEC].dColumnData[r]; }
    float cell(int column, int r) const { return fwtest::float_cell(*table, column, r); }

    std::unique_ptr<MyTableOutputList> table;
};

// RA and Dec of positions over the rotated FIF and far beyond it, against
// the values an independent implementation of the FITS world coordinates
// (astropy 5.2, all_pix2world with origin 1) gives for the same header.
TEST_F(SkyPositions, RaDecAgreeWithAnIndependentEvaluationOfTheFif)
{
    use_rotated_fif();
    struct Expected {
        float x, y;
        double ra, dec;
    };
    Expected const cases[] = {
        {1000.50f, 750.50f, 150.100000000000, 2.200000000000},
        {1.00f, 1.00f, 150.286185143513, 2.177588108980},
        {2000.25f, 37.75f, 150.023537185818, 2.032428478466},
        {123.50f, 1499.00f, 150.157837069631, 2.363006359839},
        {-3000.00f, 5000.00f, 150.301230068922, 3.051982150643},
    };
    for (int r = 0; r < 5; ++r)
        set_row(r, cases[r].x, cases[r].y, 0.1f, 0.1f, 0.0f);
    table->ComputeRA_Dec(RhoMaxLabel);
    for (int r = 0; r < 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_NEAR(ra(r), cases[r].ra, 1e-9);
        EXPECT_NEAR(dec(r), cases[r].dec, 1e-9);
    }
}

// The position covariance [[dx^2, c], [c, dy^2]] (c = |dxy| dxy) carried to
// the sky by the FIF's pixel axes: the x axis of a pixel points to
// scale * (-cos, -sin) in (RA, Dec), the y axis to scale * (-sin, cos).
TEST_F(SkyPositions, UncertaintiesFollowFromThePixelScaleAndRotation)
{
    struct Case {
        float dx, dy, dxy;
    };
    Case const cases[] = {
        {0.2f, 0.2f, 0.0f},    // round: the same on the sky, uncorrelated
        {0.3f, 1.0e-3f, 0.0f}, // along x: its direction on the sky sets the sign of the RA-Dec term
        {0.3f, 0.1f, 0.05f},
        {0.1f, 0.4f, -0.12f},
    };
    use_rotated_fif();
    for (int r = 0; r < 4; ++r)
        set_row(r, 1000.5f, 750.5f, cases[r].dx, cases[r].dy, cases[r].dxy);
    table->ComputeRA_Dec(RhoMaxLabel);

    double const c = std::cos(kRotation), s = std::sin(kRotation);
    double const x_axis[2] = {-kScale * c, -kScale * s};
    double const y_axis[2] = {-kScale * s, kScale * c};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        double const vx = double(cases[r].dx) * cases[r].dx, vy = double(cases[r].dy) * cases[r].dy;
        double const cxy = std::fabs(double(cases[r].dxy)) * cases[r].dxy;
        auto covariance = [&](int i, int j) {
            return x_axis[i] * x_axis[j] * vx + (x_axis[i] * y_axis[j] + y_axis[i] * x_axis[j]) * cxy +
                   y_axis[i] * y_axis[j] * vy;
        };
        // A correlation beyond 0.9 is brought back to 0.9.
        double const spread = std::sqrt(covariance(0, 0) * covariance(1, 1));
        double const cov = std::copysign(std::fmin(std::fabs(covariance(0, 1)), 0.9 * spread), covariance(0, 1));
        EXPECT_NEAR(cell(RESULT_DELTA_RA, r), std::sqrt(covariance(0, 0)), 1e-6 * kScale);
        EXPECT_NEAR(cell(RESULT_DELTA_DEC, r), std::sqrt(covariance(1, 1)), 1e-6 * kScale);
        EXPECT_NEAR(cell(RESULT_DELTA_RAD, r), std::copysign(std::sqrt(std::fabs(cov)), cov), 1e-6 * kScale);
    }
    EXPECT_GT(cell(RESULT_DELTA_RAD, 1), 1.0e-5f) << "x points south-west: RA and Dec errors go together";
}

// On an unrotated FIF with x pointing west: the errors scale by the pixel
// size, the RA-Dec term changes sign, and the correlation is limited to
// RHO_MAX (0.9, or as given) with its sign kept. Rows without positive
// position errors (failure rows) still get RA and Dec.
TEST_F(SkyPositions, ErrorsOfAFlippedFifAndTheCorrelationLimit)
{
    double const p = 0.000166667;
    float const kBad = static_cast<float>(BAD_NUMBER); // as a float column holds it
    struct Case {
        char const* name;
        std::vector<std::string> args;
        float dx, dy, dxy;
        double delta_ra, delta_dec, delta_rad;
    };
    Case const cases[] = {
        {"scaled, sign changed", {}, 0.3f, 0.2f, 0.1f, 0.3 * p, 0.2 * p, -0.1 * p},
        {"correlation 0.998 limited to 0.9", {}, 0.1f, 0.1f, 0.0999f, 0.1 * p, 0.1 * p, -p * std::sqrt(0.009)},
        {"limit given as 1.0", {"-rhomax", "1.0"}, 0.1f, 0.1f, 0.0999f, 0.1 * p, 0.1 * p, -0.0999 * p},
        {"limit 0.5 from the namelist", {}, 0.3f, 0.2f, -0.2f, 0.3 * p, 0.2 * p, p * std::sqrt(0.5 * 0.06)},
        {"failure row", {}, kBad, kBad, kBad, kBad, kBad, kBad},
        {"no error in y", {}, 0.3f, 0.0f, 0.1f, kBad, kBad, kBad},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-o", dir.file("results.tbl")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SetArgs(args);
        fwtest::set_namelist_text(std::string(c.name).find("namelist") != std::string::npos ? " RHO_MAX = 0.5,\n"
                                                                                            : "");
        use_fif("TAN", p);
        set_row(0, 100.5f, 100.5f, c.dx, c.dy, c.dxy);
        table->ComputeRA_Dec(RhoMaxLabel);
        EXPECT_NEAR(ra(0), 150.0, 1e-9);
        EXPECT_NEAR(dec(0), 2.0, 1e-9);
        EXPECT_NEAR(cell(RESULT_DELTA_RA, 0), c.delta_ra, 1e-6 * p);
        EXPECT_NEAR(cell(RESULT_DELTA_DEC, 0), c.delta_dec, 1e-6 * p);
        EXPECT_NEAR(cell(RESULT_DELTA_RAD, 0), c.delta_rad, 1e-6 * p);
    }
}

// Errors perfectly correlated along a direction that a skewed FIF maps onto
// Dec alone: no spread in RA, so no RA-Dec term, computed without dividing
// by zero (checked with the floating-point traps on, in a child process).
TEST_F(SkyPositions, NoSpreadInRaGivesNoCorrelationWithoutDividingByZero)
{
    std::string const header = HeaderCards()
                                   .integer("NAXIS", 2)
                                   .integer("NAXIS1", 100)
                                   .integer("NAXIS2", 100)
                                   .text("CTYPE1", "RA---TAN")
                                   .text("CTYPE2", "DEC--TAN")
                                   .number("CRVAL1", 150.0)
                                   .number("CRVAL2", 2.0)
                                   .number("CRPIX1", 50.5)
                                   .number("CRPIX2", 50.5)
                                   .number("CD1_1", -1.0e-4)
                                   .number("CD1_2", -1.0e-4)
                                   .number("CD2_1", -1.0e-4)
                                   .number("CD2_2", 1.0e-4)
                                   .number("EQUINOX", 2000.0)
                                   .str();
    table->mosaic_wcs = WcsRecord::from_header(header.c_str());
    ASSERT_TRUE(table->mosaic_wcs);
    set_row(0, 50.5f, 50.5f, 1.0f, 1.0f, -1.0f);
    fwtest::expect_run_end(0, "", [&] {
        feenableexcept(FE_DIVBYZERO | FE_INVALID);
        table->ComputeRA_Dec(RhoMaxLabel);
        fedisableexcept(FE_ALL_EXCEPT);
        if (cell(RESULT_DELTA_RA, 0) != 0.0f || std::fabs(cell(RESULT_DELTA_DEC, 0) - 2.0e-4f) > 1e-10f ||
            cell(RESULT_DELTA_RAD, 0) != 0.0f)
            std::exit(3);
    });
}

// A position beyond the projection has no sky position.
TEST_F(SkyPositions, PositionBeyondTheProjectionHasNoSkyPosition)
{
    use_fif("SIN", 0.01);
    set_row(0, 100.5f, 100.5f, 0.1f, 0.1f, 0.0f);
    set_row(1, 20000.0f, 20000.0f, 0.1f, 0.1f, 0.0f);
    table->ComputeRA_Dec(RhoMaxLabel);
    EXPECT_NEAR(ra(0), 150.0, 1e-9);
    EXPECT_NEAR(cell(RESULT_DELTA_RA, 0), 0.001, 1e-9);
    EXPECT_EQ(ra(1), BAD_NUMBER);
    EXPECT_EQ(dec(1), BAD_NUMBER);
    EXPECT_EQ(cell(RESULT_DELTA_RA, 1), static_cast<float>(BAD_NUMBER));
    EXPECT_EQ(cell(RESULT_DELTA_RAD, 1), static_cast<float>(BAD_NUMBER));
}

// Without sky positions requested nothing is computed, not even without a
// FIF record; requested without one, the run ends.
TEST_F(SkyPositions, OnlyWhenRequestedAndNeverWithoutTheFif)
{
    set_row(0, 1.0f, 1.0f, 0.1f, 0.1f, 0.0f);
    table->do_RA_Dec = 0;
    table->ComputeRA_Dec(RhoMaxLabel);
    EXPECT_EQ(ra(0), 0.0);
    EXPECT_EQ(cell(RESULT_DELTA_RA, 0), 0.0f);

    table->do_RA_Dec = 1;
    std::string const out =
        fwtest::expect_run_end(0x47, "ERROR: FLUXWRIGHT: couldn't initialize wcs structure  in " + dir.file("results.tbl"),
                               [&] { table->ComputeRA_Dec(RhoMaxLabel); });
    EXPECT_NE(out.find("CANNOT_READ from Function 0x0045: TWO_PLANE_TRANSFORMATION"), std::string::npos) << out;
}

// ---- flux units ----

class FluxUnits : public image_test::LibraryState {
protected:
    void SetUp() override
    {
        LibraryState::SetUp();
        SetArgs({"-o", dir.file("results.tbl")});
    }

    // The image list naming a first image with these keywords, open.
    std::unique_ptr<File> image_list(std::vector<image_test::Keyword> const& keys)
    {
        image_test::write_fits(dir.file("first.fits"), -32, {4, 4}, std::vector<double>(16, 1.0), keys);
        auto list = std::make_unique<File>(dir.write("images.lst", dir.file("first.fits") + "\n").c_str(), 2);
        list->Open("r");
        return list;
    }

    // The factor found for a first image with these keywords, and what the
    // search printed.
    struct Found {
        double factor;
        std::string printed;
    };
    Found find(std::vector<image_test::Keyword> const& keys)
    {
        std::unique_ptr<File> const list = image_list(keys);
        auto table = fwtest::make_results_table(1, 1);
        std::string const printed = fwtest::capture_stdout([&] { table->FindConversionFactor(*list); });
        return {table->Conversion_Factor, printed};
    }

    // The last two records of the run's parameter record (those the search
    // adds), as the log writes them.
    static std::string added_records()
    {
        std::string const text =
            fwtest::written_to_file([](FILE* f) { object::Stat.InternalOutList.FileOutput(f); });
        std::size_t const last = text.rfind('\n', text.size() - 2);
        return text.substr(text.rfind('\n', last - 1) + 1);
    }
};

std::vector<image_test::Keyword> with_unit(std::string const& unit, std::vector<image_test::Keyword> keys)
{
    keys.push_back(text_key("BUNIT", unit));
    return keys;
}

std::vector<image_test::Keyword> const kCdelt = {number_key("CDELT1", -0.000166667),
                                                 number_key("CDELT2", 0.000166667)};

// Every surface-brightness unit, exactly as written, gives its factor times
// the pixel area; the records name the factor and micro-janskys.
TEST_F(FluxUnits, EverySurfaceBrightnessUnitConvertsToMicroJansky)
{
    double const area = 0.000166667 * 0.000166667;
    struct Unit {
        char const* bunit;
        double per_square_degree;
    };
    Unit const units[] = {
        {"MJy/sr", 304617408.0},
        {"MJy sr^(-1)", 304617408.0},
        {"MJy sr**(-1)", 304617408.0},
        {"uJy/square_arcsec", 12960000.0},
        {"uJy/arcsec_squared", 12960000.0},
        {"uJy arcsec^(-2)", 12960000.0},
        {"uJy arcsec**(-2)", 12960000.0},
        {"muJy/square_arcsec", 12960000.0},
        {"muJy/arcsec_squared", 12960000.0},
        {"muJy arcsec^(-2)", 12960000.0},
        {"muJy arcsec**(-2)", 12960000.0},
        {"microJy/square_arcsec", 12960000.0},
        {"microJy/arcsec_squared", 12960000.0},
        {"microJy arcsec^(-2)", 12960000.0},
        {"microJy arcsec**(-2)", 12960000.0},
        {"microJy/arcsec^(2)", 12960000.0},
        {"microJy/arcsec**(2)", 12960000.0},
    };
    for (Unit const& u : units) {
        SCOPED_TRACE(u.bunit);
        Found const found = find(with_unit(u.bunit, kCdelt));
        EXPECT_NEAR(found.factor, u.per_square_degree * area, 1e-12 * u.per_square_degree * area);
        EXPECT_EQ(found.printed, "");
        std::ostringstream factor;
        factor << found.factor;
        EXPECT_EQ(added_records(), " Conversion Factor = " + factor.str() + "\n Output Flux Units = microJansky\n");
    }
    EXPECT_NEAR(find(with_unit("MJy/sr", kCdelt)).factor, 8.4616, 1e-4) << "about 8.46 uJy per unit of pixel flux";
}

// A unit that is not of surface brightness (case counts), or none: the
// fluxes stay in the image's units, with a warning.
TEST_F(FluxUnits, OtherUnitsKeepTheImageUnitsWithAWarning)
{
    struct Case {
        char const* name;
        std::vector<image_test::Keyword> keys;
        std::string printed;
    };
    Case const cases[] = {
        {"MJY/SR", with_unit("MJY/SR", kCdelt),
         "Warning, the units MJY/SR are not of surface brightness,\nproceed at your own risk!\n"},
        {"electrons", with_unit("electrons/s", {}),
         "Warning, the units electrons/s are not of surface brightness,\nproceed at your own risk!\n"},
        {"no BUNIT", kCdelt, "Warning, keyword BUNIT is not specified,\nproceed at your own risk!\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Found const found = find(c.keys);
        EXPECT_EQ(found.factor, 1.0);
        EXPECT_EQ(found.printed, c.printed);
        EXPECT_EQ(added_records(), " Conversion Factor = 1\n Output Flux Units = Units of the input image\n");
    }
}

// The pixel area from a CD matrix is its absolute determinant, whatever the
// signs; a matrix written without its zero terms is a legal one.
TEST_F(FluxUnits, PixelAreaFromTheCdMatrix)
{
    double const s = 2.0e-4, c30 = std::cos(kRotation), s30 = std::sin(kRotation);
    struct Case {
        char const* name;
        std::vector<image_test::Keyword> keys;
        double area;
    };
    Case const cases[] = {
        {"rotated and flipped, CDELT ignored",
         {number_key("CD1_1", -s * c30), number_key("CD1_2", -s * s30), number_key("CD2_1", -s * s30),
          number_key("CD2_2", s * c30), number_key("CDELT1", 1.0), number_key("CDELT2", 1.0)},
         s * s},
        {"diagonal terms only", {number_key("CD1_1", -s), number_key("CD2_2", 1.5 * s)}, 1.5 * s * s},
        {"off-diagonal terms only", {number_key("CD1_2", s), number_key("CD2_1", s)}, s * s},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(find(with_unit("MJy/sr", c.keys)).factor, 304617408.0 * c.area, 1e-9);
    }
}

// A surface-brightness image without pixel size, with a pixel size of 0, or
// that cannot be read ends the run.
TEST_F(FluxUnits, AnImageWithoutPixelSizeEndsTheRun)
{
    struct Case {
        char const* name;
        std::vector<image_test::Keyword> keys;
        int exit_status;
        std::string message;
    };
    std::string const image = dir.file("first.fits");
    Case const cases[] = {
        {"no CDELT1", with_unit("MJy/sr", {number_key("CDELT2", 1e-4)}), 0x40,
         "Neither CDmatrix nor keyword CDELT1 are not found in the fitsheader  in " + image},
        {"no CDELT2", with_unit("MJy/sr", {number_key("CDELT1", 1e-4)}), 0x40,
         "Neither CDmatrix nor keyword CDELT2 are not found in the fitsheader  in " + image},
        {"CDELT1 of 0", with_unit("MJy/sr", {number_key("CDELT1", 0.0), number_key("CDELT2", 1e-4)}), 0x42,
         "input image has zero pixel size " + image + " in " + image},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<File> const list = image_list(c.keys);
        std::string const out = fwtest::expect_run_end(c.exit_status, "ERROR: FLUXWRIGHT: " + c.message,
                                                       [&] { fwtest::make_results_table(1, 1)->FindConversionFactor(*list); });
        EXPECT_NE(out.find("from Function 0x0042: DRIVER_HANDLES_DERIVATIVES"), std::string::npos) << out;
    }

    File missing(dir.write("missing.lst", dir.file("missing.fits") + "\n").c_str(), 2);
    missing.Open("r");
    fwtest::expect_run_end(0x68, "ERROR: FLUXWRIGHT: couldn't open FITS file   in " + dir.file("missing.fits"),
                           [&] { fwtest::make_results_table(1, 1)->FindConversionFactor(missing); });
}

} // namespace
