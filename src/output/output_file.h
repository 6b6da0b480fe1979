// Text and binary result files (rawfiles, S-parameter files) that must never
// be left half-written: a file is built beside its path under a temporary
// name and moved over the path only when it closes with every write done.
#pragma once
#include <cstdio>

// Opens path for writing. When path does not exist or is a regular file, the
// stream writes a temporary `path.XXXXXX` (named in *temporary, owned by the
// caller until output_file_close), after removing stale temporaries of path
// that `is_ours` recognises; other paths (devices, pipes, links, or a folder
// where no temporary can be made) are written in place. Null on failure, with
// errno set.
FILE *output_file_open(const char *path, char **temporary, int (*is_ours)(const char *candidate));
// Flushes and closes the stream and, when every write succeeded, moves the
// temporary to path in place of the old file; otherwise the temporary is
// removed and the old file stays. Frees *temporary. 1 on success; 0 with errno telling why.
int output_file_close(FILE *stream, const char *path, char **temporary);
// Nonzero when the file starts with text (for `is_ours` checks).
int output_file_starts_with(const char *candidate, const char *text);
// Reports a result file that could not be opened or written: the message
// (`format` holds one %s, for the path) and, on a line of its own, the
// system's reason for `error` (an errno value; none when it is 0).
void report_file_error(int level, const char *format, const char *path, int error);
