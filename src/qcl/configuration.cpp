// Configuration lookup: the process environment first, then the files of the
// current configuration, so a user can set any key either way.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "qcl/qcl.h"
#include "qcl/regular_file.h"

namespace {

std::string currentConfiguration = "zvkelvosim";

// The next line without its end; false at the end of the file.
bool read_line(FILE *in, std::string &line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n')
        line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

bool lookup_file(const std::string &path, const char *key, std::string &value)
{
    std::unique_ptr<FILE, int (*)(FILE *)> in(qcl_fopen_regular(path.c_str(), "r", nullptr), std::fclose);
    if (!in)
        return false;
    std::string line;
    while (read_line(in.get(), line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        size_t equals = line.find('=', start);
        if (equals == std::string::npos)
            continue;
        std::string name = line.substr(start, equals - start);
        while (!name.empty() && std::isspace((unsigned char)name.back()))
            name.pop_back();
        if (name != key)
            continue;
        value = line.substr(equals + 1);
        while (!value.empty() && (value.back() == '\r' || std::isspace((unsigned char)value.back())))
            value.pop_back();
        size_t first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first);
        return true;
    }
    return false;
}

bool lookup(const char *key, const char *configuration, std::string &value)
{
    if (const char *fromEnvironment = std::getenv(key)) {
        value = fromEnvironment;
        return true;
    }
    std::string name = configuration && *configuration ? configuration : currentConfiguration;
    if (const char *home = std::getenv("HOME"))
        if (lookup_file(std::string(home) + "/.zvkelvosim/" + name + ".cfg", key, value))
            return true;
    if (const char *root = std::getenv("ZVKELVO_DIR"))
        if (lookup_file(std::string(root) + "/config/" + name + ".cfg", key, value))
            return true;
    return false;
}

} // namespace

int gui_env_init(int) { return 0; }
int gui_env_deinit(int) { return 0; }

int gui_env_open(const char *name)
{
    if (!name || !*name)
        return 1;
    currentConfiguration = name;
    return 0;
}

void astr_set_environment(const char *name)
{
    if (name && *name)
        currentConfiguration = name;
}

int gui_env_get_kv(const char *key, char *value, const char *configuration, size_t size, int)
{
    std::string found;
    if (!key || !lookup(key, configuration, found) || found.size() + 1 > size)
        return 1;
    std::memcpy(value, found.c_str(), found.size() + 1);
    return 0;
}

int gui_env_expand_str(char *out, const char *text, size_t size, int)
{
    std::string result;
    for (size_t i = 0; text[i];) {
        if (text[i] != '$') {
            result += text[i++];
            continue;
        }
        size_t start = i + 1, end;
        bool braced = text[start] == '{';
        if (braced) {
            const char *close = std::strchr(text + start, '}');
            if (!close)
                return 1;
            end = (size_t)(close - text);
            ++start;
        } else {
            end = start;
            while (std::isalnum((unsigned char)text[end]) || text[end] == '_')
                ++end;
        }
        if (end == start) {
            result += '$';
            ++i;
            continue;
        }
        const char *variable = std::getenv(std::string(text + start, end - start).c_str());
        if (!variable)
            return 1;
        result += variable;
        i = braced ? end + 1 : end;
    }
    if (result.size() + 1 > size)
        return 1;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

const char *astr_environment_string(const char *key, char *out, size_t size)
{
    std::string found;
    if (!lookup(key, nullptr, found))
        return nullptr;
    if (gui_env_expand_str(out, found.c_str(), size, 0) != 0)
        return nullptr;
    return out;
}

int ZVenv_get_and_expand(const char *configuration, const char *key, char *result, int, size_t size, int)
{
    if (size == 0)
        return 1;
    result[0] = '\0';
    std::string found;
    if (!lookup(key, configuration, found))
        return 1;
    return gui_env_expand_str(result, found.c_str(), size, 0);
}
