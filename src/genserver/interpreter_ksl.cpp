// The command server's calls of the extension-language interpreter: start-up
// with the caller's vocabularies, the configuration script, and commands and
// data streams as calls of the server's functions.
#include <cstring>

#include "genserver/genserver.h"
#include "ksl/ksl.h"

namespace {

int ksl_initialize(const VocDef *vocabularies, int count, const char *searchPath)
{
    if (searchPath)
        autil_set_path(searchPath);
    return autil_initialize(nullptr, 0, nullptr, count, vocabularies);
}

int ksl_vocabulary_exists(const char *name) { return autil_vocabulary_exists(name); }

int ksl_load_file(const char *vocabulary, const char *file, const char *search_path)
{
    return ksl_read_configuration(vocabulary, file, search_path);
}

int ksl_is_function(const char *vocabulary, const char *word) { return autil_is_function_defined(word, vocabulary); }

// A string, integer or real answer is kept; any other value (null, true,
// false, a list) leaves the answer empty, which the server replies DONE to.
void take_answer(VALUE_HEADER *value, GenserverAnswer *answer)
{
    *answer = GenserverAnswer{};
    int32_t integer = 0;
    double real = 0;
    if (const char *text = aval_string_text(value)) {
        answer->kind = GenserverAnswer::String;
        answer->text = text;
    } else if (aval_integer_value(value, &integer)) {
        answer->kind = GenserverAnswer::Integer;
        answer->integer = integer;
    } else if (aval_real_value(value, &real)) {
        answer->kind = GenserverAnswer::Real;
        answer->real = real;
    }
    aval_free_value(value);
}

int call_with(const char *vocabulary, const char *function, int count, VALUE_HEADER **arguments,
              GenserverAnswer *answer)
{
    VALUE_HEADER *result = nullptr;
    int ok = autil_callv(vocabulary, function, &result, count, arguments);
    for (int i = 0; i < count; ++i)
        aval_free_value(arguments[i]);
    if (!ok)
        return 0;
    take_answer(result, answer);
    return 1;
}

int ksl_call_command(const char *vocabulary, const char *function, int sender, const char *text,
                     GenserverAnswer *answer)
{
    VALUE_HEADER *arguments[] = {aval_create_raw_integer(sender), aval_create_string(text ? text : "")};
    return call_with(vocabulary, function, 2, arguments, answer);
}

int ksl_call_data(const char *vocabulary, const char *function, int sender, int category, const char *text,
                  GenserverAnswer *answer)
{
    VALUE_HEADER *arguments[] = {aval_create_raw_integer(sender), aval_create_raw_integer(category),
                                 aval_create_string(text ? text : "")};
    return call_with(vocabulary, function, 3, arguments, answer);
}

} // namespace

extern const GenserverInterpreter kGenserverKslInterpreter = {
    .initialize = ksl_initialize,
    .vocabulary_exists = ksl_vocabulary_exists,
    .load_file = ksl_load_file,
    .is_function = ksl_is_function,
    .call_command = ksl_call_command,
    .call_data = ksl_call_data,
};
