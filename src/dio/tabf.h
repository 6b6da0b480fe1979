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

// Moves a sweep position: a changed value advances it and restarts the
// positions of the entries after it (up to `last`, exclusive).
int update_sweep_position(ZVvariableList *list, int index, ZVdataElement *value, int last, int is_new);
int read_indep_vars(dio_context *ctx, ZVvariableList *explicit_list, int *new_variable, int case_sensitive, int *at_end);
// Index of the next block's name in the table; -2 for another name, -1 at the end.
int get_block_type(dio_context *ctx, const char *const *names, int count, std::string *found);
void skip_block(dio_context *ctx);
int add_indep_vars_to_list(ZVvariableList *source, ZVvariableList *target, int leave_out);
int copy_indep_values(ZVvar *variable, ZVvariableList *explicit_list, int is_new, int trailing);
ZVdataNode *tabf_leaf(ZVvar *variable);
int write_indep_values(ZVvar *variable, ZVdataNode *leaf, dio_context *ctx, int precision, int trailing);

// Blocks that the two-port subtypes hand on: an intermodulation table from
// the line after its "BEGIN", and a gain-compression block GCOMP<number>.
int read_imt(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list);
int read_gcomp_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
                     int number, int data_format);
