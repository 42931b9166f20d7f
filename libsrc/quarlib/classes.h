#ifndef QUARLIB_CLASSES_H
#define QUARLIB_CLASSES_H

// Declarations of every class, free function and shared constant of the
// library. Include this header, not the pieces.

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ListElement.h"
#include "nanvalue.h"
#include "status_codes.h"

// ---- status codes used by the library itself ----

enum : int {
    // namelist file cannot be opened
    STATUS_NAMELIST_OPEN = code::NAMELIST | code::CANNOT_OPEN_FILE,
    // namelist file or group cannot be read
    STATUS_NAMELIST_READ = code::NAMELIST | code::CANNOT_READ,
    // run without arguments
    STATUS_USAGE = code::NAMELIST | code::USAGE_NO_ARGUMENTS,
    // memory for the namelist
    STATUS_NAMELIST_MALLOC = code::NAMELIST | code::MALLOC_FAILED,
    // required file name not given
    STATUS_MISSING_FILENAME = code::FILENAME_PARAMETER | code::MISSING_FILENAME,
    // text file without a name
    STATUS_FILE_NOT_NAMED = code::TEXT_FILE | code::NOT_FOUND,
    // text file cannot be opened
    STATUS_FILE_OPEN = code::TEXT_FILE | code::CANNOT_OPEN_FILE,
    // rewind, count or record on a closed file
    STATUS_FILE_NOT_OPEN = code::TEXT_FILE | code::READ_FILE_NOT_OPEN,
    // line read or write on a closed file
    STATUS_LINE_NOT_OPEN = code::TEXT_FILE_LINES | code::READ_FILE_NOT_OPEN,
    // line number beyond the end of the file
    STATUS_LINE_BEYOND_END = code::TEXT_FILE_LINES | code::CANNOT_MATCH,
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
    // One keyword per set element, while the run status is 0.
    void FitsOutput(FitsOutputImage* image);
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

    // Writes the log; ends the process through end_process when the status
    // is not 0 (exit status: the low eight bits, 1 when those are 0),
    // otherwise returns. A log that cannot be written in full is reported
    // and ends the process with the status of that report; so does any other
    // fatal report made while the log is written.
    void Exit();

    // The program name, never null ("" before the identity is stored).
    char const* program() const;

    // Makes the log go to standard output, whatever file its parameter
    // names: for a run that must not write that file.
    void KeepLogOnStandardOutput();
    bool LogKeptOnStandardOutput() const;

private:
    bool writing_log; // Exit is writing the log
    bool log_on_stdout; // KeepLogOnStandardOutput was called

    void finish_error(object* obj, int code);
    void print_error_line(object* obj, char const* essential_with, char const* optional_with,
                          char const* essential_without, char const* optional_without,
                          char const* msg, char const* text);
};

// ---- end of the process ----

// What ends the process after a failed run, given the exit status. The
// program keeps the default (std::exit); tests and fuzzing harnesses put in
// their own to watch the end of a run or to take it back.
using ExitHook = void (*)(int status);

// Makes hook the end of the process (null: std::exit again) and returns the
// hook it replaces (null for the default).
ExitHook set_exit_hook(ExitHook hook);

// Ends the process with the exit status through the installed hook; when
// the hook returns, std::exit ends it all the same. Every end of a run that
// does not return to main comes here.
[[noreturn]] void end_process(int status);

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

// Puts the process-wide state back to how it is before main: a status
// object as freshly built (no identity, switches and status 0, an empty
// parameter record), no namelist text (freed), no command line and no
// detector size of the pixel regions. For tests
// and fuzzing harnesses that go through many runs in one process; the exit
// hook is left as it is.
void reset_run_state();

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

    // 0 on success; STATUS_FILE_NOT_NAMED when not named; STATUS_FILE_OPEN
    // (reported) on failure.
    virtual int Open(char const* mode);
    virtual int Opened();
    // Closes the stream when open. Writes out what an output stream holds
    // first; a write or close that fails there is reported as in Written
    // ("couldn't close file" with 0xB0052 for the close itself).
    virtual void Close();
    virtual void Rewind();
    // Counts the newline characters of the file; the read/write position is
    // kept. For a file open for reading only, also notes where every line
    // starts, so that ReadLine(buf, n) goes straight to its line.
    virtual void CountLines(int* n);
    // -1 when not named; the line count when open; -STATUS_FILE_NOT_OPEN
    // when not open.
    virtual int NumberLines();
    // Next line without its newline into buf (FILE_LINE_BUFFER characters);
    // an empty text when no line is left.
    virtual void ReadLine(char* buf, int n);
    virtual void ReadLine(char* buf);
    virtual void WriteLine(char const* text);
    virtual void WriteParameterList(OutputList* list);
    virtual void WriteParameterList();

private:
    // Counts the lines of the open file from its start, indexing them when
    // it is open for reading only; -1 when a pending write fails (reported).
    int scan_lines();
    // Where line k + 1 starts, for k from 0 to the line count, from the last
    // scan of a file open for reading only; empty otherwise (lines are then
    // found by reading from the start).
    std::vector<long> line_starts_;

protected:
    bool named() const;
    // 1 when named and open. An unnamed file gives 0 quietly; a named one
    // that is not open reports not_open_message with code and gives 0.
    bool Ready(char const* not_open_message, int code);
    // Ends a write into the open stream: writes out what it holds. A write
    // that did not get through (a full disk, a stream closed underneath)
    // gives up the stream, reports "couldn't write file" with code and gives
    // 0; otherwise 1.
    bool Written(int code);
    // Reports an output of this file that was lost. The report ends the run
    // whatever the file's level: a run must not end as a success after one of
    // its outputs was cut short. A file that is discarded when lost is
    // removed first when the stream wrote a regular file that still stands
    // where it was opened (a device such as /dev/full stays; through a link,
    // the link's target goes and the link stays).
    void ReportLostOutput(char const* msg, int code);
    // Set by outputs that must not be left cut short, as their lines could
    // pass for a whole file (the tables).
    bool discard_when_lost = false;

private:
    // The regular file that the open output stream writes: its full path
    // (through any links) and identity when opened; an empty path otherwise.
    struct WrittenFile {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    WrittenFile written_;
    void note_written_file();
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
    // As File::Close, except that the log of a failed run on standard output
    // is not closed: the end of the process does that.
    void Close() override;
    // Opens the file named by the log's parameter for writing; standard
    // output when none is named, when it is "stdout", when it cannot be
    // opened and when the status object keeps the log there.
    virtual void OPEN();
    virtual void WriteGeneral();

    // The file that OPEN would write ("" for standard output) and the
    // message table that WriteGeneral reads ("errorcodes.h" of the
    // ancillary directory; "" when that is named empty), from the
    // parameters: nothing is recorded, opened or written.
    std::string LogFile();
    std::string MessageTable();

private:
    // Ancillary_Path from its parameter: "." when not given, "$" path
    // components replaced; left empty when it is named empty.
    void parse_ancillary_path();
};

// Looks the names of a status code's function group and message kind up in
// "errorcodes.h" of the ancillary directory (buffers of 256 characters).
// Returns 1 when the table cannot be opened, else 0.
int decode_message(int kind, int group, char* message, char* function, char const* ancillaryPath,
                   char const* program);

// ---- numeric and string helpers ----

// The library's version number (5.1).
float quarlib_version();

// Searches in the first n entries of an int list.
// didnthavebefore: 1 when value is not among them, else 0.
int didnthavebefore(int const* list, int value, int n);
// index_of_index: position of the first entry equal to value, else -1.
int index_of_index(int const* list, int value, int n);

// Lower-cases the NUL-terminated text s in place.
void ToLower(char* s);

// The shortest decimal text that reads back as v exactly (1e-07, 0.25,
// -0.0002777777777777778): how the tables write real parameters, so that a
// value can be read back as the one the run used.
std::string round_trip_text(double v);

// Copies into ext the text after the last '.' of name that has at least one
// character after it ('.' in directory parts counts too) and returns 0; with
// no such '.' ext becomes empty and the result is 1. ext must hold a string:
// at most 1024 characters are copied, then the terminating NUL.
int get_extention(char const* name, char* ext);

// Copies into root the base name of complete: the text after its last '/',
// '\' or '!' (all of it when there is none), cut at the first blank after
// that point; "!out.fits" gives "out.fits". root must hold a string: at most
// 1024 characters are copied, then the terminating NUL.
void getRootFilename(char* root, char const* complete);

// Means of the first n values. The float and double forms skip NaN values
// (all NaN gives NaN); the int form is the integer sum divided by n; the short
// form sums in 16 bits with wrap-around and divides by n. A count of 0 or a
// null array prints a line on standard output and gives 0.
float compute_mean(float const* data, int n);
double compute_mean(double const* data, int n);
int compute_mean(int const* data, int n);
short compute_mean(short const* data, int n);

// Mean of the squares of the first n values (not centred: the caller
// subtracts the squared mean). NaN values are not skipped. The int form gives
// the integer quotient, INT_MAX when it does not fit in an int; the short form
// sums the squares in 16 bits with wrap-around. A count of 0 or a null array
// prints a line on standard output and gives 0.
float compute_variance(float const* data, int n);
double compute_variance(double const* data, int n);
int compute_variance(int const* data, int n);
short compute_variance(short const* data, int n);

// Divides, in place, every value of the first n that is not NaN by the sum
// of those values. A count of 0 or a null array prints a line and does nothing.
void normalize_data(float* data, int n);

// sin(x)/x; 1.0 when |x| is not above the smallest normalized double.
double sinc(double x);

// qsort comparators for ascending order: 1, -1 or 0. NaN sorts after every
// number and equal to another NaN, so sorting is well defined with blanks.
int CompareFloat(void const* a, void const* b);
int CompareDouble(void const* a, void const* b);

// The robust statistics below work on a sorted copy of the first n values.
// When that copy cannot be allocated they print "memory allocation failed in
// <function>" and end the process with status 1. A count below 1 or a null
// array gives NaN results.

// median: the middle value, or for even n the mean of the two middle ones.
void ComputeMedian(float const* data, int n, float& median);
void ComputeMedian(double const* data, int n, double& median);

// median as ComputeMedian; width: the median absolute deviation from it times
// 1.4826 (for even n the mean of the two middle deviations). One value gives
// width 0; NaN values count as the largest deviations.
void Median_MAD(float const* data, int n, float& median, float& width);
void Median_MAD(double const* data, int n, double& median, double& width);

// Median_MAD, then negates flags[i] of every value above median + width * top
// or below median - width * bottom (strict comparisons, limits computed in
// double). Pass positive flags: marked ones become
// negative (a second call on the same flags negates them back).
void Mark_Outliers_Median_MAD(float const* data, int n, float& median, float& width, double top, double bottom,
                              int* flags);
void Mark_Outliers_Median_MAD(double const* data, int n, double& median, double& width, double top, double bottom,
                              int* flags);

// Mode as the centre of the narrowest window of w = (int)(n * fraction) steps
// of the sorted values (the earliest on ties). Returns 0 when that window
// starts after the first value; otherwise mode is the median and the result
// is 1 (also when no window of w steps fits). A fraction not in (0, 1] prints
// "fraction = %f is out of range 0-1" and ends the process with status 1. The
// double form prints w on standard output.
int ComputeMode(float const* data, int n, float& mode, double fraction);
int ComputeMode(double const* data, int n, double& mode, double fraction);

// A standard normal deviate by the polar method. Each attempt takes two
// drand48 draws, the first for v and the second for u; attempts with
// s = u*u + v*v above 1 or equal to 0 are drawn again.
float GenerateGaussian();

// For each of the first n pixels whose value is not NaN and whose coverage is
// above 0: data[i] *= sqrt(coverage[i]) (in double, stored as float).
void CoverageAttenuate(float* data, float const* coverage, int n);
void CoverageAttenuate(float* data, short const* coverage, int n);

// A position in a pixel frame.
class TwoDPoint {
public:
    double X;
    double Y;

    // X and Y are left unset, as for a plain double, so that valgrind
    // or MemorySanitizer still sees a read before the first assignment.
    // cppcheck-suppress uninitMemberVar
    TwoDPoint() {}
    TwoDPoint(TwoDPoint const& p) = default;

    // (X * f, Y * f) as a new point.
    TwoDPoint operator*(double f) const;
    // Adds p component-wise; returns this point.
    TwoDPoint& operator+=(TwoDPoint const& p);
    // Divides both components by d; returns this point.
    TwoDPoint& operator/=(double d);
    TwoDPoint& operator=(TwoDPoint const& p) = default;
    // Sets both components to v; returns this point.
    TwoDPoint& operator=(double v);
};

// ---- pixel regions ----

// A list of integer pixel rectangles sharing one detector size. The head of a
// list is owned by its holder and its own rectangle is unused; the rectangles
// after it, linked through next_box in the order they were added, are owned by
// the list and freed by remove(). Rectangles are given 1-based inclusive
// (l..r columns, b..t rows) and stored 0-based half-open: [l-1, r) x [b-1, t).
class box {
public:
    int left;        // first column, 0-based, inclusive
    int right;       // end column, exclusive
    int bottom;      // first row, 0-based, inclusive
    int top;         // end row, exclusive
    box* next_box;   // next rectangle of the list, or null

    // Detector size shared by all lists; ImageSizeSet is 1 once it was set.
    static int ImageX;
    static int ImageY;
    static int ImageSizeSet;

    box();  // an empty list head
    box(int l, int r, int b, int t);
    ~box();  // frees nothing: the rectangles of a list are freed by remove()
    box(box const&) = delete;
    box& operator=(box const&) = delete;

    // Sets this rectangle from 1-based inclusive bounds and clears next_box.
    void initialize(int l, int r, int b, int t);
    // Appends a rectangle, 1-based inclusive bounds, at the end of the list.
    void add_box(int l, int r, int b, int t);
    // 1 when left <= x < right and bottom <= y < top, else 0.
    int inside(double x, double y) const { return left <= x && x < right && bottom <= y && y < top; }
    // 1 when a rectangle after the head holds (x, y), else 0. Negative
    // coordinates count as 0; once the detector size is set, a coordinate
    // above size - 1 counts as (size - 1) * 0.999. Defined here: the PRF
    // look-up asks it for every image at every trial position of a fit.
    int inside_all(double x, double y) const
    {
        x = clamp_to_detector(x, ImageX);
        y = clamp_to_detector(y, ImageY);
        for (box const* b = next_box; b != nullptr; b = b->next_box) {
            if (b->inside(x, y))
                return 1;
        }
        return 0;
    }
    // Frees every rectangle after the head, leaving the list empty.
    void remove();
    // Sets the detector size of all lists.
    static void setImageSize(int x, int y);
    // -1 when no size was set, 1 when (x, y) is the stored size, else 0.
    static int checkImageSize(int x, int y);

private:
    // Pulls a coordinate into the detector along one axis: negative values
    // to 0 and, once the size is known, values beyond the last pixel index
    // to just below it (the factor keeps them off the last index itself).
    static double clamp_to_detector(double v, int size)
    {
        if (v < 0.0)
            return 0.0;
        if (ImageSizeSet && v > size - 1)
            return (size - 1) * 0.999;
        return v;
    }
};

// ---- pixel buffer and FITS images ----

#include <fitsio.h> // fitsfile, the file handle of the FITS image classes

// Pixel type codes (those of the FITS library) beyond the parameter ones.
enum : int {
    TYPE_CODE_BYTE = 11,    // 8-bit pixels, held one per short
    TYPE_CODE_LOGICAL = 14, // FITS logical keyword value (an int)
    TYPE_CODE_LONG = 41,
    TYPE_CODE_FLOAT = 42,
};

// Status codes of the pixel buffer and the FITS image classes.
enum : int {
    // Allocate with a size not above 0
    STATUS_ALLOCATE_ZERO = code::IMAGE_ALLOCATION | code::NOT_FOUND,
    // Allocate could not get the pixels
    STATUS_ALLOCATE_MALLOC = code::IMAGE_ALLOCATION | code::MALLOC_FAILED,
    // CopyMemory, PointToMemory, mask overlay
    STATUS_MEMORY_UNKNOWN_TYPE = code::IMAGE_BUFFER_COPY | code::UNKNOWN_DATA_TYPE,
    STATUS_SETDATA_NO_PIXELS = code::PIXEL_COPY_PRF_RENDER | code::NO_PIXEL_MEMORY,
    STATUS_SETDATA_UNKNOWN_TYPE = code::PIXEL_COPY_PRF_RENDER | code::UNKNOWN_DATA_TYPE,
    // CopyData into an empty buffer
    STATUS_COPY_NO_PIXELS = code::PRF_MODEL_IMAGE_COPY | code::NO_PIXEL_MEMORY,
    // CopyData / CopyImage without a source
    STATUS_COPY_MISSING_INPUT = code::PRF_MODEL_IMAGE_COPY | code::NOT_FOUND,
    STATUS_COPY_TYPE_MISMATCH = code::PRF_MODEL_IMAGE_COPY | code::WRONG_TYPE_OR_MODE,
    STATUS_COPY_MALLOC = code::PRF_MODEL_IMAGE_COPY | code::MALLOC_FAILED,
    STATUS_CONVERT_NO_PIXELS = code::IMAGE_CONVERSION | code::NO_PIXEL_MEMORY,
    STATUS_CONVERT_FRAME = code::IMAGE_CONVERSION | code::OUT_OF_RANGE,
    STATUS_CONVERT_UNKNOWN_TYPE = code::IMAGE_CONVERSION | code::UNKNOWN_DATA_TYPE,
    STATUS_CONVERT_MALLOC = code::IMAGE_CONVERSION | code::MALLOC_FAILED,
    // Open of an unnamed or empty-named image
    STATUS_FITS_NOT_NAMED = code::FITS_OPEN | code::NOT_FOUND,
    // | the FITS library's status: open, close, write key
    STATUS_FITS_OPEN = code::FITS_FILE_ACCESS | code::FITS_LIBRARY,
    // | the FITS library's status: reading dimensions, bitpix, pixels; writing pixels
    STATUS_FITS_IMAGE = code::FITS_IMAGE_READ | code::FITS_LIBRARY,
    STATUS_FITS_IMAGE_MALLOC = code::FITS_IMAGE_READ | code::MALLOC_FAILED,
    // no function group
    STATUS_TOO_MANY_BAD_PIXELS = code::TOO_MANY_BAD_PIXELS,
    STATUS_OVERLAY_NO_PIXELS = code::MASK_OVERLAY | code::NO_PIXEL_MEMORY,
    STATUS_OVERLAY_NAME_TOO_LONG = code::MASK_OVERLAY | code::OUT_OF_RANGE,
    STATUS_MASK_SIZE = code::DRIVER_INPUTS_MASKS | code::SIZE_MISMATCH,
    STATUS_MASK_VALUE_NEGATIVE = code::RUN_PARAMETERS | code::OUT_OF_RANGE,
    STATUS_MASK_VALUE_MISSING = code::RUN_PARAMETERS | code::NOT_FOUND,
    STATUS_SIGMA_NO_PIXELS = code::SIGMA_MASK_OVERLAY | code::NO_PIXEL_MEMORY,
    STATUS_SIGMA_UNKNOWN_TYPE = code::SIGMA_MASK_OVERLAY | code::UNKNOWN_DATA_TYPE,
    // integration time not set; no function group
    STATUS_INTEGRATION_TIME = code::NOT_FOUND,
    // | the FITS library's status: update, version, header, key copy
    STATUS_FITS_UPDATE = code::FITS_OUTPUT_UPDATE_KEY | code::FITS_LIBRARY,
    // | the FITS library's status, without code::FITS_LIBRARY
    STATUS_FITS_DATE = code::FITS_OUTPUT_WRITE_DATE,
    STATUS_WRITE_GENERAL_NOT_OPEN = code::FITS_OUTPUT_STD_KEYWORDS | code::WRITE_FILE_NOT_OPEN,
    STATUS_WRITE_PARAMETERS_NOT_OPEN = code::FITS_OUTPUT_PARAMETERS | code::WRITE_FILE_NOT_OPEN,
    STATUS_WRITE_KEY_NOT_OPEN = code::FITS_OUTPUT_WRITE_KEY | code::WRITE_FILE_NOT_OPEN,
    STATUS_UPDATE_KEY_NOT_OPEN = code::FITS_OUTPUT_UPDATE | code::WRITE_FILE_NOT_OPEN,
    STATUS_WRITE_IMAGE_NOT_OPEN = code::FITS_OUTPUT_WRITE_DATA | code::WRITE_FILE_NOT_OPEN,
    STATUS_WRITE_IMAGE_NO_PIXELS = code::FITS_OUTPUT_WRITE_DATA | code::NO_PIXEL_MEMORY,
    STATUS_COPY_HEADER_NOT_OPEN = code::FITS_OUTPUT_COPY_HEADER | code::WRITE_FILE_NOT_OPEN,
    STATUS_COPY_HEADER_SOURCE_NOT_OPEN = code::FITS_OUTPUT_COPY_HEADER | code::READ_FILE_NOT_OPEN,
};

// Blank markers of integer pixels; float and double pixels use NaN.
constexpr int int_NAN = -2147483647 - 1;
constexpr short short_NAN = -32768;

// A regular file opened for reading, closed when the object goes.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(char const* path);
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile const&) = delete;
    ReadOnlyFile& operator=(ReadOnlyFile const&) = delete;

    // The descriptor, -1 when the file could not be opened.
    int fd() const { return fd_; }
    // The size in bytes, -1 when the file could not be opened or is not a
    // regular file (a pipe, a device, a directory).
    long long size() const { return size_; }

private:
    int fd_;
    long long size_ = -1;
};

// Reads the first n pixels of the current image of an open FITS file into
// `out` as a read of the library with the type code `type` and a null value
// of 0 (no blank substitution) would, straight from the file: big-endian
// words swapped into native ones as they arrive, without the library's
// passes over the whole image. Only plain images are read this way: an
// image of two axes in a disk file named without extended syntax, neither
// tile-compressed nor scaled (no BSCALE, no BZERO), whose BITPIX is the
// type's own (-32 for TYPE_CODE_FLOAT, 16 for TYPE_CODE_SHORT, 8 for
// TYPE_CODE_BYTE, whose pixels are stored as shorts), its data unit held
// whole by the file. False for any other image and when the file cannot be
// read: the caller then reads `out` through the library, which reports
// what fails.
bool ReadPlainPixels(fitsfile* fits, int type, int n, void* out);

// Typed pixel buffer of i_X by i_Y pixels by I_Num_Frames frames, in FITS
// order (x fastest, then y, then the frame). Exactly one typed array is in
// use, the one of DataType, and Data points at it; the buffer owns it. Blank
// pixels are NaN, int_NAN or short_NAN by type; bytes (type 11) are held one
// per short and have no blank. Failures are reported through the status
// object with the essential level of the image object that owns the buffer.
class Image {
public:
    int DataType; // 82 double, 42 float, 31 int, 21 short, 11 byte
    void* Data;   // the array in use, or null
    double* dData;
    float* fData;
    int* iData;
    short* sData;      // types 21 and 11
    int I_Data_Plane;  // 1 all frames, 2 the first, 3 the last
    int I_Num_Frames;
    int i_X;
    int i_Y;

    // An empty buffer of no type, one frame of 0 by 0 pixels, data plane 2.
    Image();
    // Buffers own their arrays: copying one would free them twice.
    Image(Image const&) = delete;
    Image& operator=(Image const&) = delete;
    virtual ~Image();

    // Replaces the pixels by a new array of X*Y*frames elements of DataType
    // (an unknown type, or a size that is 0 or does not fit an int, leaves the
    // buffer without pixels).
    virtual void AllocateDataMemory();
    // Copies X*Y*frames elements of DataType from Origin into the buffer.
    virtual void CopyMemory(void* Origin);
    // Adopts Origin, an array from new[] of DataType elements, as the pixels.
    virtual void PointToMemory(void* Origin);
    // One frame of X by Y (both above 0), or Num_Frames frames; new pixels.
    virtual void Allocate(int X, int Y);
    virtual void Allocate(int X, int Y, int Num_Frames);
    virtual void SetDataPlane(int data_plane);
    // Copies min(size, X*Y) values of DataType from Initial to the start of
    // the buffer, printing a line when size differs from X*Y.
    virtual void CopyData(void* Initial, int size);
    // Converts frame frame_number (from 1) into the same element positions of
    // copy, an array of a whole image of data_type, blanks becoming blanks.
    virtual void CopyData(void* copy, int frame_number, int data_type);
    // Sets each of the first X*Y pixels to *Initial (a value of DataType).
    virtual void SetData(void* Initial);
    // Converts every pixel to new_data_type, blanks becoming blanks. Unknown
    // types and types of one kind (equal, or 21 and 11) leave it unchanged.
    virtual void ConvertData(int new_data_type);
    // Makes this buffer a copy (size and pixels) of Origin, of the same type.
    virtual void CopyImage(Image& Origin);
    // Same as CopyImage: buffers never share an array.
    virtual void PointToImageXXX(Image& Origin);
    // 1 when width, height and frame count equal those of Origin, else 0.
    virtual int SameSize(Image& Origin);
    virtual int getDataPlane();
    virtual int getX();
    virtual int getY();
    virtual int getNumFrames();
    // X*Y*frames.
    virtual int getNumPixels();
    // 1 when the buffer has pixels, else 0.
    virtual int haveData();

protected:
    // Essential level of the object owning the buffer: decides whether a
    // failure ends the run. A bare buffer counts as essential.
    virtual short error_level();
    // Releases the typed arrays and clears the pointers.
    void ReleaseData();
    // X*Y of one frame.
    int PlaneSize();

private:
    // Points Data and the typed pointer of DataType at the pixels.
    void point_at(void* pixels);

    // The length of the mapping that holds a large array, 0 for an array
    // from new[].
    std::size_t mapped_length_ = 0;
};

class InputMask;

// A pixel buffer tied to a FITS file named by its file-name parameter. The
// file is opened read-only ("r") or created, replacing any file of that name
// ("w"); the destructor closes it.
class FitsImage : public virtual object, public virtual Image {
public:
    fitsfile* ffp_FITS; // open file or null

    // From a label triple (named later by Parse) or a file name; pixel type
    // type, one frame, no file.
    FitsImage(char const** label, int type, short ess);
    FitsImage(char const* filename, int type, short ess);
    FitsImage();
    FitsImage(FitsImage const&) = delete;
    FitsImage& operator=(FitsImage const&) = delete;
    ~FitsImage() override;

    // 0 on success (and for a mode other than "r" and "w", which opens
    // nothing); STATUS_FITS_NOT_NAMED when not named or the name is empty;
    // otherwise the FITS status | STATUS_FITS_OPEN, reported. Mode "w"
    // replaces a regular file of that name, and nothing else: a directory,
    // a device or a pipe of that name is kept and refused with the FITS
    // status FILE_NOT_CREATED.
    virtual int Open(char const* mode);
    // Closes the file when open. A failure is reported ("error closing fits
    // file") only while the run's status is 0; for a file open for writing
    // the report ends the run whatever the image's level.
    virtual void Close();
    // Reports "too many bad pixels" when more than MaxBadPixels are blank.
    virtual void CheckBadPixels(int MaxBadPixels);

protected:
    short error_level() override;
    // 1 when the file-name parameter is set.
    bool named() const;
    // Number of blank pixels among elements [begin, end).
    int CountBlankPixels(int begin, int end);
    // Writes out what the open file holds (ffflus, with the FITS status in
    // *status; nothing when that is already set). The library does not pass
    // on every failed write (a full disk, say): a disk file left shorter than
    // the header and data written so far gives WRITE_ERROR too.
    void FlushToDisk(int* status);
    // The path of the open file when it is a plain file on disk; else empty.
    std::string DiskFile() const;
    // Removes the plain disk file at path (nothing when empty) after a write
    // that failed with FITS status fitsStatus WRITE_ERROR: an output cut
    // short goes, as a table cut short does, rather than be read later as a
    // whole image. A refused keyword leaves the file whole, and it stays.
    static void DiscardLostOutput(std::string const& path, int fitsStatus);
};

// A label triple with the decimal k appended to each of its three strings
// (a missing string counts as empty): the triple of the k-th mask, mask
// list or mask value.
class NumberedLabels {
public:
    NumberedLabels(char const** labels, int k);
    NumberedLabels(NumberedLabels const&) = delete;
    NumberedLabels& operator=(NumberedLabels const&) = delete;
    char const** get() { return pointers_; }

private:
    std::string text_[3];
    char const* pointers_[3];
};

// The mask list files of a series of images, held open from one image to the
// next, so that reading the mask names of many images reads each list once
// instead of once per image.
class MaskLists {
public:
    // List k (from 1) named by the label triple, parsed as for a single image
    // (with its messages) and open for reading: the list already held for k
    // when it has the same name, else the list opened anew (reported when it
    // does not open). Null when it is not named or does not open.
    File* open(int k, char const** label);

private:
    std::vector<std::unique_ptr<File>> lists_;
};

// A FITS image read into the buffer: the first plane, in the pixel type given
// to the constructor (0: the file's own type).
class FitsInputImage : public FitsImage {
public:
    FitsInputImage(char const** label, int type, short ess);
    FitsInputImage(char const* filename, int type, short ess);
    ~FitsInputImage() override;

    // Blanks (NaN, or 0 for integer pixels) every pixel of the data planes
    // that the mask does not accept.
    virtual void OverlayMask(InputMask& Mask);
    // Reads the mask named by the mask triple, with its value from the value
    // triple, and overlays it; an unnamed mask does nothing.
    virtual void OverlayMask(char const** PMaskLabel, char const** PMaskThreshLabel);
    // For k = 1 .. the count of NumberMaskLabel: the mask of the triple
    // AMaskLabel with k appended, its value from AMaskThreshLabel with k.
    virtual void OverlayMask(char const** AMaskLabel, char const** AMaskThreshLabel, char const** NumberMaskLabel);
    // The same, mask k named by line image_number of list file k.
    virtual void OverlayMask(char const** AMaskListLabel, char const** AMaskThreshLabel, char const** NumberMaskLabel,
                             int image_number);
    // The same with the list files held in lists, for a series of images.
    void OverlayListedMasks(char const** AMaskListLabel, char const** AMaskThreshLabel, char const** NumberMaskLabel,
                            int image_number, MaskLists& lists);
    // The masks that OverlayListedMasks would overlay, each opened and the
    // size of its first plane read from its header (its pixels are not
    // read): a mask that cannot be named, opened or read, or that is not of
    // this image's size (its pixels need not be read), is reported as
    // OverlayListedMasks reports it.
    void CheckListedMasks(char const** AMaskListLabel, char const** AMaskThreshLabel, char const** NumberMaskLabel,
                          int image_number, MaskLists& lists);

    // Opens the file when needed and reads its first plane. Failures are
    // reported; a failed read leaves the image without pixels.
    void ReadImage();
    // Opens the file when needed and reads the size of its first plane from
    // its header (of the image it holds, for a tile-compressed one), with the
    // checks and reports of ReadImage: the image then has that size and no
    // pixels. False after a failure ("couldn't read the dimensions" when the
    // file holds no image of two axes of positive length).
    bool ReadSize();
    // Reads keyword CP_Keyname as type code CP_DataType into CP_Keyvalue
    // (strings need 71 characters, the comment 73). *I_fits_return_status is
    // 0 on success, else the FITS status. Never ends the run; does nothing
    // when the image is not named.
    void ReadKey(char const* CP_Keyname, void* CP_Keyvalue, int CP_DataType, int* I_fits_return_status);
    void ReadKey(char const* CP_Keyname, void* CP_Keyvalue, int CP_DataType, char* CP_Comment,
                 int* I_fits_return_status);
    // 1 when a data plane has more blank float or double pixels than the
    // limit (a count, or a fraction of the plane), else 0.
    int MaxNumberBadPixelsExceeded(int max_number_bad_pixels);
    int MaxNumberBadPixelsExceeded(float max_fraction_bad_pixels);

protected:
    // 1 when this image and other both hold pixels. Otherwise reports own_msg
    // with own_code against this image, or other_msg with other_code against
    // other, for the first of the two found without pixels, and returns 0.
    bool BothHavePixels(char const* own_msg, int own_code, FitsInputImage& other, char const* other_msg,
                        int other_code);

private:
    // The frames [first_frame, last_frame] that the data-plane selector names
    // (1 all, 3 the last, anything else the first).
    void DataPlaneFrames(int& first_frame, int& last_frame);
    // Opens and reads a parsed mask, checks its size and overlays it;
    // nothing when the mask is unnamed.
    void ApplyMask(InputMask& mask);
    // Opens a parsed mask and checks the size its header gives.
    void CheckMask(InputMask& mask);
    // True when the mask is of this image's size; otherwise reports it
    // (STATUS_MASK_SIZE, through the mask).
    bool has_size_of(InputMask& mask);
    // For k = 1 .. the count of NumberMaskLabel: the mask named by line
    // image_number of list k (held in lists), parsed with its value from
    // AMaskThreshLabel with k, handed to (this->*use).
    void for_each_listed_mask(char const** AMaskListLabel, char const** AMaskThreshLabel,
                              char const** NumberMaskLabel, int image_number, MaskLists& lists,
                              void (FitsInputImage::*use)(InputMask&));
    // The header part of ReadImage: opens the file when needed, reads and
    // checks its size and BITPIX, releases the pixels and takes that size.
    bool read_header(long* bitpix);
    // 1 when a selected plane of a float or double image has more blank
    // pixels than limit (a count, or with fraction a share of the plane).
    int BadPlaneExceeds(double limit, bool fraction);
};

// A FITS output image: standard keywords, the program's keywords, the pixels
// and the parameter record. Every operation does nothing while it is not named.
class FitsOutputImage : public FitsImage {
public:
    FitsOutputImage(char const** label, int type, short ess);
    FitsOutputImage(char const* filename, int type, short ess);
    ~FitsOutputImage() override;

    // Appends a keyword; a non-finite float or double is written as the
    // string "NaN" with a warning.
    virtual void WriteKey(char const* CP_Keyname, char const* CP_Comment, void* CP_Keyvalue, int CP_DataType);
    // Appends the base name of CompleteFilename as a string keyword.
    virtual void WriteFilenameKeyword(char const* CP_Keyname, char const* CP_Comment, char const* CompleteFilename);
    // Writes or replaces a keyword; a non-finite float or double is not
    // written (a warning is printed).
    virtual void UpdateKey(char const* CP_Keyname, char const* CP_Comment, void* CP_Keyvalue, int CP_DataType);
    virtual void UpdateFilenameKeyword(char const* CP_Keyname, char const* CP_Comment, char const* CompleteFilename);
    // SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2 and NAXIS3 when there are frames.
    virtual void WriteStdKeywords();
    // The pixels, from element 1.
    virtual void WriteImage();
    // DATE, the processing keyword and the version and processing-time keywords.
    virtual void WriteGeneral();
    // One keyword per set parameter of the list (of the run's record).
    virtual void WriteParameterList(OutputList* Out);
    virtual void WriteParameterList();
    // Copies the current header of Origin into this file.
    virtual void CopyHeader(FitsImage& Origin);
    // Copies one keyword of Origin into this file; a keyword that cannot be
    // read is skipped silently.
    virtual void CopyKey(FitsInputImage& Origin, char const* CP_Keyname, int CP_DataType);
    // WriteStdKeywords, WriteGeneral, WriteImage, WriteParameterList.
    virtual void WriteAll(OutputList* OutList);
    virtual void WriteAll();

private:
    // WriteKey or UpdateKey, the two ways a keyword is put into the header.
    using KeyWriter = void (FitsOutputImage::*)(char const*, char const*, void*, int);

    // 1 when open; otherwise reports "trying to write into file that isn't open".
    bool RequireOpen(int code);
    // Puts the base name of CompleteFilename through put as a string keyword;
    // nothing while the image is not named.
    void PutFilenameKeyword(KeyWriter put, char const* CP_Keyname, char const* CP_Comment,
                            char const* CompleteFilename);
    // Reports a keyword put with FITS status status: the message done on
    // success, else the error attempted with code and the FITS status.
    void ReportKey(int status, char const* done, char const* attempted, char const* CP_Keyname, int code);
    // Reports a write into the file that failed with FITS status fitsStatus:
    // msg (and text, when not null) with code. The report ends the run
    // whatever the image's level: a run must not end as a success after one
    // of its outputs was cut short.
    void ReportLostOutput(char const* msg, char const* text, int code, int fitsStatus);
    // 1 when this image and Origin are both named and open; an unnamed one
    // gives 0 quietly, one that is not open is reported.
    bool CanCopyFrom(FitsImage& Origin);
};

// A FITS input image held in float pixels, with its integration time (the
// header keyword T_INT) and simple statistics.
class FloatInputImage : public FitsInputImage {
public:
    INTEGER* T_INT;  // owned; only ever read from the header
    float MaxData;
    float MinData;
    float Mean;      // 0: not computed
    float Variance;  // -1: not computed

    FloatInputImage(char const** label, short ess);
    FloatInputImage(char const* filename, short ess);
    ~FloatInputImage() override;

    // Reads the pixels, then the integration time when the keyword exists.
    virtual void ReadImage();
    // Smallest and largest pixel into MinData and MaxData (NaN skipped after
    // the first pixel).
    virtual void FindDataRange();
    // Replaces NaN pixels by the mean.
    virtual void ValidateInput();
    // Divides the pixels by the integration time when it is set and not 0.
    virtual void IntegrationTimeNormalization();
    // Subtracts a mean other than 0 and computes the mean again.
    virtual void MeanSubtractData();
    // The integration time; 0 and a report when it is not set.
    virtual int getIntegrationTime();
    int getDataPlane() override;
    // Mean of the pixels that are not NaN, computed while Mean is 0.
    virtual float getMean();
    // Mean of squares minus the squared mean, computed once.
    virtual float getVariance();
};

// A 16-bit mask image with a mask value: a pixel is accepted when its mask
// word has none of the value's bits.
class InputMask : public FitsInputImage {
public:
    // Mask words and values are unsigned 16-bit (0 to 65535): the value is
    // read as an int and checked to fit.
    INTEGER* THRESHOLD;       // owned: the mask value parameter
    unsigned short threshold; // the mask value in use, 0 until Parse

    InputMask(char const** label, char const** label1, short ess);
    InputMask(char const* filename, char const** label1, short ess);
    InputMask(char const* filename, short ess);
    ~InputMask() override;

    // Reads the file name; a named mask becomes essential and must have a
    // mask value from 0 to 65535.
    void Parse() override;
    // Adds the mask value parameter to the list (to the run's record).
    void AddParameterToOutputList(OutputList* list) override;
    void AddParameterToOutputList() override;
    // 1 when element index of the mask exists and has none of the mask
    // value's bits, else 0.
    virtual int Accepted(int index);
    // Calls rejected(i), in increasing order, for every index i from begin
    // to end - 1 that Accepted refuses: one pass over the pixels of an image
    // without a call per pixel.
    template <class F>
    void ForEachRejected(int begin, int end, F rejected)
    {
        short const* const mask = sData;
        int const n = mask ? getNumPixels() : 0;
        unsigned const bits = threshold;
        for (int i = begin; i < end; ++i)
            if (i < 0 || i >= n || (bits & static_cast<unsigned short>(mask[i])) != 0)
                rejected(i);
    }
    // Sets pixels[i] to blank for every index i from 0 to n - 1 that
    // Accepted refuses, as ForEachRejected would, in a pass without a branch
    // that the compiler vectorises: every pixel is written back, blank or
    // not.
    template <class T>
    void BlankRejected(T* pixels, int n, T blank)
    {
        short const* const mask = sData;
        int const own = mask ? getNumPixels() : 0;
        int const covered = own < n ? own : n;
        unsigned const bits = threshold;
        for (int i = 0; i < covered; ++i)
            pixels[i] = (bits & static_cast<unsigned short>(mask[i])) != 0 ? blank : pixels[i];
        for (int i = covered; i < n; ++i)
            pixels[i] = blank;
    }
};

// A float uncertainty image in which every pixel that no fit may use holds
// -1.0: pixels rejected by a mask, and blank pixels of itself or of its data
// image.
class SigmaMask : public virtual FloatInputImage {
public:
    SigmaMask(char const* filename, short ess);
    SigmaMask(char const** label, short ess);

    // Sets to -1.0 every pixel of the first plane that the mask does not
    // accept (pixels beyond the mask included).
    void OverlayMask(InputMask& Mask) override;
    void OverlayMask(char const** PMaskLabel, char const** PMaskThreshLabel) override;
    void OverlayMask(char const** AMaskLabel, char const** AMaskThreshLabel, char const** NumberMaskLabel) override;
    void OverlayMask(char const** AMaskListLabel, char const** AMaskThreshLabel, char const** NumberMaskLabel,
                     int image_number) override;
    ~SigmaMask() override;

    // Sets to -1.0 every pixel whose pixel in the float or double data image
    // is NaN or missing (the data image smaller than this one).
    void OverlayImage(FitsInputImage& image);
    // Turns uncertainties into weights 1/(s*s): NaN becomes -1.0, 0 stays 0.
    void Convert();
};

// ---- table input and output ----

struct tbl_filinfo; // information record of the table reader (tables.h)

enum : int {
    // table file cannot be opened
    STATUS_TABLE_OPEN = code::TABLE_INPUT_OPEN | code::CANNOT_OPEN_FILE,
    // table input opened in another mode than "r"
    STATUS_TABLE_READ_MODE = code::TABLE_INPUT_OPEN | code::WRONG_TYPE_OR_MODE,
    // information record of an open table not available
    STATUS_TABLE_INFO = code::TABLE_INPUT_INFO | code::CANNOT_READ,
    // table file cannot be closed
    STATUS_TABLE_CLOSE = code::TABLE_INPUT_INFO | code::CANNOT_CLOSE_FILE,
    // column records of an input table
    STATUS_TABLE_LIST_MALLOC = code::TABLE_COLUMN_CONSTRUCT | code::MALLOC_FAILED,
    // fewer input column labels than columns
    STATUS_TABLE_LIST_LABELS = code::TABLE_COLUMN_CONSTRUCT | code::CANNOT_MATCH,
    // column data read from a closed table
    STATUS_TABLE_READ_NOT_OPEN = code::TABLE_COLUMN_READ | code::READ_FILE_NOT_OPEN,
    // column missing, or too few rows in it
    STATUS_TABLE_READ_COLUMN = code::TABLE_COLUMN_READ | code::NOT_FOUND,
    // column or row index out of range
    STATUS_TABLE_READ_RANGE = code::TABLE_COLUMN_READ | code::OUT_OF_RANGE,
    // getter of another type than the column's
    STATUS_TABLE_READ_TYPE = code::TABLE_COLUMN_READ | code::WRONG_TYPE_OR_MODE,
    // columns counted or looked up in a closed table
    STATUS_TABLE_COLUMNS_NOT_OPEN = code::TABLE_COLUMN_DATA | code::READ_FILE_NOT_OPEN,
    // labelled column not in the file
    STATUS_TABLE_COLUMN_MISSING = code::TABLE_COLUMN_DATA | code::NOT_FOUND,
    // data array of an input column
    STATUS_TABLE_COLUMN_MALLOC = code::TABLE_COLUMN_DATA | code::MALLOC_FAILED,
    // column records or data of an output table
    STATUS_TABLE_OUT_MALLOC = code::TABLE_OUTPUT | code::MALLOC_FAILED,
    // fewer output column labels than columns
    STATUS_TABLE_OUT_LABELS = code::TABLE_OUTPUT | code::CANNOT_MATCH,
    // unknown column type letter
    STATUS_TABLE_OUT_TYPE = code::TABLE_OUTPUT | code::UNKNOWN_DATA_TYPE,
    // column index out of range in InitializeColumn
    STATUS_TABLE_OUT_RANGE = code::TABLE_OUTPUT | code::OUT_OF_RANGE,
    // general lines written to a closed table
    STATUS_TABLE_GENERAL_NOT_OPEN = code::TABLE_OUTPUT_GENERAL | code::WRITE_FILE_NOT_OPEN,
    // parameter record written to a closed table
    STATUS_TABLE_PARAMS_NOT_OPEN = code::TABLE_OUTPUT_PARAMETERS | code::WRITE_FILE_NOT_OPEN,
    // columns written to a closed table
    STATUS_TABLE_DATA_NOT_OPEN = code::TABLE_OUTPUT_COLUMNS | code::WRITE_FILE_NOT_OPEN,
    // cell or new size out of range
    STATUS_TABLE_CELL_RANGE = code::TABLE_OUTPUT_COLUMNS | code::OUT_OF_RANGE,
    // setter of another type than the column's
    STATUS_TABLE_CELL_TYPE = code::TABLE_OUTPUT_COLUMNS | code::WRONG_TYPE_OR_MODE,
    // keyword written to a closed table
    STATUS_TABLE_KEY_NOT_OPEN = code::TABLE_OUTPUT_KEYWORD | code::WRITE_FILE_NOT_OPEN,
    // keyword of an unknown type code
    STATUS_TABLE_KEY_TYPE = code::TABLE_OUTPUT_KEYWORD | code::UNKNOWN_DATA_TYPE,
    // keyword read from a closed table
    STATUS_TABLE_KEY_READ_NOT_OPEN = code::TABLE_INPUT_KEYWORDS | code::READ_FILE_NOT_OPEN,
    // keyword not in the table
    STATUS_TABLE_KEY_MISSING = code::TABLE_INPUT_KEYWORDS | code::CANNOT_READ,
    // keyword whose value its line cuts short
    STATUS_TABLE_KEY_TOO_LONG = code::TABLE_INPUT_KEYWORDS | code::OUT_OF_RANGE,
};

// Longest keyword value the table reader hands out, with its NUL.
constexpr int TABLE_KEYWORD_BUFFER = 256;

// Longest text a cell of a string column holds; longer texts are cut to it.
constexpr int TABLE_TEXT_MAX = 1024;

// One typed column of a table. Only the typed pointer of the column's own
// type is set, and ColumnData is the same array; the table holding the column
// owns it.
typedef struct TableColumn_struct {
    void* ColumnData;
    double* dColumnData; // type 82
    float* fColumnData;  // type 42
    int* iColumnData;    // type 31
    // type 16: one NUL-terminated text of at most TABLE_TEXT_MAX characters
    // per row, kept by the column at its own length; set it through
    // set_column_text (the table's setters), never by writing through it.
    char const* const* sColumnData;
    char ColumnLabel[20]; // at most 19 characters
    int DataType;        // 82, 42, 31 or 16; 0 while the column has none
    int ColumnLength;    // rows in the array
} TableColumn;

// Allocates n_rows zeroed cells of the column's type (empty texts for a
// string column) and sets ColumnData, the typed pointer and ColumnLength (an
// earlier array is released first). Returns 0, or -1 when the column has no
// known type, n_rows is negative or the memory cannot be had (the column is
// then left without data, length 0).
int allocate_column_data(TableColumn& column, int n_rows);
// Releases the column's array (and the texts of a string column) and clears
// its pointers and length.
void free_column_data(TableColumn& column);
// Gives a column with data at least n_rows cells, keeping the cells it has
// and zeroing (emptying) the new ones; a column without data is allocated.
// Returns 0, or -1 when the memory cannot be had (the column then stays as
// it was).
int grow_column_data(TableColumn& column, int n_rows);
// Stores text, cut at TABLE_TEXT_MAX characters (null stores an empty text),
// as row r of a string column with data; r must be within its array. Returns
// false, the cell keeping its earlier text, when the memory cannot be had.
[[nodiscard]] bool set_column_text(TableColumn& column, int r, char const* text);
// Stores label (cut at 19 characters; null gives an empty label).
void set_column_label(TableColumn& column, char const* label);
// An array of n zeroed column records, or null when n is not positive or the
// memory cannot be had. Release it with free_columns.
TableColumn* allocate_columns(int n);
// Releases the data of the first n columns and the records themselves.
void free_columns(TableColumn* columns, int n);

// A "vetr table" written as a text file: the general header lines, the
// parameter record and single keywords. Every operation does nothing while
// the file-name parameter is not set. A table whose write or close fails is
// removed before the run ends, so that no cut table is left behind.
class TableOutput : public File {
public:
    TableOutput(char const** labels, short essential);
    TableOutput(char const* name, short essential);
    ~TableOutput() override;

    // The record's lines led by "\char", "\float" or "\int";
    // STATUS_TABLE_PARAMS_NOT_OPEN when the file is not open.
    void WriteParameterList(OutputList* list) override;
    // As above with the run's parameter record.
    void WriteParameterList() override;
    // One keyword line for the value at keyvalue of type code 31, 21, 16, 42
    // or 82; STATUS_TABLE_KEY_NOT_OPEN when not open, STATUS_TABLE_KEY_TYPE
    // for another type code. A null keyvalue writes nothing.
    virtual void WriteKey(char const* keylabel, void const* keyvalue, int type);
    // The three general lines (program and version, date and time, library
    // version); STATUS_TABLE_GENERAL_NOT_OPEN when not open.
    virtual void WriteGeneral();
};

// An output table with typed columns held in memory, written as the
// column-name line, the type line and rows of 16-character cells.
class TableOutputList : public TableOutput {
public:
    int N_Columns;
    int high_precision; // 0 for the short cell formats
    TableColumn* TblClmn; // owned, N_Columns records

    // ncols columns labelled columnLabels[c], of the type letter types[c]
    // ("d", "r", "f", "i", "s" or "c"). A missing label
    // (STATUS_TABLE_OUT_LABELS) or an unknown letter (STATUS_TABLE_OUT_TYPE)
    // stops the set-up of the columns.
    TableOutputList(char const** labels, short essential, int ncols, char const** columnLabels, char const* types,
                    int high_precision);
    TableOutputList(char const* name, short essential, int ncols, char const** columnLabels, char const* types,
                    int high_precision);
    // ncols columns without label and type, described by InitializeColumn.
    TableOutputList(char const** labels, short essential, int ncols, int high_precision);
    ~TableOutputList() override;

    // Column-name line, type line and one line per row of the first column;
    // STATUS_TABLE_DATA_NOT_OPEN when the file is not open.
    virtual void WriteData();
    // General lines, the record's lines and the columns.
    virtual void WriteAll(OutputList* list);
    // As above with the run's parameter record.
    virtual void WriteAll();
    // Gives every column n_rows zeroed cells; STATUS_TABLE_OUT_MALLOC for a
    // column without type or memory, or a negative n_rows (the later columns
    // then get none).
    virtual void Allocate(int n_rows);
    // Gives every column at least n_rows cells, keeping its cells, so that a
    // table can grow with the rows it is given; false, with
    // STATUS_TABLE_OUT_MALLOC, when the memory cannot be had.
    bool Grow(int n_rows);
    // Shortens every column to new_size rows; STATUS_TABLE_CELL_RANGE for a
    // column shorter than that, or a negative new_size (the length is kept).
    virtual void ReduceSize(int new_size);
    // Store one cell of a double, float, int or string column (texts cut at
    // TABLE_TEXT_MAX characters). A column out of range or a row out of range
    // gives STATUS_TABLE_CELL_RANGE, another type STATUS_TABLE_CELL_TYPE;
    // nothing is stored then. A text for which no memory can be had gives
    // STATUS_TABLE_OUT_MALLOC, the cell keeping its earlier text.
    virtual void dset(double value, int icolumn, int irow);
    virtual void fset(float value, int icolumn, int irow);
    virtual void iset(int value, int icolumn, int irow);
    virtual void sset(char const* s, int icolumn, int irow);

    // Labels column icolumn and gives it the type of letter;
    // STATUS_TABLE_OUT_RANGE for a column out of range, STATUS_TABLE_OUT_TYPE
    // for an unknown letter.
    void InitializeColumn(char const* column_label, char column_datatype, int icolumn);

private:
    void set_up_columns(int ncols, char const** columnLabels, char const* types, int high_precision);
    bool take_columns(int ncols);
    template <class T>
    T* cell(int icolumn, int irow, int type, char const* type_message, char const* row_message);
    void write_cell(TableColumn const& column, int row);
};

// A "vetr table" named by a file-name parameter, opened read-only through the
// table reader, with access to its keywords.
class TableInput : public virtual object {
public:
    tbl_filinfo* FileInfo; // the reader's record, null until opened
    int FileRef;           // the reader's handle, -1 while not open

    TableInput();
    TableInput(char const** labels, short essential);
    TableInput(char const* name, short essential);
    ~TableInput() override;

    // Opens the named file with mode "r": 0 on success, -1 when the file-name
    // parameter is not set, STATUS_TABLE_READ_MODE for another mode (always
    // fatal), STATUS_TABLE_OPEN when the table cannot be opened or its record
    // not be had.
    virtual int Open(char const* mode);
    // Closes an open table (STATUS_TABLE_CLOSE when the reader refuses).
    virtual void Close();
    // Copies the value of keyword name into value, which must hold
    // TABLE_KEYWORD_BUFFER characters; a missing keyword gives " " and
    // STATUS_TABLE_KEY_MISSING, a value cut short by the 255 positions of a
    // keyword line that is longer STATUS_TABLE_KEY_TOO_LONG (a file name
    // cut short would name another file), a closed table
    // STATUS_TABLE_KEY_READ_NOT_OPEN.
    virtual void ReadKey(char const* name, char* value);
    // The keyword's value as an int (atoi) or a double (atof); 0 for a
    // missing keyword; unchanged when the table is not open.
    virtual void ReadKey(char const* name, int* value);
    virtual void ReadKey(char const* name, double* value);
    // 1 when the keyword exists, else 0 (STATUS_TABLE_KEY_READ_NOT_OPEN when
    // not open).
    virtual int HaveKey(char const* name);
};

// An input table whose columns are read into typed arrays. A list made with
// column labels finds the file's columns by those labels (exact,
// case-sensitive); a list made without takes every column of the file in
// file order.
class TableInputList : public TableInput {
public:
    int GlobalColumnLength; // data rows, 0 until counted
    int N_Columns;
    TableColumn* TblClmn; // owned, N_Columns records

    // No columns: CountAndAllocate takes every column of the file.
    TableInputList(char const** labels, short essential);
    // ncols columns labelled columnLabels[c]; a missing label prints a line
    // and raises STATUS_TABLE_LIST_LABELS.
    TableInputList(char const** labels, short essential, int ncols, char const** columnLabels);
    TableInputList(char const* name, short essential, int ncols, char const** columnLabels);
    ~TableInputList() override;

    // Reads every typed column whole, in one pass over the rows; when a
    // column is missing or cannot be read, reads them again in list order and
    // stops at the first that fails (STATUS_TABLE_READ_COLUMN).
    virtual void ReadData();
    // Reads list column icol alone (STATUS_TABLE_READ_RANGE when out of range).
    virtual void ReadData(int icol);
    // Counts the rows and sets every column's type and length (taking the
    // file's columns when the list has none).
    virtual void CountAndAllocate();
    // Index of the first column named label ignoring case; -1 when none.
    virtual int HaveColumn(char const* label);

    // The value at (col, row) of a double, float, int or string column,
    // loading the column on first use; 0 (s unchanged) after any failure.
    double dget(int col, int row);
    float fget(int col, int row);
    int iget(int col, int row);
    void sget(char* s, int col, int row);
    // Data rows; -1 when the file-name parameter is not set or not open.
    int getNumberRows();

private:
    // Full column names (NUL-terminated), used for every lookup: ColumnLabel
    // keeps only the first 19 characters.
    std::vector<std::vector<char>> names_;
    bool file_order_ = false;        // columns taken from the file, index for index

    void set_up_columns(int ncols, char const** columnLabels);
    void set_name(int col, char const* name);
    bool take_file_columns();
    int file_column(int col, int not_found_code);
    bool read_column(int col, int file_col);
    // Every typed column read row after row; false, with no report, when a
    // column is missing or any field cannot be read.
    bool read_all_columns_at_once();
    bool usable(int not_open_code);
    template <class T>
    T* cell(int col, int row, int type, char const* type_message);
};

#endif
