// The outputs of the run before anything is written: none may be written
// over a file that the run reads or over another output, and the results
// table and the quality summary must be ones that can be made.

#include "fluxwright_classes.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where a named file is, so that two names of one file are found to be one:
// a regular file by its device and inode (whatever links or other names lead
// to it), a name where nothing stands yet by the path at which a file would
// be made there. Devices, FIFOs and directories are nowhere: writing to them
// overwrites no file (and a directory cannot be written).
struct Place {
    enum Kind { Nowhere, File, Path } kind = Nowhere;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;

    bool operator<(Place const& o) const
    {
        return std::tie(kind, device, inode, path) < std::tie(o.kind, o.device, o.inode, o.path);
    }
};

// The absolute path at which a file would be made for a name where none
// stands: a link there is followed to where it leads, "." and ".." and
// links among the directories are resolved.
std::string path_to_make(fs::path name)
{
    std::error_code error;
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(name, error)); ++hop) {
        fs::path const target = fs::read_symlink(name, error);
        if (error)
            break;
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    fs::path const made = fs::weakly_canonical(fs::absolute(name, error), error);
    return error ? name.string() : made.string();
}

Place place_of(std::string const& name)
{
    Place place;
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            place.kind = Place::File;
            place.device = st.st_dev;
            place.inode = st.st_ino;
        }
        return place;
    }
    place.kind = Place::Path;
    place.path = path_to_make(name);
    return place;
}

// The path that a label triple names (namelist, then command line); empty
// when none. Nothing is recorded.
std::string named(char const** label)
{
    STRIN name(label);
    name.Parse(nullptr);
    return name.set ? name.value : "";
}

std::string name_of(object const& o) { return o.FileName && o.FileName->set ? o.FileName->value : ""; }

// The files that the run reads and writes, each with what names it.
class RunFiles {
public:
    void input(std::string const& path, std::string const& role) { add(path, role, inputs_); }
    void output(std::string const& path, std::string const& role) { add(path, role, outputs_); }

    // The list file named by `role` and every file that its lines name
    // ("line k of <role>"), as inputs; image_path gives the path that a line
    // names (null for none). Nothing when the list does not open.
    void listed_inputs(std::string const& list_path, std::string const& role,
                       char const* (*image_path)(char const*) = nullptr)
    {
        input(list_path, role);
        for_each_line(list_path, [&](int k, char const* line) {
            char const* path = image_path ? image_path(line) : line;
            if (path)
                input(path, "line " + std::to_string(k) + " of " + role);
        });
    }

    // The files named by lines 1 .. n of a list file, as outputs.
    void listed_outputs(std::string const& list_path, std::string const& role, int n)
    {
        for_each_line(list_path, [&](int k, char const* line) {
            if (k <= n)
                output(line, "line " + std::to_string(k) + " of " + role);
        });
    }

    // Ends the run at the first output that is one of the inputs or an
    // output before it, naming both. A log file that is one of the inputs
    // is not written: the log goes to standard output.
    void Check(std::string const& log_file) const
    {
        std::map<Place, std::pair<NamedFile const*, char const*>> seen;
        for (NamedFile const& f : inputs_)
            if (Place const p = place_of(f.path); p.kind != Place::Nowhere)
                seen.emplace(p, std::make_pair(&f, "input"));
        if (!log_file.empty() && seen.count(place_of(log_file)) != 0)
            object::Stat.KeepLogOnStandardOutput();
        for (NamedFile const& f : outputs_) {
            Place const p = place_of(f.path);
            if (p.kind == Place::Nowhere)
                continue;
            auto const [at, first] = seen.emplace(p, std::make_pair(&f, "output"));
            if (first)
                continue;
            NamedFile const& other = *at->second.first;
            std::string const message = "the output " + f.path + " (" + f.role + ") would be written over the " +
                                        at->second.second + " " + other.path + " (" + other.role + ")";
            object::Stat.PrintErrorMessage(1, message.c_str(), STATUS_OUTPUT_CLASH);
            return;
        }
    }

private:
    std::vector<NamedFile> inputs_, outputs_;

    static void add(std::string const& path, std::string const& role, std::vector<NamedFile>& files)
    {
        if (!path.empty())
            files.push_back({path, role});
    }

    template <class Use>
    static void for_each_line(std::string const& list_path, Use use)
    {
        if (list_path.empty())
            return;
        File list(list_path.c_str(), 0);
        if (list.Open("r") != 0)
            return;
        std::vector<char> line(FILE_LINE_BUFFER);
        int const n = list.NumberLines();
        for (int k = 1; k <= n; ++k) {
            line[0] = '\0';
            list.ReadLine(line.data(), k);
            use(k, line.data());
        }
    }
};

} // namespace

void CheckOutputs(char const* namelist, LoopInputs const& in, MyTableOutputList& OutExtractTable, File& QA_File,
                  CharImage& BadMask)
{
    RunFiles files;
    LogOutput log(object::Stat.rLogLabel, object::Stat.rAncillaryLabel);
    files.input(namelist ? namelist : "", "namelist");
    files.input(log.MessageTable(), "message table");
    files.input(name_of(in.InDetectTable), InDetectLabel[0]);
    files.listed_inputs(name_of(in.ImageList), ImageListLabel[0]);
    if (in.SigmaFileNamesList.Opened())
        files.listed_inputs(name_of(in.SigmaFileNamesList), SigmaLabel[0]);
    int const n_masks = NumberOfMaskLists();
    for (int k = 1; k <= n_masks; ++k) {
        NumberedLabels labels(MaskListLabel, k);
        files.listed_inputs(named(labels.get()), labels.get()[0]);
    }
    if (in.TileMap.Opened())
        files.input(name_of(in.TileMap), TileMapLabel[0]);
    if (in.DetectionMap.Opened())
        files.input(name_of(in.DetectionMap), DetectionMapLabel[0]);
    files.input(name_of(in.PMask), PMaskLabel[0]);
    if (Gain_Correction_Image && Gain_Correction_Image->essential)
        files.input(name_of(*Gain_Correction_Image), GainCorrectionImageLabel[0]);
    for (NamedFile const& f : PRFMapFiles(in.MyProcess))
        files.input(f.path, f.role);
    files.input(named(FIF_FilenameLabel), FIF_FilenameLabel[0]);
    files.input(named(NoiseLabel), NoiseLabel[0]);
    files.input(named(CoverageMapLabel), CoverageMapLabel[0]);
    files.listed_inputs(named(NoiseListLabel), NoiseListLabel[0], TileListImagePath);
    files.listed_inputs(named(TileCovListLabel), TileCovListLabel[0], TileListImagePath);
    std::string const masks = BadMask.HaveMasks() ? BadMask.BadPointSourceMaskList->value : "";
    files.input(masks, BadPointSourceMaskListLabel[0]);
    BadMask.CheckList();

    files.output(name_of(OutExtractTable), OutExtractLabel[0]);
    files.output(named(QALabel), QALabel[0]);
    files.output(named(OutDetectionMapLabel), OutDetectionMapLabel[0]);
    files.output(named(BadImagesMapLabel), BadImagesMapLabel[0]);
    files.listed_outputs(masks, BadPointSourceMaskListLabel[0], BadMask.n_images);
    std::string const log_file = log.LogFile();
    files.output(log_file, LogLabel[0]);
    files.Check(log_file);

    CheckNamedOutput(OutExtractTable);
    CheckNamedOutput(QA_File);
}
