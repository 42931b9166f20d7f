// Tile maps and detection maps: the type line, the largest image count, and
// the numbers of every data line through GetNumbers and both forms of
// GetImageNumbers. The first byte picks the map's level (bit 0: essential,
// so that a refused line ends the run) and its label (bit 1: the tile map's);
// the rest is the map file. Properties: no line gives more images than the
// largest count; the image numbers of a line are the same through every
// call that asks for them, and the appending form adds exactly those not
// held before, behind the entries it leaves as they were; blank lines at
// the end of a map are no data lines.

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "fluxwright_classes.h"
#include "fuzz_support.h"

namespace {

// Data lines looked at, and the entries the appending form gathers: the
// appending form searches the list for every number it adds.
constexpr int kMaxDataLines = 512;
constexpr std::size_t kMaxGathered = 4096;

// Stands for an entry that a call did not set: no int is this low.
constexpr long long kNotSet = static_cast<long long>(INT_MIN) - 1;

// The first n image numbers of data line i, kNotSet for each entry that the
// call did not set (found by running it on two lists filled differently).
std::vector<long long> image_numbers(MapFile& map, int line, int n)
{
    std::vector<int> low(static_cast<std::size_t>(n), INT_MIN);
    std::vector<int> high(static_cast<std::size_t>(n), INT_MAX);
    map.GetImageNumbers(line, low.data(), n);
    map.GetImageNumbers(line, high.data(), n);
    std::vector<long long> numbers(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < numbers.size(); ++k)
        numbers[k] = low[k] == high[k] ? low[k] : kNotSet;
    return numbers;
}

bool is_set(long long v) { return v != kNotSet; }

bool all_set(std::vector<long long> const& numbers) { return std::all_of(numbers.begin(), numbers.end(), is_set); }

bool none_set(std::vector<long long> const& numbers) { return std::none_of(numbers.begin(), numbers.end(), is_set); }

// Appends the image numbers of line i to the gathered list and requires the
// list to hold, behind its untouched entries, the line's numbers not held
// before, in their order.
void check_appending(MapFile& map, int line, int n, std::vector<long long> const& numbers,
                     std::vector<int>& gathered, int* total)
{
    int const before = *total;
    std::vector<int> list(gathered.begin(), gathered.begin() + before);
    list.resize(static_cast<std::size_t>(before) + static_cast<std::size_t>(n), INT_MIN);
    map.GetImageNumbers(line, list.data(), n, total);
    std::vector<int> expected(gathered.begin(), gathered.begin() + before);
    for (long long v : numbers) {
        int const number = static_cast<int>(v);
        if (std::find(gathered.begin(), gathered.begin() + before, number) == gathered.begin() + before)
            expected.push_back(number);
    }
    fuzz_require(*total == static_cast<int>(expected.size()));
    fuzz_require(std::equal(expected.begin(), expected.end(), list.begin()));
    gathered = expected;
}

// True for a line of blanks only (up to a NUL, where the reader's text ends).
bool blank(std::string const& line)
{
    std::string const text = line.substr(0, line.find('\0'));
    return text.find_first_not_of(" \t\r\v\f") == std::string::npos;
}

// The lines of the map after its data lines are the blank lines at its end,
// and the last data line is not blank. Checked on maps whose lines the
// reader takes whole (short lines, one per newline, the last counted
// without one).
void check_trailing_blank_lines(std::string const& text, int lines, int header_lines, int data_lines)
{
    std::vector<std::string> split;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t const end = std::min(text.find('\n', start), text.size());
        split.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (static_cast<int>(split.size()) != lines ||
        std::any_of(split.begin(), split.end(), [](std::string const& l) { return l.size() > 256; }))
        return;
    int const kept = header_lines + data_lines;
    for (int i = kept; i < lines; ++i)
        fuzz_require(blank(split[static_cast<std::size_t>(i)]));
    if (data_lines > 0)
        fuzz_require(!blank(split[static_cast<std::size_t>(kept - 1)]));
}

void read_map(std::string const& path, std::string const& text, std::uint8_t mode)
{
    bool const essential = mode & 1;
    char const** labels = (mode & 2) ? TileMapLabel : DetectionMapLabel;
    FuzzArgs argv({"fluxwright", "-log", "/dev/null", "-a", FW_SOURCE_DIR "/ancillary",
                   std::string("-") + labels[1], path});
    fuzz_start_run(argv);

    MapFile map(labels, essential ? 2 : 0);
    map.Parse();
    fuzz_require(map.Open("r") == 0);
    map.Read();
    int const lines = map.NumberLines();
    fuzz_require(map.map_type == MAP_UNKNOWN || map.map_type == MAP_TILE || map.map_type == MAP_DETECTION);
    // Without a type line every line is header; with one, the header ends
    // on it.
    if (map.map_type == MAP_UNKNOWN)
        fuzz_require(map.header_lines == lines);
    else
        fuzz_require(map.header_lines >= 1 && map.header_lines <= lines);
    int const data_lines = map.NumberUsefulLines();
    fuzz_require(data_lines >= 0 && data_lines <= lines - map.header_lines);
    if (map.map_type == MAP_UNKNOWN)
        fuzz_require(data_lines == 0);
    check_trailing_blank_lines(text, lines, map.header_lines, data_lines);

    int max_n = -1;
    map.FindMaxNImages(&max_n);
    fuzz_require(max_n >= 0);

    std::vector<int> gathered;
    int total = 0;
    for (int i = 0; i < std::min(data_lines, kMaxDataLines); ++i) {
        int tile = -1, detection = -1, n = -1;
        map.GetNumbers(i, &tile, &detection, &n);
        fuzz_require(n >= 0 && n <= max_n);
        fuzz_require(map.map_type == MAP_DETECTION || detection == 0);
        if (n == 0)
            continue;
        // A count that GetNumbers gave is held by the line.
        std::vector<long long> const numbers = image_numbers(map, i, n);
        fuzz_require(all_set(numbers));
        // Asking for one more gives the same first n and one more, or
        // nothing when the line holds no more.
        std::vector<long long> const more = image_numbers(map, i, n + 1);
        fuzz_require(none_set(more) || (all_set(more) && std::equal(numbers.begin(), numbers.end(), more.begin())));
        if (gathered.size() + static_cast<std::size_t>(n) <= kMaxGathered)
            check_appending(map, i, n, numbers, gathered, &total);
    }
    // Lines that are not data lines are refused.
    int tile = 0, detection = 0, n = 0;
    map.GetNumbers(-1, &tile, &detection, &n);
    map.GetNumbers(data_lines, &tile, &detection, &n);
    fuzz_require(n == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::string const text(reinterpret_cast<char const*>(data + 1), size - 1);
    std::string const path = fuzz_write_file("map.txt", data + 1, size - 1);
    fuzz_run([&] { read_map(path, text, data[0]); });
    return 0;
}
