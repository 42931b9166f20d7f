// Fitting engine: options, pixel selection, chi-squared and flux solutions,
// final chi-squared with outlier images, the simplex fit with active
// deblending, and the uncertainties, from hand-made pixel lists up to noisy
// fields of several images.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "photometry_fixture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using photometry::Detection;
using photometry::Field;
using photometry::FifPosition;
using photometry::ImageGeometry;
using photometry::Star;

std::unique_ptr<Fitting> new_engine()
{
    return std::make_unique<Fitting>(FitXLabel, FitYLabel, MaxPSLabel, ChiThresholdLabel, NEdgeLabel, RandomFitLabel,
                                     BackgroundFitLabel, ChiOutlierThresholdLabel, MaxShiftXLabel, MaxShiftYLabel);
}

// ---- options ----

class FittingOptions : public fwtest::LibraryTest {
protected:
    void TearDown() override
    {
        FitX = FitY = N_Edge = 0;
        MaxShift_X = MaxShift_Y = 0.0;
        fwtest::LibraryTest::TearDown();
    }
};

struct OptionError {
    char const* name;
    std::vector<std::string> args;
    char const* namelist;
    char const* line;
    int exit_status;
};

TEST_F(FittingOptions, OutOfRangeValuesEndTheRunWithTheirLine)
{
    OptionError const cases[] = {
        {"fit area x 0", {"-fitx", "0"}, "", "ERROR: FLUXWRIGHT: fitting area x-size should be positive ", 0x41},
        {"fit area y negative", {}, "\n Fitting_Area_X = 5,\n Fitting_Area_Y = -1,\n",
         "ERROR: FLUXWRIGHT: fitting area y-size should be positive ", 0x41},
        {"no sources", {"-max", "0"}, "", "ERROR: FLUXWRIGHT: maximum number os PS's is out of range ", 0x49},
        {"negative threshold in the namelist", {}, "\n Chi_Threshold = -0.5,\n",
         "ERROR: FLUXWRIGHT: a chi^2 threshold is out of range ", 0x49},
        {"outlier threshold below 1", {"-chi_out", "0.99"}, "",
         "ERROR: FLUXWRIGHT: a chi^2 outlier threshold is out of range ", 0x49},
        {"edge too wide", {"-edge", "1001"}, "", "ERROR: FLUXWRIGHT: N_Edge is way too big ", 0x49},
    };
    for (OptionError const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-a", fwtest::kAncillaryDir});
        set_args(args);
        fwtest::set_namelist_text(c.namelist);
        fwtest::expect_run_end(c.exit_status, c.line, [] { new_engine()->Parse(); });
    }
}

TEST_F(FittingOptions, BoundaryValuesAreAccepted)
{
    fwtest::Args args({"-fitx", "1", "-fity", "3", "-chi", "0.0", "-chi_out", "1.0", "-edge", "1000", "-max", "1",
                       "-maxsx", "2.5"});
    args.install();
    auto engine = new_engine();
    engine->Parse();
    EXPECT_EQ(object::Stat.I_status, 0);
    EXPECT_EQ(FitX, 1);
    EXPECT_EQ(FitY, 3);
    EXPECT_EQ(engine->CHI_THRESHOLD->value, 0.0);
    EXPECT_EQ(engine->CHI_OUTLIER_THRESHOLD->value, 1.0);
    EXPECT_EQ(N_Edge, 1000);
    EXPECT_EQ(engine->MAX_PS->value, 1);
    EXPECT_EQ(MaxShift_X, 2.5);
    EXPECT_EQ(MaxShift_Y, 3.0); // follows the fit area when not given
}

TEST_F(FittingOptions, DefaultsAreAnnouncedAndRecorded)
{
    object::Stat.I_Verbose = 1;
    auto engine = new_engine();
    std::string const said = fwtest::capture_stdout([&] { engine->Parse(); });
    EXPECT_EQ(said, "FLUXWRIGHT: fitting area x-size is not given \n"
                    "FLUXWRIGHT: fitting area y-size is not given \n"
                    "FLUXWRIGHT: maximum number os PS's is not given, using the default 2\n"
                    "FLUXWRIGHT: a chi^2 threshold is not given, using the default 1.000000\n"
                    "FLUXWRIGHT: N_Edge is not given , using the default 0\n");
    EXPECT_EQ(FitX, 0);
    EXPECT_EQ(MaxShift_X, 0.0);
    EXPECT_FALSE(engine->CHI_OUTLIER_THRESHOLD->set);
    OutputList record;
    engine->AddParameterToOutputList(&record);
    std::string const text = fwtest::written_to_file([&](FILE* f) { record.FileOutput(f); });
    // Only the elements that hold a value are written: the defaults set.
    EXPECT_EQ(text, " Max_Number_PS = 2\n Chi_Threshold = 1\n N_Edge = 0\n");
}

TEST_F(FittingOptions, SwitchesComeFromTheCommandLineOrTheNamelist)
{
    struct Case {
        std::vector<std::string> args;
        char const* namelist;
        int random, background;
    } const cases[] = {
        {{}, "", 0, 0},
        {{"-random", "0"}, "\n Random_Fit = 0,\n", 1, 0},
        {{"-back"}, "", 0, 1},
        {{}, "\n Background_Fit = 1,\n Random_Fit = 1,\n", 1, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.namelist);
        fwtest::Args args(c.args);
        args.install();
        fwtest::set_namelist_text(c.namelist);
        auto engine = new_engine();
        EXPECT_EQ(engine->RandomFit, c.random);
        EXPECT_EQ(engine->do_background_fitting, c.background);
    }
}

// ---- hand-made pixel lists ----

// An engine over pixel lists written by hand, and vertices whose rendered
// models and pixel maps are written by hand: no PRF, image or geometry.
class HandFit : public fwtest::LibraryTest {
protected:
    void SetUp() override
    {
        fwtest::LibraryTest::SetUp();
        MAX_N_Images = 2;
        engine = new_engine();
        engine->Parse();
        engine->Create(0);
    }
    void TearDown() override
    {
        vertex.reset();
        engine.reset();
        N_Images = MAX_N_Images = 0;
        fwtest::LibraryTest::TearDown();
    }

    // The fit pixels of each image: data and variances.
    void images(std::vector<std::vector<double>> const& data, std::vector<std::vector<double>> const& variance)
    {
        N_Images = static_cast<int>(data.size());
        for (int i = 0; i < N_Images; ++i) {
            std::size_t const n = data[static_cast<std::size_t>(i)].size();
            engine->FitArea[i] = static_cast<int>(n);
            engine->Allocate(i);
            for (std::size_t k = 0; k < n; ++k) {
                engine->Images[i][k] = data[static_cast<std::size_t>(i)][k];
                engine->Sigmas[i][k] = variance[static_cast<std::size_t>(i)][k];
            }
        }
    }

    // A vertex of n sources of flux 10 with fit boxes of `box` x 1 pixels,
    // every box pixel unmapped.
    void make_vertex(int n, int box)
    {
        vertex.reset(new PointSource[static_cast<std::size_t>(n)]);
        engine->N_PS = n;
        engine->clampPS = n - 1;
        for (int l = 0; l < n; ++l) {
            vertex[l].fitX = box;
            vertex[l].fitY = 1;
            vertex[l].Allocate();
            vertex[l].Flux = vertex[l].backupFlux = 10.0;
        }
    }

    // Model and map of a source in image i.
    static void set(PointSource& s, int i, std::vector<double> const& model, std::vector<int> const& map)
    {
        for (std::size_t j = 0; j < model.size(); ++j) {
            s.PSImage[i][j] = model[j];
            s.PS2FitMap[i][j] = map[j];
        }
    }
    void set(int l, int i, std::vector<double> const& model, std::vector<int> const& map)
    {
        set(vertex[l], i, model, map);
    }

    std::unique_ptr<Fitting> engine;
    std::unique_ptr<PointSource[]> vertex;
};

TEST_F(HandFit, ChiSquaredAddsTheSourcesAndTheBackground)
{
    images({{4, 2, 1}, {3, 5}}, {{1, 4, 0.25}, {1, 1}});
    make_vertex(2, 3);
    set(0, 0, {1, 2, 0.5}, {0, 1, 2});
    set(0, 1, {9, 2, 3}, {-1, 0, 1}); // the unmapped 9 is not used
    // 9 + 0 + 1 in the first image, 1 + 4 in the second.
    engine->N_PS = 1;
    EXPECT_EQ(engine->ComputeChi2(vertex.get()), 15.0);
    // A second source on the first pixel takes its residual of 3 away.
    engine->N_PS = 2;
    set(1, 0, {3, 0, 0}, {0, -1, -1});
    EXPECT_EQ(engine->ComputeChi2(vertex.get()), 6.0);
    // A common background of 1: residuals -1, -1, -0.5 and 0, 1.
    engine->do_background_fitting = 1;
    engine->Background = 1.0;
    EXPECT_EQ(engine->ComputeChi2(vertex.get()), 1.0 + 0.25 + 1.0 + 0.0 + 1.0);
    EXPECT_EQ(engine->n_chi2_called, 3);

    // Flux times the slope of chi-squared by each source's flux, background
    // included: -2 * sum(residual * model / variance) over the source's pixels.
    double slope[2];
    engine->Compute_dchi2_dflux(vertex.get(), slope);
    EXPECT_EQ(slope[0], -2 * (-1.0 * 1 + -1.0 * 2 / 4 + -0.5 * 0.5 / 0.25 + 0.0 * 2 + 1.0 * 3));
    EXPECT_EQ(slope[1], -2 * (-1.0 * 3));
    EXPECT_EQ(engine->n_chi2_called, 3);
}

// One image; source 0 is fixed (`other`, mapping every pixel), source 1 is
// solved (`model` with `map`). Both start at flux 10, the background at 0.5.
struct SolutionCase {
    char const* name;
    bool background;
    std::vector<double> data, variance, other, model;
    std::vector<int> map;
    double chi2_before;
    double factor; // expected change of the solved flux (1: none)
    double chi2_after, background_after;
};

TEST_F(HandFit, LinearFluxAndBackgroundSolutions)
{
    double const keep = 0.5;
    // A flux solution that is not positive takes the flux down to 1e-3 times
    // the noise of the flux (flux / sqrt(sum P^2/w)); sum P^2/w is 6 in both
    // such cases below.
    double const low = 1.0e-3 / std::sqrt(6.0);
    double const low_background = 1 - low; // (sum R/w - low sum P/w) / sum 1/w
    SolutionCase const cases[] = {
        // Data less the fixed source: 2, 4, 6; flux factor 13/6 and chi2 5/6.
        {"flux", false, {3, 4, 6}, {1, 1, 4}, {1, 0, 0}, {1, 2, 2}, {0, 1, 2}, 100, 13.0 / 6, 5.0 / 6, keep},
        {"flux that raises chi2", false, {3, 4, 6}, {1, 1, 4}, {1, 0, 0}, {1, 2, 2}, {0, 1, 2}, 0.5, 1, 0.5, keep},
        {"flux: a tie is taken", false, {3, 4, 4}, {1, 1, 4}, {1, 0, 0}, {1, 2, 2}, {0, 1, 2}, 0, 2, 0, keep},
        {"unmapped box", false, {3, 4, 6}, {1, 1, 4}, {1, 0, 0}, {1, 2, 2}, {-1, -1, -1}, 100, 1, 100, keep},
        // Data less the fixed source: -2, -4, -6.
        {"anticorrelated data", false, {-1, -4, -6}, {1, 1, 4}, {1, 0, 0}, {1, 2, 2}, {0, 1, 2}, 100, low,
         29 + 26 * low + 6 * low * low, keep},
        // Data 2 * model + 3.
        {"flux and background", true, {5, 7, 5, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2, 1, 0}, {0, 1, 2, 3}, 100, 2, 0,
         3},
        {"background: a tie is taken", true, {5, 7, 5, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2, 1, 0}, {0, 1, 2, 3}, 0,
         2, 0, 3},
        {"background: data less the fixed source", true, {6, 7, 5, 3}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 2, 1, 0},
         {0, 1, 2, 3}, 100, 2, 0, 3},
        {"background: raises chi2", true, {6, 7, 4, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2, 1, 0}, {0, 1, 2, 3}, 0, 1,
         0, keep},
        // Data -2 * model + 3.
        {"background: negative flux", true, {1, -1, 1, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2, 1, 0}, {0, 1, 2, 3}, 100,
         low, 12 - 8 * low_background * (1 - low) + 6 * low * low + 4 * low_background * low_background,
         low_background},
        // Data 2 * model + 3 + a residual of 2e6 orthogonal to both.
        {"background: solved however large the chi2", true, {1005, 7, -995, 3}, {1, 1, 1, 1}, {0, 0, 0, 0},
         {1, 2, 1, 0}, {0, 1, 2, 3}, 1e7, 2, 2e6, 3},
        {"background: flat model", true, {2, 3, 4, 5}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 1, 2, 3}, 100, 1,
         100, keep},
    };
    for (SolutionCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t const n = c.data.size();
        images({c.data}, {c.variance});
        make_vertex(2, static_cast<int>(n));
        std::vector<int> all(n);
        for (std::size_t k = 0; k < n; ++k)
            all[k] = static_cast<int>(k);
        set(0, 0, c.other, all);
        set(1, 0, c.model, c.map);
        engine->do_background_fitting = c.background;
        engine->Background = keep;
        double chi2 = c.chi2_before;
        engine->direct_calculation(vertex.get(), &chi2);
        EXPECT_NEAR(chi2, c.chi2_after, 1e-12 * std::max(1.0, c.chi2_after));
        EXPECT_DOUBLE_EQ(engine->Background, c.background_after);
        EXPECT_DOUBLE_EQ(vertex[1].Flux, 10.0 * c.factor);
        for (std::size_t k = 0; k < n; ++k)
            EXPECT_DOUBLE_EQ(vertex[1].PSImage[0][k], c.model[k] * c.factor) << k;
        EXPECT_EQ(vertex[0].Flux, 10.0);
        EXPECT_EQ(engine->n_chi2_called, 0);
    }
}

TEST_F(HandFit, NearlyExactSolutionsNeverGiveNegativeChiSquared)
{
    // Data proportional to the model up to rounding: the closed form of the
    // chi-squared can come out a little below 0; it is 0 then.
    for (bool background : {false, true}) {
        SCOPED_TRACE(background);
        std::vector<double> model, data, variance, ones;
        std::vector<int> map;
        for (int k = 0; k < 50; ++k) {
            model.push_back(std::exp(-0.1 * (k - 20) * (k - 20)) * 1.0e3 / 3.0);
            data.push_back(model.back() * 7.1 + (background ? 2.3 : 0.0));
            variance.push_back(1.0 + 0.01 * k);
            ones.push_back(0.0);
            map.push_back(k);
        }
        images({data}, {variance});
        make_vertex(2, 50);
        set(0, 0, ones, map);
        set(1, 0, model, map);
        engine->do_background_fitting = background;
        double chi2 = 1.0e5;
        engine->direct_calculation(vertex.get(), &chi2);
        EXPECT_GE(chi2, 0.0);
        EXPECT_LT(chi2, 1.0e-6);
    }
}

// Per-pixel chi-squared of the source in each of two images of four pixels
// (residuals chosen so that the means are exact), outlier threshold and the
// images expected to be rejected.
struct OutlierCase {
    char const* name;
    std::vector<double> residual0, residual1;
    double threshold; // 0: no outlier rejection
    bool background;
    bool reject0, reject1;
    double chi2; // the source's reduced chi-squared
};

TEST_F(HandFit, FinalChiSquaredRejectsOutlierImages)
{
    std::vector<double> const p2 = {2, 2, 0, 0}, p7 = {1, 1, 1, 5}, p3 = {2, 2, 2, 0}, p9 = {3, 3, 3, 3};
    OutlierCase const cases[] = {
        {"2 and 7 at 3", p2, p7, 3, false, false, true, 2.0 * 4 / (4 - 3)},
        {"7 and 2 at 3", p7, p2, 3, false, true, false, 2.0 * 4 / (4 - 3)},
        {"3 and 9 at 3: at the limit", p3, p9, 3, false, false, false, (12.0 + 36.0) / (8 - 3)},
        // With background fitting no degree of freedom is left: the plain sum.
        {"2 and 7 at 3 with background", p2, p7, 3, true, false, true, 2.0 * 4},
        {"all at most 0.01", {0.02, 0, 0, 0}, {0.1, 0.1, 0, 0}, 3, false, false, false, (0.0004 + 0.02) / (8 - 3)},
        {"no threshold", p2, p7, 0, false, false, false, (8.0 + 28.0) / (8 - 3)},
    };
    for (OutlierCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // Model 1 on every pixel, data = model + residual.
        std::vector<double> d0, d1;
        for (int k = 0; k < 4; ++k) {
            d0.push_back(1 + c.residual0[static_cast<std::size_t>(k)]);
            d1.push_back(1 + c.residual1[static_cast<std::size_t>(k)]);
        }
        images({d0, d1}, {{1, 1, 1, 1}, {1, 1, 1, 1}});
        make_vertex(1, 4);
        set(0, 0, {1, 1, 1, 1}, {0, 1, 2, 3});
        set(0, 1, {1, 1, 1, 1}, {0, 1, 2, 3});
        engine->do_background_fitting = c.background;
        engine->Background = 0.0;
        if (c.threshold > 0) {
            double t = c.threshold;
            engine->CHI_OUTLIER_THRESHOLD->set_value(&t);
            engine->ComputeFinalChi2_with_outliers(vertex.get());
        } else {
            engine->ComputeFinalChi2(vertex.get());
        }
        EXPECT_NEAR(vertex[0].chi2, c.chi2, 1e-12 * c.chi2);
        EXPECT_EQ(vertex[0].N_Bad_Images, int(c.reject0) + int(c.reject1));
        bool const rejected[] = {c.reject0, c.reject1};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(vertex[0].PS2FitMap[i][j], rejected[i] ? (j == 0 ? kRejectedImageMark : -1) : j) << i << " " << j;
        engine->ComputePRFPortion(vertex.get());
        EXPECT_EQ(engine->portion_used, (c.reject0 || c.reject1) ? 0.5 : 1.0);
    }
}

TEST_F(HandFit, FinalChiSquaredOfAChainIsThatOfItsVertex)
{
    // The same two sources as a vertex (one after another in memory) and as
    // a chain of sources made apart.
    images({{4, 2, 1, 7}}, {{1, 4, 0.25, 2}});
    make_vertex(2, 3);
    std::vector<double> const model0 = {1, 2, 0.5}, model1 = {3, 1, 1};
    std::vector<int> const map0 = {0, 1, 2}, map1 = {1, 2, 3};
    set(0, 0, model0, map0);
    set(1, 0, model1, map1);
    engine->ComputeFinalChi2(vertex.get());
    PointSource* chain = new PointSource(vertex[0]);
    chain->next = new PointSource(vertex[1]);
    set(*chain, 0, model0, map0);
    set(*chain->next, 0, model1, map1);
    chain->chi2 = chain->next->chi2 = -1.0;
    engine->ComputeFinalChi2(chain);
    EXPECT_EQ(chain->chi2, vertex[0].chi2);
    EXPECT_EQ(chain->next->chi2, vertex[1].chi2);
    // Source 0: residuals 4 - 1, 2 - 5 (weight 4) and 1 - 1.5 (weight 1/4);
    // its three pixel entries less 3 * 2 leave no degree of freedom.
    EXPECT_EQ(vertex[0].chi2, 9.0 + 2.25 + 1.0);
    chain->DeleteAll();
}

// The sums of a source alone are running sums in pixel order, to the last
// bit, whichever pixels of its box are left out and however many blocks of
// pixels the box spans: terms of very different sizes make any other order
// give other bits.
TEST_F(HandFit, SumsOfASourceAloneFollowThePixelOrderOverBoxesWithGaps)
{
    int const box = 150;
    std::vector<int> map(box);
    std::vector<double> model(box), data, variance;
    for (int j = 0; j < box; ++j) {
        bool const left_out = j % 7 == 3 || (j >= 40 && j < 75); // a lone pixel, and a run longer than a block
        map[static_cast<std::size_t>(j)] = left_out ? -1 : static_cast<int>(data.size());
        model[static_cast<std::size_t>(j)] = std::ldexp(1.0 + j % 5, (j * 37) % 60 - 30);
        if (!left_out) {
            data.push_back(std::ldexp(3.0 - j % 3, (j * 53) % 60 - 30));
            variance.push_back(1.0 + (j % 11) / 8.0);
        }
    }
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "with the background" : "without the background");
        images({data}, {variance});
        make_vertex(1, box);
        set(0, 0, model, map);
        engine->do_background_fitting = background;
        engine->Background = background ? 0.75 : 0.0;
        double chi2 = 0.0, cross = 0.0, norm = 0.0;
        for (int j = 0; j < box; ++j) {
            int const k = map[static_cast<std::size_t>(j)];
            if (k < 0)
                continue;
            double const P = model[static_cast<std::size_t>(j)], D = data[static_cast<std::size_t>(k)];
            double const w = variance[static_cast<std::size_t>(k)];
            double const d = D - (background ? 0.0 + P + 0.75 : 0.0 + P);
            chi2 += d * d / w;
            cross += D * P / w;
            norm += P * P / w;
        }
        EXPECT_EQ(engine->ComputeChi2(vertex.get()), chi2);
        if (!background) {
            // The flux solution scales the flux by cross / norm.
            double solved = 1e300;
            engine->direct_calculation(vertex.get(), &solved);
            EXPECT_EQ(vertex[0].Flux, 10.0 * (cross / norm));
        }
    }
}

TEST_F(HandFit, SwapCarriesTheRejectionMarksWithTheirCount)
{
    images({{1, 1}}, {{1, 1}});
    make_vertex(2, 2);
    set(0, 0, {1, 1}, {kRejectedImageMark, -1});
    vertex[0].N_Bad_Images = 1;
    vertex[0].chi2 = 3.5;
    vertex[0].GlobalPS.X = 7.0;
    set(1, 0, {1, 1}, {0, 1});
    Swap(vertex[0], vertex[1]);
    EXPECT_EQ(vertex[1].N_Bad_Images, 1);
    EXPECT_EQ(vertex[1].chi2, 3.5);
    EXPECT_EQ(vertex[1].GlobalPS.X, 7.0);
    EXPECT_EQ(vertex[1].PS2FitMap[0][0], kRejectedImageMark);
    EXPECT_EQ(vertex[0].N_Bad_Images, 0);
    EXPECT_EQ(vertex[0].PS2FitMap[0][0], 0);
    EXPECT_EQ(vertex[0].PS2FitMap[0][1], 1);
}

TEST_F(HandFit, AShortChainEndsTheRun)
{
    images({{1, 1}}, {{1, 1}});
    make_vertex(2, 2);
    set_args({"-a", fwtest::kAncillaryDir});
    fwtest::expect_run_end(1, "ERROR: FLUXWRIGHT: not all of the point sources are passed for error estimation ", [&] {
        vertex[0].next = &vertex[1]; // a chain of two, taken for three
        engine->N_PS = 3;
        engine->ComputeFinalChi2(vertex.get());
    });
}

// ---- pixel selection ----

// One image of 256 x 256 float pixels in memory whose data value tells the
// pixel (1000 + index), uncertainties 1, and a Gaussian PRF valid over the
// left 200 columns.
class PixelSelection : public fwtest::LibraryTest {
protected:
    static constexpr int W = 256, H = 256;

    void SetUp() override
    {
        fwtest::LibraryTest::SetUp();
        MAX_N_Images = 2;
        args = std::make_unique<fwtest::Args>(std::initializer_list<std::string>{"-prfXre", "5", "-prfYre", "5"});
        args->install();
        prf = std::make_unique<PRF_ARRAY>(PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, 1);
        prf->Parse();
        photometry::load_gaussian_prf(*prf, photometry::PrfShape{}, 200, H);
        prf->setImageSize(W, H);
        PointSource::PRF_Array = prf.get();
        engine = new_engine();
        engine->Parse();
        engine->Create(0);
        for (FitsImage* img : {&image, &sigma}) {
            img->Allocate(W, H);
            img->DataType = TYPE_CODE_FLOAT;
        }
        for (int p = 0; p < W * H; ++p) {
            image.fData[p] = static_cast<float>(1000 + p);
            sigma.fData[p] = 1.0f;
        }
    }
    void TearDown() override
    {
        for (PointSource* s : chain)
            delete s;
        engine.reset();
        PointSource::PRF_Array = nullptr;
        prf.reset();
        MAX_N_Images = 0;
        fwtest::LibraryTest::TearDown();
    }

    // A source at a local position with a square fit box, linked after the
    // sources made before it.
    PointSource* source(double lx, double ly, int box)
    {
        auto* s = new PointSource();
        s->fitX = s->fitY = box;
        s->LimitedAllocate();
        for (int slot = 0; slot < MAX_N_Images; ++slot) {
            s->LocalPS[slot].X = lx;
            s->LocalPS[slot].Y = ly;
            s->Array_border->Initialize(lx, ly, box, box, prf.get(), slot);
        }
        if (!chain.empty())
            chain.back()->next = s;
        chain.push_back(s);
        return s;
    }

    // The pixel list as the selection defines it: sources in chain order, box
    // rows, then columns, each usable pixel at its first occurrence.
    std::vector<int> expected_list(int slot)
    {
        std::vector<int> list;
        for (PointSource* s : chain)
            for (int r = first(s->LocalPS[slot].Y, s->fitY); r < first(s->LocalPS[slot].Y, s->fitY) + s->fitY; ++r)
                for (int q = first(s->LocalPS[slot].X, s->fitX); q < first(s->LocalPS[slot].X, s->fitX) + s->fitX; ++q) {
                    int const p = r * W + q;
                    if (q >= 0 && q < W && r >= 0 && r < H && sigma.fData[p] > 0 && std::isfinite(sigma.fData[p]) &&
                        sigma.fData[p] * sigma.fData[p] > 0 && std::isfinite(image.fData[p]) &&
                        std::find(list.begin(), list.end(), p) == list.end())
                        list.push_back(p);
                }
        return list;
    }

    // Checks the engine's list and every source's map for one slot against
    // the expected list.
    void check_selection(int slot, std::vector<int> const& list)
    {
        ASSERT_EQ(engine->FitArea[slot], static_cast<int>(list.size()));
        for (std::size_t k = 0; k < list.size(); ++k) {
            EXPECT_EQ(engine->Images[slot][k], image.fData[list[k]]) << k;
            EXPECT_EQ(engine->Sigmas[slot][k], double(sigma.fData[list[k]] * sigma.fData[list[k]])) << k;
        }
        for (PointSource* s : chain) {
            int const ix1 = first(s->LocalPS[slot].X, s->fitX), iy1 = first(s->LocalPS[slot].Y, s->fitY);
            for (int j = 0; j < s->fitX * s->fitY; ++j) {
                int const q = ix1 + j % s->fitX, r = iy1 + j / s->fitX;
                auto at = std::find(list.begin(), list.end(), r * W + q);
                int const expected =
                    (q < 0 || q >= W || r < 0 || r >= H || at == list.end()) ? -1 : static_cast<int>(at - list.begin());
                EXPECT_EQ(s->PS2FitMap[slot][j], expected) << "box pixel " << j;
            }
        }
    }

    static int first(double local, int size) { return static_cast<int>(std::floor(std::floor(local) + 0.5 - size / 2.0)); }

    std::unique_ptr<fwtest::Args> args;
    std::unique_ptr<PRF_ARRAY> prf;
    std::unique_ptr<Fitting> engine;
    FitsImage image{"data", TYPE_CODE_FLOAT, 2};
    FitsImage sigma{"sigma", TYPE_CODE_FLOAT, 2};
    std::vector<PointSource*> chain;
};

TEST_F(PixelSelection, BoxesAroundTheSourcePixel)
{
    struct Case {
        double lx, ly;
        int box;
        int ix1, iy1; // first column and row of the box
        int listed;
    } const cases[] = {
        {1.3, 7.8, 5, -1, 5, 20},   // column -1 lies outside the image
        {10.2, 10.9, 4, 8, 8, 16},  // an even box reaches one further below
        {255.5, 0.2, 3, 254, -1, 4}, // a corner
        {-0.5, 3.5, 1, -1, 3, 0},   // wholly outside
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.lx);
        source(c.lx, c.ly, c.box);
        EXPECT_EQ(first(c.lx, c.box), c.ix1);
        EXPECT_EQ(first(c.ly, c.box), c.iy1);
        engine->FitArea[0] = -7; // unchanged when nothing is selected
        EXPECT_EQ(engine->CopyData(&image, &sigma, chain[0], 0), c.listed);
        EXPECT_EQ(engine->N_dof, c.listed);
        if (c.listed > 0)
            check_selection(0, expected_list(0));
        else
            EXPECT_EQ(engine->FitArea[0], -7);
        delete chain[0];
        chain.clear();
    }
}

TEST_F(PixelSelection, OverlappingBoxesShareTheirPixels)
{
    source(20.5, 20.5, 5);
    source(22.7, 21.2, 5); // columns 20..24, rows 19..23: 12 pixels shared
    source(21.1, 30.6, 3); // apart
    EXPECT_EQ(engine->CopyData(&image, &sigma, chain[0], 0), 25 + 13 + 9);
    check_selection(0, expected_list(0));
    // The second slot adds to the degrees of freedom; the first resets them.
    sigma.fData[20 * W + 20] = -1.0f;
    EXPECT_EQ(engine->CopyData(&image, &sigma, chain[0], 1), 46);
    check_selection(1, expected_list(1));
    EXPECT_EQ(engine->N_dof, 47 + 46);
    EXPECT_EQ(engine->CopyData(&image, &sigma, chain[0], 0), 46);
    EXPECT_EQ(engine->N_dof, 46);
}

TEST_F(PixelSelection, UnusablePixelsAreLeftOut)
{
    float const nan = std::nanf(""), inf = HUGE_VALF;
    struct Case {
        char const* name;
        float data, sigma;
    } const cases[] = {
        {"sigma 0", 5.0f, 0.0f},          {"masked", 5.0f, -1.0f},          {"sigma not a number", 5.0f, nan},
        {"sigma infinite", 5.0f, inf},    {"sigma squared is 0", 5.0f, 1e-30f}, {"data not a number", nan, 1.0f},
        {"data infinite", inf, 1.0f},
    };
    PointSource* s = source(40.5, 40.5, 5);
    int const p = 41 * W + 39;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        image.fData[p] = c.data;
        sigma.fData[p] = c.sigma;
        EXPECT_EQ(engine->CopyData(&image, &sigma, s, 0), 24);
        check_selection(0, expected_list(0));
    }
    // A box with every pixel masked gives nothing and changes nothing.
    engine->FitArea[1] = -7;
    for (int r = 38; r <= 42; ++r)
        for (int q = 38; q <= 42; ++q)
            sigma.fData[r * W + q] = -1.0f;
    EXPECT_EQ(engine->CopyData(&image, &sigma, s, 1), 0);
    EXPECT_EQ(engine->FitArea[1], -7);
    for (int j = 0; j < 25; ++j)
        EXPECT_EQ(s->PS2FitMap[1][j], -1);
}

TEST_F(PixelSelection, StartFluxFromTheSourcePixelOrTheBrightest)
{
    // A source 0.3 pixels right of the centre of pixel (20, 20): the estimate
    // divides that pixel by the PRF sample (40.5 - 5 * 0.3, 40.5) truncated,
    // column 39 of row 40.
    PointSource* s = source(20.8, 20.5, 3);
    double const* P = prf->getArray(20.8, 20.5);
    double const central = P[40 * prf->PRF_X + 39];
    for (int r = 19; r <= 21; ++r)
        for (int q = 19; q <= 21; ++q)
            image.fData[r * W + q] = 0.0f;
    image.fData[20 * W + 20] = 30.0f;
    image.fData[21 * W + 19] = 50.0f;
    engine->CopyData(&image, &sigma, s, 0);
    EXPECT_DOUBLE_EQ(s->Flux, 30.0 / central);
    EXPECT_EQ(s->N_Images_On, 1);
    EXPECT_EQ(s->Flux_None_On, 50.0);
    EXPECT_EQ(s->N_None_On, 1);

    // The source's own pixel at 0 or below: no estimate there, but the
    // brightest pixel still counts.
    image.fData[20 * W + 20] = -3.0f;
    engine->CopyData(&image, &sigma, s, 1);
    EXPECT_DOUBLE_EQ(s->Flux, 30.0 / central);
    EXPECT_EQ(s->N_Images_On, 1);
    EXPECT_EQ(s->Flux_None_On, 100.0);
    EXPECT_EQ(s->N_None_On, 2);
    s->NormalizeAllFluxes();
    EXPECT_DOUBLE_EQ(s->Flux, 30.0 / central);

    // No pixel above 0: neither estimate.
    PointSource* dark = source(60.5, 60.5, 3);
    for (int r = 59; r <= 61; ++r)
        for (int q = 59; q <= 61; ++q)
            image.fData[r * W + q] = -1.0f;
    chain[0]->next = nullptr;
    engine->CopyData(&image, &sigma, dark, 0);
    EXPECT_EQ(dark->Flux, 0.0);
    EXPECT_EQ(dark->N_Images_On + dark->N_None_On, 0);
    EXPECT_EQ(dark->Flux_None_On, 0.0);

    // Where the model has no PRF: the pixels are selected, the brightest
    // counts, and no estimate is made at the source's pixel.
    PointSource* beyond = source(230.5, 60.5, 3);
    dark->next = nullptr;
    EXPECT_EQ(engine->CopyData(&image, &sigma, beyond, 0), 9);
    EXPECT_EQ(beyond->N_Images_On, 0);
    EXPECT_EQ(beyond->Flux, 0.0);
    EXPECT_EQ(beyond->Flux_None_On, double(image.fData[61 * W + 231]));
}

// ---- fits of fields ----

// Four images of one sky patch: a plain one, one rotated by 30 degrees, one
// with larger pixels and one with SIP distortion, with different noise.
std::vector<ImageGeometry> four_images()
{
    ImageGeometry plain;
    ImageGeometry rotated;
    rotated.rotation_deg = 30;
    rotated.crpix1 = 30.2;
    rotated.sigma = 1.5f;
    ImageGeometry coarse;
    coarse.pixel_arcsec = 1.2;
    coarse.crpix2 = 33.7;
    ImageGeometry distorted;
    distorted.sip = true;
    distorted.rotation_deg = -10;
    distorted.crpix1 = 40.0;
    distorted.crpix2 = 25.0;
    distorted.sigma = 2.0f;
    return {plain, rotated, coarse, distorted};
}

Star const kStar = {64.3, 63.8, 1000.0};
FifPosition const kDetected = {64.6, 63.5};

TEST(FieldFit, NoiselessStarIsRecoveredToRoundOff)
{
    Field f(four_images(), {"-max", "1", "-chi", "0"});
    f.set_stars({kStar});
    // Pixels that are not numbers, the brightest of the first image among
    // them, are left out of the fit.
    TwoDPoint const peak = f.local(0, kStar.x, kStar.y);
    int const W = f.geometry(0).nx, q = static_cast<int>(peak.X), r = static_cast<int>(peak.Y);
    for (int p : {r * W + q, r * W + q + 2, (r - 3) * W + q - 1})
        f.data(0)[p] = std::nanf("");
    NMAX = 3000;
    auto d = f.fit({kDetected});
    ASSERT_TRUE(d->fitted);
    EXPECT_EQ(f.engine().FitArea[0], 121 - 3);
    EXPECT_EQ(f.engine().N_dof, 4 * 121 - 3 - 3);
    PointSource const& s = *d->head;
    EXPECT_NEAR(s.GlobalPS.X, kStar.x, 1e-6);
    EXPECT_NEAR(s.GlobalPS.Y, kStar.y, 1e-6);
    EXPECT_NEAR(s.Flux / kStar.flux, 1.0, 1e-7);
    EXPECT_GE(f.engine().best_chi2_perdof, 0.0);
    EXPECT_LT(f.engine().best_chi2_perdof, 1e-9);
    EXPECT_EQ(f.engine().N_PS, 1);
    EXPECT_STREQ(s.deblend_status, "N");
}

// Detections a few starting-simplex sizes away from the star: the simplex
// shrinks with every move it makes and may come to rest short of the
// minimum; started again around its best vertex it reaches the minimum that
// a start on the star finds.
TEST(FieldFit, DistantStartsReachTheMinimum)
{
    Field f(four_images(), {"-max", "1", "-chi", "0"});
    f.set_stars({kStar});
    std::mt19937 rng(3);
    f.add_noise(rng);
    MINIMIZE_FTOL = 1e-10;
    auto best = f.fit({{kStar.x, kStar.y}});
    ASSERT_TRUE(best->fitted);
    TwoDPoint const minimum = best->head->GlobalPS;
    double const sx = best->head->backupGlobalPS.X, sy = best->head->backupGlobalPS.Y;
    FifPosition const starts[] = {{64.9, 63.5}, {63.8, 64.2}, {64.3, 62.9}, {65.1, 64.6}, {63.6, 63.1}};
    for (FifPosition const& start : starts) {
        SCOPED_TRACE(testing::Message() << "start " << start.x << ", " << start.y);
        auto d = f.fit({start});
        ASSERT_TRUE(d->fitted);
        EXPECT_NEAR(d->head->GlobalPS.X, minimum.X, 0.01 * sx);
        EXPECT_NEAR(d->head->GlobalPS.Y, minimum.Y, 0.01 * sy);
    }
}

TEST(FieldFit, EmptyDataGiveNoFluxWithItsUncertainty)
{
    // Without a positive pixel the fit starts from a positive flux, which
    // the data take down to next to nothing; the uncertainty of that flux
    // is the one a star there would have (it does not depend on the flux).
    double star_error = 0.0;
    {
        Field f(four_images());
        f.set_stars({kStar});
        auto d = f.fit({kDetected});
        ASSERT_TRUE(d->fitted);
        star_error = d->head->backupFlux;
    }
    Field f(four_images());
    auto d = f.fit({kDetected});
    ASSERT_TRUE(d->fitted);
    EXPECT_EQ(f.engine().return_value, fit_status::CONVERGED_AT_THRESHOLD);
    EXPECT_LT(f.engine().best_chi2_perdof, 1e-5);
    PointSource const& s = *d->head;
    EXPECT_GT(s.Flux, 0.0);
    EXPECT_LT(s.Flux, 1e-2 * star_error);
    EXPECT_NEAR(s.backupFlux, star_error, 0.1 * star_error);
    EXPECT_TRUE(std::isfinite(s.backupGlobalPS.X) && s.backupGlobalPS.X > 0);
    EXPECT_TRUE(std::isfinite(s.backupGlobalPS.Y) && s.backupGlobalPS.Y > 0);
}

TEST(FieldFit, AModelThatIsNotANumberStopsTheFitAtOnce)
{
    Field f(four_images());
    f.set_stars({kStar});
    // Five rows of PRF samples around the centre: every rendering reads one.
    PRF_ARRAY& prf = f.prf();
    double* P = prf.getArray(10, 10);
    for (int y = prf.PRF_Y / 2 - 2; y <= prf.PRF_Y / 2 + 2; ++y)
        for (int x = 0; x < prf.PRF_X; ++x)
            P[y * prf.PRF_X + x] = std::nan("");
    auto d = f.fit({kDetected});
    EXPECT_EQ(f.engine().return_value, fit_status::EVALUATION_LIMIT);
    // Each pass ends at its starting vertices: three for one source, five
    // for the two that are then tried and rejected.
    EXPECT_EQ(f.engine().n_chi2_called, 3 + 5);
    EXPECT_EQ(f.engine().N_PS, 1);
    EXPECT_EQ(d->sources().size(), 1u);
    EXPECT_TRUE(std::isnan(f.engine().best_chi2_perdof));
    EXPECT_FALSE(d->fitted);
}

// A star well beyond the region that the centre of its detection may reach,
// in a distorted image, and a star at the edge of a distorted image.
TEST(FieldFit, SourcesAtTheirBorderUnderDistortionStayInside)
{
    ImageGeometry distorted;
    distorted.sip = true;
    distorted.rotation_deg = 20;
    struct Case {
        char const* name;
        Star star;
        FifPosition detected;
    } const cases[] = {
        {"four pixels beyond the reach", {68.3, 63.8, 1000.0}, kDetected},
        {"at the image edge", {35.4, 63.8, 1000.0}, {35.6, 63.5}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Field f({distorted});
        f.set_stars({c.star});
        std::mt19937 rng(11);
        f.add_noise(rng);
        auto d = f.fit({c.detected});
        ASSERT_TRUE(d->fitted);
        // Pressed against its border the fit creeps along it, from start to
        // start of its simplex, and still ends well within the evaluation
        // budget (NMAX, 50000).
        EXPECT_LT(f.engine().n_chi2_called, 6000);
        PointSource& s = *d->head;
        TwoDPoint local = f.local(0, s.GlobalPS.X, s.GlobalPS.Y);
        border& b = *s.Array_border;
        EXPECT_GE(local.X, b.leftX[0]);
        EXPECT_LT(local.X, b.rightX[0]);
        EXPECT_GE(local.Y, b.bottomY[0]);
        EXPECT_LT(local.Y, b.topY[0]);
        EXPECT_GT(s.backupGlobalPS.X, 0.0);
        EXPECT_GT(s.backupFlux, 0.0);
    }
}

TEST(FieldFit, EveryFitDrawsTheSameRandomNumbers)
{
    Field f(four_images(), {"-max", "1"});
    f.set_stars({kStar});
    std::mt19937 rng(9);
    f.add_noise(rng);
    auto first = f.fit({kDetected});
    double const chi2 = f.engine().best_chi2_perdof;
    int const evaluations = f.engine().n_chi2_called;
    static_cast<void>(drand48()); // draws between two detections change nothing
    auto again = f.fit({kDetected});
    PointSource const &a = *first->head, &b = *again->head;
    for (auto field : {&PointSource::Flux, &PointSource::backupFlux, &PointSource::XY, &PointSource::chi2})
        EXPECT_EQ(std::memcmp(&(a.*field), &(b.*field), sizeof(double)), 0);
    for (auto point : {&PointSource::GlobalPS, &PointSource::backupGlobalPS}) {
        EXPECT_EQ(std::memcmp(&(a.*point).X, &(b.*point).X, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&(a.*point).Y, &(b.*point).Y, sizeof(double)), 0);
    }
    EXPECT_EQ(std::memcmp(&chi2, &f.engine().best_chi2_perdof, sizeof chi2), 0);
    EXPECT_EQ(f.engine().n_chi2_called, evaluations);

    // Without evaluations left the fit ends at the best of its three starting
    // vertices, each drawn as flux, x and y from the fixed seed.
    NMAX = 0;
    auto start = f.fit({kDetected});
    EXPECT_EQ(f.engine().return_value, fit_status::EVALUATION_LIMIT);
    EXPECT_EQ(f.engine().n_chi2_called, 3);
    srand48(2349748);
    int matches = 0;
    for (int i = 0; i < 3; ++i) {
        static_cast<void>(drand48()); // the flux
        double const x = (drand48() * -2.0 + 1.0) * DITHER_PIXEL_FRACTION + kDetected.x;
        double const y = (drand48() * -2.0 + 1.0) * DITHER_PIXEL_FRACTION + kDetected.y;
        matches += start->head->GlobalPS.X == x && start->head->GlobalPS.Y == y;
    }
    EXPECT_EQ(matches, 1);
}

// With the background fitted, every detection starts from no background. A
// detection whose chi-squared stays above 1e6 (a model far from its data)
// never has its background solved: fitted after another detection, it gets
// the same result to the bit as fitted alone, not one with the other's
// background.
TEST(FieldFit, EveryFitStartsFromNoBackground)
{
    auto field = [] {
        auto f = std::make_unique<Field>(four_images(), std::vector<std::string>{"-max", "1", "-back"});
        f->set_stars({kStar});
        std::mt19937 rng(9);
        f->add_noise(rng);
        return f;
    };
    auto add = [](Field& f, int image, float value) {
        for (int p = 0; p < f.geometry(image).nx * f.geometry(image).ny; ++p)
            f.data(image)[p] += value;
    };
    std::unique_ptr<Field> const after = field(), alone = field();
    for (int i = 0; i < 4; ++i) {
        add(*after, i, 20.0f);
        add(*alone, i, 20.0f);
    }
    after->fit({kDetected});
    EXPECT_NEAR(after->engine().Background, 20.0, 1.0);

    add(*after, 0, 1000.0f);
    add(*alone, 0, 1000.0f);
    auto a = after->fit({kDetected});
    auto b = alone->fit({kDetected});
    EXPECT_EQ(std::memcmp(&after->engine().Background, &alone->engine().Background, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a->head->Flux, &b->head->Flux, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a->head->GlobalPS.X, &b->head->GlobalPS.X, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a->head->GlobalPS.Y, &b->head->GlobalPS.Y, sizeof(double)), 0);
}

TEST(FieldFit, BackgroundIsSolvedWhateverTheScaleOfTheChiSquared)
{
    // Found in review: a background solution was refused once the
    // chi-squared reached 1e6, so that uncertainties given 100 times too small
    // left the flux without its background and reported a background of 0.
    // Scaling every uncertainty leaves the minimum where it is.
    auto fit = [](float scale) {
        Field f(four_images(), std::vector<std::string>{"-max", "1", "-back"});
        f.set_stars({kStar});
        std::mt19937 rng(9);
        f.add_noise(rng);
        for (int i = 0; i < 4; ++i) {
            for (int p = 0; p < f.geometry(i).nx * f.geometry(i).ny; ++p) {
                f.data(i)[p] += 20.0f;
                f.sigma(i).fData[p] *= scale;
            }
        }
        auto d = f.fit({kDetected});
        return std::pair{d->head->Flux, f.engine().Background};
    };
    auto const [flux, background] = fit(1.0f);
    auto const [flux_small, background_small] = fit(0.01f);
    EXPECT_NEAR(background, 20.0, 1.0);
    EXPECT_NEAR(background_small, background, 1e-3 * std::fabs(background));
    EXPECT_NEAR(flux_small, flux, 1e-4 * flux);
}

TEST(FieldFit, TheBudgetAfterTheThresholdIsKept)
{
    // The same fit stops right after reaching the threshold with no budget,
    // and goes on to converge with an unlimited one.
    struct Case {
        int budget, status;
    } const cases[] = {{0, 2}, {INT_MAX, 1}};
    int evaluations[2];
    for (Case const& c : cases) {
        SCOPED_TRACE(c.budget);
        Field f(four_images(), {"-max", "1", "-chi", "1.2"});
        f.set_stars({kStar});
        std::mt19937 rng(2);
        f.add_noise(rng);
        NMAX_SUCCESS = c.budget;
        f.fit({kDetected});
        EXPECT_EQ(f.engine().return_value, c.status);
        evaluations[&c - cases] = f.engine().n_chi2_called;
    }
    EXPECT_LT(evaluations[0], evaluations[1]);
}

// The best of four images of two stars 1.5 pixels apart.
std::vector<Star> const kPair = {{64.3, 63.8, 1000.0}, {65.6, 64.55, 700.0}};

TEST(FieldFit, ActiveDeblendingKeepsARealSecondSource)
{
    Field f(four_images());
    f.set_stars(kPair);
    std::mt19937 rng(3);
    f.add_noise(rng);
    auto d = f.fit({kDetected});
    ASSERT_TRUE(d->fitted);
    EXPECT_EQ(f.engine().N_PS, 2);
    EXPECT_EQ(f.engine().N_dof, 4 * 121 - 6);
    std::vector<PointSource*> found = d->sources();
    ASSERT_EQ(found.size(), 2u);
    if (found[0]->GlobalPS.X > found[1]->GlobalPS.X)
        std::swap(found[0], found[1]);
    // Such fits scatter by about 0.1 pixels and 80 in flux; the total flux
    // is well defined.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_LT(std::hypot(found[k]->GlobalPS.X - kPair[k].x, found[k]->GlobalPS.Y - kPair[k].y), 0.3);
        EXPECT_NEAR(found[k]->Flux, kPair[k].flux, 250.0);
        EXPECT_STREQ(found[k]->deblend_status, "A");
        EXPECT_GT(found[k]->backupFlux, 0.0);
    }
    EXPECT_NEAR(found[0]->Flux + found[1]->Flux, kPair[0].flux + kPair[1].flux, 15.0);
}

TEST(FieldFit, ActiveDeblendingRejectsAFakeSecondSource)
{
    // A threshold that one star cannot reach makes the fit try two; the
    // second is rejected and the fit is the one-source fit, to the bit.
    auto fit = [](std::vector<std::string> options, std::vector<double>& out, bool holes) {
        Field f(four_images(), options);
        f.set_stars({kStar});
        std::mt19937 rng(3);
        f.add_noise(rng);
        if (holes) {
            // Pixels left out of the fit leave part of the model off it.
            TwoDPoint const peak = f.local(0, kStar.x, kStar.y);
            int const W = f.geometry(0).nx, q = static_cast<int>(peak.X), r = static_cast<int>(peak.Y);
            for (int p : {r * W + q + 1, (r - 1) * W + q})
                f.data(0)[p] = std::nanf("");
        }
        auto d = f.fit({kDetected});
        ASSERT_TRUE(d->fitted);
        ASSERT_EQ(d->sources().size(), 1u);
        PointSource const& s = *d->head;
        EXPECT_STREQ(s.deblend_status, "N");
        out = {s.GlobalPS.X, s.GlobalPS.Y, s.Flux, s.chi2, f.engine().best_chi2_perdof, double(f.engine().N_PS),
               double(f.engine().N_dof), f.engine().Background, f.engine().portion_used};
        // The status of a rejected pass stays: converged or out of evaluations.
        int const status = f.engine().return_value;
        EXPECT_TRUE(status == fit_status::CONVERGED || status == fit_status::EVALUATION_LIMIT) << status;
    };
    // With the background fitted, the background too is that of the
    // one-source fit; so is the share of the model on fit pixels (found in
    // review: it was that of the rejected two-source model).
    for (bool holes : {false, true})
        for (std::vector<std::string> const& background : {std::vector<std::string>{}, {"-back"}}) {
            SCOPED_TRACE(std::to_string(holes) + " " + std::to_string(background.size()));
            std::vector<std::string> single = {"-chi", "0.5", "-max", "1"}, tried = {"-chi", "0.5"};
            single.insert(single.end(), background.begin(), background.end());
            tried.insert(tried.end(), background.begin(), background.end());
            std::vector<double> single_fit, tried_fit;
            fit(single, single_fit, holes);
            fit(tried, tried_fit, holes);
            EXPECT_EQ(single_fit, tried_fit);
            EXPECT_EQ(tried_fit[5], 1.0);
            EXPECT_EQ(tried_fit[8] < 1.0, holes);
        }
}

TEST(FieldFit, TooFewPixelsOrNoStartGiveUp)
{
    struct Case {
        char const* name;
        int pixels; // unmasked pixels of the box around the star
        std::vector<std::string> options;
        bool fitted;
    } const cases[] = {
        {"3 pixels", 3, {}, false},
        {"4 pixels with background fitting", 4, {"-back"}, false},
        {"6 pixels that do not reach the threshold", 6, {"-chi", "0"}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Field f({ImageGeometry()}, c.options);
        f.set_stars({kStar});
        std::mt19937 rng(4);
        f.add_noise(rng);
        float* sigma = f.sigma(0).fData;
        int const W = f.geometry(0).nx;
        std::fill(sigma, sigma + W * f.geometry(0).ny, -1.0f);
        TwoDPoint const at = f.local(0, kStar.x, kStar.y);
        for (int k = 0; k < c.pixels; ++k)
            sigma[(static_cast<int>(at.Y) + k / 3) * W + static_cast<int>(at.X) + k % 3 - 1] = 1.0f;
        auto d = f.fit({kDetected});
        EXPECT_EQ(f.engine().return_value, fit_status::NO_DEGREES_OF_FREEDOM);
        EXPECT_EQ(d->fitted, c.fitted);
        EXPECT_EQ(f.engine().N_PS, 1);
        EXPECT_EQ(d->sources().size(), 1u);
        if (c.fitted) {
            EXPECT_EQ(f.engine().N_dof, 3);
            EXPECT_GT(f.engine().n_chi2_called, 3);
            // The source's own reduced chi-squared has the same 3 degrees.
            EXPECT_NEAR(f.engine().best_chi2_perdof, d->head->chi2, 1e-9 * d->head->chi2);
        } else {
            EXPECT_EQ(f.engine().best_chi2_perdof, 1000001.0);
            EXPECT_EQ(f.engine().n_chi2_called, 0);
            EXPECT_EQ(d->head->GlobalPS.X, kDetected.x);
            EXPECT_EQ(d->head->GlobalPS.Y, kDetected.y);
        }
    }

    // A fit box wider than the PRF covers leaves no place for a starting
    // vertex.
    Field f({ImageGeometry()}, {}, {}, 17);
    f.set_stars({kStar});
    std::unique_ptr<Detection> d;
    std::string const said = fwtest::capture_stdout([&] { d = f.fit({kDetected}); });
    EXPECT_EQ(said, "number of attempts in DitherInitialize reached the limit\n");
    EXPECT_EQ(f.engine().return_value, fit_status::NO_VALID_START);
    EXPECT_EQ(f.engine().best_chi2_perdof, 1000001.0);
    EXPECT_FALSE(d->fitted);
    EXPECT_EQ(d->head->GlobalPS.X, kDetected.x);
}

TEST(FieldFit, AnImageWithADefectIsRejectedForEverySourceOverIt)
{
    // Two stars fitted as a blend over three images; the third holds a
    // defect between them, inside both fit boxes.
    std::vector<ImageGeometry> images = four_images();
    images.pop_back();
    std::vector<Star> const pair = {{61.8, 63.8, 1000.0}, {66.3, 64.2, 800.0}};
    for (char const* threshold : {"", "3"}) {
        SCOPED_TRACE(threshold);
        std::vector<std::string> options = {"-max", "2"};
        if (*threshold)
            options.insert(options.end(), {"-chi_out", threshold});
        Field f(images, options);
        f.set_stars(pair);
        std::mt19937 rng(1);
        f.add_noise(rng);
        TwoDPoint const between = f.local(2, 64.0, 64.0);
        int const W = f.geometry(2).nx;
        for (int k = 0; k < 4; ++k)
            f.data(2)[(static_cast<int>(between.Y) + k / 2) * W + static_cast<int>(between.X) + k % 2] += 400.0f;
        auto d = f.fit({{61.9, 63.6}, {66.1, 64.3}});
        ASSERT_TRUE(d->fitted);
        ASSERT_EQ(d->sources().size(), 2u);
        for (PointSource* s : d->sources()) {
            EXPECT_STREQ(s->deblend_status, "P");
            EXPECT_EQ(s->N_Bad_Images, *threshold ? 1 : 0);
            for (int j = 0; j < s->fitX * s->fitY; ++j) {
                if (*threshold)
                    EXPECT_EQ(s->PS2FitMap[2][j], j == 0 ? kRejectedImageMark : -1);
                else
                    EXPECT_GE(s->PS2FitMap[2][j], 0);
            }
        }
        // The rejection is judged on the fitted model; it takes the image's
        // share of the model flux from the portion on fit pixels.
        EXPECT_NEAR(f.engine().portion_used, *threshold ? 2.0 / 3.0 : 1.0, 0.02);
    }
}

TEST(FieldFit, ARejectedImageNoLongerShapesTheFit)
{
    // The pair of the test above: fitted with the defect image rejected,
    // it is measured as from the two good images alone (the same noise);
    // fitted with the defect image kept, it is not.
    std::vector<ImageGeometry> images = four_images();
    images.pop_back();
    std::vector<Star> const pair = {{61.8, 63.8, 1000.0}, {66.3, 64.2, 800.0}};
    auto fluxes = [&](std::vector<ImageGeometry> const& geometry, std::vector<std::string> options,
                      bool defect) {
        Field f(geometry, options);
        f.set_stars(pair);
        std::mt19937 rng(1);
        f.add_noise(rng);
        if (defect) {
            TwoDPoint const between = f.local(2, 64.0, 64.0);
            int const W = f.geometry(2).nx;
            for (int k = 0; k < 4; ++k)
                f.data(2)[(static_cast<int>(between.Y) + k / 2) * W + static_cast<int>(between.X) + k % 2] += 400.0f;
        }
        auto d = f.fit({{61.9, 63.6}, {66.1, 64.3}});
        EXPECT_TRUE(d->fitted);
        std::vector<double> out;
        for (PointSource* s : d->sources())
            out.insert(out.end(), {s->Flux, s->backupFlux, s->GlobalPS.X, s->backupGlobalPS.X});
        EXPECT_EQ(f.engine().N_PS, 2);
        return out;
    };
    // Fitted to convergence, so that the results do not depend on the path.
    struct Restore {
        fwtest::RunGlobals saved;
        ~Restore() { saved.restore(); }
    } const restore;
    MINIMIZE_FTOL = 1e-10;
    std::vector<double> const good = fluxes({images[0], images[1]}, {"-max", "2", "-chi", "0"}, false);
    std::vector<double> const rejected = fluxes(images, {"-max", "2", "-chi", "0", "-chi_out", "3"}, true);
    std::vector<double> const kept = fluxes(images, {"-max", "2", "-chi", "0"}, true);
    ASSERT_EQ(good.size(), 8u);
    ASSERT_EQ(rejected.size(), 8u);
    ASSERT_EQ(kept.size(), 8u);
    for (std::size_t l = 0; l < 8; l += 4) {
        SCOPED_TRACE(l / 4);
        // Flux, its error, x and its error as from the good images.
        EXPECT_NEAR(rejected[l], good[l], 0.05 * good[l + 1]);
        EXPECT_NEAR(rejected[l + 1], good[l + 1], 1e-3 * good[l + 1]);
        EXPECT_NEAR(rejected[l + 2], good[l + 2], 0.05 * good[l + 3]);
        EXPECT_NEAR(rejected[l + 3], good[l + 3], 1e-3 * good[l + 3]);
    }
    // Kept, the defect pulls both fluxes by more than their errors.
    EXPECT_GT(kept[0] + kept[4] - good[0] - good[4], 2 * (good[1] + good[5]));
}

// Mean and standard deviation of a sample.
struct Moments {
    double n = 0, sum = 0, sum2 = 0;
    void add(double v)
    {
        n += 1;
        sum += v;
        sum2 += v * v;
    }
    double mean() const { return sum / n; }
    double sd() const { return std::sqrt((sum2 - sum * sum / n) / (n - 1)); }
};

// Fields of the noise test: the four images with a round PRF, and one image
// turned by 45 degrees with a PRF elongated along its rows, in which the
// errors of x and y are strongly correlated.
struct NoiseCase {
    char const* name;
    std::vector<ImageGeometry> images;
    photometry::PrfShape prf;
};

TEST(FieldFit, NoisyFitsAreUnbiasedWithHonestUncertainties)
{
    ImageGeometry diagonal;
    diagonal.rotation_deg = 45;
    NoiseCase const cases[] = {
        {"four images", four_images(), {}},
        {"elongated PRF at 45 degrees", {diagonal}, {5, 81, 1.5, 0.8}},
    };
    for (NoiseCase const& c : cases) {
        SCOPED_TRACE(c.name);
        Field f(c.images, {"-max", "1", "-chi", "0"}, c.prf);
        f.set_stars({kStar});
        MINIMIZE_FTOL = 1e-10;
        std::mt19937 rng(20240611);
        Moments ex, ey, ef, px, py, pf, exy, vx, vy, cxy;
        for (int k = 0; k < 300; ++k) {
            f.add_noise(rng);
            auto d = f.fit({kDetected});
            ASSERT_TRUE(d->fitted);
            ASSERT_EQ(f.engine().return_value, fit_status::CONVERGED); // on its tolerance
            PointSource const& s = *d->head;
            double const dx = s.GlobalPS.X - kStar.x, dy = s.GlobalPS.Y - kStar.y, dflux = s.Flux - kStar.flux;
            ex.add(dx);
            ey.add(dy);
            ef.add(dflux);
            px.add(dx / s.backupGlobalPS.X);
            py.add(dy / s.backupGlobalPS.Y);
            pf.add(dflux / s.backupFlux);
            exy.add(dx * dy);
            vx.add(s.backupGlobalPS.X * s.backupGlobalPS.X);
            vy.add(s.backupGlobalPS.Y * s.backupGlobalPS.Y);
            cxy.add(s.XY * std::fabs(s.XY));
        }
        for (Moments const* m : {&ex, &ey, &ef})
            EXPECT_LT(std::fabs(m->mean()), 3 * m->sd() / std::sqrt(m->n)) << m->mean() << " +- " << m->sd();
        for (Moments const* m : {&px, &py, &pf}) {
            EXPECT_GT(m->sd(), 0.9);
            EXPECT_LT(m->sd(), 1.1);
        }
        // The correlation of the x and y errors against the one reported.
        double const found = (exy.mean() - ex.mean() * ey.mean()) / (ex.sd() * ey.sd());
        double const reported = cxy.mean() / std::sqrt(vx.mean() * vy.mean());
        EXPECT_LT(std::fabs(found - reported), 3 * (1 - reported * reported) / std::sqrt(ex.n))
            << found << " against " << reported;
    }
}

// Inverse of a symmetric 3 x 3 matrix.
void invert3(double const a[3][3], double inv[3][3])
{
    double const det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int const r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inv[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
}

TEST(FieldFit, UncertaintiesInvertTheFisherMatrixOfTheModel)
{
    // For each image alone and for all four: the Fisher matrix of FIF x, y
    // and flux built from central differences of the model (computed from
    // its definition through the transformation) over the fit pixels.
    std::vector<ImageGeometry> const all = four_images();
    std::vector<std::vector<ImageGeometry>> fields = {all};
    for (ImageGeometry const& g : all)
        fields.push_back({g});
    for (std::vector<ImageGeometry> const& geometry : fields) {
        SCOPED_TRACE(geometry.size() == 1 ? geometry[0].rotation_deg + 100 * geometry[0].pixel_arcsec : -1);
        Field f(geometry, {"-max", "1"});
        f.set_stars({kStar});
        std::mt19937 rng(5);
        f.add_noise(rng);
        auto d = f.fit({kDetected});
        ASSERT_TRUE(d->fitted);
        PointSource& s = *d->head;
        double const h = 1e-4, F = s.Flux;
        double fisher[3][3] = {};
        for (int i = 0; i < d->n_images; ++i) {
            TwoDPoint const l = f.local(i, s.GlobalPS.X, s.GlobalPS.Y);
            TwoDPoint const xp = f.local(i, s.GlobalPS.X + h, s.GlobalPS.Y);
            TwoDPoint const xm = f.local(i, s.GlobalPS.X - h, s.GlobalPS.Y);
            TwoDPoint const yp = f.local(i, s.GlobalPS.X, s.GlobalPS.Y + h);
            TwoDPoint const ym = f.local(i, s.GlobalPS.X, s.GlobalPS.Y - h);
            double const w = f.geometry(i).sigma * f.geometry(i).sigma;
            int const q0 = static_cast<int>(s.Array_border->CenterX[i]) - s.fitX / 2;
            int const r0 = static_cast<int>(s.Array_border->CenterY[i]) - s.fitY / 2;
            for (int j = 0; j < s.fitX * s.fitY; ++j) {
                if (s.PS2FitMap[i][j] < 0)
                    continue;
                int const q = q0 + j % s.fitX, r = r0 + j / s.fitX;
                auto m = [&](TwoDPoint const& p) { return photometry::unit_model(f.prf(), p.X, p.Y, q, r); };
                double const g[3] = {F * (m(xp) - m(xm)) / (2 * h), F * (m(yp) - m(ym)) / (2 * h), m(l)};
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        fisher[a][b] += g[a] * g[b] / w;
            }
        }
        double cov[3][3];
        invert3(fisher, cov);
        EXPECT_NEAR(s.backupGlobalPS.X / std::sqrt(cov[0][0]), 1.0, 1e-4);
        EXPECT_NEAR(s.backupGlobalPS.Y / std::sqrt(cov[1][1]), 1.0, 1e-4);
        EXPECT_NEAR(s.backupFlux / std::sqrt(cov[2][2]), 1.0, 1e-4);
        double const xy = cov[0][1] > 0 ? std::sqrt(cov[0][1]) : -std::sqrt(-cov[0][1]);
        EXPECT_NEAR(s.XY, xy, 1e-4 * std::sqrt(cov[0][0]));
    }
}

// Inverse of a symmetric positive definite matrix of order n, by
// Gauss-Jordan elimination (the matrices here are small and well
// conditioned).
std::vector<double> invert(std::vector<double> a, int n)
{
    std::vector<double> inv(a.size(), 0.0);
    for (int i = 0; i < n; ++i)
        inv[i * n + i] = 1.0;
    for (int c = 0; c < n; ++c) {
        double const p = a[c * n + c];
        for (int k = 0; k < n; ++k) {
            a[c * n + k] /= p;
            inv[c * n + k] /= p;
        }
        for (int r = 0; r < n; ++r) {
            double const f = r == c ? 0.0 : a[r * n + c];
            for (int k = 0; k < n; ++k) {
                a[r * n + k] -= f * a[c * n + k];
                inv[r * n + k] -= f * inv[c * n + k];
            }
        }
    }
    return inv;
}

TEST(FieldFit, TheJointFisherMatrixIsThatOfTheModel)
{
    // A pair fitted as a blend with the background over the four images:
    // the Fisher matrix of both sources' FIF x, y and flux and of the
    // background, from central differences of the model (computed from its
    // definition through the transformation; each source's model covers its
    // own fit box), against the engine's, and the published errors against
    // its inverse.
    Field f(four_images(), {"-max", "2", "-back", "1"});
    std::vector<Star> const pair = {{62.4, 63.1, 900.0}, {65.6, 64.4, 600.0}};
    f.set_stars(pair, 3.0);
    std::mt19937 rng(8);
    f.add_noise(rng);
    auto d = f.fit({{62.5, 63.0}, {65.5, 64.5}});
    ASSERT_TRUE(d->fitted);
    std::vector<PointSource*> const sources = d->sources();
    ASSERT_EQ(sources.size(), 2u);
    int const n = 7; // x, y, flux of each source, then the background
    std::vector<double> expected(n * n, 0.0);
    double const h = 1e-4;
    for (int i = 0; i < d->n_images; ++i) {
        double const w = f.geometry(i).sigma * f.geometry(i).sigma;
        std::vector<std::vector<double>> derivative(n, std::vector<double>(f.engine().FitArea[i], 0.0));
        std::fill(derivative[6].begin(), derivative[6].end(), 1.0);
        for (int l = 0; l < 2; ++l) {
            PointSource& s = *sources[static_cast<std::size_t>(l)];
            TwoDPoint const at = f.local(i, s.GlobalPS.X, s.GlobalPS.Y);
            TwoDPoint const xp = f.local(i, s.GlobalPS.X + h, s.GlobalPS.Y);
            TwoDPoint const xm = f.local(i, s.GlobalPS.X - h, s.GlobalPS.Y);
            TwoDPoint const yp = f.local(i, s.GlobalPS.X, s.GlobalPS.Y + h);
            TwoDPoint const ym = f.local(i, s.GlobalPS.X, s.GlobalPS.Y - h);
            int const q0 = static_cast<int>(s.Array_border->CenterX[i]) - s.fitX / 2;
            int const r0 = static_cast<int>(s.Array_border->CenterY[i]) - s.fitY / 2;
            for (int j = 0; j < s.fitX * s.fitY; ++j) {
                int const k = s.PS2FitMap[i][j];
                if (k < 0)
                    continue;
                int const q = q0 + j % s.fitX, r = r0 + j / s.fitX;
                auto m = [&](TwoDPoint const& p) { return photometry::unit_model(f.prf(), p.X, p.Y, q, r); };
                derivative[3 * l][k] = s.Flux * (m(xp) - m(xm)) / (2 * h);
                derivative[3 * l + 1][k] = s.Flux * (m(yp) - m(ym)) / (2 * h);
                derivative[3 * l + 2][k] = m(at);
            }
        }
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                for (int k = 0; k < f.engine().FitArea[i]; ++k)
                    expected[a * n + b] += derivative[a][k] * derivative[b][k] / w;
    }
    FisherMatrix fisher;
    fisher.Build(f.engine(), sources);
    ASSERT_EQ(fisher.Size(), n);
    EXPECT_EQ(fisher.SourceIndex(0), 0);
    EXPECT_EQ(fisher.SourceIndex(1), 3);
    EXPECT_EQ(fisher.BackgroundIndex(), 6);
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            EXPECT_NEAR(fisher(a, b), expected[a * n + b],
                        1e-4 * std::sqrt(expected[a * n + a] * expected[b * n + b]))
                << a << " " << b;
    // The terms between the two sources and with the background are there.
    EXPECT_GT(std::fabs(expected[2 * n + 5]), 0.1 * std::sqrt(expected[2 * n + 2] * expected[5 * n + 5]));
    EXPECT_GT(std::fabs(expected[2 * n + 6]), 0.1 * std::sqrt(expected[2 * n + 2] * expected[6 * n + 6]));
    std::vector<double> const cov = invert(expected, n);
    for (int l = 0; l < 2; ++l) {
        PointSource const& s = *sources[static_cast<std::size_t>(l)];
        int const p = 3 * l;
        EXPECT_NEAR(s.backupGlobalPS.X / std::sqrt(cov[p * n + p]), 1.0, 1e-4);
        EXPECT_NEAR(s.backupGlobalPS.Y / std::sqrt(cov[(p + 1) * n + p + 1]), 1.0, 1e-4);
        EXPECT_NEAR(s.backupFlux / std::sqrt(cov[(p + 2) * n + p + 2]), 1.0, 1e-4);
        double const xy = cov[p * n + p + 1];
        EXPECT_NEAR(s.XY, xy > 0 ? std::sqrt(xy) : -std::sqrt(-xy), 1e-4 * std::sqrt(cov[p * n + p]));
    }
}

TEST(FieldFit, ASingularJointMatrixGivesEachSourceItsOwnTerms)
{
    // Two sources on the same position: their columns are equal and the
    // joint matrix cannot be inverted. Each source then gets the errors of
    // its own terms, finite and positive, never not-a-number.
    Field f(four_images(), {"-max", "2"});
    f.set_stars({kStar});
    auto d = f.fit({kDetected, kDetected});
    ASSERT_TRUE(d->fitted);
    std::vector<PointSource*> const sources = d->sources();
    ASSERT_EQ(sources.size(), 2u);
    sources[1]->GlobalPS = sources[0]->GlobalPS;
    sources[1]->Flux = sources[0]->Flux;
    ComputeImageDerivatives(d->head);
    FisherMatrix fisher;
    fisher.Build(f.engine(), sources);
    EXPECT_FALSE(fisher.Invert());
    f.engine().ComputeUncertainties(d->head);
    for (PointSource const* s : sources) {
        for (double v : {s->backupGlobalPS.X, s->backupGlobalPS.Y, s->backupFlux}) {
            EXPECT_TRUE(std::isfinite(v));
            EXPECT_GT(v, 0.0);
        }
        EXPECT_TRUE(std::isfinite(s->XY));
    }
}

TEST(FieldFit, TheSimplexCalledDirectlySizesItsOwnScratch)
{
    // A pass of two sources made by hand on an engine that has fitted
    // nothing yet: a trial move to the centroids (the true positions) is
    // taken with the flux gradient step of several sources, and a whole
    // simplex runs to its end.
    std::vector<Star> const pair = {{62.4, 63.1, 900.0}, {65.6, 64.4, 600.0}};
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "Simplex" : "SimplexNew");
        Field f(four_images(), {"-max", "2", "-chi", "0"});
        f.set_stars(pair);
        auto d = f.detection({{62.9, 63.4}, {65.2, 64.0}});
        f.select(*d);
        Fitting& engine = f.engine();
        engine.N_PS = 2;
        engine.mpts = 5;
        engine.clampPS = 1;
        engine.N_dof -= 6;
        srand48(2349748);
        // The vertex arrays are the simplex's to replace (a restart makes
        // new ones), as in a pass of Minimize: released at the end.
        struct Vertices {
            std::vector<PointSource*> p;
            ~Vertices()
            {
                for (PointSource* v : p)
                    delete[] v;
            }
        } vertices;
        std::vector<PointSource*>& p = vertices.p;
        std::vector<double> chi2;
        for (int i = 0; i < engine.mpts; ++i) {
            p.push_back(new PointSource[2]);
            PointSource* source = d->head;
            for (int j = 0; j < 2; ++j, source = source->next) {
                ASSERT_EQ(p.back()[j].DitherInitialize(*source, 0), 0);
                p.back()[j].ComputeImage(0);
            }
            chi2.push_back(engine.ComputeChi2(p.back()));
        }
        if (whole) {
            int const status = engine.Simplex(p.data(), chi2.data());
            EXPECT_TRUE(status == fit_status::CONVERGED || status == fit_status::EVALUATION_LIMIT) << status;
            for (int j = 0; j < 2; ++j) {
                EXPECT_NEAR(p[0][j].GlobalPS.X, pair[static_cast<std::size_t>(j)].x, 0.05);
                EXPECT_NEAR(p[0][j].GlobalPS.Y, pair[static_cast<std::size_t>(j)].y, 0.05);
            }
        } else {
            TwoDPoint center[2];
            for (int j = 0; j < 2; ++j) {
                center[j].X = pair[static_cast<std::size_t>(j)].x;
                center[j].Y = pair[static_cast<std::size_t>(j)].y;
            }
            double const before = chi2[0];
            double const after = engine.SimplexNew(p[0], &chi2[0], center, 0.0);
            EXPECT_LT(after, before);
            EXPECT_EQ(chi2[0], after);
            EXPECT_EQ(p[0][0].GlobalPS.X, pair[0].x); // and the centroids followed the move
        }
    }
}

// The same field in units 1e15 times smaller (images calibrated in, say,
// erg/s/cm^2/A): the same positions and position errors, and flux errors in
// the new unit.
TEST(FieldFit, UncertaintiesDoNotDependOnTheUnitOfTheImages)
{
    double errors[2][4] = {};
    double const scales[2] = {1.0, 1e-15};
    for (int u = 0; u < 2; ++u) {
        SCOPED_TRACE(scales[u]);
        std::vector<ImageGeometry> geometry = four_images();
        for (ImageGeometry& g : geometry)
            g.sigma = static_cast<float>(g.sigma * scales[u]);
        Field f(geometry, {"-max", "1"});
        f.set_stars({{kStar.x, kStar.y, kStar.flux * scales[u]}});
        std::mt19937 rng(5);
        f.add_noise(rng);
        auto d = f.fit({kDetected});
        ASSERT_TRUE(d->fitted);
        PointSource const& s = *d->head;
        errors[u][0] = s.backupGlobalPS.X;
        errors[u][1] = s.backupGlobalPS.Y;
        errors[u][2] = s.XY;
        errors[u][3] = s.backupFlux / scales[u];
        ASSERT_GT(errors[u][0], 0.0);
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(errors[1][k] / errors[0][k], 1.0, 1e-3) << k;
}

TEST(FieldFit, DegenerateSourcesGetZeroUncertainties)
{
    double const nan = std::nan("");
    struct Case {
        char const* name;
        double flux, backup;
        bool unmapped;
        double flux_after, backup_after;
    } const cases[] = {
        {"flux 0", 0.0, 3.0, false, 0.0, 0.0},
        {"negative flux and error", -5.0, -2.0, false, 5.0, -2.0},
        {"flux not a number", nan, 3.0, false, nan, 0.0},
        {"no fit pixel", 100.0, 3.0, true, 100.0, 0.0},
    };
    Field f({ImageGeometry()});
    f.set_stars({kStar});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = f.detection({kDetected});
        f.select(*d);
        f.engine().N_PS = 1;
        f.engine().best_chi2_perdof = 0.0;
        f.finish(*d);
        PointSource& s = *d->head;
        ASSERT_GT(s.backupGlobalPS.X, 0.0);
        s.Flux = c.flux;
        s.backupFlux = c.backup;
        if (c.unmapped)
            std::fill(s.PS2FitMap[0], s.PS2FitMap[0] + s.fitX * s.fitY, -1);
        f.engine().ComputeUncertainties(&s);
        EXPECT_EQ(s.backupGlobalPS.X, 0.0);
        EXPECT_EQ(s.backupGlobalPS.Y, 0.0);
        EXPECT_EQ(s.XY, 0.0);
        EXPECT_EQ(s.backupFlux, c.backup_after);
        if (std::isnan(c.flux_after))
            EXPECT_TRUE(std::isnan(s.Flux));
        else
            EXPECT_EQ(s.Flux, c.flux_after);
    }
}

}  // namespace
