// The one open of a file that input names (a netlist, a data file, a
// script): only a regular file is read, since a device (/dev/zero) reads
// without end, a pipe with no writer blocks the open and a folder holds no
// text. Neither call waits on a pipe; a device is never opened.
#pragma once
#include <cstdio>

// The reason given for a path that is not a regular file.
extern const char *const kQclNotRegular; // "not a regular file"

// `flags` are those of open(2) (O_RDONLY, O_RDWR, O_NOFOLLOW); the
// descriptor comes back as an ordinary blocking one. On failure -1 with
// `why`, when given, set to the reason a message gives after the file's
// name: the system's text of the failed look or open, or kQclNotRegular.
int qcl_open_regular(const char *path, int flags, const char **why);

// The same as a stream; `mode` is a read mode ("r", "rb", "r+", "rb+").
FILE *qcl_fopen_regular(const char *path, const char *mode, const char **why);
