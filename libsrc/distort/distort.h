#ifndef DISTORT_H
#define DISTORT_H

// SIP polynomial distortion of an image's pixel frame: the coefficient record,
// its two evaluators and the readers that fill it from a FITS header. All
// positions are FITS pixel coordinates (first pixel centred at 1.0).

#include <fitsio.h>

// Highest polynomial order the record holds.
constexpr int SIP_MAX_ORDER = 9;
constexpr int SIP_SIZE = SIP_MAX_ORDER + 1;

// Coefficients of the four SIP families. K[p][q] multiplies dx^p dy^q, where
// (dx, dy) is the offset from (crpix1, crpix2); only entries with p + q <=
// order are read. A family whose order lies outside 0..SIP_MAX_ORDER is
// never evaluated.
typedef struct {
    int A_ORDER;                    // pixel to undistorted, x correction
    double A[SIP_SIZE][SIP_SIZE];
    int B_ORDER;                    // pixel to undistorted, y correction
    double B[SIP_SIZE][SIP_SIZE];
    int AP_ORDER;                   // undistorted to pixel, x correction
    double AP[SIP_SIZE][SIP_SIZE];
    int BP_ORDER;                   // undistorted to pixel, y correction
    double BP[SIP_SIZE][SIP_SIZE];
    double crpix1;                  // reference pixel of the polynomials
    double crpix2;
    double a_dmax;                  // not used
    double b_dmax;                  // not used
    // Set by the readers when the header gives no inverse terms (neither
    // AP_ORDER nor BP_ORDER): distort then inverts undistort instead of
    // applying the empty AP and BP, which would leave the distortion out.
    int invert_forward_terms;
} DistCoeff;

// Pixel position (u, v) to undistorted position: *x = u + A-sum,
// *y = v + B-sum. The result carries no status (always 0). Both evaluators
// read the record in place: a copy of its four tables would cost more than
// the sums, and they run for every image at every trial position of a fit.
int undistort(double u, double v, const DistCoeff& coeff, double* x, double* y);

// Undistorted position (x, y) to pixel position: *u = x + AP-sum,
// *v = y + BP-sum; with invert_forward_terms set, the position that
// undistort takes to (x, y). The result carries no status (always 0).
int distort(double x, double y, const DistCoeff& coeff, double* u, double* v);

// Results of the SIP readers below. Only SIP_READ means that the image is
// distorted.
constexpr int SIP_READ = 1;        // SIP terms were read
constexpr int SIP_PLAIN_CTYPE = 0; // a CTYPE1 word of exactly 8 characters: nothing read
constexpr int SIP_NOT_READ = -1;   // no SIP terms (see each reader)

// Fills *coeff from the SIP keywords of a header text (80-column cards).
// Returns SIP_READ when SIP terms were read; SIP_PLAIN_CTYPE when the CTYPE1
// word (with its opening quote) is exactly 8 characters long; SIP_NOT_READ
// when CTYPE1, CRPIX1 or CRPIX2 is missing, CTYPE1 does not end in "-SIP",
// or an order lies outside 0..SIP_MAX_ORDER.
int initdata_byheader(char* fitsheader, DistCoeff* coeff);

// As initdata_byheader, but the SIP terms are read only when the CTYPE1 word
// without its opening quote is "ANGLE"; returns SIP_READ or SIP_NOT_READ.
int initdata_byheader_SED(char* fitsheader, DistCoeff* coeff);

// As initdata_byheader for an open FITS file read through CFITSIO; returns
// SIP_READ, SIP_PLAIN_CTYPE (CTYPE1 of exactly 8 characters) or SIP_NOT_READ.
int initdata_byfile(fitsfile* fits, DistCoeff* coeff);

// FITS file shared by openfitsfile and closefitsfile; null until opened.
extern fitsfile* ffp_FITS_In;

// Opens fitsfilename read-only into ffp_FITS_In. Returns 0, or -1 after
// printing "Error openning file <name>".
int openfitsfile(char* fitsfilename);

// Closes ffp_FITS_In; prints "Error closing file" when CFITSIO fails. The
// result carries no status (always 0).
int closefitsfile();

#endif
