// Detection table and user list: the columns found and the features they
// switch on, the order of the user list in Dec strips, the index sort under
// it, and the inputs that end a run.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "image_test_support.h"
#include "run_globals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string data_file(std::string const& name) { return std::string(FW_TEST_DATA) + "/detection_input/" + name; }

class DetectionInput : public image_test::LibraryState {
protected:
    void TearDown() override
    {
        saved_.restore();
        LibraryState::TearDown();
    }

    // ReadInputTable on the file, as the driver calls it; the table and the
    // results table stay for the test to look at.
    void read(std::string const& file, bool user_list)
    {
        USER_INPUT = user_list ? 1 : 0;
        SetArgs({"-id", file});
        table = std::make_unique<TableInputList>(InDetectLabel, 2);
        results = std::make_unique<MyTableOutputList>(OutExtractLabel, OutputRaDecLabel, RhoMaxLabel, 2,
                                                      RESULT_N_COLUMNS, OUT_COLUMN_LABEL, OUT_COLUMN_DATATYPE);
        ReadInputTable(*table, *results);
    }

    std::vector<long> sorted_rows() const { return std::vector<long>(sort_index.get(), sort_index.get() + N_Rows); }
    std::vector<long> positions() const
    {
        return std::vector<long>(inp_sort_index.get(), inp_sort_index.get() + N_Rows);
    }

    std::unique_ptr<TableInputList> table;
    std::unique_ptr<MyTableOutputList> results;

private:
    fwtest::RunGlobals const saved_;
};

// ---- columns and features ----

TEST_F(DetectionInput, ColumnsAndFeaturesOfEachTable)
{
    struct Case {
        char const* file;
        bool user_list;
        // srcid, tileid, x, y, blendid, blend_size, FitX, FitY, ra, dec
        std::vector<int> columns;
        int blend;             // have_blend
        int fit_area;          // have_fit_area
        int passive_deblend;   // of the results table
        int individual_boxes;  // of the results table
        int rows;
        float x0; // the position column of row 0
    };
    Case const cases[] = {
        {"blend_first.tbl", false, {1, 4, 2, 3, 0, 5, 6, -1, -1, -1}, 1, 0, 1, 0, 3, 100.5f},
        {"fit_boxes.tbl", false, {0, -1, 1, 2, -1, -1, 3, 4, -1, -1}, 0, 1, 0, 1, 1, 100.5f},
        {"user_global.tbl", true, {-1, -1, 3, 4, -1, -1, -1, -1, 1, 2}, 0, 0, 1, 0, 2, 10.5f},
        {"user_mixed.tbl", true, {-1, -1, 3, 4, -1, -1, -1, -1, 0, 1}, 0, 0, 1, 0, 1, 12.5f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        read(data_file(c.file), c.user_list);
        std::vector<int> const columns = {src_column,       tile_column, x_column,    y_column,  blendid_column,
                                          blendsize_column, fitx_column, fity_column, ra_column, dec_column};
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(have_blend, c.blend);
        EXPECT_EQ(have_fit_area, c.fit_area);
        EXPECT_EQ(results->do_passive_deblend, c.passive_deblend);
        EXPECT_EQ(results->individual_fit_size, c.individual_boxes);
        EXPECT_EQ(table->getNumberRows(), c.rows);
        EXPECT_EQ(table->fget(x_column, 0), c.x0);
    }
}

// ---- user list order ----

// Rows at Dec 10.0009, 10.0, 10.002 and 10.0004 with a radius of 1
// arcsecond (strips of 0.000556 degrees): the strip of the rows at 10.0,
// 10.0004 and 10.0009 (which closes it), ordered by RA, then the row at
// 10.002. Without a radius every strip holds one row: the order is by Dec.
TEST_F(DetectionInput, UserListInDecStripsOrderedByRa)
{
    ANGULAR_DIST = 1.0;
    read(data_file("user_strips.tbl"), true);
    ASSERT_EQ(N_Rows, 4);
    EXPECT_DOUBLE_EQ(binsize, 2.0 / 3600.0);
    EXPECT_EQ(ra[3], 25.0);
    EXPECT_EQ(dec[3], 10.0004);
    EXPECT_EQ(sorted_rows(), (std::vector<long>{0, 3, 1, 2}));
    EXPECT_EQ(positions(), (std::vector<long>{0, 2, 3, 1}));
    EXPECT_EQ(strip_first, (std::vector<long>{0, 0, 0, 3}));
    EXPECT_EQ(strip_last, (std::vector<long>{2, 2, 2, 3}));

    ANGULAR_DIST = 0.0;
    read(data_file("user_strips.tbl"), true);
    EXPECT_EQ(binsize, 0.0);
    EXPECT_EQ(sorted_rows(), (std::vector<long>{1, 3, 0, 2}));
    EXPECT_EQ(positions(), (std::vector<long>{2, 0, 3, 1}));
    // The same number of rows read again: the strips are the new list's.
    EXPECT_EQ(strip_first, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(strip_last, (std::vector<long>{0, 1, 2, 3}));

    // A single source is its own order.
    read(data_file("user_mixed.tbl"), true);
    ASSERT_EQ(N_Rows, 1);
    EXPECT_EQ(sorted_rows(), std::vector<long>{0});
    EXPECT_EQ(positions(), std::vector<long>{0});
}

// The lines that -v and -d add while a user list is read.
TEST_F(DetectionInput, VerboseAndDebugLinesOfTheUserList)
{
    object::Stat.I_Verbose = 1;
    object::Stat.I_Debug = 1;
    ANGULAR_DIST = 1.0;
    std::string const out = fwtest::capture_stdout([&] { read(data_file("user_strips.tbl"), true); });
    for (char const* line : {"x-col 2 y-col 3\n", "n-rows 4 col ra dec\n", "i 0 x 20.000000 y 10.000900\n",
                             "i 3 x 25.000000 y 10.000400\n", "min x max x 10.000000 30.000000\n",
                             "minindx 1 maxindx 2 min x yax y 10.000000 10.002000\n",
                             "i 0 j 0 ra dec 20.000000 10.000900 \n", "i 3 j 2 ra dec 10.000000 10.002000 \n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
}

// A random user list with many equal Dec and RA values: sort_index is a
// permutation of the rows, every Dec strip holds the rows that a Dec order
// puts there and lists them by RA, and inp_sort_index is the inverse that a
// search of sort_index finds.
TEST_F(DetectionInput, RandomUserListAgainstBruteForce)
{
    int const n = 600;
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> step(0, 40);
    std::vector<double> dec_of(n), ra_of(n);
    // Columns of 26 characters under their bars, so that every digit counts.
    std::string text = "|ra                       |dec                      |x    |y    |\n"
                       "|double                   |double                   |real |real |\n";
    for (int r = 0; r < n; ++r) {
        dec_of[r] = -30.0 + 0.0001 * step(rng); // ties on a 0.36 arcsecond grid
        ra_of[r] = 200.0 + 0.5 * (step(rng) % 7);
        char line[128];
        std::snprintf(line, sizeof line, "%26.17g%26.17g%6s%6s\n", ra_of[r], dec_of[r], "1.0", "1.0");
        text += line;
    }
    std::string const file = dir.file("random.tbl");
    fwtest::write_file(file, text);
    ANGULAR_DIST = 0.5;
    read(file, true);
    ASSERT_EQ(N_Rows, n);

    std::vector<long> const order = sorted_rows();
    std::vector<long> rows(n);
    std::iota(rows.begin(), rows.end(), 0L);
    EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), rows.begin()));

    std::vector<double> by_dec = dec_of;
    std::sort(by_dec.begin(), by_dec.end());
    for (int start = 0; start < n;) {
        int end = start + 1;
        while (end < n && binsize > std::fabs(by_dec[start] - by_dec[end - 1]))
            ++end;
        std::vector<double> strip_dec, strip_ra;
        for (int p = start; p < end; ++p) {
            strip_dec.push_back(dec_of[order[p]]);
            strip_ra.push_back(ra_of[order[p]]);
        }
        std::sort(strip_dec.begin(), strip_dec.end());
        EXPECT_TRUE(std::equal(strip_dec.begin(), strip_dec.end(), by_dec.begin() + start)) << "strip at " << start;
        EXPECT_TRUE(std::is_sorted(strip_ra.begin(), strip_ra.end())) << "strip at " << start;
        for (int p = start; p < end; ++p) {
            EXPECT_EQ(strip_first[p], start) << "position " << p;
            EXPECT_EQ(strip_last[p], end - 1) << "position " << p;
        }
        start = end;
    }

    for (int r = 0; r < n; ++r)
        EXPECT_EQ(inp_sort_index[r], std::find(order.begin(), order.end(), r) - order.begin()) << "row " << r;
}

// ---- index sort ----

std::vector<long> sort_indexes(std::vector<double> const& x)
{
    std::vector<long> index(x.size());
    dsortp(x.data(), 1, static_cast<long>(x.size()), index.data());
    return index;
}

// Up to 10 entries only the insertion sort runs, which keeps equal values in
// their order; from 11 on the quicksort runs first and moves them.
TEST(IndexSort, EqualValuesAroundTheQuicksortThreshold)
{
    EXPECT_EQ(sort_indexes(std::vector<double>(10, 1.0)), (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(sort_indexes(std::vector<double>(11, 1.0)), (std::vector<long>{1, 9, 8, 7, 10, 5, 4, 3, 2, 6, 11}));
    EXPECT_EQ(sort_indexes({3.0, 1.0, 2.0}), (std::vector<long>{2, 3, 1}));
}

// Random values with ties, of every length up to 300 and in a part of a
// larger array: the values in index order are those that a plain sort
// gives, and the index is a permutation of the part.
TEST(IndexSort, RandomValuesAgainstBruteForce)
{
    std::mt19937 rng(7);
    for (int n = 1; n <= 300; ++n) {
        std::uniform_int_distribution<int> value(0, n / 3 + 1);
        std::vector<double> x(n);
        for (double& v : x)
            v = value(rng);
        std::vector<long> const index = sort_indexes(x);
        std::vector<double> in_order, expected = x;
        for (long i : index)
            in_order.push_back(x[i - 1]);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(in_order, expected) << "n = " << n;
        std::vector<long> all(n);
        std::iota(all.begin(), all.end(), 1L);
        ASSERT_TRUE(std::is_permutation(index.begin(), index.end(), all.begin())) << "n = " << n;
    }

    // Positions 5 .. 40 of 50: the rest of the index is left alone.
    std::vector<double> x(50);
    for (double& v : x)
        v = rng() % 9;
    std::vector<long> index(50, -1);
    dsortp(x.data(), 5, 40, index.data());
    EXPECT_TRUE(std::all_of(index.begin(), index.begin() + 4, [](long i) { return i == -1; }));
    EXPECT_TRUE(std::all_of(index.begin() + 40, index.end(), [](long i) { return i == -1; }));
    std::vector<long> part(index.begin() + 4, index.begin() + 40), all(36);
    std::iota(all.begin(), all.end(), 5L);
    EXPECT_TRUE(std::is_permutation(part.begin(), part.end(), all.begin()));
    EXPECT_TRUE(std::is_sorted(part.begin(), part.end(), [&](long a, long b) { return x[a - 1] < x[b - 1]; }));
}

// Inputs that the median of three splits evenly keep the most parts waiting;
// two million sorted or reversed values need more than 16 of them.
TEST(IndexSort, LongOrderedInputs)
{
    std::size_t const n = std::size_t{1} << 21;
    for (bool reversed : {false, true}) {
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = reversed ? static_cast<double>(n - i) : static_cast<double>(i);
        std::vector<long> const index = sort_indexes(x);
        for (std::size_t k = 0; k < n; ++k)
            ASSERT_EQ(index[k], reversed ? static_cast<long>(n - k) : static_cast<long>(k + 1)) << k;
    }
}

// ---- failures ----

TEST_F(DetectionInput, TablesThatEndTheRun)
{
    struct Case {
        char const* file;
        bool user_list;
        char const* line;
    };
    Case const cases[] = {
        {"empty.tbl", false, "ERROR: FLUXWRIGHT: no detections in the detection table "},
        {"empty.tbl", true, "ERROR: FLUXWRIGHT: no detections in the detection table "},
        {"no_srcid.tbl", false, "ERROR: FLUXWRIGHT: srcid, x and y column are mandatory in the input table "},
        {"no_y.tbl", false, "ERROR: FLUXWRIGHT: srcid, x and y column are mandatory in the input table "},
        {"user_no_x.tbl", true, "ERROR: FLUXWRIGHT:  x and y columns are mandatory in the input table "},
        {"user_no_dec.tbl", true, "ERROR: FLUXWRIGHT: ra and dec columns are mandatory in the input table "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        std::string const out =
            fwtest::expect_run_end(0x40, c.line, [&] { read(data_file(c.file), c.user_list); });
        EXPECT_NE(out.find("NOT_FOUND from Function 0x0027: DRIVER_INPUTS_MASKS\n"), std::string::npos) << out;
    }
}

// A sky position that is no number would leave the rows around it out of
// Dec order: the list is refused, naming the row.
TEST_F(DetectionInput, UserListWithPositionThatIsNoNumberEndsTheRun)
{
    struct Case {
        char const* ra;
        char const* dec;
    };
    // Each cell right-aligned in its column, up to the bar that ends it.
    auto row = [](std::string const& ra, std::string const& dec, std::string const& xy) {
        auto cell = [](std::string const& text, std::size_t width) { return std::string(width - text.size(), ' ') + text; };
        return " " + cell(ra, 6) + " " + cell(dec, 7) + " " + cell(xy, 5) + " " + cell(xy, 5) + "\n";
    };
    for (Case const c : {Case{"20.0", "nan"}, Case{"inf", "10.0"}, Case{"-inf", "-nan"}}) {
        SCOPED_TRACE(std::string(c.ra) + " " + c.dec);
        std::string const path = dir.file("user.tbl");
        fwtest::write_file(path, "|  ra  |  dec  |  x  |  y  |\n|double|double |real |real |\n" +
                                     row("30.0", "10.0", "1.0") + row(c.ra, c.dec, "2.0"));
        std::string const out = fwtest::expect_run_end(
            0x49, "ERROR: FLUXWRIGHT: ra or dec is not a finite number in row 2 of the input table ",
            [&] { read(path, true); });
        EXPECT_NE(out.find("OUT_OF_RANGE from Function 0x0027: DRIVER_INPUTS_MASKS\n"), std::string::npos) << out;
    }
}

} // namespace
