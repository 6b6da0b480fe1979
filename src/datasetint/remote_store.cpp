// Store kind 5: the streams of a dataset kept by the dataset server. Each
// slot is one command to the server; stream bytes travel as framed streams.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "datasetint/dataset_server.h"
#include "datasetint/remote_store.h"
#include "gendata/cnotify.h"
#include "qcl/qcl.h"

namespace {

// Carries the slots of a data manager's store over a connection as text commands, with a
// RemoteHandle for each stream the server has open. vmDataset_new sends D_new and keeps the
// returned store_id in the control's backend; later slots put that id or a handle's text into
// their commands. dataset_open builds the parameters and registers ZVvmDatasetDescription before
// it creates the manager. The handle table is shared by the stores of the process, so handle_of
// checks the owner on each use. The variable notification functions at the end use the same
// backend and connection.
struct RemoteHandle {
    int in_use;
    ZVvmDatasetParams *store;
    char text[30];
};

// Process-wide, reused; the slot functions' handle is the index.
std::vector<RemoteHandle> vmHandles;

ZVvmDatasetParams *params_of(ZVvmControl *control) { return static_cast<ZVvmDatasetParams *>(control->backend); }

// Refuses an index outside the table, a closed stream and a stream of another store. The pointer
// holds only until free_handle grows the vector.
RemoteHandle *handle_of(ZVvmControl *control, int h)
{
    if (h < 0 || h >= (int)vmHandles.size() || !vmHandles[(size_t)h].in_use ||
        vmHandles[(size_t)h].store != params_of(control))
        return nullptr;
    return &vmHandles[(size_t)h];
}

// Returns a free index without claiming it; take_handle sets in_use. A full table doubles, from 0
// to 10 to 20, and the first new index is the old size.
int free_handle()
{
    for (size_t i = 0; i < vmHandles.size(); ++i)
        if (!vmHandles[i].in_use)
            return (int)i;
    size_t first = vmHandles.size();
    vmHandles.resize(first ? 2 * first : 10, RemoteHandle{0, nullptr, ""});
    return (int)first;
}

void free_params(ZVvmDatasetParams *params)
{
    if (!params)
        return;
    gmem_kv_free(params->path);
    gmem_kv_free(params);
}

// Works on a copy of the parameters with a path of its own, so the caller's may go after the call.
// The backend is set only when the server has answered with a store number that fits an int; a
// failure before that frees the copy.
int vmDataset_new(ZVvmControl *control, void *raw)
{
    const ZVvmDatasetParams *given = static_cast<const ZVvmDatasetParams *>(raw);
    if (!given || !given->path)
        return 0;
    ZVvmDatasetParams *params = static_cast<ZVvmDatasetParams *>(gmem_kv_malloc(1, sizeof(ZVvmDatasetParams)));
    if (!params)
        return 0;
    *params = *given;
    params->store_id = -1;
    params->path = ZV_stringcopy(given->path);
    if (!params->path) {
        gmem_kv_free(params);
        return 0;
    }
    control->buffer_unit = params->buffer_size > 16384 ? params->buffer_size : 16384;
    control->size_hint = params->size_hint;
    if (params->block_size > control->minimum_buffer)
        control->minimum_buffer = params->block_size < (1 << 24) ? params->block_size : (1 << 24);
    if (control->size_hint == 0) {
        // Sixty-four minimum buffers, at most 65,536: a minimum of 512 gives 32,768, while 2,048
        // gives 131,072 and is cut.
        long hint = 64L * control->minimum_buffer;
        control->size_hint = hint > 65536 ? 65536 : (int)hint;
        params->size_hint = control->size_hint;
    }
    // The three flags become bits, so writable with third is sent as 6.
    int mode = (params->read_only ? 1 : 0) + (params->writable ? 2 : 0) + (params->third ? 4 : 0);
    const char *quoted = ZV_quote_argument(params->path);
    char reply[64];
    long id = -1;
    if (quoted &&
        ZV_sendmessage(params->handle, reply, sizeof reply, "D_new %s %d %d", quoted, mode, control->minimum_buffer) &&
        dss_parse_number(reply, &id) && id >= 0 && id <= INT_MAX) {
        params->store_id = (int)id;
        control->backend = params;
        return 1;
    }
    free_params(params);
    return 0;
}

// A store command whose reply is a number; `fallback` when it failed.
long store_number(ZVvmDatasetParams *params, const char *command, long fallback)
{
    char reply[64];
    long value = 0;
    if (!ZV_sendmessage(params->handle, reply, sizeof reply, "%s %d", command, params->store_id) ||
        !dss_parse_number(reply, &value))
        return fallback;
    return value;
}

int vmDataset_is_writable(ZVvmControl *control) { return store_number(params_of(control), "D_is_writable", 0) > 0; }

// The reply may write the same 32 bits signed or unsigned: 4278190080 and -16777216 both return
// -16777216. A number outside both ranges gives 0, as does a failed command.
int vmDataset_get_byteorder(ZVvmControl *control)
{
    long word = store_number(params_of(control), "D_get_byteorder", 0);
    return word >= INT32_MIN && word <= UINT32_MAX ? (int)(int32_t)(uint32_t)word : 0;
}

// Takes a handle record for the server's handle text; a text that does not
// fit the record fails the open without harm.
int take_handle(ZVvmControl *control, const char *text)
{
    size_t length = std::strlen(text);
    // Trailing spaces and newlines are cut, as they would otherwise be sent back inside later
    // commands.
    while (length && (text[length - 1] == ' ' || text[length - 1] == '\n'))
        --length;
    if (length == 0 || length >= sizeof(RemoteHandle::text))
        return -1;
    int h = free_handle();
    // The reference is taken after free_handle, which may have moved the table.
    RemoteHandle &handle = vmHandles[(size_t)h];
    std::memcpy(handle.text, text, length);
    handle.text[length] = '\0';
    handle.store = params_of(control);
    handle.in_use = 1;
    return h;
}

int vmDataset_open(ZVvmControl *control, const char *name, int)
{
    ZVvmDatasetParams *params = params_of(control);
    const char *quoted = ZV_quote_argument(name);
    char reply[1024];
    if (!quoted || !ZV_sendmessage(params->handle, reply, sizeof reply, "D_open %d %s", params->store_id, quoted))
        return -1;
    const char *text = reply;
    while (*text == ' ' || *text == '\t')
        ++text;
    return *text ? take_handle(control, text) : -1;
}

// Expects a size, blanks and then the handle: "2048 h7" gives 2048 and the text h7. The size is
// stored only once a handle record was taken, so after a failure it reads -1.
int vmDataset_open2(ZVvmControl *control, const char *name, int mode, int *size)
{
    *size = -1;
    ZVvmDatasetParams *params = params_of(control);
    const char *quoted = ZV_quote_argument(name);
    char reply[1024];
    if (!quoted || !ZV_sendmessage(params->handle, reply, sizeof reply, "D_open2 %d %c %s", params->store_id,
                                   mode ? '1' : '0', quoted))
        return -1;
    const char *at = reply;
    while (*at == ' ' || *at == '\t')
        ++at;
    const char *digits = at;
    while (*at && *at != ' ' && *at != '\t')
        ++at;
    std::string number(digits, (size_t)(at - digits));
    while (*at == ' ' || *at == '\t')
        ++at;
    long value = 0;
    if (number.empty() || !*at || !dss_parse_number(number.c_str(), &value) || value < 0 || value > INT_MAX)
        return -1;
    int h = take_handle(control, at);
    if (h >= 0)
        *size = (int)value;
    return h;
}

int vmDataset_get_size(ZVvmControl *control, int h)
{
    RemoteHandle *handle = handle_of(control, h);
    char reply[64];
    long value = -1;
    if (!handle || !ZV_sendmessage(params_of(control)->handle, reply, sizeof reply, "D_get_size %s", handle->text) ||
        !dss_parse_number(reply, &value) || value < -1 || value > INT_MAX)
        return -1;
    return (int)value;
}

// "verb handle length", with " position" unless the position is negative.
std::string stream_command(const char *verb, const char *handle, int length, int position)
{
    // "D_read" with h7, 100 and -1 gives "D_read h7 100"; position 0 is a real position and gives
    // "D_read h7 100 0".
    std::string command = std::string(verb) + " " + handle + " " + std::to_string(length);
    return position >= 0 ? command + " " + std::to_string(position) : command;
}

// Backs both read slots; vmDataset_read passes -1 to leave the position out. The count is -1 until
// dss_read_stream succeeds, then the number of bytes received. The destination must have room for
// length bytes.
int read_internal(ZVvmControl *control, int h, int position, void *destination, int length, int *count)
{
    *count = -1;
    RemoteHandle *handle = handle_of(control, h);
    if (!handle || length < 0)
        return 0;
    std::string command = stream_command("D_read", handle->text, length, position);
    std::string bytes;
    if (!dss_read_stream(params_of(control)->handle, command.c_str(), bytes, length))
        return 0;
    std::memcpy(destination, bytes.data(), bytes.size());
    *count = (int)bytes.size();
    return 1;
}

int vmDataset_read(ZVvmControl *control, int h, void *destination, int length, int *count)
{
    return read_internal(control, h, -1, destination, length, count);
}

int vmDataset_read2(ZVvmControl *control, int h, int position, void *destination, int length, int *count)
{
    return read_internal(control, h, position, destination, length, count);
}

// A write succeeds only when the server closes the stream with DONE.
int write_internal(ZVvmControl *control, int h, int position, const void *source, int length, int *count)
{
    *count = 0;
    // The count is either 0 or the full length, so a failed write reports nothing written even if
    // some bytes were sent.
    RemoteHandle *handle = handle_of(control, h);
    if (!handle || length < 0)
        return 0;
    std::string command = stream_command("D_write", handle->text, length, position);
    if (!dss_write_stream(params_of(control)->handle, command.c_str(), source, length))
        return 0;
    *count = length;
    return 1;
}

int vmDataset_write(ZVvmControl *control, int h, const void *source, int length, int *count)
{
    return write_internal(control, h, -1, source, length, count);
}

int vmDataset_write2(ZVvmControl *control, int h, int position, const void *source, int length, int *count)
{
    return write_internal(control, h, position, source, length, count);
}

int vmDataset_seek(ZVvmControl *control, int h, int position)
{
    RemoteHandle *handle = handle_of(control, h);
    return handle && ZV_sendmessage(params_of(control)->handle, nullptr, 0, "D_seek %s %ld", handle->text,
                                    (long)position);
}

int vmDataset_close(ZVvmControl *control, int h)
{
    RemoteHandle *handle = handle_of(control, h);
    if (!handle)
        return 0;
    // The command needs the handle's text, so it goes out before the record is released. The
    // release happens whatever the server answers, and its answer is the result.
    int ok = ZV_sendmessage(params_of(control)->handle, nullptr, 0, "D_close %s", handle->text);
    handle->in_use = 0;
    handle->store = nullptr;
    return ok;
}

// The answers of flush and commit are looked at: a server that could not
// write its buffers makes the store's flush fail.
int vmDataset_flush(ZVvmControl *control)
{
    ZVvmDatasetParams *params = params_of(control);
    return params->store_id < 0 || ZV_sendmessage(params->handle, nullptr, 0, "D_flush %d", params->store_id);
}

int vmDataset_commit(ZVvmControl *control, int keep)
{
    ZVvmDatasetParams *params = params_of(control);
    if (params->store_id < 0 || params->read_only)
        return keep ? 1 : 0;
    // With keep 0 the server is still told, but the result is 0 even when it agrees; 1 means kept
    // and accepted.
    return ZV_sendmessage(params->handle, nullptr, 0, "D_commit %d %d", params->store_id, keep ? 1 : 0) && keep;
}

void vmDataset_delete(ZVvmControl *control)
{
    ZVvmDatasetParams *params = params_of(control);
    if (!params)
        return;
    if (params->store_id >= 0 && !ZV_sendmessage(params->handle, nullptr, 0, "D_delete %d", params->store_id))
        std::fprintf(stderr, "\n***** The dataset server did not close \"%s\".\n", params->path);
    // Streams left open are dropped here: records name their store by address, and a later store
    // at the same address would otherwise own them.
    for (RemoteHandle &handle : vmHandles)
        if (handle.store == params)
            handle = RemoteHandle{0, nullptr, ""};
    free_params(params);
    control->backend = nullptr;
}

} // namespace

// The slots are matched by position, so their order must follow the fields of ZVvmDescription.
const ZVvmDescription ZVvmDatasetDescription = {
    ZV_STORE_SERVER,      vmDataset_new,   vmDataset_is_writable, vmDataset_get_byteorder, vmDataset_open,
    vmDataset_open2,      vmDataset_get_size, vmDataset_read,     vmDataset_read2,         vmDataset_commit,
    vmDataset_write,      vmDataset_write2, vmDataset_seek,       vmDataset_close,         vmDataset_flush,
    vmDataset_delete,
};

int vmDataset_dump_stats() { return 0; }

void reinit_remote_store() { vmHandles.clear(); }

ZVdataManager *dataset_open(DataServer *server, const char *directory, const char *name, int flags, int buffer_size,
                            int block_size)
{
    if (!server || !name || !*name)
        return nullptr;
    std::string path = dataset_server_path(directory, name);
    if (path.size() + 1 > 1024)
        return nullptr;
    ZVvmIfc_register_server_methods(&ZVvmDatasetDescription);
    ZVvmDatasetParams params{};
    params.handle = server->handle;
    // Points into the local string, which is enough because vmDataset_new copies the path.
    params.path = path.data();
    params.block_size = block_size;
    // Bit 0x1 wins over the others: 0x21 opens read-only, 0x10 writable, 0x20 writable with third,
    // and 0 sets none of them.
    if (flags & 0x1) {
        params.read_only = 1;
    } else if (flags & 0x30) {
        params.writable = 1;
        params.third = flags & 0x20 ? 1 : 0;
    }
    params.buffer_size = buffer_size;
    return ZVdataManager_new(ZV_STORE_SERVER, &params);
}

int dataset_close(ZVdataManager *manager)
{
    ZVdataManager_delete(manager);
    return 1;
}

namespace {

// The backend has this type only for the server kind, so the kind is checked before the cast. Null
// tells the callers that the manager has no server store.
ZVvmDatasetParams *server_store(ZVdataManager *manager)
{
    if (!manager || !manager->store || manager->store->kind != ZV_STORE_SERVER || !manager->store->backend)
        return nullptr;
    return static_cast<ZVvmDatasetParams *>(manager->store->backend);
}

} // namespace

// The number comes back as the result and in the record, which may be null; on failure the result
// is -1 and the record stays as it was.
int dataset_register_vars(ZVdataManager *manager, const char *variable_name, ZVcnotifyRecord *record, void *)
{
    ZVvmDatasetParams *params = server_store(manager);
    const char *quoted = params ? ZV_quote_argument(variable_name) : nullptr;
    char reply[64];
    long number = -1;
    if (!quoted ||
        !ZV_sendmessage(params->handle, reply, sizeof reply, "D_register_var %d %s", params->store_id, quoted) ||
        !dss_parse_number(reply, &number) || number < 0 || number > INT_MAX)
        return -1;
    if (record)
        record->number = (int)number;
    return (int)number;
}

int dataset_send_notify(ZVdataManager *manager, int kind, ZVcnotifyRecord *record, void *)
{
    ZVvmDatasetParams *params = server_store(manager);
    // A manager without a server store has no one to tell, which counts as success before the
    // other arguments are looked at.
    if (!params)
        return 1;
    if (kind < 1 || kind > 3 || !record)
        return 0;
    char text[96];
    // Store 4, number 12 and kind 2 give "D_notify 4 12 2". Kind is one digit here, and even the
    // longest int values fit the buffer.
    std::snprintf(text, sizeof text, "D_notify %d %d %d", params->store_id, record->number, kind);
    // One DATA message with its NUL; no answer is awaited.
    ZV_orrx_send_msg_die(params->handle, DSS_DATA, text, (int)std::strlen(text) + 1);
    return 1;
}

int dataset_unregister_vars(ZVdataManager *manager, ZVcnotifyRecord *record, void *)
{
    ZVvmDatasetParams *params = server_store(manager);
    if (!params)
        return 1;
    // Sends the number dataset_register_vars put in the record, so the same record must be passed;
    // without one the result is 0.
    return record && ZV_sendmessage(params->handle, nullptr, 0, "D_unregister_var %d %d", params->store_id,
                                    record->number);
}
