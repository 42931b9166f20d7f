#include "classes.h"

#include <stdio_ext.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// True for a stream open for writing: only the loss of what goes into one
// of those is reported; an input closes quietly.
bool writable(FILE* stream) { return __fwritable(stream) != 0; }

} // namespace

File::File() : object(), file(nullptr), N_Lines(-1) {}

File::File(char const** labels, short level) : object(labels, level), file(nullptr), N_Lines(-1) {}

File::File(char const* name, short level) : object(name, level), file(nullptr), N_Lines(-1) {}

File::~File() { File::Close(); } // qualified: a destructor reaches no override

bool File::named() const { return FileName && FileName->set; }

bool File::Ready(char const* not_open_message, int code)
{
    if (!named())
        return false;
    if (file)
        return true;
    Stat.PrintErrorMessage(this, not_open_message, code);
    return false;
}

int File::Open(char const* mode)
{
    if (!named())
        return STATUS_FILE_NOT_NAMED;
    Close(); // opening again replaces the stream without leaking the old one
    line_starts_.clear();
    // An input is counted, then read line by line, and opened again: a pipe
    // (a list given as "<(command)", say) gives its lines only once, and
    // every later line would read as a name left out. It is refused without
    // being opened, which could wait for ever for a writer.
    struct stat st;
    if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr && ::stat(FileName->value, &st) == 0 &&
        S_ISFIFO(st.st_mode)) {
        Stat.PrintErrorMessage(this, "input file is a pipe, whose lines can be read only once:", FileName->value,
                               STATUS_FILE_OPEN);
        return STATUS_FILE_OPEN;
    }
    file = std::fopen(FileName->value, mode);
    if (file) {
        note_written_file();
        return 0;
    }
    Stat.PrintErrorMessage(this, "couldn't open input file ", FileName->value, STATUS_FILE_OPEN);
    return STATUS_FILE_OPEN;
}

int File::Opened() { return file ? 1 : 0; }

void File::Close()
{
    if (!file)
        return;
    bool const output = writable(file);
    if (output && !Written(code::TEXT_FILE | code::CANNOT_WRITE_FILE))
        return;
    bool const closed = std::fclose(file) == 0;
    file = nullptr;
    if (output && !closed)
        ReportLostOutput("couldn't close file", code::TEXT_FILE | code::CANNOT_CLOSE_FILE);
}

bool File::Written(int code)
{
    if (std::fflush(file) == 0 && !std::ferror(file))
        return true;
    // The stream is given up: closing it later could only fail again. The
    // standard output stays open for the report and the end of the process.
    if (file != stdout)
        std::fclose(file);
    file = nullptr;
    ReportLostOutput("couldn't write file", code);
    return false;
}

void File::note_written_file()
{
    written_ = WrittenFile();
    struct stat st;
    if (!writable(file) || ::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    std::unique_ptr<char, decltype(&std::free)> const path(::realpath(FileName->value, nullptr), &std::free);
    if (path)
        written_ = WrittenFile{path.get(), st.st_dev, st.st_ino};
}

void File::ReportLostOutput(char const* msg, int code)
{
    struct stat st;
    if (discard_when_lost && !written_.path.empty() && ::stat(written_.path.c_str(), &st) == 0 &&
        st.st_dev == written_.device && st.st_ino == written_.inode)
        std::remove(written_.path.c_str());
    MakeEssential();
    Stat.PrintErrorMessage(this, msg, code);
}

void File::Rewind()
{
    if (!Ready("trying to read file that isn't open", STATUS_FILE_NOT_OPEN))
        return;
    std::rewind(file);
}

int File::scan_lines()
{
    // Count from the start, then go back to where the caller was, so that a
    // file being written keeps its write position.
    long const position = std::ftell(file);
    if (writable(file) && !Written(code::TEXT_FILE | code::CANNOT_WRITE_FILE))
        return -1;
    std::rewind(file);
    bool const index = !writable(file);
    line_starts_.assign(index ? 1 : 0, 0L);
    int lines = 0;
    int last = '\n';
    for (long offset = 1, c; (c = std::fgetc(file)) != EOF; ++offset) {
        last = static_cast<int>(c);
        if (c == '\n') {
            ++lines;
            if (index)
                line_starts_.push_back(offset);
        }
    }
    // A last line without its newline (a list written by hand, or joined
    // with newlines between the names) is a line all the same: leaving it
    // uncounted would drop the last image or map entry without a word. Its
    // start is already indexed, after the newline before it.
    if (last != '\n')
        ++lines;
    std::clearerr(file);
    if (position >= 0)
        std::fseek(file, position, SEEK_SET);
    else
        std::rewind(file);
    return lines;
}

void File::CountLines(int* n)
{
    if (!Ready("trying to read file that isn't open", STATUS_FILE_NOT_OPEN))
        return;
    int const lines = scan_lines();
    if (lines < 0)
        return;
    N_Lines = lines;
    if (n)
        *n = lines;
}

int File::NumberLines()
{
    if (!named())
        return -1;
    if (!Ready("trying to read file that isn't open", STATUS_FILE_NOT_OPEN))
        return -STATUS_FILE_NOT_OPEN;
    if (N_Lines == -1)
        CountLines(nullptr);
    return N_Lines;
}

namespace {

// Reads the next line into buf and strips its line end, the newline and a
// carriage return before it (lists and maps written on other systems), as
// the table reader does; an empty text at the end of the file. A carriage
// return inside a line, or at the end of a piece of a line longer than the
// buffer, is kept.
void read_one_line(FILE* file, char* buf)
{
    if (!std::fgets(buf, FILE_LINE_BUFFER, file)) {
        buf[0] = '\0';
        return;
    }
    std::size_t n = std::strlen(buf);
    bool const line_end = n > 0 && buf[n - 1] == '\n';
    if (line_end)
        buf[--n] = '\0';
    if ((line_end || std::feof(file)) && n > 0 && buf[n - 1] == '\r')
        buf[n - 1] = '\0';
}

} // namespace

void File::ReadLine(char* buf)
{
    if (!Ready("trying to read file that isn't open", STATUS_LINE_NOT_OPEN))
        return;
    read_one_line(file, buf);
}

void File::ReadLine(char* buf, int n)
{
    if (!Ready("trying to read file that isn't open", STATUS_LINE_NOT_OPEN))
        return;
    if (N_Lines == -1)
        CountLines(nullptr);
    else if (line_starts_.empty() && !writable(file))
        scan_lines(); // opened again: the lines are found anew, the count stays
    if (n > N_Lines) {
        Stat.PrintErrorMessage(this, "don't have so many lines in the file", STATUS_LINE_BEYOND_END);
        return;
    }
    if (n >= 1 && static_cast<std::size_t>(n) < line_starts_.size()) {
        std::fseek(file, line_starts_[static_cast<std::size_t>(n) - 1], SEEK_SET);
    } else {
        std::rewind(file);
        for (int skipped = 0, c; skipped < n - 1 && (c = std::fgetc(file)) != EOF;)
            if (c == '\n')
                ++skipped;
    }
    read_one_line(file, buf);
}

void File::WriteLine(char const* text)
{
    if (!Ready("trying to read file that isn't open", STATUS_LINE_NOT_OPEN))
        return;
    std::fprintf(file, "%s\n", text);
    Written(code::TEXT_FILE_LINES | code::CANNOT_WRITE_FILE);
}

void File::WriteParameterList(OutputList* list)
{
    if (!Ready("trying to read file that isn't open", STATUS_FILE_NOT_OPEN))
        return;
    if (list)
        list->FileOutput(file);
    Written(code::TEXT_FILE | code::CANNOT_WRITE_FILE);
}

void File::WriteParameterList() { WriteParameterList(&Stat.InternalOutList); }
