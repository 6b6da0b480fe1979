// The MOSFET kind's parameter tables, one row per parameter (the forms of
// devices/param_rows.h): the ParamDef tables of names, units and attribute
// words that the parser, the help text, queries and the operating-point
// output read, and the field rows of the model and instance records that
// creation, changes, queries and sensitivities work on.
#include <iterator>

#include "devices/device_support.h"
#include "devices/mos/mosfet.h"
#include "devices/param_fields.h"
#include "devices/param_rows.h"
#include "utils/units.h"

using namespace devices;

namespace mosfet {

// Attribute word for parameters that can be set, changed later, read back and differentiated, and
// whose value moves the DC operating point. Most of the model rows carry it, from Vto to the BSIM3
// length, width and cross-term coefficients, and so do instance rows such as Length, Ad, Temp and
// M. The five words here are plain bit unions named inside the two row lists, and a macro body is
// resolved where it is expanded, so they must be declared before the tables near the end of the
// file, not merely before the macro definitions.
constexpr int kAllChanges = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
// The same word as kAllChanges with one bit less, kParamAffectsDC: the value can still be set,
// changed, read and differentiated, but it is declared to leave the DC solution alone. Junction
// and overlap capacitances such as Cbd and Cgso, the charge partition Xpart and the flicker noise
// rows Kf and Af use it. Before giving it to a new row, make sure that no current equation uses
// the parameter, because the row then tells its readers that the operating point does not depend
// on it. Not every charge parameter has it: Cgsl, Cgdl and Tt carry kAllChanges.
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
// Attribute word for the integers that choose an equation set, such as Idsmod, Capmod and Mobmod
// in the model and Nqsmod in both lists. They affect the DC solution, but the word has no
// modifiable, readable or differentiable bit: a derivative with respect to a choice such as 1 or 2
// has no meaning, and changing it after creation would switch equations and not just a
// coefficient. Paramchk, Region, Mode and Noise are integers or flags too but carry kParamSettable
// alone, without the DC bit.
constexpr int kSelector = kParamSettable | kParamAffectsDC;
// Attribute word for results: readable and nothing else, so the word offers no way to set, change
// or differentiate them. The instance rows with ids 11 to 39 use it, which covers the small-signal
// conductances, the Meyer and charge-matrix capacitances, the charges and the two polarity flags.
// These rows also give no check, recompute mask or initial value, since a user never supplies
// them.
constexpr int kOutput = kParamReadable;
// Used by the six w rows with ids 2001 to 2006, the voltage, current and power ratings whose help
// texts end in (warning). They can be set and read back, but the word has neither the modifiable
// nor the differentiable bit, and no DC bit, as a rating does not enter the device equations. For
// the same reason the rows name no recompute mask: nothing derived from the model has to be
// renewed for them.
constexpr int kLimit = kParamSettable | kParamReadable; // read by the safe-operating checks only

// The model parameters in help order. The F rows are the integer selectors,
// which model creation reads apart from the real rows: they go to a table of
// their own, so that a lookup of a real parameter never finds them.
#define MOSFET_MODEL_ROWS(REAL, GIVEN, FIELD, HELP)                                                                    \
    HELP(1001, "NMOS", kParamSettable, nullptr, kTypeBoolean, "N type MOSFET")                                         \
    HELP(1002, "PMOS", kParamSettable, nullptr, kTypeBoolean, "P type MOSFET")                                         \
    FIELD(1003, "Idsmod", Idsmod, Integer, {}, kSelector, nullptr, kTypeInteger,                                       \
            "1=LEVEL1 2=LEVEL2 3=LEVEL3 4=BSIM1 5=BSIM2 6=NMOD \t\t\t8=BSIM3 9=POWMOS", .initial = 1)                  \
    FIELD(1214, "Capmod", Capmod, Integer, ZV_GIVEN(MosModel, CapmodGiven), kSelector, nullptr, kTypeInteger,          \
            "0=no cap 1=meyer_ward 2=smooth 3=qmeyer", .initial = 1)                                                   \
    HELP(1214, "Capmod", kSelector, nullptr, kTypeInteger, "BSIM3: capacitance model selector")                        \
    GIVEN(1004, Vto, VtoGiven, kAllChanges, gVolts, "Zero-bias threshold voltage",                                     \
            .recompute = kReTemperature | kReProcess, .step = 0.1)                                                     \
    GIVEN(1005, Kp, KpGiven, kAllChanges, gAmperesPerVoltSqrd, "Transconductance parameter",                           \
            .check = FieldCheck::NonNegative, .recompute = kReTemperature | kReProcess | kReScaled, .step = 1e-06,     \
            .initial = 2e-05)                                                                                          \
    GIVEN(1006, Gamma, GammaGiven, kAllChanges, gVoltsSqrt, "Bulk threshold parameter",                                \
            .check = FieldCheck::NonNegative, .recompute = kReTemperature | kReProcess, .step = 0.1)                   \
    GIVEN(1007, Phi, PhiGiven, kAllChanges, gVolts, "LEVEL1-2-3 Surface Potencial",                                    \
            .recompute = kReTemperature | kReBsimSize | kReBsim3Size | kReProcess, .step = 0.1, .initial = 0.6)        \
    HELP(1007, "Phi", kAllChanges, gVolts, kTypeReal, "BSIM1-2 Surface Potencial at strong inversion")                 \
    REAL(1008, Lambda, kAllChanges, gPerVolt, "Channel length modulation", .check = FieldCheck::NonNegative,           \
            .step = 0.01)                                                                                              \
    GIVEN(1009, Rd, RdGiven, kAllChanges, gOhms, "Drain ohmic resistance", .recompute = kReSeries, .step = 1)          \
    GIVEN(1010, Rs, RsGiven, kAllChanges, gOhms, "Source ohmic resistance", .recompute = kReSeries, .step = 1)         \
    GIVEN(1011, Cbd, CbdGiven, kNoDC, gFarads, "Zero-bias bulk-drain junction capacitance",                            \
            .check = FieldCheck::NonNegative, .recompute = kReTemperature | kReScaled, .step = 1e-15)                  \
    GIVEN(1012, Cbs, CbsGiven, kNoDC, gFarads, "Zero-bias bulk-source junction capacitance",                           \
            .check = FieldCheck::NonNegative, .recompute = kReTemperature | kReScaled, .step = 1e-15)                  \
    REAL(1013, Is, kAllChanges, gAmperes, "Bulk junction saturation current", .check = FieldCheck::Positive,           \
            .recompute = kReTemperature, .step = 1e-15, .initial = 1e-14)                                              \
    GIVEN(1014, Pb, PbGiven, kNoDC, gVolts, "Bulk junction potential", .check = FieldCheck::Positive,                  \
            .recompute = kReTemperature, .step = 0.5, .initial = 0.8)                                                  \
    GIVEN(1015, Cgso, CgsoGiven, kNoDC, gFaradsPerMeter, "Gate-source overlap capacitance per meter channel width",    \
            .check = FieldCheck::NonNegative, .recompute = kReBsim3Size | kReScaled, .step = 1e-10)                    \
    GIVEN(1016, Cgdo, CgdoGiven, kNoDC, gFaradsPerMeter, "Gate-drain overlap capacitance per meter channel width",     \
            .check = FieldCheck::NonNegative, .recompute = kReBsim3Size | kReScaled, .step = 1e-10)                    \
    GIVEN(1017, Cgbo, CgboGiven, kNoDC, gFaradsPerMeter, "Gate-bulk overlap capacitance per meter channel length",     \
            .check = FieldCheck::NonNegative, .recompute = kReBsim3Size | kReScaled, .step = 1e-10)                    \
    GIVEN(1018, Rsh, RshGiven, kAllChanges, gOhmsPerSquare, "Drain and source diffusion sheet resistance",             \
            .check = FieldCheck::NonNegative, .recompute = kReSeries, .step = 10)                                      \
    GIVEN(1019, Cj, CjGiven, kNoDC, gFaradsPerMeterSqrd,                                                               \
            "Zero-bias bulk junction bottom capacitance per square meter", .check = FieldCheck::NonNegative,           \
            .recompute = kReTemperature | kReScaled, .step = 0.001)                                                    \
    GIVEN(1020, Mj, MjGiven, kNoDC, nullptr, "Bulk junction bottom grading coefficient",                               \
            .check = FieldCheck::BelowOne, .recompute = kReTemperature, .step = 0.5, .initial = 0.5)                   \
    GIVEN(1021, Cjsw, CjswGiven, kNoDC, gFaradsPerMeter, "Zero-bias bulk junction sidewall capacitance per meter",     \
            .check = FieldCheck::NonNegative, .recompute = kReTemperature | kReScaled, .step = 1e-08)                  \
    GIVEN(1022, Mjsw, MjswGiven, kNoDC, nullptr, "Bulk junction sidewall grading coefficient",                         \
            .check = FieldCheck::BelowOne, .recompute = kReTemperature, .step = 0.33, .initial = 1.0 / 3.0)            \
    GIVEN(1023, Js, JsGiven, kAllChanges, gAmperesPerMeterSqrd, "Bulk junction saturation current per square meter",   \
            .check = FieldCheck::NonNegative, .recompute = kReTemperature | kReScaled, .step = 1e-08)                  \
    GIVEN(1024, Tox, ToxGiven, kAllChanges, gMeters, "LEVEL1-2-3 Oxide thickness", .check = FieldCheck::Positive,      \
            .recompute = kReTemperature | kReBsimSize | kReBsim3Size | kReProcess | kReOxide, .step = 1e-09,           \
            .initial = 1e-07)                                                                                          \
    HELP(1024, "Tox", kAllChanges, gMicrons, kTypeReal, "BSIM1-2 Oxide thickness")                                     \
    GIVEN(1025, Nsub, NsubGiven, kAllChanges, gPerCentimeterCubed, "Substrate doping",                                 \
            .check = FieldCheck::NonNegative, .recompute = kReBsim3Size | kReProcess, .step = 1e15)                    \
    REAL(1026, Nss, kAllChanges, gPerCentimeterSqrd, "Surface state density", .recompute = kReProcess, .step = 1e10)   \
    REAL(1027, Nfs, kAllChanges, gPerCentimeterSqrd, "Fast surface state density", .check = FieldCheck::NonNegative,   \
            .step = 1e10)                                                                                              \
    REAL(1028, Tpg, kAllChanges, nullptr, "Type of gate material: +1=op -1=same 0=Al", .recompute = kReProcess,        \
            .step = 0, .initial = 1)                                                                                   \
    GIVEN(1029, Xj, XjGiven, kAllChanges, gMeters, "Junction depth", .recompute = kReBsim3Size, .step = 1e-07)         \
    REAL(1212, Xj_pow, kAllChanges, gMeters, "Metallurgical Junction Depth for Power MOS",                             \
            .check = FieldCheck::NonNegative, .step = 5e-06, .initial = 7e-06)                                         \
    REAL(1213, Xmu, kAllChanges, nullptr, "Subthreshold fitting model parameter for NMOD",                             \
            .check = FieldCheck::NonNegative, .step = 1e-06, .initial = 1)                                             \
    REAL(1215, Zeta, kAllChanges, nullptr, "Drift region mobility fitting parameter for NMOD",                         \
            .check = FieldCheck::NonNegative, .step = 1e-06)                                                           \
    REAL(1216, Kappag, kAllChanges, nullptr, "Gate field saturation fitting parameter for NMOD",                       \
            .check = FieldCheck::NonNegative, .step = 1e-06)                                                           \
    REAL(1030, Ld, kAllChanges, gMeters, "Lateral diffusion", .recompute = kReInstance, .step = 1e-07)                 \
    GIVEN(1031, Uo, UoGiven, kAllChanges, gCentimetersSqrdPerVoltPerSecond, "LEVEL1-2-3 Surface mobility",             \
            .recompute = kReTemperature | kReBsimSize | kReProcess, .step = 600, .initial = 600)                       \
    HELP(1031, "Muz", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal, "BSIM1 Surface mobility")              \
    HELP(1031, "Mu0", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal, "BSIM2 Surface mobility")              \
    REAL(1170, Pclm, kAllChanges, nullptr, "Channel length modulation coefficient", .recompute = kReBsim3Size,         \
            .step = 0.1, .initial = 1.3)                                                                               \
    REAL(1171, Pdiblc1, kAllChanges, nullptr, "First output resistance DIBL coefficient", .recompute = kReBsim3Size,   \
            .step = 0.1, .initial = 0.39)                                                                              \
    REAL(1172, Pdiblc2, kAllChanges, nullptr, "Second output resistance DIBL coefficient", .recompute = kReBsim3Size,  \
            .step = 0.0001, .initial = 0.0086)                                                                         \
    REAL(1173, Pdiblcb, kAllChanges, gPerVolt, "Body effect on the DIBL coefficients", .recompute = kReBsim3Size,      \
            .step = 0.0001)                                                                                            \
    REAL(1174, Pscbe1, kAllChanges, gVoltsPerMeter, "First substrate current body effect coefficient",                 \
            .recompute = kReBsim3Size, .step = 1e6, .initial = 4.24e8)                                                 \
    REAL(1175, Pscbe2, kAllChanges, gMetersPerVolt, "Second substrate current body effect coefficient",                \
            .recompute = kReBsim3Size, .step = 1e-06, .initial = 1e-05)                                                \
    REAL(1176, Pvag, kAllChanges, nullptr, "Gate dependence of output resistance", .recompute = kReBsim3Size,          \
            .step = 1e-06)                                                                                             \
    REAL(1177, Ua, kAllChanges, gMetersPerVolt, "First-order mobility degradation coefficient",                        \
            .recompute = kReBsim3Size, .step = 1e-09, .initial = 2.25e-09)                                             \
    REAL(1178, Ub, kAllChanges, gMetersSqrdPerVoltSqrd, "Second-order mobility degradation coefficient",               \
            .recompute = kReBsim3Size, .step = 1e-20, .initial = 5.87e-19)                                             \
    GIVEN(1179, Uc, UcGiven, kAllChanges, gPerVolt, "Body-bias mobility degradation coefficient",                      \
            .recompute = kReBsim3Size, .step = 1e-15, .initial = -0.0465)                                              \
    REAL(1180, Ute, kAllChanges, nullptr, "Mobility temperature exponent", .recompute = kReBsim3Size, .step = 1e-05,   \
            .initial = -1.5)                                                                                           \
    REAL(1181, At, kAllChanges, gMetersPerSecond, "Temperature coefficient of saturation velocity",                    \
            .recompute = kReBsim3Size, .step = 1000, .initial = 33000)                                                 \
    GIVEN(1182, Nch, NchGiven, kAllChanges, gPerCentimeterCubed, "Channel doping concentration",                       \
            .recompute = kReBsim3Size, .step = 1e17, .initial = 1.7e17)                                                \
    GIVEN(1183, Vbx, VbxGiven, kAllChanges, gVolts, "Body bias at which the depletion width equals xt",                \
            .recompute = kReBsim3Size, .step = 0.1)                                                                    \
    GIVEN(1184, Xt, XtGiven, kAllChanges, gMeters, "Doping depth", .recompute = kReBsim3Size, .step = 1e-07,           \
            .initial = 1.55e-07)                                                                                       \
    GIVEN(1185, Gamma1, Gamma1Given, kAllChanges, gVoltsSqrt, "Body effect coefficient near the surface",              \
            .recompute = kReBsim3Size, .step = 1e-06)                                                                  \
    GIVEN(1186, Gamma2, Gamma2Given, kAllChanges, gVoltsSqrt, "Body effect coefficient in the bulk",                   \
            .recompute = kReBsim3Size, .step = 1e-06)                                                                  \
    HELP(1186, "Gamma2", kAllChanges, gVoltsSqrt, kTypeReal, "BSIM3 body effect coefficient in the bulk")              \
    REAL(1187, Voff, kAllChanges, gVolts, "Subthreshold offset voltage", .recompute = kReBsim3Size, .step = 0.001,     \
            .initial = -0.08)                                                                                          \
    REAL(1190, Dvt0, kAllChanges, nullptr, "First short channel effect coefficient of threshold voltage",              \
            .recompute = kReBsim3Size, .step = 1, .initial = 2.2)                                                      \
    REAL(1191, Dvt1, kAllChanges, nullptr, "Second short channel effect coefficient of threshold voltage",             \
            .recompute = kReBsim3Size, .step = 0.001, .initial = 0.53)                                                 \
    REAL(1192, Dvt2, kAllChanges, gPerVolt, "Body-bias coefficient of the short channel effect",                       \
            .recompute = kReBsim3Size, .step = 1e-06, .initial = -0.032)                                               \
    HELP(1192, "Dvt2", kAllChanges, gPerVolt, kTypeReal, "BSIM3 body-bias coefficient of the short channel effect")    \
    REAL(1193, Dvt0w, kAllChanges, nullptr, "First narrow width effect coefficient of threshold voltage",              \
            .recompute = kReBsim3Size, .step = 1)                                                                      \
    REAL(1194, Dvt1w, kAllChanges, gPerMeter, "Second narrow width effect coefficient of threshold voltage",           \
            .recompute = kReBsim3Size, .step = 0.001, .initial = 5.3e6)                                                \
    REAL(1195, Dvt2w, kAllChanges, gPerVolt, "Body-bias coefficient of the narrow width effect",                       \
            .recompute = kReBsim3Size, .step = 1e-06, .initial = -0.032)                                               \
    GIVEN(1196, Vth_dm, Vth_dmGiven, kAllChanges, gVolts, "Threshold voltage of the drift region",                     \
            .check = FieldCheck::NonNegative, .step = -1, .initial = -1)                                               \
    GIVEN(1197, Ua_dm, Ua_dmGiven, kAllChanges, gMetersPerVolt,                                                        \
            "First-order mobility degradation of the drift region", .check = FieldCheck::NonNegative, .step = 3e-09,   \
            .initial = 1.7568e-09)                                                                                     \
    GIVEN(1198, Ub_dm, Ub_dmGiven, kAllChanges, gMetersSqrdPerVoltSqrd,                                                \
            "Second-order mobility degradation of the drift region", .check = FieldCheck::Nonzero, .step = 1.15e-18,   \
            .initial = 1.265667e-18)                                                                                   \
    GIVEN(1199, Uo_dm, Uo_dmGiven, kAllChanges, gCentimetersSqrdPerVoltPerSecond, "Mobility of the drift region",      \
            .check = FieldCheck::Nonzero, .step = 670, .initial = 670)                                                 \
    GIVEN(1200, Nepi, NepiGiven, kAllChanges, gPerCentimeterCubed, "Doping of the epitaxial layer",                    \
            .check = FieldCheck::Nonzero, .step = 1e15, .initial = 1e15)                                               \
    GIVEN(1201, Leff_dm, Leff_dmGiven, kAllChanges, gMeters, "Effective length of the drift region",                   \
            .check = FieldCheck::Nonzero, .step = 3e-05, .initial = 7e-06)                                             \
    GIVEN(1206, Lt, LtGiven, kAllChanges, gMeters, "Length of the epitaxial drift path", .check = FieldCheck::Nonzero, \
            .step = 4e-05, .initial = 1.5e-05)                                                                         \
    GIVEN(1202, Resistivity_epi, Resistivity_epiGiven, kAllChanges, gOhmsMeters, "Resistivity of the epitaxial layer", \
            .check = FieldCheck::Nonzero, .step = 400, .initial = 0.04)                                                \
    GIVEN(1203, H_epi, H_epiGiven, kAllChanges, gMeters, "Thickness of the epitaxial layer",                           \
            .check = FieldCheck::Nonzero, .step = 5e-06, .initial = 5e-06)                                             \
    GIVEN(1204, A_epi, A_epiGiven, kAllChanges, gMeters, "Cross-section width of the epitaxial drift path",            \
            .check = FieldCheck::Nonzero, .step = 2.5e-05, .initial = 1.5e-05)                                         \
    GIVEN(1205, Vfb_dm, Vfb_dmGiven, kAllChanges, gVolts, "Flat band voltage of the drift region",                     \
            .check = FieldCheck::Nonzero, .step = -0.1, .initial = -0.1)                                               \
    GIVEN(1207, Phis_jfet, Phis_jfetGiven, kAllChanges, gVolts, "Surface potential of the parasitic junction FET",     \
            .check = FieldCheck::Nonzero, .step = 0.66, .initial = 0.66)                                               \
    REAL(1032, Ucrit, kAllChanges, gVoltsPerCentimeter, "Critical field for mobility degradation", .step = 10000,      \
            .initial = 10000)                                                                                          \
    REAL(1033, Uexp, kAllChanges, nullptr, "Critical field exponent of mobility degradation", .step = 0.1)             \
    REAL(1034, Vmax, kAllChanges, gMetersPerSecond, "Maximum drift velocity of carriers", .step = 10000)               \
    REAL(1035, Neff, kAllChanges, nullptr, "Total channel charge coefficient", .step = 1, .initial = 1)                \
    REAL(1036, Kf, kNoDC, nullptr, "Flicker noise coefficient", .check = FieldCheck::NonNegative, .step = 1e-26)       \
    REAL(1037, Af, kNoDC, nullptr, "Flicker noise exponent", .check = FieldCheck::NonNegative, .step = 1,              \
            .initial = 1)                                                                                              \
    REAL(1038, Fc, kNoDC, nullptr, "Forward bias junction fit parameter", .check = FieldCheck::BelowOne,               \
            .recompute = kReTemperature, .step = 0.01, .initial = 0.5)                                                 \
    GIVEN(1039, Delta, DeltaGiven, kAllChanges, nullptr, "Width effect on theshold voltage",                           \
            .recompute = kReBsim3Size | kReProcess, .step = 1)                                                         \
    HELP(1039, "Delta", kAllChanges, gVolts, kTypeReal, "Effective Vds parameter")                                     \
    REAL(1040, Theta, kAllChanges, gPerVolt, "Mobility modulation", .check = FieldCheck::NonNegative, .step = 0.1)     \
    GIVEN(1041, Eta, EtaGiven, kAllChanges, nullptr, "LEVEL3 Static feedback", .recompute = kReBsimSize, .step = 1)    \
    HELP(1041, "Eta", kAllChanges, nullptr, kTypeReal, "Zero-bias drain-induced barrier lowering coefficient")         \
    HELP(1041, "Eta", kAllChanges, nullptr, kTypeReal, "The length of LDD on the drain side")                          \
    REAL(1042, Kappa, kAllChanges, nullptr, "Saturation field factor", .check = FieldCheck::NonNegative, .step = 0.5,  \
            .initial = 0.2)                                                                                            \
    REAL(1043, Tnom, kAllChanges, gCelsius, "Parameter measurement temperature", .recompute = kRecalcAll, .step = 100, \
            .flags = kFieldCelsius, .initial = 298.15)                                                                 \
    HELP(1043, "Temp", kAllChanges, gCelsius, kTypeReal, "Parameter measurement temperature")                          \
    GIVEN(1044, Xpart, XpartGiven, kNoDC, nullptr, "Charge partitioning coefficient",                                  \
            .check = FieldCheck::NonNegative, .step = 0.4, .initial = 1)                                               \
    HELP(1044, "Xqc", kNoDC, nullptr, kTypeReal, "Charge partitioning coefficient")                                    \
    GIVEN(1045, Vfb, VfbGiven, kAllChanges, gVolts, "Flat band voltage", .recompute = kReBsimSize, .step = 0.1,        \
            .initial = -0.3)                                                                                           \
    GIVEN(1046, Lvfb, LvfbGiven, kAllChanges, gVolts, "Length dependence of vfb", .recompute = kReBsimSize, .step = 0) \
    GIVEN(1047, Wvfb, WvfbGiven, kAllChanges, gVolts, "Width dependence of vfb", .recompute = kReBsimSize, .step = 0)  \
    GIVEN(1048, Lphi, LphiGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lphi", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1049, Wphi, WphiGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wphi", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1050, K1, K1Given, kAllChanges, gVoltsSqrt, "First-order body effect coefficient",                           \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0, .initial = 0.5)                                        \
    GIVEN(1051, Lk1, Lk1Given, kAllChanges, gVoltsSqrt, "Length dependence of k1",                                     \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    GIVEN(1052, Wk1, Wk1Given, kAllChanges, gVoltsSqrt, "Width dependence of k1",                                      \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    GIVEN(1053, K2, K2Given, kAllChanges, nullptr, "Second-order body effect coefficient",                             \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    GIVEN(1054, Lk2, Lk2Given, kAllChanges, nullptr, "Length dependence of k2",                                        \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    GIVEN(1055, Wk2, Wk2Given, kAllChanges, nullptr, "Width dependence of k2",                                         \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    GIVEN(1056, Eta0, Eta0Given, kAllChanges, nullptr, "Subthreshold DIBL coefficient",                                \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0, .initial = 0.08)                                       \
    GIVEN(1057, Leta, LetaGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient leta",                                 \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    HELP(1057, "Leta0", kAllChanges, nullptr, kTypeReal, "Length dependence of eta0")                                  \
    GIVEN(1058, Weta, WetaGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient weta",                                 \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    HELP(1058, "Weta0", kAllChanges, nullptr, kTypeReal, "Width dependence of eta0")                                   \
    GIVEN(1059, Dl, DlGiven, kAllChanges, gMicrons, "Channel length reduction",                                        \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    HELP(1059, "Lint", kAllChanges, gMeters, kTypeReal, "Channel length offset")                                       \
    GIVEN(1060, Dw, DwGiven, kAllChanges, gMicrons, "Channel width reduction",                                         \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    HELP(1060, "Wint", kAllChanges, gMeters, kTypeReal, "Channel width offset")                                        \
    GIVEN(1061, U0, U0Given, kAllChanges, gPerVolt, "Transverse field mobility degradation coefficient",               \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    HELP(1061, "U0", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal, "Mobility at Temp = Tnom")              \
    HELP(1061, "Ua0", kAllChanges, gPerVolt, kTypeReal, "Transverse field mobility degradation coefficient")           \
    GIVEN(1062, Lu0, Lu0Given, kAllChanges, gCentimetersSqrdPerVoltPerSecond, "Length dependence of u0",               \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    HELP(1062, "Lua0", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal, "Length dependence of u0")            \
    GIVEN(1063, Wu0, Wu0Given, kAllChanges, gCentimetersSqrdPerVoltPerSecond, "Width dependence of u0",                \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0)                                                        \
    HELP(1063, "Wua0", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal, "Width dependence of u0")             \
    GIVEN(1064, U1, U1Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient u1", .recompute = kReBsimSize, .step = 0)  \
    HELP(1064, "U10", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient u1")                                   \
    GIVEN(1065, Lu1, Lu1Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lu1", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    HELP(1065, "Lu10", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient lu1")                                 \
    GIVEN(1066, Wu1, Wu1Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wu1", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    HELP(1066, "Wu10", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient wu1")                                 \
    GIVEN(1067, X2mz, X2mzGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient x2mz", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1067, "Mu0b", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient x2mz")                                \
    GIVEN(1068, Lx2mz, Lx2mzGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lx2mz", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1068, "Lmu0b", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient lx2mz")                              \
    GIVEN(1069, Wx2mz, Wx2mzGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wx2mz", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1069, "Wmu0b", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient wx2mz")                              \
    GIVEN(1070, X2e, X2eGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient x2e", .recompute = kReBsimSize,          \
            .step = 0, .initial = -0.07)                                                                               \
    HELP(1070, "Etab", kAllChanges, nullptr, kTypeReal, "Body-bias coefficient of the subthreshold DIBL")              \
    GIVEN(1071, Lx2e, Lx2eGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lx2e", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1071, "Letab", kAllChanges, nullptr, kTypeReal, "Length dependence of etab")                                  \
    GIVEN(1072, Wx2e, Wx2eGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wx2e", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1072, "Wetab", kAllChanges, nullptr, kTypeReal, "Width dependence of etab")                                   \
    GIVEN(1073, X3e, X3eGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient x3e", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    HELP(1073, "Etad", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient x3e")                                 \
    GIVEN(1074, Letad, LetadGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient letad", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1074, "Lx3e", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient letad")                               \
    GIVEN(1075, Wetad, WetadGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wetad", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1075, "Wx3e", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient wetad")                               \
    GIVEN(1076, X2u0, X2u0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient x2u0", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1076, "Uab", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient x2u0")                                 \
    GIVEN(1077, Lx2u0, Lx2u0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lx2u0", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1077, "Luab", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient lx2u0")                               \
    GIVEN(1078, Wx2u0, Wx2u0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wx2u0", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1078, "Wuab", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient wx2u0")                               \
    GIVEN(1079, X2u1, X2u1Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient x2u1", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1079, "U1b", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient x2u1")                                 \
    GIVEN(1080, Lx2u1, Lx2u1Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lx2u1", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1080, "Lu1b", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient lx2u1")                               \
    GIVEN(1081, Wx2u1, Wx2u1Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wx2u1", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1081, "Wu1b", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient wx2u1")                               \
    GIVEN(1082, Mus, MusGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient mus", .recompute = kReBsimSize,          \
            .step = 0, .initial = 600)                                                                                 \
    HELP(1082, "Mus0", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient mus")                                 \
    GIVEN(1083, Lmus, LmusGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmus", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1083, "Lmus0", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient lmus")                               \
    GIVEN(1084, Wmus, WmusGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmus", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1084, "Wmus0", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient wmus")                               \
    GIVEN(1085, X2ms, X2msGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient x2ms", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1085, "Musb", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient x2ms")                                \
    GIVEN(1086, Lx2ms, Lx2msGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lx2ms", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1086, "Lmusb", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient lx2ms")                              \
    GIVEN(1087, Wx2ms, Wx2msGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wx2ms", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1087, "Wmusb", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient wx2ms")                              \
    GIVEN(1088, X3ms, X3msGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient x3ms", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1088, "Musd", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient x3ms")                                \
    GIVEN(1089, Lx3ms, Lx3msGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lx3ms", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1089, "Lmusd", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient lx3ms")                              \
    GIVEN(1090, Wx3ms, Wx3msGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wx3ms", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1090, "Wmusd", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient wx3ms")                              \
    GIVEN(1091, X3u1, X3u1Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient x3u1", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    HELP(1091, "U1d", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient x3u1")                                 \
    GIVEN(1092, Lx3u1, Lx3u1Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lx3u1", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1092, "Lu1d", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient lx3u1")                               \
    GIVEN(1093, Wx3u1, Wx3u1Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wx3u1", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    HELP(1093, "Wu1d", kAllChanges, nullptr, kTypeReal, "BSIM1-2 fit coefficient wx3u1")                               \
    GIVEN(1095, N0, N0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient n0", .recompute = kReBsimSize, .step = 0,  \
            .initial = 0.5)                                                                                            \
    GIVEN(1096, Ln0, Ln0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient ln0", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    GIVEN(1097, Wn0, Wn0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wn0", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    GIVEN(1098, Nb, NbGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient nb", .recompute = kReBsimSize, .step = 0)  \
    GIVEN(1099, Lnb, LnbGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lnb", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    GIVEN(1100, Wnb, WnbGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wnb", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    GIVEN(1101, Nd, NdGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient nd", .recompute = kReBsimSize, .step = 0)  \
    GIVEN(1102, Lnd, LndGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lnd", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    GIVEN(1103, Wnd, WndGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wnd", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    GIVEN(1104, Pbsw, PbswGiven, kAllChanges, gVolts, "Sidewall junction built-in potential",                          \
            .recompute = kReBsimSize, .step = 0)                                                                       \
    GIVEN(1105, Wdf, WdfGiven, kAllChanges, gMeters, "Drain/source junction width", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    GIVEN(1106, Dell, DellGiven, kAllChanges, gMeters, "Drain/source junction length reduction",                       \
            .recompute = kReBsimSize, .step = 0)                                                                       \
    GIVEN(1107, Mu20, Mu20Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient mu20", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1108, Lmu20, Lmu20Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmu20", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1109, Wmu20, Wmu20Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmu20", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1110, Mu2b, Mu2bGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient mu2b", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1111, Lmu2b, Lmu2bGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmu2b", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1112, Wmu2b, Wmu2bGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmu2b", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1113, Mu2g, Mu2gGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient mu2g", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1114, Lmu2g, Lmu2gGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmu2g", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1115, Wmu2g, Wmu2gGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmu2g", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1116, Mu30, Mu30Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient mu30", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1117, Lmu30, Lmu30Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmu30", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1118, Wmu30, Wmu30Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmu30", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1119, Mu3b, Mu3bGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient mu3b", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1120, Lmu3b, Lmu3bGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmu3b", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1121, Wmu3b, Wmu3bGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmu3b", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1122, Mu3g, Mu3gGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient mu3g", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1123, Lmu3g, Lmu3gGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmu3g", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1124, Wmu3g, Wmu3gGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmu3g", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1125, Mu40, Mu40Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient mu40", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1126, Lmu40, Lmu40Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmu40", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1127, Wmu40, Wmu40Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmu40", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1128, Mu4b, Mu4bGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient mu4b", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1129, Lmu4b, Lmu4bGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmu4b", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1130, Wmu4b, Wmu4bGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmu4b", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1131, Mu4g, Mu4gGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient mu4g", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1132, Lmu4g, Lmu4gGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lmu4g", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1133, Wmu4g, Wmu4gGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wmu4g", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1134, Ub0, Ub0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient ub0", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    GIVEN(1135, Lub0, Lub0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lub0", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1136, Wub0, Wub0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wub0", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1137, Ubb, UbbGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient ubb", .recompute = kReBsimSize,          \
            .step = 0)                                                                                                 \
    GIVEN(1138, Lubb, LubbGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lubb", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1139, Wubb, WubbGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wubb", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1140, Vof0, Vof0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient vof0", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1141, Lvof0, Lvof0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lvof0", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1142, Wvof0, Wvof0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wvof0", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1143, Vofb, VofbGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient vofb", .recompute = kReBsimSize,       \
            .step = 0.1)                                                                                               \
    GIVEN(1144, Lvofb, LvofbGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lvofb", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1145, Wvofb, WvofbGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wvofb", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1146, Vofd, VofdGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient vofd", .recompute = kReBsimSize,       \
            .step = 0.1)                                                                                               \
    GIVEN(1147, Lvofd, LvofdGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lvofd", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1148, Wvofd, WvofdGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wvofd", .recompute = kReBsimSize,    \
            .step = 0)                                                                                                 \
    GIVEN(1149, Ai0, Ai0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient ai0", .recompute = kReBsimSize,          \
            .step = 0.1)                                                                                               \
    GIVEN(1150, Lai0, Lai0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lai0", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1151, Wai0, Wai0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wai0", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1152, Aib, AibGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient aib", .recompute = kReBsimSize,          \
            .step = 0.1)                                                                                               \
    GIVEN(1153, Laib, LaibGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient laib", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1154, Waib, WaibGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient waib", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1155, Bi0, Bi0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient bi0", .recompute = kReBsimSize,          \
            .step = 0.1)                                                                                               \
    GIVEN(1156, Lbi0, Lbi0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient lbi0", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1157, Wbi0, Wbi0Given, kAllChanges, nullptr, "BSIM1-2 fit coefficient wbi0", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1158, Bib, BibGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient bib", .recompute = kReBsimSize,          \
            .step = 0.1)                                                                                               \
    GIVEN(1159, Lbib, LbibGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lbib", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1160, Wbib, WbibGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wbib", .recompute = kReBsimSize,       \
            .step = 0)                                                                                                 \
    GIVEN(1161, Vghigh, VghighGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient vghigh", .recompute = kReBsimSize, \
            .step = 0.1)                                                                                               \
    GIVEN(1162, Lvghigh, LvghighGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lvghigh",                        \
            .recompute = kReBsimSize, .step = 0)                                                                       \
    GIVEN(1163, Wvghigh, WvghighGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wvghigh",                        \
            .recompute = kReBsimSize, .step = 0)                                                                       \
    GIVEN(1164, Vglow, VglowGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient vglow", .recompute = kReBsimSize,    \
            .step = 0.1)                                                                                               \
    GIVEN(1165, Lvglow, LvglowGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient lvglow", .recompute = kReBsimSize, \
            .step = 0)                                                                                                 \
    GIVEN(1166, Wvglow, WvglowGiven, kAllChanges, nullptr, "BSIM1-2 fit coefficient wvglow", .recompute = kReBsimSize, \
            .step = 0)                                                                                                 \
    GIVEN(1094, Vdd, VddGiven, kAllChanges, gVolts, "Maximum drain-source voltage of the fit",                         \
            .check = FieldCheck::Positive, .recompute = kReBsimSize, .step = 0.1, .initial = 5)                        \
    GIVEN(1168, Vbb, VbbGiven, kAllChanges, gVolts, "Maximum body bias of the fit",                                    \
            .recompute = kReBsimSize | kReBsim3Size, .step = 0, .initial = -5)                                         \
    HELP(1168, "Vbm", kAllChanges, gVolts, kTypeReal, "Maximum applied body bias")                                     \
    GIVEN(1167, Vgg, VggGiven, kAllChanges, gVolts, "Maximum gate-source voltage of the fit",                          \
            .recompute = kReBsimSize, .step = 0, .initial = 5)                                                         \
    GIVEN(1217, Vth0, Vth0Given, kAllChanges, gVolts, "Threshold voltage at zero body bias",                           \
            .recompute = kReBsim3Size, .step = 0, .initial = 0.7)                                                      \
    HELP(1217, "Vtho", kAllChanges, gVolts, kTypeReal, "Threshold voltage at zero body bias")                          \
    REAL(1218, K3, kAllChanges, nullptr, "Narrow width effect coefficient", .recompute = kReBsim3Size, .step = 1e-06,  \
            .initial = 80)                                                                                             \
    REAL(1219, K3b, kAllChanges, gPerVolt, "Body effect coefficient of k3", .recompute = kReBsim3Size, .step = 1e-06)  \
    REAL(1220, W0, kAllChanges, gMeters, "Narrow width effect parameter", .recompute = kReBsim3Size, .step = 1e-09,    \
            .initial = 2.5e-06)                                                                                        \
    REAL(1221, Nlx, kAllChanges, gMeters, "Lateral non-uniform doping parameter", .recompute = kReBsim3Size,           \
            .step = 1e-08, .initial = 1.74e-07)                                                                        \
    REAL(1223, Vsat, kAllChanges, gMetersPerSecond, "Saturation velocity at Tnom", .recompute = kReBsim3Size,          \
            .step = 10, .initial = 80000)                                                                              \
    REAL(1224, A0, kAllChanges, nullptr, "Non-uniform depletion width effect coefficient", .recompute = kReBsim3Size,  \
            .step = 0.001, .initial = 1)                                                                               \
    REAL(1225, Ags, kAllChanges, gPerVolt, "Gate bias coefficient of Abulk", .recompute = kReBsim3Size, .step = 1e-06) \
    REAL(1226, Keta, kAllChanges, gPerVolt, "Body-bias coefficient of the bulk charge effect",                         \
            .recompute = kReBsim3Size, .step = 1e-06, .initial = -0.047)                                               \
    REAL(1227, A1, kAllChanges, gPerVolt, "First non-saturation effect parameter", .recompute = kReBsim3Size,          \
            .step = 0.001)                                                                                             \
    REAL(1228, A2, kAllChanges, nullptr, "Second non-saturation effect parameter", .recompute = kReBsim3Size,          \
            .step = 0.001, .initial = 1)                                                                               \
    REAL(1229, B0, kAllChanges, gMeters, "Abulk narrow width parameter", .recompute = kReBsim3Size, .step = 1e-06)     \
    REAL(1230, B1, kAllChanges, gMeters, "Abulk narrow width parameter", .recompute = kReBsim3Size, .step = 1e-06)     \
    REAL(1231, Rdsw, kAllChanges, gOhmsMicrons, "Source-drain resistance per width", .recompute = kReBsim3Size,        \
            .step = 0.01)                                                                                              \
    REAL(1232, Prwg, kAllChanges, gPerVolt, "Gate-bias effect on parasitic resistance", .recompute = kReBsim3Size,     \
            .step = 1e-06)                                                                                             \
    REAL(1233, Prwb, kAllChanges, gPerVoltSqrt, "Body effect on parasitic resistance", .recompute = kReBsim3Size,      \
            .step = 1e-06)                                                                                             \
    REAL(1234, Prt, kAllChanges, gOhmsMicrons, "Temperature coefficient of parasitic resistance",                      \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1235, Wr, kAllChanges, nullptr, "Width offset from Weff for Rds", .recompute = kReBsim3Size, .step = 1,       \
            .initial = 1)                                                                                              \
    REAL(1189, Nfactor, kAllChanges, nullptr, "Subthreshold swing coefficient", .recompute = kReBsim3Size,             \
            .step = 0.001, .initial = 1)                                                                               \
    REAL(1236, Cdsc, kAllChanges, gFaradsPerMeterSqrd, "Drain/source and channel coupling capacitance",                \
            .recompute = kReBsim3Size, .step = 1e-12, .initial = 0.00024)                                              \
    REAL(1237, Cdscb, kAllChanges, gFaradsPerVoltPerMeterSqrd, "Body-bias dependence of cdsc",                         \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1238, Cdscd, kAllChanges, gFaradsPerVoltPerMeterSqrd, "Drain-bias dependence of cdsc",                        \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    GIVEN(1239, Dsub, DsubGiven, kAllChanges, nullptr, "DIBL coefficient exponent", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1240, Drout, kAllChanges, nullptr, "DIBL coefficient of output resistance", .recompute = kReBsim3Size,        \
            .step = 1e-12, .initial = 0.56)                                                                            \
    REAL(1241, Kt1, kAllChanges, gVolts, "Temperature coefficient of threshold voltage", .recompute = kReBsim3Size,    \
            .step = 1e-05, .initial = -0.11)                                                                           \
    REAL(1242, Kt1l, kAllChanges, gVoltsMeters, "Channel length dependence of kt1", .recompute = kReBsim3Size,         \
            .step = 1e-05)                                                                                             \
    REAL(1243, Kt2, kAllChanges, nullptr, "Body-bias coefficient of kt1", .recompute = kReBsim3Size, .step = 1e-05,    \
            .initial = 0.022)                                                                                          \
    REAL(1244, Ua1, kAllChanges, gMetersPerVolt, "Temperature coefficient of ua", .recompute = kReBsim3Size,           \
            .step = 1e-05, .initial = 4.31e-09)                                                                        \
    REAL(1245, Ub1, kAllChanges, gMetersSqrdPerVoltSqrd, "Temperature coefficient of ub", .recompute = kReBsim3Size,   \
            .step = 1e-05, .initial = -7.61e-18)                                                                       \
    GIVEN(1246, Uc1, Uc1Given, kAllChanges, gPerVolt, "Temperature coefficient of uc", .recompute = kReBsim3Size,      \
            .step = 1e-05, .initial = -0.056)                                                                          \
    REAL(1188, Cit, kAllChanges, gFaradsPerMeterSqrd, "Interface state capacitance", .recompute = kReBsim3Size,        \
            .step = 1e-12)                                                                                             \
    GIVEN(1250, Ngate, NgateGiven, kAllChanges, gPerCentimeterCubed, "Poly-gate doping concentration",                 \
            .recompute = kReBsim3Size, .step = 1e15)                                                                   \
    FIELD(1248, "Mobmod", Mobmod, Integer, {}, kSelector, nullptr, kTypeInteger, "Mobility model selector",            \
            .initial = 1)                                                                                              \
    FIELD(1249, "Noimod", Noimod, Integer, {}, kSelector, nullptr, kTypeInteger, "Noise model selector", .initial = 1) \
    FIELD(1247, "Nqsmod", Nqsmod, Integer, {}, kSelector, nullptr, kTypeInteger, "Non-quasi static model selector")    \
    FIELD(1498, "Binunit", Binunit, Integer, {}, kSelector, nullptr, kTypeInteger,                                     \
            "Bin unit selector: 1 microns, otherwise meters", .initial = 1)                                            \
    REAL(1251, Dwg, kAllChanges, gMetersPerVolt, "Gate-bias dependence of channel width", .recompute = kReBsim3Size,   \
            .step = 1e-12)                                                                                             \
    REAL(1252, Dwb, kAllChanges, gMetersPerVoltSqrt, "Body-bias dependence of channel width",                          \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1253, Alpha0, kAllChanges, gMetersPerVolt, "Substrate current impact ionization coefficient",                 \
            .recompute = kReBsim3Size, .step = 1e-06)                                                                  \
    REAL(1254, Beta0, kAllChanges, gVolts, "Substrate current impact ionization exponent", .recompute = kReBsim3Size,  \
            .step = 1e-06, .initial = 30)                                                                              \
    REAL(1255, Elm, kAllChanges, nullptr, "Elmore constant of the channel", .recompute = kReBsim3Size, .step = 1,      \
            .initial = 5)                                                                                              \
    REAL(1256, Cgsl, kAllChanges, gFaradsPerMeter, "Light-doped source-gate region overlap capacitance",               \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1257, Cgdl, kAllChanges, gFaradsPerMeter, "Light-doped drain-gate region overlap capacitance",                \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1258, Ckappa, kAllChanges, gVolts, "Coefficient of the lightly doped region overlap capacitance",             \
            .recompute = kReBsim3Size, .step = 1e-12, .initial = 0.6)                                                  \
    GIVEN(1259, Cf, CfGiven, kAllChanges, gFaradsPerMeter, "Fringing field capacitance", .recompute = kReBsim3Size,    \
            .step = 1e-12)                                                                                             \
    REAL(1260, Clc, kAllChanges, gMeters, "Constant term of the short channel charge model",                           \
            .recompute = kReBsim3Size, .step = 1e-12, .initial = 1e-07)                                                \
    REAL(1261, Cle, kAllChanges, nullptr, "Exponential term of the short channel charge model",                        \
            .recompute = kReBsim3Size, .step = 1e-12, .initial = 0.6)                                                  \
    GIVEN(1262, Dlc, DlcGiven, kAllChanges, gMeters, "Length offset fitting parameter of the gate charge",             \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    GIVEN(1263, Dwc, DwcGiven, kAllChanges, gMeters, "Width offset fitting parameter of the gate charge",              \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1264, Em, kNoDC, gVoltsPerMeter, "Saturation field", .recompute = kReBsim3Size, .step = 1, .initial = 4.1e7)  \
    REAL(1265, Ef, kNoDC, nullptr, "Flicker noise frequency exponent", .recompute = kReBsim3Size, .step = 1,           \
            .initial = 1)                                                                                              \
    GIVEN(1266, Noia, NoiaGiven, kNoDC, nullptr, "Flicker noise parameter a", .recompute = kReBsim3Size, .step = 1,    \
            .initial = 1e20)                                                                                           \
    GIVEN(1267, Noib, NoibGiven, kNoDC, nullptr, "Flicker noise parameter b", .recompute = kReBsim3Size, .step = 1,    \
            .initial = 50000)                                                                                          \
    GIVEN(1268, Noic, NoicGiven, kNoDC, nullptr, "Flicker noise parameter c", .recompute = kReBsim3Size,               \
            .step = 1e-15, .initial = 1.4e-12)                                                                         \
    REAL(1269, Vdsmin, kAllChanges, gVolts, "Minimum drain-source voltage", .step = 1e-15, .initial = 1e-06)           \
    REAL(1270, Wl, kAllChanges, gMeters, "Width reduction parameter of length", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1271, Wln, kAllChanges, nullptr, "Width reduction length exponent", .recompute = kReBsim3Size, .step = 1,     \
            .initial = 1)                                                                                              \
    REAL(1272, Ww, kAllChanges, gMeters, "Width reduction parameter of width", .recompute = kReBsim3Size,              \
            .step = 1e-12)                                                                                             \
    REAL(1273, Wwn, kAllChanges, nullptr, "Width reduction width exponent", .recompute = kReBsim3Size, .step = 1,      \
            .initial = 1)                                                                                              \
    REAL(1274, Wwl, kAllChanges, gMeters, "Width reduction cross-term parameter", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1275, Ll, kAllChanges, gMeters, "Length reduction parameter of length", .recompute = kReBsim3Size,            \
            .step = 1e-12)                                                                                             \
    REAL(1276, Lln, kAllChanges, nullptr, "Length reduction length exponent", .recompute = kReBsim3Size, .step = 1,    \
            .initial = 1)                                                                                              \
    REAL(1277, Lw, kAllChanges, gMeters, "Length reduction parameter of width", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1278, Lwn, kAllChanges, nullptr, "Length reduction width exponent", .recompute = kReBsim3Size, .step = 1,     \
            .initial = 1)                                                                                              \
    REAL(1279, Lwl, kAllChanges, gMeters, "Length reduction cross-term parameter", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1280, Lcdsc, kAllChanges, gFaradsPerMeterSqrd, "Length dependence of cdsc", .recompute = kReBsim3Size,        \
            .step = 1e-12)                                                                                             \
    REAL(1281, Lcdscb, kAllChanges, gFaradsPerVoltPerMeterSqrd, "Length dependence of cdscb",                          \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1282, Lcdscd, kAllChanges, gFaradsPerVoltPerMeterSqrd, "Length dependence of cdscd",                          \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1283, Lcit, kAllChanges, gFaradsPerMeterSqrd, "Length dependence of cit", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1284, Lnfactor, kAllChanges, nullptr, "Length dependence of nfactor", .recompute = kReBsim3Size,              \
            .step = 1e-12)                                                                                             \
    REAL(1285, Lxj, kAllChanges, gMeters, "Length dependence of xj", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1286, Lvsat, kAllChanges, gMetersPerSecond, "Length dependence of vsat", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1287, Lat, kAllChanges, gMetersPerSecond, "Length dependence of at", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1288, La0, kAllChanges, nullptr, "Length dependence of a0", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1289, Lags, kAllChanges, gPerVolt, "Length dependence of ags", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1290, La1, kAllChanges, gPerVolt, "Length dependence of a1", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1291, La2, kAllChanges, nullptr, "Length dependence of a2", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1292, Lketa, kAllChanges, gPerVolt, "Length dependence of keta", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1293, Lnsub, kAllChanges, gPerCentimeterCubed, "Length dependence of nsub", .recompute = kReBsim3Size,        \
            .step = 1e-12)                                                                                             \
    REAL(1294, Lnch, kAllChanges, gPerCentimeterCubed, "Length dependence of nch", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1295, Lngate, kAllChanges, gPerCentimeterCubed, "Length dependence of ngate", .recompute = kReBsim3Size,      \
            .step = 1e-12)                                                                                             \
    REAL(1296, Lgamma1, kAllChanges, gVoltsSqrt, "Length dependence of gamma1", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1297, Lgamma2, kAllChanges, gVoltsSqrt, "Length dependence of gamma2", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1298, Lvbx, kAllChanges, gVolts, "Length dependence of vbx", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1299, Lvbm, kAllChanges, gVolts, "Length dependence of vbm", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1300, Lxt, kAllChanges, gMeters, "Length dependence of xt", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1489, Lkt1, kAllChanges, gVolts, "Length dependence of kt1", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1490, Lkt1l, kAllChanges, gVoltsMeters, "Length dependence of kt1l", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1491, Lkt2, kAllChanges, nullptr, "Length dependence of kt2", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1301, Lk3, kAllChanges, nullptr, "Length dependence of k3", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1302, Lk3b, kAllChanges, gPerVolt, "Length dependence of k3b", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1303, Lw0, kAllChanges, gMeters, "Length dependence of w0", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1304, Lnlx, kAllChanges, gMeters, "Length dependence of nlx", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1305, Ldvt0, kAllChanges, nullptr, "Length dependence of dvt0", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1306, Ldvt1, kAllChanges, nullptr, "Length dependence of dvt1", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1307, Ldvt2, kAllChanges, gPerVolt, "Length dependence of dvt2", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1308, Ldvt0w, kAllChanges, nullptr, "Length dependence of dvt0w", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1309, Ldvt1w, kAllChanges, gPerMeter, "Length dependence of dvt1w", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1310, Ldvt2w, kAllChanges, gPerVolt, "Length dependence of dvt2w", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1311, Ldrout, kAllChanges, nullptr, "Length dependence of drout", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1312, Ldsub, kAllChanges, nullptr, "Length dependence of dsub", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1313, Lvth0, kAllChanges, gVolts, "Length dependence of vth0", .recompute = kReBsim3Size, .step = 1e-12)      \
    HELP(1313, "Lvtho", kAllChanges, gVolts, kTypeReal, "Length dependence of vth0")                                   \
    REAL(1314, Lua, kAllChanges, gMetersPerVolt, "Length dependence of ua", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1315, Lua1, kAllChanges, gMetersPerVolt, "Length dependence of ua1", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1316, Lub, kAllChanges, gMetersSqrdPerVoltSqrd, "Length dependence of ub", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1317, Lub1, kAllChanges, gMetersSqrdPerVoltSqrd, "Length dependence of ub1", .recompute = kReBsim3Size,       \
            .step = 1e-12)                                                                                             \
    REAL(1318, Luc, kAllChanges, gPerVolt, "Length dependence of uc", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1319, Luc1, kAllChanges, gPerVolt, "Length dependence of uc1", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1320, Lute, kAllChanges, nullptr, "Length dependence of ute", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1321, Lvoff, kAllChanges, gVolts, "Length dependence of voff", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1322, Lelm, kAllChanges, nullptr, "Length dependence of elm", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1323, Ldelta, kAllChanges, gVolts, "Length dependence of delta", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1324, Lrdsw, kAllChanges, gOhmsMicrons, "Length dependence of rdsw", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1325, Lprwg, kAllChanges, gPerVolt, "Length dependence of prwg", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1326, Lprwb, kAllChanges, gPerVoltSqrt, "Length dependence of prwb", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1327, Lprt, kAllChanges, gOhmsMicrons, "Length dependence of prt", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1328, Lpclm, kAllChanges, nullptr, "Length dependence of pclm", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1329, Lpdiblc1, kAllChanges, nullptr, "Length dependence of pdiblc1", .recompute = kReBsim3Size,              \
            .step = 1e-12)                                                                                             \
    REAL(1330, Lpdiblc2, kAllChanges, nullptr, "Length dependence of pdiblc2", .recompute = kReBsim3Size,              \
            .step = 1e-12)                                                                                             \
    REAL(1331, Lpdiblcb, kAllChanges, gPerVolt, "Length dependence of pdiblcb", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1332, Lpscbe1, kAllChanges, gVoltsPerMeter, "Length dependence of pscbe1", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1333, Lpscbe2, kAllChanges, gMetersPerVolt, "Length dependence of pscbe2", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1334, Lpvag, kAllChanges, nullptr, "Length dependence of pvag", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1335, Lwr, kAllChanges, nullptr, "Length dependence of wr", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1336, Ldwg, kAllChanges, gMetersPerVolt, "Length dependence of dwg", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1337, Ldwb, kAllChanges, gMetersPerVoltSqrt, "Length dependence of dwb", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1338, Lb0, kAllChanges, gMeters, "Length dependence of b0", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1339, Lb1, kAllChanges, gMeters, "Length dependence of b1", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1340, Lcgsl, kAllChanges, gFaradsPerMeter, "Length dependence of cgsl", .recompute = kReBsim3Size,            \
            .step = 1e-12)                                                                                             \
    REAL(1341, Lcgdl, kAllChanges, gFaradsPerMeter, "Length dependence of cgdl", .recompute = kReBsim3Size,            \
            .step = 1e-12)                                                                                             \
    REAL(1342, Lckappa, kAllChanges, gVolts, "Length dependence of ckappa", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1343, Lcf, kAllChanges, gFaradsPerMeter, "Length dependence of cf", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1344, Lclc, kAllChanges, gMeters, "Length dependence of clc", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1345, Lcle, kAllChanges, nullptr, "Length dependence of cle", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1346, Lalpha0, kAllChanges, gMetersPerVolt, "Length dependence of alpha0", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1347, Lbeta0, kAllChanges, gVolts, "Length dependence of beta0", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1348, Wcdsc, kAllChanges, gFaradsPerMeterSqrd, "Width dependence of cdsc", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1349, Wcdscb, kAllChanges, gFaradsPerVoltPerMeterSqrd, "Width dependence of cdscb",                           \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1350, Wcdscd, kAllChanges, gFaradsPerVoltPerMeterSqrd, "Width dependence of cdscd",                           \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1351, Wcit, kAllChanges, gFaradsPerMeterSqrd, "Width dependence of cit", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1352, Wnfactor, kAllChanges, nullptr, "Width dependence of nfactor", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1353, Wxj, kAllChanges, gMeters, "Width dependence of xj", .recompute = kReBsim3Size, .step = 1e-12)          \
    REAL(1354, Wvsat, kAllChanges, gMetersPerSecond, "Width dependence of vsat", .recompute = kReBsim3Size,            \
            .step = 1e-12)                                                                                             \
    REAL(1355, Wat, kAllChanges, gMetersPerSecond, "Width dependence of at", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1356, Wa0, kAllChanges, nullptr, "Width dependence of a0", .recompute = kReBsim3Size, .step = 1e-12)          \
    REAL(1357, Wags, kAllChanges, gPerVolt, "Width dependence of ags", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1358, Wa1, kAllChanges, gPerVolt, "Width dependence of a1", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1359, Wa2, kAllChanges, nullptr, "Width dependence of a2", .recompute = kReBsim3Size, .step = 1e-12)          \
    REAL(1360, Wketa, kAllChanges, gPerVolt, "Width dependence of keta", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1361, Wnsub, kAllChanges, gPerCentimeterCubed, "Width dependence of nsub", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1362, Wnch, kAllChanges, gPerCentimeterCubed, "Width dependence of nch", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1363, Wngate, kAllChanges, gPerCentimeterCubed, "Width dependence of ngate", .recompute = kReBsim3Size,       \
            .step = 1e-12)                                                                                             \
    REAL(1364, Wgamma1, kAllChanges, gVoltsSqrt, "Width dependence of gamma1", .recompute = kReBsim3Size,              \
            .step = 1e-12)                                                                                             \
    REAL(1365, Wgamma2, kAllChanges, gVoltsSqrt, "Width dependence of gamma2", .recompute = kReBsim3Size,              \
            .step = 1e-12)                                                                                             \
    REAL(1366, Wvbx, kAllChanges, gVolts, "Width dependence of vbx", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1367, Wvbm, kAllChanges, gVolts, "Width dependence of vbm", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1368, Wxt, kAllChanges, gMeters, "Width dependence of xt", .recompute = kReBsim3Size, .step = 1e-12)          \
    REAL(1492, Wkt1, kAllChanges, gVolts, "Width dependence of kt1", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1493, Wkt1l, kAllChanges, gVoltsMeters, "Width dependence of kt1l", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1494, Wkt2, kAllChanges, nullptr, "Width dependence of kt2", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1369, Wk3, kAllChanges, nullptr, "Width dependence of k3", .recompute = kReBsim3Size, .step = 1e-12)          \
    REAL(1370, Wk3b, kAllChanges, gPerVolt, "Width dependence of k3b", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1371, Ww0, kAllChanges, gMeters, "Width dependence of w0", .recompute = kReBsim3Size, .step = 1e-12)          \
    REAL(1372, Wnlx, kAllChanges, gMeters, "Width dependence of nlx", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1373, Wdvt0, kAllChanges, nullptr, "Width dependence of dvt0", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1374, Wdvt1, kAllChanges, nullptr, "Width dependence of dvt1", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1375, Wdvt2, kAllChanges, gPerVolt, "Width dependence of dvt2", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1376, Wdvt0w, kAllChanges, nullptr, "Width dependence of dvt0w", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1377, Wdvt1w, kAllChanges, gPerMeter, "Width dependence of dvt1w", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1378, Wdvt2w, kAllChanges, gPerVolt, "Width dependence of dvt2w", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1379, Wdrout, kAllChanges, nullptr, "Width dependence of drout", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1380, Wdsub, kAllChanges, nullptr, "Width dependence of dsub", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1381, Wvth0, kAllChanges, gVolts, "Width dependence of vth0", .recompute = kReBsim3Size, .step = 1e-12)       \
    HELP(1381, "Wvtho", kAllChanges, gVolts, kTypeReal, "Width dependence of vth0")                                    \
    REAL(1382, Wua, kAllChanges, gMetersPerVolt, "Width dependence of ua", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1383, Wua1, kAllChanges, gMetersPerVolt, "Width dependence of ua1", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1384, Wub, kAllChanges, gMetersSqrdPerVoltSqrd, "Width dependence of ub", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1385, Wub1, kAllChanges, gMetersSqrdPerVoltSqrd, "Width dependence of ub1", .recompute = kReBsim3Size,        \
            .step = 1e-12)                                                                                             \
    REAL(1386, Wuc, kAllChanges, gPerVolt, "Width dependence of uc", .recompute = kReBsim3Size, .step = 1e-12)         \
    REAL(1387, Wuc1, kAllChanges, gPerVolt, "Width dependence of uc1", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1388, Wute, kAllChanges, nullptr, "Width dependence of ute", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1389, Wvoff, kAllChanges, gVolts, "Width dependence of voff", .recompute = kReBsim3Size, .step = 1e-12)       \
    REAL(1390, Welm, kAllChanges, nullptr, "Width dependence of elm", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1391, Wdelta, kAllChanges, gVolts, "Width dependence of delta", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1392, Wrdsw, kAllChanges, gOhmsMicrons, "Width dependence of rdsw", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1393, Wprwg, kAllChanges, gPerVolt, "Width dependence of prwg", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1394, Wprwb, kAllChanges, gPerVoltSqrt, "Width dependence of prwb", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1395, Wprt, kAllChanges, gOhmsMicrons, "Width dependence of prt", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1396, Wpclm, kAllChanges, nullptr, "Width dependence of pclm", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1397, Wpdiblc1, kAllChanges, nullptr, "Width dependence of pdiblc1", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1398, Wpdiblc2, kAllChanges, nullptr, "Width dependence of pdiblc2", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1399, Wpdiblcb, kAllChanges, gPerVolt, "Width dependence of pdiblcb", .recompute = kReBsim3Size,              \
            .step = 1e-12)                                                                                             \
    REAL(1400, Wpscbe1, kAllChanges, gVoltsPerMeter, "Width dependence of pscbe1", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1401, Wpscbe2, kAllChanges, gMetersPerVolt, "Width dependence of pscbe2", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1402, Wpvag, kAllChanges, nullptr, "Width dependence of pvag", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1403, Wwr, kAllChanges, nullptr, "Width dependence of wr", .recompute = kReBsim3Size, .step = 1e-12)          \
    REAL(1404, Wdwg, kAllChanges, gMetersPerVolt, "Width dependence of dwg", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1405, Wdwb, kAllChanges, gMetersPerVoltSqrt, "Width dependence of dwb", .recompute = kReBsim3Size,            \
            .step = 1e-12)                                                                                             \
    REAL(1406, Wb0, kAllChanges, gMeters, "Width dependence of b0", .recompute = kReBsim3Size, .step = 1e-12)          \
    REAL(1407, Wb1, kAllChanges, gMeters, "Width dependence of b1", .recompute = kReBsim3Size, .step = 1e-12)          \
    REAL(1408, Wcgsl, kAllChanges, gFaradsPerMeter, "Width dependence of cgsl", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1409, Wcgdl, kAllChanges, gFaradsPerMeter, "Width dependence of cgdl", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1410, Wckappa, kAllChanges, gVolts, "Width dependence of ckappa", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1411, Wcf, kAllChanges, gFaradsPerMeter, "Width dependence of cf", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1412, Wclc, kAllChanges, gMeters, "Width dependence of clc", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1413, Wcle, kAllChanges, nullptr, "Width dependence of cle", .recompute = kReBsim3Size, .step = 1e-12)        \
    REAL(1414, Walpha0, kAllChanges, gMetersPerVolt, "Width dependence of alpha0", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1415, Wbeta0, kAllChanges, gVolts, "Width dependence of beta0", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1416, Pcdsc, kAllChanges, gFaradsPerMeterSqrd, "Cross-term dependence of cdsc", .recompute = kReBsim3Size,    \
            .step = 1e-12)                                                                                             \
    REAL(1417, Pcdscb, kAllChanges, gFaradsPerVoltPerMeterSqrd, "Cross-term dependence of cdscb",                      \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1418, Pcdscd, kAllChanges, gFaradsPerVoltPerMeterSqrd, "Cross-term dependence of cdscd",                      \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1419, Pcit, kAllChanges, gFaradsPerMeterSqrd, "Cross-term dependence of cit", .recompute = kReBsim3Size,      \
            .step = 1e-12)                                                                                             \
    REAL(1420, Pnfactor, kAllChanges, nullptr, "Cross-term dependence of nfactor", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1421, Pxj, kAllChanges, gMeters, "Cross-term dependence of xj", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1422, Pvsat, kAllChanges, gMetersPerSecond, "Cross-term dependence of vsat", .recompute = kReBsim3Size,       \
            .step = 1e-12)                                                                                             \
    REAL(1423, Pat, kAllChanges, gMetersPerSecond, "Cross-term dependence of at", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1424, Pa0, kAllChanges, nullptr, "Cross-term dependence of a0", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1425, Pags, kAllChanges, gPerVolt, "Cross-term dependence of ags", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1426, Pa1, kAllChanges, gPerVolt, "Cross-term dependence of a1", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1427, Pa2, kAllChanges, nullptr, "Cross-term dependence of a2", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1428, Pketa, kAllChanges, gPerVolt, "Cross-term dependence of keta", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1429, Pnsub, kAllChanges, gPerCentimeterCubed, "Cross-term dependence of nsub", .recompute = kReBsim3Size,    \
            .step = 1e-12)                                                                                             \
    REAL(1430, Pnch, kAllChanges, gPerCentimeterCubed, "Cross-term dependence of nch", .recompute = kReBsim3Size,      \
            .step = 1e-12)                                                                                             \
    REAL(1431, Pngate, kAllChanges, gPerCentimeterCubed, "Cross-term dependence of ngate", .recompute = kReBsim3Size,  \
            .step = 1e-12)                                                                                             \
    REAL(1432, Pgamma1, kAllChanges, gVoltsSqrt, "Cross-term dependence of gamma1", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1433, Pgamma2, kAllChanges, gVoltsSqrt, "Cross-term dependence of gamma2", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1434, Pvbx, kAllChanges, gVolts, "Cross-term dependence of vbx", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1435, Pvbm, kAllChanges, gVolts, "Cross-term dependence of vbm", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1436, Pxt, kAllChanges, gMeters, "Cross-term dependence of xt", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1495, Pkt1, kAllChanges, gVolts, "Cross-term dependence of kt1", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1496, Pkt1l, kAllChanges, gVoltsMeters, "Cross-term dependence of kt1l", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1497, Pkt2, kAllChanges, nullptr, "Cross-term dependence of kt2", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1437, Pk3, kAllChanges, nullptr, "Cross-term dependence of k3", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1438, Pk3b, kAllChanges, gPerVolt, "Cross-term dependence of k3b", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1439, Pw0, kAllChanges, gMeters, "Cross-term dependence of w0", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1440, Pnlx, kAllChanges, gMeters, "Cross-term dependence of nlx", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1441, Pdvt0, kAllChanges, nullptr, "Cross-term dependence of dvt0", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1442, Pdvt1, kAllChanges, nullptr, "Cross-term dependence of dvt1", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1443, Pdvt2, kAllChanges, gPerVolt, "Cross-term dependence of dvt2", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1444, Pdvt0w, kAllChanges, nullptr, "Cross-term dependence of dvt0w", .recompute = kReBsim3Size,              \
            .step = 1e-12)                                                                                             \
    REAL(1445, Pdvt1w, kAllChanges, gPerMeter, "Cross-term dependence of dvt1w", .recompute = kReBsim3Size,            \
            .step = 1e-12)                                                                                             \
    REAL(1446, Pdvt2w, kAllChanges, gPerVolt, "Cross-term dependence of dvt2w", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1447, Pdrout, kAllChanges, nullptr, "Cross-term dependence of drout", .recompute = kReBsim3Size,              \
            .step = 1e-12)                                                                                             \
    REAL(1448, Pdsub, kAllChanges, nullptr, "Cross-term dependence of dsub", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1449, Pvth0, kAllChanges, gVolts, "Cross-term dependence of vth0", .recompute = kReBsim3Size, .step = 1e-12)  \
    HELP(1449, "Pvtho", kAllChanges, gVolts, kTypeReal, "Cross-term dependence of vth0")                               \
    REAL(1450, Pua, kAllChanges, gMetersPerVolt, "Cross-term dependence of ua", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1451, Pua1, kAllChanges, gMetersPerVolt, "Cross-term dependence of ua1", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1452, Pub, kAllChanges, gMetersSqrdPerVoltSqrd, "Cross-term dependence of ub", .recompute = kReBsim3Size,     \
            .step = 1e-12)                                                                                             \
    REAL(1453, Pub1, kAllChanges, gMetersSqrdPerVoltSqrd, "Cross-term dependence of ub1", .recompute = kReBsim3Size,   \
            .step = 1e-12)                                                                                             \
    REAL(1454, Puc, kAllChanges, gPerVolt, "Cross-term dependence of uc", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1455, Puc1, kAllChanges, gPerVolt, "Cross-term dependence of uc1", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1456, Pute, kAllChanges, nullptr, "Cross-term dependence of ute", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1457, Pvoff, kAllChanges, gVolts, "Cross-term dependence of voff", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1458, Pelm, kAllChanges, nullptr, "Cross-term dependence of elm", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1459, Pdelta, kAllChanges, gVolts, "Cross-term dependence of delta", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1460, Prdsw, kAllChanges, gOhmsMicrons, "Cross-term dependence of rdsw", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1461, Pprwg, kAllChanges, gPerVolt, "Cross-term dependence of prwg", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1462, Pprwb, kAllChanges, gPerVoltSqrt, "Cross-term dependence of prwb", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1463, Pprt, kAllChanges, gOhmsMicrons, "Cross-term dependence of prt", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1464, Ppclm, kAllChanges, nullptr, "Cross-term dependence of pclm", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1465, Ppdiblc1, kAllChanges, nullptr, "Cross-term dependence of pdiblc1", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1466, Ppdiblc2, kAllChanges, nullptr, "Cross-term dependence of pdiblc2", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1467, Ppdiblcb, kAllChanges, gPerVolt, "Cross-term dependence of pdiblcb", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    REAL(1468, Ppscbe1, kAllChanges, gVoltsPerMeter, "Cross-term dependence of pscbe1", .recompute = kReBsim3Size,     \
            .step = 1e-12)                                                                                             \
    REAL(1469, Ppscbe2, kAllChanges, gMetersPerVolt, "Cross-term dependence of pscbe2", .recompute = kReBsim3Size,     \
            .step = 1e-12)                                                                                             \
    REAL(1470, Ppvag, kAllChanges, nullptr, "Cross-term dependence of pvag", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1471, Pwr, kAllChanges, nullptr, "Cross-term dependence of wr", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1472, Pdwg, kAllChanges, gMetersPerVolt, "Cross-term dependence of dwg", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1473, Pdwb, kAllChanges, gMetersPerVoltSqrt, "Cross-term dependence of dwb", .recompute = kReBsim3Size,       \
            .step = 1e-12)                                                                                             \
    REAL(1474, Pb0, kAllChanges, gMeters, "Cross-term dependence of b0", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1475, Pb1, kAllChanges, gMeters, "Cross-term dependence of b1", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1476, Pcgsl, kAllChanges, gFaradsPerMeter, "Cross-term dependence of cgsl", .recompute = kReBsim3Size,        \
            .step = 1e-12)                                                                                             \
    REAL(1477, Pcgdl, kAllChanges, gFaradsPerMeter, "Cross-term dependence of cgdl", .recompute = kReBsim3Size,        \
            .step = 1e-12)                                                                                             \
    REAL(1478, Pckappa, kAllChanges, gVolts, "Cross-term dependence of ckappa", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    REAL(1479, Pcf, kAllChanges, gFaradsPerMeter, "Cross-term dependence of cf", .recompute = kReBsim3Size,            \
            .step = 1e-12)                                                                                             \
    REAL(1480, Pclc, kAllChanges, gMeters, "Cross-term dependence of clc", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1481, Pcle, kAllChanges, nullptr, "Cross-term dependence of cle", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1482, Palpha0, kAllChanges, gMetersPerVolt, "Cross-term dependence of alpha0", .recompute = kReBsim3Size,     \
            .step = 1e-12)                                                                                             \
    REAL(1483, Pbeta0, kAllChanges, gVolts, "Cross-term dependence of beta0", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1484, Pk1, kAllChanges, gVoltsSqrt, "Cross-term dependence of k1", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1485, Pk2, kAllChanges, nullptr, "Cross-term dependence of k2", .recompute = kReBsim3Size, .step = 1e-12)     \
    GIVEN(1486, Pu0, Pu0Given, kAllChanges, gCentimetersSqrdPerVoltPerSecond, "Cross-term dependence of u0",           \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1487, Peta0, kAllChanges, nullptr, "Cross-term dependence of eta0", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1488, Petab, kAllChanges, nullptr, "Cross-term dependence of etab", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1499, N, kAllChanges, nullptr, "Bulk junction emission coefficient", .recompute = kReBsim3Size, .step = 1,    \
            .initial = 1)                                                                                              \
    HELP(1499, "Nj", kAllChanges, nullptr, kTypeReal, "Bulk junction emission coefficient")                            \
    REAL(1500, Tt, kAllChanges, gSeconds, "Bulk junction transit time", .check = FieldCheck::NonNegative,              \
            .step = 1e-15)                                                                                             \
    REAL(1501, Ffe, kNoDC, nullptr, "Flicker noise frequency exponent", .check = FieldCheck::NonNegative, .step = 1,   \
            .initial = 1)                                                                                              \
    GIVEN(1502, Rg, RgGiven, kAllChanges, gOhms, "Gate resistance", .recompute = kReSeries, .step = 0.0001)            \
    GIVEN(1503, Rds, RdsGiven, kAllChanges, gOhms, "Drain-source shunt resistance", .recompute = kReSeries,            \
            .step = 0.0001)                                                                                            \
    REAL(1504, Imax, kAllChanges, gAmperes, "Explosion current", .step = 1, .initial = 10)                             \
    FIELD(1505, "Paramchk", Paramchk, Integer, {}, kParamSettable, nullptr, kTypeInteger,                              \
            "Model parameter checking selector")                                                                       \
    REAL(1506, Version, kParamSettable, nullptr, "Parameter for model version", .recompute = kReBsim3Size, .step = 1,  \
            .initial = 3.22)                                                                                           \
    REAL(1507, Jsw, kAllChanges, gAmperesPerMeter, "Sidewall junction saturation current per meter",                   \
            .recompute = kReBsim3Size, .step = 1e-08)                                                                  \
    REAL(1508, Xti, kAllChanges, nullptr, "Saturation current temperature exponent", .recompute = kReBsim3Size,        \
            .step = 1, .initial = 3)                                                                                   \
    GIVEN(1509, Pbswg, PbswgGiven, kAllChanges, gVolts, "Gate-edge sidewall junction built-in potential",              \
            .recompute = kReBsim3Size, .step = 0.01)                                                                   \
    GIVEN(1510, Mjswg, MjswgGiven, kAllChanges, nullptr, "Gate-edge sidewall junction grading coefficient",            \
            .recompute = kReBsim3Size, .step = 0.01)                                                                   \
    GIVEN(1511, Cjswg, CjswgGiven, kAllChanges, gFaradsPerMeter, "Gate-edge sidewall junction capacitance per meter",  \
            .check = FieldCheck::NonNegative, .recompute = kReBsim3Size, .step = 1e-15)                                \
    REAL(1512, Vfbcv, kAllChanges, gVolts, "Flat band voltage of the charge model", .recompute = kReBsim3Size,         \
            .step = 0.01, .initial = -1)                                                                               \
    REAL(1513, Lvfbcv, kAllChanges, gVolts, "Length dependence of vfbcv", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1514, Wvfbcv, kAllChanges, gVolts, "Width dependence of vfbcv", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1515, Pvfbcv, kAllChanges, gVolts, "Cross-term dependence of vfbcv", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    HELP(1515, "Pvfbcv", kAllChanges, gVolts, kTypeReal, "Cross-term dependence of vfbcv")                             \
    GIVEN(1516, Toxm, ToxmGiven, kAllChanges, gMeters, "Gate oxide thickness at which parameters are extracted",       \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(1517, Pvfb, kAllChanges, gVolts, "Cross-term dependence of vfb", .recompute = kReBsim3Size, .step = 1e-12)    \
    REAL(1518, Noff, kAllChanges, nullptr, "Subthreshold swing coefficient of the charge model",                       \
            .recompute = kReBsim3Size, .step = 0.01, .initial = 1)                                                     \
    REAL(1519, Lnoff, kAllChanges, nullptr, "Length dependence of noff", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1520, Wnoff, kAllChanges, nullptr, "Width dependence of noff", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1521, Pnoff, kAllChanges, nullptr, "Cross-term dependence of noff", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1522, Voffcv, kAllChanges, gVolts, "Offset voltage of the charge model", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1523, Lvoffcv, kAllChanges, gVolts, "Length dependence of voffcv", .recompute = kReBsim3Size, .step = 1e-12)  \
    REAL(1524, Wvoffcv, kAllChanges, gVolts, "Width dependence of voffcv", .recompute = kReBsim3Size, .step = 1e-12)   \
    REAL(1525, Pvoffcv, kAllChanges, gVolts, "Cross-term dependence of voffcv", .recompute = kReBsim3Size,             \
            .step = 1e-12)                                                                                             \
    GIVEN(1526, Ijth, IjthGiven, kAllChanges, gAmperes, "Diode limiting current", .recompute = kReBsim3Size,           \
            .step = 1e-12, .initial = 0.1)                                                                             \
    REAL(1527, Alpha1, kAllChanges, gPerVolt, "Substrate current length-scaled coefficient",                           \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    HELP(1527, "Alpha1", kAllChanges, gPerVolt, kTypeReal, "Substrate current length-scaled coefficient")              \
    REAL(1528, Lalpha1, kAllChanges, gPerVolt, "Length dependence of alpha1", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1529, Walpha1, kAllChanges, gPerVolt, "Width dependence of alpha1", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1530, Palpha1, kAllChanges, gPerVolt, "Cross-term dependence of alpha1", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1531, Acde, kAllChanges, nullptr, "Exponential coefficient of the charge thickness",                          \
            .recompute = kReBsim3Size, .step = 1e-12, .initial = 1)                                                    \
    REAL(1532, Lacde, kAllChanges, nullptr, "Length dependence of acde", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1533, Wacde, kAllChanges, nullptr, "Width dependence of acde", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1534, Pacde, kAllChanges, nullptr, "Cross-term dependence of acde", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1535, Moin, kAllChanges, nullptr, "Coefficient of the gate-bias dependent surface potential",                 \
            .recompute = kReBsim3Size, .step = 1e-12, .initial = 15)                                                   \
    REAL(1536, Lmoin, kAllChanges, nullptr, "Length dependence of moin", .recompute = kReBsim3Size, .step = 1e-12)     \
    REAL(1537, Wmoin, kAllChanges, nullptr, "Width dependence of moin", .recompute = kReBsim3Size, .step = 1e-12)      \
    REAL(1538, Pmoin, kAllChanges, nullptr, "Cross-term dependence of moin", .recompute = kReBsim3Size, .step = 1e-12) \
    REAL(1539, Tpb, kAllChanges, gVoltsPerKelvin, "Temperature coefficient of Pb", .recompute = kReBsim3Size,          \
            .step = 1e-12)                                                                                             \
    REAL(1540, Tpbsw, kAllChanges, gVoltsPerKelvin, "Temperature coefficient of Pbsw", .recompute = kReBsim3Size,      \
            .step = 1e-12)                                                                                             \
    REAL(1541, Tpbswg, kAllChanges, gVoltsPerKelvin, "Temperature coefficient of Pbswg", .recompute = kReBsim3Size,    \
            .step = 1e-12)                                                                                             \
    REAL(1542, Tcj, kAllChanges, gPerKelvin, "Temperature coefficient of Cj", .recompute = kReBsim3Size,               \
            .step = 1e-12)                                                                                             \
    REAL(1543, Tcjsw, kAllChanges, gPerKelvin, "Temperature coefficient of Cjsw", .recompute = kReBsim3Size,           \
            .step = 1e-12)                                                                                             \
    REAL(1544, Tcjswg, kAllChanges, gPerKelvin, "Temperature coefficient of Cjswg", .recompute = kReBsim3Size,         \
            .step = 1e-12)                                                                                             \
    GIVEN(1545, Llc, LlcGiven, kAllChanges, gMeters, "Length reduction parameter of length for the charge model",      \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    GIVEN(1546, Lwc, LwcGiven, kAllChanges, gMeters, "Length reduction parameter of width for the charge model",       \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    GIVEN(1547, Lwlc, LwlcGiven, kAllChanges, gMeters, "Length reduction cross-term for the charge model",             \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    GIVEN(1548, Wlc, WlcGiven, kAllChanges, gMeters, "Width reduction parameter of length for the charge model",       \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    GIVEN(1549, Wwc, WwcGiven, kAllChanges, gMeters, "Width reduction parameter of width for the charge model",        \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    GIVEN(1550, Wwlc, WwlcGiven, kAllChanges, gMeters, "Width reduction cross-term for the charge model",              \
            .recompute = kReBsim3Size, .step = 1e-12)                                                                  \
    REAL(2002, wVsubfwd, kLimit, gVolts, "Substrate junction forward bias (warning)", .step = 0.2)                     \
    REAL(2003, wBvsub, kLimit, gVolts, "Substrate junction reverse breakdown voltage (warning)", .step = 10)           \
    REAL(2001, wBvg, kLimit, gVolts, "Gate oxide breakdown voltage (warning)", .step = 5)                              \
    REAL(2005, wBvds, kLimit, gVolts, "Drain-source breakdown voltage (warning)", .step = 10)                          \
    REAL(2004, wIdsmax, kLimit, gAmperes, "Maximum drain-source current (warning)", .step = 0.1)                       \
    REAL(2006, wPmax, kLimit, gWatts, "Maximum power dissipation (warning)", .step = 1)                                \
    HELP(1169, "Secured", kParamSettable, nullptr, kTypeBoolean, "Secured model parameters")

// The instance parameters in help order. No device has a channel of no
// length (its beta divides by it), a negative width (its current would
// change sign) or negative junction areas and perimeters (negative
// capacitances and saturation currents). The charge-node switch, the start
// region and the spectral and noise switches are read only at creation.
#define MOSFET_INSTANCE_ROWS(REAL, GIVEN, FIELD, HELP)                                                                 \
    REAL(1, Length, kAllChanges, gMeters, "Channel length", .check = FieldCheck::Positive,                             \
            .recompute = kReBsimSize | kReBsim3Size | kReInstance, .initial = 1e-4)                                    \
    HELP(1, "L", kAllChanges, gMeters, kTypeReal, "Channel length")                                                    \
    REAL(2, Width, kAllChanges, gMeters, "Channel width", .check = FieldCheck::NonNegative,                            \
            .recompute = kReBsimSize | kReBsim3Size | kReInstance, .initial = 1e-4)                                    \
    HELP(2, "W", kAllChanges, gMeters, kTypeReal, "Channel width")                                                     \
    REAL(3, Ad, kAllChanges, gMetersSqrd, "Area of the drain diffusion", .check = FieldCheck::NonNegative,             \
            .recompute = kReInstance)                                                                                  \
    REAL(4, As, kAllChanges, gMetersSqrd, "Area of the source diffusion", .check = FieldCheck::NonNegative,            \
            .recompute = kReInstance)                                                                                  \
    REAL(5, Pd, kAllChanges, gMeters, "Perimeter of the drain junction", .check = FieldCheck::NonNegative,             \
            .recompute = kReInstance)                                                                                  \
    REAL(6, Ps, kAllChanges, gMeters, "Perimeter of the source junction", .check = FieldCheck::NonNegative,            \
            .recompute = kReInstance)                                                                                  \
    REAL(7, Nrd, kAllChanges, nullptr, "Number of squares of the drain diffusion", .recompute = kReInstance,           \
            .initial = 1)                                                                                              \
    REAL(8, Nrs, kAllChanges, nullptr, "Number of squares of the source difussion", .recompute = kReInstance,          \
            .initial = 1)                                                                                              \
    FIELD(9, "Nqsmod", Nqsmod, Integer, {}, kSelector, nullptr, kTypeInteger, "Non-quasi static model selector",       \
            .flags = kFieldCreateOnly)                                                                                 \
    FIELD(10, "Region", Region, Integer, {}, kParamSettable, nullptr, kTypeInteger,                                    \
            "DC operating region, 0=off, 1=on, 2=rev, 3=sat", .flags = kFieldCreateOnly, .initial = 1)                 \
    REAL(11, Gds, kOutput, gSiemens, "Small signal drain source conductance")                                          \
    REAL(12, Gm, kOutput, gSiemens, "Small signal Vgs to Ids transconductance")                                        \
    REAL(13, Gmbs, kOutput, gSiemens, "Small signal Vbs to Ids transconductance")                                      \
    REAL(14, Gbd, kOutput, gSiemens, "Small signal bulk drain conductance")                                            \
    REAL(15, Gbs, kOutput, gSiemens, "Small signal bulk source conductance")                                           \
    REAL(16, Gmr, kOutput, gSiemens, "Small signal Vbd to Ids transconductance")                                       \
    REAL(17, Gmbsr, kOutput, gSiemens, "Small signal Vbs to Isd transconductance")                                     \
    REAL(18, Capbd, kOutput, gFarads, "Small signal bulk drain junction capacitance")                                  \
    REAL(19, Capbs, kOutput, gFarads, "Small signal bulk source junction capacitance")                                 \
    REAL(20, Cgsm, kOutput, gFarads, "Small signal gate source Meyer capacitance")                                     \
    REAL(21, Cgbm, kOutput, gFarads, "Small signal gate bulk Meyer capacitance")                                       \
    REAL(22, Cgdm, kOutput, gFarads, "Small signal gate drain Meyer capacitance")                                      \
    REAL(23, Cggb, kOutput, gFarads, "Small signal gate capacitance")                                                  \
    REAL(24, Cgdb, kOutput, gFarads, "Small signal gate drain capacitance")                                            \
    REAL(25, Cgsb, kOutput, gFarads, "Small signal gate source capacitance")                                           \
    REAL(26, Cdgb, kOutput, gFarads, "Small signal drain gate capacitance")                                            \
    REAL(27, Cddb, kOutput, gFarads, "Small signal drain capacitance")                                                 \
    REAL(28, Cdsb, kOutput, gFarads, "Small signal drain source capacitance")                                          \
    REAL(29, Cbgb, kOutput, gFarads, "Small signal bulk gate capacitance")                                             \
    REAL(30, Cbdb, kOutput, gFarads, "Small signal bulk drain capacitance")                                            \
    REAL(31, Cbsb, kOutput, gFarads, "Small signal bulk source capacitance")                                           \
    REAL(32, Csgb, kOutput, gFarads, "Small signal source gate capacitance")                                           \
    REAL(33, Csdb, kOutput, gFarads, "Small signal source drain capacitance")                                          \
    REAL(34, Cssb, kOutput, gFarads, "Small signal source capacitance")                                                \
    REAL(35, Qg, kOutput, gCharge, "Gate charge")                                                                      \
    REAL(37, Qd, kOutput, gCharge, "Drain charge")                                                                     \
    REAL(36, Qb, kOutput, gCharge, "Bulk charge")                                                                      \
    HELP(38, "NMOS", kOutput, nullptr, kTypeBoolean, "NMOS type MOSFET")                                               \
    HELP(39, "PMOS", kOutput, nullptr, kTypeBoolean, "PMOS type MOSFET")                                               \
    GIVEN(40, Temp, TempGiven, kAllChanges, gCelsius, "Device operating temperature", .recompute = kRecalcAll,         \
            .flags = kFieldCelsius | kFieldCircuitTemperature)                                                         \
    FIELD(42, "Mode", ModeOn, Boolean, {}, kParamSettable, nullptr, kTypeInteger, "Nonlinear spectral model on/off",   \
            .flags = kFieldCreateOnly, .initial = 1)                                                                   \
    FIELD(43, "Noise", NoiseOn, Boolean, {}, kParamSettable, nullptr, kTypeBoolean, "Noise generation on/off",         \
            .flags = kFieldCreateOnly, .initial = 1)                                                                   \
    REAL(41, M, kAllChanges, nullptr, "Number of devices in parallel",                                                 \
            .recompute = kReBsimSize | kReBsim3Size | kReInstance, .initial = 1)                                       \
    HELP(41, "Mult", kAllChanges, nullptr, kTypeReal, "Number of devices in parallel")

// Expands the instance list with all four row kinds active, so help-only rows become entries as
// well. L and Length are two entries that share id 1, W and Width share id 2, and M and Mult share
// id 41; a name thus leads to an id, but an id does not lead back to a single name. The four
// arguments are positional and must stay in the order REAL, GIVEN, FIELD, HELP. The rows in the
// list have no commas between them, so a row macro has to bring its own separator.
ParamDef MOSFET_InstParams[] = {MOSFET_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
// The model list expanded the same way. Ids repeat more here, because one stored value can have
// several names, units or descriptions: id 1041 gives three entries, all called Eta, and id 1061
// gives U0 twice with different units and then Ua0. The entries are in help order and not in id
// order: 1214 follows 1003, and 1094 comes between 1166 and 1168. An id must therefore be searched
// for and cannot be turned into an index by subtracting a base, and a binary search on ids would
// miss entries.
ParamDef MOSFET_ModelParams[] = {MOSFET_MODEL_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};

// Names the record type that the ZV_FIELD_ macros refer to when they turn a member name such as
// Vto into a field description. The rows themselves give only the member, so this name has to be
// defined while the two tables below are expanded. It is a macro and not a constant because the
// field macros paste it as a type. The Capmod row is the exception that names MosModel itself,
// inside ZV_GIVEN.
#define ZV_ROW_RECORD MosModel
// Keeps only the REAL and GIVEN rows, the model values stored as doubles. Help-only rows vanish,
// so an id with several names still has one field here: Phi, id 1007, is two entries in
// MOSFET_ModelParams but one row in this table. A GIVEN row differs from a REAL row in naming a
// second member, such as VtoGiven, that records whether the user supplied the value. Initial
// values are in stored units: Tnom starts at 298.15, which is 25 degrees Celsius in kelvin, and
// its kFieldCelsius flag marks that the user's side is in Celsius.
const ParamField kMosModelFields[] = {MOSFET_MODEL_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_ROW_NONE, ZV_ROW_NONE)};
// Keeps only the FIELD rows of the model list: Idsmod, Capmod, Mobmod, Noimod, Nqsmod, Binunit and
// Paramchk, all of kind Integer. Capmod alone has a given flag; the others pass empty braces, so a
// selector left at its default cannot be told from one set to the same value. Nqsmod and Paramchk
// name no initial value, while the other five start at 1. A FIELD row added to the model list
// lands in this table whatever its kind, so a real parameter must be written as REAL or GIVEN to
// be found among the model fields.
const ParamField kMosSelectorFields[] = {MOSFET_MODEL_ROWS(ZV_ROW_NONE, ZV_ROW_NONE, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
// The same macro now names the instance record. The undefinition just above is required, since
// redefining a macro with a different replacement is an error. It also guards the tables: if the
// old name were still in force, members found in both records, such as Nqsmod, would be described
// at their place in MosModel and would compile without complaint.
#define ZV_ROW_RECORD MosInstance
// Unlike the model, the instance keeps its FIELD rows in the same table as the real ones, so
// Nqsmod, Region, Mode and Noise are found by any lookup here. Each of those four carries
// kFieldCreateOnly, which marks them as fixed once the device exists. Two of them have a user name
// that differs from the member: Mode is stored in ModeOn and Noise in NoiseOn. The read-only
// results such as Gm and Qg are rows here too, so code that walks the table to set or
// differentiate values has to look at the attribute word and not only at the presence of a row.
const ParamField kMosInstanceFields[] = {MOSFET_INSTANCE_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD

// Joins the instance and model fields into the one map that describes this device kind. The
// selector table is left out, so a search through this map does not find Idsmod or Capmod of the
// model, while the instance's own Nqsmod is reachable because it sits in the instance table.
// Designated initializers must follow the order in which the members are declared, so instance has
// to stay before model. Both arrays are namespace-scope objects defined above, so they live as
// long as the map does.
const FieldMap kMosFieldMap = {.instance = kMosInstanceFields, .model = kMosModelFields};

// The names go by position: 0 is the drain, 1 the gate, 2 the source and 3 the bulk. Changing the
// order would attach the names to the wrong terminals without any compile error, as nothing here
// ties a string to a node. The array has exactly four entries and no null at the end, so a reader
// needs the terminal count from elsewhere.
const char *MOSFET_TerminalNames[] = {"drain", "gate", "source", "bulk"};

// The count constant is not defined in this file, so code that cannot see the array's contents can
// still know its length; this check stops the build when the two drift apart. The number covers
// entries and not distinct parameters: the instance list has 46 rows, of which L, W, NMOS, PMOS
// and Mult are help-only, and the field table therefore holds 41. Adding even an alias means
// raising the constant. std::size is the reason for including the iterator header.
static_assert(std::size(MOSFET_InstParams) == kMosInstParamCount);
// The same guard for the model table, where the total includes the integer selectors and the extra
// names made by help-only rows. It compares lengths only: a duplicated id, a row in the wrong
// place or a removed row balanced by an added one would pass. The three field tables have no such
// check, as their lengths are deduced from the rows and they are handed on as arrays with a known
// size.
static_assert(std::size(MOSFET_ModelParams) == kMosModelParamCount);

// Gives the real model fields a name of the common FieldRows type, so that users do not depend on
// the array's length, which changes with each added row. It is built from the whole array, and it
// stands after it because objects in one source file are initialized in the order of their
// definitions. A const object at namespace scope is private to its file unless a declaration seen
// earlier makes it extern, so these three need such a declaration to be used from other files.
const FieldRows kMosModelRows = kMosModelFields;
// The instance counterpart, covering inputs, create-only switches and read-only results together.
// A walk over it therefore meets rows of kind Integer and Boolean as well as reals, and cannot
// treat every member as a double: Region is an Integer and ModeOn a Boolean, while Length is a
// real.
const FieldRows kMosInstanceRows = kMosInstanceFields;
// The integer selectors of the model, reachable only through this name because kMosFieldMap does
// not include them. Code that must visit every stored model parameter, for instance to fill in
// initial values, has to go through both this range and kMosModelRows; using the latter alone
// would leave out Idsmod, whose initial value 1 selects LEVEL1, and Capmod, whose initial value 1
// selects meyer_ward.
const FieldRows kMosSelectorRows = kMosSelectorFields;

} // namespace mosfet
