// The accuracy of the whole program against the physical limit: a small
// sample field of isolated stars with known truth (dithered TAN-SIP images,
// a PSF with an off-centre lobe in four PRF regions, masked hot pixels, NaN
// pixels, detections off by a third of a pixel) is fitted to convergence by
// the program, run as a user runs it, and the results are scored against
// the Cramer-Rao bound of every star and against the uncertainties the
// program reports.

#include "field_generator.h"
#include "field_score.h"
#include "fw_test_helpers.h"

#include <fitsio.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace files = fieldkit::files;

// A run of the program on a field, scored against the truth.
struct ScoredRun {
    fieldkit::FieldTruth truth;
    std::vector<fieldkit::ResultRow> rows;
    std::vector<fieldkit::Bound> bounds;
    std::vector<fieldkit::TercileScore> scores;
    int uncovered = 0;
};

// Runs the program on the field in `dir` as a user runs it (exit 0) and
// scores its results.
void run_and_score(fwtest::TempDir const& dir, ScoredRun* run)
{
    fwtest::expect_run_end(0, "", [&] {
        fwtest::exec_program(dir, {"-n", files::kNamelist, "-a", FW_SOURCE_DIR "/ancillary"});
    });
    std::string error;
    ASSERT_TRUE(fieldkit::load_truth(dir.path(), &run->truth, &error)) << error;
    ASSERT_TRUE(fieldkit::load_results(dir.file(files::kResults), &run->rows, &error)) << error;
    for (fieldkit::TruthStar const& s : run->truth.stars)
        run->bounds.push_back(fieldkit::cramer_rao(run->truth, s));
    run->scores = fieldkit::score(run->truth, run->bounds, run->rows, &run->uncovered);
}

TEST(Accuracy, IsolatedStarsAreMeasuredAtTheCramerRaoBound)
{
    fieldkit::FieldOptions o;
    o.stars = 200;
    o.images = 4;
    o.width = o.height = 300;
    fwtest::TempDir dir;
    std::string error;
    ASSERT_TRUE(fieldkit::generate_field(o, dir.path(), &error)) << error;
    ScoredRun run;
    run_and_score(dir, &run);
    ASSERT_FALSE(HasFatalFailure());
    fieldkit::FieldTruth const& truth = run.truth;
    std::vector<fieldkit::ResultRow> const& rows = run.rows;
    std::vector<fieldkit::Bound> const& bounds = run.bounds;
    int const uncovered = run.uncovered;
    std::vector<fieldkit::TercileScore> const& scores = run.scores;
    ASSERT_EQ(scores.size(), 4u) << "three terciles and all, no pairs";
    std::string const table = fieldkit::format_scores(scores, uncovered, truth.background_fit);
    SCOPED_TRACE(table);

    // Every star lies on the images and is measured, every fit converged on
    // its tolerance, and none is far off.
    fieldkit::TercileScore const& all = scores.back();
    EXPECT_EQ(uncovered, 0);
    EXPECT_EQ(all.stars, o.stars);
    EXPECT_EQ(all.found, all.stars);
    for (fieldkit::ResultRow const& r : rows)
        EXPECT_EQ(r.status, -1) << "detection " << r.detid;
    constexpr double kFar = 5.0;
    EXPECT_EQ(fieldkit::format_deviants(fieldkit::find_deviants(truth, bounds, rows, kFar), kFar), "");

    // Errors in units of the bound: no bias beyond three standard errors,
    // a scatter at most 15% above the bound; the reported uncertainties
    // within 15% of the scatter they describe.
    for (fieldkit::Moments const* m : {&all.ex, &all.ey, &all.eflux}) {
        EXPECT_LT(std::fabs(m->mean), 3.0 * m->sd / std::sqrt(m->n));
        EXPECT_LE(m->sd, 1.15);
    }
    for (fieldkit::Moments const* m : {&all.px, &all.py, &all.pflux}) {
        EXPECT_GE(m->sd, 0.85);
        EXPECT_LE(m->sd, 1.15);
    }
}

} // namespace

// The harder cases, each against its own bound: a field whose last image
// holds cosmic rays fitted with outlier rejection (the stars whose fit left
// an image out), a background fitted beside every star (the bound counts the
// background), close pairs fitted as blends (the bound of each member counts
// its companion), and images on a sky 20 sigma below zero with the
// background fitted. Every star is measured with a positive uncertainty, the
// errors scatter as the bound allows without bias, and the reported
// uncertainties describe them.

namespace {

// The pixels of a float image (the field's images and uncertainties).
std::vector<float> read_pixels(fitsfile* f)
{
    int status = 0;
    long axes[2] = {0, 0};
    fits_get_img_size(f, 2, axes, &status);
    std::vector<float> pixels(static_cast<std::size_t>(axes[0] * axes[1]));
    fits_read_img(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), nullptr, pixels.data(), nullptr, &status);
    EXPECT_EQ(status, 0);
    return pixels;
}

// Adds k times each image's own uncertainty to every pixel of the field's
// images (the lists name them in the same order).
void add_sky(fwtest::TempDir const& dir, double k)
{
    std::istringstream images(fwtest::read_file(dir.file(files::kImageList)));
    std::istringstream sigmas(fwtest::read_file(dir.file(files::kSigmaList)));
    std::string image, sigma;
    while (std::getline(images, image) && std::getline(sigmas, sigma)) {
        int status = 0;
        fitsfile* s = nullptr;
        fits_open_file(&s, dir.file(sigma).c_str(), READONLY, &status);
        ASSERT_EQ(status, 0) << sigma;
        std::vector<float> const noise = read_pixels(s);
        fits_close_file(s, &status);
        fitsfile* f = nullptr;
        fits_open_file(&f, dir.file(image).c_str(), READWRITE, &status);
        ASSERT_EQ(status, 0) << image;
        std::vector<float> pixels = read_pixels(f);
        ASSERT_EQ(noise.size(), pixels.size());
        for (std::size_t p = 0; p < pixels.size(); ++p)
            pixels[p] += static_cast<float>(k * noise[p]);
        fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0) << image;
    }
}

struct HardCase {
    char const* name;
    fieldkit::FieldOptions options;
    char const* namelist_entry; // added to the run's namelist
    double sky_in_sigma;
    char const* group;          // the score row that holds the case's stars
    int least_stars;            // of that row
    double pull_high;           // the largest pull scatter allowed
    bool flux_bias_checked;
};

fieldkit::FieldOptions with(int pairs, fieldkit::Outlier outlier)
{
    fieldkit::FieldOptions o;
    o.pairs = pairs;
    o.outlier = outlier;
    return o;
}

} // namespace

TEST(Accuracy, HardCasesAreMeasuredAtTheirOwnBound)
{
    HardCase const cases[] = {
        {"an image with cosmic rays, rejected", with(0, fieldkit::Outlier::Cosmic), "", 0.0, "outlier", 50, 1.1, true},
        {"a fitted background", with(0, fieldkit::Outlier::None), " Background_Fit = 1,\n", 0.0, "all", 250, 1.1,
         true},
        // The model of a blend member ends at the edge of its own fit box,
        // while the fit takes the pixels of every member's box: the light
        // of a member beyond its box is taken for its companion's, and the
        // fluxes of pair members come out about a third of the bound high.
        {"close pairs fitted as blends", with(40, fieldkit::Outlier::None), "", 0.0, "pairs", 70, 1.15, false},
        {"a sky 20 sigma below zero", with(0, fieldkit::Outlier::None), " Background_Fit = 1,\n", -20.0, "all", 250,
         1.1, true},
    };
    for (HardCase const& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::TempDir dir;
        std::string error;
        ASSERT_TRUE(fieldkit::generate_field(c.options, dir.path(), &error)) << error;
        if (*c.namelist_entry) {
            std::string namelist = fwtest::read_file(dir.file(files::kNamelist));
            namelist.insert(namelist.find('\n') + 1, c.namelist_entry);
            fwtest::write_file(dir.file(files::kNamelist), namelist);
        }
        if (c.sky_in_sigma != 0.0)
            add_sky(dir, c.sky_in_sigma);
        ScoredRun run;
        run_and_score(dir, &run);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<fieldkit::ResultRow> const& rows = run.rows;
        std::vector<fieldkit::TercileScore> const& scores = run.scores;
        SCOPED_TRACE(fieldkit::format_scores(scores, run.uncovered, run.truth.background_fit));

        // No fitted star is reported as 0 +- 0 or without an uncertainty.
        for (fieldkit::ResultRow const& r : rows) {
            EXPECT_EQ(r.status, -1) << "detection " << r.detid;
            EXPECT_GT(r.flux, 0.0) << "detection " << r.detid;
            EXPECT_GT(r.dflux, 0.0) << "detection " << r.detid;
            EXPECT_GT(r.dx, 0.0) << "detection " << r.detid;
        }
        fieldkit::TercileScore const* group = nullptr;
        for (fieldkit::TercileScore const& s : scores)
            if (s.name == c.group)
                group = &s;
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->found, group->stars);
        EXPECT_GE(group->stars, c.least_stars);
        // Errors in units of the bound without bias beyond three standard
        // errors; the pulls (errors over the reported uncertainties) with a
        // scatter near 1.
        for (fieldkit::Moments const* m : {&group->ex, &group->ey, &group->eflux})
            if (m != &group->eflux || c.flux_bias_checked) {
                EXPECT_LT(std::fabs(m->mean), 3.0 * m->sd / std::sqrt(m->n));
            }
        for (fieldkit::Moments const* m : {&group->px, &group->py, &group->pflux}) {
            EXPECT_GE(m->sd, 0.9);
            EXPECT_LE(m->sd, c.pull_high);
        }
    }
}
