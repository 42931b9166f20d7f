#include "vemo.h"

#include <string>

#include <strings.h>

namespace {

// Only positions 1 to 255 of a keyword line are looked at.
constexpr std::size_t LAST_POSITION = VEMO_KEYTEXT - 1;

bool begins_with(const std::string& s, char const* word) { return s.compare(0, std::strlen(word), word) == 0; }

// Removes a type word in either of its two cases from the start of part.
bool strip_type_word(std::string& part, char const* lower, char const* upper, std::size_t length)
{
    if (!begins_with(part, lower) && !begins_with(part, upper))
        return false;
    part.erase(0, std::min(length, part.size()));
    return true;
}

void trim_end(std::string& s)
{
    const std::size_t last = s.find_last_not_of(' ');
    s.erase(last == std::string::npos ? 0 : last + 1);
}

void trim_start(std::string& s, char const* set) { s.erase(0, std::min(s.find_first_not_of(set), s.size())); }

// The keyword's type from the type words at the start of part, which loses them.
int take_type(std::string& part)
{
    int type = VEMO_UNTYPED;
    if (begins_with(part, "character") || begins_with(part, "CHARACTER")) {
        part.erase(0, std::min<std::size_t>(10, part.size()));
        type = VEMO_CHARACTER;
    } else if (strip_type_word(part, "char", "CHAR", 5)) {
        type = VEMO_CHARACTER;
    }
    if (strip_type_word(part, "int", "INT", 3))
        type = VEMO_INTEGER;
    if (strip_type_word(part, "float", "FLOAT", 5))
        type = VEMO_REAL;
    if (strip_type_word(part, "real", "REAL", 4))
        type = VEMO_REAL;
    trim_start(part, " \t");
    return type;
}

// The value after the "=" at position eq, up to a backslash, a quote or the
// last position looked at; *at_limit tells whether it ran to that position.
std::string take_value(char const* line, std::size_t eq, std::size_t limit, bool* at_limit)
{
    std::size_t p = eq + 1;
    while (p < limit && line[p] == ' ')
        ++p;
    if (p < limit && (line[p] == '\'' || line[p] == '"'))
        ++p;
    std::size_t end = p;
    while (end < limit && line[end] != '\\' && line[end] != '"' && line[end] != '\'')
        ++end;
    *at_limit = end == limit;
    std::string value(line + p, end - p);
    trim_end(value);
    trim_start(value, " \t");
    return value;
}

bool begins_with_nocase(const std::string& s, char const* word)
{
    const std::size_t n = std::strlen(word);
    return s.size() >= n && strncasecmp(s.c_str(), word, n) == 0;
}

} // namespace

int vemo_keyword(int slot, char const* line)
{
    const std::size_t length = std::strlen(line);
    if (length == 1 || line[1] == ' ')
        return TBL_OK;   // a comment line

    vemo_tabrec& rec = vemo_slots[slot];
    if (static_cast<std::size_t>(rec.nkeys) == rec.keys.size() && !rec.keys.resize(vemo_grown(rec.keys.size(), VEMO_KEY_STEP))) {
        vemo_seterror("cannot malloc() enough memory.");
        return TBL_NOMEM;
    }

    const std::size_t limit = std::min(length, LAST_POSITION + 1);
    char const* eq = static_cast<char const*>(std::memchr(line + 1, '=', limit - 1));
    std::string name(line + 1, (eq ? eq - line : limit) - 1);
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    trim_end(name);
    const int type = take_type(name);
    bool at_limit = false;
    std::string value = eq ? take_value(line, eq - line, limit, &at_limit) : std::string();
    // A value that the last position looked at cuts short.
    bool const cut = at_limit && length > limit;

    std::string comment;
    if ((type == VEMO_INTEGER || type == VEMO_REAL) && value.find('/') != std::string::npos) {
        comment = value.substr(value.rfind('/'));
        value.erase(value.find_first_of(" /"));
    }
    if (type == VEMO_CHARACTER && value.empty() &&
        (begins_with_nocase(name, "comment") || begins_with_nocase(name, "history"))) {
        value = name.substr(7);
        name.erase(7);
    }
    // The value has lost its leading blanks already.
    if (name == "fixlen" && !value.empty() && value[0] == 'T')
        rec.fixlen = true;

    vemo_keyrec& key = rec.keys[rec.nkeys++];
    key.type = type;
    std::snprintf(key.name, sizeof key.name, "%s", name.c_str());
    std::snprintf(key.value, sizeof key.value, "%s", value.c_str());
    std::snprintf(key.comment, sizeof key.comment, "%s", comment.c_str());
    key.cut = cut ? 1 : 0;
    return TBL_OK;
}
