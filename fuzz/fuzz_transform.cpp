// Image header text: SIP coefficients, refined pointing, and the two-plane
// set-up and mapping against a fixed FIF. The input is the header text of
// the image (80-column cards).

#include <stdio.h>

#include <wcstools/wcs.h>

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

void map_grid(TwoPlane* tp)
{
    for (double x : {-5.0, 0.5, 1.0, 17.25, 100.0, 1.0e6}) {
        for (double y : {-5.0, 0.5, 33.0, 1.0e6}) {
            double gx = 0, gy = 0, bx = 0, by = 0;
            (void)plane1_to_plane2_transform(x, y, &gx, &gy, tp);
            (void)plane2_to_plane1_transform(gx, gy, &bx, &by, tp);
            (void)plane2_to_plane1_transform(x, y, &bx, &by, tp);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::vector<char> header(data, data + size);
    header.push_back('\0');

    DistCoeff coeff;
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
