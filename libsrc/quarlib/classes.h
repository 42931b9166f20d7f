#ifndef QUARLIB_CLASSES_H
#define QUARLIB_CLASSES_H

// Declarations of every class, free function and shared constant of the
// library. Include this header, not the pieces.

#include <cstdio>

#include "ListElement.h"
#include "nanvalue.h"

// ---- status codes used by the library itself ----

enum : int {
    STATUS_NAMELIST_OPEN = 0x1C0046,      // namelist file cannot be opened
    STATUS_NAMELIST_READ = 0x1C0047,      // namelist file or group cannot be read
    STATUS_USAGE = 0x1C004B,              // run without arguments
    STATUS_NAMELIST_MALLOC = 0x1C004F,    // memory for the namelist
    STATUS_MISSING_FILENAME = 0x250057,   // required file name not given
    STATUS_FILE_NOT_NAMED = 0xB0040,      // text file without a name
    STATUS_FILE_OPEN = 0xB0046,           // text file cannot be opened
    STATUS_FILE_NOT_OPEN = 0xB0053,       // rewind, count or record on a closed file
    STATUS_LINE_NOT_OPEN = 0x440053,      // line read or write on a closed file
    STATUS_LINE_BEYOND_END = 0x44005E,    // line number beyond the end of the file
    STATUS_NO_MESSAGE_TABLE = 0xFFFF,     // message table missing at exit
    STATUS_FITS_LIBRARY_BIT = 0x1000,     // low 12 bits hold a FITS-library status
};

// ---- parameter record ----

// One node of the parameter record: an owned copy of a parameter element of
// the type named by its type code. The head node carries no element.
struct Entry_struct {
    void* element;
    int type;
    Entry_struct* next;
};

// Ordered record of copies of parameter elements. Written to the log and
// quality file (FileOutput), to table headers (TableOutput) and to FITS
// headers (FitsOutput).
class OutputList {
public:
    Entry_struct* first;   // head node, no element
    Entry_struct* current; // append point and traversal cursor

    OutputList();
    OutputList(OutputList const&) = delete;
    OutputList& operator=(OutputList const&) = delete;
    virtual ~OutputList();

    // Appends a copy of the element (type 16, 82, 31 or 21) at the end of the
    // record. Another type code prints a line and leaves the record unchanged.
    void Add(void* element, int type);
    // current = first.
    void Reset();
    // Moves current to the next node and returns 0; returns 1 at the end.
    int Push();
    // One line per set element: " <label> = <value>".
    void FileOutput(FILE* file);
    // One line per set element, led by "\char", "\float" or "\int".
    void TableOutput(FILE* file);
};

// ---- status object ----

// The one process-wide status object: program identity, verbosity switches,
// the run's parameter record and status code. Prints every message and ends
// the run.
class Status {
public:
    int I_status;
    int I_Debug;
    int I_Verbose;
    int I_SuperVerbose;
    char const* rPROC_KEYWORD;
    char const* rPROGRAM;
    char const* rPROGRAMPURPOSE;
    char const* rPROGRAMABB;
    double rPROGRAMVERSN;
    char const** rLogLabel;
    char const** rAncillaryLabel;
    OutputList InternalOutList;
    int count;

    Status();
    Status(char const* procKeyword, char const* program, char const* purpose, char const* prefix, double version);
    Status(Status const&) = delete;
    Status& operator=(Status const&) = delete;
    virtual ~Status();

    // Stores the identity (borrowed pointers, not copied).
    virtual void SetProgramKeywords(char const* procKeyword, char const* program, char const* purpose, char const* prefix,
                                    double version, char const** logLabels, char const** ancillaryLabels);
    // Reads the switches -d, -v and -vv (anywhere on the command line).
    void Parse(int argc, char** argv);

    // Informational lines, printed only with -v.
    void PrintMessage(object* obj, char const* msg);
    void PrintMessage(object* obj, char const* msg, char const* text);
    void PrintMessage(object* obj, char const* msg, int n);
    void PrintMessage(object* obj, char const* msg, float x);
    void PrintMessage(char const* msg);
    void PrintMessage(char const* msg, char const* text);
    void PrintMessage(char const* msg, int n);
    void PrintMessage(char const* msg, float x);

    // Error reports. An essential object prints an "ERROR: " line, stores the
    // code (with the FITS status or'ed in) and ends the run through Exit; an
    // optional one prints only with -v and the run goes on.
    void PrintErrorMessage(object* obj, char const* msg, int code);
    void PrintErrorMessage(object* obj, char const* msg, char const* text, int code);
    void PrintErrorMessage(object* obj, char const* msg, int code, int fitsStatus);
    void PrintErrorMessage(object* obj, char const* msg, char const* text, int code, int fitsStatus);
    // Prints nothing: the caller printed its own text.
    void PrintErrorMessage(object* obj, int code);
    // An error tied to no object; a non-zero first argument makes it fatal.
    void PrintErrorMessage(int essential, char const* msg, int code);

    // Writes the log; ends the process when the status is not 0 (exit status:
    // the low eight bits, 1 when those are 0), otherwise returns.
    void Exit();

    // The program name, never null ("" before the identity is stored).
    char const* program() const;

private:
    void finish_error(object* obj, int code);
    void print_error_line(object* obj, char const* essential_with, char const* optional_with,
                          char const* essential_without, char const* optional_without,
                          char const* msg, char const* text);
};

#ifdef FLUXWRIGHT_FUZZ
// Fuzzing builds only: Status::Exit throws this in place of ending the
// process, so that a harness sees an orderly end of the run as a normal
// outcome of its input.
struct FuzzExit {
    int status;
};
#endif

// ---- configurable objects ----

// Root of every class that carries parameters: the object's file-name
// parameter and essential level, and the process-wide parsing state.
class object {
public:
    STRIN* FileName; // owned; null for objects without a file
    short essential; // 0 optional; any other level makes errors fatal

    static Status Stat;
    static char* Buffer; // namelist group text, or null
    static int Argc;
    static char** Argv;

    object();
    explicit object(short level);
    object(char const** labels, short level);
    object(char const* name, short level);
    object(object const&) = delete;
    object& operator=(object const&) = delete;
    virtual ~object();

    virtual void MakeEssential();
    // Expands environment variables in a 1025-character path, in place.
    virtual void ExpandEnvarVar(char* path);
    // Reads the file name from the namelist and the command line.
    virtual void Parse();
    virtual void AddParameterToOutputList(OutputList* list);
    virtual void AddParameterToOutputList();
    // Sets *flag to 1 when "-name" is an argument; never clears it.
    virtual void CheckCommandLineOption(int* flag, char const* name);

    // Where the object's messages point: its file name when set and not
    // empty, else the parameter's label; null without a file-name parameter.
    char const* where() const;
};

// Sets *flag to 1 for every argument argv[1..argc-1] equal to "-name".
void parse_commandline(int argc, char** argv, int* flag, char const* name);
// 0 when a is b followed by one or more decimal digits and nothing else.
int mystrcmp(char const* a, char const* b);
// Expands "$NAME" parts of the '/'-separated components of a 1025-character
// path in place (at most 1024 characters are kept). A variable that is not
// set leaves its "$NAME" text as it stands. Returns 0.
int expand_envvar_string(char* path);

// The first object of every run: stores the identity, handles the usage
// case, checks the command line, reads the namelist group and the switches.
class NameList : public object {
public:
    STRIN* PREFIX;

    NameList();
    ~NameList() override;

    virtual void ParseNameList(int argc, char** argv);
    virtual void SetUp(int argc, char** argv, char const* procKeyword, char const* program, char const* purpose,
                       char const* keywordPrefix, double version, char const** logLabels,
                       char const** ancillaryLabels);
};

// Supplied by the program that links the library.
void USAGE();
void CheckForUnknownArguments(int argc, char** argv);

// ---- text files ----

// Length of the line buffer that ReadLine needs.
constexpr int FILE_LINE_BUFFER = 81920;

// A text file named by a file-name parameter. Every operation does nothing
// while the name is not set.
class File : public virtual object {
public:
    FILE* file;  // open stream or null
    int N_Lines; // line count, -1 until counted

    File();
    File(char const** labels, short level);
    File(char const* name, short level);
    ~File() override;

    // 0 on success; 0xB0040 when not named; 0xB0046 (reported) on failure.
    virtual int Open(char const* mode);
    virtual int Opened();
    virtual void Close();
    virtual void Rewind();
    // Counts the newline characters of the file; the read/write position is kept.
    virtual void CountLines(int* n);
    // -1 when not named; the line count when open; -0xB0053 when not open.
    virtual int NumberLines();
    // Next line without its newline into buf (FILE_LINE_BUFFER characters);
    // an empty text when no line is left.
    virtual void ReadLine(char* buf, int n);
    virtual void ReadLine(char* buf);
    virtual void WriteLine(char const* text);
    virtual void WriteParameterList(OutputList* list);
    virtual void WriteParameterList();

protected:
    bool named() const;
};

// ---- log writer ----

// The log written by Status::Exit: parameter record, decoded status,
// processing time, date and the closing line.
class LogOutput : public File {
public:
    STRIN* Ancillary_Path;

    LogOutput(char const** logLabels, char const** ancillaryLabels);
    ~LogOutput() override;

    void Parse() override;
    void AddParameterToOutputList(OutputList* list) override;
    void AddParameterToOutputList() override;
    virtual void OPEN();
    virtual void WriteGeneral();
};

// Looks the names of a status code's function group and message kind up in
// "errorcodes.h" of the ancillary directory (buffers of 256 characters).
// Returns 1 when the table cannot be opened, else 0.
int decode_message(int kind, int group, char* message, char* function, char const* ancillaryPath,
                   char const* program);

// ---- numeric and string helpers ----

// ---- pixel regions ----

// ---- pixel buffer and FITS images ----

// ---- table input and output ----

#endif
