// The "OutSelector" kind: marks which envelope frequency a cluster output
// carries to its data-flow block, and where a transient output is read.
#pragma once

#include "utils/records.h"

struct OutSelectorData {
    double out_freq;              // Hz
    int index;                    // the chosen frequency's index, -1 not chosen
    unsigned out_freq_given : 1;  // OutFreq given and not negative
    double rel_tol;               // FreqRelTol
};

// The kind's entries: create (FreqRelTol 1e-4, index -1; "No Memory" when
// memory ran out), change of one parameter (0, or 5 for an array value or a
// value neither integer nor real; the index is chosen again), release.
int oid_create(InstKnot *instance, int count, ip_param *params, char **error);
int oid_modify(InstKnot *instance, int id, const ip_pvalue *value);
void oid_destroy(InstKnot *instance);
// The selector's data, null for an instance without.
const OutSelectorData *out_selector_data(const InstKnot *instance);

// The index of the frequency (Hz, list of `count`) the selector's OutFreq
// names within its FreqRelTol, kept until a parameter changes; -1 when no
// OutFreq was given. An OutFreq in no entry takes the fundamental (index 1)
// with a warning naming the selector and the output's node.
int select_output_frequency(InstKnot *selector, const double *frequencies, int count, const char *node_name);

// Gives the registered "OutSelector" descriptor its parameters, terminals and
// entries.
void install_out_selector();
