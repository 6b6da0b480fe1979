// The scratch file a file-reader fuzz target writes each input to, so that
// the reader opens it as a run would: one file per process, removed at exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The file's path ("" when none could be made).
inline const std::string &fuzz_scratch_path()
{
    static std::string path = [] {
        char name[] = "/tmp/zv_fuzz_file_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        std::atexit([] { std::remove(fuzz_scratch_path().c_str()); });
        return std::string(fd >= 0 ? name : "");
    }();
    return path;
}

// Writes `size` bytes to the scratch file; false when it could not.
inline bool fuzz_write_scratch(const uint8_t *data, size_t size)
{
    if (fuzz_scratch_path().empty())
        return false;
    FILE *file = std::fopen(fuzz_scratch_path().c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}
