// The program's entry: sets up the run from the command line and the
// namelist, and ends it through the status object, which writes the log.

#include "fluxwright_classes.h"
#include "initialize_static_members.h"

int main(int argc, char** argv)
{
    NameList NL;
    NL.SetUp(argc, argv, "FWRPROC", "FLUXWRIGHT", "Glintmeter", "FWR", 5.5, LogLabel, AncillaryLabel);
    object::Stat.Exit();
    return 0;
}
