// The data-file and vocabulary words of the dataset function library: write
// (a KIRI file's variables into a dataset file), read_data (a data file, or
// every variable of a dataset file, into the expressions' data manager and
// the expression context in use), dump (a value's key and variable) and
// print_voc (the words of a vocabulary).
#pragma once
#include "genfun/genfun.h"

// write, read_data, dump, print_voc.
extern VALUE_HEADER *(*const genfun_data_file_entries[4])();
