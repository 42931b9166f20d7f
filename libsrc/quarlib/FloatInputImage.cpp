/*
 * Reads a float image from FITS together with its integration time, and offers scaling, NaN
 * replacement, mean subtraction and statistics on the pixels in memory. ReadImage comes first,
 * since it fills both the pixels and T_INT. Mean and Variance are computed on first request and
 * then kept, with 0 and -1 standing for "not computed yet".
 */
#include "classes.h"

namespace {

// The integration time is read from the header only: no namelist label and
// no command-line flag.
char const* IntegrationTimeLabel[] = {"", "", "T_INT"};

} // namespace

// A variance can't be negative, so -1 is free to mark an uncomputed one. T_INT is owned by this
// object and deleted in the destructor.
FloatInputImage::FloatInputImage(char const** label, short ess)
    : object(label, ess), Image(), FitsInputImage(label, TYPE_CODE_FLOAT, ess),
      T_INT(new INTEGER(IntegrationTimeLabel)), MaxData(0.0f), MinData(0.0f), Mean(0.0f), Variance(-1.0f)
{
}

FloatInputImage::FloatInputImage(char const* filename, short ess)
    : object(filename, ess), Image(), FitsInputImage(filename, TYPE_CODE_FLOAT, ess),
      T_INT(new INTEGER(IntegrationTimeLabel)), MaxData(0.0f), MinData(0.0f), Mean(0.0f), Variance(-1.0f)
{
}

FloatInputImage::~FloatInputImage() { delete T_INT; }

void FloatInputImage::ReadImage()
{
    if (!named())
        return;
    FitsInputImage::ReadImage();
    // A header without this keyword is no error here; T_INT stays unset and the methods that need
    // it test for that.
    T_INT->fits_input(this);
    if (T_INT->set)
        Stat.PrintMessage(this, "ReadImage: Integration time = ", T_INT->value);
    else
        Stat.PrintMessage(this, "ReadImage: couldn't read integration time");
}

void FloatInputImage::FindDataRange()
{
    if (!haveData())
        return;
    int const n = getNumPixels();
    // Both limits start at the first pixel, so a pixel above the maximum can't also be below the
    // minimum and the else is enough: 3, 7, 1 gives 7 and then 1.
    MinData = MaxData = fData[0];
    for (int i = 1; i < n; ++i) {
        if (fData[i] > MaxData)
            MaxData = fData[i];
        else if (fData[i] < MinData)
            MinData = fData[i];
    }
}

int FloatInputImage::getIntegrationTime()
{
    if (T_INT->set)
        return T_INT->value;
    Stat.PrintErrorMessage(this, "did not do integration time normalization, integration time isn't set",
                           STATUS_INTEGRATION_TIME);
    // Callers get 0 when the time is unset, so test for it before dividing.
    return 0;
}

void FloatInputImage::IntegrationTimeNormalization()
{
    if (!T_INT->set) {
        Stat.PrintMessage(this, "did not do integration time normalization, integration time isn't set");
        return;
    }
    if (T_INT->value == 0) {
        Stat.PrintMessage(this, "integration time is 0 , did not do integration time normalization");
        return;
    }
    if (!haveData())
        return;
    Stat.PrintMessage(this, "doing integration time normalization");
    // The 1.0 forces floating-point division: a time of 4 gives 0.25 and turns a pixel of 10 into
    // 2.5. A second call would divide again.
    double const factor = 1.0 / T_INT->value;
    int const n = PlaneSize();
    for (int i = 0; i < n; ++i)
        if (!iznanf(fData[i]))
            fData[i] = static_cast<float>(fData[i] * factor);
}

float FloatInputImage::getMean()
{
    // A true mean of 0 looks uncomputed and is worked out again at each call, with the same
    // result.
    if (Mean == 0.0f && haveData()) {
        Stat.PrintMessage(this, " computing Mean");
        Mean = compute_mean(fData, getNumPixels());
    }
    return Mean;
}

float FloatInputImage::getVariance()
{
    if (Variance == -1.0f && haveData()) {
        Stat.PrintMessage(this, " computing Variance");
        float const mean_of_squares = compute_variance(fData, getNumPixels());
        // Called to fill Mean, which the next line uses. Pixels 1 and 3 have a mean of squares of
        // 5 and a mean of 2, so the variance is 5 - 4 = 1.
        getMean();
        Variance = mean_of_squares - Mean * Mean;
    }
    return Variance;
}

void FloatInputImage::ValidateInput()
{
    Stat.PrintMessage(this, "validating input");
    if (!haveData())
        return;
    float const mean = getMean();
    int const n = PlaneSize();
    for (int i = 0; i < n; ++i)
        if (iznanf(fData[i]))
            fData[i] = mean;
}

void FloatInputImage::MeanSubtractData()
{
    Stat.PrintMessage(this, "  MeanSubtractData");
    if (!haveData())
        return;
    getMean();
    if (Mean == 0.0f) {
        Stat.PrintMessage(this, " Mean = 0");
        return;
    }
    int const n = PlaneSize();
    for (int i = 0; i < n; ++i)
        fData[i] -= Mean;
    // The stored mean described the old pixels, so it is computed afresh: 1 and 3 become -1 and 1,
    // with mean 0. Rounding can leave a small remainder.
    Mean = compute_mean(fData, getNumPixels());
}

int FloatInputImage::getDataPlane() { return I_Data_Plane; }
