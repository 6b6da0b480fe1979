// Token files: the writer that records the compiler's program-building steps,
// the loader that replays them through the program builder, and the search
// that finds, compiles on demand and loads Ksl files by name.
#pragma once
#include <cstdint>
#include <ctime>

// Identification word of a token file in the writer's own byte order.
constexpr uint32_t kTokenFileId = 0xFF000CFFu;
constexpr int kTokenFileVersion = 100;

// Writer (one file at a time); every operation answers 1 on success, 0 on failure.
int awri_write_token_file(const char *path, const char *sourceName);
int awri_close_token_file();
int awri_vocab_index(const char *name);
int awri_word_index(int vocabIndex, const char *name);
int awri_token_index(const char *name);
int awri_define_global(int vocabIndex, const char *name);
int awri_global_reference(int wordIndex);
int awri_token_reference(int tokenIndex, int memberType);
int awri_integer_literal(int32_t value);
int awri_real_literal(double value);
int awri_complex_literal(double re, double im);
int awri_string_literal(const char *text);
int awri_null_literal();
int awri_call_operation(int op, int line, int column, int count);
int awri_begin_function(int line, int column);
int awri_define_argument(int index, const char *name);
int awri_define_local(int index, const char *name);
int awri_store_arg_ref(int index);
int awri_store_local_ref(int index);
int awri_store_literal_value();
int awri_store_operation(int op, int line, int column, int count);
int awri_define_label(int label);
int awri_set_label(int label);
int awri_store_branch_true(int line, int column, int label);
int awri_end_function(int wordIndex, int line, int column);
int awri_drop_local(int count);
int awri_store_branch_table(int line, int column, int low, int high, int defaultLabel, const int16_t *labels);
int awri_char_literal(int c);
int awri_bool_literal(int b);

// Compiler entry points that write token files.
int agram_compile_file(const char *sourcePath, const char *tokenPath);
int agram_compile_comd(const char *text, const char *tokenPath);
int acomp_open_ktf(const char *path, const char *sourceName);
int acomp_close_ktf();

// Loader.
int aload_file(const char *path, const char *voc);
int aload_file_no_execute(const char *path, const char *voc);
// The first instruction at or after the zero-based position; on success the
// buffer (of `capacity` bytes, holding the token path on entry) receives the
// source name from the file's header.
int aload_find_location(char *buffer, int capacity, int *line, int *column);
void aload_clear_tables(int vocabBase, int wordBase, int tokenBase);
void aload_clear_all();

// Source search and compile on demand.
int autil_test_name(char *path, int capacity, time_t *time);
int autil_find_file(const char *name, char *path, int capacity, time_t *time);
// autil_find_file with the search path in place of the interpreter's when it is not empty.
int autil_find_file_path(const char *name, const char *searchPath, char *path, int capacity, time_t *time);
int autil_compile_file(char *path, int capacity, time_t sourceTime, time_t *tokenTime);
int autil_load_compiled_file(const char *voc, const char *tokenPath, time_t time);
int autil_find_and_load_file(const char *voc, const char *name);
int autil_load_file(const char *voc, const char *name);
int autil_load_file_path(const char *voc, const char *name, const char *searchPath);
int autil_file_loaded(const char *voc, const char *name, const char *searchPath);
int autil_loading(const char **path, time_t *time);
// Brackets the reading of a source file by name for autil_loading: the file,
// its modification time and one more level of depth; the end restores them.
void autil_begin_loading(const char *path, time_t time);
void autil_end_loading();
// The search path (entries separated by ':'); null or empty clears it.
void autil_set_path(const char *path);
const char *autil_get_path();
// Empties the loaded-file list (the interpreter's restart).
void autil_clear_loaded_files();
