// Store layer: stores of named byte streams reached through windows. Memory
// streams own one growing buffer; every other stream borrows one of 64 pool
// buffers (a stream opened as a reader, one of 16 of its own pool), so
// memory stays bounded however many streams are open.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "gendata/gendata.h"
#include "gendata/store_window.h"
#include "qcl/qcl.h"
#include "qcl/sanitizer.h"

#if defined(ZV_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

int32_t ZV_host_byteorder()
{
    int32_t word;
    std::memcpy(&word, "ABCD", 4);
    return word;
}

extern const ZVvmDescription ZVvmMemDescription;
extern const ZVvmDescription ZVvmLocalDescription;
extern const ZVvmDescription ZVvmLocalDSdescription;
extern const ZVvmDescription ZVvmLocalDirDescription;

// The registry in its fixed order; the server kind joins with the messaging layer.
static const ZVvmDescription *method_table[] = {
    &ZVvmMemDescription,
    &ZVvmLocalDescription,
    &ZVvmLocalDSdescription,
    &ZVvmLocalDirDescription,
    nullptr,
    nullptr,
};

void ZVvmIfc_register_server_methods(const ZVvmDescription *methods) { method_table[4] = methods; }

const ZVvmDescription *ZVvmIfc_get_methods(int kind)
{
    for (int i = 0; method_table[i]; i++)
        if (method_table[i]->kind == kind)
            return method_table[i];
    return nullptr;
}

// ---------------------------------------------------------------- stores

ZVvmControl *ZVvmControl_new(int kind, void *params)
{
    const ZVvmDescription *methods = ZVvmIfc_get_methods(kind);
    if (!methods)
        return nullptr;
    ZVvmControl *control = static_cast<ZVvmControl *>(gmem_kv_calloc(1, sizeof(ZVvmControl)));
    if (!control)
        return nullptr;
    control->kind = kind;
    control->methods = methods;
    control->unique_id = 42;
    control->buffer_unit = kind == ZV_STORE_MEMORY ? 264 : 256;
    control->minimum_buffer = kind == ZV_STORE_MEMORY ? 256 : 512;
    control->capacity = 20;
    control->streams = static_cast<ZVvm **>(gmem_kv_calloc(20, sizeof(ZVvm *)));
    if (!control->streams) {
        gmem_kv_free(control);
        return nullptr;
    }
    if (methods->create && !methods->create(control, params)) {
        gmem_kv_free(control->streams);
        gmem_kv_free(control);
        return nullptr;
    }
    control->byte_order = methods->get_byteorder ? methods->get_byteorder(control) : ZV_host_byteorder();
    control->writable = methods->is_writable ? methods->is_writable(control) : 1;
    control->valid = 1;
    return control;
}

ZVvmControl *ZVvmControl_assign_debug(ZVvmControl *control)
{
    if (control) {
        control->references++;
        if (control->debug)
            std::fprintf(stderr, "***** ZVVM_CONTROL_ASSIGN(%p):%d called *****\n", static_cast<void *>(control),
                         control->references);
    }
    return control;
}

void ZVvmControl_delete(ZVvmControl *control)
{
    if (!control)
        return;
    if (control->debug)
        std::fprintf(stderr, "***** ZVvmControl_delete(%p):%d called *****\n", static_cast<void *>(control),
                     control->references);
    if (control->references-- > 1)
        return;
    if (control->valid && control->methods->destroy)
        control->methods->destroy(control);
    gmem_kv_free(control->streams);
    gmem_kv_free(control);
}

int ZVvmControl_flush(ZVvmControl *control)
{
    if (!control || !control->valid || !control->methods->flush)
        return 1;
    return control->methods->flush(control);
}

int ZVvmControl_commit(ZVvmControl *control, int keep)
{
    if (!control || !control->valid)
        return 1;
    if (!control->methods->commit)
        return ZVvmControl_flush(control) && keep;
    return control->methods->commit(control, keep);
}

int ZVvmControl_byteorder(ZVvmControl *control) { return control->byte_order; }
int ZVvmControl_is_writable(ZVvmControl *control) { return control->writable; }
int ZVvmControl_get_write_permission(ZVvmControl *) { return 1; }
int ZVvmControl_get_unique_id(ZVvmControl *control) { return control->unique_id++; }

static int add_stream(ZVvmControl *control, ZVvm *stream)
{
    for (int i = control->first_free; i < control->capacity; i++) {
        if (!control->streams[i]) {
            control->streams[i] = stream;
            stream->index = i;
            control->first_free = i + 1;
            return 1;
        }
    }
    int old = control->capacity;
    if (old > INT_MAX / 2)
        return 0;
    ZVvm **grown = static_cast<ZVvm **>(gmem_kv_realloc(control->streams, size_t(old) * 2, sizeof(ZVvm *)));
    if (!grown)
        return 0;
    std::memset(grown + old, 0, size_t(old) * sizeof(ZVvm *));
    control->streams = grown;
    control->capacity = old * 2;
    control->streams[old] = stream;
    stream->index = old;
    control->first_free = old + 1;
    return 1;
}

static void remove_stream(ZVvmControl *control, ZVvm *stream)
{
    if (stream->index < 0 || stream->index >= control->capacity)
        return;
    control->streams[stream->index] = nullptr;
    if (stream->index < control->first_free)
        control->first_free = stream->index;
}

// ---------------------------------------------------------------- window buffers

// Buffers lent in turn: each take moves the last of the rotation to its
// front and takes it from the stream that held it.
struct BufferPool {
    ZVvmBuffer *records;
    ZVvmBuffer **rotation;
    int count;
    int ready;
};
static ZVvmBuffer shared_records[64], *shared_rotation[64];
static BufferPool shared_pool = {shared_records, shared_rotation, 64, 0};
// The windows of the streams opened as readers (ZVvmControl_open_readers):
// a pool of their own, so that their reads never take a buffer of the
// shared pool.
static ZVvmBuffer reader_records[16], *reader_rotation[16];
static BufferPool reader_pool = {reader_records, reader_rotation, 16, 0};

static int read_internal(ZVvm *stream, void *destination, int position, int length, int load_mode, int *delivered)
{
    if (length < 0)
        return -1;
    *delivered = 0;
    ZVvmControl *control = stream->control;
    // The bytes of the read that a writer fills whole (ZVvm::fresh_from):
    // the zeros that nothing would read are not written there.
    auto *out = static_cast<unsigned char *>(destination);
    long fresh_lo = position > stream->fresh_from ? position : stream->fresh_from;
    long fresh_hi = long(position) + length < stream->fresh_to ? long(position) + length : stream->fresh_to;
    unsigned char *fill_from = fresh_lo < fresh_hi ? out + (fresh_lo - position) : nullptr;
    unsigned char *fill_to = fresh_lo < fresh_hi ? out + (fresh_hi - position) : nullptr;
    // Zeros over [from, to) of the destination but the writer's bytes.
    auto zero = [&](unsigned char *from, unsigned char *to) {
        if (fill_from && from < fill_to && fill_from < to) {
            if (from < fill_from)
                std::memset(from, 0, size_t(fill_from - from));
            if (fill_to < to)
                std::memset(fill_to, 0, size_t(to - fill_to));
        } else if (from < to) {
            std::memset(from, 0, size_t(to - from));
        }
    };
    if (control->kind == ZV_STORE_MEMORY) {
        // Bytes beyond the old window end are already zero (buffers grow zeroed).
    } else if (load_mode && stream->known_size >= 0 && position >= stream->known_size) {
        zero(out, out + length);
    } else {
        int count = 0;
        const ZVvmDescription *m = control->methods;
        int ok;
        ZVvmFile_fill_later(fill_from, fill_to);
        if (m->read2)
            ok = m->read2(control, stream->handle, position, destination, length, &count);
        else if (m->seek && m->read) {
            m->seek(control, stream->handle, position);
            ok = m->read(control, stream->handle, destination, length, &count);
        } else {
            ZVvmFile_fill_later(nullptr, nullptr);
            return -1;
        }
        ZVvmFile_fill_later(nullptr, nullptr);
        if (!ok)
            return -1;
        if (count < 0)
            count = 0;
        if (count > length)
            count = length;
        *delivered = count;
        zero(out + count, out + length);
    }
    if (stream->known_size >= 0 && stream->known_size < position + length)
        stream->known_size = position + length;
    if (stream->callbacks && stream->callbacks->after_read)
        stream->callbacks->after_read(stream, position, control->byte_order, destination, length, stream->user_data);
    return length;
}

// Bytes of a file stream handed to its back end as they are: the length, or -1.
static int write_bytes(ZVvm *stream, const void *source, int position, int length)
{
    ZVvmControl *control = stream->control;
    const ZVvmDescription *m = control->methods;
    int count = 0, ok;
    if (m->write2)
        ok = m->write2(control, stream->handle, position, source, length, &count);
    else if (m->seek && m->write) {
        m->seek(control, stream->handle, position);
        ok = m->write(control, stream->handle, source, length, &count);
    } else
        return -1;
    if (!ok || count != length)
        return -1;
    return count;
}

static int write_internal(ZVvm *stream, void *source, int position, int length, int write_back)
{
    ZVvmControl *control = stream->control;
    if (stream->callbacks && stream->callbacks->before_write)
        stream->callbacks->before_write(stream, 0, control->byte_order, source, length, stream->user_data);
    if (write_back && !stream->modified)
        return 0;
    if (control->kind == ZV_STORE_MEMORY) {
        if (write_back)
            stream->modified = 0;
        return length;
    }
    return write_bytes(stream, source, position, length);
}

// Writes a window back to its stream. With restore set the window stays in
// use afterwards, so the cells are brought back to their in-memory form.
static int flush_buffer(ZVvmBuffer *buffer, int restore)
{
    ZVvm *stream = buffer ? buffer->owner : nullptr;
    if (!stream || !buffer->data)
        return 1;
    int start = stream->window_start, end = stream->window_end;
    int result;
    if (stream->control->kind == ZV_STORE_MEMORY || stream->data_mark >= end) {
        result = write_internal(stream, buffer->data, start, end - start, 1);
    } else {
        if (stream->callbacks && stream->callbacks->before_write && end > stream->data_mark)
            stream->callbacks->before_write(stream, 0, stream->control->byte_order,
                                            buffer->data + (stream->data_mark - start), end - stream->data_mark,
                                            stream->user_data);
        result = write_internal(stream, buffer->data, start, stream->data_mark - start, 1);
    }
    if (restore && stream->callbacks && stream->callbacks->after_read && end > start)
        stream->callbacks->after_read(stream, start, stream->control->byte_order, buffer->data, end - start,
                                      stream->user_data);
    if (result < 0)
        return 0;
    stream->modified = 0;
    return 1;
}

static void unpark_place(ZVvm *stream);
static void limit_windows(ZVvmControl *control, const ZVvm *except);
// Counts the uses of windows: the order in which streams last used theirs.
static long window_clock = 0;

static ZVvmBuffer *get_buffer(ZVvm *stream)
{
    if (stream->control->kind == ZV_STORE_MEMORY) {
        ZVvmBuffer *buffer = static_cast<ZVvmBuffer *>(gmem_kv_calloc(1, sizeof(ZVvmBuffer)));
        if (!buffer)
            return nullptr;
        buffer->growth_multiplier = 1;
        buffer->owner = stream;
        return buffer;
    }
    // While readers are open every stream of their store that needs a
    // window takes it from the readers' pool (see ZVvmControl_open_readers).
    BufferPool &pool = stream->own_window || stream->control->reader_window > 0 ? reader_pool : shared_pool;
    if (!pool.ready) {
        std::memset(pool.records, 0, size_t(pool.count) * sizeof(ZVvmBuffer));
        for (int i = 0; i < pool.count; i++) {
            pool.rotation[i] = &pool.records[i];
            pool.records[i].growth_multiplier = 1;
        }
        pool.ready = 1;
    }
    int last = pool.count - 1;
    ZVvmBuffer *taken = pool.rotation[last];
    std::memmove(pool.rotation + 1, pool.rotation, size_t(last) * sizeof(ZVvmBuffer *));
    pool.rotation[0] = taken;
    for (;;) {
        if (taken->owner && taken->owner->parked)
            unpark_place(taken->owner);
        if (taken->owner && !flush_buffer(taken, 0)) {
            gmem_kv_free(taken->data);
            taken->data = nullptr;
            taken->size = 0;
            taken->owner = nullptr;
            return nullptr;
        }
        taken->owner = nullptr;
        ZVvmBuffer *own = nullptr;
        for (int i = 0; i < pool.count && !own; i++)
            if (pool.records[i].owner == stream)
                own = &pool.records[i];
        if (!own)
            break;
        taken = own;
    }
    // A buffer whose window was parked gets its memory back at its size,
    // as if it had kept it.
    if (!taken->data && taken->size > 0) {
        taken->data = static_cast<unsigned char *>(gmem_kv_malloc(size_t(taken->size), 1));
        if (!taken->data)
            taken->size = 0;
    }
    taken->owner = stream;
    // A window parked in the buffer the stream held before is gone with it.
    stream->parked = 0;
    if (stream->control->window_limit > 0)
        limit_windows(stream->control, stream);
    return taken;
}

// ---------------------------------------------------------------- parked windows

// The stream's window fields as they were before it was parked; the buffer's
// memory is not given back (the buffer leaves the stream, or is given it again).
static void unpark_place(ZVvm *stream)
{
    stream->parked = 0;
    stream->window_start = stream->parked_start;
    stream->window_end = stream->parked_end;
    stream->data_mark = stream->parked_mark;
}

// Writes the window of the buffer's owner back and frees its memory; the
// window's place stays with the stream. A window that cannot be written
// stays as it is: the failure shows at its next flush.
static void park_window(ZVvmBuffer *buffer)
{
    ZVvm *stream = buffer->owner;
    if (!flush_buffer(buffer, 0))
        return;
    gmem_kv_free(buffer->data);
    buffer->data = nullptr;
    stream->parked = 1;
    stream->parked_start = stream->window_start;
    stream->parked_end = stream->window_end;
    stream->parked_mark = stream->data_mark;
    // No position is inside this window: every use takes the full path.
    stream->window_start = INT_MAX;
    stream->window_end = 0;
}

// The parked stream's window loaded again into new memory of the buffer's
// size, every byte read from the back end (none left to a writer's fresh
// bytes: those written before the window was parked are in the file); with
// reload unset only the memory and the window's place come back.
static int unpark(ZVvm *stream, bool reload)
{
    ZVvmBuffer *buffer = stream->buffer;
    unpark_place(stream);
    buffer->data = static_cast<unsigned char *>(gmem_kv_malloc(size_t(buffer->size), 1));
    if (!buffer->data) {
        buffer->size = 0;
        buffer->owner = nullptr;
        return 0;
    }
    if (!reload)
        return 1;
    int fresh_from = stream->fresh_from, fresh_to = stream->fresh_to;
    stream->fresh_from = stream->fresh_to = 0;
    int delivered = 0;
    int n = read_internal(stream, buffer->data, stream->window_start, stream->window_end - stream->window_start, 1,
                          &delivered);
    stream->fresh_from = fresh_from;
    stream->fresh_to = fresh_to;
    stream->modified = 0;
    return n >= 0;
}

// Above the control's limit of streams holding window memory, the one whose
// window was used longest ago (never `except`, the stream at work now) is
// parked, until the limit holds.
static void limit_windows(ZVvmControl *control, const ZVvm *except)
{
    while (control->window_limit > 0) {
        int held = 0;
        ZVvmBuffer *oldest = nullptr;
        const BufferPool *pools[] = {&shared_pool, &reader_pool};
        for (const BufferPool *pool : pools)
            for (int i = 0; i < pool->count; i++) {
                ZVvmBuffer *buffer = &pool->records[i];
                ZVvm *owner = buffer->owner;
                // The stream at work counts before its buffer has grown.
                if (!owner || owner->control != control || owner->parked || (!buffer->data && owner != except))
                    continue;
                held++;
                if (owner != except && (!owner->callbacks || owner->plain_bytes) &&
                    (!oldest || owner->window_used < oldest->owner->window_used))
                    oldest = buffer;
            }
        if (held <= control->window_limit || !oldest)
            return;
        park_window(oldest);
        if (!oldest->owner->parked)
            return;
    }
}

void ZVvmControl_limit_windows(ZVvmControl *control, int count)
{
    if (control && control->kind != ZV_STORE_MEMORY)
        control->window_limit = count > 0 ? count : 0;
}

// A memory stream's buffer from 64 kB on lives in an anonymous mapping
// of its own, grown by mremap: the pages move instead of being copied, so a
// large in-memory variable that grows point by point never holds its old
// and its new buffer at once, the room past its last write takes no memory
// until it is written, and the pages go back to the system with the stream.
// The buffer's size tells which kind it is.
static const long kMappedBuffer = 1L << 16;

static bool is_mapped(const ZVvm *stream, long size)
{
    return stream->control->kind == ZV_STORE_MEMORY && size >= kMappedBuffer;
}

// The leak checker reads a mapped buffer for pointers (a string cell's
// text), as it reads the heap's own regions.
static void watch_mapping(void *data, long size, bool watched)
{
#if defined(ZV_ADDRESS_SANITIZER)
    if (watched)
        __lsan_register_root_region(data, size_t(size));
    else
        __lsan_unregister_root_region(data, size_t(size));
#else
    (void)data, (void)size, (void)watched;
#endif
}

static void free_buffer_data(ZVvm *stream, ZVvmBuffer *buffer)
{
    if (buffer->data && is_mapped(stream, buffer->size)) {
        watch_mapping(buffer->data, buffer->size, false);
        munmap(buffer->data, size_t(buffer->size));
    } else
        gmem_kv_free(buffer->data);
}

// Grows a memory stream's buffer of 64 kB or more to `wanted` bytes
// (whole pages); the new bytes are zero, as fresh anonymous pages are.
static int grow_mapped(ZVvm *stream, ZVvmBuffer *buffer, long wanted)
{
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        page = 4096;
    wanted = (wanted + page - 1) / page * page;
    if (wanted > INT_MAX)
        return 0;
    long current = buffer->size;
    void *grown;
    if (is_mapped(stream, current)) {
        watch_mapping(buffer->data, current, false);
        grown = mremap(buffer->data, size_t(current), size_t(wanted), MREMAP_MAYMOVE);
        if (grown == MAP_FAILED)
            watch_mapping(buffer->data, current, true);
    } else {
        grown = mmap(nullptr, size_t(wanted), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown != MAP_FAILED && current > 0)
            std::memcpy(grown, buffer->data, size_t(current));
        if (grown != MAP_FAILED)
            gmem_kv_free(buffer->data);
    }
    if (grown == MAP_FAILED)
        return 0;
    watch_mapping(grown, wanted, true);
    buffer->data = static_cast<unsigned char *>(grown);
    buffer->size = int(wanted);
    return 1;
}

static int resize_buffer(ZVvm *stream, ZVvmBuffer *buffer, long wanted_size)
{
    ZVvmControl *control = stream->control;
    long wanted = wanted_size;
    long current = buffer->size;
    if (control->kind == ZV_STORE_MEMORY) {
        // A buffer doubles, and from a megabyte on grows by a quarter: a large
        // in-memory variable keeps at most a fifth of its room unused (the
        // allocator gives back the pages of a large block it moved from).
        long step = current >= (1L << 20) ? current / 4 : current;
        if (current < wanted && wanted < current + step)
            wanted = current + step;
    } else if (stream->size_hint != 0 && wanted < stream->size_hint) {
        wanted = stream->size_hint;
    }
    if (wanted < control->minimum_buffer)
        wanted = control->minimum_buffer;
    long after_minimum = wanted;
    int unit = stream->buffer_unit;
    if (unit == 0) {
        if (wanted < stream->size_hint)
            wanted = stream->size_hint;
    } else {
        long step = long(buffer->growth_multiplier) * unit;
        wanted = (wanted + step - 1) / step * step;
        if (current < wanted) {
            if (++buffer->growth_count >= 4) {
                buffer->growth_count = 0;
                buffer->growth_multiplier++;
                step = long(buffer->growth_multiplier) * unit;
                wanted = (after_minimum + step - 1) / step * step;
            }
        }
    }
    if (current >= wanted)
        return 1;
    if (is_mapped(stream, wanted))
        return grow_mapped(stream, buffer, wanted);
    if (wanted > INT_MAX)
        return 0;
    // A memory stream's bytes past its window end are read as zeros, so its
    // buffer grows zeroed (a first one from the allocator, which writes no
    // zeros over pages fresh from the system). A file stream's window is
    // always loaded whole from its back end (read, or zeros past the end)
    // before any byte of it is read, and a pooled buffer holds another
    // stream's bytes past it anyway: its buffer is not cleared.
    bool zeroed = control->kind == ZV_STORE_MEMORY;
    unsigned char *grown;
    if (!buffer->data) {
        grown = static_cast<unsigned char *>(zeroed ? gmem_kv_calloc(size_t(wanted), 1)
                                                    : gmem_kv_malloc(size_t(wanted), 1));
        current = 0;
    } else {
        grown = static_cast<unsigned char *>(gmem_kv_realloc(buffer->data, size_t(wanted), 1));
        if (grown && zeroed)
            std::memset(grown + current, 0, size_t(wanted - current));
    }
    if (!grown)
        return 0;
    buffer->data = grown;
    buffer->size = int(wanted);
    return 1;
}

static int load_buffer(ZVvm *stream, int position, int length)
{
    ZVvmBuffer *buffer = stream->buffer;
    stream->modified = 0;
    int usable = length > 0 ? buffer->size / length * length : buffer->size;
    int delivered = 0;
    if (stream->control->kind == ZV_STORE_MEMORY) {
        stream->window_start = 0;
        if (read_internal(stream, buffer->data, 0, usable, 1, &delivered) < 0)
            return 0;
        stream->window_end = buffer->size;
        stream->data_mark = buffer->size;
        return 1;
    }
    stream->window_start = stream->window_end = stream->data_mark = position;
    int n = read_internal(stream, buffer->data, position, usable, 1, &delivered);
    if (n < 0)
        return 0;
    stream->data_mark = position + (delivered > length ? delivered : length);
    stream->window_end = position + n;
    return 1;
}

static void release_buffer(ZVvm *stream, int write_back)
{
    ZVvmBuffer *buffer = stream->buffer;
    if (!buffer || buffer->owner != stream)
        return;
    if (stream->parked)
        unpark_place(stream);
    if (write_back)
        flush_buffer(buffer, 0);
    free_buffer_data(stream, buffer);
    buffer->data = nullptr;
    buffer->size = 0;
    buffer->owner = nullptr;
    if (stream->control->kind == ZV_STORE_MEMORY)
        gmem_kv_free(buffer);
    stream->buffer = nullptr;
}

// ---------------------------------------------------------------- streams

ZVvm *ZVvm_new(ZVvmControl *control, const char *name, int, const ZVvmCallbacks *callbacks, int mode, void *user_data)
{
    if (!control) {
        control = ZVvmControl_new(ZV_STORE_MEMORY, nullptr);
        if (!control)
            return nullptr;
    }
    ZVvmControl_assign_debug(control);
    ZVvm *stream = static_cast<ZVvm *>(gmem_kv_calloc(1, sizeof(ZVvm)));
    if (!stream) {
        ZVvmControl_delete(control);
        return nullptr;
    }
    stream->control = control;
    stream->handle = -1;
    stream->index = -1;
    stream->name = ZV_stringcopy(name);
    stream->name_length = stream->name ? int(std::strlen(stream->name)) + 1 : 0;
    stream->callbacks = callbacks;
    stream->user_data = user_data;
    stream->buffer_unit = control->buffer_unit;
    stream->size_hint = control->size_hint;
    if (control->kind != ZV_STORE_MEMORY && control->reader_window > 0) {
        stream->own_window = 1;
        stream->size_hint = control->reader_window;
    }
    stream->known_size = -1;
    if (!stream->name) {
        ZVvm_delete(stream);
        return nullptr;
    }
    const ZVvmDescription *m = control->methods;
    if (m->open2) {
        stream->handle = m->open2(control, name, mode, &stream->known_size);
        if (stream->handle < 0) {
            ZVvm_delete(stream);
            return nullptr;
        }
        stream->open = 1;
    } else if (m->open) {
        stream->handle = m->open(control, name, mode);
        if (stream->handle < 0) {
            ZVvm_delete(stream);
            return nullptr;
        }
        stream->open = 1;
        stream->known_size = m->get_size ? m->get_size(control, stream->handle) : -1;
    }
    if (!add_stream(control, stream)) {
        ZVvm_delete(stream);
        return nullptr;
    }
    return stream;
}

void ZVvm_delete(ZVvm *stream)
{
    if (!stream)
        return;
    if (stream->references-- > 1)
        return;
    ZVvmControl *control = stream->control;
    release_buffer(stream, 1);
    if (stream->open && control->methods->close)
        control->methods->close(control, stream->handle);
    remove_stream(control, stream);
    ZVvmControl_delete(control);
    gmem_kv_free(stream->name);
    gmem_kv_free(stream);
}

// The window at `position` loaded into the buffer the stream holds (its
// old window written back already).
static void *load_window(ZVvm *stream, int position, int length)
{
    long wanted = stream->control->kind == ZV_STORE_MEMORY ? long(position) + length : length;
    if (!resize_buffer(stream, stream->buffer, wanted))
        return nullptr;
    if (!load_buffer(stream, position, length))
        return nullptr;
    if (position < stream->window_start || long(position) + length > stream->window_end)
        return nullptr;
    return stream->buffer->data + (position - stream->window_start);
}

static void *get_window(ZVvm *stream, int position, int length)
{
    stream->window_used = ++window_clock;
    if (stream->buffer && stream->buffer->owner == stream && stream->parked) {
        // The parked window, written back already: loaded again where it
        // holds the bytes asked for, otherwise the next one loaded as it
        // would have been over the old.
        bool inside = stream->parked_start <= position && long(position) + length <= stream->parked_end;
        if (!unpark(stream, inside))
            return nullptr;
        limit_windows(stream->control, stream);
        if (inside)
            return ZVvm_window_pointer(stream, position, length);
        return load_window(stream, position, length);
    }
    if (stream->buffer && stream->buffer->owner == stream) {
        if (!flush_buffer(stream->buffer, 0))
            return nullptr;
    } else {
        stream->buffer = get_buffer(stream);
        if (!stream->buffer)
            return nullptr;
    }
    return load_window(stream, position, length);
}

int ZVvm_store_run(ZVvm *stream, int position, const void *source, int length, int unit)
{
    if (!stream || !source || unit <= 0 || position < 0 || length < 0 || length % unit ||
        long(position) + length > INT_MAX || stream->control->kind == ZV_STORE_MEMORY)
        return -1;
    if (stream->parked && stream->buffer && stream->buffer->owner == stream) {
        stream->window_used = ++window_clock;
        if (!unpark(stream, true))
            return -1;
        limit_windows(stream->control, stream);
    }
    const auto *from = static_cast<const unsigned char *>(source);
    int done = 0;
    while (done < length) {
        ZVvmBuffer *buffer = stream->buffer;
        if (!buffer || buffer->owner != stream)
            break;
        int at = position + done;
        if (stream->window_start <= at && long(at) + unit <= stream->window_end) {
            // The pieces the window holds, each stored as its selection
            // (ZVvm_window_pointer) would: the data mark moves up to the last.
            int n = (stream->window_end - at) / unit * unit;
            if (n > length - done)
                n = length - done;
            std::memcpy(buffer->data + (at - stream->window_start), from + done, size_t(n));
            if (stream->data_mark < stream->window_end && stream->data_mark < at + n)
                stream->data_mark = at + n;
            stream->modified = 1;
            done += n;
            continue;
        }
        // The piece at `at` takes the next window: the old one is written
        // back, as get_window writes it. Beyond the bytes the stream knows,
        // a window is loaded as zeros and the run then fills it whole; each
        // such window that a later piece moves on from would be written back
        // as it stands, so those go to the back end straight from the source
        // in one write, and only the last window the run reaches is loaded.
        if (!flush_buffer(buffer, 0))
            return -1;
        if (stream->known_size >= 0 && at >= stream->known_size) {
            if (!resize_buffer(stream, buffer, unit))
                return -1;
            int usable = buffer->size / unit * unit;
            int whole = usable > 0 ? (length - done - 1) / usable : 0;
            if (whole > 0) {
                int bytes = whole * usable;
                if (write_bytes(stream, from + done, at, bytes) < 0)
                    return -1;
                done += bytes;
                at += bytes;
            }
        }
        if (!load_window(stream, at, unit))
            return -1;
    }
    return done;
}

void ZVvmControl_open_readers(ZVvmControl *control, int bytes)
{
    if (!control)
        return;
    control->reader_window = bytes > 0 ? bytes : 0;
    if (bytes > 0 || !reader_pool.ready)
        return;
    // The other streams of the store that took a window while the readers
    // were open give it back, so that they come to the shared pool for
    // their next one as they would have without the readers.
    for (int i = 0; i < reader_pool.count; i++) {
        ZVvmBuffer *buffer = &reader_pool.records[i];
        // One whose window cannot be written keeps it: the failure shows at
        // its next flush.
        if (buffer->owner && !buffer->owner->own_window && buffer->owner->control == control &&
            flush_buffer(buffer, 0)) {
            if (buffer->owner->parked)
                unpark_place(buffer->owner);
            buffer->owner = nullptr;
        }
    }
}

void *ZVvm_get_pointer(ZVvm *stream, int position, int length)
{
    if (!stream || position < 0 || length < 0 || long(position) + length > INT_MAX)
        return nullptr;
    // The window holds them: its fast path (which comes back here otherwise).
    if (stream->buffer && stream->buffer->owner == stream && stream->window_start <= position &&
        position + length <= stream->window_end)
        return ZVvm_window_pointer(stream, position, length);
    return get_window(stream, position, length);
}

void ZVvm_mark_modified(ZVvm *stream)
{
    if (stream)
        stream->modified = 1;
}

int ZVvm_flush(ZVvm *stream)
{
    if (!stream || !stream->buffer || stream->buffer->owner != stream)
        return 1;
    return flush_buffer(stream->buffer, 1);
}

int ZVvm_get_size(ZVvm *stream)
{
    ZVvmControl *control = stream->control;
    return control->methods->get_size ? control->methods->get_size(control, stream->handle) : -1;
}

int ZVvm_get_byteorder(ZVvm *stream) { return stream->control->byte_order; }

int ZVvmBuffer_read(ZVvm *stream, void *destination, int position, int length)
{
    if (!stream || position < 0 || length < 0)
        return -1;
    if (stream->control->kind == ZV_STORE_MEMORY) {
        void *source = ZVvm_get_pointer(stream, position, length);
        if (!source)
            return -1;
        std::memcpy(destination, source, size_t(length));
        return length;
    }
    // Changes still in this stream's window must reach the back end first.
    if (!ZVvm_flush(stream))
        return -1;
    int delivered = 0;
    return read_internal(stream, destination, position, length, 0, &delivered);
}

int ZVvmBuffer_write(ZVvm *stream, void *source, int position, int length)
{
    if (!stream || position < 0 || length < 0)
        return -1;
    if (stream->control->kind == ZV_STORE_MEMORY) {
        void *target = ZVvm_get_pointer(stream, position, length);
        if (!target)
            return -1;
        std::memcpy(target, source, size_t(length));
        ZVvm_mark_modified(stream);
        return length;
    }
    // A window that overlaps the range would later write stale bytes back.
    release_buffer(stream, 1);
    int saved_modified = stream->modified;
    stream->modified = 1;
    int result = write_internal(stream, source, position, length, 0);
    stream->modified = saved_modified;
    if (result > 0 && stream->known_size >= 0 && stream->known_size < position + length)
        stream->known_size = position + length;
    return result;
}

void reinit_gendata_store()
{
    // Pool records stay with their owners; nothing to clear between runs while
    // streams are open.
}

// ---------------------------------------------------------------- memory kind

static int new_mem(ZVvmControl *control, void *params)
{
    if (params) {
        const int *words = static_cast<const int *>(params);
        control->buffer_unit = words[0];
        control->size_hint = words[1];
    }
    return 1;
}

extern const ZVvmDescription ZVvmMemDescription;
const ZVvmDescription ZVvmMemDescription = {ZV_STORE_MEMORY, new_mem, nullptr, nullptr, nullptr, nullptr,
                                            nullptr,          nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr,          nullptr, nullptr, nullptr};
