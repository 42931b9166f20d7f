#include "classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

char const* const kNamelistFileLabels[3] = {"Namelist_Filename", "", ""};
char const* const kPrefixLabels[3] = {"", "namelist_prefix", ""};

std::string lower_case(char const* s)
{
    std::string out(s ? s : "");
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The text of a namelist file, in a buffer that is not a std::string so that
// a file too large for memory is reported rather than thrown about.
struct FileText {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

enum class ReadOutcome { read, cannot_open, no_memory };

// Reads the whole file through its descriptor into *text (empty when
// nothing could be read).
ReadOutcome read_whole_file(char const* name, FileText* text)
{
    int fd = ::open(name, O_RDONLY);
    if (fd < 0)
        return ReadOutcome::cannot_open;
    struct stat info {};
    FILE* stream = ::fstat(fd, &info) == 0 ? ::fdopen(fd, "r") : nullptr;
    if (!stream) {
        ::close(fd);
        return ReadOutcome::read;
    }
    std::size_t const size = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    text->bytes.reset(new (std::nothrow) char[size + 1]);
    if (!text->bytes) {
        std::fclose(stream);
        return ReadOutcome::no_memory;
    }
    text->size = std::fread(text->bytes.get(), 1, size, stream);
    std::fclose(stream);
    return ReadOutcome::read;
}

// Finds the group line "&<group>" (first word of a line, exact match) and
// returns the offset just behind the group name, or npos.
std::size_t find_group(std::string_view text, std::string const& group)
{
    std::string const word = "&" + group;
    std::size_t line = 0;
    while (line < text.size()) {
        std::size_t eol = text.find('\n', line);
        if (eol == std::string::npos)
            eol = text.size();
        std::size_t w = text.find_first_not_of(" \t\r\v\f", line);
        if (w < eol) {
            std::size_t we = text.find_first_of(" \t\r\v\f\n", w);
            if (we == std::string::npos)
                we = text.size();
            if (text.compare(w, we - w, word) == 0)
                return w + word.size();
        }
        line = eol + 1;
    }
    return std::string::npos;
}

} // namespace

NameList::NameList() : object(), PREFIX(nullptr) {}

NameList::~NameList()
{
    std::free(object::Buffer);
    object::Buffer = nullptr;
    delete PREFIX;
}

void NameList::SetUp(int argc, char** argv, char const* procKeyword, char const* program, char const* purpose,
                     char const* keywordPrefix, double version, char const** logLabels,
                     char const** ancillaryLabels)
{
    Stat.SetProgramKeywords(procKeyword, program, purpose, keywordPrefix, version, logLabels, ancillaryLabels);

    if (argc <= 1) {
        std::printf("Usage: %s\n", lower_case(program).c_str());
        USAGE();
        Stat.PrintErrorMessage(this, STATUS_USAGE);
        return;
    }

    object::Argc = argc;
    object::Argv = argv;

    delete PREFIX;
    PREFIX = new STRIN(const_cast<char const**>(kPrefixLabels));
    PREFIX->parse_commandline(argc, argv);
    if (PREFIX->set)
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "-namelist_prefix") == 0)
                argv[i][0] = '\0';

    CheckForUnknownArguments(argc, argv);
    ParseNameList(argc, argv);
    Stat.Parse(argc, argv);
}

void NameList::ParseNameList(int argc, char** argv)
{
    std::free(object::Buffer);
    object::Buffer = nullptr;
    delete FileName;
    FileName = new STRIN(const_cast<char const**>(kNamelistFileLabels));

    int name_index = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-n") == 0) {
            if (i + 1 < argc)
                name_index = i + 1;
            else
                std::printf("%s NameList: -n <input_namelist_fname> absent argument\n", Stat.program());
            break;
        }
    }
    if (name_index < 0) {
        std::printf("%s: Information only: %s\n", Stat.program(), "Namelist not specified.");
        return;
    }

    // A longer path would name another file once cut: the run ends instead.
    if (std::strlen(argv[name_index]) >= sizeof(string)) {
        std::string const message = "value of -n is longer than " + std::to_string(sizeof(string) - 1) + " characters";
        Stat.PrintErrorMessage(this, message.c_str(), code::NAMELIST | code::OUT_OF_RANGE);
        return;
    }
    string name = {};
    std::strncpy(name, argv[name_index], sizeof name - 1);
    FileName->set_value(&name);

    FileText file;
    switch (read_whole_file(name, &file)) {
    case ReadOutcome::cannot_open:
        Stat.PrintErrorMessage(this, "NameList: XXXXX Error opening file", STATUS_NAMELIST_OPEN);
        return;
    case ReadOutcome::no_memory:
        Stat.PrintErrorMessage(this, "malloc failed reading namelist", STATUS_NAMELIST_MALLOC);
        return;
    case ReadOutcome::read:
        break;
    }
    std::string_view const text = file.view();
    if (text.empty()) {
        Stat.PrintErrorMessage(this, "NameList: Could not read from file", STATUS_NAMELIST_READ);
        return;
    }

    std::string group;
    if (PREFIX && PREFIX->set)
        group = PREFIX->value;
    group += Stat.program();
    group.resize(std::min(group.size(), sizeof(string) - 1));

    std::size_t const begin = find_group(text, group);
    // The group runs to the next '&', less the line end, blank or comma just
    // before it; a group that no '&' closes is refused rather than read to
    // the end. Any other character there is the last of a value written
    // against the '&' (25000&), which it keeps.
    std::size_t const close = begin == std::string::npos ? std::string::npos : text.find('&', begin);
    if (close == std::string::npos) {
        Stat.PrintErrorMessage(this, "couldn't read namelist", STATUS_NAMELIST_READ);
        return;
    }
    std::size_t length = close - begin;
    if (length > 0 && std::strchr("\n\r\t ,", text[close - 1]))
        --length;

    object::Buffer = static_cast<char*>(std::malloc(length + 1));
    if (!object::Buffer) {
        Stat.PrintErrorMessage(this, "malloc failed reading namelist", STATUS_NAMELIST_MALLOC);
        return;
    }
    std::memcpy(object::Buffer, text.data() + begin, length);
    object::Buffer[length] = '\0';
    Stat.PrintMessage(this, "Namelist File = \t");
}
