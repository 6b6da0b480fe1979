// Expression contexts: named vocabularies in which other subsystems keep named
// expressions (gain = dB(S21)), resolve the names those expressions use,
// evaluate them on demand with cached results and learn when a change makes a
// result stale. A context is named by its index in the context table.
#pragma once
#include <string>
#include <vector>

#include "ksl/ksl_internal.h"

// Resolves a name that no word defines: (name, index count, index records, user
// data, goal information, status, place for a new value or null, full dotted
// name) -> nonzero when resolved.
using AexprResolver = int (*)(const char *name, int count, AvalModEntry *indices, void *userData, void *goal,
                              int *status, Value **out, const char *fullName);
using AexprChangeCallback = void (*)(int context, Value *word);
using AexprSendCallbacks = void (*)(int context, void (*function)(Value *word), int mask);

// The creator's notification table: told once at creation, told when an
// expression starts using a name that is undefined and when it stops, with
// the word of that name (the change function handed over at creation marks
// the expressions that use a word stale).
struct AexprNotifyOps {
    void (*register_setup)(void *userData, AexprChangeCallback change, AexprSendCallbacks send);
    int (*register_name)(const char *name, int count, AvalModEntry *indices, void *userData, Value *word);
    int (*unregister_name)(const char *name, int count, AvalModEntry *indices, void *userData, Value *word);
};

extern TYPE_DEFINITION *AexprExpressionType;

int aexpr_create_context(const char *name, const char *parent, void *userData, AexprResolver resolver,
                         const AexprNotifyOps *notify);
void aexpr_delete_context(int index);
// The word that holds the expression read from `text` (a new reference; also
// when it is left undefined after an error), or null.
Value *aexpr_read(int index, const char *voc, const char *text, void *goal);
Value *aexpr_modify(int index, const char *voc, Value *word, const char *text);
int aexpr_delete(int index, const char *voc, Value *word);
// The word's current value (a new reference), computed when it is stale.
Value *aexpr_evaluate(int index, const char *voc, Value *word);
Value *aexpr_reset_result(Value *word, const char *voc);
void aexpr_reset_modified_flag(int index);
// List of the words an expression uses, directly or through other expression
// words, that neither a definition nor the resolver supplies; null when none.
Value *aexpr_terms_exist(int index, const char *voc, Value *word);
// Memo of expression names already checked: whether everything they use exists.
struct AexprResolvedName {
    AexprResolvedName *next;
    char *name;
    int allExist;
};
// As aexpr_terms_exist, consulting and extending the memo: an expression word
// found there with missing terms contributes the integer 10 instead of its
// terms, one found complete contributes nothing; the word itself found there
// answers null (complete) or the integer 10.
Value *aexpr_terms_exist_with_list(int index, const char *voc, Value *word, AexprResolvedName **memo);
AexprResolvedName *aexpr_free_resolved_list(AexprResolvedName *list);
int aexpr_syntax_check(const char *text, int *column, std::string &message);
// The name defined by "name = expression"; false for a comparison or no '='.
bool aexpr_getname_from_string(const char *text, std::string &name);
int aexpr_isvalid_name(const char *text);
Value *aexpr_add_expr(int index, const char *name, Value *value);
void change_callback(int index, Value *word);
void send_callbacks_callback(int index, void (*function)(Value *word), int mask);

// The dataset value type, made with the expression type.
void aexpr_create_dataset_type();
// For the dataset value type while an expression is evaluated: the word of a
// (dotted) name in the vocabulary of the context in use (a new reference, or
// null), and the context's resolver asked for a name with its accesses and
// the goal information of the expression being evaluated.
Value *aexpr_context_word(const char *name);
// The index of the context whose expression is being evaluated (else the
// current one), or -1.
int aexpr_context_in_use();
int aexpr_resolve(const char *name, int count, AvalModEntry *entries, const char *fullName, Value **out);
// The word that holds an expression value (borrowed), or null.
Value *aexpr_owner_word(Value *expression);
// The vocabulary of a context (a new reference), or null.
Value *aexpr_context_vocabulary(int index);

struct ZVvar;
struct ZVdataNode;
struct ZVdataManager;
// What a dataset value stands for in its variable: kind 100 an independent
// (index: its position in the independent list, 0 the outermost) or 200 a
// dependent (index: the slot of its first element in the per-point block);
// the leaf shape, 0 to 2 leaf indices with the extent minus one of each
// (rows - 1, columns - 1) and a step per index; the elements it covers.
struct _DataKey {
    int kind;
    int index;
    int leaf_index_count;
    int *last_index;
    int *step;
    int element_count;
};
// The data of a dataset value (the "KSLzvvar" type): a counted reference to
// the variable (null marks an invalid value), the interpreter's iteration
// cursors (null in every record the dataset layer makes), the owned key (null
// for the whole variable) and the sweep node the value stands at (null: the top).
struct _KSLzvvar {
    ZVvar *var;
    void *cursors;
    _DataKey *key;
    ZVdataNode *active_node;
};
// The in-memory data manager in which expressions build their dataset values
// (made on first use; aexpr_reset_dm replaces it).
ZVdataManager *aexpr_dm();
// Makes `manager` the one expressions build their values in until the
// previous one, which it returns, is put back by a second call (the caller
// keeps both references; null gives a fresh in-memory manager at next use).
ZVdataManager *aexpr_use_dm(ZVdataManager *manager);
// The dataset expression layer's index forms, installed by it: the read of
// x[i](r, c), the indexed assignment x[i] = y and the brace (leaf_form 1)
// and bracket (0) concatenations. Until installed they are not available.
struct AexprDatasetForms {
    VALUE_HEADER *(*access)(ZVdataManager *, _KSLzvvar *, int n_sweep, VALUE_HEADER **sweep, int n_leaf,
                            VALUE_HEADER **leaf);
    VALUE_HEADER *(*assign)(ZVdataManager *, _KSLzvvar *, int n_sweep, VALUE_HEADER **sweep, int n_leaf,
                            VALUE_HEADER **leaf, VALUE_HEADER *rhs);
    VALUE_HEADER *(*concat)(ZVdataManager *, int n, VALUE_HEADER **items, int order, int leaf_form);
};
void aexpr_install_dataset_forms(const AexprDatasetForms &forms);
// The operators of dataset values, (code, manager, left, right, check,
// left_dropped): arithmetic and comparison with logic, and the inline if
// (condition, true value, false value), installed with the forms. With
// left_dropped the caller holds the left value's one count and frees it
// right after the call, so the operator may build its result in the left
// value's own cells.
using AexprDatasetOperator = VALUE_HEADER *(*)(int, ZVdataManager *, VALUE_HEADER *, VALUE_HEADER *, int, int);
using AexprDatasetIf = VALUE_HEADER *(*)(VALUE_HEADER *, VALUE_HEADER *, VALUE_HEADER *);
using AexprDatasetTranspose = VALUE_HEADER *(*)(VALUE_HEADER *);
void aexpr_install_dataset_operators(AexprDatasetOperator math, AexprDatasetOperator comparison,
                                     AexprDatasetIf if_then_else, AexprDatasetTranspose transpose);
// Operator `code` (comparison, logic or arithmetic) on two values one of
// which is a dataset value, through the installed operators; left_dropped as
// for them. Null after a report.
VALUE_HEADER *aexpr_dataset_operator(int code, VALUE_HEADER *left, VALUE_HEADER *right, int left_dropped);
// Two element-wise arithmetic operators where the first's result is only
// the second's left operand, (left first middle) second right, as a * b + c:
// (first, second, manager, left, middle, right). The dataset layer's entry
// answers the second operator's result computed in one walk of the
// operands, without making the first's; null with no error set where it
// does not take the operands (the two operators then run in order, as
// written), null with an error set after an interrupt.
using AexprDatasetChain = VALUE_HEADER *(*)(int, int, ZVdataManager *, VALUE_HEADER *, VALUE_HEADER *, VALUE_HEADER *);
void aexpr_install_dataset_chain(AexprDatasetChain chain);
// The installed chain entry called in the expressions' data manager; null
// with no error set when none is installed.
bool aexpr_dataset_chain_installed();
VALUE_HEADER *aexpr_dataset_chain(int first, int second, VALUE_HEADER *left, VALUE_HEADER *middle,
                                  VALUE_HEADER *right);
// The transpose operator (') on a dataset value: a new value, or null after
// a report (the layer's own, or that the operator is not available).
VALUE_HEADER *aexpr_transpose_dataset(VALUE_HEADER *value);
// A dependent's base name (before '[' or '('), its index count (0 without
// brackets, -1 for an empty or non-decimal index) and its indices, last first.
std::string get_var_name_from_dependent_name(const std::string &name);
int get_dimension_from_dependent_name(const std::string &name);
int get_indexes_from_dependent_name(const std::string &name, std::vector<int> &indexes);
