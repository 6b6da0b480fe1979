// KV_FET3 and KV_HEMT1, the kinds: the shared parameter tables, the
// parameter look-up, creation, initialisation (scaling by gate width and
// fingers, gate-junction limits, compression constants), set-up, queries and
// changes, and the two descriptors. The evaluation is in kvfet3_eval.cpp,
// the analysis entries in kvfet3_loads.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "admin/reinit.h"
#include "devices/device_support.h"
#include "devices/gaas/kvfet3.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_kind.h"
#include "devices/param_fields.h"
#include "devices/param_rows.h"
#include "utils/units.h"

namespace kvfet3 {

// The three parameter masks differ by one property each. kSized parameters carry kParamAffectsDC,
// while kNoDC leaves that bit out and is otherwise the same. A row must take the mask that fits
// its use, since a change to a parameter that moves the operating point has to be marked as one.
constexpr int kSized = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
// Outputs can be read but not set. take_instance_value refuses their ids (3 to 15) on a card and
// modify_instance refuses them as changes, in keeping with this mask.
constexpr int kOut = kParamReadable;
// The warning limits can be given on the card and read back, but lack the modifiable bit that
// kSized and kNoDC have.
constexpr int kLimit = kParamSettable | kParamReadable;

// The model parameters in help order, one row each (devices/param_rows.h).
#define KVFET3_MODEL_ROWS(REAL, GIVEN, FIELD, HELP)                                                                    \
    REAL(1001, Vto, kSized, gVolts, "Zero-bias threshold parameter", .recompute = kClassCompression, .step = 0.1,      \
            .initial = -1.5)                                                                                           \
    REAL(1002, Gamma, kSized, gPerVolt, "Transconductance parameter", .check = FieldCheck::NonNegative, .step = 1e-6,  \
            .initial = 0.05)                                                                                           \
    REAL(1003, Vgo, kSized, gVolts, "Gate-source voltage where transconductance maximum",                              \
            .recompute = kClassCompression, .step = 0.001)                                                             \
    REAL(1004, Vdelt, kSized, gVolts, "Parameter which controls linearization point", .step = 0.001)                   \
    REAL(1005, Vch, kSized, gVolts, "Gate-source voltage where Gamma no longer effects I-V", .step = 0.001,            \
            .initial = 1.0)                                                                                            \
    REAL(1006, Gmmax, kSized, gSiemens, "Peak transconductance parameter", .check = FieldCheck::NonNegative,           \
            .recompute = kClassScaling | kClassCompression, .step = 1e-6, .initial = 0.07)                             \
    REAL(1007, Vdso, kSized, gVolts, "Drain voltage where Vo dependence is nominal", .check = FieldCheck::NonNegative, \
            .step = 1e-6, .initial = 2.0)                                                                              \
    REAL(1008, Vsat, kSized, gVolts, "Drain-source current saturation parameter", .check = FieldCheck::Positive,       \
            .step = 1e-6, .initial = 1.0)                                                                              \
    REAL(1009, Kapa, kSized, gPerVolt, "Output conductance parameter", .check = FieldCheck::NonNegative, .step = 1e-6, \
            .initial = 1.0)                                                                                            \
    REAL(1010, Peff, kSized, gWatts, "Channel to backside self-heating parameter", .check = FieldCheck::Positive,      \
            .recompute = kClassScaling, .step = 1e-6, .initial = 2.0)                                                  \
    REAL(1011, Vtso, kSized, gVolts, "Subthreshold onset voltage", .step = 1e-6, .initial = -10.0)                     \
    REAL(1012, Is, kSized, gAmperes, "Gate junction reverse saturation current", .check = FieldCheck::NonNegative,     \
            .recompute = kClassScaling | kClassJunction, .step = 1e-6, .initial = 1e-14)                               \
    REAL(1013, N, kSized, nullptr, "Gate junction ideality factor", .check = FieldCheck::Positive,                     \
            .recompute = kClassJunction, .step = 1.0, .initial = 1.0)                                                  \
    GIVEN(1014, Ris, RisGiven, kNoDC, gOhms, "Source end channel resistance", .check = FieldCheck::NonNegative,        \
            .recompute = kClassScaling, .step = 1e-4)                                                                  \
    GIVEN(1015, Rid, RidGiven, kNoDC, gOhms, "Drain end channel resistance", .check = FieldCheck::NonNegative,         \
            .recompute = kClassScaling, .step = 1e-4)                                                                  \
    GIVEN(1016, Tau, TauOn, kSized, gSeconds, "Gate transit time delay", .check = FieldCheck::NonNegative,             \
            .step = 1e-15)                                                                                             \
    REAL(1017, Cdso, kSized, gFarads, "Drain source inter-electrode capacitance", .check = FieldCheck::NonNegative,    \
            .recompute = kClassScaling, .step = 1e-20, .initial = 8e-14)                                               \
    GIVEN(1018, Rdb, RdbGiven, kNoDC, gOhms, "Dispersion source output impedance", .check = FieldCheck::Positive,      \
            .recompute = kClassScaling, .step = 1.0, .initial = 1e9)                                                   \
    GIVEN(1019, Cbs, CbsGiven, kNoDC, gFarads, "Trapping-state capacitance", .check = FieldCheck::NonNegative,         \
            .recompute = kClassScaling, .step = 1e-15, .initial = 1.6e-13)                                             \
    REAL(1020, Vtoac, kSized, gVolts, "Zero-bias threshold parameter (AC)", .recompute = kClassCompression,            \
            .step = 0.001, .initial = -1.5)                                                                            \
    REAL(1021, Gammaac, kSized, gPerVolt, "Transconductance parameter (AC)", .check = FieldCheck::NonNegative,         \
            .step = 0.001, .initial = 0.05)                                                                            \
    REAL(1022, Vdeltac, kSized, gVolts, "Parameter which controls linearization point (AC)", .step = 0.001)            \
    REAL(1023, Gmmaxac, kSized, gSiemens, "Peak transconductance parameter (AC)", .check = FieldCheck::NonNegative,    \
            .recompute = kClassScaling | kClassCompression, .step = 1e-6, .initial = 0.06)                             \
    REAL(1024, Kapaac, kSized, gPerVolt, "Output conductance parameter (AC)", .check = FieldCheck::Nonzero,            \
            .step = 1e-6)                                                                                              \
    REAL(1025, Peffac, kSized, gWatts, "Channel to backside self-heating parameter (AC)",                              \
            .check = FieldCheck::Positive, .recompute = kClassScaling, .step = 0.001, .initial = 10.0)                 \
    REAL(1026, Vtsoac, kSized, gVolts, "Subthreshold onset voltage (AC)", .step = 0.001, .initial = -10.0)             \
    REAL(1027, Gdbm, kNoDC, gSiemens, "Additional d-b branch conductance at Vds = VDSM",                               \
            .check = FieldCheck::NonNegative, .recompute = kClassScaling, .step = 1e-12)                               \
    REAL(1028, Kdb, kNoDC, nullptr, "Dependence of d-b branch conductance with Vds", .check = FieldCheck::NonNegative, \
            .recompute = kClassScaling, .step = 1e-12)                                                                 \
    REAL(1029, Vdsm, kSized, gVolts, "Voltage where additional d-b conductance is constant",                           \
            .check = FieldCheck::NonNegative, .step = 0.001, .initial = 1.0)                                           \
    REAL(1030, C11o, kNoDC, gFarads, "Maximum input capacitance for VDS=VDSO>DELTDS", .check = FieldCheck::Positive,   \
            .recompute = kClassScaling, .step = 1e-15, .initial = 3e-13)                                               \
    REAL(1031, C11th, kNoDC, gFarads, "Minimum (threshold) input capacitance for Vds=VDSO",                            \
            .check = FieldCheck::NonNegative, .recompute = kClassScaling, .step = 1e-15, .initial = 3e-14)             \
    REAL(1032, Vinfl, kNoDC, gVolts, "Inflection point in C11-Vgs characteristic", .step = 1e-15, .initial = -1.0)     \
    REAL(1033, Deltgs, kSized, gVolts, "C11TH to C11O transition voltage", .check = FieldCheck::Nonzero,               \
            .step = 0.001, .initial = 0.5)                                                                             \
    REAL(1034, Deltds, kSized, gVolts, "Linear to saturation region transition parameter",                             \
            .check = FieldCheck::Positive, .step = 0.001, .initial = 1.0)                                              \
    REAL(1035, Lambda, kSized, gPerVolt, "C11-Vds characteristic slope parameter", .check = FieldCheck::NonNegative,   \
            .step = 0.001, .initial = 1.0)                                                                             \
    REAL(1036, C12sat, kNoDC, gFarads, "Input transcapacitance for Vgs=VINFL and Vds>DELTDS",                          \
            .check = FieldCheck::NonNegative, .recompute = kClassScaling, .step = 1e-15, .initial = 3e-14)             \
    REAL(1037, Cgdsat, kNoDC, gFarads, "Gate drain capacitance for Vds>DELTDS", .recompute = kClassScaling,            \
            .step = 1e-15, .initial = 5e-14)                                                                           \
    REAL(1038, Kbk, kNoDC, nullptr, "Breakdown current coefficient at threshold", .check = FieldCheck::NonNegative,    \
            .recompute = kClassScaling, .step = 1e-6)                                                                  \
    REAL(1039, Vbr, kNoDC, gVolts, "Drain gate voltage breakdown", .check = FieldCheck::NonNegative, .step = 0.001,    \
            .initial = 15.0)                                                                                           \
    REAL(1040, Nbr, kNoDC, nullptr, "Breakdown current exponent parameter", .check = FieldCheck::Positive,             \
            .step = 1.0, .initial = 2.0)                                                                               \
    REAL(1041, Idsoc, kNoDC, gAmperes, "Open channel (maximum) value of Ids", .check = FieldCheck::Positive,           \
            .recompute = kClassScaling, .step = 1.0, .initial = 0.1)                                                   \
    GIVEN(1042, Rd, RdGiven, kSized, gOhms, "Drain resistance", .recompute = kClassScaling, .step = 1e-4,              \
            .initial = 1.0)                                                                                            \
    GIVEN(1043, Rs, RsGiven, kSized, gOhms, "Source resistance", .recompute = kClassScaling, .step = 1e-4,             \
            .initial = 1.0)                                                                                            \
    GIVEN(1044, Rg, RgGiven, kSized, gOhms, "Gate resistance", .recompute = kClassScaling, .step = 1e-4,               \
            .initial = 1.0)                                                                                            \
    REAL(1045, Ugw, kSized, gMeters, "Unit gate width of device", .check = FieldCheck::NonNegative,                    \
            .recompute = kClassScaling, .step = 1e-12)                                                                 \
    REAL(1046, Ngf, kSized, nullptr, "Number of device gate fingers", .check = FieldCheck::NonNegative,                \
            .recompute = kClassScaling, .step = 1.0)                                                                   \
    REAL(1047, Vco, kSized, gVolts, "Voltage where transconductance compression begins",                               \
            .recompute = kClassCompression, .step = 0.001, .initial = 10.0)                                            \
    REAL(1048, Vba, kSized, gVolts, "Transconductance compression tail-off parameter", .recompute = kClassCompression, \
            .step = 0.001, .initial = 1.0)                                                                             \
    REAL(1049, Vbc, kSized, gVolts, "Transconductance roll-off to tail-off voltage", .recompute = kClassCompression,   \
            .step = 0.001, .initial = 1.0)                                                                             \
    REAL(1050, Mu, kSized, nullptr, "Vo dependent transconductance compression parameter",                             \
            .recompute = kClassCompression, .step = 1e-6, .initial = 1.0)                                              \
    REAL(1051, Deltgm, kSized, gSiemensPerVolt, "Slope of transconductance compression characteristic",                \
            .recompute = kClassCompression, .step = 0.001)                                                             \
    REAL(1052, Deltgmac, kSized, gSiemensPerVolt, "Slope of transconductance compression char. (AC)",                  \
            .recompute = kClassCompression, .step = 0.001)                                                             \
    REAL(1053, Alpha, kSized, gVolts, "Transconductance saturation to compression transition",                         \
            .recompute = kClassCompression, .step = 1e-6, .initial = 0.001)                                            \
    HELP(1054, "Kmod", kParamSettable, nullptr, kTypeInteger, "Library model number")                                  \
    HELP(1055, "Kver", kParamSettable, nullptr, kTypeInteger, "Version number")                                        \
    REAL(1101, wVgfwd, kLimit, gVolts, "Gate junction forward bias (warning)", .step = 0.2)                            \
    REAL(1102, wBvgs, kLimit, gVolts, "Gate-source reverse breakdown voltage (warning)", .step = 5.0)                  \
    REAL(1103, wBvgd, kLimit, gVolts, "Gate-drain reverse breakdown voltage (warning)", .step = 10.0)                  \
    REAL(1105, wBvds, kLimit, gVolts, "Drain-source breakdown voltage (warning)", .step = 10.0)                        \
    REAL(1104, wIdsmax, kLimit, gAmperes, "Maximum drain-source current (warning)", .step = 1.0)                       \
    REAL(1106, wPmax, kLimit, gWatts, "Maximum power dissipation (warning)", .step = 1.0)                              \
    HELP(1056, "Secured", kParamSettable, nullptr, kTypeBoolean, "Secured model parameters")
// These ids belong to the HELP rows, which have no entry in the field table. take_own_word matches
// them by number and stores the values itself, so a renumbered row must be renumbered here too.
constexpr int kKmodId = 1054, kKverId = 1055, kSecuredId = 1056;

// The instance parameters in help order.
#define KVFET3_INSTANCE_ROWS(REAL, GIVEN, FIELD, HELP)                                                                 \
    REAL(1, Ugw, kSized, gMeters, "Device unit gate width", .recompute = kClassScaling | kClassJunction)               \
    REAL(2, N, kSized, nullptr, "Number of device gate fingers", .recompute = kClassScaling | kClassJunction,          \
            .initial = 1.0)                                                                                            \
    FIELD(3, "Ggs", G[Slope::Ggs], Real, {}, kOut, gSiemens, kTypeReal, "Small signal gate to source conductance")     \
    FIELD(4, "Ggd", G[Slope::Ggd], Real, {}, kOut, gSiemens, kTypeReal, "Small signal gate to drain conductance")      \
    FIELD(5, "Gds", G[Slope::Gds], Real, {}, kOut, gSiemens, kTypeReal, "Small signal drain to source conductance")    \
    FIELD(6, "Gm", G[Slope::Gm], Real, {}, kOut, gSiemens, kTypeReal, "Small signal Vgs to Ids transconductance")      \
    FIELD(8, "dIgd_dVgs", G[Slope::IgdGs], Real, {}, kOut, gSiemens, kTypeReal,                                        \
            "Small signal Vgs to Igd transconductance")                                                                \
    FIELD(7, "dIds_dVgd", G[Slope::Gmr], Real, {}, kOut, gSiemens, kTypeReal,                                          \
            "Small signal Vgd to Ids transconductance")                                                                \
    REAL(9, dIdb_dVgs, kOut, gSiemens, "Small signal Vgs to Idb transconductance")                                     \
    REAL(10, dIdb_dVgd, kOut, gSiemens, "Small signal Vgd to Idb transconductance")                                    \
    REAL(11, dIdb_dVds, kOut, gSiemens, "Small signal Vds to Idb transconductance")                                    \
    FIELD(12, "Cgc", C[ChargeSlope::Cgc], Real, {}, kOut, gFarads, kTypeReal, "Small signal gate source capacitance")  \
    FIELD(13, "Cgcgy", C[ChargeSlope::Cgcgy], Real, {}, kOut, gFarads, kTypeReal,                                      \
            "Small signal Vgy to Qgc transcapacitance")                                                                \
    FIELD(14, "Cgy", C[ChargeSlope::Cgy], Real, {}, kOut, gFarads, kTypeReal, "Small signal gate drain capacitance")   \
    FIELD(15, "Cgygc", C[ChargeSlope::Cgygc], Real, {}, kOut, gFarads, kTypeReal,                                      \
            "Small signal Vgc to Qgy transcapacitance")                                                                \
    FIELD(16, "Noise", Noise, Boolean, {}, kParamSettable, nullptr, kTypeBoolean, "Noise generation on/off",           \
            .flags = kFieldCreateOnly, .initial = 1)

// The help tables and the field tables below expand the same row lists with different row makers,
// so a parameter added to a list appears in both without a second edit. after_change takes the
// sizes of these arrays with std::size, so their length needs no separate count.
ParamDef KVFET3_InstParams[] = {KVFET3_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
ParamDef KVFET3_ModelParams[] = {KVFET3_MODEL_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};

// The field row makers need to know the record whose members the rows name. The macro is therefore
// set just before each expansion and undefined after it, so that the instance rows cannot pick up
// the model record by mistake.
#define ZV_ROW_RECORD KVFET3_ModelData
// HELP rows expand to ZV_ROW_NONE here and leave no field behind. This is why Kmod, Kver and
// Secured need take_own_word while the rest of the card goes through the look-up.
const ParamField kModelFields[] = {KVFET3_MODEL_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
#define ZV_ROW_RECORD KVFET3_InstData
const ParamField kInstanceFields[] = {KVFET3_INSTANCE_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD

// Both device kinds register this one map, so a change to either row list reaches KV_FET3 and
// KV_HEMT1 alike.
const FieldMap kFieldMap = {.instance = kInstanceFields, .model = kModelFields};

// The order is that of the terminal indices: SetUpKVFET3s reads index 0 as drain, 1 as gate and 2
// as source. Reordering the names alone would label the wrong nodes.
const char *KVFET3_TerminalNames[] = {"drain", "gate", "source"};

// The one look-up for model parameters, shared by card reading, queries and changes, which differ
// by the mode they pass. The caller gets the address of the field with its check and recompute
// classes in out, and does the reading or writing itself.
int GetKVFET3ModelParamPtr(KVFET3_ModelData *m, int id, FieldRef *out, int mode)
{
    // A refused look-up returns before the flag below, so an unknown id leaves the model
    // untouched.
    if (lookup_param(kModelFields, m, id, mode, out) != 0)
        return kRefused;
    // Ids 1101 to 1106 are the warning limits. WarnGiven makes SetUpKVFET3s keep waveforms for the
    // three outer terminals as well as for the inner nodes.
    if (id >= 1101 && id <= 1106)
        m->WarnGiven = true;
    return 0;
}

namespace {

// Tells the two kinds apart by the name in the descriptor, as they share their entries and their
// record type. The text must stay equal to the name given to gKVHEMT1_Descriptor below, or HEMT
// models would be treated as KV_FET3.
bool is_hemt(const ModelKnot *knot)
{
    // A missing knot, descriptor or name counts as not a HEMT, so such a model takes the KV_FET3
    // branch.
    const DeviceDescriptor *kind = knot ? knot->descriptor : nullptr;
    return kind && kind->name && std::strcmp(kind->name, "KV_HEMT1") == 0;
}

// kT/q in volts, about 0.02585 V at 300 K. It is read from the circuit temperature at each call,
// so values derived from it hold for the temperature at the last initialisation.
double thermal_voltage() { return kBoltzmann * circuit_temperature() / kCharge; }

// Divisions the equations leave open: with Vdelt > 0 the linearisation and
// cosine regions divide by Vto - Vgo (the AC set by Vtoac - Vgo), the HEMT's
// transconductance at Vco by Vtoac - Vgo, compression by Alpha. (Without
// Vdelt the cosine region is empty when Vto = Vgo.) A model that would divide
// by zero is refused with the parameter named; null when the values are sound.
const char *unsound_parameter(const KVFET3_ModelData *m, bool hemt)
{
    // The tests are split by kind because initialize_model clears Vdelt and Vdeltac for a HEMT and
    // Deltgm and Deltgmac for a KV_FET3. A value that will be cleared cannot lead to a division,
    // and so it is not refused here.
    if (!hemt && m->Vdelt > 0.0 && m->Vto == m->Vgo)
        return "Value of `Vto' in model `%s' equals `Vgo' while `Vdelt' is positive: the model would divide by zero.\n";
    if (!hemt && m->Vdeltac > 0.0 && m->Vtoac == m->Vgo)
        return "Value of `Vtoac' in model `%s' equals `Vgo' while `Vdeltac' is positive: the model would divide by "
               "zero.\n";
    // Follows the branches of gm_at_vco: the division is reached just when Vco lies strictly
    // between Vto and Vgo. In that range Vto cannot equal Vgo, so the DC call is covered and Vtoac
    // is the one value left to test.
    if (hemt && m->Vtoac == m->Vgo && m->Vco > m->Vto && m->Vco < m->Vgo)
        return "Value of `Vtoac' in model `%s' equals `Vgo' with `Vco' between `Vto' and `Vgo': the model would "
               "divide by zero.\n";
    // With both slopes at 0 compression is off and a zero Alpha is let through. Once either slope
    // is nonzero, Alpha has to be nonzero too.
    if (hemt && (m->Deltgm != 0.0 || m->Deltgmac != 0.0) && m->Alpha == 0.0)
        return "Value of `Alpha' in model `%s' is 0 with compression on: the model would divide by zero.\n";
    return nullptr;
}

// The transconductance at the voltage where compression begins, on a raised cosine that falls from
// Gmmax at Vgo to 0 at the threshold. With Vto = -1.5, Vgo = 0 and Vco = -0.75 the cosine argument
// is pi/2, its cosine 0, and the result Gmmax / 2.
double gm_at_vco(double Gmmax, double Vto, const KVFET3_ModelData *m)
{
    // Compression that starts at or above Vgo meets the full peak. The defaults Vco = 10 and Vgo =
    // 0 end here.
    if (m->Vco >= m->Vgo)
        return Gmmax;
    // The lower bound is the model's DC threshold even in the AC call, whereas the divisor below
    // uses the Vto passed in. unsound_parameter mirrors this by testing Vco against Vto but Vtoac
    // against Vgo, so the two functions must change together.
    if (m->Vco <= m->Vto)
        return 0.0;
    return Gmmax * (1.0 + std::cos(kPi * (m->Vco - m->Vgo) / (Vto - m->Vgo))) / 2.0;
}

// Turns the per-model values into those of one instance, leaving the model as it is. It relies on
// initialize_model having already set InvNVt, GmAtVco, GmAtVcoAc and Hemt on the model.
void scale_instance(KVFET3_InstData *d, const KVFET3_ModelData *m, unsigned classes, double Vt)
{
    // Scaling needs four nonzero sizes, two from the instance and two from the model. If one is
    // missing both factors are 1 and the model values apply as given, which also keeps zeros out
    // of the divisors.
    const bool sized = d->Ugw != 0.0 && d->N != 0.0 && m->Ugw != 0.0 && m->Ngf != 0.0;
    // The ratio of total gate widths. A model of 100 um by 2 fingers and an instance of 50 um by 8
    // fingers give s = 400 / 200 = 2, so currents, capacitances and channel conductances double.
    const double s = sized ? (d->Ugw * d->N) / (m->Ugw * m->Ngf) : 1.0;
    // Gate resistance follows another rule: it grows with finger length and falls with the number
    // of fingers in parallel. In the same example sg = (100 * 8) / (50 * 2) = 8, so Rg shrinks to
    // an eighth, while Rd and Rs are halved.
    const double sg = sized ? (m->Ugw * d->N) / (d->Ugw * m->Ngf) : 1.0;
    // One bit of the evaluated classes is enough to redo the whole block. A change to Vto, whose
    // row names just the compression class, must still refresh GmAtVcoS below.
    if (classes & kClassEvaluated) {
        d->GmmaxS = m->Gmmax * s;
        d->DeltgmS = m->Deltgm * s;
        d->PeffS = m->Peff * s;
        d->GmmaxacS = m->Gmmaxac * s;
        d->DeltgmacS = m->Deltgmac * s;
        d->PeffacS = m->Peffac * s;
        d->IsS = m->Is * s;
        d->KbkS = m->Kbk * s;
        d->IdsocS = m->Idsoc * s;
        d->GdbmS = m->Gdbm * s;
        d->CbsS = m->Cbs * s;
        d->C11oS = m->C11o * s;
        d->C11thS = m->C11th * s;
        d->C12satS = m->C12sat * s;
        d->CgdsatS = m->Cgdsat * s;
        d->CdsoS = m->Cdso * s;
        // Kdb is divided where its neighbours are multiplied, so that the product KdbS * GdbmS
        // stays equal to Kdb * Gdbm at any size.
        d->KdbS = m->Kdb / s;
        // The model computes its two Vco transconductances for a HEMT alone; for the other kind
        // the scaled copies are set to 0 rather than taken from fields that were not computed.
        d->GmAtVcoS = m->Hemt ? m->GmAtVco * s : 0.0;
        d->GmAtVcoAcS = m->Hemt ? m->GmAtVcoAc * s : 0.0;
        // Resistances are kept as conductances, so a larger device multiplies them: s = 2 with R =
        // 1 ohm gives 2 S. A zero resistance would divide by zero and gets the fixed
        // kShortConductance instead, whatever the size.
        auto conductance = [](double factor, double R) { return R != 0.0 ? factor / R : kShortConductance; };
        d->Gd = conductance(s, m->Rd);
        d->Gs = conductance(s, m->Rs);
        d->Gid = conductance(s, m->Rid);
        d->Gis = conductance(s, m->Ris);
        d->Gg = conductance(sg, m->Rg);
        // A zero Rdb is treated the opposite way to a zero series resistance: it gets the
        // open-branch conductance, not the short one.
        d->Gdb = m->Rdb != 0.0 ? s / m->Rdb : kOpenDispersionConductance;
    }
    // Both classes lead here because the values depend on the scaled IsS as well as on N and the
    // temperature. The block must stay after the scaling above, which sets IsS.
    if (classes & (kClassScaling | kClassJunction)) {
        // The usual critical voltage of a junction, from which Newton steps are limited. For IsS =
        // 1e-14 at 300 K it is 0.02585 * ln(0.02585 / 1.414e-14), about 0.73 V. A zero IsS would
        // divide by zero, hence the guard.
        d->Vcrit = d->IsS != 0.0 ? Vt * std::log(Vt / (std::sqrt(2.0) * d->IsS)) : 0.0;
        // Slope of the ideal diode current IsS * (exp(V / (N * Vt)) - 1) at the point where it
        // reaches 10 A. With N = 1 at 300 K it is about 387 S.
        d->G10 = (10.0 + d->IsS) * m->InvNVt;
        // The same diode law solved for the voltage at 10 A: about 0.893 V for IsS = 1e-14, N = 1
        // and 300 K.
        d->V10 = m->N * Vt * std::log(10.0 / d->IsS + 1.0);
        // Intercept of the tangent at that point, so that I10 + G10 * V meets the exponential at
        // V10 in both value and slope. With the figures above it is 10 - 345.4 = -335.4 A.
        d->I10 = 10.0 - d->V10 * d->G10;
    }
}

} // namespace

// Brings the derived values of one model up to date and then those of its instances, which read
// them. The order matters: kind and clean-up of parameters first, then junction and compression
// constants, then scaling.
void initialize_model(ModelKnot *knot, unsigned classes)
{
    KVFET3_ModelData *m = model_of(knot);
    // With no class wanted nothing is touched, ReinitMask included, so bits outside the evaluated
    // classes stay pending.
    if (!m || classes == 0)
        return;
    const double Vt = thermal_voltage();
    // These three are cheap and are redone on each pass whatever the classes, so a new Rdb, Cbs or
    // Tau needs no class of its own to reach them.
    m->TauDb = m->Rdb * m->Cbs;
    m->TauOn = m->Tau != 0.0;
    m->Hemt = is_hemt(knot);
    // The kinds differ in how the transconductance departs from the cosine: a HEMT uses the
    // compression slopes, a KV_FET3 the linearisation voltages. The pair that does not apply is
    // cleared in the parameter fields themselves, so a card value there reads back as 0 after this
    // step.
    if (m->Hemt) {
        m->Vdeltac = 0.0;
        m->Vdelt = 0.0;
    } else {
        m->Deltgmac = 0.0;
        m->Deltgm = 0.0;
    }
    // A zero saturation current would make 10 / IsS and the logarithms in scale_instance infinite.
    // With 1e-50 the 10 A point is still finite, about 3.04 V for N = 1 at 300 K and a scale of 1.
    // The parameter is overwritten, so a query then shows 1e-50.
    if (m->Is == 0.0)
        m->Is = 1e-50;
    if (classes & kClassJunction) {
        // Must be set before the instance loop, as scale_instance builds G10 from InvNVt.
        m->InvNVt = 1.0 / (m->N * Vt);
        // Ten thermal voltages below zero, about -0.26 V for N = 1 at 300 K; there the exponential
        // of the diode law is down to e^-10, about 4.5e-5.
        m->VjLow = -10.0 * m->N * Vt;
    }
    // The rows for Gmmax, Gmmaxac, Vto, Vtoac, Vgo and Vco name the compression class because
    // gm_at_vco reads them. A new input to this block needs that class in its row, or its changes
    // would leave old constants in place.
    if ((classes & kClassCompression) && m->Hemt) {
        m->GmAtVco = gm_at_vco(m->Gmmax, m->Vto, m);
        m->GmAtVcoAc = gm_at_vco(m->Gmmaxac, m->Vtoac, m);
        // The four constants below describe f(v) = sqrt(v^2 + Alpha^2) - Alpha at v = Vbc, a ramp
        // whose corner at 0 is rounded over a width of about Alpha. R is the root at that point.
        const double R = std::sqrt(m->Vbc * m->Vbc + m->Alpha * m->Alpha), a2 = m->Alpha * m->Alpha;
        // The derivative of f at Vbc, close to 1 when Alpha is small against Vbc.
        m->CompSlope = m->Vbc / R;
        // The value f(Vbc). The defaults Vbc = 1 and Alpha = 0.001 give R = 1.0000005 and a span
        // of 0.9990005.
        m->CompSpan = R - m->Alpha;
        // The integral of f from 0 to Vbc in closed form, about 0.499 with the defaults, close to
        // the 0.5 of a sharp ramp. The logarithm divides by Alpha, which is why unsound_parameter
        // refuses Alpha = 0 when compression is on.
        m->CompArea = (m->Vbc * R + a2 * std::log((m->Vbc + R) / m->Alpha)) / 2.0 - m->Alpha * m->Vbc;
        // Mu times the derivative of CompArea with respect to Vbc, written out term by term.
        // Algebraically it reduces to Mu * CompSpan, 0.9990005 with the defaults, which gives a
        // quick check after an edit.
        m->CompMu = (m->Mu / 2.0) * ((2.0 * m->Vbc * m->Vbc + a2) / R + (m->Vbc / R + 1.0) * a2 / (m->Vbc + R)) -
                    m->Alpha * m->Mu;
    }
    // Runs last, because the instances read the model's InvNVt, Is and GmAtVco. A model without
    // instances just keeps its own constants.
    for_each_instance_of(knot, [&](InstKnot *instance) {
        scale_instance(record_of<KVFET3_InstData>(instance), m, classes, Vt);
    });
    // Drops the classes served here and keeps the response bits for whoever handles those.
    m->ReinitMask &= kClassResponses;
}

// Chooses the classes to redo by mode: 1 takes what after_change recorded on each model, 3 takes
// the full evaluated set, modes 0 and 2 do nothing, and other modes take the classes passed in.
int InitializeKVFET3s(ModelKnot *first, int mode, int classes)
{
    if (mode == 0 || mode == 2)
        return 0;
    return for_each_model<KVFET3_ModelData>(first, [&](ModelKnot *knot, KVFET3_ModelData *m) {
        const unsigned wanted = mode == 1 ? m->ReinitMask : mode == 3 ? kClassEvaluated : (unsigned)classes;
        // The mask keeps response bits out of the scaling work. In mode 1 a model with nothing
        // recorded ends up with 0, and initialize_model returns at once.
        initialize_model(knot, wanted & kClassEvaluated);
        return 0;
    });
}

namespace {

// ---- Creation ----------------------------------------------------------------------------------

long rounded_of(double x) { return std::isfinite(x) ? std::lround(std::clamp(x, -2e9, 2e9)) : 0; }

// Builds a format, not a finished message: the %s for the parameter name is left for the printing
// call. A missing kind falls back to KV_FET3. The caller must keep the returned string alive while
// its c_str is in use.
std::string unsupported_format(const ModelKnot *anchor, const char *tail)
{
    const DeviceDescriptor *kind = anchor ? anchor->descriptor : nullptr;
    return std::string("Warning: parameter `%s' for ") + (kind && kind->name ? kind->name : "KV_FET3") + tail;
}

// A null name becomes an empty pair of quotes, since building a std::string from a null pointer is
// undefined.
std::string quoted(const char *name) { return std::string("`") + (name ? name : "") + "'"; }

// An instance value the card does not take: warned of under the kind of the
// instance's model, its path quoted.
void warn_instance_value(InstKnot *instance, const char *parameter)
{
    // Both temporary strings live until the call has returned, so passing their c_str is valid
    // here; storing these pointers would not be.
    warn_unsupported(unsupported_format(instance->model, " ").c_str(), parameter,
                     quoted(instance_path(instance)).c_str());
}

// The card's values: the gate width and finger count as numbers, the noise
// switch a number rounded.
CardTake take_instance_value(KVFET3_InstData *d, const DeviceParamView &p)
{
    double x;
    // Unknown ids are sorted out before the value is read, so an output such as Ggs on a card is
    // reported as an unknown parameter and not as a bad number.
    if (p.id != 1 && p.id != 2 && p.id != 16)
        return CardTake::Unknown;
    // The record is written after a successful read, so a word that is not a number leaves the
    // earlier or default value in place.
    if (!read_real(p.value, &x))
        return CardTake::NotANumber;
    if (p.id == 1)
        d->Ugw = x;
    else if (p.id == 2)
        d->N = x;
    else
        d->Noise = rounded_of(x) != 0;
    return CardTake::Taken;
}

// Both paths return 0; a bad card is reported through error, which is handed to the card reader
// and to the junction check.
int CreateKVFET3_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (!take_instance_card<KVFET3_InstData>(kInstanceFields, instance, count, params, error, take_instance_value,
                                             {.own = warn_instance_value}))
        return 0;
    junction_check_instance(instance, model_of(instance) != nullptr, error);
    return 0;
}

// The words no row holds: the library model and version numbers and the
// Secured switch, each a number rounded.
bool take_own_word(KVFET3_ModelData *m, const DeviceParamView &p, char **error)
{
    if (p.id != kKmodId && p.id != kKverId && p.id != kSecuredId)
        return false;
    double x;
    if (!read_real(p.value, &x)) {
        set_error(error, kExpectedNumber, p.name);
        return true;
    }
    // rounded_of limits its result to plus or minus 2e9 and turns a non-finite number into 0, so
    // the cast to a 32-bit int cannot overflow: 3e9 is stored as 2000000000.
    if (p.id == kKmodId)
        m->Kmod = (int)rounded_of(x);
    else if (p.id == kKverId)
        m->Kver = (int)rounded_of(x);
    else
        m->Secured = rounded_of(x) != 0;
    return true;
}

// Builds a model in a fixed order: record, defaults, card, then the check of values against each
// other, which needs the card complete. A card error is passed back through error beside the new
// knot; null is returned when no record could be made.
ModelKnot *CreateKVFET3_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    KVFET3_ModelData *m = new_junction_model<KVFET3_ModelData>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    // The defaults come before the card, or they would overwrite the values it gave.
    apply_defaults(kModelFields, m);
    m->Kmod = m->Kver = 1;
    // The warning names the kind of the anchor (KV_FET3 or KV_HEMT1).
    const std::string unsupported = unsupported_format(anchor, "  model ");
    // The card keeps a plain pointer into the string above, which therefore has to be a named
    // local that outlives take_model_card and not a temporary.
    const ModelCard<KVFET3_ModelData> card = {
        .lookup = GetKVFET3ModelParamPtr, .unsupported = unsupported.c_str(), .quoted_name = true};
    take_model_card(card, m, count, params, error,
                    [&](KVFET3_ModelData *model, const DeviceParamView &p) { return take_own_word(model, p, error); });
    // Vto, Vgo and Vdelt may come in any order on the card, so their combination is judged here
    // and not word by word. The kind is taken from the anchor, the knot that names it at this
    // point.
    if (const char *unsound = unsound_parameter(m, is_hemt(anchor)))
        set_error(error, unsound, m->name);
    // The limit is shared by the whole circuit and is raised, never lowered, so a larger need from
    // another device stands.
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, kSpectralArrays);
    return knot;
}

void DestroyKVFET3_Model(ModelKnot *knot) { destroy_junction_model<KVFET3_ModelData>(knot); }

void DestroyKVFET3_Instance(InstKnot *instance)
{
    // The Delayed buffer hangs off the record by a pointer, so it has to go before the record that
    // holds it.
    if (KVFET3_InstData *d = record_of<KVFET3_InstData>(instance))
        qcl_free(d->Delayed);
    destroy_record(instance);
}

} // namespace

// ---- Set-up -------------------------------------------------------------------------------------

int PreSetUpKVFET3s(ModelKnot *first)
{
    for_each_kvfet3(first, [](InstKnot *, KVFET3_ModelData *m, KVFET3_InstData *d) {
        // The flags are copied per instance so that the circuit layout stays fixed until the next
        // set-up. modify_model may mark Rd as given in between, and the loads must not then expect
        // a node that was not made.
        d->HasRd = m->RdGiven;
        d->HasRs = m->RsGiven;
        d->HasRg = m->RgGiven;
        d->HasRid = m->RidGiven;
        d->HasRis = m->RisGiven;
        d->OrdinalD = d->HasRd ? junction_take_internal_node() : 0;
        d->OrdinalS = d->HasRs ? junction_take_internal_node() : 0;
        d->OrdinalG = d->HasRg ? junction_take_internal_node() : 0;
        d->OrdinalY = d->HasRid ? junction_take_internal_node() : 0;
        d->OrdinalC = d->HasRis ? junction_take_internal_node() : 0;
    });
    return 0;
}

// Binds the nodes and takes the matrix elements that the loads fill in later. It uses the Has
// flags and ordinals from PreSetUpKVFET3s and not the Given flags of the model.
int SetUpKVFET3s(ModelKnot *first)
{
    mark_nonlinear_models<KVFET3_ModelData>(first);
    for_each_kvfet3(first, [](InstKnot *instance, KVFET3_ModelData *m, KVFET3_InstData *d) {
        d->node[Node::Drain] = node_of(instance, 0);
        d->node[Node::Gate] = node_of(instance, 1);
        d->node[Node::Source] = node_of(instance, 2);
        const char *path = instance_path(instance);
        // With a resistor the reserved number becomes a named node; without one the inner node is
        // the outer node itself, so later code can use the inner names in either case.
        auto inner = [&](bool given, int ordinal, int outer, const char *suffix) {
            return given ? junction_bind_internal_node(ordinal, path, suffix) : outer;
        };
        // DrainPrime and SourcePrime come before Y and C, which fall back on them. With Rid but no
        // Rd, DrainPrime is the drain and Y a new node; with neither, Y is the drain as well.
        d->node[Node::DrainPrime] = inner(d->HasRd, d->OrdinalD, d->node[Node::Drain], ".d");
        d->node[Node::SourcePrime] = inner(d->HasRs, d->OrdinalS, d->node[Node::Source], ".s");
        d->node[Node::GatePrime] = inner(d->HasRg, d->OrdinalG, d->node[Node::Gate], ".g");
        d->node[Node::Y] = inner(d->HasRid, d->OrdinalY, d->node[Node::DrainPrime], ".y");
        d->node[Node::C] = inner(d->HasRis, d->OrdinalC, d->node[Node::SourcePrime], ".c");
        if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology) {
            gDeviceServices.describe_topology(d->node[Node::Source], 1, d->node[Node::Gate], 1, 1);
            gDeviceServices.describe_topology(d->node[Node::Source], 0, d->node[Node::Drain], 1, 1);
        }
        // The five inner nodes need waveforms in every case. The outer terminals differ from them
        // where Rd, Rs or Rg is present, and are added when a warning limit was given.
        for (int node : {d->node[Node::DrainPrime], d->node[Node::GatePrime], d->node[Node::SourcePrime],
                         d->node[Node::Y], d->node[Node::C]})
            mark_needs_waveform(node);
        if (m->WarnGiven)
            for (int node : {d->node[Node::Drain], d->node[Node::Source], d->node[Node::Gate]})
                mark_needs_waveform(node);
        SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
        // Without a matrix the nodes stay bound, but no element is taken and the active flags
        // below are not set.
        if (!matrix)
            return;
        // From here on D, G and S are the inner nodes, so the channel and junction elements sit
        // inside the series resistors.
        const int D = d->node[Node::DrainPrime], G = d->node[Node::GatePrime], S = d->node[Node::SourcePrime],
                  Y = d->node[Node::Y], C = d->node[Node::C];
        spGetAdmittance(matrix, G, S, &d->tmplG[Slope::Ggs]);
        spGetAdmittance(matrix, G, D, &d->tmplG[Slope::Ggd]);
        spGetAdmittance(matrix, D, S, &d->tmplG[Slope::Gds]);
        // The first pair of nodes carries the current and the second controls it: Gm drives
        // drain-source current from Vgs. Gmr has the same current with Vgd in control, and IgdGs
        // has gate-drain current driven by Vgs. Swapping the pairs would stamp the transposed
        // element.
        spGetQuartet(matrix, D, S, G, S, &d->tmplG[Slope::Gm]);
        spGetQuartet(matrix, D, S, G, D, &d->tmplG[Slope::Gmr]);
        spGetQuartet(matrix, G, D, G, S, &d->tmplG[Slope::IgdGs]);
        // A series element is taken just where the resistor has a node of its own. Otherwise both
        // of its ends are the same node and there is nothing to stamp; the flag set below keeps
        // such a slot inactive.
        if (d->HasRd)
            spGetAdmittance(matrix, d->node[Node::Drain], D, &d->tmplG[Slope::Rd]);
        if (d->HasRs)
            spGetAdmittance(matrix, d->node[Node::Source], S, &d->tmplG[Slope::Rs]);
        if (d->HasRg)
            spGetAdmittance(matrix, d->node[Node::Gate], G, &d->tmplG[Slope::Rg]);
        if (d->HasRid)
            spGetAdmittance(matrix, D, Y, &d->tmplG[Slope::Rid]);
        if (d->HasRis)
            spGetAdmittance(matrix, S, C, &d->tmplG[Slope::Ris]);
        // The charge elements serve AC, harmonic balance and transient; they
        // are taken here with the rest so that every analysis finds them.
        spGetAdmittance(matrix, G, Y, &d->tmplC[ChargeSlope::Cgy]);
        spGetAdmittance(matrix, G, C, &d->tmplC[ChargeSlope::Cgc]);
        spGetQuartet(matrix, G, Y, G, C, &d->tmplC[ChargeSlope::Cgygc]);
        spGetQuartet(matrix, G, C, G, Y, &d->tmplC[ChargeSlope::Cgcgy]);
        std::fill(d->activeG, d->activeG + Slope::Count, true);
        std::fill(d->activeC, d->activeC + ChargeSlope::Count, true);
        const bool series[] = {d->HasRd, d->HasRs, d->HasRg, d->HasRid, d->HasRis};
        // Indexing from Slope::Rd requires Rd, Rs, Rg, Rid and Ris to be consecutive and in this
        // order in the Slope list. It overrides the fill above, so a slot whose elements were not
        // taken is not marked active.
        for (int k = 0; k < 5; ++k)
            d->activeG[Slope::Rd + k] = series[k];
    });
    return 0;
}

namespace {

// ---- Queries and changes ------------------------------------------------------------------------

// The small-signal outputs of a stale solution are evaluated anew before a
// query reads them.
void refresh_outputs(InstKnot *instance)
{
    KVFET3_ModelData *m = model_of(instance);
    // Nothing is evaluated while the circuit's DC solution is valid, or when there is no stored
    // solution to evaluate from.
    if (m && gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution())
        op_point_of(record_of<KVFET3_InstData>(instance), m);
}

int query_model(ModelKnot *knot, int id, ip_pvalue *value)
{
    KVFET3_ModelData *m = model_of(knot);
    // Cleared before the first refusal, so a caller that ignores the result does not read an old
    // value.
    clear_value(value);
    if (!m)
        return kRefused;
    FieldRef ref;
    if (GetKVFET3ModelParamPtr(m, id, &ref, kLookupQuery) != 0)
        return kRefused;
    return junction_query_model("KV_FET3", m->name, m->Secured, &ref, value) ? 0 : kRefused;
}

int query_instance(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    KVFET3_InstData *d = record_of<KVFET3_InstData>(instance);
    clear_value(value);
    if (!d)
        return kRefused;
    // Terminal currents are answered before the parameter ids are looked at, since id has no part
    // in such a query.
    if (what == kQueryTerminalCurrent)
        return fet_terminal_current(*d, terminal, value);
    if (what != kQueryParamValue)
        return kRefused;
    // Model ids start at 1001 and instance ids end at 16, so one number tells where a query goes.
    // The same split is used in after_change and modify_instance.
    if (id >= 1000)
        return query_model(instance->model, id, value);
    if (id < 3 || id > 15)
        return 0; // Ugw, N and Noise answer no value
    // Has to come before the read, because G and C in the record may belong to an earlier
    // solution.
    refresh_outputs(instance);
    return query_field(kInstanceFields, d, id, value);
}

// A change: the value is stored when it passes its check, its classes are
// recorded for the next initialisation and the model is queued. A resistor,
// Rdb, Cbs or Tau that set-up did not see joins the circuit only at the next
// set-up; the loads keep to what set-up took.
void after_change(ModelKnot *knot, KVFET3_ModelData *m, unsigned classes, int id)
{
    // A parameter whose row names no class, such as Gamma, is read directly by the equations and
    // needs no new constants. The solutions are still marked stale below.
    if (classes) {
        // Recorded before the model is queued, as InitializeKVFET3s in mode 1 works from this
        // mask. The bits are added, so several changes before one initialisation are all served.
        m->ReinitMask |= classes;
        m->ChangedMask |= classes;
        Reinitialize(knot, nullptr);
    }
    const bool model_param = id >= 1000;
    const ParamDef *rows = model_param ? KVFET3_ModelParams : KVFET3_InstParams;
    const int count = model_param ? (int)std::size(KVFET3_ModelParams) : (int)std::size(KVFET3_InstParams);
    junction_solutions_stale(rows, count, id);
}

constexpr const char *kFrequencyText = "    Improper frequency dependence in KV_FET3 parameters.";

int modify_model(ModelKnot *knot, int id, ip_pvalue *value)
{
    KVFET3_ModelData *m = model_of(knot);
    if (!m)
        return kRefused;
    double x;
    // Permission and number are settled before the record is looked at, so a refusal here leaves
    // the model as it was.
    if (!junction_change_allowed(true, m->name, kFrequencyText) || !read_real(value, &x))
        return kRefused;
    // A series resistor the card did not give has no node nor element: the
    // change marks it given and it joins the circuit at the next set-up.
    const bool *series = id == 1042 ? &m->RdGiven : id == 1043 ? &m->RsGiven : id == 1044 ? &m->RgGiven
                       : id == 1015 ? &m->RidGiven : id == 1014 ? &m->RisGiven : nullptr;
    // Has to be read before the look-up, which marks the parameter as given; afterwards a new
    // resistor could not be told from an old one.
    const bool joins_later = series && !*series;
    FieldRef ref;
    if (GetKVFET3ModelParamPtr(m, id, &ref, kLookupModify) != 0 || !passes_check(ref.check, x))
        return kRefused;
    // The flag belongs to the model, so a sweep over a resistor warns once and not at each step.
    if (joins_later && !m->SeriesChangeWarned) {
        m->SeriesChangeWarned = true;
        PrintErrorMessages(kLevelWarning, place("model `%s'", m->name).c_str(),
                           "    A series resistance the model did not give joins the circuit at its next set-up.\n");
    }
    double *field = static_cast<double *>(ref.address);
    const double before = *field;
    *field = x;
    // The new value is tried in place because the check compares several fields. For a KV_FET3
    // with Vdelt = 0.1, Vgo = 0 and Vto = -1.5, setting Vto to 0 passes its own row but fails
    // here, and -1.5 is put back.
    if (unsound_parameter(m, is_hemt(knot))) {
        *field = before;
        return kRefused;
    }
    // Tau turned on reaches the delay of the loads at once.
    if (id == 1016)
        m->TauOn = m->Tau != 0.0;
    // The look-up supplied the recompute classes of the row, so correct classes in the table are
    // what makes a change take effect.
    after_change(knot, m, ref.recompute, id);
    return 0;
}

int modify_instance(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    if (id >= 1000)
        return modify_model(instance->model, id, value);
    KVFET3_ModelData *m = model_of(instance);
    KVFET3_InstData *d = record_of<KVFET3_InstData>(instance);
    double x;
    // Noise (16) can be set at creation only, and the outputs are results, which leaves Ugw and N.
    if (!m || !d || (id != 1 && id != 2))
        return kRefused;
    if (!junction_change_allowed(false, instance_path(instance), kFrequencyText) || !read_real(value, &x))
        return kRefused;
    (id == 1 ? d->Ugw : d->N) = x;
    // The classes are recorded on the model, so the next initialisation rescales its other
    // instances too, with unchanged results. The scaling class also renews the junction constants,
    // which depend on IsS. A width or finger count of 0 brings the factors back to 1.
    after_change(instance->model, m, kClassScaling, id);
    return 0;
}

} // namespace

} // namespace kvfet3

using namespace kvfet3;

// KV_FET3 and KV_HEMT1 share every entry: the model's kind says which it is.
constexpr DeviceDescriptor kKVFET3Entries = nonlinear_descriptor<KVFET3_InstParams, KVFET3_ModelParams,
                                                                 KVFET3_TerminalNames>({
    .CreateInstance = CreateKVFET3_Instance,
    .CreateModel = CreateKVFET3_Model,
    .DestroyInstance = DestroyKVFET3_Instance,
    .DestroyModel = DestroyKVFET3_Model,
    .SetUp = SetUpKVFET3s,
    .analysisTable = &KVFET3_CktDevDescriptor,
});

// The two descriptors differ in name and title alone. The name does real work: is_hemt compares
// it, and through it the choice of equations follows.
DeviceDescriptor gKVFET3_Descriptor = named_descriptor(kKVFET3Entries, "KV_FET3", "KELVO Scalable Transistor Model");
DeviceDescriptor gKVHEMT1_Descriptor = named_descriptor(kKVFET3Entries, "KV_HEMT1", "KELVO Scalable Nonlinear HEMT");

// constinit makes the compiler reject a registration that would need code to run at start-up, so
// the entry is ready before any dynamic initialisation, whatever the order of the translation
// units.
constinit const devices::KindRegistration devices::kKVFET3Kind =
    nonlinear_registration("KV_FET3", &gKVFET3_Descriptor, &kFieldMap,
                           {query_instance, modify_instance, query_model, modify_model});

// Takes the same four handlers and field map as KV_FET3; just the name and the descriptor differ,
// so a handler that must behave differently for a HEMT has to ask the model.
constinit const devices::KindRegistration devices::kKVHEMT1Kind =
    nonlinear_registration("KV_HEMT1", &gKVHEMT1_Descriptor, &kFieldMap,
                           {query_instance, modify_instance, query_model, modify_model});
