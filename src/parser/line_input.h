// The netlist line reader: hands the scanners one logical netlist line at a
// time out of the preprocessed text, applying the netlist's line rules and
// turning the preprocessor's message blocks into parser messages.
#pragma once

struct Sewer;

// The parser's reporter. Kinds: 1 warning (level 3), 2 and 3 errors (levels 5
// and 6), 4 insufficient memory (level 9; the program stops), 5 fatal
// (level 10; the program stops).
void ip_error(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The reader takes its text from `global_input` (parser/parser.h), which the
// run sequence sets to the preprocessor's output; unset, lex_init reads the
// standard input. lex_uninit closes that stream and unsets it.
int lex_init();           // 1, or 0 when the line buffer cannot be had
void lex_uninit();
int lex_input();          // next character; 0 at the end of the input
void lex_unput(int c);    // pushes one character back
void read_next_line();    // fills the buffer with the next logical line
void process_string(char *text); // "" inside a scanned string becomes "

// The line being read and the read position in it (null before the first
// line); lex_at_eof is set once the input has no more lines.
extern char *lex_line_start;
extern char *lex_buf_ptr;
extern int lex_at_eof;
// Open library regions of each kind; while a secured one is open, messages
// leave out the text of the line.
extern int in_secured_library;
extern int in_unsecured_library;
// The netlist line number the scanner reports.
extern int pgrammarlineno;
