// Whole runs on a copy of a tiny field (two stars on two 32 x 32 images),
// one per case, for what a run does with the inputs it is given: a named
// input that cannot be used ends the run before the first fit, with its
// message and status and every input left as it was; named inputs that are
// used are used as given (mask values of 16 bits, the gain correction, the
// noise image of the signal-to-noise column, Fortran exponents); the
// quality summary counts every row; and tile-compressed images, reals that
// read back, positions that are not finite and the messages that name what
// the user gave.

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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

using fwtest::checksums;
using fwtest::first_error_line;

// The cells of a results table by column name, one map per data row.
using TableRow = std::map<std::string, std::string>;
std::vector<TableRow> rows_of(std::string const& path)
{
    std::istringstream in(read_file(path));
    std::vector<std::string> names;
    std::vector<TableRow> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '\\')
            continue;
        std::istringstream cells(line);
        if (line[0] == '|') {
            if (names.empty())
                for (std::string cell; std::getline(cells, cell, '|');)
                    if (!cell.empty())
                        names.push_back(cell.substr(0, cell.find(' ')));
            continue;
        }
        TableRow row;
        std::string cell;
        for (std::size_t c = 0; c < names.size() && cells >> cell; ++c)
            row[names[c]] = cell;
        rows.push_back(row);
    }
    return rows;
}

double number(TableRow const& row, char const* column) { return std::strtod(row.at(column).c_str(), nullptr); }

// The rest of the first line of text that begins with head, empty when
// none does.
std::string line_after(std::string const& text, std::string const& head)
{
    std::string const whole = "\n" + text;
    std::size_t const at = whole.find("\n" + head);
    if (at == std::string::npos)
        return "";
    std::size_t const start = at + 1 + head.size();
    return whole.substr(start, whole.find('\n', start) - start);
}

// The value of a parameter-record line " label = value" of a run's output.
std::string record_value(std::string const& out, std::string const& label)
{
    return line_after(out, " " + label + " = ");
}

// A FITS image of width x height float pixels, every one `value`.
void write_flat_image(std::string const& path, long width, long height, float value)
{
    fitsfile* f = nullptr;
    int status = 0;
    long axes[2] = {width, height};
    fits_create_file(&f, ("!" + path).c_str(), &status);
    fits_create_img(f, FLOAT_IMG, 2, axes, &status);
    std::vector<float> pixels(static_cast<std::size_t>(width * height), value);
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

// Sets every word of a signed 16-bit mask to the bit pattern `bits`.
void set_mask_words(std::string const& path, unsigned short bits)
{
    fitsfile* f = nullptr;
    int status = 0;
    long axes[2] = {0, 0};
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    fits_get_img_size(f, 2, axes, &status);
    std::vector<short> words(static_cast<std::size_t>(axes[0] * axes[1]), static_cast<short>(bits));
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(words.size()), words.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

// Writes a tile-compressed copy of a FITS image (losslessly, floats too).
void write_compressed(std::string const& from, std::string const& to)
{
    fitsfile* in = nullptr;
    fitsfile* out = nullptr;
    int status = 0;
    fits_open_file(&in, from.c_str(), READONLY, &status);
    fits_create_file(&out, ("!" + to).c_str(), &status);
    fits_set_compression_type(out, GZIP_1, &status);
    fits_set_quantize_level(out, 0.0, &status);
    fits_img_compress(in, out, &status);
    fits_close_file(out, &status);
    fits_close_file(in, &status);
    ASSERT_EQ(status, 0) << from;
}

// Replaces every occurrence of `from` by `to` in a text file.
void replace_in(std::string const& path, std::string const& from, std::string const& to)
{
    std::string text = read_file(path);
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    write_file(path, text);
}

// The tiny field of tiny_run with its uncertainty and mask lists, written
// once and copied for every case.
class RunInputs : public fwtest::TinyFieldTest {};

// A run that must end before its first fit: what the case changes in the
// copy, the options before the field's own, the exit status and the first
// error line. `before` runs in the child just before the program.
struct Refused {
    char const* name;
    std::function<void(RunInputs&)> make;
    std::vector<std::string> options;
    int status;
    std::function<std::string(RunInputs&)> line;
    std::function<void()> before = {};
};

// Each case on a fresh copy: its status and error line, no fit (-d prints a
// line for every detection whose images are selected), no results table,
// and every file of the copy as it was before the run.
void check_refused(RunInputs& t, std::vector<Refused> const& cases)
{
    for (Refused const& c : cases) {
        SCOPED_TRACE(c.name);
        t.fresh_copy();
        c.make(t);
        std::map<std::string, std::size_t> const inputs = checksums(t.dir.path());
        std::vector<std::string> options = c.options;
        options.push_back("-d");
        std::string const out = t.run(c.status, options, c.before);
        EXPECT_EQ(first_error_line(out), c.line(t)) << out;
        EXPECT_FALSE(contains(out, "fitting detection#")) << out;
        EXPECT_FALSE(fs::exists(t.file(files::kResults))) << out;
        EXPECT_TRUE(checksums(t.dir.path()) == inputs) << "an input changed:\n" << out;
    }
}

auto const unchanged = [](RunInputs&) {};

std::function<std::string(RunInputs&)> line(std::string const& text)
{
    return [text](RunInputs&) { return text; };
}

std::string const kFitsOpen = "ERROR: FLUXWRIGHT: couldn't open FITS file   in ";
std::string const kFileOpen = "ERROR: FLUXWRIGHT: couldn't open input file  ";

// ------------------------------------------------------------ named inputs

// A named input that cannot be read ends the run before the first fit, as
// a named uncertainty list does: each of these was left out with exit 0 and
// no word. An image of another size than the PRF map's detector, and a mask
// value beyond 16 bits, end it too.
TEST_F(RunInputs, NamedInputsThatCannotBeUsedEndTheRunBeforeAnyFit)
{
    auto noise_list = [](RunInputs& t) { write_file(t.file("noise.lst"), "1 missing.fits\n"); };
    auto noise_image = [](RunInputs& t) { write_flat_image(t.file("noise.fits"), 64, 64, 1.0f); };
    std::vector<Refused> const cases = {
        {"noise image", unchanged, {"-noise", "missing.fits"}, 104, line(kFitsOpen + "missing.fits")},
        {"noise list", unchanged, {"-noiselist", "missing.lst"}, 70,
         line(kFileOpen + "missing.lst in missing.lst")},
        {"image of the noise list", noise_list, {"-noiselist", "noise.lst"}, 104, line(kFitsOpen + "missing.fits")},
        {"coverage map", noise_image, {"-noise", "noise.fits", "-ic", "missing.fits"}, 104,
         line(kFitsOpen + "missing.fits")},
        {"tile coverage list", unchanged, {"-iclist", "missing.lst"}, 70,
         line(kFileOpen + "missing.lst in missing.lst")},
        {"detection map of an image-list run", unchanged, {"-detmap", "missing.map"}, 70,
         line(kFileOpen + "missing.map in missing.map")},
        // The list of the bad point-source masks' names is read when they
        // are written, after the results table.
        {"list of the mask names", unchanged, {"-badmask", "missing.lst"}, 70,
         line(kFileOpen + "missing.lst in missing.lst")},
        {"PRF map for other images",
         [](RunInputs& t) { replace_in(t.file(files::kPrfMap), "ImageX = 32", "ImageX = 90"); }, {}, 0x48,
         [](RunInputs& t) {
             return "ERROR: FLUXWRIGHT: input image is not of the size ImageX, ImageY of the PRF map: 32 x 32 "
                    "pixels, not 90 x 32 in " +
                    t.listed(files::kImageList, 1);
         }},
        {"mask value beyond 16 bits", unchanged, {"-mv1", "65536"}, 0x49,
         [](RunInputs& t) {
             return "ERROR: FLUXWRIGHT: mask value is above 65535, the largest 16-bit mask word  in " +
                    t.listed(files::kMaskList, 1);
         }},
    };
    check_refused(*this, cases);
}

// Named inputs are used as given. Mask values are 16-bit words: 32768 is bit
// 15 (it was read as 32767, bits 0-14). The gain correction scales the
// uncertainties with the pixels (the fluxes and their uncertainties double
// with a gain of 4; the uncertainties were left). A noise image at the
// noise of a single image on the FIF's grid gives the SNR of the fit, flux
// over its uncertainty (it gave about half of it). A Fortran exponent is an
// exponent (it was read as 1, with a warning).
TEST_F(RunInputs, NamedInputsAreUsedAsGiven)
{
    fresh_copy();
    std::string const out = run(0);
    std::vector<TableRow> const plain = rows_of(file(files::kResults));
    ASSERT_EQ(plain.size(), 2u) << out;

    struct Case {
        char const* name;
        std::function<void(RunInputs&)> make;
        std::vector<std::string> options;
        std::function<void(std::vector<TableRow> const&, std::string const&)> check;
    };
    auto mask_bit_15 = [](RunInputs& t) { set_mask_words(t.file(t.listed(files::kMaskList, 1)), 0x8000); };
    Case const cases[] = {
        {"mask value 32768 rejects bit 15", mask_bit_15, {"-mv1", "32768"},
         [](std::vector<TableRow> const& rows, std::string const&) {
             for (TableRow const& row : rows)
                 EXPECT_EQ(row.at("depth"), "1"); // the first image is masked whole
         }},
        {"mask value 32767 leaves bit 15", mask_bit_15, {"-mv1", "32767"},
         [](std::vector<TableRow> const& rows, std::string const&) {
             for (TableRow const& row : rows)
                 EXPECT_EQ(row.at("depth"), "2");
         }},
        {"gain correction of 4", [](RunInputs& t) { write_flat_image(t.file("gain.fits"), 32, 32, 4.0f); },
         {"-gain", "gain.fits"},
         [&plain](std::vector<TableRow> const& rows, std::string const&) {
             for (std::size_t r = 0; r < rows.size(); ++r) {
                 EXPECT_NEAR(number(rows[r], "flux") / number(plain[r], "flux"), 2.0, 0.002);
                 EXPECT_NEAR(number(rows[r], "delta_flux") / number(plain[r], "delta_flux"), 2.0, 0.01);
                 EXPECT_NEAR(number(rows[r], "chi2/dof") / number(plain[r], "chi2/dof"), 1.0, 0.01);
             }
         }},
        {"Fortran exponent",
         [](RunInputs& t) { write_file(t.file("run.nl"), "&FLUXWRIGHT\n MinimizeFtol = 1.0d-7,\n&\n"); },
         {"-n", "run.nl"},
         [](std::vector<TableRow> const&, std::string const& text) {
             EXPECT_FALSE(contains(text, "WARNING")) << text;
             EXPECT_EQ(record_value(text, "MinimizeFtol"), "1e-07") << text;
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_copy();
        c.make(*this);
        std::string const text = run(0, c.options);
        std::vector<TableRow> const rows = rows_of(file(files::kResults));
        ASSERT_EQ(rows.size(), 2u) << text;
        c.check(rows, text);
    }
}

// The signal-to-noise ratio of the default noise model, on a field of one
// image on the FIF's grid with a noise image of that image's noise: the
// noise of the PRF's noise-equivalent area, so that the SNR is the fit's own
// flux over its uncertainty (it came out 0.51 times that, from the noise
// over the PRF's central sample).
TEST(RunSignalToNoise, UnitNoiseImageGivesTheFitsOwnRatio)
{
    TempDir dir;
    fieldkit::FieldOptions o;
    o.stars = 12;
    o.images = 1;
    o.width = o.height = 100;
    o.psf = fieldkit::PsfKind::Gaussian;
    o.sip = false;
    o.rotation = 0.0;
    o.dither = 0.0;
    o.scale_spread = 0.0;
    o.noise_spread = 0.0;
    o.bad_fraction = o.nan_fraction = 0.0;
    std::string error;
    ASSERT_TRUE(fieldkit::generate_field(o, dir.path(), &error)) << error;
    fieldkit::FieldTruth truth;
    ASSERT_TRUE(fieldkit::load_truth(dir.path(), &truth, &error)) << error;
    write_flat_image(dir.file("noise.fits"), truth.fif.width, truth.fif.height, static_cast<float>(o.noise));
    fwtest::expect_run_end(0, "", [&] {
        fwtest::exec_program(dir, {"-n", files::kNamelist, "-a", fwtest::kAncillaryDir, "-noise", "noise.fits"});
    });
    std::vector<TableRow> const rows = rows_of(dir.file(files::kResults));
    ASSERT_EQ(rows.size(), 12u);
    // The fit's uncertainty depends on where in its pixel the star lies (by
    // up to 10% here), the noise figure of the PRF does not.
    for (TableRow const& row : rows) {
        SCOPED_TRACE("detection " + row.at("detid"));
        double const ratio = number(row, "SNR") / (number(row, "flux") / number(row, "delta_flux"));
        EXPECT_GT(ratio, 0.9);
        EXPECT_LT(ratio, 1.05);
    }
}

// --------------------------------------------------------- quality summary

// Every row of the table counts once among the summary's sources, failure
// rows (detections off the images, a blend among them) among the failed
// ones: they were left out, and 2 rows gave "0 + 0" sources.
TEST_F(RunInputs, QualitySummaryCountsEveryRowOnce)
{
    struct Case {
        char const* name;
        std::vector<std::string> names, types;
        std::vector<std::vector<std::string>> rows;
        char const* successful;
        char const* failed;
        char const* blend_failed;
    };
    Case const cases[] = {
        {"every detection off the images", {"srcid", "x", "y"}, {"i", "r", "r"},
         {{"1", "-500", "-500"}, {"2", "900", "900"}}, "0", "2", "0"},
        {"a blend off the images", {"srcid", "x", "y", "blendid", "blend_size"}, {"i", "r", "r", "i", "i"},
         {{"1", "-500", "-500", "1", "2"}, {"2", "-520", "-500", "1", "0"}, {"3", "900", "900", "0", "0"}}, "0", "3",
         "2"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_copy();
        write_file(file(files::kDetections), fwtest::table_text(c.names, c.types, c.rows));
        std::string const out = run(0, {"-qa", "qa.txt"});
        std::string const qa = read_file(file("qa.txt"));
        EXPECT_EQ(qa.substr(0, qa.find('\n')), "TotalNPointSource " + std::to_string(c.rows.size()));
        EXPECT_EQ(record_value(qa, "Total successful point sources"), c.successful) << qa;
        EXPECT_EQ(record_value(qa, "Total failed point sources"), c.failed) << qa;
        EXPECT_EQ(record_value(qa, "Number of failed to fit point sources from passive deblend detections"),
                  c.blend_failed)
            << qa;
        EXPECT_FALSE(contains(qa, "Average chi2")) << qa; // no fit was completed
    }
}

// ---------------------------------------------------------- smaller faults

// Messages that name what the user gave: an image number beyond the image
// list with its detection (it named neither), a pipe given as a list (its
// lines were read once, and the rest taken as names left out), a blank line
// of a list (blamed on another list) and a PRF file name longer than its
// line holds (opened cut, as the name of another file).
TEST_F(RunInputs, MessagesNameWhatTheUserGave)
{
    // Writes the image list into the pipe once the run opens it for reading
    // (for at most five seconds).
    auto feed_pipe = [this] {
        std::string const list = read_file(file(files::kImageList));
        std::string const pipe = file("images.pipe");
        if (::fork() != 0)
            return;
        for (int tries = 0; tries < 500; ++tries) {
            int const fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ssize_t const written = ::write(fd, list.data(), list.size());
                ::close(fd);
                std::_Exit(written == static_cast<ssize_t>(list.size()) ? 0 : 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::_Exit(0);
    };
    std::string const long_dir(240, 'd');
    std::vector<Refused> const cases = {
        {"image number beyond the list",
         [](RunInputs& t) { write_file(t.file("det.map"), "#Detection\n1,1,1,3\n2,1,1,1\n"); },
         {"-itype", "detection_map", "-detmap", "det.map"}, 0x5E,
         line("ERROR: FLUXWRIGHT: not enough images in image list for image 3 on the map line of detection 1: the "
              "list has 2 lines")},
        {"image list given as a pipe",
         [](RunInputs& t) { ASSERT_EQ(::mkfifo(t.file("images.pipe").c_str(), 0600), 0); }, {"-i", "images.pipe"},
         0x46,
         line("ERROR: FLUXWRIGHT: input file is a pipe, whose lines can be read only once: images.pipe in "
              "images.pipe"),
         feed_pipe},
        {"blank line at the end of the image list",
         [](RunInputs& t) { write_file(t.file(files::kImageList), read_file(t.file(files::kImageList)) + "\n"); }, {},
         0x57, line("ERROR: FLUXWRIGHT: blank line in the list, it names no file: line 3 in images.lst")},
        {"PRF file name longer than its line",
         [&long_dir](RunInputs& t) {
             fs::create_directory(t.file(long_dir));
             replace_in(t.file(files::kPrfMap), "= prf_1.fits", "= " + long_dir + "/prf_1.fits");
             fs::copy_file(t.file("prf_1.fits"), t.file(long_dir + "/prf_1.fits"));
         },
         {}, 0x49,
         line("ERROR: FLUXWRIGHT: value is cut, its keyword line is longer than 255 characters: PRF_Filename_1 in "
              "prf_map.tbl")},
    };
    check_refused(*this, cases);
}

// Tile-compressed images, uncertainty images, masks and PRFs are read (a
// .fits.fz image ended the run with status 213): the results are those of
// the plain files. The results table's header gives its reals with every
// digit they need to read back (%f wrote 0.000000 for 1e-7), and a
// detection at a position that is not finite gets the marker of no value in
// its x, y, RA and Dec cells (they held nan and inf).
TEST_F(RunInputs, SmallerFaultsOfTheResults)
{
    fresh_copy();
    run(0, {"-radec"});
    std::vector<TableRow> const plain = rows_of(file(files::kResults));
    ASSERT_EQ(plain.size(), 2u);

    // Every list and the PRF map name compressed copies, which replace the
    // plain files.
    fresh_copy();
    std::string lists[3];
    char const* const list_names[3] = {files::kImageList, files::kSigmaList, files::kMaskList};
    for (int k = 0; k < 3; ++k)
        for (int n = 1; n <= 2; ++n) {
            std::string const name = listed(list_names[k], n);
            write_compressed(file(name), file(name + ".fz"));
            fs::remove(file(name));
            lists[k] += name + ".fz\n";
        }
    for (int k = 0; k < 3; ++k)
        write_file(file(list_names[k]), lists[k]);
    write_compressed(file("prf_1.fits"), file("prf_1.fits.fz"));
    fs::remove(file("prf_1.fits"));
    replace_in(file(files::kPrfMap), "= prf_1.fits", "= prf_1.fits.fz");
    std::string const compressed = run(0, {"-radec"});
    EXPECT_EQ(rows_of(file(files::kResults)), plain) << compressed;

    fresh_copy();
    std::vector<std::vector<std::string>> const detections = {{"1", "nan", "20"}, {"2", "inf", "-inf"}};
    write_file(file(files::kDetections), fwtest::table_text({"srcid", "x", "y"}, {"i", "r", "r"}, detections));
    std::string const out = run(0, {"-radec", "-minftol", "1e-7"});
    std::string const table = read_file(file(files::kResults));
    EXPECT_TRUE(contains(table, "\n\\float MinimizeFtol = 1e-07\n")) << table;
    double const cdelt1 = std::strtod(line_after(read_file(file(files::kFif)), "\\real CDELT1 = ").c_str(), nullptr);
    EXPECT_NE(cdelt1, 0.0);
    EXPECT_EQ(std::strtod(line_after(table, "\\float CDELT1 = ").c_str(), nullptr), cdelt1) << table;
    std::vector<TableRow> const rows = rows_of(file(files::kResults));
    ASSERT_EQ(rows.size(), 2u) << out;
    std::vector<std::vector<char const*>> const unmeasured = {{"x", "RA", "Dec"}, {"x", "y", "RA", "Dec"}};
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (char const* column : unmeasured[r])
            EXPECT_EQ(number(rows[r], column), -9.99) << column << "\n" << table;
    EXPECT_EQ(number(rows[0], "y"), 20.0);
}

} // namespace
