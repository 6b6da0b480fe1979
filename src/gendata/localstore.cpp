// Local store kinds: single database file (kind 2), local dataset (kind 4:
// kind 2 with one writer per file in the process) and directory of stream
// files (kind 3). The single-file store keeps its directory of stream names in
// object 0 of the database file and the names themselves in a string object.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "gendata/gendata.h"
#include "gendata/words.h"
#include "qcl/qcl.h"
#include "qcl/regular_file.h"

namespace {

// Window bounds are rounded to multiples of this size, so neighbouring names tend to be served
// from one read of the string object.
const int window_step = 2048;

// In-memory form of one directory slot. The stored form has just offset, length and object, 12
// bytes; used is derived on load from a nonzero object number. The length includes the name's
// terminating zero.
struct LocalEntry {
    int used, offset, length, object;
};

} // namespace

// State of one open single-file store: the directory of names, the hash index over it, and a
// movable window on the string object. It is passed to the index as user data, so it must stay at
// its address until the index is deleted.
struct vmLocalHeader {
    ZVvmFile *file;
    int version;
    int byte_order;
    // Set when the file's byte order differs from the host's; get32 and put32 then reverse the
    // bytes of the stored words.
    int swap;
    // The directory in memory is newer than object 0. The window has its own flag, since names and
    // directory live in different objects.
    int dirty;
    int capacity;
    int count;
    LocalEntry *entries;
    ZVhash *index;
    int string_object_number;
    // Bytes of the string object taken by names, and so the offset at which the next name is
    // appended. It grows with added names and is not reduced anywhere.
    int string_space;
    int window_dirty;
    ZVvmFileObject *string_object;
    unsigned char *window;
    int window_start;
    // Count of meaningful bytes from window_start on, which can be less than window_capacity near
    // the end of the string object. A flush writes exactly this many.
    int window_length;
    int window_capacity;
};

namespace {

// One open stream of a single-file store. The table of these is shared by the stores in the
// process, so store records which one a handle belongs to.
struct LocalHandle {
    int in_use;
    int index;
    ZVvmLocalParams *store;
    int object_number;
    ZVvmFileObject *object;
};

// Grows by reallocation, so a LocalHandle pointer must not be held across a call to
// get_local_handle; an index stays good.
LocalHandle *handles = nullptr;
int handle_capacity = 0;
// Canonical paths of the files that kind 4 stores have open for writing. Created with the first
// writer and removed with the last, so null means there are none.
ZVstringDB *writable_files = nullptr;

using zvwords::swap32;
int32_t get32(const vmLocalHeader *h, const unsigned char *p) { return zvwords::get(h->swap, p); }
void put32(const vmLocalHeader *h, unsigned char *p, int32_t value) { zvwords::put(h->swap, p, value); }

// Writes the window back to its place in the string object if it was changed. A clean or empty
// window counts as success. It must run before the window is moved, or names appended since the
// last flush would be lost.
int flush_string_window(vmLocalHeader *h)
{
    if (!h->window_dirty || h->window_length <= 0) {
        h->window_dirty = 0;
        return 1;
    }
    h->window_dirty = 0;
    if (ZVvmFileObject_lseek(h->string_object, h->window_start, 0) < 0)
        return 0;
    return ZVvmFileObject_write(h->string_object, h->window, h->window_length);
}

// Pointer to the n bytes of the string object at offset o, through the window.
unsigned char *load_string_buffer(vmLocalHeader *h, int o, int n)
{
    // The last test keeps o + n + window_step from overflowing int in the rounding below.
    if (o < 0 || n < 0 || o > INT_MAX - n - window_step)
        return nullptr;
    // Rounds the range outwards to whole steps. For o = 3000 and n = 2000 the start is 2048 and
    // the end is 7047 / 2048 * 2048 = 6144, so the window needs 4096 bytes.
    int aligned_start = o / window_step * window_step;
    int aligned_end = (o + n + window_step - 1) / window_step * window_step;
    if (h->window_capacity < aligned_end - aligned_start) {
        unsigned char *grown =
            static_cast<unsigned char *>(gmem_kv_realloc(h->window, size_t(aligned_end - aligned_start), 1));
        if (!grown)
            return nullptr;
        h->window = grown;
        h->window_capacity = aligned_end - aligned_start;
    }
    // Reloads unless the present window covers the whole rounded range. Near the end of the string
    // object the window is usually shorter than that, so appending a name tends to flush and read
    // again.
    if (aligned_start < h->window_start || h->window_start + h->window_length < aligned_end ||
        h->window_start + h->window_capacity < aligned_end) {
        // The old contents go out first, because the read below overwrites the same buffer.
        if (!flush_string_window(h))
            return nullptr;
        int count = 0;
        if (ZVvmFileObject_lseek(h->string_object, aligned_start, 0) < 0)
            return nullptr;
        // A read-only object cannot be positioned beyond its end; the part
        // that exists is read and the rest is zero.
        if (!ZVvmFileObject_read(h->string_object, h->window, h->window_capacity, &count))
            return nullptr;
        std::memset(h->window + count, 0, size_t(h->window_capacity - count));
        h->window_start = aligned_start;
        h->window_length = count;
    }
    // Lets the window extend past what was read, which is how names are appended. With 100 bytes
    // present, asking for 10 at offset 100 makes the length 110, and a flush after the caller sets
    // window_dirty writes the new bytes too.
    if (o + n - h->window_start > h->window_length)
        h->window_length = o + n - h->window_start;
    // The pointer is good until the next call, which may move or reallocate the window.
    return h->window + (o - h->window_start);
}

// Callback through which the hash index obtains the name of a slot. The name points into the
// string window, so it must be used before another name is loaded.
int get_directory_entry(void *user_data, int id, const char **name, int *length)
{
    vmLocalHeader *h = static_cast<vmLocalHeader *>(user_data);
    if (id < 0 || id >= h->capacity || !h->entries[id].used) {
        *name = "";
        *length = 0;
        // An unused slot inside the table is a valid answer with an empty name; a number outside
        // the table is a failure.
        return id >= 0 && id < h->capacity;
    }
    unsigned char *text = load_string_buffer(h, h->entries[id].offset, h->entries[id].length);
    if (!text)
        return 0;
    *name = reinterpret_cast<const char *>(text);
    *length = h->entries[id].length;
    return 1;
}

// Releases the memory of the header and its index. The string object and the file are left open,
// so callers close the string object first, while its pointer can still be read.
void free_header(vmLocalHeader *h)
{
    if (!h)
        return;
    ZVhash_delete(h->index);
    gmem_kv_free(h->entries);
    gmem_kv_free(h->window);
    gmem_kv_free(h);
}

// Builds the header from object 0, or sets up an empty directory when that object holds fewer than
// 64 bytes. On failure it releases what it made except the file, which the caller still owns.
int init_header(ZVvmFile *file, vmLocalHeader **out)
{
    vmLocalHeader *h = static_cast<vmLocalHeader *>(gmem_kv_calloc(1, sizeof(vmLocalHeader)));
    if (!h)
        return 0;
    h->file = file;
    h->byte_order = file->byte_order;
    h->swap = file->byte_order != ZV_host_byteorder();
    h->window_capacity = window_step;
    h->window = static_cast<unsigned char *>(gmem_kv_calloc(size_t(window_step), 1));
    // The index is made before the entries are loaded. Capacity is zero at this point, so the
    // callback would refuse any slot number instead of reading a null table.
    h->index = ZVhash_new(16, h, get_directory_entry);
    if (!h->window || !h->index) {
        free_header(h);
        return 0;
    }
    ZVvmFileObject *directory = ZVvmFileObject_open(file, 0);
    if (!directory) {
        free_header(h);
        return 0;
    }
    // Object 0 starts with a 64-byte head, of which the first six words are used. Then come 12
    // bytes per slot, then the saved hash table in 4-byte words.
    unsigned char head[64];
    int count = 0;
    int ok = ZVvmFileObject_read(directory, head, 64, &count);
    if (ok && count == 64) {
        h->version = get32(h, head);
        h->string_object_number = get32(h, head + 4);
        h->capacity = get32(h, head + 8);
        h->count = get32(h, head + 12);
        h->string_space = get32(h, head + 16);
        int words = get32(h, head + 20);
        int object_size = directory->size;
        // The sizes are checked against the object before anything is allocated from them. With an
        // object of 300 bytes and 16 slots, (300 - 64) / 12 = 19 admits the slots and (300 - 64 -
        // 192) / 4 = 11 is the largest word count accepted. Dividing the object size avoids
        // overflow from multiplying an unchecked count.
        ok = h->version == 1 && h->capacity >= 0 && h->capacity <= (object_size - 64) / 12 && h->count >= 0 &&
             h->count <= h->capacity && h->string_space >= 0 && words >= 0 &&
             words <= (object_size - 64 - 12 * h->capacity) / 4 && h->string_object_number > 0 &&
             h->string_object_number < file->object_count;
        if (ok && h->capacity > 0) {
            h->entries = static_cast<LocalEntry *>(gmem_kv_calloc(size_t(h->capacity), sizeof(LocalEntry)));
            unsigned char *raw = static_cast<unsigned char *>(gmem_kv_malloc(size_t(h->capacity), 12));
            ok = h->entries && raw && ZVvmFileObject_read(directory, raw, 12 * h->capacity, &count) &&
                 count == 12 * h->capacity;
            for (int i = 0; ok && i < h->capacity; i++) {
                LocalEntry &entry = h->entries[i];
                entry.offset = get32(h, raw + 12 * i);
                entry.length = get32(h, raw + 12 * i + 4);
                entry.object = get32(h, raw + 12 * i + 8);
                // Object 0 is the directory itself, so a zero here can mark a free slot; the
                // zeroed entry keeps used at 0.
                if (entry.object == 0)
                    continue;
                // Entries come from the file: they must stay inside the
                // string space and name an allocated object.
                if (entry.object < 0 || entry.object >= file->object_count || entry.length < 1 || entry.offset < 0 ||
                    entry.offset > h->string_space - entry.length)
                    ok = 0;
                entry.used = 1;
            }
            gmem_kv_free(raw);
        }
        // The read continues where the slot records ended, so this block has to follow the one
        // above.
        if (ok && words >= 1) {
            int32_t *saved = static_cast<int32_t *>(gmem_kv_malloc(size_t(words), 4));
            ok = saved && ZVvmFileObject_read(directory, saved, 4 * words, &count) && count == 4 * words;
            if (ok && h->swap)
                for (int i = 0; i < words; i++)
                    saved[i] = int32_t(swap32(uint32_t(saved[i])));
            if (ok)
                ok = ZVhash_restore_table(h->index, saved, words);
            gmem_kv_free(saved);
        }
    } else if (ok) {
        // A fresh store: 16 free slots and a newly allocated object for the names. Setting dirty
        // makes the next flush write the directory even if no stream is added.
        h->version = 1;
        h->capacity = 16;
        h->entries = static_cast<LocalEntry *>(gmem_kv_calloc(16, sizeof(LocalEntry)));
        h->string_object_number = ZVvmFile_allocate(file);
        h->dirty = 1;
        ok = h->entries && h->string_object_number > 0;
    }
    if (!ZVvmFileObject_close(directory))
        ok = 0;
    if (ok) {
        h->string_object = ZVvmFileObject_open(file, h->string_object_number);
        ok = h->string_object != nullptr;
    }
    // Fills the first window, from offset 0. A new store has no names yet, so its window stays
    // empty.
    if (ok && h->string_space > 0) {
        int got = 0;
        ok = ZVvmFileObject_read(h->string_object, h->window, window_step, &got);
        h->window_length = got;
    }
    if (!ok) {
        if (h->string_object)
            ZVvmFileObject_close(h->string_object);
        free_header(h);
        return 0;
    }
    *out = h;
    return 1;
}

// Rebuilds object 0 as one image and writes it whole, in the layout init_header reads. With 16
// slots and 20 hash words the image is 64 + 192 + 80 = 336 bytes.
int flush_header_object(vmLocalHeader *h)
{
    int words = 0;
    int32_t *saved = nullptr;
    if (!ZVhash_save_table(h->index, &words, &saved))
        return 0;
    size_t size = 64 + 12 * size_t(h->capacity) + 4 * size_t(words);
    // Zeroed memory matters: free slots are skipped below, and their zero object number is what
    // marks them free on the next load.
    unsigned char *image = static_cast<unsigned char *>(gmem_kv_calloc(size, 1));
    // The object write takes its length as an int, so a larger image is refused instead of being
    // cut short by the cast.
    if (!image || size > INT_MAX) {
        gmem_kv_free(saved);
        gmem_kv_free(image);
        return 0;
    }
    put32(h, image, h->version);
    put32(h, image + 4, h->string_object_number);
    put32(h, image + 8, h->capacity);
    put32(h, image + 12, h->count);
    put32(h, image + 16, h->string_space);
    put32(h, image + 20, words);
    for (int i = 0; i < h->capacity; i++)
        if (h->entries[i].used) {
            put32(h, image + 64 + 12 * i, h->entries[i].offset);
            put32(h, image + 64 + 12 * i + 4, h->entries[i].length);
            put32(h, image + 64 + 12 * i + 8, h->entries[i].object);
        }
    for (int i = 0; i < words; i++)
        put32(h, image + 64 + 12 * h->capacity + 4 * i, saved[i]);
    gmem_kv_free(saved);
    ZVvmFileObject *directory = ZVvmFileObject_open(h->file, 0);
    int ok = directory && ZVvmFileObject_write(directory, image, int(size));
    if (directory && !ZVvmFileObject_close(directory))
        ok = 0;
    gmem_kv_free(image);
    return ok;
}

// Brings the directory and the names into the file's objects. A read-only store has nothing to
// write and succeeds. A failed step does not stop the others, but it makes the result 0.
int flush_buffers(vmLocalHeader *h)
{
    if (h->file->read_only)
        return 1;
    int ok = 1;
    if (h->dirty) {
        h->dirty = 0;
        if (!flush_header_object(h))
            ok = 0;
    }
    // The window has to reach the string object before that object is flushed, or the flush would
    // miss the latest names.
    if (!flush_string_window(h))
        ok = 0;
    if (!ZVvmFileObject_flush(h->string_object))
        ok = 0;
    return ok;
}

// Adds a stream name with a new, separate object and returns its slot, or -1. It does not look for
// an existing entry of the same name; lookup_directory_entry decides whether to do that.
int add_directory_entry(vmLocalHeader *h, const char *name)
{
    if (h->file->read_only)
        return -1;
    int length = int(std::strlen(name)) + 1;
    int slot = -1;
    for (int i = 0; i < h->capacity; i++)
        if (!h->entries[i].used) {
            slot = i;
            break;
        }
    if (slot < 0) {
        // Doubling from 16 to 32 slots makes slot 16 the one returned. The new half is zeroed so
        // that its slots read as free.
        int grown_capacity = h->capacity > 0 ? 2 * h->capacity : 16;
        LocalEntry *grown =
            static_cast<LocalEntry *>(gmem_kv_realloc(h->entries, size_t(grown_capacity), sizeof(LocalEntry)));
        if (!grown)
            return -1;
        std::memset(grown + h->capacity, 0, size_t(grown_capacity - h->capacity) * sizeof(LocalEntry));
        h->entries = grown;
        slot = h->capacity;
        h->capacity = grown_capacity;
    }
    if (h->string_space > INT_MAX - length - window_step)
        return -1;
    // Names are appended at the end of the used string space, even when the slot is a reused one.
    unsigned char *text = load_string_buffer(h, h->string_space, length);
    if (!text)
        return -1;
    std::memcpy(text, name, size_t(length));
    // Set before the index is touched: if the window moves while names are compared, the new bytes
    // are written out first.
    h->window_dirty = 1;
    // If no object can be had, string_space has not moved yet, so the next name added overwrites
    // the bytes just copied.
    int object = ZVvmFile_allocate(h->file);
    if (object < 0)
        return -1;
    // The slot and string_space must be complete before the index is told of the slot, because the
    // index reads the name back through get_directory_entry.
    h->entries[slot] = LocalEntry{1, h->string_space, length, object};
    h->string_space += length;
    if (ZVhash_add_entry(h->index, slot) < 0) {
        h->entries[slot].used = 0;
        return -1;
    }
    h->count++;
    h->dirty = 1;
    return slot;
}

// Mode 0 finds an existing stream and falls back to adding it; other modes add a new entry without
// looking. In a read-only store a missing name therefore ends as -1 from add_directory_entry.
int lookup_directory_entry(vmLocalHeader *h, const char *name, int mode)
{
    if (mode == 0) {
        // The length counts the terminating zero, as the stored lengths do; without it no name
        // would match.
        int found = ZVhash_get_by_ident(h->index, name, int(std::strlen(name)) + 1);
        if (found >= 0 && found < h->capacity && h->entries[found].used)
            return found;
    }
    return add_directory_entry(h, name);
}

ZVvmLocalParams *params_of(ZVvmControl *control) { return static_cast<ZVvmLocalParams *>(control->backend); }

// Turns a handle number into its record, or null if it is out of range, closed, or opened through
// another store. The last test is needed because the table is shared.
LocalHandle *handle_of(ZVvmControl *control, int h)
{
    if (h < 0 || h >= handle_capacity || !handles[h].in_use || handles[h].store != params_of(control))
        return nullptr;
    return &handles[h];
}

// Returns a free place in the handle table without marking it. The caller sets in_use once its
// stream is open, so an open that fails halfway has nothing to undo here.
int get_local_handle()
{
    for (int i = 0; i < handle_capacity; i++)
        if (!handles[i].in_use)
            return i;
    int grown_capacity = handle_capacity ? 2 * handle_capacity : 16;
    LocalHandle *grown = static_cast<LocalHandle *>(gmem_kv_realloc(handles, size_t(grown_capacity), sizeof(LocalHandle)));
    if (!grown)
        return -1;
    std::memset(grown + handle_capacity, 0, size_t(grown_capacity - handle_capacity) * sizeof(LocalHandle));
    int first = handle_capacity;
    handles = grown;
    handle_capacity = grown_capacity;
    return first;
}

void free_params(ZVvmLocalParams *params)
{
    if (!params)
        return;
    gmem_kv_free(const_cast<char *>(params->path));
    gmem_kv_free(params);
}

// ---------------------------------------------------------------- kind 2 slots

// The parameters a store is made with and the canonical form of their path;
// null when there are none or the path has no canonical form.
const ZVvmLocalParams *given_params(void *raw, char (&canonical)[4096])
{
    const ZVvmLocalParams *given = static_cast<const ZVvmLocalParams *>(raw);
    return given && ZV_canonical_path(given->path, canonical, sizeof canonical) ? given : nullptr;
}

// Opens the database file of kind 2 at `canonical`, the canonical form of the
// given parameters' path.
int open_local(ZVvmControl *control, const ZVvmLocalParams *given, const char *canonical)
{
    // The store keeps its own parameters with its own copy of the path, so free_params can release
    // both whatever the caller does with the originals.
    ZVvmLocalParams *params = static_cast<ZVvmLocalParams *>(gmem_kv_malloc(1, sizeof(ZVvmLocalParams)));
    if (!params)
        return 0;
    *params = *given;
    params->path = ZV_stringcopy(canonical);
    params->file = nullptr;
    params->header = nullptr;
    if (!params->path) {
        free_params(params);
        return 0;
    }
    control->buffer_unit = params->buffer_unit;
    control->size_hint = params->size_hint;
    // Raises the minimum buffer to the requested block size, but to no more than 1 << 24 =
    // 16777216 bytes for this request. A request of 4096 over a minimum of 1024 gives 4096.
    if (params->block_size > control->minimum_buffer)
        control->minimum_buffer = params->block_size < (1 << 24) ? params->block_size : (1 << 24);
    int error = 0;
    params->file = ZVvmFile_new(params->path, params->block_size, params->create, params->read_only, params->truncate,
                                params->delete_on_close, &error);
    if (!params->file) {
        free_params(params);
        return 0;
    }
    // Repeated with the block size the opened file reports, which can differ from the requested
    // one.
    if (params->file->block_size > control->minimum_buffer)
        control->minimum_buffer = params->file->block_size;
    if (!init_header(params->file, &params->header)) {
        ZVvmFile_delete(params->file, nullptr);
        free_params(params);
        return 0;
    }
    // Set last, so a failed open leaves the control's backend as it was.
    control->backend = params;
    return 1;
}

int vmLocal_new(ZVvmControl *control, void *raw)
{
    char canonical[4096];
    const ZVvmLocalParams *given = given_params(raw, canonical);
    return given ? open_local(control, given, canonical) : 0;
}

int vmLocal_is_writable(ZVvmControl *control) { return !params_of(control)->read_only; }
int vmLocal_get_byteorder(ZVvmControl *control) { return params_of(control)->file->byte_order; }

// Opens a stream by name and returns its handle number, or -1. The name leads to a slot, the slot
// to an object number, and the opened object is stored in the handle.
int vmLocal_open(ZVvmControl *control, const char *name, int mode)
{
    ZVvmLocalParams *params = params_of(control);
    int h = get_local_handle();
    if (h < 0 || !name)
        return -1;
    int entry = lookup_directory_entry(params->header, name, mode);
    if (entry < 0)
        return -1;
    ZVvmFileObject *object = ZVvmFileObject_open(params->file, params->header->entries[entry].object);
    if (!object)
        return -1;
    handles[h] = LocalHandle{1, h, params, params->header->entries[entry].object, object};
    return h;
}

// Asks the file by object number and does not go through the handle's opened object.
int vmLocal_get_size(ZVvmControl *control, int h)
{
    LocalHandle *handle = handle_of(control, h);
    return handle ? ZVvmFileObject_size(params_of(control)->file, handle->object_number) : -1;
}

int vmLocal_read(ZVvmControl *control, int h, void *destination, int length, int *count)
{
    LocalHandle *handle = handle_of(control, h);
    return handle ? ZVvmFileObject_read(handle->object, destination, length, count) : 0;
}

// Reports all or nothing: count is the full length on success and 0 otherwise.
int vmLocal_write(ZVvmControl *control, int h, const void *source, int length, int *count)
{
    LocalHandle *handle = handle_of(control, h);
    int ok = handle && ZVvmFileObject_write(handle->object, source, length);
    *count = ok ? length : 0;
    return ok;
}

int vmLocal_seek(ZVvmControl *control, int h, int position)
{
    LocalHandle *handle = handle_of(control, h);
    return handle && ZVvmFileObject_lseek(handle->object, position, 0) >= 0;
}

int vmLocal_close(ZVvmControl *control, int h)
{
    LocalHandle *handle = handle_of(control, h);
    if (!handle)
        return 0;
    int ok = ZVvmFileObject_close(handle->object);
    // The place is released even if closing the object failed; the result still tells the caller.
    handle->in_use = 0;
    handle->object = nullptr;
    return ok;
}

// Works from the inside out: directory and names go into their objects first, then the file is
// flushed.
int vmLocal_flush(ZVvmControl *control)
{
    ZVvmLocalParams *params = params_of(control);
    int ok = flush_buffers(params->header);
    if (!ZVvmFile_flush(params->file, nullptr))
        ok = 0;
    return ok;
}

// Makes the written data final, or gives it up when keep is 0 or the buffers cannot be flushed.
// Both cases of giving up return 0.
int vmLocal_commit(ZVvmControl *control, int keep)
{
    ZVvmLocalParams *params = params_of(control);
    int ok = flush_buffers(params->header) && keep;
    if (!ok) {
        // Whatever was written stays under its temporary name and goes.
        params->file->write_failed = 1;
        return 0;
    }
    return ZVvmFile_commit(params->file);
}

// Takes the store down in the order its parts depend on each other: buffers are written while the
// string object is open, that object is closed before its header is freed, and the file goes after
// both.
void vmLocal_delete(ZVvmControl *control)
{
    ZVvmLocalParams *params = params_of(control);
    if (!params)
        return;
    flush_buffers(params->header);
    if (params->header->string_object)
        ZVvmFileObject_close(params->header->string_object);
    free_header(params->header);
    ZVvmFile_delete(params->file, nullptr);
    free_params(params);
    control->backend = nullptr;
}

// ---------------------------------------------------------------- kind 4

int vmLocalDS_new(ZVvmControl *control, void *raw)
{
    char canonical[4096];
    const ZVvmLocalParams *given = given_params(raw, canonical);
    if (!given)
        return 0;
    // One writer to a file at a time; the message names it busy.
    if (!given->read_only && writable_files && writable_files->get(writable_files, canonical)) {
        errno = EBUSY;
        return 0;
    }
    if (!open_local(control, given, canonical))
        return 0;
    if (!given->read_only) {
        if (!writable_files)
            writable_files = ZVstringDB_new(nullptr, 0);
        if (!writable_files || !writable_files->add(writable_files, canonical, nullptr)) {
            // The plain delete is used because the path was not recorded; vmLocalDS_delete would
            // try to remove it from the set.
            vmLocal_delete(control);
            return 0;
        }
    }
    return 1;
}

void vmLocalDS_delete(ZVvmControl *control)
{
    ZVvmLocalParams *params = params_of(control);
    if (params && !params->read_only && writable_files) {
        // Must come before vmLocal_delete, which frees the path used as the key. This is the same
        // canonical form that was added, since open_local stores that one.
        writable_files->remove(writable_files, params->path);
        if (writable_files->tree_empty(writable_files)) {
            writable_files->delete_tree(writable_files);
            writable_files = nullptr;
        }
    }
    vmLocal_delete(control);
}

// ---------------------------------------------------------------- kind 3

ZVvmLocalDirParams *dir_params(ZVvmControl *control) { return static_cast<ZVvmLocalDirParams *>(control->backend); }

// Lies beside the stream files, which is why vmLocalDir_name_is_safe refuses _index as a stream
// name.
std::string status_path(const ZVvmLocalDirParams *params) { return std::string(params->path) + "/_index"; }

// Stores version and byte order as two decimal lines. A read-only or unchanged store succeeds
// without writing. After a failure status_dirty stays set, so a later flush or the delete tries
// again.
int write_status_file(ZVvmLocalDirParams *params)
{
    if (!params->status_dirty || params->read_only)
        return 1;
    FILE *out = std::fopen(status_path(params).c_str(), "w");
    if (!out)
        return 0;
    int ok = std::fprintf(out, "%d\n%d\n", params->version, params->byte_order) > 0;
    if (std::fclose(out) != 0)
        ok = 0;
    if (ok)
        params->status_dirty = 0;
    return ok;
}

int vmLocalDir_new(ZVvmControl *control, void *raw)
{
    if (!raw)
        return 0;
    const ZVvmLocalDirParams *given = static_cast<const ZVvmLocalDirParams *>(raw);
    if (!given->path || !*given->path)
        return 0;
    struct stat info;
    // An existing path must be a directory. A missing one is made only when creation is asked for
    // and the store is not read-only; mkdir makes just the last component, so the parent must
    // exist.
    if (stat(given->path, &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            return 0;
    } else if (!given->create || given->read_only || mkdir(given->path, 0755) != 0) {
        return 0;
    }
    ZVvmLocalDirParams *params = static_cast<ZVvmLocalDirParams *>(gmem_kv_malloc(1, sizeof(ZVvmLocalDirParams)));
    if (!params)
        return 0;
    *params = *given;
    params->path = ZV_stringcopy(given->path);
    params->descriptors = nullptr;
    params->descriptor_capacity = 0;
    params->writable = 1;
    // Defaults for a directory without a status file. As status_dirty is set, a writable store
    // writes one at its first flush or when deleted.
    params->version = 1;
    params->byte_order = ZV_host_byteorder();
    params->status_dirty = 1;
    if (!params->path) {
        gmem_kv_free(params);
        return 0;
    }
    FILE *status = qcl_fopen_regular(status_path(params).c_str(), "r", nullptr);
    if (status) {
        int version = 0, order = 0;
        int lines = std::fscanf(status, "%d %d", &version, &order);
        if (lines >= 1)
            params->version = version;
        // Only two byte order values are accepted. If the file holds just a version, that version
        // is kept, the host's byte order stands, and the status remains dirty so that a full file
        // is written later.
        if (lines == 2 && (uint32_t(order) == 0x41424344u || uint32_t(order) == 0x44434241u)) {
            params->byte_order = order;
            params->status_dirty = 0;
        }
        std::fclose(status);
    }
    control->buffer_unit = params->buffer_unit;
    control->size_hint = params->size_hint;
    control->backend = params;
    return 1;
}

int vmLocalDir_is_writable(ZVvmControl *control) { return !dir_params(control)->read_only; }
int vmLocalDir_get_byteorder(ZVvmControl *control) { return dir_params(control)->byte_order; }

// Handles here are indexes into the store's own table, not the shared one of the single-file
// stores. Null covers both numbers out of range and closed slots.
fdcache_desc *dir_handle(ZVvmControl *control, int h)
{
    ZVvmLocalDirParams *params = dir_params(control);
    if (h < 0 || h >= params->descriptor_capacity)
        return nullptr;
    return params->descriptors[h];
}

// Opens one file of the directory per stream and ignores the mode. A writable store creates a
// missing file but keeps the contents of an existing one, as O_TRUNC is not given.
int vmLocalDir_open(ZVvmControl *control, const char *name, int)
{
    ZVvmLocalDirParams *params = dir_params(control);
    if (!vmLocalDir_name_is_safe(name))
        return -1;
    int slot = -1;
    for (int i = 0; i < params->descriptor_capacity; i++)
        if (!params->descriptors[i]) {
            slot = i;
            break;
        }
    if (slot < 0) {
        // Starts at 2 places and doubles. New places are cleared because null is what marks one as
        // free.
        int grown_capacity = params->descriptor_capacity ? 2 * params->descriptor_capacity : 2;
        fdcache_desc **grown = static_cast<fdcache_desc **>(
            gmem_kv_realloc(params->descriptors, size_t(grown_capacity), sizeof(fdcache_desc *)));
        if (!grown)
            return -1;
        std::memset(grown + params->descriptor_capacity, 0,
                    size_t(grown_capacity - params->descriptor_capacity) * sizeof(fdcache_desc *));
        slot = params->descriptor_capacity;
        params->descriptors = grown;
        params->descriptor_capacity = grown_capacity;
    }
    std::string path = std::string(params->path) + "/" + name;
    fdcache_desc *desc = fdcache_open(path.c_str(), params->read_only ? O_RDONLY : O_RDWR | O_CREAT, 0644);
    if (!desc)
        return -1;
    // Filled only after the open succeeded, so a failure leaves the place free for the next call.
    params->descriptors[slot] = desc;
    return slot;
}

int vmLocalDir_get_size(ZVvmControl *control, int h)
{
    fdcache_desc *desc = dir_handle(control, h);
    struct stat info;
    // Sizes are returned as int, so a file of 3221225472 bytes gives -1 instead of a wrapped
    // number.
    if (!desc || fdcache_fstat(desc, &info) != 0 || info.st_size > INT_MAX)
        return -1;
    return int(info.st_size);
}

int vmLocalDir_read(ZVvmControl *control, int h, void *destination, int length, int *count)
{
    fdcache_desc *desc = dir_handle(control, h);
    long n = desc ? fdcache_read(desc, destination, length) : -1;
    *count = n > 0 ? int(n) : 0;
    // Reading at the end of the file succeeds with a count of 0; only a negative result or a bad
    // handle fails.
    return n >= 0;
}

int vmLocalDir_write(ZVvmControl *control, int h, const void *source, int length, int *count)
{
    fdcache_desc *desc = dir_handle(control, h);
    long n = desc ? fdcache_write(desc, source, length) : -1;
    *count = n > 0 ? int(n) : 0;
    // A short write counts as failure, though count still tells how many bytes went out.
    return n == length;
}

int vmLocalDir_seek(ZVvmControl *control, int h, int position)
{
    fdcache_desc *desc = dir_handle(control, h);
    return desc && fdcache_lseek(desc, position, SEEK_SET) >= 0;
}

int vmLocalDir_close(ZVvmControl *control, int h)
{
    fdcache_desc *desc = dir_handle(control, h);
    if (!desc)
        return 0;
    fdcache_close(desc);
    dir_params(control)->descriptors[h] = nullptr;
    return 1;
}

int vmLocalDir_flush(ZVvmControl *control) { return write_status_file(dir_params(control)); }

// Closes the streams still open, then writes the status file while the path it is built from
// exists, and frees the memory last.
void vmLocalDir_delete(ZVvmControl *control)
{
    ZVvmLocalDirParams *params = dir_params(control);
    if (!params)
        return;
    for (int i = 0; i < params->descriptor_capacity; i++)
        if (params->descriptors[i])
            fdcache_close(params->descriptors[i]);
    write_status_file(params);
    gmem_kv_free(params->descriptors);
    gmem_kv_free(const_cast<char *>(params->path));
    gmem_kv_free(params);
    control->backend = nullptr;
}

} // namespace

// Accepts a name that forms a single path component, so that joining it to the directory's path
// names an entry directly inside. Null, empty, the two dot names, the status file's name and names
// with either kind of slash give 0.
int vmLocalDir_name_is_safe(const char *name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        std::strcmp(name, "_index") == 0)
        return 0;
    return std::strpbrk(name, "/\\") == nullptr;
}

// Entries are matched by position, and null stands for an operation the store does not provide.
// The extern is there because a const object at namespace scope otherwise has internal linkage.
extern const ZVvmDescription ZVvmLocalDescription = {
    ZV_STORE_LOCAL_FILE, vmLocal_new,  vmLocal_is_writable, vmLocal_get_byteorder, vmLocal_open,   nullptr,
    vmLocal_get_size,    vmLocal_read, nullptr,             vmLocal_commit,        vmLocal_write,  nullptr,
    vmLocal_seek,        vmLocal_close, vmLocal_flush,      vmLocal_delete};

// Differs from the single-file table in its kind, new and delete, the two functions that keep the
// set of writable files.
extern const ZVvmDescription ZVvmLocalDSdescription = {
    ZV_STORE_LOCAL_DATASET, vmLocalDS_new, vmLocal_is_writable, vmLocal_get_byteorder, vmLocal_open,  nullptr,
    vmLocal_get_size,       vmLocal_read,  nullptr,             vmLocal_commit,        vmLocal_write, nullptr,
    vmLocal_seek,           vmLocal_close, vmLocal_flush,       vmLocalDS_delete};

// The commit position is null: streams are written straight to their own files, with no later step
// to make them final.
extern const ZVvmDescription ZVvmLocalDirDescription = {
    ZV_STORE_DIRECTORY, vmLocalDir_new,  vmLocalDir_is_writable, vmLocalDir_get_byteorder, vmLocalDir_open,
    nullptr,            vmLocalDir_get_size, vmLocalDir_read,    nullptr,                  nullptr,
    vmLocalDir_write,   nullptr,         vmLocalDir_seek,        vmLocalDir_close,         vmLocalDir_flush,
    vmLocalDir_delete};
