// Extension-language interpreter: the interface through which the rest of the
// system registers its words and runs scripts.
#pragma once
#include <cstdio>

struct VALUE_HEADER;

// One word of a registration table. Kinds: 0 built-in function (`entry` takes no
// arguments, reads them from the run-time and answers a new value or null),
// 1 `variable` holds the address of a value reference, 2 `integer`, 3 `text`.
struct WordDef {
    const char *name;
    int kind;
    VALUE_HEADER *(*entry)();
    VALUE_HEADER **variable;
    long integer;
    const char *text;
    void *resultType;
    int autoLoop;
};

// A vocabulary and its words; a null parent means the base vocabulary "KSL".
struct VocDef {
    const char *name;
    const char *parent;
    const WordDef *words;
    int count;
};

int autil_initialize(void (*exitFunction)(), int typeCount, void *typeTemplates, int vocCount, const VocDef *vocs);
int autil_restart();
void autil_exit_function();
VALUE_HEADER *autil_evaluate(const char *voc, const char *text);
int autil_perform(const char *voc, const char *text);
int autil_read_file(const char *voc, const char *path);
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

// Runs the simulator's extension-language configuration script, which announces
// its language version through SetSimulatorKSLversion.
void ksl_load_configuration();
// Name of the configuration that was loaded, for messages.
const char *ksl_configuration_name();
// Tests switch the configuration off to see start-up refuse to run.
extern int ksl_builtin_configuration_enabled;
// The language version the shipped configuration announces.
constexpr double kBuiltinKslVersion = 1.0;

void aexpr_initialize();
void aexpr_reset_dm();
