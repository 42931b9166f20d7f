// The image handles: lists of loaded images per tile or detection, their
// reuse from one list to the next, image selection for a fit and the marks
// of rejected sources.

#include "fluxwright_classes.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// n ints from the free store, or null (after the report against owner) when
// they cannot be had.
std::unique_ptr<int[]> allocate_ints(object* owner, int n, char const* msg)
{
    std::unique_ptr<int[]> a(new (std::nothrow) int[static_cast<std::size_t>(n > 0 ? n : 1)]);
    if (!a)
        object::Stat.PrintErrorMessage(owner, msg, STATUS_HANDLE_LIST_MALLOC);
    return a;
}

// A copy of the first `keep` entries of a, padded with fill to n entries;
// null when the entries cannot be had.
template <class T>
std::unique_ptr<T[]> grown(std::unique_ptr<T[]> const& a, int keep, int n, T fill)
{
    std::unique_ptr<T[]> g(new (std::nothrow) T[static_cast<std::size_t>(n)]);
    if (g)
        for (int i = 0; i < n; ++i)
            g[i] = i < keep ? a[i] : fill;
    return g;
}

// The first column (row) of the fit box of a source at local coordinate
// `local` with box side `side`, as the fit places it: floor(floor(local) +
// 0.5 - side / 2). False when the coordinate is not finite or the box lies
// wholly outside an image side of `size` pixels.
bool box_start(double local, int side, int size, int* start)
{
    if (!std::isfinite(local))
        return false;
    double const first = std::floor(std::floor(local) + 0.5 - side / 2.0);
    if (first + side <= 0.0 || first >= size)
        return false;
    *start = static_cast<int>(first);
    return true;
}

// True when source s was rejected as an outlier on accepted image a.
bool rejected_on(PointSource const& s, int a)
{
    return s.PS2FitMap && a < s.PS2FitMap.Rows() && s.PS2FitMap.Columns() > 0 &&
           s.PS2FitMap[a][0] == kRejectedImageMark;
}

} // namespace

Handle::Handle() : object(), n_images(0), tile_number(0), detection_number(0), capacity_(0) {}

Handle::Handle(int nimages) : Handle()
{
    reserve(nimages, STATUS_HANDLE_MALLOC);
}

Handle::~Handle()
{
    for (int i = 0; i < n_images; ++i)
        free_owned(i);
}

bool Handle::reserve(int n, int code)
{
    if (n <= capacity_)
        return true;
    FitsImage* const none = nullptr;
    // All six or none, so that the arrays always share one length.
    auto index = grown(ImageIndex, capacity_, n, -1);
    auto numbers = grown(ImageNumbers, capacity_, n, -1);
    auto global = grown(GlobalImageNumbers, capacity_, n, -1);
    auto states = grown(state, capacity_, n, int(IMAGE_TO_READ));
    auto images = grown(InputImages, capacity_, n, none);
    auto sigmas = grown(InputSigmas, capacity_, n, none);
    if (!index || !numbers || !global || !states || !images || !sigmas) {
        Stat.PrintErrorMessage(this, "failed to allocate memory for Handle", code);
        return false;
    }
    ImageIndex = std::move(index);
    ImageNumbers = std::move(numbers);
    GlobalImageNumbers = std::move(global);
    state = std::move(states);
    InputImages = std::move(images);
    InputSigmas = std::move(sigmas);
    capacity_ = n;
    return true;
}

void Handle::clear_slots(char const* keep)
{
    for (int s = 0; s < capacity_; ++s)
        if (!keep || !keep[s])
            InputImages[s] = InputSigmas[s] = nullptr;
}

int Handle::accepted() const { return std::min(N_Images, capacity_); }

FitsImage* Handle::image_at(int i) const { return InputImages[ImageIndex[i]]; }

FitsImage* Handle::sigma_at(int i) const { return InputSigmas[ImageIndex[i]]; }

void Handle::free_owned(int i)
{
    if (state[i] != IMAGE_OWNED)
        return;
    int const s = ImageIndex[i];
    delete InputImages[s];
    delete InputSigmas[s];
    InputImages[s] = InputSigmas[s] = nullptr;
    state[i] = IMAGE_TO_READ;
}

int Handle::NextTile(int* Tile_number)
{
    long long const change = static_cast<long long>(tile_number) - *Tile_number;
    if (change == 0)
        return 0;
    *Tile_number = tile_number;
    // Only the sign and whether it is 0 matter to the caller.
    return change > 0 ? static_cast<int>(std::min<long long>(change, INT_MAX))
                      : static_cast<int>(std::max<long long>(change, INT_MIN));
}

// ---- lists ----

void Handle::ReadMap(File& ImageList)
{
    FreeUnneeded();
    n_images = 0;
    index_positions();
    clear_slots();
    tile_number = 1;
    detection_number = 0;
    int const n = std::max(ImageList.NumberLines(), 0);
    if (!reserve(n, STATUS_HANDLE_LIST_MALLOC))
        return;
    for (int i = 0; i < n; ++i) {
        ImageNumbers[i] = ImageIndex[i] = i;
        state[i] = IMAGE_TO_READ;
    }
    n_images = n;
    index_positions();
}

int Handle::find_line(MapFile& Map, long line_number, long long wanted, int* n)
{
    bool const tile_map = Map.map_type == MAP_TILE;
    auto matches = [&](long line) {
        Map.GetNumbers(static_cast<int>(line), &tile_number, &detection_number, n);
        return (tile_map ? tile_number : detection_number) == wanted;
    };
    long const lines = Map.NumberUsefulLines();
    // The map is re-read for every lookup: try the line the caller expects
    // first, when the map has it.
    if (line_number >= 0 && line_number < lines && matches(line_number))
        return static_cast<int>(line_number);
    for (long line = 0; line < lines; ++line)
        if (matches(line))
            return static_cast<int>(line);
    std::string const msg =
        (tile_map ? "cannot match tile_number from the detection list with the map,tile_number="
                  : "cannot match det_id from the detection list with the map,det_id=") +
        std::to_string(wanted);
    *n = 0;
    Stat.PrintErrorMessage(this, msg.c_str(), STATUS_HANDLE_NO_MAP_LINE);
    return -1;
}

void Handle::refuse_image_number(int number, int list_lines)
{
    std::string text = "for image " + std::to_string(number + 1LL) + " on the map line of " + map_lines_;
    if (list_lines >= 0)
        text += ": the list has " + std::to_string(list_lines) + (list_lines == 1 ? " line" : " lines");
    Stat.PrintErrorMessage(this, "not enough images in image list", text.c_str(), STATUS_HANDLE_IMAGE_NUMBER);
}

void Handle::ReadMap(MapFile& Map, int line_number, int det_id)
{
    bool const tile_map = Map.map_type == MAP_TILE;
    int n = 0;
    long long const wanted = tile_map ? line_number + 1LL : det_id;
    int const line = find_line(Map, line_number, wanted, &n);
    if (line < 0)
        return;
    map_lines_ = (tile_map ? "tile " : "detection ") + std::to_string(wanted);
    if (tile_map)
        detection_number = det_id;
    std::unique_ptr<int[]> numbers = allocate_ints(this, n, "memory allocation failed for NewImageNumbers");
    if (!numbers)
        return;
    std::fill(numbers.get(), numbers.get() + n, -1);
    Map.GetImageNumbers(line, numbers.get(), n);
    install(numbers.get(), n);
}

void Handle::ReadMap(MapFile& Map, int first_line, int n_lines, int det_id, long long const* member_ids)
{
    bool const tile_map = Map.map_type == MAP_TILE;
    n_lines = std::max(n_lines, 1);
    std::unique_ptr<int[]> counts = allocate_ints(this, n_lines, "memory allocation failed for new_n_images");
    if (!counts)
        return;
    std::vector<int> lines(static_cast<std::size_t>(n_lines));
    lines[0] = find_line(Map, first_line, tile_map ? first_line + 1LL : det_id, &counts[0]);
    if (lines[0] < 0)
        return;
    // The blend keeps the tile and detection of its first line.
    int const first_tile = tile_number, first_detection = detection_number;
    long long total = counts[0];
    for (int k = 1; k < n_lines; ++k) {
        if (member_ids && !tile_map) {
            lines[k] = find_line(Map, lines[k - 1] + 1L, member_ids[k], &counts[k]);
            if (lines[k] < 0)
                return;
        } else {
            lines[k] = lines[0] + k;
            int tile = 0, detection = 0;
            Map.GetNumbers(lines[k], &tile, &detection, &counts[k]);
        }
        total += counts[k];
    }
    tile_number = first_tile;
    detection_number = first_detection;
    map_lines_ = (tile_map ? "tile " + std::to_string(first_line + 1LL) : "detection " + std::to_string(det_id)) +
                 " and its blend";
    install_union(Map, counts.get(), n_lines, total, [&lines](int k) { return lines[k]; });
}

void Handle::ReadMap(MapFile& Map, long* det_array, int n_lines)
{
    n_lines = std::max(n_lines, 0);
    std::unique_ptr<int[]> counts = allocate_ints(this, n_lines, "memory allocation failed for new_n_images");
    if (!counts)
        return;
    std::vector<int> lines(static_cast<std::size_t>(n_lines));
    int first_tile = 0, first_detection = 0;
    long long total = 0;
    for (int k = 0; k < n_lines; ++k) {
        lines[k] = find_line(Map, det_array[k], det_array[k] + 1LL, &counts[k]);
        if (lines[k] < 0)
            return;
        if (k == 0)
            first_tile = tile_number, first_detection = detection_number;
        total += counts[k];
    }
    tile_number = first_tile;
    detection_number = first_detection;
    map_lines_ = "detection " + std::to_string(n_lines > 0 ? det_array[0] + 1 : 0) + " and its neighbours";
    install_union(Map, counts.get(), n_lines, total, [&lines](int k) { return lines[k]; });
}

template <class LineOf>
void Handle::install_union(MapFile& Map, int const* counts, int n_lines, long long total, LineOf line_of)
{
    if (total > INT_MAX) {
        Stat.PrintErrorMessage(this, "memory allocation failed for NewImageNumbers", STATUS_HANDLE_LIST_MALLOC);
        return;
    }
    std::unique_ptr<int[]> numbers =
        allocate_ints(this, static_cast<int>(total), "memory allocation failed for NewImageNumbers");
    if (!numbers)
        return;
    int n = 0;
    for (int k = 0; k < n_lines; ++k)
        Map.GetImageNumbers(line_of(k), numbers.get(), counts[k], &n);
    install(numbers.get(), n);
}

void Handle::install(int* NewImageNumbers, int n)
{
    // Each image once: a repeated number would offer one image to the fit
    // twice and let two positions share one slot.
    int distinct = 0;
    std::unordered_set<int> seen;
    for (int k = 0; k < n; ++k) {
        if (NewImageNumbers[k] < 0) {
            refuse_image_number(NewImageNumbers[k], -1);
            return;
        }
        if (seen.insert(NewImageNumbers[k]).second)
            NewImageNumbers[distinct++] = NewImageNumbers[k];
    }
    n = distinct;
    if (!reserve(n, STATUS_HANDLE_LIST_MALLOC))
        return;
    std::unique_ptr<int[]> new_state = allocate_ints(this, n, "memory allocation failed for new_state");
    if (!new_state)
        return;
    std::unique_ptr<int[]> NewImageIndex = allocate_ints(this, n, "memory allocation failed for NewImageIndex");
    if (!NewImageIndex)
        return;

    // Owned images that the new list names again stay where they are.
    std::vector<char> kept_slot(static_cast<std::size_t>(capacity_), 0);
    for (int k = 0; k < n; ++k) {
        new_state[k] = IMAGE_TO_READ;
        int const j = HaveImage(NewImageNumbers[k]);
        if (j >= 0 && state[j] == IMAGE_OWNED) {
            new_state[k] = IMAGE_OWNED;
            NewImageIndex[k] = ImageIndex[j];
            state[j] = IMAGE_KEPT;
            kept_slot[ImageIndex[j]] = 1;
        }
    }
    // New images take the smallest slots that no kept image uses.
    int slot = 0;
    for (int k = 0; k < n; ++k) {
        if (new_state[k] != IMAGE_TO_READ)
            continue;
        while (kept_slot[slot])
            ++slot;
        NewImageIndex[k] = slot++;
    }
    FreeUnneeded();
    // What is left outside the kept slots was borrowed: no position of the
    // new list may reach it.
    clear_slots(kept_slot.data());

    n_images = n;
    std::copy(new_state.get(), new_state.get() + n, state.get());
    std::copy(NewImageIndex.get(), NewImageIndex.get() + n, ImageIndex.get());
    std::copy(NewImageNumbers, NewImageNumbers + n, ImageNumbers.get());
    index_positions();
}

void Handle::FreeUnneeded()
{
    // Positions to be read hold nothing: only owned images are freed.
    for (int i = 0; i < n_images; ++i)
        free_owned(i);
}

int Handle::HaveImage(int image_number)
{
    auto const found = position_of_.find(image_number);
    return found == position_of_.end() ? -1 : found->second;
}

void Handle::index_positions()
{
    position_of_.clear();
    for (int i = 0; i < n_images; ++i)
        position_of_.emplace(ImageNumbers[i], i);
}

// ---- borrowing and reading ----

void Handle::CopyImage(Handle& OldHandle, int image_index, int old_image_index)
{
    if (image_index < 0 || image_index >= n_images) {
        Stat.PrintErrorMessage(this, "the image index is greater than the number of images", STATUS_HANDLE_INDEX);
        return;
    }
    if (old_image_index < 0 || old_image_index >= OldHandle.n_images) {
        Stat.PrintErrorMessage(&OldHandle, "the image index is greater than the number of images",
                               STATUS_HANDLE_INDEX);
        return;
    }
    free_owned(image_index);
    int const s = ImageIndex[image_index];
    InputImages[s] = OldHandle.image_at(old_image_index);
    InputSigmas[s] = OldHandle.sigma_at(old_image_index);
    state[image_index] = IMAGE_BORROWED;
}

void Handle::SelectiveCopy(Handle& BigHandle, int need_all)
{
    for (int i = 0; i < n_images; ++i) {
        if (state[i] == IMAGE_OWNED)
            continue;
        int const j = BigHandle.HaveImage(ImageNumbers[i]);
        if (j >= 0 && BigHandle.image_at(j)) {
            CopyImage(BigHandle, i, j);
            continue;
        }
        if (need_all) {
            Stat.PrintErrorMessage(this, "the big handle doesn't have the needed image", STATUS_HANDLE_MISSING_IMAGE);
            return;
        }
        state[i] = IMAGE_TO_READ;
        InputImages[ImageIndex[i]] = InputSigmas[ImageIndex[i]] = nullptr;
    }
}

void Handle::ReadData(File& ImageList, File& SigmaFileNameList, InputMask& PMask, char const** MaskListLabel,
                      char const** MaskValueLabel, char const** NumberMaskLabel)
{
    // The mask lists are read once for all the images read here.
    ImageFiles files(*this, ImageList, SigmaFileNameList, PMask, MaskListLabel, MaskValueLabel, NumberMaskLabel);
    for (int i = 0; i < n_images; ++i)
        if (state[i] == IMAGE_TO_READ && !(ListsImage(ImageNumbers[i], ImageList) && LoadImage(i, files)))
            return;
}

bool Handle::ListsImage(int k, File& ImageList)
{
    int const lines = ImageList.NumberLines();
    if (k >= 0 && k < lines)
        return true;
    refuse_image_number(k, lines);
    return false;
}

bool Handle::LoadImage(int i, ImageFiles& files)
{
    std::unique_ptr<FitsInputImage> image;
    std::unique_ptr<SigmaMask> sigma;
    if (!files.Read(ImageNumbers[i], image, sigma))
        return false;
    int const s = ImageIndex[i];
    InputImages[s] = image.release();
    InputSigmas[s] = sigma.release();
    state[i] = IMAGE_OWNED;
    return true;
}

// ---- selection and marks ----

void Handle::SelectImages(PointSource* FirstPS, Fitting& ChiFit, int* n_images_selected,
                          BufferFile& OutDetectionMap)
{
    detection_number = FirstPS->detection_id;
    tile_number = FirstPS->tile_number;
    int& n = *n_images_selected;
    n = 0;
    bool const debug = Stat.I_Debug != 0;
    if (debug)
        std::printf("%s: fitting detection# %d in tile# %d\n", Stat.program(), detection_number, tile_number);
    int const limit = std::max(MAX_N_Images, 0);
    if (n_images > limit) {
        std::printf("maximum number of images %d has been increased by %d images\n", MAX_N_Images,
                    n_images - limit);
        std::printf("Increase margin if you want to use all the images\n");
        for (int i = limit; i < n_images; ++i)
            free_owned(i);
        n_images = limit;
        index_positions();
    }
    // The detection map's lines are made only for a map that is written.
    bool const mapped = OutDetectionMap.Opened() != 0;
    std::string listed; // ",line" of every accepted image
    for (int i = 0; i < n_images; ++i) {
        FitsImage* image = image_at(i);
        if (!image)
            continue; // never loaded: nothing to offer
        PointSource::MyTwoPlaneTransform->GetFitsHeader(image, n, ImageNumbers[i]);
        if (FirstPS->AcceptImage(*image, n) && ChiFit.CopyData(image, sigma_at(i), FirstPS, n)) {
            GlobalImageNumbers[n] = ImageNumbers[i];
            ++n;
            if (debug)
                std::printf(" %d [%d],", ImageNumbers[i], ImageIndex[i]);
            if (mapped)
                listed += "," + std::to_string(ImageNumbers[i] + 1);
        }
    }
    if (debug)
        std::printf("\n");
    if (n > 0 && mapped) {
        std::string const text = std::to_string(n) + listed + "\n";
        FirstPS->Write_OutDetectionMap(OutDetectionMap, text.c_str());
    }
    if (debug)
        std::printf("\nusing %d images\n ", n);
}

void Handle::MarkBadPointSources(PointSource* FirstPS, CharImage& BadMask)
{
    if (!BadMask.HaveMasks())
        return;
    for (int a = 0; a < accepted(); ++a) {
        int const g = GlobalImageNumbers[a];
        int const i = HaveImage(g);
        if (i >= 0 && image_at(i))
            MarkBadPointSouresInImage(image_at(i), BadMask, FirstPS, a, g);
    }
}

void Handle::MarkBadPointSouresInImage(FitsImage* InputImage, CharImage& BadMask, PointSource* FirstPS,
                                       int n_image, int global_image_number)
{
    int const X = InputImage->getX();
    int const Y = InputImage->getY();
    if (!BadMask.PrepareMask(global_image_number, X, Y))
        return;
    for (PointSource* s = FirstPS; s; s = s->next) {
        if (!rejected_on(*s, n_image) || !s->Array_border)
            continue;
        // The box whose pixels the fit left out is the fit box around the
        // pixel that held the source when the image was accepted (the
        // centre its border keeps): the fitted position may lie in another
        // pixel, and a failed fit has none.
        border const& accepted_at = *s->Array_border;
        int iX = 0, iY = 0;
        if (box_start(accepted_at.CenterX[n_image], s->fitX, X, &iX) &&
            box_start(accepted_at.CenterY[n_image], s->fitY, Y, &iY))
            BadMask.MarkBox(global_image_number, iX, iY, s->fitX, s->fitY);
    }
}

void Handle::MarkBadImages(PointSource* FirstPS, BufferFile& BadImagesMap)
{
    if (!BadImagesMap.Opened())
        return;
    int ordinal = 1;
    for (PointSource* s = FirstPS; s; s = s->next, ++ordinal) {
        std::string images;
        int count = 0;
        for (int a = 0; a < accepted(); ++a)
            if (rejected_on(*s, a)) {
                images += "," + std::to_string(GlobalImageNumbers[a] + 1);
                ++count;
            }
        if (count == 0)
            continue;
        std::string const line = std::to_string(s->detection_id) + "," + std::to_string(ordinal) + "," +
                                 std::to_string(count) + images + "\n";
        BadImagesMap.Append(line.c_str());
    }
}
