#ifndef PHOTOMETRY_FIXTURE_H
#define PHOTOMETRY_FIXTURE_H

// A small photometric field for the tests of the fitting engine and of the
// program built on it: FITS images with TAN (optionally TAN-SIP) world
// coordinates around a common FIF, a Gaussian PRF model, the run's
// transformation and fitting engine built from a command line, stars
// rendered exactly as the engine models them, noise realisations, and the
// sequence that the driver runs for one detection (image selection and
// pixel copy, fit, final rendering and uncertainties).

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "run_globals.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace photometry {

// One image of a field: its size, pointing, pixel size (arcseconds),
// rotation of its pixel axes on the sky (degrees), optional second-order SIP
// terms, and the uncertainty of each of its pixels.
struct ImageGeometry {
    int nx = 64, ny = 64;
    double crval1 = 150.0, crval2 = 2.0;
    double crpix1 = 32.5, crpix2 = 32.5;
    double pixel_arcsec = 1.0;
    double rotation_deg = 0.0;
    bool sip = false;
    float sigma = 1.0f;
};

// The FIF of every field: 1 arcsecond pixels, north up, around the images'
// pointing.
inline ImageGeometry fif_geometry()
{
    ImageGeometry g;
    g.nx = g.ny = 128;
    g.crpix1 = g.crpix2 = 64.5;
    return g;
}

// Writes a float image with the geometry's world coordinates.
inline void write_image(std::string const& path, ImageGeometry const& g, std::vector<float> const& pixels)
{
    fitsfile* f = nullptr;
    int status = 0;
    std::string const name = "!" + path;
    fits_create_file(&f, name.c_str(), &status);
    long naxes[2] = {g.nx, g.ny};
    fits_create_img(f, FLOAT_IMG, 2, naxes, &status);
    auto key = [&](char const* k, double v) { fits_write_key(f, TDOUBLE, k, &v, nullptr, &status); };
    auto text = [&](char const* k, char const* v) {
        fits_write_key(f, TSTRING, k, const_cast<char*>(v), nullptr, &status);
    };
    text("CTYPE1", g.sip ? "RA---TAN-SIP" : "RA---TAN");
    text("CTYPE2", g.sip ? "DEC--TAN-SIP" : "DEC--TAN");
    double const s = g.pixel_arcsec / 3600.0, a = g.rotation_deg * M_PI / 180.0;
    key("CRVAL1", g.crval1);
    key("CRVAL2", g.crval2);
    key("CRPIX1", g.crpix1);
    key("CRPIX2", g.crpix2);
    key("CD1_1", -s * std::cos(a));
    key("CD1_2", s * std::sin(a));
    key("CD2_1", s * std::sin(a));
    key("CD2_2", s * std::cos(a));
    if (g.sip) {
        // Pixel to undistorted (A, B) and, to first order, back (AP, BP).
        double const terms[3][3] = {{0, 0, 2.0e-4}, {0, 1.5e-4, 0}, {-1.0e-4, 0, 0}}; // [p][q] of dx^p dy^q
        char const* families[4] = {"A", "B", "AP", "BP"};
        for (int f_i = 0; f_i < 4; ++f_i) {
            char order_key[16];
            std::snprintf(order_key, sizeof order_key, "%s_ORDER", families[f_i]);
            key(order_key, 2);
            double const sign = f_i < 2 ? 1.0 : -1.0;
            for (int p = 0; p <= 2; ++p)
                for (int q = 0; p + q <= 2; ++q) {
                    char k[16];
                    std::snprintf(k, sizeof k, "%s_%d_%d", families[f_i], p, q);
                    // The y family takes the transposed terms.
                    key(k, sign * (f_i % 2 == 0 ? terms[p][q] : terms[q][p]));
                }
        }
    }
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), const_cast<float*>(pixels.data()), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << "writing " << path;
}

// A Gaussian PRF: `factor` samples per image pixel, `size` samples on a side,
// each sample the share of a unit Gaussian of widths `sigma` along x and
// `sigma_y` along y (image pixels; 0: `sigma`) that falls in an image pixel
// centred on it.
struct PrfShape {
    int factor = 5;
    int size = 81;
    double sigma = 1.2;
    double sigma_y = 0.0;
};

inline double pixel_share(double offset, double sigma)
{
    double const s = sigma * std::sqrt(2.0);
    return 0.5 * (std::erf((offset + 0.5) / s) - std::erf((offset - 0.5) / s));
}

// Loads one Gaussian PRF valid over a detector of the given size into a
// parsed model and normalises it as the loader does.
inline void load_gaussian_prf(PRF_ARRAY& prf, PrfShape const& shape, int width, int height)
{
    FitsInputImage samples("gaussian-prf", TYPE_CODE_FLOAT, 1);
    samples.Allocate(shape.size, shape.size);
    for (int y = 0; y < shape.size; ++y)
        for (int x = 0; x < shape.size; ++x)
            samples.fData[y * shape.size + x] =
                static_cast<float>(pixel_share((x + 0.5 - shape.size * 0.5) / shape.factor, shape.sigma) *
                                   pixel_share((y + 0.5 - shape.size * 0.5) / shape.factor,
                                               shape.sigma_y > 0 ? shape.sigma_y : shape.sigma));
    prf.CreateArray(1);
    prf.AddPRF(&samples, 0);
    prf.AddBox(0, width, height, 1, 1);
    prf.setImageSize(width, height);
    prf.Normalize();
}

// The model value of image pixel (q, r) for a source of unit flux at local
// position (lx, ly), computed from the definition of the model: the PRF
// sample grid (sample centres at index + 0.5, the PRF centre at size / 2,
// `factor` samples per image pixel, indexed by pixel centre less source)
// interpolated bilinearly, samples beyond the PRF counting as 0.
inline double unit_model(PRF_ARRAY& prf, double lx, double ly, int q, int r)
{
    double const* P = prf.getArray(lx, ly);
    if (!P)
        return 0.0;
    double const u = prf.PRF_X * 0.5 + prf.iPRFPixelRatioX * (q + 0.5 - lx) - 0.5;
    double const v = prf.PRF_Y * 0.5 + prf.iPRFPixelRatioY * (r + 0.5 - ly) - 0.5;
    double const i0 = std::floor(u), j0 = std::floor(v);
    double const t = u - i0, s = v - j0;
    auto sample = [&](double i, double j) {
        return (i >= 0 && i < prf.PRF_X && j >= 0 && j < prf.PRF_Y)
                   ? P[static_cast<std::size_t>(j) * prf.PRF_X + static_cast<std::size_t>(i)]
                   : 0.0;
    };
    return (1 - t) * (1 - s) * sample(i0, j0) + t * (1 - s) * sample(i0 + 1, j0) + (1 - t) * s * sample(i0, j0 + 1) +
           t * s * sample(i0 + 1, j0 + 1);
}

// A position in the FIF (FITS pixel coordinates).
struct FifPosition {
    double x, y;
};

// A star of the field: FIF position and flux.
struct Star {
    double x, y, flux;
};

// One detection as the driver fits it; owns its chain of sources.
struct Detection {
    PointSource* head = nullptr;
    int n_images = 0; // images accepted with at least one fit pixel
    bool fitted = false; // the fit succeeded and the uncertainties were computed

    Detection() = default;
    Detection(Detection const&) = delete;
    Detection& operator=(Detection const&) = delete;
    ~Detection()
    {
        if (head)
            head->DeleteAll();
    }
    std::vector<PointSource*> sources() const
    {
        std::vector<PointSource*> all;
        for (PointSource* s = head; s; s = s->next)
            all.push_back(s);
        return all;
    }
};

// A field of images with the run's PRF model, transformation and fitting
// engine. The command line is "-a <message table> -fif <FIF> -prfXre R
// -prfYre R -fitx B -fity B" followed by `options`; the process-wide state
// and the tuning globals are restored when the field goes.
class Field {
public:
    explicit Field(std::vector<ImageGeometry> images, std::vector<std::string> options = {}, PrfShape shape = {},
                   int fit_box = 11)
        : geometry_(std::move(images))
    {
        fwtest::reset_globals();
        int const n = static_cast<int>(geometry_.size());
        MAX_N_Images = n;
        N_Images = 0;
        write_image(dir_.file("fif.fits"), fif_geometry(), std::vector<float>(128 * 128, 0.0f));
        std::vector<std::string> args = {"-a", fwtest::kAncillaryDir, "-fif", dir_.file("fif.fits"),
                                         "-prfXre", std::to_string(shape.factor), "-prfYre",
                                         std::to_string(shape.factor), "-fitx", std::to_string(fit_box),
                                         "-fity", std::to_string(fit_box)};
        args.insert(args.end(), options.begin(), options.end());
        args_ = std::make_unique<fwtest::Args>(args);
        args_->install();

        prf_ = std::make_unique<PRF_ARRAY>(PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, 1);
        prf_->Parse();
        int width = 0, height = 0;
        for (ImageGeometry const& g : geometry_) {
            width = std::max(width, g.nx);
            height = std::max(height, g.ny);
        }
        load_gaussian_prf(*prf_, shape, width, height);

        transform_ = std::make_unique<TwoPlane_Transformation>(RefinePointingLabel);
        transform_->InitializeFIF(FIF_FilenameLabel);
        for (int i = 0; i < n; ++i) {
            ImageGeometry const& g = geometry_[static_cast<std::size_t>(i)];
            std::string const image = dir_.file("image" + std::to_string(i) + ".fits");
            std::string const sigma = dir_.file("sigma" + std::to_string(i) + ".fits");
            std::size_t const pixels = static_cast<std::size_t>(g.nx) * g.ny;
            write_image(image, g, std::vector<float>(pixels, 0.0f));
            write_image(sigma, g, std::vector<float>(pixels, g.sigma));
            images_.push_back(std::make_unique<FitsInputImage>(image.c_str(), TYPE_CODE_FLOAT, 2));
            sigmas_.push_back(std::make_unique<FitsInputImage>(sigma.c_str(), TYPE_CODE_FLOAT, 2));
            images_.back()->ReadImage();
            sigmas_.back()->ReadImage();
            truth_.emplace_back(pixels, 0.0);
        }
        PointSource::PRF_Array = prf_.get();
        PointSource::MyTwoPlaneTransform = transform_.get();

        engine_ = std::make_unique<Fitting>(FitXLabel, FitYLabel, MaxPSLabel, ChiThresholdLabel, NEdgeLabel,
                                            RandomFitLabel, BackgroundFitLabel, ChiOutlierThresholdLabel,
                                            MaxShiftXLabel, MaxShiftYLabel);
        engine_->Parse();
        engine_->Create(prf_->haveSigma);
    }

    Field(Field const&) = delete;
    Field& operator=(Field const&) = delete;

    ~Field()
    {
        engine_.reset();
        images_.clear();
        sigmas_.clear();
        transform_.reset();
        prf_.reset();
        saved_.restore();
        fwtest::reset_globals();
    }

    Fitting& engine() { return *engine_; }
    PRF_ARRAY& prf() { return *prf_; }
    TwoPlane_Transformation& transform() { return *transform_; }
    int size() const { return static_cast<int>(geometry_.size()); }
    ImageGeometry const& geometry(int i) const { return geometry_[static_cast<std::size_t>(i)]; }
    FitsInputImage& image(int i) { return *images_[static_cast<std::size_t>(i)]; }
    FitsInputImage& sigma(int i) { return *sigmas_[static_cast<std::size_t>(i)]; }
    float* data(int i) { return images_[static_cast<std::size_t>(i)]->fData; }
    std::string const& directory() const { return dir_.path(); }

    // Local position in image i of a FIF position (the slots of the
    // transformation are pointed at the images in their order).
    TwoDPoint local(int i, double x, double y)
    {
        point_slots_at_images();
        TwoDPoint p;
        p = 0.0;
        EXPECT_EQ(transform_->InverseTransform(x, y, &p.X, &p.Y, i), 0);
        return p;
    }

    // The noiseless images of the stars on a flat background, exactly as the
    // engine models them; the data become these values.
    void set_stars(std::vector<Star> const& stars, double background = 0.0)
    {
        for (int i = 0; i < size(); ++i) {
            ImageGeometry const& g = geometry(i);
            std::vector<double>& t = truth_[static_cast<std::size_t>(i)];
            std::fill(t.begin(), t.end(), background);
            for (Star const& s : stars) {
                TwoDPoint const l = local(i, s.x, s.y);
                int const reach = static_cast<int>(prf_->PRF_X / (2.0 * prf_->iPRFPixelRatioX)) + 2;
                for (int r = static_cast<int>(l.Y) - reach; r <= static_cast<int>(l.Y) + reach; ++r)
                    for (int q = static_cast<int>(l.X) - reach; q <= static_cast<int>(l.X) + reach; ++q)
                        if (q >= 0 && q < g.nx && r >= 0 && r < g.ny)
                            t[static_cast<std::size_t>(r) * g.nx + q] += s.flux * unit_model(*prf_, l.X, l.Y, q, r);
            }
            std::copy(t.begin(), t.end(), data(i));
        }
    }

    // Data = the stars' images plus Gaussian noise of each image's sigma.
    void add_noise(std::mt19937& rng)
    {
        for (int i = 0; i < size(); ++i) {
            std::normal_distribution<double> noise(0.0, geometry(i).sigma);
            std::vector<double> const& t = truth_[static_cast<std::size_t>(i)];
            float* d = data(i);
            for (std::size_t p = 0; p < t.size(); ++p)
                d[p] = static_cast<float>(t[p] + noise(rng));
        }
    }

    // The chain of one detection: a source at each FIF position, marked as a
    // passive blend when there are several.
    std::unique_ptr<Detection> detection(std::vector<FifPosition> const& positions)
    {
        auto d = std::make_unique<Detection>();
        PointSource* tail = nullptr;
        for (FifPosition const& p : positions) {
            auto* s = new PointSource();
            s->Initialize(p.x, p.y);
            (tail ? tail->next : d->head) = s;
            tail = s;
        }
        if (positions.size() > 1)
            d->head->SetPassiveDeblending();
        return d;
    }

    // Image selection: every image that the chain accepts and that gives fit
    // pixels takes the next slot; then the per-image tables and start fluxes.
    void select(Detection& d)
    {
        d.head->LimitedAllocateAll();
        int n = 0;
        for (int i = 0; i < size(); ++i) {
            transform_->GetFitsHeader(&image(i), n, i);
            if (d.head->AcceptImage(image(i), n) && engine_->CopyData(&image(i), &sigma(i), d.head, n) > 0)
                ++n;
        }
        d.n_images = N_Images = n;
        if (n > 0) {
            d.head->AllocateAll();
            d.head->NormalizeAllFluxes();
        }
    }

    // What the driver does after the fit: unless it failed, the final local
    // positions, models and derivatives, the deblending status and the
    // uncertainties.
    void finish(Detection& d)
    {
        if (fit_failed(engine_->best_chi2_perdof))
            return;
        ComputeImageDerivatives(d.head);
        d.head->CheckDeblendStatus();
        engine_->ComputeUncertainties(d.head);
        d.fitted = true;
    }

    // The whole sequence for one detection, as the driver runs it.
    std::unique_ptr<Detection> fit(std::vector<FifPosition> const& positions, double chi2_improvement = 1.0)
    {
        std::unique_ptr<Detection> d = detection(positions);
        select(*d);
        if (d->n_images > 0)
            d->fitted = FitDetection(d->head, *engine_, chi2_improvement);
        return d;
    }

private:
    fwtest::RunGlobals saved_; // first: taken before anything changes
    fwtest::TempDir dir_;
    std::vector<ImageGeometry> geometry_;
    std::unique_ptr<fwtest::Args> args_;
    std::unique_ptr<PRF_ARRAY> prf_;
    std::unique_ptr<TwoPlane_Transformation> transform_;
    std::unique_ptr<Fitting> engine_;
    std::vector<std::unique_ptr<FitsInputImage>> images_;
    std::vector<std::unique_ptr<FitsInputImage>> sigmas_;
    std::vector<std::vector<double>> truth_;

    void point_slots_at_images()
    {
        for (int i = 0; i < size(); ++i)
            transform_->GetFitsHeader(&image(i), i, i);
    }
};

} // namespace photometry

#endif
