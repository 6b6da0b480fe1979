// Junction field-effect transistor "JFET", the kind: its parameter tables,
// the parameter look-up, the per-temperature records, creation, set-up,
// queries and changes, and the descriptor. Its evaluation and analysis
// entries are in jfet_loads.cpp.
#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/device_support.h"
#include "devices/fm_noise.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/limiting.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/param_rows.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "output/output.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "tran/tran.h"
#include "utils/units.h"
#include "devices/junction/jfet.h"

namespace jfet {

// A parameter row's flag set says what may be done with it. This one includes kParamAffectsDC, so
// it goes on rows whose value enters the DC currents, the thresholds or the temperature scaling.
constexpr int kAllChanges = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
// The same set without kParamAffectsDC, used for the capacitance, junction-potential and noise
// rows. A row moved between the two sets changes what the program takes the DC solution to depend
// on.
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
// Limits can be set and read back, but they carry neither kParamModifiable nor
// kParamDifferentiable. They feed warnings, not equations.
constexpr int kWarningLimit = kParamSettable | kParamReadable;
// Not readable and not modifiable: polarity is fixed when the card is taken.
constexpr int kPolarity = kParamSettable | kParamAffectsDC;

// The model parameters in help order, one row each (devices/param_rows.h).
// The polarity words and Secured are read by the creation itself.
#define JFET_MODEL_ROWS(REAL, GIVEN, FIELD, HELP)                                                                      \
    HELP(1001, "NFET", kPolarity, nullptr, kTypeBoolean, "N type JFET")                                                \
    HELP(1001, "NJF", kPolarity, nullptr, kTypeBoolean, "N type JFET")                                                 \
    HELP(1002, "PFET", kPolarity, nullptr, kTypeBoolean, "P type JFET")                                                \
    HELP(1002, "PJF", kPolarity, nullptr, kTypeBoolean, "P type JFET")                                                 \
    REAL(1003, Vto, kAllChanges, gVolts, "Pinch-off voltage", .recompute = kRecalcTemperature, .step = 0.1,            \
            .initial = -2.0)                                                                                           \
    REAL(1004, Beta, kAllChanges, gAmperesPerVoltSqrdPerMeterSqrd, "Transconductance parameter",                       \
            .check = FieldCheck::NonNegative, .recompute = kRecalcTemperature, .step = 1e-6, .initial = 1e-4)          \
    REAL(1005, Lambda, kAllChanges, gPerVolt, "Channel length modulation parameter", .step = 0.01)                     \
    GIVEN(1006, Rd, RdGiven, kAllChanges, gOhms, "Drain resistance", .check = FieldCheck::NonNegative,                 \
            .recompute = kRecalcTemperature, .step = 1)                                                                \
    GIVEN(1007, Rs, RsGiven, kAllChanges, gOhms, "Source resistance", .check = FieldCheck::NonNegative,                \
            .recompute = kRecalcTemperature, .step = 1)                                                                \
    REAL(1008, Is, kAllChanges, gAmperes, "Gate saturation current", .check = FieldCheck::Positive,                    \
            .recompute = kRecalcTemperature, .step = 1e-15, .initial = 1e-14)                                          \
    HELP(1008, "Js", kAllChanges, gAmperes, kTypeReal, "Gate saturation current")                                      \
    REAL(1009, Cgs, kNoDC, gFarads, "Zero bias gate-source junction capacitance", .check = FieldCheck::NonNegative,    \
            .recompute = kRecalcTemperature, .step = 1e-12)                                                            \
    REAL(1010, Cgd, kNoDC, gFarads, "Zero bias gate-drain junction capacitance", .check = FieldCheck::NonNegative,     \
            .recompute = kRecalcTemperature, .step = 1e-12)                                                            \
    REAL(1011, Pb, kNoDC, gVolts, "Gate junction potential", .check = FieldCheck::Positive,                            \
            .recompute = kRecalcTemperature, .step = 0.5, .initial = 1.0)                                              \
    REAL(1012, Fc, kNoDC, nullptr, "Forward-bias depletion capacitance threshold", .check = FieldCheck::ZeroToOne,     \
            .recompute = kRecalcTemperature, .step = 0.01, .initial = 0.5)                                             \
    REAL(1013, Tnom, kAllChanges, gCelsius, "Parameter measurement temperature", .recompute = kRecalcTemperature,      \
            .step = 100, .flags = kFieldCelsius, .initial = kDefaultTnom)                                              \
    REAL(1014, Kf, kNoDC, nullptr, "Flicker-noise coefficient", .check = FieldCheck::NonNegative, .step = 1)           \
    REAL(1015, Af, kNoDC, nullptr, "Flicker-noise exponent", .check = FieldCheck::NonNegative, .step = 1,              \
            .initial = 1)                                                                                              \
    REAL(1016, Imax, kAllChanges, gAmperes, "Explosion current", .check = FieldCheck::Positive,                        \
            .recompute = kRecalcTemperature, .step = 1, .initial = 1.6)                                                \
    REAL(1017, N, kAllChanges, nullptr, "Gate P-N emission coefficient", .check = FieldCheck::NonzeroPositive,         \
            .recompute = kRecalcTemperature, .step = 1, .initial = 1)                                                  \
    REAL(1018, Isr, kAllChanges, gAmperes, "Gate P-N recombination current parameter",                                 \
            .check = FieldCheck::NonNegative, .recompute = kRecalcTemperature, .step = 1e-15)                          \
    REAL(1019, Nr, kAllChanges, nullptr, "ISR emission coefficient", .check = FieldCheck::NonzeroPositive,             \
            .recompute = kRecalcTemperature, .step = 1, .initial = 2)                                                  \
    GIVEN(1020, Alpha, AlphaGiven, kAllChanges, gPerVolt, "Ionization coefficient", .step = 1e-15)                     \
    REAL(1021, Vk, kAllChanges, gVolts, "Ionization knee voltage", .step = 1e-6)                                       \
    REAL(1022, M, kAllChanges, nullptr, "Gate P-N grading coefficient", .recompute = kRecalcTemperature, .step = 0.1,  \
            .initial = 0.5)                                                                                            \
    REAL(1023, Vtotc, kAllChanges, gVoltsPerDegreeC, "VTO temperature coefficient", .recompute = kRecalcTemperature,   \
            .step = 1e-6)                                                                                              \
    REAL(1024, Betatce, kAllChanges, gPerDegreeC, "BETA temperature coefficient", .recompute = kRecalcTemperature,     \
            .step = 1e-6)                                                                                              \
    REAL(1025, Xti, kAllChanges, nullptr, "Temperature coefficient", .recompute = kRecalcTemperature, .step = 1,       \
            .initial = 3)                                                                                              \
    REAL(1026, Ffe, kAllChanges, nullptr, "Flicker noise frequency exponent", .check = FieldCheck::NonNegative,        \
            .step = 1, .initial = 1)                                                                                   \
    REAL(1027, wVgfwd, kWarningLimit, gVolts, "Gate junction forward bias (warning)", .check = FieldCheck::Positive,   \
            .step = 0.2)                                                                                               \
    REAL(1028, wBvgs, kWarningLimit, gVolts, "Gate-source reverse breakdown voltage (warning)",                        \
            .check = FieldCheck::Positive, .step = 5)                                                                  \
    REAL(1029, wBvgd, kWarningLimit, gVolts, "Gate-drain reverse breakdown voltage (warning)",                         \
            .check = FieldCheck::Positive, .step = 10)                                                                 \
    REAL(1031, wBvds, kWarningLimit, gVolts, "Drain-source breakdown voltage (warning)",                               \
            .check = FieldCheck::Positive, .step = 10)                                                                 \
    REAL(1030, wIdsmax, kWarningLimit, gAmperes, "Maximum drain-source current (warning)",                             \
            .check = FieldCheck::Positive, .step = 1)                                                                  \
    REAL(1032, wPmax, kWarningLimit, gWatts, "Maximum power dissipation (warning)", .check = FieldCheck::Positive,     \
            .step = 1)                                                                                                 \
    HELP(1033, "Secured", kParamSettable, nullptr, kTypeBoolean, "Secured model parameters")

// These ids must match the rows above. The rows carry no field, so creation has to recognise them
// by number. The instance table numbers its own polarity words 14 and 15.
constexpr int kNfetId = 1001, kPfetId = 1002, kSecuredId = 1033;

// The instance parameters in help order; NFET and PFET are read by the
// creation itself.
#define JFET_INSTANCE_ROWS(REAL, GIVEN, FIELD, HELP)                                                                   \
    REAL(1, Area, kAllChanges, nullptr, "Junction area factor", .check = FieldCheck::NonNegative,                      \
            .recompute = kRecalcAll, .initial = 1)                                                                     \
    FIELD(2, "Region", Region, Integer, {}, kParamSettable, nullptr, kTypeInteger,                                     \
            "DC operating region 0=off 1=on 2=rev 3=ohmic", .flags = kFieldCreateOnly, .initial = 1)                   \
    FIELD(3, "Ggs", G[kGgs], Real, {}, kParamReadable, gSiemens, kTypeReal,                                            \
            "Small signal gate to source conductance")                                                                 \
    FIELD(4, "Ggd", G[kGgd], Real, {}, kParamReadable, gSiemens, kTypeReal,                                            \
            "Small signal gate to drain conductance")                                                                  \
    FIELD(5, "Gds", G[kGds], Real, {}, kParamReadable, gSiemens, kTypeReal,                                            \
            "Small signal drain to source conductance")                                                                \
    FIELD(6, "Gm", G[kGm], Real, {}, kParamReadable, gSiemens, kTypeReal,                                              \
            "Small signal Vgs to Ids transconductance")                                                                \
    FIELD(7, "Gmr", G[kGmr], Real, {}, kParamReadable, gSiemens, kTypeReal,                                            \
            "Small signal Vgd to Isd transconductance")                                                                \
    FIELD(8, "Ggsgd", G[kGgsgd], Real, {}, kParamReadable, gSiemens, kTypeReal,                                        \
            "Small signal Vgd to Igs transconductance")                                                                \
    FIELD(9, "Ggsds", G[kGgsds], Real, {}, kParamReadable, gSiemens, kTypeReal,                                        \
            "Small signal Vds to Igs transconductance")                                                                \
    FIELD(10, "Ggdgs", G[kGgdgs], Real, {}, kParamReadable, gSiemens, kTypeReal,                                       \
            "Small signal Vgs to Igd transconductance")                                                                \
    FIELD(11, "Ggdds", G[kGgdds], Real, {}, kParamReadable, gSiemens, kTypeReal,                                       \
            "Small signal Vds to Igd transconductance")                                                                \
    FIELD(12, "Cgs", C[kQgs], Real, {}, kParamReadable, gFarads, kTypeReal,                                            \
            "Small signal gate to source capacitance")                                                                 \
    FIELD(13, "Cgd", C[kQgd], Real, {}, kParamReadable, gFarads, kTypeReal,                                            \
            "Small signal gate to drain capacitance")                                                                  \
    HELP(14, "NFET", kParamSettable, nullptr, kTypeBoolean, "N type JFET")                                             \
    HELP(15, "PFET", kParamSettable, nullptr, kTypeBoolean, "P type JFET")                                             \
    GIVEN(16, Temp, TempGiven, kAllChanges, gCelsius, "Device operating temperature", .recompute = kRecalcTemperature, \
            .flags = kFieldCelsius | kFieldCircuitTemperature)                                                         \
    FIELD(17, "Mode", SpectralMode, Boolean, {}, kParamSettable, nullptr, kTypeInteger,                                \
            "Nonlinear spectral model on/off", .flags = kFieldCreateOnly, .initial = 1)                                \
    FIELD(18, "Noise", NoiseOn, Boolean, {}, kParamSettable, nullptr, kTypeBoolean, "Noise generation on/off",         \
            .flags = kFieldCreateOnly, .initial = 1)

// Each row list is expanded twice, here into the help and flag table and below into the field
// table. Adding a parameter therefore means editing one row, and the two tables cannot drift
// apart.
ParamDef JFET_InstParams[] = {JFET_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
ParamDef JFET_ModelParams[] = {JFET_MODEL_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};

#define ZV_ROW_RECORD JfetModel
// HELP rows expand to nothing here, so words such as NFET or Secured have help but no member
// behind them. Alias words work through a shared id: Js has only a help row, but its id 1008 is
// that of Is, so a look-up by id reaches the Is member.
const ParamField kJfetModelFields[] = {JFET_MODEL_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
#define ZV_ROW_RECORD JfetInstance
// ZV_ROW_RECORD names the structure whose members the rows refer to, so it has to be JfetInstance
// during this expansion and JfetModel during the previous one. Members such as G[kGm] let a query
// read the small-signal results straight from the instance.
const ParamField kJfetInstanceFields[] = {JFET_INSTANCE_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD

const FieldMap kJfetFieldMap = {.instance = kJfetInstanceFields, .model = kJfetModelFields};

// The order is a contract: SetUpJFETs reads the instance's nodes 0, 1 and 2 as drain, gate and
// source, and query_terminal numbers the currents the same way.
const char *JFET_TerminalNames[] = {"drain", "gate", "source"};


// Looks a model parameter up; mode bit 2 marks Rd, Rs and Alpha given, and a
// warning limit switches the safe-operating checks on in every mode.
int GetJFETModelParamPtr(JfetModel *m, int id, FieldRef *out, int mode)
{
    // An unknown id leaves before the limit test below, so a refused look-up does not switch any
    // checks on.
    if (lookup_param(kJfetModelFields, m, id, mode, out) != 0)
        return kRefused;
    // The range covers exactly the six warning rows, 1027 to 1032, although 1031 stands before
    // 1030 in the table. A new model parameter must not take a number inside it unless it is a
    // limit too. SetUpJFETs reads the flag to decide which node waveforms are kept, so it must be
    // set before set-up.
    if (id >= 1027 && id <= 1032)
        m->OperatingLimitsGiven = true;
    return 0;
}

// Frees the list the model owns. Instances hold plain pointers into it through tempData, so
// whoever calls this must rebind those pointers or be destroying the model.
void free_temperature_records(JfetModel *m)
{
    for (JfetTempData *t = m->tempList; t;) {
        // The link is read before the record is freed, because afterwards it can no longer be
        // touched.
        JfetTempData *next = t->next;
        qcl_free(t);
        t = next;
    }
    m->tempList = nullptr;
}

// ---- Temperature ----------------------------------------------------------------------------------

// Fills the temperature record of an instance's temperature; 0, or 5 after
// the report that the scaled saturation current underflowed.
int evaluate_temperature(JfetTempData *t, const JfetInstance *j, const JfetModel *m)
{
    const double T = j->Temp, Tn = m->Tnom;
    // An exact comparison: at the measurement temperature the model values are copied unscaled, so
    // no rounding from the scaling functions creeps into the nominal case.
    const bool nominal = T == Tn;
    t->T = T;
    t->IsT = nominal ? m->Is : m->Is * model_tscale_is(Tn, T, kGateBandGap, m->N, m->Xti);
    // With IsT above this bound, the ratio Imax / IsT stays below 1 / kSmallestNormal, and the
    // logarithm for Vcrit below has a nonzero divisor. The std::max keeps the bound at
    // kSmallestNormal or higher when Imax is less than 1.
    if (t->IsT <= kSmallestNormal * std::max(m->Imax, 1.0)) {
        PrintErrorMessages(kLevelError, "JFET", "    It's too cold.\n\n");
        return kLevelError;
    }
    // The recombination current scales by the same law as Is but with its own emission coefficient
    // Nr, so the two currents move differently with temperature.
    t->IsrT = nominal ? m->Isr : m->Isr * model_tscale_is(Tn, T, kGateBandGap, m->Nr, m->Xti);
    // The threshold shifts by an added voltage, while the currents, Beta, Pb and the capacitances
    // are multiplied by a factor.
    t->VtoT = nominal ? m->Vto : m->Vto + model_tscale_vt(Tn, T, m->Vtotc);
    t->BetaT = nominal ? m->Beta : m->Beta * model_tscale_ids(Tn, T, m->Betatce);
    t->PbT = nominal ? m->Pb : m->Pb * model_tscale_pb(Tn, T, m->Pb);
    // Both gate junctions share Pb and M, so one factor serves Cgs and Cgd. It is computed from
    // the nominal Pb, not from the PbT just derived.
    const double cap_factor = nominal ? 1.0 : model_tscale_cj(Tn, T, m->Pb, m->M);
    t->CgsT = m->Cgs * cap_factor;
    t->CgdT = m->Cgd * cap_factor;
    // The forward voltage at which the depletion capacitance formula gives way to its linear
    // extension. With Fc = 0.5 and PbT = 1 V that is 0.5 V; the formula itself would grow without
    // bound as the voltage nears PbT.
    t->FcPbT = m->Fc * t->PbT;
    // The logarithm of 1 - Fc turns the powers below into exponentials. It needs Fc below 1, which
    // initialize_model ensures by its cap before calling here.
    const double L = std::log(1.0 - m->Fc);
    // F1, F2 and F3 are the usual constants for charge and capacitance beyond FcPbT. For PbT = 1,
    // Fc = 0.5 and M = 0.5: F1 = (1 - 0.7071) / 0.5 = 0.586, F2 = 0.5^1.5 = 0.354 and F3 = 1 - 0.5
    // * 1.5 = 0.25. The division by 1 - M is why M may not be exactly 1.
    t->F1 = t->PbT * (1.0 - std::exp((1.0 - m->M) * L)) / (1.0 - m->M);
    t->F2 = std::exp((m->M + 1.0) * L);
    t->F3 = 1.0 - m->Fc * (m->M + 1.0);
    // Vt comes from the instance, so the caller must have set it for the same temperature.
    // Instances that share the record have equal Temp and hence equal Vt, so it does not matter
    // which of them fills it.
    const double nVt = m->N * j->Vt;
    // The critical voltage for junction limiting in the Newton iteration. For N = 1, Vt = 0.02587
    // V and IsT = 1e-14 A the argument is about 0.02587 * ln(1.83e12) = 0.73 V, before
    // pnjlim_critical is applied.
    if (t->IsT != 0.0)
        t->Vcrit = pnjlim_critical(nVt * std::log(nVt / (std::sqrt(2.0) * t->IsT)));
    // New temperature values make earlier solutions stale. Clearing DC_SolutionValid is also what
    // makes refresh_outputs evaluate the small-signal values again at the next query.
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

// Rebuilds everything that depends on temperature or area for one model and its instances. The
// bits are only tested for zero: whichever bit is set, the whole work is done. Returns 0, or the
// status of the first instance that fails. PreSetUpJFETS must have run first, because the series
// conductances are computed only where its flags are set.
int initialize_model(ModelKnot *knot, unsigned bits)
{
    JfetModel *m = model_of(knot);
    if (!m || bits == 0)
        return 0;
    // This and the next two limits are written back into the model, so later reads see the
    // adjusted values. They must come before the temperature records, which are computed from M
    // and Fc.
    if (m->Af < 0.1)
        m->Af = 0.1;
    // With M = 1 the factor F1 would divide by zero; 0.99 leaves a divisor of 0.01.
    if (m->M == 1.0)
        m->M = 0.99;
    // At Fc = 1 the temperature step would take the logarithm of zero. The cap of 0.95 keeps it at
    // ln 0.05, about -3.0.
    if (m->Fc > 0.95)
        m->Fc = 0.95;
    free_temperature_records(m);
    // Points at the null link that ends the list: first the head, just emptied, then the next
    // member of the newest record. Appending thus needs no walk and no special case for the first
    // record.
    JfetTempData **tail = &m->tempList;
    int failed = for_each_instance_of(knot, [&](InstKnot *instance) {
        JfetInstance *j = record_of<JfetInstance>(instance);
        if (j->TempGiven) {
            j->Vt = j->Temp * kJunctionBoltzmann / kJunctionCharge;
        } else {
            // Without its own Temp an instance takes the circuit temperature anew on each run, so
            // a temperature sweep reaches it. TempGiven stays false, or the first value would
            // stick.
            j->Temp = circuit_temperature();
            j->Vt = j->Temp * kJunctionBoltzmann / kJunctionCharge;
        }
        // One record serves all instances of the model at the same temperature. With instances at
        // 300, 300 and 350 K, the first builds a record, the second finds it and the third appends
        // another.
        JfetTempData *t = m->tempList;
        while (t && t->T != j->Temp)
            t = t->next;
        if (!t) {
            // Zeroed memory gives a null next, which both the search loop and
            // free_temperature_records rely on to stop.
            t = static_cast<JfetTempData *>(qcl_calloc(1, sizeof(JfetTempData)));
            if (!t) {
                raise_memory_error();
                return kLevelMemory;
            }
            *tail = t;
            tail = &t->next;
            j->tempData = t;
            // The record is already linked, so after a failure the model still owns it and the
            // next rebuild or the model's destruction frees it.
            if (int status = evaluate_temperature(t, j, m))
                return status;
        }
        j->tempData = t;
        // Area belongs to the instance and so stays out of the shared record. With Area = 2 and
        // IsT = 1e-14 A, IsA is 2e-14 A. An area of zero gives zero currents and transconductance.
        j->IsA = j->Area * t->IsT;
        j->IsrA = j->Area * t->IsrT;
        j->BetaA = j->Area * t->BetaT;
        // The internal node exists as soon as Rd is given, even as 0, so it still needs a link to
        // the terminal. For Area = 2 and Rd = 10 ohms GdA is 0.2 S; for Rd = 0 it is the finite
        // kSeriesShortConductance instead of a division by zero. The source side works alike.
        if (j->drain_series)
            j->GdA = m->Rd != 0.0 ? j->Area / m->Rd : kSeriesShortConductance;
        if (j->source_series)
            j->GsA = m->Rs != 0.0 ? j->Area / m->Rs : kSeriesShortConductance;
        return 0;
    });
    if (failed)
        return failed;
    // Cleared only when every instance has succeeded. After a failure the bits stay set, so the
    // next call with mode 1 tries again.
    m->RecalcPending = 0;
    return 0;
}

int InitializeJFETs(ModelKnot *first, int mode, int)
{
    if (mode == 0)
        return 0;
    return for_each_model<JfetModel>(first, [&](ModelKnot *knot, JfetModel *m) {
        // Mode 1 handles only what changes have left pending and skips a model with no bits set.
        // Mode 2 forces the temperature work and any other nonzero mode forces everything.
        const unsigned bits = mode == 1 ? m->RecalcPending : mode == 2 ? kRecalcTemperature : kRecalcAll;
        return initialize_model(knot, bits);
    });
}

// ---- Creation ----------------------------------------------------------------------------------

// A polarity row: NFET with 0 or PFET with nonzero means P.
bool polarity_of(int id, long flag) { return (id == kPfetId || id == 15) ? flag != 0 : flag == 0; }

// Returns 0 in every case; problems are reported through error. The callback does the conversions
// itself and must therefore know each settable id of the instance table.
int CreateJFET_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    JfetModel *m = model_of(instance);
    bool polarity_given = false;
    auto take = [&](JfetInstance *j, const DeviceParamView &p) {
        double x;
        if (!read_real(p.value, &x))
            return CardTake::NotANumber;
        // The finite test comes first because a NaN passes through std::clamp and has no
        // meaningful rounding. The clamp to 2e9 keeps the result within a 32-bit long, so the cast
        // to int for Region cannot overflow.
        const long rounded = std::isfinite(x) ? std::lround(std::clamp(x, -2e9, 2e9)) : 0;
        switch (p.id) {
        case 1:
            // The value is stored before the check and the check's result is not used, so an area
            // it complains about remains in the record.
            j->Area = x;
            junction_area_passes(x, p.name, error);
            break;
        case 2:
            j->Region = (int)rounded;
            j->RegionGiven = 1;
            break;
        case 16:
            // The card gives degrees Celsius and the record holds kelvin, as the thermal voltage
            // kT/q requires: 27 becomes 300.15.
            j->Temp = x + kCelsiusToKelvin;
            j->TempGiven = true;
            break;
        case 14:
        case 15: {
            const bool p_type = polarity_of(p.id, rounded);
            // A second polarity word is compared with the first; otherwise the word is compared
            // with the model, if there is one. NFET=1 together with PFET=0 agree and pass, NFET=1
            // with PFET=1 conflict. After a report the last word still wins.
            if (polarity_given && p_type != j->InstPFET)
                set_error(error, kGenderConflict, p.name);
            else if (m && p_type != m->PFET)
                set_error(error, kGenderOfModel, p.name);
            j->InstPFET = p_type;
            polarity_given = true;
            break;
        }
        case 17: j->SpectralMode = rounded != 0; break;
        case 18: j->NoiseOn = rounded != 0; break;
        default: return CardTake::Unknown;
        }
        return CardTake::Taken;
    };
    if (!take_instance_card<JfetInstance>(kJfetInstanceFields, instance, count, params, error, take,
                                          {.format = "Warning: parameter %s for JFET"}))
        return 0;
    // Runs after the whole card has been taken, and is told whether the instance has a model at
    // all.
    junction_check_instance(instance, m != nullptr, error);
    return 0;
}

// Creation refuses Fc = 1 as well (a change accepts it).
const ModelCard<JfetModel> kJfetCard = {
    .lookup = GetJFETModelParamPtr,
    .unsupported = "Warning: parameter %s for JFET model ",
    .corner_below_one = true,
};

// Returns the new knot, or null if no model record could be made. Complaints about single
// parameters go through error and do not stop the knot from being returned.
ModelKnot *CreateJFET_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    JfetModel *m = new_junction_model<JfetModel>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    // Defaults must go in before the card is read; applied later, they would overwrite the values
    // the user gave.
    apply_defaults(kJfetModelFields, m);
    bool polarity_given = false;
    take_numeric_model_card(
        kJfetCard, m, count, params, error,
        [](int id) { return id == kNfetId || id == kPfetId || id == kSecuredId; },
        [&](const DeviceParamView &p, double x) {
            const long rounded = std::isfinite(x) ? std::lround(std::clamp(x, -2e9, 2e9)) : 0;
            if (p.id == kNfetId || p.id == kPfetId) {
                const bool p_type = polarity_of(p.id, rounded);
                if (polarity_given && p_type != m->PFET)
                    set_error(error, kGenderConflict, p.name);
                m->PFET = p_type;
                polarity_given = true;
            } else if (p.id == kSecuredId) {
                m->Secured = rounded != 0;
            } else {
                return false;
            }
            return true;
        });
    // A running maximum shared by the whole circuit: it is only ever raised, so a larger need
    // recorded earlier survives.
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, 17);
    return knot;
}

void DestroyJFET_Model(ModelKnot *knot)
{
    // The temperature list hangs on the model record, so it has to go first; once the model is
    // destroyed, nothing leads to it any more.
    if (JfetModel *m = model_of(knot))
        free_temperature_records(m);
    destroy_junction_model<JfetModel>(knot);
}

// ---- Set-up -------------------------------------------------------------------------------------

int PreSetUpJFETS(ModelKnot *first)
{
    // Decides the shape of each device. Whether Rd and Rs were given counts, not their values, and
    // the flags set here steer node binding, templates and series conductances later on.
    // SetUpJFETs needs the internal node numbers taken here, so this pass must come first.
    for_each_jfet(first, [](InstKnot *, JfetModel *m, JfetInstance *j) {
        j->drain_series = m->RdGiven;
        j->source_series = m->RsGiven;
        j->internalD = j->drain_series ? junction_take_internal_node() : 0;
        j->internalS = j->source_series ? junction_take_internal_node() : 0;
    });
    return 0;
}

// Binds each instance to its nodes, marks the waveforms it will need, chooses its active couplings
// and fetches the matrix templates the loads stamp through.
int SetUpJFETs(ModelKnot *first)
{
    mark_nonlinear_models<JfetModel>(first);
    for_each_jfet(first, [](InstKnot *instance, JfetModel *m, JfetInstance *j) {
        j->node[kD] = node_of(instance, 0);
        j->node[kG] = node_of(instance, 1);
        j->node[kS] = node_of(instance, 2);
        const char *path = instance_path(instance);
        // Without a series resistance the internal node is simply the terminal itself. The
        // intrinsic transistor can then always be stamped between kDi, kG and kSi, with no
        // separate case for each shape.
        j->node[kDi] = j->drain_series ? junction_bind_internal_node(j->internalD, path, ".d") : j->node[kD];
        j->node[kSi] = j->source_series ? junction_bind_internal_node(j->internalS, path, ".s") : j->node[kS];
        // Two DC paths for the topology check: source-gate and source-drain.
        if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology) {
            gDeviceServices.describe_topology(j->node[kS], 1, j->node[kG], 1, 1);
            gDeviceServices.describe_topology(j->node[kS], 0, j->node[kD], 1, 1);
        }
        // The intrinsic voltages are needed by the spectral model as well as by the operating
        // checks. The outer drain and source are marked below for the checks alone.
        if (j->SpectralMode || m->OperatingLimitsGiven) {
            mark_needs_waveform(j->node[kDi]);
            mark_needs_waveform(j->node[kG]);
            mark_needs_waveform(j->node[kSi]);
        }
        if (m->OperatingLimitsGiven) {
            mark_needs_waveform(j->node[kD]);
            mark_needs_waveform(j->node[kS]);
        }
        // The ionization couplings follow from Alpha being given, whatever its value, so a later
        // change from or to 0 meets matrix elements that already exist.
        j->ionisation = m->AlphaGiven;
        // Relies on the order of the coupling indices: those before kGgsgd are always active,
        // kGgsgd to kGgdds only with ionization, then kGrd, and what is left is kGrs. A coupling
        // added to the enumeration needs its own place in this test, or it follows source_series.
        for (int k = 0; k < kCouplingCount; ++k)
            j->activeG[k] =
                k < kGgsgd || (k <= kGgdds ? j->ionisation : k == kGrd ? j->drain_series : j->source_series);
        j->activeC[kQgs] = j->activeC[kQgd] = true;
        SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
        // Leaves only this instance's turn; nodes, waveform marks and active flags are already
        // set, but no templates are fetched.
        if (!matrix)
            return;
        // The templates in the order the loads first reach their elements;
        // each charge stamps through its junction's.
        const int *n = j->node;
        spGetAdmittance(matrix, n[kG], n[kSi], &j->tmplG[kGgs]);
        spGetAdmittance(matrix, n[kG], n[kDi], &j->tmplG[kGgd]);
        spGetAdmittance(matrix, n[kDi], n[kSi], &j->tmplG[kGds]);
        // The first node pair is where the current flows and the second is the controlling
        // voltage. Gm drives drain to source from gate-source, while Gmr is its mirror image,
        // source to drain from gate-drain, for reversed operation.
        spGetQuartet(matrix, n[kDi], n[kSi], n[kG], n[kSi], &j->tmplG[kGm]);
        spGetQuartet(matrix, n[kSi], n[kDi], n[kG], n[kDi], &j->tmplG[kGmr]);
        // Fetched under the same condition that activates these couplings above. The two must stay
        // in step, so that no active coupling lacks its template.
        if (j->ionisation) {
            spGetQuartet(matrix, n[kG], n[kSi], n[kG], n[kDi], &j->tmplG[kGgsgd]);
            spGetQuartet(matrix, n[kG], n[kSi], n[kDi], n[kSi], &j->tmplG[kGgsds]);
            spGetQuartet(matrix, n[kG], n[kDi], n[kG], n[kSi], &j->tmplG[kGgdgs]);
            spGetQuartet(matrix, n[kG], n[kDi], n[kDi], n[kSi], &j->tmplG[kGgdds]);
        }
        if (j->drain_series)
            spGetAdmittance(matrix, n[kD], n[kDi], &j->tmplG[kGrd]);
        if (j->source_series)
            spGetAdmittance(matrix, n[kS], n[kSi], &j->tmplG[kGrs]);
        // Copies of the junction templates, so these lines must follow the calls that fill them. A
        // gate charge lies between the same two nodes as its junction conductance and needs no
        // elements of its own.
        j->tmplC[kQgs] = j->tmplG[kGgs];
        j->tmplC[kQgd] = j->tmplG[kGgd];
    });
    return 0;
}

// ---- Queries and changes ------------------------------------------------------------------------

// The terminal currents of the last DC load.
int query_terminal(InstKnot *instance, int what, int terminal, ip_pvalue *value)
{
    const JfetInstance *j = record_of<JfetInstance>(instance);
    // Terminal numbers are 0 to 2 only; the internal nodes cannot be queried. Any other request is
    // refused and value is left untouched.
    if (what != kQueryTerminalCurrent || terminal < 0 || terminal > 2)
        return kRefused;
    set_real_value(value, terminal == 0 ? j->IdTerm : terminal == 1 ? j->IgTerm : j->IsTerm);
    return 0;
}

// The small-signal outputs of a stale solution are evaluated anew before a
// query reads them.
void refresh_outputs(InstKnot *instance)
{
    JfetModel *m = model_of(instance);
    JfetInstance *j = record_of<JfetInstance>(instance);
    // Without a model, a circuit, a stored DC solution or a temperature record there is nothing to
    // evaluate from, and the outputs keep their last values.
    if (m && gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution() && j->tempData)
        nonlinear::op_point_at<Kind>(j, m, device_dc_solution());
}

// Queries and changes run over the rows.
const JunctionParamAccess<JfetModel, JfetInstance> kJfetAccess = {
    .kind = "JFET",
    .frequency_text = "    Improper frequency dependence in jfet parameters.",
    .lookup = GetJFETModelParamPtr,
    .instance_rows = kJfetInstanceFields,
    .instance_params = JFET_InstParams,
    .model_params = JFET_ModelParams,
    .refresh_outputs = refresh_outputs,
    .other_query = query_terminal,
};

} // namespace jfet

using namespace jfet;

// The tables are passed as template arguments and the functions by name. The order of calls
// matters across these entries: creation, then node allocation, set-up, and the temperature work
// before the loads.
DeviceDescriptor gJFETDescriptor = nonlinear_descriptor<JFET_InstParams, JFET_ModelParams, JFET_TerminalNames>({
    .name = "JFET",
    .description = "Junction Field Effect Transistor",
    .CreateInstance = CreateJFET_Instance,
    .CreateModel = CreateJFET_Model,
    .DestroyModel = DestroyJFET_Model,
    .SetUp = SetUpJFETs,
    .analysisTable = &JFET_CktDevDescriptor,
});

// constinit demands that this object is initialised at compile time, so it is ready before any
// dynamic initialisation runs, whatever the link order. It holds only the addresses of the
// descriptor and the field map, both of which live as long as the program.
constinit const devices::KindRegistration devices::kJFETKind =
    junction_kind<kJfetAccess>("JFET", &gJFETDescriptor, &kJfetFieldMap);
