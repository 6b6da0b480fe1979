// The MextramBJT kind: its parameter tables and field rows, creation of
// models and instances, parameter changes and queries, set-up of the internal
// nodes and element templates, the frequency hooks and the descriptor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "admin/reinit.h"
#include "devices/compact/compact.h"
#include "devices/compact/mbjt.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/sparse.h"
#include "utils/param_messages.h"
#include "utils/units.h"

using namespace devices;
using namespace devices::mbjt;

namespace {

constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kModelReal = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC;
constexpr int kFlag = kParamSettable;
constexpr int kLimit = kParamSettable | kParamReadable;
constexpr int kOutput = kParamReadable;

#define OUT(id, name, unit, text) {id, name, 0, text, kOutput, unit, kTypeReal}

ParamDef MBJT_InstParams[] = {
    {1, "Area", 0, "Junction area", kAll, gMetersSqrd, kTypeReal},
    {2, "Region", 0, "DC operating region, 0=off, 1=on, 2=rev, 3=sat", kFlag, nullptr, kTypeInteger},
    OUT(3, "Gx", gSiemens, "Small Signal Transconductance gx"),
    OUT(4, "Gy", gSiemens, "Small Signal Transconductance gy"),
    OUT(5, "Gz", gSiemens, "Small Signal Transconductance gz"),
    OUT(6, "Grcvx", gSiemens, "Small Signal Transconductance grcvx"),
    OUT(7, "Grcvy", gSiemens, "Small Signal Transconductance grcvy"),
    OUT(8, "Grcvz", gSiemens, "Small Signal Transconductance grcvz"),
    OUT(9, "Cbex", gFarads, "Small Signal Base Emmiter capacitance cbex"),
    OUT(10, "Cbey", gFarads, "Small Signal Base Emmiter capacitance cbey"),
    OUT(11, "Cbez", gFarads, "Small Signal Base Emmiter capacitance cbez"),
    OUT(12, "Gpi", gSiemens, "Small Signal conductance gpi"),
    OUT(13, "Gmux", gSiemens, "Small Signal conductance gmux"),
    OUT(14, "Gmuy", gSiemens, "Small Signal conductance gmuy"),
    OUT(15, "Gmuz", gSiemens, "Small Signal conductance gmuz"),
    OUT(16, "Cbcx", gFarads, "Small Signal Base Emmiter capacitance cbcx"),
    OUT(17, "Cbcy", gFarads, "Small Signal Base Emmiter capacitance cbcy"),
    OUT(18, "Cbcz", gFarads, "Small Signal Base Emmiter capacitance cbcz"),
    OUT(19, "Gbv", gSiemens, "Small Signal Transconductance gbv"),
    OUT(20, "Grbvx", gSiemens, "Small Signal Transconductance grbvx"),
    OUT(21, "Grbvy", gSiemens, "Small Signal Transconductance grbvy"),
    OUT(22, "Grbvz", gSiemens, "Small Signal Transconductance grbvz"),
    OUT(23, "Cb1b2", gFarads, "Small Signal Base Emmiter capacitance cb1b2"),
    OUT(24, "Cb1b2x", gFarads, "Small Signal Base Emmiter capacitance cb1b2x"),
    OUT(25, "Sgpi", gFarads, "Small Signal Base Emmiter capacitance sgpi"),
    OUT(26, "Scte", gSiemens, "Small Signal conductance scte"),
    OUT(27, "Gpnp", gSiemens, "Small Signal Transconductance gpnp"),
    OUT(28, "Xgpnp", gSiemens, "Small Signal conductance xgpnp"),
    OUT(29, "Gsub", gSiemens, "Small Signal conductance gsub"),
    OUT(30, "Cts", gFarads, "Small Signal capacitance cts"),
    OUT(31, "Gmuex", gSiemens, "Small Signal conductance gmuex"),
    OUT(32, "Cbcex", gFarads, "Small Signal capacitance cbcex"),
    OUT(33, "Xgmuex", gSiemens, "Small Signal conductance xgmuex"),
    OUT(34, "Xcbcex", gFarads, "Small Signal capacitance xcbcex"),
    OUT(35, "Ge", gSiemens, "Small Signal conductance ge"),
    OUT(36, "Gcc", gSiemens, "Small Signal conductance gcc"),
    OUT(37, "Gbc", gSiemens, "Small Signal conductance gbc"),
    {40, "NPN", 0, "NPN bipolar transistor", kFlag, nullptr, kTypeBoolean},
    {41, "PNP", 0, "PNP bipolar transistor", kFlag, nullptr, kTypeBoolean},
    {42, "Temp", 0, "Device operating temperature", kAll, gCelsius, kTypeReal},
    {43, "Mode", 0, "Nonlinear spectral model on/off", kFlag, nullptr, kTypeInteger},
    {44, "Noise", 0, "Noise generation on/off", kFlag, nullptr, kTypeBoolean},
};
static_assert(std::size(MBJT_InstParams) == 42);
#undef OUT

#define ROW(id, name, unit, text) {id, name, 0, text, kModelReal, unit, kTypeReal}
#define YESNO(id, name, text) {id, name, 0, text, kFlag, nullptr, kTypeBoolean}
#define LIMIT(id, name, unit, text) {id, name, 0, text, kLimit, unit, kTypeReal}

ParamDef MBJT_ModelParams[] = {
    YESNO(1001, "NPN", "NPN bipolar transistor"),
    YESNO(1002, "PNP", "PNP bipolar transistor"),
    YESNO(1003, "Release", "selection of Mextram release 503, 504, 505 "),
    YESNO(1004, "Exmod", "Flag for extended modeling of the reverse current gain"),
    YESNO(1005, "Exphi", "Flag for distributed high frequency effects in transient"),
    YESNO(1006, "Exavl", "Flag of extended modeling of avalance currents"),
    ROW(1007, "Is", gAmperesPerMeterSqrd, "Collector-emitter saturation current"),
    ROW(1008, "Bf", nullptr, "Ideal forward current gain"),
    ROW(1009, "Xibi", nullptr, "Fraction of ideal base current that belongs to the sidewall"),
    ROW(1010, "Ibf", gAmperesPerMeterSqrd, "Saturation current of the non-ideal forward base current"),
    ROW(1011, "Vlf", gVolts, "Cross-over voltage of the non-ideal forward base current"),
    ROW(1012, "Ik", gAmperesPerMeterSqrd, "High-injection knee current"),
    ROW(1013, "Bri", nullptr, "Ideal reverse current gain"),
    ROW(1014, "Ibr", gAmperesPerMeterSqrd, "Saturation current of the non-ideal reverse base current"),
    ROW(1015, "Vlr", gVolts, "Cross-over voltage of the non-ideal reverse base current"),
    ROW(1016, "Xext", nullptr, "Part that depends on the base-collector voltage Vbc1"),
    ROW(1017, "Qb0", nullptr, "Base charge at zero bias"),
    ROW(1018, "Eta", nullptr, "Factor of the built-in field of the base"),
    ROW(1019, "Avl", nullptr, "Weak avalanche parameter"),
    ROW(1020, "Efi", nullptr, "Electric field intercept"),
    ROW(1021, "Ihc", gAmperesPerMeterSqrd, "Critical current for hot carriers"),
    ROW(1022, "Rcc", gOhmsPerMeterSqrd, "Constant part of the collector resistance"),
    ROW(1023, "Rcv", gOhmsPerMeterSqrd, "RCV resistance of the unmodulated epilayer"),
    ROW(1024, "Scrcv", gOhmsPerMeterSqrd, "Space charge resistance of the epilayer"),
    ROW(1025, "Sfh", nullptr, "Current spreading factor epilayer"),
    ROW(1026, "Rbc", gOhmsPerMeterSqrd, "Constant part of the base resistance"),
    ROW(1027, "Rbv", gOhmsPerMeterSqrd, "Variable part of the base resistance"),
    ROW(1028, "Re", gOhmsPerMeterSqrd, "Emitter series resistance"),
    ROW(1029, "Taune", gSeconds, "Minimum delay time of neutral and emitter charge"),
    ROW(1030, "Mtau", nullptr, "Non-ideality factor of the neutral and emitter charge"),
    ROW(1031, "Cje", gFaradsPerMeterSqrd, " Zero bias emitter-base depletion capacitance "),
    ROW(1032, "Vde", gVolts, "Emitter-base diffusion voltage "),
    ROW(1033, "Pe", nullptr, "Emitter-base grading coefficient"),
    ROW(1034, "Xcje", nullptr, "Fraction of E-B capacitance that belongs to the sidewall"),
    ROW(1035, "Cjc", gFaradsPerMeterSqrd, "Zero bias collector-base depletion capacitance"),
    ROW(1036, "Vdc", gVolts, "Collector-base diffusion voltage"),
    ROW(1037, "Pc", nullptr, "Collector-base grading coefficient variable part"),
    ROW(1038, "Xp", nullptr, "Constant part of CJC"),
    ROW(1039, "Mc", nullptr, "Collector current modulation coefficient"),
    ROW(1040, "Xcjc", nullptr, "Fraction of the c-b capacitance under the emitter area"),
    ROW(1041, "Tref", gDegrees, "Reference temperature; default 25 C"),
    ROW(1042, "Dta", gDegrees, "Difference of the device temperature to the ambient temperature"),
    ROW(1043, "Vge", gElectronVolts, "Band-gap voltage of the emitter"),
    ROW(1044, "Vgb", gElectronVolts, "Band-gap voltage of the base"),
    ROW(1045, "Vgc", gElectronVolts, "Band-gap voltage of the collector"),
    ROW(1046, "Vgj", gElectronVolts, "Band-gap voltage recombination emitter-base junction"),
    ROW(1047, "Vi", gVolts, "Ionization voltage base dope"),
    ROW(1048, "Na", nullptr, "Maximum base dope concentration"),
    ROW(1049, "Er", nullptr, "Temperature coefficient of VLF and VLR"),
    ROW(1050, "Ab", nullptr, "Temperature coefficient resistivity base"),
    ROW(1051, "Aepi", nullptr, "Temperature coefficient resistivity of the epilayer"),
    ROW(1052, "Aex", nullptr, "Temperature coefficient resistivity of the extrinsic base"),
    ROW(1053, "Ac", nullptr, "Temperature coefficient resistivity of the buried layer"),
    ROW(1054, "Kf", nullptr, "Flickernoise coefficient ideal base current"),
    ROW(1055, "Kfn", nullptr, "Flickernoise coefficient non-ideal base current"),
    ROW(1056, "Af", nullptr, "Flickernoise exponent"),
    ROW(1057, "Iss", gAmperesPerMeterSqrd, "Base-substrate saturation current"),
    ROW(1058, "Iks", gAmperesPerMeterSqrd, "Knee current of the substrate"),
    ROW(1059, "Cjs", gFaradsPerMeterSqrd, "Zero bias col-sub depletion capacitance"),
    ROW(1060, "Vds", gVolts, "Collector-substrate diffusion voltage"),
    ROW(1061, "Ps", nullptr, "Collector-substrate grading coefficient"),
    ROW(1062, "Vgs", gVolts, "Band-gap voltage of the substrate"),
    ROW(1063, "As", nullptr, "For closed / open buried layer"),
    {1065, "Null", 0, "Has no effect", kFlag, nullptr, 0},
    LIMIT(1101, "wVsubfwd", gVolts, "Substrate junction forward bias (warning)"),
    LIMIT(1102, "wBvsub", gVolts, "Substrate junction reverse breakdown voltage (warning)"),
    LIMIT(1103, "wBvbe", gVolts, "Base-emitter reverse breakdown voltage (warning)"),
    LIMIT(1104, "wBvbc", gVolts, "Base-collector reverse breakdown voltage (warning)"),
    LIMIT(1105, "wVbcfwd", gVolts, "Base-collector forward bias (warning)"),
    LIMIT(1106, "wIbmax", gAmperesPerMeterSqrd, "Maximum base current (warning)"),
    LIMIT(1107, "wIcmax", gAmperesPerMeterSqrd, "Maximum collector current (warning)"),
    LIMIT(1108, "wPmax", gWatts, "Maximum power dissipation (warning)"),
};
static_assert(std::size(MBJT_ModelParams) == 72);
#undef ROW
#undef YESNO
#undef LIMIT

// Model rows: value, check and default. Every parameter but the warning
// limits asks for a full re-initialisation.
#define MF(id, member, test, value)                                                                               \
    ZV_FIELD(Model, id, Real, member, {}, .check = FieldCheck::test, .recompute = kMaskAll, .initial = (value))
#define WL(id, member) ZV_FIELD(Model, id, Real, member, {}, .check = FieldCheck::Positive, .initial = 0)

const ParamField kMbjtModelFields[] = {
    MF(1003, Release, Positive, 503),   MF(1004, Exmod, ZeroToOne, 1),       MF(1005, Exphi, ZeroToOne, 1),
    MF(1006, Exavl, ZeroToOne, 1),      MF(1007, Is, Positive, 9.6369e-18),  MF(1008, Bf, Positive, 138.9),
    MF(1009, Xibi, NonNegative, 0),     MF(1010, Ibf, NonNegative, 2.7223e-15), MF(1011, Vlf, NonNegative, 0.6181),
    MF(1012, Ik, Positive, 0.015),      MF(1013, Bri, Positive, 6.243),      MF(1014, Ibr, NonNegative, 4.6066e-14),
    MF(1015, Vlr, NonNegative, 0.5473), MF(1016, Xext, NonNegative, 0.5358), MF(1017, Qb0, NonNegative, 9.3424e-14),
    MF(1018, Eta, NonNegative, 4.8),    MF(1019, Avl, Positive, 76.43),      MF(1020, Efi, NonNegative, 0.7306),
    MF(1021, Ihc, Positive, 0.00058359), MF(1022, Rcc, Positive, 11.09),     MF(1023, Rcv, Positive, 981.9),
    MF(1024, Scrcv, Positive, 1769),    MF(1025, Sfh, NonNegative, 0.3556),  MF(1026, Rbc, Positive, 134.4),
    MF(1027, Rbv, Positive, 307.7),     MF(1028, Re, Positive, 1.696),       MF(1029, Taune, Positive, 6.6626e-12),
    MF(1030, Mtau, Positive, 1),        MF(1031, Cje, Positive, 4.9094e-14), MF(1032, Vde, Positive, 0.8764),
    MF(1033, Pe, Positive, 0.3242),     MF(1034, Xcje, NonNegative, 0.26),   MF(1035, Cjc, Positive, 8.7983e-14),
    MF(1036, Vdc, Positive, 0.639),     MF(1037, Pc, Positive, 0.6135),      MF(1038, Xp, Positive, 0.5),
    MF(1039, Mc, NonNegative, 0.5),     MF(1040, Xcjc, Positive, 0.027018),  MF(1041, Tref, None, 22),
    MF(1042, Dta, None, 0),             MF(1043, Vge, None, 1.129),          MF(1044, Vgb, None, 1.206),
    MF(1045, Vgc, None, 1.12),          MF(1046, Vgj, None, 1.129),          MF(1047, Vi, None, 0.021),
    MF(1048, Na, Positive, 4.4e17),     MF(1049, Er, None, 0.002),           MF(1050, Ab, None, 1),
    MF(1051, Aepi, None, 1.9),          MF(1052, Aex, None, 0.31),           MF(1053, Ac, None, 0.26),
    MF(1054, Kf, None, 0),              MF(1055, Kfn, None, 0),              MF(1056, Af, Positive, 1),
    MF(1057, Iss, NonNegative, 5.8602e-17), MF(1058, Iks, Positive, 6.7099e-06), MF(1059, Cjs, Positive, 2.2196e-13),
    MF(1060, Vds, Positive, 0.5156),    MF(1061, Ps, Positive, 0.3299),      MF(1062, Vgs, None, 1.12),
    MF(1063, As, None, 1.9),
    WL(1101, wVsubfwd), WL(1102, wBvsub), WL(1103, wBvbe), WL(1104, wBvbc), WL(1105, wVbcfwd), WL(1106, wIbmax),
    WL(1107, wIcmax), WL(1108, wPmax),
};
#undef MF
#undef WL

// Instance rows: what queries read (the outputs, the area and temperature).
#define IF(id, member) ZV_FIELD(Instance, id, Real, member, {})
const ParamField kMbjtInstanceFields[] = {
    ZV_FIELD(Instance, 1, Real, area, {}, .check = FieldCheck::Positive, .recompute = kMaskArea, .initial = 1),
    IF(3, Gx), IF(4, Gy), IF(5, Gz), IF(6, Grcvx), IF(7, Grcvy), IF(8, Grcvz), IF(9, Cbex), IF(10, Cbey),
    IF(11, Cbez), IF(12, Gpi), IF(13, Gmux), IF(14, Gmuy), IF(15, Gmuz), IF(16, Cbcx), IF(17, Cbcy), IF(18, Cbcz),
    IF(19, Gbv), IF(20, Grbvx), IF(21, Grbvy), IF(22, Grbvz), IF(23, Cb1b2), IF(24, Cb1b2x), IF(25, Sgpi),
    IF(26, Scte), IF(27, Gpnp), IF(28, Xgpnp), IF(29, Gsub), IF(30, Cts), IF(31, Gmuex), IF(32, Cbcex),
    IF(33, Xgmuex), IF(34, Xcbcex), IF(35, Ge), IF(36, Gcc), IF(37, Gbc),
};
#undef IF

const FieldMap kMbjtFieldMap = {.instance = kMbjtInstanceFields, .model = kMbjtModelFields};

const char *const kFrequencyText = "    Improper frequency dependence in MextramBJT parameters.";

// Values the equations cannot take although the table's checks pass: a
// grading of one or more divides the zero-bias charges by zero, an Mtau
// outside [1, 2) takes a root or power of a negative number in the neutral
// charge. The refusal names the parameter; null when x is usable.
const char *bound_message(int id, double x)
{
    switch (id) {
    case 1030: return x >= 1 && x < 2 ? nullptr : "Value of `%s' should be at least one and below two.\n";
    case 1033:
    case 1037: return x < 1 ? nullptr : "Value of `%s' should be less than one.\n";
    case 1061: return x < 1.01 ? nullptr : "Value of `%s' should be less than 1.01.\n";
    default: return nullptr;
    }
}

const char *mbjt_refusal(int id, const FieldRef &ref, double x)
{
    const char *message = compact::row_refusal(ref, x);
    return message ? message : bound_message(id, x);
}

bool mbjt_noise_only(int id) { return id == 1054 || id == 1055 || id == 1056; }

const compact::ModelBook<Model> kBook = {
    .kind = kKindName,
    .frequency_text = kFrequencyText,
    .rows = MBJT_ModelParams,
    .lookup = GetMBJTModelParamPtr,
    .pending = &Model::reinitMask,
    .since_ac = &Model::acStaleMask,
    .refusal = mbjt_refusal,
    .noise_only = mbjt_noise_only,
};

const compact::ResistanceMark<Model> kResistanceMarks[] = {
    {1022, &Model::hasRcc}, {1023, &Model::hasRcv}, {1024, &Model::hasScrcv},
    {1026, &Model::hasRbc}, {1027, &Model::hasRbv}, {1028, &Model::hasRe},
};

void apply_model_param(Model *m, const DeviceParamView &p, char **error)
{
    switch (p.id) {
    case 1001:
    case 1002: compact::take_card_gender(p, 1001, &m->pnp, nullptr, error); return;
    case 1064: compact::take_card_flag(p, &m->secured, error); return;
    case 1065: return;
    default: break;
    }
    compact::take_model_param(kBook, m, p, error);
}

ModelKnot *CreateMBJT_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    Model *m = compact::new_model<Model>(kMbjtModelFields, name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    m->hasRcc = m->hasRcv = m->hasScrcv = m->hasRbc = m->hasRbv = m->hasRe = true;
    for (const DeviceParamView &p : param_views(count, params))
        apply_model_param(m, p, error);
    // The harmonic-balance load keeps 62 work waveforms per instance.
    compact::reserve_device_states(62);
    return knot;
}

constexpr auto model_record = compact::model_record<Model>;

int CreateMBJT_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    Instance *d = new_record<Instance>(instance);
    if (!d)
        return 0;
    Model *m = model_record(instance);
    d->area = 1;
    d->region = 1;
    d->temp = circuit_temperature();
    d->nonlinearMode = d->noiseOn = true;
    for (const DeviceParamView &p : param_views(count, params)) {
        double x = 0;
        long rounded = 0;
        const bool whole = p.id == 2 || p.id == 40 || p.id == 41 || p.id == 43 || p.id == 44;
        if (p.id == 1 || p.id == 2 || (p.id >= 40 && p.id <= 44)) {
            if (whole ? !compact::take_rounded(p, &rounded, error) : !read_real(p.value, &x)) {
                if (!whole)
                    set_error(error, kExpectedNumber, p.name);
                continue;
            }
        }
        switch (p.id) {
        case 1:
            d->area = x;
            // A zero or negative area makes the series resistances infinite
            // and turns every current around.
            if (!(x > 0))
                set_error(error, check_message(FieldCheck::Positive), p.name);
            break;
        case 2:
            d->region = (int)rounded;
            d->regionGiven = 1;
            // The piecewise-linear pass knows the fixed voltages of regions
            // 1 to 3 only.
            if (rounded < 1 || rounded > 3)
                set_error(error, "Value of `%s' should be 1, 2 or 3.\n", p.name);
            break;
        case 42:
            d->temp = x + kCelsiusToKelvin;
            d->tempGiven = true;
            break;
        case 43: d->nonlinearMode = rounded != 0; break;
        case 44: d->noiseOn = rounded != 0; break;
        case 40:
        case 41: {
            const bool pnp = p.id == 40 ? rounded == 0 : rounded != 0;
            compact::take_instance_gender(pnp, m ? &m->pnp : nullptr, &d->genderGiven, &d->pnp, p.name, error);
            break;
        }
        default: warn_unsupported("Warning: parameter %s for MextramBJT ", p.name, instance_path(instance)); break;
        }
    }
    compact::check_instance(instance, m != nullptr, error);
    return 0;
}

int QueryMBJT(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    if (int answer = compact::query_terminals<Instance>(instance, &gMBJT_Descriptor, kKindName, what, terminal, value,
                                                        compact::bipolar_currents<Instance>);
        answer >= 0)
        return answer;
    Instance *d = instance_of(instance);
    Model *m = model_record(instance);
    if (id >= 1000)
        return compact::query_model(kBook, instance->model, id, value);
    if (id == 42) {
        set_real_value(value, d->temp - kCelsiusToKelvin);
        return 0;
    }
    if (id >= 3 && id <= 37 && m && d->tempData && gCircuit && !gCircuit->DC_SolutionValid && gCircuit->Solution) {
        Results r;
        EvaluateMBJT(bias_at(d, gCircuit->Solution), &r, d, m);
        store_small_signal(d, r);
    }
    return query_field(kMbjtInstanceFields, d, id, value);
}

int ModifyMBJT_Param(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    Instance *d = instance->instance_data ? instance_of(instance) : nullptr;
    Model *m = model_record(instance);
    if (!d || !m)
        return kRefused;
    if (id != 1 && id != 42)
        return compact::model_change<kBook>(instance->model, instance, id, value);
    does_param_depend_on_time("device", instance_path(instance));
    double x;
    if (!read_real(value, &x))
        return kRefused;
    unsigned mask;
    if (id == 1) {
        if (!(x > 0))
            return kRefused;
        d->area = x;
        mask = kMaskArea;
    } else {
        // A temperature given by a change holds from then on, as one given
        // at creation does.
        d->temp = x + kCelsiusToKelvin;
        d->tempGiven = true;
        mask = kMaskTemperature;
    }
    compact::after_change(instance->model, &m->reinitMask, &m->acStaleMask, mask, true, false);
    return 0;
}

void topology(int a, int a_attached, int b, int b_attached, int kind)
{
    if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology)
        gDeviceServices.describe_topology(a, a_attached, b, b_attached, kind);
}

int PreSetUpMBJTs(ModelKnot *first)
{
    for_each_model_instance<Model, Instance>(first, [](InstKnot *, Model *m, Instance *d) {
        d->madeRcc = m->hasRcc;
        d->madeRbc = m->hasRbc;
        d->madeRe = m->hasRe;
        d->ordinalC1 = compact::reserve_internal_node(d->madeRcc);
        d->ordinalC2 = compact::reserve_internal_node(true);
        d->ordinalB1 = compact::reserve_internal_node(d->madeRbc);
        d->ordinalB2 = compact::reserve_internal_node(true);
        d->ordinalE1 = compact::reserve_internal_node(d->madeRe);
    });
    return 0;
}

int SetUpMBJTs(ModelKnot *first)
{
    CircuitData *c = gCircuit;
    if (!c || !c->Matrix)
        return 0;
    SparseMatrix *A = c->Matrix;
    int status = 0;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *instance, Model *m, Instance *d) {
        const char *path = instance_path(instance);
        d->node[kC] = node_of(instance, 0);
        d->node[kB] = node_of(instance, 1);
        d->node[kE] = node_of(instance, 2);
        d->node[kS] = instance->node_count >= 4 ? node_of(instance, 3) : 0;
        d->node[kC1] = compact::bind_internal_node(d->ordinalC1, d->node[kC], path, ".c1");
        d->node[kC2] = compact::bind_internal_node(d->ordinalC2, d->node[kC1], path, ".c2");
        d->node[kB1] = compact::bind_internal_node(d->ordinalB1, d->node[kB], path, ".b1");
        d->node[kB2] = compact::bind_internal_node(d->ordinalB2, d->node[kB1], path, ".b2");
        d->node[kE1] = compact::bind_internal_node(d->ordinalE1, d->node[kE], path, ".e1");
        d->powerReported = false;
        topology(d->node[kE], 1, d->node[kB], 1, 1);
        topology(d->node[kE], 0, d->node[kC], 0, 1);
        topology(d->node[kC], 1, d->node[kS], 1, 1);
        if (d->nonlinearMode || m->warnGiven)
            for (int node : {d->node[kC1], d->node[kC2], d->node[kB1], d->node[kB2], d->node[kE1], d->node[kB], d->node[kS]})
                mark_needs_waveform(node);
        const int C1 = d->node[kC1], C2 = d->node[kC2], B = d->node[kB], B1 = d->node[kB1], B2 = d->node[kB2], E1 = d->node[kE1],
                  S = d->node[kS];
        ElementTemplate *G = d->tmplG, *Q = d->tmplC;
        spGetQuartet(A, C2, E1, B2, E1, &G[kGx]);
        spGetQuartet(A, C2, E1, B2, C2, &G[kGy]);
        spGetQuartet(A, C2, E1, B2, C1, &G[kGz]);
        spGetQuartet(A, C1, C2, B2, E1, &G[kGrcvx]);
        spGetQuartet(A, C1, C2, B2, C2, &G[kGrcvy]);
        spGetQuartet(A, C1, C2, B2, C1, &G[kGrcvz]);
        spGetQuartet(A, B2, C2, B2, E1, &G[kGmux]);
        spGetQuartet(A, B2, C2, B2, C1, &G[kGmuz]);
        spGetQuartet(A, B1, B2, B2, E1, &G[kGrbvx]);
        spGetQuartet(A, B1, B2, B2, C2, &G[kGrbvy]);
        spGetQuartet(A, B1, B2, B2, C1, &G[kGrbvz]);
        spGetQuartet(A, C1, S, B1, C1, &G[kGpnp]);
        spGetQuartet(A, C1, S, B, C1, &G[kXgpnp]);
        spGetAdmittance(A, B2, E1, &G[kGpi]);
        spGetAdmittance(A, B2, C2, &G[kGmuy]);
        spGetAdmittance(A, B1, E1, &G[kSgpi]);
        spGetAdmittance(A, B1, B2, &G[kGbv]);
        spGetAdmittance(A, B1, C1, &G[kGmuex]);
        spGetAdmittance(A, B, C1, &G[kXgmuex]);
        spGetAdmittance(A, C1, S, &G[kGsub]);
        // The charge templates serve the transient and harmonic-balance
        // loads as well as AC: all are taken here, so no load stamps through
        // a template that was never made.
        spGetQuartet(A, B2, E1, B2, C2, &Q[kCbey]);
        spGetQuartet(A, B2, E1, B2, C1, &Q[kCbez]);
        spGetQuartet(A, B1, E1, B2, E1, &Q[kScte]);
        if (d->madeRcc)
            spGetAdmittance(A, d->node[kC], C1, &d->tmplGcc);
        if (d->madeRbc)
            spGetAdmittance(A, B, B1, &d->tmplGbc);
        if (d->madeRe)
            spGetAdmittance(A, d->node[kE], E1, &d->tmplGe);
        if (d->nonlinearMode) {
            for (int k : {kGx, kGy, kGz, kGrcvx, kGrcvy, kGrcvz, kGmux, kGmuz, kGrbvx, kGrbvy, kGrbvz, kGpnp, kXgpnp,
                          kGmuy, kGbv, kGpi, kSgpi, kGmuex, kXgmuex, kGsub})
                compact::keep_first_failure(&status, spbMakeQuartetBlocksFull(A, &G[k]));
            for (int k : {kCbey, kCbez, kScte})
                compact::keep_first_failure(&status, spbMakeQuartetBlocksFull(A, &Q[k]));
        }
        for (int k = 0; k < kChargeCouplingCount; ++k)
            if (kSharedTemplate[k] >= 0)
                Q[k] = G[kSharedTemplate[k]];
        std::fill(std::begin(d->activeG), std::end(d->activeG), true);
        std::fill(std::begin(d->activeC), std::end(d->activeC), true);
    });
    compact::raise_error_level(status);
    return 0;
}

int AC_SetUpMBJTs(ModelKnot *) { return 0; }

const char *MBJT_TerminalNames[] = {"collector", "base", "emitter", "substrate"};

CktDevDescriptor MBJTcktDevDescriptor = {
    .PreSetUp = PreSetUpMBJTs,
    .Initialize = InitializeMBJTs,
    .AC_SetUp = AC_SetUpMBJTs,
    .OpPoint = MBJTsOpPoint,
    .DC_Load = DC_LoadMBJTs,
    .PWL_Load = PWL_LoadMBJTs,
    .AC_Load = AC_LoadMBJTs,
    .SpectralLoad = SpectralLoadMBJTs,
    .SSSpectralLoad = SSSpectralLoadMBJTs,
    .DC_Limiting = MBJT_DC_Limiting,
    .StrangeDC_Behavior = StrangeMBJT_DC_Behavior,
    .LinearNoise = LinearNoise_MBJTs,
    .SpectralNoise = SpectralNoise_MBJTs,
    .FM_Noise = FM_Noise_MBJTs,
    .TransientTable = &MBJT_TranDescriptor,
    .FreqPlanTable = &MBJT_RFS,
    .OpPointTable = &MBjtDcopDevDescriptor,
};

} // namespace

namespace devices::mbjt {

int GetMBJTModelParamPtr(Model *m, int id, FieldRef *out, int mode)
{
    return compact::bipolar_model_lookup<Model, kMbjtModelFields, kResistanceMarks, &Model::warnGiven>(m, id, out,
                                                                                                      mode);
}

} // namespace devices::mbjt

DeviceDescriptor gMBJT_Descriptor = nonlinear_descriptor<MBJT_InstParams, MBJT_ModelParams, MBJT_TerminalNames>({
    .name = "MextramBJT",
    .description = "Mextram Bipolar Junction Transistor",
    .CreateInstance = CreateMBJT_Instance,
    .CreateModel = CreateMBJT_Model,
    .DestroyModel = compact::destroy_model_with_records<Model, &Model::tempList>,
    .SetUp = SetUpMBJTs,
    .analysisTable = &MBJTcktDevDescriptor,
}, -3);

constinit const devices::KindRegistration devices::kMextramBJTKind =
    nonlinear_registration("MextramBJT", &gMBJT_Descriptor, &kMbjtFieldMap,
                           {QueryMBJT, ModifyMBJT_Param, compact::model_query_entry<kBook>,
                            compact::model_modify_entry<kBook>});
