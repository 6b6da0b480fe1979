// Temporary stand-in for result output: a handle that writes nothing.
#include "output/output.h"

int out_open_data(const char *, const char *, const char *, int, int, int) { return 0; }
int out_select_handle(int handle) { return handle == 0 ? 1 : 0; }
void out_close_data(int) {}
void out_close_all_data(int) {}
sweep *out_sweep_head() { return nullptr; }
wrd_file *out_rawfile_ptr() { return nullptr; }
const char *get_dataset_directory() { return "."; }
void dcop_put_analysis(Analysis *) {}
