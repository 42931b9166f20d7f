// The fit of one detection over the images selected for it: start fluxes,
// the minimisation, the refit without the images rejected as outliers, and,
// unless the fit failed, the final models, the deblending status and the
// uncertainties.

#include "fluxwright_classes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// A source whose boxes hold no positive pixel starts from this many times
// the noise of its box: a flux that the linear solution can scale (a flux of
// 0 stays 0, and the background cannot be solved beside it).
constexpr double kStartFluxInNoise = 10.0;

// Gives every source of the chain without a positive start flux one.
void ensure_positive_start_fluxes(PointSource* chain, Fitting const& fit)
{
    for (PointSource* s = chain; s; s = s->next)
        if (!(s->Flux > 0)) {
            double const noise = fit.BoxNoise(*s);
            s->Flux = s->backupFlux = kStartFluxInNoise * (noise > 0 ? noise : 1.0);
        }
}

bool has_fit_pixels(PointSource const& s, int n_image)
{
    int const* map = s.PS2FitMap[n_image];
    return std::any_of(map, map + s.fitX * s.fitY, [](int k) { return k >= 0; });
}

bool rejected_by_chain(PointSource const* chain, int n_image)
{
    for (PointSource const* s = chain; s; s = s->next)
        if (s->PS2FitMap[n_image][0] == kRejectedImageMark)
            return true;
    return false;
}

void mark_rejected(PointSource& s, int n_image)
{
    int* map = s.PS2FitMap[n_image];
    std::fill(map, map + s.fitX * s.fitY, -1);
    map[0] = kRejectedImageMark;
}

int count_rejected(PointSource const& s)
{
    int n = 0;
    for (int i = 0; i < N_Images; ++i)
        if (s.PS2FitMap[i][0] == kRejectedImageMark)
            ++n;
    return n;
}

// The chain as the fit starts from it, to start again from when images
// are taken out.
class StartingChain {
public:
    explicit StartingChain(PointSource* chain)
    {
        for (PointSource* s = chain; s; s = s->next)
            sources_.push_back(std::make_unique<PointSource>(*s));
    }

    // True when taking image slot n_image out would leave a source without
    // any fit pixel in the images still fitted.
    bool last_image_of_a_source(int n_image, Fitting const& fit) const
    {
        for (auto const& s : sources_) {
            bool elsewhere = false;
            for (int i = 0; i < N_Images && !elsewhere; ++i)
                elsewhere = i != n_image && fit.FitArea[i] > 0 && has_fit_pixels(*s, i);
            if (!elsewhere && has_fit_pixels(*s, n_image))
                return true;
        }
        return false;
    }

    void exclude(int n_image)
    {
        for (auto const& s : sources_)
            mark_rejected(*s, n_image);
    }

    // Makes the chain, whose first source is kept, a copy of the start.
    void restore(PointSource* chain) const
    {
        chain->DeleteTheTrail();
        chain->DeAllocate();
        chain->Initialize(*sources_.front());
        PointSource* tail = chain;
        for (std::size_t k = 1; k < sources_.size(); ++k) {
            tail->next = new (std::nothrow) PointSource(*sources_[k]);
            if (!tail->next)
                object::Stat.PrintErrorMessage(chain, "allocate failed for NewPS",
                                               code::FITTING_POINT_SOURCES | code::MALLOC_FAILED);
            tail = tail->next;
        }
    }

private:
    std::vector<std::unique_ptr<PointSource>> sources_;
};

// Takes every image rejected for some source of the fitted chain out of the
// detection's fit, for all of its sources: the members of a blend share
// their fit pixels, so an image that holds an outlier for one of them would
// still bias the others through the shared pixels and the common solution.
// An image that is the last one holding a source's pixels stays in the fit
// and is no longer judged. True when the fit must be made again: an image
// was taken out, or one that the fit left out is to stay.
bool exclude_rejected_images(PointSource const* fitted, StartingChain& start, Fitting& fit)
{
    bool changed = false;
    for (int i = 0; i < N_Images; ++i) {
        if (fit.FitArea[i] == 0 || fit.ImageKept(i) || !rejected_by_chain(fitted, i))
            continue;
        if (start.last_image_of_a_source(i, fit)) {
            fit.KeepImage(i);
        } else {
            start.exclude(i);
            fit.ExcludeImage(i);
        }
        changed = true;
    }
    return changed;
}

} // namespace

void ComputeImageDerivatives(PointSource* FirstPS)
{
    for (PointSource* s = FirstPS; s; s = s->next) {
        s->SetLocalPositions();
        s->ComputeImage(0);
        s->ComputeImageDerivatives();
    }
}

bool FitDetection(PointSource* chain, Fitting& fit, double chi2_improvement)
{
    ensure_positive_start_fluxes(chain, fit);
    bool const reject_outliers = fit.CHI_OUTLIER_THRESHOLD->set;
    std::unique_ptr<StartingChain> start;
    if (reject_outliers)
        start = std::make_unique<StartingChain>(chain);
    fit.Minimize(chain, chi2_improvement);
    // A fit that rejected images is made again without them, from the same
    // start, until it rejects no more: each round takes at least one image
    // out, so the rounds end.
    while (reject_outliers && exclude_rejected_images(chain, *start, fit)) {
        start->restore(chain);
        fit.N_dof = 0;
        for (int i = 0; i < N_Images; ++i)
            fit.N_dof += fit.FitArea[i];
        fit.Minimize(chain, chi2_improvement);
    }
    if (reject_outliers) {
        // Every source counts the images taken out of its fit, which its
        // pixel maps mark: the table, the bad-images map and the masks then
        // say the same images.
        for (PointSource* s = chain; s; s = s->next)
            s->N_Bad_Images = count_rejected(*s);
    }
    if (fit_failed(fit.best_chi2_perdof))
        return false;
    ComputeImageDerivatives(chain);
    chain->CheckDeblendStatus();
    fit.ComputeUncertainties(chain);
    return true;
}
