/*
 * Exercises a linked list of pixel rectangles through its head node, whose next_box is the first
 * rectangle. Bounds go in through add_box as one-based inclusive pixels, and inside_all then
 * answers 1 or 0 for a zero-based position. The detector size is static, so it outlives remove and
 * affects lookups in every list, which is why the fixture resets it.
 */
#include "classes.h"

#include <gtest/gtest.h>

namespace {

// The detector size is shared by all lists, so every test starts without one.
class BoxList : public ::testing::Test {
protected:
    void SetUp() override
    {
        box::ImageX = 0;
        box::ImageY = 0;
        box::ImageSizeSet = 0;
    }
    void TearDown() override { head.remove(); }

    box head;
};

struct Probe {
    double x, y;
    int expected;
};

// The position goes into the message because all probes of a call share one assertion line.
void expect_probes(box const& list, std::initializer_list<Probe> probes)
{
    for (Probe const& p : probes)
        EXPECT_EQ(list.inside_all(p.x, p.y), p.expected) << "at (" << p.x << ", " << p.y << ")";
}

TEST_F(BoxList, StoresOneBasedInclusiveBoundsAsZeroBasedHalfOpen)
{
    head.add_box(1, 10, 1, 10);
    box const* r = head.next_box;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->left, 0);
    EXPECT_EQ(r->right, 10);
    EXPECT_EQ(r->bottom, 0);
    EXPECT_EQ(r->top, 10);
    EXPECT_EQ(r->next_box, nullptr);

    // inside takes the position as given, so -0.01 is outside here, whereas inside_all first
    // raises negative coordinates to zero.
    EXPECT_EQ(r->inside(9.99, 0.0), 1);
    EXPECT_EQ(r->inside(10.0, 0.0), 0);
    EXPECT_EQ(r->inside(0.0, 10.0), 0);
    EXPECT_EQ(r->inside(-0.01, 5.0), 0);
    expect_probes(head, {{9.99, 0.0, 1}, {10.0, 5.0, 0}, {5.0, 9.999, 1}, {5.0, 10.0, 0}});
}

TEST_F(BoxList, InitializeSetsBoundsAndDetachesTheRest)
{
    box r(7, 8, 9, 10);
    // A non-null link beforehand makes the null check below meaningful.
    r.next_box = &head;
    r.initialize(2, 4, 3, 5);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(r.bottom, 2);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.next_box, nullptr);
}

TEST_F(BoxList, NegativePositionsAreTestedAsZero)
{
    head.add_box(1, 4, 1, 4);
    expect_probes(head, {{-3.0, 2.0, 1}, {2.0, -7.5, 1}, {-1.0, -1.0, 1}});
}

TEST_F(BoxList, WithoutImageSizePositionsAreNotPulledIn)
{
    head.add_box(1, 1000, 1, 1000);
    expect_probes(head, {{5.0, 5.0, 1}, {300.0, 300.0, 1}, {999.5, 0.0, 1}, {1000.0, 0.0, 0}});
}

TEST_F(BoxList, PositionsBeyondTheLastPixelArePulledJustShortOfIt)
{
    box::setImageSize(256, 128);
    head.add_box(256, 256, 1, 128);  // the last column only
    // 255.5 is tested as 255 * 0.999 = 254.745, left of the last column;
    // 255.0 is not beyond the last index and stays in it.
    expect_probes(head, {{255.5, 5.0, 0}, {1000.0, 5.0, 0}, {255.0, 5.0, 1}, {255.0, 127.5, 1}});

    // The image size stays set after remove: 127.5 is tested as 127 * 0.999 = 126.873, just below
    // the last row, which covers 127 up to but not including 128.
    head.remove();
    head.add_box(1, 256, 128, 128);  // the last row only
    expect_probes(head, {{3.0, 127.5, 0}, {3.0, 127.0, 1}, {255.9, 127.0, 1}});
}

TEST_F(BoxList, LooksThroughEveryRectangleInOrder)
{
    head.add_box(1, 10, 1, 10);
    head.add_box(21, 30, 1, 10);
    head.add_box(1, 30, 41, 50);
    ASSERT_NE(head.next_box, nullptr);
    ASSERT_NE(head.next_box->next_box, nullptr);
    EXPECT_EQ(head.next_box->next_box->left, 20);
    // (15, 5) falls in the gap between columns 10 and 20, and (5, 20) lies between the lower
    // rectangles and the one starting at row 40.
    expect_probes(head, {{5, 5, 1}, {25, 5, 1}, {15, 45, 1}, {15, 5, 0}, {5, 20, 0}});
}

TEST_F(BoxList, EmptyListHoldsNothingAndRemoveLeavesItEmpty)
{
    expect_probes(head, {{0, 0, 0}, {5, 5, 0}});
    head.remove();
    EXPECT_EQ(head.next_box, nullptr);

    head.add_box(1, 10, 1, 10);
    head.add_box(11, 20, 1, 10);
    head.remove();
    EXPECT_EQ(head.next_box, nullptr);
    expect_probes(head, {{5, 5, 0}, {15, 5, 0}});

    // The emptied head is usable again, and (5, 5) stays outside because the earlier rectangle is
    // gone.
    head.add_box(11, 20, 1, 10);
    expect_probes(head, {{5, 5, 0}, {15, 5, 1}});
}

TEST_F(BoxList, ImageSizeIsSharedByAllLists)
{
    // -1 means no size has been set yet, which differs from 0 for a mismatch.
    EXPECT_EQ(box::checkImageSize(256, 256), -1);
    box other;
    other.setImageSize(256, 128);
    EXPECT_EQ(head.checkImageSize(256, 128), 1);
    // Width and height are compared in order, so swapped values do not match.
    EXPECT_EQ(head.checkImageSize(128, 256), 0);
    EXPECT_EQ(box::checkImageSize(256, 256), 0);
    EXPECT_EQ(box::ImageSizeSet, 1);
}

} // namespace
