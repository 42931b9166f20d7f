// Definitions that the library expects from the program linking it: the
// statics of the root class, and the two program hooks called while the
// command line is set up. The hooks here print a marker so that tests can
// tell that the library called them.

#include "initialize_static_members.h"

void USAGE() { std::printf("test usage text\n"); }

void CheckForUnknownArguments(int, char**) {}
