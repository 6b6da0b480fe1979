// File and path services of the support layer: extensions, existence, copying,
// moving, removing and creating paths.
#pragma once

// A new text (released with gmem_kv_free) of the path with ".extension" added;
// an extension that already starts with '.' is added as it is.
char *astr_add_extent(const char *path, const char *extension);
// A new text of the path without the extension of its last component.
char *astr_remove_extent(const char *path);
// 1 when the text ends with the tail, else 0.
int astr_str_matches_at_tail(const char *text, const char *tail);
// 1 when both paths name the same existing file or folder (or are equal texts), else 0.
int gdir_compare_paths(const char *a, const char *b);
// Answers 1 on success, 0 on failure unless said otherwise. Flag 1 of gfile_rm
// removes a folder with its contents.
int gfile_rm(const char *path, int flags);
int gfile_cp(const char *source, const char *destination, int flags);
int gfile_chmod(const char *path, int mode);
int gfile_move(const char *source, const char *destination);
int gfile_copy(const char *source, const char *destination);
int gfile_exists(const char *path);
int gfile_hasfullpath(const char *path);
// File names compare as texts (case matters on this system).
int gfile_file_name_strcmp(const char *a, const char *b);
int gfile_file_name_strncmp(const char *a, const char *b, int count);
// Creates the folder, with its missing parents when `parents` is not 0; 1 on success.
int gfile_mkdir(const char *path, int parents, int mode);
