// Clients of the design environment's servers reached by name: the status
// window "zidadidazuz" (numbered sessions and display requests), the help
// viewer "zvkelvohelp" and the instrument server "zvkelvoinstrio".
#pragma once
#include <string>

// Status errors: 1 messaging failure, 3 the server failed to boot, 4 bad
// arguments or a retrieve error, 5 the date could not be formatted, 6 empty
// simulator name, 7 a begin/end flag other than 0 and 1.
extern int OrrxStatusHandle;
extern int OrrxStatusErrorNo;
extern int OrrxStatusServerFailBoot;
constexpr int kOrrxStatusSessionCount = 200;

int start_status_server();
int orrx_status_get_current_sesshdl();
// Opens a session and answers its number, or 0; more than 200 sessions in
// one process are refused (error 4) instead of written past the list.
int orrx_open_status_session(int ignored);
int orrx_status_invoke();
int orrx_status_kill();
int orrx_status_display(int progress, const char *label, int number, const char *first, const char *second);
int orrx_status_display_de(int session, int kind, const char *label, int number, const char *item,
                           const char *message, int ignored1, int ignored2, const char *context1,
                           const char *context2);
int orrx_status_clear();
int orrx_status_clear_de(int session);
int orrx_status_show_session(int session);
int orrx_status_close_session(int session);
int orrx_status_sync();
// Asks the server for `what`; the value goes to `result`, which holds
// `length` bytes (its NUL included), cut there when longer.
int orrx_status_retrieve(const char *what, int length, char *result);
int orrx_status_map();
int orrx_status_unmap();
int orrx_status_map_to_front(int on);
int orrx_status_simulator_message(const char *simulator, int end);
const char *orrx_status_get_error_message();
const char *orrx_status_get_server_error_message();
int orrx_set_status_session_title();
int orrx_status_display_dbhash();
int orrx_status_retrieve_dbhash();
int orrx_status_callback(int handle);
// The run control's status channel through a session: the connector opens
// one and gives its number, the sender shows one queued message (kind 0
// warning or error, 1 information, 2 the progress line) with its design and
// instance names as the two context texts and the parameter as the item.
// Both take only a status server that the environment runs (known by name
// or listed among its processes) and never start one.
int orrx_status_connect_channel(int *session);
int orrx_status_send_channel(int session, int kind, const char *text, const char *design, const char *instance,
                             const char *parameter);
void reinit_orrx_status();

// Help viewer. Help errors 0-16 (16 "No error").
extern int KvhelpMessageHandle;
extern int OrrxHelpErrorNo;
int orrx_help_invoke();
int orrx_help_get_handle();
int orrx_help_kill();
// Shows a topic of a book (empty book: the topic alone) or a manual. `busy`
// is set when the viewer is busy or was restarted, and `message` (holding
// `message_size` bytes) then says why, or holds the viewer's reply.
int orrx_help_open(const char *topic, const char *book, int *busy, char *message, int message_size);
int orrx_help_manual(const char *manual, int *busy, char *message, int message_size);
int orrx_help_get_version();
const char *orrx_help_get_error_message();
// A new copy of the formatted text (at most 511 characters); the caller
// frees it with qcl_free.
char *orrx_help_get_error_solved_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void reinit_orrx_help();

// A server kept by one handle: reused while its status query succeeds
// (and, with `dead_restarts`, its status is not DEAD); otherwise the old
// connection is killed (a failed kill ignored) and the server started
// again. The handle, or -1 when it cannot be started.
int orrx_keep_server(int *handle, int *initialized, const char *name, const char *arguments, int restart,
                     const char *work_dir, int dead_restarts);
int orrx_instrument_invoke();
int orrx_instrument_invoke_old();

// The source debugger process "zudaridi" as the interpreter's debugger peer:
// started with the arguments text (default "-load debug -env rozeroru_corva
// -cwd <working directory>"), ready once its status reads IDLE (asked up to
// 300 times a second apart); lines go as DATA, and only DATA of that process
// is taken as a command (an ERROR is printed and counts as an empty command).
void orrx_debugger_set_arguments(const char *text);
int orrx_debugger_start();
int orrx_debugger_send(const char *line);
int orrx_debugger_read(std::string *command);
void orrx_debugger_kill();
void reinit_orrx_debugger();
