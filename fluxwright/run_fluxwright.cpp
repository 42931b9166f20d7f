// The run of the program from its command line: reads the run's inputs,
// fits every detection and writes the results table, the quality summary and
// the masks; the status object ends the run and writes the log.

#include "fluxwright_classes.h"

#include <memory>
#include <new>

namespace {

// The run once its namelist and log are set up.
void run(NameList& NL)
{
    CheckForUnknownNamelistLabels(object::Buffer);

    File ImageList(ImageListLabel, 2);
    File SigmaFileNamesList(SigmaLabel, 0);
    MapFile TileMap(TileMapLabel, 0);
    MapFile DetectionMap(DetectionMapLabel, 0);
    InputMask PMask(PMaskLabel, PMaskValueLabel, 0);
    // Owned here, so that it goes with the run's other objects however the
    // run ends.
    auto gain_correction = std::make_unique<FitsInputImage>(GainCorrectionImageLabel, TYPE_CODE_FLOAT, 0);
    Gain_Correction_Image = gain_correction.get();

    Process MyProcess(InputTypeLabel, ModeLabel, DitherPixelFractionLabel, DeblendDitherPixelFractionLabel,
                      DitherFluxFractionLabel, SimplexNewFtolLabel, MinimizeFtolLabel, MinimizeFtolSuccessLabel,
                      SimplexDeltaLabel, NMaxLabel, NMaxSuccessLabel, UserInputLabel, UserInputTypeLabel,
                      AngularDistLabel, UsePhoterrForSNRLabel, GainForSNRLabel, ReadnoiseForSNRLabel,
                      AvgBkgForSNRLabel);
    MyProcess.Parse();

    MyTableOutputList OutExtractTable(OutExtractLabel, OutputRaDecLabel, RhoMaxLabel, 2, 28, OUT_COLUMN_LABEL,
                                      OUT_COLUMN_DATATYPE);
    Parse_Input(OutExtractTable, ImageList, SigmaFileNamesList, TileMap, DetectionMap, PMask);
    ReadInputMaps(TileMap, DetectionMap, MyProcess);
    SetDefaultNeighbourRadius(ImageList);

    TableInputList InDetectTable(InDetectLabel, 2);
    ReadInputTable(InDetectTable, OutExtractTable);
    if (!USER_INPUT && TileMap.Opened() && !DetectionMap.Opened() && tile_column == -1)
        object::Stat.PrintErrorMessage(
            1, "tileid column is required in the detect table, if TileMap and DetectionMap are used",
            code::DRIVER_INPUTS_MASKS | code::NOT_FOUND);

    ReadInputFiles(ImageList, SigmaFileNamesList, PMask);
    OutExtractTable.FindConversionFactor(ImageList);
    CharImage BadMask(BadPointSourceMaskListLabel, ImageList);
    File QA_File(QALabel, 0);
    LoopInputs const inputs{InDetectTable, ImageList, SigmaFileNamesList, TileMap, DetectionMap, PMask, MyProcess};
    CheckOutputs(NL.FileName && NL.FileName->set ? NL.FileName->value : nullptr, inputs, OutExtractTable, QA_File,
                 BadMask);

    ComputeResults(inputs, OutExtractTable, BadMask);

    MyProcess.AddParameterToOutputList();
    OutExtractTable.AddStats(QA_File);
    // The results file is made only now, so that a run that fails before
    // leaves none; one whose table cannot be written in full has it removed
    // (TableOutput). The bad point-source masks come after it: a mask that
    // cannot be written ends the run, but not at the cost of every fit.
    OutExtractTable.Open("w");
    OutExtractTable.WriteAll();
    BadMask.Write(ImageList);

    Gain_Correction_Image = nullptr;
    gain_correction.reset();
}

} // namespace

int RunFluxwright(int argc, char** argv)
{
    NameList NL;
    NL.SetUp(argc, argv, "FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5, LogLabel, AncillaryLabel);
    // The run's large tables report their own allocation failures. One of a
    // standard container (a run that the machine's memory cannot hold) ends
    // the run as they do, with its message, the log and a status, instead of
    // aborting the program; the run's objects are gone by then, the log with
    // the namelist stays.
    try {
        run(NL);
    } catch (std::bad_alloc const&) {
        object::Stat.PrintErrorMessage(1, "memory allocation failed", code::MAIN_PROGRAM | code::MALLOC_FAILED);
    }
    object::Stat.Exit();
    return 0;
}
