// TABF blocks: explicit-variable lines ("VAR name = value") before each
// "BEGIN name" ... "END" block, option and format lines inside, and the
// two-port network-parameter ("ACDATA") and noise ("NDATA") blocks with
// their reader and writer (the two-port S-parameter TABF subtype).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

// ---------------------------------------------------------------- explicit variables and blocks

int tabf_read_line(dio_context *ctx, TabfLine &line, bool quotes)
{
    // Remembered before reading so that tabf_push_back can return to the beginning of this same
    // line.
    line.start = io_tell(ctx);
    if (!io_read_line(ctx, line.text.data()))
        return 0;
    errStat.line_number++;
    int ok = quotes ? q_parline(line.text.data(), TABFDelim, TABFMark, '!', &line.parse)
                    : dio_parline(line.text.data(), TABFDelim, TABFMark, '!', &line.parse);
    // Three results are used throughout: 1 for a parsed line, 0 for end of file, -1 for a line
    // that could not be parsed. Loops that test only for 0 therefore carry on after a bad line.
    return ok ? 1 : -1;
}

// Passes over blank and REM lines and returns the result of the first other read. The skipped
// lines still count in errStat.line_number, so error messages keep the right line.
int tabf_content_line(dio_context *ctx, TabfLine &line, bool quotes)
{
    int got;
    while ((got = tabf_read_line(ctx, line, quotes)) > 0)
        if (line.parse.count() > 0 && strcasecmp(line.parse.field(0), "REM") != 0)
            break;
    return got;
}

// Returns 0 for the block's "END" as well as for end of file, so a caller can't tell them apart
// and a block may be closed by either. pass_over, if given, is compared with case, unlike "END".
int tabf_block_line(dio_context *ctx, TabfLine &line, bool quotes, const char *pass_over)
{
    while (true) {
        int got = tabf_content_line(ctx, line, quotes);
        if (got <= 0)
            return got;
        const char *first = line.parse.field(0);
        if (strcasecmp(first, "END") == 0)
            return 0;
        if (!pass_over || std::strcmp(first, pass_over) != 0)
            return 1;
    }
}

// Undoes exactly one read. Blank or REM lines passed over before it stay consumed, so lowering the
// count by one is right even after tabf_content_line. The parsed fields in line are not changed.
void tabf_push_back(dio_context *ctx, const TabfLine &line)
{
    io_seek(ctx, line.start, SEEK_SET);
    errStat.line_number--;
}

// Decides whether a sweep stands still or moves on. Reals are compared exactly, without a
// tolerance, so 1.0 and 1.0000001 are two sweep points. Two strings with no text count as
// different.
bool same_sweep_value(const ZVdataElement &a, const ZVdataElement &b, int type)
{
    if (type == ZV_STRING) {
        const char *x = ZVdata_string_text(nullptr, const_cast<ZVdataElement *>(&a));
        const char *y = ZVdata_string_text(nullptr, const_cast<ZVdataElement *>(&b));
        return x && y && std::strcmp(x, y) == 0;
    }
    if (type == ZV_INTEGER)
        return a.value.integer == b.value.integer;
    // Any nonzero value is true, so 1 and 2 are equal here.
    if (type == ZV_BOOLEAN)
        return (a.value.boolean != 0) == (b.value.boolean != 0);
    if (type == ZV_BYTE16)
        return std::memcmp(a.value.bytes, b.value.bytes, 16) == 0;
    return a.value.real == b.value.real;
}

// Gives a sweep value its position: 0 for a new variable, the same one if the value repeats, else
// the next. Take A=1 B=10, A=1 B=20, A=2 B=10. A gets 0, 0, 1 and B gets 0, 1, 0, since the change
// of A restarts B. Outer entries must be updated before inner ones for this to work.
int update_sweep_position(ZVvariableList *list, int index, ZVdataElement *value, int last, int is_new)
{
    ZVvariableDescription *d = ZVvarlist_get_variable_by_number(list, index);
    if (!d)
        return DIO_ERR_DESCRIPTION;
    int position = d->index_value;
    if (is_new) {
        position = 0;
    } else if (!d->fixed_value.assigned || !same_sweep_value(d->fixed_value, *value, d->type)) {
        position++;
        // -1 marks an inner entry as restarted. Its next differing value steps from -1 to 0. last
        // excludes entries that the caller manages itself.
        for (int k = index + 1; k < last; k++)
            list->descriptions[k]->index_value = -1;
    }
    // An entry reset by an outer change starts again at 0 even when its
    // first value equals its last.
    if (position < 0)
        position = 0;
    return set_value(list, value, index, position);
}

// Takes in the run of "VAR" lines before a block. The first other line is pushed back for the next
// reader, and *at_end tells end of file from that case. *new_variable is only ever set here, so
// the caller has to clear it.
int read_indep_vars(dio_context *ctx, ZVvariableList *explicit_list, int *new_variable, int case_sensitive, int *at_end)
{
    *at_end = 0;
    TabfLine line;
    while (true) {
        int got = tabf_content_line(ctx, line, false);
        if (got == 0) {
            *at_end = 1;
            return 0;
        }
        if (got < 0)
            return DIO_ERR_MEMORY;
        const dio_parse &p = line.parse;
        // A VAR line without "=" as its third field, or without a value, is not treated as an
        // error; it ends the run like any other line.
        if (strcasecmp(p.field(0), "VAR") != 0 || p.count() < 4 || std::strcmp(p.field(2), "=") != 0) {
            tabf_push_back(ctx, line);
            return 0;
        }
        std::string name = p.field(1);
        // Names are folded to lower case before the lookup, so "Vds" and "VDS" are one sweep
        // unless case matters to the caller.
        if (!case_sensitive)
            for (char &c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
        double number;
        // Exactly four fields with a numeric last one make a real. "VAR bias = 2" is the number 2,
        // while "VAR bias = 2 V" has five fields and becomes the string "2 V".
        bool numeric = p.count() == 4 && p.number(3, &number);
        ZVdataElement value{};
        std::string text;
        if (numeric) {
            value.value.real = number;
        } else {
            // The string is cut from the line itself, from where the fourth field starts, so that
            // blanks between its words survive; only those at the end are removed.
            text = line.text.data() + p.starts[3];
            size_t end = text.find_last_not_of(" \t\r");
            text = end == std::string::npos ? "" : text.substr(0, end + 1);
            ZVstring_init_ptr_internal(&value.value.string, ZV_stringcopy(text.c_str()));
        }
        value.assigned = 1;
        int type = numeric ? ZV_REAL : ZV_STRING;
        int index = get_var(explicit_list, explicit_list->count, name.c_str());
        int error = 0;
        if (index < 0) {
            // A name seen for the first time goes to the end of the list, making it the innermost
            // sweep so far. The order of first appearance thus fixes the nesting.
            index = ZVvarlist_add_variable(explicit_list, name.c_str(), type, 1);
            if (index < 0)
                error = DIO_ERR_LIST_ADD;
            else
                error = set_value(explicit_list, &value, index, 0);
            *new_variable = 1;
        } else if (explicit_list->descriptions[index]->type != type) {
            // A sweep keeps the type of its first value: "VAR x = 1" followed later by "VAR x =
            // abc" is refused.
            error = DIO_ERR_VAR_TYPE;
        } else {
            // Here last is the full count, so a changed value restarts every variable declared
            // after it.
            error = update_sweep_position(explicit_list, index, &value, explicit_list->count, 0);
        }
        ZVstring_delete(&value.value.string, 0);
        if (error) {
            dio_record_line(line.text.data());
            return error;
        }
    }
}

// Passes over everything up to the next "BEGIN" and returns the index of its name. -2 is a block
// whose name isn't in the list, still reported through found; -1 is end of file or a line that
// can't be parsed.
int get_block_type(dio_context *ctx, const char *const *names, int count, std::string *found)
{
    TabfLine line;
    while (true) {
        int got = tabf_read_line(ctx, line, false);
        if (got <= 0)
            return -1;
        if (line.parse.count() >= 1 && strcasecmp(line.parse.field(0), "BEGIN") == 0) {
            if (found)
                *found = line.parse.field(1);
            for (int i = 0; i < count; i++)
                if (strcasecmp(line.parse.field(1), names[i]) == 0)
                    return i;
            return -2;
        }
    }
}

void skip_block(dio_context *ctx)
{
    TabfLine line;
    int got;
    // Only end of file stops the search besides "END"; lines that fail to parse are passed over,
    // because the contents of a skipped block don't matter.
    while ((got = tabf_read_line(ctx, line, false)) != 0)
        if (got > 0 && line.parse.count() >= 1 && strcasecmp(line.parse.field(0), "END") == 0)
            return;
}

// Copies names and types, not values, and leaves out the last leave_out entries. A null source
// adds nothing and is no error.
int add_indep_vars_to_list(ZVvariableList *source, ZVvariableList *target, int leave_out)
{
    for (int i = 0; source && i < source->count - leave_out; i++)
        if (ZVvarlist_add_variable(target, source->descriptions[i]->name, source->descriptions[i]->type, 1) < 0)
            return DIO_ERR_LIST_ADD;
    return 0;
}

// On success the leaf is open for changes and the caller has to close it with ZVvar_end_change.
// *leaf is set only then.
int tabf_start_leaf(ZVvar *variable, ZVdataNode **leaf)
{
    ZVdataNode *opened = tabf_leaf(variable);
    if (!opened)
        return DIO_ERR_DATA_NODE;
    ZVvar_start_change(opened);
    *leaf = opened;
    return 0;
}

int tabf_open_leaf(ZVvar *variable, ZVvariableList *explicit_list, int is_new, ZVdataNode **leaf)
{
    // The sweep values go in first, because tabf_leaf looks the node up through the variable's
    // list of independents.
    int error = copy_indep_values(variable, explicit_list, is_new, 1);
    return error ? error : tabf_start_leaf(variable, leaf);
}

// Matches explicit variables and independents by index, not by name, so both must be in the same
// order, as add_indep_vars_to_list creates them. trailing is the number of innermost independents,
// such as the frequency, that get their values from the data lines.
int copy_indep_values(ZVvar *variable, ZVvariableList *explicit_list, int is_new, int trailing)
{
    ZVvariableList *list = variable->control->independents;
    int outer = list->count - trailing;
    for (int i = 0; i < outer && i < explicit_list->count; i++) {
        int error = update_sweep_position(list, i, &explicit_list->descriptions[i]->fixed_value, list->count - 1, is_new);
        if (error)
            return error;
    }
    return 0;
}

ZVdataNode *tabf_leaf(ZVvar *variable)
{
    return ZVvar_get_data_node(variable, variable->top_node->level, variable->control->independents, 1, nullptr, 1);
}

// Goes down from the top node to the leaf and writes one VAR line per outer sweep on the way. A
// variable without outer sweeps gets no lines.
int write_indep_values(ZVvar *variable, ZVdataNode *leaf, dio_context *ctx, int precision, int trailing)
{
    ZVvariableList *ind = variable->control->independents;
    int outer = ind->non_special_count - trailing;
    ZVdataNode *node = variable->top_node;
    for (int k = 0; k < outer && node; k++) {
        // Entry 0 of the path is passed over: the index chosen at depth k is in entry k + 1.
        int index = leaf->path[k + 1];
        ZVdataElement *cell = ZVdataNode_get_indepdata_offset(node, index);
        if (!cell)
            return DIO_ERR_DATA_NODE;
        ZVvariableDescription *d = ind->descriptions[k];
        std::string value;
        char buffer[64];
        if (d->type == ZV_INTEGER) {
            std::snprintf(buffer, sizeof buffer, "%d", cell->value.integer);
            value = buffer;
        } else if (d->type == ZV_REAL) {
            // The width is two more than the precision, so values are padded on the left: with
            // precision 6, 0.5 is written in 8 characters. The blanks are harmless to
            // read_indep_vars, which splits at them.
            std::snprintf(buffer, sizeof buffer, "%*.*g", precision + 2, precision, cell->value.real);
            value = buffer;
        } else if (d->type == ZV_STRING) {
            const char *text = ZVdata_string_text(variable->control->manager, cell);
            value = text ? text : "";
        }
        std::string line = std::string("VAR ") + (d->name ? d->name : "") + " = " + value;
        if (!io_write_line(ctx, 1, line.c_str()))
            return DIO_ERR_WRITE_LINE;
        node = ZVdataNode_get_subnode(node, index, 0);
    }
    return node ? 0 : DIO_ERR_DATA_NODE;
}

// ---------------------------------------------------------------- network-parameter blocks

int build_block_variable(int error, ZVvar **chain, ZVvar **out, ZVdataManager *manager, ZVvariableList *ind,
                         ZVvariableList *dep, const char *name, const char *stem)
{
    *out = nullptr;
    // An error from the caller's earlier steps is passed in, so that freeing the lists happens in
    // one place. Nothing is built in that case.
    if (!error)
        error = build_zvvar_list(chain, out, manager, ind, dep, name, stem);
    // Without a variable nobody else holds the lists, so they are deleted here and the result is
    // never 0. With a variable they must not be touched, even if an error is returned along with
    // it.
    if (!*out) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return error ? error : DIO_ERR_VAR_NEW;
    }
    return error;
}

int add_portz_dependents(ZVvariableList *dep, int ports)
{
    char name[32];
    for (int port = 1; port <= ports; port++) {
        std::snprintf(name, sizeof name, "PortZ[%d]", port);
        if (ZVvarlist_add_variable(dep, name, ZV_REAL, 1) < 0)
            return DIO_ERR_LIST_ADD;
    }
    return 0;
}

namespace {

// The block's option line, without moving the file position.
void get_options(dio_context *ctx, TabfOptionLine *o)
{
    // The options are needed before the variable can be created, but the same lines are read again
    // later as block content. Position and line count are therefore both put back at the end.
    long start = io_tell(ctx);
    int saved_line = errStat.line_number;
    std::vector<char> text(size_t(ctx->line_size > 1 ? ctx->line_size : 1024));
    while (io_read_line(ctx, text.data())) {
        // Comments are cut first, so a "#" inside one is not taken for the option line.
        if (char *bang = std::strchr(text.data(), '!'))
            *bang = '\0';
        dio_parse words;
        dio_parline(text.data(), " \t\r", nullptr, '\0', &words);
        // The search stops at the block's end; otherwise a block without options would take those
        // of the next one. Whatever is not found keeps the value already in o.
        if (words.count() > 0 && strcasecmp(words.field(0), "END") == 0)
            break;
        char *hash = std::strchr(text.data(), '#');
        if (!hash)
            continue;
        dio_parse p;
        // Parentheses count as blanks, so "# AC( GHZ S RI R 50 )" and "# GHZ S RI R 50" give the
        // same options. The extra word AC is simply not matched.
        dio_parline(hash + 1, "() \t\r", nullptr, '\0', &p);
        for (int i = 0; i < p.count(); i++) {
            const char *f = p.field(i);
            double number;
            // f[0] is tested first because f + 1 would otherwise point past the end of an empty
            // field. Comparing from the second letter accepts any prefix, as in GHZ or MHZ.
            if (f[0] && strcasecmp(f + 1, "hz") == 0)
                o->unit = name_to_funit(f);
            else if (!f[1] && ts_name_to_type(f))
                o->type = ts_name_to_type(f);
            else if (name_to_zfmt(f))
                o->format = f;
            else if (strcasecmp(f, "R") == 0 && p.number(i + 1, &number)) {
                o->resistance = number;
                // Skips the number just used, so it isn't looked at as an option of its own. "FC"
                // does the same for its two values.
                i++;
            } else if (strcasecmp(f, "FC") == 0 && i + 2 < p.count()) {
                o->fc_m = p.field(i + 1);
                o->fc_b = p.field(i + 2);
                i += 2;
            }
        }
        // Only the first line with a "#" counts.
        break;
    }
    io_seek(ctx, start, SEEK_SET);
    errStat.line_number = saved_line;
}

} // namespace

// Finds the data column of each keyword, -1 if the line lacks it. If a name occurs twice, the
// first one counts.
void column_order(const dio_parse &p, const char *const *keywords, int count, std::vector<int> &order)
{
    order.assign(size_t(count), -1);
    for (int k = 0; k < count; k++)
        for (int c = 1; c < p.count(); c++)
            if (strcasecmp(p.field(c), keywords[k]) == 0) {
                // Field 0 of a format line is the "%", which data lines don't have, so every
                // column is one less: in "% F N11X", N11X is field 2 but data column 1.
                order[size_t(k)] = c - 1;
                break;
            }
}

// Works out the conversion code for the block's values and records the options on the leaf. *code
// must be known before the first value is stored. The recorded format is the converted one if
// there is a conversion, else the one from the file.
int store_options(ZVdataNode *leaf, int F, int *code, const TabfOptionLine &o)
{
    std::string format = o.format;
    // When a conversion is asked for, "vdb" is handled as "db"; without one the name is kept as
    // read.
    if (F && format == "vdb")
        format = "db";
    *code = determine_eqn(F, format.c_str());
    std::string stored = *code ? zfmt_to_name(F) : format;
    char r[64];
    std::snprintf(r, sizeof r, "%g", o.resistance);
    int error = store_option_line_attributes(leaf, "hz", stored.c_str(), ts_type_to_name(o.type), r);
    if (!error && !o.fc_m.empty() &&
        (!ZVattribute_update_variable(&leaf->attributes, "FC_m", o.fc_m.c_str()) ||
         !ZVattribute_update_variable(&leaf->attributes, "FC_b", o.fc_b.c_str())))
        error = DIO_ERR_ATTRIBUTE;
    return error;
}

namespace {

// Keywords run in matrix order 11, 12, 21, 22, like the dependents, but the usual column order is
// 11, 21, 12, 22. That is why N12X, keyword 3, has default column 5. The keywords, the defaults
// and the default line must be changed together, along with the counts 9 and 5 used with them.
const char *const ac_keywords[] = {"F", "N11X", "N11Y", "N12X", "N12Y", "N21X", "N21Y", "N22X", "N22Y"};
const int ac_defaults[] = {0, 1, 2, 5, 6, 3, 4, 7, 8};
const char *const noise_keywords[] = {"F", "NFMIN", "N11X", "N11Y", "RN"};
const int noise_defaults[] = {0, 1, 2, 3, 4};
const char ac_default_line[] = "% F  N11x  N11y  N21x  N21y  N12x  N12y  N22x  N22y";
const char noise_default_line[] = "% F nfmin n11x n11y rn";

int make_block_variable(ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list, const std::string &name,
                        const char *stem, int block, int type, ZVvar **out)
{
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    int error = !ind || !dep ? DIO_ERR_LIST_NEW : add_indep_vars_to_list(explicit_list, ind, 0);
    // The frequency is added after the explicit sweeps and so is the innermost independent, which
    // the trailing count of 1 elsewhere relies on.
    if (!error && ZVvarlist_add_variable(ind, "freq", ZV_REAL, 1) < 0)
        error = DIO_ERR_LIST_ADD;
    char letter = ts_type_to_name(type)[0];
    char text[32];
    if (!error && block == TABF_BLOCK_AC) {
        // The names come out as, for example, S[1,1], S[1,2], S[2,1], S[2,2]. Cells 0 to 3 are
        // later filled and written in this order, and the port impedances start at cell 4.
        for (int i = 1; i <= 2 && !error; i++)
            for (int j = 1; j <= 2 && !error; j++) {
                std::snprintf(text, sizeof text, "%c[%d,%d]", letter, i, j);
                if (ZVvarlist_add_variable(dep, text, ZV_COMPLEX, 1) < 0)
                    error = DIO_ERR_LIST_ADD;
            }
        if (!error && type == 1)
            error = add_portz_dependents(dep, 2);
    } else if (!error) {
        // Sopt, NFmin and Rn must stay at 0, 1 and 2, because read_network_block stores them by
        // index. The port impedance comes at 3.
        if (ZVvarlist_add_variable(dep, "Sopt", ZV_COMPLEX, 1) < 0 || ZVvarlist_add_variable(dep, "NFmin", ZV_REAL, 1) < 0 ||
            ZVvarlist_add_variable(dep, "Rn", ZV_REAL, 1) < 0 ||
            (type == 1 && ZVvarlist_add_variable(dep, "PortZ[1]", ZV_REAL, 1) < 0))
            error = DIO_ERR_LIST_ADD;
    }
    return build_block_variable(error, chain, out, manager, ind, dep, name.c_str(), stem);
}

// One "ACDATA" or "NDATA" block, from the line after its "BEGIN".
int read_network_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, const char *stem,
                       ZVvariableList *explicit_list, int F, int block, const std::string &name)
{
    // Must be the first step, while the file is still at the line after "BEGIN", as the matrix
    // letter decides the names of the dependents.
    TabfOptionLine o;
    get_options(ctx, &o);
    // A block whose variable already exists adds a further leaf to it; the sweep values read
    // before the block decide which one.
    ZVvar *variable = get_zvvar(*chain, name.c_str());
    int is_new = variable == nullptr;
    int error = 0;
    if (is_new) {
        error = make_block_variable(chain, manager, explicit_list, name, stem, block, o.type, &variable);
        if (!variable)
            return error;
        if (error)
            return error;
    }
    // The block's letter must fit the variable's matrix names.
    ZVvariableList *dep = variable->control->dependents;
    // The count is tested before description 0 is read. A Z block meeting a variable that holds
    // S[1,1] is refused.
    if (block == TABF_BLOCK_AC && (dep->count < 4 || !dep->descriptions[0]->name ||
                              dep->descriptions[0]->name[0] != ts_type_to_name(o.type)[0]))
        return DIO_ERR_FORMAT;
    ZVdataNode *leaf = nullptr;
    error = tabf_open_leaf(variable, explicit_list, is_new, &leaf);
    if (error)
        return error;
    const char *const *keywords = block == TABF_BLOCK_AC ? ac_keywords : noise_keywords;
    int keyword_count = block == TABF_BLOCK_AC ? 9 : 5;
    // The default columns hold until a usable format line replaces them, so a block without one
    // can still be read.
    std::vector<int> order(block == TABF_BLOCK_AC ? ac_defaults : noise_defaults,
                           (block == TABF_BLOCK_AC ? ac_defaults : noise_defaults) + keyword_count);
    bool format_seen = false, options_stored = false, large_section = false;
    int code = 0, point = 0;
    // A data line holds one value per column of the block's format line; a
    // line with more would lose the extra values without a word.
    int columns = keyword_count;
    TabfLine line;
    while (!error) {
        int got = tabf_block_line(ctx, line, false);
        if (got == 0)
            break;
        if (got < 0) {
            error = block == TABF_BLOCK_AC ? DIO_ERR_PARSE : DIO_ERR_MEMORY;
            break;
        }
        const dio_parse &p = line.parse;
        if (std::strcmp(p.field(0), "%") == 0) {
            // An AC format line must be exactly "%" and nine names; a noise line may have extra
            // columns. Later format lines of a block change nothing, as the first one has fixed
            // the columns.
            bool usable = block == TABF_BLOCK_AC ? p.count() == 10 : p.count() >= 6;
            if (usable && !format_seen) {
                column_order(p, keywords, keyword_count, order);
                format_seen = true;
                columns = p.count() - 1;
                if (!ZVattribute_update_variable(&leaf->attributes, "format_line", line.text.data()))
                    error = DIO_ERR_ATTRIBUTE;
            } else if (block == TABF_BLOCK_AC && p.count() == 2) {
                // The large-signal section follows: the options hold for it
                // even when the small-signal part had no data line.
                large_section = true;
                if (!options_stored) {
                    error = store_options(leaf, F, &code, o);
                    options_stored = true;
                }
                break;
            }
            continue;
        }
        if (p.count() > columns) {
            error = DIO_ERR_FORMAT;
            break;
        }
        // Done at the first data line rather than at the option line, so a block without data
        // leaves no options on the leaf. It has to come before the values, which need code.
        if (!options_stored) {
            error = store_options(leaf, F, &code, o);
            options_stored = true;
            if (error)
                break;
        }
        error = set_freq_value(leaf, p, order[0], point, o.unit);
        if (error)
            break;
        if (block == TABF_BLOCK_AC) {
            // The x and y columns of 11, 12, 21 and 22, in the order of the dependents, whatever
            // order the file has them in.
            int pairs[8] = {order[1], order[2], order[3], order[4], order[5], order[6], order[7], order[8]};
            for (int &c : pairs)
                c = c < 0 ? -1 : c;
            error = fill_2port_values(p, leaf, point, 0, code, pairs, 4);
        } else {
            double nf, x, y, rn;
            if (!p.number(order[1], &nf) || !p.number(order[2], &x) || !p.number(order[3], &y) ||
                !p.number(order[4], &rn)) {
                error = DIO_ERR_FORMAT;
                break;
            }
            ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point);
            if (!cells) {
                error = DIO_ERR_DEP_CELL;
                break;
            }
            store_complex_cell(&cells[0], x, y, code);
            cells[1].value.real = nf;
            // The file gives Rn relative to the reference resistance and the cell holds the
            // product: 0.2 at 50 ohms becomes 10. write_network_block divides again.
            cells[2].value.real = rn * o.resistance;
            for (int k = 0; k < 3; k++)
                cells[k].assigned = 1;
        }
        // Only data lines get here, so the points are numbered without gaps.
        point++;
    }
    if (error) {
        dio_record_line(line.text.data());
        return error;
    }
    // Done once all points are in. Type 1 keeps its values and records the resistance as port
    // impedances after the other dependents: two from cell 4, or one from cell 3 for noise. Other
    // types of AC data are scaled by the resistance instead.
    if (o.type == 1)
        error = fill_portz(leaf, block == TABF_BLOCK_AC ? 2 : 1, block == TABF_BLOCK_AC ? 4 : 3, o.resistance);
    else if (block == TABF_BLOCK_AC)
        error = unnormalize(leaf, o.type, 2, 0, o.resistance);
    ZVvar_end_change(leaf);
    // The small-signal leaf is closed before the large-signal part is read, which gets the same
    // conversion code and options.
    if (!error && large_section)
        error = acdata_large_read(ctx, chain, manager, stem, explicit_list, variable, leaf, code, o);
    return error;
}

} // namespace

// The block sequence of the two-port subtypes: 4 (ACDATA, NDATA), 6 (the
// small-signal part named ACDATA_SMALL, NDATA, intermodulation tables) and 7
// (as 6 with ACDATA, and the gain-compression blocks GCOMP1 to GCOMP7).
static int two_port_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, int subtype)
{
    dio_file_desc *file = ctx->file;
    dio_tabf_options defaults;
    dio_tabf_options *options = tabf_reader_start(ctx, &defaults, subtype);
    // This changes the caller's own options if the file has them, not only the local defaults.
    options->port_count = 2;
    const char *stem = file->path;
    static const char *const names[] = {"ACDATA", "NDATA",  "IMTDATA", "IMT_DATA", "GCOMP1", "GCOMP2",
                                        "GCOMP3", "GCOMP4", "GCOMP5",  "GCOMP6",   "GCOMP7"};
    // Each subtype knows only the first part of the names: 2, 4 or 11 of them. The order of the
    // table thus matters, and a new name can't be put in the middle without shifting the kinds
    // tested below.
    int known = subtype == 4 ? 2 : subtype == 6 ? 4 : 11;
    int blocks = 0;
    auto block = [&](ZVvariableList *explicit_list, int kind, int &new_variable, bool &) {
        if (subtype == 6 && kind == 3) {
            skip_block(ctx);
            return 0;
        }
        if (kind >= 2) {
            // The table readers are run under a subtype of their own. The old one is put back
            // before the error is returned, so the next block sees the file's subtype again.
            int saved = options->subtype, error;
            if (kind <= 3) {
                options->subtype = 10;
                error = read_imt(ctx, chain, manager, explicit_list);
            } else {
                options->subtype = 20;
                // GCOMP1 is entry 4 of the names, so kind - 3 gives the block's number, 1 to 7.
                error = read_gcomp_block(ctx, chain, manager, explicit_list, kind - 3, options->data_format);
            }
            options->subtype = saved;
            new_variable = 0;
            return error;
        }
        const char *prefix = kind == 0 && subtype == 6 ? "ACDATA_SMALL" : names[kind];
        std::string name = file->name_kind == 3 ? std::string(prefix) : dio_join_name(prefix, stem);
        // A later block after a new explicit variable would mix sweeps.
        if (blocks > 0 && new_variable && get_zvvar(*chain, name.c_str()))
            return int(DIO_ERR_FORMAT);
        new_variable = 0;
        // Counts only network and noise blocks that passed the check; the table blocks return
        // earlier.
        blocks++;
        return read_network_block(ctx, chain, manager, stem, explicit_list, options->data_format,
                                  kind == 0 ? TABF_BLOCK_AC : TABF_BLOCK_NOISE, name);
    };
    return dio_finish(tabf_walk_blocks(ctx, options->case_sensitive, names, known, block));
}

int s2ptabf_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    return two_port_reader(ctx, chain, manager, 4);
}

int p2d_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    return two_port_reader(ctx, chain, manager, 6);
}

int s2d_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    return two_port_reader(ctx, chain, manager, 7);
}

// ---------------------------------------------------------------- writer

std::string tabf_option_text(ZVdataNode *leaf, const TabfBlockWriter &w, char letter)
{
    std::string line;
    construct_option_line(leaf, letter, w.options->frequency_unit, w.options->data_format, w.resistance, &line);
    // Subtype 4 uses the plain option line. The others wrap the same words: "# GHZ S RI R 50"
    // becomes "# AC( GHZ S RI R 50)", which get_options reads alike.
    if (w.options->subtype == 4)
        return line;
    size_t first = line.find_first_not_of("# ");
    std::string inner = first == std::string::npos ? "" : line.substr(first);
    std::string fc;
    const char *m = ZVattribute_get_variable(&leaf->attributes, "FC_m");
    const char *b = ZVattribute_get_variable(&leaf->attributes, "FC_b");
    // The two FC values make sense only as a pair, so they are written just if both are there, and
    // only for noise blocks.
    if (w.block == TABF_BLOCK_NOISE && m && b)
        fc = std::string(" FC ") + m + " " + b;
    return "# AC( " + inner + fc + ")";
}

// Writes one leaf as a block: VAR lines, "BEGIN", option line, format line, then one line per
// point. With leave_open the "END" is left to the caller, and a leaf without points is still
// written.
int write_network_block(ZVvar *variable, ZVdataNode *leaf, TabfBlockWriter &w)
{
    int points = ZVdataNode_point_count(leaf);
    if (points == 0 && !w.leave_open)
        return 0;
    ZVvariableList *dep = variable->control->dependents;
    int sopt = 0, nf = 1, rn = 2;
    if (w.block == TABF_BLOCK_AC) {
        if (dep->count < 4)
            return DIO_ERR_INCOMPATIBLE;
        if (w.type != 1) {
            // The reader scaled these types by the resistance; its inverse brings the values back
            // to the normalised form of the file.
            int error = unnormalize(leaf, w.type, 2, 0, 1.0 / w.resistance);
            if (error)
                return error;
        }
    } else {
        sopt = get_var_index(variable, "Sopt", 1, 0);
        nf = get_var_index(variable, "NFmin", 1, 0);
        rn = get_var_index(variable, "Rn", 1, 0);
        // The three are looked up by name, as their order in the variable isn't taken for granted.
        // A variable without one of them is passed over without an error and nothing is written
        // for it.
        if (sopt < 0 || nf < 0 || rn < 0)
            return 0;
    }
    int error = write_indep_values(variable, leaf, w.ctx, w.options->independent_precision, 1);
    if (error)
        return error;
    char letter = w.block == TABF_BLOCK_AC ? ts_type_to_name(w.type)[0] : 'S';
    const char *format_line = ZVattribute_get_variable(&leaf->attributes, "format_line");
    if (!io_write_line(w.ctx, 1, w.block == TABF_BLOCK_AC ? "BEGIN ACDATA" : "BEGIN NDATA") ||
        !io_write_line(w.ctx, 1, tabf_option_text(leaf, w, letter).c_str()) ||
        !io_write_line(w.ctx, 1, format_line ? format_line : w.block == TABF_BLOCK_AC ? ac_default_line : noise_default_line))
        return DIO_ERR_WRITE_LINE;
    // Columns as the format line names them.
    dio_parse header;
    // Parses the same line that was just written, so the data columns always agree with the
    // heading.
    dio_parline(format_line ? format_line : w.block == TABF_BLOCK_AC ? ac_default_line : noise_default_line, TABFDelim,
                TABFMark, '!', &header);
    std::vector<int> order;
    column_order(header, w.block == TABF_BLOCK_AC ? ac_keywords : noise_keywords, w.block == TABF_BLOCK_AC ? 9 : 5, order);
    // A stored format line may carry columns no keyword names (they are
    // written as 0): the line is as wide as its furthest named column.
    size_t width = 0;
    for (int c : order) {
        // Every keyword needs a column, since the values below are placed through order without a
        // further test.
        if (c < 0)
            return DIO_ERR_FORMAT;
        // With the default AC line the last named column is 8, so the width is 9.
        width = std::max(width, size_t(c) + 1);
    }
    const char *stored = ZVattribute_get_variable(&leaf->attributes, "data_format");
    // The stored format is what the values are in now; without the attribute they are taken as
    // "RI". 0 means no conversion.
    int code = w.options->data_format ? determine_eqn(w.options->data_format, stored ? stored : "RI") : 0;
    for (int p = 0; p < points; p++) {
        ZVdataElement *x, *cells;
        error = point_cells(leaf, p, &x, &cells);
        if (error)
            return error;
        std::vector<double> columns(width, 0.0);
        if (!x->assigned)
            return DIO_ERR_ELEMENT;
        columns[size_t(order[0])] = convert_freq(x->value.real, w.options->frequency_unit);
        if (w.block == TABF_BLOCK_AC) {
            double values[8];
            for (int k = 0; k < 4; k++) {
                if (!cells[k].assigned)
                    return DIO_ERR_ELEMENT;
                values[2 * k] = cells[k].value.complex_value[0];
                values[2 * k + 1] = cells[k].value.complex_value[1];
            }
            if (code)
                xform_data(values, 0, 8, code);
            // Dependents are [1,1] [1,2] [2,1] [2,2]; columns by keyword.
            for (int k = 0; k < 8; k++)
                columns[size_t(order[size_t(k + 1)])] = values[k];
        } else {
            if (!cells[sopt].assigned || !cells[nf].assigned || !cells[rn].assigned)
                return DIO_ERR_ELEMENT;
            double pair[2] = {cells[sopt].value.complex_value[0], cells[sopt].value.complex_value[1]};
            if (code)
                xform_data(pair, 0, 2, code);
            columns[size_t(order[1])] = cells[nf].value.real;
            columns[size_t(order[2])] = pair[0];
            columns[size_t(order[3])] = pair[1];
            // Turns Rn back into a multiple of the reference resistance: 10 at 50 ohms is written
            // as 0.2.
            columns[size_t(order[4])] = cells[rn].value.real / w.resistance;
        }
        // The first column is written with the precision for independents, all others with that
        // for values.
        std::string line = fill_line(columns.data(), nullptr, 1, w.options->independent_precision, ' ');
        if (columns.size() > 1)
            line += " " + fill_line(columns.data() + 1, nullptr, int(columns.size()) - 1, w.options->value_precision, ' ');
        if (!io_write_line(w.ctx, 1, line.c_str()))
            return DIO_ERR_WRITE_LINE;
    }
    if (!w.leave_open && !io_write_line(w.ctx, 1, "END"))
        return DIO_ERR_WRITE_LINE;
    return 0;
}

// Called for each leaf by ZVvar_foreach_node. The error is also kept in the writer struct, because
// the callers check it there and not the result of the walk.
int write_network_leaf(void *argument, ZVdataNode *leaf, void *user)
{
    TabfBlockWriter *w = static_cast<TabfBlockWriter *>(user);
    w->error = write_network_block(static_cast<ZVvar *>(argument), leaf, *w);
    return w->error;
}

// Finds the reference resistance for writing. A positive "norm_res" of the first leaf counts only
// if the variable has no port impedance; then come the port impedance, the fallback and finally 50
// with a warning. The result is never 0, so the divisions by it are defined.
double tabf_data_resistance(ZVvar *variable, double fallback)
{
    ZVdataNode *leaf = get_first_leaf(variable, 0);
    double R = get_portz(variable);
    const char *norm_res = leaf ? ZVattribute_get_variable(&leaf->attributes, "norm_res") : nullptr;
    if (get_var_index(variable, "PortZ", 1, 5) < 0 && norm_res && std::strtod(norm_res, nullptr) > 0)
        R = std::strtod(norm_res, nullptr);
    if (R == 0.0)
        R = fallback;
    if (R == 0.0) {
        R = 50.0;
        std::fprintf(stderr, "Warning: reference resistance not found/specified ... assuming %g\n", R);
    }
    return R;
}

namespace {

// The two-port data of a chain: the first variable with an "[1,1]" entry of
// the letters S, Z, Y, G, H (in that order of preference). Large-signal
// variables (swept over P1 or P2 inside each frequency) hold one column of
// the matrix only and are not small-signal data.
ZVvar *two_port_data(ZVvar *chain, int *type)
{
    // The letter is the outer loop, so S data anywhere in the chain is preferred to Z data in its
    // first variable.
    for (int t = 1; t <= 5; t++) {
        std::string entry = std::string(ts_type_to_name(t)) + "[1,1]";
        for (ZVvar *v = chain; v; v = v->next) {
            ZVvariableList *ind = v->control->independents;
            // The last independent is the innermost sweep, the one that tells large-signal data
            // apart.
            const char *inner = ind->count > 0 ? ind->descriptions[ind->count - 1]->name : nullptr;
            if (inner && (std::strcmp(inner, "P1") == 0 || std::strcmp(inner, "P2") == 0))
                continue;
            if (get_var_index(v, entry.c_str(), 1, 0) >= 0) {
                *type = t;
                return v;
            }
        }
    }
    return nullptr;
}

} // namespace

// Accepts only options of subtype 7 and two-port data, checked before anything is written. The
// shared writer then finds the same options through ctx, and their subtype selects the wrapped
// option line.
int s2d_writer(dio_context *ctx, ZVvar *chain)
{
    dio_tabf_options *options = static_cast<dio_tabf_options *>(ctx->file->options);
    if (!options || options->subtype != 7)
        return DIO_ERR_FILE_TYPE;
    int type = 0;
    ZVvar *data = two_port_data(chain, &type);
    if (!data || check_params_get_numports(get_first_leaf(data, 0), type) != 2)
        return DIO_ERR_TYPE;
    return s2ptabf_writer(ctx, chain);
}

dio_tabf_options *tabf_file_options(dio_context *ctx, dio_tabf_options *defaults, int subtype)
{
    // The defaults are always filled in but used only if the file has no options. The result may
    // point to the caller's defaults, so that object must live as long as the result is used.
    dio_default_tabf_options(defaults, subtype);
    return ctx->file->options ? static_cast<dio_tabf_options *>(ctx->file->options) : defaults;
}

dio_tabf_options *tabf_reader_start(dio_context *ctx, dio_tabf_options *defaults, int subtype)
{
    dio_reset_error(ctx->file);
    dio_tabf_options *options = tabf_file_options(ctx, defaults, subtype);
    // get_options sizes its buffer by this value, and the SPW reader's line buffers have the same
    // 1024 bytes. They must be changed together.
    ctx->line_size = 1024;
    return options;
}

dio_tabf_options *tabf_writer_start(dio_context *ctx, ZVvar *chain, dio_tabf_options *defaults, int subtype,
                                    int *error)
{
    *error = write_attributes(chain, ctx, '!');
    // The options are returned even if writing the attributes failed, so the caller must look at
    // *error first.
    return tabf_file_options(ctx, defaults, subtype);
}

int write_noise_blocks(dio_context *ctx, dio_tabf_options *options, ZVvar *noise, ZVvar *data,
                       double data_resistance)
{
    // Noise data is optional; none is a success, not an error.
    if (!noise)
        return 0;
    // Noise in the same variable as the network data shares its resistance. Otherwise it is found
    // separately, with 50 as the fallback, so the warning can't come up here.
    double resistance = noise == data ? data_resistance : tabf_data_resistance(noise, 50.0);
    // The members are set by position: type 1, no error yet, and each block closed with its own
    // "END".
    TabfBlockWriter n{ctx, options, TABF_BLOCK_NOISE, resistance, 1, 0, false};
    ZVvar_foreach_node(noise, noise->top_node, nullptr, write_network_leaf, &n);
    return n.error;
}

int s2ptabf_writer(dio_context *ctx, ZVvar *chain)
{
    dio_tabf_options defaults;
    int error = 0;
    dio_tabf_options *options = tabf_writer_start(ctx, chain, &defaults, 4, &error);
    if (error)
        return error;
    int type = 0;
    ZVvar *data = two_port_data(chain, &type);
    if (!data)
        return DIO_ERR_TYPE;
    options->parameter_type = type;
    options->port_count = 2;
    // The resistance is settled once for all blocks, so every option line and every scaled value
    // agrees on it.
    TabfBlockWriter w{ctx, options, TABF_BLOCK_AC, tabf_data_resistance(data, options->reference_resistance), type, 0, false};
    ZVvar_foreach_node(data, data->top_node, nullptr, write_network_leaf, &w);
    if (w.error)
        return w.error;
    // Noise blocks follow all the AC blocks and are tried only if those were written without an
    // error.
    return write_noise_blocks(ctx, options, find_tree_with_depvar(chain, "Sopt"), data, w.resistance);
}
