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

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace files = fieldkit::files;

TEST(Accuracy, IsolatedStarsAreMeasuredAtTheCramerRaoBound)
{
    fieldkit::FieldOptions o;
    o.stars = 200;
    o.images = 4;
    o.width = o.height = 300;
    fwtest::TempDir dir;
    std::string error;
    ASSERT_TRUE(fieldkit::generate_field(o, dir.path(), &error)) << error;
    fwtest::expect_run_end(0, "", [&] {
        fwtest::exec_program(dir, {"-n", files::kNamelist, "-a", FW_SOURCE_DIR "/ancillary"});
    });

    fieldkit::FieldTruth truth;
    std::vector<fieldkit::ResultRow> rows;
    ASSERT_TRUE(fieldkit::load_truth(dir.path(), &truth, &error)) << error;
    ASSERT_TRUE(fieldkit::load_results(dir.file(files::kResults), &rows, &error)) << error;
    std::vector<fieldkit::Bound> bounds;
    for (fieldkit::TruthStar const& s : truth.stars)
        bounds.push_back(fieldkit::cramer_rao(truth, s));
    int uncovered = 0;
    std::vector<fieldkit::TercileScore> const scores = fieldkit::score(truth, bounds, rows, &uncovered);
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
