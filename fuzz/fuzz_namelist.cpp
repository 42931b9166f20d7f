// Namelist group and command line: the input is the namelist file's text,
// followed after a NUL byte by command-line arguments separated by NUL bytes.

#include <cstring>

#include "fuzz_support.h"

namespace {

char const* kIntLabels[3] = {"Max_Number_PS", "max", "FWRMAXPS"};
char const* kDoubleLabels[3] = {"Chi_Threshold", "chi", "FWRCHITH"};
char const* kShortLabels[3] = {"PMask_Value", "pv", "FWRPMTHR"};
char const* kStringLabels[3] = {"InputType", "itype", "FWRINTYP"};
char const* kRequiredFileLabels[3] = {"ImageListName", "i", "FWRINLST"};
char const* kOptionalFileLabels[3] = {"SigmaFilenameList", "sigma", "FWRSIGMA"};
constexpr std::size_t kMaxArgs = 64;

std::vector<std::string> split_arguments(char const* data, std::size_t size)
{
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size && args.size() < kMaxArgs; ++i) {
        if (i == size || data[i] == '\0') {
            if (i > start)
                args.emplace_back(data + start, i - start);
            start = i + 1;
        }
    }
    return args;
}

// Reads parameters of every type as the program's objects do, and writes
// the record in its text forms.
void parse_parameters()
{
    INTEGER count(kIntLabels);
    DOUBLE threshold(kDoubleLabels);
    SHORT mask_value(kShortLabels);
    STRIN word(kStringLabels);
    count.Parse(nullptr);
    threshold.Parse(nullptr);
    mask_value.parse_namelist(object::Buffer);
    mask_value.parse_commandline(object::Argc, object::Argv);
    word.Parse(nullptr);

    string image_list = "image_list";
    word.equal(image_list);
    object path_owner(kStringLabels, 0);
    path_owner.ExpandEnvarVar(word.value);

    OutputList& record = object::Stat.InternalOutList;
    record.Add(&count, TYPE_CODE_INT);
    record.Add(&threshold, TYPE_CODE_DOUBLE);
    record.Add(&mask_value, TYPE_CODE_SHORT);
    record.Add(&word, TYPE_CODE_STRING);
    FILE* sink = std::fopen("/dev/null", "w");
    record.FileOutput(sink);
    record.TableOutput(sink);
    std::fclose(sink);

    object optional_file(kOptionalFileLabels, 0);
    optional_file.Parse();
    object required_file(kRequiredFileLabels, 2);
    required_file.Parse();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    char const* text = reinterpret_cast<char const*>(data);
    std::size_t const text_size = strnlen(text, size);
    std::string const namelist = fuzz_write_file("namelist", data, text_size);

    // The log goes to /dev/null whatever the input says: the first
    // occurrence of a flag counts.
    std::vector<std::string> args = {"fluxwright", "-log", "/dev/null", "-a", FW_SOURCE_DIR "/ancillary",
                                     "-n", namelist};
    if (text_size < size)
        for (std::string& a : split_arguments(text + text_size + 1, size - text_size - 1))
            args.push_back(std::move(a));
    FuzzArgs argv(args);

    fuzz_run([&] {
        NameList namelist_object;
        namelist_object.SetUp(argv.argc(), argv.argv(), "FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5,
                              kFuzzLogLabels, kFuzzAncillaryLabels);
        parse_parameters();
        // The end of the run is fuzzed on its own (message table harness);
        // here it runs for one input in four, with this input's record.
        if (size % 4 == 0)
            object::Stat.Exit();
    });
    return 0;
}
