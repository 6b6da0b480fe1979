// The measurement-table transistor "ZV_FET2": DC currents over the measured
// drain-source and gate-source voltages, and bias-dependent small-signal
// elements (capacitances Cgs, Cgd, Cds, the high-frequency conductances
// GdsAc and GmAc, a transconductance delay) that the kind turns into a
// large-signal model. Besides the measured voltages Vgsm and Vdsm (tied to
// the internal nodes through the data's access resistances) each instance
// has three more unknowns: V1dot and V2dot, the time derivatives of the
// intrinsic gate-source and drain-source voltages, and Ib, the drain branch
// current. Rows are numbered like the unknowns: the row of V1dot holds the
// drain-current equation
//   (Id - Ib + Qdot)/tau0 + GmAc V1dot + GdsAc V2dot + d/dt(Qdot - Ib) = 0,
//   Qdot = Cm V1dot - Cgd (V1dot - V2dot) + Cds V2dot,
// the row of V2dot the definition of V1dot and the row of Ib that of V2dot.
// Ib follows Id at low frequency and the high-frequency elements above
// 1/tau0. The gate current is Ig + Cgs V1dot + Cgd (V1dot - V2dot).
#include <algorithm>
#include <cmath>
#include <complex>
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
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "devices/spectral_support.h"
#include "devices/table/table_data.h"
#include "fourier/fourier.h"
#include "qcl/memory.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/table_extrapolation.h"
#include "utils/units.h"

namespace zvfet2 {

using namespace devices;

constexpr double kDifferenceStep = 9.4e-8;
constexpr double kShortConductance = 10000.0;
constexpr unsigned kRecalcScales = 0x1;
// The bias point of the delay that sets the transcapacitance.
constexpr double kDelayVds = 3.0, kDelayVgs = -0.5;

// The data's positions, counting every variable the read matched (the
// sweep's own independent variable at 0 when the pattern matches it): in the
// all-data table (every variable of block "cr"), in the dc table (its
// variables named i...: the drain current at 0, the gate current at 1) and
// in the device vector of block "para" (positions 1 to 11 read).
constexpr int kCgsAt = 4, kCgdAt = 6, kCdsAt = 8, kGdsAcAt = 9, kGmAcAt = 10, kAllDataCount = 11;
constexpr int kDeviceCount = 12;
// The all-data table's positions of the five elements a record keeps, in
// the order Cgs, Cgd, Cds, GdsAc, GmAc.
constexpr int kElementSlots[5] = {kCgsAt, kCgdAt, kCdsAt, kGdsAcAt, kGmAcAt};

// What one evaluation of the tables leaves to be given again: the dc
// table's drain and gate currents, and the all-data table's elements.
struct TableRecords {
    TableRepeat<2> dc;
    TableRepeat<5> elements;
};

struct Model {
    char *name;
    TableSource source;
    double nfg, width, tau0;
    double Rs, Rd, Rg;             // the card's values
    double RsData, RdData, RgData; // the data's
    double r1s, r2s, Ls, Ld, Lg;
    bool RsGiven, RdGiven, RgGiven, LsGiven, LdGiven, LgGiven, Secured;
    unsigned RecalcPending, RecalcSinceAC;
    BiasTable all_data, dc, tau;
    // The last evaluation of the tables at any instance (the instances of a
    // model at one bias point evaluate them once), in harmonic balance one
    // for each time sample, and the delay at its fixed bias point.
    mutable TableRecords repeat;
    mutable SampleRecords<TableRecords> sample_repeats;
    mutable TableRepeat<1> delay_repeat;
};

// One evaluation: the DC group (Id, Ig and their slopes) and the small-signal
// group (six elements and their slopes), each slope a backward difference.
struct Point {
    double Id = 0, Ig = 0, dId_dVds = 0, dId_dVgs = 0, dIg_dVds = 0, dIg_dVgs = 0;
    double Cgs = 0, Cgd = 0, Cds = 0, Cm = 0, GdsAc = 0, GmAc = 0;
};

// One evaluation with the drain branch current of the solution.
struct Fet2Record : Point {
    double Ib = 0;
};

// Positions of the unknowns of an instance (and of their rows).
enum Unknown { kG, kD, kS, kGsm, kDsm, kV1, kV2, kIb, kUnknowns };

struct Instance {
    ElementTemplate tmplRd, tmplRg, tmplRs;
    int Dt, Gt, St; // the terminals
    int n[kUnknowns];
    int internal[3], branch[5];
    double N, Wtot, finger_ratio, width_ratio;
    bool NGiven, WtotGiven;
    double Gd, Gg, Gs, Ld, Lg, Ls, Rgm2, Rsm2, Rdm2;
    SparseElement *at[kUnknowns][kUnknowns];
    Point op;
    // Readable outputs (the operating point's).
    double Ggs, Gds, Gm, Gmr, dQg_dVds, dQg_dVgs, dQd_dVds, dQd_dVgs;
    double Id, Ig, Is;
    int tranState, derivativeSlot, convolutionSlot; // no charge states; three derivatives; three convolutions
    // The harmonic-balance weight of the two definition rows (a capacitance,
    // so that they measure currents); fixed for the analysis.
    double definition_scale;
    // The kit's records: the kind's nodes (Fet2Kind's order), the templates
    // of the gate current's and the drain branch current's couplings and the
    // elements of the five branch equations.
    int node[11];
    double G[3];
    bool activeG[3];
    ElementTemplate tmplG[3];
    SparseElement *pairG[3][2];
    SparseElement *equationElements[5][5];
    // The elements of the harmonic-balance stamps (Fet2Kind's order): the
    // gate current's pairs and the drain-current row's blocks; the largest
    // capacitance of the period's samples.
    SparseElement *hbPairs[4][2];
    SparseElement *hbBlocks[8];
    double hb_capacitance;
    // The instance's last evaluation of the tables: a Newton load's point
    // comes back at the check that follows it.
    mutable TableRecords repeat;
};

inline Model *model_of(const InstKnot *instance)
{
    return instance->model ? static_cast<Model *>(instance->model->model_data) : nullptr;
}
inline double voltage(const double *x, int row) { return x && row > 0 ? x[row] : 0.0; }
inline double step_of(double V) { return std::max(std::fabs(V) * kDifferenceStep, kDifferenceStep); }

// ---- Parameters -------------------------------------------------------------

constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kFixed = kParamSettable | kParamReadable | kParamAffectsDC;
constexpr int kText = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC;

// The rows of a table transistor (table_data.h) with this kind's attributes.
#define ZVFET_INSTANCE_ROWS(FIELD) TABLE_FET_INSTANCE_ROWS(FIELD, kAll, kFixed, Real, kRecalcScales)
#define ZVFET_MODEL_ROWS(FIELD, PLAIN) TABLE_FET_MODEL_ROWS(FIELD, PLAIN, kAll, kText, kRecalcScales)

ParamDef ZVFET_InstParams[] = {ZVFET_INSTANCE_ROWS(TABLE_PARAM_DEF)};
ParamDef ZVFET_ModelParams[] = {ZVFET_MODEL_ROWS(TABLE_PARAM_DEF, TABLE_PARAM_DEF)};

const char *ZVFET_TerminalNames[] = {"drain", "gate", "source"};

const ParamField kModelFields[] = {ZVFET_MODEL_ROWS(TABLE_MODEL_FIELD, TABLE_NO_FIELD)};
const ParamField kInstanceFields[] = {ZVFET_INSTANCE_ROWS(TABLE_INSTANCE_FIELD)};
const FieldMap kFieldMap = {.instance = kInstanceFields, .model = kModelFields};

// An inductance changes only on a model that was given the resistance of its
// branch; Tnom holds nothing.
int lookup(Model *m, int id, FieldRef *out, int mode) { return fet_model_lookup(kModelFields, m, id, out, mode); }

// ---- Data and evaluation ------------------------------------------------------

// The DC group at (Vds, Vgs) as the table holds it (before the width
// ratio), through the spline bias_table_spline gave; false (outputs kept)
// after the status line.
bool dc_at(const Model *m, const TableSplineEntries *spline, double Vds, double Vgs, double *Id, double *Ig)
{
    double v[2];
    if (!bias_table_at_with(m->dc, spline, Vds, Vgs, v, 2)) {
        status_puts("can not get the value.\n");
        return false;
    }
    *Id = v[0];
    *Ig = v[1];
    return true;
}

// The small-signal group of values v but Cm: the elements (Cgs, Cgd, Cds,
// GdsAc and GmAc at v[At[0 .. 5)]: the all-data table's positions, or a
// record's) times the width ratio.
constexpr int kRecordSlots[5] = {0, 1, 2, 3, 4};
template <const int (&At)[5]> void elements_of(const Instance *d, const double *v, Point *p)
{
    const double b = d->width_ratio;
    p->Cgs = v[At[0]] * b;
    p->Cgd = v[At[1]] * b;
    p->Cds = v[At[2]] * b;
    p->GdsAc = v[At[3]] * b;
    p->GmAc = v[At[4]] * b;
}

// The small-signal group at (Vds, Vgs), and Cm = -tau GmAc with the delay
// taken at one fixed bias point; false after the status line. Each table
// through the netlist function's path (bias_table_at).
bool elements_at(const Model *m, const Instance *d, double Vds, double Vgs, Point *p)
{
    double v[kAllDataCount], tau = 0.0;
    if (!bias_table_at(m->all_data, Vds, Vgs, v, kAllDataCount)) {
        status_puts("can not get the value.\n");
        return false;
    }
    elements_of<kElementSlots>(d, v, p);
    if (!bias_table_at(m->tau, kDelayVds, kDelayVgs, &tau, 1)) {
        status_puts("can not get the value.\n");
        return false;
    }
    p->Cm = -tau * p->GmAc;
    return true;
}

// The delay at its fixed bias point by the prepared spline, from the
// model's record after the first evaluation; false, with nothing
// evaluated, where the spline cannot take it.
bool delay_walked(const Model *m, double *tau)
{
    static constexpr int kSlot[1] = {0};
    TableRepeat<1> *const records[1] = {&m->delay_repeat};
    double buffer[1];
    const TableRepeat<1> *r = repeated_table_at(m->tau, bias_table_spline(m->tau), kDelayVds, kDelayVgs, 0.0, 0.0,
                                                false, 0, buffer, 1, kSlot, 1, records);
    if (!r)
        return false;
    *tau = r->value[0][0];
    return true;
}

// The all-data table's elements at (Vds, Vgs) and, with `steps`, at the
// drain and the gate step, by the prepared spline: from the first of the
// instance's record and `shared` that holds that evaluation, or walked and
// kept in both. Null, with nothing evaluated, where the spline cannot take
// the points.
const TableRepeat<5> *elements_walked(const Model *m, const Instance *d, TableRecords *shared, double Vds, double Vgs,
                                      double hd, double hg, bool steps)
{
    double buffer[3 * kAllDataCount];
    TableRepeat<5> *const records[2] = {&d->repeat.elements, &shared->elements};
    return repeated_table_at(m->all_data, bias_table_spline(m->all_data), Vds, Vgs, hd, hg, steps, kCgsAt, buffer,
                             kAllDataCount, kElementSlots, 5, records);
}

// The small-signal group at (Vds, Vgs) as elements_at gives it: the delay
// and the point walked (or from the records) where the spline takes both,
// otherwise by elements_at.
bool elements_point(const Model *m, const Instance *d, TableRecords *shared, double Vds, double Vgs, Point *p)
{
    double tau = 0.0;
    const TableRepeat<5> *r = nullptr;
    if (delay_walked(m, &tau) && (r = elements_walked(m, d, shared, Vds, Vgs, 0.0, 0.0, false))) {
        elements_of<kRecordSlots>(d, r->value[0], p);
        p->Cm = -tau * p->GmAc;
        return true;
    }
    return elements_at(m, d, Vds, Vgs, p);
}

// The DC group with its slopes at (Vds, Vgs), times the width ratio;
// `slopes' false gives the values only. The slopes difference the table's
// own values and scale after, so that they scale with the width ratio
// exactly: a sensitivity to Wtot differences them again, and rounding
// noise of the scaled values would be magnified by the second step. The
// point and its two steps go in one walk of the table's spline where it
// has one, or come from the instance's record or `shared` where one holds
// them. Into a record fresh from its zeros (the slopes stay 0 without
// `slopes').
void evaluate_into(const Model *m, const Instance *d, TableRecords *shared, double Vds, double Vgs, bool slopes,
                   Point *out)
{
    static constexpr int kSlots[2] = {0, 1};
    Point &p = *out;
    const TableSplineEntries *spline = bias_table_spline(m->dc);
    const double hd = step_of(Vds), hg = step_of(Vgs);
    double v[6];
    TableRepeat<2> *const records[2] = {&d->repeat.dc, &shared->dc};
    // The values at the point, at the drain step and at the gate step.
    double Id, Ig, ds_Id, ds_Ig, gs_Id, gs_Ig;
    if (const TableRepeat<2> *r =
            repeated_table_at(m->dc, spline, Vds, Vgs, hd, hg, slopes, 0, v, 2, kSlots, 2, records)) {
        Id = r->value[0][0];
        Ig = r->value[0][1];
        ds_Id = r->value[1][0];
        ds_Ig = r->value[1][1];
        gs_Id = r->value[2][0];
        gs_Ig = r->value[2][1];
    } else {
        if (!dc_at(m, spline, Vds, Vgs, &Id, &Ig))
            return;
        ds_Id = gs_Id = Id;
        ds_Ig = gs_Ig = Ig;
        if (slopes) {
            dc_at(m, spline, Vds - hd, Vgs, &ds_Id, &ds_Ig);
            dc_at(m, spline, Vds, Vgs - hg, &gs_Id, &gs_Ig);
        }
    }
    const double b = d->width_ratio;
    p.Id = Id * b;
    p.Ig = Ig * b;
    if (!slopes)
        return;
    p.dId_dVds = (Id - ds_Id) / hd * b;
    p.dIg_dVds = (Ig - ds_Ig) / hd * b;
    p.dId_dVgs = (Id - gs_Id) / hg * b;
    p.dIg_dVgs = (Ig - gs_Ig) / hg * b;
}

Point evaluate(const Model *m, const Instance *d, TableRecords *shared, double Vds, double Vgs, bool slopes)
{
    Point p;
    evaluate_into(m, d, shared, Vds, Vgs, slopes, &p);
    return p;
}

Point evaluate_at(const Model *m, const Instance *d, const double *x, bool slopes)
{
    return evaluate(m, d, &m->repeat, voltage(x, d->n[kDsm]), voltage(x, d->n[kGsm]), slopes);
}

// The small-signal elements at (Vds, Vgs) into p and, by backward
// differences, their slopes by Vgs and Vds. Where the delay's table and
// the all-data table's walk cannot fail, the three points of the latter go
// in one walk (or come from the records, as in elements_walked);
// otherwise each point goes by elements_at, gate step first, so that any
// message comes where it came.
struct ElementSlopes {
    Point dVgs, dVds;
};
ElementSlopes elements_with_slopes(const Model *m, const Instance *d, TableRecords *shared, double Vds, double Vgs,
                                   Point *p)
{
    ElementSlopes s;
    const double hd = step_of(Vds), hg = step_of(Vgs);
    double tau = 0.0;
    const TableRepeat<5> *r = nullptr;
    const bool walked = delay_walked(m, &tau) && (r = elements_walked(m, d, shared, Vds, Vgs, hd, hg, true));
    if (walked) {
        elements_of<kRecordSlots>(d, r->value[0], p);
        p->Cm = -tau * p->GmAc;
    } else if (!elements_at(m, d, Vds, Vgs, p)) {
        return s;
    }
    // The elements at the point less those at (Vds - dvds, Vgs - dvgs),
    // point `at` of the walk's record (where there was one), over h.
    auto difference = [&](double dvds, double dvgs, int at, double h, Point *out) {
        Point below = *p;
        if (walked) {
            elements_of<kRecordSlots>(d, r->value[at], &below);
            below.Cm = -tau * below.GmAc;
        } else {
            elements_at(m, d, Vds - dvds, Vgs - dvgs, &below);
        }
        out->Cgs = (p->Cgs - below.Cgs) / h;
        out->Cgd = (p->Cgd - below.Cgd) / h;
        out->Cds = (p->Cds - below.Cds) / h;
        out->Cm = (p->Cm - below.Cm) / h;
        out->GdsAc = (p->GdsAc - below.GdsAc) / h;
        out->GmAc = (p->GmAc - below.GmAc) / h;
    };
    difference(0.0, hg, 2, hg, &s.dVgs);
    difference(hd, 0.0, 1, hd, &s.dVds);
    return s;
}

// Reads the all-data, dc and delay tables of block "cr" and the device
// vector of block "para" (by position: Rs, Rg, Rd, Ls, Lg, Ld, r1s, r2s,
// nfg, width, tau0 at 1 to 11).
void read_model_data(Model *m)
{
    // The records of the tables read before.
    m->repeat = TableRecords{};
    m->delay_repeat.kind = TableRepeatKind::None;
    m->sample_repeats.release();
    read_bias_table(&m->source, "cr", "*", &m->all_data, 2, "all data", m->name);
    read_bias_table(&m->source, "cr", "i*", &m->dc, 2, "dc", m->name);
    read_bias_table(&m->source, "cr", "tau", &m->tau, 2, "tau", m->name);
    ip_pvalue para{};
    if (!read_table(&m->source, "para", "*", &para, "device", m->name))
        return;
    double v[kDeviceCount];
    if (table_variable_count(&para) < kDeviceCount) {
        PrintErrorMessages(kLevelError, nullptr, "    The `device' data in `%s' of model `%s' hold fewer than %d values.",
                           m->source.text ? m->source.text : "", m->name, kDeviceCount);
    } else if (!interpolate_table(&para, 0.0, 0.0, 1, v, kDeviceCount)) {
        status_puts("can not get the value.\n");
    } else {
        m->RsData = v[1];
        m->RgData = v[2];
        m->RdData = v[3];
        if (!m->LsGiven)
            m->Ls = v[4];
        if (!m->LgGiven)
            m->Lg = v[5];
        if (!m->LdGiven)
            m->Ld = v[6];
        m->r1s = v[7];
        m->r2s = v[8];
        m->nfg = v[9];
        m->width = v[10];
        m->tau0 = v[11];
    }
    sym_clear_constant(&para);
}

// The width and finger ratios of the instance, its parasitic conductances
// (the card's resistance, else the data's scaled, else a short of 10000 S
// for a data resistance of 0) and the measured-voltage resistances.
void initialize_instance(const Model *m, Instance *d)
{
    const double b = d->WtotGiven && m->width != 0.0 ? d->Wtot / m->width : 1.0;
    const double c = d->NGiven && m->nfg != 0.0 ? d->N / m->nfg : 1.0;
    d->width_ratio = b;
    d->finger_ratio = c;
    d->Gg = m->RgGiven ? 1.0 / m->Rg : m->RgData != 0.0 ? c * c / (b * m->RgData) : kShortConductance;
    d->Gs = m->RsGiven ? 1.0 / m->Rs : m->RsData != 0.0 ? b / m->RsData : kShortConductance;
    d->Gd = m->RdGiven ? 1.0 / m->Rd : m->RdData != 0.0 ? b / m->RdData : kShortConductance;
    d->Rsm2 = m->RsData / b;
    d->Rgm2 = m->RsData / b + m->RgData * b / (c * c) + m->r1s;
    d->Rdm2 = m->RsData / b + m->RdData / b + m->r2s;
    d->Ld = m->Ld;
    d->Lg = m->Lg;
    d->Ls = m->Ls;
}

// ---- Creation ----------------------------------------------------------------

int CreateZVFET_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    // W and N, each a real number.
    auto take = [](Instance *d, const DeviceParamView &p) {
        if (p.id != 1 && p.id != 2)
            return CardTake::Unknown;
        double x;
        if (!read_real(p.value, &x))
            return CardTake::NotANumber;
        (p.id == 1 ? d->Wtot : d->N) = x;
        (p.id == 1 ? d->WtotGiven : d->NGiven) = true;
        return CardTake::Taken;
    };
    if (!take_instance_card<Instance>(kInstanceFields, instance, count, params, error, take, {.kind = "ZV_FET"}))
        return 0;
    junction_check_instance(instance, model_of(instance) != nullptr, error);
    return 0;
}

ModelKnot *CreateZVFET_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    return create_table_fet_model<Model, lookup>(kModelFields, name, anchor, count, params, error, "ZV_FET2",
                                                 SourceWording::SecondTransistor, 50, [](Model *m) { m->tau0 = 1e-4; });
}

void DestroyZVFET_Model(ModelKnot *knot)
{
    if (Model *m = knot ? static_cast<Model *>(knot->model_data) : nullptr) {
        release_table_source(&m->source);
        release_bias_table(&m->all_data);
        release_bias_table(&m->dc);
        release_bias_table(&m->tau);
        m->sample_repeats.release();
    }
    destroy_junction_model<Model>(knot);
}

// ---- Set-up ------------------------------------------------------------------

// The kit's nodes, templates and equation elements of an instance.
void set_up_kit(SparseMatrix *matrix, Instance *d);

int SetUpZVFET2s(ModelKnot *first)
{
    for_each_model<Model>(first, [](ModelKnot *, Model *m) { read_model_data(m); });
    for_each_model_instance<Model, Instance>(first, [](InstKnot *instance, Model *m, Instance *d) {
        static const char *const kBranchNames[5] = {"Vgsm", "Vdsm", "V1dot", "V2dot", "Id"};
        const char *path = instance_path(instance);
        d->Dt = node_of(instance, 0);
        d->Gt = node_of(instance, 1);
        d->St = node_of(instance, 2);
        d->n[kD] = junction_bind_internal_node(d->internal[0], path, ".d");
        d->n[kG] = junction_bind_internal_node(d->internal[1], path, ".g");
        d->n[kS] = junction_bind_internal_node(d->internal[2], path, ".s");
        for (int k = 0; k < 5; ++k)
            d->n[kGsm + k] = bind_named_branch(d->branch[k], path, kBranchNames[k]);
        describe_topology(d->St, d->Gt, 1);
        describe_topology(d->St, d->Dt, 1);
        for (int row : d->n)
            mark_needs_waveform(row);
        for (auto &row : d->at)
            std::fill(std::begin(row), std::end(row), nullptr);
        SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
        if (matrix) {
            auto get = [&](int row, int col) { d->at[row][col] = spGetElement(matrix, d->n[row], d->n[col]); };
            for (int row : {kGsm, kDsm})
                for (int col : {kGsm, kDsm})
                    get(row, col);
            for (int col : {kGsm, kDsm, kV1, kV2})
                for (int row : {kG, kS, kV1})
                    get(row, col);
            get(kV1, kIb);
            get(kGsm, kG);
            get(kGsm, kS);
            get(kDsm, kD);
            get(kDsm, kS);
            get(kV2, kV1);
            get(kIb, kV2);
            get(kD, kIb);
            get(kS, kIb);
            get(kV2, kG);
            get(kV2, kS);
            get(kIb, kD);
            get(kIb, kS);
            spGetAdmittance(matrix, d->Dt, d->n[kD], &d->tmplRd);
            spGetAdmittance(matrix, d->Gt, d->n[kG], &d->tmplRg);
            spGetAdmittance(matrix, d->St, d->n[kS], &d->tmplRs);
        }
        set_up_kit(matrix, d);
        initialize_instance(m, d);
        d->repeat = TableRecords{};
    });
    return 0;
}

// ---- Loads ---------------------------------------------------------------------

// A value into (row, col) and its negation into (source', col).
inline void add_gate_pair(Instance *d, int col, double re, double im = 0.0)
{
    add_complex(d->at[kG][col], re, im);
    add_complex(d->at[kS][col], -re, -im);
}

// The stamps of the small-signal elements and of the derivative definitions
// at the operating point p (where V1dot = V2dot = 0, so that the slopes of
// the elements carry no current) at angular frequency w, d/dt being jw: each
// (row, column, admittance) handed to `stamp', after the couplings' and the
// measured voltages' rows. The AC load adds them into the matrix; the
// sensitivities multiply them by the AC solution.
template <class Stamp> void reactive_ac_stamps(const Model *m, const Point &p, double w, Stamp stamp)
{
    using Cx = std::complex<double>;
    const double t0 = m->tau0;
    stamp(kG, kV1, Cx(p.Cgs + p.Cgd));
    stamp(kS, kV1, Cx(-(p.Cgs + p.Cgd)));
    stamp(kG, kV2, Cx(-p.Cgd));
    stamp(kS, kV2, Cx(p.Cgd));
    stamp(kV1, kGsm, Cx(p.dId_dVgs / t0));
    stamp(kV1, kDsm, Cx(p.dId_dVds / t0));
    stamp(kV1, kV1, Cx((p.Cm - p.Cgd) / t0 + p.GmAc, w * (p.Cm - p.Cgd)));
    stamp(kV1, kV2, Cx((p.Cds + p.Cgd) / t0 + p.GdsAc, w * (p.Cds + p.Cgd)));
    stamp(kV1, kIb, Cx(-1.0 / t0, -w));
    stamp(kV2, kG, Cx(0, w));
    stamp(kV2, kS, Cx(0, -w));
    stamp(kIb, kD, Cx(0, w));
    stamp(kIb, kS, Cx(0, -w));
}


// ---- Sensitivities ------------------------------------------------------------------

// Wtot and N reach every part (the finger ratio enters the gate resistance
// of the measured-voltage rows as well as the gate branch), and only when
// given: a ratio not given is 1 whatever the value.
bool fet2_step(const DeviceIdView &view, Model *m, ParameterStep *s)
{
    s->recompute = kRecalcScales;
    if (!view.instance)
        return fet_model_step(view.number, m, s);
    Instance *d = record_of<Instance>(view.instance);
    if (!d || (view.number != 1 && view.number != 2))
        return false;
    s->field = view.number == 1 ? &d->Wtot : &d->N;
    s->parts = kAllParts;
    s->step = (view.number == 1 ? d->WtotGiven : d->NGiven) ? parameter_step(*s->field, 0.0) : 0.0;
    return true;
}

// ---- Harmonic balance ---------------------------------------------------------------

// The elements of one sample with their slopes by Vgs and Vds; the slopes
// only with `slopes'. The tables' values come from the instance's record
// or `shared` where one holds them.
struct Sample {
    Point p;
    ElementSlopes s;
};
Sample evaluate_sample(const Model *m, const Instance *d, TableRecords *shared, double Vds, double Vgs, bool slopes)
{
    Sample e;
    e.p = evaluate(m, d, shared, Vds, Vgs, slopes);
    if (slopes)
        e.s = elements_with_slopes(m, d, shared, Vds, Vgs, &e.p);
    else
        elements_point(m, d, shared, Vds, Vgs, &e.p);
    return e;
}

// ---- Extrapolation check ---------------------------------------------------------

// A bias outside the tables: the DC point's currents, and at each sample of
// a solved period the currents and the small-signal elements. The kind's
// texts name ZV_FET where ZV_FET's own name ZVFET.
constexpr TableWarning kExtrapolationWarning = {
    "ZVFET evaluation", "    Extrapolation of %s data occurred while evaluating ZV_FET:\n\t    %s.\n"};
void currents_at(const Model *m, const Instance *d, const double *x) { evaluate_at(m, d, x, false); }
void all_tables_at(const Model *m, const Instance *d, const double *x)
{
    Point p = evaluate_at(m, d, x, false);
    elements_point(m, d, &m->repeat, voltage(x, d->n[kDsm]), voltage(x, d->n[kGsm]), &p);
}

// ---- The kit's traits ---------------------------------------------------------

// The kind's nodes, in the frequency map's order: each terminal beside its
// internal node, then the rows of the measured voltages, of V1dot and V2dot
// and of the drain branch current.
constexpr int kNodeD = 0, kNodeDi = 1, kNodeG = 2, kNodeGi = 3, kNodeS = 4, kNodeSi = 5, kNodeGsm = 6,
              kNodeDsm = 7, kNodeV1 = 8, kNodeV2 = 9, kNodeIb = 10;
// The variables the tables are read at: the measured voltages, each a branch
// unknown against ground.
// The variables: the measured voltages the tables are read at, V1dot, V2dot
// and the drain branch current, each an unknown of the kind against ground.
constexpr int kVds = 0, kVgs = 1, kV1dot = 2, kV2dot = 3, kIbranch = 4;
// The branches: the gate current and the drain branch current; beside them
// the DC table's drain current, which the drain-current row takes.
constexpr int kGate = 0, kDrain = 1, kTableDrain = 2;

// A transient iteration's record: beside the evaluation, the slopes of the
// small-signal elements and the gate current with its capacitive part.
struct Fet2TranRecord : Fet2Record {
    ElementSlopes s;
    double ig = 0;
};

struct Fet2Kind : TableFetNoise<Instance, Model, Fet2Record> {
    using Model = zvfet2::Model;
    using Instance = zvfet2::Instance;
    using Results = Fet2Record;
    static constexpr const char *kName = "ZV_FET2";
    static constexpr int kNodeCount = 11, kVarCount = 5;
    static constexpr nonlinear::NodePair kVarNodes[kVarCount] = {
        {kNodeDsm, -1}, {kNodeGsm, -1}, {kNodeV1, -1}, {kNodeV2, -1}, {kNodeIb, -1}};
    static constexpr int kBranchCount = 2;
    static constexpr nonlinear::NodePair kBranchNodes[kBranchCount] = {{kNodeGi, kNodeSi}, {kNodeDi, kNodeSi}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{kGate, kVgs}, {kGate, kVds}, {kDrain, kIbranch}};
    // Each coupling onto its pair of elements, the templates left unused.
    static constexpr bool kElementPairs = true;
    static constexpr int kMarkedBranches = 2;
    static constexpr int kMarkedNodes[] = {kNodeGsm, kNodeDsm};
    // The branch equations at a DC point, where V1dot = V2dot = 0: the
    // measured voltages' rows (with the DC tables' currents), the
    // drain-current row Id - Ib = 0 and the two definitions, their slopes
    // in the measured voltages.
    static constexpr int kBranchEquationVars = 2;
    static constexpr nonlinear::BranchEquation<Instance> kBranchEquations[] = {
        {kNodeGsm, kVgs, {kNodeGi, kNodeSi}, {{kTableDrain, &Instance::Rsm2}, {kGate, &Instance::Rgm2}}},
        {kNodeDsm, kVds, {kNodeDi, kNodeSi}, {{kGate, &Instance::Rsm2}, {kTableDrain, &Instance::Rdm2}}},
        {kNodeV1, kIbranch, {-1, -1}, {{kTableDrain, nullptr}, {-1, nullptr}}},
        {kNodeV2, kV1dot, {-1, -1}, {{-1, nullptr}, {-1, nullptr}}},
        {kNodeIb, kV2dot, {-1, -1}, {{-1, nullptr}, {-1, nullptr}}},
    };

    static bool ready(const Instance *) { return true; }
    // The DC group, with its slopes for kWantSlopes; the small-signal
    // elements where the charges or their slopes are asked for; into the
    // kit's record, fresh from its zeros.
    static void evaluate(const double *v, Results *r, Instance *d, const Model *m, int flags)
    {
        evaluate_into(m, d, &m->repeat, v[kVds], v[kVgs], (flags & nonlinear::kWantSlopes) != 0, r);
        if (flags & (nonlinear::kWantCharges | nonlinear::kWantChargeSlopes))
            elements_point(m, d, &m->repeat, v[kVds], v[kVgs], r);
        r->Ib = v[kIbranch];
    }
    static double current(const Results &r, int b) { return b == kGate ? r.Ig : b == kDrain ? r.Ib : r.Id; }
    static double current_slope(const Results &r, int b, int var)
    {
        if (b == kDrain)
            return 1.0;
        if (b == kGate)
            return var == kVgs ? r.dIg_dVgs : r.dIg_dVds;
        return var == kVgs ? r.dId_dVgs : r.dId_dVds;
    }
    // The terminal currents the queries answer, of the last load.
    static void terminal_currents(Instance *d, const Results &r) { keep_fet_currents(d, r.Ib, r.Ig); }
    // The operating point's record, and the outputs a query reads of it.
    static void small_signal(Instance *d, const Results &r)
    {
        d->op = r;
        keep_fet_outputs(d, {r.dIg_dVgs, r.dId_dVds, r.dId_dVgs, r.dIg_dVds, -r.Cgd, r.Cgs + r.Cgd, r.Cds + r.Cgd,
                             r.Cm - r.Cgd});
    }
    // The operating point's record (its drain branch current is not read).
    static Results operating_record(const Instance *d)
    {
        Results r;
        static_cast<Point &>(r) = d->op;
        return r;
    }
    // AC evaluates the operating point anew at each load. The gate current's
    // couplings take its DC slopes and the drain branch its unit entries;
    // the measured voltages' rows are the kit's; the drain-current row and
    // the derivative definitions, whose small-signal form is not their DC
    // Jacobian, the kind's own, with the R-L parasitic branches.
    static constexpr int kAcBranchEquations = 2;
    static bool ac_stale(const Model *) { return true; }
    static void ac_done(Model *) {}
    static bool ac_coupling(Instance *d, const Model *, int k, double)
    {
        const double g = k == 0 ? d->op.dIg_dVgs : k == 1 ? d->op.dIg_dVds : 1.0;
        add_complex(d->pairG[k][0], g, 0.0);
        add_complex(d->pairG[k][1], -g, 0.0);
        return true;
    }
    static void ac_network(Instance *d, const Model *m, double w)
    {
        add_complex(d->at[zvfet2::kV2][zvfet2::kV1], -1.0, 0.0);
        add_complex(d->at[zvfet2::kIb][zvfet2::kV2], -1.0, 0.0);
        reactive_ac_stamps(m, d->op, w, [d](int row, int col, std::complex<double> y) {
            add_complex(d->at[row][col], y.real(), y.imag());
        });
        load_ac_series_rl(d->tmplRd, d->Gd, w * d->Ld);
        load_ac_series_rl(d->tmplRg, d->Gg, w * d->Lg);
        load_ac_series_rl(d->tmplRs, d->Gs, w * d->Ls);
    }
    // The R-L parasitic branches, after the intrinsic device.
    static void linear_load(Instance *d, const Model *, const double *x, double *rhs, double *scale, bool matrix)
    {
        load_dc_parasitic(d->tmplRd, d->n[kD], d->Dt, d->Gd, x, rhs, scale, matrix);
        load_dc_parasitic(d->tmplRg, d->n[kG], d->Gt, d->Gg, x, rhs, scale, matrix);
        load_dc_parasitic(d->tmplRs, d->n[kS], d->St, d->Gs, x, rhs, scale, matrix);
    }

    // The transient, the kit's pair form: the gate current with its
    // capacitive part over a step, the drain branch current Ib, the rows of
    // the measured voltages and the couplings' DC slopes are the kit's; at
    // time zero the drain-current row and the definitions are the DC
    // equations (V1dot = V2dot = 0, Ib = Id), over a step the full
    // drain-current row and the definition rows with the integration
    // formula's time derivatives (recorded from time zero on, so that the
    // first step starts from the DC point).
    using TranResults = Fet2TranRecord;
    static constexpr int kTranBranchEquations = 2;
    static void tran_set_up(Instance *d, const Model *, Tran2Data *tran)
    {
        d->derivativeSlot = tran->n_v_states;
        tran->n_v_states += 3;
        d->convolutionSlot = tran->n_rc_states;
        tran->n_rc_states += 3;
    }
    static void tran_evaluate(Instance *d, const Model *m, Tran2Data *tran, const double *v, TranResults *r)
    {
        const Sample e = evaluate_sample(m, d, &m->repeat, v[kVds], v[kVgs], true);
        static_cast<Point &>(*r) = e.p;
        r->s = e.s;
        r->Ib = v[kIbranch];
        const double V1 = v[kV1dot], V2 = v[kV2dot];
        r->ig = tran->time > 0 ? e.p.Ig + (V1 - V2) * e.p.Cgd + V1 * e.p.Cgs : e.p.Ig;
        keep_fet_currents(d, r->Ib, r->ig);
    }
    static double tran_current(const TranResults &r, int b) { return b == kGate ? r.ig : current(r, b); }
    // The drain-current row and the definition rows, then the R-L parasitic
    // branches. Over a step the rows are weighed into currents, as the DC
    // rows are, so that the convergence test measures them against the
    // current scale: the drain-current row by tau0, the definition rows by
    // the instance's capacitance.
    static void tran_network(Instance *d, const Model *m, Tran2Data *tran, const TranResults &r, const double *x,
                             double *rhs, double *scale, bool matrix)
    {
        using zvfet2::kIb, zvfet2::kV1, zvfet2::kV2;
        const bool stepping = tran->time > 0;
        const double alpha = stepping ? tran_get_dvdotdv(tran) : 0.0;
        const int *n = d->n;
        const Point &p = r;
        const ElementSlopes &ds = r.s;
        const double Ib = voltage(x, n[kIb]), V1 = voltage(x, n[kV1]), V2 = voltage(x, n[kV2]);
        const double vgs = voltage(x, n[kG]) - voltage(x, n[kS]), vds = voltage(x, n[kD]) - voltage(x, n[kS]);
        const double t0 = m->tau0;
        const double Qdot = (p.Cm - p.Cgd) * V1 + (p.Cgd + p.Cds) * V2;
        const double dQ = tran_get_dvdt(tran, d->derivativeSlot, Qdot - Ib);
        const double dvgs = tran_get_dvdt(tran, d->derivativeSlot + 1, vgs);
        const double dvds = tran_get_dvdt(tran, d->derivativeSlot + 2, vds);
        const double kd = stepping ? t0 : 1.0;
        const double kv = stepping ? std::max(std::fabs(p.Cgs) + std::fabs(p.Cgd) + std::fabs(p.Cds) + std::fabs(p.Cm),
                                              1e-15)
                                   : 1.0;
        const double row = stepping ? (p.Id - Ib + Qdot) + t0 * (p.GdsAc * V2 + p.GmAc * V1 + dQ) : p.Id - Ib;
        rhs[n[kV1]] -= row;
        scale[n[kV1]] += std::fabs(p.Id) + std::fabs(Ib) + (stepping ? std::fabs(t0 * dQ) + std::fabs(Qdot) : 0.0);
        rhs[n[kV2]] -= kv * ((stepping ? dvgs : 0.0) - V1);
        rhs[n[kIb]] -= kv * ((stepping ? dvds : 0.0) - V2);
        scale[n[kV2]] += kv * std::fabs(V1);
        scale[n[kIb]] += kv * std::fabs(V2);
        if (matrix) {
            add_real(d->at[kV2][kV1], -kv);
            add_real(d->at[kIb][kV2], -kv);
            if (!stepping) {
                add_real(d->at[kV1][kGsm], p.dId_dVgs);
                add_real(d->at[kV1][kDsm], p.dId_dVds);
                add_real(d->at[kV1][kIb], -1);
            } else {
                // The gate current's element slopes, and the drain-current
                // row's: its Qdot (plain and through d/dt) and the
                // high-frequency conductances.
                auto slope = [&](const Point &e, double dId) {
                    const double dQdot = (e.Cm - e.Cgd) * V1 + (e.Cgd + e.Cds) * V2;
                    return dId + dQdot + kd * (e.GdsAc * V2 + e.GmAc * V1 + alpha * dQdot);
                };
                add_gate_pair(d, kGsm, ds.dVgs.Cgd * (V1 - V2) + ds.dVgs.Cgs * V1);
                add_gate_pair(d, kDsm, ds.dVds.Cgd * (V1 - V2) + ds.dVds.Cgs * V1);
                add_gate_pair(d, kV1, p.Cgs + p.Cgd);
                add_gate_pair(d, kV2, -p.Cgd);
                add_real(d->at[kV1][kGsm], slope(ds.dVgs, p.dId_dVgs));
                add_real(d->at[kV1][kDsm], slope(ds.dVds, p.dId_dVds));
                add_real(d->at[kV1][kV1], (p.Cm - p.Cgd) * (1.0 + kd * alpha) + kd * p.GmAc);
                add_real(d->at[kV1][kV2], (p.Cds + p.Cgd) * (1.0 + kd * alpha) + kd * p.GdsAc);
                add_real(d->at[kV1][kIb], -1.0 - kd * alpha);
                add_real(d->at[kV2][kG], kv * alpha);
                add_real(d->at[kV2][kS], -kv * alpha);
                add_real(d->at[kIb][kD], kv * alpha);
                add_real(d->at[kIb][kS], -kv * alpha);
            }
        }
        load_tran_parasitic(tran, d->convolutionSlot, d->tmplRd, n[kD], d->Dt, d->Gd, d->Ld, stepping);
        load_tran_parasitic(tran, d->convolutionSlot + 1, d->tmplRs, n[kS], d->St, d->Gs, d->Ls, stepping);
        load_tran_parasitic(tran, d->convolutionSlot + 2, d->tmplRg, n[kG], d->Gt, d->Gg, d->Lg, stepping);
    }

    // Harmonic balance, per sample the evaluation of DC and transient, d/dt
    // as jw on each harmonic. As in transient the drain-current row is
    // weighed by tau0,
    //   Id - Ib + Qdot + tau0 (GmAc V1dot + GdsAc V2dot) + jw tau0 (Qdot - Ib),
    // and the definition rows by a capacitance of the instance, so that
    // every row measures a current against the current scale. The waveforms:
    // the gate current and its derivatives in the columns Vgsm, Vdsm, V1dot,
    // V2dot; the drain-current row's plain part and its part under d/dt,
    // each with the same four derivatives. The measured voltages' rows are
    // the kit's, from the record.
    enum Wave { kIg, kIgGs, kIgDs, kIgV1, kIgV2,
                kPlain, kPlainGs, kPlainDs, kPlainV1, kPlainV2,
                kRate, kRateGs, kRateDs, kRateV1, kRateV2, kHbWaveCount };
    static constexpr int kHbBranchEquations = 2;
    static constexpr nonlinear::PairStamp kHbPairStamps[] = {
        {kGate, kNodeGsm, kIg, kIgGs, -1, false},
        {kGate, kNodeDsm, -1, kIgDs, -1, false},
        {kGate, kNodeV1, -1, kIgV1, -1, false},
        {kGate, kNodeV2, -1, kIgV2, -1, false},
    };
    static constexpr nonlinear::WaveRow kHbWaveRows[] = {{kNodeV1, kPlain, false}, {kNodeV1, kRate, true}};
    static constexpr nonlinear::WaveBlock kHbWaveBlocks[] = {
        {kNodeV1, kNodeGsm, kPlainGs, false}, {kNodeV1, kNodeDsm, kPlainDs, false},
        {kNodeV1, kNodeV1, kPlainV1, false},  {kNodeV1, kNodeV2, kPlainV2, false},
        {kNodeV1, kNodeGsm, kRateGs, true},   {kNodeV1, kNodeDsm, kRateDs, true},
        {kNodeV1, kNodeV1, kRateV1, true},    {kNodeV1, kNodeV2, kRateV2, true},
    };
    // The scale of the definition rows is taken afresh at the analysis's
    // first load.
    static void hb_set_up(Instance *d) { d->definition_scale = 0.0; }
    static void hb_prepare(Instance *d, const Model *) { d->hb_capacitance = 0.0; }
    static void hb_sample(Instance *d, const Model *m, const double *v, int k, int load_matrix, Results *r,
                          double *const *w)
    {
        const double t0 = m->tau0;
        const double V1 = v[kV1dot], V2 = v[kV2dot], Ib = v[kIbranch];
        // Each sample through the model's record of that sample.
        const Sample e = evaluate_sample(m, d, m->sample_repeats.at(k, &m->repeat), v[kVds], v[kVgs],
                                         load_matrix != 0);
        const Point &p = e.p;
        static_cast<Point &>(*r) = p;
        const double a = p.Cm - p.Cgd, c = p.Cgd + p.Cds, Qdot = a * V1 + c * V2;
        auto dQdot = [&](const Point &s) { return (s.Cm - s.Cgd) * V1 + (s.Cgd + s.Cds) * V2; };
        auto dPlain = [&](const Point &s, double dId) { return dId + dQdot(s) + t0 * (s.GmAc * V1 + s.GdsAc * V2); };
        const double values[kHbWaveCount] = {
            p.Ig + p.Cgs * V1 + p.Cgd * (V1 - V2),
            p.dIg_dVgs + e.s.dVgs.Cgs * V1 + e.s.dVgs.Cgd * (V1 - V2),
            p.dIg_dVds + e.s.dVds.Cgs * V1 + e.s.dVds.Cgd * (V1 - V2),
            p.Cgs + p.Cgd,
            -p.Cgd,
            p.Id - Ib + Qdot + t0 * (p.GmAc * V1 + p.GdsAc * V2),
            dPlain(e.s.dVgs, p.dId_dVgs),
            dPlain(e.s.dVds, p.dId_dVds),
            a + t0 * p.GmAc,
            c + t0 * p.GdsAc,
            t0 * (Qdot - Ib),
            t0 * dQdot(e.s.dVgs),
            t0 * dQdot(e.s.dVds),
            t0 * a,
            t0 * c,
        };
        put_wave_samples(w, k, values);
        d->hb_capacitance =
            std::max(d->hb_capacitance, std::fabs(p.Cgs) + std::fabs(p.Cgd) + std::fabs(p.Cds) + std::fabs(p.Cm));
    }
    // The linear rows: the drain branch current, and kv (jw v(g', s') -
    // V1dot), kv (jw v(d', s') - V2dot) with the scale kv fixed at the
    // analysis's first load; then the R-L parasitic branches.
    static int hb_network(Instance *d, const Model *m, int load_matrix, int)
    {
        const int *n = d->n;
        if (d->definition_scale <= 0.0)
            d->definition_scale = std::max(d->hb_capacitance, 1e-15);
        const double kv = d->definition_scale;
        if (gCircuit->SmallSignalMode == 0) {
            spbLoadRealRHS(1.0, n[kD], n[kS], n[zvfet2::kIb], 0);
            spbLoadLinearC_RHS(kv, n[zvfet2::kV2], 0, n[kG], n[kS]);
            spbLoadRealRHS(-kv, n[zvfet2::kV2], 0, n[zvfet2::kV1], 0);
            spbLoadLinearC_RHS(kv, n[zvfet2::kIb], 0, n[kD], n[kS]);
            spbLoadRealRHS(-kv, n[zvfet2::kIb], 0, n[zvfet2::kV2], 0);
        }
        if (load_matrix) {
            spbLoadReal(1.0, d->at[kD][zvfet2::kIb]);
            spbLoadReal(-1.0, d->at[kS][zvfet2::kIb]);
            spbLoadReal(-1.0, d->at[zvfet2::kV1][zvfet2::kIb]);
            spbLoadLinearC(m->tau0, d->at[zvfet2::kV1][zvfet2::kIb], 1);
            spbLoadLinearC(kv, d->at[zvfet2::kV2][kG], 0);
            spbLoadLinearC(kv, d->at[zvfet2::kV2][kS], 1);
            spbLoadReal(-kv, d->at[zvfet2::kV2][zvfet2::kV1]);
            spbLoadLinearC(kv, d->at[zvfet2::kIb][kD], 0);
            spbLoadLinearC(kv, d->at[zvfet2::kIb][kS], 1);
            spbLoadReal(-kv, d->at[zvfet2::kIb][zvfet2::kV2]);
        }
        load_spectral_parasitic(&d->tmplRd, d->Dt, n[kD], d->Gd, d->Ld, load_matrix != 0);
        load_spectral_parasitic(&d->tmplRg, d->Gt, n[kG], d->Gg, d->Lg, load_matrix != 0);
        load_spectral_parasitic(&d->tmplRs, d->St, n[kS], d->Gs, d->Ls, load_matrix != 0);
        return 0;
    }

    // The sensitivities, the kit's stamp form (stamp_load_sensitivities,
    // stamp_d_op_point): the gate current's DC slopes and the drain branch
    // current's unit entries, the measured voltages' rows (the Vgsm column
    // before the Vdsm one), the definitions' -1 and the small-signal
    // elements; at DC the gate current (the drain branch current is an
    // unknown no parameter moves) and the residuals of the measured voltages'
    // rows and of the drain-current row Id - Ib; the intrinsic device for a
    // parameter reaching it, then the parasitic branches a parameter
    // reaches; the operating-point shift in Vgsm, then Vdsm, at the
    // transistors' outer step.
    static constexpr int kSensitivityVars[] = {kVgs, kVds};
    static constexpr int kSensitivityIntrinsicParts = kPartIntrinsic;
    static constexpr int kSensitivityDcBranches = 1;
    static constexpr int kSensitivityDcEquations = 3;
    static double small_signal_admittance(const Instance *, const Model *, const Results &r, int k, double)
    {
        return current_slope(r, kCurrentCouplings[k].branch, kCurrentCouplings[k].var);
    }
    template <class Stamp>
    static void own_small_signal(const Instance *d, const Model *m, const Results &r, double w, Stamp stamp)
    {
        const int *n = d->n;
        auto at = [&](int row, int col, std::complex<double> y) { stamp(n[row], n[col], y); };
        at(zvfet2::kV2, zvfet2::kV1, std::complex<double>(-1.0));
        at(zvfet2::kIb, zvfet2::kV2, std::complex<double>(-1.0));
        reactive_ac_stamps(m, r, w, at);
    }
    static void sensitivity_network(const Instance *d, const Model *, const double *, double c,
                                    const netdev::SensitivityTarget &target, int parts)
    {
        const double w = device_omega();
        const int *n = d->n;
        if (parts & kPartDrain)
            load_parasitic_sensitivity(target, c, w, d->Dt, n[kD], d->Gd, d->Ld);
        if (parts & kPartSource)
            load_parasitic_sensitivity(target, c, w, d->St, n[kS], d->Gs, d->Ls);
        if (parts & kPartGate)
            load_parasitic_sensitivity(target, c, w, d->Gt, n[kG], d->Gg, d->Lg);
    }
    static double op_point_step(double V) { return op_shift_step(V); }
    static void rederive(Instance *d, const Model *m, unsigned) { initialize_instance(m, d); }

    static constexpr int kReportCounts[4] = {16, 8, 6, 3};
    static constexpr const char *kReportNames[16] = {"Id",  "Ig",  "Is",  "Power", "Gm",       "Gds",
                                                     "GmAc", "GdsAc", "dIg_dVgs", "dIg_dVds", "Cgs", "Cgd",
                                                     "Cds", "Cm",  "Vgs", "Vds"};
    static void report(const Instance *d, const Model *, const Results &p, const double *x, double *out)
    {
        const double vds = voltage(x, d->Dt) - voltage(x, d->St), vgs = voltage(x, d->Gt) - voltage(x, d->St);
        const double values[16] = {p.Id,       p.Ig,       -(p.Id + p.Ig), p.Id * vds + p.Ig * vgs,
                                   p.dId_dVgs, p.dId_dVds, p.GmAc,         p.GdsAc,
                                   p.dIg_dVgs, p.dIg_dVds, p.Cgs,          p.Cgd,
                                   p.Cds,      p.Cm,       vgs,            vds};
        std::copy(std::begin(values), std::end(values), out);
    }
};

void set_up_kit(SparseMatrix *matrix, Instance *d)
{
    const int nodes[Fet2Kind::kNodeCount] = {d->Dt,       d->n[kD],   d->Gt,      d->n[kG],  d->St,    d->n[kS],
                                             d->n[kGsm], d->n[kDsm], d->n[kV1], d->n[kV2], d->n[kIb]};
    std::copy(std::begin(nodes), std::end(nodes), d->node);
    nonlinear::pair_kind_elements<Fet2Kind>(matrix, d);
}

// What the shared wiring of a table transistor takes from this kind.
constexpr char kKindName[] = "ZV_FET2";
using Kind = TableFetKind<Model, Instance, kKindName, initialize_instance, Fet2Kind, currents_at, all_tables_at,
                          kExtrapolationWarning, fet2_step, lookup,
                          kInstanceFields, ZVFET_InstParams, ZVFET_ModelParams>;

CktDevDescriptor ZVFET2_CktDevDescriptor = table_fet_entries<Kind>();

} // namespace zvfet2

using namespace zvfet2;

DeviceDescriptor gZVFET2_Descriptor = nonlinear_descriptor<ZVFET_InstParams, ZVFET_ModelParams, ZVFET_TerminalNames>({
    .name = "ZV_FET2",
    .description = "Field Effect Transistor",
    .CreateInstance = CreateZVFET_Instance,
    .CreateModel = CreateZVFET_Model,
    .DestroyModel = DestroyZVFET_Model,
    .SetUp = SetUpZVFET2s,
    .analysisTable = &ZVFET2_CktDevDescriptor,
});

constinit const devices::KindRegistration devices::kZVFET2Kind =
    junction_kind<kTableFetAccess<Kind>>("ZV_FET2", &gZVFET2_Descriptor, &kFieldMap);
