// The interpreter's interface: initialisation with the registration tables of
// every caller, evaluating texts, reading files and calling words.
#include <sys/stat.h>

#include <cstdarg>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/token_file.h"
#include "qcl/aerr.h"
#include "qcl/regular_file.h"

int AfnlibErrorLevel = 0;
extern const VocDef autilInitVocs[];
void afnlib_create_files();
void afnlib_set_streams(FILE *output, FILE *errors);
Value *afnlib_file_value(int which);

namespace {
bool initialised = false;
std::vector<void (*)()> exitFunctions;
std::vector<std::pair<const VocDef *, int>> vocTables;
char errorStr[81] = "";

void define_word(Value *voc, const char *name, Value *value)
{
    Value *word = avoc_add_word(voc, name);
    avoc_put_word(word, value);
    aval_free_value(word);
}

void preinitialize()
{
    Value *voc = avoc_create("KSL", nullptr);
    define_word(voc, "EvaluationResult", nullptr);
    define_word(voc, "stdin", afnlib_file_value(0));
    define_word(voc, "stdout", afnlib_file_value(1));
    define_word(voc, "stderr", afnlib_file_value(2));
    const std::pair<const char *, Value *> constants[] = {
        {"hugeReal", AvalHugeReal},       {"tinyReal", AvalTinyReal},   {"PI", AvalPI},
        {"e", AvalEuler},                 {"ln10", AvalLn10},           {"qelectron", AvalQelectron},
        {"boltzmann", AvalBoltzmann},     {"planck", AvalPlanck},       {"c0", AvalC0},
        {"e0", AvalEps0},                 {"u0", AvalMu0},              {"on_PC", VadidaPC},
    };
    for (const auto &constant : constants)
        define_word(voc, constant.first, constant.second);
    aval_free_value(voc);
}

Value *word_value(const WordDef &def)
{
    switch (def.kind) {
    case 0: {
        Value *name = avoc_new_name(def.name);
        Value *f = aprg_define_funct(def.entry, def.resultType, def.autoLoop, name);
        aval_free_value(name);
        return f;
    }
    case 1: return def.variable ? aval_dup_value(*def.variable) : nullptr;
    case 2: return aval_create_raw_integer((int32_t)def.integer);
    case 3: return aval_create_string(def.text ? def.text : "");
    }
    return nullptr;
}

int register_vocabularies(const VocDef *vocs, int count)
{
    int result = 1;
    for (int v = 0; v < count; ++v) {
        const VocDef &def = vocs[v];
        Value *voc = avoc_find(def.name);
        if (!voc) {
            Value *parent = avoc_find(def.parent ? def.parent : "KSL");
            if (!parent && def.parent)
                parent = avoc_find("KSL");
            voc = avoc_create(def.name, parent);
            aval_free_value(parent);
            avoc_hash(def.name);
        }
        for (int w = 0; w < def.count; ++w) {
            const WordDef &wd = def.words[w];
            // A table's words belong to its own vocabulary: one its parent
            // also has (the engine's var over the library's) shadows it there.
            avoc_redefine(1);
            Value *word = avoc_add_word(voc, wd.name);
            avoc_redefine(0);
            if (!word) {
                if (AfnlibErrorLevel < 2)
                    aerr_process_error("KSL", 50, "error adding new application word", "%s", wd.name);
                result = 0;
                continue;
            }
            if (avoc_get_word_protect(word)) {
                if (AfnlibErrorLevel < 1)
                    aerr_process_warning("KSL", 65, "initialization error, duplicate word", "%s", wd.name);
            } else {
                Value *value = word_value(wd);
                avoc_put_word(word, value);
                aval_free_value(value);
                avoc_set_word_protect(word, 1);
            }
            aval_free_value(word);
        }
        aval_free_value(voc);
    }
    return result;
}

// Reports an error left by a compile or a run, with its source location.
void report_pending()
{
    if (AerrFlag) {
        aerr_add_location();
        aerr_report();
    }
}

struct VocScope {
    const char *saved;
    explicit VocScope(const char *voc) : saved(AdbgVoc) { AdbgVoc = voc; }
    ~VocScope() { AdbgVoc = saved; }
};

int run_compiled(int compiled, bool inCaller = false)
{
    if (!compiled) {
        aprg_free_instruction_list();
        report_pending();
        return 0;
    }
    int ok = inCaller ? arun_exec_inst_list_in_caller() : arun_exec_inst_list();
    report_pending();
    return ok;
}

// Compiles a statement text, in the scope of the calling function when asked.
int compile_text(const char *voc, const char *text, bool callerScope)
{
    agramCopyScope = callerScope;
    int compiled = agram_read_comd(voc, text);
    agramCopyScope = 0;
    return compiled;
}

Value *evaluate(const char *voc, const char *text, bool callerScope)
{
    VocScope scope(voc);
    std::string statement = std::string("EvaluationResult=") + (text ? text : "") + ";";
    if (!run_compiled(compile_text(voc, statement.c_str(), callerScope), callerScope))
        return nullptr;
    Value *vocabulary = avoc_find(voc && *voc ? voc : "KSL");
    Value *word = avoc_find_word(vocabulary, "EvaluationResult");
    Value *result = avoc_get_word(word);
    aval_free_value(word);
    aval_free_value(vocabulary);
    return result;
}

void capture_error(const char *errorClass, int number, const char *message, const char *detail)
{
    if (errorStr[0])
        return;
    std::snprintf(errorStr, sizeof errorStr, "ERROR   %6s%04d%s%s", errorClass, number, detail && *detail ? detail : "",
                  message ? message : "");
}
} // namespace

int autil_initialize(void (*exitFunction)(), int typeCount, void *typeTemplates, int vocCount, const VocDef *vocs)
{
    if (!initialised) {
        if (!aval_initialize() || !kslvocab_initialize() || !aprg_initialize() || !arun_initialize()) {
            if (AfnlibErrorLevel < 2)
                aerr_process_error("KSL", 50, "error initializing KSL", nullptr);
            return 0;
        }
        afnlib_create_files();
        vocTables.emplace_back(autilInitVocs, 1);
        avoc_initialize();
        arun_clear_stack();
        aload_clear_all();
        preinitialize();
        initialised = true;
        if (!register_vocabularies(autilInitVocs, 1)) {
            if (AfnlibErrorLevel < 2)
                aerr_process_error("KSL", 50, "error initializing KSL", nullptr);
        }
    }
    if (exitFunction) {
        if (exitFunctions.empty())
            aerr_set_exit_function(autil_exit_function);
        exitFunctions.push_back(exitFunction);
    }
    // Each template makes its type, stored where the template says.
    const auto *templates = static_cast<const AvalTypeTemplate *>(typeTemplates);
    for (int i = 0; templates && i < typeCount; ++i) {
        TYPE_DEFINITION *type = aval_create_typex(templates[i]);
        if (templates[i].type)
            *templates[i].type = type;
    }
    if (vocs && vocCount > 0) {
        vocTables.emplace_back(vocs, vocCount);
        return register_vocabularies(vocs, vocCount);
    }
    return 1;
}

int autil_restart()
{
    if (!initialised && !autil_initialize(nullptr, 0, nullptr, 0, nullptr))
        return 0;
    avoc_initialize();
    arun_clear_stack();
    aload_clear_all();
    autil_clear_loaded_files();
    preinitialize();
    int result = 1;
    for (const auto &table : vocTables)
        result = register_vocabularies(table.first, table.second) && result;
    return result;
}

void autil_exit_function()
{
    for (auto fn : exitFunctions)
        fn();
}

Value *autil_evaluate(const char *voc, const char *text) { return evaluate(voc, text, false); }
Value *autil_evaluate2(const char *voc, const char *text) { return evaluate(voc, text, true); }

int autil_perform2(const char *voc, const char *text, int callerScope)
{
    if (ArunHalted) {
        aerr_process_error("KSL", 58, "interpreter halted", nullptr);
        return 0;
    }
    if (!text || !*text)
        return 1;
    VocScope scope(voc);
    return run_compiled(compile_text(voc, text, callerScope != 0), callerScope != 0);
}

int autil_perform(const char *voc, const char *text) { return autil_perform2(voc, text, 0); }

int autil_read_file(const char *voc, const char *path)
{
    if (ArunHalted) {
        aerr_process_error("KSL", 58, "interpreter halted", nullptr);
        return 0;
    }
    VocScope scope(voc);
    if (!path)
        return 0;
    FILE *probe = qcl_fopen_regular(path, "r", nullptr);
    if (!probe) {
        aerr_process_error("KSL", 225, "error opening input file for read", "%s", path);
        return 0;
    }
    std::fclose(probe);
    struct stat info {};
    autil_begin_loading(path, stat(path, &info) == 0 ? info.st_mtime : 0);
    int ok = run_compiled(agram_read_file(voc, path));
    autil_end_loading();
    return ok;
}

int autil_store(const char *text, const char *tokenPath) { return agram_compile_comd(text, tokenPath); }

int autil_callv(const char *voc, const char *name, Value **result, int count, Value **arguments)
{
    Value *vocabulary = avoc_find(voc && *voc ? voc : "KSL");
    Value *word = avoc_find_word(vocabulary, name);
    Value *function = avoc_get_word(word);
    aval_free_value(word);
    aval_free_value(vocabulary);
    if (!aprg_function_data(function)) {
        aval_free_value(function);
        return 0;
    }
    VocScope scope(voc);
    arun_push_temp(function);
    aval_free_value(function);
    for (int i = 0; i < count; ++i)
        arun_push_temp(arguments[i]);
    if (!arun_call_op(18, count + 1) || AerrFlag) {
        report_pending();
        return 0;
    }
    Value *answer = arun_pop_temp();
    if (result)
        *result = answer;
    else
        aval_free_value(answer);
    return 1;
}

int autil_call(const char *voc, const char *name, Value **result, int count, ...)
{
    std::vector<Value *> arguments((size_t)std::max(count, 0));
    va_list list;
    va_start(list, count);
    for (int i = 0; i < count; ++i)
        arguments[(size_t)i] = va_arg(list, Value *);
    va_end(list);
    return autil_callv(voc, name, result, count, arguments.data());
}

int autil_find_word(const char *voc, const char *name)
{
    Value *vocabulary = avoc_find(voc && *voc ? voc : "KSL");
    Value *word = avoc_find_word(vocabulary, name);
    bool found = word && !avoc_get_word_undefined(word);
    aval_free_value(word);
    aval_free_value(vocabulary);
    return found;
}

Value *autil_find_word_value(const char *voc, const char *name)
{
    Value *vocabulary = avoc_find(voc && *voc ? voc : "KSL");
    Value *word = avoc_find_word(vocabulary, name);
    Value *value = avoc_get_word(word);
    aval_free_value(word);
    aval_free_value(vocabulary);
    return value;
}

int autil_is_function_defined(const char *name, const char *voc)
{
    Value *value = autil_find_word_value(voc ? voc : AdbgVoc, name);
    bool function = aprg_function_data(value) != nullptr;
    aval_free_value(value);
    return function;
}

int autil_set_word_value(const char *voc, const char *name, Value *value)
{
    Value *vocabulary = avoc_find(voc && *voc ? voc : "KSL");
    Value *word = vocabulary && name ? avoc_add_word(vocabulary, name) : nullptr;
    int stored = word && avoc_put_word(word, value);
    aval_free_value(word);
    aval_free_value(vocabulary);
    return stored;
}

int autil_vocabulary_exists(const char *voc)
{
    Value *vocabulary = voc ? avoc_find(voc) : nullptr;
    aval_free_value(vocabulary);
    return vocabulary != nullptr;
}

int autil_check_voc(const char *voc)
{
    Value *vocabulary = avoc_find(voc);
    if (!vocabulary)
        return 0;
    for (Value *v = vocabulary; v; v = avoc_find_parent(v))
        for (int i = 0; i < avoc_word_count(v); ++i) {
            Value *word = avoc_word_at(v, i);
            if (avoc_get_word_undefined(word))
                aerr_process_warning("KSL", 67, "vocabulary word not defined", "%s in %s", avoc_word_name(word),
                                     avoc_vocabulary_name(v));
        }
    aval_free_value(vocabulary);
    return 1;
}

namespace {
// While it lives, the error, warning and message reports go to the captured
// text (only the first is kept) instead of being written.
struct MessageCapture {
    AerrReportFn error = aerr_set_error_function(capture_error);
    AerrReportFn warning = aerr_set_warning_function(capture_error);
    AerrReportFn message = aerr_set_message_function(capture_error);
    MessageCapture() { errorStr[0] = 0; }
    ~MessageCapture()
    {
        aerr_set_error_function(error);
        aerr_set_warning_function(warning);
        aerr_set_message_function(message);
    }
};
} // namespace

// Compiles without running and without any temporary file: the instructions are
// built and then discarded.
int autil_check_syntax(const char *text)
{
    MessageCapture capture;
    int ok = 1;
    if (text && *text) {
        ok = agram_read_comd(nullptr, text);
        aprg_free_instruction_list();
    }
    return ok;
}

// Compiles in memory into the vocabulary to load into and lists the names of the
// undefined words the instructions refer to, the last one met first.
Value *autil_list_undefined(const char *text, const char *voc, const char *loadVoc)
{
    MessageCapture capture;
    const char *into = loadVoc && *loadVoc ? loadVoc : voc;
    if (!text || !*text || !agram_read_comd(into, text)) {
        aprg_free_instruction_list();
        aerr_clear();
        return nullptr;
    }
    Instruction *code = aprg_pop_instruction_list();
    Value *words = arun_create_wordList(code, nullptr);
    aprg_free_inst_list(code);
    Value *names = nullptr;
    std::vector<std::string> seen;
    for (int i = 0; i < aval_list_length(words); ++i) {
        Value *word = nullptr;
        aval_get_list_item(words, i, &word);
        const char *name = avoc_word_name(word);
        if (avoc_get_word_undefined(word) && name && std::find(seen.begin(), seen.end(), name) == seen.end()) {
            seen.emplace_back(name);
            Value *text = aval_create_string(name);
            Value *longer = aval_insert_list_item(names, text);
            aval_free_value(text);
            aval_free_value(names);
            names = longer;
        }
        aval_free_value(word);
    }
    aval_free_value(words);
    return names;
}

const char *autil_get_error() { return errorStr; }

int autil_error_level(int level)
{
    int previous = AfnlibErrorLevel;
    if (level >= 0)
        AfnlibErrorLevel = level > 2 ? 2 : level;
    return previous;
}

void autil_set_output_streams(FILE *output, FILE *errors)
{
    afnlib_set_streams(output, errors);
    aerr_set_stream(errors);
}

int autil_identify(Value *value, char *buffer, int capacity)
{
    Value *text = aval_identify_value(value);
    int ok = 0;
    if (text && capacity > 0) {
        ok = (int)std::strlen(aval_string_text(text)) < capacity;
        std::snprintf(buffer, (size_t)capacity, "%s", aval_string_text(text));
    }
    aval_free_value(text);
    return ok;
}
