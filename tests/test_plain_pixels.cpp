// Plain images read straight from their files: every stored bit pattern
// arrives as the FITS library's own read hands it over, across the chunks
// the file is read in, and every image that is not plain is left to the
// library.

#include "image_test_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using image_test::Keyword;
using image_test::LibraryState;
using image_test::number_key;

namespace {

// Stored words of pixels in FITS order: first the values that a reader
// could change (NaNs with and without payload, infinities, negative zero,
// denormals), then words spread over every bit.
std::vector<std::uint32_t> words(long n)
{
    std::vector<std::uint32_t> w = {0x7fc00000u, 0x7fa00001u, 0xffc00000u, 0x7f800000u, 0xff800000u,
                                    0x80000000u, 0x00000001u, 0x807fffffu, 0x3fc00000u, 0xffffffffu};
    for (long i = static_cast<long>(w.size()); i < n; ++i)
        w.push_back(static_cast<std::uint32_t>(i) * 2654435761u ^ static_cast<std::uint32_t>(i >> 5));
    w.resize(static_cast<std::size_t>(n));
    return w;
}

// The big-endian bytes of n stored pixels of a BITPIX.
std::vector<unsigned char> stored_bytes(int bitpix, long n)
{
    int const size = std::abs(bitpix) / 8;
    std::vector<unsigned char> bytes;
    for (std::uint64_t w : words(n)) // 64 bits for the 8-byte pixels
        for (int b = size - 1; b >= 0; --b)
            bytes.push_back(static_cast<unsigned char>(w >> (8 * b)));
    return bytes;
}

// Writes an image of the BITPIX and axes whose data unit holds exactly the
// given stored bytes, in the primary array or in the first extension.
void write_stored(std::string const& path, int bitpix, std::vector<long> axes, std::vector<Keyword> const& keys,
                  bool in_extension)
{
    long n = 1;
    for (long a : axes)
        n *= a;
    fitsfile* f = nullptr;
    int status = 0;
    ffinit(&f, ("!" + path).c_str(), &status);
    if (in_extension)
        ffcrim(f, bitpix, 0, nullptr, &status);
    ffcrim(f, bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    for (Keyword const& k : keys) {
        double v = k.number;
        ffpky(f, TDOUBLE, k.name.c_str(), &v, "", &status);
    }
    // Written through the library with its scaling turned off, and then
    // overwritten as bytes: what the file holds is exactly these bytes.
    ffpscl(f, 1.0, 0.0, &status);
    std::vector<unsigned char> const bytes = stored_bytes(bitpix, n);
    ffpprb(f, 1, 1, 1, const_cast<unsigned char*>(bytes.data()), &status);
    LONGLONG header = 0, data = 0, end = 0;
    ffghadll(f, &header, &data, &end, &status);
    ffclos(f, &status);
    ASSERT_EQ(status, 0) << "writing the test file " << path;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(data);
    file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

// The library's type for a read of type code `type`, and the bytes of one
// pixel as the program holds it (bytes as shorts).
int library_type(int type) { return type == TYPE_CODE_FLOAT ? TFLOAT : type == TYPE_CODE_SHORT ? TSHORT : TBYTE; }
std::size_t held_size(int type) { return type == TYPE_CODE_FLOAT ? sizeof(float) : sizeof(short); }

// Opens the named file at its image: the first extension when the primary
// array is empty.
fitsfile* open_image(std::string const& name)
{
    fitsfile* f = nullptr;
    int status = 0;
    int naxis = 0;
    fits_open_file(&f, name.c_str(), READONLY, &status);
    ffgidm(f, &naxis, &status);
    if (status == 0 && naxis == 0)
        ffmahd(f, 2, nullptr, &status);
    EXPECT_EQ(status, 0) << "opening " << name;
    return f;
}

void close(fitsfile* f)
{
    int status = 0;
    ffclos(f, &status);
}

// The first n pixels of the image as the library reads them with a null
// value of 0 (no blank substitution), as the program holds them.
std::vector<unsigned char> library_read(std::string const& name, int type, long n)
{
    fitsfile* f = open_image(name);
    int status = 0;
    std::vector<unsigned char> held(held_size(type) * static_cast<std::size_t>(n));
    std::vector<unsigned char> read(held.size());
    double null = 0.0; // 0 read in any type
    ffgpv(f, library_type(type), 1, n, &null, read.data(), nullptr, &status);
    close(f);
    EXPECT_EQ(status, 0) << "reading " << name;
    if (type != TYPE_CODE_BYTE)
        return read;
    for (long i = 0; i < n; ++i) {
        short const widened = read[static_cast<std::size_t>(i)];
        std::memcpy(held.data() + sizeof(short) * static_cast<std::size_t>(i), &widened, sizeof widened);
    }
    return held;
}

// Success when the held pixels are the expected bytes, else the first
// pixel that differs.
::testing::AssertionResult same_bytes(void const* got, std::vector<unsigned char> const& want, int type)
{
    std::size_t const size = held_size(type);
    for (std::size_t at = 0; at < want.size(); at += size) {
        if (std::memcmp(static_cast<unsigned char const*>(got) + at, want.data() + at, size) != 0)
            return ::testing::AssertionFailure() << "pixel " << at / size << " differs";
    }
    return ::testing::AssertionSuccess();
}

struct PlainCase {
    char const* name;
    int bitpix;
    std::vector<long> axes;
    std::vector<Keyword> keys;
    bool in_extension;
    char const* name_suffix; // extended syntax, or the suffix of a compressed file, after the file name
    bool gzipped;
    int type;   // the read's type code
    bool plain; // read straight from the file
};

class PlainPixels : public LibraryState, public ::testing::WithParamInterface<PlainCase> {
protected:
    // Writes the case's file and returns the name it is read by.
    std::string make(PlainCase const& c)
    {
        std::string const path = dir.file("in.fits");
        write_stored(path, c.bitpix, c.axes, c.keys, c.in_extension);
        // A compressed file is named by the suffix, or takes the plain name.
        std::string const name = path + c.name_suffix;
        if (c.gzipped) {
            std::string const command =
                "gzip -c '" + path + "' > '" + path + ".tmp' && mv '" + path + ".tmp' '" + name + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
        return name;
    }
};

long plane_of(PlainCase const& c) { return c.axes[0] * c.axes[1]; }

} // namespace

// Whether the image is read straight from the file, and the pixels it
// then gives.
TEST_P(PlainPixels, ReadStraightFromTheFileOnlyWhenPlain)
{
    PlainCase const& c = GetParam();
    std::string const name = make(c);
    long const n = plane_of(c);
    std::vector<unsigned char> const want = library_read(name, c.type, n);
    fitsfile* f = open_image(name);
    std::vector<unsigned char> got(want.size(), 0xA5);
    EXPECT_EQ(ReadPlainPixels(f, c.type, static_cast<int>(n), got.data()), c.plain);
    close(f);
    if (c.plain) {
        EXPECT_TRUE(same_bytes(got.data(), want, c.type));
    }
}

// Read by the program's images, the pixels are the library's whichever way
// they were read.
TEST_P(PlainPixels, ImageReadsWhatTheLibraryReads)
{
    PlainCase const& c = GetParam();
    std::string const name = make(c);
    long const n = plane_of(c);
    FitsInputImage img(name.c_str(), c.type == TYPE_CODE_BYTE ? TYPE_CODE_SHORT : c.type, 2);
    img.ReadImage();
    ASSERT_TRUE(img.haveData());
    ASSERT_EQ(img.getNumPixels(), n);
    EXPECT_TRUE(same_bytes(img.Data, library_read(name, c.type, n), c.type));
}

// 300 x 250 pixels span several of the chunks the file is read in, of
// every pixel size, and end inside one.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainPixels,
    ::testing::Values(
        PlainCase{"Float", -32, {300, 250}, {}, false, "", false, TYPE_CODE_FLOAT, true},
        PlainCase{"Short", 16, {300, 250}, {}, false, "", false, TYPE_CODE_SHORT, true},
        PlainCase{"Byte", 8, {300, 250}, {}, false, "", false, TYPE_CODE_BYTE, true},
        PlainCase{"FloatInTheFirstExtension", -32, {300, 250}, {}, true, "", false, TYPE_CODE_FLOAT, true},
        PlainCase{"FloatWithIdentityScaling", -32, {7, 3}, {number_key("BSCALE", 1), number_key("BZERO", 0)}, false,
                  "", false, TYPE_CODE_FLOAT, false},
        PlainCase{"ScaledFloat", -32, {7, 3}, {number_key("BSCALE", 2)}, false, "", false, TYPE_CODE_FLOAT, false},
        PlainCase{"OffsetFloat", -32, {7, 3}, {number_key("BZERO", 1)}, false, "", false, TYPE_CODE_FLOAT, false},
        PlainCase{"FirstPlaneOfACube", -32, {7, 3, 2}, {}, false, "", false, TYPE_CODE_FLOAT, false},
        PlainCase{"NamedWithItsHdu", -32, {7, 3}, {}, false, "[0]", false, TYPE_CODE_FLOAT, false},
        PlainCase{"ASectionOfIt", -32, {7, 3}, {}, false, "[1:7,1:3]", false, TYPE_CODE_FLOAT, false},
        PlainCase{"Gzipped", -32, {300, 250}, {}, false, ".gz", true, TYPE_CODE_FLOAT, false},
        PlainCase{"GzippedUnderThePlainName", -32, {300, 250}, {}, false, "", true, TYPE_CODE_FLOAT, false}),
    [](auto const& info) { return std::string(info.param.name); });

// Images that the library reads with a conversion, left to it: the pixels
// of these are checked where the program reads them.
class ConvertedPixels : public PlainPixels {};

TEST_P(ConvertedPixels, AreLeftToTheLibrary)
{
    PlainCase const& c = GetParam();
    std::string const name = make(c);
    long const n = plane_of(c);
    fitsfile* f = open_image(name);
    std::vector<unsigned char> got(held_size(c.type) * static_cast<std::size_t>(n), 0xA5);
    EXPECT_FALSE(ReadPlainPixels(f, c.type, static_cast<int>(n), got.data()));
    close(f);
    EXPECT_EQ(got, std::vector<unsigned char>(got.size(), 0xA5));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConvertedPixels,
    ::testing::Values(
        PlainCase{"ScaledShort", 16, {7, 3}, {number_key("BSCALE", 3)}, false, "", false, TYPE_CODE_SHORT, false},
        PlainCase{"UnsignedShort", 16, {7, 3}, {number_key("BZERO", 32768)}, false, "", false, TYPE_CODE_SHORT, false},
        PlainCase{"SignedBytes", 8, {7, 3}, {number_key("BZERO", -128)}, false, "", false, TYPE_CODE_BYTE, false},
        PlainCase{"ShortAsFloat", 16, {7, 3}, {}, false, "", false, TYPE_CODE_FLOAT, false},
        PlainCase{"FloatAsShort", -32, {7, 3}, {}, false, "", false, TYPE_CODE_SHORT, false},
        PlainCase{"DoubleAsFloat", -64, {7, 3}, {}, false, "", false, TYPE_CODE_FLOAT, false},
        PlainCase{"IntAsShort", 32, {7, 3}, {}, false, "", false, TYPE_CODE_SHORT, false}),
    [](auto const& info) { return std::string(info.param.name); });

// Looking for the scaling keywords leaves the header where the library's
// next search starts: of a keyword written twice, the image's later reads
// find the card they found before.
class PlainHeader : public LibraryState {};

TEST_F(PlainHeader, SearchesFindTheCardsTheyFoundBefore)
{
    std::string const path = dir.file("twice.fits");
    write_stored(path, -32, {7, 3}, {}, false);
    fitsfile* f = nullptr;
    int status = 0;
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    int first = 1;
    double identity = 1.0;
    ffpky(f, TINT, "T_INT", &first, "", &status);
    ffpky(f, TDOUBLE, "BSCALE", &identity, "", &status);
    ffprec(f, "T_INT   =                    2", &status);
    close(f);
    ASSERT_EQ(status, 0);
    FloatInputImage img(path.c_str(), 2);
    img.ReadImage();
    ASSERT_TRUE(img.haveData());
    int t_int = 0;
    img.T_INT->get_value(&t_int);
    EXPECT_EQ(t_int, 1);
}
