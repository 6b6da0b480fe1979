#include "devices/table/table_data.h"

#include <unistd.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <string>

#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/nonlinear_support.h"
#include "output/rawfile.h"
#include "output/table_spline.h"
#include "qcl/memory.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sym/sym.h"
#include "sym/sym_release.h"
#include "tran/tran.h"
#include "utils/table_extrapolation.h"

namespace devices {

namespace {

// The reader's report of the last failed read.
std::string last_reason;

char *copy_text(const char *text)
{
    char *copy = StringSave(text ? text : "");
    if (!copy)
        raise_memory_error();
    return copy;
}

// A string value as the engine holds one (a character array with its
// terminator), owning a copy of the text.
bool string_value(ip_pvalue *value, const char *text)
{
    const size_t size = std::strlen(text) + 1;
    value->type = SYM_CHARACTER;
    value->ndims = 1;
    value->dims = static_cast<int *>(MMalloc(sizeof(int)));
    value->value.array = MMalloc(size);
    if (!value->dims || !value->value.array) {
        MMfree(value->dims);
        MMfree(value->value.array);
        value->ndims = 0;
        value->type = SYM_UNDEFINED;
        raise_memory_error();
        return false;
    }
    value->dims[0] = static_cast<int>(size);
    std::memcpy(value->value.array, text, size);
    return true;
}

sym_entry *function_named(const char *name)
{
    return gSym ? sym_get_existing_function(gSym->root, name) : nullptr;
}

// readdata(block, variable, source [, item]) into *table.
bool call_readdata(const TableSource *source, const char *block, const char *variable, ip_pvalue *table)
{
    last_reason.clear();
    sym_entry *readdata = function_named("readdata");
    if (!readdata || !source->text)
        return false;
    ip_pvalue request[4] = {};
    const int count = source->library_given ? 4 : 3;
    bool built = string_value(&request[0], block) && string_value(&request[1], variable) &&
                 string_value(&request[2], source->text) &&
                 (count == 3 || string_value(&request[3], source->item ? source->item : ""));
    sym_clear_constant(table);
    int status = built ? sym_evaluate_function(table, readdata, count, request) : SYM_OUT_OF_MEMORY;
    if (status == SYM_REPORTED)
        last_reason = sym_message();
    for (ip_pvalue &value : request)
        sym_clear_constant(&value);
    if (status == 0 && table->type == SYM_POINTER && table->value.p)
        return true;
    sym_clear_constant(table);
    return false;
}

// The reader's own account (its text names neither the file nor the model)
// goes with the line that does.
void report_unread(const TableSource *source, const char *what, const char *model)
{
    const char *reason = last_reason.c_str();
    PrintErrorMessages(kLevelError, nullptr, "%s%s    Could not read `%s' data in `%s' in model `%s'.", reason,
                       *reason ? "\n" : "", what, source->text ? source->text : "", model);
}

} // namespace

void set_table_source(TableSource *source, int which, const char *text)
{
    char **slot = which == kSourceItem ? &source->item : &source->text;
    qcl_free(*slot);
    *slot = copy_text(text);
    if (which == kSourceFile) {
        source->file_given = true;
        source->library_given = false;
    } else if (which == kSourceLibrary) {
        source->library_given = true;
        source->file_given = false;
    } else {
        source->item_given = true;
    }
}

bool take_source_param(TableSource *source, const DeviceParamView &param, char **error)
{
    if (param.id < 1000 + kSourceFile || param.id > 1000 + kSourceItem)
        return false;
    if (const char *text = read_string(param.value))
        set_table_source(source, param.id - 1000, text);
    else
        set_error(error, "Expected a quoted string for parameter `%s'.\n", param.name);
    return true;
}

void answer_real(ip_pvalue *value, double x)
{
    sym_clear_result(value);
    value->type = SYM_REAL;
    value->ndims = 0;
    value->value.r = x;
}

void release_table_source(TableSource *source)
{
    qcl_free(source->text);
    qcl_free(source->item);
    source->text = source->item = nullptr;
}

bool check_table_source(const TableSource *source, const char *model, const char *kind, SourceWording wording)
{
    const bool transistor = wording == SourceWording::Transistor;
    const std::string where = std::string("model `") + (transistor ? model : kind) + "'";
    if (!source->file_given && !(source->library_given && source->item_given)) {
        PrintErrorMessages(kLevelError, (std::string("in model `") + kind + "'").c_str(),
                           wording != SourceWording::Diode ? "    No library or library item is specified in `%s'.\n"
                                      : "    No file or library/library item is specified in `%s'.\n",
                           model);
        return false;
    }
    if (!source->text || !*source->text) {
        PrintErrorMessages(kLevelError, where.c_str(),
                           transistor ? "    No model file specified.\n" : "    No model file specified in `%s'.\n",
                           model);
        return false;
    }
    if (access(source->text, F_OK) != 0) {
        if (transistor)
            PrintErrorMessages(kLevelError, where.c_str(), "    File `%s' does not exist or is not readable.\n",
                               source->text);
        else
            PrintErrorMessages(kLevelError, where.c_str(), "    file `%s' does not exist in `%s'.\n", source->text,
                               model);
        return false;
    }
    return true;
}

bool read_table(const TableSource *source, const char *block, const char *variable, ip_pvalue *table,
                const char *what, const char *model)
{
    if (call_readdata(source, block, variable, table))
        return true;
    report_unread(source, what, model);
    return false;
}

bool read_scalars(const TableSource *source, const char *block, const char *variable, double *out, int count,
                  const char *what, const char *model)
{
    ip_pvalue table{};
    if (what ? !read_table(source, block, variable, &table, what, model)
             : !call_readdata(source, block, variable, &table))
        return false;
    bool read = interpolate_table(&table, 0.0, 0.0, 1, out, count);
    if (!read)
        status_puts("can not get the value.\n");
    sym_clear_constant(&table);
    return read;
}

namespace {
// The netlist function interp1 (dimensions 1) or interp2 of the engine.
inline sym_entry *interp_function(int dimensions)
{
    static sym_entry *interp[2] = {};
    static const Sym_Data *engine = nullptr;
    if (engine != gSym) {
        sym_on_release([] { engine = nullptr; }); // a new engine may take the old one's address
        interp[0] = function_named("interp1");
        interp[1] = function_named("interp2");
        engine = gSym;
    }
    return interp[dimensions == 2 ? 1 : 0];
}
} // namespace

bool interpolate_table(const ip_pvalue *table, double x1, double x2, int dimensions, double *out, int count)
{
    sym_entry *function = interp_function(dimensions);
    if (!function || table->type != SYM_POINTER)
        return false;
    ip_pvalue arguments[3] = {*table, {}, {}};
    arguments[1].type = SYM_REAL;
    arguments[1].value.r = x1;
    arguments[2].type = SYM_REAL;
    arguments[2].value.r = x2;
    ip_pvalue result{};
    if (sym_evaluate_function(&result, function, dimensions == 2 ? 3 : 2, arguments) != 0)
        return false;
    bool ok = true;
    for (int k = 0; k < count; ++k)
        out[k] = 0.0;
    if (result.ndims == 0 && result.type == SYM_REAL)
        out[0] = result.value.r;
    else if (result.ndims == 1 && result.type == SYM_REAL) {
        const double *values = static_cast<const double *>(result.value.array);
        for (int k = 0; k < count && k < result.dims[0]; ++k)
            out[k] = values[k];
    } else
        ok = false;
    sym_clear_result(&result);
    return ok;
}

bool read_bias_table(const TableSource *source, const char *block, const char *variable, BiasTable *table,
                     int dimensions, const char *what, const char *model)
{
    release_bias_table(table);
    table->dimensions = dimensions;
    if (!read_table(source, block, variable, &table->tree, what, model))
        return false;
    if (const TableSplineEntries *entries = table_spline_entries())
        table->spline = entries->prepare(&table->tree, dimensions);
    return true;
}

const TableSplineEntries *bias_table_spline(const BiasTable &table)
{
    // The prepared spline stands for the engine's interp1 or interp2 only
    // while the netlist's function of that name is the built-in one.
    const TableSplineEntries *entries = table_spline_entries();
    const sym_entry *function = table.spline && entries ? interp_function(table.dimensions) : nullptr;
    if (function && (function->flags & SYM_DEFINED) && (function->flags & SYM_NATIVE) &&
        function->native_body == (table.dimensions == 2 ? entries->interp2 : entries->interp1))
        return entries;
    return nullptr;
}

bool bias_table_at_with(const BiasTable &table, const TableSplineEntries *spline, double x1, double x2, double *out,
                        int count)
{
    if (spline) {
        const double x[2] = {x1, x2};
        return spline->values_at(table.spline, x, out, count);
    }
    return interpolate_table(&table.tree, x1, x2, table.dimensions, out, count);
}

bool bias_table_steps_at(const BiasTable &table, const TableSplineEntries *spline, double x1, double x2, double h1,
                         double h2, int from, double *out, int count)
{
    const double x[2] = {x1, x2}, h[2] = {h1, h2};
    return spline && spline->stepped_values_at(table.spline, x, h, from, out, count);
}

bool bias_table_point_at(const BiasTable &table, const TableSplineEntries *spline, double x1, double x2, int from,
                         double *out, int count)
{
    const double x[2] = {x1, x2};
    return spline && spline->stepped_values_at(table.spline, x, nullptr, from, out, count);
}

bool bias_table_at(const BiasTable &table, double x1, double x2, double *out, int count)
{
    return bias_table_at_with(table, bias_table_spline(table), x1, x2, out, count);
}

void release_bias_table(BiasTable *table)
{
    if (table->spline)
        if (const TableSplineEntries *entries = table_spline_entries())
            entries->release(table->spline);
    table->spline = nullptr;
    sym_clear_constant(&table->tree);
}

namespace {
const VectorSet *first_leaf_of(const ip_pvalue *table)
{
    if (table->type != SYM_POINTER || table->ndims != 0 || !table->value.p)
        return nullptr;
    const VectorSet *v = static_cast<const VectorSet *>(table->value.p);
    while (v && v->level > 0)
        v = v->first_child;
    return v;
}
} // namespace

int table_variable_count(const ip_pvalue *table)
{
    const VectorSet *leaf = first_leaf_of(table);
    return leaf ? std::max(leaf->variable_count, 0) : 0;
}

int table_variable_index(const ip_pvalue *table, const char *name)
{
    const VectorSet *leaf = first_leaf_of(table);
    for (int k = 0; leaf && leaf->variable_names && k < leaf->variable_count; ++k)
        if (leaf->variable_names[k] && ciequal(leaf->variable_names[k], name))
            return k;
    return -1;
}

int bind_named_branch(int branch, const char *path, const char *name)
{
    int row = bind_branch(branch, path);
    CircuitData *c = gCircuit;
    if (row && c && c->BranchNames) {
        char *text = copy_text((std::string(path ? path : "") + "." + name).c_str());
        if (text) {
            qcl_free(c->BranchNames[branch]);
            c->BranchNames[branch] = text;
        }
    }
    return row;
}

void warn_if_table_extrapolation(const char *instance, const char *analysis, const char *where, const char *format)
{
    if (table_extrapolation_raised())
        PrintErrorMessages(kLevelWarning, where, format, analysis, instance);
}

namespace {
inline double voltage(const double *x, int row) { return x && row > 0 ? x[row] : 0.0; }
} // namespace

void load_ac_series_rl(const ElementTemplate &t, double G, double X)
{
    const double d = X * G, e = G / (1 + d * d);
    load_template_complex(t, e, -d * e);
}

void load_tran_parasitic(Tran2Data *tran, int slot, const ElementTemplate &t, int internal, int terminal, double G,
                         double L, bool stepping)
{
    const double u = voltage(tran->x, internal) - voltage(tran->x, terminal);
    double y, k;
    if (stepping && L != 0.0) {
        y = tran_recconvolve_inverse_of_a_plus_bs(&k, tran, slot, 1.0 / G, L, u);
    } else {
        k = G;
        y = G * u;
        tran_save_recconvolve_values(tran, slot, y, u);
    }
    add_dc_current(tran->rhs, tran->abs_rhs, internal, terminal, y);
    if (tran->load_matrix)
        load_template(t, k);
}

void load_spectral_parasitic(ElementTemplate *t, int terminal, int internal, double G, double L, bool jacobian)
{
    if (L == 0.0) {
        spbResistor(G, t, terminal, internal, jacobian);
        return;
    }
    if (jacobian)
        spbLoadLinearRLQuartet(1.0 / G, L, t);
    if (!gCircuit->SmallSignalMode)
        spbLoadLinearRLRHS(1.0 / G, L, terminal, internal, terminal, internal);
}

void load_parasitic_sensitivity(const netdev::SensitivityTarget &target, double c, double w, int terminal,
                                int internal, double G, double L)
{
    using Cx = std::complex<double>;
    const Cx y = target.dc ? Cx(G) : 1.0 / Cx(1.0 / G, w * L);
    const Cx i = c * y * (target.value(internal) - target.value(terminal));
    target.add(internal, -i);
    target.add(terminal, i);
}

} // namespace devices
