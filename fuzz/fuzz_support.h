#ifndef FLUXWRIGHT_FUZZ_SUPPORT_H
#define FLUXWRIGHT_FUZZ_SUPPORT_H

// Shared pieces of the fuzzing harnesses: a scratch directory, the reset of
// the library's process-wide state between inputs, and the run of one input
// in which an orderly end of the run (Status::Exit) is a normal outcome.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "classes.h"

// Directory private to this process for the files that inputs are written to.
std::string fuzz_scratch_dir();

// Writes data to dir/name (dir defaults to fuzz_scratch_dir()) and returns
// the path.
std::string fuzz_write_file(std::string const& name, std::uint8_t const* data, std::size_t size,
                            std::string const& dir = fuzz_scratch_dir());

// Restores the statics of the library (status object, namelist text, command
// line) to their state before main.
void fuzz_reset_library_state();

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

// Runs one input; the end of a run through Status::Exit returns here.
template <class F>
void fuzz_run(F&& f)
{
    try {
        f();
    } catch (FuzzExit const&) {
    }
    fuzz_reset_library_state();
}

#endif
