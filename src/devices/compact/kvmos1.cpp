// The KV_MOS1 kind: an empirical MOS transistor between drain, gate and
// source. Its channel current is a tanh-saturated form with a transconductance
// that tails off above a break voltage, given twice: once for DC and once for
// high frequencies. The difference between the two sets flows in a
// drain-source dispersion branch seen through the high pass
// j w tau/(1 + j w tau), tau = Rdb Cbs, so that the output conductance and the
// transconductance move from their DC values to their RF values above
// 1/(2 pi tau). The gate charge sits on two internal charge nodes (y behind
// Rid on the drain side, c behind Ris on the source side), and a body diode
// with breakdown joins drain and source. Five series resistances exist only
// when given.
#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/compact/compact.h"
#include "devices/compact/kvmos1.h"
#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_kind.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"
#include "devices/param_rows.h"
#include "devices/sensitivity_support.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"
#include "tran/tran.h"
#include "utils/param_messages.h"
#include "utils/units.h"

using namespace devices;
using devices::kvmos1::ChannelSet;
using devices::kvmos1::Point;

namespace {

constexpr unsigned kEverything = 0xFFFFFFFFu;
constexpr double kShortedSeries = 1e4;
constexpr double kDiodeLimitCurrent = 1000.0;
constexpr double kChannelThermal = 3.681754666666667e-23; // (8/3) k
constexpr double kResistorNoise = 5.522632e-23;          // 4 k

struct KVMOS1Model {
    char *name;
    double Vto, Gamma, Vgo, Gmmax, Delt, Vbreak, Lambda, Vsatm, Vgm, Is, N, Cdso, Vbi, Mj, Fc, Kbo, Vbr, Nbr, Rdb,
        Cbs, Gdbm, Kdb, Vdsm, Vgoac, Gmmaxac, Deltac, Vbreakac, Lambdaac, Vsatmac, Vgmac, Cgsmax, Cgso, Cgdo, Vinfl,
        Deltgs, Deltds, Ris, Rid, Rd, Rs, Rg, wBvg, wIdsmax, wBvds, wPmax;
    // Derived at initialisation.
    double NVt, invNVt, Vlow, E10, tau, F1, F2, F3;
    bool RdGiven, RsGiven, RgGiven, RidGiven, RisGiven, Secured, SoaGiven;
    // Set at pre-set-up: from then on the series branches exist or not.
    bool Placed;
    unsigned RecalcPending, RecalcSinceAC;
};

struct KVMOS1Instance {
    double Temp;
    bool TempGiven, NoiseOn;
    int d, dp, g, gp, s, sp, y, c;
    int ordinal[5]; // d', s', g', y, c as reserved at pre-set-up
    // The small-signal values of the operating point the queries and the
    // channel noise read (the couplings' own are G and C below).
    double gds, gm, gmr, dIdb_dVgs, dIdb_dVgd, dIdb_dVds, Cgc, Cgcgy, Cgy, Cgygc, Cds;
    // The couplings of the branch table (kCurrentCouplings, kChargeCouplings
    // of Kind): their stored slopes, whether they stamp, their templates.
    double G[6], C[5];
    bool activeG[6], activeC[5];
    ElementTemplate tmplG[6], tmplC[5];
    ElementTemplate tRd, tRs, tRg, tRid, tRis;
    double GRd, GRs, GRg, GRid, GRis, Gdb;
    double Is, Gdbm, Kdb;
    double gmax, Vdiomax, Imax0;
    double IdLast;
    int tranState, rcSlot;
    // The dispersion branch of the present transient load: its current
    // Gdb Vds + Idb, its conductance Gdb and its slopes by Vgs, Vds and Vgd.
    double tranDispersion, tranGdb, tranSlopes[3];
    // Device bypass: the bias and the point of the last full transient
    // evaluation (valid while hasLast).
    double lastVgs, lastVgd, lastVgc, lastVgy;
    Point last;
    bool hasLast;
};

KVMOS1Model *model_of(const InstKnot *instance)
{
    return instance->model ? static_cast<KVMOS1Model *>(instance->model->model_data) : nullptr;
}

double voltage_at(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

// ---- Tables ---------------------------------------------------------------------------------------------------------

constexpr int kAll = 0x37, kNoDC = 0x27, kWarningRow = 0x5;
// The recompute bit of a parameter whose change re-derives the model.
constexpr unsigned kReDerive = 0x4;
constexpr int kOutput = kParamReadable;

// Each parameter once: its name, attribute words, unit and help, and its
// member, given mark, check, re-derivation, sensitivity step and default.
#define KVMOS1_INSTANCE_ROWS(REAL, GIVEN, FIELD, HELP)                                                                 \
    GIVEN(1, Temp, TempGiven, kAll, gCelsius, "Device operating temperature",                                          \
            .flags = kFieldCelsius | kFieldCircuitTemperature | kFieldCreateOnly)                                      \
    FIELD(2, "Gds", gds, Real, {}, kOutput, gSiemens, kTypeReal, "Small signal drain to source conductance")           \
    FIELD(3, "Gm", gm, Real, {}, kOutput, gSiemens, kTypeReal, "Small signal Vgs to Ids transconductance")             \
    FIELD(4, "dIds_dVgd", gmr, Real, {}, kOutput, gSiemens, kTypeReal, "Small signal Vgd to Ids transconductance")     \
    REAL(5, dIdb_dVgs, kOutput, gSiemens, "Small signal Vgs to Idb transconductance")                                  \
    REAL(6, dIdb_dVgd, kOutput, gSiemens, "Small signal Vgd to Idb transconductance")                                  \
    REAL(7, dIdb_dVds, kOutput, gSiemens, "Small signal Vds to Idb transconductance")                                  \
    REAL(8, Cgc, kOutput, gFarads, "Small signal gate source capacitance")                                             \
    REAL(9, Cgcgy, kOutput, gFarads, "Small signal Vgy to Qgc transcapacitance")                                       \
    REAL(10, Cgy, kOutput, gFarads, "Small signal gate drain capacitance")                                             \
    REAL(11, Cgygc, kOutput, gFarads, "Small signal Vgc to Qgy transcapacitance")                                      \
    FIELD(12, "Noise", NoiseOn, Boolean, {}, kParamSettable, nullptr, kTypeBoolean, "Noise generation on/off",         \
            .flags = kFieldCreateOnly, .initial = 1)

// Every parameter that reaches a derived value or an instance copy re-derives
// the model when it changes (the diode constants, the conductances of the
// series resistances, tau and the copies of Gdbm and Kdb), so that a sweep or
// an optimisation of it acts; the others are read by the equations directly.
#define KVMOS1_MODEL_ROWS(REAL, GIVEN, FIELD, HELP)                                                                    \
    REAL(1001, Vto, kAll, gVolts, "Zero-bias threshold voltage", .recompute = kReDerive, .step = 0.1, .initial = 1)    \
    REAL(1002, Gamma, kAll, gPerVolt, "Vds dependent threshold parameter", .check = FieldCheck::NonNegative,           \
            .step = 1e-6)                                                                                              \
    REAL(1003, Vgo, kAll, gVolts, "Gate-source voltage where transconductance maximum", .recompute = kReDerive,        \
            .step = 0.001, .initial = 7)                                                                               \
    REAL(1004, Gmmax, kAll, gSiemens, "Peak transconductance parameter", .check = FieldCheck::NonNegative,             \
            .recompute = kReDerive, .step = 1e-6, .initial = 0.01)                                                     \
    REAL(1005, Delt, kAll, gVolts, "Transconductance tail-off rate parameter", .step = 0.001, .initial = 2)            \
    REAL(1006, Vbreak, kNoDC, gVolts, "Tail-off voltage", .step = 0.001, .initial = 4)                                 \
    REAL(1007, Lambda, kAll, gPerVolt, "Output conductance parameter", .step = 0.001)                                  \
    REAL(1008, Vsatm, kAll, gVolts, "Maximum saturation voltage", .check = FieldCheck::Positive, .step = 1e-6,         \
            .initial = 10)                                                                                             \
    REAL(1009, Vgm, kNoDC, gVolts, "Vgs where saturation voltage is Vsatm", .check = FieldCheck::Positive,             \
            .step = 1e-6, .initial = 5)                                                                                \
    REAL(1010, Is, kAll, gAmperes, "Reverse saturation current", .check = FieldCheck::NonNegative,                     \
            .recompute = kEverything, .step = 1e-14, .initial = 1e-14)                                                 \
    REAL(1011, N, kAll, nullptr, "Junction ideality factor", .check = FieldCheck::Positive, .recompute = kEverything,  \
            .step = 1, .initial = 1)                                                                                   \
    REAL(1012, Cdso, kAll, gFarads, "Zero-bias output capacitance", .check = FieldCheck::NonNegative, .step = 1e-20)   \
    REAL(1013, Vbi, kAll, gVolts, "Diode built-in potential", .recompute = kReDerive, .step = 0.001, .initial = 0.7)   \
    REAL(1014, Mj, kAll, nullptr, "Junction grading coefficient", .recompute = kReDerive, .step = 1e-6,                \
            .initial = 0.5)                                                                                            \
    REAL(1015, Fc, kAll, nullptr, "Depletion capacitance linearization point", .recompute = kReDerive, .step = 1e-6,   \
            .initial = 1e-4)                                                                                           \
    REAL(1016, Kbo, kNoDC, nullptr, "Breakdown current coefficient", .check = FieldCheck::NonNegative, .step = 1e-4,   \
            .initial = 1e-4)                                                                                           \
    REAL(1017, Vbr, kNoDC, gVolts, "Vds where breakdown current begins", .check = FieldCheck::NonNegative,             \
            .step = 0.001, .initial = 1e-4)                                                                            \
    REAL(1018, Nbr, kNoDC, nullptr, "Breakdown current exponent parameter", .check = FieldCheck::Positive, .step = 1,  \
            .initial = 2)                                                                                              \
    REAL(1019, Rdb, kNoDC, gOhms, "Dispersion source output impedance", .check = FieldCheck::Positive,                 \
            .recompute = kEverything, .step = 1, .initial = 1e9)                                                       \
    REAL(1020, Cbs, kNoDC, gFarads, "Trapping-state capacitance", .check = FieldCheck::NonNegative,                    \
            .recompute = kEverything, .step = 1e-15, .initial = 1.6e-13)                                               \
    REAL(1021, Gdbm, kNoDC, gSiemens, "Additional d-b branch conductance at Vds = VDSM",                               \
            .check = FieldCheck::NonNegative, .recompute = kEverything, .step = 1e-12)                                 \
    REAL(1022, Kdb, kNoDC, nullptr, "Dependence of d-b branch conductance with Vds",                                   \
            .check = FieldCheck::NonNegative, .recompute = kEverything, .step = 1e-12)                                 \
    REAL(1023, Vdsm, kAll, gVolts, "Voltage where additional d-b conductance is constant",                             \
            .check = FieldCheck::NonNegative, .step = 0.001, .initial = 1)                                             \
    REAL(1041, Vgoac, kAll, gVolts, "Gate-source voltage where transconductance maximum", .recompute = kReDerive,      \
            .step = 0.001, .initial = 7)                                                                               \
    REAL(1024, Gmmaxac, kAll, gSiemens, "Peak transconductance parameter (AC)", .check = FieldCheck::NonNegative,      \
            .recompute = kReDerive, .step = 1e-6, .initial = 0.06)                                                     \
    REAL(1025, Deltac, kAll, gVolts, "Transconductance tail-off rate parameter(AC)", .check = FieldCheck::Positive,    \
            .step = 2, .initial = 2)                                                                                   \
    REAL(1026, Vbreakac, kNoDC, gVolts, "Tail-off voltage(AC)", .step = 0.001, .initial = 4)                           \
    REAL(1027, Lambdaac, kAll, gPerVolt, "Output conductance parameter(AC)", .step = 0.001)                            \
    REAL(1028, Vsatmac, kAll, gVolts, "Maximum saturation voltage (AC)", .check = FieldCheck::Positive, .step = 1e-6,  \
            .initial = 10)                                                                                             \
    REAL(1029, Vgmac, kNoDC, gVolts, "Vgs where saturation voltage is Vsatm (AC)", .check = FieldCheck::Positive,      \
            .step = 1e-6, .initial = 5)                                                                                \
    REAL(1030, Cgsmax, kNoDC, gFarads, " Maximum of Cgs ", .check = FieldCheck::Positive, .step = 1e-15,               \
            .initial = 1e-12)                                                                                          \
    REAL(1031, Cgso, kNoDC, gFarads, " Constant portion of gate-source capacitance ", .check = FieldCheck::Positive,   \
            .step = 1e-15, .initial = 1e-13)                                                                           \
    REAL(1032, Cgdo, kNoDC, gFarads, " Constant portion of gate-drain capacitance ", .check = FieldCheck::Positive,    \
            .step = 1e-15, .initial = 1e-13)                                                                           \
    REAL(1033, Vinfl, kNoDC, gVolts, "Inflection point in Cgs-Vgs characteristic", .step = 1e-15, .initial = 5)        \
    REAL(1034, Deltgs, kAll, gVolts, "Cgs-Vgs transition voltage", .recompute = kReDerive, .step = 1, .initial = 1)    \
    REAL(1035, Deltds, kAll, gVolts, "Linear to saturation region transition parameter", .recompute = kReDerive,       \
            .step = 1, .initial = 1)                                                                                   \
    GIVEN(1036, Ris, RisGiven, kNoDC, gOhms, "Source end channel resistance", .check = FieldCheck::NonNegative,        \
            .recompute = kEverything, .step = 1e-4, .initial = 1)                                                      \
    GIVEN(1037, Rid, RidGiven, kNoDC, gOhms, "Drain end channel resistance", .check = FieldCheck::NonNegative,         \
            .recompute = kEverything, .step = 1e-4, .initial = 1)                                                      \
    GIVEN(1038, Rd, RdGiven, kAll, gOhms, "Drain resistance", .check = FieldCheck::NonNegative,                        \
            .recompute = kEverything, .step = 1e-4, .initial = 1)                                                      \
    GIVEN(1039, Rs, RsGiven, kAll, gOhms, "Source resistance", .check = FieldCheck::NonNegative,                       \
            .recompute = kEverything, .step = 1e-4, .initial = 1)                                                      \
    GIVEN(1040, Rg, RgGiven, kAll, gOhms, "Gate resistance", .check = FieldCheck::NonNegative,                         \
            .recompute = kEverything, .step = 1e-4, .initial = 1)                                                      \
    REAL(2001, wBvg, kWarningRow, gVolts, "Gate oxide breakdown voltage (warning)", .step = 10)                        \
    REAL(2005, wBvds, kWarningRow, gVolts, "Drain-source breakdown voltage (warning)", .step = 10)                     \
    REAL(2004, wIdsmax, kWarningRow, gAmperes, "Maximum drain-source current (warning)", .step = 0.1)                  \
    REAL(2006, wPmax, kWarningRow, gWatts, "Maximum power dissipation (warning)", .step = 1)                           \
    HELP(1042, "Secured", kParamSettable, nullptr, kTypeBoolean, "Secured model parameters")

ParamDef KVMOS1_InstParams[] = {KVMOS1_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
static_assert(std::size(KVMOS1_InstParams) == 12);
ParamDef KVMOS1_ModelParams[] = {KVMOS1_MODEL_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
static_assert(std::size(KVMOS1_ModelParams) == 46);

#define ZV_ROW_RECORD KVMOS1Model
const ParamField kKVMOS1ModelFields[] = {KVMOS1_MODEL_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
#define ZV_ROW_RECORD KVMOS1Instance
const ParamField kKVMOS1InstanceFields[] = {KVMOS1_INSTANCE_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
constexpr int kSecuredId = 1042;

const FieldMap kKVMOS1FieldMap = {.instance = kKVMOS1InstanceFields, .model = kKVMOS1ModelFields};

const char *KVMOS1_TerminalNames[] = {"drain", "gate", "source"};

bool is_series_resistance(int id) { return id >= 1036 && id <= 1040; }
bool series_given(const KVMOS1Model *m, int id)
{
    switch (id) {
    case 1036: return m->RisGiven;
    case 1037: return m->RidGiven;
    case 1038: return m->RdGiven;
    case 1039: return m->RsGiven;
    default: return m->RgGiven;
    }
}

int GetKVMOS1ModelParamPtr(KVMOS1Model *m, int id, FieldRef *out, int mode)
{
    // A series branch exists only when its resistance was known at
    // pre-set-up: a resistance given later would stamp through templates
    // that set-up never took.
    if (is_series_resistance(id) && (mode & kLookupMarkGiven) && m->Placed && !series_given(m, id))
        return kRefused;
    if (lookup_param(kKVMOS1ModelFields, m, id, mode, out) != 0)
        return kRefused;
    if (id >= 2001)
        m->SoaGiven = true;
    return 0;
}

// ---- Initialisation -------------------------------------------------------------------------------------------------

double series_conductance(double R) { return R != 0.0 ? 1.0 / R : kShortedSeries; }

void prepare_model(ModelKnot *knot, KVMOS1Model *m)
{
    m->tau = m->Rdb * m->Cbs;
    if (m->Is == 0.0)
        m->Is = 1e-50;
    m->NVt = m->N * kJunctionBoltzmann * circuit_temperature() / kJunctionCharge;
    m->invNVt = 1.0 / m->NVt;
    m->Vlow = -10.0 * m->NVt;
    m->E10 = std::exp(-10.0);
    const double l = std::log(1.0 - m->Fc);
    m->F1 = m->Vbi * (1.0 - std::exp((1.0 - m->Mj) * l)) / (1.0 - m->Mj);
    m->F2 = std::exp((1.0 + m->Mj) * l);
    m->F3 = 1.0 - m->Fc * (1.0 + m->Mj);
    for_each_instance_of(knot, [&](InstKnot *instance) {
        KVMOS1Instance *d = record_of<KVMOS1Instance>(instance);
        if (!d)
            return;
        d->Is = m->Is;
        d->Gdbm = m->Gdbm;
        d->Kdb = m->Kdb;
        d->GRd = series_conductance(m->Rd);
        d->GRs = series_conductance(m->Rs);
        d->GRg = series_conductance(m->Rg);
        d->GRid = series_conductance(m->Rid);
        d->GRis = series_conductance(m->Ris);
        d->Gdb = 1.0 / m->Rdb;
        d->gmax = (d->Is + kDiodeLimitCurrent) / m->NVt;
        d->Vdiomax = m->NVt * std::log(kDiodeLimitCurrent / d->Is + 1.0);
        d->Imax0 = kDiodeLimitCurrent - d->Vdiomax * d->gmax;
    });
}

// Type 1 re-derives the queued models; 2 (a new circuit temperature) and 3
// every model, since the diode constants follow the thermal voltage.
int InitializeKVMOS1s(ModelKnot *first, int type, int)
{
    if (type == 0)
        return 0;
    return for_each_model<KVMOS1Model>(first, [&](ModelKnot *knot, KVMOS1Model *m) {
        if (type == 1 && m->RecalcPending == 0)
            return 0;
        prepare_model(knot, m);
        m->RecalcPending = 0;
        return 0;
    });
}

// ---- Evaluation -----------------------------------------------------------------------------------------------------

double tanh_protect(double x) { return x < -700 ? -1.0 : x > 700 ? 1.0 : std::tanh(x); }

ChannelSet dc_set(const KVMOS1Model *m)
{
    return {m->Gmmax, m->Vbreak, m->Delt, m->Vgo, m->Vsatm, m->Vgm, m->Lambda};
}
ChannelSet ac_set(const KVMOS1Model *m)
{
    return {m->Gmmaxac, m->Vbreakac, m->Deltac, m->Vgoac, m->Vsatmac, m->Vgmac, m->Lambdaac};
}

// The voltage-dependent part of one gate charge at branch voltage a and
// charge-sharing voltage b.
void charge_of(double a, double b, const KVMOS1Model *m, double *q, double *dqa, double *dqb)
{
    const double x = a - m->Vinfl;
    const double R = std::sqrt(x * x + m->Deltgs * m->Deltgs);
    const double T3 = tanh_protect(3.0 * b / m->Deltds);
    *q = m->Cgsmax * (R + x) * (1.0 + T3) / 4.0;
    *dqa = m->Cgsmax * (1.0 + T3) * (x / R + 1.0) / 4.0;
    *dqb = 0.75 * m->Cgsmax * (R + x) * (1.0 - T3 * T3) / m->Deltds;
}

// The drain-source depletion capacitance and charge at diode voltage V.
void depletion_of(double V, const KVMOS1Model *m, double *C, double *Q)
{
    if (m->Cdso == 0.0) {
        *C = *Q = 0.0;
        return;
    }
    const double FcVbi = m->Fc * m->Vbi;
    if (V < FcVbi) {
        const double u = 1.0 - V / m->Vbi;
        const double um = std::exp(-m->Mj * std::log(u));
        *C = m->Cdso * um;
        *Q = m->Vbi * m->Cdso * (1.0 - um * u) / (1.0 - m->Mj);
    } else {
        *C = (m->Cdso / m->F2) * (m->F3 + m->Mj * V / m->Vbi);
        *Q = m->Cdso * m->F1 +
             (m->Cdso / m->F2) * (m->F3 * (V - FcVbi) + m->Mj * (V * V - FcVbi * FcVbi) / (2.0 * m->Vbi));
    }
}

Point evaluate(double Vgs, double Vgd, double Vgc, double Vgy, const KVMOS1Instance *d, const KVMOS1Model *m, int what)
{
    Point p;
    const double Vds = Vgs - Vgd;
    // Body diode at V = -Vds: exponential between 10 thermal voltages reverse
    // and the voltage of 1000 A, straight lines beyond.
    const double V = -Vds;
    double Idio, gdio;
    if (V >= d->Vdiomax) {
        Idio = d->Imax0 + d->gmax * V;
        gdio = d->gmax;
    } else if (V >= m->Vlow) {
        const double E = std::exp(V * m->invNVt);
        Idio = d->Is * (E - 1.0);
        gdio = d->Is * E * m->invNVt;
    } else {
        const double g0 = d->Is * m->E10 * m->invNVt;
        Idio = d->Is * m->E10 - d->Is + g0 * (V - m->Vlow);
        gdio = g0;
    }
    // Breakdown from Vds = Vbr on, whatever region the diode is in, so that
    // the current rises from zero there instead of stepping where the
    // exponential gives way to its reverse line.
    double gbr = 0.0;
    if (Vds > m->Vbr && m->Kbo != 0.0) {
        const double x = Vds - m->Vbr;
        Idio -= m->Kbo * std::pow(x, m->Nbr);
        gbr = m->Kbo * m->Nbr * std::pow(x, m->Nbr - 1.0);
    }
    double I, gd, gg, Iac, gdac, ggac;
    if (Vds >= 0) {
        kvmos1::channel_current(Vgs, Vds, m->Vto, m->Gamma, dc_set(m), &I, &gd, &gg);
        kvmos1::channel_current(Vgs, Vds, m->Vto, m->Gamma, ac_set(m), &Iac, &gdac, &ggac);
        p.Ids = I - Idio;
        p.gm = gg;
        p.Idb = Iac - I;
        p.dIdb_dVgs = ggac - gg;
    } else {
        kvmos1::channel_current(Vgd, -Vds, m->Vto, m->Gamma, dc_set(m), &I, &gd, &gg);
        kvmos1::channel_current(Vgd, -Vds, m->Vto, m->Gamma, ac_set(m), &Iac, &gdac, &ggac);
        p.Ids = -I - Idio;
        p.gmr = gg != 0.0 ? -gg : 0.0; // no negative zero when the channel is off
        p.Idb = I - Iac;
        p.dIdb_dVgd = gg - ggac;
    }
    p.gds = gd + gdio + gbr;
    p.dIdb_dVds = gdac - gd;
    // The additional drain-bulk conductance of the dispersion branch.
    const double k = d->Gdbm * d->Kdb;
    if (Vds > m->Vdsm && d->Kdb != 0.0) {
        const double x = Vds - m->Vdsm;
        p.Idb += d->Gdbm * m->Vdsm + std::sqrt(k) * std::atan(std::sqrt(k) * x) / d->Kdb;
        p.dIdb_dVds += d->Gdbm / (1.0 + k * x * x);
    } else if (Vds < -m->Vdsm && d->Kdb != 0.0) {
        const double x = Vds + m->Vdsm;
        p.Idb += std::sqrt(k) * std::atan(std::sqrt(k) * x) / d->Kdb - d->Gdbm * m->Vdsm;
        p.dIdb_dVds += d->Gdbm / (1.0 + k * x * x);
    } else {
        p.Idb += d->Gdbm * Vds;
        p.dIdb_dVds += d->Gdbm;
    }
    if (what & (4 | 8)) {
        double q, dqa, dqb;
        charge_of(Vgc, Vgc - Vgy, m, &q, &dqa, &dqb);
        p.Qgc = m->Cgso * Vgc + q;
        p.Cgc = m->Cgso + dqa + dqb;
        p.Cgcgy = -dqb;
        charge_of(Vgy, Vgy - Vgc, m, &q, &dqa, &dqb);
        p.Qgy = m->Cgdo * Vgy + q;
        p.Cgy = m->Cgdo + dqa + dqb;
        p.Cgygc = -dqb;
        double C, Q;
        depletion_of(V, m, &C, &Q);
        p.Cds = C;
        p.Qds = -Q;
    }
    return p;
}

struct Bias {
    double Vgs, Vgd, Vgc, Vgy;
};
Bias bias_of(const KVMOS1Instance *d, const double *x)
{
    const double g = voltage_at(x, d->gp);
    return {g - voltage_at(x, d->sp), g - voltage_at(x, d->dp), g - voltage_at(x, d->c), g - voltage_at(x, d->y)};
}

// ---- Creation -------------------------------------------------------------------------------------------------------

int CreateKVMOS1_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    auto take = [](KVMOS1Instance *d, const DeviceParamView &p) {
        double x;
        long rounded;
        switch (p.id) {
        case 1:
            if (!read_real(p.value, &x))
                return CardTake::NotANumber;
            d->Temp = x + kCelsiusToKelvin;
            d->TempGiven = true;
            return CardTake::Taken;
        case 12:
            if (!read_rounded(p.value, &rounded))
                return CardTake::NotANumber;
            d->NoiseOn = rounded != 0;
            return CardTake::Taken;
        default: return CardTake::Unknown;
        }
    };
    if (!take_instance_card<KVMOS1Instance>(kKVMOS1InstanceFields, instance, count, params, error, take,
                                            {.format = "Warning: parameter `%s' for KV_MOS1 "}))
        return 0;
    compact::check_instance(instance, model_of(instance) != nullptr, error);
    return 0;
}

const ModelCard<KVMOS1Model> kKVMOS1Card = {
    .lookup = GetKVMOS1ModelParamPtr,
    .unsupported = "Warning: parameter %s for KV_MOS1 model ",
    .secured_id = kSecuredId,
};

ModelKnot *CreateKVMOS1_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    KVMOS1Model *m = compact::new_model<KVMOS1Model>(kKVMOS1ModelFields, name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    take_model_card(kKVMOS1Card, m, count, params, error);
    m->RecalcPending = m->RecalcSinceAC = kEverything;
    compact::reserve_device_states(21);
    return knot;
}

// ---- Set-up ---------------------------------------------------------------------------------------------------------

int PreSetUpKVMOS1s(ModelKnot *first)
{
    for_each_model_instance<KVMOS1Model, KVMOS1Instance>(first, [](InstKnot *, KVMOS1Model *m, KVMOS1Instance *d) {
        m->Placed = true;
        const bool given[5] = {m->RdGiven, m->RsGiven, m->RgGiven, m->RidGiven, m->RisGiven};
        for (int k = 0; k < 5; ++k)
            d->ordinal[k] = compact::reserve_internal_node(given[k]);
    });
    return 0;
}

// The charge branches' templates; taken at set-up too, so that every load
// that stamps charges finds them whichever set-up stages its analysis runs.
void take_charge_templates(SparseMatrix *A, KVMOS1Instance *d)
{
    ElementTemplate *Qgy = &d->tmplC[0], *QgyVgc = &d->tmplC[1], *Qgc = &d->tmplC[2], *QgcVgy = &d->tmplC[3];
    spGetAdmittance(A, d->gp, d->y, Qgy);
    spGetAdmittance(A, d->gp, d->c, Qgc);
    spGetQuartet(A, d->gp, d->y, d->gp, d->c, QgyVgc);
    spGetQuartet(A, d->gp, d->c, d->gp, d->y, QgcVgy);
    // The depletion charge stamps on the output conductance's elements.
    d->tmplC[4] = d->tmplG[0];
}

int SetUpKVMOS1s(ModelKnot *first)
{
    mark_nonlinear_models<KVMOS1Model>(first);
    for_each_model_instance<KVMOS1Model, KVMOS1Instance>(first, [&](InstKnot *instance, KVMOS1Model *m,
                                                                  KVMOS1Instance *d) {
        const char *path = instance_path(instance);
        d->d = node_of(instance, 0);
        d->g = node_of(instance, 1);
        d->s = node_of(instance, 2);
        d->dp = compact::bind_internal_node(d->ordinal[0], d->d, path, ".d");
        d->sp = compact::bind_internal_node(d->ordinal[1], d->s, path, ".s");
        d->gp = compact::bind_internal_node(d->ordinal[2], d->g, path, ".g");
        d->y = compact::bind_internal_node(d->ordinal[3], d->dp, path, ".y");
        d->c = compact::bind_internal_node(d->ordinal[4], d->sp, path, ".c");
        describe_topology(d->s, d->g, 1);
        describe_topology(d->s, d->d, 2);
        for (int node : {d->dp, d->gp, d->sp, d->y, d->c})
            mark_needs_waveform(node);
        if (m->SoaGiven)
            for (int node : {d->g, d->d, d->s})
                mark_needs_waveform(node);
        std::fill(std::begin(d->activeG), std::end(d->activeG), true);
        std::fill(std::begin(d->activeC), std::end(d->activeC), true);
        SparseMatrix *A = gCircuit ? gCircuit->Matrix : nullptr;
        if (!A)
            return;
        spGetAdmittance(A, d->dp, d->sp, &d->tmplG[0]);
        spGetQuartet(A, d->dp, d->sp, d->gp, d->sp, &d->tmplG[1]);
        spGetQuartet(A, d->dp, d->sp, d->gp, d->dp, &d->tmplG[2]);
        if (m->RdGiven)
            spGetAdmittance(A, d->d, d->dp, &d->tRd);
        if (m->RsGiven)
            spGetAdmittance(A, d->s, d->sp, &d->tRs);
        if (m->RgGiven)
            spGetAdmittance(A, d->g, d->gp, &d->tRg);
        if (m->RidGiven)
            spGetAdmittance(A, d->dp, d->y, &d->tRid);
        if (m->RisGiven)
            spGetAdmittance(A, d->sp, d->c, &d->tRis);
        // The dispersion branch stamps on the channel's elements.
        for (int k = 0; k < 3; ++k)
            d->tmplG[k + 3] = d->tmplG[k];
        take_charge_templates(A, d);
    });
    return 0;
}

// The channel's and the charge branches' templates; the series resistances
// stay banded.
int SpectralSetUpKVMOS1s(ModelKnot *first)
{
    int status = 0;
    for_each_model_instance<KVMOS1Model, KVMOS1Instance>(first, [&](InstKnot *, KVMOS1Model *, KVMOS1Instance *d) {
        for (int k = 0; k < 3; ++k)
            compact::mark_for_couplings(&status, &d->tmplG[k]);
        for (int k = 0; k < 4; ++k)
            compact::mark_for_couplings(&status, &d->tmplC[k]);
    });
    return status;
}

int AC_SetUpKVMOS1s(ModelKnot *first)
{
    for_each_model_instance<KVMOS1Model, KVMOS1Instance>(first, [&](InstKnot *, KVMOS1Model *, KVMOS1Instance *d) {
        if (gCircuit && gCircuit->Matrix)
            take_charge_templates(gCircuit->Matrix, d);
    });
    return 0;
}

// ---- Loads of the kind's own ------------------------------------------------------------------------------------

// The dispersion weighting j w tau/(1 + j w tau).
void high_pass(double omega, double tau, double *a, double *b)
{
    const double x = omega * tau;
    *a = x * x / (1.0 + x * x);
    *b = x / (1.0 + x * x);
}

// The five series resistances, Rd, Rs, Rg, Rid and Ris: the name, the mark
// of a given one, its conductance and template, and its nodes (from the
// outer terminal or the inner drain or source on).
struct SeriesRow {
    const char *name;
    bool KVMOS1Model::*given;
    double KVMOS1Instance::*G;
    ElementTemplate KVMOS1Instance::*t;
    int KVMOS1Instance::*p, KVMOS1Instance::*n;
};
constexpr SeriesRow kSeries[5] = {
    {"Rd", &KVMOS1Model::RdGiven, &KVMOS1Instance::GRd, &KVMOS1Instance::tRd, &KVMOS1Instance::d, &KVMOS1Instance::dp},
    {"Rs", &KVMOS1Model::RsGiven, &KVMOS1Instance::GRs, &KVMOS1Instance::tRs, &KVMOS1Instance::s, &KVMOS1Instance::sp},
    {"Rg", &KVMOS1Model::RgGiven, &KVMOS1Instance::GRg, &KVMOS1Instance::tRg, &KVMOS1Instance::g, &KVMOS1Instance::gp},
    {"Rid", &KVMOS1Model::RidGiven, &KVMOS1Instance::GRid, &KVMOS1Instance::tRid, &KVMOS1Instance::dp,
     &KVMOS1Instance::y},
    {"Ris", &KVMOS1Model::RisGiven, &KVMOS1Instance::GRis, &KVMOS1Instance::tRis, &KVMOS1Instance::sp,
     &KVMOS1Instance::c}};

// The given series resistances: their currents into the right-hand side and
// current magnitudes, their conductances with the matrix.
void load_series(const KVMOS1Model *m, const KVMOS1Instance *d, const double *x, double *rhs, double *scale,
                 bool load_matrix)
{
    for (const SeriesRow &r : kSeries) {
        if (!(m->*r.given))
            continue;
        const int a = d->*r.p, b = d->*r.n;
        add_dc_current(rhs, scale, a, b, d->*r.G * (voltage_at(x, a) - voltage_at(x, b)));
        if (load_matrix)
            load_template(d->*r.t, d->*r.G);
    }
}

// The conductances of the given series resistances among the leading
// `count` of the rows, into the matrix.
void load_series_conductances(const KVMOS1Model *m, const KVMOS1Instance *d, int count)
{
    for (int k = 0; k < count; ++k)
        if (m->*kSeries[k].given)
            load_template(d->*kSeries[k].t, d->*kSeries[k].G);
}

// The given series resistances as noise sources (the envelope noise's).
void series_noise_of(const KVMOS1Model *m, const KVMOS1Instance *d, SeriesNoise out[5])
{
    for (int k = 0; k < 5; ++k)
        out[k] = {kSeries[k].name, m->*kSeries[k].given, d->*kSeries[k].G, d->*kSeries[k].p, d->*kSeries[k].n};
}

// Envelope noise: the channel's thermal noise following |gm + gmr| at every
// time sample of the large-signal solution, the series resistances white.
void envelope_noise(const KVMOS1Model *m, const KVMOS1Instance *d)
{
    SpectralSamples samples(true);
    const int n = samples.count();
    std::vector<double> g((size_t)std::max(gCircuit->NumTimePoints, 1));
    for (int k = 0; k < n; ++k) {
        const double Vg = samples.at(d->gp, k);
        const Point p = evaluate(Vg - samples.at(d->sp, k), Vg - samples.at(d->dp, k), Vg - samples.at(d->c, k),
                                 Vg - samples.at(d->y, k), d, m, 3);
        g[(size_t)k] = std::fabs(p.gm + p.gmr);
    }
    g.resize((size_t)n);
    SeriesNoise r[5];
    series_noise_of(m, d, r);
    const double T = circuit_temperature();
    env_channel_noise(g, d->dp, d->sp, kChannelThermal * T, r, kResistorNoise * T);
}

// The parts of an instance a parameter's sensitivity reaches: the channel
// and dispersion currents, the charges, or one given series resistance
// alone. A parameter of the charges alone steps the charges alone: the
// channel stamps, loaded at minus and plus the large factor of a tiny step,
// would otherwise leave their rounding in place of the small difference.
constexpr int kPartDevice = 0x40, kPartCharge = 0x80, kPartRd = 2, kPartRs = 4, kPartRg = 8, kPartRid = 0x10,
              kPartRis = 0x20;
constexpr int kSeriesParts[5] = {kPartRd, kPartRs, kPartRg, kPartRid, kPartRis};

// ---- The kind's branch table --------------------------------------------------------------------------------------

constexpr auto evaluate_point = &evaluate;

using devices::nonlinear::Coupling;
using devices::nonlinear::NodePair;
using devices::nonlinear::Stamp;

// KV_MOS1 as the nonlinear kit reads it (devices/nonlinear_support.h) for
// DC, the piecewise-linear start, the operating point and its report, AC,
// harmonic balance, the sideband system, the transient, the frequency map
// and the channel-noise walks. Two current branches from d' to s': the
// channel (with the body diode) and the dispersion branch, which passes no
// DC current and reaches AC and harmonic balance through the high pass
// j w tau/(1 + j w tau), the transient through a recursive convolution of
// the low pass 1/(1 + tau s); three charges: the gate charges onto y and c
// and the body diode's depletion charge. The given series resistances are
// linear stamps of the kind's own in every analysis.
struct Kind {
    using Model = KVMOS1Model;
    using Instance = KVMOS1Instance;
    using Results = Point;
    static constexpr const char *kName = "KV_MOS1";
    enum Node { kD, kDp, kG, kGp, kS, kSp, kY, kC };
    static constexpr int kNodeCount = 8;
    static int node_of(const Instance *d, int which)
    {
        static constexpr int KVMOS1Instance::*kNodes[kNodeCount] = {
            &KVMOS1Instance::d,  &KVMOS1Instance::dp, &KVMOS1Instance::g, &KVMOS1Instance::gp,
            &KVMOS1Instance::s,  &KVMOS1Instance::sp, &KVMOS1Instance::y, &KVMOS1Instance::c};
        return d->*kNodes[which];
    }
    // The gate over the inner source and drain and the two charge nodes (the
    // evaluation's four), and the inner drain over the inner source (the
    // output conductance's and the depletion capacitance's variable).
    enum Var { kVgs, kVgd, kVgc, kVgy, kVds };
    static constexpr int kVarCount = 5;
    static constexpr NodePair kVarNodes[kVarCount] = {{kGp, kSp}, {kGp, kDp}, {kGp, kC}, {kGp, kY}, {kDp, kSp}};
    enum Branch { kIds, kIdb };
    static constexpr int kBranchCount = 2;
    static constexpr NodePair kBranchNodes[kBranchCount] = {{kDp, kSp}, {kDp, kSp}};
    // The charges in the order of their transient states.
    enum Charge { kQgy, kQgc, kQds };
    static constexpr int kChargeCount = 3;
    static constexpr NodePair kChargeNodes[kChargeCount] = {{kGp, kY}, {kGp, kC}, {kDp, kSp}};
    static constexpr Coupling kCurrentCouplings[] = {{kIds, kVds}, {kIds, kVgs}, {kIds, kVgd},
                                                     {kIdb, kVds}, {kIdb, kVgs}, {kIdb, kVgd}};
    static constexpr Coupling kChargeCouplings[] = {
        {kQgy, kVgy}, {kQgy, kVgc}, {kQgc, kVgc}, {kQgc, kVgy}, {kQds, kVds}};
    // The channel is marked nonlinear with the gate; the dispersion branch
    // carries no DC current.
    static constexpr int kMarkedBranches = 1;
    static constexpr int kMarkedNodes[] = {kGp};
    static constexpr int kDcBranches = 1;
    // The start: the gate-controlled source alone at 0.1 S, after the outer
    // series conductances.
    static constexpr Coupling kPwlBranches[] = {{kIds, kVgs}};
    static constexpr bool kPwlMatrixOnly = true;
    // AC: each channel coupling with its dispersion weighted in one complex
    // stamp (the output conductance with the depletion capacitance), then
    // the gate charges.
    static constexpr Stamp kAcOrder[] = {{false, 0}, {false, 1}, {false, 2}, {false, 3}, {false, 4}, {false, 5},
                                         {true, 2},  {true, 3},  {true, 0},  {true, 1},  {true, 4}};
    // Harmonic balance: each channel coupling followed by its dispersion
    // coupling, weighted by the high pass; the transconductances and the
    // gate charges' cross terms through the plain quartet loader, the
    // transconductances with the Jacobian only.
    static constexpr Stamp kHbOrder[] = {{false, 0}, {false, 3}, {false, 1}, {false, 4}, {false, 2}, {false, 5},
                                         {true, 2},  {true, 3},  {true, 0},  {true, 1},  {true, 4}};
    static constexpr Stamp kHbQuartets[] = {{false, 1}, {false, 2}, {true, 3}, {true, 1}};
    static constexpr int kHbJacobianOnly[] = {1, 4, 2, 5};
    // The transient's channel stamps: the transconductance first.
    static constexpr int kTranCurrentOrder[] = {1, 0, 2};

    static bool ready(const Instance *) { return true; }
    // The evaluation's what bits are the kit's flags.
    static void evaluate(const double *v, Results *r, const Instance *d, const Model *m, int flags)
    {
        *r = evaluate_point(v[kVgs], v[kVgd], v[kVgc], v[kVgy], d, m, flags);
    }
    static double current(const Results &p, int b) { return b == kIds ? p.Ids : p.Idb; }
    static double current_slope(const Results &p, int b, int var)
    {
        if (b == kIds)
            return var == kVds ? p.gds : var == kVgs ? p.gm : p.gmr;
        return var == kVds ? p.dIdb_dVds : var == kVgs ? p.dIdb_dVgs : p.dIdb_dVgd;
    }
    static double charge(const Results &p, int q) { return q == kQgy ? p.Qgy : q == kQgc ? p.Qgc : p.Qds; }
    static double charge_slope(const Results &p, int q, int var)
    {
        if (q == kQgy)
            return var == kVgy ? p.Cgy : p.Cgygc;
        if (q == kQgc)
            return var == kVgc ? p.Cgc : p.Cgcgy;
        return p.Cds;
    }
    // What the queries and the channel noise read of the operating point.
    static void small_signal(Instance *d, const Results &p)
    {
        d->gds = p.gds;
        d->gm = p.gm;
        d->gmr = p.gmr;
        d->dIdb_dVgs = p.dIdb_dVgs;
        d->dIdb_dVgd = p.dIdb_dVgd;
        d->dIdb_dVds = p.dIdb_dVds;
        d->Cgc = p.Cgc;
        d->Cgy = p.Cgy;
        d->Cgcgy = p.Cgcgy;
        d->Cgygc = p.Cgygc;
        d->Cds = p.Cds;
    }

    // DC: the drain current of the load is what the terminal queries answer.
    static void dc_evaluate(Instance *d, const Model *m, const double *v, Results *r, int flags)
    {
        evaluate(v, r, d, m, flags);
        d->IdLast = r->Ids;
    }
    static void linear_load(const Instance *d, const Model *m, const double *x, double *rhs, double *scale,
                            bool load_matrix)
    {
        load_series(m, d, x, rhs, scale, load_matrix);
    }
    static bool pwl_conductance(const Instance *, const Model *, int, double *g)
    {
        *g = 0.1;
        return true;
    }
    static void pwl_stamps(const Instance *d, const Model *m, const double *, double *, double *)
    {
        load_series_conductances(m, d, 3);
    }

    // AC: a model changed since the last AC load is re-derived and its
    // operating points re-made first.
    static bool ac_stale(const Model *m) { return m->RecalcSinceAC != 0; }
    static void ac_renew(ModelKnot *knot, Model *) { InitializeKVMOS1s(knot, 1, 0); }
    static void ac_done(Model *m) { m->RecalcSinceAC = 0; }
    // Channel coupling k with its dispersion coupling k + 3 through the high
    // pass (and the depletion capacitance on the output conductance); the
    // dispersion couplings stamp with them.
    static bool ac_coupling(Instance *d, const Model *m, int k, double w)
    {
        if (k >= 3)
            return true;
        double a, b;
        high_pass(w, m->tau, &a, &b);
        const double G = d->G[k], D = d->G[k + 3];
        load_template_complex(d->tmplG[k], G + a * D, k == 0 ? b * D + w * d->C[4] : b * D);
        return true;
    }
    static bool ac_charge(Instance *, const Model *, int k, double) { return k == 4; }
    static void ac_network(Instance *d, const Model *m, double) { load_series_conductances(m, d, 5); }

    // Sensitivities: the channel and dispersion currents are the device's
    // part, the three charges (the depletion charge's capacitance on the
    // output conductance) the charges'; the dispersion couplings weighted by
    // the high pass as in AC; each given series resistance its own part.
    static constexpr int kBranchParts[kBranchCount] = {kPartDevice, kPartDevice};
    static constexpr int kChargeParts[kChargeCount] = {kPartCharge, kPartCharge, kPartCharge};
    static std::complex<double> small_signal_weight(const Model *m, int k, double omega)
    {
        if (k < 3)
            return 1.0;
        double a, b;
        high_pass(omega, m->tau, &a, &b);
        return {a, b};
    }
    static void sensitivity_network(const Instance *d, const Model *m, const double *x, double scale,
                                    const netdev::SensitivityTarget &target, int parts);

    // Harmonic balance: the samples without the Jacobian take the currents
    // and charges, the sideband system the slopes alone.
    static bool spectral(const Instance *) { return true; }
    static int hb_flags(int load_matrix) { return !load_matrix ? 5 : gCircuit->SmallSignalMode != 0 ? 10 : 15; }
    // The dispersion weight over the present frequency list (the
    // sidebands' frequencies in the mixer), in the first free work array.
    static SpectralVector *dispersion_weight()
    {
        return reinterpret_cast<SpectralVector *>(spectral_work(nonlinear::kSpectralFreeWork<Kind>));
    }
    static int hb_prepare(Instance *, const Model *m, const SpectralSamples &)
    {
        SpectralVector *weight = dispersion_weight();
        for (int k = 0; k < gCircuit->NumFreqs; ++k) {
            double a, b;
            high_pass(spbOmega(k), m->tau, &a, &b);
            weight[k] = {a, b};
        }
        return 0;
    }
    static const SpectralVector *hb_weight(const Instance *, const Model *, int c)
    {
        return c >= 3 ? dispersion_weight() : nullptr;
    }
    static void hb_envelope(const Instance *d, const Model *m, const SpectralSamples &)
    {
        if (d->NoiseOn && envelope_noise_draw())
            envelope_noise(m, d);
    }
    static int hb_network(Instance *d, const Model *m, int load_matrix, int)
    {
        for (const SeriesRow &r : kSeries)
            if (m->*r.given)
                spbResistor(d->*r.G, &(d->*r.t), d->*r.p, d->*r.n, load_matrix);
        return 0;
    }

    // The transient: the dispersion branch's recursive-convolution slot,
    // the device bypass, the dispersion current Gdb Vds + Idb joined to the
    // channel's and passed back through the low pass.
    static void tran_set_up(Instance *d, const Model *, Tran2Data *tran)
    {
        d->rcSlot = tran->n_rc_states++;
        d->hasLast = false;
    }
    static void tran_evaluate(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, int flags,
                              bool);
    static void tran_adjust(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, bool running);
    static void tran_network(Instance *d, const Model *m, Tran2Data *tran, const double *v, double *rhs, double *scale,
                             bool load_matrix, int next_state);

    // The noise: the channel's thermal noise (8/3) k T |gm + gmr| between d'
    // and s' (following |gm + gmr| over a pumped period), the thermal noise
    // of each given series resistance, at the circuit temperature; no
    // flicker noise.
    static bool noise_on(const Instance *d) { return d->NoiseOn; }
    static constexpr devices::nonlinear::ChannelNoiseDef kChannelNoise[] = {
        {"ids", {kDp, kSp}}, {"Rd", {kD, kDp}},   {"Rs", {kS, kSp}},
        {"Rg", {kG, kGp}},   {"Rid", {kDp, kY}}, {"Ris", {kSp, kC}}};
    static constexpr bool kChannelNoiseOneTerm = true;
    static bool noise_source_present(const Instance *, const Model *m, int i)
    {
        return i == 0 || m->*kSeries[i - 1].given;
    }
    static double white_density(const Instance *d, const Model *, int i)
    {
        return kResistorNoise * circuit_temperature() * (i == 0 ? 0.0 : d->*kSeries[i - 1].G);
    }
    static double channel_density(const Instance *d, const Model *, const double *, double)
    {
        return kChannelThermal * circuit_temperature() * std::fabs(d->gm + d->gmr);
    }
    static void channel_evaluate(const Instance *d, const Model *m, const double *v, Results *r)
    {
        evaluate(v, r, d, m, 3);
    }
    static double channel_modulation(const Model *, const Results &p) { return std::fabs(p.gm + p.gmr); }
    static double channel_strength(const Instance *, const Model *) { return kChannelThermal * circuit_temperature(); }

    // The operating-point report.
    static constexpr int kReportCounts[4] = {18, 8, 6, 3};
    static const char *const kReportNames[18];
    static void report(const Instance *d, const Model *, const Results &p, const double *x, double *values)
    {
        const bool reverse = voltage_at(x, d->dp) - voltage_at(x, d->sp) < 0;
        const double Vds = voltage_at(x, d->d) - voltage_at(x, d->s);
        const double all[18] = {p.Ids,
                                0.0,
                                -p.Ids,
                                p.Ids * Vds,
                                reverse ? p.gmr : p.gm,
                                p.gds,
                                reverse ? p.gmr + p.dIdb_dVgd : p.gm + p.dIdb_dVgs,
                                p.gds + p.dIdb_dVds,
                                p.dIdb_dVgs,
                                p.dIdb_dVgd,
                                p.dIdb_dVds,
                                p.Cgc,
                                p.Cgy,
                                p.Cds,
                                p.Cgcgy,
                                p.Cgygc,
                                voltage_at(x, d->g) - voltage_at(x, d->s),
                                Vds};
        std::copy(all, all + 18, values);
    }
};
static_assert(std::size(Kind::kCurrentCouplings) == std::extent_v<decltype(KVMOS1Instance::G)>);
static_assert(std::size(Kind::kChargeCouplings) == std::extent_v<decltype(KVMOS1Instance::C)>);

const char *const Kind::kReportNames[18] = {"Id",        "Ig",        "Is",        "Power",     "Gm",  "Gds",
                                            "GmAc",      "GdsAc",     "dIdb_dVgs", "dIdb_dVgd", "dIdb_dVds",
                                            "Cgc",       "Cgy",       "Cds",       "dQgc_dVgy", "dQgy_dVgc",
                                            "Vgs",       "Vds"};

// Device bypass: the four controlling voltages moved within the transient's
// voltage tolerances since the last full evaluation, and the drain and
// dispersion currents predicted from its conductances within the current
// tolerances. Then the stored point is carried to first order in the
// voltage changes.
bool bypass(const KVMOS1Instance *d, const Bias &b, const Tran2Data &tran, Point *out)
{
    const double vr = tran.v_reltol, va = tran.v_abstol;
    const double dVgs = b.Vgs - d->lastVgs, dVgd = b.Vgd - d->lastVgd, dVgc = b.Vgc - d->lastVgc,
                 dVgy = b.Vgy - d->lastVgy;
    if (!bypass_within(dVgs, b.Vgs, d->lastVgs, vr, va) || !bypass_within(dVgd, b.Vgd, d->lastVgd, vr, va) ||
        !bypass_within(dVgy, b.Vgy, d->lastVgy, vr, va) || !bypass_within(dVgc, b.Vgc, d->lastVgc, vr, va))
        return false;
    const Point &l = d->last;
    const double dVds = dVgs - dVgd;
    const bool reverse = b.Vgs - b.Vgd < 0;
    const double dIds = (reverse ? l.gmr * dVgd : l.gm * dVgs) + l.gds * dVds;
    const double dIdb = (reverse ? l.dIdb_dVgd * dVgd : l.dIdb_dVgs * dVgs) + l.dIdb_dVds * dVds;
    const double ir = tran.i_reltol, ia = tran.i_abstol;
    if (!bypass_within(dIds, l.Ids + dIds, l.Ids, ir, ia) || !bypass_within(dIdb, l.Idb + dIdb, l.Idb, ir, ia))
        return false;
    *out = l;
    out->Ids += dIds;
    out->Idb += dIdb;
    out->Qds += l.Cds * dVds;
    out->Qgc += l.Cgc * dVgc + l.Cgcgy * dVgy;
    out->Qgy += l.Cgy * dVgy + l.Cgygc * dVgc;
    return true;
}

// The bypassed point where it applies, else a new evaluation, kept for the
// next bypass from the first time step on.
void Kind::tran_evaluate(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, int flags, bool)
{
    const Bias b{v[kVgs], v[kVgd], v[kVgc], v[kVgy]};
    if (tran_bypass_allowed(tran) && d->hasLast && bypass(d, b, *tran, r)) {
        ++tran->bypassed;
        return;
    }
    *r = evaluate_point(b.Vgs, b.Vgd, b.Vgc, b.Vgy, d, m, flags);
    if (tran->time > 0 && tran->DeviceBypass == 1) {
        d->last = *r;
        d->lastVgs = b.Vgs;
        d->lastVgd = b.Vgd;
        d->lastVgc = b.Vgc;
        d->lastVgy = b.Vgy;
        d->hasLast = true;
    }
}

// The dispersion branch's current Gdb Vds + Idb joins the channel's, its
// slopes the channel's. At time zero the branch is at rest and the low pass
// starts from its present input.
void Kind::tran_adjust(Instance *d, const Model *, Tran2Data *tran, const double *v, Results *r, bool running)
{
    const double Vds = v[kVgs] - v[kVgd];
    double Gdb = d->Gdb;
    double dispersion = Gdb * Vds + r->Idb;
    if (!running) {
        tran_save_recconvolve_values(tran, d->rcSlot, -dispersion, -dispersion);
        dispersion = 0.0;
        Gdb = 0.0;
        r->dIdb_dVgs = r->dIdb_dVgd = r->dIdb_dVds = 0.0;
    }
    d->tranDispersion = dispersion;
    d->tranGdb = Gdb;
    d->tranSlopes[0] = r->dIdb_dVgs;
    d->tranSlopes[1] = r->dIdb_dVds;
    d->tranSlopes[2] = r->dIdb_dVgd;
    r->Ids = r->Ids + dispersion;
    r->gm = r->gm + r->dIdb_dVgs;
    r->gds = r->gds + Gdb + r->dIdb_dVds;
    r->gmr = r->gmr + r->dIdb_dVgd;
}

// From the first time step on, after the charges: the dispersion current in
// the opposite direction through the low pass 1/(1 + tau s), so that the
// branch passes (Gdb Vds + Idb) tau s/(1 + tau s).
void Kind::tran_network(Instance *d, const Model *m, Tran2Data *tran, const double *, double *rhs, double *scale,
                        bool load_matrix, int)
{
    double k = 0.0;
    const double If = tran_recconvolve_inverse_of_a_plus_bs(&k, tran, d->rcSlot, 1.0, m->tau, -d->tranDispersion);
    add_dc_current(rhs, scale, d->dp, d->sp, If);
    if (load_matrix) {
        load_template(d->tmplG[1], -d->tranSlopes[0] * k);
        load_template(d->tmplG[0], (-d->tranSlopes[1] - d->tranGdb) * k);
        load_template(d->tmplG[2], -d->tranSlopes[2] * k);
    }
}

// ---- Safe operating area --------------------------------------------------------------------------------------------

namespace {

// The gate oxide and the drain-source path against the model's limits, then
// the drain current and the dissipation of the channel and the series
// resistances.
void warnings(InstKnot *, KVMOS1Instance *d, KVMOS1Model *m, double *x, const nonlinear::SafeOperatingWarn &warn)
{
    if (!m->SoaGiven)
        return;
    const Bias b = bias_of(d, x);
    const double Vds = b.Vgs - b.Vgd;
    if (m->wBvg > 0 && (compact::beyond(std::fabs(b.Vgs), m->wBvg) || compact::beyond(std::fabs(b.Vgd), m->wBvg)))
        warn("gate oxide breakdown");
    if (m->wBvds > 0 && compact::beyond(std::fabs(Vds), m->wBvds))
        warn("drain-source breakdown");
    if (m->wPmax > 0 || m->wIdsmax > 0) {
        const double Ids = evaluate(b.Vgs, b.Vgd, b.Vgc, b.Vgy, d, m, 1).Ids;
        double P = std::fabs(Ids * Vds);
        auto loss = [&](bool given, double G, int a, int n) {
            const double v = voltage_at(x, a) - voltage_at(x, n);
            if (given)
                P += G * v * v;
        };
        loss(m->RdGiven, d->GRd, d->dp, d->d);
        loss(m->RsGiven, d->GRs, d->sp, d->s);
        loss(m->RgGiven, d->GRg, d->gp, d->g);
        if (m->wIdsmax > 0 && compact::beyond(std::fabs(Ids), m->wIdsmax))
            warn("maximum drain-source current exceeded");
        if (m->wPmax > 0 && compact::beyond(P, m->wPmax))
            warn("maximum power dissipation exceeded");
    }
}

} // namespace

int StrangeKVMOS1_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return nonlinear::strange_dc_behavior<Kind, warnings>(first, slots, next_slot, x);
}

// ---- Sensitivities --------------------------------------------------------------------------------------------------

// Each given series resistance whose part the parameter reaches: its
// current at the DC solution, or at the target's AC voltages.
void Kind::sensitivity_network(const Instance *d, const Model *m, const double *x, double scale,
                               const netdev::SensitivityTarget &target, int parts)
{
    for (int k = 0; k < 5; ++k) {
        const SeriesRow &r = kSeries[k];
        if (!(parts & kSeriesParts[k]) || !(m->*r.given))
            continue;
        const int a = d->*r.p, b = d->*r.n;
        const std::complex<double> v = target.dc ? std::complex<double>(voltage_at(x, a) - voltage_at(x, b))
                                                 : target.value(a) - target.value(b);
        const std::complex<double> i = scale * (d->*r.G) * v;
        target.add(a, -i);
        target.add(b, i);
    }
}

KVMOS1Model *model_of_knot(ModelKnot *knot) { return knot ? static_cast<KVMOS1Model *>(knot->model_data) : nullptr; }

void rederive(ModelKnot *knot, const std::vector<InstKnot *> &instances, unsigned recompute, bool op_point)
{
    KVMOS1Model *m = model_of_knot(knot);
    if (!m)
        return;
    if (recompute)
        prepare_model(knot, m);
    if (op_point && device_dc_solution())
        for (InstKnot *instance : instances)
            if (KVMOS1Instance *d = record_of<KVMOS1Instance>(instance))
                nonlinear::op_point_at<Kind>(d, m, device_dc_solution());
}

// Cdso, Vbi, Mj, Fc and Cgsmax to Deltds reach only the charges.
bool charge_only(int id) { return (id >= 1012 && id <= 1015) || (id >= 1030 && id <= 1035); }

// A model parameter: a given series resistance reaches its own branch
// alone, every other parameter the device currents. The instance
// parameters (Temp, the outputs) reach nothing the equations read.
bool kvmos1_step(const DeviceIdView &view, KVMOS1Model *m, ParameterStep *s)
{
    if (view.number < 1000) {
        s->step = 0;
        return true;
    }
    FieldRef ref;
    if (lookup_param(kKVMOS1ModelFields, m, view.number, 0, &ref) != 0 || !ref.address)
        return false;
    s->field = static_cast<double *>(ref.address);
    s->recompute = ref.recompute;
    s->parts = charge_only(view.number) ? kPartCharge : kPartDevice | kPartCharge;
    if (is_series_resistance(view.number) && series_given(m, view.number)) {
        const int bits[5] = {kPartRis, kPartRid, kPartRd, kPartRs, kPartRg};
        s->parts = bits[view.number - 1036];
    }
    s->step = parameter_step(*s->field, ref.step);
    return true;
}

// ---- Queries --------------------------------------------------------------------------------------------------------

void refresh_outputs(InstKnot *instance)
{
    if (gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution())
        if (KVMOS1Instance *d = record_of<KVMOS1Instance>(instance); d && model_of(instance) && model_of(instance)->NVt > 0)
            nonlinear::op_point_at<Kind>(d, model_of(instance), device_dc_solution());
}

// The terminal queries: the drain current of the last DC load, none into the
// gate, its negative out of the source.
int terminal_current(InstKnot *instance, int what, int terminal, ip_pvalue *value)
{
    const KVMOS1Instance *d = record_of<KVMOS1Instance>(instance);
    if (!d)
        return kRefused;
    const double currents[3] = {d->IdLast, 0.0, -d->IdLast};
    const int status = compact::terminal_query(instance, what, terminal, currents, value);
    return status < 0 ? kRefused : status;
}

const JunctionParamAccess<KVMOS1Model, KVMOS1Instance> kKVMOS1Access = {
    .kind = "KV_MOS1",
    .frequency_text = "    Improper frequency dependence in KV_MOS1 parameters.",
    .lookup = GetKVMOS1ModelParamPtr,
    .instance_rows = kKVMOS1InstanceFields,
    .instance_params = KVMOS1_InstParams,
    .model_params = KVMOS1_ModelParams,
    .refresh_outputs = refresh_outputs,
    .other_query = terminal_current,
};

constinit CktDevDescriptor KVMOS1_CktDevDescriptor = nonlinear::analysis_table<Kind>({
    .PreSetUp = PreSetUpKVMOS1s,
    .Initialize = InitializeKVMOS1s,
    .AC_SetUp = AC_SetUpKVMOS1s,
    .SpectralSetUp = SpectralSetUpKVMOS1s,
    .StrangeDC_Behavior = StrangeKVMOS1_DC_Behavior,
    .dI_dParam =
        parameter_difference_quotient<model_of_knot, kvmos1_step, nonlinear::load_sensitivities<Kind>, rederive>,
    .dI_dOpPoint = nonlinear::d_op_point<Kind>,
    .LinearNoise = nonlinear::channel_linear_noise<Kind>,
    .SpectralNoise = nonlinear::channel_spectral_noise<Kind>,
    .FM_Noise = nonlinear::channel_fm_noise<Kind>,
});

} // namespace

void devices::kvmos1::channel_current(double Vg, double Vd, double Vto, double Gamma, const ChannelSet &s, double *I,
                                      double *gd, double *gg)
{
    const double Vth = Vto - Gamma * Vd;
    *I = *gd = *gg = 0.0;
    if (!(Vg - Vth > 0))
        return;
    const double T1 = tanh_protect(3.0 * (Vg - Vth) / s.Vgm);
    const double Vsat = s.Vsatm * T1;
    const double T2 = tanh_protect(3.0 * Vd / Vsat);
    const double L = 1.0 + s.Lambda * Vd;
    const double D = Vth - s.Vgo;
    double Idsat, gsat, dsat;
    if (Vg <= s.Vbreak) {
        const double u = Vg - s.Vgo;
        Idsat = s.Gmmax * (u * (1.0 - u * u / (3.0 * D * D)) - 2.0 * D / 3.0);
        gsat = s.Gmmax * (1.0 - u * u / (D * D));
        dsat = s.Gmmax * (2.0 * Gamma / 3.0 - 2.0 * Gamma * u * u * u / (3.0 * D * D * D));
    } else {
        const double r = (s.Vbreak - s.Vgo) / D;
        const double P0 = s.Gmmax * (1.0 - r * r);
        const double Q0 = s.Gmmax * ((s.Vbreak - s.Vgo) * (1.0 - r * r / 3.0) - 2.0 * D / 3.0);
        const double w = Vg - s.Vbreak + s.Delt;
        if (P0 == 0.0) {
            // A tail that starts flat stays at the current of the break.
            Idsat = Q0;
            gsat = 0.0;
        } else {
            const double p = -2.0 * s.Gmmax * r * s.Delt / (D * P0);
            if (std::fabs(p + 1.0) > 1e-6) {
                Idsat = Q0 + P0 * (std::pow(w, p + 1.0) - std::pow(s.Delt, p + 1.0)) / ((p + 1.0) * std::pow(s.Delt, p));
                gsat = P0 * std::pow(w / s.Delt, p);
            } else {
                Idsat = Q0 + P0 * s.Delt * (std::log(w) - std::log(s.Delt));
                gsat = P0 * s.Delt / w;
            }
        }
        dsat = s.Gmmax * (2.0 * Gamma / 3.0) * (1.0 - r * r * r);
    }
    const double dVsat = s.Vsatm * (1.0 - T1 * T1) * 3.0 / s.Vgm;
    *I = Idsat * L * T2;
    *gg = gsat * L * T2 + Idsat * L * (1.0 - T2 * T2) * (-3.0 * Vd / (Vsat * Vsat)) * dVsat;
    *gd = dsat * L * T2 +
          Idsat * (s.Lambda * T2 + L * (1.0 - T2 * T2) * 3.0 * (Vsat - Vd * dVsat * Gamma) / (Vsat * Vsat));
}

DeviceDescriptor gKVMOS1_Descriptor = nonlinear_descriptor<KVMOS1_InstParams, KVMOS1_ModelParams,
                                                           KVMOS1_TerminalNames>({
    .name = "KV_MOS1",
    .description = "KELVO Mos Transistor Model",
    .CreateInstance = CreateKVMOS1_Instance,
    .CreateModel = CreateKVMOS1_Model,
    .DestroyModel = destroy_junction_model<KVMOS1Model>,
    .SetUp = SetUpKVMOS1s,
    .analysisTable = &KVMOS1_CktDevDescriptor,
});

constinit const devices::KindRegistration devices::kKVMOS1Kind =
    junction_kind<kKVMOS1Access>("KV_MOS1", &gKVMOS1_Descriptor, &kKVMOS1FieldMap);
