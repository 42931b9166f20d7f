#ifndef FLUXWRIGHT_CLASSES_H
#define FLUXWRIGHT_CLASSES_H

// Declarations of the program's classes, label triples and run globals.

#include <stdio.h> // before the world-coordinate library, which needs FILE

#include <wcstools/wcs.h>

#include "classes.h"
#include "two_plane.h"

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
    TwoPlane* AllTwoPlane;     // per image of the image list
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

    void allocate(int n);
    void initialize_fif_from_table(char const* filename);
    TwoPlane* slot(int n_image);
    bool projection_implemented(TwoPlane const* record) const;
};

// ---- PRF model ----

// ---- centre border and point sources ----

// ---- run parameters ----

// ---- detection table and user list ----

// ---- map files, buffered outputs and bad point-source masks ----

// ---- results table ----

// ---- usage text and argument check ----

// Prints the option list of the program to standard output.
void USAGE();
// Prints one warning line per command-line flag that no parameter reads.
void CheckForUnknownArguments(int argc, char** argv);

#endif
