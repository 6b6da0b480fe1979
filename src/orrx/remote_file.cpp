// Files on the environment's side: one request packet to "zoz" per operation
// and one FACK or FNAK reply, taken only by the slot that waits for it.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orrx/orrx_internal.h"
#include "qcl/qcl.h"

namespace {

constexpr int kReadLimit = 30208;
constexpr int kWriteRoom = 30201;

// Holds SIGUSR1 off for the whole request so that its reply cannot be
// consumed by an out-of-band burst.
struct Hold {
    Hold() { orrx_util_hold_sigusr1(); }
    ~Hold() { orrx_util_release_sigusr1(); }
};

bool valid_open_slot(int slot)
{
    if (slot < 0 || slot >= kOrrxEnvironmentSlot || OrrxFile[slot].state == 0) {
        OrrxErrorNo = ORRX_E_FILE_INVALID_HANDLE;
        return false;
    }
    return true;
}

// One request on a slot: true only for FACK.
bool request(int slot, int category, const char *payload, int length)
{
    OrrxFileEntry &entry = OrrxFile[slot];
    int before = entry.state;
    entry.state = 2;
    entry.reply_category = 0;
    bool sent = orrx_send_packet("zoz", OrrxSrcString, category, payload, length) != 0;
    while (sent && entry.reply_category != ORRX_FACK && entry.reply_category != ORRX_FNAK &&
           entry.reply_category != ORRX_SRVR_ERR) {
        if (!orrx_recv_read_and_parse_message(0) && orrx_recv_read_failed())
            break;
        // SRVR_ERR from "zoz" ends every wait.
        if (OrrxErrorNo == ORRX_E_DAE_DEAD) {
            entry.reply_category = ORRX_SRVR_ERR;
            break;
        }
    }
    entry.state = before == 1 ? 1 : 0;
    return sent && entry.reply_category == ORRX_FACK;
}

// A reply that must be a decimal number (handle, position, kind).
bool reply_number(int slot, long *value)
{
    const OrrxFileEntry &entry = OrrxFile[slot];
    if (!entry.reply_text || !entry.reply_text[0])
        return false;
    char *end = nullptr;
    errno = 0;
    long number = std::strtol(entry.reply_text, &end, 10);
    while (end && *end == '\0' && end < entry.reply_text + entry.reply_length)
        ++end;
    if (errno || !end || end != entry.reply_text + entry.reply_length)
        return false;
    *value = number;
    return true;
}

bool refuse_after_daemon_death()
{
    if (OrrxErrorNo == ORRX_E_DAE_DEAD)
        return true;
    OrrxErrorNo = 0;
    return false;
}

std::string handle_text(int slot) { return std::to_string(OrrxFile[slot].remote_handle); }

bool simple_request(int slot, int category, int error)
{
    std::string payload = handle_text(slot);
    if (!request(slot, category, payload.c_str(), 0)) {
        OrrxErrorNo = error;
        return false;
    }
    return true;
}

} // namespace

int orrx_zoz_fopen(int *slot_out, const char *file_name, int mode, int type)
{
    Hold hold;
    if (refuse_after_daemon_death())
        return 0;
    static const char *const modes[] = {"", "READ", "WRITE", "APPEND"};
    static const char *const types[] = {"", "TEXT", "BINARY"};
    if (type < 1 || type > 2) {
        OrrxErrorNo = ORRX_E_FILE_TYPE;
        return 0;
    }
    if (mode < 1 || mode > 3) {
        OrrxErrorNo = ORRX_E_FILE_MODE;
        return 0;
    }
    int slot = -1;
    for (int i = 0; i < kOrrxEnvironmentSlot && slot < 0; ++i)
        if (OrrxFile[i].state == 0)
            slot = i;
    if (slot < 0) {
        OrrxErrorNo = ORRX_E_FILE_TABLE_FULL;
        return 0;
    }
    std::string payload = std::string(file_name) + " " + modes[mode] + " " + types[type];
    long handle = 0;
    OrrxFileEntry &entry = OrrxFile[slot];
    if (!request(slot, ORRX_FOPEN, payload.c_str(), 0) || !reply_number(slot, &handle) || handle < 0 ||
        handle > INT_MAX) {
        entry.state = 0;
        OrrxErrorNo = ORRX_E_FOPEN;
        return 0;
    }
    if (!orrx_util_strcpy(&entry.file_name, file_name))
        return 0;
    entry.state = 1;
    entry.remote_handle = (int)handle;
    entry.mode = mode;
    entry.type = type;
    entry.reading = mode == 1;
    entry.writing = mode != 1;
    *slot_out = slot;
    return 1;
}

int orrx_zoz_fclose(int slot)
{
    Hold hold;
    if (refuse_after_daemon_death() || !valid_open_slot(slot))
        return 0;
    if (!simple_request(slot, ORRX_FCLOSE, ORRX_E_FCLOSE))
        return 0;
    OrrxFileEntry &entry = OrrxFile[slot];
    qcl_free(entry.file_name);
    qcl_free(entry.reply_text);
    entry = OrrxFileEntry{};
    return 1;
}

// A reply longer than the count asked for is a failed request: the caller's
// buffer holds only that many bytes.
int orrx_zoz_fread(void *buffer, int size, int count, int slot)
{
    Hold hold;
    if (refuse_after_daemon_death() || !valid_open_slot(slot))
        return 0;
    OrrxFileEntry &entry = OrrxFile[slot];
    if (size <= 0 || count <= 0) {
        OrrxErrorNo = ORRX_E_FILE_BUF_SIZE;
        return 0;
    }
    if (!entry.reading) {
        OrrxErrorNo = ORRX_E_FILE_ACCESS;
        return 0;
    }
    long long wanted = (long long)size * count;
    int asked = wanted >= kReadLimit ? kReadLimit : (int)wanted;
    std::string payload = handle_text(slot) + " " + std::to_string(asked);
    if (!request(slot, ORRX_FREAD, payload.c_str(), 0)) {
        bool atEnd = entry.reply_category == ORRX_FNAK && entry.reply_text && std::strcmp(entry.reply_text, "0") == 0;
        OrrxErrorNo = atEnd ? ORRX_E_FILE_EOF : ORRX_E_FREAD;
        return 0;
    }
    if (entry.reply_length > asked) {
        // Up to three NULs of packet padding may follow the bytes asked for;
        // anything more is a reply longer than the request.
        bool padding = entry.reply_length - asked <= 3;
        for (int i = asked; padding && i < entry.reply_length; ++i)
            padding = entry.reply_text[i] == '\0';
        if (!padding) {
            OrrxErrorNo = ORRX_E_FREAD;
            return 0;
        }
        entry.reply_length = asked;
    }
    if (entry.reply_length > 0)
        std::memcpy(buffer, entry.reply_text, (size_t)entry.reply_length);
    return entry.reply_length / size;
}

int orrx_zoz_fwrite(const void *data, int size, int count, int slot)
{
    Hold hold;
    if (refuse_after_daemon_death() || !valid_open_slot(slot))
        return 0;
    OrrxFileEntry &entry = OrrxFile[slot];
    if (entry.reading) {
        OrrxErrorNo = ORRX_E_FILE_ACCESS;
        return 0;
    }
    if (size <= 0 || count <= 0)
        return 0;
    std::string handle = handle_text(slot);
    int perChunk = (kWriteRoom - (int)(handle.size() + 1)) / size;
    if (perChunk < 1) {
        // An item larger than one request cannot be written.
        OrrxErrorNo = ORRX_E_FWRITE;
        return 0;
    }
    const char *bytes = static_cast<const char *>(data);
    int written = 0;
    while (written < count) {
        int items = std::min(count - written, perChunk);
        int length = items * size;
        std::string payload = handle + " " + std::to_string(length) + " ";
        payload.append(bytes + (size_t)written * (size_t)size, (size_t)length);
        if (!request(slot, ORRX_FWRITE, payload.data(), (int)payload.size())) {
            OrrxErrorNo = ORRX_E_FWRITE;
            return written;
        }
        written += items;
    }
    return count;
}

int orrx_zoz_feof(int slot)
{
    Hold hold;
    if (refuse_after_daemon_death() || !valid_open_slot(slot))
        return 0;
    if (!simple_request(slot, ORRX_FEOF, ORRX_E_FEOF))
        return 0;
    return OrrxFile[slot].reply_text && std::strcmp(OrrxFile[slot].reply_text, "1") == 0 ? 1 : 0;
}

int orrx_zoz_fseek(int slot, long offset, int origin, long *position)
{
    Hold hold;
    if (refuse_after_daemon_death() || !valid_open_slot(slot))
        return 1;
    if (origin < 0 || origin > 2)
        origin = 0;
    std::string payload = handle_text(slot) + " " + std::to_string(offset) + " " + std::to_string(origin);
    long value = 0;
    if (!request(slot, ORRX_FSEEK, payload.c_str(), 0) || !reply_number(slot, &value)) {
        OrrxErrorNo = ORRX_E_FSEEK;
        return 1;
    }
    *position = value;
    return 0;
}

long orrx_zoz_ftell(int slot)
{
    Hold hold;
    if (refuse_after_daemon_death() || !valid_open_slot(slot))
        return -1;
    long value = 0;
    if (!simple_request(slot, ORRX_FTELL, ORRX_E_FTELL) || !reply_number(slot, &value)) {
        OrrxErrorNo = ORRX_E_FTELL;
        return -1;
    }
    return value;
}

int orrx_zoz_frewind(int slot)
{
    Hold hold;
    if (refuse_after_daemon_death() || !valid_open_slot(slot))
        return 0;
    return simple_request(slot, ORRX_FREWIND, ORRX_E_FREWIND) ? 1 : 0;
}

int orrx_zoz_funlink(const char *path)
{
    Hold hold;
    if (refuse_after_daemon_death())
        return 0;
    if (!request(kOrrxEnvironmentSlot, ORRX_FUNLINK, path, 0)) {
        OrrxErrorNo = ORRX_E_FUNLINK;
        return 0;
    }
    return 1;
}

int orrx_zoz_fstat(const char *path, int *kind)
{
    Hold hold;
    if (refuse_after_daemon_death())
        return 0;
    long value = 0;
    if (!request(kOrrxEnvironmentSlot, ORRX_FSTAT, path, 0) || !reply_number(kOrrxEnvironmentSlot, &value)) {
        OrrxErrorNo = ORRX_E_FSTAT;
        return 0;
    }
    *kind = (int)value;
    return 1;
}
