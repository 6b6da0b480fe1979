// The interpreter table in place until the extension-language interpreter is
// linked in: the simulator's configuration comes from the built-in stand-in,
// and every command is answered with an ERROR that names what is missing.
#include <cstring>

#include "genserver/genserver.h"
#include "ksl/ksl.h"

namespace {

int standin_initialize(const VocDef *, int, const char *) { return 1; }
int standin_vocabulary_exists(const char *name) { return name && std::strcmp(name, "KSL") == 0; }

int standin_load_file(const char *, const char *, const char *)
{
    ksl_load_configuration();
    return 1;
}

// Commands reach the stand-in so that they get its message; data functions do
// not exist, so streams are answered "Unknown KSL function".
int standin_is_function(const char *, const char *word)
{
    size_t length = std::strlen(word);
    return length < 11 || std::strcmp(word + length - 11, "_DATA_BLOCK") != 0;
}

int standin_call_command(const char *, const char *function, int, const char *, GenserverAnswer *answer)
{
    answer->kind = GenserverAnswer::String;
    answer->text = std::string("Ethe extension-language interpreter is not available in this build; '") +
                   function + "' was not run";
    return 1;
}

int standin_call_data(const char *, const char *, int, int, const char *, GenserverAnswer *) { return 0; }

} // namespace

extern const GenserverInterpreter kGenserverStandinInterpreter = {
    .initialize = standin_initialize,
    .vocabulary_exists = standin_vocabulary_exists,
    .load_file = standin_load_file,
    .is_function = standin_is_function,
    .call_command = standin_call_command,
    .call_data = standin_call_data,
};
