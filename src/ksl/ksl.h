// Extension-language interpreter: the interface through which the rest of the
// system registers its words and runs scripts.
#pragma once
#include <cstdint>
#include <cstdio>

struct VALUE_HEADER;
struct TYPE_DEFINITION;

// One word of a registration table. Kinds: 0 built-in function (`entry` takes no
// arguments, reads them from the run-time and answers a new value or null),
// 1 `variable` holds the address of a value reference, 2 `integer`, 3 `text`.
// The type test of a built-in word: given the arguments, it names the
// result's type.
using WordTypeTest = int (*)(VALUE_HEADER **arguments, int count, TYPE_DEFINITION **type);

struct WordDef {
    const char *name;
    int kind;
    VALUE_HEADER *(*entry)();
    VALUE_HEADER **variable;
    long integer;
    const char *text;
    WordTypeTest resultType;
    int autoLoop;
};

// A vocabulary and its words; a null parent means the base vocabulary "KSL".
struct VocDef {
    const char *name;
    const char *parent;
    const WordDef *words;
    int count;
};

// typeTemplates: an array of typeCount AvalTypeTemplate records (ksl_internal.h),
// each turned into a value type stored where the record says.
int autil_initialize(void (*exitFunction)(), int typeCount, void *typeTemplates, int vocCount, const VocDef *vocs);
int autil_restart();
void autil_exit_function();
VALUE_HEADER *autil_evaluate(const char *voc, const char *text);
// As autil_evaluate, for a built-in called by a Ksl function: the text sees
// that function's arguments and locals (and may assign them).
VALUE_HEADER *autil_evaluate2(const char *voc, const char *text);
int autil_perform(const char *voc, const char *text);
// As autil_perform, in the calling function's scope when `callerScope` is set;
// such a text cannot declare locals of its own.
int autil_perform2(const char *voc, const char *text, int callerScope);
int autil_read_file(const char *voc, const char *path);
// Compiles a statement text into a token file; 1 on success.
int autil_store(const char *text, const char *tokenPath);
// Ksl files by name: found along the search path (entries separated by ':')
// or in the folder of the file being loaded, compiled into the token file
// beside a source when that is missing or older, and loaded; a folder name
// loads every Ksl file in it. 1 when everything named was loaded.
void autil_set_path(const char *path);
int autil_load_file(const char *voc, const char *name);
int autil_load_file_path(const char *voc, const char *name, const char *searchPath);
// Whether the name resolves to a file whose token file was loaded.
int autil_file_loaded(const char *voc, const char *name, const char *searchPath);
int autil_call(const char *voc, const char *name, VALUE_HEADER **result, int count, ...);
int autil_callv(const char *voc, const char *name, VALUE_HEADER **result, int count, VALUE_HEADER **arguments);
int autil_find_word(const char *voc, const char *name);
VALUE_HEADER *autil_find_word_value(const char *voc, const char *name);
int autil_is_function_defined(const char *name, const char *voc);
int autil_check_voc(const char *voc);
int autil_check_syntax(const char *text);
// Names of the undefined words that the text uses (a list value), or null.
VALUE_HEADER *autil_list_undefined(const char *text, const char *voc, const char *loadVoc);
const char *autil_get_error();
int autil_error_level(int level);
// The stream that the script values "stdout" and "stderr" and the error reports
// write to; tests and the server point them elsewhere (null restores the process streams).
void autil_set_output_streams(FILE *output, FILE *errors);

// Release of a value reference handed out by the interface.
int aval_free_value(VALUE_HEADER *value);
// Text of a string value (borrowed), null for any other value.
const char *aval_string_text(VALUE_HEADER *value);
// The value rendered as source text into the buffer; false when it does not fit.
int autil_identify(VALUE_HEADER *value, char *buffer, int capacity);

// What a built-in word of another subsystem reads and answers: its arguments
// (false on a missing or mistyped one, which is reported), and new values.
// Installs the check that a running program asks whether it must stop (an
// interrupt or a kill request from outside); nonzero stops the program with
// error 22, and every run it is nested in stops too. The machine asks once
// every few hundred operations, so the check may itself throttle further.
// Null removes it.
void arun_set_interrupt_check(int (*check)());
// For a built-in's own long walks: 1 when the program must stop (the
// interrupt error is then pending), asked as the machine asks.
int arun_interrupt_requested();

int arun_num_parm();
TYPE_DEFINITION *arun_peek_parm(int i);
int arun_get_typed_parm(int i, TYPE_DEFINITION *type, VALUE_HEADER **value);
int arun_get_int_parm(int i, int32_t *out);
int arun_get_real_parm(int i, double *out);
int arun_parm_error(int number, int i, const char *message);
extern TYPE_DEFINITION *AvalInteger, *AvalReal, *AvalString;
extern VALUE_HEADER *AvalTrue, *AvalFalse;
int aval_string_length(VALUE_HEADER *value);
int aval_integer_value(VALUE_HEADER *value, int32_t *n);
int aval_real_value(VALUE_HEADER *value, double *x);
VALUE_HEADER *aval_create_raw_integer(int32_t n);
VALUE_HEADER *aval_create_raw_real(double x);
VALUE_HEADER *aval_create_string(const char *text);
VALUE_HEADER *aval_dup_value(VALUE_HEADER *value);
int arun_get_parm(int i, TYPE_DEFINITION **type, VALUE_HEADER **value);
VALUE_HEADER *aval_create_list(int n);
int aval_put_list_item(VALUE_HEADER *list, int i, VALUE_HEADER *value);
// A value type of another subsystem whose values hold one pointer; `release`
// receives the value's data (the pointer's address) when the last reference goes.
TYPE_DEFINITION *aval_create_pointer_type(const char *name, void (*release)(void *data));
VALUE_HEADER *aval_create_raw_ptr(TYPE_DEFINITION *type, void *pointer);
void *aval_raw_ptr(VALUE_HEADER *value);
// Adds the word to the vocabulary when absent and stores the value in it
// (the word keeps its own reference); 1 on success.
int autil_set_word_value(const char *voc, const char *name, VALUE_HEADER *value);
// Whether a vocabulary of that name exists.
int autil_vocabulary_exists(const char *voc);

// Runs the simulator's extension-language configuration script, which announces
// its language version through SetSimulatorKSLversion.
void ksl_load_configuration();
// Reads a configuration script into a vocabulary: the file when it can be
// read, else the first "entry/file" (or with ".ksl" added) of the
// colon-separated search path, else the shipped script found as above.
// 1 when it was read and ran without error.
int ksl_read_configuration(const char *voc, const char *file, const char *searchPath);
// Name of the configuration that was loaded, for messages.
const char *ksl_configuration_name();
// Tests switch the configuration off to see start-up refuse to run.
extern int ksl_builtin_configuration_enabled;
// The language version the shipped configuration announces.
constexpr double kBuiltinKslVersion = 1.0;

void aexpr_initialize();
// The dataset function library's start-up (genfun's genfunlib_init, a layer
// above): the configuration loader calls it through this installed pointer
// once the library is linked in; null leaves the dataset functions out.
using DatasetLibraryInit = int (*)(int location);
void set_dataset_library_init(DatasetLibraryInit init);
DatasetLibraryInit dataset_library_init();
void aexpr_reset_dm();
