// The line calculator's twelve result slots and its suppress flag.
#include "devices/line_calculator.h"
#include "utils/utils.h"

namespace {

// Holds one set of line results for the whole process. A store writes a value and its valid flag
// together, every access by slot number is range-checked first, and a reinit clears both arrays
// and the reporter's quiet flag.
struct Slots {
    double value[kVadoZedaSlots] = {};
    bool valid[kVadoZedaSlots] = {};
};

Slots &slots()
{
    static Slots state;
    return state;
}

// Position is the slot number, so a new name must keep the order callers store by.
const char *const kNames[kVadoZedaSlots] = {"Z0",    "ZE",   "ZO",    "E_Eff", "A_DB", "AE_DB",
                                            "AO_DB", "C_DB", "K_Eff", "KE",    "KO",   "SkinDepth"};

bool in_range(int slot) { return slot >= 0 && slot < kVadoZedaSlots; }

} // namespace

int VadoZedaStore(int slot, double value)
{
    if (!in_range(slot))
        return -1;
    slots().value[slot] = value;
    slots().valid[slot] = true;
    return slot;
}

// The flag is the model reporter's own, which keeps PrintError quiet too.
int VadoZedaSuppressError() { return model_reports_quiet(); }

const char *GetVadoZedaParamName(int slot) { return in_range(slot) ? kNames[slot] : nullptr; }

void SetVadoZedaSuppressError(int on) { set_model_reports_quiet(on); }

bool VadoZedaSlotValid(int slot) { return in_range(slot) && slots().valid[slot]; }

// An empty slot also reads 0.0; VadoZedaSlotValid tells it from a stored zero.
double VadoZedaSlotValue(int slot) { return in_range(slot) ? slots().value[slot] : 0.0; }

void reinit_vadozeda_slots()
{
    slots() = Slots{};
    set_model_reports_quiet(0);
}
