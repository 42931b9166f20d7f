// Sample-field generator and scorer: the same options give the same files,
// the program's readers read them, the truth projects where the generator put
// it, the lobe PSF is lopsided the right way, the Cramer-Rao bound matches
// the analytic one and, for pairs and fitted backgrounds, numerical
// derivatives, and known errors give pulls of 1.

#include "field_generator.h"
#include "field_score.h"
#include "fluxwright_classes.h"
#include "image_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fieldkit::FieldOptions;

constexpr double kPi = 3.14159265358979323846;

// A small field that still has every feature: SIP, rotation, several PRF
// regions, masks, NaN pixels, close pairs.
FieldOptions small_field()
{
    // Several tests lean on how these numbers relate. Five pairs use ten of the sixty stars, so
    // fifty stay isolated. The field must also be too small for 500 stars, because
    // BadOptionsAreRefusedByName raises only that count and expects a refusal.
    FieldOptions o;
    o.stars = 60;
    o.pairs = 5;
    o.images = 3;
    o.width = 120;
    o.height = 100;
    o.oversample = 10;
    o.dither = 8.0;
    o.rotation = 25.0;
    o.bad_fraction = 0.01;
    o.nan_fraction = 0.005;
    return o;
}

// Returns void because a failed ASSERT_* leaves the function it stands in, which must then return
// nothing. Such a failure ends only this helper: a caller runs on unless it wraps the call in
// ASSERT_NO_FATAL_FAILURE, as the users of generate_with_truth do.
void generate(FieldOptions const& o, std::string const& dir)
{
    std::string error;
    ASSERT_TRUE(fieldkit::generate_field(o, dir, &error)) << error;
}

// Writes the field into dir and reads back its truth.
void generate_with_truth(FieldOptions const& o, std::string const& dir, fieldkit::FieldTruth* truth)
{
    generate(o, dir);
    std::string error;
    ASSERT_TRUE(fieldkit::load_truth(dir, truth, &error)) << error;
}

std::string contents(std::string const& path)
{
    // Binary mode keeps each byte as stored, which the comparison of whole files needs. A file
    // that cannot be opened gives an empty string, not a failure, so a wrong path shows up only in
    // what the caller checks next.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a directory with their contents, by name.
std::map<std::string, std::string> snapshot(std::string const& dir)
{
    // Keyed by bare file name, so that snapshots of two different directories can compare equal.
    // The map also sorts the entries, as directory_iterator promises no order. Subdirectories are
    // not descended into.
    std::map<std::string, std::string> files;
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = contents(entry.path().string());
    return files;
}

// Fixture for tests that change process-wide state: the working directory and the library's
// globals. SetUp notes the starting directory, enter() may leave it, and TearDown goes back and
// clears the globals, so the order in which tests run does not matter for these.
class FieldTools : public image_test::LibraryState {
protected:
    void SetUp() override
    {
        image_test::LibraryState::SetUp();
        ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
    }
    void TearDown() override
    {
        // Goes back before the member scratch is destroyed, which happens only after TearDown.
        // EXPECT rather than ASSERT lets the resets below and the base class's TearDown run even
        // when the change of directory fails.
        EXPECT_EQ(::chdir(cwd_), 0);
        // These globals outlive a test. Left set, the image size and image count of one field
        // would still be in force when the next test reads a field of another size.
        box::ImageX = box::ImageY = box::ImageSizeSet = 0;
        MAX_N_Images = 0;
        image_test::LibraryState::TearDown();
    }
    // Runs the rest of the test inside dir, where the namelist's relative
    // names point.
    void enter(std::string const& dir) { ASSERT_EQ(::chdir(dir.c_str()), 0); }

    // Googletest builds a new fixture object for each test, so each one writes into a TempDir
    // object of its own and can use plain names such as "a" or "bad" without meeting another
    // test's files.
    fwtest::TempDir scratch;

private:
    char cwd_[4096] = {};
};

TEST_F(FieldTools, SameOptionsWriteTheSameBytes)
{
    FieldOptions const o = small_field();
    generate(o, scratch.file("a"));
    generate(o, scratch.file("b"));
    auto const a = snapshot(scratch.file("a"));
    auto const b = snapshot(scratch.file("b"));
    // With three images this is nine per-image files, the square of prf_grid for the PRFs, and 4 +
    // 3 + 1 = 8 single files. The count also keeps the comparison below from passing on two empty
    // directories. A new kind of output file must be added here.
    ASSERT_EQ(a.size(), static_cast<std::size_t>(3 * o.images + o.prf_grid * o.prf_grid + 8))
        << "images, sigmas, masks, PRFs, four tables, three lists, namelist";
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both maps on a mismatch, with the
    // contents of image files in them.
    EXPECT_TRUE(a == b);

    FieldOptions other = o;
    // The seed is the one option changed, so a different truth table can only come from the random
    // draws. This relies on small_field() leaving the seed at a default other than 2.
    other.seed = 2;
    generate(other, scratch.file("c"));
    EXPECT_NE(snapshot(scratch.file("c")).at("truth.tbl"), a.at("truth.tbl"));
}

TEST_F(FieldTools, BadOptionsAreRefusedByName)
{
    struct Case {
        void (*change)(FieldOptions&);
        char const* option;
    };
    // Each case spoils one option of an otherwise valid small field, so the refusal can be traced
    // to it. For example 60 pairs would need 120 stars where there are 60. The error must contain
    // the option as a user types it, not the name of the struct member.
    Case const cases[] = {
        {[](FieldOptions& o) { o.pairs = o.stars; }, "--pairs"},
        {[](FieldOptions& o) { o.fit_box = o.prf_extent; }, "--prf-extent"},
        {[](FieldOptions& o) { o.noise = 0.0; }, "--noise"},
        {[](FieldOptions& o) { o.sip_order = 7; }, "--sip-order"},
        {[](FieldOptions& o) { o.stars = 500; }, "--stars"}, // more than fit apart
    };
    for (Case const& c : cases) {
        FieldOptions o = small_field();
        c.change(o);
        std::string error;
        EXPECT_FALSE(fieldkit::generate_field(o, scratch.file("bad"), &error));
        EXPECT_NE(error.find(c.option), std::string::npos) << error;
    }
    // All the cases name the same directory, so this one check after the loop shows that no
    // refusal left a directory behind: options have to be checked before anything is created.
    EXPECT_FALSE(std::filesystem::exists(scratch.file("bad")));
}

// Every star's fit box, in every image, receives from the stars outside its
// pair less than a twentieth of the quietest noise in any pixel: only the
// close pairs asked for are crowded.
TEST_F(FieldTools, OtherStarsLeaveTheFitBoxesDark)
{
    FieldOptions const o = small_field();
    fieldkit::FieldTruth truth;
    ASSERT_NO_FATAL_FAILURE(generate_with_truth(o, scratch.path(), &truth));
    // Maps srcid to the seventh column of the truth table, the blend number, where 0 stands for an
    // isolated star. Header lines do not start with an integer, so sscanf converts fewer than
    // seven values and they are skipped.
    std::map<int, int> pair_of;
    {
        std::ifstream in(scratch.file("truth.tbl"));
        for (std::string line; std::getline(in, line);) {
            int id = 0, blend = 0;
            double skip = 0;
            if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %d", &id, &skip, &skip, &skip, &skip, &skip,
                            &blend) == 7)
                pair_of[id] = blend;
        }
    }
    // Guards the parsing above: a row that failed to convert, or a srcid used twice, would leave
    // the map short, and the operator[] lookups below would then quietly treat that star as
    // isolated.
    ASSERT_EQ(pair_of.size(), static_cast<std::size_t>(o.stars));
    double const quiet = o.noise * (1.0 - o.noise_spread);
    double brightest = 0.0;
    int boxes = 0;
    for (fieldkit::ImageWeights const& image : truth.images) {
        fieldkit::Frame const& frame = image.frame;
        for (fieldkit::TruthStar const& s : truth.stars) {
            double lx = 0, ly = 0;
            ASSERT_TRUE(frame.sky_to_local(s.ra, s.dec, &lx, &ly));
            // Lowest pixel of a fit box centred on the pixel that holds the star. With fit_box 7
            // and lx = 30.2 this is floor(30 + 0.5 - 3.5) = 27, so the box covers 27 to 33. An
            // even box of 6 gives floor(27.5) = 27 and covers 27 to 32. The box is not clipped to
            // the image.
            int const x1 = static_cast<int>(std::floor(std::floor(lx) + 0.5 - o.fit_box / 2.0));
            int const y1 = static_cast<int>(std::floor(std::floor(ly) + 0.5 - o.fit_box / 2.0));
            ++boxes;
            for (fieldkit::TruthStar const& other : truth.stars) {
                // Leaves out the star itself and its companion. The test against 0 is needed
                // because isolated stars all share blend number 0 and would otherwise pass for
                // members of one big pair, leaving nothing to measure.
                if (other.srcid == s.srcid || (pair_of[s.srcid] != 0 && pair_of[s.srcid] == pair_of[other.srcid]))
                    continue;
                double ox = 0, oy = 0;
                ASSERT_TRUE(frame.sky_to_local(other.ra, other.dec, &ox, &oy));
                // The PSF belongs to the region where the contributing star lies, not to the
                // region of the box that receives its light; the two can differ near a region
                // border.
                fieldkit::Psf const psf = truth.psf.region_psf(truth.psf.region_at(ox, oy));
                for (int qy = y1; qy < y1 + o.fit_box; ++qy)
                    for (int qx = x1; qx < x1 + o.fit_box; ++qx)
                        brightest = std::max(brightest, other.flux * psf.pixel_flux(qx, qy, ox, oy));
            }
        }
    }
    // Shows that the loops really ran over each star in each image. Without it an empty truth
    // would leave brightest at 0 and the limit below would hold for no reason.
    EXPECT_EQ(boxes, o.images * o.stars);
    EXPECT_LT(brightest, 0.05 * quiet);
}

TEST_F(FieldTools, ProgramReadsTheTablesPrfsAndMasks)
{
    FieldOptions const o = small_field();
    generate(o, scratch.path());
    enter(scratch.path());

    char const* columns[] = {"srcid", "x", "y", "blendid", "blend_size"};
    // The order of the column names sets the first index of iget and fget; the second is the row.
    // So iget(0, 2) is the srcid of the third row, which is 3 because the ids count from 1, and
    // iget(4, 0) is the blend_size of the first row.
    TableInputList detections("detections.tbl", 2, 5, columns);
    ASSERT_EQ(detections.Open("r"), 0);
    detections.CountAndAllocate();
    detections.ReadData();
    ASSERT_EQ(detections.getNumberRows(), o.stars);
    EXPECT_EQ(detections.iget(0, 2), 3);
    EXPECT_EQ(detections.iget(4, 0), 2) << "the first pair opens the table as a blend of two";
    EXPECT_GT(detections.fget(1, 0), 0.0f);

    // The resampling factors given here must equal the oversampling the PRF files were written
    // with, hence both come from the same option and not from a literal.
    SetArgs({"-prfi", "prf_map.tbl", "-prfXre", std::to_string(o.oversample), "-prfYre",
             std::to_string(o.oversample)});
    PRF_ARRAY model(PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, 1);
    model.Parse();
    Read_PRF(model);
    ASSERT_EQ(object::Stat.I_status, 0);
    ASSERT_EQ(model.N_Input_PRF, o.prf_grid * o.prf_grid);
    // An odd size gives the PRF a central sample with equally many on either side: for 141
    // samples, index 70 has 70 below and 70 above. LobePrfIsLopsidedTowardTheLobe counts its
    // offsets from that sample.
    EXPECT_EQ(model.getX() % 2, 1);
    // Every region's PRF is found at the region's corners and nowhere else.
    fieldkit::PsfMap regions;
    regions.grid = o.prf_grid;
    regions.width = o.width;
    regions.height = o.height;
    for (int r = 0; r < model.N_Input_PRF; ++r) {
        int x0 = 0, y0 = 0, nx = 0, ny = 0;
        regions.region_bounds(r, &x0, &y0, &nx, &ny);
        // Probes the region's first corner and points 0.01 pixel inside its far edges; with nx =
        // 40 that is 0 and 39.99, since 40 would already be the neighbour's. The check compares
        // addresses, so it proves that the very PRF of region r was chosen, even where two regions
        // hold equal values.
        for (double dx : {0.0, nx - 0.01})
            for (double dy : {0.0, ny - 0.01})
                EXPECT_EQ(model.getArray(x0 + dx, y0 + dy), model.Array[r].get()) << r << " " << dx << " " << dy;
    }

    // The masks reject exactly the hot pixels: a masked pixel is far above
    // the noise, a flagged one is not.
    InputMask mask(const_cast<char*>("mask_01.fits"), 0);
    FitsInputImage image(const_cast<char*>("image_01.fits"), TYPE_CODE_FLOAT, 2);
    ASSERT_EQ(mask.Open("r"), 0);
    mask.ReadImage();
    image.ReadImage();
    ASSERT_EQ(mask.getX(), o.width);
    // Both pointers refer to storage held by mask and image, so those objects must stay alive
    // through the loop. One running index p serves for both because mask and image have the same
    // width and height.
    short const* words = mask.sData;
    float const* pixels = image.fData;
    int hot = 0, flagged = 0;
    for (int p = 0; p < o.width * o.height; ++p) {
        // The word is compared as a whole, not bit by bit: a word of 3 would count neither as hot
        // nor as flagged. A NaN pixel under a 1 would fail the check below, because every ordered
        // comparison with NaN is false.
        if (words[p] == 1) {
            ++hot;
            EXPECT_GT(pixels[p], 100.0f);
        } else if (words[p] == 2) {
            ++flagged;
        }
    }
    // Without these two counts a mask of zeros would pass, since the loop would have had nothing
    // to check.
    EXPECT_GT(hot, 0);
    EXPECT_GT(flagged, 0);
}

TEST_F(FieldTools, NamelistNamesTheProgramsParameters)
{
    FieldOptions const o = small_field();
    generate(o, scratch.path());
    std::string group = contents(scratch.file("fluxwright.nl"));
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // group opens the file, with no comment or blank line ahead of it.
    ASSERT_EQ(group.rfind("&FLUXWRIGHT\n", 0), 0u);
    // The group's text after its opening line, as the namelist reader keeps it.
    std::free(object::Buffer);
    // strdup allocates with malloc, which fits the free above. The buffer is a global of the
    // library, so it has to hold memory that can be released in the same way later.
    object::Buffer = strdup(group.substr(group.find('\n') + 1).c_str());

    // Masks are numbered, so the label of the first one is the base label with "1" appended. The
    // strings are named variables because the label arrays below keep only pointers into them;
    // temporaries would be gone before STRIN reads the labels.
    std::string const mask_list = std::string(MaskListLabel[0]) + "1";
    std::string const mask_value = std::string(MaskValueLabel[0]) + "1";
    char const* mask_list_label[3] = {mask_list.c_str(), "m1", "FWRMASK1"};
    char const* mask_value_label[3] = {mask_value.c_str(), "mv1", "FWRMTHR1"};
    struct Case {
        char const** label;
        std::string value;
    };
    // Values are compared as text, exactly as written in the namelist: "0.0" and "0" would not
    // match. Entries that follow the field's options are built from o, so changing small_field()
    // does not break them.
    Case const cases[] = {
        {InputTypeLabel, "image_list"},
        {ModeLabel, "prf_mode"},
        {ImageListLabel, "images.lst"},
        {SigmaLabel, "sigmas.lst"},
        {NumberMaskLabel, "1"},
        {mask_list_label, "masks.lst"},
        {mask_value_label, "1"},
        {InDetectLabel, "detections.tbl"},
        {OutExtractLabel, "results.tbl"},
        {PRFMapLabel, "prf_map.tbl"},
        {FIF_FilenameLabel, "fif.tbl"},
        {PRFResampleXLabel, std::to_string(o.oversample)},
        {PRFResampleYLabel, std::to_string(o.oversample)},
        {FitXLabel, std::to_string(o.fit_box)},
        {FitYLabel, std::to_string(o.fit_box)},
        {MaxPSLabel, "1"},
        {ChiThresholdLabel, "0.0"},
        {MinimizeFtolLabel, "1.0e-7"},
    };
    for (Case const& c : cases) {
        // A new element for each label, so that its set flag can only come from this parse. The
        // flag is asserted before the value is looked at, since a label that was not found gives
        // no value to compare.
        STRIN element(c.label);
        element.parse_namelist(object::Buffer);
        ASSERT_EQ(element.set, 1) << c.label[0];
        EXPECT_EQ(std::string(element.value), c.value) << c.label[0];
    }
}

TEST_F(FieldTools, TruthProjectsThroughTheProgramsTransformation)
{
    FieldOptions o = small_field();
    // A larger turn, stronger distortion and a spread of pixel scales than in small_field(), so
    // that a dropped or swapped term in the transformation moves stars by far more than the 1e-6
    // pixel allowed.
    o.rotation = 40.0;
    o.sip_strength = 3.0;
    o.scale_spread = 0.05;
    fieldkit::FieldTruth truth;
    ASSERT_NO_FATAL_FAILURE(generate_with_truth(o, scratch.path(), &truth));
    enter(scratch.path());

    // Set before the transformation is built and read by the library as a global; TearDown puts it
    // back to 0.
    MAX_N_Images = o.images;
    SetArgs({"-fif", "fif.tbl"});
    TwoPlane_Transformation t(RefinePointingLabel);
    t.InitializeFIF(FIF_FilenameLabel);
    ASSERT_EQ(object::Stat.I_status, 0);
    double worst_direct = 0.0, worst_inverse = 0.0;
    int checked = 0;
    for (int i = 0; i < o.images; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "image_%02d.fits", i + 1);
        FitsInputImage image(name, TYPE_CODE_FLOAT, 2);
        // The header of image i has to be taken in before any transform with index i. Indices
        // count from 0 while file names count from 1, so image_01.fits is index 0.
        t.GetFitsHeader(&image, i, i);
        fieldkit::Frame const& frame = truth.images[i].frame;
        ASSERT_TRUE(frame.has_sip);
        for (fieldkit::TruthStar const& s : truth.stars) {
            double lx = 0, ly = 0;
            ASSERT_TRUE(frame.sky_to_local(s.ra, s.dec, &lx, &ly));
            double gx = 0, gy = 0, bx = 0, by = 0;
            // Each direction starts from the generator's own position and not from the other's
            // result: lx, ly comes from Frame, s.x, s.y from the truth table. A round trip would
            // hide an error that the forward and inverse transformations share, such as a common
            // shift.
            ASSERT_EQ(t.DirectTransform(lx, ly, &gx, &gy, i), 0);
            ASSERT_EQ(t.InverseTransform(s.x, s.y, &bx, &by, i), 0);
            worst_direct = std::max(worst_direct, std::hypot(gx - s.x, gy - s.y));
            worst_inverse = std::max(worst_inverse, std::hypot(bx - lx, by - ly));
            ++checked;
        }
    }
    EXPECT_EQ(checked, o.images * o.stars);
    EXPECT_LT(worst_direct, 1e-6) << "image position to FIF through A, B";
    EXPECT_LT(worst_inverse, 1e-6) << "FIF to image position through the fitted AP, BP";
}

TEST_F(FieldTools, LobePrfIsLopsidedTowardTheLobe)
{
    struct Case {
        fieldkit::PsfKind kind;
        bool lopsided;
    };
    // The Gaussian is the control: the same samples of a symmetric PRF must agree, which shows
    // that the lopsidedness comes from the lobe and not from a mistake in the indexing here.
    for (Case const c : {Case{fieldkit::PsfKind::Lobe, true}, Case{fieldkit::PsfKind::Gaussian, false}}) {
        FieldOptions o = small_field();
        o.psf = c.kind;
        // A single region leaves one PRF file, prf_1.fits, to look at.
        o.prf_grid = 1;
        std::string const dir = scratch.file(c.lopsided ? "lobe" : "gauss");
        generate(o, dir);
        FitsInputImage prf(const_cast<char*>((dir + "/prf_1.fits").c_str()), TYPE_CODE_FLOAT, 2);
        prf.ReadImage();
        // The one size n serves as row length and for the centre in both directions, so the PRF is
        // taken to be square.
        int const n = prf.getX();
        float const* v = prf.fData;
        // The PRF is indexed by pixel centre minus source: the pixel that
        // holds the lobe lies at +offset.
        int const c0 = n / 2;
        // The lobe offset is given in image pixels and the PRF is sampled oversample times finer:
        // at 10 samples per pixel an offset of 1.3 pixels is 13 samples from the centre.
        int const ox = static_cast<int>(std::lround(o.lobe_dx * o.oversample));
        int const oy = static_cast<int>(std::lround(o.lobe_dy * o.oversample));
        // Rows come first, so y multiplies the row length. The second sample is the mirror image
        // of the first through the centre; swapping the two signs would test for a lobe on the
        // wrong side.
        float const toward = v[(c0 + oy) * n + c0 + ox];
        float const away = v[(c0 - oy) * n + c0 - ox];
        if (c.lopsided)
            EXPECT_GT(toward, 1.5f * away);
        else
            EXPECT_NEAR(toward, away, 1e-6f * toward);
    }
}

fieldkit::TruthStar star_at(int srcid, double x, double y, double flux, int blendid = 0)
{
    // Fills in the FIF position only. The star's ra and dec stay unset until hand_field computes
    // them, so a star from here cannot be used in a truth by itself. A blendid of 0 means no
    // companion.
    fieldkit::TruthStar star;
    star.srcid = srcid;
    star.x = x;
    star.y = y;
    star.flux = flux;
    star.blendid = blendid;
    return star;
}

// One noise-limited 64 x 64 image of well-sampled Gaussian stars (their FIF
// positions given). The image frame is the FIF, or turned by `rotation`
// degrees and with pixels `scale` times as large.
fieldkit::FieldTruth hand_field(double s, double noise, int box, std::vector<fieldkit::TruthStar> stars,
                                double rotation = 0.0, double scale = 1.0)
{
    fieldkit::FieldTruth truth;
    fieldkit::Frame frame;
    frame.width = frame.height = 64;
    frame.crval1 = 150.0;
    frame.crval2 = 2.0;
    frame.crpix1 = frame.crpix2 = 32.5;
    frame.cd[0] = -1.0 / 3600;
    frame.cd[3] = 1.0 / 3600;
    frame.cd[1] = frame.cd[2] = 0.0;
    // The FIF is copied here, before the turn and scale are applied, so it stays upright with
    // pixels of one arcsecond whatever the image frame becomes.
    truth.fif = frame;
    double const c = std::cos(rotation * kPi / 180.0) * scale, t = std::sin(rotation * kPi / 180.0) * scale;
    // For 35 degrees and scale 1.3, c is 1.065 and t is 0.746. The matrix then has determinant
    // -(c*c + t*t) = -1.69 in units of (1/3600) squared: each image pixel covers 1.3 squared FIF
    // pixels. With the defaults c is 1 and t is 0, which gives back the FIF's matrix.
    frame.cd[0] = -c / 3600;
    frame.cd[1] = frame.cd[2] = t / 3600;
    frame.cd[3] = c / 3600;
    fieldkit::ImageWeights image;
    image.frame = frame;
    // Weights are inverse variances: a noise of 2 gives 0.25. A weight of 0 marks a pixel that
    // carries no information, which is how the tests below mask pixels.
    image.weight.assign(64 * 64, 1.0 / (noise * noise));
    truth.images.push_back(image);
    truth.psf.psf.sigma = s;
    truth.psf.width = truth.psf.height = 64;
    truth.fit_box = box;
    // Needs truth.fif to be set already. The sky position is what ties a star to the image frame,
    // so a star given in FIF pixels lands in the right place on a turned image too.
    for (fieldkit::TruthStar& star : stars)
        truth.fif.linear_to_sky(star.x, star.y, &star.ra, &star.dec);
    truth.stars = std::move(stars);
    return truth;
}

fieldkit::FieldTruth single_star_field(double s, double noise, int box, double flux)
{
    return hand_field(s, noise, box, {star_at(1, 32.3, 31.8, flux)});
}

TEST_F(FieldTools, CramerRaoBoundMatchesTheGaussianFormula)
{
    double const s = 2.5, noise = 2.0, flux = 1000.0;
    fieldkit::FieldTruth const truth = single_star_field(s, noise, 25, flux);
    fieldkit::Bound const b = fieldkit::cramer_rao(truth, truth.stars[0]);
    // The textbook errors of a Gaussian on a uniform background noise, for fine sampling and an
    // unlimited box. Here they are 5.013 * 6.25 * 2 / 1000 = 0.063 pixel and 3.545 * 2.5 * 2 =
    // 17.7 in flux. The box of 25 reaches five sigma to each side, so the 3 percent allowed below
    // covers what pixels and box edge change.
    double const sigma_x = std::sqrt(8.0 * kPi) * s * s * noise / flux;
    double const sigma_flux = std::sqrt(4.0 * kPi) * s * noise;
    EXPECT_EQ(b.images, 1);
    EXPECT_NEAR(b.sx / sigma_x, 1.0, 0.03);
    EXPECT_NEAR(b.sy / sigma_x, 1.0, 0.03);
    EXPECT_NEAR(b.sflux / sigma_flux, 1.0, 0.03);
    EXPECT_NEAR(b.snr, flux / b.sflux, 1e-9);

    // A fit box that cuts the star loses information; masking every pixel
    // leaves the star on no image.
    EXPECT_GT(fieldkit::cramer_rao(single_star_field(s, noise, 3, flux), truth.stars[0]).sx, 1.2 * b.sx);
    fieldkit::FieldTruth masked = truth;
    // With no weight left there is nothing to measure the star on, and the bound must be NaN. A
    // zero would read as a perfect measurement.
    masked.images[0].weight.assign(masked.images[0].weight.size(), 0.0);
    EXPECT_TRUE(std::isnan(fieldkit::cramer_rao(masked, truth.stars[0]).sx));
}

// The bound of star k of a field alone: its companion and the background
// taken away.
fieldkit::Bound single_bound(fieldkit::FieldTruth truth, std::size_t k)
{
    // The truth was taken by value, so these edits do not reach the caller's field. Clearing the
    // blend number of star k alone is enough to end the pairing; the companion stays in the list.
    truth.background_fit = false;
    truth.stars[k].blendid = 0;
    return fieldkit::cramer_rao(truth, truth.stars[k]);
}

TEST_F(FieldTools, PairBoundCountsTheCompanionOnlyWhenItIsNear)
{
    double const s = 1.2, noise = 1.5, flux = 300.0;
    auto pair_at = [&](double separation) {
        return hand_field(s, noise, 7,
                          {star_at(1, 30.2, 31.7, flux, 1), star_at(2, 30.2 + separation, 31.9, 0.7 * flux, 1)});
    };
    // Boxes 20 pixels apart share no pixel and no light.
    fieldkit::FieldTruth const far = pair_at(20.0);
    // Seven-pixel boxes 20 pixels apart leave 13 free columns between them. The joint Fisher
    // matrix then falls into one block for each star, so its inverse gives the bounds of the stars
    // alone, up to rounding.
    for (std::size_t k : {0u, 1u}) {
        fieldkit::Bound const joint = fieldkit::cramer_rao(far, far.stars[k]);
        fieldkit::Bound const alone = single_bound(far, k);
        EXPECT_EQ(joint.images, 1);
        EXPECT_NEAR(joint.sx / alone.sx, 1.0, 1e-9) << k;
        EXPECT_NEAR(joint.sy / alone.sy, 1.0, 1e-9) << k;
        EXPECT_NEAR(joint.sflux / alone.sflux, 1.0, 1e-9) << k;
    }
    // Closer members share more of their light: the bound of each grows
    // beyond that of the star alone.
    fieldkit::Bound previous = fieldkit::cramer_rao(far, far.stars[0]);
    // The separations must go down, because each bound is compared with the previous, wider one,
    // starting from the 20-pixel pair. At 4.0 the two boxes already share three of their seven
    // columns.
    for (double separation : {4.0, 3.0, 2.0, 1.5}) {
        SCOPED_TRACE(separation);
        fieldkit::FieldTruth const near = pair_at(separation);
        fieldkit::Bound const joint = fieldkit::cramer_rao(near, near.stars[0]);
        fieldkit::Bound const alone = single_bound(near, 0);
        EXPECT_GT(joint.sx, 1.01 * alone.sx);
        EXPECT_GT(joint.sflux, 1.01 * alone.sflux);
        // Only "not smaller" is asked in y: the pair lies almost along x, with 0.2 pixel between
        // the members in y, so the companion hardly affects the y position.
        EXPECT_GE(joint.sy, alone.sy);
        EXPECT_GT(joint.sx, previous.sx);
        EXPECT_GT(joint.sflux, previous.sflux);
        previous = joint;
    }
    // The fit of a pair uses an image that holds either member: a star just
    // off the image's edge is measured there through its companion's box.
    fieldkit::FieldTruth const edge =
        hand_field(s, noise, 7, {star_at(1, 0.2, 31.7, flux, 1), star_at(2, 2.5, 31.9, flux, 1)});
    // Star 1 by itself has no image, as the last line of the test confirms. As a member of the
    // pair it gets one, because the pixels of the companion's box hold some of its light.
    fieldkit::Bound const through_companion = fieldkit::cramer_rao(edge, edge.stars[0]);
    EXPECT_EQ(through_companion.images, 1);
    EXPECT_GT(through_companion.sflux, 0.0);
    EXPECT_EQ(single_bound(edge, 0).images, 0);
}

TEST_F(FieldTools, FittedBackgroundRaisesTheFluxBound)
{
    fieldkit::FieldTruth truth = single_star_field(1.2, 1.5, 7, 300.0);
    fieldkit::Bound const alone = fieldkit::cramer_rao(truth, truth.stars[0]);
    // A constant background resembles the star's light, which is positive everywhere, so fitting
    // it costs flux accuracy. The derivative by position changes sign across the star and nearly
    // cancels against a constant, which is why x and y are only required not to improve.
    truth.background_fit = true;
    fieldkit::Bound const with_background = fieldkit::cramer_rao(truth, truth.stars[0]);
    EXPECT_GT(with_background.sflux, 1.1 * alone.sflux);
    EXPECT_NEAR(with_background.snr, truth.stars[0].flux / with_background.sflux, 1e-9);
    EXPECT_GE(with_background.sx, alone.sx);
    EXPECT_GE(with_background.sy, alone.sy);
}

// The model of a pair on the field's one image at the given pixels, for the
// parameters x, y, flux of each member (FIF) and a background.
std::vector<double> pair_model(fieldkit::FieldTruth const& truth, std::vector<std::pair<int, int>> const& pixels,
                               std::vector<double> const& p)
{
    fieldkit::Frame const& frame = truth.images[0].frame;
    // Parameters 0 to 2 are x, y and flux of the first star, 3 to 5 those of the second, and 6 is
    // the background, which fills every pixel before the stars are added.
    std::vector<double> model(pixels.size(), p[6]);
    for (int m = 0; m < 2; ++m) {
        double ra = 0, dec = 0, lx = 0, ly = 0;
        // The position goes from the FIF through the sky to the image, so a derivative by FIF x or
        // y takes in the turn and scale of the image. The check on the next line is an EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        truth.fif.linear_to_sky(p[3 * m], p[3 * m + 1], &ra, &dec);
        EXPECT_TRUE(frame.sky_to_local(ra, dec, &lx, &ly));
        for (std::size_t k = 0; k < pixels.size(); ++k)
            model[k] += p[3 * m + 2] * truth.psf.psf.pixel_flux(pixels[k].first, pixels[k].second, lx, ly);
    }
    return model;
}

// The joint bound of a close pair with a background on a turned image with
// larger pixels and uneven weights, against the Fisher matrix of numerical
// derivatives of the model over the union of the two fit boxes, inverted
// by least squares.
TEST_F(FieldTools, JointBoundMatchesNumericalDerivatives)
{
    fieldkit::FieldTruth truth =
        hand_field(1.1, 1.0, 5, {star_at(1, 30.3, 31.6, 400.0, 7), star_at(2, 32.6, 32.9, 250.0, 7)}, 35.0, 1.3);
    truth.background_fit = true;
    fieldkit::ImageWeights& image = truth.images[0];
    // Weights run from 1 down to 1/1.6 = 0.625 in a cycle of 13 pixels. As 64 is no multiple of
    // 13, the pattern shifts from row to row, so a bound that mixed up rows and columns or used
    // one mean weight would not match.
    for (std::size_t p = 0; p < image.weight.size(); ++p)
        image.weight[p] = 1.0 / (1.0 + 0.05 * static_cast<double>(p % 13));
    fieldkit::Frame const& frame = image.frame;

    // The union of the boxes, each pixel once, less a masked one.
    std::set<std::pair<int, int>> box_pixels;
    for (fieldkit::TruthStar const& star : truth.stars) {
        double lx = 0, ly = 0;
        ASSERT_TRUE(frame.sky_to_local(star.ra, star.dec, &lx, &ly));
        // The box must be placed just as the bound places it, or the two sums would run over
        // different pixels. With fit_box 5 a star at 30.2 gives floor(30 + 0.5 - 2.5) = 28, so
        // pixels 28 to 32.
        int const x1 = static_cast<int>(std::floor(std::floor(lx) + 0.5 - truth.fit_box / 2.0));
        int const y1 = static_cast<int>(std::floor(std::floor(ly) + 0.5 - truth.fit_box / 2.0));
        for (int qy = y1; qy < y1 + truth.fit_box; ++qy)
            for (int qx = x1; qx < x1 + truth.fit_box; ++qx)
                box_pixels.insert({qx, qy});
    }
    std::pair<int, int> const masked = *std::next(box_pixels.begin(), 7);
    // The pixel is masked in the field and erased from the list, so both sides of the comparison
    // lose it. This must come after the weights are filled in, which would otherwise overwrite the
    // zero.
    image.weight[static_cast<std::size_t>(masked.second) * frame.width + masked.first] = 0.0;
    box_pixels.erase(masked);
    // The copy fixes the pixel order: index k means the same pixel in the models, the derivatives
    // and the weights below.
    std::vector<std::pair<int, int>> const pixels(box_pixels.begin(), box_pixels.end());
    ASSERT_GT(pixels.size(), static_cast<std::size_t>(truth.fit_box * truth.fit_box)) << "the boxes overlap";
    ASSERT_LT(pixels.size(), static_cast<std::size_t>(2 * truth.fit_box * truth.fit_box)) << "the boxes overlap";

    std::vector<double> const p0 = {truth.stars[0].x, truth.stars[0].y, truth.stars[0].flux, truth.stars[1].x,
                                    truth.stars[1].y, truth.stars[1].flux, 0.0};
    int const n = 7;
    std::vector<std::vector<double>> derivative(n);
    // Five-point derivatives: the step is large against the rounding of
    // positions through the sky, and the error of the stencil small.
    for (int a = 0; a < n; ++a) {
        // Fluxes (a = 2 and 5) and the background take a step of 1, as the model is linear in them
        // and any step is exact but for rounding. Positions take 0.001 pixel. The background needs
        // its own test because 6 % 3 is 0, like an x position.
        double const h = a % 3 == 2 || a == 6 ? 1.0 : 1e-3;
        std::vector<double> shifted[4] = {p0, p0, p0, p0};
        double const steps[4] = {2 * h, h, -h, -2 * h};
        std::vector<double> model[4];
        for (int j = 0; j < 4; ++j) {
            shifted[j][a] += steps[j];
            model[j] = pair_model(truth, pixels, shifted[j]);
        }
        // The signs follow the order of steps: +2h, +h, -h, -2h. For a model equal to the
        // parameter itself the sum is -2h + 8h + 8h - 2h = 12h, which gives a derivative of 1. The
        // error falls with the fourth power of h.
        for (std::size_t k = 0; k < pixels.size(); ++k)
            derivative[a].push_back((-model[0][k] + 8 * model[1][k] - 8 * model[2][k] + model[3][k]) / (12 * h));
    }
    std::vector<double> fisher(n * n, 0.0);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        // Pixels are stored by row, so the second coordinate multiplies the width. Each pixel adds
        // its weight times the product of two derivatives, which makes the matrix symmetric.
        double const w = image.weight[static_cast<std::size_t>(pixels[k].second) * frame.width + pixels[k].first];
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                fisher[a * n + b] += w * derivative[a][k] * derivative[b][k];
    }
    std::vector<double> variance(n);
    // Solving the matrix against a unit vector gives one column of its inverse, and the element on
    // the diagonal is the variance of that parameter with all the others fitted too. One over the
    // diagonal of the Fisher matrix itself would be too small, as it takes the other parameters as
    // known.
    for (int a = 0; a < n; ++a) {
        std::vector<double> unit(n, 0.0);
        unit[a] = 1.0;
        variance[a] = fieldkit::least_squares(fisher, unit, n, n)[a];
    }
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        fieldkit::Bound const b = fieldkit::cramer_rao(truth, truth.stars[m]);
        EXPECT_NEAR(b.sx / std::sqrt(variance[3 * m]), 1.0, 1e-6);
        EXPECT_NEAR(b.sy / std::sqrt(variance[3 * m + 1]), 1.0, 1e-6);
        EXPECT_NEAR(b.sflux / std::sqrt(variance[3 * m + 2]), 1.0, 1e-6);
    }
}

// The run's namelist decides whether the bounds include a background, and
// the score table says when they do.
TEST_F(FieldTools, BackgroundFitIsReadFromTheRunsNamelist)
{
    generate(small_field(), scratch.path());
    std::string const namelist = scratch.file(fieldkit::files::kNamelist);
    std::string const original = contents(namelist);
    std::string const label = BackgroundFitLabel[0];
    struct Case {
        std::string entry;
        bool fitted;
    };
    // A namelist without the entry must behave like one that sets it to 0, so the empty case is as
    // much a part of the rule as the other two.
    for (Case const& c : {Case{"", false}, Case{" " + label + " = 1,\n", true}, Case{" " + label + " = 0,\n", false}}) {
        SCOPED_TRACE(c.entry);
        std::string text = original;
        // Each pass starts again from the original text, so entries do not pile up. The entry goes
        // right after the first line break, which puts it inside the group, below its opening
        // line.
        text.insert(text.find('\n') + 1, c.entry);
        // The stream is a temporary and closes at the end of this statement, so the whole text is
        // on disk before load_truth reads it. A named stream would need to be closed first.
        std::ofstream(namelist) << text;
        fieldkit::FieldTruth truth;
        std::string error;
        ASSERT_TRUE(fieldkit::load_truth(scratch.path(), &truth, &error)) << error;
        EXPECT_EQ(truth.background_fit, c.fitted);
        std::string const table = fieldkit::format_scores({}, 0, truth.background_fit);
        EXPECT_EQ(table.find("include the background") != std::string::npos, c.fitted) << table;
    }

    struct Broken {
        std::string text;
        char const* said;
    };
    // The first text has no opening line and the second no closing "&". Either way the group is
    // incomplete and the load must fail, though the wanted entry can be found in the text.
    for (Broken const& b : {Broken{"Background_Fit = 1,\n&\n", "no &FLUXWRIGHT group"},
                            Broken{"&FLUXWRIGHT\n Background_Fit = 1,\n", "no &FLUXWRIGHT group"}}) {
        std::ofstream(namelist) << b.text;
        fieldkit::FieldTruth truth;
        std::string error;
        EXPECT_FALSE(fieldkit::load_truth(scratch.path(), &truth, &error));
        EXPECT_NE(error.find(b.said), std::string::npos) << error;
    }
    std::filesystem::remove(namelist);
    fieldkit::FieldTruth truth;
    std::string error;
    EXPECT_FALSE(fieldkit::load_truth(scratch.path(), &truth, &error));
    EXPECT_NE(error.find("cannot read " + namelist), std::string::npos) << error;
}

// Writes a results table in the program's layout (the columns the scorer
// reads, among others) with one row per entry.
void write_results(std::string const& path, std::vector<fieldkit::ResultRow> const& rows)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The table is of fixed width. Each "|" in the header stands above the blank in front of a
    // cell, and the widths in the row format below equal those between the bars, for example 11
    // for detid and 12 for x. Header and format have to be changed together.
    std::fprintf(f, "\\int Total_PS_Number = %zu\n", rows.size());
    std::fprintf(f, "|srcid      |detid      |N_PS       |x           |delta_x  |y           |delta_y  |flux     "
                    "|delta_flux  |status |deblend|\n");
    std::fprintf(f, "|i          |i          |i          |r           |r        |r           |r        |r        "
                    "|r           |i      |c      |\n");
    int n = 0;
    for (auto const& r : rows) {
        // A negative flux loses a digit so that its cell keeps its width.
        char flux[16];
        // 1234 prints as 1.234e+03, nine characters; -1234 in the same format would take ten and
        // push the rest of the row one column to the right. With one digit less it is -1.23e+03,
        // nine again.
        std::snprintf(flux, sizeof flux, r.flux < 0 ? "%9.2e" : "%9.3e", r.flux);
        // The first column is just a running row number. A row is tied to its star by detid, which
        // the tests set to the star's srcid, so two rows may belong to one star.
        std::fprintf(f, " %11d %11d %11d %12.3f %9.2e %12.3f %9.2e %9s %12.2e %7d %7s \n", ++n, r.detid, 1, r.x,
                     r.dx, r.y, r.dy, flux, r.dflux, r.status, "N");
    }
    std::fclose(f);
}

TEST_F(FieldTools, KnownErrorsGivePullsOfOne)
{
    FieldOptions o = small_field();
    // More stars make the measured spreads steady: with 300 the standard deviation of a unit
    // spread is uncertain by about 1/sqrt(600) = 0.04, well inside the 0.15 allowed below. The
    // field grows to 400 x 400 to hold them, and without pairs the scores have no row for pairs.
    o.stars = 300;
    o.pairs = 0;
    o.width = o.height = 400;
    fieldkit::FieldTruth truth;
    ASSERT_NO_FATAL_FAILURE(generate_with_truth(o, scratch.path(), &truth));
    // Runs parallel to truth.stars: entry k is the bound of star k, and both this test and score()
    // rely on the shared order.
    std::vector<fieldkit::Bound> bounds;
    for (auto const& s : truth.stars)
        bounds.push_back(fieldkit::cramer_rao(truth, s));

    // Every star measured with errors twice its bound and reports them; the
    // first star failed (the program's failure row), the second also has a
    // second, farther row (a companion from deblending).
    fieldkit::Rng rng(7);
    std::vector<fieldkit::ResultRow> rows;
    for (std::size_t k = 0; k < truth.stars.size(); ++k) {
        fieldkit::TruthStar const& s = truth.stars[k];
        fieldkit::ResultRow r;
        r.detid = s.srcid;
        // The reported error is twice the bound and the offset is drawn with that same error.
        // Offset over reported error therefore spreads by 1, and offset over bound by 2, which are
        // the two figures checked at the end.
        r.dx = 2.0 * bounds[k].sx;
        r.dy = 2.0 * bounds[k].sy;
        r.dflux = 2.0 * bounds[k].sflux;
        r.x = s.x + r.dx * rng.normal();
        r.y = s.y + r.dy * rng.normal();
        r.flux = s.flux + r.dflux * rng.normal();
        r.status = -1;
        if (k == 0)
            r.dx = r.dy = r.dflux = r.flux = -9.99;
        rows.push_back(r);
        // The extra row has the same detid but lies 3 pixels farther in x. Had it been scored in
        // place of the nearer one, or beside it, it would widen the spread or raise the number
        // found.
        if (k == 1) {
            r.x += 3.0;
            rows.push_back(r);
        }
    }
    write_results(scratch.file("results.tbl"), rows);
    std::vector<fieldkit::ResultRow> read;
    std::string error;
    ASSERT_TRUE(fieldkit::load_results(scratch.file("results.tbl"), &read, &error)) << error;
    // Reading must keep the failure row and the extra row; sorting them out is left to score().
    ASSERT_EQ(read.size(), rows.size());

    int uncovered = 0;
    auto const scores = fieldkit::score(truth, bounds, read, &uncovered);
    ASSERT_EQ(scores.size(), 4u);
    fieldkit::TercileScore const& all = scores.back();
    // Stars without coverage are counted apart and belong to no row. The failed star still counts
    // among the stars but not among those found, hence the difference of one below.
    EXPECT_EQ(all.stars + uncovered, o.stars);
    EXPECT_EQ(all.found, all.stars - 1);
    // The first three rows are thirds by signal-to-noise, faintest first, and the last row takes
    // them all together.
    EXPECT_LT(scores[0].snr_hi, scores[2].snr_lo);
    for (fieldkit::Moments const* m : {&all.px, &all.py, &all.pflux})
        EXPECT_NEAR(m->sd, 1.0, 0.15);
    for (fieldkit::Moments const* m : {&all.ex, &all.ey, &all.eflux}) {
        EXPECT_NEAR(m->sd, 2.0, 0.3);
        EXPECT_NEAR(m->mean, 0.0, 0.3);
    }
    std::string const table = fieldkit::format_scores(scores, uncovered, truth.background_fit);
    EXPECT_NE(table.find("\nall "), std::string::npos) << table;
}

TEST_F(FieldTools, PairsAreScoredApartAndStarsFarOffAreListed)
{
    FieldOptions const o = small_field();
    fieldkit::FieldTruth truth;
    ASSERT_NO_FATAL_FAILURE(generate_with_truth(o, scratch.path(), &truth));
    std::vector<fieldkit::Bound> bounds;
    for (auto const& s : truth.stars)
        bounds.push_back(fieldkit::cramer_rao(truth, s));

    // Every star measured at its true values, but for an isolated star off
    // by six bounds in y and a pair member not measured at all.
    int const off = 2 * o.pairs + 1, missing = 2;
    // The generator numbers pair members first. Ids 1 to 10 are the five pairs, so id 2 is the
    // second member of the first pair and id 11, twice the pairs plus one, is the first isolated
    // star.
    std::vector<fieldkit::ResultRow> rows;
    for (std::size_t k = 0; k < truth.stars.size(); ++k) {
        fieldkit::TruthStar const& s = truth.stars[k];
        if (s.srcid == missing)
            continue;
        fieldkit::ResultRow r;
        r.detid = s.srcid;
        r.x = s.x;
        r.y = s.y + (s.srcid == off ? 6.0 * bounds[k].sy : 0.0);
        r.flux = s.flux;
        // These errors are deliberately unlike the bounds. Deviants are measured in bounds, so
        // star 11 must come out at 6.0 whatever error its row reports.
        r.dx = r.dy = r.dflux = 1.0;
        rows.push_back(r);
    }
    int uncovered = 0;
    auto const scores = fieldkit::score(truth, bounds, rows, &uncovered);
    // Three thirds, "all" and, because this field has pairs, a fifth row for them.
    // KnownErrorsGivePullsOfOne has no pairs and gets four.
    ASSERT_EQ(scores.size(), 5u);
    EXPECT_EQ(scores[3].name, "all");
    EXPECT_EQ(scores[3].stars + uncovered + 2 * o.pairs, o.stars) << "pair members count apart";
    EXPECT_EQ(scores[3].found, scores[3].stars);
    EXPECT_EQ(scores[4].name, "pairs");
    EXPECT_EQ(scores[4].found, scores[4].stars - 1);

    auto const deviants = fieldkit::find_deviants(truth, bounds, rows, 5.0);
    // The limit of 5 lies below the shift of 6 bounds, so exactly two stars are listed: the one
    // with no row at all, whose deviations are NaN, and the shifted one. The rows are passed in
    // memory, so no rounding by a table's three decimals enters the 0.001 allowed.
    ASSERT_EQ(deviants.size(), 2u);
    EXPECT_EQ(deviants[0].srcid, missing);
    EXPECT_TRUE(std::isnan(deviants[0].ex));
    EXPECT_EQ(deviants[1].srcid, off);
    EXPECT_NEAR(deviants[1].ey, 6.0, 1e-3);
    EXPECT_NEAR(deviants[1].ex, 0.0, 1e-3);
    std::string const text = fieldkit::format_deviants(deviants, 5.0);
    EXPECT_NE(text.find("more than 5 bounds"), std::string::npos) << text;
    EXPECT_NE(text.find("    +6.0"), std::string::npos) << text;
    EXPECT_EQ(fieldkit::format_deviants({}, 5.0), "");
}

TEST_F(FieldTools, ResultsWithoutTheScoredColumnsAreRefused)
{
    // Well formed, but with only two of the columns the scorer needs, so the refusal must come
    // from the header and not from the data row.
    std::ofstream(scratch.file("r.tbl")) << "|detid|x|\n|i|r|\n 1 2.0\n";
    std::vector<fieldkit::ResultRow> rows;
    std::string error;
    EXPECT_FALSE(fieldkit::load_results(scratch.file("r.tbl"), &rows, &error));
    EXPECT_NE(error.find("no column"), std::string::npos) << error;
    // A row shifted by a cell too wide for its column is not read as zeros.
    write_results(scratch.file("shifted.tbl"), {fieldkit::ResultRow{}});
    std::string text = contents(scratch.file("shifted.tbl"));
    // The search starts before the final line break, so it finds the one that ends the header, and
    // the blank goes in at the start of the only row. Every cell then sits one place right of its
    // column, as after an overlong cell.
    text.insert(text.rfind('\n', text.size() - 2) + 1, " ");
    std::ofstream(scratch.file("shifted.tbl")) << text;
    EXPECT_FALSE(fieldkit::load_results(scratch.file("shifted.tbl"), &rows, &error));
    EXPECT_NE(error.find("cannot read every row"), std::string::npos) << error;
    EXPECT_FALSE(fieldkit::load_results(scratch.file("missing.tbl"), &rows, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

// The tools as a user runs them: --help or -h prints the usage on standard
// output and ends with status 0, whatever else is given; an option a tool
// does not have is refused with status 2 (fluxwright_score took --help for
// the name of a field directory).
TEST_F(FieldTools, HelpPrintsTheUsageAndUnknownOptionsAreRefused)
{
    std::string const field_usage = "Usage: fluxwright_field [--option value ...] DIRECTORY";
    std::string const score_usage = "Usage: fluxwright_score DIRECTORY [RESULTS]";
    // first_line is a reference to one of the two strings above, which must outlive the table. The
    // case with "field" before "-h" shows that help is honoured after a directory name too, and
    // that the directory need not exist.
    struct {
        char const* tool;
        std::vector<std::string> args;
        int status;
        std::string const& first_line;
    } const cases[] = {
        {FW_FIELD_TOOL, {"--help"}, 0, field_usage},
        {FW_FIELD_TOOL, {"-h"}, 0, field_usage},
        {FW_SCORE_TOOL, {"--help"}, 0, score_usage},
        {FW_SCORE_TOOL, {"field", "-h"}, 0, score_usage},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.front());
        std::string const out = fwtest::expect_run_end(c.status, c.first_line,
                                                       [&] { fwtest::exec_in(scratch, c.tool, c.args); });
        EXPECT_NE(out.find("\n  "), std::string::npos) << "the usage explains the arguments:\n" << out;
    }
    for (char const* tool : {FW_FIELD_TOOL, FW_SCORE_TOOL}) {
        SCOPED_TRACE(tool);
        // Neither tool has --results. What follows it is plausible, so the refusal has to rest on
        // the unknown option itself. Standard output must stay empty, as the usage goes there only
        // when it is asked for.
        std::vector<std::string> const args = {"--results", "r.tbl", "field"};
        EXPECT_EQ(fwtest::expect_run_end(2, "", [&] { fwtest::exec_in(scratch, tool, args); }), "");
    }
}

} // namespace
