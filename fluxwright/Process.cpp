// Run parameters: input type, mode, fit tuning, user mode and the noise
// model of the signal-to-noise column, copied into the run globals.

#include "fluxwright_classes.h"

#include <cstdio>
#include <string>

namespace {

// Reports "<label> <phrase>" through the owner, which ends the run.
void refuse(object* owner, char const* label, char const* phrase, int code)
{
    object::Stat.PrintErrorMessage(owner, (std::string(label) + " " + phrase).c_str(), code);
}

bool uses_gain_for_snr(int model) { return model == 2 || model == 3; }

} // namespace

Process::Process(char const** input_type, char const** mode, char const** dither_pixel,
                 char const** deblend_dither_pixel, char const** dither_flux, char const** simplex_new_ftol,
                 char const** minimize_ftol, char const** minimize_ftol_success, char const** simplex_delta,
                 char const** nmax, char const** nmax_success, char const** user_input,
                 char const** /* user input type: read by nothing */, char const** angular_distance,
                 char const** use_photerr, char const** gain, char const** readnoise, char const** avg_bkg)
    : object(), INPUT_TYPE(std::make_unique<STRIN>(input_type)), MODE(std::make_unique<STRIN>(mode)),
      INPUT_DITHER_PIXEL_FRACTION(std::make_unique<DOUBLE>(dither_pixel)),
      INPUT_DEBLEND_DITHER_PIXEL_FRACTION(std::make_unique<DOUBLE>(deblend_dither_pixel)),
      INPUT_DITHER_FLUX_FRACTION(std::make_unique<DOUBLE>(dither_flux)),
      INPUT_SIMPLEX_NEW_FTOL(std::make_unique<DOUBLE>(simplex_new_ftol)),
      INPUT_MINIMIZE_FTOL(std::make_unique<DOUBLE>(minimize_ftol)),
      INPUT_MINIMIZE_FTOL_SUCCESS(std::make_unique<DOUBLE>(minimize_ftol_success)),
      ANGULAR_DISTANCE(std::make_unique<DOUBLE>(angular_distance)),
      INPUT_SIMPLEX_DELTA(std::make_unique<DOUBLE>(simplex_delta)), INPUT_NMAX(std::make_unique<INTEGER>(nmax)),
      INPUT_NMAX_SUCCESS(std::make_unique<INTEGER>(nmax_success)), USR_INPUT(std::make_unique<INTEGER>(user_input)),
      INPUT_USE_PHOTERR_FOR_SNR(std::make_unique<INTEGER>(use_photerr)),
      INPUT_GAIN_FOR_SNR(std::make_unique<DOUBLE>(gain)), INPUT_AVGBKG_FOR_SNR(std::make_unique<DOUBLE>(avg_bkg)),
      INPUT_READN_FOR_SNR(std::make_unique<DOUBLE>(readnoise))
{
    // The plain switch -ui wins, with or without a value after it.
    int switched = 0;
    CheckCommandLineOption(&switched, USR_INPUT->Arg);
    if (switched) {
        USER_INPUT = 1;
        return;
    }
    USR_INPUT->Parse(this);
    USR_INPUT->get_value(&USER_INPUT);
}

Process::~Process() = default;

namespace {

// Reads the element; a given value goes into the global, otherwise the
// global's value is stored in the element, which then counts as given.
template <class T>
void read_into_global(ListElement<T>& element, T& global, object* owner)
{
    element.Parse(owner);
    if (element.set)
        element.get_value(&global);
    else
        element.set_value(&global);
}

} // namespace

void Process::Parse()
{
    INPUT_TYPE->Parse(this);
    if (!INPUT_TYPE->set)
        Stat.PrintErrorMessage(this, "input type is not given", STATUS_RUN_PARAMETER_MISSING);
    else if (!INPUT_TYPE->equal(TILE_MAP) && !INPUT_TYPE->equal(DETECTION_MAP) && !INPUT_TYPE->equal(IMAGE_LIST))
        Stat.PrintErrorMessage(this, "input type unknown", INPUT_TYPE->value, STATUS_RUN_PARAMETER_UNKNOWN);
    else
        Stat.PrintMessage(this, "input  type", INPUT_TYPE->value);

    MODE->Parse(this);
    if (!MODE->set) {
        Stat.PrintMessage(this, "mode is not given, using the default", PRF_MODE);
        MODE->set_value(&PRF_MODE);
    } else if (!MODE->equal(PSF_MODE) && !MODE->equal(PRF_MODE)) {
        Stat.PrintErrorMessage(this, "unknown mode ", MODE->value, STATUS_RUN_PARAMETER_UNKNOWN);
    } else {
        Stat.PrintMessage(this, "mode is", MODE->value);
    }

    read_into_global(*INPUT_DITHER_PIXEL_FRACTION, DITHER_PIXEL_FRACTION, this);
    read_into_global(*INPUT_DEBLEND_DITHER_PIXEL_FRACTION, DEBLEND_DITHER_PIXEL_FRACTION, this);
    read_into_global(*INPUT_DITHER_FLUX_FRACTION, DITHER_FLUX_FRACTION, this);
    if (DITHER_FLUX_FRACTION > 1.0 || DITHER_FLUX_FRACTION < 0.0) {
        std::printf("WARNING: DITHER_FLUX_FRACTION should be within the range [0,1]\n");
        std::printf("setting DITHER_FLUX_FRACTION to the default of 0.8\n");
        DITHER_FLUX_FRACTION = DEFAULT_DITHER_FLUX_FRACTION;
    }
    read_into_global(*INPUT_SIMPLEX_NEW_FTOL, SIMPLEX_NEW_FTOL, this);
    // A negative tolerance can never be met: every fit would run to its
    // evaluation limit.
    read_into_global(*INPUT_MINIMIZE_FTOL, MINIMIZE_FTOL, this);
    if (MINIMIZE_FTOL < 0.0)
        refuse(this, INPUT_MINIMIZE_FTOL->Label, "is negative", STATUS_RUN_PARAMETER_RANGE);
    read_into_global(*INPUT_MINIMIZE_FTOL_SUCCESS, MINIMIZE_FTOL_SUCCESS, this);
    if (MINIMIZE_FTOL_SUCCESS < 0.0)
        refuse(this, INPUT_MINIMIZE_FTOL_SUCCESS->Label, "is negative", STATUS_RUN_PARAMETER_RANGE);
    // The line search steps its ratio by this value until it passes 1.
    read_into_global(*INPUT_SIMPLEX_DELTA, SIMPLEX_DELTA, this);
    if (!(SIMPLEX_DELTA > 0.0))
        refuse(this, INPUT_SIMPLEX_DELTA->Label, "is not positive", STATUS_RUN_PARAMETER_NOT_POSITIVE);
    // Without a single evaluation no fit can be made.
    read_into_global(*INPUT_NMAX, NMAX, this);
    if (NMAX <= 0)
        refuse(this, INPUT_NMAX->Label, "is not positive", STATUS_RUN_PARAMETER_NOT_POSITIVE);
    read_into_global(*INPUT_NMAX_SUCCESS, NMAX_SUCCESS, this);

    ANGULAR_DISTANCE->Parse(this);
    ANGULAR_DISTANCE->get_value(&ANGULAR_DIST);

    ParseNoiseModel();
}

void Process::ParseNoiseModel()
{
    read_into_global(*INPUT_USE_PHOTERR_FOR_SNR, USE_PHOTERR_FOR_SNR, this);
    if (USE_PHOTERR_FOR_SNR < 0 || USE_PHOTERR_FOR_SNR > 3)
        refuse(this, INPUT_USE_PHOTERR_FOR_SNR->Label, "is not 0, 1, 2 or 3", STATUS_RUN_PARAMETER_RANGE);

    INPUT_GAIN_FOR_SNR->Parse(this);
    bool const needs_gain = uses_gain_for_snr(USE_PHOTERR_FOR_SNR);
    if (needs_gain && !INPUT_GAIN_FOR_SNR->set)
        Stat.PrintErrorMessage(this, "Gain_for_SNR required for Use_Photerr_for_SNR = 2 or 3",
                               STATUS_RUN_PARAMETER_MISSING);
    read_into_global(*INPUT_GAIN_FOR_SNR, GAIN_FOR_SNR, this);
    // The noise models 2 and 3 divide by the gain.
    if (needs_gain && !(GAIN_FOR_SNR > 0.0))
        refuse(this, INPUT_GAIN_FOR_SNR->Label, "is not positive", STATUS_RUN_PARAMETER_NOT_POSITIVE);

    read_into_global(*INPUT_READN_FOR_SNR, READN_FOR_SNR, this);
    read_into_global(*INPUT_AVGBKG_FOR_SNR, AVGBKG_FOR_SNR, this);
}

void Process::AddParameterToOutputList(OutputList* list)
{
    list->Add(MODE.get(), TYPE_CODE_STRING);
    if (USER_INPUT) {
        // The radius not given (or given as 0) is the default of the first
        // image's instrument by now: the record holds the radius the run
        // used, whichever way it came.
        ANGULAR_DISTANCE->set_value(&ANGULAR_DIST);
        list->Add(ANGULAR_DISTANCE.get(), TYPE_CODE_DOUBLE);
    }
    list->Add(INPUT_TYPE.get(), TYPE_CODE_STRING);
    for (DOUBLE* tuning : {INPUT_DITHER_PIXEL_FRACTION.get(), INPUT_DEBLEND_DITHER_PIXEL_FRACTION.get(),
                           INPUT_DITHER_FLUX_FRACTION.get(), INPUT_SIMPLEX_NEW_FTOL.get(),
                           INPUT_MINIMIZE_FTOL.get(), INPUT_MINIMIZE_FTOL_SUCCESS.get(), INPUT_SIMPLEX_DELTA.get()})
        list->Add(tuning, TYPE_CODE_DOUBLE);
    for (INTEGER* count : {INPUT_NMAX.get(), INPUT_NMAX_SUCCESS.get(), INPUT_USE_PHOTERR_FOR_SNR.get()})
        list->Add(count, TYPE_CODE_INT);
    if (uses_gain_for_snr(USE_PHOTERR_FOR_SNR))
        list->Add(INPUT_GAIN_FOR_SNR.get(), TYPE_CODE_DOUBLE);
    if (USE_PHOTERR_FOR_SNR == 3) {
        list->Add(INPUT_READN_FOR_SNR.get(), TYPE_CODE_DOUBLE);
        list->Add(INPUT_AVGBKG_FOR_SNR.get(), TYPE_CODE_DOUBLE);
    }
}

void Process::AddParameterToOutputList() { AddParameterToOutputList(&Stat.InternalOutList); }

double Process::ReadChi2Improvement(char const** labels)
{
    double improvement = 1.0;
    DOUBLE element(labels);
    element.Parse(this);
    element.get_value(&improvement);
    if (!(improvement > 0.0))
        refuse(this, element.Label, "is not positive", STATUS_RUN_PARAMETER_NOT_POSITIVE);
    return improvement;
}
