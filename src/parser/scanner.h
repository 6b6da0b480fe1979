// The netlist scanner and its expression-string variant: one longest-match
// scanner over an ordered pattern list, reading the netlist one logical line at
// a time. Internal to the parser folder.
#pragma once
#include <cstddef>

constexpr int SCANNER_TOKEN_LIMIT = 10240;

// Where the netlist scanner takes its lines from: each call gives the next
// logical line (ending in a newline, except possibly the last) or null at the
// end of the input. The run's parse reads the netlist line input; tests and the
// fuzz target hand in text directly.
struct ScanLineSource {
    const char *(*next_line)(void *context);
    void *context;
};

extern char pgrammartext[SCANNER_TOKEN_LIMIT + 1];
extern int pgrammarleng;
extern int pgrammarlineno; // kept by the netlist line input
extern const char *ip_current_file;
extern int lex_position;
extern int lex_next_position;
extern char pgrammar_scale_factor[SCANNER_TOKEN_LIMIT + 1];
extern char pgrammar_string_value[SCANNER_TOKEN_LIMIT + 1];
extern const char *ceh_expr_buffer;
extern int ceh_lex_position;
extern int ceh_lex_next_position;
extern char ceh_scale_factor[SCANNER_TOKEN_LIMIT + 1];

// Tells the grammar that the error token the scanner hands it next has been
// reported already, so that its recovery adds no syntax-error report.
void grammar_error_reported();
// Set when the grammar's parse stopped because its stack was exhausted.
extern bool parser_stack_exhausted;
// Netlist scanning from `source`; resets line number 1 and column 0.
void scanner_start_netlist(ScanLineSource source);
// Expression-string scanning of `text` (ceh_expr_buffer).
void scanner_start_expression(const char *text);
// The logical line being scanned (for the caret line), or null.
const char *scanner_current_line();
// The next token of the mode last started; fills the grammar's semantic value.
int scanner_next_token();
// The raw text of the last plain name, for scale words of the active mode.
const char *scanner_scale_text();
int scanner_expression_mode();
// A statement line of the shape most of a large netlist has, read ahead in
// one pass when its first token is scanned: `kind:instance`, nodes that are
// names or integers, parameters each given one plain number, and the line
// end. The scanner then hands the grammar one PLAIN_CALL token (the kind's
// name as its value) in place of the line's tokens before the line end, and
// the grammar builds the call from these records in the order its rules for
// those tokens would have.
struct PlainToken {
    int pattern;      // the scanner's pattern (name, parameter name, '=', integer, real)
    int token;        // the grammar token it would have been
    const char *text; // its text in the line, which stays until the line end is reduced
    size_t length;    // its length (a parameter name without its '=')
    int integer;      // an INTEGER token's value
    double real;      // a NUMBER token's value
};
constexpr int PLAIN_LINE_TOKENS = 128;
struct PlainLine {
    int count; // tokens before the line end
    PlainToken tokens[PLAIN_LINE_TOKENS];
};
// The line behind the last PLAIN_CALL token.
const PlainLine *scanner_plain_line();
// A name token's text as the scanner interns it (folded unless case matters).
const char *scanner_intern_name(const char *text, size_t length);
// No more PLAIN_CALL tokens in this parse: a syntax error was met, and the
// tokens its recovery discards are read one by one as before.
void scanner_block_plain_lines();
// A source over one text held by the caller (split at newlines).
struct TextLineSource {
    const char *text;
    const char *next;
    char *line;
    int capacity;
};
ScanLineSource text_line_source(TextLineSource *state, const char *text);
// The netlist line input over the run's preprocessed text.
ScanLineSource netlist_line_source();
void text_line_source_release(TextLineSource *state);
