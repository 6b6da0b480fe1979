// The netlist scanner and its expression-string variant: one longest-match
// scanner over an ordered pattern list, reading the netlist one logical line at
// a time. Internal to the parser folder.
#pragma once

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
