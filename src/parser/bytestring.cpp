/*
 * Keeps text of growing length in one heap block that is null-terminated again after each
 * successful change, so data can be read as a C string. Appends go through bs_expand, which makes
 * room first; bs_grow and bs_catn then move the length and write the new terminator. The functions
 * returning int give 1 on success and 0 with the buffer unchanged.
 */
#include "parser/bytestring.h"

#include <climits>
#include <cstring>

#include "qcl/qcl.h"

static const int kInitialCapacity = 20;

bs *bs_init()
{
    bs *buffer = static_cast<bs *>(qcl_malloc(sizeof(bs)));
    if (!buffer)
        return nullptr;
    buffer->data = static_cast<char *>(qcl_malloc(kInitialCapacity));
    if (!buffer->data) {
        gmem_kv_free(buffer);
        return nullptr;
    }
    buffer->capacity = kInitialCapacity;
    buffer->length = 0;
    buffer->data[0] = 0;
    return buffer;
}

bs *bs_clear(bs *buffer)
{
    if (buffer) {
        buffer->length = 0;
        buffer->data[0] = 0;
    }
    return buffer;
}

// Growing by at least the current capacity keeps appends amortised constant.
int bs_expand(bs *buffer, int n)
{
    if (!buffer || n < 0)
        return 0;
    // The strict comparison keeps one byte for the terminator: with length 15 and capacity 20, n =
    // 4 fits, while n = 5 grows the block to 40.
    if (buffer->length + static_cast<long long>(n) < buffer->capacity)
        return 1;
    long long capacity = buffer->capacity + static_cast<long long>(n > buffer->capacity ? n : buffer->capacity);
    if (capacity > INT_MAX)
        return 0;
    char *data = static_cast<char *>(qcl_realloc(buffer->data, static_cast<size_t>(capacity)));
    if (!data)
        return 0;
    buffer->data = data;
    buffer->capacity = static_cast<int>(capacity);
    return 1;
}

int bs_grow(bs *buffer, int n)
{
    if (!bs_expand(buffer, n))
        return 0;
    // The n bytes gained are not filled in here; the caller writes them.
    buffer->length += n;
    buffer->data[buffer->length] = 0;
    return 1;
}

int bs_catn(bs *buffer, const char *text, int n)
{
    if (!bs_expand(buffer, n))
        return 0;
    std::memcpy(buffer->data + buffer->length, text, n);
    buffer->length += n;
    buffer->data[buffer->length] = 0;
    return 1;
}

int bs_cat(bs *buffer, const char *text) { return bs_catn(buffer, text, static_cast<int>(std::strlen(text))); }

int bs_truncate(bs *buffer, int n)
{
    if (!buffer || n < 0 || n > buffer->length)
        return 0;
    buffer->length -= n;
    buffer->data[buffer->length] = 0;
    return 1;
}

void bs_free(bs *buffer)
{
    if (!buffer)
        return;
    gmem_kv_free(buffer->data);
    gmem_kv_free(buffer);
}
