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

// Configuration lookup. A key is answered from the process environment first,
// then from the configuration files of the current configuration name:
// $HOME/.zvkelvosim/<name>.cfg and, when ZVKELVO_DIR is set,
// $ZVKELVO_DIR/config/<name>.cfg, lines "KEY=VALUE" ("#" starts a comment).
// The calls answer 0 for success unless said otherwise.
int gui_env_init(int flags);
int gui_env_deinit(int flags);
// Makes `name` the configuration that later lookups read; 0 on success.
int gui_env_open(const char *name);
int gui_env_get_kv(const char *key, char *value, const char *configuration, size_t size, int flags);
// Expands $NAME and ${NAME} from the process environment into `out`; an
// unknown variable or a result longer than size - 1 fails.
int gui_env_expand_str(char *out, const char *text, size_t size, int flags);
void astr_set_environment(const char *name);
// The value of a key, expanded, copied into `out`; null when missing.
const char *astr_environment_string(const char *key, char *out, size_t size);
// Empties `result`, reads `key` and expands it; 0 on success.
int ZVenv_get_and_expand(const char *configuration, const char *key, char *result, int flags, size_t size,
                         int options);
