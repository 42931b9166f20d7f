/*
 * Reads a mask image as 16-bit pixels together with an integer mask value. Parse must run before
 * the value counts: it resolves the parameter, checks its range and stores it in threshold, which
 * stays 0 until then.
 */
#include "classes.h"

namespace {

// A named variable because the INTEGER constructor taking a value binds to a non-const reference;
// the element built from it starts out set, so Parse finds a value even when none is given.
int zero_mask_value = 0;

// The largest mask value: all 16 bits of a mask word.
constexpr int kLargestMaskValue = 0xFFFF;

} // namespace

InputMask::InputMask(char const** label, char const** label1, short ess)
    : object(label, ess), Image(), FitsInputImage(label, TYPE_CODE_SHORT, ess), THRESHOLD(new INTEGER(label1)),
      threshold(0)
{
}

InputMask::InputMask(char const* filename, char const** label1, short ess)
    : object(filename, ess), Image(), FitsInputImage(filename, TYPE_CODE_SHORT, ess), THRESHOLD(new INTEGER(label1)),
      threshold(0)
{
}

InputMask::InputMask(char const* filename, short ess)
    : object(filename, ess), Image(), FitsInputImage(filename, TYPE_CODE_SHORT, ess),
      THRESHOLD(new INTEGER(zero_mask_value)), threshold(0)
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
    // Parsed after the namelist so that a command-line value replaces the namelist one.
    THRESHOLD->parse_commandline(Argc, Argv);
    if (!THRESHOLD->set) {
        Stat.PrintErrorMessage(this, "mask value is not given", STATUS_MASK_VALUE_MISSING);
        return;
    }
    int const value = THRESHOLD->value;
    Stat.PrintMessage(this, "mask value", value);
    if (value < 0) {
        Stat.PrintErrorMessage(this, "mask value should be positive", STATUS_MASK_VALUE_NEGATIVE);
        return;
    }
    if (value > kLargestMaskValue) {
        Stat.PrintErrorMessage(this, "mask value is above 65535, the largest 16-bit mask word",
                               STATUS_MASK_VALUE_NEGATIVE);
        return;
    }
    // The checks above make this cast lossless: 40000 stays 40000, where a signed short would hold
    // -25536.
    threshold = static_cast<unsigned short>(value);
}

void InputMask::AddParameterToOutputList(OutputList* list)
{
    if (list)
        list->Add(THRESHOLD, TYPE_CODE_INT);
}

void InputMask::AddParameterToOutputList() { AddParameterToOutputList(&Stat.InternalOutList); }

int InputMask::Accepted(int index)
{
    int accepted = 1;
    // Runs the range scan over the single pixel [index, index + 1); the callback fires only on
    // rejection, so 1 survives otherwise.
    ForEachRejected(index, index + 1, [&accepted](int) { accepted = 0; });
    return accepted;
}
