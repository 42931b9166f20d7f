// The results of whole runs on fixed sample fields, pinned by a digest of the
// results table: any change of a fitted value, of a status, of the number of
// chi-squared evaluations (the nfunk column of -d) or of the layout changes
// it. A change meant to leave every result alone, such as a speed-up, must
// keep these digests; a change meant to alter results updates them and says
// why in its commit. A run repeated on the same inputs must write the same
// bytes to every output.

#include "field_generator.h"
#include "fw_test_helpers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

// Pairs among isolated stars, with cosmic rays on the last of four images.
FieldOptions pairs_with_outlier()
{
    FieldOptions o = small(40, 8, 4, 7);
    o.outlier = fieldkit::Outlier::Cosmic;
    o.seed = 5;
    return o;
}

std::vector<std::string> sample_run_args() { return {"-n", fieldkit::files::kNamelist, "-a", FW_SOURCE_DIR "/ancillary"}; }

TEST(ResultsDigest, SampleFieldsGiveTheStoredResults)
{
    FieldOptions const with_outlier = pairs_with_outlier();
    FieldOptions plain = small(30, 0, 1, 11);
    plain.sip = false;
    plain.psf = fieldkit::PsfKind::Gaussian;
    plain.seed = 9;
    DigestCase const cases[] = {
        {"isolated stars on three SIP images", small(40, 0, 3, 7), {"-d"}, 40, "bee65a17e8e076f0"},
        {"pairs, active deblending, background, outlier images", with_outlier,
         {"-d", "-max", "2", "-back", "1", "-chi_out", "3"}, 40, "ad5e21603bae02aa"},
        {"one plain image, 11 x 11 boxes", plain, {"-d"}, 30, "628cc02cb4f818b5"},
    };
    for (DigestCase const& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::TempDir dir;
        std::string error;
        ASSERT_TRUE(fieldkit::generate_field(c.field, dir.path(), &error)) << error;
        std::vector<std::string> args = sample_run_args();
        args.insert(args.end(), c.args.begin(), c.args.end());
        fwtest::expect_run_end(0, "", [&] { fwtest::exec_program(dir, args); });
        int rows = 0;
        std::string const table = table_without_date(dir.file(fieldkit::files::kResults), &rows);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(fnv1a(table), c.digest) << table;
    }
}

// The bytes of an output with the values that say when the run happened or
// how long it took blanked: in a text, the rest of every line that begins
// with one of their heads; in a FITS header, the values of the DATE and the
// processing-time cards. Everything else is kept as written.
std::string without_run_times(std::string const& name, std::string bytes)
{
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".fits") == 0) {
        std::size_t constexpr kCard = 80, kKeyword = 10; // the name and "= "
        for (std::size_t at = 0; at + kCard <= bytes.size() && bytes.compare(at, 8, "END     ") != 0;
             at += kCard)
            if (bytes.compare(at, kKeyword, "DATE    = ") == 0 || bytes.compare(at, kKeyword, "FWRRTIME= ") == 0)
                bytes.replace(at + kKeyword, kCard - kKeyword, kCard - kKeyword, ' ');
        return bytes;
    }
    static char const* const heads[] = {"\\char Date-Time = ", "Processing time: ", "Current date/time: "};
    std::istringstream in(bytes);
    std::string line, kept;
    while (std::getline(in, line)) {
        for (char const* head : heads)
            if (line.rfind(head, 0) == 0)
                line = head;
        kept += line + "\n";
    }
    return kept;
}

// Every file of the directory that is not among `inputs`, by name, less its
// run times (above), and the run's standard output; the files are removed.
std::map<std::string, std::string> take_outputs(fwtest::TempDir const& dir, std::set<std::string> const& inputs,
                                                std::string const& stdout_text)
{
    std::map<std::string, std::string> outputs = {{"standard output", without_run_times("", stdout_text)}};
    for (auto const& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string const name = entry.path().filename().string();
        if (inputs.count(name))
            continue;
        outputs[name] = without_run_times(name, fwtest::read_file(entry.path().string()));
        std::filesystem::remove(entry.path());
    }
    return outputs;
}

// Twice the same run, with every output file the program can write named and the
// paths that write them taken (blends, active deblending, a fitted
// background, outlier rejection, sky positions, debug output): the second
// run writes the same bytes as the first to every file and to standard
// output, apart from the dates and run times.
TEST(ResultsDigest, RepeatedRunWritesTheSameBytes)
{
    fwtest::TempDir dir;
    std::string error;
    ASSERT_TRUE(fieldkit::generate_field(pairs_with_outlier(), dir.path(), &error)) << error;
    dir.write("badmasks.lst", "bad_1.fits\nbad_2.fits\nbad_3.fits\nbad_4.fits\n");
    std::set<std::string> inputs;
    for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
        inputs.insert(entry.path().filename().string());
    std::vector<std::string> args = sample_run_args();
    args.insert(args.end(), {"-d", "-max", "2", "-back", "1", "-chi_out", "3", "-radec", "-odetmap", "detmap.out",
                             "-badmap", "bad.map", "-badmask", "badmasks.lst"});

    std::map<std::string, std::string> runs[2];
    for (auto& outputs : runs)
        outputs = take_outputs(dir, inputs, fwtest::expect_run_end(0, "", [&] { fwtest::exec_program(dir, args); }));
    std::set<std::string> names;
    for (auto const& [name, bytes] : runs[0])
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"bad.map", "bad_1.fits", "bad_2.fits", "bad_3.fits", "bad_4.fits",
                                            "detmap.out", "fluxwright.log", "qa.txt", fieldkit::files::kResults,
                                            "standard output"}));
    EXPECT_NE(runs[0]["bad.map"], "") << "no image was rejected: the outlier path was not taken";
    for (auto const& [name, bytes] : runs[0]) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(runs[1].count(name)) << "not written by the second run";
        std::string const& again = runs[1][name];
        auto const [first, second] = std::mismatch(bytes.begin(), bytes.end(), again.begin(), again.end());
        EXPECT_TRUE(first == bytes.end() && second == again.end())
            << "the second run wrote other bytes from byte " << (first - bytes.begin()) << ":\n"
            << std::string(first, first + std::min<std::ptrdiff_t>(80, bytes.end() - first)) << "\ninstead of\n"
            << std::string(second, second + std::min<std::ptrdiff_t>(80, again.end() - second));
    }
}

} // namespace
