// The results table: fit outcomes recorded as rows and counters, and the
// rows written in the table's own fixed-width layout.

#include "fluxwright_classes.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

char const* OUT_COLUMN_LABEL[RESULT_N_COLUMNS] = {
    "srcid",    "detid", "N_PS",  "RA",         "delta_RA", "Dec",  "delta_Dec", "delta_RAD", "x",     "delta_x",
    "y",        "delta_y", "delta_xy", "flux",  "delta_flux", "bckgrnd", "chi2/dof", "ps_chi2/dof", "status", "SNR",
    "nfunk",    "N_dof", "PRFPortion", "FitX",  "FitY",     "depth", "badim",    "deblend"};
char const OUT_COLUMN_DATATYPE[RESULT_N_COLUMNS + 1] = "iiidrdrrrrrrrrrrrririiriiiic";

namespace {

constexpr int kTypeFloat = 42;

// How the text of a real cell is formed.
enum class Real {
    None,     // an int or text column
    Sky,      // "%.7f"
    Error,    // "%.2e"; a zero (also a negative one) is written as +0
    Flux,     // as Error when negative, else "%.3e"
    Position, // "%.3f"
    Snr,      // "%.1f" up to 999.9, else "%.1e"
    Portion,  // "%.2f"
};

struct ColumnLayout {
    int width; // the column's width figure
    Real real;
};

// The layout of every result column. A data cell is width + 1 characters for
// an int column, width + 2 for a real one and width for the text column,
// which the blank at the end of the line follows; the value's text stands
// right-aligned in it.
constexpr ColumnLayout kLayout[RESULT_N_COLUMNS] = {
    {11, Real::None},  {11, Real::None},    {11, Real::None},  {11, Real::Sky},     {8, Real::Error},
    {11, Real::Sky},   {8, Real::Error},    {8, Real::Error},  {11, Real::Position}, {8, Real::Error},
    {11, Real::Position}, {8, Real::Error}, {8, Real::Error},  {8, Real::Flux},     {10, Real::Error},
    {10, Real::Error}, {10, Real::Error},   {10, Real::Error}, {7, Real::None},     {8, Real::Snr},
    {6, Real::None},   {6, Real::None},     {9, Real::Portion}, {6, Real::None},    {6, Real::None},
    {6, Real::None},   {6, Real::None},     {7, Real::None}};

// Room for the text of any real cell: a double in "%.7f" has at most 309
// digits before the point.
using CellText = char[400];

// The text of a real cell in the column's printf format, into text; its
// length. std::to_chars with a precision writes the characters that printf
// writes with that precision, NaN and infinities included.
int format_real(double v, Real real, CellText& text)
{
    if (v == 0.0 && (real == Real::Error || real == Real::Flux))
        v = 0.0; // -0.0 would be written with its sign
    std::chars_format form = std::chars_format::scientific;
    int precision = 2; // "%.2e"
    switch (real) {
    case Real::Sky: form = std::chars_format::fixed, precision = 7; break;
    case Real::Flux: precision = v < 0.0 ? 2 : 3; break;
    case Real::Position: form = std::chars_format::fixed, precision = 3; break;
    case Real::Snr:
        form = v <= 999.9 ? std::chars_format::fixed : std::chars_format::scientific;
        precision = 1;
        break;
    case Real::Portion: form = std::chars_format::fixed, precision = 2; break;
    default: break;
    }
    char* const end = std::to_chars(text, text + sizeof text, v, form, precision).ptr;
    return static_cast<int>(end - text);
}

// Digits of the integer part of a (0 <= a < 1e15), one more for a rounding
// that carries into a new digit.
int integer_digits(double a)
{
    int digits = 2;
    for (auto n = static_cast<unsigned long long>(a); n >= 10; n /= 10)
        ++digits;
    return digits;
}

// An upper bound on the length of the text of a real cell, found without
// forming the text; large for values whose text is long or hard to bound
// (NaN, infinities, magnitudes from 1e15 on).
int real_length_bound(double v, Real real)
{
    double const a = std::fabs(v);
    if (!(a < 1e15))
        return INT_MAX;
    int const sign = std::signbit(v) ? 1 : 0;
    // "d.ddde+XX": two exponent digits down to 1e-99.
    int const exponent = a == 0.0 || a >= 1e-99 ? 4 : 5;
    switch (real) {
    case Real::Sky: return sign + integer_digits(a) + 1 + 7;
    case Real::Position: return sign + integer_digits(a) + 1 + 3;
    case Real::Portion: return sign + integer_digits(a) + 1 + 2;
    case Real::Snr: return v <= 999.9 ? sign + integer_digits(a) + 1 + 1 : sign + 3 + exponent;
    case Real::Flux: return sign + 5 + exponent;
    default: return sign + 4 + exponent;
    }
}

// The text of a non-real cell: an int in "%d" into text, or the cell's own
// text. Its length goes to *length.
char const* plain_text(TableColumn const& column, int r, CellText& text, int* length)
{
    if (column.DataType == TYPE_CODE_STRING) {
        *length = static_cast<int>(std::strlen(column.sColumnData[r]));
        return column.sColumnData[r];
    }
    char* end = text;
    if (column.DataType == TYPE_CODE_INT)
        end = std::to_chars(text, text + sizeof text, column.iColumnData[r]).ptr;
    *length = static_cast<int>(end - text);
    return &text[0];
}

// The value of a real cell as it is written: a value that is not finite (the
// position of a detection given as NaN or infinite, and what is worked out
// from it) is no measurement, written as the marker of one.
double real_value(TableColumn const& column, int r)
{
    double const v = column.DataType == TYPE_CODE_DOUBLE ? column.dColumnData[r] : column.fColumnData[r];
    return std::isfinite(v) ? v : BAD_NUMBER;
}

// The text of the column's cell in row r: in text or the cell's own text.
// Its length goes to *length.
char const* cell_text(TableColumn const& column, Real real, int r, CellText& text, int* length)
{
    if (column.DataType != TYPE_CODE_DOUBLE && column.DataType != kTypeFloat)
        return plain_text(column, r, text, length);
    *length = format_real(real_value(column, r), real, text);
    return &text[0];
}

// The length of the cell's text where it may exceed width, else a length not
// above width: only the cells that may widen their column are formed.
int cell_length_beyond(TableColumn const& column, Real real, int r, int width, CellText& text)
{
    if ((column.DataType == TYPE_CODE_DOUBLE || column.DataType == kTypeFloat) &&
        real_length_bound(real_value(column, r), real) <= width)
        return width;
    int length;
    cell_text(column, real, r, text, &length);
    return length;
}

// Rows are gathered here and written in pieces of about this size.
constexpr std::size_t kWriteChunk = std::size_t{1} << 16;

char type_letter(int type)
{
    switch (type) {
    case TYPE_CODE_INT: return 'i';
    case TYPE_CODE_DOUBLE: return 'd';
    case kTypeFloat: return 'r';
    default: return 'c';
    }
}

// Data cell width of a column of the type with width figure w.
int cell_width(int type, int w)
{
    switch (type) {
    case TYPE_CODE_INT: return w + 1;
    case TYPE_CODE_STRING: return w;
    default: return w + 2;
    }
}

// The header cells of the text column are one character wider than its data
// cells, which the blank at the end of the line completes; those of the
// other columns are as wide as their data cells.
int header_width(int type, int cell) { return type == TYPE_CODE_STRING ? cell + 1 : cell; }
int data_width(int type, int header) { return type == TYPE_CODE_STRING ? header - 1 : header; }

} // namespace

struct MyTableOutputList::Row {
    int n_ps;
    double delta_x, delta_y, delta_xy, flux, delta_flux;
    bool with_background;
    double background, chi2, ps_chi2;
    int status, nfunk, n_dof;
    double portion;
    int badim;
};

MyTableOutputList::MyTableOutputList(char const** label1, char const** label2, char const** /* label3 */,
                                     short ess, int n_columns, char const** column_label,
                                     char const* column_datatype)
    : object(label1, ess), TableOutputList(label1, ess, n_columns, column_label, column_datatype, 0),
      Conversion_Factor(1.0), Total_N_PS(0), have_snr(0), do_RA_Dec(0), do_background_fitting(0),
      do_chi2_outlier(0), individual_fit_size(0), do_passive_deblend(0), mosaic_wcs(), Max_PS(0),
      N_detection_EXCEEDED_ITERATION_NUMBER(0), N_detection_CONVERGED(0), N_detection_NO_MORE_DOF(0),
      N_detection_NO_FIT(0), N_detection_INITIALIZE_FAILED(0), N_detection_SUCCEEDED_CONVERGED(0),
      N_detection_SUCCEEDED_EXCEEDED(0), N_PassiveDeblend_detection_FAIL(0), N_PassiveDeblend_detection_SUCCESS(0),
      N_PassiveDeblend_PS_SUCCESS(0), N_PassiveDeblend_PS_FAIL(0), Ave_Chi2(0.0), Ave_Chi2_SUCCESS(0.0),
      Ave_Chi2_FAIL(0.0), N_PS_FAILURE_ROWS(0)
{
    CheckCommandLineOption(&do_RA_Dec, label2[1]);
    if (!do_RA_Dec) {
        INTEGER from_namelist(label2);
        from_namelist.parse_namelist(Buffer);
        from_namelist.get_value(&do_RA_Dec);
    }
}

MyTableOutputList::~MyTableOutputList() = default;

void MyTableOutputList::MyAllocate(INTEGER* MAX_PS, int number_detections)
{
    Max_PS = 0;
    if (MAX_PS)
        MAX_PS->get_value(&Max_PS);
    // One row per detection to start with; more as blends and splits give
    // them (record_row), so that the memory follows the rows written and not
    // the most sources a fit may grow to.
    Allocate(number_detections);
}

int& MyTableOutputList::by_sources(bool success, int n)
{
    std::size_t const k = static_cast<std::size_t>(std::max(n, 1));
    if (N_detection_SUCCESS.size() < k) {
        N_detection_SUCCESS.resize(k, 0);
        N_detection_FAIL.resize(k, 0);
    }
    return (success ? N_detection_SUCCESS : N_detection_FAIL)[k - 1];
}

int* MyTableOutputList::status_counter(int status)
{
    switch (status) {
    case fit_status::CONVERGED_AT_THRESHOLD: return &N_detection_SUCCEEDED_CONVERGED;
    case fit_status::BUDGET_AFTER_THRESHOLD: return &N_detection_SUCCEEDED_EXCEEDED;
    case fit_status::CONVERGED: return &N_detection_CONVERGED;
    case fit_status::EVALUATION_LIMIT: return &N_detection_EXCEEDED_ITERATION_NUMBER;
    case fit_status::NO_DEGREES_OF_FREEDOM: return &N_detection_NO_MORE_DOF;
    case fit_status::NOT_FITTED: return &N_detection_NO_FIT;
    case fit_status::NO_VALID_START: return &N_detection_INITIALIZE_FAILED;
    default: return nullptr;
    }
}

void MyTableOutputList::record_row(PointSource& S, Row const& row)
{
    int const r = Total_N_PS;
    // Room for the row: the rows double when full (within the int range),
    // so that recording n rows costs copies of no more than 2n rows.
    int const rows = N_Columns > 0 ? TblClmn[0].ColumnLength : 0;
    if (r >= rows && r < INT_MAX && !Grow(r < INT_MAX / 2 ? std::max(2 * r, 1) : INT_MAX))
        return;
    iset(r + 1, RESULT_SRCID, r);
    iset(S.detection_id, RESULT_DETID, r);
    iset(row.n_ps, RESULT_N_PS, r);
    fset(to_single(S.GlobalPS.X), RESULT_X, r);
    fset(to_single(row.delta_x), RESULT_DELTA_X, r);
    fset(to_single(S.GlobalPS.Y), RESULT_Y, r);
    fset(to_single(row.delta_y), RESULT_DELTA_Y, r);
    fset(to_single(row.delta_xy), RESULT_DELTA_XY, r);
    fset(to_single(row.flux), RESULT_FLUX, r);
    fset(to_single(row.delta_flux), RESULT_DELTA_FLUX, r);
    if (row.with_background)
        fset(to_single(row.background), RESULT_BCKGRND, r);
    fset(to_single(row.chi2), RESULT_CHI2, r);
    if (do_passive_deblend)
        fset(to_single(row.ps_chi2), RESULT_PS_CHI2, r);
    iset(row.status, RESULT_STATUS, r);
    iset(row.nfunk, RESULT_NFUNK, r);
    iset(row.n_dof, RESULT_N_DOF, r);
    fset(to_single(row.portion), RESULT_PRF_PORTION, r);
    if (individual_fit_size) {
        iset(S.fitX, RESULT_FITX, r);
        iset(S.fitY, RESULT_FITY, r);
    }
    iset(N_Images, RESULT_DEPTH, r);
    if (do_chi2_outlier)
        iset(row.badim, RESULT_BADIM, r);
    sset(S.deblend_status, RESULT_DEBLEND, r);
    ++Total_N_PS;
}

void MyTableOutputList::RecordResult(PointSource* FirstPS, Fitting& ChiFit, int blend_size)
{
    double const chi2 = ChiFit.best_chi2_perdof;
    int const status = ChiFit.return_value;
    int rows = 0;
    // A user source is fitted with its neighbours; only the source itself is recorded.
    for (PointSource* S = FirstPS; S; S = USER_INPUT ? nullptr : S->next) {
        double const f = Conversion_Factor;
        record_row(*S, Row{ChiFit.N_PS, S->backupGlobalPS.X, S->backupGlobalPS.Y, S->XY, f * S->Flux,
                           f * S->backupFlux, ChiFit.do_background_fitting != 0, ChiFit.Background, chi2, S->chi2,
                           status, ChiFit.n_chi2_called, ChiFit.N_dof, ChiFit.portion_used, S->N_Bad_Images});
        Ave_Chi2 += chi2;
        (status >= fit_status::CONVERGED_AT_THRESHOLD ? Ave_Chi2_SUCCESS : Ave_Chi2_FAIL) += chi2;
        ++rows;
    }

    bool const blend = blend_size > 0;
    if (int* counter = status_counter(status))
        *counter += blend ? blend_size : 1;
    bool const success = fit_status::reached_threshold(status);
    if (!success && status != fit_status::CONVERGED && status != fit_status::EVALUATION_LIMIT &&
        status != fit_status::NO_DEGREES_OF_FREEDOM)
        return;
    if (blend) {
        (success ? N_PassiveDeblend_detection_SUCCESS : N_PassiveDeblend_detection_FAIL) += blend_size;
        (success ? N_PassiveDeblend_PS_SUCCESS : N_PassiveDeblend_PS_FAIL) += rows;
        return;
    }
    // By the rows recorded: the sources of the fit, or the user source alone.
    ++by_sources(success, rows);
}

void MyTableOutputList::RecordResult(PointSource* FirstPS, Fitting& ChiFit)
{
    int const status = ChiFit.return_value;
    // Status 0: no fit ran, and the engine's source count is still that of
    // an earlier detection; the detection's own sources are what it has.
    int const n_ps = status == fit_status::NOT_FITTED ? ChainLength(FirstPS) : ChiFit.N_PS;
    Row const failed{n_ps,       BAD_NUMBER, BAD_NUMBER, BAD_NUMBER, BAD_NUMBER, BAD_NUMBER, true, BAD_NUMBER,
                     BAD_NUMBER, BAD_NUMBER, status,     0,          0,          0.0,        N_Images};
    int rows = 0;
    for (PointSource* S = FirstPS; S; S = USER_INPUT ? nullptr : S->next) {
        record_row(*S, failed);
        ++rows;
    }
    // A fit that ran and failed counts among the failures by how its
    // simplex ended (a converged or stopped one whose chi-squared per degree
    // of freedom is above 1e6 too); only a detection with no fit counts as
    // one without images.
    switch (status) {
    case fit_status::NO_VALID_START: N_detection_INITIALIZE_FAILED += rows; break;
    case fit_status::CONVERGED_AT_THRESHOLD:
    case fit_status::CONVERGED: N_detection_CONVERGED += rows; break;
    case fit_status::BUDGET_AFTER_THRESHOLD:
    case fit_status::EVALUATION_LIMIT: N_detection_EXCEEDED_ITERATION_NUMBER += rows; break;
    case fit_status::NO_DEGREES_OF_FREEDOM: N_detection_NO_MORE_DOF += rows; break;
    default: N_detection_NO_FIT += rows; break;
    }
    // Every row counts once among the sources of the summary: these among
    // the failed ones.
    N_PS_FAILURE_ROWS += rows;
    if (FirstPS->deblend_status[0] == 'P') {
        N_PassiveDeblend_detection_FAIL += rows;
        N_PassiveDeblend_PS_FAIL += rows;
    } else {
        ++by_sources(false, rows);
    }
}

double MyTableOutputList::fcell(int c, int r) const
{
    TableColumn const& column = TblClmn[c];
    if (column.DataType != kTypeFloat || r < 0 || r >= column.ColumnLength)
        return std::nan("");
    return column.fColumnData[r];
}

int MyTableOutputList::icell(int c, int r) const
{
    TableColumn const& column = TblClmn[c];
    if (column.DataType != TYPE_CODE_INT || r < 0 || r >= column.ColumnLength)
        return 0;
    return column.iColumnData[r];
}

bool MyTableOutputList::shown(int c) const
{
    switch (c) {
    case RESULT_RA:
    case RESULT_DELTA_RA:
    case RESULT_DEC:
    case RESULT_DELTA_DEC:
    case RESULT_DELTA_RAD: return do_RA_Dec != 0;
    case RESULT_BCKGRND: return do_background_fitting != 0;
    case RESULT_PS_CHI2: return do_passive_deblend != 0;
    case RESULT_SNR: return have_snr != 0;
    case RESULT_NFUNK: return Stat.I_Debug != 0;
    case RESULT_FITX:
    case RESULT_FITY: return individual_fit_size != 0;
    case RESULT_BADIM: return do_chi2_outlier != 0;
    default: return true;
    }
}

void MyTableOutputList::WriteData()
{
    if (!Ready("trying to write into file that isn't open", STATUS_TABLE_DATA_NOT_OPEN))
        return;
    Stat.PrintMessage(this, "writing data in an vetr table");

    std::fprintf(file, "\\int Total_PS_Number = %d\n", Total_N_PS);
    if (do_RA_Dec && mosaic_wcs) {
        std::fprintf(file, "\\float CDELT1 = %s\n", round_trip_text(mosaic_wcs->xinc).c_str());
        std::fprintf(file, "\\float CDELT2 = %s\n", round_trip_text(mosaic_wcs->yinc).c_str());
        std::fprintf(file, "\\int NAXIS1 = %d\n", static_cast<int>(mosaic_wcs->nxpix));
        std::fprintf(file, "\\int NAXIS2 = %d\n", static_cast<int>(mosaic_wcs->nypix));
    }

    // The shown columns and the width of their data cells: the layout's, or,
    // when a value or the label needs more, enough for it and a blank before
    // it, so that the widened cell still stands apart from its left neighbour.
    struct Shown {
        TableColumn const* column;
        Real real;
        int width;
    };
    std::vector<Shown> columns;
    for (int c = 0; c < N_Columns && c < RESULT_N_COLUMNS; ++c) {
        if (!shown(c))
            continue;
        TableColumn const& column = TblClmn[c];
        int const label = static_cast<int>(std::strlen(column.ColumnLabel));
        int const cell = cell_width(column.DataType, kLayout[c].width);
        columns.push_back({&column, kLayout[c].real, std::max(cell, data_width(column.DataType, 1 + label))});
    }
    CellText text;
    std::vector<int> longest(columns.size(), 0);
    for (int r = 0; r < Total_N_PS; ++r)
        for (std::size_t k = 0; k < columns.size() && r < columns[k].column->ColumnLength; ++k)
            longest[k] = std::max(longest[k],
                                  cell_length_beyond(*columns[k].column, columns[k].real, r, columns[k].width, text));
    for (std::size_t k = 0; k < columns.size(); ++k)
        if (longest[k] > columns[k].width)
            columns[k].width = longest[k] + 1;

    for (Shown const& s : columns) {
        char const* label = s.column->ColumnLabel;
        int const pad = header_width(s.column->DataType, s.width) - 1 - static_cast<int>(std::strlen(label));
        std::fprintf(file, "|%s%*s", label, pad, "");
    }
    std::fprintf(file, "|\n");
    for (Shown const& s : columns)
        std::fprintf(file, "|%c%*s", type_letter(s.column->DataType),
                     header_width(s.column->DataType, s.width) - 2, "");
    std::fprintf(file, "|\n");

    // Each cell right-aligned in its width, as "%*s" writes it.
    std::string rows;
    rows.reserve(kWriteChunk + 4096);
    for (int r = 0; r < Total_N_PS; ++r) {
        for (Shown const& s : columns) {
            if (r >= s.column->ColumnLength)
                break;
            int length;
            char const* cell = cell_text(*s.column, s.real, r, text, &length);
            rows.append(static_cast<std::size_t>(std::max(s.width - length, 0)), ' ');
            rows.append(cell, static_cast<std::size_t>(length));
        }
        rows.append(" \n");
        if (rows.size() >= kWriteChunk || r + 1 == Total_N_PS) {
            std::fwrite(rows.data(), 1, rows.size(), file);
            rows.clear();
        }
    }
    Written(code::TABLE_OUTPUT_COLUMNS | code::CANNOT_WRITE_FILE);
}
