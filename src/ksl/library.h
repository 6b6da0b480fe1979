// The built-in words of the base vocabulary "KSL": their entries, the shared
// argument helpers they read arguments with, and the result-type tests that the
// run-time uses when it applies a word element by element.
#pragma once
#include <string>
#include <vector>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"

using Entry = Value *();

// Error level of the library's own messages (0 all, 1 no warnings, 2 none).
extern int AfnlibErrorLevel;
// Added to a magnitude before its logarithm in dB and dBm; 0 until the dataset
// function library is initialised.
extern double KSL_epsilon_for_db_function;

// Argument helpers: each answers false after the parameter-access layer has
// reported the missing or mistyped argument.
bool afnlib_string_arg(int index, std::string &out);
// Whether the argument at `index` is the value TRUE.
bool afnlib_true_arg(int index);
bool afnlib_optional_string(int index, std::string &out); // absent: false without an error
Value *afnlib_new_string(const std::string &text);
// A new list of the items; the caller keeps its references to them.
Value *afnlib_list_of(const std::vector<Value *> &items);
FILE *afnlib_file_stream(Value *v);
Value *afnlib_new_file(FILE *stream);
FILE *afnlib_stream_arg(int index);

// The printf-style format engine shared by sprintf, fprintf, error and warning:
// the conversions take their values from argument `firstArgument` on. Appends to
// `out` and answers false after an argument fetch failed; `next` is the first
// unused argument index.
bool afnlib_build_string(const std::string &format, int firstArgument, std::string &out, int *next);

// Result-type tests of the element-wise words.
int afnlib_test_real_or_cplx(Value **arguments, int count, TYPE_DEFINITION **type);
int afnlib_test_mirror(Value **arguments, int count, TYPE_DEFINITION **type);
int afnlib_test_integer(Value **arguments, int count, TYPE_DEFINITION **type);
int afnlib_test_real(Value **arguments, int count, TYPE_DEFINITION **type);
int afnlib_test_cplx(Value **arguments, int count, TYPE_DEFINITION **type);

// A word of the table whose service this build does not have: fails the call
// with a message that names the word.
Entry afnlib_not_available;

// Mathematics, conversions and type tests.
Entry afnlib_abs, afnlib_acos, afnlib_acosh, afnlib_acoth, afnlib_acot, afnlib_asinh, afnlib_asin, afnlib_atan,
    afnlib_atanh, afnlib_atan2, afnlib_ceil, afnlib_chr, afnlib_cint, afnlib_cmplx, afnlib_conj, afnlib_convBin,
    afnlib_convOct, afnlib_convHex, afnlib_cos, afnlib_cosh, afnlib_cot, afnlib_coth, afnlib_deg, afnlib_dB,
    afnlib_dBm, afnlib_erf, afnlib_erfc, afnlib_exp, afnlib_fix, afnlib_float, afnlib_floor, afnlib_imag,
    afnlib_is_complex, afnlib_is_file, afnlib_is_function, afnlib_is_integer, afnlib_is_list, afnlib_is_real,
    afnlib_is_string, afnlib_is_type, afnlib_is_voc, afnlib_is_word, afnlib_is_array, afnlib_ln, afnlib_log,
    afnlib_mag, afnlib_max2, afnlib_min2, afnlib_num, afnlib_phase, afnlib_phaserad, afnlib_polar, afnlib_pow,
    afnlib_rad, afnlib_real, afnlib_round, afnlib_sgn, afnlib_sin, afnlib_sinc, afnlib_sinh, afnlib_sqrt,
    afnlib_step, afnlib_tan, afnlib_tanh, afnlib_val, afnlib_xor;

// Complex trigonometric and hyperbolic functions of argument 0.
Entry afncx_sin, afncx_cos, afncx_tan, afncx_cot, afncx_asin, afncx_acos, afncx_atan, afncx_acot, afncx_sinh,
    afncx_cosh, afncx_tanh, afncx_coth, afncx_asinh, afncx_acosh, afncx_atanh, afncx_acoth, afncx_atan2;
// The angle of x + iy in radians, from -pi to pi.
double afncx_angle(double x, double y);

// Strings, lists, tokenising and formatting.
Entry afnlib_append, afnlib_car, afnlib_cdr, afnlib_cons, afnlib_delete, afnlib_delete_nth, afnlib_fmt,
    afnlib_fmt_tokens, afnlib_index, afnlib_insert, afnlib_insert_nth, afnlib_leftstr, afnlib_list, afnlib_listlen,
    afnlib_member, afnlib_midstr, afnlib_nth, afnlib_nthcdr, afnlib_parse, afnlib_replace, afnlib_rightstr,
    afnlib_sort_list, afnlib_sprintf, afnlib_strcat, afnlib_stripstr, afnlib_strlen, afnlib_strcmp,
    afnlib_strcasecmp, afnlib_toupper, afnlib_tolower, afnlib_xlate_string;

// Files, directories and script errors.
Entry afnlib_chdir, afnlib_chmod, afnlib_error, afnlib_fclose, afnlib_fflush, afnlib_fgets, afnlib_filedate,
    afnlib_filestat, afnlib_fopen, afnlib_fprintf, afnlib_fputs, afnlib_freopen, afnlib_get_dir_files,
    afnlib_is_dir, afnlib_mkdir, afnlib_remove, afnlib_rename, afnlib_sleep, afnlib_tmpnam, afnlib_warning;

// Array words.
Entry afnlib_array_size, afnlib_array_type, afnlib_array_lowerBound, afnlib_array_upperBound, afnlib_convert_array,
    afnlib_offset_array, afnlib_resize_array;

// Interpreter utility words.
Entry autil_arg, autil_arg_list, autil_call_word, autil_call_depth, autil_check_syntax_word, autil_check_voc_word,
    autil_start_timer, autil_total_elapsed_time, autil_date_time, autil_delete_word, autil_evaluate_word,
    autil_execute, autil_expandenv, autil_find_word_word, autil_find_word_voc, autil_fix_path,
    autil_format_date_time, autil_getcwd, autil_getenv, autil_getsysenv, autil_geterror, autil_getpid, autil_getppid,
    autil_identify_value, autil_is_function_defined_word, autil_list_undefined_word, autil_new_voc, autil_num_args, autil_on_error, autil_read_file_word,
    autil_rename_word, autil_setenv, autil_system, autil_what_col, autil_what_file, autil_what_line,
    autil_what_op, autil_ksl_total_alloc, autil_load_word, autil_file_loaded_word;

// Support-library bindings.
Entry aqcl_astr_add_extent_ksl, aqcl_astr_remove_extent_ksl, aqcl_astr_matches_at_tail_ksl,
    aqcl_gdir_compare_paths_ksl, aqcl_rm_ksl, aqcl_cp_ksl, aqcl_chmod_ksl, aqcl_move_ksl, aqcl_copy_ksl,
    aqcl_exists_ksl, aqcl_hasfullpath_ksl, aqcl_file_name_strcmp_ksl, aqcl_file_name_strncmp_ksl, aqcl_mkdir_ksl;
