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
#include "devices/param_rows.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/sparse.h"
#include "tran/tran.h"
#include "utils/param_messages.h"
#include "utils/units.h"

using namespace devices;
using namespace devices::mos9;

namespace {

using namespace devices::row_words;
// Every bit set. Nearly all model rows below carry this as their recompute mask, so one changed
// parameter marks everything derived from the model as out of date. The six warning limits carry 0
// instead, because nothing is derived from them.
constexpr unsigned kAllChanged = 0xFFFFFFFFu;

// Builds the row of a read-only output. The arguments come in reading order (id, name, unit, text)
// and are rearranged into the order of ParamDef. Rows made this way are marked kOutput and hold a
// real number. The macro is undefined right after the table.
#define OUT(id, name, unit, text) {id, name, 0, text, kOutput, unit, kTypeReal}
// The handlers work by id and not by name or row position, so two spellings of one parameter share
// an id: Length and L are both 2, Ta and Temp both 7. Rows are not in id order either (40 stands
// between 8 and 9, and 33 before 32), so the table must not be indexed by id. Ids 10 to 37 have to
// agree with the arithmetic in output_value, and ids 1 to 7 with the pointer table in
// ModifyMOS9_Param.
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
// The sum is 13 rows of inputs and flags, 28 outputs (ids 10 to 37) and 2 gender words, 43 in
// total. Adding or dropping a row stops the build until the number here is changed too.
static_assert(std::size(MOS9_InstParams) == 43);

// The model parameters in help order, one row each (devices/param_rows.h):
// the single-device name of a parameter second to the process-based one,
// with its own text. The polarity words, Type and Secured are read by the
// creation itself.
#define MOS9_MODEL_ROWS(REAL, GIVEN, FIELD, HELP)                                                                      \
    HELP(1001, "NMOS", kFlag, nullptr, kTypeBoolean, "NMOS type MOS9")                                                 \
    HELP(1002, "PMOS", kFlag, nullptr, kTypeBoolean, "PMOS type MOS9")                                                 \
    REAL(1003, Ler, kAll, gMeters, "Effective channel length of the reference transistor", .recompute = kAllChanged,   \
            .initial = 1e-4)                                                                                           \
    REAL(1004, Wer, kAll, gMeters, "Effective channel width of the refence transistor", .recompute = kAllChanged,      \
            .initial = 1e-4)                                                                                           \
    REAL(1005, Lvar, kAll, gMeters, "Difference between the actual and the programmed poly-silicon gate length",       \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1006, Lap, kAll, gMeters,                                                                                     \
            "Effective channel length reduction per side due to the lateral diffusion of the source/drain dopant ions",\
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1007, Wvar, kAll, gMeters, "Difference between the actual and the programmed field-oxide opening",            \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1008, Wot, kAll, gMeters,                                                                                     \
            "Effective reduction of the channel width per side due to the lateral diffusion of the channel-stop dopant ions",\
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1009, Tr, kAll, gCelsius,                                                                                     \
            "Temperature at which the parameters for the reference transistor have been determined",                   \
            .recompute = kAllChanged, .flags = kFieldCelsius, .initial = 27 + kCelsiusToKelvin)                        \
    REAL(1101, Ta, kAll, gCelsius, "Ambient device temperature", .recompute = kAllChanged, .flags = kFieldCelsius,     \
            .initial = 27 + kCelsiusToKelvin)                                                                          \
    REAL(1010, Vtor, kAll, gVolts,                                                                                     \
            "Threshold voltage at zero back-bias for the reference transistor at the reference temperature",           \
            .recompute = kAllChanged, .initial = 0.87505)                                                              \
    HELP(1010, "Vto", kAll, gVolts, kTypeReal, "Threshold voltage at zero back-bias")                                  \
    REAL(1011, Stvto, kAll, gVoltsPerKelvin, "Coefficient of the temperature dependence of VTO",                       \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1012, Slvto, kAll, gVoltsMeters, "Coefficient of the length dependence of VTO", .recompute = kAllChanged,     \
            .initial = 0)                                                                                              \
    REAL(1013, Sl2vto, kAll, gVoltsMetersSqrd, "Second coefficient of the temperature dependence of VTO",              \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1014, Swvto, kAll, gVoltsMeters, "Coefficient of the width dependence of VTO", .recompute = kAllChanged,      \
            .initial = 0)                                                                                              \
    REAL(1015, Kor, kAll, gVoltsSqrt, "Low-back-bias body factor for the reference transistor",                        \
            .recompute = kAllChanged, .initial = 0.74368)                                                              \
    HELP(1015, "Ko", kAll, gVoltsSqrt, kTypeReal, "Low-back-bias body factor")                                         \
    REAL(1016, Slko, kAll, gMetersVoltsSqrt, "Coefficient of the length dependence of KO", .recompute = kAllChanged,   \
            .initial = 0)                                                                                              \
    REAL(1017, Swko, kAll, gMetersVoltsSqrt, "Coefficient of the width dependence of KO", .recompute = kAllChanged,    \
            .initial = 0)                                                                                              \
    REAL(1018, Kr, kAll, gVoltsSqrt, "High-back-bias body factor for the reference transistor",                        \
            .recompute = kAllChanged, .initial = 0.55237)                                                              \
    HELP(1018, "K", kAll, gVoltsSqrt, kTypeReal, "High-back-bias body factor")                                         \
    REAL(1019, Slk, kAll, gMetersVoltsSqrt, "Coefficient of the lenght dependence of K", .recompute = kAllChanged,     \
            .initial = 0)                                                                                              \
    REAL(1020, Swk, kAll, gMetersVoltsSqrt, "Coefficient of the width dependence of K", .recompute = kAllChanged,      \
            .initial = 0)                                                                                              \
    REAL(1021, Phibr, kAll, gVolts,                                                                                    \
            "Surface potential at strong inversion for the reference transistor at the reference temperature",         \
            .check = FieldCheck::Positive, .recompute = kAllChanged, .initial = 0.65)                                  \
    HELP(1021, "Phib", kAll, gVolts, kTypeReal, "Surface potential at strong inversion")                               \
    REAL(1022, Vsbxr, kAll, gVolts, "Transition voltage for the dual-k-factor model for the reference transistor",     \
            .recompute = kAllChanged, .initial = 0.63304)                                                              \
    HELP(1022, "Vsbx", kAll, gVolts, kTypeReal, "Transition voltage for the dual-k-factor model")                      \
    REAL(1023, Slvsbx, kAll, gVoltsMeters, "Coefficient of the length dependence of VSBX", .recompute = kAllChanged,   \
            .initial = 0)                                                                                              \
    REAL(1024, Swvsbx, kAll, gVoltsMeters, "Coefficient of the width dependence of VSBX", .recompute = kAllChanged,    \
            .initial = 0)                                                                                              \
    REAL(1026, Betsq, kAll, gAmperesPerVoltSqrd,                                                                       \
            "Gain factor for an infinite square transistor at the reference temperature", .recompute = kAllChanged,    \
            .initial = 1.2069e-4)                                                                                      \
    HELP(1026, "Bet", kAll, gAmperesPerVoltSqrd, kTypeReal, "Gain factor")                                             \
    REAL(1027, Etabet, kAll, nullptr, "Exponent of the temperature dependence of the gain factor",                     \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1028, The1r, kAll, gPerVolt,                                                                                  \
            "Coefficient of the mobility reduction due to the gate-induced field for the reference transistor at the reference temperature",\
            .recompute = kAllChanged, .initial = 0.099507)                                                             \
    HELP(1028, "The1", kAll, gPerVolt, kTypeReal,                                                                      \
            "Coefficient of the mobility reduction due to the gate-induced field")                                     \
    REAL(1029, Stthe1r, kAll, gPerVoltPerKelvin,                                                                       \
            "Coefficient of the temperature dependence of THE1 for the reference transistor",                          \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1030, Slthe1r, kAll, gMetersPerVolt,                                                                          \
            "Coefficient of the length dependence of THE1 for the reference transistor", .recompute = kAllChanged,     \
            .initial = 0)                                                                                              \
    REAL(1031, Stlthe1, kAll, gMetersPerVoltPerKelvin,                                                                 \
            "Coefficient of the temperature dependence of the length dependence of THE1", .recompute = kAllChanged,    \
            .initial = 0)                                                                                              \
    REAL(1032, Swthe1, kAll, gMetersPerVolt, "Coefficient of the width dependence of THE1", .recompute = kAllChanged,  \
            .initial = 0)                                                                                              \
    REAL(1033, The2r, kAll, gPerVoltSqrt,                                                                              \
            "Coefficient of the mobility reduction due to the back-bias for the reference transistor at the reference temperature",\
            .recompute = kAllChanged, .initial = 0.043225)                                                             \
    HELP(1033, "The2", kAll, gPerVoltSqrt, kTypeReal, "Coefficient of the mobility reduction due to the back-bias")    \
    REAL(1034, Stthe2r, kAll, gPerVoltSqrtPerKelvin,                                                                   \
            "Coefficient of the temperature dependence of THE2 for the reference transistor",                          \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1035, Slthe2r, kAll, gMetersPerVoltSqrt,                                                                      \
            "Coefficient of the length dependence of THE2 at the reference temperature", .recompute = kAllChanged,     \
            .initial = 0)                                                                                              \
    REAL(1036, Stlthe2, kAll, gMetersPerVoltSqrtPerKelvin,                                                             \
            "Coefficient of the temperature dependence of the length dependence", .recompute = kAllChanged,            \
            .initial = 0)                                                                                              \
    REAL(1037, Swthe2, kAll, gMetersPerVoltSqrt, "Coefficient of the width dependence of THE2",                        \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1038, The3r, kAll, gPerVolt,                                                                                  \
            "Coefficient of the mobility reduction due to the lateral field for the reference transistor at the reference temperature",\
            .recompute = kAllChanged, .initial = 0)                                                                    \
    HELP(1038, "The3", kAll, gPerVolt, kTypeReal, "Coefficient of the mobility reduction due to the lateral field")    \
    REAL(1039, Stthe3r, kAll, gPerVoltPerKelvin,                                                                       \
            "Coefficient of the termperature dependence of THE3 for the reference transistor",                         \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1040, Slthe3r, kAll, gMetersPerVolt,                                                                          \
            "Coefficient of the length dependence of THE3 at the reference temperature", .recompute = kAllChanged,     \
            .initial = 0)                                                                                              \
    REAL(1041, Stlthe3, kAll, gMetersPerVoltPerKelvin,                                                                 \
            "Coefficient of the temperature dependece of the length dependence of THE3", .recompute = kAllChanged,     \
            .initial = 0)                                                                                              \
    REAL(1042, Swthe3, kAll, gMetersPerVolt, "Coefficient of the width dependence of THE3", .recompute = kAllChanged,  \
            .initial = 0)                                                                                              \
    REAL(1043, Gam1r, kAll, gVolts,                                                                                    \
            "Coefficient for the drain induced threshold shift for large gate drive for the reference transistor",     \
            .recompute = kAllChanged, .initial = 0.0038096)                                                            \
    HELP(1043, "Gam1", kAll, gVolts, kTypeReal,                                                                        \
            "Coefficient for the drain induced threshold shift for large gate drive")                                  \
    REAL(1044, Slgam1, kAll, gVoltsMeters, "Coefficient of the length dependence of GAM1", .recompute = kAllChanged,   \
            .initial = 0)                                                                                              \
    REAL(1045, Swgam1, kAll, gVoltsMeters, "Coefficient of the width dependence of GAM1", .recompute = kAllChanged,    \
            .initial = 0)                                                                                              \
    REAL(1046, Etadsr, kAll, nullptr, "Exponent of the VDS dependence of GAM1 for the reference transistor",           \
            .recompute = kAllChanged, .initial = 0.6)                                                                  \
    HELP(1046, "Etads", kAll, nullptr, kTypeReal, "Exponent of the VDS dependence of GAM1")                            \
    REAL(1047, Alpr, kAll, nullptr, "Factor of the channel-length modulation for the reference transistor",            \
            .recompute = kAllChanged, .initial = 0.01)                                                                 \
    HELP(1047, "Alp", kAll, nullptr, kTypeReal, "Factor of the channel-length modulation")                             \
    REAL(1048, Etaalp, kAll, nullptr, "Exponent of the length dependence of ALP", .recompute = kAllChanged,            \
            .initial = 0)                                                                                              \
    REAL(1049, Slalp, kAll, gMeters, "Coefficient of the length dependence of ALP", .recompute = kAllChanged,          \
            .initial = 0)                                                                                              \
    REAL(1050, Swalp, kAll, gMeters, "Coefficient of the width dependence of ALP", .recompute = kAllChanged,           \
            .initial = 0)                                                                                              \
    REAL(1051, Vpr, kAll, gVolts, "Characteristic voltage of channel length modulation for the reference transistor",  \
            .recompute = kAllChanged, .initial = 6.7876)                                                               \
    HELP(1051, "Vp", kAll, gVolts, kTypeReal, "Characteristic voltage of channel length modulation")                   \
    REAL(1052, Gamoor, kAll, nullptr,                                                                                  \
            "Coefficient of the drain induced threshold shift at zero gate drive for the reference transistor",        \
            .recompute = kAllChanged, .initial = 2.9702e-5)                                                            \
    HELP(1052, "Gamoo", kAll, nullptr, kTypeReal,                                                                      \
            "Coefficient of the drain induced threshold shift at zero gate drive")                                     \
    REAL(1053, Slgamoo, kAll, gMetersSqrd, "Coefficient of the length dependence of GAMOO", .recompute = kAllChanged,  \
            .initial = 0)                                                                                              \
    REAL(1054, Etagamr, kAll, nullptr, "Exponent of the back-bias dependence of GAMO for the reference transistor",    \
            .recompute = kAllChanged, .initial = 2)                                                                    \
    HELP(1054, "Etagam", kAll, nullptr, kTypeReal, "Exponent of the back-bias dependence of GAMO")                     \
    REAL(1055, Mor, kAll, nullptr,                                                                                     \
            "Factor of the subthreshold slope for the reference transistor at the reference temperature",              \
            .recompute = kAllChanged, .initial = 0.44)                                                                 \
    HELP(1055, "Mo", kAll, nullptr, kTypeReal, "Factor of the subthreshold slope")                                     \
    REAL(1056, Stmo, kAll, gPerKelvin, "Coefficient of the temperature dependence of MO", .recompute = kAllChanged,    \
            .initial = 0)                                                                                              \
    REAL(1057, Slmo, kAll, gMetersSqrt, "Coefficient of the length dependence of MO", .recompute = kAllChanged,        \
            .initial = 0)                                                                                              \
    REAL(1058, Etamr, kAll, nullptr, "Exponent of the back-bias dependence of M for the reference transistor",         \
            .recompute = kAllChanged, .initial = 2)                                                                    \
    HELP(1058, "Etam", kAll, nullptr, kTypeReal, "Exponent of the back-bias dependence of M")                          \
    REAL(1059, Zet1r, kAll, nullptr, "Weak inversion correction factor for the reference transistor",                  \
            .recompute = kAllChanged, .initial = 2.0153)                                                               \
    HELP(1059, "Zet1", kAll, nullptr, kTypeReal, "Weak inversion correction factor")                                   \
    REAL(1060, Etazet, kAll, nullptr, "Exponent of the length dependence of ZET", .recompute = kAllChanged,            \
            .initial = 0)                                                                                              \
    REAL(1061, Slzet1, kAll, gMeters, "Coefficient of the length dependence of ZET", .recompute = kAllChanged,         \
            .initial = 0)                                                                                              \
    REAL(1062, Vsbtr, kAll, gVolts,                                                                                    \
            "Limiting voltage of the VSB dependence of M and GAMO for the reference transistor",                       \
            .recompute = kAllChanged, .initial = 6.1268)                                                               \
    HELP(1062, "Vsbt", kAll, gVolts, kTypeReal, "Limiting voltage of the VSB dependence of M and GAMO")                \
    REAL(1063, Slvsbt, kAll, gVoltsMeters, "Coefficient of the length dependence of VSBT", .recompute = kAllChanged,   \
            .initial = 0)                                                                                              \
    REAL(1064, A1r, kAll, nullptr,                                                                                     \
            "Factor of the weak-avalanche current for the reference transistor at the reference temperature",          \
            .recompute = kAllChanged, .initial = 20.348)                                                               \
    HELP(1064, "A1", kAll, nullptr, kTypeReal, "Factor of the weak-avalanche current")                                 \
    REAL(1065, Sta1, kAll, gPerKelvin, "Coefficient of the temperature dependence of A1", .recompute = kAllChanged,    \
            .initial = 0)                                                                                              \
    REAL(1066, Sla1, kAll, gMeters, "Coefficient of the length dependence of A1", .recompute = kAllChanged,            \
            .initial = 0)                                                                                              \
    REAL(1067, Swa1, kAll, gMeters, "Coefficient of the width dependence of A1", .recompute = kAllChanged,             \
            .initial = 0)                                                                                              \
    REAL(1068, A2r, kAll, gVolts, "Exponent of the weak-avalanche current for the reference transistor",               \
            .recompute = kAllChanged, .initial = 33.932)                                                               \
    HELP(1068, "A2", kAll, gVolts, kTypeReal, "Exponent of the weak-avalanche current")                                \
    REAL(1069, Sla2, kAll, gVoltsMeters, "Coefficient of the length dependence of A2", .recompute = kAllChanged,       \
            .initial = 0)                                                                                              \
    REAL(1070, Swa2, kAll, gVoltsMeters, "Coefficient of the width dependence of A2", .recompute = kAllChanged,        \
            .initial = 0)                                                                                              \
    REAL(1071, A3r, kAll, nullptr,                                                                                     \
            "Factor of the D-S voltage above which weak-avalanch occurs, for the reference transistor",                \
            .recompute = kAllChanged, .initial = 1.0078)                                                               \
    HELP(1071, "A3", kAll, nullptr, kTypeReal, "Factor of the D-S voltage above which weak-avalanch occurs")           \
    REAL(1072, Sla3, kAll, gMeters, "Coefficient of the length dependence of A3", .recompute = kAllChanged,            \
            .initial = 0)                                                                                              \
    REAL(1073, Swa3, kAll, gMeters, "Coefficient of the width dependence of A3", .recompute = kAllChanged,             \
            .initial = 0)                                                                                              \
    REAL(1074, Tox, kAll, gMeters, "Thickness of the oxide layer", .check = FieldCheck::Positive,                      \
            .recompute = kAllChanged, .initial = 1e-6)                                                                 \
    REAL(1075, Col, kAll, gFaradsPerMeter, "Gate overlap capacitance per unit channel width",                          \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    REAL(1076, Cox, kAll, gFarads, "Gate-to-channel capacitance", .check = FieldCheck::NonNegative,                    \
            .recompute = kAllChanged, .initial = 1e-12)                                                                \
    REAL(1077, Cgdo, kAll, gFarads, "G-D overlap capacitance", .check = FieldCheck::NonNegative,                       \
            .recompute = kAllChanged, .initial = 1e-12)                                                                \
    REAL(1078, Cgso, kAll, gFarads, "G-S overlap capacitance", .check = FieldCheck::NonNegative,                       \
            .recompute = kAllChanged, .initial = 1e-12)                                                                \
    REAL(1079, Ntr, kAll, gJoules, "Coefficient of the thermal noise for the reference transistor",                    \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    HELP(1079, "Nt", kAll, gJoules, kTypeReal, "Coefficient of the thermal noise")                                     \
    REAL(1080, Nfr, kAll, gVoltsSqrd, "Coefficient of the flicker noise for the reference transistor",                 \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    HELP(1080, "Nf", kAll, gVoltsSqrd, kTypeReal, "Coefficient of the flicker noise")                                  \
    HELP(1081, "Type", kParamSettable | kParamAffectsDC, nullptr, kTypeInteger,                                        \
            "Type of model: 1:SINGLE_DEVICE 2:PROCESS_BASED")                                                          \
    REAL(1082, Vr, kAll, gVolts, "Voltage at which parameters have been determined", .recompute = kAllChanged,         \
            .initial = 0)                                                                                              \
    REAL(1083, Jsgbr, kAll, gAmperesPerMeterSqrd,                                                                      \
            "Bottom saturation-current density due to electron-hole generation at V=Vr",                               \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14)                              \
    HELP(1083, "Isgb", kAll, gAmperes, kTypeReal,                                                                      \
            "Bottom saturation-current density due to electron-hole generation at V=Vr")                               \
    REAL(1084, Jsdbr, kAll, gAmperesPerMeterSqrd,                                                                      \
            "Bottom saturation-current density due to diffusion  from back contact",                                   \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14)                              \
    HELP(1084, "Isdb", kAll, gAmperes, kTypeReal,                                                                      \
            "Bottom saturation-current density due to diffusion  from back contact")                                   \
    REAL(1085, Jsgsr, kAll, gAmperesPerMeter,                                                                          \
            "Sidewall saturation-current density due to electron-hole generation at V=Vr",                             \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14)                              \
    HELP(1085, "Isgs", kAll, gAmperes, kTypeReal,                                                                      \
            "Sidewall saturation-current density due to electron-hole generation at V=Vr")                             \
    REAL(1086, Jsdsr, kAll, gAmperesPerMeter,                                                                          \
            "Sidewall saturation-current density due to diffusion  from back contact",                                 \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14)                              \
    HELP(1086, "Isds", kAll, gAmperes, kTypeReal,                                                                      \
            "Sidewall saturation-current density due to diffusion  from back contact")                                 \
    REAL(1087, Jsggr, kAll, gAmperesPerMeter,                                                                          \
            "Gate-edge saturation-current density due to electron-hole generation at V=Vr",                            \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14)                              \
    HELP(1087, "Isgg", kAll, gAmperes, kTypeReal,                                                                      \
            "Gate-edge saturation-current density due to electron-hole generation at V=Vr")                            \
    REAL(1088, Jsdgr, kAll, gAmperesPerMeter,                                                                          \
            "Gate-edge saturation-current density due to diffusion  from back contact",                                \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 1e-14)                              \
    HELP(1088, "Isdg", kAll, gAmperes, kTypeReal,                                                                      \
            "Gate-edge saturation-current density due to diffusion  from back contact")                                \
    REAL(1092, Cjbr, kAll, gFaradsPerMeterSqrd, "Bottom junction capacitance at V = Vr",                               \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 0)                                  \
    HELP(1092, "Cjb", kAll, gFarads, kTypeReal, "Bottom junction capacitance at V = Vr")                               \
    REAL(1093, Cjsr, kAll, gFaradsPerMeter, "Sidewall junction capacitance at V = Vr",                                 \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 0)                                  \
    HELP(1093, "Cjs", kAll, gFarads, kTypeReal, "Sidewall junction capacitance at V = Vr")                             \
    REAL(1094, Cjgr, kAll, gFaradsPerMeter, "Gate edge junction capacitance at V = Vr",                                \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 0)                                  \
    HELP(1094, "Cjg", kAll, gFarads, kTypeReal, "Gate edge junction capacitance at V = Vr")                            \
    REAL(1095, Vdbr, kAll, gVolts, "Diffusion voltage of the bottom junction at T = Tr", .recompute = kAllChanged,     \
            .initial = 0.8)                                                                                            \
    HELP(1095, "Vdb", kAll, gVolts, kTypeReal, "Diffusion voltage of the bottom junction at T = Tr")                   \
    REAL(1096, Vdsr, kAll, gVolts, "Diffusion voltage of the sidewall junction at T = Tr", .recompute = kAllChanged,   \
            .initial = 0.8)                                                                                            \
    HELP(1096, "Vds", kAll, gVolts, kTypeReal, "Diffusion voltage of the sidewall junction at T = Tr")                 \
    REAL(1097, Vdgr, kAll, gVolts, "Diffusion voltage of the gate edge junction at T = Tr", .recompute = kAllChanged,  \
            .initial = 0.8)                                                                                            \
    HELP(1097, "Vdg", kAll, gVolts, kTypeReal, "Diffusion voltage of the gate edge junction at T = Tr")                \
    REAL(1098, Pb, kAll, nullptr, "Bottom-junction grading coefficient", .recompute = kAllChanged, .initial = 0.5)     \
    REAL(1099, Ps, kAll, nullptr, "Sidewall-junction grading coefficient", .recompute = kAllChanged, .initial = 0.5)   \
    REAL(1100, Pg, kAll, nullptr, "Gate-edge-junction grading coefficient", .recompute = kAllChanged, .initial = 0.5)  \
    REAL(1089, Nb, kAll, nullptr, "Emission coefficient of the bottom forward current",                                \
            .check = FieldCheck::Positive, .recompute = kAllChanged, .initial = 1)                                     \
    REAL(1090, Ns, kAll, nullptr, "Emission coefficient of the sidewall forward current",                              \
            .check = FieldCheck::Positive, .recompute = kAllChanged, .initial = 1)                                     \
    REAL(1091, Ng, kAll, nullptr, "Emission coefficient of the gate edge forward current",                             \
            .check = FieldCheck::Positive, .recompute = kAllChanged, .initial = 1)                                     \
    REAL(1102, Wdog, kAll, gMeters, "Characteristic drawn gate width, below which dogboning appears",                  \
            .check = FieldCheck::NonNegative, .recompute = kAllChanged, .initial = 0)                                  \
    REAL(1103, Fthe1, kAll, nullptr, "Coefficient describing the width dependence of THE1 for W<Wdog",                 \
            .recompute = kAllChanged, .initial = 0)                                                                    \
    HELP(1104, "Secured", kFlag, nullptr, kTypeBoolean, "Secured model parameters")                                    \
    REAL(2002, wVsubfwd, kLimit, gVolts, "Substrate junction forward bias (warning)",                                  \
            .check = FieldCheck::NonNegative, .recompute = 0, .initial = 0)                                            \
    REAL(2003, wBvsub, kLimit, gVolts, "Substrate junction reverse breakdown voltage (warning)",                       \
            .check = FieldCheck::NonNegative, .recompute = 0, .initial = 0)                                            \
    REAL(2001, wBvg, kLimit, gVolts, "Gate oxide breakdown voltage (warning)", .check = FieldCheck::NonNegative,       \
            .recompute = 0, .initial = 0)                                                                              \
    REAL(2005, wBvds, kLimit, gVolts, "Drain-source breakdown voltage (warning)", .check = FieldCheck::NonNegative,    \
            .recompute = 0, .initial = 0)                                                                              \
    REAL(2004, wIdsmax, kLimit, gAmperes, "Maximum drain-source current (warning)", .check = FieldCheck::NonNegative,  \
            .recompute = 0, .initial = 0)                                                                              \
    REAL(2006, wPmax, kLimit, gWatts, "Maximum power dissipation (warning)", .check = FieldCheck::NonNegative,         \
            .recompute = 0, .initial = 0)

// First expansion of the row list: each REAL and each HELP row becomes one entry of the help
// table. A parameter with two names therefore has two entries under one id, for example Vtor and
// Vto under 1010.
ParamDef MOS9_ModelParams[] = {MOS9_MODEL_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
// Counts help entries, not fields, so the second names and the gender, Type and Secured rows are
// included. The field table below is shorter because it leaves these out.
static_assert(std::size(MOS9_ModelParams) == 145);

// Names the record whose members the field rows refer to. It is needed just for the expansion on
// the next line and is removed after it, so that another row list can set its own.
#define ZV_ROW_RECORD Model
// Second expansion of the same list, this time tying ids to members of Model with their defaults,
// checks and recompute masks. HELP rows yield nothing here. A second name such as Vto still
// reaches the member Vtor through the shared id 1010, whereas NMOS, PMOS, Type and Secured have no
// field at all and must be caught before a lookup is tried.
const ParamField kMos9ModelFields[] = {MOS9_MODEL_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD

// Holds the model fields and leaves the instance part empty. The rows an instance card is read
// through are a separate table, kMos9CardRows, which goes straight to take_row_card and is not
// part of this map.
const FieldMap kMos9FieldMap = {.instance = {}, .model = kMos9ModelFields};

// Ids that the code below treats specially. They repeat numbers written in the row list, and
// nothing ties the two together at compile time, so renumbering a row means changing it here as
// well. The range tests for the grading coefficients and the limits have the same dependence.
constexpr int kTypeId = 1081, kSecuredId = 1104, kTrId = 1009, kTaId = 1101;
// A format, not a finished message: mos9_refusal knows the id and the value but not the name the
// user wrote, so it hands back the text with the %s still open for its caller to fill in.
const char *const kGradingText = "Value of `%s' should fall between zero and one.\n";
// Shared by model changes, which find it in kBook, and by instance changes, which pass it to
// frequency_change_allowed themselves.
const char *const kFrequencyText = "    Improper frequency dependence in MOS9 model parameters.";

// The grading coefficients lie in [0.05, 1): the junction capacitance and
// its extension divide by 1 - P and raise to 1/P.
bool is_grading(int id) { return id >= 1098 && id <= 1100; }
bool grading_passes(double x) { return x >= 0.05 && x < 1; }
// The two model temperatures, Tr and Ta. They are given in Celsius but stored in kelvin, which is
// why kBook takes this test as its in_kelvin entry. A new temperature row needs both kFieldCelsius
// in the list and a place here.
bool is_temperature(int id) { return id == kTrId || id == kTaId; }
// The ids of the warning limits, which form a closed block from 2001 to 2006 although the row list
// has them in a different order.
bool is_limit(int id) { return id >= 2001 && id <= 2006; }

// Decides whether a model value may be stored. The answer is null for an accepted value and a
// message format for a refused one, so callers test the pointer. It sits in kBook, so the rule
// travels with the book to the shared routines that use it.
const char *mos9_refusal(int id, const FieldRef &ref, double x)
{
    // The rows of Pb, Ps and Pg declare no check of their own, since their range is not one of the
    // plain sign tests. This branch is the one place here where their range is enforced, and it
    // answers for them completely.
    if (is_grading(id))
        return grading_passes(x) ? nullptr : kGradingText;
    // The remaining parameters are judged by the check declared in their row, such as Positive for
    // Tox or NonNegative for Cjbr.
    return compact::row_refusal(ref, x);
}

} // namespace

namespace devices::mos9 {

// Finds the field behind a model parameter id and writes it to out. On top of the table lookup it
// keeps two flags of the model up to date, TaGiven and limitsGiven, which the rows do not
// describe. It returns 0 on success and kRefused for an id the lookup turns down.
int GetMOS9ModelParamPtr(Model *m, int id, FieldRef *out, int mode)
{
    // The lookup goes first so that a refused id leaves both flags as they were. Ids present just
    // as HELP rows, such as Type (1081), have no entry in kMos9ModelFields to be found.
    if (compact::model_param_lookup(kMos9ModelFields, m, id, mode, out) != 0)
        return kRefused;
    // Ta counts as given when the lookup is made with kLookupMarkGiven. Without that bit in mode
    // the flag keeps its value, so reading Ta does not turn the default of 27 Celsius into a value
    // the user chose.
    if (id == kTaId && (mode & kLookupMarkGiven))
        m->TaGiven = true;
    // warnings() returns at once while this flag is false, and SetUpMOS9s reads it to decide
    // whether the terminals need waveforms. Limits still at 0 stay inactive even when it is set,
    // because each test there first asks for a limit above 0. With wBvds = 5 as the single limit,
    // just the drain-source test can fire.
    if (is_limit(id))
        m->limitsGiven = true;
    return 0;
}

} // namespace devices::mos9

namespace {

// Everything the shared model routines need to know about this kind: its rows, its lookup, its
// refusal rule, and which members hold the masks of pending work. The masks are given as pointers
// to members, so one book serves every Model. It is also used as a template argument further down,
// which requires a constant object like this one.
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

// Takes one parameter from a model card. The ids without a field are handled in the switch, and
// the rest go through the book. Problems are reported through error and do not stop the caller's
// loop, so the parameters that follow are still read.
void apply_model_param(Model *m, const DeviceParamView &p, bool *gender_given, char **error)
{
    long rounded = 0;
    // The cases cover exactly the HELP rows that have no REAL row with the same id: 1001, 1002,
    // 1081 and 1104. Any of them reaching the default branch would be looked up in a table that
    // does not contain it. A new HELP row with an id of its own needs a case here.
    switch (p.id) {
    case 1001:
    case 1002: compact::take_card_gender(p, 1001, &m->pmos, gender_given, error); return;
    // The rounded value is a long and may not fit an int, so it is clamped before the cast. On a
    // platform with 64-bit long, 4294967297 becomes 2147483647 and is refused as neither 1 nor 2,
    // whereas a bare cast would usually wrap it to 1 and accept it. The lower bound is written as
    // a difference because 2147483648 does not fit a 32-bit long.
    case kTypeId:
        if (compact::take_rounded(p, &rounded, error)) {
            m->Type = (int)std::clamp(rounded, -2147483647L - 1, 2147483647L);
            // Any other number would leave the model's scaled values unset.
            if (m->Type != 1 && m->Type != 2)
                set_error(error, "Value of `%s' should be 1 (single device) or 2 (process based).\n", p.name);
        }
        // Reached after a failed reading too. In that case Type keeps what it had, which is 1 from
        // CreateMOS9_Model unless an earlier Type on the card changed it.
        return;
    // Secured is a plain flag on the model with nothing derived from it here, so it needs neither
    // a row nor a recompute mask.
    case kSecuredId: compact::take_card_flag(p, &m->secured, error); return;
    default: break;
    }
    // The common path. Because it runs on kBook, the value meets the lookup above with its two
    // flags, the refusal rule and the Celsius test, the same ones that later changes to the model
    // use.
    compact::take_model_param(kBook, m, p, error);
}

// Creates a model in three stages: a record holding the defaults, then the card's parameters in
// the order given, then the values that depend on the finished card. A null return means that no
// record could be made. A bad parameter is reported through error while the knot is still
// returned, so the caller has to look at both.
ModelKnot *CreateMOS9_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    // Filled in by new_model. The function works on the record m but returns this knot, which is
    // what the rest of the program links to.
    ModelKnot *knot = nullptr;
    // The field rows are passed in so that the new record starts from their initial values, for
    // example Tox = 1e-6 and a grading coefficient of 0.5. The card is applied over these
    // afterwards.
    Model *m = compact::new_model<Model>(kMos9ModelFields, name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    // Type has no field row and so no initial value in the table. The default, a single device, is
    // set by hand and must come before the loop, or it would overwrite the card's choice.
    m->Type = 1;
    // Lives across the whole loop so that a second gender word on the card can be compared with
    // the first one instead of silently replacing it.
    bool gender_given = false;
    for (const DeviceParamView &p : param_views(count, params))
        apply_model_param(m, p, &gender_given, error);
    // Can be worked out only after the loop, since the gender word may stand anywhere on the card.
    // The factor lets one set of limits serve both polarities: a PMOS with Vd - Vs = -5 V gives -1
    // * -5 = 5 in warnings(), the same as an NMOS at +5 V.
    m->sign = m->pmos ? -1 : 1;
    // Both masks start full, so nothing derived from the parameters passes for current before it
    // has been computed once. The two are separate members because kBook tracks pending work and
    // changes since the last AC analysis independently.
    m->changed = m->sinceAC = kAllChanged;
    // The harmonic-balance load keeps 41 work waveforms per instance, the
    // noise entries 3 more.
    compact::reserve_device_states(44);
    return knot;
}

// The values an instance card gives through rows, at the defaults of a new
// instance (27 Celsius, not the circuit's temperature); the gender words are
// the kind's own.
const ParamField kMos9CardRows[] = {
    ZV_FIELD(Instance, 1, Real, Mult, {}, .initial = 1),
    ZV_FIELD(Instance, 2, Real, L, {}, .initial = 1e-4),
    ZV_FIELD(Instance, 3, Real, W, {}, .initial = 1e-4),
    ZV_FIELD(Instance, 4, Real, Ab, {}),
    ZV_FIELD(Instance, 5, Real, Ls, {}),
    ZV_FIELD(Instance, 6, Real, Lg, {}),
    ZV_FIELD(Instance, 7, Real, Temp, ZV_GIVEN(Instance, TempGiven), .flags = kFieldCelsius,
             .initial = 27 + kCelsiusToKelvin),
    ZV_FIELD(Instance, 8, Boolean, ModeOn, {}, .initial = 1),
    ZV_FIELD(Instance, 40, Boolean, NoiseOn, {}, .initial = 1),
    ZV_FIELD(Instance, 9, Integer, Region, {}, .initial = 1)};

// Reads an instance card into a new record, then checks what needs the nodes or the model. Each
// path returns 0, including the failing ones, so the outcome has to be read from error and not
// from the return value.
int CreateMOS9_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    // May be null when the card names no usable model. That is tolerated while the card is read:
    // the gender test against the model is skipped and the polarity starts as NMOS. The error for
    // it follows further down.
    Model *m = model_of(instance);
    // A gender word must agree with an earlier one and with the model's.
    auto own = [&](Instance *d, const DeviceParamView &p) -> std::optional<CardTake> {
        // This callback claims just the two gender words, 38 and 39. For any other id it answers
        // nullopt, which leaves the parameter to kMos9CardRows.
        long rounded = 0;
        if (p.id != 38 && p.id != 39)
            return std::nullopt;
        // A value that is not a number is turned away before anything is written, so a bad gender
        // word neither sets the polarity nor counts as an earlier word for the next one.
        if (!read_rounded(p.value, &rounded))
            return CardTake::NotANumber;
        // Both words are reduced to one question, whether the device is PMOS. NMOS=1 gives false,
        // NMOS=0 gives true, PMOS=1 gives true. A card with NMOS=0 PMOS=1 is therefore consistent
        // and raises no conflict.
        const bool pmos = gender_of(p.id, rounded, 38);
        // A clash with an earlier word is reported ahead of a clash with the model, and at most
        // one of the two is reported per word. Without a model the second test is skipped.
        if (d->genderGiven && pmos != d->pmos)
            set_error(error, compact::kGenderConflict, p.name);
        else if (m && pmos != m->pmos)
            set_error(error, compact::kGenderOfModel, p.name);
        // The word is recorded even when it was in conflict, so later words are compared with the
        // latest one. The error already set is what tells the caller that the card is bad.
        d->genderGiven = true;
        d->pmos = pmos;
        return CardTake::Taken;
    };
    // Starts the record from the defaults in kMos9CardRows and fills it from the card, with the
    // callback above for the gender words. The last argument gives the new record the model's
    // polarity, so an instance without a gender word follows its model.
    Instance *d = take_row_card<Instance>(kMos9CardRows, MOS9_InstParams, instance, count, params, error,
                                          {.format = "Warning: parameter %s for MOS9"}, own,
                                          [&](Instance *r) { r->pmos = m && m->pmos; });
    if (!d)
        return 0;
    // Refuses a device whose four terminals all sit on one node; partial shorts such as gate tied
    // to drain are allowed. Nodes 5 5 5 5 are refused. Nodes 5 5 5 are accepted, because the
    // missing bulk is taken as node 0, while 0 0 0 is refused for the same reason.
    if (instance->node_count >= 3) {
        // With three nodes the bulk is ground, node 0. SetUpMOS9s applies the same rule, and the
        // two must stay in step or this test would judge a different connection from the one
        // simulated.
        const int bulk = instance->node_count >= 4 ? node_of(instance, 3) : 0;
        if (node_of(instance, 0) == node_of(instance, 1) && node_of(instance, 1) == node_of(instance, 2) &&
            node_of(instance, 2) == bulk)
            set_error_text(error, "Nodes must be distinct.");
    }
    // Left until the card and the nodes have been looked at, so errors there are found even with a
    // wrong model name. It has to stand before the size tests, which read members of m.
    if (!m) {
        set_error_text(error, "Illegal model name.");
        return 0;
    }
    // The lateral diffusion Lap shortens the channel at both ends, hence the factor 2. With Lvar =
    // 0, L = 1e-6 and Lap = 0.6e-6 the result is -0.2e-6 and the card is reported. The default L
    // of 1e-4 with zero offsets passes.
    if (m->Lvar + d->L - 2 * m->Lap < 0)
        set_error_text(error, "Effective channel length less than zero.");
    // The same test across the channel, with Wot lost on each side. With Wvar = 0, W = 2e-6 and
    // Wot = 0.5e-6 an effective width of 1e-6 remains and nothing is reported.
    if (m->Wvar + d->W - 2 * m->Wot < 0)
        set_error_text(error, "Effective channel width less than zero.");
    return 0;
}

// The small-signal value of output id 10 to 37: the conductances of the
// drain, bulk and source rows and the capacitances of the gate, bulk, source
// and drain rows (by Vds, Vgs, Vsb), from the kit's couplings.
double output_value(const Instance *d, int id)
{
    // Ids 10 to 18 run in the order of the first nine current couplings: rows drain, bulk, source,
    // each by Vds, Vgs, Vsb. Id 14 gives index 4, the second entry of the bulk row, which is
    // gIb_gs. Reordering either the parameter ids or the coupling table breaks this.
    if (id <= 18)
        return d->G[id - 10];
    // The outputs run gate, bulk, source, drain, which is not the row order of the charge table,
    // so the row goes through a small map. Id 25 gives (25 - 19) / 3 = 2, the source row, and (25
    // - 19) % 3 = 0, the Vds column, hence Cs_ds. Each row takes three places in C.
    if (id <= 30) {
        static const int rows[4] = {kRowG, kRowB, kRowS, kRowD};
        return d->C[3 * rows[(id - 19) / 3] + (id - 19) % 3];
    }
    // The remaining outputs follow no pattern and are named one by one. The junction conductances
    // are found by asking the kit where the coupling of Ibd to Vbd, or of Ibs to Vbs, is kept, so
    // this code does not depend on their position among the current couplings.
    switch (id) {
    case 31: return d->Qg;
    case 32: return d->Qb;
    case 33: return d->Qd;
    case 34: return d->G[nonlinear::current_coupling<Kind>(kIbd, kVbd)];
    case 35: return d->G[nonlinear::current_coupling<Kind>(kIbs, kVbs)];
    // The junctions' charge couplings close the table: bulk-source, bulk-drain.
    case 36: return d->C[std::size(kChargeCouplings) - 1];
    // Stands for id 37, the bulk-source capacitance, one place before the bulk-drain one. It
    // relies on QueryMOS9 having turned away ids outside 10 to 37, since anything else would also
    // land here.
    default: return d->C[std::size(kChargeCouplings) - 2];
    }
}

// Answers a query about an instance by trying the groups of ids in turn: terminal quantities,
// model parameters (1000 and up), the stored geometry, the temperature, then the small-signal
// outputs. Mode, Noise, Region and the two gender words are not readable through it and give
// kRefused.
int QueryMOS9(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    // A result of 0 or more means the question was about a terminal and has been dealt with; a
    // negative one passes it on to the parameter ids below. The four currents must be in the order
    // of MOS9_TerminalNames. The gate entry is a constant 0 because the model has no DC gate
    // current.
    if (int answer = compact::query_terminals<Instance>(
            instance, &gMOS9_Descriptor, kKindName, what, terminal, value,
            [](const Instance &d) { return std::array<double, 4>{d.IdDC, 0.0, d.IsDC, d.IbDC}; });
        answer >= 0)
        return answer;
    Instance *d = record_of<Instance>(instance);
    Model *m = model_of(instance);
    // Model parameters can be asked for through any instance. The whole block is handed on by its
    // range, so an unknown id above 1000 is left to the shared routine to turn down.
    if (id >= 1000)
        return compact::query_model(kBook, instance->model, id, value);
    // The array must list the members in id order, because id - 1 is the index: id 3 picks W. The
    // values are returned as stored, without conversion.
    if (id >= 1 && id <= 6) {
        const double values[6] = {d->Mult, d->L, d->W, d->Ab, d->Ls, d->Lg};
        set_real_value(value, values[id - 1]);
        return 0;
    }
    // Kept apart from the six values above because it is stored in kelvin and reported in Celsius:
    // a stored 300.15 is answered as 27.
    if (id == 7) {
        set_real_value(value, d->Temp - kCelsiusToKelvin);
        return 0;
    }
    // Past this point only the outputs remain. The test also guards output_value, which has no
    // refusal of its own.
    if (id < 10 || id > 37)
        return kRefused;
    // The stored small-signal values may not belong to the present solution while DC_SolutionValid
    // is false, so they are computed afresh if there is a solution vector to use. The tests are
    // ordered so that each protects the next: a model and a prepared instance are needed for the
    // evaluation, and gCircuit must exist before its flag is read. If one fails, the stored values
    // are reported as they are.
    if (m && d->prepared && gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution()) {
        Point p;
        evaluate_at(device_dc_solution(), &p, d, m, 10);
        // output_value reads the couplings kept in the instance and knows nothing of p, so the new
        // point has to be stored before the call below. As a side effect, the query updates the
        // instance.
        nonlinear::store_small_signal<Kind>(d, p);
    }
    // Reached both with refreshed and with stored values. The id is known to lie between 10 and 37
    // here.
    set_real_value(value, output_value(d, id));
    return 0;
}

// MOS9's changes give no time-dependence warning.
constexpr auto modify_model_param = compact::model_change<kBook, false>;

// Changes one value of an instance, or of its model for ids from 1000. All the refusals come
// before the first write, so a refused change leaves the instance as it was. Of the instance's own
// parameters only ids 1 to 7 can be changed; Mode, Noise and Region are fixed once the card has
// been read.
int ModifyMOS9_Param(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    // The record is fetched only if the instance has data, as it may not have been created yet.
    // The model is required as well, even for a geometry change, because the pending masks that
    // have to be marked live there.
    Instance *d = instance->instance_data ? record_of<Instance>(instance) : nullptr;
    Model *m = model_of(instance);
    if (!d || !m)
        return kRefused;
    // The instance goes along with its model knot, and the checks and recompute masks of the rows
    // then apply instead of the code below.
    if (id >= 1000)
        return modify_model_param(instance->model, instance, id, value);
    if (id < 1 || id > 7)
        return kRefused;
    // Asked before the value is read or stored, so that a change not allowed at this point has no
    // effect.
    if (!compact::frequency_change_allowed(false, instance_path(instance), kFrequencyText))
        return kRefused;
    // Read into a local first: if the value is not a number, the member is left untouched and no
    // recomputation is requested.
    double x;
    if (!read_real(value, &x))
        return kRefused;
    // The pointers stand in id order, so id - 1 selects the member and this list must match the
    // ids in MOS9_InstParams. Temp is the one entry that needs converting: an input of 85 is
    // stored as 358.15, the reverse of what QueryMOS9 does.
    double *fields[7] = {&d->Mult, &d->L, &d->W, &d->Ab, &d->Ls, &d->Lg, &d->Temp};
    *fields[id - 1] = id == 7 ? x + kCelsiusToKelvin : x;
    // Sets the same mark that Temp on an instance card sets, so a temperature changed later counts
    // as the instance's own in the same way.
    if (id == 7)
        d->TempGiven = true;
    // Must follow the write, since it announces the change. Instance values have no masks of their
    // own, so the whole model is marked for recomputation even if just one device was altered.
    compact::after_change(instance->model, &m->changed, &m->sinceAC, kAllChanged, true, false);
    return 0;
}

// Prepares each instance for loading: records its nodes, describes it to the topology check, asks
// for waveforms where needed and reserves its places in the sparse matrix. The loads write through
// the element pointers collected here, so this has to run first, and again for a new matrix.
int SetUpMOS9s(ModelKnot *first)
{
    // Without a circuit or a matrix there is nothing to reserve places in, and that counts as
    // success.
    CircuitData *c = gCircuit;
    if (!c || !c->Matrix)
        return 0;
    SparseMatrix *A = c->Matrix;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *instance, Model *m, Instance *d) {
        // Terminals 0, 1 and 2 of the card are drain, gate and source, and the constants kD, kG
        // and kS index node in that same order. The bulk is set separately because it may be
        // absent.
        for (int k = 0; k < 3; ++k)
            d->node[k] = node_of(instance, k);
        // A three-terminal device has its bulk at ground, as CreateMOS9_Instance assumed when it
        // compared the nodes.
        d->node[kB] = instance->node_count >= 4 ? node_of(instance, 3) : 0;
        // Describing the topology is an optional service, called only if it is installed and the
        // circuit keeps a topology. The three pairs, source-gate, source-drain and drain-bulk,
        // between them connect the four terminals.
        if (gDeviceServices.describe_topology && c->Topology) {
            gDeviceServices.describe_topology(d->node[kS], 1, d->node[kG], 1, 1);
            gDeviceServices.describe_topology(d->node[kS], 0, d->node[kD], 0, 1);
            gDeviceServices.describe_topology(d->node[kD], 1, d->node[kB], 1, 1);
        }
        // Waveforms are needed by the nonlinear spectral model and also by the limit warnings, so
        // a model with limits asks for them even if Mode is off on the instance. With neither in
        // use the nodes are left unmarked by this device.
        if (d->ModeOn || m->limitsGiven)
            for (int node : {d->node[kD], d->node[kG], d->node[kS], d->node[kB]})
                mark_needs_waveform(node);
        // The gate stands last on purpose: it has charge but no current, so the first nine groups
        // form exactly the current part and can be copied as one block below.
        const int rows[4] = {d->node[kD], d->node[kB], d->node[kS], d->node[kG]};
        // The controlling voltages Vds, Vgs and Vsb, each as a plus and a minus node. The third is
        // source minus bulk, the opposite of the Vbs used elsewhere, which is why bypass()
        // subtracts dVbs times the kSB coupling.
        const int columns[3][2] = {
            {d->node[kD], d->node[kS]}, {d->node[kG], d->node[kS]}, {d->node[kS], d->node[kB]}};
        // The gate row serves the transient and harmonic-balance loads as
        // well as AC: every group is taken here.
        ElementTemplate *Q = d->tmplC;
        // Each group ties the equation of one terminal, with ground as its partner, to one
        // controlling voltage. The index is 3 * r + k, so the source row (r = 2) by Vgs (k = 1) is
        // group 7. The twelve groups fill places 0 to 11.
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k)
                spGetQuartet(A, rows[r], 0, columns[k][0], columns[k][1], &Q[3 * r + k]);
        // The junctions are plain two-terminal branches, each controlled by its own voltage, so an
        // admittance group is enough. They follow the twelve transistor groups, bulk-source at 12
        // and bulk-drain at 13, the same order in which output_value finds their capacitances at
        // the end of C.
        spGetAdmittance(A, d->node[kB], d->node[kS], &Q[12]);
        spGetAdmittance(A, d->node[kB], d->node[kD], &Q[13]);
        // A second view of the same matrix places, as 16 single elements by terminal pair. Its
        // order is drain, gate, source, bulk, unlike the drain, bulk, source, gate of the groups
        // above, so indices cannot be carried from one to the other.
        const int terminals[4] = {d->node[kD], d->node[kG], d->node[kS], d->node[kB]};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                d->elements[r][k] = spGetElement(A, terminals[r], terminals[k]);
        // The current groups are the charge groups of the drain, bulk and
        // source rows and the junctions'.
        std::copy(Q, Q + 9, d->tmplG);
        // There is no gate row among the currents, so the junctions move up from places 12 and 13
        // to 9 and 10. The copies refer to the same matrix elements as the originals, which lets
        // conductance and capacitance add up in one place.
        d->tmplG[9] = Q[12];
        d->tmplG[10] = Q[13];
        // Each current and charge coupling begins as active, for instances with Mode off as well,
        // since the groups above are reserved for every instance.
        std::fill(std::begin(d->activeG), std::end(d->activeG), true);
        std::fill(std::begin(d->activeC), std::end(d->activeC), true);
    });
    return 0;
}

// Nothing is left for AC to reserve, because SetUpMOS9s has already taken the charge groups, the
// gate row included. The function exists to fill the entry in the analysis table.
int AC_SetUpMOS9s(ModelKnot *) { return 0; }

// Marks the matrix places of the nonlinear instances as carrying couplings between frequencies for
// the spectral analyses. It works on the groups found by SetUpMOS9s and so depends on that having
// run.
int SpectralSetUpMOS9s(ModelKnot *first)
{
    int status = 0;
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *, Instance *d) {
        // Instances with Mode off are left out and their places stay unmarked by this device.
        // Going through tmplC is sufficient: the groups in tmplG are copies of some of these and
        // refer to the same elements.
        if (d->ModeOn)
            for (ElementTemplate &t : d->tmplC)
                compact::mark_for_couplings(&status, &t);
    });
    return status;
}

// The order is that of the nodes on the card, and the currents returned in QueryMOS9 follow it. A
// change here needs the same change there and in the node indices.
const char *MOS9_TerminalNames[] = {"drain", "gate", "source", "bulk"};

// The shared kit supplies the load entries from the branch table of Kind, and the entries listed
// here are the ones this kind provides itself. constinit makes the compiler insist on constant
// initialization, so the table is complete before any dynamic initializer runs and can be pointed
// to from the descriptor.
constinit CktDevDescriptor MOS9_CktDevDescriptor = nonlinear::analysis_table<Kind, nonlinear::PwlPass::None>({
    .Initialize = InitializeMOS9s,
    .AC_SetUp = AC_SetUpMOS9s,
    .SpectralSetUp = SpectralSetUpMOS9s,
    .StrangeDC_Behavior = StrangeMOS9_DC_Behavior,
    .LinearNoise = MOS9_LinearNoise,
    .SpectralNoise = MOS9_SpectralNoise,
    .FM_Noise = MOS9_FM_Noise,
});

} // namespace

// The face of the kind towards the rest of the program: its names, parameter tables, terminals and
// the functions that create, set up and destroy its models and instances. The tables are passed as
// template arguments, so their sizes come from the arrays and need not be repeated. The analyses
// themselves are reached through analysisTable.
DeviceDescriptor gMOS9_Descriptor = nonlinear_descriptor<MOS9_InstParams, MOS9_ModelParams, MOS9_TerminalNames>({
    .name = "MOS9",
    .description = "MOS MODEL 9",
    .CreateInstance = CreateMOS9_Instance,
    .CreateModel = CreateMOS9_Model,
    .DestroyModel = destroy_junction_model<Model>,
    .SetUp = SetUpMOS9s,
    .analysisTable = &MOS9_CktDevDescriptor,
});

// Joins the descriptor and the field map with four entries: query and change for an instance, then
// query and change for a model. The model entries are generated from kBook, and the false has to
// match the one in modify_model_param, so that a model change behaves alike whether it arrives
// through an instance or directly.
constinit const devices::KindRegistration devices::kMOS9Kind =
    nonlinear_registration("MOS9", &gMOS9_Descriptor, &kMos9FieldMap,
                           {QueryMOS9, ModifyMOS9_Param, compact::model_query_entry<kBook>,
                            compact::model_modify_entry<kBook, false>});
