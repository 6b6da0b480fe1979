// Request descriptors: what the output functions, goals and measurements of an
// analysis want computed, one slot of identifiers per kind of quantity, merged
// without duplicates.
#include <cstdlib>
#include <cstring>

#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

void out_of_memory() { PrintErrorMessages(9, nullptr, nullptr); }

// Appends the identifiers of `from` that `into` lacks; 0 on exhausted memory,
// which empties the target slot.
int merge_slot(ceh_request_slot *into, const ceh_request_slot *from)
{
    // A slot merged into itself holds every identifier already.
    if (into == from)
        return 1;
    // Each candidate is checked against the growing target, so a duplicate inside `from` is also
    // added once: {A, B} merged with {B, C, C} gives {A, B, C}.
    for (int i = 0; i < from->count; ++i) {
        const ceh_id &wanted = from->ids[i];
        bool present = false;
        for (int k = 0; k < into->count && !present; ++k)
            present = ceh_ids_are_equal(&into->ids[k], &wanted) != 0;
        if (present)
            continue;
        auto *grown = static_cast<ceh_id *>(
            qcl_realloc(into->ids, sizeof(ceh_id) * static_cast<size_t>(into->count + 1)));
        if (!grown) {
            // The count drops to 0 but ids keeps its pointer, which the clear function later hands
            // to qcl_free.
            into->count = 0;
            out_of_memory();
            return 0;
        }
        into->ids = grown;
        into->ids[into->count++] = wanted;
    }
    return 1;
}

// Unlike a slot, a list holds pointers: merging copies the addresses, so the identifiers must
// outlive the list.
int merge_list(ceh_request_list *into, const ceh_request_list *from)
{
    if (into == from)
        return 1;
    if (!ceh_merge_ceh_id_arrays(&into->ids, const_cast<const ceh_id **>(from->ids), &into->count, from->count)) {
        into->count = 0;
        return 0;
    }
    return 1;
}

} // namespace

// Overwrites the slots without freeing anything. A descriptor that already holds arrays must go
// through ceh_clear_solution_descriptor instead, or they leak.
void ceh_initialize_solution_descriptor(ceh_solution_descriptor *d)
{
    for (ceh_request_slot &slot : d->slots)
        slot = ceh_request_slot{0, nullptr};
}

void ceh_clear_solution_descriptor(ceh_solution_descriptor *d)
{
    for (ceh_request_slot &slot : d->slots) {
        slot.count = 0;
        qcl_free(slot.ids);
        slot.ids = nullptr;
    }
}

void ceh_initialize_sensitivity_descriptor(ceh_sensitivity_descriptor *d)
{
    if (!d)
        return;
    ceh_initialize_solution_descriptor(&d->solution);
    for (ceh_request_list &list : d->lists)
        list = ceh_request_list{0, nullptr};
}

void ceh_clear_sensitivity_descriptor(ceh_sensitivity_descriptor *d)
{
    if (!d)
        return;
    ceh_clear_solution_descriptor(&d->solution);
    // Frees just the array of pointers; the identifiers it points to belong to someone else.
    for (ceh_request_list &list : d->lists) {
        list.count = 0;
        qcl_free(list.ids);
        list.ids = nullptr;
    }
}

ceh_sensitivity_descriptor *ceh_new_sensitivity_descriptor()
{
    // The zeroed block already has the zero counts and null arrays that the initializer would set,
    // so it can be merged into at once. Null is returned after the memory error is reported.
    auto *d = static_cast<ceh_sensitivity_descriptor *>(qcl_calloc(1, sizeof(ceh_sensitivity_descriptor)));
    if (!d)
        out_of_memory();
    return d;
}

void ceh_free_sensitivity_descriptor(ceh_sensitivity_descriptor *d)
{
    ceh_clear_sensitivity_descriptor(d);
    qcl_free(d);
}

int ceh_merge_solution_descriptors(ceh_solution_descriptor *into, const ceh_solution_descriptor *from)
{
    // Stops at the first slot that fails. Slots merged before it keep their additions, so a result
    // of 0 can leave `into` partly merged.
    for (int i = 0; i < kCehRequestSlots; ++i)
        if (!merge_slot(&into->slots[i], &from->slots[i]))
            return 0;
    return 1;
}

int ceh_merge_sensitivity_descriptors(ceh_sensitivity_descriptor *into, const ceh_sensitivity_descriptor *from)
{
    // The && chain ends at the first failure, leaving the later lists untouched.
    return ceh_merge_solution_descriptors(&into->solution, &from->solution) &&
           merge_list(&into->lists[1], &from->lists[1]) && merge_list(&into->lists[0], &from->lists[0]);
}

// Equality is decided by ceh_ids_are_equal and not by address, and the first pointer of equal ones
// is kept. *array and *count advance together after each successful growth, so on failure they
// still describe the entries added so far; merge_list then sets the count to 0.
int ceh_merge_ceh_id_arrays(ceh_id ***array, const ceh_id **from, int *count, int n)
{
    for (int i = 0; i < n; ++i) {
        bool present = false;
        for (int k = 0; k < *count && !present; ++k)
            present = ceh_ids_are_equal((*array)[k], from[i]) != 0;
        if (present)
            continue;
        auto *grown =
            static_cast<ceh_id **>(qcl_realloc(*array, sizeof(ceh_id *) * static_cast<size_t>(*count + 1)));
        if (!grown) {
            out_of_memory();
            return 0;
        }
        *array = grown;
        (*array)[(*count)++] = const_cast<ceh_id *>(from[i]);
    }
    return 1;
}
