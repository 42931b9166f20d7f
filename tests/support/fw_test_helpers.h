#ifndef FW_TEST_HELPERS_H
#define FW_TEST_HELPERS_H

// Helpers shared by the library's tests: the process-wide state of the
// library reset between tests, argument vectors, capture of standard output,
// and runs that end the process, checked in a child process (library calls
// and the program alike).

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "classes.h"
#include "test_files.h"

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
    reset_run_state();
    object::Stat.SetProgramKeywords("FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5, LogLabels, AncillaryLabels);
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

    // Makes "prog" + args the process's arguments for the rest of the test.
    void set_args(std::vector<std::string> args)
    {
        args_ = std::make_unique<Args>(std::move(args));
        args_->install();
    }

private:
    std::unique_ptr<Args> args_;
};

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

// This process's memory from /proc/self/statm, in bytes: its whole address
// space and the part of it resident. Zeros when it cannot be read.
struct ProcessMemory {
    long size = 0;
    long resident = 0;
};
inline ProcessMemory process_memory()
{
    long pages[2] = {0, 0};
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages[0], &pages[1]) != 2)
            pages[0] = pages[1] = 0;
        std::fclose(statm);
    }
    long const page = sysconf(_SC_PAGESIZE);
    return {pages[0] * page, pages[1] * page};
}

// Limits this process's address space to what it uses now plus a margin,
// so that a large allocation fails as on a machine without the memory.
inline void limit_address_space()
{
    rlim_t const limit = static_cast<rlim_t>(process_memory().size) + (rlim_t{512} << 20);
    rlimit const rl = {limit, limit};
    setrlimit(RLIMIT_AS, &rl);
}

// The first line of a text, newline included.
inline std::string first_line(std::string const& text) { return text.substr(0, text.find('\n') + 1); }

// Runs body in a child process as a run of the program: its standard output
// goes to a file, and an alarm stops it after a minute (a hang fails). A body
// that returns ends the child with status 0, as main does after a normal
// run. Expects the child to end with exit status `status` (a negative
// `status`: any failure, for a status the FITS library does not keep the
// same from run to run) and, unless `line`
// is empty, its standard output to begin with `line` as a whole line.
// Returns the child's standard output.
template <class F>
std::string expect_run_end(int status, std::string const& line, F&& body, char const* file = __builtin_FILE(),
                           int at = __builtin_LINE())
{
    ::testing::ScopedTrace const trace(file, at, "the run checked here");
    TempDir scratch;
    std::string const path = scratch.file("stdout.txt");
    EXPECT_EXIT(
        {
            ::alarm(60);
            if (!std::freopen(path.c_str(), "w", stdout))
                std::abort();
            body();
            std::fflush(stdout);
            std::_Exit(0);
        },
        [status](int st) { return WIFEXITED(st) && (status < 0 ? WEXITSTATUS(st) != 0 : WEXITSTATUS(st) == status); },
        "");
    std::string const out = read_file(path);
    if (!line.empty()) {
        EXPECT_EQ(first_line(out), line + "\n") << out;
    }
    return out;
}

// The text as one word for the shell, taken as it is.
inline std::string shell_quoted(std::string const& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Replaces the calling process (the child of expect_run_end) by `program`,
// run in `dir` with the arguments as they are and no standard input.
[[noreturn]] inline void exec_in(TempDir const& dir, std::string const& program, std::vector<std::string> const& args)
{
    std::vector<std::string> texts = args;
    texts.insert(texts.begin(), program);
    std::vector<char*> argv;
    for (std::string& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    // The descriptor of the empty input is the lowest free one, standard
    // output itself when the caller closed it; it is closed again after use.
    int const no_input = ::open("/dev/null", O_RDONLY);
    if (no_input < 0 || ::dup2(no_input, STDIN_FILENO) < 0 || ::chdir(dir.path().c_str()) != 0)
        std::abort();
    if (no_input != STDIN_FILENO)
        ::close(no_input);
    ::execv(argv[0], argv.data());
    std::abort();
}

// exec_in with the program of the build.
[[noreturn]] inline void exec_program(TempDir const& dir, std::vector<std::string> const& args)
{
    exec_in(dir, FW_PROGRAM, args);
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

// The end of a run's output or log from the last line that begins with
// `first` (the first status line of its closing block); empty when no line
// does.
inline std::string from_last_line(std::string const& text, std::string const& first)
{
    std::size_t at = text.rfind(first);
    while (at != std::string::npos && at != 0 && text[at - 1] != '\n')
        at = text.rfind(first, at - 1);
    return at == std::string::npos ? "" : text.substr(at);
}

// Checks that `text` is a parameter record: whole lines of a blank, a label,
// " = " and a value.
inline ::testing::AssertionResult is_parameter_record(std::string const& text)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() < 4 || line[0] != ' ' || line[1] == ' ' || line.find(" = ") == std::string::npos)
            return ::testing::AssertionFailure() << "not a parameter record line: \"" << line << "\"";
    if (!text.empty() && text.back() != '\n')
        return ::testing::AssertionFailure() << "the record does not end with a line end";
    return ::testing::AssertionSuccess();
}

// The status lines of a normal run's closing block.
inline std::string const kNormalStatus = "Ran fluxwright Program : Status Message: 0x0000\n"
                                         "Normal exit from Function 0x0000: MAIN_PROGRAM\n";

} // namespace fwtest

#endif
