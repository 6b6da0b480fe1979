/*
 * Turns the arguments of a spectrum word into numbered slots and labels the word's result. A word
 * checks its argument count with spectral_count_fits, then read_spectral_slots fetches the
 * arguments after the data, converts each by type and marks which were given. Once a result
 * exists, label_spectral_result rewrites the names and flags of its variables from the input's.
 * The last two functions find a dependent by name and read an integration order from one of its
 * cells.
 */
#include "genfun/spectral_slots.h"

#include <cmath>
#include <cstring>
#include <string>

#include "genfun/time_to_freq.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

bool spectral_count_fits(int count)
{
    if (count >= 1 && count <= kSpectralSlots)
        return true;
    arun_parm_error(307, count, "parameter count mismatch");
    return false;
}

bool read_spectral_slots(int count, double initial, SpectralSlots &slots, int window_slot)
{
    // Only the values are reset here; the given and text flags keep what the caller's struct
    // holds, so pass a fresh one.
    for (int s = 0; s < kSpectralSlots; ++s)
        slots.value[s] = initial;
    for (int i = 1; i < count && i < kSpectralSlots; ++i) {
        TYPE_DEFINITION *t = nullptr;
        VALUE_HEADER *a = nullptr;
        if (!arun_get_parm(i, &t, &a))
            return false;
        double x = 0;
        int32_t n = 0;
        bool ok = true;
        if (t == AvalInteger && aval_integer_value(a, &n)) {
            slots.value[i] = n, slots.given[i] = 1;
        } else if (t == AvalReal && aval_real_value(a, &x)) {
            slots.value[i] = x, slots.given[i] = 1;
        } else if (_KSLzvvar *r = genfun_record_of(a)) {
            ok = kslzvvar_to_real(r, x) != 0;
            if (ok)
                slots.value[i] = x, slots.given[i] = 1;
        } else if (const char *name = aval_string_text(a)) {
            // An unknown keyword looks up as code 0, the same as "none", and still counts as
            // given.
            if (i == window_slot)
                slots.value[i] = t2f_lookup_window_name(name), slots.given[i] = 1;
            else
                slots.text[i] = 1;
        }
        // Freed before the failure check, so a refused argument is released too.
        aval_free_value(a);
        if (!ok) {
            arun_parm_error(304, i, "invalid type");
            return false;
        }
    }
    return true;
}

void label_spectral_result(_KSLzvvar *result, const _KSLzvvar *input, const char *const *names, int name_count,
                           const char *renamed, const char *role, const char *kind, int dimension)
{
    const ZVvariableList *indeps = result->var->control->independents;
    // Independents are stored outermost first: with 3 of them, dimension 1 gives index 2 and
    // dimension 3 gives index 0. A dimension above the count goes negative and is skipped.
    const int at = indeps ? indeps->count - dimension : -1;
    if (ZVvariableDescription *d = indeps && at >= 0 && at < indeps->count ? indeps->descriptions[at] : nullptr) {
        bool named = false;
        for (int i = 0; i < name_count && !named; ++i)
            named = d->name && std::strcmp(d->name, names[i]) == 0;
        // The new name is no longer than the old, and the text is the description's own.
        if (named && std::strlen(d->name) >= std::strlen(renamed))
            std::strcpy(d->name, renamed);
        std::string flags = named ? std::string(role) + " type=real indep=yes" : "type=real indep=yes";
        ZVattribute_update_variable(&d->attributes, "flags", flags.c_str());
    }
    std::string quantity;
    if (ZVvariableDescription *in = genfun_dependent_description(input, input->key->index))
        if (const char *flags = ZVattribute_get_variable(&in->attributes, "flags")) {
            // Only the first word of the flags counts: "voltage type=real" yields "voltage ",
            // which then goes before the kind.
            std::string first(flags, std::strcspn(flags, " \t"));
            if (first == "voltage" || first == "current")
                quantity = first + " ";
        }
    if (ZVvariableDescription *d = genfun_dependent_description(result, result->key->index))
        ZVattribute_update_variable(&d->attributes, "flags", (quantity + kind + " indep=no").c_str());
}

int dependent_slot_named(const _KSLzvvar *v, const char *name)
{
    const ZVvariableList *deps = v->var->control ? v->var->control->dependents : nullptr;
    for (int i = 0; deps && i < deps->count; ++i)
        if (deps->descriptions[i]->name && qcl_strcmp(deps->descriptions[i]->name, name) == 0)
            return i;
    return -1;
}

int tranorder_of(const _KSLzvvar *v, int slot, const ZVdataElement &cell)
{
    const ZVvariableDescription *d = genfun_dependent_description(v, slot);
    if (!cell.assigned || !d)
        return 1;
    if (d->type == ZV_INTEGER)
        return cell.value.integer;
    // Converting a NaN or an out-of-range double to int is undefined, so such orders fall back to
    // 1. Fractions truncate: 2.7 gives 2.
    if (d->type == ZV_REAL && std::isfinite(cell.value.real) && std::fabs(cell.value.real) < 1e9)
        return (int)cell.value.real;
    return 1;
}
