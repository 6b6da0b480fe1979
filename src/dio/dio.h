// Data-file readers and writers: measurement and model data files read into
// chains of dataset variables and written back out.
//
// Every reader and writer returns a data-file error number (0 success, texts
// through dio_errnum_to_strg); none of them stops the program.
#pragma once
#include <cstddef>
#include <string>

#include "gendata/gendata.h"

// ---------------------------------------------------------------- access layer

struct dio_file_desc {
    char *path;
    char *open_mode;
    int kind; // 0 dataset, 1 S-parameter option-line file, 2 TABF family, 3 KIRI, 4 rawfile
    int unused1;
    void *options;
    int selected_count;
    char **selected_names;
    void *unused2;
    int name_kind;
};

enum { DIO_FILE_DATASET = 0, DIO_FILE_SPARAM = 1, DIO_FILE_TABF = 2, DIO_FILE_KIRI = 3, DIO_FILE_RAW = 4 };
enum { DIO_ACCESS_FILE = 0, DIO_ACCESS_STREAM = 3 };

struct dio_context {
    int access_mode;
    dio_file_desc *file;
    void *handle;
    int line_size;
    int matrix_order;
    void (*rewind)(void *stream);
    long (*tell)(void *stream);
    int (*seek)(void *stream, long offset, int whence);
    size_t (*read)(void *buffer, size_t size, size_t count, void *stream);
    char *(*gets)(char *buffer, int size, void *stream);
};

// An in-memory byte stream served to a context of access mode 3 (library
// data, tests). The bytes are not copied: they must outlive the context.
struct dio_memory_stream {
    const char *bytes;
    long size;
    long position;
};
void dio_memory_context(dio_context *ctx, dio_file_desc *file, dio_memory_stream *stream, const char *bytes,
                        long size);

// 1 opened; 0 not opened; DIO_OPEN_NOT_REGULAR refused to read what is not
// a regular file (a device, a pipe, a folder), without waiting on a pipe;
// -1 an access mode that has no open.
enum { DIO_OPEN_NOT_REGULAR = 2 };
int io_open(dio_context *ctx);
int io_close(dio_context *ctx);
int io_seek(dio_context *ctx, long offset, int whence);
long io_tell(dio_context *ctx);
void io_rewind(dio_context *ctx);
int io_eof(dio_context *ctx);
int io_read_line(dio_context *ctx, char *buffer);
size_t io_read_data(dio_context *ctx, size_t item_size, size_t count, void *buffer);
int io_write_line(dio_context *ctx, int flag, const char *text);
long io_write_data(dio_context *ctx, size_t item_size, size_t count, const void *data);
int get_file_origin();

// Error numbers 0-40.
enum {
    DIO_OK = 0,
    DIO_ERR_MEMORY = 1,
    DIO_ERR_PARSE = 2,
    DIO_ERR_WRITE_LINE = 3,
    DIO_ERR_WRITE_DATA = 4,
    DIO_ERR_READ_DATA = 5,
    DIO_ERR_FILE_TYPE = 6,
    DIO_ERR_NO_FILE = 7,
    DIO_ERR_PORT_LIMITS = 8,
    DIO_ERR_TOO_FEW = 9,
    DIO_ERR_TOO_MANY = 10,
    DIO_ERR_NO_ATTRIBUTES = 11,
    DIO_ERR_ATTRIBUTE = 12,
    DIO_ERR_LIST_NEW = 13,
    DIO_ERR_LIST_ADD = 14,
    DIO_ERR_DEP_CELL = 15,
    DIO_ERR_INDEP_CELL = 16,
    DIO_ERR_VALUE_CELL = 17,
    DIO_ERR_VAR_NEW = 18,
    DIO_ERR_DATA_NODE = 19,
    DIO_ERR_TOP_NODE = 20,
    DIO_ERR_ELEMENT = 21,
    DIO_ERR_NO_INDEPENDENT = 22,
    DIO_ERR_TYPE = 23,
    DIO_ERR_DESCRIPTION = 24,
    DIO_ERR_SET_VALUE = 25,
    DIO_ERR_FORMAT = 26,
    DIO_ERR_BLOCKS_MORE = 27,
    DIO_ERR_BLOCKS_FEWER = 28,
    DIO_ERR_VAR_TYPE = 29,
    DIO_ERR_SEEK = 30,
    DIO_ERR_TELL = 31,
    DIO_ERR_STRING = 32,
    DIO_ERR_NOT_FOUND = 33,
    DIO_ERR_NULL_ELEMENT = 34,
    DIO_ERR_INTERNAL = 35,
    DIO_ERR_WDF_REVISION = 36,
    DIO_ERR_INCOMPATIBLE = 37,
    DIO_ERR_MATRIX_ORDER = 38,
    DIO_ERR_TOUCHSTONE_VERSION = 39,
    DIO_ERR_NOT_REGULAR = 40,
};
const char *dio_errnum_to_strg(int n);
// The line (or record) on which the last read failed; NULL after a success.
const char *dio_get_error_line(int *line);
// One message naming the file, the line or record, the error and the line text.
std::string dio_error_message(const char *path, int error);

// ---------------------------------------------------------------- options of the kinds

struct dio_sparam_options {
    int port_count;
    int parameter_type;
    int data_format;
    int frequency_precision;
    int value_precision;
    int unused1;
    int frequency_unit;
    int unused2;
    double reference_resistance;
};

struct dio_tabf_options {
    int port_count;
    int subtype;
    int data_format;
    int data_format2;
    int value_precision;
    int independent_precision;
    int unused;
    int frequency_unit;
    double reference_resistance;
    int spice_numbers;
    int case_sensitive;
    void *line_layout;
    int parameter_type;
};

struct dio_kiri_options {
    int dependent_format;
    int independent_format;
    int value_precision;
    int independent_precision;
};

void dio_default_sparam_options(dio_sparam_options *options);
void dio_default_tabf_options(dio_tabf_options *options, int subtype);
void dio_default_kiri_options(dio_kiri_options *options);

// ---------------------------------------------------------------- dispatch

int dio_read_data(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int dio_write_data(dio_context *ctx, ZVvar *chain);
// Drops the caller's reference on every variable of a chain.
void dio_free_chain(ZVvar *chain);
const char *get_reader_filename();

// ---------------------------------------------------------------- names, lookups, conversions

const char *ts_type_to_name(int index);
int ts_name_to_type(const char *text);
const char *tabfblk_type_to_name(int index);
int tabfblk_name_to_type(const char *text);
const char *funit_to_name(int index);
int name_to_funit(const char *text);
const char *tunit_to_name(int index);
int name_to_tunit(const char *text);
const char *zfmt_to_name(int index);
int name_to_zfmt(const char *text);
int strg_to_index_struct(const void *table, int stride, int count, const char *text, int case_sensitive,
                         int prefix_length);
ZVvar *get_zvvar(ZVvar *chain, const char *text);
int get_value(int type, ZVdataElement *element, char *text, double *pair, int *integer);
int get_var_index(ZVvar *variable, const char *name, int which, int prefix_length);

int determine_eqn(int target, const char *source_name);
void xform_data(double *values, int start, int end, int code);
void dio_reset_vdb_counters();
double scale_freq(double value, int unit);
double convert_freq(double value, int unit);
double scale_time(int unit, int to_seconds);
int store_byte16_value(const char *text, unsigned char *bytes);
int get_byte16_value(const unsigned char *bytes, char *text, int length);
void swap_bytes(void *values, int type, int count);
// Unwraps the phases (second components) of the complex dependents of a
// magnitude-angle leaf in degrees. Acts when *flag is non-zero, or without a
// flag when the leaf's "data_format" is MA; 1 when memory runs out, else 0.
int smooth_phase(ZVvar *variable, ZVdataNode *leaf, const int *flag);
int unnormalize(ZVdataNode *leaf, int type, int ports, int first, double resistance);

// ---------------------------------------------------------------- variable operations

ZVvar *ZVvar_deep_copy(ZVdataManager *manager, ZVvar *variable, const char *name);
int get_max_pts(ZVvar *variable, const char *name, int index);
void scale_leaf_var(ZVdataNode *node, double factor, int which);

// ---------------------------------------------------------------- formats

int sparam_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int sparam_writer(dio_context *ctx, ZVvar *chain);
int rawfile_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int s2ptabf_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int s2ptabf_writer(dio_context *ctx, ZVvar *chain);
int kiri_file_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int kiri_file_writer(dio_context *ctx, ZVvar *chain);
int gtabf_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int gtabf_writer(dio_context *ctx, ZVvar *chain);
int spw_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int spw_writer(dio_context *ctx, ZVvar *chain);
int tim_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int tim_writer(dio_context *ctx, ZVvar *chain);
int wdf_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int model_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int coder_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int fir_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int imt_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int laser_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int spe_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int spe_writer(dio_context *ctx, ZVvar *chain);
int t2d_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int p2d_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int p2d_writer(dio_context *ctx, ZVvar *chain);
int s2d_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int s2d_writer(dio_context *ctx, ZVvar *chain);
int gcomp_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int dscr_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int pdf_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager);
int wdf_writer(dio_context *ctx, ZVvar *chain);

void reinit_dio();
