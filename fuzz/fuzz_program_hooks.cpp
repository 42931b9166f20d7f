// The two program hooks that the library calls while it sets up a command
// line, for the harnesses that do not link the program's own classes (which
// bring the program's usage text and argument check).

#include "classes.h"

void USAGE() {}

void CheckForUnknownArguments(int, char**) {}
