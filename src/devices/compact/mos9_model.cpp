// The MOS9 kind: its parameter tables and field rows, creation of models and
// instances, parameter changes and queries, set-up of the element groups,
// the frequency hooks and the descriptor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "admin/reinit.h"
#include "devices/compact/compact.h"
#include "devices/compact/mos9.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/param_fields.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/sparse.h"
#include "tran/tran.h"
#include "utils/param_messages.h"
#include "utils/units.h"

using namespace devices;
using namespace devices::mos9;

namespace {

constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kFlag = kParamSettable;
constexpr int kLimit = kParamSettable | kParamReadable;
constexpr int kOutput = kParamReadable;
constexpr unsigned kAllChanged = 0xFFFFFFFFu;

#define OUT(id, name, unit, text) {id, name, 0, text, kOutput, unit, kTypeReal}
ParamDef MOS9_InstParams[] = {
    {1, "Mult", 0, "Number of devices in parallel", kAll, nullptr, kTypeReal},
    {2, "Length", 0, "Channel length", kAll, gMeters, kTypeReal},
    {2, "L", 0, "Channel length", kAll, gMeters, kTypeReal},
    {3, "Width", 0, "Channel width", kAll, gMeters, kTypeReal},
    {3, "W", 0, "Channel width", kAll, gMeters, kTypeReal},
    {4, "Ab", 0, "Diffusion area", kAll, gMetersSqrd, kTypeReal},
    {5, "Ls", 0, "Length of the sidewall of the diffusion area  which is not under the gate.", kAll, gMeters,
     kTypeReal},
    {6, "Lg", 0, "Length of the sidewall of the diffusion area  which is under the gate.", kAll, gMeters, kTypeReal},
    {7, "Ta", 0, "Ambient device temperature", kAll, gCelsius, kTypeReal},
    {7, "Temp", 0, "Ambient device temperature", kAll, gCelsius, kTypeReal},
    {8, "Mode", 0, "Nonlinear spectral model on/off", kFlag, nullptr, kTypeInteger},
    {40, "Noise", 0, "Noise generation on/off", kFlag, nullptr, kTypeBoolean},
    {9, "Region", 0, "DC operating region, 0=off, 1=on, 2=rev, 3=sat", kFlag, nullptr, kTypeInteger},
    OUT(10, "gId_ds", gSiemens, "Small signal Vds to Id transconductance"),
    OUT(11, "gId_gs", gSiemens, "Small signal Vgs to Id transconductance"),
    OUT(12, "gId_sb", gSiemens, "Small signal Vsb to Id transconductance"),
    OUT(13, "gIb_ds", gSiemens, "Small signal Vds to Ib transconductance"),
    OUT(14, "gIb_gs", gSiemens, "Small signal Vgs to Ib transconductance"),
    OUT(15, "gIb_sb", gSiemens, "Small signal Vsb to Ib transconductance"),
    OUT(16, "gIs_ds", gSiemens, "Small signal Vds to Is transconductance"),
    OUT(17, "gIs_gs", gSiemens, "Small signal Vgs to Is transconductance"),
    OUT(18, "gIs_sb", gSiemens, "Small signal Vsb to Is transconductance"),
    OUT(19, "Cg_ds", gFarads, "Small signal gate capacitance cg_ds"),
    OUT(20, "Cg_gs", gFarads, "Small signal gate capacitance cg_gs"),
    OUT(21, "Cg_sb", gFarads, "Small signal gate capacitance cg_sb"),
    OUT(22, "Cb_ds", gFarads, "Small signal bulk capacitance cb_ds"),
    OUT(23, "Cb_gs", gFarads, "Small signal bulk capacitance cb_gs"),
    OUT(24, "Cb_sb", gFarads, "Small signal bulk capacitance cb_sb"),
    OUT(25, "Cs_ds", gFarads, "Small signal source capacitance cs_ds"),
    OUT(26, "Cs_gs", gFarads, "Small signal source capacitance cs_gs"),
    OUT(27, "Cs_sb", gFarads, "Small signal source capacitance cs_sb"),
    OUT(28, "Cd_ds", gFarads, "Small signal drain capacitance cd_ds"),
    OUT(29, "Cd_gs", gFarads, "Small signal drain capacitance cd_gs"),
    OUT(30, "Cd_sb", gFarads, "Small signal drain capacitance cd_sb"),
    OUT(31, "Qg", gCharge, "Gate charge"),
    OUT(33, "Qd", gCharge, "Drain charge"),
    OUT(32, "Qb", gCharge, "Bulk charge"),
    OUT(34, "Gbd", gSiemens, "Small signal bulk drain junction conductance"),
    OUT(35, "Gbs", gSiemens, "Small signal bulk source junction conductance"),
    OUT(36, "Capbd", gFarads, "Small signal bulk drain junction capacitance"),
    OUT(37, "Capbs", gFarads, "Small signal bulk source junction capacitance"),
    {38, "NMOS", 0, "NMOS type MOSFET", kOutput, nullptr, kTypeBoolean},
    {39, "PMOS", 0, "PMOS type MOSFET", kOutput, nullptr, kTypeBoolean},
};
#undef OUT
static_assert(std::size(MOS9_InstParams) == 43);

ParamDef MOS9_ModelParams[] = {
    {1001, "NMOS", 0, "NMOS type MOS9", kFlag, nullptr, kTypeBoolean},
    {1002, "PMOS", 0, "PMOS type MOS9", kFlag, nullptr, kTypeBoolean},
    {1003, "Ler", 0, "Effective channel length of the reference transistor", kAll, gMeters, kTypeReal},
    {1004, "Wer", 0, "Effective channel width of the refence transistor", kAll, gMeters, kTypeReal},
    {1005, "Lvar", 0, "Difference between the actual and the programmed poly-silicon gate length", kAll, gMeters, kTypeReal},
    {1006, "Lap", 0, "Effective channel length reduction per side due to the lateral diffusion of the source/drain dopant ions", kAll, gMeters, kTypeReal},
    {1007, "Wvar", 0, "Difference between the actual and the programmed field-oxide opening", kAll, gMeters, kTypeReal},
    {1008, "Wot", 0, "Effective reduction of the channel width per side due to the lateral diffusion of the channel-stop dopant ions", kAll, gMeters, kTypeReal},
    {1009, "Tr", 0, "Temperature at which the parameters for the reference transistor have been determined", kAll, gCelsius, kTypeReal},
    {1101, "Ta", 0, "Ambient device temperature", kAll, gCelsius, kTypeReal},
    {1010, "Vtor", 0, "Threshold voltage at zero back-bias for the reference transistor at the reference temperature", kAll, gVolts, kTypeReal},
    {1010, "Vto", 0, "Threshold voltage at zero back-bias", kAll, gVolts, kTypeReal},
    {1011, "Stvto", 0, "Coefficient of the temperature dependence of VTO", kAll, gVoltsPerKelvin, kTypeReal},
    {1012, "Slvto", 0, "Coefficient of the length dependence of VTO", kAll, gVoltsMeters, kTypeReal},
    {1013, "Sl2vto", 0, "Second coefficient of the temperature dependence of VTO", kAll, gVoltsMetersSqrd, kTypeReal},
    {1014, "Swvto", 0, "Coefficient of the width dependence of VTO", kAll, gVoltsMeters, kTypeReal},
    {1015, "Kor", 0, "Low-back-bias body factor for the reference transistor", kAll, gVoltsSqrt, kTypeReal},
    {1015, "Ko", 0, "Low-back-bias body factor", kAll, gVoltsSqrt, kTypeReal},
    {1016, "Slko", 0, "Coefficient of the length dependence of KO", kAll, gMetersVoltsSqrt, kTypeReal},
    {1017, "Swko", 0, "Coefficient of the width dependence of KO", kAll, gMetersVoltsSqrt, kTypeReal},
    {1018, "Kr", 0, "High-back-bias body factor for the reference transistor", kAll, gVoltsSqrt, kTypeReal},
    {1018, "K", 0, "High-back-bias body factor", kAll, gVoltsSqrt, kTypeReal},
    {1019, "Slk", 0, "Coefficient of the lenght dependence of K", kAll, gMetersVoltsSqrt, kTypeReal},
    {1020, "Swk", 0, "Coefficient of the width dependence of K", kAll, gMetersVoltsSqrt, kTypeReal},
    {1021, "Phibr", 0, "Surface potential at strong inversion for the reference transistor at the reference temperature", kAll, gVolts, kTypeReal},
    {1021, "Phib", 0, "Surface potential at strong inversion", kAll, gVolts, kTypeReal},
    {1022, "Vsbxr", 0, "Transition voltage for the dual-k-factor model for the reference transistor", kAll, gVolts, kTypeReal},
    {1022, "Vsbx", 0, "Transition voltage for the dual-k-factor model", kAll, gVolts, kTypeReal},
    {1023, "Slvsbx", 0, "Coefficient of the length dependence of VSBX", kAll, gVoltsMeters, kTypeReal},
    {1024, "Swvsbx", 0, "Coefficient of the width dependence of VSBX", kAll, gVoltsMeters, kTypeReal},
    {1026, "Betsq", 0, "Gain factor for an infinite square transistor at the reference temperature", kAll, gAmperesPerVoltSqrd, kTypeReal},
    {1026, "Bet", 0, "Gain factor", kAll, gAmperesPerVoltSqrd, kTypeReal},
    {1027, "Etabet", 0, "Exponent of the temperature dependence of the gain factor", kAll, nullptr, kTypeReal},
    {1028, "The1r", 0, "Coefficient of the mobility reduction due to the gate-induced field for the reference transistor at the reference temperature", kAll, gPerVolt, kTypeReal},
    {1028, "The1", 0, "Coefficient of the mobility reduction due to the gate-induced field", kAll, gPerVolt, kTypeReal},
    {1029, "Stthe1r", 0, "Coefficient of the temperature dependence of THE1 for the reference transistor", kAll, gPerVoltPerKelvin, kTypeReal},
    {1030, "Slthe1r", 0, "Coefficient of the length dependence of THE1 for the reference transistor", kAll, gMetersPerVolt, kTypeReal},
    {1031, "Stlthe1", 0, "Coefficient of the temperature dependence of the length dependence of THE1", kAll, gMetersPerVoltPerKelvin, kTypeReal},
    {1032, "Swthe1", 0, "Coefficient of the width dependence of THE1", kAll, gMetersPerVolt, kTypeReal},
    {1033, "The2r", 0, "Coefficient of the mobility reduction due to the back-bias for the reference transistor at the reference temperature", kAll, gPerVoltSqrt, kTypeReal},
    {1033, "The2", 0, "Coefficient of the mobility reduction due to the back-bias", kAll, gPerVoltSqrt, kTypeReal},
    {1034, "Stthe2r", 0, "Coefficient of the temperature dependence of THE2 for the reference transistor", kAll, gPerVoltSqrtPerKelvin, kTypeReal},
    {1035, "Slthe2r", 0, "Coefficient of the length dependence of THE2 at the reference temperature", kAll, gMetersPerVoltSqrt, kTypeReal},
    {1036, "Stlthe2", 0, "Coefficient of the temperature dependence of the length dependence", kAll, gMetersPerVoltSqrtPerKelvin, kTypeReal},
    {1037, "Swthe2", 0, "Coefficient of the width dependence of THE2", kAll, gMetersPerVoltSqrt, kTypeReal},
    {1038, "The3r", 0, "Coefficient of the mobility reduction due to the lateral field for the reference transistor at the reference temperature", kAll, gPerVolt, kTypeReal},
    {1038, "The3", 0, "Coefficient of the mobility reduction due to the lateral field", kAll, gPerVolt, kTypeReal},
    {1039, "Stthe3r", 0, "Coefficient of the termperature dependence of THE3 for the reference transistor", kAll, gPerVoltPerKelvin, kTypeReal},
    {1040, "Slthe3r", 0, "Coefficient of the length dependence of THE3 at the reference temperature", kAll, gMetersPerVolt, kTypeReal},
    {1041, "Stlthe3", 0, "Coefficient of the temperature dependece of the length dependence of THE3", kAll, gMetersPerVoltPerKelvin, kTypeReal},
    {1042, "Swthe3", 0, "Coefficient of the width dependence of THE3", kAll, gMetersPerVolt, kTypeReal},
    {1043, "Gam1r", 0, "Coefficient for the drain induced threshold shift for large gate drive for the reference transistor", kAll, gVolts, kTypeReal},
    {1043, "Gam1", 0, "Coefficient for the drain induced threshold shift for large gate drive", kAll, gVolts, kTypeReal},
    {1044, "Slgam1", 0, "Coefficient of the length dependence of GAM1", kAll, gVoltsMeters, kTypeReal},
    {1045, "Swgam1", 0, "Coefficient of the width dependence of GAM1", kAll, gVoltsMeters, kTypeReal},
    {1046, "Etadsr", 0, "Exponent of the VDS dependence of GAM1 for the reference transistor", kAll, nullptr, kTypeReal},
    {1046, "Etads", 0, "Exponent of the VDS dependence of GAM1", kAll, nullptr, kTypeReal},
    {1047, "Alpr", 0, "Factor of the channel-length modulation for the reference transistor", kAll, nullptr, kTypeReal},
    {1047, "Alp", 0, "Factor of the channel-length modulation", kAll, nullptr, kTypeReal},
    {1048, "Etaalp", 0, "Exponent of the length dependence of ALP", kAll, nullptr, kTypeReal},
    {1049, "Slalp", 0, "Coefficient of the length dependence of ALP", kAll, gMeters, kTypeReal},
    {1050, "Swalp", 0, "Coefficient of the width dependence of ALP", kAll, gMeters, kTypeReal},
    {1051, "Vpr", 0, "Characteristic voltage of channel length modulation for the reference transistor", kAll, gVolts, kTypeReal},
    {1051, "Vp", 0, "Characteristic voltage of channel length modulation", kAll, gVolts, kTypeReal},
    {1052, "Gamoor", 0, "Coefficient of the drain induced threshold shift at zero gate drive for the reference transistor", kAll, nullptr, kTypeReal},
    {1052, "Gamoo", 0, "Coefficient of the drain induced threshold shift at zero gate drive", kAll, nullptr, kTypeReal},
    {1053, "Slgamoo", 0, "Coefficient of the length dependence of GAMOO", kAll, gMetersSqrd, kTypeReal},
    {1054, "Etagamr", 0, "Exponent of the back-bias dependence of GAMO for the reference transistor", kAll, nullptr, kTypeReal},
    {1054, "Etagam", 0, "Exponent of the back-bias dependence of GAMO", kAll, nullptr, kTypeReal},
    {1055, "Mor", 0, "Factor of the subthreshold slope for the reference transistor at the reference temperature", kAll, nullptr, kTypeReal},
    {1055, "Mo", 0, "Factor of the subthreshold slope", kAll, nullptr, kTypeReal},
    {1056, "Stmo", 0, "Coefficient of the temperature dependence of MO", kAll, gPerKelvin, kTypeReal},
    {1057, "Slmo", 0, "Coefficient of the length dependence of MO", kAll, gMetersSqrt, kTypeReal},
    {1058, "Etamr", 0, "Exponent of the back-bias dependence of M for the reference transistor", kAll, nullptr, kTypeReal},
    {1058, "Etam", 0, "Exponent of the back-bias dependence of M", kAll, nullptr, kTypeReal},
    {1059, "Zet1r", 0, "Weak inversion correction factor for the reference transistor", kAll, nullptr, kTypeReal},
    {1059, "Zet1", 0, "Weak inversion correction factor", kAll, nullptr, kTypeReal},
    {1060, "Etazet", 0, "Exponent of the length dependence of ZET", kAll, nullptr, kTypeReal},
    {1061, "Slzet1", 0, "Coefficient of the length dependence of ZET", kAll, gMeters, kTypeReal},
    {1062, "Vsbtr", 0, "Limiting voltage of the VSB dependence of M and GAMO for the reference transistor", kAll, gVolts, kTypeReal},
    {1062, "Vsbt", 0, "Limiting voltage of the VSB dependence of M and GAMO", kAll, gVolts, kTypeReal},
    {1063, "Slvsbt", 0, "Coefficient of the length dependence of VSBT", kAll, gVoltsMeters, kTypeReal},
    {1064, "A1r", 0, "Factor of the weak-avalanche current for the reference transistor at the reference temperature", kAll, nullptr, kTypeReal},
    {1064, "A1", 0, "Factor of the weak-avalanche current", kAll, nullptr, kTypeReal},
    {1065, "Sta1", 0, "Coefficient of the temperature dependence of A1", kAll, gPerKelvin, kTypeReal},
    {1066, "Sla1", 0, "Coefficient of the length dependence of A1", kAll, gMeters, kTypeReal},
    {1067, "Swa1", 0, "Coefficient of the width dependence of A1", kAll, gMeters, kTypeReal},
    {1068, "A2r", 0, "Exponent of the weak-avalanche current for the reference transistor", kAll, gVolts, kTypeReal},
    {1068, "A2", 0, "Exponent of the weak-avalanche current", kAll, gVolts, kTypeReal},
    {1069, "Sla2", 0, "Coefficient of the length dependence of A2", kAll, gVoltsMeters, kTypeReal},
    {1070, "Swa2", 0, "Coefficient of the width dependence of A2", kAll, gVoltsMeters, kTypeReal},
    {1071, "A3r", 0, "Factor of the D-S voltage above which weak-avalanch occurs, for the reference transistor", kAll, nullptr, kTypeReal},
    {1071, "A3", 0, "Factor of the D-S voltage above which weak-avalanch occurs", kAll, nullptr, kTypeReal},
    {1072, "Sla3", 0, "Coefficient of the length dependence of A3", kAll, gMeters, kTypeReal},
    {1073, "Swa3", 0, "Coefficient of the width dependence of A3", kAll, gMeters, kTypeReal},
    {1074, "Tox", 0, "Thickness of the oxide layer", kAll, gMeters, kTypeReal},
    {1075, "Col", 0, "Gate overlap capacitance per unit channel width", kAll, gFaradsPerMeter, kTypeReal},
    {1076, "Cox", 0, "Gate-to-channel capacitance", kAll, gFarads, kTypeReal},
    {1077, "Cgdo", 0, "G-D overlap capacitance", kAll, gFarads, kTypeReal},
    {1078, "Cgso", 0, "G-S overlap capacitance", kAll, gFarads, kTypeReal},
    {1079, "Ntr", 0, "Coefficient of the thermal noise for the reference transistor", kAll, gJoules, kTypeReal},
    {1079, "Nt", 0, "Coefficient of the thermal noise", kAll, gJoules, kTypeReal},
    {1080, "Nfr", 0, "Coefficient of the flicker noise for the reference transistor", kAll, gVoltsSqrd, kTypeReal},
    {1080, "Nf", 0, "Coefficient of the flicker noise", kAll, gVoltsSqrd, kTypeReal},
    {1081, "Type", 0, "Type of model: 1:SINGLE_DEVICE 2:PROCESS_BASED", kParamSettable | kParamAffectsDC, nullptr, kTypeInteger},
    {1082, "Vr", 0, "Voltage at which parameters have been determined", kAll, gVolts, kTypeReal},
    {1083, "Jsgbr", 0, "Bottom saturation-current density due to electron-hole generation at V=Vr", kAll, gAmperesPerMeterSqrd, kTypeReal},
    {1083, "Isgb", 0, "Bottom saturation-current density due to electron-hole generation at V=Vr", kAll, gAmperes, kTypeReal},
    {1084, "Jsdbr", 0, "Bottom saturation-current density due to diffusion  from back contact", kAll, gAmperesPerMeterSqrd, kTypeReal},
    {1084, "Isdb", 0, "Bottom saturation-current density due to diffusion  from back contact", kAll, gAmperes, kTypeReal},
    {1085, "Jsgsr", 0, "Sidewall saturation-current density due to electron-hole generation at V=Vr", kAll, gAmperesPerMeter, kTypeReal},
    {1085, "Isgs", 0, "Sidewall saturation-current density due to electron-hole generation at V=Vr", kAll, gAmperes, kTypeReal},
    {1086, "Jsdsr", 0, "Sidewall saturation-current density due to diffusion  from back contact", kAll, gAmperesPerMeter, kTypeReal},
    {1086, "Isds", 0, "Sidewall saturation-current density due to diffusion  from back contact", kAll, gAmperes, kTypeReal},
    {1087, "Jsggr", 0, "Gate-edge saturation-current density due to electron-hole generation at V=Vr", kAll, gAmperesPerMeter, kTypeReal},
    {1087, "Isgg", 0, "Gate-edge saturation-current density due to electron-hole generation at V=Vr", kAll, gAmperes, kTypeReal},
    {1088, "Jsdgr", 0, "Gate-edge saturation-current density due to diffusion  from back contact", kAll, gAmperesPerMeter, kTypeReal},
    {1088, "Isdg", 0, "Gate-edge saturation-current density due to diffusion  from back contact", kAll, gAmperes, kTypeReal},
    {1092, "Cjbr", 0, "Bottom junction capacitance at V = Vr", kAll, gFaradsPerMeterSqrd, kTypeReal},
    {1092, "Cjb", 0, "Bottom junction capacitance at V = Vr", kAll, gFarads, kTypeReal},
    {1093, "Cjsr", 0, "Sidewall junction capacitance at V = Vr", kAll, gFaradsPerMeter, kTypeReal},
    {1093, "Cjs", 0, "Sidewall junction capacitance at V = Vr", kAll, gFarads, kTypeReal},
    {1094, "Cjgr", 0, "Gate edge junction capacitance at V = Vr", kAll, gFaradsPerMeter, kTypeReal},
    {1094, "Cjg", 0, "Gate edge junction capacitance at V = Vr", kAll, gFarads, kTypeReal},
    {1095, "Vdbr", 0, "Diffusion voltage of the bottom junction at T = Tr", kAll, gVolts, kTypeReal},
    {1095, "Vdb", 0, "Diffusion voltage of the bottom junction at T = Tr", kAll, gVolts, kTypeReal},
    {1096, "Vdsr", 0, "Diffusion voltage of the sidewall junction at T = Tr", kAll, gVolts, kTypeReal},
    {1096, "Vds", 0, "Diffusion voltage of the sidewall junction at T = Tr", kAll, gVolts, kTypeReal},
    {1097, "Vdgr", 0, "Diffusion voltage of the gate edge junction at T = Tr", kAll, gVolts, kTypeReal},
    {1097, "Vdg", 0, "Diffusion voltage of the gate edge junction at T = Tr", kAll, gVolts, kTypeReal},
    {1098, "Pb", 0, "Bottom-junction grading coefficient", kAll, nullptr, kTypeReal},
    {1099, "Ps", 0, "Sidewall-junction grading coefficient", kAll, nullptr, kTypeReal},
    {1100, "Pg", 0, "Gate-edge-junction grading coefficient", kAll, nullptr, kTypeReal},
    {1089, "Nb", 0, "Emission coefficient of the bottom forward current", kAll, nullptr, kTypeReal},
    {1090, "Ns", 0, "Emission coefficient of the sidewall forward current", kAll, nullptr, kTypeReal},
    {1091, "Ng", 0, "Emission coefficient of the gate edge forward current", kAll, nullptr, kTypeReal},
    {1102, "Wdog", 0, "Characteristic drawn gate width, below which dogboning appears", kAll, gMeters, kTypeReal},
    {1103, "Fthe1", 0, "Coefficient describing the width dependence of THE1 for W<Wdog", kAll, nullptr, kTypeReal},
    {1104, "Secured", 0, "Secured model parameters", kFlag, nullptr, kTypeBoolean},
    {2002, "wVsubfwd", 0, "Substrate junction forward bias (warning)", kLimit, gVolts, kTypeReal},
    {2003, "wBvsub", 0, "Substrate junction reverse breakdown voltage (warning)", kLimit, gVolts, kTypeReal},
    {2001, "wBvg", 0, "Gate oxide breakdown voltage (warning)", kLimit, gVolts, kTypeReal},
    {2005, "wBvds", 0, "Drain-source breakdown voltage (warning)", kLimit, gVolts, kTypeReal},
    {2004, "wIdsmax", 0, "Maximum drain-source current (warning)", kLimit, gAmperes, kTypeReal},
    {2006, "wPmax", 0, "Maximum power dissipation (warning)", kLimit, gWatts, kTypeReal},
};
static_assert(std::size(MOS9_ModelParams) == 145);

const ParamField kMos9ModelFields[] = {
    ZV_FIELD(Model, 1003, Real, Ler, {}, .recompute = kAllChanged, .initial = 1e-4),
    ZV_FIELD(Model, 1004, Real, Wer, {}, .recompute = kAllChanged, .initial = 1e-4),
    ZV_FIELD(Model, 1005, Real, Lvar, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1006, Real, Lap, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1007, Real, Wvar, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1008, Real, Wot, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1009, Real, Tr, {}, .recompute = kAllChanged, .flags = kFieldCelsius, .initial = 27 + kCelsiusToKelvin),
    ZV_FIELD(Model, 1101, Real, Ta, {}, .recompute = kAllChanged, .flags = kFieldCelsius, .initial = 27 + kCelsiusToKelvin),
    ZV_FIELD(Model, 1010, Real, Vtor, {}, .recompute = kAllChanged, .initial = 0.87505),
    ZV_FIELD(Model, 1011, Real, Stvto, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1012, Real, Slvto, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1013, Real, Sl2vto, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1014, Real, Swvto, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1015, Real, Kor, {}, .recompute = kAllChanged, .initial = 0.74368),
    ZV_FIELD(Model, 1016, Real, Slko, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1017, Real, Swko, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1018, Real, Kr, {}, .recompute = kAllChanged, .initial = 0.55237),
    ZV_FIELD(Model, 1019, Real, Slk, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1020, Real, Swk, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1021, Real, Phibr, {}, .check = FieldCheck::Positive, .recompute = kAllChanged, .initial = 0.65),
    ZV_FIELD(Model, 1022, Real, Vsbxr, {}, .recompute = kAllChanged, .initial = 0.63304),
    ZV_FIELD(Model, 1023, Real, Slvsbx, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1024, Real, Swvsbx, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1026, Real, Betsq, {}, .recompute = kAllChanged, .initial = 1.2069e-4),
    ZV_FIELD(Model, 1027, Real, Etabet, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1028, Real, The1r, {}, .recompute = kAllChanged, .initial = 0.099507),
    ZV_FIELD(Model, 1029, Real, Stthe1r, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1030, Real, Slthe1r, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1031, Real, Stlthe1, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1032, Real, Swthe1, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1033, Real, The2r, {}, .recompute = kAllChanged, .initial = 0.043225),
    ZV_FIELD(Model, 1034, Real, Stthe2r, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1035, Real, Slthe2r, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1036, Real, Stlthe2, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1037, Real, Swthe2, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1038, Real, The3r, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1039, Real, Stthe3r, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1040, Real, Slthe3r, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1041, Real, Stlthe3, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1042, Real, Swthe3, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1043, Real, Gam1r, {}, .recompute = kAllChanged, .initial = 0.0038096),
    ZV_FIELD(Model, 1044, Real, Slgam1, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1045, Real, Swgam1, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1046, Real, Etadsr, {}, .recompute = kAllChanged, .initial = 0.6),
    ZV_FIELD(Model, 1047, Real, Alpr, {}, .recompute = kAllChanged, .initial = 0.01),
    ZV_FIELD(Model, 1048, Real, Etaalp, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1049, Real, Slalp, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1050, Real, Swalp, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1051, Real, Vpr, {}, .recompute = kAllChanged, .initial = 6.7876),
    ZV_FIELD(Model, 1052, Real, Gamoor, {}, .recompute = kAllChanged, .initial = 2.9702e-5),
    ZV_FIELD(Model, 1053, Real, Slgamoo, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1054, Real, Etagamr, {}, .recompute = kAllChanged, .initial = 2),
    ZV_FIELD(Model, 1055, Real, Mor, {}, .recompute = kAllChanged, .initial = 0.44),
    ZV_FIELD(Model, 1056, Real, Stmo, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1057, Real, Slmo, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1058, Real, Etamr, {}, .recompute = kAllChanged, .initial = 2),
    ZV_FIELD(Model, 1059, Real, Zet1r, {}, .recompute = kAllChanged, .initial = 2.0153),
    ZV_FIELD(Model, 1060, Real, Etazet, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1061, Real, Slzet1, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1062, Real, Vsbtr, {}, .recompute = kAllChanged, .initial = 6.1268),
    ZV_FIELD(Model, 1063, Real, Slvsbt, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1064, Real, A1r, {}, .recompute = kAllChanged, .initial = 20.348),
    ZV_FIELD(Model, 1065, Real, Sta1, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1066, Real, Sla1, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1067, Real, Swa1, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1068, Real, A2r, {}, .recompute = kAllChanged, .initial = 33.932),
    ZV_FIELD(Model, 1069, Real, Sla2, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1070, Real, Swa2, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1071, Real, A3r, {}, .recompute = kAllChanged, .initial = 1.0078),
    ZV_FIELD(Model, 1072, Real, Sla3, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1073, Real, Swa3, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1074, Real, Tox, {}, .check = FieldCheck::Positive, .recompute = kAllChanged, .initial = 1e-6),
    ZV_FIELD(Model, 1075, Real, Col, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1076, Real, Cox, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-12),
    ZV_FIELD(Model, 1077, Real, Cgdo, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-12),
    ZV_FIELD(Model, 1078, Real, Cgso, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-12),
    ZV_FIELD(Model, 1079, Real, Ntr, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1080, Real, Nfr, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1082, Real, Vr, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1083, Real, Jsgbr, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14),
    ZV_FIELD(Model, 1084, Real, Jsdbr, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14),
    ZV_FIELD(Model, 1085, Real, Jsgsr, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14),
    ZV_FIELD(Model, 1086, Real, Jsdsr, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14),
    ZV_FIELD(Model, 1087, Real, Jsggr, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14),
    ZV_FIELD(Model, 1088, Real, Jsdgr, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14),
    ZV_FIELD(Model, 1092, Real, Cjbr, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1093, Real, Cjsr, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1094, Real, Cjgr, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1095, Real, Vdbr, {}, .recompute = kAllChanged, .initial = 0.8),
    ZV_FIELD(Model, 1096, Real, Vdsr, {}, .recompute = kAllChanged, .initial = 0.8),
    ZV_FIELD(Model, 1097, Real, Vdgr, {}, .recompute = kAllChanged, .initial = 0.8),
    ZV_FIELD(Model, 1098, Real, Pb, {}, .recompute = kAllChanged, .initial = 0.5),
    ZV_FIELD(Model, 1099, Real, Ps, {}, .recompute = kAllChanged, .initial = 0.5),
    ZV_FIELD(Model, 1100, Real, Pg, {}, .recompute = kAllChanged, .initial = 0.5),
    ZV_FIELD(Model, 1089, Real, Nb, {}, .check = FieldCheck::Positive, .recompute = kAllChanged, .initial = 1),
    ZV_FIELD(Model, 1090, Real, Ns, {}, .check = FieldCheck::Positive, .recompute = kAllChanged, .initial = 1),
    ZV_FIELD(Model, 1091, Real, Ng, {}, .check = FieldCheck::Positive, .recompute = kAllChanged, .initial = 1),
    ZV_FIELD(Model, 1102, Real, Wdog, {}, .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 1103, Real, Fthe1, {}, .recompute = kAllChanged, .initial = 0),
    ZV_FIELD(Model, 2002, Real, wVsubfwd, {}, .check = FieldCheck::NonNegative, .recompute = 0, .initial = 0),
    ZV_FIELD(Model, 2003, Real, wBvsub, {}, .check = FieldCheck::NonNegative, .recompute = 0, .initial = 0),
    ZV_FIELD(Model, 2001, Real, wBvg, {}, .check = FieldCheck::NonNegative, .recompute = 0, .initial = 0),
    ZV_FIELD(Model, 2005, Real, wBvds, {}, .check = FieldCheck::NonNegative, .recompute = 0, .initial = 0),
    ZV_FIELD(Model, 2004, Real, wIdsmax, {}, .check = FieldCheck::NonNegative, .recompute = 0, .initial = 0),
    ZV_FIELD(Model, 2006, Real, wPmax, {}, .check = FieldCheck::NonNegative, .recompute = 0, .initial = 0),
};

const FieldMap kMos9FieldMap = {.instance = {}, .model = kMos9ModelFields};

constexpr int kTypeId = 1081, kSecuredId = 1104, kTrId = 1009, kTaId = 1101;
const char *const kGradingText = "Value of `%s' should fall between zero and one.\n";
const char *const kFrequencyText = "    Improper frequency dependence in MOS9 model parameters.";

// The grading coefficients lie in [0.05, 1): the junction capacitance and
// its extension divide by 1 - P and raise to 1/P.
bool is_grading(int id) { return id >= 1098 && id <= 1100; }
bool grading_passes(double x) { return x >= 0.05 && x < 1; }
bool is_temperature(int id) { return id == kTrId || id == kTaId; }
bool is_limit(int id) { return id >= 2001 && id <= 2006; }

const char *mos9_refusal(int id, const FieldRef &ref, double x)
{
    if (is_grading(id))
        return grading_passes(x) ? nullptr : kGradingText;
    return compact::row_refusal(ref, x);
}

} // namespace

namespace devices::mos9 {

int GetMOS9ModelParamPtr(Model *m, int id, FieldRef *out, int mode)
{
    if (compact::model_param_lookup(kMos9ModelFields, m, id, mode, out) != 0)
        return kRefused;
    if (id == kTaId && (mode & kLookupMarkGiven))
        m->TaGiven = true;
    if (is_limit(id))
        m->limitsGiven = true;
    return 0;
}

} // namespace devices::mos9

namespace {

const compact::ModelBook<Model> kBook = {
    .kind = kKindName,
    .frequency_text = kFrequencyText,
    .rows = MOS9_ModelParams,
    .lookup = GetMOS9ModelParamPtr,
    .pending = &Model::changed,
    .since_ac = &Model::sinceAC,
    .refusal = mos9_refusal,
    .in_kelvin = is_temperature,
};

// The gender words NMOS and PMOS: true for a PMOS result.
bool gender_of(int id, long value, int nmos_id) { return id == nmos_id ? value == 0 : value != 0; }

void apply_model_param(Model *m, const DeviceParamView &p, bool *gender_given, char **error)
{
    long rounded = 0;
    switch (p.id) {
    case 1001:
    case 1002: compact::take_card_gender(p, 1001, &m->pmos, gender_given, error); return;
    case kTypeId:
        if (compact::take_rounded(p, &rounded, error)) {
            m->Type = (int)std::clamp(rounded, -2147483647L - 1, 2147483647L);
            // Any other number would leave the model's scaled values unset.
            if (m->Type != 1 && m->Type != 2)
                set_error(error, "Value of `%s' should be 1 (single device) or 2 (process based).\n", p.name);
        }
        return;
    case kSecuredId: compact::take_card_flag(p, &m->secured, error); return;
    default: break;
    }
    compact::take_model_param(kBook, m, p, error);
}

ModelKnot *CreateMOS9_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    Model *m = compact::new_model<Model>(kMos9ModelFields, name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    m->Type = 1;
    bool gender_given = false;
    for (const DeviceParamView &p : param_views(count, params))
        apply_model_param(m, p, &gender_given, error);
    m->sign = m->pmos ? -1 : 1;
    m->changed = m->sinceAC = kAllChanged;
    // The harmonic-balance load keeps 41 work waveforms per instance, the
    // noise entries 3 more.
    compact::reserve_device_states(44);
    return knot;
}

bool take_number(const DeviceParamView &p, double *x, char **error)
{
    if (read_real(p.value, x))
        return true;
    set_error(error, kExpectedNumber, p.name);
    return false;
}

int CreateMOS9_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    Instance *d = new_record<Instance>(instance);
    if (!d)
        return 0;
    Model *m = model_of(instance);
    d->Mult = 1;
    d->L = d->W = 1e-4;
    d->Temp = 27 + kCelsiusToKelvin;
    d->Region = 1;
    d->ModeOn = d->NoiseOn = true;
    d->pmos = m && m->pmos;
    for (const DeviceParamView &p : param_views(count, params)) {
        double x = 0;
        long rounded = 0;
        switch (p.id) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            if (take_number(p, &x, error))
                (p.id == 1 ? d->Mult : p.id == 2 ? d->L : p.id == 3 ? d->W : p.id == 4 ? d->Ab : p.id == 5 ? d->Ls : d->Lg) = x;
            break;
        case 7:
            if (take_number(p, &x, error)) {
                d->Temp = x + kCelsiusToKelvin;
                d->TempGiven = true;
            }
            break;
        case 8:
        case 40:
            if (compact::take_rounded(p, &rounded, error))
                (p.id == 8 ? d->ModeOn : d->NoiseOn) = rounded != 0;
            break;
        case 9:
            if (compact::take_rounded(p, &rounded, error))
                d->Region = (int)std::clamp(rounded, -2147483647L - 1, 2147483647L);
            break;
        case 38:
        case 39: {
            if (!compact::take_rounded(p, &rounded, error))
                break;
            const bool pmos = gender_of(p.id, rounded, 38);
            if (d->genderGiven && pmos != d->pmos)
                set_error(error, compact::kGenderConflict, p.name);
            else if (m && pmos != m->pmos)
                set_error(error, compact::kGenderOfModel, p.name);
            d->genderGiven = true;
            d->pmos = pmos;
            break;
        }
        default: warn_unsupported("Warning: parameter %s for MOS9", p.name, instance_path(instance)); break;
        }
    }
    if (instance->node_count >= 3) {
        const int bulk = instance->node_count >= 4 ? node_of(instance, 3) : 0;
        if (node_of(instance, 0) == node_of(instance, 1) && node_of(instance, 1) == node_of(instance, 2) &&
            node_of(instance, 2) == bulk)
            set_error_text(error, "Nodes must be distinct.");
    }
    if (!m) {
        set_error_text(error, "Illegal model name.");
        return 0;
    }
    if (m->Lvar + d->L - 2 * m->Lap < 0)
        set_error_text(error, "Effective channel length less than zero.");
    if (m->Wvar + d->W - 2 * m->Wot < 0)
        set_error_text(error, "Effective channel width less than zero.");
    return 0;
}

// The small-signal value of output id 10 to 37: the conductances of the
// drain, bulk and source rows and the capacitances of the gate, bulk, source
// and drain rows (by Vds, Vgs, Vsb), from the kit's couplings.
double output_value(const Instance *d, int id)
{
    if (id <= 18)
        return d->G[id - 10];
    if (id <= 30) {
        static const int rows[4] = {kRowG, kRowB, kRowS, kRowD};
        return d->C[3 * rows[(id - 19) / 3] + (id - 19) % 3];
    }
    switch (id) {
    case 31: return d->Qg;
    case 32: return d->Qb;
    case 33: return d->Qd;
    case 34: return d->G[nonlinear::current_coupling<Kind>(kIbd, kVbd)];
    case 35: return d->G[nonlinear::current_coupling<Kind>(kIbs, kVbs)];
    // The junctions' charge couplings close the table: bulk-source, bulk-drain.
    case 36: return d->C[std::size(kChargeCouplings) - 1];
    default: return d->C[std::size(kChargeCouplings) - 2];
    }
}

int QueryMOS9(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    if (int answer = compact::query_terminals<Instance>(
            instance, &gMOS9_Descriptor, kKindName, what, terminal, value,
            [](const Instance &d) { return std::array<double, 4>{d.IdDC, 0.0, d.IsDC, d.IbDC}; });
        answer >= 0)
        return answer;
    Instance *d = record_of<Instance>(instance);
    Model *m = model_of(instance);
    if (id >= 1000)
        return compact::query_model(kBook, instance->model, id, value);
    if (id >= 1 && id <= 6) {
        const double values[6] = {d->Mult, d->L, d->W, d->Ab, d->Ls, d->Lg};
        set_real_value(value, values[id - 1]);
        return 0;
    }
    if (id == 7) {
        set_real_value(value, d->Temp - kCelsiusToKelvin);
        return 0;
    }
    if (id < 10 || id > 37)
        return kRefused;
    if (m && d->prepared && gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution()) {
        Point p;
        evaluate_at(device_dc_solution(), &p, d, m, 10);
        nonlinear::store_small_signal<Kind>(d, p);
    }
    set_real_value(value, output_value(d, id));
    return 0;
}

// MOS9's changes give no time-dependence warning.
constexpr auto modify_model_param = compact::model_change<kBook, false>;

int ModifyMOS9_Param(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    Instance *d = instance->instance_data ? record_of<Instance>(instance) : nullptr;
    Model *m = model_of(instance);
    if (!d || !m)
        return kRefused;
    if (id >= 1000)
        return modify_model_param(instance->model, instance, id, value);
    if (id < 1 || id > 7)
        return kRefused;
    if (!compact::frequency_change_allowed(false, instance_path(instance), kFrequencyText))
        return kRefused;
    double x;
    if (!read_real(value, &x))
        return kRefused;
    double *fields[7] = {&d->Mult, &d->L, &d->W, &d->Ab, &d->Ls, &d->Lg, &d->Temp};
    *fields[id - 1] = id == 7 ? x + kCelsiusToKelvin : x;
    if (id == 7)
        d->TempGiven = true;
    compact::after_change(instance->model, &m->changed, &m->sinceAC, kAllChanged, true, false);
    return 0;
}

int SetUpMOS9s(ModelKnot *first)
{
    CircuitData *c = gCircuit;
    if (!c || !c->Matrix)
        return 0;
    SparseMatrix *A = c->Matrix;
    int status = 0;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *instance, Model *m, Instance *d) {
        for (int k = 0; k < 3; ++k)
            d->node[k] = node_of(instance, k);
        d->node[kB] = instance->node_count >= 4 ? node_of(instance, 3) : 0;
        if (gDeviceServices.describe_topology && c->Topology) {
            gDeviceServices.describe_topology(d->node[kS], 1, d->node[kG], 1, 1);
            gDeviceServices.describe_topology(d->node[kS], 0, d->node[kD], 0, 1);
            gDeviceServices.describe_topology(d->node[kD], 1, d->node[kB], 1, 1);
        }
        if (d->ModeOn || m->limitsGiven)
            for (int node : {d->node[kD], d->node[kG], d->node[kS], d->node[kB]})
                mark_needs_waveform(node);
        const int rows[4] = {d->node[kD], d->node[kB], d->node[kS], d->node[kG]};
        const int columns[3][2] = {
            {d->node[kD], d->node[kS]}, {d->node[kG], d->node[kS]}, {d->node[kS], d->node[kB]}};
        // The gate row serves the transient and harmonic-balance loads as
        // well as AC: every group is taken here.
        ElementTemplate *Q = d->tmplC;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k)
                spGetQuartet(A, rows[r], 0, columns[k][0], columns[k][1], &Q[3 * r + k]);
        spGetAdmittance(A, d->node[kB], d->node[kS], &Q[12]);
        spGetAdmittance(A, d->node[kB], d->node[kD], &Q[13]);
        const int terminals[4] = {d->node[kD], d->node[kG], d->node[kS], d->node[kB]};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                d->elements[r][k] = spGetElement(A, terminals[r], terminals[k]);
        if (d->ModeOn) {
            auto full = [&](ElementTemplate *t) {
                compact::keep_first_failure(&status, spbMakeQuartetBlocksFull(A, t));
            };
            for (ElementTemplate &t : d->tmplC)
                full(&t);
        }
        // The current groups are the charge groups of the drain, bulk and
        // source rows and the junctions'.
        std::copy(Q, Q + 9, d->tmplG);
        d->tmplG[9] = Q[12];
        d->tmplG[10] = Q[13];
        std::fill(std::begin(d->activeG), std::end(d->activeG), true);
        std::fill(std::begin(d->activeC), std::end(d->activeC), true);
    });
    compact::raise_error_level(status);
    return 0;
}

int AC_SetUpMOS9s(ModelKnot *) { return 0; }

const char *MOS9_TerminalNames[] = {"drain", "gate", "source", "bulk"};

CktDevDescriptor MOS9_CktDevDescriptor = {
    .Initialize = InitializeMOS9s,
    .AC_SetUp = AC_SetUpMOS9s,
    .OpPoint = MOS9sOpPoint,
    .DC_Load = DC_LoadMOS9s,
    .AC_Load = AC_LoadMOS9s,
    .SpectralLoad = SpectralLoadMOS9s,
    .SSSpectralLoad = SSSpectralLoadMOS9s,
    .StrangeDC_Behavior = StrangeMOS9_DC_Behavior,
    .LinearNoise = MOS9_LinearNoise,
    .SpectralNoise = MOS9_SpectralNoise,
    .FM_Noise = MOS9_FM_Noise,
    .TransientTable = &MOS9TranDescriptor,
    .FreqPlanTable = &MOS9_RFS,
    .OpPointTable = &Mos9DcopDevDescriptor,
};

} // namespace

DeviceDescriptor gMOS9_Descriptor = nonlinear_descriptor<MOS9_InstParams, MOS9_ModelParams, MOS9_TerminalNames>({
    .name = "MOS9",
    .description = "MOS MODEL 9",
    .CreateInstance = CreateMOS9_Instance,
    .CreateModel = CreateMOS9_Model,
    .DestroyModel = destroy_junction_model<Model>,
    .SetUp = SetUpMOS9s,
    .analysisTable = &MOS9_CktDevDescriptor,
});

constinit const devices::KindRegistration devices::kMOS9Kind =
    nonlinear_registration("MOS9", &gMOS9_Descriptor, &kMos9FieldMap,
                           {QueryMOS9, ModifyMOS9_Param, compact::model_query_entry<kBook>,
                            compact::model_modify_entry<kBook, false>});
