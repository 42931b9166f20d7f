// Preparation of one input image and its uncertainty image for the fit.

#include "fluxwright_classes.h"

#include <cmath>
#include <string>

namespace {

// Reads the uncertainty file of the image into Sigma. True when it holds
// pixels of the image's size; a file of another size is refused (the run
// ends for a required uncertainty image).
bool read_sigma(SigmaMask* Sigma, FitsInputImage& image)
{
    if (Sigma->Open("r") != 0)
        return false;
    Sigma->ReadImage();
    Sigma->Close();
    if (!Sigma->haveData())
        return false;
    if (!Sigma->SameSize(image)) {
        object::Stat.PrintErrorMessage(Sigma, "input image and Sigma are of different sizes", STATUS_MASK_SIZE);
        return false;
    }
    // Blank uncertainties mark pixels that no fit may use.
    Sigma->OverlayImage(*Sigma);
    return true;
}

// Unit uncertainties over the image.
void unit_sigma(SigmaMask* Sigma, int X, int Y)
{
    Sigma->Allocate(X, Y);
    float one = 1.0f;
    Sigma->SetData(&one);
}

// Scales every pixel by the square root of its gain value where that is
// above 0, and its uncertainty with it: the uncertainties describe the
// scaled pixels, so that the fit's chi-squared, its uncertainties and the
// outlier test stay what they are without the correction. Pixels that no
// fit uses keep their uncertainty of -1.
void apply_gain_correction(FitsInputImage& image, SigmaMask& sigma)
{
    FitsInputImage* gain = Gain_Correction_Image;
    if (!gain || !gain->essential)
        return;
    if (!gain->haveData() || !gain->SameSize(image)) {
        object::Stat.PrintErrorMessage(gain, "input image and gain-correction image are of different sizes",
                                       STATUS_MASK_SIZE);
        return;
    }
    int const n = image.getX() * image.getY();
    CoverageAttenuate(image.fData, gain->fData, n);
    for (int i = 0; i < n; ++i)
        if (sigma.fData[i] > 0.0f && gain->fData[i] > 0.0f)
            sigma.fData[i] = static_cast<float>(sigma.fData[i] * std::sqrt(static_cast<double>(gain->fData[i])));
}

} // namespace

void Read_Input(FitsInputImage* Input_Image, SigmaMask* Sigma, InputMask& PMask, int have_sigma, int have_pmask)
{
    Input_Image->Open("r");
    Input_Image->ReadImage();
    Input_Image->Close();
    if (!Input_Image->haveData() || Input_Image->DataType != TYPE_CODE_FLOAT)
        return; // reported by the image
    int const X = Input_Image->getX();
    int const Y = Input_Image->getY();

    // The PRF map places its regions on a detector of ImageX by ImageY
    // pixels: on an image of another size each PRF would be used where it
    // does not apply.
    if (box::checkImageSize(X, Y) == 0) {
        std::string const sizes = std::to_string(X) + " x " + std::to_string(Y) + " pixels, not " +
                                  std::to_string(box::ImageX) + " x " + std::to_string(box::ImageY);
        object::Stat.PrintErrorMessage(Input_Image, "input image is not of the size ImageX, ImageY of the PRF map:",
                                       sizes.c_str(), STATUS_MASK_SIZE);
        return;
    }

    // A permanent mask of another size ends the run, through the mask (made
    // required when it was named): pairing its pixels with the image's by
    // their index would reject pixels the mask does not mean, and every
    // pixel beyond its own.
    if (have_pmask && !PMask.SameSize(*Input_Image))
        object::Stat.PrintErrorMessage(&PMask, "input image and PMask are of different sizes", STATUS_MASK_SIZE);

    // An uncertainty file that cannot be used (only an optional one gets
    // here) counts as absent.
    if (!(have_sigma && read_sigma(Sigma, *Input_Image)))
        unit_sigma(Sigma, X, Y);
    if (have_pmask)
        Sigma->OverlayMask(PMask);
    Sigma->OverlayImage(*Input_Image);
    apply_gain_correction(*Input_Image, *Sigma);
}
