// The VBIC kind: its parameter tables and field rows, creation of models and
// instances, parameter changes and queries, set-up of the internal nodes and
// element templates and the descriptor (every analysis slot, the frequency
// map among them, the nonlinear kit's).
#include <cmath>
#include <cstring>

#include "admin/reinit.h"
#include "devices/compact/compact.h"
#include "devices/compact/vbic.h"
#include "devices/kind_registry.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/sparse.h"
#include "utils/param_messages.h"
#include "utils/units.h"

using namespace devices;
using namespace devices::vbic;

namespace {

using namespace devices::row_words;

// The id of an output row is also its index in the instance's out array, which QueryVBIC reads
// directly. Renumbering a row therefore means changing small_signal and report as well.
#define G_OUT(id, name) {id, name, 0, "Small Signal Transconductance " name, kOutput, gSiemens, kTypeReal}
#define CE_OUT(id, name) {id, name, 0, "Small Signal Base Emmiter Capacitance " name, kOutput, gFarads, kTypeReal}
#define CC_OUT(id, name) {id, name, 0, "Small Signal Base Collector Capacitance " name, kOutput, gFarads, kTypeReal}
#define CT_OUT(id, name) {id, name, 0, "Small Signal Transcapacitance " name, kOutput, gFarads, kTypeReal}

// Instance ids stay below 1000 and model ids start at 1001. QueryVBIC and ModifyVBIC_Param route
// by these ranges, so a new instance parameter must not take an id of 1000 or more.
ParamDef VBIC_InstParams[] = {
    {1, "Scale", 0, "Scale factor", kAll, nullptr, kTypeReal},
    {2, "Region", 0, "DC operating region, 0=off, 1=on, 2=rev, 3=sat", kFlag, nullptr, kTypeInteger},
    {3, "Temp", 0, "Device operating temperature", kAll, gCelsius, kTypeReal},
    {4, "Mode", 0, "Nonlinear spectral model on/off", kFlag, nullptr, kTypeInteger},
    {42, "Noise", 0, "Noise generation on/off", kFlag, nullptr, kTypeBoolean},
    G_OUT(5, "dIcc_dVbei"), G_OUT(6, "dIcc_dVbci"), G_OUT(7, "dIccp_dVbep"), G_OUT(8, "dIccp_dVbcp"),
    G_OUT(9, "dIccp_dVbci"), G_OUT(10, "dIbc_dVbei"), G_OUT(11, "Grbi"), G_OUT(12, "dIrbi_dVbei"),
    G_OUT(13, "dIrbi_dVbci"), G_OUT(14, "Grbp"), G_OUT(15, "dIrbp_dVbep"), G_OUT(16, "dIrbp_dVbci"),
    G_OUT(17, "Grci"), G_OUT(18, "dIrci_dVbci"), G_OUT(19, "Gbe"), CE_OUT(20, "Cbe"), G_OUT(21, "Gbex"),
    CE_OUT(22, "Cbex"), G_OUT(23, "Gbep"), CE_OUT(24, "Cbep"), G_OUT(25, "Gbcp"), CC_OUT(26, "Cbcp"),
    G_OUT(27, "Gbc"), CC_OUT(28, "Cbc"), CT_OUT(29, "dQbe_dVbci"), CT_OUT(30, "dQbep_dVbci"),
    CT_OUT(31, "dQbcx_dVbci"), CT_OUT(32, "dQbcx_dVrci"),
    {40, "NPN", 0, "NPN bipolar transistor", kFlag, nullptr, kTypeBoolean},
    {41, "PNP", 0, "PNP bipolar transistor", kFlag, nullptr, kTypeBoolean},
};
static_assert(std::size(VBIC_InstParams) == 35);
#undef G_OUT
#undef CE_OUT
#undef CC_OUT
#undef CT_OUT

// The real model parameters in table order: id, name (also the member),
// default, unit, recompute mask, description.
#define VBIC_REAL_ROWS(X)                                                                                              \
    X(1003, Tnom, 25, gCelsius, kMaskAll, "Parameter measurement temperature")                                         \
    X(1004, Rcx, 0, gOhmsPerMeterSqrd, kMaskResistance | kMaskTemperature,                                             \
      "Constant part of the collector resistance")                                                                     \
    X(1005, Rci, 0, nullptr, kMaskDerived | kMaskTemperature, "Intrinsic collector resistance")                        \
    X(1006, Vo, 0, nullptr, kMaskDerived | kMaskTemperature, "Epi drift saturation voltage")                           \
    X(1007, Gamm, 0, nullptr, kMaskTemperature, "Epi doping parameter")                                                \
    X(1008, Hrcf, 1, nullptr, kMaskDerived | kMaskTemperature, "High current RC factor")                               \
    X(1009, Rbx, 0, gOhmsPerMeterSqrd, kMaskResistance | kMaskTemperature, "Constant part of the base resistance")     \
    X(1010, Rbi, 0, gOhmsPerMeterSqrd, kMaskDerived | kMaskTemperature, "Intrinsic base resistance")                   \
    X(1011, Re, 0, gOhmsPerMeterSqrd, kMaskResistance | kMaskTemperature, "Emitter series resistance")                 \
    X(1012, Rs, 0, gOhmsPerMeterSqrd, kMaskResistance | kMaskTemperature, "Substrate series resistance")               \
    X(1013, Rbp, 0, nullptr, kMaskDerived | kMaskTemperature, "Parasitic base resistance")                             \
    X(1014, Is, 1e-16, gAmperes, kMaskTemperature, "Transport saturation current")                                     \
    X(1015, Nf, 1, nullptr, kMaskTemperature, "Forward emission coefficient")                                          \
    X(1016, Nr, 1, nullptr, kMaskTemperature, "Reverse emission coefficient")                                          \
    X(1017, Fc, 0.9, nullptr, kMaskAll, "Junction capacitor forward-bias threshold")                                   \
    X(1018, Cbeo, 0, gFarads, kMaskScale, "Small Signal Base Emmiter Capacitance")                                     \
    X(1019, Cje, 0, gFarads, kMaskTemperature, "Base-emitter zero-bias junction capacitance")                          \
    X(1020, Pe, 0.75, nullptr, kMaskTemperature, "Emitter-base grading coefficient")                                   \
    X(1021, Me, 0.33, nullptr, kMaskTemperature, "Base-emitter junction exponent")                                     \
    X(1022, Aje, -0.5, nullptr, kMaskAll, "Base-emitter capacitance smoothing factor")                                 \
    X(1023, Cbco, 0, gFarads, kMaskScale, "Small Signal Base Collector Capacitance")                                   \
    X(1024, Cjc, 0, gFarads, kMaskTemperature, "Base-collector zero-bias junction capacitance")                        \
    X(1025, Qco, 0, nullptr, kMaskAll, "Collector charge at zero bias")                                                \
    X(1026, Cjep, 0, gFarads, kMaskTemperature, "Emitter-base zero-bias extrinsic capacitance")                        \
    X(1027, Pc, 0.75, nullptr, kMaskTemperature, "Collector-base grading coefficient")                                 \
    X(1028, Mc, 0.33, nullptr, kMaskTemperature, "Base-collector junction exponent")                                   \
    X(1029, Ajc, -0.5, nullptr, kMaskAll, "Base-collector capacitance smoothing factor")                               \
    X(1030, Cjcp, 0, gFarads, kMaskAll, "Collector-base zero-bias extrinsic capacitance")                              \
    X(1031, Ps, 0.75, nullptr, kMaskTemperature, "Collector-substrate grading coefficient")                            \
    X(1032, Ms, 0.33, nullptr, kMaskTemperature, "Collector-substrate junction exponent")                              \
    X(1033, Ajs, -0.5, nullptr, kMaskAll, "Collector-substrate capacitance smoothing factor")                          \
    X(1034, Ibei, 1e-18, gAmperes, kMaskTemperature, "Ideal base-emitter saturation current")                          \
    X(1035, Wbe, 1, nullptr, kMaskAll, "Portion of Ibei from Vbei, (1-Wbe) from Vbex")                                 \
    X(1036, Nei, 1, nullptr, kMaskTemperature, "Ideal base-emitter emission coefficient")                              \
    X(1037, Iben, 0, gAmperes, kMaskTemperature, "Non-ideal base-emitter saturation current")                          \
    X(1038, Nen, 2, nullptr, kMaskTemperature, "Non-ideal base-emitter emission coefficient")                          \
    X(1039, Ibci, 1e-16, gAmperes, kMaskTemperature, "Ideal base-collector saturation current")                        \
    X(1040, Nci, 1, nullptr, kMaskTemperature, "Ideal base-collector emission coefficient")                            \
    X(1041, Ibcn, 0, gAmperes, kMaskTemperature, "Non-ideal base-collector saturation current")                        \
    X(1042, Ncn, 2, nullptr, kMaskTemperature, "Non-ideal base-collector emission coefficient")                        \
    X(1043, Isp, 0, gAmperes, kMaskTemperature, "Parasitic transport saturation current")                              \
    X(1044, Wsp, 1, nullptr, kMaskAll, "Portion of Iccp from Vbep, (1-Wsp) from Vbci")                                 \
    X(1045, Nfp, 1, nullptr, kMaskTemperature, "Parasitic forward emission coefficient")                               \
    X(1046, Ibeip, 0, gAmperes, kMaskTemperature, "Ideal parasitic base-emitter saturation current")                   \
    X(1047, Ibenp, 0, gAmperes, kMaskTemperature, "Non-ideal parasitic base-emitter saturation current")               \
    X(1048, Ibcip, 0, gAmperes, kMaskTemperature, "Ideal parasitic base-collector saturation current")                 \
    X(1049, Ncip, 1, nullptr, kMaskTemperature, "Ideal parasitic base-collector emission coefficient")                 \
    X(1050, Ibcnp, 0, gAmperes, kMaskTemperature, "Non-ideal parasitic base-collector saturation current")             \
    X(1051, Avc1, 0, nullptr, kMaskAll, "Base-collector weak avalanche parameter 1")                                   \
    X(1052, Avc2, 0, nullptr, kMaskTemperature, "Base-collector weak avalanche parameter 2")                           \
    X(1053, Ncnp, 2, nullptr, kMaskTemperature, "Non-ideal parasitic base-collector emission coef")                    \
    X(1054, Vef, 0, gVolts, kMaskDerived, "Forward early voltage (zero means infinity)")                               \
    X(1055, Ver, 0, gVolts, kMaskDerived, "Reverse early voltage (zero means infinity)")                               \
    X(1056, Ikf, 0, gAmperes, kMaskDerived, "Forward high-injection knee current")                                     \
    X(1057, Ikr, 0, gAmperes, kMaskDerived, "Reverse high-injection knee current")                                     \
    X(1058, Ikp, 0, gAmperes, kMaskDerived, "Parasitic knee current")                                                  \
    X(1059, Tf, 0, gSeconds, kMaskAll, " Ideal forward transit time")                                                  \
    X(1060, Qtf, 0, nullptr, kMaskAll, "Variation of Tf with base-width modulation")                                   \
    X(1061, Xtf, 0, nullptr, kMaskAll, "Coefficient of Tf bias dependence")                                            \
    X(1062, Vtf, 0, nullptr, kMaskDerived, "Coefficient of Tf dependence on Vbc")                                      \
    X(1063, Itf, 0, nullptr, kMaskDerived, "Coefficient of Tf dependence on Icc")                                      \
    X(1064, Tr, 0, gSeconds, kMaskAll, "Reverse transit time")                                                         \
    X(1065, Td, 0, gSeconds, kMaskDerived, "Forward excess-phase delay time")                                          \
    X(1066, Kfn, 0, nullptr, kMaskAll, "Flicker noise coefficient")                                                    \
    X(1067, Afn, 1, nullptr, kMaskAll, "Flicker noise exponent")                                                       \
    X(1087, Bfn, 1, nullptr, kMaskAll, "Flicker noise frequency exponent")                                             \
    X(1068, Xre, 0, nullptr, kMaskTemperature, "Temperature exponent of emitter resistance")                           \
    X(1069, Xrb, 0, nullptr, kMaskTemperature, "Temperature exponent of base resistance")                              \
    X(1070, Xrc, 0, nullptr, kMaskTemperature, "Temperature exponent of collector resistance")                         \
    X(1071, Xrs, 0, nullptr, kMaskTemperature, "Temperature exponent of substrate resistance")                         \
    X(1072, Xvo, 0, nullptr, kMaskTemperature, "Temperature exponent of Vo")                                           \
    X(1073, Ea, 1.12, gElectronVolts, kMaskTemperature, "Activation energy for Is")                                    \
    X(1074, Eaie, 1.12, gElectronVolts, kMaskTemperature, "Activation energy for Ibei")                                \
    X(1075, Eaic, 1.12, gElectronVolts, kMaskTemperature, "Activation energy for Ibci/Ibeip")                          \
    X(1076, Eais, 1.12, gElectronVolts, kMaskTemperature, "Activation energy for Ibcip")                               \
    X(1077, Eane, 1.12, gElectronVolts, kMaskTemperature, "Activation energy for Iben")                                \
    X(1078, Eanc, 1.12, gElectronVolts, kMaskTemperature, "Activation energy for Ibcn/Ibenp")                          \
    X(1079, Eans, 1.12, gElectronVolts, kMaskTemperature, "Activation energy for Ibcnp")                               \
    X(1080, Xis, 3, nullptr, kMaskTemperature, "Temperature exponent of Is")                                           \
    X(1081, Xii, 3, nullptr, kMaskTemperature, "Temperature exponent of Ibei/Ibci/Ibeip/Ibcip")                        \
    X(1082, Xin, 3, nullptr, kMaskTemperature, "Temperature exponent of Iben/Ibcn/Ibenp/Ibcnp")                        \
    X(1083, Tnf, 0, nullptr, kMaskTemperature, "Temperature coefficient of Nf")                                        \
    X(1084, Tavc, 0, nullptr, kMaskTemperature, "Temperature coefficient of Avc")                                      \
    X(1085, Rth, 0, gOhms, kMaskDerived | kMaskScale, "Thermal resistance")                                            \
    X(1086, Cth, 0, gFarads, kMaskScale, "Thermal capacitance")                                                        \
    X(1100, Imax, 1, gAmperes, 0, "Explosion current")

// The limits have no default or mask column: the field rows below start each at 0 and accept it
// through the Positive check.
#define VBIC_LIMIT_ROWS(X)                                                                                             \
    X(1101, wVsubfwd, gVolts, "Substrate junction forward bias (warning)")                                             \
    X(1102, wBvsub, gVolts, "Substrate junction reverse breakdown voltage (warning)")                                  \
    X(1103, wBvbe, gVolts, "Base-emitter reverse breakdown voltage (warning)")                                         \
    X(1104, wBvbc, gVolts, "Base-collector reverse breakdown voltage (warning)")                                       \
    X(1105, wVbcfwd, gVolts, "Base-collector forward bias (warning)")                                                  \
    X(1106, wIbmax, gAmperes, "Maximum base current (warning)")                                                        \
    X(1107, wIcmax, gAmperes, "Maximum collector current (warning)")                                                   \
    X(1108, wPmax, gWatts, "Maximum power dissipation (warning)")

// The name is turned into a string here and used as a member in FIELD, so the table and the Model
// member cannot drift apart. The default and the mask are ignored in this expansion. Bfn (1087)
// alone gets kNoDC in place of kAll.
#define ROW(id, name, initial, unit, mask, text) {id, #name, 0, text, id == 1087 ? kNoDC : kAll, unit, kTypeReal},
#define LIMIT(id, name, unit, text) {id, #name, 0, text, kLimit, unit, kTypeReal},
ParamDef VBIC_ModelParams[] = {
    {1001, "NPN", 0, "NPN bipolar transistor", kFlag, nullptr, kTypeBoolean},
    {1002, "PNP", 0, "PNP bipolar transistor", kFlag, nullptr, kTypeBoolean},
    VBIC_REAL_ROWS(ROW)
    {1109, "Null", 0, "Has no effect", kFlag, nullptr, 0},
    VBIC_LIMIT_ROWS(LIMIT)
};
// Two gender words, 86 real rows, Null and 8 limits make 97. A row added to either list must raise
// this number.
static_assert(std::size(VBIC_ModelParams) == 97);
#undef ROW
#undef LIMIT

// The same rows expanded a second time: each ties an id to its Model member, its default and the
// mask of what must be recomputed when it changes. A new row in VBIC_REAL_ROWS thus reaches both
// tables at once.
#define FIELD(id, name, value, unit, mask, text)                                                                 \
    ZV_FIELD(Model, id, Real, name, {}, .recompute = (mask), .initial = (value)),
#define WL(id, name, unit, text) ZV_FIELD(Model, id, Real, name, {}, .check = FieldCheck::Positive, .initial = 0),
const ParamField kVbicModelFields[] = {VBIC_REAL_ROWS(FIELD) VBIC_LIMIT_ROWS(WL)};
#undef FIELD
#undef WL

// The instance side is empty because instance cards are read through kVbicCardRows and the handler
// in CreateVBIC_Instance.
const FieldMap kVbicFieldMap = {.instance = {}, .model = kVbicModelFields};

const char *const kFrequencyText = "    Improper frequency dependence in VBIC parameters.";
constexpr int kTnom = 1003;

// The flicker-noise coefficient, its exponent and its frequency exponent. Bfn has id 1087, out of
// sequence with the other two, so a range test would not do.
bool vbic_noise_only(int id) { return id == 1066 || id == 1067 || id == 1087; }
// Tnom is entered in Celsius but held in kelvin. The activation energies and temperature exponents
// carry no offset and are not listed.
bool vbic_in_kelvin(int id) { return id == kTnom; }

// Creation, queries and changes of model parameters all go through this one description, so they
// agree on lookup, units and masks. The pending mask is the one InitializeVBICs reads in mode 1
// and clears when done.
const compact::ModelBook<Model> kBook = {
    .kind = kKindName,
    .frequency_text = kFrequencyText,
    .rows = VBIC_ModelParams,
    .lookup = GetVBICModelParamPtr,
    .pending = &Model::changeMask,
    .since_ac = &Model::acChangeMask,
    .noise_only = vbic_noise_only,
    .in_kelvin = vbic_in_kelvin,
};

// Each outer resistance is paired with the flag that says it was given. Those flags decide in
// node_presence whether the internal node exists. Rci and Rbi are missing here because their nodes
// depend on a positive value instead.
const compact::ResistanceMark<Model> kResistanceMarks[] = {
    {1004, &Model::rcxGiven}, {1009, &Model::rbxGiven}, {1011, &Model::reGiven},
    {1012, &Model::rsGiven},  {1013, &Model::rbpGiven},
};

// Sorts out the ids that are not plain numbers, the gender words, the secured flag and Null, and
// hands everything else to the shared path through kBook. Null is accepted and dropped without a
// message.
void apply_model_param(Model *m, const DeviceParamView &p, bool *gender_given, char **error)
{
    switch (p.id) {
    case 1001:
    // Both words share one handler. Passing 1001 tells it which id means NPN, and gender_given
    // carries over from one parameter to the next so that it can see an earlier gender word.
    case 1002: compact::take_card_gender(p, 1001, &m->pnp, gender_given, error); return;
    case 1088: compact::take_card_flag(p, &m->secured, error); return;
    case 1109: return;
    default: break;
    }
    compact::take_model_param(kBook, m, p, error);
}

// Builds the model with its defaults, then applies the card in its written order. A parameter that
// fails does not end the loop: the error goes out through error and the rest of the card is still
// applied.
ModelKnot *CreateVBIC_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    Model *m = compact::new_model<Model>(kVbicModelFields, name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    // The default of 25 is in Celsius and becomes 298.15 K here. This has to come before the card
    // is applied: done after the loop, it would also shift a Tnom that the card had set.
    m->Tnom += kCelsiusToKelvin;
    bool gender_given = false;
    for (const DeviceParamView &p : param_views(count, params))
        apply_model_param(m, p, &gender_given, error);
    // The harmonic-balance load keeps 127 work waveforms per instance.
    compact::reserve_device_states(127);
    return knot;
}

constexpr auto model_record = compact::model_record<Model>;

// A number given for a flag or count at creation: NaN and values outside
// the range are refused (a NaN flag has no meaning).
bool take_flag(const DeviceParamView &p, double *x, char **error)
{
    // On failure the message is already set and the caller only has to stop using the value.
    if (!read_real(p.value, x)) {
        set_error(error, kExpectedNumber, p.name);
        return false;
    }
    // NaN compares unequal to 0, so without this test it would switch a yes/no flag on.
    if (std::isnan(*x)) {
        set_error(error, "Value of `%s' should be a number.\n", p.name);
        return false;
    }
    return true;
}

// The values an instance card gives through rows: the scale and the
// temperature. The region, the yes/no flags and the gender words, read as
// flags (a NaN refused), are the kind's own.
const ParamField kVbicCardRows[] = {
    ZV_FIELD(Instance, 1, Real, scale, {}, .initial = 1),
    ZV_FIELD(Instance, 3, Real, tempAmb, ZV_GIVEN(Instance, tempGiven),
             .flags = kFieldCelsius | kFieldCircuitTemperature)};

// The shared card reader does the work with two local functions: init sets the defaults and own
// takes the ids that kVbicCardRows does not cover. The return value is 0 on every path, so callers
// learn of trouble only through error.
int CreateVBIC_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    Model *m = model_record(instance);
    auto own = [&](Instance *d, const DeviceParamView &p) -> std::optional<CardTake> {
        double x = 0;
        // An empty result passes the parameter on to the rows, which handle the scale and the
        // temperature.
        if (p.id != 2 && p.id != 4 && p.id != 42 && p.id != 40 && p.id != 41)
            return std::nullopt;
        // A refused value still counts as taken. The message has been set, and the parameter must
        // not be offered to the rows as if it were unknown here.
        if (!take_flag(p, &x, error))
            return CardTake::Taken;
        if (p.id == 2) {
            // The piecewise-linear pass knows regions 1 to 3 only.
            if (x < 1 || x > 3 || x != std::floor(x)) {
                set_error(error, "Value of `%s' should be 1, 2 or 3.\n", p.name);
                return CardTake::Taken;
            }
            d->region = (int)x;
            // This flag makes pwl_regions leave the chosen region alone in pass 1.
            d->regionGiven = true;
        } else if (p.id == 4 || p.id == 42) {
            (p.id == 4 ? d->spectralModel : d->noiseOn) = x != 0;
        } else {
            // Either word can be negated: NPN=0 means PNP, and PNP=0 means NPN.
            const bool pnp = p.id == 40 ? x == 0 : x != 0;
            compact::take_instance_gender(pnp, m ? &m->pnp : nullptr, &d->genderGiven, &d->pnp, p.name, error);
        }
        return CardTake::Taken;
    };
    // An instance starts in the forward region with the spectral model and noise on, and takes its
    // polarity from the model. Without a model it starts as NPN.
    auto init = [&](Instance *d) {
        d->region = 1;
        d->spectralModel = d->noiseOn = true;
        d->pnp = m && m->pnp;
    };
    if (!take_row_card<Instance>(kVbicCardRows, VBIC_InstParams, instance, count, params, error,
                                 {.format = "Warning: parameter %s for VBIC bjt"}, own, init))
        return 0;
    compact::check_instance(instance, m != nullptr, error);
    return 0;
}

// Terminal queries are tried first, and a negative answer means the request was something else.
// After that the id decides: 1 is the scale, 5 to 32 are the small-signal outputs, 33 to 999 are
// refused, and what remains goes to the model.
int QueryVBIC(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    if (int answer = compact::query_terminals<Instance>(instance, &gVBIC_Descriptor, kKindName, what, terminal, value,
                                                        compact::bipolar_currents<Instance>);
        answer >= 0)
        return answer;
    Instance *d = instance_of(instance);
    Model *m = model_record(instance);
    if (id == 1) {
        set_real_value(value, d->scale);
        return 0;
    }
    if (id >= 5 && id <= 999) {
        if (id > 32)
            return kRefused;
        // While no valid DC solution is flagged but a solution vector exists, the outputs are
        // evaluated afresh at that vector and stored in the instance. In all other cases the
        // stored values are returned. The temperature record is required because the evaluation
        // depends on InitializeVBICs having run.
        if (m && d->tempRec && gCircuit && !gCircuit->DC_SolutionValid && gCircuit->Solution) {
            double v[kVarCount];
            variables_at(d, gCircuit->Solution, v);
            Results r;
            EvaluateVBIC(v, &r, d, m, 14);
            store_small_signal(d, r);
        }
        set_real_value(value, d->out[id]);
        return 0;
    }
    return compact::query_model(kBook, instance->model, id, value);
}

// Only the scale and the temperature can change on an existing instance. Ids from 1000 up are
// passed to the model, and the remaining instance ids, such as the region and the mode, are
// refused.
int ModifyVBIC_Param(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    // The data pointer is tested before instance_of is called, so an instance without data is
    // refused by the check below.
    Instance *d = instance->instance_data ? instance_of(instance) : nullptr;
    Model *m = model_record(instance);
    if (!d || !m)
        return kRefused;
    if (id != 1 && id != 3)
        return id >= 1000 ? compact::model_change<kBook>(instance->model, instance, id, value) : kRefused;
    does_param_depend_on_time("device", instance_path(instance));
    double x;
    if (!read_real(value, &x))
        return kRefused;
    // The checks that can refuse come before the first assignment, so a refused change leaves the
    // instance as it was.
    if (!compact::change_allowed(false, instance_path(instance), kFrequencyText))
        return kRefused;
    unsigned mask;
    if (id == 1) {
        d->scale = x;
        // The scale enters only products such as cbeoS and gthS, whereas a new temperature also
        // needs another temperature record, hence the full mask below.
        mask = kMaskScale;
    } else {
        // The value arrives in Celsius: 27 is stored as 300.15. Setting tempGiven stops
        // InitializeVBICs from overwriting it with the circuit temperature.
        d->tempAmb = x + kCelsiusToKelvin;
        d->tempGiven = true;
        mask = kMaskAll;
    }
    // The pending mask belongs to the model, so the next initialisation in mode 1 goes over all
    // instances of that model and not just this one.
    compact::after_change(instance->model, &m->changeMask, &m->acChangeMask, mask, true, false);
    return 0;
}

// Does nothing unless the topology service is installed and the circuit has topology data, so
// SetUpVBICs can call it unconditionally.
void topology(int a, int a_attached, int b, int b_attached, int kind)
{
    if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology)
        gDeviceServices.describe_topology(a, a_attached, b, b_attached, kind);
}

// Which internal nodes an instance of the model has. The intrinsic
// collector and base sit behind Rci and Rbi only when those are positive:
// without them the branch is a short (a node behind a zero resistance
// would float the intrinsic transistor).
void node_presence(const Model *m, bool has[kNodeCount])
{
    // The four terminals stay false, since SetUpVBICs takes them from the instance's connections
    // and no internal node is reserved for them.
    for (int k = 0; k < kNodeCount; ++k)
        has[k] = false;
    has[kCX] = m->rcxGiven;
    has[kCI] = m->Rci > 0;
    has[kBX] = m->rbxGiven;
    has[kBI] = m->Rbi > 0;
    has[kBP] = m->rbpGiven;
    has[kEI] = m->reGiven;
    has[kSI] = m->rsGiven;
    // The thermal and excess-phase nodes follow the values of Rth and Td. These are the same
    // conditions under which coupling_active keeps their couplings, and the two must stay in step.
    has[kTI] = m->Rth > 0;
    has[kXF] = m->Td > 0;
}

// Only reserves the nodes and keeps their ordinals. SetUpVBICs binds them later, so this step has
// to run first.
int PreSetUpVBICs(ModelKnot *first)
{
    for_each_model_instance<Model, Instance>(first, [](InstKnot *, Model *m, Instance *d) {
        bool has[kNodeCount];
        node_presence(m, has);
        // Absent nodes go through the call too, so each of the nine ordinals is rewritten and none
        // survives from an earlier set-up in which the node existed.
        for (Node n : {kCX, kCI, kBX, kBI, kBP, kEI, kSI, kTI, kXF})
            d->ordinal[n] = compact::reserve_internal_node(has[n]);
    });
    return 0;
}

// Decides whether a coupling gets matrix elements at all. It works from model parameters alone, so
// all instances of a model get the same pattern.
bool coupling_active(const Model *m, const Coupling &c, bool charge)
{
    if (c.var == kDT && !(m->Rth > 0))
        return false;
    // Current and charge rows number their branches separately, so kIth and kIxf mean something
    // only for current rows. Hence the test of charge here and below.
    if (!charge && c.branch == kIth && !(m->Rth > 0))
        return false;
    // Td is tested besides tdEff because tdEff is derived in InitializeVBICs and need not be up to
    // date during set-up.
    if ((c.var == kVxf || (!charge && c.branch == kIxf)) && !(m->tdEff > 0 || m->Td > 0))
        return false;
    // Charge couplings are kept whatever the capacitance parameters are: with Cje = 0 the template
    // is still taken.
    if (charge)
        return true;
    // Starts as true so that a branch whose flag outer_resistance does not touch counts as active.
    bool given = true;
    outer_resistance(m, c.branch, c.var, &given);
    return given;
}

// A negative entry in the node tables stands for ground, which is node 0.
int node_at(const Instance *d, int which) { return which < 0 ? 0 : d->node[which]; }

// Binds the nodes first and takes the matrix elements afterwards, because the element positions
// depend on the final node numbers. It uses the ordinals from PreSetUpVBICs. Without a circuit or
// matrix it returns 0 having done nothing.
int SetUpVBICs(ModelKnot *first)
{
    CircuitData *c = gCircuit;
    if (!c || !c->Matrix)
        return 0;
    SparseMatrix *A = c->Matrix;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *instance, Model *m, Instance *d) {
        const char *path = instance_path(instance);
        int *n = d->node;
        n[kC] = node_of(instance, 0);
        n[kB] = node_of(instance, 1);
        n[kE] = node_of(instance, 2);
        // A three-terminal instance has its substrate at ground.
        n[kS] = instance->node_count >= 4 ? node_of(instance, 3) : 0;
        // The second argument is the neighbour an absent node collapses onto, so the order
        // matters: cx must be settled before ci and bp use it, and bx before bi. With neither Rcx
        // nor Rci, cx becomes the collector and ci follows it there.
        n[kCX] = compact::bind_internal_node(d->ordinal[kCX], n[kC], path, ".cx");
        n[kCI] = compact::bind_internal_node(d->ordinal[kCI], n[kCX], path, ".ci");
        n[kBX] = compact::bind_internal_node(d->ordinal[kBX], n[kB], path, ".bx");
        n[kBI] = compact::bind_internal_node(d->ordinal[kBI], n[kBX], path, ".bi");
        n[kBP] = compact::bind_internal_node(d->ordinal[kBP], n[kCX], path, ".bp");
        n[kEI] = compact::bind_internal_node(d->ordinal[kEI], n[kE], path, ".ei");
        n[kSI] = compact::bind_internal_node(d->ordinal[kSI], n[kS], path, ".si");
        // The thermal and excess-phase nodes have no outer neighbour. When absent they become
        // ground.
        n[kTI] = compact::bind_internal_node(d->ordinal[kTI], 0, path, ".ti");
        n[kXF] = compact::bind_internal_node(d->ordinal[kXF], 0, path, ".xf");
        topology(n[kE], 1, n[kB], 1, 1);
        topology(n[kE], 0, n[kC], 0, 1);
        topology(n[kC], 1, n[kS], 1, 1);
        // The operating-area limits need node waveforms too, so they are requested even when the
        // instance's spectral model is off. Without Td the xf entry is just ground and is passed
        // over.
        if (d->spectralModel || m->soaGiven)
            for (int k = 0; k < kNodeCount; ++k)
                if (k != kXF || m->Td > 0)
                    mark_needs_waveform(n[k]);
        for (int k = 0; k < kCurrentCouplingCount; ++k) {
            const Coupling &cp = kCurrentCouplings[k];
            // tmplG[k] is filled in only when the flag is set, so code that uses the template has
            // to test activeG[k] first, as hb_network does for the thermal coupling.
            d->activeG[k] = coupling_active(m, cp, false);
            if (d->activeG[k])
                spGetQuartet(A, node_at(d, kBranchNodes[cp.branch][0]), node_at(d, kBranchNodes[cp.branch][1]),
                             node_at(d, kVarNodes[cp.var][0]), node_at(d, kVarNodes[cp.var][1]), &d->tmplG[k]);
        }
        // The charge templates serve the transient and harmonic-balance
        // loads as well as AC: all are taken here.
        for (int k = 0; k < kChargeCouplingCount; ++k) {
            const Coupling &cp = kChargeCouplings[k];
            // The flag true must go with kChargeNodes below, just as false goes with kBranchNodes
            // above, since the branch number is read against a different table in each case.
            d->activeC[k] = coupling_active(m, cp, true);
            if (d->activeC[k])
                spGetQuartet(A, node_at(d, kChargeNodes[cp.branch][0]), node_at(d, kChargeNodes[cp.branch][1]),
                             node_at(d, kVarNodes[cp.var][0]), node_at(d, kVarNodes[cp.var][1]), &d->tmplC[k]);
        }
        // The fixed capacitances Cbeo and Cbco lie between the outer terminals, outside the series
        // resistances. Their elements are taken even at zero, so they exist whatever value is set
        // later.
        spGetAdmittance(A, n[kB], n[kE], &d->tmplCBEO);
        spGetAdmittance(A, n[kB], n[kC], &d->tmplCBCO);
    });
    return 0;
}

// Needs the templates and active flags from SetUpVBICs, and skips instances with the spectral
// model off. The status is passed along by pointer, so the loop carries on through all instances
// and reports once at the end.
int SpectralSetUpVBICs(ModelKnot *first)
{
    int status = 0;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *, Instance *d) {
        if (!d->spectralModel)
            return;
        for (int k = 0; k < kCurrentCouplingCount; ++k)
            if (d->activeG[k])
                compact::mark_for_couplings(&status, &d->tmplG[k]);
        for (int k = 0; k < kChargeCouplingCount; ++k)
            if (d->activeC[k])
                compact::mark_for_couplings(&status, &d->tmplC[k]);
        // These two need no active test, because SetUpVBICs takes them for every instance.
        for (ElementTemplate *t : {&d->tmplCBEO, &d->tmplCBCO})
            compact::mark_for_couplings(&status, t);
    });
    return status;
}

// The order is that of the terminal numbers in SetUpVBICs: 0 is the collector, 1 the base, 2 the
// emitter and 3 the optional substrate.
const char *VBIC_TerminalNames[] = {"collector", "base", "emitter", "substrate"};

// Only the steps that differ for this kind are named. The matrix set-up is not among them, because
// it hangs on the device descriptor below.
constinit CktDevDescriptor VBIC_CktDevDescriptor = nonlinear::analysis_table<Kind>({
    .PreSetUp = PreSetUpVBICs,
    .Initialize = InitializeVBICs,
    .SpectralSetUp = SpectralSetUpVBICs,
    .StrangeDC_Behavior = StrangeVBIC_DC_Behavior,
});

} // namespace

namespace devices::vbic {

// kBook reaches the parameters through this function. It ties the field rows to the given flags of
// the outer resistances and to soaGiven, which SetUpVBICs reads when it requests waveforms.
int GetVBICModelParamPtr(Model *m, int id, FieldRef *out, int mode)
{
    return compact::bipolar_model_lookup<Model, kVbicModelFields, kResistanceMarks, &Model::soaGiven>(m, id, out,
                                                                                                     mode);
}

} // namespace devices::vbic

// The model owns its temperature records. InitializeVBICs frees and rebuilds them during its life,
// and the destroy entry named here has to release the last set.
DeviceDescriptor gVBIC_Descriptor = nonlinear_descriptor<VBIC_InstParams, VBIC_ModelParams, VBIC_TerminalNames>({
    .name = "VBIC",
    .description = "VBIC Bipolar Junction Transistor",
    .CreateInstance = CreateVBIC_Instance,
    .CreateModel = CreateVBIC_Model,
    .DestroyModel = compact::destroy_model_with_records<Model, &Model::tempRecords>,
    .SetUp = SetUpVBICs,
    .analysisTable = &VBIC_CktDevDescriptor,
});

// The four entries are positional: instance query, instance change, model query, model change.
// Being constinit, the registration is complete before any dynamic initialisation runs, so it does
// not depend on the order in which source files are initialised.
constinit const devices::KindRegistration devices::kVBICKind =
    nonlinear_registration("VBIC", &gVBIC_Descriptor, &kVbicFieldMap,
                           {QueryVBIC, ModifyVBIC_Param, compact::model_query_entry<kBook>,
                            compact::model_modify_entry<kBook>});
