// What the data-access functions of netlist expressions share inside this
// folder: the dataset variables behind pointer values, the access record of
// access_all_data, and the data manager that file reads go into.
#pragma once
#include "gendata/gendata.h"
#include "sym/sym.h"

// The first word of a dataset variable that the readers hand to expressions.
constexpr int kZVvarTag = 101;

// The record behind the pointer value of access_all_data and cxform: the
// dependents' values at one access point (one cell per dependent, in
// dependent-list order), the access point itself, and the holders' count.
// The layout is the one the circuit hierarchy reads for AllParams values.
struct ZVvarAccess {
    int tag; // SYM_ZVVAR_MARKER
    ZVvar *variable;
    ZVdataElement *values;
    ZVdataElement *search;
    int references;
};

// The dataset variable a scalar pointer value designates; with `through_access'
// an access record gives its variable. Null for anything else.
ZVvar *zvvar_of(const ip_pvalue *value, bool through_access);
// The access record a scalar pointer value designates, or null.
ZVvarAccess *access_of(const ip_pvalue *value);
// A new record with one holder that takes over `values' and `search' (both
// MMalloc'ed); null when memory runs out (the arrays are then freed).
ZVvarAccess *new_access(ZVvar *variable, ZVdataElement *values, ZVdataElement *search);
void set_access_result(ip_pvalue *result, ZVvarAccess *access);
// Lets the engine copy and release pointer values to access records.
void install_access_hooks();

// The one in-memory data manager of file reads and converted copies, made
// on first use and kept for the process; null when memory runs out.
ZVdataManager *file_data_manager();

// The number of independents (sweep levels) of a variable.
int independent_count(const ZVvar *variable);
// The description of the independent at depth `slot' (0 the innermost).
ZVvariableDescription *independent_at(const ZVvar *variable, int slot);
