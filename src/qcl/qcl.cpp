#include "qcl/qcl.h"

#include <cstdint>
#include <cstring>

#include "utils/utils.h"

void *qcl_malloc(size_t size) { return MMalloc(size); }
void *qcl_calloc(size_t count, size_t size) { return MMcalloc(count, size); }
void *qcl_realloc(void *block, size_t size) { return MMrealloc(block, size); }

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
FILE *qcl_fopen(const char *name, const char *mode) { return std::fopen(name, mode); }
int qcl_fclose(FILE *stream) { return stream ? std::fclose(stream) : 0; }
