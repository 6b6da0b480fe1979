// Format conversions, units, option lines, the attributes every read stamps
// and the filling of value cells from split lines.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "dio/dio_internal.h"
#include "qcl/qcl.h"

namespace {

const double pi = 3.141592653589793;
// One position counter per conversion that touches vdb: entries 0 and 3 of
// each group of four are reflections (VSWR), 1 and 2 transmissions (dB).
int vdb_counters[13];

// A magnitude of 0.5 gives 1.5 / 0.5 = 3, and magnitude_of_vswr takes that 3 back to 2 / 4 = 0.5.
double vswr_of(double m) { return (m + 1.0) / (1.0 - m); }
double magnitude_of_vswr(double v) { return (v - 1.0) / (v + 1.0); }

// Works in place on a magnitude and an angle in degrees. Both inputs are copied first because p[0]
// is overwritten before the sine needs the magnitude.
void ma_to_ri(double *p)
{
    double m = p[0], a = p[1] * pi / 180.0;
    p[0] = m * std::cos(a);
    p[1] = m * std::sin(a);
}

void ri_to_ma(double *p)
{
    double re = p[0], im = p[1];
    p[0] = std::sqrt(re * re + im * im);
    // The angle lies within -180 to 180 degrees. The explicit zero test also catches negative
    // zeros, for which atan2 could return pi and give a zero value an angle of 180.
    p[1] = (re == 0.0 && im == 0.0 ? 0.0 : std::atan2(im, re)) * 180.0 / pi;
}

// Changes the first component and leaves the angle alone, so "db" pairs are dB and degrees. A
// magnitude of 0.1 becomes -20.
void ma_to_db(double *p) { p[0] = 20.0 * std::log10(p[0]); }
void db_to_ma(double *p) { p[0] = std::pow(10.0, p[0] / 20.0); }

// Answers for the current pair and also steps the counter of this code, so it must be called
// exactly once per converted pair, even where one of the two outcomes needs no work. Successive
// calls return true, false, false, true and then start over.
bool reflection_position(int code)
{
    int position = vdb_counters[code];
    vdb_counters[code] = (position + 1) % 4;
    return position == 0 || position == 3;
}

// Converts one pair in place. Codes without a direct formula go through magnitude and angle: code
// 5 turns 3 + 4i into magnitude 5 and then into about 13.98 dB, with the angle staying at about
// 53.13 degrees.
void convert_pair(double *p, int code)
{
    switch (code) {
    case 1:
        ma_to_ri(p);
        break;
    case 2:
        ma_to_db(p);
        break;
    case 3: // ma -> vdb
        if (reflection_position(code))
            p[0] = vswr_of(p[0]);
        else
            ma_to_db(p);
        break;
    case 4:
        ri_to_ma(p);
        break;
    case 5:
        ri_to_ma(p);
        ma_to_db(p);
        break;
    case 6: // ri -> vdb
        ri_to_ma(p);
        if (reflection_position(code))
            p[0] = vswr_of(p[0]);
        else
            ma_to_db(p);
        break;
    case 7:
        db_to_ma(p);
        break;
    case 8:
        db_to_ma(p);
        ma_to_ri(p);
        break;
    case 9: // db -> vdb
        // Transmission pairs are already in dB and stay as they are, but the call must still
        // happen for them to keep the position in the group of four.
        if (reflection_position(code))
            p[0] = vswr_of(std::pow(10.0, p[0] / 20.0));
        break;
    case 10: // vdb -> ma
        if (reflection_position(code))
            p[0] = magnitude_of_vswr(p[0]);
        else
            db_to_ma(p);
        break;
    case 11: // vdb -> ri
        // Both branches leave a magnitude and an angle in the pair, which is what the following
        // ma_to_ri expects.
        if (reflection_position(code))
            p[0] = magnitude_of_vswr(p[0]);
        else
            db_to_ma(p);
        ma_to_ri(p);
        break;
    case 12: // vdb -> db
        if (reflection_position(code))
            p[0] = 20.0 * std::log10(magnitude_of_vswr(p[0]));
        break;
    default:
        break;
    }
}

} // namespace

// Puts the next pair of each vdb code back at the first position of a group. The counters outlive
// a single xform_data call, so a sequence that stopped in mid-group would otherwise shift the
// reflection positions of the next one.
void dio_reset_vdb_counters() { std::memset(vdb_counters, 0, sizeof vdb_counters); }

// Picks the code for xform_data, with the target as row and the source as column. Target 3 (ri)
// with source "db" reads table[3][2] = 8, which is db to ma to ri in convert_pair. The result is
// 0, meaning no conversion, for equal formats, an unknown source or a target outside 1 to 4.
int determine_eqn(int target, const char *source_name)
{
    static const int table[5][5] = {
        // source:  -, ma, db, ri, vdb
        {0, 0, 0, 0, 0},  // target none
        {0, 0, 7, 4, 10}, // ma
        {0, 2, 0, 5, 12}, // db
        {0, 1, 8, 0, 11}, // ri
        {0, 3, 9, 6, 0},  // vdb
    };
    int source = name_to_zfmt(source_name);
    if (target <= 0 || target > 4 || source == 0 || source == target)
        return 0;
    return table[target][source];
}

// Converts the pairs from start up to but not including end. The range must hold whole pairs,
// since each step touches values[i] and values[i + 1]. A code outside 1 to 12 leaves the data
// unchanged, which also keeps the index into vdb_counters in range.
void xform_data(double *values, int start, int end, int code)
{
    if (code < 1 || code > 12)
        return;
    for (int i = start; i < end; i += 2)
        convert_pair(values + i, code);
}

// Units 2 to 6 climb in steps of a thousand from 1e3 to 1e15; other numbers count as unscaled.
double frequency_factor(int unit)
{
    switch (unit) {
    case 2:
        return 1e3;
    case 3:
        return 1e6;
    case 4:
        return 1e9;
    case 5:
        return 1e12;
    case 6:
        return 1e15;
    default:
        return 1.0;
    }
}

// Multiplies into the base unit, while convert_freq divides back out of it: 2.4 in unit 4 becomes
// 2.4e9, and 2.4e9 becomes 2.4 again.
double scale_freq(double value, int unit) { return value * frequency_factor(unit); }
double convert_freq(double value, int unit) { return value / frequency_factor(unit); }

// Returns the factor to multiply by, not a converted time. For unit 9 it is 1e-6 towards seconds
// and 1e6 away from them; a unit outside 8 to 11 gives 1 in both directions.
double scale_time(int unit, int to_seconds)
{
    double factor = 1.0;
    switch (unit) {
    case 8:
        factor = 1e-3;
        break;
    case 9:
        factor = 1e-6;
        break;
    case 10:
        factor = 1e-9;
        break;
    case 11:
        factor = 1e-12;
        break;
    default:
        return 1.0;
    }
    return to_seconds ? factor : 1.0 / factor;
}

// Reads up to 32 hex digits, high half of a byte first, after an optional "0x". "0x1a2" gives the
// bytes 1a and 20 followed by zeros, because an odd last digit fills the high half. On a bad
// character or a 33rd digit the bytes read so far remain in the buffer, so the result counts only
// when 0 is returned.
int store_byte16_value(const char *text, unsigned char *bytes)
{
    std::memset(bytes, 0, 16);
    if (text[0] == '0' && text[1] == 'x')
        text += 2;
    int digits = 0;
    for (const char *c = text; *c; c++, digits++) {
        int v;
        if (*c >= '0' && *c <= '9')
            v = *c - '0';
        else if (*c >= 'a' && *c <= 'f')
            v = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F')
            v = *c - 'A' + 10;
        else
            return DIO_ERR_FORMAT;
        if (digits >= 32)
            return DIO_ERR_FORMAT;
        if (digits % 2 == 0)
            bytes[digits / 2] = (unsigned char)(v << 4);
        else
            bytes[digits / 2] |= (unsigned char)v;
    }
    return 0;
}

// Appends the digits to what text already holds, so text must be a terminated string with room for
// up to 32 more digits and the terminator. Trailing zero bytes are dropped, but one byte is
// written even when the whole value is zero, giving "00". The return value is the number of bytes
// written out.
int get_byte16_value(const unsigned char *bytes, char *text, int)
{
    int last = 0;
    for (int i = 0; i < 16; i++)
        if (bytes[i])
            last = i;
    char *out = text + std::strlen(text);
    for (int i = 0; i <= last; i++)
        out += std::sprintf(out, "%x%x", bytes[i] >> 4, bytes[i] & 0xf);
    return last + 1;
}

// Reverses the bytes of each number in place. A complex value is two separate 8-byte doubles, so
// its parts are swapped one by one and keep their order. Other types get size 0, which skips the
// loop.
void swap_bytes(void *values, int type, int count)
{
    unsigned char *p = static_cast<unsigned char *>(values);
    int size = type == ZV_INTEGER ? 4 : type == ZV_REAL ? 8 : type == ZV_COMPLEX ? 8 : 0;
    int n = type == ZV_COMPLEX ? 2 * count : count;
    for (int i = 0; size && i < n; i++)
        for (int k = 0; k < size / 2; k++) {
            unsigned char t = p[i * size + k];
            p[i * size + k] = p[i * size + size - 1 - k];
            p[i * size + size - 1 - k] = t;
        }
}

// ---------------------------------------------------------------- option lines and attributes

int option_line(const dio_parse &parse, std::string *format, std::string *unit, std::string *resistance)
{
    *unit = "hz";
    *format = "ma";
    *resistance = "50.0";
    for (int i = 0; i < parse.count(); i++) {
        const char *f = parse.field(i);
        // Accepts "hz" alone or behind exactly one other character. The test of f[0] keeps f + 1
        // from pointing past the terminator of an empty field.
        if (strcasecmp(f, "hz") == 0 || (f[0] && strcasecmp(f + 1, "hz") == 0))
            *unit = f;
        else if (strcasecmp(f, "MA") == 0 || strcasecmp(f, "DB") == 0 || strcasecmp(f, "RI") == 0)
            *format = f;
        else if (strcasecmp(f, "R") == 0) {
            double value;
            if (parse.number(i + 1, &value))
                *resistance = parse.field(i + 1);
            // The field after R is consumed even when it is not a number, in which case the
            // earlier resistance stands.
            i++;
        }
    }
    return 0;
}

// A non-zero format wins over the leaf's stored "data_format", which is otherwise used in lower
// case.
int construct_option_line(ZVdataNode *leaf, char letter, int unit, int format, double resistance, std::string *line)
{
    if (!leaf)
        return DIO_ERR_NO_ATTRIBUTES;
    std::string format_name;
    if (format)
        format_name = zfmt_to_name(format);
    else if (const char *stored = ZVattribute_get_variable(&leaf->attributes, "data_format")) {
        format_name = stored;
        for (char &c : format_name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    // The stored spelling is kept when it still states the resistance used.
    std::string r = format_number(resistance, 15);
    const char *stored = ZVattribute_get_variable(&leaf->attributes, "norm_res");
    // Compares by value, not by text: a stored "50.0" equals 50 and is written as "50.0", where
    // format_number alone would give "50".
    if (stored && std::strtod(stored, nullptr) == resistance)
        r = stored;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "# %s %c %s R %s", funit_to_name(unit), letter, format_name.c_str(), r.c_str());
    *line = buffer;
    return 0;
}

// The updates run in order and stop at the first failure, so attributes set before it keep their
// new values.
int store_option_line_attributes(ZVdataNode *leaf, const char *unit, const char *format, const char *type,
                                 const char *resistance)
{
    if (!leaf)
        return DIO_ERR_NO_ATTRIBUTES;
    if (!ZVattribute_update_variable(&leaf->attributes, "freq_unit", unit) ||
        !ZVattribute_update_variable(&leaf->attributes, "data_format", format) ||
        !ZVattribute_update_variable(&leaf->attributes, "data_type", type) ||
        !ZVattribute_update_variable(&leaf->attributes, "norm_res", resistance))
        return DIO_ERR_ATTRIBUTE;
    return 0;
}

static std::string now_text()
{
    std::time_t t = std::time(nullptr);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a %b %d %H:%M:%S %Y", std::localtime(&t));
    return buffer;
}

// A missing stem is stored as an empty name.
int add_attributes(ZVvar *variable, const char *stem)
{
    if (!variable)
        return DIO_ERR_NO_ATTRIBUTES;
    if (!ZVattribute_update_variable(&variable->attributes, "_data_loc_name", stem ? stem : "") ||
        !ZVattribute_update_variable(&variable->attributes, "_data_accessed", now_text().c_str()))
        return DIO_ERR_ATTRIBUTE;
    return 0;
}

// The acquisition line appears only if the variable carries the "_data_accessed" stamp set by
// add_attributes; without a variable or a stamp, the creation line stands alone and the result is
// still 0.
int write_attributes(ZVvar *variable, dio_context *ctx, char comment)
{
    std::string line = std::string(1, comment) + " Created " + now_text();
    if (!io_write_line(ctx, 1, line.c_str()))
        return DIO_ERR_WRITE_LINE;
    const char *accessed = variable ? ZVattribute_get_variable(&variable->attributes, "_data_accessed") : nullptr;
    if (accessed) {
        line = std::string(1, comment) + " Data Acquired\t" + accessed;
        if (!io_write_line(ctx, 1, line.c_str()))
            return DIO_ERR_WRITE_LINE;
    }
    return 0;
}

// Clears the variable's own link first, so it becomes the true end of the chain; anything that
// followed it elsewhere is not carried along. The search for the end walks the whole chain.
void append_to_chain(ZVvar **chain, ZVvar *variable)
{
    variable->next = nullptr;
    if (!*chain) {
        *chain = variable;
        return;
    }
    ZVvar *last = *chain;
    while (last->next)
        last = last->next;
    last->next = variable;
}

int build_zvvar_list(ZVvar **chain, ZVvar **variable, ZVdataManager *manager, ZVvariableList *independents,
                     ZVvariableList *dependents, const char *name, const char *stem)
{
    int error = 0;
    ZVvar *v = ZVvar_new(name, manager, 0, independents, dependents, 1, &error);
    // A variable of that name already open in the shared manager belongs to
    // another read: this one takes a name of its own rather than mixing data.
    for (int suffix = 2; !v && error == ZVERR_EXISTS && suffix < 1000; suffix++) {
        std::string unique = std::string(name) + "_" + std::to_string(suffix);
        v = ZVvar_new(unique.c_str(), manager, 0, independents, dependents, 1, &error);
    }
    if (!v)
        return DIO_ERR_VAR_NEW;
    // Must be noted before the append, which makes the chain non-empty. Only the variable that
    // starts a chain gets the stem and access time. If stamping fails, the variable is already in
    // the chain and in *variable, so the caller can reach it through either.
    int first = *chain == nullptr;
    append_to_chain(chain, v);
    *variable = v;
    if (first)
        return add_attributes(v, stem);
    return 0;
}

// Makes a variable outside any chain and without the attributes of build_zvvar_list. The static
// counter gives unnamed ones a fresh generated name per call within the process. A clash is not
// retried here; the result is then NULL.
ZVvar *new_zvvar(ZVdataManager *manager, ZVvariableList *independents, ZVvariableList *dependents, const char *name)
{
    static int counter = 0;
    std::string generated;
    if (!name) {
        generated = "__dio_tmp_" + std::to_string(counter++);
        name = generated.c_str();
    }
    ZVvar *v = ZVvar_new(name, manager, 0, independents, dependents, 1, nullptr);
    if (v)
        v->status = 101;
    return v;
}

// ---------------------------------------------------------------- cells

int set_freq_value(ZVdataNode *node, const dio_parse &parse, int field, int point, int unit)
{
    double value;
    if (!parse.number(field, &value))
        return DIO_ERR_FORMAT;
    ZVdataElement *cell = ZVdataNode_get_indepdata_offset(node, point);
    if (!cell)
        return DIO_ERR_INDEP_CELL;
    cell->value.real = scale_freq(value, unit);
    cell->assigned = 1;
    return 0;
}

// Both outputs are set even when an error is returned, so a caller that ignores the result may be
// holding a NULL.
int point_cells(ZVdataNode *leaf, int point, ZVdataElement **independent, ZVdataElement **cells)
{
    *independent = ZVdataNode_get_indepdata_offset(leaf, point);
    *cells = ZVdataNode_get_depdata_offset(leaf, point);
    if (!*independent)
        return DIO_ERR_INDEP_CELL;
    return *cells ? 0 : DIO_ERR_DEP_CELL;
}

// Each call converts one pair, so with a vdb code it moves that code's position by one. Cells must
// therefore be stored in matrix order, starting from dio_reset_vdb_counters.
void store_complex_cell(ZVdataElement *cell, double re, double im, int code)
{
    double pair[2] = {re, im};
    if (code)
        xform_data(pair, 0, 2, code);
    cell->value.complex_value[0] = pair[0];
    cell->value.complex_value[1] = pair[1];
    cell->assigned = 1;
}

// Adds one line's pairs to a point whose values may span several lines: *filled carries the next
// free cell from call to call and must start at 0 for a new point. With first = 1, a line of nine
// fields skips field 0 and fills four cells from fields 1 to 8. A last field without a partner is
// ignored. Cells stored before an error stay stored and counted.
int fill_values(const dio_parse &parse, ZVdataNode *leaf, int point, int convert, int *filled, int code, int first)
{
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point);
    if (!cells)
        return DIO_ERR_DEP_CELL;
    int count = leaf->control->dependents->count;
    for (int f = first; f + 1 < parse.count(); f += 2) {
        if (*filled >= count)
            return DIO_ERR_VALUE_CELL;
        double re, im;
        if (!parse.number(f, &re) || !parse.number(f + 1, &im))
            return DIO_ERR_FORMAT;
        store_complex_cell(&cells[*filled], re, im, convert ? code : 0);
        (*filled)++;
    }
    return 0;
}

// Fills a block of known size. The order array holds two field indices per cell: with {1, 2, 5,
// 6}, the second cell takes its parts from fields 5 and 6. Without it, cell i takes fields 2i and
// 2i + 1.
int fill_2port_values(const dio_parse &parse, ZVdataNode *leaf, int point, int first, int code, const int *order,
                      int count)
{
    if (!leaf->control->dependents)
        return DIO_ERR_LIST_NEW;
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point);
    if (!cells)
        return DIO_ERR_DEP_CELL;
    // Checks the whole block before the first store, so a block that does not fit changes nothing.
    // A field that is not a number, by contrast, is found midway and leaves the earlier cells
    // filled.
    if (first < 0 || first + count > leaf->control->dependents->count)
        return DIO_ERR_VALUE_CELL;
    for (int i = 0; i < count; i++) {
        int a = order ? order[2 * i] : 2 * i, b = order ? order[2 * i + 1] : 2 * i + 1;
        double re, im;
        if (!parse.number(a, &re) || !parse.number(b, &im))
            return DIO_ERR_FORMAT;
        store_complex_cell(&cells[first + i], re, im, code);
    }
    return 0;
}

// Writes the same value to the chosen dependents at all points of the leaf. A count reaching past
// the last dependent is cut short without an error.
int fill_portz(ZVdataNode *leaf, int count, int first, double value)
{
    for (int p = 0; p < ZVdataNode_point_count(leaf); p++) {
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
        if (!cells)
            return DIO_ERR_DEP_CELL;
        for (int i = 0; i < count && first + i < leaf->control->dependents->count; i++) {
            cells[first + i].value.real = value;
            cells[first + i].assigned = 1;
        }
    }
    return 0;
}

// Looks for an exact, case-sensitive match among the first count entries; the list's own length
// also limits the search, so a count that is too large does no harm. A missing list or name gives
// -1.
int get_var(ZVvariableList *list, int count, const char *name)
{
    for (int i = 0; list && i < count && i < list->count; i++)
        if (list->descriptions[i]->name && name && std::strcmp(list->descriptions[i]->name, name) == 0)
            return i;
    return -1;
}

// The value is set only if setting the index succeeded.
int set_value(ZVvariableList *list, ZVdataElement *element, int index, int value_index)
{
    if (!ZVvarlist_set_indep_variable_index(list, index, value_index) ||
        !ZVvarlist_set_indep_variable_value(list, index, element))
        return DIO_ERR_SET_VALUE;
    return 0;
}

// ---------------------------------------------------------------- writers' helpers

std::string format_number(double value, int precision)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", precision < 1 ? 1 : (precision > 17 ? 17 : precision), value);
    return buffer;
}

// Builds a line of right-aligned columns from values or, when that is NULL, from integers; if both
// are NULL the columns hold zeros.
std::string fill_line(const double *values, const int *integers, int count, int precision, char separator)
{
    if (precision < 1)
        precision = 1;
    if (precision > 17)
        precision = 17;
    std::string line;
    char field[128];
    for (int k = 0; k < count; k++) {
        // The widest real, with sign, point and three-digit exponent, takes precision + 7
        // characters, as -1.23457e-100 takes 13 at precision 6. The extra column keeps a blank
        // before each number.
        if (values)
            std::snprintf(field, sizeof field, "%*.*g%c", precision + 8, precision, values[k], separator);
        else
            std::snprintf(field, sizeof field, "%*d%c", precision + 2, integers ? integers[k] : 0, separator);
        line += field;
    }
    if (!line.empty())
        line.pop_back();
    return line;
}

// Exchanges the second and third pairs of an array of at least six doubles. For a 2-port set this
// turns the order 11, 12, 21, 22 into 11, 21, 12, 22, and a second call restores it.
void reArrange_values(double *values)
{
    for (int i = 2; i < 4; i++) {
        double t = values[i];
        values[i] = values[i + 2];
        values[i + 2] = t;
    }
}

// Follows the first branch down to level 0, where the leaves are. The result can be NULL, for a
// missing variable or top node or when a subnode is absent, so callers must test it. The warn flag
// controls the message, not the choice of leaf.
ZVdataNode *get_first_leaf(ZVvar *variable, int warn)
{
    if (!variable || !variable->top_node)
        return nullptr;
    ZVdataNode *node = variable->top_node;
    if (node->level > 0 && warn)
        std::fputs("\nWarning: Multidimensional data; using first point only for outer\nindependent (non-frequency) "
                   "variables",
                   stderr);
    while (node && node->level > 0)
        node = ZVdataNode_get_subnode(node, 0, 0);
    return node;
}

// Derives the port count from the largest indices in names such as S[2,1]. The matrix must come
// first among the dependents, because the scan ends at the first other name: S[1,1] to S[2,2]
// followed by PortZ entries gives 2. A matrix entry that is not complex, unequal row and column
// limits or no match at all give 0.
int check_params_get_numports(ZVdataNode *leaf, int type)
{
    if (!leaf)
        return 0;
    ZVvariableList *dep = leaf->control->dependents;
    char letter = ts_type_to_name(type)[0];
    int rows = 0, columns = 0;
    for (int i = 0; i < dep->count; i++) {
        const char *name = dep->descriptions[i]->name;
        int r = 0, c = 0;
        char pattern[16];
        std::snprintf(pattern, sizeof pattern, "%c[%%d,%%d]", letter);
        if (!name || name[0] != letter || std::sscanf(name, pattern, &r, &c) != 2)
            break;
        if (dep->descriptions[i]->type != ZV_COMPLEX)
            return 0;
        if (r > rows)
            rows = r;
        if (c > columns)
            columns = c;
    }
    return rows == columns && rows != 0 ? rows : 0;
}

// Returns the one port impedance shared by the data. The result is 50 when there is no leaf, no
// PortZ dependent or no cells, and 0 when the assigned values differ, so callers must treat 0 as
// "not uniform" and not as an impedance.
double get_portz(ZVvar *variable)
{
    ZVdataNode *leaf = get_first_leaf(variable, 0);
    if (!leaf)
        return 50.0;
    ZVvariableList *dep = leaf->control->dependents;
    int first = -1, last = -1;
    for (int i = 0; i < dep->count; i++)
        if (dep->descriptions[i]->name && std::strncmp(dep->descriptions[i]->name, "PortZ", 5) == 0) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        return 50.0;
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, 0);
    if (!cells)
        return 50.0;
    int complex_valued = dep->descriptions[first]->type == ZV_COMPLEX;
    if (complex_valued)
        std::fprintf(stderr, "\nWarning: ignoring imag. part of %s", dep->descriptions[first]->name);
    double value = cells[first].value.real;
    // A lambda passed as a plain callback cannot capture, so the index range and the reference
    // value travel through this struct.
    struct Check {
        int first, last;
        double value;
    } check{first, last, value};
    int differs = ZVvar_foreach_node(
        &check, variable->top_node, nullptr,
        [](void *raw, ZVdataNode *node, void *) -> int {
            Check *c = static_cast<Check *>(raw);
            for (int p = 0; p < ZVdataNode_point_count(node); p++) {
                ZVdataElement *cells = ZVdataNode_get_depdata_offset(node, p);
                if (!cells)
                    continue;
                // Compares everything from the first to the last PortZ index, so these dependents
                // need to stand next to each other. Unassigned cells are passed over.
                for (int i = c->first; i <= c->last; i++)
                    if (cells[i].assigned && cells[i].value.real != c->value)
                        return 1;
            }
            return 0;
        },
        nullptr);
    return differs ? 0.0 : value;
}

// Returns the first variable in chain order that has the dependent, or NULL.
ZVvar *find_tree_with_depvar(ZVvar *chain, const char *name)
{
    for (ZVvar *v = chain; v; v = v->next)
        if (get_var_index(v, name, 1, 0) >= 0)
            return v;
    return nullptr;
}

// Returns 1 for success and 0 for failure, unlike the functions here that return error numbers.
// Entries lacking a name or a value are skipped, and those copied before a failure stay in the
// target.
int copy_attrib(ZVattributeList *target, ZVattributeList *source)
{
    for (int i = 0; i < source->count; i++) {
        const ZVattribute &a = source->entries[i];
        if (a.name && a.value && !ZVattribute_update_variable(target, a.name, a.value))
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- binary byte order

static bool host_is_little()
{
    uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Counts how many values look like ordinary numbers in the given byte order. Wrong order tends to
// give extreme exponents: 1.0 reversed reads as about 3e-319, below the lower limit. Copying into
// a local buffer leaves the input unchanged and allows it to be unaligned.
static int plausible_count(const unsigned char *bytes, size_t count, bool swap)
{
    int score = 0;
    for (size_t i = 0; i < count; i++) {
        unsigned char b[8];
        std::memcpy(b, bytes + 8 * i, 8);
        if (swap)
            for (int k = 0; k < 4; k++)
                std::swap(b[k], b[7 - k]);
        double v;
        std::memcpy(&v, b, 8);
        double a = std::fabs(v);
        if (std::isfinite(v) && (a == 0.0 || (a > 1e-200 && a < 1e200)))
            score++;
    }
    return score;
}

bool binary_doubles_need_swap(const unsigned char *bytes, size_t count, int line_ends_origin)
{
    // Origin 2 stands for little-endian data and 1 for big-endian, so a swap is expected where the
    // host differs; another origin expects none.
    bool by_line_ends = line_ends_origin == 2 ? !host_is_little() : line_ends_origin == 1 ? host_is_little() : false;
    int kept = plausible_count(bytes, count, by_line_ends);
    int other = plausible_count(bytes, count, !by_line_ends);
    // The other order must score strictly higher to win. Ties, such as an empty block or one of
    // zeros, which read the same both ways, keep the answer from the line ends.
    return other > kept ? !by_line_ends : by_line_ends;
}

const char *host_line_end_extra() { return host_is_little() ? "\r" : ""; }

int smooth_phase(ZVvar *variable, ZVdataNode *leaf, const int *flag)
{
    if (!leaf || !leaf->control)
        return 0;
    if (flag ? *flag == 0 : qcl_strcasecmp(ZVattribute_get_variable(&leaf->attributes, "data_format") ?: "", "MA") != 0)
        return 0;
    ZVvariableList *dependents = leaf->control->dependents;
    int count = dependents->count;
    // Both arrays are obtained before the leaf is opened for change, so running out of memory
    // leaves the phases untouched. The minimum of one element avoids a request for zero bytes when
    // there are no dependents.
    auto *offsets = static_cast<double *>(gmem_kv_calloc(size_t(count ? count : 1), sizeof(double)));
    auto *last_correction = static_cast<int *>(gmem_kv_calloc(size_t(count ? count : 1), sizeof(int)));
    if (!offsets || !last_correction) {
        gmem_kv_free(offsets);
        gmem_kv_free(last_correction);
        return 1;
    }
    // With -3, a wrap at row 1 is exactly 4 rows from the last one and does not set off the
    // warning about wraps close together.
    for (int j = 0; j < count; ++j)
        last_correction[j] = -3;
    int points = ZVdataNode_point_count(leaf);
    ZVvar_start_change(leaf);
    for (int i = 1; i < points; ++i) {
        for (int j = 0; j < count; ++j) {
            if (dependents->descriptions[j]->type != ZV_COMPLEX)
                continue;
            double previous = ZVdataNode_get_depdata_offset(leaf, i - 1)[j].value.complex_value[1];
            double &angle = ZVdataNode_get_depdata_offset(leaf, i)[j].value.complex_value[1];
            // The running offset goes on before the comparison because the previous row is already
            // unwrapped. For 170, -170, -160 the second row differs by -340 and becomes 190 with
            // an offset of 360; the third becomes 200, differs by 10 and needs no further step.
            angle += offsets[j];
            double d = angle - previous;
            if (d <= 180.0 && d >= -180.0)
                continue;
            double step = d > 180.0 ? -360.0 : 360.0;
            offsets[j] += step;
            angle += step;
            // Wraps this close together mean the phase moves too far between
            // rows for its unwrapped curve to be trusted.
            if (i - last_correction[j] < 4 || std::fabs(d) > 360.0)
                std::fprintf(stderr,
                             "\nWarning:  For variable `%s' of `%s' between rows %d and %d:\nPoints too widely "
                             "separated for accurate interpolation of phase data",
                             dependents->descriptions[j]->name, variable && variable->name ? variable->name : "", i,
                             i + 1);
            last_correction[j] = i;
        }
    }
    ZVvar_end_change(leaf);
    gmem_kv_free(offsets);
    gmem_kv_free(last_correction);
    return 0;
}
