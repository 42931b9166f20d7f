// Tile maps and detection maps: the type line, the data lines and the image
// numbers they list.

#include "fluxwright_classes.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Starts of the comma-separated fields of a line; empty fields are skipped,
// so "1,,2," holds two fields.
std::vector<char const*> split_fields(char const* line)
{
    std::vector<char const*> fields;
    for (char const* p = line; *p != '\0';) {
        if (*p == ',') {
            ++p;
            continue;
        }
        fields.push_back(p);
        p += std::strcspn(p, ",");
    }
    return fields;
}

// The leading integer of a field (blanks before it allowed; 0 when there is
// none), saturated instead of overflowing.
long long leading_integer(char const* field) { return std::strtoll(field, nullptr, 10); }

// True when a field begins, after blanks, with an integer.
bool holds_number(char const* field)
{
    char* end = nullptr;
    std::strtoll(field, &end, 10);
    return end != field;
}

// How many fields from `first` on hold numbers before the first that does not.
std::size_t numbers_from(std::vector<char const*> const& fields, std::size_t first)
{
    auto const begin = fields.begin() + static_cast<std::ptrdiff_t>(std::min(first, fields.size()));
    return static_cast<std::size_t>(std::find_if_not(begin, fields.end(), holds_number) - begin);
}

int to_int(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// The 0-based image number of a 1-based image field.
int image_number(char const* field) { return to_int(static_cast<long long>(to_int(leading_integer(field))) - 1); }

// The map type that a line names when it is the type line: its first
// '#'-separated field, leading '#' skipped, must be "Tile" or "Detection".
int type_named_by(char const* line)
{
    line += std::strspn(line, "#");
    std::string_view const field(line, std::strcspn(line, "#"));
    if (field == "Tile")
        return MAP_TILE;
    if (field == "Detection")
        return MAP_DETECTION;
    return MAP_UNKNOWN;
}

// True for a line of blanks only.
bool blank(char const* line) { return line[std::strspn(line, " \t\r\v\f")] == '\0'; }

} // namespace

MapFile::MapFile(char const** labels, short level)
    : object(labels, level), File(labels, level), map_type(MAP_UNKNOWN), header_lines(0), lines_(0),
      line_(FILE_LINE_BUFFER)
{
}

MapFile::~MapFile() = default;

void MapFile::report(char const* msg, int code) { Stat.PrintErrorMessage(this, msg, code); }

std::size_t MapFile::leading_fields() const
{
    switch (map_type) {
    case MAP_TILE: return 2;
    case MAP_DETECTION: return 3;
    default: return 0;
    }
}

void MapFile::Read()
{
    map_type = MAP_UNKNOWN;
    header_lines = 0;
    // Counting the lines notes where each starts: a data line is then read
    // without going through the lines before it.
    lines_ = 0;
    int const n = NumberLines(); // an unnamed map gives -1, one not open reports
    if (n < 0)
        return;
    lines_ = n;
    for (int k = 0; k < lines_; ++k) {
        ++header_lines;
        read_line_at(k);
        map_type = type_named_by(line_.data());
        if (map_type != MAP_UNKNOWN) {
            // Blank lines at the end, as editors leave them, are no data lines.
            while (lines_ > header_lines && (read_line_at(lines_ - 1), blank(line_.data())))
                --lines_;
            return;
        }
    }
    report("unknown format of the map file", STATUS_MAP_FORMAT);
}

void MapFile::read_line_at(int k)
{
    line_[0] = '\0';
    ReadLine(line_.data(), k + 1);
}

bool MapFile::data_fields(int i, std::vector<char const*>& fields)
{
    if (leading_fields() == 0) {
        report("unknown map type", STATUS_MAP_FORMAT);
        return false;
    }
    // A negative index would reach into the header.
    long long const k = static_cast<long long>(header_lines) + i;
    if (i < 0 || k >= lines_) {
        report("don't have so many lines in the file", STATUS_LINE_BEYOND_END);
        return false;
    }
    read_line_at(static_cast<int>(k));
    fields = split_fields(line_.data());
    return true;
}

bool MapFile::holds_numbers(std::vector<char const*> const& fields, long long n)
{
    std::size_t const f = leading_fields();
    if (numbers_from(fields, 0) < f || n < 0 || n > INT_MAX) {
        report("not enough numbers on the line in the map", STATUS_MAP_LINE);
        return false;
    }
    // Counting the numbers, not the characters: "1,2,100,200" cannot hold
    // three image numbers although it is long enough for them.
    if (numbers_from(fields, f) < static_cast<unsigned long long>(n)) {
        report("the actual number of images in the map is less then what it is supposed to be", STATUS_MAP_LINE);
        return false;
    }
    return true;
}

bool MapFile::image_count(std::vector<char const*> const& fields, int* count)
{
    std::size_t const f = leading_fields();
    long long const n = fields.size() < f ? -1 : leading_integer(fields[f - 1]);
    if (!holds_numbers(fields, n))
        return false;
    *count = static_cast<int>(n);
    return true;
}

bool MapFile::image_fields(int i, int n, std::vector<char const*>& fields)
{
    std::size_t const wanted = static_cast<std::size_t>(std::max(n, 0));
    if (!data_fields(i, fields) || !holds_numbers(fields, static_cast<long long>(wanted)))
        return false;
    std::size_t const f = leading_fields();
    if (fields.size() - f > wanted)
        Stat.PrintMessage(this, "the actual number of images in the map is greater than expected, the number used =",
                          static_cast<int>(wanted));
    fields.erase(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(f));
    fields.resize(wanted);
    return true;
}

void MapFile::FindMaxNImages(int* max_n_images)
{
    *max_n_images = 0;
    std::size_t const f = leading_fields();
    if (f == 0) {
        report("unknown map type", STATUS_MAP_FORMAT);
        return;
    }
    for (int k = header_lines; k < lines_; ++k) {
        read_line_at(k);
        std::vector<char const*> const fields = split_fields(line_.data());
        if (fields.size() < f)
            continue;
        long long const held = static_cast<long long>(fields.size() - f);
        int const n = static_cast<int>(std::min(leading_integer(fields[f - 1]), held));
        *max_n_images = std::max(*max_n_images, n);
    }
}

void MapFile::GetNumbers(int line, int* tile_number, int* detection_number, int* new_n_images)
{
    *tile_number = *detection_number = *new_n_images = 0;
    std::vector<char const*> fields;
    int count = 0;
    if (!data_fields(line, fields) || !image_count(fields, &count))
        return;
    bool const detection = map_type == MAP_DETECTION;
    *detection_number = detection ? to_int(leading_integer(fields[0])) : 0;
    *tile_number = to_int(leading_integer(fields[detection ? 1 : 0]));
    *new_n_images = count;
}

void MapFile::GetImageNumbers(int line, int* NewImageNumbers, int new_n_images)
{
    std::vector<char const*> fields;
    if (!image_fields(line, new_n_images, fields))
        return;
    for (std::size_t k = 0; k < fields.size(); ++k)
        NewImageNumbers[k] = image_number(fields[k]);
}

void MapFile::GetImageNumbers(int line, int* NewImageNumbers, int new_n_images, int* total_new_images)
{
    std::vector<char const*> fields;
    if (!image_fields(line, new_n_images, fields))
        return;
    int const before = std::max(*total_new_images, 0);
    int appended = 0;
    for (char const* field : fields) {
        int const number = image_number(field);
        if (didnthavebefore(NewImageNumbers, number, before))
            NewImageNumbers[before + appended++] = number;
    }
    *total_new_images = before + appended;
}

int MapFile::NumberUsefulLines()
{
    int const n = NumberLines();
    return (n < 0 ? n : lines_) - header_lines;
}
