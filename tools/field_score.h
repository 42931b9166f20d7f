#ifndef FLUXWRIGHT_FIELD_SCORE_H
#define FLUXWRIGHT_FIELD_SCORE_H

// Scoring of a results table against the truth of a sample field: the
// Cramer-Rao bound of every true star from the true model, the images' own
// noise and the parameters the run fits with the star, and per
// signal-to-noise tercile the completeness, the errors in units of that bound
// and the pulls (error over the reported uncertainty).

#include <string>
#include <vector>

#include "field_model.h"

namespace fieldkit {

struct TruthStar {
    int srcid = 0;
    double x = 0.0, y = 0.0; // FIF FITS pixels
    double ra = 0.0, dec = 0.0;
    double flux = 0.0;
    int blendid = 0; // srcid of the first member of its close pair, or 0
};

// What the fit of one image can use: its geometry as its header says, and
// the weight 1/sigma^2 of every pixel (0 for a pixel no fit uses: masked,
// NaN, or without a positive uncertainty).
struct ImageWeights {
    Frame frame;
    std::vector<double> weight;
};

struct FieldTruth {
    std::vector<TruthStar> stars;
    PsfMap psf;
    int fit_box = 0;
    Frame fif;
    std::vector<ImageWeights> images;
    // The run fits one background level shared by all images (its
    // namelist's Background_Fit).
    bool background_fit = false;
};

// Reads the truth table, the FIF, the images' headers, uncertainty images
// and masks of a run directory written by the field generator, and from the
// run's namelist (fluxwright.nl there) whether it fits a background. False
// with a message when something is missing or unreadable.
bool load_truth(std::string const& directory, FieldTruth* truth, std::string* error);

// Standard deviations of x, y and flux of a star that an unbiased fit can
// reach at best, and the signal-to-noise ratio flux / sigma_flux: the
// diagonal of the inverse of one Fisher matrix of the true model over every
// parameter that the run fits with the star. Those are the star's x, y
// (FIF pixels) and flux; the x, y and flux of its close-pair companion (the
// pair is fitted as one blend), and the background level when the run fits
// one. The information is summed over the fit pixels of every image that the
// fit uses (one where a member lies): the union of the members' fit boxes, a
// pixel shared by both boxes counted once. NaN values when no image holds a
// member or the matrix is singular.
struct Bound {
    double sx = 0.0, sy = 0.0, sflux = 0.0;
    double snr = 0.0;
    int images = 0; // images that the fit of the star uses
};

Bound cramer_rao(FieldTruth const& truth, TruthStar const& star);

// One row of the results table.
struct ResultRow {
    int detid = 0;
    double x = 0.0, y = 0.0, flux = 0.0;
    double dx = 0.0, dy = 0.0, dflux = 0.0;
    int status = 0;
    int badim = 0; // images rejected as outliers (0 when the table has no badim column)
};

bool load_results(std::string const& path, std::vector<ResultRow>* rows, std::string* error);

// Mean and sample standard deviation; NaN where there are too few values.
struct Moments {
    int n = 0;
    double mean = 0.0, sd = 0.0;
};

struct TercileScore {
    std::string name;
    double snr_lo = 0.0, snr_hi = 0.0;
    int stars = 0;
    int found = 0;
    Moments ex, ey, eflux;       // errors over the bound
    Moments px, py, pflux;       // errors over the reported uncertainty
};

// Matches every true star with a measured row of the same detection id (the
// row nearest the true position when a detection has several) and scores
// the isolated stars by signal-to-noise tercile, then all of them together,
// then, when the field has close pairs, their members on their own (against
// the bound of the pair fitted together), then, when some rows rejected an
// image as an outlier, the stars of those rows (against the bound over every
// image, a little below what a fit without the rejected image can reach).
// Stars that no image covers are left out; their number is uncovered.
std::vector<TercileScore> score(FieldTruth const& truth, std::vector<Bound> const& bounds,
                                std::vector<ResultRow> const& rows, int* uncovered);

// A covered star that was not measured, or whose error on some axis exceeds
// `limit` times its bound; errors in units of the bound (NaN when missing).
struct Deviant {
    int srcid = 0;
    double x = 0.0, y = 0.0, flux = 0.0; // the truth
    double ex = 0.0, ey = 0.0, eflux = 0.0;
};

std::vector<Deviant> find_deviants(FieldTruth const& truth, std::vector<Bound> const& bounds,
                                   std::vector<ResultRow> const& rows, double limit);

// The scores as a short fixed-format table, with a line saying so when the
// bounds include a fitted background.
std::string format_scores(std::vector<TercileScore> const& scores, int uncovered, bool background_fit);
// The deviants one per line, under a heading that names the limit; empty
// when there are none.
std::string format_deviants(std::vector<Deviant> const& deviants, double limit);

} // namespace fieldkit

#endif
