// Result output: output handles that write rawfiles and datasets.
#pragma once

struct Analysis;
struct sweep;
struct RawfileWriter;

int out_open_data(const char *datasetName, const char *rawfilePath, const char *inputFileName,
                  int rawFormat, int rawDigits, int nutmegFormat);
int out_select_handle(int handle);
void out_close_data(int handle);
void out_close_all_data(int parts);
sweep *out_sweep_head();
RawfileWriter *out_rawfile_ptr();
int wrd_data_was_written(RawfileWriter *writer);
const char *get_dataset_directory();
void dcop_put_analysis(Analysis *analysis);
