/*
 * Holds a plane of sigmas, turns them into inverse variances and marks with -1 the pixels that are
 * blank, rejected or not covered by the data image. Convert has to come before the overlays,
 * because it would square a mark of -1 into the weight 1.
 */
#include "classes.h"

#include <algorithm>

SigmaMask::SigmaMask(char const* filename, short ess)
    : object(filename, ess), Image(), FloatInputImage(filename, ess)
{
}

SigmaMask::SigmaMask(char const** label, short ess) : object(label, ess), Image(), FloatInputImage(label, ess) {}

SigmaMask::~SigmaMask() = default;

void SigmaMask::OverlayMask(InputMask& Mask)
{
    if (!BothHavePixels("memory has not been allocated for sigma mask", STATUS_OVERLAY_NO_PIXELS, Mask,
                        "memory has not been allocated for input mask", STATUS_OVERLAY_NO_PIXELS))
        return;
    Mask.BlankRejected(fData, PlaneSize(), -1.0f);
}

void SigmaMask::OverlayMask(char const** PMaskLabel, char const** PMaskThreshLabel)
{
    // The base is named because the same call unqualified would come back to this method.
    FitsInputImage::OverlayMask(PMaskLabel, PMaskThreshLabel);
}

void SigmaMask::OverlayMask(char const** AMaskLabel, char const** AMaskThreshLabel, char const** NumberMaskLabel)
{
    FitsInputImage::OverlayMask(AMaskLabel, AMaskThreshLabel, NumberMaskLabel);
}

void SigmaMask::OverlayMask(char const** AMaskListLabel, char const** AMaskThreshLabel, char const** NumberMaskLabel,
                            int image_number)
{
    FitsInputImage::OverlayMask(AMaskListLabel, AMaskThreshLabel, NumberMaskLabel, image_number);
}

void SigmaMask::OverlayImage(FitsInputImage& image)
{
    if (!BothHavePixels("memory has not been allocated for sigma mask", STATUS_SIGMA_NO_PIXELS, image,
                        "memory has not been allocated for image", STATUS_OVERLAY_NO_PIXELS))
        return;
    int const n = PlaneSize();
    // Pixels that the data image does not cover have no data to fit.
    int const covered = std::min(n, image.getNumPixels());
    // For a plane of 100 pixels and an image of 80, pixels 0 to 79 are tested and pixels 80 to 99
    // get -1.
    auto mark_blank = [&](auto const* pixels) {
        // Written back whether blank or not: the loop then has no branch.
        for (int i = 0; i < covered; ++i)
            fData[i] = iznand(static_cast<double>(pixels[i])) ? -1.0f : fData[i];
        for (int i = covered; i < n; ++i)
            fData[i] = -1.0f;
    };
    switch (image.DataType) {
    case TYPE_CODE_DOUBLE: mark_blank(image.dData); break;
    case TYPE_CODE_FLOAT: mark_blank(image.fData); break;
    default:
        // Reached with fData unchanged; for an optional mask the run goes on from here.
        Stat.PrintErrorMessage(this, "unknown data type overlaying image", STATUS_SIGMA_UNKNOWN_TYPE);
        break;
    }
}

void SigmaMask::Convert()
{
    if (!haveData()) {
        Stat.PrintErrorMessage(this, "memory has not been allocated for sigma mask", STATUS_OVERLAY_NO_PIXELS);
        return;
    }
    int const n = PlaneSize();
    for (int i = 0; i < n; ++i) {
        // Sigma 2 becomes 0.25; 0 stays 0, which avoids a division by zero. A second call would
        // turn 0.25 into 16.
        float const s = fData[i];
        if (iznanf(s))
            fData[i] = -1.0f;
        else if (s != 0.0f)
            fData[i] = 1.0f / (s * s);
    }
}
