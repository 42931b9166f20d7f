// The typed pixel buffer: allocation, conversions between pixel types with
// their blank values, copies, and the reports of its failures.

#include "image_test_support.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using image_test::LibraryState;
using image_test::pixel;
using image_test::same_value;

namespace {

// Picks the typed pointer from DataType alone: 82 is double, 42 float, 31 int, and each other code
// goes to the shorts. The image must already be allocated, since neither the pointer nor the index
// is checked. NaN may only be given for types 82 and 42, because casting NaN to an integer is
// undefined.
void set_pixel(Image& img, int i, double v)
{
    switch (img.DataType) {
    case 82: img.dData[i] = v; break;
    case 42: img.fData[i] = static_cast<float>(v); break;
    case 31: img.iData[i] = static_cast<int>(v); break;
    // Type 11 lands here too: byte pixels are held as shorts, which is how the ByteToFloat case
    // can store 255.
    default: img.sData[i] = static_cast<short>(v); break;
    }
}

class PixelBuffer : public LibraryState {};

} // namespace

// ---- conversions ----

struct ConversionCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and made
    // of letters, digits or underscores.
    char const* name;
    int from;
    int to;
    // A double holds every value of the other pixel types exactly, so one field type serves all
    // the cases, blanks included.
    double in;
    double out;
};

class PixelConversion : public LibraryState, public ::testing::WithParamInterface<ConversionCase> {};

// Runs each case along two paths that must agree: the copy into a caller's array, then the
// conversion in place. The copy has to come first, because after ConvertData the buffer already
// holds the target type and the copy would convert nothing.
TEST_P(PixelConversion, ConvertDataAndFrameCopyFollowTheTable)
{
    ConversionCase const c = GetParam();
    FitsImage img("buffer.fits", c.from, 0);
    img.Allocate(2, 1);
    ASSERT_TRUE(img.haveData());
    set_pixel(img, 0, c.in);
    // A second pixel that every type represents exactly shows that the conversion goes past the
    // first element and leaves an ordinary neighbour's value alone.
    set_pixel(img, 1, 1.0);

    // The frame copy into a caller's array converts the same way.
    std::vector<double> as_double(2);
    std::vector<float> as_float(2);
    std::vector<int> as_int(2);
    std::vector<short> as_short(2);
    // CopyData takes an untyped pointer, so the array handed over must match c.to in element type.
    // Target 11 uses the shorts, as the buffer itself does.
    void* target = c.to == 82 ? static_cast<void*>(as_double.data())
                  : c.to == 42 ? static_cast<void*>(as_float.data())
                  : c.to == 31 ? static_cast<void*>(as_int.data())
                               : static_cast<void*>(as_short.data());
    img.CopyData(target, 1, c.to);
    double const copied = c.to == 82   ? as_double[0]
                          : c.to == 42 ? static_cast<double>(as_float[0])
                          : c.to == 31 ? static_cast<double>(as_int[0])
                                       : static_cast<double>(as_short[0]);
    // Compared through same_value because an expected NaN would never equal itself under
    // EXPECT_EQ.
    EXPECT_TRUE(same_value(copied, c.out)) << "frame copy gave " << copied;

    img.ConvertData(c.to);
    ASSERT_EQ(img.DataType, c.to);
    ASSERT_TRUE(img.haveData());
    EXPECT_TRUE(same_value(pixel(img, 0), c.out)) << "conversion gave " << pixel(img, 0);
    EXPECT_EQ(pixel(img, 1), 1.0);
}

// Each type has its blank: NaN for 42 and 82, INT_MIN for 31, -32768 for 21 and for 11, and a
// blank must turn into the target's blank. Ordinary values truncate toward zero, so -2.7 gives -2.
// Going to short keeps the low 16 bits: 70000 - 65536 = 4464, and 70000.9 is first cut to 70000. A
// double too large for an int stops at INT_MAX instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Table, PixelConversion,
    ::testing::Values(ConversionCase{"FloatNanToInt", 42, 31, NAN, INT_MIN},
                      ConversionCase{"FloatTruncatesToInt", 42, 31, 2.7, 2},
                      ConversionCase{"NegativeFloatTruncatesTowardZero", 42, 31, -2.7, -2},
                      ConversionCase{"IntBlankToFloatNan", 31, 42, INT_MIN, NAN},
                      ConversionCase{"IntBlankToShortBlank", 31, 21, INT_MIN, -32768},
                      ConversionCase{"IntKeepsLow16Bits", 31, 21, 70000, 4464},
                      ConversionCase{"ShortBlankToDoubleNan", 21, 82, -32768, NAN},
                      ConversionCase{"ShortBlankToIntBlank", 21, 31, -32768, INT_MIN},
                      ConversionCase{"ShortWidensToInt", 21, 31, -5, -5},
                      ConversionCase{"DoubleNanToShortBlank", 82, 21, NAN, -32768},
                      ConversionCase{"DoubleToShortTruncatesThenLow16", 82, 21, 70000.9, 4464},
                      ConversionCase{"DoubleNarrowsToFloat", 82, 42, 0.5, 0.5},
                      ConversionCase{"DoubleNanStaysNanAsFloat", 82, 42, NAN, NAN},
                      ConversionCase{"FloatWidensToDouble", 42, 82, -3.25, -3.25},
                      ConversionCase{"ByteToFloat", 11, 42, 255, 255},
                      ConversionCase{"DoubleBeyondIntSaturates", 82, 31, 1e20, INT_MAX},
                      ConversionCase{"IntBlankToByteAsShortBlank", 31, 11, INT_MIN, -32768}),
    [](auto const& info) { return std::string(info.param.name); });

// Going through int loses the fraction but not the blank: NaN becomes INT_MIN and then NaN again,
// while 2.7 comes back as 2.0.
TEST_F(PixelBuffer, RoundTripThroughIntKeepsBlanks)
{
    FitsImage img("buffer.fits", 42, 0);
    img.Allocate(3, 1);
    img.fData[0] = NAN;
    img.fData[1] = 2.7f;
    img.fData[2] = -1.0f;
    img.ConvertData(31);
    EXPECT_EQ(img.iData[0], INT_MIN);
    EXPECT_EQ(img.iData[1], 2);
    img.ConvertData(42);
    EXPECT_TRUE(std::isnan(img.fData[0]));
    EXPECT_EQ(img.fData[1], 2.0f);
    EXPECT_EQ(img.fData[2], -1.0f);
}

TEST_F(PixelBuffer, RefusedConversionsLeaveThePixelsAsTheyWere)
{
    Verbose();
    // Codes 0 and 99 name no type, 21 is the type the image already has, and 11 is refused from
    // shorts; all four give the same report. A fresh image for each target keeps one refusal from
    // affecting the next.
    for (int target : {0, 99, 21, 11}) {
        FitsImage img("buffer.fits", 21, 0);
        img.Allocate(2, 1);
        img.sData[0] = 7;
        img.sData[1] = -32768;
        testing::internal::CaptureStdout();
        img.ConvertData(target);
        std::string const out = testing::internal::GetCapturedStdout();
        // For this target the report must be the whole output; the check after it only looks for
        // the phrase.
        if (target == 21) {
            EXPECT_EQ(out, "FLUXWRIGHT: unknown data type \n");
        }
        EXPECT_NE(out.find("unknown data type"), std::string::npos) << target;
        EXPECT_EQ(img.DataType, 21) << target;
        ASSERT_NE(img.sData, nullptr) << target;
        EXPECT_EQ(img.sData[0], 7);
        EXPECT_EQ(img.sData[1], -32768);
    }
}

TEST_F(PixelBuffer, ConvertingAnEmptyBufferReports)
{
    Verbose();
    FitsImage img("buffer.fits", 42, 0);
    testing::internal::CaptureStdout();
    img.ConvertData(31);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FLUXWRIGHT: memory hasn't been allocated before converting data for image \n");
    EXPECT_FALSE(img.haveData());
    EXPECT_EQ(img.DataType, 42);
}

// ---- allocation ----

TEST_F(PixelBuffer, AllocateGivesOneFrameOfTheSize)
{
    FitsImage img("buffer.fits", 42, 0);
    EXPECT_EQ(img.getNumPixels(), 0);
    img.Allocate(3, 2);
    EXPECT_EQ(img.getX(), 3);
    EXPECT_EQ(img.getY(), 2);
    EXPECT_EQ(img.getNumFrames(), 1);
    EXPECT_EQ(img.getNumPixels(), 6);
    EXPECT_NE(img.fData, nullptr);
    // Data is the untyped view of the same array as the pointer of the current type, and the
    // pointers of other types stay null.
    EXPECT_EQ(img.Data, static_cast<void*>(img.fData));
    EXPECT_EQ(img.dData, nullptr);
    // Allocating again replaces the old array, and the pixel count covers all frames: 2 x 2 x 3 =
    // 12.
    img.Allocate(2, 2, 3);
    EXPECT_EQ(img.getNumPixels(), 12);
}

struct BadSize {
    int x, y, frames;
    char const* message;
};

TEST_F(PixelBuffer, ImpossibleSizesAreRefusedAndChangeNothing)
{
    Verbose();
    // The last two sizes are positive but overflow a 32-bit int. 65536 x 65536 is 2^32, which
    // would wrap to 0; 50000 x 50000 x 2 is 5000000000, which would wrap to the positive
    // 705032704, so looking at the sign of a wrapped product would not catch it.
    BadSize const cases[] = {
        {0, 5, 1, "FLUXWRIGHT: couldn't allocate zero size image \n"},
        {-3, 2, 1, "FLUXWRIGHT: couldn't allocate zero size image \n"},
        {3, 2, -1, "FLUXWRIGHT: couldn't allocate zero size image \n"},
        {65536, 65536, 1, "FLUXWRIGHT: malloc failed allocating  image \n"},
        {50000, 50000, 2, "FLUXWRIGHT: malloc failed allocating  image \n"},
    };
    for (BadSize const& c : cases) {
        FitsImage img("buffer.fits", 42, 0);
        // Gives the image 4 pixels beforehand, so that a refused request can be seen to keep the
        // earlier array and size.
        img.Allocate(2, 2);
        testing::internal::CaptureStdout();
        img.Allocate(c.x, c.y, c.frames);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.x << " " << c.y << " " << c.frames;
        EXPECT_EQ(img.getNumPixels(), 4);
        EXPECT_TRUE(img.haveData());
    }
}

// With 2 as the constructor's last argument a zero size ends the run with status 0x40, where an
// image built with 0 only reports it and goes on. A default-built Image, given its type by hand,
// ends the run as well.
TEST_F(PixelBuffer, ZeroSizeEndsTheRunOfAnEssentialImage)
{
    Image bare;
    bare.DataType = 42;
    fwtest::expect_run_end(0x40, "ERROR: FLUXWRIGHT: couldn't allocate zero size image ", [&] { bare.Allocate(0, 5); });
    FitsImage essential("buffer.fits", 42, 2);
    std::string const out = fwtest::expect_run_end(0x40, "ERROR: FLUXWRIGHT: couldn't allocate zero size image ",
                                                   [&] { essential.Allocate(4, 0); });
    EXPECT_NE(out.find("Status Message: 0x0040\n"), std::string::npos) << out;
}

// The size is fine here, but type 0 has no element size to allocate by, and the failure is
// reported as a failed malloc, not as an unknown type.
TEST_F(PixelBuffer, UnknownTypeAllocatesNothing)
{
    Verbose();
    FitsImage img("buffer.fits", 0, 0);
    testing::internal::CaptureStdout();
    img.Allocate(2, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FLUXWRIGHT: malloc failed allocating  image \n");
    EXPECT_FALSE(img.haveData());
}

// ---- copies ----

TEST_F(PixelBuffer, SetDataFillsOnlyTheFirstFrame)
{
    FitsImage img("buffer.fits", 31, 0);
    img.Allocate(2, 2, 2);
    int zero = 0;
    int seven = 7;
    // All 8 pixels get a known value first, so the second frame can be shown untouched. SetData
    // then takes a pointer to one value, not to an array.
    std::fill(img.iData, img.iData + 8, zero);
    img.SetData(&seven);
    EXPECT_EQ(std::vector<int>(img.iData, img.iData + 8), (std::vector<int>{7, 7, 7, 7, 0, 0, 0, 0}));
}

// The two-argument CopyData writes into the image, the opposite direction to the frame copy. It
// copies the smaller of n and the 16 pixels, and a negative n copies nothing. The notes on a
// mismatch appear here without the call to Verbose() that other tests of reports make.
TEST_F(PixelBuffer, CopyDataCopiesWhatFitsAndSaysSo)
{
    struct Case {
        int n;
        char const* line;
        int copied;
    } const cases[] = {
        {10, "the image is bigger 16, only 10 data is given in CopyData,  only this much is copied\n", 10},
        {20, " 20 data is given in CopyData, the image is only 16, only this much is copied\n", 16},
        {16, "", 16},
        {-4, "the image is bigger 16, only -4 data is given in CopyData,  only this much is copied\n", 0},
    };
    // Holds as many values as the largest n asked for. They run from 1 to 20, so none can be
    // mistaken for the -1 that marks an unwritten pixel.
    std::vector<float> source(20);
    for (int i = 0; i < 20; ++i)
        source[i] = static_cast<float>(i + 1);
    for (Case const& c : cases) {
        FitsImage img("buffer.fits", 42, 0);
        img.Allocate(4, 4);
        std::fill(img.fData, img.fData + 16, -1.0f);
        testing::internal::CaptureStdout();
        img.CopyData(source.data(), c.n);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(img.fData[i], i < c.copied ? source[i] : -1.0f) << "n " << c.n << " pixel " << i;
    }
}

TEST_F(PixelBuffer, FrameCopyChecksTheFrameNumber)
{
    Verbose();
    FitsImage img("buffer.fits", 42, 0);
    img.Allocate(2, 2);
    std::fill(img.fData, img.fData + 4, 3.0f);
    // Frames count from 1, so for a single frame 2, 0 and -1 are all out of range. They share one
    // message, and the 9s show that nothing was written to the caller's array.
    for (int frame : {2, 0, -1}) {
        std::vector<int> copy(4, 9);
        testing::internal::CaptureStdout();
        img.CopyData(copy.data(), frame, 31);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "FLUXWRIGHT: frame number is greater than the number of frames \n");
        EXPECT_EQ(copy, std::vector<int>(4, 9)) << frame;
    }
}

// The frame is written at its own offset, not at the start of the target: frame 2 of a 2 x 1 image
// goes to elements 2 and 3. The caller's array must therefore have room for the frames before it,
// which are left as they were.
TEST_F(PixelBuffer, FrameCopyOfTheLastFrameGoesToTheSamePositions)
{
    FitsImage img("buffer.fits", 21, 0);
    img.Allocate(2, 1, 2);
    img.sData[0] = 1;
    img.sData[1] = 2;
    img.sData[2] = -32768;
    img.sData[3] = 4;
    std::vector<float> copy(4, 0.0f);
    img.CopyData(copy.data(), 2, 42);
    EXPECT_EQ(copy[0], 0.0f);
    EXPECT_EQ(copy[1], 0.0f);
    EXPECT_TRUE(std::isnan(copy[2]));
    EXPECT_EQ(copy[3], 4.0f);
}

TEST_F(PixelBuffer, CopyImageCopiesSizeAndPixels)
{
    FitsImage from("a.fits", 82, 0);
    from.Allocate(3, 1, 2);
    for (int i = 0; i < 6; ++i)
        from.dData[i] = i * 0.5;
    FitsImage to("b.fits", 82, 0);
    // Starts smaller than the source, so the copy has to resize from 1 pixel to 6.
    to.Allocate(1, 1);
    to.CopyImage(from);
    EXPECT_EQ(to.SameSize(from), 1);
    // The pixels must lie in a separate array; with a shared one the comparison below would prove
    // nothing and both images would hold the same memory.
    ASSERT_NE(to.dData, from.dData);
    EXPECT_EQ(std::vector<double>(to.dData, to.dData + 6), std::vector<double>(from.dData, from.dData + 6));

    to.CopyImage(to); // onto itself: nothing to do, nothing lost
    EXPECT_EQ(to.getNumPixels(), 6);
    EXPECT_EQ(to.dData[5], 2.5);

    // This call also leaves the two images with separate arrays.
    to.PointToImageXXX(from);
    EXPECT_NE(to.dData, from.dData);
    EXPECT_EQ(to.dData[1], 0.5);
}

// Both refusals come before anything changes: the target keeps its single pixel of 5. The reports
// are matched in the order of the two calls.
TEST_F(PixelBuffer, CopyImageRefusesAnEmptySourceOrAnotherType)
{
    Verbose();
    FitsImage empty("a.fits", 42, 0);
    FitsImage shorts("s.fits", 21, 0);
    shorts.Allocate(2, 2);
    FitsImage to("b.fits", 42, 0);
    to.Allocate(1, 1);
    to.fData[0] = 5.0f;
    testing::internal::CaptureStdout();
    to.CopyImage(empty);
    to.CopyImage(shorts);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FLUXWRIGHT: missing input data copying image \nFLUXWRIGHT: data type mismatch copying image \n");
    EXPECT_EQ(to.getNumPixels(), 1);
    EXPECT_EQ(to.fData[0], 5.0f);
}

// Only the dimensions count, the number of frames among them: floats and shorts of 10 x 10 match,
// and a second frame breaks the match.
TEST_F(PixelBuffer, SameSizeIgnoresTheType)
{
    FitsImage a("a.fits", 42, 0);
    FitsImage b("b.fits", 21, 0);
    a.Allocate(10, 10);
    b.Allocate(10, 10);
    EXPECT_EQ(a.SameSize(b), 1);
    b.Allocate(10, 10, 2);
    EXPECT_EQ(a.SameSize(b), 0);
}

TEST_F(PixelBuffer, PointToMemoryAdoptsTheArray)
{
    FitsImage img("buffer.fits", 31, 0);
    img.Allocate(2, 1);
    // Ownership passes to the image, so the array must come from new[] with the image's own
    // element type, and the test must not delete it.
    int* mine = new int[2]{4, 5};
    img.PointToMemory(mine);
    EXPECT_EQ(img.iData, mine);
    EXPECT_EQ(img.Data, static_cast<void*>(mine));
    EXPECT_EQ(img.iData[1], 5); // the image frees it: the leak checker would tell otherwise
}

// Arrays of some megabytes, which the buffer maps from the system on their
// own, hold, convert, copy and give way to other arrays as small ones do.
TEST_F(PixelBuffer, LargeArraysBehaveAsSmallOnes)
{
    int const x = 1500;
    int const y = 1000; // 6 MB of floats, 12 of doubles, 3 of shorts
    int const n = x * y;
    // The last pixel carries the opposite sign, so a copy or conversion that stops short of the
    // end is noticed. Mismatches are counted and checked once, to avoid a separate expectation for
    // each of 1.5 million pixels.
    auto expect_every_pixel = [&](Image& img, double v) {
        int wrong = 0;
        for (int i = 0; i < n; ++i)
            wrong += pixel(img, i) != (i == n - 1 ? -v : v);
        EXPECT_EQ(wrong, 0) << "type " << img.DataType;
    };
    FitsImage img("buffer.fits", 42, 0);
    img.Allocate(x, y);
    ASSERT_TRUE(img.haveData());
    float v = 2.5f;
    img.SetData(&v);
    set_pixel(img, n - 1, -2.5);
    expect_every_pixel(img, 2.5);
    img.ConvertData(82); // larger still
    expect_every_pixel(img, 2.5);

    FitsImage copy("copy.fits", 82, 0);
    copy.Allocate(2, 1); // a small array, replaced
    copy.CopyImage(img);
    expect_every_pixel(copy, 2.5);
    copy.ConvertData(21); // a large array replaced by a small one
    // Both signs truncate toward zero: 2.5 gives 2, and the last pixel goes from -2.5 to -2, the
    // negated value the helper looks for.
    expect_every_pixel(copy, 2);

    // A large array gives way to an adopted one, which the buffer frees.
    img.PointToMemory(new double[2]{1, 2});
    EXPECT_EQ(img.dData[1], 2);
    // Now the adopted array is the one to be replaced, by a large one, and reading the last pixel
    // below shows that the full size is there.
    img.Allocate(x, y);
    double w = 4.5;
    img.SetData(&w);
    EXPECT_EQ(img.dData[n - 1], 4.5);
}

// SetData and both forms of CopyData are called before any Allocate. Each reports once, the frame
// copy in its own wording, and the caller's array keeps its 2s.
TEST_F(PixelBuffer, OperationsOnAnEmptyBufferReportAndDoNothing)
{
    Verbose();
    FitsImage img("buffer.fits", 42, 0);
    float v = 1.0f;
    std::vector<float> copy(4, 2.0f);
    testing::internal::CaptureStdout();
    img.SetData(&v);
    img.CopyData(&v, 1);
    img.CopyData(copy.data(), 1, 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FLUXWRIGHT: memory hasn't beeb allocated copying data for image \n"
              "FLUXWRIGHT: memory hasn't beeb allocated copying data for image \n"
              "FLUXWRIGHT: memory hasn't been allocated copying data for image \n");
    EXPECT_EQ(copy, std::vector<float>(4, 2.0f));
}

TEST_F(PixelBuffer, UnknownTypeIsReportedByMemoryOperations)
{
    Verbose();
    FitsImage img("buffer.fits", 5, 0);
    int v = 0;
    testing::internal::CaptureStdout();
    img.CopyMemory(&v);
    // The refusal matters here, since v is a local variable: an image that adopted its address
    // would later try to free memory that never came from new[].
    img.PointToMemory(&v);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FLUXWRIGHT: unknown data type \nFLUXWRIGHT: unknown data type \n");
    EXPECT_FALSE(img.haveData());
}
