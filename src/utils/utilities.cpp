// Small shared helpers: heap string copies, path expansion and search, 2-D
// arrays, names of signals and matrix unknowns, a pointer cache keyed by value
// lists and a growable character buffer.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "utils/records.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

bool copy_out(char *out, size_t outSize, const std::string &text)
{
    if (!out || text.size() + 1 > outSize)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

struct CacheEntry {
    int count;
    int keyLength;
    std::vector<void *> keys; // owned copies, or null
    void *pointer;
};
std::vector<CacheEntry> *pointerCache = nullptr; // newest first

bool keys_equal(const CacheEntry &entry, const void *const *keys, int count, int keyLength)
{
    if (entry.count != count || entry.keyLength != keyLength)
        return false;
    for (int i = 0; i < count; ++i) {
        const void *a = entry.keys[(size_t)i];
        const void *b = keys[i];
        if (!a || !b) {
            if (a != b)
                return false;
            continue;
        }
        if (keyLength > 0 ? std::memcmp(a, b, (size_t)keyLength) != 0
                          : std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) != 0)
            return false;
    }
    return true;
}

void free_entry(CacheEntry &entry)
{
    for (void *key : entry.keys)
        gmem_kv_free(key);
    entry.keys.clear();
}

unsigned trivialRandomState = 0;

template <typename T> void free_2d(T **table, int rows)
{
    if (!table)
        return;
    for (int r = 0; r < rows; ++r)
        MMfree(table[r]);
    MMfree(table);
}

// A table of row pointers; a zero column count still gets one byte per row.
template <typename T> T **alloc_2d(int rows, int cols, int *failed)
{
    if (*failed || rows < 0 || cols < 0)
        return nullptr;
    T **table = static_cast<T **>(MMcalloc((size_t)(rows > 0 ? rows : 1), sizeof(T *)));
    if (!table) {
        *failed = 1;
        return nullptr;
    }
    for (int r = 0; r < rows; ++r) {
        table[r] = static_cast<T *>(MMalloc(cols > 0 ? (size_t)cols * sizeof(T) : 1));
        if (!table[r]) {
            *failed = 1;
            free_2d(table, r);
            return nullptr;
        }
    }
    return table;
}

const char *const kSignalTexts[30] = {
    nullptr,
    "Hangup signal",
    "Interrupt signal",
    "Quit signal",
    "Illegal machine language instruction",
    "Trace trap signal",
    "SIGABRT signal (perhaps abort(3) was called?)",
    "SIGEMT signal",
    "Floating point exception",
    "SIGKILL signal",
    "Bus error",
    "Segmentation violation",
    "Bad argument to system call",
    "Write on a pipe with no one to read it",
    "Alarm signal",
    "Software termination signal",
    "User defined signal 1",
    "User defined signal 2",
    "Death of a child",
    "Power fail signal",
    "Virtual timer alarm signal",
    "Profiling timer alarm signal",
    "Asynchronous I/O signal",
    "Window change or mouse signal",
    "Stop signal",
    "Stop signal generated from keyboard",
    "Continue-after-stop signal",
    "Background read attempted from control terminal",
    "Background read attempted to control terminal",
    "Urgent data arrived on an I/O channel",
};

} // namespace

char *StringSave(const char *text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text) + 1;
    char *copy = static_cast<char *>(qcl_malloc(length));
    if (!copy) {
        functional_record_error(9);
        return nullptr;
    }
    std::memcpy(copy, text, length);
    return copy;
}

char *ExpandEnvVariables(char *out, size_t outSize, const char *path)
{
    if (!out || !path || std::strlen(path) > 8191)
        return nullptr;
    std::string result;
    bool leadingSlash = path[0] == '/';
    bool first = true;
    const char *p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        if (!*p)
            break;
        const char *end = std::strchr(p, '/');
        std::string component = end ? std::string(p, (size_t)(end - p)) : std::string(p);
        p = end ? end : p + component.size();
        if (component[0] == '$') {
            const char *value = std::getenv(component.c_str() + 1);
            if (!value)
                return nullptr;
            component = value;
        }
        if (!first || leadingSlash)
            result += "/";
        result += component;
        first = false;
    }
    if (first && leadingSlash)
        result = "/";
    return copy_out(out, outSize, result) ? out : nullptr;
}

char *ExpandTilde(char *out, size_t outSize, const char *path)
{
    if (!out || !path)
        return nullptr;
    if (path[0] != '~')
        return copy_out(out, outSize, path) ? out : nullptr;
    const char *rest = std::strchr(path, '/');
    std::string user = rest ? std::string(path + 1, (size_t)(rest - path - 1)) : std::string(path + 1);
    std::string home;
    if (user.empty()) {
        const char *env = std::getenv("HOME");
        if (env) {
            home = env;
        } else {
            struct passwd *entry = getpwuid(getuid());
            if (!entry)
                return nullptr;
            home = entry->pw_dir;
        }
    } else {
        struct passwd *entry = getpwnam(user.c_str());
        if (!entry)
            return nullptr;
        home = entry->pw_dir;
    }
    if (rest)
        home += rest;
    return copy_out(out, outSize, home) ? out : nullptr;
}

char *find_file(char *out, size_t outSize, const char *const *directories, const char *name)
{
    if (!out || outSize == 0 || !name)
        return nullptr;
    if (name[0] == '/')
        return copy_out(out, outSize, name) ? out : nullptr;
    out[0] = '\0';
    for (const char *const *d = directories; d && *d; ++d) {
        char expanded[8192], home[8192];
        if (!ExpandEnvVariables(expanded, sizeof expanded, *d) || !ExpandTilde(home, sizeof home, expanded))
            continue;
        std::string candidate = home;
        if (candidate.empty() || candidate.back() != '/')
            candidate += "/";
        candidate += name;
        if (access(candidate.c_str(), R_OK) == 0)
            return copy_out(out, outSize, candidate) ? out : nullptr;
    }
    out[0] = '\0';
    return nullptr;
}

int to_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
int to_lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

char *strtolower(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = (char)to_lower((unsigned char)*p);
    return text;
}

int CountChar(const char *text, int c)
{
    int count = 0;
    for (const char *p = text; p && *p; ++p)
        if (*p == (char)c)
            ++count;
    return count;
}

char *trim_string(char *text)
{
    if (!text)
        return nullptr;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v')
        ++text;
    size_t length = std::strlen(text);
    while (length > 0 && std::strchr(" \t\n\r\f\v", text[length - 1]))
        text[--length] = '\0';
    return text;
}

int stricmp(const char *a, const char *b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        int x = to_lower((unsigned char)*a), y = to_lower((unsigned char)*b);
        if (x != y)
            return x > y ? 1 : -1;
        if (!x)
            return 0;
    }
}

double **Alloc2D_ArrayOfDouble(int rows, int cols, int *failed) { return alloc_2d<double>(rows, cols, failed); }
char **Alloc2D_ArrayOfChar(int rows, int cols, int *failed) { return alloc_2d<char>(rows, cols, failed); }
void Free2D_ArrayOfDouble(double **table, int rows) { free_2d(table, rows); }
void Free2D_ArrayOfChar(char **table, int rows) { free_2d(table, rows); }

const char *signal_to_string(int n)
{
    if (n < 1 || n > 29)
        return "*Unknown signal*";
    return kSignalTexts[n];
}

namespace {
const char *(*nodeNameLookup)(int node) = nullptr;
} // namespace

void set_node_name_lookup(const char *(*lookup)(int node)) { nodeNameLookup = lookup; }

const char *SignalName(int n)
{
    CircuitData *data = gCircuit;
    if (!data || n < 0 || n > data->NumUnknowns)
        return nullptr;
    // The netlist's nodes come first and are named by the netlist; the
    // internal nodes the devices asked for follow them (until set-up counts
    // them in, every node is a netlist node), then the branch unknowns.
    int netlistNodes = data->NumNetlistNodes > 0 ? data->NumNetlistNodes : data->NumNodes;
    if (n <= netlistNodes)
        return nodeNameLookup ? nodeNameLookup(n) : nullptr;
    if (n <= data->NumNodes)
        return data->InternalNodeNames ? data->InternalNodeNames[n - netlistNodes] : nullptr;
    return data->BranchNames ? data->BranchNames[n - data->NumNodes] : nullptr;
}

int save_pointer_in_cache(const void *const *keys, int count, int keyLength, void *pointer)
{
    if (count <= 0)
        return 0;
    if (!pointerCache)
        pointerCache = new std::vector<CacheEntry>();
    for (CacheEntry &entry : *pointerCache)
        if (keys_equal(entry, keys, count, keyLength)) {
            entry.pointer = pointer;
            return 1;
        }
    CacheEntry entry{count, keyLength, {}, pointer};
    for (int i = 0; i < count; ++i) {
        void *copy = nullptr;
        if (keys[i]) {
            size_t length = keyLength > 0 ? (size_t)keyLength
                                          : std::strlen(static_cast<const char *>(keys[i])) + 1;
            copy = gmem_kv_malloc(1, length);
            if (!copy) {
                free_entry(entry);
                PrintErrorMessages(9, nullptr, nullptr);
                return 0;
            }
            std::memcpy(copy, keys[i], length);
        }
        entry.keys.push_back(copy);
    }
    pointerCache->insert(pointerCache->begin(), std::move(entry));
    return 1;
}

void *get_pointer_in_cache(const void *const *keys, int count, int keyLength)
{
    if (!pointerCache)
        return nullptr;
    for (CacheEntry &entry : *pointerCache)
        if (keys_equal(entry, keys, count, keyLength))
            return entry.pointer;
    return nullptr;
}

void clean_up_caches()
{
    if (!pointerCache)
        return;
    for (CacheEntry &entry : *pointerCache)
        free_entry(entry);
    delete pointerCache;
    pointerCache = nullptr;
}

int add_char_to_dynastring(int c, DynaString *text, int initialSize)
{
    if (!text->buffer) {
        int size = initialSize > 0 ? initialSize : 16;
        text->buffer = static_cast<char *>(qcl_malloc((size_t)size));
        if (!text->buffer)
            return 0;
        text->capacity = size;
        text->length = 0;
    }
    if (text->length >= text->capacity) {
        int growth = text->length < 65536 ? text->length : 65536;
        if (growth < 1)
            growth = 1;
        char *grown = static_cast<char *>(qcl_realloc(text->buffer, (size_t)(text->capacity + growth)));
        if (!grown)
            return 0;
        text->buffer = grown;
        text->capacity += growth;
    }
    text->buffer[text->length++] = (char)c;
    return 1;
}

void free_dynastring(DynaString *text)
{
    gmem_kv_free(text->buffer);
    text->buffer = nullptr;
    text->length = 0;
    text->capacity = 0;
}

int get_trivial_random_number()
{
    trivialRandomState = (16141u * trivialRandomState + 19997u) % 99733u;
    return (int)trivialRandomState;
}

void reinit_utilities()
{
    clean_up_caches();
    trivialRandomState = 0;
}

