// Temporary stand-in for result output: a handle that writes nothing.
#include "output/output.h"

int out_open_data(const char *, const char *, const char *, int, int, int) { return 0; }
int out_select_handle(int handle) { return handle == 0 ? 1 : 0; }
void out_close_data(int) {}
void out_close_all_data(int) {}
sweep *out_sweep_head() { return nullptr; }
RawfileWriter *out_rawfile_ptr() { return nullptr; }
int wrd_data_was_written(RawfileWriter *) { return 0; }
const char *get_dataset_directory() { return "."; }
void dcop_put_analysis(Analysis *) {}
