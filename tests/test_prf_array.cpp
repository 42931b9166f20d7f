// PRF model: parameters, PRFs made from PSFs, variances, normalisation,
// region lookup, noise figures and boxes, and the failures that end a run.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "image_test_support.h"

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fwtest::capture_stdout;

// One sample of a test PRF or PSF set to a value.
struct Sample {
    int x;
    int y;
    double value;
};

// w x h values, all `fill` but the listed samples.
std::vector<double> grid(int w, int h, double fill, std::vector<Sample> const& set = {})
{
    std::vector<double> v(static_cast<std::size_t>(w) * h, fill);
    for (Sample const& s : set)
        v[static_cast<std::size_t>(s.y) * w + s.x] = s.value;
    return v;
}

// w x h values that encode their own element index: offset + index.
std::vector<double> indexed(int w, int h, double offset = 1.0)
{
    std::vector<double> v(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = offset + static_cast<double>(i);
    return v;
}

std::vector<double> samples(PRF_ARRAY const& model, int n)
{
    double const* p = model.Array[n].get();
    return std::vector<double>(p, p + static_cast<std::size_t>(model.PRF_X) * model.PRF_Y);
}

class PrfArrayTest : public image_test::LibraryState {
protected:
    void SetUp() override
    {
        LibraryState::SetUp();
        reset_regions();
    }
    void TearDown() override
    {
        reset_regions();
        fwtest::reset_globals();
        LibraryState::TearDown();
    }
    static void reset_regions() { box::ImageX = box::ImageY = box::ImageSizeSet = 0; }

    // A float FITS image of w x h pixels, read back as the loader reads it.
    std::unique_ptr<FitsInputImage> image(int w, int h, std::vector<double> const& values)
    {
        std::string const path = dir.file("image" + std::to_string(++images_) + ".fits");
        image_test::write_fits(path, -32, {w, h}, values);
        auto img = std::make_unique<FitsInputImage>(path.c_str(), TYPE_CODE_FLOAT, 2);
        img->ReadImage();
        return img;
    }

    // The driver's model (level 1) or an optional one (level 0).
    static std::unique_ptr<PRF_ARRAY> make_model(short level = 1)
    {
        return std::make_unique<PRF_ARRAY>(PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, level);
    }

    // Parses the factors (and a radius when given) from the command line.
    void parse(PRF_ARRAY& model, int rx, int ry, std::string const& radius = "")
    {
        std::vector<std::string> args = {"-prfXre", std::to_string(rx), "-prfYre", std::to_string(ry)};
        if (!radius.empty())
            args.insert(args.end(), {"-norm_rad", radius});
        SetArgs(args);
        model.Parse();
    }

    // Loads w x h PRFs with the given samples, one region per PRF when asked.
    void load_prfs(PRF_ARRAY& model, int w, int h, std::vector<std::vector<double>> const& prfs)
    {
        model.CreateArray(static_cast<int>(prfs.size()));
        for (std::size_t n = 0; n < prfs.size(); ++n)
            model.AddPRF(image(w, h, prfs[n]).get(), static_cast<int>(n));
    }

    // A model with factors rx, ry holding one w x h PRF valid on the whole
    // 256 x 256 detector.
    std::unique_ptr<PRF_ARRAY> one_prf(int w, int h, int rx, int ry, std::vector<double> const& values)
    {
        auto model = make_model();
        parse(*model, rx, ry);
        load_prfs(*model, w, h, {values});
        model->AddBox(0, 256, 256, 1, 1);
        model->setImageSize(256, 256);
        return model;
    }

private:
    int images_ = 0;
};

// ---- parameters ----

TEST_F(PrfArrayTest, FactorsAndRadiusAreParsedAndRecorded)
{
    fwtest::set_namelist_text(" PRF_ResampleX_Factor = 4,\n PRF_ResampleY_Factor = 3,\n Normalization_Radius = 2.5,\n");
    SetArgs({"-prfXre", "5"}); // the command line overrides the namelist
    auto model = make_model();
    model->Parse();
    EXPECT_EQ(model->iPRFPixelRatioX, 5);
    EXPECT_DOUBLE_EQ(model->InversePRFPixelRatioX, 0.2);
    EXPECT_EQ(model->iPRFPixelRatioY, 3);
    EXPECT_DOUBLE_EQ(model->InversePRFPixelRatioY, 1.0 / 3);
    EXPECT_EQ(model->getRESCALE_X(), 5);
    EXPECT_EQ(model->getRESCALE_Y(), 3);

    OutputList list;
    model->AddParameterToOutputList(&list);
    EXPECT_EQ(fwtest::written_to_file([&](FILE* f) { list.TableOutput(f); }),
              "\\int PRF_ResampleX_Factor = 5\n\\int PRF_ResampleY_Factor = 3\n"
              "\\float Normalization_Radius = 2.5\n");
}

TEST_F(PrfArrayTest, SetRescaleOnlyFillsAFactorNotGiven)
{
    SetArgs({"-prfXre", "5"});
    auto model = make_model(0);
    model->Parse(); // Y is missing: an optional model goes on
    model->setRESCALE_X(10.0, 1.0);
    model->setRESCALE_Y(1.2, 0.25);
    EXPECT_EQ(model->getRESCALE_X(), 5);
    EXPECT_EQ(model->getRESCALE_Y(), 4);
}

// ---- PRFs made from PSFs ----

TEST_F(PrfArrayTest, PsfGivesAnOddPrfOfOneSamplePerPsfPixel)
{
    struct Case {
        int w, h, rx, ry, prf_x, prf_y;
    } const cases[] = {
        {5, 5, 1, 1, 5, 5}, {7, 7, 3, 3, 5, 5}, {6, 6, 3, 3, 5, 5},
        {7, 9, 2, 3, 5, 7}, {3, 3, 3, 3, 1, 1}, {8, 5, 4, 1, 5, 5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " factors " + std::to_string(c.rx) + "," +
                     std::to_string(c.ry));
        auto model = make_model();
        parse(*model, c.rx, c.ry);
        model->CreateArray(1);
        model->AddPSF(image(c.w, c.h, grid(c.w, c.h, 1.0)).get(), 0);
        EXPECT_EQ(model->getX(), c.prf_x);
        EXPECT_EQ(model->getY(), c.prf_y);
        ASSERT_NE(model->Array[0], nullptr);
        // A flat PSF: the central sample is one whole image pixel of it.
        EXPECT_NEAR(model->Array[0][model->PRF_X * (model->PRF_Y / 2) + model->PRF_X / 2],
                    double(c.rx * c.ry) / (c.w * c.h), 1e-7);
    }
}

TEST_F(PrfArrayTest, PsfWithFactorsOneIsTheUnitSumPsfRotated)
{
    auto model = make_model();
    parse(*model, 1, 1);
    model->CreateArray(1);
    auto psf = image(5, 5, indexed(5, 5)); // 1 .. 25, sum 325
    model->AddPSF(psf.get(), 0);
    ASSERT_EQ(model->getX(), 5);
    for (int k = 0; k < 25; ++k) {
        float const unit = static_cast<float>(25 - k) / 325.0f; // PSF pixel 24 - k, normalised
        EXPECT_EQ(model->Array[0][k], static_cast<double>(unit)) << "sample " << k;
        EXPECT_EQ(psf->fData[24 - k], unit) << "the PSF is normalised in place";
    }
}

TEST_F(PrfArrayTest, PsfWithFactorThreeSumsImagePixelBoxes)
{
    auto model = make_model();
    parse(*model, 3, 3);
    model->CreateArray(1);
    model->AddPSF(image(7, 7, indexed(7, 7)).get(), 0); // pixel (x, y) = 7y + x + 1, sum 1225
    ASSERT_EQ(model->getX(), 5);
    ASSERT_EQ(model->getY(), 5);
    // The 3 x 3 block centred on PSF pixel (x, y) sums to 9 * (7y + x + 1);
    // sample (c, r) holds the block centred on (5 - c, 5 - r).
    EXPECT_NEAR(model->Array[0][12], 9.0 * 25 / 1225, 1e-7) << "block centred on (3, 3)";
    EXPECT_NEAR(model->Array[0][0], 9.0 * 41 / 1225, 1e-7) << "columns and rows 4 to 6";
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_NEAR(model->Array[0][5 * r + c], 9.0 * (7 * (5 - r) + (5 - c) + 1) / 1225, 1e-7)
                << "sample " << c << "," << r;
}

TEST_F(PrfArrayTest, EvenPsfWithOddFactorCountsPixelsBeyondItAsZero)
{
    auto model = make_model();
    parse(*model, 3, 3);
    model->CreateArray(1);
    model->AddPSF(image(6, 6, grid(6, 6, 1.0)).get(), 0); // every pixel 1/36
    ASSERT_EQ(model->getX(), 5);
    // Sample (c, r) covers PSF columns 4 - c .. 6 - c and rows 4 - r .. 6 - r;
    // column and row 6 lie beyond the PSF.
    EXPECT_NEAR(model->Array[0][0], 4.0 / 36, 1e-7);
    EXPECT_NEAR(model->Array[0][2], 6.0 / 36, 1e-7);
    EXPECT_NEAR(model->Array[0][12], 9.0 / 36, 1e-7);
    EXPECT_NEAR(model->Array[0][24], 9.0 / 36, 1e-7);
}

// ---- variances ----

TEST_F(PrfArrayTest, SigmaImageIsSquaredAndCentredInThePrf)
{
    struct Case {
        int w, h;
        std::vector<double> expected; // 5 x 5
    } const cases[] = {
        {3, 3, {0, 0, 0, 0, 0, 0, 1, 4, 9, 0, 0, 16, 25, 36, 0, 0, 49, 64, 81, 0, 0, 0, 0, 0, 0}},
        {2, 2, {0, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 9, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {5, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 4, 9, 16, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto model = one_prf(5, 5, 1, 1, grid(5, 5, 1.0));
        EXPECT_EQ(model->getSigmaArray(10, 10), nullptr) << "no variances announced";
        model->CreateSigmaArray(1);
        model->AddSigmaPRF(image(c.w, c.h, indexed(c.w, c.h)).get(), 0);
        model->Normalize(); // divides the samples by their sum, 25, and the variances by 25^2
        double const* v = model->getSigmaArray(10, 10);
        ASSERT_NE(v, nullptr);
        std::vector<double> expected = c.expected;
        for (double& e : expected)
            e /= 625.0;
        EXPECT_EQ(std::vector<double>(v, v + 25), expected);
    }

    // A sigma whose square is beyond the largest float keeps its variance.
    auto model = one_prf(1, 1, 1, 1, {1.0});
    model->CreateSigmaArray(1);
    model->AddSigmaPRF(image(1, 1, {1e20}).get(), 0);
    double const sigma = static_cast<float>(1e20);
    EXPECT_EQ(model->getSigmaArray(10, 10)[0], sigma * sigma);
}

// ---- normalisation ----

TEST_F(PrfArrayTest, NormalizeGivesTheOnePhaseSubGridInsideTheRadiusUnitSum)
{
    // 5 x 5 samples 1 .. 25 (sample (x, y) = 5y + x + 1), centre (2.5, 2.5).
    struct Case {
        char const* name;
        int rx, ry;
        char const* radius;
        double sum; // of the admitted one-phase samples
    } const cases[] = {
        {"factors 2, no radius: columns and rows 0, 2, 4", 2, 2, "", 117},
        {"factor 2 along x only: columns 0, 2, 4 of every row", 2, 1, "", 195},
        {"radius 2.5: the centre and its four neighbours", 2, 2, "2.5", 65},
        {"radius 2: strictly inside, the centre only", 2, 2, "2", 13},
        {"factors of the largest int: the centre only, no step past it", INT_MAX, INT_MAX, "", 13},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = make_model();
        parse(*model, c.rx, c.ry, c.radius);
        load_prfs(*model, 5, 5, {indexed(5, 5)});
        model->Normalize();
        std::vector<double> expected = indexed(5, 5);
        for (double& v : expected)
            v /= c.sum;
        EXPECT_EQ(samples(*model, 0), expected);
    }
}

TEST_F(PrfArrayTest, NormalizeLeavesAPrfWithoutPositiveSumUnchanged)
{
    for (double fill : {0.0, -1.0}) {
        auto model = make_model();
        parse(*model, 2, 2);
        load_prfs(*model, 5, 5, {grid(5, 5, fill, {{1, 1, 7.0}})}); // (1, 1) is off the sub-grid
        model->Normalize();
        EXPECT_EQ(samples(*model, 0), grid(5, 5, fill, {{1, 1, 7.0}})) << fill;
    }
}

// ---- lookup by region ----

TEST_F(PrfArrayTest, LookupTakesTheLowestNumberedPrfHoldingThePosition)
{
    auto model = make_model();
    parse(*model, 1, 1);
    // PRF n holds 100 n + index; its central sample is 100 n + 4.
    load_prfs(*model, 3, 3, {indexed(3, 3, 0), indexed(3, 3, 100), indexed(3, 3, 200)});
    model->AddBox(0, 128, 128, 1, 1);   // columns and rows 0 .. 127
    model->AddBox(1, 128, 256, 129, 1); // columns 128 .. 255, every row
    model->AddBox(2, 256, 64, 1, 129);  // every column, rows 128 .. 191
    model->AddBox(0, 10, 10, 1, 250);   // a second region of PRF 0: rows 249 .. 255
    model->setImageSize(256, 256);
    struct Case {
        double x, y;
        int prf; // -1: none
    } const cases[] = {
        {0.0, 0.0, 0},       {127.999, 127.999, 0}, {128.0, 0.0, 1},  {50.0, 150.0, 2},
        {130.0, 150.0, 1},   {50.0, 127.999, 0},    {50.0, 192.0, -1}, {-5.0, -5.0, 0},
        {255.5, 5.0, 1},     {300.0, 300.0, 1},     {9.99, 255.5, 0},  {10.0, 255.0, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        if (c.prf < 0) {
            EXPECT_EQ(model->getArray(c.x, c.y), nullptr);
            EXPECT_EQ(model->getCentralPixel(c.x, c.y), 1.0);
            EXPECT_EQ(model->getNoisePixels(c.x, c.y), 1.0);
            EXPECT_EQ(model->getNoiseBoxX(c.x, c.y), 1);
            EXPECT_EQ(model->getNoiseBoxY(c.x, c.y), 1);
        } else {
            EXPECT_EQ(model->getArray(c.x, c.y), model->Array[c.prf].get());
            EXPECT_EQ(model->getCentralPixel(c.x, c.y), 100.0 * c.prf + 4);
        }
        EXPECT_EQ(model->getSigmaArray(c.x, c.y), nullptr);
    }
}

// A position on the far edge of the detector is the one point of the last
// column (row) that the lookup does not pull in: where no region holds it (a
// map whose first region has origin 1 leaves the last column out), it takes
// the PRF of the positions beyond the edge; where a region holds it, that
// region answers. Found in review: a source exactly there ended the run.
TEST_F(PrfArrayTest, FarEdgeOfTheDetectorTakesThePrfOfThePositionsBeyondIt)
{
    auto model = make_model();
    parse(*model, 1, 1);
    load_prfs(*model, 3, 3, {indexed(3, 3, 0), indexed(3, 3, 100)});
    // The map's origin less 1 (as the loader passes it): PRF 0 on 0-based
    // columns -1 .. 98 and rows -1 .. 48, short of the last of either; PRF 1
    // on the last column, 99, and the same rows.
    model->AddBox(0, 100, 50, 0, 0);
    model->AddBox(1, 1, 50, 100, 0);
    model->setImageSize(100, 50);
    struct Case {
        double x, y;
        int prf;
    } const cases[] = {
        {99.0, 10.0, 1},  // the last column holds it
        {99.5, 10.0, 0},  // pulled in to 98.901
        {10.0, 49.0, 0},  // no region holds the last row: looked up at 48.951
        {99.0, 49.0, 0},  // the corner: both pulled in
        {10.0, 49.5, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        EXPECT_EQ(model->getArray(c.x, c.y), model->Array[c.prf].get());
    }
}

// The coverage check takes every position that a lookup can reach (the
// detector short of its last column and row) and names the lowest that no
// region holds, with the message and status of a lookup in the loop.
TEST_F(PrfArrayTest, CoverageCheckNamesThePositionThatNoRegionHolds)
{
    struct Region {
        int prf, naxis1, naxis2, origin1, origin2; // as the map table gives them
    };
    struct Case {
        char const* name;
        std::vector<Region> regions;
        std::string line; // empty: covered
    } const cases[] = {
        {"one region from origin 2", {{1, 100, 50, 2, 2}}, ""},
        {"one region from origin 1, the last column and row left out", {{1, 100, 50, 1, 1}}, ""},
        {"four quadrants", {{1, 50, 25, 2, 2}, {2, 50, 25, 52, 2}, {1, 50, 25, 2, 27}, {2, 50, 25, 52, 27}}, ""},
        {"columns 40 and 41 left out", {{1, 40, 50, 2, 2}, {2, 58, 50, 44, 2}},
         "ERROR: FLUXWRIGHT: could not find a PRF at image position (40, 0)"},
        {"the upper right quadrant left out", {{1, 50, 25, 2, 2}, {2, 50, 25, 52, 2}, {1, 50, 25, 2, 27}},
         "ERROR: FLUXWRIGHT: could not find a PRF at image position (50, 25)"},
        {"one column short of the far edge", {{1, 99, 50, 1, 1}},
         "ERROR: FLUXWRIGHT: could not find a PRF at image position (98, 0)"},
        {"starting one row late", {{1, 100, 49, 2, 3}},
         "ERROR: FLUXWRIGHT: could not find a PRF at image position (0, 0)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = [&] {
            reset_regions();
            auto model = make_model();
            parse(*model, 1, 1);
            load_prfs(*model, 3, 3, {indexed(3, 3, 0), indexed(3, 3, 100)});
            for (Region const& r : c.regions)
                model->AddBox(r.prf - 1, r.naxis1, r.naxis2, r.origin1 - 1, r.origin2 - 1);
            model->setImageSize(100, 50);
            model->CheckCoverage();
        };
        if (c.line.empty()) {
            EXPECT_EQ(capture_stdout(check), "");
            EXPECT_EQ(object::Stat.I_status, 0);
        } else {
            std::string const out = fwtest::expect_run_end(0x40, c.line, check);
            EXPECT_NE(out.find("from Function 0x003e: PIXEL_COPY_PRF_RENDER\n"), std::string::npos) << out;
        }
    }
}

TEST_F(PrfArrayTest, ReverseRotatesEveryPrfByHalfATurn)
{
    auto model = one_prf(3, 2, 1, 1, indexed(3, 2));
    model->Reverse();
    EXPECT_EQ(samples(*model, 0), (std::vector<double>{6, 5, 4, 3, 2, 1}));
}

// ---- noise figures ----

TEST_F(PrfArrayTest, NoisePixelsArePrintedAndRecordedOnceForAllPrfs)
{
    auto model = make_model();
    parse(*model, 2, 2);
    // One-phase sub-grid: columns and rows 0, 2, 4. The samples off it are
    // large, so that counting one of them shows.
    std::vector<Sample> flat, cross;
    for (int y = 0; y < 5; y += 2)
        for (int x = 0; x < 5; x += 2)
            flat.push_back({x, y, 0.5});
    for (Sample s : {Sample{2, 2, 0.25}, {2, 0, 0.25}, {0, 2, 0.25}, {4, 2, 0.25}, {2, 4, 0.25}})
        cross.push_back(s);
    auto with_grid = [](std::vector<Sample> const& set) {
        std::vector<double> v = grid(5, 5, 9.0);
        for (int y = 0; y < 5; y += 2)
            for (int x = 0; x < 5; x += 2)
                v[5 * y + x] = 0.0;
        for (Sample const& s : set)
            v[5 * s.y + s.x] = s.value;
        return v;
    };
    load_prfs(*model, 5, 5, {with_grid(flat), with_grid(cross)});
    model->AddBox(0, 100, 100, 1, 1);
    model->AddBox(1, 100, 100, 101, 1);
    model->setImageSize(256, 256);
    OutputList& record = object::Stat.InternalOutList;
    record.~OutputList(); // only what the lookups add
    new (&record) OutputList();

    // The figure is the first of each line: a pixel's noise over the root
    // of the summed squared samples is the noise of a flux fitted with the
    // PRF (issue 27: the inverse central sample was used, the second).
    double first = 0.0;
    EXPECT_EQ(capture_stdout([&] { first = model->getNoisePixels(150.0, 50.0); }),
              "Noise Pixels # 0 = 0.666667 or 2.000000\n" // 1 / sqrt(9 * 0.25), 1 / 0.5
              "Noise Pixels # 1 = 1.788854 or 4.000000\n"); // 1 / sqrt(5 * 0.0625), 1 / 0.25
    EXPECT_FLOAT_EQ(first, 1.0 / std::sqrt(5 * 0.0625));
    EXPECT_EQ(capture_stdout([&] { EXPECT_FLOAT_EQ(model->getNoisePixels(50.0, 50.0), 1.0 / 1.5); }), "");
    EXPECT_EQ(fwtest::written_to_file([&](FILE* f) { record.FileOutput(f); }), " NoisePixels = 0.666667\n");
    ASSERT_NE(record.first->next, nullptr);
    auto const* element = static_cast<DOUBLE const*>(record.first->next->element);
    EXPECT_STREQ(element->Key, "FWRNP000");
    EXPECT_STREQ(element->Arg, "");
    EXPECT_EQ(record.first->next->type, TYPE_CODE_DOUBLE);
}

// The figure comes from the squared samples: a negative central sample
// changes nothing of it, and it is computed, printed and recorded once.
TEST_F(PrfArrayTest, NegativeCentralSampleLeavesTheNoiseFigure)
{
    auto model = one_prf(3, 3, 1, 1, grid(3, 3, 0.5, {{1, 1, -0.5}}));
    OutputList& record = object::Stat.InternalOutList;
    EXPECT_EQ(capture_stdout([&] { EXPECT_FLOAT_EQ(model->getNoisePixels(5, 5), 1.0 / 1.5); }),
              "Noise Pixels # 0 = 0.666667 or -2.000000\n");
    EXPECT_EQ(capture_stdout([&] { EXPECT_FLOAT_EQ(model->getNoisePixels(5, 5), 1.0 / 1.5); }), "");
    EXPECT_EQ(fwtest::written_to_file([&](FILE* f) { record.FileOutput(f); }), " NoisePixels = 0.666667\n");
}

TEST_F(PrfArrayTest, NoiseBoxWalksTheCentralLinesDownToTenPercent)
{
    // Lines of 1.0 with low samples placed on them; the decoys lie next to
    // the central lines, where a walk that strays would meet them.
    std::vector<Sample> const decoys = {{4, 3, 0.0}, {4, 5, 0.0}, {3, 4, 0.0}, {5, 4, 0.0}};
    struct Case {
        char const* name;
        int w, h, rx, ry;
        std::vector<Sample> low;
        int box_x, box_y;
    } const cases[] = {
        {"falls one pixel left and right, two pixels down", 9, 9, 2, 2,
         {{2, 4, 0.05}, {6, 4, 0.05}, {4, 0, 0.05}}, 3, 5},
        {"a sample at exactly 10% ends the walk", 9, 9, 2, 2, {{6, 4, 0.1}}, 4, 5},
        {"never falls: the whole half-width by each factor", 9, 9, 2, 4, {}, 5, 3},
        {"even sides: the far side stops at the last sample", 4, 4, 1, 1, {}, 5, 5},
        {"100 x 100 by 5", 100, 100, 5, 5, {}, 21, 21},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Sample> set = c.low;
        if (c.w == 9)
            set.insert(set.end(), decoys.begin(), decoys.end());
        auto model = one_prf(c.w, c.h, c.rx, c.ry, grid(c.w, c.h, 1.0, set));
        EXPECT_EQ(model->getNoiseBoxX(7, 7), c.box_x);
        EXPECT_EQ(model->getNoiseBoxY(7, 7), c.box_y);
    }
}

TEST_F(PrfArrayTest, CentralSampleOfAnEvenHeightPrfIsInTheMiddleOfItsRow)
{
    // 5 x 4: the central sample is column 2 of row 2, element 12.
    auto model = one_prf(5, 4, 1, 1, grid(5, 4, 1.0, {{2, 2, 0.5}}));
    EXPECT_EQ(model->getCentralPixel(5, 5), 0.5);
    EXPECT_EQ(capture_stdout([&] { model->getNoisePixels(5, 5); }), "Noise Pixels # 0 = 0.227921 or 2.000000\n");
    auto large = one_prf(100, 100, 5, 5, grid(100, 100, 1.0, {{50, 50, 2.0}}));
    EXPECT_EQ(large->getCentralPixel(5, 5), 2.0);
}

// ---- misuse of an optional model touches no memory it does not own ----

TEST_F(PrfArrayTest, OptionalModelSkipsOperationsItCannotDo)
{
    auto model = make_model(0);
    // Nothing created yet.
    EXPECT_EQ(model->getArray(1, 1), nullptr);
    EXPECT_EQ(model->getSigmaArray(1, 1), nullptr);
    EXPECT_EQ(model->getNoisePixels(1, 1), 1.0);
    EXPECT_EQ(model->getNoiseBoxX(1, 1), 1);
    EXPECT_EQ(model->getCentralPixel(1, 1), 1.0);
    auto prf = image(3, 3, indexed(3, 3));
    model->AddPRF(prf.get(), 0);
    model->AddSigmaPRF(prf.get(), 0);
    model->AddPSF(prf.get(), 0);
    model->AddBox(0, 10, 10, 1, 1);
    model->Normalize();
    model->Reverse();
    model->computeNoisePixels();
    EXPECT_EQ(model->Array, nullptr);

    model->CreateArray(2);
    model->CreateSigmaArray(3); // wrong count: no variances
    EXPECT_EQ(model->haveSigma, 0);
    model->AddSigmaPRF(prf.get(), 0);
    model->AddPRF(prf.get(), 2);  // beyond the table
    model->AddPRF(prf.get(), -1);
    model->AddPSF(prf.get(), 0);  // factors not parsed
    model->AddBox(2, 10, 10, 1, 1);
    model->AddBox(1, 10, 10, 1, 1); // a region for a PRF never loaded
    model->setImageSize(256, 256);
    EXPECT_EQ(model->Array[0], nullptr);
    EXPECT_EQ(model->Array[1], nullptr);
    EXPECT_EQ(model->getArray(5, 5), nullptr);
    EXPECT_EQ(model->getNoisePixels(5, 5), 1.0);
    model->CreateArray(0);
    EXPECT_EQ(model->N_Input_PRF, 2);
}

// ---- failures that end the run ----

TEST_F(PrfArrayTest, FailuresEndTheRunWithTheirLineAndStatus)
{
    auto psf5 = [&] { return image(5, 5, grid(5, 5, 1.0)); };
    struct Case {
        char const* name;
        std::function<void()> body;
        std::string line; // the first line printed, without its newline
        int exit_status;
        char const* group; // as the log names it
    };
    std::vector<Case> const cases = {
        {"x factor missing", [&] { SetArgs({"-prfYre", "2"}); make_model()->Parse(); },
         "ERROR: FLUXWRIGHT: PRF_ResampleX_Factor is not given ", 0x40, "0x0025: FILENAME_PARAMETER"},
        {"y factor missing", [&] { SetArgs({"-prfXre", "2"}); make_model()->Parse(); },
         "ERROR: FLUXWRIGHT: PRF_ResampleY_Factor is not given ", 0x40, "0x0025: FILENAME_PARAMETER"},
        {"x factor 0", [&] { parse(*make_model(), 0, 2); },
         "ERROR: FLUXWRIGHT: PRF_ResampleX_Factor is not positive ", 0x41, "0x0025: FILENAME_PARAMETER"},
        {"y factor negative",
         [&] {
             fwtest::set_namelist_text(" PRF_ResampleX_Factor = 2,\n PRF_ResampleY_Factor = -2,\n");
             make_model()->Parse();
         },
         "ERROR: FLUXWRIGHT: PRF_ResampleY_Factor is not positive ", 0x41, "0x0025: FILENAME_PARAMETER"},
        {"radius 0", [&] { parse(*make_model(), 2, 2, "0"); },
         "ERROR: FLUXWRIGHT: Normalization_Radius is not positive ", 0x41, "0x0025: FILENAME_PARAMETER"},
        {"pixel ratio from a zero size", [&] { make_model()->setRESCALE_X(0.0, 1.0); },
         "ERROR: FLUXWRIGHT: pixel ratio is not given ", 0x40, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"no PRF", [&] { make_model()->CreateArray(0); },
         "ERROR: FLUXWRIGHT: number of PRF images should be positive ", 0x41, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"variance count",
         [&] {
             auto m = make_model();
             m->CreateArray(2);
             m->CreateSigmaArray(1);
         },
         "ERROR: FLUXWRIGHT: number of PRF variance should be equal to the number of PRF images ", 0x48,
         "0x000f: IMAGE_ALLOCATION"},
        {"PRFs of two sizes",
         [&] {
             auto m = make_model();
             m->CreateArray(2);
             m->AddPRF(image(5, 5, indexed(5, 5)).get(), 0);
             m->AddPRF(image(5, 3, indexed(5, 3)).get(), 1);
         },
         "ERROR: FLUXWRIGHT: input PRF's of different sizes are not supported yet ", 0x48,
         "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PRF before the tables", [&] { make_model()->AddPRF(psf5().get(), 0); },
         "ERROR: FLUXWRIGHT: PRF arrays have not been created ", 0x56, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PRF number beyond the table",
         [&] {
             auto m = make_model();
             m->CreateArray(1);
             m->AddPRF(psf5().get(), 1);
         },
         "ERROR: FLUXWRIGHT: prf number exceeds the max of 1", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"variance before its table",
         [&] {
             auto m = make_model();
             m->CreateArray(1);
             m->AddSigmaPRF(psf5().get(), 0);
         },
         "ERROR: FLUXWRIGHT: PRF variance arrays have not been created ", 0x56, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"variance number negative",
         [&] {
             auto m = make_model();
             m->CreateArray(1);
             m->CreateSigmaArray(1);
             m->AddSigmaPRF(psf5().get(), -1);
         },
         "ERROR: FLUXWRIGHT: prf number exceeds the max of 1", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"variance larger than the PRF (fatal even for an optional model)",
         [&] {
             auto m = make_model(0);
             m->CreateArray(1);
             m->AddPRF(image(3, 3, indexed(3, 3)).get(), 0);
             m->CreateSigmaArray(1);
             m->AddSigmaPRF(image(3, 4, indexed(3, 4)).get(), 0);
         },
         "ERROR: FLUXWRIGHT: input PRF Sigma is too big for the current configuration ", 0x5E,
         "0x000e: PRF_MODEL_IMAGE_COPY"},
        // Found in review: a NaN in a variance image was taken, and every fit
        // over it failed as if the evaluation limit had been reached.
        {"variance sample not a number",
         [&] {
             auto m = make_model();
             m->CreateArray(1);
             m->AddPRF(image(3, 3, indexed(3, 3)).get(), 0);
             m->CreateSigmaArray(1);
             std::vector<double> sigma = indexed(3, 3);
             sigma[5] = std::nan("");
             m->AddSigmaPRF(image(3, 3, sigma).get(), 0);
         },
         "ERROR: FLUXWRIGHT: PRF variance is not finite ", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PSFs of two sizes (fatal even for an optional model)",
         [&] {
             auto m = make_model(0);
             parse(*m, 1, 1);
             m->CreateArray(2);
             m->AddPSF(psf5().get(), 0);
             m->AddPSF(image(7, 5, grid(7, 5, 1.0)).get(), 1);
         },
         "ERROR: FLUXWRIGHT: input PSF's of different sizes are not supported yet ", 0x48,
         "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PSF number beyond the table",
         [&] {
             auto m = make_model();
             parse(*m, 1, 1);
             m->CreateArray(2);
             m->AddPSF(psf5().get(), 2);
         },
         "ERROR: FLUXWRIGHT: prf number exceeds the max of 2", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PSF narrower than its factor",
         [&] {
             auto m = make_model();
             parse(*m, 5, 1);
             m->CreateArray(1);
             m->AddPSF(image(4, 4, grid(4, 4, 1.0)).get(), 0);
         },
         "ERROR: FLUXWRIGHT: PSF image is smaller than the resampling factor ", 0x5E,
         "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PSF summing to 0",
         [&] {
             auto m = make_model();
             parse(*m, 1, 1);
             m->CreateArray(1);
             m->AddPSF(image(3, 3, grid(3, 3, 1.0, {{0, 0, -8.0}})).get(), 0);
         },
         "ERROR: FLUXWRIGHT: PSF sum is zero or not finite ", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PSF with a blank pixel",
         [&] {
             auto m = make_model();
             parse(*m, 1, 1);
             m->CreateArray(1);
             m->AddPSF(image(3, 3, grid(3, 3, 1.0, {{1, 1, std::nan("")}})).get(), 0);
         },
         "ERROR: FLUXWRIGHT: PSF sum is zero or not finite ", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"PSF without factors",
         [&] {
             auto m = make_model();
             m->CreateArray(1);
             m->AddPSF(psf5().get(), 0);
         },
         "ERROR: FLUXWRIGHT: PRF resampling factor is not positive ", 0x41, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"noise figures without factors",
         [&] {
             auto m = make_model();
             m->CreateArray(1);
             m->AddPRF(psf5().get(), 0);
             m->AddBox(0, 10, 10, 1, 1);
             m->getNoiseBoxX(1, 1);
         },
         "ERROR: FLUXWRIGHT: PRF resampling factor is not positive ", 0x41, "0x000e: PRF_MODEL_IMAGE_COPY"},
        {"region of a 1-based PRF number one too high",
         [&] {
             auto m = make_model();
             m->CreateArray(2);
             m->AddBox(2, 10, 10, 1, 1);
         },
         "ERROR: FLUXWRIGHT: prf number exceeds the max of 2", 0x49, "0x000e: PRF_MODEL_IMAGE_COPY"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const out = fwtest::expect_run_end(c.exit_status, c.line, c.body);
        EXPECT_NE(out.find(std::string("from Function ") + c.group + "\n"), std::string::npos) << out;
    }
}

} // namespace
