#ifndef FLUXWRIGHT_FIELD_GENERATOR_H
#define FLUXWRIGHT_FIELD_GENERATOR_H

// Writes a complete fluxwright run directory with known truth: dithered
// images with their own TAN or TAN-SIP headers, uncertainty images and masks,
// the PRF images and their map, the FIF, the detection table, the image,
// sigma and mask lists, a namelist and the truth table.

#include <cstdint>
#include <string>

#include "field_model.h"

namespace fieldkit {

enum class Outlier { None, Cosmic, Shift };

struct FieldOptions {
    std::uint64_t seed = 1;
    int stars = 300;            // stars in the field, pair members included
    int pairs = 0;              // close pairs among them (fitted as blends)
    int images = 6;
    int width = 400;            // image size in pixels
    int height = 400;
    double flux_min = 25.0;     // fluxes are log-uniform in [flux_min, flux_max]
    double flux_max = 1000.0;
    double noise = 1.0;         // background noise per pixel
    double noise_spread = 0.2;  // each image's noise is noise * (1 +- up to this)
    int oversample = 20;        // PRF samples per pixel
    int prf_extent = 15;        // PRF size in pixels
    int prf_grid = 2;           // the PRF map has prf_grid x prf_grid regions
    double width_step = 0.04;   // PSF widths grow by this fraction per region
    PsfKind psf = PsfKind::Lobe;
    double psf_sigma = 1.0;     // core width in pixels
    double lobe_fraction = 0.2;
    double lobe_dx = 1.2;       // lobe offset from the core, pixels
    double lobe_dy = 0.6;
    double lobe_sigma = 1.0;
    bool sip = true;
    int sip_order = 3;
    double sip_strength = 1.5;  // typical distortion at the image corners, pixels
    double rotation = 10.0;     // image rotations are uniform in +- this, degrees
    double pixel_scale = 1.0;   // arcseconds per pixel
    double scale_spread = 0.002; // each image's scale is pixel_scale * (1 +- up to this)
    double dither = 20.0;       // image offsets are uniform in +- this, pixels
    int fit_box = 7;            // fit box side in pixels
    double position_noise = 0.3; // detection positions scatter by this, FIF pixels
    double bad_fraction = 0.001; // masked (hot) pixels, and as many flagged but good ones
    double nan_fraction = 0.0002;
    Outlier outlier = Outlier::None;
    double ra = 150.0;          // field centre, degrees
    double dec = 2.0;
};

// Checks the options; false with a message naming the first bad one.
bool check_options(FieldOptions const& options, std::string* error);

// Writes the run directory (created when missing). False with a message
// when a file cannot be written.
bool generate_field(FieldOptions const& options, std::string const& directory, std::string* error);

// File names inside the run directory.
namespace files {
inline constexpr char kImageList[] = "images.lst";
inline constexpr char kSigmaList[] = "sigmas.lst";
inline constexpr char kMaskList[] = "masks.lst";
inline constexpr char kPrfMap[] = "prf_map.tbl";
inline constexpr char kFif[] = "fif.tbl";
inline constexpr char kDetections[] = "detections.tbl";
inline constexpr char kTruth[] = "truth.tbl";
inline constexpr char kNamelist[] = "fluxwright.nl";
inline constexpr char kResults[] = "results.tbl";
} // namespace files

} // namespace fieldkit

#endif
