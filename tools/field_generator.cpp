/*
 * Builds a synthetic star field on disk for a photometry run whose true answer is known. One
 * seeded random sequence fixes the geometry, per-image noise and star list in a Field; the writers
 * then read that Field to produce images, sigma and mask images, PRF samples, a detection list,
 * the truth table and a namelist naming the inputs. A second sequence supplies pixel noise,
 * defects and detection errors. Both generators are passed by reference, so the order of calls and
 * of draws is part of what a seed means: adding or moving a draw changes everything drawn after
 * it.
 */
#include "field_generator.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace fieldkit {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBadBit = 1;     // rejected by the namelist's mask value
constexpr int kFlagBit = 2;    // set on good pixels; the mask value lets them pass
constexpr double kHotPixel = 1000.0; // added to masked pixels, in units of the noise

// The pixel position is the primary one; ra and dec are derived from it through the FIF when the
// star is placed. Images find the star again from ra and dec, so the two must stay in step.
struct Star {
    int srcid = 0;
    double x = 0.0, y = 0.0;   // FIF FITS pixels
    double ra = 0.0, dec = 0.0;
    double flux = 0.0;
    int blendid = 0;           // srcid of the first member of its pair, or 0
};

// Filled by make_field and read-only afterwards. frames and noise run in parallel and are indexed
// from 0, while outlier_image counts from 1 so that 0 can mean none.
struct Field {
    Frame fif;
    std::vector<Frame> frames;        // true geometry of each image
    std::vector<double> noise;        // per image
    std::vector<Star> stars;
    PsfMap psf;
    double sip_residual = 0.0;        // worst AP/BP residual, pixels
    int outlier_image = 0;            // 1-based, 0 for none
};

// Pads to two digits: stem "image", n 3 and ".fits" give "image_03.fits". check_options caps the
// images at 99, which keeps the width constant.
std::string numbered(char const* stem, int n, char const* ext)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%02d%s", stem, n, ext);
    return buf;
}

// The format must consume exactly one double; text beyond 63 characters is cut off.
std::string fmt(char const* format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The output grid is the image size plus room for the largest dither on both sides and 20 more
// pixels per side. With width 100 and dither 10.5 the width is 100 + 2 * 11 + 40 = 162, and crpix1
// is 81.5, the centre in 1-based pixels.
Frame make_fif(FieldOptions const& o)
{
    Frame f;
    f.width = o.width + 2 * static_cast<int>(std::ceil(o.dither)) + 40;
    f.height = o.height + 2 * static_cast<int>(std::ceil(o.dither)) + 40;
    f.crval1 = o.ra;
    f.crval2 = o.dec;
    f.crpix1 = 0.5 * (f.width + 1);
    f.crpix2 = 0.5 * (f.height + 1);
    double const scale = o.pixel_scale / 3600.0;
    // A diagonal matrix with a negative first term: right ascension grows towards smaller x.
    // fif_text depends on the zero off-diagonal terms, since it writes just the two diagonal ones
    // and a zero rotation.
    f.cd[0] = -scale;
    f.cd[1] = f.cd[2] = 0.0;
    f.cd[3] = scale;
    return f;
}

// Draws random forward distortion coefficients sized so that the total distortion stays near
// sip_strength pixels, whatever the image size or order.
void make_sip(FieldOptions const& o, Rng& rng, Frame* f)
{
    f->has_sip = true;
    f->sip.a_order = f->sip.b_order = o.sip_order;
    // Centre-to-corner distance of a square with the longer side, so it bounds the offsets on a
    // non-square image too.
    double const reach = 0.5 * std::max(o.width, o.height) * std::sqrt(2.0);
    int terms = 0;
    // There are n + 1 monomials of degree n, so order 3 gives 3 + 4 = 7 terms.
    for (int n = 2; n <= o.sip_order; ++n)
        terms += n + 1;
    for (int p = 0; p <= o.sip_order; ++p) {
        for (int q = 0; p + q <= o.sip_order; ++q) {
            // Constant and linear terms are left out because crpix and the CD matrix already carry
            // shift, scale and rotation.
            if (p + q < 2)
                continue;
            double const unit = o.sip_strength / terms / std::pow(reach, p + q);
            // Dividing by reach to the power of the degree makes each term worth about
            // sip_strength / terms pixels when the offsets equal reach. High-order coefficients
            // therefore come out tiny.
            f->sip.a[p][q] = unit * rng.normal();
            f->sip.b[p][q] = unit * rng.normal();
        }
    }
}

// Makes the true geometry of one image: its centre pixel looks at a point dithered around the FIF
// centre, with a random rotation and scale. residual receives the misfit of the inverse
// distortion, or 0 without SIP.
Frame make_frame(FieldOptions const& o, Frame const& fif, Rng& rng, double* residual)
{
    Frame f;
    f.width = o.width;
    f.height = o.height;
    double const cx = fif.crpix1 + rng.uniform(-o.dither, o.dither);
    double const cy = fif.crpix2 + rng.uniform(-o.dither, o.dither);
    // The dithered point is a FIF pixel position; its sky coordinates become this image's own
    // tangent point, paired with the image centre as reference pixel.
    fif.linear_to_sky(cx, cy, &f.crval1, &f.crval2);
    f.crpix1 = 0.5 * (o.width + 1);
    f.crpix2 = 0.5 * (o.height + 1);
    double const angle = rng.uniform(-o.rotation, o.rotation) * kPi / 180.0;
    double const scale = o.pixel_scale / 3600.0 * (1.0 + rng.uniform(-o.scale_spread, o.scale_spread));
    // At angle 0 this is the same form as the FIF matrix. The determinant is -scale * scale at
    // every angle, so rotation keeps the handedness of the sky.
    f.cd[0] = -scale * std::cos(angle);
    f.cd[1] = scale * std::sin(angle);
    f.cd[2] = scale * std::sin(angle);
    f.cd[3] = scale * std::cos(angle);
    *residual = 0.0;
    if (o.sip) {
        // The forward terms must exist before their inverse is fitted. The inverse uses a higher
        // order, 2 * 3 + 1 = 7 for a forward order of 3, capped at kMaxOrder, because the inverse
        // of a polynomial is not itself a polynomial of the same order.
        make_sip(o, rng, &f);
        *residual = fit_inverse_sip(&f, std::min(Sip::kMaxOrder, 2 * o.sip_order + 1));
    }
    return f;
}

// Log-uniform flux.
double draw_flux(FieldOptions const& o, Rng& rng)
{
    // Equals flux_min times the flux ratio raised to a uniform power: limits 10 and 1000 with a
    // draw of 0.5 give 100. Equal limits give a constant flux; flux_min must be positive.
    return o.flux_min * std::exp(rng.uniform() * std::log(o.flux_max / o.flux_min));
}

// Light of a neighbour that a star's fit may see, in units of the quietest
// image's noise: the brightest star puts less than this into every pixel
// of its neighbours' fit boxes.
constexpr double kStrayLight = 0.05;

// Distance from a star beyond which the brightest star of the field, through
// the widest PSF of the map, puts less than kStrayLight of the quietest
// image's noise into a pixel, in any direction.
double light_reach(FieldOptions const& o, PsfMap const& map)
{
    Psf const psf = map.region_psf(map.regions() - 1);
    // The threshold as a fraction of a star's total flux, taking the lowest noise make_field can
    // draw and the highest flux. Noise 2, spread 0.1 and flux_max 1000 give 0.05 * 2 * 0.9 / 1000
    // = 9e-5.
    double const limit = kStrayLight * o.noise * (1.0 - o.noise_spread) / o.flux_max;
    constexpr double kStep = 0.1;
    // One direction every 10 degrees, needed because a PSF with an offset lobe is not round.
    constexpr int kDirections = 36;
    double reach = 0.0;
    for (double r = 0.0; r < psf.reach(); r += kStep) {
        for (int k = 0; k < kDirections; ++k) {
            double const dx = r * std::cos(2.0 * kPi * k / kDirections);
            double const dy = r * std::sin(2.0 * kPi * k / kDirections);
            // The scan goes on after a pixel falls below the limit, since an offset lobe can lift
            // the light again further out. The result is the outermost radius still above the
            // limit plus one step, or 0 when no pixel exceeds it.
            if (psf.box_flux(dx - 0.5, dx + 0.5, dy - 0.5, dy + 0.5) > limit)
                reach = r + kStep;
        }
    }
    return reach;
}

// Smallest spacing at which a neighbour's light stays out of a star's fit box. With a light reach
// of 8, a fit box of 7 and position noise 0.1 it is 8 + 4.95 + 0.3 = 13.25 pixels.
double isolation_distance(FieldOptions const& o, PsfMap const& map)
{
    // The fit box is centred on the detection (within three times its
    // position noise of the star); its corner pixels lie half a side away
    // along both axes.
    return light_reach(o, map) + 0.5 * o.fit_box * std::sqrt(2.0) + 3.0 * o.position_noise;
}

// Places the stars uniformly over the middle of the FIF, each at least
// `apart` pixels from every star placed before it, but for the other member
// of its close pair. False with a message when the stars do not fit.
bool make_stars(FieldOptions const& o, Frame const& fif, double apart, Rng& rng, std::vector<Star>* stars,
                std::string* error)
{
    // A limit per star or pair, so a crowded field ends in an error message instead of an endless
    // loop.
    constexpr int kAttempts = 10000;
    // Offsets from the FIF centre, scaled by the image size and not by the larger FIF: a width of
    // 100 allows 45 pixels either way.
    double const half_x = 0.45 * o.width, half_y = 0.45 * o.height;
    // Compares with the stars already in the list. Both members of a pair are tested before either
    // is added, so their small separation does not reject them.
    auto isolated = [&](double x, double y) {
        for (Star const& s : *stars)
            if (std::hypot(s.x - x, s.y - y) < apart)
                return false;
        return true;
    };
    // Ids follow the order of placement and start at 1, which leaves 0 free to mean "not in a
    // pair" in blendid.
    auto place = [&](double x, double y, int blendid) {
        Star s;
        s.srcid = static_cast<int>(stars->size()) + 1;
        s.x = x;
        s.y = y;
        s.flux = draw_flux(o, rng);
        s.blendid = blendid;
        fif.linear_to_sky(x, y, &s.ra, &s.dec);
        stars->push_back(s);
    };
    // The first o.pairs rounds add two stars each and the others one. With 10 stars and 3 pairs
    // there are 7 rounds: 3 * 2 + 4 = 10.
    for (int k = 0; k < o.stars - o.pairs; ++k) {
        bool const pair = k < o.pairs;
        bool placed = false;
        for (int attempt = 0; attempt < kAttempts && !placed; ++attempt) {
            double const x = fif.crpix1 + rng.uniform(-half_x, half_x);
            double const y = fif.crpix2 + rng.uniform(-half_y, half_y);
            // Members of a pair lie 2 to 4 PSF sigmas apart. Single stars make no draw here.
            double const sep = pair ? rng.uniform(2.0, 4.0) * o.psf_sigma : 0.0;
            double const angle = pair ? rng.uniform(0.0, 2.0 * kPi) : 0.0;
            double const x2 = x + sep * std::cos(angle), y2 = y + sep * std::sin(angle);
            if (!isolated(x, y) || (pair && !isolated(x2, y2)))
                continue;
            // Taken before place() lengthens the list, so it is the id the first member is about
            // to get; both members carry it as blendid.
            int const first = static_cast<int>(stars->size()) + 1;
            place(x, y, pair ? first : 0);
            if (pair)
                place(x2, y2, first);
            placed = true;
        }
        if (!placed) {
            *error = "cannot place " + std::to_string(o.stars) + " stars " + fmt("%.1f", apart) +
                     " pixels apart (fit box and PSF reach) on the images: use fewer --stars or a larger "
                     "--width and --height";
            return false;
        }
    }
    return true;
}

// Fills the whole Field from the seed. The PSF map must be complete before the stars are placed,
// because their spacing is derived from it. On failure the Field is left partly filled and must
// not be used.
bool make_field(FieldOptions const& o, Field* out, std::string* error)
{
    Rng rng(o.seed);
    Field& field = *out;
    field.fif = make_fif(o);
    field.psf.psf.kind = o.psf;
    field.psf.psf.sigma = o.psf_sigma;
    // For other kinds the lobe members keep their defaults and the lobe options have no effect on
    // the PSF.
    if (o.psf == PsfKind::Lobe) {
        field.psf.psf.lobe_fraction = o.lobe_fraction;
        field.psf.psf.lobe_dx = o.lobe_dx;
        field.psf.psf.lobe_dy = o.lobe_dy;
        field.psf.psf.lobe_sigma = o.lobe_sigma;
    }
    field.psf.grid = o.prf_grid;
    field.psf.width_step = o.width_step;
    field.psf.width = o.width;
    field.psf.height = o.height;
    for (int i = 0; i < o.images; ++i) {
        double residual = 0.0;
        field.frames.push_back(make_frame(o, field.fif, rng, &residual));
        field.sip_residual = std::max(field.sip_residual, residual);
        // A spread below 1 keeps the noise positive, and its lower end is the value light_reach
        // assumes for the quietest image.
        field.noise.push_back(o.noise * (1.0 + rng.uniform(-o.noise_spread, o.noise_spread)));
    }
    // The last image is the outlier. As the number is 1-based, it equals the image count.
    if (o.outlier != Outlier::None)
        field.outlier_image = o.images;
    return make_stars(o, field.fif, isolation_distance(o, field.psf), rng, &field.stars, error);
}

// The pixels of one image: the stars, each through the PSF of its region
// integrated over every pixel, plus Gaussian noise.
std::vector<float> render(Field const& field, int image, Rng& rng)
{
    Frame const& frame = field.frames[image];
    // Summed in double and rounded to float once at the end, so many faint contributions are not
    // lost. The cast makes the size product run in size_t instead of int.
    std::vector<double> sum(static_cast<std::size_t>(frame.width) * frame.height, 0.0);
    for (Star const& s : field.stars) {
        double lx = 0.0, ly = 0.0;
        if (!frame.sky_to_local(s.ra, s.dec, &lx, &ly))
            continue;
        // The region is chosen by the star's position, so one PSF serves all pixels of a star even
        // where its light crosses a region border.
        Psf const psf = field.psf.region_psf(field.psf.region_at(lx, ly));
        double const reach = psf.reach();
        // The pixel range the PSF can touch, clipped to the image: lx 10.3 and reach 5 give
        // columns 5 to 15. A star just outside still adds its light at the edge; one far outside
        // yields an empty range.
        int const x0 = std::max(0, static_cast<int>(std::floor(lx - reach)));
        int const x1 = std::min(frame.width - 1, static_cast<int>(std::floor(lx + reach)));
        int const y0 = std::max(0, static_cast<int>(std::floor(ly - reach)));
        int const y1 = std::min(frame.height - 1, static_cast<int>(std::floor(ly + reach)));
        for (int qy = y0; qy <= y1; ++qy)
            for (int qx = x0; qx <= x1; ++qx)
                sum[static_cast<std::size_t>(qy) * frame.width + qx] += s.flux * psf.pixel_flux(qx, qy, lx, ly);
    }
    std::vector<float> pixels(sum.size());
    // One draw per pixel, in row order and whether or not a star is there, so the number of draws
    // depends on the image size alone.
    for (std::size_t p = 0; p < sum.size(); ++p)
        pixels[p] = static_cast<float>(sum[p] + field.noise[image] * rng.normal());
    return pixels;
}

// Masked hot pixels, flagged good pixels, NaN pixels; the mask words.
std::vector<short> spoil(FieldOptions const& o, double noise, std::vector<float>* pixels, Rng& rng)
{
    std::vector<short> mask(pixels->size(), 0);
    for (std::size_t p = 0; p < pixels->size(); ++p) {
        // One draw picks at most one defect from adjoining ranges. With bad_fraction 0.01 and
        // nan_fraction 0.005, a draw below 0.01 is hot and masked, below 0.02 just flagged, below
        // 0.025 NaN. NaN pixels keep mask word 0, so the mask does not announce them.
        double const u = rng.uniform();
        if (u < o.bad_fraction) {
            mask[p] = kBadBit;
            (*pixels)[p] += static_cast<float>(kHotPixel * noise);
        } else if (u < 2.0 * o.bad_fraction) {
            mask[p] = kFlagBit;
        } else if (u < 2.0 * o.bad_fraction + o.nan_fraction) {
            (*pixels)[p] = std::numeric_limits<float>::quiet_NaN();
        }
    }
    return mask;
}

// Cosmic-ray hits near a third of the stars, unmasked.
void add_cosmic_rays(Field const& field, int image, double noise, std::vector<float>* pixels, Rng& rng)
{
    Frame const& frame = field.frames[image];
    for (Star const& s : field.stars) {
        // Drawn before the position test, so each star uses up this draw even if it cannot be
        // projected.
        if (rng.uniform() >= 1.0 / 3.0)
            continue;
        double lx = 0.0, ly = 0.0;
        if (!frame.sky_to_local(s.ra, s.dec, &lx, &ly))
            continue;
        int const qx = static_cast<int>(std::floor(lx + rng.uniform(-2.0, 2.0)));
        int const qy = static_cast<int>(std::floor(ly + rng.uniform(-2.0, 2.0)));
        // A hit is a horizontal streak of three pixels, each raised by 100 times the noise,
        // starting within 2 pixels of the star on each axis. Parts beyond the image edge are
        // dropped.
        for (int k = 0; k < 3; ++k) {
            int const x = qx + k;
            if (x >= 0 && x < frame.width && qy >= 0 && qy < frame.height)
                (*pixels)[static_cast<std::size_t>(qy) * frame.width + x] += static_cast<float>(100.0 * noise);
        }
    }
}

// Creates (replacing) a 2-D FITS image; the caller closes it.
fitsfile* create_image(std::string const& path, int bitpix, int width, int height, int* status)
{
    fitsfile* f = nullptr;
    // In CFITSIO a leading "!" means overwrite an existing file; without it a second run into the
    // same directory would fail.
    std::string const name = "!" + path;
    // CFITSIO calls return at once when status is already nonzero, so the calls can be chained and
    // the first error survives. f stays null if the file could not be created.
    fits_create_file(&f, name.c_str(), status);
    // The first FITS axis varies fastest, so width comes first to match the row * width + column
    // layout of the pixel vectors.
    long naxes[2] = {width, height};
    fits_create_img(f, bitpix, 2, naxes, status);
    return f;
}

// Ends every FITS write. The file is closed even after an earlier error, and that error is kept;
// closing can also raise one itself, as buffered data is flushed then.
bool close_checked(fitsfile* f, int status, std::string const& path, std::string* error)
{
    if (f != nullptr)
        fits_close_file(f, &status);
    if (status == 0)
        return true;
    char text[FLEN_STATUS] = "";
    fits_get_errstatus(status, text);
    *error = "cannot write " + path + ": " + text;
    return false;
}

// A null frame writes a plain image without sky keywords, as used for sigma images and PRF
// samples. pixels must hold width * height values.
bool write_float_image(std::string const& path, int width, int height, std::vector<float> const& pixels,
                       Frame const* frame, std::string* error)
{
    int status = 0;
    fitsfile* f = create_image(path, FLOAT_IMG, width, height, &status);
    // The guard matters because the returned status is assigned: calling this after a failure
    // could replace the first error.
    if (status == 0 && frame != nullptr)
        status = write_frame_keywords(f, *frame);
    // CFITSIO takes a non-const data pointer, hence the copy.
    std::vector<float> data(pixels);
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(data.size()), data.data(), &status);
    return close_checked(f, status, path, error);
}

bool write_mask(std::string const& path, int width, int height, std::vector<short> const& mask, std::string* error)
{
    int status = 0;
    fitsfile* f = create_image(path, SHORT_IMG, width, height, &status);
    std::vector<short> data(mask);
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(data.size()), data.data(), &status);
    return close_checked(f, status, path, error);
}

bool write_text(std::string const& path, std::string const& text, std::string* error)
{
    // Binary mode keeps line ends as plain "\n" on every platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the stream, so a full disk shows up as a failure here.
    out.close();
    if (out)
        return true;
    *error = "cannot write " + path;
    return false;
}

// A table in the bar form: keyword lines, the name line, the type line and
// one row per entry of cells (all cells 19 characters wide).
struct TableText {
    // names, types and each row must have the same number of entries in the same order; text()
    // does not check this.
    std::string keywords;
    std::vector<std::string> names;
    std::vector<char> types;
    std::vector<std::vector<std::string>> rows;

    // Produces lines such as "\int n_images = 3", in the order of the calls.
    void keyword(char const* type, char const* name, std::string const& value)
    {
        keywords += std::string("\\") + type + " " + name + " = " + value + "\n";
    }
    // Each column takes 20 characters, a bar or blank plus 19, so values line up between the bars
    // of the header. A value longer than 19 characters would push the rest of its row out of line.
    std::string text() const
    {
        std::string t = keywords;
        char cell[64];
        for (auto const& n : names) {
            std::snprintf(cell, sizeof cell, "|%19s", n.c_str());
            t += cell;
        }
        t += "|\n";
        for (char c : types) {
            std::snprintf(cell, sizeof cell, "|%19c", c);
            t += cell;
        }
        t += "|\n";
        for (auto const& row : rows) {
            for (auto const& v : row) {
                std::snprintf(cell, sizeof cell, " %19s", v.c_str());
                t += cell;
            }
            t += " \n";
        }
        return t;
    }
};

// Used both for the map's keywords and for the files written, which keeps the two in agreement. n
// starts at 1.
std::string prf_name(int n) { return "prf_" + std::to_string(n) + ".fits"; }

// Writes one PRF image per region of the PSF map, then the table that tells which image applies
// where. The table comes last, so it is written only once all its images are.
bool write_prfs(FieldOptions const& o, Field const& field, std::string const& dir, std::string* error)
{
    TableText map;
    map.keyword("char", "comment", "PRF map of a sample field");
    map.keyword("int", "Number_PRF", std::to_string(field.psf.regions()));
    for (int r = 0; r < field.psf.regions(); ++r)
        map.keyword("char", ("PRF_Filename_" + std::to_string(r + 1)).c_str(), prf_name(r + 1));
    map.keyword("int", "ImageX", std::to_string(o.width));
    map.keyword("int", "ImageY", std::to_string(o.height));
    map.names = {"PRFNum", "NAXIS1", "NAXIS2", "PRFPos1", "PRFPos2"};
    map.types = {'i', 'i', 'i', 'i', 'i'};
    for (int r = 0; r < field.psf.regions(); ++r) {
        int n = 0;
        // make_prf reports the side of the square sample grid in n, which then serves as both
        // width and height.
        std::vector<double> const prf = make_prf(field.psf.region_psf(r), o.oversample, o.prf_extent, &n);
        std::vector<float> const samples(prf.begin(), prf.end());
        if (!write_float_image(dir + "/" + prf_name(r + 1), n, n, samples, nullptr, error))
            return false;
        int x0 = 0, y0 = 0, nx = 0, ny = 0;
        // The bounds come back 0-based. A region starting at column 50 has 1-based first pixel 51
        // and is listed as 52.
        field.psf.region_bounds(r, &x0, &y0, &nx, &ny);
        // The map's origin is one more than the 1-based first pixel.
        map.rows.push_back({std::to_string(r + 1), std::to_string(nx), std::to_string(ny), std::to_string(x0 + 2),
                            std::to_string(y0 + 2)});
    }
    return write_text(dir + "/" + files::kPrfMap, map.text(), error);
}

// Returns the keyword lines alone, with no column header. The CDELT values are the diagonal of the
// CD matrix, which is complete because make_fif sets no rotation.
std::string fif_text(Frame const& fif)
{
    TableText t;
    t.keyword("char", "comment", "FIF of a sample field");
    t.keyword("char", "PROJTYPE", "TAN");
    t.keyword("real", "CRVAL1", fmt("%.12f", fif.crval1));
    t.keyword("real", "CRVAL2", fmt("%.12f", fif.crval2));
    t.keyword("real", "CRPIX1", fmt("%.6f", fif.crpix1));
    t.keyword("real", "CRPIX2", fmt("%.6f", fif.crpix2));
    t.keyword("real", "CROTA2", "0.0");
    t.keyword("real", "CDELT1", fmt("%.15e", fif.cd[0]));
    t.keyword("real", "CDELT2", fmt("%.15e", fif.cd[3]));
    t.keyword("int", "NAXIS1", std::to_string(fif.width));
    t.keyword("int", "NAXIS2", std::to_string(fif.height));
    return t.keywords;
}

// The starting list for the fit: true positions shifted by position_noise and true fluxes with a
// 10 percent Gaussian error, so the fit does not begin at the answer.
std::string detections_text(FieldOptions const& o, Field const& field, Rng& rng)
{
    TableText t;
    t.keyword("char", "comment", "detections of a sample field");
    t.names = {"srcid", "x", "y", "flux"};
    t.types = {'i', 'r', 'r', 'r'};
    // The blend columns exist only when pairs were requested. The row code below tests the same
    // condition, and the two must change together.
    if (o.pairs > 0) {
        t.names.insert(t.names.end(), {"blendid", "blend_size"});
        t.types.insert(t.types.end(), {'i', 'i'});
    }
    for (Star const& s : field.stars) {
        // Entries of a braced list are evaluated left to right, so the three draws have a fixed
        // order: x, y, flux.
        std::vector<std::string> row = {std::to_string(s.srcid),
                                        fmt("%.4f", s.x + o.position_noise * rng.normal()),
                                        fmt("%.4f", s.y + o.position_noise * rng.normal()),
                                        fmt("%.4e", s.flux * (1.0 + 0.1 * rng.normal()))};
        if (o.pairs > 0) {
            row.push_back(std::to_string(s.blendid));
            row.push_back(s.blendid != 0 ? "2" : "0");
        }
        t.rows.push_back(row);
    }
    return t.text();
}

// Every kind other than Lobe is reported as gauss.
char const* psf_kind_name(PsfKind k) { return k == PsfKind::Lobe ? "lobe" : "gauss"; }

char const* outlier_name(Outlier k)
{
    switch (k) {
    case Outlier::Cosmic:
        return "cosmic";
    case Outlier::Shift:
        return "shift";
    case Outlier::None:
        break;
    }
    return "none";
}

// Records the exact inputs for comparison with fit results: star values without the detection
// errors, and the settings that shaped the images.
std::string truth_text(FieldOptions const& o, Field const& field)
{
    TableText t;
    t.keyword("char", "comment", "truth of a sample field");
    t.keyword("int", "seed", std::to_string(o.seed));
    t.keyword("char", "psf_kind", psf_kind_name(o.psf));
    // Lobe values are taken from the PSF in use rather than from the options, so a field without a
    // lobe shows the PSF's defaults and not ignored option values.
    Psf const& psf = field.psf.psf;
    t.keyword("real", "psf_sigma", fmt("%.10g", psf.sigma));
    t.keyword("real", "lobe_fraction", fmt("%.10g", psf.lobe_fraction));
    t.keyword("real", "lobe_dx", fmt("%.10g", psf.lobe_dx));
    t.keyword("real", "lobe_dy", fmt("%.10g", psf.lobe_dy));
    t.keyword("real", "lobe_sigma", fmt("%.10g", psf.lobe_sigma));
    t.keyword("int", "prf_grid", std::to_string(field.psf.grid));
    t.keyword("real", "width_step", fmt("%.10g", field.psf.width_step));
    t.keyword("int", "oversample", std::to_string(o.oversample));
    t.keyword("int", "fit_box", std::to_string(o.fit_box));
    t.keyword("int", "n_images", std::to_string(o.images));
    t.keyword("char", "image_list", files::kImageList);
    t.keyword("char", "sigma_list", files::kSigmaList);
    t.keyword("char", "mask_list", files::kMaskList);
    t.keyword("int", "mask_value", std::to_string(kBadBit));
    t.keyword("char", "fif_file", files::kFif);
    t.keyword("char", "outlier", outlier_name(o.outlier));
    t.keyword("int", "outlier_image", std::to_string(field.outlier_image));
    t.keyword("real", "sip_inverse_residual", fmt("%.3e", field.sip_residual));
    t.names = {"srcid", "x", "y", "ra", "dec", "flux", "blendid"};
    t.types = {'i', 'd', 'd', 'd', 'd', 'd', 'i'};
    for (Star const& s : field.stars)
        t.rows.push_back({std::to_string(s.srcid), fmt("%.9f", s.x), fmt("%.9f", s.y), fmt("%.12f", s.ra),
                          fmt("%.12f", s.dec), fmt("%.9e", s.flux), std::to_string(s.blendid)});
    return t.text();
}

// Names the files without their directory, so the namelist applies to the output directory. The
// names come from the same constants the writers use. Mask_Value_1 selects bit 1, so pixels
// carrying just the flag bit 2 still count as good.
std::string namelist_text(FieldOptions const& o)
{
    std::ostringstream nl;
    nl << "&FLUXWRIGHT\n"
       << " InputType = 'image_list',\n"
       << " Mode = 'prf_mode',\n"
       << " ImageListName = '" << files::kImageList << "',\n"
       << " SigmaFilenameList = '" << files::kSigmaList << "',\n"
       << " N_Masks = 1,\n"
       << " Mask_Filename_List_1 = '" << files::kMaskList << "',\n"
       << " Mask_Value_1 = " << kBadBit << ",\n"
       << " InDetectList = '" << files::kDetections << "',\n"
       << " OutExtractList = '" << files::kResults << "',\n"
       << " PRF_Map = '" << files::kPrfMap << "',\n"
       << " FIF_Filename = '" << files::kFif << "',\n"
       << " PRF_ResampleX_Factor = " << o.oversample << ",\n"
       << " PRF_ResampleY_Factor = " << o.oversample << ",\n"
       << " Fitting_Area_X = " << o.fit_box << ",\n"
       << " Fitting_Area_Y = " << o.fit_box << ",\n"
       << " Max_Number_PS = 1,\n"
       << " Chi_Threshold = 0.0,\n"
       << " MinimizeFtol = 1.0e-7,\n";
    // Outlier rejection is requested only when an image was actually made an outlier.
    if (o.outlier != Outlier::None)
        nl << " Chi_Outlier_Threshold = 5.0,\n";
    nl << " qa_Filename = 'qa.txt',\n"
       << " Log_Filename = 'fluxwright.log',\n"
       << "&\n";
    return nl.str();
}

// Renders, spoils and writes the images one by one. Rendering and defects share one sequence, so
// their order within an image decides the pixels of all later images.
bool write_images(FieldOptions const& o, Field const& field, std::string const& dir, Rng& rng, std::string* error)
{
    std::string images, sigmas, masks;
    for (int i = 0; i < o.images; ++i) {
        std::vector<float> pixels = render(field, i, rng);
        double const noise = field.noise[i];
        std::vector<short> const mask = spoil(o, noise, &pixels, rng);
        // A copy, so that the shift outlier alters the written header while the Field keeps the
        // geometry the pixels were rendered with.
        Frame header = field.frames[i];
        if (i + 1 == field.outlier_image) {
            if (o.outlier == Outlier::Cosmic)
                add_cosmic_rays(field, i, noise, &pixels, rng);
            else
                header.crpix1 += 0.7; // the header misregisters the frame
        }
        std::string const image = numbered("image", i + 1, ".fits");
        std::string const sigma = numbered("sigma", i + 1, ".fits");
        std::string const maskname = numbered("mask", i + 1, ".fits");
        // A constant sigma per image, equal to its true noise; defects and star light leave it
        // unchanged.
        std::vector<float> const sigma_pixels(pixels.size(), static_cast<float>(noise));
        // Stops at the first failed write; files already written stay on disk.
        if (!write_float_image(dir + "/" + image, o.width, o.height, pixels, &header, error) ||
            !write_float_image(dir + "/" + sigma, o.width, o.height, sigma_pixels, nullptr, error) ||
            !write_mask(dir + "/" + maskname, o.width, o.height, mask, error))
            return false;
        // The three lists grow together, so line k of each refers to the same image.
        images += image + "\n";
        sigmas += sigma + "\n";
        masks += maskname + "\n";
    }
    return write_text(dir + "/" + files::kImageList, images, error) &&
           write_text(dir + "/" + files::kSigmaList, sigmas, error) &&
           write_text(dir + "/" + files::kMaskList, masks, error);
}

} // namespace

// Checks the ranges the rest of the code depends on, such as a positive flux_min for the logarithm
// and a noise spread below 1. It leaves a message for the first broken rule.
bool check_options(FieldOptions const& o, std::string* error)
{
    struct Rule {
        bool ok;
        char const* message;
    };
    // All conditions are evaluated up front, so none may depend on an earlier one having passed.
    // They apply even to options not in use, such as the lobe sigma of a Gaussian field. NaN fails
    // every comparison and is rejected where it is tested.
    Rule const rules[] = {
        {o.stars >= 1, "--stars must be at least 1"},
        {o.pairs >= 0 && 2 * o.pairs <= o.stars, "--pairs must be between 0 and half of --stars"},
        {o.images >= 1 && o.images <= 99, "--images must be between 1 and 99"},
        {o.width >= 16 && o.height >= 16, "--width and --height must be at least 16"},
        {o.flux_min > 0.0 && o.flux_max >= o.flux_min, "--flux-min must be positive and at most --flux-max"},
        {o.noise > 0.0, "--noise must be positive"},
        {o.noise_spread >= 0.0 && o.noise_spread < 1.0, "--noise-spread must be in [0, 1)"},
        {o.oversample >= 1 && o.oversample <= 100, "--oversample must be between 1 and 100"},
        {o.prf_extent >= o.fit_box + 3, "--prf-extent must exceed --fit-box by at least 3"},
        {o.prf_grid >= 1 && o.prf_grid <= 8, "--prf-grid must be between 1 and 8"},
        {o.width_step >= 0.0 && o.width_step < 1.0, "--width-step must be in [0, 1)"},
        {o.psf_sigma > 0.0 && o.lobe_sigma > 0.0, "--psf-sigma and --lobe-sigma must be positive"},
        {o.lobe_fraction >= 0.0 && o.lobe_fraction < 1.0, "--lobe-fraction must be in [0, 1)"},
        {o.sip_order >= 2 && o.sip_order <= 4, "--sip-order must be between 2 and 4"},
        {o.sip_strength >= 0.0, "--sip-strength must not be negative"},
        {o.rotation >= 0.0 && o.rotation <= 180.0, "--rotation must be in [0, 180]"},
        {o.pixel_scale > 0.0, "--pixel-scale must be positive"},
        {o.scale_spread >= 0.0 && o.scale_spread < 0.5, "--scale-spread must be in [0, 0.5)"},
        {o.dither >= 0.0, "--dither must not be negative"},
        {o.fit_box >= 3, "--fit-box must be at least 3"},
        {o.position_noise >= 0.0, "--position-noise must not be negative"},
        {o.bad_fraction >= 0.0 && o.nan_fraction >= 0.0 && 2.0 * o.bad_fraction + o.nan_fraction <= 0.5,
         "--bad-fraction and --nan-fraction must be small non-negative fractions"},
        {o.dec > -89.0 && o.dec < 89.0, "--dec must be within 89 degrees of the equator"},
    };
    for (Rule const& r : rules) {
        if (!r.ok) {
            *error = r.message;
            return false;
        }
    }
    return true;
}

// Entry point. Options and star placement are settled before the directory is touched, so a bad
// request leaves nothing on disk. On false, error holds the message.
bool generate_field(FieldOptions const& o, std::string const& dir, std::string* error)
{
    Field field;
    if (!check_options(o, error) || !make_field(o, &field, error))
        return false;
    std::error_code ec;
    // An existing directory is not an error; its files of the same names are replaced.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    // Noise and defects draw from their own sequence, so that the geometry and
    // the truth of a seed do not depend on the image size.
    Rng pixel_rng(o.seed ^ 0x9e3779b97f4a7c15ULL);
    // Runs left to right and stops at the first failure, leaving the earlier files in place.
    // detections_text continues pixel_rng where write_images left it, so swapping the two would
    // change both outputs for a given seed. The namelist comes last, after everything it names as
    // input.
    return write_images(o, field, dir, pixel_rng, error) && write_prfs(o, field, dir, error) &&
           write_text(dir + "/" + files::kFif, fif_text(field.fif), error) &&
           write_text(dir + "/" + files::kDetections, detections_text(o, field, pixel_rng), error) &&
           write_text(dir + "/" + files::kTruth, truth_text(o, field), error) &&
           write_text(dir + "/" + files::kNamelist, namelist_text(o), error);
}

} // namespace fieldkit
