// The program's entry: the run from its command line (RunFluxwright); the
// status object ends the run and writes the log.

#include "fluxwright_classes.h"
#include "initialize_static_members.h"

int main(int argc, char** argv) { return RunFluxwright(argc, argv); }
