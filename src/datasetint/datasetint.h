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
