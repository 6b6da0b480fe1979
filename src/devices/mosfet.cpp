// Metal-oxide-semiconductor transistor "MOSFET": one kind whose model level is
// chosen per model card by Idsmod. This build carries the Shichman-Hodges
// square-law channel (level 1) with its body effect and channel-length
// modulation, the two bulk junctions with the shared junction kernels,
// series drain, source and gate resistances on internal nodes and the
// drain-source shunt Rds. One evaluation per bias point feeds the DC, AC and
// operating-point entries; other levels are refused at model creation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "admin/load_context.h"
#include "analyses/freq_plan.h"
#include "devices/device_support.h"
#include "devices/junction.h"
#include "devices/kind_registry.h"
#include "devices/param_fields.h"
#include "output/output.h"
#include "output/units.h"
#include "tran/limiting.h"

using namespace devices;

namespace {

// Having each bit set marks a change that touches every derived value, as with Tnom and an
// instance's Temp, whatever the single re-initialisation bits stand for.
constexpr unsigned kRecalcAll = ~0u;
// bulk_junction adds this in parallel with each bulk diode, so a strongly reversed junction still
// puts a nonzero conductance on the matrix.
constexpr double kMinimumConductance = 1e-12;
// Stands in for a series resistor that has an internal node but no resistance, since 1/0 cannot be
// loaded. At 1e4 S it behaves as 0.1 milliohm.
constexpr double kSeriesShortConductance = 1e4;
constexpr double kOxideSilicon = 3.45314379969e-11; // eps_ox in F/m
constexpr double kIntrinsicDensity = 1.45e10;        // silicon, cm^-3
// Bits of the request argument of evaluate_mosfet. Bit 8 asks for the Meyer gate capacitances, and
// either 4 or 8 brings in the bulk junction charges. Currents and conductances are computed
// whatever the request says.
constexpr int kWantConductances = 2, kWantCharges = 4 | 8;

// Re-initialisation bits of a parameter change.
constexpr unsigned kReTemperature = 0x1, kReSeries = 0x2, kReProcess = 0x10,
                   kReInstance = 0x80;

// The values of one model at one temperature, shared by its instances there.
struct MosTempData {
    // The T suffix marks a card value scaled to Temp. FcPbT and the F constants feed the depletion
    // charge of the bulk junctions, the plain set using the grading Mj and the sw set using Mjsw.
    double Temp, KpT, U0T, PhiT, VbiT, VtoT, IsT, JsT, CbdT, CbsT, PbT, CjT, CjswT, FcPbT, F1, F2, F3, F1sw, F2sw,
        F3sw;
    // Links the records of one model. The list hangs from MosModel::TempCache, which owns it,
    // while instances merely point into it.
    MosTempData *next;
};

// One model card: the values read at creation or changed later, followed by what derive_process
// works out from them. Creation zeroes nothing here by itself, so nonzero defaults come from
// set_model_defaults.
struct MosModel {
    char *name;
    int Idsmod, Capmod, TypeSign;
    double Rd, Rs, Rg, Rsh, Rds, Grds, Is, Js, Cbd, Cbs, Fc, Pb, Cj, Mj, Cjsw, Mjsw, Cgso, Cgbo, Cgdo, Tnom, Kf, Af,
        Vto, Kp, Gamma, Phi, Lambda, Tox, Nsub, Nss, Tpg, Ld, Uo, N, Imax, Ffe, Tt, Xti;
    // A limit of 0 or below is skipped by the checks. wIdsmax and wPmax are compared after
    // multiplying by the total width, so they are amperes and watts per metre of width.
    double wBvg, wVsubfwd, wBvsub, wIdsmax, wBvds, wPmax; // safe-operating limits, 0 for none
    bool PMOS, Secured, LimitWarnings;
    // These tell a value written on the card from a default. derive_process replaces Kp, Phi,
    // Gamma and Vto just when their flag is clear, and RdGiven, RsGiven and RgGiven create
    // internal nodes even when the resistance is 0.
    bool MjGiven, MjswGiven, RdGiven, RsGiven, RgGiven, RdsGiven, RshGiven, ToxGiven, KpGiven, NsubGiven, PhiGiven,
        GammaGiven, VtoGiven, CbdGiven, CbsGiven, CjGiven, CjswGiven;
    // ReinitMask collects the bits of changes not yet worked into the derived values, and
    // initialize_model clears it. OpPointStale makes the AC load re-evaluate the stored
    // small-signal values first.
    unsigned ReinitMask, OpPointStale;
    // Vbi is the threshold without its body-effect term, Cox is per unit area, and VtNom is kT/q
    // at Tnom. All three come from derive_process and must be renewed when their sources change.
    double Vbi, Cox, VtNom;
    MosTempData *TempCache;
};

// One transistor. Creation fills the geometry, pre-set-up and set-up fill the nodes and matrix
// templates, initialisation fills the scaled values, and the loads keep their latest results here.
struct MosInstance {
    double Temp, Length, Width, M, Ad, As, Pd, Ps, Nrd, Nrs;
    int Nqsmod, Region;
    bool TempGiven, ModeOn, NoiseOn;
    int internalD, internalS, internalG; // internal node ordinals taken at pre-set-up; 0 without
    // Decided once in PreSetUpMOSFETs and then used by set-up, the loads, the warnings and the
    // noise, so that they agree on whether the inner node and its resistor template exist.
    bool DrainSeries, SourceSeries, GateSeries;
    // The Prime nodes are the ones the channel and junctions connect to. Without a series
    // resistance a Prime node equals its outer node, so the evaluation needs no special case.
    int DrainNode, DrainPrimeNode, GateNode, GatePrimeNode, SourceNode, SourcePrimeNode, BulkNode;
    // WeffM is the width times the number of parallel devices, so Beta and CoxTotal already stand
    // for the whole group. The Vcrit values are the corner voltages at which junction limiting
    // starts to act.
    double Vt, Leff, WeffM, CoxTotal, CgsOverlap, CgdOverlap, CgbOverlap, Beta, DrainIsat, SourceIsat, DrainVcrit, SourceVcrit;
    double CbdBottom, CbdSidewall, CbsBottom, CbsSidewall;
    double DrainConductance, SourceConductance, GateConductance;
    // Borrowed from the model's TempCache. It dangles once that list is freed, until
    // initialize_instance points it at a new record.
    MosTempData *TempRec;
    ElementTemplate CgsTemplate, CgdTemplate, CgbTemplate;
    // Gm and Gmbs steer the drain-source current from the source side in forward mode. Gmr and
    // Gmbsr have their own positions, with drain and source exchanged, for inverse mode.
    ElementTemplate DsTemplate, GmTemplate, GmbsTemplate, GmrTemplate, GmbsrTemplate, BdTemplate, BsTemplate,
        DrainResTemplate, SourceResTemplate, GateResTemplate;
    // The small-signal operating point (query ids 11 to 37 in this order).
    double Gds, Gm, Gmbs, Gbd, Gbs, Gmr, Gmbsr, Capbd, Capbs, Cgsm, Cgbm, Cgdm, Cggb, Cgdb, Cgsb, Cdgb, Cddb, Cdsb,
        Cbgb, Cbdb, Cbsb, Csgb, Csdb, Cssb, Qg, Qd, Qb;
    // LastVbs and LastVbd hold the junction voltages of the previous limited iteration, in the
    // device's own polarity. IdDC, IsDC and IbDC are currents into the terminals from the latest
    // DC load, and they sum to zero.
    double Von, Vdsat, LastVbs, LastVbd, IdDC, IsDC, IbDC;
};

// One evaluation in the device's own polarity: currents into the kernel
// frame's terminals and the small-signal values, the transconductances of
// the two channel modes kept apart.
struct MosPoint {
    // Ids runs from drain to source inside the device, while Ibd and Ibs run from bulk to drain
    // and from bulk to source. The drain terminal current is therefore Ids - Ibd.
    double Ids = 0, Ibd = 0, Ibs = 0;
    // In forward mode Gmr and Gmbsr stay 0, and in inverse mode Gm and Gmbs do. Consumers can thus
    // load or add both sets without asking which mode applies.
    double Gds = 0, Gm = 0, Gmbs = 0, Gmr = 0, Gmbsr = 0, Gbd = 0, Gbs = 0;
    double Qbd = 0, Qbs = 0, Capbd = 0, Capbs = 0;
    double Cgsm = 0, Cgdm = 0, Cgbm = 0; // Meyer gate capacitances, device frame
    double Von = 0, Vdsat = 0;
    // True when the device's own Vds is negative. The channel was then evaluated with drain and
    // source exchanged, and the results were mapped back.
    bool inverse = false;
};

// Both macros build a row for a Real member of MosModel. MM_GIVEN also ties the row to the flag
// named after the member with Given appended, so that flag must exist in the struct.
#define MM(id, member, ...) ZV_FIELD(MosModel, id, Real, member, {}, __VA_ARGS__)
#define MM_GIVEN(id, member, ...) ZV_FIELD(MosModel, id, Real, member, ZV_GIVEN(MosModel, member##Given), __VA_ARGS__)
// Rows give creation, queries and changes one common description of each numeric model parameter.
// The recompute bits end up in ReinitMask. Rows without them belong to values read straight from
// the card at evaluation, such as Lambda, Kf and Tt, so no derived value needs renewing.
const ParamField kMosModelFields[] = {
    MM_GIVEN(1004, Vto, .recompute = 0x11, .step = 0.1),
    MM_GIVEN(1005, Kp, .check = FieldCheck::NonNegative, .recompute = 0x31, .step = 1e-6),
    MM_GIVEN(1006, Gamma, .check = FieldCheck::NonNegative, .recompute = 0x11, .step = 0.1),
    MM_GIVEN(1007, Phi, .recompute = 0x1d, .step = 0.1),
    MM(1008, Lambda, .check = FieldCheck::NonNegative, .step = 0.01),
    MM_GIVEN(1009, Rd, .recompute = kReSeries, .step = 1),
    MM_GIVEN(1010, Rs, .recompute = kReSeries, .step = 1),
    MM_GIVEN(1011, Cbd, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 1e-15),
    MM_GIVEN(1012, Cbs, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 1e-15),
    MM(1013, Is, .check = FieldCheck::Positive, .recompute = kReTemperature, .step = 1e-15),
    MM(1014, Pb, .check = FieldCheck::Positive, .recompute = kReTemperature, .step = 0.5),
    MM(1015, Cgso, .check = FieldCheck::NonNegative, .recompute = 0x28, .step = 1e-10),
    MM(1016, Cgdo, .check = FieldCheck::NonNegative, .recompute = 0x28, .step = 1e-10),
    MM(1017, Cgbo, .check = FieldCheck::NonNegative, .recompute = 0x28, .step = 1e-10),
    MM_GIVEN(1018, Rsh, .check = FieldCheck::NonNegative, .recompute = kReSeries, .step = 10),
    MM_GIVEN(1019, Cj, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 0.001),
    MM_GIVEN(1020, Mj, .check = FieldCheck::ZeroToOne, .recompute = kReTemperature, .step = 0.5),
    MM_GIVEN(1021, Cjsw, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 1e-8),
    MM_GIVEN(1022, Mjsw, .check = FieldCheck::ZeroToOne, .recompute = kReTemperature, .step = 0.33),
    MM(1023, Js, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 1e-8),
    MM_GIVEN(1024, Tox, .check = FieldCheck::Positive, .recompute = 0x5d, .step = 1e-9),
    MM_GIVEN(1025, Nsub, .check = FieldCheck::NonNegative, .recompute = 0x18, .step = 1e15),
    MM(1026, Nss, .recompute = kReProcess, .step = 1e10),
    MM(1028, Tpg, .recompute = kReProcess, .step = 0),
    MM(1030, Ld, .recompute = kReInstance, .step = 1e-7),
    MM(1031, Uo, .recompute = 0x15, .step = 600),
    MM(1036, Kf, .check = FieldCheck::NonNegative, .step = 1e-26),
    MM(1037, Af, .check = FieldCheck::NonNegative, .step = 1),
    MM(1038, Fc, .check = FieldCheck::ZeroToOne, .recompute = kReTemperature, .step = 0.01),
    MM(1043, Tnom, .recompute = kRecalcAll, .step = 100, .flags = kFieldCelsius),
    MM(1499, N, .recompute = 0x8, .step = 1),
    MM(1500, Tt, .step = 1e-15),
    MM(1501, Ffe, .check = FieldCheck::NonNegative, .step = 1),
    MM_GIVEN(1502, Rg, .recompute = kReSeries, .step = 1e-4),
    MM_GIVEN(1503, Rds, .recompute = kReSeries, .step = 1e-4),
    MM(1504, Imax, .step = 1),
    MM(1508, Xti, .recompute = 0x8, .step = 1),
    MM(2001, wBvg, .step = 5), MM(2002, wVsubfwd, .step = 0.2), MM(2003, wBvsub, .step = 10),
    MM(2004, wIdsmax, .step = 0.1), MM(2005, wBvds, .step = 10), MM(2006, wPmax, .step = 1),
};
#undef MM
#undef MM_GIVEN
// These ids have no row in the field table, so the lookup refuses them and CreateMOSFET_Model
// handles them in its own switch.
constexpr int kNmosId = 1001, kPmosId = 1002, kIdsmodId = 1003, kCapmodId = 1214, kSecuredId = 1169;

#define MI(id, type, member, ...) ZV_FIELD(MosInstance, id, type, member, __VA_ARGS__)
// Ids 9, 10, 38, 39, 42 and 43 have no row: they are set at creation and are not reachable through
// the field functions. Ids 11 to 37 are results, and ModifyMOSFET refuses them before it gets as
// far as this table.
const ParamField kMosInstanceFields[] = {
    MI(1, Real, Length, {}, .recompute = 0x8c), MI(2, Real, Width, {}, .recompute = 0x8c),
    MI(3, Real, Ad, {}, .recompute = kReInstance), MI(4, Real, As, {}, .recompute = kReInstance),
    MI(5, Real, Pd, {}, .recompute = kReInstance), MI(6, Real, Ps, {}, .recompute = kReInstance),
    MI(7, Real, Nrd, {}, .recompute = kReInstance), MI(8, Real, Nrs, {}, .recompute = kReInstance),
    MI(11, Real, Gds, {}), MI(12, Real, Gm, {}), MI(13, Real, Gmbs, {}), MI(14, Real, Gbd, {}),
    MI(15, Real, Gbs, {}), MI(16, Real, Gmr, {}), MI(17, Real, Gmbsr, {}), MI(18, Real, Capbd, {}),
    MI(19, Real, Capbs, {}), MI(20, Real, Cgsm, {}), MI(21, Real, Cgbm, {}), MI(22, Real, Cgdm, {}),
    MI(23, Real, Cggb, {}), MI(24, Real, Cgdb, {}), MI(25, Real, Cgsb, {}), MI(26, Real, Cdgb, {}),
    MI(27, Real, Cddb, {}), MI(28, Real, Cdsb, {}), MI(29, Real, Cbgb, {}), MI(30, Real, Cbdb, {}),
    MI(31, Real, Cbsb, {}), MI(32, Real, Csgb, {}), MI(33, Real, Csdb, {}), MI(34, Real, Cssb, {}),
    MI(35, Real, Qg, {}), MI(36, Real, Qb, {}), MI(37, Real, Qd, {}),
    MI(40, Real, Temp, ZV_GIVEN(MosInstance, TempGiven), .recompute = kRecalcAll, .flags = kFieldCelsius),
    MI(41, Real, M, {}, .recompute = 0x8c),
};
#undef MI

const FieldMap kMosFieldMap = {.instance = kMosInstanceFields, .model = kMosModelFields};

constexpr int kAllChanges = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
// Leaves out the DC flag for parameters such as junction capacitances and flicker coefficients,
// which do not enter the static currents. junction_solutions_stale receives the table that carries
// these flags.
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
// Selectors can be set but carry no modifiable flag, because the choice of channel and capacitance
// model is checked just once, at creation.
constexpr int kSelector = kParamSettable | kParamAffectsDC;
constexpr int kOutput = kParamReadable;
constexpr int kWarning = kAllChanges;

// Two rows may share an id, as Length and L do with 1 or M and Mult with 41, which makes the
// second name an alias. Ids below 1000 belong to instances and ids from 1000 up to models, and the
// query and change functions rely on that split.
ParamDef MOSFET_InstParams[] = {
    {1, "Length", 0, "Channel length", kAllChanges, gMeters, kTypeReal},
    {1, "L", 0, "Channel length", kAllChanges, gMeters, kTypeReal},
    {2, "Width", 0, "Channel width", kAllChanges, gMeters, kTypeReal},
    {2, "W", 0, "Channel width", kAllChanges, gMeters, kTypeReal},
    {3, "Ad", 0, "Area of the drain diffusion", kAllChanges, gMetersSqrd, kTypeReal},
    {4, "As", 0, "Area of the source diffusion", kAllChanges, gMetersSqrd, kTypeReal},
    {5, "Pd", 0, "Perimeter of the drain junction", kAllChanges, gMeters, kTypeReal},
    {6, "Ps", 0, "Perimeter of the source junction", kAllChanges, gMeters, kTypeReal},
    {7, "Nrd", 0, "Number of squares of the drain diffusion", kAllChanges, nullptr, kTypeReal},
    {8, "Nrs", 0, "Number of squares of the source difussion", kAllChanges, nullptr, kTypeReal},
    {9, "Nqsmod", 0, "Non-quasi static model selector", kSelector, nullptr, kTypeInteger},
    {10, "Region", 0, "DC operating region, 0=off, 1=on, 2=rev, 3=sat", kParamSettable, nullptr, kTypeInteger},
    {11, "Gds", 0, "Small signal drain source conductance", kOutput, gSiemens, kTypeReal},
    {12, "Gm", 0, "Small signal Vgs to Ids transconductance", kOutput, gSiemens, kTypeReal},
    {13, "Gmbs", 0, "Small signal Vbs to Ids transconductance", kOutput, gSiemens, kTypeReal},
    {14, "Gbd", 0, "Small signal bulk drain conductance", kOutput, gSiemens, kTypeReal},
    {15, "Gbs", 0, "Small signal bulk source conductance", kOutput, gSiemens, kTypeReal},
    {16, "Gmr", 0, "Small signal Vbd to Ids transconductance", kOutput, gSiemens, kTypeReal},
    {17, "Gmbsr", 0, "Small signal Vbs to Isd transconductance", kOutput, gSiemens, kTypeReal},
    {18, "Capbd", 0, "Small signal bulk drain junction capacitance", kOutput, gFarads, kTypeReal},
    {19, "Capbs", 0, "Small signal bulk source junction capacitance", kOutput, gFarads, kTypeReal},
    {20, "Cgsm", 0, "Small signal gate source Meyer capacitance", kOutput, gFarads, kTypeReal},
    {21, "Cgbm", 0, "Small signal gate bulk Meyer capacitance", kOutput, gFarads, kTypeReal},
    {22, "Cgdm", 0, "Small signal gate drain Meyer capacitance", kOutput, gFarads, kTypeReal},
    {23, "Cggb", 0, "Small signal gate capacitance", kOutput, gFarads, kTypeReal},
    {24, "Cgdb", 0, "Small signal gate drain capacitance", kOutput, gFarads, kTypeReal},
    {25, "Cgsb", 0, "Small signal gate source capacitance", kOutput, gFarads, kTypeReal},
    {26, "Cdgb", 0, "Small signal drain gate capacitance", kOutput, gFarads, kTypeReal},
    {27, "Cddb", 0, "Small signal drain capacitance", kOutput, gFarads, kTypeReal},
    {28, "Cdsb", 0, "Small signal drain source capacitance", kOutput, gFarads, kTypeReal},
    {29, "Cbgb", 0, "Small signal bulk gate capacitance", kOutput, gFarads, kTypeReal},
    {30, "Cbdb", 0, "Small signal bulk drain capacitance", kOutput, gFarads, kTypeReal},
    {31, "Cbsb", 0, "Small signal bulk source capacitance", kOutput, gFarads, kTypeReal},
    {32, "Csgb", 0, "Small signal source gate capacitance", kOutput, gFarads, kTypeReal},
    {33, "Csdb", 0, "Small signal source drain capacitance", kOutput, gFarads, kTypeReal},
    {34, "Cssb", 0, "Small signal source capacitance", kOutput, gFarads, kTypeReal},
    {35, "Qg", 0, "Gate charge", kOutput, gCharge, kTypeReal},
    {37, "Qd", 0, "Drain charge", kOutput, gCharge, kTypeReal},
    {36, "Qb", 0, "Bulk charge", kOutput, gCharge, kTypeReal},
    {38, "NMOS", 0, "NMOS type MOSFET", kOutput, nullptr, kTypeBoolean},
    {39, "PMOS", 0, "PMOS type MOSFET", kOutput, nullptr, kTypeBoolean},
    {40, "Temp", 0, "Device operating temperature", kAllChanges, gCelsius, kTypeReal},
    {42, "Mode", 0, "Nonlinear spectral model on/off", kParamSettable, nullptr, kTypeInteger},
    {43, "Noise", 0, "Noise generation on/off", kParamSettable, nullptr, kTypeBoolean},
    {41, "M", 0, "Number of devices in parallel", kAllChanges, nullptr, kTypeReal},
    {41, "Mult", 0, "Number of devices in parallel", kAllChanges, nullptr, kTypeReal},
};

// The ids must match those of kMosModelFields or of the selector constants. A row here with
// neither falls to the unsupported-parameter warning when a card sets it.
ParamDef MOSFET_ModelParams[] = {
    {1001, "NMOS", 0, "N type MOSFET", kParamSettable, nullptr, kTypeBoolean},
    {1002, "PMOS", 0, "P type MOSFET", kParamSettable, nullptr, kTypeBoolean},
    {1003, "Idsmod", 0, "1=LEVEL1 2=LEVEL2 3=LEVEL3 4=BSIM1 5=BSIM2 6=NMOD \t\t\t8=BSIM3 9=POWMOS", kSelector, nullptr,
     kTypeInteger},
    {1214, "Capmod", 0, "0=no cap 1=meyer_ward 2=smooth 3=qmeyer", kSelector, nullptr, kTypeInteger},
    {1004, "Vto", 0, "Zero-bias threshold voltage", kAllChanges, gVolts, kTypeReal},
    {1005, "Kp", 0, "Transconductance parameter", kAllChanges, gAmperesPerVoltSqrd, kTypeReal},
    {1006, "Gamma", 0, "Bulk threshold parameter", kAllChanges, gVoltsSqrt, kTypeReal},
    {1007, "Phi", 0, "LEVEL1-2-3 Surface Potencial", kAllChanges, gVolts, kTypeReal},
    {1008, "Lambda", 0, "Channel length modulation", kAllChanges, gPerVolt, kTypeReal},
    {1009, "Rd", 0, "Drain ohmic resistance", kAllChanges, gOhms, kTypeReal},
    {1010, "Rs", 0, "Source ohmic resistance", kAllChanges, gOhms, kTypeReal},
    {1011, "Cbd", 0, "Zero-bias bulk-drain junction capacitance", kNoDC, gFarads, kTypeReal},
    {1012, "Cbs", 0, "Zero-bias bulk-source junction capacitance", kNoDC, gFarads, kTypeReal},
    {1013, "Is", 0, "Bulk junction saturation current", kAllChanges, gAmperes, kTypeReal},
    {1014, "Pb", 0, "Bulk junction potential", kNoDC, gVolts, kTypeReal},
    {1015, "Cgso", 0, "Gate-source overlap capacitance per meter channel width", kNoDC, gFaradsPerMeter, kTypeReal},
    {1016, "Cgdo", 0, "Gate-drain overlap capacitance per meter channel width", kNoDC, gFaradsPerMeter, kTypeReal},
    {1017, "Cgbo", 0, "Gate-bulk overlap capacitance per meter channel length", kNoDC, gFaradsPerMeter, kTypeReal},
    {1018, "Rsh", 0, "Drain and source diffusion sheet resistance", kAllChanges, gOhmsPerSquare, kTypeReal},
    {1019, "Cj", 0, "Zero-bias bulk junction bottom capacitance per square meter", kNoDC, gFaradsPerMeterSqrd,
     kTypeReal},
    {1020, "Mj", 0, "Bulk junction bottom grading coefficient", kNoDC, nullptr, kTypeReal},
    {1021, "Cjsw", 0, "Zero-bias bulk junction sidewall capacitance per meter", kNoDC, gFaradsPerMeter, kTypeReal},
    {1022, "Mjsw", 0, "Bulk junction sidewall grading coefficient", kNoDC, nullptr, kTypeReal},
    {1023, "Js", 0, "Bulk junction saturation current per square meter", kAllChanges, gAmperesPerMeterSqrd,
     kTypeReal},
    {1024, "Tox", 0, "LEVEL1-2-3 Oxide thickness", kAllChanges, gMeters, kTypeReal},
    {1025, "Nsub", 0, "Substrate doping", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1026, "Nss", 0, "Surface state density", kAllChanges, gPerCentimeterSqrd, kTypeReal},
    {1028, "Tpg", 0, "Type of gate material: +1=op -1=same 0=Al", kAllChanges, nullptr, kTypeReal},
    {1030, "Ld", 0, "Lateral diffusion", kAllChanges, gMeters, kTypeReal},
    {1031, "Uo", 0, "LEVEL1-2-3 Surface mobility", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1036, "Kf", 0, "Flicker noise coefficient", kNoDC, nullptr, kTypeReal},
    {1037, "Af", 0, "Flicker noise exponent", kNoDC, nullptr, kTypeReal},
    {1038, "Fc", 0, "Forward bias junction fit parameter", kNoDC, nullptr, kTypeReal},
    {1043, "Tnom", 0, "Parameter measurement temperature", kAllChanges, gCelsius, kTypeReal},
    {1499, "N", 0, "Bulk junction emission coefficient", kAllChanges, nullptr, kTypeReal},
    {1500, "Tt", 0, "Bulk junction transit time", kAllChanges, gSeconds, kTypeReal},
    {1501, "Ffe", 0, "Flicker noise frequency exponent", kNoDC, nullptr, kTypeReal},
    {1502, "Rg", 0, "Gate resistance", kAllChanges, gOhms, kTypeReal},
    {1503, "Rds", 0, "Drain-source shunt resistance", kAllChanges, gOhms, kTypeReal},
    {1504, "Imax", 0, "Explosion current", kAllChanges, gAmperes, kTypeReal},
    {1508, "Xti", 0, "Saturation current temperature exponent", kAllChanges, nullptr, kTypeReal},
    {2001, "wBvg", 0, "Gate oxide breakdown voltage (warning)", kWarning, gVolts, kTypeReal},
    {2002, "wVsubfwd", 0, "Substrate junction forward bias (warning)", kWarning, gVolts, kTypeReal},
    {2003, "wBvsub", 0, "Substrate junction reverse breakdown voltage (warning)", kWarning, gVolts, kTypeReal},
    {2005, "wBvds", 0, "Drain-source breakdown voltage (warning)", kWarning, gVolts, kTypeReal},
    {2004, "wIdsmax", 0, "Maximum drain-source current (warning)", kWarning, gAmperes, kTypeReal},
    {2006, "wPmax", 0, "Maximum power dissipation (warning)", kWarning, gWatts, kTypeReal},
    {1169, "Secured", 0, "Secured model parameters", kParamSettable, nullptr, kTypeBoolean},
};

// The order is the terminal numbering used throughout: node_of(instance, 0) is the drain and 3 the
// bulk, and the terminal-current query indexes its array in the same way.
const char *MOSFET_TerminalNames[] = {"drain", "gate", "source", "bulk"};

// Returns null for a null knot, so callers can test one pointer for both cases.
MosModel *model_of(const ModelKnot *knot) { return knot ? static_cast<MosModel *>(knot->model_data) : nullptr; }
MosModel *model_of(const InstKnot *instance) { return model_of(instance->model); }

// Ground (node 0) and a missing solution vector both read as 0 V, so the evaluation code can pass
// nodes without testing them.
double voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

template <typename Visit> void for_each_mosfet(ModelKnot *first, Visit visit)
{
    for_each_junction<MosModel, MosInstance>(first, visit);
}

// Looks a model parameter up; Imax or a safe-operating limit switches the
// safe-operating checks on in every mode.
int GetMOSFETModelParamPtr(MosModel *m, int id, FieldRef *out, int mode)
{
    if (lookup_param(kMosModelFields, m, id, mode, out) != 0)
        return kRefused;
    // Covers Imax and the six w limits. The flag is set as a side effect of the lookup and nothing
    // here clears it. Queries go to lookup_param directly, so merely reading a limit does not turn
    // the checks on.
    if (id == 1504 || (id >= 2001 && id <= 2006))
        m->LimitWarnings = true;
    return 0;
}

// Must run before the card is read, as it would overwrite given values. Members not set here, such
// as Vto, Gamma and Lambda, keep what the new record holds. Mjsw is 1/3 and Tnom is 298.15 K,
// which is 25 degrees Celsius.
void set_model_defaults(MosModel *m)
{
    m->Idsmod = 1;
    m->Capmod = 1;
    m->Kp = 2e-05;
    m->Phi = 0.6;
    m->Is = 1e-14;
    m->Pb = 0.8;
    m->Mj = 0.5;
    m->Mjsw = 1.0 / 3.0;
    m->Tox = 1e-07;
    m->Tpg = 1;
    m->Uo = 600;
    m->Af = 1;
    m->Fc = 0.5;
    m->Tnom = 298.15;
    m->N = 1;
    m->Ffe = 1;
    m->Imax = 10;
    m->Xti = 3;
}

// The next pointer is read before the record is freed. Setting TempCache to null makes a second
// call harmless and lets initialize_model rebuild from an empty list.
void free_temperature_records(MosModel *m)
{
    for (MosTempData *t = m->TempCache; t;) {
        MosTempData *next = t->next;
        qcl_free(t);
        t = next;
    }
    m->TempCache = nullptr;
}

// ---- Initialisation -----------------------------------------------------------------------------

// The process values a level 1-3 model derives from its card: oxide
// capacitance, and Kp, Phi, Gamma and Vto from the doping when not given.
void derive_process(MosModel *m)
{
    // TypeSign is +1 for N and -1 for P. It carries the polarity through the threshold formulas,
    // while the evaluation flips the terminal voltages themselves.
    m->TypeSign = m->PMOS ? -1 : 1;
    m->VtNom = m->Tnom * kJunctionBoltzmann / kJunctionCharge;
    // An absent or zero Rds gives no shunt at all: a zero resistance is not treated as a short
    // here.
    m->Grds = m->RdsGiven && m->Rds != 0.0 ? 1.0 / m->Rds : 0.0;
    // A level 1 card without Tox has no oxide capacitance, so the Meyer terms reduce to the
    // overlaps, and Kp, Phi, Gamma and Vto stay at their card or default values even if Nsub is
    // given.
    if (m->Idsmod == 1 && !m->ToxGiven) {
        m->Cox = 0.0;
    } else {
        m->Cox = kOxideSilicon / m->Tox;
        // Uo is in cm^2/Vs and the factor 1e-4 turns it into m^2/Vs. With Tox = 1e-7 m, Cox is
        // about 3.45e-4 F/m^2, and Uo = 600 gives Kp of about 2.07e-5 A/V^2. The given flag stays
        // clear, so a later change of Tox or Uo derives Kp afresh.
        if (!m->KpGiven)
            m->Kp = m->Cox * m->Uo * 1e-4;
        if (m->NsubGiven && m->Nsub > 0.0) {
            const double Eg = model_tscale_si_eg(m->Tnom), ni = model_tscale_si_ni(m->Tnom);
            // Twice kT/q times the log of the doping over the intrinsic density. The floor of 0.1
            // V keeps Phi positive for light doping, since its square root is taken in several
            // places.
            if (!m->PhiGiven)
                m->Phi = std::max(2.0 * m->VtNom * std::log(m->Nsub / ni), 0.1);
            // The gate's work function. Tpg = 0 takes the fixed 3.2; otherwise the band gap shifts
            // it. For an N device Tpg = 1 gives 3.25 and Tpg = -1 gives 3.25 + Eg.
            const double Wms = m->Tpg == 0.0 ? 3.2 : (Eg / 2 + 3.25) - m->TypeSign * m->Tpg * Eg / 2;
            if (!m->GammaGiven)
                m->Gamma = std::sqrt(3.319529227856027e-23 * m->Nsub) / m->Cox;
            if (!m->VtoGiven)
                m->Vto = m->TypeSign * (m->Gamma * std::sqrt(m->Phi) + m->Phi) + Wms -
                         (Eg / 2 + m->TypeSign * m->Phi / 2 + 3.25) - 1.60217733e-15 * m->Nss / m->Cox;
        }
    }
    // Uses the final Gamma, Phi and Vto, so it has to follow the derivations above. With Vto =
    // 0.7, Gamma = 0.5 and Phi = 0.64 an N device gets 0.7 - 0.5 * 0.8 = 0.3, to which
    // level1_channel adds the body term again at the actual Vbs.
    m->Vbi = m->Vto - m->TypeSign * m->Gamma * std::sqrt(m->Phi);
}

void fill_depletion_constants(double Fc, double Pb, double M, double *F1, double *F2, double *F3)
{
    const double g = std::log(1.0 - Fc);
    *F1 = (1.0 - std::exp((1.0 - M) * g)) * Pb / (1.0 - M);
    *F2 = std::exp((1.0 + M) * g);
    *F3 = 1.0 - (1.0 + M) * Fc;
}

// The temperature record of a level 1-3 model at T.
void evaluate_temperature(MosTempData *t, double T, double Vt, const MosModel *m)
{
    t->Temp = T;
    // At the nominal temperature the card values are copied unchanged, so no rounding from the
    // scaling functions enters them.
    if (T == m->Tnom) {
        t->KpT = m->Kp, t->U0T = m->Uo, t->PhiT = m->Phi, t->VbiT = m->Vbi, t->VtoT = m->Vto;
        t->IsT = m->Is, t->JsT = m->Js, t->CbdT = m->Cbd, t->CbsT = m->Cbs, t->CjT = m->Cj, t->CjswT = m->Cjsw;
        t->PbT = m->Pb;
    } else {
        // r15 is the temperature ratio to the power 1.5, by which Kp and mobility fall. From
        // 298.15 K to 373.15 K, r is 1.252 and r15 is 1.400, so Kp = 2e-5 becomes about 1.43e-5.
        const double r = T / m->Tnom, r15 = r * std::sqrt(r);
        const double EgNom = model_tscale_si_eg(m->Tnom), Eg = model_tscale_si_eg(T);
        t->KpT = m->Kp / r15;
        t->U0T = m->Uo / r15;
        t->PhiT = m->Phi * r + 2.0 * Vt * std::log(model_tscale_si_ni(m->Tnom) / model_tscale_si_ni(T));
        // Removes half of the nominal Phi from Vbi and puts back half of the scaled one, with half
        // the band gap change added. VtoT then restores the body term, so PhiT and VbiT must be
        // computed in this order.
        t->VbiT = m->TypeSign * t->PhiT / 2 + (EgNom - Eg) / 2 + (m->Vbi - m->TypeSign * m->Phi / 2);
        t->VtoT = m->TypeSign * m->Gamma * std::sqrt(t->PhiT) + t->VbiT;
        // Both saturation currents share this exponential factor. The model's Xti does not enter
        // it.
        const double X = std::exp(EgNom / m->VtNom - Eg / Vt);
        t->IsT = m->Is * X;
        t->JsT = m->Js * X;
        // The bottom capacitance and the total values Cbd and Cbs scale with Mj, while the
        // sidewall scales separately with Mjsw.
        const double cj = model_tscale_cj(m->Tnom, T, m->Pb, m->Mj);
        t->CbdT = m->Cbd * cj, t->CbsT = m->Cbs * cj, t->CjT = m->Cj * cj;
        t->CjswT = m->Cjsw * model_tscale_cj(m->Tnom, T, m->Pb, m->Mjsw);
        t->PbT = m->Pb * model_tscale_pb(m->Tnom, T, m->Pb);
    }
    // The corner voltage and the F constants depend on the scaled junction potential, so they are
    // computed after PbT in both branches.
    t->FcPbT = m->Fc * t->PbT;
    fill_depletion_constants(m->Fc, t->PbT, m->Mj, &t->F1, &t->F2, &t->F3);
    fill_depletion_constants(m->Fc, t->PbT, m->Mjsw, &t->F1sw, &t->F2sw, &t->F3sw);
    // New temperature values change the device equations, so solutions found with the old ones are
    // marked as no longer valid for DC and harmonic balance.
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
}

// Per-instance values: series conductances, effective size, the shared
// temperature record and the junction values it scales.
int initialize_instance(MosModel *m, MosInstance *j)
{
    // Read again at each initialisation, so an instance without its own Temp follows a change of
    // the circuit temperature.
    if (!j->TempGiven)
        j->Temp = circuit_temperature();
    j->Vt = j->Temp * kJunctionBoltzmann / kJunctionCharge;
    // An explicit nonzero resistance wins, then the number of squares times Rsh, then the short.
    // Parallel devices add their conductances: M = 2 with Rd = 10 gives 0.2 S, and M = 1 with one
    // square at Rsh = 50 gives 0.02 S. Rd = 0 also falls through to the sheet resistance.
    auto series = [&](bool given, double R, double squares) {
        if (given && R != 0.0)
            return j->M / R;
        const double r = squares * m->Rsh;
        return r != 0.0 ? j->M / r : kSeriesShortConductance;
    };
    j->DrainConductance = series(m->RdGiven, m->Rd, j->Nrd);
    j->SourceConductance = series(m->RsGiven, m->Rs, j->Nrs);
    // Without Rg the conductance is left untouched. It is not read in that case, because
    // GateSeries follows the same flag.
    if (m->RgGiven)
        j->GateConductance = m->Rg != 0.0 ? j->M / m->Rg : kSeriesShortConductance;
    // Lateral diffusion shortens the channel from both ends: a Length of 1e-6 m with Ld = 1e-7 m
    // leaves 0.8e-6 m.
    j->Leff = j->Length - 2.0 * m->Ld;
    j->WeffM = j->M * j->Width;
    j->CoxTotal = j->WeffM * m->Cox * j->Leff;
    j->CgsOverlap = m->Cgso * j->WeffM;
    j->CgdOverlap = m->Cgdo * j->WeffM;
    j->CgbOverlap = m->Cgbo * j->Leff;
    // Looks for a record at exactly this temperature, with tail following the link to fill if
    // there is none. A hundred instances at 25 degrees and one at 85 therefore end up with two
    // records between them.
    MosTempData *t = m->TempCache, **tail = &m->TempCache;
    for (; t && t->Temp != j->Temp; t = t->next)
        tail = &t->next;
    // The record is linked into the list before it is evaluated, so the model owns it from then
    // on. A failed allocation leaves the list intact and returns an error status that ends the
    // model's initialisation.
    if (!t) {
        t = static_cast<MosTempData *>(qcl_calloc(1, sizeof(MosTempData)));
        if (!t) {
            raise_memory_error();
            return kLevelMemory;
        }
        *tail = t;
        evaluate_temperature(t, j->Temp, j->Vt, m);
    }
    j->TempRec = t;
    // A zero effective length passes the creation check, so the division is guarded and such a
    // device gets no channel current. With KpT = 2e-5, WeffM = 1e-5 m and Leff = 0.8e-6 m, Beta is
    // 2.5e-4 A/V^2.
    j->Beta = j->Leff != 0.0 ? t->KpT * j->WeffM / j->Leff : 0.0;
    // The current density is used when both diffusion areas are nonzero. If either is missing,
    // both junctions fall back to the total current IsT, so one device never mixes the two laws.
    const bool area_law = t->JsT != 0.0 && j->Ad != 0.0 && j->As != 0.0;
    j->DrainIsat = area_law ? t->JsT * j->Ad * j->M : t->IsT * j->M;
    j->SourceIsat = area_law ? t->JsT * j->As * j->M : t->IsT * j->M;
    const double root2 = std::sqrt(2.0);
    // The voltage beyond which tran_pnjlim has to restrain the exponential. At Vt = 0.0257 V and a
    // saturation current of 1e-14 A it is about 0.0257 * ln(1.82e12), or 0.725 V.
    j->DrainVcrit = j->Vt * std::log(j->Vt / (root2 * (area_law ? t->JsT * j->Ad : t->IsT)));
    j->SourceVcrit = j->Vt * std::log(j->Vt / (root2 * (area_law ? t->JsT * j->As : t->IsT)));
    // A total capacitance on the card takes precedence over the one per area. The sidewall part is
    // independent of that choice and comes in whenever Cjsw is given, even next to a given Cbd.
    j->CbdBottom = m->CbdGiven ? t->CbdT * j->M : m->CjGiven ? t->CjT * j->Ad * j->M : 0.0;
    j->CbsBottom = m->CbsGiven ? t->CbsT * j->M : m->CjGiven ? t->CjT * j->As * j->M : 0.0;
    j->CbdSidewall = m->CjswGiven ? t->CjswT * j->Pd * j->M : 0.0;
    j->CbsSidewall = m->CjswGiven ? t->CjswT * j->Ps * j->M : 0.0;
    return 0;
}

// Every run rebuilds the temperature list from empty; the former records
// are freed first, so long sweeps do not grow memory.
int initialize_model(ModelKnot *knot)
{
    MosModel *m = model_of(knot);
    if (!m)
        return 0;
    // The process values come first because the temperature records are scaled from them. Freeing
    // the records leaves the instances' TempRec pointers dangling until the loop below resets each
    // one.
    derive_process(m);
    free_temperature_records(m);
    for (InstKnot *instance = knot->first_instance; instance; instance = instance->next)
        if (MosInstance *j = record_of<MosInstance>(instance))
            if (int status = initialize_instance(m, j))
                return status;
    // Reached when all instances succeeded. After a failure the mask stays set, so the next mode 1
    // pass tries this model again.
    m->ReinitMask = 0;
    return 0;
}

// Mode 0 does nothing, mode 1 handles the models with a pending change, and any other mode
// rebuilds them all. The first failure stops the walk and its status is returned.
int InitializeMOSFETs(ModelKnot *first, int mode, int)
{
    if (mode == 0)
        return 0;
    for (ModelKnot *knot = first; knot; knot = knot->next) {
        MosModel *m = model_of(knot);
        if (!m || (mode == 1 && m->ReinitMask == 0))
            continue;
        if (int status = initialize_model(knot))
            return status;
    }
    return 0;
}

// ---- Creation -----------------------------------------------------------------------------------

long rounded_of(double x) { return std::isfinite(x) ? std::lround(std::clamp(x, -2e9, 2e9)) : 0; }

// A polarity row: NMOS with 0 or PMOS with nonzero means P.
bool p_type_of(int id, long flag) { return (id == kPmosId || id == 39) ? flag != 0 : flag == 0; }

// Problems with the card are reported through error, while the knot is still returned. Null comes
// back just when the model record could not be made, so the caller has to look at error as well as
// the result.
ModelKnot *CreateMOSFET_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    MosModel *m = new_junction_model<MosModel>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    set_model_defaults(m);
    bool gender_given = false;
    for (const DeviceParamView &p : param_views(count, params)) {
        FieldRef ref;
        double x;
        const bool selector = p.id == kNmosId || p.id == kPmosId || p.id == kIdsmodId || p.id == kCapmodId ||
                              p.id == kSecuredId;
        // A value that is not a number is an error for a known parameter. An unknown one is passed
        // over without the warning that its numeric form would get.
        if (!read_real(p.value, &x)) {
            if (selector || GetMOSFETModelParamPtr(m, p.id, &ref, 0) == 0)
                set_error(error, kExpectedNumber, p.name);
            continue;
        }
        // Numeric parameters are stored through their row, with Celsius values converted to kelvin
        // before the range check. Whatever the table refuses falls through to the switch.
        if (GetMOSFETModelParamPtr(m, p.id, &ref, kLookupCreate) == 0) {
            double *field = static_cast<double *>(ref.address);
            *field = (ref.row->flags & kFieldCelsius) ? x + kCelsiusToKelvin : x;
            // A grading or corner coefficient of exactly 1 divides by 1 - M.
            if (!passes_check(ref.check, *field) || (ref.check == FieldCheck::ZeroToOne && *field >= 1.0))
                set_error(error, check_message(ref.check), p.name);
            continue;
        }
        // The selectors arrive as reals. Rounding clamps them to plus or minus 2e9 first, so the
        // later conversion to int cannot overflow, and a non-finite value becomes 0.
        const long rounded = rounded_of(x);
        switch (p.id) {
        case kNmosId:
        case kPmosId: {
            // NMOS = 0 and PMOS = 1 both mean P and may stand together, whereas NMOS = 1 with PMOS
            // = 1 is a conflict. The later value is stored in either case.
            const bool p_type = p_type_of(p.id, rounded);
            if (gender_given && p_type != m->PMOS)
                set_error(error, "Value of `%s' conflicts with gender already specified.\n", p.name);
            m->PMOS = p_type;
            gender_given = true;
            break;
        }
        case kIdsmodId: m->Idsmod = (int)rounded; break;
        case kCapmodId: m->Capmod = (int)rounded; break;
        case kSecuredId: m->Secured = rounded != 0; break;
        default: warn_unsupported("Warning: parameter %s for mosfet model ", p.name, m->name); break;
        }
    }
    // Below the intrinsic density the logarithm in the derivation of Phi would turn negative, so
    // the card is rejected here.
    if (m->NsubGiven && m->Nsub < kIntrinsicDensity)
        set_error_text(error, "Substrate doping is less than ni.");
    // Only the square-law channel is built; a card asking for another level
    // is refused here instead of running with no drain current at all.
    if (m->Idsmod != 1 || m->Capmod < 0 || m->Capmod > 1) {
        // snprintf cuts a long model name to fit the buffer instead of overrunning it.
        char text[160];
        std::snprintf(text, sizeof text, "MOSFET model `%s': Idsmod = %d with Capmod = %d is not available in this build.",
                      m->name, m->Idsmod, m->Capmod);
        set_error_text(error, text);
    }
    return knot;
}

// The temperature records go first, because the pointer to them is lost with the model.
void DestroyMOSFET_Model(ModelKnot *knot)
{
    if (MosModel *m = model_of(knot))
        free_temperature_records(m);
    destroy_junction_model<MosModel>(knot);
}

// Returns 0 in each case and reports faulty parameters through error. Defaults are set before the
// parameters are read: a channel 100 um long and wide, one square of each diffusion, and noise and
// the nonlinear spectral model switched on.
int CreateMOSFET_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    MosInstance *j = new_record<MosInstance>(instance);
    if (!j)
        return 0;
    MosModel *m = model_of(instance);
    j->Temp = circuit_temperature();
    j->Length = 1e-4;
    j->Width = 1e-4;
    j->M = 1;
    j->Nrd = 1;
    j->Nrs = 1;
    j->Region = 1;
    j->ModeOn = true;
    j->NoiseOn = true;
    bool gender_given = false, p_type = false;
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        if (!read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            continue;
        }
        const long rounded = rounded_of(x);
        switch (p.id) {
        case 1: j->Length = x; break;
        case 2: j->Width = x; break;
        case 3: j->Ad = x; break;
        case 4: j->As = x; break;
        case 5: j->Pd = x; break;
        case 6: j->Ps = x; break;
        case 7: j->Nrd = x; break;
        case 8: j->Nrs = x; break;
        case 41: j->M = x; break;
        case 9: j->Nqsmod = (int)rounded; break;
        case 10: j->Region = (int)rounded; break;
        // The TempGiven flag keeps initialisation and the noise functions from replacing this
        // value with the circuit temperature.
        case 40:
            j->Temp = x + kCelsiusToKelvin;
            j->TempGiven = true;
            break;
        case 38:
        case 39: {
            const bool type = p_type_of(p.id, rounded);
            // An instance may repeat its polarity but may not contradict itself or its model. The
            // evaluation uses the model's PMOS flag, so the instance value serves just for this
            // check.
            if (gender_given && type != p_type)
                set_error(error, "Value of `%s' conflicts with gender already specified.\n", p.name);
            else if (m && type != m->PMOS)
                set_error(error, "Value of `%s' conflicts with gender of model.\n", p.name);
            p_type = type;
            gender_given = true;
            break;
        }
        case 42: j->ModeOn = rounded != 0; break;
        case 43: j->NoiseOn = rounded != 0; break;
        default: warn_unsupported("Warning: parameter %s for MOSFET", p.name, instance_path(instance)); break;
        }
    }
    // Rejects a device whose four terminals all sit on one node. Partial ties, such as bulk to
    // source or gate to drain, are allowed.
    const int d = node_of(instance, 0);
    if (d == node_of(instance, 1) && d == node_of(instance, 2) && d == node_of(instance, 3))
        set_error_text(error, "Nodes must be distinct.");
    // The missing model is tested first, since the length check reads Ld from it. An effective
    // length of exactly zero is accepted here.
    if (!m)
        set_error_text(error, "Illegal model name.");
    else if (j->Length - 2.0 * m->Ld < 0.0)
        set_error_text(error, "Effective channel length less than zero.");
    return 0;
}

// ---- Set-up -------------------------------------------------------------------------------------

bool has_drain_resistance(const MosModel *m, const MosInstance *j)
{
    return m->RdGiven || (m->RshGiven && j->Nrd > 0.0);
}

bool has_source_resistance(const MosModel *m, const MosInstance *j)
{
    return m->RsGiven || (m->RshGiven && j->Nrs > 0.0);
}

// Settles which series resistances exist and reserves an unknown for each of them. SetUpMOSFETs
// later binds these ordinals to nodes, so this pass must have run before it.
int PreSetUpMOSFETs(ModelKnot *first)
{
    for_each_mosfet(first, [](InstKnot *, MosModel *m, MosInstance *j) {
        j->DrainSeries = has_drain_resistance(m, j);
        j->SourceSeries = has_source_resistance(m, j);
        j->GateSeries = m->RgGiven;
        j->internalD = j->DrainSeries ? junction_take_internal_node() : 0;
        j->internalS = j->SourceSeries ? junction_take_internal_node() : 0;
        j->internalG = j->GateSeries ? junction_take_internal_node() : 0;
    });
    return 0;
}

int SetUpMOSFETs(ModelKnot *first)
{
    if (gCircuit)
        for (ModelKnot *knot = first; knot; knot = knot->next)
            if (knot->first_instance && model_of(knot))
                gCircuit->HasNonlinearDevices = 1;
    // The nodes come first, then the Prime nodes, and the matrix positions last, as the templates
    // are fetched for the Prime nodes.
    for_each_mosfet(first, [](InstKnot *instance, MosModel *, MosInstance *j) {
        j->DrainNode = node_of(instance, 0);
        j->GateNode = node_of(instance, 1);
        j->SourceNode = node_of(instance, 2);
        j->BulkNode = node_of(instance, 3);
        const char *path = instance_path(instance);
        j->DrainPrimeNode = j->DrainSeries ? junction_bind_internal_node(j->internalD, path, ".d") : j->DrainNode;
        j->SourcePrimeNode = j->SourceSeries ? junction_bind_internal_node(j->internalS, path, ".s") : j->SourceNode;
        j->GatePrimeNode = j->GateSeries ? junction_bind_internal_node(j->internalG, path, ".g") : j->GateNode;
        // Three DC paths for the topology check: S-G, S-D and D-B.
        if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology) {
            gDeviceServices.describe_topology(j->SourceNode, 1, j->GateNode, 1, 1);
            gDeviceServices.describe_topology(j->SourceNode, 0, j->DrainNode, 0, 1);
            gDeviceServices.describe_topology(j->DrainNode, 1, j->BulkNode, 1, 1);
        }
        // The spectral evaluation needs the waveforms at the nodes that the channel and junctions
        // see, so the inner nodes are marked and not the outer ones.
        if (j->ModeOn) {
            mark_needs_waveform(j->DrainPrimeNode);
            mark_needs_waveform(j->GatePrimeNode);
            mark_needs_waveform(j->SourcePrimeNode);
            mark_needs_waveform(j->BulkNode);
        }
        // Without a matrix the nodes are still bound, and just the templates are left unset.
        SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
        if (!matrix)
            return;
        const int d = j->DrainPrimeNode, g = j->GatePrimeNode, s = j->SourcePrimeNode, b = j->BulkNode;
        spGetAdmittance(matrix, d, s, &j->DsTemplate);
        spGetAdmittance(matrix, b, d, &j->BdTemplate);
        spGetAdmittance(matrix, b, s, &j->BsTemplate);
        spGetAdmittance(matrix, g, s, &j->CgsTemplate);
        spGetAdmittance(matrix, g, d, &j->CgdTemplate);
        spGetAdmittance(matrix, g, b, &j->CgbTemplate);
        // A quartet steers a current between the first pair of nodes by the voltage across the
        // second pair. In forward mode the control is gate to source, while the reverse quartets
        // below exchange drain and source in both pairs.
        spGetQuartet(matrix, d, s, g, s, &j->GmTemplate);
        spGetQuartet(matrix, d, s, b, s, &j->GmbsTemplate);
        spGetQuartet(matrix, s, d, g, d, &j->GmrTemplate);
        spGetQuartet(matrix, s, d, b, d, &j->GmbsrTemplate);
        if (j->DrainSeries)
            spGetAdmittance(matrix, j->DrainNode, d, &j->DrainResTemplate);
        if (j->SourceSeries)
            spGetAdmittance(matrix, j->SourceNode, s, &j->SourceResTemplate);
        if (j->GateSeries)
            spGetAdmittance(matrix, j->GateNode, g, &j->GateResTemplate);
    });
    return 0;
}

// ---- Evaluation ---------------------------------------------------------------------------------

// A bulk junction of levels 1-3: the exponential law continued as its tangent
// beyond Imax, the straight line below -10 nVt, and the 1e-12 S leak.
void bulk_junction(double V, double Is, double nVt, double Imax, double *I, double *G)
{
    // Ten emission voltages below zero the exponential has fallen to about 4.5e-5 of Is, which is
    // where the straight line takes over. At nVt = 0.0257 V the change comes at about -0.257 V.
    const double V10 = -10.0 * nVt;
    if (V > V10) {
        ndiode_fwd_junction_current(I, G, V, Is, Is, nVt, Imax);
    } else {
        // The reverse kernel delivers a third result that is not needed here.
        double e;
        ndiode_rev_junction_current(I, G, &e, V, Is, nVt, V10);
    }
    *G += kMinimumConductance;
    *I += kMinimumConductance * V;
}

// The square-law channel in the kernel frame (Vds >= 0): current, gm, gds,
// gmbs, the threshold Von and saturation voltage.
struct Channel {
    double I = 0, gm = 0, gds = 0, gmbs = 0, Von = 0, Vdsat = 0;
};

Channel level1_channel(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m)
{
    // The caller has already made sure that TempRec is set and that Vds is not negative. PhiT must
    // be positive, because its root is also a divisor below.
    const MosTempData *t = j->TempRec;
    const double root_phi = std::sqrt(t->PhiT);
    double s;
    // For a forward-biased bulk the square root is continued as its tangent at Vbs = 0, which
    // avoids the root of a negative number once Vbs exceeds PhiT. The result is clamped at zero,
    // reached when Vbs is twice PhiT.
    if (Vbs > 0.0)
        s = std::max(root_phi - Vbs / (2.0 * root_phi), 0.0);
    else
        s = std::sqrt(t->PhiT - Vbs);
    Channel c;
    // At Vbs = 0 and the nominal temperature this gives back TypeSign * Vto. With Gamma = 0.5,
    // PhiT = 0.64 and VbiT = 0.3, an N device has 0.7 V there and 0.8 V at Vbs = -0.36, where s is
    // 1.
    c.Von = s * m->Gamma + m->TypeSign * t->VbiT;
    const double vgst = Vgs - c.Von;
    c.Vdsat = std::max(vgst, 0.0);
    // The ratio of gmbs to gm, with a guard for the clamped root.
    const double arg = s > 0.0 ? m->Gamma / (2.0 * s) : 0.0;
    // Below threshold the current and conductances stay zero, but Von and Vdsat are already set
    // because the Meyer capacitances and the operating-point output use them.
    if (vgst <= 0.0)
        return c;
    const double B = j->Beta, L = m->Lambda, betap = B * (1.0 + L * Vds);
    // The linear and saturation formulas agree in current, gm and gds at vgst = Vds, so a bias
    // step across the boundary meets no jump. With vgst = 1 and Lambda = 0, Vds = 0.5 gives 0.375
    // * B and Vds = 1 gives 0.5 * B by either branch.
    if (vgst > Vds) {
        c.I = betap * Vds * (vgst - Vds / 2);
        c.gm = betap * Vds;
        c.gds = betap * (vgst - Vds) + B * L * Vds * (vgst - Vds / 2);
    } else {
        c.I = betap * vgst * vgst / 2;
        c.gm = betap * vgst;
        c.gds = L * B * vgst * vgst / 2;
    }
    c.gmbs = arg * c.gm;
    return c;
}

// Meyer's gate capacitances in the kernel frame (full values): the gate sees
// the bulk below threshold, the channel split between source and drain in the
// linear region, and 2/3 of the oxide on the source side in saturation.
struct Meyer {
    double Cgs, Cgd, Cgb;
};

Meyer meyer_capacitances(double Vds, double Vgs, const Channel &c, const MosInstance *j, const MosModel *m,
                         bool inverse)
{
    // Capmod 0 removes the oxide part and keeps the overlaps. CoxTotal already includes the
    // parallel devices.
    const double Cox = m->Capmod != 0 ? j->CoxTotal : 0.0, phi = j->TempRec->PhiT;
    // In the kernel frame source means whichever end has the lower potential. For an inverse
    // device that is the real drain, so the two overlaps are exchanged on the way in, and
    // evaluate_mosfet exchanges the results on the way out.
    const double gso = inverse ? j->CgdOverlap : j->CgsOverlap, gdo = inverse ? j->CgsOverlap : j->CgdOverlap;
    const double gbo = j->CgbOverlap, x = Vgs - c.Von;
    if (x <= -phi)
        return {gso, gdo, gbo + Cox};
    // The oxide is gradually uncovered from the bulk as the gate approaches threshold. With phi =
    // 0.6 the bulk share is the whole Cox at x = -0.6 and half of it at x = -0.3.
    if (x <= -phi / 2)
        return {gso, gdo, gbo - x * Cox / phi};
    // The bulk share falls from half of Cox to zero while the source share rises from zero to 2/3,
    // so the pieces join at both ends. For phi = 0.6 the source part at x = -0.3 is 0.667 - 0.3 /
    // 0.45 = 0.
    if (x <= 0.0)
        return {gso + Cox / 1.5 + Cox / (0.75 * phi) * x, gdo, gbo - x * Cox / phi};
    // At Vds = 0 source and drain take half of Cox each. With Vdsat = 2 and Vds = 1, a is 3 and y
    // is 1, so the source gets 0.593 and the drain 0.370 of Cox. At Vds = Vdsat they reach 2/3 and
    // 0, the saturation values. a exceeds Vdsat here, so the divisions are sound.
    if (c.Vdsat > Vds) {
        const double a = 2 * c.Vdsat - Vds, y = c.Vdsat - Vds;
        return {gso + (1 - (y / a) * (y / a)) * Cox / 1.5, gdo + (1 - (c.Vdsat / a) * (c.Vdsat / a)) * Cox / 1.5, gbo};
    }
    return {gso + Cox / 1.5, gdo, gbo};
}

// The device at terminal voltages Vds, Vgs, Vbs (circuit polarity).
MosPoint evaluate_mosfet(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request)
{
    MosPoint p;
    const MosTempData *t = j->TempRec;
    // An instance that has not been initialised yields an all-zero point. Callers that store
    // results should therefore check TempRec if old values matter.
    if (!t)
        return p;
    // A P device is computed as an N device with all voltages reversed. Reversing the currents and
    // charges at the end completes this, and the conductances and capacitances need no change
    // because both signs cancel in a derivative.
    if (m->PMOS) {
        Vds = -Vds;
        Vgs = -Vgs;
        Vbs = -Vbs;
    }
    const double Vbd = Vbs - Vds, nVt = m->N * j->Vt;
    bulk_junction(Vbs, j->SourceIsat, nVt, m->Imax, &p.Ibs, &p.Gbs);
    bulk_junction(Vbd, j->DrainIsat, nVt, m->Imax, &p.Ibd, &p.Gbd);
    p.inverse = Vds < 0.0;
    // With Vds = -1 and Vgs = 2 the kernel receives a drain voltage of 1, a gate voltage of 3 and
    // Vbd as its bulk voltage, all referred to the real drain. This keeps its requirement that Vds
    // is not negative.
    const Channel c = p.inverse ? level1_channel(-Vds, Vgs - Vds, Vbd, j, m) : level1_channel(Vds, Vgs, Vbs, j, m);
    p.Von = c.Von;
    p.Vdsat = c.Vdsat;
    p.Gds = c.gds + m->Grds;
    // The exchanged channel drives current from source to drain, hence the minus sign. Its
    // transconductances go to the reverse members, whose templates refer the control voltages to
    // the drain.
    if (p.inverse) {
        p.Ids = -c.I;
        p.Gmr = c.gm;
        p.Gmbsr = c.gmbs;
    } else {
        p.Ids = c.I;
        p.Gm = c.gm;
        p.Gmbs = c.gmbs;
    }
    // The shunt is added after the mode split because it is linear and takes Vds with its own
    // sign. Its conductance has already gone into Gds, so current and derivative match.
    p.Ids += m->Grds * Vds;
    if (request & 8) {
        // The kernel frame's source is the device's drain in inverse mode.
        const Meyer g = p.inverse ? meyer_capacitances(-Vds, Vgs - Vds, c, j, m, true)
                                  : meyer_capacitances(Vds, Vgs, c, j, m, false);
        p.Cgsm = p.inverse ? g.Cgd : g.Cgs;
        p.Cgdm = p.inverse ? g.Cgs : g.Cgd;
        p.Cgbm = g.Cgb;
    }
    if (request & kWantCharges) {
        // The transit time stores charge in proportion to the junction current. It assigns the
        // charges, so it has to come before the depletion parts, which add to them.
        if (m->Tt != 0.0) {
            p.Qbs = m->Tt * p.Ibs, p.Capbs = m->Tt * p.Gbs;
            p.Qbd = m->Tt * p.Ibd, p.Capbd = m->Tt * p.Gbd;
        }
        // Adds one depletion contribution to a junction's running charge and capacitance. A zero
        // capacitance is skipped without calling the kernel, leaving what the transit time put
        // there.
        auto depletion = [&](double C0, double V, double M, double F1, double F2, double F3, double *C, double *Q) {
            if (C0 == 0.0)
                return;
            double c0, q0;
            ndiode_depletion_cap(&c0, &q0, C0, V, t->PbT, t->FcPbT, M, F1, F2, F3);
            *C += c0;
            *Q += q0;
        };
        depletion(j->CbsBottom, Vbs, m->Mj, t->F1, t->F2, t->F3, &p.Capbs, &p.Qbs);
        depletion(j->CbsSidewall, Vbs, m->Mjsw, t->F1sw, t->F2sw, t->F3sw, &p.Capbs, &p.Qbs);
        depletion(j->CbdBottom, Vbd, m->Mj, t->F1, t->F2, t->F3, &p.Capbd, &p.Qbd);
        depletion(j->CbdSidewall, Vbd, m->Mjsw, t->F1sw, t->F2sw, t->F3sw, &p.Capbd, &p.Qbd);
    }
    // Vds, Vbs and the junction voltages were reversed on entry, so the currents and charges are
    // turned back to circuit polarity here. Von and Vdsat stay in the device's polarity, and users
    // that print them apply TypeSign.
    if (m->PMOS) {
        p.Ids = -p.Ids, p.Ibs = -p.Ibs, p.Ibd = -p.Ibd;
        p.Qbs = -p.Qbs, p.Qbd = -p.Qbd;
    }
    return p;
}

// Takes all voltages from the Prime nodes relative to the inner source, so drops across the series
// resistances are already excluded from the channel bias.
MosPoint evaluate_at(const MosInstance *j, const MosModel *m, const double *x, int request)
{
    const double Vs = voltage(x, j->SourcePrimeNode);
    return evaluate_mosfet(voltage(x, j->DrainPrimeNode) - Vs, voltage(x, j->GatePrimeNode) - Vs,
                           voltage(x, j->BulkNode) - Vs, j, m, request);
}

// Copies the small-signal values for the AC load, noise and queries. Currents are not kept here;
// the DC load stores the terminal currents itself.
void store_operating_point(MosInstance *j, const MosPoint &p)
{
    j->Gds = p.Gds, j->Gm = p.Gm, j->Gmbs = p.Gmbs, j->Gmr = p.Gmr, j->Gmbsr = p.Gmbsr;
    j->Gbd = p.Gbd, j->Gbs = p.Gbs, j->Capbd = p.Capbd, j->Capbs = p.Capbs;
    j->Cgsm = p.Cgsm, j->Cgdm = p.Cgdm, j->Cgbm = p.Cgbm;
    j->Von = p.Von, j->Vdsat = p.Vdsat;
}

void op_point_of(InstKnot *, MosModel *m, MosInstance *j)
{
    store_operating_point(j, evaluate_at(j, m, device_dc_solution(), kWantConductances | 8));
}

// Does nothing without a DC solution, so the stored values of an earlier point survive.
int MOSFETsOpPoint(ModelKnot *first)
{
    if (device_dc_solution())
        for_each_mosfet(first, op_point_of);
    return 0;
}

// ---- DC loads -----------------------------------------------------------------------------------

// Limits the two bulk junction voltages (and, on the first iteration, starts
// the internal gate at the threshold above the source).
int limit_branch_v(MosInstance *j, const MosModel *m, double *x, int mode)
{
    // Works in the device's own polarity, in which a positive vbs or vbd is forward bias for both
    // types.
    const double s = m->PMOS ? -1.0 : 1.0;
    const double Vb = voltage(x, j->BulkNode);
    double vbs = s * (Vb - voltage(x, j->SourcePrimeNode)), vbd = s * (Vb - voltage(x, j->DrainPrimeNode));
    bool gate = false, bs = false, bd = false;
    if (mode == 1) {
        if (j->GateSeries && j->GatePrimeNode > 0) {
            x[j->GatePrimeNode] = voltage(x, j->SourcePrimeNode) + m->Vto;
            gate = true;
        }
        // Starts both junctions at 1 V reverse bias. With the bulk at 0 V the source node becomes
        // +1 V for an N device and -1 V for a P device.
        vbd = -1.0, bd = true;
        vbs = -1.0, bs = true;
    } else if (mode == 2) {
        // The limiter compares the new junction voltage with the one kept from the last call and
        // may pull it back, so one Newton step cannot push the exponential out of range.
        const double vtj = m->N * j->Vt;
        bd = tran_pnjlim(&vbd, j->LastVbd, vtj, j->DrainVcrit) != 0;
        bs = tran_pnjlim(&vbs, j->LastVbs, vtj, j->SourceVcrit) != 0;
    }
    // Stored after limiting, so the next iteration is measured against the voltages that were
    // actually used.
    j->LastVbs = vbs;
    j->LastVbd = vbd;
    // A limited voltage is written back into the solution by moving the inner node and leaving the
    // bulk in place. Ground cannot be moved and is skipped. The return value tells the caller that
    // the solution was altered.
    if (bs && j->SourcePrimeNode > 0)
        x[j->SourcePrimeNode] = Vb - s * vbs;
    if (bd && j->DrainPrimeNode > 0)
        x[j->DrainPrimeNode] = Vb - s * vbd;
    return gate || bs || bd ? 1 : 0;
}

void load_conductances(const MosInstance *j, const MosPoint &p)
{
    load_template(j->BsTemplate, p.Gbs);
    load_template(j->BdTemplate, p.Gbd);
    load_template(j->DsTemplate, p.Gds);
    load_template(j->GmTemplate, p.Gm);
    load_template(j->GmbsTemplate, p.Gmbs);
    // A zero entry would add nothing, so the reverse quartets are skipped in forward mode, where
    // both values are 0.
    if (p.Gmr != 0.0)
        load_template(j->GmrTemplate, p.Gmr);
    if (p.Gmbsr != 0.0)
        load_template(j->GmbsrTemplate, p.Gmbsr);
}

// The current part runs when rhs is given and the matrix part when matrix is set. The AC and
// piecewise-linear loads pass null vectors and stamp just the conductances, in which case x is not
// read at all.
void load_series(const double *x, double *rhs, double *scale, const MosInstance *j, bool matrix)
{
    auto resistor = [&](bool present, int outer, int inner, double G, const ElementTemplate &t) {
        if (!present)
            return;
        if (rhs)
            add_dc_current(rhs, scale, inner, outer, G * (voltage(x, inner) - voltage(x, outer)));
        if (matrix)
            load_template(t, G);
    };
    resistor(j->DrainSeries, j->DrainNode, j->DrainPrimeNode, j->DrainConductance, j->DrainResTemplate);
    resistor(j->SourceSeries, j->SourceNode, j->SourcePrimeNode, j->SourceConductance, j->SourceResTemplate);
    resistor(j->GateSeries, j->GateNode, j->GatePrimeNode, j->GateConductance, j->GateResTemplate);
}

// Drops contributions to ground, which has no equation of its own.
void add_entry(double *v, int node, double value)
{
    if (node > 0)
        v[node] += value;
}

int DC_LoadMOSFETs(ModelKnot *first, int load_matrix)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    if (!x || !rhs || !scale)
        return 0;
    const int mode = load_context()->limiting_mode;
    for_each_mosfet(first, [&](InstKnot *, MosModel *m, MosInstance *j) {
        // Limiting may change x, so it precedes the evaluation and the device is computed at the
        // limited voltages. Each altered device raises the circuit's count.
        if (mode != 0 && limit_branch_v(j, m, x, mode) && gCircuit)
            ++gCircuit->LimitingCount;
        const MosPoint p = evaluate_at(j, m, x, load_matrix ? 3 : 1);
        const int d = j->DrainPrimeNode, s = j->SourcePrimeNode, b = j->BulkNode;
        // The right-hand side collects the current delivered into each node. The drain gets Ibd -
        // Ids, the source Ids + Ibs and the bulk the negative of both junction currents, so the
        // three add up to zero.
        add_entry(rhs, d, p.Ibd - p.Ids);
        add_entry(rhs, s, p.Ids + p.Ibs);
        add_entry(rhs, b, -(p.Ibd + p.Ibs));
        // The scale vector gathers magnitudes, which do not cancel between devices as the signed
        // currents do.
        add_entry(scale, d, std::fabs(p.Ibd - p.Ids));
        add_entry(scale, s, std::fabs(p.Ids + p.Ibs));
        add_entry(scale, b, std::fabs(p.Ibd + p.Ibs));
        // Kept for the terminal-current query with the opposite sign to the right-hand side:
        // positive means flowing into the terminal.
        j->IdDC = p.Ids - p.Ibd;
        j->IsDC = -(p.Ids + p.Ibs);
        j->IbDC = p.Ibd + p.Ibs;
        if (load_matrix)
            load_conductances(j, p);
        load_series(x, rhs, scale, j, load_matrix != 0);
    });
    return 0;
}

// The piecewise-linear start sees the channel as a fixed conductance by its
// region hint, plus the series resistances.
int PWL_LoadMOSFETs(ModelKnot *first)
{
    for_each_mosfet(first, [](InstKnot *, MosModel *, MosInstance *j) {
        // Region 0 leaves the channel open. On and reverse use 5 ohm and saturation uses 500 ohm.
        if (j->Region == 1 || j->Region == 2)
            load_template(j->DsTemplate, 0.2);
        else if (j->Region == 3)
            load_template(j->DsTemplate, 0.002);
        load_series(nullptr, nullptr, nullptr, j, true);
    });
    return 0;
}

// ---- Safe-operating warnings --------------------------------------------------------------------

int StrangeMOSFET_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    if (!next_slot || !x)
        return 0;
    int stored = 0;
    for_each_mosfet(first, [&](InstKnot *instance, MosModel *m, MosInstance *j) {
        // The checks need a limit on the card and a usable slot index. Both are tested per device,
        // since the index is handed to add_strange_warning and may change during the walk.
        if (!m->LimitWarnings || *next_slot < 0)
            return;
        const double s = m->PMOS ? -1.0 : 1.0;
        const double Vd = voltage(x, j->DrainPrimeNode), Vg = voltage(x, j->GatePrimeNode),
                     Vs = voltage(x, j->SourcePrimeNode), Vb = voltage(x, j->BulkNode);
        // The sign makes forward bias positive for both polarities, so the substrate limits need
        // no second form for P devices.
        const double vgs = s * (Vg - Vs), vgd = s * (Vg - Vd), vds = s * (Vd - Vs), vbs = s * (Vb - Vs),
                     vbd = s * (Vb - Vd);
        auto warn = [&](const char *format) { add_strange_warning(format, instance, slots, next_slot, &stored); };
        if (m->wBvg > 0.0 && (std::fabs(vgs) > m->wBvg || std::fabs(vgd) > m->wBvg))
            warn("MOSFET %s gate oxide breakdown");
        if (m->wVsubfwd > 0.0 && (vbs > m->wVsubfwd || vbd > m->wVsubfwd))
            warn("MOSFET %s substrate junction is forward biased");
        if (m->wBvsub > 0.0 && (vbs < -m->wBvsub || vbd < -m->wBvsub))
            warn("MOSFET %s substrate junction is in reverse breakdown");
        if (m->wBvds > 0.0 && std::fabs(vds) > m->wBvds)
            warn("MOSFET %s drain-source breakdown");
        // The device is evaluated just when a current or power limit is set, as the voltage checks
        // above do without it.
        if (m->wIdsmax > 0.0 || m->wPmax > 0.0) {
            const MosPoint p = evaluate_at(j, m, x, 1);
            // Sums the heat of the channel and both junctions, then adds V * V * G for each series
            // resistance present.
            double P = std::fabs(p.Ids * vds) + std::fabs(p.Ibd * vbd) + std::fabs(p.Ibs * vbs);
            auto series = [&](bool present, int outer, int inner, double G) {
                const double V = voltage(x, outer) - voltage(x, inner);
                if (present)
                    P += V * V * G;
            };
            series(j->DrainSeries, j->DrainNode, j->DrainPrimeNode, j->DrainConductance);
            series(j->SourceSeries, j->SourceNode, j->SourcePrimeNode, j->SourceConductance);
            series(j->GateSeries, j->GateNode, j->GatePrimeNode, j->GateConductance);
            // Scales the limit by total width: 100 A/m on a device of WeffM = 1e-4 m allows 0.01
            // A.
            if (m->wIdsmax > 0.0 && std::fabs(p.Ids) > m->wIdsmax * j->WeffM)
                warn("MOSFET %s maximum drain-source current exceeded");
            if (m->wPmax > 0.0 && P > m->wPmax * j->WeffM)
                warn("MOSFET %s maximum power dissipation exceeded");
        }
    });
    return stored;
}

// ---- AC load ------------------------------------------------------------------------------------

int AC_LoadMOSFETs(ModelKnot *first)
{
    const double omega = device_omega();
    for (ModelKnot *knot = first; knot; knot = knot->next) {
        MosModel *m = model_of(knot);
        if (!m)
            continue;
        // A parameter change marks the model, and the small-signal values are then renewed before
        // they are loaded. The flag is cleared after the instances have been stamped.
        if (m->OpPointStale)
            MOSFETsOpPoint(knot);
        for (InstKnot *instance = knot->first_instance; instance; instance = instance->next) {
            const MosInstance *j = record_of<MosInstance>(instance);
            if (!j)
                continue;
            // Each capacitance enters as an imaginary admittance omega * C. The gate has no
            // conductive part, so its three branches are purely imaginary.
            load_template_complex(j->BsTemplate, j->Gbs, omega * j->Capbs);
            load_template_complex(j->BdTemplate, j->Gbd, omega * j->Capbd);
            load_template_complex(j->CgsTemplate, 0.0, omega * j->Cgsm);
            load_template_complex(j->CgdTemplate, 0.0, omega * j->Cgdm);
            load_template_complex(j->CgbTemplate, 0.0, omega * j->Cgbm);
            load_template(j->DsTemplate, j->Gds);
            load_template(j->GmTemplate, j->Gm);
            load_template(j->GmbsTemplate, j->Gmbs);
            load_template(j->GmrTemplate, j->Gmr);
            load_template(j->GmbsrTemplate, j->Gmbsr);
            load_series(nullptr, nullptr, nullptr, j, true);
        }
        m->OpPointStale = 0;
    }
    return 0;
}

// ---- Operating-point output ---------------------------------------------------------------------

const char *const MosfetDcopNames[] = {"Id",      "Ig",      "Is",      "Ib",      "Power",   "Gm",      "Gmb",
                                       "Gds",     "Vth",     "Vdsat",   "Capbd",   "Capbs",   "CgdM",    "CgbM",
                                       "CgsM",    "DqgDvgb", "DqgDvdb", "DqgDvsb", "DqbDvgb", "DqbDvdb", "DqbDvsb",
                                       "DqdDvgb", "DqdDvdb", "DqdDvsb", "Vgs",     "Vds",     "Vbs"};

// Fills the output array up to the requested level, each level extending the one below it.
// Positions follow MosfetDcopNames, and levels outside 1 to 4 write nothing.
void dcopLoadMosfet(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *out)
{
    if (!knot || !instance || level < 1 || level > 4)
        return;
    MosModel *m = model_of(instance);
    MosInstance *j = record_of<MosInstance>(instance);
    if (!m || !j)
        return;
    const MosPoint p = evaluate_at(j, m, x, 11);
    const double Id = p.Ids - p.Ibd, Ib = p.Ibd + p.Ibs;
    // The reported voltages are taken at the outer terminals, so they include the series drops
    // that evaluate_at leaves out.
    const double Vs = voltage(x, j->SourceNode);
    const double Vds = voltage(x, j->DrainNode) - Vs, Vgs = voltage(x, j->GateNode) - Vs,
                 Vbs = voltage(x, j->BulkNode) - Vs;
    out[0] = Id;
    out[1] = 0.0;
    out[2] = -(p.Ids + p.Ibs);
    out[3] = Ib;
    if (level < 2)
        return;
    // Because the voltages are the outer ones, the dissipation in the series resistances is
    // included. The gate adds nothing, as its DC current is zero.
    out[4] = Id * Vds + Ib * Vbs;
    // Reports the transconductance of the mode in force, as the other member is zero.
    out[5] = p.inverse ? p.Gmr : p.Gm;
    out[6] = p.inverse ? p.Gmbsr : p.Gmbs;
    out[7] = p.Gds;
    if (level < 3)
        return;
    out[8] = p.Von * m->TypeSign;
    out[9] = p.Vdsat * m->TypeSign;
    if (level < 4)
        return;
    out[10] = p.Capbd;
    out[11] = p.Capbs;
    out[12] = p.Cgdm;
    out[13] = p.Cgbm;
    out[14] = p.Cgsm;
    for (int k = 15; k < 24; ++k)
        out[k] = 0.0; // the charge-matrix models are not part of this build
    out[24] = Vgs;
    out[25] = Vds;
    out[26] = Vbs;
}

// The counts run from the highest level down: 27 values for level 4, then 10, 8 and 4. They must
// agree with the last index dcopLoadMosfet writes at each level.
DcopDevDescriptor MosfetDcopDevDescriptor = {{27, 10, 8, 4}, MosfetDcopNames, dcopLoadMosfet};

void MOSFET_FreqMap(InstKnot *instance, FreqPlan *plan)
{
    const MosInstance *j = record_of<MosInstance>(instance);
    if (!j)
        return;
    // Lists inner and outer nodes plus ground. Without a series resistance the same node appears
    // twice.
    const int nodes[8] = {j->DrainNode, j->DrainPrimeNode, j->GateNode, j->GatePrimeNode,
                          j->SourceNode, j->SourcePrimeNode, j->BulkNode, 0};
    ffpMapNonConv(nodes, 8, plan);
}

RFS MOSFET_RFS = {MOSFET_FreqMap};

// ---- Noise --------------------------------------------------------------------------------------

constexpr double kEightThirdsBoltzmann = 3.681754666666667e-23;
constexpr double kNoiseFrequencyFloor = 8.9e-15; // keeps the flicker term finite at f = 0

// Channel thermal noise (8/3)kT(gm + gmr), flicker noise Kf |Ids|^Af / f^Ffe,
// and the thermal noise of the series and shunt resistances.
int MOSFET_LinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = device_dc_solution();
    const double f = device_omega() / 6.283185307179586;
    for_each_mosfet(first, [&](InstKnot *instance, MosModel *m, MosInstance *j) {
        if (!j->NoiseOn)
            return;
        // Follows the same choice as initialisation between the instance's own temperature and
        // that of the circuit.
        const double T = j->TempGiven ? j->Temp : circuit_temperature();
        // Relies on Gm and Gmr stored at the operating point, which must therefore be current. One
        // of the two is zero, so the sum is the transconductance of the active mode.
        double S = kEightThirdsBoltzmann * T * (j->Gm + j->Gmr);
        if (m->Kf > 0.0) {
            // At f = 0 a positive Ffe would otherwise mean a division by zero. The absolute value
            // also admits negative frequencies.
            const double fe = std::max(std::fabs(f), kNoiseFrequencyFloor);
            const double Ids = evaluate_at(j, m, x, 1).Ids;
            S += m->Kf * std::pow(std::fabs(Ids), m->Af) / std::pow(fe, m->Ffe);
        }
        // Room for five: the channel and at most four resistances. A new kind of source needs a
        // larger array.
        JunctionNoiseSource sources[5] = {{"ids", S, j->DrainPrimeNode, j->SourcePrimeNode}};
        int n = 1;
        const double fourKT = kJunctionFourBoltzmann * T;
        if (j->DrainSeries)
            sources[n++] = {"Rd", fourKT * j->DrainConductance, j->DrainNode, j->DrainPrimeNode};
        if (j->SourceSeries)
            sources[n++] = {"Rs", fourKT * j->SourceConductance, j->SourceNode, j->SourcePrimeNode};
        if (j->GateSeries)
            sources[n++] = {"Rg", fourKT * j->GateConductance, j->GateNode, j->GatePrimeNode};
        // A given Rds of 0 still appears in the list, with zero density, because Grds is 0 in that
        // case.
        if (m->RdsGiven)
            sources[n++] = {"Rds", fourKT * m->Grds, j->DrainPrimeNode, j->SourcePrimeNode};
        add_junction_noise(transfer, correlation, count, instance_path(instance), "MOSFET", sources, n);
    });
    return 0;
}

CktDevDescriptor MOSFET_CktDevDescriptor = {
    .PreSetUp = PreSetUpMOSFETs,
    .Initialize = InitializeMOSFETs,
    .OpPoint = MOSFETsOpPoint,
    .DC_Load = DC_LoadMOSFETs,
    .PWL_Load = PWL_LoadMOSFETs,
    .AC_Load = AC_LoadMOSFETs,
    .StrangeDC_Behavior = StrangeMOSFET_DC_Behavior,
    .LinearNoise = MOSFET_LinearNoise,
    .FreqPlanTable = &MOSFET_RFS,
    .OpPointTable = &MosfetDcopDevDescriptor,
};

// ---- Queries and changes ------------------------------------------------------------------------

int QueryMOSFETModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    MosModel *m = model_of(knot);
    if (!m)
        return kRefused;
    FieldRef ref;
    // For a secured model the lookup is skipped and ref stays empty. The secured flag is passed on
    // so that junction_query_model can decide the answer.
    const bool known = m->Secured || lookup_param(kMosModelFields, m, id, kLookupQuery, &ref) == 0;
    return known && junction_query_model("MOSFET", m->name, m->Secured, &ref, value) ? 0 : kRefused;
}

int QueryMOSFET(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    MosInstance *j = record_of<MosInstance>(instance);
    if (!j)
        return kRefused;
    if (what == kQueryTerminalCurrent) {
        if (terminal < 0 || terminal > 3)
            return kRefused;
        // In terminal order, as left by the latest DC load. The gate entry is a constant zero.
        const double currents[4] = {j->IdDC, 0.0, j->IsDC, j->IbDC};
        set_real_value(value, currents[terminal]);
        return 0;
    }
    if (what != kQueryParamValue)
        return kRefused;
    // Model ids asked of an instance are answered by its model. Of the instance's own ids just the
    // results 11 to 37 are served here.
    if (id >= 1000)
        return QueryMOSFETModel(instance->model, id, value);
    if (id < 11 || id > 37)
        return kRefused;
    MosModel *m = model_of(instance);
    // While the DC flag is clear, the values are evaluated again from the present solution vector.
    // TempRec is required because without it the evaluation would overwrite the stored values with
    // zeros.
    if (m && gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution() && j->TempRec)
        op_point_of(instance, m, j);
    return query_field(kMosInstanceFields, j, id, value);
}

// The masks are set before Reinitialize is called, as initialisation in mode 1 passes over models
// whose mask is zero. A parameter without recompute bits skips this part and just has the affected
// solutions marked stale.
void after_change(ModelKnot *knot, MosModel *m, unsigned bits, int id)
{
    if (bits) {
        m->ReinitMask |= bits;
        m->OpPointStale |= bits;
        Reinitialize(knot, nullptr);
    }
    if (id >= 1000)
        junction_solutions_stale(MOSFET_ModelParams, (int)std::size(MOSFET_ModelParams), id);
    else
        junction_solutions_stale(MOSFET_InstParams, (int)std::size(MOSFET_InstParams), id);
}

constexpr const char *kFrequencyDependence = "    Improper frequency dependence in mosfet parameters.";

// A change of one model or instance parameter through its field row (a
// temperature is held in kelvin); the output ids 11 to 37 and the selectors
// have no row and are refused.
int modify_mosfet(ModelKnot *knot, bool model, const char *name, FieldRows rows, void *record, int id,
                  ip_pvalue *value)
{
    // A missing model or record, or a change not allowed at this point, is refused before anything
    // is written, and after_change runs once the new value is stored.
    MosModel *m = model_of(knot);
    if (!m || !record || !junction_change_allowed(model, name, kFrequencyDependence))
        return kRefused;
    unsigned bits = 0;
    if (modify_field(rows, record, id, value, &bits) != 0)
        return kRefused;
    after_change(knot, m, bits, id);
    return 0;
}

// The name is guarded because the call is prepared before modify_mosfet tests the model for null.
int ModifyMOSFETModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    MosModel *m = model_of(knot);
    return modify_mosfet(knot, true, m ? m->name : "", kMosModelFields, m, id, value);
}

int ModifyMOSFET(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    // Passes model ids on, so a change made through one instance alters the model for all
    // instances that share it.
    if (id >= 1000)
        return ModifyMOSFETModel(instance->model, id, value);
    if (id > 10 && id < 40) // operating-point outputs and the gender rows
        return kRefused;
    return modify_mosfet(instance->model, false, instance_path(instance), kMosInstanceFields,
                         instance->instance_data, id, value);
}

} // namespace

// What the simulator sees of this device. CreateInstance and CreateModel check the card, SetUp
// binds nodes, and the analysis table holds the loads. Parameter changes and queries go through
// the general entry points named here.
DeviceDescriptor gMOSFETDescriptor = {
    .name = "MOSFET",
    .description = "Metal Oxide Semiconductor Transistor",
    .instanceParamCount = (int)std::size(MOSFET_InstParams),
    .instanceParams = MOSFET_InstParams,
    .terminalCount = 4,
    .terminalNames = MOSFET_TerminalNames,
    .modelParamCount = (int)std::size(MOSFET_ModelParams),
    .modelParams = MOSFET_ModelParams,
    .classWord = kClassNonlinear,
    .CreateInstance = CreateMOSFET_Instance,
    .CreateModel = CreateMOSFET_Model,
    .DestroyInstance = destroy_record,
    .DestroyModel = DestroyMOSFET_Model,
    .SetUp = SetUpMOSFETs,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &MOSFET_CktDevDescriptor,
};

// Supplies the handlers and field rows belonging to this kind. The name must match that of the
// descriptor.
const devices::KindRegistration devices::kMOSFETKind = {
    .name = "MOSFET",
    .descriptor = &gMOSFETDescriptor,
    .fields = &kMosFieldMap,
    .query = QueryMOSFET,
    .modify = ModifyMOSFET,
    .query_model = QueryMOSFETModel,
    .modify_model = ModifyMOSFETModel,
};
