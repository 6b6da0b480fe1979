// Loading Ksl code by name: the name is looked up along the search path and in
// the directory of the file being loaded, a source is compiled into the token
// file beside it when that is missing or older, and the token file is loaded.
// A folder name loads every Ksl file in it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/token_file.h"
#include "qcl/aerr.h"

extern int AfnlibErrorLevel;

namespace {
std::string AutilPath;
std::string currentWD = "./";
std::string currentFile;
time_t currentTime = 0;
int loadDepth = 0;
std::vector<std::string> loadedFiles;

bool stat_path(const std::string &path, struct stat &info) { return ::stat(path.c_str(), &info) == 0; }

// Extension of the last path component (without the point), or empty.
std::string extension_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return "";
    return path.substr(dot + 1);
}

std::string with_extension(const std::string &path, const char *extension)
{
    std::string stem = path;
    if (!extension_of(path).empty())
        stem = path.substr(0, path.rfind('.'));
    return stem + "." + extension;
}

bool store(const std::string &value, char *buffer, int capacity)
{
    if ((int)value.size() >= capacity)
        return false;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return true;
}

bool warnings() { return AfnlibErrorLevel < 1; }
bool errors() { return AfnlibErrorLevel < 2; }

// Whether the source is newer than its token file, to the full precision of
// the file system: a source saved within the second after its token file was
// written is newer, and the token file must not be taken for it.
bool source_newer(const std::string &source, time_t sourceTime, const struct stat &token)
{
    struct stat info {};
    if (!stat_path(source, info) || info.st_mtime != sourceTime)
        return difftime(sourceTime, token.st_mtime) > 0;
    if (info.st_mtim.tv_sec != token.st_mtim.tv_sec)
        return info.st_mtim.tv_sec > token.st_mtim.tv_sec;
    return info.st_mtim.tv_nsec > token.st_mtim.tv_nsec;
}

enum class Compile { Beside, Elsewhere, Failed };

// Compiles the source into a new private file named after `pattern` (whose
// last `suffix` characters are kept after the six it replaces); its name goes
// to *name when the compile succeeds, and a failed compile leaves no file.
enum class NewFile { NotMade, Failed, Compiled };
NewFile compile_into_new_file(const std::string &source, const std::string &pattern, int suffix, std::string *name)
{
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemps(buffer.data(), suffix);
    if (fd < 0)
        return NewFile::NotMade;
    close(fd);
    if (!agram_compile_file(source.c_str(), buffer.data())) {
        std::remove(buffer.data());
        return NewFile::Failed;
    }
    *name = buffer.data();
    return NewFile::Compiled;
}

// A compile writes a temporary file beside the token file and renames it over
// the token file only when the compile succeeded, so a failed compile leaves
// an older token file exactly as it was. A folder that takes no new file (read
// only, or the token path taken by something that is not a file) does not keep
// a source from loading: when `elsewhere` is given, the compile goes to a
// private file of the temporary folder, which `elsewhere` then names.
Compile compile_source(const std::string &source, const std::string &token, std::string *elsewhere)
{
    std::string name;
    switch (compile_into_new_file(source, token + ".XXXXXX", 0, &name)) {
    case NewFile::Failed:
        return Compile::Failed;
    case NewFile::Compiled:
        if (std::rename(name.c_str(), token.c_str()) == 0) {
            chmod(token.c_str(), 0644);
            return Compile::Beside;
        }
        std::remove(name.c_str());
        break;
    case NewFile::NotMade:
        break;
    }
    if (!elsewhere)
        return Compile::Failed;
    const char *folder = std::getenv("TMPDIR");
    const std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/ksl_XXXXXX.ktf";
    return compile_into_new_file(source, pattern, 4, elsewhere) == NewFile::Compiled ? Compile::Elsewhere
                                                                                       : Compile::Failed;
}

// Compile on demand (autil_compile_file); with `elsewhere` a folder that takes
// no token file compiles into the temporary folder, and the path then names
// the token file beside the source that the load stands for.
int compile_on_demand(char *path, int capacity, time_t sourceTime, time_t *tokenTime, std::string *elsewhere)
{
    std::string source = with_extension(path, "ksl"), token = with_extension(path, "ktf");
    struct stat info {};
    bool older = stat_path(token, info) && S_ISREG(info.st_mode);
    if (older && !source_newer(source, sourceTime, info)) {
        if (!store(token, path, capacity))
            return 0;
        *tokenTime = info.st_mtime;
        return 1;
    }
    switch (compile_source(source, token, elsewhere)) {
    case Compile::Beside:
        if (stat_path(token, info) && store(token, path, capacity)) {
            *tokenTime = info.st_mtime;
            return 1;
        }
        break;
    case Compile::Elsewhere:
        if (stat_path(*elsewhere, info) && store(token, path, capacity)) {
            *tokenTime = info.st_mtime;
            return 1;
        }
        std::remove(elsewhere->c_str());
        elsewhere->clear();
        break;
    case Compile::Failed:
        break;
    }
    if (warnings())
        aerr_process_warning("KSL", 51, "error compiling KSL file", "%s", source.c_str());
    aerr_clear();
    if (older && store(token, path, capacity)) {
        if (warnings())
            aerr_process_warning("KSL", 66, "loading old compiled KSL file", "%s", token.c_str());
        *tokenTime = info.st_mtime;
        return 1;
    }
    return 0;
}

// Loads the token file `file` standing for `token`, the token file beside its
// source (the same path unless the compile went elsewhere): the load runs in
// the folder of `token` and is recorded under it.
int load_token(const char *voc, const std::string &file, const std::string &token, time_t time)
{
    autil_begin_loading(file == token ? token.c_str() : with_extension(token, "ksl").c_str(), time);
    size_t slash = token.rfind('/');
    currentWD = slash == std::string::npos ? "./" : token.substr(0, slash + 1);
    int ok = aload_file(file.c_str(), voc);
    if (ok) {
        loadedFiles.push_back(token);
    } else if (AerrFlag) {
        aerr_add_location();
        aerr_report();
    }
    autil_end_loading();
    return ok;
}

std::vector<std::string> path_entries(const std::string &path)
{
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            entries.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::vector<std::string> folder_entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *entry = readdir(dir))
            names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

int load_directory(const char *voc, const std::string &folder)
{
    std::string base = folder.back() == '/' ? folder : folder + "/";
    int result = 1;
    char path[1024];
    // Sources of a folder that takes no token file, by the token file they stand
    // for: compiled elsewhere, loaded in that token file's place.
    std::vector<std::pair<std::string, std::string>> elsewhere;
    for (const std::string &name : folder_entries(folder)) {
        if (extension_of(name) != "ksl")
            continue;
        struct stat info {};
        if (!store(base + name, path, sizeof path) || !stat_path(path, info)) {
            if (errors())
                aerr_process_error("KSL", 52, "compiled KSL file is missing", "%s", (base + name).c_str());
            result = 0;
            continue;
        }
        time_t tokenTime = 0;
        std::string compiled;
        if (!compile_on_demand(path, sizeof path, info.st_mtime, &tokenTime, &compiled)) {
            if (warnings())
                aerr_process_warning("KSL", 52, "compiled KSL file not created", "%s",
                                     with_extension(base + name, "ktf").c_str());
            result = 0;
        } else if (!compiled.empty()) {
            elsewhere.emplace_back(path, compiled);
        }
    }
    // The folder is listed again: the compiles may have added token files.
    std::vector<std::string> names = folder_entries(folder);
    for (const auto &[token, file] : elsewhere) {
        struct stat info {};
        if (!stat_path(file, info) || !load_token(voc, file, token, info.st_mtime)) {
            if (warnings())
                aerr_process_warning("KSL", 55, "compiled KSL file not loaded", "%s", token.c_str());
            result = 0;
        }
        std::remove(file.c_str());
        // An older token file beside the source is not loaded for it.
        std::erase(names, token.substr(base.size()));
    }
    for (const std::string &name : names) {
        if (extension_of(name) != "ktf")
            continue;
        struct stat info {};
        if (!stat_path(base + name, info)) {
            if (errors())
                aerr_process_error("KSL", 52, "compiled KSL file is missing", "%s", (base + name).c_str());
            result = 0;
            continue;
        }
        if (!autil_load_compiled_file(voc, (base + name).c_str(), info.st_mtime)) {
            if (warnings())
                aerr_process_warning("KSL", 55, "compiled KSL file not loaded", "%s", (base + name).c_str());
            result = 0;
        }
    }
    return result;
}

// Resolves a name to the token path it loads from; empty when not found.
std::string token_path_of(const char *name)
{
    char path[1024];
    time_t time = 0;
    int kind = autil_find_file(name, path, sizeof path, &time);
    if (kind == 2 || kind == 3)
        return with_extension(path, "ktf");
    return "";
}

// While it lives, a search path replaces the interpreter's.
struct PathScope {
    std::string saved = AutilPath;
    bool active = false;
    explicit PathScope(const char *path)
    {
        if (path && *path) {
            AutilPath = path;
            active = true;
        }
    }
    ~PathScope()
    {
        if (active)
            AutilPath = saved;
    }
};
} // namespace

namespace {
struct LoadingState {
    std::string directory, file;
    time_t time;
};
std::vector<LoadingState> savedLoading;
} // namespace

void autil_begin_loading(const char *path, time_t time)
{
    savedLoading.push_back({currentWD, currentFile, currentTime});
    currentFile = path ? path : "";
    currentTime = time;
    ++loadDepth;
}

void autil_end_loading()
{
    if (savedLoading.empty())
        return;
    currentWD = savedLoading.back().directory;
    currentFile = savedLoading.back().file;
    currentTime = savedLoading.back().time;
    savedLoading.pop_back();
    --loadDepth;
}

void autil_set_path(const char *path) { AutilPath = path ? path : ""; }
const char *autil_get_path() { return AutilPath.c_str(); }
void autil_clear_loaded_files() { loadedFiles.clear(); }

int autil_test_name(char *path, int capacity, time_t *time)
{
    std::string name = path;
    struct stat info {};
    int kind = 0;
    if (name.size() >= 2 && name.back() == '/') {
        std::string folder = name.substr(0, name.size() - 1);
        if (stat_path(folder, info) && S_ISDIR(info.st_mode))
            kind = 1;
    } else if (std::string extension = extension_of(name); !extension.empty()) {
        if (extension == "ksl" || extension == "ktf")
            kind = stat_path(name, info) && S_ISREG(info.st_mode) ? (extension == "ksl" ? 2 : 3) : 0;
    } else {
        std::string source = name + ".ksl", token = name + ".ktf";
        if (stat_path(source, info) && S_ISREG(info.st_mode) && store(source, path, capacity))
            kind = 2;
        else if (stat_path(token, info) && S_ISREG(info.st_mode) && store(token, path, capacity))
            kind = 3;
    }
    if (kind && time)
        *time = info.st_mtime;
    return kind;
}

int autil_find_file(const char *name, char *path, int capacity, time_t *time)
{
    if (capacity > 0)
        path[0] = '\0';
    if (!name || !*name || std::strcmp(name, "/") == 0)
        return 0;
    std::string text = name;
    std::string trimmed = text.back() == '/' ? text.substr(0, text.size() - 1) : text;
    std::vector<std::string> candidates;
    if (trimmed.find('/') != std::string::npos) {
        candidates.push_back(text);
    } else {
        for (const std::string &entry : path_entries(AutilPath))
            candidates.push_back(entry.back() == '/' ? entry + text : entry + "/" + text);
        candidates.push_back(currentWD + text);
    }
    for (const std::string &candidate : candidates) {
        // Room for an added extension; longer paths are not looked at.
        if (!store(candidate, path, capacity - 4))
            continue;
        if (int kind = autil_test_name(path, capacity, time))
            return kind;
    }
    if (capacity > 0)
        path[0] = '\0';
    return 0;
}

int autil_compile_file(char *path, int capacity, time_t sourceTime, time_t *tokenTime)
{
    return compile_on_demand(path, capacity, sourceTime, tokenTime, nullptr);
}

int autil_load_compiled_file(const char *voc, const char *tokenPath, time_t time)
{
    std::string path = tokenPath;
    return load_token(voc, path, path, time);
}

int autil_find_and_load_file(const char *voc, const char *name)
{
    if (!name || !*name)
        return 1;
    if (!voc)
        voc = "KSL";
    char path[1024];
    time_t time = 0;
    int kind = autil_find_file(name, path, sizeof path, &time);
    std::string compiled;
    switch (kind) {
    case 0:
        if (warnings())
            aerr_process_warning("KSL", 56, "KSL file not found", "%s", name);
        return 0;
    case 1:
        return load_directory(voc, path);
    case 2: {
        time_t tokenTime = 0;
        if (!compile_on_demand(path, sizeof path, time, &tokenTime, &compiled)) {
            std::string token = with_extension(path, "ktf");
            if (errors())
                aerr_process_error("KSL", 52, "compiled KSL file not created", "%s", token.c_str());
            if (warnings())
                aerr_process_warning("KSL", 55, "compiled KSL file not loaded", "%s", token.c_str());
            return 0;
        }
        time = tokenTime;
        break;
    }
    }
    int ok = load_token(voc, compiled.empty() ? path : compiled, path, time);
    if (!compiled.empty())
        std::remove(compiled.c_str());
    if (!ok) {
        if (warnings())
            aerr_process_warning("KSL", 55, "compiled KSL file not loaded", "%s", path);
        return 0;
    }
    return 1;
}

int autil_load_file(const char *voc, const char *name)
{
    if (!AdbgVoc)
        aload_clear_all();
    const char *saved = AdbgVoc;
    AdbgVoc = voc;
    int ok = autil_find_and_load_file(voc, name);
    AdbgVoc = saved;
    return ok;
}

int autil_load_file_path(const char *voc, const char *name, const char *searchPath)
{
    PathScope scope(searchPath);
    return autil_load_file(voc, name);
}

int autil_find_file_path(const char *name, const char *searchPath, char *path, int capacity, time_t *time)
{
    PathScope scope(searchPath);
    return autil_find_file(name, path, capacity, time);
}

int autil_file_loaded(const char *, const char *name, const char *searchPath)
{
    PathScope scope(searchPath);
    std::string token = token_path_of(name);
    if (token.empty())
        return 0;
    for (const std::string &loaded : loadedFiles)
        if (loaded == token)
            return 1;
    return 0;
}

int autil_loading(const char **path, time_t *time)
{
    if (loadDepth <= 0)
        return 0;
    if (path)
        *path = currentFile.c_str();
    if (time)
        *time = currentTime;
    return 1;
}

// The Ksl words "load" and "file_loaded": a name, an optional vocabulary and
// an optional search path.
namespace {
bool optional_text(int index, std::string &out)
{
    out.clear();
    if (index >= arun_num_parm() || !arun_peek_parm(index))
        return true;
    Value *v = nullptr;
    if (!arun_get_typed_parm(index, AvalString, &v))
        return false;
    out = aval_string_text(v) ? aval_string_text(v) : "";
    aval_free_value(v);
    return true;
}

bool load_arguments(std::string &name, std::string &voc, std::string &path)
{
    Value *v = nullptr;
    if (!arun_get_typed_parm(0, AvalString, &v))
        return false;
    name = aval_string_text(v) ? aval_string_text(v) : "";
    aval_free_value(v);
    return optional_text(1, voc) && optional_text(2, path);
}
} // namespace

Value *autil_load_word()
{
    std::string name, voc, path;
    if (!load_arguments(name, voc, path))
        return nullptr;
    const char *vocabulary = !voc.empty() ? voc.c_str() : AdbgVoc && *AdbgVoc ? AdbgVoc : "KSL";
    PathScope scope(path.c_str());
    autil_find_and_load_file(vocabulary, name.c_str());
    // The load reports its own errors; the word itself succeeds.
    aerr_clear();
    return nullptr;
}

Value *autil_file_loaded_word()
{
    std::string name, voc, path;
    if (!load_arguments(name, voc, path))
        return nullptr;
    return autil_file_loaded(voc.c_str(), name.c_str(), path.empty() ? nullptr : path.c_str()) ? AvalTrue : AvalFalse;
}
