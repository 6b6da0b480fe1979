// Small services of the command server: splitting argument texts into words,
// the debug log, configuration keys and file-name clean-up and search.
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "genserver/genserver.h"
#include "qcl/qcl.h"

namespace {

int do_instrument = 0;
std::string logfile_filename;
FILE *logfile = nullptr;
std::string my_progname;

bool store_word(GenserverArgList *record, const std::string &word)
{
    if (record->count == record->capacity) {
        int capacity = record->capacity * 2;
        auto *items = static_cast<char **>(qcl_realloc(record->items, sizeof(char *) * (size_t)capacity));
        if (!items)
            return false;
        record->items = items;
        auto *sizes = static_cast<int *>(qcl_realloc(record->sizes, sizeof(int) * (size_t)capacity));
        if (!sizes)
            return false;
        record->sizes = sizes;
        for (int i = record->capacity; i < capacity; ++i) {
            record->items[i] = nullptr;
            record->sizes[i] = 0;
        }
        record->capacity = capacity;
    }
    int slot = record->count;
    if (record->sizes[slot] < (int)word.size() + 1) {
        int size = std::max(100, 2 * (int)word.size() + 2);
        char *grown = static_cast<char *>(qcl_realloc(record->items[slot], (size_t)size));
        if (!grown)
            return false;
        record->items[slot] = grown;
        record->sizes[slot] = size;
    }
    std::memcpy(record->items[slot], word.c_str(), word.size() + 1);
    ++record->count;
    return true;
}

} // namespace

// Words are sized to the text: the fixed collection buffer of old would cut
// a word of 10,000 characters or more.
GenserverArgList *genserver_parse_args(const char *text, GenserverArgList *record)
{
    if (!record) {
        record = static_cast<GenserverArgList *>(qcl_calloc(1, sizeof(GenserverArgList)));
        if (!record)
            return nullptr;
        record->allocated_here = 1;
    }
    if (!record->items) {
        record->items = static_cast<char **>(qcl_calloc(4, sizeof(char *)));
        record->sizes = static_cast<int *>(qcl_calloc(4, sizeof(int)));
        if (!record->items || !record->sizes) {
            genserver_free_parsed_args(record);
            return nullptr;
        }
        record->capacity = 4;
    }
    record->count = 0;
    const char *at = text ? text : "";
    for (;;) {
        while (*at && std::isspace((unsigned char)*at))
            ++at;
        if (!*at)
            break;
        bool quoted = *at == '"';
        if (quoted) {
            if (!at[1])
                break;
            ++at;
        }
        std::string word;
        while (*at && (quoted ? *at != '"' : !std::isspace((unsigned char)*at))) {
            if (*at == '\\' && at[1])
                ++at;
            word += *at++;
        }
        if (!store_word(record, word)) {
            genserver_free_parsed_args(record);
            return nullptr;
        }
        if (*at)
            ++at;
    }
    return record;
}

void genserver_free_parsed_args(GenserverArgList *record)
{
    if (!record)
        return;
    for (int i = 0; i < record->capacity && record->items; ++i)
        qcl_free(record->items[i]);
    qcl_free(record->items);
    qcl_free(record->sizes);
    record->items = nullptr;
    record->sizes = nullptr;
    record->capacity = record->count = 0;
    if (record->allocated_here)
        qcl_free(record);
}

// The log exists only while a user switched instrumentation on.
int genserver_instrument(int enable, const char *file_name, const char *program_name)
{
    do_instrument = enable;
    if (logfile_filename.empty())
        logfile_filename = file_name && *file_name ? file_name : "debuglog.genserver";
    if (enable && !logfile) {
        logfile = std::fopen(logfile_filename.c_str(), "a");
        if (!logfile) {
            std::fprintf(stderr, "\nUnable to open debuglog \"%s\"!\n", logfile_filename.c_str());
            std::exit(1);
        }
    }
    if (program_name)
        my_progname = program_name;
    return enable;
}

void genserver_log(const char *format, ...)
{
    if (!do_instrument || !logfile)
        return;
    std::fprintf(logfile, "%s: ", my_progname.empty() ? "<NULL>" : my_progname.c_str());
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(logfile, format, arguments);
    va_end(arguments);
    std::fflush(logfile);
}

int genserver_get_env_variable(const char *configuration, const char *key, char *value, size_t size)
{
    if (ZVenv_get_and_expand(configuration, key, value, 0, size, 0) != 0)
        return 0;
    return value[0] != '\0';
}

void genserver_fix_filename(char *path)
{
    char *out = path;
    for (const char *in = path; *in;) {
        char c = *in++;
        *out++ = c;
        if (c == '/' || c == '\\')
            while (*in == c)
                ++in;
    }
    *out = '\0';
}

int genserver_locate_file(const char *search_path, const char *file_name, char *result, size_t size)
{
    if (size)
        result[0] = '\0';
    std::string path = search_path ? search_path : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(":;", start);
        std::string entry = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!entry.empty()) {
            std::string joined = entry + "/" + file_name;
            genserver_fix_filename(joined.data());
            joined.resize(std::strlen(joined.c_str()));
            struct stat status;
            if (stat(joined.c_str(), &status) == 0 && joined.size() < size) {
                std::memcpy(result, joined.c_str(), joined.size() + 1);
                return 1;
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return 0;
}
