#ifndef TWO_PLANE_H
#define TWO_PLANE_H

// Transformation of positions between two pixel frames: plane 1 (an input
// image) and plane 2 (the common reference frame, the FIF). For gnomonic and
// orthographic projections the mapping goes directly from one tangent plane
// to the other: both frames are turned so that the great circle through the
// two reference points is their x axis, and a point passes between the planes
// by a tilt through the angle theta between the reference points. Other
// projections go through sky coordinates with libwcs. Positions are FITS
// pixel coordinates (first pixel centred at 1.0); angles in the record are in
// degrees unless stated. SIP terms are applied by this code only: every
// world coordinate record used here has libwcs's own SIP handling off.

#include "distort.h"
#include "world_coordinates.h"

// The projection codes that the mappings tell apart, decided once when a
// record is set up so that no mapping compares code texts.
enum ProjectionKind : int {
    PROJECTION_OTHER = 0,  // any other code (and "" for a code too long to keep)
    PROJECTION_TAN,        // "TAN", gnomonic
    PROJECTION_SIN,        // "SIN", orthographic
    PROJECTION_LINEAR,     // "E", a linear image
    PROJECTION_SED,        // "SED", a linear FIF
};

struct TwoPlane {
    char projection_type_1[4];  // projection code of the image ("" when longer than 3)
    char projection_type_2[4];  // projection code of the FIF
    ProjectionKind projection_kind_1;  // kind of projection_type_1
    ProjectionKind projection_kind_2;  // kind of projection_type_2
    int twoplane_implemented;   // 1 direct plane-to-plane mapping, 0 through the sky
    WcsRecord wcs_1;            // sky path: own copy of the image's record, else empty
    WcsRecord wcs_2;            // sky path: own copy of the FIF's record, else empty
    int sys_1, sys_2;           // sky systems (libwcs sysin) of image and FIF
    double x_center_1, y_center_1;  // reference pixel of the image
    double x_center_2, y_center_2;  // reference pixel of the FIF
    double cos_phi_1, sin_phi_1;    // angle phi of the image's pixel axes
    double cos_phi_2, sin_phi_2;    // angle PHI of the FIF's pixel axes
    double cos_theta, sin_theta;    // theta: angular distance of the reference points
    double cdelt1_1, cdelt2_1;      // image increments (degrees per pixel)
    double cdelt1_2, cdelt2_2;      // FIF increments
    int naxis1_1, naxis1_2, naxis2_1, naxis2_2;  // image width, FIF width, image height, FIF height
    DistCoeff DistortCoeffFirst;    // SIP terms of the image
    DistCoeff DistortCoeffSecond;   // SIP terms of the FIF
    int first_distorted;            // > 0: apply DistortCoeffFirst
    int second_distorted;           // > 0: apply DistortCoeffSecond
    int initialized;                // 1 once set up; the owner sets 0 at creation
    int have_cdmatrix1;
    double cd1_11, cd1_12, cd1_21, cd1_22;          // turned CD matrix of the image
    double invcd1_11, invcd1_12, invcd1_21, invcd1_22;
    int have_cdmatrix2;
    double cd2_11, cd2_12, cd2_21, cd2_22;          // turned CD matrix of the FIF
    double invcd2_11, invcd2_12, invcd2_21, invcd2_22;
    double shift;                   // x offset (degrees) of the linear "E" path
};

// Sets up two_plane for the image's record (plane 1) and the FIF's record
// (plane 2). The sky path keeps copies of both (WcsRecord::copy), so
// the caller may release its records afterwards. A record that is already
// initialized is released first (Free_TwoPlane). Returns 0 on success (direct
// or sky path); 1 after printing a CD-matrix message or when a record cannot
// be copied, and 1 for an empty record, with the record not initialized. No
// SIP terms are set: both distortion flags are 0 after a success.
[[nodiscard]] int Initialize_TwoPlane(TwoPlane* two_plane, const WcsRecord& image,
                                      const WcsRecord& fif);

// Builds the image's record from its header text, sets up two_plane with it
// and the FIF's record WCS, and reads the image's SIP terms. Returns 0, or the
// non-zero result of the set-up (1 also when the header gives no record).
[[nodiscard]] int Initialize_TwoPlane_FirstDistort(TwoPlane* two_plane, char* fitsheader,
                                                   const WcsRecord& WCS);

// The same with the image's record already built from fitsheader
// (WcsRecord::from_header): the header is then read for its SIP terms only.
// Returns as Initialize_TwoPlane (1 also for an empty image record).
[[nodiscard]] int Initialize_TwoPlane_FirstDistort(TwoPlane* two_plane, const WcsRecord& image,
                                                   char* fitsheader, const WcsRecord& WCS);

// Mirror of Initialize_TwoPlane_FirstDistort: the FIF side is built from
// fitsheader and carries the SIP terms. Returns as that function.
[[nodiscard]] int Initialize_TwoPlane_SecondDistort(TwoPlane* two_plane, const WcsRecord& wcs,
                                                    char* fitsheader);

// Both sides built from header texts, each with its SIP terms. Returns as
// Initialize_TwoPlane_FirstDistort.
[[nodiscard]] int Initialize_TwoPlane_BothDistort(TwoPlane* two_plane, char* fitsheader1,
                                                  char* fitsheader2);

// Copy coeff as the image's (first) or the FIF's (second) SIP terms and mark
// that side distorted. Return 0.
int SetDistortionPlaneFirstSimple(TwoPlane* two_plane, DistCoeff* coeff);
int SetDistortionPlaneSecondSimple(TwoPlane* two_plane, DistCoeff* coeff);

// Build SIP terms from four orders and row-major (order + 1) x (order + 1)
// coefficient arrays (term [i][j] = array[i (order + 1) + j], read only for
// an order of 1 or more) about the reference pixel (xrefpix, yrefpix), store
// them as the first (second) side's terms and mark that side distorted.
// Return 0, or -1 with nothing changed when an order exceeds SIP_MAX_ORDER.
int SetDistortionPlaneFirst(TwoPlane* two_plane, int a_order, double* a, int b_order, double* b,
                            int ap_order, double* ap, int bp_order, double* bp, double xrefpix,
                            double yrefpix);
int SetDistortionPlaneSecond(TwoPlane* two_plane, int a_order, double* a, int b_order,
                             double* b, int ap_order, double* ap, int bp_order, double* bp,
                             double xrefpix, double yrefpix);

// Set-up for the linear "E" path: the image's record from fitsheader, both
// CD matrices unturned, theta 0, shift = FIF reference x - image reference x,
// and SIP terms only for a CTYPE1 of "ANGLE". Returns 0, or 1 when the
// header gives no record or the FIF's record is empty.
[[nodiscard]] int Initialize_TwoPlane_SED(TwoPlane* two_plane, char* fitsheader,
                                          const WcsRecord& fif);

// Releases what an initialized record owns (the sky path's record copies) and
// marks it not initialized. Safe on a record that was never initialized.
void Free_TwoPlane(TwoPlane* two_plane);

// Builds a world coordinate record through an 80-column header text made of
// the given values (CD cards when cd is not null, else CDELT1, CDELT2 and
// CROTA2), prints that text on standard output and returns the new record
// (WcsRecord::from_header of that text). Returns an empty record when libwcs
// cannot build one, and, with nothing printed, when a CTYPE is longer than 67
// characters or a value does not fit its card.
WcsRecord wcs_zelk_init(int naxis1, int naxis2, char* ctype1, char* ctype2, double crpix1,
                        double crpix2, double crval1, double crval2, double* cd, double cdelt1,
                        double cdelt2, double crota, int equinox, double epoch);

// Results of the mappings below.
enum : int {
    MAP_NOT_INITIALIZED = -1,  // the record is not set up; outputs 0
    MAP_INSIDE = 0,            // the position lies inside the target frame
    MAP_OUTSIDE = 1,           // the position lies outside the target frame
    MAP_NO_IMAGE = 2,          // the point has no image in the target frame
};

// Maps (x_1, y_1) of the image to (*x_2, *y_2) of the FIF (image SIP terms
// first). Returns MAP_INSIDE inside the FIF; MAP_OUTSIDE outside it
// (x < 0.5, x > width + 0.5, y < 0.5 or y > height + 0.5) with the position;
// MAP_NO_IMAGE when the point has no image in the FIF (90 degrees or more
// from its reference point, off the hemisphere of a "SIN" frame, or a
// non-finite result; no meaningful position); MAP_NOT_INITIALIZED when the
// record is not initialized (outputs 0).
[[nodiscard]] int plane1_to_plane2_transform(double x_1, double y_1, double* x_2, double* y_2,
                                             TwoPlane* two_plane);

// Maps (x_2, y_2) of the FIF to (*x_1, *y_1) of the image (image SIP terms
// last); results as plane1_to_plane2_transform, bounds of the image.
[[nodiscard]] int plane2_to_plane1_transform(double x_2, double y_2, double* x_1, double* y_1,
                                             TwoPlane* two_plane);

// Image to FIF through sky coordinates (libwcs); results as
// plane1_to_plane2_transform, MAP_NOT_INITIALIZED also for a record without
// record copies.
[[nodiscard]] int plane1_to_sky_to_plane2_transform(double x_1, double y_1, double* x_2,
                                                    double* y_2, TwoPlane* two_plane);

// FIF to image through sky coordinates; results as
// plane1_to_sky_to_plane2_transform.
[[nodiscard]] int plane2_to_sky_to_plane1_transform(double x_2, double y_2, double* x_1,
                                                    double* y_1, TwoPlane* two_plane);

#endif
