#ifndef FW_TEST_HELPERS_H
#define FW_TEST_HELPERS_H

// Helpers shared by the library's tests: the process-wide state of the
// library reset between tests, argument vectors, temporary directories,
// capture of standard output, and death tests whose standard output is kept.

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "classes.h"

// The arguments that the test version of CheckForUnknownArguments was last
// given (test_support.cpp).
extern std::vector<std::string> g_checked_arguments;

namespace fwtest {

// The program's label triples of the log file and the ancillary directory.
inline char const* LogLabels[3] = {"Log_Filename", "log", "FWRLOGFI"};
inline char const* AncillaryLabels[3] = {"Ancillary_File_Path", "a", "FWRANCIL"};

// The shipped message table's directory.
inline std::string const kAncillaryDir = FW_SOURCE_DIR "/ancillary";

// An argument vector that owns its texts; argv[0] is "prog".
class Args {
public:
    Args(std::initializer_list<std::string> args) : Args(std::vector<std::string>(args)) {}
    explicit Args(std::vector<std::string> args) : texts_(std::move(args))
    {
        texts_.insert(texts_.begin(), "prog");
        for (std::string& t : texts_)
            pointers_.push_back(t.data());
        pointers_.push_back(nullptr);
    }
    Args(Args const&) = delete;
    Args& operator=(Args const&) = delete;

    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }
    // Makes these the process's arguments as the library sees them.
    void install()
    {
        object::Argc = argc();
        object::Argv = argv();
    }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// Puts the process-wide state of the library back to how a run starts after
// its set-up: no namelist text, no arguments, switches and status 0, an empty
// parameter record, and the program's identity.
inline void reset_globals()
{
    std::free(object::Buffer);
    object::Buffer = nullptr;
    object::Argc = 0;
    object::Argv = nullptr;
    Status& s = object::Stat;
    s.I_status = s.I_Debug = s.I_Verbose = s.I_SuperVerbose = 0;
    s.SetProgramKeywords("FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5, LogLabels, AncillaryLabels);
    // The record cannot be assigned; it is rebuilt in place, empty.
    s.InternalOutList.~OutputList();
    new (&s.InternalOutList) OutputList();
}

// Sets the namelist group text (owned by the library, freed by reset_globals).
inline void set_namelist_text(char const* text)
{
    std::free(object::Buffer);
    object::Buffer = strdup(text);
}

// A fixture that starts and ends every test with reset_globals().
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { reset_globals(); }
    void TearDown() override { reset_globals(); }
};

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "fwtest.XXXXXX").string();
        char const* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr) << "making a temporary directory";
        path_ = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::string const& path() const { return path_; }
    std::string file(std::string const& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(std::string const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Reads a temporary stream from its start and closes it.
inline std::string take_stream(FILE* tmp)
{
    std::string text;
    std::rewind(tmp);
    for (int c; (c = std::fgetc(tmp)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(tmp);
    return text;
}

// Runs f(stream) on a temporary file and returns what it wrote there.
template <class F>
std::string written_to_file(F&& f)
{
    FILE* tmp = std::tmpfile();
    f(tmp);
    return take_stream(tmp);
}

// Runs f with standard output going to a temporary file and returns what
// it printed.
template <class F>
std::string capture_stdout(F&& f)
{
    std::fflush(stdout);
    FILE* tmp = std::tmpfile();
    int const saved = ::dup(1);
    ::dup2(::fileno(tmp), 1);
    f();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return take_stream(tmp);
}

// Runs body in a death-test child whose standard output goes to `path`,
// expects the child to end with exit status `code`, and returns what it
// printed. A body that returns ends the child with status 200.
template <class F>
std::string expect_exit_stdout(F&& body, int code, std::string const& path)
{
    EXPECT_EXIT(
        {
            if (!std::freopen(path.c_str(), "w", stdout))
                std::_Exit(201);
            body();
            std::fflush(stdout);
            std::_Exit(200);
        },
        ::testing::ExitedWithCode(code), "");
    return read_file(path);
}

// Checks that `text` is the closing block of a log: the given status lines,
// then the processing time, the date and the terminated line, and nothing
// more.
inline ::testing::AssertionResult is_closing_block(std::string const& text, std::string const& status_lines)
{
    auto failure = [&] { return ::testing::AssertionFailure() << "not the closing block expected:\n" << text; };
    if (text.compare(0, status_lines.size(), status_lines) != 0 || text.empty() || text.back() != '\n')
        return failure();
    std::istringstream in(text.substr(status_lines.size()));
    std::string time_line, date_line, end_line, extra;
    if (!std::getline(in, time_line) || !std::getline(in, date_line) || !std::getline(in, end_line) ||
        std::getline(in, extra))
        return failure();

    double seconds = -1;
    int used = 0;
    std::size_t const point = time_line.find('.');
    if (std::sscanf(time_line.c_str(), "Processing time: %lf seconds%n", &seconds, &used) != 1 ||
        used != static_cast<int>(time_line.size()) || seconds < 0 || point == std::string::npos ||
        time_line.compare(point + 7, std::string::npos, " seconds") != 0)
        return failure();

    std::string const date_prefix = "Current date/time: ";
    struct tm when {};
    char const* parsed = date_line.compare(0, date_prefix.size(), date_prefix) == 0
                             ? ::strptime(date_line.c_str() + date_prefix.size(), "%a %b %e %H:%M:%S %Y", &when)
                             : nullptr;
    if (!parsed || *parsed != '\0' || date_line.size() != date_prefix.size() + 24)
        return failure();

    if (end_line != "Program fluxwright, version 5.5, terminated.")
        return failure();
    return ::testing::AssertionSuccess();
}

// The status lines of a normal run's closing block.
inline std::string const kNormalStatus = "Ran fluxwright Program : Status Message: 0x0000\n"
                                         "Normal exit from Function 0x0000: MAIN_PROGRAM\n";

// The first line of a text, newline included.
inline std::string first_line(std::string const& text) { return text.substr(0, text.find('\n') + 1); }

// Exit status and standard output of one run of the program.
struct RunResult {
    int status; // exit status; -1 when the program did not exit normally
    std::string out;
};

// The text as one word for the shell, taken as it is.
inline std::string shell_quoted(std::string const& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program in `dir` with the arguments (passed as they are, with no
// expansion by a shell), stopped after a minute, and returns its exit status
// and standard output.
inline RunResult run_program(TempDir const& dir, std::vector<std::string> const& args)
{
    std::string command = "cd " + shell_quoted(dir.path()) + " && timeout 60 " + shell_quoted(FW_PROGRAM);
    for (std::string const& a : args)
        command += " " + shell_quoted(a);
    command += " > stdout.txt 2> stderr.txt < /dev/null";
    int const rc = std::system(command.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(dir.file("stdout.txt"))};
}

} // namespace fwtest

#endif
