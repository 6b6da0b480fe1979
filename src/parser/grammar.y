/* The netlist grammar and the expression grammar in one LALR(1) automaton. The
   first token chooses the goal: a whole netlist, or one expression text (the
   expression-string parser). Both goals share every expression production. */
%code requires {
#include "parser/parse_records.h"
struct dq;
}

%code top {
#include <cstdio>
#include <cstring>
#include <string>

#include "parser/numbers.h"
#include "parser/parse_records.h"
#include "parser/scanner.h"
#include "utils/dq.h"

#define YYINITDEPTH 150
}

%code {
int pgrammarlex();
void pgrammarerror(const char *message);
int ip_online_mode();
const char *(*ip_name_validator)(const char *text, int mode) = nullptr;
expr_node *ceh_parse_result = nullptr;
bool parser_stack_exhausted = false;

namespace {
// Bison shifts the error token again for every token it discards while it
// recovers, which runs an error production's report again; one report per
// error is wanted, so a report waits for the next error the parser detects.
bool error_reported = false;

void report(int code)
{
    if (error_reported)
        return;
    error_reported = true;
    ip_syntax_error(code);
    in_boolean_expression = 0;
}

// The reports of productions that accept what they diagnose.
void diagnose(int code) { ip_syntax_error(code); }

const char *checked_name(const char *text, int mode)
{
    if (ip_name_validator)
        if (const char *message = ip_name_validator(text, mode))
            ip_syntax_error_msg(message);
    return text;
}

const char *empty_name() { return ip_add_name(""); }

dq *single(void *item)
{
    dq *queue = dq_init();
    dq_put(queue, item);
    return queue;
}

expr_node *binary(int kind, expr_node *left, expr_node *right) { return alloc_expr(kind, left, right); }

bool constant_leaf(int kind) { return kind == EXPR_REAL || kind == EXPR_INTEGER || kind == EXPR_STRING; }

int literal_value(int (*convert)(const char *), const char *text)
{
    int value = convert(text);
    if (value == -1)
        ip_error(2, "    The number %s is too large to be represented as an integer.", text);
    return value;
}

ip_index_pair **index_array(dq *entries)
{
    int n = dq_count(entries);
    ip_index_pair **array = static_cast<ip_index_pair **>(ip_stack_alloc_zeroed(sizeof(ip_index_pair *) * (n + 1)));
    ip_index_pair *count = static_cast<ip_index_pair *>(ip_stack_alloc_zeroed(sizeof(ip_index_pair)));
    count->kind = 0;
    count->value.integer = n;
    array[0] = count;
    int i = 1;
    while (void *item = dq_get(entries))
        array[i++] = static_cast<ip_index_pair *>(item);
    dq_free(entries);
    return array;
}

ip_index_pair *index_pair(int kind, int integer, const char *name)
{
    ip_index_pair *pair = static_cast<ip_index_pair *>(ip_stack_alloc_zeroed(sizeof(ip_index_pair)));
    pair->kind = kind;
    if (kind == 0)
        pair->value.integer = integer;
    else
        pair->value.name = name;
    return pair;
}

ip_param *range_param(const char *name, ip_index_pair **indices, ip_exprdef *e)
{
    ip_param_value *value = ip_value_from_tree(nullptr);
    value->type = IP_OPTIMIZATION_RANGE;
    value->value.pointer = e;
    return ip_new_param(name, indices, value);
}

ip_param *file_param(const char *name, ip_index_pair **indices, ip_exprdef *e)
{
    ip_param_value *value = ip_value_from_tree(nullptr);
    value->type = IP_CONSTANT_EXPRESSION;
    value->value.pointer = e ? e->definition : nullptr;
    return ip_new_param(name, indices, value);
}

ip_range *range(int form, expr_node *first, expr_node *second, expr_node *third)
{
    ip_range *r = ip_new_range(form);
    r->first = first;
    r->second = second;
    r->third = third;
    return r;
}

expr_node *scaled(expr_node *tree, double factor)
{
    return tree ? alloc_expr('*', tree, alloc_real(factor)) : tree;
}

double scale_value = 1.0;

ip_exprdef *random_variable(expr_node *distribution, ip_range *nominal)
{
    ip_exprdef *e = ip_build_expression(distribution, nullptr);
    e->scope = 0;
    e->nominal_range = nominal;
    e->has_nominal_range = nominal != nullptr;
    return e;
}

// The steps of the rules a plain call line's tokens go through, which the
// PLAIN_CALL line takes in the same order.
const char *integer_node_name(int value) { return ip_add_name(std::to_string(value).c_str()); }

expr_node *simplified(expr_node *tree)
{
    // A lone number or string (most parameter values) is as simple as it
    // gets, and no special case rewrites one.
    if (!tree || !constant_leaf(tree->kind)) {
        expr_simplify(tree);
        perform_special_casing_on_first_arguments(tree);
        syz_special_casing(tree);
        array_special_casing(tree);
    }
    return tree;
}

void add_argument(dq *arguments, ip_param *param)
{
    if (param) {
        param->id = 0;
        dq_put(arguments, param);
    }
}

ip_call *named_call(int kind, const char *instance, const char *cell, dq *nodes, dq *arguments, ip_param *all)
{
    if (all)
        dq_put(arguments, all);
    return ip_build_cell_call(kind, instance, cell, nodes, arguments);
}

// A PLAIN_CALL line: its instance name is read after the kind's, then each
// node name in turn; the first parameter's name is read next, and each
// value's leaf is made before the next parameter's name is read and the
// parameter is built. The lists are arrays here, as nothing else reads them.
ip_call *plain_call(const char *kind)
{
    const PlainLine &line = *scanner_plain_line();
    auto name = [&line](int i) {
        return scanner_intern_name(line.tokens[i].text, line.tokens[i].length);
    };
    const char *instance = name(2);
    const char *nodes[PLAIN_LINE_TOKENS];
    ip_param *arguments[PLAIN_LINE_TOKENS];
    int nodeCount = 0, argumentCount = 0;
    int i = 3;
    for (; i < line.count && line.tokens[i].token != PAR_ID; ++i) {
        const PlainToken &node = line.tokens[i];
        // An integer node is named by its value's digits: its own text, but
        // for leading zeros.
        bool ownDigits = node.token != INTEGER || node.length == 1 || node.text[0] != '0';
        nodes[nodeCount++] = ownDigits ? name(i) : integer_node_name(node.integer);
    }
    const char *parameter = i < line.count ? name(i) : nullptr;
    while (parameter) {
        const PlainToken &value = line.tokens[i + 2];
        expr_node *leaf = value.token == INTEGER ? alloc_integer(value.integer) : alloc_real(value.real);
        i += 3;
        const char *next = i < line.count ? name(i) : nullptr;
        if (ip_param *param = ip_new_param(parameter, nullptr, ip_value_from_tree(simplified(leaf)))) {
            param->id = 0;
            arguments[argumentCount++] = param;
        }
        parameter = next;
    }
    return ip_build_cell_call_from(0, instance, kind, nodes, nodeCount, arguments, argumentCount);
}

void version_directive(double version)
{
    if (version > 1.0)
        ip_error(1, "    Netlist version %g in `%s' (sub)circuit is greater than allowed maximum %g\n", version,
                 current_cell_def && current_cell_def->name ? current_cell_def->name : "top-level", 1.0);
    else
        push_version(version);
}
} // namespace
}

%define api.prefix {pgrammar}
%initial-action { error_reported = false; }
%expect 13

%union {
    const char *name;
    int integer;
    double real;
    expr_node *expr;
    dq *queue;
    ip_cell *cell;
    ip_call *call;
    ip_param *param;
    ip_exprdef *exprdef;
    ip_funcdef *funcdef;
    ip_range *range;
    ip_ksledef *ksle;
    ip_cell_lists *lists;
    ip_index_pair *pair;
    ip_index_pair **indices;
}

%token <name> DEF_GLOBAL 257
%token <name> DEF_CELL 258
%token <name> DEF_LOCAL 259
%token <name> END_CELL 260
%token <name> DEF_PARAM 261
%token <name> DEF_NESTED 262
%token <name> ID 263
%token <name> STRING 264
%token <name> DEF_MODEL 265
%token <name> MODEL_CALL 266
%token <name> SUBCKT_CALL 267
%token <name> DEVICE_CALL 268
%token <name> DEF_GROUND 269
%token <name> STRING_CONSTANT 270
%token <name> DEF_GLOBALNODE 271
%token <name> DEF_RANDVAR 272
%token <name> DEF_RANDTIME 273
%token <name> DEF_KSLE 274
%token <name> DEF_KSLE_EXPR 275
%token <name> DEF_OPT 276
%token <name> DEF_NOOPT 277
%token <name> DEF_STAT 278
%token <name> DEF_NOSTAT 279
%token <name> DEF_DOE 280
%token <name> DEF_NODOE 281
%token <name> DEF_PPT 282
%token <name> DEF_UNCONST 283
%token <name> DEF_GAUSS 284
%token <name> DEF_UNIFORM 285
%token <name> DEF_DISCRETE 286
%token <name> DEF_DISTCOMPNAME 287
%token <name> DEF_FILE 288
%token <name> ALL_PARAMS_KWD 289
%token <name> NETLIST_VER_KWD 290
%token <real> NUMBER 291
%token <name> FUNC_ID 292
%token <name> PAR_ID 293
%token <name> QUAL_ID 294
%token <name> VEC_ID 295
%token <integer> INTEGER 296
%token <name> HEX_INTEGER 297
%token <name> OCTAL_INTEGER 298
%token <name> BINARY_INTEGER 299
%token <name> TO 300
%token <name> BY 301
%token <name> PLUS_MINUS 302
%token <name> TIMES_DIVIDE 303
%token <name> IF 304
%token <name> THEN 305
%token <name> ELSE 306
%token <name> ELSE_IF 307
%token <name> END_IF 308
%token <name> LESS_THAN 309
%token <name> GREATER_THAN 310
%token <name> LESS_THAN_OR_EQUALS 311
%token <name> GREATER_THAN_OR_EQUALS 312
%token <name> AND 313
%token <name> OR 314
%token <name> NOT 315
%token <name> EQUALS 316
%token <name> NOT_EQUALS 317
%token <name> AND2 318
%token <name> OR2 319
%token <name> NOT_EQUALS2 320
%token <name> NOT_EQUALS3 321
%token <name> EQUALS2 322
%token <integer> ALIAS_ARG_INTEGER 323
%token <integer> ALIAS_ARG_ALL 324
%token <integer> INVALID_ALIAS_ARG 325
%token <name> PLAIN_CALL 326
%token START_NETLIST 400 START_EXPRESSION 401

%type <lists> statement_list cell_def_body
%type <cell> global_decl cell_def_head model_definition
%type <call> cell_statement cell_call
%type <name> cell_def_id net_name cell_call_name arg_id expr_name
%type <queue> net_list param_decl formal_argument_list formal_arguments arg_list formal_list
%type <queue> value_options index_list index_args func_arg_list func_args indices
%type <ksle> ksle_definition
%type <exprdef> expression_definition range_or_expression expression_with_value_options rand_spec file_based_value
%type <funcdef> function_definition
%type <integer> name_space integer_const integer sinteger rand_kwd
%type <param> arg_elem all_dac formal_elem
%type <indices> vector_list
%type <pair> index_entry
%type <range> rand_range_or_expr vrt_range vrt_simple_range value_option opt_option opt_info opt_range
%type <range> stat_option stat_info min_max_range step_range range doe_option
%type <expr> simplified_expression boolean_expression the_boolean_expression boolean_term boolean_factor
%type <expr> boolean_relation expression conditional_expression if_body else_if_body term factor
%type <expr> simple_factor func_arg_expression scale_factor opt_sf alias_argument
%type <real> scale_number

%%

start
    : START_NETLIST netlist
    | START_EXPRESSION goal_expression
    ;

goal_expression
    : simplified_expression { ceh_parse_result = $1; }
    ;

netlist
    : opt_directive begin_circuit opteol body
    ;

begin_circuit
    : %empty { ip_enter_ckt_def(); }
    ;

body
    : global_decl opteol statement_list { ip_exit_cell_def(ip_root_def, $3); }
    ;

global_decl
    : DEF_GLOBALNODE net_list '\n' { ip_enter_globalnodes($2); $$ = ip_enter_cell_def(nullptr, nullptr); }
    | %empty { $$ = ip_enter_cell_def(nullptr, nullptr); }
    | DEF_GLOBALNODE error { report(13); } '\n'
        { ip_enter_globalnodes(nullptr); $$ = ip_enter_cell_def(nullptr, nullptr); }
    ;

statement_list
    : %empty { $$ = ip_new_cell_lists(); }
    | statement_list ksle_definition opteol { $$ = $1; if ($2) dq_put($1->ksle_definitions, $2); }
    | statement_list cell_statement opteol { $$ = $1; if ($2) dq_put($1->calls, $2); }
    | statement_list model_definition opteol { $$ = $1; if ($2) dq_put($1->models, $2); }
    | statement_list expression_definition opteol { $$ = $1; if ($2) dq_put($1->expressions, $2); }
    | statement_list function_definition opteol { $$ = $1; if ($2) dq_put($1->functions, $2); }
    | statement_list global_statement opteol { $$ = $1; }
    | statement_list directive opteol { $$ = $1; }
    ;

cell_statement
    : cell_def { $$ = nullptr; }
    | ground_def { $$ = nullptr; }
    | cell_call { $$ = $1; }
    | error { report(21); } '\n' { $$ = nullptr; }
    ;

ground_def
    : DEF_GROUND net_list '\n' { if (ip_online_mode()) diagnose(27); ip_ground_aliases($2); }
    | DEF_GROUND error { report(12); } '\n'
    ;

cell_def
    : cell_def_head cell_def_body cell_def_end { ip_exit_cell_def($1, $2); }
    | DEF_CELL error { report(24); } cell_def_end
    ;

cell_def_head
    : DEF_CELL cell_def_id '(' net_list ')' '\n' { $<cell>$ = ip_enter_cell_def($2, $4); }
      opt_directive opteol param_decl opteol { $$ = ip_setup_cell_def_params($<cell>7, $10); }
    ;

cell_def_id
    : FUNC_ID { $$ = $1; }
    | ID { $$ = $1; }
    | STRING_CONSTANT { $$ = checked_name($1, 'P'); }
    ;

net_list
    : %empty { $$ = dq_init(); }
    | net_list net_name { $$ = $1; dq_put($1, const_cast<char *>($2)); }
    ;

net_name
    : ID { $$ = $1; }
    | STRING_CONSTANT
        {
            $$ = checked_name($1, 2);
            size_t n = std::strlen($1);
            if (n && $1[n - 1] == '!' && !(ip_name_validator && ip_name_validator($1, 2)))
                ip_add_globalnode($1);
        }
    | integer_const { $$ = integer_node_name($1); }
    | '%' integer { $$ = ip_add_name(("%" + std::to_string($2)).c_str()); }
    | NUMBER { diagnose(23); $$ = empty_name(); }
    | keyword { diagnose(16); $$ = empty_name(); }
    ;

param_decl
    : DEF_PARAM formal_list '\n' { $$ = $2; }
    | %empty { $$ = dq_init(); }
    | DEF_PARAM error { report(26); } '\n' { $$ = dq_init(); }
    ;

cell_def_body
    : %empty { $$ = ip_new_cell_lists(); }
    | cell_def_body ksle_definition opteol { $$ = $1; if ($2) dq_put($1->ksle_definitions, $2); }
    | cell_def_body cell_call opteol { $$ = $1; if ($2) dq_put($1->calls, $2); }
    | cell_def_body model_definition opteol { $$ = $1; if ($2) dq_put($1->models, $2); }
    | cell_def_body expression_definition opteol { $$ = $1; if ($2) dq_put($1->expressions, $2); }
    | cell_def_body function_definition opteol { $$ = $1; if ($2) dq_put($1->functions, $2); }
    | cell_def_body global_statement opteol { $$ = $1; }
    | cell_def_body directive opteol { $$ = $1; }
    | cell_def_body error { report(14); } '\n' opteol { $$ = $1; }
    ;

cell_def_end
    : END_CELL cell_def_id '\n'
    | END_CELL '\n'
    ;

ksle_definition
    : DEF_KSLE_EXPR { $$ = ip_build_ksle_def($1); }
    ;

model_definition
    : DEF_MODEL cell_def_id ID arg_list all_dac '\n'
        {
            if (ip_online_mode()) diagnose(27);
            if ($5) dq_put($4, $5);
            $$ = ip_build_model_def($2, $3, $4, 0);
        }
    | DEF_GLOBAL DEF_MODEL cell_def_id ID arg_list all_dac '\n'
        {
            if (ip_online_mode()) diagnose(27);
            if ($6) dq_put($5, $6);
            $$ = ip_build_model_def($3, $4, $5, 1);
        }
    | DEF_MODEL error { report(20); } '\n' { $$ = nullptr; }
    ;

global_statement
    : DEF_GLOBAL global_expression
    | DEF_GLOBAL global_function
    | DEF_GLOBAL error { report(5); } '\n'
    ;

global_expression
    : PAR_ID '=' range_or_expression '\n' { ip_enter_global_expression($1, $3); in_boolean_expression = 0; }
    | PAR_ID error { report(3); } '\n'
    ;

global_function
    : FUNC_ID formal_argument_list '=' simplified_expression '\n'
        { ip_enter_global_function($1, $2, $4); in_boolean_expression = 0; }
    | FUNC_ID error { report(4); } '\n'
    ;

expression_definition
    : DEF_LOCAL PAR_ID '=' range_or_expression '\n'
        { ip_enter_local_expression($2, $4); $$ = $4; in_boolean_expression = 0; }
    | DEF_NESTED PAR_ID '=' range_or_expression '\n'
        { ip_enter_nested_expression($2, $4); $$ = $4; in_boolean_expression = 0; }
    | PAR_ID '=' range_or_expression '\n'
        { ip_enter_unscoped_expression($1, $3); $$ = $3; in_boolean_expression = 0; }
    ;

function_definition
    : DEF_LOCAL FUNC_ID formal_argument_list '=' simplified_expression '\n'
        { $$ = ip_enter_local_function($2, $3, $5); in_boolean_expression = 0; }
    | DEF_NESTED FUNC_ID formal_argument_list '=' simplified_expression '\n'
        { $$ = ip_enter_nested_function($2, $3, $5); in_boolean_expression = 0; }
    | FUNC_ID formal_argument_list '=' simplified_expression '\n'
        { $$ = ip_enter_unscoped_function($1, $2, $4); in_boolean_expression = 0; }
    | FUNC_ID error { report(2); } '\n' { $$ = nullptr; }
    ;

formal_argument_list
    : '(' ')' { $$ = dq_init(); }
    | '(' formal_arguments ')' { $$ = $2; }
    ;

formal_arguments
    : ID { $$ = single(const_cast<char *>($1)); }
    | formal_arguments ',' ID { $$ = $1; dq_put($1, const_cast<char *>($3)); }
    ;

cell_call
    : name_space cell_def_id ':' cell_call_name net_list arg_list all_dac '\n'
        { $$ = named_call($1, $4, $2, $5, $6, $7); }
    | name_space cell_def_id net_list arg_list all_dac '\n'
        {
            if ($5) dq_put($4, $5);
            char generated[64];
            std::snprintf(generated, sizeof generated, "%s", ip_get_unique_name());
            $$ = named_call($1, ip_add_name(handle_case(generated)), $2, $3, $4, nullptr);
        }
    | PLAIN_CALL '\n' { $$ = plain_call($1); }
    | name_space cell_def_id error { report(14); } '\n' { $$ = nullptr; }
    ;

name_space
    : %empty { $$ = 0; }
    | MODEL_CALL { $$ = 9; }
    | SUBCKT_CALL { $$ = 16; }
    | DEVICE_CALL { $$ = 9; }
    ;

cell_call_name
    : ID { $$ = $1; }
    | STRING_CONSTANT { $$ = checked_name($1, ' '); }
    | keyword { diagnose(15); $$ = empty_name(); }
    ;

opteol
    : %empty
    | opteol '\n'
    ;

keyword
    : DEF_LOCAL | DEF_GLOBAL | DEF_NESTED | DEF_MODEL | DEF_PARAM | DEF_CELL | END_CELL | DEF_GLOBALNODE
    | DEF_GROUND | DEF_RANDTIME | DEF_RANDVAR | DEF_OPT | DEF_NOOPT | DEF_STAT | DEF_NOSTAT | DEF_DOE
    | DEF_NODOE | DEF_PPT | DEF_UNCONST | DEF_GAUSS | DEF_UNIFORM | DEF_DISCRETE | DEF_DISTCOMPNAME | DEF_KSLE
    ;

opt_directive
    : %empty
    | directive
    ;

directive
    : NETLIST_VER_KWD '=' ver_rhs '\n'
    ;

ver_rhs
    : '!' { pop_version(); }
    | NUMBER { version_directive($1); }
    ;

/* Parameter assignments and annotated values. */

arg_list
    : %empty { $$ = dq_init(); }
    | arg_list arg_elem { $$ = $1; add_argument($1, $2); }
    ;

arg_elem
    : arg_id vector_list '=' simplified_expression { $$ = ip_new_param($1, $2, ip_value_from_tree($4)); }
    | arg_id vector_list '=' expression_with_value_options { $$ = range_param($1, $2, $4); }
    | arg_id vector_list '=' file_based_value { $$ = file_param($1, $2, $4); }
    ;

all_dac
    : %empty { $$ = nullptr; }
    | ALL_PARAMS_KWD '=' simplified_expression
        {
            ip_param_value *value = ip_value_from_tree(nullptr);
            value->type = IP_CONSTANT_EXPRESSION;
            value->value.pointer = $3;
            $$ = ip_new_param(ip_add_name("AllParams"), nullptr, value);
            $$->id = IP_ALLPARAMS_ID;
        }
    ;

arg_id
    : PAR_ID { $$ = $1; }
    | VEC_ID { $$ = $1; }
    ;

vector_list
    : %empty { $$ = nullptr; }
    | '[' indices ']' { $$ = index_array($2); }
    ;

indices
    : index_entry { $$ = single($1); }
    | indices ',' index_entry { $$ = $1; dq_put($1, $3); }
    ;

index_entry
    : sinteger { $$ = index_pair(0, $1, nullptr); }
    | ID { $$ = index_pair(1, 0, $1); }
    ;

sinteger
    : integer { $$ = $1; }
    | '-' integer { $$ = -$2; }
    ;

integer
    : integer_const { $$ = $1; }
    ;

formal_list
    : %empty { $$ = dq_init(); }
    | formal_list formal_elem { $$ = $1; if ($2) dq_put($1, $2); }
    ;

formal_elem
    : PAR_ID '=' simplified_expression { $$ = ip_new_param($1, nullptr, ip_value_from_tree($3)); }
    | PAR_ID '=' expression_with_value_options { $$ = range_param($1, nullptr, $3); }
    | PAR_ID '=' file_based_value { $$ = file_param($1, nullptr, $3); }
    | PAR_ID '=' { $$ = ip_new_param($1, nullptr, ip_value_from_tree(nullptr)); }
    ;

range_or_expression
    : simplified_expression { $$ = ip_build_expression($1, nullptr); }
    | expression_with_value_options { $$ = $1; }
    | file_based_value { $$ = $1; }
    ;

expression_with_value_options
    : simplified_expression value_options { $$ = ip_build_expression($1, $2); }
    | rand_kwd rand_spec { $$ = $2; $$->randtime = $1; process_rand_range($$); }
    ;

rand_kwd
    : DEF_RANDTIME { $$ = 1; }
    | DEF_RANDVAR { $$ = 0; }
    ;

rand_spec
    : simplified_expression ',' rand_range_or_expr { $$ = random_variable($1, $3); }
    | simplified_expression { $$ = random_variable($1, nullptr); }
    | simplified_expression bad_stuff
        {
            ip_syntax_error(22);
            error_reported = false;
            scanner_block_plain_lines();
            YYERROR;
        }
    ;

bad_stuff
    : PLUS_MINUS | '%' | LESS_THAN | TIMES_DIVIDE | NUMBER | INTEGER
    ;

rand_range_or_expr
    : vrt_range
        {
            $$ = $1;
            expr_simplify($$->third);
            expr_simplify($$->first);
            if ($$->form == RANGE_LOW_HIGH)
                expr_simplify($$->second);
        }
    | simplified_expression { $$ = range(RANGE_NOMINAL, nullptr, nullptr, $1); }
    ;

vrt_range
    : vrt_simple_range { $$ = $1; }
    | '(' vrt_range ')' { $$ = $2; }
    | vrt_range scale_factor
        {
            $$ = $1;
            if ($2) {
                double factor = $2->value.real;
                $$->third = alloc_expr('*', $$->third, $2);
                if ($$->form == RANGE_LOW_HIGH) {
                    $$->first = scaled($$->first, factor);
                    $$->second = scaled($$->second, factor);
                } else if ($$->form == RANGE_PLUS_MINUS) {
                    $$->first = scaled($$->first, factor);
                }
            }
        }
    ;

vrt_simple_range
    : simplified_expression LESS_THAN simplified_expression LESS_THAN simplified_expression
        { $$ = range(RANGE_LOW_HIGH, $1, $5, $3); }
    | simplified_expression PLUS_MINUS simplified_expression { $$ = range(RANGE_PLUS_MINUS, $3, nullptr, $1); }
    | simplified_expression PLUS_MINUS simplified_expression '%'
        { $$ = range(RANGE_PLUS_MINUS_PERCENT, $3, nullptr, $1); }
    | simplified_expression '%' LESS_THAN simplified_expression LESS_THAN simplified_expression '%'
        { $$ = range(RANGE_PERCENT_BOUNDS, $1, $6, $4); }
    | simplified_expression TIMES_DIVIDE simplified_expression { $$ = range(RANGE_TIMES_DIVIDE, $3, nullptr, $1); }
    ;

value_options
    : value_option { $$ = single($1); }
    | value_options value_option { $$ = $1; dq_put($1, $2); }
    ;

value_option
    : opt_option { $$ = $1; $$->range_class = 1; }
    | stat_option { $$ = $1; $$->range_class = 2; }
    | doe_option { $$ = $1; $$->range_class = 3; }
    ;

opt_option
    : DEF_OPT '{' opt_info '}' { $$ = $3; $$->enabled = 1; }
    | DEF_NOOPT '{' opt_info '}' { $$ = $3; $$->enabled = 0; }
    ;

opt_info
    : DEF_PPT opt_range { $$ = $2; $$->ppt = 1; }
    | opt_range { $$ = $1; $$->ppt = 0; }
    ;

opt_range
    : min_max_range { $$ = $1; $$->distribution = 1; }
    | range { $$ = $1; $$->distribution = 1; }
    | DEF_UNCONST { $$ = range(RANGE_UNCONSTRAINED, nullptr, nullptr, nullptr); $$->distribution = 1; }
    | DEF_DISCRETE step_range { $$ = $2; $$->distribution = 4; }
    ;

stat_option
    : DEF_STAT '{' stat_info '}' { $$ = $3; $$->enabled = 1; }
    | DEF_NOSTAT '{' stat_info '}' { $$ = $3; $$->enabled = 0; }
    ;

stat_info
    : DEF_GAUSS range { $$ = $2; $$->distribution = 2; }
    | DEF_UNIFORM min_max_range { $$ = $2; $$->distribution = 3; }
    | DEF_UNIFORM range { $$ = $2; $$->distribution = 3; }
    | DEF_DISCRETE step_range { $$ = $2; $$->distribution = 4; }
    | DEF_DISTCOMPNAME '=' ID { $$ = range(RANGE_NOMINAL, nullptr, nullptr, nullptr); $$->distribution = 5; $$->name = $3; }
    ;

min_max_range
    : simplified_expression TO simplified_expression { $$ = range(RANGE_LOW_HIGH, $1, $3, nullptr); }
    ;

step_range
    : simplified_expression TO simplified_expression BY simplified_expression
        { $$ = range(RANGE_LOW_HIGH_STEP, $1, $3, $5); }
    ;

range
    : PLUS_MINUS simplified_expression '%' { $$ = range(RANGE_PLUS_MINUS_PERCENT, $2, nullptr, nullptr); }
    | PLUS_MINUS simplified_expression { $$ = range(RANGE_PLUS_MINUS, $2, nullptr, nullptr); }
    ;

doe_option
    : DEF_NODOE '{' simplified_expression TO simplified_expression '}'
        { $$ = range(RANGE_LOW_HIGH, $3, $5, nullptr); $$->enabled = 0; }
    | DEF_DOE '{' simplified_expression TO simplified_expression '}'
        { $$ = range(RANGE_LOW_HIGH, $3, $5, nullptr); $$->enabled = 1; }
    ;

file_based_value
    : DEF_FILE '{' cell_call_name ',' simple_factor '}' opt_sf { $$ = build_file_based($3, $5, $7); }
    ;

opt_sf
    : %empty { $$ = nullptr; }
    | scale_factor { $$ = $1; }
    ;

/* The expression language. */

simplified_expression
    : expression { $$ = simplified($1); }
    ;

boolean_expression
    : { ++in_boolean_expression; } the_boolean_expression { --in_boolean_expression; $$ = $2; }
    ;

the_boolean_expression
    : boolean_term { $$ = $1; }
    | the_boolean_expression or boolean_term { $$ = binary(EXPR_OR, $1, $3); }
    ;

or : OR | OR2 ;

boolean_term
    : boolean_factor { $$ = $1; }
    | boolean_term and boolean_factor { $$ = binary(EXPR_AND, $1, $3); }
    ;

and : AND | AND2 ;

boolean_factor
    : boolean_relation { $$ = $1; }
    | not boolean_relation { $$ = binary(EXPR_NOT, $2, nullptr); }
    ;

not : NOT | '!' ;

boolean_relation
    : expression equals expression { $$ = binary(EXPR_EQUAL, $1, $3); }
    | expression not_equals expression { $$ = binary(EXPR_NOT_EQUAL, $1, $3); }
    | expression LESS_THAN expression { $$ = binary(EXPR_LESS, $1, $3); }
    | expression GREATER_THAN expression { $$ = binary(EXPR_GREATER, $1, $3); }
    | expression LESS_THAN_OR_EQUALS expression { $$ = binary(EXPR_LESS_EQUAL, $1, $3); }
    | expression GREATER_THAN_OR_EQUALS expression { $$ = binary(EXPR_GREATER_EQUAL, $1, $3); }
    | '(' the_boolean_expression ')' { $$ = $2; }
    ;

equals : EQUALS | EQUALS2 | '=' ;

not_equals : NOT_EQUALS | NOT_EQUALS2 | NOT_EQUALS3 ;

expression
    : term { $$ = $1; }
    | conditional_expression { $$ = $1; }
    | expression '+' term { $$ = binary('+', $1, $3); }
    | expression '-' term { $$ = binary('-', $1, $3); }
    ;

conditional_expression
    : IF boolean_expression THEN if_body END_IF { $$ = binary(EXPR_IF, $2, $4); }
    ;

if_body
    : expression ELSE expression { $$ = binary(EXPR_ELSE, $1, $3); }
    | expression ELSE_IF else_if_body { $$ = binary(EXPR_ELSE, $1, $3); }
    ;

else_if_body
    : boolean_expression THEN if_body { $$ = binary(EXPR_IF, $1, $3); }
    ;

term
    : factor { $$ = $1; }
    | term '*' factor { $$ = binary('*', $1, $3); }
    | term '/' factor { $$ = binary('/', $1, $3); }
    ;

factor
    : simple_factor { $$ = $1; }
    | simple_factor '^' factor { $$ = binary('^', $1, $3); }
    | simple_factor ':' factor { $$ = binary(EXPR_COLON, $1, $3); }
    | '+' factor { $$ = $2; }
    | '-' factor { $$ = alloc_minus($2); }
    ;

simple_factor
    : NUMBER { $$ = alloc_real($1); }
    | integer_const { $$ = alloc_integer($1); }
    | STRING_CONSTANT { $$ = alloc_string_constant($1); }
    | STRING_CONSTANT index_list { $$ = alloc_array(alloc_string_constant($1), $2); }
    | expr_name { $$ = alloc_var($1); }
    | expr_name index_list { $$ = alloc_array(alloc_var($1), $2); }
    | VEC_ID index_list { $$ = alloc_array(alloc_var($1), $2); }
    | FUNC_ID func_arg_list { $$ = alloc_function($1, $2); }
    | FUNC_ID func_arg_list index_list { $$ = alloc_array(alloc_function($1, $2), $3); }
    | '(' expression ')' { $$ = $2; }
    | '(' expression ')' index_list { $$ = alloc_array($2, $4); }
    | factor scale_factor { $$ = $2 ? binary('*', $1, $2) : $1; }
    | alias_argument { $$ = $1; }
    ;

index_list
    : '[' index_args ']' { $$ = $2; }
    ;

index_args
    : expression { $$ = single($1); }
    | index_args ',' expression { $$ = $1; dq_put($1, $3); }
    ;

func_arg_list
    : '(' func_args ')' { $$ = $2; }
    ;

func_args
    : %empty { $$ = dq_init(); }
    | expression { $$ = single($1); }
    | func_args ',' func_arg_expression
        {
            $$ = $1;
            if (dq_count($1) == 0)
                dq_put($1, alloc_default_arg());
            dq_put($1, $3);
        }
    ;

func_arg_expression
    : %empty { $$ = alloc_default_arg(); }
    | expression { $$ = $1; }
    ;

scale_factor
    : scale_number { $$ = $1 == 1.0 ? nullptr : alloc_real($1); }
    ;

scale_number
    : ID
        {
            double factor = convert_scale_factor(scanner_scale_text());
            if (factor == 0.0) {
                ip_error(1, "    Unrecognizable scale factor `%s' ignored", scanner_scale_text());
                factor = 1.0;
            }
            $$ = factor;
        }
    ;

integer_const
    : INTEGER { $$ = $1; }
    | HEX_INTEGER { $$ = literal_value(convert_hex, $1); }
    | OCTAL_INTEGER { $$ = literal_value(convert_octal, $1); }
    | BINARY_INTEGER { $$ = literal_value(convert_binary, $1); }
    ;

expr_name
    : ID { $$ = $1; }
    | QUAL_ID { $$ = $1; }
    ;

alias_argument
    : ALIAS_ARG_INTEGER { $$ = alloc_alias_arg($1); }
    | ALIAS_ARG_ALL { $$ = alloc_alias_arg(-1); }
    ;

%%

int pgrammarlex() { return scanner_next_token(); }

// Syntax errors are reported by the grammar's error productions, not here;
// this only marks that a new error has been detected. A parse that fails
// without a production's report (the parser's stack exhausted) is reported
// when the parse ends.
void pgrammarerror(const char *message)
{
    scanner_block_plain_lines();
    error_reported = false;
    parser_stack_exhausted = message && std::strcmp(message, "memory exhausted") == 0;
}

void grammar_error_reported() { error_reported = true; }
