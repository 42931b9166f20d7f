#ifndef FLUXWRIGHT_FUZZ_SUPPORT_H
#define FLUXWRIGHT_FUZZ_SUPPORT_H

// Shared pieces of the fuzzing harnesses: a scratch directory, the program's
// identity and command line for a run, and the run of one input in which an
// orderly end of the run (end_process, reached through the exit hook these
// harnesses install) is a normal outcome.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classes.h"

// The program's label triples of the log file and the ancillary directory.
extern char const* kFuzzLogLabels[3];
extern char const* kFuzzAncillaryLabels[3];

// Makes a directory private to this process in `parent`, removed with
// everything in it when the process exits; empty when it cannot be made.
std::string fuzz_private_dir(std::string const& parent);

// Directory private to this process for the files that inputs are written
// to, in shared memory where the machine has it.
std::string fuzz_scratch_dir();

// Writes data to dir/name (dir defaults to fuzz_scratch_dir()) and returns
// the path.
std::string fuzz_write_file(std::string const& name, std::uint8_t const* data, std::size_t size,
                            std::string const& dir = fuzz_scratch_dir());

// True when text holds a file name that the FITS library would fetch over
// the network: a URL ("type://") or a name that begins with one of the types
// the library takes without the "//" ("ftp:", "gsiftp:", "http:"). A harness
// skips such an input: the network is no part of the program under test, and
// a server that never answers holds the run until the fuzzer's timeout.
bool fuzz_names_remote_file(std::string_view text);

// Holds a writable argv built from strings (the set-up edits argv in place).
class FuzzArgs {
public:
    explicit FuzzArgs(std::vector<std::string> args);
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::vector<char>> storage_;
    std::vector<char*> pointers_;
};

// The state that the program's set-up leaves: its identity and the command
// line of args.
void fuzz_start_run(FuzzArgs& args);

// Thrown by the harnesses' exit hook: the run ended with this exit status.
struct FuzzRunEnded {
    int status;
};

// Sends the standard output to /dev/null again when a run closed it: a run
// that ends well with its log on the standard output closes it, to learn
// whether the log was written in full.
void fuzz_reopen_closed_stdout();

// Runs one input; the end of a run through end_process returns here. The
// library's state is reset afterwards. Gives the run's exit status: that of
// its end through end_process, 0 when f returned.
template <class F>
int fuzz_run(F&& f)
{
    int status = 0;
    try {
        f();
    } catch (FuzzRunEnded const& end) {
        status = end.status;
    }
    reset_run_state();
    fuzz_reopen_closed_stdout();
    return status;
}

// Ends the process at once (a finding) when a property of the input's
// result does not hold.
inline void fuzz_require(bool property)
{
    if (!property)
        __builtin_trap();
}

#endif
