// The detection table and the user list through ReadInputTable, as the
// driver reads them, and every row read the way the driver reads it. The
// first byte picks the mode (bit 0: user list) and the neighbour radius
// (bits 1-3); the rest is the table. Properties: the columns found switch on
// the features that go with them; a user list that is read holds finite
// positions only, and its order is a permutation of its rows with its
// inverse beside it, made of the Dec strips of the list (the Dec values of
// each strip are those of the same positions of the list sorted by Dec)
// each ordered by RA; the index sort orders what it is given.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fluxwright_classes.h"
#include "fuzz_support.h"

namespace {

// Neighbour radii in arcseconds.
constexpr double kRadii[8] = {0.0, 0.5, 1.0, 3.0, 36.0, 3600.0, 1.0e7, -1.0};
// Rows read back like the driver reads them.
constexpr int kMaxRows = 4096;

bool finite(double const* values, int n)
{
    return std::all_of(values, values + n, [](double v) { return std::isfinite(v); });
}

// dsortp orders the values given: a permutation of 1 .. n whose values do
// not decrease (for finite values, which alone are ordered).
void check_index_sort(double const* x, int n)
{
    std::vector<long> index(static_cast<std::size_t>(n));
    dsortp(x, 1, n, index.data());
    std::vector<long> rows = index;
    std::sort(rows.begin(), rows.end());
    for (int k = 0; k < n; ++k)
        fuzz_require(rows[k] == k + 1);
    if (finite(x, n))
        for (int k = 1; k < n; ++k)
            fuzz_require(x[index[k - 1] - 1] <= x[index[k] - 1]);
}

// The Dec values of positions first .. last of an order of rows, sorted.
std::vector<double> strip_decs(long const* rows, long first, long last)
{
    std::vector<double> decs;
    for (long p = first; p <= last; ++p)
        decs.push_back(dec[rows[p]]);
    std::sort(decs.begin(), decs.end());
    return decs;
}

// The strips of the user list, made again from its rows sorted by Dec: a
// strip takes rows while the last one taken lies less than binsize from its
// first, and the first that does not closes it.
void check_strips()
{
    std::vector<long> by_dec(static_cast<std::size_t>(N_Rows));
    std::iota(by_dec.begin(), by_dec.end(), 0L);
    std::stable_sort(by_dec.begin(), by_dec.end(), [](long a, long b) { return dec[a] < dec[b]; });
    for (long p = 0; p < N_Rows; ++p) {
        long const start = p;
        double const first = dec[by_dec[p]];
        while (p < N_Rows - 1 && binsize > std::fabs(first - dec[by_dec[p]]))
            ++p;
        fuzz_require(strip_decs(sort_index.get(), start, p) == strip_decs(by_dec.data(), start, p));
        for (long q = start + 1; q <= p; ++q)
            fuzz_require(ra[sort_index[q - 1]] <= ra[sort_index[q]]);
    }
}

void check_user_list(TableInputList& table, MyTableOutputList const& results)
{
    fuzz_require(x_column >= 0 && y_column >= 0 && ra_column >= 0 && dec_column >= 0);
    fuzz_require(tile_column == -1 && have_fit_area == 0 && results.do_passive_deblend == 1);
    fuzz_require(N_Rows == table.getNumberRows() && N_Rows >= 1);
    fuzz_require(binsize == 2.0 * ANGULAR_DIST / 3600.0);
    // Positions that are no numbers are refused.
    for (int r = 0; r < N_Rows; ++r)
        fuzz_require(ra[r] == table.dget(ra_column, r) && dec[r] == table.dget(dec_column, r));
    fuzz_require(finite(ra.get(), N_Rows) && finite(dec.get(), N_Rows));
    // sort_index is a permutation of the rows and inp_sort_index its inverse.
    std::vector<bool> seen(static_cast<std::size_t>(N_Rows), false);
    for (long p = 0; p < N_Rows; ++p) {
        long const row = sort_index[p];
        fuzz_require(row >= 0 && row < N_Rows && !seen[row]);
        seen[row] = true;
        fuzz_require(inp_sort_index[row] == p);
    }
    check_index_sort(dec.get(), N_Rows);
    check_index_sort(ra.get(), N_Rows);
    check_strips();
    for (int r = 0; r < std::min(N_Rows, kMaxRows); ++r) {
        table.fget(x_column, r);
        table.fget(y_column, r);
    }
}

void check_detection_table(TableInputList& table, MyTableOutputList const& results)
{
    int const columns = table.N_Columns;
    for (int column : {src_column, x_column, y_column})
        fuzz_require(column >= 0 && column < columns);
    fuzz_require(have_blend == (blendid_column >= 0 && blendsize_column >= 0));
    fuzz_require(have_fit_area == (fitx_column >= 0 && fity_column >= 0));
    fuzz_require(results.do_passive_deblend == have_blend && results.individual_fit_size == have_fit_area);
    int const rows = std::min(table.getNumberRows(), kMaxRows);
    for (int r = 0; r < rows; ++r) {
        table.iget(src_column, r);
        table.fget(x_column, r);
        table.fget(y_column, r);
        if (tile_column >= 0)
            table.iget(tile_column, r);
        if (have_blend)
            table.iget(blendsize_column, r);
        if (have_fit_area) {
            table.iget(fitx_column, r);
            table.iget(fity_column, r);
        }
    }
}

void read_input(std::string const& path, std::uint8_t mode)
{
    FuzzArgs argv({"fluxwright", "-log", "/dev/null", "-a", FW_SOURCE_DIR "/ancillary", "-id", path});
    fuzz_start_run(argv);
    USER_INPUT = mode & 1;
    ANGULAR_DIST = kRadii[(mode >> 1) & 7];
    TableInputList table(InDetectLabel, 2);
    MyTableOutputList results(OutExtractLabel, OutputRaDecLabel, RhoMaxLabel, 2, RESULT_N_COLUMNS, OUT_COLUMN_LABEL,
                              OUT_COLUMN_DATATYPE);
    ReadInputTable(table, results);
    fuzz_require(table.getNumberRows() >= 1);
    if (USER_INPUT)
        check_user_list(table, results);
    else
        check_detection_table(table, results);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::string const path = fuzz_write_file("detections.tbl", data + 1, size - 1);
    fuzz_run([&] { read_input(path, data[0]); });
    return 0;
}
