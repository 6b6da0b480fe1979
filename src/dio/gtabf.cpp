// Generic TABF files: self-describing blocks whose format lines name and
// type every variable, so any dataset variable of the value types can be
// written and read back. Outer sweeps travel as "VAR name(type) = value"
// lines, block options as "# name(type) = value" lines kept as node
// attributes.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

namespace {

// Commas count as blanks between data values, so "1.5,2.5" and "1.5 2.5" both give two fields.
const char *const data_delimiters = " \t\r,";

// Accepts a one-digit code or a word. In the digit table 2, 5, 6 and 7 are all strings and 9 is no
// type. "real", "complex" and "byte16" must match whole, ignoring case. The other words are
// compared by their first three letters, so "int" and "integer" are the same. ZV_NONEXISTENT means
// not understood, and the callers turn it into DIO_ERR_TYPE.
int get_data_type(const char *word)
{
    if (!word || !*word)
        return ZV_NONEXISTENT;
    if (!word[1]) {
        char c = word[0];
        int digit = c >= '0' && c <= '9' ? c - '0' : 0;
        static const int by_digit[10] = {ZV_INTEGER, ZV_REAL,   ZV_STRING, ZV_COMPLEX, ZV_BOOLEAN,
                                         ZV_STRING,  ZV_STRING, ZV_STRING, ZV_BYTE16,  ZV_NONEXISTENT};
        return by_digit[digit];
    }
    if (strcasecmp(word, "real") == 0)
        return ZV_REAL;
    if (strcasecmp(word, "complex") == 0)
        return ZV_COMPLEX;
    if (strcasecmp(word, "byte16") == 0)
        return ZV_BYTE16;
    if (std::strlen(word) >= 3) {
        if (strncasecmp(word, "integer", 3) == 0)
            return ZV_INTEGER;
        if (strncasecmp(word, "string", 3) == 0 || strncasecmp(word, "binary", 3) == 0 ||
            strncasecmp(word, "octal", 3) == 0 || strncasecmp(word, "hexadecimal", 3) == 0)
            return ZV_STRING;
        if (strncasecmp(word, "boolean", 3) == 0)
            return ZV_BOOLEAN;
    }
    return ZV_NONEXISTENT;
}

// A string declared with another word (hexadecimal, octal ...) keeps it.
bool needs_type_attribute(const char *word)
{
    // Tells plain strings from the other string words: "2", "str" and "string" give false, while
    // "7", "hex" and "octal" give true. A true result makes the reader store the word as the
    // "type" attribute, which variable_word writes back and value_text takes as the sign to leave
    // out the quotes.
    return get_data_type(word) == ZV_STRING && std::strcmp(word, "2") != 0 &&
           !(std::strlen(word) >= 3 && strncasecmp(word, "string", 3) == 0);
}

// Gives the digit kept for each block option in "_attType_list". A string word such as "octal" has
// already become ZV_STRING here, so it is kept as '2'.
char type_code(int type)
{
    switch (type) {
    case ZV_INTEGER:
        return '0';
    case ZV_REAL:
        return '1';
    case ZV_STRING:
        return '2';
    case ZV_COMPLEX:
        return '3';
    case ZV_BOOLEAN:
        return '4';
    default:
        return '8';
    }
}

// These words go into the written files, so each one except "none" must stay readable by
// get_data_type.
const char *type_word(int type)
{
    switch (type) {
    case ZV_BOOLEAN:
        return "boolean";
    case ZV_INTEGER:
        return "integer";
    case ZV_REAL:
        return "real";
    case ZV_COMPLEX:
        return "complex";
    case ZV_STRING:
        return "string";
    case ZV_BYTE16:
        return "byte16";
    default:
        return "none";
    }
}

// Reads a number with an optional scale suffix, ignoring case. Text after the suffix is ignored,
// so "10pF" matches "P" and gives 1e-11. A number with no known suffix keeps the factor 1.
bool spice_number(const char *text, double *value)
{
    char *end = nullptr;
    // strtod would take a "0x" prefix as a hexadecimal number, so such text is refused before the
    // call.
    if (!*text || (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')))
        return false;
    double v = std::strtod(text, &end);
    if (end == text)
        return false;
    static const struct {
        const char *name;
        double factor;
    } scales[] = {{"F", 1e-15},  {"P", 1e-12},  {"N", 1e-9},   {"U", 1e-6},   {"MIL", 25.4e-6},
                  {"M", 1e-3},   {"K", 1e3},    {"MEG", 1e6},  {"G", 1e9},    {"T", 1e12},
                  {"MHZ", 1e6},  {"KHZ", 1e3},  {"GHZ", 1e9},  {"THZ", 1e12}, {"PHZ", 1e15}};
    size_t best = 0;
    double factor = 1.0;
    for (const auto &s : scales) {
        size_t n = std::strlen(s.name);
        // The longest matching suffix wins, whatever the order of the table. For "3MEG" both "M"
        // and "MEG" match, and the three letters of "MEG" replace the one of "M", so the result is
        // 3e6 and not 3e-3.
        if (n > best && strncasecmp(end, s.name, n) == 0) {
            best = n;
            factor = s.factor;
        }
    }
    *value = v * factor;
    return true;
}

bool read_real(const dio_parse &p, int i, bool spice, double *value)
{
    return spice ? spice_number(p.field(i), value) : p.number(i, value);
}

// Stores one value; gives the number of fields it took, or -error.
int store_values(ZVdataManager *manager, ZVdataElement *cell, int type, const dio_parse &p, int i, int code, bool spice)
{
    double v[2] = {0, 0};
    long n = 0;
    // A case that breaks out of the switch has used one field and is marked as assigned below it.
    // The complex case uses two fields, so it sets the mark itself and returns 2. On failure the
    // mark is not set here.
    switch (type) {
    case ZV_BOOLEAN:
        // Booleans do not fail: a whole number is true when above zero, and other text is true
        // when it starts with T or t. So "1" and "true" are true, while "0", "-1" and "no" are
        // false.
        if (p.integer(i, &n))
            cell->value.boolean = n > 0;
        else
            cell->value.boolean = (p.field(i)[0] == 'T' || p.field(i)[0] == 't') ? 1 : 0;
        break;
    case ZV_INTEGER:
        if (!p.integer(i, &n))
            return -DIO_ERR_FORMAT;
        cell->value.integer = int32_t(n);
        break;
    case ZV_REAL:
        if (!read_real(p, i, spice, &v[0]))
            return -DIO_ERR_FORMAT;
        cell->value.real = v[0];
        break;
    case ZV_COMPLEX:
        if (!read_real(p, i, spice, &v[0]) || !read_real(p, i + 1, spice, &v[1]))
            return -DIO_ERR_FORMAT;
        // The conversion works on the pair as a whole, so both parts must have been read before it
        // runs. Code 0 leaves them as they stand in the file.
        if (code)
            xform_data(v, 0, 2, code);
        cell->value.complex_value[0] = v[0];
        cell->value.complex_value[1] = v[1];
        cell->assigned = 1;
        return 2;
    case ZV_STRING:
        // With a manager the string is stored through it. Without one, as for VAR lines, the cell
        // gets a copy of its own that the caller must delete.
        if (manager ? !ZVdata_set_string_indep(manager, cell, p.field(i))
                    : !ZVstring_init_ptr_internal(&cell->value.string, ZV_stringcopy(p.field(i))))
            return -DIO_ERR_MEMORY;
        break;
    case ZV_BYTE16:
        std::memset(cell->value.bytes, 0, 16);
        if (store_byte16_value(p.field(i), cell->value.bytes))
            return -DIO_ERR_FORMAT;
        break;
    // A type without a case uses up one field and leaves the cell unassigned, so the fields after
    // it still line up.
    default:
        return 1;
    }
    cell->assigned = 1;
    return 1;
}

// Names are folded once as they are read, so later comparisons can be exact and still ignore case
// when the options ask for that.
std::string lowered(std::string text, bool case_sensitive)
{
    if (!case_sensitive)
        for (char &c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads VAR lines up to the first other line, which is pushed back for the caller. The list
// outlives the call, so a variable already in it only gets a new value, and a variable that a
// later block does not mention keeps its last one. new_variable is set only when a name is added,
// and at_end only when the file ran out.
int read_explicit_vars(dio_context *ctx, ZVvariableList *list, bool case_sensitive, bool *new_variable, bool *at_end)
{
    TabfLine line;
    while (true) {
        int got = tabf_content_line(ctx, line, true);
        if (got == 0) {
            *at_end = true;
            return 0;
        }
        if (got < 0)
            return DIO_ERR_PARSE;
        const dio_parse &p = line.parse;
        if (strcasecmp(p.field(0), "VAR") != 0) {
            tabf_push_back(ctx, line);
            return 0;
        }
        // A full line has seven fields: "VAR vds(real) = 2.5" splits into VAR, vds, (, real, ), =
        // and 2.5. The name is field 1, the type field 3 and the value the last one. Shorter lines
        // are passed over.
        if (p.count() < 7)
            continue;
        std::string name = lowered(p.field(1), case_sensitive);
        int type = get_data_type(p.field(3));
        // A complex value needs two fields and only the last one is read here, so complex sweep
        // variables are refused. write_block refuses them too.
        if (type == ZV_NONEXISTENT || type == ZV_COMPLEX) {
            dio_record_line(line.text.data());
            return DIO_ERR_TYPE;
        }
        int index = get_var(list, list->count, name.c_str());
        if (index < 0) {
            index = ZVvarlist_add_variable(list, name.c_str(), type, 1);
            if (index < 0)
                return DIO_ERR_LIST_ADD;
            *new_variable = true;
            if (needs_type_attribute(p.field(3)) &&
                !ZVattribute_update_variable(&list->descriptions[index]->attributes, "type", p.field(3)))
                return DIO_ERR_ATTRIBUTE;
        }
        ZVvariableDescription *d = list->descriptions[index];
        // A repeated VAR line may change the value of its variable but not the type it was first
        // declared with.
        if (d->type != type) {
            dio_record_line(line.text.data());
            return DIO_ERR_VAR_TYPE;
        }
        ZVdataElement value{};
        // The null manager makes store_values give a string its own copy, which this function then
        // has to delete on each way out.
        int taken = store_values(nullptr, &value, type, p, p.count() - 1, 0, false);
        if (taken < 0) {
            ZVstring_delete(&value.value.string, 0);
            dio_record_line(line.text.data());
            return -taken;
        }
        // The result is kept first, because the local string has to be deleted whether or not the
        // value was accepted.
        int error = ZVvarlist_set_indep_variable_value(list, index, &value) ? 0 : DIO_ERR_SET_VALUE;
        ZVstring_delete(&value.value.string, 0);
        if (error)
            return error;
    }
}

// One "#" line of a block. These are held back until the data are read, because the leaf that
// carries them as attributes does not exist earlier.
struct Option {
    std::string name, value;
    char code;
};

// One column of the "%" lines. The word is kept as written beside the type, since "octal" and
// "string" share one type and only the word tells them apart.
struct Entry {
    std::string name;
    int type;
    std::string word;
};

// Reads values as one stream up to END or the end of the file. The point and column counters
// outlive a line, so one point may span several lines and one line may hold several points.
// file_kept has an entry for each dependent column in the file; only its sign and, for dropped
// columns, its type are used here. Kept values go to cells[0], cells[1] and so on in file order.
int fill_data(dio_context *ctx, ZVvar *variable, ZVdataNode *leaf, const std::vector<int> &file_kept, bool descriptive,
              int unit, int code, bool spice)
{
    ZVvariableList *dep = variable->control->dependents;
    ZVdataManager *manager = variable->control->manager;
    size_t file_dependents = file_kept.size();
    int independent_type = leaf->independent ? leaf->independent->type : ZV_NONEXISTENT;
    TabfLine line;
    int point = -1;
    // Starting as if a point had just been filled makes the first value open point 0.
    size_t next = file_dependents;
    int kept_index = 0;
    ZVdataElement *cells = nullptr;
    while (true) {
        line.start = io_tell(ctx);
        if (!io_read_line(ctx, line.text.data()))
            break;
        errStat.line_number++;
        if (!q_parline(line.text.data(), data_delimiters, "()#%=", '!', &line.parse)) {
            dio_record_line(line.text.data());
            return DIO_ERR_PARSE;
        }
        const dio_parse &p = line.parse;
        if (p.count() == 0)
            continue;
        if (strcasecmp(p.field(0), "END") == 0)
            break;
        int field = 0;
        while (field < p.count()) {
            if (next >= file_dependents) {
                point++;
                next = 0;
                kept_index = 0;
                cells = ZVdataNode_get_depdata_offset(leaf, point);
                if (!cells)
                    return DIO_ERR_DEP_CELL;
                // The independent value comes first in each point and is not counted in file_kept.
                // Descriptive blocks have no such column, so their points are told apart by index
                // alone.
                if (!descriptive && independent_type != ZV_NONEXISTENT) {
                    ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, point);
                    if (!x)
                        return DIO_ERR_INDEP_CELL;
                    int taken = store_values(manager, x, independent_type, p, field, 0, spice);
                    if (taken < 0) {
                        dio_record_line(line.text.data());
                        return -taken;
                    }
                    // Only a real independent is scaled, and only if a freq option named a unit;
                    // unit is 0 otherwise.
                    if (unit && independent_type == ZV_REAL)
                        x->value.real = scale_freq(x->value.real, unit);
                    field += taken;
                    // Without dependent columns, next is already at its limit again, so the value
                    // after this one opens another point.
                    if (file_dependents == 0)
                        continue;
                    // The line may end right after the independent. next is 0 by now, so the
                    // following line goes on with the first dependent instead of opening a new
                    // point.
                    if (field >= p.count())
                        break;
                }
            }
            int kept = file_kept[next];
            int type = kept >= 0 ? dep->descriptions[kept_index]->type : kept == -ZV_COMPLEX ? ZV_COMPLEX : ZV_REAL;
            int width = type == ZV_COMPLEX ? 2 : 1;
            if (kept >= 0) {
                // The block may keep more columns than the variable has dependents when it adds to
                // an existing variable, so the index is checked before the cell is touched.
                if (kept_index >= dep->count)
                    return DIO_ERR_FORMAT;
                int taken = store_values(manager, &cells[kept_index], type, p, field, code, spice);
                if (taken < 0) {
                    dio_record_line(line.text.data());
                    return -taken;
                }
                kept_index++;
            }
            field += width;
            next++;
        }
    }
    return 0;
}

} // namespace

// Each turn of the main loop reads one block in file order: VAR lines, BEGIN, "#" options, "%"
// format lines, then data up to END. Each stage pushes back the first line that is not its own, so
// the next one starts there. Blocks that resolve to the same variable name add leaves to one
// variable.
int gtabf_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    dio_file_desc *file = ctx->file;
    dio_reset_error(file);
    dio_tabf_options defaults;
    dio_tabf_options *options = tabf_file_options(ctx, &defaults, 22);
    if (file->kind != DIO_FILE_TABF || options->subtype != 22)
        return dio_finish(DIO_ERR_FILE_TYPE);
    ctx->line_size = 1024;
    bool cs = options->case_sensitive != 0, spice = options->spice_numbers != 0;
    bool selecting = file->selected_count > 0 && file->selected_names;
    // This list is shared by all blocks of the file, so a later block need only repeat the VAR
    // lines whose values change. It belongs to this function and is deleted at the end, also after
    // an error.
    ZVvariableList *explicit_list = ZVvariableList_new();
    if (!explicit_list)
        return dio_finish(DIO_ERR_LIST_NEW);
    int error = 0;
    TabfLine line;
    while (!error) {
        bool new_explicit = false, at_end = false;
        error = read_explicit_vars(ctx, explicit_list, cs, &new_explicit, &at_end);
        // Running out of lines between blocks is the normal end of the file, not an error.
        if (error || at_end)
            break;
        // The block name: the rest of the "BEGIN" line after its first five characters.
        std::string block;
        bool found = false;
        int got;
        // Lines that do not contain BEGIN are skipped, and if none does, reading ends without an
        // error.
        while ((got = tabf_read_line(ctx, line, false)) != 0) {
            if (char *begin = std::strstr(line.text.data(), "BEGIN")) {
                (void)begin;
                std::string text = line.text.data();
                block = text.size() > 5 ? text.substr(5) : "";
                // Blanks around the name are removed, so "BEGIN dc1 " gives "dc1". A line with
                // nothing after BEGIN gives an empty name.
                size_t first = block.find_first_not_of(" \t\r");
                size_t last = block.find_last_not_of(" \t\r");
                block = first == std::string::npos ? "" : block.substr(first, last - first + 1);
                if (block.size() > 79)
                    block.resize(79);
                found = true;
                break;
            }
        }
        if (!found)
            break;
        // A block name starting with DSCR marks a block without an independent column, in which
        // the first "%" entry is already a dependent. The writer makes such names as "DSCR(name)".
        bool descriptive = strncasecmp(block.c_str(), "DSCR", 4) == 0;
        std::string name = file->name_kind == 3 ? block : dio_join_name(block.c_str(), file->path);
        ZVvar *variable = get_zvvar(*chain, name.c_str());
        bool created_now = variable == nullptr;
        // The independents of an existing variable were settled when it was built, so a block that
        // brings in another outer variable cannot be added to it.
        if (variable && new_explicit) {
            error = DIO_ERR_FORMAT;
            break;
        }
        // Both lists stay null when the block continues an existing variable. Otherwise they
        // belong to this loop until build_zvvar_list has made the variable.
        ZVvariableList *ind = nullptr, *dep = nullptr;
        if (!variable) {
            ind = ZVvariableList_new();
            dep = ZVvariableList_new();
            error = !ind || !dep ? DIO_ERR_LIST_NEW : add_indep_vars_to_list(explicit_list, ind, 0);
            // Copies the type words across by index, which relies on ind holding the explicit
            // variables in the same order as explicit_list.
            for (int i = 0; !error && i < explicit_list->count; i++)
                if (const char *t = ZVattribute_get_variable(&explicit_list->descriptions[i]->attributes, "type"))
                    if (!ZVattribute_update_variable(&ind->descriptions[i]->attributes, "type", t))
                        error = DIO_ERR_ATTRIBUTE;
        }
        // Options.
        std::vector<Option> block_options;
        std::string unit_text;
        while (!error && (got = tabf_content_line(ctx, line, true)) != 0) {
            const dio_parse &p = line.parse;
            if (got < 0) {
                error = DIO_ERR_PARSE;
                break;
            }
            if (p.count() < 7)
                continue;
            if (std::strcmp(p.field(0), "#") != 0) {
                tabf_push_back(ctx, line);
                break;
            }
            int type = get_data_type(p.field(3));
            if (type == ZV_NONEXISTENT) {
                error = DIO_ERR_TYPE;
                break;
            }
            Option o{std::string(p.field(1)).substr(0, 80), std::string(p.field(6)).substr(0, 82), type_code(type)};
            // The unit is put aside for scaling the independent, and the option itself is stored
            // as "hz". With "# freq(string) = GHz" the unit text is "GHz", while the leaf's
            // attribute becomes "hz", to match values that are scaled as they are read.
            if (strcasecmp(o.name.c_str(), "freq") == 0) {
                unit_text = o.value;
                o.value = "hz";
            }
            block_options.push_back(o);
        }
        int unit = unit_text.empty() ? 0 : name_to_funit(unit_text.c_str());
        // Format lines.
        std::vector<Entry> entries;
        while (!error && (got = tabf_content_line(ctx, line, false)) != 0) {
            const dio_parse &p = line.parse;
            if (got < 0) {
                error = DIO_ERR_PARSE;
                break;
            }
            if (std::strcmp(p.field(0), "%") != 0) {
                tabf_push_back(ctx, line);
                break;
            }
            // Each "(" marks one column, with the name before it and the type after it. "%
            // freq(real) S(complex)" has brackets at fields 2 and 6 and so gives two entries.
            // Entries add up over consecutive "%" lines, which lets the writer split a long list.
            for (int i = 1; i + 1 < p.count(); i++)
                if (std::strcmp(p.field(i), "(") == 0) {
                    Entry e{lowered(p.field(i - 1), cs), get_data_type(p.field(i + 1)), p.field(i + 1)};
                    if (e.type == ZV_NONEXISTENT) {
                        error = DIO_ERR_TYPE;
                        break;
                    }
                    entries.push_back(e);
                }
        }
        // A descriptive variable gets an independent with no name and no type. It stands for the
        // point index, and it keeps ind from being empty, which would be refused below.
        if (!error && !variable && descriptive && ZVvarlist_add_variable(ind, nullptr, ZV_NONEXISTENT, 0) < 0)
            error = DIO_ERR_LIST_ADD;
        // file_kept: per file dependent, its kept order (>= 0) or -type when dropped.
        std::vector<int> file_kept;
        std::vector<std::string> seen;
        for (size_t i = 0; !error && i < entries.size(); i++) {
            const Entry &e = entries[i];
            bool is_independent = !descriptive && i == 0;
            // One name names one column: a second column of that name (or a
            // column named like an outer sweep variable) would be unreachable.
            bool duplicate = false;
            for (size_t k = 0; k < i; k++)
                duplicate = duplicate || entries[k].name == e.name;
            // For a new variable, ind already holds the outer sweep variables, so this also
            // catches a column named like one of them. For an existing variable only this block's
            // own columns are compared.
            if (duplicate || (!variable && (get_var(ind, ind->count, e.name.c_str()) >= 0 ||
                                            get_var(dep, dep->count, e.name.c_str()) >= 0))) {
                error = DIO_ERR_FORMAT;
                break;
            }
            if (is_independent) {
                if (!variable && ZVvarlist_add_variable(ind, e.name.c_str(), e.type, 0) < 0)
                    error = DIO_ERR_LIST_ADD;
                if (!variable && !error && needs_type_attribute(e.word.c_str()) &&
                    !ZVattribute_update_variable(&ind->descriptions[ind->count - 1]->attributes, "type", e.word.c_str()))
                    error = DIO_ERR_ATTRIBUTE;
                // The independent gets no entry in file_kept, because fill_data reads it
                // separately at the start of each point.
                continue;
            }
            bool keep = true;
            if (selecting) {
                for (const std::string &s : seen)
                    if (s == e.name)
                        error = DIO_ERR_FORMAT;
                seen.push_back(e.name);
                keep = false;
                for (int k = 0; k < file->selected_count; k++)
                    if (file->selected_names[k] && (cs ? std::strcmp(file->selected_names[k], e.name.c_str()) == 0
                                                       : strcasecmp(file->selected_names[k], e.name.c_str()) == 0))
                        keep = true;
            }
            file_kept.push_back(keep ? int(file_kept.size()) : -e.type);
            if (keep && !variable) {
                int index = ZVvarlist_add_variable(dep, e.name.c_str(), e.type, 0);
                if (index < 0)
                    error = DIO_ERR_LIST_ADD;
                else if (needs_type_attribute(e.word.c_str()) &&
                         !ZVattribute_update_variable(&dep->descriptions[index]->attributes, "type", e.word.c_str()))
                    error = DIO_ERR_ATTRIBUTE;
            }
        }
        // Columns of such a block must come in the order of the variable's dependents, because
        // fill_data takes their types and places from that list.
        if (variable && !selecting) {
            // A continuing block stores by the variable's own dependent list.
            file_kept.clear();
            for (int k = 0; k < variable->control->dependents->count; k++)
                file_kept.push_back(k);
        }
        int kept_count = 0;
        for (int k : file_kept)
            kept_count += k >= 0;
        // None of the selected names occurs in this block, so its data are passed over and reading
        // goes on with the next block. No variable is made for it.
        if (!error && selecting && kept_count == 0) {
            skip_block(ctx);
            ZVvariableList_delete(ind);
            ZVvariableList_delete(dep);
            continue;
        }
        if (!error && !variable) {
            if (ind->count == 0 || dep->count == 0) {
                error = DIO_ERR_FORMAT;
            } else {
                error = build_zvvar_list(chain, &variable, manager, ind, dep, name.c_str(), file->path);
                if (!variable && !error)
                    error = DIO_ERR_VAR_NEW;
            }
            // Once a variable exists it owns both lists, even if building it reported an error.
            // Clearing the pointers keeps the cleanup below from deleting them a second time.
            if (variable)
                ind = dep = nullptr;
        }
        if (error) {
            ZVvariableList_delete(ind);
            ZVvariableList_delete(dep);
            break;
        }
        ZVdataNode *leaf = nullptr;
        error = tabf_open_leaf(variable, explicit_list, created_now, &leaf);
        if (error)
            break;
        // Blocks without a data_format option are taken as real and imaginary pairs. If the
        // options ask for no particular format, code stays 0 and pairs are stored as read.
        std::string data_format = "ri";
        for (const Option &o : block_options)
            if (o.name == "data_format")
                data_format = o.value;
        int code = options->data_format ? determine_eqn(options->data_format, data_format.c_str()) : 0;
        error = fill_data(ctx, variable, leaf, file_kept, descriptive, unit, code, spice);
        // The change is closed before the error is looked at, so the leaf does not stay open when
        // the data were bad.
        ZVvar_end_change(leaf);
        std::string codes;
        for (const Option &o : block_options) {
            // If the values were converted on the way in, the attribute has to name the new
            // format, because write_block uses it as the starting point of its own conversion.
            const char *value = o.name == "data_format" && options->data_format ? zfmt_to_name(options->data_format)
                                                                               : o.value.c_str();
            if (!error && !ZVattribute_update_variable(&leaf->attributes, o.name.c_str(), value))
                error = DIO_ERR_ATTRIBUTE;
            // One character is added per option in file order: a string option followed by a real
            // one gives "21". write_block uses this list to tell the block's options from other
            // attributes and to write their types.
            codes += o.code;
        }
        if (!error && !block_options.empty() && !ZVattribute_update_variable(&leaf->attributes, "_attType_list", codes.c_str()))
            error = DIO_ERR_ATTRIBUTE;
    }
    ZVvariableList_delete(explicit_list);
    return dio_finish(error);
}

// ---------------------------------------------------------------- writer

namespace {

// Carried through ZVvar_foreach_node as the user pointer. write_block leaves its error here, where
// gtabf_writer picks it up after the walk.
struct GtabfWriter {
    dio_context *ctx;
    dio_tabf_options *options;
    int error;
};

// Only strings can carry a word of their own, such as "hexadecimal"; the other types are named by
// type_word.
std::string variable_word(ZVvariableDescription *d)
{
    if (d->type == ZV_STRING)
        if (const char *t = ZVattribute_get_variable(&d->attributes, "type"))
            return t;
    return type_word(d->type);
}

// Formats one cell with a trailing blank, so pieces can be joined without a separator. A missing
// or unassigned cell sets *error and gives an empty text. *error is left alone on success, so the
// caller must set it to 0 first.
std::string value_text(ZVdataManager *manager, ZVvariableDescription *d, ZVdataElement *cell, int precision, int code,
                       int *error)
{
    if (!cell || !cell->assigned) {
        *error = DIO_ERR_ELEMENT;
        return "";
    }
    char hex[40] = "";
    switch (d->type) {
    case ZV_BOOLEAN:
        return cell->value.boolean ? "TRUE " : "FALSE ";
    case ZV_INTEGER:
        return fill_line(nullptr, &cell->value.integer, 1, precision, ' ') + " ";
    case ZV_REAL:
        return fill_line(&cell->value.real, nullptr, 1, precision, ' ') + " ";
    case ZV_COMPLEX: {
        // The pair is copied before conversion, so writing a file does not change the stored data.
        double v[2] = {cell->value.complex_value[0], cell->value.complex_value[1]};
        if (code)
            xform_data(v, 0, 2, code);
        return fill_line(v, nullptr, 2, precision, ' ') + " ";
    }
    case ZV_STRING: {
        const char *text = ZVdata_string_text(manager, cell);
        std::string s = text ? text : "";
        // A string with a type word, such as a hexadecimal one, is written bare. Plain strings get
        // quotes, so blanks inside them do not split the value.
        if (ZVattribute_get_variable(&d->attributes, "type"))
            return s + " ";
        return "\"" + s + "\" ";
    }
    case ZV_BYTE16:
        get_byte16_value(cell->value.bytes, hex, sizeof hex);
        return std::string(hex) + " ";
    default:
        return "";
    }
}

// Writes one leaf as a complete block: its own VAR lines, then BEGIN, options, format, data and
// END. A leaf without points writes nothing. Errors are returned and also left in w->error.
int write_block(void *argument, ZVdataNode *leaf, void *user)
{
    GtabfWriter *w = static_cast<GtabfWriter *>(user);
    ZVvar *variable = static_cast<ZVvar *>(argument);
    ZVdataManager *manager = variable->control->manager;
    int points = ZVdataNode_point_count(leaf);
    if (points == 0)
        return 0;
    ZVvariableList *ind = variable->control->independents, *dep = variable->control->dependents;
    bool has_independent = leaf->independent && leaf->independent->type != ZV_NONEXISTENT;
    int ip = w->options->independent_precision, vp = w->options->value_precision;
    // Explicit variables along the leaf's path.
    ZVdataNode *node = variable->top_node;
    // Walks down from the top node to the leaf, leaving out the innermost independent, which
    // becomes a data column. path[k + 1] is the index taken at level k; it picks the value here
    // and the subnode for the next turn.
    for (int k = 0; k < ind->non_special_count - 1; k++) {
        ZVvariableDescription *d = ind->descriptions[k];
        if (d->type == ZV_COMPLEX)
            return w->error = DIO_ERR_TYPE;
        int index = leaf->path[k + 1];
        int error = 0;
        std::string value = value_text(manager, d, ZVdataNode_get_indepdata_offset(node, index), ip, 0, &error);
        if (error)
            return w->error = error;
        // Takes the quotes and the final blank off again. The text "abc" with both is six
        // characters long, so three characters from position 1 give abc.
        if (d->type == ZV_STRING && !ZVattribute_get_variable(&d->attributes, "type"))
            value = value.substr(1, value.size() - 3) + " "; // a bare text as it stands
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        size_t first = value.find_first_not_of(' ');
        value = first == std::string::npos ? "" : value.substr(first);
        std::string line = std::string("VAR ") + (d->name ? d->name : "") + "(" + variable_word(d) + ") = " + value;
        if (!io_write_line(w->ctx, 1, line.c_str()))
            return w->error = DIO_ERR_WRITE_LINE;
        node = ZVdataNode_get_subnode(node, index, 0);
        if (!node)
            return w->error = DIO_ERR_DATA_NODE;
    }
    std::string begin = has_independent ? std::string("BEGIN ") + variable->name
                                         : std::string("BEGIN DSCR(") + variable->name + ")";
    if (!io_write_line(w->ctx, 1, begin.c_str()))
        return w->error = DIO_ERR_WRITE_LINE;
    const char *stored = ZVattribute_get_variable(&leaf->attributes, "data_format");
    // A leaf without the attribute is taken to hold real and imaginary pairs. The code is applied
    // to dependents only; independents are written with code 0.
    int code = w->options->data_format ? determine_eqn(w->options->data_format, stored ? stored : "RI") : 0;
    const char *codes = ZVattribute_get_variable(&leaf->attributes, "_attType_list");
    if (codes) {
        static const char *const words[] = {"integer", "real", "string", "complex", "boolean", "binary", "octal", "hexadecimal"};
        int n = int(std::strlen(codes));
        // Attributes and type codes are walked side by side, so attributes must keep the order in
        // which the reader set them. The list attribute itself is skipped without using up a code,
        // and attributes beyond the last code are not written.
        for (int i = 0, option = 0; i < leaf->attributes.count && option < n; i++) {
            const ZVattribute &a = leaf->attributes.entries[i];
            if (!a.name || std::strcmp(a.name, "_attType_list") == 0)
                continue;
            char c = codes[option++];
            const char *word = c >= '0' && c <= '7' ? words[c - '0'] : "string";
            std::string value = a.value ? a.value : "";
            if (std::strcmp(a.name, "data_format") == 0 && w->options->data_format)
                value = zfmt_to_name(w->options->data_format);
            if (c == '2')
                value = "\"" + value + "\"";
            std::string line = std::string(" # ") + a.name + "(" + word + ") = " + value;
            if (!io_write_line(w->ctx, 1, line.c_str()))
                return w->error = DIO_ERR_WRITE_LINE;
        }
    }
    std::string format = "% ";
    if (has_independent)
        format = std::string("% ") + (leaf->independent->name ? leaf->independent->name : "x") + "(" +
                 variable_word(leaf->independent) + ")";
    for (int k = 0; k < dep->count; k++) {
        std::string entry = std::string(" ") + (dep->descriptions[k]->name ? dep->descriptions[k]->name : "") + "(" +
                            variable_word(dep->descriptions[k]) + ")";
        // Lines stay below the reader's line size of 1024. A column that would take the line past
        // 1000 characters starts another "%" line, and the reader joins such lines into one column
        // list.
        if (format.size() + entry.size() > 1000) {
            if (!io_write_line(w->ctx, 1, format.c_str()))
                return w->error = DIO_ERR_WRITE_LINE;
            format = "%";
        }
        format += entry;
    }
    if (!io_write_line(w->ctx, 1, format.c_str()))
        return w->error = DIO_ERR_WRITE_LINE;
    for (int p = 0; p < points; p++) {
        std::string line;
        int error = 0;
        if (has_independent)
            line = value_text(manager, leaf->independent, ZVdataNode_get_indepdata_offset(leaf, p), ip, 0, &error);
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
        for (int k = 0; !error && k < dep->count; k++) {
            std::string piece = value_text(manager, dep->descriptions[k], cells ? &cells[k] : nullptr, vp, code, &error);
            // A long point is broken between values. This reads back correctly because fill_data
            // keeps its column position from one line to the next.
            if (line.size() + piece.size() > 1000) {
                if (!io_write_line(w->ctx, 1, line.c_str()))
                    return w->error = DIO_ERR_WRITE_LINE;
                line.clear();
            }
            line += piece;
        }
        if (error)
            return w->error = error;
        if (!io_write_line(w->ctx, 1, line.c_str()))
            return w->error = DIO_ERR_WRITE_LINE;
    }
    if (!io_write_line(w->ctx, 1, "END\n"))
        return w->error = DIO_ERR_WRITE_LINE;
    return 0;
}

} // namespace

// Goes along the chain and lets write_block turn each leaf of a variable into a block. If
// tabf_writer_start reports an error the loop does not run, and the first failing variable ends
// it.
int gtabf_writer(dio_context *ctx, ZVvar *chain)
{
    dio_tabf_options defaults;
    int error = 0;
    dio_tabf_options *options = tabf_writer_start(ctx, chain, &defaults, 22, &error);
    for (ZVvar *v = chain; v && !error; v = v->next) {
        if (!v->top_node || ZVdataNode_point_count(v->top_node) == 0)
            break;
        GtabfWriter w{ctx, options, 0};
        ZVvar_foreach_node(v, v->top_node, nullptr, write_block, &w);
        error = w.error;
    }
    return error;
}
