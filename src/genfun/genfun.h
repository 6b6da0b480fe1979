// The dataset expression layer's values: the record (`_KSLzvvar`, a counted
// reference to a dataset variable with a key naming an independent or a
// dependent and its leaf shape), its keys, queries and conversions of single
// points, the hand-back of results to the interpreter, the builders from
// interpreter values and C data, copies, independent checks and shape checks,
// and the publication of a dataset variable into an expression context.
//
// Inside the layer every operand has a two-index key: a scalar (0, 0), a
// vector of n a 1 x n row (0, n - 1), an r x c matrix (r - 1, c - 1); a leaf
// of r x c elements is r x c consecutive dependents, row-major. Sweep
// dimensions count 1 (innermost) to n (outermost); -1 is the leaf's column
// index and -2 its row index. New variables are named "__tmp_<n>".
#pragma once
#include <cstdint>
#include <vector>

#include "gendata/gendata.h"
#include "genfun/complex.h"
#include "ksl/expressions.h"

constexpr int kKeyIndependent = 100, kKeyDependent = 200;

// The place given to genfunlib_init (2 in the simulator).
extern int GENFUN_ExpressionLocation;

// Starts the dataset function library : registers its words in "KSL", gives the dataset value type its
// operations and sets the dB epsilon for the location it runs in (1: none; any
// other, the simulator's 2 included: just above the smallest normal double,
// so dB(0) is finite). The result of the registration, 1 on success.

extern "C++" int genfunlib_init(int location);

// Keys.
_DataKey *allocate_datakey(int kind, int n);
_DataKey *copy_datakey(const _DataKey *key);
void free_datakey(_DataKey *key);
int datakey_is_scalar(const _DataKey *key);
// The result key of an element-wise operation on two two-index keys; null
// when the shapes do not agree.
_DataKey *same_or_scalar(const _DataKey *a, const _DataKey *b);

extern "C" {
// Records.
_KSLzvvar *allocate_kslzvvar();
void delete_kslzvvar_contents(_KSLzvvar *v);
void delete_kslzvvar(_KSLzvvar *v);
int kslzvvar_invalid(const _KSLzvvar *v);
// A new record on the same variable with a copy of the key; null for a null
// record or one without its variable.
_KSLzvvar *kslzvvar_shallow_copy(const _KSLzvvar *v);
ZVdataNode *get_active_node(const _KSLzvvar *v);
// Narrows a two-index key to the interpreter's form (a row of n: one index;
// 1 x 1: none); 0 for a true matrix or a key without leaf index.
int unclone_kslzvvar(_KSLzvvar *v);

// Queries of a valid value; a value without key (a whole variable) has the
// type 100 and is not scalar.
ZVdataType get_dependent_type_from_kslzvvar(const _KSLzvvar *v);
const char *get_dependent_name_from_kslzvvar(const _KSLzvvar *v);
ZVdataType get_independent_type_from_kslzvvar(const _KSLzvvar *v);
ZVdataType get_type_from_kslzvvar(const _KSLzvvar *v);
int kslzvvar_is_indep(const _KSLzvvar *v);
int kslzvvar_is_depend(const _KSLzvvar *v);
int kslzvvar_is_scalar(const _KSLzvvar *v);
int kslzvvar_dim(const _KSLzvvar *v);
int kslzvvar_is_single_point(const _KSLzvvar *v);

// Single-point conversions: 1 and the datum, or 0 with the out-parameter
// untouched. The text belongs to the string store.
int kslzvvar_to_int(const _KSLzvvar *v, int &out);
int kslzvvar_to_real(const _KSLzvvar *v, double &out);
int kslzvvar_to_complex(const _KSLzvvar *v, complex &out);
int kslzvvar_to_string(const _KSLzvvar *v, char *&out);
VALUE_HEADER *kslzvvar_to_scalar_valuet(const _KSLzvvar *v);

// Hands a result to the interpreter: null for an invalid value; with unclone
// the key is narrowed; with make_scalar an unswept single Integer, Real,
// Complex or String point becomes a plain value (and v is deleted);
// otherwise a dataset value takes over v's contents and v's own storage is freed.
VALUE_HEADER *return_kslzvvar_to_ksl(_KSLzvvar *v, int unclone, int make_scalar);

_KSLzvvar *kslzvvar_indep_to_depend(ZVdataManager *manager, const _KSLzvvar *v);

// Copies.
_KSLzvvar *kslzvvar_copy(ZVdataManager *manager, const _KSLzvvar *v);
// The result leaves whose independent numbers a template left uncopied
// (kslzvvar_template): Integer or Real cells of one type on both sides
// that are not shared, each for the caller to copy from its input leaf as
// copy_indep_and_create_nodes copies them, and record so.
struct LeftLeaves {
    std::vector<const ZVdataNode *> leaves;
    bool sorted = false;
    // Whether `leaf` is one of them.
    bool holds(const ZVdataNode *leaf);
};
// A fresh value of v's sweeps, nodes and independent values, its dependents
// of `type` (ZV_NONEXISTENT: v's) unassigned. With `left`, the leaves whose
// copy is left to the caller are named there.
_KSLzvvar *kslzvvar_template(ZVdataManager *manager, const _KSLzvvar *v, ZVdataType type,
                             LeftLeaves *left = nullptr);
int kslzvvar_to_kslzvvar_copy(_KSLzvvar *dst, const _KSLzvvar *src);
int kslzvvar_to_vector(const _KSLzvvar *v, double *&values, int &count);

// The interpreter value's dataset form (clone_kslzvvar of a VALUE_HEADER).
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, VALUE_HEADER *value, int indep_to_dep, int as_vector);
}

VALUE_HEADER *do_kslzvvar_to_scalar_valuet(const _KSLzvvar *v, int any_sweep);
// A plain number for an unswept single-point variable of one Integer, Real or
// Complex dependent (the variable's reference is then dropped; the record
// stays with the caller), otherwise a dataset value made from the record.
VALUE_HEADER *build_return_valuet_from_kslzvvar(_KSLzvvar *v);
// The optional sweep-dimension argument at `position` of the running built-in.
int find_user_specified_dimension(const _KSLzvvar *v, int position, int &dim);
// A value's current value (for the index values of the indexing operator).
VALUE_HEADER *fudgy_func(VALUE_HEADER *value);
// A new interpreter value of the dataset type holding a copy of the record;
// the record's storage stays with the caller.
VALUE_HEADER *genfun_wrap_record(const _KSLzvvar *v);
// The record of a dataset value (borrowed), or null for any other value.
_KSLzvvar *genfun_record_of(VALUE_HEADER *value);

// Value builder.
struct _TreeKey {
    const char *name;
    ZVdataType type;
    _TreeKey *next;
};
struct _KSLzvvarBuildTemplate {
    int indep_count;
    _TreeKey *indeps;
    _DataKey *key;
    ZVdataType dep_type;
};
extern const char *const ITag; // "__i"
extern const char *const DTag; // "__d"
// A new variable in the manager with the lists given (the lists pass to the
// variable, or are deleted on failure), named `name` or "__tmp_<n>" from a
// counter that never goes down; the caller holds its one reference. C
// linkage, as the layer's other entries for the C subsystems.
extern "C" ZVvar *new_zvvar(ZVdataManager *manager, ZVvariableList *indeps, ZVvariableList *deps, const char *name);
extern "C" void delete_zvvar(ZVvar *var);
const char *get_unique_name();
// The number the next generated name gets.
int64_t genfun_next_name_number();

_TreeKey *new_treekey(const char *name, ZVdataType type);
void delete_treekey(_TreeKey *key);
_TreeKey *build_tree_key(const ZVvar *var);
_KSLzvvarBuildTemplate *create_scalar_build_template(ZVdataType type);
_KSLzvvarBuildTemplate *create_vector_build_template(ZVdataType type, int n);
_KSLzvvarBuildTemplate *create_matrix_build_template(ZVdataType type, int rows, int columns);
_KSLzvvarBuildTemplate *create_build_template(int);
_KSLzvvarBuildTemplate *create_build_template(double);
_KSLzvvarBuildTemplate *create_build_template(const complex &);
_KSLzvvarBuildTemplate *create_build_template(const char *);
_KSLzvvarBuildTemplate *create_build_template(const _IntSeq &s);
_KSLzvvarBuildTemplate *create_build_template(const _RealSeq &s);
_KSLzvvarBuildTemplate *create_build_template(const int *values, int n);
_KSLzvvarBuildTemplate *create_build_template(const double *values, int n);
_KSLzvvarBuildTemplate *create_build_template(const complex *values, int n);
_KSLzvvarBuildTemplate *create_build_template(const _KSLzvvar *v);
int remove_indep_from_build_template(_KSLzvvarBuildTemplate *t, int dim);
void set_dep_type_kslzvvar_build_template(_KSLzvvarBuildTemplate *t, ZVdataType type);
void delete_kslzvvar_build_template(_KSLzvvarBuildTemplate *t);
_KSLzvvar *create_kslzvvar_from_build_template(ZVdataManager *manager, const char *name,
                                               const _KSLzvvarBuildTemplate *t);
_KSLzvvar *create_kslzvvar_matrix(ZVdataManager *manager, ZVdataType type, int rows, int columns);
// Interface stubs without callers in this system.
int bt_name_to_dim(_KSLzvvarBuildTemplate *, const char *);
const char *bt_get_indep_name(_KSLzvvarBuildTemplate *, int);
ZVdataType bt_get_indep_type(_KSLzvvarBuildTemplate *, int);
int bt_set_indep_name(_KSLzvvarBuildTemplate *, int i, const char *);
int bt_set_indep_type(_KSLzvvarBuildTemplate *, int i, ZVdataType);
int add_indep_to_build_template(_KSLzvvarBuildTemplate *, const char *, ZVdataType);

// Initial data into point 0 of the top node's dependent block (assigned).
int copy_data_into_kslzvvar(_KSLzvvar *v, int value);
int copy_data_into_kslzvvar(_KSLzvvar *v, double value);
int copy_data_into_kslzvvar(_KSLzvvar *v, const complex &value);
int copy_data_into_kslzvvar(_KSLzvvar *v, const char *text);
int copy_data_into_kslzvvar(_KSLzvvar *v, const int *values, int n);
int copy_data_into_kslzvvar(_KSLzvvar *v, const double *values, int n);
int copy_data_into_kslzvvar(_KSLzvvar *v, const complex *values, int n);
int copy_data_into_kslzvvar(_KSLzvvar *v, const _IntSeq &s);
int copy_data_into_kslzvvar(_KSLzvvar *v, const _RealSeq &s);

// Clones: unswept scalars and vectors, sequences (as a vector, or as a scalar
// swept over its placeholder independent), and operand forms of a value.
// The Integer constant has its own name so that 0 cannot pick a pointer form.
_KSLzvvar *clone_kslzvvar_integer(ZVdataManager *manager, int value);
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, double value);
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const complex &value);
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const char *text);
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const int *values, int n);
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const _IntSeq &s, int as_vector);
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const _RealSeq &s, int as_vector);
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const _KSLzvvar *v, int indep_to_dep);

// Element copies of one type (strings through the manager's string store).
int zvvar_element_copy(ZVdataManager *manager, ZVdataType type, ZVdataElement *dst, ZVdataElement *src);
int zvvar_element_swap(ZVdataManager *manager, ZVdataType type, ZVdataElement *a, ZVdataElement *b);
// Sizes a result leaf being changed for `points` points at once (its
// independent and dependent runs), so that writing them point by point does
// not grow the store again and again; the points stay unassigned.
void reserve_leaf_points(ZVdataNode *leaf, int points);
// Walks behind the copies.
int copy_dependents(ZVdataManager *manager, ZVdataNode *dst, ZVdataNode *src, int first_slot, int count);
// `fresh`: dst is a new tree that takes src's points alone, so each leaf is
// sized for them at once.
int copy_indep_and_create_nodes(ZVdataManager *manager, ZVdataNode *dst, ZVdataNode *src, bool fresh = false);
int copy_kslzvvar_data(ZVdataManager *manager, const _DataKey *dst_key, ZVdataNode *dst, const _DataKey *src_key,
                       ZVdataNode *src);
// Gives a result node the independent values of its operands: copied from a
// (check 0), or merged from a and b with differing values left unassigned.
void check_indep(int check, ZVdataManager *manager, ZVdataNode *result, ZVdataNode *a, ZVdataNode *b);
// Regularity of a sweep tree: point counts per level on the first branch
// (entry 0 the innermost; the caller frees the array), and whether every node
// of the given levels has that many points.
int *setup_referance_length_vector(const ZVvar *var);
int zvvar_shape_check(const ZVvar *var, const int *levels, int n);
int zvvar_shape_check_all_dims(const ZVvar *var);
int zvvar_shape_check_at_dim(const ZVvar *var, int level);
int zvvar_shape_check_below_dim(const ZVvar *var, int level);
_KSLzvvar *calculate_size_vector(ZVdataManager *manager, const _KSLzvvar *v);
// Equal level and point count of the two nodes (their subnodes are not
// compared: walks check each leaf themselves).
int node_compare_dimension(const ZVdataNode *a, const ZVdataNode *b);
int ZVvar_compare_dimensionality(const ZVvar *a, const ZVvar *b);

// Publishes a dataset variable into an expression context: its base name (up
// to the first '.') for the whole variable, "name.member" words for each
// independent and each dependent group (S[1,1] .. S[2,2] in row order make one
// 2 x 2 value), and the plain member names the vocabulary does not define.
// The number of dependent groups, 0 on failure.
int register_zvvar_with_ksl_express(ZVvar *variable, int context);
