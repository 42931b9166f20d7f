#ifndef RESULTS_TABLE_SUPPORT_H
#define RESULTS_TABLE_SUPPORT_H

// The results table as the driver builds it, for the tests of its rows, its
// signal-to-noise and sky columns and its summary.

#include "fluxwright_classes.h"

#include <memory>

namespace fwtest {

// The results table of the driver (OutExtractList, Output_RA_Dec, RHO_MAX,
// level 2, the 28 result columns), its file name parsed, sized for
// `detections` detections of at most max_ps sources.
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

// A cell of a float column.
inline float float_cell(MyTableOutputList const& t, int column, int row) { return t.TblClmn[column].fColumnData[row]; }

} // namespace fwtest

#endif
