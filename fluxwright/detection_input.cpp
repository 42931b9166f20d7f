// The detection table and the user list: their columns, the features they
// switch on, and the order of the user list that the neighbour search walks.

#include "fluxwright_classes.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

// Prepares the input table for the rest of the run and leaves the outcome in globals.
// ReadInputTable opens and counts the table, clears the column globals, then takes one of two
// paths by USER_INPUT. A detection table has its columns looked up, and the optional pairs switch
// on blends and individual fit areas. A user list has its positions read and is then ordered by
// SortUserList: by Dec, cut into strips, each strip by RA. The neighbour search later walks that
// order through sort_index, its inverse and the strip bounds.
char const* IN_COLUMN_LABEL[9] = {"srcid", "tileid", "x", "y", "flux", "blendid", "blend_size", "FitX", "FitY"};
char const* IN_USER_COLUMN_LABEL[7] = {"srcid", "ra", "dec", "x", "y", "Global_X", "Global_Y"};

// A column index of -1 means the table has no such column; row_tile, for one, tests for it and
// falls back to tile 1.
int src_column = -1;
int tile_column = -1;
int x_column = -1;
int y_column = -1;
int blendid_column = -1;
int blendsize_column = -1;
int fitx_column = -1;
int fity_column = -1;
int ra_column = -1;
int dec_column = -1;
int have_blend = 0;
int have_fit_area = 0;

int N_Rows = 0;
// ra and dec stay in table row order, in degrees; sorting goes through index arrays and never
// moves them.
std::unique_ptr<double[]> ra;
std::unique_ptr<double[]> dec;
double binsize = 0.0;
// sort_index gives the row at a position of the walk and inp_sort_index the position of a row.
// Both are 0-based once SortUserList is done.
std::unique_ptr<long[]> sort_index;
std::unique_ptr<long[]> inp_sort_index;
// Indexed by position in sort_index, not by row; both bounds are inclusive. A list of one row does
// not fill them, and find_neighbours returns before using them.
std::vector<long> strip_first, strip_last;
// Holds the target row, then its neighbours, and is overwritten by each search.
// ReadSourcesOfDetection reads it afterwards, so the images of a user source must be read before
// its sources.
std::unique_ptr<long[]> blend_det_id;

namespace {

// These values index the label arrays above, so both must keep the same order: USER_GLOBAL_X is 5,
// the place of "Global_X".
enum { IN_SRCID, IN_TILEID, IN_X, IN_Y, IN_FLUX, IN_BLENDID, IN_BLEND_SIZE, IN_FITX, IN_FITY };
enum { USER_SRCID, USER_RA, USER_DEC, USER_X, USER_Y, USER_GLOBAL_X, USER_GLOBAL_Y };

enum class Trace { Debug, Verbose };

// Prints the line with -d (Debug) or -v (Verbose).
__attribute__((format(printf, 2, 3))) void print(Trace when, char const* format, ...)
{
    if (!(when == Trace::Debug ? object::Stat.I_Debug : object::Stat.I_Verbose))
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void fail(char const* message) { object::Stat.PrintErrorMessage(1, message, STATUS_DETECTION_INPUT); }

// The user list path sets neither the blend nor the fit columns, so without this reset it would
// keep those of a table read earlier.
void forget_columns()
{
    for (int* column : {&src_column, &tile_column, &x_column, &y_column, &blendid_column, &blendsize_column,
                        &fitx_column, &fity_column, &ra_column, &dec_column})
        *column = -1;
    have_blend = 0;
    have_fit_area = 0;
}

void read_detection_table(TableInputList& table, MyTableOutputList& results)
{
    table.ReadData();
    x_column = table.HaveColumn(IN_COLUMN_LABEL[IN_X]);
    y_column = table.HaveColumn(IN_COLUMN_LABEL[IN_Y]);
    src_column = table.HaveColumn(IN_COLUMN_LABEL[IN_SRCID]);
    if (x_column < 0 || y_column < 0 || src_column < 0)
        fail("srcid, x and y column are mandatory in the input table");
    tile_column = table.HaveColumn(IN_COLUMN_LABEL[IN_TILEID]);
    blendid_column = table.HaveColumn(IN_COLUMN_LABEL[IN_BLENDID]);
    blendsize_column = table.HaveColumn(IN_COLUMN_LABEL[IN_BLEND_SIZE]);
    // Both columns are needed; one alone leaves blends off, and ForEachDetection then steps one
    // row at a time.
    have_blend = blendid_column >= 0 && blendsize_column >= 0;
    if (have_blend)
        results.do_passive_deblend = 1;
    fitx_column = table.HaveColumn(IN_COLUMN_LABEL[IN_FITX]);
    fity_column = table.HaveColumn(IN_COLUMN_LABEL[IN_FITY]);
    have_fit_area = fitx_column >= 0 && fity_column >= 0;
    if (have_fit_area)
        results.individual_fit_size = 1;
}

// The column named `name`, else the one named `other`; -1 when neither is there.
int column_or(TableInputList& table, int name, int other)
{
    int const column = table.HaveColumn(IN_USER_COLUMN_LABEL[name]);
    return column >= 0 ? column : table.HaveColumn(IN_USER_COLUMN_LABEL[other]);
}

void read_user_list(TableInputList& table, MyTableOutputList& results)
{
    x_column = column_or(table, USER_X, USER_GLOBAL_X);
    y_column = column_or(table, USER_Y, USER_GLOBAL_Y);
    print(Trace::Debug, "x-col %d y-col %d\n", x_column, y_column);
    if (x_column < 0 || y_column < 0)
        fail(" x and y columns are mandatory in the input table");
    table.ReadData(x_column);
    table.ReadData(y_column);
    SortUserList(table);
    have_fit_area = 0;
    tile_column = -1;
    // User sources are grouped by distance on the sky, not by a blend column, so deblending is
    // switched on without looking for one.
    results.do_passive_deblend = 1;
}

// An array of n entries (at least one), or null when it cannot be had.
template <class T>
std::unique_ptr<T[]> make_array(int n)
{
    // nothrow yields null instead of an exception, which lets the callers report the failure
    // themselves. The entries are not initialised.
    return std::unique_ptr<T[]>(new (std::nothrow) T[n > 0 ? static_cast<std::size_t>(n) : 1]);
}

// Needs at least one row, since row 0 seeds the extremes.
void print_extremes()
{
    int low = 0;
    int high = 0;
    double min_ra = ra[0];
    double max_ra = ra[0];
    for (int r = 1; r < N_Rows; ++r) {
        min_ra = std::fmin(min_ra, ra[r]);
        max_ra = std::fmax(max_ra, ra[r]);
        if (dec[r] < dec[low])
            low = r;
        if (dec[r] > dec[high])
            high = r;
    }
    print(Trace::Debug, "min x max x %f %f\n", min_ra, max_ra);
    print(Trace::Debug, "minindx %d maxindx %d min x yax y %f %f\n", low, high, dec[low], dec[high]);
}

// Reorders sort_index, which holds the 1-based rows by increasing Dec, into
// strips ordered by RA, as 0-based rows. A strip takes rows in Dec order
// while the last row taken lies less than binsize from its first one, so the
// first row that does not still joins it. Records the strips in strip_first
// and strip_last.
void order_in_strips()
{
    strip_first.assign(static_cast<std::size_t>(N_Rows), 0);
    strip_last.assign(static_cast<std::size_t>(N_Rows), 0);
    std::unique_ptr<double[]> strip_ra = make_array<double>(N_Rows);
    std::unique_ptr<long[]> strip_row = make_array<long>(N_Rows);
    std::unique_ptr<long[]> strip_order = make_array<long>(N_Rows);
    if (!strip_ra || !strip_row || !strip_order)
        object::Stat.PrintErrorMessage(1, "memory allocation failed for the user list", STATUS_USER_LIST_MALLOC);
    int const last_position = N_Rows - 1;
    for (int p = 0; p < N_Rows; ++p) {
        int j = static_cast<int>(sort_index[p] - 1);
        // A last row left over by the strip before it forms a strip of its own, with nothing to
        // sort.
        if (p == last_position) {
            sort_index[p] = j;
            strip_first[static_cast<std::size_t>(p)] = p;
            strip_last[static_cast<std::size_t>(p)] = p;
            break;
        }
        int const start = p;
        double const first = dec[j];
        double last = first;
        int entry = 0;
        strip_ra[entry] = ra[j];
        strip_row[entry] = j;
        print(Trace::Debug, "binsize %f i %d j %d init curr dec %f %f \n", binsize, p, j, first, last);
        // With binsize 0.001 and Decs 0, 0.0004, 0.0012 and 0.0013, the strip takes the first
        // three: 0.0004 is still near enough to go on, 0.0012 ends it. The row at 0.0013 starts
        // the next strip.
        while (binsize > std::fabs(first - last) && p != last_position) {
            // This advances the outer loop's own p, so the next strip starts after this one.
            // Entries ahead of p are still 1-based, because just start to p are rewritten below.
            j = static_cast<int>(sort_index[++p] - 1);
            last = dec[j];
            strip_ra[++entry] = ra[j];
            strip_row[entry] = j;
            print(Trace::Debug, "i %d j %d sindx %d tmpindx %d tmp ra dec %f %f\n", p, j, entry, j, ra[j], dec[j]);
        }
        int const count = entry + 1;
        print(Trace::Debug, "sindx %d start i end i %d %d \n", entry, start, p);
        for (int k = 0; k < count; ++k)
            print(Trace::Debug, " jj %d tmp ta %f\n", k, strip_ra[k]);
        dsortp(strip_ra.get(), 1, count, strip_order.get());
        for (int k = 0; k < count; ++k) {
            long const e = strip_order[k] - 1;
            print(Trace::Debug, " sort j %d indx %d tmp ra %f\n", k, static_cast<int>(strip_order[k]), strip_ra[e]);
        }
        for (int k = 0; k < count; ++k) {
            // Two lookups lead from RA rank to table row: with strip_row 7, 4, 9 and strip_order
            // 2, 3, 1 the strip becomes rows 4, 9, 7.
            long const row = strip_row[strip_order[k] - 1];
            sort_index[start + k] = row;
            strip_first[static_cast<std::size_t>(start + k)] = start;
            strip_last[static_cast<std::size_t>(start + k)] = p;
            print(Trace::Debug, "ii %d k  %d indx %d ra %f dec %f\n", start + k, k, static_cast<int>(row), ra[row],
                  dec[row]);
        }
    }
}

} // namespace

void ReadInputTable(TableInputList& InDetectTable, MyTableOutputList& OutExtractTable)
{
    InDetectTable.object::Parse();
    InDetectTable.Open("r");
    InDetectTable.CountAndAllocate();
    if (InDetectTable.getNumberRows() < 1)
        fail("no detections in the detection table");
    forget_columns();
    if (USER_INPUT)
        read_user_list(InDetectTable, OutExtractTable);
    else
        read_detection_table(InDetectTable, OutExtractTable);
}

// Expects a table already opened and counted, as ReadInputTable leaves it.
void SortUserList(TableInputList& InDetectTable)
{
    N_Rows = InDetectTable.getNumberRows();
    print(Trace::Verbose, "n-rows %d col %s %s\n", N_Rows, IN_USER_COLUMN_LABEL[USER_RA],
          IN_USER_COLUMN_LABEL[USER_DEC]);
    ra_column = InDetectTable.HaveColumn(IN_USER_COLUMN_LABEL[USER_RA]);
    dec_column = InDetectTable.HaveColumn(IN_USER_COLUMN_LABEL[USER_DEC]);
    if (ra_column < 0 || dec_column < 0)
        fail("ra and dec columns are mandatory in the input table");
    InDetectTable.ReadData(ra_column);
    InDetectTable.ReadData(dec_column);

    ra = make_array<double>(N_Rows);
    dec = make_array<double>(N_Rows);
    sort_index = make_array<long>(N_Rows);
    inp_sort_index = make_array<long>(N_Rows);
    blend_det_id = make_array<long>(N_Rows);
    if (!ra || !dec || !sort_index || !inp_sort_index || !blend_det_id)
        object::Stat.PrintErrorMessage(1, "memory allocation failed for the user list", STATUS_USER_LIST_MALLOC);
    if (N_Rows < 1)
        return;
    for (int r = 0; r < N_Rows; ++r) {
        ra[r] = InDetectTable.dget(ra_column, r);
        dec[r] = InDetectTable.dget(dec_column, r);
        print(Trace::Verbose, "i %d x %f y %f\n", r, ra[r], dec[r]);
        // A position that is no number cannot be ordered: it would leave
        // the rows around it out of Dec order, and their neighbours unfound.
        if (!std::isfinite(ra[r]) || !std::isfinite(dec[r]))
            object::Stat.PrintErrorMessage(
                1, ("ra or dec is not a finite number in row " + std::to_string(r + 1) + " of the input table").c_str(),
                STATUS_USER_LIST_VALUE);
    }
    print_extremes();

    // Fills sort_index with 1-based rows and leaves dec untouched; order_in_strips makes them
    // 0-based.
    dsortp(dec.get(), 1, N_Rows, sort_index.get());
    // Twice the neighbour distance, turned from arcseconds into degrees to match dec: an
    // ANGULAR_DIST of 1.8 gives 0.001.
    binsize = 2.0 * ANGULAR_DIST / 3600.0;
    if (N_Rows == 1) {
        // No neighbour search for a single source: it is its own order.
        sort_index[0] = 0;
        inp_sort_index[0] = 0;
        return;
    }
    order_in_strips();
    for (int p = 0; p < N_Rows; ++p) {
        long const row = sort_index[p];
        print(Trace::Debug, "i %d j %d ra dec %f %f \n", p, static_cast<int>(row), ra[row], dec[row]);
    }
    // sort_index is a permutation of the rows: its inverse is direct.
    for (int p = 0; p < N_Rows; ++p)
        inp_sort_index[sort_index[p]] = p;
}
