#ifndef FLUXWRIGHT_IMAGE_TEST_SUPPORT_H
#define FLUXWRIGHT_IMAGE_TEST_SUPPORT_H

// Helpers shared by the image tests: small FITS files written with the FITS
// library, pixels read from any buffer, and a fixture with the library's
// state reset around each test.

#include "classes.h"
#include "fw_test_helpers.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace image_test {

using fwtest::TempDir;

// One header keyword of a test file: a number, or a text when is_text.
struct Keyword {
    std::string name;
    double number;
    std::string text;
    bool is_text;
};

inline Keyword number_key(std::string name, double v) { return {std::move(name), v, "", false}; }
inline Keyword text_key(std::string name, std::string v) { return {std::move(name), 0.0, std::move(v), true}; }

// Writes a primary image of the given BITPIX and axes holding the values
// (converted by the FITS library from doubles; NaN allowed in floating
// files). BSCALE/BZERO keywords among the extras are written after the
// pixels so that the stored integers are the values given.
inline void write_fits(std::string const& path, int bitpix, std::vector<long> axes, std::vector<double> values,
                       std::vector<Keyword> const& keys = {})
{
    fitsfile* f = nullptr;
    int status = 0;
    std::string const name = "!" + path;
    ffinit(&f, name.c_str(), &status);
    ffcrim(f, bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    if (!values.empty()) {
        if (bitpix > 0) {
            std::vector<long long> stored(values.begin(), values.end());
            ffppr(f, TLONGLONG, 1, static_cast<LONGLONG>(stored.size()), stored.data(), &status);
        } else {
            ffppr(f, TDOUBLE, 1, static_cast<LONGLONG>(values.size()), values.data(), &status);
        }
    }
    for (Keyword const& k : keys) {
        if (k.is_text) {
            ffpkys(f, k.name.c_str(), k.text.c_str(), "", &status);
        } else if (k.name == "BLANK") {  // an integer keyword by the standard
            long long v = static_cast<long long>(k.number);
            ffpky(f, TLONGLONG, k.name.c_str(), &v, "", &status);
        } else {
            double v = k.number;
            ffpky(f, TDOUBLE, k.name.c_str(), &v, "", &status);
        }
    }
    ffclos(f, &status);
    ASSERT_EQ(status, 0) << "writing the test file " << path;
}

// A header keyword of a file as a double; NaN when it cannot be read.
inline double read_number_key(std::string const& path, char const* key)
{
    fitsfile* f = nullptr;
    int status = 0;
    double v = std::nan("");
    fits_open_file(&f, path.c_str(), READONLY, &status);
    ffgky(f, TDOUBLE, key, &v, nullptr, &status);
    int ignored = 0;
    if (f)
        ffclos(f, &ignored);
    return status == 0 ? v : std::nan("");
}

// The text of a string keyword, or "<missing>".
inline std::string read_text_key(std::string const& path, char const* key)
{
    fitsfile* f = nullptr;
    int status = 0;
    char v[FLEN_VALUE] = {};
    fits_open_file(&f, path.c_str(), READONLY, &status);
    ffgky(f, TSTRING, key, v, nullptr, &status);
    int ignored = 0;
    if (f)
        ffclos(f, &ignored);
    return status == 0 ? std::string(v) : std::string("<missing>");
}

// The whole 80-character card of a keyword, or "<missing>".
inline std::string read_card(std::string const& path, char const* key)
{
    fitsfile* f = nullptr;
    int status = 0;
    char card[FLEN_CARD] = {};
    fits_open_file(&f, path.c_str(), READONLY, &status);
    ffgcrd(f, key, card, &status);
    int ignored = 0;
    if (f)
        ffclos(f, &ignored);
    return status == 0 ? std::string(card) : std::string("<missing>");
}

// The pixels of the first HDU as doubles (NaN for NaN), read without scaling
// checks: what a FITS reader sees.
inline std::vector<double> read_pixels(std::string const& path, long n)
{
    fitsfile* f = nullptr;
    int status = 0;
    std::vector<double> v(static_cast<std::size_t>(n), 0.0);
    fits_open_file(&f, path.c_str(), READONLY, &status);
    ffgpv(f, TDOUBLE, 1, n, nullptr, v.data(), nullptr, &status);
    int ignored = 0;
    if (f)
        ffclos(f, &ignored);
    EXPECT_EQ(status, 0) << "reading back " << path;
    return v;
}

// Success when the FITS verifier found at configure time accepts the file;
// otherwise a failure carrying its exit status and report. A verifier that
// cannot be run is a failure too, never a pass.
inline ::testing::AssertionResult fitsverify_accepts(std::string const& path)
{
    std::string const command =
        fwtest::shell_quoted(FW_FITSVERIFY) + " -q " + fwtest::shell_quoted(path) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return ::testing::AssertionFailure() << "cannot run " << command;
    std::string report;
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
        report += line;
    int const status = pclose(pipe);
    if (status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << " ended with status " << status << ": " << report;
}

// Element i of any pixel buffer as a double (NaN stays NaN).
inline double pixel(Image& img, int i)
{
    switch (img.DataType) {
    case TYPE_CODE_DOUBLE: return img.dData[i];
    case TYPE_CODE_FLOAT: return img.fData[i];
    case TYPE_CODE_INT: return img.iData[i];
    default: return img.sData[i];
    }
}

// Equality of two pixel values in which NaN equals NaN.
inline bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The library's state reset around each test (fwtest::LibraryTest), the
// command line "-a <message table directory>" and a temporary directory.
class LibraryState : public fwtest::LibraryTest {
protected:
    void SetUp() override
    {
        fwtest::LibraryTest::SetUp();
        SetArgs({});
    }

    // The command line args + "-a <message table directory>".
    void SetArgs(std::vector<std::string> args)
    {
        args.push_back("-a");
        args.push_back(fwtest::kAncillaryDir);
        set_args(std::move(args));
    }

    void Verbose() { object::Stat.I_Verbose = 1; }

    TempDir dir;
};

} // namespace image_test

#endif
