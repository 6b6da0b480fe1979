// A text stream that is either an open file or a buffer in memory, with the
// calls of the C stream library.
#pragma once
#include <cstdio>

struct Sewer;

Sewer *sewer_open(int mode, const char *nameOrBuffer, const char *fopenMode, int length);
Sewer *sewer_fopen(const char *name, const char *fopenMode);
Sewer *sewer_open_fp(FILE *stream, int doNotClose);
void sewer_reopen_for_reading(Sewer *s);
void sewer_reopen_for_writing(Sewer *s);
char *sewer_buffer(Sewer *s);
int sewer_length(Sewer *s);
int sewer_is_memory(Sewer *s);
int sewer_write(Sewer *s, const void *data, int count);
int sewer_fputc(int c, Sewer *s);
int sewer_fputs(const char *text, Sewer *s);
int sewer_fprintf(Sewer *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
char *sewer_fgets(char *buffer, int size, Sewer *s);
int sewer_fflush(Sewer *s);
int sewer_feof(Sewer *s);
int sewer_fclose(Sewer *s);
// Cuts a memory stream being written back to its first `length` bytes.
void sewer_truncate(Sewer *s, int length);
