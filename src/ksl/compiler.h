// The compiler operations that the grammar's actions call: each appends
// instructions to the program builder's top list.
#pragma once
#include "ksl/ksl_internal.h"

// 1 while the compiler appends instructions, 0 while it writes a token file.
extern int AcompInteract;
extern int AcompDepth;
extern const char *AcompCurrentVoc;
extern char AcompDefaultVoc[1025];

void acomp_reset();
int acomp_word_ref(const char *voc, const char *name);
int acomp_token_ref(const char *name, int memberType);
int acomp_op(int op, int line, int column, int count);
int acomp_integer(int32_t n);
int acomp_real(double x);
int acomp_imag(double x);
int acomp_char(int c);
int acomp_string(const char *text);
int acomp_bool(int b);
int acomp_null();
int acomp_true();
int acomp_add_global(const char *voc, const char *name);
int acomp_add_arg(const char *name);
int acomp_add_local(const char *name);
int acomp_num_local();
int acomp_drop_local(int count);
int acomp_begin_funct(const char *voc, const char *name, int line, int column);
int acomp_define_funct(int line, int column);
int acomp_add_label();
int acomp_label(const char *name, int line, int column);
int acomp_set_label(int label);
int acomp_branch_true(int label, int line, int column);
int acomp_jump(int label, int line, int column);
int acomp_begin_loop();
int acomp_loop_exit();
int acomp_loop_again();
int acomp_set_loop_default();
int acomp_add_case(int value);
int acomp_add_const_case(const char *name);
int acomp_branch_table(int line, int column);
int acomp_end_loop();
int acomp_ktf_open();
