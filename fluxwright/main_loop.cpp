// The main loop: every detection fitted over the images that cover it.

#include "fluxwright_classes.h"

#include <algorithm>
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
    long width = 0, height = 0;
    first.ReadSize(&width, &height);
    first.Close();
    int const x_for_snr = static_cast<int>(width / 2);
    int const y_for_snr = static_cast<int>(height / 2);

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

// Every row the loop will read, and every detection-map line it will look
// up, is found before the first fit: a blend whose rows run past the end of
// the table, a detection map with more lines than the table has rows, or a
// detection without a line in the map would otherwise end the run only when
// the loop came to it, and every fit before it would be lost. The table and
// the map lookups report what they do not have, as they would in the loop.
// The walk is the loop's: a blend takes its rows, any other row one.
void check_detections_of_loop(TableInputList& table, MapFile& detection_map, bool have_detection_map,
                              int n_detected)
{
    if (USER_INPUT)
        return;
    Handle probe;
    std::vector<long long> ids;
    for (long long row = 0; row < n_detected;) {
        int const size = have_blend ? table.iget(blendsize_column, static_cast<int>(row)) : 0;
        long long const last = size >= 1 ? row + size - 1 : row;
        if (!have_detection_map) {
            table.iget(src_column, static_cast<int>(std::min<long long>(last, INT_MAX)));
        } else {
            ids.clear();
            for (long long r = row; r <= last; ++r)
                ids.push_back(table.iget(src_column, static_cast<int>(std::min<long long>(r, INT_MAX))));
            probe.FindMapLines(detection_map, static_cast<int>(row), static_cast<int>(ids.size()), ids.data());
        }
        row = last + 1;
    }
}

} // namespace

void ComputeResults(TableInputList& InDetectTable, MyTableOutputList& OutExtractTable, File& ImageList,
                    File& SigmaFileNamesList, MapFile& TileMap, MapFile& DetectionMap, InputMask& PMask,
                    CharImage& BadMask, Process& MyProcess)
{
    // ---- set-up ----
    N_Images = 0;
    MAX_N_Images = 0;
    int const have_detection_map = DetectionMap.Opened() ? 1 : 0;
    MAX_N_Images = ImageList.NumberLines();
    double const chi2_improvement = MyProcess.ReadChi2Improvement(Chi2ImprovementLabel);
    MAX_N_Images += images_margin(MyProcess, MAX_N_Images);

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
    if (MyProcess.MODE->equal(PSF_MODE))
        Read_PSF(PRFArray);
    else if (MyProcess.MODE->equal(PRF_MODE))
        Read_PRF(PRFArray);
    ChiFit.CheckFitAreaWithinPRF(PRFArray);
    ChiFit.Create(PRFArray.haveSigma);

    TwoPlane_Transformation myTwoPlane(RefinePointingLabel);
    myTwoPlane.InitializeFIF(FIF_FilenameLabel);
    myTwoPlane.ComputePixelRatio(ImageList);
    PS.Set_TwoPlane_Transformation(&myTwoPlane);

    PointSource* FirstPS = nullptr;
    std::unique_ptr<Handle> tile_handle;
    std::unique_ptr<Handle> detection_handle;
    Handle ImageHandle;
    Handle* CurrentTileHandle = nullptr;
    Handle* CurrentDetectionHandle = nullptr;

    int const N_detected = have_detection_map ? DetectionMap.NumberUsefulLines() : InDetectTable.getNumberRows();
    if (have_detection_map && N_detected != InDetectTable.getNumberRows())
        std::printf("WARNING: the detection map has %d lines and the detection table %d rows\n", N_detected,
                    InDetectTable.getNumberRows());
    check_detections_of_loop(InDetectTable, DetectionMap, have_detection_map, N_detected);
    OutExtractTable.MyAllocate(ChiFit.MAX_PS.get(), N_detected);
    OutExtractTable.mosaic_wcs = myTwoPlane.FIF.copy();
    // The tile whose images the tile handle holds. Without a detection map
    // the first detection's tile is loaded at once; without a tileid column
    // (always so in user mode) every source is of tile 1, as the
    // per-detection sources say. With a detection map the tile handle starts
    // empty (tile 0), so that the first detection loads its tile there and
    // the detections after it borrow from it instead of reading.
    int tile_number = 0;
    if (!have_detection_map)
        tile_number = tile_column >= 0 ? InDetectTable.iget(tile_column, 0) : 1;

    // ---- image handles ----
    auto load = [&](Handle& h) {
        h.ReadData(ImageList, SigmaFileNamesList, PMask, MaskListLabel, MaskValueLabel, NumberMaskLabel);
    };
    if (MyProcess.INPUT_TYPE->equal(TILE_MAP)) {
        int max_images = 0;
        TileMap.FindMaxNImages(&max_images);
        tile_handle.reset(new Handle(max_images));
        CurrentTileHandle = tile_handle.get();
        if (!have_detection_map) {
            CurrentTileHandle->ReadMap(TileMap, tile_number - 1, 0);
            load(*CurrentTileHandle);
            CurrentDetectionHandle = CurrentTileHandle;
        } else {
            detection_handle.reset(new Handle(MAX_N_Images));
            CurrentDetectionHandle = detection_handle.get();
        }
    } else if (MyProcess.INPUT_TYPE->equal(DETECTION_MAP)) {
        detection_handle.reset(new Handle(MAX_N_Images));
        CurrentDetectionHandle = detection_handle.get();
    } else {
        ImageHandle.ReadMap(ImageList);
        load(ImageHandle);
        if (!have_detection_map) {
            CurrentDetectionHandle = &ImageHandle;
        } else {
            detection_handle.reset(new Handle(MAX_N_Images));
            CurrentDetectionHandle = detection_handle.get();
        }
    }

    // ---- output maps ----
    BufferFile OutDetectionMap(OutDetectionMapLabel, 0, 0);
    OpenNamedOutput(OutDetectionMap);
    {
        OutputList header;
        header.Add(TileMap.FileName, TYPE_CODE_STRING);
        header.Add(ImageList.FileName, TYPE_CODE_STRING);
        header.Add(ChiFit.N_EDGE.get(), TYPE_CODE_INT);
        OutDetectionMap.WriteParameterList(&header);
    }
    BufferFile BadImagesMap(BadImagesMapLabel, 0, 0);
    OpenNamedOutput(BadImagesMap);

    // ---- the detections ----
    for (int idet = 0; idet < N_detected; ++idet) {
        if (object::Stat.I_Debug)
            std::printf("loop detection no %d\n", idet);
        int blend_size = 0;
        if (!USER_INPUT && have_blend && InDetectTable.iget(blendsize_column, idet) >= 1) {
            blend_size = InDetectTable.iget(blendsize_column, idet);
            ReadImagesForNextBlend(CurrentDetectionHandle, CurrentTileHandle, ImageHandle, ImageList,
                                   SigmaFileNamesList, TileMap, DetectionMap, InDetectTable, PMask, MaskListLabel,
                                   MaskValueLabel, NumberMaskLabel, MyProcess, &tile_number, idet, blend_size,
                                   have_detection_map);
            ReadBlendData(&FirstPS, InDetectTable, idet, blend_size);
            idet += blend_size - 1;
        } else if (!USER_INPUT) {
            ReadImagesForNextFit(CurrentDetectionHandle, CurrentTileHandle, ImageHandle, ImageList,
                                 SigmaFileNamesList, TileMap, DetectionMap, InDetectTable, PMask, MaskListLabel,
                                 MaskValueLabel, NumberMaskLabel, MyProcess, &tile_number, idet, have_detection_map);
            ReadFitData(&FirstPS, InDetectTable, idet);
        } else {
            ReadUserData(&FirstPS, CurrentDetectionHandle, CurrentTileHandle, ImageHandle, ImageList,
                         SigmaFileNamesList, TileMap, DetectionMap, InDetectTable, PMask, MaskListLabel,
                         MaskValueLabel, NumberMaskLabel, MyProcess, &tile_number, idet, &blend_size,
                         have_detection_map);
        }

        ChiFit.return_value = fit_status::NOT_FITTED;
        N_Images = 0;
        FirstPS->LimitedAllocateAll();
        int n_images = 0;
        CurrentDetectionHandle->SelectImages(FirstPS, ChiFit, &n_images, OutDetectionMap);
        N_Images = n_images;
        if (N_Images < 1) {
            OutExtractTable.RecordResult(FirstPS, ChiFit);
            std::printf("WARNING: there are no images left to fit for detection # %d\n", FirstPS->detection_id);
            std::printf("with the pixel coordinates: %f %f\n", FirstPS->GlobalPS.X, FirstPS->GlobalPS.Y);
        } else {
            FirstPS->AllocateAll();
            FirstPS->NormalizeAllFluxes();
            if (FitDetection(FirstPS, ChiFit, chi2_improvement))
                OutExtractTable.RecordResult(FirstPS, ChiFit, blend_size);
            else
                OutExtractTable.RecordResult(FirstPS, ChiFit);
        }
        CurrentDetectionHandle->MarkBadPointSources(FirstPS, BadMask);
        CurrentDetectionHandle->MarkBadImages(FirstPS, BadImagesMap);
        FirstPS->DeleteAll();
        FirstPS = nullptr;
        N_Images = 0;
    }

    // ---- after the loop ----
    ComputeSignalToNoise(OutExtractTable, ImageList, PRFArray);
    OutExtractTable.ComputeRA_Dec(RhoMaxLabel);
    ChiFit.AddParameterToOutputList();
    PRFArray.AddParameterToOutputList();
    char detection_map_header[] = "Detection#,BlendSize,DetectionX,DetectionY,Tile#,#Images,Image_indices\n";
    OutDetectionMap.WriteBuffer(detection_map_header);
    char no_header[] = "";
    BadImagesMap.WriteBuffer(no_header);
}
