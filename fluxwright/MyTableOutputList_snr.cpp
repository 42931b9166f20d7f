// The signal-to-noise column of the results table: each row's flux over a
// noise figure taken around its position from one noise image covering the
// FIF, or from per-tile noise images, optionally weighted by coverage.

#include "fluxwright_classes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// The noise model and its constants (the run's SNR parameters).
struct NoiseModel {
    int mode;
    double gain, readn, avgbkg;
};

// What the noise box of one row gave.
struct BoxNoise {
    float at_position;   // mode 0
    float root;          // mode 1
    double variance;     // added to the photon noise by mode 2
    float sum;           // any other mode: the summed squares
    bool complete;       // the noise figure may be used: every box pixel had a usable noise value
    double nbox;         // box pixels counted by mode 3
    double covfact = 1.0; // the gain's coverage factor (modes 2 and 3)
};

// The noise figure of a row with image-unit flux F: -1 for an incomplete
// box, except in mode 3, which needs no noise value.
float noise_of(NoiseModel const& m, BoxNoise const& b, double F)
{
    double const gain = b.covfact * m.gain;
    float noise = b.sum;
    switch (m.mode) {
    case 0: noise = b.at_position; break;
    case 1: noise = b.root; break;
    case 2: noise = to_single(std::sqrt(F / gain + b.variance)); break;
    default: break;
    }
    if (!b.complete)
        noise = -1.0f;
    if (m.mode == 3) {
        float const read = to_single(b.nbox * m.readn * m.readn / (gain * m.gain));
        float const background = to_single(b.nbox * std::fabs(m.avgbkg) / gain);
        noise = to_single(std::sqrt(F / gain + static_cast<double>(read) + static_cast<double>(background)));
    }
    return noise;
}

// Whether a row with flux f (output units) and this noise figure has an SNR.
bool measurable(double f, float noise) { return noise > 0.0f && f > 0.0; }

// A noise value that counts: neither NaN nor 0.
bool usable_noise(float v) { return !std::isnan(v) && v != 0.0f; }
// A coverage value that counts: neither NaN nor 0 or below.
bool usable_coverage(float c) { return c > 0.0f; }

// Running sums of a noise box.
struct BoxSums {
    int ngood = 0;
    float sum = 0.0f;
    int ngood_cov = 0;
    double covsum = 0.0;

    void add_noise(float v)
    {
        ++ngood;
        sum += v * v;
    }
    void add_coverage(float c)
    {
        if (usable_coverage(c)) {
            ++ngood_cov;
            covsum += c;
        }
    }
    double coverage_factor() const { return ngood_cov < 1 ? 1.0 : covsum / ngood_cov; }
};

// Offset of the first box pixel before the row's pixel (found by rounding
// the position), for a box side of n pixels and the fraction of the position
// beyond its truncation: an even box leans toward the side of its pixel the
// position lies on.
int box_start_list(int n, double fraction) { return n % 2 ? n / 2 : (fraction > 0.5 ? n / 2 : n / 2 - 1); }

// Rounds to the nearest integer, halves toward zero.
double round_halves_toward_zero(double v) { return v >= 0.0 ? std::ceil(v - 0.5) : std::floor(v + 0.5); }

// Opens, reads and closes the image; true when it then holds float pixels.
bool read_float_image(FitsInputImage& image)
{
    if (image.Open("r") != 0)
        return false;
    image.ReadImage();
    image.Close();
    return image.haveData() && image.DataType == TYPE_CODE_FLOAT;
}

// ---- one noise image ----

// The coverage map of the label when it opens, holds pixels and has the
// noise image's size; else null (a map of another size is reported).
std::unique_ptr<FitsInputImage> coverage_map(char const** label, FitsInputImage& noise)
{
    if (!label)
        return nullptr;
    auto map = std::make_unique<FitsInputImage>(label, TYPE_CODE_FLOAT, 0);
    map->object::Parse();
    if (!read_float_image(*map))
        return nullptr;
    if (map->getX() != noise.getX() || map->getY() != noise.getY()) {
        object::Stat.PrintErrorMessage(map.get(), "coverage map and noise image are of different sizes",
                                       STATUS_MASK_SIZE);
        return nullptr;
    }
    return map;
}

// ---- per-tile images ----

// One image of a per-tile list: its pixels and the FIF offset of its first
// pixel, and for a noise image the coverage image of its tile (or null).
struct TileImage {
    std::unique_ptr<FitsInputImage> image;
    int offset_x = 0;
    int offset_y = 0;
    FitsInputImage const* coverage = nullptr;

    int width() const { return image->i_X; }
    int height() const { return image->i_Y; }
    bool holds(long long x, long long y) const { return x >= 0 && x < width() && y >= 0 && y < height(); }
    float at(long long x, long long y) const { return image->fData[y * width() + x]; }
};

// The per-tile images of an open list file.
struct TileList {
    std::unique_ptr<TileImage[]> tiles;
    int n = 0;
};

// An int keyword of a tile image; 0, reported, when it is missing.
int tile_offset(FitsInputImage& image, char const* key)
{
    int value = 0;
    int status = 0;
    image.ReadKey(key, &value, TYPE_CODE_INT, &status);
    if (status != 0) {
        object::Stat.PrintErrorMessage(&image, "key is not found", key, STATUS_SNR_KEY_NOT_FOUND);
        return 0;
    }
    return value;
}

// The image path of a line "tile path" of a per-tile list, line number
// `line` of the list: the text after the first blank, less the blanks that
// lead it. Null, reported through the list, when the line has none.
char const* tile_path(File& list, int line, char const* text)
{
    char const* path = std::strchr(text, ' ');
    if (!path) {
        object::Stat.PrintErrorMessage(&list, "no image path on line", std::to_string(line).c_str(),
                                       STATUS_MISSING_FILENAME);
        return nullptr;
    }
    return path + std::strspn(path, " ");
}

// Reads the next line of the list, line number `line` ("tile path"), into
// the tile, using the buffer text of FILE_LINE_BUFFER characters; false when
// the line has no path or its image cannot be read.
bool read_tile(File& list, int line, char* text, TileImage& tile, object* owner)
{
    text[0] = '\0';
    list.ReadLine(text);
    char const* path = tile_path(list, line, text);
    if (!path)
        return false;
    tile.image.reset(new (std::nothrow) FitsInputImage(path, TYPE_CODE_FLOAT, 0));
    if (!tile.image) {
        object::Stat.PrintErrorMessage(owner, "memory allocation failed in ComputeSNR", STATUS_RESULTS_MALLOC);
        return false;
    }
    if (!read_float_image(*tile.image))
        return false;
    tile.offset_x = tile_offset(*tile.image, "OFFSET_X");
    tile.offset_y = tile_offset(*tile.image, "OFFSET_Y");
    tile.image->Close();
    return true;
}

// Reads every image of the list file; false when the list or one of its
// images cannot be read. owner reports a failed allocation.
bool read_tile_list(File& list, TileList& out, object* owner)
{
    list.object::Parse();
    if (list.Open("r") != 0)
        return false;
    int const n = list.NumberLines();
    out.n = n > 0 ? n : 0;
    out.tiles.reset(new (std::nothrow) TileImage[static_cast<std::size_t>(out.n)]);
    std::unique_ptr<char[]> const text(new (std::nothrow) char[FILE_LINE_BUFFER]);
    if (!out.tiles || !text) {
        object::Stat.PrintErrorMessage(owner, "memory allocation failed in ComputeSNR", STATUS_RESULTS_MALLOC);
        return false;
    }
    for (int l = 0; l < out.n; ++l)
        if (!read_tile(list, l + 1, text.get(), out.tiles[l], owner))
            return false;
    return true;
}

// Reads the coverage list of the label into `coverage` and gives each noise
// tile the coverage image of its line when that has the same size, with the
// coverage image's offsets; others keep none. false when the list or one of
// its images cannot be read.
bool read_coverage(char const** label, TileList& noise, TileList& coverage, object* owner)
{
    File list(label, 0);
    if (!read_tile_list(list, coverage, owner))
        return false;
    if (coverage.n != noise.n)
        object::Stat.PrintErrorMessage(&list, "number of coverage images is not equal to the number of noise images",
                                       STATUS_MASK_SIZE);
    for (int l = 0; l < noise.n && l < coverage.n; ++l) {
        TileImage& tile = noise.tiles[l];
        TileImage const& cov = coverage.tiles[l];
        if (cov.width() != tile.width() || cov.height() != tile.height()) {
            object::Stat.PrintErrorMessage(cov.image.get(), "coverage image and noise image are of different sizes",
                                           STATUS_MASK_SIZE);
            continue;
        }
        tile.coverage = cov.image.get();
        tile.offset_x = cov.offset_x;
        tile.offset_y = cov.offset_y;
    }
    return true;
}

// An image-to-FIF pixel-size ratio as a size: its magnitude, or 1 when the
// transformation has none.
double size_ratio(double ratio)
{
    double const r = std::fabs(ratio);
    return r > 0.0 && std::isfinite(r) ? r : 1.0;
}

// A side of the tile lists' noise box: the nearest whole number of pixels
// (cutting the fraction off would take a 7-pixel box at a pixel-size ratio
// of 0.998 for 6 pixels, and its noise for 14% less), at least 1, and no
// larger than a box whose pixel count an int holds.
int box_side(double pixels)
{
    constexpr double kLargest = 46340.0;
    return pixels >= 1.0 ? static_cast<int>(std::lround(std::fmin(pixels, kLargest))) : 1;
}

// The geometry of the tile lists' noise box, the same for every row.
struct TileBox {
    int nx, ny;            // sides
    double ratio;          // pixel-size ratio product
    double noise_pixels;   // the PRF's noise-pixel figure
};

// Where a row's box lies: tile l holds its pixel (xx0, yy0), and the box
// starts sx, sy pixels before it.
struct TileHit {
    int l;
    long long xx0, yy0;
    int sx, sy;
};

// The first tile (in list order) holding the FIF position, or l = -1.
TileHit find_tile(TileList const& list, TileBox const& box, double xf, double yf)
{
    TileHit hit{-1, 0, 0, 0, 0};
    double const rx = round_halves_toward_zero(xf);
    double const ry = round_halves_toward_zero(yf);
    if (!(std::fabs(rx) < 1.0e15) || !(std::fabs(ry) < 1.0e15))
        return hit;
    for (int l = 0; l < list.n; ++l) {
        TileImage const& t = list.tiles[l];
        double const x = rx - t.offset_x - 1.0;
        double const y = ry - t.offset_y - 1.0;
        if (x >= 0.0 && x < t.width() && y >= 0.0 && y < t.height()) {
            hit = {l, static_cast<long long>(x), static_cast<long long>(y),
                   box_start_list(box.nx, xf - std::trunc(xf)), box_start_list(box.ny, yf - std::trunc(yf))};
            return hit;
        }
    }
    return hit;
}

// The sums of a row's box: the pixels its tile holds with usable values
// (and their coverage), then, when some are missing, each missing pixel from
// the first other tile that holds a usable value at the same FIF pixel.
BoxSums tile_box_sums(TileList const& list, TileBox const& box, TileHit const& hit)
{
    BoxSums sums;
    TileImage const& own = list.tiles[hit.l];
    auto usable_in = [](TileImage const& t, long long x, long long y) { return t.holds(x, y) && usable_noise(t.at(x, y)); };
    for (int j = 0; j < box.ny; ++j)
        for (int i = 0; i < box.nx; ++i) {
            long long const x = hit.xx0 - hit.sx + i;
            long long const y = hit.yy0 - hit.sy + j;
            if (!usable_in(own, x, y))
                continue;
            sums.add_noise(own.at(x, y));
            if (own.coverage)
                sums.add_coverage(own.coverage->fData[y * own.width() + x]);
        }
    if (sums.ngood == box.nx * box.ny)
        return sums;
    for (int j = 0; j < box.ny; ++j)
        for (int i = 0; i < box.nx; ++i) {
            long long const x = hit.xx0 - hit.sx + i;
            long long const y = hit.yy0 - hit.sy + j;
            if (usable_in(own, x, y))
                continue;
            for (int k = 0; k < list.n; ++k) {
                TileImage const& other = list.tiles[k];
                long long const kx = x + own.offset_x - other.offset_x;
                long long const ky = y + own.offset_y - other.offset_y;
                if (k != hit.l && usable_in(other, kx, ky)) {
                    sums.add_noise(other.at(kx, ky));
                    break;
                }
            }
        }
    return sums;
}

// The name given for an optional input (namelist, then command line), read
// without adding it to the run's parameter record; false when none is given.
bool named_input(object& input)
{
    input.FileName->Parse(&input);
    return input.FileName->set && input.FileName->value[0] != '\0';
}

// A named image read as far as its size: a failure ends the run.
void check_image(FitsInputImage& image)
{
    image.MakeEssential();
    image.ReadSize();
}

} // namespace

void CheckSignalToNoiseInputs()
{
    for (char const** label : {NoiseLabel, CoverageMapLabel}) {
        FitsInputImage image(label, TYPE_CODE_FLOAT, 0);
        if (named_input(image))
            check_image(image);
    }
    for (char const** label : {NoiseListLabel, TileCovListLabel}) {
        File list(label, 0);
        if (!named_input(list))
            continue;
        list.MakeEssential();
        list.Open("r");
        int const lines = list.NumberLines();
        std::unique_ptr<char[]> const text(new char[FILE_LINE_BUFFER]());
        for (int line = 1; line <= lines; ++line) {
            list.ReadLine(text.get(), line);
            char const* path = tile_path(list, line, text.get());
            if (!path)
                return;
            FitsInputImage image(path, TYPE_CODE_FLOAT, 0);
            check_image(image);
        }
    }
}

int MyTableOutputList::ComputeSNR(char const** NoiseLabel, PRF_ARRAY& PRFArray, int mode, double gain,
                                  double readn, double avgbkg)
{
    return single_image_snr(NoiseLabel, PRFArray, nullptr, mode, gain, readn, avgbkg);
}

int MyTableOutputList::ComputeSNR(char const** NoiseLabel, PRF_ARRAY& PRFArray, char const** CoverageMapLabel,
                                  int mode, double gain, double readn, double avgbkg)
{
    return single_image_snr(NoiseLabel, PRFArray, CoverageMapLabel, mode, gain, readn, avgbkg);
}

void MyTableOutputList::ComputeSNR(char const** NoiseListLabel, PRF_ARRAY& PRFArray, int x_for_snr, int y_for_snr,
                                   int mode, double gain, double readn, double avgbkg)
{
    tile_list_snr(NoiseListLabel, PRFArray, nullptr, x_for_snr, y_for_snr, mode, gain, readn, avgbkg);
}

void MyTableOutputList::ComputeSNR(char const** NoiseListLabel, PRF_ARRAY& PRFArray, char const** TileCovListLabel,
                                   int x_for_snr, int y_for_snr, int mode, double gain, double readn, double avgbkg)
{
    tile_list_snr(NoiseListLabel, PRFArray, TileCovListLabel, x_for_snr, y_for_snr, mode, gain, readn, avgbkg);
}

int MyTableOutputList::single_image_snr(char const** NoiseLabel, PRF_ARRAY& PRFArray, char const** CoverageMapLabel,
                                        int mode, double gain, double readn, double avgbkg)
{
    FitsInputImage noise(NoiseLabel, TYPE_CODE_FLOAT, 0);
    noise.object::Parse();
    if (!read_float_image(noise))
        return 1;
    std::unique_ptr<FitsInputImage> const coverage = coverage_map(CoverageMapLabel, noise);
    have_snr = 1;

    NoiseModel const model{mode, gain, readn, avgbkg};
    int const X = noise.getX();
    int const Y = noise.getY();
    for (int r = 0; r < Total_N_PS; ++r) {
        double const xf = fcell(RESULT_X, r);
        double const yf = fcell(RESULT_Y, r);
        double const f = fcell(RESULT_FLUX, r);
        double snr = BAD_NUMBER;
        // The noise image lies on the FIF's grid, whose positions are FITS
        // pixel coordinates: a position falls on the pixel that its rounding
        // less one names, as on a tile, and must fall on one of the image.
        double const px = round_halves_toward_zero(xf) - 1.0;
        double const py = round_halves_toward_zero(yf) - 1.0;
        if (px >= 0.0 && px < X && py >= 0.0 && py < Y) {
            int const x = static_cast<int>(px);
            int const y = static_cast<int>(py);
            // The PRF region of the position, found as before from its
            // truncation.
            double const region_x = std::trunc(xf) + 0.0001, region_y = std::trunc(yf) + 0.0001;
            int const nbx = PRFArray.getNoiseBoxX(region_x, region_y);
            int const nby = PRFArray.getNoiseBoxY(region_x, region_y);
            double const noise_pixels = PRFArray.getNoisePixels(region_x, region_y);
            int const x0 = x - box_start_list(nbx, xf - std::trunc(xf));
            int const y0 = y - box_start_list(nby, yf - std::trunc(yf));
            BoxSums sums;
            for (int py = y0; py < y0 + nby; ++py)
                for (int px = x0; px < x0 + nbx; ++px) {
                    if (px < 0 || px >= X || py < 0 || py >= Y)
                        continue;
                    int const index = py * X + px;
                    if (usable_noise(noise.fData[index]))
                        sums.add_noise(noise.fData[index]);
                    if (coverage)
                        sums.add_coverage(coverage->fData[index]);
                }
            BoxNoise b;
            b.at_position = to_single(noise.fData[y * X + x] * noise_pixels);
            b.root = to_single(std::sqrt(static_cast<double>(sums.sum)));
            b.variance = sums.sum;
            b.sum = sums.sum;
            b.complete = mode == 0 || sums.ngood == nbx * nby;
            b.nbox = static_cast<double>(nbx) * nby;
            b.covfact = sums.coverage_factor();
            double const F = f / Conversion_Factor;
            float const noise_figure = noise_of(model, b, F);
            if (measurable(f, noise_figure))
                snr = F / noise_figure;
        }
        fset(to_single(snr), RESULT_SNR, r);
    }
    return 0;
}

void MyTableOutputList::tile_list_snr(char const** NoiseListLabel, PRF_ARRAY& PRFArray,
                                      char const** TileCovListLabel, int x_for_snr, int y_for_snr, int mode,
                                      double gain, double readn, double avgbkg)
{
    File noise_list(NoiseListLabel, 0);
    TileList noise;
    TileList coverage;
    if (!read_tile_list(noise_list, noise, this) ||
        (TileCovListLabel && !read_coverage(TileCovListLabel, noise, coverage, this)))
        return;
    have_snr = 1;

    TwoPlane_Transformation const* transform = PointSource::MyTwoPlaneTransform;
    double const rx = size_ratio(transform ? transform->PixelRatioX : 1.0);
    double const ry = size_ratio(transform ? transform->PixelRatioY : 1.0);
    double const p = x_for_snr + 0.0001;
    double const q = y_for_snr + 0.0001;
    int const nbx = PRFArray.getNoiseBoxX(p, q);
    int const nby = PRFArray.getNoiseBoxY(p, q);
    TileBox box{box_side(mode == 0 ? rx : nbx * rx), box_side(mode == 0 ? ry : nby * ry), rx * ry,
                PRFArray.getNoisePixels(p, q)};
    double const nbox = static_cast<double>(box.nx) * box.ny;
    // The noise of image pixels is spread over the FIF pixels they cover
    // when the fluxes are converted.
    double const spread = Conversion_Factor != 1.0 ? box.ratio : 1.0;

    NoiseModel const model{mode, gain, readn, avgbkg};
    for (int r = 0; r < Total_N_PS; ++r) {
        int const status = icell(RESULT_STATUS, r);
        double const xf = fcell(RESULT_X, r);
        double const yf = fcell(RESULT_Y, r);
        double const f = fcell(RESULT_FLUX, r);
        bool const unplaced = status == fit_status::NOT_FITTED || status == fit_status::NO_VALID_START;
        TileHit const hit = unplaced ? TileHit{-1, 0, 0, 0, 0} : find_tile(noise, box, xf, yf);
        double snr = BAD_NUMBER;
        if (hit.l >= 0) {
            BoxSums const sums = tile_box_sums(noise, box, hit);
            BoxNoise b;
            b.root = to_single(std::sqrt(static_cast<double>(sums.sum)) / spread);
            b.at_position = to_single(b.root * box.noise_pixels);
            b.variance = static_cast<double>(b.root) * b.root;
            b.sum = sums.sum;
            b.complete = sums.ngood == nbox;
            b.nbox = std::round(nbox / box.ratio);
            b.covfact = sums.coverage_factor();
            double const F = f / Conversion_Factor;
            float const noise_figure = noise_of(model, b, F);
            if (measurable(f, noise_figure)) {
                snr = F / noise_figure;
            } else if (Stat.I_Debug) {
                TileImage const& tile = noise.tiles[hit.l];
                std::printf("index = %d, noise = %f, noisepixel = %f  ", hit.l + 1,
                            static_cast<double>(tile.at(hit.xx0, hit.yy0)), box.noise_pixels);
                std::printf("xx0 = %d, yy0 = %d, x_for_snr = %d, y_for_snr = %d, flux = %f\n",
                            static_cast<int>(hit.xx0), static_cast<int>(hit.yy0), x_for_snr, y_for_snr, f);
            }
        }
        fset(to_single(snr), RESULT_SNR, r);
    }
}

char const* TileListImagePath(char const* line)
{
    char const* path = std::strchr(line, ' ');
    return path ? path + std::strspn(path, " ") : nullptr;
}
