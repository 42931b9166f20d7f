#include "classes.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

FitsImage::FitsImage(char const** label, int type, short ess) : object(label, ess), Image(), ffp_FITS(nullptr)
{
    DataType = type;
    I_Num_Frames = 1;
    if (Stat.I_SuperVerbose)
        std::printf("data type is set to %d for %s\n", type, FileName->Label);
}

FitsImage::FitsImage(char const* filename, int type, short ess)
    : object(filename, ess), Image(), ffp_FITS(nullptr)
{
    DataType = type;
    I_Num_Frames = 1;
}

FitsImage::FitsImage() : object(), Image(), ffp_FITS(nullptr) {}

FitsImage::~FitsImage() { FitsImage::Close(); } // qualified: a destructor reaches no override

short FitsImage::error_level() { return essential; }

bool FitsImage::named() const { return FileName && FileName->set; }

namespace {

// The path of a FITS file name as the FITS library finds it: behind leading
// blanks and a "file:" or "file://" prefix.
char const* path_of(char const* name)
{
    name += std::strspn(name, " ");
    if (std::strncmp(name, "file:", 5) == 0) {
        name += 5;
        if (std::strncmp(name, "//", 2) == 0)
            name += 2;
    }
    return name;
}

// True for a name whose path begins with "~user" (or "~" alone) for a user
// the system does not know: the FITS library expands such a path itself and
// crashes on it.
bool names_unknown_home(char const* name)
{
    name = path_of(name);
    if (name[0] != '~' || name[1] == '/')
        return false;
    std::string const user(name + 1, std::strcspn(name + 1, "/"));
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> text(16384);
    return ::getpwnam_r(user.c_str(), &entry, text.data(), text.size(), &found) != 0 || found == nullptr;
}

// True for a name that exists as something other than a regular file (a
// directory, a device such as /dev/full, a pipe): the FITS library removes
// what stands at the name before it creates an output there, which must
// never happen to these.
bool names_other_than_a_file(char const* name)
{
    struct stat st;
    return ::stat(path_of(name), &st) == 0 && !S_ISREG(st.st_mode);
}

// Moves an open file to its image when the primary array holds none and the
// first extension is an image: a tile-compressed image (a ".fits.fz" file)
// is stored in that extension, which the library reads as a plain image.
// Any other file stays at its primary array, whose reading then says what it
// lacks.
void move_to_first_image(fitsfile* fits)
{
    int status = 0;
    int naxis = 0;
    int hdus = 0;
    if (ffgidm(fits, &naxis, &status) != 0 || naxis != 0 || ffthdu(fits, &hdus, &status) != 0 || hdus < 2)
        return;
    int type = 0;
    if (ffmahd(fits, 2, &type, &status) != 0 || type != IMAGE_HDU) {
        status = 0;
        ffmahd(fits, 1, &type, &status);
    }
}

} // namespace

int FitsImage::Open(char const* mode)
{
    if (!named())
        return STATUS_FITS_NOT_NAMED;
    if (FileName->value[0] == '\0') {
        Stat.PrintErrorMessage(this, "filename is not given for", STATUS_FITS_NOT_NAMED);
        return STATUS_FITS_NOT_NAMED;
    }
    int status = 0;
    if (std::strcmp(mode, "r") == 0) {
        Close();
        if (names_unknown_home(FileName->value))
            status = FILE_NOT_OPENED;
        else
            fits_open_file(&ffp_FITS, FileName->value, READONLY, &status);
        if (status == 0)
            move_to_first_image(ffp_FITS);
    } else if (std::strcmp(mode, "w") == 0) {
        Close();
        if (names_other_than_a_file(FileName->value)) {
            status = FILE_NOT_CREATED;
        } else {
            std::string const overwrite = std::string("!") + FileName->value;
            ffinit(&ffp_FITS, overwrite.c_str(), &status);
        }
    }
    if (status == 0) {
        Stat.PrintMessage(this, "opened  FITS file");
        return 0;
    }
    ffp_FITS = nullptr;
    Stat.PrintErrorMessage(this, "couldn't open FITS file ", STATUS_FITS_OPEN, status);
    return status | STATUS_FITS_OPEN;
}

void FitsImage::Close()
{
    if (!ffp_FITS)
        return;
    int mode = READONLY;
    int status = 0;
    ffflmd(ffp_FITS, &mode, &status);
    bool const output = status == 0 && mode == READWRITE;
    std::string const path = output ? DiskFile() : std::string();
    if (output)
        FlushToDisk(&status); // what an output still holds, checked before the close
    int close_status = 0;
    ffclos(ffp_FITS, &close_status);
    ffp_FITS = nullptr;
    if (status == 0)
        status = close_status;
    if (status == 0 || Stat.I_status != 0)
        return;
    // An output whose close fails is cut short, which must fail the run
    // whatever the image's level.
    if (output) {
        MakeEssential();
        DiscardLostOutput(path, status);
    }
    Stat.PrintErrorMessage(this, "error closing fits file", STATUS_FITS_OPEN, status);
}

std::string FitsImage::DiskFile() const
{
    if (!ffp_FITS)
        return std::string();
    int status = 0;
    char url[FLEN_FILENAME] = {};
    char name[FLEN_FILENAME] = {};
    ffurlt(ffp_FITS, url, &status);
    ffflnm(ffp_FITS, name, &status);
    struct stat on_disk {};
    if (status != 0 || std::strcmp(url, "file://") != 0 || ::stat(name, &on_disk) != 0 || !S_ISREG(on_disk.st_mode))
        return std::string();
    return name;
}

void FitsImage::DiscardLostOutput(std::string const& path, int fitsStatus)
{
    if (!path.empty() && fitsStatus == WRITE_ERROR)
        std::remove(path.c_str());
}

void FitsImage::FlushToDisk(int* status)
{
    if (ffflus(ffp_FITS, status) != 0)
        return;
    int ignored = 0;
    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    ffghadll(ffp_FITS, &header_start, &data_start, &data_end, &ignored);
    // Only a plain disk file shows the loss in its size.
    std::string const path = DiskFile();
    struct stat on_disk {};
    if (ignored != 0 || path.empty() || ::stat(path.c_str(), &on_disk) != 0)
        return;
    if (on_disk.st_size < data_end)
        *status = WRITE_ERROR;
}

int FitsImage::CountBlankPixels(int begin, int end)
{
    int count = 0;
    switch (DataType) {
    case TYPE_CODE_DOUBLE:
        for (int i = begin; i < end; ++i)
            count += iznand(dData[i]);
        break;
    case TYPE_CODE_FLOAT:
        for (int i = begin; i < end; ++i)
            count += iznanf(fData[i]);
        break;
    case TYPE_CODE_INT:
        for (int i = begin; i < end; ++i)
            count += iData[i] == int_NAN ? 1 : 0;
        break;
    case TYPE_CODE_SHORT:
        for (int i = begin; i < end; ++i)
            count += sData[i] == short_NAN ? 1 : 0;
        break;
    default: break;
    }
    return count;
}

void FitsImage::CheckBadPixels(int MaxBadPixels)
{
    if (!haveData())
        return;
    if (CountBlankPixels(0, getNumPixels()) > MaxBadPixels)
        Stat.PrintErrorMessage(this, "too many bad pixels", STATUS_TOO_MANY_BAD_PIXELS);
}
