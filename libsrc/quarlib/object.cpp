/*
 * Ties an object to one optional file-name parameter and holds the helpers that read it from the
 * command line and expand environment variables in paths. Argc, Argv and the status object are
 * shared statics, so the arguments must be stored there before an object parses itself. A name
 * that is found goes to the shared output list, and a missing one is reported according to the
 * essential level. Resetting the run state clears these statics for another run.
 */
#include "classes.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

object::object() : FileName(nullptr), essential(2) { ++Stat.count; }

object::object(short level) : FileName(nullptr), essential(level) { ++Stat.count; }

object::object(char const** labels, short level) : FileName(new STRIN(labels)), essential(level) {}

object::object(char const* name, short level) : FileName(nullptr), essential(level)
{
    // Zero-filling and copying one byte less than the size keeps the text terminated even when a
    // long name is cut; a null name becomes empty.
    string value = {};
    std::strncpy(value, name ? name : "", sizeof value - 1);
    FileName = new STRIN(value);
}

object::~object()
{
    // Only objects built without a FileName were counted, so only they are subtracted.
    if (!FileName)
        --Stat.count;
    delete FileName;
}

void object::MakeEssential() { essential = 2; }

void object::ExpandEnvarVar(char* path)
{
    if (!path || path[0] == '\0')
        return;
    expand_envvar_string(path);
    if (Stat.I_SuperVerbose)
        std::printf("expand enviroment var: %s\n", path);
}

void object::Parse()
{
    if (Argc <= 1 || !FileName)
        return;
    FileName->Parse(this);
    if (FileName->set && FileName->value[0] != '\0') {
        // Level 3 requires the name just as level 2 does, but keeps it out of the output list.
        if (essential != 3 && FileName->Label[0] != '\0')
            Stat.InternalOutList.Add(FileName, TYPE_CODE_STRING);
        return;
    }
    // A parameter that was given with an empty value also gets here and is treated as absent.
    FileName->set = 0;
    if (essential == 2 || essential == 3)
        Stat.PrintErrorMessage(this, "missing input filename", STATUS_MISSING_FILENAME);
    else
        Stat.PrintMessage(this, "absent input filename");
}

void object::AddParameterToOutputList(OutputList* list)
{
    if (list && FileName)
        list->Add(FileName, TYPE_CODE_STRING);
}

void object::AddParameterToOutputList() { AddParameterToOutputList(&Stat.InternalOutList); }

void object::CheckCommandLineOption(int* flag, char const* name) { parse_commandline(Argc, Argv, flag, name); }

char const* object::where() const
{
    if (!FileName)
        return nullptr;
    if (FileName->set && FileName->value[0] != '\0')
        return FileName->value;
    return FileName->Label;
}

void reset_run_state()
{
    // The status object cannot be assigned; it is rebuilt in place.
    object::Stat.~Status();
    // Rebuilding at the same address keeps existing references to Stat usable.
    new (&object::Stat) Status();
    std::free(object::Buffer);
    object::Buffer = nullptr;
    object::Argc = 0;
    object::Argv = nullptr;
    // No detector size: the next run's PRF map sets its own.
    box::ImageX = box::ImageY = box::ImageSizeSet = 0;
}

void parse_commandline(int argc, char** argv, int* flag, char const* name)
{
    if (!argv || !flag || !name)
        return;
    std::string const wanted = std::string("-") + name;
    for (int i = 1; i < argc; ++i)
        if (argv[i] && wanted == argv[i])
            *flag = 1;
}

// Returns 0 only when a is b followed by one or more digits: with b "map", "map12" matches, while
// "map" and "map1x" do not.
int mystrcmp(char const* a, char const* b)
{
    std::size_t const n = std::strlen(b);
    if (std::strlen(a) <= n || std::strncmp(a, b, n) != 0)
        return 1;
    for (char const* p = a + n; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return 1;
    return 0;
}

namespace {

// Expands one '/'-free component: the text before its first '$' stays, and
// every '$' starts a name running to the next '$' or the component's end.
std::string expand_component(std::string const& component)
{
    std::size_t dollar = component.find('$');
    if (dollar == std::string::npos)
        return component;
    std::string out = component.substr(0, dollar);
    while (dollar != std::string::npos) {
        std::size_t next = component.find('$', dollar + 1);
        std::string name = component.substr(dollar + 1, next == std::string::npos ? std::string::npos
                                                                                  : next - dollar - 1);
        char const* value = name.empty() ? nullptr : std::getenv(name.c_str());
        // An unset variable stays as written: with A=1 and B unset, "run$A$B" becomes "run1$B".
        out += value ? std::string(value) : "$" + name;
        dollar = next;
    }
    return out;
}

} // namespace

// Rewrites path in place, so the buffer must hold sizeof(string) bytes; longer results are cut to
// fit.
int expand_envvar_string(char* path)
{
    if (!path)
        return 0;
    std::string const in(path, strnlen(path, sizeof(string) - 1));
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = in.find('/', start);
        out += expand_component(in.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        out += '/';
        start = slash + 1;
    }
    std::size_t const n = std::min(out.size(), sizeof(string) - 1);
    std::memcpy(path, out.data(), n);
    path[n] = '\0';
    return 0;
}
