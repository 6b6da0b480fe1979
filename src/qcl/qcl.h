// Our own stand-in for the support library: a thin layer over the C library
// with the entry points the rest of the program calls.
#pragma once
#include <cstddef>
#include <cstdio>

// Memory. All families share the program's own heap, so a block from one may be
// released by gmem_kv_free (text copies made by StringSave are).
void *qcl_malloc(size_t size);
void *qcl_calloc(size_t count, size_t size);
void *qcl_realloc(void *block, size_t size);
void qcl_free(void *block);
void *gmem_kv_malloc(size_t count, size_t size);
void *gmem_kv_calloc(size_t count, size_t size);
void *gmem_kv_realloc(void *block, size_t count, size_t size);
void gmem_kv_free(void *block);

// Strings and files.
int qcl_strcmp(const char *a, const char *b);
int qcl_strcasecmp(const char *a, const char *b);
int qcl_strncasecmp(const char *a, const char *b, size_t n);
// Last occurrence of `needle` in `text`, or null.
const char *strrstr(const char *text, const char *needle);
FILE *qcl_fopen(const char *name, const char *mode);
int qcl_fclose(FILE *stream);
const char *astr_get_environment(const char *name);
struct stat;
int qcl_stat(const char *path, struct stat *status);
int qcl_mkdir(const char *path, int mode);

// Mathematics.
double gui_sin(double angle);
double gui_cos(double angle);
double gui_tan(double angle);
