// KIRI files: keyword-structured packages ("KIRIFILE" ... ) each describing
// one data set: independents (VAR) with their values as lists, dependents
// (DATA) and one BEGIN ... END block of values per dependent, innermost
// independent fastest.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"

namespace {

// The limit is 4194304. It applies to the count on a VAR line, to the length of one value list and
// to the number of points in the whole grid.
const long max_count = 1 << 22;

// Serves both VAR and DATA lines, ignoring case. One-number formats are real and two-number
// formats are complex.
int determine_data_type(const char *word)
{
    if (strcasecmp(word, "MAG") == 0 || strcasecmp(word, "LOGMAG") == 0)
        return ZV_REAL;
    if (strcasecmp(word, "RI") == 0 || strcasecmp(word, "MA") == 0 || strcasecmp(word, "DB") == 0 ||
        strcasecmp(word, "DBANGLE") == 0 || strcasecmp(word, "MAGANGLE") == 0)
        return ZV_COMPLEX;
    return ZV_NONEXISTENT;
}

// Turns the long format words into the short ones handed to determine_eqn. Other words come back
// as a pointer into the argument, so the result is valid only while that string is alive and
// unchanged.
const char *conversion_word(const std::string &word)
{
    if (strcasecmp(word.c_str(), "MAGANGLE") == 0)
        return "MA";
    if (strcasecmp(word.c_str(), "DBANGLE") == 0)
        return "DB";
    return word.c_str();
}

// Reading state of one package, set back to these defaults at each KIRIFILE line. counts, values
// and has_list run parallel to the independents. counts.back() is the number of points in a leaf,
// and position covers only the independents before it. The two lists belong to the package until a
// variable has been made from them.
struct Package {
    bool started = false;
    std::string name;
    std::string revision;
    ZVvariableList *independents = nullptr;
    ZVvariableList *dependents = nullptr;
    std::vector<long> counts;
    std::vector<std::vector<double>> values;
    std::vector<bool> has_list;
    std::vector<int> block_target; // file block -> dependent index after reordering
    ZVvar *variable = nullptr;
    bool tree_built = false;
    bool name_allowed = true;
    // Index of the independent that the next value list belongs to, since lists carry no name and
    // are matched by order.
    int lists_done = 0;
    int blocks = 0;
    std::vector<long> position; // odometer over the outer independents
    long leaves_done = 0;
    ZVdataNode *leaf = nullptr;
    long point = 0;
};

void release(Package &p)
{
    // An open leaf must be closed before its pointer is lost. The lists are deleted only if no
    // variable took them over; otherwise they are part of that variable.
    if (p.leaf)
        ZVvar_end_change(p.leaf);
    p.leaf = nullptr;
    if (!p.variable) {
        ZVvariableList_delete(p.independents);
        ZVvariableList_delete(p.dependents);
    }
    p = Package{};
}

// Puts the matrix dependents in row order; gives 38 when a name in the
// matrix run does not say its row and column.
int fix_order_depvars(Package &p, int matrix_order)
{
    ZVvariableList *dep = p.dependents;
    int count = dep->count;
    // Without a matrix each block fills the dependent of the same index.
    p.block_target.resize(size_t(count));
    for (int i = 0; i < count; i++)
        p.block_target[size_t(i)] = i;
    int first = -1;
    char letter = 0;
    // The matrix run starts at the first name of the form S[..,..], Y[..,..] or Z[..,..].
    // Dependents before it keep their places.
    for (int i = 0; i < count && first < 0; i++) {
        const char *name = dep->descriptions[i]->name;
        if (name && (strncasecmp(name, "S[", 2) == 0 || strncasecmp(name, "Y[", 2) == 0 ||
                     strncasecmp(name, "Z[", 2) == 0) &&
            std::strchr(name, ',')) {
            first = i;
            letter = char(std::toupper(static_cast<unsigned char>(name[0])));
        }
    }
    if (first < 0)
        return 0;
    char pattern[16];
    std::snprintf(pattern, sizeof pattern, "%c[%%d,%%d]", letter);
    int n = 0;
    // The highest row or column number gives the matrix size. The search ends at the first name
    // that does not fit the pattern, so other dependents may follow the matrix.
    for (int i = first; i < count; i++) {
        int r = 0, c = 0;
        const char *name = dep->descriptions[i]->name;
        if (!name || std::sscanf(name, pattern, &r, &c) != 2)
            break;
        n = std::max(n, std::max(r, c));
    }
    // All n * n entries must be there. An incomplete matrix is an error only if a matrix order was
    // asked for; otherwise the dependents stay in file order.
    if (n < 1 || first + n * n > count)
        return matrix_order ? DIO_ERR_MATRIX_ORDER : 0;
    // A copy is needed because the descriptions are overwritten in place while they are still
    // being looked up.
    std::vector<ZVvariableDescription *> original(dep->descriptions + first, dep->descriptions + first + n * n);
    std::vector<int> source(size_t(n * n), -1);
    // Each cell may be named once. Together with the range checks this makes source a permutation,
    // so no description is lost or doubled. Nothing has been moved yet if the loop gives up.
    std::vector<bool> used(size_t(n * n), false);
    for (int k = 0; k < n * n; k++) {
        int r = 0, c = 0;
        if (!original[size_t(k)]->name || std::sscanf(original[size_t(k)]->name, pattern, &r, &c) != 2 || r < 1 ||
            c < 1 || r > n || c > n || used[size_t((r - 1) * n + c - 1)])
            return matrix_order ? DIO_ERR_MATRIX_ORDER : 0;
        used[size_t((r - 1) * n + c - 1)] = true;
        source[size_t(k)] = (r - 1) * n + c - 1;
    }
    // Descriptions and block targets move together, so each block still reaches the dependent it
    // was written for. If the file lists S[1,1], S[2,1], S[1,2], S[2,2], source is 0, 2, 1, 3.
    // Description 1 becomes S[1,2], and file block 2 is sent to dependent 1.
    for (int k = 0; k < n * n; k++) {
        dep->descriptions[first + k] = original[size_t(source[size_t(k)])];
        p.block_target[size_t(first + source[size_t(k)])] = first + k;
    }
    return 0;
}

// Turns the declarations into a variable at the first list or BEGIN. Later calls return at once,
// so callers need not check. From then on the VAR, DATA and NAME lines of this package are
// refused.
int create_variable(Package &p, ZVvar **chain, ZVdataManager *manager, const char *stem, int name_kind,
                    int matrix_order)
{
    if (p.variable)
        return 0;
    if (p.independents->count == 0 || p.dependents->count == 0)
        return DIO_ERR_FORMAT;
    // The sweep is a full grid: its size is bounded before any node is made.
    double points = 1;
    // The product is formed as a double so that it cannot wrap around. Counts of 3000 and 2000 are
    // each allowed, but their 6000000 points are over the limit.
    for (long c : p.counts)
        points *= double(c);
    if (points > double(max_count))
        return DIO_ERR_FORMAT;
    ZVvarlist_recalc_non_special_variables(p.independents);
    ZVvarlist_recalc_non_special_variables(p.dependents);
    int error = fix_order_depvars(p, matrix_order);
    if (error)
        return error;
    std::string name = name_kind == 3 ? p.name : dio_join_name(p.name.c_str(), stem);
    if (name.empty())
        name = "KIRI";
    error = build_zvvar_list(chain, &p.variable, manager, p.independents, p.dependents, name.c_str(), stem);
    // The variable is tested before the error: without one the lists still belong to the package,
    // and release will delete them.
    if (!p.variable)
        return error ? error : DIO_ERR_VAR_NEW;
    if (!error && !ZVattribute_update_variable(&p.variable->attributes, "kiri_rev", p.revision.c_str()))
        error = DIO_ERR_ATTRIBUTE;
    // One slot per independent is made here, before any list is read, because the list lines index
    // these vectors by lists_done.
    p.values.assign(size_t(p.independents->count), {});
    p.has_list.assign(size_t(p.independents->count), false);
    return error;
}

// Sets the outer positions and fetches (creates) the leaf for them.
ZVdataNode *leaf_at(Package &p, const std::vector<long> &position)
{
    ZVvariableList *ind = p.variable->control->independents;
    int outer = ind->count - 1;
    for (int k = 0; k < outer; k++) {
        ZVdataElement value{};
        // Without a value for this position the element stays zero and unassigned, so the sweep
        // can still be laid out by index.
        if (p.has_list[size_t(k)] && position[size_t(k)] < long(p.values[size_t(k)].size())) {
            value.value.real = p.values[size_t(k)][size_t(position[size_t(k)])];
            if (ind->descriptions[k]->type == ZV_COMPLEX)
                value.value.complex_value[1] = 0;
            value.assigned = 1;
        }
        // An independent without a type has no value to set, so only its index selects the node.
        if (ind->descriptions[k]->type == ZV_NONEXISTENT)
            ZVvarlist_set_indep_variable_index(ind, k, int(position[size_t(k)]));
        else
            set_value(ind, &value, k, int(position[size_t(k)]));
    }
    return ZVvar_get_data_node(p.variable, p.variable->top_node->level, ind, 1, nullptr, 1);
}

// Counts up with the last position running fastest. With counts 2 and 3, position 0,2 is followed
// by 1,0, and after 1,2 it returns to 0,0 and gives false. An empty position gives false at once,
// as a package with one independent has a single leaf.
bool advance(std::vector<long> &position, const std::vector<long> &counts)
{
    for (int k = int(position.size()) - 1; k >= 0; k--) {
        if (++position[size_t(k)] < counts[size_t(k)])
            return true;
        position[size_t(k)] = 0;
    }
    return false;
}

// Creates all leaves of the grid and writes the innermost list into each. It runs after the last
// value list, or at the first data line if lists are lacking.
int build_data_node_tree(Package &p)
{
    int n = p.independents->count;
    std::vector<long> position(size_t(n - 1), 0);
    std::vector<long> outer_counts(p.counts.begin(), p.counts.end() - 1);
    // The body has to run once before advance is asked, or a package with a single independent
    // would get no leaf.
    do {
        ZVdataNode *leaf = leaf_at(p, position);
        if (!leaf)
            return DIO_ERR_DATA_NODE;
        ZVvar_start_change(leaf);
        const std::vector<double> &inner = p.values[size_t(n - 1)];
        if (p.has_list[size_t(n - 1)] && p.variable->control->independents->descriptions[n - 1]->type != ZV_NONEXISTENT)
            for (long i = 0; i < p.counts[size_t(n - 1)] && i < long(inner.size()); i++) {
                ZVdataElement *cell = ZVdataNode_get_indepdata_offset(leaf, int(i));
                if (!cell)
                    return DIO_ERR_INDEP_CELL;
                cell->value.real = inner[size_t(i)];
                cell->value.complex_value[1] = 0;
                cell->assigned = 1;
            }
        ZVvar_end_change(leaf);
    } while (advance(position, outer_counts));
    p.tree_built = true;
    return 0;
}

// Stores one data line as one point. The line holds one number or a pair, and a second field that
// is not a number is an error.
int fill_dep_values(ZVdataNode *leaf, const dio_parse &parse, long point, int dependent, int F, int code, bool log)
{
    double v[2] = {0, 0};
    if (!parse.number(0, &v[0]) || (parse.count() >= 2 && !parse.number(1, &v[1])))
        return DIO_ERR_FORMAT;
    // Values declared LOGMAG are base 10 logarithms of the magnitude. A value of -1 becomes 0.1
    // for format 1 or 3 and -20 for format 2, and stays -1 otherwise.
    if (log) {
        if (F == 1 || F == 3)
            v[0] = std::pow(10.0, v[0]);
        else if (F == 2)
            v[0] = 20.0 * v[0];
    } else if (F && code && parse.count() >= 2) {
        xform_data(v, 0, 2, code);
    }
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, int(point));
    if (!cells)
        return DIO_ERR_DEP_CELL;
    ZVdataElement &cell = cells[dependent];
    if (leaf->control->dependents->descriptions[dependent]->type == ZV_COMPLEX) {
        // A complex dependent given only one number gets zero as its second part.
        cell.value.complex_value[0] = v[0];
        cell.value.complex_value[1] = parse.count() >= 2 ? v[1] : 0.0;
    } else {
        cell.value.real = v[0];
    }
    cell.assigned = 1;
    return 0;
}

} // namespace

// Reads line by line in one of three states: inside a data block, inside a value list, or at
// keyword level. VAR and DATA lines collect declarations, the first list or BEGIN makes the
// variable, and each block then fills one dependent. A new KIRIFILE line starts over with an empty
// package.
int kiri_file_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    dio_file_desc *file = ctx->file;
    if (file->kind != DIO_FILE_KIRI)
        return DIO_ERR_FILE_TYPE;
    dio_reset_error(file);
    dio_kiri_options defaults;
    dio_default_kiri_options(&defaults);
    dio_kiri_options *options = file->options ? static_cast<dio_kiri_options *>(file->options) : &defaults;
    int F = options->dependent_format;
    ctx->line_size = 1024;
    const char *stem = file->path;
    std::vector<char> text(1024);
    Package p;
    bool any_package = false, in_block = false, in_list = false, no_var = false, log = false;
    int list_kind = 0, current_dependent = 0, code = 0, error = 0;
    std::string last_word;
    long list_position = 0;
    while (!error && io_read_line(ctx, text.data())) {
        errStat.line_number++;
        dio_parse parse;
        // The comma separates values only inside a block. Elsewhere it has to stay in the field,
        // or a name such as S[1,2] would be cut in two.
        if (!dio_parline(text.data(), in_block ? " \t," : " \t", nullptr, '#', &parse)) {
            error = DIO_ERR_PARSE;
            break;
        }
        if (parse.count() == 0)
            continue;
        const char *key = parse.field(0);
        if (in_block) {
            if (strcasecmp(key, "END") == 0) {
                in_block = false;
                // Blocks carry no name, so the number of finished blocks tells which dependent
                // comes next.
                current_dependent++;
                continue;
            }
            long per_leaf = p.counts.back();
            if (!p.leaf || p.point >= per_leaf) {
                if (p.leaf) {
                    ZVvar_end_change(p.leaf);
                    p.leaf = nullptr;
                    if (!advance(p.position, std::vector<long>(p.counts.begin(), p.counts.end() - 1))) {
                        error = DIO_ERR_FORMAT; // more lines than the sweep has points
                        break;
                    }
                }
                // This happens when fewer lists than independents were given. The whole tree is
                // then made before the first value is stored.
                if (!p.tree_built && (error = build_data_node_tree(p)) != 0)
                    break;
                p.leaf = leaf_at(p, p.position);
                if (!p.leaf) {
                    error = DIO_ERR_DATA_NODE;
                    break;
                }
                ZVvar_start_change(p.leaf);
                p.point = 0;
            }
            // The index is in range because BEGIN refuses more blocks than there are dependents,
            // and block_target has one entry for each of those.
            int target = p.block_target[size_t(current_dependent)];
            error = fill_dep_values(p.leaf, parse, p.point, target, F, code, log);
            p.point++;
            continue;
        }
        if (in_list) {
            if (strcasecmp(key, "SEG_LIST_END") == 0 || strcasecmp(key, "VAR_LIST_END") == 0) {
                in_list = false;
                p.has_list[size_t(p.lists_done)] = true;
                // The tree waits for the last list, since creating a leaf needs the values of all
                // outer independents.
                if (++p.lists_done == p.independents->count)
                    error = build_data_node_tree(p);
                continue;
            }
            std::vector<double> &values = p.values[size_t(p.lists_done)];
            if (list_kind == 1 && strcasecmp(key, "SEG") == 0) {
                double start, stop, count;
                // The count is checked as a double before it is converted to long, so the
                // conversion and the running total stay in range.
                if (!parse.number(1, &start) || !parse.number(2, &stop) || !parse.number(3, &count) || count < 1 ||
                    count > double(max_count) || list_position + long(count) > max_count) {
                    error = DIO_ERR_FORMAT;
                    break;
                }
                long n = long(count);
                // Start and stop are both included: a segment from 1 to 2 with 5 points has step
                // 0.25 and gives 1, 1.25, 1.5, 1.75 and 2. A single point takes the start value,
                // which also avoids dividing by zero. Further SEG lines add to the same list.
                double step = n < 2 ? 0.0 : (stop - start) / double(n - 1);
                for (long i = 0; i < n; i++)
                    values.push_back(start + step * double(i));
                list_position += n;
            } else if (list_kind == 2) {
                double value;
                if (!parse.number(0, &value) || list_position >= max_count) {
                    error = DIO_ERR_FORMAT;
                    break;
                }
                values.push_back(value);
                list_position++;
            } else {
                error = DIO_ERR_FORMAT;
            }
            continue;
        }
        if (strcasecmp(key, "KIRIFILE") == 0) {
            // A package followed by another must have all its blocks. The last package in the file
            // gets only a warning at the end.
            if (p.started && p.blocks < p.dependents->count) {
                error = DIO_ERR_BLOCKS_FEWER;
                break;
            }
            release(p);
            p.started = true;
            any_package = true;
            // The header line is kept as text and later stored as "kiri_rev", which the writer
            // uses as the first line of the package.
            p.revision = text.data();
            p.independents = ZVvariableList_new();
            p.dependents = ZVvariableList_new();
            current_dependent = 0;
            if (!p.independents || !p.dependents)
                error = DIO_ERR_LIST_NEW;
        } else if (!p.started) {
            continue; // lines before the first package
        } else if (strcasecmp(key, "NAME") == 0) {
            if (!p.name_allowed || p.variable || parse.count() < 2) {
                error = DIO_ERR_FORMAT;
                break;
            }
            p.name = parse.field(1);
        } else if (strcasecmp(key, "VAR") == 0) {
            double count;
            if (p.variable || parse.count() < 4 || !parse.number(3, &count) || count < 1 || count > double(max_count)) {
                error = DIO_ERR_FORMAT;
                break;
            }
            std::string name = parse.field(1);
            int type = determine_data_type(parse.field(2));
            // Any spelling of freq is stored in lower case, so the name is the same whichever file
            // it came from.
            if (strcasecmp(name.c_str(), "freq") == 0)
                name = "freq";
            // NO_VAR stands for a sweep with no variable. It is stored under the name "NULL"
            // without a type, and its points are known only by index.
            if (strcasecmp(name.c_str(), "NO_VAR") == 0) {
                name = "NULL";
                no_var = true;
            }
            if (no_var)
                type = ZV_NONEXISTENT;
            if (ZVvarlist_add_variable_nocheck(p.independents, name.c_str(), type, int(count)) < 0) {
                error = DIO_ERR_LIST_ADD;
                break;
            }
            p.counts.push_back(long(count));
            last_word = parse.field(2);
        } else if (strcasecmp(key, "DATA") == 0) {
            if (p.variable || parse.count() < 3) {
                error = DIO_ERR_FORMAT;
                break;
            }
            int expected = p.counts.empty() ? 1 : int(p.counts.back());
            if (ZVvarlist_add_variable_nocheck(p.dependents, parse.field(1), determine_data_type(parse.field(2)),
                                               expected) < 0) {
                error = DIO_ERR_LIST_ADD;
                break;
            }
            last_word = parse.field(2);
            log = strcasecmp(parse.field(2), "LOGMAG") == 0;
        } else if (strcasecmp(key, "SEG_LIST_BEGIN") == 0 || strcasecmp(key, "VAR_LIST_BEGIN") == 0) {
            if (p.independents->count == 0) {
                error = DIO_ERR_FORMAT;
                break;
            }
            error = create_variable(p, chain, manager, stem, file->name_kind, ctx->matrix_order);
            if (error)
                break;
            // A list beyond the number of independents would have no slot in values, so it is
            // refused before reading starts.
            if (p.lists_done >= p.independents->count) {
                error = DIO_ERR_FORMAT;
                break;
            }
            in_list = true;
            list_kind = strcasecmp(key, "SEG_LIST_BEGIN") == 0 ? 1 : 2;
            list_position = 0;
        } else if (strcasecmp(key, "BEGIN") == 0) {
            error = create_variable(p, chain, manager, stem, file->name_kind, ctx->matrix_order);
            if (error)
                break;
            if (++p.blocks > p.dependents->count) {
                error = DIO_ERR_BLOCKS_MORE;
                break;
            }
            if (p.blocks == p.dependents->count)
                p.name_allowed = false;
            // The previous block may have left its leaf open. It is closed here so that this block
            // starts again at the first point of the grid.
            if (p.leaf) {
                ZVvar_end_change(p.leaf);
                p.leaf = nullptr;
            }
            // The subtraction cannot go below zero, because create_variable has refused a package
            // without independents.
            p.position.assign(p.counts.size() - 1, 0);
            code = 0;
            if (F) {
                if (current_dependent >= p.dependents->count) {
                    error = DIO_ERR_DESCRIPTION;
                    break;
                }
                code = determine_eqn(F, conversion_word(last_word));
            }
            in_block = true;
        }
    }
    // Both the keyword branches and the failing data lines end here. The last line read is
    // recorded for the message, and the open leaf and any lists not yet taken over are let go.
    if (error) {
        dio_record_line(text.data());
        if (p.leaf)
            ZVvar_end_change(p.leaf);
        p.leaf = nullptr;
        release(p);
        return dio_finish(error);
    }
    // Without a single KIRIFILE line the text is not of this format, even if nothing in it failed
    // to parse.
    if (!any_package) {
        release(p);
        return dio_finish(DIO_ERR_FILE_TYPE);
    }
    if (p.started && p.blocks < p.dependents->count)
        std::fprintf(stderr, "    ** Warning: data missing for %d dependent variable(s) **\n",
                     p.dependents->count - p.blocks);
    release(p);
    return dio_finish(0);
}

// ---------------------------------------------------------------- writer

namespace {

// State for writing one dependent over the whole tree, passed as the user pointer. The callback
// leaves its error here for write_package.
struct DependentWriter {
    dio_context *ctx;
    int dependent;
    int F;
    int code;
    int precision;
    int error;
};

// Writes one line for each point of the leaf, for one dependent only. The format has a block per
// dependent, so the tree is walked once for each of them.
int write_dependent_leaf(void *, ZVdataNode *leaf, void *user)
{
    DependentWriter *w = static_cast<DependentWriter *>(user);
    int type = leaf->control->dependents->descriptions[w->dependent]->type;
    for (int p = 0; p < ZVdataNode_point_count(leaf); p++) {
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
        if (!cells)
            return w->error = DIO_ERR_DEP_CELL;
        ZVdataElement &cell = cells[w->dependent];
        if (!cell.assigned)
            return w->error = DIO_ERR_ELEMENT;
        std::string line;
        if (type == ZV_COMPLEX) {
            double v[2] = {cell.value.complex_value[0], cell.value.complex_value[1]};
            if (w->F && w->code)
                xform_data(v, 0, 2, w->code);
            // A pair is joined by a comma, which the reader accepts as a separator inside blocks.
            line = format_number(v[0], w->precision) + "," + format_number(v[1], w->precision);
        } else if (type == ZV_REAL) {
            line = format_number(cell.value.real, w->precision);
        } else if (type == ZV_INTEGER) {
            line = std::to_string(cell.value.integer);
        } else {
            return w->error = DIO_ERR_TYPE;
        }
        if (!io_write_line(w->ctx, 1, line.c_str()))
            return w->error = DIO_ERR_WRITE_LINE;
    }
    return 0;
}

// Writes the parts in the order the reader needs them: header and name, all declarations, one
// value list per independent, then the blocks in the order of the DATA lines, because neither
// lists nor blocks carry a name.
int write_package(ZVvar *variable, dio_context *ctx, dio_kiri_options *options)
{
    const char *revision = ZVattribute_get_variable(&variable->attributes, "kiri_rev");
    std::string head = std::string("\n") + (revision ? revision : "KIRIFILE A.01.00");
    if (!io_write_line(ctx, 1, head.c_str()) || !io_write_line(ctx, 1, (std::string("NAME ") + variable->name).c_str()))
        return DIO_ERR_WRITE_LINE;
    ZVvariableList *ind = variable->control->independents, *dep = variable->control->dependents;
    int F = options->dependent_format;
    for (int i = 0; i < ind->non_special_count; i++) {
        ZVvariableDescription *d = ind->descriptions[i];
        if (d->type == ZV_COMPLEX || d->type == ZV_STRING || d->type == ZV_BOOLEAN || d->type == ZV_BYTE16)
            return DIO_ERR_TYPE;
        // Independents without a usable name or type are written as NO_VAR, which the reader turns
        // back into an untyped one.
        bool unnamed = !d->name || !*d->name || std::strcmp(d->name, "NULL") == 0 || d->type == ZV_NONEXISTENT;
        if (unnamed && !io_write_line(ctx, 1, "#NLQ NO_VAR"))
            return DIO_ERR_WRITE_LINE;
        std::string line = std::string("VAR ") + (unnamed ? "NO_VAR" : d->name) + " MAG " +
                           std::to_string(get_max_pts(variable, nullptr, i));
        if (!io_write_line(ctx, 1, line.c_str()))
            return DIO_ERR_WRITE_LINE;
    }
    for (int k = 0; k < dep->count; k++) {
        ZVvariableDescription *d = dep->descriptions[k];
        // Real data are written as magnitudes so that they read back real.
        const char *word = d->type == ZV_COMPLEX ? (F == 1 ? "MAGANGLE" : F == 2 ? "DBANGLE" : "RI") : "MAG";
        std::string line = std::string("DATA ") + (d->name ? d->name : "") + " " + word;
        if (!io_write_line(ctx, 1, line.c_str()))
            return DIO_ERR_WRITE_LINE;
    }
    ZVdataNode *node = variable->top_node;
    // The values come from the first branch, index 0 at each level, because the format has one
    // list per independent and treats the sweep as a full grid.
    for (int i = 0; i < ind->non_special_count && node; i++) {
        if (!io_write_line(ctx, 1, "VAR_LIST_BEGIN"))
            return DIO_ERR_WRITE_LINE;
        int type = ind->descriptions[i]->type;
        for (int p = 0; p < ZVdataNode_point_count(node); p++) {
            std::string value;
            // An untyped independent has no stored value, so its point number is written to keep
            // the list at its full length.
            if (type == ZV_NONEXISTENT) {
                value = std::to_string(p);
            } else {
                ZVdataElement *cell = ZVdataNode_get_indepdata_offset(node, p);
                if (!cell || !cell->assigned)
                    return DIO_ERR_ELEMENT;
                value = type == ZV_INTEGER ? std::to_string(cell->value.integer)
                                           : format_number(cell->value.real, options->independent_precision);
            }
            if (!io_write_line(ctx, 1, value.c_str()))
                return DIO_ERR_WRITE_LINE;
        }
        if (!io_write_line(ctx, 1, "VAR_LIST_END"))
            return DIO_ERR_WRITE_LINE;
        node = node->level > 0 ? ZVdataNode_get_subnode(node, 0, 0) : nullptr;
    }
    for (int k = 0; k < dep->count; k++) {
        // Stored pairs are taken as real and imaginary parts and converted to the format asked
        // for, which has to agree with the word on the DATA line.
        DependentWriter w{ctx, k, F, determine_eqn(F, "RI"), options->value_precision, 0};
        if (!io_write_line(ctx, 1, "BEGIN"))
            return DIO_ERR_WRITE_LINE;
        ZVvar_foreach_node(nullptr, variable->top_node, nullptr, write_dependent_leaf, &w);
        if (w.error)
            return w.error;
        if (!io_write_line(ctx, 1, "END"))
            return DIO_ERR_WRITE_LINE;
    }
    return 0;
}

} // namespace

// Attributes are written first with '#' in front, the character the reader treats as starting a
// comment. Then each variable of the chain becomes a package of its own, until one fails.
int kiri_file_writer(dio_context *ctx, ZVvar *chain)
{
    dio_kiri_options defaults;
    dio_default_kiri_options(&defaults);
    dio_kiri_options *options = ctx->file->options ? static_cast<dio_kiri_options *>(ctx->file->options) : &defaults;
    int error = write_attributes(chain, ctx, '#');
    for (ZVvar *v = chain; v && !error; v = v->next)
        error = write_package(v, ctx, options);
    return error;
}
