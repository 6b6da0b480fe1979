// The positional arguments of the spectrum words (fs, ts): up to 20, the
// data first, then numbers by position, each with a given flag; slot 5 (the
// window) also takes a window keyword.
#pragma once
#include "genfun/genfun.h"

constexpr int kSpectralSlots = 20;

struct SpectralSlots {
    double value[kSpectralSlots] = {};
    int given[kSpectralSlots] = {};
    // A text in a slot other than the window's (fs's dimension by name),
    // read again by the word that takes it.
    int text[kSpectralSlots] = {};
    double at(int s, double otherwise) const { return given[s] ? value[s] : otherwise; }
};

// Arguments 1 .. count - 1 into the slots (each first `initial`): an
// integer, a real, a dataset value of one Integer or Real point, or a window
// keyword in `window_slot`; a text elsewhere sets only the slot's `text`
// flag; other types leave their slot. False, after a
// report on the argument, for a dataset value that is not one number or a
// failed fetch.
bool read_spectral_slots(int count, double initial, SpectralSlots &slots, int window_slot);
// The data argument of a spectrum word after the count check: false after
// a report of 307 for a count outside 1 .. 20.
bool spectral_count_fits(int count);
// Labels a result's independent of dimension `dimension` (1 the innermost;
// renamed `renamed` when its name is one of `names`, with `role` in its
// flags) and its dependent ("flags" of the input's quantity word, "voltage"
// or "current", and `kind`).
void label_spectral_result(_KSLzvvar *result, const _KSLzvvar *input, const char *const *names, int name_count,
                           const char *renamed, const char *role, const char *kind, int dimension = 1);
// The slot of the variable's dependent of that name, -1 without one.
int dependent_slot_named(const _KSLzvvar *v, const char *name);
// The integration order in a cell of the dependent `slot` (an Integer or
// a Real "tranorder"); 1 when the cell has no value.
int tranorder_of(const _KSLzvvar *v, int slot, const ZVdataElement &cell);
