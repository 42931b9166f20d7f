// The names of status_codes.h against the shipped message table, and every
// composite status code of the library and the program as the log names it.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"

namespace {

std::string const kTable = fwtest::kAncillaryDir + "/errorcodes.h";
std::string const kNames = FW_SOURCE_DIR "/libsrc/quarlib/status_codes.h";

enum class Section { Group, Kind };

struct Define {
    std::string name;
    long value;
    Section section;
};

// The defines of a message table in file order, read as the log writer reads
// them: after every word that begins with '#', a name and a hexadecimal value.
// The section is not known from the table itself and is left Kind.
std::vector<Define> table_defines(std::string const& path)
{
    std::istringstream words(fwtest::read_file(path));
    std::vector<Define> defines;
    for (std::string word, name, value; words >> word;)
        if (word[0] == '#' && words >> name >> value)
            defines.push_back({name, std::strtol(value.c_str(), nullptr, 16), Section::Kind});
    return defines;
}

// The constants of status_codes.h in file order. Those under the "function
// groups" heading are groups, those under any later heading kinds. Every
// line that defines an int constant must have the form
// "constexpr int NAME = 0x...;"; lines that do not are returned in `odd`.
std::vector<Define> header_constants(std::string const& path, std::vector<std::string>& odd)
{
    static std::regex const constant("constexpr int (\\w+) = (0x[0-9A-Fa-f]+);");
    std::istringstream lines(fwtest::read_file(path));
    std::vector<Define> constants;
    Section section = Section::Kind;
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("// ----") == 0)
            section = line.find("function groups") != std::string::npos ? Section::Group : Section::Kind;
        else if (std::regex_match(line, m, constant))
            constants.push_back({m[1], std::strtol(m[2].str().c_str(), nullptr, 16), section});
        else if (line.find("constexpr int ") == 0 && line.find('(') == std::string::npos)
            odd.push_back(line);
    }
    return constants;
}

TEST(StatusCodeNames, MirrorTheShippedMessageTable)
{
    std::vector<std::string> odd;
    std::vector<Define> const constants = header_constants(kNames, odd);
    std::vector<Define> const defines = table_defines(kTable);
    EXPECT_TRUE(odd.empty()) << "constants not of the form \"constexpr int NAME = 0x...;\": " << odd.front();
    ASSERT_GT(constants.size(), 40u);

    std::map<std::string, int> position; // a name's first define in the table
    for (int i = static_cast<int>(defines.size()) - 1; i >= 0; --i)
        position[defines[i].name] = i;
    std::map<std::string, Define const*> in_header;
    int last_group = -1;
    int first_kind = static_cast<int>(defines.size());
    std::map<long, std::string> seen[2];
    for (Define const& c : constants) {
        SCOPED_TRACE(c.name);
        in_header[c.name] = &c;
        ASSERT_EQ(position.count(c.name), 1u) << "not defined in errorcodes.h";
        int const at = position[c.name];
        EXPECT_EQ(defines[at].value, c.value);
        bool const group = c.section == Section::Group;
        if (group) {
            EXPECT_EQ(c.value & 0xFFFF, 0) << "a group has its number in bits 16 and up";
            last_group = std::max(last_group, at);
        } else {
            EXPECT_EQ(c.value >> 16, 0) << "a kind has no bits above the low 16";
            first_kind = std::min(first_kind, at);
        }
        auto const named = seen[group].emplace(c.value, c.name);
        EXPECT_TRUE(named.second) << "same value as " << named.first->second;
    }
    // The log writer names a kind only after it found the group: every group
    // comes before the first kind.
    EXPECT_LT(last_group, first_kind);
    // The table defines nothing that the code cannot name, and each name once.
    EXPECT_EQ(defines.size(), constants.size());
    for (Define const& d : defines)
        EXPECT_EQ(in_header.count(d.name), 1u) << d.name << " of errorcodes.h is not in status_codes.h";
}

// A status code, and the names that the log gives its group and its kind.
struct Composite {
    char const* expression;
    int status;
    char const* group;
    char const* kind;
};

#define DECODES(status, group, kind) Composite{#status, status, #group, #kind}

// Codes that carry a FITS-library status get one here (104, "could not open
// the named file"), as they do when they are reported.
Composite const kComposites[] = {
    DECODES(STATUS_NAMELIST_OPEN, NAMELIST, CANNOT_OPEN_FILE),
    DECODES(STATUS_NAMELIST_READ, NAMELIST, CANNOT_READ),
    DECODES(STATUS_USAGE, NAMELIST, USAGE_NO_ARGUMENTS),
    DECODES(STATUS_NAMELIST_MALLOC, NAMELIST, MALLOC_FAILED),
    DECODES(STATUS_MISSING_FILENAME, FILENAME_PARAMETER, MISSING_FILENAME),
    DECODES(STATUS_OUTPUT_CLASH, FILENAME_PARAMETER, OUTPUT_CLASH),
    DECODES(STATUS_FILE_NOT_NAMED, TEXT_FILE, NOT_FOUND),
    DECODES(STATUS_FILE_OPEN, TEXT_FILE, CANNOT_OPEN_FILE),
    DECODES(STATUS_FILE_NOT_OPEN, TEXT_FILE, READ_FILE_NOT_OPEN),
    DECODES(STATUS_LINE_NOT_OPEN, TEXT_FILE_LINES, READ_FILE_NOT_OPEN),
    DECODES(STATUS_LINE_BEYOND_END, TEXT_FILE_LINES, CANNOT_MATCH),

    DECODES(STATUS_ALLOCATE_ZERO, IMAGE_ALLOCATION, NOT_FOUND),
    DECODES(STATUS_ALLOCATE_MALLOC, IMAGE_ALLOCATION, MALLOC_FAILED),
    DECODES(STATUS_MEMORY_UNKNOWN_TYPE, IMAGE_BUFFER_COPY, UNKNOWN_DATA_TYPE),
    DECODES(STATUS_SETDATA_NO_PIXELS, PIXEL_COPY_PRF_RENDER, NO_PIXEL_MEMORY),
    DECODES(STATUS_SETDATA_UNKNOWN_TYPE, PIXEL_COPY_PRF_RENDER, UNKNOWN_DATA_TYPE),
    DECODES(STATUS_COPY_NO_PIXELS, PRF_MODEL_IMAGE_COPY, NO_PIXEL_MEMORY),
    DECODES(STATUS_COPY_MISSING_INPUT, PRF_MODEL_IMAGE_COPY, NOT_FOUND),
    DECODES(STATUS_COPY_TYPE_MISMATCH, PRF_MODEL_IMAGE_COPY, WRONG_TYPE_OR_MODE),
    DECODES(STATUS_COPY_MALLOC, PRF_MODEL_IMAGE_COPY, MALLOC_FAILED),
    DECODES(STATUS_CONVERT_NO_PIXELS, IMAGE_CONVERSION, NO_PIXEL_MEMORY),
    DECODES(STATUS_CONVERT_FRAME, IMAGE_CONVERSION, OUT_OF_RANGE),
    DECODES(STATUS_CONVERT_UNKNOWN_TYPE, IMAGE_CONVERSION, UNKNOWN_DATA_TYPE),
    DECODES(STATUS_CONVERT_MALLOC, IMAGE_CONVERSION, MALLOC_FAILED),
    DECODES(STATUS_FITS_NOT_NAMED, FITS_OPEN, NOT_FOUND),
    DECODES(STATUS_FITS_OPEN | FILE_NOT_OPENED, FITS_FILE_ACCESS, FITSIO_FILE_NOT_OPENED),
    DECODES(STATUS_FITS_IMAGE | FILE_NOT_OPENED, FITS_IMAGE_READ, FITSIO_FILE_NOT_OPENED),
    DECODES(STATUS_FITS_IMAGE_MALLOC, FITS_IMAGE_READ, MALLOC_FAILED),
    DECODES(STATUS_TOO_MANY_BAD_PIXELS, MAIN_PROGRAM, TOO_MANY_BAD_PIXELS),
    DECODES(STATUS_OVERLAY_NO_PIXELS, MASK_OVERLAY, NO_PIXEL_MEMORY),
    DECODES(STATUS_OVERLAY_NAME_TOO_LONG, MASK_OVERLAY, OUT_OF_RANGE),
    DECODES(STATUS_MASK_SIZE, DRIVER_INPUTS_MASKS, SIZE_MISMATCH),
    DECODES(STATUS_MASK_VALUE_NEGATIVE, RUN_PARAMETERS, OUT_OF_RANGE),
    DECODES(STATUS_MASK_VALUE_MISSING, RUN_PARAMETERS, NOT_FOUND),
    DECODES(STATUS_SIGMA_NO_PIXELS, SIGMA_MASK_OVERLAY, NO_PIXEL_MEMORY),
    DECODES(STATUS_SIGMA_UNKNOWN_TYPE, SIGMA_MASK_OVERLAY, UNKNOWN_DATA_TYPE),
    DECODES(STATUS_INTEGRATION_TIME, MAIN_PROGRAM, NOT_FOUND),
    DECODES(STATUS_FITS_UPDATE | FILE_NOT_OPENED, FITS_OUTPUT_UPDATE_KEY, FITSIO_FILE_NOT_OPENED),
    DECODES(STATUS_FITS_DATE | FILE_NOT_OPENED, FITS_OUTPUT_WRITE_DATE, FITSIO_FILE_NOT_OPENED),
    DECODES(STATUS_WRITE_GENERAL_NOT_OPEN, FITS_OUTPUT_STD_KEYWORDS, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_WRITE_PARAMETERS_NOT_OPEN, FITS_OUTPUT_PARAMETERS, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_WRITE_KEY_NOT_OPEN, FITS_OUTPUT_WRITE_KEY, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_UPDATE_KEY_NOT_OPEN, FITS_OUTPUT_UPDATE, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_WRITE_IMAGE_NOT_OPEN, FITS_OUTPUT_WRITE_DATA, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_WRITE_IMAGE_NO_PIXELS, FITS_OUTPUT_WRITE_DATA, NO_PIXEL_MEMORY),
    DECODES(STATUS_COPY_HEADER_NOT_OPEN, FITS_OUTPUT_COPY_HEADER, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_COPY_HEADER_SOURCE_NOT_OPEN, FITS_OUTPUT_COPY_HEADER, READ_FILE_NOT_OPEN),

    DECODES(STATUS_TABLE_OPEN, TABLE_INPUT_OPEN, CANNOT_OPEN_FILE),
    DECODES(STATUS_TABLE_READ_MODE, TABLE_INPUT_OPEN, WRONG_TYPE_OR_MODE),
    DECODES(STATUS_TABLE_INFO, TABLE_INPUT_INFO, CANNOT_READ),
    DECODES(STATUS_TABLE_CLOSE, TABLE_INPUT_INFO, CANNOT_CLOSE_FILE),
    DECODES(STATUS_TABLE_LIST_MALLOC, TABLE_COLUMN_CONSTRUCT, MALLOC_FAILED),
    DECODES(STATUS_TABLE_LIST_LABELS, TABLE_COLUMN_CONSTRUCT, CANNOT_MATCH),
    DECODES(STATUS_TABLE_READ_NOT_OPEN, TABLE_COLUMN_READ, READ_FILE_NOT_OPEN),
    DECODES(STATUS_TABLE_READ_COLUMN, TABLE_COLUMN_READ, NOT_FOUND),
    DECODES(STATUS_TABLE_READ_RANGE, TABLE_COLUMN_READ, OUT_OF_RANGE),
    DECODES(STATUS_TABLE_READ_TYPE, TABLE_COLUMN_READ, WRONG_TYPE_OR_MODE),
    DECODES(STATUS_TABLE_COLUMNS_NOT_OPEN, TABLE_COLUMN_DATA, READ_FILE_NOT_OPEN),
    DECODES(STATUS_TABLE_COLUMN_MISSING, TABLE_COLUMN_DATA, NOT_FOUND),
    DECODES(STATUS_TABLE_COLUMN_MALLOC, TABLE_COLUMN_DATA, MALLOC_FAILED),
    DECODES(STATUS_TABLE_OUT_MALLOC, TABLE_OUTPUT, MALLOC_FAILED),
    DECODES(STATUS_TABLE_OUT_LABELS, TABLE_OUTPUT, CANNOT_MATCH),
    DECODES(STATUS_TABLE_OUT_TYPE, TABLE_OUTPUT, UNKNOWN_DATA_TYPE),
    DECODES(STATUS_TABLE_OUT_RANGE, TABLE_OUTPUT, OUT_OF_RANGE),
    DECODES(STATUS_TABLE_GENERAL_NOT_OPEN, TABLE_OUTPUT_GENERAL, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_TABLE_PARAMS_NOT_OPEN, TABLE_OUTPUT_PARAMETERS, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_TABLE_DATA_NOT_OPEN, TABLE_OUTPUT_COLUMNS, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_TABLE_CELL_RANGE, TABLE_OUTPUT_COLUMNS, OUT_OF_RANGE),
    DECODES(STATUS_TABLE_CELL_TYPE, TABLE_OUTPUT_COLUMNS, WRONG_TYPE_OR_MODE),
    DECODES(STATUS_TABLE_KEY_NOT_OPEN, TABLE_OUTPUT_KEYWORD, WRITE_FILE_NOT_OPEN),
    DECODES(STATUS_TABLE_KEY_TYPE, TABLE_OUTPUT_KEYWORD, UNKNOWN_DATA_TYPE),
    DECODES(STATUS_TABLE_KEY_READ_NOT_OPEN, TABLE_INPUT_KEYWORDS, READ_FILE_NOT_OPEN),
    DECODES(STATUS_TABLE_KEY_MISSING, TABLE_INPUT_KEYWORDS, CANNOT_READ),

    DECODES(STATUS_TRANSFORM_MALLOC, TWO_PLANE_TRANSFORMATION, MALLOC_FAILED),
    DECODES(STATUS_TRANSFORM_NO_FIF_NAME, TWO_PLANE_TRANSFORMATION, NOT_FOUND),
    DECODES(STATUS_TRANSFORM_HEADER, TWO_PLANE_TRANSFORMATION, CANNOT_READ),
    DECODES(STATUS_TRANSFORM_INDEX, TWO_PLANE_TRANSFORMATION, OUT_OF_RANGE),
    DECODES(STATUS_TRANSFORM_PROJECTION, TWO_PLANE_TRANSFORMATION, NOT_IMPLEMENTED),
    DECODES(STATUS_ZERO_PIXEL_SIZE, DRIVER_HANDLES_DERIVATIVES, ZERO_PIXEL_SIZE),

    DECODES(STATUS_RUN_PARAMETER_MISSING, RUN_PARAMETERS, NOT_FOUND),
    DECODES(STATUS_RUN_PARAMETER_NOT_POSITIVE, RUN_PARAMETERS, NOT_POSITIVE),
    DECODES(STATUS_RUN_PARAMETER_RANGE, RUN_PARAMETERS, OUT_OF_RANGE),
    DECODES(STATUS_RUN_PARAMETER_UNKNOWN, RUN_PARAMETERS, UNKNOWN_MODE),

    DECODES(STATUS_MAP_FORMAT, MAP_FILES_IMAGE_HANDLES, UNKNOWN_FILE_FORMAT),
    DECODES(STATUS_MAP_LINE, MAP_FILES_IMAGE_HANDLES, CANNOT_MATCH),
    DECODES(STATUS_BUFFER_MALLOC, MAIN_PROGRAM, MALLOC_FAILED),
    DECODES(STATUS_BAD_MASK_MALLOC, DRIVER_INPUTS_MASKS, MALLOC_FAILED),
    DECODES(STATUS_BAD_MASK_RANGE, DRIVER_INPUTS_MASKS, OUT_OF_RANGE),

    DECODES(STATUS_HANDLE_MALLOC, DRIVER_HANDLES_DERIVATIVES, MALLOC_FAILED),
    DECODES(STATUS_HANDLE_LIST_MALLOC, MAP_FILES_IMAGE_HANDLES, MALLOC_FAILED),
    DECODES(STATUS_HANDLE_NO_MAP_LINE, MAP_FILES_IMAGE_HANDLES, CANNOT_MATCH),
    DECODES(STATUS_HANDLE_IMAGE_NUMBER, DRIVER_HANDLES_DERIVATIVES, CANNOT_MATCH),
    DECODES(STATUS_HANDLE_INDEX, PRF_MODEL_IMAGE_COPY, OUT_OF_RANGE),
    DECODES(STATUS_HANDLE_MISSING_IMAGE, PRF_MODEL_IMAGE_COPY, NOT_FOUND),

    DECODES(STATUS_DETECTION_INPUT, DRIVER_INPUTS_MASKS, NOT_FOUND),
    DECODES(STATUS_USER_LIST_MALLOC, DRIVER_INPUTS_MASKS, MALLOC_FAILED),
    DECODES(STATUS_RESULTS_MALLOC, MAIN_PROGRAM, MALLOC_FAILED),
};

#undef DECODES

// What the log writer makes of a run that ends with status: the names on its
// status line, what it printed, and the status afterwards.
struct Logged {
    std::string kind, group;
    std::string printed;
    int status_after;
};

Logged write_closing_block(int status, fwtest::TempDir const& dir)
{
    fwtest::reset_globals();
    std::string const path = dir.file("run.log");
    fwtest::Args args{"-log", path, "-a", fwtest::kAncillaryDir};
    args.install();
    Logged logged;
    {
        LogOutput log(fwtest::LogLabels, fwtest::AncillaryLabels);
        logged.printed = fwtest::capture_stdout([&] {
            log.Parse();
            log.OPEN();
            object::Stat.I_status = status;
            log.WriteGeneral();
        });
    }
    logged.status_after = object::Stat.I_status;
    fwtest::reset_globals();
    static std::regex const names("\n([^\n]*) from Function 0x[0-9a-f]{4}: ([^\n]*)\n");
    std::string const text = fwtest::read_file(path);
    std::smatch m;
    if (std::regex_search(text, m, names)) {
        logged.kind = m[1];
        logged.group = m[2];
    }
    return logged;
}

class CompositeCodes : public fwtest::LibraryTest {
protected:
    fwtest::TempDir dir;
};

TEST_F(CompositeCodes, DecodeThroughTheLogToTheirNames)
{
    for (Composite const& c : kComposites) {
        SCOPED_TRACE(c.expression);
        Logged const logged = write_closing_block(c.status, dir);
        EXPECT_EQ(logged.group, c.group);
        EXPECT_EQ(logged.kind, c.kind);
        EXPECT_EQ(logged.printed, "");
        EXPECT_EQ(logged.status_after, c.status);
    }
}

} // namespace
