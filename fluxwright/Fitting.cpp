// The fitting engine: options, per-image tables and pixel selection.

#include "fluxwright_classes.h"
#include "pixel_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kMallocFailed = code::FITTING_POINT_SOURCES | code::MALLOC_FAILED;
constexpr int kNotPositive = code::FITTING_POINT_SOURCES | code::NOT_POSITIVE;
constexpr int kOutOfRange = code::FITTING_POINT_SOURCES | code::OUT_OF_RANGE;

// The lowest flux a source is fitted with, in units of the noise of its flux.
constexpr double kLowestFluxInNoise = 1.0e-3;

// Reads an element from the namelist text and then the command line.
template <class T>
void read_option(ListElement<T>& element)
{
    element.parse_namelist(object::Buffer);
    element.parse_commandline(object::Argc, object::Argv);
}

// A switch that is also a namelist integer: -flag on the command line sets
// it; otherwise the integer after the namelist label, when given.
int read_switch(object& owner, char const** labels)
{
    int flag = 0;
    owner.CheckCommandLineOption(&flag, labels[1]);
    if (flag == 0) {
        INTEGER from_namelist(labels);
        from_namelist.parse_namelist(object::Buffer);
        if (from_namelist.set)
            flag = from_namelist.value;
    }
    return flag;
}

// Reads one side of the fixed fit area: its value, 0 when it is not given
// (said with -v); a value below 1 ends the run.
int read_fit_area(object& owner, INTEGER& size, char const* not_given, char const* not_positive)
{
    read_option(size);
    if (!size.set) {
        object::Stat.PrintMessage(&owner, not_given);
        return 0;
    }
    if (size.value < 1)
        object::Stat.PrintErrorMessage(&owner, not_positive, kNotPositive);
    return size.value;
}

} // namespace

Fitting::Fitting(char const** FitXLabel, char const** FitYLabel, char const** MaxPSLabel,
                 char const** ChiThresholdLabel, char const** N_EdgeLabel, char const** RandomFitLabel,
                 char const** BackgroundFitLabel, char const** ChiOutlierThresholdLabel,
                 char const** MaxShiftXLabel, char const** MaxShiftYLabel)
    : object(),
      FITX(new (std::nothrow) INTEGER(FitXLabel)),
      FITY(new (std::nothrow) INTEGER(FitYLabel)),
      MAXSHIFT_X(new (std::nothrow) DOUBLE(MaxShiftXLabel)),
      MAXSHIFT_Y(new (std::nothrow) DOUBLE(MaxShiftYLabel)),
      N_EDGE(new (std::nothrow) INTEGER(N_EdgeLabel)),
      MAX_PS(new (std::nothrow) INTEGER(MaxPSLabel)),
      CHI_THRESHOLD(new (std::nothrow) DOUBLE(ChiThresholdLabel)),
      CHI_OUTLIER_THRESHOLD(new (std::nothrow) DOUBLE(ChiOutlierThresholdLabel)),
      DefaultMaxPS(2),
      DefaultChiThreshold(1.0),
      RandomFit(0),
      N_PS(0),
      N_dof(0),
      mpts(0),
      clampPS(0),
      best_chi2_perdof(0.0),
      return_value(0),
      n_chi2_called(0),
      Background(0.0),
      do_background_fitting(0),
      haveSigma(0),
      portion_used(0.0)
{
    if (!FITX || !FITY || !MAXSHIFT_X || !MAXSHIFT_Y || !N_EDGE || !MAX_PS || !CHI_THRESHOLD ||
        !CHI_OUTLIER_THRESHOLD)
        Stat.PrintErrorMessage(this, "memory allocation failed in Fitting constructor", kMallocFailed);
    RandomFit = read_switch(*this, RandomFitLabel);
    do_background_fitting = read_switch(*this, BackgroundFitLabel);
}

Fitting::~Fitting() = default;

void Fitting::Parse()
{
    FitX = read_fit_area(*this, *FITX, "fitting area x-size is not given", "fitting area x-size should be positive");
    FitY = read_fit_area(*this, *FITY, "fitting area y-size is not given", "fitting area y-size should be positive");
    read_option(*MAXSHIFT_X);
    MaxShift_X = MAXSHIFT_X->set ? MAXSHIFT_X->value : static_cast<double>(FitX);
    read_option(*MAXSHIFT_Y);
    MaxShift_Y = MAXSHIFT_Y->set ? MAXSHIFT_Y->value : static_cast<double>(FitY);

    read_option(*MAX_PS);
    if (!MAX_PS->set) {
        Stat.PrintMessage(this, "maximum number os PS's is not given, using the default", DefaultMaxPS);
        MAX_PS->set_value(&DefaultMaxPS);
    } else {
        Stat.PrintMessage(this, "maximum number of PS's", MAX_PS->value);
        if (MAX_PS->value < 1) {
            Stat.PrintErrorMessage(this, "maximum number os PS's is out of range", kOutOfRange);
            return;
        }
    }
    read_option(*CHI_THRESHOLD);
    if (!CHI_THRESHOLD->set) {
        Stat.PrintMessage(this, "a chi^2 threshold is not given, using the default",
                          static_cast<float>(DefaultChiThreshold));
        CHI_THRESHOLD->set_value(&DefaultChiThreshold);
    } else {
        Stat.PrintMessage(this, "a threshold for chi^2", static_cast<float>(CHI_THRESHOLD->value));
        if (CHI_THRESHOLD->value < 0.0) {
            Stat.PrintErrorMessage(this, "a chi^2 threshold is out of range", kOutOfRange);
            return;
        }
    }
    read_option(*CHI_OUTLIER_THRESHOLD);
    if (CHI_OUTLIER_THRESHOLD->set) {
        Stat.PrintMessage(this, "an outlier threshold for chi^2", static_cast<float>(CHI_OUTLIER_THRESHOLD->value));
        if (CHI_OUTLIER_THRESHOLD->value < 1.0) {
            Stat.PrintErrorMessage(this, "a chi^2 outlier threshold is out of range", kOutOfRange);
            return;
        }
    }
    N_Edge = 0;
    read_option(*N_EDGE);
    if (!N_EDGE->set) {
        Stat.PrintMessage(this, "N_Edge is not given , using the default", 0);
        N_EDGE->set_value(&N_Edge);
    } else {
        N_Edge = N_EDGE->value;
        Stat.PrintMessage(this, "the N_Edge is set at ", N_Edge);
        if (N_Edge > 1000)
            Stat.PrintErrorMessage(this, "N_Edge is way too big", kOutOfRange);
    }
}

void Fitting::CheckFitAreaWithinPRF(PRF_ARRAY const& prf)
{
    // A source may move only as far as its fit box stays within the PRF's
    // reach ((PRF samples - 2) / samples per pixel): a fixed box as large
    // leaves no position to start a fit from.
    struct Side {
        int size;
        int samples;
        double inverse_ratio;
        char const* option;
    } const sides[] = {
        {FitX, prf.PRF_X, prf.InversePRFPixelRatioX, "Fitting_Area_X (-fitx)"},
        {FitY, prf.PRF_Y, prf.InversePRFPixelRatioY, "Fitting_Area_Y (-fity)"},
    };
    for (Side const& side : sides) {
        if (side.size < 1)
            continue; // boxes from the detection table are kept within the PRF
        double const reach = (side.samples - 2) * side.inverse_ratio;
        if (side.size < reach)
            continue;
        double const largest = std::ceil(reach) - 1;
        char text[200];
        std::snprintf(text, sizeof text, "%s is %d pixels, at most %.0f for a PRF of %d samples at %g per pixel",
                      side.option, side.size, largest, side.samples, 1.0 / side.inverse_ratio);
        Stat.PrintErrorMessage(this, "fitting area reaches beyond the PRF:", text, kOutOfRange);
        return;
    }
}

void Fitting::AddParameterToOutputList(OutputList* list)
{
    list->Add(FITX.get(), TYPE_CODE_INT);
    list->Add(FITY.get(), TYPE_CODE_INT);
    if (USER_INPUT) {
        list->Add(MAXSHIFT_X.get(), TYPE_CODE_DOUBLE);
        list->Add(MAXSHIFT_Y.get(), TYPE_CODE_DOUBLE);
    }
    list->Add(MAX_PS.get(), TYPE_CODE_INT);
    list->Add(CHI_THRESHOLD.get(), TYPE_CODE_DOUBLE);
    list->Add(CHI_OUTLIER_THRESHOLD.get(), TYPE_CODE_DOUBLE);
    list->Add(N_EDGE.get(), TYPE_CODE_INT);
}

void Fitting::AddParameterToOutputList() { AddParameterToOutputList(&Stat.InternalOutList); }

int Fitting::getX() const { return FITX->set ? FITX->value : 0; }

int Fitting::getY() const { return FITY->set ? FITY->value : 0; }

void Fitting::Create(int have_variance)
{
    data_sums_valid_ = false;
    FitArea.reset(new (std::nothrow) int[static_cast<std::size_t>(MAX_N_Images > 0 ? MAX_N_Images : 1)]());
    if (!FitArea || !Images.Create(MAX_N_Images))
        Stat.PrintErrorMessage(this, "allocate failed for fitting images", kMallocFailed);
    if (!Sigmas.Create(MAX_N_Images))
        Stat.PrintErrorMessage(this, "allocate failed for fitting sigmas", kMallocFailed);
    if (!Fit.Create(MAX_N_Images))
        Stat.PrintErrorMessage(this, "allocate failed for fitting fits", kMallocFailed);
    haveSigma = have_variance;
    if (haveSigma && !PRFSigma.Create(MAX_N_Images))
        Stat.PrintErrorMessage(this, "allocate failed for fitting PRFSigma", kMallocFailed);
}

void Fitting::Allocate(int n_image)
{
    data_sums_valid_ = false;
    int const n = FitArea[n_image];
    if (!Images.Allocate(n_image, n))
        Stat.PrintErrorMessage(this, "allocate failed for fitting images", kMallocFailed);
    if (!Sigmas.Allocate(n_image, n))
        Stat.PrintErrorMessage(this, "allocate failed for fitting sigmas", kMallocFailed);
    if (!Fit.Allocate(n_image, n))
        Stat.PrintErrorMessage(this, "allocate failed for fitting fits", kMallocFailed);
    if (PRFSigma && !PRFSigma.Allocate(n_image, n))
        Stat.PrintErrorMessage(this, "allocate failed for fitting PRFSigma", kMallocFailed);
}

// ---- pixel selection ----

namespace {

// The fit box of a source in one image: first column and row, size.
struct FitBox {
    long long ix1, iy1;
    int columns, rows;
};

FitBox fit_box(PointSource const& S, int n_image)
{
    double const localX = std::floor(S.LocalPS[n_image].X);
    double const localY = std::floor(S.LocalPS[n_image].Y);
    // Far outside any image the box selects nothing; keep the numbers small.
    auto first = [](double local, int size) {
        double const v = std::floor(local + 0.5 - size / 2.0);
        return static_cast<long long>(std::max(-1.0e12, std::min(1.0e12, std::isnan(v) ? -1.0e12 : v)));
    };
    return {first(localX, S.fitX), first(localY, S.fitY), S.fitX, S.fitY};
}

// A pixel counts when it lies in the image, its uncertainty is positive with
// a square that does not underflow to 0, and data and uncertainty are finite.
bool usable(float data, float sigma)
{
    return sigma > 0.0f && std::isfinite(sigma) && sigma * sigma > 0.0f && std::isfinite(data);
}

// The central PRF sample under a source (its flux guess divides by it); 0
// when the PRF model holds no PRF there.
double central_prf_value(PointSource const& S, int n_image)
{
    PRF_ARRAY& prf = *PointSource::PRF_Array;
    double const x = S.LocalPS[n_image].X, y = S.LocalPS[n_image].Y;
    double const* P = prf.getArray(x, y);
    if (!P)
        return 0.0;
    double const u = std::trunc(prf.PRF_X * 0.5 - prf.iPRFPixelRatioX * (x - S.Array_border->CenterX[n_image]));
    double const v = std::trunc(prf.PRF_Y * 0.5 - prf.iPRFPixelRatioY * (y - S.Array_border->CenterY[n_image]));
    if (!(u >= 0 && u < prf.PRF_X && v >= 0 && v < prf.PRF_Y))
        return 0.0;
    return P[static_cast<std::size_t>(v) * prf.PRF_X + static_cast<std::size_t>(u)];
}

} // namespace

int Fitting::CopyData(FitsImage* image, FitsImage* sigma, PointSource* chain, int n_image)
{
    if (n_image == 0) {
        N_dof = 0;
        image_kept_.assign(static_cast<std::size_t>(MAX_N_Images > 0 ? MAX_N_Images : 1), 0);
    }
    int const W = image->getX(), H = image->getY();
    float const* data = image->fData;
    float const* noise = sigma->fData;
    if (!data || !noise)
        return 0; // both are read as float images; anything else gives no pixel

    // The bounding rectangle of the boxes inside the image: a pixel's list
    // position is kept in a table over it, so that finding whether a pixel
    // is listed takes one look-up.
    long long bx1 = W, by1 = H, bx2 = -1, by2 = -1;
    for (PointSource* S = chain; S; S = S->next) {
        FitBox const b = fit_box(*S, n_image);
        bx1 = std::min(bx1, std::max(0LL, b.ix1));
        by1 = std::min(by1, std::max(0LL, b.iy1));
        bx2 = std::max(bx2, std::min<long long>(W - 1, b.ix1 + b.columns - 1));
        by2 = std::max(by2, std::min<long long>(H - 1, b.iy1 + b.rows - 1));
    }
    long long const bw = bx2 >= bx1 ? bx2 - bx1 + 1 : 0;
    long long const bh = by2 >= by1 ? by2 - by1 + 1 : 0;
    pixel_slot.assign(static_cast<std::size_t>(bw * bh), -1);
    pixel_list.clear();
    auto slot = [&](long long q, long long r) -> int& {
        return pixel_slot[static_cast<std::size_t>((r - by1) * bw + (q - bx1))];
    };

    for (PointSource* S = chain; S; S = S->next) {
        FitBox const b = fit_box(*S, n_image);
        double const localX = std::floor(S->LocalPS[n_image].X);
        double const localY = std::floor(S->LocalPS[n_image].Y);
        double const central = central_prf_value(*S, n_image);
        double flux = 0.0, flux_best = 0.0;
        bool igotit = false;
        for (long long r = b.iy1; r < b.iy1 + b.rows; ++r) {
            for (long long q = b.ix1; q < b.ix1 + b.columns; ++q) {
                if (q < 0 || q >= W || r < 0 || r >= H)
                    continue;
                std::size_t const p = static_cast<std::size_t>(r) * W + static_cast<std::size_t>(q);
                if (!usable(data[p], noise[p]))
                    continue;
                if (q == localX && r == localY && data[p] > 0 && central > 0) {
                    flux = data[p] / central;
                    S->N_Images_On += 1;
                }
                if (data[p] > flux_best) {
                    flux_best = data[p];
                    if (!igotit) {
                        S->N_None_On += 1;
                        igotit = true;
                    }
                }
                int& listed = slot(q, r);
                if (listed < 0) {
                    listed = static_cast<int>(pixel_list.size());
                    pixel_list.push_back(static_cast<int>(p));
                }
            }
        }
        S->Flux += flux;
        S->Flux_None_On += flux_best;
    }

    int const n = static_cast<int>(pixel_list.size());
    if (n > 0) {
        for (PointSource* S = chain; S; S = S->next) {
            FitBox const b = fit_box(*S, n_image);
            int* map = S->PS2FitMap[n_image];
            int k = 0;
            for (long long r = b.iy1; r < b.iy1 + b.rows; ++r)
                for (long long q = b.ix1; q < b.ix1 + b.columns; ++q, ++k)
                    map[k] = (q < 0 || q >= W || r < 0 || r >= H) ? -1 : slot(q, r);
        }
        FitArea[n_image] = n;
        Allocate(n_image);
        for (int k = 0; k < n; ++k) {
            int const p = pixel_list[static_cast<std::size_t>(k)];
            Sigmas[n_image][k] = static_cast<double>(noise[p] * noise[p]);
            Images[n_image][k] = static_cast<double>(data[p]);
        }
    }
    if (Stat.I_Debug) {
        char const* image_name = image->FileName ? image->FileName->value : "";
        char const* sigma_name = sigma->FileName ? sigma->FileName->value : "";
        std::printf("%s: image %s with sigma %s has %d useful pixels\n", "FLUXWRIGHT", image_name, sigma_name, n);
        std::fflush(stdout);
    }
    N_dof += n;
    return n;
}

// ---- chi-squared and flux solutions ----

FitVariance Fitting::variances(int i) const { return {Sigmas[i], haveSigma ? PRFSigma[i] : nullptr}; }

double Fitting::weight(int i, int k) const { return variances(i)[k]; }

namespace {

// Adds each image's values of a source's box pixels (its model or its
// variance) to the fit pixels that they map to.
void add_mapped(PointSource const& S, RowTable<double> const& values, RaggedRows const& sums)
{
    int const box = S.fitX * S.fitY;
    for (int i = 0; i < N_Images; ++i) {
        int const* map = S.PS2FitMap[i];
        double const* value = values[i];
        double* sum = sums[i];
        for (int j = 0; j < box; ++j)
            if (map[j] >= 0)
                sum[map[j]] += value[j];
    }
}

} // namespace

void Fitting::Add_PStoFit(PointSource& S) { add_mapped(S, S.PSImage, Fit); }

void Fitting::Add_Sigma(PointSource& S) { add_mapped(S, S.PRFSigma, PRFSigma); }

void Fitting::Add_Background()
{
    for (int i = 0; i < N_Images; ++i) {
        double* model = Fit[i];
        for (int k = 0; k < FitArea[i]; ++k)
            model[k] += Background;
    }
}

namespace {

// A chi-squared from a closed form, in which rounding can leave a little
// below 0 what is a sum of squares: 0 then. Not a number stays so.
double non_negative(double chi2) { return chi2 < 0 ? 0.0 : chi2; }

void clear_rows(RaggedRows& rows, int const* lengths)
{
    for (int i = 0; i < N_Images; ++i)
        std::fill(rows[i], rows[i] + lengths[i], 0.0);
}

} // namespace

template <class SourceAt>
void Fitting::build_model_of(SourceAt source)
{
    clear_rows(Fit, FitArea.get());
    for (int l = 0; l < N_PS; ++l)
        Add_PStoFit(source(l));
    if (haveSigma) {
        clear_rows(PRFSigma, FitArea.get());
        for (int l = 0; l < N_PS; ++l)
            Add_Sigma(source(l));
    }
    if (do_background_fitting)
        Add_Background();
}

void Fitting::build_model(PointSource* vertex)
{
    build_model_of([vertex](int l) -> PointSource& { return vertex[l]; });
}

namespace {

// Adds to *sum the chi-squared terms of one image of a source alone: data,
// variances and n fit pixels; its model values and map over a box of `box`
// pixels. The model of a fit pixel is what the model of the fit pixels would
// hold: cleared, the source's value added, then the background (when
// fitted). False, with *sum unchanged, unless the mapped box pixels are the
// fit pixels one to one and in their order.
bool add_single_source_terms(int const* map, double const* value, double const* data, double const* variance,
                             int box, int n, bool fit_background, double background, double* sum)
{
    using pixel_kernels::kBlock;
    double s = *sum;
    if (n == box) {
        // Every box pixel is a fit pixel (the common case): the map must be
        // the identity.
        if (!pixel_kernels::is_identity(map, box))
            return false;
        s = pixel_kernels::add_chi2_terms(box, value, data, variance, fit_background, background, s);
    } else {
        // Some box pixels are left out: the values of the others are
        // gathered a block at a time, which then lines up with its fit
        // pixels, and summed in the same order.
        double gathered[kBlock];
        int first = 0; // the fit pixel of gathered[0]
        int next = 0;  // the fit pixel that the next mapped box pixel must be
        for (int j = 0; j < box; ++j) {
            int const k = map[j];
            if (k < 0)
                continue;
            if (k != next)
                return false;
            gathered[next++ - first] = value[j];
            if (next - first == kBlock || next == n) {
                s = pixel_kernels::add_chi2_terms(next - first, gathered, data + first, variance + first,
                                                  fit_background, background, s);
                first = next;
            }
        }
        if (next != n)
            return false;
    }
    *sum = s;
    return true;
}

} // namespace

bool Fitting::single_source_chi2(PointSource const& S, double* chi2) const
{
    int const box = S.fitX * S.fitY;
    bool const fit_background = do_background_fitting != 0;
    double sum = 0.0;
    for (int i = 0; i < N_Images; ++i)
        if (!add_single_source_terms(S.PS2FitMap[i], S.PSImage[i], Images[i], Sigmas[i], box, FitArea[i],
                                     fit_background, Background, &sum))
            return false;
    *chi2 = sum;
    return true;
}

double Fitting::ComputeChi2(PointSource* vertex)
{
    ++n_chi2_called;
    double chi2 = 0.0;
    if (N_PS == 1 && !haveSigma && single_source_chi2(vertex[0], &chi2))
        return chi2;
    build_model(vertex);
    chi2 = 0.0;
    for (int i = 0; i < N_Images; ++i) {
        double const* data = Images[i];
        double const* model = Fit[i];
        FitVariance const w = variances(i);
        chi2 = pixel_kernels::add_model_chi2_terms(FitArea[i], data, model, w.data, w.model, chi2);
    }
    return chi2;
}

void Fitting::Compute_dchi2_dflux(PointSource* vertex, double* dchi2_dflux)
{
    build_model(vertex);
    for (int l = 0; l < N_PS; ++l) {
        PointSource& S = vertex[l];
        int const box = S.fitX * S.fitY;
        double sum = 0.0;
        for (int i = 0; i < N_Images; ++i) {
            int const* map = S.PS2FitMap[i];
            double const* value = S.PSImage[i];
            double const* data = Images[i];
            double const* model = Fit[i];
            FitVariance const w = variances(i);
            for (int j = 0; j < box; ++j) {
                int const k = map[j];
                if (k >= 0)
                    sum += -2 * (data[k] - model[k]) * value[j] / w[k];
            }
        }
        dchi2_dflux[l] = sum;
    }
}

namespace {

using pixel_kernels::SourceSums;

// Adds to *s the flux solution's sums over the mapped box pixels of one image
// of a source: its model `value` over the box, the data, the other sources'
// model (null for none) and the variances of the fit pixels.
void add_image_source_sums(int const* map, int box, double const* value, double const* data, double const* others,
                           FitVariance const& w, bool fit_background, SourceSums* s)
{
    using pixel_kernels::kBlock;
    if (!w.model && pixel_kernels::is_identity(map, box)) {
        // The box pixels are the fit pixels in order (the common case).
        pixel_kernels::add_flux_sums(box, value, data, others, w.data, fit_background, s);
        return;
    }
    // Otherwise the model, residual and variance of each box pixel that is a
    // fit pixel are gathered in box order, a block at a time, and added as
    // above.
    double P[kBlock], R[kBlock], W[kBlock];
    int m = 0;
    for (int j = 0; j < box; ++j) {
        int const k = map[j];
        if (k < 0)
            continue;
        P[m] = value[j];
        R[m] = others ? data[k] - others[k] : data[k];
        W[m] = w[k];
        if (++m == kBlock) {
            pixel_kernels::add_flux_sums(m, P, R, nullptr, W, fit_background, s);
            m = 0;
        }
    }
    pixel_kernels::add_flux_sums(m, P, R, nullptr, W, fit_background, s);
}

// Adds the terms of the residual sums of one image; R/w and 1/w only when
// asked for (the background solution needs them).
template <class Residual>
void add_residual_sums(Residual residual, FitVariance const& w, int n, bool all, ResidualSums* sums)
{
    for (int k = 0; k < n; ++k) {
        double const R = residual(k);
        sums->S_2 += R * R / w[k];
        if (all) {
            sums->I_2 += 1 / w[k];
            sums->SI += R / w[k];
        }
    }
}

} // namespace

ResidualSums Fitting::data_sums()
{
    if (!data_sums_valid_ || data_sums_images_ != N_Images) {
        data_sums_ = ResidualSums();
        for (int i = 0; i < N_Images; ++i) {
            double const* data = Images[i];
            // The data less a model of 0.
            add_residual_sums([data](int k) { return data[k] - 0.0; }, variances(i), FitArea[i], true,
                              &data_sums_);
        }
        data_sums_valid_ = true;
        data_sums_images_ = N_Images;
    }
    return data_sums_;
}

void Fitting::direct_calculation(PointSource* vertex, double* chi2old)
{
    PointSource& S = vertex[clampPS];
    int const box = S.fitX * S.fitY;
    bool const debug = Stat.I_Debug && Stat.I_Verbose;
    bool const background = do_background_fitting != 0;

    // Data less the other sources. A source alone without PRF variances
    // leaves the data themselves, the same at every vertex: their sums over
    // the fit pixels are made once per set of fit pixels.
    bool const alone = N_PS == 1 && !haveSigma;
    if (!alone) {
        clear_rows(Fit, FitArea.get());
        for (int l = 0; l < N_PS; ++l)
            if (l != clampPS)
                Add_PStoFit(vertex[l]);
        if (haveSigma) {
            clear_rows(PRFSigma, FitArea.get());
            for (int l = 0; l < N_PS; ++l)
                Add_Sigma(vertex[l]);
        }
    }

    SourceSums s;
    ResidualSums r;
    for (int i = 0; i < N_Images; ++i)
        add_image_source_sums(S.PS2FitMap[i], box, S.PSImage[i], Images[i], alone ? nullptr : Fit[i], variances(i),
                              background, &s);
    if (alone) {
        r = data_sums();
    } else {
        for (int i = 0; i < N_Images; ++i) {
            double const* data = Images[i];
            double const* others = Fit[i];
            add_residual_sums([data, others](int k) { return data[k] - others[k]; }, variances(i), FitArea[i],
                              background, &r);
        }
    }

    if (!background) {
        double const cross_product = s.SH1, psf_norm = s.H1_2, data_norm = r.S_2;
        if (!(psf_norm > 0))
            return;
        double a = cross_product / psf_norm;
        if (!(cross_product > 0) && !lowest_flux_factor(S, psf_norm, &a))
            return;
        S.ChangeFlux(0, a);
        // The chi-squared of the data less a times the source's model.
        double const c = cross_product > 0 ? non_negative(data_norm - cross_product * cross_product / psf_norm)
                                           : non_negative(data_norm - 2 * a * cross_product + a * a * psf_norm);
        S.RefluxImage(1);
        if (debug) {
            double const f = ComputeChi2(vertex);
            if (std::fabs(f - c) / (f + c) > 0.001) {
                std::printf("%f \n", c / N_dof - f / N_dof);
                std::printf("boo-boo\n");
            }
        }
        if (*chi2old >= c)
            *chi2old = c;
        else
            S.UndoFluxChange(1);
        return;
    }

    double const c0 = debug ? r.S_2 - 2 * (Background * r.SI + s.SH1 - Background * s.H1I) + s.H1_2 +
                                  Background * Background * r.I_2
                            : 0.0;
    double const Det = r.I_2 * s.H1_2 - s.H1I * s.H1I;
    double a = (r.I_2 * s.SH1 - r.SI * s.H1I) / Det;
    double b = (s.H1_2 * r.SI - s.H1I * s.SH1) / Det;
    if (!(Det != 0))
        return;
    if (!(a > 0)) {
        // The lowest flux instead, with the background that best goes
        // with it.
        if (!(r.I_2 > 0) || !lowest_flux_factor(S, s.H1_2, &a))
            return;
        b = (r.SI - a * s.H1I) / r.I_2;
    }
    double const backup_background = Background;
    Background = b;
    if (debug && (b < -1.0e20 || b > 1.0e20))
        DebugPause();
    S.ChangeFlux(0, a);
    S.RefluxImage(1);
    double const c = non_negative(r.S_2 - 2 * (b * r.SI + a * s.SH1 - b * a * s.H1I) + a * a * s.H1_2 + b * b * r.I_2);
    if (debug) {
        double const f = ComputeChi2(vertex);
        if (c0 - f < -0.0001) {
            std::printf("ouch!!!  %f %f\n", c0, f);
            return;
        }
        if (std::fabs(f - c) / (f + c) > 0.001)
            std::printf("oops!!!\n");
    }
    // Any solution that lowers the chi-squared is kept, however large the
    // chi-squared (many pixels, a bright star, uncertainties given too
    // small), as for the flux alone.
    if (*chi2old >= c) {
        *chi2old = c;
    } else {
        S.UndoFluxChange(1);
        Background = backup_background;
    }
}

// The linear solution of a source's flux is not positive: the data hold less
// of it than none at all. Its flux does not go to 0 or below (from 0 no
// factor could bring it back, and beside it the background could no longer
// be solved); it goes down to kLowestFluxInNoise times the noise of its flux
// (sigma = flux / sqrt(psf_norm), psf_norm = sum P^2/w of its model P), a
// flux that adds about kLowestFluxInNoise^2 to the chi-squared. *factor is
// the factor on the flux that makes it so; false when the flux is that low
// already.
bool Fitting::lowest_flux_factor(PointSource const& S, double psf_norm, double* factor)
{
    double const a = kLowestFluxInNoise / std::sqrt(psf_norm);
    if (!(a < 1.0) || !(S.Flux > 0))
        return false;
    *factor = a;
    return true;
}

// ---- minimisation and active deblending ----

int ChainLength(PointSource const* chain)
{
    int n = 0;
    for (PointSource const* s = chain; s; s = s->next)
        ++n;
    return n;
}

namespace {

PointSource* chain_at(PointSource* chain, int index)
{
    PointSource* s = chain;
    for (int k = 0; k < index && s; ++k)
        s = s->next;
    return s;
}

PointSource* chain_last(PointSource* chain)
{
    PointSource* s = chain;
    while (s->next)
        s = s->next;
    return s;
}

} // namespace

void Fitting::release_vertices(PointSource** vertices, int made)
{
    for (int i = 0; i < made; ++i)
        delete[] vertices[i];
}

bool Fitting::make_start_vertices(PointSource* chain, PointSource** vertices, double* chi2, int active_deblend_index,
                                  int* made)
{
    for (int i = 0; i < mpts; ++i) {
        vertices[i] = new (std::nothrow) PointSource[static_cast<std::size_t>(N_PS)];
        if (!vertices[i])
            Stat.PrintErrorMessage(this, "allocate failed for p[i]", kMallocFailed);
        *made = i + 1;
        PointSource* source = chain;
        for (int j = 0; j < N_PS; ++j, source = source->next) {
            if (vertices[i][j].DitherInitialize(*source, j == active_deblend_index))
                return false;
            vertices[i][j].ComputeImage(0);
        }
        chi2[i] = ComputeChi2(vertices[i]);
    }
    return true;
}

Fitting::PassOutcome Fitting::judge_pass(int pass, double chi2_per_dof, double limit, int max_ps)
{
    if (fit_status::reached_threshold(return_value))
        return PassOutcome::Done;
    if (pass > 1 && !(chi2_per_dof < limit))
        return PassOutcome::Rejected;
    if (N_dof < 4) {
        return_value = fit_status::NO_DEGREES_OF_FREEDOM;
        return PassOutcome::Done;
    }
    return N_PS >= max_ps ? PassOutcome::Done : PassOutcome::Continue;
}

void Fitting::adopt_vertex(PointSource* chain, PointSource* vertex)
{
    chain->DeleteTheTrail();
    chain->DeAllocate();
    chain->Initialize(vertex[0]);
    PointSource* tail = chain;
    for (int k = 1; k < N_PS; ++k) {
        tail->next = new (std::nothrow) PointSource(vertex[k]);
        if (!tail->next)
            Stat.PrintErrorMessage(this, "allocate failed for NewPS", kMallocFailed);
        tail = tail->next;
        // Every source keeps its count of rejected images, as the first does.
        tail->N_Bad_Images = vertex[k].N_Bad_Images;
    }
}

int Fitting::add_companion(PointSource* chain, PointSource* vertex)
{
    std::unique_ptr<int[]> order(new (std::nothrow) int[static_cast<std::size_t>(N_PS)]());
    if (!order)
        Stat.PrintErrorMessage(this, "allocate failed for order", kMallocFailed);
    chain->Order(order.get());
    int const split = order[N_PS - 1];
    PointSource* companion = new (std::nothrow) PointSource(vertex[split]);
    if (!companion)
        Stat.PrintErrorMessage(this, "allocate failed for NewPS", kMallocFailed);
    companion->SetActiveDeblending();
    chain_last(chain)->next = companion;
    chain_at(chain, split)->SetActiveDeblending();
    return split;
}

void Fitting::drop_companion(PointSource* chain, int split)
{
    chain_at(chain, split)->UnsetActiveDeblending();
    PointSource* before_last = chain_at(chain, N_PS - 2);
    delete before_last->next;
    before_last->next = nullptr;
}

void Fitting::Minimize(PointSource* chain, double chi2_improvement)
{
    srand48(RandomFit ? static_cast<long>(clock()) : 2349748);
    int active_deblend_index = -1;
    double const chi2_threshold = CHI_THRESHOLD->value;
    int const max_ps = MAX_PS->value;
    double previous_chi2_per_dof = 0.0;
    n_chi2_called = 0;
    // Every detection starts from no background, as the first one does: one
    // left by the detection before would make each result depend on the
    // order of the detections, and stay in place wherever no background is
    // solved.
    Background = 0.0;
    if (do_background_fitting)
        N_dof -= 1;

    for (int pass = 1;; ++pass) {
        N_PS = ChainLength(chain);
        clampPS = N_PS - 1;
        mpts = 2 * N_PS + 1;
        N_dof -= 3;
        double const background_before = Background; // that of the chain of the pass before
        double const portion_before = portion_used;   // and its model's share on fit pixels
        if (N_dof < 1) {
            return_value = fit_status::NO_DEGREES_OF_FREEDOM;
            if (pass == 1)
                best_chi2_perdof = kFailedChi2PerDof;
            return;
        }

        std::unique_ptr<PointSource*[]> vertices(new (std::nothrow) PointSource*[static_cast<std::size_t>(mpts)]());
        if (!vertices)
            Stat.PrintErrorMessage(this, "allocate failed for PS", kMallocFailed);
        std::unique_ptr<double[]> chi2(new (std::nothrow) double[static_cast<std::size_t>(mpts)]());
        if (!chi2)
            Stat.PrintErrorMessage(this, "allocate failed for chi2", kMallocFailed);

        // Every vertex is a dithered copy of the chain.
        int made = 0;
        if (!make_start_vertices(chain, vertices.get(), chi2.get(), active_deblend_index, &made)) {
            return_value = fit_status::NO_VALID_START;
            best_chi2_perdof = kFailedChi2PerDof;
            release_vertices(vertices.get(), made);
            return;
        }

        return_value = Simplex(vertices.get(), chi2.get());

        double const limit = ((chi2_threshold + previous_chi2_per_dof) / 2) / chi2_improvement;
        PassOutcome const outcome = judge_pass(pass, chi2[0] / N_dof, limit, max_ps);
        if (outcome == PassOutcome::Rejected) {
            // Back to the chain of the previous pass, its background and the
            // share of its model on fit pixels.
            N_dof += 3;
            chi2[0] = N_dof * previous_chi2_per_dof;
            Background = background_before;
            portion_used = portion_before;
            drop_companion(chain, active_deblend_index);
        } else {
            adopt_vertex(chain, vertices[0]);
        }
        if (outcome == PassOutcome::Continue) {
            active_deblend_index = add_companion(chain, vertices[0]);
            previous_chi2_per_dof = chi2[0] / N_dof;
        }

        best_chi2_perdof = chi2[0] / N_dof;
        release_vertices(vertices.get(), made);
        if (outcome == PassOutcome::Continue)
            ++N_PS;
        else if (outcome == PassOutcome::Rejected)
            --N_PS;
        if (outcome != PassOutcome::Continue)
            return;
    }
}

// ---- simplex ----

void GetCenter(TwoDPoint* Center, PointSource** vertices, int N_PS, int mpts)
{
    for (int j = 0; j < N_PS; ++j) {
        Center[j] = 0.0;
        for (int i = 0; i < mpts; ++i)
            Center[j] += vertices[i][j].GlobalPS;
        Center[j] /= mpts;
    }
}

void Swap(double* a, double* b) { std::swap(*a, *b); }

void Swap(PointSource& a, PointSource& b)
{
    std::swap(a.GlobalPS, b.GlobalPS);
    std::swap(a.Flux, b.Flux);
    std::swap(a.chi2, b.chi2);
    std::swap(a.N_Bad_Images, b.N_Bad_Images);
    // The rejected-image marks go with the count they belong to.
    a.PS2FitMap.Swap(b.PS2FitMap);
}

namespace {

// Relative difference of two chi-squared values; 0 when both are 0.
double relative_change(double numerator, double denominator)
{
    return (numerator == 0 && denominator == 0) ? 0.0 : 2 * numerator / denominator;
}

// Decides when a simplex that has converged before reaching the chi-squared
// threshold starts again around its best vertex.
//
// Every accepted move goes through the centroid of all the vertices, the
// moving one included, and so makes the simplex smaller: a simplex that
// starts a few of its sizes from the minimum can shrink to a point short of
// it and meet its tolerance there, far from the minimum at the precision of
// the data. And vertices that have come to lie on one line can only move
// along it, round in circles, never lowering the best value nor meeting the
// tolerance: such a simplex counts as converged after kStalledIterations per
// vertex without a lower best value. A converged simplex starts again until
// a start lowers the best value by less than the tolerance, or after
// kMaxRestarts starts (a fit creeping along a shallow valley would otherwise
// go on to the evaluation limit).
class RestartRule {
public:
    // Notes the best chi-squared of an iteration.
    void observe(double best)
    {
        if (best < lowest_) {
            lowest_ = best;
            stalled_ = 0;
        } else {
            ++stalled_;
        }
    }
    bool stalled(int mpts) const { return stalled_ >= kStalledIterations * mpts; }
    // True when a simplex that converged at this best value should start again.
    bool worth_it(double best) const
    {
        if (restarts_ == 0)
            return true;
        return restarts_ < kMaxRestarts && relative_change(converged_at_ - best, converged_at_ + best) >= MINIMIZE_FTOL;
    }
    // Notes a start made at this best value.
    void made(double best)
    {
        converged_at_ = best;
        ++restarts_;
        stalled_ = 0;
    }

private:
    static constexpr int kStalledIterations = 100;
    static constexpr int kMaxRestarts = 10;
    double lowest_ = HUGE_VAL;
    double converged_at_ = 0.0;
    int stalled_ = 0;
    int restarts_ = 0;
};

} // namespace

void Fitting::size_scratch()
{
    std::size_t const sources = static_cast<std::size_t>(N_PS > 0 ? N_PS : 1);
    if (dchi2_scratch.size() < sources)
        dchi2_scratch.resize(sources);
    if (position_scratch.size() < sources)
        position_scratch.resize(sources);
    std::size_t const vertices = static_cast<std::size_t>(mpts > 0 ? mpts : 1);
    if (background_scratch.size() < vertices)
        background_scratch.resize(vertices);
}

int Fitting::Simplex(PointSource** p, double* y)
{
    good_change = 0;
    double const chi2threshold = CHI_THRESHOLD->value;
    std::unique_ptr<TwoDPoint[]> Center(new (std::nothrow) TwoDPoint[static_cast<std::size_t>(N_PS)]);
    if (!Center)
        Stat.PrintErrorMessage(this, "allocate failed for center", kMallocFailed);
    size_scratch();
    // Each vertex has its own background level, the one its chi-squared was
    // computed with; the engine's Background holds the level of the vertex
    // being worked on. Every vertex starts from the level the simplex was
    // given.
    double* const background = background_scratch.data();
    std::fill(background, background + mpts, Background);
    GetCenter(Center.get(), p, N_PS, mpts);
    for (int i = 0; i < mpts; ++i) {
        Background = background[i];
        direct_calculation(p[i], &y[i]);
        background[i] = Background;
    }

    return_value = fit_status::NOT_FITTED;
    int n_chi2_called_to_threshold = 0;
    int successful_iteration_max = 0;
    int ilo = 0;
    RestartRule restart;
    while (return_value == fit_status::NOT_FITTED) {
        clampPS = static_cast<int>(drand48() * N_PS);
        ilo = 0;
        int ihi = y[0] > y[1] ? 0 : 1;
        for (int i = 0; i < mpts; ++i) {
            if (y[i] < y[ilo])
                ilo = i;
            if (y[i] > y[ihi])
                ihi = i;
        }
        double const rtol = relative_change(std::fabs(y[ihi] - y[ilo]), std::fabs(y[ilo]) + std::fabs(y[ihi]));
        restart.observe(y[ilo]);
        simplex_rtol = rtol;
        if (std::isnan(rtol)) {
            // No comparison can decide anything any more, and trial moves
            // may make no evaluation: the iteration limit would never come.
            return_value = fit_status::EVALUATION_LIMIT;
            break;
        }
        if (n_chi2_called_to_threshold != 0) {
            if (rtol < MINIMIZE_FTOL_SUCCESS) {
                return_value = fit_status::CONVERGED_AT_THRESHOLD;
                break;
            }
            if (n_chi2_called >= successful_iteration_max) {
                return_value = fit_status::BUDGET_AFTER_THRESHOLD;
                break;
            }
        } else if (y[ilo] / N_dof <= chi2threshold) {
            n_chi2_called_to_threshold = n_chi2_called;
            successful_iteration_max =
                static_cast<int>(std::min<long long>(static_cast<long long>(n_chi2_called) + NMAX_SUCCESS, NMAX));
        } else if (rtol < MINIMIZE_FTOL || restart.stalled(mpts)) {
            if (!restart.worth_it(y[ilo]) || !restart_around(p, y, ilo)) {
                return_value = fit_status::CONVERGED;
                break;
            }
            restart.made(y[ilo]);
            GetCenter(Center.get(), p, N_PS, mpts);
            continue;
        }
        if (n_chi2_called >= NMAX) {
            return_value = fit_status::EVALUATION_LIMIT;
            break;
        }

        PointSource* W = p[ihi];
        Background = background[ihi];
        double const chi2save = y[ihi];
        double chi2new = SimplexNew(W, &y[ihi], Center.get(), -1.0);
        if (chi2new < y[ilo])
            chi2new = SimplexNew(W, &y[ihi], Center.get(), 2.0);
        double ratio = SIMPLEX_DELTA - 1.0;
        while (chi2new >= chi2save) {
            if (n_chi2_called >= NMAX) {
                return_value = fit_status::EVALUATION_LIMIT;
                break;
            }
            double const chi2old = chi2new;
            chi2new = SimplexNew(W, &y[ihi], Center.get(), ratio);
            ratio += SIMPLEX_DELTA;
            if (chi2new >= chi2old || ratio > 1.0) {
                bool stuck = false;
                shrink(W, p[ilo], background[ilo], &y[ihi], &stuck);
                GetCenter(Center.get(), p, N_PS, mpts);
                if (stuck)
                    return_value = n_chi2_called_to_threshold != 0 ? fit_status::BUDGET_AFTER_THRESHOLD
                                                                   : fit_status::EVALUATION_LIMIT;
                break;
            }
        }
        background[ihi] = Background;
    }

    // The best vertex ends at index 0 with its chi-squared and background:
    // what is reported for the fit belongs together.
    Swap(&y[0], &y[ilo]);
    Swap(&background[0], &background[ilo]);
    Background = background[0];
    if (CHI_OUTLIER_THRESHOLD->set)
        ComputeFinalChi2_with_outliers(p[ilo]);
    else
        ComputeFinalChi2(p[ilo]);
    ComputePRFPortion(p[ilo]);
    for (int j = 0; j < N_PS; ++j)
        Swap(p[0][j], p[ilo][j]);
    if (Stat.I_Debug)
        std::printf("%d %d\n", good_change, n_chi2_called);
    return return_value;
}

bool Fitting::restart_around(PointSource** p, double* y, int best)
{
    // The new vertices are all made before any old one goes, so that a
    // refusal leaves the simplex as it was.
    std::vector<std::unique_ptr<PointSource[]>> fresh(static_cast<std::size_t>(mpts));
    for (int i = 0; i < mpts; ++i) {
        if (i == best)
            continue;
        std::unique_ptr<PointSource[]>& vertex = fresh[static_cast<std::size_t>(i)];
        vertex.reset(new (std::nothrow) PointSource[static_cast<std::size_t>(N_PS)]);
        if (!vertex)
            Stat.PrintErrorMessage(this, "allocate failed for p[i]", kMallocFailed);
        for (int j = 0; j < N_PS; ++j) {
            if (vertex[j].DitherInitialize(p[best][j], 0))
                return false;
            vertex[j].ComputeImage(0);
        }
    }
    for (int i = 0; i < mpts; ++i) {
        if (i == best)
            continue;
        delete[] p[i];
        p[i] = fresh[static_cast<std::size_t>(i)].release();
        // Each new vertex starts from the best one's background.
        Background = background_scratch[static_cast<std::size_t>(best)];
        y[i] = ComputeChi2(p[i]);
        direct_calculation(p[i], &y[i]);
        background_scratch[static_cast<std::size_t>(i)] = Background;
    }
    return true;
}

// Shrinks the worst vertex toward the best: shares (1.5, -0.5) of best and
// worst first, then (0.5, 0.5). Positions, fluxes and the background (the
// engine's Background is the worst vertex's on entry, best_background the
// best's) move by the same shares. When neither try can move every source (a
// border refuses a position), the vertex is restored as it was and *stuck is
// set: the later shares would only go further from the best vertex.
void Fitting::shrink(PointSource* W, PointSource const* B, double best_background, double* chi2, bool* stuck)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        double const ilo_share = 1.5 - attempt;
        double const ihi_share = -0.5 + attempt;
        int refused_at = -1;
        for (int j = 0; j < N_PS; ++j) {
            TwoDPoint target = B[j].GlobalPS * ilo_share;
            double fraction = ihi_share;
            if (W[j].Change(target, fraction)) {
                for (int m = 0; m <= j; ++m)
                    W[m].UndoPositionChange(0);
                for (int m = 0; m < j; ++m)
                    W[m].UndoFluxChange(0);
                refused_at = j;
                break;
            }
            W[j].ChangeFlux(B[j].Flux, ilo_share, ihi_share);
            W[j].ComputeImage(0);
        }
        if (refused_at < 0) {
            if (do_background_fitting)
                Background = ilo_share * best_background + ihi_share * Background;
            *chi2 = ComputeChi2(W);
            return;
        }
    }
    // Positions and fluxes are back; bring the local positions and the
    // images back to them too.
    for (int j = 0; j < N_PS; ++j) {
        W[j].ChangePosition(W[j].GlobalPS.X, W[j].GlobalPS.Y, 0.0);
        W[j].ComputeImage(0);
    }
    *stuck = true;
}

double Fitting::SimplexNew(PointSource* W, double* chi2, TwoDPoint* Center, double fac)
{
    size_scratch();
    double const y0 = *chi2;
    double const ftol = simplex_rtol * SIMPLEX_NEW_FTOL;

    for (int j = 0; j < N_PS; ++j)
        if (W[j].ChangePosition(Center[j], 1 - fac, fac)) {
            for (int m = 0; m <= j; ++m)
                W[m].UndoPositionChange(0);
            return y0;
        }
    for (int j = 0; j < N_PS; ++j)
        W[j].ComputeImage(1);
    double y = ComputeChi2(W);
    double const rtol = relative_change(std::fabs(y0 - y), y0 + y);

    if (y < y0 && rtol >= ftol) {
        accept_move(W, y, chi2, Center);
        return *chi2;
    }
    if (rtol < ftol) {
        // Too small a change to judge: try steps at right angles first.
        double const chi2straight = y;
        for (int j = 0; j < N_PS; ++j) {
            position_scratch[static_cast<std::size_t>(j)] = W[j].GlobalPS;
            W[j].UndoPositionChange(1);
        }
        bool accepted = false;
        for (int j = 0; j < N_PS && !accepted; ++j) {
            for (int direction : {-1, 1}) {
                if (W[j].ChangePositionPerpendicular(Center[j], fac, direction)) {
                    W[j].UndoPositionChange(0);
                    continue;
                }
                W[j].ComputeImage(1);
                y = ComputeChi2(W);
                if (y < y0) {
                    accepted = true;
                    if (N_PS > 1)
                        ++good_change;
                    break;
                }
                W[j].UndoPositionChange(1);
            }
        }
        if (!accepted) {
            double none = 0.0;
            for (int j = 0; j < N_PS; ++j)
                W[j].Change(position_scratch[static_cast<std::size_t>(j)], none);
            for (int j = 0; j < N_PS; ++j)
                W[j].ComputeImage(0);
            y = chi2straight;
        }
        accept_move(W, y, chi2, Center);
        return *chi2;
    }
    for (int j = 0; j < N_PS; ++j)
        W[j].UndoPositionChange(1);
    return y;
}

// Takes a trial move: the centroids follow it, the other sources' fluxes take
// a step down the chi-squared gradient, and the linear solution sets the
// flux of source clampPS (and the background).
void Fitting::accept_move(PointSource* W, double y, double* chi2, TwoDPoint* Center)
{
    *chi2 = y;
    for (int j = 0; j < N_PS; ++j)
        W[j].UpdatePosition(Center[j], mpts);
    if (N_PS > 1) {
        double* dchi2_dflux = dchi2_scratch.data();
        Compute_dchi2_dflux(W, dchi2_dflux);
        for (int j = 0; j < N_PS; ++j) {
            if (j == clampPS)
                continue;
            W[j].backupFlux = W[j].Flux;
            if (W[j].Flux > dchi2_dflux[j] / N_Images)
                W[j].Flux -= dchi2_dflux[j] / N_Images;
            W[j].RefluxImage(1);
        }
        double const y2 = ComputeChi2(W);
        if (y2 < *chi2) {
            *chi2 = y2;
        } else {
            for (int j = 0; j < N_PS; ++j)
                if (j != clampPS)
                    W[j].UndoFluxChange(1);
        }
    }
    direct_calculation(W, chi2);
}

// ---- final chi-squared, outlier images and PRF portion ----

std::vector<PointSource*> Fitting::walk(PointSource* first)
{
    std::vector<PointSource*> sources;
    for (int l = 0; l < N_PS; ++l) {
        if (!first->next) {
            sources.push_back(first + l); // a vertex: its sources lie one after another
        } else if (l == 0 || sources.back()->next) {
            sources.push_back(l == 0 ? first : sources.back()->next);
        } else {
            Stat.PrintErrorMessage(this, "not all of the point sources are passed for error estimation", 1);
            return {};
        }
    }
    return sources;
}

void Fitting::final_chi2(PointSource* PS, bool reject_outliers)
{
    std::vector<PointSource*> const sources = walk(PS);
    if (static_cast<int>(sources.size()) != N_PS)
        return;
    build_model_of([&sources](int l) -> PointSource& { return *sources[static_cast<std::size_t>(l)]; });
    std::unique_ptr<double[]> image_chi2;
    std::unique_ptr<int[]> image_dof;
    if (reject_outliers) {
        image_chi2.reset(new (std::nothrow) double[static_cast<std::size_t>(N_Images > 0 ? N_Images : 1)]);
        if (!image_chi2)
            Stat.PrintErrorMessage(this, "allocate failed for Backup", kMallocFailed);
        image_dof.reset(new (std::nothrow) int[static_cast<std::size_t>(N_Images > 0 ? N_Images : 1)]);
        if (!image_dof)
            Stat.PrintErrorMessage(this, "allocate failed for Backup", kMallocFailed);
    }
    double const threshold = reject_outliers ? CHI_OUTLIER_THRESHOLD->value : 0.0;
    for (PointSource* S : sources) {
        int const box = S->fitX * S->fitY;
        if (!reject_outliers)
            S->chi2 = 0;
        int dof = do_background_fitting ? -1 : 0;
        if (reject_outliers) {
            std::fill(image_chi2.get(), image_chi2.get() + N_Images, 0.0);
            std::fill(image_dof.get(), image_dof.get() + N_Images, 0);
        }
        for (int i = 0; i < N_Images; ++i)
            for (int j = 0; j < box; ++j) {
                int const k = S->PS2FitMap[i][j];
                if (k < 0)
                    continue;
                double const d = Images[i][k] - Fit[i][k];
                if (reject_outliers) {
                    image_chi2[i] += d * d / weight(i, k);
                    image_dof[i] += 1;
                } else {
                    S->chi2 += d * d / weight(i, k);
                }
                dof += 1;
            }
        dof -= 3 * N_PS;
        if (reject_outliers) {
            double min_image_chi2 = 1.0e6;
            for (int i = 0; i < N_Images; ++i)
                if (image_dof[i] > 0) {
                    image_chi2[i] /= image_dof[i];
                    if (image_chi2[i] < min_image_chi2 && image_chi2[i] > 0.01)
                        min_image_chi2 = image_chi2[i];
                }
            for (int i = 0; i < N_Images; ++i) {
                if (image_chi2[i] <= threshold * min_image_chi2 || ImageKept(i)) {
                    S->chi2 += image_dof[i] * image_chi2[i];
                    continue;
                }
                S->N_Bad_Images += 1;
                int* map = S->PS2FitMap[i];
                for (int j = 0; j < box; ++j) {
                    if (map[j] >= 0)
                        dof -= 1;
                    map[j] = -1;
                }
                map[0] = kRejectedImageMark;
            }
            if (Stat.I_Debug && S->Flux > 3.0 && std::strcmp(S->deblend_status, "NO") != 0 &&
                std::strcmp(S->deblend_status, "PO") != 0 && S->N_Bad_Images > 0) {
                for (int i = 0; i < N_Images; ++i)
                    std::printf("chi2: %f; dof: %d\n", image_chi2[i], image_dof[i]);
                std::printf("\n");
            }
        }
        if (dof > 0)
            S->chi2 /= dof;
    }
}

void Fitting::ComputeFinalChi2(PointSource* PS) { final_chi2(PS, false); }

void Fitting::ExcludeImage(int n_image)
{
    N_dof -= FitArea[n_image];
    FitArea[n_image] = 0;
    data_sums_valid_ = false;
}

void Fitting::KeepImage(int n_image)
{
    if (static_cast<std::size_t>(n_image) < image_kept_.size())
        image_kept_[static_cast<std::size_t>(n_image)] = 1;
}

bool Fitting::ImageKept(int n_image) const
{
    return static_cast<std::size_t>(n_image) < image_kept_.size() && image_kept_[static_cast<std::size_t>(n_image)];
}

double Fitting::BoxNoise(PointSource const& S) const
{
    double noise = 0.0;
    int images = 0;
    for (int i = 0; i < N_Images; ++i) {
        double variance = 0.0;
        bool any = false;
        int const* map = S.PS2FitMap[i];
        for (int j = 0; j < S.fitX * S.fitY; ++j)
            if (map[j] >= 0) {
                variance += Sigmas[i][map[j]];
                any = true;
            }
        if (any) {
            noise += std::sqrt(variance);
            ++images;
        }
    }
    return images > 0 ? noise / images : 0.0;
}

void Fitting::ComputeFinalChi2_with_outliers(PointSource* PS) { final_chi2(PS, true); }

void Fitting::ComputePRFPortion(PointSource* PS)
{
    double total = 0.0, used = 0.0;
    for (int l = 0; l < N_PS; ++l) {
        PointSource& S = PS[l];
        int const box = S.fitX * S.fitY;
        for (int i = 0; i < N_Images; ++i)
            for (int j = 0; j < box; ++j) {
                total += S.PSImage[i][j];
                if (S.PS2FitMap[i][j] >= 0)
                    used += S.PSImage[i][j];
            }
    }
    portion_used = total > 0 ? used / total : 0.0;
}
