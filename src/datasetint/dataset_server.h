// The client of the dataset server: the peer handle, commands and their
// replies, line-by-line listings, the framed data streams of the remote
// store, and the dataset commands. The messaging library sits above this
// layer; it installs the transport with dss_set_transport.
#pragma once
#include <cstddef>
#include <string>

#include "gendata/gendata.h"

// Message categories in the messaging library's numbering.
enum {
    DSS_KILL = 3,
    DSS_INTR = 6,
    DSS_CMD = 7,
    DSS_DONE = 8,
    DSS_BEGIN = 9,
    DSS_END = 10,
    DSS_DATA = 11,
    DSS_ERROR = 12,
    DSS_SRVR_ERR = 13,
};

// The messaging calls the client needs. `wait` hands out the next message of
// the handle, its whole text however many NULs it holds (valid until the next
// call); `put_back` returns one to the library's queue for its own reader.
struct DssTransport {
    int (*send)(int handle, int category, const char *text, int length);
    int (*wait)(int handle, int wanted, int *category, const char **text, int *length);
    int (*put_back)(int handle, int category, const char *text, int length);
    int (*error_number)();
    const char *(*error_text)(int number);
    // Starts the program "zvkelvodss" or finds the running one: its handle or -1.
    int (*dataset_invoke)();
};
// Installs the transport (NULL: none, every call fails); returns the one before.
const DssTransport *dss_set_transport(const DssTransport *transport);

// Notices put back to the queue during one wait before the wait gives up.
constexpr int kDssMaxQueuedNotices = 4096;
// Payload bytes of one data-stream chunk behind its 10-character length field.
constexpr int kDssChunk = 65536;

struct __DataServer {
    int handle;
};
typedef __DataServer DataServer;

DataServer *DataServer_new();
int DataServer_delete(DataServer *server);

// 1 when the text begins with one of the server's notice prefixes.
int is_special_data(const char *text, int length);
// ".ds", or "" for a name that already ends so (any case).
const char *get_dataset_extension(const char *name);
// directory (NULL: ".") + "/" + name + extension.
std::string dataset_server_path(const char *directory, const char *name);
int get_data_type(int code);
// A decimal number of a reply, blanks around it allowed; 0 for anything else.
int dss_parse_number(const char *text, long *value);

int ZV_orrx_send_msg_die(int handle, int category, const char *text, int length);
// Waits for the closing message of a command; the DONE text goes into
// `reply` (of `size` bytes) when given. 0 on ERROR or SRVR_ERR, on a failed
// wait, and when the text does not fit.
int ZV_orrx_wait_for_done(int handle, char *reply, size_t size);
int ZV_sendmessage(int handle, char *reply, size_t size, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int get_message(int handle, int *category, int wanted, char *buffer, size_t size, int *length);
int get_data_line(int handle, int *category, char *buffer, size_t size, int *length);
int dataset_wait_for_done(int handle, int *category);
// The next DATA message whole, however many NULs it holds (notices go back
// to the queue); 0 on ERROR, SRVR_ERR or a failed wait. `category` tells
// which message ended the wait (0 when the wait itself failed).
int get_data_bytes(int handle, std::string &bytes, int *category);
// Reads and drops the rest of a reply up to its closing message, so that the
// next command does not take it for its own; 1 when that message is DONE.
int dss_drain_reply(int handle);

// The framed data streams. A read appends the bytes that come back to `out`
// (at most `limit` of them; more is a failure); a write sends `length` bytes
// and reports the closing message: 1 only on DONE.
int dss_read_stream(int handle, const char *command, std::string &out, long limit);
int dss_write_stream(int handle, const char *command, const void *bytes, long length);

int dataset_list(DataServer *server, const char *directory, char ***names, int *count);
void dataset_free_name_list(char **names, int count);
int dataset_p(DataServer *server, const char *directory, const char *name);
int dataset_delete(DataServer *server, const char *directory, const char *name);
int dataset_rename(DataServer *server, const char *directory, const char *old_name, const char *new_name);

struct __dataset_name_info {
    int kind;
    int count;
    char **names;
    int *types;
    int *flags;
    int *classes;
    char **texts;
    int capacity;
    char *prefix;
    int prefix_length;
};
__dataset_name_info *dataset_list_names(DataServer *server, const char *first, const char *second, int kind);
void dataset_free_name_info(__dataset_name_info *info);
int add_name_to_info(__dataset_name_info *info, const char *name, int type, int flag, int class_number,
                     const char *text);

// Non-zero: the client's debug messages go to "debug.out" in the working
// directory; 0: to the standard error stream.
int dataset_debug(int value);
void reinit_dataset_server();
