// Shared pieces of the data-file formats: the line splitter, the record of
// the last read, cell filling and the attributes every read stamps.
#pragma once
#include <string>
#include <vector>

#include "dio/dio.h"

// One split line: fields with their start and end offsets in the line.
struct dio_parse {
    std::vector<std::string> fields;
    std::vector<int> starts;
    std::vector<int> ends;
    int count() const { return int(fields.size()); }
    const char *field(int i) const { return i >= 0 && i < count() ? fields[size_t(i)].c_str() : ""; }
    // The field read as a whole number; false when absent or not a number.
    bool number(int i, double *value) const;
    bool integer(int i, long *value) const;
};

// Splits a line at runs of delimiter characters; each mark character is a
// field of its own; nothing from the comment character on counts. Returns 0
// for a line that cannot be split (a NULL line).
int dio_parline(const char *line, const char *delimiters, const char *marks, char comment, dio_parse *out);
// As dio_parline, with text between double quotes kept as one field.
int q_parline(const char *line, const char *delimiters, const char *marks, char comment, dio_parse *out);

extern const char *const TABFDelim;
extern const char *const TABFMark;

struct dio_error_record {
    dio_file_desc *file;
    int error;
    int line_number;
    char line_text[256];
};
extern dio_error_record errStat;
void dio_reset_error(dio_file_desc *file);
void dio_record_line(const char *line);
int dio_finish(int error);

// Name stem of the variables a read makes, from the description's path.
std::string get_suffix_name(const char *path, int name_kind);
std::string dio_join_name(const char *prefix, const char *stem);

// Cells and attributes.
int set_freq_value(ZVdataNode *node, const dio_parse &parse, int field, int point, int unit);
// A point's independent cell and its dependent cells: DIO_ERR_INDEP_CELL or
// DIO_ERR_DEP_CELL for the first one the leaf lacks, else 0.
int point_cells(ZVdataNode *leaf, int point, ZVdataElement **independent, ZVdataElement **cells);
int fill_values(const dio_parse &parse, ZVdataNode *leaf, int point, int convert, int *filled, int code, int first);
int fill_2port_values(const dio_parse &parse, ZVdataNode *leaf, int point, int first, int code, const int *order,
                      int count);
int fill_portz(ZVdataNode *leaf, int count, int first, double value);
int get_var(ZVvariableList *list, int count, const char *name);
int set_value(ZVvariableList *list, ZVdataElement *element, int index, int value_index);
int option_line(const dio_parse &parse, std::string *format, std::string *unit, std::string *resistance);
int construct_option_line(ZVdataNode *leaf, char letter, int unit, int format, double resistance, std::string *line);
int store_option_line_attributes(ZVdataNode *leaf, const char *unit, const char *format, const char *type,
                                 const char *resistance);
int add_attributes(ZVvar *variable, const char *stem);
int write_attributes(ZVvar *variable, dio_context *ctx, char comment);
int build_zvvar_list(ZVvar **chain, ZVvar **variable, ZVdataManager *manager, ZVvariableList *independents,
                     ZVvariableList *dependents, const char *name, const char *stem);
void append_to_chain(ZVvar **chain, ZVvar *variable);
ZVdataNode *get_first_leaf(ZVvar *variable, int warn);
int check_params_get_numports(ZVdataNode *leaf, int type);
double get_portz(ZVvar *variable);
ZVvar *find_tree_with_depvar(ZVvar *chain, const char *name);
std::string fill_line(const double *values, const int *integers, int count, int precision, char separator);
std::string format_number(double value, int precision);
void reArrange_values(double *values);
ZVvar *new_zvvar(ZVdataManager *manager, ZVvariableList *independents, ZVvariableList *dependents, const char *name);
int copy_attrib(ZVattributeList *target, ZVattributeList *source);

// Stores a complex value in a cell, converted by the format code first
// (none when `code` is 0), and marks it assigned.
void store_complex_cell(ZVdataElement *cell, double re, double im, int code);
// Scales a complex cell by a real factor in the form it is stored in
// ("ma", "db", else real and imaginary parts).
void scale_complex_cell(ZVdataElement *cell, double factor, const char *format);

// Frequency and time factors of the unit tables.
double frequency_factor(int unit);

// Whether binary doubles must be byte-reversed. The header's line ends give
// a first answer (LF with big-endian data, CR LF with little-endian); values
// that only make sense in the other order overrule it.
bool binary_doubles_need_swap(const unsigned char *bytes, size_t count, int line_ends_origin);
// The line end a header written on this host carries ("\r" before the LF on
// little-endian hosts), matching the byte order of its binary values.
const char *host_line_end_extra();
