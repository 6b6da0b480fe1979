// Write-back cache of file ranges under the database file: writes stay here
// until a dirty range must make room, a header is written or a file closes;
// then all dirty ranges leave sorted by descriptor and offset, adjacent ones
// joined into one system write.
#include <algorithm>
#include <iterator>
#include <cstring>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "gendata/gendata.h"
#include "qcl/qcl.h"

namespace {

struct CacheEntry {
    int fd;
    int dirty;
    int use_count;
    int64_t offset;
    int length;
    // Bytes of the range that hold file contents; a short read leaves the rest
    // as zeros that must never be written back over the file.
    int valid;
    unsigned char *data;
    int capacity;
};

const int max_descriptor = 1023;
CacheEntry entries[16];
// Per descriptor: a write of its ranges failed. Kept until the descriptor is
// forgotten, so that the file's owner learns of it at its final flush even
// when another file's flush met the failure.
unsigned char failed_writes[max_descriptor + 1];
int ready = 0;
int write_failed = 0;

void setup()
{
    if (ready)
        return;
    for (auto &entry : entries) {
        entry = CacheEntry{};
        entry.fd = -1;
    }
    std::fill(std::begin(failed_writes), std::end(failed_writes), 0);
    ready = 1;
}

// Reads of a file this process made and writes (zv_range_window_reads) are
// served from a window of the file read whole into a buffer, a copy of the
// bytes a read needs and no more: a read of one object's blocks need not
// take the other objects' blocks between them through the kernel once per
// run (a dataset whose streams were written by turns lies interleaved), and
// a long walk costs one positioned read per window instead of one per run.
// A read into a buffer rather than a mapping of the file: the pages of a
// mapping, read once, cost more in page-table work than their copy. The
// file is written only here (write_parts), which drops every window that
// holds a byte it writes, so a window holds the bytes a read gives at that
// moment, written ones included. Only bytes inside the file's size as last
// seen are served (a file that shrinks while open is no file of this
// process's); anything else is read as before. A window small enough that
// its buffer stays a small part of a run's memory.
const int64_t kReadWindowBytes = 3 << 17;
// The windows one file keeps at a time, consecutive stretches of it: a walk
// that reads two of its objects at the same points (a node's sweep values
// and its cells) finds the one that reads a longer stretch of the file at a
// time ahead of the other, and the other's bytes in the window left behind,
// each read once (two hold all but a few per cent of such a walk's bytes
// that one window would read again; three, no fewer).
const int kFileWindows = 2;
// The longest range a window is read for; a longer one is read as before.
const int64_t kLongestWindowBytes = 1 << 20;
const int64_t kPageBytes = 4096;

struct ReadWindow {
    int fd = -1;
    int64_t start = 0;
    // Bytes of the file the buffer holds from start on.
    int64_t length = 0;
    unsigned char *buffer = nullptr;
    int64_t capacity = 0;
    // When it was filled, in fills of any window.
    int64_t filled = 0;
};
ReadWindow windows[8];
// The pages of the last read that jumped away from its file's window (see
// window_range), kept apart so that the window stays.
ReadWindow jump;
int next_window = 0;
int64_t fills = 0;
// Per descriptor: reads may be served from a window; the file's size as last
// seen.
unsigned char window_reads[max_descriptor + 1];
int64_t seen_size[max_descriptor + 1];

// Drops the windows of fd that hold any byte of [offset, offset + size): the
// file's bytes there are about to change. Their buffers stay for reuse.
void drop_windows(int fd, int64_t offset, int64_t size)
{
    auto drop = [&](ReadWindow &window) {
        if (window.fd == fd && window.start < offset + size && offset < window.start + window.length)
            window.fd = -1;
    };
    for (auto &window : windows)
        drop(window);
    drop(jump);
}

// Fills window with the file's bytes from start on, at least need and at
// most want of them; the bytes `tail` holds of that range (the tail of the
// window before it, on a walk through the file; the window itself or
// another) are moved, not read again. 0 when the file gives fewer than need.
int fill_window(ReadWindow &window, const ReadWindow &tail, int fd, int64_t start, int64_t need, int64_t want)
{
    if (window.capacity < want) {
        auto *grown = static_cast<unsigned char *>(gmem_kv_realloc(window.buffer, size_t(want), 1));
        if (!grown) {
            window.fd = -1;
            return 0;
        }
        window.buffer = grown;
        window.capacity = want;
    }
    int64_t got = 0;
    if (tail.fd == fd && tail.start <= start && start < tail.start + tail.length) {
        got = std::min(tail.start + tail.length - start, want);
        if (&tail != &window || start > window.start)
            std::memmove(window.buffer, tail.buffer + (start - tail.start), size_t(got));
    }
    window.fd = -1;
    while (got < want) {
        ssize_t n = ::pread(fd, window.buffer + got, size_t(want - got), off_t(start + got));
        if (n <= 0)
            break;
        got += n;
    }
    if (got < need)
        return 0;
    window.fd = fd;
    window.start = start;
    window.length = got;
    window.filled = ++fills;
    return 1;
}

// The bytes [offset, offset + size) of fd's file from its window, read now
// where no window holds them; null where reads of fd are not served so, the
// range is too long or the file does not hold every byte of it.
const unsigned char *window_range(int fd, int64_t offset, int size)
{
    if (fd < 0 || fd > max_descriptor || !window_reads[fd] || size <= 0 || offset < 0)
        return nullptr;
    int64_t end = offset + size;
    if (end > seen_size[fd]) {
        struct stat info {};
        if (fstat(fd, &info) != 0)
            return nullptr;
        seen_size[fd] = std::max<int64_t>(seen_size[fd], int64_t(info.st_size));
        if (end > seen_size[fd])
            return nullptr;
    }
    // The file's window filled last (where a walk goes on), the one filled
    // first (the one given up for a new one) and how many.
    ReadWindow *window = nullptr, *oldest = nullptr;
    int held = 0;
    for (auto &w : windows)
        if (w.fd == fd) {
            if (w.start <= offset && end <= w.start + w.length)
                return w.buffer + (offset - w.start);
            ++held;
            if (!window || w.filled > window->filled)
                window = &w;
            if (!oldest || w.filled < oldest->filled)
                oldest = &w;
        }
    if (jump.fd == fd && jump.start <= offset && end <= jump.start + jump.length)
        return jump.buffer + (offset - jump.start);
    // A window starts at the page the read that needs it starts in: a walk
    // through the file moves its window on from the run that crossed the
    // window's end, that run's bytes moved, not read again. A read that does
    // not follow on from its file's window or from the last jump (a jump: an
    // object's link block far from the blocks it lists, a run of another
    // object that starts a little before the window) reads only the pages it
    // touches, into the jump buffer, and leaves the window where it is: a walk
    // of such jumps would read a window for each for nothing, and readers of
    // two objects by turns keep sharing the window. The read after a jump
    // that follows on from it reads a whole window.
    auto follows_on = [&](const ReadWindow &w) {
        return w.fd == fd && w.start <= offset && offset <= w.start + w.length + kPageBytes;
    };
    const bool follows = (window && follows_on(*window)) || follows_on(jump);
    int64_t start = offset / kPageBytes * kPageBytes;
    int64_t want = follows ? std::max(kReadWindowBytes, end - start)
                           : (end + kPageBytes - 1) / kPageBytes * kPageBytes - start;
    if (want > kLongestWindowBytes)
        return nullptr;
    // No read past the file's end as last seen, where the file gives nothing.
    want = std::max(end - start, std::min(want, seen_size[fd] - start));
    if (!follows)
        return fill_window(jump, jump, fd, start, end - start, want) ? jump.buffer + (offset - start) : nullptr;
    // The walk goes on in a window of its own while the file holds fewer
    // than kFileWindows, else in the one filled longest ago. A new one is a
    // free window, the one with the largest buffer first, so that a run that
    // reads file after file keeps buffers for the files it reads at a time,
    // not one for each slot; else the windows are taken in turn, but for the
    // one the walk goes on from.
    const ReadWindow &tail = window && window->start <= start ? *window : jump;
    ReadWindow *target = held >= kFileWindows ? oldest : nullptr;
    if (!target)
        for (auto &w : windows)
            if (w.fd == -1 && (!target || w.capacity > target->capacity))
                target = &w;
    if (!target) {
        if (&windows[next_window] == window)
            next_window = (next_window + 1) % int(std::size(windows));
        target = &windows[next_window];
        next_window = (next_window + 1) % int(std::size(windows));
    }
    if (!fill_window(*target, tail, fd, start, end - start, want))
        return nullptr;
    return target->buffer + (offset - start);
}

// Positioned writes and reads: one system call per run, none to move the
// descriptor's offset, which nothing else reads. A run is written from the
// entries themselves, each part in its place after the one before, and the
// write repeated past a short one.
int write_parts(int fd, int64_t offset, iovec *parts, int count)
{
    int64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += int64_t(parts[i].iov_len);
    drop_windows(fd, offset, total);
    while (count > 0 && parts->iov_len == 0) {
        ++parts;
        --count;
    }
    while (count > 0) {
        ssize_t n = ::pwritev(fd, parts, count, off_t(offset));
        if (n <= 0) {
            failed_writes[fd] = 1;
            return 0;
        }
        offset += n;
        while (count > 0 && size_t(n) >= parts->iov_len) {
            n -= ssize_t(parts->iov_len);
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<unsigned char *>(parts->iov_base) + n;
            parts->iov_len -= size_t(n);
        }
    }
    return 1;
}

// The entry a range was last found in: a block written again (the block an
// object write ends in is written back at once and again when the next write
// fills it) is found without a walk of the table.
int last_hit = 0;

// Finds or assigns the entry for a range; fresh is set for a new assignment.
CacheEntry *locate(int fd, int64_t offset, int size, int *fresh)
{
    setup();
    *fresh = 0;
    if (fd < 0 || fd > max_descriptor || size < 0)
        return nullptr;
    // The ranges one file holds never overlap (a new range drops those it
    // overlaps), so the entry that holds the range is the only one that can.
    CacheEntry &last = entries[last_hit];
    if (size > 0 && last.fd == fd && last.offset <= offset && offset + size <= last.offset + last.length) {
        last.use_count++;
        return &last;
    }
    // The victim is a free entry, else the least used clean one, else the
    // least used of all: dirty ranges then pile up until every entry holds
    // one, and leave together in long joined writes, while a file read
    // beside them (a scratch file copied from) goes straight to the file
    // wherever no entry holds any of the range (zv_range_read).
    CacheEntry *victim = nullptr;
    int victim_rank = 0;
    // Ranges of the same file that overlap the new one would be written in the
    // wrong order: they leave first and are dropped.
    int overlap = 0;
    for (auto &entry : entries) {
        if (entry.fd == fd) {
            if (entry.offset <= offset && offset + size <= entry.offset + entry.length) {
                entry.use_count++;
                last_hit = int(&entry - entries);
                return &entry;
            }
            if (entry.offset < offset + size && offset < entry.offset + entry.length)
                overlap = 1;
        }
        int rank = entry.fd == -1 ? 0 : entry.dirty ? 2 : 1;
        if (!victim || rank < victim_rank || (rank == victim_rank && rank > 0 && entry.use_count < victim->use_count)) {
            victim = &entry;
            victim_rank = rank;
        }
    }
    if ((overlap || (victim->fd != -1 && victim->dirty)) && !zv_range_flush())
        write_failed = 1;
    if (overlap)
        for (auto &entry : entries)
            if (entry.fd == fd && entry.offset < offset + size && offset < entry.offset + entry.length) {
                entry.fd = -1;
                entry.use_count = 0;
                victim = &entry;
            }
    if (victim->capacity < size) {
        unsigned char *grown = static_cast<unsigned char *>(gmem_kv_realloc(victim->data, size_t(size), 1));
        if (!grown)
            return nullptr;
        std::memset(grown + victim->capacity, 0, size_t(size - victim->capacity));
        victim->data = grown;
        victim->capacity = size;
    }
    victim->fd = fd;
    victim->offset = offset;
    victim->length = size;
    victim->valid = size;
    victim->dirty = 0;
    victim->use_count++;
    last_hit = int(victim - entries);
    *fresh = 1;
    return victim;
}

} // namespace

void zv_range_window_reads(int fd)
{
    setup();
    if (fd < 0 || fd > max_descriptor)
        return;
    window_reads[fd] = 1;
    seen_size[fd] = 0;
}

const unsigned char *zv_range_window(int fd, int64_t offset, int size)
{
    setup();
    if (fd < 0 || fd > max_descriptor || !window_reads[fd])
        return nullptr;
    bool held = std::any_of(std::begin(entries), std::end(entries), [&](const CacheEntry &entry) {
        return entry.fd == fd && entry.offset < offset + size && offset < entry.offset + entry.length;
    });
    return held ? nullptr : window_range(fd, offset, size);
}

// Reads a range no entry touches straight into place: the file holds its
// bytes, and the entries keep the ranges they hold (a long read of one file
// makes no dirty range of another leave early).
static int read_uncached(int fd, int64_t offset, void *destination, int size)
{
    auto *out = static_cast<unsigned char *>(destination);
    if (const unsigned char *held = window_range(fd, offset, size)) {
        std::memcpy(out, held, size_t(size));
        return size;
    }
    int64_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, out + got, size_t(size - got), off_t(offset + got));
        if (n <= 0)
            break;
        got += n;
    }
    std::memset(out + got, 0, size_t(size - got));
    return int(got);
}

static bool untouched(int fd, int64_t offset, int size)
{
    return fd >= 0 && fd <= max_descriptor && size >= 0 &&
           std::none_of(std::begin(entries), std::end(entries), [&](const CacheEntry &entry) {
               return entry.fd == fd && entry.offset < offset + size && offset < entry.offset + entry.length;
           });
}

int zv_range_readv_untouched(int fd, int64_t offset, const iovec *parts, int count, int size)
{
    setup();
    if (!untouched(fd, offset, size) || count <= 0)
        return -2;
    ssize_t n = ::preadv(fd, parts, count, off_t(offset));
    return n < 0 ? -1 : int(n);
}

int zv_range_read(int fd, int64_t offset, void *destination, int size)
{
    setup();
    if (untouched(fd, offset, size))
        return read_uncached(fd, offset, destination, size);
    int fresh = 0;
    CacheEntry *entry = locate(fd, offset, size, &fresh);
    if (!entry)
        return -1;
    if (fresh) {
        int64_t got = 0;
        while (got < size) {
            ssize_t n = ::pread(fd, entry->data + got, size_t(size - got), off_t(offset + got));
            if (n <= 0)
                break;
            got += n;
        }
        if (got <= 0) {
            // Nothing of the range exists: the entry must not stand for it.
            entry->fd = -1;
            entry->use_count = 0;
            std::memset(destination, 0, size_t(size));
            return int(got);
        }
        std::memset(entry->data + got, 0, size_t(size - got));
        entry->valid = int(got);
        std::memcpy(destination, entry->data, size_t(size));
        return int(got);
    }
    std::memcpy(destination, entry->data + (offset - entry->offset), size_t(size));
    return size;
}

// From this many bytes on, a range that no entry touches is written to the
// file at once instead of being copied into an entry (a long run of blocks
// of one object); a failure shows at the next flush, as a cached one would.
const int kWriteThroughBytes = 1 << 14;

int zv_range_write(int fd, int64_t offset, const void *source, int size)
{
    setup();
    if (size >= kWriteThroughBytes && untouched(fd, offset, size)) {
        iovec part{const_cast<void *>(source), size_t(size)};
        if (!write_parts(fd, offset, &part, 1))
            write_failed = 1;
        return size;
    }
    int fresh = 0;
    CacheEntry *entry = locate(fd, offset, size, &fresh);
    if (!entry)
        return -1;
    std::memcpy(entry->data + (offset - entry->offset), source, size_t(size));
    int64_t end = offset - entry->offset + size;
    if (end > entry->valid)
        entry->valid = int(end);
    entry->dirty = 1;
    return size;
}

int zv_range_flush()
{
    setup();
    CacheEntry *order[16];
    for (int i = 0; i < 16; i++)
        order[i] = &entries[i];
    std::sort(order, order + 16, [](const CacheEntry *a, const CacheEntry *b) {
        if (a->fd != b->fd)
            return a->fd < b->fd;
        return a->offset < b->offset;
    });
    int ok = !write_failed;
    write_failed = 0;
    // A run of dirty ranges that follow one another leaves in one write,
    // gathered from the entries themselves.
    iovec parts[16];
    int run_fd = -1, run_parts = 0;
    int64_t run_offset = 0, run_length = 0;
    auto write_out = [&]() {
        if (run_fd >= 0 && !write_parts(run_fd, run_offset, parts, run_parts))
            ok = 0;
        run_fd = -1;
        run_parts = 0;
        run_length = 0;
    };
    for (CacheEntry *entry : order) {
        if (entry->fd == -1)
            continue;
        if (!entry->dirty) {
            write_out();
            continue;
        }
        // Only the bytes that belong to the file (read or written) leave.
        int length = entry->valid;
        if (!(run_fd == entry->fd && run_offset + run_length == entry->offset))
            write_out();
        if (run_fd < 0) {
            run_fd = entry->fd;
            run_offset = entry->offset;
        }
        parts[run_parts++] = iovec{entry->data, size_t(length)};
        run_length += length;
        entry->dirty = 0;
        if (length < entry->length)
            write_out();
    }
    write_out();
    return ok;
}

int zv_range_forget(int fd)
{
    int ok = zv_range_flush();
    for (auto &entry : entries)
        if (entry.fd == fd) {
            entry.fd = -1;
            entry.use_count = 0;
            entry.length = 0;
            entry.dirty = 0;
        }
    if (fd >= 0 && fd <= max_descriptor) {
        failed_writes[fd] = 0;
        window_reads[fd] = 0;
        seen_size[fd] = 0;
        for (auto &window : windows)
            if (window.fd == fd)
                window.fd = -1;
        if (jump.fd == fd)
            jump.fd = -1;
    }
    return ok;
}

int zv_range_write_failed(int fd) { return fd >= 0 && fd <= max_descriptor && failed_writes[fd]; }
