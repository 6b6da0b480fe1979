// Junction diode "Diode", the kind: its parameter tables, the parameter
// look-up, the temperature set-up of its instances, creation, set-up,
// queries and changes, and the descriptor. Its evaluation and analysis
// entries are in diode_loads.cpp.
#include <algorithm>
#include <cstddef>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/freq_plan.h"
#include "devices/device_support.h"
#include "devices/fm_noise.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/param_rows.h"
#include "devices/sideband_noise.h"
#include "fourier/fourier.h"
#include "devices/spectral_support.h"
#include "output/output.h"
#include "utils/units.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "devices/limiting.h"
#include "tran/tran.h"
#include "devices/junction/diode.h"

namespace diode {

// This set differs from kNoDC by kParamAffectsDC alone. Rows that shape charge or noise without
// moving the operating point, such as Tt, Cjo or Kf, take kNoDC. A row for a value that enters the
// DC current needs this one.
constexpr int kAllChanges = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr int kWarningLimit = kParamSettable | kParamReadable;

// The model parameters in help order, one row each (devices/param_rows.h).
// The breakpoints of every breakdown and recombination term depend on Nr,
// Nbv, Ibvl, Nbvl and Bv as well, so their changes raise kRecalcCurrents.
#define DIODE_MODEL_ROWS(REAL, GIVEN, FIELD, HELP)                                                                     \
    REAL(1001, Is, kAllChanges, gAmperes, "Saturation current", .check = FieldCheck::Positive,                         \
            .recompute = kRecalcCurrents | kRecalcSat, .step = 1e-15, .initial = 1e-14)                                \
    HELP(1001, "Js", kAllChanges, gAmperes, kTypeReal, "Saturation current")                                           \
    GIVEN(1002, Rs, RsGiven, kAllChanges, gOhms, "Series resistance", .check = FieldCheck::NonNegative,                \
            .recompute = kRecalcRs, .step = 1)                                                                         \
    REAL(1003, N, kAllChanges, nullptr, "Emission coefficient", .check = FieldCheck::NonzeroPositive,                  \
            .recompute = kRecalcCurrents | kRecalcSat, .step = 1, .initial = 1)                                        \
    REAL(1004, Tt, kNoDC, gSeconds, "Transit time", .check = FieldCheck::NonNegative, .recompute = kRecalcTt,          \
            .step = 1e-11)                                                                                             \
    REAL(1005, Cjo, kNoDC, gFarads, "Zero-bias junction capacitance", .check = FieldCheck::NonNegative,                \
            .recompute = kRecalcCaps, .step = 1e-12)                                                                   \
    REAL(1006, Vj, kNoDC, gVolts, "Junction potential", .check = FieldCheck::Positive, .recompute = kRecalcCaps,       \
            .step = 0.5, .initial = 1)                                                                                 \
    HELP(1006, "Pb", kNoDC, gVolts, kTypeReal, "Junction potential")                                                   \
    GIVEN(1007, M, MGiven, kNoDC, nullptr, "Grading coefficient", .recompute = kRecalcCaps, .step = 0.3,               \
            .initial = 0.5)                                                                                            \
    REAL(1008, Eg, kAllChanges, gElectronVolts, "Band gap", .recompute = kRecalcCurrents | kRecalcSat, .step = 1,      \
            .initial = 1.11)                                                                                           \
    REAL(1009, Xti, kAllChanges, nullptr, "Saturation current temperature exponent",                                   \
            .recompute = kRecalcCurrents | kRecalcSat, .step = 1, .initial = 3)                                        \
    HELP(1009, "Pt", kAllChanges, nullptr, kTypeReal, "Saturation current temperature exponent")                       \
    REAL(1010, Kf, kNoDC, nullptr, "Flicker-noise coefficient", .check = FieldCheck::NonNegative, .step = 1)           \
    REAL(1011, Af, kNoDC, nullptr, "Flicker-noise exponent", .check = FieldCheck::NonNegative, .step = 1,              \
            .initial = 1)                                                                                              \
    REAL(1012, Fc, kNoDC, nullptr, "Forward-bias depletion capacitance threshold", .check = FieldCheck::ZeroToOne,     \
            .recompute = kRecalcCaps, .step = 0.01, .initial = 0.5)                                                    \
    GIVEN(1013, Bv, BvGiven, kAllChanges, gVolts, "Reverse breakdown voltage", .recompute = kRecalcCurrents,           \
            .step = 1, .initial = kJunctionInfinite)                                                                   \
    REAL(1014, Ibv, kAllChanges, gAmperes, "Current at breakdown voltage", .recompute = kRecalcCurrents, .step = 1,    \
            .initial = 1e-3)                                                                                           \
    REAL(1015, Tnom, kAllChanges, gCelsius, "Parameter measurement temperature",                                       \
            .recompute = kRecalcCurrents | kRecalcCaps | kRecalcSat, .step = 100, .flags = kFieldCelsius,              \
            .initial = kDefaultTnom)                                                                                   \
    REAL(1016, Imax, kAllChanges, gAmperes, "Explosion current", .check = FieldCheck::Positive,                        \
            .recompute = kRecalcCurrents, .step = 1, .initial = 1)                                                     \
    GIVEN(1017, Isr, IsrGiven, kAllChanges, gAmperes, "recombination current parameter",                               \
            .check = FieldCheck::NonNegative, .recompute = kRecalcCurrents | kRecalcSat, .step = 1e-19)                \
    REAL(1018, Nr, kAllChanges, nullptr, "Emission coefficient of recombination current",                              \
            .check = FieldCheck::NonzeroPositive, .recompute = kRecalcCurrents, .step = 1, .initial = 2)               \
    REAL(1019, Ikf, kAllChanges, gAmperes, "high injection knee current", .check = FieldCheck::NonNegative, .step = 1) \
    REAL(1020, Nbv, kAllChanges, nullptr, "reverse breakdown ideality factor", .check = FieldCheck::NonzeroPositive,   \
            .recompute = kRecalcCurrents, .step = 1, .initial = 1)                                                     \
    GIVEN(1021, Ibvl, IbvlGiven, kAllChanges, gAmperes, "low-level reverse breakdow knee current",                     \
            .check = FieldCheck::NonNegative, .recompute = kRecalcCurrents, .step = 1e-15)                             \
    REAL(1022, Nbvl, kAllChanges, nullptr, "low-level reverse breakdow ideality factor",                               \
            .check = FieldCheck::Positive, .recompute = kRecalcCurrents, .step = 1, .initial = 1)                      \
    REAL(1023, Ffe, kAllChanges, nullptr, "flicker noise frequency exponent", .check = FieldCheck::Positive,           \
            .step = 1, .initial = 1)                                                                                   \
    REAL(1024, wBv, kWarningLimit, gVolts, "Diode reverse breakdown voltage (warning)", .check = FieldCheck::Positive, \
            .recompute = kRecalcCurrents, .step = 1)                                                                   \
    REAL(1025, wPmax, kWarningLimit, gWatts, "Maximum power dissipation (warning)", .check = FieldCheck::Positive,     \
            .recompute = kRecalcCurrents, .step = 1)                                                                   \
    HELP(1026, "Secured", kParamSettable, nullptr, kTypeBoolean, "Secured model parameters")
// Must equal the id of the "Secured" row above. That row is help text without a field, so
// kDiodeCard recognises the parameter by this id.
constexpr int kSecuredId = 1026;

// The instance parameters in help order.
#define DIODE_INSTANCE_ROWS(REAL, GIVEN, FIELD, HELP)                                                                  \
    REAL(1, Area, kAllChanges, nullptr, "Junction area factor", .check = FieldCheck::NonNegative,                      \
            .recompute = kRecalcSat | kRecalcRs, .initial = 1)                                                         \
    FIELD(2, "Region", Region, Integer, ZV_GIVEN(DiodeInstance, RegionGiven), kParamSettable, nullptr, kTypeInteger,   \
            "DC operating region, 0=off, 1=on", .flags = kFieldCreateOnly, .initial = 1)                               \
    GIVEN(5, Temp, TempGiven, kAllChanges, gCelsius, "Device operating temperature",                                   \
            .recompute = kRecalcCurrents | kRecalcCaps | kRecalcSat,                                                   \
            .flags = kFieldCelsius | kFieldCircuitTemperature)                                                         \
    FIELD(3, "Gd", G[0], Real, {}, kParamReadable, gSiemens, kTypeReal, "Small signal conductance")                    \
    FIELD(4, "Cd", C[0], Real, {}, kParamReadable, gFarads, kTypeReal, "Small signal capacitance")                     \
    FIELD(6, "Mode", SpectralMode, Boolean, {}, kParamSettable, nullptr, kTypeBoolean,                                 \
            "Nonlinear spectral model on/off", .flags = kFieldCreateOnly, .initial = 1)                                \
    FIELD(7, "Noise", NoiseOn, Boolean, {}, kParamSettable, nullptr, kTypeBoolean, "Noise generation on/off",          \
            .flags = kFieldCreateOnly, .initial = 1)

// The rows expand twice, here into the help tables and below into the field tables. HELP rows
// become ZV_ROW_NONE in the second pass, so the aliases Js, Pb and Pt and the Secured row have a
// help entry but no storage of their own. An alias repeats the id of its main row: Js and Is are
// both 1001.
ParamDef DiodeInstParams[] = {DIODE_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
ParamDef DiodeModelParams[] = {DIODE_MODEL_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};

// The field macros need the record type their offsets refer to, so this name is defined around
// each table and dropped again before the next one.
#define ZV_ROW_RECORD DiodeModel
const ParamField kDiodeModelFields[] = {DIODE_MODEL_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
#define ZV_ROW_RECORD DiodeInstance
const ParamField kDiodeInstanceFields[] = {DIODE_INSTANCE_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD

const FieldMap kDiodeFieldMap = {.instance = kDiodeInstanceFields, .model = kDiodeModelFields};

// The order is the terminal numbering that SetUpDiodes relies on: index 0 is the anode and index 1
// the cathode.
const char *DiodeTerminalNames[] = {"anode", "cathode"};

const FieldRows kDiodeModelRows = kDiodeModelFields;

// Looks a model parameter up: its field, check, recompute bits and step.
// Mode bit 2 marks Rs, M, Bv, Isr and Ibvl given; a lookup of a warning limit
// or of Imax switches the safe-operating checks on in every mode.
int GetDiodeModelParamPtr(DiodeModel *m, int id, FieldRef *out, int mode)
{
    if (lookup_param(kDiodeModelFields, m, id, mode, out) != 0)
        return kRefused;
    // The flag is raised by the look-up itself, before a value is checked or stored. SetUpDiodes
    // reads it to decide which nodes need waveforms.
    if (id == 1016 || id == 1024 || id == 1025)
        m->OperatingLimitsGiven = true;
    return 0;
}

// The value transforms applied before the checks: Fc is capped at 0.99, a
// breakdown voltage of 0 means none.
void transform_model_value(int id, double *field)
{
    // The cap keeps 1 - Fc, a divisor in initialize_instance, at 0.01 or more. Without it Fc = 1
    // would pass the zero-to-one range and divide by zero there; with it Fc = 1 is stored as 0.99.
    if (id == 1012 && *field > 0.99)
        *field = 0.99;
    // Left at 0, the voltage would make exp(-Bv / U) equal to 1 in breakdown_terms, so the whole
    // of Ibv would count as current at zero bias.
    if (id == 1013 && *field == 0.0)
        *field = kJunctionInfinite;
}

// ---- Temperature and derived values ---------------------------------------------------

// A breakdown term's values per unit area at emission voltage U.
void breakdown_terms(const DiodeModel *m, double Ibv, double U, double *Icpt, double *zero, double *Vmax, double *G,
                     double *floor)
{
    *floor = -709.0 * U;
    *Vmax = U * std::log(m->Imax / Ibv);
    *G = m->Imax / U;
    *Icpt = m->Imax - *G * *Vmax;
    *zero = 709.0 * U > m->Bv ? std::exp(-m->Bv / U) * Ibv : 0.0;
}

namespace {

// What a fresh record holds until its first derivation: zeros. Never
// counted or freed.
DiodeTempSet gUnderivedTemp{};

// The instance stops using its set; the last user frees it.
void leave_temp_set(DiodeTempSet *set)
{
    // A null owner marks the shared zero set, and the test comes first so that its count is never
    // touched. For other sets the count drops, and only the last user goes on to unlink and free.
    // A set without a predecessor is the head of its model's list, so the head pointer moves on
    // instead.
    if (!set->owner || --set->users > 0)
        return;
    (set->prev ? set->prev->next : set->owner->TempSets) = set->next;
    if (set->next)
        set->next->prev = set->prev;
    qcl_free(set);
}

// The instance takes a set holding exactly `values`: its own or the model's
// newest when one of them does (neighbours at one temperature derive the
// same bits), else a new one. Out of memory it keeps what it had.
void take_temp_set(DiodeModel *m, DiodeInstance *d, const DiodeTempData &values)
{
    // The comparison is bitwise over the whole of DiodeTempData, so values equal as numbers but
    // not in bits, such as 0.0 and -0.0, count as different. That costs an extra set, never a
    // wrong one. The owner test keeps out the zero set and sets of another model.
    auto holds = [&](const DiodeTempSet *set) {
        return set && set->owner == m && std::memcmp(&set->values, &values, sizeof values) == 0;
    };
    // Older sets in the list are not searched. Fresh instances at 300, 310 and 300 K therefore
    // make three sets, because the newest one is at 310 K when the third instance arrives.
    DiodeTempSet *set = holds(d->temp) ? d->temp : holds(m->TempSets) ? m->TempSets : nullptr;
    if (!set) {
        set = static_cast<DiodeTempSet *>(qcl_malloc(sizeof(DiodeTempSet)));
        if (!set) {
            HandleOutOfMemoryError(unsigned(sizeof(DiodeTempSet)), 9, nullptr);
            return;
        }
        *set = DiodeTempSet{values, 0, m, nullptr, m->TempSets};
        // The new set goes to the head of the list, which is where the next instance looks for a
        // match. Its user count starts at 0 and is raised just below.
        if (m->TempSets)
            m->TempSets->prev = set;
        m->TempSets = set;
    }
    // Counting up must come before leaving the old set. When the instance keeps its own set and is
    // its only user, the other order would drop the count to 0 and free the set still in use.
    ++set->users;
    leave_temp_set(d->temp);
    d->temp = set;
}

} // namespace

// Values that depend on the area (IsA, IsrA, Vcrit, VcritBv, Gs) go into the instance, while the
// shared set holds values per unit area. Instances that differ only in area can thus share one
// set. The bits decide only whether Gs is redone; the rest is derived on each call.
void initialize_instance(DiodeModel *m, DiodeInstance *d, unsigned bits)
{
    // Derived on a copy of the present values: a term the model leaves off
    // keeps what it held.
    DiodeTempData t = temp_of(d);
    const double T = instance_temperature(d);
    d->Temp = T;
    // Thermal voltage kT/q in volts, about 0.02585 V at 300 K.
    d->Vt = T * kJunctionBoltzmann / kJunctionCharge;
    d->InvNVt = 1.0 / (m->N * d->Vt);
    // At Tnom the card values are used as they stand, with no scaling and so no rounding. Isr
    // scales with its own emission coefficient Nr instead of N.
    double IsT = m->Is, IsrT = m->Isr;
    if (T != m->Tnom) {
        IsT = m->Is * model_tscale_is(m->Tnom, T, m->Eg, m->N, m->Xti);
        IsrT = m->Isr * model_tscale_is(m->Tnom, T, m->Eg, m->Nr, m->Xti);
    }
    d->IsA = IsT * d->Area;
    d->IsrA = IsrT * d->Area;
    const double nVt = m->N * d->Vt;
    // Above Vmax the exponential gives way to its tangent, so that it cannot overflow. Vmax solves
    // Is * (exp(V / nVt) - 1) = Imax, Gmax is the slope there and IcptMax the tangent's current at
    // V = 0. With Is = 1e-14, Imax = 1 and nVt = 0.02585, Vmax is about 0.833 V, Gmax 38.7 S and
    // IcptMax -31.2 A.
    t.Vmax = nVt * std::log(m->Imax / IsT + 1.0);
    t.Gmax = (IsT + m->Imax) / nVt;
    t.IcptMax = m->Imax - t.Gmax * t.Vmax;
    // The same tangent for the recombination term. A zero Isr is left out because it would divide
    // Imax by zero.
    if (m->IsrGiven && m->Isr != 0.0) {
        const double U = m->Nr * d->Vt;
        t.VmaxR = U * std::log(m->Imax / IsrT + 1.0);
        t.GmaxR = (IsrT + m->Imax) / U;
        t.IcptR = m->Imax - t.GmaxR * t.VmaxR;
    }
    // The zero is the value for a term that is off. When it is on, breakdown_terms finds where Ibv
    // * exp(V / U) reaches Imax and takes the tangent there: Ibv = 1e-3, Imax = 1 and U = 0.02585
    // give Vmax = 0.179 V, G = 38.7 S and Icpt = -5.9 A. The current at zero bias is computed only
    // while Bv / U stays below 709, since exp(-709) is already near the bottom of the double
    // range; at this U, a Bv above about 18.3 V gives 0.
    t.IbvZero = 0.0;
    if (m->BvGiven && m->Ibv != 0.0)
        breakdown_terms(m, m->Ibv, d->Vt * m->Nbv, &t.IcptBv, &t.IbvZero, &t.VmaxBv, &t.GBv, &t.ExpFloorBv);
    // The low-level term has its own current and ideality factor but shares Bv, which
    // breakdown_terms reads from the model.
    t.IbvlZero = 0.0;
    if (m->IbvlGiven && m->Ibvl != 0.0)
        breakdown_terms(m, m->Ibvl, d->Vt * m->Nbvl, &t.IcptBvl, &t.IbvlZero, &t.VmaxBvl, &t.GBvl, &t.ExpFloorBvl);
    t.VjT = m->Vj * model_tscale_pb(m->Tnom, T, m->Vj);
    t.CjT = T == m->Tnom ? m->Cjo : m->Cjo * model_tscale_cj(m->Tnom, T, m->Vj, m->M);
    // Depletion capacitance follows the power law below this voltage and is linearised above it,
    // before the pole at VjT. Fc = 0.5 and VjT = 1 V put the change at 0.5 V.
    t.Vfc = m->Fc * t.VjT;
    // The constants of the linearised region make charge and capacitance
    // continuous at Vfc for each grading law.
    const double b = 1.0 - m->Fc;
    // Cfc is the capacitance CjT / (1 - V / VjT)^M at Vfc, and CapSlope its relative slope there.
    // Qc is chosen so that Cfc / (2 * CapSlope) - Qc equals the power law's integral at Vfc, -Cfc
    // * b * VjT / (1 - M). The formula divides by M and by 1 - M, which is why gradings 0 and 1
    // have branches of their own.
    if (m->MGiven && m->M != 1.0 && m->M != 0.0) {
        t.Cfc = t.CjT / std::pow(b, m->M);
        t.CapSlope = m->M / (b * t.VjT);
        t.Qc = t.Cfc / (2.0 * t.CapSlope) * (m->M + 1.0) / (1.0 - m->M);
    } else if (m->MGiven && m->M == 0.0) {
        // With grading 0 the capacitance is constant, so the slope is 0 and the charge is linear:
        // CjT * V - Qc is the integral -CjT * (VjT - V).
        t.Cfc = t.CjT;
        t.CapSlope = 0.0;
        t.Qc = t.CjT * t.VjT;
    } else if (m->MGiven) {
        // With grading 1 the integral is a logarithm. Cfc / (2 * CapSlope) is CjT * VjT / 2 here,
        // the 0.5 in Qc cancels it, and -CjT * VjT * log(VjT - Vfc) remains.
        t.Cfc = t.CjT / b;
        t.CapSlope = 1.0 / (b * t.VjT);
        t.Qc = (std::log(b * t.VjT) + 0.5) * t.CjT * t.VjT;
    } else {
        // No grading given means the default 0.5, where the square root stands in for the power.
        // CjT = 1 pF, VjT = 1 V and Fc = 0.5 give Cfc = 1.414 pF, CapSlope = 1 per volt and Qc =
        // 2.12 pC, the same as the general formula.
        t.Cfc = t.CjT / std::sqrt(b);
        t.CapSlope = 0.5 / (b * t.VjT);
        t.Qc = 1.5 * t.Cfc / t.CapSlope;
    }
    // This waits until the whole of t is filled in, because sharing compares all of it and a set
    // may serve other instances, so it must not be altered afterwards.
    take_temp_set(m, d, t);
    // The critical voltage for junction limiting, where Newton steps on the exponential start to
    // need damping. IsA = 1e-14 and nVt = 0.02585 give about 0.73 V. A zero area makes IsA zero,
    // and the test then yields 0 instead of dividing by it.
    d->Vcrit = d->IsA != 0.0 && d->InvNVt != 0.0 ? nVt * std::log(nVt / (std::sqrt(2.0) * d->IsA)) : 0.0;
    d->VcritLimit = pnjlim_critical(d->Vcrit);
    const double Ub = m->Nbv * d->Vt;
    d->VcritBv = pnjlim_critical(m->BvGiven && m->Ibv != 0.0 && m->Nbv != 0.0
                                     ? Ub * std::log(Ub / (std::sqrt(2.0) * d->Area * m->Ibv))
                                     : 0.0);
    // Solutions found with other derived values no longer hold. copy_derived leaves this out
    // because its donor, at the same temperature, has already cleared both flags in the same walk.
    if (T != m->Tnom && gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    // The series conductance grows with the area: Area = 2 and Rs = 10 give 0.2 S. A given Rs of 0
    // still has an internal node, so a finite conductance ties that node to the anode in place of
    // a division by zero.
    if ((bits & kRecalcRs) && m->RsGiven)
        d->Gs = m->Rs != 0.0 ? d->Area / m->Rs : kSeriesShortConductance;
}

// What initialize_instance derives, taken from an instance of the same model,
// temperature and area.
void copy_derived(const DiodeInstance &from, DiodeInstance *d, const DiodeModel *m, unsigned bits)
{
    // Keep this list in step with initialize_instance: a field derived there and not copied here
    // would stay stale in each instance that follows a donor.
    d->Temp = from.Temp;
    d->Vt = from.Vt;
    d->InvNVt = from.InvNVt;
    d->IsA = from.IsA;
    d->IsrA = from.IsrA;
    // An instance already on the donor's set is counted there and must not be counted twice. The
    // owner is null when the donor still points to the zero set, as after a failed allocation, and
    // that set has no count.
    if (from.temp != d->temp) {
        if (from.temp->owner)
            ++from.temp->users;
        leave_temp_set(d->temp);
        d->temp = from.temp;
    }
    d->Vcrit = from.Vcrit;
    d->VcritLimit = from.VcritLimit;
    d->VcritBv = from.VcritBv;
    if ((bits & kRecalcRs) && m->RsGiven)
        d->Gs = from.Gs;
}

// Re-derives one model's instances for the recompute bits; 0 or the level of
// a temperature error.
int initialize_model(ModelKnot *knot, unsigned bits)
{
    // Both checks below come before the first instance is touched, so a refused model keeps its
    // old derived values and its pending bits.
    DiodeModel *m = model_of(knot);
    if (!m || bits == 0)
        return 0;
    const double Tc = circuit_temperature();
    double Isc = m->Is;
    if (m->Tnom != Tc) {
        Isc = m->Is * model_tscale_is(m->Tnom, Tc, m->Eg, m->N, m->Xti);
        // Imax is later divided by the scaled saturation current, so that current must not be so
        // small that the quotient overflows. Written as a negated comparison, the test also
        // refuses NaN.
        if (!(Isc > std::max(m->Imax, 1.0) * kSmallestNormal)) {
            PrintErrorMessages(kLevelError, "Diode", "    It's too cold.\n\n");
            return kLevelError;
        }
    }
    // Bounds the ratio Imax / Is by kLargeFactor. The test Isc >= 1 comes first so that the
    // product is not formed for large currents.
    if ((bits & kRecalcCurrents) && !(Isc >= 1.0 || Isc * kLargeFactor >= m->Imax)) {
        PrintErrorMessages(kLevelError, "Diode", "    Explosion current too large in Diode model %s.\n\n", m->name);
        return kLevelError;
    }
    // Instances at the temperature and area of the one derived before them
    // take its values: the derivation is a function of the model, the
    // temperature and the area alone, so the copy holds the same bits. (A
    // term the model leaves off is neither written nor read for any of them.)
    const DiodeInstance *donor = nullptr;
    for_each_instance_of(knot, [&](InstKnot *instance) {
        DiodeInstance *d = record_of<DiodeInstance>(instance);
        junction_fetch_ahead<sizeof(DiodeInstance)>(d);
        // The donor is the last instance derived in full, and copies do not replace it. Areas 1,
        // 1, 2, 2, 1 at one temperature mean derive, copy, derive, copy, derive. Its Temp can be
        // compared directly because initialize_instance stored the temperature it used.
        if (donor && same_bits(instance_temperature(d), donor->Temp) && same_bits(d->Area, donor->Area)) {
            copy_derived(*donor, d, m, bits);
            return;
        }
        initialize_instance(m, d, bits);
        donor = d;
    });
    // Cleared only after the whole walk, so that changes refused above are still pending at the
    // next call with type 1.
    m->RecalcPending = 0;
    return 0;
}

namespace {

// The model's sets go with it (its instances are not derived again).
void destroy_diode_model(ModelKnot *knot)
{
    // User counts are ignored and the instances' pointers are left as they are, so no instance may
    // use its set after this. The successor is read before the set that holds it is freed, and the
    // list goes before the model record that holds its head.
    if (DiodeModel *m = knot ? model_of(knot) : nullptr)
        for (DiodeTempSet *set = m->TempSets; set;) {
            DiodeTempSet *next = set->next;
            qcl_free(set);
            set = next;
        }
    destroy_junction_model<DiodeModel>(knot);
}

} // namespace

// Type 1 re-derives only what parameter changes have left pending, type 2 a fixed choice of bits,
// and other nonzero types everything. A model with no bits set returns at once from
// initialize_model.
int InitializeDiodes(ModelKnot *first, int type, int)
{
    if (type == 0)
        return 0;
    return for_each_model<DiodeModel>(first, [&](ModelKnot *knot, DiodeModel *m) {
        unsigned bits = type == 1 ? m->RecalcPending : type == 2 ? 0x7u : kRecalcAll;
        return initialize_model(knot, bits);
    });
}

// ---- Creation ---------------------------------------------------------------------------

// A model value is transformed (Fc capped, Bv 0 meaning none) before its check.
const ModelCard<DiodeModel> kDiodeCard = {
    .lookup = GetDiodeModelParamPtr,
    .unsupported = "Warning: parameter %s for Diode model ",
    .secured_id = kSecuredId,
    .transform = transform_model_value,
};

// The return value is 0 on each path, so problems with the card reach the caller through error. A
// shorted diode is turned away before its card is read.
int CreateDiodeInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   Diode %s is shorted.\n\n"))
        return 0;
    auto take = [&](DiodeInstance *d, const DeviceParamView &p) {
        double x;
        if (!read_real(p.value, &x))
            return CardTake::NotANumber;
        switch (p.id) {
        case 1:
            d->Area = x;
            junction_area_passes(x, p.name, error);
            break;
        case 2:
            // Clamping comes before rounding because a value outside the int range has no defined
            // conversion: 1e12 becomes 2147483647, while 0.6 rounds to 1. NaN would pass through
            // the clamp, so it is caught first.
            d->Region = std::isnan(x) ? 2147483647 : (int)std::lround(std::clamp(x, -2147483648.0, 2147483647.0));
            d->RegionGiven = true;
            break;
        case 5:
            // Cards give Celsius and the record holds kelvin, so 27 becomes 300.15. TempGiven
            // stops PreSetUpDiodes from replacing it with the circuit temperature.
            d->Temp = x + kCelsiusToKelvin;
            d->TempGiven = true;
            break;
        // The value is truncated before the test, so 0.5 switches the mode off while 1 and -1
        // switch it on. NaN counts as on. NoiseOn follows the same rule.
        case 6: d->SpectralMode = std::isnan(x) || (long long)x != 0; break;
        case 7: d->NoiseOn = std::isnan(x) || (long long)x != 0; break;
        // Ids 3 and 4, the outputs Gd and Cd, end here too, since they can be read but not set on
        // a card.
        default: return CardTake::Unknown;
        }
        return CardTake::Taken;
    };
    // The last argument points a new record at the shared zero set. leave_temp_set reads
    // set->owner without a null test, so temp must point to a set before the first derivation.
    if (!take_instance_card<DiodeInstance>(kDiodeInstanceFields, instance, count, params, error, take,
                                           {.format = "Warning: parameter %s for Diode "},
                                           [](DiodeInstance *d) { d->temp = &gUnderivedTemp; }))
        return 0;
    junction_check_two_terminal(model_of(instance) != nullptr, error);
    return 0;
}

ModelKnot *CreateDiodeModel(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    DiodeModel *m = new_junction_model<DiodeModel>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    // Defaults go in before the card is read; the other way round they would overwrite the given
    // values.
    apply_defaults(kDiodeModelFields, m);
    m->ExpMinus10 = std::exp(-10.0);
    take_model_card(kDiodeCard, m, count, params, error);
    // A running maximum over the device kinds: it is raised to 5 when lower and left alone when
    // another kind needs more.
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, 5);
    return knot;
}

// ---- Set-up -------------------------------------------------------------------------------

// The prefetch links are made here for the walks of the set-up that follow
// (the temperature derivations, SetUp) and again at SetUp, which a
// co-simulation's set-up runs without this.
int PreSetUpDiodes(ModelKnot *first)
{
    // An internal node is taken whenever Rs is given, even as 0, and SetUpDiodes binds the number
    // kept here. Instances without a temperature of their own get the circuit's, so this must run
    // before the derivations that read it.
    for_each_diode(first, [](InstKnot *, DiodeModel *m, DiodeInstance *d) {
        d->series = m->RsGiven;
        d->internal = d->series ? junction_take_internal_node() : 0;
        if (!d->TempGiven)
            d->Temp = circuit_temperature();
    });
    junction_link_ahead<DiodeModel, DiodeInstance>(first);
    return 0;
}

int SetUpDiodes(ModelKnot *first)
{
    for_each_junction_ahead<DiodeModel, DiodeInstance, sizeof(DiodeInstance)>(first, [](InstKnot *instance, DiodeModel *m, DiodeInstance *d) {
        d->node[kA] = node_of(instance, 0);
        d->node[kC] = node_of(instance, 1);
        // Without series resistance the internal anode is the anode itself, so code that uses
        // node[kAi] needs no separate case. With it, the node is named after the instance path
        // with ".a" added.
        d->node[kAi] =
            d->series ? junction_bind_internal_node(d->internal, instance_path(instance), ".a") : d->node[kA];
        describe_topology(d->node[kA], d->node[kC], 1);
        // Runs with all three node entries already filled in, and is skipped while there is no
        // matrix.
        if (gCircuit && gCircuit->Matrix)
            nonlinear::set_up_templates<DiodeKind>(gCircuit->Matrix, d, m);
        // The junction voltage lies between the internal anode and the cathode, and both the
        // spectral model and the operating limits need it over time. The limits also need the
        // outer anode, marked below; without Rs that is the same node marked again.
        if (d->SpectralMode || m->OperatingLimitsGiven) {
            mark_needs_waveform(d->node[kAi]);
            mark_needs_waveform(d->node[kC]);
        }
        if (m->OperatingLimitsGiven)
            mark_needs_waveform(d->node[kA]);
    });
    junction_link_ahead<DiodeModel, DiodeInstance>(first);
    return 0;
}

// ---- Queries and changes ------------------------------------------------------------------------

// The operating-point outputs Gd and Cd of a stale solution are evaluated
// anew before a query reads them.
void refresh_outputs(InstKnot *instance)
{
    // The flag is the one initialize_instance clears when a temperature departs from Tnom. Without
    // a DC solution to evaluate from, the stored outputs stay as they are.
    if (gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution())
        op_point_of(record_of<DiodeInstance>(instance), model_of(instance));
}

// Queries and changes run over the rows; a model value is transformed (Fc
// capped, Bv 0 meaning none) before its check.
const JunctionParamAccess<DiodeModel, DiodeInstance> kDiodeAccess = {
    .kind = "Diode",
    .frequency_text = "    Improper frequency dependence in Diode parameters.",
    .lookup = GetDiodeModelParamPtr,
    .instance_rows = kDiodeInstanceFields,
    .instance_params = DiodeInstParams,
    .model_params = DiodeModelParams,
    .refresh_outputs = refresh_outputs,
    .transform = transform_model_value,
};

} // namespace diode

using namespace diode;

// DestroyModel has to be destroy_diode_model and not the general junction routine, because only
// the former frees the model's temperature sets.
DeviceDescriptor gDiodeDescriptor = nonlinear_descriptor<DiodeInstParams, DiodeModelParams, DiodeTerminalNames>({
    .name = "Diode",
    .description = "Junction Diode",
    .CreateInstance = CreateDiodeInstance,
    .CreateModel = CreateDiodeModel,
    .DestroyModel = destroy_diode_model,
    .SetUp = SetUpDiodes,
    .analysisTable = &DiodeCktDevDescriptor,
});

// constinit makes the compiler insist on constant initialisation, so the registration is complete
// before any dynamic initialiser runs. It holds the descriptor's address, which is valid however
// late the descriptor itself is filled in.
constinit const devices::KindRegistration devices::kDiodeKind =
    junction_kind<kDiodeAccess>("Diode", &gDiodeDescriptor, &kDiodeFieldMap);
