#include "qcl/qcl.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "qcl/memory.h"

void *qcl_malloc(size_t size) { return MMalloc(size); }
void *qcl_calloc(size_t count, size_t size) { return MMcalloc(count, size); }
void *qcl_realloc(void *block, size_t size) { return MMrealloc(block, size); }
void qcl_free(void *block) { MMfree(block); }

void *gmem_kv_malloc(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return MMalloc(count * size);
}

void *gmem_kv_calloc(size_t count, size_t size) { return MMcalloc(count, size); }

void *gmem_kv_realloc(void *block, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return MMrealloc(block, count * size);
}

void gmem_kv_free(void *block) { MMfree(block); }

int qcl_strcmp(const char *a, const char *b) { return std::strcmp(a, b); }
int qcl_strcasecmp(const char *a, const char *b) { return strcasecmp(a, b); }
int qcl_strncasecmp(const char *a, const char *b, size_t n) { return strncasecmp(a, b, n); }

const char *strrstr(const char *text, const char *needle)
{
    if (!text || !needle)
        return nullptr;
    size_t n = std::strlen(needle), length = std::strlen(text);
    if (n > length)
        return nullptr;
    for (size_t i = length - n + 1; i-- > 0;)
        if (std::strncmp(text + i, needle, n) == 0)
            return text + i;
    return nullptr;
}

FILE *qcl_fopen(const char *name, const char *mode) { return std::fopen(name, mode); }
int qcl_fclose(FILE *stream) { return stream ? std::fclose(stream) : 0; }
const char *astr_get_environment(const char *name) { return std::getenv(name); }
int qcl_stat(const char *path, struct stat *status) { return stat(path, status); }
int qcl_mkdir(const char *path, int mode) { return mkdir(path, (mode_t)mode); }

double gui_sin(double angle) { return std::sin(angle); }
double gui_cos(double angle) { return std::cos(angle); }
double gui_tan(double angle) { return std::tan(angle); }
