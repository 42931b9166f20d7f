// The statics of the library's root class, for test programs that link the
// program's own classes (which bring the program's usage text and argument
// check).

#include "initialize_static_members.h"
