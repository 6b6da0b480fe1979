#include "utils/sewer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "qcl/qcl.h"
#include "utils/utils.h"

enum SewerMode { kSewerFile = 0, kSewerReading = 1, kSewerWriting = 2 };

// A memory stream keeps start <= position <= end; while written, end equals
// position and the byte there is 0, so the buffer is always a C string.
struct Sewer {
    int mode;
    FILE *file;
    char doNotClose;
    char ownsBuffer;
    char *start;
    char *position;
    char *end;
    int capacity;
};

static const int kInitialCapacity = 30000;
// Written texts from this capacity on give their pages back when closed.
static const int kDiscardedText = 262144;
static const int kFormatBufferSize = 30000;

// Wrong-mode use is a programming error in the caller; carrying on would read
// or write through the wrong representation.
[[noreturn]] static void sewer_wrong_mode(const char *operation)
{
    std::fprintf(stderr, "sewer.cpp: %s on a stream of the wrong kind\n", operation);
    std::abort();
}

static Sewer *sewer_new(int mode)
{
    Sewer *s = static_cast<Sewer *>(qcl_calloc(1, sizeof(Sewer)));
    if (s)
        s->mode = mode;
    return s;
}

Sewer *sewer_open(int mode, const char *nameOrBuffer, const char *fopenMode, int length)
{
    if (mode != kSewerFile && mode != kSewerReading && mode != kSewerWriting)
        sewer_wrong_mode("sewer_open");
    Sewer *s = sewer_new(mode);
    if (!s)
        return nullptr;
    if (mode == kSewerFile) {
        s->file = nameOrBuffer && fopenMode ? qcl_fopen(nameOrBuffer, fopenMode) : nullptr;
        if (!s->file) {
            int saved = errno;
            gmem_kv_free(s);
            errno = saved;
            return nullptr;
        }
    } else if (mode == kSewerReading) {
        const char *buffer = nameOrBuffer ? nameOrBuffer : "";
        if (length < 0)
            length = static_cast<int>(std::strlen(buffer));
        // Reading never writes through the pointer; the record only shares the
        // representation with written buffers.
        s->start = const_cast<char *>(buffer);
        s->position = s->start;
        s->end = s->start + length;
        s->capacity = length;
    } else {
        s->start = static_cast<char *>(qcl_malloc(kInitialCapacity));
        if (!s->start) {
            int saved = errno;
            gmem_kv_free(s);
            errno = saved;
            return nullptr;
        }
        s->ownsBuffer = 1;
        s->capacity = kInitialCapacity;
        s->position = s->start;
        s->end = s->start;
        s->start[0] = 0;
    }
    return s;
}

Sewer *sewer_fopen(const char *name, const char *fopenMode) { return sewer_open(kSewerFile, name, fopenMode, 0); }

Sewer *sewer_open_fp(FILE *stream, int doNotClose)
{
    Sewer *s = sewer_new(kSewerFile);
    if (!s)
        return nullptr;
    s->file = stream;
    s->doNotClose = doNotClose ? 1 : 0;
    return s;
}

void sewer_reopen_for_reading(Sewer *s)
{
    if (!s || s->mode == kSewerFile)
        sewer_wrong_mode("sewer_reopen_for_reading");
    s->mode = kSewerReading;
    s->position = s->start;
}

void sewer_reopen_for_writing(Sewer *s)
{
    // Growing reallocates the buffer, which is only allowed on one we own.
    if (!s || s->mode == kSewerFile || !s->ownsBuffer)
        sewer_wrong_mode("sewer_reopen_for_writing");
    s->mode = kSewerWriting;
    s->position = s->start;
    s->end = s->start;
    if (s->start && s->capacity > 0)
        s->start[0] = 0;
}

char *sewer_buffer(Sewer *s) { return s && s->mode != kSewerFile ? s->start : nullptr; }

int sewer_length(Sewer *s) { return s && s->mode != kSewerFile ? static_cast<int>(s->end - s->start) : -1; }

int sewer_is_memory(Sewer *s)
{
    if (!s)
        return 0;
    if (s->mode == kSewerFile)
        return 0;
    if (s->mode == kSewerReading || s->mode == kSewerWriting)
        return -1;
    sewer_wrong_mode("sewer_is_memory");
}

// Doubling keeps appends amortised constant; a failed reallocation shortens
// the write rather than losing what is already in the buffer.
static int sewer_append(Sewer *s, const char *data, int count)
{
    if (count < s->start + s->capacity - s->position) {
        std::memcpy(s->position, data, static_cast<size_t>(count));
        s->position += count;
        *s->position = 0;
        s->end = s->position;
        return count;
    }
    int written = 0;
    while (written < count) {
        if (s->position + 1 >= s->start + s->capacity) {
            if (s->capacity > (1 << 29))
                break;
            int newCapacity = s->capacity * 2;
            char *grown = static_cast<char *>(qcl_realloc(s->start, newCapacity));
            if (!grown)
                break;
            s->position = grown + (s->position - s->start);
            s->start = grown;
            s->capacity = newCapacity;
        }
        int room = static_cast<int>(s->start + s->capacity - 1 - s->position);
        int chunk = count - written < room ? count - written : room;
        std::memcpy(s->position, data + written, chunk);
        s->position += chunk;
        written += chunk;
    }
    *s->position = 0;
    s->end = s->position;
    return written;
}

int sewer_write(Sewer *s, const void *data, int count)
{
    if (!s)
        return -1;
    if (count <= 0)
        return 0;
    if (s->mode == kSewerFile)
        return static_cast<int>(std::fwrite(data, 1, count, s->file));
    if (s->mode != kSewerWriting)
        sewer_wrong_mode("sewer_write");
    return sewer_append(s, static_cast<const char *>(data), count);
}

int sewer_fputc(int c, Sewer *s)
{
    // A byte written into room the buffer has needs no growth check.
    if (s && s->mode == kSewerWriting && s->position + 1 < s->start + s->capacity) {
        *s->position++ = static_cast<char>(c);
        *s->position = 0;
        s->end = s->position;
        return c;
    }
    char byte = static_cast<char>(c);
    return sewer_write(s, &byte, 1) == 1 ? c : -1;
}

int sewer_fputs(const char *text, Sewer *s)
{
    if (!s || !text)
        return 0;
    int n = sewer_write(s, text, static_cast<int>(std::strlen(text)));
    return n < 0 ? 0 : n;
}

int sewer_fprintf(Sewer *s, const char *format, ...)
{
    char local[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n <= 0)
        return n;
    if (n < kFormatBufferSize)
        return sewer_write(s, local, n);
    // Longer texts (a long netlist line with expanded macros) are formatted
    // again into a block of their own rather than cut off.
    char *large = static_cast<char *>(qcl_malloc(static_cast<size_t>(n) + 1));
    if (!large)
        return sewer_write(s, local, kFormatBufferSize - 1);
    va_start(args, format);
    std::vsnprintf(large, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    int written = sewer_write(s, large, n);
    gmem_kv_free(large);
    return written;
}

char *sewer_fgets(char *buffer, int size, Sewer *s)
{
    if (!s || !buffer || size <= 0)
        return nullptr;
    if (s->mode == kSewerFile)
        return std::fgets(buffer, size, s->file);
    if (s->mode != kSewerReading)
        sewer_wrong_mode("sewer_fgets");
    if (s->position >= s->end)
        return nullptr;
    // Up to and with the first newline, at most size - 1 bytes.
    size_t room = static_cast<size_t>(size - 1);
    size_t left = static_cast<size_t>(s->end - s->position);
    size_t span = left < room ? left : room;
    const void *newline = std::memchr(s->position, '\n', span);
    size_t copied = newline ? static_cast<size_t>(static_cast<const char *>(newline) - s->position) + 1 : span;
    std::memcpy(buffer, s->position, copied);
    s->position += copied;
    buffer[copied] = 0;
    return buffer;
}

int sewer_fflush(Sewer *s)
{
    if (s && s->mode == kSewerFile)
        return std::fflush(s->file);
    return 0;
}

int sewer_feof(Sewer *s)
{
    if (!s)
        return -1;
    if (s->mode == kSewerFile)
        return std::feof(s->file);
    if (s->mode != kSewerReading)
        sewer_wrong_mode("sewer_feof");
    return s->position < s->end ? 0 : -1;
}

int sewer_fclose(Sewer *s)
{
    if (!s)
        return 0;
    int result = 0;
    if (s->mode == kSewerFile) {
        if (!s->doNotClose)
            result = qcl_fclose(s->file);
    } else if (s->ownsBuffer && s->start) {
        // The text is wiped; a large one (a netlist's whole preprocessed
        // text, dead once the parser has read it) gives its pages back, while
        // the small buffers of short-lived texts stay with their class.
        std::memset(s->start, 0, s->capacity);
        if (s->capacity >= kDiscardedText)
            MMdiscard(s->start);
        else
            gmem_kv_free(s->start);
    }
    gmem_kv_free(s);
    return result;
}

void sewer_truncate(Sewer *s, int length)
{
    if (!s || s->mode != kSewerWriting)
        sewer_wrong_mode("sewer_truncate");
    if (length < 0 || length >= s->end - s->start)
        return;
    s->position = s->end = s->start + length;
    *s->end = 0;
}
