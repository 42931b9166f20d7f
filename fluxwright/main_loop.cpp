// The main loop: every detection fitted over the images that cover it.

#include "fluxwright_classes.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kMarginNegative = code::MAP_FILES_IMAGE_HANDLES | code::NOT_POSITIVE;
constexpr int kMarginTooLarge = code::MAP_FILES_IMAGE_HANDLES | code::OUT_OF_RANGE;

// Marginal_Images_Number: extra rows of every per-image table, beyond the
// `images` of the list. Recorded when given; a negative margin would leave
// room for fewer images than the list names, and one that takes the rows
// beyond an int could not be counted: both are refused.
int images_margin(object& owner, int images)
{
    INTEGER margin(ImagesMarginLabel);
    margin.Parse(nullptr);
    if (!margin.set)
        return 0;
    if (margin.value < 0)
        object::Stat.PrintErrorMessage(&owner, "Marginal_Images_Number is negative", kMarginNegative);
    if (margin.value > INT_MAX - images)
        object::Stat.PrintErrorMessage(&owner, "Marginal_Images_Number is too large", kMarginTooLarge);
    object::Stat.InternalOutList.Add(&margin, TYPE_CODE_INT);
    return margin.value;
}

// The signal-to-noise column: from the noise image (with the coverage map
// when that opens) or, when the noise image does not open, from the per-tile
// noise list (with the tile coverage list when that opens), whose box is the
// PRF's at the centre of the first image. That image's size is taken from
// its header: its pixels were read with the other images.
void ComputeSignalToNoise(MyTableOutputList& OutExtractTable, File& ImageList, PRF_ARRAY& PRFArray)
{
    std::vector<char> name(FILE_LINE_BUFFER, '\0');
    ImageList.ReadLine(name.data(), 1);
    FitsInputImage first(name.data(), TYPE_CODE_FLOAT, 2);
    first.ReadSize();
    first.Close();
    int const x_for_snr = first.getX() / 2;
    int const y_for_snr = first.getY() / 2;

    FitsInputImage coverage_map(CoverageMapLabel, TYPE_CODE_FLOAT, 0);
    coverage_map.object::Parse();
    bool const have_coverage_map = coverage_map.Open("r") == 0;
    coverage_map.Close();
    File tile_coverage_list(TileCovListLabel, 0);
    tile_coverage_list.object::Parse();
    bool const have_tile_coverage = tile_coverage_list.Open("r") == 0;
    tile_coverage_list.Close();

    int const mode = USE_PHOTERR_FOR_SNR;
    double const gain = GAIN_FOR_SNR, readn = READN_FOR_SNR, avgbkg = AVGBKG_FOR_SNR;
    int const noise_image_missing =
        have_coverage_map
            ? OutExtractTable.ComputeSNR(NoiseLabel, PRFArray, CoverageMapLabel, mode, gain, readn, avgbkg)
            : OutExtractTable.ComputeSNR(NoiseLabel, PRFArray, mode, gain, readn, avgbkg);
    if (!noise_image_missing)
        return;
    if (have_tile_coverage)
        OutExtractTable.ComputeSNR(NoiseListLabel, PRFArray, TileCovListLabel, x_for_snr, y_for_snr, mode, gain,
                                   readn, avgbkg);
    else
        OutExtractTable.ComputeSNR(NoiseListLabel, PRFArray, x_for_snr, y_for_snr, mode, gain, readn, avgbkg);
}

} // namespace

void ComputeResults(LoopInputs const& in, MyTableOutputList& OutExtractTable, CharImage& BadMask)
{
    // ---- set-up ----
    N_Images = 0;
    MAX_N_Images = 0;
    bool const have_detection_map = in.have_detection_map();
    MAX_N_Images = in.ImageList.NumberLines();
    double const chi2_improvement = in.MyProcess.ReadChi2Improvement(Chi2ImprovementLabel);
    MAX_N_Images += images_margin(in.MyProcess, MAX_N_Images);

    Fitting ChiFit(FitXLabel, FitYLabel, MaxPSLabel, ChiThresholdLabel, NEdgeLabel, RandomFitLabel,
                   BackgroundFitLabel, ChiOutlierThresholdLabel, MaxShiftXLabel, MaxShiftYLabel);
    ChiFit.Parse();
    if (ChiFit.FITX->set && ChiFit.FITY->set) {
        have_fit_area = 0;
        OutExtractTable.individual_fit_size = 0;
    }
    OutExtractTable.do_background_fitting = ChiFit.do_background_fitting;
    if (ChiFit.CHI_OUTLIER_THRESHOLD->set)
        OutExtractTable.do_chi2_outlier = 1;

    PointSource PS;
    PRF_ARRAY PRFArray(PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, 1);
    PS.SetPRF_Array(&PRFArray);
    PRFArray.Parse();
    if (in.MyProcess.MODE->equal(PSF_MODE))
        Read_PSF(PRFArray);
    else if (in.MyProcess.MODE->equal(PRF_MODE))
        Read_PRF(PRFArray);
    ChiFit.CheckFitAreaWithinPRF(PRFArray);
    ChiFit.Create(PRFArray.haveSigma);

    TwoPlane_Transformation myTwoPlane(RefinePointingLabel);
    myTwoPlane.InitializeFIF(FIF_FilenameLabel);
    myTwoPlane.ComputePixelRatio(in.ImageList);
    PS.Set_TwoPlane_Transformation(&myTwoPlane);

    TableInputList& InDetectTable = in.InDetectTable;
    int const N_detected = have_detection_map ? in.DetectionMap.NumberUsefulLines() : InDetectTable.getNumberRows();
    if (have_detection_map && N_detected != InDetectTable.getNumberRows())
        std::printf("WARNING: the detection map has %d lines and the detection table %d rows\n", N_detected,
                    InDetectTable.getNumberRows());
    CheckBeforeFitting(in, N_detected, PRFArray);
    OutExtractTable.MyAllocate(ChiFit.MAX_PS.get(), N_detected);
    OutExtractTable.mosaic_wcs = myTwoPlane.FIF.copy();

    LoopHandles handles(in, [](int capacity) { return std::make_unique<Handle>(capacity); });

    // ---- output maps ----
    BufferFile OutDetectionMap(OutDetectionMapLabel, 0, 0);
    OpenNamedOutput(OutDetectionMap);
    {
        OutputList header;
        header.Add(in.TileMap.FileName, TYPE_CODE_STRING);
        header.Add(in.ImageList.FileName, TYPE_CODE_STRING);
        header.Add(ChiFit.N_EDGE.get(), TYPE_CODE_INT);
        OutDetectionMap.WriteParameterList(&header);
    }
    BufferFile BadImagesMap(BadImagesMapLabel, 0, 0);
    OpenNamedOutput(BadImagesMap);

    // ---- the detections ----
    Handle& detection_handle = *handles.detection;
    ForEachDetection(InDetectTable, N_detected, [&](int idet, int blend_size) {
        if (object::Stat.I_Debug)
            std::printf("loop detection no %d\n", idet);
        int const n_sources = ReadImagesOfDetection(handles, in, idet, blend_size);
        PointSource* FirstPS = ReadSourcesOfDetection(InDetectTable, idet, blend_size, n_sources);
        // In user mode a target with neighbours counts as a blend.
        int const recorded_blend = USER_INPUT ? (n_sources >= 2 ? 1 : 0) : blend_size;

        ChiFit.return_value = fit_status::NOT_FITTED;
        N_Images = 0;
        FirstPS->LimitedAllocateAll();
        int n_images = 0;
        detection_handle.SelectImages(FirstPS, ChiFit, &n_images, OutDetectionMap);
        N_Images = n_images;
        if (N_Images < 1) {
            OutExtractTable.RecordResult(FirstPS, ChiFit);
            std::printf("WARNING: there are no images left to fit for detection # %d\n", FirstPS->detection_id);
            std::printf("with the pixel coordinates: %f %f\n", FirstPS->GlobalPS.X, FirstPS->GlobalPS.Y);
        } else {
            FirstPS->AllocateAll();
            FirstPS->NormalizeAllFluxes();
            if (FitDetection(FirstPS, ChiFit, chi2_improvement))
                OutExtractTable.RecordResult(FirstPS, ChiFit, recorded_blend);
            else
                OutExtractTable.RecordResult(FirstPS, ChiFit);
        }
        detection_handle.MarkBadPointSources(FirstPS, BadMask);
        detection_handle.MarkBadImages(FirstPS, BadImagesMap);
        FirstPS->DeleteAll();
        N_Images = 0;
    });

    // ---- after the loop ----
    ComputeSignalToNoise(OutExtractTable, in.ImageList, PRFArray);
    OutExtractTable.ComputeRA_Dec(RhoMaxLabel);
    ChiFit.AddParameterToOutputList();
    PRFArray.AddParameterToOutputList();
    char detection_map_header[] = "Detection#,BlendSize,DetectionX,DetectionY,Tile#,#Images,Image_indices\n";
    OutDetectionMap.WriteBuffer(detection_map_header);
    char no_header[] = "";
    BadImagesMap.WriteBuffer(no_header);
}
