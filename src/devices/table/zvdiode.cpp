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
constexpr double kNoiseTwoCharge = 3.20435466e-19;
constexpr unsigned kRecalcArea = 0x1;

// Evaluation requests.
constexpr int kWantCurrent = 1, kWantConductance = 2, kWantCapacitance = 4, kWantCapacitanceSlope = 8;

struct Model {
    char *name;
    TableSource source;
    double Aref, Rs, RsData, Ls, Tt, K1, K2, I0, N, Imax, Vmax, Ghi;
    bool RsGiven, LsGiven, TtGiven, Secured, DataValid;
    unsigned RecalcPending, RecalcSinceAC;
    ip_pvalue table; // the "cr" block over the junction voltage
    // The junction charge per reference area at the table's voltages, the
    // integral of its capacitance column (for harmonic balance, whose
    // charging current is the derivative of a charge waveform).
    int grid_count;
    double *grid_v, *grid_q, *grid_c;
};

struct Instance {
    ElementTemplate tmplJ, tmplRs;
    int nodeA, nodeAi, nodeC, internal;
    double Area, FA, Gs, Gop, Cop, dCop, Is;
    double Gd, Cd;
    bool AreaGiven;
    int Region;
    int dvSlot, rcSlot, lagSlot;
};

struct JunctionValues {
    double I = 0, G = 0, C = 0, dC = 0;
};

inline Model *model_of(const InstKnot *instance)
{
    return instance->model ? static_cast<Model *>(instance->model->model_data) : nullptr;
}
inline double voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }
inline double junction_voltage(const Instance *d, const double *x) { return voltage(x, d->nodeAi) - voltage(x, d->nodeC); }

// ---- Parameters -------------------------------------------------------------

constexpr int kSettable = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr int kText = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC;

ParamDef ZVDiodeInstParams[] = {
    {1, "Area", 0, "Junction area", kSettable, gMetersSqrd, kTypeReal},
    {2, "Region", 0, "DC operating region, 0=off, 1=on", kParamSettable, nullptr, kTypeInteger},
    {3, "Gd", 0, "Small signal conductance", kParamReadable, gSiemens, kTypeReal},
    {4, "Cd", 0, "Small signal capacitance", kParamReadable, gFarads, kTypeReal},
};

ParamDef ZVDiodeModelParams[] = {
    {1001, "File", 0, "data file name.", kText, nullptr, kTypeString},
    {1002, "Library", 0, "library file name.", kText, nullptr, kTypeString},
    {1003, "Item", 0, "library item name.", kText, nullptr, kTypeString},
    {1004, "Rs", 0, "Series resistance", kSettable, gOhmsPerMeterSqrd, kTypeReal},
    {1005, "Ls", 0, "Parasitic inductance", kSettable, gHenries, kTypeReal},
    {1006, "Tt", 0, "Transit time", kNoDC, gSeconds, kTypeReal},
    {1007, "Tnom", 0, "Parameter measurement temperature", kSettable, gCelsius, kTypeReal},
};

const char *ZVDiodeTerminalNames[] = {"anode", "cathode"};

const ParamField kModelFields[] = {
    ZV_FIELD(Model, 1004, Real, Rs, ZV_GIVEN(Model, RsGiven), .check = FieldCheck::Nonzero, .recompute = kRecalcArea,
             .step = 1.0),
    ZV_FIELD(Model, 1005, Real, Ls, ZV_GIVEN(Model, LsGiven), .check = FieldCheck::Nonzero, .step = 1e-9),
    ZV_FIELD(Model, 1006, Real, Tt, ZV_GIVEN(Model, TtGiven), .check = FieldCheck::Nonzero, .recompute = kRecalcArea,
             .step = 1e-6, .initial = 1e-4),
};
const ParamField kInstanceFields[] = {
    ZV_FIELD(Instance, 1, Real, Area, ZV_GIVEN(Instance, AreaGiven), .recompute = kRecalcArea, .initial = 1),
    ZV_FIELD(Instance, 2, Integer, Region, {}, .flags = kFieldCreateOnly, .initial = 1),
    ZV_FIELD(Instance, 3, Real, Gd, {}),
    ZV_FIELD(Instance, 4, Real, Cd, {}),
};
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

// The values of the "cr" table at V, by position; false (after the status
// line) when the table cannot be evaluated.
bool table_at(const Model *m, double V, std::array<double, 7> *t)
{
    if (!m->DataValid || !interpolate_table(&m->table, V, 0.0, 1, t->data(), (int)t->size())) {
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
// evaluation, their slopes by backward differences.
JunctionValues evaluate(const Model *m, const Instance *d, double V, int flags)
{
    JunctionValues out;
    std::array<double, 7> t{};
    if (!table_at(m, V, &t))
        return out;
    const double i = current_of(m, V, t);
    out.I = d->FA * i;
    out.C = d->FA * t[6];
    if (flags & (kWantConductance | kWantCapacitanceSlope)) {
        // The slopes difference the table's values and scale after, so that
        // they scale with the area factor exactly: a sensitivity to Area
        // differences them again over 9.4e-8 of it, and the rounding of the
        // scaled currents would come out as 1e-4 of the change of G.
        const double h = std::max(std::fabs(V) * kDifferenceStep, kDifferenceStep);
        std::array<double, 7> below{};
        if (table_at(m, V - h, &below)) {
            out.G = d->FA * ((i - current_of(m, V - h, below)) / h);
            out.dC = d->FA * ((t[6] - below[6]) / h);
        }
    }
    return out;
}

// The capacitance column at V, before the area factor.
bool capacitance_at(const Model *m, double V, double *C)
{
    std::array<double, 7> t{};
    if (!table_at(m, V, &t))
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
    const VectorSet *leaf = m->table.type == SYM_POINTER ? static_cast<const VectorSet *>(m->table.value.p) : nullptr;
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

void op_point_of(InstKnot *, Model *m, Instance *d)
{
    const JunctionValues p = evaluate(m, d, junction_voltage(d, device_dc_solution()), 10 | kWantCurrent);
    d->Gop = d->Gd = p.G;
    d->Cop = d->Cd = p.C;
    d->dCop = p.dC;
}

int ZVDiodesOpPoint(ModelKnot *first)
{
    if (!device_dc_solution())
        return 0;
    for_each_model_instance<Model, Instance>(first, op_point_of);
    return 0;
}

// Reads the junction table and the scalars of one model. The scalars come by
// position from the "para" block: 1 Rs, 2 Ls, 5 N, 7 K1, 9 K2, 11 I0,
// 12 Ghi, 13 Imax, 14 Vmax, 15 the reference area.
void read_model_data(Model *m)
{
    m->DataValid = false;
    if (!read_table(&m->source, "cr", "*", &m->table, "all data", m->name))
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
    Instance *d = new_record<Instance>(instance);
    if (!d)
        return 0;
    apply_defaults(kInstanceFields, d);
    for (const DeviceParamView &p : param_views(count, params)) {
        if (p.id != 1) {
            warn_unsupported_by_kind("ZV_Diode", p.name, instance_path(instance));
            continue;
        }
        double x;
        if (!read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            continue;
        }
        d->Area = x;
        d->AreaGiven = true;
    }
    if (gCircuit)
        gCircuit->AC_SetUpDone = 0;
    if (!model_of(instance))
        set_error_text(error, "Illegal model name.");
    return 0;
}

ModelKnot *CreateZVDiodeModel(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    Model *m = new_junction_model<Model>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    apply_defaults(kModelFields, m);
    for (const DeviceParamView &p : param_views(count, params)) {
        if (take_source_param(&m->source, p, error))
            continue;
        FieldRef ref;
        if (lookup(m, p.id, &ref, kLookupCreate) != 0)
            continue; // Tnom: the data hold one temperature
        double x;
        if (!read_real(p.value, &x)) {
            if (!read_string(p.value))
                set_error(error, kExpectedNumber, p.name);
        } else {
            *static_cast<double *>(ref.address) = x;
        }
        if (*static_cast<double *>(ref.address) == 0.0)
            set_error(error, "Value of `%s' should be nonzero.\n", p.name);
    }
    check_table_source(&m->source, m->name, "ZV_Diode", SourceWording::Diode);
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, 17);
    return knot;
}

void DestroyZVDiodeModel(ModelKnot *knot)
{
    if (Model *m = knot ? static_cast<Model *>(knot->model_data) : nullptr) {
        release_table_source(&m->source);
        sym_clear_constant(&m->table);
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
        d->nodeA = node_of(instance, 0);
        d->nodeC = node_of(instance, 1);
        d->nodeAi = junction_bind_internal_node(d->internal, instance_path(instance), ".a");
        describe_topology(d->nodeA, d->nodeC, 1);
        if (gCircuit && gCircuit->Matrix) {
            spGetAdmittance(gCircuit->Matrix, d->nodeAi, d->nodeC, &d->tmplJ);
            spGetAdmittance(gCircuit->Matrix, d->nodeA, d->nodeAi, &d->tmplRs);
        }
        mark_needs_waveform(d->nodeAi);
        mark_needs_waveform(d->nodeC);
        // Area over a reference area of 0 has no ratio: refused, not taken as 1.
        if (d->AreaGiven && m->DataValid && m->Aref == 0.0)
            PrintErrorMessages(kLevelError, nullptr,
                               "    The data of `%s' in model `%s' give a reference area of 0 for the Area of `%s'.",
                               m->source.text ? m->source.text : "", m->name, instance_path(instance));
        initialize_instance(m, d);
    });
    return 0;
}

// ---- Loads ---------------------------------------------------------------------

void load_series(Instance *d, const double *x, double *rhs, double *scale, bool matrix)
{
    d->Is = d->Gs * (voltage(x, d->nodeAi) - voltage(x, d->nodeA));
    add_dc_current(rhs, scale, d->nodeAi, d->nodeA, d->Is);
    if (matrix)
        load_template(d->tmplRs, d->Gs);
}

int DC_LoadZVDiodes(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        int *marks = load_context()->nonlinear_marks;
        for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *m, Instance *d) {
            const JunctionValues p = evaluate(m, d, junction_voltage(d, x), load_matrix ? 7 : 1);
            add_dc_current(rhs, scale, d->nodeAi, d->nodeC, p.I);
            junction_mark_nonlinear(marks, d->nodeAi, d->nodeC);
            if (load_matrix)
                load_template(d->tmplJ, p.G);
            load_series(d, x, rhs, scale, load_matrix);
        });
        return 0;
    });
}

int PWL_LoadZVDiodes(ModelKnot *first) { return DC_LoadZVDiodes(first, 1); }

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

int AC_LoadZVDiodes(ModelKnot *first)
{
    const double omega = device_omega();
    ZVDiodesOpPoint(first);
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *m, Instance *d) {
        const std::complex<double> Y = junction_admittance(m, d->Gop, d->Cop, omega);
        load_template_complex(d->tmplJ, Y.real(), Y.imag());
        const std::complex<double> Ys = series_admittance(d->Gs, omega * m->Ls);
        load_template_complex(d->tmplRs, Ys.real(), Ys.imag());
    });
    return 0;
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
                          : junction_admittance(m, d->Gop, d->Cop, w) * (target.value(d->nodeAi) - target.value(d->nodeC));
            target.add(d->nodeAi, -c * i);
            target.add(d->nodeC, c * i);
        }
        if (parts & kPartSeries)
            load_parasitic_sensitivity(target, c, w, d->nodeA, d->nodeAi, d->Gs, m->Ls);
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

// The shift of the junction's admittance along the operating point's
// derivative (op_point_shift_in): a central difference of G + jwC/(1 + jw Tt)
// in the junction voltage.
int ZVDiode_dI_dOpPoint(InstKnot *instance, int)
{
    Model *m = model_of(instance);
    Instance *d = record_of<Instance>(instance);
    if (!m || !d)
        return 0;
    const double w = device_omega();
    const double V = junction_voltage(d, device_dc_solution());
    const double dV = junction_voltage(d, gCircuit ? gCircuit->SensitivityVector : nullptr);
    op_point_shift_in(V, dV, [&](double v, auto add) {
        const JunctionValues p = evaluate(m, d, v, kWantCurrent | kWantConductance);
        const std::complex<double> y = junction_admittance(m, p.G, p.C, w);
        add(d->nodeAi, d->nodeAi, y);
        add(d->nodeAi, d->nodeC, -y);
        add(d->nodeC, d->nodeAi, -y);
        add(d->nodeC, d->nodeC, y);
    });
    return 0;
}

// ---- Transient ---------------------------------------------------------------------

int tran2_setup_zvdiodes(ModelKnot *first, Tran2Data *tran)
{
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *, Instance *d) {
        d->dvSlot = tran->n_v_states++;
        d->rcSlot = tran->n_rc_states++;
        d->lagSlot = tran->n_rc_states++;
    });
    return 0;
}

// The junction current I(V) + C(V) dV/dt (with a transit time, the charging
// current through the lag 1/(1 + Tt s)) and the series R-L branch by
// recursive convolution; at time zero the charging current is 0 and the
// series branch a conductance.
int tran2_load_zvdiodes(ModelKnot *first, Tran2Data *tran)
{
    const bool stepping = tran->time > 0;
    const bool matrix = tran->load_matrix;
    double *x = tran->x, *rhs = tran->rhs, *scale = tran->abs_rhs;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *m, Instance *d) {
        const double V = junction_voltage(d, x);
        JunctionValues p = evaluate(m, d, V, stepping ? 15 : 3);
        double j = p.I, G = p.G;
        if (stepping) {
            const double dvdt = tran_get_dvdt(tran, d->dvSlot, V);
            if (tran->v_capacitance)
                tran->v_capacitance[d->dvSlot] = p.C;
            const double charging = p.C * dvdt, slope = tran_get_dvdotdv(tran) * p.C + p.dC * dvdt;
            if (m->TtGiven) {
                // The charging current reaches the nodes through the lag 1/(1 + Tt s).
                double k = 0.0;
                j += tran_recconvolve_inverse_of_a_plus_bs(&k, tran, d->lagSlot, 1.0, m->Tt, charging);
                G += k * slope;
            } else {
                j += charging;
                G += slope;
            }
        } else {
            tran_save_recconvolve_values(tran, d->lagSlot, 0.0, 0.0);
        }
        add_dc_current(rhs, scale, d->nodeAi, d->nodeC, j);
        if (matrix)
            load_template(d->tmplJ, G);
        const double vs = voltage(x, d->nodeA) - voltage(x, d->nodeAi);
        double is, gs;
        if (stepping && m->Ls != 0.0) {
            is = tran_recconvolve_inverse_of_a_plus_bs(&gs, tran, d->rcSlot, 1.0 / d->Gs, m->Ls, vs);
        } else {
            gs = d->Gs;
            is = d->Gs * vs;
            tran_save_recconvolve_values(tran, d->rcSlot, is, vs);
        }
        add_dc_current(rhs, scale, d->nodeA, d->nodeAi, is);
        if (matrix)
            load_template(d->tmplRs, gs);
    });
    return 0;
}

TranDescriptor ZVDiodeTranDescriptor = {.state_count = 2, .SetUp = tran2_setup_zvdiodes, .Load = tran2_load_zvdiodes};

// ---- Harmonic balance ------------------------------------------------------------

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

// The junction at every sample of the period: its current and conductance,
// its charge and capacitance into the conversion matrices (with a transit
// time the charge's current weighed by the lag on the current side), then
// the series branch.
int SpectralLoadZVDiodes(ModelKnot *first, int load_jacobian, int full_bandwidth)
{
    int status = 0;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *m, Instance *d) {
        if (status)
            return;
        SpectralSamples samples(true);
        double *I = spectral_work(0), *G = spectral_work(1), *Q = spectral_work(2), *C = spectral_work(3);
        for (int k = samples.count() - 1; k >= 0; --k) {
            const double V = samples.at(d->nodeAi, k) - samples.at(d->nodeC, k);
            const JunctionValues p = evaluate(m, d, V, 7);
            I[k] = p.I;
            G[k] = p.G;
            C[k] = p.C;
            Q[k] = charge_of(m, d, V, p.C);
        }
        status = spbNonlinearResistor(&d->tmplJ, d->nodeAi, d->nodeC, d->nodeAi, d->nodeC, I, G, load_jacobian,
                                      full_bandwidth);
        if (!status && m->TtGiven) {
            transit_lag_weights(m->Tt);
            status = spbNonlinearQuartet(&d->tmplJ, d->nodeAi, d->nodeC, d->nodeAi, d->nodeC, Q, C, load_jacobian,
                                         full_bandwidth, 1, transit_lag.data(), 0);
        } else if (!status) {
            status = spbNonlinearCapacitor(&d->tmplJ, d->nodeAi, d->nodeC, d->nodeAi, d->nodeC, Q, C, load_jacobian,
                                           full_bandwidth);
        }
        load_spectral_parasitic(&d->tmplRs, d->nodeA, d->nodeAi, d->Gs, m->Ls, load_jacobian != 0);
    });
    return status;
}

int SSSpectralLoadZVDiodes(ModelKnot *first) { return SpectralLoadZVDiodes(first, 1, 1); }

// A junction evaluated over the period couples every harmonic to every other.
int SpectralSetUpZVDIODE(ModelKnot *first)
{
    int status = 0;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *, Instance *d) {
        if (status < 4)
            status = spbMakeQuartetBlocksFull(gCircuit->Matrix, &d->tmplJ);
    });
    return status >= 4 ? status : 0;
}

// ---- Noise, warnings and operating-point output ----------------------------------------

// The junction's shot noise 2q|I| and the thermal noise of the series R-L
// branch.
int ZVDiodeLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = device_dc_solution();
    const double T = circuit_temperature(), w = device_omega();
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *instance, Model *m, Instance *d) {
        const CurrentNoise shot = {"id", d->nodeAi, d->nodeC, kNoiseTwoCharge,
                                   evaluate(m, d, junction_voltage(d, x), kWantCurrent).I, nullptr};
        const ParasiticNoise series[1] = {{"rd", d->nodeA, d->nodeAi, d->Gs, m->Ls}};
        add_table_linear_noise(transfer, correlation, count, instance, "ZV_Diode", series, T, w, &shot);
    });
    return 0;
}

// Under the pump the shot noise follows |I(t)| over the period, which
// correlates the sidebands through its harmonics; the series branch is
// white at each sideband.
int ZVDiodeSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const double T = circuit_temperature();
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *instance, Model *m, Instance *d) {
        SS_Modulation current;
        {
            SpectralSamples samples(true);
            for (int k = 0; k < samples.count(); ++k)
                current[k] = std::fabs(
                    evaluate(m, d, samples.at(d->nodeAi, k) - samples.at(d->nodeC, k), kWantCurrent).I);
            current.transform(samples.count());
        }
        const CurrentNoise shot = {"id", d->nodeAi, d->nodeC, kNoiseTwoCharge, 0.0, &current};
        const ParasiticNoise series[1] = {{"rd", d->nodeA, d->nodeAi, d->Gs, m->Ls}};
        add_table_spectral_noise(adjoint, correlation, count, instance, "ZV_Diode", series, T, &shot);
    });
    return 0;
}

// An oscillator's FM noise: the shot noise with the harmonics of |I(t)|
// over the period, the series branch at each harmonic's frequency.
int ZVDiodeFM_Noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    if (!gCircuit || gCircuit->NumLargeSignalFreqs <= 0)
        return 0;
    const double T = circuit_temperature();
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *instance, Model *m, Instance *d) {
        std::vector<double> current;
        {
            SpectralSamples samples(true);
            current.resize((size_t)samples.count());
            for (int k = 0; k < samples.count(); ++k)
                current[(size_t)k] = std::fabs(
                    evaluate(m, d, samples.at(d->nodeAi, k) - samples.at(d->nodeC, k), kWantCurrent).I);
        }
        const CurrentNoise shot = {"id", d->nodeAi, d->nodeC, kNoiseTwoCharge, 0.0, nullptr};
        const ParasiticNoise series[1] = {{"rd", d->nodeA, d->nodeAi, d->Gs, m->Ls}};
        *total += table_fm_noise(sensitivity, instance, "ZV_Diode", series, T, offset, &shot, current);
    });
    return 0;
}

// One warning per instance and check when the bias lies outside the table:
// at the DC point, and at any sample of a solved period.
constexpr TableWarning kExtrapolationWarning = {
    "ZV_Diode evaluation", "    Extrapolation of %s data occurred while evaluating ZV_Diode:\n            %s.\n"};
void current_at(const Model *m, const Instance *d, const double *x)
{
    evaluate(m, d, junction_voltage(d, x), kWantCurrent);
}

const char *const ZvdiodeDcopNames[] = {"Id", "Power", "Rd", "Cd", "Vd"};

void dcopLoadZvdiode(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *out)
{
    if (!knot || !instance || level < 1 || level > 4)
        return;
    Model *m = model_of(instance);
    Instance *d = record_of<Instance>(instance);
    if (!m || !d)
        return;
    const JunctionValues p = evaluate(m, d, junction_voltage(d, x), 11);
    junction_dcop_values(level, p.I, p.G, p.C, voltage(x, d->nodeA) - voltage(x, d->nodeC), out);
}

DcopDevDescriptor ZvdiodeDcopDevDescriptor = {{5, 4, 3, 1}, ZvdiodeDcopNames, dcopLoadZvdiode};

void ZVDiodeFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const Instance *d = record_of<Instance>(instance);
    if (!d)
        return;
    const int nodes[3] = {d->nodeAi, d->nodeA, d->nodeC};
    ffpMapNonConv(nodes, 3, plan);
}

RFS ZVDiodeRFS = {ZVDiodeFreqMap};

CktDevDescriptor ZVDiodeCktDevDescriptor = {
    .PreSetUp = PreSetUpZVDiodes,
    .Initialize = InitializeZVDiodes,
    .SpectralSetUp = SpectralSetUpZVDIODE,
    .OpPoint = ZVDiodesOpPoint,
    .DC_Load = DC_LoadZVDiodes,
    .PWL_Load = PWL_LoadZVDiodes,
    .AC_Load = AC_LoadZVDiodes,
    .SpectralLoad = SpectralLoadZVDiodes,
    .SSSpectralLoad = SSSpectralLoadZVDiodes,
    .StrangeDC_Behavior = table_dc_check<Model, Instance, current_at, kExtrapolationWarning>,
    .StrangeSpectralBehavior = table_spectral_check<Model, Instance, current_at, kExtrapolationWarning>,
    .dI_dParam = parameter_difference_quotient<[](ModelKnot *knot) { return knot ? static_cast<Model *>(knot->model_data) : nullptr; },
                                               diode_step, load_sensitivities,
                                               rederive_table_instances<Model, Instance, initialize_instance, op_point_of>>,
    .dI_dOpPoint = ZVDiode_dI_dOpPoint,
    .LinearNoise = ZVDiodeLinearNoise,
    .SpectralNoise = ZVDiodeSpectralNoise,
    .FM_Noise = ZVDiodeFM_Noise,
    .TransientTable = &ZVDiodeTranDescriptor,
    .FreqPlanTable = &ZVDiodeRFS,
    .OpPointTable = &ZvdiodeDcopDevDescriptor,
};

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
