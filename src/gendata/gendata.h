// The dataset store: stores of named byte streams (memory, single database
// file, directory of files), the ".ds" database file, the string store, value
// cells, variable lists, data managers, dataset variables and their sweep trees.
//
// Results: 1 success / 0 failure; handles -1 and objects NULL on failure.
// Shared records are reference counted: a new object has count 0 (its creator),
// every holder adds 1, the delete operation drops 1 and destroys at 0 or below.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

// ---------------------------------------------------------------- hash, sets, utilities

typedef int (*ZVhashNameFunc)(void *user_data, int id, const char **name, int *length);

struct ZVhash {
    void *user_data;
    ZVhashNameFunc name_callback;
    int count;
    int threshold;
    int capacity;
    int32_t *slots; // capacity pairs (id, hash)
};

ZVhash *ZVhash_new(int expected_size, void *user_data, ZVhashNameFunc callback);
void ZVhash_delete(ZVhash *table);
int ZVhash_add_entry(ZVhash *table, int id);
int ZVhash_get_by_ident(ZVhash *table, const void *key, int length);
int ZVhash_get_by_index(ZVhash *table, int id);
int ZVhash_delete_entry(ZVhash *table, int id);
int ZVhash_save_table(ZVhash *table, int *word_count, int32_t **block);
// Restores from a saved block of word_count words; a block whose counts do not
// agree with its length is refused (0).
int ZVhash_restore_table(ZVhash *table, const int32_t *block, int word_count);
int32_t ZVhash_get_hash(const void *key, int length);

typedef void (*ZVvalueFree)(void *value);
struct ZVstringDBimpl;
struct ZVstringDB {
    int case_insensitive;
    ZVstringDBimpl *tree;
    void **(*get)(ZVstringDB *set, const char *key);
    int (*add)(ZVstringDB *set, const char *key, void *value);
    int (*remove)(ZVstringDB *set, const char *key);
    int (*foreach)(ZVstringDB *set, int (*function)(const char *key, void *value, void *args), void *args);
    void (*delete_tree)(ZVstringDB *set);
    int (*get_depth)(ZVstringDB *set);
    int (*tree_empty)(ZVstringDB *set);
    ZVvalueFree value_free;
};
ZVstringDB *ZVstringDB_new(ZVvalueFree value_free, int case_insensitive);

char *ZV_stringcopy(const char *text);
char *ZV_strlwr(char *text);
int ZV_alloc_fixed_array(void **array, int *capacity, int element_size, int n);
int ZV_alloc_array_sequentially(void **array, int *used, int *capacity, int element_size, int initial_capacity);
void ZV_free_character_array(char **array, int n);
const char *ZV_quote_argument(const char *text);
char *ZV_quote_argument_copy(const char *text);
char *ZV_fixup_path(char *path);
int ZV_path_is_absolute(const char *path);
char *ZV_canonical_path(const char *path, char *out, int out_size);
char *ZV_get_directory_from_file(const char *path, char *out, int out_size);
const char *ZV_get_basename_from_file(const char *path);
char *ZVenv_ExpandEnvVariables(char *out, int out_size, const char *text);
void reinit_gendata_utils();

// Debug log. Nothing is written to a file unless the caller names one: with no
// name the messages go to the standard error stream.
extern int ZVdebug_instrument;
void ZVdebug_set_log_file(const char *path);
FILE *ZVdebug_get_output_stream();
void ZVdebug_display_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ZVdebug_dump_buffer(const void *bytes, int length);
int ZVdebug_enter(int value);
int ZVdebug_leave(int value);

// ---------------------------------------------------------------- store layer

enum {
    ZV_STORE_MEMORY = 1,
    ZV_STORE_LOCAL_FILE = 2,
    ZV_STORE_DIRECTORY = 3,
    ZV_STORE_LOCAL_DATASET = 4,
    ZV_STORE_SERVER = 5,
};

// The host's byte-order word: the integer whose bytes in host memory spell "ABCD".
int32_t ZV_host_byteorder();

struct ZVvm;
struct ZVvmControl;

struct ZVvmDescription {
    int kind;
    int (*create)(ZVvmControl *control, void *params);
    int (*is_writable)(ZVvmControl *control);
    int (*get_byteorder)(ZVvmControl *control);
    int (*open)(ZVvmControl *control, const char *name, int mode);
    int (*open2)(ZVvmControl *control, const char *name, int mode, int *size);
    int (*get_size)(ZVvmControl *control, int h);
    int (*read)(ZVvmControl *control, int h, void *destination, int length, int *count);
    int (*read2)(ZVvmControl *control, int h, int position, void *destination, int length, int *count);
    // Makes everything written so far the store's lasting contents (keep 1),
    // or marks it to be discarded when the store goes (keep 0); null when the
    // store has nothing beyond its flush. 1 when the contents are in place.
    int (*commit)(ZVvmControl *control, int keep);
    int (*write)(ZVvmControl *control, int h, const void *source, int length, int *count);
    int (*write2)(ZVvmControl *control, int h, int position, const void *source, int length, int *count);
    int (*seek)(ZVvmControl *control, int h, int position);
    int (*close)(ZVvmControl *control, int h);
    int (*flush)(ZVvmControl *control);
    void (*destroy)(ZVvmControl *control);
};

struct ZVvmControl {
    int kind;
    int valid;
    int byte_order;
    void *backend;
    const ZVvmDescription *methods;
    int buffer_unit;
    int size_hint;
    int writable;
    int minimum_buffer;
    ZVvm **streams;
    int capacity;
    int first_free;
    int unique_id;
    int references;
    int debug;
    // Above 0: the streams opened now are readers with windows of at least
    // this many bytes (see ZVvmControl_open_readers).
    int reader_window;
    // Above 0: at most this many of the store's streams hold the bytes of
    // their window from the shared pool at once (see ZVvmControl_limit_windows).
    int window_limit;
};

typedef void (*ZVvmCallback)(ZVvm *stream, int offset, int byte_order, void *bytes, int length, void *user_data);
struct ZVvmCallbacks {
    ZVvmCallback after_read;
    ZVvmCallback before_write;
};

struct ZVvmBuffer {
    ZVvm *owner;
    unsigned char *data;
    int size;
    int growth_count;
    int growth_multiplier;
};

struct ZVvm {
    ZVvmControl *control;
    int index;
    int modified;
    char *name;
    int name_length;
    ZVvmBuffer *buffer;
    int window_start;
    int window_end;
    int data_mark;
    int size_hint;
    int buffer_unit;
    int handle;
    int open;
    int known_size;
    const ZVvmCallbacks *callbacks;
    void *user_data;
    int references;
    int own_window; // a file stream opened as a reader: its windows come from the readers' pool
    // Bytes [fresh_from, fresh_to) that a writer is filling whole, every byte
    // of each cell, before anything reads them (ZVdataNode_expect_whole): a
    // window loaded over them leaves the zeros of a file's holes unwritten there.
    int fresh_from;
    int fresh_to;
    // The window's bytes went back to the store and the buffer's memory was
    // freed, the buffer still the stream's: [parked_start, parked_end) and
    // parked_mark are its window, loaded again as it was on its next use.
    // The callbacks leave the bytes as they are (set by the variables layer):
    // a window written back and read again is the same window.
    int plain_bytes;
    int parked;
    int parked_start;
    int parked_end;
    int parked_mark;
    long window_used; // when the stream last took or moved its window (a count of such uses)
};

const ZVvmDescription *ZVvmIfc_get_methods(int kind);
// The dataset-server kind (5) lives above this layer and registers itself.
void ZVvmIfc_register_server_methods(const ZVvmDescription *methods);
ZVvmControl *ZVvmControl_new(int kind, void *params);
ZVvmControl *ZVvmControl_assign_debug(ZVvmControl *control);
void ZVvmControl_delete(ZVvmControl *control);
// Flushes the back end; 1 on success, 0 when a write could not be completed.
int ZVvmControl_flush(ZVvmControl *control);
// Flushes and, with keep, puts the written contents in place (see commit).
int ZVvmControl_commit(ZVvmControl *control, int keep);
int ZVvmControl_byteorder(ZVvmControl *control);
int ZVvmControl_is_writable(ZVvmControl *control);
int ZVvmControl_get_write_permission(ZVvmControl *control);
int ZVvmControl_get_unique_id(ZVvmControl *control);
// While `bytes` is above 0, the streams a file store opens read and write
// through windows of at least that many bytes taken from a pool of their
// own instead of the shared pool: a long read of a finished variable then
// moves no window of any other stream (their buffers, and so the order in
// which the file's blocks are given out, stay as they were) and reads in
// long runs. 0 ends it for the streams opened later; those opened keep
// their pool.
void ZVvmControl_open_readers(ZVvmControl *control, int bytes);
// At most `count` streams of a file store (0: no limit) keep the memory of
// their window from the shared pool at once: when one more takes a buffer,
// the stream that took its buffer longest ago writes its window back and
// frees the window's memory but keeps the buffer and the window's place in
// the file, and loads that same window again on its next use. The windows a
// stream reads and writes, and so every byte it gives and the order in which
// the pool lends its buffers, are those without the limit.
void ZVvmControl_limit_windows(ZVvmControl *control, int count);

ZVvm *ZVvm_new(ZVvmControl *control, const char *name, int expected_size, const ZVvmCallbacks *callbacks, int mode,
               void *user_data);
void ZVvm_delete(ZVvm *stream);
void *ZVvm_get_pointer(ZVvm *stream, int position, int length);
void ZVvm_mark_modified(ZVvm *stream);
int ZVvm_flush(ZVvm *stream);
int ZVvm_get_size(ZVvm *stream);
int ZVvm_get_byteorder(ZVvm *stream);
int ZVvmBuffer_read(ZVvm *stream, void *destination, int position, int length);
int ZVvmBuffer_write(ZVvm *stream, void *source, int position, int length);
void reinit_gendata_store();

// ---------------------------------------------------------------- range cache and database file

int zv_range_read(int fd, int64_t offset, void *destination, int size);
// Reads the size bytes from offset on, that no entry holds any of, straight
// from the file into the parts in one system read, giving the bytes read
// (fewer at the file's end); -2 without reading when an entry holds part of
// the range.
int zv_range_readv_untouched(int fd, int64_t offset, const struct iovec *parts, int count, int size);
// Writes size bytes at offset: into an entry, or, for a long range that no
// entry touches, straight to the file. A failed system write shows at the
// next flush.
int zv_range_write(int fd, int64_t offset, const void *source, int size);
// Writes every dirty range; 0 when any system write failed or fell short.
int zv_range_flush();
// Lets the reads of fd's file that no entry touches be served from a window
// of it read whole: only for a file this process made and writes through
// these calls alone, which nothing shortens while it is open. Ended by
// zv_range_forget.
void zv_range_window_reads(int fd);
// The size bytes from offset on from fd's window, good until the next range
// call; null where its reads are not served so, an entry holds part of the
// range or the file does not hold all of it (the caller reads instead).
const unsigned char *zv_range_window(int fd, int64_t offset, int size);
int zv_range_forget(int fd);
// Nonzero once a write of fd's ranges failed, until fd is forgotten.
int zv_range_write_failed(int fd);

// Removes the temporaries `path.XXXXXX` that a killed or failed writer left
// beside path: regular files of this user that no live writer holds locked
// and that is_ours accepts. Other files are never touched.
void ZV_remove_stale_temporaries(const char *path, int (*is_ours)(const char *candidate));

struct ZVvmFileObject;
struct ZVvmFileLinkSlot {
    int block;
    int dirty;
    unsigned char *data;
};

struct ZVvmFile {
    char *path;
    int32_t byte_order;
    int swap;
    int version, dirty, corrupt, block_size, blocks_allocated;
    int link_entries, directory_entries;
    int root_link_block, object_count;
    ZVvmFileLinkSlot link_slots[4];
    int next_victim;
    int current_directory_block;
    int directory_dirty;
    unsigned char *directory_buffer;
    int read_only;
    int delete_on_close;
    ZVvmFileObject *open_objects;
    int open_flags;
    int descriptor;
    int header_changed;
    // A new file is built under a temporary name and renamed over the path
    // only when it is committed (or closed) after every write succeeded, so a
    // failed or interrupted run never leaves a broken file where a good one
    // stood.
    char *temporary_path;
    int write_failed; // sticky: some write of this file failed
};

struct ZVvmFileObject {
    ZVvmFile *file;
    int number;
    int size_changed;
    int size;
    int position;
    int first_link_block;
    int link_sequence;
    int link_block;
    // The slot the last walk of the object's chain ended in: while it holds
    // link_block still, it is the slot a walk to link_sequence would find.
    ZVvmFileLinkSlot *link_slot;
    int buffered_block;
    struct ZVvmObjectBuffer *buffer;
    ZVvmFileObject *previous, *next;
};

enum {
    ZVFILE_OK = 0,
    ZVFILE_NOT_FOUND = 1,
    ZVFILE_OPEN_FAILED = 2,
    ZVFILE_ACCESS = 3,
    ZVFILE_MEMORY = 4,
    ZVFILE_WRITE = 5,
    ZVFILE_BAD_HEADER = 6,
    ZVFILE_CUT_SHORT = 7, // the file is shorter than the blocks its header counts
};

ZVvmFile *ZVvmFile_new(const char *path, int block_size, int create, int read_only, int truncate, int delete_on_close,
                       int *error);
int ZVvmFile_delete(ZVvmFile *file, int *error);
// Writes everything out; a new file stays under its temporary name.
int ZVvmFile_flush(ZVvmFile *file, int *error);
// Writes everything out and moves a new file over its path (after fsync);
// 0, with the file left to be discarded, when any write ever failed.
int ZVvmFile_commit(ZVvmFile *file);
int ZVvmFile_exists(const char *path, int *dirty);
// 1 when path is a database file with a valid header that is shorter than
// the blocks the header counts (a copy cut short, a full disk), with its
// length and the length it should have; such a file is refused at open
// (ZVFILE_CUT_SHORT). 0 otherwise.
int ZVvmFile_cut_short(const char *path, long long *length, long long *whole);
int ZVvmFile_is_read_only(ZVvmFile *file);
int ZVvmFile_get_byte_order(ZVvmFile *file);
int ZVvmFile_allocate(ZVvmFile *file);
ZVvmFileObject *ZVvmFileObject_open(ZVvmFile *file, int number);
int ZVvmFileObject_read(ZVvmFileObject *object, void *destination, int length, int *count);
// Destination bytes [from, to) of the reads that follow (until it is called
// with nulls) that their caller fills whole before anything reads them: a
// hole of the file that lies inside them is left as the destination holds it
// instead of being read as zeros (the store's read of a window over a
// writer's fresh bytes, see ZVvm::fresh_from).
void ZVvmFile_fill_later(const void *from, const void *to);
int ZVvmFileObject_write(ZVvmFileObject *object, const void *source, int length);
int ZVvmFileObject_lseek(ZVvmFileObject *object, int offset, int whence);
int ZVvmFileObject_size(ZVvmFile *file, int number);
int ZVvmFileObject_flush(ZVvmFileObject *object);
int ZVvmFileObject_close(ZVvmFileObject *object);
uint32_t ZVvmFile_checksum(const unsigned char *block, int words);
int ZVvmFile_dump_index(const char *path, FILE *out);

// ---------------------------------------------------------------- descriptor cache

struct fdcache_desc {
    int entry;
    char *path;
    int flags;
    long offset;
    int session;
};
fdcache_desc *fdcache_open(const char *path, int flags, int mode);
int fdcache_close(fdcache_desc *desc);
long fdcache_read(fdcache_desc *desc, void *buffer, long size);
long fdcache_write(fdcache_desc *desc, const void *data, long size);
long fdcache_lseek(fdcache_desc *desc, long offset, int whence);
int fdcache_fstat(fdcache_desc *desc, struct stat *buffer);

// ---------------------------------------------------------------- local store parameters

struct vmLocalHeader;
struct ZVvmLocalParams {
    const char *path;
    int block_size;
    int read_only;
    int create;
    int truncate;
    int delete_on_close;
    int buffer_unit;
    int size_hint;
    ZVvmFile *file;
    vmLocalHeader *header;
};

struct ZVvmLocalDirParams {
    const char *path;
    int read_only;
    int create;
    int unused;
    int buffer_unit;
    int size_hint;
    int writable;
    int status_dirty;
    int version;
    int byte_order;
    fdcache_desc **descriptors;
    int descriptor_capacity;
};

// Whether a stream name may become a file of a directory store.
int vmLocalDir_name_is_safe(const char *name);

// ---------------------------------------------------------------- strings

struct ZVstringControl;
struct ZVstringBuffer {
    ZVstringControl *control;
    int flushed;
    int loaded;
    char *text;
};

struct ZVstring {
    int32_t id;
    int32_t reserved;
    ZVstringBuffer *buffer;
};

struct ZVstringEntry {
    int32_t in_use, offset, length, room;
};

struct ZVstringControl {
    int modified;
    ZVvm *stream;
    int count;
    int end;
    ZVstringEntry *entries;
    int capacity;
    int directory_offset;
    int directory_size;
    int swap;
};

ZVstringControl *ZVstringControl_new(ZVvmControl *store, const char *name);
int ZVstringControl_flush(ZVstringControl *control);
void ZVstringControl_delete(ZVstringControl *control);
int ZVstring_initialized(ZVstring *reference);
int ZVstring_init(ZVstringControl *control, ZVstring *reference, int flushed, int loaded);
int ZVstring_init_ptr_internal(ZVstring *reference, char *text);
ZVstring *ZVstring_new(ZVstringControl *control, ZVstring *reference);
const char *ZVstring_load(ZVstring *reference);
int ZVstring_set_ptr(ZVstring *reference, char *text);
int ZVstring_set(ZVstring *reference, const char *text);
int ZVstring_copy(ZVstringControl *control, ZVstring *target, ZVstring *source);
int ZVstring_flush(ZVstring *reference);
int ZVstring_flush_vm(ZVstring *reference);
void ZVstring_cleanup(ZVstring *reference, int write);
void ZVstring_delete(ZVstring *reference, int free_self);

// ---------------------------------------------------------------- values, lists, attributes

typedef int ZVdataType;
enum {
    ZV_NONEXISTENT = 100,
    ZV_BOOLEAN = 200,
    ZV_INTEGER = 300,
    ZV_REAL = 400,
    ZV_COMPLEX = 500,
    ZV_STRING = 600,
    ZV_BYTE16 = 700,
};
int ZVdataType_is_valid(int type);
const char *ZVdataType_dump_name(int type);

struct ZVdataElement {
    union {
        unsigned char bytes[16];
        unsigned char boolean;
        int32_t integer;
        double real;
        double complex_value[2];
        ZVstring string;
    } value;
    int32_t unused;
    unsigned char assigned;
    unsigned char padding[3];
};
static_assert(sizeof(ZVdataElement) == 24, "a value cell is 24 bytes in memory and in a store");

struct ZVattribute {
    char *name;
    char *value;
    ZVstring name_string;
    ZVstring value_string;
    int name_dirty;
    int value_dirty;
};

struct ZVattributeList {
    int count;
    int capacity;
    ZVattribute *entries;
    int modified;
};

int ZVattribute_add_variable(ZVattributeList *list, const char *name, const char *value);
int ZVattribute_change_variable(ZVattributeList *list, const char *name, const char *value);
int ZVattribute_update_variable(ZVattributeList *list, const char *name, const char *value);
const char *ZVattribute_get_variable(ZVattributeList *list, const char *name);
void ZVattributeList_free(ZVattributeList *list);
int ZVattribute_return_list_values(ZVattributeList *list, int *count, char ***names, char ***values);

enum { ZVDESC_VALUE_PENDING = 0x1 };

struct ZVvariableDescription {
    char *name;
    ZVdataType type;
    ZVstring name_string;
    int modified;
    int special;
    int index_value;
    ZVdataElement fixed_value;
    int flags;
    int expected_points;
    int element_size;
    ZVattributeList attributes;
    int references;
};

struct ZVvariableList {
    int count;
    int non_special_count;
    int capacity;
    ZVvariableDescription **descriptions;
    int bytes_per_point;
    int references;
};

ZVvariableDescription *ZVvariableDescription_new(const char *name, ZVdataType type, int expected_points);
void ZVvariableDescription_delete(ZVvariableDescription *description);
ZVvariableList *ZVvariableList_new();
ZVvariableList *ZVvariableList_new_with_size(int n);
void ZVvariableList_delete(ZVvariableList *list);
int ZVvarlist_add_variable_nocheck(ZVvariableList *list, const char *name, ZVdataType type, int expected_points);
int ZVvarlist_add_variable(ZVvariableList *list, const char *name, ZVdataType type, int expected_points);
void ZVvarlist_recalc_non_special_variables(ZVvariableList *list);
int ZVvarlist_mark_variable_as_special(ZVvariableList *list, int first_index);
ZVvariableDescription *ZVvarlist_get_variable_by_number(ZVvariableList *list, int index);
int ZVvarlist_set_indep_variable_index(ZVvariableList *list, int index, int value);
int ZVvarlist_set_indep_variable_value(ZVvariableList *list, int index, ZVdataElement *value);
ZVvariableList *ZVdata_varlist_assign_debug(ZVvariableList *list);
ZVvariableDescription *ZVdata_vardesc_assign_debug(ZVvariableDescription *description);

// ---------------------------------------------------------------- data manager

struct ZVvar;
struct ZVdataManagerEntry {
    int in_use;
    ZVstring name;
    int top_node_id;
    ZVvar *variable;
};

struct ZVdataManager {
    ZVvmControl *store;
    ZVstringControl *strings;
    ZVstringDB *name_index;
    ZVdataManagerEntry *directory;
    int directory_capacity;
    int variable_count;
    int swap;
    int read_only;
    int write_permission;
    int directory_modified;
    int being_deleted;
    int next_top_node_id;
    int references;
};

ZVdataManager *ZVdataManager_new(int kind, void *params);
void ZVdataManager_delete(ZVdataManager *manager);
ZVdataManager *ZVdataManager_assign_debug(ZVdataManager *manager);
// Writes the directory, the strings and the store; 0 when any write failed.
int ZVdataManager_flush(ZVdataManager *manager);
// Flushes and, when keep and every write succeeded, puts a new dataset file
// in place of any old one; otherwise the new file is dropped when the manager
// goes and the old one stays. 1 when the dataset is in place.
int ZVdataManager_commit(ZVdataManager *manager, int keep);
int ZVdataManager_is_read_only(ZVdataManager *manager);
int ZVdataManager_can_write(ZVdataManager *manager);
int ZVdataManager_get_write_permission(ZVdataManager *manager, int take);
int ZVdataManager_var_exists(ZVdataManager *manager, const char *name, int flag, ZVvar **variable);
int ZVdataManager_var_exists_get_index_internal(ZVdataManager *manager, const char *name, int flag, ZVvar **variable,
                                                int *slot);
int ZVdataManager_set_var_by_dm_index_internal(ZVdataManager *manager, int slot, ZVvar *variable);
int ZVdataManager_add_var(ZVdataManager *manager, ZVvar *variable);
int ZVdataManager_unlink_var(ZVdataManager *manager, ZVvar *variable);
int ZVdataManager_rename_var(ZVdataManager *manager, const char *old_name, const char *new_name);
int ZVdataManager_list_vars(ZVdataManager *manager, int *count, char ***names);
int ZVdataManager_foreach_var(ZVdataManager *manager, int flags,
                              int (*callback)(ZVdataManager *manager, ZVvar *variable, void *user_data),
                              void *user_data);
int ZVdataManager_is_empty(ZVdataManager *manager);

// One available name of a dataset: a member of a variable's lists.
struct ZVdataManagerNamePair {
    char *variable_name;
    char *member_name;
    char *joined_name; // "%s.%s" of variable and member
    int analysis_guess;
    char *query_attribute;
    int owns_query_attribute;
    int owns_variable_name, owns_member_name, owns_joined_name;
    int member_index;
    int member_type;
    int independent;
    int reserved;
};
int ZVdataManager_list_all_names(ZVdataManager *manager, int *count, ZVdataManagerNamePair **pairs);
int ZVdataManager_add_name_pair(const char *variable_name, int length, const char *member_name, int member_index,
                                int member_type, int independent, int reserved, ZVdataManagerNamePair **array,
                                int *count, int *capacity, int analysis_guess, const char *query_attribute);
void ZVdataManager_free_name_pairs(int count, ZVdataManagerNamePair *pairs);
// The simulation kind a name most likely comes from (0 unknown, 1 S-parameters, ...).
int ZVdataManager_guess_simulation_type(const char *variable_name, const char *member_name, int independent,
                                        ZVvariableList *independents);
int ZVdata_set_string_indep(ZVdataManager *manager, ZVdataElement *cell, const char *text);
void ZVdata_cleanup_string_indep(ZVdataElement *cell);
// The text of an assigned string cell (loaded from the store when needed).
const char *ZVdata_string_text(ZVdataManager *manager, ZVdataElement *cell);

// ---------------------------------------------------------------- variables and sweep trees

struct ZVvarControl;
struct ZVdataNode;
struct ZVcnotify_list;

struct ZVfixup {
    ZVvarControl *control;
    int variable_index;
    int stride;
    ZVvariableList *list;
    int string_count;
    int *string_indices;
};

struct ZVstreamOffsets {
    char *info_name;
    ZVvm *info_stream;
    char *independent_name;
    ZVvm *independent_stream;
    ZVfixup *independent_fixup;
    char *dependent_name;
    ZVvm *dependent_stream;
    ZVfixup *dependent_fixup;
    int independent_extent;
    int dependent_extent;
};

struct ZVvar {
    int status;
    char *name;
    ZVdataNode *top_node;
    ZVvarControl *control;
    ZVattributeList attributes;
    ZVstreamOffsets stream_offsets;
    int write_permission;
    int references;
    ZVvar *next;
};

struct ZVvarControl {
    ZVvariableList *independents;
    ZVvariableList *dependents;
    ZVdataManager *manager;
    int variable_id;
    int stream_mode;
    int string_dependent_count;
    int *string_dependents;
    int changed;
    // The change list its variable is registered in: made when the variable
    // opens, deferred while it is open, so that its announcements go out on close.
    ZVcnotify_list *notify;
    int references;
};

// A control's change list (made on the first add); each call gives 0 when the
// control has no list.
int ZVvarControl_add_notify(ZVvarControl *control, ZVvar *variable);
int ZVvarControl_remove_notify(ZVvarControl *control, ZVvar *variable);
int ZVvarControl_is_deferred(ZVvarControl *control);
int ZVvarControl_defer_notify(ZVvarControl *control);
int ZVvarControl_undefer_notify(ZVvarControl *control);
// Kind 1 a variable created, 2 its data changed.
int ZVvarControl_send_notify(ZVvarControl *control, int kind);

// What a node's independent run was copied from, whole: the source node's
// number and its count of independent writes then, this node's count after
// the copy and the points copied (serial 0: no copy).
struct ZVindependentCopy {
    unsigned long long serial, source_writes, own_writes;
    int points;
};

struct ZVdataNode {
    ZVvarControl *control;
    int in_change;
    int level;
    int highest_index;
    int subnode_capacity;
    ZVattributeList attributes;
    int slot;
    ZVstreamOffsets *parent_block;
    int independent_offset;
    int dependent_offset;
    ZVstreamOffsets own_block;
    int highest_independent_written;
    int highest_dependent_written;
    int changed_low, changed_high;
    int path_length;
    int *path;
    char *node_name;
    char *independent_name;
    char *dependent_name;
    unsigned char *presence;
    int presence_count;
    ZVvariableDescription *independent;
    ZVvm *independent_stream;
    ZVfixup *independent_fixup;
    ZVfixup *dependent_fixup;
    ZVvm *dependent_stream;
    ZVdataNode **subnodes;
    int dirty;
    int created;
    int references;
    // The node's number, never given to another node of the run; the
    // selections of its independent run for writing, counted; and the
    // record of the last whole copy of another node's independent run into
    // this one (gendata/point_runs.h: ZVdataNode_note_independent_copy).
    unsigned long long serial;
    unsigned long long independent_writes;
    ZVindependentCopy independent_copy;
};

enum {
    ZVVAR_READ_ONLY = 0x1,
    ZVVAR_STREAM_MODE = 0x1000,
};

enum {
    ZVERR_MEMORY = 1,
    ZVERR_NO_INDEPENDENT = 2,
    ZVERR_NO_DEPENDENT = 3,
    ZVERR_NOT_WRITABLE = 4,
    ZVERR_EXISTS = 5,
    ZVERR_MISSING = 6,
    ZVERR_NULL_ARGUMENT = 7,
    ZVERR_BAD_NAME = 8,
};

// Opens or creates a variable. An already open variable is returned with one
// more reference, so every successful call is balanced by one ZVvar_delete;
// lists given for a name that is open already are refused (ZVERR_EXISTS).
// Flag ZVVAR_STREAM_MODE (creation only) keeps the data of all children of a
// node in shared block streams, each child's run following the previous one:
// a branch may grow only while it is the last one written in its block.
ZVvar *ZVvar_new(const char *name, ZVdataManager *manager, int flags, ZVvariableList *independents,
                 ZVvariableList *dependents, int no_abort, int *error);
void ZVvar_delete(ZVvar *variable);
// Writes the variable's records and data; 1 on success (or nothing to write),
// 0 when a write failed.
int ZVvar_flush(ZVvar *variable);
int ZVvar_get_write_permission(ZVvar *variable, ZVdataManager *manager, int take);
int ZVvar_rename(ZVvar *variable, const char *new_name);
int ZVvar_foreach_variable(ZVvariableList *list, int (*callback)(ZVvariableDescription *description, void *user_data),
                           void *user_data);
ZVvar *ZVdata_var_assign_debug(ZVvar *variable);
ZVdataNode *ZVdata_node_assign_debug(ZVdataNode *node);
void ZVdataNode_delete(ZVdataNode *node);

ZVdataNode *ZVvar_get_data_node(ZVvar *variable, int depth, ZVvariableList *positions, int no_abort, int *error,
                                int create);
ZVdataNode *ZVvar_locate_data_node(ZVvar *variable, const int *indices, int no_abort, int *error, int create);
ZVdataNode *ZVvar_node_get_pointer(ZVdataNode *node, int index, int create);
ZVdataNode *ZVdataNode_get_subnode(ZVdataNode *node, int index, int create);
ZVdataElement *ZVdataNode_get_indepdata_offset(ZVdataNode *node, int point);
ZVdataElement *ZVdataNode_get_depdata_offset(ZVdataNode *node, int point);
ZVdataElement *ZVdataNode_get_indepdata_offset_internal(ZVdataNode *node, int point, int force);
ZVdataElement *ZVdataNode_get_depdata_offset_internal(ZVdataNode *node, int point, int force);
int ZVdataNode_assign_independent_value(ZVdataNode *node, int point, const ZVdataElement *source);
int ZVvar_start_change(ZVdataNode *node);
int ZVvar_end_change(ZVdataNode *node);
int ZVvar_foreach_node(void *argument, ZVdataNode *node,
                       int (*inner)(void *argument, ZVdataNode *node, void *user_data),
                       int (*leaf)(void *argument, ZVdataNode *node, void *user_data), void *user_data);
int ZVdatanode_read(ZVdataNode *node, int which, void *buffer, int first, int count);
int ZVdatanode_write(ZVdataNode *node, int which, void *buffer, int first, int count);
// Number of points of a node (highest index + 1).
inline int ZVdataNode_point_count(const ZVdataNode *node) { return node ? node->highest_index + 1 : 0; }

// ---------------------------------------------------------------- array names and dumps

struct ZVdataArrayInfo {
    int valid;
    int first_index;
    int element_count;
    int last_index;
    int dimension_count;
    int *dimensions; // dimension_count pairs (low, high)
};

int ZVdata_is_array_variable(const char *name);
int ZVdataArrayInfo_parse_indexed_name(char *name, int *count, int **indices, int *capacity);
ZVdataArrayInfo *ZVdataArrayInfo_new();
int ZVdataArrayInfo_update(ZVdataArrayInfo *info, int list_index, int count, const int *indices);
int ZVdataArrayInfo_update_dimension(ZVdataArrayInfo *info, int dimension, int low, int high);
ZVdataArrayInfo *ZVdataArrayInfo_copy(const ZVdataArrayInfo *info);
int ZVdataArrayInfo_compare(const ZVdataArrayInfo *a, const ZVdataArrayInfo *b);
void ZVdataArrayInfo_delete(ZVdataArrayInfo *info);
void ZVdataArrayInfo_dump(FILE *out, const char *prefix, const ZVdataArrayInfo *info);
// Base names of a list: data are ZVdataArrayInfo records for arrays, NULL for plain names.
ZVstringDB *ZVdataArray_build_varinfo(ZVvariableList *list);

void ZVvar_write_quoted_string(FILE *out, const char *text);
const char *ZVvar_dump_get_datatype(int type);
void ZVvar_dump_value(int type, ZVdataElement *cell, FILE *out);
void ZVvar_dump_attributes(ZVattributeList *list, FILE *out);
void ZVvar_dump_varlist(ZVvariableList *list, FILE *out);
void ZVvar_dump_variable_info(ZVvar *variable, FILE *out);
int ZVvar_dump_variable(ZVvar *variable, FILE *out);
int ZVvar_dump_leaf_node(ZVvar *variable, ZVdataNode *leaf, FILE *out);

void reinit_gendata();
