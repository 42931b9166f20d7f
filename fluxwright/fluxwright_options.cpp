// The program's options: label triples, their usage text and the check of
// the command line against them.

#include "fluxwright_classes.h"

#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

// Holds the tables and starting values of the program's options, prints the usage text from them,
// and reports flags and namelist labels that are not known. In each triple the first string is the
// namelist label and the second the command-line flag without its dash; the usage text and the
// checks leave the third alone. Two separate paths do the checking: command-line arguments go
// against a table of flags, while namelist text is first cut into entries of words whose first
// word goes against the triples. Both checks only print messages, so the caller gets no result and
// the run goes on. A new option needs its triple, a usage line, and an entry in both lookup
// tables.
char const* ImageListLabel[3] = {"ImageListName", "i", "FWRINLST"};
char const* SigmaLabel[3] = {"SigmaFilenameList", "sigma", "FWRSIGMA"};
char const* TileMapLabel[3] = {"TileMapFilename", "tmap", "FWRTMAP "};
char const* DetectionMapLabel[3] = {"DetectionMapFilename", "detmap", "FWRDEMAP"};
char const* PMaskLabel[3] = {"PMaskFileName", "pm", "FWRPMASK"};
char const* GainCorrectionImageLabel[3] = {"GainCorrectionImage", "gain", "FWRGAINC"};
char const* InDetectLabel[3] = {"InDetectList", "id", "FWRDETIN"};
char const* OutExtractLabel[3] = {"OutExtractList", "o", "FWROUEXT"};
// The label and the flag are only beginnings here: a number follows each, as in
// "Mask_Filename_List_3" and "-m3". That is why this triple is matched by prefix and is left out
// of kLabelTriples.
char const* MaskListLabel[3] = {"Mask_Filename_List_", "m", "FWRMASK"};
char const* BadPointSourceMaskListLabel[3] = {"BadMask_List", "badmask", "FWRBADMK"};
char const* QALabel[3] = {"qa_Filename", "qa", "FWRQAFNM"};
char const* PSFMapLabel[3] = {"PSF_Map", "psfi", "FWRPSFIN"};
char const* PRFMapLabel[3] = {"PRF_Map", "prfi", "FWRPRFIN"};
char const* FIF_FilenameLabel[3] = {"FIF_Filename", "fif", "FWRFIFFI"};
char const* OutDetectionMapLabel[3] = {"OutDetectionMapFilename", "odetmap", "FWRODMAP"};
char const* BadImagesMapLabel[3] = {"BadImages_Map", "badmap", "FWRBADMP"};
char const* NoiseLabel[3] = {"NoiseFilename", "noise", "FWRNOISE"};
char const* NoiseListLabel[3] = {"NoiseFilenameList", "noiselist", "FWRNOISL"};
char const* CoverageMapLabel[3] = {"CoverageMap_Filename", "ic", "FWRCOVMP"};
char const* TileCovListLabel[3] = {"TileCovList_Filename", "iclist", "FWRICLIS"};
char const* LogLabel[3] = {"Log_Filename", "log", "FWRLOGFI"};
char const* AncillaryLabel[3] = {"Ancillary_File_Path", "a", "FWRANCIL"};
char const* TileMosaicFileLabel[3] = {"TileMosaicFile", "mosaic", "FWRMOSAI"};

char const* PMaskValueLabel[3] = {"PMask_Value", "pv", "FWRPMTHR"};
// Numbered in the same way as the mask lists, so the value for "Mask_Filename_List_3" is labelled
// "Mask_Value_3".
char const* MaskValueLabel[3] = {"Mask_Value_", "mv", "FWRMTHR"};
char const* NumberMaskLabel[3] = {"N_Masks", "nmask", "FWRNUMMA"};

char const* InputTypeLabel[3] = {"InputType", "itype", "FWRINTYP"};
char const* ModeLabel[3] = {"Mode", "mode", "FWRMODE "};
char const* DitherPixelFractionLabel[3] = {"DitherPixelFraction", "ditherp", "FWRDITHP"};
char const* DeblendDitherPixelFractionLabel[3] = {"DeblendDitherPixelFraction", "ditherpb", "FWRDITHB"};
char const* DitherFluxFractionLabel[3] = {"DitherFluxFraction", "ditherf", "FWRDITHF"};
char const* SimplexNewFtolLabel[3] = {"SimplexNewFtol", "snftol", "FWRNEWFT"};
char const* MinimizeFtolLabel[3] = {"MinimizeFtol", "minftol", "FWRMINFT"};
char const* MinimizeFtolSuccessLabel[3] = {"MinimizeFtolSuccess", "minftolsuc", "FWRMINFS"};
char const* AngularDistLabel[3] = {"Angular_Distance", "ang", "FWRANGDIST"};
char const* SimplexDeltaLabel[3] = {"SimplexDelta", "simdelta", "FWRSIMDT"};
char const* NMaxLabel[3] = {"Max_N_Iteration", "nmax", "FWRMAXIT"};
char const* NMaxSuccessLabel[3] = {"Max_N_Success_Iteration", "nmaxsuc", "FWRMXSIT"};
char const* UserInputLabel[3] = {"User_Input", "ui", "FWRNUSER"};
char const* UserInputTypeLabel[3] = {"User_Input_Type", "ut", "FWRNUSERTYPE"};
char const* UsePhoterrForSNRLabel[3] = {"Use_Photerr_for_SNR", "usephoterr", "FWRUSEPH"};
char const* GainForSNRLabel[3] = {"Gain_for_SNR", "gainsnr", "FWRGAINS"};
char const* AvgBkgForSNRLabel[3] = {"Avg_Bkg_for_SNR", "avgbkgsnr", "FWRABKGS"};
char const* ReadnoiseForSNRLabel[3] = {"Readnoise_for_SNR", "readnsnr", "FWRREADS"};

char const* FitXLabel[3] = {"Fitting_Area_X", "fitx", "FWRFITX "};
char const* FitYLabel[3] = {"Fitting_Area_Y", "fity", "FWRFITY "};
char const* MaxPSLabel[3] = {"Max_Number_PS", "max", "FWRMAXPS"};
char const* ChiThresholdLabel[3] = {"Chi_Threshold", "chi", "FWRCHITH"};
char const* NEdgeLabel[3] = {"N_Edge", "edge", "FWRNEDGE"};
char const* RandomFitLabel[3] = {"Random_Fit", "random", "FWRRANDM"};
char const* BackgroundFitLabel[3] = {"Background_Fit", "back", "FWRBCKFT"};
char const* ChiOutlierThresholdLabel[3] = {"Chi_Outlier_Threshold", "chi_out", "FWRCHOTH"};
char const* MaxShiftXLabel[3] = {"MaxShift_X", "maxsx", "FWRSHIFTX "};
char const* MaxShiftYLabel[3] = {"MaxShift_Y", "maxsy", "FWRSHIFTY "};
char const* PRFResampleXLabel[3] = {"PRF_ResampleX_Factor", "prfXre", "FWRPSFXR"};
char const* PRFResampleYLabel[3] = {"PRF_ResampleY_Factor", "prfYre", "FWRPSFYR"};
char const* NormalizationRadiusLabel[3] = {"Normalization_Radius", "norm_rad", "FWRNORMR"};
char const* OutputRaDecLabel[3] = {"Output_RA_Dec", "radec", "FWRRADEC"};
char const* RhoMaxLabel[3] = {"RHO_MAX", "rhomax", "FWRRHOMX"};
char const* RefinePointingLabel[3] = {"Use_Refined_Pointing", "refpoint", "FWRREFIN"};
char const* ImagesMarginLabel[3] = {"Marginal_Images_Number", "marg", "FWRMARGN"};
char const* Chi2ImprovementLabel[3] = {"Chi2_Improvement", "chi2_impr", "FWRCHIIM"};

// These are the values in force until something assigns others. They are plain globals, so a
// reader sees whatever was stored last, and code that depends on a given option has to run after
// it is set.
int MAX_N_Images = 0;
int N_Images = 0;
// USAGE prints this variable and NMAX_SUCCESS as the defaults, so a new starting value here
// reaches the usage text by itself. Most other defaults in that text are typed by hand.
int NMAX = 50000;
int NMAX_SUCCESS = 0;
int USER_INPUT = 0;
int FitX = 0;
int FitY = 0;
int N_Edge = 0;
double MaxShift_X = 0.0;
double MaxShift_Y = 0.0;
// Unlike the values around them, the two leeways are const and cannot be changed by an option.
double const MIN_LEEWAY_X = 1.0;
double const MIN_LEEWAY_Y = 1.0;
double DITHER_PIXEL_FRACTION = 0.1;
double DEBLEND_DITHER_PIXEL_FRACTION = 1.0;
double DITHER_FLUX_FRACTION = DEFAULT_DITHER_FLUX_FRACTION;
double SIMPLEX_NEW_FTOL = 1.0;
double MINIMIZE_FTOL = 0.0001;
double MINIMIZE_FTOL_SUCCESS = 0.001;
double SIMPLEX_DELTA = 0.25;
double ANGULAR_DIST = 0.0;
int USE_PHOTERR_FOR_SNR = 0;
double GAIN_FOR_SNR = 1.0;
double AVGBKG_FOR_SNR = 0.0;
double READN_FOR_SNR = 0.0;
// Null until something assigns it, so a reader has to allow for the case without an image.
FitsInputImage* Gain_Correction_Image = nullptr;

// The first three are the same words that USAGE lists as choices for the input type. The usage
// text spells them out itself, so a change here has to be repeated there.
string TILE_MAP = "tile_map";
string DETECTION_MAP = "detection_map";
string IMAGE_LIST = "image_list";
string PSF_MODE = "psf_mode";
string PRF_MODE = "prf_mode";

namespace {

// The formats given to option_line need exactly two %s, the flag first and the label second. With
// FitXLabel this one prints "-fitx Fitting_Area_X (Optional)". Since the format is not a literal
// at the printf call, the compiler may not notice a wrong count.
char const* const kOptional = "       -%s %s (Optional)\n";
char const* const kRequired = "       -%s %s (Namelist or required)\n";
char const* const kOptionalForNewSNR = "       -%s %s (Optional for new SNR, def=0.0)\n";

// Prints one option line: the format takes the flag and the label.
void option_line(char const* format, char const** triple) { std::printf(format, triple[1], triple[0]); }

} // namespace

// Prints the help to standard output and returns; ending the run is left to the caller. Flags and
// labels come from the triples, so renaming one there changes its line here, while the remarks in
// parentheses are fixed text to be kept in step by hand.
void USAGE()
{
    std::printf("       -n <input_namelist_fname> (Optional)\n");
    option_line("       -%s %s (Optional, alternative is ; should be odd)\n", FitXLabel);
    option_line("       -%s %s (Optional, alternative is ; should be odd)\n", FitYLabel);
    option_line("       -%s %s (Optional, detection table is input by user)\n", UserInputLabel);
    option_line("       -%s %s (Optional for user detection table, to set the angular seperation for nearby "
                "sources)\n",
                AngularDistLabel);
    option_line("       -%s %s (Optional for user detection table, to identify sources near the edge)\n",
                MaxShiftXLabel);
    option_line("       -%s %s (Optional for user detection table, to identify sources near the edge)\n",
                MaxShiftYLabel);
    option_line("       -%s %s ((Optional, the default is 2)\n", MaxPSLabel);
    option_line("       -%s %s ((Optional, the default is 1)\n", ChiThresholdLabel);
    option_line(kRequired, ImageListLabel);
    option_line(kRequired, InDetectLabel);
    option_line(kRequired, OutExtractLabel);
    option_line("       -%s %s (Namelist or requiredif PRF is used)\n", PRFMapLabel);
    option_line("       -%s %s (Namelist or required is PRF IS used)\n", PRFResampleXLabel);
    option_line("       -%s %s (Namelist or required is PRF IS used)\n", PRFResampleYLabel);
    option_line(kOptional, PMaskLabel);
    option_line("       -%s %s (Namelist or required if P-mask file is given)\n", PMaskValueLabel);
    option_line("       -%s %s (Optional, doesnot include PMask)\n", NumberMaskLabel);
    // The '#' signs are literal characters that stand for the mask number. The line comes out as
    // "-m# Mask_Filename_List_# (# runs from 1 to N_Masks)", which needs three strings and so
    // cannot go through option_line.
    std::printf("       -%s# %s# (# runs from 1 to %s)\n", MaskListLabel[1], MaskListLabel[0], NumberMaskLabel[0]);
    std::printf("       -%s# %s# (Required for each %s#)\n", MaskValueLabel[1], MaskValueLabel[0], MaskListLabel[0]);
    option_line("       -%s %s (Namelist or required, \n", InputTypeLabel);
    std::printf("               choices are 'tile_map','detection_map','image_list')\n");
    option_line("       -%s %s (Namelist or required, for input_type = 'tile_map')\n", TileMapLabel);
    option_line("       -%s %s \n ", DetectionMapLabel);
    std::printf("        (Namelist or required for input_type =  'detection_map'\n");
    std::printf("         optional for input_type = 'image_list' and 'tile_map')\n");
    option_line("       -%s %s (Required if )\n", FIF_FilenameLabel);
    option_line(kOptional, SigmaLabel);
    option_line("       -%s %s (Optional, if SNR is desired, either this or the following)\n", NoiseLabel);
    option_line("       -%s %s (Optional, if SNR is desired)\n", NoiseListLabel);
    option_line("       -%s %s (Optional, default is 0)\n", ImagesMarginLabel);
    option_line("       -%s %s (Optional, default is 0)\n", NEdgeLabel);
    // The number shown is what NMAX holds at the time of the call. If the usage is printed after
    // an option has changed it, the changed value appears as the default.
    std::printf("       -%s %s (Optional, default is %d)\n", NMaxLabel[1], NMaxLabel[0], NMAX);
    std::printf("       -%s %s (Optional, default is %d)\n", NMaxSuccessLabel[1], NMaxSuccessLabel[0], NMAX_SUCCESS);
    // Options without a special remark share one format. The arrays in the braces decay to
    // pointers to their first string, which gives the list a single element type.
    for (char const** triple : {GainCorrectionImageLabel, OutDetectionMapLabel, QALabel, LogLabel, AncillaryLabel,
                                OutputRaDecLabel})
        option_line(kOptional, triple);
    option_line("       -%s %s (Optional, threshold for correlation coeffs default is 0.9)\n", RhoMaxLabel);
    for (char const** triple :
         {BackgroundFitLabel, RefinePointingLabel, BadPointSourceMaskListLabel, BadImagesMapLabel,
          ChiOutlierThresholdLabel, DeblendDitherPixelFractionLabel, DitherPixelFractionLabel,
          DitherFluxFractionLabel, SimplexNewFtolLabel, SimplexDeltaLabel, MinimizeFtolLabel,
          MinimizeFtolSuccessLabel, NormalizationRadiusLabel})
        option_line(kOptional, triple);
    // The defaults typed in this group repeat the starting values above: 0 for
    // USE_PHOTERR_FOR_SNR, 1.0 for GAIN_FOR_SNR, and 0.0 for AVGBKG_FOR_SNR and READN_FOR_SNR.
    // Changing one of those means changing its text as well.
    option_line("       -%s %s (Optional for new SNR, default is 0)\n", UsePhoterrForSNRLabel);
    option_line("       -%s %s (Optional for new SNR, req. if use=2 or 3, def=1.0)\n", GainForSNRLabel);
    option_line(kOptionalForNewSNR, AvgBkgForSNRLabel);
    option_line(kOptionalForNewSNR, ReadnoiseForSNRLabel);
    option_line(kOptional, CoverageMapLabel);
    option_line(kOptional, TileCovListLabel);
    std::printf("       -random  (Optional:makes fitting start truly random) \n");
    std::printf("       -radec  (Optional:output Ra and Dec along with x and y) \n");
    std::printf("       -d  (prints debug statements) \n");
    std::printf("       -v  (verbose output)          \n");
    std::printf("       -vv (superverbose output)\n\n");
}

namespace {

// Flags as typed, without the leading dash. They are written out again and not taken from the
// triples, so a flag renamed in its triple must be renamed here too, or the check reports it. "n",
// "v", "vv" and "d" have no triple at all, so this table is their only entry.
char const* const kKnownFlags[] = {
    "fitx",    "fity",      "maxsx",      "maxsy",     "max",       "chi",      "chi_out",    "edge",
    "random",  "back",      "gain",       "i",         "id",        "o",        "psfi",       "prfi",
    "prfXre",  "prfYre",    "norm_rad",   "pm",        "pv",        "nmask",    "sigma",      "noise",
    "noiselist", "tmap",    "detmap",     "odetmap",   "itype",     "mode",     "fif",        "nmax",
    "nmaxsuc", "ditherp",   "ditherpb",   "ditherf",   "snftol",    "minftol",  "minftolsuc", "simdelta",
    "ang",     "usephoterr", "gainsnr",   "avgbkgsnr", "readnsnr",  "radec",    "rhomax",     "refpoint",
    "marg",    "chi2_impr", "badmask",    "badmap",    "qa",        "log",      "a",          "ic",
    "iclist",  "n",         "v",          "vv",        "d",         "ui",
};

// Expects the flag with its dash already removed. The table is searched for an exact match, case
// included, so "v" and "vv" need separate entries; only then are the numbered mask flags tried.
bool is_known_flag(char const* flag)
{
    for (char const* known : kKnownFlags)
        if (std::strcmp(flag, known) == 0)
            return true;
    // The numbered mask lists and mask values: m1, m2, ..., mv1, mv2, ...
    return mystrcmp(flag, "m") == 0 || mystrcmp(flag, "mv") == 0;
}

// Every option's label triple: its first string is the namelist label.
char const* const* const kLabelTriples[] = {
    ImageListLabel, SigmaLabel, TileMapLabel, DetectionMapLabel, PMaskLabel, GainCorrectionImageLabel,
    InDetectLabel, OutExtractLabel, BadPointSourceMaskListLabel, QALabel, PSFMapLabel, PRFMapLabel,
    FIF_FilenameLabel, OutDetectionMapLabel, BadImagesMapLabel, NoiseLabel, NoiseListLabel, CoverageMapLabel,
    TileCovListLabel, LogLabel, AncillaryLabel, TileMosaicFileLabel, PMaskValueLabel, NumberMaskLabel,
    InputTypeLabel, ModeLabel, DitherPixelFractionLabel, DeblendDitherPixelFractionLabel, DitherFluxFractionLabel,
    SimplexNewFtolLabel, MinimizeFtolLabel, MinimizeFtolSuccessLabel, AngularDistLabel, SimplexDeltaLabel,
    NMaxLabel, NMaxSuccessLabel, UserInputLabel, UserInputTypeLabel, UsePhoterrForSNRLabel, GainForSNRLabel,
    AvgBkgForSNRLabel, ReadnoiseForSNRLabel, FitXLabel, FitYLabel, MaxPSLabel, ChiThresholdLabel, NEdgeLabel,
    RandomFitLabel, BackgroundFitLabel, ChiOutlierThresholdLabel, MaxShiftXLabel, MaxShiftYLabel,
    PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, OutputRaDecLabel, RhoMaxLabel,
    RefinePointingLabel, ImagesMarginLabel, Chi2ImprovementLabel,
};

// Only the first string of a triple counts, so "Fitting_Area_X" is known as a namelist label while
// its flag "fitx" is not. Comparing a std::string with the pointer compares the characters, case
// included.
bool is_known_label(std::string const& label)
{
    for (char const* const* triple : kLabelTriples)
        if (label == triple[0])
            return true;
    // The numbered mask lists and mask values.
    return IsNumberedLabel(label, MaskListLabel[0]) || IsNumberedLabel(label, MaskValueLabel[0]);
}

// The blank-separated words of a namelist entry.
std::vector<std::string> entry_words(std::string const& entry)
{
    std::vector<std::string> words;
    std::istringstream in(entry);
    // Extraction skips blanks, tabs and line ends alike, so an entry that begins on a new line
    // still has its label as the first word. Nothing splits at "=": "N_Edge = 2" gives three
    // words, but "N_Edge=2" gives one.
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

// True if the text is the prefix followed by one or more digits and nothing else. With the prefix
// "Mask_Value_" of 11 characters, "Mask_Value_12" passes, while "Mask_Value_1a" fails at the
// letter. The length test is what rejects the bare prefix, because a search for a non-digit in an
// empty rest finds none. The number itself is not checked, so 0 and leading zeros pass.
bool IsNumberedLabel(std::string const& text, char const* prefix)
{
    std::size_t const n = std::strlen(prefix);
    return text.size() > n && text.compare(0, n, prefix) == 0 &&
           text.find_first_not_of("0123456789", n) == std::string::npos;
}

// Cuts the text of a namelist group into entries and each entry into words. A null group gives an
// empty list. No returned entry is empty, which lets callers read its first word without a test.
// The text must begin after the group's opening "&" name, since an '&' in the first entry would
// end the reading at once.
std::vector<std::vector<std::string>> NamelistEntries(char const* group)
{
    std::vector<std::vector<std::string>> entries;
    if (!group)
        return entries;
    // Entries as the parameters look them up: separated by commas, up to
    // one that holds '&' or is one line end alone.
    std::istringstream in(group);
    for (std::string entry; std::getline(in, entry, ',');) {
        // The whole entry that holds '&' is dropped, along with any words before the sign. In
        // "N_Edge = 2,\nN_Masks = 1\n&END" no comma follows the 1, so only N_Edge is returned.
        if (entry.find('&') != std::string::npos || entry == "\n")
            break;
        std::vector<std::string> words = entry_words(entry);
        // Two commas in a row, or blanks between commas, yield no words; such an entry is passed
        // over and reading goes on.
        if (!words.empty())
            entries.push_back(std::move(words));
    }
    return entries;
}

// Prints at most one message for each namelist entry, testing the label before the word count. A
// sound entry has exactly three words: label, "=" and value. The middle word is only counted, not
// compared with "=".
void CheckForUnknownNamelistLabels(char const* group)
{
    for (std::vector<std::string> const& words : NamelistEntries(group)) {
        // Where the blank is missing decides the message. "N_Edge =2" has a known label but two
        // words, so it is reported as having no value, whereas "N_Edge= 2" makes "N_Edge=" the
        // label, which is not known. If a comma is missing, "N_Edge = 2 N_Masks = 1" becomes one
        // entry of six words, and N_Masks is not looked up on its own.
        if (!is_known_label(words[0]))
            std::printf("namelist label \"%s\" is not known\n", words[0].c_str());
        else if (words.size() < 3)
            std::printf("namelist entry of \"%s\" has no value, which needs blanks around its \"=\"\n",
                        words[0].c_str());
        else if (words.size() > 3)
            std::printf("namelist entry of \"%s\" has words after its value, which are not read "
                        "(is a comma missing?)\n",
                        words[0].c_str());
    }
}

// Reports each unknown flag and changes nothing in argv. Flags are not paired with their values
// here: an argument counts as a flag purely by its leading dash, and whether a flag lacks its
// value is not examined.
void CheckForUnknownArguments(int argc, char** argv)
{
    // Starts at 1 because argv[0] is the program's name. An empty argument has the terminating
    // null as its first character, so it is passed over like a value.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && !is_known_flag(argv[i] + 1))
            std::printf("argument on the command line \"%s\" is not known\n", argv[i]);
}
