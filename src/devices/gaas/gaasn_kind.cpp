// The GaAs MESFET "GaAs", the kind: its parameter tables, the model
// parameter look-up, creation of models and instances with their messages,
// queries, changes, the unit's static state and the registration.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "admin/reinit.h"
#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/gaas/gaasn_branches.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_kind.h"
#include "devices/param_fields.h"
#include "devices/param_rows.h"
#include "parser/hierarchy.h"
#include "utils/units.h"

namespace gaasn {

// These sets do more than label the help: parameter_affects_dc reads kParamAffectsDC from the
// rows, and after_change marks the DC solution stale only for rows that carry it. Cds, with kAll,
// does; Rc, with kNoDC, does not.
constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kPolarity = kParamSettable | kParamAffectsDC;
constexpr int kSettable = kParamSettable;
constexpr int kExpression = kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr int kNotDifferentiable = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC;
constexpr int kWarningLimit = kParamSettable | kParamReadable;

// The id, not the position, ties a row to the code. Ids 1 to 16 are outputs answered by
// output_value, and 17 to 24 are values that take_instance_value accepts. Model ids start above
// 1000, so a query or change can tell the two tables apart by the number alone.
ParamDef GaAsN_InstParams[] = {
    {21, "Temp", 0, "Device operating temperature", kAll, gCelsius, kTypeReal},
    {1, "Gds", 0, "Small signal drain source conductance", kParamReadable, gSiemens, kTypeReal},
    {2, "Gm", 0, "Small signal Vcs to Ids transconductance", kParamReadable, gSiemens, kTypeReal},
    {3, "Gmr", 0, "Small signal Vcd to Ids transconductance", kParamReadable, gSiemens, kTypeReal},
    {4, "Ggs", 0, "Small signal gate source conductance", kParamReadable, gSiemens, kTypeReal},
    {7, "Ggd", 0, "Small signal gate drain conductance dIgd_dVgd ", kParamReadable, gSiemens, kTypeReal},
    {11, "Cds", 0, "Small signal drain source cap. (part due to A5)", kParamReadable, gFarads, kTypeReal},
    {6, "dIgs_dVgd", 0, "Small signal Vgd to Igs transconductance", kParamReadable, gSiemens, kTypeReal},
    {9, "dIgd_dVgs", 0, "Small signal Vgs to Igd transconductance", kParamReadable, gSiemens, kTypeReal},
    {10, "dIds_dVgb", 0, "Small signal backgate to Ids conductance", kParamReadable, gSiemens, kTypeReal},
    {14, "dQgs_dVgdc", 0, "Small signal Vgdc to Qgs transcapacitance", kParamReadable, gFarads, kTypeReal},
    {16, "dQgd_dVgsc", 0, "Small signal Vgsc to Qgd transcapacitance", kParamReadable, gFarads, kTypeReal},
    {12, "dQds_dVgs", 0, "Small signal Ids current to Vgs (due to Tau and A5) ", kParamReadable, nullptr, kTypeReal},
    {5, "dIgs_dIds", 0, "Small signal Ids to Igs gain (due to R2)", kParamReadable, nullptr, kTypeReal},
    {8, "dIgd_dIds", 0, "Small signal Ids to Igd gain (due to R2)", kParamReadable, nullptr, kTypeReal},
    {17, "W", 0, "Model 7: gate finger width for (in meters).", kAll, gMeters, kTypeReal},
    {18, "N", 0, "Model 7: number of gate fingers.", kNotDifferentiable, nullptr, kTypeInteger},
    {23, "Area", 0, "scaling factor", kAll, nullptr, kTypeReal},
    {19, "NFET", 0, "N type GaAs MESFET", kSettable, nullptr, kTypeBoolean},
    {20, "PFET", 0, "P type GaAs MESFET", kSettable, nullptr, kTypeBoolean},
    {22, "Mode", 0, "Nonlinear spectral model on/off", kSettable, nullptr, kTypeInteger},
    {24, "Noise", 0, "Noise generation on/off", kSettable, nullptr, kTypeBoolean},
};

// The model parameters in help order, one row each (devices/param_rows.h).
#define GAASN_MODEL_ROWS(REAL, GIVEN, FIELD, HELP)                                                                     \
    HELP(1001, "NFET", kPolarity, nullptr, kTypeBoolean, "N type GaAs MESFET")                                         \
    HELP(1001, "NMF", kPolarity, nullptr, kTypeBoolean, "N type GaAs MESFET")                                          \
    HELP(1002, "PFET", kPolarity, nullptr, kTypeBoolean, "P type GaAs MESFET")                                         \
    HELP(1002, "PMF", kPolarity, nullptr, kTypeBoolean, "P type GaAs MESFET")                                          \
    HELP(1003, "Idsmod", kPolarity, nullptr, kTypeInteger,                                                             \
            "1=CQ 2=CC 3=Statz 4=Materka 5=Tajima 6=symbolic 7=TOM 8=Modified Materka")                                \
    HELP(1004, "Gscap", kSettable, nullptr, kTypeInteger,                                                              \
            "0=none 1=linear 2=junction 3=Statz Charge 4=symbolic 5=Statz Cap")                                        \
    HELP(1006, "Gsfwd", kSettable, nullptr, kTypeInteger, "0=none 1=linear 2=diode")                                   \
    HELP(1007, "Gsrev", kSettable, nullptr, kTypeInteger, "0=none 1=linear 2=diode 3=symbolic")                        \
    HELP(1005, "Gdcap", kSettable, nullptr, kTypeInteger, "0=none 1=linear 2=junction 3=Statz 4=symbolic")             \
    HELP(1008, "Gdfwd", kSettable, nullptr, kTypeInteger, "0=none 1=linear 2=diode")                                   \
    HELP(1009, "Gdrev", kSettable, nullptr, kTypeInteger, "0=none 1=linear 2=diode 3=symbolic")                        \
    REAL(1064, Vto, kAll, gVolts, "Pinch-off voltage", .step = 1, .initial = -2)                                       \
    REAL(1065, Beta, kAll, gAmperesPerVoltSqrd, "Transconductance parameter", .step = 0.1, .initial = 1e-4)            \
    REAL(1066, Lambda, kAll, gPerVolt, "Channel length modulation parameter", .step = 0.01)                            \
    REAL(1068, A0, kAll, gAmperes, "Model 2: Ids coefficient constant", .recompute = kClassCubic, .step = 1)           \
    REAL(1069, A1, kAll, gSiemens, "Model 2: Ids linear coefficient", .recompute = kClassCubic, .step = 0.1)           \
    REAL(1070, A2, kAll, gAmperesPerVoltSqrd, "Model 2: Ids quadratic coefficient", .recompute = kClassCubic,          \
            .step = 0.01)                                                                                              \
    REAL(1071, A3, kAll, gAmperesPerVoltCubed, "Model 2: Ids cubic coefficient", .recompute = kClassCubic,             \
            .step = 0.001)                                                                                             \
    REAL(1072, Beta2, kAll, gPerVolt, "Model 2: Pinch off change with Vds", .step = 0.01)                              \
    REAL(1067, Alpha, kAll, gVolts, "Saturation voltage: tanh parameter (alpha = gamma2)", .step = 1, .initial = 2)    \
    HELP(1067, "Gamma2", kAll, gVolts, kTypeReal, "Saturation voltage: tanh parameter (alpha = gamma2)")               \
    HELP(1067, "Gamma", kAll, gVolts, kTypeReal, "Saturation voltage: tanh parameter (alpha = gamma2)")                \
    GIVEN(1073, Rds0, Rds0Given, kAll, gOhms, "Model 2: DC conductance at Vgs=0", .check = FieldCheck::Nonzero,        \
            .step = 1)                                                                                                 \
    REAL(1074, Vdsdc, kAll, gVolts, "Model 2: Vds at `rds0' meaured bias", .step = 1)                                  \
    REAL(1075, Vds0, kAll, gVolts, "Model 2: Vds at `Ai' measured bias", .step = 1)                                    \
    HELP(1075, "Vout0", kAll, gVolts, kTypeReal, "Model 2: Vds at `Ai' measured bias")                                 \
    REAL(1076, B, kAll, gPerVolt, "Model 3: Doping tail extending parameter", .step = 0.1, .initial = 0.3)             \
    REAL(1077, Idss, kAll, gAmperes, "Model 4: Idss value", .step = 1)                                                 \
    REAL(1078, Ta, kAll, nullptr, "Model 5: `a' coefficient", .step = 0.1, .initial = -0.2)                            \
    REAL(1079, Tb, kAll, nullptr, "Model 5: `b' coefficient", .step = 0.1, .initial = 0.6)                             \
    REAL(1080, Tm, kAll, nullptr, "Model 5: `m' coefficient", .recompute = kClassTajima, .step = 1, .initial = 3)      \
    REAL(1081, Vdss, kAll, gVolts, "Model 5: drain current saturation voltage", .step = 1, .initial = 1)               \
    REAL(1082, Q, kAll, nullptr, "Model 7: exponential factor in drain current", .check = FieldCheck::NonNegative,     \
            .step = 1, .initial = 2)                                                                                   \
    REAL(1083, Tqdelta, kAll, gPerWatt, "Model 7: drain current thermal factor", .step = 1)                            \
    REAL(1084, Tqgamma, kAll, nullptr, "Model 7: pinch-off change with vds", .step = 0.001)                            \
    REAL(1092, Ucrit, kAll, nullptr, "parameter for critical field for mobility degradation", .step = 0.1)             \
    REAL(1093, Vgexp, kAll, nullptr, "exponential parameter for advanced curtice model", .step = 2, .initial = 2)      \
    REAL(1094, Gamds, kAll, nullptr, "describes the effective pinch-off combined with vds", .step = -0.01,             \
            .initial = -0.01)                                                                                          \
    REAL(1095, Sl, kAll, gSiemens, "linear region slope of vgs=0 drain characteristic", .step = 0.1, .initial = 1)     \
    REAL(1096, Kg, kAll, gPerVolt, "dependence on vgs of drain slope in linear region", .step = 0.1)                   \
    REAL(1097, Ss, kAll, gSiemens, "saturation region drain slope characteristic at vgs=0", .step = 0.1)               \
    REAL(1098, Ee, kAll, nullptr, "exponent defining dependence of saturation current", .step = 0.1, .initial = 2)     \
    REAL(1099, Ke, kAll, gPerVolt, "parameter describing dependence on gate voltage ", .step = 0.1)                    \
    REAL(1108, Kd, kAll, gPerVolt, "parameter  ", .step = 0.1, .initial = 40)                                          \
    REAL(1109, Ss0, kAll, nullptr, "", .step = 0.1)                                                                    \
    REAL(1110, Ss1, kAll, nullptr, "", .step = 0.1)                                                                    \
    REAL(1085, Trg1, kAll, gPerDegreeC, "Linear temperature coefficient for RG 1/degC ",                               \
            .check = FieldCheck::NonNegative, .step = 1e-6)                                                            \
    REAL(1086, Trs1, kAll, gPerDegreeC, "Linear temperature coefficient for RS 1/degC ",                               \
            .check = FieldCheck::NonNegative, .step = 1e-6)                                                            \
    REAL(1087, Trd1, kAll, gPerDegreeC, "Linear temperature coefficient for RD 1/degC ",                               \
            .check = FieldCheck::NonNegative, .step = 1e-6)                                                            \
    REAL(1088, Betatce, kAll, nullptr, "Linear temperature coefficient for Beta", .step = 1)                           \
    REAL(1089, Vtotc, kAll, gPerDegreeC, "Linear temperature coefficient for pinchoff voltage", .step = 1)             \
    REAL(1106, Ugw, kAll, gMeters, "gate finger width for (in meters).", .check = FieldCheck::Positive, .step = 1,     \
            .initial = 1e-6)                                                                                           \
    FIELD(1107, "Ngf", Ngf, Real, ZV_GIVEN(GaAsN_ModelData, NgfGiven), kNotDifferentiable, nullptr, kTypeInteger,      \
            "number of gate fingers.", .check = FieldCheck::Positive, .step = 1, .initial = 1)                         \
    HELP(1100, "Ids", kExpression, gAmperes, kTypeReal, "Model 6: expression ids(_v1, _v2) {Vds, Vgc}")                \
    GIVEN(1010, Rd, RdGiven, kAll, gOhms, "Drain resistance", .check = FieldCheck::Nonzero, .recompute = kClassAll,    \
            .step = 1)                                                                                                 \
    GIVEN(1011, Rs, RsGiven, kAll, gOhms, "Source resistance", .check = FieldCheck::Nonzero, .recompute = kClassAll,   \
            .step = 1)                                                                                                 \
    GIVEN(1012, Rg, RgGiven, kAll, gOhms, "Gate resistance", .check = FieldCheck::Nonzero, .recompute = kClassAll,     \
            .step = 1)                                                                                                 \
    REAL(1013, Ld, kAll, gHenries, "Drain inductance", .recompute = kClassInductors, .step = 1e-9)                     \
    REAL(1014, Ls, kAll, gHenries, "Source inductance", .recompute = kClassInductors, .step = 1e-9)                    \
    REAL(1015, Lg, kAll, gHenries, "Gate inductance", .recompute = kClassInductors, .step = 1e-9)                      \
    REAL(1020, Cds, kAll, gFarads, "Drain source capacitance", .step = 1e-12)                                          \
    REAL(1021, Rc, kNoDC, gOhms, "R for frequency dependent output conductance", .step = 1)                            \
    HELP(1021, "Rds", kNoDC, gOhms, kTypeReal, "R for frequency dependent output conductance")                         \
    REAL(1023, Crf, kNoDC, gFarads, "C for frequency dependent output conductance", .recompute = kClassDelay,          \
            .step = 1e-12)                                                                                             \
    REAL(1027, Cgs, kAll, gFarads, "Gate-source capacitance", .recompute = kClassJunction, .step = 1e-12)              \
    HELP(1027, "Cgs0", kAll, gFarads, kTypeReal, "Gate-source capacitance")                                            \
    REAL(1028, Cgd, kAll, gFarads, "Gate-drain capacitance", .recompute = kClassJunction, .step = 1e-12)               \
    HELP(1028, "Cgd0", kAll, gFarads, kTypeReal, "Gate-drain capacitance")                                             \
    HELP(1101, "Qgs", kExpression, gCharge, kTypeReal, "expression qgs(_v1, _v2) {Vgsc, Vgdc}")                        \
    HELP(1102, "Qgd", kExpression, gCharge, kTypeReal, "expression qgd(_v1, _v2) {Vgdc, Vgsc}")                        \
    REAL(1029, Eg, kAll, gElectronVolts, "Band gap", .recompute = kClassJunction, .step = 1, .initial = 1.11)          \
    REAL(1030, Fc, kAll, nullptr, "Forward-bias depletion capacitance threshold", .check = FieldCheck::BelowOne,       \
            .recompute = kClassJunction, .step = 0.5, .initial = 0.5)                                                  \
    REAL(1031, Is, kAll, gAmperes, "Gate fwd saturation current (is = js)", .check = FieldCheck::Positive,             \
            .recompute = kClassDiodes | kClassSaturation, .step = 1e-15, .initial = 1e-14)                             \
    HELP(1031, "Js", kAll, gAmperes, kTypeReal, "Gate fwd saturation current (is = js)")                               \
    REAL(1032, N, kAll, nullptr, "Emission coefficient", .check = FieldCheck::Nonzero,                                 \
            .recompute = kClassDiodes | kClassSaturation, .step = 1, .initial = 1)                                     \
    REAL(1033, Xti, kAll, nullptr, "Saturation current temperature exponent (xti=pt)",                                 \
            .recompute = kClassDiodes | kClassSaturation, .step = 1, .initial = 3)                                     \
    HELP(1033, "Pt", kAll, nullptr, kTypeReal, "Saturation current temperature exponent (xti=pt)")                     \
    REAL(1034, Imax, kAll, gAmperes, "Explosion current", .check = FieldCheck::Positive, .recompute = kClassDiodes,    \
            .step = 1, .initial = 1.6)                                                                                 \
    REAL(1035, Rf, kAll, gOhms, "Gate Source forward bias resistance", .recompute = kClassGateRes, .step = 1)          \
    HELP(1024, "Vgr", kSettable, nullptr, kTypeBoolean, "Vg(s,d)c includes voltage across Rg(s,d)")                    \
    REAL(1036, Rgs, kAll, gOhms, "Gate Source resistance (rin = rgs)", .step = 1)                                      \
    HELP(1036, "Rin", kAll, gOhms, kTypeReal, "Gate Source resistance (rin = rgs)")                                    \
    HELP(1036, "Ris", kAll, gOhms, kTypeReal, "Gate Source resistance (rin = rgs)")                                    \
    REAL(1037, Rgd, kAll, gOhms, "Gate Drain resistance", .recompute = kClassGateRes, .step = 1)                       \
    HELP(1037, "Rid", kAll, gOhms, kTypeReal, "Gate Drain resistance")                                                 \
    REAL(1038, Delta, kAll, gVolts, "Gate capacitance pinch-off transition width", .check = FieldCheck::NonNegative,   \
            .step = 0.1, .initial = 0.2)                                                                               \
    HELP(1038, "Delta2", kAll, gVolts, kTypeReal, "Gate capacitance pinch-off transition width")                       \
    GIVEN(1203, Delta1, Delta1Given, kAll, gVolts, "Capacitance saturation voltage parameter",                         \
            .check = FieldCheck::NonNegative, .step = 0.3, .initial = 0.3)                                             \
    GIVEN(1039, M, MGiven, kAll, nullptr, "P-N junction diode grading coefficient", .check = FieldCheck::Positive,     \
            .recompute = kClassJunction, .step = 1, .initial = 0.5)                                                    \
    HELP(1103, "Igd", kExpression, gAmperes, kTypeReal, "expression igd(_v1, _v2) {Vgd, Vgs}")                         \
    HELP(1104, "Igs", kExpression, gAmperes, kTypeReal, "expression igs(_v1, _v2) {Vgs, Vgd}")                         \
    REAL(1040, R1, kAll, gOhms, "Gate-Drain breakdown resistance", .step = 1)                                          \
    GIVEN(1041, R2, R2Given, kAll, gOhms, "Vbr change due to Ids", .step = 1)                                          \
    REAL(1042, Vbr, kAll, gVolts, "Breakdown voltage", .step = 1, .initial = 1e100)                                    \
    HELP(1042, "Vb0", kAll, gVolts, kTypeReal, "Breakdown voltage")                                                    \
    REAL(1043, Ir, kAll, gAmperes, "Gate rev saturation current", .check = FieldCheck::Nonzero,                        \
            .recompute = kClassDiodes | kClassSaturation, .step = 1e-15, .initial = 1e-14)                             \
    REAL(1044, Vjr, kAll, gVolts, "Breakdown junction potential.", .check = FieldCheck::Nonzero, .step = 0.1,          \
            .initial = 0.025)                                                                                          \
    HELP(1045, "Taumdl", kSettable, nullptr, kTypeBoolean,                                                             \
            "Use 2nd order Bessel polynomial to model tau effect in transient.")                                       \
    HELP(1046, "Bgf", kAll, nullptr, kTypeComplex, "Backgate voltage = bgf(freq) * Vds")                               \
    REAL(1051, Tnom, kAll, gCelsius, "Parameter measurement temperature",                                              \
            .recompute = kClassDiodes | kClassJunction | kClassSaturation, .step = 100, .flags = kFieldCelsius,        \
            .initial = kDefaultTnom)                                                                                   \
    HELP(1105, "Vcf", kAll, nullptr, kTypeComplex, "Ids control voltage = vcf(freq) * Vg(s,d)c")                       \
    REAL(1047, Tau, kAll, gSeconds, "Internal time delay", .recompute = kClassDelay, .step = 1e-12)                    \
    GIVEN(1048, A5, A5Given, kAll, gSecondsPerVolt, "Time delay proportionality constant for Vds", .step = 1e-12)      \
    REAL(1049, Pb, kAll, gVolts, "Gate junction potential (vbi = pb)", .check = FieldCheck::Positive,                  \
            .recompute = kClassJunction, .step = 0.5, .initial = 0.85)                                                 \
    HELP(1049, "Vbi", kAll, gVolts, kTypeReal, "Gate junction potential (vbi = pb)")                                   \
    REAL(1050, Idstc, kAll, gAmperesPerDegree, "Ids temperature coefficient", .step = 0.01)                            \
    REAL(1090, Vmax, kNoDC, nullptr, "Maximum junction voltage before capacitance limiting", .step = 0.5,              \
            .initial = 0.5)                                                                                            \
    REAL(1091, Tqm, kNoDC, nullptr, "Temperature coefficient for triquint junction capacitance",                       \
            .recompute = kClassJunction, .step = 0.5, .initial = 0.2)                                                  \
    REAL(1200, Fnc, kNoDC, gHertz, "Flicker-noise corner frequency", .check = FieldCheck::NonNegative, .step = 1e6)    \
    GIVEN(1201, R, RGiven, kNoDC, nullptr, "gate noise coefficient", .check = FieldCheck::NonNegative, .step = 1,      \
            .initial = 0.5)                                                                                            \
    GIVEN(1202, P, PGiven, kNoDC, nullptr, "drain noise coefficient", .check = FieldCheck::NonNegative, .step = 1,     \
            .initial = 1)                                                                                              \
    GIVEN(1204, C, CGiven, kNoDC, nullptr, "gate-drain noise correlation coefficient", .step = 1, .initial = 0.9)      \
    HELP(1111, "Secured", kSettable, nullptr, kTypeBoolean, "Secured model parameters")                                \
    HELP(1112, "Transcap", kSettable, nullptr, kTypeBoolean, "Statz model uses transcapacitor (YES,NO)")               \
    REAL(1113, Vtosc, kNotDifferentiable, gVolts, "Scalable portion of threshold voltage.",                            \
            .check = FieldCheck::NonNegative, .step = 0)                                                               \
    REAL(1114, Rgmet, kAll, gOhms, "Gate metal resistance", .check = FieldCheck::NonNegative, .step = 2)               \
    REAL(1501, wVgfwd, kWarningLimit, gVolts, "Gate junction forward bias (warning)", .check = FieldCheck::Positive,   \
            .step = 0.2)                                                                                               \
    REAL(1502, wBvgs, kWarningLimit, gVolts, "Gate-source reverse breakdown voltage (warning)",                        \
            .check = FieldCheck::Positive, .step = 5)                                                                  \
    REAL(1503, wBvgd, kWarningLimit, gVolts, "Gate-drain reverse breakdown voltage (warning)",                         \
            .check = FieldCheck::Positive, .step = 10)                                                                 \
    REAL(1505, wBvds, kWarningLimit, gVolts, "Drain-source breakdown voltage (warning)",                               \
            .check = FieldCheck::Positive, .step = 10)                                                                 \
    REAL(1504, wIdsmax, kWarningLimit, gAmperes, "Maximum drain-source current (warning)",                             \
            .check = FieldCheck::Positive, .step = 1)                                                                  \
    REAL(1506, wPmax, kWarningLimit, gWatts, "Maximum power dissipation (warning)", .check = FieldCheck::Positive,     \
            .step = 1)

// The row list is expanded twice, once for the help table and once for the field table, so a
// parameter's text and its storage cannot drift apart. A second name such as Gamma repeats the id
// of the row that holds the field, here 1067.
ParamDef GaAsN_ModelParams[] = {GAASN_MODEL_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
// The field macros take the record type from this name, so it must be defined before the expansion
// and is dropped right after it.
#define ZV_ROW_RECORD GaAsN_ModelData
// HELP rows leave nothing here. Words given only by HELP therefore need their own handling in
// take_own_word, and a look-up of such an id in this table finds no field.
const ParamField kGaAsNModelFields[] = {GAASN_MODEL_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD

const FieldMap kGaAsNFieldMap = {.model = kGaAsNModelFields};

const char *GaAsN_TerminalNames[] = {"drain", "gate", "source"};

// These ids repeat numbers from the row list for the parameters treated specially in code. A
// number changed in the list has to be changed here too, since nothing compares the two.
constexpr int kNfetId = 1001, kPfetId = 1002, kIdsmodId = 1003, kGscapId = 1004, kGdcapId = 1005,
              kGsfwdId = 1006, kGsrevId = 1007, kGdfwdId = 1008, kGdrevId = 1009, kVgrId = 1024, kTaumdlId = 1045,
              kBgfId = 1046, kVcfId = 1105, kIdsExprId = 1100, kQgsExprId = 1101, kQgdExprId = 1102,
              kIgdExprId = 1103, kIgsExprId = 1104, kSecuredId = 1111, kTranscapId = 1112, kImaxId = 1034,
              kVbrId = 1042, kRfId = 1035, kR1Id = 1040, kLdId = 1013, kLsId = 1014, kLgId = 1015;

// The symbolic variables of the expression models and the scratch flags of
// the harmonic-balance waveform step; one simulation thread.
sym_entry *V1Sym_Ptr = nullptr, *V2Sym_Ptr = nullptr;

// The pointers refer to entries of the netlist's symbol table, so they are dropped when the
// program state is reset. Creating a model looks them up again.
void reset_unit_state()
{
    V1Sym_Ptr = nullptr;
    V2Sym_Ptr = nullptr;
}

// Card reading, queries and changes share this look-up; mode tells them apart, 0 means found and
// kRefused means no such field. Looking up a row with a given mark for the card or a change can
// set that mark, which GaAsN_ModifyModel has to undo when it refuses the value.
int GetGaAsNModelParamPtr(GaAsN_ModelData *m, int id, FieldRef *out, int mode)
{
    // One such id is enough to turn the operating checks on. The limits themselves are tested one
    // by one, and wIdsmax or wPmax left at zero is not checked.
    if (id == kImaxId || (id >= 1501 && id <= 1506))
        m->WarnGiven = true;
    if (lookup_param(kGaAsNModelFields, m, id, mode, out) != 0)
        return kRefused;
    return 0;
}

namespace {

// x rounded half away from zero, held in an int.
int rounded(double x)
{
    // Converting infinity or a value that is not a number to int is undefined, so both become 0
    // first.
    if (!std::isfinite(x))
        return 0;
    // The bound lies inside the range of a 32-bit int, about 2.147e9, and leaves room for the half
    // added below.
    x = std::clamp(x, -2e9, 2e9);
    // The cast cuts toward zero, so the half is added away from zero: 2.5 gives 3, 2.4 gives 2 and
    // -2.5 gives -3.
    return (int)(x >= 0 ? x + 0.5 : x - 0.5);
}

// A breakdown voltage of 0 means none.
void transform_model_value(int id, double *held)
{
    // The largest number puts breakdown out of reach, so the evaluation needs no separate case for
    // it. Card and later changes both pass through here, the card by way of kGaAsNCard and a
    // change by way of held_value.
    if (id == kVbrId && *held == 0.0)
        *held = kLargest;
}

// A stored real as the model holds it: a temperature in kelvin, transformed
// as above.
double held_value(int id, const FieldRef &ref, double x)
{
    // Of the model rows Tnom has this flag. The conversion comes before the range check in
    // GaAsN_ModifyModel, so a check sees the number in the unit the model holds.
    double held = (ref.row->flags & kFieldCelsius) ? x + kCelsiusToKelvin : x;
    transform_model_value(id, &held);
    return held;
}

// Returns the address of the pointer so that the caller can store an expression through it. Null
// means the id is no expression word, and GaAsN_ModifyModel uses the function for that test alone.
sym_entry **expression_slot(GaAsN_ModelData *m, int id)
{
    switch (id) {
    case kIdsExprId: return &m->IdsExpr;
    case kQgsExprId: return &m->QgsExpr;
    case kQgdExprId: return &m->QgdExpr;
    case kIgdExprId: return &m->IgdExpr;
    case kIgsExprId: return &m->IgsExpr;
    default: return nullptr;
    }
}

// Covers the six gate options that share one rule, rounding and four bits. Idsmod is left out
// because it is stored without the four-bit cut.
int *option_slot(GaAsN_ModelData *m, int id)
{
    switch (id) {
    case kGscapId: return &m->Gscap;
    case kGdcapId: return &m->Gdcap;
    case kGsfwdId: return &m->Gsfwd;
    case kGsrevId: return &m->Gsrev;
    case kGdfwdId: return &m->Gdfwd;
    case kGdrevId: return &m->Gdrev;
    default: return nullptr;
    }
}

sym_entry *netlist_variable(const char *name)
{
    // Without a symbol table there are no netlist variables, and null is the plain answer.
    if (!gSym)
        return nullptr;
    // Only an existing entry is asked for, so a netlist that never uses the name does not gain a
    // variable.
    sym_entry *entry = sym_get_existing_variable(sym_root_directory(), name);
    // A name that is absent is no error here, so the status is cleared before other code can read
    // it as a failure.
    gsym_status = 0;
    return entry;
}

// The checks after the whole card was read, in their order: inductors need
// their resistors, the linear gate options need their resistances, the
// charge options couple, and every expression an option needs is given.
void finish_model(GaAsN_ModelData *m, char **error)
{
    // A series inductance is part of its resistor's branch, 1/(R + sL), so without the resistor
    // there would be no branch to hold it. An error found while reading the card is kept in
    // preference to this one.
    if (!*error && ((m->Ld != 0 && !m->RdGiven) || (m->Ls != 0 && !m->RsGiven) || (m->Lg != 0 && !m->RgGiven)))
        set_error_text(error, "Inductance not allowed if no resistance given.");
    // A linear forward path is a conductance through Rf, so a zero Rf turns option 1 into 0, none.
    // Gsfwd starts at 1, which means that a card leaving Rf at zero ends up here. Options other
    // than 1 are not touched.
    if (m->Rf == 0) {
        if (m->Gsfwd == 1)
            m->Gsfwd = 0;
        if (m->Gdfwd == 1)
            m->Gdfwd = 0;
    }
    // The same for the reverse path and R1; here Gdrev is the one that starts at 1.
    if (m->R1 == 0) {
        if (m->Gsrev == 1)
            m->Gsrev = 0;
        if (m->Gdrev == 1)
            m->Gdrev = 0;
    }
    // A charge option of this kind describes both junctions together, so one side choosing it sets
    // the other. The list order decides mixed cards: Gscap = 5 with Gdcap = 3 meets option 3 first
    // and ends as 3 and 3, while Gscap = 1 with Gdcap = 5 ends as 5 and 5.
    for (int option : {3, 6, 5}) {
        if (m->Gscap == option)
            m->Gdcap = option;
        else if (m->Gdcap == option)
            m->Gscap = option;
    }
    // Options 3 to 6 count as nonlinear; 0, 1 and 2 do not.
    auto nonlinear = [](int option) { return option >= 3 && option <= 6; };
    // Taken after the coupling above, since that can still change either option.
    m->GsCapNonlinear = nonlinear(m->Gscap);
    m->GdCapNonlinear = nonlinear(m->Gdcap);
    // This too has to follow the coupling. Option 4 is not coupled, so Qgs and Qgd are asked for
    // separately, each by its own side; for the gate currents option 3 in either direction needs
    // the expression.
    const bool missing = (m->Idsmod == 6 && !m->IdsExpr) || ((m->Gsfwd == 3 || m->Gsrev == 3) && !m->IgsExpr) ||
                         ((m->Gdfwd == 3 || m->Gdrev == 3) && !m->IgdExpr) || (m->Gscap == 4 && !m->QgsExpr) ||
                         (m->Gdcap == 4 && !m->QgdExpr);
    if (!*error && missing)
        set_error_text(error, "An expected expression is missing.\n");
    // A model without a drain current, or a Statz charge that divides by a
    // non-positive Alpha, would leave results unset or infinite: refused.
    char text[200];
    if (!known_current_model(m->Idsmod)) {
        // The name is cut to 80 characters so that the whole message fits the buffer.
        std::snprintf(text, sizeof text, "Idsmod=%d of GaAs model `%.80s' selects no drain-current model.\n",
                      m->Idsmod, m->name);
        set_error_text(error, text);
    } else if ((m->Gscap == 3 || m->Gscap == 5) && m->Alpha <= 0) {
        std::snprintf(text, sizeof text, "Alpha of GaAs model `%.80s' must be positive for its Statz gate charge.\n",
                      m->name);
        set_error_text(error, text);
    }
}

} // namespace

namespace {

// Tells the shared card reader how this kind finds a field, words its warning and adjusts a value
// before it is held. The words without a field are taken by the function passed beside it in
// CreateGaAsN_Model.
const ModelCard<GaAsN_ModelData> kGaAsNCard = {
    .lookup = GetGaAsNModelParamPtr,
    .unsupported = "Warning: parameter %s for GaAs model ",
    .transform = transform_model_value,
};

// The words no row holds, before the rows: the expressions, the complex
// factors, the transcapacitance switch, and the options, polarity words,
// drain-current model and switches, each a number. An id neither a row nor
// such a word is refused when it is no number; the rows and the
// unsupported warning take the rest.
bool take_own_word(GaAsN_ModelData *m, const DeviceParamView &p, bool *polarity_given, char **error)
{
    // Expressions are tried before anything is read as a number, because their value need not be
    // one.
    if (sym_entry **slot = expression_slot(m, p.id)) {
        if (p.expression)
            *slot = p.expression;
        else
            set_error(error, "Expected an expression for parameter `%s'.\n", p.name);
        // True means the word is used up, even when it was refused: the error is set, and the rows
        // must not handle it a second time.
        return true;
    }
    // The given mark matters apart from the value: the DC slopes use Bgf and Vcf only when it is
    // set.
    if (p.id == kBgfId || p.id == kVcfId) {
        (p.id == kBgfId ? m->BgfGiven : m->VcfGiven) = true;
        std::complex<double> z;
        if (read_complex(p.value, &z))
            (p.id == kBgfId ? m->Bgf : m->Vcf) = z;
        else
            set_error(error, kExpectedNumber, p.name);
        return true;
    }
    // This switch is stricter than the others: it wants an integer that is exactly 0 or 1, so 2 or
    // a real 1.0 is an error, whereas Vgr or Taumdl take any nonzero number as on.
    if (p.id == kTranscapId) {
        long v;
        if (p.value && p.value->type == SYM_INTEGER && read_rounded(p.value, &v) && (v == 0 || v == 1))
            m->Transcap = v != 0;
        else
            set_error(error, kExpectedBoolean, p.name);
        return true;
    }
    // From here on the word is either one number or refused.
    double x;
    if (!read_real(p.value, &x)) {
        // A row refuses it after its look-up, as it refuses any value that
        // is no number.
        if (find_field(kGaAsNModelFields, p.id))
            return false;
        set_error(error, kExpectedNumber, p.name);
        return true;
    }
    // The number is rounded and its lowest four bits are kept, so the stored option lies between 0
    // and 15: 2 stays 2 and 18 becomes 2. finish_model may still change it once the card is
    // complete.
    if (int *option = option_slot(m, p.id)) {
        *option = rounded(x) & 0xF;
        return true;
    }
    switch (p.id) {
    case kNfetId:
    case kPfetId: {
        // Each word can be negated, so NFET=0 means P type just as PFET=1 does.
        const bool p_type = p.id == kPfetId ? x != 0 : x == 0;
        // Two words conflict only when they disagree: NFET=1 with PFET=0 is accepted, NFET=1 with
        // PFET=1 is not. The first word has nothing to be compared with.
        if (*polarity_given && p_type != m->PType)
            set_error(error, kGenderConflict, p.name);
        m->PType = p_type;
        *polarity_given = true;
        return true;
    }
    // Stored as rounded; finish_model refuses a number that selects no drain-current model.
    case kIdsmodId: m->Idsmod = rounded(x); return true;
    case kVgrId: m->Vgr = x != 0; return true;
    case kTaumdlId: m->Taumdl = x != 0; return true;
    case kSecuredId: m->Secured = x != 0; return true;
    // A number with an id not listed here goes back to the card reader, which tries the rows next.
    default: return false;
    }
}

} // namespace

// Defaults come first, then the card, then the checks that need the complete card. Failures are
// reported through error, and the knot is still returned after a failed check, so a caller has to
// look at error and not just at the result.
ModelKnot *CreateGaAsN_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    GaAsN_ModelData *m = new_junction_model<GaAsN_ModelData>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    // This reaches only parameters with a row. The options, the current model, the
    // transcapacitance switch and Vcf have none, so they are set by hand below, and before the
    // card so that its values win.
    apply_defaults(kGaAsNModelFields, m);
    m->Idsmod = 3;
    // Option 1 is linear. Gsfwd and Gdrev depend on Rf and R1, and finish_model turns them off
    // again when those resistances are zero.
    m->Gsfwd = 1, m->Gsrev = 0, m->Gscap = 1, m->Gdfwd = 0, m->Gdrev = 1, m->Gdcap = 1;
    m->Transcap = true;
    // A factor of one passes the control voltage through unchanged when the card gives no Vcf.
    m->Vcf = 1.0;
    // Lives outside the callback because a polarity conflict can only be seen across several words
    // of one card.
    bool polarity_given = false;
    take_model_card(kGaAsNCard, m, count, params, error, [&](GaAsN_ModelData *model, const DeviceParamView &p) {
        return take_own_word(model, p, &polarity_given, error);
    });
    // Must follow the whole card, as parameters may come in any order and an inductance may
    // precede its resistance.
    finish_model(m, error);
    // The expressions of the symbolic models are written in _v1 and _v2, so their entries are
    // fetched now that the card has been read.
    V1Sym_Ptr = netlist_variable("_v1");
    V2Sym_Ptr = netlist_variable("_v2");
    // The maximum keeps a larger need already recorded in the circuit.
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, kSpectralArrays);
    return knot;
}

void DestroyGaAsN_Model(ModelKnot *knot)
{
    // The spectral memory hangs on the model record, so it is released while the record still
    // exists; a null knot or a knot without a model skips this step.
    if (GaAsN_ModelData *m = knot ? model_of(knot) : nullptr)
        release_spectral_memory(m, nullptr);
    destroy_junction_model<GaAsN_ModelData>(knot);
}

void DestroyGaAsN_Instance(InstKnot *instance)
{
    // As for the model, the memory goes before the record that refers to it. The null first
    // argument limits the release to this instance.
    if (GaAsN_InstData *d = record_of<GaAsN_InstData>(instance))
        release_spectral_memory(nullptr, d);
    destroy_record(instance);
}

namespace {

// An instance value the card does not take: warned of when every warning is
// asked for.
void warn_instance_value(InstKnot *instance, const char *parameter)
{
    if (gCircuit && gCircuit->GiveAllWarnings)
        warn_unsupported("Warning: parameter %s for GaAs", parameter, instance_path(instance));
}

// The card's values: the finger count an integer, the width, polarity words,
// temperature, spectral switch, area and noise switch numbers.
CardTake take_instance_value(InstKnot *instance, GaAsN_InstData *d, const GaAsN_ModelData *m,
                             const DeviceParamView &p, bool *polarity_given, char **error)
{
    // The finger count is read apart from the rest because it must be a single integer: 4 is
    // taken, while 4.0 or a list is an error.
    if (p.id == 18) {
        long n;
        if (!p.value || p.value->type != SYM_INTEGER || p.value->ndims != 0 || !read_rounded(p.value, &n)) {
            set_error(error, kExpectedInteger, p.name);
            return CardTake::Taken;
        }
        // The bounds are those of a 32-bit int, so a count of 3000000000 is held as 2147483647
        // instead of wrapping round in the cast.
        d->N = (int)std::clamp(n, -2147483647L, 2147483647L);
        if (d->N <= 0)
            set_error(error, kExpectedPositive, p.name);
        return CardTake::Taken;
    }
    // Ids 1 to 16 are outputs and cannot be set on a card; answering Unknown leaves them to the
    // shared card reader.
    if (p.id < 17 || p.id > 24)
        return CardTake::Unknown;
    double x;
    // No message is set here; the returned value tells the shared reader what was wrong.
    if (!read_real(p.value, &x))
        return CardTake::NotANumber;
    switch (p.id) {
    case 17:
        d->W = x;
        // Zero or less is an error. More than one metre is only warned about, as it suggests a
        // width written without its unit, and the value is kept.
        if (x <= 0)
            set_error(error, kExpectedPositive, p.name);
        else if (x > 1 && model_warnings_on())
            PrintErrorMessages(kLevelWarning, instance_path(instance),
                               "    The width parameter `W' (in meters) is too large.\n");
        break;
    case 19:
    case 20: {
        // The same reading as on the model card: a zero turns the word into its opposite.
        const bool p_type = p.id == 20 ? x != 0 : x == 0;
        // The model's polarity is handed over by address, or as null when the model was not found;
        // that case is refused at the end of CreateGaAsN_Instance.
        take_instance_gender(p_type, m ? &m->PType : nullptr, polarity_given, &d->PType, p.name, error);
        break;
    }
    case 21:
        // Held in kelvin. The mark separates a temperature of the instance's own from the
        // circuit's, which a query reports when the mark is not set.
        d->Temp = x + kCelsiusToKelvin;
        d->TempGiven = true;
        break;
    case 22:
        // Zero is stored but also sets an error, so a card can only leave the spectral model on.
        d->Mode = x != 0;
        if (!d->Mode)
            set_error(error, "Parameter '%s' is not yet supported.\n", p.name);
        break;
    case 23: d->Area = d->GivenArea = x; break;
    // Id 24 is what remains: the range was tested above, 18 was taken earlier and the other ids
    // have cases.
    default: d->Noise = x != 0; break;
    }
    return CardTake::Taken;
}

} // namespace

// The result is 0 in every case and errors travel through error alone. The card is read even when
// the model is unknown, which is why m is tested for null wherever it is used before the last
// check.
int CreateGaAsN_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    const GaAsN_ModelData *m = model_of(instance);
    bool polarity_given = false;
    auto take = [&](GaAsN_InstData *d, const DeviceParamView &p) {
        return take_instance_value(instance, d, m, p, &polarity_given, error);
    };
    // Sets the values that hold when the card is silent. The polarity starts as the model's, so an
    // instance without a polarity word follows it. N starts at 0, outside the range a card may
    // give, so zero means that no count was given.
    auto init = [&](GaAsN_InstData *d) {
        d->W = 1;
        d->N = 0;
        d->Temp = circuit_temperature();
        d->Area = d->GivenArea = 1;
        d->Mode = d->Noise = true;
        d->PType = m && m->PType;
    };
    if (!take_instance_card<GaAsN_InstData>({}, instance, count, params, error, take, {.own = warn_instance_value},
                                            init))
        return 0;
    // Nodes are refused only when all three are one; drain and source tied together with a
    // separate gate still pass.
    if (!m)
        set_error_text(error, "Illegal model name.");
    else if (node_of(instance, 0) == node_of(instance, 1) && node_of(instance, 1) == node_of(instance, 2))
        set_error_text(error, "Nodes must be distinct.");
    return 0;
}

namespace {

// The operating-point outputs by id; 13 and 15 are the sums a query gives
// without a table row.
bool output_value(const GaAsN_InstData *d, const GaAsN_ModelData *m, int id, double *out)
{
    // The values come from the last operating point stored in the record. The function does no
    // evaluation, so GaAsN_Query has to refresh the record first when the DC solution is stale.
    const GaAsN_SmallSignal &s = d->op;
    switch (id) {
    case 1: *out = s.Gds; return true;
    case 2: *out = s.Gm; return true;
    case 3: *out = s.Gmr; return true;
    case 4: *out = s.Ggs; return true;
    case 5: *out = s.dIgs_dIds; return true;
    case 6: *out = s.dIgs_dVgd; return true;
    case 7: *out = s.Ggd; return true;
    case 8: *out = s.dIgd_dIds; return true;
    case 9: *out = s.dIgd_dVgs; return true;
    case 10: *out = s.dIds_dVgb; return true;
    // With a finger count the value comes from the operating point, otherwise from the model
    // parameter as given.
    case 11: *out = d->N != 0 ? s.Cds : m->Cds; return true;
    case 12: *out = s.dQds_dVgs; return true;
    // The sum is the change of the whole gate charge with Vgsc, from both junctions; id 15 is its
    // counterpart for Vgdc.
    case 13: *out = s.dQgs_dVgsc + s.dQgd_dVgsc; return true;
    case 14: *out = s.dQgs_dVgdc; return true;
    case 15: *out = s.dQgs_dVgdc + s.dQgd_dVgdc; return true;
    case 16: *out = s.dQgd_dVgsc; return true;
    default: return false;
    }
}

// Searches the model table and then the instance table; their ids do not overlap. The first row
// with the id decides, so rows that are further names of one parameter should carry the same
// attributes. An id without a row counts as not acting on DC.
bool parameter_affects_dc(int id)
{
    for (const ParamDef &row : GaAsN_ModelParams)
        if (row.id == id)
            return (row.attributes & kParamAffectsDC) != 0;
    for (const ParamDef &row : GaAsN_InstParams)
        if (row.id == id)
            return (row.attributes & kParamAffectsDC) != 0;
    return false;
}

// After a stored change: the classes queue the model, the harmonic-balance
// solution is stale, and so is the DC one when the parameter acts on it.
void after_change(ModelKnot *knot, GaAsN_ModelData *m, unsigned classes, int id)
{
    // The bits are added to those still waiting, so several changes before one recomputation are
    // all covered. A change of Is adds the diode and saturation classes; one of Vto has no class
    // and queues nothing.
    if (classes) {
        m->ReinitMask |= classes;
        Reinitialize(knot, nullptr);
    }
    // The harmonic-balance solution is dropped even for a parameter such as Rc that leaves DC
    // alone.
    if (gCircuit) {
        if (parameter_affects_dc(id))
            gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
}

constexpr const char *kFrequencyText = "    Improper frequency dependence in GaAs parameters.\n";

} // namespace

int GaAsN_QueryModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    GaAsN_ModelData *m = model_of(knot);
    if (!m)
        return kRefused;
    // Tested before any value is read, so a secured model gives out neither its rows nor the
    // complex factors. The call is made for its answer to the user, and the comma then returns a
    // refusal whatever it gave.
    if (m->Secured)
        return junction_query_model("GaAs MESFET", m->name, true, nullptr, value), kRefused;
    // Both factors are complex and have no row, so they are answered before the look-up.
    if (id == kBgfId || id == kVcfId) {
        set_complex_value(value, id == kBgfId ? m->Bgf : m->Vcf);
        return 0;
    }
    FieldRef ref;
    // Words without a row, such as the gate options or the polarity, end here as refused.
    if (GetGaAsNModelParamPtr(m, id, &ref, kLookupQuery) != 0)
        return kRefused;
    return junction_query_model("GaAs MESFET", m->name, false, &ref, value) ? 0 : kRefused;
}

// Changes one parameter after set-up: the value is read, looked up, converted to model units and
// checked, and only then stored and announced through after_change. A refusal on the way leaves
// the stored value untouched.
int GaAsN_ModifyModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    GaAsN_ModelData *m = model_of(knot);
    if (!m)
        return kRefused;
    does_param_depend_on_time("model", m->name);
    if (id == kBgfId || id == kVcfId) {
        std::complex<double> z;
        if (!read_complex(value, &z))
            return kRefused;
        (id == kBgfId ? m->Bgf : m->Vcf) = z;
        (id == kBgfId ? m->BgfGiven : m->VcfGiven) = true;
        // During a frequency sweep these two factors are meant to vary, so the value is stored and
        // the solutions stay valid. Outside a sweep, tables built from the old factor are dropped
        // and the solutions that depend on it are marked stale.
        if (!gCircuit || !gCircuit->AlteringFrequency) {
            forget_frequency_tables(m);
            after_change(knot, m, 0, id);
        }
        return 0;
    }
    double x;
    if (!read_real(value, &x))
        return kRefused;
    // Bgf and Vcf, handled above, may depend on frequency; a real parameter may not.
    if (gCircuit && gCircuit->AlteringFrequency) {
        PrintErrorMessages(kLevelError, nullptr, kFrequencyText);
        return kRefused;
    }
    // Expressions stay as the card gave them: the call succeeds, stores nothing and marks nothing
    // stale.
    if (expression_slot(m, id))
        return 0;
    // The rule of finish_model again, because that function runs only once, when the model is
    // created.
    if ((id == kLdId && !m->RdGiven) || (id == kLsId && !m->RsGiven) || (id == kLgId && !m->RgGiven))
        return kRefused;
    // Taken before the look-up, which may set these marks. Afterwards a resistor added just now
    // could not be told from one the card gave.
    const bool had_resistor[] = {m->RdGiven, m->RsGiven, m->RgGiven};
    FieldRef ref;
    GaAsN_ModelData before = *m;
    if (GetGaAsNModelParamPtr(m, id, &ref, kLookupModify) != 0)
        return kRefused;
    // Converted before it is checked, so the check applies to what will be stored: a Vbr of 0
    // arrives as the largest number, and Tnom in kelvin.
    const double held = held_value(id, ref, x);
    // Zero for Rf or R1 is acceptable on a card, where finish_model then turns the linear option
    // off. That step is not repeated here, so zero is refused instead.
    const bool refused = !passes_check(ref.check, held) || ((id == kRfId || id == kR1Id) && held == 0);
    if (refused) {
        // A refused value leaves the model as it was, given marks included.
        m->RdGiven = before.RdGiven, m->RsGiven = before.RsGiven, m->RgGiven = before.RgGiven;
        // These lines cover the given marks of the row list. A new row with such a mark needs its
        // own restore here, or a refused value would leave it marked as given.
        m->R2Given = before.R2Given, m->A5Given = before.A5Given, m->Rds0Given = before.Rds0Given;
        m->MGiven = before.MGiven, m->RGiven = before.RGiven, m->PGiven = before.PGiven, m->CGiven = before.CGiven;
        m->Delta1Given = before.Delta1Given, m->NgfGiven = before.NgfGiven;
        return kRefused;
    }
    *static_cast<double *>(ref.address) = held;
    // True only for a mark that went from unset to set in this call; a new value for an existing
    // resistor does not count.
    const bool added_resistor = (!had_resistor[0] && m->RdGiven) || (!had_resistor[1] && m->RsGiven) ||
                                (!had_resistor[2] && m->RgGiven);
    if (added_resistor && !m->SeriesChangeWarned) {
        // Set-up gave the instances no node for it: it joins at the next set-up.
        PrintErrorMessages(kLevelWarning, place("model `%s'", m->name).c_str(),
                           "    A series resistor of GaAs model `%s' that set-up did not give takes effect only "
                           "at the next set-up.\n",
                           m->name);
        // One message per model is enough, however many resistors are added or changed later.
        m->SeriesChangeWarned = true;
    }
    // The row itself says which classes need recomputing, so a new parameter needs no code here,
    // just its classes in the list.
    after_change(knot, m, ref.recompute, id);
    return 0;
}

// Recomputes one instance's operating point from the DC solution at hand. It does nothing when the
// instance was not initialized or there is no solution, and the record then keeps its earlier
// values.
void op_point_alone(InstKnot *instance)
{
    GaAsN_ModelData *m = model_of(instance);
    GaAsN_InstData *d = record_of<GaAsN_InstData>(instance);
    if (m && d && d->Initialized && device_dc_solution())
        op_point_of(instance, m, d, device_dc_solution());
}

int GaAsN_Query(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    const GaAsN_InstData *d = record_of<GaAsN_InstData>(instance);
    if (!d)
        return kRefused;
    // Answered first because a terminal current is chosen by terminal and not by id.
    if (what == kQueryTerminalCurrent)
        return fet_terminal_current(*d, terminal, value);
    if (what != kQueryParamValue)
        return kRefused;
    // The instance also answers for its model: a query of Vto, 1064, on an instance is passed on
    // with the same id.
    if (id >= 1000)
        return GaAsN_QueryModel(instance->model, id, value);
    const GaAsN_ModelData *m = model_of(instance);
    if (!m)
        return kRefused;
    if (id == 21) {
        // Held in kelvin and reported in Celsius, the reverse of what the card does. Without a
        // temperature of its own the instance reports the circuit's current one.
        set_real_value(value, (d->TempGiven ? d->Temp : circuit_temperature()) - kCelsiusToKelvin);
        return 0;
    }
    if (id < 1 || id > 16)
        return kRefused;
    // A stale DC solution means the stored operating point may not match the present parameters.
    // The refresh writes to the same record d points to, so output_value below reads the new
    // numbers.
    if (gCircuit && !gCircuit->DC_SolutionValid)
        op_point_alone(instance);
    double x;
    if (!output_value(d, m, id, &x))
        return kRefused;
    set_real_value(value, x);
    return 0;
}

// Two instance parameters can be changed here, the width and the temperature; model ids are passed
// on and other instance ids are refused. The refusal comes before after_change, so it marks
// nothing stale.
int GaAsN_Modify(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    if (id >= 1000)
        return GaAsN_ModifyModel(instance->model, id, value);
    GaAsN_ModelData *m = model_of(instance);
    GaAsN_InstData *d = record_of<GaAsN_InstData>(instance);
    if (!m || !d)
        return kRefused;
    does_param_depend_on_time("device", instance_path(instance));
    double x;
    if (!read_real(value, &x))
        return kRefused;
    if (gCircuit && gCircuit->AlteringFrequency) {
        PrintErrorMessages(kLevelError, nullptr, kFrequencyText);
        return kRefused;
    }
    unsigned classes = 0;
    if (id == 17) {
        d->W = x;
        // The classes name what is derived from the changed value: the width feeds the Tajima
        // class, the temperature the diode, junction and saturation classes.
        classes = kClassTajima;
    } else if (id == 21) {
        d->Temp = x + kCelsiusToKelvin;
        d->TempGiven = true;
        classes = kClassDiodes | kClassJunction | kClassSaturation;
    } else {
        return kRefused;
    }
    // The pending classes are kept on the model, so the recomputation is queued for the model and
    // not for this instance alone.
    after_change(instance->model, m, classes, id);
    return 0;
}

// The noise of the gate and drain pair, its sensitivities and its own
// transient table; every other slot is the kit's.
constinit CktDevDescriptor GaAsNcktDevDescriptor = nonlinear::analysis_table<Kind>(
    {
        .PreSetUp = PreSetUpGaAsNs,
        .Initialize = InitializeGaAsNs,
        .SpectralSetUp = nonlinear::spectral_set_up<Kind>,
        .StrangeDC_Behavior = StrangeGaAsN_DC_Behavior,
        .dI_dParam = GaAsN_dI_dParam,
        .dI_dOpPoint = nonlinear::d_op_point<Kind>,
        .LinearNoise = nonlinear::pair_linear_noise<Kind>,
        .SpectralNoise = nonlinear::pair_spectral_noise<Kind>,
        .FM_Noise = nonlinear::pair_fm_noise<Kind>,
    });

} // namespace gaasn

using namespace gaasn;

// The three tables are template arguments, so the descriptor is tied to them at compile time. It
// holds the creation, destruction and set-up entry points, while the analysis work is reached
// through analysisTable.
DeviceDescriptor gGaAsNDescriptor = nonlinear_descriptor<GaAsN_InstParams, GaAsN_ModelParams, GaAsN_TerminalNames>({
    .name = "GaAs",
    .description = "GaAs MESFET Transistor",
    .CreateInstance = CreateGaAsN_Instance,
    .CreateModel = CreateGaAsN_Model,
    .DestroyInstance = DestroyGaAsN_Instance,
    .DestroyModel = DestroyGaAsN_Model,
    .SetUp = SetUpGaAsNs,
    .analysisTable = &GaAsNcktDevDescriptor,
});

// Joins the name, the descriptor, the field map and the four query and change functions. Those
// functions appear here and not in the descriptor, so both have to stay registered together.
constinit const devices::KindRegistration devices::kGaAsKind =
    nonlinear_registration("GaAs", &gGaAsNDescriptor, &kGaAsNFieldMap,
                           {GaAsN_Query, GaAsN_Modify, GaAsN_QueryModel, GaAsN_ModifyModel});

// A plain global function, so that code outside the namespace can reset this unit's symbol
// pointers without knowing them.
void reinit_gaasn() { gaasn::reset_unit_state(); }
