// The quality-assessment summary of a run: the fit outcomes the results
// table counted, as records of the run's parameter record and as the
// headline figures of the quality-assessment file.

#include "fluxwright_classes.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One record per number of sources k = 1 .. the count's length: "<head> k
// point sources".
void record_by_sources(char const* head, std::vector<int> const& counts)
{
    for (std::size_t k = 1; k <= counts.size(); ++k) {
        std::string const label = std::string(head) + " " + std::to_string(k) + " " + "point sources";
        add_record(label.c_str(), counts[k - 1]);
    }
}

// Sum over k of k * counts[k - 1]: the sources of the counted detections.
int sources_of(std::vector<int> const& counts)
{
    int total = 0;
    for (std::size_t k = 1; k <= counts.size(); ++k)
        total += static_cast<int>(k) * counts[k - 1];
    return total;
}

// A line of the quality-assessment file, when it is open.
template <class T>
void qa_line(File& qa, char const* format, T value)
{
    if (!qa.Opened())
        return;
    char line[128];
    std::snprintf(line, sizeof line, format, value);
    qa.WriteLine(line);
}

} // namespace

void add_record(char const* label, int value)
{
    INTEGER element(value);
    element.set_label(label);
    object::Stat.InternalOutList.Add(&element, TYPE_CODE_INT);
}

void add_record(char const* label, double value)
{
    DOUBLE element(value);
    element.set_label(label);
    object::Stat.InternalOutList.Add(&element, TYPE_CODE_DOUBLE);
}

void add_record(char const* label, char const* text)
{
    string value = {};
    std::snprintf(value, sizeof value, "%s", text);
    STRIN element(value);
    element.set_label(label);
    object::Stat.InternalOutList.Add(&element, TYPE_CODE_STRING);
}

void MyTableOutputList::AddStats(File& QA_File)
{
    OpenNamedOutput(QA_File);
    qa_line(QA_File, "TotalNPointSource %d", Total_N_PS);

    int const verbose = Stat.I_Verbose;
    // The records by number of sources go up to the largest number recorded
    // (one record each when none was).
    by_sources(true, 1);
    int const other_successes = N_detection_SUCCEEDED_EXCEEDED + N_detection_SUCCEEDED_CONVERGED;
    int const other_failures = N_detection_CONVERGED + N_detection_EXCEEDED_ITERATION_NUMBER + N_detection_NO_MORE_DOF;
    // The status counters count every detection of a passive blend already:
    // each fitted detection counts once.
    int const judged = other_successes + other_failures;
    int const successful_sources = sources_of(N_detection_SUCCESS) + N_PassiveDeblend_PS_SUCCESS;
    int const failed_sources = sources_of(N_detection_FAIL) + N_PassiveDeblend_PS_FAIL;
    // The chi-squared sums hold the rows of completed fits only.
    int const fitted_failed_sources = failed_sources - N_PS_FAILURE_ROWS;

    if (verbose) {
        add_record("N_detection_SUCCEEDED_EXCEEDED(2)", N_detection_SUCCEEDED_EXCEEDED);
        add_record("N_detection_SUCCEEDED_CONVERGED(1)", N_detection_SUCCEEDED_CONVERGED);
    }
    add_record("Number of successful passive deblend detections", N_PassiveDeblend_detection_SUCCESS);
    add_record("Number of other successful detections", other_successes);
    record_by_sources("Number of other successful detections resolved into", N_detection_SUCCESS);
    add_record("Number of successful fit point sources from passive deblend detections", N_PassiveDeblend_PS_SUCCESS);
    add_record("Total successful point sources", successful_sources);
    add_record("Number of detections with no images left to fit", N_detection_NO_FIT);
    add_record("Number of detections with initialization failed", N_detection_INITIALIZE_FAILED);
    if (verbose) {
        add_record("N_detection_CONVERGED(-1)", N_detection_CONVERGED);
        add_record("N_detection_EXCEEDED_ITERATION_NUMBER(-2)", N_detection_EXCEEDED_ITERATION_NUMBER);
        add_record("N_detection_NO_MORE_DOF(-3)", N_detection_NO_MORE_DOF);
    }
    add_record("Number of failed passive deblend detections", N_PassiveDeblend_detection_FAIL);
    add_record("Number of other failed detections", other_failures);
    if (judged > 0) {
        double const percentage = other_failures * 100.0 / judged;
        add_record("Percentage of failed detections", percentage);
        qa_line(QA_File, "PercentFailedFit %f", percentage);
    }
    record_by_sources("Number of other detections failed to resolve into", N_detection_FAIL);
    add_record("Number of failed to fit point sources from passive deblend detections", N_PassiveDeblend_PS_FAIL);
    add_record("Total failed point sources", failed_sources);
    if (successful_sources + fitted_failed_sources > 0) {
        Ave_Chi2 /= successful_sources + fitted_failed_sources;
        add_record("Average chi2", Ave_Chi2);
        qa_line(QA_File, "AveChi2 %f", Ave_Chi2);
    }
    if (successful_sources > 0) {
        Ave_Chi2_SUCCESS /= successful_sources;
        add_record("Average chi2 for successfully fitted point source", Ave_Chi2_SUCCESS);
    }
    if (fitted_failed_sources > 0) {
        Ave_Chi2_FAIL /= fitted_failed_sources;
        add_record("Average chi2 for failed point sources", Ave_Chi2_FAIL);
    }

    if (QA_File.Opened())
        QA_File.WriteParameterList();
}
