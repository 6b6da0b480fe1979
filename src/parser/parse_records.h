// The records the netlist parser builds (cells, calls, parameter assignments,
// expression and function definitions, value ranges, parse-time expression
// trees), the routines that build them, the parser's reporter, the name tables
// and the parser's set-up. The circuit hierarchy and the flattener read these
// records after the parse.
#pragma once
#include <cstdarg>

struct dq;
struct st_table;
struct mm_descriptor;
struct sm_descriptor;
struct ip_cell;
struct sym_entry;
struct sym_directory;

// ---- Parse-time expression trees ------------------------------------------------

enum ExprKind {
    EXPR_REAL = 1000,
    EXPR_INTEGER = 1001,
    EXPR_FUNCTION = 1002,
    EXPR_VARIABLE = 1003,
    EXPR_MINUS = 1004,
    EXPR_STRING = 1005,
    EXPR_COLON = 1006,
    EXPR_INDEX = 1007,
    EXPR_IF = 1008,
    EXPR_ELSE = 1009,
    EXPR_LESS = 1010,
    EXPR_LESS_EQUAL = 1011,
    EXPR_GREATER = 1012,
    EXPR_GREATER_EQUAL = 1013,
    EXPR_EQUAL = 1014,
    EXPR_NOT_EQUAL = 1015,
    EXPR_NOT = 1016,
    EXPR_AND = 1017,
    EXPR_OR = 1018,
    EXPR_DEFAULT_ARG = 1019,
    EXPR_ALIAS_ARG = 1020,
};

// One node: an operator character ('+', '-', '*', '/', '^') or an ExprKind.
// Calls and index nodes keep their arguments in a queue of nodes in `second`.
struct expr_node {
    int kind;
    union {
        double real;
        int integer;
        const char *name;
        expr_node *left;
    } value;
    void *second; // right operand (expr_node *) or argument queue (dq *)
    int depth;    // levels of nesting below and including this node
};

// The four arithmetic operators, whose chains (a + b - c ..., a * b / c ...)
// lean left, as long as their text.
inline bool expr_is_arithmetic(int kind) { return kind == '+' || kind == '-' || kind == '*' || kind == '/'; }
// Whether `left`, the left operand of a `kind` node, continues its chain of
// one precedence: a flat sum or product, which is not nesting.
inline bool expr_continues_chain(int kind, const expr_node *left)
{
    if (!left)
        return false;
    bool sum = kind == '+' || kind == '-', product = kind == '*' || kind == '/';
    return (sum && (left->kind == '+' || left->kind == '-')) || (product && (left->kind == '*' || left->kind == '/'));
}

int init_expr();
void uninit_expr();
expr_node *alloc_real(double value);
expr_node *alloc_integer(int value);
expr_node *alloc_string_constant(const char *text);
expr_node *alloc_var(const char *name);
expr_node *alloc_function(const char *name, dq *arguments);
expr_node *alloc_array(expr_node *base, dq *indices);
expr_node *alloc_expr(int kind, expr_node *first, expr_node *second);
expr_node *alloc_minus(expr_node *operand);
expr_node *alloc_default_arg();
expr_node *alloc_alias_arg(int n);
expr_node *expr_copy(const expr_node *node);
dq *copy_expr_dq(dq *nodes);
void free_expr(expr_node *node);
char *expr_to_string(expr_node *node); // consumes the tree
void expr_free_string(char *text);
void expr_simplify(expr_node *node);
int init_expr_aliases();

// ---- Value ranges and the parse records -------------------------------------------

enum RangeForm {
    RANGE_NOMINAL = 0,
    RANGE_UNCONSTRAINED = 1,
    RANGE_LOW_HIGH = 2,
    RANGE_LOW_HIGH_STEP = 3,
    RANGE_PLUS_MINUS = 4,
    RANGE_PLUS_MINUS_PERCENT = 5,
    RANGE_TIMES_DIVIDE = 6,
    RANGE_PERCENT_BOUNDS = 7,
};

struct ip_range {
    int form;
    int range_class;  // 1 optimisation, 2 statistics, 3 design of experiment, 0 nominal
    int distribution; // 1 optimisation range, 2 Gaussian, 3 uniform, 4 discrete, 5 named
    unsigned enabled : 1;
    unsigned ppt : 1;
    const char *name; // the component named by distcompname
    expr_node *first;
    expr_node *second;
    expr_node *third;
};

// The parser's value-type codes, above the symbolic engine's own.
enum IpType {
    IP_UNDEFINED = 0,
    IP_INTEGER = 1,
    IP_REAL = 2,
    IP_COMPLEX = 3,
    IP_POINTER = 4,
    IP_CHARACTER = 5,
    IP_FUNCTION_ARGUMENT = 6,
    IP_NODE = 7,
    IP_INSTANCE = 8,
    IP_MODEL = 9,
    IP_PARAMETER = 10,
    IP_NAME = 11,
    IP_CONSTANT_EXPRESSION = 12,
    IP_STRING = 13,
    IP_FUNCTION = 14,
    IP_EXPRESSION = 15,
    IP_SUBCIRCUIT_DEFINITION = 16,
    IP_ERROR = 17,
    IP_ANALYSIS = 18,
    IP_SUBCIRCUIT_INSTANCE = 19,
    IP_OPTIMIZATION_RANGE = 20,
};
const char *ip_type_name(int type);

// The value of a parameter assignment as the parser stores it (dimension count 0):
// the same layout as the symbolic engine's typed value for scalars.
struct ip_param_value {
    int type;
    int dimensions;
    union {
        int integer;
        double real;
        const char *text; // names and strings (interned)
        void *pointer;    // expression tree, or ip_exprdef for type 20
    } value;
};

struct ip_index_pair {
    int kind; // 0 integer, 1 name
    union {
        int integer;
        const char *name;
    } value;
};

constexpr int IP_ALLPARAMS_ID = 2147483647;

struct ip_param {
    int id;
    const char *name;
    ip_param_value *value;
    ip_index_pair **index_list; // first pair (0, n), then n indices; null for none
    void *reserved[3];
};

struct ip_exprdef {
    unsigned loaded : 1;
    unsigned registered : 1;
    int scope; // 0 top level or global, 1 in a definition, 2 local, 3 not yet named
    unsigned randtime : 1;
    unsigned has_nominal_range : 1;
    const char *name;
    sym_entry *entry; // the engine entry the definition became, once loaded
    void *reserved;
    expr_node *definition;
    ip_range *opt_range;
    ip_range *stat_range;
    ip_range *doe_range;
    ip_range *nominal_range;
    const char *file; // where the definition was written, for the reports of its value
    int line;
};

struct ip_funcdef {
    const char *name;
    int scope;
    int argument_count;
    const char **argument_names;
    expr_node *body;
};

struct ip_ksledef {
    char **texts;
    int count;
    const char *file; // where the block was written, for the reports of its lines
    int line;
};

struct ip_call {
    const char *instance_name;
    const char *cell_name;
    ip_cell *cell; // resolved by flattening
    int node_count;
    int requested_kind; // 0 any, 9 model, 16 subcircuit definition
    int *nodes;
    int parameter_count;
    void *result;
    ip_param *parameters;
    const char *file; // where the call was written, for the flattener's reports
    int line;
};

enum IpCellFlags {
    IP_CELL_PRIMITIVE = 0x8,
    IP_CELL_WIDTH_DONE = 0x4,
    IP_CELL_MODEL_STATEMENT = 0x10,
    IP_CELL_DATA_ACCESS = 0x40,
};

// An instance as node numbering sees it, once the names are built.
struct ip_instance_entry {
    const char *name; // null for an instance without a name
    ip_cell *cell;
    int cumulative_width; // nodes of the cell's subtree up to and including this instance
};

struct ip_cell {
    const char *name; // null for the root circuit
    const char *file;
    unsigned short flags;
    int width;
    int internal_node_count;
    int terminal_count; // negative: at least that many
    int parameter_count;
    int call_count;
    int expression_count;
    int function_count;
    int model_count;
    int ksle_count;
    const char **internal_node_names;
    const char **terminal_names;
    ip_param *parameters;
    ip_call **calls; // a model statement keeps its primitive's record here
    ip_instance_entry *instances; // replaces the calls when node names are built
    ip_exprdef *expressions;
    ip_funcdef *functions;
    ip_cell **models;
    ip_ksledef **ksle_definitions;
    void *instantiation;
};

struct ModelKnot;

// The routine that builds a model record of a primitive from its statement's
// parameters; it returns an error text or null.
using ModelInstantiation = char *(*)(const char *path, ModelKnot *anchor, int count, ip_param *params,
                                     ModelKnot **model);

// A device primitive as the parser knows it: enough to check model statements.
// The instantiation layer registers these (ip_ins_prim) with their tables.
struct ip_prim {
    const char *name;                        // interned
    ModelInstantiation model_instantiation;  // null: no models can be defined for it
    int model_parameter_count;
    const ip_param *model_parameters; // sorted by ip_cmpparam
    int instance_parameter_count;
    const ip_param *instance_parameters; // sorted by ip_cmpparam
    // Fills the two tables on the first look-up (ip_look_prim) and clears
    // itself; null for a primitive registered with its tables.
    void (*make_tables)(ip_prim *primitive);
};

// The lists of one statement list or definition body, in this order.
struct ip_cell_lists {
    dq *calls;
    dq *expressions;
    dq *functions;
    dq *models;
    dq *ksle_definitions;
};

// ---- Build actions ------------------------------------------------------------

extern ip_cell *ip_root_def;
extern ip_cell *current_cell_def;
extern ip_cell_lists *root_ckt_def;
extern dq *ip_global_expressions;
extern dq *ip_global_functions;
extern int ip_num_globals;
// Asked for a cell or primitive that the tables do not know yet (the data-flow
// co-simulation components define theirs on demand); null when nobody can.
extern int (*ip_define_dynamic_cell)(const char *name);

const char *is_reserved_name(const char *name);
const char *is_reserved_instance_name(const char *name);
const char *is_reserved_expression_name(const char *name);
int init_reserved_names();
int ip_reserve_expression_name(const char *name, const char *reason);

void ip_enter_ckt_def();
ip_cell *ip_enter_cell_def(const char *name, dq *connectors);
ip_cell *ip_setup_cell_def_params(ip_cell *cell, dq *parameters);
void ip_exit_cell_def(ip_cell *cell, ip_cell_lists *lists);
ip_cell_lists *ip_new_cell_lists();
ip_call *ip_build_cell_call(int kind, const char *instance, const char *cell, dq *nodes, dq *parameters);
// The same from arrays of node names and parameter records (a plain line's).
ip_call *ip_build_cell_call_from(int kind, const char *instance, const char *cell, const char *const *nodes,
                                 int nodeCount, ip_param *const *parameters, int parameterCount);
ip_cell *ip_build_model_def(const char *name, const char *primitive, dq *parameters, int global);
void ip_enter_global_expression(const char *name, ip_exprdef *e);
void ip_enter_local_expression(const char *name, ip_exprdef *e);
void ip_enter_nested_expression(const char *name, ip_exprdef *e);
void ip_enter_unscoped_expression(const char *name, ip_exprdef *e);
ip_funcdef *ip_enter_global_function(const char *name, dq *arguments, expr_node *body);
ip_funcdef *ip_enter_local_function(const char *name, dq *arguments, expr_node *body);
ip_funcdef *ip_enter_nested_function(const char *name, dq *arguments, expr_node *body);
ip_funcdef *ip_enter_unscoped_function(const char *name, dq *arguments, expr_node *body);
void ip_enter_globalnodes(dq *names);
void ip_ground_aliases(dq *names);
void ip_add_globalnode(const char *name);
ip_ksledef *ip_build_ksle_def(const char *text);
ip_exprdef *ip_build_expression(expr_node *tree, dq *ranges);
ip_exprdef *build_file_based(const char *component, expr_node *argument, expr_node *scale);
void push_version(double version);
void pop_version();
double get_version();
void ip_alias_arg_error();
int ip_cmpparam(const void *a, const void *b);
expr_node *convert_array_to_function(const char *name, expr_node *node);
ip_param *ip_new_param(const char *name, ip_index_pair **indices, ip_param_value *value);
ip_param_value *ip_value_from_tree(expr_node *tree);
ip_range *ip_new_range(int form);
void reinit_build_actions();

// ---- Name tables (interned names, scoped variables, cells, primitives) --------------

extern st_table *reserved_expr_names_table;
int ip_init_tables();
void ip_free_tables();
const char *ip_add_name(const char *text);
// The interned copy of the first `length` bytes of `text` (no terminator needed).
const char *ip_add_name_length(const char *text, size_t length);
const char *ip_look_name(const char *text);
void ip_free_name(const char *text);
// Variable bindings, newest first, by name. The name must be one that
// ip_add_name returned from the tables open now: its bindings live in front
// of its interned copy.
void ip_ins_var(const char *name, int type, void *datum, int level);
void ip_del_var(const char *name);
void *ip_look_var(const char *name, int *type, int *level);
void ip_ins_cell(ip_cell *cell, int kind);
void ip_del_cell(ip_cell *cell);
// A cell entered under another (interned) name: a model passed to a
// subcircuit is found under the parameter's name inside the call.
void ip_ins_cell_as(const char *name, ip_cell *cell, int kind);
void ip_del_cell_as(const char *name);
ip_cell *ip_look_cell(const char *name, int kind);
void ip_foreach_cell(void (*fn)(ip_cell *cell));
int ip_ins_prim(ip_prim *primitive);
ip_prim *ip_look_prim(const char *name);
int ip_look_id(const char *name, int count, const ip_param *table, int *id);
int ip_patch_param_ids(ip_cell *definition, int patch);
void ip_build_names();
// Forgets the node names of the last flattened circuit.
void reinit_node_names();
// The primitives a parse declares (ParseInit) go with the parse's names.
void release_primitives();
int ip_name_to_number(const char *name);
void ip_dump_names();
const char *ip_call_id(int position, const char *name);
int ip_tag_models(int x);

// ---- Reporter ---------------------------------------------------------------

extern int ip_warnings;
extern int ip_fatal_errors;
void ip_error(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ip_error_with_line_number(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Reports with the file and line where a call was written (after the parse).
void ip_error_at_call(int kind, const ip_call *call, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Reports with a file and line kept from the parse (none when line is 0).
void ip_error_at_line(int kind, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void do_ip_error_with_args(int kind, int withPrefix, const char *format, va_list args);
void ip_syntax_error(int code);
void ip_syntax_error_msg(const char *text);
void ip_handle_syntax_error(int kind, const char *text, int column);
// How the parser stops the program after an insufficient-memory or fatal report;
// tests and the fuzz target replace it. It must not return.
extern void (*ip_stop_program)(int status);
// The online acknowledgement layer's syntax-error entry; null outside online mode.
extern void (*lo_handle_syntax_error_hook)(int level, const char *text, int column, int withLine);

// ---- Expression language and parser set-up -------------------------------------------

extern int in_boolean_expression;
expr_node *ceh_encode_expr_string(const char *text, int *errorPosition);
int cehgrammarparse();
int pgrammarparse();
int ip_init();
void ip_uninit();
int ip_parse();
void report_errors();
expr_node *return_ceh_struc(const char *text);
char *handle_case(char *text);
// The name of the data row a data-access component's call defines
// ("<call>._DAC", folded like netlist names).
const char *ip_dac_row_name(const char *component);
const char *ip_get_unique_name();
void reinit_unique_names();
void initialize_random_number_generator();
void perform_special_casing_on_first_arguments(expr_node *tree);
void array_special_casing(expr_node *tree);
void syz_special_casing(expr_node *tree);
void process_rand_range(ip_exprdef *statement);
extern mm_descriptor *ip_mem;
extern sm_descriptor *ip_stack;
void *ip_stack_alloc_zeroed(unsigned long size);
struct sym_entry;
// Hands a finished tree to the symbolic engine as an unnamed expression of its
// root directory; null (with the engine's status) when it is refused.
sym_entry *ceh_expr_to_sym(expr_node *tree, const char *text);
// The engine's text for a tree (MMalloc'ed), or null when it has none.
char *ceh_expr_to_sym_text(const expr_node *tree);
// The same, with dotted names that `scope` sees written from the root.
char *ceh_expr_to_sym_text_in_scope(const expr_node *tree, sym_directory *scope);
// Parses a whole netlist held in memory (tests, the fuzz target, tools).
int ip_parse_text(const char *text);

// The neighbours the parser's set-up starts that live in later layers: the
// netlist built-in functions, a site's own user-defined functions and the
// circuit hierarchy. Each starter answers null on success or the failure's
// message; an empty entry is skipped (the user-defined functions then are the
// shipped echo and value).
struct ParserServices {
    const char *(*define_built_ins)();
    const char *(*define_user_defined_functions)();
    void (*initialize_hierarchy)();
    // Checks of a new expression entry by the circuit hierarchy: a message text
    // (released with MMfree) when its references or call arguments are wrong.
    char *(*resolve_references)(struct sym_entry *expression);
    char *(*check_function_arguments)(struct sym_entry *expression);
    // Seeds the stream of the netlist's random variables (as seed48 and
    // srand48 do); empty entries seed the C library's generator.
    void (*seed_random_numbers48)(const unsigned short words[3]);
    void (*seed_random_numbers)(long seed);
    // The device kit's parameter access for a kind without its own Query or
    // ModifyParam entry (0 answered or applied, 5 refused); the sweep values of
    // resolved sweep plans (freed with qcl_free) and their count, null after an
    // error report. The device kit installs them when it registers its kinds;
    // until then queries and changes are refused and no plan has points.
    int (*query_device)(struct InstKnot *instance, int what, int id, int terminal, const int *indices,
                        int index_count, struct ip_pvalue *value);
    int (*modify_device)(struct InstKnot *instance, int id, const int *indices, int index_count,
                         struct ip_pvalue *value);
    double *(*sweep_plan_values)(struct StimInstanceNode *list, int *count);
    // The kinds whose instances name nodes in their parameters (node sets and
    // initial conditions), installed with the entries above.
    const struct DeviceDescriptor *node_naming_kinds[2];
    // The assigned cells of a dataset access record (an AllParams value), in
    // the order of its variable's dependents: want(context, column name) says
    // whether the cell sets a parameter, and take(context, value) receives the
    // value made of each wanted cell of a parameter value type. False when
    // such a value could not be made. The data-access layer installs it;
    // until then a record sets no parameters.
    bool (*dataset_record_cells)(const void *record, bool (*want)(void *context, const char *name),
                                 void (*take)(void *context, struct ip_pvalue *value), void *context);
};
extern ParserServices ip_services;
