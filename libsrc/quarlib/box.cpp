// Lists of pixel rectangles sharing one detector size, for telling which
// region of the detector a position lies in.

#include "classes.h"

int box::ImageX = 0;
int box::ImageY = 0;
int box::ImageSizeSet = 0;

box::box() : left(0), right(0), bottom(0), top(0), next_box(nullptr) {}

box::box(int l, int r, int b, int t) { initialize(l, r, b, t); }

box::~box() {}

void box::initialize(int l, int r, int b, int t)
{
    left = l - 1;
    right = r;
    bottom = b - 1;
    top = t;
    next_box = nullptr;
}

void box::add_box(int l, int r, int b, int t)
{
    box* last = this;
    while (last->next_box != nullptr)
        last = last->next_box;
    last->next_box = new box(l, r, b, t);
}

void box::remove()
{
    while (next_box != nullptr) {
        box* const doomed = next_box;
        next_box = doomed->next_box;
        delete doomed;
    }
}

void box::setImageSize(int x, int y)
{
    ImageX = x;
    ImageY = y;
    ImageSizeSet = 1;
}

int box::checkImageSize(int x, int y)
{
    if (!ImageSizeSet)
        return -1;
    return x == ImageX && y == ImageY;
}
