// Tile and detection maps, the buffered outputs of the main loop and the bad
// point-source masks: their formats, what they refuse, and how a run ends
// when they fail.

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "image_test_support.h"

#include <signal.h>
#include <sys/resource.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fwtest::capture_stdout;
using fwtest::read_file;
using fwtest::write_file;

std::string map_path(std::string const& name) { return FW_TEST_DATA "/maps/" + name; }

// What GetNumbers gives for a line.
struct Numbers {
    int tile;
    int detection;
    int n;
    bool operator==(Numbers const& o) const { return tile == o.tile && detection == o.detection && n == o.n; }
};

std::ostream& operator<<(std::ostream& os, Numbers const& v)
{
    return os << "{tile " << v.tile << ", detection " << v.detection << ", n " << v.n << "}";
}

Numbers numbers(MapFile& map, int line)
{
    Numbers v{-9, -9, -9};
    map.GetNumbers(line, &v.tile, &v.detection, &v.n);
    return v;
}

// The image numbers of a line through the three-argument form, into a list
// of n entries that start as -99.
std::vector<int> images(MapFile& map, int line, int n)
{
    std::vector<int> v(static_cast<std::size_t>(n), -99);
    map.GetImageNumbers(line, v.data(), n);
    return v;
}

class MapFilesTest : public image_test::LibraryState {
protected:
    // A map named path by the command line, of the given level, opened and read.
    std::unique_ptr<MapFile> read_map(std::string const& path, short level = 0)
    {
        SetArgs({"-detmap", path});
        auto map = std::make_unique<MapFile>(DetectionMapLabel, level);
        map->Parse();
        EXPECT_EQ(map->Open("r"), 0) << path;
        map->Read();
        return map;
    }
};

// ---- map files ----

TEST_F(MapFilesTest, TypeLineEndsTheHeaderInEveryForm)
{
    struct Case {
        char const* file;
        int type;
        int header_lines;
        int data_lines;
    };
    Case const cases[] = {
        {"tile_map.txt", MAP_TILE, 2, 3},                // "#Tile" after a comment
        {"detection_map.txt", MAP_DETECTION, 3, 4},      // "#Detection#..." after comments naming Tile
        {"tile_map_plain.txt", MAP_TILE, 1, 1},          // "Tile" without '#'
        {"detection_map_hashes.txt", MAP_DETECTION, 4, 1}, // "###Detection" after an empty line and a '#' line
        // Found in review: CR LF line ends made the type line unknown, and blank
        // lines at the end counted as data lines, which the run then failed
        // on after every fit.
        {"detection_map_crlf_blank_end.txt", MAP_DETECTION, 1, 2},
    };
    Verbose();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<MapFile> map;
        EXPECT_EQ(capture_stdout([&] { map = read_map(map_path(c.file)); }), "");
        EXPECT_EQ(map->map_type, c.type);
        EXPECT_EQ(map->header_lines, c.header_lines);
        EXPECT_EQ(map->NumberUsefulLines(), c.data_lines);
    }
}

TEST_F(MapFilesTest, MapWithoutTypeLineIsRefused)
{
    // "# Tile", "#tile", "#Tiles", "#Detection " and "Detections" name no
    // type; neither do an empty line and a line of '#' alone.
    std::string const path = map_path("not_a_map.txt");
    Verbose();
    std::unique_ptr<MapFile> map;
    EXPECT_EQ(capture_stdout([&] { map = read_map(path); }),
              "FLUXWRIGHT: unknown format of the map file  in " + path + "\n");
    EXPECT_EQ(map->map_type, MAP_UNKNOWN);
    EXPECT_EQ(map->header_lines, 9);
    EXPECT_EQ(map->NumberUsefulLines(), 0);
    EXPECT_EQ(object::Stat.I_status, 0);

    // Nothing can be read from it.
    int max = -1;
    Numbers v{};
    EXPECT_EQ(capture_stdout([&] {
                  map->FindMaxNImages(&max);
                  v = numbers(*map, 0);
              }),
              "FLUXWRIGHT: unknown map type  in " + path + "\n" + "FLUXWRIGHT: unknown map type  in " + path + "\n");
    EXPECT_EQ(max, 0);
    EXPECT_EQ(v, (Numbers{0, 0, 0}));

    fwtest::expect_run_end(0x59, "ERROR: FLUXWRIGHT: unknown format of the map file  in " + path,
                           [&] { read_map(path, 2); });
}

TEST_F(MapFilesTest, MapThatIsNotOpenReadsNothing)
{
    Verbose();
    MapFile unnamed(DetectionMapLabel, 0);
    EXPECT_EQ(capture_stdout([&] { unnamed.Read(); }), "");
    EXPECT_EQ(unnamed.map_type, MAP_UNKNOWN);
    EXPECT_EQ(unnamed.header_lines, 0);
    EXPECT_EQ(unnamed.NumberUsefulLines(), -1);

    std::string const path = map_path("tile_map.txt");
    SetArgs({"-detmap", path});
    MapFile closed(DetectionMapLabel, 0);
    closed.Parse();
    EXPECT_EQ(capture_stdout([&] { closed.Read(); }),
              "FLUXWRIGHT: trying to read file that isn't open  in " + path + "\n");
    EXPECT_EQ(closed.map_type, MAP_UNKNOWN);
    EXPECT_EQ(closed.header_lines, 0);
}

TEST_F(MapFilesTest, TileMapLines)
{
    auto map = read_map(map_path("tile_map.txt"));
    EXPECT_EQ(numbers(*map, 0), (Numbers{4, 0, 3}));
    EXPECT_EQ(images(*map, 0, 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(numbers(*map, 2), (Numbers{6, 0, 5}));
    EXPECT_EQ(images(*map, 2, 5), (std::vector<int>{8, 4, 1, 7, 3}));
    int max = -1;
    map->FindMaxNImages(&max); // counts 3, 7 and 5
    EXPECT_EQ(max, 7);
}

TEST_F(MapFilesTest, DetectionMapLines)
{
    auto map = read_map(map_path("detection_map.txt"));
    EXPECT_EQ(numbers(*map, 0), (Numbers{3, 17, 2})); // 17,3,2,5,9
    EXPECT_EQ(images(*map, 0, 2), (std::vector<int>{4, 8}));
    EXPECT_EQ(numbers(*map, 1), (Numbers{3, 18, 3})); // blanks after the commas
    EXPECT_EQ(images(*map, 1, 3), (std::vector<int>{8, 4, 9}));
    EXPECT_EQ(numbers(*map, 3), (Numbers{4, 21, 0})); // no images
    int max = -1;
    map->FindMaxNImages(&max);
    EXPECT_EQ(max, 3);
    EXPECT_EQ(object::Stat.I_status, 0);
}

TEST_F(MapFilesTest, LineWithMoreImagesThanAskedGivesTheFirst)
{
    std::string const path = map_path("detection_map.txt");
    auto map = read_map(path);
    Verbose();
    std::vector<int> got;
    EXPECT_EQ(capture_stdout([&] { got = images(*map, 1, 2); }),
              "FLUXWRIGHT: the actual number of images in the map is greater than expected, the number used = 2 in " +
                  path + "\n");
    EXPECT_EQ(got, (std::vector<int>{8, 4}));
    EXPECT_EQ(capture_stdout([&] { got = images(*map, 1, 3); }), "");
}

TEST_F(MapFilesTest, UnionAppendsOnlyNewImages)
{
    auto map = read_map(map_path("detection_map.txt"));
    std::vector<int> list = {4, 8, -99, -99, -99, -99, -99};
    int total = 2;
    map->GetImageNumbers(1, list.data(), 3, &total); // images 9, 5 and 10: only 10 is new
    EXPECT_EQ(total, 3);
    map->GetImageNumbers(2, list.data(), 2, &total); // 7 twice on one line: appended twice
    EXPECT_EQ(total, 5);
    EXPECT_EQ(list, (std::vector<int>{4, 8, 9, 6, 6, -99, -99}));
}

// A line of broken_lines.txt and how it is refused: by GetNumbers, and when
// three image numbers are asked of it (the line's own count is not read then).
struct BrokenLine {
    int line;
    char const* message;
    char const* images_message;
};

char const kNotEnough[] = "not enough numbers on the line in the map";
char const kLess[] = "the actual number of images in the map is less then what it is supposed to be";
char const kNoLine[] = "don't have so many lines in the file";

BrokenLine const kBrokenLines[] = {
    {0, kLess, kLess},           // 17,3,4,5,9: two image numbers of four
    {1, kLess, kLess},           // 17,3,3,100,200: long enough, but two of three
    {2, kNotEnough, kNotEnough}, // empty line
    {3, kNotEnough, kNotEnough}, // #
    {4, kNotEnough, kNotEnough}, // 17,3
    {5, kNotEnough, kLess},      // 17,3,-1
    {6, kNotEnough, kLess},      // 17,3,99999999999
    {7, kLess, kLess},           // 17,3,2000000000,1
    {8, kNotEnough, kNotEnough}, // x,y,z
    {9, kLess, kLess},           // 17,3,2,5,x
    {-1, kNoLine, kNoLine},      // would be the type line
    {10, kNoLine, kNoLine},      // beyond the last line
};

TEST_F(MapFilesTest, BrokenLinesAreRefused)
{
    std::string const path = map_path("broken_lines.txt");
    auto map = read_map(path);
    ASSERT_EQ(map->NumberUsefulLines(), 10);
    Verbose();
    for (BrokenLine const& c : kBrokenLines) {
        SCOPED_TRACE(c.line);
        auto said = [&](char const* message) { return "FLUXWRIGHT: " + std::string(message) + "  in " + path + "\n"; };
        Numbers v{};
        EXPECT_EQ(capture_stdout([&] { v = numbers(*map, c.line); }), said(c.message));
        EXPECT_EQ(v, (Numbers{0, 0, 0}));
        // The list is left as it was.
        std::vector<int> got;
        EXPECT_EQ(capture_stdout([&] { got = images(*map, c.line, 3); }), said(c.images_message));
        EXPECT_EQ(got, (std::vector<int>{-99, -99, -99}));
        int total = 0;
        EXPECT_EQ(capture_stdout([&] { map->GetImageNumbers(c.line, got.data(), 3, &total); }),
                  said(c.images_message));
        EXPECT_EQ(total, 0);
    }
    EXPECT_EQ(object::Stat.I_status, 0);
}

TEST_F(MapFilesTest, BrokenLineEndsTheRunOfAnEssentialMap)
{
    std::string const path = map_path("broken_lines.txt");
    for (BrokenLine const& c : kBrokenLines) {
        SCOPED_TRACE(c.line);
        std::string const out =
            fwtest::expect_run_end(0x5E, "ERROR: FLUXWRIGHT: " + std::string(c.message) + "  in " + path, [&] {
                auto map = read_map(path, 2);
                numbers(*map, c.line);
            });
        char const* group = c.message == std::string(kNoLine) ? "0x0044: TEXT_FILE_LINES" : "0x0020: MAP_FILES_IMAGE_HANDLES";
        EXPECT_NE(out.find(std::string("from Function ") + group + "\n"), std::string::npos) << out;
    }
}

TEST_F(MapFilesTest, BrokenLinesDoNotInflateTheLargestCount)
{
    // Counts of -1 and 99999999999 and 2000000000, and lines without a count:
    // no line counts more image numbers than it holds.
    auto map = read_map(map_path("broken_lines.txt"));
    int max = -1;
    map->FindMaxNImages(&max);
    EXPECT_EQ(max, 2);
    EXPECT_EQ(object::Stat.I_status, 0);
}

// ---- buffered outputs ----

std::string text_of(BufferFile const& out) { return out.Buffer ? std::string(out.Buffer.get()) : "<no buffer>"; }

TEST_F(MapFilesTest, BufferGrowsKeepingItsText)
{
    BufferFile out(OutDetectionMapLabel, 1, 0);
    EXPECT_EQ(out.BufferLength, 3000);
    EXPECT_EQ(out.UsedBufferLength, 0);
    std::string const a(2990, 'a');
    std::string const b(20, 'b');
    out.Append(a.c_str());
    EXPECT_EQ(out.BufferLength, 3000);
    out.Append(b.c_str());
    EXPECT_EQ(out.BufferLength, 6012);
    EXPECT_EQ(out.UsedBufferLength, 3012); // one NUL counted per text
    EXPECT_EQ(text_of(out), a + b);

    // Many growths keep every text in order.
    std::string want = a + b;
    for (int i = 0; i < 2000; ++i) {
        std::string const line = std::to_string(i) + ",1,100.500000,200.250000,4,2,3,7\n";
        out.Append(line.c_str());
        want += line;
    }
    EXPECT_EQ(text_of(out), want);
    EXPECT_GT(out.BufferLength, out.UsedBufferLength);

    BufferFile empty(OutDetectionMapLabel, 0);
    EXPECT_EQ(empty.BufferLength, 0);
    empty.Append("abc");
    EXPECT_EQ(empty.BufferLength, 3004);
    EXPECT_EQ(text_of(empty), "abc");
}

TEST_F(MapFilesTest, OutputDetectionMapIsWrittenAfterItsParameters)
{
    std::string const path = dir.file("out_detections.txt");
    SetArgs({"-odetmap", path});
    BufferFile out(OutDetectionMapLabel, 1, 0);
    out.Parse();
    ASSERT_EQ(out.Open("w"), 0);
    OutputList parameters;
    string tile_map = "tiles.txt";
    STRIN tile_entry(TileMapLabel);
    tile_entry.set_value(&tile_map);
    int edge = 3;
    INTEGER edge_entry(NEdgeLabel);
    edge_entry.set_value(&edge);
    parameters.Add(&tile_entry, TYPE_CODE_STRING);
    parameters.Add(&edge_entry, TYPE_CODE_INT);
    out.WriteParameterList(&parameters);
    out.Append("12,1,100.500000,200.250000,4,2,3,7\n");
    out.Append("13,2,10.000000,20.000000,4,1,5\n");
    char const header[] = "Detection#,BlendSize,DetectionX,DetectionY,Tile#,#Images,Image_indices\n";
    out.WriteBuffer(header);
    out.Close();
    EXPECT_EQ(read_file(path), std::string(" TileMapFilename = tiles.txt\n N_Edge = 3\n") + header +
                                   "12,1,100.500000,200.250000,4,2,3,7\n13,2,10.000000,20.000000,4,1,5\n");

    // A new text starts after the write.
    out.Append("14,1,1.000000,2.000000,4,1,1\n");
    EXPECT_EQ(text_of(out), "14,1,1.000000,2.000000,4,1,1\n");
    EXPECT_EQ(out.UsedBufferLength, 30);
}

TEST_F(MapFilesTest, NothingCollectedWritesOnlyTheHeader)
{
    // With the buffer of the program's outputs, and without any buffer.
    std::string const path = dir.file("out.txt");
    SetArgs({"-badmap", path});
    auto check = [&](BufferFile& out) {
        out.Parse();
        ASSERT_EQ(out.Open("w"), 0);
        out.WriteBuffer("Header\n");
        out.WriteBuffer(nullptr); // the bad-images map has no header
        out.Close();
        EXPECT_EQ(read_file(path), "Header\n");
    };
    BufferFile with_buffer(BadImagesMapLabel, 1, 0);
    check(with_buffer);
    BufferFile without_buffer(BadImagesMapLabel, 0);
    check(without_buffer);
}

TEST_F(MapFilesTest, UnnamedOutputCollectsAndWritesNothing)
{
    Verbose();
    BufferFile out(OutDetectionMapLabel, 1, 0);
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(out.Open("w"), STATUS_FILE_NOT_NAMED);
                  out.Append("12,1\n");
                  out.WriteBuffer("Header\n");
              }),
              "");
    EXPECT_EQ(text_of(out), "12,1\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(MapFilesTest, TextThatCannotBeHeldIsDroppedAndReported)
{
    BufferFile out(OutDetectionMapLabel, 1, 0);
    out.Append("kept\n");
    // A used length close to the largest buffer: the next text cannot fit.
    out.UsedBufferLength = INT_MAX - 5;
    Verbose();
    EXPECT_EQ(capture_stdout([&] { out.Append("0123456789"); }),
              "FLUXWRIGHT: memory allocation failed for BufferFile  in OutDetectionMapFilename\n");
    EXPECT_EQ(text_of(out), "kept\n");
    EXPECT_EQ(out.BufferLength, 3000);
    EXPECT_EQ(out.UsedBufferLength, INT_MAX - 5);
    EXPECT_EQ(object::Stat.I_status, 0);

    std::string const out_text = fwtest::expect_run_end(
        0x4F, "ERROR: FLUXWRIGHT: memory allocation failed for BufferFile  in OutDetectionMapFilename", [&] {
            BufferFile essential(OutDetectionMapLabel, 1, 2);
            essential.UsedBufferLength = INT_MAX;
            essential.Append("x");
        });
    EXPECT_NE(out_text.find("MALLOC_FAILED from Function 0x0000: MAIN_PROGRAM\n"), std::string::npos) << out_text;
}

TEST_F(MapFilesTest, LostOutputMapEndsTheRun)
{
    // A full device stays; a file cut short (a file-size limit plays the full
    // disk) is removed, as it could pass for a whole map. Found in review: it
    // stayed, ending in the middle of a line.
    std::string const cut = dir.file("out.map");
    for (std::string const& path : {std::string("/dev/full"), cut}) {
        SCOPED_TRACE(path);
        SetArgs({"-odetmap", path});
        fwtest::expect_run_end(0x58, "ERROR: FLUXWRIGHT: couldn't write file  in " + path, [&] {
            BufferFile out(OutDetectionMapLabel, 1, 0);
            out.Parse();
            if (out.Open("w") != 0)
                std::_Exit(202);
            for (int k = 0; k < 1000; ++k)
                out.Append("12,1,100.500000,200.250000,4,2,3,7\n");
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit const limit = {8192, 8192};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::_Exit(203);
            out.WriteBuffer("Header\n");
        });
    }
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    EXPECT_FALSE(std::filesystem::exists(cut));
}

// ---- bad point-source masks ----

class BadMaskTest : public MapFilesTest {
protected:
    void SetUp() override
    {
        MapFilesTest::SetUp();
        image_list_path = dir.file("images.txt");
        write_file(image_list_path, "a.fits\nb.fits\nc.fits\n");
        image_list = std::make_unique<File>(image_list_path.c_str(), 2);
        ASSERT_EQ(image_list->Open("r"), 0);
    }

    // Masks of the three images, with BadMask_List naming a list holding
    // `names` when it is given.
    std::unique_ptr<CharImage> masks(std::string const* names = nullptr)
    {
        if (names) {
            write_file(dir.file("mask_names.txt"), *names);
            SetArgs({"-badmask", dir.file("mask_names.txt")});
        }
        return std::make_unique<CharImage>(BadPointSourceMaskListLabel, *image_list);
    }

    std::string image_list_path;
    std::unique_ptr<File> image_list;
};

TEST_F(BadMaskTest, NoListNoMasks)
{
    Verbose();
    std::unique_ptr<CharImage> m;
    EXPECT_EQ(capture_stdout([&] {
                  m = masks();
                  EXPECT_FALSE(m->PrepareMask(0, 4, 3));
                  m->MarkBox(0, 0, 0, 2, 2);
                  m->Write(*image_list);
              }),
              "");
    EXPECT_EQ(m->HaveMasks(), 0);
    EXPECT_FALSE(m->Data);
    EXPECT_EQ(m->n_images, 3);
    // Nothing but the image list in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(BadMaskTest, MasksOfImagesThatTookPartAreWrittenAsBytes)
{
    std::string const names = dir.file("m1.fits") + "\n" + dir.file("m2.fits") + "\n" + dir.file("m3.fits") + "\n";
    auto m = masks(&names);
    ASSERT_EQ(m->HaveMasks(), 1);
    ASSERT_TRUE(m->PrepareMask(0, 4, 3));
    ASSERT_TRUE(m->PrepareMask(2, 5, 2)); // took part, nothing rejected
    m->MarkBox(0, -4, 1, 5, 5);           // reaches column 0 only, rows 1 and 2
    m->MarkBox(0, 1, 0, 2, 2);            // two overlapping boxes
    m->MarkBox(0, 2, 1, 2, 2);
    ASSERT_TRUE(m->PrepareMask(0, 9, 9)); // an existing mask keeps its size
    EXPECT_EQ(m->i_X[0], 4);
    EXPECT_EQ(m->i_Y[0], 3);
    m->MarkBox(1, 0, 0, 1, 1); // no mask made for image 1
    m->Write(*image_list);
    EXPECT_EQ(object::Stat.I_status, 0);

    std::string const first = dir.file("m1.fits");
    EXPECT_EQ(image_test::read_number_key(first, "BITPIX"), 8);
    EXPECT_EQ(image_test::read_number_key(first, "NAXIS"), 2);
    EXPECT_EQ(image_test::read_number_key(first, "NAXIS1"), 4);
    EXPECT_EQ(image_test::read_number_key(first, "NAXIS2"), 3);
    EXPECT_EQ(image_test::read_text_key(first, "FWRPROC"), "fluxwright");
    EXPECT_EQ(image_test::read_pixels(first, 12), (std::vector<double>{0, 1, 1, 0, //
                                                                         1, 1, 1, 1, //
                                                                         1, 0, 1, 1}));
    EXPECT_TRUE(image_test::fitsverify_accepts(first));

    std::string const third = dir.file("m3.fits");
    EXPECT_EQ(image_test::read_number_key(third, "NAXIS1"), 5);
    EXPECT_EQ(image_test::read_number_key(third, "NAXIS2"), 2);
    EXPECT_EQ(image_test::read_pixels(third, 10), std::vector<double>(10, 0.0));
    EXPECT_TRUE(image_test::fitsverify_accepts(third));

    EXPECT_FALSE(std::filesystem::exists(dir.file("m2.fits")));
}

TEST_F(BadMaskTest, FailuresEndTheRun)
{
    std::string const list = dir.file("mask_names.txt");
    // A name whose first 1024 characters name m1.fits of the directory.
    std::string cut = dir.path() + "/";
    while (cut.size() + 7 < 1024)
        cut += cut.size() + 8 < 1024 ? "./" : "/";
    cut += "m1.fits";
    std::string const long_name = cut + "-longer.fits";
    struct Case {
        char const* name;
        std::string names; // the list's text; none when empty
        std::function<void(CharImage&)> body;
        int status;
        std::string line; // the first line printed, without its newline
    };
    std::vector<Case> const cases = {
        {"negative image number", "m1.fits\n", [](CharImage& m) { m.PrepareMask(-1, 4, 3); }, 0x49,
         "ERROR: FLUXWRIGHT: image number is out of range "},
        {"image number beyond the list", "m1.fits\n", [](CharImage& m) { m.PrepareMask(3, 4, 3); }, 0x49,
         "ERROR: FLUXWRIGHT: image number is out of range "},
        {"empty image", "m1.fits\n", [](CharImage& m) { m.PrepareMask(0, 0, 3); }, 0x4F,
         "ERROR: FLUXWRIGHT: Memory allocation failed for BadPointSourceMask[global_image_number] "},
        {"list shorter than the highest mask", "m1.fits\n",
         [&](CharImage& m) {
             m.PrepareMask(2, 4, 3);
             m.Write(*image_list);
         },
         0x5E, "ERROR: FLUXWRIGHT: don't have so many lines in the file  in " + list},
        {"name too long", long_name + "\n",
         [&](CharImage& m) {
             m.PrepareMask(0, 4, 3);
             m.Write(*image_list);
         },
         0x49, "ERROR: FLUXWRIGHT: mask file name is too long  in " + list},
        {"mask file cannot be created", dir.file("no/such/dir/m1.fits") + "\n",
         [&](CharImage& m) {
             m.PrepareMask(0, 4, 3);
             m.Write(*image_list);
         },
         105, "ERROR: FLUXWRIGHT: couldn't open FITS file   in " + dir.file("no/such/dir/m1.fits")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::expect_run_end(c.status, c.line, [&] {
            auto m = masks(&c.names);
            c.body(*m);
        });
    }
    ASSERT_EQ(cut.size(), 1024u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("m1.fits")));

    // A list that is not there.
    std::string const missing = dir.file("missing.txt");
    SetArgs({"-badmask", missing});
    fwtest::expect_run_end(0x46, "ERROR: FLUXWRIGHT: couldn't open input file  " + missing + " in " + missing, [&] {
        CharImage m(BadPointSourceMaskListLabel, *image_list);
        m.PrepareMask(0, 4, 3);
        m.Write(*image_list);
    });
}

} // namespace
