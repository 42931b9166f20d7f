#include "classes.h"

namespace {

short zero_mask_value = 0;

} // namespace

InputMask::InputMask(char const** label, char const** label1, short ess)
    : object(label, ess), Image(), FitsInputImage(label, TYPE_CODE_SHORT, ess), THRESHOLD(new SHORT(label1)),
      threshold(0)
{
}

InputMask::InputMask(char const* filename, char const** label1, short ess)
    : object(filename, ess), Image(), FitsInputImage(filename, TYPE_CODE_SHORT, ess), THRESHOLD(new SHORT(label1)),
      threshold(0)
{
}

InputMask::InputMask(char const* filename, short ess)
    : object(filename, ess), Image(), FitsInputImage(filename, TYPE_CODE_SHORT, ess),
      THRESHOLD(new SHORT(zero_mask_value)), threshold(0)
{
}

InputMask::~InputMask() { delete THRESHOLD; }

void InputMask::Parse()
{
    object::Parse();
    if (!named())
        return;
    MakeEssential();
    THRESHOLD->parse_namelist(Buffer);
    THRESHOLD->parse_commandline(Argc, Argv);
    if (!THRESHOLD->set) {
        Stat.PrintErrorMessage(this, "mask value is not given", STATUS_MASK_VALUE_MISSING);
        return;
    }
    threshold = THRESHOLD->value;
    Stat.PrintMessage(this, "mask value", static_cast<int>(threshold));
    if (threshold < 0)
        Stat.PrintErrorMessage(this, "mask value should be positive", STATUS_MASK_VALUE_NEGATIVE);
}

void InputMask::AddParameterToOutputList(OutputList* list)
{
    if (list)
        list->Add(THRESHOLD, TYPE_CODE_SHORT);
}

void InputMask::AddParameterToOutputList() { AddParameterToOutputList(&Stat.InternalOutList); }

int InputMask::Accepted(int index)
{
    int accepted = 1;
    ForEachRejected(index, index + 1, [&accepted](int) { accepted = 0; });
    return accepted;
}
