// The results table's published units: fluxes in micro-janskys from the
// flux unit and pixel size of the first image, and the sky positions of the
// rows with their uncertainties.

#include "fluxwright_classes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Surface-brightness units and their micro-janskys per square degree for one
// unit of surface brightness.
struct SurfaceBrightnessUnit {
    char const* unit;
    float factor;
};

constexpr float kPerSteradian = 304617408.0f;   // MJy/sr
constexpr float kPerSquareArcsec = 12960000.0f; // uJy/arcsec^2

constexpr SurfaceBrightnessUnit kSurfaceBrightnessUnits[] = {
    {"MJy/sr", kPerSteradian},
    {"MJy sr^(-1)", kPerSteradian},
    {"MJy sr**(-1)", kPerSteradian},
    {"uJy/square_arcsec", kPerSquareArcsec},
    {"uJy/arcsec_squared", kPerSquareArcsec},
    {"uJy arcsec^(-2)", kPerSquareArcsec},
    {"uJy arcsec**(-2)", kPerSquareArcsec},
    {"muJy/square_arcsec", kPerSquareArcsec},
    {"muJy/arcsec_squared", kPerSquareArcsec},
    {"muJy arcsec^(-2)", kPerSquareArcsec},
    {"muJy arcsec**(-2)", kPerSquareArcsec},
    {"microJy/square_arcsec", kPerSquareArcsec},
    {"microJy/arcsec_squared", kPerSquareArcsec},
    {"microJy arcsec^(-2)", kPerSquareArcsec},
    {"microJy arcsec**(-2)", kPerSquareArcsec},
    {"microJy/arcsec^(2)", kPerSquareArcsec},
    {"microJy/arcsec**(2)", kPerSquareArcsec},
};

// The factor of a BUNIT value (compared exactly); 0 for any other unit.
double surface_brightness_factor(char const* unit)
{
    for (SurfaceBrightnessUnit const& u : kSurfaceBrightnessUnits)
        if (std::strcmp(unit, u.unit) == 0)
            return u.factor;
    return 0.0;
}

// A double keyword of the image; false when it cannot be read.
bool read_double(FitsInputImage& image, char const* key, double* value)
{
    int status = 0;
    image.ReadKey(key, value, TYPE_CODE_DOUBLE, &status);
    return status == 0;
}

// The pixel area of the image in square degrees: the absolute determinant
// of its CD matrix, whose missing terms count 0 when any is given; else
// CDELT1 times CDELT2. A missing CDELT ends the run.
double pixel_area(FitsInputImage& image)
{
    char const* const cd_keys[4] = {"CD1_1", "CD1_2", "CD2_1", "CD2_2"};
    double cd[4] = {0.0, 0.0, 0.0, 0.0};
    bool have_cd = false;
    for (int k = 0; k < 4; ++k) {
        double term = 0.0;
        if (read_double(image, cd_keys[k], &term)) {
            cd[k] = term;
            have_cd = true;
        }
    }
    if (have_cd)
        return std::fabs(cd[3] * cd[0] - cd[2] * cd[1]);

    double cdelt1 = 0.0;
    double cdelt2 = 0.0;
    if (!read_double(image, "CDELT1", &cdelt1)) {
        object::Stat.PrintErrorMessage(&image, "Neither CDmatrix nor keyword CDELT1 are not found in the fitsheader",
                                       STATUS_NO_PIXEL_SIZE);
        return 0.0;
    }
    if (!read_double(image, "CDELT2", &cdelt2)) {
        object::Stat.PrintErrorMessage(&image, "Neither CDmatrix nor keyword CDELT2 are not found in the fitsheader",
                                       STATUS_NO_PIXEL_SIZE);
        return 0.0;
    }
    return std::fabs(cdelt2 * cdelt1);
}

// Uncertainties of RA and Dec (degrees on the sky) and the signed root of
// their covariance (degrees).
struct SkyErrors {
    double ra, dec, rad;
};

// Propagates the covariance of a FIF position, [[dx^2, c], [c, dy^2]] with
// c = |dxy| dxy, through the FIF's linear transformation (its CD matrix, the
// row of the longitude first), then limits the RA-Dec correlation to
// rho_max. Rows without positive position errors get BAD_NUMBER.
SkyErrors sky_errors(double dx, double dy, double dxy, WorldCoor const& fif, double rho_max)
{
    if (!(dx > 0.0) || !(dy > 0.0))
        return {BAD_NUMBER, BAD_NUMBER, BAD_NUMBER};
    double const vx = dx * dx;
    double const vy = dy * dy;
    double const cxy = std::fabs(dxy) * dxy;
    // Row 0 gives the longitude, row 1 the latitude; a record whose first
    // axis is the latitude has them the other way round.
    int const lon = fif.coorflip ? 2 : 0;
    int const lat = fif.coorflip ? 0 : 2;
    double const a = fif.cd[lon], b = fif.cd[lon + 1];
    double const c = fif.cd[lat], d = fif.cd[lat + 1];
    double const var_ra = a * a * vx + 2.0 * a * b * cxy + b * b * vy;
    double const var_dec = c * c * vx + 2.0 * c * d * cxy + d * d * vy;
    double const cov = a * c * vx + (a * d + b * c) * cxy + b * d * vy;

    SkyErrors e;
    e.ra = var_ra > 0.0 ? std::sqrt(var_ra) : 0.0;
    e.dec = var_dec > 0.0 ? std::sqrt(var_dec) : 0.0;
    e.rad = cov > 0.0 ? std::sqrt(cov) : -std::sqrt(-cov);
    double const product = e.ra * e.dec;
    if (product > 0.0) {
        double const rho = std::fabs(e.rad) * e.rad / product;
        if (std::fabs(rho) > rho_max) {
            double const limited = std::sqrt(std::fabs(rho_max * product));
            e.rad = rho < 0.0 ? -limited : limited;
        }
    } else {
        // Without spread in RA or in Dec there is no correlation.
        e.rad = 0.0;
    }
    return e;
}

} // namespace

void MyTableOutputList::FindConversionFactor(File& ImageList)
{
    std::vector<char> name(FILE_LINE_BUFFER, '\0');
    ImageList.ReadLine(name.data(), 1);
    FitsInputImage image(name.data(), TYPE_CODE_FLOAT, 2);
    image.Open("r");

    char unit[FLEN_VALUE] = {};
    int status = 0;
    image.ReadKey("BUNIT", unit, TYPE_CODE_STRING, &status);
    Conversion_Factor = 1.0;
    if (status != 0) {
        std::printf("Warning, keyword BUNIT is not specified,\nproceed at your own risk!\n");
    } else if (double const factor = surface_brightness_factor(unit); factor > 0.0) {
        double const area = pixel_area(image);
        if (!(area > 0.0) || !std::isfinite(area)) {
            Stat.PrintErrorMessage(&image, "input image has zero pixel size", name.data(), STATUS_ZERO_PIXEL_SIZE);
            return;
        }
        Conversion_Factor = area * factor;
    } else {
        std::printf("Warning, the units %s are not of surface brightness,\nproceed at your own risk!\n", unit);
    }

    add_record("Conversion Factor", Conversion_Factor);
    add_record("Output Flux Units", Conversion_Factor != 1.0 ? "microJansky" : "Units of the input image");
}

void MyTableOutputList::ComputeRA_Dec(char const** label)
{
    if (!do_RA_Dec)
        return;
    if (!mosaic_wcs) {
        Stat.PrintErrorMessage(this, "couldn't initialize wcs structure", STATUS_TRANSFORM_HEADER);
        return;
    }
    DOUBLE limit(label);
    limit.Parse(this);
    double rho_max = 0.9;
    limit.get_value(&rho_max);

    WorldCoor* fif = mosaic_wcs.get();
    for (int r = 0; r < Total_N_PS; ++r) {
        double ra = BAD_NUMBER;
        double dec = BAD_NUMBER;
        SkyErrors e{BAD_NUMBER, BAD_NUMBER, BAD_NUMBER};
        pix2wcs(fif, fcell(RESULT_X, r), fcell(RESULT_Y, r), &ra, &dec);
        // A position beyond the projection has no sky position.
        if (fif->offscl)
            ra = dec = BAD_NUMBER;
        else
            e = sky_errors(fcell(RESULT_DELTA_X, r), fcell(RESULT_DELTA_Y, r), fcell(RESULT_DELTA_XY, r), *fif,
                           rho_max);
        dset(ra, RESULT_RA, r);
        dset(dec, RESULT_DEC, r);
        fset(to_single(e.ra), RESULT_DELTA_RA, r);
        fset(to_single(e.dec), RESULT_DELTA_DEC, r);
        fset(to_single(e.rad), RESULT_DELTA_RAD, r);
    }
}
