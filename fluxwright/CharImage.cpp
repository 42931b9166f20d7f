// Bad point-source masks: the fit boxes of rejected sources, per image,
// written as 8-bit FITS images at the end of the run.

#include "fluxwright_classes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// An array of n value-initialised elements, or null when memory is short.
template <class T>
std::unique_ptr<T[]> allocate(std::size_t n)
{
    // The trailing () zeroes the elements, so a new mask starts with no pixel marked and a new row
    // table starts with null rows.
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

} // namespace

CharImage::CharImage(char const** label, File& ImageList)
    : object(), n_images(ImageList.NumberLines()), BadPointSourceMaskList(new STRIN(label))
{
    BadPointSourceMaskList->Parse(this);
    if (!BadPointSourceMaskList->set)
        return;
    std::size_t const n = static_cast<std::size_t>(std::max(n_images, 0));
    // Data doubles as the on/off switch of the class: it stays null when no mask list is set, and
    // the public methods then do nothing.
    Data = allocate<std::unique_ptr<char[]>>(n);
    i_X = allocate<int>(n);
    i_Y = allocate<int>(n);
    if (Data && i_X && i_Y)
        return;
    // All three go together, so a partial allocation looks the same as masks not being asked for.
    Data.reset();
    i_X.reset();
    i_Y.reset();
    Stat.PrintErrorMessage(this, "Memory allocation failed for CharImage", STATUS_BAD_MASK_MALLOC);
}

CharImage::~CharImage() = default;

int CharImage::HaveMasks() const { return Data ? 1 : 0; }

bool CharImage::PrepareMask(int g, int X, int Y)
{
    // Masks switched off is a quiet false; the failures below also print a message.
    if (!Data)
        return false;
    if (g < 0 || g >= n_images) {
        Stat.PrintErrorMessage(this, "image number is out of range", STATUS_BAD_MASK_RANGE);
        return false;
    }
    // A repeated call keeps the marks and the size of the first one; X and Y are then ignored.
    if (Data[g])
        return true;
    // A size of 0 or less leaves the row null and is reported below like a failed allocation.
    if (X > 0 && Y > 0)
        Data[g] = allocate<char>(static_cast<std::size_t>(X) * static_cast<std::size_t>(Y));
    if (!Data[g]) {
        Stat.PrintErrorMessage(this, "Memory allocation failed for BadPointSourceMask[global_image_number]",
                               STATUS_BAD_MASK_MALLOC);
        return false;
    }
    i_X[g] = X;
    i_Y[g] = Y;
    return true;
}

void CharImage::MarkBox(int g, int x0, int y0, int width, int height)
{
    if (!Data || g < 0 || g >= n_images || !Data[g])
        return;
    long long const X = i_X[g];
    long long const Y = i_Y[g];
    // The box is clipped to the image, in long long so that x0 + width cannot overflow. With x0 =
    // -2 and width = 5, x_end is 3 and columns 0 to 2 are marked.
    long long const x_end = std::min(static_cast<long long>(x0) + width, X);
    long long const y_end = std::min(static_cast<long long>(y0) + height, Y);
    for (long long y = std::max(y0, 0); y < y_end; ++y)
        for (long long x = std::max(x0, 0); x < x_end; ++x)
            Data[g][y * X + x] = 1;
}

void CharImage::Write(File& /*ImageList*/)
{
    if (!Data)
        return;
    File list(BadPointSourceMaskList->value, 2);
    if (list.Open("r") != 0)
        return;
    std::vector<char> name(FILE_LINE_BUFFER);
    for (int k = 0; k < n_images; ++k) {
        if (!Data[k])
            continue;
        // Cleared so that a read that stores nothing cannot leave the previous image's name in
        // place.
        name[0] = '\0';
        // Image k takes line k + 1, so images without a mask still count in the list.
        list.ReadLine(name.data(), k + 1);
        // A cut name could overwrite another file.
        if (std::strlen(name.data()) >= sizeof(string)) {
            Stat.PrintErrorMessage(&list, "mask file name is too long", STATUS_BAD_MASK_RANGE);
            continue;
        }
        write_mask(k, name.data());
    }
}

void CharImage::CheckList()
{
    if (!Data)
        return;
    File list(BadPointSourceMaskList->value, 2);
    if (list.Open("r") == 0)
        list.Close();
}

void CharImage::write_mask(int k, char const* name)
{
    FitsOutputImage mask(name, TYPE_CODE_BYTE, 2);
    mask.Allocate(i_X[k], i_Y[k]);
    // The pixels are filled before the file is opened, so a mask without memory never reaches
    // Open.
    if (!mask.haveData())
        return;
    int const n = mask.getNumPixels();
    for (int p = 0; p < n; ++p)
        mask.sData[p] = Data[k][p];
    if (mask.Open("w") != 0)
        return;
    mask.WriteAll();
    mask.Close();
}
