#include "classes.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr std::size_t kTextCapacity = sizeof(string) - 1; // 1024

// Copies at most capacity-1 characters of src and zero-fills the rest of dst,
// so that whole-buffer comparisons see nothing of an earlier, longer value.
void copy_zero_filled(char* dst, std::size_t capacity, char const* src)
{
    std::memset(dst, 0, capacity);
    if (src)
        std::strncpy(dst, src, capacity - 1);
}

// The number that stream extraction reads from the start of text (0 when
// none); *whole tells whether the text is that number alone, blanks aside.
template <class T>
T extract_number(std::string const& text, bool* whole)
{
    std::istringstream in(text);
    T v{};
    in >> v;
    *whole = !in.fail() && (in >> std::ws).eof();
    return v;
}

// The number of text for a parameter of type T. A real number may carry a
// Fortran exponent ("1.0d-7", "2D3"), the usual spelling in namelists: its
// "d" is read as "e" when the text is then a number alone.
template <class T>
T parameter_number(std::string const& text, bool* whole)
{
    T const v = extract_number<T>(text, whole);
    if constexpr (std::is_floating_point_v<T>) {
        std::size_t const d = text.find_first_of("dD");
        if (!*whole && d != std::string::npos) {
            std::string fortran = text;
            fortran[d] = 'e';
            bool fortran_whole = false;
            T const f = extract_number<T>(fortran, &fortran_whole);
            if (fortran_whole) {
                *whole = true;
                return f;
            }
        }
    }
    return v;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Splits an entry into its blank-separated words.
std::vector<std::string> words_of(std::string const& entry)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < entry.size()) {
        while (i < entry.size() && is_blank(entry[i]))
            ++i;
        std::size_t start = i;
        while (i < entry.size() && !is_blank(entry[i]))
            ++i;
        if (i > start)
            words.push_back(entry.substr(start, i - start));
    }
    return words;
}

// Strips a leading single quote and everything from the next one on.
std::string unquote(std::string const& word)
{
    if (word.empty() || word[0] != '\'')
        return word;
    std::size_t end = word.find('\'', 1);
    return word.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// Finds the value text of the first entry labelled `label` in a namelist
// group text: entries are separated by commas; the scan stops at an entry
// holding '&' or made of one newline. Returns false when not found.
bool find_namelist_value(char const* text, char const* label, std::string& value)
{
    std::string const body(text);
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t comma = body.find(',', pos);
        std::size_t end = comma == std::string::npos ? body.size() : comma;
        std::string entry = body.substr(pos, end - pos);
        pos = end + 1;
        if (entry.empty())
            continue;
        if (entry.find('&') != std::string::npos || entry == "\n")
            return false;
        std::vector<std::string> w = words_of(entry);
        if (!w.empty() && w[0] == label) {
            // The first entry with the label decides; without its "=" and a
            // value it holds no value.
            if (w.size() < 3)
                return false;
            value = unquote(w[2]);
            return true;
        }
        if (comma == std::string::npos)
            break;
    }
    return false;
}

template <class T>
void format_value(std::ostringstream& out, T const& v, char const* type)
{
    if constexpr (std::is_same_v<T, double>) {
        // A table reads its keywords back: every digit the value needs.
        if (type && std::strcmp(type, "\\float") == 0) {
            out << round_trip_text(v);
            return;
        }
    }
    if constexpr (std::is_array_v<T>) {
        std::size_t n = strnlen(v, kTextCapacity);
        std::string text(v, n);
        out << text.substr(0, text.find('\n'));
    } else {
        out << v;
    }
}

} // namespace

template <class T>
ListElement<T>::ListElement(char const** labels) : set(0)
{
    copy_zero_filled(Label, sizeof Label, labels ? labels[0] : nullptr);
    copy_zero_filled(Arg, sizeof Arg, labels ? labels[1] : nullptr);
    copy_zero_filled(Key, sizeof Key, labels ? labels[2] : nullptr);
    if constexpr (std::is_array_v<T>)
        std::memset(value, 0, sizeof value);
    else
        value = 0;
}

template <class T>
ListElement<T>::ListElement(T& v) : set(1)
{
    std::memset(Label, 0, sizeof Label);
    std::memset(Arg, 0, sizeof Arg);
    std::memset(Key, 0, sizeof Key);
    if constexpr (std::is_array_v<T>) {
        // All 1025 bytes are taken, but the last is always the text's end,
        // so that a source without a terminating NUL yields a proper text.
        std::memcpy(value, v, sizeof value);
        value[kTextCapacity] = '\0';
    } else {
        value = v;
    }
}

template <class T>
ListElement<T>::ListElement(ListElement& other) : set(0)
{
    std::memcpy(Label, other.Label, sizeof Label);
    std::memcpy(Arg, other.Arg, sizeof Arg);
    std::memcpy(Key, other.Key, sizeof Key);
    // The value of an unset copy is zero, never left undefined.
    if constexpr (std::is_array_v<T>)
        std::memset(value, 0, sizeof value);
    else
        value = 0;
    if (other.set) {
        other.get_value(&value);
        set = 1;
    }
}

template <class T>
void ListElement<T>::store_text(char const* text)
{
    std::string const name = Label[0] ? std::string(Label) : std::string("-") + Arg;
    if constexpr (std::is_array_v<T>) {
        // A text given longer than the value holds would name another file
        // once cut: the run ends instead.
        if (std::strlen(text) > kTextCapacity) {
            std::string const message =
                "value of " + name + " is longer than " + std::to_string(kTextCapacity) + " characters";
            object::Stat.PrintErrorMessage(1, message.c_str(), code::NAMELIST | code::OUT_OF_RANGE);
            return;
        }
        copy_zero_filled(value, sizeof value, text);
    } else {
        // The leading number counts ("12abc" gives 12); a text that is not a
        // number alone ("1e5" for a count gives 1) is named with what is
        // taken from it.
        bool whole = false;
        value = parameter_number<T>(text, &whole);
        if (!whole) {
            std::ostringstream taken;
            taken << value;
            std::printf("WARNING: %s = %s is read as %s\n", name.c_str(), text, taken.str().c_str());
        }
    }
}

template <class T>
void ListElement<T>::get_value(T* out)
{
    if (!set || !out)
        return;
    if constexpr (std::is_array_v<T>)
        std::memcpy(*out, value, strnlen(value, kTextCapacity) + 1);
    else
        *out = value;
}

template <class T>
void ListElement<T>::set_value(T* in)
{
    if (!in)
        return;
    if constexpr (std::is_array_v<T>)
        copy_zero_filled(value, sizeof value, *in);
    else
        value = *in;
    set = 1;
}

template <class T>
void ListElement<T>::set_label(char const* s)
{
    copy_zero_filled(Label, sizeof Label, s);
}

template <class T>
void ListElement<T>::parse_namelist(char* text)
{
    if (!text)
        return;
    std::string found;
    if (!find_namelist_value(text, Label, found))
        return;
    if constexpr (std::is_array_v<T>) {
        // Only the first blank-delimited word of the value is taken.
        std::vector<std::string> w = words_of(found);
        store_text(w.empty() ? "" : w[0].c_str());
    } else {
        store_text(found.c_str());
    }
    set = 1;
}

template <class T>
void ListElement<T>::parse_commandline(int argc, char** argv)
{
    if (!argv)
        return;
    std::string const flag = std::string("-") + Arg;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || flag != argv[i])
            continue;
        if (i + 1 >= argc || !argv[i + 1] || argv[i + 1][0] == '-')
            return;
        store_text(argv[i + 1]);
        set = 1;
        return;
    }
}

template <class T>
void ListElement<T>::Parse(object*)
{
    parse_namelist(object::Buffer);
    parse_commandline(object::Argc, object::Argv);
}

template <class T>
void ListElement<T>::file_output(FILE* file, char const* type)
{
    if (!file || !set)
        return;
    std::ostringstream out;
    format_value(out, value, type);
    std::fprintf(file, "%s %s = %s\n", type ? type : "", Label, out.str().c_str());
}

template <class T>
void ListElement<T>::fits_output(FitsOutputImage* image)
{
    if (!image || !set || object::Stat.I_status != 0)
        return;
    if constexpr (std::is_array_v<T>) {
        std::vector<std::string> w = words_of(std::string(value, strnlen(value, kTextCapacity)));
        image->WriteFilenameKeyword(Key, Label, w.empty() ? "" : w[0].c_str());
    } else {
        constexpr int code = std::is_same_v<T, int> ? TYPE_CODE_INT
                             : std::is_same_v<T, short> ? TYPE_CODE_SHORT
                                                        : TYPE_CODE_DOUBLE;
        image->WriteKey(Key, Label, &value, code);
    }
}

template <>
void ListElement<int>::fits_input(FitsInputImage* image)
{
    set = 0;
    if (!image || object::Stat.I_status != 0)
        return;
    int status = KEY_NO_EXIST; // stays so when the image has no name to read from
    image->ReadKey(Key, &value, TYPE_CODE_INT, &status);
    set = status == 0 ? 1 : 0;
}

template <class T>
int ListElement<T>::compare_value(string& s)
{
    if constexpr (std::is_array_v<T>)
        return std::memcmp(value, s, sizeof value);
    else
        return 1;
}

template <class T>
int ListElement<T>::equal(string& s)
{
    return compare_value(s) == 0 ? 1 : 0;
}

template class ListElement<int>;
template class ListElement<double>;
template class ListElement<short>;
template class ListElement<string>;
