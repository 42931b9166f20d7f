// Point sources and their centre border: fit boxes, image acceptance,
// deblending letters, fluxes, rendering, moves, dithered copies, ranking, the
// shared border and the fatal paths.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "run_globals.h"
#include "image_test_support.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// ---- fixtures ----

// Sample (x, y) of the test PRFs: every sample differs, and the cross term
// makes the slope along x change from row to row, so a wrong sample index or
// a weight paired with the wrong sample shows as a wrong number.
double sample(int x, int y) { return 1000.0 * y + x + 1.0 + 0.01 * x * y; }
// The variance samples, unlike the PRF's.
double variance_sample(int x, int y) { return 3.0 + 7.0 * x + 500.0 * y; }

// The 256 x 256 detector on which every test PRF is valid.
constexpr int kDetector = 256;

// A PRF model of one size x size PRF, `ratio` samples per image pixel along
// both axes, valid on the detector's columns 1 to `columns`, with or without
// variances.
std::unique_ptr<PRF_ARRAY> make_prf(int size, int ratio, bool variances = false, int columns = kDetector)
{
    auto prf = std::make_unique<PRF_ARRAY>(short(2));
    prf->iPRFPixelRatioX = prf->iPRFPixelRatioY = ratio;
    // The inverse is stored beside the ratio, so both have to be set together: a ratio of 5 goes
    // with 0.2.
    prf->InversePRFPixelRatioX = prf->InversePRFPixelRatioY = 1.0 / ratio;
    prf->CreateArray(1);
    prf->setPRFSize(size, size);
    // Fills a size x size table row by row, with x running fastest, so sample (x, y) sits at y *
    // size + x. In a table of 51, sample (25, 25) is element 25 * 51 + 25 = 1300, the centre.
    auto fill = [size](double (*value)(int, int)) {
        std::unique_ptr<double[]> samples(new double[static_cast<std::size_t>(size) * size]);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                samples[static_cast<std::size_t>(y) * size + x] = value(x, y);
        return samples;
    };
    prf->Array[0] = fill(sample);
    // The variance table exists only on request. Its absence is a case of its own: the sources
    // then have no variance tables either, as the table shapes test checks.
    if (variances) {
        prf->CreateSigmaArray(1);
        prf->SigmaArray[0] = fill(variance_sample);
    }
    // A narrower valid region lets a test place a source where no PRF applies; the fatal path
    // tests pass 100 columns and then use x = 150.
    prf->AddBox(0, columns, kDetector, 1, 1);
    prf->setImageSize(kDetector, kDetector);
    return prf;
}

// The world coordinates of a test image: TAN about (150, 2) degrees, 100 x 80
// pixels; `scale` arcseconds per pixel, turned by `degrees`.
struct Frame {
    // The defaults describe the plain frame, which has the geometry of the FIF, so there image
    // pixels and FIF pixels have the same size and direction.
    double scale = 1.0;
    double degrees = 0.0;
};

constexpr int kWidth = 100;
constexpr int kHeight = 80;

// Writes an image with all pixels zero, because only its header matters here. The reference pixel
// (50.5, 40.5) is the centre of a 100 x 80 image in FITS coordinates, so frames of different scale
// and angle share their centre.
void write_frame(std::string const& path, Frame const& f)
{
    // The angle goes to radians and the scale from arcseconds to degrees, the unit of the CD
    // matrix. A scale of 0.5 gives s = 0.5 / 3600, about 0.000139 degrees.
    double const a = f.degrees * std::acos(-1.0) / 180.0, s = f.scale / 3600.0;
    using image_test::number_key;
    // At angle 0 the matrix is diag(-s, s): right ascension grows towards smaller x. The
    // determinant stays -s * s at other angles, so a turn changes neither the pixel area nor the
    // handedness.
    image_test::write_fits(path, -32, {kWidth, kHeight}, std::vector<double>(kWidth * kHeight, 0.0),
                           {image_test::text_key("CTYPE1", "RA---TAN"), image_test::text_key("CTYPE2", "DEC--TAN"),
                            number_key("CRVAL1", 150.0), number_key("CRVAL2", 2.0), number_key("CRPIX1", 50.5),
                            number_key("CRPIX2", 40.5), number_key("CD1_1", -s * std::cos(a)),
                            number_key("CD1_2", s * std::sin(a)), number_key("CD2_1", s * std::sin(a)),
                            number_key("CD2_2", s * std::cos(a))});
}

// FIF position whose local position in the plain frame is (lx, ly): FIF
// positions are FITS pixel coordinates, local ones 0-based.
constexpr double fif(double local) { return local + 0.5; }

// Tolerance of positions that went through the transformation.
constexpr double kMapped = 1e-7;

using fwtest::RunGlobals;

// A chain of sources, deleted through its head.
struct Chain {
    PointSource* head = nullptr;
    // Runs at the end of the test body or loop pass, before TearDown, so the PRF model and the
    // transformation still exist while the sources go. An empty chain has nothing to delete.
    ~Chain()
    {
        if (head)
            head->DeleteAll();
    }
    // Appends a source at FIF (x, y) with the flux; returns it.
    PointSource& add(double x, double y, double flux = 100.0)
    {
        // Sources come from the heap because the chain is deleted through its head. The reference
        // returned by add stays valid while more sources are appended, since a source does not
        // move.
        PointSource* s = new PointSource();
        s->Initialize(x, y, flux);
        // Walking the links rather than the sources lets the same assignment serve both cases: in
        // an empty chain it sets head, otherwise the last source's next pointer.
        PointSource** end = &head;
        while (*end)
            end = &(*end)->next;
        *end = s;
        return *s;
    }
    // Follows n links without a bounds check, so n must be below the number of sources added.
    PointSource& operator[](int n) const
    {
        PointSource* s = head;
        while (n-- > 0)
            s = s->next;
        return *s;
    }
};

class PointSourceTest : public fwtest::LibraryTest {
protected:
    // Sets a known start for the run settings that the sources read. The base class goes first,
    // and tests override single values afterwards, before they build the sources that depend on
    // them.
    void SetUp() override
    {
        fwtest::LibraryTest::SetUp();
        // The message table's directory, so that a fatal path writes a clean log.
        args_.install();
        // The capacity is larger than the number of images in use, so tables sized by one can be
        // told from tables sized by the other.
        MAX_N_Images = 4;
        N_Images = 1;
        FitX = FitY = 5;
        N_Edge = 0;
        USER_INPUT = 0;
        MaxShift_X = MaxShift_Y = 0.0;
        // With 51 samples at 5 per pixel the central sample is number 25 on both axes, which the
        // expected numbers of the rendering tests build on.
        use_prf(make_prf(51, 5));
        // Tests that need projections call use_frames; the rendering tests write local positions
        // themselves and run without a transformation.
        PointSource::MyTwoPlaneTransform = nullptr;
    }
    // The settings are restored while the fixture's members still exist, and before the base class
    // finishes, in the reverse order of SetUp.
    void TearDown() override
    {
        saved_.restore();
        fwtest::LibraryTest::TearDown();
    }

    // Replacing prf_ frees the previous model, so the class-wide pointer has to be set anew at
    // once. Sources built afterwards take their PRF from the new model.
    void use_prf(std::unique_ptr<PRF_ARRAY> prf)
    {
        prf_ = std::move(prf);
        PointSource::PRF_Array = prf_.get();
    }

    // A transformation whose FIF is the plain frame, with image slot n (image
    // n of the list) set up from frames[n].
    void use_frames(std::vector<Frame> const& frames)
    {
        // The FIF comes first, and each image's header is then read into its slot. Slots at or
        // above frames.size() get no transformation, which the tests of failed projections count
        // on.
        write_frame(dir_.file("fif.fits"), Frame{});
        transform_ = std::make_unique<TwoPlane_Transformation>(RefinePointingLabel);
        transform_->InitializeFIF(dir_.file("fif.fits").c_str());
        for (int n = 0; n < static_cast<int>(frames.size()); ++n) {
            write_frame(image_path(n), frames[n]);
            FitsInputImage input(image_path(n).c_str(), TYPE_CODE_FLOAT, 2);
            // The list index and the slot are the same number here, so frames[n], image n and
            // LocalPS[n] belong together.
            transform_->GetFitsHeader(&input, n, n);
        }
        PointSource::MyTwoPlaneTransform = transform_.get();
    }
    std::string image_path(int n) const { return dir_.file("image" + std::to_string(n) + ".fits"); }

    // Offers images 0 to N_Images - 1 to the chain after LimitedAllocateAll,
    // then makes the per-image tables.
    static void accept_all(PointSource& head)
    {
        // The order matters: LimitedAllocateAll makes the border and the local positions that
        // AcceptImage fills, and AllocateAll makes the image tables with N_Images rows. The
        // answers of AcceptImage are ignored, so an image that cannot be projected into does not
        // stop the setup.
        head.LimitedAllocateAll();
        for (int i = 0; i < N_Images; ++i)
            head.AcceptImage(kWidth, kHeight, i);
        head.AllocateAll();
    }

    // Local position of FIF (x, y) in slot n, through the transformation.
    TwoDPoint local(double x, double y, int n)
    {
        // Gives the tests a projection worked out apart from the source, to compare with the
        // positions it stored. A failed projection is reported as a test failure, not returned.
        TwoDPoint p;
        EXPECT_EQ(transform_->InverseTransform(x, y, &p.X, &p.Y, n), TRANSFORM_DONE);
        return p;
    }

    // A source rendered without the transformation: one image, the fit box
    // centred on pixel (10, 20), the source at that pixel's centre moved by
    // (dx, dy) image pixels.
    std::unique_ptr<PointSource> source_near_pixel_centre(double dx, double dy, double flux)
    {
        auto s = std::make_unique<PointSource>();
        // The FIF position is a dummy: rendering reads the local position, which is written
        // directly below.
        s->Initialize(0.0, 0.0, flux);
        s->Allocate();
        // Pixel 10 covers local x from 10 to 11, so 10.5 is its centre. The border has to exist
        // first, hence the call after Allocate.
        s->Array_border->Initialize(10.5, 20.5, s->fitX, s->fitY, prf_.get(), 0);
        // Writing the position past the border check allows offsets that a normal move would
        // refuse, such as the 5 pixels used for samples beyond the PRF.
        s->LocalPS[0].X = 10.5 + dx;
        s->LocalPS[0].Y = 20.5 + dy;
        return s;
    }

    fwtest::TempDir dir_;
    std::unique_ptr<PRF_ARRAY> prf_;
    std::unique_ptr<TwoPlane_Transformation> transform_;

private:
    // Built together with the fixture, hence before SetUp changes the settings that TearDown
    // restores.
    RunGlobals saved_;
    fwtest::Args args_{"-a", fwtest::kAncillaryDir};
};

// ---- fit box ----

TEST_F(PointSourceTest, FitBoxFromTheTableIsOddAtLeastThreeAndWithinThePrf)
{
    // A fixed size of 0 hands that axis to the table, separately for x and y. The table size is
    // scaled by the magnitude of the ratio, raised to an odd number of at least 3, and last
    // lowered to what the PRF allows. For 12 at ratio 0.5: 6, then 7. The PRF limit comes after
    // the rounding, so an even 8 can result.
    struct Case {
        char const* name;
        int fixed_x, fixed_y;        // FitX, FitY
        int table_x, table_y;        // detection table's sizes, FIF pixels
        double inverse_ratio;        // FIF pixels to image pixels
        int prf_size, prf_factor;
        int expected_x, expected_y;
    } const cases[] = {
        {"even table size raised to odd", 0, 0, 6, 4, 1.0, 101, 1, 7, 5},
        {"small table size raised to 3", 0, 0, 1, 2, 1.0, 101, 1, 3, 3},
        {"scaled by the pixel ratio", 0, 0, 10, 12, 0.5, 101, 1, 5, 7},
        {"an image flipped against the FIF", 0, 0, 10, 12, -0.5, 101, 1, 5, 7},
        {"PRF of 51 at factor 5 lowers 9 to 8", 0, 0, 9, 7, 1.0, 51, 5, 8, 7},
        {"fixed sizes win over the table", 5, 3, 99, 99, 1.0, 51, 5, 5, 3},
        {"fixed sizes are kept within the PRF too", 11, 9, 0, 0, 1.0, 51, 5, 8, 8},
        {"table size only on x", 0, 5, 6, 99, 1.0, 101, 1, 7, 5},
        {"PRF too small for any box", 0, 0, 3, 3, 1.0, 5, 5, 0, 0},
        {"PRF smaller than one pixel", 0, 0, 3, 3, 1.0, 1, 5, -1, -1},
    };
    TwoPlane_Transformation ratios(RefinePointingLabel);
    // The fixture puts the class-wide pointer back at teardown.
    // cppcheck-suppress danglingLifetime
    PointSource::MyTwoPlaneTransform = &ratios;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        use_prf(make_prf(c.prf_size, c.prf_factor));
        // Both members are set from one number so that they agree: an inverse of -0.5 goes with a
        // ratio of -2.
        ratios.PixelRatioX = ratios.PixelRatioY = 1.0 / c.inverse_ratio;
        ratios.InversePixelRatioX = ratios.InversePixelRatioY = c.inverse_ratio;
        FitX = c.fixed_x;
        FitY = c.fixed_y;
        PointSource s;
        // This form, with two table sizes, picks the box; the form with a flux takes FitX and FitY
        // as they are.
        s.Initialize(12.5, 7.25, c.table_x, c.table_y);
        EXPECT_EQ(s.fitX, c.expected_x);
        EXPECT_EQ(s.fitY, c.expected_y);
        // The positions are copied without arithmetic, so exact equality is the right comparison.
        EXPECT_EQ(s.GlobalPS.X, 12.5);
        EXPECT_EQ(s.backupGlobalPS.Y, 7.25);
        EXPECT_EQ(s.include_wings, 0);
        EXPECT_EQ(s.wingX, 11);
        EXPECT_EQ(s.wingY, 11);
    }
}

TEST_F(PointSourceTest, PlainInitializeTakesTheFixedBoxUnchanged)
{
    FitX = 41; // wider than the PRF reaches: not lowered here
    FitY = 3;
    PointSource s;
    s.Initialize(3.0, 4.0, 250.0);
    EXPECT_EQ(s.fitX, 41);
    EXPECT_EQ(s.fitY, 3);
    // The flux goes into the backup too, so an undo before the first change gives back the start
    // flux instead of an unset number.
    EXPECT_EQ(s.Flux, 250.0);
    EXPECT_EQ(s.backupFlux, 250.0);
    // The letter N stands until a deblending call replaces it or adds to it.
    EXPECT_STREQ(s.deblend_status, "N");
}

// ---- tables, copies and the shared border ----

TEST_F(PointSourceTest, TablesHaveTheirShapesAndStartCleared)
{
    for (bool variances : {false, true}) {
        SCOPED_TRACE(variances ? "with variances" : "without variances");
        use_prf(make_prf(51, 5, variances));
        // Three images in use against a capacity of four show which count sizes which table:
        // PS2FitMap gets 4 rows, PSImage gets 3.
        N_Images = 3;
        FitX = 5;
        FitY = 3;
        auto s = std::make_unique<PointSource>();
        s->Initialize(1.0, 2.0);
        s->LimitedAllocate();
        // The limited step makes only what image acceptance needs. The rendered images wait until
        // the number of accepted images is known.
        EXPECT_FALSE(s->PSImage);
        ASSERT_TRUE(s->PS2FitMap);
        EXPECT_EQ(s->PS2FitMap.Rows(), MAX_N_Images);
        // One column for each pixel of the fit box: 5 x 3 = 15.
        EXPECT_EQ(s->PS2FitMap.Columns(), 15);
        ASSERT_NE(s->Array_border, nullptr);
        ASSERT_NE(s->LocalPS, nullptr);
        for (int i = 0; i < MAX_N_Images; ++i) {
            EXPECT_EQ(s->LocalPS[i].X, 0.0);
            EXPECT_EQ(s->LocalPS[i].Y, 0.0);
        }
        // Remembered to show that Allocate after LimitedAllocate adds the missing tables without
        // making a second border, which would lose the accepted centres.
        border* const b = s->Array_border;
        s->Allocate();
        EXPECT_EQ(s->Array_border, b) << "a second allocation keeps the border";
        EXPECT_EQ(s->PSImage.Rows(), 3);
        EXPECT_EQ(s->PSImage.Columns(), 15);
        ASSERT_TRUE(s->backupPSImage);
        // Cleared backups matter to the reflux tests, which expect zeros there as long as no
        // backup was asked for.
        for (std::size_t k = 0; k < s->backupPSImage.Size(); ++k)
            EXPECT_EQ(s->backupPSImage.Data()[k], 0.0);
        EXPECT_EQ(static_cast<bool>(s->PRFSigma), variances);
        EXPECT_EQ(static_cast<bool>(s->backupPRFSigma), variances);
        // The tables know their own rows: freeing them does not depend on
        // the image count of the moment (the sanitizer build checks it).
        N_Images = 1;
        s.reset();
    }
}

TEST_F(PointSourceTest, CopiesShareTheBorderWhichTheLastUserFrees)
{
    use_frames({Frame{}});
    auto head = std::make_unique<PointSource>();
    head->Initialize(fif(30.5), fif(20.5), 80.0);
    accept_all(*head);
    // The values set from here on differ from what a new source holds, so a field left out of the
    // copy shows as a mismatch.
    head->PS2FitMap[0][3] = 17;
    head->backupGlobalPS.X = 9.0;
    head->detection_id = 42;
    head->tile_number = 7;
    head->chi2 = 3.5;
    head->null_chi2 = 8.5;
    head->N_Bad_Images = 2;
    head->N_Images_On = 3;
    std::strcpy(head->deblend_status, "PA");

    // The copy constructor shares the border and raises its user count, but gives the copy image
    // tables of its own.
    auto copy = std::make_unique<PointSource>(*head);
    EXPECT_EQ(copy->Array_border, head->Array_border);
    EXPECT_EQ(head->Array_border->N_Users, 2);
    EXPECT_EQ(copy->PS2FitMap[0][3], 17);
    EXPECT_EQ(copy->Flux, 80.0);
    EXPECT_EQ(copy->backupFlux, 80.0);
    EXPECT_EQ(copy->GlobalPS.X, head->GlobalPS.X);
    EXPECT_EQ(copy->backupGlobalPS.X, 9.0);
    EXPECT_EQ(copy->detection_id, 42);
    EXPECT_EQ(copy->tile_number, 7);
    EXPECT_EQ(copy->chi2, 3.5);
    EXPECT_EQ(copy->null_chi2, 8.5);
    // The image counters start afresh in a copy made by the constructor. Initialize from a source,
    // further down, does take them over; the two ways are not interchangeable.
    EXPECT_EQ(copy->N_Bad_Images, 0);
    EXPECT_EQ(copy->N_Images_On, 0);
    EXPECT_STREQ(copy->deblend_status, "PA");
    EXPECT_EQ(copy->fitX, 5);
    EXPECT_EQ(copy->PSImage.Rows(), N_Images);

    // Rebuilt after its release, a source takes the counters too.
    copy->DeAllocate();
    EXPECT_EQ(copy->Array_border, nullptr);
    EXPECT_FALSE(copy->PS2FitMap);
    EXPECT_EQ(head->Array_border->N_Users, 1);
    copy->Initialize(*head);
    EXPECT_EQ(copy->Array_border, head->Array_border);
    EXPECT_EQ(copy->N_Bad_Images, 2);
    EXPECT_EQ(copy->N_Images_On, 3);
    EXPECT_EQ(copy->PS2FitMap[0][3], 17);

    // The copy outlives the source it was made from, border and all.
    head.reset();
    // The border is read next, so the test stops here if its count is wrong.
    ASSERT_EQ(copy->Array_border->N_Users, 1);
    // FIF 31.0 is local 30.5, inside pixel 30, whose centre is 30.5.
    EXPECT_EQ(copy->Array_border->CenterX[0], 30.5);
    copy.reset();
}

TEST_F(PointSourceTest, DeletingTheTrailKeepsTheHead)
{
    Chain chain;
    for (int k = 0; k < 3; ++k)
        chain.add(k, k);
    chain.head->LimitedAllocateAll();
    // The head keeps its own tables and its next pointer becomes null, so the chain's destructor
    // deletes the head alone and no freed source again.
    chain.head->DeleteTheTrail();
    EXPECT_EQ(chain.head->next, nullptr);
    EXPECT_NE(chain.head->Array_border, nullptr);
}

// ---- acceptance of images ----

TEST_F(PointSourceTest, ImageCountsWhenTheSourcePixelKeepsTheEdgeMargin)
{
    use_frames({Frame{}});
    // The pixel index is the floor of the local position and must lie from N_Edge to size - 1 -
    // N_Edge. With a margin of 2 and a width of 100 these are pixels 2 to 97, so 97.5 counts and
    // 98.1 does not. At -0.2 the floor is -1; cutting towards zero would give pixel 0 and accept a
    // source outside.
    struct Case {
        int n_edge;
        double lx, ly; // local position
        int accepted;
    } const cases[] = {
        {0, -0.2, 40.0, 0}, {2, -0.2, 40.0, 0}, {0, 99.5, 40.0, 1}, {2, 99.5, 40.0, 0}, {0, 100.2, 40.0, 0},
        {2, 2.1, 40.0, 1},  {2, 1.9, 40.0, 0},  {2, 97.5, 40.0, 1}, {2, 98.1, 40.0, 0}, {0, 50.0, -0.2, 0},
        {0, 50.0, 79.5, 1}, {2, 50.0, 77.5, 1}, {2, 50.0, 78.1, 0}, {2, 50.0, 1.9, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "N_Edge " << c.n_edge << " at (" << c.lx << ", " << c.ly << ")");
        N_Edge = c.n_edge;
        PointSource s;
        s.Initialize(fif(c.lx), fif(c.ly));
        s.LimitedAllocate();
        EXPECT_EQ(s.AcceptImage(kWidth, kHeight, 0), c.accepted);
        // The local position and the border centre are stored even when the image is refused, so
        // they are checked for both outcomes.
        EXPECT_NEAR(s.LocalPS[0].X, c.lx, kMapped);
        EXPECT_NEAR(s.LocalPS[0].Y, c.ly, kMapped);
        EXPECT_EQ(s.Array_border->CenterX[0], std::floor(c.lx) + 0.5);
        EXPECT_EQ(s.Array_border->CenterY[0], std::floor(c.ly) + 0.5);
    }
}

TEST_F(PointSourceTest, ChainAcceptsAnImageThatAnySourceCounts)
{
    use_frames({Frame{}});
    FitsInputImage image(image_path(0).c_str(), TYPE_CODE_FLOAT, 2);
    image.ReadImage();
    ASSERT_EQ(image.getX(), kWidth);
    // One source inside is enough, wherever it stands in the chain, and -50 with 150 shows that
    // sources outside on opposite sides do not add up to a hit.
    struct Case {
        double first_x, second_x; // local x of the two sources
        int accepted;
    } const cases[] = {{-50.0, 50.0, 1}, {50.0, -50.0, 1}, {-50.0, 150.0, 0}, {20.25, 60.75, 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first_x << ", " << c.second_x);
        Chain chain;
        chain.add(fif(c.first_x), fif(10.0));
        chain.add(fif(c.second_x), fif(10.0));
        chain.head->LimitedAllocateAll();
        EXPECT_EQ(chain.head->AcceptImage(image, 0), c.accepted);
        // Both sources must get a position and a border centre, so the chain may not stop at the
        // first source that counts the image.
        EXPECT_NEAR(chain[0].LocalPS[0].X, c.first_x, kMapped);
        EXPECT_NEAR(chain[1].LocalPS[0].X, c.second_x, kMapped);
        EXPECT_EQ(chain[0].Array_border->CenterX[0], std::floor(c.first_x) + 0.5);
        EXPECT_EQ(chain[1].Array_border->CenterX[0], std::floor(c.second_x) + 0.5);
    }
}

TEST_F(PointSourceTest, FailedProjectionDoesNotCountTheImageAndPlacesTheSourceFarOutside)
{
    use_frames({Frame{}}); // slot 1 has no transformation
    Chain chain;
    chain.add(fif(50.0), fif(40.0));
    chain.head->LimitedAllocateAll();
    EXPECT_EQ(chain.head->AcceptImage(kWidth, kHeight, 0), 1);
    // A projection that fails during acceptance is an answer of 0, not a fatal error. The moves
    // made later treat the same failure as fatal.
    EXPECT_EQ(chain.head->AcceptImage(kWidth, kHeight, 1), 0);
    // The stored value is a finite position far off the detector, so later code finds a defined
    // number there. Slot 0 keeps its good position.
    EXPECT_EQ(chain.head->LocalPS[1].X, -1.0e6);
    EXPECT_EQ(chain.head->LocalPS[1].Y, -1.0e6);
    EXPECT_NEAR(chain.head->LocalPS[0].X, 50.0, kMapped);
}

// A chain that another source counts the image for still refuses it when
// one of its sources has no position there (a blank one): the fit could not
// model that source.
TEST_F(PointSourceTest, ChainRefusesAnImageOneOfItsSourcesCannotBeProjectedInto)
{
    use_frames({Frame{}});
    // Both orders are tried because the refusal must not depend on whether the failing source
    // comes before or after the good one.
    for (bool blank_first : {true, false}) {
        SCOPED_TRACE(blank_first ? "blank head" : "blank second");
        Chain chain;
        chain.add(blank_first ? std::nan("") : fif(50.0), fif(40.0));
        chain.add(blank_first ? fif(50.0) : std::nan(""), fif(40.0));
        chain.head->LimitedAllocateAll();
        // A position outside the image, such as -50 in the test above, does not veto the image; a
        // position that cannot be worked out does.
        EXPECT_EQ(chain.head->AcceptImage(kWidth, kHeight, 0), 0);
        // The good source still gets its position although the image as a whole is refused.
        EXPECT_NEAR(chain[blank_first ? 1 : 0].LocalPS[0].X, 50.0, kMapped);
        EXPECT_EQ(chain[blank_first ? 0 : 1].LocalPS[0].X, -1.0e6);
    }
}

// ---- deblending letters ----

TEST_F(PointSourceTest, DeblendLetters)
{
    // p passive (whole chain), a active, u unset active, o outside.
    struct Case {
        // The first p or a replaces the N, while o is put behind it. An a after P is appended
        // once; after PO it changes nothing. An u cuts the status back to what stood before the A,
        // also past later O letters: "paou" goes P, PA, PAO, P.
        char const* steps;
        char const* expected;
    } const cases[] = {
        {"", "N"},        {"a", "A"},     {"au", "N"},    {"aa", "A"},    {"p", "P"},       {"pa", "PA"},
        {"pau", "P"},     {"paa", "PA"},  {"paau", "PA"}, {"o", "NO"},    {"oo", "NOO"},    {"poa", "PO"},
        {"pao", "PAO"},   {"paou", "P"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.steps);
        Chain chain;
        PointSource& s = chain.add(0, 0);
        PointSource& second = chain.add(0, 0);
        for (char const* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'p': s.SetPassiveDeblending(); break;
            case 'a': s.SetActiveDeblending(); break;
            case 'u': s.UnsetActiveDeblending(); break;
            case 'o': s.SetOutsideDeblending(); break;
            }
        }
        EXPECT_STREQ(s.deblend_status, c.expected);
        // Only passive deblending reaches the other sources of the chain; the active and outside
        // calls touch just the source they are made on.
        EXPECT_STREQ(second.deblend_status, std::strchr(c.steps, 'p') ? "P" : "N");
    }
}

TEST_F(PointSourceTest, OutsideLettersStopAtTheFieldSize)
{
    PointSource s;
    // With the starting N, 1100 calls would give 1101 letters. The text has to stop one short of
    // the field size to leave room for the closing null.
    for (int k = 0; k < 1100; ++k)
        s.SetOutsideDeblending();
    EXPECT_EQ(std::strlen(s.deblend_status), sizeof s.deblend_status - 1);
    EXPECT_EQ(s.deblend_status[0], 'N');
    EXPECT_EQ(s.deblend_status[1023], 'O');
}

TEST_F(PointSourceTest, CheckDeblendStatusMarksSourcesThatLeftTheirArea)
{
    // Two images with the same geometry put a displaced source outside in both, which tells one
    // mark for the source from one mark for each image.
    use_frames({Frame{}, Frame{}});
    N_Images = 2;
    // Without user input the limit is half the fit box: 5 / 2 = 2.5 pixels, so 2.4 stays and 2.6
    // leaves. With user input it is half the shift box: 1.0 / 2 = 0.5, so 0.4 stays and 0.6
    // leaves.
    struct Case {
        char const* name;
        int user_input;
        double max_shift;
        double dx, dy; // move of the second source from its pixel centre, image pixels
        char const* expected;
    } const cases[] = {
        {"inside the fit area", 0, 0.0, 2.4, -2.4, "N"},
        {"beyond the fit area on x", 0, 0.0, 2.6, 0.0, "NO"},
        {"beyond the fit area on y", 0, 0.0, 0.0, -2.6, "NO"},
        {"user source inside its shift box", 1, 1.0, 0.4, 0.4, "N"},
        {"user source beyond its shift box", 1, 1.0, 0.6, 0.0, "NO"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        USER_INPUT = c.user_input;
        MaxShift_X = MaxShift_Y = c.max_shift;
        Chain chain;
        chain.add(fif(50.5), fif(40.5));
        chain.add(fif(20.5), fif(30.5));
        accept_all(*chain.head);
        // The FIF position is changed directly, because a regular move would test the border. The
        // stored local positions are stale now; CheckDeblendStatus has to project again to see the
        // move.
        chain[1].GlobalPS.X += c.dx;
        chain[1].GlobalPS.Y += c.dy;
        chain.head->CheckDeblendStatus();
        EXPECT_STREQ(chain[0].deblend_status, "N");
        // Outside in both images, marked once.
        EXPECT_STREQ(chain[1].deblend_status, c.expected);
    }
}

// ---- output detection map ----

TEST_F(PointSourceTest, OutputDetectionMapGetsOneLinePerSourceWithTheChainLength)
{
    Chain chain;
    // These values are exact in binary, so the six printed decimals do not depend on rounding. One
    // million checks that large positions are written out in full, not with an exponent.
    double const x[] = {100.5, 1.0e6, -2.125};
    double const y[] = {200.25, 0.0, 3.0};
    for (int k = 0; k < 3; ++k) {
        PointSource& s = chain.add(x[k], y[k]);
        s.detection_id = 10 + k;
        s.tile_number = 4;
    }
    BufferFile map(OutDetectionMapLabel, 0, 0); // unnamed: collects all the same
    // The text passed in ends each line, its newline included. The second number is the chain
    // length counted from the source the call is made on, not from the true head.
    chain.head->Write_OutDetectionMap(map, "2,3,7\n");
    std::string const lines = "10,3,100.500000,200.250000,4,2,3,7\n"
                              "11,3,1000000.000000,0.000000,4,2,3,7\n"
                              "12,3,-2.125000,3.000000,4,2,3,7\n";
    EXPECT_EQ(map.Buffer.get(), lines);
    // The chain from a later source on counts only its own sources, and its
    // lines go behind.
    chain[2].Write_OutDetectionMap(map, "1,9\n");
    // Writing goes behind what the buffer holds, and a call on the third source reports a length
    // of 1.
    EXPECT_EQ(map.Buffer.get(), lines + "12,1,-2.125000,3.000000,4,1,9\n");
}

// ---- fluxes ----

TEST_F(PointSourceTest, NormalizeAllFluxesGivesTheStartFlux)
{
    // The flux is a sum until it is divided by the images that went into it: 30 over 3 gives 10.
    // Only when no image counted is the other sum used, 8 over 2 giving 4. With both counts at 0
    // the flux stays, which avoids a division by zero.
    struct Case {
        double flux;
        int on, none_on;
        double none_on_flux;
        double expected;
    } const cases[] = {{30.0, 3, 2, 8.0, 10.0}, {99.0, 0, 2, 8.0, 4.0}, {7.0, 0, 0, 0.0, 7.0}, {5.0, 1, 0, 0.0, 5.0}};
    Chain chain;
    for (auto const& c : cases) {
        PointSource& s = chain.add(0, 0, c.flux);
        s.N_Images_On = c.on;
        s.N_None_On = c.none_on;
        s.Flux_None_On = c.none_on_flux;
    }
    chain.head->NormalizeAllFluxes();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(chain[k].Flux, cases[k].expected) << k;
}

TEST_F(PointSourceTest, FluxMovesNeverGiveAFluxOfZeroOrBelow)
{
    // With two numbers the new flux is flux * second + first: 10 * 1 + 5 = 15. With three it is
    // first * second + flux * third: 4 * 2 + 10 * 0.5 = 13. A result of zero or below is replaced
    // by half the old flux. Half the smallest double rounds to 0, so in that case the old flux
    // stays.
    struct Case {
        char const* name;
        double start;
        std::function<int(PointSource&)> move;
        double expected;
    } const cases[] = {
        {"scaled and shifted", 10.0, [](PointSource& s) { return s.ChangeFlux(5.0, 1.0); }, 15.0},
        {"negated: halved instead", 10.0, [](PointSource& s) { return s.ChangeFlux(0.0, -1.0); }, 5.0},
        {"zero: halved instead", 10.0, [](PointSource& s) { return s.ChangeFlux(0.0, 0.0); }, 5.0},
        {"two fractions", 10.0, [](PointSource& s) { return s.ChangeFlux(4.0, 2.0, 0.5); }, 13.0},
        {"two fractions below zero", 10.0, [](PointSource& s) { return s.ChangeFlux(-100.0, 1.0, 1.0); }, 5.0},
        {"smallest flux negated", DBL_TRUE_MIN, [](PointSource& s) { return s.ChangeFlux(0.0, -1.0); },
         DBL_TRUE_MIN},
        {"smallest flux, two fractions", DBL_TRUE_MIN,
         [](PointSource& s) { return s.ChangeFlux(0.0, 1.0, -1.0); }, DBL_TRUE_MIN},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PointSource s;
        // The source has no tables, so the flux is set directly and the undo below is called with
        // 0, leaving images alone.
        s.Flux = c.start;
        EXPECT_EQ(c.move(s), 0);
        EXPECT_EQ(s.Flux, c.expected);
        // The backup is the flux before the move, also when the move was replaced by halving.
        EXPECT_EQ(s.backupFlux, c.start);
        s.UndoFluxChange(0);
        EXPECT_EQ(s.Flux, c.start);
    }
}

TEST_F(PointSourceTest, CentroidFollowsTheChangedVertex)
{
    PointSource s;
    s.backupFlux = 10.0;
    s.Flux = 14.0;
    s.backupGlobalPS.X = 1.0;
    s.backupGlobalPS.Y = 2.0;
    s.GlobalPS.X = 3.0;
    s.GlobalPS.Y = 6.0;
    double flux = 100.0;
    TwoDPoint centroid;
    centroid.X = 10.0;
    centroid.Y = 20.0;
    // Both updates add the change of one vertex divided by the count, without summing all vertices
    // again: 100 + (14 - 10) / 4 = 101 here, and 10 + (3 - 1) / 4 = 10.5 for x. They depend on the
    // backups still holding the values from before the move.
    s.UpdateFlux(&flux, 4);
    s.UpdatePosition(centroid, 4);
    EXPECT_EQ(flux, 101.0);
    EXPECT_EQ(centroid.X, 10.5);
    EXPECT_EQ(centroid.Y, 21.0);
}

// ---- rendering ----

// The model expected from the test PRF (51 samples, 5 per pixel) for a
// 5 x 5 box: box pixel (c, r) interpolates the PRF at the columns and rows
// listed (first sample index, weight) displaced by 5c and 5r.
struct Weights {
    int first;
    double w_first; // the next sample takes 1 - w_first
};

double interpolated(double (*value)(int, int), Weights wx, Weights wy, int c, int r)
{
    double sum = 0.0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            // Two samples along each axis take part, and the four products of their weights sum to
            // 1.
            double const w = (i ? 1 - wx.w_first : wx.w_first) * (j ? 1 - wy.w_first : wy.w_first);
            if (w != 0.0)
                sum += w * value(wx.first + i + 5 * c, wy.first + j + 5 * r);
        }
    return sum;
}

TEST_F(PointSourceTest, ModelTakesEveryFifthSampleWithItsBilinearWeights)
{
    use_prf(make_prf(51, 5, true));
    // Box pixel 2 is the central one, so a first sample of 15 puts it on 15 + 5 * 2 = 25, the
    // centre of the PRF. Moving the source right lowers the sample: 0.06 pixels are 0.3 samples,
    // so 14.7 is read, with weight 0.3 on sample 14 and 0.7 on 15. In y, 0.12 pixels give 14.4 and
    // weights 0.6 and 0.4.
    struct Case {
        char const* name;
        double dx, dy;
        Weights wx, wy;
    } const cases[] = {
        {"at the pixel centre: central pixel on the central sample", 0.0, 0.0, {15, 1.0}, {15, 1.0}},
        {"0.2 px right: one sample down", 0.2, 0.0, {14, 1.0}, {15, 1.0}},
        {"0.2 px left and up", -0.2, 0.2, {16, 1.0}, {14, 1.0}},
        {"between samples", 0.06, 0.12, {14, 0.3}, {14, 0.6}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = source_near_pixel_centre(c.dx, c.dy, 100.0);
        // The argument says whether to keep the previous model as a backup. It is not an image
        // number; the call renders the accepted images.
        s->ComputeImage(0);
        for (int r = 0; r < 5; ++r)
            for (int col = 0; col < 5; ++col) {
                double const model = 100.0 * interpolated(sample, c.wx, c.wy, col, r);
                // A variance scales with the square of the flux, hence 100 * 100 = 1.0e4.
                double const variance = 1.0e4 * interpolated(variance_sample, c.wx, c.wy, col, r);
                EXPECT_NEAR(s->PSImage[0][r * 5 + col], model, 1e-10 * model) << col << "," << r;
                EXPECT_NEAR(s->PRFSigma[0][r * 5 + col], variance, 1e-10 * variance) << col << "," << r;
            }
    }
    auto centred = source_near_pixel_centre(0.0, 0.0, 2.0);
    centred->ComputeImage(0);
    // Element 12 is column 2 of row 2 in a box of 5, and 51 * 51 / 2 is 1300, the central sample.
    // Exact equality holds because the position falls on a sample, so nothing is interpolated.
    EXPECT_EQ(centred->PSImage[0][12], 2.0 * prf_->Array[0][51 * 51 / 2]);
}

TEST_F(PointSourceTest, DoublingTheFluxDoublesTheModelAndQuadruplesItsVariance)
{
    use_prf(make_prf(51, 5, true));
    // A position between samples makes the check cover the interpolated sum, not just one sample.
    auto once = source_near_pixel_centre(0.06, 0.12, 30.0);
    auto twice = source_near_pixel_centre(0.06, 0.12, 60.0);
    once->ComputeImage(0);
    twice->ComputeImage(0);
    for (int n = 0; n < 25; ++n) {
        EXPECT_DOUBLE_EQ(twice->PSImage[0][n], 2.0 * once->PSImage[0][n]);
        EXPECT_DOUBLE_EQ(twice->PRFSigma[0][n], 4.0 * once->PRFSigma[0][n]);
    }
}

TEST_F(PointSourceTest, SamplesBeyondThePrfCountAsZero)
{
    // Positions stored without the border test: the box reaches past the PRF.
    struct Case {
        // Moving 5 pixels right shifts the PRF by 25 samples, so box column 0 reads 15 - 25 = -10
        // and the five columns read -10, -5, 0, 5 and 10: two zeros, then three samples. Moving
        // left gives 40 to 60, where 55 and 60 lie past the last sample, 50.
        char const* name;
        double dx;
        int first_column; // of box column 0; one column every 5 samples
    } const cases[] = {{"5 px right", 5.0, -10}, {"5 px left", -5.0, 40}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = source_near_pixel_centre(c.dx, 0.0, 10.0);
        s->ComputeImage(0);
        for (int r = 0; r < 5; ++r)
            for (int col = 0; col < 5; ++col) {
                int const x = c.first_column + 5 * col;
                double const expected = (x >= 0 && x < 51) ? 10.0 * sample(x, 15 + 5 * r) : 0.0;
                // The tolerance is relative, so where zero is expected it is zero too and the
                // model must match exactly.
                EXPECT_NEAR(s->PSImage[0][r * 5 + col], expected, 1e-9 * expected) << col << "," << r;
            }
    }
    // At 5 samples per pixel this offset is 5e12 samples, beyond the range of a 32-bit int, so the
    // range has to be tested before an index is formed.
    auto far = source_near_pixel_centre(1.0e12, -1.0e12, 10.0);
    far->ComputeImage(0);
    for (int n = 0; n < 25; ++n)
        EXPECT_EQ(far->PSImage[0][n], 0.0);
}

TEST_F(PointSourceTest, DerivativesOfTheUnitPrf)
{
    // The flux of 500 must not appear in the result: the derivatives belong to a PRF of flux 1.
    auto s = source_near_pixel_centre(0.06, 0.12, 500.0);
    // Called twice: the second call replaces the first tables.
    s->ComputeImageDerivatives();
    s->ComputeImageDerivatives();
    ASSERT_EQ(s->PSImageXDerivative.Rows(), 1);
    // Columns 14 and 15 weigh 0.3 and 0.7, rows 14 and 15 weigh 0.6 and 0.4;
    // the slope along x is taken on each row and weighed by the row's weight.
    auto step_x = [](int x, int y) { return sample(x + 1, y) - sample(x, y); };
    auto step_y = [](int x, int y) { return sample(x, y + 1) - sample(x, y); };
    // The slopes are differences between neighbouring samples, with no factor for the 5 samples
    // per pixel. For box pixel (0, 0), along x: 0.6 * 1.14 + 0.4 * 1.15 = 1.144; along y: 0.3 *
    // 1000.14 + 0.7 * 1000.15 = 1000.147.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            int const x = 14 + 5 * c, y = 14 + 5 * r;
            double const along_x = 0.6 * step_x(x, y) + 0.4 * step_x(x, y + 1);
            double const along_y = 0.3 * step_y(x, y) + 0.7 * step_y(x + 1, y);
            EXPECT_NEAR(s->PSImageXDerivative[0][r * 5 + c], along_x, 1e-9) << c << "," << r;
            EXPECT_NEAR(s->PSImageYDerivative[0][r * 5 + c], along_y, 1e-9) << c << "," << r;
        }
}

TEST_F(PointSourceTest, RefluxScalesTheModelToTheNewFlux)
{
    use_prf(make_prf(51, 5, true));
    // The cases with 100 leave the flux as it was: the model stays the same, yet a requested
    // backup must still be taken.
    struct Case {
        double new_flux;
        int backup;
    } const cases[] = {{50.0, 0}, {50.0, 1}, {100.0, 0}, {100.0, 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flux 100 to " << c.new_flux << (c.backup ? " with backup" : ""));
        auto s = source_near_pixel_centre(0.06, 0.12, 100.0);
        s->ComputeImage(0);
        // Copied out, because RefluxImage changes the tables in place.
        std::vector<double> const model(s->PSImage[0], s->PSImage[0] + 25);
        std::vector<double> const variance(s->PRFSigma[0], s->PRFSigma[0] + 25);
        s->ChangeFlux(c.new_flux - 100.0, 1.0);
        ASSERT_EQ(s->Flux, c.new_flux);
        // The scaling uses the ratio of the flux to its backup, so it has to follow the flux
        // change it belongs to. From 100 to 50 the model is halved and the variance quartered.
        s->RefluxImage(c.backup);
        double const ratio = c.new_flux / 100.0;
        for (int n = 0; n < 25; ++n) {
            EXPECT_DOUBLE_EQ(s->PSImage[0][n], ratio * model[n]);
            EXPECT_DOUBLE_EQ(s->PRFSigma[0][n], ratio * ratio * variance[n]);
            EXPECT_EQ(s->backupPSImage[0][n], c.backup ? model[n] : 0.0);
            EXPECT_EQ(s->backupPRFSigma[0][n], c.backup ? variance[n] : 0.0);
        }
        // The undo takes the same flag as the reflux. With 0 only the flux returns and the image
        // keeps its new scale, which the last check shows.
        s->UndoFluxChange(c.backup);
        EXPECT_EQ(s->Flux, 100.0);
        EXPECT_DOUBLE_EQ(s->PSImage[0][7], c.backup ? model[7] : ratio * model[7]);
    }
}

TEST_F(PointSourceTest, RefluxFromAZeroFluxRendersAfresh)
{
    use_prf(make_prf(51, 5, true));
    // A model rendered at flux 0 is all zeros, so no later factor could bring it back.
    auto s = source_near_pixel_centre(0.06, 0.12, 0.0);
    s->ComputeImage(0);
    s->RefluxImage(1); // no change from 0: stays 0, no 0/0
    for (int n = 0; n < 25; ++n)
        EXPECT_EQ(s->PSImage[0][n], 0.0);
    s->ChangeFlux(40.0, 1.0);
    // The old flux is 0, so the ratio cannot be formed and the model is rendered again. The result
    // must equal a fresh rendering bit for bit, while the backup receives the old zeros.
    s->RefluxImage(1);
    auto fresh = source_near_pixel_centre(0.06, 0.12, 40.0);
    fresh->ComputeImage(0);
    for (int n = 0; n < 25; ++n) {
        EXPECT_EQ(s->PSImage[0][n], fresh->PSImage[0][n]);
        EXPECT_EQ(s->PRFSigma[0][n], fresh->PRFSigma[0][n]);
        EXPECT_EQ(s->backupPSImage[0][n], 0.0);
    }
}

TEST_F(PointSourceTest, RenderingWithBackupKeepsThePreviousModelForTheUndo)
{
    auto s = source_near_pixel_centre(0.0, 0.0, 100.0);
    s->ComputeImage(0);
    double const before = s->PSImage[0][12];
    s->ChangeFlux(100.0, 1.0);
    // Rendering with 1 puts the old table aside before the new values replace it; the undo further
    // down needs exactly that table.
    s->ComputeImage(1);
    EXPECT_EQ(s->PSImage[0][12], 2.0 * before);
    EXPECT_EQ(s->backupPSImage[0][12], before);
    s->UndoFluxChange(1);
    EXPECT_EQ(s->PSImage[0][12], before);
    EXPECT_EQ(s->Flux, 100.0);
}

TEST_F(PointSourceTest, DebugRunsPauseOnHugeNegativeModelValues)
{
    // Gives the pause an input to read, so that the run goes on instead of waiting for a keyboard.
    fwtest::write_file(dir_.file("answer.txt"), "3\n");
    struct Case {
        char const* name;
        int debug, verbose;
        bool variances;
        char const* expected;
    } const cases[] = {
        {"-d -v", 1, 1, false, "I am waiting\n"},
        {"-d only", 1, 0, false, ""},
        {"-v only", 0, 1, false, ""},
        {"-d -v with variances", 1, 1, true, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        use_prf(make_prf(51, 5, c.variances));
        // With the source at the pixel centre and a flux of 1, the central model pixel takes this
        // value unchanged.
        prf_->Array[0][51 * 51 / 2] = -1.0e30; // the central sample
        // Runs in a process of its own, since it ends by leaving the process. The debug settings
        // and the redirected input therefore do not reach the later cases.
        auto render = [&] {
            object::Stat.I_Debug = c.debug;
            object::Stat.I_Verbose = c.verbose;
            // A separate exit status keeps a failed redirection from looking like a normal end.
            if (!std::freopen(dir_.file("answer.txt").c_str(), "r", stdin))
                std::_Exit(202);
            source_near_pixel_centre(0.0, 0.0, 1.0)->ComputeImage(0);
            // _Exit does not flush the standard streams, so without this call the expected text
            // could be lost.
            std::fflush(stdout);
            std::_Exit(0);
        };
        EXPECT_EQ(fwtest::expect_run_end(0, "", render), c.expected);
    }
}

// ---- position moves ----

// Source 0 of the moves: at the centre of local pixel (50, 40) of the plain
// image, so that its border is x in [48.1, 52.9) and y in [38.1, 42.9).
constexpr double kX = 51.0, kY = 41.0;

TEST_F(PointSourceTest, PositionMovesGoToTheirTargets)
{
    use_frames({Frame{}});
    TwoDPoint p;
    p.X = kX + 1.0;
    p.Y = kY + 0.5;
    // The function objects bring the different overloads into one table. The target q is (52,
    // 41.5), thus (1, 0.5) away from the source.
    struct Case {
        char const* name;
        std::function<int(PointSource&, TwoDPoint&)> move;
        double x, y; // target
    } const cases[] = {
        {"Change to a point", [](PointSource& s, TwoDPoint& q) { double f = 0.0; return s.Change(q, f); }, kX + 1.0,
         kY + 0.5},
        {"Change from the scaled position", [](PointSource& s, TwoDPoint&) {
             // The old position is scaled and then shifted: 2 * 51 + (0.5 - 51) = 51.5 on x and 2
             // * 41 + (-0.25 - 41) = 40.75 on y.
             TwoDPoint d;
             d.X = 0.5 - kX;
             d.Y = -0.25 - kY;
             double f = 2.0;
             return s.Change(d, f); },
         kX + 0.5, kY - 0.25},
        {"ChangePosition by values", [](PointSource& s, TwoDPoint&) { return s.ChangePosition(0.25, -0.5, 1.0); },
         kX + 0.25, kY - 0.5},
        {"ChangePosition to the midpoint", [](PointSource& s, TwoDPoint& q) { return s.ChangePosition(q, 0.5, 0.5); },
         kX + 0.5, kY + 0.25},
        {"perpendicular, fraction 1: stays", [](PointSource& s, TwoDPoint& q) {
             // The step is the offset to q turned by a right angle, times 1 - fraction and the
             // sign. The offset (1, 0.5) turns into (0.5, -1), so fraction 0.5 gives (0.25, -0.5)
             // and fraction 1 gives no step.
             return s.ChangePositionPerpendicular(q, 1.0, 1); }, kX, kY},
        {"perpendicular, fraction 0, +1", [](PointSource& s, TwoDPoint& q) {
             return s.ChangePositionPerpendicular(q, 0.0, 1); }, kX + 0.5, kY - 1.0},
        {"perpendicular, fraction 0, -1", [](PointSource& s, TwoDPoint& q) {
             return s.ChangePositionPerpendicular(q, 0.0, -1); }, kX - 0.5, kY + 1.0},
        {"perpendicular, fraction 0.5", [](PointSource& s, TwoDPoint& q) {
             return s.ChangePositionPerpendicular(q, 0.5, 1); }, kX + 0.25, kY - 0.5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new source, so the moves start from the same place and do not build on
        // each other.
        Chain chain;
        PointSource& s = chain.add(kX, kY);
        accept_all(s);
        // A move returns 0 when it was made. All targets here lie inside the border, so a refusal
        // would make the checks below pointless.
        ASSERT_EQ(c.move(s, p), 0);
        EXPECT_EQ(s.GlobalPS.X, c.x);
        EXPECT_EQ(s.GlobalPS.Y, c.y);
        EXPECT_EQ(s.backupGlobalPS.X, kX);
        EXPECT_EQ(s.backupGlobalPS.Y, kY);
        // A FIF coordinate is 0.5 above the local one in the plain frame, so 51 is local 50.5.
        EXPECT_NEAR(s.LocalPS[0].X, c.x - 0.5, kMapped);
        EXPECT_NEAR(s.LocalPS[0].Y, c.y - 0.5, kMapped);
        s.UndoPositionChange(0);
        EXPECT_EQ(s.GlobalPS.X, kX);
        EXPECT_EQ(s.GlobalPS.Y, kY);
    }
}

TEST_F(PointSourceTest, MoveLeavingTheBorderInALaterImageIsRefused)
{
    // Image 1 has pixels of half the FIF's, turned by 30 degrees.
    use_frames({Frame{}, Frame{0.5, 30.0}});
    N_Images = 2;
    Chain chain;
    PointSource& s = chain.add(kX, kY);
    accept_all(s);
    s.ComputeImage(0);
    std::vector<double> const model(s.PSImage[1], s.PSImage[1] + 25);
    TwoDPoint const before1 = s.LocalPS[1];

    // 2 FIF pixels along x: inside in image 0, about 3.5 pixels away in image 1.
    EXPECT_EQ(s.ChangePosition(2.0, 0.0, 1.0), 1);
    EXPECT_EQ(s.GlobalPS.X, kX);
    EXPECT_EQ(s.GlobalPS.Y, kY);
    // Images are worked through in order, so image 0 already holds the refused target while image
    // 1 keeps its old position. After a refusal the local positions no longer agree with one
    // another, although the FIF position is unchanged.
    EXPECT_NEAR(s.LocalPS[0].X, 52.5, kMapped);
    EXPECT_NEAR(s.LocalPS[0].Y, 40.5, kMapped);
    EXPECT_EQ(s.LocalPS[1].X, before1.X);
    EXPECT_EQ(s.LocalPS[1].Y, before1.Y);
    // An undo after a refusal must be harmless: the backup holds the unmoved position.
    s.UndoPositionChange(0);
    EXPECT_EQ(s.GlobalPS.X, kX);

    // A small move is made in both images; rendered with backup, it is undone
    // with the images restored.
    ASSERT_EQ(s.ChangePosition(0.5, -0.5, 1.0), 0);
    TwoDPoint const moved1 = local(kX + 0.5, kY - 0.5, 1);
    EXPECT_NEAR(s.LocalPS[1].X, moved1.X, kMapped);
    EXPECT_NEAR(s.LocalPS[1].Y, moved1.Y, kMapped);
    s.ComputeImage(1);
    // Shows that the model really changed, since otherwise the comparison after the undo would
    // prove nothing.
    EXPECT_NE(s.PSImage[1][12], model[12]);
    s.UndoPositionChange(1);
    EXPECT_EQ(s.GlobalPS.X, kX);
    EXPECT_EQ(s.GlobalPS.Y, kY);
    for (int n = 0; n < 25; ++n)
        EXPECT_EQ(s.PSImage[1][n], model[n]);
}

TEST_F(PointSourceTest, SetLocalPositionsKeepsEveryImageInsideTheBorder)
{
    use_frames({Frame{}});
    // The right clamp gives 52.9 * 0.999 = 52.8471 and the left one 48.1 * 1.001 = 48.1481. With a
    // box of 11 the half width is 4.9 - 5.5 = -0.6, so the range runs backwards from 51.1 to 49.9
    // and its middle is 50.5.
    struct Case {
        char const* name;
        int fit_x;
        double x; // FIF
        double expected_lx;
    } const cases[] = {
        {"inside: the projection", 5, kX + 1.25, 51.75},
        {"beyond the right bound: clamped a relative 0.1% inside", 5, kX + 3.0, 52.9 * 0.999},
        {"beyond the left bound", 5, kX - 3.0, 48.1 * 1.001},
        // A box of 11 leaves no room: after the clamps run out, the last
        // position (the middle of the inverted range) is taken untested.
        {"no room at all", 11, kX + 3.0, 50.5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        FitX = c.fit_x;
        Chain chain;
        PointSource& s = chain.add(kX, kY);
        accept_all(s);
        // Set directly, since a regular move would refuse these targets.
        s.GlobalPS.X = c.x;
        s.SetLocalPositions();
        // Only the local position is pulled inside; the FIF position keeps the requested value, so
        // the two can differ afterwards.
        EXPECT_EQ(s.GlobalPS.X, c.x);
        EXPECT_NEAR(s.LocalPS[0].X, c.expected_lx, kMapped);
        EXPECT_NEAR(s.LocalPS[0].Y, 40.5, kMapped);
    }
}

// ---- dithered copies ----

TEST_F(PointSourceTest, DitheredCopyDrawsFluxThenXThenY)
{
    use_frames({Frame{}, Frame{0.5, 30.0}});
    N_Images = 2;
    // Three different fractions show which one was used: the deblending fraction must replace the
    // plain one for positions only, not for the flux.
    DITHER_PIXEL_FRACTION = 0.25;
    DEBLEND_DITHER_PIXEL_FRACTION = 0.75;
    DITHER_FLUX_FRACTION = 0.5;
    Chain chain;
    PointSource& ps = chain.add(kX, kY, 200.0);
    accept_all(ps);
    ps.PS2FitMap[1][4] = 9;
    ps.detection_id = 5;
    ps.tile_number = 6;
    std::strcpy(ps.deblend_status, "P");
    for (int active : {0, 1}) {
        SCOPED_TRACE(active ? "active deblending" : "plain");
        double const fraction = active ? 0.75 : 0.25;
        // The draws are taken once in advance and the generator is then seeded again, so the copy
        // sees the same numbers. The fourth tells how many draws the copy used up.
        srand48(2349748);
        double const r1 = drand48(), r2 = drand48(), r3 = drand48(), r4 = drand48();
        srand48(2349748);
        PointSource copy;
        ASSERT_EQ(copy.DitherInitialize(ps, active), 0);
        EXPECT_EQ(drand48(), r4) << "three draws";
        // A draw r in [0, 1) becomes 1 - 2r, which lies in (-1, 1]. A draw of 0.25 with fraction
        // 0.25 moves x by 0.125, to 51.125. The terms are combined in this order because the
        // comparison is exact.
        double const x = (r2 * -2.0 + 1.0) * fraction + kX, y = (r3 * -2.0 + 1.0) * fraction + kY;
        // With a fraction of 0.5 the factor lies in (0.5, 1.5], so a flux of 200 gives a copy
        // between 100 and 300.
        EXPECT_EQ(copy.Flux, ((r1 * -2.0 + 1.0) * 0.5 + 1.0) * 200.0);
        EXPECT_EQ(copy.backupFlux, copy.Flux);
        EXPECT_EQ(copy.GlobalPS.X, x);
        EXPECT_EQ(copy.GlobalPS.Y, y);
        EXPECT_EQ(copy.backupGlobalPS.X, x);
        EXPECT_EQ(copy.backupGlobalPS.Y, y);
        for (int i = 0; i < 2; ++i) {
            TwoDPoint const p = local(x, y, i);
            EXPECT_NEAR(copy.LocalPS[i].X, p.X, kMapped);
            EXPECT_NEAR(copy.LocalPS[i].Y, p.Y, kMapped);
        }
        EXPECT_EQ(copy.Array_border, ps.Array_border);
        EXPECT_EQ(copy.PS2FitMap[1][4], 9);
        EXPECT_EQ(copy.detection_id, 5);
        EXPECT_EQ(copy.tile_number, 6);
        EXPECT_STREQ(copy.deblend_status, "P");
        EXPECT_EQ(copy.fitX, ps.fitX);
        EXPECT_EQ(copy.wingX, 11);
    }
    // The copies gave back their use of the border at the end of their loop passes, which leaves
    // the original source as the one user.
    EXPECT_EQ(ps.Array_border->N_Users, 1);
}

TEST_F(PointSourceTest, DitheredCopyIsClampedIntoTheBorder)
{
    use_frames({Frame{}, Frame{0.5, 30.0}});
    N_Images = 2;
    // Draws reach up to 6 FIF pixels, while image 1, with pixels half as large, allows only about
    // 1.2. Draws will often fall outside and have to be pulled back.
    DEBLEND_DITHER_PIXEL_FRACTION = 6.0;
    Chain chain;
    PointSource& ps = chain.add(kX, kY);
    accept_all(ps);
    for (long seed : {1L, 2L, 3L, 4L, 5L}) {
        srand48(seed);
        PointSource copy;
        ASSERT_EQ(copy.DitherInitialize(ps, 1), 0) << seed;
        for (int i = 0; i < 2; ++i) {
            // Projecting the copy's FIF position again shows that it was corrected too, not only
            // the local positions. A position that passes in one image must pass in the other as
            // well.
            TwoDPoint p = local(copy.GlobalPS.X, copy.GlobalPS.Y, i);
            EXPECT_EQ(ps.Array_border->CheckWithin(&p.X, &p.Y, i), 1) << seed << " image " << i;
            EXPECT_NEAR(copy.LocalPS[i].X, p.X, kMapped);
        }
    }
}

TEST_F(PointSourceTest, DitheredCopyGivesUpWhenTheBorderHasNoRoom)
{
    use_frames({Frame{}});
    // The half range on x is 4.9 - 5.5 = -0.6, so no position passes the border check and the
    // attempts run out.
    FitX = 11; // wider than the PRF leaves room for
    Chain chain;
    PointSource& ps = chain.add(kX, kY);
    accept_all(ps);
    int result = -1;
    std::string const out = fwtest::capture_stdout([&] {
        PointSource copy;
        result = copy.DitherInitialize(ps, 0);
    });
    // Running out of attempts is reported by the return value and a printed line; it does not end
    // the run, so callers have to look at the result.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "number of attempts in DitherInitialize reached the limit\n");
}

// ---- ranking ----

TEST_F(PointSourceTest, OrderRanksByIncreasingWholeChi2)
{
    double const nan = std::nan("");
    // The fraction is cut off before the comparison: 2.9 and 2.1 both count as 2 and keep their
    // order in the chain. Cutting goes towards zero, so -0.5 ties with 0.5 while -1.5 counts as
    // -1. The expected lists name source indexes, best first.
    struct Case {
        std::vector<double> chi2;
        std::vector<int> expected;
    } const cases[] = {
        {{5.0}, {0}},
        {{3.7, 1.2, 3.2}, {1, 0, 2}},       // 3 and 3 tie: lower index first
        {{2.9, 2.1}, {0, 1}},
        {{nan, 2.0, 1.0}, {2, 1, 0}},       // NaN ranks worst
        {{3e9, 1e12, 5.0}, {2, 0, 1}},      // beyond the range of int
        {{-1.5, 0.5, -0.5}, {0, 1, 2}},     // -1, 0 and 0
    };
    for (Case const& c : cases) {
        Chain chain;
        for (double v : c.chi2)
            chain.add(0, 0).chi2 = v;
        // The caller provides one element for each source of the chain. The start value is no
        // valid index, so an element left unwritten would show.
        std::vector<int> order(c.chi2.size(), -1);
        chain.head->Order(order.data());
        EXPECT_EQ(order, c.expected);
    }
}

// ---- centre border ----

TEST_F(PointSourceTest, BorderCentreAndAllowedRange)
{
    // PRF of 51 samples at 5 per pixel: reach 4.9 pixels less half the box.
    struct Case {
        double local;
        double centre;
    } const cases[] = {{10.7, 10.5}, {-0.3, -0.5}, {-1.0, -0.5}, {0.0, 0.5}, {-1.0e-9, -0.5}, {255.99, 255.5}};
    border b;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.local);
        // With 4.9 pixels of reach, a box 5 wide leaves 4.9 - 2.5 = 2.4 on either side, and one 3
        // high leaves 4.9 - 1.5 = 3.4.
        b.Initialize(c.local, c.local, 5, 3, prf_.get(), 2);
        EXPECT_EQ(b.CenterX[2], c.centre);
        EXPECT_EQ(b.CenterY[2], c.centre);
        EXPECT_NEAR(b.leftX[2], c.centre - 2.4, 1e-12);
        EXPECT_NEAR(b.rightX[2], c.centre + 2.4, 1e-12);
        EXPECT_NEAR(b.bottomY[2], c.centre - 3.4, 1e-12);
        EXPECT_NEAR(b.topY[2], c.centre + 3.4, 1e-12);
    }
}

TEST_F(PointSourceTest, BorderClampsInsideTheRange)
{
    // The low bound belongs to the range, the high one does not. A clamped value goes a thousandth
    // of the bound inside: 100 gives 100.1 or 99.9. The step grows with the bound, 1.5 at 1500, so
    // in a range only 1 wide it would overshoot and the middle is taken. For negative bounds the
    // step still points inwards: -2 gives -1.998 as low and -2.002 as high bound.
    struct Case {
        char const* name;
        double low, high; // the range on x and on y
        double x;
        int inside;
        double expected;
    } const cases[] = {
        {"inside", 100.0, 200.0, 150.0, 1, 150.0},
        {"on the low bound", 100.0, 200.0, 100.0, 1, 100.0},
        {"1 below low 100", 100.0, 200.0, 99.0, 0, 100.1},
        {"at high 100", 50.0, 100.0, 100.0, 0, 99.9},
        {"near 1500: about 1.5 px inside", 1500.0, 1510.0, 1499.0, 0, 1501.5},
        {"near 1500, narrow range: the middle", 1500.0, 1501.0, 1499.0, 0, 1500.5},
        {"near 1500 above a narrow range: the middle", 1499.0, 1500.0, 1500.0, 0, 1499.5},
        {"negative below a negative bound", -2.0, 2.0, -3.0, 0, -1.998},
        {"negative below a positive bound: the middle", 0.5, 3.0, -0.3, 0, 1.75},
        {"above a negative bound", -4.0, -2.0, -1.0, 0, -2.002},
        {"zero bound", 0.0, 2.0, -0.5, 0, 0.0},
    };
    border b;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        b.leftX[1] = b.bottomY[1] = c.low;
        b.rightX[1] = b.topY[1] = c.high;
        // The other coordinate starts in the middle of the range, so it cannot affect the answer
        // and must come back unchanged.
        double x = c.x, y = 0.5 * (c.low + c.high);
        EXPECT_EQ(b.CheckWithin(&x, &y, 1), c.inside);
        EXPECT_NEAR(x, c.expected, 1e-9);
        EXPECT_EQ(y, 0.5 * (c.low + c.high));
        // The same case with the axes exchanged, to catch a bound or coordinate used on the wrong
        // axis.
        x = 0.5 * (c.low + c.high);
        y = c.x;
        EXPECT_EQ(b.CheckWithin(&x, &y, 1), c.inside);
        EXPECT_NEAR(y, c.expected, 1e-9);
        // Whatever was clamped lies inside now.
        EXPECT_EQ(b.CheckWithin(&x, &y, 1), 1);
    }
    // Both coordinates at once.
    b.leftX[1] = b.bottomY[1] = 100.0;
    b.rightX[1] = b.topY[1] = 200.0;
    // One call has to clamp both axes; stopping after the first would leave y at 200, which is
    // outside.
    double x = 99.0, y = 200.0;
    EXPECT_EQ(b.CheckWithin(&x, &y, 1), 0);
    EXPECT_NEAR(x, 100.1, 1e-9);
    EXPECT_NEAR(y, 199.8, 1e-9);
    // A NaN coordinate is beyond no bound: nothing moves it, and only the
    // other coordinate decides.
    x = std::nan("");
    y = 150.0;
    EXPECT_EQ(b.CheckWithin(&x, &y, 1), 1);
    EXPECT_TRUE(std::isnan(x));
    EXPECT_EQ(y, 150.0);
    y = 250.0;
    EXPECT_EQ(b.CheckWithin(&x, &y, 1), 0);
    EXPECT_TRUE(std::isnan(x));
    EXPECT_NEAR(y, 199.8, 1e-9);
}

TEST_F(PointSourceTest, FittingAreaAndShiftBoxIncludeTheirEnds)
{
    border b;
    b.CenterX[0] = 10.5;
    b.CenterY[0] = 20.5;
    // Around (10.5, 20.5) the fit area covers x from 8 to 13 and y from 19 to 22; the shift box
    // covers x from 10 to 11 and y from 19.5 to 21.5. The end values are exact in binary, so
    // testing on the very edge is reliable.
    struct Case {
        double x, y;
        int in_fit_area; // box 5 x 3
        int in_shift_box; // 1 x 2
    } const cases[] = {
        {10.5, 20.5, 1, 1}, {8.0, 20.5, 1, 0},  {13.0, 19.0, 1, 0}, {7.99, 20.5, 0, 0}, {13.01, 20.5, 0, 0},
        {10.5, 22.01, 0, 0}, {10.0, 21.5, 1, 1}, {11.0, 19.5, 1, 1}, {11.01, 20.5, 1, 0}, {10.5, 21.51, 1, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(b.CheckWithinFittingArea(c.x, c.y, 5, 3, 0), c.in_fit_area);
        EXPECT_EQ(b.CheckWithinMaxShift(c.x, c.y, 1.0, 2.0, 0), c.in_shift_box);
    }
}

TEST_F(PointSourceTest, BorderSharedByThreeIsReleasedByTheThird)
{
    border b;
    EXPECT_EQ(b.N_Users, 1);
    EXPECT_EQ(b.allocation_failed, 0);
    b.Increment();
    b.Increment();
    // Three users need three releases. Decrement only reports that the last user has gone; this
    // border lives on the stack, so freeing is left to the caller.
    EXPECT_EQ(b.Decrement(), 0);
    EXPECT_EQ(b.Decrement(), 0);
    EXPECT_EQ(b.Decrement(), 1);
}

// ---- fatal paths ----

TEST_F(PointSourceTest, FatalErrorsEndTheRunWithTheirLineAndStatus)
{
    // A source with its tables, accepted in the images of slots 0 and 1 of
    // which only slot 0 has a transformation.
    auto in_one_of_two_images = [this] {
        use_frames({Frame{}});
        N_Images = 2;
        auto s = std::make_unique<PointSource>();
        s->Initialize(kX, kY);
        // Setup succeeds although slot 1 has no transformation, because acceptance merely answers
        // 0 there. The fatal error then comes from the call under test.
        accept_all(*s);
        return s;
    };
    // A source whose position lies in no PRF region.
    auto beyond_the_prf = [this] {
        use_prf(make_prf(51, 5, false, 100));
        // Built at pixel (10, 20), inside the region that ends at column 100, and then moved to x
        // = 150, so that only the rendering meets the missing region.
        auto s = source_near_pixel_centre(0.0, 0.0, 1.0);
        s->LocalPS[0].X = 150.0;
        return s;
    };
    struct Case {
        char const* name;
        std::function<void()> run;
        char const* line;
        int exit_status;
    } const cases[] = {
        {"no image rows", [] { MAX_N_Images = 0; PointSource s; }, "ERROR: FLUXWRIGHT: MAX_N_Images is equal to 0 \n",
         0x41},
        {"no accepted image",
         [] {
             // Making the source and setting its position do not need images; the count is tested
             // when the image tables are made.
             N_Images = 0;
             PointSource s;
             s.Initialize(1.0, 1.0);
             s.Allocate();
         },
         "ERROR: FLUXWRIGHT: N_Images is equal to 0 \n", 0x41},
        {"no fit box",
         [] {
             // The plain form takes the fixed size as it is, so a zero gets through to the
             // allocation, which refuses it.
             FitX = 0;
             PointSource s;
             s.Initialize(1.0, 1.0);
             s.LimitedAllocate();
         },
         "ERROR: FLUXWRIGHT: fitX or fitY is equal to 0 \n", 0x41},
        {"PRF leaves no room for a box",
         [this] {
             use_frames({Frame{}});
             use_prf(make_prf(5, 5));
             // Zero fixed sizes send the choice to the table, and a PRF of 5 samples at 5 per
             // pixel lowers the wanted 3 to 0. The error therefore appears in the allocation, not
             // in Initialize.
             FitX = FitY = 0;
             PointSource s;
             s.Initialize(kX, kY, 3, 3);
             s.LimitedAllocate();
         },
         "ERROR: FLUXWRIGHT: fitX or fitY is equal to 0 \n", 0x41},
        {"no pixel ratio",
         [] {
             TwoPlane_Transformation none(RefinePointingLabel);
             PointSource::MyTwoPlaneTransform = &none;
             // The ratio is needed only when a size comes from the table, so the fixed size must
             // be 0 to reach this error.
             FitX = 0;
             PointSource s;
             s.Initialize(kX, kY, 5, 5);
         },
         "ERROR: FLUXWRIGHT: PixelRatioX is equal to 0 \n", 0x40},
        // The message names the position that no region holds.
        {"no PRF region", [&] { beyond_the_prf()->ComputeImage(0); },
         "ERROR: FLUXWRIGHT: could not find a PRF at image position (150, 20.5)\n", 0x40},
        {"no PRF region for the derivatives", [&] { beyond_the_prf()->ComputeImageDerivatives(); },
         "ERROR: FLUXWRIGHT: could not find a PRF at image position (150, 20.5)\n", 0x40},
        {"move into an image without transformation",
         [&] { in_one_of_two_images()->ChangePosition(0.1, 0.0, 1.0); },
         "ERROR: FLUXWRIGHT: point can not be projected \n", 0x49},
        {"local positions in an image without transformation",
         [&] { in_one_of_two_images()->SetLocalPositions(); }, "ERROR: FLUXWRIGHT: point can not be projected \n",
         0x49},
        {"deblend check in an image without transformation",
         [&] { in_one_of_two_images()->CheckDeblendStatus(); },
         "ERROR: FLUXWRIGHT: point can not be projected \n", 0x49},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a process of its own, so settings such as MAX_N_Images = 0 do not
        // carry over to the next one. Exit status and text are checked separately.
        std::string const text = fwtest::expect_run_end(c.exit_status, "", c.run);
        // Only the first line is compared, as more output may follow it; the full text is shown if
        // the comparison fails.
        EXPECT_EQ(fwtest::first_line(text), c.line) << text;
    }
}

} // namespace
