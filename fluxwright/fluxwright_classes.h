#ifndef FLUXWRIGHT_CLASSES_H
#define FLUXWRIGHT_CLASSES_H

// Declarations of the program's classes, label triples and run globals.

#include "classes.h"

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

extern int NMAX;         // simplex iteration limit
extern int NMAX_SUCCESS; // iteration limit after a successful fit

// ---- usage text and argument check ----

// Prints the option list of the program to standard output.
void USAGE();
// Prints one warning line per command-line flag that no parameter reads.
void CheckForUnknownArguments(int argc, char** argv);

#endif
