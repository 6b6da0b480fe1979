// The measurement-table transistors "ZV_FET" and "ZV_MOSFET": drain and gate
// currents, charges and a high-frequency drain current read as tables over
// the measured drain-source and gate-source voltages and interpolated at
// every bias point; a ZV_MOSFET draws no gate current. The tables are taken
// at two branch unknowns, the measured voltages Vgsm and Vdsm, which the
// branch equations tie to the internal node voltages through the data's
// access resistances; parasitic branches join the internal nodes to the
// terminals.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_pairs.h"
#include "devices/nonlinear_support.h"
#include "devices/nonlinear_tran_pairs.h"
#include "devices/param_fields.h"
#include "devices/spectral_support.h"
#include "devices/table/table_data.h"
#include "qcl/memory.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/table_extrapolation.h"
#include "utils/units.h"

namespace zvfet {

using namespace devices;

constexpr double kDifferenceStep = 9.4e-8;
constexpr double kShortConductance = 10000.0;
constexpr unsigned kRecalcScales = 0x1;
constexpr int kWantDC = 1, kWantDCSlopes = 2, kWantCharges = 4, kWantChargeSlopes = 8;

struct Model {
    char *name;
    TableSource source;
    double nfg, width, tau, taug;
    double Rs, Rd, Rg;             // the card's values
    double RsData, RdData, RgData; // the data's
    double r1s, r2s, Ls, Ld, Lg;
    bool RsGiven, RdGiven, RgGiven, LsGiven, LdGiven, LgGiven, Secured, mosfet;
    unsigned RecalcPending, RecalcSinceAC;
    // Block "cr" read once with every variable: one interpolation gives all
    // five tables at a bias point. Their positions (-1 when absent), the
    // first of them (0 when none was found), and the buffer of one
    // evaluation's values: each point's variables and one position past
    // them, which reads 0, at the `stride` of value_count + 1. Each table's
    // slot is its position, or that last one where the table is absent or
    // (the gate current of a ZV_MOSFET) not drawn.
    BiasTable cr;
    int position[5];
    int slot[5];
    int first_position;
    int value_count, stride;
    double *values;
    // The DC group's tables alone (the drain current, the gate current
    // where drawn): the table positions from dc_from up to, not including,
    // dc_count hold them, at dc_slot (-1 where absent or not drawn; the
    // charges' slots -1). Full ints, as value_count: a table of any width fits.
    int dc_from, dc_count, dc_slot[5];
    // The last evaluation of the tables at any instance (the instances of a
    // model at one bias point evaluate them once), and in harmonic balance
    // one for each time sample (its instances at one bias point evaluate
    // each sample once), with the spline the load found for them.
    mutable TableRepeat<5> repeat;
    mutable SampleRecords<TableRepeat<5>> sample_repeats;
    mutable const TableSplineEntries *hb_spline;
};
enum TablePosition { kId, kIg, kIdh, kQd, kQg };

// The small-signal values of the operating point, and one evaluation's.
struct FetPoint {
    double Id = 0, Ig = 0, Gds = 0, Gm = 0, Gmr = 0, Ggs = 0;
    double Qd = 0, Qg = 0, Idh = 0;
    double dQd_dVds = 0, dQd_dVgs = 0, dQg_dVds = 0, dQg_dVgs = 0, dIdh_dVds = 0, dIdh_dVgs = 0;
};

// A transient iteration's record: beside the tables' values, the drain
// current and its slopes through the dispersion.
struct FetTranRecord : FetPoint {
    double IdT = 0, GmT = 0, GdsT = 0;
};

struct Instance {
    ElementTemplate tmplRd, tmplRg, tmplRs;
    int Dt, Gt, St, d, g, s, vgsm, vdsm; // terminals, internal nodes, measured voltages
    int internal[3], branch[2];
    int N;
    double Wtot, finger_ratio, width_ratio;
    bool NGiven, WtotGiven;
    double Gd, Gg, Gs, Ld, Lg, Ls, Rgm, Rsm, Rdm;
    FetPoint op;
    // Readable outputs (the operating point's).
    double Ggs, Gds, Gm, Gmr, dQg_dVds, dQg_dVgs, dQd_dVds, dQd_dVgs;
    double Id, Ig, Is;
    int tranState, convolutionSlot; // two charge states; four convolutions
    // The kit's records: the kind's nodes (FetKind's order), the templates
    // of the intrinsic couplings and the elements of the two branch
    // equations.
    int node[8];
    double G[4], C[4];
    bool activeG[4], activeC[4];
    ElementTemplate tmplG[4], tmplC[4];
    SparseElement *pairG[4][2];
    SparseElement *equationElements[2][5];
    // The elements of the harmonic-balance pair stamps (FetKind's order).
    SparseElement *hbPairs[10][2];
    // The instance's last evaluation of the tables: a Newton load's point
    // comes back at the check that follows it.
    mutable TableRepeat<5> repeat;
};

inline Model *model_of(const InstKnot *instance)
{
    return instance->model ? static_cast<Model *>(instance->model->model_data) : nullptr;
}
inline double voltage(const double *x, int row) { return x && row > 0 ? x[row] : 0.0; }

// ---- Parameters -------------------------------------------------------------

constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kCount = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC;
constexpr int kText = kParamSettable | kParamModifiable | kParamAffectsDC;

// The rows of a table transistor (table_data.h) with this kind's attributes.
#define ZVFET_INSTANCE_ROWS(FIELD) TABLE_FET_INSTANCE_ROWS(FIELD, kAll, kCount, Integer, kRecalcScales)
#define ZVFET_MODEL_ROWS(FIELD, PLAIN) TABLE_FET_MODEL_ROWS(FIELD, PLAIN, kAll, kText, kRecalcScales)

ParamDef ZVFET_InstParams[] = {ZVFET_INSTANCE_ROWS(TABLE_PARAM_DEF)};
ParamDef ZVFET_ModelParams[] = {ZVFET_MODEL_ROWS(TABLE_PARAM_DEF, TABLE_PARAM_DEF)};

const char *ZVFET_TerminalNames[] = {"drain", "gate", "source"};

const ParamField kModelFields[] = {ZVFET_MODEL_ROWS(TABLE_MODEL_FIELD, TABLE_NO_FIELD)};
const ParamField kInstanceFields[] = {ZVFET_INSTANCE_ROWS(TABLE_INSTANCE_FIELD)};
const FieldMap kFieldMap = {.instance = kInstanceFields, .model = kModelFields};

// The model look-up: an inductance changes only on a model that was given
// the resistance of its branch; Tnom holds nothing.
int lookup(Model *m, int id, FieldRef *out, int mode) { return fet_model_lookup(kModelFields, m, id, out, mode); }

// ---- Data and evaluation ------------------------------------------------------

// The values of every table at (Vds, Vgs) into the model's buffer, through
// the spline bias_table_spline gave; false after the status line.
bool tables_at(const Model *m, const TableSplineEntries *spline, double Vds, double Vgs)
{
    if (!m->values || !bias_table_at_with(m->cr, spline, Vds, Vgs, m->values, m->stride)) {
        status_puts("can not get value.\n");
        return false;
    }
    return true;
}

struct Group {
    double Id, Ig, Qd, Qg, Idh;
};

// The tables of one point's values as the tables hold them (before the
// width ratio); an absent table, and a ZV_MOSFET's gate current, read 0.
inline Group group_of(const Model *m, const double *values)
{
    return {values[m->slot[kId]], values[m->slot[kIg]], values[m->slot[kQd]], values[m->slot[kQg]],
            values[m->slot[kIdh]]};
}

bool groups_at(const Model *m, const TableSplineEntries *spline, double Vds, double Vgs, Group *g)
{
    if (!tables_at(m, spline, Vds, Vgs))
        return false;
    *g = group_of(m, m->values);
    return true;
}

inline double step_of(double V) { return std::max(std::fabs(V) * kDifferenceStep, kDifferenceStep); }

// The tables of a record's point, as group_of reads them.
inline Group group_of(const double (&values)[5])
{
    return {values[kId], values[kIg], values[kQd], values[kQg], values[kIdh]};
}

// The currents, charges and their slopes at (Vds, Vgs), times the width
// ratio, each slope a backward difference in one coordinate; one
// interpolation per point gives both groups, and the three points go in one
// walk of the table's spline where it has one (spline, from
// bias_table_spline), or come from the instance's record or `shared` where
// one holds them. The slopes difference the table's values and scale after,
// so that they scale with the width ratio exactly: a sensitivity to Wtot
// differences them again, and rounding noise of the scaled values would be
// magnified by the second step. Into a record fresh from its zeros (what is
// not asked for stays 0). Without Charges the operating-point group (Qd, Qg,
// Idh and their slopes) is not formed and stays 0: the DC Newton load reads
// the DC group alone.
template <bool Charges>
[[gnu::always_inline]] inline void evaluate_groups(const Model *m, const Instance *d,
                                                   const TableSplineEntries *spline, TableRepeat<5> *shared,
                                                   double Vds, double Vgs, int bits, FetPoint *out)
{
    FetPoint &p = *out;
    Group at{}, below_ds{}, below_gs{};
    const bool slopes = bits & (kWantDCSlopes | kWantChargeSlopes);
    const double hd = step_of(Vds), hg = step_of(Vgs);
    TableRepeat<5> *const records[2] = {&d->repeat, shared};
    const int from = Charges ? m->first_position : m->dc_from, count = Charges ? m->stride : m->dc_count;
    const int *slot = Charges ? m->slot : m->dc_slot;
    if (const TableRepeat<5> *r = m->values ? repeated_table_at(m->cr, spline, Vds, Vgs, hd, hg, slopes, from,
                                                                m->values, count, slot, Charges ? 5 : 2, records)
                                            : nullptr) {
        at = group_of(r->value[0]);
        if (slopes) {
            below_ds = group_of(r->value[1]);
            below_gs = group_of(r->value[2]);
        }
    } else {
        if (!groups_at(m, spline, Vds, Vgs, &at))
            return;
        below_ds = below_gs = at;
        if (slopes) {
            groups_at(m, spline, Vds - hd, Vgs, &below_ds);
            groups_at(m, spline, Vds, Vgs - hg, &below_gs);
        }
    }
    const double b = d->width_ratio;
    p.Id = at.Id * b;
    p.Ig = at.Ig * b;
    if constexpr (Charges) {
        p.Qd = at.Qd * b;
        p.Qg = at.Qg * b;
        p.Idh = at.Idh * b;
    }
    if (!slopes)
        return;
    p.Gds = (at.Id - below_ds.Id) / hd * b;
    p.Gmr = (at.Ig - below_ds.Ig) / hd * b;
    if constexpr (Charges) {
        p.dQd_dVds = (at.Qd - below_ds.Qd) / hd * b;
        p.dQg_dVds = (at.Qg - below_ds.Qg) / hd * b;
        p.dIdh_dVds = (at.Idh - below_ds.Idh) / hd * b;
    }
    p.Gm = (at.Id - below_gs.Id) / hg * b;
    p.Ggs = (at.Ig - below_gs.Ig) / hg * b;
    if constexpr (Charges) {
        p.dQd_dVgs = (at.Qd - below_gs.Qd) / hg * b;
        p.dQg_dVgs = (at.Qg - below_gs.Qg) / hg * b;
        p.dIdh_dVgs = (at.Idh - below_gs.Idh) / hg * b;
    }
    if (m->mosfet)
        p.Ig = p.Ggs = p.Gmr = 0.0;
}

void evaluate_into(const Model *m, const Instance *d, double Vds, double Vgs, int bits, FetPoint *out)
{
    evaluate_groups<true>(m, d, bias_table_spline(m->cr), &m->repeat, Vds, Vgs, bits, out);
}

// Reads block "cr" (the tables id, ig, idh, qd and qg over the measured
// voltages) and block "para" (the scalars by name), each with one read.
void read_model_data(Model *m)
{
    static const char *const kTables[5] = {"id", "ig", "idh", "qd", "qg"};
    MMfree(m->values);
    m->values = nullptr;
    m->value_count = 0;
    m->stride = 1;
    // The records of the tables read before.
    m->repeat.kind = TableRepeatKind::None;
    m->sample_repeats.release();
    std::fill(std::begin(m->position), std::end(m->position), -1);
    m->first_position = 0;
    if (read_bias_table(&m->source, "cr", "*", &m->cr, 2, "id", m->name)) {
        m->value_count = table_variable_count(&m->cr.tree);
        m->stride = m->value_count + 1;
        // One evaluation's values at its point and its two backward steps.
        m->values = static_cast<double *>(MMcalloc(3 * m->stride, sizeof(double)));
        if (!m->values)
            raise_memory_error();
        for (int k = 0; k < 5; ++k)
            if ((m->position[k] = table_variable_index(&m->cr.tree, kTables[k])) < 0)
                PrintErrorMessages(kLevelError, nullptr, "    Could not read `%s' data in `%s' in model `%s'.",
                                   kTables[k], m->source.text ? m->source.text : "", m->name);
        m->first_position = m->value_count;
        for (int at : m->position)
            if (at >= 0)
                m->first_position = std::min(m->first_position, at);
        if (m->first_position == m->value_count)
            m->first_position = 0;
        for (int k = 0; k < 5; ++k)
            m->slot[k] = m->position[k] < 0 || (k == kIg && m->mosfet) ? m->value_count : m->position[k];
        // The DC group's positions; without either table every position is
        // walked, and both read 0.
        std::fill(std::begin(m->dc_slot), std::end(m->dc_slot), -1);
        m->dc_slot[kId] = m->position[kId];
        m->dc_slot[kIg] = m->mosfet ? -1 : m->position[kIg];
        const int low = std::min(m->dc_slot[kId] < 0 ? m->value_count : m->dc_slot[kId],
                                 m->dc_slot[kIg] < 0 ? m->value_count : m->dc_slot[kIg]);
        const int high = std::max(m->dc_slot[kId], m->dc_slot[kIg]);
        m->dc_from = high < 0 ? m->first_position : low;
        m->dc_count = high < 0 ? m->stride : high + 1;
    }
    ip_pvalue para{};
    if (!read_table(&m->source, "para", "*", &para, "width", m->name))
        return;
    std::vector<double> v(static_cast<size_t>(std::max(table_variable_count(&para), 1)));
    if (!interpolate_table(&para, 0.0, 0.0, 1, v.data(), (int)v.size())) {
        status_puts("can not get value.\n");
        sym_clear_constant(&para);
        return;
    }
    struct Scalar {
        const char *name;
        double *into;
        bool read;
    } scalars[] = {
        {"width", &m->width, true}, {"Rs", &m->RsData, true}, {"Rg", &m->RgData, true},
        {"Rd", &m->RdData, true},   {"Ls", &m->Ls, !m->LsGiven}, {"Lg", &m->Lg, !m->LgGiven},
        {"Ld", &m->Ld, !m->LdGiven}, {"nfg", &m->nfg, true},   {"r1s", &m->r1s, true},
        {"r2s", &m->r2s, true},     {"taug", &m->taug, true}, {"tau", &m->tau, true},
    };
    for (const Scalar &scalar : scalars) {
        if (!scalar.read)
            continue;
        const int at = table_variable_index(&para, scalar.name);
        if (at >= 0)
            *scalar.into = v[(size_t)at];
        else if (scalar.into == &m->taug)
            m->taug = 0.0; // a data set without a gate delay has none
        else
            PrintErrorMessages(kLevelError, nullptr, "    Could not read `%s' data in `%s' in model `%s'.",
                               scalar.name, m->source.text ? m->source.text : "", m->name);
    }
    sym_clear_constant(&para);
}

void initialize_instance(const Model *m, Instance *d)
{
    const double b = d->WtotGiven && m->width != 0.0 ? d->Wtot / m->width : 1.0;
    if (d->WtotGiven && (b < 0.005 || b > 200))
        PrintErrorMessages(kLevelWarning, nullptr, "    Please check the value and units of device width.\n");
    const double c = d->NGiven && m->nfg != 0.0 ? d->N / m->nfg : 1.0;
    d->width_ratio = b;
    d->finger_ratio = c;
    d->Gg = m->RgGiven ? 1.0 / m->Rg : m->RgData != 0.0 ? c * c / (b * m->RgData) : kShortConductance;
    d->Gs = m->RsGiven ? 1.0 / m->Rs : m->RsData != 0.0 ? b / m->RsData : kShortConductance;
    d->Gd = m->RdGiven ? 1.0 / m->Rd : m->RdData != 0.0 ? b / m->RdData : kShortConductance;
    d->Rgm = (m->RsData + m->r1s + m->RgData) / b;
    d->Rdm = (m->RsData + m->r2s + m->RdData) / b;
    d->Rsm = m->RsData / b;
    d->Ld = m->Ld;
    d->Lg = m->Lg;
    d->Ls = m->Ls;
}

// ---- Creation ----------------------------------------------------------------

int CreateZVFET_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    // W, a real width, and N, an integer count of fingers.
    auto take = [&](Instance *d, const DeviceParamView &p) {
        if (p.id == 1) {
            double x;
            if (!read_real(p.value, &x))
                return CardTake::NotANumber;
            d->Wtot = x;
            d->WtotGiven = true;
            if (x <= 0)
                set_error(error, "Value of `%s' should be positive.\n", p.name);
            else if (x > 1)
                PrintErrorMessages(kLevelWarning, instance_path(instance),
                                   "    The width parameter `W' (in meters) is too large.");
        } else if (p.id == 2) {
            const ip_pvalue *v = p.value;
            if (!v || v->ndims != 0 || v->type != SYM_INTEGER) {
                set_error(error, "Expected an integer for parameter `%s'.\n", p.name);
                return CardTake::Taken;
            }
            d->N = v->value.i;
            d->NGiven = true;
            if (d->N <= 0)
                set_error(error, "Value of `%s' should be positive.\n", p.name);
        } else {
            return CardTake::Unknown;
        }
        return CardTake::Taken;
    };
    if (!take_instance_card<Instance>(kInstanceFields, instance, count, params, error, take, {.kind = "ZV_FET"}))
        return 0;
    junction_check_instance(instance, model_of(instance) != nullptr, error);
    return 0;
}

ModelKnot *create_model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error, bool mosfet)
{
    return create_table_fet_model<Model, lookup>(kModelFields, name, anchor, count, params, error, "ZV_FET",
                                                 SourceWording::Transistor, 21, [&](Model *m) {
                                                     m->tau = 1e-4;
                                                     m->mosfet = mosfet;
                                                 });
}

ModelKnot *CreateZVFET_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    return create_model(name, anchor, count, params, error, false);
}
ModelKnot *CreateZVMOS_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    return create_model(name, anchor, count, params, error, true);
}

void DestroyZVFET_Model(ModelKnot *knot)
{
    if (Model *m = knot ? static_cast<Model *>(knot->model_data) : nullptr) {
        release_table_source(&m->source);
        release_bias_table(&m->cr);
        MMfree(m->values);
        m->values = nullptr;
        m->sample_repeats.release();
    }
    destroy_junction_model<Model>(knot);
}

// ---- Set-up ------------------------------------------------------------------

// The kit's nodes, templates and equation elements of an instance.
void set_up_kit(SparseMatrix *matrix, Instance *d);

int SetUpZVFETs(ModelKnot *first)
{
    for_each_model<Model>(first, [](ModelKnot *, Model *m) { read_model_data(m); });
    for_each_model_instance<Model, Instance>(first, [](InstKnot *instance, Model *m, Instance *d) {
        const char *path = instance_path(instance);
        d->Dt = node_of(instance, 0);
        d->Gt = node_of(instance, 1);
        d->St = node_of(instance, 2);
        d->d = junction_bind_internal_node(d->internal[0], path, ".d");
        d->g = junction_bind_internal_node(d->internal[1], path, ".g");
        d->s = junction_bind_internal_node(d->internal[2], path, ".s");
        d->vgsm = bind_named_branch(d->branch[0], path, "Vgsm");
        d->vdsm = bind_named_branch(d->branch[1], path, "Vdsm");
        describe_topology(d->St, d->Gt, 1);
        describe_topology(d->St, d->Dt, 1);
        for (int row : {d->g, d->d, d->s, d->vgsm, d->vdsm})
            mark_needs_waveform(row);
        SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
        if (matrix) {
            // The elements of the intrinsic device and the branch rows, in
            // the order the matrix has always been built in (its ordering
            // and so its rounding follow the order elements are made in).
            const int rows[] = {d->vgsm, d->vgsm, d->vdsm, d->vdsm, d->g,    d->s,    d->d,
                                d->g,    d->s,    d->d,    d->vgsm, d->vgsm, d->vdsm, d->vdsm};
            const int cols[] = {d->vgsm, d->vdsm, d->vgsm, d->vdsm, d->vgsm, d->vgsm, d->vgsm,
                                d->vdsm, d->vdsm, d->vdsm, d->g,    d->s,    d->d,    d->s};
            for (int k = 0; k < (int)std::size(rows); ++k)
                spGetElement(matrix, rows[k], cols[k]);
            spGetAdmittance(matrix, d->Dt, d->d, &d->tmplRd);
            spGetAdmittance(matrix, d->Gt, d->g, &d->tmplRg);
            spGetAdmittance(matrix, d->St, d->s, &d->tmplRs);
        }
        set_up_kit(matrix, d);
        initialize_instance(m, d);
        d->repeat.kind = TableRepeatKind::None;
    });
    return 0;
}

// ---- Loads ---------------------------------------------------------------------

// The admittance of intrinsic coupling k (FetKind's order: the gate current
// by Vgsm and by Vdsm, then the drain current by each) at the operating
// point p and angular frequency w: the drain current follows the DC slopes
// below 1/tau and the high-frequency table's above it; the gate charge lags
// by taug.
std::complex<double> coupling_admittance(const Model *m, const FetPoint &p, double w, int k)
{
    using Cx = std::complex<double>;
    const Cx jw(0, w);
    if (k < 2) {
        const Cx gate_lag = 1.0 / (1.0 + jw * m->taug);
        return k == 0 ? p.Ggs + jw * p.dQg_dVgs * gate_lag : p.Gmr + jw * p.dQg_dVds * gate_lag;
    }
    const Cx low = 1.0 / (1.0 + jw * m->tau), high = jw * m->tau * low;
    return k == 2 ? p.Gm * low + p.dIdh_dVgs * high + jw * p.dQd_dVgs
                  : p.Gds * low + p.dIdh_dVds * high + jw * p.dQd_dVds;
}

// ---- Sensitivities ------------------------------------------------------------------

// Wtot reaches every part, and only when given (a ratio not given is 1
// whatever the value); N is a count and is not differenced.
bool fet_step(const DeviceIdView &view, Model *m, ParameterStep *s)
{
    s->recompute = kRecalcScales;
    if (!view.instance)
        return fet_model_step(view.number, m, s);
    Instance *d = record_of<Instance>(view.instance);
    if (!d || view.number != 1)
        return false;
    s->field = &d->Wtot;
    s->parts = kAllParts;
    s->step = d->WtotGiven ? parameter_step(d->Wtot, 0.0) : 0.0;
    return true;
}

// ---- Harmonic balance ------------------------------------------------------------

// The dispersion weights of one model's load, per frequency of the
// circuit's list: 1/(1 + jw tau) on the DC tables' current, jw tau/(1 + jw
// tau) on the high-frequency table's, and jw/(1 + jw taug) on the gate
// charge (its current delayed by the gate delay).
std::vector<SpectralVector> low_pass, high_pass, gate_delay;

// The sideband system takes them at its sidebands' (signed) frequencies.
void dispersion_weights(double tau, double taug)
{
    const int n = std::max(gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumLargeSignalFreqs, 1);
    low_pass.resize((size_t)n);
    high_pass.resize((size_t)n);
    gate_delay.resize((size_t)n);
    for (int k = 0; k < n; ++k) {
        const std::complex<double> jwt(0, spbOmega(k) * tau), low = 1.0 / (1.0 + jwt), high = jwt * low;
        const std::complex<double> jw(0, spbOmega(k)), delayed = jw / (1.0 + jw * taug);
        low_pass[(size_t)k] = {low.real(), low.imag()};
        high_pass[(size_t)k] = {high.real(), high.imag()};
        gate_delay[(size_t)k] = {delayed.real(), delayed.imag()};
    }
}

// ---- Warnings and operating-point output -----------------------------------------

// A bias outside the tables: the DC point's currents, and at each sample of
// a solved period every table.
constexpr TableWarning kExtrapolationWarning = {
    "ZV_FET evaluation", "    Extrapolation of %s data occurred while evaluating ZVFET:\n\t    %s.\n"};
// The evaluations of the checks (the DC group alone, or every table with
// Charges), with the test of the table's spline made once per model.
template <bool Charges, int Bits> struct TablesAt {
    const TableSplineEntries *prepare(const Model *m) const { return bias_table_spline(m->cr); }
    void operator()(const Model *m, const Instance *d, const double *x, const TableSplineEntries *spline) const
    {
        FetPoint p;
        evaluate_groups<Charges>(m, d, spline, &m->repeat, voltage(x, d->vdsm), voltage(x, d->vgsm), Bits, &p);
    }
};
constexpr TablesAt<false, kWantDC> currents_at{};
constexpr TablesAt<true, kWantDC | kWantCharges> all_tables_at{};

// ---- The kit's traits ---------------------------------------------------------

// The kind's nodes, in the frequency map's order: each terminal beside its
// internal node, then the rows of the two measured voltages.
constexpr int kNodeD = 0, kNodeDi = 1, kNodeG = 2, kNodeGi = 3, kNodeS = 4, kNodeSi = 5, kNodeGsm = 6,
              kNodeDsm = 7;
// The variables the tables are read at: the measured voltages, each a branch
// unknown against ground.
constexpr int kVds = 0, kVgs = 1;
// The branches: the drain and the gate current.
constexpr int kDrain = 0, kGate = 1;

struct FetKind : TableFetNoise<Instance, Model, FetPoint> {
    using Model = zvfet::Model;
    using Instance = zvfet::Instance;
    using Results = FetPoint;
    static constexpr const char *kName = "ZV_FET";
    static constexpr int kNodeCount = 8, kVarCount = 2;
    static constexpr nonlinear::NodePair kVarNodes[kVarCount] = {{kNodeDsm, -1}, {kNodeGsm, -1}};
    // The tables' drain and gate currents, each into the internal source
    // node, summed per node before they stamp.
    static constexpr int kBranchCount = 2;
    static constexpr nonlinear::NodePair kBranchNodes[kBranchCount] = {{kNodeDi, kNodeSi}, {kNodeGi, kNodeSi}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {
        {kGate, kVgs}, {kGate, kVds}, {kDrain, kVgs}, {kDrain, kVds}};
    // The tables' drain and gate charges, by the same variables.
    static constexpr int kChargeCount = 2;
    static constexpr nonlinear::NodePair kChargeNodes[kChargeCount] = {{kNodeDi, kNodeSi}, {kNodeGi, kNodeSi}};
    static constexpr nonlinear::Coupling kChargeCouplings[] = {
        {kGate, kVgs}, {kGate, kVds}, {kDrain, kVgs}, {kDrain, kVds}};
    // Each coupling onto its pair of elements, the templates left unused:
    // the charges' currents go with the couplings' admittances in AC, and
    // take no stamp of their own (activeC false).
    static constexpr bool kElementPairs = true;
    static constexpr int kNetBranches = 2;
    static constexpr bool kNetScaleMagnitudes = true;
    static constexpr int kMarkedBranches = 2;
    static constexpr int kMarkedNodes[] = {kNodeGsm, kNodeDsm};
    // The branch equations of the measured voltages, which take the DC
    // tables' currents in every analysis:
    //   Id Rsm + Ig Rgm - Vgsm + v(g', s') = 0,  Ig Rsm + Id Rdm - Vdsm + v(d', s') = 0.
    static constexpr nonlinear::BranchEquation<Instance> kBranchEquations[] = {
        {kNodeGsm, kVgs, {kNodeGi, kNodeSi}, {{kDrain, &Instance::Rsm}, {kGate, &Instance::Rgm}}},
        {kNodeDsm, kVds, {kNodeDi, kNodeSi}, {{kGate, &Instance::Rsm}, {kDrain, &Instance::Rdm}}},
    };

    static bool ready(const Instance *) { return true; }
    // The kit's evaluation flags are the table evaluation's own bits; the
    // kit's record is fresh from its zeros.
    static void evaluate(const double *v, Results *r, Instance *d, const Model *m, int flags)
    {
        evaluate_into(m, d, v[kVds], v[kVgs], flags, r);
    }
    // The DC Newton load (hook dc_model): each model's instances in one
    // loop, each evaluation forming the DC group alone, which is all the
    // load's stamps, branch equations and kept terminal currents read.
    // The test of the table's spline is made once per model and load.
    struct DcEvaluation {
        const TableSplineEntries *spline;
        [[gnu::always_inline]] Results operator()(const double *v, Instance *d, const Model *m, int flags) const
        {
            Results r;
            evaluate_groups<false>(m, d, spline, &m->repeat, v[kVds], v[kVgs], flags, &r);
            return r;
        }
    };
    template <typename Load> static bool dc_model(const Model *m, Load load)
    {
        load(DcEvaluation{bias_table_spline(m->cr)});
        return true;
    }
    static double current(const Results &r, int b) { return b == kDrain ? r.Id : r.Ig; }
    static double charge(const Results &r, int q) { return q == kDrain ? r.Qd : r.Qg; }
    static double charge_slope(const Results &r, int q, int var)
    {
        if (q == kDrain)
            return var == kVgs ? r.dQd_dVgs : r.dQd_dVds;
        return var == kVgs ? r.dQg_dVgs : r.dQg_dVds;
    }
    static double current_slope(const Results &r, int b, int var)
    {
        if (b == kDrain)
            return var == kVgs ? r.Gm : r.Gds;
        return var == kVgs ? r.Ggs : r.Gmr;
    }
    // The terminal currents the queries answer, of the last load.
    static void terminal_currents(Instance *d, const Results &r) { keep_fet_currents(d, r.Id, r.Ig); }
    // The operating point's record, and the outputs a query reads of it.
    static void small_signal(Instance *d, const Results &r)
    {
        d->op = r;
        keep_fet_outputs(d, {r.Ggs, r.Gds, r.Gm, r.Gmr, r.dQg_dVds, r.dQg_dVgs, r.dQd_dVds, r.dQd_dVgs});
    }
    static const Results &operating_record(const Instance *d) { return d->op; }
    // AC evaluates the operating point anew at each load; each coupling
    // loads its admittance (the dispersion and the gate lag) at once, then
    // the branch rows and the R-L parasitic branches.
    static bool ac_stale(const Model *) { return true; }
    static void ac_done(Model *) {}
    static bool ac_coupling(Instance *d, const Model *m, int k, double w)
    {
        const std::complex<double> y = coupling_admittance(m, d->op, w, k);
        add_complex(d->pairG[k][0], y.real(), y.imag());
        add_complex(d->pairG[k][1], -y.real(), -y.imag());
        return true;
    }
    static void ac_network(Instance *d, const Model *, double w)
    {
        load_ac_series_rl(d->tmplRd, d->Gd, w * d->Ld);
        load_ac_series_rl(d->tmplRg, d->Gg, w * d->Lg);
        load_ac_series_rl(d->tmplRs, d->Gs, w * d->Ls);
    }
    // The R-L parasitic branches, after the intrinsic device.
    static void linear_load(Instance *d, const Model *, const double *x, double *rhs, double *scale, bool matrix)
    {
        load_dc_parasitic(d->tmplRd, d->d, d->Dt, d->Gd, x, rhs, scale, matrix);
        load_dc_parasitic(d->tmplRg, d->g, d->Gt, d->Gg, x, rhs, scale, matrix);
        load_dc_parasitic(d->tmplRs, d->s, d->St, d->Gs, x, rhs, scale, matrix);
    }

    // The transient, the kit's pair form: the drain current is the
    // high-frequency table's plus the difference to the DC table through the
    // lag 1/(1 + tau s) (a recursive convolution started at its DC value, so
    // that a run from the DC point shows no dispersion transient), its slopes
    // the same blend; the branch equations keep the DC tables' current. The
    // charges add their currents over each step (the gate charge's state
    // first), each charge's capacitive conductance joining its coupling's in
    // one sum; then the R-L parasitic branches by recursive convolution.
    using TranResults = FetTranRecord;
    static constexpr bool kTranFoldedPairs = true;
    static constexpr int kTransientChargeOrder[kChargeCount] = {kGate, kDrain};
    static void tran_set_up(Instance *d, const Model *, Tran2Data *tran)
    {
        d->convolutionSlot = tran->n_rc_states;
        tran->n_rc_states += 4;
    }
    static void tran_evaluate(Instance *d, const Model *m, Tran2Data *tran, const double *v, TranResults *r)
    {
        evaluate_into(m, d, v[kVds], v[kVgs], kWantDCSlopes | kWantChargeSlopes, r);
        r->IdT = r->Id;
        r->GmT = r->Gm;
        r->GdsT = r->Gds;
        if (tran->time > 0) {
            double k = 0.0;
            const double y =
                tran_recconvolve_inverse_of_a_plus_bs(&k, tran, d->convolutionSlot, 1.0, m->tau, r->Id - r->Idh);
            r->IdT = r->Idh + y;
            r->GmT = r->dIdh_dVgs + (r->Gm - r->dIdh_dVgs) * k;
            r->GdsT = r->dIdh_dVds + (r->Gds - r->dIdh_dVds) * k;
        } else {
            tran_save_recconvolve_values(tran, d->convolutionSlot, r->Id - r->Idh, r->Id - r->Idh);
        }
        keep_fet_currents(d, r->IdT, r->Ig);
    }
    static double tran_current(const TranResults &r, int b) { return b == kDrain ? r.IdT : r.Ig; }
    static double tran_current_slope(const TranResults &r, int b, int var)
    {
        if (b == kDrain)
            return var == kVgs ? r.GmT : r.GdsT;
        return current_slope(r, b, var);
    }
    static void tran_network(Instance *d, const Model *, Tran2Data *tran, const TranResults &, const double *,
                             double *, double *, bool)
    {
        const bool stepping = tran->time > 0;
        load_tran_parasitic(tran, d->convolutionSlot + 1, d->tmplRd, d->d, d->Dt, d->Gd, d->Ld, stepping);
        load_tran_parasitic(tran, d->convolutionSlot + 2, d->tmplRs, d->s, d->St, d->Gs, d->Ls, stepping);
        load_tran_parasitic(tran, d->convolutionSlot + 3, d->tmplRg, d->g, d->Gt, d->Gg, d->Lg, stepping);
    }

    // Harmonic balance: the drain current split into its DC tables' part
    // through the low-pass 1/(1 + jw tau) and the high-frequency table's
    // through the high-pass jw tau/(1 + jw tau), the drain charge, the gate
    // current and the gate charge (weighed by jw/(1 + jw taug) on the current
    // side with a gate delay, as the AC load lags it), each with its
    // derivative waveforms in the columns of Vgsm and Vdsm; the branch
    // equations from the record; then the R-L parasitic branches.
    enum Wave { kWId, kWGm, kWGds, kWIdh, kWIdhGs, kWIdhDs, kWQd, kWQdGs, kWQdDs,
                kWIg, kWGgs, kWGmr, kWQg, kWQgGs, kWQgDs, kHbWaveCount };
    enum Weight { kLowPass, kHighPass, kGateDelay };
    static constexpr nonlinear::PairStamp kHbPairStamps[] = {
        {kDrain, kNodeGsm, kWId, kWGm, kLowPass, false},     {kDrain, kNodeDsm, -1, kWGds, kLowPass, false},
        {kDrain, kNodeGsm, kWIdh, kWIdhGs, kHighPass, false}, {kDrain, kNodeDsm, -1, kWIdhDs, kHighPass, false},
        {kDrain, kNodeGsm, kWQd, kWQdGs, -1, true},           {kDrain, kNodeDsm, -1, kWQdDs, -1, true},
        {kGate, kNodeGsm, kWIg, kWGgs, -1, false},            {kGate, kNodeDsm, -1, kWGmr, -1, false},
        {kGate, kNodeGsm, kWQg, kWQgGs, kGateDelay, true},    {kGate, kNodeDsm, -1, kWQgDs, kGateDelay, true},
    };
    static void hb_prepare_model(const Model *m)
    {
        dispersion_weights(m->tau, m->taug);
        m->hb_spline = bias_table_spline(m->cr);
    }
    // Each sample through the model's record of that sample.
    static void hb_sample(Instance *d, const Model *m, const double *v, int k, int, Results *r, double *const *w)
    {
        evaluate_groups<true>(m, d, m->hb_spline, m->sample_repeats.at(k, &m->repeat), v[kVds], v[kVgs],
                              kWantDCSlopes | kWantChargeSlopes, r);
        const FetPoint &p = *r;
        const double values[kHbWaveCount] = {p.Id,       p.Gm,       p.Gds,      p.Idh, p.dIdh_dVgs,
                                             p.dIdh_dVds, p.Qd,      p.dQd_dVgs, p.dQd_dVds,
                                             p.Ig,       p.Ggs,      p.Gmr,      p.Qg,  p.dQg_dVgs,
                                             p.dQg_dVds};
        put_wave_samples(w, k, values);
    }
    static const SpectralVector *hb_pair_weight(const Instance *, const Model *m, int weight)
    {
        if (weight == kGateDelay)
            return m->taug != 0.0 ? gate_delay.data() : nullptr;
        return weight == kLowPass ? low_pass.data() : high_pass.data();
    }
    static int hb_network(Instance *d, const Model *, int load_matrix, int)
    {
        load_spectral_parasitic(&d->tmplRd, d->Dt, d->d, d->Gd, d->Ld, load_matrix != 0);
        load_spectral_parasitic(&d->tmplRs, d->St, d->s, d->Gs, d->Ls, load_matrix != 0);
        load_spectral_parasitic(&d->tmplRg, d->Gt, d->g, d->Gg, d->Lg, load_matrix != 0);
        return 0;
    }

    // The sensitivities, the kit's stamp form (stamp_load_sensitivities,
    // stamp_d_op_point): each coupling's admittance as AC has it, the
    // measured voltages' rows, the Vgsm column before the Vdsm one; the
    // intrinsic device for a parameter reaching it, then the parasitic
    // branches a parameter reaches; the operating-point shift in Vgsm, then
    // Vdsm, at the transistors' outer step.
    static constexpr int kSensitivityVars[] = {kVgs, kVds};
    static constexpr int kSensitivityIntrinsicParts = kPartIntrinsic;
    static std::complex<double> small_signal_admittance(const Instance *, const Model *m, const Results &r, int k,
                                                        double w)
    {
        return coupling_admittance(m, r, w, k);
    }
    static void sensitivity_network(const Instance *d, const Model *, const double *, double c,
                                    const netdev::SensitivityTarget &target, int parts)
    {
        const double w = device_omega();
        if (parts & kPartDrain)
            load_parasitic_sensitivity(target, c, w, d->Dt, d->d, d->Gd, d->Ld);
        if (parts & kPartSource)
            load_parasitic_sensitivity(target, c, w, d->St, d->s, d->Gs, d->Ls);
        if (parts & kPartGate)
            load_parasitic_sensitivity(target, c, w, d->Gt, d->g, d->Gg, d->Lg);
    }
    static double op_point_step(double V) { return op_shift_step(V); }
    static void rederive(Instance *d, const Model *m, unsigned) { initialize_instance(m, d); }

    static constexpr int kReportCounts[4] = {14, 7, 6, 3};
    static constexpr const char *kReportNames[14] = {"Id",       "Ig",       "Is",       "Power",    "Gm",
                                                     "Gds",      "Ggs",      "dIg_dVds", "dQd_dVds", "dQd_dVgs",
                                                     "dQg_dVds", "dQg_dVgs", "Vgs",      "Vds"};
    static void report(const Instance *d, const Model *, const Results &p, const double *x, double *out)
    {
        const double vds = voltage(x, d->Dt) - voltage(x, d->St), vgs = voltage(x, d->Gt) - voltage(x, d->St);
        const double values[14] = {p.Id,       p.Ig,       -(p.Id + p.Ig), p.Id * vds + p.Ig * vgs, p.Gm,
                                   p.Gds,      p.Ggs,      p.Gmr,          p.dQd_dVds,              p.dQd_dVgs,
                                   p.dQg_dVds, p.dQg_dVgs, vgs,            vds};
        std::copy(std::begin(values), std::end(values), out);
    }
};

void set_up_kit(SparseMatrix *matrix, Instance *d)
{
    const int nodes[FetKind::kNodeCount] = {d->Dt, d->d, d->Gt, d->g, d->St, d->s, d->vgsm, d->vdsm};
    std::copy(std::begin(nodes), std::end(nodes), d->node);
    nonlinear::pair_kind_elements<FetKind>(matrix, d);
}

// What the shared wiring of a table transistor takes from this kind.
constexpr char kKindName[] = "ZV_FET";
using Kind = TableFetKind<Model, Instance, kKindName, initialize_instance, FetKind, currents_at, all_tables_at,
                          kExtrapolationWarning, fet_step, lookup,
                          kInstanceFields, ZVFET_InstParams, ZVFET_ModelParams>;

CktDevDescriptor ZVFETcktDevDescriptor = table_fet_entries<Kind>();

} // namespace zvfet

using namespace zvfet;

DeviceDescriptor gZVFET_Descriptor = nonlinear_descriptor<ZVFET_InstParams, ZVFET_ModelParams, ZVFET_TerminalNames>({
    .name = "ZV_FET",
    .description = "RU-Veru field effect transistor",
    .CreateInstance = CreateZVFET_Instance,
    .CreateModel = CreateZVFET_Model,
    .DestroyModel = DestroyZVFET_Model,
    .SetUp = SetUpZVFETs,
    .analysisTable = &ZVFETcktDevDescriptor,
});

DeviceDescriptor gZVMOS_Descriptor = [] {
    DeviceDescriptor d = named_descriptor(gZVFET_Descriptor, "ZV_MOSFET", "RU-Veru MOS Transistor");
    d.CreateModel = CreateZVMOS_Model;
    return d;
}();

constinit const devices::KindRegistration devices::kZVFETKind =
    junction_kind<kTableFetAccess<Kind>>("ZV_FET", &gZVFET_Descriptor, &kFieldMap);

constinit const devices::KindRegistration devices::kZVMOSFETKind =
    junction_kind<kTableFetAccess<Kind>>("ZV_MOSFET", &gZVMOS_Descriptor, &kFieldMap);
