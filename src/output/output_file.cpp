// Result files written under a temporary name and moved into place whole.
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gendata/gendata.h"
#include "qcl/qcl.h"
#include "qcl/regular_file.h"
#include "utils/utils.h"

FILE *output_file_open(const char *path, char **temporary, int (*is_ours)(const char *candidate))
{
    *temporary = nullptr;
    struct stat info;
    bool absent = lstat(path, &info) != 0 && errno == ENOENT;
    if (absent || S_ISREG(info.st_mode)) {
        ZV_remove_stale_temporaries(path, is_ours);
        std::string pattern = std::string(path) + ".XXXXXX";
        char *name = StringSave(pattern.c_str());
        int descriptor = name ? mkstemp(name) : -1;
        if (descriptor >= 0) {
            // The new file gets the old one's permissions, or those a plain
            // creation would give.
            mode_t mask = umask(0);
            umask(mask);
            fchmod(descriptor, absent ? (0666 & ~mask) : (info.st_mode & 07777));
            // Held while this writer lives, so that another run's clean-up of
            // stale temporaries leaves this one alone.
            flock(descriptor, LOCK_EX | LOCK_NB);
            FILE *stream = fdopen(descriptor, "w");
            if (stream) {
                *temporary = name;
                return stream;
            }
            close(descriptor);
            unlink(name);
        }
        gmem_kv_free(name);
    }
    return qcl_fopen(path, "w");
}

int output_file_close(FILE *stream, const char *path, char **temporary)
{
    int error = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream))
        error = errno ? errno : EIO;
    if (std::fclose(stream) != 0 && !error)
        error = errno ? errno : EIO;
    if (*temporary) {
        // The old file goes first: renaming over a file that still has data
        // makes some file systems write the new file's blocks out before the
        // rename returns, a wait that a plain replacement does not need (the
        // file is not synced either: the checked writes and close are what
        // tell a complete file from a broken one). Should the unlink fail,
        // the rename replaces the old file itself.
        bool old_removed = !error && unlink(path) == 0;
        if (!error && std::rename(*temporary, path) != 0)
            error = errno;
        // A complete file whose old version is gone stays under its
        // temporary name rather than being lost.
        if (error && !old_removed)
            unlink(*temporary);
        gmem_kv_free(*temporary);
        *temporary = nullptr;
    }
    errno = error;
    return error == 0;
}

int output_file_starts_with(const char *candidate, const char *text)
{
    FILE *file = qcl_fopen_regular(candidate, "rb", nullptr);
    if (!file)
        return 0;
    char head[64] = {};
    size_t length = std::strlen(text) < sizeof head ? std::strlen(text) : sizeof head;
    size_t got = std::fread(head, 1, length, file);
    std::fclose(file);
    return got == length && std::memcmp(head, text, length) == 0;
}

void report_file_error(int level, const char *format, const char *path, int error)
{
    // The caller may still report the failure in its own words.
    const int saved = errno;
    const char *name = path ? path : "";
    int length = std::snprintf(nullptr, 0, format, name);
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0)
        std::snprintf(text.data(), text.size() + 1, format, name);
    if (error != 0)
        PrintErrorMessages(level, nullptr, "%s\n    %s\n", text.c_str(), std::strerror(error));
    else
        PrintErrorMessages(level, nullptr, "%s\n", text.c_str());
    errno = saved;
}
