// Messaging with the design environment: packets on standard input and output,
// a socket channel, peer handles, the message queue, out-of-band bursts, the
// debug channel typed by a person and files kept on the environment's side.
#pragma once
#include <cstddef>
#include <cstdio>

enum OrrxCategory {
    ORRX_NONE = 0, ORRX_STATUS_Q = 1, ORRX_STATUS = 2, ORRX_KILL = 3, ORRX_ACCEPT = 4, ORRX_REJECT = 5,
    ORRX_INTR = 6, ORRX_CMD = 7, ORRX_DONE = 8, ORRX_BEGIN = 9, ORRX_END = 10, ORRX_DATA = 11,
    ORRX_ERROR = 12, ORRX_SRVR_ERR = 13, ORRX_ACK = 14, ORRX_INVOKE = 15, ORRX_INVOKER = 16,
    ORRX_INVOKERE = 17, ORRX_INVOKERN = 18, ORRX_NAK = 19, ORRX_QUERY_Q = 20, ORRX_QUERY = 21,
    ORRX_ENABLE = 22, ORRX_DISABLE = 23, ORRX_NOTIFY = 24, ORRX_ASYNC_ENABLE = 25, ORRX_ASYNC_DISABLE = 26,
    ORRX_PING = 27, ORRX_STDERR = 28, ORRX_FACK = 29, ORRX_FNAK = 30, ORRX_FOPEN = 31, ORRX_FCLOSE = 32,
    ORRX_FREAD = 33, ORRX_FWRITE = 34, ORRX_FREWIND = 35, ORRX_FUNLINK = 36, ORRX_QUERYP_Q = 37,
    ORRX_QUERYP = 38, ORRX_ATTACH = 39, ORRX_DETACH = 40, ORRX_AACK = 41, ORRX_ANAK = 42, ORRX_DACK = 43,
    ORRX_DNAK = 44, ORRX_EACK = 45, ORRX_ENAK = 46, ORRX_EDONE = 47, ORRX_EERROR = 48, ORRX_BROADCAST = 49,
    ORRX_FSTAT = 50, ORRX_CMD_ACKSENT = 51, ORRX_BEGIN_ACKSENT = 52, ORRX_END_ACKSENT = 53,
    ORRX_INVOKE_EX = 54, ORRX_FEOF = 55, ORRX_FSEEK = 56, ORRX_FTELL = 57,
};
constexpr int kOrrxCategoryCount = 58;

enum OrrxErrorNumber {
    ORRX_E_NO_ERROR = 0, ORRX_E_TABLE_FULL = 1, ORRX_E_READ = 2, ORRX_E_PARSE = 3, ORRX_E_CATEGORY = 4,
    ORRX_E_MSG = 5, ORRX_E_INIT = 6, ORRX_E_NOT_INIT = 7, ORRX_E_STATUS = 8, ORRX_E_GETHOSTNAME = 9,
    ORRX_E_DAE = 10, ORRX_E_INVOKE_FAILED = 11, ORRX_E_CONN_CLOSED = 13, ORRX_E_INVALID_MESSAGE = 24,
    ORRX_E_FAIL_WRITE = 25, ORRX_E_NO_SERVER = 27, ORRX_E_REINVOKE = 29, ORRX_E_BAD_HANDLE = 31,
    ORRX_E_NO_SRC_ENTRY = 32, ORRX_E_MSG_TOO_LONG = 34, ORRX_E_FAIL_MALLOC = 35, ORRX_E_NONKELVO_PROG = 39,
    ORRX_E_DISABLED_HANDLE = 40, ORRX_E_STREAM_SRC_NOT_MATCH = 41, ORRX_E_ZOZ_NAK_BUSY = 42,
    ORRX_E_DAE_DEAD = 43, ORRX_E_FOPEN = 44, ORRX_E_FCLOSE = 45, ORRX_E_FILE_TYPE = 46, ORRX_E_FILE_MODE = 47,
    ORRX_E_FILE_INVALID_HANDLE = 48, ORRX_E_FILE_BUF_SIZE = 49, ORRX_E_FILE_ACCESS = 50,
    ORRX_E_FILE_TABLE_FULL = 52, ORRX_E_FREAD = 53, ORRX_E_FWRITE = 54, ORRX_E_FREWIND = 55,
    ORRX_E_FUNLINK = 56, ORRX_E_FILE_EOF = 57, ORRX_E_INVALID_SOCKET = 59, ORRX_E_WRONG_HOSTNAME = 60,
    ORRX_E_SOCKET_CONNECT_FAILED = 61, ORRX_E_WRONG_ADDRESS_FORMAT = 62, ORRX_E_QUERYP_Q = 63,
    ORRX_E_CHAN_ATTACHED = 64, ORRX_E_CHAN_DETACHED = 65, ORRX_E_ATTACH = 66, ORRX_E_DETACH = 67,
    ORRX_E_ZOZ_CMD = 69, ORRX_E_BROADCAST = 70,
    ORRX_E_FSTAT = 71, ORRX_E_FEOF = 72, ORRX_E_FSEEK = 73, ORRX_E_FTELL = 74, ORRX_E_NEW_HANDLE = 75,
};

constexpr int kOrrxHandleCount = 40;
constexpr int kOrrxFileSlots = 31;       // 0-29 remote files, 30 replies of environment requests
constexpr int kOrrxEnvironmentSlot = 30;
constexpr int kOrrxMaxPacket = 999487;   // 6 + N never exceeds this
constexpr int kOrrxStatusTextSize = 5800;

using OrrxCallback = void (*)(int handle);

extern int OrrxErrorNo;

// Packet format and error texts.
int orrx_util_category_to_int(const char *word, int *code);
int orrx_util_int_to_category(int code, char *buffer);
int orrx_int_to_category(int code, char *buffer);
int orrx_util_status_string_to_code(const char *word, int *code);
int orrx_get_error_no();
const char *orrx_get_error_message(int number);
size_t orrx_util_strlen(const char *text);
int orrx_util_strcpy(char **slot, const char *text);
void orrx_util_compress_args(char **argv, int index, int *argc, int count);
// Frames one packet into `out` (6 + N bytes); 0 with error 4 or 34.
int orrx_util_frame_packet(char **out, int *total, const char *destination, const char *source, int category,
                           const char *payload, int length);

// Library state.
int orrx_init(int *argc, char **argv, int *parent_handle);
int orrx_deinit();
// Tells the environment that the process ends (SRVR_ERR with the status text)
// without waiting for its acknowledgement, for a process that stops on a
// signal; the library is closed afterwards. 1 when the notice was written.
int orrx_announce_exit();
int orrx_set_chan_mode(int mode);
int orrx_get_chan_mode();
int orrx_chan_type();
int orrx_set_callback(OrrxCallback function);
int orrx_if_asciionly();
int orrx_get_parent_info(char *name_out, char *address_out);
int orrx_sleep(int seconds, int milliseconds);
// Descriptors of the main channel, 0 and 1 unless a test replaces them.
void orrx_set_channel_descriptors(int input, int output);
// In server mode the packets own standard output: the packet writer keeps a
// descriptor of its own and standard output is pointed at standard error, so
// that text written there by anything else (a script's fputs(stdout, ...), a
// library's printf) cannot break into the packet stream. Nothing is changed
// for the debug, socket and no-channel forms. False when the descriptors
// cannot be rearranged (the packets then stay on standard output).
int orrx_keep_packets_from_stray_output();
// Puts the packets' descriptor back on standard output (before the program
// executes itself again in place, so that the new image finds its channel).
void orrx_restore_standard_output();
int orrx_input_descriptor();
// Returns the library to its state before orrx_init (tests run many sessions
// in one process).
void reinit_orrx();

// Sending.
int orrx_send_packet(const char *destination, const char *source, int category, const char *payload, int length);
int orrx_send_packet_zoz(const char *destination, const char *source, int category, const char *payload,
                         int length, int socket);
int orrx_send_msg(int handle, int category, const char *payload, int length);
int orrx_send_status_to_daemon(int status);
int orrx_broadcast(const char *text);

// Receiving.
int orrx_recv_read_and_parse_message(int flag);
int orrx_parse_message(const char *source, const char *destination, const char *payload, int category, int length);
int orrx_recv_msg(int handle, int *category, char *text_out, size_t size);
// The bytes orrx_recv_msg needs for the whole text of the handle's last
// message, its closing NUL included.
size_t orrx_recv_msg_size(int handle);
// A chunk too long for `size` is error 34 with its length in `length`; it
// stays unread, so a caller may make room and read it again.
int orrx_read_data(int handle, int *category, char *buffer, size_t size, int *length);
int orrx_recv_data(int handle, int *category, char *buffer, int limit, int *length);
int orrx_recv_read_and_parse_message_zoz(int socket);
// 1 once the main channel reached its end.
int orrx_input_ended();

// Queue, waiting and out-of-band bursts.
int orrx_queue_has_msg();
int orrx_queue_put_msg(const char *source, const char *destination, const char *payload, int category, int length);
int orrx_put_msg_in_queue(int handle, int category, const char *payload, int length);
int orrx_flush_queue();
int orrx_wait(int handle, int *category, char *text_out, size_t size, int *length, int default_category,
              int wait_in_debug);
void orrx_util_hold_sigusr1();
void orrx_util_release_sigusr1();
// Runs a pending out-of-band burst when no library call holds it off; the
// periodic checks of a long run call it.
void orrx_util_poll_sigusr1();
// Serves what arrived while the program is busy: a pending out-of-band burst
// and the packets already waiting on the main channel (urgent ones at once,
// the rest queued for the main loop). The periodic checks of a long run call it.
void orrx_poll_input();
// The main loop calls it before each wait for input and when a signal ends
// the wait, so that a stop signal noted by its handler is acted on while the
// server is idle. Null removes it.
void orrx_set_signal_check(void (*check)());
int orrx_init_multiple_intr_handler();
int orrx_deinit_multiple_intr_handler();

// Peer handles and server names.
int orrx_query_orrx_handle(int *handle, const char *address);
int orrx_query_orrx_handle_byname(int *handle, const char *name);
int orrx_query_handle_address(int handle, const char **program, const char **address);
int orrx_query_own_address(char *text_out);
int orrx_deinit_entry(int handle);
int orrx_set_local_callback(int handle, OrrxCallback function, int no_global);
int orrx_if_disabled(int *handle, const char *name);
int orrx_if_redirected(int *handle, const char *name);
int orrx_invoke(int *handle, const char *name, const char *host, const char *arguments, int restart,
                char *reason_out, const char *work_dir);
// The same without waiting for the acceptance; orrx_wait_until_invoked waits.
int orrx_invoke_ex(int *handle, const char *name, const char *host, const char *arguments, int restart,
                   char *reason_out, const char *work_dir);
// A program that does not speak the protocol; kind 0, 1 and 3 choose the
// request, any other kind sends none and only waits.
int orrx_invoke_nonkelvo_program(int *handle, const char *name, const char *host, const char *arguments,
                                 int restart, char *reason_out, int kind, const char *work_dir);
int orrx_wait_until_invoked(int handle, char *reason_out);
int orrx_connect_server(int *new_handle, int handle, const char *name);
int orrx_connect_process(int *handle, const char *program, const char *address, const char *host_address);
// The server kind of an address "!<kind><address>" (1 graphics, 2 status, 3
// hardcopy, 4 help, 5 data, 0 other) and the handle that owns the address.
int orrx_get_identification(int handle, int *index, int *kind);
int orrx_kill(int handle);
int orrx_query_server_address(const char *name, const char **address);
int orrx_enable_server(int handle, const char *name, const char *address);
int orrx_disable_server(int handle, const char *name);
int orrx_serial_protocol(int handle, int on);
int orrx_get_serial_protocol_state(int handle);

// Attaching a stand-alone process to an environment and detaching it again.
int orrx_attach_process_to_zoz(const char *name, const char *text, const char *address, int port);
int orrx_detach_process_from_zoz();
int orrxP_close_chan();

// Daemon sockets.
int orrx_sock_pmemx_port();
int orrx_sock_envvar(const char *key, char *text_out);
int orrx_connect_to_daemon(int *handle);
int orrx_sock_create(int *socket_out);
int orrx_sock_close(int socket);
int orrx_sock_connect(int socket, const char *host_name, int port);

// Status and requests to the environment.
int orrx_set_status(int code, const char *text);
int orrx_get_status(int *code, const char **text);
int orrx_query_status(int handle, int *status, char *text_out);
int orrx_send_zoz_cmd(const char *text);
int orrx_query_pg_process(char **reply);
int orrx_query_process_by_name(const char *address, const char *name, int kind, char **reply);
int orrx_prep_query_result(char *reply, char **cursor);
int orrx_get_query_result(char **cursor, char *name_out, char *address_out, char *host_out, int *state);

// Main loop.
void KVnvtMainLoop();

// Remote file requests (slots 0-29).
int orrx_zoz_fopen(int *slot, const char *file_name, int mode, int type);
int orrx_zoz_fclose(int slot);
int orrx_zoz_fread(void *buffer, int size, int count, int slot);
int orrx_zoz_fwrite(const void *data, int size, int count, int slot);
int orrx_zoz_feof(int slot);
int orrx_zoz_fseek(int slot, long offset, int origin, long *position);
long orrx_zoz_ftell(int slot);
int orrx_zoz_frewind(int slot);
int orrx_zoz_funlink(const char *path);
int orrx_zoz_fstat(const char *path, int *kind);

// Debug channel.
int orrx_debug_true();
void orrx_debug_init(int on);

// The file interface: local files through the C library, files on the
// environment's side (socket channel, `local` 0) as buffered remote files
// whose FILE pointer is their number 1-30.
int orrx_file_mode_type(const char *mode, int *kind, int *text);
int orrx_fopen(FILE **file, const char *name, int kind, int text, int local);
FILE *orrx_file_fopen(const char *name, const char *mode, int local);
int orrx_fclose(FILE *file, int local);
int orrx_feof(FILE *file, int local);
char *orrx_fgets(FILE *file, char *buffer, int size, int local);
size_t orrx_fread(FILE *file, size_t size, size_t count, void *buffer, int local);
size_t orrx_fwrite(FILE *file, size_t size, size_t count, const void *data, int local);
int orrx_fputs(FILE *file, const char *text, int local);
int orrx_fprintf(FILE *file, int local, const char *format, ...);
int orrx_fseek(FILE *file, long offset, int origin, int local);
long orrx_ftell(FILE *file, int local);
int orrx_rewind(FILE *file, int local);
int orrx_unlink(const char *path, int local);
int orrx_stat(const char *path, int *kind, int local);
int orrx_writeline(FILE *file, int newline, const char *text, int local);
// Reads one line into a buffer of 1,025 bytes; a longer line is cut there and
// its rest skipped, so the next call starts on the next line.
int orrx_readline(FILE *file, char *buffer, int local);
// Reads one whole line, however long, into a buffer of the library's own
// (valid until the next call); 1, or 0 at the end of the file.
int orrx_readlineP(FILE *file, char **line, int local);
// One conversion ("c", "d", "e", "f", "le", "lf" or "s") into `pointer`; 1 or
// -1. A string takes at most 39 characters (the pointer needs 40 bytes).
int orrx_fileR_fscanf(FILE *file, int local, const char *conversion, void *pointer);
// One conversion per "%" of the format, in order; literal text is not
// matched. The number of conversions, or -1 at the first that fails.
int orrx_fscanf(FILE *file, int local, const char *format, ...);
