// FITS images as the program sees them: reading every pixel type with its
// blank values, writing output images and their keywords, masks, uncertainty
// images and float images, and the messages and exit statuses of failures.

#include "image_test_support.h"

#include <fcntl.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using fwtest::expect_run_end;
using image_test::Keyword;
using image_test::LibraryState;
using image_test::number_key;
using image_test::pixel;
using image_test::same_value;
using image_test::text_key;
using image_test::write_fits;

namespace {

// Each label triple gives one parameter its three names: the namelist name (PMask_Value = -1), the
// command-line flag without its dash (-pv) and the FITS keyword its value is recorded under
// (FWRPMTHR). The order counts, because the parameter classes take the array as it is.
char const* PMaskLabel[] = {"PMaskFileName", "pm", "FWRPMASK"};
char const* PMaskThreshLabel[] = {"PMask_Value", "pv", "FWRPMTHR"};
// The next three names end in an underscore because they are stems: the number of the mask is
// appended to the name and to the flag, so mask 2 is asked for as -m2 and reported as
// Mask_Filename_List_2.
char const* MaskListLabel[] = {"Mask_Filename_List_", "m", "FWRMASK"};
char const* MaskLabel[] = {"Mask_Filename_", "mf", "FWRMASKF"};
char const* MaskValueLabel[] = {"Mask_Value_", "mv", "FWRMTHR"};
// The count takes no number of its own. It decides how many numbered masks are looked for, and
// without it the numbered flags have no effect.
char const* NumberMaskLabel[] = {"N_Masks", "nmask", "FWRNUMMA"};
char const* OutImageLabel[] = {"Out_Image", "out", "FWROUTIM"};

// Copies the pixels held in memory, not those in the file, and widens them to double so that one
// comparison serves every pixel type. A float stays the float it was: an expected 1.23 has to be
// written 1.23f to compare equal after widening.
std::vector<double> pixels(Image& img)
{
    std::vector<double> v;
    for (int i = 0; i < img.getNumPixels(); ++i)
        v.push_back(pixel(img, i));
    return v;
}

// Element-wise equality in which NaN equals NaN.
::testing::AssertionResult same_pixels(std::vector<double> const& got, std::vector<double> const& want)
{
    // The sizes are compared first, since the loop runs over got and indexes want with the same i.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " pixels instead of " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        // A plain comparison of the two vectors would fail on blanks, because NaN is never equal
        // to itself.
        if (!same_value(got[i], want[i]))
            return ::testing::AssertionFailure() << "pixel " << i << " is " << got[i] << " instead of " << want[i];
    }
    return ::testing::AssertionSuccess();
}

// The stream is closed when the function returns, so the text is on disk before the code under
// test opens the file. Nothing is added to the text: a list file needs its newlines from the
// caller.
void write_text(std::string const& path, std::string const& text)
{
    std::ofstream out(path);
    out << text;
}

class Images : public LibraryState {};

} // namespace

// ---- reading ----

struct ReadCase {
    char const* name;
    // FITS BITPIX code: 8, 16, 32 and 64 are integers of that many bits, -32 and -64 are floating
    // point.
    int bitpix;
    // The numbers as they stand in the file, before BSCALE and BZERO are applied: a stored 123
    // with BSCALE 0.01 is the pixel value 1.23.
    std::vector<double> stored;
    std::vector<Keyword> keys;
    // Type code asked of the reader, in the numbering of CFITSIO: 21 short, 31 int, 42 float, 82
    // double. 0 asks for the file's own type.
    int requested;
    // Type code the image reports after reading. It can differ from the requested one: a byte file
    // read as a 21 mask reports 11.
    int type;
    // Blanks appear here in the form of the type that was read: NaN for float and double, INT_MIN
    // for int and -32768 for short.
    std::vector<double> expected;
};

class ReadPixels : public LibraryState, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadPixels, FirstPlaneArrivesInTheRequestedType)
{
    ReadCase const& c = GetParam();
    std::string const path = dir.file("in.fits");
    write_fits(path, c.bitpix, {2, 2}, c.stored, c.keys);
    // The last argument says how much the image matters: with 2 a failure to read ends the run,
    // with 0 the image is optional and is left empty.
    FitsInputImage img(path.c_str(), c.requested, 2);
    img.ReadImage();
    // An assertion that stops the test, because the lines below look at the pixel buffer.
    ASSERT_TRUE(img.haveData());
    EXPECT_EQ(img.DataType, c.type);
    EXPECT_EQ(img.getX(), 2);
    EXPECT_EQ(img.getY(), 2);
    EXPECT_TRUE(same_pixels(pixels(img), c.expected));
}

// The integer rows follow from 16-bit arithmetic. Read as a mask, 70000 keeps its low 16 bits,
// 70000 - 65536 = 4464, while the blank INT_MIN becomes the short blank -32768. With BZERO 32768 a
// stored 7232 means 40000, which as a short is 40000 - 65536 = -25536. Float to int cuts toward
// zero, so -2.7 gives -2. In an unscaled short file -32768 is blank even when BLANK names another
// value, but in a scaled one it is data: -327.68 at BSCALE 0.01. A mask keeps its BLANK pixels as
// ordinary bits.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadPixels,
    ::testing::Values(
        ReadCase{"ShortFileAsFloat", 16, {-32768, 100, -5, 32767}, {}, 42, 42, {NAN, 100, -5, 32767}},
        ReadCase{"ByteFileAsMask", 8, {0, 1, 200, 255}, {}, 21, 11, {0, 1, 200, 255}},
        ReadCase{"IntFileAsMask", 32, {INT_MIN, 70000, -1, 5}, {}, 21, 21, {-32768, 4464, -1, 5}},
        ReadCase{"IntFileAsDouble", 32, {INT_MIN, 70000, -1, 5}, {}, 82, 82, {NAN, 70000, -1, 5}},
        ReadCase{"FloatFileAsInt", -32, {NAN, 2.7, -2.7, 1000}, {}, 31, 31, {INT_MIN, 2, -2, 1000}},
        ReadCase{"DoubleFileAsFloat", -64, {NAN, 0.25, -1e10, 3}, {}, 42, 42, {NAN, 0.25, -1e10, 3}},
        ReadCase{"FloatFileAsFloat", -32, {NAN, 0.5, -1.5, 3}, {}, 42, 42, {NAN, 0.5, -1.5, 3}},
        ReadCase{"ShortFileInItsOwnType", 16, {-32768, 1, 2, 3}, {}, 0, 21, {-32768, 1, 2, 3}},
        ReadCase{"DoubleFileInItsOwnType", -64, {NAN, 1e300, 2, 3}, {}, 0, 82, {NAN, 1e300, 2, 3}},
        ReadCase{"ByteFileInItsOwnType", 8, {0, 9, 254, 3}, {}, 0, 11, {0, 9, 254, 3}},
        ReadCase{"ScaledShortFileAsFloat",
                 16,
                 {123, -5, 0, 1000},
                 {number_key("BSCALE", 0.01)},
                 42,
                 42,
                 {1.23f, -0.05f, 0, 10}},
        ReadCase{"UnsignedShortFileAsFloat",
                 16,
                 {7232, -32768, 0, 100},
                 {number_key("BZERO", 32768)},
                 42,
                 42,
                 {40000, 0, 32768, 32868}},
        // Pixels the header marks as blank are blanks of the program (found
        // in review: a scaled image's blanks were read as data).
        ReadCase{"ScaledShortFileWithBlanksAsFloat",
                 16,
                 {123, 7, -32768, 1000},
                 {number_key("BSCALE", 0.01), number_key("BLANK", 7)},
                 42,
                 42,
                 {1.23f, NAN, -327.68f, 10}},
        ReadCase{"ShortFileWithItsOwnBlankAsFloat", 16, {-1, -32768, 0, 5}, {number_key("BLANK", -1)}, 42, 42,
                 {NAN, NAN, 0, 5}},
        ReadCase{"IntFileWithItsOwnBlankAsDouble", 32, {9, INT_MIN, 0, 5}, {number_key("BLANK", 9)}, 82, 82,
                 {NAN, NAN, 0, 5}},
        // Unsigned masks keep every bit of their words (found in review: a
        // word from 2^15 up overflowed the signed read and ended the run).
        ReadCase{"UnsignedShortFileAsMask", 16, {7232, -32768, 32767, -1}, {number_key("BZERO", 32768)}, 21, 21,
                 {-25536, 0, -1, 32767}},
        ReadCase{"UnsignedIntFileAsMask", 32, {INT_MIN, -1, 0, 5}, {number_key("BZERO", 2147483648.0)}, 21, 21,
                 {0, -1, 0, 5}},
        ReadCase{"ShortFileWithBlanksAsMask", 16, {-1, 3, 0, 5}, {number_key("BLANK", -1)}, 21, 21, {-1, 3, 0, 5}},
        ReadCase{"ScaledShortFileAsDouble",
                 16,
                 {2, 3, -32768, 0},
                 {number_key("BSCALE", 0.5), number_key("BZERO", 1)},
                 82,
                 82,
                 {2, 2.5, -16383, 1}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(Images, CubeGivesItsFirstPlaneOnly)
{
    std::string const path = dir.file("cube.fits");
    std::vector<double> values(4 * 3 * 5);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<double>(i);
    // The first axis varies fastest in FITS, so the first 4 * 3 = 12 of the 60 values are exactly
    // the first plane, and their values 0 to 11 show where each pixel came from.
    write_fits(path, -32, {4, 3, 5}, values);
    FitsInputImage img(path.c_str(), 42, 2);
    img.ReadImage();
    EXPECT_EQ(img.getNumPixels(), 12);
    // The frame count describes what is held in memory, one plane, not the five in the file.
    // Planes are numbered from 1.
    EXPECT_EQ(img.getNumFrames(), 1);
    EXPECT_EQ(img.getDataPlane(), 1);
    EXPECT_TRUE(same_pixels(pixels(img), std::vector<double>(values.begin(), values.begin() + 12)));
}

TEST_F(Images, VerboseReadTellsTheSize)
{
    std::string const path = dir.file("in.fits");
    write_fits(path, -32, {3, 2}, std::vector<double>(6, 1.0));
    Verbose();
    FitsInputImage img(path.c_str(), 42, 2);
    // The capture starts after the constructor, so just the output of ReadImage is examined.
    testing::internal::CaptureStdout();
    img.ReadImage();
    std::string const out = testing::internal::GetCapturedStdout();
    // Two separate searches, so that other lines may stand between the opening message and the
    // size report. The four size lines have to follow each other directly, and the double blanks
    // are part of the text.
    EXPECT_NE(out.find("FLUXWRIGHT: opened  FITS file in " + path + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FLUXWRIGHT: read image in " + path + "\n"
                       "FLUXWRIGHT: I_Length_X =  3 in " + path + "\n"
                       "FLUXWRIGHT: I_Length_Y =  2 in " + path + "\n"
                       "FLUXWRIGHT: I_Num_Frames =  1 in " + path + "\n"),
              std::string::npos)
        << out;
}

// Files that cannot give an image: the exit status of an essential image,
// and an optional image that is left without pixels.
struct UnreadableCase {
    char const* name;
    int bitpix;
    std::vector<long> axes;
    int requested;
    // The status the process ends with when the image is essential. The optional image meets the
    // same failure and leaves the status at 0.
    int exit_status;
    // The part of the message common to both runs. The test adds the prefix, with ERROR: for the
    // essential image and without it for the optional one, and the file name.
    char const* message;
};

class UnreadableImage : public LibraryState, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableImage, EndsTheRunOrLeavesAnOptionalImageEmpty)
{
    UnreadableCase const& c = GetParam();
    std::string const path = dir.file("bad.fits");
    long n = 1;
    for (long a : c.axes)
        n *= a;
    // With no axes the product stays at its starting value 1 although the file has no pixels, so
    // that case is set to 0 by hand. An axis of length 0 makes the product 0 by itself.
    write_fits(path, c.bitpix, c.axes, std::vector<double>(static_cast<std::size_t>(c.axes.empty() ? 0 : n), 1.0));

    FitsInputImage essential(path.c_str(), c.requested, 2);
    expect_run_end(c.exit_status, std::string("ERROR: FLUXWRIGHT: ") + c.message + "  in " + path,
                   [&] { essential.ReadImage(); });

    // The optional image keeps its failure quiet unless Verbose is on, so it is switched on to see
    // the message. It comes after the essential case, whose expected text starts with ERROR:.
    Verbose();
    FitsInputImage optional(path.c_str(), c.requested, 0);
    testing::internal::CaptureStdout();
    optional.ReadImage();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("FLUXWRIGHT: ") + c.message + "  in " + path), std::string::npos) << out;
    EXPECT_FALSE(optional.haveData());
    EXPECT_EQ(object::Stat.I_status, 0);
}

// The 64-bit integer rows fail at allocation, whether float or the file's own type is asked for.
// The others fail earlier, at the dimensions: an image needs at least two axes, and none may have
// length 0.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableImage,
    ::testing::Values(UnreadableCase{"LongFileAsFloat", 64, {2, 2}, 42, 0x4F, "couldn't allocate data"},
                      UnreadableCase{"LongFileInItsOwnType", 64, {2, 2}, 0, 0x4F, "couldn't allocate data"},
                      UnreadableCase{"OneAxis", -32, {5}, 42, 213, "couldn't read the dimensions"},
                      UnreadableCase{"NoAxes", -32, {}, 42, 213, "couldn't read the dimensions"},
                      UnreadableCase{"EmptyAxis", 16, {3, 0}, 21, 213, "couldn't read the dimensions"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(Images, MissingFileEndsTheRunWithTheLibraryStatus)
{
    std::string const path = dir.file("missing.fits");
    FitsInputImage img(path.c_str(), 42, 2);
    // 104 is CFITSIO's FILE_NOT_OPENED, passed on unchanged as the exit status. The report prints
    // the same number in hexadecimal: 6 * 16 + 8 = 104, hence 0x0068.
    std::string const out =
        expect_run_end(104, "ERROR: FLUXWRIGHT: couldn't open FITS file   in " + path, [&] { img.ReadImage(); });
    EXPECT_NE(out.find("Status Message: 0x0068\n"), std::string::npos) << out;
}

// The FITS library expands "~user" itself (behind blanks and a "file:"
// prefix) and crashes on a user it cannot find: such a name is a file that
// cannot be opened.
TEST_F(Images, NameInTheHomeOfAnUnknownUserEndsTheRunAsAMissingFile)
{
    for (char const* name : {"~no-such-user-of-this-system/prf.fits", "~", "  ~no-such-user-of-this-system",
                             "file://~no-such-user-of-this-system/prf.fits", "file:~no-such-user-of-this-system"}) {
        SCOPED_TRACE(name);
        FitsInputImage img(name, 42, 2);
        // The message has to end with the name exactly as it was given, leading blanks and prefix
        // included, so a check of the name must not alter the name that is reported.
        std::string const out =
            expect_run_end(104, std::string("ERROR: FLUXWRIGHT: couldn't open FITS file   in ") + name,
                           [&] { img.ReadImage(); });
        EXPECT_NE(out.find("Status Message: 0x0068\n"), std::string::npos) << out;
    }
}

TEST_F(Images, OptionalMissingFileReadsNothingAndHasNoKeywords)
{
    std::string const path = dir.file("missing.fits");
    FitsInputImage img(path.c_str(), 42, 0);
    img.ReadImage();
    EXPECT_FALSE(img.haveData());
    EXPECT_EQ(img.ffp_FITS, nullptr);
    // The 5 is a marker: ReadKey on a file that was never opened must report through status and
    // leave the caller's variable alone.
    int value = 5;
    int status = 0;
    img.ReadKey("T_INT", &value, 31, &status);
    EXPECT_EQ(status, FILE_NOT_OPENED);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(object::Stat.I_status, 0);
}

TEST_F(Images, ReadKeyReportsOnlyWithVerboseAndNeverEndsTheRun)
{
    std::string const path = dir.file("in.fits");
    write_fits(path, -32, {1, 1}, {1.0}, {number_key("T_INT", 12), text_key("INSTRUME", "DORN")});
    FitsInputImage img(path.c_str(), 42, 2);
    int t = 0;
    // Starts at -1 to show that a successful ReadKey sets the status to 0 itself instead of
    // leaving the caller's value.
    int status = -1;
    img.ReadKey("T_INT", &t, 31, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t, 12);
    // FLEN_VALUE and FLEN_COMMENT are CFITSIO's own maximum sizes for a keyword value and its
    // comment. This overload returns the comment too, and 16 is the type code of a string.
    char instrument[FLEN_VALUE] = {};
    char comment[FLEN_COMMENT] = {};
    img.ReadKey("INSTRUME", instrument, 16, comment, &status);
    EXPECT_STREQ(instrument, "DORN");

    testing::internal::CaptureStdout();
    // A missing keyword is an ordinary answer even for an essential image: the caller learns of it
    // from status, KEY_NO_EXIST (202), and nothing is printed before Verbose is on.
    img.ReadKey("NOPE", &t, 31, &status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(status, KEY_NO_EXIST);

    Verbose();
    testing::internal::CaptureStdout();
    img.ReadKey("NOPE", &t, 31, &status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FLUXWRIGHT: attemted to read key NOPE in " + path +
                                                          "\nFLUXWRIGHT: I_fits_return_status = 202 in " + path + "\n");
    // The global status is still 0 after two failed lookups, so later steps that check it go on as
    // if nothing had failed.
    EXPECT_EQ(object::Stat.I_status, 0);
}

TEST_F(Images, OpenModes)
{
    // The name is to come from the parameter PMaskFileName, which no argument sets here, so the
    // image has no file name. Open then returns a code of its own and stays silent, although the
    // image is essential and Verbose is on.
    FitsInputImage unnamed(PMaskLabel, 42, 2);
    Verbose();
    testing::internal::CaptureStdout();
    EXPECT_EQ(unnamed.Open("r"), 0x280040);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    FitsInputImage empty("", 42, 0);
    EXPECT_EQ(empty.Open("r"), 0x280040);

    std::string const path = dir.file("in.fits");
    write_fits(path, -32, {1, 1}, {1.0});
    FitsInputImage other(path.c_str(), 42, 2);
    // A mode other than r or w opens nothing and still returns 0. A zero return therefore proves
    // an open file just for the known modes; the null handle shows the difference.
    EXPECT_EQ(other.Open("x"), 0);
    EXPECT_EQ(other.ffp_FITS, nullptr);

    FitsInputImage missing(dir.file("missing.fits").c_str(), 42, 0);
    // The return value is a combination: the library's status fills the low bits under the
    // program's own code, 0x1E1000 | 0x68 = 0x1E1068.
    EXPECT_EQ(missing.Open("r"), 0x1E1000 | FILE_NOT_OPENED);
}

TEST_F(Images, OpenForWritingReplacesTheFile)
{
    std::string const path = dir.file("out.fits");
    // The old file differs from the new one in size and type, nine floats against one int, so any
    // remains of it would show when the file is read back.
    write_fits(path, -32, {3, 3}, std::vector<double>(9, 7.0));
    {
        // The inner scope matters: the destructor closes the file, and it must be complete before
        // it is opened again for reading.
        FitsOutputImage out(path.c_str(), 31, 2);
        out.Allocate(1, 1);
        out.iData[0] = 42;
        ASSERT_EQ(out.Open("w"), 0);
        out.WriteAll();
    }
    // Requesting type 0 takes the type from the file, so the DataType check below tests what was
    // written and not a conversion on reading.
    FitsInputImage back(path.c_str(), 0, 2);
    back.ReadImage();
    EXPECT_EQ(back.DataType, 31);
    EXPECT_TRUE(same_pixels(pixels(back), {42}));
}

// ---- writing ----

struct WriteCase {
    char const* name;
    int type;
    // The BITPIX expected in the header, declared long to compare with the number read from the
    // card.
    long bitpix;
    // Six values, filling the 3 by 2 image in storage order. The loop in the test reads exactly
    // six.
    std::vector<double> values;
};

class WriteImages : public LibraryState, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteImages, ReadBackIdenticallyWithTheHeaderTheProgramPromises)
{
    WriteCase const& c = GetParam();
    std::string const path = dir.file("out.fits");
    {
        FitsOutputImage out(path.c_str(), c.type, 2);
        out.Allocate(3, 2);
        for (int i = 0; i < 6; ++i) {
            double const v = c.values[static_cast<std::size_t>(i)];
            switch (c.type) {
            case 82: out.dData[i] = v; break;
            case 42: out.fData[i] = static_cast<float>(v); break;
            case 31: out.iData[i] = static_cast<int>(v); break;
            // Types 21 and 11 share the short buffer: a byte image is held as shorts in memory and
            // narrowed when it is written.
            default: out.sData[i] = static_cast<short>(v); break;
            }
        }
        ASSERT_EQ(out.Open("w"), 0);
        out.WriteAll();
        // Writing must not convert or swap the pixels in place, since a caller may go on using the
        // image afterwards.
        EXPECT_TRUE(same_pixels(pixels(out), c.values)) << "the buffer keeps its pixels";
    }
    EXPECT_EQ(image_test::read_number_key(path, "BITPIX"), c.bitpix);
    EXPECT_EQ(image_test::read_number_key(path, "NAXIS"), 2);
    EXPECT_EQ(image_test::read_number_key(path, "NAXIS1"), 3);
    EXPECT_EQ(image_test::read_number_key(path, "NAXIS2"), 2);
    // A single frame gives a two-dimensional file. A third axis of length 1 would be valid FITS
    // too, but is not what the program writes.
    EXPECT_EQ(image_test::read_card(path, "NAXIS3"), "<missing>");
    EXPECT_TRUE(image_test::fitsverify_accepts(path));

    FitsInputImage back(path.c_str(), 0, 2);
    back.ReadImage();
    EXPECT_EQ(back.DataType, c.type);
    EXPECT_TRUE(same_pixels(pixels(back), c.values));
}

// Each row but the byte one begins with the blank of its type, and the integer rows include their
// largest value. The float numbers are exact in binary, 0x1p127 among them, so they survive the
// way through float unchanged. 128 and 255 show that bytes are unsigned.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteImages,
    ::testing::Values(WriteCase{"Double", 82, -64, {NAN, 1e-300, -2.5, 0, 1e300, 7}},
                      WriteCase{"Float", 42, -32, {NAN, 0.125, -2.5, 0, 0x1p127, 7}},
                      WriteCase{"Int", 31, 32, {INT_MIN, INT_MAX, -1, 0, 1, 7}},
                      WriteCase{"Short", 21, 16, {-32768, 32767, -1, 0, 1, 7}},
                      WriteCase{"Byte", 11, 8, {0, 1, 127, 128, 255, 7}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(Images, FramesGetTheThirdAxis)
{
    std::string const path = dir.file("frames.fits");
    std::vector<double> values(2 * 2 * 3);
    {
        FitsOutputImage out(path.c_str(), 42, 2);
        out.Allocate(2, 2, 3);
        // Fills the buffer and the expected values in one statement. Multiples of 1.5 up to 16.5
        // are exact in float, so the double and the float copies compare equal.
        for (int i = 0; i < 12; ++i)
            out.fData[i] = values[static_cast<std::size_t>(i)] = i * 1.5;
        ASSERT_EQ(out.Open("w"), 0);
        out.WriteAll();
    }
    EXPECT_EQ(image_test::read_number_key(path, "NAXIS"), 3);
    EXPECT_EQ(image_test::read_number_key(path, "NAXIS3"), 3);
    EXPECT_TRUE(same_pixels(image_test::read_pixels(path, 12), values));
    EXPECT_TRUE(image_test::fitsverify_accepts(path));
}

TEST_F(Images, ByteImageIsNarrowedWithoutTouchingTheBuffer)
{
    std::string const path = dir.file("mask.fits");
    FitsOutputImage out(path.c_str(), 11, 2);
    out.Allocate(3, 2);
    // 300 and -1 do not fit a byte. The file gets their low eight bits, 300 - 256 = 44 and 255,
    // while the shorts in memory keep the original values.
    short const values[] = {0, 1, 0, 1, 300, -1};
    std::copy(values, values + 6, out.sData);
    ASSERT_EQ(out.Open("w"), 0);
    out.WriteAll();
    // Closed by hand instead of by a scope, because the buffer of out is examined below and has to
    // outlive the file.
    out.Close();
    EXPECT_EQ(std::vector<short>(out.sData, out.sData + 6), std::vector<short>(values, values + 6));
    EXPECT_TRUE(same_pixels(image_test::read_pixels(path, 6), {0, 1, 0, 1, 44, 255}));
}

TEST_F(Images, HeaderCarriesTheProgramKeywordsAndTheParameters)
{
    std::string const path = dir.file("out.fits");
    char const* chi_label[] = {"Chi_Threshold", "chi", "FWRCHI"};
    char const* count_label[] = {"Max_Number_PS", "nps", "FWRNPS"};
    char const* mask_value_label[] = {"PMask_Value", "pv", "FWRPMTHR"};
    char const* name_label[] = {"InDetectList", "id", "FWRDETIN"};
    char const* unset_label[] = {"Unset_Value", "un", "FWRUNSET"};
    DOUBLE chi(chi_label);
    double chi_value = 0.25;
    chi.set_value(&chi_value);
    INTEGER count(count_label);
    int count_value = 2;
    count.set_value(&count_value);
    SHORT mask_value(mask_value_label);
    // SHORT is filled through its members here. The set flag has to go with the value, since a
    // parameter that is not set gets no card, as the last label shows.
    mask_value.value = 5;
    mask_value.set = 1;
    STRIN name(name_label);
    // The header is to hold the bare file name: the directories and everything from the first
    // blank on are dropped, leaving img.fits.
    string name_value = "/data/run1/img.fits more text";
    name.set_value(&name_value);
    DOUBLE unset(unset_label);
    OutputList record;
    // The type code has to agree with the class of the parameter: 82 for DOUBLE, 31 for INTEGER,
    // 21 for SHORT and 16 for STRIN.
    record.Add(&chi, 82);
    record.Add(&count, 31);
    record.Add(&mask_value, 21);
    record.Add(&name, 16);
    record.Add(&unset, 82);
    {
        FitsOutputImage out(path.c_str(), 42, 2);
        out.Allocate(2, 2);
        std::fill(out.fData, out.fData + 4, 1.0f);
        ASSERT_EQ(out.Open("w"), 0);
        out.WriteAll(&record);
    }
    EXPECT_EQ(image_test::read_text_key(path, "FWRPROC"), "fluxwright");
    EXPECT_NE(image_test::read_card(path, "FWRPROC").find("Glintmeter"), std::string::npos);
    // The number is searched for together with the blank before it and the comment after it, so
    // that a longer number ending in the same digits cannot pass.
    EXPECT_NE(image_test::read_card(path, "FWRVERSN").find(" 5.50 / Version number of fluxwright program"),
              std::string::npos)
        << image_test::read_card(path, "FWRVERSN");
    EXPECT_NE(image_test::read_card(path, "FWRIMAGE").find(" 5.10 / Version number of quarlib library"),
              std::string::npos);
    // The run time and the date differ from run to run, so the test asks just for a time that is
    // not negative and for a DATE card that exists.
    EXPECT_GE(image_test::read_number_key(path, "FWRRTIME"), 0.0);
    EXPECT_NE(image_test::read_card(path, "DATE"), "<missing>");
    EXPECT_EQ(image_test::read_number_key(path, "FWRCHI"), 0.25);
    // The first name of the label goes into the comment of the card, which ties the short keyword
    // to the parameter's long name.
    EXPECT_NE(image_test::read_card(path, "FWRCHI").find("Chi_Threshold"), std::string::npos);
    EXPECT_EQ(image_test::read_number_key(path, "FWRNPS"), 2);
    EXPECT_EQ(image_test::read_number_key(path, "FWRPMTHR"), 5);
    EXPECT_EQ(image_test::read_text_key(path, "FWRDETIN"), "img.fits");
    EXPECT_EQ(image_test::read_card(path, "FWRUNSET"), "<missing>");
    EXPECT_NE(image_test::read_card(path, "SIMPLE").find("STANDARD FITS FORMAT"), std::string::npos);
    EXPECT_TRUE(image_test::fitsverify_accepts(path));
}

TEST_F(Images, ParametersAreNotWrittenOnceTheRunHasFailed)
{
    std::string const path = dir.file("out.fits");
    char const* chi_label[] = {"Chi_Threshold", "chi", "FWRCHI"};
    DOUBLE chi(chi_label);
    double v = 0.25;
    chi.set_value(&v);
    OutputList record;
    record.Add(&chi, 82);
    FitsOutputImage out(path.c_str(), 42, 2);
    out.Allocate(1, 1);
    out.fData[0] = 0.0f;
    ASSERT_EQ(out.Open("w"), 0);
    out.WriteStdKeywords();
    // Stands for an earlier failure: any nonzero status makes WriteParameterList skip its cards.
    // The standard keywords are written before it and the status is cleared before Close, so this
    // one call alone sees the failed state.
    object::Stat.I_status = 0x10040;
    out.WriteParameterList(&record);
    object::Stat.I_status = 0;
    out.Close();
    EXPECT_EQ(image_test::read_card(path, "FWRCHI"), "<missing>");
}

TEST_F(Images, NonFiniteKeywordValuesAreGuarded)
{
    std::string const path = dir.file("out.fits");
    {
        FitsOutputImage out(path.c_str(), 42, 2);
        out.Allocate(1, 1);
        out.fData[0] = 0.0f;
        ASSERT_EQ(out.Open("w"), 0);
        out.WriteStdKeywords();
        // WriteKey and UpdateKey treat such values differently: WriteKey stores the text NaN, for
        // an infinity as well, while UpdateKey leaves the keyword out. A finite value given to
        // UpdateKey is added even though the keyword was not there before.
        double nan_value = NAN;
        float infinite = INFINITY;
        double finite = 1.5;
        testing::internal::CaptureStdout();
        out.WriteKey("FWRNAN", "a blank", &nan_value, 82);
        out.WriteKey("FWRINF", "an infinity", &infinite, 42);
        out.UpdateKey("FWRUPNAN", "a blank", &nan_value, 82);
        out.UpdateKey("FWRFIN", "a number", &finite, 82);
        // The first two warnings end without a newline, so the three messages run together in the
        // captured text.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "WARNING!! NaN value was written for keyword FWRNAN"
                  "WARNING!! NaN value was written for keyword FWRINF"
                  "WARNING!! There was an attempt to update FWRUPNAN keyword  with  NaN value\n");
        EXPECT_EQ(object::Stat.I_status, 0);
    }
    EXPECT_EQ(image_test::read_text_key(path, "FWRNAN"), "NaN");
    EXPECT_NE(image_test::read_card(path, "FWRNAN").find("a blank"), std::string::npos);
    EXPECT_EQ(image_test::read_text_key(path, "FWRINF"), "NaN");
    EXPECT_EQ(image_test::read_card(path, "FWRUPNAN"), "<missing>");
    EXPECT_EQ(image_test::read_number_key(path, "FWRFIN"), 1.5);
}

TEST_F(Images, UnnamedOutputImageWritesAndReportsNothing)
{
    FitsOutputImage out(OutImageLabel, 42, 2);
    // Pixels are allocated so that the missing name is the sole reason for writing nothing. Later
    // calls must be as quiet as Open, even for an essential image with Verbose on.
    out.Allocate(1, 1);
    Verbose();
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.Open("w"), 0x280040);
    out.WriteAll();
    double v = 1.0;
    out.WriteKey("FWRX", "x", &v, 82);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Images, WritingIntoAClosedFileEndsTheRunOfAnEssentialImage)
{
    std::string const path = dir.file("closed.fits");
    // Open is never called on this image. All five cases share it, so each write has to notice the
    // closed file for itself.
    FitsOutputImage out(path.c_str(), 42, 2);
    out.Allocate(1, 1);
    double v = 1.0;
    struct {
        std::function<void()> write;
        // The number of the function in the error report. Exit status and message are the same in
        // all cases, so this is what tells which operation refused to write.
        char const* group;
    } const cases[] = {
        {[&] { out.WriteKey("FWRX", "x", &v, 82); }, "0x003a"},
        {[&] { out.WriteAll(); }, "0x003b"},
        {[&] { out.WriteImage(); }, "0x003c"},
        {[&] { out.WriteGeneral(); }, "0x0038"},
        {[&] { out.WriteParameterList(); }, "0x0039"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.group);
        std::string const printed =
            expect_run_end(0x54, "ERROR: FLUXWRIGHT: trying to write into file that isn't open  in " + path, c.write);
        EXPECT_NE(printed.find(std::string("from Function ") + c.group + ":"), std::string::npos) << printed;
    }
}

// Points every descriptor of this process that has `path` open at
// /dev/full: from then on each write into that file fails as on a full disk.
void fill_disk_under(std::string const& path)
{
    int const full = ::open("/dev/full", O_WRONLY);
    // The Linux /proc directory lists the open descriptors of the process as links to their files,
    // which finds the library's descriptor without access to its internals.
    for (auto const& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code a link that cannot be read gives an empty path, which matches
        // nothing, instead of an exception.
        std::error_code ec;
        // The link shows the full resolved path, so path has to be given in that form too. dup2
        // then replaces the file behind the same descriptor number, and the library goes on
        // writing without noticing the change.
        if (std::filesystem::read_symlink(fd.path(), ec) == path)
            ::dup2(full, std::stoi(fd.path().filename().string()));
    }
    ::close(full);
}

// An optional output image on a disk that fills up as the file grows: the
// lost output ends the run all the same, with the report of the operation
// that found the loss and the library's write error (106). The library
// reports some of these losses itself; the others (a header of one block,
// here) show only in the size of the file.
TEST_F(Images, OutputThatCannotBeWrittenEndsTheRun)
{
    std::string const path = dir.file("lost.fits");
    struct Case {
        char const* name;
        std::function<void(FitsOutputImage&)> write; // fills the disk at some point
        // The message without its prefix and without the file name, which the loop adds. It names
        // the operation that first noticed the loss, not the one that wrote the lost data.
        std::string first_line;
    };
    auto const fill = [&] { fill_disk_under(path); };
    Case const cases[] = {
        {"header",
         [&](FitsOutputImage& out) {
             // The disk is full as soon as the file is open, so the loss is found while the
             // standard keywords are written, and the date is the one reported.
             fill();
             out.WriteAll();
         },
         "couldn't write date  in "},
        {"pixels",
         [&](FitsOutputImage& out) {
             // The header is written before the disk fills, which leaves the pixels as the first
             // thing to be lost.
             out.Allocate(3, 2);
             out.WriteStdKeywords();
             fill();
             out.WriteImage();
         },
         "couldn't write image  in "},
        {"header_block",
         [&](FitsOutputImage& out) {
             out.WriteStdKeywords();
             out.WriteGeneral();
             // The first 25 keys bring the header to 11 + 25 = 36 cards and still fit its block.
             // Counting starts at 0, so the 26th key, the first to fail, is FWRK25.
             fill();
             // SIMPLE to FWRRTIME and END take 11 of the 36 cards of the
             // first header block: the 26th key needs a second one.
             for (int k = 0; k < 26; ++k)
                 out.WriteKey(("FWRK" + std::to_string(k)).c_str(), "", &k, TYPE_CODE_INT);
         },
         "attemted to write key  FWRK25 in "},
        {"close",
         [&](FitsOutputImage& out) {
             // The header is still waiting to be written out when the disk fills, so Close is the
             // last chance to notice the loss.
             out.WriteStdKeywords();
             fill();
             out.Close();
         },
         "error closing fits file  in "},
        {"destructor",
         [&](FitsOutputImage& out) {
             // Nobody calls Close here. The destructor must close the file with the same check and
             // report the loss with the same message.
             out.WriteStdKeywords();
             fill();
         },
         "error closing fits file  in "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_run_end(106, "ERROR: FLUXWRIGHT: " + c.first_line + path, [&] {
            // The image is optional, and a lost output ends the run nevertheless. It is created
            // inside the lambda so that its destructor also runs under the eyes of expect_run_end,
            // which the last case depends on.
            FitsOutputImage out(path.c_str(), 11, 0);
            // A failed Open would make the case meaningless. Aborting ends it in a way that cannot
            // be taken for status 106.
            if (out.Open("w") != 0)
                std::abort();
            c.write(out);
        });
        // Found in review: the file cut short stayed, to be read later as a
        // whole image.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(Images, KeywordsAndHeadersAreCopiedFromAnInputImage)
{
    std::string const in_path = dir.file("in.fits");
    write_fits(in_path, -32, {2, 2}, {1, 2, 3, 4}, {number_key("T_INT", 30), text_key("INSTRUME", "VELM")});
    std::string const out_path = dir.file("out.fits");
    {
        FitsInputImage in(in_path.c_str(), 42, 2);
        in.ReadImage();
        FitsOutputImage out(out_path.c_str(), 42, 2);
        // CopyImage brings the pixels but not the keywords, which is why those are copied one by
        // one below, between the standard keywords and the image.
        out.CopyImage(in);
        ASSERT_EQ(out.Open("w"), 0);
        out.WriteStdKeywords();
        out.CopyKey(in, "T_INT", 31);
        // The type code has to suit the keyword: 16 for a string, 31 for an integer.
        out.CopyKey(in, "INSTRUME", 16);
        out.CopyKey(in, "NOPE", 31); // missing: skipped without an error
        out.WriteImage();
        EXPECT_EQ(object::Stat.I_status, 0);
    }
    EXPECT_EQ(image_test::read_number_key(out_path, "T_INT"), 30);
    EXPECT_EQ(image_test::read_text_key(out_path, "INSTRUME"), "VELM");
    EXPECT_EQ(image_test::read_card(out_path, "NOPE"), "<missing>");
    EXPECT_TRUE(same_pixels(image_test::read_pixels(out_path, 4), {1, 2, 3, 4}));

    std::string const copy_path = dir.file("copy.fits");
    {
        FitsInputImage in(in_path.c_str(), 42, 2);
        // Opening is enough to copy a header, so no pixels are read. The copy gets its size
        // keywords from the input as well, without WriteStdKeywords.
        ASSERT_EQ(in.Open("r"), 0);
        FitsOutputImage copy(copy_path.c_str(), 42, 2);
        ASSERT_EQ(copy.Open("w"), 0);
        copy.CopyHeader(in);
    }
    EXPECT_EQ(image_test::read_number_key(copy_path, "NAXIS1"), 2);
    EXPECT_EQ(image_test::read_text_key(copy_path, "INSTRUME"), "VELM");
}

// ---- masks ----

TEST_F(Images, MaskAcceptsPixelsWithoutTheValueBits)
{
    std::string const path = dir.file("mask.fits");
    write_fits(path, 16, {2, 2}, {4, 7, 2, 0});
    SetArgs({"-pm", path, "-pv", "5"});
    // Created as optional. Parse raises it to essential once it finds a file name, because a mask
    // the user asked for must not be skipped silently.
    InputMask mask(PMaskLabel, PMaskThreshLabel, 0);
    mask.Parse();
    EXPECT_EQ(mask.essential, 2) << "a named mask is essential";
    EXPECT_EQ(mask.threshold, 5);
    ASSERT_EQ(mask.Open("r"), 0);
    mask.ReadImage();
    EXPECT_EQ(mask.DataType, 21);
    std::vector<int> accepted;
    // A pixel is accepted when it shares no bit with the value 5 (binary 101): 4 and 7 share one,
    // 2 and 0 do not. The indices -1 and 4 lie outside the image and count as rejected.
    for (int i = -1; i <= 4; ++i)
        accepted.push_back(mask.Accepted(i));
    EXPECT_EQ(accepted, (std::vector<int>{0, 0, 0, 1, 1, 0}));
    // With the value 0 there is no bit to share, so even the pixel holding 7 is accepted.
    mask.threshold = 0;
    EXPECT_EQ(mask.Accepted(1), 1);

    OutputList record;
    mask.AddParameterToOutputList(&record);
    FILE* text = std::tmpfile();
    record.FileOutput(text);
    // Going back to the start is required between writing to a stream and reading from it, and it
    // puts the first recorded line in front of fgets.
    std::rewind(text);
    char line[100] = {};
    ASSERT_NE(std::fgets(line, sizeof line, text), nullptr);
    std::fclose(text);
    EXPECT_STREQ(line, " PMask_Value = 5\n");
}

TEST_F(Images, ByteAndIntMasksAreHeldAsShorts)
{
    std::string const byte_path = dir.file("byte.fits");
    write_fits(byte_path, 8, {2, 1}, {255, 2});
    InputMask byte_mask(byte_path.c_str(), 2);
    byte_mask.threshold = 1;
    byte_mask.ReadImage();
    // The type still names the byte file although the pixels sit in the short buffer, where 255
    // stays positive. With the value 1, 255 has the bit and is rejected, 2 has not.
    EXPECT_EQ(byte_mask.DataType, 11);
    EXPECT_EQ(byte_mask.sData[0], 255);
    EXPECT_EQ(byte_mask.Accepted(0), 0);
    EXPECT_EQ(byte_mask.Accepted(1), 1);

    std::string const int_path = dir.file("int.fits");
    write_fits(int_path, 32, {2, 1}, {65537, 8});
    InputMask int_mask(int_path.c_str(), 2);
    int_mask.ReadImage();
    EXPECT_EQ(int_mask.DataType, 21);
    // An int is cut to its low 16 bits: 65537 = 65536 + 1 leaves 1. Mask bits above the 16th are
    // not available for testing.
    EXPECT_EQ(int_mask.sData[0], 1);
    EXPECT_EQ(int_mask.sData[1], 8);
}

TEST_F(Images, MaskValueErrorsEndTheRun)
{
    std::string const path = dir.file("mask.fits");
    write_fits(path, 16, {2, 2}, {0, 0, 0, 0});
    SetArgs({"-pm", path});
    InputMask without_value(PMaskLabel, PMaskThreshLabel, 0);
    expect_run_end(0x40, "ERROR: FLUXWRIGHT: mask value is not given  in " + path, [&] { without_value.Parse(); });

    // A negative value can only come from the namelist: on the command line
    // it reads as a flag.
    fwtest::set_namelist_text("PMask_Value = -1,\n");
    // The file name still comes from the -pm argument set above; the namelist adds just the value.
    // A second mask object is used so that nothing parsed before is carried over.
    InputMask negative(PMaskLabel, PMaskThreshLabel, 0);
    expect_run_end(0x49, "ERROR: FLUXWRIGHT: mask value should be positive  in " + path, [&] { negative.Parse(); });
}

TEST_F(Images, UnnamedOptionalMaskReadsNoValueAndOverlaysNothing)
{
    // A value without a file name is ignored: the threshold stays 0 and its parameter stays unset,
    // so it will not be recorded as if a mask had been used.
    SetArgs({"-pv", "3"});
    InputMask mask(PMaskLabel, PMaskThreshLabel, 0);
    mask.Parse();
    EXPECT_EQ(mask.essential, 0);
    EXPECT_EQ(mask.threshold, 0);
    EXPECT_EQ(mask.THRESHOLD->set, 0);

    FitsInputImage img("img.fits", 42, 2);
    img.Allocate(2, 1);
    img.fData[0] = img.fData[1] = 1.0f;
    img.OverlayMask(PMaskLabel, PMaskThreshLabel);
    EXPECT_TRUE(same_pixels(pixels(img), {1, 1}));
}

TEST_F(Images, RejectedPixelsBecomeBlankByPixelType)
{
    std::string const path = dir.file("mask.fits");
    // The values 0 to 3 against mask value 1 reject the odd ones, pixels 1 and 3.
    write_fits(path, 16, {2, 2}, {0, 1, 2, 3});
    SetArgs({"-pm", path, "-pv", "1"});
    struct Case {
        int type;
        std::vector<double> expected;
    } const cases[] = {
        {42, {5, NAN, 5, NAN}},
        {82, {5, NAN, 5, NAN}},
        {31, {5, 0, 5, 0}},
        {21, {5, 0, 5, 0}},
    };
    for (Case const& c : cases) {
        FitsInputImage img("img.fits", c.type, 2);
        // The image exists in memory alone: Allocate makes the buffer, and the name img.fits
        // serves for messages. The mask is the one file read here.
        img.Allocate(2, 2);
        for (int i = 0; i < 4; ++i)
            img.DataType == 82 ? void(img.dData[i] = 5) : img.DataType == 42 ? void(img.fData[i] = 5)
                : img.DataType == 31 ? void(img.iData[i] = 5) : void(img.sData[i] = 5);
        img.OverlayMask(PMaskLabel, PMaskThreshLabel);
        EXPECT_TRUE(same_pixels(pixels(img), c.expected)) << c.type;
    }
}

TEST_F(Images, DataPlaneSelectorChoosesTheMaskedFrames)
{
    InputMask mask("mask.fits", 0);
    mask.Allocate(2, 1, 2);
    // The mask rejects every pixel, so the result shows just which frames it was applied to: plane
    // 1 means both, 2 the first frame and 3 the second.
    std::fill(mask.sData, mask.sData + 4, static_cast<short>(1));
    mask.threshold = 1;
    struct Case {
        int plane;
        std::vector<double> expected;
    } const cases[] = {{1, {NAN, NAN, NAN, NAN}}, {2, {NAN, NAN, 1, 1}}, {3, {1, 1, NAN, NAN}}};
    for (Case const& c : cases) {
        FitsInputImage img("img.fits", 42, 2);
        img.Allocate(2, 1, 2);
        std::fill(img.fData, img.fData + 4, 1.0f);
        img.SetDataPlane(c.plane);
        img.OverlayMask(mask);
        EXPECT_TRUE(same_pixels(pixels(img), c.expected)) << c.plane;
    }
}

TEST_F(Images, BadPixelCounts)
{
    Verbose();
    FitsInputImage img("img.fits", 42, 0);
    img.Allocate(2, 2);
    float const values[] = {NAN, 1, 2, 3};
    std::copy(values, values + 4, img.fData);
    // The count must be greater than the limit, so one bad pixel does not exceed a limit of 1.
    // Limits between 0 and 1 are a share of the pixels: 1 bad of 4 is 0.25, which is above 0.2 and
    // below 0.3.
    EXPECT_EQ(img.MaxNumberBadPixelsExceeded(0), 1);
    EXPECT_EQ(img.MaxNumberBadPixelsExceeded(1), 0);
    EXPECT_EQ(img.MaxNumberBadPixelsExceeded(0.2f), 1);
    EXPECT_EQ(img.MaxNumberBadPixelsExceeded(0.3f), 0);
    testing::internal::CaptureStdout();
    // The first call is within its limit and prints nothing. The first expected line therefore
    // comes from the second call, with limit 0.
    img.CheckBadPixels(1);
    img.CheckBadPixels(0);
    FitsInputImage ints("ints.fits", 31, 0);
    ints.Allocate(1, 1);
    // An image that cannot hold NaN, or has no pixels at all, is reported as a message and counted
    // as not exceeding the limit.
    EXPECT_EQ(ints.MaxNumberBadPixelsExceeded(0), 0);
    FitsInputImage empty("empty.fits", 42, 0);
    EXPECT_EQ(empty.MaxNumberBadPixelsExceeded(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FLUXWRIGHT: too many bad pixels  in img.fits\n"
              "FLUXWRIGHT: data type can not be set to NaN  in ints.fits\n"
              "FLUXWRIGHT: memory has not been allocated for input image  in empty.fits\n");
}

TEST_F(Images, MaskOfAnotherSizeEndsTheRun)
{
    std::string const path = dir.file("mask.fits");
    write_fits(path, 16, {3, 2}, std::vector<double>(6, 0.0));
    SetArgs({"-pm", path, "-pv", "1"});
    FitsInputImage img("img.fits", 42, 0);
    img.Allocate(2, 2);
    // The image is optional, but the mask is named and so essential, which ends the run. An
    // ordinary image needs a mask of its own size; SigmaMask accepts a smaller one.
    expect_run_end(0x48, "ERROR: FLUXWRIGHT: input image and  a Mask are of different sizes  in " + path,
                   [&] { img.OverlayMask(PMaskLabel, PMaskThreshLabel); });
}

TEST_F(Images, NumberedMasksFromTriplesAndFromLists)
{
    // Mask 1 rejects pixel 0 (bit 1), mask 2 rejects pixel 3 (bit 2).
    std::string const mask1 = dir.file("m1.fits");
    std::string const mask2 = dir.file("m2.fits");
    // Both masks also carry a bit that their value does not select, so a mask tested with the
    // wrong value marks a different pixel and fails the comparison.
    write_fits(mask1, 16, {2, 2}, {1, 0, 2, 0});
    write_fits(mask2, 16, {2, 2}, {1, 0, 0, 2});
    std::string const other = dir.file("other.fits");
    write_fits(other, 16, {2, 2}, {0, 0, 0, 0});
    std::string const list1 = dir.file("list1.txt");
    std::string const list2 = dir.file("list2.txt");
    // The all-zero mask comes first and the real one second, so image 1 must be left untouched and
    // image 2 marked. Taking the wrong line shows at once.
    write_text(list1, other + "\n" + mask1 + "\n");
    write_text(list2, other + "\n" + mask2 + "\n");

    // Overlays change the image in place and a rejected pixel is set to -1, so every check starts
    // with a new image filled with 1.
    auto fresh_sigma = [] {
        auto s = std::make_unique<SigmaMask>("sigma.fits", 2);
        s->Allocate(2, 2);
        std::fill(s->fData, s->fData + 4, 1.0f);
        return s;
    };

    SetArgs({"-nmask", "2", "-m1", list1, "-m2", list2, "-mv1", "1", "-mv2", "2"});
    auto sigma = fresh_sigma();
    sigma->OverlayMask(MaskListLabel, MaskValueLabel, NumberMaskLabel, 2);
    EXPECT_TRUE(same_pixels(pixels(*sigma), {-1, 1, 1, -1}));
    sigma = fresh_sigma();
    sigma->OverlayMask(MaskListLabel, MaskValueLabel, NumberMaskLabel, 1);
    EXPECT_TRUE(same_pixels(pixels(*sigma), {1, 1, 1, 1}));

    // Lists held open for a series of images: each image its own line, and
    // a list named anew is the new one.
    MaskLists lists;
    for (int image : {2, 1, 2}) {
        sigma = fresh_sigma();
        sigma->OverlayListedMasks(MaskListLabel, MaskValueLabel, NumberMaskLabel, image, lists);
        EXPECT_TRUE(same_pixels(pixels(*sigma), image == 2 ? std::vector<double>{-1, 1, 1, -1}
                                                           : std::vector<double>{1, 1, 1, 1}))
            << image;
    }
    // The lists change places while lists still remembers the old ones. Now mask 2 is tested with
    // 1, which marks pixel 0, and mask 1 with 2, which marks pixel 2. Lists kept from before would
    // mark pixel 3 instead.
    SetArgs({"-nmask", "2", "-m1", list2, "-m2", list1, "-mv1", "1", "-mv2", "2"});
    sigma = fresh_sigma();
    sigma->OverlayListedMasks(MaskListLabel, MaskValueLabel, NumberMaskLabel, 2, lists);
    EXPECT_TRUE(same_pixels(pixels(*sigma), {-1, 1, -1, 1}));

    // Masks named directly need no image number. Both are tested with 2, which marks pixel 2 in
    // the first and pixel 3 in the second.
    SetArgs({"-nmask", "2", "-mf1", mask1, "-mf2", mask2, "-mv1", "2", "-mv2", "2"});
    sigma = fresh_sigma();
    sigma->OverlayMask(MaskLabel, MaskValueLabel, NumberMaskLabel);
    EXPECT_TRUE(same_pixels(pixels(*sigma), {1, 1, -1, -1}));

    SetArgs({"-mf1", mask1, "-mv1", "2"}); // no count: no mask
    sigma = fresh_sigma();
    sigma->OverlayMask(MaskLabel, MaskValueLabel, NumberMaskLabel);
    EXPECT_TRUE(same_pixels(pixels(*sigma), {1, 1, 1, 1}));
}

TEST_F(Images, NumberedMaskFailuresEndTheRun)
{
    std::string const mask1 = dir.file("m1.fits");
    write_fits(mask1, 16, {2, 2}, {0, 0, 0, 0});
    std::string const list1 = dir.file("list1.txt");
    write_text(list1, mask1 + "\n");
    SigmaMask sigma("sigma.fits", 2);
    sigma.Allocate(2, 2);

    // The count promises two masks but just one list is named. The value for mask 2 is given, so
    // the missing file name is the only thing to complain about, and the message names the
    // parameter, since there is no file to name.
    SetArgs({"-nmask", "2", "-m1", list1, "-mv1", "1", "-mv2", "1"});
    expect_run_end(0x57, "ERROR: FLUXWRIGHT: missing input filename  in Mask_Filename_List_2",
                   [&] { sigma.OverlayMask(MaskListLabel, MaskValueLabel, NumberMaskLabel, 1); });

    std::string const long_list = dir.file("long.txt");
    // A single line holding a file name of more than 1100 characters. The message names the list,
    // where the line can be corrected, and not the overlong name.
    write_text(long_list, dir.path() + "/" + std::string(1100, 'a') + ".fits\n");
    SetArgs({"-nmask", "1", "-m1", long_list, "-mv1", "1"});
    expect_run_end(0x49, "ERROR: FLUXWRIGHT: mask file name is too long  in " + long_list,
                   [&] { sigma.OverlayMask(MaskListLabel, MaskValueLabel, NumberMaskLabel, 1); });

    // The list has one line and the call asks for image 2.
    SetArgs({"-nmask", "1", "-m1", list1, "-mv1", "1"});
    expect_run_end(0x5E, "ERROR: FLUXWRIGHT: don't have so many lines in the file  in " + list1,
                   [&] { sigma.OverlayMask(MaskListLabel, MaskValueLabel, NumberMaskLabel, 2); });
}

// ---- uncertainty images ----

namespace {

// The values are copied without a check against the size of the buffer, so their number has to be
// x * y.
std::unique_ptr<SigmaMask> sigma_of(std::vector<float> const& values, int x, int y)
{
    auto s = std::make_unique<SigmaMask>("sigma.fits", 2);
    s->Allocate(x, y);
    std::copy(values.begin(), values.end(), s->fData);
    return s;
}

} // namespace

TEST_F(Images, OverlayImageMarksBlankDataPixels)
{
    auto sigma = sigma_of({0.5f, NAN, 2.0f}, 3, 1);
    FitsInputImage data("data.fits", 82, 2);
    data.Allocate(3, 1);
    data.dData[0] = NAN;
    data.dData[1] = data.dData[2] = 1.0;
    // Pixel 0 is blank in the data and becomes -1. Pixel 1 is NaN in the uncertainty itself, which
    // this overlay does not look at, so it stays NaN.
    sigma->OverlayImage(data);
    EXPECT_TRUE(same_pixels(pixels(*sigma), {-1, NAN, 2}));
    // Laying the image over itself turns its own NaN pixels into -1. The earlier -1 is a number
    // and not a blank, so it stays.
    sigma->OverlayImage(*sigma);
    EXPECT_TRUE(same_pixels(pixels(*sigma), {-1, -1, 2}));
}

TEST_F(Images, OverlaysOfSmallerImagesMarkWhatTheyDoNotCover)
{
    auto sigma = sigma_of({1, 1, 1, 1, 1, 1}, 3, 2);
    FitsInputImage data("data.fits", 42, 2);
    data.Allocate(2, 2);
    std::fill(data.fData, data.fData + 4, 0.0f);
    sigma->OverlayImage(data);
    // Coverage is counted along the buffer, not by column and row: the four data pixels cover the
    // first four of the six, and the last two are marked.
    EXPECT_TRUE(same_pixels(pixels(*sigma), {1, 1, 1, 1, -1, -1}));

    sigma = sigma_of({1, 1, 1, 1, 1, 1}, 3, 2);
    InputMask mask("mask.fits", 0);
    mask.Allocate(2, 1);
    mask.sData[0] = 0;
    mask.sData[1] = 4;
    mask.threshold = 4;
    sigma->OverlayMask(mask);
    // Pixel 0 is accepted, pixel 1 has the bit 4 and is rejected, and the four pixels beyond the
    // end of the mask are treated as rejected.
    EXPECT_TRUE(same_pixels(pixels(*sigma), {1, -1, -1, -1, -1, -1}));
}

TEST_F(Images, OverlayImageReportsWhatItCannotUse)
{
    Verbose();
    SigmaMask sigma("sigma.fits", 0);
    FitsInputImage ints("ints.fits", 31, 0);
    ints.Allocate(1, 1);
    ints.iData[0] = int_NAN;
    testing::internal::CaptureStdout();
    // The three calls meet three obstacles in turn: no buffer in the uncertainty image, no buffer
    // in the overlaid image, and a pixel type that has no NaN. The order of the expected lines
    // depends on it.
    sigma.OverlayImage(ints);
    sigma.Allocate(1, 1);
    sigma.fData[0] = 3.0f;
    FitsInputImage empty("empty.fits", 42, 0);
    sigma.OverlayImage(empty);
    sigma.OverlayImage(ints);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FLUXWRIGHT: memory has not been allocated for sigma mask  in sigma.fits\n"
              "FLUXWRIGHT: memory has not been allocated for image  in empty.fits\n"
              "FLUXWRIGHT: unknown data type overlaying image  in sigma.fits\n");
    // The int pixel holds the int blank, yet the uncertainty is untouched: integer images are
    // reported and not used.
    EXPECT_EQ(sigma.fData[0], 3.0f);
}

TEST_F(Images, ConvertTurnsUncertaintiesIntoWeights)
{
    auto sigma = sigma_of({NAN, 2.0f, 0.0f, -1.0f}, 4, 1);
    sigma->Convert();
    // A weight is 1 / sigma squared, so 2 gives 0.25. Zero stays 0 instead of being divided by,
    // and NaN becomes -1. A negative value is squared like any other, so a -1 set by an overlay
    // turns into the weight 1, which makes the order of overlay and Convert matter.
    EXPECT_TRUE(same_pixels(pixels(*sigma), {-1, 0.25, 0, 1}));
}

// ---- float images ----

struct IntegrationCase {
    char const* name;
    std::vector<Keyword> keys;
    // Whether reading found the T_INT keyword. A time of 0 counts as found, although it is not
    // used for dividing.
    int set;
    std::vector<double> expected;
};

class IntegrationTime : public LibraryState, public ::testing::WithParamInterface<IntegrationCase> {};

TEST_P(IntegrationTime, NormalisesOnlyByAKnownNonZeroTime)
{
    IntegrationCase const& c = GetParam();
    std::string const path = dir.file("in.fits");
    write_fits(path, -32, {3, 1}, {10, NAN, -2}, c.keys);
    SigmaMask img(path.c_str(), 2);
    img.ReadImage();
    EXPECT_EQ(img.T_INT->set, c.set);
    // With a time of 4 the pixels 10 and -2 become 2.5 and -0.5, and NaN stays NaN. A zero or
    // absent time leaves them as they are, and the run goes on although the image is essential.
    img.IntegrationTimeNormalization();
    EXPECT_TRUE(same_pixels(pixels(img), c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, IntegrationTime,
                         ::testing::Values(IntegrationCase{"Four", {number_key("T_INT", 4)}, 1, {2.5, NAN, -0.5}},
                                           IntegrationCase{"Zero", {number_key("T_INT", 0)}, 1, {10, NAN, -2}},
                                           IntegrationCase{"Absent", {}, 0, {10, NAN, -2}}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(Images, MissingIntegrationTimeIsAnErrorOnlyWhenAskedFor)
{
    std::string const path = dir.file("in.fits");
    write_fits(path, -32, {1, 1}, {1.0});
    FloatInputImage optional(path.c_str(), 0);
    optional.ReadImage();
    // For an optional image a missing time is returned as 0, which a caller cannot tell from a
    // T_INT of 0 unless it looks at T_INT->set.
    EXPECT_EQ(optional.getIntegrationTime(), 0);
    EXPECT_EQ(object::Stat.I_status, 0);

    FloatInputImage essential(path.c_str(), 2);
    // Reading an essential image without T_INT succeeds. The error comes when the time is asked
    // for, so images that never need it are not refused.
    essential.ReadImage();
    expect_run_end(
        0x40, "ERROR: FLUXWRIGHT: did not do integration time normalization, integration time isn't set  in " + path,
        [&] { essential.getIntegrationTime(); });
}

TEST_F(Images, IntegrationTimeIsNotReadOnceTheRunHasFailed)
{
    std::string const path = dir.file("in.fits");
    write_fits(path, -32, {1, 1}, {1.0}, {number_key("T_INT", 7)});
    FloatInputImage img(path.c_str(), 0);
    // Any nonzero status counts as a failed run. ReadImage must then leave T_INT unset; once the
    // status is cleared, a second read of the same object picks it up.
    object::Stat.I_status = 0x10040;
    img.ReadImage();
    object::Stat.I_status = 0;
    EXPECT_EQ(img.T_INT->set, 0);
    img.ReadImage();
    EXPECT_EQ(img.getIntegrationTime(), 7);
}

TEST_F(Images, Statistics)
{
    auto img = sigma_of({NAN, 1, 3}, 3, 1);
    // NaN is left out of both the sum and the count: (1 + 3) / 2 = 2. ValidateInput then puts this
    // mean in place of the blank.
    EXPECT_EQ(img->getMean(), 2.0f);
    img->ValidateInput();
    EXPECT_TRUE(same_pixels(pixels(*img), {2, 1, 3}));

    img = sigma_of({1, 3}, 2, 1);
    // The sum of squares is divided by the number of pixels: (1 + 1) / 2 = 1, where dividing by
    // one less would give 2.
    EXPECT_EQ(img->getVariance(), 1.0f);
    // The variance is computed once and kept, so changing the pixels through the buffer afterwards
    // does not change the answer.
    img->fData[0] = 100.0f;
    EXPECT_EQ(img->getVariance(), 1.0f) << "cached";

    img = sigma_of({2, 4}, 2, 1);
    img->MeanSubtractData();
    EXPECT_TRUE(same_pixels(pixels(*img), {-1, 1}));
    // Mean is set to 0 along with the subtraction, so the stored mean still fits the pixels.
    EXPECT_EQ(img->Mean, 0.0f);

    img = sigma_of({5, NAN, -2, 7}, 4, 1);
    img->FindDataRange();
    EXPECT_EQ(img->MinData, -2.0f);
    EXPECT_EQ(img->MaxData, 7.0f);

    SigmaMask empty("empty.fits", 2); // no pixels: nothing to compute, nothing to crash on
    empty.FindDataRange();
    empty.ValidateInput();
    empty.MeanSubtractData();
    // Without pixels the mean is 0 and the variance -1, a value that no real variance can have.
    EXPECT_EQ(empty.getMean(), 0.0f);
    EXPECT_EQ(empty.getVariance(), -1.0f);
}
