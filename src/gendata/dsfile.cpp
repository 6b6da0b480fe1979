// The dataset database file: a 512-byte header and fixed-size blocks holding
// numbered objects. Directory blocks give each object its size and first link
// block; link blocks chain the data blocks; a root chain lists the directory
// blocks. Blocks are allocated at the end and never freed.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "gendata/gendata.h"
#include "gendata/words.h"
#include "qcl/qcl.h"
#include "qcl/regular_file.h"

namespace {

const char magic[20] = {'Z', 'V', ' ', 'K', 'e', 'l', 'v', 'o', ' ', 'd', 'a', 't', 'a',
                        0x0D, 0x0A, 0x1A, char(0xFE), char(0xED), char(0xFA), char(0xCE)};
const int32_t root_owner = int32_t(0xDEADBEEF);
const int32_t no_link = int32_t(0xABADBABE);
const int max_block_size = 1 << 24;

} // namespace

struct ZVvmObjectBuffer {
    ZVvmFileObject *owner;
    int use_count;
    int block;
    int dirty;
    int capacity;
    unsigned char *data;
};

static ZVvmObjectBuffer object_buffers[16];
static long buffer_requests = 0;

static int32_t get32(const ZVvmFile *file, const unsigned char *p) { return zvwords::get(file->swap, p); }
static void put32(const ZVvmFile *file, unsigned char *p, int32_t value) { zvwords::put(file->swap, p, value); }

uint32_t ZVvmFile_checksum(const unsigned char *block, int words)
{
    uint32_t c = 0;
    for (int i = 0; i < 4 * words; i++) {
        int32_t b = static_cast<signed char>(block[i]);
        uint32_t previous = c;
        c = (2u * c + uint32_t(b)) ^ uint32_t(i);
        if (previous & 0x80000000u)
            c ^= 1u;
    }
    return c;
}

static int64_t block_offset(const ZVvmFile *file, int block) { return 512 + int64_t(block) * file->block_size; }

static int read_block(ZVvmFile *file, int block, unsigned char *destination)
{
    if (block < 0) {
        std::memset(destination, 0, size_t(file->block_size));
        return 0;
    }
    int n = zv_range_read(file->descriptor, block_offset(file, block), destination, file->block_size);
    // An open file holds every block its header counts (see open_file), so a
    // short read of a read-only file means the file was cut after the open.
    // A writer reads zeros (the range read fills them) where the blocks it
    // added are not written yet.
    if (n < 0 || (n < file->block_size && file->read_only)) {
        std::memset(destination, 0, size_t(file->block_size));
        return 0;
    }
    return 1;
}

// The most blocks one read of an object takes at once, and the most bytes of
// other objects' blocks between two of them that it reads past (into a block
// of scratch) instead of reading again after them: the blocks of two objects
// written by turns lie interleaved.
const int kRunBlocks = 64, kGapBytes = 4096;
// The most bytes one copy out of a read window takes: neighbouring blocks
// joined save a call per block, and a copy this short keeps to the C
// library's vector loop rather than its string-move path.
const int kCopyBytes = 2048;

// Reads the object's blocks `blocks[0..count)`, whose numbers rise with at
// most kGapBytes of other blocks between one and the next, into consecutive
// blocks of destination: one read of the stretch of the file they span where
// no cache entry holds any of it and the file holds all of it, else block by
// block. The same bytes and the same failures as count reads of read_block.
static int read_blocks(ZVvmFile *file, const int *blocks, int count, unsigned char *destination)
{
    int S = file->block_size;
    // A file whose reads are served from a window gives the blocks from it,
    // the other objects' blocks between them left where they are.
    if (count > 0) {
        int64_t first = block_offset(file, blocks[0]);
        int64_t span = block_offset(file, blocks[count - 1]) + S - first;
        const unsigned char *window = span <= INT_MAX ? zv_range_window(file->descriptor, first, int(span)) : nullptr;
        if (window) {
            // Blocks that follow one another in the file come in one copy
            // of at most kCopyBytes.
            // The numbers rise, so a group whose last block stands as far
            // from its first as its count says follows on without a gap.
            const int most = kCopyBytes / S > 1 ? kCopyBytes / S : 1;
            for (int i = 0; i < count;) {
                int j = std::min(i + most, count);
                if (blocks[j - 1] - blocks[i] != j - 1 - i) {
                    j = i + 1;
                    while (j < count && j - i < most && blocks[j] == blocks[j - 1] + 1)
                        ++j;
                }
                std::memcpy(destination + size_t(i) * size_t(S), window + (block_offset(file, blocks[i]) - first),
                            size_t(j - i) * size_t(S));
                i = j;
            }
            return 1;
        }
    }
    if (count > 1) {
        iovec parts[kRunBlocks * (kGapBytes / 512)];
        std::vector<unsigned char> scratch;
        int n = 0;
        long total = 0;
        for (int i = 0; i < count; ++i) {
            unsigned char *to = destination + size_t(i) * size_t(S);
            if (i > 0 && blocks[i] == blocks[i - 1] + 1) {
                parts[n - 1].iov_len += size_t(S);
            } else {
                for (int gap = i > 0 ? blocks[i] - blocks[i - 1] - 1 : 0; gap > 0; --gap) {
                    if (scratch.empty())
                        scratch.resize(size_t(S));
                    parts[n++] = iovec{scratch.data(), size_t(S)};
                    total += S;
                }
                parts[n++] = iovec{to, size_t(S)};
            }
            total += S;
        }
        if (total <= INT_MAX &&
            zv_range_readv_untouched(file->descriptor, block_offset(file, blocks[0]), parts, n, int(total)) == total)
            return 1;
    }
    for (int i = 0; i < count; i++)
        if (!read_block(file, blocks[i], destination + size_t(i) * size_t(S)))
            return 0;
    return 1;
}

static int write_block(ZVvmFile *file, int block, const unsigned char *source)
{
    if (block < 0 || file->read_only)
        return 0;
    return zv_range_write(file->descriptor, block_offset(file, block), source, file->block_size) == file->block_size;
}

static int allocate_block(ZVvmFile *file)
{
    if (file->read_only || file->blocks_allocated >= INT_MAX - 1 ||
        block_offset(file, file->blocks_allocated + 1) > int64_t(INT_MAX) * 1024)
        return -1;
    file->header_changed = 1;
    return file->blocks_allocated++;
}

// A block number read from the file must name a block that exists.
static int block_is_valid(const ZVvmFile *file, int block) { return block >= 0 && block < file->blocks_allocated; }

static int write_header(ZVvmFile *file, int dirty)
{
    unsigned char image[512] = {};
    std::memcpy(image, magic, 20);
    uint32_t word = uint32_t(file->byte_order);
    image[32] = (unsigned char)(word >> 24);
    image[33] = (unsigned char)(word >> 16);
    image[34] = (unsigned char)(word >> 8);
    image[35] = (unsigned char)word;
    put32(file, image + 36, file->version);
    put32(file, image + 40, file->corrupt ? -1 : 0);
    put32(file, image + 44, file->block_size);
    put32(file, image + 48, file->root_link_block);
    put32(file, image + 52, file->object_count);
    put32(file, image + 56, file->blocks_allocated);
    image[508] = (unsigned char)(dirty ? 1 : 0);
    if (zv_range_write(file->descriptor, 0, image, 512) != 512)
        return 0;
    if (!zv_range_flush())
        return 0;
    file->header_changed = 0;
    file->dirty = dirty;
    return 1;
}

static int set_header_dirty(ZVvmFile *file, int dirty)
{
    unsigned char byte = (unsigned char)(dirty ? 1 : 0);
    if (zv_range_write(file->descriptor, 508, &byte, 1) != 1)
        return 0;
    if (!zv_range_flush())
        return 0;
    file->dirty = dirty;
    return 1;
}

// The length of a file that holds every block its header counts.
static int64_t whole_length(const ZVvmFile *file) { return block_offset(file, file->blocks_allocated); }

// Checks a header image; fills the file's fields from it on success.
static int parse_header(ZVvmFile *file, const unsigned char *image)
{
    if (std::memcmp(image, magic, 20) != 0 || image[20] != 0)
        return 0;
    uint32_t word = (uint32_t(image[32]) << 24) | (uint32_t(image[33]) << 16) | (uint32_t(image[34]) << 8) | image[35];
    if (word != 0x41424344u && word != 0x44434241u)
        return 0;
    file->byte_order = int32_t(word);
    file->swap = int32_t(word) != ZV_host_byteorder();
    file->version = get32(file, image + 36);
    if (file->version != 1 && file->version != 2)
        return 0;
    file->corrupt = get32(file, image + 40) != 0;
    file->block_size = get32(file, image + 44);
    file->root_link_block = get32(file, image + 48);
    file->object_count = get32(file, image + 52);
    file->blocks_allocated = get32(file, image + 56);
    file->dirty = image[508] != 0;
    if (file->block_size < 512 || file->block_size > max_block_size || file->object_count < 1 ||
        file->blocks_allocated < 2 || file->root_link_block < 0 || file->root_link_block >= file->blocks_allocated)
        return 0;
    return 1;
}

static int read_header(ZVvmFile *file)
{
    unsigned char image[512];
    if (zv_range_read(file->descriptor, 0, image, 512) < 512)
        return 0;
    return parse_header(file, image);
}

static int malloc_buffers(ZVvmFile *file)
{
    int size = file->block_size;
    file->link_entries = (size - 24) / 4;
    file->directory_entries = (size - 12) / 8;
    file->directory_buffer = static_cast<unsigned char *>(gmem_kv_malloc(size_t(size), 1));
    if (!file->directory_buffer)
        return 0;
    for (auto &slot : file->link_slots) {
        slot.block = -1;
        slot.dirty = 0;
        slot.data = static_cast<unsigned char *>(gmem_kv_malloc(size_t(size), 1));
        if (!slot.data)
            return 0;
    }
    file->current_directory_block = -1;
    return 1;
}

static int flush_link_slot(ZVvmFile *file, ZVvmFileLinkSlot *slot)
{
    int ok = 1;
    if (slot->block >= 0 && slot->dirty)
        ok = write_block(file, slot->block, slot->data);
    slot->dirty = 0;
    return ok;
}

// Slot holding block b (read from the file), or a free slot for b = -1.
static ZVvmFileLinkSlot *get_link_slot(ZVvmFile *file, int block)
{
    if (block >= 0)
        for (auto &slot : file->link_slots)
            if (slot.block == block)
                return &slot;
    ZVvmFileLinkSlot *chosen = nullptr;
    for (auto &slot : file->link_slots)
        if (slot.block == -1) {
            chosen = &slot;
            break;
        }
    if (!chosen) {
        chosen = &file->link_slots[file->next_victim];
        if (!flush_link_slot(file, chosen))
            return nullptr;
        file->next_victim = (file->next_victim + 1) % 4;
    }
    chosen->block = block;
    chosen->dirty = 0;
    if (block >= 0 && !read_block(file, block, chosen->data)) {
        chosen->block = -1;
        return nullptr;
    }
    return chosen;
}

static void build_link_block(ZVvmFile *file, ZVvmFileLinkSlot *slot, int block, int32_t owner, int sequence,
                             int previous)
{
    std::memset(slot->data, 0xff, size_t(file->block_size));
    std::memcpy(slot->data, "LINK", 4);
    put32(file, slot->data + 4, owner);
    put32(file, slot->data + 8, sequence);
    put32(file, slot->data + 12, previous);
    put32(file, slot->data + 16, no_link);
    put32(file, slot->data + 20, int32_t(ZVvmFile_checksum(slot->data, 5)));
    slot->block = block;
    slot->dirty = 1;
}

static int32_t link_entry(ZVvmFile *file, ZVvmFileLinkSlot *slot, int j) { return get32(file, slot->data + 24 + 4 * j); }

static void set_link_entry(ZVvmFile *file, ZVvmFileLinkSlot *slot, int j, int32_t value)
{
    put32(file, slot->data + 24 + 4 * j, value);
    slot->dirty = 1;
}

// Walks a chain to link block number `wanted`, extending it on a writable
// file. The remembered block and sequence let sequential access skip the walk.
static ZVvmFileLinkSlot *walk_chain(ZVvmFile *file, int32_t owner, int first, int wanted, int *remembered_block,
                                    int *remembered_sequence)
{
    int block = first, count = 0;
    if (*remembered_block >= 0 && *remembered_sequence >= 0 && *remembered_sequence <= wanted) {
        block = *remembered_block;
        count = *remembered_sequence;
    }
    for (;;) {
        if (!block_is_valid(file, block))
            return nullptr;
        ZVvmFileLinkSlot *slot = get_link_slot(file, block);
        if (!slot)
            return nullptr;
        if (std::memcmp(slot->data, "LINK", 4) != 0)
            return nullptr;
        *remembered_block = block;
        *remembered_sequence = count;
        if (count == wanted)
            return slot;
        int next = get32(file, slot->data + 16);
        if (next < 0) {
            if (file->read_only)
                return nullptr;
            next = allocate_block(file);
            if (next < 0)
                return nullptr;
            put32(file, slot->data + 16, next);
            put32(file, slot->data + 20, int32_t(ZVvmFile_checksum(slot->data, 5)));
            slot->dirty = 1;
            if (!flush_link_slot(file, slot))
                return nullptr;
            ZVvmFileLinkSlot *fresh = get_link_slot(file, -1);
            if (!fresh)
                return nullptr;
            build_link_block(file, fresh, next, owner, count + 1, block);
        } else if (!flush_link_slot(file, slot)) {
            return nullptr;
        }
        block = next;
        count++;
    }
}

static int flush_directory(ZVvmFile *file)
{
    int ok = 1;
    if (file->current_directory_block >= 0 && file->directory_dirty)
        ok = write_block(file, file->current_directory_block, file->directory_buffer);
    file->directory_dirty = 0;
    return ok;
}

// Loads the directory block of object x; gives the byte offset of its entry.
static int load_directory_entry(ZVvmFile *file, int x, unsigned char **entry)
{
    if (x < 0 || x >= file->object_count)
        return 0;
    int E = file->directory_entries, L = file->link_entries;
    int d = x / E;
    if (!(file->current_directory_block >= 0 && get32(file, file->directory_buffer + 4) == d)) {
        if (!flush_directory(file))
            return 0;
        file->current_directory_block = -1;
        int remembered_block = -1, remembered_sequence = -1;
        ZVvmFileLinkSlot *root =
            walk_chain(file, root_owner, file->root_link_block, d / L, &remembered_block, &remembered_sequence);
        if (!root)
            return 0;
        int block = link_entry(file, root, d % L);
        if (block < 0) {
            if (file->read_only)
                return 0;
            block = allocate_block(file);
            if (block < 0)
                return 0;
            set_link_entry(file, root, d % L, block);
            std::memset(file->directory_buffer, 0xff, size_t(file->block_size));
            std::memcpy(file->directory_buffer, "DIR*", 4);
            put32(file, file->directory_buffer + 4, d);
            put32(file, file->directory_buffer + 8, int32_t(ZVvmFile_checksum(file->directory_buffer, 2)));
            file->directory_dirty = 1;
        } else {
            if (!block_is_valid(file, block) || !read_block(file, block, file->directory_buffer))
                return 0;
            if (std::memcmp(file->directory_buffer, "DIR*", 4) != 0 || get32(file, file->directory_buffer + 4) != d)
                return 0;
        }
        file->current_directory_block = block;
    }
    *entry = file->directory_buffer + 12 + 8 * (x % E);
    return 1;
}

// Directory entry of object x, creating the object's chain when it has none.
static int get_object_entry(ZVvmFile *file, int x, int *first_link, int *size)
{
    unsigned char *entry = nullptr;
    if (!load_directory_entry(file, x, &entry))
        return 0;
    *first_link = get32(file, entry);
    *size = get32(file, entry + 4);
    if (*first_link < 0) {
        if (file->read_only)
            return 0;
        int block = allocate_block(file);
        if (block < 0)
            return 0;
        ZVvmFileLinkSlot *slot = get_link_slot(file, -1);
        if (!slot)
            return 0;
        build_link_block(file, slot, block, x, 0, no_link);
        put32(file, entry, block);
        put32(file, entry + 4, 0);
        file->directory_dirty = 1;
        *first_link = block;
        *size = 0;
    }
    if (!block_is_valid(file, *first_link) || *size < 0)
        return 0;
    return 1;
}

// ---------------------------------------------------------------- object buffers

static void age_buffers()
{
    for (auto &buffer : object_buffers)
        if (buffer.owner && (buffer.use_count > 100000000 || buffer.use_count < 0))
            buffer.use_count = 100000000;
    int smallest = 0;
    for (auto &buffer : object_buffers)
        if (buffer.owner && buffer.use_count > 1 && (smallest == 0 || buffer.use_count < smallest))
            smallest = buffer.use_count;
    if (smallest > 0)
        for (auto &buffer : object_buffers)
            if (buffer.owner) {
                buffer.use_count /= smallest;
                if (buffer.use_count < 1)
                    buffer.use_count = 1;
            }
}

static ZVvmObjectBuffer *get_object_buffer(ZVvmFileObject *object)
{
    if (buffer_requests++ == 0)
        std::memset(object_buffers, 0, sizeof object_buffers);
    ZVvmObjectBuffer *buffer = nullptr;
    if (object->buffer && object->buffer->owner == object)
        buffer = object->buffer;
    if (!buffer)
        for (auto &candidate : object_buffers)
            if (!candidate.owner) {
                buffer = &candidate;
                break;
            }
    if (!buffer)
        for (auto &candidate : object_buffers)
            if (!buffer || candidate.use_count < buffer->use_count)
                buffer = &candidate;
    if (buffer->owner != object) {
        if (buffer->owner)
            buffer->owner->buffered_block = -1;
        buffer->owner = object;
        buffer->use_count = 0;
        buffer->block = -1;
        buffer->dirty = 0;
        object->buffered_block = -1;
    }
    int size = object->file->block_size;
    if (buffer->capacity < size) {
        unsigned char *grown = static_cast<unsigned char *>(gmem_kv_realloc(buffer->data, size_t(size), 1));
        if (!grown) {
            buffer->owner = nullptr;
            return nullptr;
        }
        buffer->data = grown;
        buffer->capacity = size;
    }
    buffer->use_count++;
    object->buffer = buffer;
    if (buffer_requests % 1000 == 0)
        age_buffers();
    return buffer;
}

[[gnu::noinline]] static int write_data_buffer(ZVvmFileObject *object);

// The test stays in line: a write of whole blocks asks at every block, and
// the buffer is rarely dirty there.
static inline int flush_data_buffer(ZVvmFileObject *object)
{
    ZVvmObjectBuffer *buffer = object->buffer;
    if (!buffer || buffer->owner != object || !buffer->dirty)
        return 1;
    return write_data_buffer(object);
}

static int write_data_buffer(ZVvmFileObject *object)
{
    ZVvmObjectBuffer *buffer = object->buffer;
    buffer->dirty = 0;
    if (!write_block(object->file, buffer->block, buffer->data)) {
        buffer->block = -1;
        object->buffered_block = -1;
        return 0;
    }
    return 1;
}

// A walk to the link block the last walk ended at would find it in the
// slot it was left in, while that slot still holds it (a slot's block number
// always names the block whose bytes it holds): that walk is skipped, so
// the blocks one link block lists cost one walk, not one a block.
static ZVvmFileLinkSlot *load_object_link_block(ZVvmFileObject *object, int sequence)
{
    ZVvmFileLinkSlot *slot = object->link_slot;
    if (slot && slot->block >= 0 && slot->block == object->link_block && object->link_sequence == sequence)
        return slot;
    slot = walk_chain(object->file, object->number, object->first_link_block, sequence, &object->link_block,
                      &object->link_sequence);
    object->link_slot = slot;
    return slot;
}

// Brings block k of the object into its buffer. A writer about to fill bytes
// [fill_from, fill_to) of the block gives them, so that a new block has only
// the rest cleared.
static int load_object_block(ZVvmFileObject *object, int k, int read_flag, int fill_from = 0, int fill_to = 0)
{
    ZVvmFile *file = object->file;
    ZVvmObjectBuffer *buffer = object->buffer;
    if (buffer && buffer->owner == object) {
        buffer->use_count++;
        if (!flush_data_buffer(object))
            return 0;
    } else if (!(buffer = get_object_buffer(object))) {
        return 0;
    }
    object->buffered_block = -1;
    int L = file->link_entries;
    ZVvmFileLinkSlot *slot = load_object_link_block(object, k / L);
    if (!slot)
        return 0;
    int block = link_entry(file, slot, k % L);
    if (block < 0) {
        // A hole: on a read-only file it reads as zeros and stays unallocated.
        if (fill_from < fill_to) {
            std::memset(buffer->data, 0, size_t(fill_from));
            std::memset(buffer->data + fill_to, 0, size_t(file->block_size - fill_to));
        } else {
            std::memset(buffer->data, 0, size_t(file->block_size));
        }
        if (file->read_only) {
            buffer->block = -1;
        } else {
            block = allocate_block(file);
            if (block < 0)
                return 0;
            set_link_entry(file, slot, k % L, block);
            buffer->block = block;
            // Every block counted is written, so the file stays whole.
            buffer->dirty = 1;
        }
    } else {
        if (!block_is_valid(file, block))
            return 0;
        buffer->block = block;
        if (read_flag && !read_block(file, block, buffer->data)) {
            buffer->block = -1;
            return 0;
        }
    }
    object->buffered_block = k;
    return 1;
}

// The most bytes of whole blocks one write of an object hands the range
// cache at once (a long run goes to the file from there).
const int kStoredRunBytes = 1 << 16;

// Blocks first .. first + count - 1, which follow one another in the file,
// written from `source`.
static int write_blocks(ZVvmFile *file, int first, int count, const unsigned char *source)
{
    if (first < 0 || file->read_only || long(count) * file->block_size > INT_MAX)
        return 0;
    int bytes = count * file->block_size;
    return zv_range_write(file->descriptor, block_offset(file, first), source, bytes) == bytes;
}

// What load_object_block does for block k of an object that a write fills
// whole, but for the buffer's bytes: the buffer taken or its use counted
// (the block it held written back), the link block walked to, a hole given
// out. The block's number, or -1. The buffer then holds no block.
static int take_whole_block(ZVvmFileObject *object, int k)
{
    ZVvmFile *file = object->file;
    ZVvmObjectBuffer *buffer = object->buffer;
    if (buffer && buffer->owner == object) {
        buffer->use_count++;
        if (!flush_data_buffer(object))
            return -1;
    } else if (!(buffer = get_object_buffer(object))) {
        return -1;
    }
    object->buffered_block = -1;
    buffer->block = -1;
    int L = file->link_entries;
    ZVvmFileLinkSlot *slot = load_object_link_block(object, k / L);
    if (!slot)
        return -1;
    int block = link_entry(file, slot, k % L);
    if (block < 0) {
        block = allocate_block(file);
        if (block < 0)
            return -1;
        set_link_entry(file, slot, k % L, block);
    } else if (!block_is_valid(file, block)) {
        return -1;
    }
    return block;
}

static int flush_object_buffers(ZVvmFileObject *object)
{
    ZVvmFile *file = object->file;
    int ok = 1;
    for (auto &slot : file->link_slots)
        if (slot.block >= 0 && slot.block == object->link_block && slot.dirty && !flush_link_slot(file, &slot))
            ok = 0;
    if (!flush_data_buffer(object))
        ok = 0;
    return ok;
}

// ---------------------------------------------------------------- file

static void free_file(ZVvmFile *file)
{
    if (!file)
        return;
    for (auto &slot : file->link_slots)
        gmem_kv_free(slot.data);
    gmem_kv_free(file->directory_buffer);
    gmem_kv_free(file->path);
    gmem_kv_free(file->temporary_path);
    gmem_kv_free(file);
}

static int is_dataset_file(const char *candidate) { return ZVvmFile_exists(candidate, nullptr); }

// The six characters that mkstemp puts in place of its "XXXXXX".
static bool is_temporary_suffix(const char *text)
{
    for (int k = 0; k < 6; k++)
        if (!std::isalnum(static_cast<unsigned char>(text[k])))
            return false;
    return text[6] == '\0';
}

void ZV_remove_stale_temporaries(const char *path, int (*is_ours)(const char *candidate))
{
    std::string whole = path;
    size_t slash = whole.rfind('/');
    std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : whole.substr(0, slash));
    std::string leaf = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (leaf.empty())
        return;
    DIR *listing = opendir(directory.c_str());
    if (!listing)
        return;
    while (struct dirent *entry = readdir(listing)) {
        const char *name = entry->d_name;
        if (std::strncmp(name, leaf.c_str(), leaf.size()) != 0 || name[leaf.size()] != '.' ||
            !is_temporary_suffix(name + leaf.size() + 1))
            continue;
        std::string candidate = directory + "/" + name;
        struct stat info;
        if (lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
            continue;
        int descriptor = qcl_open_regular(candidate.c_str(), O_RDONLY | O_NOFOLLOW, nullptr);
        if (descriptor < 0)
            continue;
        // A writer that still runs holds its temporary locked.
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0 && is_ours(candidate.c_str()))
            unlink(candidate.c_str());
        close(descriptor);
    }
    closedir(listing);
}

static int directory_is_usable(const char *path)
{
    char directory[4096];
    directory[0] = '\0';
    ZV_get_directory_from_file(path, directory, sizeof directory);
    return directory[0] && access(directory, R_OK | W_OK | X_OK) == 0;
}

static ZVvmFile *open_file(const char *path, int block_size, int create, int read_only, int truncate,
                           int delete_on_close, int *error)
{
    *error = ZVFILE_OK;
    if (!path || !*path) {
        *error = ZVFILE_NOT_FOUND;
        return nullptr;
    }
    struct stat info;
    int exists = stat(path, &info) == 0;
    int make_new = 0;
    int flags;
    if (!exists) {
        if (!create || read_only) {
            *error = ZVFILE_NOT_FOUND;
            return nullptr;
        }
        if (!directory_is_usable(path)) {
            *error = ZVFILE_ACCESS;
            return nullptr;
        }
        make_new = 1;
        flags = O_RDWR | O_CREAT;
    } else {
        // Only a regular file is opened, or made anew over by a truncation.
        if (!S_ISREG(info.st_mode)) {
            *error = ZVFILE_BAD_HEADER;
            return nullptr;
        }
        if (directory_is_usable(path) && access(path, W_OK) == 0 && !read_only) {
            flags = O_RDWR;
        } else if (!read_only) {
            *error = ZVFILE_ACCESS;
            return nullptr;
        } else {
            flags = O_RDONLY;
        }
        if (truncate) {
            if (read_only) {
                *error = ZVFILE_ACCESS;
                return nullptr;
            }
            make_new = 1;
            flags = O_RDWR | O_CREAT;
        }
    }
    ZVvmFile *file = static_cast<ZVvmFile *>(gmem_kv_calloc(1, sizeof(ZVvmFile)));
    if (!file) {
        *error = ZVFILE_MEMORY;
        return nullptr;
    }
    file->descriptor = -1;
    for (auto &slot : file->link_slots)
        slot.block = -1;
    file->path = ZV_stringcopy(path);
    if (!file->path) {
        free_file(file);
        *error = ZVFILE_MEMORY;
        return nullptr;
    }
    file->open_flags = flags;
    file->read_only = read_only;
    file->delete_on_close = delete_on_close;
    if (make_new) {
        // Built beside the final name and renamed over it at the first flush.
        std::string temporary = std::string(path) + ".XXXXXX";
        file->temporary_path = ZV_stringcopy(temporary.c_str());
        if (!file->temporary_path) {
            free_file(file);
            *error = ZVFILE_MEMORY;
            return nullptr;
        }
        ZV_remove_stale_temporaries(path, is_dataset_file);
        file->descriptor = mkstemp(file->temporary_path);
        if (file->descriptor >= 0) {
            fchmod(file->descriptor, 0644);
            // Held while this writer lives, so that another run's clean-up
            // of stale temporaries leaves this one alone.
            flock(file->descriptor, LOCK_EX | LOCK_NB);
        }
    } else {
        const char *why = nullptr;
        file->descriptor = qcl_open_regular(path, flags, &why);
        if (file->descriptor < 0 && why == kQclNotRegular) {
            free_file(file);
            *error = ZVFILE_BAD_HEADER;
            return nullptr;
        }
    }
    if (file->descriptor < 0) {
        free_file(file);
        *error = ZVFILE_OPEN_FAILED;
        return nullptr;
    }
    if (file->descriptor > 1023) {
        errno = EMFILE;
        close(file->descriptor);
        if (file->temporary_path)
            unlink(file->temporary_path);
        free_file(file);
        *error = ZVFILE_OPEN_FAILED;
        return nullptr;
    }
    if (make_new) {
        file->byte_order = ZV_host_byteorder();
        file->version = 2;
        file->block_size = block_size < 512 ? 512 : (block_size > max_block_size ? max_block_size : block_size);
        file->object_count = 1;
        if (!malloc_buffers(file)) {
            ZVvmFile_delete(file, nullptr);
            *error = ZVFILE_MEMORY;
            return nullptr;
        }
        file->root_link_block = allocate_block(file);
        int directory = allocate_block(file);
        ZVvmFileLinkSlot *root = get_link_slot(file, -1);
        build_link_block(file, root, file->root_link_block, root_owner, 0, no_link);
        set_link_entry(file, root, 0, directory);
        std::memset(file->directory_buffer, 0xff, size_t(file->block_size));
        std::memcpy(file->directory_buffer, "DIR*", 4);
        put32(file, file->directory_buffer + 4, 0);
        put32(file, file->directory_buffer + 8, int32_t(ZVvmFile_checksum(file->directory_buffer, 2)));
        file->current_directory_block = directory;
        file->directory_dirty = 1;
        if (!write_header(file, 1)) {
            ZVvmFile_delete(file, nullptr);
            *error = ZVFILE_WRITE;
            return nullptr;
        }
        // A file made here is written only here and only grows; its reads
        // come from windows read whole. Not a scratch file's (removed at its
        // close): its blocks are read back in one pass or two, in long runs
        // (a result copied into its dataset, an equation's step over the one
        // before), where a window adds to the run's peak memory and saves
        // the kernel nothing over the positioned reads that serve them.
        if (!delete_on_close)
            zv_range_window_reads(file->descriptor);
        return file;
    }
    // A file shorter than the blocks its header counts lost its end (a copy
    // cut short, a full disk): its last blocks would read as zeros, as data.
    struct stat opened {};
    const bool valid = read_header(file) && !file->dirty;
    const bool whole = valid && fstat(file->descriptor, &opened) == 0 && opened.st_size >= whole_length(file);
    if (!whole) {
        // Refused without a byte of the file being written.
        zv_range_forget(file->descriptor);
        close(file->descriptor);
        free_file(file);
        *error = valid ? ZVFILE_CUT_SHORT : ZVFILE_BAD_HEADER;
        return nullptr;
    }
    if (!malloc_buffers(file)) {
        zv_range_forget(file->descriptor);
        close(file->descriptor);
        free_file(file);
        *error = ZVFILE_MEMORY;
        return nullptr;
    }
    return file;
}

ZVvmFile *ZVvmFile_new(const char *path, int block_size, int create, int read_only, int truncate, int delete_on_close,
                       int *error)
{
    int scratch = 0;
    if (!error)
        error = &scratch;
    ZVvmFile *file = open_file(path, block_size, create, read_only, truncate, delete_on_close, error);
    // A failure leaves the system's reason in errno for the message that
    // names the file: that of the call that failed, or 0 when the file
    // itself was refused.
    if (!file) {
        switch (*error) {
        case ZVFILE_NOT_FOUND: errno = ENOENT; break;
        case ZVFILE_MEMORY: errno = ENOMEM; break;
        case ZVFILE_BAD_HEADER:
        case ZVFILE_CUT_SHORT: errno = 0; break;
        default: break;
        }
    }
    return file;
}

// Writes the directory buffer and link slots, then the header; with commit,
// moves a new file into place, but only when no write of it ever failed: a
// file that lost a block must not replace the good file of the same name.
static int write_back_file(ZVvmFile *file, int commit)
{
    int ok = flush_directory(file);
    for (auto &slot : file->link_slots)
        if (!flush_link_slot(file, &slot))
            ok = 0;
    if (file->descriptor >= 0 && !file->read_only) {
        if (file->header_changed || file->dirty || file->temporary_path) {
            if (!write_header(file, 0))
                ok = 0;
        } else if (!set_header_dirty(file, 0)) {
            ok = 0;
        }
        if (!zv_range_flush())
            ok = 0;
        if (!ok || zv_range_write_failed(file->descriptor))
            file->write_failed = 1;
        if (commit && !file->write_failed && file->temporary_path && !file->delete_on_close) {
            if (fsync(file->descriptor) != 0 || rename(file->temporary_path, file->path) != 0)
                file->write_failed = 1;
            else {
                gmem_kv_free(file->temporary_path);
                file->temporary_path = nullptr;
            }
        }
    }
    return ok && !file->write_failed;
}

static int flush_file(ZVvmFile *file, int commit, int *error)
{
    int scratch = 0;
    if (!error)
        error = &scratch;
    *error = ZVFILE_OK;
    for (ZVvmFileObject *object = file->open_objects; object; object = object->next)
        if (!ZVvmFileObject_flush(object)) {
            file->write_failed = 1;
            *error = ZVFILE_WRITE;
            return 0;
        }
    if (!write_back_file(file, commit)) {
        *error = ZVFILE_WRITE;
        return 0;
    }
    return 1;
}

int ZVvmFile_flush(ZVvmFile *file, int *error) { return flush_file(file, 0, error); }

int ZVvmFile_commit(ZVvmFile *file) { return flush_file(file, 1, nullptr); }

int ZVvmFile_delete(ZVvmFile *file, int *error)
{
    int scratch = 0;
    if (!error)
        error = &scratch;
    *error = ZVFILE_OK;
    if (!file)
        return 1;
    while (file->open_objects)
        if (!ZVvmFileObject_close(file->open_objects)) {
            *error = ZVFILE_WRITE;
            return 0;
        }
    int ok = 1;
    if (file->descriptor >= 0) {
        if (!write_back_file(file, 1))
            ok = 0;
        if (!zv_range_forget(file->descriptor))
            ok = 0;
        if (close(file->descriptor) != 0)
            ok = 0;
        file->descriptor = -1;
    }
    if (file->temporary_path)
        unlink(file->temporary_path);
    else if (file->delete_on_close)
        unlink(file->path);
    if (!ok)
        *error = ZVFILE_WRITE;
    free_file(file);
    return ok;
}

int ZVvmFile_exists(const char *path, int *dirty)
{
    int descriptor = qcl_open_regular(path, O_RDONLY, nullptr);
    if (descriptor < 0)
        return 0;
    unsigned char image[512];
    ssize_t n = pread(descriptor, image, sizeof image, 0);
    close(descriptor);
    ZVvmFile probe{};
    if (n != 512 || !parse_header(&probe, image))
        return 0;
    if (dirty)
        *dirty = probe.dirty;
    return 1;
}

int ZVvmFile_cut_short(const char *path, long long *length, long long *whole)
{
    int descriptor = qcl_open_regular(path, O_RDONLY, nullptr);
    if (descriptor < 0)
        return 0;
    unsigned char image[512];
    struct stat info {};
    const bool read = pread(descriptor, image, sizeof image, 0) == ssize_t(sizeof image) && fstat(descriptor, &info) == 0;
    close(descriptor);
    ZVvmFile probe{};
    if (!read || !parse_header(&probe, image) || info.st_size >= whole_length(&probe))
        return 0;
    *length = info.st_size;
    *whole = whole_length(&probe);
    return 1;
}

int ZVvmFile_is_read_only(ZVvmFile *file) { return file->read_only; }
int ZVvmFile_get_byte_order(ZVvmFile *file) { return file->byte_order; }

int ZVvmFile_allocate(ZVvmFile *file)
{
    if (file->read_only || file->object_count >= INT_MAX - 1)
        return -1;
    return file->object_count++;
}

// ---------------------------------------------------------------- objects

ZVvmFileObject *ZVvmFileObject_open(ZVvmFile *file, int number)
{
    ZVvmFileObject *object = static_cast<ZVvmFileObject *>(gmem_kv_calloc(1, sizeof(ZVvmFileObject)));
    if (!object)
        return nullptr;
    object->file = file;
    object->number = number;
    object->buffered_block = -1;
    object->link_block = -1;
    object->link_sequence = -1;
    if (!get_object_buffer(object) || !get_object_entry(file, number, &object->first_link_block, &object->size)) {
        if (object->buffer && object->buffer->owner == object)
            object->buffer->owner = nullptr;
        gmem_kv_free(object);
        return nullptr;
    }
    object->next = file->open_objects;
    if (object->next)
        object->next->previous = object;
    file->open_objects = object;
    return object;
}

namespace {
// The destination bytes the reads leave unzeroed over a hole (ZVvmFile_fill_later).
thread_local const unsigned char *fill_later_from = nullptr, *fill_later_to = nullptr;
} // namespace

void ZVvmFile_fill_later(const void *from, const void *to)
{
    fill_later_from = static_cast<const unsigned char *>(from);
    fill_later_to = static_cast<const unsigned char *>(to);
}

int ZVvmFileObject_read(ZVvmFileObject *object, void *destination, int length, int *count)
{
    int scratch;
    if (!count)
        count = &scratch;
    *count = 0;
    if (length < 0)
        return 0;
    if (length > object->size - object->position)
        length = object->size - object->position > 0 ? object->size - object->position : 0;
    ZVvmFile *file = object->file;
    int S = file->block_size;
    unsigned char *out = static_cast<unsigned char *>(destination);
    while (length > 0) {
        int k = object->position / S, offset = object->position % S;
        bool buffered = object->buffer && object->buffer->owner == object && object->buffered_block == k;
        if (!buffered && offset == 0 && length >= S) {
            // A whole block the object's buffer does not hold is read
            // straight into place: the file holds its bytes (only the
            // buffered block can be newer in memory). A hole reads as zeros;
            // a writer's hole becomes the object's next block, its zeros
            // written at once (as the buffer would write them back), so
            // that the file stays whole. A scratch file, removed at its
            // close, leaves its holes until they are written: nobody reads
            // its blocks' order, and zeros written there would only be
            // written over.
            ZVvmFileLinkSlot *slot = load_object_link_block(object, k / file->link_entries);
            if (!slot)
                return 0;
            int L = file->link_entries;
            int block = link_entry(file, slot, k % L);
            if (block >= 0) {
                if (!block_is_valid(file, block))
                    return 0;
                // The object's next whole blocks that its link block places
                // a little further on in the file come in the same read.
                int blocks[kRunBlocks];
                blocks[0] = block;
                int run = 1, gap = kGapBytes / S > 1 ? kGapBytes / S - 1 : 0;
                // The run ends at the most blocks a read takes, at the
                // length, at the link block's last entry and before the
                // block the object's buffer holds.
                int limit = std::min({kRunBlocks, length / S, L - k % L});
                int held = object->buffer && object->buffer->owner == object ? object->buffered_block - k : -1;
                if (held > 0 && held < limit)
                    limit = held;
                const unsigned char *entry = slot->data + 24 + 4 * (k % L);
                for (int previous = block; run < limit; ++run) {
                    int next = get32(file, entry + 4 * run);
                    if (next <= previous || next > previous + 1 + gap)
                        break;
                    blocks[run] = previous = next;
                }
                // The numbers rise from a valid block, so the run's invalid
                // ones (past the file's blocks) are its last: the run ends
                // before them, and the next read meets the first.
                while (run > 1 && !block_is_valid(file, blocks[run - 1]))
                    --run;
                if (!read_blocks(file, blocks, run, out))
                    return 0;
                out += size_t(run) * size_t(S);
                *count += run * S;
                length -= run * S;
                object->position += run * S;
                continue;
            }
            // A hole's zeros are read, unless the caller fills the whole
            // block before anything reads it and the file is a scratch file
            // (any other would have them written into the file at once).
            if (!(file->delete_on_close && out >= fill_later_from && out + S <= fill_later_to))
                std::memset(out, 0, size_t(S));
            if (!file->read_only && !file->delete_on_close) {
                block = allocate_block(file);
                if (block < 0)
                    return 0;
                set_link_entry(file, slot, k % L, block);
                if (!write_block(file, block, out))
                    return 0;
            }
            out += S;
            *count += S;
            length -= S;
            object->position += S;
            continue;
        }
        if (!buffered && !load_object_block(object, k, 1))
            return 0;
        int n = S - offset < length ? S - offset : length;
        std::memcpy(out, object->buffer->data + offset, size_t(n));
        out += n;
        *count += n;
        length -= n;
        object->position += n;
    }
    return 1;
}

int ZVvmFileObject_write(ZVvmFileObject *object, const void *source, int length)
{
    ZVvmFile *file = object->file;
    if (file->read_only || length < 0)
        return 0;
    if (length == 0)
        return 1;
    if (length > INT_MAX - object->position)
        return 0; // would pass the 32-bit size of an object
    object->size_changed = 1;
    int S = file->block_size;
    const unsigned char *in = static_cast<const unsigned char *>(source);
    int ok = 1;
    // Whole blocks the buffer does not hold go to the file straight from the
    // source, each run of them whose numbers follow one another in one range
    // write (up to kStoredRunBytes), instead of through the buffer one by
    // one. Every block is given out, and the buffer's use counted, at the
    // point of the loop where loading it into the buffer would do both, so
    // the file's blocks and the buffers' turns are as before.
    const unsigned char *run_source = nullptr;
    int run_first = -1, run_count = 0;
    auto write_run = [&]() {
        int whole = run_count;
        run_count = 0;
        return whole == 0 || write_blocks(file, run_first, whole, run_source);
    };
    while (length > 0) {
        int k = object->position / S, offset = object->position % S;
        int n = S - offset < length ? S - offset : length;
        bool buffered = object->buffer && object->buffer->owner == object && object->buffered_block == k;
        if (!buffered && n == S) {
            int block = take_whole_block(object, k);
            if (block < 0) {
                ok = 0;
                break;
            }
            if (run_count > 0 && (block != run_first + run_count || run_count >= kStoredRunBytes / S) &&
                !write_run()) {
                ok = 0;
                break;
            }
            if (run_count == 0) {
                run_first = block;
                run_source = in;
            }
            ++run_count;
            in += n;
            length -= n;
            object->position += n;
            if (object->position > object->size)
                object->size = object->position;
            continue;
        }
        if (!write_run()) {
            ok = 0;
            break;
        }
        if (!buffered) {
            int partial = offset != 0 || n < S;
            if (!load_object_block(object, k, partial, offset, offset + n)) {
                ok = 0;
                break;
            }
        }
        std::memcpy(object->buffer->data + offset, in, size_t(n));
        object->buffer->dirty = 1;
        in += n;
        length -= n;
        object->position += n;
        if (object->position > object->size)
            object->size = object->position;
    }
    if (ok && !write_run())
        ok = 0;
    // The data block goes back at once: another handle of the object reads
    // the file. The link blocks stay in the file's slots, where every handle
    // finds them, until a slot is taken for another block, the walk of a
    // chain passes them or the file is written back.
    if (!flush_data_buffer(object))
        ok = 0;
    if (object->position > object->size)
        object->size = object->position;
    return ok;
}

int ZVvmFileObject_lseek(ZVvmFileObject *object, int offset, int whence)
{
    long result;
    if (whence == 0) {
        if (offset < 0)
            return -1;
        result = offset;
    } else if (whence == 1) {
        result = long(object->position) + offset;
    } else if (whence == 2) {
        result = long(object->size) + offset;
    } else {
        return -1;
    }
    if (result < 0)
        result = 0;
    if (result > INT_MAX)
        return -1;
    if (result > object->size) {
        if (object->file->read_only)
            return -1;
        object->size = int(result);
        object->size_changed = 1;
    }
    object->position = int(result);
    return object->position;
}

int ZVvmFileObject_size(ZVvmFile *file, int number)
{
    int first = -1, size = -1;
    if (!get_object_entry(file, number, &first, &size))
        return -1;
    return size;
}

int ZVvmFileObject_flush(ZVvmFileObject *object)
{
    if (!flush_object_buffers(object))
        return 0;
    if (object->size_changed) {
        unsigned char *entry = nullptr;
        if (!load_directory_entry(object->file, object->number, &entry))
            return 0;
        put32(object->file, entry + 4, object->size);
        object->file->directory_dirty = 1;
        object->size_changed = 0;
    }
    return 1;
}

int ZVvmFileObject_close(ZVvmFileObject *object)
{
    ZVvmFile *file = object->file;
    if (object->previous)
        object->previous->next = object->next;
    else if (file->open_objects == object)
        file->open_objects = object->next;
    if (object->next)
        object->next->previous = object->previous;
    object->previous = object->next = nullptr;
    int ok = ZVvmFileObject_flush(object);
    if (object->buffer && object->buffer->owner == object)
        object->buffer->owner = nullptr;
    gmem_kv_free(object);
    return ok;
}

int ZVvmFile_dump_index(const char *path, FILE *out)
{
    int error = 0;
    ZVvmFile *file = ZVvmFile_new(path, 0, 0, 1, 0, 0, &error);
    if (!file) {
        std::fprintf(stderr, "***** Unable to open file \"%s\", error code = %d\n", path, error);
        return 0;
    }
    std::fprintf(out, "\nFile \"%s\":\n", path);
    std::fputs(file->dirty ? "\t***** DATABASE IS DIRTY *****\n" : "\tDatabase is clean.\n", out);
    std::fputs(file->corrupt ? "\t***** DATABASE IS CORRUPT *****\n" : "\tDatabase is not corrupt.\n", out);
    std::fprintf(out, "\tVersion = %d\n", file->version);
    std::fprintf(out, "\tByte ordering = %s\n", file->swap ? "DCBA" : "ABCD");
    std::fputs(file->swap ? "\tNeeds byte swapping\n" : "\tDoes not need byte swapping\n", out);
    std::fprintf(out, "\tBlock size = 0x%08x (%d)\n", file->block_size, file->block_size);
    std::fprintf(out, "\tNumber of objects = %d\n", file->object_count);
    for (int i = 0; i < file->object_count; i++) {
        ZVvmFileObject *object = ZVvmFileObject_open(file, i);
        if (!object) {
            std::fprintf(out, "***** Unable to open object #%d\n", i);
            continue;
        }
        std::fprintf(out, "\tObject #%-5d: size = 0x%08x (%d) bytes\n", i, object->size, object->size);
        if (!ZVvmFileObject_close(object))
            std::fprintf(stderr, "***** Close failed for object #%d\n", i);
    }
    if (!ZVvmFile_delete(file, &error)) {
        std::fprintf(stderr, "***** Unable to CLOSE file \"%s\", error code = %d\n", path, error);
        return 0;
    }
    return 1;
}
