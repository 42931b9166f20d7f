// Definitions that the library expects from the program linking it: the
// statics of the root class, and the two program hooks called while the
// command line is set up. The usage hook prints a marker and the argument
// check records what it was shown, so that tests can tell that the library
// called them and with what.

#include <string>
#include <vector>

#include "initialize_static_members.h"

std::vector<std::string> g_checked_arguments;

void USAGE() { std::printf("test usage text\n"); }

void CheckForUnknownArguments(int argc, char** argv) { g_checked_arguments.assign(argv, argv + argc); }
