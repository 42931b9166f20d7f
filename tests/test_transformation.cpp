// Image-to-FIF transformation: FIF files (FITS header and keyword table),
// per-image set-up, direct and inverse mapping in local pixels, failures.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"

#include <fitsio.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// World coordinates for one test file, in degrees per pixel: the defaults give one-arcsecond
// pixels with right ascension growing towards lower x. The reference pixel is the centre of the
// 100 by 80 image in FITS numbering, where the first pixel's centre is 1: (1 + 100) / 2 = 50.5 and
// (1 + 80) / 2 = 40.5.
struct Header {
    double crval1 = 150.0, crval2 = 2.0;
    double crpix1 = 50.5, crpix2 = 40.5;
    double cd11 = -1.0 / 3600, cd12 = 0.0, cd21 = 0.0, cd22 = 1.0 / 3600;
    int naxis1 = 100, naxis2 = 80;
    bool sip = false;
    bool refined = false;
};

// Writes a FITS image of the header's size with TAN (optionally TAN-SIP)
// world coordinates; the pixels are not used.
void write_image(std::string const& path, Header const& h)
{
    fitsfile* f = nullptr;
    // CFITSIO calls do nothing once the status they are given is positive, so the first error
    // survives to the one check at the end.
    int status = 0;
    // fits_create_file refuses a path that exists, so an older file of the same name has to go
    // first.
    std::remove(path.c_str());
    fits_create_file(&f, path.c_str(), &status);
    long naxes[2] = {h.naxis1, h.naxis2};
    fits_create_img(f, FLOAT_IMG, 2, naxes, &status);
    char ctype1[] = "RA---TAN", ctype2[] = "DEC--TAN";
    char sip1[] = "RA---TAN-SIP", sip2[] = "DEC--TAN-SIP";
    fits_write_key(f, TSTRING, "CTYPE1", h.sip ? sip1 : ctype1, nullptr, &status);
    fits_write_key(f, TSTRING, "CTYPE2", h.sip ? sip2 : ctype2, nullptr, &status);
    // Values and names are paired by index; the two lists must keep the same order and length.
    double values[] = {h.crval1, h.crval2, h.crpix1, h.crpix2, h.cd11, h.cd12, h.cd21, h.cd22};
    char const* names[] = {"CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2", "CD1_1", "CD1_2", "CD2_1", "CD2_2"};
    for (int i = 0; i < 8; ++i)
        fits_write_key(f, TDOUBLE, names[i], &values[i], nullptr, &status);
    // Only the forward polynomial is written, with no AP or BP inverse terms. The coefficients
    // here are repeated by hand in the distortion test, so the two must change together.
    if (h.sip) {
        int order = 2;
        fits_write_key(f, TINT, "A_ORDER", &order, nullptr, &status);
        fits_write_key(f, TINT, "B_ORDER", &order, nullptr, &status);
        double a20 = 2.0e-4, b02 = -1.5e-4, a11 = 1.0e-4;
        fits_write_key(f, TDOUBLE, "A_2_0", &a20, nullptr, &status);
        fits_write_key(f, TDOUBLE, "A_1_1", &a11, nullptr, &status);
        fits_write_key(f, TDOUBLE, "B_0_2", &b02, nullptr, &status);
    }
    if (h.refined) {
        // Refined pointing one arcminute north of the header's own.
        double ra = h.crval1, dec = h.crval2 + 1.0 / 60;
        fits_write_key(f, TDOUBLE, "RARFND", &ra, nullptr, &status);
        fits_write_key(f, TDOUBLE, "DECRFND", &dec, nullptr, &status);
        double cd[] = {h.cd11, h.cd12, h.cd21, h.cd22};
        char const* rnames[] = {"CD11RFND", "CD12RFND", "CD21RFND", "CD22RFND"};
        for (int i = 0; i < 4; ++i)
            fits_write_key(f, TDOUBLE, rnames[i], &cd[i], nullptr, &status);
    }
    std::vector<float> pixels(static_cast<std::size_t>(h.naxis1) * h.naxis2, 0.0f);
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    fits_close_file(f, &status);
    // A failed ASSERT leaves only this function; the calling test carries on with whatever file
    // there is.
    ASSERT_EQ(status, 0) << path;
}

// Sets the global image limit around each test and prepares a transformation in a fixed order:
// arguments, FIF, then image. The tests then call the mapping methods with the slot number.
class TransformationTest : public fwtest::LibraryTest {
protected:
    void SetUp() override
    {
        fwtest::LibraryTest::SetUp();
        MAX_N_Images = 4;
    }
    void TearDown() override
    {
        // Put back before the base class tears down, so that a limit raised within a test, such as
        // 300,000 for the long list, does not reach the next one.
        MAX_N_Images = 0;
        fwtest::LibraryTest::TearDown();
    }

    // A transformation whose FIF is the given FITS header file, with the
    // image of slot 0 (image-list number 0) set up.
    void set_up(TwoPlane_Transformation& t, std::string const& fif, std::string const& image)
    {
        // InitializeFIF finds the file name through the arguments, so they must be installed
        // first; without -fif it ends the run.
        set_args({"-fif", fif});
        t.InitializeFIF(FIF_FilenameLabel);
        ASSERT_TRUE(t.FIF);
        FitsInputImage input(image.c_str(), TYPE_CODE_FLOAT, 2);
        // The second argument is the slot used later for mapping, the third the image-list number.
        // The input object dies when this helper returns, while the tests go on using the slot.
        t.GetFitsHeader(&input, 0, 0);
    }

    // Writes the FIF and the image (fif.fits, image.fits) from their headers
    // and sets t up on them.
    void set_up(TwoPlane_Transformation& t, Header const& fif, Header const& image)
    {
        // Both files stay in the scratch directory, so a test can set up a second transformation
        // on them by path without writing them again.
        write_image(scratch.file("fif.fits"), fif);
        write_image(scratch.file("image.fits"), image);
        set_up(t, scratch.file("fif.fits"), scratch.file("image.fits"));
    }

    fwtest::TempDir scratch;
};

// Fixes the pixel conventions: local coordinates start at 0 on the outer edge of the first pixel,
// and FITS coordinates put 1 at its centre. So local 0.5 is FITS 1.0, and with equal frames the
// mapping just adds 0.5.
TEST_F(TransformationTest, SameFrameMapsLocalToFitsPixels)
{
    Header h;
    TwoPlane_Transformation t(RefinePointingLabel);
    set_up(t, h, h);

    struct Case {
        double lx, ly;
    } const cases[] = {{0.0, 0.0}, {0.5, 0.5}, {49.0, 39.0}, {99.5, 79.5}, {12.25, 70.75}};
    for (auto const& c : cases) {
        double gx = 0, gy = 0;
        ASSERT_EQ(t.DirectTransform(c.lx, c.ly, &gx, &gy, 0), 0);
        EXPECT_NEAR(gx, c.lx + 0.5, 1e-8) << c.lx;
        EXPECT_NEAR(gy, c.ly + 0.5, 1e-8) << c.ly;
        double lx = 0, ly = 0;
        ASSERT_EQ(t.InverseTransform(gx, gy, &lx, &ly, 0), 0);
        EXPECT_NEAR(lx, c.lx, 1e-8);
        EXPECT_NEAR(ly, c.ly, 1e-8);
    }
    EXPECT_DOUBLE_EQ(t.PixelRatioX, 1.0);
    EXPECT_DOUBLE_EQ(t.PixelRatioY, 1.0);
}

TEST_F(TransformationTest, ShiftedAndScaledFif)
{
    Header image;
    Header fif;
    fif.crpix1 = 210.5; // same sky reference at another pixel
    fif.crpix2 = 95.0;
    fif.cd11 = -0.5 / 3600; // FIF pixels half the size of the image's
    fif.cd22 = 0.5 / 3600;
    fif.naxis1 = 400;
    fif.naxis2 = 300;
    TwoPlane_Transformation t(RefinePointingLabel);
    set_up(t, fif, image);

    // The ratio is image pixel size over FIF pixel size: 1 arcsecond / 0.5 arcsecond = 2. The
    // inverse ratio is 0.5.
    EXPECT_NEAR(t.PixelRatioX, 2.0, 1e-12);
    EXPECT_NEAR(t.InversePixelRatioY, 0.5, 1e-12);
    double gx = 0, gy = 0;
    // The image's reference pixel lands on the FIF's.
    ASSERT_EQ(t.DirectTransform(image.crpix1 - 0.5, image.crpix2 - 0.5, &gx, &gy, 0), 0);
    EXPECT_NEAR(gx, fif.crpix1, 1e-6);
    EXPECT_NEAR(gy, fif.crpix2, 1e-6);
    // One image pixel is two FIF pixels (small-field tangent plane).
    ASSERT_EQ(t.DirectTransform(image.crpix1 + 9.5, image.crpix2 - 0.5, &gx, &gy, 0), 0);
    // Local x is 50.5 + 9.5 = 60, ten image pixels past the reference at local 50. Ten arcseconds
    // are 20 FIF pixels, and both CD1_1 values are negative, so x grows the same way: 210.5 + 20 =
    // 230.5.
    EXPECT_NEAR(gx, fif.crpix1 + 20.0, 1e-4);
    EXPECT_NEAR(gy, fif.crpix2, 1e-4);
}

TEST_F(TransformationTest, DistortionIsAppliedExactlyOnce)
{
    Header fif;
    Header image = fif;
    image.sip = true;
    TwoPlane_Transformation t(RefinePointingLabel);
    set_up(t, fif, image);

    // Same linear frame on both sides: the FIF position is the image's FITS
    // pixel plus the SIP polynomial of its offset from the reference pixel.
    for (double lx : {0.0, 20.0, 75.5, 99.0}) {
        for (double ly : {0.0, 39.5, 79.0}) {
            // Offsets are taken in FITS pixels, hence the added 0.5. At local (0, 0), u = -50 and
            // v = -40.
            double const u = lx + 0.5 - image.crpix1;
            double const v = ly + 0.5 - image.crpix2;
            double gx = 0, gy = 0;
            ASSERT_EQ(t.DirectTransform(lx, ly, &gx, &gy, 0), 0);
            // At local (0, 0) the terms are 0.5 + 0.5 + 0.2 = 1.2 in x, and 0.5 - 0.24 = 0.26 in
            // y. A distortion left out would give 0.5 in both, and one applied twice would add
            // roughly double the shift, far outside the tolerance.
            EXPECT_NEAR(gx, lx + 0.5 + 2.0e-4 * u * u + 1.0e-4 * u * v, 1e-8) << lx << "," << ly;
            EXPECT_NEAR(gy, ly + 0.5 - 1.5e-4 * v * v, 1e-8) << lx << "," << ly;
        }
    }
}

TEST_F(TransformationTest, RoundTripClosesOnAGridWithRotation)
{
    Header image;
    // 30 degrees in radians. The matrix below keeps one-arcsecond pixels and the usual handedness,
    // since its determinant is still negative.
    double const angle = 30.0 * 0.0174532925199433;
    image.cd11 = -std::cos(angle) / 3600;
    image.cd12 = std::sin(angle) / 3600;
    image.cd21 = std::sin(angle) / 3600;
    image.cd22 = std::cos(angle) / 3600;
    Header fif;
    // A sky reference other than the image's makes the two tangent planes differ. The image centre
    // falls about 72 pixels right of and 36 below the FIF's reference pixel, near (222, 114), so
    // the whole rotated image fits in the 300 by 300 frame.
    fif.crval1 = 150.02;
    fif.crval2 = 2.01;
    fif.naxis1 = 300;
    fif.naxis2 = 300;
    fif.crpix1 = 150.0;
    fif.crpix2 = 150.0;
    TwoPlane_Transformation t(RefinePointingLabel);
    set_up(t, fif, image);

    double worst = 0.0;
    for (double lx = 0.0; lx <= 99.0; lx += 9.0) {
        for (double ly = 0.0; ly <= 79.0; ly += 7.9) {
            double gx = 0, gy = 0, bx = 0, by = 0;
            ASSERT_EQ(t.DirectTransform(lx, ly, &gx, &gy, 0), 0);
            ASSERT_EQ(t.InverseTransform(gx, gy, &bx, &by, 0), 0);
            // The distance is in image pixels; keeping the largest lets one check cover the whole
            // grid.
            worst = std::max(worst, std::hypot(bx - lx, by - ly));
        }
    }
    EXPECT_LT(worst, 1e-6);
}

TEST_F(TransformationTest, KeywordTableFifMatchesFitsHeader)
{
    Header h;
    h.cd11 = -1.0 / 3600;
    h.cd22 = 1.0 / 3600;
    // The same frame as a keyword table; CTYPE1 without CTYPE2 takes the
    // PROJTYPE path.
    std::ofstream(scratch.file("fif.tbl")) << "\\char PROJTYPE = 'TAN'\n"
                                              "\\real CRVAL1 = 150.0\n"
                                              "\\real CRVAL2 = 2.0\n"
                                              "\\real CRPIX1 = 50.5\n"
                                              "\\real CRPIX2 = 40.5\n"
                                              "\\real CROTA2 = 0.0\n"
                                              "\\real CDELT1 = -0.000277777777777778\n"
                                              "\\real CDELT2 = 0.000277777777777778\n"
                                              "\\int NAXIS1 = 100\n"
                                              "\\int NAXIS2 = 80\n"
                                              "\\char CTYPE1 = 'RA---TAN'\n";
    TwoPlane_Transformation from_fits(RefinePointingLabel);
    set_up(from_fits, h, h);
    TwoPlane_Transformation from_table(RefinePointingLabel);
    // Uses the image.fits written by the set-up just above, so the two calls cannot be swapped.
    set_up(from_table, scratch.file("fif.tbl"), scratch.file("image.fits"));

    // The increment comes from CDELT1 in the table and from the CD matrix in the FITS header. The
    // table's value is rounded to 15 digits, which is far below this tolerance.
    EXPECT_NEAR(from_table.FIF->xinc, from_fits.FIF->xinc, 1e-15);
    for (double lx : {0.0, 33.3, 99.0}) {
        double ax = 0, ay = 0, bx = 0, by = 0;
        ASSERT_EQ(from_fits.DirectTransform(lx, 20.0, &ax, &ay, 0), 0);
        ASSERT_EQ(from_table.DirectTransform(lx, 20.0, &bx, &by, 0), 0);
        EXPECT_NEAR(ax, bx, 1e-6);
        EXPECT_NEAR(ay, by, 1e-6);
    }
}

// Sky positions of the FIF's pixels, as the results table computes them.
std::vector<double> sky_positions(WorldCoor* fif)
{
    std::vector<double> positions;
    // Both steps are exact in binary, so the loops reach the far edges 100.5 and 80.5: 9 by 9
    // positions over the 100 by 80 frame, stored as alternating right ascension and declination.
    for (double x = 0.5; x <= 100.5; x += 12.5) {
        for (double y = 0.5; y <= 80.5; y += 10.0) {
            double ra = 0, dec = 0;
            pix2wcs(fif, x, y, &ra, &dec);
            positions.insert(positions.end(), {ra, dec});
        }
    }
    return positions;
}

// Covers three ways a FIF gets its projection: a FITS header, PROJTYPE alone, and a CTYPE pair. A
// copy that still pointed into the original record would be left dangling once the transformation
// is gone.
TEST_F(TransformationTest, CopyOfTheFifOutlivesTheTransformation)
{
    Header h;
    write_image(scratch.file("fif.fits"), h);
    std::string const frame = "\\real CRVAL1 = 150.0\n\\real CRVAL2 = 2.0\n\\real CRPIX1 = 50.5\n"
                              "\\real CRPIX2 = 40.5\n\\real CROTA2 = 12.0\n\\real CDELT1 = -0.0003\n"
                              "\\real CDELT2 = 0.0003\n\\int NAXIS1 = 100\n\\int NAXIS2 = 80\n";
    std::ofstream(scratch.file("projection.tbl")) << "\\char PROJTYPE = 'AIT'\n" << frame;
    std::ofstream(scratch.file("ctypes.tbl"))
        << "\\char PROJTYPE = 'TAN'\n" << frame << "\\char CTYPE1 = 'RA---ZEA'\n\\char CTYPE2 = 'DEC--ZEA'\n";
    for (char const* fif : {"fif.fits", "projection.tbl", "ctypes.tbl"}) {
        SCOPED_TRACE(fif);
        // Declared outside the inner block, which destroys the transformation before the copy is
        // used.
        WcsRecord copy;
        std::vector<double> expected;
        {
            set_args({"-fif", scratch.file(fif)});
            TwoPlane_Transformation t(RefinePointingLabel);
            testing::internal::CaptureStdout(); // the CTYPE path prints its header text
            t.InitializeFIF(FIF_FilenameLabel);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(t.FIF);
            // Taken while the original record is alive, as the reference for the copy.
            expected = sky_positions(t.FIF.get());
            copy = t.FIF.copy();
        }
        ASSERT_TRUE(copy);
        // Compared exactly, without a tolerance: the same record contents through the same
        // calculation must give identical numbers.
        EXPECT_EQ(sky_positions(copy.get()), expected);
    }
}

TEST_F(TransformationTest, ImageIsReadOnceAndSlotsShareIt)
{
    Header h;
    TwoPlane_Transformation t(RefinePointingLabel);
    set_up(t, h, h);

    // With the file gone, a second slot for the same image only points at
    // the record set up the first time.
    std::remove(scratch.file("image.fits").c_str());
    FitsInputImage again(scratch.file("image.fits").c_str(), TYPE_CODE_FLOAT, 2);
    // Slot 2 asks for image-list number 0, the one slot 0 already holds. The number, not the slot,
    // decides whether the record is shared.
    t.GetFitsHeader(&again, 2, 0);
    // Compares pointers: one record serves both slots, so a change made through one shows in the
    // other.
    EXPECT_EQ(t.MyTwoPlane[2], t.MyTwoPlane[0]);
    double gx = 0, gy = 0;
    EXPECT_EQ(t.DirectTransform(10.0, 10.0, &gx, &gy, 2), 0);
    EXPECT_NEAR(gx, 10.5, 1e-8);
}

TEST_F(TransformationTest, LongImageListCostsMemoryOnlyForImagesUsed)
{
    // 300,000 images (a long list, or a large margin) and one image used:
    // the records of the others must not take memory (2 GB if they did).
    constexpr int kImages = 300000;
    Header h;
    write_image(scratch.file("fif.fits"), h);
    write_image(scratch.file("image.fits"), h);
    // Measured after the test files are written, so that their buffers do not count against the
    // transformation.
    long const before = fwtest::process_memory().resident;
    TwoPlane_Transformation t(RefinePointingLabel, kImages);
    set_args({"-fif", scratch.file("fif.fits")});
    t.InitializeFIF(FIF_FilenameLabel);
    FitsInputImage input(scratch.file("image.fits").c_str(), TYPE_CODE_FLOAT, 2);
    // The fixture's limit of 4 would not cover image number 299,999, so it is raised before that
    // image is set up.
    MAX_N_Images = kImages;
    t.GetFitsHeader(&input, kImages - 1, kImages - 1);
    // The bound is 100 times 2^20. It leaves room for a table of 300,000 pointers, about 2.4
    // million bytes at 8 bytes each, but not for a full record per image.
    EXPECT_LT(fwtest::process_memory().resident - before, 100L << 20);

    double gx = 0, gy = 0;
    EXPECT_EQ(t.DirectTransform(10.0, 10.0, &gx, &gy, kImages - 1), TRANSFORM_DONE);
    EXPECT_NEAR(gx, 10.5, 1e-8);
    // A slot within range that was never set up reports this code and gives no position.
    EXPECT_EQ(t.DirectTransform(10.0, 10.0, &gx, &gy, 0), TRANSFORM_NO_IMAGE);
}

TEST_F(TransformationTest, RefinedPointingIsAppliedOnlyWhenAsked)
{
    Header h;
    Header image = h;
    image.refined = true;
    TwoPlane_Transformation plain(RefinePointingLabel);
    set_up(plain, h, image);
    double gx = 0, gy = 0;
    ASSERT_EQ(plain.DirectTransform(49.5, 39.5, &gx, &gy, 0), 0);
    // Local 39.5 is FITS 40, so the refined keywords in the image had no effect.
    EXPECT_NEAR(gy, 40.0, 1e-6);

    // The flag is read when the transformation is constructed, so it must be installed before
    // that. The later set_up passes only -fif, and the choice still holds.
    set_args({"-refpoint"});
    TwoPlane_Transformation refined(RefinePointingLabel);
    EXPECT_EQ(refined.UseRefinedPointing, 1);
    set_up(refined, scratch.file("fif.fits"), scratch.file("image.fits"));
    ASSERT_EQ(refined.DirectTransform(49.5, 39.5, &gx, &gy, 0), 0);
    // One arcminute north is 60 FIF pixels up.
    EXPECT_NEAR(gy, 100.0, 1e-2);
}

// The return value does not tell whether the point lies on the image. FIF pixel (500, 600) maps to
// local (499.5, 599.5), far outside 100 by 80, and still returns 0, so a caller that cares must
// compare with the image size itself.
TEST_F(TransformationTest, InverseOfAPointOffTheImageIsStillAPosition)
{
    Header h;
    Header fif = h;
    fif.naxis1 = 1000;
    fif.naxis2 = 1000;
    TwoPlane_Transformation t(RefinePointingLabel);
    set_up(t, fif, h);
    double lx = 0, ly = 0;
    EXPECT_EQ(t.InverseTransform(500.0, 600.0, &lx, &ly, 0), 0);
    EXPECT_NEAR(lx, 499.5, 1e-6);
    EXPECT_NEAR(ly, 599.5, 1e-6);
}

// Slot 1 is below the limit of 4 but unset, and slot 99 is beyond it; both return 1. The output
// keeps its old value, so callers must look at the return value before using the position.
TEST_F(TransformationTest, UnsetSlotHasNoPosition)
{
    TwoPlane_Transformation t(RefinePointingLabel);
    double gx = -7, gy = -7;
    EXPECT_EQ(t.DirectTransform(1.0, 1.0, &gx, &gy, 1), 1);
    EXPECT_EQ(t.InverseTransform(1.0, 1.0, &gx, &gy, 99), 1);
    EXPECT_EQ(gx, -7);
}

// Fatal set-up failures: the exact line and the exit status (the low byte
// of the status code), with the message table in the ancillary directory.
struct FatalCase {
    char const* name;
    char const* fif_file; // relative to the scratch directory, "" for none
    char const* expected_line; // <fif> stands for the FIF's path
    int exit_status;
};

TEST_F(TransformationTest, FifFailuresEndTheRun)
{
    Header h;
    write_image(scratch.file("fif.fits"), h);
    std::ofstream(scratch.file("fif.txt")) << "not a frame\n";
    // Only fif.fits and fif.txt exist. The .gz name is refused as an unknown type although there
    // is no such file, so the name's ending decides; missing.fits passes that test and fails when
    // its header is read.
    FatalCase const cases[] = {
        {"no name", "", "ERROR: FLUXWRIGHT: missing wcs_filename for radec ", 0x40},
        {"unknown type", "fif.txt", "ERROR: FLUXWRIGHT: unrecognized file type for FIF file <fif>", 0x47},
        {"gz is not fits", "fif.fits.gz", "ERROR: FLUXWRIGHT: unrecognized file type for FIF file <fif>", 0x47},
        {"unreadable header", "missing.fits", "ERROR: FLUXWRIGHT: error reading fitsheader ", 0x47},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const fif = scratch.file(c.fif_file);
        std::vector<std::string> args = {"-a", fwtest::kAncillaryDir};
        // An empty name leaves -fif out altogether, which is different from passing an empty path.
        if (c.fif_file[0])
            args.insert(args.end(), {"-fif", fif});
        std::string line = c.expected_line;
        // std::string::replace throws when given npos, so lines without the placeholder must skip
        // it; 5 is the placeholder's length.
        if (line.find("<fif>") != std::string::npos)
            line.replace(line.find("<fif>"), 5, fif);
        // Everything that can end the run stays inside the callable, including the arguments, so
        // the loop can go on to the next case.
        fwtest::expect_run_end(c.exit_status, line, [&] {
            set_args(args);
            TwoPlane_Transformation t(RefinePointingLabel);
            t.InitializeFIF(FIF_FilenameLabel);
        });
    }
}

} // namespace
