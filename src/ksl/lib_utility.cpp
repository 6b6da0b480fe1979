// The interpreter's utility words: running texts and files, calling functions,
// inspecting the call stack, managing words and vocabularies, and a few
// services of the operating system (process identity, time, environment,
// running other programs).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ksl/compiler.h"
#include "ksl/ksl.h"
#include "ksl/library.h"
#include "qcl/aerr.h"
#include "qcl/qcl.h"

extern char **environ;
Value *afnlib_file_value(int which);

Value *afnlib_not_available()
{
    aerr_set("KSL", 45, "not available in this build", "%s", KSLerrFunction ? KSLerrFunction : "");
    return nullptr;
}

namespace {
// An optional vocabulary name at `index`: empty when absent or empty.
bool vocabulary_arg(int index, std::string &name)
{
    name.clear();
    return index >= arun_num_parm() || !arun_peek_parm(index) || afnlib_string_arg(index, name);
}

const char *default_vocabulary(const std::string &name)
{
    return !name.empty() ? name.c_str() : AdbgVoc && *AdbgVoc ? AdbgVoc : "KSL";
}

bool level_arg(int index, int32_t *level)
{
    *level = 1;
    return index >= arun_num_parm() || arun_get_int_parm(index, level);
}

void level_error(int32_t level) { aerr_set("KSL", 57, "stack level out of range", "%d", level); }

struct Where {
    const char *file = "";
    int line = 0, column = 0, op = 0;
};

bool where_arg(Where &w)
{
    int32_t level;
    if (!level_arg(0, &level))
        return false;
    if (!arun_stack_where(level, &w.file, &w.line, &w.column, &w.op)) {
        level_error(level);
        return false;
    }
    return true;
}

// Writes a message line to the script's standard error stream.
void error_line(const char *text)
{
    FILE *stream = afnlib_file_stream(afnlib_file_value(2));
    std::fputs(text, stream ? stream : stderr);
    std::fflush(stream ? stream : stderr);
}

std::chrono::steady_clock::time_point timerStart = std::chrono::steady_clock::now();
} // namespace

namespace {
// Runs a statement text or a source file in the optional vocabulary; the nested
// run reports its own errors and the word itself succeeds.
Value *run_text(int (*run)(const char *voc, const char *text))
{
    std::string text, voc;
    if (!afnlib_string_arg(0, text) || !vocabulary_arg(1, voc))
        return nullptr;
    run(default_vocabulary(voc), text.c_str());
    aerr_clear();
    return nullptr;
}
} // namespace

Value *autil_execute()
{
    std::string text, voc;
    if (!afnlib_string_arg(0, text) || !vocabulary_arg(1, voc))
        return nullptr;
    bool callerScope = arun_num_parm() > 2 && arun_peek_parm(2) == AvalBoolean && afnlib_true_arg(2);
    autil_perform2(default_vocabulary(voc), text.c_str(), callerScope);
    aerr_clear();
    return nullptr;
}
Value *autil_read_file_word() { return run_text(autil_read_file); }

Value *autil_check_syntax_word()
{
    std::string text;
    if (!afnlib_string_arg(0, text))
        return nullptr;
    return autil_check_syntax(text.c_str()) ? AvalTrue : AvalFalse;
}

Value *autil_list_undefined_word()
{
    std::string text, voc, loadVoc;
    if (!afnlib_string_arg(0, text) || !vocabulary_arg(1, voc) || !vocabulary_arg(2, loadVoc))
        return nullptr;
    return autil_list_undefined(text.c_str(), default_vocabulary(voc), loadVoc.empty() ? nullptr : loadVoc.c_str());
}

Value *autil_geterror() { return aval_create_string(autil_get_error()); }

Value *autil_check_voc_word()
{
    std::string voc;
    if (!afnlib_string_arg(0, voc))
        return nullptr;
    return autil_check_voc(voc.c_str()) ? AvalTrue : nullptr;
}

Value *autil_is_function_defined_word()
{
    std::string name, voc;
    if (!afnlib_string_arg(0, name) || !vocabulary_arg(1, voc))
        return nullptr;
    Value *vocabulary = avoc_find(default_vocabulary(voc));
    if (!vocabulary) {
        arun_parm_error(190, 0, "could not find vocabulary");
        return nullptr;
    }
    aval_free_value(vocabulary);
    return autil_is_function_defined(name.c_str(), default_vocabulary(voc)) ? AvalTrue : AvalFalse;
}

Value *autil_find_word_word()
{
    std::string name, voc;
    if (!afnlib_string_arg(0, name) || !vocabulary_arg(1, voc))
        return nullptr;
    Value *vocabulary = avoc_find(default_vocabulary(voc));
    Value *word = vocabulary ? avoc_find_word(vocabulary, name.c_str()) : nullptr;
    aval_free_value(vocabulary);
    return word;
}

// The vocabulary that owns the word: the first one along the parent chain that
// holds it as its own.
Value *autil_find_word_voc()
{
    std::string name, voc;
    if (arun_peek_parm(0) == AvocWord) {
        TYPE_DEFINITION *t;
        Value *word;
        if (!arun_get_parm(0, &t, &word))
            return nullptr;
        name = avoc_word_name(word);
        aval_free_value(word);
    } else if (!afnlib_string_arg(0, name))
        return nullptr;
    if (!vocabulary_arg(1, voc))
        return nullptr;
    Value *result = nullptr;
    for (Value *v = avoc_find(default_vocabulary(voc)); v && !result;) {
        Value *own = avoc_find_word_no_search(v, name.c_str());
        if (own)
            result = aval_create_string(avoc_vocabulary_name(v));
        aval_free_value(own);
        Value *parent = avoc_find_parent(v);
        aval_free_value(v);
        v = aval_dup_value(parent);
    }
    return result;
}

Value *autil_rename_word()
{
    std::string from, to, voc;
    if (!afnlib_string_arg(0, from) || !afnlib_string_arg(1, to) || !vocabulary_arg(2, voc))
        return nullptr;
    Value *vocabulary = avoc_find(default_vocabulary(voc));
    Value *old = vocabulary ? avoc_find_word_no_search(vocabulary, from.c_str()) : nullptr;
    Value *clash = vocabulary ? avoc_find_word_no_search(vocabulary, to.c_str()) : nullptr;
    bool renamed = false;
    if (old && !clash && !avoc_get_word_protect(old))
        renamed = avoc_rename_word(vocabulary, from.c_str(), to.c_str());
    aval_free_value(old);
    aval_free_value(clash);
    aval_free_value(vocabulary);
    return renamed ? AvalTrue : AvalFalse;
}

Value *autil_delete_word()
{
    std::string name, voc;
    if (!afnlib_string_arg(0, name) || !vocabulary_arg(1, voc))
        return nullptr;
    std::string saved = AcompDefaultVoc;
    if (!voc.empty() && voc.size() < sizeof AcompDefaultVoc)
        std::strcpy(AcompDefaultVoc, voc.c_str());
    Value *vocabulary = avoc_find(*AcompDefaultVoc ? AcompDefaultVoc : "KSL");
    bool deleted = false;
    if (!vocabulary)
        error_line("ERROR: could not find default vocabulary\n");
    else {
        AcompCurrentVoc = AcompDefaultVoc;
        Value *word = avoc_find_word_no_search(vocabulary, name.c_str());
        deleted = word && avoc_delete_word(vocabulary, name.c_str());
        aval_free_value(word);
    }
    aval_free_value(vocabulary);
    std::strcpy(AcompDefaultVoc, saved.c_str());
    return deleted ? AvalTrue : AvalFalse;
}

Value *autil_new_voc()
{
    std::string name, parentName = "KSL";
    if (!afnlib_string_arg(0, name) || (arun_num_parm() > 1 && !afnlib_string_arg(1, parentName)))
        return nullptr;
    Value *parent = avoc_find(parentName.c_str());
    if (!parent) {
        if (AfnlibErrorLevel <= 1)
            aerr_set("KSL", 53, "could not find vocabulary", "%s", parentName.c_str());
        return nullptr;
    }
    aval_free_value(avoc_create(name.c_str(), parent));
    aval_free_value(parent);
    return nullptr;
}

// Installs the given handler, or none without an argument, and answers the one
// that was installed.
Value *autil_on_error()
{
    Value *previous = arun_get_error_handler();
    Value *handler = nullptr;
    TYPE_DEFINITION *t;
    if (arun_num_parm() > 0 && !arun_get_parm(0, &t, &handler)) {
        aval_free_value(previous);
        return nullptr;
    }
    arun_set_error_handler(handler);
    aval_free_value(handler);
    return previous;
}

Value *autil_call_word()
{
    TYPE_DEFINITION *t;
    Value *function, *list = nullptr;
    if (!arun_get_parm(0, &t, &function))
        return nullptr;
    if (!aprg_function_data(function) ||
        (arun_num_parm() > 1 && (!arun_get_parm(1, &t, &list) || (list && list->type != AvalList)))) {
        aval_free_value(function);
        aval_free_value(list);
        return nullptr;
    }
    arun_push_temp(function);
    int n = 1;
    for (int i = 0; i < aval_list_length(list); ++i, ++n) {
        Value *item = nullptr;
        aval_get_list_item(list, i, &item);
        arun_push_temp(item);
        aval_free_value(item);
    }
    aval_free_value(function);
    aval_free_value(list);
    if (!arun_call_op(18, n))
        return nullptr;
    return arun_pop_temp();
}

namespace {
// The argument count of the frame whose level is argument `index`; -1 after an error.
int frame_arguments(int index, int32_t *level)
{
    if (!level_arg(index, level))
        return -1;
    int n = arun_num_stack_parm(*level);
    if (n < 0)
        level_error(*level);
    return n;
}
} // namespace

Value *autil_num_args()
{
    int32_t level;
    int n = frame_arguments(0, &level);
    return n < 0 ? nullptr : aval_create_raw_integer(n);
}

Value *autil_arg()
{
    int32_t index, level;
    if (!arun_get_int_parm(0, &index) || frame_arguments(1, &level) < 0)
        return nullptr;
    Value *v = nullptr;
    return arun_get_stack_parm(level, index, &v) ? v : nullptr;
}

Value *autil_arg_list()
{
    int32_t level;
    int n = frame_arguments(0, &level);
    if (n < 0)
        return nullptr;
    std::vector<Value *> items((size_t)n, nullptr);
    bool ok = true;
    for (int i = 0; i < n && ok; ++i)
        ok = arun_get_stack_parm(level, i, &items[(size_t)i]);
    Value *list = ok ? afnlib_list_of(items) : nullptr;
    for (Value *item : items)
        aval_free_value(item);
    return list;
}

Value *autil_call_depth() { return aval_create_raw_integer(arun_num_stack() - 1); }

Value *autil_what_file()
{
    Where w;
    return where_arg(w) ? aval_create_string(w.file) : nullptr;
}

Value *autil_what_line()
{
    Where w;
    return where_arg(w) ? aval_create_raw_integer(w.line + 1) : nullptr;
}

Value *autil_what_col()
{
    Where w;
    return where_arg(w) ? aval_create_raw_integer(w.column + 1) : nullptr;
}

Value *autil_what_op()
{
    Where w;
    return where_arg(w) ? aval_create_raw_integer(w.op) : nullptr;
}

Value *autil_getpid() { return aval_create_raw_integer((int32_t)getpid()); }
Value *autil_getppid() { return aval_create_raw_integer((int32_t)getppid()); }

Value *autil_start_timer()
{
    timerStart = std::chrono::steady_clock::now();
    return nullptr;
}

Value *autil_total_elapsed_time()
{
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timerStart);
    long long us = elapsed.count();
    Value *seconds = aval_create_raw_integer((int32_t)std::min<long long>(us / 1000000, INT32_MAX));
    Value *micro = aval_create_raw_integer((int32_t)(us % 1000000));
    Value *tail = aval_insert_list_item(nullptr, micro);
    Value *list = aval_insert_list_item(tail, seconds);
    aval_free_value(seconds);
    aval_free_value(micro);
    aval_free_value(tail);
    return list;
}

Value *autil_date_time()
{
    std::time_t now = std::time(nullptr);
    char buffer[64];
    std::tm local;
    if (!localtime_r(&now, &local) || !asctime_r(&local, buffer))
        return nullptr;
    return aval_create_string(buffer);
}

Value *autil_format_date_time()
{
    std::string format;
    if (!afnlib_string_arg(0, format))
        return nullptr;
    std::time_t now = std::time(nullptr);
    std::tm local;
    char buffer[1025];
    if (!localtime_r(&now, &local))
        return nullptr;
    size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return n ? aval_create_string(buffer) : nullptr;
}

Value *autil_getcwd()
{
    std::vector<char> buffer(255);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > 1000000)
            return nullptr;
        buffer.resize(buffer.size() + 1000);
    }
    return aval_create_string(buffer.data());
}

// The process environment first, then the configuration files.
Value *autil_getenv()
{
    std::string name;
    if (!afnlib_string_arg(0, name))
        return nullptr;
    std::vector<char> value(65536);
    if (!astr_environment_string(name.c_str(), value.data(), value.size()))
        return nullptr;
    return aval_create_string(value.data());
}

// The process's own environment, without the configuration files.
Value *autil_getsysenv()
{
    std::string name;
    if (!afnlib_string_arg(0, name))
        return nullptr;
    const char *value = std::getenv(name.c_str());
    return value ? aval_create_string(value) : nullptr;
}

Value *autil_setenv()
{
    std::string name, value;
    if (!afnlib_string_arg(0, name) || !afnlib_string_arg(1, value))
        return nullptr;
    if (!name.empty() && name.find('=') == std::string::npos)
        ::setenv(name.c_str(), value.c_str(), 1);
    return nullptr;
}

Value *autil_expandenv()
{
    std::string text;
    if (!afnlib_string_arg(0, text))
        return nullptr;
    std::vector<char> out(65536);
    if (gui_env_expand_str(out.data(), text.c_str(), out.size(), 0) != 0)
        return nullptr;
    return aval_create_string(out.data());
}

// Back slashes become slashes, runs of slashes one slash, "." segments go and
// a trailing slash is dropped (the root stays "/").
Value *autil_fix_path()
{
    std::string path;
    if (!afnlib_string_arg(0, path))
        return nullptr;
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i] == '\\' ? '/' : path[i];
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        if (c == '.' && (out.empty() || out.back() == '/') &&
            (i + 1 == path.size() || path[i + 1] == '/' || path[i + 1] == '\\') && i + 1 < path.size()) {
            ++i;
            continue;
        }
        out += c;
    }
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return aval_create_string(out.c_str());
}

namespace {
constexpr size_t kSystemOutputLimit = 5800;

// Starts the program directly (no shell), its arguments split at blanks; with
// a pipe its output is collected up to the limit and the rest read and dropped.
bool start_program(const std::string &program, const std::string &arguments, const std::string &folder,
                   bool capture, pid_t *pid, std::string &output, std::string &reason)
{
    std::vector<std::string> words{program};
    size_t i = 0;
    while (i < arguments.size()) {
        size_t start = arguments.find_first_not_of(" \t\r\n", i);
        if (start == std::string::npos)
            break;
        size_t end = arguments.find_first_of(" \t\r\n", start);
        words.push_back(arguments.substr(start, end == std::string::npos ? std::string::npos : end - start));
        i = end == std::string::npos ? arguments.size() : end;
    }
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (capture && pipe2(pipeEnds, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture)
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    int status = posix_spawnp(pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture)
        close(pipeEnds[1]);
    if (status != 0) {
        reason = std::strerror(status);
        if (capture)
            close(pipeEnds[0]);
        return false;
    }
    if (!capture)
        return true;
    char block[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], block, sizeof block)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (output.size() < kSystemOutputLimit)
            output.append(block, std::min((size_t)n, kSystemOutputLimit - output.size()));
    }
    close(pipeEnds[0]);
    int exitStatus;
    while (waitpid(*pid, &exitStatus, 0) < 0 && errno == EINTR) {
    }
    return true;
}
} // namespace

Value *autil_system()
{
    bool capture = false;
    if (arun_num_parm() == 4 && arun_peek_parm(3) == AvalBoolean) {
        TYPE_DEFINITION *t;
        Value *flag;
        if (!arun_get_parm(3, &t, &flag))
            return nullptr;
        capture = flag == AvalTrue;
        aval_free_value(flag);
    }
    std::string command, folder;
    if (!afnlib_string_arg(0, command))
        return nullptr;
    if (command.find_first_of("<>|") != std::string::npos) {
        aerr_set("KSL", 69, "cannot redirect or use pipes in system()", "%s", command.c_str());
        return nullptr;
    }
    size_t cut = command.find_first_of(" \t\r");
    std::string program = command.substr(0, std::min(cut, (size_t)1023));
    std::string arguments = cut == std::string::npos ? "" : command.substr(cut + 1);
    if (arun_num_parm() > 2 && arun_peek_parm(2) != AvalString)
        return nullptr;
    if (arun_num_parm() > 2 && !afnlib_string_arg(2, folder))
        return nullptr;
    pid_t pid;
    std::string output, reason;
    if (program.empty() || !start_program(program, arguments, folder, capture, &pid, output, reason)) {
        aerr_set("KSL", 68, "could not invoke program", "%s %s", arguments.c_str(),
                 program.empty() ? "no program named" : reason.c_str());
        return nullptr;
    }
    if (!capture)
        return aval_create_raw_integer((int32_t)pid);
    return aval_create_string(output.c_str());
}

Value *autil_ksl_total_alloc()
{
    FILE *stream = afnlib_file_stream(afnlib_file_value(1));
    aval_total_alloc(stream ? stream : stdout);
    return nullptr;
}
