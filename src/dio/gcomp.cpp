// Gain-compression TABF blocks GCOMP1 to GCOMP7: intercept points and
// compression figures per frequency section, or (GCOMP7) a power sweep of the
// complex gain per frequency.
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

namespace {

// Describes one block type: dependents are the names of the stored values, and columns the labels
// expected on the format line, in the order assumed when there is no such line.
struct GcompKind {
    std::vector<const char *> dependents;
    std::vector<const char *> columns;
};

// Indexed by block number minus 1. In the first six entries each column is a dependent of its own.
// In the last, PIN becomes the independent, and n21x and n21y together make the one complex value
// n21.
const GcompKind kinds[7] = {
    {{"IP3"}, {"IP3"}},
    {{"1DBC"}, {"1DBC"}},
    {{"1DBC", "IP3"}, {"1DBC", "IP3"}},
    {{"IP3", "PS", "GCS"}, {"IP3", "PS", "GCS"}},
    {{"1DBC", "PS", "GCS"}, {"1DBC", "PS", "GCS"}},
    {{"IP3", "1DBC", "PS", "GCS"}, {"IP3", "1DBC", "PS", "GCS"}},
    {{"n21"}, {"PIN", "n21x", "n21y"}},
};

} // namespace

// Reads one block into a variable whose innermost independents are freq and, below it, PIN or an
// unnamed row position. A "#" line sets units and number format, "% F" announces a frequency, a
// longer "%" line names the columns, and other lines are data. An existing variable of the same
// name is extended instead of created.
int read_gcomp_block(dio_context *ctx, ZVvar **chain, ZVdataManager *manager, ZVvariableList *explicit_list,
                     int number, int data_format)
{
    if (number < 1 || number > 7)
        return DIO_ERR_FORMAT;
    const GcompKind &kind = kinds[number - 1];
    bool power_sweep = number == 7;
    dio_file_desc *file = ctx->file;
    std::string block = "GCOMP" + std::to_string(number);
    std::string name = file->name_kind == 3 ? block : dio_join_name(block.c_str(), file->path);
    ZVvar *variable = get_zvvar(*chain, name.c_str());
    bool created = variable == nullptr;
    int error = 0;
    if (created) {
        ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
        error = !ind || !dep ? DIO_ERR_LIST_NEW : add_indep_vars_to_list(explicit_list, ind, 0);
        if (!error && (ZVvarlist_add_variable(ind, "freq", ZV_REAL, 1) < 0 ||
                       ZVvarlist_add_variable(ind, power_sweep ? "PIN" : nullptr,
                                              power_sweep ? ZV_REAL : ZV_NONEXISTENT, 0) < 0))
            error = DIO_ERR_LIST_ADD;
        for (const char *d : kind.dependents)
            if (!error && ZVvarlist_add_variable(dep, d, power_sweep ? ZV_COMPLEX : ZV_REAL, 0) < 0)
                error = DIO_ERR_LIST_ADD;
        error = build_block_variable(error, chain, &variable, manager, ind, dep, name.c_str(), file->path);
        if (error)
            return error;
    }
    ZVvariableList *ind = variable->control->independents;
    if (ind->count < 2)
        return DIO_ERR_FORMAT;
    error = copy_indep_values(variable, explicit_list, created, 2);
    if (error)
        return error;
    std::vector<int> order;
    // Until a format line says otherwise, the fields are taken in the order of kind.columns.
    for (size_t c = 0; c < kind.columns.size(); c++)
        order.push_back(int(c));
    // These values hold for a block without an option line.
    std::string format = "ma", unit = "ghz", resistance = "50.0", power = "";
    int unit_index = 4, code = 0, point = 0, columns = int(kind.columns.size());
    bool expect_frequency = false, first_section = true;
    ZVdataNode *leaf = nullptr;
    TabfLine line;
    int got;
    while (!error && (got = tabf_block_line(ctx, line, false, nullptr)) != 0) {
        const dio_parse &p = line.parse;
        if (got < 0) {
            error = DIO_ERR_PARSE;
            break;
        }
        if (std::strcmp(p.field(0), "#") == 0) {
            option_line(p, &format, &unit, &resistance);
            unit_index = name_to_funit(unit.c_str());
            // Only DBM is recorded, spelled as in the file; with anything else in this field,
            // power keeps its value.
            if (strcasecmp(p.field(4), "DBM") == 0)
                power = p.field(4);
            code = determine_eqn(data_format, format.c_str());
            continue;
        }
        if (std::strcmp(p.field(0), "%") == 0) {
            // Starts a new frequency section. Dropping the leaf makes the next data line open
            // another one, which must wait until the frequency has been read and the sweep
            // position moved.
            if (p.count() == 2 && strcasecmp(p.field(1), "F") == 0) {
                if (leaf)
                    ZVvar_end_change(leaf);
                leaf = nullptr;
                expect_frequency = true;
                point = 0;
            } else if (p.count() > 2) {
                // Field 0 is the percent sign, hence the minus 1 here and below. For GCOMP7 the
                // line "% PIN n21y n21x" gives columns 3 and order {0, 2, 1}, so the two parts of
                // the gain are read from swapped positions.
                columns = p.count() - 1;
                order.assign(kind.columns.size(), -1);
                for (size_t c = 0; c < kind.columns.size(); c++)
                    for (int i = 1; i < p.count(); i++)
                        if (strcasecmp(p.field(i), kind.columns[c]) == 0)
                            order[c] = i - 1;
            }
            continue;
        }
        // In a block with one column, a frequency line and a data line both have a single field;
        // expect_frequency is what tells them apart.
        if (expect_frequency && p.count() == 1) {
            double f;
            if (!p.number(0, &f)) {
                error = DIO_ERR_FORMAT;
                break;
            }
            ZVdataElement value{};
            value.value.real = scale_freq(f, unit_index);
            value.assigned = 1;
            // freq is the last but one independent, hence count - 2. The final argument is true
            // just for the first frequency of a variable created by this call.
            error = update_sweep_position(ind, ind->count - 2, &value, ind->count - 1, created && first_section);
            first_section = false;
            expect_frequency = false;
            continue;
        }
        if (!leaf) {
            leaf = tabf_leaf(variable);
            if (!leaf) {
                error = DIO_ERR_DATA_NODE;
                break;
            }
            if (power_sweep) {
                // Walks down the leaf's path to the node whose subnodes are the frequencies. With
                // freq and PIN alone that is the top node; one more independent outside them means
                // one step, through path[1].
                ZVdataNode *above = variable->top_node;
                for (int k = 0; above && k < ind->non_special_count - 2; k++)
                    above = ZVdataNode_get_subnode(above, leaf->path[k + 1], 0);
                // Attributes already present mean an earlier frequency under this node has stored
                // the options, so they are written once per node.
                if (above && above->attributes.count == 0) {
                    char r[64];
                    // Brings the resistance into one spelling: "50.0" is stored as "50".
                    std::snprintf(r, sizeof r, "%g", std::strtod(resistance.c_str(), nullptr));
                    // A nonzero code means the values are converted on storing, so the attribute
                    // has to name the format of the stored data and not that of the file.
                    std::string stored = code ? zfmt_to_name(data_format) : format;
                    error = store_option_line_attributes(above, "hz", stored.c_str(), "S", r);
                    if (!error && !ZVattribute_update_variable(&above->attributes, "power_dim", power.c_str()))
                        error = DIO_ERR_ATTRIBUTE;
                }
            }
            ZVvar_start_change(leaf);
        }
        if (error)
            break;
        // One value per column (the block's, or its format line's): a longer
        // line would lose the values past the last column without a word.
        if (p.count() > columns) {
            error = DIO_ERR_FORMAT;
            break;
        }
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point);
        if (!cells) {
            error = DIO_ERR_DEP_CELL;
            break;
        }
        if (power_sweep) {
            double pin, x, y;
            // order leads from the meaning of a value to its field: entry 0 is PIN, and entries 1
            // and 2 are the two parts of the gain.
            if (!p.number(order[0], &pin) || !p.number(order[1], &x) || !p.number(order[2], &y)) {
                error = DIO_ERR_FORMAT;
                break;
            }
            ZVdataElement *in = ZVdataNode_get_indepdata_offset(leaf, point);
            if (!in) {
                error = DIO_ERR_INDEP_CELL;
                break;
            }
            in->value.real = pin;
            in->assigned = 1;
            store_complex_cell(&cells[0], x, y, code);
        } else {
            for (size_t c = 0; c < kind.columns.size(); c++) {
                double v;
                if (!p.number(order[c], &v)) {
                    error = DIO_ERR_FORMAT;
                    break;
                }
                cells[c].value.real = v;
                cells[c].assigned = 1;
            }
        }
        // Counted after the whole row is stored; "% F" sets it back to 0, so rows are numbered
        // within their frequency.
        point++;
    }
    if (error)
        dio_record_line(line.text.data());
    // Ends the change of the last section, which no further "% F" line has closed.
    if (leaf)
        ZVvar_end_change(leaf);
    return error;
}

int gcomp_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    dio_tabf_options defaults;
    dio_tabf_options *options = tabf_reader_start(ctx, &defaults, 20);
    static const char *const names[] = {"GCOMP1", "GCOMP2", "GCOMP3", "GCOMP4", "GCOMP5", "GCOMP6", "GCOMP7"};
    auto block = [&](ZVvariableList *explicit_list, int kind, int &, bool &stop) {
        // A gain-compression file holds one block.
        stop = true;
        // The names above are in the order of the block numbers, so GCOMP7, found at index 6, is
        // read as number 7. Reordering them would pick the wrong entry of kinds.
        return read_gcomp_block(ctx, chain, manager, explicit_list, kind + 1, options->data_format);
    };
    return dio_finish(tabf_walk_blocks(ctx, options->case_sensitive, names, 7, block));
}
