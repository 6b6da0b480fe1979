// Opening a file that is to be read: only a regular file is opened.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qcl/regular_file.h"

const char *const kQclNotRegular = "not a regular file";

int qcl_open_regular(const char *path, int flags, const char **why)
{
    const char *scratch = nullptr;
    if (!why)
        why = &scratch;
    *why = nullptr;
    if (!path || !*path) {
        errno = ENOENT;
        *why = std::strerror(errno);
        return -1;
    }
    // A device is never opened (opening some has effects of its own). The
    // descriptor is checked again, since the name may have changed between
    // the look and the open, and is opened without waiting for a writer
    // should it have become a pipe.
    struct stat info {};
    if (stat(path, &info) != 0) {
        *why = std::strerror(errno);
        return -1;
    }
    if (S_ISREG(info.st_mode)) {
        int descriptor = open(path, flags | O_NONBLOCK);
        if (descriptor < 0) {
            *why = std::strerror(errno);
            return -1;
        }
        if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
            fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
            return descriptor;
        }
        close(descriptor);
    }
    errno = EINVAL;
    *why = kQclNotRegular;
    return -1;
}

FILE *qcl_fopen_regular(const char *path, const char *mode, const char **why)
{
    const char *scratch = nullptr;
    if (!why)
        why = &scratch;
    const bool update = mode && std::strchr(mode, '+') != nullptr;
    if (!mode || mode[0] != 'r') {
        errno = EINVAL;
        *why = std::strerror(errno);
        return nullptr;
    }
    int descriptor = qcl_open_regular(path, update ? O_RDWR : O_RDONLY, why);
    if (descriptor < 0)
        return nullptr;
    FILE *stream = fdopen(descriptor, mode);
    if (!stream) {
        *why = std::strerror(errno);
        int saved = errno;
        close(descriptor);
        errno = saved;
    }
    return stream;
}
