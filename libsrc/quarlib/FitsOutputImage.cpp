/*
 * Writes an image and its header keywords to a FITS file through CFITSIO. Public steps first test
 * named() and RequireOpen(), so an output without a name is skipped quietly while a named but
 * unopened one is an error. Keyword values go through WriteKey or UpdateKey, and a CFITSIO failure
 * in a write ends in MakeEssential, DiscardLostOutput and an error message. WriteAll runs the
 * steps in order: structural keywords, program details, pixels, parameters. CopyHeader and CopyKey
 * take header content from another open image instead.
 */
#include "classes.h"

#include <cmath>
#include <ctime>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr float kLibraryVersion = 5.1f;

// 1 when a float or double keyword value is NaN or infinite: the FITS
// library refuses to write those.
bool is_non_finite(void const* value, int type)
{
    // The type code decides how the untyped pointer is read, so it must match what the caller
    // points at. Integers, logicals and strings have no NaN or infinity and fall through to false.
    if (type == TYPE_CODE_DOUBLE)
        return !std::isfinite(*static_cast<double const*>(value));
    if (type == TYPE_CODE_FLOAT)
        return !std::isfinite(*static_cast<float const*>(value));
    return false;
}

// FITS marks floating-point pixels with a negative bit count, so a float image gives -32 and a
// 32-bit integer image gives 32. The result is a long because it is handed to UpdateKey as
// TYPE_CODE_LONG.
long bitpix_of(int type)
{
    switch (type) {
    case TYPE_CODE_DOUBLE: return -64;
    case TYPE_CODE_FLOAT: return -32;
    case TYPE_CODE_SHORT: return 16;
    case TYPE_CODE_BYTE: return 8;
    case TYPE_CODE_INT: return 32;
    default: return 1;
    }
}

// Works on a copy, so the caller's text is unchanged; a null pointer gives an empty string.
std::string lower_case(char const* s)
{
    std::string out(s ? s : "");
    ToLower(out.data());
    return out;
}

// Building a std::string from a null pointer is undefined, hence the test.
std::string text_or_empty(char const* s) { return s ? s : ""; }

} // namespace

FitsOutputImage::FitsOutputImage(char const** label, int type, short ess)
    : object(label, ess), Image(), FitsImage(label, type, ess)
{
}

FitsOutputImage::FitsOutputImage(char const* filename, int type, short ess)
    : object(filename, ess), Image(), FitsImage(filename, type, ess)
{
}

FitsOutputImage::~FitsOutputImage() = default;

// The caller passes its own code, so the error tells which operation found the file closed. Test
// named() first: an unnamed output has no open file and would otherwise raise this error.
bool FitsOutputImage::RequireOpen(int code)
{
    if (ffp_FITS)
        return true;
    Stat.PrintErrorMessage(this, "trying to write into file that isn't open", code);
    return false;
}

void FitsOutputImage::WriteKey(char const* CP_Keyname, char const* CP_Comment, void* CP_Keyvalue, int CP_DataType)
{
    if (!named() || !RequireOpen(STATUS_WRITE_KEY_NOT_OPEN))
        return;
    int status = 0;
    // A non-finite number is stored as the string "NaN", so the keyword still appears in the
    // header, but with a text value.
    if (is_non_finite(CP_Keyvalue, CP_DataType)) {
        char nan_text[] = "NaN";
        ffpky(ffp_FITS, TSTRING, CP_Keyname, nan_text, CP_Comment, &status);
        std::printf("WARNING!! NaN value was written for keyword %s", CP_Keyname);
    } else {
        // ffpky appends a new record even if the keyword already exists; UpdateKey is the choice
        // for replacing one.
        ffpky(ffp_FITS, CP_DataType, CP_Keyname, CP_Keyvalue, CP_Comment, &status);
    }
    FlushToDisk(&status);
    ReportKey(status, "wrote key", "attemted to write key", CP_Keyname, STATUS_FITS_OPEN);
}

void FitsOutputImage::WriteFilenameKeyword(char const* CP_Keyname, char const* CP_Comment,
                                           char const* CompleteFilename)
{
    PutFilenameKeyword(&FitsOutputImage::WriteKey, CP_Keyname, CP_Comment, CompleteFilename);
}

void FitsOutputImage::UpdateKey(char const* CP_Keyname, char const* CP_Comment, void* CP_Keyvalue, int CP_DataType)
{
    if (!named() || !RequireOpen(STATUS_UPDATE_KEY_NOT_OPEN))
        return;
    // Unlike WriteKey, nothing is written here: a keyword already in the header keeps its old
    // value.
    if (is_non_finite(CP_Keyvalue, CP_DataType)) {
        std::printf("WARNING!! There was an attempt to update %s keyword  with  NaN value\n", CP_Keyname);
        return;
    }
    int status = 0;
    // ffuky overwrites the keyword if it is present and appends it if not. There is no FlushToDisk
    // here, so a caller that needs the change on disk at once has to flush, as CopyKey does.
    ffuky(ffp_FITS, CP_DataType, CP_Keyname, CP_Keyvalue, CP_Comment, &status);
    ReportKey(status, "updated key", "attemted to update key", CP_Keyname, STATUS_FITS_UPDATE);
}

void FitsOutputImage::UpdateFilenameKeyword(char const* CP_Keyname, char const* CP_Comment,
                                            char const* CompleteFilename)
{
    PutFilenameKeyword(&FitsOutputImage::UpdateKey, CP_Keyname, CP_Comment, CompleteFilename);
}

// Shared body of the two filename methods: put is a pointer to WriteKey or UpdateKey, which then
// does the open check and the reporting. A null filename is passed on as empty text.
void FitsOutputImage::PutFilenameKeyword(KeyWriter put, char const* CP_Keyname, char const* CP_Comment,
                                         char const* CompleteFilename)
{
    if (!named())
        return;
    string root = {};
    getRootFilename(root, CompleteFilename ? CompleteFilename : "");
    (this->*put)(CP_Keyname, CP_Comment, root, TYPE_CODE_STRING);
}

void FitsOutputImage::ReportKey(int status, char const* done, char const* attempted, char const* CP_Keyname,
                                int code)
{
    if (status == 0)
        Stat.PrintMessage(this, done, CP_Keyname);
    else
        ReportLostOutput(attempted, CP_Keyname, code, status);
}

// Common end for failed writes: the object is made essential and the file discarded before the
// message is printed. A null text selects the message form without a keyword name.
void FitsOutputImage::ReportLostOutput(char const* msg, char const* text, int code, int fitsStatus)
{
    MakeEssential();
    DiscardLostOutput(DiskFile(), fitsStatus);
    if (text)
        Stat.PrintErrorMessage(this, msg, text, code, fitsStatus);
    else
        Stat.PrintErrorMessage(this, msg, code, fitsStatus);
}

void FitsOutputImage::WriteStdKeywords()
{
    if (!named())
        return;
    if (!RequireOpen(STATUS_UPDATE_KEY_NOT_OPEN))
        return;
    // CFITSIO reads a logical value through an int pointer, so this can't be a bool.
    int simple = 1;
    UpdateKey("SIMPLE", "STANDARD FITS FORMAT", &simple, TYPE_CODE_LOGICAL);
    long bitpix = bitpix_of(DataType);
    UpdateKey("BITPIX", "number of bits per data pixel", &bitpix, TYPE_CODE_LONG);
    long naxis = 0;
    int status = 0;
    ffgkyj(ffp_FITS, "NAXIS", &naxis, nullptr, &status);
    // An axis count already in the header is kept. If it can't be read or is below 1, it is
    // derived: 5 frames give 3 axes, 1 frame gives 2. The failed read stays in the local status
    // and is not reported.
    if (status != 0 || naxis < 1)
        naxis = I_Num_Frames != 1 ? 3 : 2;
    UpdateKey("NAXIS", "number of axis", &naxis, TYPE_CODE_LONG);
    // Copied into longs because UpdateKey takes an untyped address and TYPE_CODE_LONG makes
    // CFITSIO read a whole long from it.
    long x = i_X;
    long y = i_Y;
    UpdateKey("NAXIS1", "x-axis length", &x, TYPE_CODE_LONG);
    UpdateKey("NAXIS2", "y-axis length", &y, TYPE_CODE_LONG);
    if (I_Num_Frames > 1) {
        long frames = I_Num_Frames;
        UpdateKey("NAXIS3", "number of frames", &frames, TYPE_CODE_LONG);
    }
}

void FitsOutputImage::WriteGeneral()
{
    if (!named() || !RequireOpen(STATUS_WRITE_GENERAL_NOT_OPEN))
        return;
    Stat.PrintMessage(this, "Write General");
    int status = 0;
    ffpdat(ffp_FITS, &status);
    FlushToDisk(&status);
    if (status != 0) {
        MakeEssential(); // a lost output fails the run and goes, as in ReportLostOutput
        DiscardLostOutput(DiskFile(), status);
        // The CFITSIO status is merged into the code here, while ReportLostOutput passes the two
        // separately.
        Stat.PrintErrorMessage(this, "couldn't write date", STATUS_FITS_DATE | status);
        return;
    }
    std::string const program = lower_case(Stat.rPROGRAM);
    // The prefix starts three keyword names: "ABC" gives ABCVERSN, ABCIMAGE and ABCRTIME. Three
    // characters is the longest prefix that keeps them within the eight of a standard FITS
    // keyword.
    std::string const prefix = text_or_empty(Stat.rPROGRAMABB);
    std::string const version_comment = "Version number of " + program + " program";
    // These calls share one status. CFITSIO routines return at once when it is already positive,
    // so the single check below covers them all and sees the first failure.
    ffpkys(ffp_FITS, text_or_empty(Stat.rPROC_KEYWORD).c_str(), program.c_str(),
           text_or_empty(Stat.rPROGRAMPURPOSE).c_str(), &status);
    ffpkyf(ffp_FITS, (prefix + "VERSN").c_str(), static_cast<float>(Stat.rPROGRAMVERSN), 2, version_comment.c_str(),
           &status);
    // The 2 is the number of decimals, so 5.1 is stored as 5.10.
    ffpkyf(ffp_FITS, (prefix + "IMAGE").c_str(), kLibraryVersion, 2, "Version number of quarlib library", &status);
    FlushToDisk(&status);
    if (status != 0) {
        ReportLostOutput("couldn't write version number", nullptr, STATUS_FITS_UPDATE, status);
        return;
    }
    // clock() counts processor time, not elapsed time: 2500000 ticks at 1000000 per second give
    // 2.5. In WriteAll this runs before WriteImage, so the pixel output is not included.
    double seconds = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    WriteKey((prefix + "RTIME").c_str(), "Processing time (seconds)", &seconds, TYPE_CODE_DOUBLE);
}

void FitsOutputImage::WriteImage()
{
    if (!named() || !RequireOpen(STATUS_WRITE_IMAGE_NOT_OPEN))
        return;
    if (!haveData()) {
        Stat.PrintErrorMessage(this, "memory has not been allocated for image", STATUS_WRITE_IMAGE_NO_PIXELS);
        return;
    }
    int status = 0;
    int const n = getNumPixels();
    // DataType goes straight to CFITSIO, so these codes must agree with its own datatype codes.
    // Pixel numbering in ffppr starts at 1.
    switch (DataType) {
    case TYPE_CODE_DOUBLE:
    case TYPE_CODE_FLOAT:
    case TYPE_CODE_SHORT:
    case TYPE_CODE_INT: ffppr(ffp_FITS, DataType, 1, n, Data, &status); break;
    case TYPE_CODE_BYTE: {
        // Narrowed into a separate array: the buffer keeps its shorts.
        std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[n]);
        if (!bytes) {
            // Using CFITSIO's own status code sends a failed allocation down the same path as a
            // failed write.
            status = MEMORY_ALLOCATION;
            break;
        }
        // The mask keeps the low eight bits and does not clamp: 255 stays 255, 300 becomes 44.
        for (int i = 0; i < n; ++i)
            bytes[i] = static_cast<unsigned char>(sData[i] & 0xFF);
        ffppr(ffp_FITS, TBYTE, 1, n, bytes.get(), &status);
        break;
    }
    default: break;
    }
    FlushToDisk(&status);
    if (status != 0) {
        ReportLostOutput("couldn't write image", nullptr, STATUS_FITS_IMAGE, status);
        return;
    }
    Stat.PrintMessage(this, "wrote image");
    Stat.PrintMessage(this, "I_Length_X = ", i_X);
    Stat.PrintMessage(this, "I_Length_Y = ", i_Y);
    Stat.PrintMessage(this, "I_Num_Frames = ", I_Num_Frames);
}

void FitsOutputImage::WriteParameterList(OutputList* Out)
{
    if (!named() || !RequireOpen(STATUS_WRITE_PARAMETERS_NOT_OPEN))
        return;
    // A null list is accepted and writes nothing.
    if (Out)
        Out->FitsOutput(this);
}

void FitsOutputImage::WriteParameterList() { WriteParameterList(&Stat.InternalOutList); }

// Guards both copy methods. A missing name on either side is a quiet false; a named file that
// isn't open is an error, with a different code for target and source.
bool FitsOutputImage::CanCopyFrom(FitsImage& Origin)
{
    if (!named() || !Origin.FileName || !Origin.FileName->set)
        return false;
    if (!RequireOpen(STATUS_COPY_HEADER_NOT_OPEN))
        return false;
    if (!Origin.ffp_FITS) {
        Stat.PrintErrorMessage(this, "trying to read file that isn't open", STATUS_COPY_HEADER_SOURCE_NOT_OPEN);
        return false;
    }
    return true;
}

void FitsOutputImage::CopyHeader(FitsImage& Origin)
{
    if (!CanCopyFrom(Origin))
        return;
    Stat.PrintMessage(this, "Copying header");
    int status = 0;
    ffcphd(Origin.ffp_FITS, ffp_FITS, &status);
    FlushToDisk(&status);
    if (status != 0)
        ReportLostOutput("couldn't write image", nullptr, STATUS_FITS_UPDATE, status);
}

void FitsOutputImage::CopyKey(FitsInputImage& Origin, char const* CP_Keyname, int CP_DataType)
{
    if (!CanCopyFrom(Origin))
        return;
    // One buffer for all the supported types: ReadKey fills the member matching CP_DataType, and
    // UpdateKey later reads the same address with the same type. A new type needs a member here,
    // an entry in the test below and a case in the verbose switch.
    union {
        double d;
        float f;
        int i;
        short s;
        unsigned char b;
        char text[256];
    } value = {};
    if (CP_DataType != TYPE_CODE_DOUBLE && CP_DataType != TYPE_CODE_FLOAT && CP_DataType != TYPE_CODE_INT &&
        CP_DataType != TYPE_CODE_SHORT && CP_DataType != TYPE_CODE_BYTE && CP_DataType != TYPE_CODE_STRING)
        return;
    Stat.PrintMessage(this, "Copying keyword");
    char comment[FLEN_COMMENT] = {};
    int status = 0;
    Origin.ReadKey(CP_Keyname, &value, CP_DataType, comment, &status);
    // A failed read costs only a message: nothing has been written yet, so the output file is
    // kept.
    if (status != 0) {
        Stat.PrintMessage(this, "couldn't copy keyword");
        return;
    }
    if (Stat.I_Verbose) {
        switch (CP_DataType) {
        case TYPE_CODE_DOUBLE: std::printf("%s = %f\n", CP_Keyname, value.d); break;
        case TYPE_CODE_FLOAT: std::printf("%s = %f\n", CP_Keyname, static_cast<double>(value.f)); break;
        case TYPE_CODE_INT: std::printf("%s = %d\n", CP_Keyname, value.i); break;
        case TYPE_CODE_SHORT: std::printf("%s = %d\n", CP_Keyname, value.s); break;
        case TYPE_CODE_BYTE: std::printf("%s = %d\n", CP_Keyname, value.b); break;
        default: std::printf("%s = %s\n", CP_Keyname, value.text); break;
        }
    }
    // UpdateKey reports its own failure and keeps its status to itself, so the check below
    // concerns the flush. A NaN read from the source is refused there and not copied.
    UpdateKey(CP_Keyname, comment, &value, CP_DataType);
    FlushToDisk(&status);
    if (status != 0)
        ReportLostOutput("couldn't write Key", CP_Keyname, STATUS_FITS_UPDATE, status);
}

void FitsOutputImage::WriteAll(OutputList* OutList)
{
    // BITPIX and the axis lengths describe the pixel array, so they are set before WriteImage. The
    // steps return nothing and repeat the name and open checks themselves.
    WriteStdKeywords();
    WriteGeneral();
    WriteImage();
    WriteParameterList(OutList);
}

void FitsOutputImage::WriteAll()
{
    WriteStdKeywords();
    WriteGeneral();
    WriteImage();
    WriteParameterList();
}
