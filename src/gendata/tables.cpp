// Hash of integer ids whose keys live elsewhere, keyed sets, path and string
// utilities and the debug log shared by the dataset modules. The hash function
// and probe sequence are part of the database file: the single-file store
// saves its name index.
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "gendata/gendata.h"
#include "qcl/qcl.h"

// ---------------------------------------------------------------- ZVhash

int32_t ZVhash_get_hash(const void *key, int length)
{
    // The length enters each step, so keys of different length that share a prefix part from the
    // first byte. "A" gives 9*(0+1+0) + 1*65 = 74; "AB" gives 83, then 9*(83+2+1) + 2*66 = 906.
    const unsigned char *bytes = static_cast<const unsigned char *>(key);
    uint32_t h = 0;
    for (int i = 0; i < length; i++)
        h = 9u * (h + uint32_t(length) + uint32_t(i)) + uint32_t(i + 1) * bytes[i];
    return int32_t(h & 0x7fffffffu);
}

// The capacity is the smallest power of two from 16 up that holds expected_size, with 2^28 as the
// limit: 17 gives 32 slots and a threshold of 24. Keys are not copied, so the callback must be
// able to name an id whenever the table asks.
ZVhash *ZVhash_new(int expected_size, void *user_data, ZVhashNameFunc callback)
{
    int capacity = 16;
    while (capacity < expected_size && capacity < (1 << 28))
        capacity *= 2;
    ZVhash *table = static_cast<ZVhash *>(gmem_kv_calloc(1, sizeof(ZVhash)));
    if (!table)
        return nullptr;
    table->slots = static_cast<int32_t *>(gmem_kv_malloc(size_t(capacity) * 2, sizeof(int32_t)));
    if (!table->slots) {
        gmem_kv_free(table);
        return nullptr;
    }
    // Bytes of 0xff make each word -1, the mark of a free slot, so -1 cannot serve as an id.
    std::memset(table->slots, 0xff, size_t(capacity) * 2 * sizeof(int32_t));
    table->user_data = user_data;
    table->name_callback = callback;
    table->capacity = capacity;
    table->threshold = capacity - capacity / 4;
    return table;
}

void ZVhash_delete(ZVhash *table)
{
    if (!table)
        return;
    gmem_kv_free(table->slots);
    gmem_kv_free(table);
}

// With a power-of-two capacity this step reaches every slot once before it returns to the start,
// so a probe is complete when it is back there. From slot 0 of 16 it goes to 9, 14, 15, 12.
static int next_slot(const ZVhash *table, int slot) { return int((13u * unsigned(slot) + 9u) % unsigned(table->capacity)); }

// Slot holding the id (or, for insertion, the first free slot on its probe path).
static int locate_entry_by_index(ZVhash *table, int id, int for_insertion)
{
    const char *name = nullptr;
    int length = 0;
    if (!table->name_callback || !table->name_callback(table->user_data, id, &name, &length))
        return -1;
    int32_t hash = ZVhash_get_hash(name, length);
    int start = int(uint32_t(hash) % uint32_t(table->capacity));
    int slot = start;
    do {
        int32_t stored = table->slots[2 * slot];
        // A search does not stop at a free slot, because ZVhash_delete_entry leaves holes in the
        // middle of probe paths.
        if (stored == id || (for_insertion && stored == -1))
            return slot;
        slot = next_slot(table, slot);
    } while (slot != start);
    return -1;
}

static int rehash_table(ZVhash *table)
{
    if (table->capacity > (1 << 26))
        return 0;
    int new_capacity = table->capacity * 4;
    int32_t *slots = static_cast<int32_t *>(gmem_kv_malloc(size_t(new_capacity) * 2, sizeof(int32_t)));
    if (!slots)
        return 0;
    std::memset(slots, 0xff, size_t(new_capacity) * 2 * sizeof(int32_t));
    int32_t *old_slots = table->slots;
    int old_capacity = table->capacity;
    // locate_entry_by_index probes table->slots by table->capacity, so both must be the new ones
    // before the entries are moved.
    table->slots = slots;
    table->capacity = new_capacity;
    table->threshold = new_capacity - new_capacity / 4;
    for (int i = 0; i < old_capacity; i++) {
        int id = old_slots[2 * i];
        if (id == -1)
            continue;
        int slot = locate_entry_by_index(table, id, 1);
        // An id that the callback can no longer name is dropped.
        if (slot >= 0) {
            table->slots[2 * slot] = id;
            table->slots[2 * slot + 1] = old_slots[2 * i + 1];
        }
    }
    gmem_kv_free(old_slots);
    return 1;
}

// The callback must already know the id's name. The result is the id, -2 when a full table cannot
// grow, or -1 when there is no table, name or slot.
int ZVhash_add_entry(ZVhash *table, int id)
{
    if (!table)
        return -1;
    if (table->count >= table->threshold && !rehash_table(table))
        return -2;
    int slot = locate_entry_by_index(table, id, 1);
    if (slot < 0)
        return -1;
    const char *name = nullptr;
    int length = 0;
    table->name_callback(table->user_data, id, &name, &length);
    table->slots[2 * slot] = id;
    table->slots[2 * slot + 1] = ZVhash_get_hash(name, length);
    table->count++;
    return id;
}

int ZVhash_get_by_ident(ZVhash *table, const void *key, int length)
{
    if (!table || !table->name_callback)
        return -1;
    int32_t hash = ZVhash_get_hash(key, length);
    int start = int(uint32_t(hash) % uint32_t(table->capacity));
    int slot = start;
    int visited = 0;
    do {
        int32_t id = table->slots[2 * slot];
        if (id != -1) {
            // The stored hash spares a callback for slots with another hash. Length and bytes then
            // decide, since different keys can share a hash.
            if (table->slots[2 * slot + 1] == hash) {
                const char *name = nullptr;
                int name_length = 0;
                if (table->name_callback(table->user_data, id, &name, &name_length) && name_length == length &&
                    std::memcmp(name, key, size_t(length)) == 0)
                    return id;
            }
            // Free slots are stepped over, so this bound ends the walk once more occupied slots
            // were met than count allows, as a count read from a file may be too low.
            if (++visited > table->count)
                break;
        }
        slot = next_slot(table, slot);
    } while (slot != start);
    return -1;
}

int ZVhash_get_by_index(ZVhash *table, int id)
{
    if (!table)
        return -1;
    return locate_entry_by_index(table, id, 0) >= 0 ? id : -1;
}

int ZVhash_delete_entry(ZVhash *table, int id)
{
    if (!table)
        return 0;
    int slot = locate_entry_by_index(table, id, 0);
    if (slot < 0)
        return 0;
    // The old hash stays behind but is ignored while the id is -1. count is not lowered, so
    // deleted entries still count towards the threshold and the bound in ZVhash_get_by_ident does
    // not cut a search short.
    table->slots[2 * slot] = -1;
    return 1;
}

// The block holds capacity, count and threshold, then an id and hash pair for each slot: 35 words
// for 16 slots. The caller owns it.
int ZVhash_save_table(ZVhash *table, int *word_count, int32_t **block)
{
    int words = 2 * table->capacity + 3;
    int32_t *out = static_cast<int32_t *>(gmem_kv_malloc(size_t(words), sizeof(int32_t)));
    if (!out)
        return 0;
    out[0] = table->capacity;
    out[1] = table->count;
    out[2] = table->threshold;
    std::memcpy(out + 3, table->slots, size_t(table->capacity) * 2 * sizeof(int32_t));
    *word_count = words;
    *block = out;
    return 1;
}

int ZVhash_restore_table(ZVhash *table, const int32_t *block, int word_count)
{
    if (word_count < 3)
        return 0;
    int capacity = block[0];
    // The block comes from a file: its capacity must be a power of two that
    // matches the block's length, or probing would run outside the slots.
    if (capacity < 16 || (capacity & (capacity - 1)) != 0 || capacity > (1 << 26) ||
        word_count != 2 * capacity + 3)
        return 0;
    int32_t *slots = static_cast<int32_t *>(gmem_kv_malloc(size_t(capacity) * 2, sizeof(int32_t)));
    if (!slots)
        return 0;
    std::memcpy(slots, block + 3, size_t(capacity) * 2 * sizeof(int32_t));
    // The old slots go only after the checks and the allocation have passed, so a refused block
    // leaves the table as it was.
    gmem_kv_free(table->slots);
    table->slots = slots;
    table->capacity = capacity;
    table->count = block[1] < 0 ? 0 : block[1];
    table->threshold = block[2];
    // A threshold from the file outside 1..capacity is replaced by the usual three quarters.
    if (table->threshold <= 0 || table->threshold > capacity)
        table->threshold = capacity - capacity / 4;
    return 1;
}

// ---------------------------------------------------------------- keyed sets

struct CaseCompare {
    // Fixed when the map is built, since changing the order later would break its lookups. When
    // set, "Abc" and "ABC" are one key.
    bool insensitive;
    bool operator()(const std::string &a, const std::string &b) const
    {
        return insensitive ? strcasecmp(a.c_str(), b.c_str()) < 0 : std::strcmp(a.c_str(), b.c_str()) < 0;
    }
};

struct ZVstringDBimpl {
    std::map<std::string, void *, CaseCompare> map;
    explicit ZVstringDBimpl(bool insensitive) : map(CaseCompare{insensitive}) {}
};

// Gives the address of the stored value, so a missing key (null) differs from a key stored with a
// null value. The address holds until the key is removed or the set deleted.
static void **stringdb_get(ZVstringDB *set, const char *key)
{
    if (!key)
        return nullptr;
    auto found = set->tree->map.find(key);
    return found == set->tree->map.end() ? nullptr : &found->second;
}

static int stringdb_add(ZVstringDB *set, const char *key, void *value)
{
    if (!key)
        return 0;
    // emplace leaves an existing entry alone and reports it. The old value is then freed and
    // replaced, while the key keeps the spelling it was first added with.
    auto result = set->tree->map.emplace(key, value);
    if (!result.second) {
        if (set->value_free && result.first->second)
            set->value_free(result.first->second);
        result.first->second = value;
    }
    return 1;
}

// Removing an absent key counts as success; 0 is for a null key.
static int stringdb_remove(ZVstringDB *set, const char *key)
{
    if (!key)
        return 0;
    auto found = set->tree->map.find(key);
    if (found != set->tree->map.end()) {
        if (set->value_free && found->second)
            set->value_free(found->second);
        set->tree->map.erase(found);
    }
    return 1;
}

// Entries come in key order. The function must not remove the entry it is given, as the loop still
// stands on it; a 0 from it ends the walk.
static int stringdb_foreach(ZVstringDB *set, int (*function)(const char *, void *, void *), void *args)
{
    for (auto &entry : set->tree->map)
        if (!function(entry.first.c_str(), entry.second, args))
            return 0;
    return 1;
}

static void stringdb_delete_tree(ZVstringDB *set)
{
    if (!set)
        return;
    // Values go before the tree, because the map holds bare pointers and would not free them.
    if (set->value_free)
        for (auto &entry : set->tree->map)
            if (entry.second)
                set->value_free(entry.second);
    delete set->tree;
    gmem_kv_free(set);
}

static int stringdb_get_depth(ZVstringDB *set)
{
    // A balanced tree of n keys has depth ceil(log2(n + 1)).
    int n = int(set->tree->map.size()), depth = 0;
    // Seven keys go 7, 3, 1 and give 3; eight give 4.
    while (n > 0) {
        depth++;
        n /= 2;
    }
    return depth;
}

static int stringdb_tree_empty(ZVstringDB *set) { return set->tree->map.empty() ? 1 : 0; }

// With a null value_free the set does not own its values. The struct comes from gmem_kv_calloc and
// the tree from new, so each must be released its own way, as delete_tree does.
ZVstringDB *ZVstringDB_new(ZVvalueFree value_free, int case_insensitive)
{
    ZVstringDB *set = static_cast<ZVstringDB *>(gmem_kv_calloc(1, sizeof(ZVstringDB)));
    if (!set)
        return nullptr;
    set->case_insensitive = case_insensitive;
    set->tree = new (std::nothrow) ZVstringDBimpl(case_insensitive != 0);
    if (!set->tree) {
        gmem_kv_free(set);
        return nullptr;
    }
    set->get = stringdb_get;
    set->add = stringdb_add;
    set->remove = stringdb_remove;
    set->foreach = stringdb_foreach;
    set->delete_tree = stringdb_delete_tree;
    set->get_depth = stringdb_get_depth;
    set->tree_empty = stringdb_tree_empty;
    set->value_free = value_free;
    return set;
}

// ---------------------------------------------------------------- utilities

char *ZV_stringcopy(const char *text)
{
    // Null is copied as an empty text, so a null result means that memory ran out.
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    char *copy = static_cast<char *>(gmem_kv_malloc(length + 1, 1));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

char *ZV_strlwr(char *text)
{
    // Without the cast, bytes above 127 could reach tolower as negative values, which is
    // undefined.
    for (char *c = text; c && *c; c++)
        *c = char(std::tolower(static_cast<unsigned char>(*c)));
    return text;
}

// Makes room for n elements and zeroes the new ones. The first block has at least 10; later growth
// goes to 2 * n, so capacity 10 and n = 25 give 50, the last 40 cleared. The block may move.
int ZV_alloc_fixed_array(void **array, int *capacity, int element_size, int n)
{
    if (!*array || *capacity == 0) {
        int wanted = n > 10 ? n : 10;
        void *block = gmem_kv_calloc(size_t(wanted), size_t(element_size));
        if (!block)
            return 0;
        gmem_kv_free(*array);
        *array = block;
        *capacity = wanted;
        return 1;
    }
    if (*capacity < n) {
        // Keeps 2 * n within an int.
        if (n > (1 << 29))
            return 0;
        int wanted = 2 * n;
        void *block = gmem_kv_realloc(*array, size_t(wanted), size_t(element_size));
        if (!block)
            return 0;
        std::memset(static_cast<char *>(block) + size_t(*capacity) * size_t(element_size), 0,
                    size_t(wanted - *capacity) * size_t(element_size));
        *array = block;
        *capacity = wanted;
    }
    return 1;
}

// Hands out the next index, or -1 when memory runs out. Starting from 5 elements, the sixth call
// gets index 5 and raises the capacity to 10. Callers must reread *array after each call, as the
// block may move.
int ZV_alloc_array_sequentially(void **array, int *used, int *capacity, int element_size, int initial_capacity)
{
    if (!*array) {
        int wanted = initial_capacity > 0 ? initial_capacity : 5;
        *array = gmem_kv_calloc(size_t(wanted), size_t(element_size));
        if (!*array)
            return -1;
        *capacity = wanted;
        *used = 0;
    }
    int index = *used;
    if (index >= *capacity) {
        int wanted = 2 * (index > 0 ? index : 1);
        void *block = gmem_kv_realloc(*array, size_t(wanted), size_t(element_size));
        if (!block)
            return -1;
        std::memset(static_cast<char *>(block) + size_t(*capacity) * size_t(element_size), 0,
                    size_t(wanted - *capacity) * size_t(element_size));
        *array = block;
        *capacity = wanted;
    }
    (*used)++;
    return index;
}

void ZV_free_character_array(char **array, int n)
{
    if (!array)
        return;
    for (int i = 0; i < n; i++)
        gmem_kv_free(array[i]);
    gmem_kv_free(array);
}

static char *quote_buffer = nullptr;
static size_t quote_capacity = 0;

// The result lies in one buffer shared by all calls, so the next call overwrites it.
// ZV_quote_argument_copy gives a text that lasts.
const char *ZV_quote_argument(const char *text)
{
    if (!text)
        text = "";
    // The worst case is each character escaped, plus two quotes and the NUL. For a"b this asks for
    // 9 bytes, of which 7 are filled.
    size_t need = 2 * std::strlen(text) + 3;
    if (need > quote_capacity) {
        char *grown = static_cast<char *>(gmem_kv_realloc(quote_buffer, need, 1));
        if (!grown)
            return nullptr;
        quote_buffer = grown;
        quote_capacity = need;
    }
    char *out = quote_buffer;
    *out++ = '"';
    for (const char *c = text; *c; c++) {
        if (*c == '"' || *c == '\\')
            *out++ = '\\';
        *out++ = *c;
    }
    *out++ = '"';
    *out = '\0';
    return quote_buffer;
}

char *ZV_quote_argument_copy(const char *text)
{
    if (!text)
        return ZV_stringcopy("\"\"");
    const char *quoted = ZV_quote_argument(text);
    return quoted ? ZV_stringcopy(quoted) : nullptr;
}

// Works in place, since the output is not longer than the input: "a//b/./c/" becomes "a/b/c". A
// ".." is left as it stands.
char *ZV_fixup_path(char *path)
{
    if (!path)
        return path;
    char *in = path, *out = path;
    if (in[0] == '\\' && in[1] == '\\') {
        *out++ = *in++;
    }
    while (*in) {
        if (*in == '/' || *in == '\\') {
            if (in[1] == '.' && (in[2] == '/' || in[2] == '\\')) {
                *out++ = '/';
                in += 2;
            } else {
                *out++ = '/';
                in++;
            }
            while (*in == '/' || *in == '\\')
                in++;
            continue;
        }
        *out++ = *in++;
    }
    *out = '\0';
    // This turns "/" into an empty text; ZV_get_directory_from_file puts the slash back.
    while (out > path && (out[-1] == '/' || out[-1] == '\\'))
        *--out = '\0';
    return path;
}

// "C:/x" is absolute, "C:x" is not.
int ZV_path_is_absolute(const char *path)
{
    if (!path)
        return 0;
    if (path[0] == '/' || path[0] == '\\')
        return 1;
    return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

// A relative path loses its leading "./" and goes behind the current directory: in /work, "./a/b"
// gives "/work/a/b". The result is null when nothing is left of the path or it does not fit. The
// file need not exist.
char *ZV_canonical_path(const char *path, char *out, int out_size)
{
    if (!path || out_size < 2)
        return nullptr;
    std::string result;
    if (ZV_path_is_absolute(path)) {
        result = path;
    } else {
        const char *rest = path;
        while (rest[0] == '.' && (rest[1] == '/' || rest[1] == '\\'))
            rest += 2;
        if (!*rest)
            return nullptr;
        char cwd[2000];
        if (!getcwd(cwd, sizeof cwd))
            return nullptr;
        result = std::string(cwd) + "/" + rest;
    }
    // Checked before ZV_fixup_path, which does not lengthen the text.
    if (result.size() + 1 > size_t(out_size))
        return nullptr;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return ZV_fixup_path(out);
}

// Cuts at the last separator of either kind; for "/f" that leaves nothing, which stands for "/".
// out is returned in each case, and its text is unchanged when path is null or the result does not
// fit.
char *ZV_get_directory_from_file(const char *path, char *out, int out_size)
{
    if (!path)
        return out;
    const char *slash = std::strrchr(path, '/');
    const char *backslash = std::strrchr(path, '\\');
    if (backslash > slash)
        slash = backslash;
    std::string directory = slash ? std::string(path, size_t(slash - path)) : std::string(".");
    if (directory.empty())
        directory = "/";
    char buffer[4096];
    if (!ZV_canonical_path(directory.c_str(), buffer, sizeof buffer))
        return out;
    if (std::strlen(buffer) + 1 <= size_t(out_size))
        std::strcpy(out, buffer[0] ? buffer : "/");
    return out;
}

// The result points into path and is not a copy; "dir/" gives an empty text.
const char *ZV_get_basename_from_file(const char *path)
{
    if (!path)
        return nullptr;
    const char *slash = std::strrchr(path, '/');
    const char *backslash = std::strrchr(path, '\\');
    if (backslash > slash)
        slash = backslash;
    return slash ? slash + 1 : path;
}

// An unset variable or a lone "$" adds nothing, and "${" without "}" takes the rest of the text as
// the name. With D set to /d, "${D}/x/" gives "/d/x", as one closing slash is dropped.
char *ZVenv_ExpandEnvVariables(char *out, int out_size, const char *text)
{
    std::string result;
    for (const char *c = text; c && *c;) {
        if (*c != '$') {
            result += *c++;
            continue;
        }
        c++;
        std::string name;
        if (*c == '{') {
            c++;
            while (*c && *c != '}')
                name += *c++;
            if (*c == '}')
                c++;
        } else {
            while (std::isalnum(static_cast<unsigned char>(*c)) || *c == '_')
                name += *c++;
        }
        const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value)
            result += value;
    }
    if (!result.empty() && result.back() == '/')
        result.pop_back();
    if (out_size > 0) {
        // A longer result is cut to out_size - 1 characters. As it was built apart, out may be the
        // same memory as text.
        size_t n = result.size() < size_t(out_size - 1) ? result.size() : size_t(out_size - 1);
        std::memcpy(out, result.data(), n);
        out[n] = '\0';
    }
    return out;
}

void reinit_gendata_utils()
{
    // Pointer and capacity are reset together; with the old capacity, the next ZV_quote_argument
    // would skip the allocation and write through null.
    gmem_kv_free(quote_buffer);
    quote_buffer = nullptr;
    quote_capacity = 0;
}

// ---------------------------------------------------------------- debug log

int ZVdebug_instrument = 1;
static std::string debug_filename;
static FILE *debug_stream = nullptr;
static int debug_indent = 0;

// Opens nothing itself: the next message opens the new file. stderr is left open for the rest of
// the program.
void ZVdebug_set_log_file(const char *path)
{
    if (debug_stream && debug_stream != stderr)
        std::fclose(debug_stream);
    debug_stream = nullptr;
    debug_filename = path ? path : "";
}

FILE *ZVdebug_get_output_stream()
{
    if (debug_stream)
        return debug_stream;
    // Only a file the user named is ever written; there is no fallback name.
    if (!debug_filename.empty())
        debug_stream = std::fopen(debug_filename.c_str(), "a");
    // When the file cannot be opened, stderr is used and stays in use until ZVdebug_set_log_file
    // is called.
    if (!debug_stream)
        debug_stream = stderr;
    std::fputs("\n\n***** START OF NEW LOG *****\n\n", debug_stream);
    std::fflush(debug_stream);
    return debug_stream;
}

void ZVdebug_display_message(const char *format, ...)
{
    if (!ZVdebug_instrument)
        return;
    char text[10000];
    va_list args;
    va_start(args, format);
    // Messages longer than 9999 characters are cut.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    FILE *log = ZVdebug_get_output_stream();
    // The indent goes before the message only, not after line breaks inside it.
    for (int i = 0; i < debug_indent; i++)
        std::fputs("  ", log);
    std::fputs(text, log);
    std::fflush(log);
}

// Runs of equal rows shrink to one "..." line. For 64 zero bytes, row 0 is printed, rows 16 and 32
// fold into "...", and row 48 is printed because the last row is kept to show where the buffer
// ends.
void ZVdebug_dump_buffer(const void *bytes, int length)
{
    if (length <= 0)
        return;
    const unsigned char *data = static_cast<const unsigned char *>(bytes);
    ZVdebug_display_message("Buffer dump (0x%08lx):\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(bytes)));
    int skipping = 0;
    for (int line = 0; line < length; line += 16) {
        // Comparing with the row just before is enough, since skipped rows equal the last one
        // printed.
        if (line >= 16 && line + 16 < length && std::memcmp(data + line, data + line - 16, 16) == 0) {
            if (!skipping)
                ZVdebug_display_message("  ...\n");
            skipping = 1;
            continue;
        }
        skipping = 0;
        std::string text;
        char piece[16];
        std::snprintf(piece, sizeof piece, "%08x:  ", line);
        text += piece;
        std::string chars;
        for (int i = 0; i < 16; i++) {
            if (line + i < length) {
                std::snprintf(piece, sizeof piece, "%02x%c", data[line + i], i == 7 ? '-' : ' ');
                text += piece;
                unsigned char c = data[line + i];
                chars += (c >= 32 && c <= 126) ? char(c) : '.';
            } else {
                // Pads a short last row so its character column lines up with the others.
                text += "   ";
            }
        }
        // The row is passed as an argument, so a "%" among the bytes is not read as a format.
        ZVdebug_display_message("%s  %s\n", text.c_str(), chars.c_str());
    }
}

// Hands value back unchanged, so a call can be wrapped around an expression; pair it with
// ZVdebug_leave.
int ZVdebug_enter(int value)
{
    debug_indent++;
    return value;
}

int ZVdebug_leave(int value)
{
    // Stops at 0, so an unmatched leave does not swallow the indent of a later enter.
    if (debug_indent > 0)
        debug_indent--;
    return value;
}
