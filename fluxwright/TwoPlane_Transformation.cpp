#include "fluxwright_classes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "redefine_pointing.h"

namespace {

constexpr int kKeywordBuffer = 256;
constexpr int kProjectionLength = 15;

// True when a record has no pixel size: an increment of 0, or a singular CD
// matrix. libwcs puts 1.0 in place of a CDELT of 0 in the increments, so that
// only the matrix, whose terms are then 0, shows it; positions would all map
// onto the reference pixel.
bool zero_pixel_size(WorldCoor const* w)
{
    // A determinant that is 0, infinite or NaN leaves no usable pixel size.
    double const determinant = w->cd[0] * w->cd[3] - w->cd[1] * w->cd[2];
    return w->xinc == 0.0 || w->yinc == 0.0 || !std::isfinite(w->xinc) || !std::isfinite(w->yinc) ||
           determinant == 0.0 || !std::isfinite(determinant);
}

// Owner of a header text that the FITS library allocates.
struct HeaderFree {
    void operator()(char* header) const
    {
        int status = 0;
        fffree(header, &status);
    }
};
using HeaderText = std::unique_ptr<char, HeaderFree>;

// The header of a FITS file's image as one text of 80-column cards ending
// with END, the form the world-coordinate library reads. It is the header of
// the image that FitsImage::Open finds (the first extension when the primary
// array is empty), and for a tile-compressed image that of the image it
// holds, with the image's own size. Null when the file cannot be read.
HeaderText read_header(char const* filename)
{
    FitsInputImage image(filename, TYPE_CODE_FLOAT, 0);
    if (image.Open("r") != 0)
        return HeaderText();
    char* text = nullptr;
    int cards = 0;
    int status = 0;
    ffcnvthdr2str(image.ffp_FITS, 0, nullptr, 0, &text, &cards, &status);
    HeaderText header(text);
    return status == 0 ? std::move(header) : HeaderText();
}

// Copies a keyword text of at most max characters.
void copy_word(char* dst, char const* src, int max)
{
    std::snprintf(dst, static_cast<std::size_t>(max) + 1, "%.*s", max, src);
}

} // namespace

TwoPlane_Transformation::TwoPlane_Transformation(char const** RefinePointingLabel)
    : TwoPlane_Transformation(RefinePointingLabel, MAX_N_Images)
{
}

TwoPlane_Transformation::TwoPlane_Transformation(char const** labels, int n)
    : object(), PixelRatioX(0.0), PixelRatioY(0.0), InversePixelRatioX(0.0), InversePixelRatioY(0.0),
      MyTwoPlane(nullptr), AllTwoPlane(nullptr), FIF(), UseRefinedPointing(0), n_records(0),
      record_made(nullptr)
{
    allocate(n);
    CheckCommandLineOption(&UseRefinedPointing, labels[1]);
    if (!UseRefinedPointing) {
        INTEGER use_refined(labels);
        use_refined.parse_namelist(Buffer);
        use_refined.get_value(&UseRefinedPointing);
    }
}

void TwoPlane_Transformation::allocate(int n)
{
    std::size_t const count = n > 0 ? static_cast<std::size_t>(n) : 0;
    MyTwoPlane = new (std::nothrow) TwoPlane*[count]();
    if (!MyTwoPlane) {
        Stat.PrintErrorMessage(this, "memory allocation failed for MyTwoPlane", STATUS_TRANSFORM_MALLOC);
        return;
    }
    // The records stay zeroed memory until their image is first used: the
    // pages of images a run never reads are never touched, so a long image
    // list or a large margin costs address space, not memory.
    AllTwoPlane = static_cast<TwoPlane*>(std::calloc(count > 0 ? count : 1, sizeof(TwoPlane)));
    record_made = static_cast<unsigned char*>(std::calloc(count > 0 ? count : 1, 1));
    if (!AllTwoPlane || !record_made) {
        // The report ends the run, which may leave this constructor unfinished
        // and so skip the destructor: nothing may be left allocated.
        release();
        Stat.PrintErrorMessage(this, "memory allocation failed for AllTwoPlane", STATUS_TRANSFORM_MALLOC);
        return;
    }
    n_records = static_cast<int>(count);
}

TwoPlane* TwoPlane_Transformation::record_of(int global_n_image)
{
    TwoPlane* const r = &AllTwoPlane[global_n_image];
    if (!record_made[global_n_image]) {
        // Value-initialised: the record starts not initialized.
        new (r) TwoPlane();
        record_made[global_n_image] = 1;
    }
    return r;
}

void TwoPlane_Transformation::release()
{
    for (int i = 0; i < n_records; ++i) {
        if (record_made[i]) {
            Free_TwoPlane(&AllTwoPlane[i]);
            AllTwoPlane[i].~TwoPlane();
        }
    }
    std::free(AllTwoPlane);
    std::free(record_made);
    delete[] MyTwoPlane;
    AllTwoPlane = nullptr;
    record_made = nullptr;
    MyTwoPlane = nullptr;
    n_records = 0;
}

TwoPlane_Transformation::~TwoPlane_Transformation() { release(); }

void TwoPlane_Transformation::InitializeFIF(char const** FIF_FilenameLabel)
{
    STRIN name(FIF_FilenameLabel);
    name.Parse(this);
    if (!name.set || name.value[0] == '\0') {
        Stat.PrintErrorMessage(this, "missing wcs_filename for radec", STATUS_TRANSFORM_NO_FIF_NAME);
        return;
    }
    string extension = "";
    get_extention(name.value, extension);
    if (std::strcmp(extension, "fits") == 0)
        InitializeFIF(name.value);
    else if (std::strcmp(extension, "tbl") == 0)
        initialize_fif_from_table(name.value);
    else
        Stat.PrintErrorMessage(this, "unrecognized file type for FIF file", name.value, STATUS_TRANSFORM_HEADER);
}

void TwoPlane_Transformation::InitializeFIF(char const* filename)
{
    HeaderText header = read_header(filename);
    if (!header) {
        Stat.PrintErrorMessage(this, "error reading fitsheader", STATUS_TRANSFORM_HEADER);
        return;
    }
    WcsRecord fif = WcsRecord::from_header(header.get());
    if (!fif) {
        Stat.PrintErrorMessage(this, "couldn't initialize FIF structure", STATUS_TRANSFORM_HEADER);
        return;
    }
    FIF = std::move(fif);
}

void TwoPlane_Transformation::initialize_fif_from_table(char const* filename)
{
    TableInputList table(filename, 2, 0, nullptr);
    table.Open("r");

    char text[kKeywordBuffer];
    char projection[kProjectionLength + 1];
    table.ReadKey("PROJTYPE", text);
    copy_word(projection, text, kProjectionLength);
    double crval1 = 0, crval2 = 0, crpix1 = 0, crpix2 = 0, crota2 = 0, cdelt1 = 0, cdelt2 = 0;
    int naxis1 = 0, naxis2 = 0;
    table.ReadKey("CRVAL1", &crval1);
    table.ReadKey("CRVAL2", &crval2);
    table.ReadKey("CRPIX1", &crpix1);
    table.ReadKey("CRPIX2", &crpix2);
    table.ReadKey("CROTA2", &crota2);
    table.ReadKey("CDELT1", &cdelt1);
    table.ReadKey("CDELT2", &cdelt2);
    table.ReadKey("NAXIS1", &naxis1);
    table.ReadKey("NAXIS2", &naxis2);

    WcsRecord fif;
    if (table.HaveKey("CTYPE1") && table.HaveKey("CTYPE2")) {
        char ctype1[kProjectionLength + 1];
        char ctype2[kProjectionLength + 1];
        table.ReadKey("CTYPE1", text);
        copy_word(ctype1, text, kProjectionLength);
        table.ReadKey("CTYPE2", text);
        copy_word(ctype2, text, kProjectionLength);
        fif = wcs_zelk_init(naxis1, naxis2, ctype1, ctype2, crpix1, crpix2, crval1, crval2, nullptr, cdelt1,
                            cdelt2, crota2, 2000, 2000.0);
    } else {
        fif = WcsRecord::from_projection(
            {crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota2, naxis1, naxis2, 2000, 2000.0, projection});
    }
    if (!fif) {
        Stat.PrintErrorMessage(this, "couldn't initialize FIF structure", filename, STATUS_TRANSFORM_HEADER);
        return;
    }
    FIF = std::move(fif);
}

int TwoPlane_Transformation::ComputePixelRatio(WorldCoor* wcsin)
{
    if (zero_pixel_size(wcsin))
        return PIXEL_SIZE_ZERO;
    if (!FIF || zero_pixel_size(FIF.get())) {
        Stat.PrintErrorMessage(this, "FIF has zero pixel size", STATUS_ZERO_PIXEL_SIZE);
        return PIXEL_SIZE_ZERO;
    }
    PixelRatioX = wcsin->xinc / FIF->xinc;
    PixelRatioY = wcsin->yinc / FIF->yinc;
    InversePixelRatioX = 1.0 / PixelRatioX;
    InversePixelRatioY = 1.0 / PixelRatioY;
    return PIXEL_RATIO_SET;
}

void TwoPlane_Transformation::ComputePixelRatio(File& ImageList)
{
    std::vector<char> name(FILE_LINE_BUFFER, '\0');
    ImageList.ReadLine(name.data(), 1);
    HeaderText header = read_header(name.data());
    if (!header) {
        Stat.PrintErrorMessage(this, "error reading fitsheader", name.data(), STATUS_TRANSFORM_HEADER);
        return;
    }
    WcsRecord wcsin = WcsRecord::from_header(header.get());
    if (!wcsin) {
        Stat.PrintErrorMessage(this, "error initializing wcsin", name.data(), STATUS_TRANSFORM_HEADER);
        return;
    }
    if (ComputePixelRatio(wcsin.get()) == PIXEL_SIZE_ZERO)
        Stat.PrintErrorMessage(this, "input image has zero pixel size", name.data(), STATUS_ZERO_PIXEL_SIZE);
}

void TwoPlane_Transformation::GetFitsHeader(FitsImage* Input_Image, int n_image, int global_n_image)
{
    if (n_image < 0 || n_image >= n_records || global_n_image < 0 || global_n_image >= n_records) {
        Stat.PrintErrorMessage(this, "image number is out of range", STATUS_TRANSFORM_INDEX);
        return;
    }
    TwoPlane* const record = record_of(global_n_image);
    if (!record->initialized) {
        char const* name = Input_Image->FileName ? Input_Image->FileName->value : "";
        HeaderText header = read_header(name);
        if (!header) {
            Stat.PrintErrorMessage(Input_Image, "error reading fitsheader", name, STATUS_TRANSFORM_HEADER);
            return;
        }
        // An image without refined keywords keeps its own pointing.
        if (UseRefinedPointing)
            (void)redefine_pointing(header.get(), 1);
        WcsRecord wcsin = WcsRecord::from_header(header.get());
        if (!wcsin) {
            Stat.PrintErrorMessage(Input_Image, "error initializing wcsin", name, STATUS_TRANSFORM_HEADER);
            return;
        }
        if ((PixelRatioX == 0.0 || PixelRatioY == 0.0) && ComputePixelRatio(wcsin.get()) == PIXEL_SIZE_ZERO) {
            Stat.PrintErrorMessage(this, "input image has zero pixel size", name, STATUS_ZERO_PIXEL_SIZE);
            return;
        }
        // A record that cannot be set up stays not initialized: its
        // transforms then report that the image has no position. The
        // image's record is the one just built: building it again from the
        // same header would give the same record.
        (void)Initialize_TwoPlane_FirstDistort(record, wcsin, header.get(), FIF);
    }
    MyTwoPlane[n_image] = record;
}

TwoPlane* TwoPlane_Transformation::slot(int n_image)
{
    if (n_image < 0 || n_image >= n_records)
        return nullptr;
    return MyTwoPlane[n_image];
}

bool TwoPlane_Transformation::projection_implemented(TwoPlane const* record) const
{
    return record->projection_kind_1 == PROJECTION_TAN || record->projection_kind_1 == PROJECTION_SIN;
}

int TwoPlane_Transformation::DirectTransform(double localX, double localY, double* globalX, double* globalY,
                                             int n_image)
{
    TwoPlane* record = slot(n_image);
    if (!record || !record->initialized)
        return TRANSFORM_NO_IMAGE;
    if (!projection_implemented(record)) {
        Stat.PrintErrorMessage(this, "only TAN and SIN are implemented", STATUS_TRANSFORM_PROJECTION);
        return TRANSFORM_NO_IMAGE;
    }
    double const x = localX + 0.5;
    double const y = localY + 0.5;
    int const code = plane1_to_plane2_transform(x, y, globalX, globalY, record);
    if (code == MAP_NO_IMAGE) {
        std::printf("status=%d: %f -> %f;  %f -> %f\n", code, x, *globalX, y, *globalY);
        return TRANSFORM_NO_IMAGE;
    }
    return TRANSFORM_DONE;
}

int TwoPlane_Transformation::InverseTransform(double globalX, double globalY, double* localX, double* localY,
                                              int n_image)
{
    TwoPlane* record = slot(n_image);
    if (!record || !record->initialized)
        return TRANSFORM_NO_IMAGE;
    double x = 0.0;
    double y = 0.0;
    int const code = plane2_to_plane1_transform(globalX, globalY, &x, &y, record);
    if (code == MAP_NO_IMAGE) {
        std::printf("status=%d: %f -> %f;  %f -> %f\n", code, globalX, x, globalY, y);
        return TRANSFORM_NO_IMAGE;
    }
    if (!projection_implemented(record)) {
        Stat.PrintErrorMessage(this, "only TAN and SIN are implemented", STATUS_TRANSFORM_PROJECTION);
        return TRANSFORM_NO_IMAGE;
    }
    *localX = x - 0.5;
    *localY = y - 0.5;
    return TRANSFORM_DONE;
}
