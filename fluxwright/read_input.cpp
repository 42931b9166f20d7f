// Preparation of one input image and its uncertainty image for the fit, and
// the check of their files before the fitting.

#include "fluxwright_classes.h"

#include <cmath>
#include <string>

namespace {

// A permanent mask of another size than the image ends the run, through the
// mask (made required when it was named): pairing its pixels with the
// image's by their index would reject pixels the mask does not mean, and
// every pixel beyond its own.
void require_pmask_size(InputMask& PMask, FitsInputImage& image)
{
    if (!PMask.SameSize(image))
        object::Stat.PrintErrorMessage(&PMask, "input image and PMask are of different sizes", STATUS_MASK_SIZE);
}

// True when the uncertainty image (its pixels or only its header read) is
// of the image's size; otherwise it is refused, which ends the run for a
// required uncertainty image.
bool sigma_has_image_size(SigmaMask& Sigma, FitsInputImage& image)
{
    if (Sigma.SameSize(image))
        return true;
    object::Stat.PrintErrorMessage(&Sigma, "input image and Sigma are of different sizes", STATUS_MASK_SIZE);
    return false;
}

// The gain-correction image when it is in use and of the image's size; null
// when it is not in use, and after the report of one of another size.
FitsInputImage* gain_for(FitsInputImage& image)
{
    FitsInputImage* gain = Gain_Correction_Image;
    if (!gain || !gain->essential)
        return nullptr;
    if (gain->haveData() && gain->SameSize(image))
        return gain;
    object::Stat.PrintErrorMessage(gain, "input image and gain-correction image are of different sizes",
                                   STATUS_MASK_SIZE);
    return nullptr;
}

// Reads the uncertainty file of the image into Sigma. True when it holds
// pixels of the image's size; a file of another size is refused (the run
// ends for a required uncertainty image).
bool read_sigma(SigmaMask* Sigma, FitsInputImage& image)
{
    if (Sigma->Open("r") != 0)
        return false;
    Sigma->ReadImage();
    Sigma->Close();
    if (!Sigma->haveData() || !sigma_has_image_size(*Sigma, image))
        return false;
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

// Opens the image and reads the size of its first plane from its header;
// false after a failure (reported by the image).
bool read_size(FitsInputImage& image)
{
    if (image.Open("r") != 0)
        return false;
    bool const read = image.ReadSize();
    image.Close();
    return read;
}

// The PRF map places its regions on a detector of ImageX by ImageY pixels:
// on an image of another size each PRF would be used where it does not
// apply. False, reported, for such an image.
bool has_prf_map_size(FitsInputImage& image)
{
    int const X = image.getX(), Y = image.getY();
    if (box::checkImageSize(X, Y) != 0)
        return true;
    std::string const sizes = std::to_string(X) + " x " + std::to_string(Y) + " pixels, not " +
                              std::to_string(box::ImageX) + " x " + std::to_string(box::ImageY);
    object::Stat.PrintErrorMessage(&image, "input image is not of the size ImageX, ImageY of the PRF map:",
                                   sizes.c_str(), STATUS_MASK_SIZE);
    return false;
}

// Scales every pixel by the square root of its gain value where that is
// above 0, and its uncertainty with it: the uncertainties describe the
// scaled pixels, so that the fit's chi-squared, its uncertainties and the
// outlier test stay what they are without the correction. Pixels that no
// fit uses keep their uncertainty of -1.
void apply_gain_correction(FitsInputImage& image, SigmaMask& sigma, FitsInputImage const& gain)
{
    int const n = image.getX() * image.getY();
    CoverageAttenuate(image.fData, gain.fData, n);
    for (int i = 0; i < n; ++i)
        if (sigma.fData[i] > 0.0f && gain.fData[i] > 0.0f)
            sigma.fData[i] = static_cast<float>(sigma.fData[i] * std::sqrt(static_cast<double>(gain.fData[i])));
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
    if (!has_prf_map_size(*Input_Image))
        return;
    if (have_pmask)
        require_pmask_size(PMask, *Input_Image);

    // An uncertainty file that cannot be used (only an optional one gets
    // here) counts as absent.
    if (!(have_sigma && read_sigma(Sigma, *Input_Image)))
        unit_sigma(Sigma, X, Y);
    if (have_pmask)
        Sigma->OverlayMask(PMask);
    Sigma->OverlayImage(*Input_Image);
    if (FitsInputImage* gain = gain_for(*Input_Image))
        apply_gain_correction(*Input_Image, *Sigma, *gain);
}

bool Check_Input(FitsInputImage* Input_Image, SigmaMask* Sigma, InputMask& PMask, int have_sigma, int have_pmask)
{
    if (!read_size(*Input_Image) || !has_prf_map_size(*Input_Image))
        return false;
    if (have_pmask)
        require_pmask_size(PMask, *Input_Image);
    if (have_sigma && read_size(*Sigma))
        sigma_has_image_size(*Sigma, *Input_Image);
    gain_for(*Input_Image);
    return true;
}

// ---- the files of the listed images ----

ImageFiles::ImageFiles(object& owner, File& ImageList, File& SigmaFileNameList, InputMask& PMask,
                       char const** MaskListLabel, char const** MaskValueLabel, char const** NumberMaskLabel)
    : owner_(owner), images_(ImageList), sigmas_(SigmaFileNameList), pmask_(PMask),
      mask_list_label_(MaskListLabel), mask_value_label_(MaskValueLabel), number_mask_label_(NumberMaskLabel),
      have_pmask_(PMask.haveData()), have_sigma_(SigmaFileNameList.Opened()), line_(FILE_LINE_BUFFER)
{
}

bool ImageFiles::Read(int k, std::unique_ptr<FitsInputImage>& image, std::unique_ptr<SigmaMask>& sigma)
{
    if (!name(k, image, sigma))
        return false;
    Read_Input(image.get(), sigma.get(), pmask_, have_sigma_, have_pmask_);
    sigma->OverlayListedMasks(mask_list_label_, mask_value_label_, number_mask_label_, k + 1, masks_);
    return true;
}

void ImageFiles::Check(int k)
{
    std::unique_ptr<FitsInputImage> image;
    std::unique_ptr<SigmaMask> sigma;
    if (name(k, image, sigma) && Check_Input(image.get(), sigma.get(), pmask_, have_sigma_, have_pmask_))
        image->CheckListedMasks(mask_list_label_, mask_value_label_, number_mask_label_, k + 1, masks_);
}

bool ImageFiles::name(int k, std::unique_ptr<FitsInputImage>& image, std::unique_ptr<SigmaMask>& sigma)
{
    line_[0] = '\0';
    images_.ReadLine(line_.data(), k + 1);
    image.reset(new (std::nothrow) FitsInputImage(line_.data(), TYPE_CODE_FLOAT, 2));
    if (!image) {
        object::Stat.PrintErrorMessage(&owner_, "failed to allocate memory for input image", STATUS_HANDLE_MALLOC);
        return false;
    }
    line_[0] = '\0';
    if (have_sigma_)
        sigmas_.ReadLine(line_.data(), k + 1);
    sigma.reset(new (std::nothrow) SigmaMask(line_.data(), 2));
    if (!sigma) {
        object::Stat.PrintErrorMessage(&owner_, "failed to allocate memory for sigmas", STATUS_HANDLE_MALLOC);
        return false;
    }
    return true;
}
