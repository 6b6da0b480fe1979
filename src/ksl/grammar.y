/* Grammar of the extension language. The actions call the compiler, which
   appends instructions in the order the parser reduces. */
%{

#include <cstring>
#include <string>
#include <vector>

#include "ksl/compiler.h"
#include "ksl/scanner_tokens.h"
#include "ksl/token_file.h"
#include "qcl/aerr.h"
#include "qcl/regular_file.h"

#define YYMAXDEPTH 150
#define YYINITDEPTH 150

static int agram_lex();
static void agram_error(const char *message);
static int agramFirstToken = 0;
int agramLoopLevel = 0;
int agramDefunOpen = 0;
std::string agramDefunName;
int agramDefunLine = 0, agramDefunCol = 0;
int agramErrorFlag = 0;
std::string agramMessage;
char agramLocalVoc[1025] = "";
std::string agramFileName;
struct Positions {
    int line[10], column[10];
    int count = 0;
    void push(int l, int c)
    {
        if (count < 10) {
            line[count] = l;
            column[count] = c;
        }
        ++count;
    }
    void pop()
    {
        if (count > 0)
            --count;
    }
};
static Positions groups, blocks;
static std::vector<int> blockLocals;
void agram_report_error(int number, const char *text, int mode);

// A new error is counted when the parser reports one or an action fails; the
// recovery that follows reports it once.
static int agramNewError = 0;
#define CHECK(x) do { if (!(x)) { if (!AerrFlag) aerr_set("KSL", 220, "compile error", "%s", "syntax error"); agramNewError = 1; YYERROR; } } while (0)
#define ERR_AT(tokv, number, text, detail) do { aerr_set("KSL", number, text, "%s", detail); \
    aerr_set_location(agramFileName.c_str(), (tokv).line, (tokv).column); agramNewError = 1; YYERROR; } while (0)
#define release(v) ascan_free_token(&(v).tok)
static int leave(int n, int line, int column) { return n >= 2 ? acomp_op(47, line, column, n) : 1; }

// Dimension marks of brace lists. A list context (the right side of an
// assignment, a returned value, a call's arguments) starts at the depth of its
// enclosing blocks; the first list to close at a new deepest depth marks every
// depth from there down to the context's own, later lists at that depth one
// each, so the machine's dimension queue sees one mark per nesting level.
static int arrayDimStart = 0, arrayDimMax = 0;
// One entry per open argument list: true until its first brace opens.
static std::vector<bool> argumentsBeforeBrace;

static void start_list_context()
{
    arrayDimStart = AcompDepth;
    arrayDimMax = AcompDepth;
}

// At a brace's opening: the first brace of a call's arguments starts a context.
static void note_brace()
{
    if (!argumentsBeforeBrace.empty() && argumentsBeforeBrace.back()) {
        argumentsBeforeBrace.back() = false;
        start_list_context();
    }
}

// At a brace list's closing brace, `depth` being the depth inside it.
static int dimension_marks(int depth, int line, int column)
{
    int ok = 1;
    if (arrayDimMax == depth) {
        ok = acomp_op(53, line, column, 0);
    } else if (arrayDimMax < depth) {
        for (int d = arrayDimStart; d < depth && ok; ++d)
            ok = acomp_op(53, line, column, 0);
        arrayDimMax = depth;
    }
    if (depth <= arrayDimStart + 1)
        arrayDimMax = 0;
    return ok;
}
%}

%code requires {
#include "ksl/ksl_internal.h"
struct AgramValue {
    AgramToken tok;
    int n, line, column, l1, l2;
    char *text;
};
#define AGRAM_STYPE struct AgramValue
}
%define api.prefix {agram_}
%token ERRTOK 256 START_STATEMENTS 257 START_EXPRESSION 258
%token REAL 259 IMAGINARY 260 INTEGER 261 CHARACTER 262 BOOLEAN 263 STRING 264 NULLTOK 265 NAME 266
%token IF 270 THEN 271 ELSEIF 272 ELSE 273 FOR 274 DO 275 WHILE 276 GOTO 277 DEFUN 278 RETURN 279
%token BREAK 280 DECL 281 CONTINUE 282 SWITCH 283 CASE 284 DEFAULT 285 OR 286 AND 287 EQ 288 NE 289
%token GE 290 LE 291 DEC 292 INC 293 SHL 294 SHR 295 VOC 296
%token MULASSIGN 297 DIVASSIGN 298 ADDASSIGN 299 SUBASSIGN 300 SHLASSIGN 301 SHRASSIGN 302
%token MODASSIGN 303 ORASSIGN 304 ANDASSIGN 305 XORASSIGN 306
%token POW 307 ARROW 308 SEQ 309 DOTMUL 310 DOTDIV 311 DOTPOW 312 STRINGDOT 313 DOTDOT 314
%token DOTADD 315 DOTSUB 316 DOLLAR 317 DOLLAR2 318 QUOTED 319

%nonassoc LOWER_THAN_ELSE
%nonassoc ELSE ELSEIF
%right '=' MULASSIGN DIVASSIGN ADDASSIGN SUBASSIGN SHLASSIGN SHRASSIGN MODASSIGN ORASSIGN ANDASSIGN
%right '?' ':' THEN
%left OR
%left AND
%left '|'
%left '^'
%left '&'
%left EQ NE
%left '<' '>' LE GE
%left SHL SHR
%nonassoc LOWSEQ
%left SEQ
%left '+' '-' DOTADD DOTSUB
%left '*' '/' '%' DOTMUL DOTDIV
%right UNARY '!' '~'
%left POW DOTPOW '\''
%left INC DEC

%start start
%%

start: START_STATEMENTS statement_list
     | START_EXPRESSION expression
     ;

statement_list: %empty
              | statement_list statement
              ;

statement: simple_statement
         | lbrace statements '}'
           { CHECK(acomp_drop_local(blockLocals.back()));
             blockLocals.pop_back(); blocks.pop(); --AcompDepth; }
         | lbrace '}' { blockLocals.pop_back(); blocks.pop(); --AcompDepth; }
         ;

statements: statement
          | statements statement
          ;

lbrace: '{' { note_brace(); blocks.push($1.line, $1.column); blockLocals.push_back(acomp_num_local()); ++AcompDepth; $$ = $1; }
      ;

lparen: '(' { groups.push($1.line, $1.column); $$ = $1; }
      ;

rparen: ')' { groups.pop(); $$ = $1; }
      ;

simple_statement:
      DECL declarators ';'
    | function_head lparen parameters rparen statement
      { CHECK(acomp_null() && acomp_op(20, $5.line, $5.column, 1) && acomp_define_funct($5.line, $5.column));
        agramDefunOpen = 0; agramDefunName.clear(); }
    | function_head lparen parameters rparen '=' expression_list ';'
      { CHECK(leave($6.n, $7.line, $7.column) && acomp_op(20, $7.line, $7.column, 1) &&
              acomp_define_funct($7.line, $7.column));
        agramDefunOpen = 0; agramDefunName.clear(); }
    | if_chain %prec LOWER_THAN_ELSE
      { CHECK(acomp_set_label($1.l1)); if ($1.l2 >= 0) CHECK(acomp_set_label($1.l2)); }
    | if_chain ELSE
      { if ($1.l2 < 0) $1.l2 = acomp_add_label();
        CHECK(acomp_jump($1.l2, $2.line, $2.column) && acomp_set_label($1.l1)); }
      statement
      { CHECK(acomp_set_label($1.l2)); }
    | DO
      { $$.n = acomp_add_label(); acomp_begin_loop(); CHECK(acomp_set_label($$.n)); ++agramLoopLevel; }
      statement WHILE
      { CHECK(acomp_set_label(acomp_loop_again())); }
      lparen expression_list rparen ';'
      { CHECK(leave($7.n, $8.line, $8.column) && acomp_branch_true($2.n, $4.line, $4.column) &&
              acomp_set_label(acomp_loop_exit()) && acomp_end_loop() > 0);
        --agramLoopLevel; }
    | WHILE
      { acomp_begin_loop(); CHECK(acomp_set_label(acomp_loop_again())); ++agramLoopLevel; }
      lparen expression_list rparen
      { CHECK(leave($4.n, $5.line, $5.column) && acomp_op(3, $3.line, $3.column, 1) &&
              acomp_branch_true(acomp_loop_exit(), $3.line, $3.column)); }
      statement
      { CHECK(acomp_jump(acomp_loop_again(), $1.line, $1.column) && acomp_set_label(acomp_loop_exit()) &&
              acomp_end_loop() > 0);
        --agramLoopLevel; }
    | FOR lparen for_part ';'
      { /* The initialiser's value is dropped at once, so every path keeps the stack balanced. */
        CHECK(acomp_op(0, $4.line, $4.column, 1));
        $$.n = acomp_add_label(); acomp_begin_loop(); CHECK(acomp_set_label($$.n)); ++agramLoopLevel; }
      for_condition ';'
      { $$.n = acomp_add_label();
        if ($6.n) CHECK(acomp_branch_true($$.n, $7.line, $7.column) &&
                        acomp_jump(acomp_loop_exit(), $7.line, $7.column));
        else CHECK(acomp_jump($$.n, $7.line, $7.column));
        CHECK(acomp_set_label(acomp_loop_again())); }
      for_part rparen
      { CHECK(acomp_op(0, $10.line, $10.column, 1) && acomp_jump($5.n, $10.line, $10.column) &&
              acomp_set_label($8.n)); }
      statement
      { CHECK(acomp_jump(acomp_loop_again(), $1.line, $1.column) && acomp_set_label(acomp_loop_exit()) &&
              acomp_end_loop() > 0);
        --agramLoopLevel; }
    | SWITCH lparen expression_list rparen
      { CHECK(leave($3.n, $4.line, $4.column)); acomp_begin_loop();
        CHECK(acomp_jump(acomp_loop_again(), $1.line, $1.column)); ++agramLoopLevel; }
      '{' switch_items '}'
      { CHECK(acomp_jump(acomp_loop_exit(), $8.line, $8.column) && acomp_set_label(acomp_loop_again()) &&
              acomp_branch_table($1.line, $1.column) && acomp_set_label(acomp_loop_exit()) && acomp_end_loop() > 0);
        --agramLoopLevel; }
    | NAME ':'
      { int label = acomp_label($1.tok.pos.text, $1.line, $1.column); release($1); CHECK(acomp_set_label(label)); }
    | GOTO NAME ';'
      { int label = acomp_label($2.tok.pos.text, $2.line, $2.column); release($2);
        CHECK(acomp_jump(label, $1.line, $1.column)); }
    | BREAK ';'
      { if (agramLoopLevel <= 0) ERR_AT($1, 233, "only allowed within a loop", "break");
        CHECK(acomp_jump(acomp_loop_exit(), $1.line, $1.column)); }
    | CONTINUE ';'
      { if (agramLoopLevel <= 0) ERR_AT($1, 233, "only allowed within a loop", "continue");
        CHECK(acomp_jump(acomp_loop_again(), $1.line, $1.column)); }
    | RETURN { start_list_context(); } expression_list ';'
      { if (!agramDefunOpen) ERR_AT($1, 230, "only allowed within function definition", "return");
        CHECK(leave($3.n, $4.line, $4.column) && acomp_op(20, $1.line, $1.column, 1)); }
    | RETURN ';'
      { if (!agramDefunOpen) ERR_AT($1, 230, "only allowed within function definition", "return");
        CHECK(acomp_null() && acomp_op(20, $1.line, $1.column, 1)); }
    | expression_list ';'
      { CHECK(leave($1.n, $2.line, $2.column) && acomp_op(0, $2.line, $2.column, 1)); }
    | ';'
    | VOC '(' NAME ')'
      { if (std::strlen($3.tok.pos.text) > 1024) { release($3); ERR_AT($3, 224, "vocabulary name too long", ""); }
        std::strcpy(agramLocalVoc, $3.tok.pos.text); release($3); AcompCurrentVoc = agramLocalVoc; }
    | VOC '(' ')' { AcompCurrentVoc = AcompDefaultVoc; }
    | error
      { /* Compiling to instructions, the first error ends the compile. Writing a
           token file the parse goes on: the parser discards input until three
           tokens are shifted, and errors met meanwhile are not counted again. */
        if (agramNewError) { agramNewError = 0; agram_report_error(0, nullptr, 2); }
        if (!acomp_ktf_open()) YYABORT; }
    ;

for_part: %empty { CHECK(acomp_null()); }
        | expression_list { CHECK(leave($1.n, $1.line, $1.column)); }
        ;

for_condition: %empty { $$.n = 0; }
             | expression_list { CHECK(leave($1.n, $1.line, $1.column)); $$.n = 1; }
             ;

switch_items: %empty
            | switch_items switch_item
            ;

switch_item: CASE INTEGER ':' { CHECK(acomp_add_case($2.tok.integer)); }
           | CASE '-' INTEGER ':' { CHECK(acomp_add_case(-$3.tok.integer)); }
           | CASE CHARACTER ':' { CHECK(acomp_add_case($2.tok.integer)); }
           | CASE BOOLEAN ':' { CHECK(acomp_add_case($2.tok.integer)); }
           | CASE NAME ':' { int ok = acomp_add_const_case($2.tok.pos.text); release($2); CHECK(ok); }
           | DEFAULT ':' { CHECK(acomp_set_loop_default()); }
           | statement
           ;

function_head: DEFUN NAME vocabulary_modifier
      { if (agramDefunOpen) { release($2); ERR_AT($1, 232, "not allowed within function definition", "defun"); }
        agramDefunOpen = 1; agramDefunName = std::string($2.tok.pos.text).substr(0, 255);
        agramDefunLine = $1.line; agramDefunCol = $1.column;
        int ok = acomp_begin_funct($3.text, $2.tok.pos.text, $1.line, $1.column);
        release($2); CHECK(ok); $$ = $1; }
    ;

vocabulary_modifier: %empty { $$.text = nullptr; }
                   | VOC '(' NAME ')'
                     { /* The interned name lives on, so an abandoned parse leaks nothing. */
                       Value *name = avoc_new_name($3.tok.pos.text); $$.text = const_cast<char *>(aval_string_text(name));
                       aval_free_value(name); release($3); }
                   | VOC '(' ')' { $$.text = nullptr; }
                   ;

parameters: %empty
          | parameter_names
          | error { aerr_set("KSL", 234, "function argument declaration error", nullptr);
                    agram_report_error(234, "function argument declaration error", 1); }
          ;

parameter_names: NAME { int ok = acomp_add_arg($1.tok.pos.text); release($1); CHECK(ok); }
               | parameter_names ',' NAME { int ok = acomp_add_arg($3.tok.pos.text); release($3); CHECK(ok); }
               ;

declarators: declarator
           | declarators ',' declarator
           ;

declarator: decl_name
          | decl_name '=' { CHECK(acomp_word_ref($1.text, $1.tok.pos.text)); start_list_context(); } expression
            { CHECK(acomp_op(16, $2.line, $2.column, 2) && acomp_op(0, $2.line, $2.column, 1)); }
          ;

decl_name: NAME vocabulary_modifier
      { int ok = AcompDepth > 0 && !$2.text ? acomp_add_local($1.tok.pos.text) : acomp_add_global($2.text, $1.tok.pos.text);
        $$ = $1; $$.text = $2.text; CHECK(ok); }
    ;

if_chain: if_head statement { $$ = $1; $$.l2 = -1; }
        | if_chain ELSEIF
          { if ($1.l2 < 0) $1.l2 = acomp_add_label();
            CHECK(acomp_jump($1.l2, $2.line, $2.column) && acomp_set_label($1.l1)); }
          if_head statement
          { $$ = $1; $$.l1 = $4.l1; }
        ;

if_head: IF lparen expression_list rparen
      { $$ = $1; $$.l1 = acomp_add_label();
        CHECK(leave($3.n, $4.line, $4.column) && acomp_op(59, $4.line, $4.column, 1) &&
              acomp_op(3, $4.line, $4.column, 1) && acomp_branch_true($$.l1, $4.line, $4.column)); }
    ;

expression_list: expression { $$ = $1; $$.n = 1; }
               | expression_list ',' expression { $$ = $1; $$.n = $1.n + 1; $$.line = $2.line; $$.column = $2.column; }
               ;

inline_if: if_head THEN { CHECK(acomp_op(61, $2.line, $2.column, 0)); } expression
           { $$ = $1; $$.l2 = -1; }
         | inline_if ELSEIF
           { if ($1.l2 < 0) $1.l2 = acomp_add_label();
             CHECK(acomp_op(60, $2.line, $2.column, 0) && acomp_jump($1.l2, $2.line, $2.column) && acomp_set_label($1.l1)); }
           if_head THEN { CHECK(acomp_op(61, $5.line, $5.column, 0)); } expression
           { $$ = $1; $$.l1 = $4.l1; }
         ;

expression:
      lparen expression_list rparen { CHECK(leave($2.n, $3.line, $3.column)); $$ = $1; }
    | '[' rows ']' { if ($2.n > 1) CHECK(acomp_op(64, $1.line, $1.column, 0) && acomp_op(58, $1.line, $1.column, $2.n)); $$ = $1; }
    | lbrace expression_list '}'
      { int depth = AcompDepth;
        blocks.pop(); blockLocals.pop_back(); --AcompDepth;
        CHECK(dimension_marks(depth, $3.line, $3.column) && acomp_op(46, $3.line, $3.column, $2.n)); $$ = $1; }
    | reference '=' { start_list_context(); } expression { CHECK(acomp_op(16, $1.line, $1.column, 2)); $$ = $1; }
    | reference compound_operator
      { CHECK(acomp_op(36, $2.line, $2.column, 1) && acomp_op(17, $1.line, $1.column, 1)); }
      expression %prec '='
      { CHECK(acomp_op($2.n, $2.line, $2.column, 2) && acomp_op(16, $1.line, $1.column, 2)); $$ = $1; }
    | expression '?'
      { $$.n = acomp_add_label();
        CHECK(acomp_op(59, $2.line, $2.column, 1) && acomp_op(3, $2.line, $2.column, 1) &&
              acomp_branch_true($$.n, $2.line, $2.column) && acomp_op(61, $2.line, $2.column, 0)); }
      expression ':'
      { $$.n = acomp_add_label();
        CHECK(acomp_op(60, $5.line, $5.column, 0) && acomp_jump($$.n, $5.line, $5.column) && acomp_set_label($3.n)); }
      expression %prec '?'
      { CHECK(acomp_op(65, $5.line, $5.column, 0) && acomp_set_label($6.n)); $$ = $1; }
    | inline_if ELSE
      { if ($1.l2 < 0) $1.l2 = acomp_add_label();
        CHECK(acomp_op(60, $2.line, $2.column, 0) && acomp_jump($1.l2, $2.line, $2.column) && acomp_set_label($1.l1)); }
      expression %prec '?'
      { CHECK(acomp_op(65, $2.line, $2.column, 0) && acomp_set_label($1.l2)); $$ = $1; }
    | sequence %prec LOWSEQ { CHECK(acomp_op(45, $1.line, $1.column, $1.n)); $$ = $1; }
    | SEQ { CHECK(acomp_op(45, $1.line, $1.column, 0)); $$ = $1; }
    | expression OR
      { $$.n = -1;
        if (!agramExpressionContext) {
            $$.n = acomp_add_label();
            CHECK(acomp_op(63, $2.line, $2.column, 0) && acomp_op(36, $2.line, $2.column, 1) &&
                  acomp_branch_true($$.n, $2.line, $2.column) && acomp_op(0, $2.line, $2.column, 1) &&
                  acomp_op(63, $2.line, $2.column, 0));
        } }
      expression
      { /* In an expression context both operands are evaluated: they may be
           dataset values, which have no single truth value to decide on. */
        if (agramExpressionContext) CHECK(acomp_op(1, $2.line, $2.column, 2) && acomp_op(63, $2.line, $2.column, 0));
        else CHECK(acomp_op(63, $2.line, $2.column, 0) && acomp_set_label($3.n));
        $$ = $1; }
    | expression AND
      { $$.n = -1;
        if (!agramExpressionContext) {
            $$.n = acomp_add_label();
            CHECK(acomp_op(62, $2.line, $2.column, 0) && acomp_op(36, $2.line, $2.column, 1) &&
                  acomp_op(3, $2.line, $2.column, 1) && acomp_branch_true($$.n, $2.line, $2.column) &&
                  acomp_op(0, $2.line, $2.column, 1) && acomp_op(62, $2.line, $2.column, 0));
        } }
      expression
      { if (agramExpressionContext) CHECK(acomp_op(2, $2.line, $2.column, 2) && acomp_op(62, $2.line, $2.column, 0));
        else CHECK(acomp_op(62, $2.line, $2.column, 0) && acomp_set_label($3.n));
        $$ = $1; }
    | '!' expression { CHECK(acomp_op(3, $1.line, $1.column, 1)); $$ = $1; }
    | '~' expression { CHECK(acomp_op(28, $1.line, $1.column, 1)); $$ = $1; }
    | '-' expression %prec UNARY { CHECK(acomp_op(15, $1.line, $1.column, 1)); $$ = $1; }
    | '+' expression %prec UNARY { $$ = $1; }
    | expression POW expression { CHECK(acomp_op(43, $2.line, $2.column, 2)); }
    | expression EQ expression { CHECK(acomp_op(4, $2.line, $2.column, 2)); }
    | expression NE expression { CHECK(acomp_op(5, $2.line, $2.column, 2)); }
    | expression GE expression { CHECK(acomp_op(6, $2.line, $2.column, 2)); }
    | expression LE expression { CHECK(acomp_op(7, $2.line, $2.column, 2)); }
    | expression '>' expression { CHECK(acomp_op(8, $2.line, $2.column, 2)); }
    | expression '<' expression { CHECK(acomp_op(9, $2.line, $2.column, 2)); }
    | expression '+' expression { CHECK(acomp_op(10, $2.line, $2.column, 2)); }
    | expression '-' expression { CHECK(acomp_op(11, $2.line, $2.column, 2)); }
    | expression '*' expression { CHECK(acomp_op(12, $2.line, $2.column, 2)); }
    | expression '%' expression { CHECK(acomp_op(13, $2.line, $2.column, 2)); }
    | expression '/' expression { CHECK(acomp_op(14, $2.line, $2.column, 2)); }
    | expression DOTMUL expression { CHECK(acomp_op(50, $2.line, $2.column, 2)); }
    | expression DOTDIV expression { CHECK(acomp_op(51, $2.line, $2.column, 2)); }
    | expression DOTPOW expression { CHECK(acomp_op(52, $2.line, $2.column, 2)); }
    | expression DOTADD expression { CHECK(acomp_op(54, $2.line, $2.column, 2)); }
    | expression DOTSUB expression { CHECK(acomp_op(55, $2.line, $2.column, 2)); }
    | expression '&' expression { CHECK(acomp_op(25, $2.line, $2.column, 2)); }
    | expression '^' expression { CHECK(acomp_op(26, $2.line, $2.column, 2)); }
    | expression '|' expression { CHECK(acomp_op(27, $2.line, $2.column, 2)); }
    | expression SHL expression { CHECK(acomp_op(29, $2.line, $2.column, 2)); }
    | expression SHR expression { CHECK(acomp_op(30, $2.line, $2.column, 2)); }
    | expression '\'' { CHECK(acomp_op(49, $2.line, $2.column, 1)); }
    | '&' reference { $$ = $1; }
    | INC reference { CHECK(acomp_op(31, $1.line, $1.column, 1)); $$ = $1; }
    | DEC reference { CHECK(acomp_op(32, $1.line, $1.column, 1)); $$ = $1; }
    | reference INC { CHECK(acomp_op(33, $2.line, $2.column, 1)); }
    | reference DEC { CHECK(acomp_op(34, $2.line, $2.column, 1)); }
    | DOLLAR word { CHECK(acomp_op(17, $1.line, $1.column, 1)); $$ = $1; }
    | DOLLAR2 { CHECK(acomp_op(57, $1.line, $1.column, 0)); $$ = $1; }
    | reference NAME
      { double f = agram_trans_unit($2.tok.pos.text); release($2); CHECK(f != 0);
        CHECK(acomp_op(17, $1.line, $1.column, 1) && acomp_real(f) && acomp_op(12, $2.line, $2.column, 2)); }
    | reference { CHECK(acomp_op(17, $1.line, $1.column, 1)); }
    | number
    | number NAME
      { double f = agram_trans_unit($2.tok.pos.text); release($2); CHECK(f != 0);
        CHECK(acomp_real(f) && acomp_op(12, $2.line, $2.column, 2)); }
    | CHARACTER { CHECK(acomp_char($1.tok.integer)); }
    | BOOLEAN { CHECK(acomp_bool($1.tok.integer)); }
    | STRING { int ok = acomp_string($1.tok.pos.text); release($1); CHECK(ok); }
    | QUOTED { int ok = acomp_string($1.tok.pos.text); release($1); CHECK(ok); }
    | NULLTOK { CHECK(acomp_null()); }
    ;

number: REAL { CHECK(acomp_real($1.tok.real)); }
      | IMAGINARY { CHECK(acomp_imag($1.tok.real)); }
      | INTEGER { CHECK(acomp_integer($1.tok.integer)); }
      ;

rows: expression_list { CHECK(acomp_op(64, $1.line, $1.column, 0) && acomp_op(58, $1.line, $1.column, $1.n)); $$.n = 1; }
    | rows ';' expression_list
      { CHECK(acomp_op(64, $3.line, $3.column, 0) && acomp_op(58, $3.line, $3.column, $3.n)); $$.n = $1.n + 1; }
    ;

sequence: expression SEQ expression { $$ = $2; $$.n = 2; }
        | sequence SEQ expression { $$ = $1; $$.n = $1.n + 1; }
        ;

compound_operator: MULASSIGN { $$ = $1; $$.n = 12; }
                 | DIVASSIGN { $$ = $1; $$.n = 14; }
                 | MODASSIGN { $$ = $1; $$.n = 13; }
                 | ADDASSIGN { $$ = $1; $$.n = 10; }
                 | SUBASSIGN { $$ = $1; $$.n = 11; }
                 | SHLASSIGN { $$ = $1; $$.n = 29; }
                 | SHRASSIGN { $$ = $1; $$.n = 30; }
                 | ORASSIGN { $$ = $1; $$.n = 27; }
                 | ANDASSIGN { $$ = $1; $$.n = 25; }
                 ;

reference: word { $$ = $1; }
         | word suffixes { CHECK(acomp_op(48, $1.line, $1.column, $2.n + 1)); $$ = $1; }
         | '*' reference { CHECK(acomp_op(17, $1.line, $1.column, 1)); $$ = $1; }
         | POW reference { CHECK(acomp_op(17, $1.line, $1.column, 1) && acomp_op(17, $1.line, $1.column, 1)); $$ = $1; }
         | '*' lparen expression_list rparen { CHECK(leave($3.n, $4.line, $4.column)); $$ = $1; }
         | STRINGDOT { int ok = acomp_string($1.tok.pos.text); release($1); CHECK(ok); } suffixes
           { CHECK(acomp_op(48, $1.line, $1.column, $3.n + 1)); $$ = $1; }
         | QUOTED { int ok = acomp_string($1.tok.pos.text); release($1); CHECK(ok); } suffixes
           { CHECK(acomp_op(48, $1.line, $1.column, $3.n + 1)); $$ = $1; }
         | DOLLAR2 { CHECK(acomp_op(57, $1.line, $1.column, 0)); } suffixes
           { CHECK(acomp_op(48, $1.line, $1.column, $3.n + 1)); $$ = $1; }
         | DOLLAR word { CHECK(acomp_op(17, $1.line, $1.column, 1)); } suffixes
           { CHECK(acomp_op(48, $1.line, $1.column, $4.n + 1)); $$ = $1; }
         ;

suffixes: suffix { $$.n = $1.n; }
        | suffixes suffix { $$.n = $1.n + $2.n; }
        ;

suffix: '.' NAME { int ok = acomp_token_ref($2.tok.pos.text, 1); release($2); CHECK(ok); $$.n = 1; }
      | '.' DOLLAR word { CHECK(acomp_op(17, $2.line, $2.column, 1)); $$.n = 1; }
      | DOTDOT { CHECK(acomp_token_ref(".", 1)); $$.n = 1; }
      | ARROW NAME { int ok = acomp_token_ref($2.tok.pos.text, 2); release($2); CHECK(ok); $$.n = 1; }
      | '[' index_list ']' { $$.n = $2.n; }
      | lparen { argumentsBeforeBrace.push_back(true); } arguments rparen
        { argumentsBeforeBrace.pop_back(); CHECK(acomp_op(56, $1.line, $1.column, $3.n)); $$.n = 1; }
      ;

index_list: expression { $$.n = 1; }
          | index_list ',' expression { $$.n = $1.n + 1; }
          ;

arguments: %empty { $$.n = 0; }
         | expression { $$.n = 1; }
         | argument_commas optional_argument { $$.n = $1.n + 1; }
         | argument_commas error
           { aerr_set("KSL", 235, "function parameter list error", nullptr);
             agram_report_error(235, "function parameter list error", 1); $$.n = $1.n; }
         ;

argument_commas: optional_argument ',' { $$.n = 1; }
               | argument_commas optional_argument ',' { $$.n = $1.n + 1; }
               ;

optional_argument: %empty { CHECK(acomp_null()); }
                 | expression
                 ;

word: NAME vocabulary_modifier
      { int ok = acomp_word_ref($2.text, $1.tok.pos.text); release($1); CHECK(ok); $$ = $1; }
    ;

%%

static int agram_lex()
{
    int first = agramFirstToken;
    agramFirstToken = 0;
    int token = ascan_lex(first);
    int code, last, character, line, column;
    ascan_get_error(&code, &last, &character, &line, &column);
    agram_lval.tok = ascan_lval;
    agram_lval.line = line;
    agram_lval.column = column;
    agram_lval.text = nullptr;
    agram_lval.n = 0;
    agram_lval.l1 = agram_lval.l2 = -1;
    return token;
}

static void agram_error(const char *message)
{
    agramNewError = 1;
    // The parser's fixed stacks are exhausted by input nested more deeply than they hold.
    agramMessage = std::strstr(message, "exhausted") ? "yacc stack overflow" : "syntax error";
}

namespace {
struct TokenError {
    int number;
    const char *text;
};

TokenError error_for_token(int token)
{
    switch (token) {
    case '!': case '~': case kTokDec: case kTokInc:
        return {243, "illegal context for unary operator"};
    case '%': case '&': case '*': case '+': case '-': case '/': case '<': case '=': case '>': case '^': case '|':
    case kTokOr: case kTokAnd: case kTokEq: case kTokNe: case kTokGe: case kTokLe: case kTokShl: case kTokShr:
    case kTokMulAssign: case kTokDivAssign: case kTokAddAssign: case kTokSubAssign: case kTokShlAssign:
    case kTokShrAssign: case kTokModAssign: case kTokOrAssign: case kTokAndAssign: case kTokXorAssign:
        return {242, "operand missing for operator"};
    case ';':
        return {248, "statement separator not expected"};
    case '?':
        return {244, "illegal context for conditional operator"};
    case '{': case '}':
        return {246, "illegal context for statement block"};
    case kTokReal: case kTokImaginary: case kTokInteger: case kTokCharacter: case kTokBoolean: case kTokString:
    case kTokName:
        return {250, "operator or statement separator missing"};
    case kTokIf: case kTokThen: case kTokFor: case kTokDo: case kTokWhile: case kTokGoto: case kTokDefun:
    case kTokReturn: case kTokBreak: case kTokDecl: case kTokContinue: case kTokSwitch: case kTokCase:
        return {241, "illegal context for reserved word"};
    case kTokElse:
        return {249, "ELSE does not have corresponding IF"};
    case kTokVoc:
        return {251, "illegal context for vocabulary modifier"};
    }
    return {220, nullptr};
}

void report_open(Positions &positions, int number, const char *text)
{
    if (positions.count <= 0)
        return;
    int index = positions.count > 10 ? 9 : positions.count - 1;
    aerr_set("KSL", number, text, nullptr);
    aerr_set_location(agramFileName.c_str(), positions.line[index], positions.column[index]);
    aerr_add_location();
    aerr_report();
    positions.count = 0;
}
} // namespace

void agram_report_error(int number, const char *text, int mode)
{
    bool firstReport = !agramErrorFlag;
    agramErrorFlag = 1;
    int code, last, character, line, column;
    int scannerError = ascan_get_error(&code, &last, &character, &line, &column);
    bool located = false;
    if (!AerrFlag) {
        if (scannerError && firstReport) {
            if (code == 1) {
                unsigned char byte = (unsigned char)character;
                if (byte < 32 || byte >= 128)
                    aerr_set("KSL", 221, "non-printable character in input", "0x%02x", byte);
                else
                    aerr_set("KSL", 221, "illegal character in input", "'%c'", byte);
            } else if (code == 2) {
                aerr_set("KSL", 223, "comment not closed", nullptr);
            } else if (code == 3) {
                aerr_set("KSL", 222, "string not closed", nullptr);
            } else {
                aerr_set("KSL", 252, "single quoted string not closed (may have embedded unescaped ' in string)", nullptr);
            }
        } else if (mode == 0 && firstReport && agramMessage == "yacc stack overflow") {
            aerr_set("KSL", 220, "compile error", "%s", agramMessage.c_str());
        } else if (mode == 0 || (mode == 1 && (AcompDepth > 0 || agramDefunOpen))) {
            // nothing to record
        } else if (mode == 1) {
            aerr_set("KSL", number, text, nullptr);
        } else {
            TokenError e = error_for_token(last);
            if (e.text)
                aerr_set("KSL", e.number, e.text, nullptr);
            else
                aerr_set("KSL", 220, "compile error", "%s", agramMessage.empty() ? "syntax error" : agramMessage.c_str());
        }
        if (AerrFlag) {
            aerr_set_location(agramFileName.c_str(), line, column);
            located = true;
        }
    }
    if (AerrFlag) {
        if (!located && !aerr_has_location())
            aerr_set_location(agramFileName.c_str(), line, column);
        aerr_add_location();
        aerr_report();
    }
    report_open(groups, 247, "expression group not closed");
    if (mode != 2)
        report_open(blocks, 240, "statement block not closed");
    if (agramDefunOpen) {
        aerr_set("KSL", 237, "function definition not completed", "%s", agramDefunName.c_str());
        aerr_set_location(agramFileName.c_str(), agramDefunLine, agramDefunCol);
        aerr_add_location();
        aerr_report();
        agramDefunOpen = 0;
        agramDefunName.clear();
    }
}

namespace {
void reset_parser()
{
    agramNewError = 0;
    agramLoopLevel = 0;
    agramDefunOpen = 0;
    agramDefunName.clear();
    groups.count = blocks.count = 0;
    blockLocals.clear();
    argumentsBeforeBrace.clear();
    arrayDimStart = arrayDimMax = 0;
    agramErrorFlag = 0;
    agramMessage = "syntax error";
    agramLocalVoc[0] = 0;
    aerr_clear();
    aerr_set_location(nullptr, 0, 0);
    acomp_reset();
}

// Parses the input the scanner holds into the top list; 1 when nothing was reported.
int parse_into_list(int startToken)
{
    agramFirstToken = startToken;
    int failed = agram_parse();
    if (failed) {
        agram_report_error(0, nullptr, 0);
        // A function body left open by an abandoned parse is discarded.
        while (aprg_num_lists() > 1 && agramErrorFlag >= 0) {
            aprg_free_instruction_list();
            if (aprg_num_lists() <= 1)
                break;
        }
    }
    AcompCurrentVoc = AcompDefaultVoc;
    return agramErrorFlag ? 0 : 1;
}

bool set_default_voc(const char *voc, const char *message)
{
    if (!voc)
        voc = "";
    if (std::strlen(voc) > 1024) {
        aerr_process_error("KSL", 226, message, "%s", voc);
        return false;
    }
    std::strcpy(AcompDefaultVoc, voc);
    AcompCurrentVoc = AcompDefaultVoc;
    return true;
}
} // namespace

int agramCopyScope = 0;
int agramExpressionContext = 0;

int agram_read_comd(const char *voc, const char *text)
{
    if (!text || !*text)
        return 1;
    if (!ascan_read_string(text)) {
        aerr_set("KSL", 229, "interpreter invoked recursively", "%s", "");
        return 0;
    }
    reset_parser();
    agramFileName = "";
    if (!set_default_voc(voc, "default vocabulary name too long for command")) {
        ascan_reset();
        return 0;
    }
    int listsBefore = aprg_num_lists();
    aprg_push_instruction_list();
    if (agramCopyScope)
        aprg_copy_previous_scope();
    int ok = parse_into_list(kTokStartStatements);
    while (aprg_num_lists() > listsBefore + 1)
        aprg_free_instruction_list();
    ascan_reset();
    return ok;
}

namespace {
// Opens a script for reading. Only a regular file is read: a device or a
// pipe named as a script (/dev/zero) would be read until memory runs out.
FILE *open_script(const char *path) { return qcl_fopen_regular(path, "r", nullptr); }
} // namespace

int agram_read_file(const char *voc, const char *path)
{
    if (ascan_active()) {
        aerr_set("KSL", 229, "interpreter invoked recursively", "%s", "");
        return 0;
    }
    FILE *file = open_script(path);
    if (!file) {
        aerr_process_error("KSL", 225, "error opening input file for read", "%s", path);
        return 0;
    }
    ascan_read_file(path, file);
    std::fclose(file);
    reset_parser();
    agramFileName = path;
    if (!set_default_voc(voc, "default vocabulary name too long for read file")) {
        ascan_reset();
        return 0;
    }
    int listsBefore = aprg_num_lists();
    aprg_push_instruction_list();
    aprg_set_file(path);
    int ok = parse_into_list(kTokStartStatements);
    while (aprg_num_lists() > listsBefore + 1)
        aprg_free_instruction_list();
    ascan_reset();
    return ok;
}

namespace {
// Parses the scanner's input into a token file; 1 when nothing was reported.
int compile_to_token_file(const char *tokenPath, const char *sourceName)
{
    reset_parser();
    agramFileName = sourceName;
    set_default_voc("", "");
    if (!acomp_open_ktf(tokenPath, sourceName)) {
        if (AerrFlag)
            aerr_report();
        ascan_reset();
        return 0;
    }
    agramFirstToken = kTokStartStatements;
    if (agram_parse())
        agram_report_error(0, nullptr, 0);
    AcompCurrentVoc = AcompDefaultVoc;
    int closed = acomp_close_ktf();
    if (!closed && AerrFlag)
        aerr_report();
    ascan_reset();
    return closed && !agramErrorFlag;
}
} // namespace

int agram_compile_file(const char *sourcePath, const char *tokenPath)
{
    if (ascan_active()) {
        aerr_set("KSL", 229, "interpreter invoked recursively", "%s", "");
        return 0;
    }
    FILE *file = open_script(sourcePath);
    if (!file) {
        aerr_process_error("KSL", 225, "error opening input file for compile", "%s", sourcePath);
        return 0;
    }
    ascan_read_file(sourcePath, file);
    std::fclose(file);
    return compile_to_token_file(tokenPath, sourcePath);
}

int agram_compile_comd(const char *text, const char *tokenPath)
{
    if (!text || !*text)
        return 1;
    if (!ascan_read_string(text)) {
        aerr_set("KSL", 229, "interpreter invoked recursively", "%s", "");
        return 0;
    }
    return compile_to_token_file(tokenPath, "");
}

double agram_trans_unit(const char *name)
{
    struct Factor {
        const char *name;
        double factor;
    };
    static const Factor predefined[] = {{"mil", 2.54e-5}, {"mils", 2.54e-5}, {"cm", 0.01}, {"in", 0.0254},
                                        {"ft", 12 * 0.0254}, {"mi", 5280 * 12 * 0.0254}, {"nmi", 1852},
                                        {"PHz", 1e15}, {"dB", 1}};
    static const char *const units[] = {"A", "F", "H", "Hz", "meter", "meters", "metre", "metres",
                                        "Ohm", "Ohms", "S", "sec", "V", "W"};
    static const Factor prefixes[] = {{"a", 1e-18}, {"f", 1e-15}, {"p", 1e-12}, {"n", 1e-9}, {"u", 1e-6},
                                      {"m", 1e-3},  {"_", 1},     {"k", 1e3},   {"K", 1e3},  {"M", 1e6},
                                      {"G", 1e9},   {"T", 1e12}};
    if (!name || !*name)
        return 0;
    for (const Factor &f : predefined)
        if (std::strcmp(name, f.name) == 0)
            return f.factor;
    for (const char *unit : units)
        if (std::strcmp(name, unit) == 0)
            return 1;
    for (const Factor &f : prefixes)
        if (name[0] == f.name[0])
            return f.factor;
    return 0;
}
