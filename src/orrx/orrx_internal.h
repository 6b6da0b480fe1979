// State shared by the units of the messaging library; nothing outside orrx/
// includes this header.
#pragma once
#include <array>
#include <cstdio>

#include "orrx/orrx.h"

struct OrrxHandleEntry {
    int state = 0; // 0 free, 1 active, 2 dead, 3 disabled name, 4 invocation under way
    char *peer_address = nullptr;
    char *own_address = nullptr;
    int recv_category = 0;
    char *recv_text = nullptr;
    int recv_length = 0;
    int restart_on_exit = 0;
    int non_protocol = 0;
    int send_state = 0;
    int recv_state = 0;
    char *host = nullptr;
    char *program_name = nullptr;
    char *arguments = nullptr;
    FILE *debug_file = nullptr;
    int redirected = 0;
    int skip_next_callback = 0;
    OrrxCallback local_callback = nullptr;
    int no_global_callback = 0;
    int serial_protocol = 0;
    int invoke_kind = 0;
    char *work_dir = nullptr;
};

struct OrrxFileEntry {
    int state = 0; // 0 free, 1 open, 2 waiting for a reply
    char *file_name = nullptr;
    int remote_handle = -1;
    int mode = 0;
    int type = 0;
    int reply_category = 0;
    char *reply_text = nullptr;
    int reply_length = 0;
    int writing = 0;
    int reading = 0;
};

using OrrxWaitSet = std::array<int, kOrrxCategoryCount>;

extern int Initialized;
extern int OrrxChanType;
extern int OrrxChanMode;
extern int SockFd;
extern int OrrxDebugMode;
extern int OrrxTraceMode;
extern int OrrxStatus;
extern int MultipleIntr;
extern int OrrxRecvedZozStatusIdle;
extern int IfDetachProtocol;
extern char OrrxSrcString[256];
extern char LocalHostName[256];
extern char MyPid[32];
extern char OrrxProgramName[256];
extern char OrrxStatusString[kOrrxStatusTextSize];
extern char OrrxSignalMsg[4096];
extern OrrxHandleEntry OrrxMessage[kOrrxHandleCount];
extern OrrxFileEntry OrrxFile[kOrrxFileSlots];
extern OrrxCallback InputCallbackFunction;
extern int OrrxParentHandle;
extern const char *OrrxOutfilePrefix;

// Option values.
const char *orrx_option_value(const char *name);

// Descriptors by channel type.
int orrx_read_descriptor();
int orrx_write_descriptor();

// Sending.
int orrx_send_write(int descriptor, const char *buffer, int length);
int orrx_send_packet_signal(const char *destination, const char *source, int category, const char *payload,
                            int length);
int orrx_send_message(int handle, int category, const char *payload, int length);
void orrx_send_init();
int orrx_send_flush_out_buffer();

// Receiving.
void orrx_recv_init();
int orrx_recv_message_string(char **buffer, int *length);
int orrx_recv_parse_message(char *buffer, int length, char **destination, char **source, int *category,
                            char **payload, int *payload_length);
int orrx_read_packet(int descriptor, char **buffer, int *length);
int orrx_recv_find_entry_exact(const char *source, int strict);
void orrxP_call_callback(int handle);
int orrx_recv_save_message(int handle, const char *destination, const char *source, int category,
                           const char *payload, int length, int recv_state, int send_state);
int orrx_recv_read_data(int handle, int *category, char *buffer, int limit, int *length);
void orrx_recv_mark_input_ended();
// 1 when the last packet read of orrx_recv_read_and_parse_message failed (end
// of input or a read error), as opposed to a dispatch that answered 0.
int orrx_recv_read_failed();
void orrx_recv_set_read_failed(int failed);
// The farewell's wait for the environment's acknowledgement: from
// orrx_recv_bound_reads(milliseconds) on, a read of the channel that finds
// nothing before the deadline, or that a stop signal (interrupt,
// termination, hang-up, quit) interrupts, fails as the end of the input
// would; the signals then only leave a note, for the process is ending.
// orrx_recv_bound_stop() gives the signal that ended a read (0: none).
void orrx_recv_bound_reads(int milliseconds);
int orrx_recv_bound_stop();

// Reads one packet while the program waits for the environment's answer to
// a request of its own (set_chan_mode, a process listing): the
// environment's packets and the urgent ones are dispatched, any other (a
// command sent before start-up has ended, say) is queued, acknowledged, for
// the main loop or a reader that waits on its sender. 0 when nothing could
// be read.
int orrx_recv_environment_reply();

// Queue and out-of-band channel.
void orrx_queue_init();
void orrx_queue_deinit();
void orrx_queue_set_outband(int handle, const OrrxWaitSet *set);
void orrx_queue_reset_outband();
int orrx_queue_get_outband(OrrxWaitSet *copy);
int orrx_queue_is_signal_msg(const char *source, int category, const char *payload, int length);
void orrx_signal_install();
void orrx_signal_uninstall();
int orrx_signal_pipe_descriptor();
void orrx_recv_intr_burst();

// Handles.
int orrxP_get_new_orrxHandle(int *handle);
void orrxP_deinit_entry(int handle);
int orrxP_find_entry_exact(const char *address, int strict);
int orrxP_disable_server_protocal(const char *name);
int orrxP_enable_server_protocal(const char *name, const char *address);
int orrxP_notify(const char *text);
int orrxP_reinvoke_process(int handle);
int orrxP_disconnect_process(int handle);
// The entry of a handle in use; null with error 43 kept, 31 for a handle out
// of range or 13 for a free entry.
OrrxHandleEntry *orrxP_entry_in_use(int handle);
void orrxP_release_all_entries();

// Environment requests.
int orrx_recv_save_file(int category, const char *payload, int length);

// Debug channel.
int orrx_debug_get_message_str(char **buffer, int *length);
int orrx_debug_parse_message(char *line, char **destination, char **source, int *category, char **payload,
                             int *payload_length);
int orrx_debug_send_message(int handle, int category, const char *text, int stream_state);
int orrx_debug_save_data(int handle, const char *destination, const char *source, int category,
                         const char *text, int length, int recv_state, int send_state);
int orrx_debug_read_data(int handle, int *category, char *buffer, int limit, int *length);
int orrx_debug_invoke_entry(int handle, const char *name, const char *host, const char *arguments, int restart,
                            char *reason_out);

// Frees every buffered remote file entry (the slots go with reinit_orrx).
void orrx_fileR_reinit();
