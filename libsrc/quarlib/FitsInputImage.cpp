#include "classes.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Pixel type of a file's BITPIX, 0 for one the library does not hold.
int type_of_bitpix(long bitpix)
{
    switch (bitpix) {
    case -64: return TYPE_CODE_DOUBLE;
    case -32: return TYPE_CODE_FLOAT;
    case 16: return TYPE_CODE_SHORT;
    case 8: return TYPE_CODE_BYTE;
    case 32: return TYPE_CODE_INT;
    default: return 0;
    }
}

bool is_holdable(int type)
{
    return type == TYPE_CODE_DOUBLE || type == TYPE_CODE_FLOAT || type == TYPE_CODE_SHORT || type == TYPE_CODE_BYTE ||
           type == TYPE_CODE_INT;
}

bool is_floating(int type) { return type == TYPE_CODE_DOUBLE || type == TYPE_CODE_FLOAT; }

// The scaling of an integer file's pixels (BSCALE, BZERO).
struct Scaling {
    double scale = 1.0;
    double zero = 0.0;

    bool scaled() const { return scale != 1.0 || zero != 0.0; }

    // The library's unsigned type when the pixels are unsigned integers
    // stored with the standard offset (BZERO 2^15 for 16 bits, 2^31 for 32,
    // BSCALE 1), else 0.
    int unsigned_type(long bitpix) const
    {
        if (scale != 1.0)
            return 0;
        if (bitpix == 16 && zero == 32768.0)
            return TUSHORT;
        if (bitpix == 32 && zero == 2147483648.0)
            return TUINT;
        return 0;
    }
};

Scaling scaling_of(fitsfile* fits, long bitpix)
{
    Scaling s;
    if (bitpix < 0)
        return s;
    int status = 0;
    ffgky(fits, TDOUBLE, "BSCALE", &s.scale, nullptr, &status);
    status = 0;
    ffgky(fits, TDOUBLE, "BZERO", &s.zero, nullptr, &status);
    return s;
}

// Reads n pixels through a temporary buffer of the library's type code
// `type` (element T) and hands each to store(index, value); false when the
// buffer cannot be had.
template <class T, class Store>
bool read_through(fitsfile* fits, int type, int n, int* status, Store store)
{
    std::unique_ptr<T[]> values(new (std::nothrow) T[static_cast<std::size_t>(n)]);
    if (!values)
        return false;
    T no_null_check = 0; // pixels arrive as stored
    int any_null = 0;
    ffgpv(fits, type, 1, n, &no_null_check, values.get(), &any_null, status);
    for (int i = 0; i < n; ++i)
        store(i, values[i]);
    return true;
}

// The type the pixels are read in, and the type they are then converted to
// (0 for none), for the requested type and the file's BITPIX.
void choose_read_type(int requested, long bitpix, bool scaled, int& read_type, int& convert_to)
{
    int const file_type = type_of_bitpix(bitpix);
    convert_to = 0;
    if (requested == TYPE_CODE_SHORT && bitpix == 8) {
        read_type = TYPE_CODE_BYTE;
    } else if (is_holdable(requested) && requested == file_type) {
        read_type = requested;
    } else if (is_floating(requested) && scaled) {
        // Scaled integers read through their own type would lose BSCALE and
        // BZERO; the library applies them when reading floating values.
        read_type = requested;
    } else if (is_holdable(requested)) {
        read_type = file_type;
        convert_to = requested;
    } else if (requested == 0) {
        read_type = file_type;
    } else {
        read_type = requested;
    }
}

// The null value handed to the library for a read: the pixels that an
// integer image's header marks as blank (its BLANK) arrive as the program's
// own blank, NaN when read as floating values (scaled images) and the
// integer blank when read as integers to be converted to floating values.
// Every other read takes the pixels as stored (a null value of 0): floating
// images keep their values, masks their bit patterns.
class NullValue {
public:
    NullValue(long bitpix, int read_type, int convert_to)
    {
        if (bitpix < 0)
            return;
        if (read_type == TYPE_CODE_FLOAT)
            f_ = std::nanf("");
        else if (read_type == TYPE_CODE_DOUBLE)
            d_ = std::nan("");
        else if (is_floating(convert_to) && read_type == TYPE_CODE_SHORT)
            s_ = short_NAN;
        else if (is_floating(convert_to) && read_type == TYPE_CODE_INT)
            i_ = int_NAN;
    }
    // False when the pixels of every read are taken as stored.
    bool substitutes() const { return !(f_ == 0.0f && d_ == 0.0) || s_ != 0 || i_ != 0; }
    // The value in the read's own type, as the library takes it.
    void* of(int read_type)
    {
        switch (read_type) {
        case TYPE_CODE_FLOAT: return &f_;
        case TYPE_CODE_DOUBLE: return &d_;
        case TYPE_CODE_SHORT: return &s_;
        case TYPE_CODE_INT: return &i_;
        default: return &none_;
        }
    }

private:
    float f_ = 0.0f;
    double d_ = 0.0;
    short s_ = 0;
    int i_ = 0;
    double none_ = 0.0;
};

// Reads the first n pixels of the image into data (shorts for bytes and
// unsigned masks) through the library; false when a buffer cannot be had.
bool read_with_library(fitsfile* fits, int read_type, int unsigned_mask, NullValue& null_value, int n, void* data,
                       int* status)
{
    short* const shorts = static_cast<short*>(data);
    auto const byte = [shorts](int i, unsigned char v) { shorts[i] = v; };
    auto const low_16_bits = [shorts](int i, auto v) { shorts[i] = static_cast<short>(v & 0xFFFFu); };
    if (read_type == TYPE_CODE_BYTE)
        return read_through<unsigned char>(fits, TBYTE, n, status, byte);
    if (unsigned_mask == TUSHORT)
        return read_through<unsigned short>(fits, TUSHORT, n, status, low_16_bits);
    if (unsigned_mask == TUINT)
        return read_through<unsigned int>(fits, TUINT, n, status, low_16_bits);
    int any_null = 0; // the library sets it when it substitutes a null
    ffgpv(fits, read_type, 1, n, null_value.of(read_type), data, &any_null, status);
    return true;
}

// The mask count of a count triple, 0 when it is not given.
int mask_count(char const** NumberMaskLabel, object* owner)
{
    INTEGER count(NumberMaskLabel);
    count.Parse(owner);
    int n = 0;
    count.get_value(&n);
    return n;
}

} // namespace

namespace {

// True when text is a number as a FITS header writes one: a sign, digits
// with at most one point, and an exponent introduced by E or D.
bool is_fits_number(std::string const& text)
{
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t const start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && std::strchr("EeDd", text[i])) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == text.size();
}

// The FITS library aborts the process (a checked buffer overflow in its
// error report) on some values that are not numbers when it is asked for a
// number. Such a value is refused here with the status the library gives to
// a value it cannot convert; true when the keyword may be read.
bool numeric_value_is_readable(fitsfile* fits, char const* name, int type, int* status)
{
    if (type == TSTRING || type == TLOGICAL)
        return true;
    char value[FLEN_VALUE] = "";
    int probe = 0;
    int const found = ffgkey(fits, name, value, nullptr, &probe);
    if (found == KEY_NO_EXIST)
        return true; // the read itself reports the missing keyword
    if (found > 0) {
        // A card of the name that cannot be parsed. This is what the read
        // would report too, had the probe not passed the card: the read
        // would now go on to a later card of the name, unchecked.
        *status = found;
        return false;
    }
    // The library searches from the card after the last one it found: start
    // the read at the card just probed, so that both see the same card.
    int keys = 0;
    int next = 0;
    char card[FLEN_CARD];
    ffghps(fits, &keys, &next, &probe);
    ffgrec(fits, next >= 2 ? next - 2 : 0, card, &probe);
    std::string text(value);
    std::size_t const first = text.find_first_not_of(' ');
    std::size_t const last = text.find_last_not_of(' ');
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    bool const integer = type == TSHORT || type == TINT || type == TLONG || type == TLONGLONG || type == TBYTE ||
                         type == TUSHORT || type == TUINT || type == TULONG || type == TSBYTE;
    if (!is_fits_number(text)) {
        *status = integer ? BAD_C2I : BAD_C2D;
        return false;
    }
    // A digit string longer than any integer overflows, and its report
    // overruns the same way.
    if (integer && text.size() > 20) {
        *status = NUM_OVERFLOW;
        return false;
    }
    return true;
}

} // namespace

NumberedLabels::NumberedLabels(char const** labels, int k)
{
    for (int i = 0; i < 3; ++i) {
        text_[i] = std::string(labels && labels[i] ? labels[i] : "") + std::to_string(k);
        pointers_[i] = text_[i].c_str();
    }
}

FitsInputImage::FitsInputImage(char const** label, int type, short ess)
    : object(label, ess), Image(), FitsImage(label, type, ess)
{
}

FitsInputImage::FitsInputImage(char const* filename, int type, short ess)
    : object(filename, ess), Image(), FitsImage(filename, type, ess)
{
}

FitsInputImage::~FitsInputImage() = default;

bool FitsInputImage::ReadSize()
{
    long bitpix = 0;
    return read_header(&bitpix);
}

bool FitsInputImage::read_header(long* bitpix)
{
    if (!named())
        return false;
    if (!ffp_FITS && Open("r") != 0)
        return false;
    if (!ffp_FITS)
        return false;
    // The library gives the image's own axes also for a tile-compressed one,
    // whose NAXISn keywords describe the table that stores it.
    int status = 0;
    long naxes[3] = {0, 0, 0};
    int found = 0;
    ffgidm(ffp_FITS, &found, &status);
    ffgisz(ffp_FITS, 3, naxes, &status);
    // An image needs two axes of positive length; without them the size is
    // unknown, which must still end the run with a non-zero status.
    if (status == 0 && (found < 2 || naxes[0] <= 0 || naxes[1] <= 0))
        status = BAD_NAXES;
    if (status != 0) {
        Stat.PrintErrorMessage(this, "couldn't read the dimensions", STATUS_FITS_IMAGE | status);
        return false;
    }

    // The pixel type of the image, not of a table that stores it.
    int bitpix_code = 0;
    ffgidt(ffp_FITS, &bitpix_code, &status);
    *bitpix = bitpix_code;
    if (status != 0) {
        Stat.PrintErrorMessage(this, "couldn't read bitpix", STATUS_FITS_IMAGE | status);
        return false;
    }

    ReleaseData();
    long long const plane = static_cast<long long>(naxes[0]) * naxes[1];
    if (naxes[0] > INT_MAX || naxes[1] > INT_MAX || plane > INT_MAX) {
        Stat.PrintErrorMessage(this, "couldn't allocate data", STATUS_FITS_IMAGE_MALLOC);
        return false;
    }
    i_X = static_cast<int>(naxes[0]);
    i_Y = static_cast<int>(naxes[1]);
    I_Num_Frames = 1; // only the first plane of a cube is read
    I_Data_Plane = 1;
    return true;
}

void FitsInputImage::ReadImage()
{
    long bitpix = 0;
    if (!read_header(&bitpix))
        return;

    int read_type = 0;
    int convert_to = 0;
    Scaling const scaling = scaling_of(ffp_FITS, bitpix);
    choose_read_type(DataType, bitpix, scaling.scaled(), read_type, convert_to);
    // Mask words of an unsigned file reach 2^16 - 1 (or 2^32 - 1), which a
    // signed read of the scaled values would overflow: they are read as
    // unsigned integers and keep their low 16 bits, as int masks do.
    int const unsigned_mask = DataType == TYPE_CODE_SHORT ? scaling.unsigned_type(bitpix) : 0;
    if (unsigned_mask != 0) {
        read_type = TYPE_CODE_SHORT;
        convert_to = 0;
    }

    DataType = read_type;
    AllocateDataMemory();
    if (!Data) {
        Stat.PrintErrorMessage(this, "couldn't allocate data", STATUS_FITS_IMAGE_MALLOC);
        return;
    }

    int status = 0;
    int const n = PlaneSize();
    NullValue null_value(bitpix, read_type, convert_to);
    // A plain image's pixels are taken from the file as the library would
    // hand them over; the library reads every other image, and reports.
    bool const plain =
        unsigned_mask == 0 && !null_value.substitutes() && ReadPlainPixels(ffp_FITS, read_type, n, Data);
    bool const buffered = plain || read_with_library(ffp_FITS, read_type, unsigned_mask, null_value, n, Data, &status);
    if (!buffered) {
        ReleaseData();
        Stat.PrintErrorMessage(this, "couldn't allocate data", STATUS_FITS_IMAGE_MALLOC);
        return;
    }
    if (status != 0) {
        ReleaseData();
        Stat.PrintErrorMessage(this, "couldn't read image", STATUS_FITS_IMAGE, status);
        return;
    }
    if (convert_to != 0)
        ConvertData(convert_to);
    Stat.PrintMessage(this, "read image");
    Stat.PrintMessage(this, "I_Length_X = ", i_X);
    Stat.PrintMessage(this, "I_Length_Y = ", i_Y);
    Stat.PrintMessage(this, "I_Num_Frames = ", I_Num_Frames);
}

void FitsInputImage::ReadKey(char const* CP_Keyname, void* CP_Keyvalue, int CP_DataType, int* I_fits_return_status)
{
    char comment[FLEN_COMMENT];
    ReadKey(CP_Keyname, CP_Keyvalue, CP_DataType, comment, I_fits_return_status);
}

void FitsInputImage::ReadKey(char const* CP_Keyname, void* CP_Keyvalue, int CP_DataType, char* CP_Comment,
                             int* I_fits_return_status)
{
    if (!named() || !I_fits_return_status)
        return;
    int& status = *I_fits_return_status;
    status = 0;
    if (!ffp_FITS) {
        int const opened = Open("r");
        if (!ffp_FITS) {
            // An optional image that cannot be opened has no header to read.
            int const library = code::library_status(opened);
            status = library != 0 ? library : FILE_NOT_OPENED;
        }
    }
    if (ffp_FITS && numeric_value_is_readable(ffp_FITS, CP_Keyname, CP_DataType, &status))
        ffgky(ffp_FITS, CP_DataType, CP_Keyname, CP_Keyvalue, CP_Comment, &status);
    if (status == 0) {
        Stat.PrintMessage(this, "read key", CP_Keyname);
    } else {
        Stat.PrintMessage(this, "attemted to read key", CP_Keyname);
        Stat.PrintMessage(this, "I_fits_return_status =", status);
    }
}

void FitsInputImage::DataPlaneFrames(int& first_frame, int& last_frame)
{
    switch (getDataPlane()) {
    case 1:
        first_frame = 0;
        last_frame = I_Num_Frames - 1;
        break;
    case 3:
        first_frame = last_frame = I_Num_Frames - 1;
        break;
    default:
        first_frame = last_frame = 0;
        break;
    }
}

bool FitsInputImage::BothHavePixels(char const* own_msg, int own_code, FitsInputImage& other, char const* other_msg,
                                    int other_code)
{
    if (!haveData()) {
        Stat.PrintErrorMessage(this, own_msg, own_code);
        return false;
    }
    if (!other.haveData()) {
        Stat.PrintErrorMessage(&other, other_msg, other_code);
        return false;
    }
    return true;
}

void FitsInputImage::OverlayMask(InputMask& Mask)
{
    if (!BothHavePixels("memory has not been allocated for input image", STATUS_OVERLAY_NO_PIXELS, Mask,
                        "memory has not been allocated for input mask", STATUS_OVERLAY_NO_PIXELS))
        return;
    int first_frame = 0;
    int last_frame = 0;
    DataPlaneFrames(first_frame, last_frame);
    int const begin = first_frame * PlaneSize();
    int const end = (last_frame + 1) * PlaneSize();
    auto blank_rejected = [&](auto* pixels, auto blank) {
        Mask.ForEachRejected(begin, end, [pixels, blank](int i) { pixels[i] = blank; });
    };
    switch (DataType) {
    case TYPE_CODE_DOUBLE: blank_rejected(dData, std::nan("")); break;
    case TYPE_CODE_FLOAT: blank_rejected(fData, std::nanf("")); break;
    case TYPE_CODE_INT: blank_rejected(iData, 0); break;
    case TYPE_CODE_SHORT:
    case TYPE_CODE_BYTE: blank_rejected(sData, static_cast<short>(0)); break;
    default:
        Stat.PrintErrorMessage(this, "data type can not be converted to NaN", STATUS_MEMORY_UNKNOWN_TYPE);
        break;
    }
}

void FitsInputImage::ApplyMask(InputMask& mask)
{
    if (mask.Open("r") != 0)
        return;
    mask.ReadImage();
    if (mask.haveData() && has_size_of(mask))
        OverlayMask(mask);
}

void FitsInputImage::CheckMask(InputMask& mask)
{
    if (mask.Open("r") != 0)
        return;
    if (mask.ReadSize())
        has_size_of(mask);
    mask.Close();
}

bool FitsInputImage::has_size_of(InputMask& mask)
{
    if (SameSize(mask))
        return true;
    Stat.PrintErrorMessage(&mask, "input image and  a Mask are of different sizes", STATUS_MASK_SIZE);
    return false;
}

void FitsInputImage::OverlayMask(char const** PMaskLabel, char const** PMaskThreshLabel)
{
    if (!haveData()) {
        Stat.PrintErrorMessage(this, "memory has not been allocated for input image", STATUS_OVERLAY_NO_PIXELS);
        return;
    }
    InputMask mask(PMaskLabel, PMaskThreshLabel, 0);
    mask.Parse();
    ApplyMask(mask);
}

void FitsInputImage::OverlayMask(char const** AMaskLabel, char const** AMaskThreshLabel,
                                 char const** NumberMaskLabel)
{
    if (!haveData()) {
        Stat.PrintErrorMessage(this, "memory has not been allocated for input image", STATUS_OVERLAY_NO_PIXELS);
        return;
    }
    int const count = mask_count(NumberMaskLabel, this);
    for (int k = 1; k <= count; ++k) {
        NumberedLabels mask_label(AMaskLabel, k);
        NumberedLabels value_label(AMaskThreshLabel, k);
        InputMask mask(mask_label.get(), value_label.get(), 3);
        mask.Parse();
        ApplyMask(mask);
    }
}

File* MaskLists::open(int k, char const** label)
{
    auto list = std::make_unique<File>(label, 3);
    list->Parse();
    if (static_cast<int>(lists_.size()) < k)
        lists_.resize(static_cast<std::size_t>(k));
    std::unique_ptr<File>& held = lists_[static_cast<std::size_t>(k) - 1];
    if (held && held->Opened() && list->FileName->set && std::strcmp(held->FileName->value, list->FileName->value) == 0)
        return held.get();
    if (list->Open("r") != 0)
        return nullptr;
    held = std::move(list);
    return held.get();
}

void FitsInputImage::OverlayMask(char const** AMaskListLabel, char const** AMaskThreshLabel,
                                 char const** NumberMaskLabel, int image_number)
{
    MaskLists lists;
    OverlayListedMasks(AMaskListLabel, AMaskThreshLabel, NumberMaskLabel, image_number, lists);
}

void FitsInputImage::OverlayListedMasks(char const** AMaskListLabel, char const** AMaskThreshLabel,
                                        char const** NumberMaskLabel, int image_number, MaskLists& lists)
{
    if (!haveData()) {
        Stat.PrintErrorMessage(this, "memory has not been allocated for input image", STATUS_OVERLAY_NO_PIXELS);
        return;
    }
    for_each_listed_mask(AMaskListLabel, AMaskThreshLabel, NumberMaskLabel, image_number, lists,
                         &FitsInputImage::ApplyMask);
}

void FitsInputImage::CheckListedMasks(char const** AMaskListLabel, char const** AMaskThreshLabel,
                                      char const** NumberMaskLabel, int image_number, MaskLists& lists)
{
    for_each_listed_mask(AMaskListLabel, AMaskThreshLabel, NumberMaskLabel, image_number, lists,
                         &FitsInputImage::CheckMask);
}

void FitsInputImage::for_each_listed_mask(char const** AMaskListLabel, char const** AMaskThreshLabel,
                                          char const** NumberMaskLabel, int image_number, MaskLists& lists,
                                          void (FitsInputImage::*use)(InputMask&))
{
    int const count = mask_count(NumberMaskLabel, this);
    std::vector<char> line(FILE_LINE_BUFFER + 1, '\0');
    for (int k = 1; k <= count; ++k) {
        NumberedLabels list_label(AMaskListLabel, k);
        NumberedLabels value_label(AMaskThreshLabel, k);
        File* list = lists.open(k, list_label.get());
        if (!list)
            continue;
        line[0] = '\0';
        list->ReadLine(line.data(), image_number);
        // A mask name must fit the file-name parameter; a cut name could
        // open another file.
        if (std::strlen(line.data()) >= sizeof(string)) {
            Stat.PrintErrorMessage(list, "mask file name is too long", STATUS_OVERLAY_NAME_TOO_LONG);
            continue;
        }
        InputMask mask(line.data(), value_label.get(), 3);
        mask.Parse();
        (this->*use)(mask);
    }
}

int FitsInputImage::BadPlaneExceeds(double limit, bool fraction)
{
    if (!haveData()) {
        Stat.PrintErrorMessage(this, "memory has not been allocated for input image", STATUS_OVERLAY_NO_PIXELS);
        return 0;
    }
    if (DataType != TYPE_CODE_DOUBLE && DataType != TYPE_CODE_FLOAT) {
        Stat.PrintErrorMessage(this, "data type can not be set to NaN", STATUS_MEMORY_UNKNOWN_TYPE);
        return 0;
    }
    int first_frame = 0;
    int last_frame = 0;
    DataPlaneFrames(first_frame, last_frame);
    int const plane = PlaneSize();
    for (int f = first_frame; f <= last_frame; ++f) {
        int const count = CountBlankPixels(f * plane, (f + 1) * plane);
        double const measure = fraction ? static_cast<float>(count) / static_cast<float>(plane) : count;
        if (measure > limit)
            return 1;
    }
    return 0;
}

int FitsInputImage::MaxNumberBadPixelsExceeded(int max_number_bad_pixels)
{
    return BadPlaneExceeds(max_number_bad_pixels, false);
}

int FitsInputImage::MaxNumberBadPixelsExceeded(float max_fraction_bad_pixels)
{
    return BadPlaneExceeds(max_fraction_bad_pixels, true);
}
