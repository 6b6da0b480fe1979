// Online requests of the layout tool (evaluate, change, push, pop and print
// the hierarchy directory) and their acknowledgement protocol on the status
// channel: messages between "$wak" and "$end", then one verdict line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parser/line_input.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "utils/utils.h"

// The layout mode switch; run control owns it.
extern unsigned char processing_for_layout;

namespace {

int lo_internal_status = 0;
std::string lo_error_message;

struct SyntaxErrorInfo {
    bool recorded = false;
    int position = -1;
    std::string message;
    bool has_line = false;
    std::string line;
} lo_syntax_error_info;

struct AckValue {
    bool set = false;
    std::string type_name;
    std::string text;
} lo_ack_value;

std::string evaluation_text;

void raise_status(int status)
{
    if (status > lo_internal_status)
        lo_internal_status = status;
}

const char *skip_blanks(const char *text)
{
    while (text && (*text == ' ' || *text == '\t' || *text == '\n'))
        ++text;
    return text ? text : "";
}

void blocked_text(int status, const char *text)
{
    lo_start_wak(status);
    status_printf("%s\n", skip_blanks(text));
    lo_end_wak();
}

// Writes the nak line; a fatal nak (3) ends the program with status 3, and
// a nak of 2 or more counts as a parse error.
void send_nak(int status, int position, const char *message, const char *line)
{
    status_printf("$nak %d %d \"", status, position);
    if (message) {
        status_printf("%s\"", skip_blanks(message));
        if (line) {
            std::string text = line;
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            status_printf("%s", text.c_str());
        }
    } else {
        status_printf("\"");
    }
    status_printf("\n");
    status_fflush(stdout);
    status_flush_message();
    if (status == 3)
        std::exit(3);
    if (status >= 2 && ip_fatal_errors == 0)
        ip_fatal_errors = 1;
}

// The value text and type name of a result; an unsuitable result raises its
// request error and gives an empty text.
bool value_text(const ip_pvalue &value, bool quoted, std::string &type_name, std::string &text)
{
    char buffer[128];
    if (value.ndims == 1 && value.type == SYM_CHARACTER && value.value.array) {
        const char *characters = static_cast<const char *>(value.value.array);
        type_name = "string";
        text = quoted ? "\"" + std::string(characters) + "\"" : std::string(characters);
        return true;
    }
    if (value.ndims > 0) {
        lo_error(9);
        return false;
    }
    switch (value.type) {
    case SYM_INTEGER:
        std::snprintf(buffer, sizeof buffer, quoted ? "%d" : " %d", value.value.i);
        type_name = "real";
        break;
    case SYM_REAL:
        std::snprintf(buffer, sizeof buffer, quoted ? "%.15e" : " %.15e", value.value.r);
        type_name = "real";
        break;
    case SYM_COMPLEX:
        std::snprintf(buffer, sizeof buffer, quoted ? "%.15e %.15e" : " %.15e %.15e", value.value.c[0],
                      value.value.c[1]);
        type_name = "complex";
        break;
    case SYM_CHARACTER:
        std::snprintf(buffer, sizeof buffer, quoted ? "\"%c\"" : " %c", value.value.ch);
        type_name = "char";
        break;
    case SYM_POINTER:
        lo_error(11);
        return false;
    default:
        lo_error(10);
        return false;
    }
    text = buffer;
    return true;
}

void record_syntax_error(int status, const char *message, int position, int with_line)
{
    lo_handle_syntax_error(status, message, position, with_line);
}

// Requests before a netlist was read find no hierarchy to work in.
bool no_hierarchy() { return sym_root_directory() == nullptr; }

} // namespace

void lo_install()
{
    set_layout_message_brackets(lo_start_wak, lo_end_wak);
    lo_handle_syntax_error_hook = record_syntax_error;
}

void lo_init_ack()
{
    lo_internal_status = 0;
    lo_error_message.clear();
    lo_syntax_error_info = SyntaxErrorInfo{};
    lo_ack_value = AckValue{};
}

void lo_start_wak(int status)
{
    status_printf("$wak\n");
    raise_status(status);
}

void lo_end_wak()
{
    status_printf("$end\n");
    if (lo_internal_status == 3)
        send_nak(3, -1, nullptr, nullptr);
}

void lo_ack_sync() { raise_status(4); }

void lo_error(int code)
{
    if (!processing_for_layout)
        return;
    if (gsym_status == SYM_OUT_OF_MEMORY)
        ip_error(4, "    Insufficient memory.");
    switch (code) {
    case 2: blocked_text(2, sym_message()); break;
    case 3:
    case 5: blocked_text(1, sym_message()); break;
    case 4: blocked_text(1, lo_error_message.c_str()); break;
    case 6:
    case 7: {
        std::string text = "There is no subcircuit named `" + lo_error_message + "'.";
        blocked_text(2, text.c_str());
        break;
    }
    case 8: blocked_text(2, "The subcircuit stack is empty."); break;
    case 9: blocked_text(1, "The result is array valued."); break;
    case 10: blocked_text(1, "The result has no value."); break;
    case 11: blocked_text(1, "The result is pointer valued."); break;
    case 1: ip_error(5, "    Initialization error."); break;
    default: ip_error(5, "    Internal error in layout parser."); break;
    }
}

void lo_ack_with_result(const ip_pvalue *value)
{
    std::string type_name, text;
    if (!value || !value_text(*value, false, type_name, text))
        return;
    lo_ack_value.set = true;
    lo_ack_value.type_name = type_name;
    lo_ack_value.text = text;
}

std::string lo_ack_with_result_string(const ip_pvalue *value)
{
    if (!processing_for_layout)
        return "eval_error";
    std::string type_name, text;
    if (!value || !value_text(*value, true, type_name, text))
        return "";
    return text;
}

void lo_ack_with_string(const char *text)
{
    lo_ack_value.set = true;
    lo_ack_value.type_name = "string";
    lo_ack_value.text = text ? text : "";
}

int lo_handle_syntax_error(int status, const char *message, int position, int with_line)
{
    const char *line = with_line ? lex_line_start : nullptr;
    if (status == 3) {
        send_nak(3, position, message, line);
        return 3;
    }
    if (!lo_syntax_error_info.recorded) {
        lo_syntax_error_info.recorded = true;
        lo_syntax_error_info.position = position;
        lo_syntax_error_info.message = message ? message : "";
        lo_syntax_error_info.has_line = line != nullptr;
        lo_syntax_error_info.line = line ? line : "";
    }
    raise_status(status);
    return status;
}

int lo_send_response()
{
    int status = lo_internal_status;
    if (!processing_for_layout)
        return status;
    if (status == 0) {
        status_printf("$ack");
        if (lo_ack_value.set) {
            status_printf(" %s", lo_ack_value.type_name.c_str());
            status_printf(" %s", lo_ack_value.text.c_str());
        }
        status_printf("\n");
    } else if (status == 4) {
        status_printf("$sync\n");
    } else if ((status == 1 || status == 2) && lo_syntax_error_info.recorded) {
        const SyntaxErrorInfo &info = lo_syntax_error_info;
        send_nak(status, info.position, info.message.c_str(), info.has_line ? info.line.c_str() : nullptr);
    } else {
        send_nak(status, -1, nullptr, nullptr);
    }
    lo_syntax_error_info = SyntaxErrorInfo{};
    lo_ack_value = AckValue{};
    lo_internal_status = 0;
    return status;
}

int lo_status() { return lo_internal_status; }

const char *evaluate_expression(sym_entry *expression)
{
    sym_reference *unresolved = sym_resolve_references_in_expression(expression);
    if (gsym_status != SYM_OK) {
        sym_free_reference_list(unresolved);
        lo_error(3);
        return "eval_error";
    }
    if (unresolved) {
        lo_error_message = "    There are unresolved references:";
        for (sym_reference *r = unresolved; r; r = r->next)
            lo_error_message += std::string("\n        ") + sym_get_pathname(sym_root_directory(), r->entry);
        sym_free_reference_list(unresolved);
        lo_error(4);
        return "eval_error";
    }
    ip_pvalue value;
    sym_initialize_constant(&value);
    if (sym_evaluate(&value, expression) != SYM_OK || gsym_status != SYM_OK) {
        sym_uninitialize_constant(&value);
        lo_error(5);
        return "eval_error";
    }
    evaluation_text = lo_ack_with_result_string(&value);
    sym_uninitialize_constant(&value);
    return evaluation_text.c_str();
}

const char *lo_eval(expr_node *tree, std::string &result)
{
    char *text = tree && !no_hierarchy() ? ceh_expr_to_sym_text(tree) : nullptr;
    sym_entry *expression = text ? sym_define_expression(sym_current_directory(), nullptr, text) : nullptr;
    MMfree(text);
    if (!expression) {
        lo_error(2);
        result = "eval_error";
        return "eval_error";
    }
    result = evaluate_expression(expression);
    sym_delete_expression(expression, 1);
    return "success";
}

const char *lo_eval_text(const char *text, std::string &result)
{
    result = "eval_error";
    int position = 0;
    if (!init_expr())
        ip_error(4, nullptr);
    expr_node *tree = ceh_encode_expr_string(text ? text : "", &position);
    if (tree)
        return lo_eval(tree, result);
    // A parse that failed without a report of its own still fails the request.
    if (lo_internal_status == 0) {
        std::string message = std::string("Syntax error in expression `") + (text ? text : "") + "'.";
        lo_handle_syntax_error(2, message.c_str(), position, 0);
    }
    return "eval_error";
}

const char *lo_cd(const char *name)
{
    if (no_hierarchy()) {
        lo_error_message = name ? name : "";
        lo_error(6);
        return "cd_error";
    }
    if (!name || !*name) {
        sym_change_directory(sym_root_directory(), nullptr);
        return "success";
    }
    if (!sym_change_directory(sym_current_directory(), name)) {
        lo_error_message = name;
        lo_error(6);
        return "cd_error";
    }
    return "success";
}

const char *lo_push(const char *name)
{
    if (no_hierarchy() || !sym_push_directory(sym_current_directory(), name)) {
        lo_error_message = name ? name : "";
        lo_error(7);
        return "push_error";
    }
    return "success";
}

const char *lo_pop()
{
    if (no_hierarchy() || !sym_pop_directory()) {
        lo_error(8);
        return "pop_error";
    }
    return "success";
}

std::string lo_pwd()
{
    sym_directory *current = sym_current_directory();
    std::string text = ".";
    if (current && current != sym_root_directory()) {
        const char *path = sym_get_pathname(sym_root_directory(), reinterpret_cast<const sym_entry *>(current));
        text += path ? path : "";
    }
    if (text.size() > 1 && text.back() == '.')
        text.pop_back();
    return text;
}
