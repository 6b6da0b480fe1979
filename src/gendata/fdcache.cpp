// Descriptor cache: any number of open files on at most 20 system
// descriptors. A file whose entry was taken is reopened and repositioned
// transparently at its next use.
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gendata/gendata.h"
#include "qcl/qcl.h"

namespace {

// Lends system descriptors from a fixed table of entries to file records that outlive them. Each
// record keeps its path, flags and offset, enough to open the file again, plus the entry number
// and session stamp it was last given. Reads, writes, seeks and fstat first pass through
// ensure_open, which reopens the file if that stamp no longer matches. The table, its list and the
// session counter are shared by all files and set up by the first fdcache_open.
struct CacheEntry {
    int index;
    int descriptor;
    int session;
    CacheEntry *next, *previous;
};

CacheEntry entries[20];
CacheEntry *head = nullptr, *tail = nullptr;
int session_counter = 0;
int ready = 0;

void init_cache()
{
    session_counter = 1;
    for (int i = 0; i < 20; i++) {
        entries[i].index = i;
        entries[i].descriptor = -1;
        entries[i].session = 0;
        entries[i].previous = i > 0 ? &entries[i - 1] : nullptr;
        entries[i].next = i < 19 ? &entries[i + 1] : nullptr;
    }
    head = &entries[0];
    tail = &entries[19];
    ready = 1;
}

void move_entry_to_head(CacheEntry *entry)
{
    if (entry == head)
        return;
    if (entry->previous)
        entry->previous->next = entry->next;
    if (entry->next)
        entry->next->previous = entry->previous;
    if (entry == tail)
        tail = entry->previous;
    entry->previous = nullptr;
    entry->next = head;
    head->previous = entry;
    head = entry;
}

// Prefers a free entry; with none, takes the tail, the entry handed out longest ago, since later
// use of an open file does not move its entry.
CacheEntry *get_cache_entry()
{
    CacheEntry *chosen = nullptr;
    for (auto &entry : entries)
        if (entry.descriptor < 0) {
            chosen = &entry;
            break;
        }
    if (!chosen)
        chosen = tail;
    move_entry_to_head(chosen);
    // The new stamp disowns the previous holder. With 20 files open under sessions 1 to 20, a 21st
    // takes entry 0 as session 21; the first file still holds session 1, so its next use reopens
    // it.
    chosen->session = session_counter++;
    if (chosen->descriptor >= 0) {
        close(chosen->descriptor);
        chosen->descriptor = -1;
    }
    return chosen;
}

int reopen(fdcache_desc *desc, int mode)
{
    // Truncation and exclusive creation belong to the first open only.
    int flags = desc->session == 0 ? desc->flags : desc->flags & ~(O_TRUNC | O_EXCL);
    int descriptor = open(desc->path, flags, mode);
    if (descriptor < 0)
        return 0;
    // Taken only after open succeeded, so a failed open costs no other file its descriptor.
    CacheEntry *entry = get_cache_entry();
    entry->descriptor = descriptor;
    desc->entry = entry->index;
    desc->session = entry->session;
    if (desc->offset > 0 && lseek(descriptor, desc->offset, SEEK_SET) < 0)
        return 0;
    return 1;
}

int ensure_open(fdcache_desc *desc)
{
    if (entries[desc->entry].session == desc->session && entries[desc->entry].descriptor >= 0)
        return 1;
    return reopen(desc, 0);
}

} // namespace

fdcache_desc *fdcache_open(const char *path, int flags, int mode)
{
    if (!ready)
        init_cache();
    // Session 0 in the zeroed record tells reopen that this is the first open; real sessions start
    // at 1.
    fdcache_desc *desc = static_cast<fdcache_desc *>(gmem_kv_calloc(1, sizeof(fdcache_desc)));
    if (!desc)
        return nullptr;
    desc->path = ZV_stringcopy(path);
    desc->flags = flags;
    if (!desc->path || !reopen(desc, mode)) {
        gmem_kv_free(desc->path);
        gmem_kv_free(desc);
        return nullptr;
    }
    return desc;
}

int fdcache_close(fdcache_desc *desc)
{
    if (!desc)
        return 1;
    CacheEntry &entry = entries[desc->entry];
    // The entry may serve another file by now, whose descriptor must stay open.
    if (entry.session == desc->session && entry.descriptor >= 0) {
        close(entry.descriptor);
        entry.descriptor = -1;
    }
    gmem_kv_free(desc->path);
    gmem_kv_free(desc);
    return 1;
}

long fdcache_read(fdcache_desc *desc, void *buffer, long size)
{
    if (!ensure_open(desc))
        return -1;
    long n = long(read(entries[desc->entry].descriptor, buffer, size_t(size)));
    // Only bytes actually moved count, so end of file or an error leaves the offset as it was.
    if (n > 0)
        desc->offset += n;
    return n;
}

long fdcache_write(fdcache_desc *desc, const void *data, long size)
{
    if (!ensure_open(desc))
        return -1;
    long n = long(write(entries[desc->entry].descriptor, data, size_t(size)));
    if (n > 0)
        desc->offset += n;
    return n;
}

long fdcache_lseek(fdcache_desc *desc, long offset, int whence)
{
    if (!ensure_open(desc))
        return -1;
    long result = long(lseek(entries[desc->entry].descriptor, offset, whence));
    // The result is absolute whatever whence was, so reopen can restore it with SEEK_SET.
    if (result >= 0)
        desc->offset = result;
    return result;
}

int fdcache_fstat(fdcache_desc *desc, struct stat *buffer)
{
    if (!ensure_open(desc))
        return -1;
    // Gives fstat's own result, 0 on success.
    return fstat(entries[desc->entry].descriptor, buffer);
}
