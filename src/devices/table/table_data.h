// What the measurement-table kinds share: the data source a model names
// (a file, or an item of a library), reading its blocks through the netlist
// functions readdata and interp1, evaluating a table at a bias point through
// interp1 or interp2, and the extrapolation warning. Internal to the folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <utility>
#include <vector>

#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/nonlinear_pairs.h"
#include "devices/nonlinear_support.h"
#include "devices/nonlinear_tran_pairs.h"
#include "devices/network/netdevices.h"
#include "devices/nonlinear_kind.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "devices/sideband_noise.h"
#include "qcl/memory.h"
#include "sym/sym.h"
#include "utils/table_extrapolation.h"
#include "utils/utils.h"

struct ip_pvalue;
struct DeviceParamView;
struct TableSpline;
struct TableSplineEntries;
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

// A table looked up at every bias point: the tree readdata returned, and
// its spline kept ready between evaluations where the interpolation
// functions provide one (output/table_spline.h), so that an evaluation
// neither searches its intervals from the first point nor goes through the
// netlist function's arguments and result arrays. The values are those of
// interpolate_table, bit for bit.
struct BiasTable {
    ip_pvalue tree;
    TableSpline *spline;
    int dimensions;
};
// read_table into the tree (released first), prepared for `dimensions`
// coordinates (1 or 2).
bool read_bias_table(const TableSource *source, const char *block, const char *variable, BiasTable *table,
                     int dimensions, const char *what, const char *model);
// interpolate_table of the table at x1 (and x2).
bool bias_table_at(const BiasTable &table, double x1, double x2, double *out, int count);
// The same for several points of one table, with the test of whether its
// prepared spline stands for the netlist function made once: the spline's
// entries (bias_table_spline, null for the netlist function) handed to
// each evaluation.
const TableSplineEntries *bias_table_spline(const BiasTable &table);
bool bias_table_at_with(const BiasTable &table, const TableSplineEntries *spline, double x1, double x2, double *out,
                        int count);
// The values at (x1, x2), at (x1 - h1, x2) and, for two coordinates, at
// (x1, x2 - h2), into out, out + count and out + 2 count, each what
// bias_table_at_with gives there (but positions before `from`, which read
// 0), in one walk of the prepared spline; false, with nothing evaluated,
// where there is none or a point could fail to be had (then each point
// goes by bias_table_at_with).
bool bias_table_steps_at(const BiasTable &table, const TableSplineEntries *spline, double x1, double x2, double h1,
                         double h2, int from, double *out, int count);
// The same for the point alone, into out.
bool bias_table_point_at(const BiasTable &table, const TableSplineEntries *spline, double x1, double x2, int from,
                         double *out, int count);
void release_bias_table(BiasTable *table);

// One evaluation of a table by its prepared spline (bias_table_steps_at, or
// bias_table_point_at for the point alone) as a kind reads it: the values at
// positions slot[0 .. held) of each point (held <= N), the coordinates it
// was made at and whether it raised the extrapolation indicator. The
// spline's values depend on the table and the coordinates alone (the steps
// follow from them, and a position's value from nothing the others do), so
// an evaluation at the same coordinates, to the bit, gives the same values
// and raises the indicator the same way: the record gives them again. A
// zeroed record holds nothing.
enum class TableRepeatKind : int { None = 0, Point, Steps };
template <int N> struct TableRepeat {
    double x1, x2;
    TableRepeatKind kind;
    int held;
    bool raised;
    double value[3][N];
};

// Whether r holds the evaluation at (x1, x2), with its steps or of the point
// alone, at `held` slots or more. Kept steps give the point alone where they
// raised nothing: then neither did their first point (the indicator after
// it is not kept).
template <int N>
[[gnu::always_inline]] inline bool repeats(const TableRepeat<N> &r, double x1, double x2, bool steps, int held)
{
    if (!same_bits(r.x1, x1) || !same_bits(r.x2, x2) || r.held < held)
        return false;
    return steps ? r.kind == TableRepeatKind::Steps
                 : r.kind == TableRepeatKind::Point || (r.kind == TableRepeatKind::Steps && !r.raised);
}

// The evaluation through the spline into buffer (count values a point), its
// values at slot[0 .. N) kept in each record (a negative slot reads 0), of
// which the first `held` are asked for,
// the indicator raised as the evaluation alone raises it (what stood before
// stays); null, with nothing evaluated, where the spline cannot take the
// points.
template <int N, int R>
[[gnu::noinline]] const TableRepeat<N> *evaluate_and_keep(const BiasTable &table, const TableSplineEntries *spline,
                                                         double x1, double x2, double h1, double h2, bool steps,
                                                         int from, double *buffer, int count, const int *slot,
                                                         int held, TableRepeat<N> *const (&records)[R])
{
    const bool before = table_extrapolation_raised();
    clear_table_extrapolation();
    const bool walked = steps ? bias_table_steps_at(table, spline, x1, x2, h1, h2, from, buffer, count)
                              : bias_table_point_at(table, spline, x1, x2, from, buffer, count);
    const bool raised = table_extrapolation_raised();
    if (before)
        raise_table_extrapolation();
    if (!walked)
        return nullptr;
    int at[N];
    std::copy(slot, slot + N, at);
    TableRepeat<N> &kept = *records[0];
    kept.x1 = x1;
    kept.x2 = x2;
    kept.kind = steps ? TableRepeatKind::Steps : TableRepeatKind::Point;
    kept.held = held;
    kept.raised = raised;
    auto take = [&](int p) __attribute__((always_inline)) {
        const double *point = buffer + p * count;
        [&]<size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
            ((kept.value[p][J] = at[J] < 0 ? 0.0 : point[at[J]]), ...);
        }(std::make_index_sequence<N>{});
    };
    take(0);
    if (steps) {
        take(1);
        if (table.dimensions == 2)
            take(2);
    }
    for (int k = 1; k < R; ++k)
        *records[k] = kept;
    return &kept;
}

// The values at (x1, x2) and, with steps, at (x1 - h1, x2) and, for two
// coordinates, at (x1, x2 - h2), at the positions slot[0 .. N) (positions
// before `from` read 0; the first `held` are asked for, the rest may be
// anything): from the first of the records that holds that
// evaluation, with the indicator and the engine's status as the evaluation
// leaves them, or evaluated (bias_table_steps_at or bias_table_point_at into
// buffer, count values a point) and kept in every record. Null, with
// nothing evaluated, without a prepared spline or where it cannot take the
// points: then the caller evaluates each point by bias_table_at_with.
template <int N, int R>
[[gnu::always_inline]] inline const TableRepeat<N> *
repeated_table_at(const BiasTable &table, const TableSplineEntries *spline, double x1, double x2, double h1, double h2,
                  bool steps, int from, double *buffer, int count, const int *slot, int held,
                  TableRepeat<N> *const (&records)[R])
{
    if (!spline)
        return nullptr;
    for (const TableRepeat<N> *r : records)
        if (repeats(*r, x1, x2, steps, held)) {
            gsym_status = 0;
            if (r->raised)
                raise_table_extrapolation();
            return r;
        }
    return evaluate_and_keep(table, spline, x1, x2, h1, h2, steps, from, buffer, count, slot, held, records);
}

// A model's records of the harmonic-balance samples: one record for each
// time sample (its instances at one bias point evaluate each sample once),
// made holding nothing as the samples first reach them. Record is a
// TableRepeat or a plain struct of them, whose zeroed bytes hold nothing.
template <class Record> struct SampleRecords {
    Record *records;
    int count;
    void release()
    {
        MMfree(records);
        records = nullptr;
        count = 0;
    }
    // The record of sample k, or `fallback` where there is no room for the
    // samples.
    Record *at(int k, Record *fallback)
    {
        if (k >= count) {
            release();
            records = static_cast<Record *>(MMcalloc((size_t)k + 1, sizeof(Record)));
            if (!records)
                return fallback;
            count = k + 1;
        }
        return &records[k];
    }
};

// A harmonic-balance sample's waveform values into w[j][k] (j = 0 .. N),
// each store at a constant index, so that the values stay in registers.
template <int N> [[gnu::always_inline]] inline void put_wave_samples(double *const *w, int k, const double (&values)[N])
{
    nonlinear::for_constants<0, N>([&](auto j) __attribute__((always_inline)) { w[j][k] = values[j]; });
}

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

// The extrapolation check of a table kind at one solution: the DC point, or
// one time sample of a solved harmonic-balance period (every unknown's value
// there in x). Each instance is evaluated at it by Evaluate(model, record, x)
// with the indicator lowered first, and warned (`format' filled with the
// analysis word and the instance path, at `where') when the indicator rose.
// The warning store keeps one of each text, so the samples of a period warn
// once per instance.
struct TableWarning {
    const char *where, *format;
};
// An evaluation with a member prepare(model) resolves per model what its
// instances share (the test of a table's spline): it is called as
// Evaluate(model, record, x, prepared) with what prepare gave.
template <class Model, class Instance, auto Evaluate>
void check_table_extrapolation(ModelKnot *first, const double *x, const char *analysis, const TableWarning &warning)
{
    for_each_model<Model>(first, [&](ModelKnot *knot, Model *m) {
        auto evaluate = [&] {
            if constexpr (requires { Evaluate.prepare(m); })
                return [m, x, prepared = Evaluate.prepare(m)](Instance *d) { Evaluate(m, d, x, prepared); };
            else
                return [m, x](Instance *d) { Evaluate(m, d, x); };
        }();
        for_each_instance_of(knot, [&](InstKnot *instance) {
            clear_table_extrapolation();
            evaluate(static_cast<Instance *>(instance->instance_data));
            if (table_extrapolation_raised())
                warn_if_table_extrapolation(instance_path(instance), analysis, warning.where, warning.format);
        });
    });
}
// The StrangeDC_Behavior and StrangeSpectralBehavior entries of a kind over
// that check (Evaluate for the DC point, and EvaluateAll for a sample, which
// takes every table the harmonic-balance load does); neither uses a slot.
template <class Model, class Instance, auto Evaluate, const TableWarning &Warning>
int table_dc_check(ModelKnot *first, char **, int *next_slot, double *x)
{
    if (!x || (next_slot && *next_slot < 0)) {
        clear_table_extrapolation();
        return 0;
    }
    check_table_extrapolation<Model, Instance, Evaluate>(first, x, "DC", Warning);
    return 0;
}
template <class Model, class Instance, auto EvaluateAll, const TableWarning &Warning>
int table_spectral_check(ModelKnot *first, char **, int remaining, const double *values)
{
    if (values && remaining >= 0)
        check_table_extrapolation<Model, Instance, EvaluateAll>(first, values, "HB", Warning);
    return 0;
}

// The R-L parasitic branch of a transistor, from an internal node to its
// terminal, of conductance G and inductance L: in DC its current and
// conductance; in AC the admittance 1/(1/G + jX) with X = wL; in transient
// 1/(R + Ls) by recursive convolution in `slot' over a step, a conductance
// at time zero (which starts the convolution state).
inline void load_dc_parasitic(const ElementTemplate &t, int internal, int terminal, double G, const double *x,
                              double *rhs, double *scale, bool matrix)
{
    auto voltage = [x](int row) { return x && row > 0 ? x[row] : 0.0; };
    add_dc_current(rhs, scale, internal, terminal, (voltage(internal) - voltage(terminal)) * G);
    if (matrix)
        load_template(t, G);
}
void load_ac_series_rl(const ElementTemplate &t, double G, double X);
void load_tran_parasitic(Tran2Data *tran, int slot, const ElementTemplate &t, int internal, int terminal, double G,
                         double L, bool stepping);
// In harmonic balance the branch's admittance 1/(R + jwL) at every frequency
// (a plain conductance when L is 0), its current on the right-hand side
// outside the sideband system.
void load_spectral_parasitic(ElementTemplate *t, int terminal, int internal, double G, double L, bool jacobian);

// The model look-up of a transistor: an inductance (Ls 1007, Ld 1008, Lg
// 1009) changes only on a model that was given the resistance of its branch;
// Tnom holds nothing.
// One row per parameter of a table kind, from which both its ParamDef rows
// and its field rows are generated: FIELD(id, name, help, attributes, unit,
// type, given mark, field options...) for a value the record holds, and
// PLAIN(id, name, help, attributes, unit, type) for one it does not (the
// data-source texts, which take_source_param reads, and Tnom, since the data
// hold one temperature). A kind expands its row list once with
// TABLE_PARAM_DEF for its listing, and once with TABLE_INSTANCE_FIELD or
// TABLE_MODEL_FIELD (TABLE_NO_FIELD for the plain rows) for its fields.
#define TABLE_PARAM_DEF(id, name, help, attributes, unit, type, ...) {id, #name, 0, help, attributes, unit, kType##type},
#define TABLE_INSTANCE_FIELD(id, name, help, attributes, unit, type, ...) ZV_FIELD(Instance, id, type, name, __VA_ARGS__),
#define TABLE_MODEL_FIELD(id, name, help, attributes, unit, type, ...) ZV_FIELD(Model, id, type, name, __VA_ARGS__),
#define TABLE_NO_FIELD(...)

// The card of a table transistor: its data source, its parasitic branches
// (nonzero values that rescale the branches, recompute bit `scales`, and
// are stepped by their magnitude in a sensitivity) and Tnom; `all` and
// `text` are the kind's attributes of a number and of a text.
#define TABLE_FET_PARASITIC(given, magnitude, scales)                                                              \
    ZV_GIVEN(Model, given), .check = FieldCheck::Nonzero, .recompute = scales, .step = magnitude
#define TABLE_FET_MODEL_ROWS(FIELD, PLAIN, all, text, scales)                                                      \
    PLAIN(1001, File, "data file name.", text, nullptr, String)                                                   \
    PLAIN(1002, Library, "library file name.", text, nullptr, String)                                             \
    PLAIN(1003, Item, "library item name.", text, nullptr, String)                                                \
    FIELD(1004, Rs, "Source parasitic resistance", all, gOhms, Real, TABLE_FET_PARASITIC(RsGiven, 1.0, scales))   \
    FIELD(1006, Rg, "Gate parasitic resistance", all, gOhms, Real, TABLE_FET_PARASITIC(RgGiven, 1.0, scales))     \
    FIELD(1005, Rd, "Drain parasitic resistance", all, gOhms, Real, TABLE_FET_PARASITIC(RdGiven, 1.0, scales))    \
    FIELD(1007, Ls, "Source parasitic inductance", all, gHenries, Real, TABLE_FET_PARASITIC(LsGiven, 1e-9, scales)) \
    FIELD(1009, Lg, "Gate parasitic inductance", all, gHenries, Real, TABLE_FET_PARASITIC(LgGiven, 1e-9, scales))   \
    FIELD(1008, Ld, "Drain parasitic inductance", all, gHenries, Real, TABLE_FET_PARASITIC(LdGiven, 1e-9, scales))  \
    PLAIN(10010, Tnom, "Parameter measurement temperature", all, gCelsius, Real)

// The instance of a table transistor: its width and fingers, which scale
// the tables to it (recompute bit `scales`; the fingers' attributes and type
// `fingers`, `count_type` are the kind's), and the small-signal values of
// its operating point, which a query reads.
#define TABLE_FET_INSTANCE_ROWS(FIELD, all, fingers, count_type, scales)                                          \
    FIELD(1, Wtot, "Total device gate width", all, gMeters, Real, ZV_GIVEN(Instance, WtotGiven),                 \
          .recompute = scales, .initial = 1e-4)                                                                     \
    FIELD(2, N, "Number of device gate fingers", fingers, nullptr, count_type, ZV_GIVEN(Instance, NGiven),        \
          .recompute = scales, .initial = 1)                                                                        \
    FIELD(3, Ggs, "Small signal gate to source conductance", kParamReadable, gSiemens, Real, {})                  \
    FIELD(4, Gds, "Small signal drain to source conductance", kParamReadable, gSiemens, Real, {})                 \
    FIELD(5, Gm, "Small signal Vgs to Ids transconductance", kParamReadable, gSiemens, Real, {})                  \
    FIELD(6, Gmr, "Small signal Vds to Ig transconductance", kParamReadable, gSiemens, Real, {})                  \
    FIELD(8, dQg_dVds, "Small signal Ig to Vds", kParamReadable, nullptr, Real, {})                                \
    FIELD(10, dQg_dVgs, "Small signal Ig to Vgs", kParamReadable, nullptr, Real, {})                               \
    FIELD(7, dQd_dVds, "Small signal Id to Vds", kParamReadable, nullptr, Real, {})                                \
    FIELD(9, dQd_dVgs, "Small signal Id to Vgs", kParamReadable, nullptr, Real, {})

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
    const ModelCard<Model> card = {.lookup = lookup, .unsupported = nullptr};
    take_model_card(card, m, count, params, error,
                    [&](Model *model, const DeviceParamView &p) { return take_source_param(&model->source, p, error); });
}

// ---- Noise ------------------------------------------------------------------------------

// The noise traits of a table transistor for the kit's walks (whose kind
// nodes put each terminal, kind node 2i, beside its internal node, 2i + 1,
// in the order drain, gate, source): the thermal noise of its three
// parasitic R-L branches, "rd", "rg" and "rs", each a current between the
// branch's ends of density 4kT Re 1/(1/G + jwL) (4kT G without an
// inductance: what the series inductance holds back of the resistor's noise
// voltage does not reach the nodes). The tables hold no noise of the
// intrinsic device, so no walk evaluates them; the instance's records go
// under the name of its own kind (ZV_FET or ZV_MOSFET).
template <class Instance, class Model, class Results> struct TableFetNoise {
    static constexpr bool kNoiseWithoutRecord = true;
    static constexpr nonlinear::NoiseDef kNoise[] = {
        {"rd", {0, 1}, nonlinear::NoiseKind::SeriesRL, -1, -1},
        {"rg", {2, 3}, nonlinear::NoiseKind::SeriesRL, -1, -1},
        {"rs", {4, 5}, nonlinear::NoiseKind::SeriesRL, -1, -1},
    };
    static bool noise_on(const Instance *) { return true; }
    static bool spectral(const Instance *) { return true; }
    static double noise_temperature(const Instance *) { return circuit_temperature(); }
    static nonlinear::Flicker flicker(const Model *) { return {0.0, 0.0, 0.0}; }
    static double noise_current(const Results &, int) { return 0.0; }
    static nonlinear::SeriesBranch series_branch(const Instance *d, const Model *, int i)
    {
        return i == 0 ? nonlinear::SeriesBranch{d->Gd, d->Ld}
                      : i == 1 ? nonlinear::SeriesBranch{d->Gg, d->Lg} : nonlinear::SeriesBranch{d->Gs, d->Ls};
    }
    static const char *kind_name(const InstKnot *instance) { return devices::kind_name(instance); }
};

// ---- Sensitivities of the transistors ------------------------------------------------

// The parts of a transistor a parameter reaches: the intrinsic device (its
// currents and the measured-voltage rows) and the three parasitic branches.
constexpr int kPartDrain = 2, kPartSource = 4, kPartGate = 8, kPartIntrinsic = 128;
constexpr int kAllParts = kPartDrain | kPartSource | kPartGate | kPartIntrinsic;

// c times the current of a parasitic branch from `internal' to `terminal'
// on the sensitivity right-hand side: G at DC, 1/(1/G + jwL) in AC.
void load_parasitic_sensitivity(const netdev::SensitivityTarget &target, double c, double w, int terminal,
                                int internal, double G, double L);

// What the difference quotient steps for a transistor's model parameter
// (ids 1004 to 1009, Tnom 10010; false for any other). A resistance the
// card gives reaches its branch alone; one the model takes from its data is
// stepped there (the card's value and mark are left alone, so that no card
// value of 0 comes into force) and reaches the measured-voltage rows too. An
// inductance reaches its branch (nothing at DC); Tnom nothing.
template <class Model> bool fet_model_step(int id, Model *m, ParameterStep *s)
{
    const struct {
        int id;
        double *given_value, *data_value;
        bool given;
        int part;
    } resistances[] = {{1004, &m->Rs, &m->RsData, m->RsGiven, kPartSource},
                       {1005, &m->Rd, &m->RdData, m->RdGiven, kPartDrain},
                       {1006, &m->Rg, &m->RgData, m->RgGiven, kPartGate}};
    for (const auto &b : resistances)
        if (id == b.id) {
            s->field = b.given ? b.given_value : b.data_value;
            s->parts = b.given ? b.part : b.part | kPartIntrinsic;
            s->step = parameter_step(*s->field, 1.0);
            return true;
        }
    const struct {
        int id;
        double *value;
        int part;
    } inductances[] = {{1007, &m->Ls, kPartSource}, {1008, &m->Ld, kPartDrain}, {1009, &m->Lg, kPartGate}};
    for (const auto &l : inductances)
        if (id == l.id) {
            s->field = l.value;
            s->parts = l.part;
            s->step = parameter_step(*s->field, 1e-9);
            return true;
        }
    s->step = 0.0;
    return id == 10010;
}

// The re-derivation of the difference quotient of a table kind: each
// instance's ratios (or area factor) and conductances again, and its
// operating point for a small-signal target.
template <class Model, class Instance, auto Initialize, auto OpPoint>
void rederive_table_instances(ModelKnot *knot, const std::vector<InstKnot *> &instances, unsigned, bool op_point)
{
    Model *m = knot ? static_cast<Model *>(knot->model_data) : nullptr;
    if (!m)
        return;
    for (InstKnot *instance : instances)
        if (Instance *d = record_of<Instance>(instance)) {
            Initialize(m, d);
            if (op_point)
                OpPoint(instance, m, d);
        }
}

// The outer step of an operating-point sensitivity of a transistor whose
// small-signal values are differences over 9.4e-8 V: 1e-4 of the bias (at
// least 1e-4 V), since at the inner step the quotient of two differences
// would be rounding noise of percents.
inline double op_shift_step(double V) { return 1e-4 * std::max(std::fabs(V), 1.0); }

// The shift of small-signal stamps along the operating point's derivative
// in one controlling voltage V (its change dV): the kit's central
// difference (nonlinear::op_point_shift) at op_shift_step.
template <class StampsAt> void op_point_shift_in(double V, double dV, StampsAt stamps_at)
{
    nonlinear::op_point_shift(V, op_shift_step(V), dV, stamps_at);
}

// The terminal currents of a transistor's load, which the terminal queries
// answer: the drain's, the gate's and the source's, -(Id + Ig).
template <class Instance> void keep_fet_currents(Instance *d, double Id, double Ig)
{
    d->Id = Id;
    d->Ig = Ig;
    d->Is = -(Id + Ig);
}

// The small-signal outputs of a transistor's operating point, which a query
// reads (the instance rows' Ggs to dQd_dVgs).
struct FetOutputs {
    double Ggs, Gds, Gm, Gmr, dQg_dVds, dQg_dVgs, dQd_dVds, dQd_dVgs;
};
template <class Instance> void keep_fet_outputs(Instance *d, const FetOutputs &o)
{
    d->Ggs = o.Ggs;
    d->Gds = o.Gds;
    d->Gm = o.Gm;
    d->Gmr = o.Gmr;
    d->dQg_dVds = o.dQg_dVds;
    d->dQg_dVgs = o.dQg_dVgs;
    d->dQd_dVds = o.dQd_dVds;
    d->dQd_dVgs = o.dQd_dVgs;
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

// ---- The wiring of a table transistor ------------------------------------------------
//
// ZV_FET and ZV_FET2 share everything around their evaluation and loads. A
// kind describes itself once as a TableFetKind of
//   Model, Instance: its records (the model's `name`, `Secured`,
//     `RecalcPending` and `RecalcSinceAC`; the instance's Id, Ig and Is);
//   Name: the kind's name in messages;
//   Initialize(const Model *, Instance *): its ratios and conductances;
//   Kit: its traits on the nonlinear kit (its branch table, evaluation and
//     hooks), over which every load, its operating point and its
//     sensitivities go;
//   CurrentsAt, AllTablesAt(const Model *, const Instance *, const double *x)
//     and Warning: the evaluations and the text of its extrapolation checks
//     (an evaluation may resolve per model, check_table_extrapolation);
//   Step: what a parameter perturbs (parameter_difference_quotient, whose
//     loads, re-derivation and operating-point shift are the kit's);
//   Lookup, InstanceRows, InstanceParams, ModelParams: its parameters;
// and the entries below follow from it.
template <class M, class I, const char *Name, auto Initialize, class KitTraits, auto CurrentsAt, auto AllTablesAt,
          const TableWarning &Warning, auto Step, auto Lookup,
          const auto &InstanceRows, const auto &InstanceParams, const auto &ModelParams>
struct TableFetKind {
    using Model = M;
    using Instance = I;
    static constexpr const char *name = Name;
    static constexpr auto initialize = Initialize;
    using Kit = KitTraits;
    static constexpr auto currents_at = CurrentsAt;
    static constexpr auto all_tables_at = AllTablesAt;
    static constexpr const TableWarning &warning = Warning;
    static constexpr auto step = Step;
    static constexpr auto lookup = Lookup;
    static constexpr FieldRows instance_rows = InstanceRows;
    static constexpr std::span<const ParamDef> instance_params = InstanceParams;
    static constexpr std::span<const ParamDef> model_params = ModelParams;
};

template <class Model> Model *table_model_of(ModelKnot *knot)
{
    return knot ? static_cast<Model *>(knot->model_data) : nullptr;
}

// Initialize: each instance's derived values from its model (modes 1 and 3).
template <class Kind> int initialize_table_fets(ModelKnot *first, int mode, int)
{
    using Model = typename Kind::Model;
    if (mode == 0 || mode == 2)
        return 0;
    for_each_model_instance<Model, typename Kind::Instance>(
        first, [](InstKnot *, Model *m, typename Kind::Instance *d) { Kind::initialize(m, d); });
    for_each_model<Model>(first, [](ModelKnot *, Model *m) { m->RecalcPending = 0; });
    return 0;
}

// The operating-point outputs are evaluated anew before a query reads them.
template <class Kind> void refresh_table_fet(InstKnot *instance)
{
    typename Kind::Instance *d = record_of<typename Kind::Instance>(instance);
    if (const double *x = device_dc_solution(); x && d)
        nonlinear::op_point_at<typename Kind::Kit>(d, table_model_of<typename Kind::Model>(instance->model), x);
}

// Pre-set-up: each instance's branch unknowns (its member branch[]) and its
// three internal nodes (internal[]).
template <class Model, class Instance> int pre_set_up_table_fets(ModelKnot *first)
{
    for_each_model_instance<Model, Instance>(first, [](InstKnot *, Model *, Instance *d) {
        for (int &branch : d->branch)
            branch = reserve_branch();
        for (int &node : d->internal)
            node = junction_take_internal_node();
    });
    return 0;
}

// The analysis table: the kit's entries over the kind's branch table Kit
// (the operating point, DC, the piecewise-linear pass, AC, harmonic balance
// with its block structure and the sideband system, the transient's pair
// form, the noise walks of its parasitic branches, the frequency map, the
// operating-point report and the sensitivities' loads, re-derivation and
// operating-point shift), and the pre-set-up, initialisation and
// extrapolation checks that every table transistor takes.
template <class Kind> constexpr CktDevDescriptor table_fet_entries()
{
    using Model = typename Kind::Model;
    using Instance = typename Kind::Instance;
    using Kit = typename Kind::Kit;
    CktDevDescriptor own{};
    own.PreSetUp = pre_set_up_table_fets<Model, Instance>;
    own.Initialize = initialize_table_fets<Kind>;
    own.OpPoint = nonlinear::op_point<Kit>;
    own.DC_Load = nonlinear::dc_load<Kit>;
    own.PWL_Load = nonlinear::pwl_dc_load<Kit>;
    own.AC_Load = nonlinear::ac_load<Kit>;
    own.SpectralSetUp = nonlinear::pair_spectral_set_up<Kit>;
    own.SpectralLoad = nonlinear::pair_spectral_load<Kit>;
    own.SSSpectralLoad = nonlinear::pair_sideband_load<Kit>;
    own.StrangeDC_Behavior = table_dc_check<Model, Instance, Kind::currents_at, Kind::warning>;
    own.StrangeSpectralBehavior = table_spectral_check<Model, Instance, Kind::all_tables_at, Kind::warning>;
    own.dI_dParam = parameter_difference_quotient<table_model_of<Model>, Kind::step,
                                                  nonlinear::stamp_load_sensitivities<Kit>, nonlinear::rederive<Kit>>;
    own.dI_dOpPoint = nonlinear::stamp_d_op_point<Kit>;
    own.LinearNoise = nonlinear::linear_noise<Kit>;
    own.SpectralNoise = nonlinear::spectral_noise<Kit>;
    own.FM_Noise = nonlinear::fm_noise<Kit>;
    own.FreqPlanTable = &nonlinear::frequency_map_table<Kit>;
    own.OpPointTable = &nonlinear::report_descriptor<Kit>;
    own.TransientTable = &nonlinear::tran_pair_table<Kit>;
    return own;
}

// Queries and changes over the kind's rows; the terminal currents of the
// last load answer the terminal queries.
template <class Kind>
inline const JunctionParamAccess<typename Kind::Model, typename Kind::Instance> kTableFetAccess = {
    .kind = Kind::name,
    .frequency_text = "    Improper frequency dependence in ZV_FET parameters.",
    .lookup = Kind::lookup,
    .instance_rows = Kind::instance_rows,
    .instance_params = Kind::instance_params,
    .model_params = Kind::model_params,
    .refresh_outputs = refresh_table_fet<Kind>,
    .other_query = fet_terminal_query<typename Kind::Instance>,
};

// The model card of a transistor: a zeroed record at its rows' defaults,
// which init completes, then File, Library, Item and the numbers; the data
// source is checked (`wording` for `kind`'s messages) and the circuit's work
// waveforms raised to `states`.
template <class Model, auto Lookup, typename Init>
ModelKnot *create_table_fet_model(FieldRows rows, const char *name, ModelKnot *anchor, int count, ip_param *params,
                                  char **error, const char *kind, SourceWording wording, int states, Init init)
{
    ModelKnot *knot = nullptr;
    Model *m = new_junction_model<Model>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    apply_defaults(rows, m);
    init(m);
    take_fet_model_params(m, count, params, error, Lookup);
    check_table_source(&m->source, m->name, kind, wording);
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, states);
    return knot;
}

} // namespace devices
