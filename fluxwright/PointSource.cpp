// A point source of a blend: its chain, tables, projection into the images,
// deblending status letters and flux bookkeeping.

#include "fluxwright_classes.h"
#include "pixel_kernels.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

PRF_ARRAY* PointSource::PRF_Array = nullptr;
TwoPlane_Transformation* PointSource::MyTwoPlaneTransform = nullptr;

namespace {

constexpr int kFittingError = code::FITTING_POINT_SOURCES;
constexpr int kMallocFailed = code::FITTING_POINT_SOURCES | code::MALLOC_FAILED;
constexpr int kNotProjected = code::TWO_PLANE_TRANSFORMATION | code::OUT_OF_RANGE;

// Position given to a source whose projection into an image failed: far
// outside every image, so that the image never counts for it and no pixel
// of its fit box is selected there.
constexpr double kFarOutside = -1.0e6;

// Clamps beyond this many, summed over all images, give up keeping the
// position inside the border.
constexpr int kMaxClamps = 1000;

// Whether the pixel holding a local coordinate keeps the edge margin of an
// axis of the given size. Compared in floating point, so that a coordinate
// far outside (or not finite) is refused without an integer overflow.
bool keeps_margin(double local, int size)
{
    double const pixel = std::floor(local);
    return N_Edge <= pixel && pixel + N_Edge <= size - 1;
}

// A fit-box size from the detection table's size in FIF pixels: odd, at
// least 3.
int box_from_table(int size, double inverse_ratio)
{
    // An image flipped against the FIF has a negative ratio; the box is a size.
    double const scaled = std::trunc(size * std::fabs(inverse_ratio));
    // Anything this large is cut to the PRF's reach by the caller.
    int box = (scaled < 1.0e6) ? static_cast<int>(scaled) : 1000001;
    if (box % 2 == 0)
        ++box;
    return box < 3 ? 3 : box;
}

// Lowers a box that leaves less than the minimum leeway inside the PRF's
// reach ((PRF samples - 2) / samples per pixel) to that reach less the leeway.
int box_within_prf(int box, int prf_size, double inverse_prf_ratio, double leeway)
{
    double const reach = (prf_size - 2) * inverse_prf_ratio;
    if (reach - box < leeway)
        return static_cast<int>(std::trunc(reach - leeway));
    return box;
}

} // namespace

void DebugPause()
{
    std::printf("I am waiting\n");
    std::fflush(stdout);
    int ignored = 0;
    if (std::scanf("%d", &ignored) != 1)
        return; // nothing to read: go on
}

// ---- construction, copies and deletion ----

PointSource::PointSource()
    : next(nullptr), XY(0.0), Flux(0.0), backupFlux(0.0), fitX(0), fitY(0), detection_id(0), tile_number(0),
      N_Bad_Images(0), include_wings(0), wingX(0), wingY(0), N_Images_On(0), N_None_On(0), Flux_None_On(0.0),
      deblend_status(), save_deblend_status(), chi2(0.0), null_chi2(0.0), Array_border(nullptr)
{
    std::strcpy(deblend_status, "N");
    GlobalPS = 0.0;
    backupGlobalPS = 0.0;
    if (MAX_N_Images == 0)
        Stat.PrintErrorMessage(this, "MAX_N_Images is equal to 0", kFittingError | code::NOT_POSITIVE);
}

PointSource::PointSource(PointSource& PS) : PointSource()
{
    copy_box_and_border(PS);
    copy_fit(PS);
}

void PointSource::Initialize(PointSource& PS)
{
    copy_box_and_border(PS);
    copy_fit(PS);
    N_Bad_Images = PS.N_Bad_Images;
    N_Images_On = PS.N_Images_On;
    N_None_On = PS.N_None_On;
    Flux_None_On = PS.Flux_None_On;
}

void PointSource::copy_box_and_border(PointSource& PS)
{
    fitX = PS.fitX;
    fitY = PS.fitY;
    include_wings = PS.include_wings;
    wingX = PS.wingX;
    wingY = PS.wingY;
    share_border(PS);
    Allocate();
    if (PS.PS2FitMap && PS2FitMap && PS.PS2FitMap.Columns() == PS2FitMap.Columns())
        PS2FitMap.CopyRows(PS.PS2FitMap, std::min({N_Images, PS.PS2FitMap.Rows(), PS2FitMap.Rows()}));
}

void PointSource::copy_fit(PointSource const& PS)
{
    Flux = backupFlux = PS.Flux;
    chi2 = PS.chi2;
    null_chi2 = PS.null_chi2;
    GlobalPS = PS.GlobalPS;
    backupGlobalPS = PS.backupGlobalPS;
    detection_id = PS.detection_id;
    tile_number = PS.tile_number;
    std::strcpy(deblend_status, PS.deblend_status);
}

PointSource::~PointSource() { release_border(); }

void PointSource::SetPRF_Array(PRF_ARRAY* prf) { PRF_Array = prf; }

void PointSource::Set_TwoPlane_Transformation(TwoPlane_Transformation* transform) { MyTwoPlaneTransform = transform; }

void PointSource::share_border(PointSource& PS)
{
    release_border();
    Array_border = PS.Array_border;
    if (Array_border)
        Array_border->Increment();
}

void PointSource::release_border()
{
    if (Array_border && Array_border->Decrement())
        delete Array_border;
    Array_border = nullptr;
}

void PointSource::DeAllocate()
{
    for (RowTable<double>* table : {&PSImage, &backupPSImage, &PRFSigma, &backupPRFSigma, &PSImageXDerivative,
                                    &PSImageYDerivative})
        table->Release();
    PS2FitMap.Release();
    LocalPS.reset();
    release_border();
}

void PointSource::DeAllocateAll()
{
    for (PointSource* s = this; s; s = s->next)
        s->DeAllocate();
}

void PointSource::DeleteTheTrail()
{
    PointSource* s = next;
    next = nullptr;
    while (s) {
        PointSource* const after = s->next;
        delete s;
        s = after;
    }
}

void PointSource::DeleteAll()
{
    DeleteTheTrail();
    delete this;
}

// ---- allocation ----

void PointSource::check_fit_box()
{
    if (fitX <= 0 || fitY <= 0)
        Stat.PrintErrorMessage(this, "fitX or fitY is equal to 0", kFittingError | code::NOT_POSITIVE);
    // Its pixels are counted in an int.
    if (fitX > 0 && fitY > INT_MAX / fitX)
        Stat.PrintErrorMessage(this, "fit box has too many pixels", kFittingError | code::OUT_OF_RANGE);
}

void PointSource::LimitedAllocate()
{
    if (MAX_N_Images == 0)
        Stat.PrintErrorMessage(this, "MAX_N_Images is equal to 0", kFittingError | code::NOT_POSITIVE);
    check_fit_box();
    if (!PS2FitMap && !PS2FitMap.Create(MAX_N_Images, fitX * fitY, -1))
        Stat.PrintErrorMessage(this, "allocation failed for PS2FitMap", kMallocFailed);
    if (!Array_border) {
        Array_border = new (std::nothrow) border();
        if (!Array_border)
            Stat.PrintErrorMessage(this, "allocation failed for Array_border", kMallocFailed);
    }
    if (!LocalPS) {
        LocalPS.reset(new (std::nothrow) TwoDPoint[static_cast<std::size_t>(MAX_N_Images)]);
        if (!LocalPS)
            Stat.PrintErrorMessage(this, "allocation failed for LocalPS", kMallocFailed);
        else
            for (int i = 0; i < MAX_N_Images; ++i)
                LocalPS[i] = 0.0;
    }
}

void PointSource::Allocate()
{
    if (N_Images == 0)
        Stat.PrintErrorMessage(this, "N_Images is equal to 0", kFittingError | code::NOT_POSITIVE);
    check_fit_box();
    int const box = fitX * fitY;
    if (!PSImage.Create(N_Images, box))
        Stat.PrintErrorMessage(this, "allocation failed for PSImage", kMallocFailed);
    if (!backupPSImage.Create(N_Images, box))
        Stat.PrintErrorMessage(this, "allocation failed for backupPSImage", kMallocFailed);
    if (have_variances()) {
        if (!PRFSigma.Create(N_Images, box))
            Stat.PrintErrorMessage(this, "allocation failed for PRFSigma", kMallocFailed);
        if (!backupPRFSigma.Create(N_Images, box))
            Stat.PrintErrorMessage(this, "allocation failed for backupPRFSigma", kMallocFailed);
    }
    LimitedAllocate();
}

void PointSource::AllocateAll()
{
    for (PointSource* s = this; s; s = s->next)
        s->Allocate();
}

void PointSource::LimitedAllocateAll()
{
    for (PointSource* s = this; s; s = s->next)
        s->LimitedAllocate();
}

bool PointSource::have_variances() const { return PRF_Array && PRF_Array->haveSigma; }

// ---- set-up in the FIF frame ----

void PointSource::Initialize(double x, double y, int fitx, int fity)
{
    GlobalPS.X = backupGlobalPS.X = x;
    GlobalPS.Y = backupGlobalPS.Y = y;
    bool const from_table = FitX < 1 || FitY < 1;
    if (from_table && MyTwoPlaneTransform->PixelRatioX == 0.0)
        Stat.PrintErrorMessage(MyTwoPlaneTransform, "PixelRatioX is equal to 0", kFittingError | code::NOT_FOUND);
    fitX = FitX >= 1 ? FitX : box_from_table(fitx, MyTwoPlaneTransform->InversePixelRatioX);
    fitY = FitY >= 1 ? FitY : box_from_table(fity, MyTwoPlaneTransform->InversePixelRatioY);
    fitX = box_within_prf(fitX, PRF_Array->PRF_X, PRF_Array->InversePRFPixelRatioX, MIN_LEEWAY_X);
    fitY = box_within_prf(fitY, PRF_Array->PRF_Y, PRF_Array->InversePRFPixelRatioY, MIN_LEEWAY_Y);
    include_wings = 0;
    wingX = wingY = 11;
}

void PointSource::Initialize(double x, double y)
{
    GlobalPS.X = backupGlobalPS.X = x;
    GlobalPS.Y = backupGlobalPS.Y = y;
    fitX = FitX;
    fitY = FitY;
    include_wings = 0;
    wingX = wingY = 11;
}

void PointSource::Initialize(double x, double y, double flux)
{
    Initialize(x, y);
    Flux = backupFlux = flux;
}

// ---- projection into the images ----

void PointSource::project(double x, double y, double* localX, double* localY, int n_image)
{
    if (MyTwoPlaneTransform->InverseTransform(x, y, localX, localY, n_image) != TRANSFORM_DONE)
        Stat.PrintErrorMessage(this, "point can not be projected", kNotProjected);
}

void PointSource::unproject(double localX, double localY, double* x, double* y, int n_image)
{
    if (MyTwoPlaneTransform->DirectTransform(localX, localY, x, y, n_image) != TRANSFORM_DONE)
        Stat.PrintErrorMessage(this, "point can not be projected", kNotProjected);
}

int PointSource::AcceptImage(FitsImage& Input, int n_image)
{
    return AcceptImage(Input.getX(), Input.getY(), n_image);
}

int PointSource::AcceptImage(int imageX, int imageY, int n_image)
{
    bool counts = false;
    // A source without a position in the image could not be modelled there:
    // the fit would end the run on it.
    bool const projected = project_chain(imageX, imageY, n_image, &counts);
    return projected && counts ? 1 : 0;
}

bool PointSource::project_chain(int imageX, int imageY, int n_image, bool* counts)
{
    bool const later = next ? next->project_chain(imageX, imageY, n_image, counts) : true;
    double localX = kFarOutside, localY = kFarOutside;
    bool const projected =
        MyTwoPlaneTransform->InverseTransform(GlobalPS.X, GlobalPS.Y, &localX, &localY, n_image) == TRANSFORM_DONE;
    if (!projected)
        localX = localY = kFarOutside;
    LocalPS[n_image].X = localX;
    LocalPS[n_image].Y = localY;
    Array_border->Initialize(localX, localY, fitX, fitY, PRF_Array, n_image);
    if (projected && keeps_margin(localX, imageX) && keeps_margin(localY, imageY))
        *counts = true;
    return projected && later;
}

void PointSource::SetLocalPositions()
{
    double x = GlobalPS.X, y = GlobalPS.Y;
    int clamps = 0;
    bool clamped = true;
    while (clamped && clamps <= kMaxClamps) {
        clamped = false;
        for (int i = 0; i < N_Images; ++i) {
            double lx = 0.0, ly = 0.0;
            project(x, y, &lx, &ly, i);
            if (Array_border->CheckWithin(&lx, &ly, i)) {
                LocalPS[i].X = lx;
                LocalPS[i].Y = ly;
            } else {
                unproject(lx, ly, &x, &y, i);
                ++clamps;
                clamped = true;
            }
        }
    }
    if (clamps > kMaxClamps)
        for (int i = 0; i < N_Images; ++i)
            project(x, y, &LocalPS[i].X, &LocalPS[i].Y, i);
}

// ---- deblending status ----

void PointSource::SetPassiveDeblending()
{
    for (PointSource* s = this; s; s = s->next)
        std::strcpy(s->deblend_status, "P");
}

void PointSource::SetActiveDeblending()
{
    std::strcpy(save_deblend_status, deblend_status);
    if (std::strcmp(deblend_status, "P") == 0)
        std::strcpy(deblend_status, "PA");
    else if (std::strcmp(deblend_status, "N") == 0)
        std::strcpy(deblend_status, "A");
}

void PointSource::UnsetActiveDeblending() { std::strcpy(deblend_status, save_deblend_status); }

void PointSource::SetOutsideDeblending()
{
    std::size_t const used = std::strlen(deblend_status);
    if (used + 1 < sizeof deblend_status)
        std::strcat(deblend_status, "O");
}

void PointSource::CheckDeblendStatus()
{
    for (PointSource* s = this; s; s = s->next) {
        for (int i = 0; i < N_Images; ++i) {
            double lx = 0.0, ly = 0.0;
            project(s->GlobalPS.X, s->GlobalPS.Y, &lx, &ly, i);
            border& b = *s->Array_border;
            bool const inside = USER_INPUT ? b.CheckWithinMaxShift(lx, ly, MaxShift_X, MaxShift_Y, i)
                                           : b.CheckWithinFittingArea(lx, ly, s->fitX, s->fitY, i);
            if (!inside) {
                s->SetOutsideDeblending();
                break;
            }
        }
    }
}

// ---- fluxes ----

void PointSource::Write_OutDetectionMap(BufferFile& OutDetectionMap, char const* tempDetMap)
{
    int sources = 0;
    for (PointSource* s = this; s; s = s->next)
        ++sources;
    for (PointSource* s = this; s; s = s->next) {
        // Room for two fixed-point doubles of any size and three ints.
        char head[2 * (DBL_MAX_10_EXP + 10) + 3 * 12];
        std::snprintf(head, sizeof head, "%d,%d,%f,%f,%d,", s->detection_id, sources, s->GlobalPS.X, s->GlobalPS.Y,
                      s->tile_number);
        OutDetectionMap.Append((std::string(head) + tempDetMap).c_str());
    }
}

void PointSource::NormalizeAllFluxes()
{
    for (PointSource* s = this; s; s = s->next) {
        if (s->N_Images_On >= 1)
            s->Flux = s->Flux / s->N_Images_On;
        else if (s->N_None_On > 0)
            s->Flux = s->Flux_None_On / s->N_None_On;
    }
}

void PointSource::UpdateFlux(double* flux, int mpts) { *flux += (Flux - backupFlux) / mpts; }

void PointSource::UpdatePosition(TwoDPoint& PS, int mpts)
{
    PS.X += (GlobalPS.X - backupGlobalPS.X) / mpts;
    PS.Y += (GlobalPS.Y - backupGlobalPS.Y) / mpts;
}

void PointSource::RefluxImage(int backup_flag)
{
    if (Flux == backupFlux) {
        // Nothing to scale (also the case of a start flux of 0).
        if (backup_flag)
            backup_images();
        return;
    }
    if (backupFlux == 0.0) {
        // A model rendered at flux 0 cannot be scaled: render it afresh.
        ComputeImage(backup_flag);
        return;
    }
    // The backup takes the current tables and the scaled values are written
    // from it: the same as copying and then scaling in place.
    double const reflux = Flux / backupFlux;
    double const reflux2 = reflux * reflux;
    if (backup_flag) {
        PSImage.Swap(backupPSImage);
        if (have_variances())
            PRFSigma.Swap(backupPRFSigma);
    }
    RowTable<double> const& model = backup_flag ? backupPSImage : PSImage;
    pixel_kernels::scale_values(PSImage.Size(), model.Data(), reflux, PSImage.Data());
    if (have_variances()) {
        RowTable<double> const& variance = backup_flag ? backupPRFSigma : PRFSigma;
        pixel_kernels::scale_values(PRFSigma.Size(), variance.Data(), reflux2, PRFSigma.Data());
    }
}

void PointSource::backup_images()
{
    backupPSImage.CopyRows(PSImage, PSImage.Rows());
    if (have_variances())
        backupPRFSigma.CopyRows(PRFSigma, PRFSigma.Rows());
}

void PointSource::restore_images()
{
    PSImage.CopyRows(backupPSImage, backupPSImage.Rows());
    if (have_variances())
        PRFSigma.CopyRows(backupPRFSigma, backupPRFSigma.Rows());
}

// ---- rendering ----

namespace {

// Where the fit box of a source in one image falls on the PRF: the sample
// below and left of box pixel (0, 0) and the bilinear weights of the four
// samples around it, the same for every pixel of the box.
struct Phase {
    int ix, iy;     // lower-left sample of box pixel (0, 0)
    double fx, fy;  // weights of the lower-left column and row
    double w00, w10, w01, w11;
    bool reachable; // false: the box lies wholly beyond any sensible PRF index
};

Phase phase_of(PRF_ARRAY const& prf, double lx, double ly, double cx, double cy, int fitX, int fitY)
{
    Phase ph{};
    double const px = prf.PRF_X * 0.5 - prf.iPRFPixelRatioX * ((lx - cx) + fitX / 2);
    double const py = prf.PRF_Y * 0.5 - prf.iPRFPixelRatioY * ((ly - cy) + fitY / 2);
    double const tx = px - 0.5, ty = py - 0.5;
    // Far beyond the PRF the truncation would overflow; no sample is read then.
    constexpr double kFar = 1.0e8;
    ph.reachable = std::fabs(tx) < kFar && std::fabs(ty) < kFar;
    if (!ph.reachable)
        return ph;
    ph.ix = static_cast<int>(tx);
    ph.iy = static_cast<int>(ty);
    ph.fx = (ph.ix + 1.5) - px;
    ph.fy = (ph.iy + 1.5) - py;
    ph.w00 = ph.fx * ph.fy;
    ph.w10 = ph.fy - ph.w00;
    ph.w01 = ph.fx - ph.w00;
    ph.w11 = 1.0 - ph.fx - ph.fy + ph.w00;
    return ph;
}

// The four runs of PRF samples of a box, by phase: those of its first row,
// lower-left, right, above and diagonal of each pixel, and the step to the
// next row. Only while the box stays inside the PRF, which the source's
// border ensures.
struct SampleRuns {
    double const *s00, *s10, *s01, *s11;
    std::ptrdiff_t stride;
};

bool sample_runs(PRF_ARRAY const& prf, PhasedSamples const* phased, Phase const& ph, int fitX, int fitY,
                 SampleRuns* runs)
{
    long long const last_col = ph.ix + static_cast<long long>(fitX - 1) * prf.iPRFPixelRatioX + 1;
    long long const last_row = ph.iy + static_cast<long long>(fitY - 1) * prf.iPRFPixelRatioY + 1;
    if (!phased || ph.ix < 0 || ph.iy < 0 || last_col >= prf.PRF_X || last_row >= prf.PRF_Y)
        return false;
    double const* corner[4];
    phased->corners(ph.ix, ph.iy, corner);
    *runs = {corner[0], corner[1], corner[2], corner[3], phased->columns};
    return true;
}

// Calls visit(n, s00, s10, s01, s11) for every box pixel n (rows outer) with
// the four PRF samples around it: lower-left, right, above, diagonal. Inside
// the PRF the samples are read as runs from the copy by phase; otherwise every
// sample is checked and one beyond the PRF counts as 0.
template <class Visit>
void for_each_box_pixel(PRF_ARRAY const& prf, double const* P, PhasedSamples const* phased, Phase const& ph, int fitX,
                        int fitY, Visit visit)
{
    SampleRuns runs;
    if (sample_runs(prf, phased, ph, fitX, fitY, &runs)) {
        int n = 0;
        for (int r = 0; r < fitY; ++r, n += fitX) {
            // Each pixel on its own: the runs can be read several at once.
#pragma omp simd
            for (int c = 0; c < fitX; ++c)
                visit(n + c, runs.s00[c], runs.s10[c], runs.s01[c], runs.s11[c]);
            runs.s00 += runs.stride;
            runs.s10 += runs.stride;
            runs.s01 += runs.stride;
            runs.s11 += runs.stride;
        }
        return;
    }
    int const PX = prf.PRF_X, PY = prf.PRF_Y;
    auto at = [&](long long col, long long row) {
        return (col >= 0 && col < PX && row >= 0 && row < PY) ? P[row * PX + col] : 0.0;
    };
    int n = 0;
    for (int r = 0; r < fitY; ++r) {
        long long const row = ph.iy + static_cast<long long>(r) * prf.iPRFPixelRatioY;
        for (int c = 0; c < fitX; ++c) {
            long long const col = ph.ix + static_cast<long long>(c) * prf.iPRFPixelRatioX;
            visit(n++, at(col, row), at(col + 1, row), at(col, row + 1), at(col + 1, row + 1));
        }
    }
}

// Renders the box of samples P (with their copy by phase) at the phase into
// out, each value times scale.
void render(PRF_ARRAY const& prf, double const* P, PhasedSamples const* phased, Phase const& ph, int fitX, int fitY,
            double scale, double* out)
{
    SampleRuns runs;
    if (sample_runs(prf, phased, ph, fitX, fitY, &runs)) {
        pixel_kernels::render_box(runs.s00, runs.s10, runs.s01, runs.s11, runs.stride, fitX, fitY,
                                  {ph.w00, ph.w10, ph.w01, ph.w11}, scale, out);
        return;
    }
    for_each_box_pixel(prf, P, phased, ph, fitX, fitY, [&](int n, double s00, double s10, double s01, double s11) {
        out[n] = pixel_kernels::bilinear(s00, s10, s01, s11, ph.w00, ph.w10, ph.w01, ph.w11) * scale;
    });
}

bool debug_checks_on() { return object::Stat.I_Debug && object::Stat.I_Verbose; }

// The debug pause for every value below -1e20 of a rendered row.
void pause_on_huge_negatives(double const* values, int n)
{
    for (int k = 0; k < n; ++k)
        if (values[k] < -1.0e20)
            DebugPause();
}

// The PRF (and with variances its variance array) at a source's position in
// an image, and where its fit box falls on it. No samples, after the error,
// when no PRF region holds the position.
PRFSamples prf_at(PointSource& source, int n_image, Phase& ph)
{
    PRF_ARRAY& prf = *PointSource::PRF_Array;
    double const lx = source.LocalPS[n_image].X, ly = source.LocalPS[n_image].Y;
    PRFSamples const found = prf.getSamples(lx, ly);
    if (!found.prf) {
        PRF_ARRAY::ReportNoPRF(&source, lx, ly);
        return found;
    }
    border const& b = *source.Array_border;
    ph = phase_of(prf, lx, ly, b.CenterX[n_image], b.CenterY[n_image], source.fitX, source.fitY);
    return found;
}

} // namespace

void PointSource::ComputeImage(int backup_flag)
{
    if (backup_flag) {
        // Every value is rendered anew below: the backup takes the tables.
        PSImage.Swap(backupPSImage);
        if (have_variances())
            PRFSigma.Swap(backupPRFSigma);
    }
    int const box = fitX * fitY;
    double const flux = Flux, flux2 = Flux * Flux;
    for (int i = 0; i < N_Images; ++i) {
        Phase ph;
        PRFSamples const prf = prf_at(*this, i, ph);
        double* model = PSImage[i];
        if (!prf.prf || !ph.reachable) {
            std::fill(model, model + box, 0.0);
            if (PRFSigma)
                std::fill(PRFSigma[i], PRFSigma[i] + box, 0.0);
            continue;
        }
        render(*PRF_Array, prf.prf, prf.prf_phased, ph, fitX, fitY, flux, model);
        if (prf.variance) {
            render(*PRF_Array, prf.variance, prf.variance_phased, ph, fitX, fitY, flux2, PRFSigma[i]);
        } else if (PRFSigma) {
            // A PRF loaded without its variance adds none.
            std::fill(PRFSigma[i], PRFSigma[i] + box, 0.0);
        } else if (debug_checks_on()) {
            pause_on_huge_negatives(model, box);
        }
    }
}

void PointSource::ComputeImageDerivatives()
{
    int const box = fitX * fitY;
    if (!PSImageXDerivative.Create(N_Images, box))
        Stat.PrintErrorMessage(this, "allocation failed for PSImageXDerivative",
                               code::DRIVER_HANDLES_DERIVATIVES | code::MALLOC_FAILED);
    if (!PSImageYDerivative.Create(N_Images, box))
        Stat.PrintErrorMessage(this, "allocation failed for PSImageYDerivative",
                               code::DRIVER_HANDLES_DERIVATIVES | code::MALLOC_FAILED);
    for (int i = 0; i < N_Images; ++i) {
        Phase ph;
        PRFSamples const prf = prf_at(*this, i, ph);
        if (!prf.prf || !ph.reachable)
            continue; // the tables were created zero-filled
        double* dx = PSImageXDerivative[i];
        double* dy = PSImageYDerivative[i];
        for_each_box_pixel(*PRF_Array, prf.prf, prf.prf_phased, ph, fitX, fitY,
                           [&](int n, double s00, double s10, double s01, double s11) {
                               dx[n] = (s11 - s01) * (1 - ph.fy) + (s10 - s00) * ph.fy;
                               dy[n] = (s11 - s10) * (1 - ph.fx) + (s01 - s00) * ph.fx;
                           });
        if (debug_checks_on()) {
            pause_on_huge_negatives(dx, box);
            pause_on_huge_negatives(dy, box);
        }
    }
}

// ---- moves ----

int PointSource::move_to(double x, double y)
{
    backupGlobalPS = GlobalPS;
    for (int i = 0; i < N_Images; ++i) {
        double lx = 0.0, ly = 0.0;
        project(x, y, &lx, &ly, i);
        if (Array_border && !Array_border->CheckWithin(&lx, &ly, i))
            return 1;
        LocalPS[i].X = lx;
        LocalPS[i].Y = ly;
    }
    GlobalPS.X = x;
    GlobalPS.Y = y;
    return 0;
}

int PointSource::Change(TwoDPoint& PS, double& fraction)
{
    return move_to(GlobalPS.X * fraction + PS.X, GlobalPS.Y * fraction + PS.Y);
}

int PointSource::ChangePosition(double x, double y, double fraction)
{
    return move_to(GlobalPS.X * fraction + x, GlobalPS.Y * fraction + y);
}

int PointSource::ChangePosition(TwoDPoint& PS, double fraction1, double fraction2)
{
    return move_to(PS.X * fraction1 + GlobalPS.X * fraction2, PS.Y * fraction1 + GlobalPS.Y * fraction2);
}

int PointSource::ChangePositionPerpendicular(TwoDPoint& PS, double fraction, int direction)
{
    double const s = direction * (1 - fraction);
    return move_to(GlobalPS.X + (PS.Y - GlobalPS.Y) * s, GlobalPS.Y - (PS.X - GlobalPS.X) * s);
}

namespace {

// The flux after a change to `proposed` from `old`: a result of 0 or below
// halves the old flux instead. Half the smallest positive flux would be 0, so
// that flux is kept: a positive flux never turns into 0.
double flux_after_change(double proposed, double old)
{
    if (!(proposed <= 0.0))
        return proposed;
    double const half = old / 2;
    return (half == 0.0 && old > 0.0) ? old : half;
}

} // namespace

int PointSource::ChangeFlux(double flux, double fraction)
{
    backupFlux = Flux;
    Flux = flux_after_change(Flux * fraction + flux, backupFlux);
    return 0;
}

int PointSource::ChangeFlux(double flux, double fraction1, double fraction2)
{
    backupFlux = Flux;
    Flux = flux_after_change(fraction1 * flux + Flux * fraction2, backupFlux);
    return 0;
}

void PointSource::UndoPositionChange(int restore_image_flag)
{
    if (restore_image_flag)
        restore_images();
    GlobalPS = backupGlobalPS;
}

void PointSource::UndoFluxChange(int restore_image_flag)
{
    if (restore_image_flag)
        restore_images();
    Flux = backupFlux;
}

int PointSource::DitherInitialize(PointSource& PS, int active_deblend)
{
    copy_box_and_border(PS);
    double const pixel_fraction = active_deblend ? DEBLEND_DITHER_PIXEL_FRACTION : DITHER_PIXEL_FRACTION;
    double const flux_fraction = DITHER_FLUX_FRACTION;
    double const r1 = drand48();
    double const r2 = drand48();
    double const r3 = drand48();
    Flux = backupFlux = ((r1 * (-2.0) + 1.0) * flux_fraction + 1.0) * PS.Flux;
    double x = (r2 * (-2.0) + 1.0) * pixel_fraction + PS.GlobalPS.X;
    double y = (r3 * (-2.0) + 1.0) * pixel_fraction + PS.GlobalPS.Y;
    int attempts = 0;
    for (int i = 0; i < N_Images;) {
        double lx = 0.0, ly = 0.0;
        project(x, y, &lx, &ly, i);
        if (Array_border->CheckWithin(&lx, &ly, i)) {
            LocalPS[i].X = lx;
            LocalPS[i].Y = ly;
            ++i;
            continue;
        }
        unproject(lx, ly, &x, &y, i);
        if (++attempts > kMaxClamps) {
            std::printf("number of attempts in DitherInitialize reached the limit\n");
            return 1;
        }
        i = 0;
    }
    detection_id = PS.detection_id;
    tile_number = PS.tile_number;
    GlobalPS.X = backupGlobalPS.X = x;
    GlobalPS.Y = backupGlobalPS.Y = y;
    std::strcpy(deblend_status, PS.deblend_status);
    return 0;
}

void PointSource::Order(int* order)
{
    // Ranked by the whole part of chi2, taken in floating point so that no
    // value overflows; a chi2 that is not a number ranks as the worst fit.
    auto rank = [](double chi2) { return std::isnan(chi2) ? HUGE_VAL : std::trunc(chi2); };
    int n = 0;
    for (PointSource* s = this; s; s = s->next)
        ++n;
    std::unique_ptr<double[]> chi2set(new (std::nothrow) double[static_cast<std::size_t>(n)]);
    if (!chi2set) {
        Stat.PrintErrorMessage(this, "allocation failed for chi2set", code::DRIVER_HANDLES_DERIVATIVES | code::MALLOC_FAILED);
        return;
    }
    int k = 0;
    for (PointSource* s = this; s; s = s->next, ++k)
        chi2set[k] = rank(s->chi2);
    // Insertion sort of the indexes: stable, so ties keep the lower index first.
    for (int i = 0; i < n; ++i) {
        int j = i;
        while (j > 0 && chi2set[order[j - 1]] > chi2set[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
}
