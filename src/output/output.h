// Result output: output handles that write rawfiles and datasets.
#pragma once
#include "output/rawfile.h"
#include "output/sparam_file.h"
#include "output/units.h"

struct Analysis;
struct sweep;

int out_open_data(const char *datasetName, const char *rawfilePath, const char *inputFileName,
                  int rawFormat, int rawDigits, int nutmegFormat);
int out_select_handle(int handle);
void out_close_data(int handle);
void out_close_all_data(int parts);
sweep *out_sweep_head();
wrd_file *out_rawfile_ptr();
const char *get_dataset_directory();
void dcop_put_analysis(Analysis *analysis);
