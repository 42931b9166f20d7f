#ifndef FIT_OUTCOME_H
#define FIT_OUTCOME_H

// How the fit of one detection ended, as the fitting engine leaves it in
// `return_value` and the results table writes it in its status column, and
// the marks the fit leaves in the sources' pixel maps. The values are those
// of the table's column: stored tables and their readers rely on them.

class PointSource;

namespace fit_status {
enum : int {
    NOT_FITTED = 0,              // no fit made yet (no images, say)
    CONVERGED_AT_THRESHOLD = 1,  // converged after the reduced chi-squared reached the threshold
    BUDGET_AFTER_THRESHOLD = 2,  // reached the threshold, then ran out of its evaluation budget
    CONVERGED = -1,              // converged without reaching the threshold
    EVALUATION_LIMIT = -2,       // the evaluation limit was reached
    NO_DEGREES_OF_FREEDOM = -3,  // too few fit pixels for another source (or the first)
    NO_VALID_START = -4,         // no valid starting vertex could be made
};

// The two outcomes that reached the chi-squared threshold.
constexpr bool reached_threshold(int status)
{
    return status == CONVERGED_AT_THRESHOLD || status == BUDGET_AFTER_THRESHOLD;
}
} // namespace fit_status

// A reduced chi-squared above this marks a failed fit; a fit that could not
// run at all reports kFailedChi2PerDof, just above it.
constexpr double kFailedFitChi2PerDof = 1.0e6;
constexpr double kFailedChi2PerDof = 1000001.0;

// True when a fit with this best reduced chi-squared failed (not a number
// counts as failed).
constexpr bool fit_failed(double best_chi2_perdof)
{
    return !(best_chi2_perdof <= kFailedFitChi2PerDof);
}

// The first entry of a source's pixel map for an image rejected as an
// outlier for it; the other entries of that image are -1.
constexpr int kRejectedImageMark = -1000;

// The number of sources of a chain, from its first.
int ChainLength(PointSource const* chain);

#endif
