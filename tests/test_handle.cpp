// Image handles: lists from the image list and the maps, the reuse and
// borrowing of loaded images, image selection for a fit, the marks of
// rejected sources; and the preparation of one input image (Read_Input).

#include "fluxwright_classes.h"
#include "fw_test_helpers.h"
#include "image_test_support.h"
#include "photometry_fixture.h"
#include "run_globals.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using fwtest::capture_stdout;
using fwtest::write_file;

double const kNaN = std::numeric_limits<double>::quiet_NaN();

// A test image of width x height float pixels.
struct TestImage {
    int width = 12;
    int height = 10;
    std::vector<double> pixels; // empty: every pixel `value`
    double value = 0.0;
};

void write_image(std::string const& path, TestImage const& image)
{
    std::vector<double> pixels = image.pixels;
    if (pixels.empty())
        pixels.assign(static_cast<std::size_t>(image.width) * image.height, image.value);
    image_test::write_fits(path, -32, {image.width, image.height}, pixels);
}

// The lists and masks that ReadData needs, as the driver holds them.
class HandleTest : public image_test::LibraryState {
protected:
    void SetUp() override
    {
        image_test::LibraryState::SetUp();
        MAX_N_Images = 30;
        N_Images = 0;
        pmask = std::make_unique<InputMask>(PMaskLabel, PMaskValueLabel, 0); // not named: holds no pixels
        sigma_list = std::make_unique<File>(SigmaLabel, 0);                  // not named: unit uncertainties
    }
    void TearDown() override
    {
        if (chain_)
            chain_->DeleteAll();
        saved_.restore();
        image_test::LibraryState::TearDown();
    }

    std::string image_path(int k) const { return dir.file("image" + std::to_string(k) + ".fits"); }

    // Writes an image list of the given images (image k of every pixel k
    // unless the test image says otherwise) and opens it.
    void make_images(std::vector<TestImage> images)
    {
        std::string list;
        for (std::size_t k = 0; k < images.size(); ++k) {
            if (images[k].pixels.empty() && images[k].value == 0.0)
                images[k].value = static_cast<double>(k);
            write_image(image_path(static_cast<int>(k)), images[k]);
            list += image_path(static_cast<int>(k)) + "\n";
        }
        write_file(dir.file("images.txt"), list);
        image_list = std::make_unique<File>(dir.file("images.txt").c_str(), 2);
        ASSERT_EQ(image_list->Open("r"), 0);
    }
    void make_images(int n) { make_images(std::vector<TestImage>(static_cast<std::size_t>(n))); }

    // A map of the kind ("Detection" or "Tile") with these data lines, named
    // on the command line as the driver's map of that kind, opened and read.
    std::unique_ptr<MapFile> map(char const* kind, std::vector<std::string> const& lines)
    {
        std::string text = std::string("# a test map\n#") + kind + "\n";
        for (std::string const& line : lines)
            text += line + "\n";
        std::string const path = dir.file(std::string(kind) + std::to_string(++maps_) + ".txt");
        write_file(path, text);
        bool const tile = std::string(kind) == "Tile";
        SetArgs({tile ? "-tmap" : "-detmap", path});
        auto m = std::make_unique<MapFile>(tile ? TileMapLabel : DetectionMapLabel, 2);
        m->Parse();
        EXPECT_EQ(m->Open("r"), 0);
        m->Read();
        SetArgs({});
        return m;
    }

    void read_data(Handle& h)
    {
        h.ReadData(*image_list, *sigma_list, *pmask, MaskListLabel, MaskValueLabel, NumberMaskLabel);
    }
    // Lists and loads every image of the image list.
    void load_all(Handle& h)
    {
        h.ReadMap(*image_list);
        read_data(h);
    }

    // The list of a handle: image numbers, slots, states.
    static std::vector<int> numbers(Handle const& h) { return list(h.ImageNumbers.get(), h.n_images); }
    static std::vector<int> slots(Handle const& h) { return list(h.ImageIndex.get(), h.n_images); }
    static std::vector<int> states(Handle const& h) { return list(h.state.get(), h.n_images); }
    static std::vector<int> list(int const* a, int n)
    {
        return n > 0 ? std::vector<int>(a, a + n) : std::vector<int>();
    }
    static FitsImage* image_of(Handle const& h, int position) { return h.InputImages[h.ImageIndex[position]]; }
    static FitsImage* sigma_of(Handle const& h, int position) { return h.InputSigmas[h.ImageIndex[position]]; }
    // Which image a loaded slot holds: its pixels are its image number.
    static double loaded_number(Handle const& h, int position) { return image_of(h, position)->fData[0]; }

    // Appends to the chain a source of detection `id`, tile 4, at FIF
    // position (x, y).
    PointSource* source(double x, double y, int id = 12)
    {
        auto* s = new PointSource();
        s->Initialize(x, y);
        s->detection_id = id;
        s->tile_number = 4;
        PointSource** end = &chain_;
        while (*end)
            end = &(*end)->next;
        *end = s;
        return s;
    }

    std::unique_ptr<File> image_list;
    std::unique_ptr<File> sigma_list;
    std::unique_ptr<InputMask> pmask;
    PointSource* chain_ = nullptr; // the detection's sources, freed with the test

private:
    fwtest::RunGlobals saved_;
    int maps_ = 0;
};

// ---- lists and their images ----

TEST_F(HandleTest, NewListKeepsSharedImagesInTheirSlotsAndTakesTheSmallestFreeSlots)
{
    make_images(13);
    auto m = map("Detection", {"1,1,3,5,9,10", "2,1,2,9,13"});
    Handle h(3);
    h.ReadMap(*m, 0, 1);
    read_data(h);
    EXPECT_EQ(numbers(h), (std::vector<int>{4, 8, 9}));
    EXPECT_EQ(slots(h), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(states(h), (std::vector<int>{IMAGE_OWNED, IMAGE_OWNED, IMAGE_OWNED}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(loaded_number(h, i), h.ImageNumbers[i]);
    FitsImage* const eight = image_of(h, 1);

    h.ReadMap(*m, 1, 2);
    EXPECT_EQ(numbers(h), (std::vector<int>{8, 12}));
    EXPECT_EQ(slots(h), (std::vector<int>{1, 0}));
    EXPECT_EQ(states(h), (std::vector<int>{IMAGE_OWNED, IMAGE_TO_READ}));
    EXPECT_EQ(image_of(h, 0), eight);
    // Images 4 and 9 were freed (the sanitizer build sees any leak).
    EXPECT_EQ(h.InputImages[0], nullptr);
    EXPECT_EQ(h.InputImages[2], nullptr);
    EXPECT_EQ(h.detection_number, 2);
    EXPECT_EQ(h.tile_number, 1);

    read_data(h);
    EXPECT_EQ(states(h), (std::vector<int>{IMAGE_OWNED, IMAGE_OWNED}));
    EXPECT_EQ(image_of(h, 0), eight);
    EXPECT_EQ(loaded_number(h, 1), 12.0);
}

TEST_F(HandleTest, BorrowedImagesAreNeitherKeptNorFreed)
{
    make_images(10);
    auto tiles = map("Tile", {"1,1,9"});
    auto detections = map("Detection", {"1,1,2,5,9", "2,1,1,9"});
    Handle tile(1);
    tile.ReadMap(*tiles, 0, 0);
    read_data(tile);
    FitsImage* const eight = image_of(tile, 0);

    Handle d(2);
    d.ReadMap(*detections, 0, 1);
    d.SelectiveCopy(tile, 0);
    EXPECT_EQ(states(d), (std::vector<int>{IMAGE_TO_READ, IMAGE_BORROWED}));
    EXPECT_EQ(image_of(d, 1), eight);
    EXPECT_EQ(sigma_of(d, 1), sigma_of(tile, 0));
    read_data(d); // reads only image 4
    EXPECT_EQ(states(d), (std::vector<int>{IMAGE_OWNED, IMAGE_BORROWED}));
    EXPECT_EQ(loaded_number(d, 0), 4.0);

    d.ReadMap(*detections, 1, 2);
    EXPECT_EQ(numbers(d), (std::vector<int>{8}));
    EXPECT_EQ(states(d), (std::vector<int>{IMAGE_TO_READ}));
    EXPECT_EQ(image_of(d, 0), nullptr);
    EXPECT_EQ(loaded_number(tile, 0), 8.0); // still the tile's, alive
    d.SelectiveCopy(tile, 1);
    EXPECT_EQ(states(d), (std::vector<int>{IMAGE_BORROWED}));
    EXPECT_EQ(image_of(d, 0), eight);
}

TEST_F(HandleTest, WholeListHandleLendsEveryImage)
{
    make_images(4);
    Handle all;
    all.ReadMap(*image_list);
    EXPECT_EQ(all.tile_number, 1);
    EXPECT_EQ(all.detection_number, 0);
    EXPECT_EQ(numbers(all), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(slots(all), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(states(all), (std::vector<int>(4, IMAGE_TO_READ)));
    read_data(all);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(loaded_number(all, i), i);

    auto detections = map("Detection", {"6,2,2,4,2"});
    Handle d(MAX_N_Images);
    d.ReadMap(*detections, 0, 6);
    d.SelectiveCopy(all, 1);
    EXPECT_EQ(states(d), (std::vector<int>{IMAGE_BORROWED, IMAGE_BORROWED}));
    EXPECT_EQ(image_of(d, 0), image_of(all, 3));
    EXPECT_EQ(image_of(d, 1), image_of(all, 1));
}

TEST_F(HandleTest, MapLineIsFoundWhereverItIs)
{
    auto detections = map("Detection", {"7,2,1,1", "3,4,2,2,3", "5,6,1,4"});
    auto tiles = map("Tile", {"1,1,1", "3,2,3,4", "2,1,2"});
    struct Case {
        char const* name;
        MapFile* map;
        int line, id;
        std::vector<int> images;
        int tile, detection;
    } const cases[] = {
        {"detection on its line", detections.get(), 1, 3, {1, 2}, 4, 3},
        {"detection on another line", detections.get(), 0, 5, {3}, 6, 5},
        {"line beyond the map", detections.get(), 40, 3, {1, 2}, 4, 3},
        {"tile on its line", tiles.get(), 0, 17, {0}, 1, 17},
        {"tile on another line", tiles.get(), 1, 17, {1}, 2, 17},
    };
    Handle h(1);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        h.ReadMap(*c.map, c.line, c.id);
        EXPECT_EQ(numbers(h), c.images);
        EXPECT_EQ(h.tile_number, c.tile);
        EXPECT_EQ(h.detection_number, c.detection);
    }
    fwtest::expect_run_end(0x5E,
                           "ERROR: FLUXWRIGHT: cannot match det_id from the detection list with the map,det_id=99 ",
                           [&] { h.ReadMap(*detections, 0, 99); });
    fwtest::expect_run_end(
        0x5E, "ERROR: FLUXWRIGHT: cannot match tile_number from the detection list with the map,tile_number=7 ",
        [&] { h.ReadMap(*tiles, 6, 0); });
}

TEST_F(HandleTest, BlendsAndUserSourcesTakeTheUnionOfTheirLines)
{
    make_images(12);
    auto detections = map("Detection", {"1,1,2,6,10", "2,3,2,10,12", "3,5,4,7,7,8,7", "9,7,1,1"});
    Handle h(1); // every list below is longer: the handle grows
    struct Case {
        char const* name;
        std::function<void()> read;
        std::vector<int> images;
        int tile;
    } const cases[] = {
        {"blend of two lines", [&] { h.ReadMap(*detections, 0, 2, 1); }, {5, 9, 11}, 1},
        // Found in review: the lines after the first were taken as they came,
        // those of other detections in a map in another order than the table.
        {"blend whose members' lines are apart",
         [&] {
             long long const members[] = {1, 3};
             h.ReadMap(*detections, 0, 2, 1, members);
         },
         {5, 9, 6, 7},
         1},
        {"blend whose members' lines come in another order",
         [&] {
             long long const members[] = {3, 1, 2};
             h.ReadMap(*detections, 2, 3, 3, members);
         },
         {6, 7, 5, 9, 11},
         5},
        {"a line naming an image again", [&] { h.ReadMap(*detections, 2, 1, 3); }, {6, 7}, 5},
        {"a single line naming an image again", [&] { h.ReadMap(*detections, 2, 3); }, {6, 7}, 5},
        {"user source and its neighbours",
         [&] {
             long det[] = {2, 0, 1};
             h.ReadMap(*detections, det, 3);
         },
         {6, 7, 5, 9, 11},
         5},
        {"user source whose line is elsewhere",
         [&] {
             long det[] = {8};
             h.ReadMap(*detections, det, 1);
         },
         {0},
         7},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        c.read();
        EXPECT_EQ(numbers(h), c.images);
        EXPECT_EQ(h.tile_number, c.tile);
        read_data(h);
        for (int i = 0; i < h.n_images; ++i)
            EXPECT_EQ(loaded_number(h, i), c.images[i]);
    }
    long missing[] = {0, 6};
    fwtest::expect_run_end(0x5E,
                           "ERROR: FLUXWRIGHT: cannot match det_id from the detection list with the map,det_id=7 ",
                           [&] { h.ReadMap(*detections, missing, 2); });
    long long const missing_member[] = {1, 4};
    fwtest::expect_run_end(0x5E,
                           "ERROR: FLUXWRIGHT: cannot match det_id from the detection list with the map,det_id=4 ",
                           [&] { h.ReadMap(*detections, 0, 2, 1, missing_member); });
}

TEST_F(HandleTest, NextTileTellsAndTakesAChangedTile)
{
    Handle h;
    h.tile_number = 3;
    int tile = 3;
    EXPECT_EQ(h.NextTile(&tile), 0);
    EXPECT_EQ(tile, 3);
    h.tile_number = 7;
    EXPECT_EQ(h.NextTile(&tile), 4);
    EXPECT_EQ(tile, 7);
    h.tile_number = 2;
    EXPECT_EQ(h.NextTile(&tile), -5);
    EXPECT_EQ(tile, 2);
}

TEST_F(HandleTest, ImageMissingFromTheLenderIsReadOrEndsTheRun)
{
    make_images(6);
    auto tiles = map("Tile", {"1,2,1,2"});
    auto detections = map("Detection", {"1,1,2,2,6"});
    Handle tile(2);
    tile.ReadMap(*tiles, 0, 0);
    read_data(tile);
    EXPECT_EQ(tile.HaveImage(1), 1);
    EXPECT_EQ(tile.HaveImage(5), -1);

    Handle d(2);
    d.ReadMap(*detections, 0, 1);
    d.SelectiveCopy(tile, 0);
    EXPECT_EQ(states(d), (std::vector<int>{IMAGE_BORROWED, IMAGE_TO_READ}));
    EXPECT_EQ(image_of(d, 1), nullptr);
    read_data(d);
    EXPECT_EQ(loaded_number(d, 1), 5.0);

    Handle need_all(2);
    need_all.ReadMap(*detections, 0, 1);
    fwtest::expect_run_end(0x40, "ERROR: FLUXWRIGHT: the big handle doesn't have the needed image ",
                           [&] { need_all.SelectiveCopy(tile, 1); });
    std::string const beyond = "ERROR: FLUXWRIGHT: the image index is greater than the number of images ";
    fwtest::expect_run_end(0x49, beyond, [&] { need_all.CopyImage(tile, 2, 0); });
    fwtest::expect_run_end(0x49, beyond, [&] { need_all.CopyImage(tile, 0, 2); });
}

TEST_F(HandleTest, ImageNumbersMustNameImageListLines)
{
    make_images(10);
    auto detections = map("Detection", {"1,1,1,10", "2,1,1,11", "3,1,2,4,0", "4,1,1,x"});
    Handle h(1);
    h.ReadMap(*detections, 0, 1);
    read_data(h);
    EXPECT_EQ(loaded_number(h, 0), 9.0);
    h.ReadMap(*detections, 1, 2);
    // The message names the image number and the detection the map gives
    // it for (issue 27: it named neither).
    std::string const not_enough = "ERROR: FLUXWRIGHT: not enough images in image list for image ";
    fwtest::expect_run_end(0x5E, not_enough + "11 on the map line of detection 2: the list has 10 lines",
                           [&] { read_data(h); });
    // Image number 0 would be read as line 1 and index masks with -1.
    fwtest::expect_run_end(0x5E, not_enough + "0 on the map line of detection 3",
                           [&] { h.ReadMap(*detections, 2, 3); });
    // A field that is no number is refused by the map itself.
    fwtest::expect_run_end(0x5E,
                           "ERROR: FLUXWRIGHT: the actual number of images in the map is less then what it is "
                           "supposed to be  in " +
                               dir.file("Detection1.txt"),
                           [&] { h.ReadMap(*detections, 3, 4); });
}

TEST_F(HandleTest, ReadDataTakesUncertaintiesAndPerImageMasks)
{
    make_images(2);
    std::string sigmas, masks;
    for (int k = 0; k < 2; ++k) {
        TestImage s;
        s.pixels.assign(120, 0.5 + k);
        s.pixels[7] = kNaN;
        write_image(dir.file("sigma" + std::to_string(k) + ".fits"), s);
        sigmas += dir.file("sigma" + std::to_string(k) + ".fits") + "\n";
        std::vector<double> bits(120, 0.0);
        bits[3 + k] = 2.0;
        image_test::write_fits(dir.file("mask" + std::to_string(k) + ".fits"), 16, {12, 10}, bits);
        masks += dir.file("mask" + std::to_string(k) + ".fits") + "\n";
    }
    write_file(dir.file("sigmas.txt"), sigmas);
    write_file(dir.file("masks.txt"), masks);
    sigma_list = std::make_unique<File>(dir.file("sigmas.txt").c_str(), 0);
    ASSERT_EQ(sigma_list->Open("r"), 0);
    SetArgs({"-nmask", "1", "-m1", dir.file("masks.txt"), "-mv1", "2"});

    Handle h;
    load_all(h);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        FitsImage* sigma = sigma_of(h, k);
        EXPECT_EQ(sigma->fData[0], 0.5f + k);
        EXPECT_EQ(sigma->fData[7], -1.0f);     // blank uncertainty
        EXPECT_EQ(sigma->fData[3 + k], -1.0f); // the image's own mask
        EXPECT_EQ(sigma->fData[4 - k], 0.5f + k);
    }
}

// ---- selection for a fit ----

// A field of the photometry fixture (Gaussian PRF, the run's transformation
// and fitting engine with 5 x 5 fit boxes, images of 64 x 64 pixels with
// uncertainty images) whose images the handle reads through an image list
// and a sigma list; the output detection map collects what the selection
// writes.
class SelectionTest : public HandleTest {
protected:
    void TearDown() override
    {
        field_.reset();
        HandleTest::TearDown();
    }

    void use_field(std::vector<photometry::ImageGeometry> images)
    {
        field_ = std::make_unique<photometry::Field>(std::move(images), std::vector<std::string>{},
                                                     photometry::PrfShape{}, 5);
        SetArgs({"-odetmap", dir.file("out.map")});
        detection_map.object::Parse();
        ASSERT_EQ(detection_map.Open("w"), 0);
        SetArgs({});
        std::string images_text, sigmas_text;
        for (int i = 0; i < field_->size(); ++i) {
            images_text += field_->directory() + "/image" + std::to_string(i) + ".fits\n";
            sigmas_text += field_->directory() + "/sigma" + std::to_string(i) + ".fits\n";
        }
        write_file(dir.file("images.txt"), images_text);
        write_file(dir.file("sigmas.txt"), sigmas_text);
        image_list = std::make_unique<File>(dir.file("images.txt").c_str(), 2);
        sigma_list = std::make_unique<File>(dir.file("sigmas.txt").c_str(), 0);
        ASSERT_EQ(image_list->Open("r"), 0);
        ASSERT_EQ(sigma_list->Open("r"), 0);
    }

    // Selects the images of the chain from the handle into the detection
    // map; the number accepted.
    int select(Handle& h)
    {
        chain_->LimitedAllocateAll();
        int n = -1;
        h.SelectImages(chain_, field_->engine(), &n, detection_map);
        N_Images = n;
        return n;
    }

    BufferFile detection_map{OutDetectionMapLabel, 0, 0}; // opened by use_field
    std::unique_ptr<photometry::Field> field_;
};

// The FIF centre (64.5, 64.5) is the centre of every image of a field,
// local (32, 32).
TEST_F(SelectionTest, AcceptedImagesAreNumberedInOrderAndMapped)
{
    std::vector<photometry::ImageGeometry> images(3);
    images[1].crval1 = 150.1; // 360 pixels away: the source is not in it
    use_field(images);
    Handle h;
    load_all(h);
    source(64.5, 64.5);
    EXPECT_EQ(select(h), 2);
    EXPECT_EQ(h.GlobalImageNumbers[0], 0);
    EXPECT_EQ(h.GlobalImageNumbers[1], 2);
    EXPECT_EQ(h.detection_number, 12);
    EXPECT_EQ(h.tile_number, 4);
    EXPECT_NEAR(chain_->LocalPS[1].X, 32.0, 1e-6);
    EXPECT_NEAR(chain_->LocalPS[1].Y, 32.0, 1e-6);
    // The selected pixels are those of the image and uncertainty image read
    // for image 2.
    EXPECT_EQ(field_->engine().FitArea[1], 25);
    EXPECT_EQ(field_->engine().Sigmas[1][0], 1.0);
    EXPECT_STREQ(detection_map.Buffer.get(), "12,1,64.500000,64.500000,4,2,1,3\n");
}

TEST_F(SelectionTest, DetectionMapThatIsNotWrittenCollectsNothing)
{
    use_field(std::vector<photometry::ImageGeometry>(2));
    detection_map.Close();
    Handle h;
    load_all(h);
    source(64.5, 64.5);
    EXPECT_EQ(select(h), 2);
    EXPECT_EQ(detection_map.UsedBufferLength, 0);
}

TEST_F(SelectionTest, NoImageAcceptedWritesAndMarksNothing)
{
    use_field(std::vector<photometry::ImageGeometry>(2));
    Handle h;
    load_all(h);
    source(400.5, 64.5);
    EXPECT_EQ(select(h), 0);
    EXPECT_EQ(detection_map.UsedBufferLength, 0);

    write_file(dir.file("names.txt"), "m0.fits\nm1.fits\n");
    SetArgs({"-badmask", dir.file("names.txt"), "-badmap", dir.file("bad.txt")});
    CharImage masks(BadPointSourceMaskListLabel, *image_list);
    BufferFile bad_images(BadImagesMapLabel, 0, 0);
    bad_images.Parse();
    ASSERT_EQ(bad_images.Open("w"), 0);
    chain_->PS2FitMap[0][0] = kRejectedImageMark; // beyond N_Images: not looked at
    h.MarkBadPointSources(chain_, masks);
    h.MarkBadImages(chain_, bad_images);
    EXPECT_FALSE(masks.Data[0]);
    EXPECT_FALSE(masks.Data[1]);
    EXPECT_EQ(bad_images.UsedBufferLength, 0);
}

TEST_F(SelectionTest, ListLongerThanTheTablesIsCut)
{
    use_field(std::vector<photometry::ImageGeometry>(25));
    MAX_N_Images = 20;
    Handle h;
    load_all(h);
    source(64.5, 64.5);
    int n = -1;
    std::string const out = capture_stdout([&] { n = select(h); });
    EXPECT_EQ(out, "maximum number of images 20 has been increased by 5 images\n"
                   "Increase margin if you want to use all the images\n");
    EXPECT_EQ(n, 20);
    EXPECT_EQ(h.n_images, 20);
    EXPECT_EQ(h.HaveImage(19), 19);
    EXPECT_EQ(h.HaveImage(22), -1) << "an image the cut dropped is no longer held";
    std::string expected = "12,1,64.500000,64.500000,4,20";
    for (int k = 1; k <= 20; ++k)
        expected += "," + std::to_string(k);
    EXPECT_EQ(detection_map.Buffer.get(), expected + "\n");
    // The images the cut dropped were freed (the sanitizer build sees a leak).
    for (int s = 20; s < 25; ++s)
        EXPECT_EQ(h.InputImages[s], nullptr);
}

// ---- marks of rejected sources ----

// Sources with 5 x 5 fit boxes; masks kept for every image, and the
// bad-images map collecting.
class MarkTest : public HandleTest {
protected:
    void SetUp() override
    {
        HandleTest::SetUp();
        FitX = FitY = 5;
        write_file(dir.file("names.txt"), "m0.fits\nm1.fits\nm2.fits\nm3.fits\nm4.fits\nm5.fits\n");
        SetArgs({"-badmask", dir.file("names.txt"), "-badmap", dir.file("bad.txt")});
        bad_images_ = std::make_unique<BufferFile>(BadImagesMapLabel, 0, 0);
        bad_images_->Parse();
        ASSERT_EQ(bad_images_->Open("w"), 0);
    }

    // A chain of `sources` sources with their per-image tables, the handle's
    // accepted images being `accepted` (image numbers).
    void accept(Handle& h, std::vector<int> const& accepted, int sources = 1)
    {
        for (int k = 0; k < sources; ++k)
            source(8.5, 6.5, 12);
        chain_->LimitedAllocateAll();
        N_Images = static_cast<int>(accepted.size());
        for (int a = 0; a < N_Images; ++a)
            h.GlobalImageNumbers[a] = accepted[a];
    }

    // Rejects source s (0 = head) on accepted image a, which accepted it at
    // local position (x, y); the fit then left the source elsewhere (a
    // failed fit leaves no position at all).
    void reject(int s, int a, double x, double y)
    {
        PointSource* p = chain_;
        while (s-- > 0)
            p = p->next;
        p->PS2FitMap[a][0] = kRejectedImageMark;
        p->Array_border->CenterX[a] = std::floor(x) + 0.5; // the centre of the pixel that held it
        p->Array_border->CenterY[a] = std::floor(y) + 0.5;
        p->LocalPS[a].X = x + 1.7;
        p->LocalPS[a].Y = y - 1.3;
    }

    // The marked pixels of mask g as (x, y) pairs in row order.
    static std::vector<std::pair<int, int>> marked(CharImage const& masks, int g)
    {
        std::vector<std::pair<int, int>> set;
        for (int y = 0; y < masks.i_Y[g]; ++y)
            for (int x = 0; x < masks.i_X[g]; ++x)
                if (masks.Data[g][y * masks.i_X[g] + x])
                    set.emplace_back(x, y);
        return set;
    }

    std::unique_ptr<BufferFile> bad_images_;
};

// The pixels of a box of columns x0..x1 and rows y0..y1.
std::vector<std::pair<int, int>> box(int x0, int x1, int y0, int y1)
{
    std::vector<std::pair<int, int>> set;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            set.emplace_back(x, y);
    return set;
}

TEST_F(MarkTest, RejectedFitBoxesGoToTheMaskOfTheirImage)
{
    std::vector<TestImage> sizes(3);
    sizes[0].width = 12, sizes[0].height = 10;
    sizes[1].width = 8, sizes[1].height = 6;
    sizes[2].width = 16, sizes[2].height = 14;
    make_images(sizes);
    CharImage masks(BadPointSourceMaskListLabel, *image_list);
    Handle h;
    load_all(h);
    // Image 1 was not accepted: accepted index 1 is image 2.
    accept(h, {0, 2});
    reject(0, 1, 4.2, 4.6);
    h.MarkBadPointSources(chain_, masks);
    ASSERT_TRUE(masks.Data[0]);
    EXPECT_EQ(masks.i_X[0], 12);
    EXPECT_TRUE(marked(masks, 0).empty()); // taking part is enough for a mask
    EXPECT_FALSE(masks.Data[1]);
    ASSERT_TRUE(masks.Data[2]);
    EXPECT_EQ(masks.i_X[2], 16);
    EXPECT_EQ(masks.i_Y[2], 14);
    EXPECT_EQ(marked(masks, 2), box(2, 6, 2, 6));
}

TEST_F(MarkTest, BoxIsWhereTheFitTookItsPixelsWhereverTheSourceEnded)
{
    // Found in review: the box was placed at the fitted position, a pixel or
    // two from the pixels the fit left out, and at the image's corner after
    // a failed fit.
    make_images(1);
    Handle h;
    load_all(h);
    accept(h, {0});
    reject(0, 0, 5.2, 4.6);
    for (auto [x, y] : {std::pair{7.9, 3.1}, std::pair{0.0, 0.0}}) {
        chain_->LocalPS[0].X = x;
        chain_->LocalPS[0].Y = y;
        CharImage masks(BadPointSourceMaskListLabel, *image_list);
        h.MarkBadPointSources(chain_, masks);
        ASSERT_TRUE(masks.Data[0]);
        EXPECT_EQ(marked(masks, 0), box(3, 7, 2, 6)) << "fitted at " << x << ", " << y;
    }
}

TEST_F(MarkTest, BoxIsPlacedAsTheFitPlacesItAndClippedToTheImage)
{
    struct Case {
        char const* name;
        double x, y;
        std::vector<std::pair<int, int>> pixels;
    } const cases[] = {
        // floor(-1 + 0.5 - 2.5) = -3: columns -3 to 1, of which 0 and 1 lie inside.
        {"left of the image", -0.3, 5.7, box(0, 1, 3, 7)},
        {"past the top right corner", 11.9, 9.2, box(9, 11, 7, 9)},
        {"wholly outside", -40.0, 5.0, {}},
        {"position not finite", kNaN, 5.0, {}},
        {"position infinite", 3.0, std::numeric_limits<double>::infinity(), {}},
        {"position beyond any int", 1e300, 5.0, {}},
    };
    make_images(1);
    Handle h;
    load_all(h);
    accept(h, {0});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CharImage masks(BadPointSourceMaskListLabel, *image_list);
        reject(0, 0, c.x, c.y);
        h.MarkBadPointSources(chain_, masks);
        ASSERT_TRUE(masks.Data[0]);
        EXPECT_EQ(marked(masks, 0), c.pixels);
    }
}

TEST_F(MarkTest, BadImagesMapGetsOneLinePerRejectedSource)
{
    Handle h(3);
    accept(h, {2, 3, 5}, 2);
    reject(0, 0, 1.0, 1.0);
    reject(0, 2, 1.0, 1.0);
    h.MarkBadImages(chain_, *bad_images_);
    EXPECT_STREQ(bad_images_->Buffer.get(), "12,1,2,3,6\n");

    // Only the second source rejected, on image-list line 4.
    chain_->PS2FitMap[0][0] = chain_->PS2FitMap[2][0] = -1;
    reject(1, 1, 1.0, 1.0);
    h.MarkBadImages(chain_, *bad_images_);
    EXPECT_STREQ(bad_images_->Buffer.get(), "12,1,2,3,6\n12,2,1,4\n");

    // A map that is not open collects nothing.
    BufferFile closed(BadImagesMapLabel, 0, 0);
    h.MarkBadImages(chain_, closed);
    EXPECT_EQ(closed.UsedBufferLength, 0);
}

// ---- Read_Input ----

class ReadInputTest : public HandleTest {
protected:
    // A 4 x 3 input image with a blank pixel 5.
    void SetUp() override
    {
        HandleTest::SetUp();
        TestImage blank_pixel;
        blank_pixel.width = 4, blank_pixel.height = 3;
        blank_pixel.pixels = {1, 4, 9, 16, 25, kNaN, 49, 64, 81, 100, 121, 144};
        write_image(dir.file("in.fits"), blank_pixel);
        image = std::make_unique<FitsInputImage>(dir.file("in.fits").c_str(), TYPE_CODE_FLOAT, 2);
    }

    // Writes a float image of width x height with these pixels.
    std::string float_image(char const* name, int width, int height, std::vector<double> pixels)
    {
        TestImage image;
        image.width = width, image.height = height;
        image.pixels = std::move(pixels);
        write_image(dir.file(name), image);
        return dir.file(name);
    }

    // The permanent mask as the driver reads it, with mask value 4.
    void use_pmask(int width, int height, std::vector<double> bits)
    {
        image_test::write_fits(dir.file("pmask.fits"), 16, {width, height}, bits);
        SetArgs({"-pm", dir.file("pmask.fits"), "-pv", "4"});
        pmask = std::make_unique<InputMask>(PMaskLabel, PMaskValueLabel, 0);
        pmask->Parse();
        pmask->MakeEssential(); // as the driver makes a named mask
        ASSERT_EQ(pmask->Open("r"), 0);
        pmask->ReadImage();
        pmask->Close();
    }

    // The gain-correction image as the driver reads it once it is named.
    void use_gain(std::string const& path)
    {
        SetArgs({"-gain", path});
        gain_ = std::make_unique<FitsInputImage>(GainCorrectionImageLabel, TYPE_CODE_FLOAT, 0);
        gain_->Parse();
        gain_->MakeEssential();
        ASSERT_EQ(gain_->Open("r"), 0);
        gain_->ReadImage();
        gain_->Close();
        Gain_Correction_Image = gain_.get();
    }

    void read(SigmaMask& sigma, int have_sigma)
    {
        Read_Input(image.get(), &sigma, *pmask, have_sigma, pmask->haveData());
    }

    static std::vector<float> pixels(Image& img) { return {img.fData, img.fData + img.getNumPixels()}; }

    std::unique_ptr<FitsInputImage> image;

private:
    std::unique_ptr<FitsInputImage> gain_;
};

TEST_F(ReadInputTest, WithoutSigmaListUncertaintiesAreOneAndBlankPixelsUnused)
{
    SigmaMask sigma("", 2);
    read(sigma, 0);
    EXPECT_EQ(sigma.getX(), 4);
    EXPECT_EQ(sigma.getY(), 3);
    EXPECT_EQ(pixels(sigma), (std::vector<float>{1, 1, 1, 1, 1, -1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(image->fData[4], 25.0f);
    EXPECT_TRUE(std::isnan(image->fData[5]));
    EXPECT_EQ(image->ffp_FITS, nullptr); // closed once read
}

TEST_F(ReadInputTest, SigmaFileGivesTheUncertainties)
{
    std::string const path = float_image("sigma.fits", 4, 3, {2, 2, kNaN, 2, 3, 3, 3, 3, 0, 4, 4, 4});
    SigmaMask sigma(path.c_str(), 2);
    read(sigma, 1);
    EXPECT_EQ(pixels(sigma), (std::vector<float>{2, 2, -1, 2, 3, -1, 3, 3, 0, 4, 4, 4}));
    EXPECT_EQ(sigma.ffp_FITS, nullptr);
}

TEST_F(ReadInputTest, PermanentMaskRejectsItsPixels)
{
    use_pmask(4, 3, {0, 4, 1, 5, 0, 0, 0, 6, 0, 0, 0, 0});
    SigmaMask sigma("", 2);
    read(sigma, 0);
    EXPECT_EQ(pixels(sigma), (std::vector<float>{1, -1, 1, -1, 1, -1, 1, -1, 1, 1, 1, 1}));
}

TEST_F(ReadInputTest, GainCorrectionScalesValidPixelsByTheRootOfThePositiveGain)
{
    use_gain(float_image("gain.fits", 4, 3, {4, 1, 0, -1, 9, 4, kNaN, 2.25, 1, 1, 1, 1}));
    SigmaMask sigma("", 2);
    read(sigma, 0);
    std::vector<float> const got = pixels(*image);
    std::vector<float> const expected = {2, 4, 9, 16, 75, 0, 49, 96, 81, 100, 121, 144};
    for (int i = 0; i < 12; ++i) {
        if (i == 5)
            EXPECT_TRUE(std::isnan(got[i]));
        else
            EXPECT_EQ(got[i], expected[i]) << i;
    }
}

TEST_F(ReadInputTest, SizesThatDifferEndTheRun)
{
    std::string const sigma_path = float_image("sigma.fits", 3, 3, std::vector<double>(9, 1.0));
    fwtest::expect_run_end(0x48, "ERROR: FLUXWRIGHT: input image and Sigma are of different sizes  in " + sigma_path,
                           [&] {
                               SigmaMask sigma(sigma_path.c_str(), 2);
                               read(sigma, 1);
                           });
    std::string const gain_path = float_image("gain.fits", 4, 2, std::vector<double>(8, 1.0));
    use_gain(gain_path);
    fwtest::expect_run_end(
        0x48, "ERROR: FLUXWRIGHT: input image and gain-correction image are of different sizes  in " + gain_path, [&] {
            SigmaMask sigma("", 2);
            read(sigma, 0);
        });
    Gain_Correction_Image = nullptr;
    // Pairing the pixels of a mask of another size by their index would
    // reject pixels that the mask does not mean.
    use_pmask(2, 2, {0, 4, 0, 0});
    fwtest::expect_run_end(0x48,
                           "ERROR: FLUXWRIGHT: input image and PMask are of different sizes  in " + dir.file("pmask.fits"),
                           [&] {
                               SigmaMask sigma("", 2);
                               read(sigma, 0);
                           });
}

} // namespace
