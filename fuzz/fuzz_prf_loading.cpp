// The PRF model loaded from a PRF or PSF map table and its images, through
// Read_PRF and Read_PSF, then looked up as the fitting engine does. The
// first byte picks the mode (bit 0: PSF), the resampling factors 1 to 4
// (bits 1-2) and whether a normalisation radius is given (bit 3); the rest is
// the map table, then after a separator (a NUL, "FITS", a NUL) the first
// image, 1.fits, and after another the second, 2.fits. In the table "{dir}"
// stands for the directory of the images. Properties, once a table loads:
// the model holds the PRFs that the table counts, on the detector that it
// gives; a position in the region of any row finds a PRF; every sample is
// finite when the pixels of the images are; in PRF mode each PRF's one-phase
// samples inside the radius sum to 1 (or it was left as it was, its sum not
// above 0); variances are not negative.

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "fluxwright_classes.h"
#include "fuzz_support.h"

namespace {

constexpr std::string_view kSeparator("\0FITS\0", 6);
// Images of more pixels only cost time: the fuzzer skips them.
constexpr double kMaxPixels = 65536.0;
constexpr double kRadius = 1.5;

char const* kMapColumns[5] = {"PRFNum", "NAXIS1", "NAXIS2", "PRFPos1", "PRFPos2"};
enum { PRF_NUM, REGION_X_SIZE, REGION_Y_SIZE, REGION_X_ORIGIN, REGION_Y_ORIGIN };

struct Input {
    bool psf;
    int factor;
    bool radius;
    std::string table;
    std::vector<std::string_view> images;
};

Input split(std::uint8_t const* data, std::size_t size)
{
    Input in{(data[0] & 1) != 0, 1 + ((data[0] >> 1) & 3), (data[0] & 8) != 0, {}, {}};
    std::string_view rest(reinterpret_cast<char const*>(data) + 1, size - 1);
    std::vector<std::string_view> parts;
    for (std::size_t cut; parts.size() < 2 && (cut = rest.find(kSeparator)) != std::string_view::npos;) {
        parts.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + kSeparator.size());
    }
    parts.push_back(rest);
    std::string_view const table = parts.front();
    for (std::size_t at = 0; at < table.size();) {
        std::size_t const mark = table.find("{dir}", at);
        in.table.append(table.substr(at, mark - at));
        if (mark == std::string_view::npos)
            break;
        in.table.append(fuzz_scratch_dir());
        at = mark + 5;
    }
    in.images.assign(parts.begin() + 1, parts.end());
    return in;
}

bool small_image(std::string const& path)
{
    fitsfile* fits = nullptr;
    int status = 0;
    if (fits_open_file(&fits, path.c_str(), READONLY, &status) > 0)
        return true; // the library reports the failure itself
    int naxis = 0;
    long axes[9] = {};
    fits_get_img_dim(fits, &naxis, &status);
    fits_get_img_size(fits, 9, axes, &status);
    double pixels = 1.0;
    for (int i = 0; i < naxis && i < 9; ++i)
        pixels *= static_cast<double>(axes[i] > 0 ? axes[i] : 1);
    status = 0;
    fits_close_file(fits, &status);
    return pixels <= kMaxPixels;
}

// Writes the images 1.fits and 2.fits that the input holds (an earlier
// input's are removed); false when one is too large to be worth reading.
bool write_images(Input const& in)
{
    for (std::size_t k = 0; k < 2; ++k) {
        std::string const name = std::to_string(k + 1) + ".fits";
        std::remove((fuzz_scratch_dir() + "/" + name).c_str());
        if (k < in.images.size()) {
            std::string_view const image = in.images[k];
            std::string const path = fuzz_write_file(
                name, reinterpret_cast<std::uint8_t const*>(image.data()), image.size());
            if (!small_image(path))
                return false;
        }
    }
    return true;
}

// The integer that a keyword's text begins with, as the loader reads it.
long key_value(TableInputList& map, char const* name)
{
    char text[TABLE_KEYWORD_BUFFER] = "";
    map.ReadKey(name, text);
    return std::strtol(text, nullptr, 10);
}

// True when every pixel of the images named by keywords prefix + 1 .. count
// is finite.
bool finite_images(TableInputList& map, char const* prefix, int count)
{
    for (int n = 1; n <= count; ++n) {
        char name[TABLE_KEYWORD_BUFFER] = "";
        map.ReadKey((prefix + std::to_string(n)).c_str(), name);
        FitsInputImage image(name, TYPE_CODE_FLOAT, 0);
        image.ReadImage();
        if (image.DataType != TYPE_CODE_FLOAT || !image.haveData())
            return false;
        std::size_t const pixels = static_cast<std::size_t>(image.getX()) * static_cast<std::size_t>(image.getY());
        for (std::size_t i = 0; i < pixels; ++i)
            if (!std::isfinite(image.fData[i]))
                return false;
    }
    return true;
}

bool finite_samples(double const* samples, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(samples[i]))
            return false;
    return true;
}

// The sum and the sum of magnitudes of the one-phase samples (those a whole
// number of image pixels from the central sample) strictly inside the
// normalisation radius.
void one_phase_sums(PRF_ARRAY const& model, double const* prf, double* sum, double* magnitude)
{
    int const px = model.PRF_X;
    int const py = model.PRF_Y;
    double const radius = model.NORMALIZATION_RADIUS->set ? model.NORMALIZATION_RADIUS->value : std::hypot(px, py);
    *sum = *magnitude = 0.0;
    for (int y = (py / 2) % model.iPRFPixelRatioY; y < py; y += model.iPRFPixelRatioY) {
        for (int x = (px / 2) % model.iPRFPixelRatioX; x < px; x += model.iPRFPixelRatioX) {
            double const dx = px * 0.5 - (x + 0.5);
            double const dy = py * 0.5 - (y + 0.5);
            if (dx * dx + dy * dy < radius * radius) {
                *sum += prf[px * y + x];
                *magnitude += std::fabs(prf[px * y + x]);
            }
        }
    }
}

// A position inside the region of every row of the map that lies on the
// detector finds a PRF, and the figures the fitting engine asks for there
// can be had.
void check_regions(TableInputList& map, PRF_ARRAY& model)
{
    for (int row = 0; row < map.getNumberRows(); ++row) {
        double const x = static_cast<double>(map.iget(REGION_X_ORIGIN, row)) - 2.0 + 0.5;
        double const y = static_cast<double>(map.iget(REGION_Y_ORIGIN, row)) - 2.0 + 0.5;
        int const prf = map.iget(PRF_NUM, row);
        if (prf < 1 || prf > model.N_Input_PRF || x < 0.0 || y < 0.0 || x > box::ImageX - 1 || y > box::ImageY - 1)
            continue;
        fuzz_require(model.getArray(x, y) != nullptr);
        fuzz_require((model.getSigmaArray(x, y) != nullptr) == (model.haveSigma == 1));
        model.getCentralPixel(x, y);
        model.getNoisePixels(x, y);
        fuzz_require(model.getNoiseBoxX(x, y) >= 1 && model.getNoiseBoxY(x, y) >= 1);
    }
}

void check_model(Input const& in, std::string const& table_path, PRF_ARRAY& model)
{
    TableInputList map(table_path.c_str(), 0, 5, kMapColumns);
    fuzz_require(map.Open("r") == 0);
    map.CountAndAllocate();
    map.ReadData();
    char const* prefix = in.psf ? "PSF_Filename_" : "PRF_Filename_";
    long const count = key_value(map, in.psf ? "Number_PSF" : "Number_PRF");
    fuzz_require(model.N_Input_PRF == count && model.Array);
    fuzz_require(box::ImageSizeSet == 1 && box::ImageX == key_value(map, "ImageX") &&
                 box::ImageY == key_value(map, "ImageY"));
    fuzz_require(model.PRF_X >= 1 && model.PRF_Y >= 1);
    if (in.psf)
        fuzz_require(model.PRF_X % 2 == 1 && model.PRF_Y % 2 == 1 && model.haveSigma == 0);
    std::size_t const samples = static_cast<std::size_t>(model.PRF_X) * static_cast<std::size_t>(model.PRF_Y);
    bool const finite_input = finite_images(map, prefix, model.N_Input_PRF);
    for (int n = 0; n < model.N_Input_PRF; ++n) {
        double const* prf = model.Array[n].get();
        fuzz_require(prf != nullptr);
        bool const finite = finite_samples(prf, samples);
        fuzz_require(finite || !finite_input);
        if (!in.psf && finite) {
            double sum = 0.0, magnitude = 0.0;
            one_phase_sums(model, prf, &sum, &magnitude);
            fuzz_require(sum <= 0.0 || std::fabs(sum - 1.0) <= 1e-9 * std::fmax(1.0, magnitude));
        }
    }
    if (model.haveSigma) {
        bool const finite_input_sigma = finite_images(map, "PRFSigma_Filename_", model.N_Input_PRF);
        for (int n = 0; n < model.N_Input_PRF; ++n) {
            double const* variance = model.SigmaArray[n].get();
            fuzz_require(variance != nullptr);
            fuzz_require(finite_samples(variance, samples) || !finite_input_sigma);
            for (std::size_t i = 0; i < samples; ++i)
                fuzz_require(!(variance[i] < 0.0));
        }
    }
    check_regions(map, model);
}

void load(Input const& in, std::string const& table_path)
{
    std::vector<std::string> args = {"fluxwright", "-log",   "/dev/null",
                                     "-a",         FW_SOURCE_DIR "/ancillary",
                                     in.psf ? "-psfi" : "-prfi", table_path,
                                     "-prfXre",    std::to_string(in.factor),
                                     "-prfYre",    std::to_string(in.factor)};
    if (in.radius)
        args.insert(args.end(), {"-norm_rad", std::to_string(kRadius)});
    FuzzArgs argv(args);
    fuzz_start_run(argv);
    box::ImageX = box::ImageY = box::ImageSizeSet = 0;
    // The driver's model: its failures end the run.
    PRF_ARRAY model(PRFResampleXLabel, PRFResampleYLabel, NormalizationRadiusLabel, 1);
    model.Parse();
    if (in.psf)
        Read_PSF(model);
    else
        Read_PRF(model);
    check_model(in, table_path, model);
}

} // namespace

// True for a table that could name an image through the FITS library's
// extended file names: a URL (which may reach the network), a filter (which
// may build an image of any size) or a copy to another file (which writes
// it). Those belong to the FITS library, not to this program.
bool extended_file_names(std::string const& table)
{
    return fuzz_names_remote_file(table) || table.find_first_of("[(") != std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Input const in = split(data, size);
    if (extended_file_names(in.table) || !write_images(in))
        return 0;
    std::string const table_path = fuzz_write_file(
        "map.tbl", reinterpret_cast<std::uint8_t const*>(in.table.data()), in.table.size());
    fuzz_run([&] { load(in, table_path); });
    return 0;
}
