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
#include "devices/param_fields.h"
#include "utils/units.h"

namespace kvfet3 {

#define KM(id, member, ...) ZV_FIELD(KVFET3_ModelData, id, Real, member, {}, __VA_ARGS__)
#define KM_GIVEN(id, member, given, ...)                                                                            \
    ZV_FIELD(KVFET3_ModelData, id, Real, member, ZV_GIVEN(KVFET3_ModelData, given), __VA_ARGS__)
using FC = FieldCheck;
const ParamField kModelFields[] = {
    KM(1001, Vto, .recompute = 4, .step = 0.1, .initial = -1.5),
    KM(1002, Gamma, .check = FC::NonNegative, .step = 1e-6, .initial = 0.05),
    KM(1003, Vgo, .recompute = 4, .step = 0.001),
    KM(1004, Vdelt, .step = 0.001),
    KM(1005, Vch, .step = 0.001, .initial = 1.0),
    KM(1006, Gmmax, .check = FC::NonNegative, .recompute = 5, .step = 1e-6, .initial = 0.07),
    KM(1007, Vdso, .check = FC::NonNegative, .step = 1e-6, .initial = 2.0),
    KM(1008, Vsat, .check = FC::Positive, .step = 1e-6, .initial = 1.0),
    KM(1009, Kapa, .check = FC::NonNegative, .step = 1e-6, .initial = 1.0),
    KM(1010, Peff, .check = FC::Positive, .recompute = 1, .step = 1e-6, .initial = 2.0),
    KM(1011, Vtso, .step = 1e-6, .initial = -10.0),
    KM(1012, Is, .check = FC::NonNegative, .recompute = 3, .step = 1e-6, .initial = 1e-14),
    KM(1013, N, .check = FC::Positive, .recompute = 2, .step = 1.0, .initial = 1.0),
    KM_GIVEN(1014, Ris, RisGiven, .check = FC::NonNegative, .recompute = 1, .step = 1e-4),
    KM_GIVEN(1015, Rid, RidGiven, .check = FC::NonNegative, .recompute = 1, .step = 1e-4),
    KM_GIVEN(1016, Tau, TauOn, .check = FC::NonNegative, .step = 1e-15),
    KM(1017, Cdso, .check = FC::NonNegative, .recompute = 1, .step = 1e-20, .initial = 8e-14),
    KM_GIVEN(1018, Rdb, RdbGiven, .check = FC::Positive, .recompute = 1, .step = 1.0, .initial = 1e9),
    KM_GIVEN(1019, Cbs, CbsGiven, .check = FC::NonNegative, .recompute = 1, .step = 1e-15, .initial = 1.6e-13),
    KM(1020, Vtoac, .recompute = 4, .step = 0.001, .initial = -1.5),
    KM(1021, Gammaac, .check = FC::NonNegative, .step = 0.001, .initial = 0.05),
    KM(1022, Vdeltac, .step = 0.001),
    KM(1023, Gmmaxac, .check = FC::NonNegative, .recompute = 5, .step = 1e-6, .initial = 0.06),
    KM(1024, Kapaac, .check = FC::Nonzero, .step = 1e-6),
    KM(1025, Peffac, .check = FC::Positive, .recompute = 1, .step = 0.001, .initial = 10.0),
    KM(1026, Vtsoac, .step = 0.001, .initial = -10.0),
    KM(1027, Gdbm, .check = FC::NonNegative, .recompute = 1, .step = 1e-12),
    KM(1028, Kdb, .check = FC::NonNegative, .recompute = 1, .step = 1e-12),
    KM(1029, Vdsm, .check = FC::NonNegative, .step = 0.001, .initial = 1.0),
    KM(1030, C11o, .check = FC::Positive, .recompute = 1, .step = 1e-15, .initial = 3e-13),
    KM(1031, C11th, .check = FC::NonNegative, .recompute = 1, .step = 1e-15, .initial = 3e-14),
    KM(1032, Vinfl, .step = 1e-15, .initial = -1.0),
    KM(1033, Deltgs, .check = FC::Nonzero, .step = 0.001, .initial = 0.5),
    KM(1034, Deltds, .check = FC::Positive, .step = 0.001, .initial = 1.0),
    KM(1035, Lambda, .check = FC::NonNegative, .step = 0.001, .initial = 1.0),
    KM(1036, C12sat, .check = FC::NonNegative, .recompute = 1, .step = 1e-15, .initial = 3e-14),
    KM(1037, Cgdsat, .recompute = 1, .step = 1e-15, .initial = 5e-14),
    KM(1038, Kbk, .check = FC::NonNegative, .recompute = 1, .step = 1e-6),
    KM(1039, Vbr, .check = FC::NonNegative, .step = 0.001, .initial = 15.0),
    KM(1040, Nbr, .check = FC::Positive, .step = 1.0, .initial = 2.0),
    KM(1041, Idsoc, .check = FC::Positive, .recompute = 1, .step = 1.0, .initial = 0.1),
    KM_GIVEN(1042, Rd, RdGiven, .recompute = 1, .step = 1e-4, .initial = 1.0),
    KM_GIVEN(1043, Rs, RsGiven, .recompute = 1, .step = 1e-4, .initial = 1.0),
    KM_GIVEN(1044, Rg, RgGiven, .recompute = 1, .step = 1e-4, .initial = 1.0),
    KM(1045, Ugw, .check = FC::NonNegative, .recompute = 1, .step = 1e-12),
    KM(1046, Ngf, .check = FC::NonNegative, .recompute = 1, .step = 1.0),
    KM(1047, Vco, .recompute = 4, .step = 0.001, .initial = 10.0),
    KM(1048, Vba, .recompute = 4, .step = 0.001, .initial = 1.0),
    KM(1049, Vbc, .recompute = 4, .step = 0.001, .initial = 1.0),
    KM(1050, Mu, .recompute = 4, .step = 1e-6, .initial = 1.0),
    KM(1051, Deltgm, .recompute = 4, .step = 0.001),
    KM(1052, Deltgmac, .recompute = 4, .step = 0.001),
    KM(1053, Alpha, .recompute = 4, .step = 1e-6, .initial = 0.001),
    KM(1101, wVgfwd, .step = 0.2),
    KM(1102, wBvgs, .step = 5.0),
    KM(1103, wBvgd, .step = 10.0),
    KM(1105, wBvds, .step = 10.0),
    KM(1104, wIdsmax, .step = 1.0),
    KM(1106, wPmax, .step = 1.0),
};
#undef KM
#undef KM_GIVEN
constexpr int kKmodId = 1054, kKverId = 1055, kSecuredId = 1056;

#define KI(id, type, member, ...) ZV_FIELD(KVFET3_InstData, id, type, member, {}, __VA_ARGS__)
const ParamField kInstanceFields[] = {
    KI(1, Real, Ugw, .recompute = 3),
    KI(2, Real, N, .recompute = 3, .initial = 1.0),
    KI(3, Real, G[Slope::Ggs]),
    KI(4, Real, G[Slope::Ggd]),
    KI(5, Real, G[Slope::Gds]),
    KI(6, Real, G[Slope::Gm]),
    KI(8, Real, G[Slope::IgdGs]),
    KI(7, Real, G[Slope::Gmr]),
    KI(9, Real, dIdb_dVgs),
    KI(10, Real, dIdb_dVgd),
    KI(11, Real, dIdb_dVds),
    KI(12, Real, C[ChargeSlope::Cgc]),
    KI(13, Real, C[ChargeSlope::Cgcgy]),
    KI(14, Real, C[ChargeSlope::Cgy]),
    KI(15, Real, C[ChargeSlope::Cgygc]),
    KI(16, Boolean, Noise, .flags = kFieldCreateOnly, .initial = 1),
};
#undef KI

const FieldMap kFieldMap = {.instance = kInstanceFields, .model = kModelFields};

constexpr int kSized = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr int kOut = kParamReadable;
constexpr int kLimit = kParamSettable | kParamReadable;

ParamDef KVFET3_InstParams[] = {
    {1, "Ugw", 0, "Device unit gate width", kSized, gMeters, kTypeReal},
    {2, "N", 0, "Number of device gate fingers", kSized, nullptr, kTypeReal},
    {3, "Ggs", 0, "Small signal gate to source conductance", kOut, gSiemens, kTypeReal},
    {4, "Ggd", 0, "Small signal gate to drain conductance", kOut, gSiemens, kTypeReal},
    {5, "Gds", 0, "Small signal drain to source conductance", kOut, gSiemens, kTypeReal},
    {6, "Gm", 0, "Small signal Vgs to Ids transconductance", kOut, gSiemens, kTypeReal},
    {8, "dIgd_dVgs", 0, "Small signal Vgs to Igd transconductance", kOut, gSiemens, kTypeReal},
    {7, "dIds_dVgd", 0, "Small signal Vgd to Ids transconductance", kOut, gSiemens, kTypeReal},
    {9, "dIdb_dVgs", 0, "Small signal Vgs to Idb transconductance", kOut, gSiemens, kTypeReal},
    {10, "dIdb_dVgd", 0, "Small signal Vgd to Idb transconductance", kOut, gSiemens, kTypeReal},
    {11, "dIdb_dVds", 0, "Small signal Vds to Idb transconductance", kOut, gSiemens, kTypeReal},
    {12, "Cgc", 0, "Small signal gate source capacitance", kOut, gFarads, kTypeReal},
    {13, "Cgcgy", 0, "Small signal Vgy to Qgc transcapacitance", kOut, gFarads, kTypeReal},
    {14, "Cgy", 0, "Small signal gate drain capacitance", kOut, gFarads, kTypeReal},
    {15, "Cgygc", 0, "Small signal Vgc to Qgy transcapacitance", kOut, gFarads, kTypeReal},
    {16, "Noise", 0, "Noise generation on/off", kParamSettable, nullptr, kTypeBoolean},
};

ParamDef KVFET3_ModelParams[] = {
    {1001, "Vto", 0, "Zero-bias threshold parameter", kSized, gVolts, kTypeReal},
    {1002, "Gamma", 0, "Transconductance parameter", kSized, gPerVolt, kTypeReal},
    {1003, "Vgo", 0, "Gate-source voltage where transconductance maximum", kSized, gVolts, kTypeReal},
    {1004, "Vdelt", 0, "Parameter which controls linearization point", kSized, gVolts, kTypeReal},
    {1005, "Vch", 0, "Gate-source voltage where Gamma no longer effects I-V", kSized, gVolts, kTypeReal},
    {1006, "Gmmax", 0, "Peak transconductance parameter", kSized, gSiemens, kTypeReal},
    {1007, "Vdso", 0, "Drain voltage where Vo dependence is nominal", kSized, gVolts, kTypeReal},
    {1008, "Vsat", 0, "Drain-source current saturation parameter", kSized, gVolts, kTypeReal},
    {1009, "Kapa", 0, "Output conductance parameter", kSized, gPerVolt, kTypeReal},
    {1010, "Peff", 0, "Channel to backside self-heating parameter", kSized, gWatts, kTypeReal},
    {1011, "Vtso", 0, "Subthreshold onset voltage", kSized, gVolts, kTypeReal},
    {1012, "Is", 0, "Gate junction reverse saturation current", kSized, gAmperes, kTypeReal},
    {1013, "N", 0, "Gate junction ideality factor", kSized, nullptr, kTypeReal},
    {1014, "Ris", 0, "Source end channel resistance", kNoDC, gOhms, kTypeReal},
    {1015, "Rid", 0, "Drain end channel resistance", kNoDC, gOhms, kTypeReal},
    {1016, "Tau", 0, "Gate transit time delay", kSized, gSeconds, kTypeReal},
    {1017, "Cdso", 0, "Drain source inter-electrode capacitance", kSized, gFarads, kTypeReal},
    {1018, "Rdb", 0, "Dispersion source output impedance", kNoDC, gOhms, kTypeReal},
    {1019, "Cbs", 0, "Trapping-state capacitance", kNoDC, gFarads, kTypeReal},
    {1020, "Vtoac", 0, "Zero-bias threshold parameter (AC)", kSized, gVolts, kTypeReal},
    {1021, "Gammaac", 0, "Transconductance parameter (AC)", kSized, gPerVolt, kTypeReal},
    {1022, "Vdeltac", 0, "Parameter which controls linearization point (AC)", kSized, gVolts, kTypeReal},
    {1023, "Gmmaxac", 0, "Peak transconductance parameter (AC)", kSized, gSiemens, kTypeReal},
    {1024, "Kapaac", 0, "Output conductance parameter (AC)", kSized, gPerVolt, kTypeReal},
    {1025, "Peffac", 0, "Channel to backside self-heating parameter (AC)", kSized, gWatts, kTypeReal},
    {1026, "Vtsoac", 0, "Subthreshold onset voltage (AC)", kSized, gVolts, kTypeReal},
    {1027, "Gdbm", 0, "Additional d-b branch conductance at Vds = VDSM", kNoDC, gSiemens, kTypeReal},
    {1028, "Kdb", 0, "Dependence of d-b branch conductance with Vds", kNoDC, nullptr, kTypeReal},
    {1029, "Vdsm", 0, "Voltage where additional d-b conductance is constant", kSized, gVolts, kTypeReal},
    {1030, "C11o", 0, "Maximum input capacitance for VDS=VDSO>DELTDS", kNoDC, gFarads, kTypeReal},
    {1031, "C11th", 0, "Minimum (threshold) input capacitance for Vds=VDSO", kNoDC, gFarads, kTypeReal},
    {1032, "Vinfl", 0, "Inflection point in C11-Vgs characteristic", kNoDC, gVolts, kTypeReal},
    {1033, "Deltgs", 0, "C11TH to C11O transition voltage", kSized, gVolts, kTypeReal},
    {1034, "Deltds", 0, "Linear to saturation region transition parameter", kSized, gVolts, kTypeReal},
    {1035, "Lambda", 0, "C11-Vds characteristic slope parameter", kSized, gPerVolt, kTypeReal},
    {1036, "C12sat", 0, "Input transcapacitance for Vgs=VINFL and Vds>DELTDS", kNoDC, gFarads, kTypeReal},
    {1037, "Cgdsat", 0, "Gate drain capacitance for Vds>DELTDS", kNoDC, gFarads, kTypeReal},
    {1038, "Kbk", 0, "Breakdown current coefficient at threshold", kNoDC, nullptr, kTypeReal},
    {1039, "Vbr", 0, "Drain gate voltage breakdown", kNoDC, gVolts, kTypeReal},
    {1040, "Nbr", 0, "Breakdown current exponent parameter", kNoDC, nullptr, kTypeReal},
    {1041, "Idsoc", 0, "Open channel (maximum) value of Ids", kNoDC, gAmperes, kTypeReal},
    {1042, "Rd", 0, "Drain resistance", kSized, gOhms, kTypeReal},
    {1043, "Rs", 0, "Source resistance", kSized, gOhms, kTypeReal},
    {1044, "Rg", 0, "Gate resistance", kSized, gOhms, kTypeReal},
    {1045, "Ugw", 0, "Unit gate width of device", kSized, gMeters, kTypeReal},
    {1046, "Ngf", 0, "Number of device gate fingers", kSized, nullptr, kTypeReal},
    {1047, "Vco", 0, "Voltage where transconductance compression begins", kSized, gVolts, kTypeReal},
    {1048, "Vba", 0, "Transconductance compression tail-off parameter", kSized, gVolts, kTypeReal},
    {1049, "Vbc", 0, "Transconductance roll-off to tail-off voltage", kSized, gVolts, kTypeReal},
    {1050, "Mu", 0, "Vo dependent transconductance compression parameter", kSized, nullptr, kTypeReal},
    {1051, "Deltgm", 0, "Slope of transconductance compression characteristic", kSized, gSiemensPerVolt, kTypeReal},
    {1052, "Deltgmac", 0, "Slope of transconductance compression char. (AC)", kSized, gSiemensPerVolt, kTypeReal},
    {1053, "Alpha", 0, "Transconductance saturation to compression transition", kSized, gVolts, kTypeReal},
    {1054, "Kmod", 0, "Library model number", kParamSettable, nullptr, kTypeInteger},
    {1055, "Kver", 0, "Version number", kParamSettable, nullptr, kTypeInteger},
    {1101, "wVgfwd", 0, "Gate junction forward bias (warning)", kLimit, gVolts, kTypeReal},
    {1102, "wBvgs", 0, "Gate-source reverse breakdown voltage (warning)", kLimit, gVolts, kTypeReal},
    {1103, "wBvgd", 0, "Gate-drain reverse breakdown voltage (warning)", kLimit, gVolts, kTypeReal},
    {1105, "wBvds", 0, "Drain-source breakdown voltage (warning)", kLimit, gVolts, kTypeReal},
    {1104, "wIdsmax", 0, "Maximum drain-source current (warning)", kLimit, gAmperes, kTypeReal},
    {1106, "wPmax", 0, "Maximum power dissipation (warning)", kLimit, gWatts, kTypeReal},
    {1056, "Secured", 0, "Secured model parameters", kParamSettable, nullptr, kTypeBoolean},
};

const char *KVFET3_TerminalNames[] = {"drain", "gate", "source"};

int GetKVFET3ModelParamPtr(KVFET3_ModelData *m, int id, FieldRef *out, int mode)
{
    if (lookup_param(kModelFields, m, id, mode, out) != 0)
        return kRefused;
    if (id >= 1101 && id <= 1106)
        m->WarnGiven = true;
    return 0;
}

namespace {

bool is_hemt(const ModelKnot *knot)
{
    const DeviceDescriptor *kind = knot ? knot->descriptor : nullptr;
    return kind && kind->name && std::strcmp(kind->name, "KV_HEMT1") == 0;
}

double thermal_voltage() { return kBoltzmann * circuit_temperature() / kCharge; }

// Divisions the equations leave open: with Vdelt > 0 the linearisation and
// cosine regions divide by Vto - Vgo (the AC set by Vtoac - Vgo), the HEMT's
// transconductance at Vco by Vtoac - Vgo, compression by Alpha. (Without
// Vdelt the cosine region is empty when Vto = Vgo.) A model that would divide
// by zero is refused with the parameter named; null when the values are sound.
const char *unsound_parameter(const KVFET3_ModelData *m, bool hemt)
{
    if (!hemt && m->Vdelt > 0.0 && m->Vto == m->Vgo)
        return "Value of `Vto' in model `%s' equals `Vgo' while `Vdelt' is positive: the model would divide by zero.\n";
    if (!hemt && m->Vdeltac > 0.0 && m->Vtoac == m->Vgo)
        return "Value of `Vtoac' in model `%s' equals `Vgo' while `Vdeltac' is positive: the model would divide by "
               "zero.\n";
    if (hemt && m->Vtoac == m->Vgo && m->Vco > m->Vto && m->Vco < m->Vgo)
        return "Value of `Vtoac' in model `%s' equals `Vgo' with `Vco' between `Vto' and `Vgo': the model would "
               "divide by zero.\n";
    if (hemt && (m->Deltgm != 0.0 || m->Deltgmac != 0.0) && m->Alpha == 0.0)
        return "Value of `Alpha' in model `%s' is 0 with compression on: the model would divide by zero.\n";
    return nullptr;
}

double gm_at_vco(double Gmmax, double Vto, const KVFET3_ModelData *m)
{
    if (m->Vco >= m->Vgo)
        return Gmmax;
    if (m->Vco <= m->Vto)
        return 0.0;
    return Gmmax * (1.0 + std::cos(kPi * (m->Vco - m->Vgo) / (Vto - m->Vgo))) / 2.0;
}

void scale_instance(KVFET3_InstData *d, const KVFET3_ModelData *m, unsigned classes, double Vt)
{
    const bool sized = d->Ugw != 0.0 && d->N != 0.0 && m->Ugw != 0.0 && m->Ngf != 0.0;
    const double s = sized ? (d->Ugw * d->N) / (m->Ugw * m->Ngf) : 1.0;
    const double sg = sized ? (m->Ugw * d->N) / (d->Ugw * m->Ngf) : 1.0;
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
        d->KdbS = m->Kdb / s;
        d->GmAtVcoS = m->Hemt ? m->GmAtVco * s : 0.0;
        d->GmAtVcoAcS = m->Hemt ? m->GmAtVcoAc * s : 0.0;
        auto conductance = [](double factor, double R) { return R != 0.0 ? factor / R : kShortConductance; };
        d->Gd = conductance(s, m->Rd);
        d->Gs = conductance(s, m->Rs);
        d->Gid = conductance(s, m->Rid);
        d->Gis = conductance(s, m->Ris);
        d->Gg = conductance(sg, m->Rg);
        d->Gdb = m->Rdb != 0.0 ? s / m->Rdb : kOpenDispersionConductance;
    }
    if (classes & (kClassScaling | kClassJunction)) {
        d->Vcrit = d->IsS != 0.0 ? Vt * std::log(Vt / (std::sqrt(2.0) * d->IsS)) : 0.0;
        d->G10 = (10.0 + d->IsS) * m->InvNVt;
        d->V10 = m->N * Vt * std::log(10.0 / d->IsS + 1.0);
        d->I10 = 10.0 - d->V10 * d->G10;
    }
}

} // namespace

void initialize_model(ModelKnot *knot, unsigned classes)
{
    KVFET3_ModelData *m = model_of(knot);
    if (!m || classes == 0)
        return;
    const double Vt = thermal_voltage();
    m->TauDb = m->Rdb * m->Cbs;
    m->TauOn = m->Tau != 0.0;
    m->Hemt = is_hemt(knot);
    if (m->Hemt) {
        m->Vdeltac = 0.0;
        m->Vdelt = 0.0;
    } else {
        m->Deltgmac = 0.0;
        m->Deltgm = 0.0;
    }
    if (m->Is == 0.0)
        m->Is = 1e-50;
    if (classes & kClassJunction) {
        m->InvNVt = 1.0 / (m->N * Vt);
        m->VjLow = -10.0 * m->N * Vt;
    }
    if ((classes & kClassCompression) && m->Hemt) {
        m->GmAtVco = gm_at_vco(m->Gmmax, m->Vto, m);
        m->GmAtVcoAc = gm_at_vco(m->Gmmaxac, m->Vtoac, m);
        const double R = std::sqrt(m->Vbc * m->Vbc + m->Alpha * m->Alpha), a2 = m->Alpha * m->Alpha;
        m->CompSlope = m->Vbc / R;
        m->CompSpan = R - m->Alpha;
        m->CompArea = (m->Vbc * R + a2 * std::log((m->Vbc + R) / m->Alpha)) / 2.0 - m->Alpha * m->Vbc;
        m->CompMu = (m->Mu / 2.0) * ((2.0 * m->Vbc * m->Vbc + a2) / R + (m->Vbc / R + 1.0) * a2 / (m->Vbc + R)) -
                    m->Alpha * m->Mu;
    }
    for_each_instance_of(knot, [&](InstKnot *instance) {
        scale_instance(record_of<KVFET3_InstData>(instance), m, classes, Vt);
    });
    m->ReinitMask &= kClassResponses;
}

int InitializeKVFET3s(ModelKnot *first, int mode, int classes)
{
    if (mode == 0 || mode == 2)
        return 0;
    return for_each_model<KVFET3_ModelData>(first, [&](ModelKnot *knot, KVFET3_ModelData *m) {
        const unsigned wanted = mode == 1 ? m->ReinitMask : mode == 3 ? kClassEvaluated : (unsigned)classes;
        initialize_model(knot, wanted & kClassEvaluated);
        return 0;
    });
}

namespace {

// ---- Creation ----------------------------------------------------------------------------------

long rounded_of(double x) { return std::isfinite(x) ? std::lround(std::clamp(x, -2e9, 2e9)) : 0; }

std::string unsupported_format(const ModelKnot *anchor, const char *tail)
{
    const DeviceDescriptor *kind = anchor ? anchor->descriptor : nullptr;
    return std::string("Warning: parameter `%s' for ") + (kind && kind->name ? kind->name : "KV_FET3") + tail;
}

std::string quoted(const char *name) { return std::string("`") + (name ? name : "") + "'"; }

int CreateKVFET3_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    KVFET3_InstData *d = new_record<KVFET3_InstData>(instance);
    if (!d)
        return 0;
    apply_defaults(kInstanceFields, d);
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        if (p.id != 1 && p.id != 2 && p.id != 16) {
            warn_unsupported(unsupported_format(instance->model, " ").c_str(), p.name,
                             quoted(instance_path(instance)).c_str());
            continue;
        }
        if (!read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            continue;
        }
        if (p.id == 1)
            d->Ugw = x;
        else if (p.id == 2)
            d->N = x;
        else
            d->Noise = rounded_of(x) != 0;
    }
    junction_check_instance(instance, model_of(instance) != nullptr, error);
    return 0;
}

ModelKnot *CreateKVFET3_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    KVFET3_ModelData *m = new_junction_model<KVFET3_ModelData>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    apply_defaults(kModelFields, m);
    m->Kmod = m->Kver = 1;
    for (const DeviceParamView &p : param_views(count, params)) {
        FieldRef ref;
        double x;
        const bool known = GetKVFET3ModelParamPtr(m, p.id, &ref, kLookupCreate) == 0;
        if (!known && p.id != kKmodId && p.id != kKverId && p.id != kSecuredId) {
            warn_unsupported(unsupported_format(anchor, "  model ").c_str(), p.name, quoted(m->name).c_str());
            continue;
        }
        if (!read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            continue;
        }
        if (known) {
            *static_cast<double *>(ref.address) = x;
            if (!passes_check(ref.check, x))
                set_error(error, check_message(ref.check, x), p.name);
        } else if (p.id == kKmodId) {
            m->Kmod = (int)rounded_of(x);
        } else if (p.id == kKverId) {
            m->Kver = (int)rounded_of(x);
        } else {
            m->Secured = rounded_of(x) != 0;
        }
    }
    if (const char *unsound = unsound_parameter(m, is_hemt(anchor)))
        set_error(error, unsound, m->name);
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, 37);
    return knot;
}

void DestroyKVFET3_Model(ModelKnot *knot) { destroy_junction_model<KVFET3_ModelData>(knot); }

void DestroyKVFET3_Instance(InstKnot *instance)
{
    if (KVFET3_InstData *d = record_of<KVFET3_InstData>(instance))
        qcl_free(d->Delayed);
    destroy_record(instance);
}

} // namespace

// ---- Set-up -------------------------------------------------------------------------------------

int PreSetUpKVFET3s(ModelKnot *first)
{
    for_each_kvfet3(first, [](InstKnot *, KVFET3_ModelData *m, KVFET3_InstData *d) {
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

int SetUpKVFET3s(ModelKnot *first)
{
    mark_nonlinear_models<KVFET3_ModelData>(first);
    for_each_kvfet3(first, [](InstKnot *instance, KVFET3_ModelData *m, KVFET3_InstData *d) {
        d->node[Node::Drain] = node_of(instance, 0);
        d->node[Node::Gate] = node_of(instance, 1);
        d->node[Node::Source] = node_of(instance, 2);
        const char *path = instance_path(instance);
        auto inner = [&](bool given, int ordinal, int outer, const char *suffix) {
            return given ? junction_bind_internal_node(ordinal, path, suffix) : outer;
        };
        d->node[Node::DrainPrime] = inner(d->HasRd, d->OrdinalD, d->node[Node::Drain], ".d");
        d->node[Node::SourcePrime] = inner(d->HasRs, d->OrdinalS, d->node[Node::Source], ".s");
        d->node[Node::GatePrime] = inner(d->HasRg, d->OrdinalG, d->node[Node::Gate], ".g");
        d->node[Node::Y] = inner(d->HasRid, d->OrdinalY, d->node[Node::DrainPrime], ".y");
        d->node[Node::C] = inner(d->HasRis, d->OrdinalC, d->node[Node::SourcePrime], ".c");
        if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology) {
            gDeviceServices.describe_topology(d->node[Node::Source], 1, d->node[Node::Gate], 1, 1);
            gDeviceServices.describe_topology(d->node[Node::Source], 0, d->node[Node::Drain], 1, 1);
        }
        for (int node : {d->node[Node::DrainPrime], d->node[Node::GatePrime], d->node[Node::SourcePrime],
                         d->node[Node::Y], d->node[Node::C]})
            mark_needs_waveform(node);
        if (m->WarnGiven)
            for (int node : {d->node[Node::Drain], d->node[Node::Source], d->node[Node::Gate]})
                mark_needs_waveform(node);
        SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
        if (!matrix)
            return;
        const int D = d->node[Node::DrainPrime], G = d->node[Node::GatePrime], S = d->node[Node::SourcePrime],
                  Y = d->node[Node::Y], C = d->node[Node::C];
        spGetAdmittance(matrix, G, S, &d->tmplG[Slope::Ggs]);
        spGetAdmittance(matrix, G, D, &d->tmplG[Slope::Ggd]);
        spGetAdmittance(matrix, D, S, &d->tmplG[Slope::Gds]);
        spGetQuartet(matrix, D, S, G, S, &d->tmplG[Slope::Gm]);
        spGetQuartet(matrix, D, S, G, D, &d->tmplG[Slope::Gmr]);
        spGetQuartet(matrix, G, D, G, S, &d->tmplG[Slope::IgdGs]);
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
    if (m && gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution())
        op_point_of(record_of<KVFET3_InstData>(instance), m);
}

int query_model(ModelKnot *knot, int id, ip_pvalue *value)
{
    KVFET3_ModelData *m = model_of(knot);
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
    if (what == kQueryTerminalCurrent)
        return fet_terminal_current(*d, terminal, value);
    if (what != kQueryParamValue)
        return kRefused;
    if (id >= 1000)
        return query_model(instance->model, id, value);
    if (id < 3 || id > 15)
        return 0; // Ugw, N and Noise answer no value
    refresh_outputs(instance);
    return query_field(kInstanceFields, d, id, value);
}

// A change: the value is stored when it passes its check, its classes are
// recorded for the next initialisation and the model is queued. A resistor,
// Rdb, Cbs or Tau that set-up did not see joins the circuit only at the next
// set-up; the loads keep to what set-up took.
void after_change(ModelKnot *knot, KVFET3_ModelData *m, unsigned classes, int id)
{
    if (classes) {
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
    if (!junction_change_allowed(true, m->name, kFrequencyText) || !read_real(value, &x))
        return kRefused;
    // A series resistor the card did not give has no node nor element: the
    // change marks it given and it joins the circuit at the next set-up.
    const bool *series = id == 1042 ? &m->RdGiven : id == 1043 ? &m->RsGiven : id == 1044 ? &m->RgGiven
                       : id == 1015 ? &m->RidGiven : id == 1014 ? &m->RisGiven : nullptr;
    const bool joins_later = series && !*series;
    FieldRef ref;
    if (GetKVFET3ModelParamPtr(m, id, &ref, kLookupModify) != 0 || !passes_check(ref.check, x))
        return kRefused;
    if (joins_later && !m->SeriesChangeWarned) {
        m->SeriesChangeWarned = true;
        PrintErrorMessages(kLevelWarning, place("model `%s'", m->name).c_str(),
                           "    A series resistance the model did not give joins the circuit at its next set-up.\n");
    }
    double *field = static_cast<double *>(ref.address);
    const double before = *field;
    *field = x;
    if (unsound_parameter(m, is_hemt(knot))) {
        *field = before;
        return kRefused;
    }
    // Tau turned on reaches the delay of the loads at once.
    if (id == 1016)
        m->TauOn = m->Tau != 0.0;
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
    if (!m || !d || (id != 1 && id != 2))
        return kRefused;
    if (!junction_change_allowed(false, instance_path(instance), kFrequencyText) || !read_real(value, &x))
        return kRefused;
    (id == 1 ? d->Ugw : d->N) = x;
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

DeviceDescriptor gKVFET3_Descriptor = named_descriptor(kKVFET3Entries, "KV_FET3", "KELVO Scalable Transistor Model");
DeviceDescriptor gKVHEMT1_Descriptor = named_descriptor(kKVFET3Entries, "KV_HEMT1", "KELVO Scalable Nonlinear HEMT");

constinit const devices::KindRegistration devices::kKVFET3Kind =
    nonlinear_registration("KV_FET3", &gKVFET3_Descriptor, &kFieldMap,
                           {query_instance, modify_instance, query_model, modify_model});

constinit const devices::KindRegistration devices::kKVHEMT1Kind =
    nonlinear_registration("KV_HEMT1", &gKVHEMT1_Descriptor, &kFieldMap,
                           {query_instance, modify_instance, query_model, modify_model});
