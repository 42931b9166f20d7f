#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "initialize_static_members.h"

char const* kFuzzLogLabels[3] = {"Log_Filename", "log", "FWRLOGFI"};
char const* kFuzzAncillaryLabels[3] = {"Ancillary_File_Path", "a", "FWRANCIL"};

namespace {

// The end of a run unwinds back to fuzz_run, so that the harness goes on
// with its next input.
[[noreturn]] void unwind_to_harness(int status) { throw FuzzRunEnded{status}; }

// The library prints every message on standard output; the harnesses keep
// it quiet so that the fuzzer's own report stays readable.
struct HarnessSetUp {
    HarnessSetUp()
    {
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        // A file named "-" is standard input to the FITS library: it must
        // find it empty instead of waiting for it.
        if (!std::freopen("/dev/null", "r", stdin))
            std::abort();
        set_exit_hook(unwind_to_harness);
    }
} const harness_set_up;

} // namespace

namespace {

// The directories made by fuzz_private_dir, removed with everything in them
// when the process exits.
struct PrivateDirs {
    std::vector<std::string> paths;
    ~PrivateDirs()
    {
        std::error_code ignored;
        for (std::string const& path : paths)
            std::filesystem::remove_all(path, ignored);
    }
};

PrivateDirs& private_dirs()
{
    static PrivateDirs dirs;
    return dirs;
}

} // namespace

void fuzz_reopen_closed_stdout()
{
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1 && !std::freopen("/dev/null", "w", stdout))
        std::abort();
}

std::string fuzz_private_dir(std::string const& parent)
{
    std::string name = parent + "/fluxwright-fuzz-XXXXXX";
    if (!::mkdtemp(name.data()))
        return "";
    private_dirs().paths.push_back(name);
    return name;
}

std::string fuzz_scratch_dir()
{
    // Shared memory where the machine has it: every input is written to a
    // file, and a disk would cost more than reading it.
    static std::string const dir = [] {
        std::string const shm = fuzz_private_dir("/dev/shm");
        return shm.empty() ? fuzz_private_dir("/tmp") : shm;
    }();
    if (dir.empty())
        std::abort();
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

bool fuzz_names_remote_file(std::string_view text)
{
    // "gsiftp:" holds "ftp:".
    for (std::string_view const marker : {"://", "ftp:", "http:"})
        if (text.find(marker) != std::string_view::npos)
            return true;
    return false;
}

FuzzArgs::FuzzArgs(std::vector<std::string> args)
{
    for (std::string const& a : args)
        storage_.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    for (std::vector<char>& s : storage_)
        pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
}

void fuzz_start_run(FuzzArgs& args)
{
    object::Stat.SetProgramKeywords("FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5, kFuzzLogLabels,
                                    kFuzzAncillaryLabels);
    object::Argc = args.argc();
    object::Argv = args.argv();
}
