// The whole run of the program (RunFluxwright) on a tiny field: three stars
// on two small images with their uncertainty images, masks, PRF and FIF,
// written once by the field generator. The input gives the files the run
// reads besides the images, in this order, separated by a NUL, "FILE", a
// NUL: the namelist, the image, sigma and mask lists, the detection table
// (or user list), the PRF map, a tile map and a detection map; a file the
// input does not give is the field's own, or absent. The command line is
// "-n fluxwright.nl -a <ancillary directory>". Each input runs in the field
// as it was generated, whatever the inputs before it wrote. Properties: a
// run that fails leaves no results table (another output, such as its log,
// may bear the name), unless its namelist asks for bad point-source masks,
// which are written after the table; after one that ends well, the file of
// that name reads back as a table.
//
// A run ends with the end of the process, where the program frees nothing:
// what a run that ends early still holds (its point sources, say) is no
// leak of the program, so this harness does not look for leaks. A run may
// ask for tables of any size (a large fit box, many marginal images): as on
// a machine with little memory, no single allocation gets more than 1 GiB,
// and the program must refuse what it cannot have.
//
// Names in the input stay inside the run's directory: an input with a '/'
// (an absolute or outer path), a URL of the FITS library (with or without
// its "//"), a '$' (an environment variable), or a FITS filter or copy ('[',
// '(') is skipped.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>

#include "field_generator.h"
#include "fluxwright_classes.h"
#include "fuzz_support.h"
#include "run_globals.h"

namespace {

constexpr std::string_view kSeparator("\0FILE\0", 6);
char const* const kInputFiles[] = {fieldkit::files::kNamelist, fieldkit::files::kImageList,
                                   fieldkit::files::kSigmaList, fieldkit::files::kMaskList,
                                   fieldkit::files::kDetections, fieldkit::files::kPrfMap,
                                   "tiles.map",                 "detections.map"};
constexpr std::size_t kParts = sizeof kInputFiles / sizeof kInputFiles[0];
char const* const kResults = fieldkit::files::kResults;

std::string const& run_dir()
{
    static std::string const dir = fuzz_scratch_dir() + "/run";
    return dir;
}

// Reads at most limit bytes of the file at path into *bytes; false when
// it cannot be opened.
bool read_file(std::string const& path, std::size_t limit, std::string* bytes)
{
    int const fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    char chunk[8192];
    bytes->clear();
    for (ssize_t n; bytes->size() < limit &&
                    (n = ::read(fd, chunk, std::min(sizeof chunk, limit - bytes->size()))) > 0;)
        bytes->append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return true;
}

// True when the file at path holds exactly bytes.
bool holds(std::string const& path, std::string const& bytes)
{
    static std::string found;
    return read_file(path, bytes.size() + 1, &found) && found == bytes;
}

// The tiny field's files by name, generated once into the run directory and
// kept to bring the directory back to them before every input.
using FieldFiles = std::map<std::string, std::string>;

FieldFiles const& field_files()
{
    static FieldFiles const files = [] {
        fieldkit::FieldOptions o;
        o.stars = 3;
        o.images = 2;
        o.width = o.height = 24;
        o.prf_grid = 1;
        o.sip = false;
        o.dither = 2.0;
        o.oversample = 3;
        o.prf_extent = 9;
        o.fit_box = 5;
        o.bad_fraction = o.nan_fraction = 0.0;
        std::string error;
        if (!fieldkit::generate_field(o, run_dir(), &error))
            std::abort();
        std::filesystem::remove(run_dir() + "/" + kResults);
        FieldFiles read;
        for (auto const& entry : std::filesystem::directory_iterator(run_dir()))
            if (!read_file(entry.path().string(), SIZE_MAX, &read[entry.path().filename().string()]))
                std::abort();
        return read;
    }();
    return files;
}

// Brings the run directory back to the field: what the last run or input
// added goes, a field file that it changed or removed is written again.
// The run sees the same files as in a fresh copy, at a fraction of the cost.
void restore_field()
{
    FieldFiles const& field = field_files();
    std::error_code ignored;
    std::filesystem::create_directory(run_dir(), ignored);
    for (auto const& entry : std::filesystem::directory_iterator(run_dir(), ignored))
        if (!field.count(entry.path().filename().string()))
            std::filesystem::remove_all(entry.path(), ignored);
    for (auto const& [name, bytes] : field) {
        std::string const path = run_dir() + "/" + name;
        if (holds(path, bytes))
            continue;
        std::filesystem::remove_all(path, ignored);
        fuzz_write_file(name, reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size(), run_dir());
    }
}

std::vector<std::string_view> split(std::uint8_t const* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<char const*>(data), size);
    std::vector<std::string_view> parts;
    for (std::size_t cut; parts.size() + 1 < kParts && (cut = rest.find(kSeparator)) != std::string_view::npos;) {
        parts.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + kSeparator.size());
    }
    parts.push_back(rest);
    return parts;
}

// True when the namelist text may name a bad point-source mask list (its
// labels are matched without regard to case).
bool may_ask_for_masks(std::string_view namelist)
{
    std::string lower(namelist);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("badmask_list") != std::string::npos;
}

bool stays_inside(std::string_view part)
{
    return part.find_first_of("/$[(") == std::string_view::npos && !fuzz_names_remote_file(part);
}

// The field with the input's files written over it.
void lay_out(std::vector<std::string_view> const& parts)
{
    restore_field();
    for (std::size_t k = 0; k < parts.size(); ++k)
        fuzz_write_file(kInputFiles[k], reinterpret_cast<std::uint8_t const*>(parts[k].data()), parts[k].size(),
                        run_dir());
}

// Runs the program in the run directory; its exit status.
int run_program()
{
    static std::string const cwd = std::filesystem::current_path().string();
    FuzzArgs argv({"fluxwright", "-n", fieldkit::files::kNamelist, "-a", FW_SOURCE_DIR "/ancillary"});
    if (::chdir(run_dir().c_str()) != 0)
        std::abort();
    int const status = fuzz_run([&] { RunFluxwright(argv.argc(), argv.argv()); });
    if (::chdir(cwd.c_str()) != 0)
        std::abort();
    return status;
}

// What a file at the results table's name reads back as: a table at all,
// and one with the results' first column.
struct ReadBack {
    bool table = false;
    bool results = false;
};

ReadBack read_back(std::string const& path)
{
    FuzzArgs argv({"fluxwright", "-a", FW_SOURCE_DIR "/ancillary"});
    bool has_results_column = false;
    int const status = fuzz_run([&] {
        fuzz_start_run(argv);
        TableInputList table(path.c_str(), 2, 0, nullptr);
        table.Open("r");
        table.CountAndAllocate();
        table.ReadData();
        has_results_column = table.HaveColumn("srcid") >= 0;
    });
    return {status == 0, status == 0 && has_results_column};
}

} // namespace

extern "C" char const* __asan_default_options()
{
    return "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=1024";
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::vector<std::string_view> const parts = split(data, size);
    for (std::string_view part : parts)
        if (!stays_inside(part))
            return 0;
    lay_out(parts);
    fwtest::RunGlobals const fresh;
    int const status = run_program();
    fresh.restore();
    box::ImageX = box::ImageY = box::ImageSizeSet = 0;

    std::string const results = run_dir() + "/" + kResults;
    bool const written = std::filesystem::exists(results);
    // A failed run may leave another output under the results table's name
    // (its log, say), but nothing that reads as a results table, unless it
    // failed on a bad point-source mask after writing the table.
    if (status != 0)
        fuzz_require(!written || may_ask_for_masks(parts[0]) || !read_back(results).results);
    else if (written)
        fuzz_require(read_back(results).table);
    return 0;
}
