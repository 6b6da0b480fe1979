// Dataset names and listings: dataset file paths, the datasets of a
// directory and the names each of them holds.
#pragma once
#include "gendata/gendata.h"

// Path of a dataset's ".ds" file in a shared buffer (valid until the next
// call), or NULL.
const char *DS_get_dataset_filename(const char *directory, const char *name);
// The name without a final ".ds": in a shared buffer, or a heap copy.
char *DS_get_dataset_basename(const char *name, int copy);
int DS_list_datasets(const char *directory, int strip, int *count, char ***names);
int DS_list_datasetsDB(const char *directory, void *user_data, char ***names, int *count);
int DS_list_variables(const char *directory, const char *name, void *user_data, ZVdataManagerNamePair **pairs,
                      int *count);
int DS_is_regexp_char(int c);
void reinit_datasetint();

// Sees the names of a listing as arrays: element names (S[1,2], x(3)) of a
// complete, ordered array are replaced by NULL and described by a record of
// the array database under their base name; elements found out of order
// take their underscore form (_S_1_2_) and the array is marked invalid.
// The names are heap texts of the support library; they are rewritten in
// place. A translator, when given, renames the part after the last ".".
typedef const char *(*DS_name_translator)(const char *name);
int DS_scan_for_arrays(DS_name_translator translator, char **names, const int *values, void **extras, int count,
                       int **flags, ZVstringDB **database);
int DS_scan_for_arrays_NamePair(DS_name_translator translator, ZVdataManagerNamePair *pairs, char **names, int count,
                                void **extras, int **flags, ZVstringDB **database);

// ---------------------------------------------------------------- name index

typedef int (*DS_list_datasets_function)(const char *directory, void *user_data, char ***names, int *count);
typedef int (*DS_list_variables_function)(const char *directory, const char *name, void *user_data,
                                          ZVdataManagerNamePair **pairs, int *count);

// One available name of a dataset and the stored name it stands for.
struct DSnameInfo {
    char *name;
    char *variable_name;
    char *member_name;
    ZVdataArrayInfo *array; // the array the name stands for, or NULL
    int type;
    int offset;
    int independent;
};

int DSnameInfo_copy(DSnameInfo *destination, DSnameInfo *source, int deep, int clear_source);
// 0 when both name the same stored description.
int DSnameInfo_compare(const DSnameInfo *a, const DSnameInfo *b);
void DSnameInfo_free(DSnameInfo *info, int free_record);

struct DSshortName {
    char *name;
    int available; // index of its available name; -1 once removed
    int shared;    // more than one available name has this short form
};

// The names of one dataset: every available name and each of its short forms
// (x.y.z, y.z, z). Records returned by lookup and match point into the index.
struct DSindex {
    DS_name_translator translator;
    char *directory;
    char *dataset_name;
    char *path;
    ZVdataManagerNamePair *stored;
    int stored_count;
    DSnameInfo *available;
    int available_count, available_capacity;
    DSshortName *short_names;
    int short_count, short_capacity;
    ZVhash *short_hash;
    int unique;
    int case_insensitive;
    int (*lookup)(DSindex *index, const char *name, DSnameInfo *info, int *shared);
    // Names matching an extended regular expression (shallow copies in a new array).
    int (*match)(DSindex *index, const char *expression, DSnameInfo **matches, int *count);
    // kind 1 all, 2 independents, 3 dependents; each record's name is a heap copy.
    int (*shortest_names)(DSindex *index, int kind, int skip_shared, DSnameInfo **names, int *count);
    void (*dump_stored_names)(DSindex *index, FILE *out);
    void (*dump_available_names)(DSindex *index, FILE *out);
    void (*dump_short_names)(DSindex *index, FILE *out);
    void (*dump_shortest_names)(DSindex *index, FILE *out, int kind, int skip_shared);
    void (*destroy)(DSindex *index);
    ZVstringDB *arrays; // only while the index is built
};

DSindex *DSindex_new(DS_name_translator translator, const char *directory, const char *dataset_name, int unique,
                     int case_insensitive, DS_list_variables_function list_variables, void *user_data);
void DSindex_delete(DSindex *index);

// The datasets of one directory, each with its name index built on first use.
struct datasetDB {
    DS_name_translator translator;
    char *directory;
    int case_insensitive;
    int unique;
    int count;
    ZVstringDB *entries;
    DS_list_datasets_function list_datasets;
    DS_list_variables_function list_variables;
    void *user_data;
    int (*update)(datasetDB *db, const char *directory);
    int (*dataset_exists)(datasetDB *db, const char *name);
    DSindex *(*get_dataset_index)(datasetDB *db, const char *dataset);
    int (*lookup)(datasetDB *db, const char *dataset, const char *name, const char **path, DSnameInfo *info,
                  int *shared);
    int (*match)(datasetDB *db, const char *dataset, const char *expression, const char **path,
                 DSnameInfo **matches, int *count);
    int (*zap_dataset_index)(datasetDB *db, const char *dataset);
    void (*dump)(datasetDB *db, FILE *out);
    void (*destroy)(datasetDB *db);
};

datasetDB *datasetDB_new(DS_name_translator translator, const char *directory, int case_insensitive, int unique,
                         DS_list_datasets_function list_datasets, DS_list_variables_function list_variables,
                         void *user_data);
int datasetDB_update(datasetDB *db, const char *directory);
int datasetDB_dataset_exists(datasetDB *db, const char *name);
DSindex *datasetDB_get_dataset_index(datasetDB *db, const char *dataset);
int datasetDB_lookup(datasetDB *db, const char *dataset, const char *name, const char **path, DSnameInfo *info,
                     int *shared);
int datasetDB_match(datasetDB *db, const char *dataset, const char *expression, const char **path,
                    DSnameInfo **matches, int *count);
int datasetDB_zap_dataset_index(datasetDB *db, const char *dataset);
void datasetDB_dump(datasetDB *db, FILE *out);
void datasetDB_delete(datasetDB *db);
