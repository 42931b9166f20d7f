// Text outputs collected in memory during the run and written at its end.

#include "fluxwright_classes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

// Size of a new buffer, and the least a buffer grows by.
constexpr int kGrowth = 3000;

} // namespace

BufferFile::BufferFile(char const** labels, short level)
    : object(labels, level), File(labels, level), BufferLength(0), UsedBufferLength(0), text_length_(0)
{
    // A map cut short could pass for a whole one.
    discard_when_lost = true;
}

BufferFile::BufferFile(char const** labels, int /*count*/, short level) : BufferFile(labels, level)
{
    (void)ReAllocate(0);
}

BufferFile::~BufferFile() = default;

bool BufferFile::ReAllocate(int need)
{
    long long const size = std::min<long long>(static_cast<long long>(need) + std::max(kGrowth, BufferLength), INT_MAX);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (!grown) {
        Stat.PrintErrorMessage(this, "memory allocation failed for BufferFile", STATUS_BUFFER_MALLOC);
        return false;
    }
    if (Buffer)
        std::memcpy(grown.get(), Buffer.get(), text_length_);
    grown[text_length_] = '\0';
    Buffer = std::move(grown);
    BufferLength = static_cast<int>(size);
    return true;
}

void BufferFile::Append(char const* text)
{
    if (!text)
        return;
    std::size_t const length = std::strlen(text);
    long long const need = static_cast<long long>(UsedBufferLength) + static_cast<long long>(length) + 1;
    if (need > INT_MAX) {
        Stat.PrintErrorMessage(this, "memory allocation failed for BufferFile", STATUS_BUFFER_MALLOC);
        return;
    }
    if (need >= BufferLength && !ReAllocate(static_cast<int>(need)))
        return;
    // The used length counts a NUL per text, so the text always fits.
    std::memcpy(Buffer.get() + text_length_, text, length + 1);
    text_length_ += length;
    UsedBufferLength = static_cast<int>(need);
}

void BufferFile::WriteBuffer(char const* header)
{
    if (!file)
        return;
    if (header)
        std::fputs(header, file);
    // Nothing collected since the last write: only the header.
    if (text_length_ > 0)
        std::fwrite(Buffer.get(), 1, text_length_, file);
    Written(code::TEXT_FILE_LINES | code::CANNOT_WRITE_FILE);
    UsedBufferLength = 0;
    text_length_ = 0;
}
