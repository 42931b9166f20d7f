// Quality-assessment summary: the outcome statistics of a run in the
// parameter record and the quality-assessment file, with and without -v, a
// run without fits, and a file that cannot be created.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "image_test_support.h"
#include "results_table_support.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fwtest::Chain;
using fwtest::fitted_engine;

class QaSummary : public fwtest::ResultsTableTest {
protected:
    void SetUp() override
    {
        ResultsTableTest::SetUp();
        SetArgs({"-o", dir.file("results.tbl"), "-qa", qa_path()});
    }

    std::string qa_path() const { return dir.file("qa.txt"); }

    // A small run: two detections fitted (one with 1 source, one with 2),
    // a blend of 2 detections and a single detection that failed, and a
    // detection without images.
    static std::unique_ptr<MyTableOutputList> small_run()
    {
        auto t = fwtest::make_results_table(5, 2);
        Chain one(1), two(2), blend(2), failed(1), lost(1);
        t->RecordResult(one.head(), *fitted_engine(1, 1, 1.5), 0);
        t->RecordResult(two.head(), *fitted_engine(2, 2, 2.0), 0);
        t->RecordResult(blend.head(), *fitted_engine(-2, 2, 4.0), 2);
        t->RecordResult(failed.head(), *fitted_engine(-1, 1, 3.0), 0);
        t->RecordResult(lost.head(), *fitted_engine(0, 1, 1.0e7));
        return t;
    }

    // The summary of the table, with the QA file named on the command line.
    std::string summary(MyTableOutputList& t)
    {
        File qa(QALabel, 0);
        t.AddStats(qa);
        qa.Close();
        return fwtest::read_file(qa_path());
    }
};

bool ends_with(std::string const& text, std::string const& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The headline figures, then the parameter record with the statistics
// appended; the six counters by fit status only with -v. The percentage
// counts each fitted detection once: 3 of 5 failed (the blend's 2 and one
// single). Every row counts once among the sources, the failure row of the
// detection without images among the failed ones (issue 27: it was left
// out), and the averages are those of the rows of completed fits.
TEST_F(QaSummary, StatisticsOfASmallRun)
{
    std::string const verbose_only_success = " N_detection_SUCCEEDED_EXCEEDED(2) = 1\n"
                                             " N_detection_SUCCEEDED_CONVERGED(1) = 1\n";
    std::string const verbose_only_failure = " N_detection_CONVERGED(-1) = 1\n"
                                             " N_detection_EXCEEDED_ITERATION_NUMBER(-2) = 2\n"
                                             " N_detection_NO_MORE_DOF(-3) = 0\n";
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "-v" : "without -v");
        fwtest::reset_globals();
        SetArgs({"-o", dir.file("results.tbl"), "-qa", qa_path()});
        object::Stat.I_Verbose = verbose ? 1 : 0;
        auto t = small_run();
        std::string const text = summary(*t);
        std::string const statistics =
            (verbose ? verbose_only_success : "") +
            " Number of successful passive deblend detections = 0\n"
            " Number of other successful detections = 2\n"
            " Number of other successful detections resolved into 1 point sources = 1\n"
            " Number of other successful detections resolved into 2 point sources = 1\n"
            " Number of successful fit point sources from passive deblend detections = 0\n"
            " Total successful point sources = 3\n"
            " Number of detections with no images left to fit = 1\n"
            " Number of detections with initialization failed = 0\n" +
            (verbose ? verbose_only_failure : "") +
            " Number of failed passive deblend detections = 2\n"
            " Number of other failed detections = 3\n"
            " Percentage of failed detections = 60\n"
            " Number of other detections failed to resolve into 1 point sources = 2\n"
            " Number of other detections failed to resolve into 2 point sources = 0\n"
            " Number of failed to fit point sources from passive deblend detections = 2\n"
            " Total failed point sources = 4\n"
            " Average chi2 = 2.75\n"
            " Average chi2 for successfully fitted point source = 1.83333\n"
            " Average chi2 for failed point sources = 3.66667\n";
        std::string const headline = "TotalNPointSource 7\nPercentFailedFit 60.000000\nAveChi2 2.750000\n";
        EXPECT_EQ(text.substr(0, headline.size()), headline);
        EXPECT_NE(text.find(" qa_Filename = " + qa_path() + "\n"), std::string::npos) << text;
        EXPECT_TRUE(ends_with(text, statistics)) << text;
        EXPECT_TRUE(ends_with(fwtest::written_to_file([](FILE* f) { object::Stat.InternalOutList.FileOutput(f); }),
                              statistics));
        EXPECT_DOUBLE_EQ(t->Ave_Chi2, 2.75);
        EXPECT_DOUBLE_EQ(t->Ave_Chi2_SUCCESS, 5.5 / 3);
        EXPECT_DOUBLE_EQ(t->Ave_Chi2_FAIL, 11.0 / 3);
    }
}

// No detection had images: no percentage and no averages, in the file or
// the record; the failure rows count among the failed sources, and the
// records by number of sources go as far as the rows reached, one each
// here, not to Max_Number_PS (issue 27: 3 rows of a run gave no source).
TEST_F(QaSummary, RunWithoutFits)
{
    auto t = fwtest::make_results_table(3, 3);
    Chain a(1), b(1), c(1);
    for (Chain* chain : {&a, &b, &c})
        t->RecordResult(chain->head(), *fitted_engine(0, 1, 1.0e7));
    std::string const text = summary(*t);
    EXPECT_EQ(text.substr(0, 20), "TotalNPointSource 3\n");
    EXPECT_EQ(text.find("PercentFailedFit"), std::string::npos) << text;
    EXPECT_EQ(text.find("AveChi2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Percentage"), std::string::npos) << text;
    EXPECT_EQ(text.find("Average"), std::string::npos) << text;
    EXPECT_TRUE(ends_with(text, " Number of other successful detections = 0\n"
                                " Number of other successful detections resolved into 1 point sources = 0\n"
                                " Number of successful fit point sources from passive deblend detections = 0\n"
                                " Total successful point sources = 0\n"
                                " Number of detections with no images left to fit = 3\n"
                                " Number of detections with initialization failed = 0\n"
                                " Number of failed passive deblend detections = 0\n"
                                " Number of other failed detections = 0\n"
                                " Number of other detections failed to resolve into 1 point sources = 3\n"
                                " Number of failed to fit point sources from passive deblend detections = 0\n"
                                " Total failed point sources = 3\n"))
        << text;
}

// Without a QA file the statistics still go into the parameter record; a QA
// file that cannot be created ends the run.
TEST_F(QaSummary, QaFileOptionalButRequiredOnceNamed)
{
    SetArgs({"-o", dir.file("results.tbl")});
    auto t = small_run();
    File qa(QALabel, 0);
    t->AddStats(qa);
    EXPECT_FALSE(qa.Opened());
    EXPECT_TRUE(ends_with(fwtest::written_to_file([](FILE* f) { object::Stat.InternalOutList.FileOutput(f); }),
                          " Average chi2 for failed point sources = 3.66667\n"));

    std::string const unwritable = dir.file("no/such/dir/qa.txt");
    SetArgs({"-o", dir.file("results.tbl"), "-qa", unwritable});
    std::string const out = fwtest::expect_run_end(
        0x46, "ERROR: FLUXWRIGHT: couldn't open input file  " + unwritable + " in " + unwritable, [&] {
            File named(QALabel, 0);
            small_run()->AddStats(named);
        });
    EXPECT_NE(out.find("CANNOT_OPEN_FILE from Function 0x000b: TEXT_FILE"), std::string::npos) << out;
}

} // namespace
