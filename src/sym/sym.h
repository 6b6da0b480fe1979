// The symbolic expression engine: every netlist value lives here as a tree
// over typed values, inside named directories, with the references between
// entries tracked so that a changed variable re-evaluates only what uses it.
// Failures are reported through gsym_status (texts from sym_message()).
#pragma once
#include <cstddef>
#include <cstdio>

struct dq;
struct sym_entry;
struct sym_directory;
struct sym_tree;
struct BuiltInDesc;

// ---- Values ----------------------------------------------------------------

enum SymValueType : short {
    SYM_UNDEFINED = 0,
    SYM_INTEGER = 1,
    SYM_REAL = 2,
    SYM_COMPLEX = 3,
    SYM_POINTER = 4,
    SYM_CHARACTER = 5,
    SYM_DEFAULT_ARGUMENT = 6,
};

// A typed value. With ndims >= 1 the record owns `dims` and the element block
// behind value.array (row-major, last index fastest). Strings are character
// arrays of one dimension: length plus the terminator.
struct ip_pvalue {
    short type;
    short ndims;
    int *dims;
    union {
        int i;
        double r;
        double c[2];
        void *p;
        char ch;
        void *array;
    } value;
};

// A pointer value whose target starts with this int is a rational function.
constexpr int SYM_RAT_MARKER = -39497;
// A pointer value whose target starts with this int is a dataset-variable access.
constexpr int SYM_ZVVAR_MARKER = 102;

// ---- Trees -----------------------------------------------------------------

enum SymNodeKind {
    SYM_CONSTANT = 0,
    SYM_VARIABLE = 1,
    SYM_ARRAY_MEMBER = 2,
    SYM_FUNCTION_CALL = 3,
    SYM_FUNCTION_ARGUMENT = 4,
    SYM_ARGUMENT_VALUE = 5,
    SYM_ARGUMENT_DERIVATIVE = 6,
    SYM_CONTEXT = 7,
    SYM_INDEX_LIST = 8,
    SYM_NEGATE = 100,
    SYM_ADD = 101,
    SYM_SUBTRACT = 102,
    SYM_MULTIPLY = 103,
    SYM_DIVIDE = 104,
    SYM_POWER = 200,
    SYM_AND = 300,
    SYM_OR = 301,
    SYM_NOT = 302,
    SYM_EQUALS = 303,
    SYM_NOTEQUALS = 304,
    SYM_GREATER = 305,
    SYM_LESS = 306,
    SYM_GREATER_EQUAL = 307,
    SYM_LESS_EQUAL = 308,
    SYM_IF = 309,
    SYM_THEN_ELSE = 310,
};

struct sym_tree {
    int kind;
    union {
        sym_tree *sub;      // operand, array, argument, index, context name
        ip_pvalue *value;   // constants, argument value and derivative positions
        sym_entry *entry;   // variable references and calls (never owned)
        void *any;
    } left;
    sym_tree *right;
};

// ---- Entries and directories ----------------------------------------------

enum SymEntryKind : unsigned short {
    SYM_KIND_VARIABLE = 1,
    SYM_KIND_FUNCTION = 2,
    SYM_KIND_DIRECTORY = 4,
    SYM_KIND_EXPRESSION = 8,
};

enum SymEntryFlag : unsigned short {
    SYM_DIRTY = 0x1,
    SYM_DEFINED = 0x2,
    SYM_VALUE_SET = 0x4,
    SYM_HIDDEN = 0x8,
    SYM_ACTIVE = 0x10,
    SYM_BY_VALUE = 0x40,   // variable: set by value; function: native body
    SYM_NATIVE = 0x40,
    SYM_INLINE = 0x80,
    SYM_PLAIN = 0x100,
    SYM_NATIVE_ZERO_ARGS = 0x200,
    SYM_ALWAYS_DIRTY = 0x400,
    SYM_ARGUMENT_ATTRIBUTE = 0x800,
    SYM_DATA_ACCESS = 0x1000,
};

// A native function body: clears the result, reports failure in gsym_status.
typedef void (*sym_native_function)(ip_pvalue *result, ip_pvalue *arguments, int count);

struct sym_reference {
    sym_entry *entry;
    sym_reference *next;
    sym_reference *previous;  // kept only in an entry's referrer list, for unlinking in place
};

struct sym_derivative_record {
    sym_entry *derivative;
    sym_entry **variables;   // null-terminated copy, or null: valid for every list
    sym_derivative_record *next;
};

// Directories and entries share the first four fields, so a lookup that may
// find either returns a sym_entry pointer whose kind tells which it is.
struct sym_directory {
    char *name;
    unsigned short kind;
    sym_directory *parent;
    sym_directory *next;
    sym_entry *entries;
    sym_directory *subdirectories;
    void *info;
    void *name_index;  // hash of the names above, made once the lists grow long
    void *upward_memo; // names looked up from here towards the root, with what they found
};

struct sym_entry {
    char *name;
    unsigned short kind;
    sym_directory *parent;
    sym_entry *next;
    unsigned short flags;
    ip_pvalue value;
    sym_reference *referrers;
    // expressions and functions
    sym_tree *tree;              // expression tree, or a function's tree body
    sym_derivative_record *derivatives;
    sym_entry *derivative_of;
    // functions
    short argument_count;
    short optional_count;
    BuiltInDesc *descriptor;
    sym_native_function native_body;
    void *referrer_index;  // owner -> node of `referrers`, made once that list grows long
};

// ---- Engine state and status ----------------------------------------------

struct sym_directory_stack {
    sym_directory *directory;
    sym_directory_stack *next;
};

struct Sym_Data {
    sym_directory_stack *directory_stack;
    // Popped stack nodes kept for the next pushes: flattening pushes and pops
    // a directory per instance and node.
    sym_directory_stack *spare_stack_nodes;
    dq *call_stack;
    sym_entry *entry_under_evaluation;
    sym_tree *node_under_evaluation;
    sym_directory *root;
    sym_directory *current;
    int argument_attribute;
    int always_dirty;
    ip_pvalue *argument_values;
    int evaluation_depth; // trees being evaluated, one inside the other
};

typedef int SymErrorTypeE;
extern Sym_Data *gSym;
extern SymErrorTypeE gsym_status;
extern int sym_warning;
extern char sym_err_buf[1024];

enum SymStatus {
    SYM_OK = 0,
    SYM_SYNTAX_ERROR = 1,
    SYM_DIVIDE_BY_ZERO = 3,
    SYM_OUT_OF_MEMORY = 4,
    SYM_STRING_TOO_SMALL = 5,
    SYM_LOG_OF_ZERO = 6,
    SYM_NAME_TOO_LONG = 7,
    SYM_NAME_CONFLICT = 8,
    SYM_WRONG_ARGUMENT_COUNT = 9,
    SYM_FUNCTION_REDEFINED = 10,
    SYM_VARIABLE_UNDEFINED = 11,
    SYM_TOO_MANY_ARGUMENTS = 13,
    SYM_ZERO_TO_NONPOSITIVE_POWER = 14,
    SYM_MISMATCHED_ARGUMENT = 15,
    SYM_FUNCTION_NOT_DEFINED = 16,
    SYM_ILLEGAL_ARGUMENT_TYPE = 17,
    SYM_HIGHER_DERIVATIVE = 19,
    SYM_UNDEFINED_DERIVATIVE = 21,
    SYM_ILLEGAL_DERIVATIVE = 22,
    SYM_REDEFINING_DERIVATIVE = 23,
    SYM_INVALID_ARGUMENT_NAME = 24,
    SYM_INVALID_FUNCTION_NAME = 25,
    SYM_VALUE_NOT_SET = 27,
    SYM_INVALID_VARIABLE_NAME = 29,
    SYM_VARIABLE_REDEFINED = 31,
    SYM_BAD_PATHNAME = 35,
    SYM_DIRECTORY_STACK_EMPTY = 36,
    SYM_EXPRESSION_REDEFINED = 37,
    SYM_STILL_REFERENCED = 38,
    SYM_EXPRESSION_UNDEFINED = 39,
    SYM_NOT_EXPRESSION = 40,
    SYM_NOT_VARIABLE = 42,
    SYM_NOT_FUNCTION = 43,
    SYM_CIRCULAR = 44,
    SYM_ILLEGAL_DERIVATIVE_LIST = 45,
    SYM_DIRECTORY_NOT_EMPTY = 46,
    SYM_POINTER_IN_ARITHMETIC = 48,
    SYM_FUNCTION_NO_ARRAYS = 49,
    SYM_ARRAY_IN_ARITHMETIC = 50,
    SYM_CHARACTER_IN_ARITHMETIC = 51,
    SYM_ARRAY_CONSTANT_IN_DECODE = 52,
    SYM_UNCLOSED_STRING = 53,
    SYM_REPORTED = 54,
    SYM_CONTEXT_NOT_STRING = 55,
    SYM_NOT_CONTEXT = 56,
    SYM_INDEX_COUNT = 58,
    SYM_INDEX_NOT_INTEGER = 59,
    SYM_INDEX_TOO_LARGE = 60,
    SYM_INDEX_NOT_POSITIVE = 61,
    SYM_INDEX_DEPENDS = 62,
    SYM_VARIABLE_ARGUMENT_COUNT = 63,
    SYM_ARRAY_IN_BOOLEAN = 64,
    SYM_COMPLEX_RELATION = 65,
    SYM_IF_SYNTAX = 66,
    SYM_BOOLEAN_SYNTAX = 67,
    SYM_OPTIONAL_IN_SYM_FUNCTION = 68,
    SYM_DEFAULT_FOR_REQUIRED = 69,
    SYM_NESTED_TOO_DEEPLY = 70,
    SYM_INTERNAL = -1,
};

// Trees and the evaluation of entries through other entries are walked
// recursively: text nested deeper than this (parentheses, operands) is
// refused, and an evaluation that goes deeper through trees and the entries
// they read stops, both with SYM_NESTED_TOO_DEEPLY. The limits stay far
// below what an 8 MB stack holds and far above what a written netlist needs.
constexpr int SYM_MAX_NESTING = 1000;
constexpr int SYM_MAX_EVALUATION_DEPTH = 4000;

const char *sym_message();
void sym_report_error(const char *text);
void sym_report_warning(const char *text);
int sym_record_warning(int code);
int sym_warning_status();
const char *sym_warning_message();
[[noreturn]] void _SYM_internal_error(const char *module, int line);

// ---- Hooks that later subsystems install ----------------------------------

// Dataset-variable accesses behind pointer values (result output installs them).
struct sym_zvvar_hooks {
    void *(*copy_access)(void *access);   // one more holder; null on failure
    void (*free_access)(void *access);
};
void sym_set_zvvar_hooks(const sym_zvvar_hooks *hooks);
// The product sourceLevel * dcSourceLevel that scales phase during source
// stepping; the circuit hierarchy installs a reader, otherwise it is 1.
void sym_set_source_level_hook(double (*source_level)(), double (*dc_source_level)());
double get_sourceLevel();
double get_dcSourceLevel();

// ---- Values and trees ------------------------------------------------------

ip_pvalue *sym_alloc_constant();
void sym_initialize_constant(ip_pvalue *value);
void sym_clear_constant(ip_pvalue *value);
void sym_uninitialize_constant(ip_pvalue *value);
void sym_free_constant(ip_pvalue *value);
int sym_copy_constant(ip_pvalue *destination, const ip_pvalue *source);
int sym_set_dimensions(ip_pvalue *value, int count, const int *sizes);
void sym_clear_result(ip_pvalue *value);
int sym_element_size(int type);
long sym_element_count(const ip_pvalue *value);
bool sym_is_string(const ip_pvalue *value);
bool sym_is_rat(const ip_pvalue *value);

sym_tree *_SYM_alloc_tree(int kind, void *left, sym_tree *right);
void _SYM_free_tree(sym_tree *tree);
sym_tree *_SYM_copy_tree(const sym_tree *tree);
sym_tree *_SYM_alloc_constant(const ip_pvalue *value);
sym_tree *_SYM_alloc_integer(int value);
sym_tree *_SYM_alloc_real(double value);
sym_tree *alloc_complex(double re, double im);
sym_tree *_SYM_alloc_string(const char *text, int size);
sym_tree *_SYM_alloc_argument_value(int code, int position);
sym_tree *_SYM_alloc_default_function_argument();
sym_tree *alloc_array_member(sym_tree *array, sym_tree *indices);
sym_tree *alloc_index_list(sym_tree *index, sym_tree *next);
int _SYM_alloc_function_argument(sym_tree *call, sym_tree *argument);
// Appends an argument at `tail` (the empty right word of a call or of its
// last argument) in constant time; returns the new tail, null on failure.
sym_tree **_SYM_append_function_argument(sym_tree **tail, sym_tree *argument);
sym_tree *sym_alloc_call(sym_entry *function, sym_tree *arguments);
sym_tree *sym_alloc_reference(sym_entry *entry);

typedef int (*sym_context_handler)(int phase, const char *name);
sym_context_handler sym_set_context_handler(sym_context_handler handler);

// ---- Arithmetic ------------------------------------------------------------

int add_constants(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right);
int subtract_constants(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right);
int sym_multiply_constants(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right);
int sym_divide_constants(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right);
int power_constants(ip_pvalue *result, ip_pvalue *base, ip_pvalue *exponent);
int add_strings(ip_pvalue *result, const ip_pvalue *left, const ip_pvalue *right);
int sym_negate_constant(ip_pvalue *value);
int sym_compare_constants(ip_pvalue *left, ip_pvalue *right);
int less_than_constants(ip_pvalue *result, ip_pvalue *a, ip_pvalue *b);
int less_than_or_equals_constants(ip_pvalue *result, ip_pvalue *a, ip_pvalue *b);
int constant_is_true(ip_pvalue *value);
double ipow(double x, int n);

// ---- Directories and entries -----------------------------------------------

sym_directory *sym_root_directory();
sym_directory *sym_current_directory();
sym_directory *sym_make_directory(const char *path);
sym_directory *make_new_directory_entry(sym_directory *start, const char *path);
// Room in the directory's name index for `more` subdirectories beyond those
// it holds, asked for before a known run of them is made (a flattened
// circuit's top level takes one per node and instance): the index is made at
// its size once instead of doubling on the way. Changes no look-up.
void sym_reserve_subdirectories(sym_directory *directory, size_t more);
sym_directory *sym_get_existing_directory(sym_directory *start, const char *path);
sym_directory *sym_change_directory(sym_directory *start, const char *path);
sym_directory *sym_change_to_parent_directory(sym_directory *directory);
sym_directory *sym_push_directory(sym_directory *start, const char *path);
sym_directory *sym_pop_directory();
int sym_remove_directory(sym_directory *directory);

sym_entry *sym_get_existing_entry(sym_directory *start, const char *path);
sym_entry *sym_look_up_for_existing_entry(sym_directory *start, const char *path);
sym_entry *sym_get_existing_variable(sym_directory *start, const char *path);
sym_entry *sym_get_existing_expression(sym_directory *start, const char *path);
sym_entry *sym_get_existing_function(sym_directory *start, const char *path);
sym_entry *sym_get_existing_expression_or_variable(sym_directory *start, const char *path);
const char *sym_get_pathname(sym_directory *relative_to, const sym_entry *entry);

sym_entry *sym_define_variable(sym_directory *start, const char *path);
sym_entry *_SYM_define_expression_entry(sym_directory *start, const char *path);
sym_entry *_SYM_define_function_entry(sym_directory *start, const char *path);
sym_entry *_SYM_get_entry(sym_directory *start, const char *path, int kind_bits, int create);

sym_entry *sym_delete_variable(sym_entry *variable, int force);
sym_entry *sym_delete_expression(sym_entry *expression, int force);
sym_entry *sym_delete_function(sym_entry *function, int force);
sym_entry *_SYM_delete_function(sym_entry *function, int force);
void _SYM_delete_entry(sym_entry *entry);

int sym_valid_variable_name(const char *name);
int sym_valid_array_name(const char *name);
int sym_valid_function_name(const char *name);
int sym_valid_expression_name(const char *name);
int sym_valid_argument_name(const char *name);
int sym_valid_directory_name(const char *name);
int _SYM_is_reserved_name(const char *name);
int _SYM_is_outlawed_name(const char *name);

void sym_print_names(sym_directory *directory, FILE *file, int mode);

// ---- References and dependencies ------------------------------------------

int _SYM_update_references(sym_tree *tree, sym_entry *owner);
void _SYM_remove_references(sym_tree *tree, sym_entry *owner);
sym_reference *sym_free_reference_list(sym_reference *list);
int _SYM_circular_test(sym_entry *entry);
int sym_is_circular(sym_directory *directory);
sym_reference *sym_resolve_references(sym_directory *directory);
sym_reference *sym_resolve_references_in_expression(sym_entry *entry);
// Resolves what `directory` and its subdirectories leave undefined against the
// enclosing directories, going up only while something is still pending. The
// enclosing directories' own undefined entries are left for a full resolve
// from the root (which reports them), so resolving one call of a deep
// hierarchy costs what its own names need, not the depth of the hierarchy.
void sym_resolve_new_references(sym_directory *directory);
void _SYM_set_references_to_dirty(sym_reference *referrers);
void _SYM_set_references_to_always_dirty(sym_reference *referrers);
int _SYM_expression_is_referenced(sym_entry *entry);
sym_reference *sym_get_leaf_variables(sym_entry *expression, sym_reference *list);
int sym_compare_leaf_variable(sym_entry *expression, const char *name);
sym_reference *sym_check_number_of_function_arguments(sym_directory *directory, int recurse);
sym_reference *sym_check_number_of_function_arguments_in_expression(sym_entry *entry);

// A context node or a call found inside an expression, with the calls of
// user functions through whose bodies it is reached (outermost first).
struct sym_eval_path_step {
    sym_tree *call;
    int count;                   // selected argument positions
    int *positions;              // ascending, 0-based; null when count is 0
    sym_eval_path_step *next;
};

struct sym_long_reference {
    sym_tree *node;
    sym_long_reference *next;
    sym_entry *owner;            // the entry whose tree holds the node
    sym_entry *top;              // the expression in whose tree the path begins
    sym_eval_path_step *path;    // owned; null when reached without a user function
};

sym_long_reference *sym_free_long_reference_list(sym_long_reference *list);
sym_long_reference *sym_get_contexts(sym_entry *expression, sym_long_reference *list);
sym_long_reference *sym_get_function_references_in_expression(sym_entry *expression, sym_entry *function,
                                                              sym_long_reference *list);
sym_long_reference *sym_get_function_references_in_context(sym_long_reference *reference, sym_entry *function,
                                                           sym_long_reference *list);
sym_reference *sym_get_context_leaf_variables(sym_long_reference *reference, sym_reference *list);
sym_reference *sym_get_argument_leaf_variables(sym_long_reference *reference, sym_reference *list);
int sym_push_resolution_directory(sym_directory *directory);
void sym_pop_resolution_directory();

// ---- Encoding --------------------------------------------------------------

sym_entry *sym_define_expression(sym_directory *directory, const char *name, const char *text);
sym_entry *sym_define_expression_from_tree(sym_directory *directory, const char *name, sym_tree *tree);
sym_entry *sym_define_expression_from_sym_expr(sym_directory *directory, const char *name, sym_entry *source);
sym_entry *sym_copy(sym_directory *directory, const char *name, sym_entry *source);
sym_tree *_SYM_encode_tree(const char *text, sym_entry *owner);

// ---- Functions -------------------------------------------------------------

// The body of a built-in function or of its derivative: a native routine when
// the attribute word has the native bit (0x40), else the text of an
// expression. Both are held typed, so a routine never travels as a data
// pointer and a table entry of the wrong signature does not compile.
struct SymBody {
    sym_native_function native = nullptr;
    const char *text = nullptr;
    constexpr SymBody() = default;
    constexpr SymBody(std::nullptr_t) {}
    constexpr SymBody(const char *expression) : text(expression) {}
    constexpr SymBody(sym_native_function routine) : native(routine) {}
    constexpr explicit operator bool() const { return native || text; }
};

struct BuiltInDesc {
    const char *name;
    int argument_count;
    const char **argument_names;
    SymBody body;
    int attributes;
    SymBody derivative;
    int derivative_attributes;
    const char *description;
    int optional_count;
    sym_entry *function_entry;
    sym_entry *derivative_entry;
};

extern BuiltInDesc sym_built_in_descs[];
extern const int sym_n_built_in_descs;

int sym_initialize();
void sym_uninitialize();
int sym_define_built_in(BuiltInDesc *descriptor);
sym_entry *sym_define_C_function(sym_directory *directory, const char *name, int count,
                                 int optional, sym_native_function body);
sym_entry *sym_define_sym_function(sym_directory *directory, const char *name, int count,
                                   const char **names, const char *text);
// A function whose body is a tree already built (the netlist front end's form);
// argument-value nodes in it stand for the arguments. The tree is taken over.
sym_entry *sym_define_tree_function(sym_directory *directory, const char *name, int count,
                                    const char **names, sym_tree *body);
sym_entry *sym_define_C_derivative(sym_entry *function, sym_native_function derivative);
sym_entry *sym_define_sym_derivative(sym_entry *function, const char **names, const char *text,
                                     sym_entry **variables);
int _SYM_check_argument_list(const char *name);
int sym_get_number_of_arguments(const sym_tree *call);

// ---- Evaluation ------------------------------------------------------------

int sym_evaluate(ip_pvalue *result, sym_entry *entry);
int sym_evaluate_function(ip_pvalue *result, sym_entry *function, int count, ip_pvalue *values);
int do_evaluate_tree(ip_pvalue *result, sym_tree *node);
int _SYM_evaluate_binary_arithmetic(ip_pvalue *result, sym_tree *left, sym_tree *right, int code);
int _SYM_evaluate_array_member(ip_pvalue *result, sym_tree *array, sym_tree *indices);
int _SYM_evaluate_function_in_expression(ip_pvalue *result, sym_entry *function, sym_tree *arguments);
int _SYM_evaluate_negate(ip_pvalue *result, sym_tree *operand);

int sym_evaluate_context(ip_pvalue *result, sym_long_reference *reference);
int sym_evaluate_arguments_with_eval_path(ip_pvalue *values, sym_long_reference *reference);
int sym_free_arguments(ip_pvalue *values, sym_long_reference *reference);

int sym_set_integer_variable_by_value(sym_entry *entry, int value);
int sym_set_real_variable_by_value(sym_entry *entry, double value);
int sym_set_complex_variable_by_value(sym_entry *entry, double re, double im);
int sym_set_pointer_variable_by_value(sym_entry *entry, void *value);
int sym_set_character_variable_by_value(sym_entry *entry, char value);
int sym_set_real_variable_by_value_only(sym_entry *entry, double value);
int sym_set_real_variable_by_always_dirty_value(sym_entry *entry, double value);
// A variable that changes at nearly every evaluation of what reads it (a
// counter that forces re-evaluation): no expression reading it keeps a
// cached value, and storing a new value walks no referrers.
void sym_make_variable_volatile(sym_entry *entry);
// sym_set_integer_variable_by_value for a volatile variable holding an
// integer: the same record and flags, stored without the general checks.
inline int sym_set_volatile_integer(sym_entry *entry, int value)
{
    const unsigned short needed = SYM_DEFINED | SYM_VALUE_SET | SYM_BY_VALUE | SYM_ALWAYS_DIRTY;
    if (!entry || entry->kind != SYM_KIND_VARIABLE || (entry->flags & needed) != needed ||
        entry->value.ndims > 0 || entry->value.type != SYM_INTEGER)
        return sym_set_integer_variable_by_value(entry, value);
    // What set_scalar leaves: the flags are already set, no reader keeps a
    // cache, and the old integer owns nothing. The record is written field
    // by field (the bytes of a cleared record holding the integer), not
    // through a copy that would read back the narrow stores just made.
    gsym_status = 0;
    ip_pvalue &stored = entry->value;
    stored.type = SYM_INTEGER;
    stored.ndims = 0;
    stored.dims = nullptr;
    stored.value.c[0] = 0.0;
    stored.value.c[1] = 0.0;
    stored.value.i = value;
    return 0;
}
int sym_set_integer_array_by_reference(sym_entry *entry, int count, const int *sizes, int *block);
int sym_set_real_array_by_reference(sym_entry *entry, int count, const int *sizes, double *block);
int sym_set_complex_array_by_reference(sym_entry *entry, int count, const int *sizes, double *block);
int sym_set_pointer_array_by_reference(sym_entry *entry, int count, const int *sizes, void **block);
int sym_set_character_array_by_reference(sym_entry *entry, int count, const int *sizes, char *block);

// ---- Decoding, simplification, derivatives ---------------------------------

int sym_decode_expression(char *buffer, int size, sym_entry *entry);
int _SYM_decode_tree(char *out, int *budget, const sym_tree *node);
void print_expression(sym_entry *entry, FILE *stream);

int sym_simplify(sym_entry *expression);
sym_tree *_SYM_simplify_tree(sym_tree *tree, sym_entry *owner);
int compare_trees(const sym_tree *a, const sym_tree *b);

sym_entry *sym_derivative(sym_entry *expression, sym_entry **variables);
sym_entry *sym_make_derivative_entry(sym_entry *function, sym_entry **variables);
sym_tree *do_differentiation(const sym_tree *tree, sym_entry **variables);
int _SYM_add_derivative(sym_derivative_record **slot, sym_entry *derivative, sym_entry **variables);
void _SYM_delete_derivative_list(sym_derivative_record **slot, sym_entry *derivative);

// ---- Rational functions of frequency ---------------------------------------

struct RatPoly {
    int allocated;
    int used;
    double (*coefficients)[2];   // highest power first
};

struct Rat {
    int marker;                  // SYM_RAT_MARKER
    double delay;                // seconds
    RatPoly numerator;
    RatPoly denominator;
    Rat *next;
};

int InitPoly(RatPoly *poly, const double c[2]);
int CopyPoly(RatPoly *to, const RatPoly *from);
int IsPolyReal(const RatPoly *poly);
int IsPolyOne(const RatPoly *poly);
void StripPoly(RatPoly *poly);
void CleanPoly(RatPoly *poly);
void AddPoly(RatPoly *a, RatPoly *b);
int MpyPoly(RatPoly *a, const RatPoly *b);
int NextMaxSize(int needed, int size);
int CpxToRat(Rat **result, const double c[2]);
int VarToRat(Rat **result);
int CopyRat(Rat **result, const Rat *from);
void FreeRat(Rat *rat);
void FreeAllRats();
void NegateRat(Rat *rat);
void ScaleRat(Rat *rat, const double c[2]);
void InvertRat(Rat *rat);
int MpyRat(Rat *a, const Rat *b);
int AddRat(Rat *a, Rat *b);
int PowerRat(Rat *rat, int n);
int ExpRat(Rat *rat);
void DivRat(Rat *rat, double quotient[2]);
void NormRat(Rat *rat, double *scale);
int CheckRealRat_S(Rat *rat);
void PrintRat(const Rat *rat);
// The value N(f)/D(f)·exp(-j2πfτ) at frequency f (Hz).
void EvalRat(const Rat *rat, double frequency, double out[2]);
