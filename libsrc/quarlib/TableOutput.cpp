/*
 * Writes backslash header lines of a text table: program and library versions with the time, a
 * parameter list, and single keywords. Each writer first asks Ready with its own status code and
 * leaves the file untouched when that returns false. After printing it calls Written with a code
 * naming the kind of output. Lines land in the file in the order of the calls.
 */
#include "classes.h"

#include <ctime>

namespace {

constexpr double kLibraryVersion = 5.1;
constexpr int kTypeFloat = 42;

} // namespace

TableOutput::TableOutput(char const** labels, short essential) : object(labels, essential), File(labels, essential)
{
    discard_when_lost = true;
}

TableOutput::TableOutput(char const* name, short essential) : object(name, essential), File(name, essential)
{
    discard_when_lost = true;
}

TableOutput::~TableOutput() = default;

void TableOutput::WriteGeneral()
{
    if (!Ready("trying to write into file that isn't open", STATUS_TABLE_GENERAL_NOT_OPEN))
        return;
    std::fprintf(file, "\\char comment = Output from %s, version %5.2f\n", Stat.program(), Stat.rPROGRAMVERSN);
    std::time_t const now = std::time(nullptr);
    // No newline in the format, because the text from ctime already ends with one.
    std::fprintf(file, "\\char Date-Time = %s", std::ctime(&now));
    std::fprintf(file, "\\char comment = quarlib library version %5.2f\n", kLibraryVersion);
    Written(code::TABLE_OUTPUT_GENERAL | code::CANNOT_WRITE_FILE);
}

void TableOutput::WriteParameterList(OutputList* list)
{
    if (!Ready("trying to write into file that isn't open", STATUS_TABLE_PARAMS_NOT_OPEN))
        return;
    // A null list adds no lines, yet Written is still called below.
    if (list)
        list->TableOutput(file);
    Written(code::TABLE_OUTPUT_PARAMETERS | code::CANNOT_WRITE_FILE);
}

void TableOutput::WriteParameterList() { WriteParameterList(&Stat.InternalOutList); }

void TableOutput::WriteKey(char const* keylabel, void const* keyvalue, int type)
{
    if (!Ready("trying to write into file that isn't open", STATUS_TABLE_KEY_NOT_OPEN))
        return;
    if (!keyvalue)
        return; // nothing to write
    if (!keylabel)
        keylabel = "";
    switch (type) {
    case TYPE_CODE_INT:
        std::fprintf(file, "\\int %s = %d \n", keylabel, *static_cast<int const*>(keyvalue));
        break;
    case TYPE_CODE_SHORT:
        std::fprintf(file, "\\int %s = %d \n", keylabel, *static_cast<short const*>(keyvalue));
        break;
    case TYPE_CODE_STRING:
        // For a string, keyvalue is the address of the characters themselves, not of a pointer to
        // them.
        std::fprintf(file, "\\char %s = %s \n", keylabel, static_cast<char const*>(keyvalue));
        break;
    case kTypeFloat:
        std::fprintf(file, "\\float %s = %f \n", keylabel, static_cast<double>(*static_cast<float const*>(keyvalue)));
        break;
    case TYPE_CODE_DOUBLE:
        // %f keeps six decimals, so 0.00000015 is written as 0.000000.
        std::fprintf(file, "\\float %s = %f \n", keylabel, *static_cast<double const*>(keyvalue));
        break;
    default:
        Stat.PrintErrorMessage(this, "data type is unknown in TableOutput.WriteKey", STATUS_TABLE_KEY_TYPE);
        // Nothing was printed for this type, so Written is skipped.
        return;
    }
    Written(code::TABLE_OUTPUT_KEYWORD | code::CANNOT_WRITE_FILE);
}
