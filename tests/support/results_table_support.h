#ifndef RESULTS_TABLE_SUPPORT_H
#define RESULTS_TABLE_SUPPORT_H

// The results table as the driver builds it, for the tests of its rows, its
// signal-to-noise and sky columns and its summary.

#include "fluxwright_classes.h"
#include "image_test_support.h"
#include "run_globals.h"

#include <memory>
#include <vector>

namespace fwtest {

// The results table of the driver (OutExtractList, Output_RA_Dec, RHO_MAX,
// level 2, the 28 result columns), its file name parsed, sized for
// `detections` detections (a row each, more as rows are recorded) of at most
// max_ps sources.
inline std::unique_ptr<MyTableOutputList> make_results_table(int detections = 4, int max_ps = 2)
{
    auto t = std::make_unique<MyTableOutputList>(OutExtractLabel, OutputRaDecLabel, RhoMaxLabel, 2, RESULT_N_COLUMNS,
                                                 OUT_COLUMN_LABEL, OUT_COLUMN_DATATYPE);
    t->object::Parse();
    INTEGER max_sources(MaxPSLabel);
    max_sources.set_value(&max_ps);
    t->MyAllocate(&max_sources, detections);
    return t;
}

// A chain of n sources with ids 41, 42, ... at FIF positions (10, 20),
// (20, 40), ...; owned here, linked through next. MAX_N_Images must be set.
class Chain {
public:
    explicit Chain(int n)
    {
        for (int i = 0; i < n; ++i) {
            sources_.push_back(std::make_unique<PointSource>());
            PointSource& s = *sources_.back();
            s.detection_id = 41 + i;
            s.GlobalPS.X = 10.0 * (i + 1);
            s.GlobalPS.Y = 20.0 * (i + 1);
            if (i > 0)
                sources_[i - 1]->next = &s;
        }
    }
    PointSource* head() { return sources_.front().get(); }
    PointSource& operator[](int i) { return *sources_[i]; }

private:
    std::vector<std::unique_ptr<PointSource>> sources_;
};

// A fitting engine after a fit with the given outcome.
inline std::unique_ptr<Fitting> fitted_engine(int status, int n_ps, double chi2_per_dof)
{
    auto f = std::make_unique<Fitting>(FitXLabel, FitYLabel, MaxPSLabel, ChiThresholdLabel, NEdgeLabel, RandomFitLabel,
                                       BackgroundFitLabel, ChiOutlierThresholdLabel, MaxShiftXLabel, MaxShiftYLabel);
    f->return_value = status;
    f->N_PS = n_ps;
    f->best_chi2_perdof = chi2_per_dof;
    return f;
}

// The library's state reset around each test (image_test::LibraryState)
// and the run globals kept and restored, with room for 4 images, 3 of them
// accepted for the current detection, and no user list.
class ResultsTableTest : public image_test::LibraryState {
protected:
    void SetUp() override
    {
        LibraryState::SetUp();
        MAX_N_Images = 4;
        N_Images = 3;
        USER_INPUT = 0;
    }
    void TearDown() override
    {
        saved_.restore();
        LibraryState::TearDown();
    }

private:
    RunGlobals const saved_;
};

// A cell of a float column.
inline float float_cell(MyTableOutputList const& t, int column, int row) { return t.TblClmn[column].fColumnData[row]; }

} // namespace fwtest

#endif
