// Starting and stopping the netlist parser as a whole, running the parse,
// reporting its counts, and the rewrites the grammar applies to every
// expression it completes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <string>
#include <unistd.h>

#include "utils/records.h"
#include "utils/dq.h"
#include "parser/line_input.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "utils/record_pools.h"
#include "parser/scanner.h"
#include "sym/sym.h"
#include "utils/sewer.h"
#include "utils/utils.h"

mm_descriptor *ip_mem = nullptr;
sm_descriptor *ip_stack = nullptr;
extern expr_node *ceh_parse_result;
void reinit_build_actions();
const char *register_user_defined_functions();

// The hierarchy is started with the parser; argument counts of engine
// expressions are checked as they are made. References are not resolved at
// parse time: the netlist's names exist only once the hierarchy is built.
ParserServices ip_services = {nullptr, nullptr, ceh_initialize, nullptr, ceh_check_expression_arguments};

namespace {
int unique_name_counter = 0;

struct OutputFunction {
    const char *name;
    bool first_is_name;
    bool second_is_name;
};

const OutputFunction output_function_descs[] = {
    {"v", true, false},       {"i", true, false},      {"deriv", true, true},  {"sens", true, true},
    {"delay", true, false},   {"vnoise", true, false}, {"inoise", true, false}, {"vss", true, false},
    {"vlsb", true, false},    {"vusb", true, false},   {"iss", true, false},    {"ilsb", true, false},
    {"iusb", true, false},    {"toi", true, false},    {"__s", false, false},   {"__y", false, false},
    {"__z", false, false},    {"nf", false, false},    {"_nfmin", false, false}, {"_sopt", false, false},
    {"_rn", false, false},    {"internal_get_fund_freq", false, false},
};

bool leaf(int kind)
{
    return kind == EXPR_REAL || kind == EXPR_INTEGER || kind == EXPR_VARIABLE || kind == EXPR_STRING ||
           kind == EXPR_DEFAULT_ARG || kind == EXPR_ALIAS_ARG;
}

// Visits every node below `tree`: the visitor runs after the children of a call
// or index node have been walked, so rewrites see finished operands.
void walk(expr_node *tree, void (*visit)(expr_node *))
{
    while (tree && !leaf(tree->kind)) {
        if (tree->kind == EXPR_FUNCTION || tree->kind == EXPR_INDEX) {
            if (tree->kind == EXPR_INDEX)
                walk(tree->value.left, visit);
            if (dq *items = static_cast<dq *>(tree->second))
                for (dq_node *q = items->head; q; q = q->next)
                    walk(static_cast<expr_node *>(q->item), visit);
            visit(tree);
            return;
        }
        if (tree->kind == EXPR_MINUS || tree->kind == EXPR_NOT) {
            tree = tree->value.left;
            continue;
        }
        walk(tree->value.left, visit);
        tree = static_cast<expr_node *>(tree->second);
    }
}

expr_node *as_text(expr_node *argument)
{
    if (!argument || argument->kind == EXPR_STRING)
        return argument;
    char *text = expr_to_string(argument);
    expr_node *string = alloc_string_constant(ip_add_name(text ? text : ""));
    expr_free_string(text);
    return string;
}

void names_as_first_arguments(expr_node *call)
{
    if (call->kind != EXPR_FUNCTION || !call->value.name)
        return;
    dq *arguments = static_cast<dq *>(call->second);
    for (const OutputFunction &f : output_function_descs) {
        if (!f.first_is_name || std::strcmp(f.name, call->value.name) != 0 || dq_count(arguments) < 1)
            continue;
        expr_node *first = static_cast<expr_node *>(dq_get(arguments));
        expr_node *second = nullptr;
        if (f.second_is_name && dq_count(arguments) > 0)
            second = static_cast<expr_node *>(dq_get(arguments));
        if (second)
            dq_push(arguments, as_text(second));
        dq_push(arguments, as_text(first));
    }
}

void indexed_parameters(expr_node *node)
{
    if (node->kind != EXPR_INDEX)
        return;
    expr_node *base = node->value.left;
    if (!base || base->kind != EXPR_VARIABLE || !base->value.name)
        return;
    for (const char *name : {"__s", "__y", "__z", "nf"})
        if (std::strcmp(base->value.name, name) == 0) {
            convert_array_to_function(base->value.name, node);
            return;
        }
}

void no_rewrite(expr_node *) {}

const char *folded_name(const char *text)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    return ip_add_name(handle_case(buffer));
}

void report_service_failure(const char *format, const char *message)
{
    if (message)
        ip_error(5, format, message);
}

const char *netlist_text = nullptr;
} // namespace

void perform_special_casing_on_first_arguments(expr_node *tree)
{
    // A call's own arguments are rewritten before they are walked, so that a
    // node name given to v() is never itself taken for an expression.
    struct Local {
        static void visit(expr_node *node) { names_as_first_arguments(node); }
    };
    if (tree && tree->kind == EXPR_FUNCTION)
        names_as_first_arguments(tree);
    walk(tree, Local::visit);
}

void array_special_casing(expr_node *tree)
{
    walk(tree, indexed_parameters);
    if (tree)
        indexed_parameters(tree);
}

void syz_special_casing(expr_node *tree) { walk(tree, no_rewrite); }

void process_rand_range(ip_exprdef *statement)
{
    if (!statement)
        return;
    expr_node *arguments[10] = {};
    arguments[0] = statement->definition ? statement->definition : alloc_var(folded_name("uniform"));
    arguments[1] = alloc_var(folded_name(statement->randtime ? "time" : "mcTrial"));
    if (ip_range *r = statement->nominal_range) {
        arguments[2] = r->third;
        switch (r->form) {
        case RANGE_PLUS_MINUS_PERCENT: arguments[3] = r->first; break;
        case RANGE_LOW_HIGH: arguments[4] = r->first; arguments[5] = r->second; break;
        case RANGE_PERCENT_BOUNDS: arguments[6] = r->first; arguments[7] = r->second; break;
        case RANGE_PLUS_MINUS: arguments[8] = r->first; break;
        case RANGE_TIMES_DIVIDE: arguments[9] = r->first; break;
        default: break;
        }
        *r = ip_range{};
        statement->nominal_range = nullptr;
    }
    dq *list = dq_init();
    for (expr_node *argument : arguments)
        dq_put(list, argument ? argument : alloc_default_arg());
    statement->definition = alloc_function(folded_name("_randvar"), list);
}

char *handle_case(char *text)
{
    if (!gCaseSensitive && text)
        for (char *c = text; *c; ++c)
            if (*c >= 'A' && *c <= 'Z')
                *c = static_cast<char>(*c - 'A' + 'a');
    return text;
}

const char *ip_get_unique_name()
{
    static char buffer[32];
    std::snprintf(buffer, sizeof buffer, "_%d_", unique_name_counter++);
    return buffer;
}

// A new netlist in the same process numbers its unnamed calls from the start,
// as a fresh process does.
void reinit_unique_names() { unique_name_counter = 0; }

void initialize_random_number_generator()
{
    unsigned long now = static_cast<unsigned long>(std::time(nullptr));
    unsigned short seed[3] = {static_cast<unsigned short>(now & 0xffff), static_cast<unsigned short>(getpid()),
                              static_cast<unsigned short>((now >> 16) & 0xffff)};
    if (ip_services.seed_random_numbers48)
        ip_services.seed_random_numbers48(seed);
    else
        seed48(seed);
}

namespace {

// Parse memory comes in chunks large enough that their pages go back to the
// system when the parser closes, before the analyses allocate theirs.
constexpr int kParseChunk = 64 * 1024;

// The netlist's records, interned names, name tables and expression trees go.
void release_parse_records()
{
    // Messages still name the file the parser read last; its interned name
    // goes with the other records.
    static std::string last_file;
    if (ip_current_file != last_file.c_str()) {
        last_file = ip_current_file ? ip_current_file : "";
        ip_current_file = last_file.c_str();
    }
    reinit_build_actions();
    release_primitives();
    if (ip_stack)
        sm_release_all(ip_stack);
    ip_stack = nullptr;
    ip_free_tables();
    uninit_expr();
}

// The interned names, tables and expression module a parse starts from.
void start_parse_tables()
{
    ip_stack = sm_init(8, kParseChunk);
    if (!ip_stack)
        ip_error(4, nullptr);
    ip_init_tables();
    if (!init_expr())
        ip_error(4, nullptr);
    if (init_expr_aliases() != 0)
        ip_error(4, nullptr);
}

} // namespace

int ip_init()
{
    ip_warnings = 0;
    ip_fatal_errors = 0;
    // Whatever a parse that was never closed left behind goes first.
    if (ip_mem)
        mm_release_all(ip_mem);
    release_parse_records();
    reinit_node_names();
    ip_mem = mm_init(200, 8, kParseChunk);
    if (!ip_mem)
        ip_error(4, nullptr);
    start_parse_tables();
    // Each parse starts a new engine: ip_uninit released the last one whole,
    // the netlist's names with the built-ins, so nothing of an earlier
    // netlist is found in this one. An engine still running (a second start
    // with no ip_uninit between, as a caller that only re-reads text does) is
    // kept, and the hierarchy's start wipes the last circuit's names from it.
    if (!gSym || !gSym->call_stack) {
        if (sym_initialize() != 0)
            ip_error(5, "    sym_initialize(): %s.", sym_message());
        if (ip_services.define_built_ins)
            report_service_failure("    Defining built-in functions: %s.", ip_services.define_built_ins());
        report_service_failure("    Defining user-defined functions: %s.",
                               ip_services.define_user_defined_functions ? ip_services.define_user_defined_functions()
                                                                         : register_user_defined_functions());
    }
    init_reserved_names();
    if (ip_services.initialize_hierarchy)
        ip_services.initialize_hierarchy();
    // A line buffer left by an earlier parse goes, but not the text the run
    // has just handed over for this one.
    Sewer *input = global_input;
    global_input = nullptr;
    lex_uninit();
    global_input = input;
    if (!lex_init())
        ip_error(4, nullptr);
    initialize_random_number_generator();
    return 0;
}

void ip_uninit()
{
    sym_uninitialize();
    lex_uninit();
    release_parse_records();
    dq_release_all();
    reinit_node_names();
    ceh_parse_result = nullptr;
}

int ip_parse_source(ScanLineSource source)
{
    ip_current_file = "<input netlist>";
    in_boolean_expression = 0;
    parser_stack_exhausted = false;
    int reported = ip_fatal_errors;
    scanner_start_netlist(source);
    int result = pgrammarparse();
    // A parse that ends without saying why must still name where it stopped.
    if (parser_stack_exhausted)
        ip_error_with_line_number(2, "    Statement nested too deeply for the parser.");
    else if (result != 0 && ip_fatal_errors == reported)
        ip_error_with_line_number(2, "    The netlist could not be parsed beyond this point.");
    return result != 0 ? 1 : 0;
}

int ip_parse() { return ip_parse_source(netlist_line_source()); }

int InitializeParser()
{
    set_node_name_lookup(ip_number_to_name);
    ip_init();
    return 0;
}

int ParseInput()
{
    if (gCircuit)
        gCircuit->StageName = "netlist parsing";
    ParseInit();
    if (ip_parse() == 0)
        return 0;
    PrintErrorMessages(4, nullptr, nullptr);
    int level = gCircuit ? gCircuit->ErrorLevel : 0;
    return level > 4 ? level : 4;
}

int DeInitializeParser()
{
    if (ip_mem) {
        mm_release_all(ip_mem);
        ip_mem = nullptr;
    }
    if (global_input) {
        sewer_fclose(global_input);
        global_input = nullptr;
    }
    // Nothing reads the netlist's records after flattening: the node names
    // are held apart, and the parser is left as a new parse finds it, able to
    // read an expression text again (tune requests, built-in functions that
    // read their arguments as netlist text) with the reserved names and the
    // aliases in place. What the parse freed goes back to the system before
    // the analyses take theirs.
    release_parse_records();
    start_parse_tables();
    init_reserved_names();
    release_free_memory();
    return 0;
}

void report_errors()
{
    if (ip_fatal_errors == 0 && ip_warnings == 0)
        return;
    status_printf("\n");
    if (ip_warnings)
        status_printf("%d warning%s detected in input file.\n", ip_warnings, ip_warnings == 1 ? "" : "s");
    if (ip_fatal_errors)
        status_printf("%d error%s detected in input file.\n", ip_fatal_errors, ip_fatal_errors == 1 ? "" : "s");
}

expr_node *ceh_encode_expr_string(const char *text, int *errorPosition)
{
    if (errorPosition)
        *errorPosition = 0;
    ceh_parse_result = nullptr;
    int savedBoolean = in_boolean_expression;
    in_boolean_expression = 0;
    scanner_start_expression(text);
    int result = cehgrammarparse();
    in_boolean_expression = savedBoolean;
    expr_node *tree = result == 0 ? ceh_parse_result : nullptr;
    ceh_parse_result = nullptr;
    if (!tree && errorPosition)
        *errorPosition = ceh_lex_position;
    return tree;
}

int cehgrammarparse() { return pgrammarparse(); }

expr_node *return_ceh_struc(const char *text)
{
    if (!init_expr())
        ip_error(4, nullptr);
    return ceh_encode_expr_string(text, nullptr);
}

int pgrammarwrap() { return 1; }

int cehgrammarwrap()
{
    ceh_lex_position = ceh_lex_next_position;
    return 1;
}

// Parses a whole netlist held in memory: the entry of the tests and the fuzz
// target, which have no preprocessed stream.
int ip_parse_text(const char *text)
{
    netlist_text = text;
    TextLineSource state;
    ScanLineSource source = text_line_source(&state, text);
    int result = ip_parse_source(source);
    text_line_source_release(&state);
    netlist_text = nullptr;
    return result;
}
