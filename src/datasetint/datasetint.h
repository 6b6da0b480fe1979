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
