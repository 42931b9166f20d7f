// What the run reads before the first detection: file names, maps, the list
// files, the run-wide images and the user-mode neighbour radius; and how a
// named output is created, or found beforehand to be one that cannot be.

#include "fluxwright_classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

constexpr int kMapsNotFound = code::READ_INPUT_MAPS | code::NOT_FOUND;
constexpr int kCountMismatch = code::DRIVER_INPUTS_MASKS | code::SIZE_MISMATCH;
constexpr int kBlankListLine = code::DRIVER_INPUTS_MASKS | code::MISSING_FILENAME;

// True when a file can be written at path, found without changing what is
// there. A name that leads to a file is opened for writing, neither created
// nor truncated. A FIFO is not opened: its reader would take that opening
// for the output and go. A link that leads to no file yet gets it made, as
// the output's own opening would make it, and removed again; the link
// stays. A new file is created, only when nothing stands at the name, and
// removed again.
bool can_be_written(char const* path)
{
    struct stat st;
    if (::lstat(path, &st) != 0) {
        int const fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        ::close(fd);
        ::unlink(path);
        return true;
    }
    bool const leads_to_file = ::stat(path, &st) == 0;
    if (leads_to_file && S_ISFIFO(st.st_mode))
        return true;
    int const fd = ::open(path, O_WRONLY | (leads_to_file ? 0 : O_CREAT) | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    if (!leads_to_file) {
        std::unique_ptr<char, decltype(&std::free)> const target(::realpath(path, nullptr), &std::free);
        if (target)
            ::unlink(target.get());
    }
    return true;
}

// The numbers k of the elements of the numbered label triple `base` (its
// label or flag followed by k) that the namelist or the command line gives.
std::set<long> numbers_given(char const** base)
{
    std::set<long> found;
    auto note = [&found](std::string const& word, std::string const& prefix) {
        // At most nine digits, which a long holds.
        if (word.size() <= prefix.size() + 9 && IsNumberedLabel(word, prefix.c_str()))
            found.insert(std::stol(word.substr(prefix.size())));
    };
    for (std::vector<std::string> const& words : NamelistEntries(object::Buffer))
        note(words[0], base[0]);
    for (int i = 1; i < object::Argc; ++i)
        if (object::Argv[i] && object::Argv[i][0] == '-')
            note(object::Argv[i] + 1, base[1]);
    return found;
}

// Mask lists and mask values numbered beyond N_Masks (or below 1) are not
// used: the run says so, as its masks then differ from what was given
// (N_Masks left out, say).
void warn_of_masks_beyond_their_number(int n_masks)
{
    for (char const** base : {MaskListLabel, MaskValueLabel})
        for (long k : numbers_given(base))
            if (k < 1 || k > n_masks)
                std::printf("WARNING: %s%ld is given but N_Masks is %d: it is not used\n", base[0], k, n_masks);
}

// A line of an open list (image, uncertainty or mask list) that is blank
// names no file, and a blank line at its end still counts as a line: it
// ends the run here, blamed on the list that has it, instead of as a count
// that differs from another list's or an image without a name.
void refuse_blank_lines(File& list)
{
    int const lines = list.NumberLines();
    std::unique_ptr<char[]> const text(new char[FILE_LINE_BUFFER + 1]());
    for (int n = 1; n <= lines; ++n) {
        list.ReadLine(text.get(), n);
        if (text[std::strspn(text.get(), " \t")] == '\0') {
            object::Stat.PrintErrorMessage(&list, "blank line in the list, it names no file: line",
                                           std::to_string(n).c_str(), kBlankListLine);
            return;
        }
    }
}

// Makes a named optional input required: one that does not open then ends
// the run, instead of the run going on without it (with unit uncertainties,
// without the permanent mask, without the gain correction).
void require_when_named(object& input)
{
    if (input.FileName && input.FileName->set)
        input.MakeEssential();
}

} // namespace

int NumberOfMaskLists()
{
    INTEGER n_masks(NumberMaskLabel);
    n_masks.Parse(nullptr);
    return n_masks.set ? n_masks.value : 0;
}

void Parse_Input(MyTableOutputList& OutExtractTable, File& ImageList, File& SigmaFileNamesList, File& TileMap,
                 File& DetectionMap, InputMask& PMask)
{
    OutExtractTable.object::Parse();
    ImageList.object::Parse();
    SigmaFileNamesList.object::Parse();
    TileMap.object::Parse();
    DetectionMap.object::Parse();
    PMask.Parse();
    Gain_Correction_Image->object::Parse();
    require_when_named(SigmaFileNamesList);
    require_when_named(PMask);
    require_when_named(*Gain_Correction_Image);
}

// A map of the other kind (a tile map named as the detection map, say) would
// be read line by line as one of this kind: each detection would get the
// images of another line.
void require_map_kind(MapFile& map, int kind, char const* message)
{
    if (map.Opened() && map.map_type != MAP_UNKNOWN && map.map_type != kind)
        object::Stat.PrintErrorMessage(&map, message, STATUS_MAP_FORMAT);
}

void ReadInputMaps(MapFile& TileMap, MapFile& DetectionMap, Process& MyProcess)
{
    if (MyProcess.INPUT_TYPE->equal(TILE_MAP)) {
        if (TileMap.Open("r") != 0)
            object::Stat.PrintErrorMessage(1, "need tile map!!", kMapsNotFound);
        TileMap.MakeEssential();
        TileMap.Read();
        require_map_kind(TileMap, MAP_TILE, "map file is not a tile map");
    }
    // A named detection map is used with every input type: one that does
    // not open ends the run instead of being left out.
    require_when_named(DetectionMap);
    if (MyProcess.INPUT_TYPE->equal(DETECTION_MAP))
        DetectionMap.MakeEssential();
    if (DetectionMap.Open("r") != 0)
        object::Stat.PrintErrorMessage(&DetectionMap, "need detection map!!", kMapsNotFound);
    // A detection map that opens is used, whatever the input type: its
    // faults (no type line among them) end the run instead of leaving an
    // empty run that looks successful.
    if (DetectionMap.Opened())
        DetectionMap.MakeEssential();
    DetectionMap.Read();
    require_map_kind(DetectionMap, MAP_DETECTION, "map file is not a detection map");
}

void ReadInputFiles(File& ImageList, File& SigmaFileNamesList, InputMask& PMask)
{
    ImageList.Open("r");
    refuse_blank_lines(ImageList);
    int const n_images = ImageList.NumberLines();

    int const n_masks = NumberOfMaskLists();
    for (int k = 1; k <= n_masks; ++k) {
        NumberedLabels labels(MaskListLabel, k);
        File mask_list(labels.get(), 2);
        mask_list.object::Parse();
        mask_list.Open("r");
        refuse_blank_lines(mask_list);
        if (mask_list.NumberLines() != n_images)
            object::Stat.PrintErrorMessage(&mask_list, "number of masks is not equal to the number of input images",
                                           kCountMismatch);
    }
    warn_of_masks_beyond_their_number(n_masks);

    if (SigmaFileNamesList.Open("r") == 0 && SigmaFileNamesList.Opened()) {
        refuse_blank_lines(SigmaFileNamesList);
        if (SigmaFileNamesList.NumberLines() != n_images)
            object::Stat.PrintErrorMessage(1, "number of sigma-masks is not equal to the number of input images",
                                           kCountMismatch);
    }

    if (PMask.Open("r") == 0 && PMask.ffp_FITS) {
        PMask.ReadImage();
        PMask.AddParameterToOutputList();
        PMask.Close();
    }

    if (Gain_Correction_Image->essential) {
        Gain_Correction_Image->Open("r");
        Gain_Correction_Image->ReadImage();
        Gain_Correction_Image->Close();
    }
    CheckSignalToNoiseInputs();
}

void SetDefaultNeighbourRadius(File& ImageList)
{
    if (!USER_INPUT || ANGULAR_DIST != 0.0)
        return;
    // The first image's instrument and channel give the radius. The list is
    // closed again so that the run opens it once more, from its start.
    ImageList.Open("r");
    std::unique_ptr<char[]> first(new char[FILE_LINE_BUFFER + 1]());
    ImageList.ReadLine(first.get(), 1);
    ImageList.Close();
    FitsInputImage image(first.get(), TYPE_CODE_FLOAT, 2);
    image.Open("r");
    char instrument[80] = "";
    int channel = 0;
    int status = 0;
    image.ReadKey("INSTRUME", instrument, TYPE_CODE_STRING, &status);
    bool const have_instrument = status == 0;
    status = 0;
    image.ReadKey("CHNLNUM", &channel, TYPE_CODE_INT, &status);
    bool const have_channel = status == 0;
    image.Close();
    if (have_instrument && std::strcmp(instrument, "DORN") == 0 && have_channel) {
        if (channel == 1)
            ANGULAR_DIST = 6.0;
        else if (channel == 2)
            ANGULAR_DIST = 18.0;
    } else if (have_instrument && std::strcmp(instrument, "VELM") == 0) {
        ANGULAR_DIST = 2.0;
    }
    if (object::Stat.I_Debug)
        std::printf("instr[%s] chn %d ang. seperation %f\n", instrument, channel, ANGULAR_DIST);
}

void CheckNamedOutput(File& Output)
{
    if (!Output.FileName)
        return;
    Output.FileName->Parse(&Output);
    if (!Output.FileName->set || Output.FileName->value[0] == '\0' || can_be_written(Output.FileName->value))
        return;
    // Its own open says why, and ends the run.
    Output.MakeEssential();
    Output.Open("w");
}

void OpenNamedOutput(File& Output)
{
    Output.object::Parse();
    if (!Output.FileName || !Output.FileName->set)
        return;
    Output.MakeEssential();
    Output.Open("w");
}
