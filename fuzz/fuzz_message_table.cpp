// Message table of the log writer: the first four bytes give the status code
// of the run, the rest is the text of errorcodes.h.

#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::int32_t code;
    std::memcpy(&code, data, sizeof code);
    fuzz_write_file("errorcodes.h", data + 4, size - 4);

    char message[256];
    char function[256];
    decode_message(code & 0xFFFF, code >> 16, message, function, fuzz_scratch_dir().c_str(), "FLUXWRIGHT");

    // The whole end of a run with that status, the log going to /dev/null.
    FuzzArgs argv({"fluxwright", "-log", "/dev/null", "-a", fuzz_scratch_dir()});
    fuzz_run([&] {
        fuzz_start_run(argv);
        object::Stat.I_status = code;
        object::Stat.Exit();
    });
    return 0;
}
