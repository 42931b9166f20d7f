// The results of whole runs on fixed sample fields, pinned by a digest of the
// results table: any change of a fitted value, of a status, of the number of
// chi-squared evaluations (the nfunk column of -d) or of the layout changes
// it. A change meant to leave every result alone, such as a speed-up, must
// keep these digests; a change meant to alter results updates them and says
// why in its commit.

#include "field_generator.h"
#include "fw_test_helpers.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fieldkit::FieldOptions;

// FNV-1a of a text, 64 bits, as 16 hexadecimal digits.
std::string fnv1a(std::string const& text)
{
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// The table's lines less the one that carries the date and time of the run,
// and the number of data rows.
std::string table_without_date(std::string const& path, int* rows)
{
    std::ifstream in(path, std::ios::binary);
    std::string line, kept;
    *rows = 0;
    while (std::getline(in, line)) {
        if (line.rfind("\\char Date-Time = ", 0) == 0)
            continue;
        if (!line.empty() && line[0] != '\\' && line[0] != '|')
            ++*rows;
        kept += line + "\n";
    }
    return kept;
}

struct DigestCase {
    char const* name;
    FieldOptions field;
    std::vector<std::string> args; // after the sample namelist
    int rows;           // data rows of the table
    char const* digest; // of the table less its date line
};

FieldOptions small(int stars, int pairs, int images, int box)
{
    FieldOptions o;
    o.stars = stars;
    o.pairs = pairs;
    o.images = images;
    o.width = 150;
    o.height = 140;
    o.oversample = 10;
    o.fit_box = box;
    return o;
}

TEST(ResultsDigest, SampleFieldsGiveTheStoredResults)
{
    FieldOptions with_outlier = small(40, 8, 4, 7);
    with_outlier.outlier = fieldkit::Outlier::Cosmic;
    with_outlier.seed = 5;
    FieldOptions plain = small(30, 0, 1, 11);
    plain.sip = false;
    plain.psf = fieldkit::PsfKind::Gaussian;
    plain.seed = 9;
    DigestCase const cases[] = {
        {"isolated stars on three SIP images", small(40, 0, 3, 7), {"-d"}, 40, "9a8bbc87b457682a"},
        {"pairs, active deblending, background, outlier images", with_outlier,
         {"-d", "-max", "2", "-back", "1", "-chi_out", "3"}, 40, "0ffa098ba8d3a448"},
        {"one plain image, 11 x 11 boxes", plain, {"-d"}, 30, "e70c25e68f87281d"},
    };
    for (DigestCase const& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::TempDir dir;
        std::string error;
        ASSERT_TRUE(fieldkit::generate_field(c.field, dir.path(), &error)) << error;
        std::vector<std::string> args = {"-n", fieldkit::files::kNamelist, "-a", FW_SOURCE_DIR "/ancillary"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fwtest::expect_run_end(0, "", [&] { fwtest::exec_program(dir, args); });
        int rows = 0;
        std::string const table = table_without_date(dir.file(fieldkit::files::kResults), &rows);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(fnv1a(table), c.digest) << table;
    }
}

} // namespace
