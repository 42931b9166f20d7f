// Image header text: SIP coefficients, refined pointing, and the two-plane
// set-up and mapping against a fixed FIF. The input is the header text of
// the image (80-column cards). Property: on the direct plane-to-plane path of
// an image without SIP terms, image -> FIF -> image closes to 1e-6 pixel of
// the coarser frame for the positions of the image that land in the FIF.

#include <stdio.h>

#include <wcstools/wcs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "distort.h"
#include "fuzz_support.h"
#include "redefine_pointing.h"
#include "two_plane.h"

namespace {

std::string card(std::string text)
{
    text.resize(80, ' ');
    return text;
}

// The FIF: a plain gnomonic frame, built once.
WcsRecord const& fif_record()
{
    static WcsRecord const fif = [] {
        std::string header = card("SIMPLE  =                    T") + card("BITPIX  =                  -32") +
                             card("NAXIS   =                    2") + card("NAXIS1  =                  400") +
                             card("NAXIS2  =                  400") + card("CTYPE1  = 'RA---TAN'") +
                             card("CTYPE2  = 'DEC--TAN'") + card("CRVAL1  =                150.0") +
                             card("CRVAL2  =                  2.0") + card("CRPIX1  =                200.5") +
                             card("CRPIX2  =                200.5") + card("CDELT1  =         -0.000166667") +
                             card("CDELT2  =          0.000166667") + card("END");
        return WcsRecord::from_header(header.c_str());
    }();
    return fif;
}

// The smaller singular value of a 2 x 2 matrix: the fewest degrees that
// one pixel of a frame spans in any direction.
double smallest_scale(double m11, double m12, double m21, double m22)
{
    double const p = m11 * m11 + m12 * m12 + m21 * m21 + m22 * m22;
    double const det = m11 * m22 - m12 * m21;
    double const root = std::sqrt(std::max(0.0, p * p - 4.0 * det * det));
    return std::sqrt(std::max(0.0, 0.5 * (p - root)));
}

// Closure tolerance in image pixels: 1e-6 pixel of the coarser frame. The
// FIF's pixels are square, of |CDELT1| degrees.
double closure_tolerance(TwoPlane const& tp)
{
    double const image = smallest_scale(tp.cd1_11, tp.cd1_12, tp.cd1_21, tp.cd1_22);
    return 1e-6 * std::max(1.0, std::fabs(fif_record()->xinc) / image);
}

bool inside_image(TwoPlane const& tp, double x, double y)
{
    return x >= 0.5 && x <= tp.naxis1_1 + 0.5 && y >= 0.5 && y <= tp.naxis2_1 + 0.5;
}

void map_grid(TwoPlane* tp)
{
    bool const closes = tp->twoplane_implemented == 1 && tp->first_distorted <= 0;
    for (double x : {-5.0, 0.5, 1.0, 17.25, 100.0, 1.0e6}) {
        for (double y : {-5.0, 0.5, 33.0, 1.0e6}) {
            double gx = 0, gy = 0, bx = 0, by = 0;
            int const there = plane1_to_plane2_transform(x, y, &gx, &gy, tp);
            int const back = plane2_to_plane1_transform(gx, gy, &bx, &by, tp);
            if (closes && there == 0 && inside_image(*tp, x, y)) {
                double const tolerance = closure_tolerance(*tp);
                fuzz_require((back == 0 || back == 1) && std::fabs(bx - x) <= tolerance &&
                             std::fabs(by - y) <= tolerance);
            }
            (void)plane2_to_plane1_transform(x, y, &bx, &by, tp);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::vector<char> header(data, data + size);
    header.push_back('\0');

    DistCoeff coeff{};
    initdata_byheader(header.data(), &coeff);
    initdata_byheader_SED(header.data(), &coeff);
    double u = 0, v = 0;
    distort(10.0, 20.0, coeff, &u, &v);
    undistort(u, v, coeff, &u, &v);

    std::vector<char> refined = header;
    (void)redefine_pointing(refined.data(), 0);

    TwoPlane tp{};
    if (Initialize_TwoPlane_FirstDistort(&tp, refined.data(), fif_record()) == 0)
        map_grid(&tp);
    Free_TwoPlane(&tp);
    return 0;
}
