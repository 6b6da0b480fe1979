// One file interface for local files and for files on the environment's side.
// Remote files are read ahead and written behind in 16,384-byte blocks so
// that byte-wise reading does not cost one request per byte.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "orrx/orrx_internal.h"

namespace {

constexpr int kBlock = 16384;
constexpr int kRemoteFiles = 30;
constexpr int kLineBuffer = 1025;

struct RemoteFile {
    int slot = -1;
    int mode = 0; // 1 READ, 2 WRITE, 3 APPEND
    int type = 0;
    std::vector<char> buffer;
    int limit = 0;
    int cursor = 0;
    long position = 0;
};

RemoteFile RemoteFiles[kRemoteFiles];

bool remote(int local) { return !local && orrx_chan_type() == 0; }

RemoteFile *entry_of(FILE *file)
{
    intptr_t number = reinterpret_cast<intptr_t>(file);
    if (number < 1 || number > kRemoteFiles || RemoteFiles[number - 1].slot < 0)
        return nullptr;
    return &RemoteFiles[number - 1];
}

bool refill(RemoteFile &entry)
{
    int count = orrx_zoz_fread(entry.buffer.data(), 1, kBlock, entry.slot);
    entry.limit = count > 0 ? count : 0;
    entry.cursor = 0;
    return entry.limit > 0;
}

// Writes the waiting bytes; true when all went out.
bool flush(RemoteFile &entry)
{
    if (entry.mode == 1)
        return true;
    int done = 0;
    while (done < entry.cursor) {
        int written = orrx_zoz_fwrite(entry.buffer.data() + done, 1, entry.cursor - done, entry.slot);
        if (written <= 0)
            return false;
        done += written;
    }
    entry.cursor = 0;
    return true;
}

size_t remote_read(RemoteFile &entry, size_t size, size_t count, void *buffer)
{
    if (entry.mode != 1 || size == 0)
        return 0;
    size_t wanted = size * count, delivered = 0;
    char *out = static_cast<char *>(buffer);
    while (delivered < wanted) {
        if (entry.cursor >= entry.limit && !refill(entry))
            break;
        size_t run = std::min(wanted - delivered, (size_t)(entry.limit - entry.cursor));
        std::memcpy(out + delivered, entry.buffer.data() + entry.cursor, run);
        entry.cursor += (int)run;
        entry.position += (long)run;
        delivered += run;
    }
    return count - (wanted - delivered + size - 1) / size;
}

size_t remote_write(RemoteFile &entry, size_t size, size_t count, const void *data)
{
    if (entry.mode == 1)
        return 0;
    size_t total = size * count, taken = 0;
    const char *in = static_cast<const char *>(data);
    while (taken < total) {
        size_t run = std::min(total - taken, (size_t)(kBlock - entry.cursor));
        std::memcpy(entry.buffer.data() + entry.cursor, in + taken, run);
        entry.cursor += (int)run;
        entry.position += (long)run;
        taken += run;
        if (entry.cursor == kBlock && !flush(entry))
            return 0;
    }
    return count;
}

// Reads one line: bytes up to a newline (consumed, not stored), carriage
// returns dropped; `store` takes each kept byte. The result counts the bytes
// consumed.
template <typename Store> int remote_line_into(RemoteFile &entry, Store store)
{
    int consumed = 0;
    for (;;) {
        if (entry.cursor >= entry.limit && !refill(entry))
            break;
        char c = entry.buffer[(size_t)entry.cursor++];
        ++entry.position;
        ++consumed;
        if (c == '\n')
            break;
        if (c != '\r')
            store(c);
    }
    return consumed;
}

// Into a buffer of `size` bytes: at most size - 1 stored; the rest of a
// longer line is skipped.
int remote_line(RemoteFile &entry, char *buffer, int size)
{
    int stored = 0;
    int consumed = remote_line_into(entry, [&](char c) {
        if (stored < size - 1)
            buffer[stored++] = c;
    });
    buffer[stored] = '\0';
    return consumed;
}

// The whole-line reader's buffer: it keeps the longest line read so far.
std::vector<char> OrrxLine(1024);

// One byte back into a remote read buffer (the token scanner's look-ahead).
void remote_ungetc(RemoteFile &entry)
{
    if (entry.cursor > 0) {
        --entry.cursor;
        --entry.position;
    }
}

// Longest token a scanned conversion takes, as the scanner's 40-byte buffer.
constexpr int kTokenLength = 39;

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Scans one remote token for a numeric or string conversion: white space
// skipped, then the characters the conversion accepts; the character that
// ends the token is pushed back unless it is white space.
bool remote_token(RemoteFile &entry, const std::string &conversion, std::string &token)
{
    char c = 0;
    do {
        if (remote_read(entry, 1, 1, &c) != 1)
            return false;
    } while (is_blank((unsigned char)c));
    const bool integer = conversion == "d", text = conversion == "s";
    int signs = 0, points = 0, exponents = 0;
    for (;;) {
        bool take;
        if (text)
            take = !is_blank((unsigned char)c);
        else if (c == '+' || c == '-')
            take = ++signs <= 2;
        else if (c >= '0' && c <= '9')
            take = true;
        else if (!integer && c == '.')
            take = ++points <= 1;
        else if (!integer && (c == 'e' || c == 'E'))
            take = ++exponents <= 1;
        else
            take = false;
        if (!take) {
            if (!is_blank((unsigned char)c))
                remote_ungetc(entry);
            break;
        }
        token.push_back(c);
        if ((int)token.size() == kTokenLength || remote_read(entry, 1, 1, &c) != 1)
            break;
    }
    return !token.empty();
}

const char *scan_format(const std::string &conversion)
{
    static const char *const conversions[][2] = {{"c", "%c"},   {"d", "%d"},   {"e", "%e"}, {"f", "%f"},
                                                  {"le", "%le"}, {"lf", "%lf"}, {"s", "%39s"}};
    for (const auto &row : conversions)
        if (conversion == row[0])
            return row[1];
    return nullptr;
}

} // namespace

void orrx_fileR_reinit()
{
    for (RemoteFile &entry : RemoteFiles)
        entry = RemoteFile{};
}

int orrx_file_mode_type(const char *mode, int *kind, int *text)
{
    *text = !(std::strlen(mode) == 2 && mode[1] == 'b');
    *kind = mode[0] == 'r' ? 1 : mode[0] == 'w' ? 0 : 3;
    return 1;
}

int orrx_fopen(FILE **file, const char *name, int kind, int text, int local)
{
    *file = nullptr;
    if (!remote(local)) {
        const char *mode = kind == 1 ? "r" : kind == 0 ? "w" : kind == 3 ? "a" : nullptr;
        if (!mode)
            return 0;
        std::string full = std::string(mode) + (text == 1 ? "" : "b");
        *file = std::fopen(name, full.c_str());
        return *file != nullptr;
    }
    int index = -1;
    for (int i = 0; i < kRemoteFiles && index < 0; ++i)
        if (RemoteFiles[i].slot < 0)
            index = i;
    int mode = kind == 1 ? 1 : kind == 0 ? 2 : kind == 3 ? 3 : 0;
    int type = text == 1 ? 1 : text == 0 ? 2 : 0;
    if (index < 0 || !mode || !type)
        return 0;
    RemoteFile &entry = RemoteFiles[index];
    int slot = -1;
    if (!orrx_zoz_fopen(&slot, name, mode, type))
        return 0;
    entry = RemoteFile{};
    entry.slot = slot;
    entry.mode = mode;
    entry.type = type;
    entry.buffer.assign(kBlock, '\0');
    entry.limit = mode == 1 ? 0 : kBlock;
    *file = reinterpret_cast<FILE *>((intptr_t)(index + 1));
    return 1;
}

FILE *orrx_file_fopen(const char *name, const char *mode, int local)
{
    if (!mode || !*mode || mode[std::strlen(mode) - 1] == '+')
        return nullptr;
    int kind, text;
    orrx_file_mode_type(mode, &kind, &text);
    FILE *file = nullptr;
    orrx_fopen(&file, name, kind, text, local);
    return file;
}

int orrx_fclose(FILE *file, int local)
{
    if (!remote(local))
        return file && std::fclose(file) == 0;
    RemoteFile *entry = entry_of(file);
    if (!entry || !flush(*entry) || !orrx_zoz_fclose(entry->slot))
        return 0;
    *entry = RemoteFile{};
    return 1;
}

int orrx_feof(FILE *file, int local)
{
    if (!remote(local))
        return file ? std::feof(file) : 0;
    RemoteFile *entry = entry_of(file);
    if (!entry)
        return 0;
    if (entry->mode == 1 && entry->cursor < entry->limit)
        return 0;
    return orrx_zoz_feof(entry->slot);
}

char *orrx_fgets(FILE *file, char *buffer, int size, int local)
{
    if (!remote(local))
        return std::fgets(buffer, size, file);
    RemoteFile *entry = entry_of(file);
    if (!entry)
        return nullptr;
    if (size < 2) {
        if (size == 1)
            buffer[0] = '\0';
        return buffer;
    }
    int stored = 0;
    while (stored < size - 1) {
        char c;
        if (remote_read(*entry, 1, 1, &c) != 1)
            return nullptr;
        if (c == '\r')
            continue;
        buffer[stored++] = c;
        if (c == '\n')
            break;
    }
    buffer[stored] = '\0';
    return buffer;
}

size_t orrx_fread(FILE *file, size_t size, size_t count, void *buffer, int local)
{
    if (!remote(local))
        return std::fread(buffer, size, count, file);
    RemoteFile *entry = entry_of(file);
    return entry ? remote_read(*entry, size, count, buffer) : 0;
}

size_t orrx_fwrite(FILE *file, size_t size, size_t count, const void *data, int local)
{
    if (!remote(local))
        return std::fwrite(data, size, count, file);
    RemoteFile *entry = entry_of(file);
    return entry ? remote_write(*entry, size, count, data) : 0;
}

int orrx_fputs(FILE *file, const char *text, int local)
{
    if (!remote(local))
        return std::fputs(text, file);
    size_t length = std::strlen(text);
    RemoteFile *entry = entry_of(file);
    if (!entry || (length && remote_write(*entry, 1, length, text) != length))
        return -1;
    return (int)length;
}

int orrx_fprintf(FILE *file, int local, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    if (!remote(local))
        return std::fputs(text.c_str(), file) < 0 ? -1 : (int)text.size();
    return orrx_fputs(file, text.c_str(), local) == (int)text.size() ? (int)text.size() : -1;
}

int orrx_fseek(FILE *file, long offset, int origin, int local)
{
    if (!remote(local))
        return file ? std::fseek(file, offset, origin) : 0;
    RemoteFile *entry = entry_of(file);
    if (!entry || origin < 0 || origin > 2)
        return 1;
    long position = 0;
    if (entry->mode == 1) {
        if (origin != 2) {
            long target = origin == 0 ? entry->cursor + (offset - entry->position) : entry->cursor + offset;
            if (target >= 0 && target < entry->limit) {
                entry->cursor = (int)target;
                entry->position = origin == 0 ? offset : entry->position + offset;
                return 0;
            }
            // The remote file sits at the end of the block read ahead.
            if (origin == 1)
                offset -= entry->limit - entry->cursor;
        }
        if (orrx_zoz_fseek(entry->slot, offset, origin, &position) != 0)
            return 1;
        entry->position = position;
        refill(*entry);
        return 0;
    }
    if (!flush(*entry) || orrx_zoz_fseek(entry->slot, offset, origin, &position) != 0)
        return 1;
    entry->cursor = 0;
    entry->position = position;
    return 0;
}

long orrx_ftell(FILE *file, int local)
{
    if (!remote(local))
        return file ? std::ftell(file) : 0;
    RemoteFile *entry = entry_of(file);
    if (!entry)
        return -1;
    if (entry->mode == 1)
        return entry->position;
    if (!flush(*entry))
        return -1;
    long position = orrx_zoz_ftell(entry->slot);
    if (position < 0)
        return -1;
    entry->cursor = 0;
    entry->position = position;
    return position;
}

int orrx_rewind(FILE *file, int local)
{
    if (!remote(local))
        return file && std::fseek(file, 0, SEEK_SET) == 0;
    RemoteFile *entry = entry_of(file);
    if (!entry || !flush(*entry) || !orrx_zoz_frewind(entry->slot))
        return 0;
    entry->position = 0;
    if (entry->mode == 1)
        entry->limit = entry->cursor = 0;
    return 1;
}

int orrx_unlink(const char *path, int local)
{
    if (!remote(local))
        return std::remove(path) == 0;
    return orrx_zoz_funlink(path);
}

int orrx_stat(const char *path, int *kind, int local)
{
    if (!remote(local)) {
        struct stat status;
        *kind = 0;
        if (stat(path, &status) != 0)
            return 0;
        *kind = S_ISDIR(status.st_mode) ? 1 : S_ISREG(status.st_mode) ? 2 : 0;
        return 1;
    }
    return orrx_zoz_fstat(path, kind);
}

int orrx_writeline(FILE *file, int newline, const char *text, int local)
{
    std::string line = text ? text : "";
    if (newline)
        line += '\n';
    if (!remote(local))
        return std::fwrite(line.data(), 1, line.size(), file) == line.size();
    RemoteFile *entry = entry_of(file);
    return entry && remote_write(*entry, 1, line.size(), line.data()) == line.size();
}

int orrx_readline(FILE *file, char *buffer, int local)
{
    if (remote(local)) {
        RemoteFile *entry = entry_of(file);
        return entry && remote_line(*entry, buffer, kLineBuffer) > 0;
    }
    if (!file || !std::fgets(buffer, kLineBuffer, file))
        return 0;
    size_t length = std::strlen(buffer);
    if (length == kLineBuffer - 1 && buffer[length - 1] != '\n') {
        // Skip the rest of a line longer than the buffer.
        for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
        }
    }
    bool endMark = buffer[0] == '\x1a';
    buffer[std::strcspn(buffer, "\r\n\x1a")] = '\0';
    return endMark ? 0 : 1;
}

int orrx_readlineP(FILE *file, char **line, int local)
{
    *line = OrrxLine.data();
    OrrxLine[0] = '\0';
    if (remote(local)) {
        RemoteFile *entry = entry_of(file);
        if (!entry)
            return 0;
        size_t stored = 0;
        int consumed = remote_line_into(*entry, [&](char c) {
            if (stored + 1 >= OrrxLine.size())
                OrrxLine.resize(OrrxLine.size() + 1024);
            OrrxLine[stored++] = c;
        });
        OrrxLine[stored] = '\0';
        *line = OrrxLine.data();
        return consumed > 0;
    }
    if (!file)
        return 0;
    size_t stored = 0;
    for (;;) {
        if (!std::fgets(OrrxLine.data() + stored, (int)(OrrxLine.size() - stored), file)) {
            if (stored == 0)
                return 0;
            break;
        }
        stored += std::strlen(OrrxLine.data() + stored);
        if (stored > 0 && OrrxLine[stored - 1] == '\n')
            break;
        if (stored + 1 >= OrrxLine.size())
            OrrxLine.resize(OrrxLine.size() + 1024);
    }
    *line = OrrxLine.data();
    bool endMark = OrrxLine[0] == '\x1a';
    OrrxLine[std::strcspn(OrrxLine.data(), "\r\n\x1a")] = '\0';
    return endMark ? 0 : 1;
}

int orrx_fileR_fscanf(FILE *file, int local, const char *conversion, void *pointer)
{
    const std::string kind = conversion ? conversion : "";
    const char *format = scan_format(kind);
    if (!format || !pointer)
        return -1;
    if (!remote(local))
        return file && std::fscanf(file, format, pointer) == 1 ? 1 : -1;
    RemoteFile *entry = entry_of(file);
    if (!entry)
        return -1;
    if (kind == "c")
        return remote_read(*entry, 1, 1, pointer) == 1 ? 1 : -1;
    std::string token;
    if (!remote_token(*entry, kind, token))
        return -1;
    return std::sscanf(token.c_str(), format, pointer) == 1 ? 1 : -1;
}

int orrx_fscanf(FILE *file, int local, const char *format, ...)
{
    va_list pointers;
    va_start(pointers, format);
    int done = 0;
    for (const char *at = format ? std::strchr(format, '%') : nullptr; at; at = std::strchr(at, '%')) {
        ++at;
        const char *end = at;
        while ((*end >= 'a' && *end <= 'z') || (*end >= 'A' && *end <= 'Z'))
            ++end;
        std::string conversion(at, (size_t)(end - at));
        if (orrx_fileR_fscanf(file, local, conversion.c_str(), va_arg(pointers, void *)) != 1) {
            done = -1;
            break;
        }
        ++done;
        at = end;
    }
    va_end(pointers);
    return done;
}
