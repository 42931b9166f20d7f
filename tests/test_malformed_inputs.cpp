// Broken inputs as they arrive from other pipelines: truncated or hand-edited
// FITS files, damaged tables, namelists, paths and message tables. Each case
// builds its input in a fresh directory and runs the library call (or the
// program) the way the program uses it, in a child process, so that a crash,
// a sanitizer report or a hang fails the case. Each case then checks the exit
// status and the message line, or, for inputs that are not errors, what the
// call made of them, and that no partial output file is left behind.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fitsio.h>
#include <gtest/gtest.h>

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "image_test_support.h"
#include "tiny_run.h"

using fwtest::read_file;
using fwtest::TempDir;
using fwtest::write_file;

namespace {

std::string const kAnc = fwtest::kAncillaryDir;

using fwtest::contains;

// True when `line` stands in `text` as a whole line.
bool has_line(std::string const& text, std::string const& line)
{
    return text.compare(0, line.size() + 1, line + "\n") == 0 || contains(text, "\n" + line + "\n");
}

// The outcome of a case run in a child: what it printed and, for a child
// that returned, what its body observed.
struct Outcome {
    std::string out;
    std::string observed;
};

// Runs body in a child (fwtest::expect_run_end) with the program's command
// line "-a <message table directory>", expects it to end with `status` (0:
// the body returned) and `line` first, and gives back what it printed and
// the text the body returned.
Outcome run_in_child(TempDir const& dir, std::function<std::string()> const& body, int status, std::string const& line)
{
    std::string const observed_path = dir.file("observed.txt");
    std::filesystem::remove(observed_path);
    std::string const out = fwtest::expect_run_end(status, line, [&] {
        fwtest::Args args{"-a", kAnc};
        args.install();
        write_file(observed_path, body());
    });
    return {out, read_file(observed_path)};
}

// Runs a case: a failed one must have printed its error line first; one that
// is no error must have observed exactly what the case says.
void check_case(TempDir const& dir, std::function<std::string()> const& body, int status, std::string const& line,
                std::string const& observed)
{
    Outcome const o = run_in_child(dir, body, status, line);
    if (status == 0) {
        EXPECT_EQ(o.observed, observed) << o.out;
    }
}

std::string number(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// ---------------------------------------------------------------- FITS files

// Replaces the value of a header card in place (columns 11 to 30, right
// aligned, as a hand edit would leave it).
void patch_card(std::string const& path, std::string const& key, std::string const& value)
{
    std::string text = read_file(path);
    std::string const start = (key + std::string(8, ' ')).substr(0, 8) + "= ";
    for (std::size_t at = 0; at + 80 <= text.size(); at += 80) {
        if (text.compare(at, 10, start) == 0) {
            char field[81];
            std::snprintf(field, sizeof field, "%20s", value.c_str());
            text.replace(at + 10, 20, std::string(field).substr(0, 20));
            write_file(path, text);
            return;
        }
    }
    ADD_FAILURE() << "no card " << key << " in " << path;
}

// Adds a card written exactly as given to the header of a file.
void add_raw_card(std::string const& path, char const* card)
{
    fitsfile* f = nullptr;
    int status = 0;
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    ffprec(f, card, &status);
    ffclos(f, &status);
    ASSERT_EQ(status, 0) << card;
}

void truncate_file(std::string const& path, std::size_t size) { std::filesystem::resize_file(path, size); }

void float_image(std::string const& path, std::vector<double> values)
{
    long const n = static_cast<long>(values.size());
    image_test::write_fits(path, -32, {n, 1}, std::move(values));
}

// The first pixels of an image as text: floats with a stream, integers as
// they are held.
std::string pixels(Image& img, int n)
{
    std::string s = "type " + std::to_string(img.DataType) + ":";
    for (int i = 0; i < n; ++i) {
        s += " ";
        if (img.fData) {
            s += number(img.fData[i]);
        } else if (img.iData) {
            s += std::to_string(img.iData[i]);
        } else if (img.sData) {
            s += std::to_string(img.sData[i]);
        } else if (img.dData) {
            s += number(img.dData[i]);
        }
    }
    return s;
}

enum class Reader { Uncertainty, Mask, IntImage };

struct FitsCase {
    char const* name;
    std::function<void(std::string const&)> make;
    Reader reader;
    int status;          // exit status; 0 for an input that is read
    std::string message; // the error message, before "  in <path>"
    std::string observed = ""; // what the read gave, for status 0
};

// Reads the image as the driver reads that kind of file and describes what
// it holds.
std::string read_as(Reader reader, std::string const& path)
{
    switch (reader) {
    case Reader::Uncertainty: {
        // The driver's uncertainty image: read, then its own blanks marked.
        SigmaMask sigma(path.c_str(), 2);
        sigma.ReadImage();
        sigma.OverlayImage(sigma);
        int t = -1;
        sigma.T_INT->get_value(&t);
        return pixels(sigma, sigma.getNumPixels()) + "; T_INT " + (sigma.T_INT->set ? std::to_string(t) : "unset");
    }
    case Reader::Mask: {
        InputMask mask(path.c_str(), 2);
        mask.ReadImage();
        return pixels(mask, mask.getNumPixels());
    }
    case Reader::IntImage: {
        FitsInputImage img(path.c_str(), 31, 2);
        img.ReadImage();
        return pixels(img, img.getNumPixels());
    }
    }
    return "";
}

class MalformedFits : public fwtest::LibraryTest {
protected:
    TempDir dir;
};

TEST_F(MalformedFits, EveryBrokenImageEndsTheRunWithItsStatusOrIsReadSoundly)
{
    auto good = [](std::string const& p) { image_test::write_fits(p, -32, {64, 64}, std::vector<double>(4096, 1.0)); };
    std::string every_pixel_one = "type 42:";
    for (int i = 0; i < 4096; ++i)
        every_pixel_one += " 1";
    every_pixel_one += "; T_INT unset";
    FitsCase const cases[] = {
        {"empty_file", [](std::string const& p) { write_file(p, ""); }, Reader::Uncertainty, 107,
         "couldn't open FITS file "},
        {"header_cut_in_its_first_block", [&](std::string const& p) { good(p); truncate_file(p, 1000); },
         Reader::Uncertainty, 108, "couldn't open FITS file "},
        {"data_cut_short", [&](std::string const& p) { good(p); truncate_file(p, 2880 + 4000); },
         Reader::Uncertainty, 108, "couldn't read image"},
        // Every pixel there, the padding of the last block cut: the library
        // refuses the pixels of a small image, which it reads a whole block
        // at a time, and reads those of a larger one.
        {"data_padding_cut_small_image", [](std::string const& p) {
             image_test::write_fits(p, -32, {3, 3}, std::vector<double>(9, 1.0));
             truncate_file(p, 2880 + 9 * 4);
         },
         Reader::Uncertainty, 108, "couldn't read image"},
        {"data_padding_cut", [&](std::string const& p) { good(p); truncate_file(p, 2880 + 4096 * 4 + 1); },
         Reader::Uncertainty, 0, "", every_pixel_one},
        {"header_without_data", [&](std::string const& p) { good(p); truncate_file(p, 2880); }, Reader::Uncertainty,
         108, "couldn't read image"},
        {"a_table_named_as_an_image", [](std::string const& p) { write_file(p, "|  a|\n|  i|\n   1\n"); },
         Reader::Uncertainty, 108, "couldn't open FITS file "},
        {"compressed_file_cut_short", [&](std::string const& p) {
             good(p + ".tmp");
             ASSERT_EQ(std::system(("gzip -c '" + p + ".tmp' > '" + p + "'").c_str()), 0);
             truncate_file(p, std::filesystem::file_size(p) / 2);
         },
         // The FITS library reports a gzip stream cut short as 107, 113 or 252,
         // varying from run to run: the run must fail with this line.
         Reader::Uncertainty, -1, "couldn't open FITS file "},
        {"naxis_0", [](std::string const& p) { image_test::write_fits(p, -32, {}, {}); }, Reader::Uncertainty, 213,
         "couldn't read the dimensions"},
        {"naxis_0_mask", [](std::string const& p) { image_test::write_fits(p, 16, {}, {}); }, Reader::Mask, 213,
         "couldn't read the dimensions"},
        {"bitpix_edited_to_12", [&](std::string const& p) { good(p); patch_card(p, "BITPIX", "12"); },
         Reader::Uncertainty, 211, "couldn't open FITS file "},
        {"bitpix_64_for_an_uncertainty",
         [](std::string const& p) { image_test::write_fits(p, 64, {2, 2}, {1, 2, 3, 4}); }, Reader::Uncertainty, 0x4F,
         "couldn't allocate data"},
        {"bitpix_edited_to_wider_type", [&](std::string const& p) { good(p); patch_card(p, "BITPIX", "-64"); },
         Reader::Uncertainty, 108, "couldn't read image"},
        {"naxis1_edited_negative", [&](std::string const& p) { good(p); patch_card(p, "NAXIS1", "-64"); },
         Reader::Uncertainty, 213, "couldn't open FITS file "},
        {"end_card_blanked", [&](std::string const& p) {
             good(p);
             std::string text = read_file(p);
             std::string const end = "END" + std::string(77, ' ');
             for (std::size_t at = 0; at < 2880; at += 80)
                 if (text.compare(at, 80, end) == 0)
                     text.replace(at, 80, std::string(80, ' '));
             write_file(p, text);
         },
         Reader::Uncertainty, 107, "couldn't open FITS file "},
        {"naxis1_edited_beyond_an_int", [&](std::string const& p) { good(p); patch_card(p, "NAXIS1", "3000000000"); },
         Reader::Uncertainty, 0x4F, "couldn't allocate data"},
        {"plane_edited_beyond_an_int", [&](std::string const& p) {
             good(p);
             patch_card(p, "NAXIS1", "100000");
             patch_card(p, "NAXIS2", "100000");
         },
         Reader::Uncertainty, 0x4F, "couldn't allocate data"},
        {"empty_third_axis", [](std::string const& p) { image_test::write_fits(p, -32, {4, 4, 0}, {}); },
         Reader::Uncertainty, 52, "couldn't read image"}, // library status 308: exit status 0x134 & 0xFF
        {"unsigned_16_bit_mask", [](std::string const& p) {
             image_test::write_fits(p, 16, {3, 1}, {-32768, -32767, -32763},
                                    {image_test::number_key("BZERO", 32768.0)});
         },
         Reader::Mask, 0, "", "type 21: 0 1 5"},
        {"unsigned_16_bit_mask_beyond_a_short", [](std::string const& p) {
             image_test::write_fits(p, 16, {2, 1}, {-32768, 7232}, {image_test::number_key("BZERO", 32768.0)});
         },
         Reader::Mask, 0, "", "type 21: 0 -25536"}, // the word 40000 keeps its 16 bits
        {"nan_and_infinite_uncertainties",
         [](std::string const& p) { float_image(p, {NAN, INFINITY, -INFINITY, 2.0}); }, Reader::Uncertainty, 0, "",
         "type 42: -1 inf -inf 2; T_INT unset"},
        {"nan_and_infinite_pixels_as_int",
         [](std::string const& p) { float_image(p, {NAN, INFINITY, -INFINITY, 1e30, -2.7}); }, Reader::IntImage, 0,
         "", "type 31: -2147483648 2147483647 -2147483648 2147483647 -2"},
        {"nan_and_infinite_pixels_as_mask", [](std::string const& p) { float_image(p, {NAN, INFINITY, -INFINITY, 5}); },
         Reader::Mask, 0, "", "type 21: -32768 -1 0 5"},
        {"t_int_nan", [](std::string const& p) {
             float_image(p, {2.0});
             add_raw_card(p, "T_INT   =                  NaN / hand-edited");
         },
         Reader::Uncertainty, 0, "", "type 42: 2; T_INT unset"},
        {"t_int_infinite", [](std::string const& p) {
             float_image(p, {2.0});
             add_raw_card(p, "T_INT   =                1E400 / hand-edited");
         },
         Reader::Uncertainty, 0, "", "type 42: 2; T_INT unset"},
        {"t_int_beyond_an_int", [](std::string const& p) {
             float_image(p, {2.0});
             add_raw_card(p, "T_INT   =          99999999999");
         },
         Reader::Uncertainty, 0, "", "type 42: 2; T_INT unset"},
        {"t_int_text", [](std::string const& p) {
             float_image(p, {2.0});
             add_raw_card(p, "T_INT   = 'forty'");
         },
         Reader::Uncertainty, 0, "", "type 42: 2; T_INT unset"},
        // Found by fuzzing: the FITS library aborted on a long word read as
        // a number.
        {"t_int_long_word", [](std::string const& p) {
             float_image(p, {2.0});
             add_raw_card(p, ("T_INT   =   " + std::string(68, 'Y')).c_str());
         },
         Reader::Uncertainty, 0, "", "type 42: 2; T_INT unset"},
        // Found by fuzzing: two cards named T_INT, the second a long word.
        {"t_int_twice", [](std::string const& p) {
             float_image(p, {2.0});
             add_raw_card(p, "T_INT   =                    5");
             add_raw_card(p, ("T_INT   =   " + std::string(68, 'Y')).c_str());
         },
         Reader::Uncertainty, 0, "", "type 42: 2; T_INT 5"},
        // Found by fuzzing: a card named T_INT that cannot be parsed, then
        // a long word of the same name.
        {"t_int_unparsable_then_long_word", [](std::string const& p) {
             float_image(p, {2.0});
             add_raw_card(p, "T_INT   2  =              ( .imh4");
             add_raw_card(p, ("T_INT   =   " + std::string(68, 'Y')).c_str());
         },
         Reader::Uncertainty, 0, "", "type 42: 2; T_INT unset"},
    };
    for (FitsCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file(std::string(c.name) + ".fits");
        c.make(path);
        check_case(dir, [&] { return read_as(c.reader, path); }, c.status,
                   c.status ? "ERROR: FLUXWRIGHT: " + c.message + "  in " + path : "", c.observed);
    }
}

// A blank or infinite parameter reaches the header of an output image as the
// text 'NaN' and the file is complete: it opens, and its pixels read back.
TEST_F(MalformedFits, NonFiniteParametersGiveACompleteOutputImage)
{
    std::string const path = dir.file("out.fits");
    Outcome const o = run_in_child(
        dir,
        [&] {
            char const* nan_labels[3] = {"Chi_Threshold", "chi", "FWRCHI"};
            char const* inf_labels[3] = {"RHO_MAX", "rhomax", "FWRRHOMX"};
            DOUBLE blank(nan_labels);
            DOUBLE infinite(inf_labels);
            double v = NAN;
            blank.set_value(&v);
            v = INFINITY;
            infinite.set_value(&v);
            object::Stat.InternalOutList.Add(&blank, TYPE_CODE_DOUBLE);
            object::Stat.InternalOutList.Add(&infinite, TYPE_CODE_DOUBLE);
            FitsOutputImage out(path.c_str(), 42, 2);
            out.Allocate(2, 1);
            out.fData[0] = 1.5f;
            out.fData[1] = NAN;
            if (out.Open("w") != 0)
                return std::string("not opened");
            out.WriteAll();
            out.Close();
            return std::string("status ") + std::to_string(object::Stat.I_status);
        },
        0, "");
    EXPECT_EQ(o.observed, "status 0");
    EXPECT_EQ(o.out, "WARNING!! NaN value was written for keyword FWRCHI"
                     "WARNING!! NaN value was written for keyword FWRRHOMX");
    EXPECT_EQ(image_test::read_text_key(path, "FWRCHI"), "NaN");
    EXPECT_EQ(image_test::read_text_key(path, "FWRRHOMX"), "NaN");
    std::vector<double> const back = image_test::read_pixels(path, 2);
    EXPECT_EQ(back[0], 1.5);
    EXPECT_TRUE(std::isnan(back[1]));
    EXPECT_TRUE(image_test::fitsverify_accepts(path));
}

// Per-image mask lists as the driver reads them: line k names the mask of
// image k, overlaid on that image's uncertainties.
TEST_F(MalformedFits, BrokenMaskListsEndTheRun)
{
    char const* list_labels[3] = {"Mask_Filename_List_", "m", "FWRMASK"};
    char const* value_labels[3] = {"Mask_Value_", "mv", "FWRMTHR"};
    char const* count_labels[3] = {"N_Masks", "nmask", "FWRNMASK"};
    std::string const list = dir.file("masks.txt");
    std::string const mask = dir.file("mask.fits");
    struct {
        char const* name;
        std::string list_text;
        std::function<void()> make_mask;
        int status;
        std::string line;
        std::string observed = ""; // the uncertainties after a run that goes on
    } const cases[] = {
        {"empty_list", "", [] {}, 0x5E, "ERROR: FLUXWRIGHT: don't have so many lines in the file  in " + list},
        {"only_line_without_newline", mask, [&] { image_test::write_fits(mask, 16, {2, 1}, {0, 1}); }, 0, "",
         "type 42: 0.5 -1"},
        {"mask_file_empty", mask + "\n", [&] { write_file(mask, ""); }, 107,
         "ERROR: FLUXWRIGHT: couldn't open FITS file   in " + mask},
        {"mask_of_another_size", mask + "\n", [&] { image_test::write_fits(mask, 16, {1, 1}, {0}); }, 0x48,
         "ERROR: FLUXWRIGHT: input image and  a Mask are of different sizes  in " + mask},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(mask);
        write_file(list, c.list_text);
        c.make_mask();
        check_case(
            dir,
            [&] {
                fwtest::Args args{"-nmask", "1", "-m1", list, "-mv1", "1", "-a", kAnc};
                args.install();
                SigmaMask sigma("sigma.fits", 2);
                sigma.Allocate(2, 1);
                sigma.fData[0] = sigma.fData[1] = 0.5f;
                sigma.OverlayMask(list_labels, value_labels, count_labels, 1);
                return pixels(sigma, 2);
            },
            c.status, c.line, c.observed);
    }
}

// A keyword that the FITS library refuses ends the run of an essential
// output image; what was written before it (header and pixels) is on disk as
// a file that opens and reads back, not a truncated one.
TEST_F(MalformedFits, RefusedKeywordLeavesAReadableOutputImage)
{
    std::string const path = dir.file("out.fits");
    run_in_child(
        dir,
        [&] {
            char const* labels[3] = {"Chi_Threshold", "chi", "FWR CHI="};
            DOUBLE chi(labels);
            double v = 2.0;
            chi.set_value(&v);
            object::Stat.InternalOutList.Add(&chi, TYPE_CODE_DOUBLE);
            FitsOutputImage out(path.c_str(), 42, 2);
            out.Allocate(2, 1);
            out.fData[0] = 1.5f;
            out.fData[1] = -2.0f;
            if (out.Open("w") != 0)
                return std::string("not opened");
            out.WriteAll();
            return std::string("written");
        },
        207, "ERROR: FLUXWRIGHT: attemted to write key  FWR CHI= in " + path);
    std::vector<double> const back = image_test::read_pixels(path, 2);
    EXPECT_EQ(back, (std::vector<double>{1.5, -2.0}));
    EXPECT_EQ(image_test::read_text_key(path, "FWRPROC"), "fluxwright");
}

// ------------------------------------------------------ world coordinates

// A FIF keyword table of a 100 x 80 TAN frame, with one line replaced (or
// added when no line has its keyword).
std::string fif_table(std::string const& key, std::string const& line)
{
    std::vector<std::pair<std::string, std::string>> lines = {
        {"PROJTYPE", "\\char PROJTYPE = 'TAN'"}, {"CRVAL1", "\\real CRVAL1 = 150.0"},
        {"CRVAL2", "\\real CRVAL2 = 2.0"},      {"CRPIX1", "\\real CRPIX1 = 50.5"},
        {"CRPIX2", "\\real CRPIX2 = 40.5"},      {"CROTA2", "\\real CROTA2 = 0.0"},
        {"CDELT1", "\\real CDELT1 = -0.000277777777777778"},
        {"CDELT2", "\\real CDELT2 = 0.000277777777777778"},
        {"NAXIS1", "\\int NAXIS1 = 100"},        {"NAXIS2", "\\int NAXIS2 = 80"},
        {"CTYPE1", "\\char CTYPE1 = 'RA---TAN'"}};
    bool replaced = false;
    std::string text;
    for (auto& [k, l] : lines) {
        if (k == key) {
            l = line;
            replaced = true;
        }
        if (!l.empty())
            text += l + "\n";
    }
    return replaced ? text : text + line + "\n";
}

struct WcsCase {
    char const* name;
    std::string fif_key;  // keyword of the FIF table to replace, or empty
    std::string fif_line; // its new line (empty: removed)
    std::string image_key; // header keyword of the image to overwrite, or empty
    std::string image_card; // the card written in its place
    int status;
    std::string line;
    std::string observed = "";
};

class MalformedWcs : public fwtest::LibraryTest {
protected:
    TempDir dir;
};

TEST_F(MalformedWcs, BrokenWorldCoordinatesEndTheRunOrMapSoundly)
{
    // Each position (0, 20), (49.5, 20) and (99, 20) of the image: the codes of
    // DirectTransform and InverseTransform, the FIF position and the image
    // position it maps back to. An image whose frame cannot be set up has no
    // position in the FIF (code 1).
    std::string const identity = "00 0.5,20.5->0,20; 00 50,20.5->49.5,20; 00 99.5,20.5->99,20; ";
    std::string const no_position = "11 0,0->0,0; 11 0,0->0,0; 11 0,0->0,0; ";
    WcsCase const cases[] = {
        {"good", "", "", "", "", 0, "", identity},
        {"fif_crval1_nan", "CRVAL1", "\\real CRVAL1 = nan", "", "", 0, "", no_position},
        {"fif_cdelt1_inf", "CDELT1", "\\real CDELT1 = inf", "", "", 0x42,
         "ERROR: FLUXWRIGHT: FIF has zero pixel size "},
        {"fif_cdelt1_0", "CDELT1", "\\real CDELT1 = 0", "", "", 0x42,
         "ERROR: FLUXWRIGHT: FIF has zero pixel size "},
        {"fif_naxis1_0", "NAXIS1", "\\int NAXIS1 = 0", "", "", 0, "", identity},
        {"fif_without_crpix1", "CRPIX1", "", "", "", 0x47, "ERROR: FLUXWRIGHT: couldn't read  CRPIX1 in <fif>"},
        {"fif_projection_overlong", "PROJTYPE", "\\char PROJTYPE = 'TANTANTANTANTANTANTAN'", "", "", 0, "",
         identity},
        // A dash before a parameterised projection: libwcs skips it and set up
        // the projection without its parameters, which crashed.
        {"fif_projection_dashed_unsafe", "PROJTYPE", "\\char PROJTYPE = '-COO'", "", "", 0x47,
         "ERROR: FLUXWRIGHT: couldn't initialize FIF structure <fif>"},
        {"image_crval1_nan", "", "", "CRVAL1", "CRVAL1  =                  NaN", 0, "", no_position},
        {"image_cd_singular", "", "", "CD2_2", "CD2_2   =                  0.0", 0x42,
         "ERROR: FLUXWRIGHT: input image has zero pixel size <image>"},
        {"image_cdelt_0", "", "", "CD1_1", "CDELT1  =                  0.0", 0x42,
         "ERROR: FLUXWRIGHT: input image has zero pixel size <image>"},
        {"image_cd_infinite", "", "", "CD1_1", "CD1_1   =                1E400", 0x42,
         "ERROR: FLUXWRIGHT: input image has zero pixel size <image>"},
    };
    for (WcsCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const fif = dir.file(std::string(c.name) + ".tbl");
        std::string const image = dir.file(std::string(c.name) + ".fits");
        write_file(fif, c.fif_key.empty() ? fif_table("", "") : fif_table(c.fif_key, c.fif_line));
        image_test::write_fits(image, -32, {100, 80}, {},
                               {image_test::text_key("CTYPE1", "RA---TAN"), image_test::text_key("CTYPE2", "DEC--TAN"),
                                image_test::number_key("CRVAL1", 150.0), image_test::number_key("CRVAL2", 2.0),
                                image_test::number_key("CRPIX1", 50.5), image_test::number_key("CRPIX2", 40.5),
                                image_test::number_key("CD1_1", -1.0 / 3600), image_test::number_key("CD1_2", 0.0),
                                image_test::number_key("CD2_1", 0.0), image_test::number_key("CD2_2", 1.0 / 3600)});
        if (!c.image_key.empty()) {
            fitsfile* f = nullptr;
            int st = 0;
            fits_open_file(&f, image.c_str(), READWRITE, &st);
            ffmcrd(f, c.image_key.c_str(), c.image_card.c_str(), &st);
            ffclos(f, &st);
            ASSERT_EQ(st, 0);
        }
        std::string line = c.line;
        for (auto const& [mark, path] :
             {std::pair{std::string("<fif>"), fif}, std::pair{std::string("<image>"), image}})
            if (line.find(mark) != std::string::npos)
                line.replace(line.find(mark), mark.size(), path);
        check_case(
            dir,
            [&] {
                MAX_N_Images = 2;
                fwtest::Args args{"-fif", fif, "-a", kAnc};
                args.install();
                TwoPlane_Transformation t(RefinePointingLabel);
                t.InitializeFIF(FIF_FilenameLabel);
                FitsInputImage input(image.c_str(), TYPE_CODE_FLOAT, 2);
                t.GetFitsHeader(&input, 0, 0);
                std::string seen;
                for (double x : {0.0, 49.5, 99.0}) {
                    double gx = 0, gy = 0, lx = 0, ly = 0;
                    int const d = t.DirectTransform(x, 20.0, &gx, &gy, 0);
                    int const i = t.InverseTransform(gx, gy, &lx, &ly, 0);
                    seen += std::to_string(d) + std::to_string(i) + " " + number(gx) + "," + number(gy) + "->" +
                            number(lx) + "," + number(ly) + "; ";
                }
                return seen;
            },
            c.status, line, c.observed);
    }
}

// --------------------------------------------------------------------- tables

char const* DetLabels[3] = {"InDetectList", "id", "FWRINDET"};

// A detection-table-like list over the file, parsed from the command line as
// the program parses it, opened, counted and read.
std::unique_ptr<TableInputList> read_list(std::string const& path, std::vector<char const*> labels)
{
    static std::unique_ptr<fwtest::Args> args;
    args = std::make_unique<fwtest::Args>(std::initializer_list<std::string>{"-id", path, "-a", kAnc});
    args->install();
    std::unique_ptr<TableInputList> list =
        labels.empty() ? std::make_unique<TableInputList>(DetLabels, 2)
                       : std::make_unique<TableInputList>(DetLabels, 2, static_cast<int>(labels.size()), labels.data());
    list->Parse();
    list->Open("r");
    list->CountAndAllocate();
    list->ReadData();
    return list;
}

// Every column of a list, row by row, as text.
std::string contents(TableInputList& list)
{
    std::string s = std::to_string(list.N_Columns) + " columns, " + std::to_string(list.getNumberRows()) + " rows";
    for (int c = 0; c < list.N_Columns; ++c) {
        TableColumn const& col = list.TblClmn[c];
        s += std::string("; ") + col.ColumnLabel + ":";
        for (int r = 0; r < col.ColumnLength; ++r) {
            switch (col.DataType) {
            case 82: s += " " + number(list.dget(c, r)); break;
            case 42: s += " " + number(list.fget(c, r)); break;
            case 31: s += " " + std::to_string(list.iget(c, r)); break;
            case 16: {
                char text[1025] = {};
                list.sget(text, c, r);
                std::string const t(text);
                s += t.size() > 40 ? " <" + std::to_string(t.size()) + " characters>" : " '" + t + "'";
                break;
            }
            default: s += " untyped"; break;
            }
        }
    }
    return s;
}

struct TableCase {
    char const* name;
    std::string text;
    std::function<std::string(std::string const&)> run; // given the path
    int status;
    std::string line; // the whole error line, with <path> for the path
    std::string observed = "";
};

std::string with_path(std::string line, std::string const& path)
{
    std::size_t const at = line.find("<path>");
    return at == std::string::npos ? line : line.replace(at, 6, path);
}

class MalformedTables : public fwtest::LibraryTest {
protected:
    TempDir dir;
};

TEST_F(MalformedTables, EveryBrokenTableEndsTheRunWithItsMessageOrReadsSoundly)
{
    auto all = [](std::string const& p) { return contents(*read_list(p, {})); };
    auto labelled = [](std::vector<char const*> labels) {
        return [labels](std::string const& p) { return contents(*read_list(p, labels)); };
    };
    std::string const long_name(1000, 'n');
    std::string const long_text(3000, 't');
    // A 1000-character column name (kept to the reader's 799) beside a short
    // one, both typed, with a row under both.
    std::string const long_name_table = "|" + long_name + "|  b|\n|i" + std::string(999, ' ') + "|  i|\n" +
                                        std::string(1000, ' ') + "4   5\n";
    TableCase const cases[] = {
        {"empty_file", "", all, 0, "", "0 columns, 0 rows"},
        {"keywords_only", "\\int N = 3\n\\ a note\n", all, 0, "", "0 columns, 0 rows"},
        {"empty_file_for_named_columns", "", labelled({"ra", "dec"}), 64,
         "ERROR: FLUXWRIGHT: couldn't find column ra in <path>"},
        {"one_row", "|   ra|  dec|  id|\n|    d|    r|   i|\n   1.5  -2.5    7\n", all, 0, "",
         "3 columns, 1 rows; ra: 1.5; dec: -2.5; id: 7"},
        {"one_row_without_newline", "|   ra|  dec|\n|    d|    d|\n   1.5  -2.5", all, 0, "",
         "2 columns, 0 rows; ra:; dec:"},
        {"no_type_line", "|   ra|  dec|\n   1.5  -2.5\n", all, 0, "", "2 columns, 1 rows; ra: untyped; dec: untyped"},
        {"no_type_line_asked_for_a_double",
         "|   ra|  dec|\n   1.5  -2.5\n",
         [](std::string const& p) { return number(read_list(p, {})->dget(0, 0)); }, 0x55,
         "ERROR: FLUXWRIGHT: the data type in this column is not double  in <path>"},
        {"short_rows", "|   ra|  dec|    name|\n|    d|    d|       c|\n   1.5  -2.5    star\n   3.0\n\n", all, 0, "",
         "3 columns, 3 rows; ra: 1.5 3 0; dec: -2.5 0 0; name: 'star' '' ''"},
        {"short_row_with_a_null_entry",
         "|   ra|  dec|\n|    d|    d|\n|     |     |\n| null| null|\n   1.5  -2.5\n   3.0\n",
         all, 0x40, "ERROR: FLUXWRIGHT: not enough rows in column dec in <path>"},
        {"overlong_text_field", "|  n|" + std::string(1100, ' ') + "name|\n|  i|c" + std::string(1103, ' ') +
                                    "|\n   1 " + long_text + "\n",
         all, 0, "", "2 columns, 1 rows; n: 1; name: <1024 characters>"},
        {"overlong_row", "|  a|  b|\n|  i|  i|\n   1    2" + std::string(20000, ' ') + "x\n", all, 0, "",
         "2 columns, 1 rows; a: 1; b: 2"},
        {"overlong_column_name", long_name_table, all, 0, "",
         "2 columns, 1 rows; " + std::string(19, 'n') + ": 4; b: 5"},
        {"overlong_column_name_looked_up", long_name_table,
         [&](std::string const& p) {
             std::unique_ptr<TableInputList> list = read_list(p, {});
             return std::to_string(list->HaveColumn(long_name.substr(0, 799).c_str())) + " " +
                    std::to_string(list->HaveColumn(long_name.c_str())) + " " +
                    std::to_string(list->HaveColumn(long_name.substr(0, 19).c_str()));
         },
         0, "", "0 -1 -1"},
        {"overlong_keyword_name_and_value",
         "\\char " + long_name + " = " + long_text + "\n|  a|\n|  i|\n    1\n",
         [&](std::string const& p) {
             std::unique_ptr<TableInputList> list = read_list(p, {});
             char value[256] = {};
             std::string const name = long_name.substr(0, 250);
             list->ReadKey(const_cast<char*>(name.c_str()), value);
             return std::to_string(std::string(value).size()) + " " + contents(*list);
         },
         0, "", "0 1 columns, 1 rows; a: 1"},
        {"non_finite_fields_and_keywords", "\\float GAIN = nan\n\\float SKY = -inf\n|    a|    b|\n|    d|    r|\n"
                                           "   nan   inf\n  -inf  -nan\n",
         [](std::string const& p) {
             std::unique_ptr<TableInputList> list = read_list(p, {});
             double gain = 0, sky = 0;
             list->ReadKey(const_cast<char*>("GAIN"), &gain);
             list->ReadKey(const_cast<char*>("SKY"), &sky);
             return number(gain) + " " + number(sky) + "; " + contents(*list);
         },
         0, "", "nan -inf; 2 columns, 2 rows; a: nan -inf; b: inf -nan"},
        {"fixed_length_rows_cut_short", "\\char fixlen = T\n|  a|  b|\n|  i|  i|\n   1    2\n   3", all, 0, "",
         "2 columns, 1 rows; a: 1; b: 2"},
        {"fixed_length_header_longer_than_the_file",
         "\\char fixlen = T\n|                  a|\n|i|\n|-|\n|-|\n|-|\n|-|\n",
         all, 0, "", "1 columns, 0 rows; a:"},
        // A NUL byte ends the row's text: the fields after it are empty.
        {"nul_byte_in_a_row", std::string("|  a|  b|\n|  i|  i|\n   1\0   2\n   3    4\n", 40), all, 0, "",
         "2 columns, 2 rows; a: 1 3; b: 0 4"},
        {"integer_beyond_an_int", "|           a|\n|           i|\n  99999999999\n", all, 0x40,
         "ERROR: FLUXWRIGHT: not enough rows in column a in <path>"},
    };
    for (TableCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file(std::string(c.name) + ".tbl");
        write_file(path, c.text);
        check_case(dir, [&] { return c.run(path); }, c.status, with_path(c.line, path), c.observed);
    }
}

// An output table that the run gives up on before it is written is never
// left half written: the program creates it only once every cell is set, and
// an error while it is filled ends the run before the file exists.
TEST_F(MalformedTables, FailedOutputTableLeavesNoFile)
{
    std::string const path = dir.file("results.tbl");
    char const* labels[] = {"srcid", "flux"};
    run_in_child(
        dir,
        [&] {
            TableOutputList out(path.c_str(), 2, 2, labels, "id", 0);
            out.Allocate(1);
            out.iset(1, 0, 0);
            out.sset(const_cast<char*>("x"), 1, 0); // a text for the double column
            out.Open("w");
            out.WriteAll();
            return std::string("written");
        },
        0x55, "ERROR: FLUXWRIGHT: the data type in this column is not string  in " + path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---------------------------------------------- namelist, paths, message table

struct ProgramCase {
    char const* name;
    std::map<std::string, std::string> files; // written into the run's directory; "x/" makes a directory
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines; // each must be a whole line of the output
    std::string written = "";          // a file the run must have written, or empty
};

class MalformedRunInputs : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(MalformedRunInputs, NamelistsPathsAndMessageTables)
{
    std::string const table = read_file(kAnc + "/errorcodes.h");
    std::string const long_word(300, 'W');
    std::string const long_value(250, 'x'); // beyond 255 with its quotes, within a file name's 255
    std::string const overlong_log_name = "ERROR: FLUXWRIGHT: value of Log_Filename is longer than 1024 characters ";
    std::string const normal = "Normal exit from Function 0x0000: MAIN_PROGRAM";
    ::unsetenv("FWT_MALFORMED_UNSET");
    ProgramCase const cases[] = {
        // Namelists.
        {"group_never_closed_and_no_line_end", {{"run.nl", "&FLUXWRIGHT"}}, {"-n", "run.nl", "-a", kAnc}, 0x47,
         {"ERROR: FLUXWRIGHT: couldn't read namelist  in run.nl", "CANNOT_READ from Function 0x001c: NAMELIST"}},
        {"group_closed_on_its_own_line", {{"run.nl", "&FLUXWRIGHT &\n"}}, {"-n", "run.nl", "-a", kAnc}, 0,
         {"Ran fluxwright Program : Status Message: 0x0000", normal}},
        {"closing_ampersand_inside_a_value",  // the group, and so the value, ends at the '&'
         {{"run.nl", "&FLUXWRIGHT\n Log_Filename = 'a&b.log',\n"}}, {"-n", "run.nl", "-a", kAnc}, 0, {}, "a"},
        {"long_value_is_taken_whole",
         {{"run.nl", "&FLUXWRIGHT\n Log_Filename = '" + long_value + "',\n&END\n"}}, {"-n", "run.nl", "-a", kAnc}, 0,
         {},
         long_value},
        {"overlong_value_ends_the_run",
         {{"run.nl", "&FLUXWRIGHT\n Log_Filename = '" + std::string(1025, 'x') + "',\n&END\n"}},
         {"-n", "run.nl", "-a", kAnc}, 0x49, {overlong_log_name}},
        {"overlong_first_word_before_the_group",
         {{"run.nl", std::string(10000, 'q') + "\n&FLUXWRIGHT\n Log_Filename = 'nl.log',\n&END\n"}},
         {"-n", "run.nl", "-a", kAnc}, 0, {}, "nl.log"},
        {"nul_byte_in_the_group", {{"run.nl", std::string("&FLUXWRIGHT\n Log_Filename = 'nl.log',\n\0,\n&END\n", 44)}},
         {"-n", "run.nl", "-a", kAnc}, 0, {}, "nl.log"},
        {"overlong_log_name_on_the_command_line", {}, {"-log", "d/" + std::string(5000, 'l'), "-a", kAnc}, 0x49,
         {overlong_log_name}},
        {"namelist_with_crlf_line_ends", {{"run.nl", "&FLUXWRIGHT\r\n Log_Filename = 'nl.log',\r\n&END\r\n"}},
         {"-n", "run.nl", "-a", kAnc}, 0, {}, "nl.log"},
        {"overlong_namelist_prefix", {{"run.nl", "&FLUXWRIGHT\n&\n"}},
         {"-namelist_prefix", std::string(3000, 'P'), "-n", "run.nl", "-a", kAnc}, 0x49,
         {"ERROR: FLUXWRIGHT: value of -namelist_prefix is longer than 1024 characters "}},
        {"log_named_like_a_directory", {}, {"-log", "d", "-a", kAnc}, 0,
         {"Log_Filename log couldn't open logout output file d, using stdout", normal}},
        // Environment variables in the ancillary path.
        {"empty_ancillary_path", {}, {"-a", ""}, 255, {"FLUXWRIGHT log_writer: Could not open ERRCODE_FILE"}},
        {"unset_variable_in_the_middle", {}, {"-a", "/nowhere/$FWT_MALFORMED_UNSET/anc"}, 255,
         {"FLUXWRIGHT log_writer: Could not open /nowhere/$FWT_MALFORMED_UNSET/anc/errorcodes.h",
          "Normal exit from Function 0x0000: LOG_WRITER"}},
        {"dollar_alone_and_empty_names", {}, {"-a", "/nowhere/$/x$$/$"}, 255,
         {"FLUXWRIGHT log_writer: Could not open /nowhere/$/x$$/$/errorcodes.h"}},
        {"overlong_path_of_unset_variables", {},
         {"-a", [] {
              std::string p;
              for (int i = 0; i < 400; ++i)
                  p += "/$FWT_MALFORMED_UNSET";
              return p;
          }()},
         0x49, {"ERROR: FLUXWRIGHT: value of Ancillary_File_Path is longer than 1024 characters "}},
        // Message tables in the working directory.
        {"message_table_with_overlong_words",
         {{"errorcodes.h", "/* " + std::string(5000, 'w') + " */\n#define " + long_word + " 0x00000000\n" + table}},
         {"-v"}, 0, {"Ran fluxwright Program : Status Message: 0x0000",
                     "Normal exit from Function 0x0000: " + std::string(79, 'W')}},
        {"message_table_cut_inside_a_define", {{"errorcodes.h", "#define MAIN_PROGRAM"}}, {"-v"}, 0,
         {"*** FLUXWRIGHT log_writer: Error in decoding error message.",
          "Normal exit from Function 0x0000: Unspecified function."}},
        {"message_table_is_a_directory", {{"errorcodes.h/", ""}}, {"-v"}, 0,
         {"*** FLUXWRIGHT log_writer: Error in decoding error message.",
          "Normal exit from Function 0x0000: Unspecified function."}},
        {"message_table_empty", {{"errorcodes.h", ""}}, {}, 0x4B,
         {"*** FLUXWRIGHT log_writer: Error in decoding error message.", "Program : Status Message: 0x004b",
          "Unknown error from Function 0x001c: Unspecified function."}},
        {"message_table_with_overlong_value",
         {{"errorcodes.h", "#define MAIN_PROGRAM 0x" + std::string(300, 'f') + "\n"}},
         {"-v"}, 0, {"*** FLUXWRIGHT log_writer: Error in decoding error message."}},
    };
    for (ProgramCase const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove_all(entry.path());
        std::filesystem::create_directory(dir.file("d"));
        for (auto const& [name, text] : c.files) {
            if (name.back() == '/')
                std::filesystem::create_directory(dir.file(name));
            else
                write_file(dir.file(name), text);
        }
        // A case with arguments runs on a tiny valid field, so that a run that
        // gets past its namelist and paths ends normally.
        std::vector<std::string> args = c.args;
        if (!args.empty()) {
            std::vector<std::string> const tiny = fwtest::tiny_run(dir.path());
            args.insert(args.end(), tiny.begin(), tiny.end());
        }
        std::string const out = fwtest::expect_run_end(c.status, "", [&] { fwtest::exec_program(dir, args); });
        for (std::string const& line : c.lines)
            EXPECT_TRUE(has_line(out, line)) << "expected the line\n" << line << "\nin\n" << out;
        if (!c.written.empty()) {
            std::string const log = read_file(dir.file(c.written));
            EXPECT_TRUE(fwtest::is_closing_block(log.substr(log.find("Ran ")), fwtest::kNormalStatus)) << log;
        }
    }
}

} // namespace
