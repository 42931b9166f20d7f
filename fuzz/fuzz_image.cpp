// FITS images read through the image, mask and uncertainty classes. The
// input is the FITS file; the first bytes are written as they come, so the
// fuzzer works on headers and pixels alike.

#include <algorithm>

#include "fuzz_support.h"

namespace {

void read_as_types(char const* path)
{
    for (int type : {int(TYPE_CODE_SHORT), int(TYPE_CODE_INT), int(TYPE_CODE_FLOAT), int(TYPE_CODE_DOUBLE)}) {
        FitsInputImage image(path, type, 0);
        image.ReadImage();
        int status = 0;
        double value = 0;
        image.ReadKey("BSCALE", &value, TYPE_CODE_DOUBLE, &status);
        image.ConvertData(TYPE_CODE_FLOAT);
    }
}

void read_float_image_and_masks(char const* path)
{
    FloatInputImage data(path, 0);
    data.ReadImage();
    data.getIntegrationTime();
    data.FindDataRange();
    data.getMean();
    data.getVariance();

    InputMask mask(path, 0);
    mask.ReadImage();
    data.OverlayMask(mask);

    SigmaMask sigma(path, 0);
    sigma.ReadImage();
    sigma.OverlayImage(data);
    sigma.OverlayMask(mask);
    sigma.Convert();
}

// Images of more than a few million pixels only cost allocation time: the
// fuzzer skips them, by the axes of the file and by the plane the image
// classes would read.
bool small_enough(char const* path)
{
    fitsfile* fits = nullptr;
    int status = 0;
    if (fits_open_file(&fits, path, READONLY, &status) > 0)
        return true; // the library reports the failure itself
    int naxis = 0;
    long axes[9] = {};
    fits_get_img_dim(fits, &naxis, &status);
    fits_get_img_size(fits, 9, axes, &status);
    double pixels = 1.0;
    for (int i = 0; i < naxis && i < 9; ++i)
        pixels *= static_cast<double>(axes[i] > 0 ? axes[i] : 1);
    // The image classes take the size of their plane from the NAXIS1 and
    // NAXIS2 cards, whatever NAXIS says.
    long cards[2] = {0, 0};
    int found = 0;
    status = 0;
    ffgknj(fits, "NAXIS", 1, 2, cards, &found, &status);
    double const plane = static_cast<double>(std::max(cards[0], 1L)) * static_cast<double>(std::max(cards[1], 1L));
    status = 0;
    fits_close_file(fits, &status);
    return pixels <= 4.0e6 && plane <= 4.0e6;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const path = fuzz_write_file("image.fits", data, size);
    if (!small_enough(path.c_str()))
        return 0;
    FuzzArgs argv({"fluxwright", "-log", "/dev/null", "-a", FW_SOURCE_DIR "/ancillary"});
    fuzz_run([&] {
        fuzz_start_run(argv);
        read_as_types(path.c_str());
        read_float_image_and_masks(path.c_str());
    });
    return 0;
}
