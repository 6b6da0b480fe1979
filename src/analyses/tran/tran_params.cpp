// The transient analysis kind: its parameter table with the old aliases, how
// values are fetched, checked and corrected at creation, and the changes and
// queries allowed afterwards.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "utils/param_words.h"
#include "analyses/analyses.h"
#include "analyses/analysis_params.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

// These flag sets say when a parameter may be touched. Rows with S are marked for setting at
// creation only, SM adds later changes, and SMQ adds later changes and queries.
constexpr int S = kParamSettable;
constexpr int SMQ = kParamSettable | kParamModifiable | kParamReadable;
constexpr int SM = kParamSettable | kParamModifiable;
constexpr int B = kTypeBoolean, I = kTypeInteger, R = kTypeReal, T = kTypeString;
// Marks a MaxTimeStep that was not supplied. It is the row's default, and tran2_check_parameters
// replaces it with a fiftieth of StopTime, so it has to be gone before a step is computed from it.
constexpr double kNotGiven = DBL_MAX;
// The refusal text in tran_own_param spells this limit out as a literal 12, so the two must be
// changed together.
constexpr int kMaxFundamentals = 12;
// A step-controlled run that would write more points than this is warned
// of: at tens of bytes a point its plot runs to hundreds of megabytes.
constexpr double kManyOutputPoints = 1e7;
// The largest FFT the impulse-response synthesis supports.
constexpr int kLargestFft = 1 << 20;

// Ids follow on by position from the few that are fixed. The alias run starts at 67 and ends with
// kFiltOrder at 94, right below kHB_OutFile at 95. One more name inside that run would push
// kFiltOrder onto 95, and canonical_id would then turn HB_OutFile into ImpNoncausalLength without
// a compile error.
enum TranParamId {
    kStopTime = 1, kMaxTimeStep, kStartTime, kMinTimeStep, kTimeStepControl, kNestLevel, kStatusLevel, kOutVar,
    kDevOpPtLevel, kFreq, kIntegMethod, kMaxGearOrder, kMu, kTruncTol, kChargeTol, kLimitStepForTL,
    kShortTL_Delay, kShortTL_What, kMaxIters, kMaxItersDC, kUseInitCond, kLoadGminDC, kCheckKCL, kCheckOnlyDeltaV,
    kOverloadAlert, kDeviceBypass, kImpApprox, kImpMaxFreq, kImpDeltaFreq, kImpMaxPts, kImpRelTrunc, kImpAbsTrunc,
    kImpInterpOrder, kImpMode, kImpWindow, kImpNoncausalLength, kPCB_LineModel, kOutputAllPoints,
    kObsolete = 50, kElimreltol, kNewlte, kTstep, kFirstUnsupported = 54, kLastUnsupported = 66,
    kOldNames = 67, kTstop, kMaxStep, kTstart, kMinStep, kTstepControl, kNestlvl, kAnnotate, kUseGear, kMaxOrder,
    kLtetrtol, kChgTol, kTLlimitStep, kTLminDelay, kTLminWhat, kMaxIter, kMaxIterAtTime0, kUic, kLoadGmin,
    kCheckDeltaI, kDevBypass, kMaxFreq, kDeltaFreq, kMaxN, kCOrder, kCmode, kWindowType, kFiltOrder,
    kHB_OutFile = 95, kHB_MaxOrder, kHB_Order, kHB_Window,
};

// Rows are not in id order: ShortTL_What (18) follows 66, and HB_OutFile comes after HB_Order. A
// row must therefore be found by its id field, not by using the id as an index. The two rows whose
// names begin with a line break act as headings for the groups below them, yet they have ids of
// their own, which tran_own_param has to answer for.
ParamDef tranParams[] = {
    {kStopTime, "StopTime", 0, "Final time in this analysis", S, nullptr, R},
    {kMaxTimeStep, "MaxTimeStep", 0, "Maximum time step in this analysis", S, nullptr, R},
    {kStartTime, "StartTime", 0, "Starting time to output time point results", S, nullptr, R},
    {kMinTimeStep, "MinTimeStep", 0, "Minimum time step in this analysis", S, nullptr, R},
    {kTimeStepControl, "TimeStepControl", 0, "Time step control methods: 0=fixed 1=iter count 2=trunc error", S,
     nullptr, I},
    {kNestLevel, "NestLevel", 0, "Levels of subcircuits to output", SMQ, nullptr, I},
    {kStatusLevel, "StatusLevel", 0, "Degree of annotation", SMQ, nullptr, I},
    {kOutVar, "OutVar", 0, "Variable or parameter to output (repeatable)", SMQ, nullptr, T},
    {kDevOpPtLevel, "DevOpPtLevel", 0, "Levels of devices DC Operating Point Data to output", S, nullptr, I},
    {kFreq, "Freq", 0, "Frequency of fundamentals", S, "Hz", R | kTypeOneIndex},
    {kIntegMethod, "IntegMethod", 0, "Integration methods: 0=trapezoidal or 1=Gear", S, nullptr, I},
    {kMaxGearOrder, "MaxGearOrder", 0, "Maximum order for Gear integration", S, nullptr, I},
    {kMu, "Mu", 0, "Coefficient for mixing trapezoidal and backward Euler", S, nullptr, R},
    {kTruncTol, "TruncTol", 0, "Local truncation error overestimation factor", S, nullptr, R},
    {kChargeTol, "ChargeTol", 0, "Charge tolerance in LTE computation", S, nullptr, I},
    {kLimitStepForTL, "LimitStepForTL", 0, "Limit timestep to half of minimum transmission line delay", S, nullptr, I},
    {kShortTL_Delay, "ShortTL_Delay", 0, "Shortest transmission line delay to simulate", S, nullptr, R},
    {kMaxIters, "MaxIters", 0, "Maximum number of iterations per time step", S, nullptr, I},
    {kMaxItersDC, "MaxItersDC", 0, "Maximum number of iterations at dc analysis before stepping source", S, nullptr,
     I},
    {kUseInitCond, "UseInitCond", 0, "Use user specified initial condition", S, nullptr, I},
    {kLoadGminDC, "LoadGminDC", 0, "Connect every node to ground with a big resistor at dc analysis", S, nullptr, B},
    {kCheckKCL, "CheckKCL", 0, "Perform KCL check for convergence", S, nullptr, B},
    {kCheckOnlyDeltaV, "CheckOnlyDeltaV", 0, "Check only delta voltage for convergence", S, nullptr, B},
    {kOverloadAlert, "OverloadAlert", 0, "Check for strange behavior at every iteration", S, nullptr, B},
    {kDeviceBypass, "DeviceBypass", 0, "Skip device evaluation if voltage changes are small between iterations", S,
     nullptr, B},
    {kImpApprox, "ImpApprox", 0, "Use approximate linear models instead of using full convolution", S, nullptr, B},
    {kImpMaxFreq, "ImpMaxFreq", 0, "Maximum frequency for device evaluation", S, "Hz", R},
    {kImpDeltaFreq, "ImpDeltaFreq", 0, "Sample spacing in frequency", S, "Hz", R},
    {kImpMaxPts, "ImpMaxPts", 0, "Maximum allowed points in impulse response", S, nullptr, I},
    {kImpRelTrunc, "ImpRelTrunc", 0, "Relative impulse Response truncation factor", S, nullptr, R},
    {kImpAbsTrunc, "ImpAbsTrunc", 0, "Absolute impulse Response truncation factor", S, nullptr, R},
    {kImpInterpOrder, "ImpInterpOrder", 0, "Interpolation order during the convolution", S, nullptr, I},
    {kImpMode, "ImpMode", 0, "Convolution mode", S, nullptr, I},
    {kImpWindow, "ImpWindow", 0, "Smoothing Window", S, nullptr, I},
    {kImpNoncausalLength, "ImpNoncausalLength", 0, "Non-causal function impulse response order", S, nullptr, I},
    {kPCB_LineModel, "PCB_LineModel", 0, "Transient Model for coupled PCB lines", S, nullptr, I},
    {kOutputAllPoints, "OutputAllPoints", 0, "Output all internal time point results", S, nullptr, I},
    {kObsolete, "\n    obsolete", 0, "*** The following are obsolete ***\n", S, nullptr, R},
    {kElimreltol, "elimreltol", 0, "Impulse response elimination relative tolerance", S, nullptr, R},
    {kNewlte, "newlte", 0, "Use predictor-corrector to estimate local truncation error.", S, nullptr, I},
    {kTstep, "tstep", 0, "Increment of time in rawfile output", S, nullptr, R},
    {54, "abstol", 0, "Absolute tolerance for step-size control", S, nullptr, I},
    {55, "reltol", 0, "Relative tolerance for step-size control", S, nullptr, I},
    {56, "cabstol", 0, "Absolute accuracy in lte", S, nullptr, I},
    {57, "usebrkpts", 0, "Use break-point table", S, nullptr, B},
    {58, "breaknodely", 0, "Use node-based breakpoint strategy for linear devices", S, nullptr, I},
    {59, "stepsize", 0, "Integration step-size", S, nullptr, R},
    {60, "restart", 0, "Do not use predictor", S, nullptr, I},
    {61, "startingstep", 0, "Starting time step for integration", S, nullptr, R},
    {62, "maxdeltav", 0, "Maximum change in node voltage allowed per step", S, "V", R},
    {63, "saman", 0, "Samanskii constant", S, nullptr, R},
    {64, "beta", 0, "Maximum stepsize increasing ratio at a step", S, nullptr, R},
    {65, "outall", 0, "Output intermediate points, too", S, nullptr, I},
    {66, "order", 0, "Numerical integration order", S, nullptr, I},
    {kShortTL_What, "ShortTL_What", 0, "What is done differently for short transmission lines", S, nullptr, I},
    {kOldNames, "\n  OldparamterName", 0, "*** The following are obsolete ***\n", S, nullptr, R},
    {kTstop, "tstop", 0, "Final time in this analysis", S, nullptr, R},
    {kMaxStep, "maxStep", 0, "Maximum time step for integration", S, nullptr, R},
    {kTstart, "tstart", 0, "Initial time in this analysis", S, nullptr, R},
    {kMinStep, "minStep", 0, "Minimum time step for integration", S, nullptr, R},
    {kTstepControl, "TstepControl", 0, "Timestep method 0=fixed 1=iter count 2=trunc error", S, nullptr, I},
    {kNestlvl, "nestlvl", 0, "Levels of subcircuits to output", SMQ, nullptr, I},
    {kAnnotate, "annotate", 0, "Degree of annotation", SMQ, nullptr, I},
    {kUseGear, "useGear", 0, "Use Gear integration instead of trapezoidal", S, nullptr, B},
    {kMaxOrder, "maxOrder", 0, "Maximum order for Gear integration", S, nullptr, I},
    {kLtetrtol, "ltetrtol", 0, "Local truncation error overestimation factor", S, nullptr, R},
    {kChgTol, "chgTol", 0, "Accuracy for charges in lte", S, nullptr, I},
    {kTLlimitStep, "TLlimitStep", 0, "Limit timestep to half of minimum transmission line delay", S, nullptr, I},
    {kTLminDelay, "TLminDelay", 0, "Shortest transmission line delay to simulate", S, nullptr, R},
    {kTLminWhat, "TLminWhat", 0, "What is done differently for short transmission lines", S, nullptr, I},
    {kMaxIter, "maxIter", 0, "Maximum number of iterations per time step", S, nullptr, I},
    {kMaxIterAtTime0, "MaxIterAtTime0", 0, "Maximum number of iterations at initial dc analysis before source stepping",
     S, nullptr, I},
    {kUic, "uic", 0, "Use user specified initial condition", S, nullptr, I},
    {kLoadGmin, "LoadGmin", 0, "Connect every node to ground with a big resistor at initial dc analysis", S, nullptr,
     B},
    {kCheckDeltaI, "CheckDeltaI", 0, "Check delta i for convergence", S, nullptr, B},
    {kDevBypass, "DevBypass", 0, "Skip device evaluation if voltage changes are small between iterations", S,
     nullptr, B},
    {kMaxFreq, "maxFreq", 0, "Maximum frequency for device evaluation", S, "Hz", R},
    {kDeltaFreq, "deltaFreq", 0, "Sample spacing in frequency", S, "Hz", R},
    {kMaxN, "maxN", 0, "Maximum allowed points in impulse response", S, nullptr, I},
    {kCOrder, "cOrder", 0, "Interpolation order during the convolution", S, nullptr, I},
    {kCmode, "cmode", 0, "Convolution mode", S, nullptr, I},
    {kWindowType, "windowType", 0, "Smoothing Window", S, nullptr, I},
    {kFiltOrder, "filtOrder", 0, "Non-causal function impulse response order", S, nullptr, I},
    {kHB_MaxOrder, "HB_MaxOrder", 0, "Maximum combined order for Fourier analysis", SM, nullptr, I},
    {kHB_Order, "HB_Order", 0, "Maximum order of fundamenal for Fourier analysis", SM, nullptr, I | kTypeOneIndex},
    {kHB_OutFile, "HB_OutFile", 0, "File name for Fourier solution", SM, nullptr, T},
    {kHB_Window, "HB_Window", 0, "Apply Blackman window to Fourier analysis", SM, nullptr, I},
};
// Both descriptors hand out this table together with kTranParamCount, so a row added or removed
// without changing that constant stops the build instead of letting a reader run past the end.
static_assert(sizeof tranParams / sizeof tranParams[0] == kTranParamCount);

// An alias stands for the parameter it names.
int canonical_id(int id)
{
    // No result is itself an alias, so mapping an id twice does no harm. Two old names are left
    // out on purpose of the mapping: useGear is read beside IntegMethod in tran_own_param, and
    // CheckDeltaI has its own row because its sense is the opposite of CheckOnlyDeltaV. Names
    // without a newer spelling, such as newlte and elimreltol, come back unchanged.
    switch (id) {
    // Although the table describes tstep as an output increment, it is read as a step limit:
    // tstep=1e-9 has the same effect as MaxTimeStep=1e-9.
    case kTstep:
    case kMaxStep: return kMaxTimeStep;
    case kTstop: return kStopTime;
    case kTstart: return kStartTime;
    case kMinStep: return kMinTimeStep;
    case kTstepControl: return kTimeStepControl;
    case kNestlvl: return kNestLevel;
    case kAnnotate: return kStatusLevel;
    case kMaxOrder: return kMaxGearOrder;
    case kLtetrtol: return kTruncTol;
    case kChgTol: return kChargeTol;
    case kTLlimitStep: return kLimitStepForTL;
    case kTLminDelay: return kShortTL_Delay;
    case kTLminWhat: return kShortTL_What;
    case kMaxIter: return kMaxIters;
    case kMaxIterAtTime0: return kMaxItersDC;
    case kUic: return kUseInitCond;
    case kLoadGmin: return kLoadGminDC;
    case kDevBypass: return kDeviceBypass;
    case kMaxFreq: return kImpMaxFreq;
    case kDeltaFreq: return kImpDeltaFreq;
    case kMaxN: return kImpMaxPts;
    case kCOrder: return kImpInterpOrder;
    case kCmode: return kImpMode;
    case kWindowType: return kImpWindow;
    case kFiltOrder: return kImpNoncausalLength;
    default: return id;
    }
}

TranFourier *fourier_of(Tran2Data *tran)
{
    // The Fourier settings are created by the first HB_ parameter, so a null pointer means none
    // was given. The orders are sized from n_funds at that moment and not resized here later, so
    // n_funds must be final before parameters are assigned. The record owns the object, and
    // tran2_free_data deletes it.
    if (!tran->fourier) {
        tran->fourier = new TranFourier{};
        tran->fourier->orders.assign(tran->n_funds, 0);
    }
    return tran->fourier;
}

const char *const kPositive = kAnalysisPositive;
const char *const kNotNegative = kAnalysisNotNegative;

using fields::FieldCheck;

// The parameters a transient record reads through its rows, with their
// defaults; an alias reads as the parameter it names (canonical_id).
const fields::ParamField kTranFields[] = {
    ZV_FIELD(Tran2Data, kStopTime, Real, StopTime, {}, .check = FieldCheck::NonNegative, .refusal = kPositive,
             .initial = 1e-7),
    ZV_FIELD(Tran2Data, kMaxTimeStep, Real, MaxTimeStep, ZV_GIVEN_INT(Tran2Data, max_step_given),
             .check = FieldCheck::Positive, .initial = kNotGiven),
    ZV_FIELD(Tran2Data, kStartTime, Real, StartTime, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(Tran2Data, kMinTimeStep, Real, MinTimeStep, ZV_GIVEN_INT(Tran2Data, min_step_given),
             .check = FieldCheck::Positive),
    ZV_FIELD(Tran2Data, kNestLevel, Rounded, NestLevel, {}, .initial = 2),
    ZV_FIELD(Tran2Data, kStatusLevel, Rounded, StatusLevel, {}, .check = FieldCheck::NonNegative, .initial = 2),
    ZV_FIELD(Tran2Data, kDevOpPtLevel, Rounded, DevOpPtLevel, {}, .check = FieldCheck::UpTo, .high = 5),
    ZV_FIELD(Tran2Data, kMaxGearOrder, Rounded, max_order, {}, .check = FieldCheck::Positive, .initial = 6),
    ZV_FIELD(Tran2Data, kTruncTol, Real, TruncTol, {}, .initial = 7.0),
    // A real whatever the table says, or 1e-14 would round to 0.
    ZV_FIELD(Tran2Data, kChargeTol, Real, ChargeTol, {}, .initial = 1e-14),
    ZV_FIELD(Tran2Data, kLimitStepForTL, Rounded, LimitStepForTL, {}, .initial = 1),
    ZV_FIELD(Tran2Data, kShortTL_Delay, Real, ShortTL_Delay, {}, .initial = 1e-12),
    ZV_FIELD(Tran2Data, kShortTL_What, Rounded, ShortTL_What, {}),
    ZV_FIELD(Tran2Data, kMaxIters, Rounded, MaxIters, {}, .check = FieldCheck::Positive, .initial = 10),
    ZV_FIELD(Tran2Data, kMaxItersDC, Rounded, MaxItersDC, {}, .initial = 200),
    ZV_FIELD(Tran2Data, kUseInitCond, Rounded, UseInitCond, {}),
    ZV_FIELD(Tran2Data, kLoadGminDC, Rounded, LoadGminDC, {}),
    ZV_FIELD(Tran2Data, kCheckKCL, Rounded, CheckKCL, {}, .initial = 1),
    ZV_FIELD(Tran2Data, kCheckDeltaI, Rounded, check_delta_i, {}),
    ZV_FIELD(Tran2Data, kOverloadAlert, Rounded, OverloadAlert, {}),
    ZV_FIELD(Tran2Data, kDeviceBypass, Rounded, DeviceBypass, {}),
    ZV_FIELD(Tran2Data, kImpApprox, Rounded, ImpApprox, {}),
    ZV_FIELD(Tran2Data, kImpMaxFreq, Real, ImpMaxFreq, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(Tran2Data, kImpDeltaFreq, Real, ImpDeltaFreq, {}, .check = FieldCheck::Positive),
    ZV_FIELD(Tran2Data, kImpMaxPts, Rounded, ImpMaxPts, {}, .initial = 4096),
    ZV_FIELD(Tran2Data, kImpRelTrunc, Real, ImpRelTrunc, {}, .check = FieldCheck::Positive, .initial = 1e-4),
    ZV_FIELD(Tran2Data, kImpAbsTrunc, Real, ImpAbsTrunc, {}, .check = FieldCheck::Positive, .initial = 1e-7),
    ZV_FIELD(Tran2Data, kImpInterpOrder, Rounded, ImpInterpOrder, {}, .check = FieldCheck::Positive, .initial = 1),
    ZV_FIELD(Tran2Data, kImpMode, Rounded, ImpMode, {}, .initial = 1),
    ZV_FIELD(Tran2Data, kImpWindow, Rounded, ImpWindow, {}, .check = FieldCheck::NonNegative, .refusal = kPositive,
             .initial = 1),
    ZV_FIELD(Tran2Data, kImpNoncausalLength, Rounded, ImpNoncausalLength, {}, .check = FieldCheck::Positive,
             .initial = 32),
    ZV_FIELD(Tran2Data, kPCB_LineModel, Rounded, PCB_LineModel, {}, .check = FieldCheck::Positive, .initial = 2),
    ZV_FIELD(Tran2Data, kOutputAllPoints, Rounded, OutputAllPoints, {}, .initial = 1),
    ZV_FIELD(Tran2Data, kElimreltol, Real, elimreltol, {}, .check = FieldCheck::Positive, .initial = 1e-4),
    ZV_FIELD(Tran2Data, kNewlte, Rounded, lte_method, {}),
    // Read by tran_own_param, which clamps or refuses them; the rows hold
    // their defaults: truncation-error step control and Mu one half.
    ZV_FIELD(Tran2Data, kTimeStepControl, Rounded, TimeStepControl, {}, .initial = 2),
    ZV_FIELD(Tran2Data, kMu, Real, Mu, {}, .initial = 0.5),
};

// What no row describes: names, the fundamentals' arrays, the Fourier
// settings, the choices that invert or clamp, and the obsolete names.
OwnParam tran_own_param(Tran2Data *tran, const AnalysisParamView &p)
{
    // There are three outcomes. kRowParam passes the parameter on to kTranFields, own_param() with
    // no text means it was dealt with here, and own_param with a text refuses it, which makes the
    // creation fail.
    int id = p.id;
    const ip_pvalue *value = p.value;
    // An obsolete name, or one of the two heading rows, costs a message but not the run: the value
    // is dropped and the parameter counts as handled, so old netlists still load.
    if (id == kObsolete || id == kOldNames || (id >= kFirstUnsupported && id <= kLastUnsupported)) {
        PrintErrorMessages(3, nullptr, tran_get_message(57), p.name ? p.name : "", tran->name);
        return own_param();
    }
    // The text parameters have to leave before the numeric part below, which would refuse a
    // string.
    if (id == kOutVar || id == kHB_OutFile) {
        const char *text = analysis_scalar_string(value);
        if (!text)
            return own_param("Expected a quoted string for parameter `%s'.\n");
        // Each OutVar adds to the list, while a repeated HB_OutFile overwrites the earlier name.
        // out_var_count is kept by hand next to out_vars, so whatever changes one must change the
        // other.
        if (id == kOutVar) {
            tran->out_vars.emplace_back(text);
            ++tran->out_var_count;
        } else {
            fourier_of(tran)->out_file = text;
        }
        return own_param();
    }
    // Only these two parameters take an index. For the others the index stays 0 and is not used.
    bool array = id == kFreq || id == kHB_Order;
    // Ids not listed here go to their rows. TimeStepControl and Mu do have rows, but those only
    // supply defaults. A new case in the switch below must also be added to this list, or it will
    // not be reached.
    if (!array && id != kTimeStepControl && id != kIntegMethod && id != kUseGear && id != kMu &&
        id != kCheckOnlyDeltaV && id != kHB_MaxOrder && id != kHB_Window)
        return kRowParam;
    if (array && value && value->ndims > 1)
        return own_param("Expected only one dimension for parameter `%s'.\n");
    // Index 0 counts as 1, so index 0 and index 1 both fill the first slot. The index counts from
    // one and the vectors from zero: Freq[2] is stored in freqs[1].
    int index = array ? (p.index == 0 ? 1 : p.index) : 0;
    if (array && index < 1)
        return own_param("Index of `%s' should be positive.\n");
    // The analyses mix at most this many fundamentals; a larger index would
    // only size an array from the netlist's number.
    if (array && index > kMaxFundamentals)
        return own_param("Index of `%s' should not exceed 12.\n");
    double number = 0.0;
    // From here on each parameter needs a number, so anything that cannot be read as one is
    // refused before a field is touched.
    if (!analysis_scalar_number(value, &number))
        return own_param(kAnalysisExpectReal);
    // Freq and Mu use the unrounded number. The remaining cases work with this integer.
    int integer = fields::rounded_int(number);
    switch (id) {
    // An unknown method is not refused but becomes 2, truncation error, so both -1 and 7 end up as
    // 2.
    case kTimeStepControl: tran->TimeStepControl = integer < 0 || integer > 2 ? 2 : integer; break;
    // The vector grows when the index lies beyond it, with 0.0 in the gaps: Freq[3] on a list of
    // one gives three entries, the second still 0. The value is stored before it is tested, which
    // does no harm at creation because a refusal there discards the whole record.
    case kFreq:
        if (index > static_cast<int>(tran->freqs.size()))
            tran->freqs.resize(index, 0.0);
        tran->freqs[index - 1] = number;
        return own_param(number > 0 ? nullptr : kPositive);
    // Any value that does not round to 0 selects Gear, so IntegMethod=2 acts like IntegMethod=1.
    // Both names write the same field.
    case kIntegMethod:
    case kUseGear:
        // IntegMethod 0 is trapezoidal; useGear=yes is Gear.
        tran->use_trapezoidal = integer == 0 ? 1 : 0;
        break;
    case kMu:
        // c1 = 1/(h(1 - Mu)) is infinite or negative from Mu = 1 on.
        tran->Mu = number;
        // Writing the test as not >= 0 also refuses a NaN, which a plain < 0 would let through. By
        // the formula above, Mu = 0 gives 1/h, the backward Euler coefficient, and Mu = 0.5 gives
        // 2/h, the trapezoidal one; 1 itself is refused because it divides by zero.
        return own_param(!(number >= 0) ? kNotNegative : number >= 1 ? "Value of `%s' should be less than one.\n" : nullptr);
    // The sense is turned round here: CheckOnlyDeltaV=1 clears check_delta_i, and 0 sets it.
    // CheckDeltaI reaches the same field through its row without the inversion.
    case kCheckOnlyDeltaV: tran->check_delta_i = integer == 0 ? 1 : 0; break;
    case kHB_MaxOrder:
        fourier_of(tran)->max_order = integer;
        return own_param(integer < 0 ? kNotNegative : nullptr);
    case kHB_Order: {
        // The number of orders comes from the Freq indices alone; HB_Order does not add a
        // fundamental. With one fundamental, HB_Order[2]=5 changes nothing, though a negative
        // order is refused even for an ignored index.
        TranFourier *f = fourier_of(tran);
        // An index beyond the fundamentals is ignored.
        if (index <= static_cast<int>(f->orders.size()))
            f->orders[index - 1] = integer;
        return own_param(integer < 0 ? kNotNegative : nullptr);
    }
    case kHB_Window: fourier_of(tran)->window = integer; break;
    default: break;
    }
    // Cases that end in a break accept whatever integer they were given, after any clamping.
    return own_param();
}

Tran2Data *current_tran()
{
    // Modify and query are not handed a record, so they find it through the global circuit. The
    // result is null when there is no circuit or no current analysis, and both callers test for
    // that. The cast is unchecked, so it holds only while the current analysis is a transient one.
    Analysis *analysis = gCircuit ? gCircuit->CurrentAnalysis : nullptr;
    return analysis ? static_cast<Tran2Data *>(analysis->private_record) : nullptr;
}

// After creation NestLevel and StatusLevel change through their rows (an
// alias as the parameter it names); OutVar's one name replaces the list, and
// an empty name clears it.
int lbTranModifyParam(ceh_id *id, ip_pvalue *value)
{
    Tran2Data *tran = current_tran();
    if (!tran || !value)
        return kRefused;
    // Mapping first lets nestlvl and NestLevel reach the same row.
    int which = canonical_id(analysis_id_number(id));
    if (which == kOutVar) {
        const char *text = analysis_scalar_string(value);
        if (!text)
            return kRefused;
        // The text was checked above, so a refused value leaves the old list intact. Clearing also
        // drops the tranorder entry that creation appended, and it is not put back here.
        tran->out_vars.clear();
        tran->out_var_count = 0;
        if (*text) {
            tran->out_vars.emplace_back(text);
            tran->out_var_count = 1;
        }
    } else if (modify_analysis_param(tranParams, kTranFields, tran, which, value) != 0) {
        return kRefused;
    }
    // Running the whole check again keeps the derived values consistent after a change. Warnings
    // whose condition still holds are printed again.
    tran2_check_parameters(tran);
    return 0;
}

int lbTranQuery(ip_pvalue *result, int what, ceh_id *id)
{
    // The return value is 0 on every path, so it tells the caller nothing. A query that finds no
    // transient record, or asks for something other than a parameter value, is recognised by the
    // result staying empty.
    if (!result)
        return 0;
    *result = ip_pvalue{};
    Tran2Data *tran = current_tran();
    if (what == kQueryParamValue && tran)
        query_analysis_param(tranParams, kTranFields, tran, canonical_id(analysis_id_number(id)), result);
    return 0;
}

// The descriptor needs an entry for this step, but there is nothing to do: creation has already
// checked and corrected the values.
int lbTranSetUpAnalysis(Analysis *) { return 0; }

// Adapts tran2_free_data to the untyped record pointer that the descriptor passes around.
void destroy_tran(void *record) { tran2_free_data(static_cast<Tran2Data *>(record)); }

} // namespace

void tran2_data_initialize(Tran2Data *tran, const char *name)
{
    // A missing name becomes an empty one because later messages print it. The record owns this
    // string, and tran2_free_data releases it with qcl_free.
    tran->name = StringSave(name ? name : "");
    // Defaults must come before the lines below that derive values from them, such as output_step
    // from MaxTimeStep and stop_time from StopTime.
    fields::apply_defaults(kTranFields, tran);
    // IntegMethod 0 and useGear no, which their reading inverts.
    tran->use_trapezoidal = 1;
    // The tolerances come from the circuit and not from transient parameters. Without a circuit
    // they keep what the record was built with.
    if (CircuitData *data = gCircuit) {
        tran->v_abstol = data->V_AbsTol;
        tran->v_reltol = data->V_RelTol;
        tran->i_abstol = data->I_AbsTol;
        tran->i_reltol = data->I_RelTol;
    }
    tran->lte_floor = 1e-12;
    tran->order = 1;
    tran->iter_threshold = 4;
    tran->load_matrix = 0;
    tran->first_point = 1;
    // At this point MaxTimeStep is still the not-given marker, so this is a placeholder.
    // lbTranCreateFromViews sets output_step again once the real step is known.
    tran->output_step = tran->MaxTimeStep;
    tran->stop_time = tran->time_bound = tran->StopTime;
    tran->n_funds = 1;
}

void tran2_free_data(Tran2Data *tran)
{
    // A null record is accepted, so callers need no test of their own.
    if (!tran)
        return;
    // The run is closed first, while the name and the Fourier settings still exist. This also
    // happens for a record whose creation was refused, before any run was started on it.
    tran2_exit_run(0, tran);
    qcl_free(tran->name);
    // What the Fourier object holds is released before the object itself, since after the delete
    // there would be no way to reach it.
    FreeFourierSolutions(tran->fourier);
    delete tran->fourier;
    delete tran;
}

int tran2_check_parameters(Tran2Data *tran)
{
    // Settings that do not fit are corrected or warned about, not refused, and the result is 1 on
    // every path. The order matters, because later steps use values that earlier ones have
    // settled. Here, StartTime=5e-6 with StopTime=2e-6 would leave nothing to output, so output
    // starts at 0 instead.
    if (tran->StartTime >= tran->StopTime) {
        PrintErrorMessages(5, nullptr, tran_get_message(69), tran->StartTime, tran->StopTime);
        tran->StartTime = 0;
    }
    // This only warns; the small step is kept. A derived minimum is not tested, as it is normally
    // far below this limit.
    if (tran->min_step_given && tran->MinTimeStep < 1e-15)
        PrintErrorMessages(3, nullptr, tran_get_message(10), tran->MinTimeStep);
    // These two have no given flag of their own in the rows, so zero stands for not given, and
    // writing ImpMaxFreq=0 is the same as leaving it out.
    tran->imp_max_freq_given = tran->ImpMaxFreq > 0;
    tran->imp_delta_freq_given = tran->ImpDeltaFreq > 0;
    // Gear formulas are unstable above order 6. The limit applies only when Gear is selected; with
    // trapezoidal integration a larger max_order is left as it is.
    if (!tran->use_trapezoidal && tran->max_order > 6) {
        PrintErrorMessages(3, nullptr, "%s", tran_get_message(11));
        tran->max_order = 6;
    }
    // With the default StopTime of 1e-7 this gives a step of 2e-9. It must come before the minimum
    // step and the step count, which would otherwise be worked out from DBL_MAX. On a later check
    // the marker is gone, so the step is not derived again.
    if (tran->MaxTimeStep >= kNotGiven) {
        tran->MaxTimeStep = tran->StopTime / 50;
        PrintErrorMessages(3, nullptr, "%s", tran_get_message(17));
    }
    // A derived minimum follows the maximum at each check: a MaxTimeStep of 2e-9 gives 2e-21.
    if (!tran->min_step_given)
        tran->MinTimeStep = 1e-12 * tran->MaxTimeStep;
    else if (tran->MinTimeStep > tran->MaxTimeStep)
        PrintErrorMessages(3, nullptr,
                           "    MinTimeStep = %g is larger than MaxTimeStep = %g.\n    A step cut below MinTimeStep "
                           "is taken as MinTimeStep or ends the run.\n",
                           tran->MinTimeStep, tran->MaxTimeStep);
    // A run the counters cannot hold is refused when it starts; the warnings
    // are for runs that can end.
    double steps = tran->StopTime / tran->MaxTimeStep;
    // This also guards the casts to int in the warnings below, because converting a double that is
    // too large for an int is undefined. It relies on kTranMostWrittenPoints fitting in an int,
    // and covers the point count too, which cannot exceed the step count while StartTime is not
    // negative.
    bool countable = steps <= kTranMostWrittenPoints;
    // With a fixed step, a step longer than the run is cut to the run, and more than 10000 steps
    // brings a warning only: StopTime=1e-6 with a step of 5e-11 makes 20000.
    if (tran->TimeStepControl == 0) {
        if (tran->MaxTimeStep >= tran->StopTime) {
            PrintErrorMessages(3, nullptr, tran_get_message(4), tran->MaxTimeStep, tran->StopTime);
            tran->MaxTimeStep = tran->StopTime;
        }
        if (tran->MaxTimeStep < tran->StopTime / 10000 && countable)
            PrintErrorMessages(3, nullptr, tran_get_message(5), tran->MaxTimeStep, tran->StopTime,
                               static_cast<int>(steps));
    } else {
        // Every step is at most MaxTimeStep, and every accepted point is
        // written (or one at least each MaxTimeStep without OutputAllPoints).
        double points = (tran->StopTime - tran->StartTime) / tran->MaxTimeStep;
        // Only the part after StartTime counts. A run of 1e-3 with steps of at most 5e-11 gives
        // 2e7 points and is warned of; starting output at 0.6e-3 leaves 8e6 and no warning.
        if (points > kManyOutputPoints && countable)
            PrintErrorMessages(3, nullptr, tran_get_message(3), tran->MaxTimeStep, tran->StopTime - tran->StartTime,
                               static_cast<int>(points));
    }
    if (tran->ImpInterpOrder != 1 && tran->ImpInterpOrder != 2) {
        PrintErrorMessages(4, nullptr, "%s", tran_get_message(12));
        tran->ImpInterpOrder = 1;
    }
    // Only the upper side needs care here, because the row's check already refuses a negative
    // window at creation.
    if (tran->ImpWindow > 1) {
        PrintErrorMessages(3, nullptr, tran_get_message(13), tran->name, tran->ImpWindow, 1);
        tran->ImpWindow = 1;
    }
    if (tran->ImpMode != 1 && tran->ImpMode != 2) {
        PrintErrorMessages(3, nullptr, tran_get_message(14), tran->name, tran->ImpMode);
        tran->ImpMode = 1;
    }
    // The limit is 1048576 points, so a request for 2000000 is cut to that. This has to happen
    // before the next test, which compares against ImpMaxPts.
    if (tran->ImpMaxPts > kLargestFft) {
        PrintErrorMessages(3, nullptr, tran_get_message(15), tran->name, tran->ImpMaxPts, kLargestFft, kLargestFft,
                           kLargestFft);
        tran->ImpMaxPts = kLargestFft;
    }
    // The non-causal part may not be longer than the whole response. ImpMaxPts=16 with the default
    // length of 32 brings the length down to 16.
    if (tran->ImpNoncausalLength > tran->ImpMaxPts) {
        PrintErrorMessages(3, nullptr, tran_get_message(16), tran->name, tran->ImpNoncausalLength, tran->ImpMaxPts,
                           tran->ImpMaxPts);
        tran->ImpNoncausalLength = tran->ImpMaxPts;
    }
    return 1;
}

void *lbTranCreateFromViews(const char *name, int count, const AnalysisParamView *params, char **error)
{
    *error = nullptr;
    set_language();
    // The mark is set before anything can fail, so it stays set even when the creation is refused.
    if (gCircuit)
        gCircuit->TransientCreated = 1;
    // Only the record itself is allocated without throwing. On this failure the caller gets a null
    // pointer and a null error text, since the message has already been printed.
    auto *tran = new (std::nothrow) Tran2Data{};
    if (!tran) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return nullptr;
    }
    tran2_data_initialize(tran, name);
    // The number of fundamentals is the highest Freq index, not how many were given: Freq[1] and
    // Freq[3] make three, with 0.0 in the middle. This needs a pass of its own before the
    // assignment, because an HB_Order listed ahead of Freq already sizes its orders from n_funds.
    // Indices above the limit are skipped here and refused later by tran_own_param.
    int funds = 1;
    for (int i = 0; i < count; ++i)
        if (canonical_id(params[i].id) == kFreq && params[i].index > funds && params[i].index <= kMaxFundamentals)
            funds = params[i].index;
    tran->n_funds = funds;
    tran->freqs.assign(funds, 0.0);
    // The ids are rewritten in a copy, so the caller's list stays as it was. A negative count
    // gives an empty list instead of an invalid range.
    std::vector<AnalysisParamView> views(params, params + (count > 0 ? count : 0));
    // Only the id changes. The name stays as the user wrote it, so a message about maxStep says
    // maxStep and not MaxTimeStep.
    for (AnalysisParamView &view : views)
        view.id = canonical_id(view.id);
    auto own = [&](const AnalysisParamView &p) { return tran_own_param(tran, p); };
    auto refused = [&](const AnalysisParamView &p, const char *message) {
        // The formatted text is cut to what the caller's message holds.
        char *text = analysis_param_message(message, p.name ? p.name : "");
        // At most 99 characters and the terminator are kept, so a longer text loses its end.
        if (text && std::strlen(text) >= 100)
            text[99] = '\0';
        *error = text;
        return false;
    };
    // A refusal throws away the half-filled record through the ordinary teardown. The caller then
    // gets a null pointer, with the reason in *error.
    if (!assign_analysis_params(kTranFields, tran, views, own, [](const AnalysisParamView &) {}, refused)) {
        tran2_free_data(tran);
        return nullptr;
    }
    // Added after the user's own names, so theirs keep their order at the front of the list.
    tran->out_vars.emplace_back("tranorder");
    ++tran->out_var_count;
    tran2_check_parameters(tran);
    // This has to follow the check, which may have replaced or shortened MaxTimeStep. With
    // StopTime=1e-6 and no step given, output_step becomes 2e-8.
    tran->output_step = tran->MaxTimeStep;
    return tran;
}

void *lbTranCreateAnalysis(const char *name, int count, ip_param *params, char **error)
{
    // Parameters in the ip_param form are handed to the view-based creation above, so both ways in
    // share the same reading and checks.
    return create_from_params(lbTranCreateFromViews, name, count, params, error);
}

AnalysisDescriptor gTranDescriptor = {
    "Tran", "transient analysis", kTranParamCount, tranParams, lbTranModifyParam, lbTranQuery, 0x8344,
    lbTranDoAnalysis, lbTranCreateAnalysis, lbTranSetUpAnalysis, destroy_tran,
};
// A second name for the same analysis: the table and the callbacks are those of Tran, so a change
// to them affects both names. The two descriptors differ only in the name and should be kept
// alike.
AnalysisDescriptor gLbtranDescriptor = {
    "lbtran", "transient analysis", kTranParamCount, tranParams, lbTranModifyParam, lbTranQuery, 0x8344,
    lbTranDoAnalysis, lbTranCreateAnalysis, lbTranSetUpAnalysis, destroy_tran,
};
