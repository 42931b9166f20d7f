// Results table: rows of fitted and failed sources in the table's own
// fixed-width layout, the columns each run shows, values that do not fit the
// formats, read-back through the table reader, the outcome counters, and the
// failures that end a run.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "image_test_support.h"
#include "results_table_support.h"

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The allocation-failure case needs a failed allocation to come back as
// null, as it does without the sanitizer, rather than ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using fwtest::read_file;

double const kNaN = std::numeric_limits<double>::quiet_NaN();
double const kInf = std::numeric_limits<double>::infinity();

using fwtest::Chain;

class ResultsTable : public fwtest::ResultsTableTest {
protected:
    void SetUp() override
    {
        ResultsTableTest::SetUp();
        SetArgs({"-o", path()});
    }

    std::string path() const { return dir.file("results.tbl"); }

    // The results table as the driver builds it, sized for `detections`
    // detections of at most max_ps sources.
    static std::unique_ptr<MyTableOutputList> make_table(int detections = 4, int max_ps = 2)
    {
        return fwtest::make_results_table(detections, max_ps);
    }

    // A table whose every optional column is shown (with -d for nfunk).
    static std::unique_ptr<MyTableOutputList> make_table_showing_every_column()
    {
        object::Stat.I_Debug = 1;
        auto t = make_table();
        t->do_RA_Dec = 1;
        t->do_background_fitting = 1;
        t->do_passive_deblend = 1;
        t->have_snr = 1;
        t->individual_fit_size = 1;
        t->do_chi2_outlier = 1;
        return t;
    }

    // A fitting engine after a fit with the given outcome.
    static std::unique_ptr<Fitting> engine(int status, int n_ps, double chi2_per_dof)
    {
        return fwtest::fitted_engine(status, n_ps, chi2_per_dof);
    }

    void expect_printf_cells(std::vector<double> const& values);

    // What WriteData writes into a fresh file.
    std::string written(MyTableOutputList& t)
    {
        EXPECT_EQ(t.Open("w"), 0);
        t.WriteData();
        t.Close();
        return read_file(path());
    }
};

// The source of a fitted row: position, errors and flux as a fit leaves them.
void fitted(PointSource& s, double x, double y, double dx, double dy, double xy, double flux, double dflux)
{
    s.GlobalPS.X = x;
    s.GlobalPS.Y = y;
    s.backupGlobalPS.X = dx;
    s.backupGlobalPS.Y = dy;
    s.XY = xy;
    s.Flux = flux;
    s.backupFlux = dflux;
}

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The cell of the column labelled `label` in data line `row`: the characters
// under its header cell, from the column's bar to the next one.
std::string cell(std::string const& text, std::string const& label, int row)
{
    std::vector<std::string> const lines = lines_of(text);
    auto const names = std::find_if(lines.begin(), lines.end(), [](std::string const& l) { return l[0] == '|'; });
    if (names == lines.end() || lines.end() - names <= 2 + row)
        return "<no such row>";
    std::size_t start = names->find("|" + label + " ");
    if (start == std::string::npos)
        start = names->find("|" + label + "|");
    if (start == std::string::npos)
        return "<no such column>";
    return names[2 + row].substr(start, names->find('|', start + 1) - start);
}

// ---- layout ----

// Without optional columns: the name, type and data lines of a fitted row
// and of a failure row, as the layout's formats give them.
TEST_F(ResultsTable, FittedAndFailureRowsInTheDefaultColumns)
{
    auto t = make_table();
    t->Conversion_Factor = 2.0;
    Chain fit(1);
    fitted(fit[0], 100.25, 200.5, -0.0, 0.04, -0.01, 125.0, 6.25);
    std::strcpy(fit[0].deblend_status, "PA");
    auto good = engine(1, 1, 1.5);
    good->N_dof = 45;
    good->portion_used = 0.75;
    t->RecordResult(fit.head(), *good, 0);

    Chain failed(1);
    auto bad = engine(-1, 1, 2.0e6);
    t->RecordResult(failed.head(), *bad);

    EXPECT_EQ(written(*t),
              "\\int Total_PS_Number = 2\n"
              "|srcid      |detid      |N_PS       |x           |delta_x  |y           |delta_y  |delta_xy |flux     "
              "|delta_flux |chi2/dof   |status |N_dof |PRFPortion|depth |deblend|\n"
              "|i          |i          |i          |r           |r        |r           |r        |r        |r        "
              "|r          |r          |i      |i     |r         |i     |c      |\n"
              "           1          41           1      100.250  0.00e+00      200.500  4.00e-02 -1.00e-02 2.500e+02"
              "    1.25e+01    1.50e+00       1     45       0.75      3     PA \n"
              "           2          41           1       10.000 -9.99e+00       20.000 -9.99e+00 -9.99e+00 -9.99e+00"
              "   -9.99e+00   -9.99e+00      -1      0       0.00      3      N \n");
}

// Every optional column shown: sky positions with the FIF's keywords,
// background, passive deblending, SNR, the evaluation count (-d), fit boxes
// and rejected images.
TEST_F(ResultsTable, EveryOptionalColumnInItsPlace)
{
    auto t = make_table_showing_every_column();
    t->mosaic_wcs = WcsRecord::from_projection(
        {150.0, 2.0, 1024.5, 512.5, -0.000166667, 0.000166667, 0.0, 2048, 1024, 2000, 2000.0, "TAN"});
    ASSERT_TRUE(t->mosaic_wcs);

    Chain fit(1);
    fitted(fit[0], 1.5, 2.25, 0.5, 0.25, 0.125, 3.0, 0.5);
    fit[0].chi2 = 0.8;
    fit[0].fitX = 5;
    fit[0].fitY = 7;
    fit[0].N_Bad_Images = 2;
    auto f = engine(2, 1, 0.5);
    f->do_background_fitting = 1;
    f->Background = -0.0;
    f->n_chi2_called = 123;
    f->N_dof = 6;
    f->portion_used = 1.0;
    t->RecordResult(fit.head(), *f, 0);
    t->dset(150.1234567, RESULT_RA, 0);
    t->fset(1.0e-5f, RESULT_DELTA_RA, 0);
    t->dset(-2.5, RESULT_DEC, 0);
    t->fset(2.0e-5f, RESULT_DELTA_DEC, 0);
    t->fset(-3.0e-6f, RESULT_DELTA_RAD, 0);
    t->fset(2500.0f, RESULT_SNR, 0);

    EXPECT_EQ(written(*t),
              "\\int Total_PS_Number = 1\n"
              "\\float CDELT1 = -0.000166667\n"
              "\\float CDELT2 = 0.000166667\n"
              "\\int NAXIS1 = 2048\n"
              "\\int NAXIS2 = 1024\n"
              "|srcid      |detid      |N_PS       |RA          |delta_RA |Dec         |delta_Dec|delta_RAD"
              "|x           |delta_x  |y           |delta_y  |delta_xy |flux     |delta_flux |bckgrnd    "
              "|chi2/dof   |ps_chi2/dof|status |SNR      |nfunk |N_dof |PRFPortion|FitX  |FitY  |depth |badim "
              "|deblend|\n"
              "|i          |i          |i          |d           |r        |d           |r        |r        "
              "|r           |r        |r           |r        |r        |r        |r          |r          "
              "|r          |r          |i      |r        |i     |i     |r         |i     |i     |i     |i     "
              "|c      |\n"
              "           1          41           1  150.1234567  1.00e-05   -2.5000000  2.00e-05 -3.00e-06"
              "        1.500  5.00e-01        2.250  2.50e-01  1.25e-01 3.000e+00    5.00e-01    0.00e+00"
              "    5.00e-01    8.00e-01       2   2.5e+03    123      6       1.00      5      7      3      2"
              "      N \n");
}

// The table keeps its own copy of the FIF's record: the transformation that
// read the FIF is gone by the time the table is written, and each frees its
// own record.
TEST_F(ResultsTable, FifRecordOutlivesTheTransformation)
{
    std::string const fif = dir.file("fif.fits");
    image_test::write_fits(fif, -32, {300, 200}, {},
                           {image_test::text_key("CTYPE1", "RA---TAN"), image_test::text_key("CTYPE2", "DEC--TAN"),
                            image_test::number_key("CRVAL1", 150.0), image_test::number_key("CRVAL2", 2.0),
                            image_test::number_key("CRPIX1", 150.5), image_test::number_key("CRPIX2", 100.5),
                            image_test::number_key("CDELT1", -0.0005), image_test::number_key("CDELT2", 0.00025)});
    auto t = make_table();
    t->do_RA_Dec = 1;
    {
        TwoPlane_Transformation transformation(RefinePointingLabel);
        transformation.InitializeFIF(fif.c_str());
        t->mosaic_wcs = transformation.FIF.copy();
    }
    ASSERT_TRUE(t->mosaic_wcs);
    // The pixel sizes with every digit they need to read back (issue 27:
    // "%f" wrote -0.000278 for -1/3600 degree).
    std::string const keywords = "\\int Total_PS_Number = 0\n\\float CDELT1 = -5e-04\n"
                                 "\\float CDELT2 = 0.00025\n\\int NAXIS1 = 300\n\\int NAXIS2 = 200\n";
    EXPECT_EQ(written(*t).substr(0, keywords.size()), keywords);
}

// Cells whose values the formats treat specially, each under its header.
TEST_F(ResultsTable, CellsOfSpecialValues)
{
    struct Case {
        char const* label;
        std::function<void(MyTableOutputList&)> set;
        char const* cell;
    };
    Case const cases[] = {
        {"flux", [](MyTableOutputList& t) { t.fset(250.0f, RESULT_FLUX, 0); }, " 2.500e+02"},
        {"flux", [](MyTableOutputList& t) { t.fset(-250.0f, RESULT_FLUX, 0); }, " -2.50e+02"},
        {"flux", [](MyTableOutputList& t) { t.fset(-0.0f, RESULT_FLUX, 0); }, " 0.000e+00"},
        {"delta_x", [](MyTableOutputList& t) { t.fset(-0.0f, RESULT_DELTA_X, 0); }, "  0.00e+00"},
        {"bckgrnd", [](MyTableOutputList& t) { t.fset(-0.0f, RESULT_BCKGRND, 0); }, "    0.00e+00"},
        {"ps_chi2/dof", [](MyTableOutputList& t) { t.fset(-0.0f, RESULT_PS_CHI2, 0); }, "    0.00e+00"},
        {"SNR", [](MyTableOutputList& t) { t.fset(static_cast<float>(BAD_NUMBER), RESULT_SNR, 0); }, "     -10.0"},
        {"SNR", [](MyTableOutputList& t) { t.fset(2.5e3f, RESULT_SNR, 0); }, "   2.5e+03"},
        {"SNR", [](MyTableOutputList& t) { t.fset(999.9f, RESULT_SNR, 0); }, "   1.0e+03"},
        {"SNR", [](MyTableOutputList& t) { t.fset(999.0f, RESULT_SNR, 0); }, "     999.0"},
        // A value that is not finite is no measurement: the marker of one
        // (issue 27: nan, -nan and inf were written).
        {"delta_x", [](MyTableOutputList& t) { t.fset(std::nanf(""), RESULT_DELTA_X, 0); }, " -9.99e+00"},
        {"flux", [](MyTableOutputList& t) { t.fset(HUGE_VALF, RESULT_FLUX, 0); }, " -9.99e+00"},
        {"chi2/dof", [](MyTableOutputList& t) { t.fset(-HUGE_VALF, RESULT_CHI2, 0); }, "   -9.99e+00"},
        {"x", [](MyTableOutputList& t) { t.fset(-std::nanf(""), RESULT_X, 0); }, "       -9.990"},
        {"PRFPortion", [](MyTableOutputList& t) { t.fset(-0.0f, RESULT_PRF_PORTION, 0); }, "      -0.00"},
        {"deblend", [](MyTableOutputList& t) { t.sset("PAO", RESULT_DEBLEND, 0); }, "    PAO "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.cell);
        auto t = make_table();
        t->do_background_fitting = 1;
        t->do_passive_deblend = 1;
        t->have_snr = 1;
        Chain one(1);
        t->RecordResult(one.head(), *engine(1, 1, 1.0), 0);
        c.set(*t);
        std::string const text = written(*t);
        EXPECT_EQ(cell(text, c.label, 0), c.cell) << text;
        std::vector<std::string> const lines = lines_of(text);
        // The name line ends with the bar that closes the last column.
        EXPECT_EQ(lines.back().size() + 1, lines[1].size()) << "the row must stay under its header:\n" << text;
    }
}

// Writes the values into the real columns of a results table, one row each,
// and expects every cell to be the printf text of the layout's format
// right-aligned under its header.
void ResultsTable::expect_printf_cells(std::vector<double> const& values)
{
    int const rows = static_cast<int>(values.size());
    auto t = make_table(rows, 1);
    t->do_RA_Dec = 1;
    t->have_snr = 1;
    struct Column {
        char const* label;
        int index;
        char const* format;   // for values not below 0
        char const* negative; // for values below 0
        bool zero_unsigned; // -0.0 written as 0
    };
    Column const columns[] = {
        {"RA", RESULT_RA, "%.7f", "%.7f", false},          {"x", RESULT_X, "%.3f", "%.3f", false},
        {"delta_x", RESULT_DELTA_X, "%.2e", "%.2e", true}, {"flux", RESULT_FLUX, "%.3e", "%.2e", true},
        {"SNR", RESULT_SNR, "", "", false},                {"PRFPortion", RESULT_PRF_PORTION, "%.2f", "%.2f", false},
    };
    for (int r = 0; r < rows; ++r)
        for (Column const& c : columns) {
            if (c.index == RESULT_RA)
                t->dset(values[r], c.index, r);
            else
                t->fset(static_cast<float>(values[r]), c.index, r);
        }
    t->Total_N_PS = rows;
    std::string const text = written(*t);

    std::vector<std::string> const lines = lines_of(text);
    auto const names = std::find_if(lines.begin(), lines.end(), [](std::string const& l) { return l[0] == '|'; });
    ASSERT_EQ(lines.end() - names, rows + 2);
    for (Column const& c : columns) {
        std::size_t start = names->find(std::string("|") + c.label + " ");
        if (start == std::string::npos)
            start = names->find(std::string("|") + c.label + "|");
        ASSERT_NE(start, std::string::npos) << c.label;
        std::size_t const width = names->find('|', start + 1) - start;
        for (int r = 0; r < rows; ++r) {
            double v = c.index == RESULT_RA ? values[r] : static_cast<double>(static_cast<float>(values[r]));
            if (c.zero_unsigned && v == 0.0)
                v = 0.0;
            if (!std::isfinite(v))
                v = BAD_NUMBER; // no measurement
            char const* format = v < 0.0 ? c.negative : c.format;
            if (c.index == RESULT_SNR)
                format = v <= 999.9 ? "%.1f" : "%.1e";
            char expected[512];
            std::snprintf(expected, sizeof expected, format, v);
            std::string const& line = names[2 + r];
            ASSERT_EQ(line.size() + 1, names->size()) << "row " << r << " is out of line";
            std::string const got = line.substr(start, width);
            ASSERT_EQ(got.substr(got.find_first_not_of(' ')), expected) << c.label << ", row " << r;
        }
    }
}

// The real cells of many rows against printf with the layout's formats:
// values at rounding boundaries, near the switch of the SNR format, huge and
// tiny, NaN and infinities of either sign (written as the marker of no
// measurement), and float bit patterns of every kind. Each cell is the
// printf text right-aligned under its header.
TEST_F(ResultsTable, RealCellsAreThePrintfTexts)
{
    std::vector<double> values = {0.0,       -0.0,       0.5,        -0.5,   9.9995,   -9.9995,    99.995,
                                  999.85,    999.9,      999.95,     1000.0, 0.0049,   0.005,      123456.78951,
                                  359.99999995, -89.99999995, 1e15,  -1e15,  9.99e14,  3.4e38,     -3.4e38,
                                  1e-45,     1e-300,     -1e-300,    1e300,  -1e300,   kNaN,       -kNaN,
                                  kInf,      -kInf,      -12345.5,   12345.5, -99999.999999996, 999999.9999999996,
                                  99999.9996, -9999.9995};
    std::uint32_t bits = 12345;
    for (int k = 0; k < 3000; ++k) {
        bits = bits * 1664525u + 1013904223u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
        values.push_back(static_cast<double>((bits >> 8) % 2000000) / 1000.0 - 1000.0);
        values.push_back(static_cast<double>(bits % 2000000000u) / 1000.0 - 1.0e6);
    }
    // A column is widened to its longest text: values whose text is one
    // character too long only after rounding, moderate values, and every
    // value (huge texts then widen every column).
    std::vector<double> const rounding_up = {99999.99999999996, -9999.99999999996, 12.5};
    std::vector<double> moderate;
    std::copy_if(values.begin(), values.end(), std::back_inserter(moderate),
                 [](double v) { return std::fabs(v) < 1e7; });
    for (std::vector<double> const& set : {rounding_up, moderate, values}) {
        SCOPED_TRACE(set.size());
        expect_printf_cells(set);
    }
}

// Values wider than their format (huge integers, a position of 1e100, a long
// status text) widen their whole column; every line keeps the header's
// width, and every value reads back through the table reader, signed zeros
// included; NaN and infinities read back as the marker of no measurement.
TEST_F(ResultsTable, EveryValueReadsBackThroughTheTableReader)
{
    auto t = make_table_showing_every_column();
    Chain two(2);
    fitted(two[0], -0.0, 1.0e9, kNaN, kInf, -kInf, 3.0e38, 1.0e100);
    two[0].fitX = INT_MAX;
    two[0].fitY = INT_MIN;
    two[0].N_Bad_Images = 1234567890;
    std::strcpy(two[0].deblend_status, "PAOPAOPAOPAO");
    fitted(two[1], 12.5, 13.75, 0.5, 0.25, -0.125, -4.0, 0.5);
    auto f = engine(1, 2, 3.0);
    f->n_chi2_called = INT_MAX;
    f->N_dof = INT_MIN;
    t->RecordResult(two.head(), *f, 2);
    t->dset(1.0e100, RESULT_RA, 0);
    t->dset(-1.0e100, RESULT_DEC, 0);
    t->dset(359.5, RESULT_RA, 1);
    t->dset(-89.25, RESULT_DEC, 1);
    std::string const text = written(*t);

    std::vector<std::string> const lines = lines_of(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    for (std::size_t i = 2; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].size() + (i > 2 ? 1 : 0), lines[1].size()) << "line " << i << " is out of line:\n" << text;

    TableInputList back(path().c_str(), 2, 0, nullptr);
    ASSERT_EQ(back.Open("r"), 0);
    back.CountAndAllocate();
    back.ReadData();
    ASSERT_EQ(back.getNumberRows(), 2);
    auto real = [&](char const* label, int row) -> double {
        int const c = back.HaveColumn(label);
        return back.TblClmn[c].DataType == TYPE_CODE_DOUBLE ? back.dget(c, row) : back.fget(c, row);
    };
    auto integer = [&](char const* label, int row) { return back.iget(back.HaveColumn(label), row); };

    EXPECT_EQ(real("RA", 0), 1.0e100);
    EXPECT_EQ(real("Dec", 0), -1.0e100);
    EXPECT_EQ(real("x", 0), 0.0); // written "-0.000"; the reader's scaling gives +0
    EXPECT_EQ(real("y", 0), 1.0e9);
    EXPECT_FLOAT_EQ(real("delta_x", 0), BAD_NUMBER);
    EXPECT_FLOAT_EQ(real("delta_y", 0), BAD_NUMBER);
    EXPECT_FLOAT_EQ(real("delta_xy", 0), BAD_NUMBER);
    EXPECT_EQ(real("flux", 0), 3.0e38f);
    EXPECT_FLOAT_EQ(real("delta_flux", 0), BAD_NUMBER); // beyond single precision
    EXPECT_EQ(integer("nfunk", 0), INT_MAX);
    EXPECT_EQ(integer("N_dof", 0), INT_MIN);
    EXPECT_EQ(integer("FitX", 0), INT_MAX);
    EXPECT_EQ(integer("FitY", 0), INT_MIN);
    EXPECT_EQ(integer("badim", 0), 1234567890);
    char text_cell[1025];
    back.sget(text_cell, back.HaveColumn("deblend"), 0);
    EXPECT_STREQ(text_cell, "PAOPAOPAOPAO");

    EXPECT_EQ(integer("srcid", 1), 2);
    EXPECT_EQ(integer("detid", 1), 42);
    EXPECT_EQ(integer("N_PS", 1), 2);
    EXPECT_EQ(real("RA", 1), 359.5);
    EXPECT_EQ(real("Dec", 1), -89.25);
    EXPECT_EQ(real("x", 1), 12.5);
    EXPECT_EQ(real("y", 1), 13.75);
    EXPECT_EQ(real("delta_xy", 1), -0.125);
    EXPECT_EQ(real("flux", 1), -4.0);
    EXPECT_EQ(real("chi2/dof", 1), 3.0);
    EXPECT_EQ(integer("status", 1), 1);
    EXPECT_EQ(integer("depth", 1), 3);
    back.sget(text_cell, back.HaveColumn("deblend"), 1);
    EXPECT_STREQ(text_cell, "N");
}

// ---- rows and counters ----

// One detection recorded: its rows and what each outcome counter gains.
struct Outcome {
    char const* name;
    bool user_list;
    int sources;    // in the chain
    int status;     // of the fit
    int n_ps;       // the engine's source count
    int blend_size; // -1: recorded as failure rows; -2: those of a passive blend
    int rows;
    // N_detection_ by status 1, 2, -1, -2, -3, 0, -4; passive-blend
    // detections and rows, success then failure; by sources, success 1 and
    // 2, failure 1 and 2.
    std::vector<int> counters;
};

// Counter k - 1 of single detections by number of sources (0 when the run
// did not reach k sources).
int by_sources(std::vector<int> const& counts, std::size_t k)
{
    return k <= counts.size() ? counts[k - 1] : 0;
}

std::vector<int> counters_of(MyTableOutputList const& t)
{
    return {t.N_detection_SUCCEEDED_CONVERGED,
            t.N_detection_SUCCEEDED_EXCEEDED,
            t.N_detection_CONVERGED,
            t.N_detection_EXCEEDED_ITERATION_NUMBER,
            t.N_detection_NO_MORE_DOF,
            t.N_detection_NO_FIT,
            t.N_detection_INITIALIZE_FAILED,
            t.N_PassiveDeblend_detection_SUCCESS,
            t.N_PassiveDeblend_PS_SUCCESS,
            t.N_PassiveDeblend_detection_FAIL,
            t.N_PassiveDeblend_PS_FAIL,
            by_sources(t.N_detection_SUCCESS, 1),
            by_sources(t.N_detection_SUCCESS, 2),
            by_sources(t.N_detection_FAIL, 1),
            by_sources(t.N_detection_FAIL, 2)};
}

TEST_F(ResultsTable, RowsAndCountersOfEachOutcome)
{
    Outcome const cases[] = {
        {"blend of 3 fitted as 4", false, 4, 1, 4, 3, 4, {3, 0, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0}},
        {"single fitted as 2", false, 2, 1, 2, 0, 2, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"single at the iteration limit", false, 1, 2, 1, 0, 1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"single stopped, too many iterations", false, 1, -2, 1, 0, 1, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"blend of 2 without degrees of freedom", false, 2, -3, 2, 2, 2, {0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0}},
        {"single converged above threshold", false, 2, -1, 2, 0, 2, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"user source fitted with 2 neighbours", true, 3, 1, 3, 1, 1, {1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
        // Failure rows count among the failed sources too, each row once
        // (issue 27: they were left out of the summary's sources): a single
        // detection by its number of rows, a passive blend (its sources
        // marked "P") as a failed blend of one detection per row.
        {"failure: no valid start", false, 2, -4, 2, -1, 2, {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"failure: fit above 1e6", false, 1, -1, 1, -1, 1, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        // Found in review: these failed fits counted as detections without
        // images, and so as no failure at all in the summary.
        {"failure: too few pixels", false, 2, -3, 2, -1, 2, {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"failure: stopped above 1e6", false, 1, -2, 1, -1, 1, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"failure: converged above 1e6", false, 1, 1, 1, -1, 1, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"failure: at the iteration limit above 1e6", false, 1, 2, 1, -1, 1,
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"failure: no images", false, 3, 0, 1, -1, 3, {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"user failure: no images", true, 3, 0, 1, -1, 1, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"failure of a blend: no images", false, 2, 0, 1, -2, 2, {0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 0, 0, 0, 0}},
    };
    for (Outcome const& c : cases) {
        SCOPED_TRACE(c.name);
        USER_INPUT = c.user_list ? 1 : 0;
        auto t = make_table(4, 2);
        Chain chain(c.sources);
        auto f = engine(c.status, c.n_ps, 2.0);
        if (c.blend_size == -2)
            chain.head()->SetPassiveDeblending();
        if (c.blend_size < 0)
            t->RecordResult(chain.head(), *f);
        else
            t->RecordResult(chain.head(), *f, c.blend_size);
        EXPECT_EQ(t->Total_N_PS, c.rows);
        EXPECT_EQ(counters_of(*t), c.counters);
        bool const completed = c.blend_size >= 0;
        double const sum = completed ? 2.0 * c.rows : 0.0;
        EXPECT_EQ(t->Ave_Chi2, sum);
        EXPECT_EQ(t->Ave_Chi2_SUCCESS, c.status >= 1 ? sum : 0.0);
        EXPECT_EQ(t->Ave_Chi2_FAIL, c.status < 1 ? sum : 0.0);
    }
}

// Failure rows: the markers in the measured columns, the detection's own
// source count when no fit ran (the engine still holds an earlier fit's),
// badim as the image count, and the position the sources were given.
TEST_F(ResultsTable, FailureRowsOfADetectionWithoutImages)
{
    auto t = make_table();
    t->do_chi2_outlier = 1;
    t->do_passive_deblend = 1;
    t->do_background_fitting = 1;
    N_Images = 0;
    Chain blend(2);
    t->RecordResult(blend.head(), *engine(0, 1, 2.0));
    std::string const text = written(*t);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(text, "N_PS", row), "           2");
        EXPECT_EQ(cell(text, "x", row), row == 0 ? "       10.000" : "       20.000");
        for (char const* label : {"delta_x", "delta_y", "delta_xy", "flux"})
            EXPECT_EQ(cell(text, label, row), " -9.99e+00") << label;
        for (char const* label : {"delta_flux", "bckgrnd", "chi2/dof", "ps_chi2/dof"})
            EXPECT_EQ(cell(text, label, row), "   -9.99e+00") << label;
        EXPECT_EQ(cell(text, "status", row), "       0");
        EXPECT_EQ(cell(text, "N_dof", row), "      0");
        EXPECT_EQ(cell(text, "PRFPortion", row), "       0.00");
        EXPECT_EQ(cell(text, "depth", row), "      0");
        EXPECT_EQ(cell(text, "badim", row), "      0");
    }
}

// -radec on the command line, else the namelist integer Output_RA_Dec.
TEST_F(ResultsTable, SkyPositionsFromTheSwitchOrTheNamelist)
{
    EXPECT_EQ(make_table()->do_RA_Dec, 0);
    fwtest::set_namelist_text(" Output_RA_Dec = 1,\n");
    EXPECT_EQ(make_table()->do_RA_Dec, 1);
    fwtest::set_namelist_text(" Output_RA_Dec = 0,\n");
    SetArgs({"-o", path(), "-radec"});
    EXPECT_EQ(make_table()->do_RA_Dec, 1);
}

// ---- failures ----

// The table starts with a row per detection and grows with the rows
// recorded, keeping every cell, whatever number of sources a fit may reach;
// the counters by number of sources reach as far as the fits do (issue 27:
// Max_Number_PS rows per detection and counters were made at the start, and
// a limit of ten million sources exhausted the memory).
TEST_F(ResultsTable, RowsGrowWithTheRowsRecorded)
{
    auto t = make_table(2, 10000000);
    EXPECT_EQ(t->TblClmn[RESULT_X].ColumnLength, 2);
    EXPECT_TRUE(t->N_detection_SUCCESS.empty());
    Chain three(3), one(1), blend(4);
    t->RecordResult(three.head(), *engine(1, 3, 1.0), 0);
    t->RecordResult(one.head(), *engine(-1, 1, 2.0), 0);
    std::strcpy(blend[3].deblend_status, "PAO");
    t->RecordResult(blend.head(), *engine(1, 4, 1.5), 4);
    ASSERT_EQ(t->Total_N_PS, 8);
    ASSERT_GE(t->TblClmn[RESULT_X].ColumnLength, 8);
    int const detids[] = {41, 42, 43, 41, 41, 42, 43, 44};
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        EXPECT_EQ(t->TblClmn[RESULT_SRCID].iColumnData[r], r + 1);
        EXPECT_EQ(t->TblClmn[RESULT_DETID].iColumnData[r], detids[r]);
        EXPECT_EQ(t->TblClmn[RESULT_X].fColumnData[r], 10.0f * (detids[r] - 40));
        EXPECT_STREQ(t->TblClmn[RESULT_DEBLEND].sColumnData[r], r == 7 ? "PAO" : "N");
    }
    EXPECT_EQ(t->N_detection_SUCCESS, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(t->N_detection_FAIL, (std::vector<int>{1, 0, 0}));
}

TEST_F(ResultsTable, FailuresEndTheRun)
{
    struct Case {
        char const* name;
        std::function<void()> body;
        std::string line;
        int exit_status;
        char const* log;
    };
    std::string const where = "  in " + path();
    Case const cases[] = {
        {"rows written into a table that is not open",
         [&] { make_table()->WriteData(); },
         "ERROR: FLUXWRIGHT: trying to write into file that isn't open" + where, 0x54,
         "WRITE_FILE_NOT_OPEN from Function 0x0035: TABLE_OUTPUT_COLUMNS\n"},
        {"more rows than the memory holds",
         [&] {
             auto t = make_table(1, 2);
             fwtest::limit_address_space();
             t->Grow(INT_MAX);
         },
         "ERROR: FLUXWRIGHT: failed to allocate data for a data table" + where, 0x4F,
         "MALLOC_FAILED from Function 0x0031: TABLE_OUTPUT\n"},
        {"rows lost on a full device",
         [&] {
             SetArgs({"-o", "/dev/full"});
             auto t = make_table();
             Chain one(1);
             t->RecordResult(one.head(), *engine(1, 1, 1.0), 0);
             if (t->Open("w") == 0)
                 t->WriteData();
         },
         "ERROR: FLUXWRIGHT: couldn't write file  in /dev/full", 0x58,
         "CANNOT_WRITE_FILE from Function 0x0035: TABLE_OUTPUT_COLUMNS\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const out = fwtest::expect_run_end(c.exit_status, c.line, c.body);
        EXPECT_NE(out.find(c.log), std::string::npos) << out;
    }
}

} // namespace
