/*
 * Writes the log that closes a run and turns its status code into names looked up in a text table,
 * errorcodes.h. Status::Exit drives it in a fixed order: Parse settles the ancillary directory,
 * OPEN chooses a file or standard output, WriteGeneral adds the decoded status, and Close ends it.
 * The directory is kept in Ancillary_Path, and WriteGeneral hands it to decode_message. A null
 * file pointer means that no log is open, and WriteGeneral then writes nothing.
 */
#include "classes.h"

#include <fitsio.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr std::size_t kTableWordLimit = 79;
constexpr std::size_t kNameBuffer = 256;

std::string table_path(char const* directory) { return std::string(directory) + "/" + "errorcodes.h"; }

bool table_opens(char const* directory)
{
    FILE* table = std::fopen(table_path(directory).c_str(), "r");
    if (table)
        std::fclose(table);
    return table != nullptr;
}

// The directory in which `cmake --install` puts the message table, found
// from the running executable's own place (FW_INSTALLED_TABLE_DIR is
// relative to the directory of the installed programs), so that an
// installation moved elsewhere finds its own table. Empty when the
// executable's place cannot be read.
std::string installed_table_directory()
{
    std::error_code error;
    std::filesystem::path const executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "";
    // With a relative directory such as ../share, /opt/x/bin/prog would give /opt/x/share: the ..
    // is resolved in the text, without looking at the disk.
    return (executable.parent_path() / FW_INSTALLED_TABLE_DIR).lexically_normal().string();
}

// The ancillary directory when none is given: the current one, unless it
// holds no message table and the installation's directory does.
void default_ancillary_directory(string& directory)
{
    std::strcpy(directory, ".");
    if (table_opens(directory))
        return;
    std::string const installed = installed_table_directory();
    // Strictly less leaves room for the terminator. If one of these tests fails, directory stays
    // "." and is not left empty.
    if (!installed.empty() && installed.size() < sizeof(string) && table_opens(installed.c_str()))
        std::strcpy(directory, installed.c_str());
}

std::string lower_case(char const* s)
{
    std::string out(s ? s : "");
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// dst must hold kNameBuffer bytes even for a short name, since strncpy fills the rest of its count
// with zeros. A longer src is cut to 255 characters.
void copy_name(char* dst, char const* src)
{
    std::strncpy(dst, src, kNameBuffer - 1);
    dst[kNameBuffer - 1] = '\0';
}

// Reads the next blank-separated word of the message table, keeping at most
// its first 79 characters. Returns false at the end of the file.
bool next_word(FILE* in, std::string& word)
{
    word.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && std::isspace(c)) {
    }
    if (c == EOF)
        return false;
    do {
        // The rest of a long word is read but dropped, so that the next call starts at the next
        // word: of 100 characters, 79 are kept and 21 skipped.
        if (word.size() < kTableWordLimit)
            word += static_cast<char>(c);
    } while ((c = std::fgetc(in)) != EOF && !std::isspace(c));
    return true;
}

} // namespace

LogOutput::LogOutput(char const** logLabels, char const** ancillaryLabels)
    : object(logLabels, 0), File(logLabels, 0), Ancillary_Path(new STRIN(ancillaryLabels))
{
}

LogOutput::~LogOutput()
{
    // Has to run before the base destructor, from which this class's rule for a failed run on
    // standard output can no longer be reached.
    LogOutput::Close();
    delete Ancillary_Path;
}

void LogOutput::Close()
{
    // The log of a failed run on standard output is left to the end of the
    // process, which flushes and closes the standard streams.
    if (file == stdout && Stat.I_status != 0) {
        file = nullptr;
        return;
    }
    File::Close();
}

void LogOutput::Parse()
{
    if (Argc > 1)
        object::Parse();
    parse_ancillary_path();
}

// Settles the directory: the parameter if it is set, with ExpandEnvarVar applied, else the
// default. A value set to the empty string is left as it is, and MessageTable and decode_message
// take that as having no table.
void LogOutput::parse_ancillary_path()
{
    if (Argc > 1)
        Ancillary_Path->Parse(this);
    string directory;
    if (Ancillary_Path->set) {
        if (Ancillary_Path->value[0] == '\0')
            return;
        Ancillary_Path->get_value(&directory);
        ExpandEnvarVar(directory);
    } else {
        default_ancillary_directory(directory);
    }
    Ancillary_Path->set_value(&directory);
}

// The log's file name, or an empty string for standard output. LogKeptOnStandardOutput is not
// consulted here, so OPEN may still choose standard output when a name is returned.
std::string LogOutput::LogFile()
{
    if (Argc > 1)
        FileName->Parse(this);
    if (!FileName->set || std::strcmp(FileName->value, "stdout") == 0)
        return "";
    return FileName->value;
}

std::string LogOutput::MessageTable()
{
    parse_ancillary_path();
    if (Ancillary_Path->value[0] == '\0')
        return "";
    return std::string(Ancillary_Path->value) + "/" + "errorcodes.h";
}

void LogOutput::AddParameterToOutputList(OutputList* list)
{
    if (!list)
        return;
    object::AddParameterToOutputList(list);
    list->Add(Ancillary_Path, TYPE_CODE_STRING);
}

void LogOutput::AddParameterToOutputList() { AddParameterToOutputList(&Stat.InternalOutList); }

void LogOutput::OPEN()
{
    string name = "stdout";
    if (FileName->set && FileName->value[0] != '\0' && !Stat.LogKeptOnStandardOutput())
        FileName->get_value(&name);
    Close();
    if (std::strcmp(name, "stdout") == 0) {
        file = stdout;
    } else {
        file = std::fopen(name, "w");
        if (!file) {
            std::printf("%s %s couldn't open logout output file %s, using stdout\n", FileName->Label,
                        FileName->Arg, name);
            file = stdout;
            std::strcpy(name, "stdout");
        }
    }
    // Stores the name really in use, which after a failed fopen is stdout.
    FileName->set_value(&name);
}

void LogOutput::WriteGeneral()
{
    if (!file)
        return;
    std::string const program = lower_case(Stat.program());
    string directory = "";
    if (Ancillary_Path->set)
        Ancillary_Path->get_value(&directory);

    // Both parts are taken from I_status now, because a table that cannot be opened changes it
    // below, while the report still shows the former code.
    int kind = code::message_kind(Stat.I_status);
    int const group = code::function_group(Stat.I_status);
    if (kind & code::FITS_LIBRARY) {
        kind &= ~code::FITS_LIBRARY;
        // Without the flag, kind is passed as a CFITSIO status, whose text and error stack ffrprt
        // writes to the log.
        ffrprt(file, kind);
    }

    if (Stat.I_Verbose)
        std::printf("Decoding messages...\n");
    char message[kNameBuffer];
    char function[kNameBuffer];
    if (decode_message(kind, group, message, function, directory, Stat.program()) == 1)
        Stat.I_status = code::MAIN_PROGRAM | code::MESSAGE_TABLE_NOT_FOUND;

    if (kind != 0) {
        std::fprintf(file, "Program : Status Message: 0x%04x\n", kind);
        std::fprintf(file, "%s from Function 0x%04x: %s\n", message, group, function);
    } else {
        std::fprintf(file, "Ran %s ", program.c_str());
        std::fprintf(file, "Program : Status Message: 0x%04x\n", 0);
        std::fprintf(file, "Normal exit from Function 0x%04x: %s\n", group, function);
    }
    // Processor time in double precision: a 32-bit microsecond count would
    // wrap after about 35 minutes.
    double const seconds = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    std::fprintf(file, "Processing time: %f seconds\n", seconds);
    std::time_t const now = std::time(nullptr);
    std::fprintf(file, "Current date/time: %s", std::ctime(&now));
    std::fprintf(file, "Program %s, version %2.1f, terminated.\n", program.c_str(), Stat.rPROGRAMVERSN);
    if (!Written(code::TEXT_FILE | code::CANNOT_WRITE_FILE))
        return;
    if (Stat.I_Verbose)
        std::printf("%s: Log Writer finished.\n", program.c_str());
}

// Looks up both names in one pass. Returns 1 only when the table cannot be opened; a code that is
// not found gives 0, with the default texts kept and a line printed.
int decode_message(int kind, int group, char* message, char* function, char const* ancillaryPath,
                   char const* program)
{
    copy_name(function, "Unspecified function.");
    copy_name(message, "Unknown error");
    if (!ancillaryPath || ancillaryPath[0] == '\0') {
        std::printf("%s log_writer: Could not open ERRCODE_FILE\n", program);
        return 1;
    }
    std::string const path = table_path(ancillaryPath);
    FILE* table = std::fopen(path.c_str(), "r");
    if (!table) {
        std::printf("%s log_writer: Could not open %s\n", program, path.c_str());
        copy_name(message, "ERRCODE_FILE_NOT_FOUND");
        copy_name(function, "LOG_WRITER");
        return 1;
    }

    bool function_found = false;
    bool message_found = false;
    std::string word, name, value;
    while (!message_found && next_word(table, word)) {
        if (word[0] != '#')
            continue;
        if (!next_word(table, name) || !next_word(table, value))
            break;
        long const code = std::strtol(value.c_str(), nullptr, 16);
        // The upper 16 bits are the group. For group 2 and kind 5, an entry 0x20000 names the
        // function and a later 0x5 names the message; an entry 0x5 standing before the function's
        // is passed over.
        if (!function_found && (code >> 16) == group) {
            copy_name(function, name.c_str());
            function_found = true;
        }
        if (function_found && code == kind) {
            copy_name(message, name.c_str());
            message_found = true;
        }
    }
    std::fclose(table);
    if (!function_found || !message_found)
        std::printf("*** %s log_writer: Error in decoding error message.\n", program);
    return 0;
}
