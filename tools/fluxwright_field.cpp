// fluxwright_field: writes a sample run directory with known truth.
//
//   fluxwright_field [--option value ...] DIRECTORY
//
// Then run fluxwright inside DIRECTORY with "-n fluxwright.nl" and score
// the results with fluxwright_score.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "field_generator.h"

namespace {

using fieldkit::FieldOptions;

// Turns a command line into a set of field options and a directory, then hands both to the
// generator, which does the actual writing. A table in main ties each option name to a kind and to
// the address of one field of the options object, and the parser writes accepted values straight
// through that address. Options not named keep their defaults, and an option given twice keeps its
// last value. Generation starts only after the whole command line has been accepted. The exit
// status is 0 for success or help, 1 when generation fails and 2 for a bad command line.
enum class Kind { Int, Double, Seed, Switch, Psf, Outlier };

// The target has lost its type, so kind must match what it points to: int, double, std::uint64_t,
// bool, PsfKind or Outlier in the order of the enumerators. The compiler cannot check this, and a
// wrong pair would write through a pointer of the wrong type.
struct Option {
    char const* name;
    Kind kind;
    void* target;
    char const* help;
};

// Parses text as the option's kind into its target; false when it is not
// such a value.
bool set_value(Option const& opt, char const* text)
{
    char* end = nullptr;
    // The strto functions set errno on a range error but never clear it, so a value left from an
    // earlier call would make a good number look bad.
    errno = 0;
    switch (opt.kind) {
    case Kind::Int: {
        // The whole text must be used: "12x" stops at the x and is refused, and an empty text
        // leaves end equal to text. The limits of one thousand million either way keep the cast to
        // int from losing digits where int has 32 bits.
        long const v = std::strtol(text, &end, 10);
        if (*end != '\0' || errno != 0 || end == text || v < -1000000000L || v > 1000000000L)
            return false;
        *static_cast<int*>(opt.target) = static_cast<int>(v);
        return true;
    }
    case Kind::Double: {
        double const v = std::strtod(text, &end);
        if (*end != '\0' || errno != 0 || end == text)
            return false;
        *static_cast<double*>(opt.target) = v;
        return true;
    }
    case Kind::Seed: {
        // strtoull accepts a minus sign and wraps the result, so "-1" would become the largest
        // unsigned value; hence the test of the first character.
        unsigned long long const v = std::strtoull(text, &end, 10);
        if (*end != '\0' || errno != 0 || end == text || text[0] == '-')
            return false;
        *static_cast<std::uint64_t*>(opt.target) = v;
        return true;
    }
    case Kind::Switch:
        // The text is checked before the target is written, so a refused value leaves the default
        // in place. The match is exact: "On" or "1" is refused.
        if (std::strcmp(text, "on") != 0 && std::strcmp(text, "off") != 0)
            return false;
        *static_cast<bool*>(opt.target) = std::strcmp(text, "on") == 0;
        return true;
    case Kind::Psf:
        if (std::strcmp(text, "gauss") != 0 && std::strcmp(text, "lobe") != 0)
            return false;
        *static_cast<fieldkit::PsfKind*>(opt.target) =
            std::strcmp(text, "lobe") == 0 ? fieldkit::PsfKind::Lobe : fieldkit::PsfKind::Gaussian;
        return true;
    case Kind::Outlier: {
        fieldkit::Outlier* out = static_cast<fieldkit::Outlier*>(opt.target);
        if (std::strcmp(text, "none") == 0)
            *out = fieldkit::Outlier::None;
        else if (std::strcmp(text, "cosmic") == 0)
            *out = fieldkit::Outlier::Cosmic;
        else if (std::strcmp(text, "shift") == 0)
            *out = fieldkit::Outlier::Shift;
        else
            return false;
        return true;
    }
    }
    // Every enumerator returns from its own case, so this is reached only by a kind outside the
    // enumeration.
    return false;
}

// The defaults shown are part of the help strings and are not read from the options, so a changed
// default needs its help text changed by hand.
void usage(Option const* options, int n)
{
    std::printf("Usage: fluxwright_field [--option value ...] DIRECTORY\n"
                "Writes a sample fluxwright run directory with known truth (defaults in brackets):\n");
    for (int i = 0; i < n; ++i)
        std::printf("  --%-16s %s\n", options[i].name, options[i].help);
}

} // namespace

int main(int argc, char** argv)
{
    FieldOptions o;
    // Each row holds an address inside o, so o has to be declared first and outlive the table. A
    // new option needs just a row here, unless its type calls for a new kind.
    Option const options[] = {
        {"seed", Kind::Seed, &o.seed, "seed of the random numbers [1]"},
        {"stars", Kind::Int, &o.stars, "number of stars, pair members included [300]"},
        {"pairs", Kind::Int, &o.pairs, "close pairs among them, fitted as blends [0]"},
        {"images", Kind::Int, &o.images, "number of dithered images [6]"},
        {"width", Kind::Int, &o.width, "image width in pixels [400]"},
        {"height", Kind::Int, &o.height, "image height in pixels [400]"},
        {"flux-min", Kind::Double, &o.flux_min, "smallest flux (log-uniform fluxes) [25]"},
        {"flux-max", Kind::Double, &o.flux_max, "largest flux [1000]"},
        {"noise", Kind::Double, &o.noise, "background noise per pixel [1]"},
        {"noise-spread", Kind::Double, &o.noise_spread, "relative spread of the images' noise [0.2]"},
        {"oversample", Kind::Int, &o.oversample, "PRF samples per pixel [20]"},
        {"prf-extent", Kind::Int, &o.prf_extent, "PRF size in pixels [15]"},
        {"prf-grid", Kind::Int, &o.prf_grid, "PRF regions per detector side [2]"},
        {"width-step", Kind::Double, &o.width_step, "relative PSF widening per region [0.04]"},
        {"psf", Kind::Psf, &o.psf, "gauss or lobe (a Gaussian with an off-centre lobe) [lobe]"},
        {"psf-sigma", Kind::Double, &o.psf_sigma, "PSF core width in pixels [1]"},
        {"lobe-fraction", Kind::Double, &o.lobe_fraction, "share of the flux in the lobe [0.2]"},
        {"lobe-dx", Kind::Double, &o.lobe_dx, "lobe offset along x in pixels [1.2]"},
        {"lobe-dy", Kind::Double, &o.lobe_dy, "lobe offset along y in pixels [0.6]"},
        {"lobe-sigma", Kind::Double, &o.lobe_sigma, "lobe width in pixels [1]"},
        {"sip", Kind::Switch, &o.sip, "on or off: TAN-SIP or plain TAN headers [on]"},
        {"sip-order", Kind::Int, &o.sip_order, "order of the A and B terms [3]"},
        {"sip-strength", Kind::Double, &o.sip_strength, "typical distortion at the corners, pixels [1.5]"},
        {"rotation", Kind::Double, &o.rotation, "image rotations uniform in +- this, degrees [10]"},
        {"pixel-scale", Kind::Double, &o.pixel_scale, "arcseconds per pixel [1]"},
        {"scale-spread", Kind::Double, &o.scale_spread, "relative spread of the images' scales [0.002]"},
        {"dither", Kind::Double, &o.dither, "image offsets uniform in +- this, pixels [20]"},
        {"fit-box", Kind::Int, &o.fit_box, "fit box side in pixels [7]"},
        {"position-noise", Kind::Double, &o.position_noise, "scatter of the detected positions, pixels [0.3]"},
        {"bad-fraction", Kind::Double, &o.bad_fraction, "share of masked hot pixels (as many flagged good) [0.001]"},
        {"nan-fraction", Kind::Double, &o.nan_fraction, "share of NaN pixels [0.0002]"},
        {"outlier", Kind::Outlier, &o.outlier, "none, cosmic (rays in the last image) or shift (its header off) [none]"},
        {"ra", Kind::Double, &o.ra, "right ascension of the field centre, degrees [150]"},
        {"dec", Kind::Double, &o.dec, "declination of the field centre, degrees [2]"},
    };
    int const n_options = static_cast<int>(sizeof options / sizeof options[0]);
    std::string directory;
    for (int i = 1; i < argc; ++i) {
        char const* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            usage(options, n_options);
            return 0;
        }
        // Only two leading dashes mark an option; any other argument in this position is the
        // directory, which may stand before, between or after the options.
        if (std::strncmp(arg, "--", 2) != 0) {
            if (!directory.empty()) {
                std::fprintf(stderr, "fluxwright_field: more than one directory given: %s\n", arg);
                return 2;
            }
            directory = arg;
            continue;
        }
        Option const* opt = nullptr;
        // The name is compared in full without its two dashes, so abbreviations are not recognised
        // and a bare "--" matches nothing.
        for (Option const& candidate : options)
            if (std::strcmp(arg + 2, candidate.name) == 0)
                opt = &candidate;
        if (opt == nullptr) {
            std::fprintf(stderr, "fluxwright_field: unknown option %s (see --help)\n", arg);
            return 2;
        }
        // The count is tested first, so an option at the end of the line never passes a missing
        // value to the parser.
        if (i + 1 >= argc || !set_value(*opt, argv[i + 1])) {
            std::fprintf(stderr, "fluxwright_field: %s needs a valid value (see --help)\n", arg);
            return 2;
        }
        // Steps over the value just used, so it is never looked at as an argument itself: in
        // "--dec -5 out" the loop goes on at "out".
        ++i;
    }
    if (directory.empty()) {
        usage(options, n_options);
        return 2;
    }
    std::string error;
    if (!fieldkit::generate_field(o, directory, &error)) {
        std::fprintf(stderr, "fluxwright_field: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote a field of %d stars on %d images in %s\n", o.stars, o.images, directory.c_str());
    return 0;
}
