// The junction models of the multilayer board family as linear models:
// their records, and what their evaluation entries share (the saved block
// of an instance, made again after a parameter change, and the refusal of a
// time-domain form they do not have).
#pragma once
#include <new>

#include "ardent_objects/userdefs.h"

namespace pcb {

extern USER_MODEL u_mltee;       // PC_Tee
extern USER_MODEL u_pccrossjunc; // PC_CrossJunction
extern USER_MODEL u_pcgap;       // PC_Gap
extern USER_MODEL u_pcvia;       // PC_Via

constexpr int kEvalDone = 1;
constexpr int kEvalFailed = 5;

// The instance's saved block, new at the first evaluation and after a
// parameter change (mode bit 0x1); null after an error when memory ran out.
template <class Block> Block *junction_saved_block(const char *instance, int mode, void **saved)
{
    if (*saved && (mode & USER_MODE_CHANGED)) {
        delete static_cast<Block *>(*saved);
        *saved = nullptr;
    }
    if (!*saved) {
        *saved = new (std::nothrow) Block{};
        if (!*saved)
            PrintError(3, "In component `%s': no memory for the saved block.\n", instance ? instance : "");
    }
    return static_cast<Block *>(*saved);
}

template <class Block> int junction_dispose(void **saved)
{
    if (saved && *saved) {
        delete static_cast<Block *>(*saved);
        *saved = nullptr;
    }
    return 0;
}

// The query entry of the family: no answers.
int junction_query(int id, int n, UserParamValue *values, void *substrate, void **saved, void *result);

// 5 after an error naming the instance when the call asks for a
// time-domain form (the junctions have none of their own) or when the
// instance has `ports' terminals where the model needs `expected'; else 0.
int junction_refused(const char *instance, const char *model, int mode, int ports, int expected);

// The Laplace form, in S at 50 ohm, of a capacitance C (F) from the node
// both ports share to ground: S11 = S22 = -50 C s / (50 C s + 2), S12 =
// S21 = 2 / (50 C s + 2). The request must ask for the S form
// (USER_MODE_S). 1, or 5 after an error naming the instance.
int shunt_capacitor_laplace_form(const char *instance, const char *model, int mode, double C, double *out);

// The delay bound of a line of `length` metres on the board `substrate`:
// the length in its densest dielectric. Not positive after an error naming
// the instance (no length or no dielectric).
double board_delay_bound(const char *instance, const char *model, const void *substrate, double length);

// The line form of a board model that has none in closed form: its line
// set fitted from its own responses (the element's evaluation entry `fn`,
// asked again in the frequency domain), the delay bounded by `length` in
// the board's densest dielectric. fit_mode as FitMeWithNTL takes it. 1, or
// 5 after an error naming the instance.
using BoardEval = int (*)(const char *name, int mode, double w, double *out, int n, UserParamValue *values,
                          void *substrate, void **saved);
int fitted_line_form(BoardEval fn, const char *instance, const char *model, int mode, double w, double *out, int n,
                     UserParamValue *values, void *substrate, void **saved, int fit_mode, double length);

} // namespace pcb
