// String store: every dataset text lives once in the stream "STRINGDATA" of
// its store and is referred to by a 32-bit id. The stream holds a header, a
// directory of entries (offset, length, room) and the texts.
#include <climits>
#include <cstring>

#include "gendata/gendata.h"
#include "gendata/words.h"
#include "qcl/qcl.h"

namespace {

// Keeps a store's string directory in memory, while texts pass between the stream and each
// reference's buffer on demand. Opening a control reads the directory, or starts an empty one when
// the stream's first word differs from this value. Setting a text reserves an id and room at
// c->end, and ZVstring_flush later copies the bytes in. The directory reaches the stream when the
// control is flushed or deleted, so flush texts first, and let go of references before deleting
// the control their buffers point to.
const int32_t string_magic = 0x7a3c0e3b;
const int first_directory_offset = 20;
const int first_capacity = 256;
const int max_capacity = 1 << 24;

int32_t get_word(const ZVstringControl *c, const unsigned char *p) { return zvwords::get(c->swap, p); }
void put_word(const ZVstringControl *c, unsigned char *p, int32_t value) { zvwords::put(c->swap, p, value); }

// One word for the capacity, then 16 bytes an entry: 256 entries take 4100 bytes. At max_capacity
// the result is 268435460, which still fits an int.
int directory_bytes(int capacity) { return 16 * capacity + 4; }

int start_empty(ZVstringControl *c)
{
    c->entries = static_cast<ZVstringEntry *>(gmem_kv_calloc(size_t(first_capacity), sizeof(ZVstringEntry)));
    if (!c->entries)
        return 0;
    c->capacity = first_capacity;
    // Id 0 stays unused and reads as an empty text, so the first id handed out is 1. Texts start
    // after the directory, at 20 + 4100 = 4120.
    c->count = 1;
    c->directory_offset = first_directory_offset;
    c->directory_size = directory_bytes(first_capacity);
    c->end = first_directory_offset + c->directory_size;
    c->modified = 1;
    return 1;
}

int setup_string_directory(ZVstringControl *c)
{
    unsigned char *head = static_cast<unsigned char *>(ZVvm_get_pointer(c->stream, 0, 20));
    if (!head)
        return 0;
    if (get_word(c, head) != string_magic)
        return start_empty(c);
    // Copied out before the next ZVvm_get_pointer, which may move the window and leave head
    // pointing at other bytes.
    int offset = get_word(c, head + 4), size = get_word(c, head + 8);
    int count = get_word(c, head + 12), end = get_word(c, head + 16);
    // The header comes from a file: the directory must lie inside the stream.
    if (offset < first_directory_offset || size < 20 || size > directory_bytes(max_capacity) || count < 1 ||
        end < first_directory_offset || offset > end - size)
        return 0;
    int known = ZVvm_get_size(c->stream);
    if (known >= 0 && end > known)
        return 0;
    unsigned char *area = static_cast<unsigned char *>(ZVvm_get_pointer(c->stream, offset, size));
    if (!area)
        return 0;
    // The reserved area may be larger than the capacity needs but not smaller, or the loop below
    // would read past it.
    int capacity = get_word(c, area);
    if (capacity < 1 || capacity > max_capacity || directory_bytes(capacity) > size || count > capacity)
        return 0;
    c->entries = static_cast<ZVstringEntry *>(gmem_kv_calloc(size_t(capacity), sizeof(ZVstringEntry)));
    if (!c->entries)
        return 0;
    c->capacity = capacity;
    c->count = count;
    c->end = end;
    c->directory_offset = offset;
    c->directory_size = size;
    for (int i = 1; i < capacity; i++) {
        const unsigned char *p = area + 4 + 16 * i;
        if (!get_word(c, p))
            continue;
        ZVstringEntry &e = c->entries[i];
        e.in_use = 1;
        e.offset = get_word(c, p + 4);
        e.length = get_word(c, p + 8);
        e.room = get_word(c, p + 12);
        // Written as a subtraction because offset + room from a file could overflow. The length
        // counts the closing NUL, so 1 is the least a stored text can have.
        if (e.offset < 0 || e.length < 1 || e.room < e.length || e.offset > end - e.room)
            e = ZVstringEntry{}; // unusable entries read as empty texts
    }
    return 1;
}

int save_string_directory(ZVstringControl *c)
{
    int size = directory_bytes(c->capacity);
    int offset = c->directory_offset, reserved = c->directory_size;
    // A directory that outgrew its area moves to the end of the stream and the old area is left
    // behind: 512 entries need 8196 bytes where 256 had reserved 4100.
    if (reserved < size) {
        if (c->end > INT_MAX - size)
            return 0;
        offset = c->end;
        c->end += size;
        reserved = size;
    }
    unsigned char *area = static_cast<unsigned char *>(ZVvm_get_pointer(c->stream, offset, size));
    if (!area)
        return 0;
    put_word(c, area, c->capacity);
    c->entries[0] = ZVstringEntry{};
    for (int i = 1; i < c->capacity; i++) {
        unsigned char *p = area + 4 + 16 * i;
        const ZVstringEntry &e = c->entries[i];
        if (e.in_use) {
            put_word(c, p, 1);
            put_word(c, p + 4, e.offset);
            put_word(c, p + 8, e.length);
            put_word(c, p + 12, e.room);
        } else {
            std::memset(p, 0, 16);
        }
    }
    // Marked before the header is fetched, as that call may move the window away from the
    // directory.
    ZVvm_mark_modified(c->stream);
    c->directory_offset = offset;
    c->directory_size = reserved;
    // The header comes last, so a failure above leaves the old header naming the old directory.
    unsigned char *head = static_cast<unsigned char *>(ZVvm_get_pointer(c->stream, 0, 20));
    if (!head)
        return 0;
    put_word(c, head, string_magic);
    put_word(c, head + 4, c->directory_offset);
    put_word(c, head + 8, c->directory_size);
    put_word(c, head + 12, c->count);
    put_word(c, head + 16, c->end);
    ZVvm_mark_modified(c->stream);
    return 1;
}

// Reserves an id and its room at the end of the stream but writes no text. The result is -1 when
// the stream or the directory is full or memory runs out. The entries array may move here, so
// references into it taken earlier must not be used afterwards.
int allocate_string(ZVstringControl *c, int length)
{
    if (c->end > INT_MAX - length)
        return -1;
    if (c->count >= c->capacity) {
        if (c->capacity >= max_capacity)
            return -1;
        int grown_capacity = 2 * c->capacity;
        ZVstringEntry *grown =
            static_cast<ZVstringEntry *>(gmem_kv_realloc(c->entries, size_t(grown_capacity), sizeof(ZVstringEntry)));
        if (!grown)
            return -1;
        std::memset(grown + c->capacity, 0, size_t(grown_capacity - c->capacity) * sizeof(ZVstringEntry));
        c->entries = grown;
        c->capacity = grown_capacity;
    }
    int id = c->count++;
    c->entries[id] = ZVstringEntry{1, c->end, length, length};
    c->end += length;
    c->modified = 1;
    return id;
}

void free_buffer(ZVstringBuffer *buffer)
{
    if (!buffer)
        return;
    gmem_kv_free(buffer->text);
    gmem_kv_free(buffer);
}

} // namespace

ZVstringControl *ZVstringControl_new(ZVvmControl *store, const char *name)
{
    ZVstringControl *c = static_cast<ZVstringControl *>(gmem_kv_calloc(1, sizeof(ZVstringControl)));
    if (!c)
        return nullptr;
    c->stream = ZVvm_new(store, name, 8192, nullptr, 0, nullptr);
    if (!c->stream) {
        gmem_kv_free(c);
        return nullptr;
    }
    c->stream->references++;
    // Must be set before the directory is read, since get_word depends on it.
    c->swap = ZVvm_get_byteorder(c->stream) != ZV_host_byteorder();
    if (!setup_string_directory(c)) {
        ZVvm_delete(c->stream);
        gmem_kv_free(c->entries);
        gmem_kv_free(c);
        return nullptr;
    }
    return c;
}

// Texts still waiting in buffers are not written here. After a failure modified stays set, so a
// later call tries again; a memory store counts as success without writing.
int ZVstringControl_flush(ZVstringControl *c)
{
    if (!c || !c->modified || c->stream->control->kind == ZV_STORE_MEMORY)
        return 1;
    if (!save_string_directory(c) || !ZVvm_flush(c->stream))
        return 0;
    c->modified = 0;
    return 1;
}

void ZVstringControl_delete(ZVstringControl *c)
{
    if (!c)
        return;
    if (c->modified && c->stream->control->kind != ZV_STORE_MEMORY && c->stream->control->writable)
        save_string_directory(c);
    ZVvm_delete(c->stream);
    gmem_kv_free(c->entries);
    gmem_kv_free(c);
}

int ZVstring_initialized(ZVstring *reference) { return reference && reference->buffer != nullptr; }

// A buffer the reference already has is reused, and its text stays until a load or a set replaces
// it. flushed means the stream needs no write, loaded that buffer->text is current.
int ZVstring_init(ZVstringControl *control, ZVstring *reference, int flushed, int loaded)
{
    if (!reference->buffer) {
        reference->buffer = static_cast<ZVstringBuffer *>(gmem_kv_calloc(1, sizeof(ZVstringBuffer)));
        if (!reference->buffer)
            return 0;
    }
    reference->buffer->control = control;
    reference->buffer->flushed = flushed;
    reference->buffer->loaded = loaded;
    return 1;
}

int ZVstring_init_ptr_internal(ZVstring *reference, char *text)
{
    if (!ZVstring_init(nullptr, reference, 1, text != nullptr))
        return 0;
    gmem_kv_free(reference->buffer->text);
    reference->buffer->text = text;
    return 1;
}

ZVstring *ZVstring_new(ZVstringControl *control, ZVstring *reference)
{
    int made = 0;
    if (!reference) {
        reference = static_cast<ZVstring *>(gmem_kv_calloc(1, sizeof(ZVstring)));
        if (!reference)
            return nullptr;
        made = 1;
    }
    if (!ZVstring_init(control, reference, 0, 0)) {
        if (made)
            gmem_kv_free(reference);
        return nullptr;
    }
    return reference;
}

// The text belongs to the buffer and lasts until it is replaced or the buffer is freed. An id with
// no entry in use gives "".
const char *ZVstring_load(ZVstring *reference)
{
    if (!reference || !reference->buffer)
        return nullptr;
    ZVstringBuffer *buffer = reference->buffer;
    if (buffer->loaded)
        return buffer->text;
    ZVstringControl *c = buffer->control;
    int id = reference->id;
    if (!c || id < 0 || id >= c->capacity)
        return nullptr;
    char *copy;
    const ZVstringEntry &e = c->entries[id];
    if (!e.in_use) {
        copy = ZV_stringcopy("");
    } else {
        const char *stored = static_cast<const char *>(ZVvm_get_pointer(c->stream, e.offset, e.length));
        if (!stored)
            return nullptr;
        copy = static_cast<char *>(gmem_kv_malloc(size_t(e.length), 1));
        if (copy) {
            std::memcpy(copy, stored, size_t(e.length));
            // The stored bytes may lack a terminator, so the last one is forced to NUL.
            copy[e.length - 1] = '\0';
        }
    }
    if (!copy)
        return nullptr;
    gmem_kv_free(buffer->text);
    buffer->text = copy;
    buffer->loaded = 1;
    return copy;
}

// On success the reference owns text; on 0 it still belongs to the caller. With a control, each
// call takes a new id, so other references holding the old id keep their text, and the old room is
// not reused.
int ZVstring_set_ptr(ZVstring *reference, char *text)
{
    if (!reference || !reference->buffer || !text)
        return 0;
    ZVstringBuffer *buffer = reference->buffer;
    if (buffer->control) {
        int length = int(std::strlen(text)) + 1;
        int id = allocate_string(buffer->control, length);
        if (id < 0)
            return 0;
        reference->id = id;
    }
    // Setting the pointer already held must not free it.
    if (buffer->text != text)
        gmem_kv_free(buffer->text);
    buffer->text = text;
    buffer->flushed = 0;
    buffer->loaded = 1;
    return 1;
}

int ZVstring_set(ZVstring *reference, const char *text)
{
    char *copy = ZV_stringcopy(text);
    if (!copy)
        return 0;
    if (!ZVstring_set_ptr(reference, copy)) {
        gmem_kv_free(copy);
        return 0;
    }
    return 1;
}

// The control argument counts just when target has no buffer yet. Copying goes through the text,
// so the two references may belong to different stores. ZVstring_set duplicates the text before
// the old one is freed, so source may even be target.
int ZVstring_copy(ZVstringControl *control, ZVstring *target, ZVstring *source)
{
    if (!target->buffer && !ZVstring_init(control, target, 0, 0))
        return 0;
    const char *text = ZVstring_load(source);
    if (!text)
        return 0;
    return ZVstring_set(target, text);
}

int ZVstring_flush(ZVstring *reference)
{
    ZVstringBuffer *buffer = reference ? reference->buffer : nullptr;
    if (!buffer || !buffer->control || !buffer->loaded || buffer->flushed)
        return 1;
    ZVstringControl *c = buffer->control;
    int id = reference->id;
    if (id <= 0 || id >= c->capacity || !buffer->text)
        return 0;
    ZVstringEntry &e = c->entries[id];
    int length = int(std::strlen(buffer->text)) + 1;
    // The room is too small when the id had no entry (room 0) or the text has grown: "abcdef"
    // needs 7 bytes and does not fit a room of 4, so it moves to the end. A shorter text stays in
    // place and keeps its room.
    if (e.room < length) {
        if (c->end > INT_MAX - length)
            return 0;
        e = ZVstringEntry{1, c->end, length, length};
        c->end += length;
        c->modified = 1;
    }
    e.length = length;
    char *target = static_cast<char *>(ZVvm_get_pointer(c->stream, e.offset, length));
    if (!target)
        return 0;
    std::memcpy(target, buffer->text, size_t(length));
    ZVvm_mark_modified(c->stream);
    c->modified = 1;
    buffer->flushed = 1;
    return 1;
}

int ZVstring_flush_vm(ZVstring *reference)
{
    if (!reference || !reference->buffer || !reference->buffer->control)
        return 0;
    ZVvm_flush(reference->buffer->control->stream);
    return 1;
}

// With write set, a failed flush keeps the buffer, so the unsaved text is not lost. References
// without a control are left alone, as there is no store to reload them from. The id survives, so
// ZVstring_init can attach a buffer again.
void ZVstring_cleanup(ZVstring *reference, int write)
{
    if (!reference || !reference->buffer || !reference->buffer->control)
        return;
    if (write && reference->buffer->loaded && !reference->buffer->flushed && !ZVstring_flush(reference))
        return;
    free_buffer(reference->buffer);
    reference->buffer = nullptr;
    reference->reserved = 0;
}

// Text that was not flushed is dropped here without being written.
void ZVstring_delete(ZVstring *reference, int free_self)
{
    if (!reference)
        return;
    free_buffer(reference->buffer);
    reference->buffer = nullptr;
    if (free_self)
        gmem_kv_free(reference);
}
