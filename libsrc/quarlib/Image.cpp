#include "classes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>

#include <sys/mman.h>

namespace {

// Element count of a buffer, or -1 when a dimension is not above 0 or the
// product does not fit an int (the sizes of every pixel loop are ints).
int checked_count(long long x, long long y, long long frames)
{
    if (x <= 0 || y <= 0 || frames <= 0)
        return -1;
    long long const n = x * y * frames;
    if (x > INT_MAX || y > INT_MAX || frames > INT_MAX || n / frames / y != x || n > INT_MAX)
        return -1;
    return static_cast<int>(n);
}

bool is_known_type(int type)
{
    return type == TYPE_CODE_DOUBLE || type == TYPE_CODE_FLOAT || type == TYPE_CODE_INT ||
           type == TYPE_CODE_SHORT || type == TYPE_CODE_BYTE;
}

// Large pixel arrays are mapped from the system on their own, in whole huge
// pages. Reading an image touches each of its pages for the first time, and
// on a virtual machine the first touch of every 4 KB page costs more than
// reading it; a huge page takes 512 of them at once. An array from new[]
// shares its first and last huge page with other memory, which then stay in
// 4 KB pages; a mapped array costs the memory up to the end of its last one.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedFrom = 2 * kHugePage; // smaller arrays come from new[]

// Arrays that all began on a huge page would share their low address bits,
// and the pixels of one index in different arrays (an image and its
// uncertainties, which the fit reads together) would compete for the same
// cache sets: the fit then ran a tenth slower. Successive arrays begin one
// page and one cache line further into their first huge page, in turn.
constexpr std::size_t kStagger = 4096 + 64;
constexpr unsigned kStaggers = 16;

// The place of the next mapped array in its first huge page.
std::size_t next_stagger()
{
    static unsigned arrays = 0;
    return kStagger * (arrays++ % kStaggers);
}

// A new array of `bytes` bytes in a mapping of whole huge pages, backed by
// them where the system offers them on request, that starts at a huge page
// boundary (less than kStagger * kStaggers before the array), with the length
// of the mapping in `length`; null, `length` untouched, when it cannot be
// mapped.
void* map_array(std::size_t bytes, std::size_t& length)
{
    std::size_t const stagger = next_stagger();
    std::size_t const whole = (stagger + bytes + kHugePage - 1) / kHugePage * kHugePage;
    // Mapped a huge page longer, and cut to the huge page boundary. An
    // anonymous mapping has no file: its descriptor is -1 by the standard.
    // cppcheck-suppress invalidFunctionArg
    void* const map = mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    auto const start = reinterpret_cast<std::uintptr_t>(map);
    std::uintptr_t const aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start)
        munmap(map, aligned - start);
    if (start + kHugePage > aligned)
        munmap(reinterpret_cast<void*>(aligned + whole), start + kHugePage - aligned);
    void* const mapping = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(mapping, whole, MADV_HUGEPAGE);
#endif
    length = whole;
    return static_cast<unsigned char*>(mapping) + stagger;
}

// The start of the mapping that holds a mapped array: the huge page boundary
// at or before it.
void* mapping_of(void* array)
{
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(array) / kHugePage * kHugePage);
}

// Short and byte pixels are both held as shorts: one kind.
int kind_of(int type) { return type == TYPE_CODE_BYTE ? TYPE_CODE_SHORT : type; }

std::size_t element_size(int type)
{
    switch (kind_of(type)) {
    case TYPE_CODE_DOUBLE: return sizeof(double);
    case TYPE_CODE_FLOAT: return sizeof(float);
    case TYPE_CODE_INT: return sizeof(int);
    case TYPE_CODE_SHORT: return sizeof(short);
    default: return 0;
    }
}

float quiet_nan_float()
{
    std::uint32_t const bits = static_cast<std::uint32_t>(const_nan_float);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double quiet_nan_double()
{
    double d;
    std::memcpy(&d, &const_nan_double, sizeof d);
    return d;
}

// Truncation toward zero; values beyond the range of int (infinities
// included) saturate instead of being undefined.
int truncate_to_int(double v)
{
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}

short low_16_bits(int v) { return static_cast<short>(static_cast<std::uint16_t>(static_cast<unsigned>(v) & 0xFFFFu)); }

// One pixel through the conversion table: blanks become the blank of the
// target type, other values are converted numerically.
template <class To, class From>
To convert_pixel(From v)
{
    if constexpr (std::is_floating_point_v<From>) {
        bool const blank = iznand(static_cast<double>(v)) != 0;
        if constexpr (std::is_same_v<To, double>)
            return blank ? quiet_nan_double() : static_cast<double>(v);
        else if constexpr (std::is_same_v<To, float>)
            return blank ? quiet_nan_float() : static_cast<float>(v);
        else if constexpr (std::is_same_v<To, int>)
            return blank ? int_NAN : truncate_to_int(v);
        else
            return blank ? short_NAN : low_16_bits(truncate_to_int(v));
    } else {
        From const source_blank = std::is_same_v<From, int> ? static_cast<From>(int_NAN) : static_cast<From>(short_NAN);
        bool const blank = v == source_blank;
        if constexpr (std::is_same_v<To, double>)
            return blank ? quiet_nan_double() : static_cast<double>(v);
        else if constexpr (std::is_same_v<To, float>)
            return blank ? quiet_nan_float() : static_cast<float>(v);
        else if constexpr (std::is_same_v<To, int>)
            return blank ? int_NAN : static_cast<int>(v);
        else
            return blank ? short_NAN : low_16_bits(v);
    }
}

template <class To, class From>
void convert_range(To* to, From const* from, int begin, int end)
{
    for (int i = begin; i < end; ++i)
        to[i] = convert_pixel<To>(from[i]);
}

// Calls f with the typed array of a type code, or returns false for an
// unknown type.
template <class F>
bool with_typed(int type, void* data, F&& f)
{
    switch (kind_of(type)) {
    case TYPE_CODE_DOUBLE: f(static_cast<double*>(data)); return true;
    case TYPE_CODE_FLOAT: f(static_cast<float*>(data)); return true;
    case TYPE_CODE_INT: f(static_cast<int*>(data)); return true;
    case TYPE_CODE_SHORT: f(static_cast<short*>(data)); return true;
    default: return false;
    }
}

// Converts elements [begin, end) of one array into the same positions of
// another; equal kinds are copied unchanged, NaN as the quiet NaN.
bool convert_array(int from_type, void* from, int to_type, void* to, int begin, int end)
{
    if (!is_known_type(from_type) || !is_known_type(to_type))
        return false;
    with_typed(from_type, from, [&](auto* source) {
        with_typed(to_type, to, [&](auto* target) {
            using To = std::remove_pointer_t<decltype(target)>;
            using From = std::remove_pointer_t<decltype(source)>;
            if constexpr (std::is_same_v<To, From>) {
                if constexpr (std::is_floating_point_v<To>)
                    convert_range(target, source, begin, end);
                else
                    std::memcpy(target + begin, source + begin, sizeof(To) * (end - begin));
            } else {
                convert_range(target, source, begin, end);
            }
        });
    });
    return true;
}

} // namespace

Image::Image()
    : DataType(0), Data(nullptr), dData(nullptr), fData(nullptr), iData(nullptr), sData(nullptr), I_Data_Plane(2),
      I_Num_Frames(1), i_X(0), i_Y(0)
{
}

Image::~Image() { ReleaseData(); }

short Image::error_level() { return 2; }

void Image::ReleaseData()
{
    if (mapped_length_ != 0) {
        munmap(mapping_of(Data), mapped_length_);
        mapped_length_ = 0;
    } else {
        delete[] dData;
        delete[] fData;
        delete[] iData;
        delete[] sData;
    }
    Data = nullptr;
    dData = nullptr;
    fData = nullptr;
    iData = nullptr;
    sData = nullptr;
}

int Image::PlaneSize() { return i_X * i_Y; }

void Image::AllocateDataMemory()
{
    ReleaseData();
    int const n = checked_count(i_X, i_Y, I_Num_Frames);
    if (n <= 0)
        return;
    std::size_t const bytes = element_size(DataType) * static_cast<std::size_t>(n);
    void* const mapped = bytes >= kMappedFrom ? map_array(bytes, mapped_length_) : nullptr;
    if (mapped) {
        point_at(mapped);
        return;
    }
    switch (kind_of(DataType)) {
    case TYPE_CODE_DOUBLE: Data = dData = new (std::nothrow) double[n]; break;
    case TYPE_CODE_FLOAT: Data = fData = new (std::nothrow) float[n]; break;
    case TYPE_CODE_INT: Data = iData = new (std::nothrow) int[n]; break;
    case TYPE_CODE_SHORT: Data = sData = new (std::nothrow) short[n]; break;
    default: break;
    }
}

void Image::Allocate(int X, int Y) { Allocate(X, Y, 1); }

void Image::Allocate(int X, int Y, int Num_Frames)
{
    if (X <= 0 || Y <= 0 || Num_Frames <= 0) {
        object::Stat.PrintErrorMessage(error_level(), "couldn't allocate zero size image", STATUS_ALLOCATE_ZERO);
        return;
    }
    if (checked_count(X, Y, Num_Frames) < 0) {
        object::Stat.PrintErrorMessage(error_level(), "malloc failed allocating  image", STATUS_ALLOCATE_MALLOC);
        return;
    }
    i_X = X;
    i_Y = Y;
    I_Num_Frames = Num_Frames;
    AllocateDataMemory();
    if (!Data)
        object::Stat.PrintErrorMessage(error_level(), "malloc failed allocating  image", STATUS_ALLOCATE_MALLOC);
}

void Image::CopyMemory(void* Origin)
{
    if (!is_known_type(DataType)) {
        object::Stat.PrintErrorMessage(error_level(), "unknown data type", STATUS_MEMORY_UNKNOWN_TYPE);
        return;
    }
    if (!Origin || !Data || Origin == Data)
        return;
    std::memcpy(Data, Origin, element_size(DataType) * static_cast<std::size_t>(getNumPixels()));
}

void Image::PointToMemory(void* Origin)
{
    if (!is_known_type(DataType)) {
        object::Stat.PrintErrorMessage(error_level(), "unknown data type", STATUS_MEMORY_UNKNOWN_TYPE);
        return;
    }
    if (Origin == Data)
        return;
    ReleaseData();
    if (Origin)
        point_at(Origin);
}

void Image::point_at(void* pixels)
{
    Data = pixels;
    with_typed(DataType, pixels, [this](auto* p) {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, double>)
            dData = p;
        else if constexpr (std::is_same_v<T, float>)
            fData = p;
        else if constexpr (std::is_same_v<T, int>)
            iData = p;
        else
            sData = p;
    });
}

void Image::SetDataPlane(int data_plane) { I_Data_Plane = data_plane; }

void Image::CopyData(void* Initial, int size)
{
    if (!Data) {
        object::Stat.PrintErrorMessage(error_level(), "memory hasn't beeb allocated copying data for image",
                                       STATUS_COPY_NO_PIXELS);
        return;
    }
    if (!Initial) {
        object::Stat.PrintErrorMessage(error_level(), "missing input data copying data for image",
                                       STATUS_COPY_MISSING_INPUT);
        return;
    }
    int const plane = PlaneSize();
    int n = size;
    if (n > plane) {
        std::printf(" %d data is given in CopyData, the image is only %d, only this much is copied\n", n, plane);
        n = plane;
    } else if (n < plane) {
        std::printf("the image is bigger %d, only %d data is given in CopyData,  only this much is copied\n", plane, n);
    }
    if (n <= 0)
        return;
    std::memmove(Data, Initial, element_size(DataType) * static_cast<std::size_t>(n));
}

void Image::CopyData(void* copy, int frame_number, int data_type)
{
    if (!Data) {
        object::Stat.PrintErrorMessage(error_level(), "memory hasn't been allocated copying data for image",
                               STATUS_CONVERT_NO_PIXELS);
        return;
    }
    if (frame_number > I_Num_Frames || frame_number < 1) {
        object::Stat.PrintErrorMessage(error_level(), "frame number is greater than the number of frames",
                               STATUS_CONVERT_FRAME);
        return;
    }
    if (!copy)
        return;
    int const plane = PlaneSize();
    int const begin = (frame_number - 1) * plane;
    if (!convert_array(DataType, Data, data_type, copy, begin, begin + plane))
        object::Stat.PrintErrorMessage(error_level(), "unknown data type", STATUS_CONVERT_UNKNOWN_TYPE);
}

void Image::SetData(void* Initial)
{
    if (!Data) {
        object::Stat.PrintErrorMessage(error_level(), "memory hasn't beeb allocated copying data for image",
                               STATUS_SETDATA_NO_PIXELS);
        return;
    }
    if (!Initial)
        return;
    int const plane = PlaneSize();
    bool const known = with_typed(DataType, Data, [Initial, plane](auto* p) {
        using T = std::remove_pointer_t<decltype(p)>;
        T value;
        std::memcpy(&value, Initial, sizeof value);
        for (int i = 0; i < plane; ++i)
            p[i] = value;
    });
    if (!known)
        object::Stat.PrintErrorMessage(error_level(), "unknown data type", STATUS_SETDATA_UNKNOWN_TYPE);
}

void Image::ConvertData(int new_data_type)
{
    if (!Data) {
        object::Stat.PrintErrorMessage(error_level(), "memory hasn't been allocated before converting data for image",
                               STATUS_CONVERT_NO_PIXELS);
        return;
    }
    // Checked before anything is released, so that a refused conversion
    // leaves the pixels as they were.
    if (!is_known_type(DataType) || !is_known_type(new_data_type) || kind_of(DataType) == kind_of(new_data_type)) {
        object::Stat.PrintErrorMessage(error_level(), "unknown data type", STATUS_CONVERT_UNKNOWN_TYPE);
        return;
    }
    // The old buffers are set aside, so that the allocation does not free
    // them, and freed through ReleaseData once their pixels are converted.
    using Pixels = std::tuple<int, void*, double*, float*, int*, short*, std::size_t>;
    auto pixels = [this] { return std::tie(DataType, Data, dData, fData, iData, sData, mapped_length_); };
    Pixels const old = pixels();
    pixels() = Pixels(new_data_type, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    AllocateDataMemory();
    if (!Data) {
        // Keep the old pixels rather than lose them.
        pixels() = old;
        object::Stat.PrintErrorMessage(error_level(), "malloc failed converting data for image", STATUS_CONVERT_MALLOC);
        return;
    }
    convert_array(std::get<0>(old), std::get<1>(old), new_data_type, Data, 0, getNumPixels());
    Pixels const converted = pixels();
    pixels() = old;
    ReleaseData();
    pixels() = converted;
}

void Image::CopyImage(Image& Origin)
{
    if (!Origin.haveData()) {
        object::Stat.PrintErrorMessage(error_level(), "missing input data copying image", STATUS_COPY_MISSING_INPUT);
        return;
    }
    if (Origin.DataType != DataType) {
        object::Stat.PrintErrorMessage(error_level(), "data type mismatch copying image", STATUS_COPY_TYPE_MISMATCH);
        return;
    }
    if (&Origin == this)
        return;
    ReleaseData();
    i_X = Origin.getX();
    i_Y = Origin.getY();
    I_Num_Frames = Origin.getNumFrames();
    AllocateDataMemory();
    if (!Data) {
        object::Stat.PrintErrorMessage(error_level(), "malloc failed copying image", STATUS_COPY_MALLOC);
        return;
    }
    CopyMemory(Origin.Data);
}

void Image::PointToImageXXX(Image& Origin) { CopyImage(Origin); }

int Image::SameSize(Image& Origin)
{
    return i_X == Origin.getX() && i_Y == Origin.getY() && I_Num_Frames == Origin.getNumFrames() ? 1 : 0;
}

int Image::getDataPlane() { return I_Data_Plane; }

int Image::getX() { return i_X; }

int Image::getY() { return i_Y; }

int Image::getNumFrames() { return I_Num_Frames; }

int Image::getNumPixels() { return i_X * i_Y * I_Num_Frames; }

int Image::haveData() { return Data ? 1 : 0; }
