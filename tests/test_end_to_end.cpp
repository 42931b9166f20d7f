// The program from end to end, as a user runs it: small fields of a few
// stars with known positions and fluxes on dithered images (TAN and
// TAN-SIP), one run per input type and mode, the results table read back
// and checked against the truth within the noise, the other outputs (output
// detection map, bad-images map, bad point-source masks) read back, the
// log's closing block and the exit status; the failure rows, and the fatal
// input errors with their exact lines.

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "field_generator.h"
#include "field_score.h"
#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "tiny_run.h"

using fwtest::read_file;
using fwtest::table_text;
using fwtest::TempDir;
using fwtest::write_file;

namespace {

namespace files = fieldkit::files;

using fwtest::contains;

// True when `line` stands in `text` as a whole line.
bool has_line(std::string const& text, std::string const& line)
{
    return text.compare(0, line.size() + 1, line + "\n") == 0 || contains(text, "\n" + line + "\n");
}

std::string fixed(double v, char const* format = "%.2f")
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// A star of a field: FIF position (FITS pixels) and flux.
struct Star {
    double x, y, flux;
};

// How the images of a field are made.
struct Imaging {
    int images = 3;
    bool sip = false;
    std::uint64_t seed = 11;
};

constexpr int kFitBox = 7;
constexpr int kOversample = 5;
constexpr int kImageSize = 48;

// One row of the results table.
struct Row {
    int srcid = 0, detid = 0, n_ps = 0, status = 0, depth = 0, badim = -1;
    double x = 0, dx = 0, y = 0, dy = 0, flux = 0, dflux = 0, chi2 = 0;
    std::string deblend;
};

// A run directory: the field generator writes the geometry (the images'
// TAN or TAN-SIP headers, their uncertainty images and masks, the PRF of a
// Gaussian PSF, the FIF and the lists); the images are then drawn anew with
// the stars of the test, each through the true PSF integrated over the
// pixel, plus Gaussian noise of the image's uncertainty.
class Field {
public:
    Field(std::vector<Star> stars, Imaging setup = {}) : stars_(std::move(stars))
    {
        fieldkit::FieldOptions o;
        o.seed = setup.seed;
        o.stars = 1;
        o.images = setup.images;
        o.width = o.height = kImageSize;
        o.prf_grid = 1;
        o.psf = fieldkit::PsfKind::Gaussian;
        o.sip = setup.sip;
        o.sip_order = 2;
        o.sip_strength = 1.0;
        o.dither = 3.0;
        o.oversample = kOversample;
        o.prf_extent = 11;
        o.fit_box = kFitBox;
        o.bad_fraction = o.nan_fraction = 0.0;
        std::string error;
        EXPECT_TRUE(fieldkit::generate_field(o, dir_.path(), &error)) << error;
        EXPECT_TRUE(fieldkit::load_truth(dir_.path(), &truth_, &error)) << error;
        fwtest::reset_globals();
        truth_.stars.clear();
        for (std::size_t k = 0; k < stars_.size(); ++k) {
            fieldkit::TruthStar t;
            t.srcid = static_cast<int>(k) + 1;
            t.x = stars_[k].x;
            t.y = stars_[k].y;
            t.flux = stars_[k].flux;
            truth_.fif.linear_to_sky(t.x, t.y, &t.ra, &t.dec);
            truth_.stars.push_back(t);
        }
        fieldkit::Rng rng(setup.seed * 7919 + 1);
        pixels_.resize(truth_.images.size());
        for (std::size_t i = 0; i < truth_.images.size(); ++i)
            draw_image(static_cast<int>(i), rng);
    }

    std::string const& path() const { return dir_.path(); }
    TempDir const& dir() const { return dir_; }
    std::string file(std::string const& name) const { return dir_.file(name); }
    void write(std::string const& name, std::string const& text) const { write_file(file(name), text); }
    fieldkit::FieldTruth const& truth() const { return truth_; }
    fieldkit::TruthStar const& star(int k) const { return truth_.stars[static_cast<std::size_t>(k)]; }
    int images() const { return static_cast<int>(truth_.images.size()); }

    // The 0-based local position of star k in image i.
    void local(int k, int i, double* lx, double* ly) const
    {
        EXPECT_TRUE(truth_.images[static_cast<std::size_t>(i)].frame.sky_to_local(star(k).ra, star(k).dec, lx, ly));
    }
    // The sky position of a FIF position.
    void sky(double x, double y, double* ra, double* dec) const { truth_.fif.linear_to_sky(x, y, ra, dec); }

    // Adds `value` to a few pixels of image i next to star k (an unmasked
    // cosmic-ray hit) and writes the image again.
    void hit(int k, int i, double value)
    {
        double lx = 0, ly = 0;
        local(k, i, &lx, &ly);
        std::vector<float>& p = pixels_[static_cast<std::size_t>(i)];
        for (int dy = 0; dy <= 1; ++dy)
            for (int dx = 0; dx <= 1; ++dx)
                p[static_cast<std::size_t>(static_cast<int>(ly) + dy) * kImageSize + static_cast<int>(lx) + dx] +=
                    static_cast<float>(value);
        write_pixels(i);
    }

    // The 1-based image-list names of the images.
    std::string image_name(int i) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "image_%02d.fits", i + 1);
        return name;
    }

    // Writes the PSF of the field as an oversampled PSF image and its map
    // table, for a run in PSF mode.
    void write_psf(std::string const& name, std::string const& map)
    {
        int const n = 11 * kOversample; // odd: the PSF's centre is sample n / 2
        fieldkit::Psf const psf = truth_.psf.region_psf(0);
        std::vector<float> samples(static_cast<std::size_t>(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                double const x0 = (x - n / 2 - 0.5) / kOversample, y0 = (y - n / 2 - 0.5) / kOversample;
                samples[static_cast<std::size_t>(y) * n + x] =
                    static_cast<float>(psf.box_flux(x0, x0 + 1.0 / kOversample, y0, y0 + 1.0 / kOversample));
            }
        write_fits(file(name), n, n, samples);
        write(map, "\\int Number_PSF = 1\n\\char PSF_Filename_1 = " + name + "\n\\int ImageX = " +
                       std::to_string(kImageSize) + "\n\\int ImageY = " + std::to_string(kImageSize) + "\n" +
                       table_text({"PRFNum", "NAXIS1", "NAXIS2", "PRFPos1", "PRFPos2"}, {"i", "i", "i", "i", "i"},
                                  {{"1", std::to_string(kImageSize), std::to_string(kImageSize), "1", "1"}}));
    }

private:
    TempDir dir_;
    std::vector<Star> stars_;
    fieldkit::FieldTruth truth_;
    std::vector<std::vector<float>> pixels_;

    void draw_image(int i, fieldkit::Rng& rng)
    {
        fieldkit::ImageWeights const& image = truth_.images[static_cast<std::size_t>(i)];
        double const noise = 1.0 / std::sqrt(image.weight[0]);
        std::vector<double> sum(static_cast<std::size_t>(kImageSize) * kImageSize, 0.0);
        for (int k = 0; k < static_cast<int>(stars_.size()); ++k) {
            double lx = 0, ly = 0;
            local(k, i, &lx, &ly);
            fieldkit::Psf const psf = truth_.psf.region_psf(0);
            for (int qy = 0; qy < kImageSize; ++qy)
                for (int qx = 0; qx < kImageSize; ++qx)
                    if (std::fabs(qx + 0.5 - lx) < psf.reach() && std::fabs(qy + 0.5 - ly) < psf.reach())
                        sum[static_cast<std::size_t>(qy) * kImageSize + qx] +=
                            star(k).flux * psf.pixel_flux(qx, qy, lx, ly);
        }
        std::vector<float>& p = pixels_[static_cast<std::size_t>(i)];
        p.resize(sum.size());
        for (std::size_t q = 0; q < sum.size(); ++q)
            p[q] = static_cast<float>(sum[q] + noise * rng.normal());
        write_pixels(i);
    }

    void write_pixels(int i)
    {
        fitsfile* f = nullptr;
        int status = 0;
        std::string const path = file(image_name(i));
        fits_open_file(&f, path.c_str(), READWRITE, &status);
        std::vector<float>& p = pixels_[static_cast<std::size_t>(i)];
        fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(p.size()), p.data(), &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0) << path;
    }

    static void write_fits(std::string const& path, int nx, int ny, std::vector<float>& data)
    {
        fitsfile* f = nullptr;
        int status = 0;
        std::string const name = "!" + path;
        fits_create_file(&f, name.c_str(), &status);
        long axes[2] = {nx, ny};
        fits_create_img(f, FLOAT_IMG, 2, axes, &status);
        fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(data.size()), data.data(), &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0) << path;
    }
};

// The options of a run on a field with the given input type; options given
// before them win (the first occurrence of a flag counts). A fit that
// reaches the chi-squared threshold goes on until it converges, so that
// the measured values are as good as the noise allows.
std::vector<std::string> run_options(std::string const& input_type, std::vector<std::string> first = {})
{
    std::vector<std::string> const rest = {
        "-itype", input_type, "-i", files::kImageList, "-sigma", files::kSigmaList, "-nmask", "1", "-m1",
        files::kMaskList, "-mv1", "1", "-id", "detections.tbl", "-o", "results.tbl", "-prfi", files::kPrfMap,
        "-fif", files::kFif, "-prfXre", std::to_string(kOversample), "-prfYre", std::to_string(kOversample),
        "-fitx", std::to_string(kFitBox), "-fity", std::to_string(kFitBox), "-max", "1", "-chi", "2",
        "-minftol", "1e-9", "-nmaxsuc", "20000", "-minftolsuc", "1e-9", "-a", fwtest::kAncillaryDir};
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Runs the program in the field's directory; expects it to end with
// `status` and returns its standard output.
std::string run(Field const& field, int status, std::vector<std::string> const& args,
                char const* file = __builtin_FILE(), int at = __builtin_LINE())
{
    return fwtest::expect_run_end(status, "", [&] { fwtest::exec_program(field.dir(), args); }, file, at);
}

// Checks that a normal run's output ends with the closing block of a normal
// run.
void expect_normal_end(std::string const& out)
{
    EXPECT_TRUE(fwtest::is_closing_block(fwtest::from_last_line(out, "Ran fluxwright Program"), fwtest::kNormalStatus))
        << out;
}

// A detection table of srcid, x, y (and more columns when given) with one
// row per entry of `rows`.
std::string detections(std::vector<std::vector<std::string>> const& rows,
                       std::vector<std::string> names = {"srcid", "x", "y"},
                       std::vector<std::string> types = {"i", "r", "r"})
{
    return table_text(names, types, rows);
}

// A detection row near the true position of star k (starting points a
// quarter pixel off, exactly representable).
std::vector<std::string> row_near(Field const& field, int id, int k)
{
    return {std::to_string(id), fixed(std::round(field.star(k).x * 4) / 4 + 0.25),
            fixed(std::round(field.star(k).y * 4) / 4 - 0.25)};
}

// The rows of the results table, read with the program's table reader.
std::vector<Row> results(Field const& field)
{
    std::vector<Row> rows;
    std::string const path = field.file("results.tbl");
    TableInputList table(path.c_str(), 0, 0, nullptr);
    EXPECT_EQ(table.Open("r"), 0) << path;
    table.CountAndAllocate();
    table.ReadData();
    auto real = [&](char const* label, int r) { return static_cast<double>(table.fget(table.HaveColumn(label), r)); };
    auto integer = [&](char const* label, int r) { return table.iget(table.HaveColumn(label), r); };
    for (int r = 0; r < table.getNumberRows(); ++r) {
        Row row;
        row.srcid = integer("srcid", r);
        row.detid = integer("detid", r);
        row.n_ps = integer("N_PS", r);
        row.status = integer("status", r);
        row.depth = integer("depth", r);
        if (table.HaveColumn("badim") >= 0)
            row.badim = integer("badim", r);
        row.x = real("x", r);
        row.dx = real("delta_x", r);
        row.y = real("y", r);
        row.dy = real("delta_y", r);
        row.flux = real("flux", r);
        row.dflux = real("delta_flux", r);
        row.chi2 = real("chi2/dof", r);
        string text = {}; // the reader copies a whole text cell
        table.sget(text, table.HaveColumn("deblend"), r);
        row.deblend = text;
        rows.push_back(row);
    }
    fwtest::reset_globals();
    return rows;
}

// The best uncertainties that the noise allows for star k (the Cramer-Rao
// bound of the field) over the given images (0-based; all when none given).
fieldkit::Bound bound(Field const& field, int k, std::vector<int> const& images = {})
{
    fieldkit::FieldTruth truth = field.truth();
    if (!images.empty()) {
        truth.images.clear();
        for (int i : images)
            truth.images.push_back(field.truth().images[static_cast<std::size_t>(i)]);
    }
    return fieldkit::cramer_rao(truth, field.star(k));
}

// Checks a fitted row against star k: position and flux within five times
// the bound over the images the fit used, and the reported uncertainties
// close to that bound.
void expect_measures(Field const& field, Row const& row, int k, std::vector<int> const& images = {})
{
    SCOPED_TRACE("star " + std::to_string(k + 1));
    fieldkit::Bound const b = bound(field, k, images);
    ASSERT_TRUE(b.sx > 0 && b.sflux > 0);
    EXPECT_NEAR(row.x, field.star(k).x, 5 * b.sx);
    EXPECT_NEAR(row.y, field.star(k).y, 5 * b.sy);
    EXPECT_NEAR(row.flux, field.star(k).flux, 5 * b.sflux);
    for (double ratio : {row.dx / b.sx, row.dy / b.sy, row.dflux / b.sflux}) {
        EXPECT_GT(ratio, 0.6);
        EXPECT_LT(ratio, 1.6);
    }
}

// Checks a row of a source fitted together with close neighbours against
// star k: within five times its reported uncertainties, which a blend can
// only raise above the isolated star's bound.
void expect_measures_in_blend(Field const& field, Row const& row, int k)
{
    SCOPED_TRACE("star " + std::to_string(k + 1) + " in a blend");
    fieldkit::Bound const b = bound(field, k);
    EXPECT_NEAR(row.x, field.star(k).x, 5 * row.dx);
    EXPECT_NEAR(row.y, field.star(k).y, 5 * row.dy);
    EXPECT_NEAR(row.flux, field.star(k).flux, 5 * row.dflux);
    for (double ratio : {row.dx / b.sx, row.dy / b.sy, row.dflux / b.sflux}) {
        EXPECT_GT(ratio, 0.6);
        EXPECT_LT(ratio, 6.0);
    }
}

// A failure row: the start position kept, the marker -9.99 in every
// measured value, no images.
void expect_failure_row(Row const& row, int detid, double x, double y)
{
    EXPECT_EQ(row.detid, detid);
    EXPECT_FLOAT_EQ(row.x, x);
    EXPECT_FLOAT_EQ(row.y, y);
    for (double v : {row.dx, row.dy, row.flux, row.dflux, row.chi2})
        EXPECT_FLOAT_EQ(v, -9.99);
    EXPECT_EQ(row.status, 0);
    EXPECT_EQ(row.depth, 0);
}

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The three stars of the plain fields, well inside every image.
std::vector<Star> three_stars()
{
    return {{40.3, 41.7, 600.0}, {53.8, 47.2, 250.0}, {46.1, 56.4, 1200.0}};
}

// ---------------------------------------------------------------- image list

// Every image of the list is offered to every detection: with TAN and with
// TAN-SIP headers each star is measured within its noise on all images; a
// detection outside every image gives the two warning lines and a failure
// row, and the run goes on.
TEST(EndToEnd, ImageListMeasuresEveryStarAndRecordsADetectionOutsideTheImages)
{
    for (bool sip : {false, true}) {
        SCOPED_TRACE(sip ? "TAN-SIP" : "TAN");
        Field field(three_stars(), Imaging{3, sip, sip ? 21u : 11u});
        field.write("detections.tbl", detections({row_near(field, 1, 0), row_near(field, 2, 1),
                                                  {"99", "-300.00", "-250.00"}, row_near(field, 3, 2)}));
        std::string const out = run(field, 0, run_options("image_list", {"-odetmap", "out.map"}));
        EXPECT_TRUE(has_line(out, "WARNING: there are no images left to fit for detection # 99")) << out;
        EXPECT_TRUE(has_line(out, "with the pixel coordinates: -300.000000 -250.000000")) << out;
        expect_normal_end(out);

        std::vector<Row> const rows = results(field);
        ASSERT_EQ(rows.size(), 4u);
        int const star_of_row[] = {0, 1, -1, 2};
        for (int r = 0; r < 4; ++r) {
            Row const& row = rows[static_cast<std::size_t>(r)];
            EXPECT_EQ(row.srcid, r + 1);
            if (star_of_row[r] < 0) {
                expect_failure_row(row, 99, -300.0, -250.0);
                continue;
            }
            EXPECT_EQ(row.detid, star_of_row[r] + 1);
            EXPECT_EQ(row.n_ps, 1);
            EXPECT_EQ(row.status, 1);
            EXPECT_EQ(row.depth, 3);
            EXPECT_EQ(row.deblend, "N");
            expect_measures(field, row, star_of_row[r]);
        }

        // The output detection map: the parameters, the header, then one
        // line per fitted source with its start position, tile 1 and the
        // images used; nothing for the detection without images.
        std::vector<std::string> const map = lines_of(read_file(field.file("out.map")));
        std::vector<std::string> const expected = {
            " ImageListName = images.lst",
            " N_Edge = 0",
            "Detection#,BlendSize,DetectionX,DetectionY,Tile#,#Images,Image_indices",
            "1," + std::string("1,") + fixed(std::round(field.star(0).x * 4) / 4 + 0.25, "%f") + "," +
                fixed(std::round(field.star(0).y * 4) / 4 - 0.25, "%f") + ",1,3,1,2,3",
        };
        ASSERT_EQ(map.size(), 6u) << read_file(field.file("out.map"));
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(map[i], expected[i]);
        EXPECT_EQ(map[4].substr(0, 4), "2,1,");
        EXPECT_EQ(map[5].substr(0, 4), "3,1,");
    }
}

// The start of the output detection map line of detection `id` with the
// start position of star k's row (row_near) and its tile.
std::string map_line_start(Field const& field, int id, int blend, int k, int tile)
{
    return std::to_string(id) + "," + std::to_string(blend) + "," +
           fixed(std::round(field.star(k).x * 4) / 4 + 0.25, "%f") + "," +
           fixed(std::round(field.star(k).y * 4) / 4 - 0.25, "%f") + "," + std::to_string(tile) + ",";
}

// The data lines of an output detection map (after its header line).
std::vector<std::string> map_lines(Field const& field, std::string const& name)
{
    std::vector<std::string> lines = lines_of(read_file(field.file(name)));
    auto header = std::find(lines.begin(), lines.end(),
                            "Detection#,BlendSize,DetectionX,DetectionY,Tile#,#Images,Image_indices");
    EXPECT_NE(header, lines.end());
    return header == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(header + 1, lines.end());
}

// ------------------------------------------------------ detection and tile maps

// A detection map names the images of every detection. It is used with
// input type detection_map, and whenever it is named and opens: with
// image_list (the images borrowed from the whole list) and with tile_map
// (borrowed from the tile; no tileid column needed). Each star is measured
// on its own images only. The map's last line, without its newline, counts.
TEST(EndToEnd, DetectionMapChoosesTheImagesOfEveryDetection)
{
    Field field(three_stars(), Imaging{4, true, 31});
    field.write("detections.tbl", detections({row_near(field, 1, 0), row_near(field, 2, 1), row_near(field, 3, 2)}));
    field.write("det.map", "# images of every detection\n#Detection\n1,1,2,1,3\n2,1,4,1,2,3,4\n3,1,1,4");
    field.write("tiles.map", "#Tile\n1,4,1,2,3,4\n");
    std::vector<std::vector<int>> const used = {{0, 2}, {0, 1, 2, 3}, {3}};
    for (char const* type : {"detection_map", "image_list", "tile_map"}) {
        SCOPED_TRACE(type);
        std::filesystem::remove(field.file("results.tbl"));
        std::string const out =
            run(field, 0, run_options(type, {"-detmap", "det.map", "-tmap", "tiles.map", "-odetmap", "out.map"}));
        expect_normal_end(out);
        EXPECT_FALSE(contains(out, "WARNING")) << out;
        std::vector<Row> const rows = results(field);
        ASSERT_EQ(rows.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            Row const& row = rows[static_cast<std::size_t>(k)];
            EXPECT_EQ(row.detid, k + 1);
            EXPECT_EQ(row.depth, static_cast<int>(used[static_cast<std::size_t>(k)].size()));
            EXPECT_EQ(row.status, 1);
            expect_measures(field, row, k, used[static_cast<std::size_t>(k)]);
        }
        std::vector<std::string> const lines = map_lines(field, "out.map");
        std::vector<std::string> const expected = {map_line_start(field, 1, 1, 0, 1) + "2,1,3",
                                                   map_line_start(field, 2, 1, 1, 1) + "4,1,2,3,4",
                                                   map_line_start(field, 3, 1, 2, 1) + "1,4"};
        EXPECT_EQ(lines, expected);
    }

    // A map of fewer lines than the table has rows: the warning, and the
    // loop runs over the map's lines.
    field.write("short.map", "#Detection\n1,1,2,1,3\n2,1,1,2\n");
    std::string const out = run(field, 0, run_options("detection_map", {"-detmap", "short.map"}));
    EXPECT_TRUE(has_line(out, "WARNING: the detection map has 2 lines and the detection table 3 rows")) << out;
    expect_normal_end(out);
    std::vector<Row> const rows = results(field);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].detid, 2);
    EXPECT_EQ(rows[1].depth, 1);

    // With image_list, a named detection map that does not exist ends the
    // run before any fit, as with detection_map (issue 27: it was left out
    // without a word, every image used).
    std::filesystem::remove(field.file("results.tbl"));
    std::string const without = run(field, 0x46, run_options("image_list", {"-detmap", "missing.map"}));
    EXPECT_TRUE(has_line(without, "ERROR: FLUXWRIGHT: couldn't open input file  missing.map in missing.map"))
        << without;
    EXPECT_FALSE(std::filesystem::exists(field.file("results.tbl")));
}

// A tile map with a tileid column: every detection is fitted on the
// images of its tile, consecutive rows of a tile reusing them.
TEST(EndToEnd, TileMapGivesEveryDetectionTheImagesOfItsTile)
{
    Field field(three_stars(), Imaging{4, false, 41});
    std::vector<std::vector<std::string>> rows;
    int const tile_of_row[] = {1, 1, 2};
    for (int k = 0; k < 3; ++k) {
        std::vector<std::string> row = row_near(field, k + 1, k);
        row.push_back(std::to_string(tile_of_row[k]));
        rows.push_back(row);
    }
    field.write("detections.tbl", detections(rows, {"srcid", "x", "y", "tileid"}, {"i", "r", "r", "i"}));
    field.write("tiles.map", "# the tiles of a test field\n#Tile\n1,2,1,2\n2,2,3,4\n");
    std::string const out = run(field, 0, run_options("tile_map", {"-tmap", "tiles.map", "-odetmap", "out.map"}));
    expect_normal_end(out);
    std::vector<Row> const got = results(field);
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::vector<int>> const used = {{0, 1}, {0, 1}, {2, 3}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(got[static_cast<std::size_t>(k)].depth, 2);
        expect_measures(field, got[static_cast<std::size_t>(k)], k, used[static_cast<std::size_t>(k)]);
    }
    std::vector<std::string> const expected = {map_line_start(field, 1, 1, 0, 1) + "2,1,2",
                                               map_line_start(field, 2, 1, 1, 1) + "2,1,2",
                                               map_line_start(field, 3, 1, 2, 2) + "2,3,4"};
    EXPECT_EQ(map_lines(field, "out.map"), expected);
    EXPECT_TRUE(contains(read_file(field.file("out.map")), " TileMapFilename = tiles.map\n"));
}

// Images are read as seldom as the maps allow: a tile's images once while
// its detections follow each other; with a detection map too, the
// detections borrowing them from the tile instead of reading them again.
TEST(EndToEnd, TileImagesAreReadOncePerTile)
{
    Field field(three_stars(), Imaging{4, false, 43});
    std::vector<std::vector<std::string>> rows;
    for (int k = 0; k < 3; ++k) {
        std::vector<std::string> row = row_near(field, k + 1, k);
        row.push_back(k < 2 ? "1" : "2");
        rows.push_back(row);
    }
    field.write("detections.tbl", detections(rows, {"srcid", "x", "y", "tileid"}, {"i", "r", "r", "i"}));
    field.write("two_tiles.map", "#Tile\n1,2,1,2\n2,2,3,4\n");
    field.write("one_tile.map", "#Tile\n1,4,1,2,3,4\n");
    field.write("det.map", "#Detection\n1,1,2,1,2\n2,1,2,3,4\n3,1,2,1,2\n");
    struct Case {
        char const* name;
        std::vector<std::string> options;
    } const cases[] = {
        {"tile map", {"-tmap", "two_tiles.map"}},
        {"tile map and detection map", {"-tmap", "one_tile.map", "-detmap", "det.map"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.options;
        options.push_back("-v");
        std::string const out = run(field, 0, run_options("tile_map", options));
        std::size_t reads = 0;
        for (std::string const& line : lines_of(out))
            reads += line.compare(0, 32, "FLUXWRIGHT: read image in image_") == 0;
        EXPECT_EQ(reads, 4u) << out;
        std::vector<Row> const got = results(field);
        ASSERT_EQ(got.size(), 3u);
        for (Row const& row : got)
            EXPECT_EQ(row.depth, 2);
    }
}

// ------------------------------------------------------------- PRF and PSF

// In PSF mode the model makes its PRFs from an oversampled PSF image: the
// stars are measured as well as with the PRF images.
TEST(EndToEnd, PsfModeMeasuresEveryStar)
{
    Field field(three_stars(), Imaging{3, true, 51});
    field.write_psf("psf_1.fits", "psf_map.tbl");
    field.write("detections.tbl", detections({row_near(field, 1, 0), row_near(field, 2, 1), row_near(field, 3, 2)}));
    std::string const out =
        run(field, 0, run_options("image_list", {"-mode", "psf_mode", "-psfi", "psf_map.tbl"}));
    expect_normal_end(out);
    EXPECT_TRUE(contains(out, " Mode = psf_mode\n")) << out;
    EXPECT_TRUE(contains(out, " PSF_Filename_1 = psf_1.fits\n")) << out;
    std::vector<Row> const rows = results(field);
    ASSERT_EQ(rows.size(), 3u);
    for (int k = 0; k < 3; ++k)
        expect_measures(field, rows[static_cast<std::size_t>(k)], k);
}

// ---------------------------------------------------------------- deblending

// Rows that the table marks as one blend are fitted together (passive
// deblending, status "P"); the next row is fitted alone.
TEST(EndToEnd, BlendOfTheDetectionTableIsFittedTogether)
{
    Field field({{44.0, 46.5, 500.0}, {47.0, 47.75, 350.0}, {50.0, 57.0, 400.0}}, Imaging{3, true, 61});
    std::vector<std::vector<std::string>> rows;
    char const* const blend[][2] = {{"1", "2"}, {"1", "2"}, {"0", "0"}};
    for (int k = 0; k < 3; ++k) {
        std::vector<std::string> row = row_near(field, k + 1, k);
        row.insert(row.end(), {blend[k][0], blend[k][1]});
        rows.push_back(row);
    }
    field.write("detections.tbl",
                detections(rows, {"srcid", "x", "y", "blendid", "blend_size"}, {"i", "r", "r", "i", "i"}));
    std::string const out = run(field, 0, run_options("image_list", {"-max", "2", "-odetmap", "out.map"}));
    expect_normal_end(out);
    std::vector<Row> const got = results(field);
    ASSERT_EQ(got.size(), 3u);
    for (int k = 0; k < 2; ++k) {
        Row const& row = got[static_cast<std::size_t>(k)];
        EXPECT_EQ(row.detid, k + 1);
        EXPECT_EQ(row.n_ps, 2);
        EXPECT_EQ(row.deblend, "P");
        EXPECT_EQ(row.status, 1);
        expect_measures_in_blend(field, row, k);
    }
    EXPECT_EQ(got[2].n_ps, 1);
    EXPECT_EQ(got[2].deblend, "N");
    expect_measures(field, got[2], 2);
    EXPECT_TRUE(contains(read_file(field.file("results.tbl")), "|ps_chi2/dof")) << "the blend column is shown";
    std::vector<std::string> const expected = {map_line_start(field, 1, 2, 0, 1) + "3,1,2,3",
                                               map_line_start(field, 2, 2, 1, 1) + "3,1,2,3",
                                               map_line_start(field, 3, 1, 2, 1) + "3,1,2,3"};
    EXPECT_EQ(map_lines(field, "out.map"), expected);
}

// A close pair detected as one source: the fit of one source does not
// reach the threshold, a second source is added (active deblending, status
// "A") and each source lands on one of the stars.
TEST(EndToEnd, ActiveDeblendingSplitsACloseTwoStarDetection)
{
    Field field({{45.0, 46.0, 500.0}, {47.0, 47.0, 400.0}}, Imaging{3, false, 71});
    field.write("detections.tbl", detections({{"1", "46.00", "46.50"}}));
    std::string const out = run(field, 0, run_options("image_list", {"-max", "2", "-chi", "1.3"}));
    expect_normal_end(out);
    std::vector<Row> const rows = results(field);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<int> matched;
    for (Row const& row : rows) {
        EXPECT_EQ(row.detid, 1);
        EXPECT_EQ(row.n_ps, 2);
        EXPECT_TRUE(contains(row.deblend, "A")) << row.deblend;
        int const k = std::hypot(row.x - field.star(0).x, row.y - field.star(0).y) <
                              std::hypot(row.x - field.star(1).x, row.y - field.star(1).y)
                          ? 0
                          : 1;
        matched.push_back(k);
        expect_measures_in_blend(field, row, k);
    }
    EXPECT_NE(matched[0], matched[1]) << "both sources on one star";
}

// ------------------------------------------------------------------ user mode

// A user list of the field's stars: srcid, ra, dec, x, y.
std::string user_list(Field const& field)
{
    std::vector<std::vector<std::string>> rows;
    for (std::size_t k = 0; k < field.truth().stars.size(); ++k) {
        fieldkit::TruthStar const& s = field.star(static_cast<int>(k));
        rows.push_back({std::to_string(k + 1), fixed(s.ra, "%.10f"), fixed(s.dec, "%.10f"), fixed(s.x), fixed(s.y)});
    }
    return table_text({"srcid", "ra", "dec", "x", "y"}, {"i", "d", "d", "r", "r"}, rows);
}

// Writes the keywords INSTRUME and CHNLNUM into the first image.
void set_instrument(Field const& field, char const* instrument, int channel)
{
    fitsfile* f = nullptr;
    int status = 0;
    std::string const path = field.file(field.image_name(0));
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    fits_update_key(f, TSTRING, "INSTRUME", const_cast<char*>(instrument), nullptr, &status);
    fits_update_key(f, TINT, "CHNLNUM", &channel, nullptr, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

// User mode: every user source is fitted with the list entries within
// Angular_Distance of it, and only its own row is recorded. A (row 1) and
// B (row 2) are 2.2 arcseconds apart; C (row 3) lies 26 arcseconds north,
// between them in RA, and closes the Dec strip that holds all three, so a
// neighbour walk from A meets C first. The walks finish that strip: A
// finds B as B finds A.
TEST(EndToEnd, UserListFitsEverySourceWithItsNeighbours)
{
    Field field({{40.0, 35.0, 500.0}, {38.0, 36.0, 400.0}, {39.0, 61.0, 600.0}}, Imaging{3, true, 81});
    field.write("users.tbl", user_list(field));
    struct Case {
        char const* name;
        std::vector<std::string> options;
        int n_ps[3];
        int depth[3];
    } const cases[] = {
        {"radius 3", {"-ang", "3"}, {2, 2, 1}, {3, 3, 3}},
        {"radius 2: no neighbours", {"-ang", "2"}, {1, 1, 1}, {3, 3, 3}},
        {"tile map without a tile column: tile 1", {"-ang", "3", "-itype", "tile_map", "-tmap", "tiles.map"},
         {2, 2, 1}, {3, 3, 3}},
        {"detection map: the images of the source and its neighbours",
         {"-ang", "3", "-itype", "detection_map", "-detmap", "users.map"}, {2, 2, 1}, {2, 2, 1}},
        {"tile map with a detection map", {"-ang", "3", "-itype", "tile_map", "-tmap", "tiles.map", "-detmap",
                                           "users.map"},
         {2, 2, 1}, {2, 2, 1}},
        {"no radius, no instrument: 0", {}, {1, 1, 1}, {3, 3, 3}},
    };
    field.write("tiles.map", "#Tile\n1,3,1,2,3\n");
    field.write("users.map", "#Detection\n1,1,1,1\n2,1,1,2\n3,1,1,3\n");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.options;
        // One source per fit at most: no source is split, a target keeps
        // its neighbours.
        options.insert(options.end(), {"-ui", "-id", "users.tbl"});
        expect_normal_end(run(field, 0, run_options("image_list", options)));
        std::vector<Row> const rows = results(field);
        ASSERT_EQ(rows.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            Row const& row = rows[static_cast<std::size_t>(k)];
            EXPECT_EQ(row.detid, k + 1);
            EXPECT_EQ(row.n_ps, c.n_ps[k]);
            EXPECT_EQ(row.deblend, c.n_ps[k] > 1 ? "P" : "N");
            EXPECT_EQ(row.depth, c.depth[k]);
            if (c.depth[k] < 3)
                continue;
            if (c.n_ps[k] > 1)
                expect_measures_in_blend(field, row, k);
            else if (k == 2)
                expect_measures(field, row, k);
        }
    }

    // Without Angular_Distance the first image's instrument sets the
    // radius: 6 arcseconds for channel 1 of DORN. Given as 0 it does too,
    // and the log records the radius used either way (found in review: it
    // recorded 0; issue 27: not given, it recorded none).
    set_instrument(field, "DORN", 1);
    for (std::vector<std::string> const& radius : {std::vector<std::string>{}, {"-ang", "0"}}) {
        std::vector<std::string> options = {"-ui", "-id", "users.tbl", "-d"};
        options.insert(options.end(), radius.begin(), radius.end());
        std::string const out = run(field, 0, run_options("image_list", options));
        expect_normal_end(out);
        EXPECT_TRUE(contains(out, "\n Angular_Distance = 6\n")) << out;
        std::vector<Row> const rows = results(field);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].n_ps, 2);
        EXPECT_EQ(rows[1].n_ps, 2);
        EXPECT_EQ(rows[2].n_ps, 1);
    }
}

// ---------------------------------------------- outliers, bad images, masks

// Reads a byte mask written by the run.
std::vector<unsigned char> read_mask(std::string const& path, long* nx, long* ny)
{
    fitsfile* f = nullptr;
    int status = 0;
    long axes[2] = {0, 0};
    fits_open_file(&f, path.c_str(), READONLY, &status);
    fits_get_img_size(f, 2, axes, &status);
    std::vector<unsigned char> mask(static_cast<std::size_t>(axes[0] * axes[1]));
    fits_read_img(f, TBYTE, 1, static_cast<LONGLONG>(mask.size()), nullptr, mask.data(), nullptr, &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0) << path;
    *nx = axes[0];
    *ny = axes[1];
    return mask;
}

// A cosmic-ray hit on star 1 in the last image: with an outlier threshold
// the fit rejects that image for star 1 (after the pass, so that a single
// pass keeps the hit in its values), the bad-images map holds the one line
// of that source and image, and the bad point-source mask of that image
// holds the source's fit box; the masks of the other images used are
// written all 0. Star 2 is measured on all images.
TEST(EndToEnd, OutlierImageGoesToTheBadImagesMapAndTheBadSourceMask)
{
    Field field({{42.0, 44.0, 600.0}, {52.0, 52.0, 500.0}}, Imaging{4, true, 91});
    field.hit(0, 3, 400.0);
    field.write("detections.tbl", detections({row_near(field, 1, 0), row_near(field, 2, 1)}));
    field.write("badmasks.lst", "bad_01.fits\nbad_02.fits\nbad_03.fits\nbad_04.fits\n");
    std::string const out = run(field, 0,
                                run_options("image_list", {"-chi_out", "5", "-badmap", "bad.map", "-badmask",
                                                           "badmasks.lst", "-chi", "100"}));
    expect_normal_end(out);
    std::vector<Row> const rows = results(field);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].badim, 1);
    EXPECT_EQ(rows[1].badim, 0);
    EXPECT_EQ(rows[0].depth, 4);
    expect_measures(field, rows[1], 1);
    EXPECT_EQ(read_file(field.file("bad.map")), "1,1,1,4\n");

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("mask " + std::to_string(i + 1));
        long nx = 0, ny = 0;
        std::string const name = "bad_0" + std::to_string(i + 1) + ".fits";
        std::vector<unsigned char> const mask = read_mask(field.file(name), &nx, &ny);
        ASSERT_EQ(nx, kImageSize);
        ASSERT_EQ(ny, kImageSize);
        long ones = 0, x_min = nx, x_max = -1, y_min = ny, y_max = -1;
        for (long y = 0; y < ny; ++y)
            for (long x = 0; x < nx; ++x)
                if (mask[static_cast<std::size_t>(y * nx + x)]) {
                    ++ones;
                    x_min = std::min(x_min, x), x_max = std::max(x_max, x);
                    y_min = std::min(y_min, y), y_max = std::max(y_max, y);
                }
        if (i < 3) {
            EXPECT_EQ(ones, 0);
            continue;
        }
        // The fit box of star 1 around its position in the image.
        EXPECT_EQ(ones, kFitBox * kFitBox);
        EXPECT_EQ(x_max - x_min + 1, kFitBox);
        EXPECT_EQ(y_max - y_min + 1, kFitBox);
        double lx = 0, ly = 0;
        field.local(0, 3, &lx, &ly);
        EXPECT_NEAR(0.5 * (x_min + x_max + 1), lx, 1.0);
        EXPECT_NEAR(0.5 * (y_min + y_max + 1), ly, 1.0);
    }
}

// ------------------------------------------- published units and summary

// The value of a keyword line "\<type> <label> = <value>" of a table header.
double header_value(std::string const& text, std::string const& head)
{
    std::size_t const at = text.find(head + " = ");
    EXPECT_NE(at, std::string::npos) << head << " in\n" << text;
    return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + head.size() + 3, nullptr);
}

// A field in MJy/sr, with sky positions, a noise image over the FIF and a
// quality file asked for: fluxes in micro-janskys (the unit's factor times
// the first image's pixel area), RA and Dec of every row through the FIF,
// each row's SNR from the noise image (mode 0: the flux in image units over
// the noise at its position times the PRF's noise-pixel figure), and the
// summary's headline figures.
TEST(EndToEnd, SkyPositionsMicroJanskysSignalToNoiseAndSummary)
{
    Field field(three_stars(), Imaging{3, false, 61});
    fwtest::set_flux_unit(field.path(), "MJy/sr");
    fieldkit::Frame const& fif = field.truth().fif;
    {
        fitsfile* f = nullptr;
        int status = 0;
        std::string const name = "!" + field.file("noise.fits");
        fits_create_file(&f, name.c_str(), &status);
        long axes[2] = {fif.width, fif.height};
        fits_create_img(f, FLOAT_IMG, 2, axes, &status);
        std::vector<float> noise(static_cast<std::size_t>(fif.width) * fif.height, 2.0f);
        fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(noise.size()), noise.data(), &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
    }
    field.write("detections.tbl", detections({row_near(field, 1, 0), row_near(field, 2, 1),
                                              {"99", "-300.00", "-250.00"}, row_near(field, 3, 2)}));
    std::string const out =
        run(field, 0, run_options("image_list", {"-radec", "-noise", "noise.fits", "-qa", "qa.txt"}));
    expect_normal_end(out);
    EXPECT_FALSE(contains(out, "Warning")) << out;

    std::string const text = read_file(field.file("results.tbl"));
    double const* cd = field.truth().images[0].frame.cd;
    double const factor = header_value(text, "\\float Conversion Factor");
    EXPECT_NEAR(factor, 304617408.0 * std::fabs(cd[0] * cd[3] - cd[1] * cd[2]), 1e-5 * factor);
    EXPECT_TRUE(contains(text, "\\char Output Flux Units = microJansky\n")) << text;
    double const noise_pixels = header_value(text, "\\float NoisePixels");

    TableInputList table(field.file("results.tbl").c_str(), 0, 0, nullptr);
    ASSERT_EQ(table.Open("r"), 0);
    table.CountAndAllocate();
    table.ReadData();
    ASSERT_EQ(table.getNumberRows(), 4);
    auto real = [&](char const* label, int r) {
        int const c = table.HaveColumn(label);
        EXPECT_GE(c, 0) << label;
        return table.TblClmn[c].DataType == TYPE_CODE_DOUBLE ? table.dget(c, r) : double(table.fget(c, r));
    };
    int const star_of_row[] = {0, 1, -1, 2};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        // x and y are written to 0.001 pixel, RA and Dec to 1e-7 degree.
        double ra = 0, dec = 0;
        field.sky(real("x", r), real("y", r), &ra, &dec);
        EXPECT_NEAR(real("RA", r), ra, 3e-7);
        EXPECT_NEAR(real("Dec", r), dec, 3e-7);
        if (star_of_row[r] < 0) {
            EXPECT_EQ(real("SNR", r), -10.0) << "-9.99, written to one decimal";
            continue;
        }
        double const flux = real("flux", r) / factor;
        EXPECT_NEAR(flux, field.star(star_of_row[r]).flux, 5 * bound(field, star_of_row[r]).sflux);
        // The SNR is written to 0.1 and the flux to 4 significant digits.
        double const snr = flux / (2.0 * noise_pixels);
        EXPECT_NEAR(real("SNR", r), snr, 0.05 + 5e-4 * snr);
        EXPECT_GT(real("delta_RA", r), 0.0);
    }
    fwtest::reset_globals();

    std::vector<std::string> const qa = lines_of(read_file(field.file("qa.txt")));
    ASSERT_GE(qa.size(), 3u);
    EXPECT_EQ(qa[0], "TotalNPointSource 4");
    EXPECT_EQ(qa[1], "PercentFailedFit 0.000000");
    EXPECT_EQ(qa[2].substr(0, 8), "AveChi2 ");
    EXPECT_TRUE(contains(read_file(field.file("qa.txt")), "\n Total successful point sources = 3\n"));
}

TEST(EndToEnd, MasksNumberedBeyondNMasksAreNamedAsUnused)
{
    // Found in review: a mask list given without N_Masks (which counts the
    // lists, 0 when left out) was dropped without a word.
    Field field(three_stars(), Imaging{2, false, 101});
    field.write("detections.tbl", detections({row_near(field, 1, 0)}));
    field.write("masks.lst", "mask_01.fits\nmask_02.fits\n");
    struct Case {
        std::vector<std::string> options;
        std::string warning;
    } const cases[] = {
        // The run's options give N_Masks = 1 and the first list with its value.
        {{"-m2", "masks.lst"}, "WARNING: Mask_Filename_List_2 is given but N_Masks is 1: it is not used"},
        {{"-mv2", "4"}, "WARNING: Mask_Value_2 is given but N_Masks is 1: it is not used"},
        {{"-m3", "masks.lst"}, "WARNING: Mask_Filename_List_3 is given but N_Masks is 1: it is not used"},
        {{"-nmask", "2", "-m2", "masks.lst", "-mv2", "4"}, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::string const out = run(field, 0, run_options("image_list", c.options));
        EXPECT_EQ(contains(out, "WARNING: Mask_"), !c.warning.empty()) << out;
        if (!c.warning.empty()) {
            EXPECT_TRUE(has_line(out, c.warning)) << out;
        }
    }
}

// ------------------------------------------------------------- fatal inputs

// Inputs that end the run: the exact message line, the exit status (the low
// byte of the status code), the log's closing block naming the status, and
// no results file.
TEST(EndToEnd, BrokenInputsEndTheRunWithTheirMessage)
{
    Field field(three_stars(), Imaging{2, false, 101});
    field.write("detections.tbl", detections({row_near(field, 1, 0)}));
    field.write("tiles.map", "#Tile\n1,2,1,2\n");
    field.write("one_sigma.lst", "sigma_01.fits\n");
    field.write("one_mask.lst", "mask_01.fits\n");
    field.write("no_type.map", "# a map without its type line\n1,1,2,1,2\n");
    field.write("empty.tbl", detections({}));
    field.write("negative_margin.nl", "&FLUXWRIGHT\n Marginal_Images_Number = -1,\n&\n");
    field.write("users.tbl", user_list(field));
    field.write("long.map", "#Detection\n1,1,2,1,2\n2,1,2,1,2\n3,1,2,1,2\n4,1,2,1,2\n");
    {
        std::vector<std::string> alone = row_near(field, 1, 0), huge = row_near(field, 2, 1);
        alone.insert(alone.end(), {"0", "0"});
        huge.insert(huge.end(), {"1", "2147483647"});
        field.write("huge_blend.tbl", detections({alone, huge}, {"srcid", "x", "y", "blendid", "blend_size"},
                                                 {"i", "r", "r", "i", "i"}));
    }
    std::string const kMissing = "Program : Status Message: 0x0057\n"
                                 "MISSING_FILENAME from Function 0x0025: FILENAME_PARAMETER\n";
    struct Case {
        char const* name;
        std::vector<std::string> options; // before the run's own
        char const* input_type;
        std::string line;
        int status;
        std::string status_lines;
    } const cases[] = {
        {"tile map without a tileid column", {"-tmap", "tiles.map"}, "tile_map",
         "ERROR: FLUXWRIGHT: tileid column is required in the detect table, if TileMap and DetectionMap are used ",
         0x40, "Program : Status Message: 0x0040\nNOT_FOUND from Function 0x0027: DRIVER_INPUTS_MASKS\n"},
        {"tile map not named", {}, "tile_map", "ERROR: FLUXWRIGHT: need tile map!! ", 0x40,
         "Program : Status Message: 0x0040\nNOT_FOUND from Function 0x0001: READ_INPUT_MAPS\n"},
        {"detection map not named", {}, "detection_map",
         "ERROR: FLUXWRIGHT: need detection map!!  in DetectionMapFilename",
         0x40, "Program : Status Message: 0x0040\nNOT_FOUND from Function 0x0001: READ_INPUT_MAPS\n"},
        {"sigma list shorter than the image list", {"-sigma", "one_sigma.lst"}, "image_list",
         "ERROR: FLUXWRIGHT: number of sigma-masks is not equal to the number of input images ", 0x48,
         "Program : Status Message: 0x0048\nSIZE_MISMATCH from Function 0x0027: DRIVER_INPUTS_MASKS\n"},
        {"mask list shorter than the image list", {"-m1", "one_mask.lst"}, "image_list",
         "ERROR: FLUXWRIGHT: number of masks is not equal to the number of input images  in one_mask.lst", 0x48,
         "Program : Status Message: 0x0048\nSIZE_MISMATCH from Function 0x0027: DRIVER_INPUTS_MASKS\n"},
        {"image list not named", {"-i"}, "image_list", "ERROR: FLUXWRIGHT: missing input filename  in ImageListName",
         0x57, kMissing},
        {"results table not named", {"-o"}, "image_list",
         "ERROR: FLUXWRIGHT: missing input filename  in OutExtractList", 0x57, kMissing},
        {"detection table not named", {"-id"}, "image_list",
         "ERROR: FLUXWRIGHT: missing input filename  in InDetectList", 0x57, kMissing},
        {"PRF map not named", {"-prfi"}, "image_list", "ERROR: FLUXWRIGHT: missing input filename  in PRF_Map", 0x57,
         kMissing},
        {"detection table without rows", {"-id", "empty.tbl"}, "image_list",
         "ERROR: FLUXWRIGHT: no detections in the detection table ", 0x40,
         "Program : Status Message: 0x0040\nNOT_FOUND from Function 0x0027: DRIVER_INPUTS_MASKS\n"},
        // Found in review: each detection was fitted with the images of
        // another line.
        {"tile map named as the detection map", {"-detmap", "tiles.map"}, "image_list",
         "ERROR: FLUXWRIGHT: map file is not a detection map  in tiles.map", 0x59,
         "Program : Status Message: 0x0059\nUNKNOWN_FILE_FORMAT from Function 0x0020: MAP_FILES_IMAGE_HANDLES\n"},
        {"detection map named as the tile map", {"-tmap", "long.map"}, "tile_map",
         "ERROR: FLUXWRIGHT: map file is not a tile map  in long.map", 0x59,
         "Program : Status Message: 0x0059\nUNKNOWN_FILE_FORMAT from Function 0x0020: MAP_FILES_IMAGE_HANDLES\n"},
        {"detection map without its type line", {"-detmap", "no_type.map"}, "image_list",
         "ERROR: FLUXWRIGHT: unknown format of the map file  in no_type.map", 0x59,
         "Program : Status Message: 0x0059\nUNKNOWN_FILE_FORMAT from Function 0x0020: MAP_FILES_IMAGE_HANDLES\n"},
        {"negative Marginal_Images_Number", {"-n", "negative_margin.nl"}, "image_list",
         "ERROR: FLUXWRIGHT: Marginal_Images_Number is negative ", 0x41,
         "Program : Status Message: 0x0041\nNOT_POSITIVE from Function 0x0020: MAP_FILES_IMAGE_HANDLES\n"},
        {"Marginal_Images_Number that takes the image count beyond an int", {"-marg", "2147483646"},
         "image_list", "ERROR: FLUXWRIGHT: Marginal_Images_Number is too large ", 0x49,
         "Program : Status Message: 0x0049\nOUT_OF_RANGE from Function 0x0020: MAP_FILES_IMAGE_HANDLES\n"},
        {"detection map longer than the user list", {"-ui", "-ang", "3", "-id", "users.tbl", "-detmap", "long.map"},
         "image_list", "ERROR: FLUXWRIGHT: row requested is greater than the number of row in the column  in users.tbl",
         0x49, "Program : Status Message: 0x0049\nOUT_OF_RANGE from Function 0x002f: TABLE_COLUMN_READ\n"},
        // Found in review: the sum of the row and the blend size went past
        // the largest int.
        {"blend size beyond the table's rows", {"-id", "huge_blend.tbl"}, "image_list",
         "ERROR: FLUXWRIGHT: row requested is greater than the number of row in the column  in huge_blend.tbl", 0x49,
         "Program : Status Message: 0x0049\nOUT_OF_RANGE from Function 0x002f: TABLE_COLUMN_READ\n"},
        {"fit box of more pixels than an int counts", {"-fitx", "65536", "-fity", "32768"}, "image_list",
         "ERROR: FLUXWRIGHT: fitting area reaches beyond the PRF: Fitting_Area_X (-fitx) is 65536 pixels, at most 10 "
         "for a PRF of 55 samples at 5 per pixel",
         0x49,
         "Program : Status Message: 0x0049\nOUT_OF_RANGE from Function 0x0043: FITTING_POINT_SOURCES\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(field.file("results.tbl"));
        std::string const out = run(field, c.status, run_options(c.input_type, c.options));
        EXPECT_TRUE(has_line(out, c.line)) << out;
        EXPECT_TRUE(
            fwtest::is_closing_block(fwtest::from_last_line(out, "Program : Status Message"), c.status_lines));
        EXPECT_FALSE(std::filesystem::exists(field.file("results.tbl")));
    }
}

} // namespace
