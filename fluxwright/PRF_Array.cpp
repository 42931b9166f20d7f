// The PRF model: oversampled PRF images (loaded, or made from PSF images),
// their regions on the detector, and the noise figures derived from them.

#include "fluxwright_classes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

namespace {

char const* kNoLabels[3] = {"", "", ""};

constexpr int kModelCode = code::PRF_MODEL_IMAGE_COPY;

// An array of n value-initialised elements, or null when memory is short.
template <class T>
std::unique_ptr<T[]> allocate(std::size_t n)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// The pixels of an image read as floats; null when it holds none.
float* float_pixels(FitsInputImage* image)
{
    if (!image || image->DataType != TYPE_CODE_FLOAT || !image->haveData())
        return nullptr;
    return image->fData;
}

std::size_t area(int x, int y) { return static_cast<std::size_t>(x) * static_cast<std::size_t>(y); }

// Calls f(sample, x, y) for the samples of a PRF's one-phase sub-grid (those
// a whole number of image pixels, rx by ry samples, from the central sample),
// rows outer, columns inner. The steps are taken in long long: a factor near
// the largest int would step past it.
template <class F>
void for_each_one_phase_sample(double const* prf, int px, int py, int rx, int ry, F&& f)
{
    for (long long y = (py / 2) % ry; y < py; y += ry)
        for (long long x = (px / 2) % rx; x < px; x += rx)
            f(prf[px * y + x], static_cast<int>(x), static_cast<int>(y));
}

// Width in image pixels of the line of `size` samples through the central
// sample m (at position size / 2 of the line), walked in steps of `ratio`
// samples, each sample `stride` elements from the next: on each side the
// first step at which the PRF is at or below 10% of its centre, or the whole
// half-width (size / 2) / ratio when it never is. The walk never leaves the
// line: with an even size the far side is one sample shorter than the near.
int noise_box(double const* prf, int m, int stride, int ratio, int size)
{
    int const half = size / 2;
    float const threshold = 0.1f * static_cast<float>(prf[m]);
    int const reach = (half / ratio) * ratio;
    auto side = [&](int direction, int last) {
        for (int d = 0; d <= last; d += ratio) {
            if (prf[m + direction * stride * d] <= threshold)
                return d / ratio;
        }
        return half / ratio;
    };
    return side(-1, reach) + side(+1, std::min(reach, size - 1 - half)) + 1;
}

} // namespace

PRF_ARRAY::PRF_ARRAY(char const** x_labels, char const** y_labels, char const** radius_labels, short essential)
    : object(essential), PRF_X(0), PRF_Y(0), RESCALE_X(std::make_unique<INTEGER>(x_labels)),
      RESCALE_Y(std::make_unique<INTEGER>(y_labels)), NORMALIZATION_RADIUS(std::make_unique<DOUBLE>(radius_labels)),
      iPRFPixelRatioX(0), InversePRFPixelRatioX(0.0), iPRFPixelRatioY(0), InversePRFPixelRatioY(0.0),
      N_Input_PRF(1), haveSigma(0)
{
}

PRF_ARRAY::PRF_ARRAY(short essential) : PRF_ARRAY(kNoLabels, kNoLabels, kNoLabels, essential) {}

PRF_ARRAY::~PRF_ARRAY() { remove_regions(); }

void PRF_ARRAY::remove_regions()
{
    if (!Boxes)
        return;
    for (int n = 0; n < N_Input_PRF; ++n)
        Boxes[n].remove();
}

// ---- parameters ----

void PRF_ARRAY::read_factor(INTEGER& factor, char const* not_given, char const* not_positive, int& ratio,
                            double& inverse)
{
    factor.Parse(this);
    if (!factor.set) {
        Stat.PrintErrorMessage(this, not_given, code::FILENAME_PARAMETER | code::NOT_FOUND);
        return;
    }
    if (factor.value <= 0) {
        Stat.PrintErrorMessage(this, not_positive, code::FILENAME_PARAMETER | code::NOT_POSITIVE);
        return;
    }
    ratio = factor.value;
    inverse = 1.0 / ratio;
}

void PRF_ARRAY::Parse()
{
    read_factor(*RESCALE_X, "PRF_ResampleX_Factor is not given", "PRF_ResampleX_Factor is not positive",
                iPRFPixelRatioX, InversePRFPixelRatioX);
    read_factor(*RESCALE_Y, "PRF_ResampleY_Factor is not given", "PRF_ResampleY_Factor is not positive",
                iPRFPixelRatioY, InversePRFPixelRatioY);
    NORMALIZATION_RADIUS->Parse(this);
    if (NORMALIZATION_RADIUS->set && !(NORMALIZATION_RADIUS->value > 0.0)) {
        // A radius that admits no sample would leave every PRF unnormalised.
        NORMALIZATION_RADIUS->set = 0;
        Stat.PrintErrorMessage(this, "Normalization_Radius is not positive",
                               code::FILENAME_PARAMETER | code::NOT_POSITIVE);
    }
}

void PRF_ARRAY::AddParameterToOutputList(OutputList* list)
{
    if (!list)
        return;
    list->Add(RESCALE_X.get(), TYPE_CODE_INT);
    list->Add(RESCALE_Y.get(), TYPE_CODE_INT);
    list->Add(NORMALIZATION_RADIUS.get(), TYPE_CODE_DOUBLE);
}

void PRF_ARRAY::AddParameterToOutputList() { AddParameterToOutputList(&Stat.InternalOutList); }

void PRF_ARRAY::setPRFSize(int x, int y)
{
    PRF_X = x;
    PRF_Y = y;
}

int PRF_ARRAY::getRESCALE_X() const { return RESCALE_X->value; }

int PRF_ARRAY::getRESCALE_Y() const { return RESCALE_Y->value; }

void PRF_ARRAY::set_factor(INTEGER& factor, double InputImagePixelSize, double PRF_PixelSize)
{
    if (factor.set)
        return;
    if (!(InputImagePixelSize > 0.0 && PRF_PixelSize > 0.0)) {
        Stat.PrintErrorMessage(this, "pixel ratio is not given", kModelCode | code::NOT_FOUND);
        return;
    }
    int ratio = static_cast<int>(InputImagePixelSize / PRF_PixelSize);
    factor.set_value(&ratio);
}

void PRF_ARRAY::setRESCALE_X(double InputImagePixelSize, double PRF_PixelSize)
{
    set_factor(*RESCALE_X, InputImagePixelSize, PRF_PixelSize);
}

void PRF_ARRAY::setRESCALE_Y(double InputImagePixelSize, double PRF_PixelSize)
{
    set_factor(*RESCALE_Y, InputImagePixelSize, PRF_PixelSize);
}

// ---- checks shared by the loaders ----

bool PRF_ARRAY::usable_factors(int rx, int ry)
{
    if (rx > 0 && ry > 0)
        return true;
    Stat.PrintErrorMessage(this, "PRF resampling factor is not positive", kModelCode | code::NOT_POSITIVE);
    return false;
}

bool PRF_ARRAY::usable_slot(int n_prf, bool variance)
{
    if (!Array || (variance && !SigmaArray)) {
        Stat.PrintErrorMessage(this,
                               variance ? "PRF variance arrays have not been created"
                                        : "PRF arrays have not been created",
                               kModelCode | code::NO_PIXEL_MEMORY);
        return false;
    }
    if (n_prf < 0 || n_prf >= N_Input_PRF) {
        Stat.PrintErrorMessage(this, "prf number exceeds the max of", std::to_string(N_Input_PRF).c_str(),
                               kModelCode | code::OUT_OF_RANGE);
        return false;
    }
    return true;
}

float* PRF_ARRAY::input_pixels(FitsInputImage* image)
{
    float* pixels = float_pixels(image);
    if (!pixels)
        Stat.PrintErrorMessage(this, "input image has no float pixels", kModelCode | code::NO_PIXEL_MEMORY);
    return pixels;
}

// ---- loading ----

void PRF_ARRAY::CreateArray(int NInputPRF)
{
    ++samples_version_;
    if (NInputPRF < 1) {
        Stat.PrintErrorMessage(this, "number of PRF images should be positive", kModelCode | code::NOT_POSITIVE);
        return;
    }
    int const malloc_failed = kModelCode | code::MALLOC_FAILED;
    std::size_t const n = static_cast<std::size_t>(NInputPRF);
    // All tables are made before any replaces the old ones, so that a
    // failure leaves the model as it was.
    auto array = allocate<std::unique_ptr<double[]>>(n);
    if (!array) {
        Stat.PrintErrorMessage(this, "allocate failed for PRF_Array.Array", malloc_failed);
        return;
    }
    auto boxes = allocate<box>(n);
    if (!boxes) {
        Stat.PrintErrorMessage(this, "allocate failed for PRF_Array.Boxes", malloc_failed);
        return;
    }
    auto noise_pixels = allocate<double>(n);
    if (!noise_pixels) {
        Stat.PrintErrorMessage(this, "allocate failed for NoisePixels", malloc_failed);
        return;
    }
    auto noise_box_x = allocate<int>(n);
    if (!noise_box_x) {
        Stat.PrintErrorMessage(this, "allocate failed for NoiseBoxX", malloc_failed);
        return;
    }
    auto noise_box_y = allocate<int>(n);
    if (!noise_box_y) {
        Stat.PrintErrorMessage(this, "allocate failed for NoiseBoxY", malloc_failed);
        return;
    }
    std::fill_n(noise_pixels.get(), n, -1.0);
    std::fill_n(noise_box_x.get(), n, -1);
    std::fill_n(noise_box_y.get(), n, -1);

    remove_regions();
    N_Input_PRF = NInputPRF;
    Array = std::move(array);
    Boxes = std::move(boxes);
    NoisePixels = std::move(noise_pixels);
    NoiseBoxX = std::move(noise_box_x);
    NoiseBoxY = std::move(noise_box_y);
    SigmaArray.reset();
    haveSigma = 0;
}

void PRF_ARRAY::CreateSigmaArray(int n)
{
    ++samples_version_;
    if (!Array) {
        Stat.PrintErrorMessage(this, "PRF arrays have not been created", kModelCode | code::NO_PIXEL_MEMORY);
        return;
    }
    if (n != N_Input_PRF) {
        Stat.PrintErrorMessage(this, "number of PRF variance should be equal to the number of PRF images",
                               code::IMAGE_ALLOCATION | code::SIZE_MISMATCH);
        return;
    }
    auto sigma = allocate<std::unique_ptr<double[]>>(static_cast<std::size_t>(N_Input_PRF));
    if (!sigma) {
        Stat.PrintErrorMessage(this, "allocate failed for PRF_Array.SigmaArray", kModelCode | code::MALLOC_FAILED);
        return;
    }
    SigmaArray = std::move(sigma);
    haveSigma = 1;
}

void PRF_ARRAY::AddPRF(FitsInputImage* InPRF, int n_prf)
{
    ++samples_version_;
    if (!usable_slot(n_prf, false))
        return;
    float const* pixels = input_pixels(InPRF);
    if (!pixels)
        return;
    int const w = InPRF->getX();
    int const h = InPRF->getY();
    if (n_prf != 0 && (w != PRF_X || h != PRF_Y)) {
        Stat.PrintErrorMessage(this, "input PRF's of different sizes are not supported yet",
                               kModelCode | code::SIZE_MISMATCH);
        return;
    }
    auto prf = allocate<double>(area(w, h));
    if (!prf) {
        Stat.PrintErrorMessage(this, "allocate failed for PRF_Array.Array", kModelCode | code::MALLOC_FAILED);
        return;
    }
    std::copy(pixels, pixels + area(w, h), prf.get());
    double const sum = std::accumulate(prf.get(), prf.get() + area(w, h), 0.0);
    if (sum == 0.0 || !std::isfinite(sum)) {
        Stat.PrintErrorMessage(this, "PRF sum is zero or not finite", kModelCode | code::OUT_OF_RANGE);
        return;
    }
    if (n_prf == 0)
        setPRFSize(w, h);
    Array[n_prf] = std::move(prf);
}

void PRF_ARRAY::AddSigmaPRF(FitsInputImage* InSigmaPRF, int n_prf)
{
    ++samples_version_;
    if (!usable_slot(n_prf, true))
        return;
    float const* sigma = input_pixels(InSigmaPRF);
    if (!sigma)
        return;
    int const sx = InSigmaPRF->getX();
    int const sy = InSigmaPRF->getY();
    if (sx > PRF_X || sy > PRF_Y) {
        Stat.PrintErrorMessage(1, "input PRF Sigma is too big for the current configuration",
                               kModelCode | code::CANNOT_MATCH);
        return;
    }
    auto variance = allocate<double>(area(PRF_X, PRF_Y));
    if (!variance) {
        Stat.PrintErrorMessage(this, "allocate failed for PRF_Array.SigmaArray", kModelCode | code::MALLOC_FAILED);
        return;
    }
    // The sigma image centred in the PRF frame; samples it does not reach
    // stay 0.
    int const x0 = sx / 2 - PRF_X / 2;
    int const y0 = sy / 2 - PRF_Y / 2;
    for (int j = 0; j < PRF_Y; ++j) {
        int const y = y0 + j;
        for (int i = 0; i < PRF_X; ++i) {
            int const x = x0 + i;
            if (x >= 0 && x < sx && y >= 0 && y < sy) {
                // Squared in double: a sigma beyond 1.8e19 squares past the
                // largest float.
                double const s = sigma[sx * y + x];
                variance[PRF_X * j + i] = s * s;
            }
        }
    }
    // A variance that is not a number would make every chi-squared over it
    // one too.
    auto const finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(variance.get(), variance.get() + area(PRF_X, PRF_Y), finite)) {
        Stat.PrintErrorMessage(this, "PRF variance is not finite", kModelCode | code::OUT_OF_RANGE);
        return;
    }
    SigmaArray[n_prf] = std::move(variance);
}

void PRF_ARRAY::AddPSF(FitsInputImage* InPSF, int n_prf)
{
    ++samples_version_;
    if (!usable_slot(n_prf, false))
        return;
    float* psf = input_pixels(InPSF);
    if (!psf)
        return;
    int const rx = getRESCALE_X();
    int const ry = getRESCALE_Y();
    if (!usable_factors(rx, ry))
        return;
    int const w = InPSF->getX();
    int const h = InPSF->getY();
    if (w < rx || h < ry) {
        Stat.PrintErrorMessage(this, "PSF image is smaller than the resampling factor",
                               kModelCode | code::CANNOT_MATCH);
        return;
    }
    int const px = 2 * (w / 2 - rx / 2) + 1;
    int const py = 2 * (h / 2 - ry / 2) + 1;
    if (n_prf != 0 && (px != PRF_X || py != PRF_Y)) {
        Stat.PrintErrorMessage(1, "input PSF's of different sizes are not supported yet",
                               kModelCode | code::SIZE_MISMATCH);
        return;
    }
    std::size_t const n_pixels = area(w, h);
    float sum = 0.0f;
    for (std::size_t i = 0; i < n_pixels; ++i)
        sum += psf[i];
    if (sum == 0.0f || !std::isfinite(sum)) {
        Stat.PrintErrorMessage(this, "PSF sum is zero or not finite", kModelCode | code::OUT_OF_RANGE);
        return;
    }
    auto prf = allocate<double>(area(px, py));
    if (!prf) {
        Stat.PrintErrorMessage(this, "allocate failed for PRF_Array.Array", kModelCode | code::MALLOC_FAILED);
        return;
    }
    for (std::size_t i = 0; i < n_pixels; ++i)
        psf[i] /= sum;

    // Sample (c, r) is the flux of the image-pixel-sized box whose first PSF
    // column is x0 - c and first row y0 - r: the box-summed PSF rotated by
    // 180 degrees about its centre. With an even PSF side and an odd factor
    // the outermost boxes reach one pixel beyond the PSF, which counts as 0.
    int const x0 = w / 2 + px / 2 - rx / 2;
    int const y0 = h / 2 + py / 2 - ry / 2;
    for (int r = 0; r < py; ++r) {
        int const row_end = std::min(y0 - r + ry, h);
        for (int c = 0; c < px; ++c) {
            int const column_end = std::min(x0 - c + rx, w);
            double flux = 0.0;
            for (int row = y0 - r; row < row_end; ++row)
                for (int column = x0 - c; column < column_end; ++column)
                    flux += psf[row * w + column];
            prf[px * r + c] = flux;
        }
    }
    if (n_prf == 0)
        setPRFSize(px, py);
    Array[n_prf] = std::move(prf);
}

void PRF_ARRAY::AddBox(int n_prf, int prf_xsize, int prf_ysize, int prf_ox, int prf_oy)
{
    if (!usable_slot(n_prf, false))
        return;
    // The region's bounds, 0-based from the first column and row and
    // 1-based to the last, must be ints.
    auto const in_int = [](long long v) { return v >= INT_MIN && v <= INT_MAX; };
    long long const right = static_cast<long long>(prf_ox) + prf_xsize - 1;
    long long const top = static_cast<long long>(prf_oy) + prf_ysize - 1;
    if (!in_int(prf_ox - 1LL) || !in_int(prf_oy - 1LL) || !in_int(right) || !in_int(top)) {
        Stat.PrintErrorMessage(this, "PRF region is out of range", kModelCode | code::OUT_OF_RANGE);
        return;
    }
    Boxes[n_prf].add_box(prf_ox, static_cast<int>(right), prf_oy, static_cast<int>(top));
}

void PRF_ARRAY::setImageSize(int imageX, int imageY)
{
    if (N_Input_PRF >= 1)
        box::setImageSize(imageX, imageY);
}

void PRF_ARRAY::CheckCoverage()
{
    if (!Array || !box::ImageSizeSet)
        return;
    // A lookup reaches the detector less its last column and row: positions
    // beyond are pulled in short of them, and so is a position on them that
    // no region holds (prf_at). The regions are whole pixels, so all of that
    // is covered when one position of every cell between the regions' edges
    // is: the cell's lowest corner.
    std::vector<int> xs = {0}, ys = {0};
    for (int n = 0; n < N_Input_PRF; ++n)
        for (box const* b = Boxes[n].next_box; b; b = b->next_box) {
            xs.insert(xs.end(), {b->left, b->right});
            ys.insert(ys.end(), {b->bottom, b->top});
        }
    // The corners of the cells that lie on the detector short of its last
    // pixel (on a detector one pixel wide, that pixel).
    auto cells = [](std::vector<int>& edges, int size) {
        int const end = std::max(size - 1, 1);
        edges.erase(std::remove_if(edges.begin(), edges.end(), [end](int e) { return e < 0 || e >= end; }),
                    edges.end());
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    };
    cells(xs, box::ImageX);
    cells(ys, box::ImageY);
    for (int y : ys)
        for (int x : xs)
            if (prf_at(x, y) < 0) {
                ReportNoPRF(this, x, y);
                return;
            }
}

void PRF_ARRAY::ReportNoPRF(object* reporter, double localX, double localY)
{
    char position[80];
    std::snprintf(position, sizeof position, "(%g, %g)", localX, localY);
    Stat.PrintErrorMessage(reporter, "could not find a PRF at image position", position,
                           code::PIXEL_COPY_PRF_RENDER | code::NOT_FOUND);
}

int PRF_ARRAY::checkImageSize(int imageX, int imageY)
{
    if (N_Input_PRF < 1)
        return -1;
    return box::checkImageSize(imageX, imageY);
}

void PRF_ARRAY::Normalize()
{
    ++samples_version_;
    if (!usable_factors(iPRFPixelRatioX, iPRFPixelRatioY))
        return;
    // Without a radius every sample is admitted.
    double const radius = NORMALIZATION_RADIUS->set ? NORMALIZATION_RADIUS->value : std::hypot(PRF_X, PRF_Y);
    double const r2 = radius * radius;
    for (int n = 0; n < N_Input_PRF; ++n) {
        double* prf = loaded(n);
        if (!prf)
            continue;
        double sum = 0.0;
        for_each_one_phase_sample(prf, PRF_X, PRF_Y, iPRFPixelRatioX, iPRFPixelRatioY,
                                  [&](double sample, int x, int y) {
                                      double const dx = PRF_X * 0.5 - (x + 0.5);
                                      double const dy = PRF_Y * 0.5 - (y + 0.5);
                                      if (dx * dx + dy * dy < r2)
                                          sum += sample;
                                  });
        if (sum <= 0.0)
            continue;
        std::for_each(prf, prf + area(PRF_X, PRF_Y), [sum](double& v) { v /= sum; });
        // The variances describe the samples: divided with them, by the sum
        // squared. Left alone they would weigh the same PRF by the scale its
        // file happens to have (a PRF of unit total sum at factor 10 would
        // have its variances taken 10^4 times too small).
        if (double* variance = SigmaArray ? SigmaArray[n].get() : nullptr) {
            double const sum2 = sum * sum;
            std::for_each(variance, variance + area(PRF_X, PRF_Y), [sum2](double& v) { v /= sum2; });
        }
    }
}

void PRF_ARRAY::Reverse()
{
    ++samples_version_;
    // Sample (x, y) is element PRF_X * y + x; its 180-degree image is the
    // element at the same distance from the end.
    for (int n = 0; n < N_Input_PRF; ++n) {
        if (double* prf = loaded(n))
            std::reverse(prf, prf + area(PRF_X, PRF_Y));
    }
}

// ---- lookups ----

double* PRF_ARRAY::loaded(int n) const { return Array ? Array[n].get() : nullptr; }

int PRF_ARRAY::central_index() const { return PRF_X * (PRF_Y / 2) + PRF_X / 2; }

int PRF_ARRAY::prf_at(double localX, double localY) const
{
    int const n = region_holding(localX, localY);
    if (n >= 0 || !box::ImageSizeSet)
        return n;
    // A position on the far edge of the detector is the one point of its
    // last column (row) that the lookup does not pull in, as it pulls in the
    // points beyond: one that no region holds (a map that leaves the last
    // column out, as maps whose first region has origin 1 do) takes the PRF
    // of those points.
    auto pulled_in = [](double v, int size) { return v == size - 1 ? v * 0.999 : v; };
    double const x = pulled_in(localX, box::ImageX), y = pulled_in(localY, box::ImageY);
    return x == localX && y == localY ? -1 : region_holding(x, y);
}

int PRF_ARRAY::region_holding(double localX, double localY) const
{
    if (!Array)
        return -1;
    for (int n = 0; n < N_Input_PRF; ++n) {
        if (Array[n] && Boxes[n].inside_all(localX, localY))
            return n;
    }
    return -1;
}

double* PRF_ARRAY::getArray(double localX, double localY)
{
    int const n = prf_at(localX, localY);
    return n < 0 ? nullptr : Array[n].get();
}

double* PRF_ARRAY::getSigmaArray(double localX, double localY)
{
    if (!haveSigma)
        return nullptr;
    int const n = prf_at(localX, localY);
    return n < 0 ? nullptr : SigmaArray[n].get();
}

PRFSamples PRF_ARRAY::getSamples(double localX, double localY)
{
    PRFSamples found;
    int const n = prf_at(localX, localY);
    if (n < 0)
        return found;
    // Both copies' places exist before either is handed out: growing the
    // table later would move the first.
    std::size_t const slots = 2 * static_cast<std::size_t>(N_Input_PRF);
    if (phased_.size() < slots)
        phased_.resize(slots);
    found.prf = Array[n].get();
    found.prf_phased = phased(found.prf, n, false);
    if (haveSigma && SigmaArray[n]) {
        found.variance = SigmaArray[n].get();
        found.variance_phased = phased(found.variance, n, true);
    }
    return found;
}

PhasedSamples const* PRF_ARRAY::phased(double const* samples, int n, bool variance)
{
    int const RX = iPRFPixelRatioX, RY = iPRFPixelRatioY;
    if (!samples || RX < 1 || RY < 1 || PRF_X < 1 || PRF_Y < 1)
        return nullptr;
    PhasedSamples& p = phased_[2 * static_cast<std::size_t>(n) + (variance ? 1 : 0)];
    if (p.source == samples && p.version == samples_version_ && p.width == PRF_X && p.height == PRF_Y &&
        p.RX == RX && p.RY == RY)
        return &p;
    p.source = samples;
    p.version = samples_version_;
    p.width = PRF_X;
    p.height = PRF_Y;
    p.RX = RX;
    p.RY = RY;
    p.columns = (PRF_X - 1) / RX + 1;
    p.rows = (PRF_Y - 1) / RY + 1;
    p.samples.assign(static_cast<std::size_t>(RX) * RY * p.columns * p.rows, 0.0);
    for (int row = 0; row < PRF_Y; ++row)
        for (int col = 0; col < PRF_X; ++col)
            p.samples[p.index(col, row)] = samples[static_cast<std::size_t>(row) * PRF_X + col];
    return &p;
}

double PRF_ARRAY::getNoisePixels(double localX, double localY)
{
    int const n = prf_at(localX, localY);
    if (n < 0)
        return 1.0;
    if (NoisePixels[n] < 0.0)
        computeNoisePixels();
    return NoisePixels[n];
}

int PRF_ARRAY::getNoiseBoxX(double localX, double localY)
{
    int const n = prf_at(localX, localY);
    if (n < 0)
        return 1;
    if (NoiseBoxX[n] < 0)
        computeNoiseBoxX();
    return NoiseBoxX[n];
}

int PRF_ARRAY::getNoiseBoxY(double localX, double localY)
{
    int const n = prf_at(localX, localY);
    if (n < 0)
        return 1;
    if (NoiseBoxY[n] < 0)
        computeNoiseBoxY();
    return NoiseBoxY[n];
}

double PRF_ARRAY::getCentralPixel(double localX, double localY)
{
    int const n = prf_at(localX, localY);
    return n < 0 ? 1.0 : Array[n][central_index()];
}

// ---- noise figures ----

void PRF_ARRAY::computeNoisePixels()
{
    if (!Array || !usable_factors(iPRFPixelRatioX, iPRFPixelRatioY))
        return;
    for (int n = 0; n < N_Input_PRF; ++n) {
        double const* prf = loaded(n);
        if (!prf)
            continue;
        float sum = 0.0f;
        for_each_one_phase_sample(prf, PRF_X, PRF_Y, iPRFPixelRatioX, iPRFPixelRatioY,
                                  [&sum](double sample, int, int) { sum = static_cast<float>(sum + sample * sample); });
        // The noise of a flux fitted with the PRF over pixels of noise N is
        // N / sqrt(sum of the squared samples), the noise of its
        // noise-equivalent area; the inverse central sample, printed too, is
        // no noise figure.
        float const noise_figure = static_cast<float>(1.0 / std::sqrt(static_cast<double>(sum)));
        NoisePixels[n] = noise_figure;
        std::printf("Noise Pixels # %d = %f or %f\n", n, static_cast<double>(noise_figure), 1.0 / prf[central_index()]);
    }
    DOUBLE record(NoisePixels[0]);
    record.set_label("NoisePixels");
    std::strcpy(record.Key, "FWRNP000");
    Stat.InternalOutList.Add(&record, TYPE_CODE_DOUBLE);
}

void PRF_ARRAY::computeNoiseBoxX()
{
    if (!Array || !usable_factors(iPRFPixelRatioX, iPRFPixelRatioY))
        return;
    for (int n = 0; n < N_Input_PRF; ++n) {
        if (double const* prf = loaded(n))
            NoiseBoxX[n] = noise_box(prf, central_index(), 1, iPRFPixelRatioX, PRF_X);
    }
}

void PRF_ARRAY::computeNoiseBoxY()
{
    if (!Array || !usable_factors(iPRFPixelRatioX, iPRFPixelRatioY))
        return;
    for (int n = 0; n < N_Input_PRF; ++n) {
        if (double const* prf = loaded(n))
            NoiseBoxY[n] = noise_box(prf, central_index(), PRF_X, iPRFPixelRatioY, PRF_Y);
    }
}
