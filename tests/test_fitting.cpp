// Fitting engine: a synthetic star fitted end to end.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"

#include <fitsio.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

void write_fits(std::string const& path, int nx, int ny, std::vector<float> const& pixels)
{
    fitsfile* f = nullptr;
    int status = 0;
    std::remove(path.c_str());
    fits_create_file(&f, path.c_str(), &status);
    long naxes[2] = {nx, ny};
    fits_create_img(f, FLOAT_IMG, 2, naxes, &status);
    char ctype1[] = "RA---TAN", ctype2[] = "DEC--TAN";
    fits_write_key(f, TSTRING, "CTYPE1", ctype1, nullptr, &status);
    fits_write_key(f, TSTRING, "CTYPE2", ctype2, nullptr, &status);
    double values[] = {150.0, 2.0, nx / 2.0 + 0.5, ny / 2.0 + 0.5, -1.0 / 3600, 0.0, 0.0, 1.0 / 3600};
    char const* names[] = {"CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2", "CD1_1", "CD1_2", "CD2_1", "CD2_2"};
    for (int i = 0; i < 8; ++i)
        fits_write_key(f, TDOUBLE, names[i], &values[i], nullptr, &status);
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), const_cast<float*>(pixels.data()), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
}

double pixel_gauss(double d, double s) { return 0.5 * (std::erf((d + 0.5) / (s * std::sqrt(2.0))) - std::erf((d - 0.5) / (s * std::sqrt(2.0)))); }

TEST(FittingSmoke, RecoversAStar)
{
    fwtest::reset_globals();
    fwtest::TempDir dir;
    int const NX = 40, NY = 40;
    double const sx = 1.2, flux = 2000.0, sigma = 1.0;
    double const lx = 20.3, ly = 19.6; // local position
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<float> data(NX * NY), sig(NX * NY, static_cast<float>(sigma));
    for (int r = 0; r < NY; ++r)
        for (int q = 0; q < NX; ++q)
            data[r * NX + q] = static_cast<float>(flux * pixel_gauss(q + 0.5 - lx, sx) * pixel_gauss(r + 0.5 - ly, sx) + noise(rng));
    write_fits(dir.file("fif.fits"), NX, NY, std::vector<float>(NX * NY, 0.0f));
    write_fits(dir.file("image.fits"), NX, NY, data);
    write_fits(dir.file("sigma.fits"), NX, NY, sig);

    fwtest::Args args({"-fitx", "7", "-fity", "7", "-fif", dir.file("fif.fits"), "-prfXre", "5", "-prfYre", "5"});
    args.install();
    MAX_N_Images = 1;
    PRF_ARRAY prf(PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, 1);
    prf.Parse();
    prf.CreateArray(1);
    int const PXS = 61;
    prf.setPRFSize(PXS, PXS);
    prf.Array[0].reset(new double[PXS * PXS]);
    for (int y = 0; y < PXS; ++y)
        for (int x = 0; x < PXS; ++x)
            prf.Array[0][y * PXS + x] = pixel_gauss((x + 0.5 - PXS * 0.5) / 5.0, sx) * pixel_gauss((y + 0.5 - PXS * 0.5) / 5.0, sx);
    prf.AddBox(0, NX, NY, 1, 1);
    prf.setImageSize(NX, NY);
    prf.Normalize();

    TwoPlane_Transformation t(RefinePointingLabel);
    t.InitializeFIF(FIF_FilenameLabel);
    FitsInputImage image(dir.file("image.fits").c_str(), TYPE_CODE_FLOAT, 2);
    image.ReadImage();
    FitsInputImage sigimg(dir.file("sigma.fits").c_str(), TYPE_CODE_FLOAT, 2);
    sigimg.ReadImage();
    t.GetFitsHeader(&image, 0, 0);
    t.ComputePixelRatio(t.FIF.get());

    Fitting fit(FitXLabel, FitYLabel, MaxPSLabel, ChiThresholdLabel, NEdgeLabel, RandomFitLabel, BackgroundFitLabel,
                ChiOutlierThresholdLabel, MaxShiftXLabel, MaxShiftYLabel);
    fit.Parse();
    fit.Create(0);
    PointSource::PRF_Array = &prf;
    PointSource::MyTwoPlaneTransform = &t;

    auto* ps = new PointSource();
    ps->Initialize(lx + 0.5 + 0.3, ly + 0.5 - 0.2); // a detection a little off
    ps->LimitedAllocateAll();
    ASSERT_EQ(ps->AcceptImage(image, 0), 1);
    int n = fit.CopyData(&image, &sigimg, ps, 0);
    EXPECT_EQ(n, 49);
    N_Images = 1;
    ps->AllocateAll();
    ps->NormalizeAllFluxes();
    fit.Minimize(ps, 1.0);
    std::printf("rv %d chi2/dof %f N_PS %d n_chi2 %d\n", fit.return_value, fit.best_chi2_perdof, fit.N_PS, fit.n_chi2_called);
    ps->SetLocalPositions();
    for (PointSource* s = ps; s; s = s->next) {
        s->ComputeImage(0);
        s->ComputeImageDerivatives();
    }
    ps->CheckDeblendStatus();
    fit.ComputeUncertainties(ps);
    for (PointSource* s = ps; s; s = s->next)
        std::printf("x %f y %f F %f  dx %f dy %f dF %f xy %f st %s\n", s->GlobalPS.X - 0.5, s->GlobalPS.Y - 0.5, s->Flux,
                    s->backupGlobalPS.X, s->backupGlobalPS.Y, s->backupFlux, s->XY, s->deblend_status);
    EXPECT_NEAR(ps->GlobalPS.X - 0.5, lx, 0.1);
    EXPECT_NEAR(ps->GlobalPS.Y - 0.5, ly, 0.1);
    EXPECT_NEAR(ps->Flux, flux, 100);
    ps->DeleteAll();
    N_Images = 0;
    MAX_N_Images = 0;
    fwtest::reset_globals();
}

} // namespace
