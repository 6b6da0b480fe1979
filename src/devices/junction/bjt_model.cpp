// The bipolar transistor kinds' parameter tables, their model and instance
// creation, parameter look-up, changes and queries, and their descriptors.
// BJT and KV_BJT2 share every entry; the model record says which kind it is.
#include <cmath>
#include <cstring>
#include <optional>

#include "admin/reinit.h"
#include "devices/junction/bjt.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/param_rows.h"
#include "output/output.h"
#include "utils/units.h"

using namespace devices;
using namespace devices::bjt;

namespace {

using namespace devices::row_words;
constexpr int kSmallSignal = kNoDC;

// The given mark of a model row that is a bit of the record's flags word.
#define FLAG(bit) (GivenMark{(std::ptrdiff_t)offsetof(Model, flags), (bit)})
constexpr GivenMark kNoMark{};
constexpr unsigned kSat = kRecalcSat, kFwd = kRecalcFwd, kRev = kRecalcRev, kLeakBE = kRecalcLeakBE,
                   kLeakBC = kRecalcLeakBC, kArea = kRecalcArea, kBeta = kRecalcBeta;

// The model parameters of both kinds, one row each, in help order. The first
// column says whose help table lists the row: B the BJT's, K KV_BJT2's, BK
// both; every real row is a field of the shared model record.
//   REAL(in, id, Name, given mark, attributes, unit, help, field...)
//   SERIES(in, id, Name, given mark, (KV_BJT2 start), attributes, unit, help, field...):
//       a series resistance, which KV_BJT2 starts at 1e-4 ohm (the floor its
//       normalisation keeps), counted as given so that the resistive nodes are made;
//   SWITCH(in, id, Name, given mark, attributes, unit, help, field...): the
//       switches Lateral, RbModel and Approxqb, yes/no values the creation
//       reads itself (a look-up of the model rows, which hold reals, never
//       sees them); the exact 1/q1 is asked for with Approxqb=no;
//   HELP(in, id, "name", attributes, unit, type, help): a help line without a field;
//   SPARE(id, Name, given mark, field...): a field no help table lists.
// Iss, Ns and the KV_BJT2 currents feed the temperature records and the
// area-scaled currents, so a change rebuilds those.
#define BJT_MODEL_ROWS(REAL, SERIES, SWITCH, HELP, SPARE)                                                              \
    HELP(B, 1001, "NPN", kFlag, nullptr, kTypeBoolean, "NPN bipolar transistor")                                       \
    HELP(B, 1002, "PNP", kFlag, nullptr, kTypeBoolean, "PNP bipolar transistor")                                       \
    REAL(B, 1003, Is, kNoMark, kAll, gAmperes, "Saturation current", .check = FieldCheck::Positive,                    \
            .recompute = kSat | kFwd | kRev, .step = 1e-15, .initial = 1e-16)                                          \
    HELP(B, 1003, "Js", kAll, gAmperes, kTypeReal, "Saturation current")                                               \
    REAL(B, 1004, Bf, kNoMark, kAll, nullptr, "Forward beta", .check = FieldCheck::NonzeroPositive,                    \
            .recompute = kBeta, .step = 1, .initial = 100)                                                             \
    REAL(BK, 1005, Nf, kNoMark, kAll, nullptr, "Forward emission coefficient", .check = FieldCheck::NonzeroPositive,   \
            .recompute = kFwd, .step = 1, .initial = 1)                                                                \
    REAL(BK, 1006, Vaf, FLAG(kVafGiven), kAll, gVolts, "Forward early voltage", .check = FieldCheck::NonNegative,      \
            .recompute = kRecalcEarly, .step = 1, .initial = kInfinite)                                                \
    HELP(B, 1006, "Vbf", kAll, gVolts, kTypeReal, "Forward early voltage")                                             \
    REAL(BK, 1007, Ikf, FLAG(kIkfGiven), kAll, gAmperes, "High current corner for forward beta",                       \
            .check = FieldCheck::NonNegative, .recompute = kArea, .step = 0.1, .initial = kInfinite)                   \
    HELP(B, 1007, "Jbf", kAll, gAmperes, kTypeReal, "High current corner for forward beta")                            \
    REAL(BK, 1008, Ise, kNoMark, kAll, gAmperes, "B-E leakage saturation current", .recompute = kSat | kLeakBE,        \
            .step = 1e-15)                                                                                             \
    HELP(B, 1008, "Jle", kAll, gAmperes, kTypeReal, "B-E leakage saturation current")                                  \
    REAL(BK, 1009, Ne, kNoMark, kAll, nullptr, "B-E leakage emission coef", .check = FieldCheck::NonzeroPositive,      \
            .recompute = kSat | kLeakBE, .step = 1, .initial = 1.5)                                                    \
    HELP(B, 1009, "Nle", kAll, nullptr, kTypeReal, "B-E leakage emission coef")                                        \
    REAL(B, 1010, Br, kNoMark, kAll, nullptr, "Reverse beta", .check = FieldCheck::NonzeroPositive,                    \
            .recompute = kBeta, .step = 1, .initial = 1)                                                               \
    REAL(BK, 1011, Nr, kNoMark, kAll, nullptr, "Reverse emission coefficient", .check = FieldCheck::NonzeroPositive,   \
            .recompute = kRev, .step = 1, .initial = 1)                                                                \
    REAL(BK, 1012, Var, FLAG(kVarGiven), kAll, gVolts, "Reverse early voltage", .check = FieldCheck::NonNegative,      \
            .recompute = kRecalcEarly, .step = 1, .initial = kInfinite)                                                \
    HELP(B, 1012, "Vbr", kAll, gVolts, kTypeReal, "Reverse early voltage")                                             \
    REAL(BK, 1013, Ikr, FLAG(kIkrGiven), kAll, gAmperes, "High current corner for reverse beta",                       \
            .check = FieldCheck::NonNegative, .recompute = kArea, .step = 0.1, .initial = kInfinite)                   \
    HELP(B, 1013, "Jbr", kAll, gAmperes, kTypeReal, "High current corner for reverse beta")                            \
    REAL(BK, 1014, Isc, kNoMark, kAll, gAmperes, "B-C leakage saturation current", .recompute = kSat | kLeakBC,        \
            .step = 1e-15)                                                                                             \
    HELP(B, 1014, "Jlc", kAll, gAmperes, kTypeReal, "B-C leakage saturation current")                                  \
    REAL(BK, 1015, Nc, kNoMark, kAll, nullptr, "B-C leakage emission coef", .check = FieldCheck::NonzeroPositive,      \
            .recompute = kSat | kLeakBC, .step = 1, .initial = 2)                                                      \
    HELP(B, 1015, "Nlc", kAll, nullptr, kTypeReal, "B-C leakage emission coef")                                        \
    SERIES(BK, 1016, Rb, FLAG(kRbGiven), (.flags = kFieldStartsGiven, .initial = 1e-4), kAll, gOhms,                   \
            "Zero bias base resistance", .check = FieldCheck::NonNegative, .recompute = kArea, .step = 1)              \
    REAL(B, 1017, Irb, FLAG(kRbCrowdingGiven), kAll, gAmperes, "Current for base resistance midpoint",                 \
            .check = FieldCheck::NonNegative, .recompute = kArea, .step = 1e-4, .initial = kInfinite)                  \
    HELP(B, 1017, "Jrb", kAll, gAmperes, kTypeReal, "Current for base resistance midpoint")                            \
    SERIES(B, 1018, Rbm, FLAG(kRbCrowdingGiven), (.initial = 1e-4), kAll, gOhms,                                       \
            "Minimum base resistance for high currents", .check = FieldCheck::NonNegative, .recompute = kArea,         \
            .step = 1e-3)                                                                                              \
    SERIES(BK, 1019, Re, FLAG(kReGiven), (.flags = kFieldStartsGiven, .initial = 1e-4), kAll, gOhms,                   \
            "Emitter resistance", .check = FieldCheck::NonNegative, .recompute = kArea, .step = 1)                     \
    SERIES(BK, 1020, Rc, FLAG(kRcGiven), (.flags = kFieldStartsGiven, .initial = 1e-4), kAll, gOhms,                   \
            "Collector resistance", .check = FieldCheck::NonNegative, .recompute = kArea, .step = 1)                   \
    REAL(B, 1021, Imax, kNoMark, kAll, gAmperes, "Explosion current", .check = FieldCheck::Positive,                   \
            .recompute = kLeakBE | kLeakBC | kFwd | kRev, .step = 1, .initial = 1)                                     \
    REAL(BK, 1022, Cje, kNoMark, kSmallSignal, gFarads, "B-E zero-bias junction capacitance",                          \
            .check = FieldCheck::NonNegative, .recompute = kRecalcCe, .step = 1e-12)                                   \
    REAL(BK, 1023, Vje, kNoMark, kSmallSignal, gVolts, "B-E built-in junction potential",                              \
            .check = FieldCheck::Nonzero, .recompute = kRecalcCe, .step = 0.5, .initial = 0.75)                        \
    REAL(BK, 1024, Mje, FLAG(kMjeGiven), kSmallSignal, nullptr, "B-E junction exponent", .check = FieldCheck::Nonzero, \
            .recompute = kRecalcCe, .step = 0.3, .initial = 1.0 / 3)                                                   \
    REAL(BK, 1025, Cjc, kNoMark, kSmallSignal, gFarads, "B-C zero-bias junction capacitance",                          \
            .check = FieldCheck::NonNegative, .recompute = kRecalcCc, .step = 1e-12)                                   \
    REAL(BK, 1026, Vjc, kNoMark, kSmallSignal, gVolts, "B-C built-in junction potential",                              \
            .check = FieldCheck::Nonzero, .recompute = kRecalcCc, .step = 0.5, .initial = 0.75)                        \
    REAL(BK, 1027, Mjc, FLAG(kMjcGiven), kSmallSignal, nullptr, "B-C junction exponent", .check = FieldCheck::Nonzero, \
            .recompute = kRecalcCc, .step = 0.3, .initial = 1.0 / 3)                                                   \
    REAL(B, 1028, Xcjc, kNoMark, kSmallSignal, nullptr, "Fraction of B-C capacitance tied to internal base",           \
            .check = FieldCheck::ZeroToOne, .recompute = kRecalcCbcSplit, .step = 0.01, .initial = 1)                  \
    HELP(B, 1028, "Cdis", kSmallSignal, nullptr, kTypeReal, "Fraction of B-C capacitance tied to internal base")       \
    REAL(B, 1029, Cjs, kNoMark, kSmallSignal, gFarads, "C-S zero-bias junction capacitance",                           \
            .check = FieldCheck::NonNegative, .recompute = kRecalcCs, .step = 1e-12)                                   \
    REAL(B, 1030, Vjs, kNoMark, kSmallSignal, gVolts, "C-S built-in junction potential", .check = FieldCheck::Nonzero, \
            .recompute = kRecalcCs, .step = 0.5, .initial = 0.75)                                                      \
    REAL(B, 1031, Mjs, FLAG(kMjsGiven), kSmallSignal, nullptr, "C-S junction exponent", .recompute = kRecalcCs,        \
            .step = 0.1)                                                                                               \
    REAL(BK, 1032, Fc, kNoMark, kSmallSignal, nullptr, "Junction capacitor forward-bias threshold",                    \
            .check = FieldCheck::ZeroToOne, .recompute = kRecalcCe | kRecalcCc, .step = 0.1, .initial = 0.5)           \
    REAL(BK, 1033, Tf, kNoMark, kSmallSignal, gSeconds, "Ideal forward transit time",                                  \
            .check = FieldCheck::NonNegative, .recompute = kRecalcTransit, .step = 1e-11)                              \
    REAL(BK, 1034, Xtf, kNoMark, kSmallSignal, nullptr, "Coefficient for bias dependence of `tf'",                     \
            .recompute = kRecalcTf, .step = 0.5)                                                                       \
    REAL(BK, 1035, Vtf, FLAG(kVtfGiven), kSmallSignal, gVolts, "Voltage describing Vbc dependence of `tf'",            \
            .recompute = kRecalcTf, .step = 1, .initial = kInfinite)                                                   \
    REAL(BK, 1036, Itf, kNoMark, kSmallSignal, gAmperes, "High current parameter for effect on `tf'",                  \
            .recompute = kArea, .step = 1)                                                                             \
    HELP(B, 1036, "Jtf", kSmallSignal, gAmperes, kTypeReal, "High current parameter for effect on `tf'")               \
    REAL(B, 1037, Ptf, kNoMark, kSmallSignal, gDegrees, "Excess phase at freq = 1.0/(tf*2pi) Hz",                      \
            .recompute = kRecalcExcessPhase, .step = 1)                                                                \
    REAL(BK, 1038, Tr, kNoMark, kSmallSignal, gSeconds, "Ideal reverse transit time",                                  \
            .check = FieldCheck::NonNegative, .recompute = kRecalcTransit, .step = 1e-11)                              \
    REAL(B, 1039, Xtb, kNoMark, kAll, nullptr, "Beta temperature exponent",                                            \
            .recompute = kBeta | kSat | kLeakBE | kLeakBC, .step = 0.01)                                               \
    HELP(B, 1039, "Tb", kAll, nullptr, kTypeReal, "Beta temperature exponent")                                         \
    REAL(B, 1040, Eg, kNoMark, kAll, gElectronVolts, "Band gap", .recompute = kSat | kLeakBE | kLeakBC | kFwd | kRev,  \
            .step = 1, .initial = 1.11)                                                                                \
    REAL(B, 1041, Xti, kNoMark, kAll, nullptr, "Temperature exponent for effect on Js",                                \
            .recompute = kSat | kLeakBE | kLeakBC | kFwd | kRev, .step = 1, .initial = 3)                              \
    HELP(B, 1041, "Pt", kAll, nullptr, kTypeReal, "Temperature exponent for effect on Js")                             \
    REAL(B, 1042, Tnom, kNoMark, kAll, gCelsius, "Parameter measurement temperature", .recompute = kRecalcTemperature, \
            .step = 100, .flags = kFieldCelsius, .initial = kDefaultTnom)                                              \
    REAL(B, 1043, Kf, kNoMark, kSmallSignal, nullptr, "Flicker (1/f) noise coefficient",                               \
            .check = FieldCheck::NonNegative, .step = 1)                                                               \
    REAL(B, 1044, Af, kNoMark, kSmallSignal, nullptr, "Flicker (1/f) noise exponent",                                  \
            .check = FieldCheck::NonNegative, .step = 1, .initial = 1)                                                 \
    REAL(B, 1045, Kb, kNoMark, kSmallSignal, nullptr, "Burst noise coefficient (popcorn noise)",                       \
            .check = FieldCheck::NonNegative, .step = 1)                                                               \
    REAL(B, 1046, Ab, kNoMark, kSmallSignal, nullptr, "Burst noise exponent (popcorn noise)",                          \
            .check = FieldCheck::NonNegative, .step = 1, .initial = 1)                                                 \
    REAL(B, 1047, Fb, kNoMark, kSmallSignal, gHertz, "Burst noise corner frequency (popcorn noise)",                   \
            .check = FieldCheck::Positive, .step = 1, .initial = 1)                                                    \
    REAL(B, 1072, Iss, kNoMark, kSmallSignal, gAmperes, "Collector-substrate saturation current",                      \
            .check = FieldCheck::NonNegative, .recompute = kSat, .step = 0)                                            \
    REAL(B, 1073, Ns, kNoMark, kSmallSignal, nullptr, "Collector-substrate emission coeff",                            \
            .check = FieldCheck::NonzeroPositive, .recompute = kSat, .step = 1, .initial = 1)                          \
    REAL(K, 1049, Isf, kNoMark, kAll, gAmperes, "Forward saturation current for KV_BJT2",                              \
            .check = FieldCheck::Positive, .recompute = kSat | kFwd, .step = 1e-15, .initial = 9.53e-15)               \
    REAL(K, 1050, Isr, kNoMark, kAll, gAmperes, "Reverse saturation current for KV_BJT2",                              \
            .check = FieldCheck::Positive, .recompute = kSat | kRev, .step = 1e-15, .initial = 1.01e-14)               \
    REAL(K, 1051, Ibif, kNoMark, kAll, gAmperes, "Fwd base saturation current for KV_BJT2",                            \
            .check = FieldCheck::Positive, .recompute = kSat | kFwd | kBeta, .step = 1e-15, .initial = 1.48e-16)       \
    REAL(K, 1052, Ibir, kNoMark, kAll, gAmperes, "Rev base saturation current for KV_BJT2",                            \
            .check = FieldCheck::Positive, .recompute = kSat | kRev | kBeta, .step = 1e-15, .initial = 6.71e-16)       \
    REAL(K, 1053, Nbf, kNoMark, kAll, nullptr, "KV_BJT2 forward base ideality factor",                                 \
            .check = FieldCheck::NonzeroPositive, .recompute = kFwd, .step = 1, .initial = 1.06)                       \
    REAL(K, 1054, Nbr, kNoMark, kAll, nullptr, "KV_BJT2 reverse base ideality factor",                                 \
            .check = FieldCheck::NonzeroPositive, .recompute = kRev, .step = 1, .initial = 1.04)                       \
    REAL(K, 1055, Tamb, kNoMark, kAll, gCelsius, "KV_BJT2 extraction temperature", .recompute = kRecalcTemperature,    \
            .step = 25, .flags = kFieldCelsius, .initial = kDefaultTnom)                                               \
    HELP(K, 1056, "Type", kFlag, nullptr, kTypeReal, "KV_BJT2 transistor type")                                        \
    HELP(BK, 1048, "Secured", kFlag, nullptr, kTypeBoolean, "Secured model parameters")                                \
    REAL(B, 1071, Nk, kNoMark, kSmallSignal, nullptr, "High-current roll-off coeff", .check = FieldCheck::Nonzero,     \
            .step = 1e-15, .initial = 0.5)                                                                             \
    HELP(B, 1072, "Iss", kSmallSignal, gAmperes, kTypeReal, "Collector-substrate saturation current")                  \
    HELP(B, 1073, "Ns", kSmallSignal, nullptr, kTypeReal, "Collector-substrate emission coeff")                        \
    REAL(B, 1074, Ffe, kNoMark, kSmallSignal, nullptr, "Flicker noise frequency exponent",                             \
            .check = FieldCheck::Nonzero, .step = 1, .initial = 1)                                                     \
    REAL(BK, 1101, wVsubfwd, kNoMark, kLimit, gVolts, "Substrate junction forward bias (warning)",                     \
            .check = FieldCheck::Positive, .step = 0.2)                                                                \
    REAL(BK, 1102, wBvsub, kNoMark, kLimit, gVolts, "Substrate junction reverse breakdown voltage (warning)",          \
            .check = FieldCheck::Positive, .step = 10)                                                                 \
    REAL(BK, 1103, wBvbe, kNoMark, kLimit, gVolts, "Base-emitter reverse breakdown voltage (warning)",                 \
            .check = FieldCheck::Positive, .step = 5)                                                                  \
    REAL(BK, 1104, wBvbc, kNoMark, kLimit, gVolts, "Base-collector reverse breakdown voltage (warning)",               \
            .check = FieldCheck::Positive, .step = 10)                                                                 \
    REAL(BK, 1105, wVbcfwd, kNoMark, kLimit, gVolts, "Base-collector forward bias (warning)",                          \
            .check = FieldCheck::Positive, .step = 0.5)                                                                \
    REAL(BK, 1106, wIbmax, kNoMark, kLimit, gAmperes, "Maximum base current (warning)", .check = FieldCheck::Positive, \
            .step = 0.01)                                                                                              \
    REAL(BK, 1107, wIcmax, kNoMark, kLimit, gAmperes, "Maximum collector current (warning)",                           \
            .check = FieldCheck::Positive, .step = 1)                                                                  \
    REAL(BK, 1108, wPmax, kNoMark, kLimit, gWatts, "Maximum power dissipation (warning)",                              \
            .check = FieldCheck::Positive, .step = 1)                                                                  \
    SWITCH(B, 1109, Lateral, kNoMark, kFlag, nullptr, "Lateral substrate geometry", .flags = kFieldCreateOnly)         \
    SWITCH(B, 1110, RbModel, kNoMark, kFlag, nullptr, "base resistance model: Spice=1, Nlq=0",                         \
            .flags = kFieldCreateOnly)                                                                                 \
    SWITCH(B, 2001, Approxqb, kNoMark, kFlag, nullptr, "use the approximation for Qb vs early voltage",                \
            .flags = kFieldCreateOnly, .initial = 1)                                                                   \
    HELP(BK, 2002, "Null", kFlag, nullptr, 0, "Has no effect")                                                         \
    SPARE(1057, reserved[0], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 10)                          \
    SPARE(1058, reserved[1], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 10)                          \
    SPARE(1059, reserved[2], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 10)                          \
    SPARE(1060, reserved[3], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 10)                          \
    SPARE(1061, reserved[4], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 1)                           \
    SPARE(1062, reserved[5], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 1)                           \
    SPARE(1063, reserved[6], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 1)                           \
    SPARE(1064, reserved[7], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 1)                           \
    SPARE(1065, reserved[8], kNoMark, .check = FieldCheck::Zero, .step = 0)                                            \
    SPARE(1066, reserved[9], kNoMark, .check = FieldCheck::Zero, .step = 0)                                            \
    SPARE(1067, reserved[10], kNoMark, .check = FieldCheck::Zero, .step = 0)                                           \
    SPARE(1068, reserved[11], kNoMark, .check = FieldCheck::Zero, .step = 0)                                           \
    SPARE(1069, reserved[12], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 1e-15)                      \
    SPARE(1070, reserved[13], kNoMark, .check = FieldCheck::Nonzero, .step = 0, .initial = 1e-15)

// Instance rows in help order: the values a query of the output parameters
// reads, and the defaults of a new instance (the Region and the two switches
// are read only at creation).
#define BJT_INSTANCE_ROWS(REAL, GIVEN, FIELD, HELP)                                                                    \
    REAL(1, Area, kAll, nullptr, "Junction area factor", .recompute = kRecalcSat | kRecalcArea, .step = 1,             \
            .initial = 1)                                                                                              \
    FIELD(2, "Region", Region, Integer, ZV_GIVEN_INT(Instance, RegionGiven), kFlag, nullptr, kTypeInteger,            \
            "DC operating region, 0=off, 1=on, 2=rev, 3=sat", .flags = kFieldCreateOnly, .initial = 1)                 \
    GIVEN(17, Temp, TempGiven, kAll, gCelsius, "Device operating temperature", .recompute = kRecalcTemperature,        \
            .step = 1, .flags = kFieldCelsius | kFieldCircuitTemperature)                                              \
    FIELD(3, "Gbe", G[kGBE], Real, {}, kOutput, gSiemens, kTypeReal, "Small Signal Base Emmiter Conductance",          \
            .step = 1)                                                                                                 \
    FIELD(4, "Cbe", C[kCBE], Real, {}, kOutput, gFarads, kTypeReal, "Small Signal Base Emmiter Capacitance",           \
            .step = 1)                                                                                                 \
    FIELD(8, "Gb", G[kGRb], Real, {}, kOutput, gSiemens, kTypeReal, "Small Signal External Base Conductance",          \
            .step = 1)                                                                                                 \
    FIELD(9, "Cbc", C[kCBC], Real, {}, kOutput, gFarads, kTypeReal,                                                    \
            "Small Signal Internal Base Collector Capacitance", .step = 1)                                             \
    FIELD(10, "Cbcx", C[kCBCx], Real, {}, kOutput, gFarads, kTypeReal,                                                 \
            "Small Signal External Base Collector Capacitance", .step = 1)                                             \
    FIELD(12, "Ccs", C[kCSub], Real, {}, kOutput, gFarads, kTypeReal,                                                  \
            "Small Signal Collector to Substrate Capacitance", .step = 1)                                              \
    FIELD(7, "dQbe_dVbc", C[kCBEc], Real, {}, kOutput, gFarads, kTypeReal, "Small Signal Vbc To Qbe Transcapacitance", \
            .step = 1)                                                                                                 \
    FIELD(5, "dIce_dVbe", G[kGGm], Real, {}, kOutput, gSiemens, kTypeReal, "Small Signal Forward Transconductance gm", \
            .step = 1)                                                                                                 \
    FIELD(6, "dIce_dVbc", G[kGCEc], Real, {}, kOutput, gSiemens, kTypeReal,                                            \
            "Small Signal Reverse Transconductance gmr", .step = 1)                                                    \
    FIELD(11, "dIbe_dVbc", G[kGBEc], Real, {}, kOutput, gSiemens, kTypeReal,                                           \
            "Small Signal Reverse Transconductance gmr", .step = 1)                                                    \
    FIELD(13, "dIbx_dVbe", G[kGRbBE], Real, {}, kOutput, gSiemens, kTypeReal,                                          \
            "External Base Transconductance dIbx_dVbe", .step = 1)                                                     \
    FIELD(14, "dIbx_dVbc", G[kGRbBC], Real, {}, kOutput, gSiemens, kTypeReal,                                          \
            "External Base Transconductance dIbx_dVbc", .step = 1)                                                     \
    HELP(15, "NPN", kFlag, nullptr, kTypeBoolean, "NPN bipolar transistor")                                            \
    HELP(16, "PNP", kFlag, nullptr, kTypeBoolean, "PNP bipolar transistor")                                            \
    FIELD(18, "Mode", SpectralMode, Boolean, {}, kFlag, nullptr, kTypeInteger, "Nonlinear spectral model on/off",      \
            .flags = kFieldCreateOnly, .initial = 1)                                                                   \
    FIELD(19, "Noise", NoiseOn, Boolean, {}, kFlag, nullptr, kTypeBoolean, "Noise generation on/off",                  \
            .flags = kFieldCreateOnly, .initial = 1)

// A help line of the table BJT_ROW_TABLE (BJT or KV) when the row's first
// column names it.
#define BJT_ROW_IN(in, ...) BJT_ROW_IN_TABLE(BJT_ROW_TABLE, in, __VA_ARGS__)
#define BJT_ROW_IN_TABLE(table, in, ...) BJT_ROW_PICK(table, in, __VA_ARGS__)
#define BJT_ROW_PICK(table, in, ...) BJT_ROW_##table##_##in(__VA_ARGS__)
#define BJT_ROW_BJT_B(...) __VA_ARGS__
#define BJT_ROW_BJT_BK(...) __VA_ARGS__
#define BJT_ROW_BJT_K(...)
#define BJT_ROW_KV_B(...)
#define BJT_ROW_KV_BK(...) __VA_ARGS__
#define BJT_ROW_KV_K(...) __VA_ARGS__
#define DEF_HELP(in, id, name, attrs, unit, type, text) BJT_ROW_IN(in, {id, name, 0, text, attrs, unit, type},)
#define DEF_REAL(in, id, name, mark, attrs, unit, text, ...) DEF_HELP(in, id, #name, attrs, unit, kTypeReal, text)
#define DEF_SERIES(in, id, name, mark, start, attrs, unit, text, ...)                                             \
    DEF_HELP(in, id, #name, attrs, unit, kTypeReal, text)
#define DEF_SWITCH(in, id, name, mark, attrs, unit, text, ...) DEF_HELP(in, id, #name, attrs, unit, kTypeBoolean, text)

#define BJT_ROW_TABLE BJT
ParamDef BJT_ModelParams[] = {BJT_MODEL_ROWS(DEF_REAL, DEF_SERIES, DEF_SWITCH, DEF_HELP, ZV_ROW_NONE)};
#undef BJT_ROW_TABLE
#define BJT_ROW_TABLE KV
ParamDef KVBJT2_ModelParams[] = {BJT_MODEL_ROWS(DEF_REAL, DEF_SERIES, DEF_SWITCH, DEF_HELP, ZV_ROW_NONE)};
#undef BJT_ROW_TABLE
static_assert(std::size(BJT_ModelParams) == 80);
static_assert(std::size(KVBJT2_ModelParams) == 43);

// The KV_BJT2 instance table holds the same rows.
ParamDef BJT_InstParams[] = {BJT_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
ParamDef KVBJT2_InstParams[] = {BJT_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};

#define UNPAREN(...) __VA_ARGS__
#define FIELD_REAL(in, id, name, mark, attrs, unit, text, ...) ZV_FIELD(Model, id, Real, name, mark, __VA_ARGS__),
#define FIELD_SERIES(in, id, name, mark, start, attrs, unit, text, ...)                                           \
    ZV_FIELD(Model, id, Real, name, mark, __VA_ARGS__),
#define FIELD_SPARE(id, name, mark, ...) ZV_FIELD(Model, id, Real, name, mark, __VA_ARGS__),
#define FIELD_SWITCH(in, id, name, mark, attrs, unit, text, ...) ZV_FIELD(Model, id, Boolean, name, mark, __VA_ARGS__),
#define KV_START(in, id, name, mark, start, attrs, unit, text, ...)                                               \
    ZV_FIELD(Model, id, Real, name, mark, __VA_ARGS__, UNPAREN start),
const ParamField kBjtModelFields[] = {BJT_MODEL_ROWS(FIELD_REAL, FIELD_SERIES, ZV_ROW_NONE, ZV_ROW_NONE, FIELD_SPARE)};
const ParamField kBjtSwitchRows[] = {BJT_MODEL_ROWS(ZV_ROW_NONE, ZV_ROW_NONE, FIELD_SWITCH, ZV_ROW_NONE, ZV_ROW_NONE)};
const ParamField kKvBjt2SeriesRows[] = {BJT_MODEL_ROWS(ZV_ROW_NONE, KV_START, ZV_ROW_NONE, ZV_ROW_NONE, ZV_ROW_NONE)};
#define ZV_ROW_RECORD Instance
const ParamField kBjtInstanceFields[] = {BJT_INSTANCE_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
#undef FLAG

const FieldMap kBjtFieldMap = {.instance = kBjtInstanceFields, .model = kBjtModelFields};

bool is_limit_id(int id) { return id == 1021 || (id >= 1101 && id <= 1108); }

const char *const kExpectedYesNo = "Expected a `yes'  or `no' for parameter `%s'.\n";

// Values are normalised before they are stored: a zero Early voltage, corner
// current or Vtf means "none" (infinite), KV_BJT2 keeps its series
// resistances at 1e-4 or more, and temperatures are held in kelvin.
double normalised(Model *m, int id, double x)
{
    switch (id) {
    case 1006:
    case 1007:
    case 1012:
    case 1013:
        return x == 0 ? kInfinite : x;
    case 1035:
        if (x == 0)
            x = kInfinite;
        if (x > 1e250)
            m->flags &= ~kVtfGiven;
        return x;
    case 1016:
    case 1019:
    case 1020:
        return m->kind == Kind::KV && x < 1e-4 ? 1e-4 : x;
    case 1042:
    case 1055:
        return x + kCelsiusToKelvin;
    default:
        return x;
    }
}

// The same for a value a model card holds, whose row has put a temperature
// in kelvin already.
void normalise_held(Model *m, int id, double *held)
{
    if (id != 1042 && id != 1055)
        *held = normalised(m, id, *held);
}

// A polarity assignment: NPN (0 means PNP) or PNP (nonzero means PNP).
bool polarity_is_pnp(int id, long value) { return (id == 15 || id == 1001) ? value == 0 : value != 0; }

// The words that are the kind's own: the gender words, Secured, the KV_BJT2
// type and the three switches (2002 is accepted and ignored).
bool take_own_word(Model *m, const DeviceParamView &p, char **error)
{
    long rounded = 0;
    switch (p.id) {
    case 1001:
    case 1002: {
        if (!read_rounded(p.value, &rounded)) {
            set_error(error, kExpectedNumber, p.name);
            return true;
        }
        bool pnp = polarity_is_pnp(p.id, rounded);
        if (m->polarity_given && pnp != m->pnp())
            set_error(error, kGenderConflict, p.name);
        m->polarity_given = true;
        m->flags = pnp ? (m->flags | kPNP) : (m->flags & ~kPNP);
        return true;
    }
    case 1048:
        if (read_rounded(p.value, &rounded))
            m->flags = rounded ? (m->flags | kSecured) : (m->flags & ~kSecured);
        else
            set_error(error, kExpectedNumber, p.name);
        return true;
    case 1056:
        if (read_rounded(p.value, &rounded) && (rounded == 1 || rounded == 2)) {
            m->flags = rounded == 2 ? (m->flags | kPNP) : (m->flags & ~kPNP);
            m->polarity_given = true;
        } else {
            set_error(error, "Expected a value of 1 or 2 for %s.", p.name);
        }
        return true;
    case 1109:
    case 1110:
    case 2001: {
        if (!read_rounded(p.value, &rounded) || (rounded != 0 && rounded != 1)) {
            set_error(error, kExpectedYesNo, p.name);
            return true;
        }
        bool &on = p.id == 1109 ? m->Lateral : p.id == 1110 ? m->RbModel : m->Approxqb;
        on = rounded != 0;
        return true;
    }
    case 2002: return true;
    default: return false;
    }
}

const ModelCard<Model> kBjtCard = {
    .lookup = GetBJTModelParamPtr,
    .unsupported = "Warning: parameter %s for BJT model ",
    .adjust = normalise_held,
};

ModelKnot *CreateBJT_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    Model *m = new_junction_model<Model>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    apply_defaults(kBjtModelFields, m);
    apply_defaults(kBjtSwitchRows, m);
    bool kv = anchor && anchor->descriptor && std::strcmp(anchor->descriptor->name, "KV_BJT2") == 0;
    m->kind = kv ? Kind::KV : Kind::GummelPoon;
    if (kv)
        apply_defaults(kKvBjt2SeriesRows, m);
    take_model_card(kBjtCard, m, count, params, error,
                    [&](Model *model, const DeviceParamView &p) { return take_own_word(model, p, error); });
    // The harmonic-balance load's work waveforms.
    if (gCircuit && gCircuit->MaxDeviceStates < kSpectralArrays)
        gCircuit->MaxDeviceStates = kSpectralArrays;
    return knot;
}

void free_temperature_chain(Model *m)
{
    for (TempData *t = m->tempList; t;) {
        TempData *next = t->next;
        qcl_free(t);
        t = next;
    }
    m->tempList = nullptr;
}

void DestroyBJT_Model(ModelKnot *knot)
{
    if (knot && knot->model_data)
        free_temperature_chain(model_of(knot));
    destroy_junction_model<Model>(knot);
}

Model *model_record(const InstKnot *instance)
{
    return instance->model && instance->model->model_data ? model_of(instance->model) : nullptr;
}

// The instance card through its rows (Region, Temp in Celsius, Mode and
// Noise), with the values of the kind's own first: the area with its check,
// the gender words against each other and the model's. A value that is not
// a number is refused whatever its id (one the rows do not hold is otherwise
// passed over with a warning).
int CreateBJT_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    Model *m = model_record(instance);
    auto own = [&](Instance *b, const DeviceParamView &p) -> std::optional<CardTake> {
        double x;
        long rounded;
        switch (p.id) {
        case 1:
            if (!read_real(p.value, &x))
                return CardTake::NotANumber;
            b->Area = x;
            junction_area_passes(x, p.name, error);
            return CardTake::Taken;
        case 15:
        case 16: {
            if (!read_rounded(p.value, &rounded))
                return CardTake::NotANumber;
            bool pnp = polarity_is_pnp(p.id, rounded);
            if (b->polarity_given && pnp != b->InstPNP)
                set_error(error, kGenderConflict, p.name);
            else if (m && pnp != m->pnp())
                set_error(error, kGenderOfModel, p.name);
            b->polarity_given = true;
            b->InstPNP = pnp;
            return CardTake::Taken;
        }
        case 2:
        case 17:
        case 18:
        case 19: return std::nullopt;
        default: return read_real(p.value, &x) ? CardTake::Unknown : CardTake::NotANumber;
        }
    };
    if (!take_row_card<Instance>(kBjtInstanceFields, BJT_InstParams, instance, count, params, error,
                                 {.format = "Warning: parameter %s for BJT"}, own))
        return 0;
    junction_check_instance(instance, m != nullptr, error);
    return 0;
}

// A model parameter's value as a query answers it (temperatures in Celsius).
int query_model_param(Model *m, int id, ip_pvalue *value)
{
    FieldRef ref;
    if (!m || GetBJTModelParamPtr(m, id, &ref, kLookupQuery) != 0)
        return kRefused;
    return junction_query_model("BJT", m->name, m->has(kSecured), &ref, value) ? 0 : kRefused;
}

int QueryBJTModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    return query_model_param(knot && knot->model_data ? model_of(knot) : nullptr, id, value);
}

int QueryBJT(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    Instance *b = instance_of(instance);
    Model *m = model_record(instance);
    if (b) {
        const double currents[3] = {b->Ic, b->Ib, b->Ie};
        if (const int answer = junction_terminal_query(instance, what, terminal, currents, value); answer >= 0)
            return answer;
    }
    if (what != kQueryParamValue)
        return kRefused;
    if (id >= 1000)
        return query_model_param(m, id, value);
    if (id == 17) {
        set_real_value(value, (b->TempGiven ? b->Temp : circuit_temperature()) - kCelsiusToKelvin);
        return 0;
    }
    if (id >= 3 && id <= 14 && m && gCircuit && !gCircuit->DC_SolutionValid && gCircuit->Solution &&
        b->tempData && b->tempData->complete) {
        ModelKnot list = *instance->model;
        InstKnot single = *instance;
        single.next = nullptr;
        list.next = nullptr;
        list.first_instance = &single;
        BJTsOpPoint(&list);
    }
    return query_field(kBjtInstanceFields, b, id, value);
}

// The recompute bits of a change are applied by the next Initialize call.
void queue_recompute(ModelKnot *knot, Model *m, InstKnot *instance, unsigned recompute)
{
    if (recompute == 0)
        return;
    m->RecalcPending |= recompute;
    m->RecalcSinceAC |= recompute;
    Reinitialize(knot, instance);
}

void invalidate_solutions(int id, int attributes)
{
    if (!gCircuit)
        return;
    if (gCircuit->DC_SolutionValid && (attributes & kParamAffectsDC))
        gCircuit->DC_SolutionValid = 0;
    if (id < 1043 || id > 1047)
        gCircuit->HB_SolutionValid = 0;
}

int attributes_of(const DeviceDescriptor *kind, int id)
{
    auto search = [id](const ParamDef *table, int count) {
        for (int k = 0; k < count; ++k)
            if (table[k].id == id)
                return table[k].attributes;
        return 0;
    };
    return id < 1000 ? search(kind->instanceParams, kind->instanceParamCount)
                     : search(kind->modelParams, kind->modelParamCount);
}

// A change that would need an internal node or template that set-up did not
// make is refused: the loads could not place it, and dropping Rb to zero
// would leave an internal base node without a connection.
bool needs_missing_node(const ModelKnot *knot, int id, double x)
{
    return for_each_instance_of(knot, [&](InstKnot *instance) {
        const Instance *b = instance_of(instance);
        if (!b->tempData)
            return 0;
        switch (id) {
        case 1016:
            if (b->hasRb != (x != 0))
                return 1;
            break;
        case 1017:
        case 1018:
            if (!b->hasCrowding)
                return 1;
            break;
        case 1019:
            if (!b->hasRe)
                return 1;
            break;
        case 1020:
            if (!b->hasRc)
                return 1;
            break;
        case 1028:
            if (b->hasRb && !b->hasSplit && x != 1)
                return 1;
            break;
        default: break;
        }
        return 0;
    }) != 0;
}

int modify_model_param(ModelKnot *knot, InstKnot *instance, int id, ip_pvalue *value)
{
    Model *m = knot && knot->model_data ? model_of(knot) : nullptr;
    if (!m)
        return kRefused;
    double x;
    if (!junction_change_allowed(!instance, instance ? instance_path(instance) : m->name,
                                 "    Improper frequency dependence in BJT parameters.\n") ||
        !read_real(value, &x))
        return kRefused;
    // Look up without marking first: a refused value must leave the model as it was.
    FieldRef ref;
    unsigned flags_before = m->flags;
    if (GetBJTModelParamPtr(m, id, &ref, 0) != 0)
        return kRefused;
    x = normalised(m, id, x);
    if (!passes_check(ref.check, x) || needs_missing_node(knot, id, x)) {
        m->flags = flags_before;
        return kRefused;
    }
    GetBJTModelParamPtr(m, id, &ref, kLookupModify);
    *static_cast<double *>(ref.address) = x;
    queue_recompute(knot, m, instance, ref.recompute);
    invalidate_solutions(id, attributes_of(knot->descriptor, id));
    return 0;
}

int ModifyBJTModel(ModelKnot *knot, int id, ip_pvalue *value) { return modify_model_param(knot, nullptr, id, value); }

int ModifyBJT_Param(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    Instance *b = instance_of(instance);
    ModelKnot *knot = instance->model;
    Model *m = model_record(instance);
    if (!m)
        return kRefused;
    if (id != 1 && id != 17)
        return modify_model_param(knot, instance, id, value);
    does_param_depend_on_time("device", instance_path(instance));
    double x;
    if (!read_real(value, &x))
        return kRefused;
    if (id == 1) {
        if (!junction_area_passes(x, nullptr, nullptr))
            return kRefused;
        b->Area = x;
        queue_recompute(knot, m, instance, kRecalcSat | kRecalcArea);
    } else {
        b->Temp = x + kCelsiusToKelvin;
        b->TempGiven = true;
        queue_recompute(knot, m, instance, kRecalcTemperature);
    }
    invalidate_solutions(id, kParamAffectsDC);
    return 0;
}

} // namespace

namespace devices::bjt {

int GetBJTModelParamPtr(Model *m, int id, FieldRef *out, int mode)
{
    if (lookup_param(kBjtModelFields, m, id, mode & kLookupMarkGiven, out) != 0)
        return kRefused;
    // Looking Ptf up switches the excess-phase factors on; looking a limit up
    // switches the operating-limit checks on, whatever the mode.
    if (id == 1037)
        m->flags |= kPtfGiven;
    if (is_limit_id(id))
        m->flags |= kOperatingLimitsGiven;
    return 0;
}

} // namespace devices::bjt

namespace {

const char *BJT_TerminalNames[] = {"collector", "base", "emitter"};

constinit CktDevDescriptor BJTcktDevDescriptor = nonlinear::analysis_table<KindTraits, nonlinear::PwlPass::Quiet>({
    .PreSetUp = PreSetUpBJTs,
    .Initialize = InitializeBJTs,
    .AC_SetUp = AC_SetUpBJTs,
    .SpectralSetUp = nonlinear::spectral_set_up<KindTraits>,
    .DC_Limiting = BJT_DC_Limiting,
    .StrangeDC_Behavior = StrangeBJT_DC_Behavior,
    .dI_dParam = BJT_dI_dParam,
    .dI_dOpPoint = nonlinear::d_op_point<KindTraits>,
});

} // namespace

namespace {

// BJT and KV_BJT2 differ only in their name, description and tables: every
// entry is shared, and the model record says which kind it is.
constexpr DeviceDescriptor kBjtEntries = {
    .CreateInstance = CreateBJT_Instance,
    .CreateModel = CreateBJT_Model,
    .DestroyModel = DestroyBJT_Model,
    .SetUp = SetUpBJTs,
    .analysisTable = &BJTcktDevDescriptor,
};

template <auto &InstanceTable, auto &ModelTable>
constexpr DeviceDescriptor bjt_descriptor(const char *name, const char *description)
{
    return named_descriptor(nonlinear_descriptor<InstanceTable, ModelTable, BJT_TerminalNames>(kBjtEntries, -3), name,
                            description);
}

constexpr devices::KindRegistration bjt_registration(const char *name, DeviceDescriptor *descriptor)
{
    return nonlinear_registration(name, descriptor, &kBjtFieldMap,
                                  {QueryBJT, ModifyBJT_Param, QueryBJTModel, ModifyBJTModel});
}

} // namespace

DeviceDescriptor gBJT_Descriptor = bjt_descriptor<BJT_InstParams, BJT_ModelParams>("BJT", "Bipolar Junction Transistor");
DeviceDescriptor gKVBJT2_Descriptor =
    bjt_descriptor<KVBJT2_InstParams, KVBJT2_ModelParams>("KV_BJT2", "ZV Kelvo Bipolar Junction Transistor");

constinit const devices::KindRegistration devices::kBJTKind = bjt_registration("BJT", &gBJT_Descriptor);
constinit const devices::KindRegistration devices::kKVBJT2Kind = bjt_registration("KV_BJT2", &gKVBJT2_Descriptor);
