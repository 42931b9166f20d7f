// fluxwright_score: scores a results table against the truth of a sample
// field written by fluxwright_field.
//
//   fluxwright_score DIRECTORY [RESULTS]
//   fluxwright_score --help
//
// RESULTS defaults to DIRECTORY/results.tbl. Prints, per signal-to-noise
// tercile (the signal-to-noise ratio of the Cramer-Rao bound), the
// completeness, the mean and scatter of the position and flux errors in units
// of the bound, and the scatter of the pulls; the members of close pairs on
// a line of their own, against the bound of the pair fitted together; then
// every star that was not measured or is off by more than five bounds. When
// the run's namelist DIRECTORY/fluxwright.nl sets Background_Fit, every bound
// includes the fitted background level, and the output says so (a run
// switched to a background fit by -back on its command line is not seen).

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "field_score.h"
#include "initialize_static_members.h"

// Hooks the table library expects from the program linking it; the scorer
// never sets up a command line through the library.
void USAGE() {}
void CheckForUnknownArguments(int, char**) {}

namespace {

void usage(FILE* out)
{
    std::fprintf(out, "Usage: fluxwright_score DIRECTORY [RESULTS]\n"
                      "Scores a fluxwright results table against the truth of a sample field written by "
                      "fluxwright_field:\n"
                      "  DIRECTORY  the field's directory, with its truth.tbl\n"
                      "  RESULTS    the results table [DIRECTORY/results.tbl]\n"
                      "Prints, for the isolated stars in thirds of signal-to-noise ratio and all together, the "
                      "stars found,\n"
                      "the mean and spread of the x, y and flux errors in units of the Cramer-Rao bound and the "
                      "spread of\n"
                      "the errors over the reported uncertainties; close pairs on a line of their own; then "
                      "every star\n"
                      "not measured or off by more than five bounds.\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        char const* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strncmp(arg, "--", 2) == 0) {
            std::fprintf(stderr, "fluxwright_score: unknown option %s (see --help)\n", arg);
            return 2;
        }
        operands.push_back(arg);
    }
    if (operands.empty() || operands.size() > 2) {
        usage(stderr);
        return 2;
    }
    std::string const dir = operands[0];
    std::string const results = operands.size() == 2 ? operands[1] : dir + "/results.tbl";
    fieldkit::FieldTruth truth;
    std::vector<fieldkit::ResultRow> rows;
    std::string error;
    if (!fieldkit::load_truth(dir, &truth, &error) || !fieldkit::load_results(results, &rows, &error)) {
        std::fprintf(stderr, "fluxwright_score: %s\n", error.c_str());
        return 1;
    }
    std::vector<fieldkit::Bound> bounds;
    for (fieldkit::TruthStar const& s : truth.stars)
        bounds.push_back(fieldkit::cramer_rao(truth, s));
    int uncovered = 0;
    std::vector<fieldkit::TercileScore> const scores = fieldkit::score(truth, bounds, rows, &uncovered);
    std::printf("%zu true stars, %zu result rows (%s)\n", truth.stars.size(), rows.size(), results.c_str());
    std::fputs(fieldkit::format_scores(scores, uncovered, truth.background_fit).c_str(), stdout);
    constexpr double kDeviantLimit = 5.0;
    std::fputs(fieldkit::format_deviants(fieldkit::find_deviants(truth, bounds, rows, kDeviantLimit), kDeviantLimit)
                   .c_str(),
               stdout);
    return 0;
}
