// Inside the interpreter: values and their types, vocabularies, the program
// builder, the run-time machine, the scanner and the compiler.
#pragma once
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ksl/ksl.h"

struct TYPE_DEFINITION;

// Every value starts with this header; its data follows at aval_value_data.
// The count is 32-bit so that a value held by more than 32,767 holders never
// wraps; -1 marks a static value that is never counted or released.
struct VALUE_HEADER {
    TYPE_DEFINITION *type;
    int32_t count;
    uint16_t flags;
};
using Value = VALUE_HEADER;

constexpr uint16_t kFlagProtect = 0x0100, kFlagUndefined = 0x0200, kFlagDirty = 0x0400, kFlagTrue = 0x0800,
                   kFlagCallback = 0x1000, kFlagModified = 0x4000, kFlagHasError = 0x8000;

// One access of a modifier: kind 0 (struct), 3 (argument list), and its value.
// A call whose result takes further accesses (f(1)[0]) is one access of kind
// kCallAccess whose value is a modifier holding the call's arguments.
constexpr int kCallAccess = 4;
struct AvalModEntry {
    int kind;
    Value *value;
};

struct TYPE_DEFINITION {
    char *name;
    int size; // -1 variable, 0 none, else fixed data bytes
    Value *(*alloc)(TYPE_DEFINITION *, int, const void *);
    int (*dealloc)(Value *);
    void (*free)(void *data);
    int (*size_of)(Value *);
    Value *(*copy)(Value *source);
    Value *(*cast)(Value *, TYPE_DEFINITION *);
    int (*form)(Value *, int capacity, char *buffer);
    Value *(*set)(const char *text);
    Value *(*get)(Value *, int count, AvalModEntry *entries);
    int (*put)(Value *, Value *newValue);
    Value *(*clone)(Value *);
    int (*user_clone)(void *source, void *destination);
    Value *(*modify)(Value *, int count, AvalModEntry *entries, int code, Value *operand);
    int (*user_modify)(void *source, int count, AvalModEntry *entries, int code, Value *operand, void *destination);
    Value *(*call)(Value *, int count, Value **arguments);
    Value *(*current)(Value *, int count, AvalModEntry *entries);
    int (*query)(Value *, int method, void *answer);
};

// Value cell pools.
struct FixedAllocator {
    int32_t cellSize = 0, cellsPerBlock = 0, inUse = 0;
    void *freeList = nullptr;
};
int aval_init_fixed_mem_allocator(FixedAllocator *allocator, int cellSize, int cellsPerBlock);
void *aval_alloc_fixed_mem(FixedAllocator *allocator);
int aval_free_fixed_mem(FixedAllocator *allocator, void *cell);
int aval_fixed_alloc_count(FixedAllocator *allocator);
int aval_test_allocation();
long aval_cells_in_use();
extern long largeAllocCount;
struct DynaArray {
    void *items = nullptr;
    int32_t itemSize = 0, capacity = 0, length = 0, growth = 1;
};
int atool_ext_dyna_array(DynaArray *array, int length);
void aval_total_alloc(FILE *stream);

// Types and generic values.
extern TYPE_DEFINITION *AvalInteger, *AvalChar, *AvalBoolean, *AvalReal, *AvalComplex, *AvalString, *AvalList,
    *AvalIntSeq, *AvalRealSeq, *AvalArray, *AvalModifier, *AvalFile;
// The dataset value type of expression contexts; null until contexts are initialised.
extern TYPE_DEFINITION *Avalzvvar;
extern Value *AvalTrue, *AvalFalse, *VadidaPC, *AvalHugeReal, *AvalTinyReal, *AvalPI, *AvalEuler, *AvalLn10,
    *AvalEps0, *AvalMu0, *AvalQelectron, *AvalBoltzmann, *AvalPlanck, *AvalC0;
int aval_initialize();
TYPE_DEFINITION *aval_new_type(const char *name, int size);
// A value type described item by item, as subsystems hand their types to the
// interpreter at initialisation: where to store the new type, then its name,
// data size (-1 variable) and operations. Without an allocator of its own a
// type is served by the cell pools; a fixed size above 256 bytes then is refused.
struct AvalTypeTemplate {
    TYPE_DEFINITION **type;
    const char *name;
    int size;
    int (*form)(Value *, int capacity, char *buffer);
    Value *(*set)(const char *text);
    Value *(*copy)(Value *source);
    int (*dealloc)(Value *);
    void (*free)(void *data);
    Value *(*alloc)(TYPE_DEFINITION *, int, const void *);
    int (*size_of)(Value *);
    Value *(*cast)(Value *, TYPE_DEFINITION *);
    Value *(*get)(Value *, int count, AvalModEntry *entries);
    int (*put)(Value *, Value *newValue);
    Value *(*clone)(Value *);
    int (*user_clone)(void *source, void *destination);
    Value *(*modify)(Value *, int count, AvalModEntry *entries, int code, Value *operand);
    int (*user_modify)(void *source, int count, AvalModEntry *entries, int code, Value *operand, void *destination);
    Value *(*call)(Value *, int count, Value **arguments);
    void *reserved1, *reserved2;
    Value *(*current)(Value *, int count, AvalModEntry *entries);
    int (*query)(Value *, int method, void *answer);
};
TYPE_DEFINITION *aval_create_typex(const AvalTypeTemplate &t);
TYPE_DEFINITION *aval_find_type(const char *name);
const char *aval_type_name(TYPE_DEFINITION *type);
inline TYPE_DEFINITION *aval_type(Value *v) { return v ? v->type : nullptr; }
inline void *aval_value_data(Value *v) { return v ? reinterpret_cast<char *>(v) + 16 : nullptr; }
inline uint16_t aval_value_flags(Value *v) { return v ? v->flags : 0; }
Value *aval_allocv_value(TYPE_DEFINITION *type, int size, const void *data);
Value *aval_allocf_value(TYPE_DEFINITION *type, const void *data);
Value *aval_dup_value(Value *v);
int aval_free_value(Value *v);
int aval_sizeof_value(Value *v);
Value *aval_copy_value(Value *v, TYPE_DEFINITION *type);
Value *aval_clone_value(Value *v);
Value *aval_modify_value(Value *v, int count, AvalModEntry *entries, int code, Value *operand);
int aval_format_value(Value *v, int capacity, char *buffer);
int aval_query_method(Value *v, int method, void *answer);
Value *aval_create_raw_ptr(TYPE_DEFINITION *type, void *pointer);
void *aval_raw_ptr(Value *v);

// Scalars.
Value *aval_create_raw_integer(int32_t n);
Value *aval_create_raw_char(int32_t c);
Value *aval_create_raw_real(double x);
Value *aval_create_raw_complex(double re, double im);
inline Value *aval_bool(bool b) { return b ? AvalTrue : AvalFalse; }
int aval_integer_value(Value *v, int32_t *n);
int aval_real_value(Value *v, double *x);
int aval_complex_value(Value *v, double *re, double *im);
int aval_boolean_value(Value *v, int *b);
// The modulus of re + i im, scaled by the larger part so that no square
// overflows or underflows (inline: the element-wise loops run it per cell).
inline double aval_mag(double re, double im)
{
    double m = std::max(std::fabs(re), std::fabs(im));
    if (m == 0)
        return 0;
    return m * std::sqrt((re / m) * (re / m) + (im / m) * (im / m));
}
Value *aval_complex_power(double a, double b, double p, double q);
int aval_compare_value(Value *a, Value *b, int *result);
Value *aval_identify_value(Value *v);

// Strings, lists, sequences.
Value *aval_create_string(const char *text);
const char *aval_string_text(Value *v); // borrowed, null for a non-string
int aval_string_length(Value *v);
Value *aval_cat_strings(Value *a, Value *b);
Value *aval_sub_string(Value *v, int first, int last);
int aval_list_length(Value *list);
Value *aval_create_list(int n);
int aval_get_list_item(Value *list, int i, Value **item);
int aval_put_list_item(Value *list, int i, Value *value);
Value *aval_insert_list_item(Value *list, Value *value);
int aval_append_list_item(Value *list, Value *value);
// What follows the first n cells (a new reference; the cells are shared): n = 0
// gives the list itself, null when the list has n or fewer cells.
Value *aval_tail_list(Value *list, int n);
Value *aval_create_intseq(int32_t start, int32_t stop, int32_t step);
Value *aval_create_realseq(double start, double stop, double step);
int aval_get_intseq_limits(Value *v, int32_t *start, int32_t *stop, int32_t *step);
int aval_get_realseq_limits(Value *v, double *start, double *stop, double *step);

// Arrays: element type, order, limits (low, high per dimension), unboxed elements.
struct AvalArrayData {
    TYPE_DEFINITION *elementType;
    int32_t order;
    int32_t *limits; // 2 × order
    void *elements;
};
void aval_array_initialize();
Value *aval_create_array(TYPE_DEFINITION *elementType, int order, const int32_t *limits);
AvalArrayData *aval_array_data(Value *v);
long aval_array_count(const AvalArrayData *a);
Value *aval_array_element(const AvalArrayData *a, long offset);
int aval_array_store(AvalArrayData *a, long offset, Value *element);
Value *aval_copy_array(Value *array, TYPE_DEFINITION *elementType);
Value *aval_transpose_array(Value *array);
int aval_equal_limits(const AvalArrayData *a, const AvalArrayData *b, int skipOuter);
// A new array of the converted elements (also when the type is the same), or
// null when an element does not convert.
Value *aval_convert_array(Value *array, TYPE_DEFINITION *elementType);
// A copy whose dimension n (from 1) starts at newMin, its upper bound moved by
// as much; null for a non-array, a dimension outside the order or a bound
// that does not fit.
Value *aval_offset_array(Value *array, int n, int32_t newMin);
// A new array with dimension n's bounds replaced; positions found in both keep
// their elements, new ones are zero. newMax < newMin is error 342.
Value *aval_resize_array(Value *array, int n, int32_t newMin, int32_t newMax);
int aval_is_array(Value *v);
TYPE_DEFINITION *aval_array_type(Value *v);
void *aval_get_array_data(Value *v);
int aval_get_array_order(Value *v);
int aval_get_array_dim_min(Value *v, int n);
int aval_get_array_dim_max(Value *v, int n);
// The extents in index order, a malloc'd block the caller frees.
int32_t *aval_array_size(Value *v);
// The address of the element at the positions (one per dimension); error 329
// naming the dimension for a position outside its bounds.
void *aval_get_array_elem(Value *v, const int32_t *positions);
// A new array equal to the given one with one element replaced.
Value *aval_put_array_elem(Value *array, Value *element, int count, const int32_t *positions);
// A malloc'd limits block from (min, max) pairs given in index order.
int32_t *aval_create_limits(int order, ...);
// Iteration over every position: blocks of the first and last positions of
// dimensions 1..order (from the value's bound queries) and the current ones;
// stepping moves the last dimension first and answers 0 once every position
// has wrapped.
int aval_setup_indices(Value *v, int order, int32_t **firsts, int32_t **lasts, int32_t **current);
int aval_increment_indices(int order, const int32_t *firsts, const int32_t *lasts, int32_t *current);
void aval_identify_array(Value *array, void (*append)(void *, Value *), void (*text)(void *, const char *),
                         void *context);

// Modifiers.
Value *aval_create_modifier(int count, int kind);
Value *aval_create_modifier_list(Value *base, int count, AvalModEntry *entries);
// Takes count arguments off the run-time stack into a modifier of one call access.
Value *aval_create_call_access(int count);
int aval_ends_in_call_access(Value *v);
void aval_modifier_initialize();

// Vocabularies and words.
extern TYPE_DEFINITION *AvocWord, *AvocVocabulary, *AvocMember;
int kslvocab_initialize();
int avoc_initialize();
Value *avoc_new_name(const char *text);
Value *avoc_create_member(const char *text);
Value *avoc_alloc_member(Value *name);
const char *avoc_member_name(Value *member);
int avoc_set_member_type(Value *member, int type);
Value *avoc_create_word(const char *name, Value *value);
Value *avoc_get_word(Value *word);
int avoc_put_word(Value *word, Value *value);
const char *avoc_word_name(Value *word); // borrowed
int avoc_get_word_protect(Value *word);
int avoc_get_word_undefined(Value *word);
int avoc_set_word_protect(Value *word, int on);
int avoc_set_word_undefined(Value *word, int on);
Value *avoc_create(const char *name, Value *parent);
Value *avoc_find(const char *name);
const char *avoc_vocabulary_name(Value *voc);
Value *avoc_find_word(Value *voc, const char *name);
Value *avoc_find_word_no_search(Value *voc, const char *name);
Value *avoc_add_word(Value *voc, const char *name);
int avoc_delete_word(Value *voc, const char *name);
int avoc_redefine(int on);
// Every own word of a vocabulary, for the undefined-word check.
int avoc_word_count(Value *voc);
// Called after a word with the callback mark (kFlagCallback) gets a new value,
// with the value it had.
extern void (*avocWordChanged)(Value *word, Value *oldValue);
Value *avoc_word_at(Value *voc, int index);
// Renames an own word in place (its identity kept); refused when the new name
// is already an own word or the old one is not.
int avoc_rename_word(Value *voc, const char *oldName, const char *newName);
int avoc_add_existing_word(Value *voc, Value *word);
// The name of the first vocabulary from voc up that owns this very word.
Value *avoc_get_word_voc(Value *voc, Value *word);
Value *avoc_get_word_name(Value *word);
Value **avoc_get_word_address(Value *word);
int avoc_get_member_type(Value *member, int *type);
Value *avoc_find_name(const char *text); // borrowed
int avoc_delete_name(const char *text);
Value *avoc_find_child(Value *voc);
Value *avoc_find_sibling(Value *voc);
// True when the vocabulary exists; its words are indexed by name already.
int avoc_hash(const char *name);
int avoc_unhash(const char *name);
int avoc_clear(const char *name);
// Removes a vocabulary that has no children.
int avoc_delete(const char *name);
int avoc_get_word_callback_flag(Value *word);
int avoc_get_word_dirty(Value *word);
int avoc_get_word_modified(Value *word);
int avoc_get_word_hasError(Value *word);
int avoc_set_word_callback_flag(Value *word, int on);
int avoc_set_word_dirty(Value *word, int on);
int avoc_set_word_modified(Value *word, int on);
int avoc_set_word_hasError(Value *word, int on);
// Notification nodes of a word: reads (kind 0) and new values (kind 1, with
// the old value) are told to the nodes first to last until one answers 0.
using AvocWordNotify = int (*)(int kind, Value *word, Value *oldValue, void *data);
struct AvocWordCallback {
    AvocWordNotify notify;
    void *data;
    void (*release)(void *data);
    AvocWordCallback *next;
};
int avoc_push_word_callback(Value *word);
int avoc_set_word_callback(Value *word, AvocWordNotify notify, void *data, void (*release)(void *));
int avoc_get_word_callback(Value *word, AvocWordNotify match, AvocWordNotify *notify, void **data,
                           void (**release)(void *));
int avoc_pop_word_callback(Value *word);
int avoc_delete_word_callback(Value *word, AvocWordNotify notify);
Value *avoc_find_parent(Value *voc);

// Program builder.
struct Instruction {
    Instruction *next;
    int32_t kind;
    int16_t line, column;
    int32_t count;
    Value *value;        // literal, decl local
    int32_t index;       // argument, local, xlocal
    Instruction *target; // branch
    int32_t low, high;   // branch table
    Instruction **targets;
};
extern TYPE_DEFINITION *AprgFunction;
struct AprgFunctionData {
    Value *name, *file, *argNames, *localNames;
    int numLocals, startLine, endLine, compiled;
    int extra;
    union {
        Instruction *code;  // compiled functions: the instruction list
        Value *(*native)(); // built-in words: the entry
    } body;
    WordTypeTest returnType;
};
int aprg_initialize();
void aprg_push_instruction_list();
Instruction *aprg_pop_instruction_list();
void aprg_free_instruction_list();
void aprg_free_inst_list(Instruction *first);
int aprg_num_lists();
// Instruction cells handed out by the instruction pool and not yet returned.
int aprg_instructions_in_use();
// Break points by the leaf name of a file and a 0-based line and column, kept
// sorted; an index names one until the table changes.
int aprg_add_break(const char *file, int line, int column);
int aprg_find_break(const char *file, int line, int column);
int aprg_test_break(const char *file, int line, int column);
int aprg_find_break_file(const char *file);
int aprg_delete_break(int index);
int aprg_break_max();
int aprg_get_break(int index, const char **file, int *line, int *column);
void aprg_restart();
int aprg_literal_value(Value *v);
int aprg_arg_ref(int index);
int aprg_local_ref(int index);
int aprg_call_op(int op, int line, int column, int count);
int aprg_add_label(const char *name, int line, int column);
int aprg_find_label(const char *name);
int aprg_set_label(int label);
int aprg_branch_true(int label, int line, int column);
int aprg_branch_table(int low, int high, int defaultLabel, const int16_t *labels, int line, int column);
int aprg_add_arg(const char *name);
int aprg_add_local(const char *name);
int aprg_num_local();
int aprg_num_arg();
// The top list takes the argument and local names of the function that called
// the running built-in, so a text compiled into it sees that function's scope.
void aprg_copy_previous_scope();
int aprg_find_arg(const char *name);
int aprg_find_local(const char *name);
int aprg_clear_locals(int count);
int aprg_begin_funct(int line);
Value *aprg_end_funct(int line, Value *name);
Value *aprg_define_funct(Value *(*entry)(), WordTypeTest returnType, int extra, Value *name);
AprgFunctionData *aprg_function_data(Value *v);
void aprg_set_file(const char *name);
void aprg_reset_file();
Value *aprg_get_file();

// Run-time machine.
int arun_initialize();
void arun_clear_stack();
Value *arun_push_temp(Value *v);
Value *arun_pop_temp();
int arun_drop_temp(int n);
int arun_stack_count();
int arun_call_op(int op, int n);
int arun_exec_inst_list();
// Runs the top list in the frame of the function that called the running
// built-in (for texts compiled with aprg_copy_previous_scope).
int arun_exec_inst_list_in_caller();
int arun_execute_instruction_list(Instruction *first, Value *file);
int arun_num_parm();
TYPE_DEFINITION *arun_peek_parm(int i);
int arun_get_parm(int i, TYPE_DEFINITION **type, Value **value);
int arun_get_typed_parm(int i, TYPE_DEFINITION *type, Value **value);
int arun_get_int_parm(int i, int32_t *out);
int arun_get_real_parm(int i, double *out);
int arun_parm_error(int number, int i, const char *message);
int arun_get_temp_parm(int i, TYPE_DEFINITION **type, Value **value, int current);
Value *arun_stack_local_list(int n);
Value *arun_stack_arg_list(int n);
const char *arun_op_name(int op);
// The instruction class of an operator: 0 value instruction, 1 operation,
// 2 branch; -1 outside the table.
int arun_op_class(int op);
// The operand count (-1: the instruction's own) and result count of an operator.
int arun_op_counts(int op, int *operands, int *results);
// Call frames seen from a built-in: the number of call frames, and for the frame
// `level` calls below the running built-in its argument count (-1 when there is
// no such frame), an argument, and the file, line, column and operator of its call.
// The built-in applied element by element when arguments are arrays; null when
// no argument is an array or the shapes or results do not agree.
Value *arun_funct_autoloop(Value *function);
// The element-wise call of a built-in over dataset values (the function and
// its arguments in order), installed by the dataset expression layer.
using ArunDatasetAutoloop = Value *(*)(Value *function, int count, Value *const *arguments);
void arun_install_dataset_autoloop(ArunDatasetAutoloop loop);
// The words an instruction list uses: without a kind every word that a literal
// pushes, each once, the latest first; kind "var" only the words read as
// variables; kind "func" the words called as functions that hold no value;
// any other kind none. The kind text is turned to lower case in place.
Value *arun_create_wordList(Instruction *first, char *kind);
// Expression trees ("ksltree" values): built from the instructions from `first`
// up to the instruction *end or a "null operation" (whose successor is stored
// in *end); the current value of a tree evaluates it. arun_tree_opcode answers
// the operator of the root (child -1) or of one of its children, -1 for none.
extern TYPE_DEFINITION *ArunTree;
// What an argument (23) or local (24) reference of a tree answers: a stack
// reference into the frame the tree is evaluated for, or null outside it.
Value *arun_tree_reference(int opcode, int index);
Value *arun_create_tree(Instruction *first, Instruction **end);
Value *arun_get_current_tree_value(Value *tree);
int arun_tree_opcode(Value *tree, int child);
// The script's error handler (a function value, or null for none); a value that
// is not a function is refused with 0. The getter answers a new reference.
int arun_set_error_handler(Value *handler);
Value *arun_get_error_handler();
int arun_num_stack();
int arun_num_stack_parm(int level);
int arun_get_stack_parm(int level, int i, Value **value);
int arun_stack_where(int level, const char **file, int *line, int *column, int *op);
// The frame n levels down (0: the running built-in's own), or -1 after error
// 312; its arguments and locals read, written and typed by position.
int arun_calc_local_frame(int n);
int arun_num_frame_parm(int n);
int arun_num_stack_local(int n);
int arun_get_stack_local(int n, int i, TYPE_DEFINITION **type, Value **value);
int arun_get_stack_typed_parm(int n, int i, TYPE_DEFINITION *type, Value **value);
int arun_put_stack_parm(int n, int i, Value *value);
int arun_put_stack_local(int n, int i, Value *value);
TYPE_DEFINITION *arun_peek_stack_parm(int n, int i);
TYPE_DEFINITION *arun_peek_stack_local(int n, int i);
Value *arun_get_stack_arg_value(int n, int i);
Value *arun_get_stack_local_value(int n, int i);
int arun_stack_funct(int n, const char **name);
// The operands of the current operation, by position (error 19 outside them).
int arun_num_operands();
int arun_get_operand(int i, TYPE_DEFINITION **type, Value **value);
int arun_put_operand(int i, Value *value);
TYPE_DEFINITION *arun_peek_operand(int i);
int arun_current_location(const char **file, int *line, int *column);
int arun_current_operator();
int arun_next_operator();
int arun_get_raw_parm(int i, TYPE_DEFINITION **type, Value **value);
int arun_get_complex_parm(int i, double *re, double *im);
int arun_get_zvvar_parm(int i, Value **value);
void aerr_get_location(const char **file, int *line, int *column);
// Installs a callback that places the error location (null removes it);
// answers the previous one.
int (*aerr_location_fn(int (*callback)(const char *file, int line, int column)))(const char *, int, int);
void aerr_set_location(const char *file, int line, int column);
int aerr_add_location();
int aerr_has_location();
extern int ArunHalted;
// Debugging: on/off, and the debugger called while the machine is halted
// (nonzero to go on, 0 to cancel the execution).
extern int ArunDebugEnabled;
extern int (*ArunDebugger)();
// Tracing: while debugging, a warning 21 "trace" names each new source line reached.
extern int ArunTraceEnabled;
// Called with 1 when a run of the machine starts and with 0 when it ends (runs
// nest); the debugger installs its interrupt handler for the outermost run.
extern void (*ArunRunGuard)(int entering);
// Set from a signal handler: the machine halts before its next operation and
// hands over to the debugger (only a flag, so the handler stays async-signal-safe).
extern volatile std::sig_atomic_t ArunInterrupted;
// A queue of array dimensions (items 0..count; count -1 when empty), current
// for "new array" (DimQueue) and "new array2" (DimQueue2), with their levels.
struct ArunDimQueue {
    int32_t *items;
    int32_t capacity, count;
};
extern ArunDimQueue *DimQueue, *DimQueue2;
void arun_push_DimQueue1();
void arun_push_DimQueue2();
// The order of a dataset concatenation: the front of the brace (leaf_form 1)
// or bracket queue, 0 when it is empty; the queue is shifted.
int arun_take_dim_order(int leaf_form);
// The number of operands of the running operator on the temporary stack.
int arun_temp_parm_count();
void arun_pop_DimQueue1();
void arun_pop_DimQueue2();
// Set while an expression of an expression context is evaluated.
extern int ArunExpressionContextActive;
// Set while an expression tree makes an access path: an argument list after
// a function leaves the call to the path, which makes it when it is read.
extern int ArunTreeAccessPath;
extern const char *KSLerrFunction;
constexpr int kArunMaxFrames = 20000;

// Scanner.
union AgramToken {
    struct {
        int16_t line, column;
        char *text;
    } pos;
    int32_t integer;
    double real;
};
extern AgramToken ascan_lval;
int ascan_read_file(const char *name, FILE *file);
int ascan_read_string(const char *text);
int ascan_lex(int start);
void ascan_free_token(AgramToken *token);
int ascan_get_error(int *code, int *lastToken, int *character, int *line, int *column);
void ascan_reset();
int ascan_active();
char *ascan_copy_text(const char *text, size_t length);

// Grammar and compiler.
int agram_read_comd(const char *voc, const char *text);
// Set while agram_read_comd compiles a text in the scope of the calling function.
extern int agramCopyScope;
// Set while a text is compiled for an expression context: || and && chains
// then evaluate every operand (no short circuit) and answer TRUE or FALSE.
extern int agramExpressionContext;
int agram_read_file(const char *voc, const char *path);
int agram_parse();
double agram_trans_unit(const char *name);
extern const char *AdbgVoc;
