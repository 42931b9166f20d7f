// Faults of whole runs of the program: input images that are missing or are
// no FITS images, list files of unequal lengths, blank, infinite and
// non-positive pixels and uncertainties, broken PRFs, detections off every
// image, and outputs that cannot be written. Each case runs the program on a
// copy of a tiny field in its own directory, in a child process with a
// one-minute alarm, and checks the exit status with the message lines, or
// the rows of a run that goes on. A run that fails leaves no results table.

#include <fcntl.h>
#include <fitsio.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "field_generator.h"
#include "field_score.h"
#include "fw_test_helpers.h"
#include "tiny_field_test.h"
#include "tiny_run.h"

using fwtest::read_file;
using fwtest::TempDir;
using fwtest::write_file;

namespace {

namespace files = fieldkit::files;
namespace fs = std::filesystem;

using fwtest::contains;

// True when `line` stands in `text` as a whole line.
bool has_line(std::string const& text, std::string const& line)
{
    return text.compare(0, line.size() + 1, line + "\n") == 0 || contains(text, "\n" + line + "\n");
}

// In the child of a run: files may grow to 1000 bytes, and a write beyond
// fails instead of ending the process. A file-size limit plays the full
// disk.
void limit_file_size()
{
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit const limit = {1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
}

// The data rows of a results table: its lines after the column-name and
// type lines.
std::vector<std::string> data_rows(std::string const& path)
{
    std::vector<std::string> rows;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '\\' && line[0] != '|')
            rows.push_back(line);
    return rows;
}

// One row of the results table: the columns these tests look at.
struct Row {
    int detid = 0, status = 0;
    double x = 0, y = 0, flux = 0, dx = 0, dy = 0, dflux = 0;
};

std::pair<char const*, double Row::*> const kRealColumns[] = {
    {"x", &Row::x},           {"y", &Row::y},           {"flux", &Row::flux},
    {"delta_x", &Row::dx},    {"delta_y", &Row::dy},    {"delta_flux", &Row::dflux},
};

// The rows of a results table, the cells found by the names of its
// column-name line (blank-separated cells, "nan" and "inf" read as such).
std::vector<Row> results_of(std::string const& path)
{
    std::istringstream in(read_file(path));
    std::vector<std::string> names;
    std::vector<Row> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '\\')
            continue;
        if (line[0] == '|') {
            if (names.empty()) {
                std::istringstream cells(line);
                for (std::string cell; std::getline(cells, cell, '|');)
                    if (!cell.empty())
                        names.push_back(cell.substr(0, cell.find(' ')));
            }
            continue;
        }
        std::istringstream cells(line);
        Row row;
        std::string cell;
        for (std::size_t c = 0; c < names.size() && cells >> cell; ++c) {
            double const v = std::strtod(cell.c_str(), nullptr);
            if (names[c] == "detid")
                row.detid = static_cast<int>(v);
            else if (names[c] == "status")
                row.status = static_cast<int>(v);
            for (auto const& [label, member] : kRealColumns)
                if (names[c] == label)
                    row.*member = v;
        }
        rows.push_back(row);
    }
    return rows;
}

// A failure row: the start position kept, no measured value, status 0.
bool is_failure_row(Row const& row)
{
    return row.status == 0 && row.flux == -9.99 && row.dx == -9.99 && row.dy == -9.99 && row.dflux == -9.99;
}

// A measured row: finite values and positive uncertainties.
bool is_measured_row(Row const& row)
{
    return row.status != 0 && std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.flux) &&
           row.dx > 0 && row.dy > 0 && row.dflux > 0;
}

// Sets every pixel (x, y) of the first plane of a FITS image for which
// `pick` holds to `value`.
void set_pixels(std::string const& path, std::function<bool(int, int)> const& pick, double value)
{
    fitsfile* f = nullptr;
    int status = 0;
    long axes[2] = {0, 0};
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    fits_get_img_size(f, 2, axes, &status);
    std::vector<double> pixels(static_cast<std::size_t>(axes[0] * axes[1]));
    fits_read_img(f, TDOUBLE, 1, static_cast<LONGLONG>(pixels.size()), nullptr, pixels.data(), nullptr, &status);
    for (long y = 0; y < axes[1]; ++y)
        for (long x = 0; x < axes[0]; ++x)
            if (pick(static_cast<int>(x), static_cast<int>(y)))
                pixels[static_cast<std::size_t>(y * axes[0] + x)] = value;
    fits_write_img(f, TDOUBLE, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

// A FITS file holding a table and no image: an empty primary array and a
// binary table.
void write_fits_table(std::string const& path)
{
    fitsfile* f = nullptr;
    int status = 0;
    fits_create_file(&f, ("!" + path).c_str(), &status);
    fits_create_img(f, FLOAT_IMG, 0, nullptr, &status);
    char name[] = "flux", format[] = "1E", extension[] = "TABLE";
    char* names[] = {name};
    char* formats[] = {format};
    fits_create_tbl(f, BINARY_TBL, 1, 1, names, formats, nullptr, extension, &status);
    float value = 1.0f;
    fits_write_col(f, TFLOAT, 1, 1, 1, 1, &value, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

// Replaces line n (from 1) of a list file.
void replace_line(std::string const& path, int n, std::string const& text)
{
    std::istringstream in(read_file(path));
    std::string out;
    int k = 0;
    for (std::string line; std::getline(in, line);)
        out += (++k == n ? text : line) + "\n";
    write_file(path, out);
}

// The tiny field of tiny_run with its uncertainty and mask lists, written
// once and copied for every run. Star k of the truth is detection k + 1.
class RunFaults : public fwtest::TinyFieldTest {
public:
    static void SetUpTestSuite()
    {
        TinyFieldTest::SetUpTestSuite();
        truth_ = new fieldkit::FieldTruth;
        std::string error;
        ASSERT_TRUE(fieldkit::load_truth(base_path(), truth_, &error)) << error;
        ASSERT_EQ(truth_->stars.size(), 2u);
    }
    static void TearDownTestSuite()
    {
        delete truth_;
        TinyFieldTest::TearDownTestSuite();
    }

    // The local position (0-based) of star k in image i (0-based).
    static void local(int k, int i, double* lx, double* ly)
    {
        fieldkit::TruthStar const& s = truth_->stars[static_cast<std::size_t>(k)];
        ASSERT_TRUE(truth_->images[static_cast<std::size_t>(i)].frame.sky_to_local(s.ra, s.dec, lx, ly));
    }

    // The FIF position of the local position (lx, ly) of image i.
    static std::vector<std::string> fif_row(int id, int i, double lx, double ly)
    {
        double ra = 0, dec = 0, x = 0, y = 0;
        truth_->images[static_cast<std::size_t>(i)].frame.local_to_sky(lx, ly, &ra, &dec);
        EXPECT_TRUE(truth_->fif.sky_to_linear(ra, dec, &x, &y));
        char tx[40], ty[40];
        std::snprintf(tx, sizeof tx, "%.4f", x);
        std::snprintf(ty, sizeof ty, "%.4f", y);
        return {std::to_string(id), tx, ty};
    }

    // The file of image i (0-based) that a list of the field names.
    static std::string image_name(int i) { return listed(files::kImageList, i + 1); }
    static std::string sigma_name(int i) { return listed(files::kSigmaList, i + 1); }
    static std::string mask_name(int i) { return listed(files::kMaskList, i + 1); }
    static int images() { return static_cast<int>(truth_->images.size()); }

    // Checks that the output ends with the closing block of a normal run.
    static void expect_normal_end(std::string const& out)
    {
        EXPECT_TRUE(fwtest::is_closing_block(fwtest::from_last_line(out, "Ran fluxwright Program"),
                                             fwtest::kNormalStatus))
            << out;
    }

private:
    static inline fieldkit::FieldTruth* truth_ = nullptr;
};

// A case of a run that ends with an error: what the case changes in the
// copy, the options before the field's own, the exit status and the lines
// the output must hold.
struct FatalCase {
    char const* name;
    std::function<void(RunFaults&)> make;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> lines;
    // The bad point-source masks are written after the results table: a
    // mask that fails leaves the table whole.
    bool results_kept = false;
};

// Runs every case on a fresh copy: its status and lines, and no results
// table left, or the whole table when the case keeps it.
void check_fatal_cases(RunFaults& t, std::vector<FatalCase> const& cases, std::function<void()> const& after = {})
{
    for (FatalCase const& c : cases) {
        SCOPED_TRACE(c.name);
        t.fresh_copy();
        c.make(t);
        std::string const out = t.run(c.status, c.options);
        for (std::string const& line : c.lines)
            EXPECT_TRUE(has_line(out, line)) << "expected the line\n" << line << "\nin\n" << out;
        if (c.results_kept)
            EXPECT_EQ(results_of(t.file(files::kResults)).size(), 2u) << out;
        else
            EXPECT_FALSE(fs::exists(t.file(files::kResults))) << out;
        if (after)
            after();
    }
}

std::string const kFitsAccess = "from Function 0x001e: FITS_FILE_ACCESS";

// ------------------------------------------------------------- input images

// An image, uncertainty image or mask named in a list, or a named permanent
// mask, that does not exist or holds no FITS image ends the run with the
// FITS library's status.
TEST_F(RunFaults, ImagesThatCannotBeReadEndTheRun)
{
    auto in_list = [](char const* list, int line, std::string const& name,
                      std::function<void(std::string const&)> make) {
        return [=](RunFaults& t) {
            replace_line(t.file(list), line, name);
            make(t.file(name));
        };
    };
    auto nothing = [](std::string const&) {};
    auto text = [](std::string const& p) { write_file(p, "SIMPLE = not really a FITS file\n"); };
    auto empty = [](std::string const& p) { write_file(p, ""); };
    auto directory = [](std::string const& p) { fs::create_directory(p); };
    auto open_error = [](std::string const& name) {
        return "ERROR: FLUXWRIGHT: couldn't open FITS file   in " + name;
    };
    std::string const dimensions = "ERROR: FLUXWRIGHT: couldn't read the dimensions  in table.fits";
    std::string const not_opened = "FITSIO_FILE_NOT_OPENED " + kFitsAccess;
    std::string const unreadable = "FITSIO_READ_ERROR " + kFitsAccess;
    std::string const bad_axes = "FITSIO_BAD_NAXES from Function 0x0029: FITS_IMAGE_READ";
    std::vector<FatalCase> const cases = {
        {"first image missing", in_list(files::kImageList, 1, "missing.fits", nothing), {}, 104,
         {open_error("missing.fits"), not_opened}},
        {"second image missing", in_list(files::kImageList, 2, "missing.fits", nothing), {}, 104,
         {open_error("missing.fits"), not_opened}},
        {"image is a text file", in_list(files::kImageList, 2, "text.fits", text), {}, 108,
         {open_error("text.fits"), unreadable}},
        {"image is a directory", in_list(files::kImageList, 2, "dir.fits", directory), {}, 108,
         {open_error("dir.fits"), unreadable}},
        {"image is an empty file", in_list(files::kImageList, 2, "empty.fits", empty), {}, 107,
         {open_error("empty.fits"), "FITSIO_END_OF_FILE " + kFitsAccess}},
        {"image is a FITS table", in_list(files::kImageList, 2, "table.fits", write_fits_table), {}, 213,
         {dimensions, bad_axes}},
        {"uncertainty image missing", in_list(files::kSigmaList, 2, "missing.fits", nothing), {}, 104,
         {open_error("missing.fits"), not_opened}},
        {"uncertainty image is a FITS table", in_list(files::kSigmaList, 1, "table.fits", write_fits_table), {},
         213, {dimensions, bad_axes}},
        {"mask missing", in_list(files::kMaskList, 2, "missing.fits", nothing), {}, 104,
         {open_error("missing.fits"), not_opened}},
        {"mask is a text file", in_list(files::kMaskList, 1, "text.fits", text), {}, 108,
         {open_error("text.fits"), unreadable}},
        {"mask is a FITS table", in_list(files::kMaskList, 2, "table.fits", write_fits_table), {}, 213,
         {dimensions, bad_axes}},
        // Named, the permanent mask is required: the run does not go on
        // with the pixels it should have masked.
        {"permanent mask missing", [](RunFaults&) {}, {"-pm", "missing.fits", "-pv", "1"}, 104,
         {open_error("missing.fits"), not_opened}},
        {"permanent mask is a text file", [&](RunFaults& t) { text(t.file("text.fits")); },
         {"-pm", "text.fits", "-pv", "1"}, 108, {open_error("text.fits"), unreadable}},
    };
    check_fatal_cases(*this, cases);
}

// ------------------------------------------------------------------ lists

// The image list, the uncertainty list and the mask lists must have one line
// per image; the mask lists are checked first. (The uncertainty and mask
// lists one line shorter than the image list are cases of the end-to-end
// tests.) A named list that does not open ends the run too: the run does not
// go on with unit uncertainties.
TEST_F(RunFaults, ListsMissingOrOfUnequalLengthsEndTheRun)
{
    auto append = [](char const* list, std::string const& line) {
        return [=](RunFaults& t) { write_file(t.file(list), read_file(t.file(list)) + line + "\n"); };
    };
    auto drop_last = [](char const* list) {
        return [=](RunFaults& t) { write_file(t.file(list), t.image_name(0) + "\n"); };
    };
    std::string const masks = "ERROR: FLUXWRIGHT: number of masks is not equal to the number of input images  in " +
                              std::string(files::kMaskList);
    std::string const sigmas = "ERROR: FLUXWRIGHT: number of sigma-masks is not equal to the number of input images ";
    std::string const mismatch = "SIZE_MISMATCH from Function 0x0027: DRIVER_INPUTS_MASKS";
    std::vector<FatalCase> const cases = {
        {"uncertainty list longer", append(files::kSigmaList, sigma_name(0)), {}, 0x48, {sigmas, mismatch}},
        {"mask list longer", append(files::kMaskList, mask_name(0)), {}, 0x48, {masks, mismatch}},
        {"image list longer", append(files::kImageList, image_name(0)), {}, 0x48, {masks, mismatch}},
        {"image list shorter", drop_last(files::kImageList), {}, 0x48, {masks, mismatch}},
        {"image list longer, no masks", append(files::kImageList, image_name(0)), {"-nmask", "0"}, 0x48,
         {sigmas, mismatch}},
        {"image list shorter, no masks", drop_last(files::kImageList), {"-nmask", "0"}, 0x48, {sigmas, mismatch}},
        {"uncertainty list missing", [](RunFaults&) {}, {"-sigma", "missing.lst"}, 0x46,
         {"ERROR: FLUXWRIGHT: couldn't open input file  missing.lst in missing.lst",
          "CANNOT_OPEN_FILE from Function 0x000b: TEXT_FILE"}},
        {"mask list missing", [](RunFaults&) {}, {"-m1", "missing.lst"}, 0x46,
         {"ERROR: FLUXWRIGHT: couldn't open input file  missing.lst in missing.lst",
          "CANNOT_OPEN_FILE from Function 0x000b: TEXT_FILE"}},
        {"all three lists empty",
         [](RunFaults& t) {
             for (char const* list : {files::kImageList, files::kSigmaList, files::kMaskList})
                 write_file(t.file(list), "");
         },
         {}, 0x5E,
         {"ERROR: FLUXWRIGHT: don't have so many lines in the file  in " + std::string(files::kImageList),
          "CANNOT_MATCH from Function 0x0044: TEXT_FILE_LINES"}},
    };
    check_fatal_cases(*this, cases);
}

// ------------------------------------------------------- pixels left out

// Blank and infinite pixels, and blank, infinite, zero and negative
// uncertainties, are left out of every fit exactly as masked pixels are: on
// every third row of the first image, each gives the rows of the run in
// which the mask marks those pixels, and every star is still measured.
TEST_F(RunFaults, UnusablePixelsAreLeftOutLikeMaskedOnes)
{
    auto every_third_row = [](int, int y) { return y % 3 == 0; };
    fresh_copy();
    set_pixels(file(mask_name(0)), every_third_row, 1.0);
    std::string const masked_out = run(0);
    expect_normal_end(masked_out);
    std::vector<std::string> const masked = data_rows(file(files::kResults));
    ASSERT_EQ(masked.size(), 2u) << masked_out;
    for (Row const& row : results_of(file(files::kResults)))
        EXPECT_TRUE(is_measured_row(row)) << masked_out;
    fresh_copy();
    run(0);
    EXPECT_NE(data_rows(file(files::kResults)), masked) << "the masked pixels make no difference";

    struct {
        char const* name;
        bool uncertainty; // else the image
        double value;
    } const cases[] = {
        {"blank pixels", false, NAN},
        {"infinite pixels", false, INFINITY},
        {"negative infinite pixels", false, -INFINITY},
        {"blank uncertainties", true, NAN},
        {"infinite uncertainties", true, INFINITY},
        {"zero uncertainties", true, 0.0},
        {"negative uncertainties", true, -2.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_copy();
        set_pixels(file(c.uncertainty ? sigma_name(0) : image_name(0)), every_third_row, c.value);
        std::string const out = run(0);
        expect_normal_end(out);
        EXPECT_EQ(data_rows(file(files::kResults)), masked) << out;
    }
}

// When no pixel of a star's fit box is usable in any image, the star has no
// image left: the two warning lines, a failure row, and the run goes on to
// measure the other star.
TEST_F(RunFaults, FitBoxWithoutUsablePixelsGivesAFailureRowAndTheRunGoesOn)
{
    struct {
        char const* name;
        bool uncertainty;
        double value;
    } const cases[] = {
        {"blank pixels", false, NAN},          {"infinite pixels", false, INFINITY},
        {"blank uncertainties", true, NAN},    {"infinite uncertainties", true, INFINITY},
        {"zero uncertainties", true, 0.0},     {"negative uncertainties", true, -1.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_copy();
        for (int i = 0; i < images(); ++i) {
            double lx = 0, ly = 0;
            local(0, i, &lx, &ly);
            set_pixels(
                file(c.uncertainty ? sigma_name(i) : image_name(i)),
                [&](int x, int y) { return std::fabs(x + 0.5 - lx) <= 4.0 && std::fabs(y + 0.5 - ly) <= 4.0; },
                c.value);
        }
        std::string const out = run(0);
        EXPECT_TRUE(has_line(out, "WARNING: there are no images left to fit for detection # 1")) << out;
        EXPECT_FALSE(contains(out, "detection # 2")) << out;
        expect_normal_end(out);
        std::vector<Row> const rows = results_of(file(files::kResults));
        ASSERT_EQ(rows.size(), 2u) << out;
        EXPECT_EQ(rows[0].detid, 1);
        EXPECT_TRUE(is_failure_row(rows[0])) << out;
        EXPECT_EQ(rows[1].detid, 2);
        EXPECT_TRUE(is_measured_row(rows[1])) << out;
    }
}

// Two usable pixels are fewer than the fit has parameters: the fit of the
// first star ends without degrees of freedom (status -3) and gives a row of
// unmeasured values; the run goes on.
TEST_F(RunFaults, FitWithFewerUsablePixelsThanParametersGivesAFailureRow)
{
    fresh_copy();
    double lx = 0, ly = 0;
    local(0, 0, &lx, &ly);
    int const px = static_cast<int>(std::floor(lx)), py = static_cast<int>(std::floor(ly));
    set_pixels(file(sigma_name(0)), [&](int x, int y) { return y != py || (x != px && x != px + 1); }, NAN);
    for (int i = 1; i < images(); ++i)
        set_pixels(file(sigma_name(i)), [](int, int) { return true; }, NAN);
    std::string const out = run(0);
    expect_normal_end(out);
    std::vector<Row> const rows = results_of(file(files::kResults));
    ASSERT_EQ(rows.size(), 2u) << out;
    EXPECT_EQ(rows[0].status, -3) << out;
    for (double v : {rows[0].flux, rows[0].dx, rows[0].dy, rows[0].dflux})
        EXPECT_EQ(v, -9.99) << out;
    EXPECT_TRUE(is_failure_row(rows[1])) << out; // the other star has no usable pixel
}

// -------------------------------------------------------------------- PRF

// A PRF with a blank or infinite sample, or whose samples sum to 0, models
// no source: the run ends before the first fit.
TEST_F(RunFaults, BrokenPrfEndsTheRun)
{
    auto prf = [](std::function<bool(int, int)> pick, double value) {
        return [=](RunFaults& t) { set_pixels(t.file("prf_1.fits"), pick, value); };
    };
    auto one_sample = [](int x, int y) { return x == 10 && y == 10; };
    auto all = [](int, int) { return true; };
    std::vector<std::string> const lines = {"ERROR: FLUXWRIGHT: PRF sum is zero or not finite ",
                                            "OUT_OF_RANGE from Function 0x000e: PRF_MODEL_IMAGE_COPY"};
    std::vector<FatalCase> const cases = {
        {"a blank sample", prf(one_sample, NAN), {}, 0x49, lines},
        {"an infinite sample", prf(one_sample, INFINITY), {}, 0x49, lines},
        {"every sample blank", prf(all, NAN), {}, 0x49, lines},
        {"every sample 0", prf(all, 0.0), {}, 0x49, lines},
    };
    check_fatal_cases(*this, cases);
}

// A fixed fit area as large as the PRF's reach (its samples less two, in
// image pixels: 43 / 5 here) leaves no position to start a fit from: the run
// ends before the fitting, naming the option and the largest area.
TEST_F(RunFaults, FixedFitAreaBeyondThePrfEndsTheRun)
{
    auto area = [](char const* flag, char const* value) { return std::vector<std::string>{flag, value}; };
    auto nothing = [](RunFaults&) {};
    auto lines = [](std::string const& what) {
        return std::vector<std::string>{"ERROR: FLUXWRIGHT: fitting area reaches beyond the PRF: " + what,
                                        "OUT_OF_RANGE from Function 0x0043: FITTING_POINT_SOURCES"};
    };
    std::vector<FatalCase> const cases = {
        {"x", nothing, area("-fitx", "9"), 0x49,
         lines("Fitting_Area_X (-fitx) is 9 pixels, at most 8 for a PRF of 45 samples at 5 per pixel")},
        {"y", nothing, area("-fity", "40"), 0x49,
         lines("Fitting_Area_Y (-fity) is 40 pixels, at most 8 for a PRF of 45 samples at 5 per pixel")},
    };
    check_fatal_cases(*this, cases);
    // The largest area fits.
    fresh_copy();
    run(0, {"-fitx", "8", "-fity", "8"});
    EXPECT_EQ(results_of(file(files::kResults)).size(), 2u);
}

// ------------------------------------------------------------- detections

// Detections repeated, on the edge of an image, off every image or at no
// position at all: each gets its row, those without images a failure row
// (start position kept) with the two warning lines, and the run ends
// normally. A repeated detection is measured as its first occurrence.
TEST_F(RunFaults, DetectionsOffTheImagesGiveFailureRowsAndTheRunGoesOn)
{
    fresh_copy();
    double lx = 0, ly = 0;
    local(0, 0, &lx, &ly);
    std::vector<std::string> const star = fif_row(1, 0, lx, ly);
    std::vector<std::vector<std::string>> const rows = {
        star,
        star,
        fif_row(2, 0, 0.0, 16.0), // the left edge of the first image
        fif_row(3, 0, 0.0, 0.0),  // its corner
        {"4", "1e12", "20"},
        {"5", "-1e12", "-1e12"},
        {"6", "nan", "20"},
        {"7", "20", "nan"},
        {"8", "inf", "-inf"},
    };
    std::size_t const first_off = 4;
    write_file(file(files::kDetections), fwtest::table_text({"srcid", "x", "y"}, {"i", "r", "r"}, rows));
    std::string const out = run(0);
    expect_normal_end(out);
    std::vector<Row> const got = results_of(file(files::kResults));
    ASSERT_EQ(got.size(), rows.size()) << out;
    for (std::size_t r = 0; r < got.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        EXPECT_EQ(got[r].detid, std::stoi(rows[r][0]));
        EXPECT_TRUE(r < first_off ? is_measured_row(got[r]) || is_failure_row(got[r]) : is_failure_row(got[r]))
            << out;
        if (r >= first_off) {
            EXPECT_TRUE(has_line(out, "WARNING: there are no images left to fit for detection # " + rows[r][0]))
                << out;
        }
    }
    EXPECT_TRUE(is_measured_row(got[0])) << out;
    for (auto const& [label, member] : kRealColumns)
        EXPECT_EQ(got[1].*member, got[0].*member) << label;
    EXPECT_EQ(got[4].x, static_cast<double>(1e12f));
    EXPECT_EQ(got[5].y, static_cast<double>(-1e12f));
    // A position that is not finite is written as the marker of no value
    // (issue 27: nan, -nan and inf were written).
    EXPECT_EQ(got[6].x, -9.99);
    EXPECT_EQ(got[7].y, -9.99);
    EXPECT_EQ(got[8].x, -9.99);
    EXPECT_EQ(got[8].y, -9.99);
}

// A blend of the detection table with a member at no position, or one too
// far off to be projected into an image, used to end the whole run when its
// fit came to that member. The blend gets its rows (failure rows when no
// image is left for it), and the run goes on to the next detection.
TEST_F(RunFaults, BlendWithAMemberOffEveryImageDoesNotEndTheRun)
{
    struct {
        char const* name;
        std::string x, y;
        bool without_images;
    } const cases[] = {
        {"blank position", "nan", "20", true},
        {"infinite position", "inf", "-inf", true},
        {"far beyond the FIF", "1e12", "20", false},
        {"far before the FIF", "-1e12", "-1e12", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_copy();
        double lx = 0, ly = 0;
        local(0, 0, &lx, &ly);
        std::vector<std::string> first = fif_row(1, 0, lx, ly);
        local(1, 0, &lx, &ly);
        std::vector<std::string> other = fif_row(3, 0, lx, ly);
        first.insert(first.end(), {"1", "2"});
        other.insert(other.end(), {"0", "0"});
        write_file(file(files::kDetections),
                   fwtest::table_text({"srcid", "x", "y", "blendid", "blend_size"}, {"i", "r", "r", "i", "i"},
                                      {first, {"2", c.x, c.y, "1", "2"}, other}));
        std::string const out = run(0);
        expect_normal_end(out);
        std::vector<Row> const rows = results_of(file(files::kResults));
        ASSERT_EQ(rows.size(), 3u) << out;
        EXPECT_EQ(rows[0].detid, 1);
        EXPECT_EQ(rows[1].detid, 2);
        EXPECT_EQ(has_line(out, "WARNING: there are no images left to fit for detection # 1"), c.without_images)
            << out;
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(is_failure_row(rows[r]), c.without_images) << out;
        }
        EXPECT_EQ(rows[2].detid, 3);
        EXPECT_TRUE(is_measured_row(rows[2])) << out;
    }
}

using fwtest::checksums;
using fwtest::first_error_line;

// A case of a run that must end before it writes anything: what the case
// changes in the copy, the options before the field's own, the exit status
// and the first error line.
struct EarlyEndCase {
    char const* name;
    std::function<void(RunFaults&)> make;
    std::vector<std::string> options;
    int status;
    std::string error;
};

// Runs every case on a fresh copy with an output detection map named (the
// loop's set-up makes it): the exit status, the first error line, no loop
// step (a first detection that the loop reaches says that it has no
// images), and every file of the directory as it was, so that no input
// changed and no output was made.
void check_early_ends(RunFaults& t, std::vector<EarlyEndCase> const& cases, std::string const& status_lines = "")
{
    for (EarlyEndCase const& c : cases) {
        SCOPED_TRACE(c.name);
        t.fresh_copy();
        c.make(t);
        std::map<std::string, std::size_t> const before = checksums(t.dir.path());
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"-odetmap", "out.map"});
        std::string const out = t.run(c.status, options);
        EXPECT_EQ(first_error_line(out), c.error) << out;
        EXPECT_FALSE(contains(out, "there are no images left to fit")) << out;
        EXPECT_TRUE(contains(out, status_lines)) << out;
        EXPECT_EQ(checksums(t.dir.path()), before) << out;
    }
}

// The third image of the lists: line 3 of the image, uncertainty and mask
// lists.
std::function<void(RunFaults&)> third_image(std::string const& image, std::string const& sigma,
                                            std::string const& mask, std::function<void(RunFaults&)> also = {})
{
    return [=](RunFaults& t) {
        for (auto const& [list, name] : {std::pair<char const*, std::string>{files::kImageList, image},
                                         {files::kSigmaList, sigma},
                                         {files::kMaskList, mask}})
            write_file(t.file(list), read_file(t.file(list)) + name + "\n");
        if (also)
            also(t);
    };
}

// A 16-bit FITS image of w x h zero pixels.
void write_short_image(std::string const& path, long w, long h)
{
    fitsfile* f = nullptr;
    int status = 0;
    long axes[2] = {w, h};
    std::vector<short> pixels(static_cast<std::size_t>(w * h), 0);
    fits_create_file(&f, ("!" + path).c_str(), &status);
    fits_create_img(f, SHORT_IMG, 2, axes, &status);
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

// Whatever the main loop would find wrong only when it came to a detection
// ends the run before the first fit, with the message and status that the
// loop gives: map lines, tiles and image numbers in every input type and in
// user mode, every image, uncertainty image and mask that the loop will read
// (opened, their headers read), rows of the table, and PRF regions that
// leave positions out. Found in review and in use: each ended the run only
// when the loop came to it (a night of fits lost for a fault in the last
// detection of a survey tile), and a gap in the PRF regions was reported
// without a position. The second detection is the one that each case
// spoils; the first lies off every image where a loop that reached it
// would say so.
TEST_F(RunFaults, FaultsTheLoopWouldFindLateEndTheRunBeforeTheFirstFit)
{
    double lx = 0, ly = 0;
    local(0, 0, &lx, &ly);
    std::vector<std::string> const second = fif_row(2, 0, lx, ly);
    auto table = [&](std::vector<std::string> const& names, std::vector<std::string> const& types,
                     std::vector<std::string> first_extra, std::vector<std::string> second_extra) {
        std::vector<std::string> first = {"1", "1e12", "20"}, next = second;
        first.insert(first.end(), first_extra.begin(), first_extra.end());
        next.insert(next.end(), second_extra.begin(), second_extra.end());
        return fwtest::table_text(names, types, {first, next});
    };
    auto detections = [=](std::string const& text) {
        return [=](RunFaults& t) { write_file(t.file(files::kDetections), text); };
    };
    auto plain = detections(table({"srcid", "x", "y"}, {"i", "r", "r"}, {}, {}));
    auto tiles = [&](std::string const& second_tile) {
        return detections(table({"srcid", "x", "y", "tileid"}, {"i", "r", "r", "i"}, {"1"}, {second_tile}));
    };
    auto map = [](char const* name, std::string const& text, std::function<void(RunFaults&)> also = {}) {
        return [=](RunFaults& t) {
            write_file(t.file(name), text);
            if (also)
                also(t);
        };
    };
    auto both = [](std::function<void(RunFaults&)> a, std::function<void(RunFaults&)> b) {
        return [=](RunFaults& t) {
            a(t);
            b(t);
        };
    };
    std::string const two_lines = "#Detection\n1,1,2,1,2\n2,1,1,3\n";
    std::vector<std::string> const detection_map = {"-itype", "detection_map", "-detmap", "det.map"};
    std::vector<std::string> const tile_map = {"-itype", "tile_map", "-tmap", "tiles.map"};
    std::vector<std::string> const user = {"-ui", "-id", fwtest::kTinyUserList, "-detmap", "det.map"};
    std::string const open_error = "ERROR: FLUXWRIGHT: couldn't open FITS file   in missing.fits";
    auto with = [](std::vector<std::string> a, std::vector<std::string> const& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::string const prf_map_head = "\\int Number_PRF = 1\n\\char PRF_Filename_1 = prf_1.fits\n"
                                     "\\int ImageX = 32\n\\int ImageY = 32\n";
    std::vector<EarlyEndCase> const cases = {
        {"blend running past the table",
         detections(table({"srcid", "x", "y", "blendid", "blend_size"}, {"i", "r", "r", "i", "i"}, {"0", "0"},
                          {"1", "2"})),
         {}, 0x49,
         "ERROR: FLUXWRIGHT: row requested is greater than the number of row in the column  in " +
             std::string(files::kDetections)},
        {"detection without a line in the detection map", both(plain, map("det.map", "#Detection\n1,1,1,1\n3,1,1,1\n")),
         {"-detmap", "det.map"}, 0x5E,
         "ERROR: FLUXWRIGHT: cannot match det_id from the detection list with the map,det_id=2 "},
        {"image number beyond the image list in a detection map",
         both(plain, map("det.map", two_lines)), detection_map, 0x5E,
         "ERROR: FLUXWRIGHT: not enough images in image list for image 3 on the map line of detection 2: the list has 2 "
         "lines"},
        {"image number beyond the image list in the image list's detection map",
         both(plain, map("det.map", two_lines)), {"-detmap", "det.map"}, 0x40,
         "ERROR: FLUXWRIGHT: the big handle doesn't have the needed image "},
        {"image of the last detection missing",
         third_image("missing.fits", sigma_name(1), mask_name(1), both(plain, map("det.map", two_lines))),
         detection_map, 104, open_error},
        {"uncertainty image of the last detection missing",
         third_image(image_name(1), "missing.fits", mask_name(1), both(plain, map("det.map", two_lines))),
         detection_map, 104, open_error},
        {"mask of the last detection missing",
         third_image(image_name(1), sigma_name(1), "missing.fits", both(plain, map("det.map", two_lines))),
         detection_map, 104, open_error},
        {"image of the last detection without an image in its first unit",
         third_image("table.fits", sigma_name(1), mask_name(1),
                     both(plain, map("det.map", two_lines,
                                     [](RunFaults& t) { write_fits_table(t.file("table.fits")); }))),
         detection_map, 213, "ERROR: FLUXWRIGHT: couldn't read the dimensions  in table.fits"},
        {"mask of the last detection of another size",
         third_image(image_name(1), sigma_name(1), "small.fits",
                     both(plain, map("det.map", two_lines,
                                     [](RunFaults& t) { write_short_image(t.file("small.fits"), 16, 16); }))),
         detection_map, 0x48, "ERROR: FLUXWRIGHT: input image and  a Mask are of different sizes  in small.fits"},
        {"tile that the tile map lacks", both(tiles("9"), map("tiles.map", "#Tile\n1,2,1,2\n")), tile_map, 0x5E,
         "ERROR: FLUXWRIGHT: cannot match tile_number from the detection list with the map,tile_number=9 "},
        {"image of the last tile missing",
         third_image("missing.fits", sigma_name(1), mask_name(1),
                     both(tiles("2"), map("tiles.map", "#Tile\n1,2,1,2\n2,1,3\n"))),
         tile_map, 104, open_error},
        {"tile of a detection-map line that the tile map lacks",
         both(plain, map("det.map", "#Detection\n1,1,2,1,2\n2,7,2,1,2\n",
                         [](RunFaults& t) { write_file(t.file("tiles.map"), "#Tile\n1,2,1,2\n"); })),
         with(tile_map, {"-detmap", "det.map"}), 0x5E,
         "ERROR: FLUXWRIGHT: cannot match tile_number from the detection list with the map,tile_number=7 "},
        {"user source without a line in the detection map", map("det.map", "#Detection\n1,1,2,1,2\n3,1,2,1,2\n"),
         user, 0x5E, "ERROR: FLUXWRIGHT: cannot match det_id from the detection list with the map,det_id=2 "},
        {"detection map one line longer than the user list",
         map("det.map", "#Detection\n1,1,2,1,2\n2,1,2,1,2\n3,1,2,1,2\n"), user, 0x49,
         "ERROR: FLUXWRIGHT: row requested is greater than the number of row in the column  in " +
             std::string(fwtest::kTinyUserList)},
        {"PRF regions that leave rows out",
         map(files::kPrfMap, prf_map_head + fwtest::table_text({"PRFNum", "NAXIS1", "NAXIS2", "PRFPos1", "PRFPos2"},
                                                               {"i", "i", "i", "i", "i"},
                                                               {{"1", "32", "4", "2", "2"}})),
         {}, 0x40, "ERROR: FLUXWRIGHT: could not find a PRF at image position (0, 4)"},
    };
    check_early_ends(*this, cases);
}

// ---------------------------------------------------------------- outputs

// An output named after a file that the run reads, by the same name, a link
// or a hard link, or after another output (by another name of the same
// path, for files not yet made), ends the run before anything is written,
// naming both files and what names each; a log named after an input goes
// to standard output. Found in use: "-badmask images.lst" wrote masks over
// the input images (exit 0, and the next run failed), and every case below
// wrote over its input or lost an output.
TEST_F(RunFaults, OutputsNamedAfterInputsOrOtherOutputsEndTheRunBeforeAnythingIsWritten)
{
    auto none = [](RunFaults&) {};
    auto write = [](char const* name, std::string const& text) {
        return [=](RunFaults& t) { write_file(t.file(name), text); };
    };
    auto clash = [](std::string const& output, std::string const& output_role, std::string const& other,
                    std::string const& other_role, char const* kind = "input") {
        return "ERROR: FLUXWRIGHT: the output " + output + " (" + output_role + ") would be written over the " +
               kind + " " + other + " (" + other_role + ") ";
    };
    std::vector<EarlyEndCase> const cases = {
        {"masks named by the image list", none, {"-badmask", files::kImageList}, 0x60,
         clash(image_name(0), "line 1 of BadMask_List", image_name(0), "line 1 of ImageListName")},
        {"results table named as the image list", none, {"-o", files::kImageList}, 0x60,
         clash(files::kImageList, "OutExtractList", files::kImageList, "ImageListName")},
        {"quality summary named by a link to the detection table",
         [](RunFaults& t) { fs::create_symlink(files::kDetections, t.file("link.tbl")); }, {"-qa", "link.tbl"},
         0x60, clash("link.tbl", "qa_Filename", files::kDetections, "InDetectList")},
        {"results table named by a hard link to an image",
         [](RunFaults& t) { fs::create_hard_link(t.file(image_name(1)), t.file("hard.fits")); },
         {"-o", "hard.fits"}, 0x60, clash("hard.fits", "OutExtractList", image_name(1), "line 2 of ImageListName")},
        {"output detection map named as the PRF map", none, {"-odetmap", files::kPrfMap}, 0x60,
         clash(files::kPrfMap, "OutDetectionMapFilename", files::kPrfMap, "PRF_Map")},
        {"bad-images map named as the PRF image", none, {"-badmap", "prf_1.fits"}, 0x60,
         clash("prf_1.fits", "BadImages_Map", "prf_1.fits", "PRF_Filename_1 of PRF_Map")},
        {"bad-images map named as a mask", none, {"-badmap", mask_name(1)}, 0x60,
         clash(mask_name(1), "BadImages_Map", mask_name(1), "line 2 of Mask_Filename_List_1")},
        {"quality summary named as an uncertainty image", none, {"-qa", sigma_name(0)}, 0x60,
         clash(sigma_name(0), "qa_Filename", sigma_name(0), "line 1 of SigmaFilenameList")},
        {"results table named as the FIF", none, {"-o", files::kFif}, 0x60,
         clash(files::kFif, "OutExtractList", files::kFif, "FIF_Filename")},
        {"output detection map named as the noise image",
         [](RunFaults& t) { fs::copy_file(t.file(sigma_name(0)), t.file("noise.fits")); },
         {"-noise", "noise.fits", "-odetmap", "noise.fits"}, 0x60,
         clash("noise.fits", "OutDetectionMapFilename", "noise.fits", "NoiseFilename")},
        {"log named as the namelist", write("run.nl", "&FLUXWRIGHT\n Fitting_Area_X = 5,\n&\n"),
         {"-n", "run.nl", "-log", "run.nl"}, 0x60, clash("run.nl", "Log_Filename", "run.nl", "namelist")},
        {"log named as the message table",
         [](RunFaults& t) {
             fs::create_directory(t.file("anc"));
             fs::copy_file(fwtest::kAncillaryDir + "/errorcodes.h", t.file("anc/errorcodes.h"));
         },
         {"-a", "anc", "-log", "anc/errorcodes.h"}, 0x60,
         clash("anc/errorcodes.h", "Log_Filename", "anc/errorcodes.h", "message table")},
        {"quality summary named as the results table, neither made yet", none, {"-o", "out.tbl", "-qa", "./out.tbl"},
         0x60, clash("./out.tbl", "qa_Filename", "out.tbl", "OutExtractList", "output")},
        {"output maps named alike in a directory",
         [](RunFaults& t) { fs::create_directory(t.file("maps")); },
         {"-odetmap", "maps/out.map", "-badmap", "maps/../maps/out.map"}, 0x60,
         clash("maps/../maps/out.map", "BadImages_Map", "maps/out.map", "OutDetectionMapFilename", "output")},
        {"mask named as the results table", write("masks_out.lst", std::string(files::kResults) + "\nbad_2.fits\n"),
         {"-badmask", "masks_out.lst"}, 0x60,
         clash(files::kResults, "line 1 of BadMask_List", files::kResults, "OutExtractList", "output")},
    };
    check_early_ends(*this, cases, "Program : Status Message: 0x0060\nOUTPUT_CLASH from Function 0x0025: FILENAME_PARAMETER\n");
}

// Outputs that cannot be made or written end the run with the message of
// the file, and no results table is left: not after a quality summary that
// failed before it, nor a table cut short. A bad point-source mask, written
// after the table, leaves it whole. What stood at a refused name is left as
// it was.
TEST_F(RunFaults, OutputsThatCannotBeWrittenEndTheRunWithoutAResultsTable)
{
    auto none = [](RunFaults&) {};
    auto directory = [](RunFaults& t) { fs::create_directory(t.file("taken")); };
    auto mask_names = [](std::string const& first) {
        return [=](RunFaults& t) {
            write_file(t.file("masks_out.lst"), first + "\nbad_2.fits\n");
            fs::create_directory(t.file("taken"));
        };
    };
    auto cannot_open = [](std::string const& name) {
        return std::vector<std::string>{"ERROR: FLUXWRIGHT: couldn't open input file  " + name + " in " + name,
                                        "CANNOT_OPEN_FILE from Function 0x000b: TEXT_FILE"};
    };
    std::string const not_created = "FITSIO_FILE_NOT_CREATED " + kFitsAccess;
    std::string const under_a_file = std::string(files::kImageList) + "/results.tbl";
    std::vector<FatalCase> const cases = {
        {"results in a missing directory", none, {"-o", "nowhere/results.tbl"}, 0x46,
         cannot_open("nowhere/results.tbl")},
        {"results under a regular file", none, {"-o", under_a_file}, 0x46, cannot_open(under_a_file)},
        {"results named as a directory", directory, {"-o", "taken"}, 0x46, cannot_open("taken")},
        {"quality summary in a missing directory", none, {"-qa", "nowhere/qa.txt"}, 0x46,
         cannot_open("nowhere/qa.txt")},
        {"detection map in a missing directory", none, {"-odetmap", "nowhere/out.map"}, 0x46,
         cannot_open("nowhere/out.map")},
        {"detection map named as a directory", directory, {"-odetmap", "taken"}, 0x46, cannot_open("taken")},
        {"bad-images map in a missing directory", none, {"-badmap", "nowhere/bad.map"}, 0x46,
         cannot_open("nowhere/bad.map")},
        {"mask in a missing directory", mask_names("nowhere/bad_1.fits"), {"-badmask", "masks_out.lst"}, 105,
         {"ERROR: FLUXWRIGHT: couldn't open FITS file   in nowhere/bad_1.fits", not_created}, true},
        {"mask named as a directory", mask_names("taken"), {"-badmask", "masks_out.lst"}, 105,
         {"ERROR: FLUXWRIGHT: couldn't open FITS file   in taken", not_created}, true},
    };
    check_fatal_cases(*this, cases, [this] {
        if (fs::exists(file("taken"))) {
            EXPECT_TRUE(fs::is_directory(file("taken")));
        }
    });
}

// A results table or quality summary that cannot be made is found before
// the fitting (the detection map that the fitting writes is not made), with
// the message of the file: a name in a missing directory, or a link that
// leads there (the link stays). Found in review: it was found only after
// every fit, which the run then lost.
TEST_F(RunFaults, OutputsThatCannotBeMadeAreFoundBeforeTheFitting)
{
    for (char const* option : {"-o", "-qa"}) {
        for (std::string const name : {"nowhere/out.tbl", "linked.tbl"}) {
            SCOPED_TRACE(std::string(option) + " " + name);
            fresh_copy();
            fs::create_symlink("nowhere/out.tbl", file("linked.tbl"));
            std::string const out = run(0x46, {option, name, "-odetmap", "out.map"});
            EXPECT_TRUE(has_line(out, "ERROR: FLUXWRIGHT: couldn't open input file  " + name + " in " + name))
                << out;
            EXPECT_FALSE(fs::exists(file("out.map"))) << out;
            EXPECT_FALSE(fs::exists(file(files::kResults)));
            EXPECT_TRUE(fs::is_symlink(file("linked.tbl")));
        }
    }
}

// A results table that the disk cannot take in full is removed: a table cut
// short could pass for a whole one. (A file-size limit plays the full disk;
// the log goes to a device, which the limit does not reach.)
TEST_F(RunFaults, ResultsTableCutShortIsRemoved)
{
    fresh_copy();
    std::string const out = run(0x58, {"-log", "/dev/null"}, limit_file_size);
    EXPECT_TRUE(has_line(out, "ERROR: FLUXWRIGHT: couldn't write file  in results.tbl")) << out;
    EXPECT_FALSE(fs::exists(file(files::kResults)));
}

// Outputs named by a link or a FIFO go where those lead, and nothing at the
// name is lost. Found in review: the check made before the fitting removed
// a link that led to a file not yet made (leaving an empty file at its
// target), took the reader of a FIFO, so that the run then waited forever
// to open it, and a table cut short through a link removed the link and
// left its target cut short.
TEST_F(RunFaults, OutputsNamedByLinksAndFifosGoWhereTheyLead)
{
    {
        SCOPED_TRACE("link to a file not yet made");
        fresh_copy();
        fs::create_symlink("target.tbl", file(files::kResults));
        std::string const out = run(0);
        EXPECT_TRUE(fs::is_symlink(file(files::kResults))) << out;
        EXPECT_EQ(data_rows(file("target.tbl")).size(), 2u) << out;
    }
    {
        SCOPED_TRACE("FIFO with a reader");
        fresh_copy();
        ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0666), 0);
        std::string received;
        std::thread reader([&] { received = read_file(file("fifo")); });
        std::string const out = run(0, {"-qa", "fifo"});
        // A reader still waiting (the run never opened the FIFO) gets its end.
        int const fd = ::open(file("fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        reader.join();
        EXPECT_TRUE(contains(received, "TotalNPointSource 2\n")) << out;
    }
    {
        SCOPED_TRACE("table cut short through a link");
        fresh_copy();
        fs::create_symlink("target.tbl", file(files::kResults));
        std::string const out = run(0x58, {"-log", "/dev/null"}, limit_file_size);
        EXPECT_TRUE(has_line(out, "ERROR: FLUXWRIGHT: couldn't write file  in results.tbl")) << out;
        EXPECT_TRUE(fs::is_symlink(file(files::kResults)));
        EXPECT_FALSE(fs::exists(file("target.tbl")));
    }
}

// A limit of two million sources a detection costs no memory until fits
// reach it: the run ends normally within an address-space limit that plays
// a small machine, with its whole table, and the quality summary has records
// for the numbers of sources reached only (issue 27: the rows and records
// for the limit were made at the start; this run ended with "memory
// allocation failed" and a limit of ten million was killed). The
// sanitizer's own reservations do not fit in such a limit.
TEST_F(RunFaults, HugeLimitOfSourcesCostsNoMemoryUntilReached)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's reservations do not fit in the limit";
#endif
    fresh_copy();
    std::string const out = run(0, {"-max", "2000000"}, [] {
        rlim_t const bytes = rlim_t{1200} << 20;
        struct rlimit const limit = {bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            std::abort();
    });
    expect_normal_end(out);
    EXPECT_EQ(results_of(file(files::kResults)).size(), 2u);
    EXPECT_TRUE(contains(out, " Number of other detections failed to resolve into 1 point sources = ")) << out;
    EXPECT_FALSE(contains(out, "resolve into 3 point sources")) << out;
}

// Outputs named after a full device (a copy of /dev/full made in the run's
// directory, so that a fault cannot touch the system's own): a text output
// fails with its lost write, a mask is refused, the device is kept (the FITS
// library would remove it to create the mask in its place), and no results
// table is left.
TEST_F(RunFaults, OutputsNamedAfterAFullDeviceEndTheRunAndKeepTheDevice)
{
    fresh_copy();
    if (::mknod(file("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    auto device = [](RunFaults& t) {
        if (!fs::exists(t.file("full")) && ::mknod(t.file("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
            ADD_FAILURE() << "cannot make the device node again";
        write_file(t.file("masks_out.lst"), "full\nbad_2.fits\n");
    };
    auto lost = [](char const* group) {
        return std::vector<std::string>{"ERROR: FLUXWRIGHT: couldn't write file  in full",
                                        std::string("CANNOT_WRITE_FILE from Function ") + group};
    };
    std::vector<FatalCase> const cases = {
        {"results table", device, {"-o", "full"}, 0x58, lost("0x0033: TABLE_OUTPUT_GENERAL")},
        {"quality summary", device, {"-qa", "full"}, 0x58, lost("0x0044: TEXT_FILE_LINES")},
        {"detection map", device, {"-odetmap", "full"}, 0x58, lost("0x000b: TEXT_FILE")},
        {"mask", device, {"-badmask", "masks_out.lst"}, 105,
         {"ERROR: FLUXWRIGHT: couldn't open FITS file   in full", "FITSIO_FILE_NOT_CREATED " + kFitsAccess}, true},
    };
    check_fatal_cases(*this, cases, [this] {
        struct stat st;
        ASSERT_EQ(::stat(file("full").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    });
}

// True when a user other than the owner (and outside the group) can reach
// the path: every directory above it searchable, the path itself with the
// permissions `need`.
bool others_reach(fs::path const& path, fs::perms need)
{
    std::error_code ec;
    for (fs::path p = fs::absolute(path).parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
        if ((fs::status(p, ec).permissions() & fs::perms::others_exec) == fs::perms::none)
            return false;
    return (fs::status(path, ec).permissions() & need) == need;
}

// An output directory without write permission: the results table cannot
// be created there. Root writes anywhere, so a run as root drops to the
// user nobody first, for whom the field is made readable and the directory
// is not writable.
TEST_F(RunFaults, ResultsInADirectoryWithoutWritePermissionEndTheRun)
{
    fresh_copy();
    bool const root = ::geteuid() == 0;
    struct passwd entry;
    struct passwd* nobody = nullptr;
    std::vector<char> text(16384);
    if (::getpwnam_r("nobody", &entry, text.data(), text.size(), &nobody) != 0)
        nobody = nullptr;
    fs::perms const read = fs::perms::others_read, run_it = fs::perms::others_exec;
    if (root && (!nobody || !others_reach(FW_PROGRAM, run_it) ||
                 !others_reach(fwtest::kAncillaryDir + "/errorcodes.h", read) || !others_reach(fs::path(dir.path()).parent_path(), run_it)))
        GTEST_SKIP() << "running as root, and the user nobody cannot run the program on the field here";
    uid_t const uid = root ? nobody->pw_uid : 0;
    gid_t const gid = root ? nobody->pw_gid : 0;
    if (root) {
        fs::permissions(dir.path(), fs::perms::others_read | run_it, fs::perm_options::add);
        for (auto const& entry : fs::recursive_directory_iterator(dir.path()))
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms::others_read | run_it : read,
                            fs::perm_options::add);
    }
    fs::create_directory(file("locked"));
    fs::permissions(file("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | run_it);
    std::string const out = run(0x46, {"-o", "locked/results.tbl"}, [=] {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            std::abort();
    });
    EXPECT_TRUE(has_line(out, "ERROR: FLUXWRIGHT: couldn't open input file  locked/results.tbl in locked/results.tbl"))
        << out;
    EXPECT_TRUE(fs::is_empty(file("locked")));
}

} // namespace
