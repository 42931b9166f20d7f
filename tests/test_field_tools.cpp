// Sample-field generator and scorer: the same options give the same files,
// the program's readers read them, the truth projects where the generator put
// it, the lobe PSF is lopsided the right way, the Cramer-Rao bound matches
// the analytic one, and known errors give pulls of 1.

#include "field_generator.h"
#include "field_score.h"
#include "fluxwright_classes.h"
#include "image_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fieldkit::FieldOptions;

constexpr double kPi = 3.14159265358979323846;

// A small field that still has every feature: SIP, rotation, several PRF
// regions, masks, NaN pixels, close pairs.
FieldOptions small_field()
{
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
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a directory with their contents, by name.
std::map<std::string, std::string> snapshot(std::string const& dir)
{
    std::map<std::string, std::string> files;
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = contents(entry.path().string());
    return files;
}

class FieldTools : public image_test::LibraryState {
protected:
    void SetUp() override
    {
        image_test::LibraryState::SetUp();
        ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(::chdir(cwd_), 0);
        box::ImageX = box::ImageY = box::ImageSizeSet = 0;
        MAX_N_Images = 0;
        image_test::LibraryState::TearDown();
    }
    // Runs the rest of the test inside dir, where the namelist's relative
    // names point.
    void enter(std::string const& dir) { ASSERT_EQ(::chdir(dir.c_str()), 0); }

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
    ASSERT_EQ(a.size(), static_cast<std::size_t>(3 * o.images + o.prf_grid * o.prf_grid + 8))
        << "images, sigmas, masks, PRFs, four tables, three lists, namelist";
    EXPECT_TRUE(a == b);

    FieldOptions other = o;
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
    ASSERT_EQ(pair_of.size(), static_cast<std::size_t>(o.stars));
    double const quiet = o.noise * (1.0 - o.noise_spread);
    double brightest = 0.0;
    int boxes = 0;
    for (fieldkit::ImageWeights const& image : truth.images) {
        fieldkit::Frame const& frame = image.frame;
        for (fieldkit::TruthStar const& s : truth.stars) {
            double lx = 0, ly = 0;
            ASSERT_TRUE(frame.sky_to_local(s.ra, s.dec, &lx, &ly));
            int const x1 = static_cast<int>(std::floor(std::floor(lx) + 0.5 - o.fit_box / 2.0));
            int const y1 = static_cast<int>(std::floor(std::floor(ly) + 0.5 - o.fit_box / 2.0));
            ++boxes;
            for (fieldkit::TruthStar const& other : truth.stars) {
                if (other.srcid == s.srcid || (pair_of[s.srcid] != 0 && pair_of[s.srcid] == pair_of[other.srcid]))
                    continue;
                double ox = 0, oy = 0;
                ASSERT_TRUE(frame.sky_to_local(other.ra, other.dec, &ox, &oy));
                fieldkit::Psf const psf = truth.psf.region_psf(truth.psf.region_at(ox, oy));
                for (int qy = y1; qy < y1 + o.fit_box; ++qy)
                    for (int qx = x1; qx < x1 + o.fit_box; ++qx)
                        brightest = std::max(brightest, other.flux * psf.pixel_flux(qx, qy, ox, oy));
            }
        }
    }
    EXPECT_EQ(boxes, o.images * o.stars);
    EXPECT_LT(brightest, 0.05 * quiet);
}

TEST_F(FieldTools, ProgramReadsTheTablesPrfsAndMasks)
{
    FieldOptions const o = small_field();
    generate(o, scratch.path());
    enter(scratch.path());

    char const* columns[] = {"srcid", "x", "y", "blendid", "blend_size"};
    TableInputList detections("detections.tbl", 2, 5, columns);
    ASSERT_EQ(detections.Open("r"), 0);
    detections.CountAndAllocate();
    detections.ReadData();
    ASSERT_EQ(detections.getNumberRows(), o.stars);
    EXPECT_EQ(detections.iget(0, 2), 3);
    EXPECT_EQ(detections.iget(4, 0), 2) << "the first pair opens the table as a blend of two";
    EXPECT_GT(detections.fget(1, 0), 0.0f);

    SetArgs({"-prfi", "prf_map.tbl", "-prfXre", std::to_string(o.oversample), "-prfYre",
             std::to_string(o.oversample)});
    PRF_ARRAY model(PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, 1);
    model.Parse();
    Read_PRF(model);
    ASSERT_EQ(object::Stat.I_status, 0);
    ASSERT_EQ(model.N_Input_PRF, o.prf_grid * o.prf_grid);
    EXPECT_EQ(model.getX() % 2, 1);
    // Every region's PRF is found at the region's corners and nowhere else.
    fieldkit::PsfMap regions;
    regions.grid = o.prf_grid;
    regions.width = o.width;
    regions.height = o.height;
    for (int r = 0; r < model.N_Input_PRF; ++r) {
        int x0 = 0, y0 = 0, nx = 0, ny = 0;
        regions.region_bounds(r, &x0, &y0, &nx, &ny);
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
    short const* words = mask.sData;
    float const* pixels = image.fData;
    int hot = 0, flagged = 0;
    for (int p = 0; p < o.width * o.height; ++p) {
        if (words[p] == 1) {
            ++hot;
            EXPECT_GT(pixels[p], 100.0f);
        } else if (words[p] == 2) {
            ++flagged;
        }
    }
    EXPECT_GT(hot, 0);
    EXPECT_GT(flagged, 0);
}

TEST_F(FieldTools, NamelistNamesTheProgramsParameters)
{
    FieldOptions const o = small_field();
    generate(o, scratch.path());
    std::string group = contents(scratch.file("fluxwright.nl"));
    ASSERT_EQ(group.rfind("&FLUXWRIGHT\n", 0), 0u);
    // The group's text after its opening line, as the namelist reader keeps it.
    std::free(object::Buffer);
    object::Buffer = strdup(group.substr(group.find('\n') + 1).c_str());

    std::string const mask_list = std::string(MaskListLabel[0]) + "1";
    std::string const mask_value = std::string(MaskValueLabel[0]) + "1";
    char const* mask_list_label[3] = {mask_list.c_str(), "m1", "FWRMASK1"};
    char const* mask_value_label[3] = {mask_value.c_str(), "mv1", "FWRMTHR1"};
    struct Case {
        char const** label;
        std::string value;
    };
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
        STRIN element(c.label);
        element.parse_namelist(object::Buffer);
        ASSERT_EQ(element.set, 1) << c.label[0];
        EXPECT_EQ(std::string(element.value), c.value) << c.label[0];
    }
}

TEST_F(FieldTools, TruthProjectsThroughTheProgramsTransformation)
{
    FieldOptions o = small_field();
    o.rotation = 40.0;
    o.sip_strength = 3.0;
    o.scale_spread = 0.05;
    fieldkit::FieldTruth truth;
    ASSERT_NO_FATAL_FAILURE(generate_with_truth(o, scratch.path(), &truth));
    enter(scratch.path());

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
        t.GetFitsHeader(&image, i, i);
        fieldkit::Frame const& frame = truth.images[i].frame;
        ASSERT_TRUE(frame.has_sip);
        for (fieldkit::TruthStar const& s : truth.stars) {
            double lx = 0, ly = 0;
            ASSERT_TRUE(frame.sky_to_local(s.ra, s.dec, &lx, &ly));
            double gx = 0, gy = 0, bx = 0, by = 0;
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
    for (Case const c : {Case{fieldkit::PsfKind::Lobe, true}, Case{fieldkit::PsfKind::Gaussian, false}}) {
        FieldOptions o = small_field();
        o.psf = c.kind;
        o.prf_grid = 1;
        std::string const dir = scratch.file(c.lopsided ? "lobe" : "gauss");
        generate(o, dir);
        FitsInputImage prf(const_cast<char*>((dir + "/prf_1.fits").c_str()), TYPE_CODE_FLOAT, 2);
        prf.ReadImage();
        int const n = prf.getX();
        float const* v = prf.fData;
        // The PRF is indexed by pixel centre minus source: the pixel that
        // holds the lobe lies at +offset.
        int const c0 = n / 2;
        int const ox = static_cast<int>(std::lround(o.lobe_dx * o.oversample));
        int const oy = static_cast<int>(std::lround(o.lobe_dy * o.oversample));
        float const toward = v[(c0 + oy) * n + c0 + ox];
        float const away = v[(c0 - oy) * n + c0 - ox];
        if (c.lopsided)
            EXPECT_GT(toward, 1.5f * away);
        else
            EXPECT_NEAR(toward, away, 1e-6f * toward);
    }
}

// One noise-limited image of a well-sampled Gaussian star, the image frame
// equal to the FIF.
fieldkit::FieldTruth single_star_field(double s, double noise, int box, double flux)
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
    truth.fif = frame;
    fieldkit::ImageWeights image;
    image.frame = frame;
    image.weight.assign(64 * 64, 1.0 / (noise * noise));
    truth.images.push_back(image);
    truth.psf.psf.sigma = s;
    truth.psf.width = truth.psf.height = 64;
    truth.fit_box = box;
    fieldkit::TruthStar star;
    star.srcid = 1;
    star.x = 32.3;
    star.y = 31.8;
    star.flux = flux;
    frame.linear_to_sky(star.x, star.y, &star.ra, &star.dec);
    truth.stars.push_back(star);
    return truth;
}

TEST_F(FieldTools, CramerRaoBoundMatchesTheGaussianFormula)
{
    double const s = 2.5, noise = 2.0, flux = 1000.0;
    fieldkit::FieldTruth const truth = single_star_field(s, noise, 25, flux);
    fieldkit::Bound const b = fieldkit::cramer_rao(truth, truth.stars[0]);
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
    masked.images[0].weight.assign(masked.images[0].weight.size(), 0.0);
    EXPECT_TRUE(std::isnan(fieldkit::cramer_rao(masked, truth.stars[0]).sx));
}

// Writes a results table in the program's layout (the columns the scorer
// reads, among others) with one row per entry.
void write_results(std::string const& path, std::vector<fieldkit::ResultRow> const& rows)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "\\int Total_PS_Number = %zu\n", rows.size());
    std::fprintf(f, "|srcid      |detid      |N_PS       |x           |delta_x  |y           |delta_y  |flux     "
                    "|delta_flux  |status |deblend|\n");
    std::fprintf(f, "|i          |i          |i          |r           |r        |r           |r        |r        "
                    "|r           |i      |c      |\n");
    int n = 0;
    for (auto const& r : rows) {
        // A negative flux loses a digit so that its cell keeps its width.
        char flux[16];
        std::snprintf(flux, sizeof flux, r.flux < 0 ? "%9.2e" : "%9.3e", r.flux);
        std::fprintf(f, " %11d %11d %11d %12.3f %9.2e %12.3f %9.2e %9s %12.2e %7d %7s \n", ++n, r.detid, 1, r.x,
                     r.dx, r.y, r.dy, flux, r.dflux, r.status, "N");
    }
    std::fclose(f);
}

TEST_F(FieldTools, KnownErrorsGivePullsOfOne)
{
    FieldOptions o = small_field();
    o.stars = 300;
    o.pairs = 0;
    o.width = o.height = 400;
    fieldkit::FieldTruth truth;
    ASSERT_NO_FATAL_FAILURE(generate_with_truth(o, scratch.path(), &truth));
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
        if (k == 1) {
            r.x += 3.0;
            rows.push_back(r);
        }
    }
    write_results(scratch.file("results.tbl"), rows);
    std::vector<fieldkit::ResultRow> read;
    std::string error;
    ASSERT_TRUE(fieldkit::load_results(scratch.file("results.tbl"), &read, &error)) << error;
    ASSERT_EQ(read.size(), rows.size());

    int uncovered = 0;
    auto const scores = fieldkit::score(truth, bounds, read, &uncovered);
    ASSERT_EQ(scores.size(), 4u);
    fieldkit::TercileScore const& all = scores.back();
    EXPECT_EQ(all.stars + uncovered, o.stars);
    EXPECT_EQ(all.found, all.stars - 1);
    EXPECT_LT(scores[0].snr_hi, scores[2].snr_lo);
    for (fieldkit::Moments const* m : {&all.px, &all.py, &all.pflux})
        EXPECT_NEAR(m->sd, 1.0, 0.15);
    for (fieldkit::Moments const* m : {&all.ex, &all.ey, &all.eflux}) {
        EXPECT_NEAR(m->sd, 2.0, 0.3);
        EXPECT_NEAR(m->mean, 0.0, 0.3);
    }
    std::string const table = fieldkit::format_scores(scores, uncovered);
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
        r.dx = r.dy = r.dflux = 1.0;
        rows.push_back(r);
    }
    int uncovered = 0;
    auto const scores = fieldkit::score(truth, bounds, rows, &uncovered);
    ASSERT_EQ(scores.size(), 5u);
    EXPECT_EQ(scores[3].name, "all");
    EXPECT_EQ(scores[3].stars + uncovered + 2 * o.pairs, o.stars) << "pair members count apart";
    EXPECT_EQ(scores[3].found, scores[3].stars);
    EXPECT_EQ(scores[4].name, "pairs");
    EXPECT_EQ(scores[4].found, scores[4].stars - 1);

    auto const deviants = fieldkit::find_deviants(truth, bounds, rows, 5.0);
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
    std::ofstream(scratch.file("r.tbl")) << "|detid|x|\n|i|r|\n 1 2.0\n";
    std::vector<fieldkit::ResultRow> rows;
    std::string error;
    EXPECT_FALSE(fieldkit::load_results(scratch.file("r.tbl"), &rows, &error));
    EXPECT_NE(error.find("no column"), std::string::npos) << error;
    // A row shifted by a cell too wide for its column is not read as zeros.
    write_results(scratch.file("shifted.tbl"), {fieldkit::ResultRow{}});
    std::string text = contents(scratch.file("shifted.tbl"));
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
        std::vector<std::string> const args = {"--results", "r.tbl", "field"};
        EXPECT_EQ(fwtest::expect_run_end(2, "", [&] { fwtest::exec_in(scratch, tool, args); }), "");
    }
}

} // namespace
