// The command server: command and data packets from the design environment
// become calls of the server's extension-language functions, answered with
// DONE or ERROR; and the small services that go with it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct VocDef;
struct VALUE_HEADER;

// What an extension-language function answered.
struct GenserverAnswer {
    enum Kind { None, String, Integer, Real } kind = None;
    std::string text;
    long integer = 0;
    double real = 0;
};

// The calls the command server makes of the extension-language interpreter.
// The server starts with the table backed by the interpreter; tests install
// their own with genserver_set_interpreter.
struct GenserverInterpreter {
    // Starts the interpreter with the caller's vocabularies; 1 on success.
    int (*initialize)(const VocDef *vocabularies, int count, const char *search_path);
    int (*vocabulary_exists)(const char *vocabulary);
    // Loads the initialisation file into the vocabulary (search path may be
    // null); 1 on success.
    int (*load_file)(const char *vocabulary, const char *file, const char *search_path);
    // 1 when the word exists in the vocabulary and holds a program function.
    int (*is_function)(const char *vocabulary, const char *word);
    // Calls function(sender, text); 1 with the answer, 0 on an execution error.
    int (*call_command)(const char *vocabulary, const char *function, int sender, const char *text,
                        GenserverAnswer *answer);
    // Calls function(sender, category, text) for data streams; as above.
    int (*call_data)(const char *vocabulary, const char *function, int sender, int category, const char *text,
                     GenserverAnswer *answer);
};

// Installs an interpreter table (null: the interpreter's own) and returns the one in place before.
const GenserverInterpreter *genserver_set_interpreter(const GenserverInterpreter *interpreter);

using GenserverHook = void (*)(const char *server_name, int handle, const char *text);
using GenserverDataHook = int (*)(const char *server_name, int handle, const char *text);
using GenserverCommandHook = int (*)(int sender, const char *text, char *result, size_t size);

void genserver_init(const char *server_name, const char *prefix, int *argc, char **argv,
                    const char *default_vocabulary, const VocDef *vocabularies, int vocabulary_count, int no_orrx,
                    int overlapped);
const char *genserver_get_init_file_name();
GenserverHook genserver_set_kill_hook(GenserverHook hook);
GenserverHook genserver_set_interrupt_hook(GenserverHook hook);
GenserverHook genserver_set_server_error_hook(GenserverHook hook);
GenserverDataHook genserver_set_data_hook(GenserverDataHook hook);
GenserverCommandHook genserver_set_command_hook(GenserverCommandHook hook);
void (*genserver_set_shutdown_hook(void (*hook)()))();
void genserver_set_prefix(const char *prefix);
int genserver_set_default_vocabulary(const char *name);

void serverCallback(int handle);
void server_interrupt(int handle, const char *text);
int genserver_process_ORRX_command(int sender, const char *text, char *result, size_t size);
int call_ORRX(int sender, const char *word, const char *arguments, char *result, size_t size);
void handle_ORRX_status(const GenserverAnswer &answer, char *buffer, size_t size);
void genserver_send_response(const char *server_name, int handle, const char *text);
int genserver_process_ORRX_data(const char *server_name, int sender, int category, const char *text, int respond,
                                int *pending);
int genserver_process_ORRX_data_KLUDGE(const char *server_name, int sender, const char *begin_text);
// The next record of the sender's stream into `buffer`, grown to hold a
// record of any length a packet can carry; orrx_read_data's result.
int genserver_read_stream_record(int sender, int *category, std::vector<char> &buffer, int *length);
// Ends the process with `status` after the shutdown hook and the farewell.
[[noreturn]] void exit_ksl(int status);
void ORRXenable();
void ORRXdisable();
// Serves a pending out-of-band burst of the environment and the packets
// waiting on the channel; run control calls it between simulation points and
// a running script between its operations, so that an interrupt or a kill
// reaches a running command.
void genserver_poll_interrupts();
void KVnvtMainLoop();

// Words of a command's argument text.
struct GenserverArgList {
    int allocated_here = 0;
    int capacity = 0;
    char **items = nullptr;
    int *sizes = nullptr;
    int count = 0;
};
GenserverArgList *genserver_parse_args(const char *text, GenserverArgList *record);
void genserver_free_parsed_args(GenserverArgList *record);
int genserver_instrument(int enable, const char *file_name, const char *program_name);
void genserver_log(const char *format, ...);
int genserver_get_env_variable(const char *configuration, const char *key, char *value, size_t size);
void genserver_fix_filename(char *path);
int genserver_locate_file(const char *search_path, const char *file_name, char *result, size_t size);

// Argument i of the running built-in word when it is a string: its text.
bool genserver_text_argument(int i, std::string &text);
// A string variable of a vocabulary (a new reference, or null).
VALUE_HEADER *genserver_set_ksl_string(const char *vocabulary, const char *name, const char *text);
VALUE_HEADER *genserver_get_ksl_string(const char *vocabulary, const char *name);
// Reads the rest of a data stream from the sender into one string variable
// of the default vocabulary; `strip` drops each record's first character,
// `join` puts a newline between records. 1 when the stream ended with END.
int genserver_process_string_block(int sender, const char *name, int initial_size, int strip, int join);
int genserver_process_ORRX_data_block(int sender, const char *name, int initial_size, int strip, int join);
const char *genserver_default_vocabulary_name();
// Registers the messaging words and the bag value type in the base vocabulary; 1 on success.
int amisc_initialize();

// Returns the server to its state before genserver_init (tests).
void reinit_genserver();

// Interrupt requests received from the design environment; run control polls them.
extern int ServerFBreak;
extern int ServerFBreakHandle;
extern char ServerFBreakMsg[3072];
extern int ServerInCallback;
