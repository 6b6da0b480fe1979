// Indexing of dataset values: the index records built from the interpreter's
// index values, the read of selected sweep points and leaf elements (x[i, j],
// x(r, c), x[i](r, c)), indexed assignment (x[i] = y) and concatenation
// ({a, b} joins leaves, [a, b] appends points). Sweep positions count from 0,
// leaf rows and columns from 1.
#pragma once
#include "genfun/genfun.h"

constexpr int kIndexSingle = 100, kIndexRange = 300, kIndexWildcard = 400;
// Where build_index puts the wildcards for indices not given: before them
// (sweep indices name the innermost levels) or after them (leaf indices).
constexpr int kWildcardsFirst = 100, kWildcardsLast = 200;

extern const char *const OperName_TreeAccess;       // "[ ] sweep access"
extern const char *const OperName_LeafAccess;       // "( ) leaf access"
extern const char *const OperName_DataAccess;       // "[ ]( ) data access"
extern const char *const OperName_TreeAssignment;   // "lvalue [] sweep assignment"
extern const char *const OperName_LeafAssignment;   // "lvalue () leaf assignment"
extern const char *const OperName_DataAssignment;   // "lvalue []() data assignment"
extern const char *const OperName_LeafCat;          // "{} concatenation operator"
extern const char *const OperName_TreeCat;          // "[] concatenation operator"

// One indexed position. A single value holds one value, a range its start,
// stop and step (Integer or Real, `value_type`); `count` is the positions
// it selects (1 for a single value, none for a wildcard).
struct _Index {
    int index_kind;
    ZVdataType value_type;
    double values[3];
    int count;
    _Index *next;
};

// The chain for `dims` positions from n interpreter values, padded with
// wildcards by `dir`. Null after an error report; null with ok set when
// dims and n are both 0.
_Index *build_index(int dir, int dims, int n, VALUE_HEADER **values, const char *operation, bool &ok);
_Index *generate_wildcard_index(int n, const char *operation);
void free_index(_Index *chain);
// Position i of a single value or a range (nearest_int of the value; a range
// adds its step i times in double arithmetic).
int index_position(const _Index &record, int i);
// The positions a record selects on a node of `points` points.
int index_count(const _Index &record, int points);
void operation_error_tree_index_out_of_range(const char *operation, int dimension, const char *independent_name,
                                             int points);

extern "C" {
VALUE_HEADER *kslzvvar_data_access(ZVdataManager *manager, _KSLzvvar *value, int n_sweep, VALUE_HEADER **sweep,
                                   int n_leaf, VALUE_HEADER **leaf);
VALUE_HEADER *kslzvvar_data_assignment(ZVdataManager *manager, _KSLzvvar *target, int n_sweep, VALUE_HEADER **sweep,
                                       int n_leaf, VALUE_HEADER **leaf, VALUE_HEADER *rhs);
VALUE_HEADER *kslzvvar_concat(ZVdataManager *manager, int n, VALUE_HEADER **items, int order, int leaf_form);
}

// Installs the three entries above as the interpreter's index, assignment
// and concatenation forms of dataset values.
void install_indexing_operations();
