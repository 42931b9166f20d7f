/*
 * Keeps a program's identity, its verbosity and its status code, prints its messages and ends the
 * run. An error report prints a line and then, for an essential object, stores the code and calls
 * Exit; for an optional or null object it comes back, so the caller must cope with the failure
 * itself. Exit writes the log through a LogOutput, returns if the status is still 0, and otherwise
 * passes an exit status to end_process, which tries the hook before std::exit.
 */
#include "classes.h"

#include <cstdlib>

Status::Status()
    : I_status(0), I_Debug(0), I_Verbose(0), I_SuperVerbose(0), rPROC_KEYWORD(nullptr), rPROGRAM(nullptr),
      rPROGRAMPURPOSE(nullptr), rPROGRAMABB(nullptr), rPROGRAMVERSN(0.0), rLogLabel(nullptr),
      rAncillaryLabel(nullptr), count(0), writing_log(false), log_on_stdout(false)
{
}

Status::Status(char const* procKeyword, char const* program, char const* purpose, char const* prefix,
               double version)
    : Status()
{
    // Qualified: a constructor reaches no override.
    Status::SetProgramKeywords(procKeyword, program, purpose, prefix, version, nullptr, nullptr);
}

Status::~Status() = default;

void Status::SetProgramKeywords(char const* procKeyword, char const* program, char const* purpose,
                                char const* prefix, double version, char const** logLabels,
                                char const** ancillaryLabels)
{
    // Only the pointers are kept, so the strings and label arrays must outlive this object.
    rPROC_KEYWORD = procKeyword;
    rPROGRAM = program;
    rPROGRAMPURPOSE = purpose;
    rPROGRAMABB = prefix;
    rPROGRAMVERSN = version;
    rLogLabel = logLabels;
    rAncillaryLabel = ancillaryLabels;
}

void Status::Parse(int argc, char** argv)
{
    parse_commandline(argc, argv, &I_Debug, "d");
    parse_commandline(argc, argv, &I_Verbose, "v");
    parse_commandline(argc, argv, &I_SuperVerbose, "vv");
    // The print methods look at I_Verbose alone, so vv has to turn it on too.
    if (I_SuperVerbose)
        I_Verbose = 1;
}

// Gives an empty string before the keywords are set, since a null must not reach a %s.
char const* Status::program() const { return rPROGRAM ? rPROGRAM : ""; }

// ---- informational lines ----

void Status::PrintMessage(object* obj, char const* msg)
{
    if (!I_Verbose)
        return;
    if (obj && obj->FileName)
        std::printf("%s: %s in %s\n", program(), msg, obj->where());
    else
        std::printf("%s: %s \n", program(), msg);
}

void Status::PrintMessage(object* obj, char const* msg, char const* text)
{
    if (!I_Verbose)
        return;
    if (obj && obj->FileName)
        std::printf("%s: %s %s in %s\n", program(), msg, text, obj->where());
    else
        std::printf("%s: %s %s\n", program(), msg, text);
}

void Status::PrintMessage(object* obj, char const* msg, int n)
{
    if (!I_Verbose)
        return;
    if (obj && obj->FileName)
        std::printf("%s: %s %d in %s\n", program(), msg, n, obj->where());
    else
        std::printf("%s: %s %d\n", program(), msg, n);
}

void Status::PrintMessage(object* obj, char const* msg, float x)
{
    if (!I_Verbose)
        return;
    if (obj && obj->FileName)
        std::printf("%s: %s %f in %s\n", program(), msg, static_cast<double>(x), obj->where());
    else
        std::printf("%s: %s %f\n", program(), msg, static_cast<double>(x));
}

// The cast picks the overload: a bare nullptr would fit object* and char const* alike and not
// compile.
void Status::PrintMessage(char const* msg) { PrintMessage(static_cast<object*>(nullptr), msg); }

void Status::PrintMessage(char const* msg, char const* text) { PrintMessage(static_cast<object*>(nullptr), msg, text); }

void Status::PrintMessage(char const* msg, int n) { PrintMessage(static_cast<object*>(nullptr), msg, n); }

void Status::PrintMessage(char const* msg, float x) { PrintMessage(static_cast<object*>(nullptr), msg, x); }

// ---- error reports ----

// Picks the format by the object's level and whether it has a file-name
// parameter, and prints it. Formats with a text take (program, msg, text,
// where), the others (program, msg, where).
void Status::print_error_line(object* obj, char const* essential_with, char const* optional_with,
                              char const* essential_without, char const* optional_without,
                              char const* msg, char const* text)
{
    // A null object counts as optional, so its line appears only with I_Verbose.
    bool const essential = obj && obj->essential != 0;
    if (!essential && !I_Verbose)
        return;
    bool const with_file = obj && obj->FileName;
    char const* fmt = essential ? (with_file ? essential_with : essential_without)
                                : (with_file ? optional_with : optional_without);
    // The formats without a file name receive this empty string as a surplus argument, which
    // printf ignores.
    char const* where = with_file ? obj->where() : "";
    // A format with a place for text needs it non-null, or the arguments after it would shift.
    if (text)
        std::printf(fmt, program(), msg, text, where);
    else
        std::printf(fmt, program(), msg, where);
}

// Called after the line is printed, since Exit does not come back once the code is nonzero.
void Status::finish_error(object* obj, int code)
{
    if (!obj || obj->essential == 0)
        return;
    I_status = code;
    Exit();
}

void Status::PrintErrorMessage(object* obj, char const* msg, int code)
{
    print_error_line(obj, "ERROR: %s: %s  in %s\n", "%s: %s  in %s\n", "ERROR: %s: %s \n", "%s: %s \n", msg,
                     nullptr);
    finish_error(obj, code);
}

void Status::PrintErrorMessage(object* obj, char const* msg, char const* text, int code)
{
    print_error_line(obj, "ERROR: %s: %s %s in %s\n", "%s: %s %s in %s\n", "ERROR: %s: %s %s\n",
                     "%s: %s %s\n", msg, text);
    finish_error(obj, code);
}

void Status::PrintErrorMessage(object* obj, char const* msg, int code, int fitsStatus)
{
    print_error_line(obj, "ERROR: %s: %s  in %s\n", "%s: %s  in %s\n", "ERROR: %s: %s \n", "%s: %s\n", msg,
                     nullptr);
    if (I_Verbose)
        std::printf("I_fits_return_status = %d", fitsStatus);
    // The CFITSIO status is merged into the low bits, which code must leave clear: 104, or 0x68,
    // with a code of 0x30200 gives 0x30268.
    finish_error(obj, code | fitsStatus);
}

void Status::PrintErrorMessage(object* obj, char const* msg, char const* text, int code, int fitsStatus)
{
    print_error_line(obj, "ERROR: %s: %s  %s in %s\n", "%s: %s  %s in %s\n", "ERROR: %s: %s %s\n",
                     "%s: %s %s\n", msg, text);
    if (I_Verbose)
        std::printf("I_fits_return_status = %d", fitsStatus);
    finish_error(obj, code | fitsStatus);
}

void Status::PrintErrorMessage(object* obj, int code) { finish_error(obj, code); }

void Status::PrintErrorMessage(int essential, char const* msg, int code)
{
    if (essential) {
        std::printf("ERROR: %s: %s \n", program(), msg);
        I_status = code;
        Exit();
    } else if (I_Verbose) {
        std::printf("%s: %s \n", program(), msg);
    }
}

// ---- end of the run ----

void Status::KeepLogOnStandardOutput() { log_on_stdout = true; }

// LogOutput::OPEN asks this; when true, it overrides a log file name given by the user.
bool Status::LogKeptOnStandardOutput() const { return log_on_stdout; }

void Status::Exit()
{
    // A failure while the log is written (a full disk, say) ends the run at
    // once with its status: writing the log again would only fail again.
    if (!writing_log) {
        // Errors met while the log is written can lead back into Exit through finish_error; the
        // flag sends that inner call straight to end_process.
        writing_log = true;
        LogOutput log(rLogLabel, rAncillaryLabel);
        log.Parse();
        log.OPEN();
        log.WriteParameterList(&InternalOutList);
        log.WriteGeneral();
        log.Close(); // here, so that a log not written in full fails the run
        writing_log = false;
        // Read after the log is written, because WriteGeneral can change it. With status 0 the run
        // goes on.
        if (I_status == 0)
            return;
    }
    // The exit status is the low eight bits of the code; a failure whose low
    // byte is 0 must still not look like success. std::exit, the default end,
    // flushes the streams.
    int exit_status = I_status & 0xFF;
    // A code of 0x30268 gives 104, while 0x30200 gives 0 and so becomes 1.
    if (exit_status == 0)
        exit_status = 1;
    end_process(exit_status);
}

// ---- end of the process ----

namespace {

ExitHook exit_hook = nullptr; // null: std::exit

} // namespace

// The hook serves the whole process. The former one is returned for the caller to put back; null
// restores std::exit.
ExitHook set_exit_hook(ExitHook hook)
{
    ExitHook const previous = exit_hook;
    exit_hook = hook;
    return previous;
}

// Does not come back: a hook that returns is followed by std::exit, which leaves automatic objects
// undestroyed.
void end_process(int status)
{
    if (exit_hook)
        exit_hook(status);
    std::exit(status);
}
