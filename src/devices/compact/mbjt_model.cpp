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
#include "devices/param_rows.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/sparse.h"
#include "utils/param_messages.h"
#include "utils/units.h"

using namespace devices;
using namespace devices::mbjt;

namespace {

using namespace devices::row_words;
// The flag set for an ordinary model parameter: it can be set on a card, changed later, read back,
// and counts as affecting the DC solution. The warning limits take kLimit instead, because they
// leave the equations alone.
constexpr int kModelReal = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC;

// The model parameters in help order, one row each (devices/param_rows.h).
// Every parameter but the warning limits asks for a full re-initialisation;
// the gender flags are read by hand at creation.
#define MBJT_MODEL_ROWS(REAL, GIVEN, FIELD, HELP)                                                                      \
    HELP(1001, "NPN", kFlag, nullptr, kTypeBoolean, "NPN bipolar transistor")                                          \
    HELP(1002, "PNP", kFlag, nullptr, kTypeBoolean, "PNP bipolar transistor")                                          \
    FIELD(1003, "Release", Release, Real, {}, kFlag, nullptr, kTypeBoolean,                                            \
            "selection of Mextram release 503, 504, 505 ", .check = FieldCheck::Positive, .recompute = kMaskAll,       \
            .initial = 503)                                                                                            \
    FIELD(1004, "Exmod", Exmod, Real, {}, kFlag, nullptr, kTypeBoolean,                                                \
            "Flag for extended modeling of the reverse current gain", .check = FieldCheck::ZeroToOne,                  \
            .recompute = kMaskAll, .initial = 1)                                                                       \
    FIELD(1005, "Exphi", Exphi, Real, {}, kFlag, nullptr, kTypeBoolean,                                                \
            "Flag for distributed high frequency effects in transient", .check = FieldCheck::ZeroToOne,                \
            .recompute = kMaskAll, .initial = 1)                                                                       \
    FIELD(1006, "Exavl", Exavl, Real, {}, kFlag, nullptr, kTypeBoolean,                                                \
            "Flag of extended modeling of avalance currents", .check = FieldCheck::ZeroToOne, .recompute = kMaskAll,   \
            .initial = 1)                                                                                              \
    REAL(1007, Is, kModelReal, gAmperesPerMeterSqrd, "Collector-emitter saturation current",                           \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 9.6369e-18)                               \
    REAL(1008, Bf, kModelReal, nullptr, "Ideal forward current gain", .check = FieldCheck::Positive,                   \
            .recompute = kMaskAll, .initial = 138.9)                                                                   \
    REAL(1009, Xibi, kModelReal, nullptr, "Fraction of ideal base current that belongs to the sidewall",               \
            .check = FieldCheck::NonNegative, .recompute = kMaskAll, .initial = 0)                                     \
    REAL(1010, Ibf, kModelReal, gAmperesPerMeterSqrd, "Saturation current of the non-ideal forward base current",      \
            .check = FieldCheck::NonNegative, .recompute = kMaskAll, .initial = 2.7223e-15)                            \
    REAL(1011, Vlf, kModelReal, gVolts, "Cross-over voltage of the non-ideal forward base current",                    \
            .check = FieldCheck::NonNegative, .recompute = kMaskAll, .initial = 0.6181)                                \
    REAL(1012, Ik, kModelReal, gAmperesPerMeterSqrd, "High-injection knee current", .check = FieldCheck::Positive,     \
            .recompute = kMaskAll, .initial = 0.015)                                                                   \
    REAL(1013, Bri, kModelReal, nullptr, "Ideal reverse current gain", .check = FieldCheck::Positive,                  \
            .recompute = kMaskAll, .initial = 6.243)                                                                   \
    REAL(1014, Ibr, kModelReal, gAmperesPerMeterSqrd, "Saturation current of the non-ideal reverse base current",      \
            .check = FieldCheck::NonNegative, .recompute = kMaskAll, .initial = 4.6066e-14)                            \
    REAL(1015, Vlr, kModelReal, gVolts, "Cross-over voltage of the non-ideal reverse base current",                    \
            .check = FieldCheck::NonNegative, .recompute = kMaskAll, .initial = 0.5473)                                \
    REAL(1016, Xext, kModelReal, nullptr, "Part that depends on the base-collector voltage Vbc1",                      \
            .check = FieldCheck::NonNegative, .recompute = kMaskAll, .initial = 0.5358)                                \
    REAL(1017, Qb0, kModelReal, nullptr, "Base charge at zero bias", .check = FieldCheck::NonNegative,                 \
            .recompute = kMaskAll, .initial = 9.3424e-14)                                                              \
    REAL(1018, Eta, kModelReal, nullptr, "Factor of the built-in field of the base", .check = FieldCheck::NonNegative, \
            .recompute = kMaskAll, .initial = 4.8)                                                                     \
    REAL(1019, Avl, kModelReal, nullptr, "Weak avalanche parameter", .check = FieldCheck::Positive,                    \
            .recompute = kMaskAll, .initial = 76.43)                                                                   \
    REAL(1020, Efi, kModelReal, nullptr, "Electric field intercept", .check = FieldCheck::NonNegative,                 \
            .recompute = kMaskAll, .initial = 0.7306)                                                                  \
    REAL(1021, Ihc, kModelReal, gAmperesPerMeterSqrd, "Critical current for hot carriers",                             \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 0.00058359)                               \
    REAL(1022, Rcc, kModelReal, gOhmsPerMeterSqrd, "Constant part of the collector resistance",                        \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 11.09)                                    \
    REAL(1023, Rcv, kModelReal, gOhmsPerMeterSqrd, "RCV resistance of the unmodulated epilayer",                       \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 981.9)                                    \
    REAL(1024, Scrcv, kModelReal, gOhmsPerMeterSqrd, "Space charge resistance of the epilayer",                        \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 1769)                                     \
    REAL(1025, Sfh, kModelReal, nullptr, "Current spreading factor epilayer", .check = FieldCheck::NonNegative,        \
            .recompute = kMaskAll, .initial = 0.3556)                                                                  \
    REAL(1026, Rbc, kModelReal, gOhmsPerMeterSqrd, "Constant part of the base resistance",                             \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 134.4)                                    \
    REAL(1027, Rbv, kModelReal, gOhmsPerMeterSqrd, "Variable part of the base resistance",                             \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 307.7)                                    \
    REAL(1028, Re, kModelReal, gOhmsPerMeterSqrd, "Emitter series resistance", .check = FieldCheck::Positive,          \
            .recompute = kMaskAll, .initial = 1.696)                                                                   \
    REAL(1029, Taune, kModelReal, gSeconds, "Minimum delay time of neutral and emitter charge",                        \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 6.6626e-12)                               \
    REAL(1030, Mtau, kModelReal, nullptr, "Non-ideality factor of the neutral and emitter charge",                     \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 1)                                        \
    REAL(1031, Cje, kModelReal, gFaradsPerMeterSqrd, " Zero bias emitter-base depletion capacitance ",                 \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 4.9094e-14)                               \
    REAL(1032, Vde, kModelReal, gVolts, "Emitter-base diffusion voltage ", .check = FieldCheck::Positive,              \
            .recompute = kMaskAll, .initial = 0.8764)                                                                  \
    REAL(1033, Pe, kModelReal, nullptr, "Emitter-base grading coefficient", .check = FieldCheck::Positive,             \
            .recompute = kMaskAll, .initial = 0.3242)                                                                  \
    REAL(1034, Xcje, kModelReal, nullptr, "Fraction of E-B capacitance that belongs to the sidewall",                  \
            .check = FieldCheck::NonNegative, .recompute = kMaskAll, .initial = 0.26)                                  \
    REAL(1035, Cjc, kModelReal, gFaradsPerMeterSqrd, "Zero bias collector-base depletion capacitance",                 \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 8.7983e-14)                               \
    REAL(1036, Vdc, kModelReal, gVolts, "Collector-base diffusion voltage", .check = FieldCheck::Positive,             \
            .recompute = kMaskAll, .initial = 0.639)                                                                   \
    REAL(1037, Pc, kModelReal, nullptr, "Collector-base grading coefficient variable part",                            \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 0.6135)                                   \
    REAL(1038, Xp, kModelReal, nullptr, "Constant part of CJC", .check = FieldCheck::Positive, .recompute = kMaskAll,  \
            .initial = 0.5)                                                                                            \
    REAL(1039, Mc, kModelReal, nullptr, "Collector current modulation coefficient", .check = FieldCheck::NonNegative,  \
            .recompute = kMaskAll, .initial = 0.5)                                                                     \
    REAL(1040, Xcjc, kModelReal, nullptr, "Fraction of the c-b capacitance under the emitter area",                    \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 0.027018)                                 \
    REAL(1041, Tref, kModelReal, gDegrees, "Reference temperature; default 25 C", .recompute = kMaskAll,               \
            .initial = 22)                                                                                             \
    REAL(1042, Dta, kModelReal, gDegrees, "Difference of the device temperature to the ambient temperature",           \
            .recompute = kMaskAll, .initial = 0)                                                                       \
    REAL(1043, Vge, kModelReal, gElectronVolts, "Band-gap voltage of the emitter", .recompute = kMaskAll,              \
            .initial = 1.129)                                                                                          \
    REAL(1044, Vgb, kModelReal, gElectronVolts, "Band-gap voltage of the base", .recompute = kMaskAll,                 \
            .initial = 1.206)                                                                                          \
    REAL(1045, Vgc, kModelReal, gElectronVolts, "Band-gap voltage of the collector", .recompute = kMaskAll,            \
            .initial = 1.12)                                                                                           \
    REAL(1046, Vgj, kModelReal, gElectronVolts, "Band-gap voltage recombination emitter-base junction",                \
            .recompute = kMaskAll, .initial = 1.129)                                                                   \
    REAL(1047, Vi, kModelReal, gVolts, "Ionization voltage base dope", .recompute = kMaskAll, .initial = 0.021)        \
    REAL(1048, Na, kModelReal, nullptr, "Maximum base dope concentration", .check = FieldCheck::Positive,              \
            .recompute = kMaskAll, .initial = 4.4e17)                                                                  \
    REAL(1049, Er, kModelReal, nullptr, "Temperature coefficient of VLF and VLR", .recompute = kMaskAll,               \
            .initial = 0.002)                                                                                          \
    REAL(1050, Ab, kModelReal, nullptr, "Temperature coefficient resistivity base", .recompute = kMaskAll,             \
            .initial = 1)                                                                                              \
    REAL(1051, Aepi, kModelReal, nullptr, "Temperature coefficient resistivity of the epilayer",                       \
            .recompute = kMaskAll, .initial = 1.9)                                                                     \
    REAL(1052, Aex, kModelReal, nullptr, "Temperature coefficient resistivity of the extrinsic base",                  \
            .recompute = kMaskAll, .initial = 0.31)                                                                    \
    REAL(1053, Ac, kModelReal, nullptr, "Temperature coefficient resistivity of the buried layer",                     \
            .recompute = kMaskAll, .initial = 0.26)                                                                    \
    REAL(1054, Kf, kModelReal, nullptr, "Flickernoise coefficient ideal base current", .recompute = kMaskAll,          \
            .initial = 0)                                                                                              \
    REAL(1055, Kfn, kModelReal, nullptr, "Flickernoise coefficient non-ideal base current", .recompute = kMaskAll,     \
            .initial = 0)                                                                                              \
    REAL(1056, Af, kModelReal, nullptr, "Flickernoise exponent", .check = FieldCheck::Positive, .recompute = kMaskAll, \
            .initial = 1)                                                                                              \
    REAL(1057, Iss, kModelReal, gAmperesPerMeterSqrd, "Base-substrate saturation current",                             \
            .check = FieldCheck::NonNegative, .recompute = kMaskAll, .initial = 5.8602e-17)                            \
    REAL(1058, Iks, kModelReal, gAmperesPerMeterSqrd, "Knee current of the substrate", .check = FieldCheck::Positive,  \
            .recompute = kMaskAll, .initial = 6.7099e-06)                                                              \
    REAL(1059, Cjs, kModelReal, gFaradsPerMeterSqrd, "Zero bias col-sub depletion capacitance",                        \
            .check = FieldCheck::Positive, .recompute = kMaskAll, .initial = 2.2196e-13)                               \
    REAL(1060, Vds, kModelReal, gVolts, "Collector-substrate diffusion voltage", .check = FieldCheck::Positive,        \
            .recompute = kMaskAll, .initial = 0.5156)                                                                  \
    REAL(1061, Ps, kModelReal, nullptr, "Collector-substrate grading coefficient", .check = FieldCheck::Positive,      \
            .recompute = kMaskAll, .initial = 0.3299)                                                                  \
    REAL(1062, Vgs, kModelReal, gVolts, "Band-gap voltage of the substrate", .recompute = kMaskAll, .initial = 1.12)   \
    REAL(1063, As, kModelReal, nullptr, "For closed / open buried layer", .recompute = kMaskAll, .initial = 1.9)       \
    HELP(1065, "Null", kFlag, nullptr, 0, "Has no effect")                                                             \
    REAL(1101, wVsubfwd, kLimit, gVolts, "Substrate junction forward bias (warning)", .check = FieldCheck::Positive)   \
    REAL(1102, wBvsub, kLimit, gVolts, "Substrate junction reverse breakdown voltage (warning)",                       \
            .check = FieldCheck::Positive)                                                                             \
    REAL(1103, wBvbe, kLimit, gVolts, "Base-emitter reverse breakdown voltage (warning)",                              \
            .check = FieldCheck::Positive)                                                                             \
    REAL(1104, wBvbc, kLimit, gVolts, "Base-collector reverse breakdown voltage (warning)",                            \
            .check = FieldCheck::Positive)                                                                             \
    REAL(1105, wVbcfwd, kLimit, gVolts, "Base-collector forward bias (warning)", .check = FieldCheck::Positive)        \
    REAL(1106, wIbmax, kLimit, gAmperesPerMeterSqrd, "Maximum base current (warning)", .check = FieldCheck::Positive)  \
    REAL(1107, wIcmax, kLimit, gAmperesPerMeterSqrd, "Maximum collector current (warning)",                            \
            .check = FieldCheck::Positive)                                                                             \
    REAL(1108, wPmax, kLimit, gWatts, "Maximum power dissipation (warning)", .check = FieldCheck::Positive)

// The instance parameters in help order: the area, the small-signal outputs
// queries read, and the flags and temperature creation reads by hand.
#define MBJT_INSTANCE_ROWS(REAL, GIVEN, FIELD, HELP)                                                                   \
    FIELD(1, "Area", area, Real, {}, kAll, gMetersSqrd, kTypeReal, "Junction area", .check = FieldCheck::Positive,     \
            .recompute = kMaskArea, .initial = 1)                                                                      \
    HELP(2, "Region", kFlag, nullptr, kTypeInteger, "DC operating region, 0=off, 1=on, 2=rev, 3=sat")                  \
    REAL(3, Gx, kOutput, gSiemens, "Small Signal Transconductance gx")                                                 \
    REAL(4, Gy, kOutput, gSiemens, "Small Signal Transconductance gy")                                                 \
    REAL(5, Gz, kOutput, gSiemens, "Small Signal Transconductance gz")                                                 \
    REAL(6, Grcvx, kOutput, gSiemens, "Small Signal Transconductance grcvx")                                           \
    REAL(7, Grcvy, kOutput, gSiemens, "Small Signal Transconductance grcvy")                                           \
    REAL(8, Grcvz, kOutput, gSiemens, "Small Signal Transconductance grcvz")                                           \
    REAL(9, Cbex, kOutput, gFarads, "Small Signal Base Emmiter capacitance cbex")                                      \
    REAL(10, Cbey, kOutput, gFarads, "Small Signal Base Emmiter capacitance cbey")                                     \
    REAL(11, Cbez, kOutput, gFarads, "Small Signal Base Emmiter capacitance cbez")                                     \
    REAL(12, Gpi, kOutput, gSiemens, "Small Signal conductance gpi")                                                   \
    REAL(13, Gmux, kOutput, gSiemens, "Small Signal conductance gmux")                                                 \
    REAL(14, Gmuy, kOutput, gSiemens, "Small Signal conductance gmuy")                                                 \
    REAL(15, Gmuz, kOutput, gSiemens, "Small Signal conductance gmuz")                                                 \
    REAL(16, Cbcx, kOutput, gFarads, "Small Signal Base Emmiter capacitance cbcx")                                     \
    REAL(17, Cbcy, kOutput, gFarads, "Small Signal Base Emmiter capacitance cbcy")                                     \
    REAL(18, Cbcz, kOutput, gFarads, "Small Signal Base Emmiter capacitance cbcz")                                     \
    REAL(19, Gbv, kOutput, gSiemens, "Small Signal Transconductance gbv")                                              \
    REAL(20, Grbvx, kOutput, gSiemens, "Small Signal Transconductance grbvx")                                          \
    REAL(21, Grbvy, kOutput, gSiemens, "Small Signal Transconductance grbvy")                                          \
    REAL(22, Grbvz, kOutput, gSiemens, "Small Signal Transconductance grbvz")                                          \
    REAL(23, Cb1b2, kOutput, gFarads, "Small Signal Base Emmiter capacitance cb1b2")                                   \
    REAL(24, Cb1b2x, kOutput, gFarads, "Small Signal Base Emmiter capacitance cb1b2x")                                 \
    REAL(25, Sgpi, kOutput, gFarads, "Small Signal Base Emmiter capacitance sgpi")                                     \
    REAL(26, Scte, kOutput, gSiemens, "Small Signal conductance scte")                                                 \
    REAL(27, Gpnp, kOutput, gSiemens, "Small Signal Transconductance gpnp")                                            \
    REAL(28, Xgpnp, kOutput, gSiemens, "Small Signal conductance xgpnp")                                               \
    REAL(29, Gsub, kOutput, gSiemens, "Small Signal conductance gsub")                                                 \
    REAL(30, Cts, kOutput, gFarads, "Small Signal capacitance cts")                                                    \
    REAL(31, Gmuex, kOutput, gSiemens, "Small Signal conductance gmuex")                                               \
    REAL(32, Cbcex, kOutput, gFarads, "Small Signal capacitance cbcex")                                                \
    REAL(33, Xgmuex, kOutput, gSiemens, "Small Signal conductance xgmuex")                                             \
    REAL(34, Xcbcex, kOutput, gFarads, "Small Signal capacitance xcbcex")                                              \
    REAL(35, Ge, kOutput, gSiemens, "Small Signal conductance ge")                                                     \
    REAL(36, Gcc, kOutput, gSiemens, "Small Signal conductance gcc")                                                   \
    REAL(37, Gbc, kOutput, gSiemens, "Small Signal conductance gbc")                                                   \
    HELP(40, "NPN", kFlag, nullptr, kTypeBoolean, "NPN bipolar transistor")                                            \
    HELP(41, "PNP", kFlag, nullptr, kTypeBoolean, "PNP bipolar transistor")                                            \
    HELP(42, "Temp", kAll, gCelsius, kTypeReal, "Device operating temperature")                                        \
    HELP(43, "Mode", kFlag, nullptr, kTypeInteger, "Nonlinear spectral model on/off")                                  \
    HELP(44, "Noise", kFlag, nullptr, kTypeBoolean, "Noise generation on/off")

// The row list is expanded twice. Here every row form, HELP included, becomes a help and name
// entry. The field tables further down expand the same list with HELP mapped to nothing, so a row
// that exists only as HELP has a name but no storage behind it and must be handled by hand.
ParamDef MBJT_InstParams[] = {MBJT_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
// Ids 1 to 37 give 37 rows and 40 to 44 give five more, 42 in all. A row added or dropped without
// adjusting this number stops the build.
static_assert(std::size(MBJT_InstParams) == 42);
ParamDef MBJT_ModelParams[] = {MBJT_MODEL_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
// Ids 1001 to 1063 give 63 rows, 1065 one and the warning limits 1101 to 1108 eight, which makes
// 72. Id 1064 has no row, so it does not count here although apply_model_param takes it.
static_assert(std::size(MBJT_ModelParams) == 72);

// The rows name bare members such as Is or area; this macro tells the field expansion which record
// those members belong to. It has to be redefined between the two tables, or the instance rows
// would be looked up in Model.
#define ZV_ROW_RECORD Model
// The three HELP rows 1001, 1002 and 1065 vanish here, leaving 69 fields. This is why
// apply_model_param must catch those ids before it hands the rest to the shared code, which works
// through this table.
const ParamField kMbjtModelFields[] = {MBJT_MODEL_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
#define ZV_ROW_RECORD Instance
// Only the area and the outputs 3 to 37 have fields here, 36 in all. The region, gender words,
// temperature, mode and noise flag are absent: cards reach them through kMbjtCardRows or the hook
// in CreateMBJT_Instance, and QueryMBJT answers the temperature itself.
const ParamField kMbjtInstanceFields[] = {MBJT_INSTANCE_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD

// Hands both field tables to the registration at the end, so code that knows the kind only by its
// registration can still find a parameter's storage.
const FieldMap kMbjtFieldMap = {.instance = kMbjtInstanceFields, .model = kMbjtModelFields};

// Reported through kBook, so that creation and later changes complain about a bad frequency
// dependence in the same words.
const char *const kFrequencyText = "    Improper frequency dependence in MextramBJT parameters.";

// Values the equations cannot take although the table's checks pass: a
// grading of one or more divides the zero-bias charges by zero, an Mtau
// outside [1, 2) takes a root or power of a negative number in the neutral
// charge. The refusal names the parameter; null when x is usable.
const char *bound_message(int id, double x)
{
    // Each test is written as the condition for acceptance, so a NaN, which fails every
    // comparison, is refused for these ids as well. Mtau (1030) accepts 1 and 1.99 but not 2; Pe
    // (1033) and Pc (1037) accept 0.99 but not 1; Ps (1061) has its own bound. No lower bound is
    // tested for the gradings, since their rows already require a positive value.
    switch (id) {
    case 1030: return x >= 1 && x < 2 ? nullptr : "Value of `%s' should be at least one and below two.\n";
    case 1033:
    case 1037: return x < 1 ? nullptr : "Value of `%s' should be less than one.\n";
    case 1061: return x < 1.01 ? nullptr : "Value of `%s' should be less than 1.01.\n";
    default: return nullptr;
    }
}

// The single refusal rule for model parameters. It is installed in kBook, so a card value and a
// later change are judged alike.
const char *mbjt_refusal(int id, const FieldRef &ref, double x)
{
    // The row's own check goes first, so the more basic complaint wins. An Mtau of -1 is refused
    // by its row as not positive; an Mtau of 2.5 passes the row and is caught by bound_message. A
    // null result from both means the value may be stored.
    const char *message = compact::row_refusal(ref, x);
    return message ? message : bound_message(id, x);
}

// Kf, Kfn and Af, which enter noise_density and noise_flicker as the flicker coefficients and
// exponent. An id belongs in this list only while no current, charge or temperature equation reads
// its parameter; otherwise a change to it could be taken for one that leaves the operating point
// alone.
bool mbjt_noise_only(int id) { return id == 1054 || id == 1055 || id == 1056; }

// Everything the shared model code needs to know about this kind, gathered once. Creation, queries
// and changes, whether they arrive through an instance or through the model, all receive this same
// book, so names, refusals and the two re-initialisation masks cannot drift apart between those
// paths.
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

// Pairs each resistance parameter with its presence flag in the model, for use by
// GetMBJTModelParamPtr. The flags for Rcc, Rbc and Re have a structural effect: PreSetUpMBJTs
// copies them to decide whether C1, B1 and E1 become nodes of their own. C2 and B2 are made
// regardless of Rcv, Scrcv and Rbv.
const compact::ResistanceMark<Model> kResistanceMarks[] = {
    {1022, &Model::hasRcc}, {1023, &Model::hasRcv}, {1024, &Model::hasScrcv},
    {1026, &Model::hasRbc}, {1027, &Model::hasRbv}, {1028, &Model::hasRe},
};

// Takes one card value into the model. Ids without a field row are dealt with in the switch and
// return at once; whatever is left has a row and goes through kBook with its checks. A new
// parameter without storage needs a case here.
void apply_model_param(Model *m, const DeviceParamView &p, char **error)
{
    switch (p.id) {
    case 1001:
    // NPN and PNP are two words for one stored flag, pnp. The helper is told that 1001 is the NPN
    // word, so it can tell which of the two it was given and set the flag in the matching sense.
    case 1002: compact::take_card_gender(p, 1001, &m->pnp, nullptr, error); return;
    // This id is accepted on a card although it has no row in MBJT_ModelParams, and so does not
    // appear in the help.
    case 1064: compact::take_card_flag(p, &m->secured, error); return;
    // Accepted and dropped, so a card that carries this word raises no complaint and changes
    // nothing.
    case 1065: return;
    default: break;
    }
    compact::take_model_param(kBook, m, p, error);
}

// Builds a model in three steps: the shared code makes the record from the field table, the
// presence flags are preset, then the card's values are applied in order. A null return means no
// record could be made. A refused value is reported through error instead.
ModelKnot *CreateMBJT_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    // The record comes back as the result and its list entry through the last argument; the entry
    // is what the caller gets in the end.
    Model *m = compact::new_model<Model>(kMbjtModelFields, name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    // The presence flags must be set before the parameters are applied. Set afterwards, they would
    // overwrite whatever the card's resistance values had done to them through kResistanceMarks.
    m->hasRcc = m->hasRcv = m->hasScrcv = m->hasRbc = m->hasRbv = m->hasRe = true;
    // The loop does not stop at a refused value: the remaining parameters are still applied and
    // the knot is returned. A caller therefore has to look at error as well as at the pointer to
    // know whether the card was good.
    for (const DeviceParamView &p : param_views(count, params))
        apply_model_param(m, p, error);
    // The harmonic-balance load keeps 62 work waveforms per instance.
    compact::reserve_device_states(62);
    return knot;
}

// Fetches the model record behind an instance. The result can be null, and the functions that use
// it test for that before they reach into the model.
constexpr auto model_record = compact::model_record<Model>;

// The values an instance card gives through rows: a zero or negative area
// (which makes the series resistances infinite and turns every current
// around), the temperature and the two yes/no flags. The region and the
// gender words are the kind's own.
const ParamField kMbjtCardRows[] = {
    ZV_FIELD(Instance, 1, Real, area, {}, .check = FieldCheck::Positive, .initial = 1),
    ZV_FIELD(Instance, 42, Real, temp, ZV_GIVEN(Instance, tempGiven), .flags = kFieldCelsius | kFieldCircuitTemperature),
    ZV_FIELD(Instance, 43, Boolean, nonlinearMode, {}, .initial = 1),
    ZV_FIELD(Instance, 44, Boolean, noiseOn, {}, .initial = 1)};

// Reads an instance card through the shared row code, with a hook for the three ids that plain
// rows cannot express. The return value is 0 whether or not the card was accepted, so problems are
// visible only through error.
int CreateMBJT_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    Model *m = model_record(instance);
    // The hook is asked about card values by id. An empty optional means that the id is not its
    // business and the rows in kMbjtCardRows should take it; otherwise it says whether the value
    // was taken or was not a number.
    auto own = [&](Instance *d, const DeviceParamView &p) -> std::optional<CardTake> {
        long rounded;
        if (p.id != 2 && p.id != 40 && p.id != 41)
            return std::nullopt;
        // The value is read before any member is touched, so one that is not a number leaves the
        // region and the gender as they were.
        if (!read_rounded(p.value, &rounded))
            return CardTake::NotANumber;
        // The region is stored and marked as given even when it is out of range, and the error is
        // raised afterwards. A 5, for instance, ends up in region with an error set; should such
        // an instance still reach pwl_bias, that function falls back to row 1 instead of indexing
        // past its table.
        if (p.id == 2) {
            d->region = (int)rounded;
            // Marking the region as given matters to pwl_bias: on its first pass it then starts
            // from the fixed voltages of this region rather than choosing a region from the node
            // voltages.
            d->regionGiven = 1;
            // The piecewise-linear pass knows the fixed voltages of regions
            // 1 to 3 only.
            if (rounded < 1 || rounded > 3)
                set_error(error, "Value of `%s' should be 1, 2 or 3.\n", p.name);
        } else {
            // Both words are folded into one sense before they are used: NPN=0 and PNP=1 mean a
            // PNP device, NPN=1 and PNP=0 an NPN one. Only zero or nonzero matters, so PNP=2
            // counts as PNP too.
            const bool pnp = p.id == 40 ? rounded == 0 : rounded != 0;
            // The model's polarity is passed along when there is a model, so that the helper can
            // set the instance's word against it. The load, limiting and noise code takes its sign
            // from the model's pnp and not from the instance's.
            compact::take_instance_gender(pnp, m ? &m->pnp : nullptr, &d->genderGiven, &d->pnp, p.name, error);
        }
        return CardTake::Taken;
    };
    // The last argument gives a new record region 1 without marking it as given, so a card that
    // names no region still leaves pwl_bias free to pick one from the voltages on its first pass.
    if (!take_row_card<Instance>(kMbjtCardRows, MBJT_InstParams, instance, count, params, error,
                                 {.format = "Warning: parameter %s for MextramBJT "}, own,
                                 [](Instance *d) { d->region = 1; }))
        return 0;
    // Done after the card has been read, and told whether there is a model, since the code above
    // tolerates a missing one.
    compact::check_instance(instance, m != nullptr, error);
    return 0;
}

// Answers queries from the most specific source to the most general: terminal quantities, then
// model parameters asked for through the instance, then the temperature, and last the instance
// fields, refreshed first if they may be stale. The order matters, because each step returns as
// soon as it has an answer.
int QueryMBJT(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    // A negative answer means that the query was not about a terminal and the search goes on; zero
    // or more is the final status and is passed straight back.
    if (int answer = compact::query_terminals<Instance>(instance, &gMBJT_Descriptor, kKindName, what, terminal, value,
                                                        compact::bipolar_currents<Instance>);
        answer >= 0)
        return answer;
    Instance *d = instance_of(instance);
    Model *m = model_record(instance);
    // Model ids start at 1001 and instance ids end at 44, so a single threshold separates them. A
    // model parameter can thus be read through any instance that uses the model.
    if (id >= 1000)
        return compact::query_model(kBook, instance->model, id, value);
    // The temperature is kept in kelvin and shown in Celsius: a stored 300.15 reads as 27. It has
    // no row in kMbjtInstanceFields, so it has to be answered before the general lookup.
    if (id == 42) {
        set_real_value(value, d->temp - kCelsiusToKelvin);
        return 0;
    }
    // The small-signal values are recomputed at the present solution when no valid DC solution is
    // flagged; otherwise the stored ones are used as they stand. Model, temperature data, circuit
    // and solution vector are all tested first because the evaluation reads each of them. Ids 3 to
    // 34 are the evaluation's 32 derivatives; 35 to 37 are the series conductances, which the
    // evaluation does not produce.
    if (id >= 3 && id <= 37 && m && d->tempData && gCircuit && !gCircuit->DC_SolutionValid && gCircuit->Solution) {
        Results r;
        // The branch voltages are formed from the solution vector as it is now, so the answer
        // belongs to the latest point, converged or not.
        EvaluateMBJT(bias_at(d, gCircuit->Solution), &r, d, m);
        store_small_signal(d, r);
    }
    // Must come after the refresh above, since it reads the very members that the refresh writes.
    return query_field(kMbjtInstanceFields, d, id, value);
}

// Changes one parameter after creation. Area and temperature belong to the instance and are
// handled here; any other id is treated as a model parameter. A refused call returns before
// anything has been stored.
int ModifyMBJT_Param(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    Instance *d = instance->instance_data ? instance_of(instance) : nullptr;
    Model *m = model_record(instance);
    if (!d || !m)
        return kRefused;
    // This goes to the model knot, so a change such as Is asked for through one transistor reaches
    // the others on the same model too.
    if (id != 1 && id != 42)
        return compact::model_change<kBook>(instance->model, instance, id, value);
    does_param_depend_on_time("device", instance_path(instance));
    double x;
    // The value is read in full before the branches below, so a value that cannot be read leaves
    // both area and temperature untouched.
    if (!read_real(value, &x))
        return kRefused;
    unsigned mask;
    if (id == 1) {
        // Written as a negated test so that NaN is refused together with zero and negative areas.
        // The area is a divisor in the flicker noise, where the current is taken per unit area, so
        // a zero must not get through here any more than it does on a card.
        if (!(x > 0))
            return kRefused;
        d->area = x;
        // An area change asks for less recomputation than the full mask that the model parameters
        // carry in their rows, and a temperature change likewise has a mask of its own.
        mask = kMaskArea;
    } else {
        // A temperature given by a change holds from then on, as one given
        // at creation does.
        d->temp = x + kCelsiusToKelvin;
        d->tempGiven = true;
        mask = kMaskTemperature;
    }
    // The masks live in the model, not in the instance, so the request for recomputation is
    // recorded there even though only this instance changed. Without this call the new area or
    // temperature would sit in the record while the derived values still followed the old one.
    compact::after_change(instance->model, &m->reinitMask, &m->acStaleMask, mask, true, false);
    return 0;
}

// Passes a connection on to the topology service, but only if that service is installed and the
// circuit keeps a topology. Otherwise the call does nothing, so set-up can report its connections
// unconditionally.
void topology(int a, int a_attached, int b, int b_attached, int kind)
{
    if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology)
        gDeviceServices.describe_topology(a, a_attached, b, b_attached, kind);
}

// Reserves the internal nodes; SetUpMBJTs later turns the reservations into node numbers, so this
// has to run first. A model with Rcc and Re but without Rbc reserves C1, C2, B2 and E1, and B1
// then becomes another name for the base terminal.
int PreSetUpMBJTs(ModelKnot *first)
{
    for_each_model_instance<Model, Instance>(first, [](InstKnot *, Model *m, Instance *d) {
        // The model's flags are copied into the instance at the moment the node layout is decided.
        // The load and noise code tests these copies, so what is stamped keeps matching the nodes
        // that were made even if the model's flags change before the next set-up.
        d->madeRcc = m->hasRcc;
        d->madeRbc = m->hasRbc;
        d->madeRe = m->hasRe;
        d->ordinalC1 = compact::reserve_internal_node(d->madeRcc);
        // C2 is reserved unconditionally, as B2 is below. The junction limiting relies on it:
        // limit_junctions moves C2 to bring the base-collector voltage down, and if C2 were an
        // alias of the collector terminal it would be moving an external node.
        d->ordinalC2 = compact::reserve_internal_node(true);
        d->ordinalB1 = compact::reserve_internal_node(d->madeRbc);
        d->ordinalB2 = compact::reserve_internal_node(true);
        d->ordinalE1 = compact::reserve_internal_node(d->madeRe);
    });
    return 0;
}

// Binds terminals and internal nodes to node numbers, tells the topology and waveform services
// about them, and fetches the matrix positions that every load stamps through. Nodes must come
// before templates, because a template is a set of positions for given node numbers.
int SetUpMBJTs(ModelKnot *first)
{
    CircuitData *c = gCircuit;
    // Without a matrix there is nowhere to take positions from, so set-up ends quietly with
    // success.
    if (!c || !c->Matrix)
        return 0;
    SparseMatrix *A = c->Matrix;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *instance, Model *m, Instance *d) {
        const char *path = instance_path(instance);
        // The terminal order collector, base, emitter, substrate is the same as in
        // MBJT_TerminalNames.
        d->node[kC] = node_of(instance, 0);
        d->node[kB] = node_of(instance, 1);
        d->node[kE] = node_of(instance, 2);
        // The substrate is optional: an instance with three terminals has it tied to node 0, the
        // reference node, so the substrate junction then works against ground.
        d->node[kS] = instance->node_count >= 4 ? node_of(instance, 3) : 0;
        // The second argument is the node that stands in when no internal node was reserved. The
        // order counts: C1 must be known before C2 is bound, and B1 before B2, as each is passed
        // on as the neighbour of the next. With madeRcc false, C1 equals the collector node.
        d->node[kC1] = compact::bind_internal_node(d->ordinalC1, d->node[kC], path, ".c1");
        d->node[kC2] = compact::bind_internal_node(d->ordinalC2, d->node[kC1], path, ".c2");
        d->node[kB1] = compact::bind_internal_node(d->ordinalB1, d->node[kB], path, ".b1");
        d->node[kB2] = compact::bind_internal_node(d->ordinalB2, d->node[kB1], path, ".b2");
        d->node[kE1] = compact::bind_internal_node(d->ordinalE1, d->node[kE], path, ".e1");
        d->powerReported = false;
        // Three connections join the four terminals: emitter to base, emitter to collector,
        // collector to substrate. Across the three calls each terminal is passed as attached
        // exactly once; emitter and collector appear twice but carry 0 in the middle call.
        topology(d->node[kE], 1, d->node[kB], 1, 1);
        topology(d->node[kE], 0, d->node[kC], 0, 1);
        topology(d->node[kC], 1, d->node[kS], 1, 1);
        // An instance outside the nonlinear mode still needs these waveforms when its model has
        // warning limits, because the safe-operating-area check forms its junction voltages and
        // dissipation from internal nodes such as B2, C2 and E1.
        if (d->nonlinearMode || m->warnGiven)
            for (int node : {d->node[kC1], d->node[kC2], d->node[kB1], d->node[kB2], d->node[kE1], d->node[kB], d->node[kS]})
                mark_needs_waveform(node);
        const int C1 = d->node[kC1], C2 = d->node[kC2], B = d->node[kB], B1 = d->node[kB1], B2 = d->node[kB2], E1 = d->node[kE1],
                  S = d->node[kS];
        ElementTemplate *G = d->tmplG, *Q = d->tmplC;
        // A quartet is a current between the first two nodes controlled by the voltage between the
        // last two. For kGx the current runs from C2 to E1 and follows V(B2,E1): a conductance g
        // adds +g at (C2,B2) and (E1,E1) and -g at (C2,E1) and (E1,B2). The next two have the same
        // current under V(B2,C2) and V(B2,C1).
        spGetQuartet(A, C2, E1, B2, E1, &G[kGx]);
        spGetQuartet(A, C2, E1, B2, C2, &G[kGy]);
        spGetQuartet(A, C2, E1, B2, C1, &G[kGz]);
        // The epilayer current from C1 to C2 depends on the same three voltages as the main
        // current, so it needs three quartets as well. Its own voltage V(C1,C2) is the difference
        // of two of them and gets no template.
        spGetQuartet(A, C1, C2, B2, E1, &G[kGrcvx]);
        spGetQuartet(A, C1, C2, B2, C2, &G[kGrcvy]);
        spGetQuartet(A, C1, C2, B2, C1, &G[kGrcvz]);
        // The current from B2 to C2 also follows V(B2,E1) and V(B2,C1). Its dependence on its own
        // voltage is a plain admittance, kGmuy, taken further down.
        spGetQuartet(A, B2, C2, B2, E1, &G[kGmux]);
        spGetQuartet(A, B2, C2, B2, C1, &G[kGmuz]);
        // The variable base resistance between B1 and B2 is modulated by the three inner voltages;
        // its ordinary conductance is kGbv below.
        spGetQuartet(A, B1, B2, B2, E1, &G[kGrbvx]);
        spGetQuartet(A, B1, B2, B2, C2, &G[kGrbvy]);
        spGetQuartet(A, B1, B2, B2, C1, &G[kGrbvz]);
        // The substrate current leaves C1 for S under control of the two outer base-collector
        // voltages, one seen from B1 and one from B. Without Rbc those are the same node, both
        // quartets hit the same positions, and their contributions add up.
        spGetQuartet(A, C1, S, B1, C1, &G[kGpnp]);
        spGetQuartet(A, C1, S, B, C1, &G[kXgpnp]);
        // An admittance is the case where a branch current depends on the voltage across that same
        // branch, so two nodes are enough. These seven complete the 20 conductance templates.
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
        // Couplings by which the voltage of one junction moves the charge of another: the B2-E1
        // charge under V(B2,C1) here, and the B1-E1 charge under V(B2,E1) next. No conductance
        // uses these node combinations, so they cannot borrow a template.
        spGetQuartet(A, B2, E1, B2, C1, &Q[kCbez]);
        spGetQuartet(A, B1, E1, B2, E1, &Q[kScte]);
        // Each series resistance gets positions only if its internal node was made. Otherwise both
        // its ends are one node, the template stays untaken, and the load, AC and harmonic-balance
        // code skips it by testing the same flag.
        if (d->madeRcc)
            spGetAdmittance(A, d->node[kC], C1, &d->tmplGcc);
        if (d->madeRbc)
            spGetAdmittance(A, B, B1, &d->tmplGbc);
        if (d->madeRe)
            spGetAdmittance(A, d->node[kE], E1, &d->tmplGe);
        // The remaining charge couplings sit on node pairs that a conductance already uses, so
        // they copy its template. This has to follow the block above, since it copies finished
        // positions. A negative entry marks a coupling with its own template, so a new coupling
        // needs either an entry in kSharedTemplate or its own call above.
        for (int k = 0; k < kChargeCouplingCount; ++k)
            if (kSharedTemplate[k] >= 0)
                Q[k] = G[kSharedTemplate[k]];
        // Each set-up starts with every conductance and charge coupling marked active, so nothing
        // is left out because of marks from an earlier set-up.
        std::fill(std::begin(d->activeG), std::end(d->activeG), true);
        std::fill(std::begin(d->activeC), std::end(d->activeC), true);
    });
    return 0;
}

// Prepares matrix positions for harmonic balance, where a nonlinear branch couples the harmonics
// with one another. It works on templates taken by SetUpMBJTs and so has to run after it. Failures
// are collected in one status instead of ending the walk.
int SpectralSetUpMBJTs(ModelKnot *first)
{
    int status = 0;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *, Instance *d) {
        // An instance with its spectral model switched off needs no coupling positions. The return
        // leaves only the lambda, so the walk goes on with the next instance.
        if (!d->nonlinearMode)
            return;
        // This list must keep in step with the 20 conductance templates taken in SetUpMBJTs. The
        // templates of the three series resistances are missing on purpose: a linear resistor does
        // not mix harmonics.
        for (int k : {kGx, kGy, kGz, kGrcvx, kGrcvy, kGrcvz, kGmux, kGmuz, kGrbvx, kGrbvy, kGrbvz, kGpnp, kXgpnp, kGmuy,
                      kGbv, kGpi, kSgpi, kGmuex, kXgmuex, kGsub})
            compact::mark_for_couplings(&status, &d->tmplG[k]);
        // Only the three charge couplings with templates of their own are marked. The others were
        // copied from conductance templates and share positions that the loop above has already
        // marked.
        for (int k : {kCbey, kCbez, kScte})
            compact::mark_for_couplings(&status, &d->tmplC[k]);
    });
    return status;
}

// Nothing is left to prepare for AC, since the charge templates and the series resistances were
// taken in SetUpMBJTs.
int AC_SetUpMBJTs(ModelKnot *) { return 0; }

// The position in this list is the terminal index that SetUpMBJTs uses, so the order cannot be
// changed on its own.
const char *MBJT_TerminalNames[] = {"collector", "base", "emitter", "substrate"};

// The template fills the table from Kind's hooks, and the entries named here are the ones this
// kind supplies itself. The quiet piecewise-linear pass selected here is the one instantiated
// beside the loads. Being constant-initialised, the table is ready before any dynamic
// initialisation runs.
constinit CktDevDescriptor MBJTcktDevDescriptor = nonlinear::analysis_table<Kind, nonlinear::PwlPass::Quiet>({
    .PreSetUp = PreSetUpMBJTs,
    .Initialize = InitializeMBJTs,
    .AC_SetUp = AC_SetUpMBJTs,
    .SpectralSetUp = SpectralSetUpMBJTs,
    .DC_Limiting = MBJT_DC_Limiting,
    .StrangeDC_Behavior = StrangeMBJT_DC_Behavior,
});

} // namespace

namespace devices::mbjt {

// Finds the storage of a model parameter for kBook. The shared lookup is given this kind's field
// table, the resistance flags and warnGiven; that last flag is the switch the safe-operating-area
// check looks at first, returning at once while it is unset. It stands outside the unnamed
// namespace because it is declared for use elsewhere.
int GetMBJTModelParamPtr(Model *m, int id, FieldRef *out, int mode)
{
    return compact::bipolar_model_lookup<Model, kMbjtModelFields, kResistanceMarks, &Model::warnGiven>(m, id, out,
                                                                                                      mode);
}

} // namespace devices::mbjt

// The public face of the kind: names, creation, destruction, set-up and the analysis table.
// QueryMBJT also passes its address on when it answers terminal queries. The query and change
// functions are not part of it; they are attached by the registration below.
DeviceDescriptor gMBJT_Descriptor = nonlinear_descriptor<MBJT_InstParams, MBJT_ModelParams, MBJT_TerminalNames>({
    .name = "MextramBJT",
    .description = "Mextram Bipolar Junction Transistor",
    .CreateInstance = CreateMBJT_Instance,
    .CreateModel = CreateMBJT_Model,
    .DestroyModel = compact::destroy_model_with_records<Model, &Model::tempList>,
    .SetUp = SetUpMBJTs,
    .analysisTable = &MBJTcktDevDescriptor,
}, -3);

// Ties the descriptor and the field tables to the four access functions, which are given by
// position: instance query, instance change, model query, model change. The two model entries are
// generated from kBook, so they apply the same lookup and refusals as creation. Constant
// initialisation lets a registry read this entry during start-up without depending on the order in
// which objects are initialised.
constinit const devices::KindRegistration devices::kMextramBJTKind =
    nonlinear_registration("MextramBJT", &gMBJT_Descriptor, &kMbjtFieldMap,
                           {QueryMBJT, ModifyMBJT_Param, compact::model_query_entry<kBook>,
                            compact::model_modify_entry<kBook>});
