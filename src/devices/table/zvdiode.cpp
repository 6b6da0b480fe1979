// The measurement-table diode "ZV_Diode": its junction current and
// capacitance are read as tables over the junction voltage from a data file
// (or a library item) and interpolated at every bias point; a few scalars of
// the same data set give the series resistance and inductance, the
// reference area and the coefficients of the current expression. The series
// branch runs from the anode to an internal node, the junction from there to
// the cathode.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"
#include "devices/spectral_support.h"
#include "devices/table/table_data.h"
#include "output/rawfile.h"
#include "qcl/memory.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/table_extrapolation.h"
#include "utils/units.h"

namespace zvdiode {

using namespace devices;

// The current expression's thermal voltage: the data hold one temperature.
constexpr double kTableThermalVoltage = 0.0259;
constexpr double kDifferenceStep = 9.4e-8;
constexpr double kSeriesShortConductance = 10000.0;
constexpr unsigned kRecalcArea = 0x1;

// Evaluation requests.
constexpr int kWantCurrent = 1, kWantConductance = 2, kWantCapacitance = 4, kWantCapacitanceSlope = 8;

struct Model {
    char *name;
    TableSource source;
    double Aref, Rs, RsData, Ls, Tt, K1, K2, I0, N, Imax, Vmax, Ghi;
    bool RsGiven, LsGiven, TtGiven, Secured, DataValid;
    unsigned RecalcPending, RecalcSinceAC;
    BiasTable table; // the "cr" block over the junction voltage
    // The junction charge per reference area at the table's voltages, the
    // integral of its capacitance column (for harmonic balance, whose
    // charging current is the derivative of a charge waveform).
    int grid_count;
    double *grid_v, *grid_q, *grid_c;
    // The last evaluation of the table at any instance: the instances of a
    // model at one bias point evaluate it once.
    mutable TableRepeat<3> repeat;
};

// The instance's nodes: the internal node first (the frequency map's order),
// then the anode and the cathode.
constexpr int kAi = 0, kA = 1, kC = 2;
// The variables: the junction voltage (internal node to cathode) and the
// series branch's (anode to internal node); the junction current and the
// series current over them, each a coupling to its own voltage, and the
// junction's charge over the junction voltage.
constexpr int kVj = 0, kVs = 1;
constexpr int kJunction = 0, kSeries = 1;

struct Instance {
    int node[3];
    int internal;
    double Area, FA, Gs, Is;
    double Gd, Cd;
    bool AreaGiven;
    int Region;
    int dvSlot, rcSlot, lagSlot;
    // The kit's stamps: the junction's and the series branch's conductances
    // (G, tmplG) and the junction's capacitance (C, tmplC, the junction's
    // template too) at the operating point.
    double G[2], C[1];
    bool activeG[2], activeC[1];
    ElementTemplate tmplG[2], tmplC[1];
    int tranState;
    // The instance's last evaluation of the table: a Newton load's point
    // comes back at the check that follows it.
    mutable TableRepeat<3> repeat;
};

struct JunctionValues {
    double I = 0, G = 0, C = 0, dC = 0;
};

inline Model *model_of(const InstKnot *instance)
{
    return instance->model ? static_cast<Model *>(instance->model->model_data) : nullptr;
}
inline double voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }
inline double junction_voltage(const Instance *d, const double *x)
{
    return voltage(x, d->node[kAi]) - voltage(x, d->node[kC]);
}

// ---- Parameters -------------------------------------------------------------

constexpr int kSettable = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr int kText = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC;

#define ZVDIODE_INSTANCE_ROWS(FIELD)                                                                                \
    FIELD(1, Area, "Junction area", kSettable, gMetersSqrd, Real, ZV_GIVEN(Instance, AreaGiven),                  \
          .recompute = kRecalcArea, .initial = 1)                                                                   \
    FIELD(2, Region, "DC operating region, 0=off, 1=on", kParamSettable, nullptr, Integer, {},                    \
          .flags = kFieldCreateOnly, .initial = 1)                                                                  \
    FIELD(3, Gd, "Small signal conductance", kParamReadable, gSiemens, Real, {})                                  \
    FIELD(4, Cd, "Small signal capacitance", kParamReadable, gFarads, Real, {})
#define ZVDIODE_MODEL_ROWS(FIELD, PLAIN)                                                                            \
    PLAIN(1001, File, "data file name.", kText, nullptr, String)                                                  \
    PLAIN(1002, Library, "library file name.", kText, nullptr, String)                                            \
    PLAIN(1003, Item, "library item name.", kText, nullptr, String)                                               \
    FIELD(1004, Rs, "Series resistance", kSettable, gOhmsPerMeterSqrd, Real, ZV_GIVEN(Model, RsGiven),            \
          .check = FieldCheck::Nonzero, .recompute = kRecalcArea, .step = 1.0)                                      \
    FIELD(1005, Ls, "Parasitic inductance", kSettable, gHenries, Real, ZV_GIVEN(Model, LsGiven),                  \
          .check = FieldCheck::Nonzero, .step = 1e-9)                                                               \
    FIELD(1006, Tt, "Transit time", kNoDC, gSeconds, Real, ZV_GIVEN(Model, TtGiven), .check = FieldCheck::Nonzero, \
          .recompute = kRecalcArea, .step = 1e-6, .initial = 1e-4)                                                  \
    PLAIN(1007, Tnom, "Parameter measurement temperature", kSettable, gCelsius, Real)

ParamDef ZVDiodeInstParams[] = {ZVDIODE_INSTANCE_ROWS(TABLE_PARAM_DEF)};
ParamDef ZVDiodeModelParams[] = {ZVDIODE_MODEL_ROWS(TABLE_PARAM_DEF, TABLE_PARAM_DEF)};

const char *ZVDiodeTerminalNames[] = {"anode", "cathode"};

const ParamField kModelFields[] = {ZVDIODE_MODEL_ROWS(TABLE_MODEL_FIELD, TABLE_NO_FIELD)};
const ParamField kInstanceFields[] = {ZVDIODE_INSTANCE_ROWS(TABLE_INSTANCE_FIELD)};
const FieldMap kFieldMap = {.instance = kInstanceFields, .model = kModelFields};

// The model look-up: Ls can change only on a model whose Rs was given; the
// data-source texts and Tnom hold no value a change could set.
int lookup(Model *m, int id, FieldRef *out, int mode)
{
    if (id == 1005 && mode == kLookupModify && !m->RsGiven)
        return kRefused;
    return lookup_param(kModelFields, m, id, mode, out) != 0 ? kRefused : 0;
}

// ---- Data and junction evaluation ------------------------------------------------

// The values of the "cr" table at V, by position, through the spline
// bias_table_spline gave; false (after the status line) when the table
// cannot be evaluated.
bool table_at(const Model *m, const TableSplineEntries *spline, double V, std::array<double, 7> *t)
{
    if (!m->DataValid || !bias_table_at_with(m->table, spline, V, 0.0, t->data(), (int)t->size())) {
        status_puts("can not get the value.\n");
        return false;
    }
    return true;
}

// The junction current of the table values t at V, before the area factor.
double current_of(const Model *m, double V, const std::array<double, 7> &t)
{
    if (V > m->Vmax)
        return m->Ghi * (V - m->Vmax) + m->Imax;
    double I = m->I0;
    if (m->K1 != 0.0)
        I += m->K1 * std::exp(t[3] / kTableThermalVoltage);
    if (m->K2 != 0.0)
        I += m->K2 * (std::exp(t[4] / (kTableThermalVoltage * m->N)) - 1.0);
    return I;
}

// The junction at V: the current and capacitance each from one table
// evaluation, their slopes by backward differences; the point and its step
// in one walk of the table's spline where it has one.
JunctionValues evaluate(const Model *m, const Instance *d, double V, int flags)
{
    JunctionValues out;
    const TableSplineEntries *spline = bias_table_spline(m->table);
    const bool slopes = flags & (kWantConductance | kWantCapacitanceSlope);
    // The slopes difference the table's values and scale after, so that
    // they scale with the area factor exactly: a sensitivity to Area
    // differences them again over 9.4e-8 of it, and the rounding of the
    // scaled currents would come out as 1e-4 of the change of G.
    const double h = std::max(std::fabs(V) * kDifferenceStep, kDifferenceStep);
    // The values at V and, for the slopes, at V - h: the columns the
    // junction reads, kept in the instance's and the model's records.
    std::array<double, 7> t{}, below{};
    double both[14];
    bool below_read = false;
    static constexpr int kRead[3] = {3, 4, 6};
    TableRepeat<3> *const records[2] = {&d->repeat, &m->repeat};
    const TableRepeat<3> *r =
        m->DataValid ? repeated_table_at(m->table, spline, V, 0.0, h, 0.0, slopes, 0, both, 7, kRead, 3, records)
                     : nullptr;
    if (r) {
        for (int j = 0; j < 3; ++j) {
            t[(size_t)kRead[j]] = r->value[0][j];
            below[(size_t)kRead[j]] = r->value[1][j];
        }
        below_read = slopes;
    } else {
        if (!table_at(m, spline, V, &t))
            return out;
        below_read = slopes && table_at(m, spline, V - h, &below);
    }
    const double i = current_of(m, V, t);
    out.I = d->FA * i;
    out.C = d->FA * t[6];
    if (below_read) {
        out.G = d->FA * ((i - current_of(m, V - h, below)) / h);
        out.dC = d->FA * ((t[6] - below[6]) / h);
    }
    return out;
}

// The capacitance column at V, before the area factor.
bool capacitance_at(const Model *m, double V, double *C)
{
    std::array<double, 7> t{};
    if (!table_at(m, bias_table_spline(m->table), V, &t))
        return false;
    *C = t[6];
    return true;
}

void free_charge_grid(Model *m)
{
    MMfree(m->grid_v);
    MMfree(m->grid_q);
    MMfree(m->grid_c);
    m->grid_v = m->grid_q = m->grid_c = nullptr;
    m->grid_count = 0;
}

// The charge at the table's voltages by Simpson's rule over each interval,
// exact for the cubic the interpolation draws there.
void build_charge_grid(Model *m)
{
    free_charge_grid(m);
    const VectorSet *leaf = m->table.tree.type == SYM_POINTER ? static_cast<const VectorSet *>(m->table.tree.value.p) : nullptr;
    while (leaf && leaf->level > 0)
        leaf = leaf->first_child;
    if (!leaf || leaf->count < 1 || !leaf->independent)
        return;
    const int n = leaf->count;
    m->grid_v = static_cast<double *>(MMcalloc((size_t)n, sizeof(double)));
    m->grid_q = static_cast<double *>(MMcalloc((size_t)n, sizeof(double)));
    m->grid_c = static_cast<double *>(MMcalloc((size_t)n, sizeof(double)));
    if (!m->grid_v || !m->grid_q || !m->grid_c) {
        free_charge_grid(m);
        raise_memory_error();
        return;
    }
    // Increasing voltages, whichever way the table runs.
    const bool decreasing = n > 1 && leaf->independent[1] < leaf->independent[0];
    for (int i = 0; i < n; ++i)
        m->grid_v[i] = leaf->independent[decreasing ? n - 1 - i : i];
    m->grid_count = n;
    for (int i = 0; i < n; ++i)
        capacitance_at(m, m->grid_v[i], &m->grid_c[i]);
    for (int i = 1; i < n; ++i) {
        const double h = m->grid_v[i] - m->grid_v[i - 1];
        double middle = 0;
        capacitance_at(m, m->grid_v[i - 1] + 0.5 * h, &middle);
        m->grid_q[i] = m->grid_q[i - 1] + h / 6 * (m->grid_c[i - 1] + 4 * middle + m->grid_c[i]);
    }
}

// The junction charge at V (capacitance C there), from the grid point at or
// below V (the first one below the table) by Simpson's rule.
double charge_of(const Model *m, const Instance *d, double V, double C)
{
    if (m->grid_count < 1)
        return 0.0;
    const double *begin = m->grid_v, *end = m->grid_v + m->grid_count;
    int i = (int)(std::upper_bound(begin, end, V) - begin) - 1;
    i = std::clamp(i, 0, m->grid_count - 1);
    const double x = m->grid_v[i], h = V - x;
    double middle = 0;
    capacitance_at(m, x + 0.5 * h, &middle);
    return d->FA * (m->grid_q[i] + h / 6 * (m->grid_c[i] + 4 * middle + C / d->FA));
}

void initialize_instance(const Model *m, Instance *d)
{
    d->FA = d->AreaGiven && m->Aref != 0.0 ? d->Area / m->Aref : 1.0;
    if (m->RsGiven)
        d->Gs = 1.0 / m->Rs;
    else if (m->RsData != 0.0)
        d->Gs = d->FA / m->RsData;
    else
        d->Gs = kSeriesShortConductance;
}

int InitializeZVDiodes(ModelKnot *first, int mode, int)
{
    if (mode == 0 || mode == 2)
        return 0;
    for_each_model_instance<Model, Instance>(first, [](InstKnot *, Model *m, Instance *d) { initialize_instance(m, d); });
    for_each_model<Model>(first, [](ModelKnot *, Model *m) { m->RecalcPending = 0; });
    return 0;
}

// Reads the junction table and the scalars of one model. The scalars come by
// position from the "para" block: 1 Rs, 2 Ls, 5 N, 7 K1, 9 K2, 11 I0,
// 12 Ghi, 13 Imax, 14 Vmax, 15 the reference area.
void read_model_data(Model *m)
{
    m->DataValid = false;
    m->repeat.kind = TableRepeatKind::None;
    if (!read_bias_table(&m->source, "cr", "*", &m->table, 1, "all data", m->name))
        return;
    std::array<double, 16> v{};
    if (!read_scalars(&m->source, "para", "*", v.data(), (int)v.size(), "device", m->name))
        return;
    m->RsData = v[1];
    if (!m->LsGiven)
        m->Ls = v[2];
    m->N = v[5];
    m->K1 = v[7];
    m->K2 = v[9];
    m->I0 = v[11];
    m->Ghi = v[12];
    m->Imax = v[13];
    m->Vmax = v[14];
    m->Aref = v[15];
    // A current law dividing by N = 0, or an area ratio over a reference
    // area of 0, has no value: the data set is refused, not evaluated.
    if (m->K2 != 0.0 && m->N == 0.0) {
        PrintErrorMessages(kLevelError, nullptr, "    The data of `%s' in model `%s' give N = 0 with K2 nonzero.",
                           m->source.text ? m->source.text : "", m->name);
        return;
    }
    m->DataValid = true;
    build_charge_grid(m);
}

// ---- Creation ----------------------------------------------------------------

int CreateZVDiodeInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   ZV_Diode `%s' is shorted.\n\n"))
        return 0;
    // Area alone: any other id is reported before its value is read.
    auto take = [](Instance *d, const DeviceParamView &p) {
        if (p.id != 1)
            return CardTake::Unknown;
        double x;
        if (!read_real(p.value, &x))
            return CardTake::NotANumber;
        d->Area = x;
        d->AreaGiven = true;
        return CardTake::Taken;
    };
    if (!take_instance_card<Instance>(kInstanceFields, instance, count, params, error, take, {.kind = "ZV_Diode"}))
        return 0;
    junction_check_two_terminal(model_of(instance) != nullptr, error);
    return 0;
}

// The card: File, Library and Item, then the numbers through the rows
// (Tnom passed over: the data hold one temperature), each nonzero; a text
// for a number leaves the value held, which must still be nonzero.
const ModelCard<Model> kZVDiodeCard = {.lookup = lookup, .unsupported = nullptr, .text_keeps_value = true};

ModelKnot *CreateZVDiodeModel(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    Model *m = new_junction_model<Model>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    apply_defaults(kModelFields, m);
    take_model_card(kZVDiodeCard, m, count, params, error,
                    [&](Model *model, const DeviceParamView &p) { return take_source_param(&model->source, p, error); });
    check_table_source(&m->source, m->name, "ZV_Diode", SourceWording::Diode);
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, 17);
    return knot;
}

void DestroyZVDiodeModel(ModelKnot *knot)
{
    if (Model *m = knot ? static_cast<Model *>(knot->model_data) : nullptr) {
        release_table_source(&m->source);
        release_bias_table(&m->table);
        free_charge_grid(m);
    }
    destroy_junction_model<Model>(knot);
}

// ---- Set-up ------------------------------------------------------------------

int PreSetUpZVDiodes(ModelKnot *first)
{
    for_each_model_instance<Model, Instance>(first, [](InstKnot *, Model *, Instance *d) {
        d->internal = junction_take_internal_node();
    });
    return 0;
}

int SetUpZVDiodes(ModelKnot *first)
{
    for_each_model<Model>(first, [](ModelKnot *, Model *m) { read_model_data(m); });
    for_each_model_instance<Model, Instance>(first, [](InstKnot *instance, Model *m, Instance *d) {
        d->node[kA] = node_of(instance, 0);
        d->node[kC] = node_of(instance, 1);
        d->node[kAi] = junction_bind_internal_node(d->internal, instance_path(instance), ".a");
        describe_topology(d->node[kA], d->node[kC], 1);
        if (gCircuit && gCircuit->Matrix) {
            spGetAdmittance(gCircuit->Matrix, d->node[kAi], d->node[kC], &d->tmplG[kJunction]);
            spGetAdmittance(gCircuit->Matrix, d->node[kA], d->node[kAi], &d->tmplG[kSeries]);
            // The junction's capacitance stamps into the junction's elements.
            d->tmplC[0] = d->tmplG[kJunction];
        }
        std::fill(std::begin(d->activeG), std::end(d->activeG), true);
        d->activeC[0] = true;
        mark_needs_waveform(d->node[kAi]);
        mark_needs_waveform(d->node[kC]);
        // Area over a reference area of 0 has no ratio: refused, not taken as 1.
        if (d->AreaGiven && m->DataValid && m->Aref == 0.0)
            PrintErrorMessages(kLevelError, nullptr,
                               "    The data of `%s' in model `%s' give a reference area of 0 for the Area of `%s'.",
                               m->source.text ? m->source.text : "", m->name, instance_path(instance));
        initialize_instance(m, d);
        d->repeat.kind = TableRepeatKind::None;
    });
    return 0;
}

// ---- The branch table and the kit's loads -----------------------------------------

// The series branch 1/(R + jX).
std::complex<double> series_admittance(double G, double X)
{
    if (X == 0.0)
        return G;
    const double d = 1.0 + (X * G) * (X * G);
    return {G / d, -X * G * G / d};
}

// The junction at the nodes: G + jwC, and with a transit time the charging
// current through the lag 1/(1 + jw Tt): G + jwC/(1 + jw Tt).
std::complex<double> junction_admittance(const Model *m, double G, double C, double omega)
{
    std::complex<double> charging(0.0, omega * C);
    if (m->TtGiven)
        charging /= std::complex<double>(1.0, omega * m->Tt);
    return G + charging;
}

// The weight of the charging current of a model with a transit time, per
// frequency of the running list (the sidebands in small-signal mode):
// jw/(1 + jw Tt), the AC load's lag on the charge's current.
std::vector<SpectralVector> transit_lag;

void transit_lag_weights(double Tt)
{
    const int n = std::max(gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumLargeSignalFreqs, 1);
    transit_lag.resize((size_t)n);
    for (int k = 0; k < n; ++k) {
        const std::complex<double> jw(0, spbOmega(k)), lag = jw / (1.0 + jw * Tt);
        transit_lag[(size_t)k] = {lag.real(), lag.imag()};
    }
}

// One evaluation: the junction's current, conductance, capacitance, its
// slope and charge, and the series branch's current and conductance.
struct Results {
    double I = 0, G = 0, C = 0, dC = 0, Q = 0;
    double Is = 0, Gs = 0;
    bool transient = false; // made by the transient load
};

struct Kind {
    using Model = zvdiode::Model;
    using Instance = zvdiode::Instance;
    using Results = zvdiode::Results;
    static constexpr const char *kName = "ZV_Diode";
    static constexpr int kVarCount = 2, kBranchCount = 2, kChargeCount = 1, kNodeCount = 3;
    static constexpr nonlinear::NodePair kVarNodes[] = {{kAi, kC}, {kA, kAi}};
    static constexpr nonlinear::NodePair kBranchNodes[] = {{kAi, kC}, {kA, kAi}};
    static constexpr nonlinear::NodePair kChargeNodes[] = {{kAi, kC}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{kJunction, kVj}, {kSeries, kVs}};
    static constexpr nonlinear::Coupling kChargeCouplings[] = {{kJunction, kVj}};
    static constexpr int kMarkedBranches = 1; // the junction
    // The junction's shot noise (its modulation |I| over a period, scaled
    // after the transform) and the series R-L branch's thermal noise.
    static constexpr nonlinear::NoiseDef kNoise[] = {
        {"id", {kAi, kC}, nonlinear::NoiseKind::Shot, kJunction, kVj},
        {"rd", {kA, kAi}, nonlinear::NoiseKind::SeriesRL, kSeries, kVs},
    };
    static constexpr bool kShotFactorApart = true;
    // The transient takes the charging current C dv/dt (tran_adjust).
    static constexpr bool kTranCharges = false;
    // Harmonic balance samples the junction voltage alone: the series branch
    // is its linear R-L network there.
    static constexpr int kHbSampledVars = 1;

    static bool ready(const Instance *) { return true; }
    static bool spectral(const Instance *) { return true; }
    // The series branch stays linear (banded blocks).
    static constexpr int kBandedCouplings[] = {kSeries};
    // The current and capacitance from one table evaluation, their slopes
    // from a second; the charge (one more) only where the currents go with it,
    // in harmonic balance: the operating point asks for the charge flags for
    // the capacitance alone.
    static void evaluate(const double *v, Results *r, Instance *d, const Model *m, int flags)
    {
        const bool slopes = (flags & (nonlinear::kWantSlopes | nonlinear::kWantChargeSlopes)) != 0;
        const JunctionValues p = zvdiode::evaluate(m, d, v[kVj], kWantCurrent | (slopes ? kWantConductance : 0));
        r->I = p.I;
        r->G = p.G;
        r->C = p.C;
        r->dC = p.dC;
        const bool charge = (flags & nonlinear::kWantCharges) && (flags & nonlinear::kWantCurrents);
        r->Q = charge ? charge_of(m, d, v[kVj], p.C) : 0.0;
        r->Is = d->Gs * v[kVs];
        r->Gs = d->Gs;
    }
    static double current(const Results &r, int b) { return b == kJunction ? r.I : r.Is; }
    static double current_slope(const Results &r, int b, int) { return b == kJunction ? r.G : r.Gs; }
    static double charge(const Results &r, int) { return r.Q; }
    static double charge_slope(const Results &r, int, int) { return r.C; }

    // The terminal-current query answers the series current of the last DC
    // load.
    static void terminal_currents(Instance *d, const Results &r)
    {
        if (!r.transient)
            d->Is = -r.Is;
    }
    static void small_signal(Instance *d, const Results &r)
    {
        d->Gd = r.G;
        d->Cd = r.C;
    }

    // The AC load evaluates the operating point anew each time; the junction
    // loads G + jwC/(1 + jw Tt) as one admittance, the series branch 1/(R + jwL).
    static bool ac_stale(const Model *) { return true; }
    static void ac_done(Model *) {}
    static bool ac_coupling(Instance *d, const Model *m, int k, double omega)
    {
        const std::complex<double> y = k == kJunction ? junction_admittance(m, d->G[kJunction], d->C[0], omega)
                                                      : series_admittance(d->Gs, omega * m->Ls);
        load_template_complex(d->tmplG[k], y.real(), y.imag());
        return true;
    }
    static bool ac_charge(Instance *, const Model *, int, double) { return true; }

    // In harmonic balance the series branch is the linear R-L network; a
    // transit time lags the charge's current.
    static bool hb_skip(const Instance *, const Model *, int k) { return k == kSeries; }
    static const SpectralVector *hb_charge_weight(const Instance *, const Model *m, int)
    {
        if (!m->TtGiven)
            return nullptr;
        transit_lag_weights(m->Tt);
        return transit_lag.data();
    }
    static int hb_network(Instance *d, const Model *m, int load_matrix, int)
    {
        load_spectral_parasitic(&d->tmplG[kSeries], d->node[kA], d->node[kAi], d->Gs, m->Ls, load_matrix != 0);
        return 0;
    }

    // The transient: dv/dt of the junction, and two recursive convolutions,
    // the series R-L branch's and the transit lag's.
    static void tran_set_up(Instance *d, const Model *, Tran2Data *tran)
    {
        d->dvSlot = tran->n_v_states++;
        d->rcSlot = tran->n_rc_states++;
        d->lagSlot = tran->n_rc_states++;
    }
    // The junction current I(V) + C(V) dV/dt (with a transit time, the
    // charging current through the lag 1/(1 + Tt s)) and the series R-L
    // branch by recursive convolution; at time zero the charging current is 0
    // and the series branch a conductance.
    static void tran_adjust(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, bool stepping)
    {
        r->transient = true;
        if (stepping) {
            const double dvdt = tran_get_dvdt(tran, d->dvSlot, v[kVj]);
            if (tran->v_capacitance)
                tran->v_capacitance[d->dvSlot] = r->C;
            const double charging = r->C * dvdt, slope = tran_get_dvdotdv(tran) * r->C + r->dC * dvdt;
            if (m->TtGiven) {
                double k = 0.0;
                r->I += tran_recconvolve_inverse_of_a_plus_bs(&k, tran, d->lagSlot, 1.0, m->Tt, charging);
                r->G += k * slope;
            } else {
                r->I += charging;
                r->G += slope;
            }
        } else {
            tran_save_recconvolve_values(tran, d->lagSlot, 0.0, 0.0);
        }
        if (stepping && m->Ls != 0.0) {
            r->Is = tran_recconvolve_inverse_of_a_plus_bs(&r->Gs, tran, d->rcSlot, 1.0 / d->Gs, m->Ls, v[kVs]);
        } else {
            r->Gs = d->Gs;
            r->Is = d->Gs * v[kVs];
            tran_save_recconvolve_values(tran, d->rcSlot, r->Is, v[kVs]);
        }
    }

    // The operating-point shift (nonlinear::d_op_point): the junction's
    // admittance G + jwC/(1 + jw Tt) at either side of the step in its voltage
    // (1e-4 of the bias, at least 1e-4 V: its values are differences
    // themselves), stamped as it stands; the series branch is linear.
    static constexpr int kOpPointVars[] = {kVj}, kOpPointCouplings[] = {kJunction};
    static double op_point_step(double v) { return op_shift_step(v); }
    static std::complex<double> shift_admittance(const Instance *, const Model *m, const Results &r, int, double omega)
    {
        return junction_admittance(m, r.G, r.C, omega);
    }

    static bool noise_on(const Instance *) { return true; }
    static double noise_temperature(const Instance *) { return circuit_temperature(); }
    static nonlinear::Flicker flicker(const Model *) { return {0.0, 0.0, 0.0}; }
    static double noise_current(const Results &r, int b) { return current(r, b); }
    static nonlinear::SeriesBranch series_branch(const Instance *d, const Model *m, int) { return {d->Gs, m->Ls}; }

    static constexpr int kReportCounts[4] = {5, 4, 3, 1};
    static constexpr const char *kReportNames[5] = {"Id", "Power", "Rd", "Cd", "Vd"};
    static void report(const Instance *d, const Model *, const Results &r, const double *x, double *values)
    {
        junction_dcop_values(4, r.I, r.G, r.C, voltage(x, d->node[kA]) - voltage(x, d->node[kC]), values);
    }
};

// The operating point of one instance, from the DC solution (0 V without
// one), as the kit's operating-point slot takes it.
void op_point_of(InstKnot *, Model *m, Instance *d)
{
    const double *x = device_dc_solution();
    const double v[2] = {junction_voltage(d, x), voltage(x, d->node[kA]) - voltage(x, d->node[kAi])};
    Results r;
    Kind::evaluate(v, &r, d, m, nonlinear::kWantSlopes | nonlinear::kWantCharges | nonlinear::kWantChargeSlopes);
    nonlinear::store_small_signal<Kind>(d, r);
}

// ---- Sensitivities ------------------------------------------------------------------

// The parts of the diode a parameter reaches.
constexpr int kPartJunction = 4, kPartSeries = 2;

// Adds c times what the selected parts of each instance load: at DC the
// junction and series currents at the DC solution, in AC their admittances
// (as the AC load has them, the lag of Tt and the series Ls included) times
// the AC solution.
void load_sensitivities(const std::vector<InstKnot *> &instances, double c, const netdev::SensitivityTarget &target,
                        int parts)
{
    const double w = device_omega();
    for (InstKnot *instance : instances) {
        Model *m = model_of(instance);
        Instance *d = record_of<Instance>(instance);
        if (!m || !d)
            continue;
        if (parts & kPartJunction) {
            const std::complex<double> i =
                target.dc ? evaluate(m, d, junction_voltage(d, target.dc_x), kWantCurrent).I
                          : junction_admittance(m, d->G[kJunction], d->C[0], w) *
                                (target.value(d->node[kAi]) - target.value(d->node[kC]));
            target.add(d->node[kAi], -c * i);
            target.add(d->node[kC], c * i);
        }
        if (parts & kPartSeries)
            load_parasitic_sensitivity(target, c, w, d->node[kA], d->node[kAi], d->Gs, m->Ls);
    }
}

// What a parameter's difference quotient steps. Area reaches both parts
// (nothing when not given: the area ratio is then 1 whatever the value). A
// series resistance the card gives reaches the series branch alone; one the
// model takes from its data is stepped there (the card's value and mark are
// left alone, so that no card value of 0 comes into force), and a data value
// of 0 (the 10000 S short) has nothing to step. Ls, from the card or the
// data, reaches the series branch in AC; Tt the junction's charging lag,
// when the card gives it; Tnom nothing.
bool diode_step(const DeviceIdView &view, Model *m, ParameterStep *s)
{
    s->recompute = kRecalcArea;
    if (view.instance) {
        Instance *d = record_of<Instance>(view.instance);
        if (!d || view.number != 1)
            return false;
        s->field = &d->Area;
        s->parts = kPartJunction | kPartSeries;
        s->step = d->AreaGiven ? parameter_step(d->Area, 0.0) : 0.0;
        return true;
    }
    switch (view.number) {
    case 1004:
        s->field = m->RsGiven ? &m->Rs : &m->RsData;
        s->parts = kPartSeries;
        s->step = m->RsGiven || m->RsData != 0.0 ? parameter_step(*s->field, 1.0) : 0.0;
        return true;
    case 1005:
        s->field = &m->Ls;
        s->parts = kPartSeries;
        s->step = parameter_step(m->Ls, 1e-9);
        return true;
    case 1006:
        s->field = &m->Tt;
        s->parts = kPartJunction;
        // Relative to Tt itself: a floor of 1 us would step a transit time
        // of picoseconds by a multiple of itself.
        s->step = m->TtGiven ? parameter_step(m->Tt, 0.0) : 0.0;
        return true;
    case 1007:
        s->step = 0.0;
        return true;
    default:
        return false;
    }
}

// ---- Harmonic balance warnings ---------------------------------------

// One warning per instance and check when the bias lies outside the table:
// at the DC point, and at any sample of a solved period.
constexpr TableWarning kExtrapolationWarning = {
    "ZV_Diode evaluation", "    Extrapolation of %s data occurred while evaluating ZV_Diode:\n            %s.\n"};
void current_at(const Model *m, const Instance *d, const double *x)
{
    evaluate(m, d, junction_voltage(d, x), kWantCurrent);
}

constinit CktDevDescriptor ZVDiodeCktDevDescriptor = nonlinear::analysis_table<Kind, nonlinear::PwlPass::None>({
    .PreSetUp = PreSetUpZVDiodes,
    .Initialize = InitializeZVDiodes,
    .SpectralSetUp = nonlinear::spectral_set_up<Kind>,
    .PWL_Load = nonlinear::pwl_dc_load<Kind>,
    .StrangeDC_Behavior = table_dc_check<Model, Instance, current_at, kExtrapolationWarning>,
    .StrangeSpectralBehavior = table_spectral_check<Model, Instance, current_at, kExtrapolationWarning>,
    .dI_dParam = parameter_difference_quotient<[](ModelKnot *knot) { return knot ? static_cast<Model *>(knot->model_data) : nullptr; },
                                               diode_step, load_sensitivities,
                                               rederive_table_instances<Model, Instance, initialize_instance, op_point_of>>,
    .dI_dOpPoint = nonlinear::d_op_point<Kind>,
});

// ---- Queries and changes ---------------------------------------------------------------

// Gd and Cd of a stale solution are evaluated anew before a query reads them.
void refresh_outputs(InstKnot *instance)
{
    if (device_dc_solution())
        op_point_of(instance, model_of(instance), record_of<Instance>(instance));
}

// The terminal-current query answers the series current of the last DC load.
int terminal_query(InstKnot *instance, int what, int, ip_pvalue *value)
{
    const Instance *d = record_of<Instance>(instance);
    if (what != kQueryTerminalCurrent || !d)
        return kRefused;
    answer_real(value, d->Is);
    return 0;
}

const JunctionParamAccess<Model, Instance> kAccess = {
    .kind = "ZV_Diode",
    .frequency_text = "    Improper frequency dependence in ZV_Diode parameters.",
    .lookup = lookup,
    .instance_rows = kInstanceFields,
    .instance_params = ZVDiodeInstParams,
    .model_params = ZVDiodeModelParams,
    .refresh_outputs = refresh_outputs,
    .other_query = terminal_query,
};

} // namespace zvdiode

using namespace zvdiode;

DeviceDescriptor gZVDiodeDescriptor = nonlinear_descriptor<ZVDiodeInstParams, ZVDiodeModelParams,
                                                           ZVDiodeTerminalNames>({
    .name = "ZV_Diode",
    .description = "ZV diode",
    .CreateInstance = CreateZVDiodeInstance,
    .CreateModel = CreateZVDiodeModel,
    .DestroyModel = DestroyZVDiodeModel,
    .SetUp = SetUpZVDiodes,
    .analysisTable = &ZVDiodeCktDevDescriptor,
});

constinit const devices::KindRegistration devices::kZVDiodeKind =
    junction_kind<kAccess>("ZV_Diode", &gZVDiodeDescriptor, &kFieldMap);
