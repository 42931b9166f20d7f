#ifndef FLUXWRIGHT_CLASSES_H
#define FLUXWRIGHT_CLASSES_H

// Declarations of the program's classes, label triples and run globals.

#include <stdio.h> // before the world-coordinate library, which needs FILE

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wcstools/wcs.h>

#include "classes.h"
#include "two_plane.h"
#include "fit_outcome.h"

// ---- label triples {namelist label, command-line flag, FITS keyword} ----

// File-name parameters of the run.
extern char const* ImageListLabel[3];
extern char const* SigmaLabel[3];
extern char const* TileMapLabel[3];
extern char const* DetectionMapLabel[3];
extern char const* PMaskLabel[3];
extern char const* GainCorrectionImageLabel[3];
extern char const* InDetectLabel[3];
extern char const* OutExtractLabel[3];
extern char const* MaskListLabel[3];
extern char const* BadPointSourceMaskListLabel[3];
extern char const* QALabel[3];
extern char const* PSFMapLabel[3];
extern char const* PRFMapLabel[3];
extern char const* FIF_FilenameLabel[3];
extern char const* OutDetectionMapLabel[3];
extern char const* BadImagesMapLabel[3];
extern char const* NoiseLabel[3];
extern char const* NoiseListLabel[3];
extern char const* CoverageMapLabel[3];
extern char const* TileCovListLabel[3];
extern char const* LogLabel[3];
extern char const* AncillaryLabel[3];
extern char const* TileMosaicFileLabel[3];

// Mask values and counts.
extern char const* PMaskValueLabel[3];
extern char const* MaskValueLabel[3];
extern char const* NumberMaskLabel[3];

// Run parameters.
extern char const* InputTypeLabel[3];
extern char const* ModeLabel[3];
extern char const* DitherPixelFractionLabel[3];
extern char const* DeblendDitherPixelFractionLabel[3];
extern char const* DitherFluxFractionLabel[3];
extern char const* SimplexNewFtolLabel[3];
extern char const* MinimizeFtolLabel[3];
extern char const* MinimizeFtolSuccessLabel[3];
extern char const* AngularDistLabel[3];
extern char const* SimplexDeltaLabel[3];
extern char const* NMaxLabel[3];
extern char const* NMaxSuccessLabel[3];
extern char const* UserInputLabel[3];
extern char const* UserInputTypeLabel[3]; // read by nothing
extern char const* UsePhoterrForSNRLabel[3];
extern char const* GainForSNRLabel[3];
extern char const* AvgBkgForSNRLabel[3];
extern char const* ReadnoiseForSNRLabel[3];

// Fitting, PRF model, results table, transformation and main loop options.
extern char const* FitXLabel[3];
extern char const* FitYLabel[3];
extern char const* MaxPSLabel[3];
extern char const* ChiThresholdLabel[3];
extern char const* NEdgeLabel[3];
extern char const* RandomFitLabel[3];
extern char const* BackgroundFitLabel[3];
extern char const* ChiOutlierThresholdLabel[3];
extern char const* MaxShiftXLabel[3];
extern char const* MaxShiftYLabel[3];
extern char const* PRFResampleXLabel[3];
extern char const* PRFResampleYLabel[3];
extern char const* NormalizationRadiusLabel[3];
extern char const* OutputRaDecLabel[3];
extern char const* RhoMaxLabel[3];
extern char const* RefinePointingLabel[3];
extern char const* ImagesMarginLabel[3];
extern char const* Chi2ImprovementLabel[3];

// ---- run globals ----

extern int MAX_N_Images; // rows of every per-image table: image-list length plus margin
extern int N_Images;     // images accepted for the current detection
extern int NMAX;         // simplex iteration limit
extern int NMAX_SUCCESS; // iteration limit after a successful fit
extern int USER_INPUT;   // the detections are a user list of sky positions
extern int FitX;         // fixed fit-box size in image pixels; 0 when not given
extern int FitY;
extern int N_Edge;       // margin a source keeps from the image edges
extern double MaxShift_X; // shift box of user sources
extern double MaxShift_Y;
extern double const MIN_LEEWAY_X; // smallest room, in image pixels, between the fit box and the PRF's reach
extern double const MIN_LEEWAY_Y;
extern double DITHER_PIXEL_FRACTION;         // position offset of dithered copies, pixels
extern double DEBLEND_DITHER_PIXEL_FRACTION; // the same for a source being split
extern double DITHER_FLUX_FRACTION;          // relative flux offset of dithered copies
extern double SIMPLEX_NEW_FTOL;
extern double MINIMIZE_FTOL;
extern double MINIMIZE_FTOL_SUCCESS;
extern double SIMPLEX_DELTA;
extern double ANGULAR_DIST;       // neighbour radius of a user list, arcseconds; 0 when not given
extern int USE_PHOTERR_FOR_SNR;   // noise model of the signal-to-noise column, 0 to 3
extern double GAIN_FOR_SNR;
extern double AVGBKG_FOR_SNR;
extern double READN_FOR_SNR;
extern FitsInputImage* Gain_Correction_Image; // in use when essential (named); null until main makes it

// The flux dithering amplitude that replaces a DitherFluxFraction outside [0, 1].
constexpr double DEFAULT_DITHER_FLUX_FRACTION = 0.8;

// Input-type and mode words, zero-filled behind their text so that they can
// be compared with a whole string parameter (STRIN::equal).
extern string TILE_MAP;      // "tile_map": images of a detection from its tile
extern string DETECTION_MAP; // "detection_map": from its line of the detection map
extern string IMAGE_LIST;    // "image_list": every image of the image list
extern string PSF_MODE;      // "psf_mode": the PRFs are made from PSF images
extern string PRF_MODE;      // "prf_mode": the PRF images are given

// ---- image-to-FIF transformation ----

// Status codes of the transformation.
enum : int {
    STATUS_TRANSFORM_MALLOC = code::TWO_PLANE_TRANSFORMATION | code::MALLOC_FAILED,
    STATUS_TRANSFORM_NO_FIF_NAME = code::TWO_PLANE_TRANSFORMATION | code::NOT_FOUND,
    STATUS_TRANSFORM_HEADER = code::TWO_PLANE_TRANSFORMATION | code::CANNOT_READ,
    STATUS_TRANSFORM_INDEX = code::TWO_PLANE_TRANSFORMATION | code::OUT_OF_RANGE,
    STATUS_TRANSFORM_PROJECTION = code::TWO_PLANE_TRANSFORMATION | code::NOT_IMPLEMENTED,
    STATUS_ZERO_PIXEL_SIZE = code::DRIVER_HANDLES_DERIVATIVES | code::ZERO_PIXEL_SIZE,
};

// Results of TwoPlane_Transformation::ComputePixelRatio(WorldCoor*).
enum : int {
    PIXEL_RATIO_SET = 0,
    PIXEL_SIZE_ZERO = 1, // the record has no usable pixel size
};

// Results of TwoPlane_Transformation::DirectTransform and InverseTransform.
enum : int {
    TRANSFORM_DONE = 0,     // a position was given, inside the target frame or not
    TRANSFORM_NO_IMAGE = 1, // the position has no image in the target frame
};

// The run's view of geometry: the FIF's world coordinate record, one
// two-plane transformation per input image (set up on first use and kept for
// the run) and the pixel-size ratios between the images and the FIF. Image
// positions are local (0-based, pixel k covers [k, k+1)); FIF positions are
// FITS pixel coordinates of the FIF.
class TwoPlane_Transformation : public object {
public:
    double PixelRatioX;        // image pixel size over FIF pixel size along x; 0 until set
    double PixelRatioY;        // the same along y
    double InversePixelRatioX; // 1 / PixelRatioX
    double InversePixelRatioY; // 1 / PixelRatioY
    TwoPlane** MyTwoPlane;     // per selected image of the detection: its record in AllTwoPlane
    TwoPlane* AllTwoPlane;     // per image of the image list; a record is constructed on first use
    WcsRecord FIF;             // the FIF's record; empty until InitializeFIF (FIF.copy() outlives this object)
    int UseRefinedPointing;    // 1: image headers get their refined pointing first

    // MAX_N_Images records; -refpoint (or the namelist integer of the label)
    // switches refined pointing on.
    explicit TwoPlane_Transformation(char const** RefinePointingLabel);
    // As above with n records.
    TwoPlane_Transformation(char const** labels, int n);
    TwoPlane_Transformation(TwoPlane_Transformation const&) = delete;
    TwoPlane_Transformation& operator=(TwoPlane_Transformation const&) = delete;
    ~TwoPlane_Transformation() override;

    // Builds FIF from the file named by the parameter of the triple: a FITS
    // header (".fits") or an ASCII table of WCS keywords (".tbl"). Every
    // failure ends the run.
    void InitializeFIF(char const** FIF_FilenameLabel);
    // Builds FIF from the primary header of a FITS file.
    void InitializeFIF(char const* filename);

    // Sets the ratios from the first image named in the (open) image list.
    void ComputePixelRatio(File& ImageList);
    // Sets the ratios from one image's record. PIXEL_SIZE_ZERO when that
    // record has a zero or non-finite increment or a singular or non-finite
    // CD matrix (nothing changed), else PIXEL_RATIO_SET; such a FIF ends the
    // run ("FIF has zero pixel size").
    int ComputePixelRatio(WorldCoor* wcsin);

    // Points slot n_image at the record of image global_n_image, reading the
    // image's header and setting the record up on first use.
    void GetFitsHeader(FitsImage* Input_Image, int n_image, int global_n_image);

    // Local image position of slot n_image to FIF position.
    // TRANSFORM_NO_IMAGE when the position has no image in the FIF (or the
    // image's transformation could not be set up), else TRANSFORM_DONE, also
    // outside the FIF.
    int DirectTransform(double localX, double localY, double* globalX, double* globalY, int n_image);
    // FIF position to local position of slot n_image; results as
    // DirectTransform, TRANSFORM_DONE also outside the image.
    int InverseTransform(double globalX, double globalY, double* localX, double* localY, int n_image);

private:
    int n_records;
    unsigned char* record_made; // per record of AllTwoPlane: 1 once it is constructed

    void allocate(int n);
    // Record global_n_image of AllTwoPlane, constructed on first use.
    TwoPlane* record_of(int global_n_image);
    // Frees every table; the object is then empty.
    void release();
    void initialize_fif_from_table(char const* filename);
    TwoPlane* slot(int n_image);
    bool projection_implemented(TwoPlane const* record) const;
};

// ---- PRF model ----

// The run's point-response model: oversampled PRF images of one common size,
// each valid in a list of detector regions, with optional variance images and
// the noise figures derived from each PRF on first use.
//
// A PRF sample is 1/iPRFPixelRatioX of an image pixel wide and
// 1/iPRFPixelRatioY high; sample (x, y) is element PRF_X * y + x and covers
// [x, x+1) x [y, y+1), the PRF's centre lying at (PRF_X * 0.5, PRF_Y * 0.5).
// Its central sample is column PRF_X / 2 of row PRF_Y / 2. The one-phase
// sub-grid is the set of samples a whole number of image pixels away from
// the central one. Lookup positions are local image positions (0-based,
// pixel k covers [k, k+1)); overlapping regions resolve to the
// lowest-numbered PRF.
//
// Errors are reported through the status object with the model as reporter
// (the model has no file name); with a non-zero essential level they end the
// run, otherwise the operation is skipped and the model stays consistent.
// The two marked "ends the run" below do so whatever the level.
// The samples of one PRF (or of its variances) regrouped for rendering: the
// samples of one phase (every RX-th column from column a, every RY-th row
// from row b) lie together, row after row, so that a fit box reads each of
// the four samples around its pixels as one run per box row instead of one
// scattered sample per pixel.
struct PhasedSamples {
    double const* source = nullptr; // the samples it was made from
    int version = -1;               // the model's sample version it was made at
    int width = 0, height = 0;      // size of the PRF, samples
    int RX = 0, RY = 0;             // samples per image pixel
    int columns = 0, rows = 0;      // size of one phase: ceil(width / RX), ceil(height / RY)
    std::vector<double> samples;

    // Sample (col, row) of the PRF, 0 <= col < width, 0 <= row < height. The
    // sample RX columns further is the next one, RY rows further is
    // `columns` further.
    double const* at(int col, int row) const { return samples.data() + index(col, row); }
    std::size_t index(int col, int row) const { return index(col % RX, col / RX, row % RY, row / RY); }
    // The four samples around a bilinear model value, (col, row), (col + 1,
    // row), (col, row + 1) and (col + 1, row + 1), in that order: the same as
    // at() of each, with one division per axis instead of four.
    void corners(int col, int row, double const* corner[4]) const
    {
        int const px = col % RX, qx = col / RX, py = row % RY, qy = row / RY;
        // One sample further along an axis is the next phase, or phase 0 of
        // the next pixel.
        int const px1 = px + 1 < RX ? px + 1 : 0, qx1 = px + 1 < RX ? qx : qx + 1;
        int const py1 = py + 1 < RY ? py + 1 : 0, qy1 = py + 1 < RY ? qy : qy + 1;
        double const* p = samples.data();
        corner[0] = p + index(px, qx, py, qy);
        corner[1] = p + index(px1, qx1, py, qy);
        corner[2] = p + index(px, qx, py1, qy1);
        corner[3] = p + index(px1, qx1, py1, qy1);
    }

private:
    // Sample (qx RX + px, qy RY + py): phase (px, py) of pixel (qx, qy).
    std::size_t index(int px, int qx, int py, int qy) const
    {
        std::size_t const phase = static_cast<std::size_t>(py) * RX + px;
        return (phase * rows + qy) * columns + qx;
    }
};

// The PRF that holds a local position: its samples, its variances (null
// without them) and both regrouped by phase.
struct PRFSamples {
    double const* prf = nullptr;
    PhasedSamples const* prf_phased = nullptr;
    double const* variance = nullptr;
    PhasedSamples const* variance_phased = nullptr;
};

class PRF_ARRAY : public object {
public:
    int PRF_X;                              // width of every PRF in samples
    int PRF_Y;                              // height of every PRF in samples
    std::unique_ptr<INTEGER> RESCALE_X;     // PRF samples per image pixel along x (required)
    std::unique_ptr<INTEGER> RESCALE_Y;     // the same along y (required)
    std::unique_ptr<DOUBLE> NORMALIZATION_RADIUS; // optional, in PRF samples
    int iPRFPixelRatioX;                    // the value of RESCALE_X once parsed, else 0
    double InversePRFPixelRatioX;           // 1 / iPRFPixelRatioX
    int iPRFPixelRatioY;
    double InversePRFPixelRatioY;
    int N_Input_PRF;                        // number of PRFs (1 until CreateArray)
    std::unique_ptr<box[]> Boxes;           // one region list per PRF; null until CreateArray
    std::unique_ptr<std::unique_ptr<double[]>[]> Array;      // PRF_X * PRF_Y samples per PRF, row order
    std::unique_ptr<std::unique_ptr<double[]>[]> SigmaArray; // variances, same shape; only with haveSigma
    std::unique_ptr<double[]> NoisePixels;  // per PRF; below 0: not computed
    int haveSigma;                          // 1 once the variance table exists
    std::unique_ptr<int[]> NoiseBoxX;       // per PRF, image pixels; -1: not computed
    std::unique_ptr<int[]> NoiseBoxY;

    // The resampling factors from the first two label triples, the
    // normalisation radius from the third; no PRF tables yet.
    PRF_ARRAY(char const** x_labels, char const** y_labels, char const** radius_labels, short essential);
    // The same with empty labels.
    explicit PRF_ARRAY(short essential);
    ~PRF_ARRAY() override;

    // Reads both resampling factors (required, above 0; 0x250040 when not
    // given, 0x250041 when not positive) and the optional normalisation
    // radius (above 0 when given; 0x250041), namelist first, then the command
    // line. Sets the pixel ratios and their inverses.
    void Parse() override;
    // Adds the two factors (type 31) and the radius (type 82) to the list
    // (to the run's parameter record).
    void AddParameterToOutputList(OutputList* list) override;
    void AddParameterToOutputList() override;

    int getX() const { return PRF_X; }
    int getY() const { return PRF_Y; }
    void setPRFSize(int x, int y);
    // Current values of the factor options (0 while not given).
    int getRESCALE_X() const;
    int getRESCALE_Y() const;
    // When the factor was not given: the truncated quotient of the sizes, or
    // "pixel ratio is not given" (0xE0040) when a size is not above 0.
    void setRESCALE_X(double InputImagePixelSize, double PRF_PixelSize);
    void setRESCALE_Y(double InputImagePixelSize, double PRF_PixelSize);

    // Creates NInputPRF empty PRF slots and region lists and the noise tables
    // (not computed); replaces any earlier tables, variances included. A count
    // below 1 is refused (0xE0041); allocation failures 0xE004F.
    void CreateArray(int NInputPRF);
    // Creates the variance slots; n must equal N_Input_PRF (0xF0048).
    void CreateSigmaArray(int n);
    // PRF n_prf = the image's float pixels as doubles. PRF 0 sets the model's
    // size, any other must match it (0xE0048). A PRF whose samples sum to 0
    // or to no finite value (a blank or infinite sample) models no source and
    // is refused ("PRF sum is zero or not finite", 0xE0049).
    void AddPRF(FitsInputImage* InPRF, int n_prf);
    // Variance n_prf = the squared sigma image, centred in the PRF frame and
    // padded with zeros; a sigma image larger than the PRF ends the run
    // (0xE005E).
    void AddSigmaPRF(FitsInputImage* InSigmaPRF, int n_prf);
    // PRF n_prf made from a PSF image: the PSF normalised to unit sum (in
    // place), box-summed over one image pixel (getRESCALE_X() by
    // getRESCALE_Y() PSF pixels) at every PSF pixel step and rotated by 180
    // degrees; size 2 * (W/2 - RX/2) + 1 by 2 * (H/2 - RY/2) + 1. PSF pixels
    // beyond the image count as 0. PSFs of different sizes end the run
    // (0xE0048); factors not above 0 (0xE0041), a PSF smaller than a factor
    // (0xE005E) and a PSF whose sum is 0 or not finite (0xE0049) are refused.
    void AddPSF(FitsInputImage* InPSF, int n_prf);
    // Adds to PRF n_prf's regions the columns prf_ox .. prf_ox + prf_xsize - 1
    // and rows prf_oy .. prf_oy + prf_ysize - 1 (1-based, inclusive). A
    // region whose bounds are beyond an int is refused (0xE0049).
    void AddBox(int n_prf, int prf_xsize, int prf_ysize, int prf_ox, int prf_oy);
    // Detector size of all region lists (lookups are clamped to it).
    void setImageSize(int imageX, int imageY);
    // -1 when N_Input_PRF is below 1; else 1 for the detector size set, 0 for
    // another, -1 when none was set.
    int checkImageSize(int imageX, int imageY);
    // Ends the run, as a lookup of the loop would, when a position that a
    // lookup can reach (the detector of the size set, less its last column
    // and row, which are looked up short of them) lies in no region of a
    // loaded PRF, naming the lowest such position (ReportNoPRF).
    void CheckCoverage();
    // Reports that no PRF region holds the local position, through the
    // reporter: "could not find a PRF at image position (x, y)", with the
    // status PIXEL_COPY_PRF_RENDER | NOT_FOUND.
    static void ReportNoPRF(object* reporter, double localX, double localY);
    // Scales each PRF so that the samples of its one-phase sub-grid whose
    // centres lie strictly inside the normalisation radius (every sample
    // without a radius) sum to 1; a sum not above 0 leaves the PRF unchanged.
    void Normalize();
    // Rotates every PRF by 180 degrees in place.
    void Reverse();

    // Lookups by local image position: the first PRF whose regions hold it.
    // Samples of that PRF; null when no region holds the position.
    double* getArray(double localX, double localY);
    // Variances of that PRF; null without variances or region.
    double* getSigmaArray(double localX, double localY);
    // Both, with their copies regrouped by phase for rendering; all null when
    // no region holds the position. A copy is made at the first use after
    // the samples changed through the functions above; samples written
    // directly into Array or SigmaArray after a rendering are not seen.
    PRFSamples getSamples(double localX, double localY);
    // 1 / sqrt(sum of the squared samples of the PRF's one-phase sub-grid):
    // the factor that turns a pixel's noise into the noise of a flux fitted
    // with the PRF. Computed for all PRFs when not yet computed (negative);
    // 1.0 when no region holds the position.
    double getNoisePixels(double localX, double localY);
    // Width (height) in image pixels of the central row (column) down to 10%
    // of the central sample; 1 when no region holds the position.
    int getNoiseBoxX(double localX, double localY);
    int getNoiseBoxY(double localX, double localY);
    // The central sample; 1.0 when no region holds the position.
    double getCentralPixel(double localX, double localY);

    // Noise figures of every PRF. Prints "Noise Pixels # n = figure or
    // 1/central sample" per PRF and records NoisePixels[0] as the parameter
    // "NoisePixels".
    void computeNoisePixels();
    void computeNoiseBoxX();
    void computeNoiseBoxY();

private:
    int samples_version_ = 0;               // raised by every change of the samples
    std::vector<PhasedSamples> phased_;     // per PRF: samples, then variances

    // Frees the rectangles of every region list.
    void remove_regions();
    // The copy by phase of samples (those of PRF n, or its variances), made
    // anew when it is not of these samples and this version. phased_ must
    // already hold 2 N_Input_PRF places.
    PhasedSamples const* phased(double const* samples, int n, bool variance);
    // Samples of PRF n, or null when it is not loaded.
    double* loaded(int n) const;
    // Index of the first loaded PRF whose regions hold the position; -1 for
    // none. A position on the far edge of the detector (ImageX - 1, or
    // ImageY - 1) that no region holds is looked up where the positions
    // beyond that edge are, (ImageX - 1) * 0.999.
    int prf_at(double localX, double localY) const;
    // The same without that second look: the regions alone.
    int region_holding(double localX, double localY) const;
    // Index of the central sample: column PRF_X / 2 of row PRF_Y / 2.
    int central_index() const;
    // True when slot n_prf of the PRF (or variance) table exists; otherwise
    // reports a missing table (0xE0056) or a number out of range (0xE0049).
    bool usable_slot(int n_prf, bool variance);
    // True when both factors are above 0; otherwise reports 0xE0041.
    bool usable_factors(int rx, int ry);
    // The image's float pixels; null, reported (0xE0056), when it has none.
    float* input_pixels(FitsInputImage* image);
    void read_factor(INTEGER& factor, char const* not_given, char const* not_positive, int& ratio,
                     double& inverse);
    void set_factor(INTEGER& factor, double InputImagePixelSize, double PRF_PixelSize);
};

// ---- PRF and PSF loading ----

// Status codes of the map loaders.
enum : int {
    // a count or detector size (keyword), or a region size (row), that is not
    // a positive integer
    STATUS_PRF_MAP_NOT_POSITIVE = code::LOAD_PRF_PSF | code::NOT_POSITIVE,
    // a map table without rows
    STATUS_PRF_MAP_NO_ROWS = code::LOAD_PRF_PSF | code::NOT_FOUND,
};

// Fill the model from a map table: a required ASCII table with the int
// columns PRFNum, NAXIS1, NAXIS2, PRFPos1 and PRFPos2 (any order), one row per
// detector region, and the keywords of the images and of the detector size
// (ImageX, ImageY). Every row gives PRF PRFNum (1-based) the region of
// NAXIS1 x NAXIS2 pixels whose first 1-based column and row are PRFPos1 - 1
// and PRFPos2 - 1. Each image is read as float pixels, its file name recorded
// in the run's parameter record under its keyword. Every failure ends the
// run: a missing keyword, column or file, a count or size that is no
// positive integer (STATUS_PRF_MAP_NOT_POSITIVE), a table without rows
// (STATUS_PRF_MAP_NO_ROWS), and the model's own refusals (a PRF number out of
// range, images of different sizes).
//
// PRF mode, table PRF_Map: Number_PRF PRF images PRF_Filename_1 .. _N; when
// the keyword HaveSigma is present (whatever its value) their sigma images
// PRFSigma_Filename_1 .. _N; then regions, detector size, Normalize().
void Read_PRF(PRF_ARRAY& PRFArray);
// PSF mode, table PSF_Map: Number_PSF PSF images PSF_Filename_1 .. _N, made
// into PRFs by the model (with its resampling factors, so parse it first);
// then regions and detector size. HaveSigma has no effect.
void Read_PSF(PRF_ARRAY& PRFArray);

// A file that the run reads or writes, and what names it: the label of its
// parameter, or its line of a list or its keyword of a table and what names
// that.
struct NamedFile {
    std::string path;
    std::string role;
};

// The files that Read_PRF (in "prf_mode") or Read_PSF (in "psf_mode") reads:
// the map table, then the images its keywords name, each with its keyword
// ("PRF_Filename_1 of PRF_Map"). The map is read as they read it, with
// their reports; nothing is recorded.
class Process;
std::vector<NamedFile> PRFMapFiles(Process& MyProcess);

// ---- centre border and point sources ----

// For one source and every image slot of the current detection: the region
// of local positions in which the source's centre may lie so that its PRF
// still covers its whole fit box, and the centre of the pixel that held the
// source when the image was accepted (the centre of the fit box). Shared by a
// source and all copies made of it, through a user count.
class border {
public:
    int allocation_failed; // 1 when an array could not be created
    int N_Users;           // sources sharing this border; 1 at creation
    // Allowed region of slot n: leftX[n] <= x < rightX[n], bottomY[n] <= y < topY[n].
    double* bottomY;
    double* topY;
    double* leftX;
    double* rightX;
    // Centre of the pixel that held the source when slot n was set.
    double* CenterX;
    double* CenterY;

    // MAX_N_Images slots; a failed allocation ends the run.
    border();
    border(border const&) = delete;
    border& operator=(border const&) = delete;
    ~border();

    void Increment();
    // 1 when the last user let go (the caller deletes the border), else 0.
    int Decrement();
    // Sets slot n_image for a source at a local position with the given fit
    // box and the PRF model's size and sampling.
    void Initialize(double localX, double localY, int fitX, int fitY, PRF_ARRAY* PRF_Array, int n_image);
    // 1 when (*x, *y) lies in the allowed region of the slot; otherwise
    // moves the offending coordinates inside it and returns 0. Defined here:
    // every trial move of a source asks it for each image.
    int CheckWithin(double* x, double* y, int n_image)
    {
        if (leftX[n_image] <= *x && *x < rightX[n_image] && bottomY[n_image] <= *y && *y < topY[n_image])
            return 1;
        return move_within(x, y, n_image);
    }
    // 1 when (x, y) lies within fitx/2 and fity/2 of the slot's centre (ends
    // included), else 0.
    int CheckWithinFittingArea(double x, double y, int fitx, int fity, int n_image);
    // The same test with a shift box in place of the fit box.
    int CheckWithinMaxShift(double x, double y, double shiftx, double shifty, int n_image);

private:
    // CheckWithin for a position that is not plainly inside the region: one
    // beyond a bound, or a NaN coordinate, which no bound moves.
    int move_within(double* x, double* y, int n_image);
};

// A table of rows of equal length in one block, released with its owner.
// Indexed like an array of row pointers: table[row][column].
template <class T>
class RowTable {
public:
    RowTable() = default;
    RowTable(RowTable const&) = delete;
    RowTable& operator=(RowTable const&) = delete;

    // Replaces the table by rows x columns values, each set to fill. false
    // when the memory could not be had (the table is then empty).
    bool Create(int rows, int columns, T fill = T())
    {
        Release();
        std::size_t const n = static_cast<std::size_t>(rows > 0 ? rows : 0) * (columns > 0 ? columns : 0);
        data_.reset(new (std::nothrow) T[n > 0 ? n : 1]);
        if (!data_)
            return false;
        std::fill(data_.get(), data_.get() + n, fill);
        rows_ = rows;
        columns_ = columns;
        return true;
    }
    void Release()
    {
        data_.reset();
        rows_ = columns_ = 0;
    }
    explicit operator bool() const { return static_cast<bool>(data_); }
    T* operator[](int row) const { return data_.get() + static_cast<std::ptrdiff_t>(row) * columns_; }
    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    std::size_t Size() const { return static_cast<std::size_t>(rows_) * columns_; }
    T* Data() const { return data_.get(); }
    // Copies the first n rows of a table of the same row length.
    void CopyRows(RowTable const& from, int n)
    {
        std::copy(from.Data(), from.Data() + static_cast<std::ptrdiff_t>(n) * columns_, Data());
    }
    void Swap(RowTable& other)
    {
        data_.swap(other.data_);
        std::swap(rows_, other.rows_);
        std::swap(columns_, other.columns_);
    }

private:
    std::unique_ptr<T[]> data_;
    int rows_ = 0;
    int columns_ = 0;
};

// Rows of their own lengths, released with their owner: table[row][k].
class RaggedRows {
public:
    // n empty rows; false when the row table could not be had.
    bool Create(int n)
    {
        rows_.reset(new (std::nothrow) std::unique_ptr<double[]>[static_cast<std::size_t>(n > 0 ? n : 1)]);
        return static_cast<bool>(rows_);
    }
    // Replaces row r by n values (not cleared); false when they could not be had.
    bool Allocate(int r, int n)
    {
        rows_[r].reset(new (std::nothrow) double[static_cast<std::size_t>(n > 0 ? n : 1)]);
        return static_cast<bool>(rows_[r]);
    }
    explicit operator bool() const { return static_cast<bool>(rows_); }
    double* operator[](int r) const { return rows_[r].get(); }

private:
    std::unique_ptr<std::unique_ptr<double[]>[]> rows_;
};

class BufferFile;

// Prints "I am waiting" and reads one integer from standard input, which is
// not used: the pause of the debug consistency checks (-d with -v).
void DebugPause();

// One point source of a blend. The sources of a detection form a chain
// through next, owned by its first element. The position lives in the FIF
// frame; per accepted image (index 0 to N_Images - 1, in the order the images
// were accepted) the source keeps its local position, its rendered model and
// the map from its fit box to the fit's pixel list.
class PointSource : public object {
public:
    PointSource* next; // the rest of the chain, owned by the head
    double XY;         // after the uncertainties: signed root of the x-y term
    double Flux;
    double backupFlux; // before the last flux change; after the uncertainties, the flux error
    int fitX;          // fit box in image pixels
    int fitY;
    int detection_id;
    int tile_number;
    int N_Bad_Images;  // images rejected as outliers for this source
    int include_wings; // the wing model is always off: 0
    int wingX;         // its box, 11 x 11
    int wingY;
    int N_Images_On;     // images that gave a flux estimate at the source's pixel
    int N_None_On;       // images that gave a brightest-pixel estimate
    double Flux_None_On; // sum of the brightest-pixel estimates
    char deblend_status[1025];
    char save_deblend_status[1025];
    double chi2;
    double null_chi2;
    TwoDPoint GlobalPS;       // position in the FIF frame
    TwoDPoint backupGlobalPS; // before the last move; after the uncertainties, the x and y errors
    std::unique_ptr<TwoDPoint[]> LocalPS; // per slot: local position in the image
    border* Array_border;                 // shared with every copy of this source
    RowTable<double> PSImageXDerivative;  // per image: derivatives of the unit PRF
    RowTable<double> PSImageYDerivative;
    RowTable<double> PSImage;        // per image: the rendered model over the fit box
    RowTable<double> PRFSigma;       // per image: its variance, with PRF variances only
    RowTable<double> backupPSImage;  // the model before the last change
    RowTable<double> backupPRFSigma;
    RowTable<int> PS2FitMap; // per slot: fit-list index of each box pixel, -1 unused; [0] = -1000 rejected

    static PRF_ARRAY* PRF_Array;                          // the run's PRF model, borrowed
    static TwoPlane_Transformation* MyTwoPlaneTransform;  // the run's transformation, borrowed

    PointSource();
    // A copy for the fitting engine: the fit box, flux, positions, identity,
    // status letters and pixel maps of PS, sharing its border; the local
    // positions and rendered tables are not copied.
    PointSource(PointSource& PS);
    PointSource& operator=(PointSource const&) = delete;
    ~PointSource() override;

    void SetPRF_Array(PRF_ARRAY* prf);
    void Set_TwoPlane_Transformation(TwoPlane_Transformation* transform);

    // Releases every table and the border link, keeping the object.
    void DeAllocate();
    void DeAllocateAll();
    // Deletes every source after this one.
    void DeleteTheTrail();
    // Deletes the whole chain, this source included.
    void DeleteAll();

    // The per-slot tables that image selection needs (pixel maps, border,
    // local positions), each when still missing. A fit box without pixels,
    // or with more than an int counts (0x430049), ends the run.
    void LimitedAllocate();
    // The per-image model tables of N_Images rows, then what LimitedAllocate makes.
    void Allocate();
    void AllocateAll();
    void LimitedAllocateAll();

    // Places the source in the FIF frame with a fit box from the detection
    // table's sizes (FIF pixels), the fixed fit area when one is set, kept
    // within what the PRF covers.
    void Initialize(double x, double y, int fitx, int fity);
    // Places the source with the fixed fit area.
    void Initialize(double x, double y);
    void Initialize(double x, double y, double flux);
    // Rebuilds a source released by DeAllocate as a copy of PS.
    void Initialize(PointSource& PS);

    // Projects every source of the chain into the image of slot n_image and
    // sets its border slot. 1 when the image lies far enough around this
    // source or a later one of the chain, else 0; 0 also when a source of the
    // chain cannot be projected into the image (its slot then holds a
    // position far outside).
    int AcceptImage(FitsImage& Input, int n_image);
    int AcceptImage(int imageX, int imageY, int n_image);
    // Recomputes the local positions from GlobalPS, keeping them inside the border.
    void SetLocalPositions();

    void SetPassiveDeblending();
    void SetActiveDeblending();
    void UnsetActiveDeblending();
    void SetOutsideDeblending();
    // Appends "O" to every source of the chain that left its fit area (or,
    // for user sources, its shift box) in some image.
    void CheckDeblendStatus();

    // Appends one output-detection-map line per source of the chain:
    // "id,chain length,x,y,tile," and then tempDetMap (the image count and
    // the image-list lines of the accepted images, ending in a newline).
    void Write_OutDetectionMap(BufferFile& OutDetectionMap, char const* tempDetMap);

    // Turns each source's flux sums from pixel selection into its start flux.
    void NormalizeAllFluxes();
    // Moves the simplex centroid after this vertex changed.
    void UpdateFlux(double* flux, int mpts);
    void UpdatePosition(TwoDPoint& PS, int mpts);
    // Rescales the rendered model to the current flux.
    void RefluxImage(int backup_flag);

    // Renders the model (and its variance) in every accepted image.
    void ComputeImage(int backup_flag);
    // Renders the derivatives of the unit PRF with respect to position.
    void ComputeImageDerivatives();

    // Makes this fresh source a randomly dithered copy of PS. 0 on success,
    // 1 when no position inside the border was reached.
    int DitherInitialize(PointSource& PS, int active_deblend);
    // Position moves: 0 when made, 1 when refused because the target leaves
    // the border in some image.
    int Change(TwoDPoint& PS, double& fraction);
    int ChangePosition(double x, double y, double fraction);
    int ChangePosition(TwoDPoint& PS, double fraction1, double fraction2);
    int ChangePositionPerpendicular(TwoDPoint& PS, double fraction, int direction);
    // Flux moves; a result of 0 or below halves the old flux instead. 0.
    int ChangeFlux(double flux, double fraction);
    int ChangeFlux(double flux, double fraction1, double fraction2);
    void UndoPositionChange(int restore_image_flag);
    void UndoFluxChange(int restore_image_flag);
    // Ranks the chain's sources by increasing whole chi2 (ties: lower index
    // first); order[n - 1] is the worst fit.
    void Order(int* order);

private:
    // Ends the run for a fit box without pixels or with more than an int
    // counts.
    void check_fit_box();
    int move_to(double x, double y);
    void share_border(PointSource& PS);
    void release_border();
    // The fit box, wing fields, border and pixel maps of PS, with this
    // source's tables made for them: what every copy of a source starts from.
    void copy_box_and_border(PointSource& PS);
    // The flux, fit figures, positions, identity and status letters of PS.
    void copy_fit(PointSource const& PS);
    void project(double x, double y, double* localX, double* localY, int n_image);
    // AcceptImage from this source on: sets *counts when the image counts for
    // one of the sources; false when one cannot be projected into it.
    bool project_chain(int imageX, int imageY, int n_image, bool* counts);
    void unproject(double localX, double localY, double* x, double* y, int n_image);
    void backup_images();
    void restore_images();
    bool have_variances() const;
};

// ---- fitting engine ----

// The fitting engine: one for the run. Selects the pixels of every accepted
// image that the sources' fit boxes cover (CopyData), fits positions and
// fluxes of a chain of point sources to them by a downhill simplex over the
// positions with linear flux and background solutions (Minimize), rejects
// outlier images, and estimates uncertainties from each source's Fisher
// matrix (ComputeUncertainties).
//
// A vertex of the simplex is an array of N_PS sources stored one after
// another; a chain is linked through next. Per accepted image i the fit
// pixels are numbered 0 .. FitArea[i] - 1 in the compact lists Images,
// Sigmas, Fit and PRFSigma.
// The variances of the fit pixels of one image: the data's, plus the
// model's PRF variance when the PRF has one.
struct FitVariance {
    double const* data;
    double const* model; // null without PRF variances
    double operator[](int k) const { return model ? data[k] + model[k] : data[k]; }
};

// Sums of the linear flux solution over the fit pixels, of the residual R
// (the data less the other sources) and the variance w: R^2/w, 1/w, R/w.
struct ResidualSums {
    double S_2 = 0.0, I_2 = 0.0, SI = 0.0;
};

class Fitting;

// The Fisher matrix of every parameter of a fit: the FIF position (x, y, in
// FIF pixels) and the flux of every source with a positive flux, in chain
// order, then the common background when the fit solves it. Summed over the
// fit pixels of every image with the data variances; the derivatives are
// those of the sources' rendered models (ComputeImage and
// ComputeImageDerivatives at the fitted positions) turned into the FIF frame
// through the run's transformation.
class FisherMatrix {
public:
    void Build(Fitting const& fit, std::vector<PointSource*> const& sources);
    // Inverts the matrix in place: afterwards it holds the covariances.
    // False, with the matrix unusable, when it is singular or not finite.
    bool Invert();
    // Writes each source's standard deviations (backupGlobalPS, backupFlux)
    // and the signed root of its x-y covariance (XY); from each source's
    // own terms alone when the matrix could not be inverted. A source
    // without a positive flux gets none.
    void Publish(std::vector<PointSource*> const& sources, bool inverted) const;
    int Size() const { return n_; }
    double operator()(int r, int c) const { return at(r, c); }
    // Index of source l's x (its y and flux follow); -1 for a source that
    // takes no part.
    int SourceIndex(int l) const;
    // Index of the background; -1 when it is not fitted.
    int BackgroundIndex() const { return background_; }

private:
    // The sums of a source's own block, before the flux scaling.
    struct OwnSums {
        double X = 0, Y = 0, XY = 0, F = 0, XF = 0, YF = 0;
        void add(double x, double y, double xy, double f, double xf, double yf);
    };
    std::size_t cell(int r, int c) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(c);
    }
    double& at(int r, int c) { return values_[cell(r, c)]; }
    double at(int r, int c) const { return values_[cell(r, c)]; }
    void resize(int n);
    bool invert3();
    int n_ = 0;
    int background_ = -1;
    std::vector<double> values_;
    std::vector<double> inverse_;
    std::vector<double> derivative_; // per parameter, its derivative on the fit pixels of one image
    std::vector<int> first_;
    std::vector<OwnSums> own_;
};

class Fitting : public object {
public:
    std::unique_ptr<INTEGER> FITX;      // fixed fit-box width
    std::unique_ptr<INTEGER> FITY;
    std::unique_ptr<DOUBLE> MAXSHIFT_X; // shift box of user sources
    std::unique_ptr<DOUBLE> MAXSHIFT_Y;
    std::unique_ptr<INTEGER> N_EDGE;    // margin from the image edges
    std::unique_ptr<INTEGER> MAX_PS;    // most sources a blend may grow to
    std::unique_ptr<DOUBLE> CHI_THRESHOLD;
    std::unique_ptr<DOUBLE> CHI_OUTLIER_THRESHOLD; // unset: no outlier rejection
    int DefaultMaxPS;
    double DefaultChiThreshold;
    int RandomFit;      // seed from the clock instead of the fixed seed
    int N_PS;           // sources of the current pass
    int N_dof;          // fit pixels less what the fit takes
    int mpts;           // simplex vertices, 2 N_PS + 1
    std::unique_ptr<int[]> FitArea; // per image: number of fit pixels
    int clampPS;        // source whose flux the linear solution sets
    double best_chi2_perdof;
    int return_value;   // status of the last fit
    int n_chi2_called;  // chi-squared evaluations of the last fit
    RaggedRows Images;  // per image: data of the fit pixels
    RaggedRows Sigmas;  // their variances
    RaggedRows Fit;     // the model of the fit pixels
    RaggedRows PRFSigma; // the model's PRF variance; only with PRF variances
    double Background;  // common background level, kept from fit to fit
    int do_background_fitting;
    int haveSigma;
    double portion_used; // share of the model flux on fit pixels

    // The ten label triples: fit area x and y, maximum sources, chi-squared
    // threshold, edge margin, random fitting, background fitting, outlier
    // threshold, shift box x and y.
    Fitting(char const** FitXLabel, char const** FitYLabel, char const** MaxPSLabel,
            char const** ChiThresholdLabel, char const** N_EdgeLabel, char const** RandomFitLabel,
            char const** BackgroundFitLabel, char const** ChiOutlierThresholdLabel, char const** MaxShiftXLabel,
            char const** MaxShiftYLabel);
    ~Fitting() override;

    // Reads the options and sets the run globals FitX, FitY, MaxShift_X,
    // MaxShift_Y and N_Edge; out-of-range values end the run.
    void Parse() override;
    void AddParameterToOutputList(OutputList* list) override;
    void AddParameterToOutputList() override;
    int getX() const;
    int getY() const;
    // Ends the run when a fixed fit area leaves its sources no room to move
    // within the reach of the loaded PRF (no fit could start).
    void CheckFitAreaWithinPRF(PRF_ARRAY const& prf);

    // The per-image tables, for MAX_N_Images images; with have_variance the
    // PRF variance table too.
    void Create(int have_variance);
    // (Re)allocates row n_image of the tables for FitArea[n_image] pixels.
    void Allocate(int n_image);
    // Selects the fit pixels of one image for the whole chain, fills the
    // chain's pixel maps and start-flux sums, and returns the number of
    // pixels (0: the image gives none and nothing changed).
    int CopyData(FitsImage* image, FitsImage* sigma, PointSource* chain, int n_image);

    // Model assembly into the fit pixels.
    void Add_PStoFit(PointSource& S);
    void Add_Sigma(PointSource& S);
    void Add_Background();
    // Chi-squared of a vertex (one evaluation).
    double ComputeChi2(PointSource* vertex);
    // Flux times the derivative of chi-squared by each source's flux.
    void Compute_dchi2_dflux(PointSource* vertex, double* dchi2_dflux);
    // Solves the flux of source clampPS (and the background) linearly and
    // keeps it when it does not raise *chi2old.
    void direct_calculation(PointSource* vertex, double* chi2old);

    // Fits the chain, adding sources by active deblending while that
    // improves the fit enough.
    void Minimize(PointSource* chain, double chi2_improvement);
    // The simplex over the vertices' positions; the best vertex ends at 0.
    int Simplex(PointSource** vertices, double* chi2);
    // One trial move of a vertex with factor fac through the centroids.
    double SimplexNew(PointSource* vertex, double* chi2, TwoDPoint* Center, double fac);

    // Per-source reduced chi-squared of a vertex or chain.
    void ComputeFinalChi2(PointSource* PS);
    // The same after rejecting each source's outlier images.
    void ComputeFinalChi2_with_outliers(PointSource* PS);
    // Share of the sources' model flux that falls on fit pixels.
    void ComputePRFPortion(PointSource* PS);

    // Takes image slot n_image out of the fit: it keeps its slot (and the
    // sources' rejected-image marks) but no fit pixel.
    void ExcludeImage(int n_image);
    // Keeps image slot n_image in the fit: outlier rejection no longer
    // judges it. Image selection starts every slot afresh.
    void KeepImage(int n_image);
    bool ImageKept(int n_image) const;
    // The noise of a source's fit box: the root of the summed variances of
    // its fit pixels in an image, averaged over the images; 0 without any.
    double BoxNoise(PointSource const& S) const;
    // Uncertainties of every source of the chain from its Fisher matrix of
    // FIF position and flux: backupGlobalPS the standard deviations of x and
    // y (FIF pixels), backupFlux that of the flux, XY the signed square root
    // of the x-y covariance.
    void ComputeUncertainties(PointSource* PS);

private:
    double simplex_rtol = 0.0;
    int good_change = 0;
    // Scratch of the simplex, sized before it iterates so that it does not
    // allocate while it does: the flux gradient and the straight-move
    // positions of N_PS sources, and the background level of each of the
    // mpts vertices.
    std::vector<double> dchi2_scratch;
    std::vector<TwoDPoint> position_scratch;
    std::vector<double> background_scratch;
    void size_scratch();
    static bool lowest_flux_factor(PointSource const& S, double psf_norm, double* factor);
    // Scratch of the pixel selection: list position of each pixel of the
    // boxes' bounding rectangle, -1 when not listed.
    std::vector<int> pixel_slot;
    std::vector<int> pixel_list;
    // Per image slot: kept in the fit whatever the outlier test says.
    std::vector<char> image_kept_;
    FisherMatrix fisher_;

    // Clears the model of the fit pixels and adds N_PS sources (source(l)
    // gives source l) and the background.
    template <class SourceAt>
    void build_model_of(SourceAt source);
    void build_model(PointSource* vertex);
    FitVariance variances(int i) const;
    double weight(int i, int k) const;
    // The chi-squared of source S alone, without PRF variances, from its
    // rendered model: the same sums as through the model of the fit pixels.
    // False, with *chi2 untouched, unless each image's box maps onto that
    // image's fit pixels one to one and in their order (as the pixel
    // selection leaves it; rejected images are not so).
    bool single_source_chi2(PointSource const& S, double* chi2) const;
    // The residual sums of the data alone (a model of 0), made once for the
    // fit pixels in place: Allocate and Create start them again.
    ResidualSums data_sums();
    ResidualSums data_sums_;
    bool data_sums_valid_ = false;
    int data_sums_images_ = 0;
    // The N_PS sources from the first: by next for a chain, by position in
    // memory for a vertex (a first source without next). Fewer (after the
    // fatal report) for a chain that is too short.
    std::vector<PointSource*> walk(PointSource* first);
    void final_chi2(PointSource* PS, bool reject_outliers);
    void shrink(PointSource* worst, PointSource const* best, double best_background, double* chi2, bool* stuck);
    // Replaces every vertex but the best by a new dithered copy of it, with
    // its images and chi-squared; false, with nothing changed, when a copy
    // finds no valid position.
    bool restart_around(PointSource** vertices, double* chi2, int best);
    void accept_move(PointSource* vertex, double y, double* chi2, TwoDPoint* Center);
    void release_vertices(PointSource** vertices, int made);

    // The steps of a pass of Minimize.
    enum class PassOutcome { Continue, Done, Rejected };
    // Makes the mpts vertices as dithered copies of the chain, with their
    // images and chi-squared; false when a copy finds no valid position.
    // *made counts the vertex arrays made, for their release.
    bool make_start_vertices(PointSource* chain, PointSource** vertices, double* chi2, int active_deblend_index,
                             int* made);
    // Decides what follows a pass from its status and reduced chi-squared
    // (sets return_value to -3 when no degrees of freedom are left).
    PassOutcome judge_pass(int pass, double chi2_per_dof, double limit, int max_ps);
    // The chain becomes a copy of the vertex.
    void adopt_vertex(PointSource* chain, PointSource* vertex);
    // Appends a companion of the chain's worst-fitting source (copied from
    // the vertex) and returns that source's index.
    int add_companion(PointSource* chain, PointSource* vertex);
    // Removes the companion added for source `split`.
    void drop_companion(PointSource* chain, int split);
};

// Centre[j] = mean of source j's position over the mpts vertices.
void GetCenter(TwoDPoint* Center, PointSource** vertices, int N_PS, int mpts);
void Swap(double* a, double* b);
// Exchanges the fitted values of two sources: position, flux, chi-squared,
// rejected-image count and the rejected-image marks of the pixel maps.
void Swap(PointSource& a, PointSource& b);

// ---- run parameters ----

// Status codes of the run parameters.
enum : int {
    STATUS_RUN_PARAMETER_MISSING = code::RUN_PARAMETERS | code::NOT_FOUND,
    STATUS_RUN_PARAMETER_NOT_POSITIVE = code::RUN_PARAMETERS | code::NOT_POSITIVE,
    STATUS_RUN_PARAMETER_RANGE = code::RUN_PARAMETERS | code::OUT_OF_RANGE,
    STATUS_RUN_PARAMETER_UNKNOWN = code::RUN_PARAMETERS | code::UNKNOWN_MODE,
};

// The parameters that select how the run works: the input type, the mode,
// the tuning of the simplex fit and of the dithered start positions, user
// mode with its neighbour radius, and the noise model of the signal-to-noise
// column. Parse copies every tuning value into its run global; a value not
// given leaves the global at its default, which is then stored in the
// element so that the parameter record shows the value in force.
//
// The object is required (level 2) and has no file name: every refused
// value ends the run with "ERROR: FLUXWRIGHT: <message> \n".
class Process : public object {
public:
    std::unique_ptr<STRIN> INPUT_TYPE; // "tile_map", "detection_map" or "image_list"; compare with equal()
    std::unique_ptr<STRIN> MODE;       // "prf_mode" or "psf_mode"
    std::unique_ptr<DOUBLE> INPUT_DITHER_PIXEL_FRACTION;
    std::unique_ptr<DOUBLE> INPUT_DEBLEND_DITHER_PIXEL_FRACTION;
    std::unique_ptr<DOUBLE> INPUT_DITHER_FLUX_FRACTION; // keeps a value outside [0, 1] as given
    std::unique_ptr<DOUBLE> INPUT_SIMPLEX_NEW_FTOL;
    std::unique_ptr<DOUBLE> INPUT_MINIMIZE_FTOL;
    std::unique_ptr<DOUBLE> INPUT_MINIMIZE_FTOL_SUCCESS;
    std::unique_ptr<DOUBLE> ANGULAR_DISTANCE; // unset when not given
    std::unique_ptr<DOUBLE> INPUT_SIMPLEX_DELTA;
    std::unique_ptr<INTEGER> INPUT_NMAX;
    std::unique_ptr<INTEGER> INPUT_NMAX_SUCCESS;
    std::unique_ptr<INTEGER> USR_INPUT;
    std::unique_ptr<INTEGER> INPUT_USE_PHOTERR_FOR_SNR;
    std::unique_ptr<DOUBLE> INPUT_GAIN_FOR_SNR;
    std::unique_ptr<DOUBLE> INPUT_AVGBKG_FOR_SNR;
    std::unique_ptr<DOUBLE> INPUT_READN_FOR_SNR;

    // One element per label triple, the triples in this order (the user
    // input type is accepted and read by nothing). Settles USER_INPUT: 1 when
    // -ui is among the arguments, whatever follows it; otherwise the
    // User_Input value (namelist, then command line) when given; otherwise
    // USER_INPUT is left as it is. Any non-zero value selects user mode.
    Process(char const** InputTypeLabel, char const** ModeLabel, char const** DitherPixelFractionLabel,
            char const** DeblendDitherPixelFractionLabel, char const** DitherFluxFractionLabel,
            char const** SimplexNewFtolLabel, char const** MinimizeFtolLabel, char const** MinimizeFtolSuccessLabel,
            char const** SimplexDeltaLabel, char const** NMaxLabel, char const** NMaxSuccessLabel,
            char const** UserInputLabel, char const** UserInputTypeLabel, char const** AngularDistLabel,
            char const** UsePhoterrForSNRLabel, char const** GainForSNRLabel, char const** ReadnoiseForSNRLabel,
            char const** AvgBkgForSNRLabel);
    ~Process() override;

    // Reads every parameter (namelist, then command line) and sets the run
    // globals. Ends the run when the input type is not given (0x260040) or
    // is not one of its three words, or the mode is not one of its two
    // (0x26005F); when noise model 2 or 3 is chosen without Gain_for_SNR
    // (0x260040); and for values the fit and the signal-to-noise column
    // cannot work with: SimplexDelta or Max_N_Iteration not above 0, or
    // Gain_for_SNR not above 0 under noise model 2 or 3 (0x260041);
    // MinimizeFtol or MinimizeFtolSuccess below 0, or a noise model outside
    // 0 to 3 (0x260049). A DitherFluxFraction outside [0, 1] prints a
    // warning and dithers with DEFAULT_DITHER_FLUX_FRACTION.
    void Parse() override;
    // Adds, in this order, Mode, Angular_Distance (user mode only),
    // InputType, the seven tuning fractions and tolerances, Max_N_Iteration,
    // Max_N_Success_Iteration, Use_Photerr_for_SNR, then Gain_for_SNR under
    // noise model 2 or 3 and Readnoise_for_SNR and Avg_Bkg_for_SNR under
    // model 3, to the list (to the run's parameter record). Only set
    // elements show in its outputs; User_Input is never added.
    void AddParameterToOutputList(OutputList* list) override;
    void AddParameterToOutputList() override;

    // The main loop's Chi2_Improvement option from its label triple
    // (namelist, then command line; 1.0 when not given; not recorded). It
    // divides the chi-squared limit that keeps a deblended source, so a
    // value not above 0 ends the run (0x260041).
    double ReadChi2Improvement(char const** Chi2ImprovementLabel);

private:
    // The noise model of the signal-to-noise column and its three values.
    void ParseNoiseModel();
};

// ---- detection table and user list ----

class MyTableOutputList;

// Column names of the detection table and of the user list.
extern char const* IN_COLUMN_LABEL[9];      // srcid, tileid, x, y, flux, blendid, blend_size, FitX, FitY
extern char const* IN_USER_COLUMN_LABEL[7]; // srcid, ra, dec, x, y, Global_X, Global_Y

enum : int {
    // the table has no rows, or a mandatory column is missing
    STATUS_DETECTION_INPUT = code::DRIVER_INPUTS_MASKS | code::NOT_FOUND,
    // the arrays of the user list cannot be had
    STATUS_USER_LIST_MALLOC = code::DRIVER_INPUTS_MASKS | code::MALLOC_FAILED,
    // a user list position whose ra or dec is not a finite number
    STATUS_USER_LIST_VALUE = code::DRIVER_INPUTS_MASKS | code::OUT_OF_RANGE,
};

// Column indexes in the detection table (or user list) as read: -1 when absent.
extern int src_column;
extern int tile_column;
extern int x_column; // x, or Global_X in a user list without x
extern int y_column; // y, or Global_Y in a user list without y
extern int blendid_column;
extern int blendsize_column;
extern int fitx_column;
extern int fity_column;
extern int ra_column; // user list only
extern int dec_column;
extern int have_blend;    // blendid and blend_size are both present
extern int have_fit_area; // FitX and FitY are both present and no fixed fit box wins

// The user list, ordered for the neighbour search: the rows in Dec strips of
// height binsize, each strip ordered by RA. Made by SortUserList; each array
// holds N_Rows entries.
extern int N_Rows;
extern std::unique_ptr<double[]> ra;           // RA of each row, degrees
extern std::unique_ptr<double[]> dec;          // Dec of each row, degrees
extern double binsize;                         // strip height, degrees: 2 * ANGULAR_DIST / 3600
extern std::unique_ptr<long[]> sort_index;     // position in the order -> 0-based row
extern std::unique_ptr<long[]> inp_sort_index; // 0-based row -> its position in the order
extern std::unique_ptr<long[]> blend_det_id;   // rows of the current user source and its neighbours
// The Dec strips as positions of the order: for each position, the first and
// the last position of the strip that holds it.
extern std::vector<long> strip_first, strip_last;

// Reads the detection table (in user mode the user list) named by the
// table's parameter: opens it, checks its columns, sets the column globals
// and the results table's feature flags, and in user mode orders the list
// (SortUserList). A table without rows or without its mandatory columns ends
// the run with STATUS_DETECTION_INPUT.
void ReadInputTable(TableInputList& InDetectTable, MyTableOutputList& OutExtractTable);
// Reads ra and dec of the open, counted user list and makes the arrays
// above: sort_index orders the rows in Dec strips by RA, inp_sort_index is
// its inverse. A missing ra or dec column ends the run with
// STATUS_DETECTION_INPUT, an ra or dec that is not a finite number with
// STATUS_USER_LIST_VALUE.
void SortUserList(TableInputList& InDetectTable);
// index[k - 1] = k for k = first .. last, then dsortq.
void dsortp(double const* x, long first, long last, long* index);
// Reorders index[first - 1 .. last - 1] (1-based indexes into x) so that
// x[index[k] - 1] does not decrease: a median-of-three quicksort down to
// parts of 10 entries, then an insertion sort that keeps equal values in the
// order the quicksort left them.
void dsortq(double const* x, long first, long last, long* index);

// ---- map files, buffered outputs and bad point-source masks ----

// Status codes of the maps, the buffered outputs and the bad point-source
// masks.
enum : int {
    // a map without type line, or not read
    STATUS_MAP_FORMAT = code::MAP_FILES_IMAGE_HANDLES | code::UNKNOWN_FILE_FORMAT,
    // a data line without the numbers it needs
    STATUS_MAP_LINE = code::MAP_FILES_IMAGE_HANDLES | code::CANNOT_MATCH,
    // the text buffer of an output; no function group
    STATUS_BUFFER_MALLOC = code::MALLOC_FAILED,
    // the mask table or one mask
    STATUS_BAD_MASK_MALLOC = code::DRIVER_INPUTS_MASKS | code::MALLOC_FAILED,
    // an image number outside the image list, or a mask name too long
    STATUS_BAD_MASK_RANGE = code::DRIVER_INPUTS_MASKS | code::OUT_OF_RANGE,
};

// Kinds of map (MapFile::map_type).
enum : int {
    MAP_UNKNOWN = 0,
    MAP_TILE = 1,
    MAP_DETECTION = 2,
};

// A tile map or a detection map. The header runs up to the type line, the
// first line whose first '#'-separated field (leading '#' skipped) is exactly
// "Tile" or "Detection". Each later line is a data line of comma-separated
// integers (empty fields skipped, each field read as its leading integer): a
// tile map's "tile, n, n image numbers", a detection map's "detection id,
// tile, n, n image numbers". A field that does not begin with an integer is
// no number. Image numbers are 1-based in the file (line k of the image list)
// and handed out 0-based (k - 1), as read: the caller checks them against the
// image list. Data lines are addressed by a 0-based index.
//
// Errors are reported through the map's object part: they end the run when
// the map is essential and print only with -v otherwise; the outputs of a
// refused call are then 0 and no list entry is stored.
class MapFile : public File {
public:
    int map_type;     // MAP_UNKNOWN until Read found the type line
    int header_lines; // lines up to and including the type line

    // The File part from the triple and level; not read.
    MapFile(char const** labels, short level);
    ~MapFile() override;

    // Finds the type line of the open map. A map that is not open reads
    // nothing (a named one reports "trying to read file that isn't open");
    // one without type line reports "unknown format of the map file"
    // (STATUS_MAP_FORMAT), and all its lines count as header.
    void Read();
    // The largest image count n of the data lines; 0 when there is none.
    // A line without count field counts 0, and no line counts more image
    // numbers than it holds. Before a successful Read: "unknown map type"
    // (STATUS_MAP_FORMAT) and 0.
    void FindMaxNImages(int* max_n_images);
    // The detection id (0 in a tile map), tile number and image count n of
    // data line `line`. Refused (STATUS_MAP_LINE): a line whose leading
    // fields are not all numbers, or whose count is not from 0 to INT_MAX
    // ("not enough numbers on the line in the map"); a line whose first n
    // image fields are not all numbers ("the actual number of images in the
    // map is less then what it is supposed to be"). Also refused: an index
    // that is no data line
    // ("don't have so many lines in the file", STATUS_LINE_BEYOND_END) and a
    // map not read ("unknown map type").
    void GetNumbers(int line, int* tile_number, int* detection_number, int* new_n_images);
    // Stores the first new_n_images image numbers of data line `line`
    // (0-based) in NewImageNumbers[0 ..]; with -v tells when the line holds
    // more. A line holding fewer is refused as by GetNumbers.
    void GetImageNumbers(int line, int* NewImageNumbers, int new_n_images);
    // The same, but appends each number behind the *total_new_images entries
    // already held, unless it is among them, and adds the count appended to
    // *total_new_images. The list must have room for *total_new_images +
    // new_n_images entries.
    void GetImageNumbers(int line, int* NewImageNumbers, int new_n_images, int* total_new_images);
    // NumberLines() - header_lines: the number of data lines of a read map,
    // blank lines at its end left out; -1 for an unnamed map.
    int NumberUsefulLines();

private:
    int lines_;              // lines of the map counted by Read, 0 before
    std::vector<char> line_; // the line last read, FILE_LINE_BUFFER characters

    // 2 fields before the image numbers of a tile map, 3 of a detection
    // map, 0 when the type is unknown.
    std::size_t leading_fields() const;
    // Reads file line k (0-based, counted) into line_, as ReadLine gives it.
    void read_line_at(int k);
    // Reads data line i; its fields, or false (reported) when the map has no
    // known type or no such line.
    bool data_fields(int i, std::vector<char const*>& fields);
    // True when a data line's leading fields and its first n image fields
    // hold numbers and n is from 0 to INT_MAX; otherwise false (reported).
    bool holds_numbers(std::vector<char const*> const& fields, long long n);
    // The checked image count of a data line's fields; false when refused
    // (reported).
    bool image_count(std::vector<char const*> const& fields, int* count);
    // Reads data line i and its first n image fields; false when refused.
    bool image_fields(int i, int n, std::vector<char const*>& fields);
    void report(char const* msg, int code);
};

// A text output collected in memory while the detections are processed and
// written at the end of the run: the output detection map and the bad-images
// map. Texts are collected whether or not the file is open.
class BufferFile : public File {
public:
    // The design names the collected text Buffer; it hides the namelist text of object only here.
    // cppcheck-suppress duplInheritedMember
    std::unique_ptr<char[]> Buffer; // the collected text, NUL-terminated; null until first allocated
    int BufferLength;               // capacity of Buffer in bytes
    int UsedBufferLength;           // bytes used: the text and one NUL per text appended

    // The File part from the triple and level; no buffer yet.
    BufferFile(char const** labels, short level);
    // The same with a buffer of 3000 bytes (count is not used). When it
    // cannot be had: "memory allocation failed for BufferFile"
    // (STATUS_BUFFER_MALLOC), and no buffer.
    BufferFile(char const** labels, int count, short level);
    ~BufferFile() override;

    // Appends text (null: nothing) to the collected text, growing the buffer
    // first when the used length plus the text and its NUL reach the
    // capacity. When the buffer cannot grow, the report of ReAllocate is made
    // and the text is dropped; the text collected so far stays.
    void Append(char const* text);
    // Replaces the buffer by one of need + 3000 bytes (need plus the old
    // capacity, when that is larger, so that a long run copies its text a
    // bounded number of times; at most INT_MAX), keeping the text. False
    // when it cannot be had ("memory allocation failed for BufferFile",
    // STATUS_BUFFER_MALLOC): the old buffer stays.
    bool ReAllocate(int need);
    // When the file is open: writes the header (nothing for a null one) and
    // the text collected since the last WriteBuffer, which starts a new
    // collection. Nothing when the file is not open.
    void WriteBuffer(char const* header);

private:
    std::size_t text_length_; // length of the collected text
};

// The bad point-source masks: for every image of the image list, a byte mask
// of the image's size in which the fit boxes of the sources rejected on that
// image are 1 and all other pixels 0. Kept only when BadMask_List names the
// list of output names (line k + 1: the mask file of image k, the image on
// line k + 1 of the image list). Written at the end of the run as 8-bit FITS
// images, one per image that took part in a fit. Essential (level 2): every
// error ends the run.
class CharImage : public object {
public:
    std::unique_ptr<std::unique_ptr<char[]>[]> Data; // per image: its mask, rows of i_X; null until made; all null when masks are not kept
    std::unique_ptr<int[]> i_X;                      // per image: width of its mask
    std::unique_ptr<int[]> i_Y;                      // per image: height of its mask
    int n_images;                                    // lines of the image list
    std::unique_ptr<STRIN> BadPointSourceMaskList;   // name of the list of output names

    // Reads BadMask_List from the label triple (namelist, then the command
    // line); when it is given, a table of n_images empty masks ("Memory
    // allocation failed for CharImage", STATUS_BAD_MASK_MALLOC, when it
    // cannot be had).
    CharImage(char const** label, File& ImageList);
    ~CharImage() override;

    // 1 while masks are kept (BadMask_List was given), else 0.
    int HaveMasks() const;
    // Makes mask g (0-based image number) for an image of X by Y pixels, all
    // 0, when it does not exist yet; a mask keeps the size it was made with.
    // True when mask g can be marked. False, reported, for an image number
    // outside the image list ("image number is out of range",
    // STATUS_BAD_MASK_RANGE) or a mask that cannot be made ("Memory
    // allocation failed for BadPointSourceMask[global_image_number]",
    // STATUS_BAD_MASK_MALLOC); false quietly while masks are not kept.
    bool PrepareMask(int g, int X, int Y);
    // Sets to 1 the pixels of mask g in columns x0 .. x0 + width - 1 and rows
    // y0 .. y0 + height - 1 that lie inside the mask; nothing when mask g
    // does not exist.
    void MarkBox(int g, int x0, int y0, int width, int height);
    // Writes every existing mask as an 8-bit FITS image (pixels, standard
    // and program keywords, parameter record) under the name on its line of
    // the list of output names. A list that cannot be read, a line beyond
    // its end, a name of more than 1024 characters ("mask file name is too
    // long", STATUS_BAD_MASK_RANGE) or a mask file that cannot be written
    // end the run. The image list is not used.
    void Write(File& ImageList);
    // Before the fitting: a list of output names that cannot be read ends
    // the run with the message Write would give after every fit.
    void CheckList();

private:
    void write_mask(int k, char const* name);
};

// ---- image handles ----

// Status codes of the image handles.
enum : int {
    // the lists of Handle(int) and the storage of a handle
    STATUS_HANDLE_MALLOC = code::DRIVER_HANDLES_DERIVATIVES | code::MALLOC_FAILED,
    // the lists of ReadMap and their temporaries
    STATUS_HANDLE_LIST_MALLOC = code::MAP_FILES_IMAGE_HANDLES | code::MALLOC_FAILED,
    // no map line for the wanted detection or tile
    STATUS_HANDLE_NO_MAP_LINE = code::MAP_FILES_IMAGE_HANDLES | code::CANNOT_MATCH,
    // an image number that is no line of the image list
    STATUS_HANDLE_IMAGE_NUMBER = code::DRIVER_HANDLES_DERIVATIVES | code::CANNOT_MATCH,
    // a list position beyond the list (CopyImage)
    STATUS_HANDLE_INDEX = code::PRF_MODEL_IMAGE_COPY | code::OUT_OF_RANGE,
    // an image that the handle lending the images does not hold
    STATUS_HANDLE_MISSING_IMAGE = code::PRF_MODEL_IMAGE_COPY | code::NOT_FOUND,
};

// States of a list position of a handle (Handle::state).
enum : int {
    IMAGE_TO_READ = -1, // the storage slot does not hold the image yet (its pointers are null)
    IMAGE_OWNED = 0,    // loaded by this handle and freed by it
    IMAGE_BORROWED = 1, // the slot points at the images of another handle
    IMAGE_KEPT = 2,     // only while a new list is installed: an owned image the new list keeps
};

class ImageFiles;

// The driver's cache of loaded images: the list of images (an input image
// and its uncertainty image each) of the current tile or detection, and the
// storage slot where each is held. A new list keeps the images it shares with
// the old one, frees those it drops and leaves the others to be read
// (ReadData) or borrowed from another handle (SelectiveCopy). Image numbers
// are 0-based: image k is line k + 1 of the image list. A list holds every
// image number once: a number that a map names again is dropped.
//
// The handle is essential: every error it reports ends the run.
class Handle : public object {
public:
    int n_images;         // positions of the current list
    int tile_number;      // tile of the current list
    int detection_number; // detection id of the current list
    std::unique_ptr<int[]> ImageIndex;         // per position: its storage slot
    std::unique_ptr<int[]> ImageNumbers;       // per position: its image number
    std::unique_ptr<int[]> GlobalImageNumbers; // per accepted image of SelectImages: its image number
    std::unique_ptr<int[]> state;              // per position: IMAGE_TO_READ, IMAGE_OWNED or IMAGE_BORROWED
    std::unique_ptr<FitsImage*[]> InputImages; // per slot: the input image, or null
    std::unique_ptr<FitsImage*[]> InputSigmas; // per slot: its uncertainty image (a SigmaMask), or null

    // An empty handle without storage (filled by ReadMap(File&)).
    Handle();
    // An empty handle with room for nimages images ("failed to allocate
    // memory for Handle", STATUS_HANDLE_MALLOC, when it cannot be had). A
    // list of more images makes the room grow.
    explicit Handle(int nimages);
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    // Frees the images the handle owns.
    ~Handle() override;

    // tile_number - *Tile_number; when that is not 0, *Tile_number becomes
    // tile_number.
    virtual int NextTile(int* Tile_number);
    // The list of every image of the image list, all to be read; tile 1,
    // detection 0. Images the handle held before are freed.
    virtual void ReadMap(File& ImageList);
    // The list of the map line of det_id (a detection map) or of tile
    // line_number + 1 (a tile map, whose detection becomes det_id). Line
    // line_number is tried first, then every data line from the first.
    // Ends the run when no line matches ("cannot match det_id from the
    // detection list with the map,det_id=" or "cannot match tile_number from
    // the detection list with the map,tile_number=", STATUS_HANDLE_NO_MAP_LINE)
    // and for an image number below 1 in the map ("not enough images in image
    // list", STATUS_HANDLE_IMAGE_NUMBER).
    virtual void ReadMap(MapFile& Map, int line_number, int det_id);
    // The union, in first-seen order, of the images of the n_lines map lines
    // from the line found as above for first_line: a blend. With the ids of
    // its members (member_ids[0] being det_id), each member's line of a
    // detection map is found by its id (the line after the member before it
    // tried first), so that a map in another order than the table still
    // gives the blend its own images; without them the lines after the first
    // are taken as they come. Tile and detection are those of the first line.
    virtual void ReadMap(MapFile& Map, int first_line, int n_lines, int det_id,
                         long long const* member_ids = nullptr);
    // The union of the images of the detection-map lines of the detections
    // det_array[k] + 1, k < n_lines (line det_array[k] tried first): a user
    // source and its neighbours. Tile and detection are those of the first.
    virtual void ReadMap(MapFile& Map, long* det_array, int n_lines);
    // Reads every image still to be read (LoadImage): the input image from
    // its line of the image list, its uncertainty image from the same line
    // of the sigma list when that list is open (else unit uncertainties),
    // through Read_Input, then the numbered per-image masks (ImageFiles). An
    // image number beyond the image list ends the run (ListsImage).
    virtual void ReadData(File& ImageList, File& SigmaFileNameList, InputMask& PMask, char const** MaskListLabel,
                          char const** MaskValueLabel, char const** NumberMaskLabel);
    // True when image number k is a line of the image list; otherwise ends
    // the run ("not enough images in image list", STATUS_HANDLE_IMAGE_NUMBER).
    bool ListsImage(int k, File& ImageList);
    // Offers every listed image, in list order, to the chain and copies the
    // pixels of the accepted ones into the fit; *n_images_selected is the
    // number accepted (the caller makes it N_Images) and GlobalImageNumbers
    // maps each accepted index to its image number. A list longer than
    // MAX_N_Images is cut to it (two lines on standard output; images the
    // cut drops are freed). Appends the detection's lines to the output
    // detection map when an image was accepted and the map is open.
    virtual void SelectImages(PointSource* FirstPS, Fitting& ChiFit, int* n_images_selected,
                              BufferFile& OutDetectionMap);
    // Frees the images of the owned positions; their slots become null and
    // the positions are to be read. (Positions to be read hold nothing.)
    virtual void FreeUnneeded();
    // The first position holding image_number; -1 when none.
    virtual int HaveImage(int image_number);
    // Makes position image_index borrow the images of position
    // old_image_index of OldHandle (an image this position owned is freed
    // first). A position beyond its list ends the run ("the image index is
    // greater than the number of images", STATUS_HANDLE_INDEX, reported on
    // the handle it belongs to).
    virtual void CopyImage(Handle& OldHandle, int image_index, int old_image_index);
    // Every position not owned borrows its image from BigHandle when that
    // holds it loaded; otherwise it is to be read (need_all 0) or the run
    // ends ("the big handle doesn't have the needed image",
    // STATUS_HANDLE_MISSING_IMAGE).
    virtual void SelectiveCopy(Handle& BigHandle, int need_all);

    // When masks are kept: for every accepted image of the last
    // SelectImages (N_Images of them), marks the fit boxes of the sources
    // rejected on it into its mask.
    void MarkBadPointSources(PointSource* FirstPS, CharImage& BadMask);
    // Makes the mask of image global_image_number (the size of InputImage)
    // and sets to 1 the fit box, clipped to the image, of every source of the
    // chain rejected on accepted image n_image. A source whose position in
    // that image is not finite marks nothing.
    void MarkBadPointSouresInImage(FitsImage* InputImage, CharImage& BadMask, PointSource* FirstPS, int n_image,
                                   int global_image_number);
    // When the bad-images map is open: one line per source of the chain
    // rejected on some accepted image, "id,ordinal,count" and the 1-based
    // image-list lines of those images.
    void MarkBadImages(PointSource* FirstPS, BufferFile& BadImagesMap);

protected:
    // Brings the images of position i (to be read) into its storage slot,
    // for ReadData; false after a failure. The handle reads them from the
    // files and owns them.
    virtual bool LoadImage(int i, ImageFiles& files);

private:
    int capacity_; // entries of the six arrays
    // The first position of every image number of the current list, so that
    // a lookup does not go through the list.
    std::unordered_map<int, int> position_of_;
    // The map lines the current list was read from ("detection 17", "tile
    // 3", "detection 17 and its blend"), for the messages about its image
    // numbers.
    std::string map_lines_;

    // Makes position_of_ that of the first n_images positions, after every
    // change of the list.
    void index_positions();
    // Room for n positions and slots, keeping what is held; false after the
    // report ("failed to allocate memory for Handle" with code).
    bool reserve(int n, int code);
    // The data line of a map whose tile (tile map) or detection (detection
    // map) is `wanted`, its numbers read into the fields and its image count
    // into *n; line line_number is tried first. -1 after the fatal report
    // when there is none.
    int find_line(MapFile& Map, long line_number, long long wanted, int* n);
    // Installs the union of the image numbers of n_lines map lines
    // (line_of(k), counts[k] numbers each; total at most).
    template <class LineOf>
    void install_union(MapFile& Map, int const* counts, int n_lines, long long total, LineOf line_of);
    // Installs the first n numbers of NewImageNumbers as the new list.
    void install(int* NewImageNumbers, int n);
    // Ends the run with "not enough images in image list", naming the image
    // number (0-based `number`, told 1-based as the map gives it), the map
    // lines it comes from and, when known (list_lines >= 0), the length of
    // the image list.
    void refuse_image_number(int number, int list_lines);
    // Frees the images of position i when it owns them; it is then to be read.
    void free_owned(int i);
    // Empties every storage slot s, except those with keep[s] set.
    void clear_slots(char const* keep = nullptr);
    // The images of a position, or null when it holds none.
    FitsImage* image_at(int i) const;
    FitsImage* sigma_at(int i) const;
    // The accepted images of the last selection that GlobalImageNumbers holds.
    int accepted() const;
};

// Reads one input image (float pixels; opened, read and closed) and builds
// its uncertainty image: the sigma file's pixels when have_sigma and it can
// be read (its NaN pixels -1.0; a size other than the image's is refused,
// "input image and Sigma are of different sizes", STATUS_MASK_SIZE), else
// 1.0 everywhere. With have_pmask the pixels the permanent mask rejects
// become -1.0 (a mask of another size is reported with -v only, "input image
// and PMask are of different sizes", and pixels beyond it count as
// rejected); pixels that are NaN in the image become -1.0. When the
// gain-correction image is in use (essential), each valid image pixel is
// multiplied by the square root of its gain value above 0; a gain image of
// another size ends the run (STATUS_MASK_SIZE).
void Read_Input(FitsInputImage* Input_Image, SigmaMask* Sigma, InputMask& PMask, int have_sigma, int have_pmask);
// The files that Read_Input would read, each opened and the size of its
// first plane read from its header (their pixels are not read): an image or
// uncertainty image that cannot be opened or holds no image, and an
// uncertainty image, permanent mask or gain-correction image of another size
// than the image, are reported as Read_Input reports them. The image then
// has its size and no pixels. False when the image's size cannot be read.
bool Check_Input(FitsInputImage* Input_Image, SigmaMask* Sigma, InputMask& PMask, int have_sigma, int have_pmask);

// The files of the input images of the run's lists: image k (0-based) is
// line k + 1 of the image list, its uncertainty image line k + 1 of the
// sigma list when that list is open (unit uncertainties otherwise), and its
// masks line k + 1 of every mask list. The lists of masks are held open for
// a series of images.
class ImageFiles {
public:
    // Allocation failures are reported through owner (the handle).
    ImageFiles(object& owner, File& ImageList, File& SigmaFileNameList, InputMask& PMask, char const** MaskListLabel,
               char const** MaskValueLabel, char const** NumberMaskLabel);
    ImageFiles(ImageFiles const&) = delete;
    ImageFiles& operator=(ImageFiles const&) = delete;

    // Image k as the fit uses it: its pixels (Read_Input) and its
    // uncertainties with every listed mask overlaid. False when the objects
    // cannot be made ("failed to allocate memory for input image", "failed to
    // allocate memory for sigmas", STATUS_HANDLE_MALLOC).
    bool Read(int k, std::unique_ptr<FitsInputImage>& image, std::unique_ptr<SigmaMask>& sigma);
    // Every file that Read(k) would read, opened and its header read
    // (Check_Input, then the listed masks): what Read would find wrong with
    // a file, but for its pixels, is reported as Read reports it.
    void Check(int k);

private:
    object& owner_;
    File& images_;
    File& sigmas_;
    InputMask& pmask_;
    char const** mask_list_label_;
    char const** mask_value_label_;
    char const** number_mask_label_;
    int have_pmask_; // the permanent mask holds pixels
    int have_sigma_; // the sigma list is open
    MaskLists masks_;
    std::vector<char> line_; // a line of a list

    // The image and uncertainty objects of image k, named by the lists.
    bool name(int k, std::unique_ptr<FitsInputImage>& image, std::unique_ptr<SigmaMask>& sigma);
};

// ---- results table ----

// Written in place of a value that was not measured.
constexpr double BAD_NUMBER = -9.99;

// The value as stored in a single-precision column; beyond the float range
// it becomes an infinity of its sign.
inline float to_single(double v)
{
    if (v > FLT_MAX)
        return HUGE_VALF;
    if (v < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(v);
}

// Columns of the results table, in table order.
enum : int {
    RESULT_SRCID,
    RESULT_DETID,
    RESULT_N_PS,
    RESULT_RA,
    RESULT_DELTA_RA,
    RESULT_DEC,
    RESULT_DELTA_DEC,
    RESULT_DELTA_RAD,
    RESULT_X,
    RESULT_DELTA_X,
    RESULT_Y,
    RESULT_DELTA_Y,
    RESULT_DELTA_XY,
    RESULT_FLUX,
    RESULT_DELTA_FLUX,
    RESULT_BCKGRND,
    RESULT_CHI2,
    RESULT_PS_CHI2,
    RESULT_STATUS,
    RESULT_SNR,
    RESULT_NFUNK,
    RESULT_N_DOF,
    RESULT_PRF_PORTION,
    RESULT_FITX,
    RESULT_FITY,
    RESULT_DEPTH,
    RESULT_BADIM,
    RESULT_DEBLEND,
    RESULT_N_COLUMNS
};

// Appends a copy of the value, labelled, to the run's parameter record (as an
// int, a double or a text).
void add_record(char const* label, int value);
void add_record(char const* label, double value);
void add_record(char const* label, char const* text);

// Labels and type letters of the result columns.
extern char const* OUT_COLUMN_LABEL[RESULT_N_COLUMNS];
extern char const OUT_COLUMN_DATATYPE[RESULT_N_COLUMNS + 1];

enum : int {
    // the outcome counters, or the images of the signal-to-noise lists, cannot be had
    STATUS_RESULTS_MALLOC = code::MAIN_PROGRAM | code::MALLOC_FAILED,
    // a per-tile noise or coverage image without its OFFSET_X or OFFSET_Y
    STATUS_SNR_KEY_NOT_FOUND = code::MAIN_PROGRAM | code::NOT_FOUND,
    // the first image gives no pixel size for the flux units
    STATUS_NO_PIXEL_SIZE = code::DRIVER_HANDLES_DERIVATIVES | code::NOT_FOUND,
};

// The results table: one row per fitted (or failed) source, the outcome
// counters that the quality summary reports, and its own fixed-width layout.
// Rows are recorded by RecordResult in loop order; which optional columns are
// written depends on the flags below.
class MyTableOutputList : public TableOutputList {
public:
    double Conversion_Factor; // image flux units to output units; 1.0 until set
    int Total_N_PS;           // rows recorded; the next row's index
    int have_snr;             // the SNR column was computed
    int do_RA_Dec;            // sky positions requested
    int do_background_fitting;
    int do_chi2_outlier;      // outlier images are rejected (badim column)
    int individual_fit_size;  // per-source fit boxes (FitX, FitY columns)
    int do_passive_deblend;   // blends or a user list (ps_chi2/dof column)
    WcsRecord mosaic_wcs;     // the FIF's record, an independent copy (FIF.copy())
    int Max_PS;               // most sources of one fit
    int N_detection_EXCEEDED_ITERATION_NUMBER; // detections by fit status: -2
    int N_detection_CONVERGED;                 // -1
    int N_detection_NO_MORE_DOF;               // -3
    int N_detection_NO_FIT;                    // 0
    int N_detection_INITIALIZE_FAILED;         // -4
    int N_detection_SUCCEEDED_CONVERGED;       // 1
    int N_detection_SUCCEEDED_EXCEEDED;        // 2
    // Single detections by the number n of sources they were recorded with,
    // at n - 1: as many entries as the largest n recorded (both the same
    // length), so that they grow with what the run reaches, not with Max_PS.
    std::vector<int> N_detection_SUCCESS;
    std::vector<int> N_detection_FAIL;
    int N_PassiveDeblend_detection_FAIL;
    int N_PassiveDeblend_detection_SUCCESS;
    int N_PassiveDeblend_PS_SUCCESS; // rows of successful passive blends
    int N_PassiveDeblend_PS_FAIL;
    double Ave_Chi2;         // sum of chi2/dof over the rows of completed fits
    double Ave_Chi2_SUCCESS; // over rows with status 1 or 2
    double Ave_Chi2_FAIL;    // over rows with status below 1
    int N_PS_FAILURE_ROWS;   // failure rows: counted among the failed sources, not in the sums

    // The table of label1 with the columns given (the driver passes
    // RESULT_N_COLUMNS, OUT_COLUMN_LABEL and OUT_COLUMN_DATATYPE). do_RA_Dec
    // is 1 with the switch of label2 on the command line, else the namelist
    // integer of label2. label3 (the correlation limit) is read when the sky
    // positions are computed.
    MyTableOutputList(char const** label1, char const** label2, char const** label3, short ess, int n_columns,
                      char const** column_label, char const* column_datatype);
    ~MyTableOutputList() override;

    // Keyword lines (row count; with sky positions the FIF's increments and
    // size), the column-name and type lines and one line per recorded row,
    // in the fixed widths of the layout. A column whose values need more room
    // than its width is widened as a whole, header included, so that every
    // row stays aligned under its header. STATUS_TABLE_DATA_NOT_OPEN when the
    // file is not open.
    void WriteData() override;
    // Rows of a completed fit, one per source of the chain (the first only
    // for a user list), and the outcome counters; blend_size is the number of
    // detections of a passive blend, 0 for a single detection.
    virtual void RecordResult(PointSource* FirstPS, Fitting& ChiFit, int blend_size);
    // Failure rows (no images, or a failed fit): positions and status only,
    // BAD_NUMBER in the measured columns. They count among the failed
    // sources: those of a passive blend (whose first source is marked "P")
    // as a failed blend of one detection per row, the others as a single
    // detection that failed with its rows' number of sources.
    virtual void RecordResult(PointSource* FirstPS, Fitting& ChiFit);
    // Max_PS from the element and one row per detection; the rows grow as
    // more are recorded (STATUS_TABLE_OUT_MALLOC when they cannot be had).
    virtual void MyAllocate(INTEGER* MAX_PS, int number_detections);

    // ---- signal-to-noise column ----
    // Every form fills the SNR cell of every row (BAD_NUMBER where the
    // position, the noise or the flux is not usable) and sets have_snr once
    // its noise input is read. mode is the noise model 0 to 3: 0 the noise at
    // the position times the PRF's noise-pixel figure, 1 the root of the
    // summed squares of the noise box, 2 that with the source's photon noise
    // (flux / gain), 3 photon, read and background noise over the box; gain,
    // readn and avgbkg are used by modes 2 and 3. The box is the PRF's
    // noise box; boxes with blank or zero noise pixels give no SNR (modes 1
    // to 3 for one noise image, every mode for the lists).
    //
    // One noise image (optional, named by NoiseLabel) covering the FIF and
    // addressed by the truncated FIF position; 1 when it does not open or
    // holds no pixels (nothing done), else 0.
    int ComputeSNR(char const** NoiseLabel, PRF_ARRAY& PRFArray, int mode, double gain, double readn,
                   double avgbkg);
    // The same with a coverage map (CoverageMapLabel) that divides the gain
    // of modes 2 and 3 by the box's mean positive coverage. A map that does
    // not open, or whose size is not the noise image's ("coverage map and
    // noise image are of different sizes", STATUS_MASK_SIZE, with -v only),
    // is not used.
    int ComputeSNR(char const** NoiseLabel, PRF_ARRAY& PRFArray, char const** CoverageMapLabel, int mode,
                   double gain, double readn, double avgbkg);
    // Per-tile noise images: a list file (NoiseListLabel) of lines "tile
    // path", each image carrying OFFSET_X and OFFSET_Y, so that FIF position
    // xf lies at tile pixel R(xf) - OFFSET_X - 1 (R rounds halves toward
    // zero); an image without them is reported (STATUS_SNR_KEY_NOT_FOUND,
    // with -v only) and taken at offset 0. The box is the PRF's noise box at
    // (x_for_snr, y_for_snr), the centre of the first image, scaled by the
    // image-to-FIF pixel ratios; each box pixel is taken once, from the row's
    // tile or else from the first other tile that holds a usable value. Rows
    // of detections that were not fitted (status 0 or -4) get BAD_NUMBER.
    // Nothing is done when the list does not open or one of its images does
    // not (a line without a path counts so).
    void ComputeSNR(char const** NoiseListLabel, PRF_ARRAY& PRFArray, int x_for_snr, int y_for_snr, int mode,
                    double gain, double readn, double avgbkg);
    // The same with a list of per-tile coverage images (TileCovListLabel),
    // line l for the tile of noise line l, whose offsets replace those of
    // the noise image. A coverage image whose size is not its noise image's,
    // or a noise line without coverage line, gives no coverage for that tile
    // (reported with -v only: "coverage image and noise image are of
    // different sizes", "number of coverage images is not equal to the
    // number of noise images", STATUS_MASK_SIZE).
    void ComputeSNR(char const** NoiseListLabel, PRF_ARRAY& PRFArray, char const** TileCovListLabel, int x_for_snr,
                    int y_for_snr, int mode, double gain, double readn, double avgbkg);

    // ---- sky positions and flux units ----
    // From the BUNIT of the image on line 1 of the (open) image list: for a
    // surface-brightness unit, Conversion_Factor = its factor times the
    // pixel area in square degrees (from the CD matrix, whose missing terms
    // count 0, else from CDELT1 and CDELT2), so that fluxes are written in
    // micro-janskys; otherwise 1.0, with a warning on standard output. Adds
    // "Conversion Factor" and "Output Flux Units" to the parameter record.
    // Ends the run when the image cannot be read, when it has neither CD
    // matrix nor CDELT1 and CDELT2 (STATUS_NO_PIXEL_SIZE) and when its pixel
    // area is 0 or not finite (STATUS_ZERO_PIXEL_SIZE).
    void FindConversionFactor(File& ImageList);
    // With do_RA_Dec: RA and Dec of every row's FIF position through
    // mosaic_wcs, and their uncertainties from delta_x, delta_y and delta_xy
    // carried through the FIF's CD matrix (BAD_NUMBER for rows without
    // positive position errors), the signed root of the RA-Dec term limited
    // to the correlation given by the parameter of label (0.9 when not
    // given). A position beyond the FIF's projection gets BAD_NUMBER in all
    // five. Without a FIF record the run ends ("couldn't initialize wcs
    // structure", STATUS_TRANSFORM_HEADER).
    void ComputeRA_Dec(char const** label);

    // ---- quality-assessment summary ----
    // Appends the outcome statistics to the run's parameter record (the six
    // counters by fit status only with -v) and turns the chi-squared sums
    // into averages. When QA_File is named (parsed here) it becomes
    // required, is created and receives TotalNPointSource, PercentFailedFit
    // and AveChi2 (each when it has a value) and the whole parameter record.
    // The percentage counts every fitted detection once: failed detections
    // (fit statuses -1, -2 and -3) among the fitted ones.
    void AddStats(File& QA_File);

private:
    struct Row; // the values of one row that do not come from its source
    void record_row(PointSource& S, Row const& row);
    // The counter of single detections recorded with n sources among
    // N_detection_SUCCESS or N_detection_FAIL, both grown to hold it.
    int& by_sources(bool success, int n);
    // The detection counter of a fit status; null for another status.
    int* status_counter(int status);
    // Whether column c is written.
    bool shown(int c) const;
    // The value of float column c in row r (NaN beyond the column).
    double fcell(int c, int r) const;
    // The value of int column c in row r (0 beyond the column).
    int icell(int c, int r) const;
    // The single-image forms of ComputeSNR; a null CoverageMapLabel for none.
    int single_image_snr(char const** NoiseLabel, PRF_ARRAY& PRFArray, char const** CoverageMapLabel, int mode,
                         double gain, double readn, double avgbkg);
    // The list forms of ComputeSNR; a null TileCovListLabel for none.
    void tile_list_snr(char const** NoiseListLabel, PRF_ARRAY& PRFArray, char const** TileCovListLabel,
                       int x_for_snr, int y_for_snr, int mode, double gain, double readn, double avgbkg);
};

// The image path of a line "tile path" of a per-tile list (noise or coverage
// images): the text after the first blank and the blanks after it; null for
// a line without a blank.
char const* TileListImagePath(char const* line);

// ---- the run ----

// The whole run from the command line and the namelist: the inputs, the fits
// of every detection, the results table, the quality summary and the masks.
// It ends through the status object (Status::Exit), which writes the log and
// ends the process with the run's status; it returns only where that end is
// hooked.
int RunFluxwright(int argc, char** argv);

// Reads the file names of the results table, the lists, the maps, the
// permanent mask and the gain-correction image; a named sigma list,
// permanent mask or gain-correction image becomes required.
void Parse_Input(MyTableOutputList& OutExtractTable, File& ImageList, File& SigmaFileNamesList, File& TileMap,
                 File& DetectionMap, InputMask& PMask);
// Opens and reads the maps the input type needs; a named detection map is
// used with every input type, and one that does not open ends the run.
void ReadInputMaps(MapFile& TileMap, MapFile& DetectionMap, Process& MyProcess);
// Checks the sigma and mask lists against the image list and reads the
// permanent mask and the gain-correction image.
void ReadInputFiles(File& ImageList, File& SigmaFileNamesList, InputMask& PMask);
// The inputs of the signal-to-noise column that are named (the noise image,
// the coverage map, the per-tile noise and coverage lists and the images
// they list) are opened and their sizes read: one that cannot be read ends
// the run, before any fit, instead of leaving the column out.
void CheckSignalToNoiseInputs();
// In user mode without Angular_Distance: the neighbour radius from the first
// image's instrument and channel.
void SetDefaultNeighbourRadius(File& ImageList);
// Reads the file name of an optional text output (quality summary, output
// maps) and, when one is given, creates the file ("w"): a named output
// becomes required, so one that cannot be created ends the run instead of
// being lost.
void OpenNamedOutput(File& Output);
// Ends the run before the fitting, with the output's own message, when a
// named output (the results table, the quality summary) cannot be made at its
// name: found only after every fit, it would cost them all. Nothing is
// written or left at the name.
void CheckNamedOutput(File& Output);
// Number of the run's mask lists (N_Masks, 0 when not given); not recorded.
int NumberOfMaskLists();
struct LoopInputs;
// An output named after a file that the run reads, or after another output.
enum : int { STATUS_OUTPUT_CLASH = code::FILENAME_PARAMETER | code::OUTPUT_CLASH };
// Before anything is written: every output (the results table, the quality
// summary, the output detection map, the bad-images map, the bad
// point-source masks named by BadMask_List and the log) is compared with
// every file the run reads (the namelist, the message table, the detection
// table, the lists and every file named on their lines, the maps, the
// permanent mask, the gain-correction image, the PRF or PSF map and its
// images, the FIF, the noise and coverage images and lists, the list of
// mask names) and with the outputs before it: by device and inode, or for a
// name where no file stands yet by the path at which it would be made. The
// first output found to be another file of the run ends the run ("the
// output <path> (<what names it>) would be written over the input <path>
// (<what names it>)", or "over the output", STATUS_OUTPUT_CLASH); a log
// named after an input is then written to standard output. Then
// CheckNamedOutput for the results table and the quality summary. Devices,
// FIFOs and directories are no files that an output could overwrite.
void CheckOutputs(char const* namelist, LoopInputs const& in, MyTableOutputList& OutExtractTable, File& QA_File,
                  CharImage& BadMask);

// What every detection's sources and images come from: the detection table,
// the image, sigma and mask lists (the mask lists by the triples
// MaskListLabel, MaskValueLabel and NumberMaskLabel), the maps, the permanent
// mask and the run parameters.
struct LoopInputs {
    TableInputList& InDetectTable;
    File& ImageList;
    File& SigmaFileNamesList;
    MapFile& TileMap;
    MapFile& DetectionMap;
    InputMask& PMask;
    Process& MyProcess;

    // True when the detection map is open: the loop then runs over its data
    // lines, and each detection's images are those of its map line.
    bool have_detection_map() const { return DetectionMap.Opened() != 0; }
    // Reads the images of the handle's list still to be read (ReadData).
    void Load(Handle& handle) const;
};

// Fits every detection and records its rows; writes the output detection
// map and the bad-images map. Before the first fit, everything the loop will
// look up is checked (CheckBeforeFitting).
void ComputeResults(LoopInputs const& in, MyTableOutputList& OutExtractTable, CharImage& BadMask);
// For every source of a fitted chain: local positions, model and
// derivatives at the fitted position.
void ComputeImageDerivatives(PointSource* FirstPS);
// Fits one detection whose images are selected, with the sources' tables
// allocated and their start fluxes normalised: a source without a positive
// start flux gets one; with outlier rejection, the fit is made again without
// the images it rejected (for every source of the chain) until it rejects no
// more; then, unless the fit failed, the final models and derivatives, the
// deblending status and the uncertainties. False when the fit failed.
bool FitDetection(PointSource* chain, Fitting& fit, double chi2_improvement);

// Ends the run, before the first fit, with the message and status that the
// main loop would give later, losing every fit before it: a gap in the PRF
// regions (PRF_ARRAY::CheckCoverage), and anything the loop's walk over the
// n_detected detections would find wrong. The walk is the loop's own
// (ForEachDetection, ReadImagesOfDetection) over image handles of the loop's
// set-up (LoopHandles) that read no pixels: rows of the table, lines of the
// maps, tiles, image numbers, and every image, uncertainty image and mask
// that the loop will read, opened once and its header read
// (ImageFiles::Check).
void CheckBeforeFitting(LoopInputs const& in, int n_detected, PRF_ARRAY& PRFArray);

// The image handles of the main loop as the input type sets them up, and the
// tile whose images the tile handle holds. "tile_map": a tile handle of the
// tile map's largest line; without a detection map it is loaded with the
// tile of the first row (tile 1 without a tileid column) and serves as the
// detection handle, with one the detection handle is a handle of its own
// and the tile handle starts empty (tile 0), so that the first detection
// loads its tile there and those after it borrow from it. "detection_map":
// a detection handle. "image_list": the list handle loaded with every image
// of the list, which is the detection handle without a detection map and
// lends its images to one with a detection map.
class LoopHandles {
public:
    // A new handle of the given capacity: a Handle, or one that reads no
    // pixels (for the check before the fitting).
    using MakeHandle = std::function<std::unique_ptr<Handle>(int capacity)>;

    LoopHandles(LoopInputs const& in, MakeHandle const& make);
    LoopHandles(LoopHandles const&) = delete;
    LoopHandles& operator=(LoopHandles const&) = delete;

    Handle* detection = nullptr; // CurrentDetectionHandle: the images of the current detection
    Handle* tile = nullptr;      // CurrentTileHandle: those of the current tile ("tile_map")
    Handle* list = nullptr;      // ImageHandle: every image of the image list ("image_list")
    int tile_number = 0;

private:
    std::unique_ptr<Handle> list_handle_, tile_handle_, detection_handle_;
};

// The main loop's walk over its n_detected steps (rows of the detection
// table, or lines of the detection map when one is open): step(idet,
// blend_size) for each, in order. Outside user mode a row whose blend_size
// is at least 1 begins a blend of that many rows, which the walk then goes
// past; every other step is one row (blend_size 0), in user mode the user
// source of that row with its neighbours.
void ForEachDetection(TableInputList& InDetectTable, int n_detected, std::function<void(int, int)> const& step);
// Brings the images of the detection of step (idet, blend_size) into the
// detection handle, as the input type says (ReadImagesForNextFit,
// ReadImagesForNextBlend, or in user mode the neighbours of row idet in
// blend_det_id and ReadImagesForUserFit). Returns its number of sources.
int ReadImagesOfDetection(LoopHandles& handles, LoopInputs const& in, int idet, int blend_size);
// The chain of the n_sources sources of that detection (ReadFitData,
// ReadBlendData or ReadUserFitData); the caller frees it.
PointSource* ReadSourcesOfDetection(TableInputList& InDetectTable, int idet, int blend_size, int n_sources);

// The images (into the detection handle) and the sources of one detection:
// a row, a blend of rows, or a user source with its neighbours.
void ReadImagesForNextFit(LoopHandles& handles, LoopInputs const& in, int idet);
void ReadFitData(PointSource** FirstPS, TableInputList& InDetectTable, int idet);
void ReadImagesForNextBlend(LoopHandles& handles, LoopInputs const& in, int idet, int blend_size);
void ReadBlendData(PointSource** FirstPS, TableInputList& InDetectTable, int idet, int blend_size);
void ReadImagesForUserFit(LoopHandles& handles, LoopInputs const& in, long* det, int blend_size);
void ReadUserFitData(PointSource** FirstPS, TableInputList& InDetectTable, long* det_array, int blend_size);

// ---- usage text and argument check ----

// Prints the option list of the program to standard output.
void USAGE();
// Prints one warning line per command-line flag that no parameter reads.
void CheckForUnknownArguments(int argc, char** argv);
// Prints one warning line per entry of the namelist group text whose label
// no parameter reads, per entry without a value (no blank after its "=",
// say) and per entry with words after its value (the comma before the next
// entry left out, say), which no parameter reads either.
void CheckForUnknownNamelistLabels(char const* group);
// True when text is prefix followed by one or more digits: a numbered label
// (Mask_Filename_List_2) or flag.
bool IsNumberedLabel(std::string const& text, char const* prefix);
// The blank-separated words of each entry of a namelist group text, as the
// parameters look the entries up (empty entries left out).
std::vector<std::vector<std::string>> NamelistEntries(char const* group);

#endif
