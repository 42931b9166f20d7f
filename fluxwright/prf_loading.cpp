// Loading of the PRF model from its map table: the PRF (or PSF) images and
// their variances named by the table's keywords, the detector regions given
// by its rows, and the detector size.

#include "fluxwright_classes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The map table's columns, found by these names in any order.
enum MapColumn { PRF_NUM, REGION_X_SIZE, REGION_Y_SIZE, REGION_X_ORIGIN, REGION_Y_ORIGIN, N_MAP_COLUMNS };
char const* PRFMAP_COLUMN_LABEL[N_MAP_COLUMNS] = {"PRFNum", "NAXIS1", "NAXIS2", "PRFPos1", "PRFPos2"};

using AddImage = void (PRF_ARRAY::*)(FitsInputImage*, int);

// True when text begins with an integer that the end of the text, a blank or
// a tab, or a comment ("/") closes; *value is then that integer.
bool leading_int(char const* text, long* value)
{
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return end != text && errno == 0 && (*end == '\0' || *end == ' ' || *end == '\t' || *end == '/');
}

// The value of keyword `name` of the map as a positive int. An untyped
// keyword keeps its comment in its value ("2 / two PRFs"), which is allowed.
// A missing keyword ends the run in the table; a value that is no positive
// integer is reported here (STATUS_PRF_MAP_NOT_POSITIVE). 0 after a failure.
int positive_key(TableInputList& map, char const* name)
{
    char text[TABLE_KEYWORD_BUFFER] = "";
    map.ReadKey(name, text);
    long value = 0;
    if (!leading_int(text, &value) || value < 1 || value > INT_MAX) {
        object::Stat.PrintErrorMessage(&map, "value is not a positive integer for", name,
                                       STATUS_PRF_MAP_NOT_POSITIVE);
        return 0;
    }
    return static_cast<int>(value);
}

// Reads the map table named by its parameter whole and returns its image
// count (keyword count_key); 0 after a failure. A table without rows would
// leave every position without a PRF and is refused
// (STATUS_PRF_MAP_NO_ROWS).
int read_map(TableInputList& map, char const* count_key)
{
    map.Parse();
    if (map.Open("r") != 0)
        return 0;
    map.CountAndAllocate();
    map.ReadData();
    if (map.getNumberRows() < 1) {
        object::Stat.PrintErrorMessage(&map, "map table has no rows", STATUS_PRF_MAP_NO_ROWS);
        return 0;
    }
    return positive_key(map, count_key);
}

// Keyword prefix + n of image n (1-based, no leading zeros).
std::string image_key(char const* prefix, int n) { return prefix + std::to_string(n); }

// The file names of images 1 .. count, from keywords prefix + n; a missing
// one ends the run. They are read before the model makes room for the
// images, so that a count beyond the names given fails on the first missing
// name instead of first allocating for every image it announces.
std::vector<std::string> image_names(TableInputList& map, char const* prefix, int count)
{
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) {
        char name[TABLE_KEYWORD_BUFFER] = "";
        map.ReadKey(image_key(prefix, n).c_str(), name);
        names.emplace_back(name);
    }
    return names;
}

// Each named image in turn, read as float pixels (required), labelled by its
// keyword in messages and in the run's parameter record, is handed to
// (model.*add)(image, n - 1) for image n and released.
void load_images(std::vector<std::string> const& names, char const* prefix, PRF_ARRAY& model, AddImage add)
{
    int const count = static_cast<int>(names.size());
    for (int n = 1; n <= count; ++n) {
        FitsInputImage image(names[n - 1].c_str(), TYPE_CODE_FLOAT, 2);
        image.FileName->set_label(image_key(prefix, n).c_str());
        image.Open("r");
        image.ReadImage();
        image.AddParameterToOutputList();
        (model.*add)(&image, n - 1);
    }
}

// v - 1, the lowest int staying itself: the model refuses a PRF number or
// a region origin that low.
int one_less(int v) { return v == INT_MIN ? v : v - 1; }

// One region per row of the map, then the detector size from ImageX and
// ImageY. The map's origin column and row count one less than the model's
// 1-based origin: a row with origin (1, 1) and size 128 covers the 1-based
// detector columns and rows 0 to 127, as map tables have always been read.
void place_regions(TableInputList& map, PRF_ARRAY& model)
{
    int const rows = map.getNumberRows();
    for (int row = 0; row < rows; ++row) {
        int const x_size = map.iget(REGION_X_SIZE, row);
        int const y_size = map.iget(REGION_Y_SIZE, row);
        if (x_size < 1 || y_size < 1) {
            object::Stat.PrintErrorMessage(&map, "no pixels in the region of data row",
                                           std::to_string(row + 1).c_str(), STATUS_PRF_MAP_NOT_POSITIVE);
            return;
        }
        model.AddBox(one_less(map.iget(PRF_NUM, row)), x_size, y_size, one_less(map.iget(REGION_X_ORIGIN, row)),
                     one_less(map.iget(REGION_Y_ORIGIN, row)));
    }
    int const image_x = positive_key(map, "ImageX");
    int const image_y = positive_key(map, "ImageY");
    model.setImageSize(image_x, image_y);
}

} // namespace

void Read_PRF(PRF_ARRAY& PRFArray)
{
    TableInputList map(PRFMapLabel, 2, N_MAP_COLUMNS, PRFMAP_COLUMN_LABEL);
    int const count = read_map(map, "Number_PRF");
    if (count < 1)
        return;
    // Its presence alone announces the variances, whatever its value.
    bool const have_sigma = map.HaveKey("HaveSigma") == 1;
    std::vector<std::string> const prfs = image_names(map, "PRF_Filename_", count);
    PRFArray.CreateArray(count);
    load_images(prfs, "PRF_Filename_", PRFArray, &PRF_ARRAY::AddPRF);
    if (have_sigma) {
        std::vector<std::string> const sigmas = image_names(map, "PRFSigma_Filename_", count);
        PRFArray.CreateSigmaArray(count);
        load_images(sigmas, "PRFSigma_Filename_", PRFArray, &PRF_ARRAY::AddSigmaPRF);
    }
    place_regions(map, PRFArray);
    PRFArray.Normalize();
}

void Read_PSF(PRF_ARRAY& PRFArray)
{
    TableInputList map(PSFMapLabel, 2, N_MAP_COLUMNS, PRFMAP_COLUMN_LABEL);
    int const count = read_map(map, "Number_PSF");
    if (count < 1)
        return;
    std::vector<std::string> const psfs = image_names(map, "PSF_Filename_", count);
    PRFArray.CreateArray(count);
    load_images(psfs, "PSF_Filename_", PRFArray, &PRF_ARRAY::AddPSF);
    place_regions(map, PRFArray);
}

std::vector<NamedFile> PRFMapFiles(Process& MyProcess)
{
    bool const psf = MyProcess.MODE->equal(PSF_MODE);
    if (!psf && !MyProcess.MODE->equal(PRF_MODE))
        return {};
    char const** label = psf ? PSFMapLabel : PRFMapLabel;
    // Required, as the loaders' map, but not recorded: they record it.
    TableInputList map(label, 3, N_MAP_COLUMNS, PRFMAP_COLUMN_LABEL);
    int const count = read_map(map, psf ? "Number_PSF" : "Number_PRF");
    std::vector<NamedFile> files;
    if (!map.FileName->set)
        return files;
    files.push_back({map.FileName->value, label[0]});
    auto add_images = [&](char const* prefix) {
        std::vector<std::string> const names = image_names(map, prefix, count);
        for (int n = 1; n <= count; ++n)
            files.push_back({names[n - 1], image_key(prefix, n) + " of " + label[0]});
    };
    if (count < 1)
        return files;
    add_images(psf ? "PSF_Filename_" : "PRF_Filename_");
    if (!psf && map.HaveKey("HaveSigma") == 1)
        add_images("PRFSigma_Filename_");
    return files;
}
