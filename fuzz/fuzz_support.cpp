#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "initialize_static_members.h"

void USAGE() {}

void CheckForUnknownArguments(int, char**) {}

namespace {

// The library prints every message on standard output; the harnesses keep
// it quiet so that the fuzzer's own report stays readable.
struct QuietStdout {
    QuietStdout()
    {
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
    }
} const quiet_stdout;

} // namespace

std::string fuzz_scratch_dir()
{
    static std::string const dir = [] {
        char templ[] = "/tmp/fluxwright-fuzz-XXXXXX";
        char const* made = ::mkdtemp(templ);
        if (!made)
            std::abort();
        return std::string(made);
    }();
    return dir;
}

std::string fuzz_write_file(std::string const& name, std::uint8_t const* data, std::size_t size,
                            std::string const& dir)
{
    std::string const path = dir + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, out);
    std::fclose(out);
    return path;
}

void fuzz_reset_library_state()
{
    object::Stat.~Status();
    new (&object::Stat) Status();
    std::free(object::Buffer);
    object::Buffer = nullptr;
    object::Argc = 0;
    object::Argv = nullptr;
}

FuzzArgs::FuzzArgs(std::vector<std::string> args)
{
    for (std::string const& a : args)
        storage_.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    for (std::vector<char>& s : storage_)
        pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
}
