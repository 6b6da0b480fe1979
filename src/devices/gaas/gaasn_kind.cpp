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
#include "devices/param_fields.h"
#include "parser/hierarchy.h"
#include "utils/units.h"

namespace gaasn {

constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kPolarity = kParamSettable | kParamAffectsDC;
constexpr int kSettable = kParamSettable;
constexpr int kExpression = kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr int kNotDifferentiable = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC;
constexpr int kWarningLimit = kParamSettable | kParamReadable;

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

ParamDef GaAsN_ModelParams[] = {
    {1001, "NFET", 0, "N type GaAs MESFET", kPolarity, nullptr, kTypeBoolean},
    {1001, "NMF", 0, "N type GaAs MESFET", kPolarity, nullptr, kTypeBoolean},
    {1002, "PFET", 0, "P type GaAs MESFET", kPolarity, nullptr, kTypeBoolean},
    {1002, "PMF", 0, "P type GaAs MESFET", kPolarity, nullptr, kTypeBoolean},
    {1003, "Idsmod", 0, "1=CQ 2=CC 3=Statz 4=Materka 5=Tajima 6=symbolic 7=TOM 8=Modified Materka", kPolarity, nullptr, kTypeInteger},
    {1004, "Gscap", 0, "0=none 1=linear 2=junction 3=Statz Charge 4=symbolic 5=Statz Cap", kSettable, nullptr, kTypeInteger},
    {1006, "Gsfwd", 0, "0=none 1=linear 2=diode", kSettable, nullptr, kTypeInteger},
    {1007, "Gsrev", 0, "0=none 1=linear 2=diode 3=symbolic", kSettable, nullptr, kTypeInteger},
    {1005, "Gdcap", 0, "0=none 1=linear 2=junction 3=Statz 4=symbolic", kSettable, nullptr, kTypeInteger},
    {1008, "Gdfwd", 0, "0=none 1=linear 2=diode", kSettable, nullptr, kTypeInteger},
    {1009, "Gdrev", 0, "0=none 1=linear 2=diode 3=symbolic", kSettable, nullptr, kTypeInteger},
    {1064, "Vto", 0, "Pinch-off voltage", kAll, gVolts, kTypeReal},
    {1065, "Beta", 0, "Transconductance parameter", kAll, gAmperesPerVoltSqrd, kTypeReal},
    {1066, "Lambda", 0, "Channel length modulation parameter", kAll, gPerVolt, kTypeReal},
    {1068, "A0", 0, "Model 2: Ids coefficient constant", kAll, gAmperes, kTypeReal},
    {1069, "A1", 0, "Model 2: Ids linear coefficient", kAll, gSiemens, kTypeReal},
    {1070, "A2", 0, "Model 2: Ids quadratic coefficient", kAll, gAmperesPerVoltSqrd, kTypeReal},
    {1071, "A3", 0, "Model 2: Ids cubic coefficient", kAll, gAmperesPerVoltCubed, kTypeReal},
    {1072, "Beta2", 0, "Model 2: Pinch off change with Vds", kAll, gPerVolt, kTypeReal},
    {1067, "Alpha", 0, "Saturation voltage: tanh parameter (alpha = gamma2)", kAll, gVolts, kTypeReal},
    {1067, "Gamma2", 0, "Saturation voltage: tanh parameter (alpha = gamma2)", kAll, gVolts, kTypeReal},
    {1067, "Gamma", 0, "Saturation voltage: tanh parameter (alpha = gamma2)", kAll, gVolts, kTypeReal},
    {1073, "Rds0", 0, "Model 2: DC conductance at Vgs=0", kAll, gOhms, kTypeReal},
    {1074, "Vdsdc", 0, "Model 2: Vds at `rds0' meaured bias", kAll, gVolts, kTypeReal},
    {1075, "Vds0", 0, "Model 2: Vds at `Ai' measured bias", kAll, gVolts, kTypeReal},
    {1075, "Vout0", 0, "Model 2: Vds at `Ai' measured bias", kAll, gVolts, kTypeReal},
    {1076, "B", 0, "Model 3: Doping tail extending parameter", kAll, gPerVolt, kTypeReal},
    {1077, "Idss", 0, "Model 4: Idss value", kAll, gAmperes, kTypeReal},
    {1078, "Ta", 0, "Model 5: `a' coefficient", kAll, nullptr, kTypeReal},
    {1079, "Tb", 0, "Model 5: `b' coefficient", kAll, nullptr, kTypeReal},
    {1080, "Tm", 0, "Model 5: `m' coefficient", kAll, nullptr, kTypeReal},
    {1081, "Vdss", 0, "Model 5: drain current saturation voltage", kAll, gVolts, kTypeReal},
    {1082, "Q", 0, "Model 7: exponential factor in drain current", kAll, nullptr, kTypeReal},
    {1083, "Tqdelta", 0, "Model 7: drain current thermal factor", kAll, gPerWatt, kTypeReal},
    {1084, "Tqgamma", 0, "Model 7: pinch-off change with vds", kAll, nullptr, kTypeReal},
    {1092, "Ucrit", 0, "parameter for critical field for mobility degradation", kAll, nullptr, kTypeReal},
    {1093, "Vgexp", 0, "exponential parameter for advanced curtice model", kAll, nullptr, kTypeReal},
    {1094, "Gamds", 0, "describes the effective pinch-off combined with vds", kAll, nullptr, kTypeReal},
    {1095, "Sl", 0, "linear region slope of vgs=0 drain characteristic", kAll, gSiemens, kTypeReal},
    {1096, "Kg", 0, "dependence on vgs of drain slope in linear region", kAll, gPerVolt, kTypeReal},
    {1097, "Ss", 0, "saturation region drain slope characteristic at vgs=0", kAll, gSiemens, kTypeReal},
    {1098, "Ee", 0, "exponent defining dependence of saturation current", kAll, nullptr, kTypeReal},
    {1099, "Ke", 0, "parameter describing dependence on gate voltage ", kAll, gPerVolt, kTypeReal},
    {1108, "Kd", 0, "parameter  ", kAll, gPerVolt, kTypeReal},
    {1109, "Ss0", 0, "", kAll, nullptr, kTypeReal},
    {1110, "Ss1", 0, "", kAll, nullptr, kTypeReal},
    {1085, "Trg1", 0, "Linear temperature coefficient for RG 1/degC ", kAll, gPerDegreeC, kTypeReal},
    {1086, "Trs1", 0, "Linear temperature coefficient for RS 1/degC ", kAll, gPerDegreeC, kTypeReal},
    {1087, "Trd1", 0, "Linear temperature coefficient for RD 1/degC ", kAll, gPerDegreeC, kTypeReal},
    {1088, "Betatce", 0, "Linear temperature coefficient for Beta", kAll, nullptr, kTypeReal},
    {1089, "Vtotc", 0, "Linear temperature coefficient for pinchoff voltage", kAll, gPerDegreeC, kTypeReal},
    {1106, "Ugw", 0, "gate finger width for (in meters).", kAll, gMeters, kTypeReal},
    {1107, "Ngf", 0, "number of gate fingers.", kNotDifferentiable, nullptr, kTypeInteger},
    {1100, "Ids", 0, "Model 6: expression ids(_v1, _v2) {Vds, Vgc}", kExpression, gAmperes, kTypeReal},
    {1010, "Rd", 0, "Drain resistance", kAll, gOhms, kTypeReal},
    {1011, "Rs", 0, "Source resistance", kAll, gOhms, kTypeReal},
    {1012, "Rg", 0, "Gate resistance", kAll, gOhms, kTypeReal},
    {1013, "Ld", 0, "Drain inductance", kAll, gHenries, kTypeReal},
    {1014, "Ls", 0, "Source inductance", kAll, gHenries, kTypeReal},
    {1015, "Lg", 0, "Gate inductance", kAll, gHenries, kTypeReal},
    {1020, "Cds", 0, "Drain source capacitance", kAll, gFarads, kTypeReal},
    {1021, "Rc", 0, "R for frequency dependent output conductance", kNoDC, gOhms, kTypeReal},
    {1021, "Rds", 0, "R for frequency dependent output conductance", kNoDC, gOhms, kTypeReal},
    {1023, "Crf", 0, "C for frequency dependent output conductance", kNoDC, gFarads, kTypeReal},
    {1027, "Cgs", 0, "Gate-source capacitance", kAll, gFarads, kTypeReal},
    {1027, "Cgs0", 0, "Gate-source capacitance", kAll, gFarads, kTypeReal},
    {1028, "Cgd", 0, "Gate-drain capacitance", kAll, gFarads, kTypeReal},
    {1028, "Cgd0", 0, "Gate-drain capacitance", kAll, gFarads, kTypeReal},
    {1101, "Qgs", 0, "expression qgs(_v1, _v2) {Vgsc, Vgdc}", kExpression, gCharge, kTypeReal},
    {1102, "Qgd", 0, "expression qgd(_v1, _v2) {Vgdc, Vgsc}", kExpression, gCharge, kTypeReal},
    {1029, "Eg", 0, "Band gap", kAll, gElectronVolts, kTypeReal},
    {1030, "Fc", 0, "Forward-bias depletion capacitance threshold", kAll, nullptr, kTypeReal},
    {1031, "Is", 0, "Gate fwd saturation current (is = js)", kAll, gAmperes, kTypeReal},
    {1031, "Js", 0, "Gate fwd saturation current (is = js)", kAll, gAmperes, kTypeReal},
    {1032, "N", 0, "Emission coefficient", kAll, nullptr, kTypeReal},
    {1033, "Xti", 0, "Saturation current temperature exponent (xti=pt)", kAll, nullptr, kTypeReal},
    {1033, "Pt", 0, "Saturation current temperature exponent (xti=pt)", kAll, nullptr, kTypeReal},
    {1034, "Imax", 0, "Explosion current", kAll, gAmperes, kTypeReal},
    {1035, "Rf", 0, "Gate Source forward bias resistance", kAll, gOhms, kTypeReal},
    {1024, "Vgr", 0, "Vg(s,d)c includes voltage across Rg(s,d)", kSettable, nullptr, kTypeBoolean},
    {1036, "Rgs", 0, "Gate Source resistance (rin = rgs)", kAll, gOhms, kTypeReal},
    {1036, "Rin", 0, "Gate Source resistance (rin = rgs)", kAll, gOhms, kTypeReal},
    {1036, "Ris", 0, "Gate Source resistance (rin = rgs)", kAll, gOhms, kTypeReal},
    {1037, "Rgd", 0, "Gate Drain resistance", kAll, gOhms, kTypeReal},
    {1037, "Rid", 0, "Gate Drain resistance", kAll, gOhms, kTypeReal},
    {1038, "Delta", 0, "Gate capacitance pinch-off transition width", kAll, gVolts, kTypeReal},
    {1038, "Delta2", 0, "Gate capacitance pinch-off transition width", kAll, gVolts, kTypeReal},
    {1203, "Delta1", 0, "Capacitance saturation voltage parameter", kAll, gVolts, kTypeReal},
    {1039, "M", 0, "P-N junction diode grading coefficient", kAll, nullptr, kTypeReal},
    {1103, "Igd", 0, "expression igd(_v1, _v2) {Vgd, Vgs}", kExpression, gAmperes, kTypeReal},
    {1104, "Igs", 0, "expression igs(_v1, _v2) {Vgs, Vgd}", kExpression, gAmperes, kTypeReal},
    {1040, "R1", 0, "Gate-Drain breakdown resistance", kAll, gOhms, kTypeReal},
    {1041, "R2", 0, "Vbr change due to Ids", kAll, gOhms, kTypeReal},
    {1042, "Vbr", 0, "Breakdown voltage", kAll, gVolts, kTypeReal},
    {1042, "Vb0", 0, "Breakdown voltage", kAll, gVolts, kTypeReal},
    {1043, "Ir", 0, "Gate rev saturation current", kAll, gAmperes, kTypeReal},
    {1044, "Vjr", 0, "Breakdown junction potential.", kAll, gVolts, kTypeReal},
    {1045, "Taumdl", 0, "Use 2nd order Bessel polynomial to model tau effect in transient.", kSettable, nullptr, kTypeBoolean},
    {1046, "Bgf", 0, "Backgate voltage = bgf(freq) * Vds", kAll, nullptr, kTypeComplex},
    {1051, "Tnom", 0, "Parameter measurement temperature", kAll, gCelsius, kTypeReal},
    {1105, "Vcf", 0, "Ids control voltage = vcf(freq) * Vg(s,d)c", kAll, nullptr, kTypeComplex},
    {1047, "Tau", 0, "Internal time delay", kAll, gSeconds, kTypeReal},
    {1048, "A5", 0, "Time delay proportionality constant for Vds", kAll, gSecondsPerVolt, kTypeReal},
    {1049, "Pb", 0, "Gate junction potential (vbi = pb)", kAll, gVolts, kTypeReal},
    {1049, "Vbi", 0, "Gate junction potential (vbi = pb)", kAll, gVolts, kTypeReal},
    {1050, "Idstc", 0, "Ids temperature coefficient", kAll, gAmperesPerDegree, kTypeReal},
    {1090, "Vmax", 0, "Maximum junction voltage before capacitance limiting", kNoDC, nullptr, kTypeReal},
    {1091, "Tqm", 0, "Temperature coefficient for triquint junction capacitance", kNoDC, nullptr, kTypeReal},
    {1200, "Fnc", 0, "Flicker-noise corner frequency", kNoDC, gHertz, kTypeReal},
    {1201, "R", 0, "gate noise coefficient", kNoDC, nullptr, kTypeReal},
    {1202, "P", 0, "drain noise coefficient", kNoDC, nullptr, kTypeReal},
    {1204, "C", 0, "gate-drain noise correlation coefficient", kNoDC, nullptr, kTypeReal},
    {1111, "Secured", 0, "Secured model parameters", kSettable, nullptr, kTypeBoolean},
    {1112, "Transcap", 0, "Statz model uses transcapacitor (YES,NO)", kSettable, nullptr, kTypeBoolean},
    {1113, "Vtosc", 0, "Scalable portion of threshold voltage.", kNotDifferentiable, gVolts, kTypeReal},
    {1114, "Rgmet", 0, "Gate metal resistance", kAll, gOhms, kTypeReal},
    {1501, "wVgfwd", 0, "Gate junction forward bias (warning)", kWarningLimit, gVolts, kTypeReal},
    {1502, "wBvgs", 0, "Gate-source reverse breakdown voltage (warning)", kWarningLimit, gVolts, kTypeReal},
    {1503, "wBvgd", 0, "Gate-drain reverse breakdown voltage (warning)", kWarningLimit, gVolts, kTypeReal},
    {1505, "wBvds", 0, "Drain-source breakdown voltage (warning)", kWarningLimit, gVolts, kTypeReal},
    {1504, "wIdsmax", 0, "Maximum drain-source current (warning)", kWarningLimit, gAmperes, kTypeReal},
    {1506, "wPmax", 0, "Maximum power dissipation (warning)", kWarningLimit, gWatts, kTypeReal},
};

#define GM(id, member, ...) ZV_FIELD(GaAsN_ModelData, id, Real, member, {}, __VA_ARGS__)
#define GM_GIVEN(id, member, given, ...) ZV_FIELD(GaAsN_ModelData, id, Real, member, ZV_GIVEN(GaAsN_ModelData, given), __VA_ARGS__)
const ParamField kGaAsNModelFields[] = {
    GM(1064, Vto, .step = 1, .initial = -2),
    GM(1065, Beta, .step = 0.1, .initial = 1e-4),
    GM(1066, Lambda, .step = 0.01),
    GM(1068, A0, .recompute = 0x80, .step = 1),
    GM(1069, A1, .recompute = 0x80, .step = 0.1),
    GM(1070, A2, .recompute = 0x80, .step = 0.01),
    GM(1071, A3, .recompute = 0x80, .step = 0.001),
    GM(1072, Beta2, .step = 0.01),
    GM(1067, Alpha, .step = 1, .initial = 2),
    GM_GIVEN(1073, Rds0, Rds0Given, .check = FieldCheck::Nonzero, .step = 1),
    GM(1074, Vdsdc, .step = 1),
    GM(1075, Vds0, .step = 1),
    GM(1076, B, .step = 0.1, .initial = 0.3),
    GM(1077, Idss, .step = 1),
    GM(1078, Ta, .step = 0.1, .initial = -0.2),
    GM(1079, Tb, .step = 0.1, .initial = 0.6),
    GM(1080, Tm, .recompute = 0x100, .step = 1, .initial = 3),
    GM(1081, Vdss, .step = 1, .initial = 1),
    GM(1082, Q, .check = FieldCheck::NonNegative, .step = 1, .initial = 2),
    GM(1083, Tqdelta, .step = 1),
    GM(1084, Tqgamma, .step = 0.001),
    GM(1092, Ucrit, .step = 0.1),
    GM(1093, Vgexp, .step = 2, .initial = 2),
    GM(1094, Gamds, .step = -0.01, .initial = -0.01),
    GM(1095, Sl, .step = 0.1, .initial = 1),
    GM(1096, Kg, .step = 0.1),
    GM(1097, Ss, .step = 0.1),
    GM(1098, Ee, .step = 0.1, .initial = 2),
    GM(1099, Ke, .step = 0.1),
    GM(1108, Kd, .step = 0.1, .initial = 40),
    GM(1109, Ss0, .step = 0.1),
    GM(1110, Ss1, .step = 0.1),
    GM(1085, Trg1, .check = FieldCheck::NonNegative, .step = 1e-6),
    GM(1086, Trs1, .check = FieldCheck::NonNegative, .step = 1e-6),
    GM(1087, Trd1, .check = FieldCheck::NonNegative, .step = 1e-6),
    GM(1088, Betatce, .step = 1),
    GM(1089, Vtotc, .step = 1),
    GM(1106, Ugw, .check = FieldCheck::Positive, .step = 1, .initial = 1e-6),
    GM_GIVEN(1107, Ngf, NgfGiven, .check = FieldCheck::Positive, .step = 1, .initial = 1),
    GM_GIVEN(1010, Rd, RdGiven, .check = FieldCheck::Nonzero, .recompute = kClassAll, .step = 1),
    GM_GIVEN(1011, Rs, RsGiven, .check = FieldCheck::Nonzero, .recompute = kClassAll, .step = 1),
    GM_GIVEN(1012, Rg, RgGiven, .check = FieldCheck::Nonzero, .recompute = kClassAll, .step = 1),
    GM(1013, Ld, .recompute = 0x10, .step = 1e-9),
    GM(1014, Ls, .recompute = 0x10, .step = 1e-9),
    GM(1015, Lg, .recompute = 0x10, .step = 1e-9),
    GM(1020, Cds, .step = 1e-12),
    GM(1021, Rc, .step = 1),
    GM(1023, Crf, .recompute = 0x20, .step = 1e-12),
    GM(1027, Cgs, .recompute = 0x2, .step = 1e-12),
    GM(1028, Cgd, .recompute = 0x2, .step = 1e-12),
    GM(1029, Eg, .recompute = 0x2, .step = 1, .initial = 1.11),
    GM(1030, Fc, .check = FieldCheck::BelowOne, .recompute = 0x2, .step = 0.5, .initial = 0.5),
    GM(1031, Is, .check = FieldCheck::Positive, .recompute = 0x5, .step = 1e-15, .initial = 1e-14),
    GM(1032, N, .check = FieldCheck::Nonzero, .recompute = 0x5, .step = 1, .initial = 1),
    GM(1033, Xti, .recompute = 0x5, .step = 1, .initial = 3),
    GM(1034, Imax, .check = FieldCheck::Positive, .recompute = 0x1, .step = 1, .initial = 1.6),
    GM(1035, Rf, .recompute = 0x8, .step = 1),
    GM(1036, Rgs, .step = 1),
    GM(1037, Rgd, .recompute = 0x8, .step = 1),
    GM(1038, Delta, .check = FieldCheck::NonNegative, .step = 0.1, .initial = 0.2),
    GM_GIVEN(1203, Delta1, Delta1Given, .check = FieldCheck::NonNegative, .step = 0.3, .initial = 0.3),
    GM_GIVEN(1039, M, MGiven, .check = FieldCheck::Positive, .recompute = 0x2, .step = 1, .initial = 0.5),
    GM(1040, R1, .step = 1),
    GM_GIVEN(1041, R2, R2Given, .step = 1),
    GM(1042, Vbr, .step = 1, .initial = 1e100),
    GM(1043, Ir, .check = FieldCheck::Nonzero, .recompute = 0x5, .step = 1e-15, .initial = 1e-14),
    GM(1044, Vjr, .check = FieldCheck::Nonzero, .step = 0.1, .initial = 0.025),
    GM(1051, Tnom, .recompute = 0x7, .step = 100, .flags = kFieldCelsius, .initial = kDefaultTnom),
    GM(1047, Tau, .recompute = 0x20, .step = 1e-12),
    GM_GIVEN(1048, A5, A5Given, .step = 1e-12),
    GM(1049, Pb, .check = FieldCheck::Positive, .recompute = 0x2, .step = 0.5, .initial = 0.85),
    GM(1050, Idstc, .step = 0.01),
    GM(1090, Vmax, .step = 0.5, .initial = 0.5),
    GM(1091, Tqm, .recompute = 0x2, .step = 0.5, .initial = 0.2),
    GM(1200, Fnc, .check = FieldCheck::NonNegative, .step = 1e6),
    GM_GIVEN(1201, R, RGiven, .check = FieldCheck::NonNegative, .step = 1, .initial = 0.5),
    GM_GIVEN(1202, P, PGiven, .check = FieldCheck::NonNegative, .step = 1, .initial = 1),
    GM_GIVEN(1204, C, CGiven, .step = 1, .initial = 0.9),
    GM(1113, Vtosc, .check = FieldCheck::NonNegative, .step = 0),
    GM(1114, Rgmet, .check = FieldCheck::NonNegative, .step = 2),
    GM(1501, wVgfwd, .check = FieldCheck::Positive, .step = 0.2),
    GM(1502, wBvgs, .check = FieldCheck::Positive, .step = 5),
    GM(1503, wBvgd, .check = FieldCheck::Positive, .step = 10),
    GM(1505, wBvds, .check = FieldCheck::Positive, .step = 10),
    GM(1504, wIdsmax, .check = FieldCheck::Positive, .step = 1),
    GM(1506, wPmax, .check = FieldCheck::Positive, .step = 1),
};
#undef GM
#undef GM_GIVEN

const FieldMap kGaAsNFieldMap = {.model = kGaAsNModelFields};

const char *GaAsN_TerminalNames[] = {"drain", "gate", "source"};

constexpr int kNfetId = 1001, kPfetId = 1002, kIdsmodId = 1003, kGscapId = 1004, kGdcapId = 1005,
              kGsfwdId = 1006, kGsrevId = 1007, kGdfwdId = 1008, kGdrevId = 1009, kVgrId = 1024, kTaumdlId = 1045,
              kBgfId = 1046, kVcfId = 1105, kIdsExprId = 1100, kQgsExprId = 1101, kQgdExprId = 1102,
              kIgdExprId = 1103, kIgsExprId = 1104, kSecuredId = 1111, kTranscapId = 1112, kImaxId = 1034,
              kVbrId = 1042, kRfId = 1035, kR1Id = 1040, kLdId = 1013, kLsId = 1014, kLgId = 1015;

// The symbolic variables of the expression models and the scratch flags of
// the harmonic-balance waveform step; one simulation thread.
sym_entry *V1Sym_Ptr = nullptr, *V2Sym_Ptr = nullptr;

void reset_unit_state()
{
    V1Sym_Ptr = nullptr;
    V2Sym_Ptr = nullptr;
}

int GetGaAsNModelParamPtr(GaAsN_ModelData *m, int id, FieldRef *out, int mode)
{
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
    if (!std::isfinite(x))
        return 0;
    x = std::clamp(x, -2e9, 2e9);
    return (int)(x >= 0 ? x + 0.5 : x - 0.5);
}

// A stored real as the model holds it: a breakdown voltage of 0 means none,
// a temperature is held in kelvin.
double held_value(int id, const FieldRef &ref, double x)
{
    if (id == kVbrId && x == 0.0)
        return kLargest;
    return (ref.row->flags & kFieldCelsius) ? x + kCelsiusToKelvin : x;
}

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
    if (!gSym)
        return nullptr;
    sym_entry *entry = sym_get_existing_variable(sym_root_directory(), name);
    gsym_status = 0;
    return entry;
}

// The checks after the whole card was read, in their order: inductors need
// their resistors, the linear gate options need their resistances, the
// charge options couple, and every expression an option needs is given.
void finish_model(GaAsN_ModelData *m, char **error)
{
    if (!*error && ((m->Ld != 0 && !m->RdGiven) || (m->Ls != 0 && !m->RsGiven) || (m->Lg != 0 && !m->RgGiven)))
        set_error_text(error, "Inductance not allowed if no resistance given.");
    if (m->Rf == 0) {
        if (m->Gsfwd == 1)
            m->Gsfwd = 0;
        if (m->Gdfwd == 1)
            m->Gdfwd = 0;
    }
    if (m->R1 == 0) {
        if (m->Gsrev == 1)
            m->Gsrev = 0;
        if (m->Gdrev == 1)
            m->Gdrev = 0;
    }
    for (int option : {3, 6, 5}) {
        if (m->Gscap == option)
            m->Gdcap = option;
        else if (m->Gdcap == option)
            m->Gscap = option;
    }
    auto nonlinear = [](int option) { return option >= 3 && option <= 6; };
    m->GsCapNonlinear = nonlinear(m->Gscap);
    m->GdCapNonlinear = nonlinear(m->Gdcap);
    const bool missing = (m->Idsmod == 6 && !m->IdsExpr) || ((m->Gsfwd == 3 || m->Gsrev == 3) && !m->IgsExpr) ||
                         ((m->Gdfwd == 3 || m->Gdrev == 3) && !m->IgdExpr) || (m->Gscap == 4 && !m->QgsExpr) ||
                         (m->Gdcap == 4 && !m->QgdExpr);
    if (!*error && missing)
        set_error_text(error, "An expected expression is missing.\n");
    // A model without a drain current, or a Statz charge that divides by a
    // non-positive Alpha, would leave results unset or infinite: refused.
    char text[200];
    if (!known_current_model(m->Idsmod)) {
        std::snprintf(text, sizeof text, "Idsmod=%d of GaAs model `%.80s' selects no drain-current model.\n",
                      m->Idsmod, m->Name);
        set_error_text(error, text);
    } else if ((m->Gscap == 3 || m->Gscap == 5) && m->Alpha <= 0) {
        std::snprintf(text, sizeof text, "Alpha of GaAs model `%.80s' must be positive for its Statz gate charge.\n",
                      m->Name);
        set_error_text(error, text);
    }
}

} // namespace

ModelKnot *CreateGaAsN_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    auto *m = static_cast<GaAsN_ModelData *>(qcl_calloc(1, sizeof(GaAsN_ModelData)));
    if (!m) {
        raise_memory_error();
        return nullptr;
    }
    ModelKnot *knot = CreateGenericModel(name, anchor, count, params, error);
    if (!knot) {
        qcl_free(m);
        return nullptr;
    }
    knot->model_data = m;
    m->Name = StringSave(name ? name : "");
    apply_defaults(kGaAsNModelFields, m);
    m->Idsmod = 3;
    m->Gsfwd = 1, m->Gsrev = 0, m->Gscap = 1, m->Gdfwd = 0, m->Gdrev = 1, m->Gdcap = 1;
    m->Transcap = true;
    m->Vcf = 1.0;
    bool polarity_given = false;
    const ParamViews views(count, params);
    for (const DeviceParamView &p : views.views()) {
        FieldRef ref;
        double x = 0;
        if (GetGaAsNModelParamPtr(m, p.id, &ref, kLookupCreate) == 0) {
            if (!read_real(p.value, &x)) {
                set_error(error, kExpectedNumber, p.name);
                continue;
            }
            const double held = held_value(p.id, ref, x);
            *static_cast<double *>(ref.address) = held;
            if (!passes_check(ref.check, held))
                set_error(error, check_message(ref.check, held), p.name);
            continue;
        }
        if (sym_entry **slot = expression_slot(m, p.id)) {
            if (p.expression)
                *slot = p.expression;
            else
                set_error(error, "Expected an expression for parameter `%s'.\n", p.name);
            continue;
        }
        if (p.id == kBgfId || p.id == kVcfId) {
            (p.id == kBgfId ? m->BgfGiven : m->VcfGiven) = true;
            std::complex<double> z;
            if (read_complex(p.value, &z))
                (p.id == kBgfId ? m->Bgf : m->Vcf) = z;
            else
                set_error(error, kExpectedNumber, p.name);
            continue;
        }
        if (p.id == kTranscapId) {
            long v;
            if (p.value && p.value->type == SYM_INTEGER && read_rounded(p.value, &v) && (v == 0 || v == 1))
                m->Transcap = v != 0;
            else
                set_error(error, kExpectedBoolean, p.name);
            continue;
        }
        if (!read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            continue;
        }
        if (int *option = option_slot(m, p.id)) {
            *option = rounded(x) & 0xF;
            continue;
        }
        switch (p.id) {
        case kNfetId:
        case kPfetId: {
            const bool p_type = p.id == kPfetId ? x != 0 : x == 0;
            if (polarity_given && p_type != m->PType)
                set_error(error, "Value of `%s' conflicts with gender already specified.\n", p.name);
            m->PType = p_type;
            polarity_given = true;
            break;
        }
        case kIdsmodId: m->Idsmod = rounded(x); break;
        case kVgrId: m->Vgr = x != 0; break;
        case kTaumdlId: m->Taumdl = x != 0; break;
        case kSecuredId: m->Secured = x != 0; break;
        default: warn_unsupported("Warning: parameter %s for GaAs model ", p.name, m->Name); break;
        }
    }
    finish_model(m, error);
    V1Sym_Ptr = netlist_variable("_v1");
    V2Sym_Ptr = netlist_variable("_v2");
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, kSpectralArrays);
    return knot;
}

void DestroyGaAsN_Model(ModelKnot *knot)
{
    if (!knot)
        return;
    if (GaAsN_ModelData *m = model_of(knot)) {
        qcl_free(m->Name), m->Name = nullptr;
        release_spectral_memory(m, nullptr);
    }
    qcl_free(knot->model_data);
    DestroyGenericModel(knot);
}

void DestroyGaAsN_Instance(InstKnot *instance)
{
    if (GaAsN_InstData *d = record_of<GaAsN_InstData>(instance))
        release_spectral_memory(nullptr, d);
    destroy_record(instance);
}

int CreateGaAsN_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    GaAsN_InstData *d = new_record<GaAsN_InstData>(instance);
    if (!d)
        return 0;
    const GaAsN_ModelData *m = model_of(instance);
    d->W = 1;
    d->N = 0;
    d->Temp = circuit_temperature();
    d->Area = d->GivenArea = 1;
    d->Mode = d->Noise = true;
    d->PType = m && m->PType;
    bool polarity_given = false;
    const ParamViews views(count, params);
    for (const DeviceParamView &p : views.views()) {
        double x;
        if (p.id == 18) {
            long n;
            if (!p.value || p.value->type != SYM_INTEGER || p.value->ndims != 0 || !read_rounded(p.value, &n)) {
                set_error(error, kExpectedInteger, p.name);
                continue;
            }
            d->N = (int)std::clamp(n, -2147483647L, 2147483647L);
            if (d->N <= 0)
                set_error(error, kExpectedPositive, p.name);
            continue;
        }
        const bool known = p.id >= 17 && p.id <= 24;
        if (known && !read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            continue;
        }
        switch (p.id) {
        case 17:
            d->W = x;
            if (x <= 0)
                set_error(error, kExpectedPositive, p.name);
            else if (x > 1 && model_warnings_on())
                PrintErrorMessages(kLevelWarning, instance_path(instance),
                                   "    The width parameter `W' (in meters) is too large.\n");
            break;
        case 19:
        case 20: {
            const bool p_type = p.id == 20 ? x != 0 : x == 0;
            if (polarity_given && p_type != d->PType)
                set_error(error, "Value of `%s' conflicts with gender already specified.\n", p.name);
            else if (m && p_type != m->PType)
                set_error(error, "Value of `%s' conflicts with gender of model.\n", p.name);
            else
                polarity_given = true;
            d->PType = p_type;
            break;
        }
        case 21:
            d->Temp = x + kCelsiusToKelvin;
            d->TempGiven = true;
            break;
        case 22:
            d->Mode = x != 0;
            if (!d->Mode)
                set_error(error, "Parameter '%s' is not yet supported.\n", p.name);
            break;
        case 23: d->Area = d->GivenArea = x; break;
        case 24: d->Noise = x != 0; break;
        default:
            if (gCircuit && gCircuit->GiveAllWarnings)
                warn_unsupported("Warning: parameter %s for GaAs", p.name, instance_path(instance));
            break;
        }
    }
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
    case 11: *out = d->N != 0 ? s.Cds : m->Cds; return true;
    case 12: *out = s.dQds_dVgs; return true;
    case 13: *out = s.dQgs_dVgsc + s.dQgd_dVgsc; return true;
    case 14: *out = s.dQgs_dVgdc; return true;
    case 15: *out = s.dQgs_dVgdc + s.dQgd_dVgdc; return true;
    case 16: *out = s.dQgd_dVgsc; return true;
    default: return false;
    }
}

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
    if (classes) {
        m->ReinitMask |= classes;
        Reinitialize(knot, nullptr);
    }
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
    if (m->Secured)
        return junction_query_model("GaAs MESFET", m->Name, true, nullptr, value), kRefused;
    if (id == kBgfId || id == kVcfId) {
        set_complex_value(value, id == kBgfId ? m->Bgf : m->Vcf);
        return 0;
    }
    FieldRef ref;
    if (GetGaAsNModelParamPtr(m, id, &ref, kLookupQuery) != 0)
        return kRefused;
    return junction_query_model("GaAs MESFET", m->Name, false, &ref, value) ? 0 : kRefused;
}

int GaAsN_ModifyModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    GaAsN_ModelData *m = model_of(knot);
    if (!m)
        return kRefused;
    does_param_depend_on_time("model", m->Name);
    if (id == kBgfId || id == kVcfId) {
        std::complex<double> z;
        if (!read_complex(value, &z))
            return kRefused;
        (id == kBgfId ? m->Bgf : m->Vcf) = z;
        (id == kBgfId ? m->BgfGiven : m->VcfGiven) = true;
        if (!gCircuit || !gCircuit->AlteringFrequency) {
            forget_frequency_tables(m);
            after_change(knot, m, 0, id);
        }
        return 0;
    }
    double x;
    if (!read_real(value, &x))
        return kRefused;
    if (gCircuit && gCircuit->AlteringFrequency) {
        PrintErrorMessages(kLevelError, nullptr, kFrequencyText);
        return kRefused;
    }
    if (expression_slot(m, id))
        return 0;
    if ((id == kLdId && !m->RdGiven) || (id == kLsId && !m->RsGiven) || (id == kLgId && !m->RgGiven))
        return kRefused;
    const bool had_resistor[] = {m->RdGiven, m->RsGiven, m->RgGiven};
    FieldRef ref;
    GaAsN_ModelData before = *m;
    if (GetGaAsNModelParamPtr(m, id, &ref, kLookupModify) != 0)
        return kRefused;
    const double held = held_value(id, ref, x);
    const bool refused = !passes_check(ref.check, held) || ((id == kRfId || id == kR1Id) && held == 0);
    if (refused) {
        // A refused value leaves the model as it was, given marks included.
        m->RdGiven = before.RdGiven, m->RsGiven = before.RsGiven, m->RgGiven = before.RgGiven;
        m->R2Given = before.R2Given, m->A5Given = before.A5Given, m->Rds0Given = before.Rds0Given;
        m->MGiven = before.MGiven, m->RGiven = before.RGiven, m->PGiven = before.PGiven, m->CGiven = before.CGiven;
        m->Delta1Given = before.Delta1Given, m->NgfGiven = before.NgfGiven;
        return kRefused;
    }
    *static_cast<double *>(ref.address) = held;
    const bool added_resistor = (!had_resistor[0] && m->RdGiven) || (!had_resistor[1] && m->RsGiven) ||
                                (!had_resistor[2] && m->RgGiven);
    if (added_resistor && !m->SeriesChangeWarned) {
        // Set-up gave the instances no node for it: it joins at the next set-up.
        PrintErrorMessages(kLevelWarning, place("model `%s'", m->Name).c_str(),
                           "    A series resistor of GaAs model `%s' that set-up did not give takes effect only "
                           "at the next set-up.\n",
                           m->Name);
        m->SeriesChangeWarned = true;
    }
    after_change(knot, m, ref.recompute, id);
    return 0;
}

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
    if (what == kQueryTerminalCurrent)
        return fet_terminal_current(*d, terminal, value);
    if (what != kQueryParamValue)
        return kRefused;
    if (id >= 1000)
        return GaAsN_QueryModel(instance->model, id, value);
    const GaAsN_ModelData *m = model_of(instance);
    if (!m)
        return kRefused;
    if (id == 21) {
        set_real_value(value, (d->TempGiven ? d->Temp : circuit_temperature()) - kCelsiusToKelvin);
        return 0;
    }
    if (id < 1 || id > 16)
        return kRefused;
    if (gCircuit && !gCircuit->DC_SolutionValid)
        op_point_alone(instance);
    double x;
    if (!output_value(d, m, id, &x))
        return kRefused;
    set_real_value(value, x);
    return 0;
}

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
        classes = kClassTajima;
    } else if (id == 21) {
        d->Temp = x + kCelsiusToKelvin;
        d->TempGiven = true;
        classes = kClassDiodes | kClassJunction | kClassSaturation;
    } else {
        return kRefused;
    }
    after_change(instance->model, m, classes, id);
    return 0;
}

CktDevDescriptor GaAsNcktDevDescriptor = {
    .PreSetUp = PreSetUpGaAsNs,
    .Initialize = InitializeGaAsNs,
    .SpectralSetUp = SpectralSetUpGaAsNs,
    .OpPoint = nonlinear::op_point<Kind>,
    .DC_Load = nonlinear::dc_load<Kind>,
    .PWL_Load = nonlinear::pwl_load_entry<Kind>,
    .AC_Load = nonlinear::ac_load<Kind>,
    .SpectralLoad = SpectralLoadGaAsNs,
    .SSSpectralLoad = SSSpectralLoadGaAsNs,
    .StrangeDC_Behavior = StrangeGaAsN_DC_Behavior,
    .dI_dParam = GaAsN_dI_dParam,
    .dI_dOpPoint = GaAsN_dI_dOpPoint,
    .LinearNoise = GaAsN_LinearNoise,
    .SpectralNoise = GaAsN_SpectralNoise,
    .FM_Noise = GaAsN_FM_Noise,
    .TransientTable = &GaAsNTranDescriptor,
    .FreqPlanTable = &nonlinear::frequency_map_table<Kind>,
    .OpPointTable = &nonlinear::report_descriptor<Kind>,
};

} // namespace gaasn

using namespace gaasn;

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

constinit const devices::KindRegistration devices::kGaAsKind =
    nonlinear_registration("GaAs", &gGaAsNDescriptor, &kGaAsNFieldMap,
                           {GaAsN_Query, GaAsN_Modify, GaAsN_QueryModel, GaAsN_ModifyModel});

void reinit_gaasn() { gaasn::reset_unit_state(); }
