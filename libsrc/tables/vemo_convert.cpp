/*
 * Turns the text of a value into a long or a double, accepting it only when the number runs to the
 * end of the text. For TBL_AS_TEXT nothing is written to out.
 */
#include "vemo.h"

#include <cerrno>
#include <string>

namespace {

// strtod over the whole text, or false.
bool whole_double(char const* text, double* value)
{
    char* end;
    *value = std::strtod(text, &end);
    return *end == '\0';
}

int to_long(char const* text, void* out)
{
    char* end;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE)
        return TBL_NOTNUMBER;
    std::memcpy(out, &value, sizeof value);
    return TBL_OK;
}

// A real number, written with "d" or "D" before its exponent or not.
int to_double(char const* text, void* out)
{
    double value;
    if (!whole_double(text, &value)) {
        // "1.5D+03" stops at the D, is tried again as "1.5e+03" and gives 1500.
        std::string e_form(text);
        const std::size_t d = e_form.find_first_of("dD");
        if (d == std::string::npos)
            return TBL_NOTNUMBER;
        e_form[d] = 'e';
        if (!whole_double(e_form.c_str(), &value))
            return TBL_NOTNUMBER;
    }
    std::memcpy(out, &value, sizeof value);
    return TBL_OK;
}

} // namespace

int vemo_convert(char const* text, int type, void* out)
{
    switch (type) {
    case TBL_AS_LONG:
        // strtol would stop at once at the NUL of an empty text, which to_long would take for a
        // valid 0.
        return text[0] == '\0' ? TBL_NOTNUMBER : to_long(text, out);
    case TBL_AS_DOUBLE:
        return text[0] == '\0' ? TBL_NOTNUMBER : to_double(text, out);
    case TBL_AS_TEXT:
        return TBL_OK;
    default:
        return TBL_BADTYPE;
    }
}

int tbl_number(char const* text, int type, void* out) { return vemo_convert(text, type, out); }
