// File and path services over the standard library's filesystem calls.
#include "qcl/gfile.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "qcl/qcl.h"

namespace {
namespace fs = std::filesystem;

// The extra byte carries the terminating zero along, so an empty text still gets a block of one
// byte.
char *copy_text(const std::string &text)
{
    char *copy = static_cast<char *>(gmem_kv_malloc(text.size() + 1, 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}
} // namespace

char *astr_add_extent(const char *path, const char *extension)
{
    std::string text = path;
    // An empty extension adds no dot: "a" stays "a", while "raw" and ".raw" both give "a.raw".
    if (*extension && *extension != '.')
        text += '.';
    return copy_text(text + extension);
}

char *astr_remove_extent(const char *path)
{
    std::string text = path;
    size_t slash = text.rfind('/'), dot = text.rfind('.');
    // A dot in a folder name doesn't count: in "/a.b/c" the dot at 2 lies before the slash at 4.
    // In "/a/.rc" the dot directly follows the slash, so the name stays whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        text.erase(dot);
    return copy_text(text);
}

int astr_str_matches_at_tail(const char *text, const char *tail)
{
    size_t n = std::strlen(text), m = std::strlen(tail);
    // The length test comes first, or a longer tail would move the pointer before the text. An
    // empty tail matches any text.
    return m <= n && std::strcmp(text + n - m, tail) == 0;
}

int gdir_compare_paths(const char *a, const char *b)
{
    std::error_code error;
    // Equal texts match even if nothing exists there; otherwise links are followed, and an error
    // gives 0.
    return std::strcmp(a, b) == 0 || fs::equivalent(a, b, error);
}

int gfile_rm(const char *path, int flags)
{
    std::error_code error;
    // remove_all returns a count, and on failure the largest value of its type, hence the extra
    // error test. A missing path counts 0 and so answers 0.
    if (flags & 1)
        return fs::remove_all(path, error) > 0 && !error;
    return fs::remove(path, error) && !error;
}

int gfile_cp(const char *source, const char *destination, int flags)
{
    std::error_code error;
    auto options = fs::copy_options::overwrite_existing;
    if (flags & 1)
        options |= fs::copy_options::recursive;
    fs::copy(source, destination, options, error);
    return !error;
}

int gfile_chmod(const char *path, int mode) { return chmod(path, (mode_t)(mode & 07777)) == 0; }

// The source is removed only once its copy has succeeded.
int gfile_move(const char *source, const char *destination)
{
    std::error_code error;
    fs::rename(source, destination, error);
    if (!error)
        return 1;
    // Across file systems a move is a copy followed by a removal.
    return gfile_cp(source, destination, 1) && gfile_rm(source, 1);
}

int gfile_copy(const char *source, const char *destination) { return gfile_cp(source, destination, 0); }

int gfile_exists(const char *path)
{
    std::error_code error;
    return fs::exists(path, error);
}

int gfile_hasfullpath(const char *path) { return path[0] == '/'; }

int gfile_file_name_strcmp(const char *a, const char *b) { return std::strcmp(a, b); }

int gfile_file_name_strncmp(const char *a, const char *b, int count)
{
    // A negative count would turn into a huge size_t and compare the whole names.
    return count <= 0 ? 0 : std::strncmp(a, b, (size_t)count);
}

int gfile_mkdir(const char *path, int parents, int mode)
{
    std::error_code error;
    bool made = parents ? fs::create_directories(path, error) : fs::create_directory(path, error);
    // A folder that already exists is not "made", so it answers 0 and keeps its mode.
    if (!made || error)
        return 0;
    // Set separately because creation is subject to the umask; new parents keep their default
    // mode.
    return chmod(path, (mode_t)(mode & 07777)) == 0;
}
