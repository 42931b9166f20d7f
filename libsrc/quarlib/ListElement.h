#ifndef QUARLIB_LISTELEMENT_H
#define QUARLIB_LISTELEMENT_H

// One parameter of the program: its three names (namelist label, command-line
// flag without the dash, FITS keyword), a value and a flag telling whether the
// value was given.

#include <cstdio>

// The library's fixed text type: texts of at most 1024 characters and a NUL.
typedef char string[1025];

class object;
class FitsInputImage;
class FitsOutputImage;

// Type codes of the values (those of the FITS library).
enum : int {
    TYPE_CODE_SHORT = 21,
    TYPE_CODE_INT = 31,
    TYPE_CODE_STRING = 16,
    TYPE_CODE_DOUBLE = 82,
};

template <class T>
class ListElement {
public:
    char Label[1025]; // namelist label; also the comment of the FITS keyword
    char Arg[20];     // command-line flag without '-'
    char Key[20];     // FITS keyword
    int set;          // 1 when a value was given or built in
    T value;          // meaningful only while set is 1

    // From a label triple {label, flag, keyword}: unset, value zero.
    explicit ListElement(char const** labels);
    // From a value: empty names, set. A string value keeps at most 1024
    // characters and always ends with a NUL.
    explicit ListElement(T& v);
    // Copies the names, and the value only when the other element is set.
    ListElement(ListElement& other);
    ListElement& operator=(ListElement const&) = default;
    ~ListElement() = default;

    // Copies the value into *out when set; otherwise leaves *out untouched.
    void get_value(T* out);
    // Stores *in (strings up to their NUL, at most 1024 characters) and marks set.
    void set_value(T* in);
    // Replaces the namelist label (cut at 1024 characters).
    void set_label(char const* s);

    // Looks Label up in the namelist group text; a found entry marks the
    // element set. A null text does nothing; the text is left unchanged.
    void parse_namelist(char* text);
    // Looks "-Arg" up among argv[1..argc-1]; the first occurrence counts and
    // takes the next argument unless that is missing or begins with '-'.
    void parse_commandline(int argc, char** argv);
    // Namelist first, then the command line, so the command line wins.
    void Parse(object* owner);

    // Writes "<type> <Label> = <value>\n" when the file is open and the value
    // set; type "\float" (a table's keyword) writes a double with every
    // digit it needs to read back as itself (round_trip_text).
    void file_output(FILE* file, char const* type);

    // Writes the element as keyword Key of the image, with Label as comment,
    // when the value is set and the run status is 0: numbers as they are,
    // strings as the base name of their first word.
    void fits_output(FitsOutputImage* image);
    // Int instance only: reads keyword Key of the image while the run status
    // is 0; set becomes 1 when it was read, else 0.
    void fits_input(FitsInputImage* image);

    // String instance only: memcmp of all 1025 bytes with s; equal() is 1
    // when they are identical.
    int compare_value(string& s);
    int equal(string& s);

private:
    void store_text(char const* text);
};

template <>
void ListElement<int>::fits_input(FitsInputImage* image);

typedef ListElement<int> INTEGER;
typedef ListElement<double> DOUBLE;
typedef ListElement<short> SHORT;
typedef ListElement<string> STRIN;

#endif
