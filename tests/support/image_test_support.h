#ifndef FLUXWRIGHT_IMAGE_TEST_SUPPORT_H
#define FLUXWRIGHT_IMAGE_TEST_SUPPORT_H

// Helpers shared by the image tests: small FITS files written with the FITS
// library, pixels read from any buffer, the process-wide statics of the
// library set and restored around each test, and a check for a run that ends.

#include "classes.h"
#include "fw_test_helpers.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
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

// Sets the library's process-wide statics for one test (program identity,
// switches, command line with the message table's directory) and restores
// them afterwards.
class LibraryState : public ::testing::Test {
protected:
    void SetUp() override
    {
        object::Stat.SetProgramKeywords("FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5, fwtest::LogLabels,
                                          fwtest::AncillaryLabels);
        object::Stat.I_status = 0;
        object::Stat.I_Verbose = 0;
        object::Stat.I_SuperVerbose = 0;
        object::Stat.I_Debug = 0;
        std::free(object::Buffer);
        object::Buffer = nullptr;
        SetArgs({});
    }

    void TearDown() override
    {
        object::Stat.I_status = 0;
        object::Stat.I_Verbose = 0;
        object::Stat.I_SuperVerbose = 0;
        object::Stat.I_Debug = 0;
        object::Argc = 0;
        object::Argv = nullptr;
        std::free(object::Buffer);
        object::Buffer = nullptr;
        object::Stat.SetProgramKeywords(nullptr, nullptr, nullptr, nullptr, 0.0, nullptr, nullptr);
        // The run's parameter record collects the file names that the tests
        // parse; start every test with an empty one.
        object::Stat.InternalOutList.~OutputList();
        new (&object::Stat.InternalOutList) OutputList();
    }

    // The command line "prog" + args + "-a <message table directory>".
    void SetArgs(std::vector<std::string> args)
    {
        args_.clear();
        args_.push_back("prog");
        for (std::string& a : args)
            args_.push_back(std::move(a));
        args_.push_back("-a");
        args_.push_back(fwtest::kAncillaryDir);
        argv_.clear();
        for (std::string& a : args_)
            argv_.push_back(a.data());
        argv_.push_back(nullptr);
        object::Argc = static_cast<int>(args_.size());
        object::Argv = argv_.data();
    }

    void Verbose() { object::Stat.I_Verbose = 1; }

    TempDir dir;

private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

// Sends standard output (messages and the log) to standard error, where the
// death-test check reads it.
inline void stdout_to_stderr()
{
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

} // namespace image_test

// Expects the statement to end the run with the exit status and print text
// matching the regular expression (messages and log both count).
#define EXPECT_RUN_ENDS(statement, exit_status, regex)                                                  \
    EXPECT_EXIT(                                                                                        \
        {                                                                                               \
            image_test::stdout_to_stderr();                                                             \
            statement;                                                                                  \
        },                                                                                              \
        ::testing::ExitedWithCode(exit_status), regex)

#endif
