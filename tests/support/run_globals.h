#ifndef RUN_GLOBALS_H
#define RUN_GLOBALS_H

// The program's run globals, the class-wide links of the point sources and
// the gain-correction image,
// taken when a RunGlobals is made and put back by restore(): a test that
// changes them keeps one from before and restores it when it ends.

#include "fluxwright_classes.h"

namespace fwtest {

struct RunGlobals {
    int max_n_images = MAX_N_Images, n_images = N_Images, fit_x = FitX, fit_y = FitY, n_edge = N_Edge;
    int user_input = USER_INPUT, nmax = NMAX, nmax_success = NMAX_SUCCESS, use_photerr = USE_PHOTERR_FOR_SNR;
    double shift_x = MaxShift_X, shift_y = MaxShift_Y;
    double dither_pixel = DITHER_PIXEL_FRACTION, deblend_dither_pixel = DEBLEND_DITHER_PIXEL_FRACTION;
    double dither_flux = DITHER_FLUX_FRACTION, simplex_new_ftol = SIMPLEX_NEW_FTOL;
    double minimize_ftol = MINIMIZE_FTOL, minimize_ftol_success = MINIMIZE_FTOL_SUCCESS;
    double simplex_delta = SIMPLEX_DELTA, angular_dist = ANGULAR_DIST;
    double gain = GAIN_FOR_SNR, avgbkg = AVGBKG_FOR_SNR, readn = READN_FOR_SNR;
    PRF_ARRAY* prf = PointSource::PRF_Array;
    TwoPlane_Transformation* transform = PointSource::MyTwoPlaneTransform;
    FitsInputImage* gain_correction = Gain_Correction_Image;

    void restore() const
    {
        MAX_N_Images = max_n_images;
        N_Images = n_images;
        FitX = fit_x;
        FitY = fit_y;
        N_Edge = n_edge;
        USER_INPUT = user_input;
        NMAX = nmax;
        NMAX_SUCCESS = nmax_success;
        USE_PHOTERR_FOR_SNR = use_photerr;
        MaxShift_X = shift_x;
        MaxShift_Y = shift_y;
        DITHER_PIXEL_FRACTION = dither_pixel;
        DEBLEND_DITHER_PIXEL_FRACTION = deblend_dither_pixel;
        DITHER_FLUX_FRACTION = dither_flux;
        SIMPLEX_NEW_FTOL = simplex_new_ftol;
        MINIMIZE_FTOL = minimize_ftol;
        MINIMIZE_FTOL_SUCCESS = minimize_ftol_success;
        SIMPLEX_DELTA = simplex_delta;
        ANGULAR_DIST = angular_dist;
        GAIN_FOR_SNR = gain;
        AVGBKG_FOR_SNR = avgbkg;
        READN_FOR_SNR = readn;
        PointSource::PRF_Array = prf;
        PointSource::MyTwoPlaneTransform = transform;
        Gain_Correction_Image = gain_correction;
    }
};

} // namespace fwtest

#endif
