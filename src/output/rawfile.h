// Rawfiles: the text-or-binary result file of the simulator, in its own
// dialect (a "File Format: NLQ" header, outer sweep variables) or the nutmeg
// dialect (no file header, variable and point counts patched in place).
// The writer (wrd_*) is driven by the output layer; the reader turns the
// plots of a rawfile into a VectorSet tree for netlist expressions.
#pragma once
#include <cstdint>
#include <cstdio>

// Plot flags of wrd_init and value kinds of point writes; the output layer
// pairs flag 1 with kind 0, 2 with 1, 128 with 2.
enum RawPlotFlags { kRawReal = 1, kRawComplex = 2, kRawStrings = 128 };
enum RawValueKind { kRawValueReal = 0, kRawValueComplex = 1, kRawValueString = 2, kRawValueByte16 = 3 };
// Sweep-variable flags of wrd_sweep_variable.
enum RawSweepFlags { kRawSweepComplex = 2, kRawSweepString = 0x80 };

// The byte-order mark after "Binary:8:" in the system dialect: this integer
// in the writer's native byte order.
constexpr uint64_t kRawByteOrderMark = 0x4041424344454647ULL;

struct wrd_file {
    char *path;                 // null when writing to the standard error stream
    FILE *stream;
    int variables_declared;     // in the current plot
    int points_written;         // complete points of the current plot
    long variable_count_pos;    // nutmeg: position of the "No. Variables" placeholder; 0 once patched
    long point_count_pos;       // nutmeg: position of the "No. Points" placeholder; 0 once patched
    int ascii;                  // 1 "Values:" text form, 0 "Binary:" form
    int data_begun;             // the first point of the current plot has begun
    char *title;
    int *value_indexes;         // per declared variable, its index in the caller's value arrays
    int precision;              // digits after the point in "%.*e"
    int nutmeg;
    int sweep_variables_announced;
    int variables_announced;
    int sweep_variables_written;
    int position_in_point;      // values of the current point written so far
    int data_written;           // any point value was ever written
    int values_on_line;         // two-per-line rule of the text form
    int plot_flags;
    int write_failed;           // a failed write has been reported
    // Kept for the warning about non-finite values: the plot name, each
    // declared variable's name and whether it has already been warned about.
    // The names lie one after another in one growing block (name_text);
    // name_offsets gives where each starts.
    char *plot_name;
    char *name_text;
    size_t name_text_length;
    size_t name_text_capacity;
    size_t *name_offsets;
    char *non_finite_warned;
    int non_finite_values;      // non-finite values written since the file was opened
    // The file is written under this temporary name (null when written in
    // place) and moved over path when it closes whole.
    char *temporary_path;
    // The stream's buffer (null: the C library's own), freed once the stream
    // is closed.
    char *stream_buffer;
    // The values of the point being written are staged here and reach the
    // stream in one write when the point completes (or before anything else
    // is written), instead of one stdio call per value.
    char *staged;
    size_t staged_length;
    size_t staged_capacity;
    int staging_failed;         // a value could not be staged (no memory)
};

wrd_file *wrd_open(const char *path, const char *title, int ascii, int precision, int nutmeg, int required_revision);
int wrd_init(const char *plot_name, int variable_count, int flags, int sweep_variable_count, wrd_file *w);
int wrd_sweep_variable(const char *name, int flags, const void *value, wrd_file *w);
int wrd_output(const char *name, int type, int value_index, const char *style, wrd_file *w);
int wrd_point(const void *values, int kind, wrd_file *w);
int wrd_partial_point(int count, const void *values, int kind, wrd_file *w);
int wrd_end(wrd_file *w);
int wrd_force_end(wrd_file *w);
// 0, or 4 (reported at level 5) when any write, the final flush, sync or close
// failed; the old file of that name then stays as it was.
int wrd_close(wrd_file *w);
// Closes and frees without putting the file in place (an output that could
// not be opened whole); the old file of that name stays.
void wrd_discard(wrd_file *w);
int wrd_data_was_written(wrd_file *w);
const char *wrd_type_name(int type, int nutmeg);
int wrd_command(const char *text, wrd_file *w);

// Nonzero when x is neither infinite nor not a number.
int is_finite(double x);
// 1 for +inf, -1 for -inf, 0 otherwise.
int is_infinite(double x);
// Non-finite values are written as 1.0e+300 carrying the value's sign bit.
int print_non_finite(double x, FILE *stream);

// Interpolation state kept inside a tree by the interpolation functions.
struct VectorSetInterpCache {
    int search_start;
    double **slopes;        // per variable, count doubles (real) or pairs (complex)
    double *last_results;   // per variable, one double or pair
};

// One level of the tree read from a rawfile; the same record serves as leaf
// (level 0, one plot) and as sweep level (children one level lower).
struct VectorSet {
    int kind;               // kVectorSetKind
    int count;              // leaf: points; sweep level: children
    int level;
    char *name;             // leaf: the plot's first variable; sweep level: its sweep variable; or null
    double *independent;    // count values: leaf, the first variable; sweep level, the children's sweep values
    int index;              // the bracket index that keys this record among its siblings
    double sweep_value;     // the parent level's sweep value at which this record was computed
    int variable_count;     // leaf: matched variables (-1 until read)
    int value_kind;         // 1 real, 2 complex
    char **variable_names;  // leaf: matched variables in file order
    union {
        double **data;          // leaf: per matched variable, count doubles or pairs
        VectorSet *first_child; // sweep level
    };
    VectorSetInterpCache *interp;
    VectorSet *next;        // next sibling
};

constexpr int kVectorSetKind = 100;

// Engine statuses the reader reports.
enum RawReadStatus { kRawReadOk = 0, kRawReadNoMemory = 4, kRawReadArgumentType = 15, kRawReadReport = 54 };

// The cached reader behind readraw, readlib and readdata: the plots of a file
// (item null) or of a model-library item whose names match the plot pattern,
// with the variables that match the vector pattern. The tree belongs to the
// cache; null on failure with rawfile_reader_message() saying why.
VectorSet *get_vectorset(const char *file_or_library, const char *item, const char *plot, const char *vector);
// Reads one source held in memory (the whole text of a rawfile).
VectorSet *read_vectorset(const char *display_name, const char *contents, long length, const char *plot,
                          const char *vector);
VectorSet *copy_vectorset(const VectorSet *v);
void free_vectorset(VectorSet *v);
// The status and text of the last failure (kRawReadOk and "" after success).
int rawfile_reader_status();
const char *rawfile_reader_message();
// Empties the cache of trees (the pointers handed out become invalid).
void reinit_rawfile_reader();

// The argument handling of the netlist functions readraw(file, plot, vector),
// readlib(library, item, plot, vector) and readdata(plot, vector, file [, item]):
// args are the string arguments (a null entry is an argument of another type);
// returns a status and the tree in *result. The symbolic engine's built-in
// entries (do_readvs, do_readvs_lib, do_readvs_data) call this.
int readvs_call(const char *function_name, int arg_count, const char *const *args, VectorSet **result);
// The derivative entries: every one reports that it is not supported.
const char *readvs_no_derivative_message(const char *function_name, char *buffer, int size);

// Opens a named item of a model library and yields its whole text (freed with
// MMfree). Returns 0 on success, else fills error. The preprocessor's
// model-library layer serves by default; installing null restores it.
typedef int (*RawLibraryItemReader)(const char *library, const char *item, char **contents, long *length,
                                    char *error, int error_size);
void set_rawfile_library_reader(RawLibraryItemReader reader);
// The reader in use.
RawLibraryItemReader rawfile_library_reader();

// Case-insensitive text helpers of the reader.
int ciequal(const char *a, const char *b);
int cieq(const char *text, const char *word);
int cieqn(const char *a, const char *b, int n);
const char *ciprefix(const char *prefix, const char *text);
const char *scantok(const char **cursor);
char *gettok(const char **cursor);
int scannum(const char *text);
int is_comment(const char *line);
