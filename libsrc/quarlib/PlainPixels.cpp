// Pixels of plain FITS images read straight from their file, swapped to the
// machine's byte order as they arrive, without the library's passes over
// the whole image: most of the time of reading an image, and of a run's
// start-up.

#include "classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Bytes of one stored pixel of a read of type code `type` from an image of
// the given BITPIX, or 0 when this is not the type's own BITPIX.
int stored_size(int type, int bitpix)
{
    if (type == TYPE_CODE_FLOAT && bitpix == FLOAT_IMG)
        return 4;
    if (type == TYPE_CODE_SHORT && bitpix == SHORT_IMG)
        return 2;
    if (type == TYPE_CODE_BYTE && bitpix == BYTE_IMG)
        return 1;
    return 0;
}

// True when the header holds a BSCALE or a BZERO keyword, whatever its
// value: the library may scale the pixels. The header position from which
// the library searches the next keyword is kept, so that a header with a
// keyword written twice gives later reads the card it gave before.
bool may_be_scaled(fitsfile* fits)
{
    int status = 0;
    int keys = 0;
    int next = 0;
    if (ffghps(fits, &keys, &next, &status) != 0)
        return true;
    bool scaled = false;
    for (char const* name : {"BSCALE", "BZERO"}) {
        char card[FLEN_CARD] = "";
        int probe = 0;
        scaled = scaled || ffgcrd(fits, name, card, &probe) != KEY_NO_EXIST;
    }
    char card[FLEN_CARD] = "";
    ffgrec(fits, next - 1, card, &status); // record 0 moves to the first
    return scaled || status != 0;
}

// True when the current HDU is an image of two axes that the library reads
// unchanged from its data unit: not tile-compressed (its data unit is a
// table) and not scaled.
bool is_plain_image(fitsfile* fits)
{
    int status = 0;
    int hdu_type = 0;
    int naxis = 0;
    ffghdt(fits, &hdu_type, &status);
    ffgidm(fits, &naxis, &status);
    return status == 0 && hdu_type == IMAGE_HDU && naxis == 2 && !fits_is_compressed_image(fits, &status) &&
           status == 0 && !may_be_scaled(fits);
}

// The path of the disk file that the library reads, into `path`; false when
// it reads something else (a copy in memory of a filtered or compressed
// file, a pipe, a remote file) or the file was named with extended syntax
// (an HDU or a filter in brackets, a "file:" prefix) or from a home
// directory, which the library resolves itself.
bool plain_disk_path(fitsfile* fits, char (&path)[FLEN_FILENAME])
{
    int status = 0;
    char url_type[FLEN_FILENAME] = "";
    char name[FLEN_FILENAME] = "";
    if (ffurlt(fits, url_type, &status) != 0 || std::strcmp(url_type, "file://") != 0 ||
        ffflnm(fits, name, &status) != 0)
        return false;
    char type[FLEN_FILENAME] = "";
    char outfile[FLEN_FILENAME] = "";
    char extension[FLEN_FILENAME] = "";
    char row_filter[FLEN_FILENAME] = "";
    char binning[FLEN_FILENAME] = "";
    char columns[FLEN_FILENAME] = "";
    if (ffiurl(name, type, path, outfile, extension, row_filter, binning, columns, &status) != 0)
        return false;
    return std::strcmp(path, name) == 0 && path[0] != '~' && path[0] != '\0';
}

// Gives the pages of [p, p + bytes) to the process in one call. On a virtual
// machine every page fault costs far more than the page it brings.
void populate(void* p, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    long const page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return;
    auto const start = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t const first = start / static_cast<std::uintptr_t>(page) * static_cast<std::uintptr_t>(page);
    madvise(reinterpret_cast<void*>(first), start + bytes - first, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

// The length of a data unit of `bytes` bytes: whole blocks of 2880 bytes.
// A plain image's data unit holds its pixels and nothing else.
LONGLONG padded_to_blocks(LONGLONG bytes)
{
    constexpr LONGLONG kBlock = 2880;
    return (bytes + kBlock - 1) / kBlock * kBlock;
}

// Reads bytes [offset, offset + length) of a file into `to`; false when
// the file ends before or cannot be read.
bool read_at(int fd, long long offset, void* to, std::size_t length)
{
    auto* const bytes = static_cast<unsigned char*>(to);
    std::size_t done = 0;
    while (done < length) {
        ssize_t const got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The stored big-endian pixel of Stored bytes in its native form (a byte
// held as a short).
template <class Pixel, std::size_t Stored>
Pixel decode(unsigned char const* stored)
{
    if constexpr (Stored == 4) {
        std::uint32_t word;
        std::memcpy(&word, stored, sizeof word);
        word = __builtin_bswap32(word);
        Pixel pixel;
        std::memcpy(&pixel, &word, sizeof pixel);
        return pixel;
    } else if constexpr (Stored == 2) {
        std::uint16_t word;
        std::memcpy(&word, stored, sizeof word);
        return static_cast<Pixel>(__builtin_bswap16(word));
    } else {
        return static_cast<Pixel>(*stored);
    }
}

// Reads the n pixels stored from `offset` on into out: a chunk at a time
// through a buffer that stays in the cache, so that the pixels cross memory
// once, and are swapped as they cross.
template <class Pixel, std::size_t Stored>
bool read_pixels(int fd, long long offset, int n, Pixel* out)
{
    constexpr std::size_t kChunkBytes = std::size_t{1} << 16;
    constexpr int kPerChunk = static_cast<int>(kChunkBytes / Stored);
    unsigned char chunk[kChunkBytes];
    populate(out, sizeof(Pixel) * static_cast<std::size_t>(n));
    for (int begin = 0; begin < n; begin += kPerChunk) {
        int const count = std::min(kPerChunk, n - begin);
        if (!read_at(fd, offset + static_cast<long long>(begin) * Stored, chunk, Stored * count))
            return false;
        Pixel* const to = out + begin;
        for (int i = 0; i < count; ++i)
            to[i] = decode<Pixel, Stored>(chunk + Stored * static_cast<std::size_t>(i));
    }
    return true;
}

} // namespace

bool ReadPlainPixels(fitsfile* fits, int type, int n, void* out)
{
    int status = 0;
    int bitpix = 0;
    LONGLONG header = 0;
    LONGLONG data = 0;
    LONGLONG end = 0;
    // Also moves the library to the image's HDU when the file is shared with
    // another handle that left it at another.
    if (!fits || !out || n <= 0 || ffghadll(fits, &header, &data, &end, &status) != 0)
        return false;
    ffgidt(fits, &bitpix, &status);
    int const size = stored_size(type, bitpix);
    char path[FLEN_FILENAME] = "";
    if (status != 0 || size == 0 || !is_plain_image(fits) || !plain_disk_path(fits, path) ||
        end - data != padded_to_blocks(static_cast<LONGLONG>(n) * size))
        return false;
    // The whole data unit, its padding included, must be in the file: a
    // file cut anywhere in it is left to the library to report.
    ReadOnlyFile const file(path);
    if (file.size() < end)
        return false;
    switch (type) {
    case TYPE_CODE_FLOAT: return read_pixels<float, 4>(file.fd(), data, n, static_cast<float*>(out));
    case TYPE_CODE_SHORT: return read_pixels<short, 2>(file.fd(), data, n, static_cast<short*>(out));
    default: return read_pixels<short, 1>(file.fd(), data, n, static_cast<short*>(out));
    }
}
