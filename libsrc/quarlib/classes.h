#ifndef QUARLIB_CLASSES_H
#define QUARLIB_CLASSES_H

// Declarations of every class, free function and shared constant of the
// library. Include this header, not the pieces.

#include <cstdio>

#include "ListElement.h"
#include "nanvalue.h"

// ---- numeric and string helpers ----

// ---- pixel regions ----

#endif
