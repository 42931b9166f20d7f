#ifndef QUARLIB_INITIALIZE_STATIC_MEMBERS_H
#define QUARLIB_INITIALIZE_STATIC_MEMBERS_H

// Defines the process-wide statics of the library's root class. Include this
// header in exactly one source file of the program (its main file).

#include "classes.h"

Status object::Stat;
char* object::Buffer = nullptr;
int object::Argc = 0;
char** object::Argv = nullptr;

#endif
