// The TABF block machinery shared by the formats of the TABF family.
#pragma once
#include <string>
#include <vector>

#include "dio/dio_internal.h"

struct TabfLine {
    std::vector<char> text = std::vector<char>(1024);
    long start = 0;
    dio_parse parse;
};

// Reads and splits one line (TABF delimiters and marks, "!" comments);
// 1 read, 0 at the end, -1 when the line cannot be split.
int tabf_read_line(dio_context *ctx, TabfLine &line, bool quotes);
void tabf_push_back(dio_context *ctx, const TabfLine &line);
// The next line with fields that is no remark ("REM"): 1 read, 0 at the end
// of the file, -1 when a line cannot be split.
int tabf_content_line(dio_context *ctx, TabfLine &line, bool quotes);
// The next line of a block's body to handle: 1 read, 0 at "END" or at the end
// of the file, -1 when it cannot be split. Lines without fields, remarks and
// lines whose first field is `pass_over` (none when null; by default the
// option lines, read ahead by the option scan) are passed over.
int tabf_block_line(dio_context *ctx, TabfLine &line, bool quotes, const char *pass_over = "#");

// Whether two cells of one sweep type hold the same value.
bool same_sweep_value(const ZVdataElement &a, const ZVdataElement &b, int type);
// Moves a sweep position: a changed value advances it and restarts the
// positions of the entries after it (up to `last`, exclusive).
int update_sweep_position(ZVvariableList *list, int index, ZVdataElement *value, int last, int is_new);
int read_indep_vars(dio_context *ctx, ZVvariableList *explicit_list, int *new_variable, int case_sensitive, int *at_end);
// Index of the next block's name in the table; -2 for another name, -1 at the end.
int get_block_type(dio_context *ctx, const char *const *names, int count, std::string *found);
void skip_block(dio_context *ctx);

// Walks a file's blocks: the explicit variables before each block, then
// `block(explicit_list, kind, new_variable, stop)` for a block whose name is
// in the table (kind its index); blocks of other names are passed over. The
// handler clears `new_variable` once its block took the explicit values and
// sets `stop` when no block after it is read. Returns the first error.
template <typename Block>
int tabf_walk_blocks(dio_context *ctx, int case_sensitive, const char *const *names, int count, Block block)
{
    ZVvariableList *explicit_list = ZVvariableList_new();
    if (!explicit_list)
        return DIO_ERR_LIST_NEW;
    int error = 0, new_variable = 0;
    bool stop = false;
    while (!error && !stop) {
        int at_end = 0;
        error = read_indep_vars(ctx, explicit_list, &new_variable, case_sensitive, &at_end);
        if (error || at_end)
            break;
        int kind = get_block_type(ctx, names, count, nullptr);
        if (kind == -1)
            break;
        if (kind == -2) {
            skip_block(ctx);
            continue;
        }
        error = block(explicit_list, kind, new_variable, stop);
    }
    ZVvariableList_delete(explicit_list);
    return error;
}
int add_indep_vars_to_list(ZVvariableList *source, ZVvariableList *target, int leave_out);
int copy_indep_values(ZVvar *variable, ZVvariableList *explicit_list, int is_new, int trailing);
ZVdataNode *tabf_leaf(ZVvar *variable);
// The leaf at the current sweep position, with its change started; `leaf` is
// left as it was on failure.
int tabf_start_leaf(ZVvar *variable, ZVdataNode **leaf);
// The leaf for the current explicit values (all independents but the
// innermost), with its change started; `leaf` is left as it was on failure.
int tabf_open_leaf(ZVvar *variable, ZVvariableList *explicit_list, int is_new, ZVdataNode **leaf);
int write_indep_values(ZVvar *variable, ZVdataNode *leaf, dio_context *ctx, int precision, int trailing);

// Builds a block's variable from the lists made so far (none when `error`
// says making them failed); lists that no variable took are released.
int build_block_variable(int error, ZVvar **chain, ZVvar **out, ZVdataManager *manager, ZVvariableList *ind,
                         ZVvariableList *dep, const char *name, const char *stem);
// Appends the real dependents "PortZ[1]" ... "PortZ[ports]".
int add_portz_dependents(ZVvariableList *dep, int ports);

// Blocks that the two-port subtypes hand on: an intermodulation table from
// the line after its "BEGIN", and a gain-compression block GCOMP<number>.
int read_imt(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list);
int read_gcomp_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
                     int number, int data_format);

// Network-parameter blocks: small-signal two-port ("ACDATA") and noise
// ("NDATA") data, with the large-signal section an "ACDATA" block may carry.
enum { TABF_BLOCK_AC = 0, TABF_BLOCK_NOISE = 1 };

// What a block's option line says (defaults when it says nothing).
struct TabfOptionLine {
    int type = 1;
    int unit = 1;
    std::string format = "ri";
    double resistance = 50;
    std::string fc_m, fc_b;
};

// Stores the option attributes on a leaf and settles the conversion code to
// the requested format F.
int store_options(ZVdataNode *leaf, int F, int *code, const TabfOptionLine &o);
// Maps format-line keywords to columns (-1 for a keyword the line lacks).
void column_order(const dio_parse &p, const char *const *keywords, int count, std::vector<int> &order);

// Reads the large-signal section of the current "ACDATA" block, from the line
// after the "%" line that opened it, into the forward and reverse variables.
// The small-signal variable and leaf give the independents and attributes;
// `code` converts values as the small-signal part does.
int acdata_large_read(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, const char *stem,
                      ZVvariableList *explicit_list, ZVvar *small, ZVdataNode *small_leaf, int code,
                      const TabfOptionLine &o);

// One leaf written as a network-parameter block. With `leave_open` the block
// is written even without points and its "END" is left to the caller (the
// large-signal lines of the power-dependent subtype follow).
struct TabfBlockWriter {
    dio_context *ctx;
    dio_tabf_options *options;
    int block;
    double resistance;
    int type;
    int error;
    bool leave_open;
};
int write_network_block(ZVvar *variable, ZVdataNode *leaf, TabfBlockWriter &w);
// The option line of a block: plain for the two-port subtype, "# AC( ... )"
// for the others (with the noise figure's FC values on noise blocks).
std::string tabf_option_text(ZVdataNode *leaf, const TabfBlockWriter &w, char letter);
// ZVvar_foreach_node callback: write_network_block for every leaf, user data a TabfBlockWriter.
int write_network_leaf(void *variable, ZVdataNode *leaf, void *writer);
// The options a TABF file is read or written with: the caller's, else the
// subtype's defaults filled into `defaults`.
dio_tabf_options *tabf_file_options(dio_context *ctx, dio_tabf_options *defaults, int subtype);
// A reader's start: the error record reset, the options to read with (as
// tabf_file_options) and the line size of the TABF family.
dio_tabf_options *tabf_reader_start(dio_context *ctx, dio_tabf_options *defaults, int subtype);
// A writer's start: the creation comment lines, and the options to write with
// (the subtype's defaults when the caller gave none).
dio_tabf_options *tabf_writer_start(dio_context *ctx, ZVvar *chain, dio_tabf_options *defaults, int subtype,
                                    int *error);
// Every leaf of a noise variable (none: nothing) as an "NDATA" block. Noise
// held in the network data's own variable is written with that data's
// reference resistance; noise of its own with its own.
int write_noise_blocks(dio_context *ctx, dio_tabf_options *options, ZVvar *noise, ZVvar *data,
                       double data_resistance);
// The reference resistance of a variable's data: its PortZ, its "norm_res",
// then the fallback, then 50 with a warning.
double tabf_data_resistance(ZVvar *variable, double fallback);
