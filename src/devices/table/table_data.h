// What the measurement-table kinds share: the data source a model names
// (a file, or an item of a library), reading its blocks through the netlist
// functions readdata and interp1, evaluating a table at a bias point through
// interp1 or interp2, and the extrapolation warning. Internal to the folder.
#pragma once

#include "devices/device_support.h"
#include "devices/param_fields.h"

struct ip_pvalue;
struct DeviceParamView;
struct ElementTemplate;
struct Tran2Data;
struct SparseElement;

namespace devices {

// The source texts of a model: File and Library share one text (the last
// given wins), Item has its own; the given marks say which appeared.
struct TableSource {
    char *text;
    char *item;
    bool file_given, library_given, item_given;
};

constexpr int kSourceFile = 1, kSourceLibrary = 2, kSourceItem = 3;

// A File, Library or Item parameter of a model card (ids 1001 to 1003): its
// text stored, or the message for a value that is not a string. False for
// any other id, which the caller handles.
bool take_source_param(TableSource *source, const DeviceParamView &param, char **error);
// Answers a query with a real value.
void answer_real(ip_pvalue *value, double x);

// Stores a copy of the text of File, Library or Item.
void set_table_source(TableSource *source, int which, const char *text);
void release_table_source(TableSource *source);

// The creation check of a model of `kind`: a model needs File, or Library and
// Item; a file must exist (the path readdata opens). False after the level-5
// error naming the model. The kinds word their messages differently: the
// transistors' name the model as the place and say "File `<path>' does not
// exist or is not readable.".
// ZV_FET2 says the transistors' "No library or library item" and the
// diode's other two.
enum class SourceWording { Diode, Transistor, SecondTransistor };
bool check_table_source(const TableSource *source, const char *model, const char *kind, SourceWording wording);

// Reads `variable` of `block` into *table (emptied first); false after the
// reader's message and "    Could not read `<what>' data in `<source>' in
// model `<model>'.".
bool read_table(const TableSource *source, const char *block, const char *variable, ip_pvalue *table,
                const char *what, const char *model);
// Reads the variables of a block of scalars and evaluates them at 0 into out
// (count values by position; missing positions read 0). A null `what' reads
// quietly: a failure leaves no message.
bool read_scalars(const TableSource *source, const char *block, const char *variable, double *out, int count,
                  const char *what, const char *model);

// The values of a table at x1 (one coordinate, dimensions 1) or at (x1, x2)
// into out, by position (missing positions read 0); false when the table
// cannot be evaluated.
bool interpolate_table(const ip_pvalue *table, double x1, double x2, int dimensions, double *out, int count);

// The number of variables of a table that readdata returned, and the
// position of the one named `name' (compared without regard to case), or -1.
int table_variable_count(const ip_pvalue *table);
int table_variable_index(const ip_pvalue *table, const char *name);

// Binds branch unknown `branch' (reserved at pre-set-up) and names it
// "<path>.<name>"; its row.
int bind_named_branch(int branch, const char *path, const char *name);

// When the extrapolation indicator is raised: the level-3 warning `format'
// filled with the analysis word and the instance path, at `where'.
void warn_if_table_extrapolation(const char *instance, const char *analysis, const char *where, const char *format);

// The R-L parasitic branch of a transistor, from an internal node to its
// terminal, of conductance G and inductance L: in DC its current and
// conductance; in AC the admittance 1/(1/G + jX) with X = wL; in transient
// 1/(R + Ls) by recursive convolution in `slot' over a step, a conductance
// at time zero (which starts the convolution state).
void load_dc_parasitic(const ElementTemplate &t, int internal, int terminal, double G, const double *x, double *rhs,
                       double *scale, bool matrix);
void load_ac_series_rl(const ElementTemplate &t, double G, double X);
void load_tran_parasitic(Tran2Data *tran, int slot, const ElementTemplate &t, int internal, int terminal, double G,
                         double L, bool stepping);
// In harmonic balance the branch's admittance 1/(R + jwL) at every frequency
// (a plain conductance when L is 0), its current on the right-hand side
// outside the sideband system.
void load_spectral_parasitic(ElementTemplate *t, int terminal, int internal, double G, double L, bool jacobian);
// A derivative waveform of one element (a current's, or with `capacitive' a
// charge's) into its conversion matrix: the large-signal kernels, or the
// sideband ones while the small-signal mixer system loads.
int load_spectral_block(SparseElement *e, double *waveform, int full, bool capacitive);

// The model look-up of a transistor: an inductance (Ls 1007, Ld 1008, Lg
// 1009) changes only on a model that was given the resistance of its branch;
// Tnom holds nothing.
template <class Model> int fet_model_lookup(FieldRows rows, Model *m, int id, FieldRef *out, int mode)
{
    if (mode == kLookupModify && ((id == 1007 && !m->RsGiven) || (id == 1008 && !m->RdGiven) ||
                                  (id == 1009 && !m->RgGiven)))
        return kRefused;
    return lookup_param(rows, m, id, mode, out) != 0 ? kRefused : 0;
}

// The parameters of a transistor's model card: File, Library and Item, then
// the numbers through the kind's look-up (Tnom accepted and ignored: the
// data hold one temperature), each of which must be nonzero.
template <class Model>
void take_fet_model_params(Model *m, int count, ip_param *params, char **error,
                           int (*lookup)(Model *, int, FieldRef *, int))
{
    for (const DeviceParamView &p : param_views(count, params)) {
        if (take_source_param(&m->source, p, error))
            continue;
        FieldRef ref;
        if (lookup(m, p.id, &ref, kLookupCreate) != 0)
            continue;
        double x;
        if (!read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            continue;
        }
        *static_cast<double *>(ref.address) = x;
        if (x == 0.0)
            set_error(error, "Value of `%s' should be nonzero.\n", p.name);
    }
}

// A transistor's terminal currents of the last load: terminal 0 the drain's,
// 1 the gate's, 2 the source's (the instance's Id, Ig and Is).
template <class Instance> int fet_terminal_query(InstKnot *instance, int what, int terminal, ip_pvalue *value)
{
    const Instance *d = record_of<Instance>(instance);
    if (what != kQueryTerminalCurrent || !d || terminal < 0 || terminal > 2)
        return kRefused;
    answer_real(value, terminal == 0 ? d->Id : terminal == 1 ? d->Ig : d->Is);
    return 0;
}

} // namespace devices
