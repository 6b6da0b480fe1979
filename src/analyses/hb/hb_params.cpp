// The harmonic-balance analysis record: its parameter table, the create entry
// with every default and check, and the changes and queries of a swept or
// optimised parameter.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <strings.h>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "utils/param_words.h"
#include "analyses/analysis_params.h"
#include "analyses/hb/hb.h"
#include "analyses/hb/envelope_stepping.h"
#include "utils/units.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Creation, changes and queries all convert with this one factor, so a frequency set in hertz
// reads back in hertz. The record itself holds the fundamentals and SS_Freq in rad/s once it is
// created.
constexpr double kTwoPi = 6.283185307179586;

// These ids tie together the parameter table, the field rows and the switches further down. They
// run 2 to 25, 30 to 73, 100 to 114 and 200 to 208. Two names may share one id, as Oversample and
// FundOversample do, so an id does not stand for exactly one table entry.
enum SpectralParamId {
    kFreq = 2, kOrder = 3, kMaxOrder = 4, kMaxIters = 5, kGuardThresh = 6, kNestLevel = 7, kStatusLevel = 8,
    kSamanskiiConstant = 9, kSweepPlan = 10, kSweepVar = 11, kOscPortName = 12, kSS_Freq = 13, kSS_Thresh = 14,
    kRestart = 15, kOutputAllSolns = 16, kMaxStepRatio = 17, kMaxShrinkage = 18, kSaveResults = 19,
    kUseRelaxation = 20, kUseDeflation = 21, kArcMaxStep = 22, kArcLevelMaxStep = 23, kArcMinValue = 24,
    kArcMaxValue = 25, kOversample = 30, kOutVar = 31, kPackFFT = 32, kUseAllSS_Freqs = 33, kSS_Plan = 34,
    kMergeSS_Freqs = 35, kIgnoreOscErrors = 36, kResetOsc = 37, kOutputBudgetIV = 38, kUseKrylov = 39,
    kAWHB_WindowSize = 40, kUseInitialAWHB = 41, kKrylovUseFlexPreconditioner = 42, kKrylovTightTol = 43,
    kGMRES_Restart = 44, kKrylovMaxIters = 45, kEnvNoise = 46, kCalcS_Params = 47, kP2D_FileName = 48,
    kLSSP_FreqPlan = 49, kLSSP_PowerPlan = 50, kUseGear = 51, kEnvIntegOrder = 52, kEnvBandwidth = 53,
    kSweepOffset = 54, kEnvWarnPoorFit = 55, kEnvUsePoorFit = 56, kEnvSkipDC_Fit = 57, kEnvRelTrunc = 58,
    kEnvAbsTrunc = 59, kKrylovUsePacking = 60, kKrylovPackingThresh = 61, kKrylovSS_Tol = 62, kOutFile = 63,
    kInFile = 64, kGMRES_Thresh = 65, kKrylovLooseIters = 66, kKrylovLooseTol = 67, kKrylovSolver = 68,
    kKrylovConvRatio = 69, kKrylovUseGMRES_Float = 70, kLSSP_FreqAtPort = 71, kDevOpPtLevel = 72,
    kSaveToDataset = 73, kBandwidthForNoise = 100, kFreqForNoise = 101, kInputFreq = 102, kPhaseNoise = 103,
    kNoiseFreqPlan = 104, kNoisyTwoPort = 105, kFM_Noise = 106, kTempForNoise = 107, kIncludePortNoise = 108,
    kNoiseNode = 109, kSortNoise = 110, kNoiseThresh = 111, kNoiseInputPort = 112, kNoiseOutputPort = 113,
    kNoisecon = 114, kDoGainComp = 200, kGC_XdB = 201, kGC_InputPort = 202, kGC_OutputPort = 203,
    kGC_InputFreq = 204, kGC_OutputFreq = 205, kGC_InputPowerTol = 206, kGC_OutputPowerTol = 207,
    kGC_MaxInputPower = 208,
};

// Three grades of access: set at creation only, set and read back, and also changeable after
// creation. A parameter that a sweep or optimiser is to move needs the last one.
constexpr int kFixed = kParamSettable;
constexpr int kOutput = kParamSettable | kParamReadable;
constexpr int kChangeable = kParamSettable | kParamModifiable | kParamReadable;
constexpr int kYesNo = kTypeBoolean, kInt = kTypeInteger, kReal = kTypeReal, kText = kTypeString;
// An indexed parameter takes one index counted from 1, as in Freq[2]. An index of 0 means that
// none was written.
constexpr int kIndexedReal = kTypeReal | kTypeOneIndex, kIndexedInt = kTypeInteger | kTypeOneIndex;
// The type of the plan and Noisecon parameters. They hold lists of instance or path names, and
// their rows below store them as a TextList.
constexpr int kNameList = 0x70;

// The `%s` in these messages is the parameter's name, which is filled in only when creation fails.
// Code that refuses a value therefore returns the bare text.
const char *const kExpectReal = kAnalysisExpectReal;
const char *const kExpectYesNo = "Expected a `yes'  or `no' for parameter `%s'.\n";
const char *const kExpectInstance = "Expected a device instance name for parameter `%s'.\n";
const char *const kPositive = kAnalysisPositive;
const char *const kNotNegative = kAnalysisNotNegative;
const char *const kIndexPositive = "Index of `%s' should be positive.\n";
// The limit is spelt out in the text, while the pre-scan compares with kMaxFundamentals. Whoever
// changes that constant has to change this wording too.
const char *const kTooManyFundamentals = "Index of `%s' is above the 12 fundamentals an analysis may have.\n";

// One parameter value seen both as text and as a number, so that each case can test the form it
// accepts. The text is null when the value is not a string, and `number` counts only when
// `numeric` is set.
struct ParsedValue {
    double number = 0.0;
    bool numeric = false;
    bool integer = false;
    const char *text = nullptr;
};

// Tries both readings of the value and reports nothing itself; refusing a wrong form is left to
// the caller.
ParsedValue parse_value(const ip_pvalue *value)
{
    ParsedValue v;
    v.text = analysis_scalar_string(value);
    v.numeric = analysis_scalar_number(value, &v.number);
    // The integer mark tells 5 from 5.0, which are the same once they are held as a double.
    // GMRES_Thresh depends on that difference.
    v.integer = v.numeric && value->type == SYM_INTEGER;
    return v;
}

// The fundamental an indexed parameter names: none means the first.
int fundamental_of(int index) { return index == 0 ? 1 : index; }

} // namespace

// The names, help texts, access, units and types that users see. A new parameter needs an entry
// here and either a field row below or a case of its own in own_param_of. InputFreqForMixer and
// InputFreq are two names for one id and so fill the same field, as do Oversample and
// FundOversample.
ParamDef SpectralParams[] = {
    {kFreq, "Freq", 0, "Frequency of fundamental", kChangeable, gHertz, kIndexedReal},
    {kSS_Freq, "SS_Freq", 0, "Small signal mixer frequency", kChangeable, gHertz, kReal},
    {kOrder, "Order", 0, "Maximum order of fundamental to be considered", kChangeable, nullptr, kIndexedInt},
    {kMaxOrder, "MaxOrder", 0, "Maximum combined order to be considered", kChangeable, nullptr, kInt},
    {kSweepVar, "SweepVar", 0, "Name of variable or parameter to be swept", kFixed, nullptr, kText},
    {kSweepPlan, "SweepPlan", 0, "Instance/path name for sweep values (repeatable)", kFixed, nullptr, kNameList},
    {kSS_Plan, "SS_Plan", 0, "Instance/path name for small-signal freq values (repeatable)", kFixed, nullptr,
     kNameList},
    {kOscPortName, "OscPortName", 0, "Oscillator port used to break feedback loop", kFixed, nullptr, kText},
    {kMaxIters, "MaxIters", 0, "Max number of iterations", kFixed, nullptr, kInt},
    {kNestLevel, "NestLevel", 0, "Levels of subcircuits to output", kFixed, nullptr, kInt},
    {kStatusLevel, "StatusLevel", 0, "Degree of annotation", kFixed, nullptr, kInt},
    {kGuardThresh, "GuardThresh", 0, "Guard threshold", kFixed, nullptr, kReal},
    {kSS_Thresh, "SS_Thresh", 0, "Small signal spectral threshold", kFixed, nullptr, kReal},
    {kSamanskiiConstant, "SamanskiiConstant", 0, "Samanskii constant", kFixed, nullptr, kReal},
    {kRestart, "Restart", 0, "Do not use last solution as initial guess", kFixed, nullptr, kYesNo},
    {kSaveResults, "SaveResults", 0, "Save results to rawfile", kFixed, nullptr, kYesNo},
    {kOutputAllSolns, "OutputAllSolns", 0, "Output spectra at all computed steps when sweeping", kFixed, nullptr,
     kYesNo},
    {kMaxStepRatio, "MaxStepRatio", 0, "Ratio of maximum to given number of steps", kFixed, nullptr, kReal},
    {kMaxShrinkage, "MaxShrinkage", 0, "Maximum step shrinkage", kFixed, nullptr, kReal},
    {kUseRelaxation, "UseRelaxation", 0, "Use harmonic relaxation, uses less memory, less robust", kFixed, nullptr,
     kYesNo},
    {kUseDeflation, "UseDeflation", 0, "Use deflation during continuation--slower, more robust", kFixed, nullptr,
     kYesNo},
    {kArcMaxStep, "ArcMaxStep", 0, "Maximum arc-length step", kFixed, nullptr, kReal},
    {kArcLevelMaxStep, "ArcLevelMaxStep", 0, "Maximum arc-length step for source-level continuation", kFixed, nullptr,
     kReal},
    {kArcMinValue, "ArcMinValue", 0, "Minimum value for parameter during arclength continuation", kFixed, nullptr,
     kReal},
    {kArcMaxValue, "ArcMaxValue", 0, "Maximum value for parameter during arclength continuation", kFixed, nullptr,
     kReal},
    {kOversample, "Oversample", 0, "Oversampling ratio for FFT", kFixed, nullptr, kIndexedReal},
    {kOversample, "FundOversample", 0, "Oversampling ratio for FFT", kFixed, nullptr, kIndexedReal},
    {kOutVar, "OutVar", 0, "Variable or parameter to output (repeatable)", kOutput, nullptr, kText},
    {kPackFFT, "PackFFT", 0, "Pack FFT in multi-tone analysis", kFixed, nullptr, kYesNo},
    {kUseAllSS_Freqs, "UseAllSS_Freqs", 0, "Solve for all small signal mixer sidebands (requires more memory)", kFixed,
     nullptr, kYesNo},
    {kMergeSS_Freqs, "MergeSS_Freqs", 0, "Merge small- and large-signal solutions", kFixed, nullptr, kYesNo},
    {kIgnoreOscErrors, "IgnoreOscErrors", 0, "Continue sweep even after oscillation convergence error", kFixed,
     nullptr, kYesNo},
    {kResetOsc, "ResetOsc", 0, "Reset initial oscillator envelope solution", kFixed, nullptr, kYesNo},
    {kEnvNoise, "EnvNoise", 0, "Add noise sources during envelope simulation", kFixed, nullptr, kYesNo},
    {kOutputBudgetIV, "OutputBudgetIV", 0, "Output top-level pin currents and voltages", kFixed, nullptr, kYesNo},
    {kUseKrylov, "UseKrylov", 0, "Use Krylov solver", kFixed, nullptr, kYesNo},
    {kAWHB_WindowSize, "AWHB_WindowSize", 0, "AWHB window size", kFixed, nullptr, kInt},
    {kUseInitialAWHB, "UseInitialAWHB", 0, "Use initial AWHB stage before Krylov", kFixed, nullptr, kYesNo},
    {kKrylovUseFlexPreconditioner, "KrylovUseFlexPreconditioner", 0, "Use FlexBlock preconditioner for Krylov", kFixed,
     nullptr, kYesNo},
    {kKrylovTightTol, "KrylovTightTol", 0, "GMRES tolerance", kFixed, nullptr, kReal},
    {kGMRES_Restart, "GMRES_Restart", 0, "GMRES iterations before auto-restart", kFixed, nullptr, kInt},
    {kKrylovMaxIters, "KrylovMaxIters", 0, "Maximum number of GMRES iterations", kFixed, nullptr, kInt},
    {kKrylovUsePacking, "KrylovUsePacking", 0, "Use Krylov spectral packing", kFixed, nullptr, kYesNo},
    {kKrylovPackingThresh, "KrylovPackingThresh", 0, "Krylov bandwidth threshold", kFixed, nullptr, kReal},
    {kKrylovUseGMRES_Float, "KrylovUseGMRES_Float", 0, "Use floats to store GMRES vectors", kFixed, nullptr, kYesNo},
    {kKrylovSS_Tol, "KrylovSS_Tol", 0, "Krylov tol. for small-sig spectral / noise analysis", kFixed, nullptr, kReal},
    {kGMRES_Thresh, "GMRES_Thresh", 0, "GMRES Packing Threshold", kFixed, nullptr, kReal},
    {kKrylovSolver, "KrylovSolver", 0, "0:GS_GMRES, 1:GSR_GMRES, 2:HA_GMRES, 3:TFQMR", kFixed, nullptr, kInt},
    {kKrylovLooseIters, "KrylovLooseIters", 0, "Min. number of iterations to invoke loose tolerance", kFixed, nullptr,
     kInt},
    {kKrylovLooseTol, "KrylovLooseTol", 0, "Loose tolerance for Krylov loop", kFixed, nullptr, kReal},
    {kKrylovConvRatio, "KrylovConvRatio", 0, "Convergence ratio used in aborting GMRES", kFixed, nullptr, kReal},
    {kOutFile, "OutFile", 0, "File name for saved HB solution", kFixed, nullptr, kText},
    {kInFile, "InFile", 0, "Name of file to load initial HB solution from", kFixed, nullptr, kText},
    {kBandwidthForNoise, "BandwidthForNoise", 0, "Bandwidth for spectral noise analysis", kChangeable, gHertz, kReal},
    {kFreqForNoise, "FreqForNoise", 0, "Noise frequency for spectral noise analysis", kChangeable, gHertz, kReal},
    {kNoiseFreqPlan, "NoiseFreqPlan", 0, "Instance/path name for noise sweep values (repeatable)", kFixed, nullptr,
     kNameList},
    {kNoisecon, "Noisecon", 0, "Instance/path name for noisecon items (repeatable)", kFixed, nullptr, kNameList},
    {kTempForNoise, "TempForNoise", 0, "Temperature for spectral noise analysis", kChangeable, gCelsius, kReal},
    {kPhaseNoise, "PhaseNoise", 0, "Specify noise frequency as offset from oscillation frequency", kFixed, nullptr,
     kYesNo},
    {kNoisyTwoPort, "NoisyTwoPort", 0, "Compute noisy two-port parameters: Sopt, Rn and NFmin", kFixed, nullptr,
     kYesNo},
    {kFM_Noise, "FM_Noise", 0, "Consider AM to FM conversion in oscillator phase noise analysis", kFixed, nullptr,
     kYesNo},
    {kInputFreq, "InputFreqForMixer", 0, "Input frequency for desired SSB mixing term", kChangeable, gHertz, kReal},
    {kInputFreq, "InputFreq", 0, "Input frequency for desired SSB mixing term", kChangeable, gHertz, kReal},
    {kIncludePortNoise, "IncludePortNoise", 0, "Include port noise in noise voltage and currents", kFixed, nullptr,
     kYesNo},
    {kNoiseNode, "NoiseNode", 0, "Nodename to compute noise voltage (repeatable)", kFixed, nullptr, kText},
    {kNoiseInputPort, "NoiseInputPort", 0, "Input port for noise figure calculation", kFixed, nullptr, kInt},
    {kNoiseOutputPort, "NoiseOutputPort", 0, "Output port for noise figure calculation", kFixed, nullptr, kInt},
    {kSortNoise, "SortNoise", 0, "Sort Noise Contribution by: Value/1, Name/2 (default: 0/NoOutput)", kFixed, nullptr,
     kInt},
    {kNoiseThresh, "NoiseThresh", 0, "Noise Contribution Threshold", kFixed, nullptr, kReal},
    {kCalcS_Params, "CalcS_Params", 0, "Calculate \"large-signal\" S-params", kFixed, nullptr, kYesNo},
    {kP2D_FileName, "P2D_FileName", 0, "Name for P2D file", kFixed, nullptr, kText},
    {kLSSP_FreqPlan, "LSSP_FreqPlan", 0, "Instance/path name for frequency sweep values for P2D files (repeatable)",
     kFixed, nullptr, kNameList},
    {kLSSP_PowerPlan, "LSSP_PowerPlan", 0, "Instance/path name for power sweep values for P2D files (repeatable)",
     kFixed, nullptr, kNameList},
    {kUseGear, "UseGear", 0, "Use Gear's method for envelope integration", kFixed, nullptr, kYesNo},
    {kEnvIntegOrder, "EnvIntegOrder", 0, "Numerical integration order for envelope", kFixed, nullptr, kInt},
    {kEnvBandwidth, "EnvBandwidth", 0, "Envelope relative bandwidth (default = .1)", kFixed, nullptr, kReal},
    {kSweepOffset, "SweepOffset", 0, "Sweep variable offset", kFixed, nullptr, kReal},
    {kEnvWarnPoorFit, "EnvWarnPoorFit", 0, "Enables warning of poor envelope fits", kFixed, nullptr, kYesNo},
    {kEnvUsePoorFit, "EnvUsePoorFit", 0, "Use poor fits instead of constant values", kFixed, nullptr, kYesNo},
    {kEnvSkipDC_Fit, "EnvSkipDC_Fit", 0, "Don't do pole/zero fittting for baseband", kFixed, nullptr, kYesNo},
    {kEnvRelTrunc, "EnvRelTrunc", 0, "Relative truncation factor for Envelope fitting", kFixed, nullptr, kReal},
    {kEnvAbsTrunc, "EnvAbsTrunc", 0, "Absolute truncation factor for Envelope fitting", kFixed, nullptr, kReal},
    {kDoGainComp, "DoGainComp", 0, "Perform XdB Gain Compression Analysis", kFixed, nullptr, kYesNo},
    {kGC_XdB, "GC_XdB", 0, "Specifies dB of compression to solve for", kChangeable, nullptr, kReal},
    {kGC_InputPort, "GC_InputPort", 0, "Input port for XdBgc analysis", kFixed, nullptr, kInt},
    {kGC_OutputPort, "GC_OutputPort", 0, "Output port for XdBgc analysis", kFixed, nullptr, kInt},
    {kGC_InputFreq, "GC_InputFreq", 0, "Driving frequency at input port for XdBgc analysis", kChangeable, nullptr,
     kReal},
    {kGC_OutputFreq, "GC_OutputFreq", 0, "Driving frequency at output port for XdBgc analysis", kChangeable, nullptr,
     kReal},
    {kGC_InputPowerTol, "GC_InputPowerTol", 0, "Input power tolerance for XdBgc analysis", kFixed, nullptr, kReal},
    {kGC_OutputPowerTol, "GC_OutputPowerTol", 0, "Output power tolerance for XdBgc analysis", kFixed, nullptr, kReal},
    {kGC_MaxInputPower, "GC_MaxInputPower", 0, "Max input power (in dBm) for XdBgc analysis", kFixed, nullptr, kReal},
    {kLSSP_FreqAtPort, "LSSP_FreqAtPort", 0, "LSSP frequency at a given port", kFixed, nullptr, kTypeOneIndex},
    {kDevOpPtLevel, "DevOpPtLevel", 0, "Levels of DC Operating Point Data to output", kFixed, nullptr, kInt},
    {kSaveToDataset, "SaveToDataset", 0, "Turn Analysis output to Dataset on or off", kFixed, nullptr, kYesNo},
};
// Ties the table to the count declared outside this file, so an entry added or removed without
// changing the count does not compile. A second name for the same id counts as an entry of its
// own.
static_assert(std::size(SpectralParams) == kSpectralParamCount);

namespace {

// Looks the name up by id, so that the messages of the combination checks follow the table when a
// parameter is renamed there.
const char *param_name(int id) { return GetAnalysisParamName(&gSpectralDescriptor, id); }

using fields::FieldCheck;

// The parameters a harmonic-balance record reads through its rows (its
// defaults stand in the record's type, which other analyses copy and build).
const fields::ParamField kSpectralFields[] = {
    ZV_FIELD(SpectralAnalysis, kSweepPlan, TextList, SweepPlan, {}, .expect = kExpectInstance),
    ZV_FIELD(SpectralAnalysis, kSS_Plan, TextList, SS_Plan, {}, .expect = kExpectInstance),
    ZV_FIELD(SpectralAnalysis, kNoiseFreqPlan, TextList, NoiseFreqPlan, {}, .expect = kExpectInstance),
    ZV_FIELD(SpectralAnalysis, kNoisecon, TextList, Noisecon, {}, .expect = kExpectInstance),
    ZV_FIELD(SpectralAnalysis, kLSSP_FreqPlan, TextList, LSSP_FreqPlan, {}, .expect = kExpectInstance),
    ZV_FIELD(SpectralAnalysis, kLSSP_PowerPlan, TextList, LSSP_PowerPlan, {}, .expect = kExpectInstance),
    ZV_FIELD(SpectralAnalysis, kOscPortName, Text, OscPortName, {}, .expect = kExpectInstance),
    ZV_FIELD(SpectralAnalysis, kOutVar, TextList, OutVar, {}),
    ZV_FIELD(SpectralAnalysis, kNoiseNode, TextList, NoiseNode, {}),
    ZV_FIELD(SpectralAnalysis, kOutFile, Text, OutFile, {}),
    ZV_FIELD(SpectralAnalysis, kInFile, Text, InFile, {}),
    ZV_FIELD(SpectralAnalysis, kP2D_FileName, Text, P2D_FileName, {}),
    ZV_FIELD(SpectralAnalysis, kMaxIters, Rounded, MaxIters, {}, .check = FieldCheck::Positive),
    ZV_FIELD(SpectralAnalysis, kNestLevel, Rounded, NestLevel, {}),
    ZV_FIELD(SpectralAnalysis, kStatusLevel, Rounded, StatusLevel, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(SpectralAnalysis, kGuardThresh, Real, GuardThresh, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(SpectralAnalysis, kSS_Thresh, Real, SS_Thresh, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(SpectralAnalysis, kSamanskiiConstant, Real, SamanskiiConstant, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(SpectralAnalysis, kArcMaxStep, Real, ArcMaxStep, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(SpectralAnalysis, kArcLevelMaxStep, Real, ArcLevelMaxStep, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(SpectralAnalysis, kNoiseThresh, Real, NoiseThresh, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(SpectralAnalysis, kRestart, Rounded, Restart, {}, .expect = kExpectYesNo),
    ZV_FIELD(SpectralAnalysis, kIgnoreOscErrors, Rounded, IgnoreOscErrors, {}, .expect = kExpectYesNo),
    ZV_FIELD(SpectralAnalysis, kResetOsc, Rounded, ResetOsc, {}, .expect = kExpectYesNo),
    ZV_FIELD(SpectralAnalysis, kEnvNoise, Rounded, EnvNoise, {}, .expect = kExpectYesNo),
    ZV_FIELD(SpectralAnalysis, kUseGear, Rounded, UseGear, {}, .expect = kExpectYesNo),
    ZV_FIELD(SpectralAnalysis, kSaveResults, Rounded, SaveResults, {}),
    ZV_FIELD(SpectralAnalysis, kOutputAllSolns, Rounded, OutputAllSolns, {}),
    ZV_FIELD(SpectralAnalysis, kUseRelaxation, Rounded, UseRelaxation, {}),
    ZV_FIELD(SpectralAnalysis, kUseDeflation, Rounded, UseDeflation, {}),
    ZV_FIELD(SpectralAnalysis, kAWHB_WindowSize, Rounded, AWHB_WindowSize, {}),
    ZV_FIELD(SpectralAnalysis, kGMRES_Restart, Rounded, GMRES_Restart, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovMaxIters, Rounded, KrylovMaxIters, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovLooseIters, Rounded, KrylovLooseIters, {}),
    ZV_FIELD(SpectralAnalysis, kEnvIntegOrder, Rounded, EnvIntegOrder, {}),
    ZV_FIELD(SpectralAnalysis, kGC_InputPort, Rounded, GC_InputPort, {}),
    ZV_FIELD(SpectralAnalysis, kGC_OutputPort, Rounded, GC_OutputPort, {}),
    ZV_FIELD(SpectralAnalysis, kPackFFT, Rounded, PackFFT, {}, .flags = fields::kFieldNonzero),
    ZV_FIELD(SpectralAnalysis, kNoiseInputPort, Rounded, NoiseInputPort, ZV_GIVEN_INT(SpectralAnalysis, NoiseInputPortGiven)),
    ZV_FIELD(SpectralAnalysis, kNoiseOutputPort, Rounded, NoiseOutputPort, ZV_GIVEN_INT(SpectralAnalysis, NoiseOutputPortGiven)),
    ZV_FIELD(SpectralAnalysis, kMaxStepRatio, Real, MaxStepRatio, {}, .check = FieldCheck::AboveOne),
    ZV_FIELD(SpectralAnalysis, kMaxShrinkage, Real, MaxShrinkage, {}, .check = FieldCheck::OpenUnit),
    ZV_FIELD(SpectralAnalysis, kArcMinValue, Real, ArcMinValue, ZV_GIVEN_INT(SpectralAnalysis, ArcMinValueGiven)),
    ZV_FIELD(SpectralAnalysis, kArcMaxValue, Real, ArcMaxValue, ZV_GIVEN_INT(SpectralAnalysis, ArcMaxValueGiven)),
    ZV_FIELD(SpectralAnalysis, kSweepOffset, Real, SweepOffset, ZV_GIVEN_INT(SpectralAnalysis, SweepOffsetGiven)),
    ZV_FIELD(SpectralAnalysis, kUseAllSS_Freqs, YesNo, UseAllSS_Freqs, {}),
    ZV_FIELD(SpectralAnalysis, kMergeSS_Freqs, YesNo, MergeSS_Freqs, {}),
    ZV_FIELD(SpectralAnalysis, kOutputBudgetIV, YesNo, OutputBudgetIV, {}),
    ZV_FIELD(SpectralAnalysis, kUseKrylov, YesNo, UseKrylov, {}),
    ZV_FIELD(SpectralAnalysis, kUseInitialAWHB, YesNo, UseInitialAWHB, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovUseFlexPreconditioner, YesNo, KrylovUseFlexPreconditioner, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovUsePacking, YesNo, KrylovUsePacking, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovUseGMRES_Float, YesNo, KrylovUseGMRES_Float, {}),
    ZV_FIELD(SpectralAnalysis, kPhaseNoise, YesNo, PhaseNoise, {}),
    ZV_FIELD(SpectralAnalysis, kNoisyTwoPort, YesNo, NoisyTwoPort, {}),
    ZV_FIELD(SpectralAnalysis, kFM_Noise, YesNo, FM_Noise, {}),
    ZV_FIELD(SpectralAnalysis, kIncludePortNoise, YesNo, IncludePortNoise, {}),
    ZV_FIELD(SpectralAnalysis, kCalcS_Params, YesNo, CalcS_Params, {}),
    ZV_FIELD(SpectralAnalysis, kEnvWarnPoorFit, YesNo, EnvWarnPoorFit, {}),
    ZV_FIELD(SpectralAnalysis, kEnvUsePoorFit, YesNo, EnvUsePoorFit, {}),
    ZV_FIELD(SpectralAnalysis, kEnvSkipDC_Fit, YesNo, EnvSkipDC_Fit, {}),
    ZV_FIELD(SpectralAnalysis, kDoGainComp, YesNo, DoGainComp, {}),
    ZV_FIELD(SpectralAnalysis, kSaveToDataset, YesNo, SaveToDataset, {}),
    ZV_FIELD(SpectralAnalysis, kSS_Freq, Real, SS_Freq, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovTightTol, Real, KrylovTightTol, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovPackingThresh, Real, KrylovPackingThresh, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovSS_Tol, Real, KrylovSS_Tol, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovLooseTol, Real, KrylovLooseTol, {}),
    ZV_FIELD(SpectralAnalysis, kKrylovConvRatio, Real, KrylovConvRatio, {}),
    ZV_FIELD(SpectralAnalysis, kBandwidthForNoise, Real, BandwidthForNoise, {}),
    // A new noise frequency makes the noise sidebands anew.
    ZV_FIELD(SpectralAnalysis, kFreqForNoise, Real, FreqForNoise, {}, .recompute = 0x4),
    ZV_FIELD(SpectralAnalysis, kEnvBandwidth, Real, EnvBandwidth, {}),
    ZV_FIELD(SpectralAnalysis, kGC_InputPowerTol, Real, GC_InputPowerTol, {}),
    ZV_FIELD(SpectralAnalysis, kGC_OutputPowerTol, Real, GC_OutputPowerTol, {}),
    ZV_FIELD(SpectralAnalysis, kGC_MaxInputPower, Real, GC_MaxInputPower, {}),
    ZV_FIELD(SpectralAnalysis, kInputFreq, Real, InputFreq, ZV_GIVEN_INT(SpectralAnalysis, InputFreqGiven)),
    ZV_FIELD(SpectralAnalysis, kGC_InputFreq, Real, GC_InputFreq, ZV_GIVEN_INT(SpectralAnalysis, GC_InputFreqGiven)),
    ZV_FIELD(SpectralAnalysis, kGC_OutputFreq, Real, GC_OutputFreq, ZV_GIVEN_INT(SpectralAnalysis, GC_OutputFreqGiven)),
    ZV_FIELD(SpectralAnalysis, kTempForNoise, Real, TempForNoise, {}, .flags = fields::kFieldCelsius),
    ZV_FIELD(SpectralAnalysis, kEnvRelTrunc, Real, EnvRelTrunc, {}, .check = FieldCheck::Positive),
    ZV_FIELD(SpectralAnalysis, kEnvAbsTrunc, Real, EnvAbsTrunc, {}, .check = FieldCheck::Positive),
    ZV_FIELD(SpectralAnalysis, kKrylovSolver, Exact, KrylovSolver, {}, .check = FieldCheck::UpTo, .expect = kExpectReal, .high = 3),
    ZV_FIELD(SpectralAnalysis, kSortNoise, Exact, SortNoise, {}, .check = FieldCheck::UpTo, .expect = kExpectReal, .high = 2),
    ZV_FIELD(SpectralAnalysis, kDevOpPtLevel, Rounded, DevOpPtLevel, {}, .check = FieldCheck::UpTo, .high = 5),
    ZV_FIELD(SpectralAnalysis, kGC_XdB, Real, GC_XdB, {}, .check = FieldCheck::NonNegative, .refusal = kPositive),
};

// What no row describes: the fundamentals' indexed values, the orders the
// pre-scan takes, a sweep name that only a text sets, the GMRES threshold,
// the port frequencies, and the switches some parameters turn on before
// their row reads them.
OwnParam own_param_of(SpectralAnalysis *hb, const AnalysisParamView &p)
{
    ParsedValue v = parse_value(p.value);
    // Each case ends in one of three ways: own_param() when the value was dealt with here,
    // own_param(message) when it is refused, or kRowParam to let the field row store it. A case
    // that breaks out of the switch has only raised a flag, and the row must still read the value.
    switch (p.id) {
    case kFreq:
        // A negative index has to stop here, since index - 1 would otherwise address memory before
        // the first fundamental. Too large an index cannot arrive, because the pre-scan sized
        // Funds for the highest Freq index.
        if (p.index < 0)
            return own_param(kIndexPositive);
        // Hertz while parsing; every fundamental becomes rad/s once, after the pass.
        return own_param(read_analysis_number(p.value, AnalysisRange::Positive,
                                              &hb->Funds[fundamental_of(p.index) - 1].Omega));
    case kOrder: {
        if (p.index < 0)
            return own_param(kIndexPositive);
        if (!v.numeric)
            return own_param(kExpectReal);
        int order = fields::rounded_int(v.number);
        // Zero is accepted at creation. Only negative orders are refused.
        if (order < 0)
            return own_param(kNotNegative);
        int n = fundamental_of(p.index);
        // An order for a fundamental that does not exist is dropped without a message, yet the
        // pre-scan has already counted it. With two fundamentals, Order[3]=7 sets no fundamental,
        // but MaxOrder still becomes 7 if it was not given and no other Order is larger.
        if (n <= hb->NumFunds)
            hb->Funds[n - 1].Order = order;
        return own_param();
    }
    case kMaxOrder: // taken in the pre-scan
        if (!v.numeric)
            return own_param(kExpectReal);
        // The value was stored before this pass, so only its sign is checked here. A negative one
        // had no effect in the pre-scan, whose maximum starts at -1.
        return own_param(fields::rounded_int(v.number) < 0 ? kNotNegative : nullptr);
    case kSweepVar:
        // A value that is not text leaves SweepVar empty without a message here. If a SweepPlan
        // was given, combination_error then reports that the two must come together.
        if (v.text)
            hb->SweepVar = v.text;
        return own_param();
    case kOversample: {
        if (p.index < 0)
            return own_param(kIndexPositive);
        // Stored after the pass: the unindexed value fills the fundamentals
        // without their own, and an index beyond them has nothing to set.
        double checked;
        // Only the range check counts here, and the number read is thrown away. A refusal is
        // recorded in this way before the later loop, which skips bad values silently.
        return own_param(read_analysis_number(p.value, AnalysisRange::AtLeastOne, &checked));
    }
    case kGMRES_Thresh:
        // Only a real literal: an integer here is taken for a mistyped count.
        if (!v.numeric || v.integer)
            return own_param(kExpectReal);
        // A real 0.0 is accepted but leaves the threshold marked as not given. A negative value
        // counts as given and is stored as 0, so -1.5 gives GMRES_ThreshGiven = 1 and GMRES_Thresh
        // = 0.
        if (v.number != 0) {
            hb->GMRES_ThreshGiven = 1;
            hb->GMRES_Thresh = std::max(v.number, 0.0);
        }
        return own_param();
    case kLSSP_FreqAtPort:
        // The index is the port number here, so a missing one cannot fall back to 1 as it does for
        // the fundamentals.
        if (p.index == 0)
            return own_param("Expected only one dimension for parameter `%s'.\n");
        if (p.index < 0)
            return own_param(kPositive);
        if (!v.numeric)
            return own_param(kExpectReal);
        // New entries go to the front, and both the change and the query stop at the first entry
        // with a matching port. When a port is given twice, the later value is therefore the one
        // they see. The frequency is kept as given, without the factor 2 pi.
        hb->PortFreqList.insert(hb->PortFreqList.begin(), PortFreq{v.number, p.index});
        return own_param();
    case kSS_Freq:
    // Either small-signal parameter is enough to ask for the mixer analysis. Control then goes to
    // the row, which stores the frequency or the plan name.
    case kSS_Plan: hb->SmallSignal = 1; break;
    case kNoiseFreqPlan:
    case kFreqForNoise:
    // These three ask for the noise analysis and also record that a noise frequency was given.
    // Noisecon below only asks for the analysis.
    case kInputFreq: hb->SpectralNoise = hb->SpectralNoiseFreqGiven = 1; break;
    case kNoisecon: hb->SpectralNoise = 1; break;
    // Naming a P2D file implies the S-parameter calculation, so combination_error applies its
    // exclusions and plan checks even when CalcS_Params itself was not given.
    case kP2D_FileName: hb->CalcS_Params = 1; break;
    default: break;
    }
    return kRowParam;
}

// The checks across parameters after the pass: null, or the message as given
// (with `%s` already filled where it names parameters).
std::string combination_error(SpectralAnalysis *hb)
{
    // The comparison is true when exactly one of the two is empty. Giving both or neither passes.
    if (hb->SweepVar.empty() != hb->SweepPlan.empty()) {
        std::string text = "`";
        return text + param_name(kSweepPlan) + "' and `" + param_name(kSweepVar) + "' parameters must both be given.\n";
    }
    // The limits are compared only when both were given, since a lone limit would be measured
    // against a default. Equal limits are refused as well, because the test asks for strictly
    // less.
    if (hb->ArcMinValueGiven && hb->ArcMaxValueGiven && !(hb->ArcMinValue < hb->ArcMaxValue))
        return std::string("Value of `") + param_name(kArcMinValue) + "' is not less than value of `" +
               param_name(kArcMaxValue) + "'.\n";
    if (!hb->SaveResults)
        hb->OutputAllSolns = 0;
    // Messages kept here do not end the checks, so a combination error found further down is
    // reported in their place. A later deferred message also replaces an earlier one.
    std::string deferred;
    // The exclusions below rely on flags raised while the parameters were read. That is why they
    // can be tested only after the whole pass, whatever order the parameters came in.
    if (hb->CalcS_Params) {
        hb->OutputAllSolns = 0;
        if (hb->DoGainComp)
            return "Cannot perform both XdB gain compression and large-signal \n        S-parameter simulations.\n";
        if (hb->SpectralNoise)
            return "Cannot perform both nonlinear noise and large-signal \n        S-parameter simulations.\n";
        if (hb->SmallSignal)
            return "Cannot perform both small-signal mixer and large-signal \n        S-parameter simulations.\n";
        if (!hb->OscPortName.empty())
            return "Cannot perform both oscillator and large-signal\n        S-parameter simulations.\n";
        if (!hb->P2D_FileName.empty()) {
            // With neither plan given, the power message overwrites this one and is the only one
            // of the two the user may see. The missing plans matter only when a P2D file is to be
            // written.
            if (hb->LSSP_FreqPlan.empty())
                deferred = "No frequency sweep specified.  A frequency sweep must be specified\n"
                           "        to create a P2D file.\n";
            if (hb->LSSP_PowerPlan.empty())
                deferred = "No power sweep specified.  A power sweep must be specified\n"
                           "        to create a P2D file.\n";
        }
        if (hb->Funds[0].Omega == 0)
            hb->Funds[0].Omega = 1e9;
    }
    // Reached together with CalcS_Params only when that is off, since the pair was refused above.
    if (hb->DoGainComp) {
        if (hb->SmallSignal)
            return "Cannot perform both small-signal mixer and XdB gain compression.";
        if (!hb->OscPortName.empty())
            return "Cannot perform both oscillator and XdB gain compression.";
        // Both frequencies are tested by their given marks and not by their values, so the
        // defaults in the record cannot pass for user input.
        if (!hb->GC_InputFreqGiven)
            return "GC_InputFreq must be specified for XdB gain compression analysis.";
        if (!hb->GC_OutputFreqGiven)
            return "GC_OutputFreq must be specified for XdB gain compression analysis.";
        if (!hb->SweepVar.empty())
            return "XdB gain compression analysis can only be swept by a controllor.";
        hb->OutputAllSolns = 0;
    }
    // The comparison ignores case, so `Freq` and `FREQ` are refused like `freq`.
    if (!hb->SweepVar.empty() && strcasecmp(hb->SweepVar.c_str(), "freq") == 0)
        return std::string("The value of `") + param_name(kSweepVar) +
               "' cannot depend upon the `freq' variable.\n        This is a reserved dependent variable used to "
               "evaluate\n        the frequency-dependent devices.\n";
    // Frequencies were kept in hertz while parsing: each becomes rad/s here, once.
    hb->SS_Freq *= kTwoPi;
    for (int n = hb->NumFunds - 1; n >= 0; --n) {
        // Freq accepts only positive numbers, so a zero here can only mean that none was given.
        // With Freq[1] and Freq[3] alone there are three fundamentals, and the second one leads to
        // this message.
        if (hb->Funds[n].Omega != 0)
            hb->Funds[n].Omega *= kTwoPi;
        else
            deferred = "Fundamental frequency 0 or not given.";
    }
    // An empty string means that all checks passed and the frequencies are now in rad/s.
    return deferred;
}

} // namespace

// Up to 4 the window is n itself, from 5 to 16 it is 4, and above that 8. So 3 gives 3, 10 gives 4
// and 17 gives 8. Zero and negative n come back unchanged.
int GetDefaultWinSize(int n) { return n <= 4 ? n : n <= 16 ? 4 : 8; }

// Builds the record in a fixed order: the pre-scan sizes the fundamentals, the main pass assigns
// values, the oversampling ratios are filled in, and the combination checks finish with the change
// to rad/s. It returns the record, which SpectralFree releases, or null with a message in *error.
// `error` must not be null.
SpectralAnalysis *CreateSpectralAnalysisFromViews(const char *name, int count, const AnalysisParamView *params,
                                                  char **error)
{
    *error = nullptr;
    auto *hb = new (std::nothrow) SpectralAnalysis;
    // This failure is printed at once and leaves *error null. A caller can tell it from a refused
    // parameter, which sets *error and prints nothing here.
    if (!hb) {
        PrintErrorMessages(kLevelMemory, nullptr, "    Insufficient memory.\n");
        return nullptr;
    }
    hb->Name = name ? name : "";
    // Only a default taken from the circuit. It has to come before the main pass, so that a given
    // StatusLevel replaces it.
    hb->StatusLevel = gCircuit ? gCircuit->Verbose : 0;
    // The single way out for refused input: it makes the message and deletes the unfinished
    // record. Without a parameter name the text is already complete and goes through "%s", so that
    // a percent sign in it is not read as a format.
    auto fail = [&](const char *text, const char *parameter) -> SpectralAnalysis * {
        *error = parameter ? analysis_param_message(text, parameter) : analysis_param_message("%s", text);
        delete hb;
        return nullptr;
    };
    // Pre-scan: the number of fundamentals, the largest Order and MaxOrder.
    int largest_order = -1, given_max_order = -1;
    // Parameters may come in any order, so Order[2] can stand before Freq[2]. Funds must have its
    // final size before the main pass writes to it, which is why the count is found in a loop of
    // its own.
    for (int i = 0; i < count; ++i) {
        const AnalysisParamView &p = params[i];
        ParsedValue v = parse_value(p.value);
        // Checked before the index can raise NumFunds, since Funds is allocated with that many
        // entries.
        if (p.id == kFreq && p.index > kMaxFundamentals)
            return fail(kTooManyFundamentals, p.name ? p.name : "Freq");
        if (p.id == kOversample && p.index > kMaxFundamentals)
            return fail(kTooManyFundamentals, p.name ? p.name : "Oversample");
        // Only a Freq index adds fundamentals. Order and Oversample never do, and a Freq without
        // an index counts on the record starting with at least one.
        if (p.id == kFreq && p.index > 0)
            hb->NumFunds = std::max(hb->NumFunds, p.index);
        // Values that are not numbers are skipped here without a message, because the main pass
        // refuses them.
        if ((p.id == kOrder || p.id == kMaxOrder) && v.numeric) {
            int value = fields::rounded_int(v.number);
            (p.id == kOrder ? largest_order : given_max_order) =
                std::max(p.id == kOrder ? largest_order : given_max_order, value);
        }
    }
    // A given MaxOrder wins, then the largest Order, then 8. Order[1]=5 and Order[2]=3 without
    // MaxOrder give 5. The starting value of -1 lets a given 0 count as given.
    hb->MaxOrder = given_max_order >= 0 ? given_max_order : largest_order >= 0 ? largest_order : 8;
    // Each fundamental starts with frequency 0, order MaxOrder and oversampling 0. Both zeros mean
    // "not given" and are tested further down, while a fundamental without its own Order keeps
    // MaxOrder.
    hb->Funds.assign(hb->NumFunds, Fundamental{0.0, hb->MaxOrder, 0.0});
    // The main pass goes on after a refused assignment; the last one is reported.
    const char *message = nullptr;
    const char *message_name = nullptr;
    double unindexed_oversample = 1.0;
    // A negative count becomes an empty span. The cast alone would turn it into a huge size.
    std::span<const AnalysisParamView> views{params, static_cast<size_t>(count > 0 ? count : 0)};
    auto own = [&](const AnalysisParamView &p) { return own_param_of(hb, p); };
    // Overwrites any earlier refusal, which is how the last one comes to be reported. A parameter
    // without a name still gets an empty string, because `fail` takes a null name to mean a
    // finished text.
    auto refused = [&](const AnalysisParamView &p, const char *wrong) {
        message = wrong;
        message_name = p.name ? p.name : "";
        return true;
    };
    assign_analysis_params(kSpectralFields, hb, views, own, [](const AnalysisParamView &) {}, refused);
    for (const AnalysisParamView &p : views) {
        double number = 0.0;
        // A zero result from read_analysis_number means that the number was accepted. Refused
        // values already have their message from the main pass and are passed over.
        if (p.id == kOversample && p.index >= 0 && !read_analysis_number(p.value, AnalysisRange::AtLeastOne, &number)) {
            if (p.index == 0)
                unindexed_oversample = number;
            else if (p.index <= hb->NumFunds)
                hb->Funds[p.index - 1].Oversample = number;
        }
    }
    if (message)
        return fail(message, message_name);
    // Has to wait until all parameters are read, since the value without an index may come last. A
    // valid ratio is at least 1, so 0 can only mean unset. With three fundamentals, Oversample=2
    // and Oversample[2]=4 give 2, 4 and 2.
    for (Fundamental &f : hb->Funds)
        if (f.Oversample == 0)
            f.Oversample = unindexed_oversample;
    // Must run exactly once for a record, because it also multiplies the frequencies by 2 pi. It
    // comes after the refusal test so that it sees only accepted values.
    std::string combined = combination_error(hb);
    if (!combined.empty())
        return fail(combined.c_str(), nullptr);
    // The circuit is marked only when the record has passed every check, so a refused analysis
    // leaves no trace on it. Creation also works without a circuit.
    if (gCircuit) {
        gCircuit->HB_AnalysisCreated = 1;
        if (envelope_requested(hb->SweepVar))
            gCircuit->EnvelopeCreated = 1;
    }
    return hb;
}

// The counterpart of the creation above. A null record is accepted.
void SpectralFree(SpectralAnalysis *record) { delete record; }

// Changes one parameter of a finished record, taking frequencies in hertz, and returns 0 or
// kRefused. Only numbers can be set this way. What has to be worked out anew is collected in
// ChangeFlags.
int SpectralChangeParam(SpectralAnalysis *hb, int id, int index, const ip_pvalue *value)
{
    double number = 0.0;
    if (!hb || !analysis_scalar_number(value, &number))
        return kRefused;
    // Used by the cases for fundamentals only. LSSP_FreqAtPort works with the plain index, where 0
    // must not turn into port 1.
    int n = fundamental_of(index);
    switch (id) {
    case kFreq:
        if (hb->FreqDrivenByGuess) {
            PrintErrorMessages(kLevelError, nullptr,
                               "    Analysis `%s':  The `Freq' analysis parameter is\n"
                               "        not allowed to depend on the `freq' variable.\n"
                               "\tThe `freq' variable is a temporary variable used by this\n"
                               "\tanalysis to evaluate frequency-dependent devices.\n"
                               "\tIt is modified internally by this analysis, which is why\n"
                               "\tthe frequency of analysis is not allowed to depend on it.",
                               hb->Name.c_str());
            return kRefused;
        }
        if (hb->WritingFundFreq) {
            PrintErrorMessages(kLevelError, nullptr,
                               "    Analysis `%s':  The `Freq' analysis parameter is\n"
                               "        not allowed to depend on the `_freqN' variables.\n"
                               "\tThe `Freq' parameter determines the `_freqN' variables,\n"
                               "\tso this would be an unallowed circular definition.",
                               hb->Name.c_str());
            return kRefused;
        }
        // A change cannot add fundamentals, so an index beyond the existing ones is refused.
        // Written as !(number > 0), the test turns away NaN along with zero and negative values.
        if (n < 1 || n > hb->NumFunds || !(number > 0))
            return kRefused;
        // The conversion is done on the spot, as the one at creation is long past: 1e9 hertz is
        // stored as about 6.28e9 rad/s.
        hb->Funds[n - 1].Omega = number * kTwoPi;
        // The bits are or-ed in, so those raised by earlier changes stay set.
        hb->ChangeFlags |= 0x3;
        if (gCircuit)
            gCircuit->HB_SolutionValid = 0;
        return 0;
    case kOrder:
    case kMaxOrder: {
        int order = fields::rounded_int(number);
        // Stricter than at creation: an order of 0 is refused here.
        if (order <= 0)
            return kRefused;
        if (id == kOrder) {
            if (n < 1 || n > hb->NumFunds)
                return kRefused;
            hb->Funds[n - 1].Order = order;
        } else {
            // Only the combined limit moves. Fundamentals that took their Order from MaxOrder at
            // creation keep the value they got then, and the index is ignored.
            hb->MaxOrder = order;
        }
        hb->ChangeFlags |= 0x3;
        return 0;
    }
    case kSS_Freq:
        hb->SS_Freq = number * kTwoPi;
        hb->ChangeFlags |= 0x4;
        return 0;
    case kLSSP_FreqAtPort:
        // Only a port that already has an entry can be changed; another one is refused and not
        // added. If a port has several entries, just the first is changed, which is also the one a
        // query reads.
        for (PortFreq &entry : hb->PortFreqList)
            if (entry.port == index) {
                entry.frequency = number;
                return 0;
            }
        return kRefused;
    default: {
        // Every other parameter changes through its row, raising the row's change flags.
        unsigned flags = 0;
        // The flags are taken over only after the row has accepted the value, so a refused change
        // asks for no new work.
        if (modify_analysis_param(SpectralParams, kSpectralFields, hb, id, value, &flags) != 0)
            return kRefused;
        hb->ChangeFlags |= (int)flags;
        return 0;
    }
    }
}

// The reverse of SpectralChangeParam. The result starts out cleared and stays so for a null
// record, a fundamental out of range or a port without an entry, and no error is printed.
void SpectralQueryParam(const SpectralAnalysis *hb, int id, int index, ip_pvalue *result)
{
    *result = ip_pvalue{};
    if (!hb)
        return;
    int n = fundamental_of(index);
    // Tested once here, so that Freq and Order leave the result cleared for a bad index and do not
    // read outside Funds.
    bool fundamental = n >= 1 && n <= hb->NumFunds;
    auto real = [&](double value) {
        result->type = SYM_REAL;
        result->value.r = value;
    };
    auto integer = [&](int value) {
        result->type = SYM_INTEGER;
        result->value.i = value;
    };
    switch (id) {
    case kFreq:
        // Divides by the factor used when storing, so the caller gets hertz back.
        if (fundamental)
            real(hb->Funds[n - 1].Omega / kTwoPi);
        break;
    case kOrder:
        if (fundamental)
            integer(hb->Funds[n - 1].Order);
        break;
    case kMaxOrder:
        integer(hb->MaxOrder);
        break;
    case kSS_Freq:
        real(hb->SS_Freq / kTwoPi);
        break;
    case kLSSP_FreqAtPort:
        for (const PortFreq &entry : hb->PortFreqList)
            if (entry.port == index) {
                real(entry.frequency);
                // Leaves only the loop, so the first matching entry decides. The break after it
                // ends the case.
                break;
            }
        break;
    default:
        query_analysis_param(SpectralParams, kSpectralFields, hb, id, result);
        break;
    }
}

namespace {

// Finds the harmonic-balance record an id refers to. The owner in the id comes first; without an
// id or an owner the circuit's current analysis is taken. The result is null when there is
// neither, and both callers pass that on to functions that accept it.
SpectralAnalysis *record_of(const ceh_id *id)
{
    auto *analysis = id && id->owner ? static_cast<Analysis *>(id->owner)
                                     : gCircuit ? gCircuit->CurrentAnalysis : nullptr;
    // The descriptor must be compared before the cast below, because private_record is an untyped
    // pointer to the harmonic-balance type only for analyses with this descriptor.
    if (!analysis || analysis->descriptor != &gSpectralDescriptor)
        return nullptr;
    return static_cast<SpectralAnalysis *>(analysis->private_record);
}

// Gives 0 when there is no index, which fundamental_of then reads as the first fundamental.
int first_index(const ceh_id *id) { return id && id->n_indices > 0 ? id->indices[0] : 0; }

} // namespace

// The entry for changes made through a symbol id. It works out record, number and index and leaves
// the checks to SpectralChangeParam, including the refusal of a null record.
int SpectralModifyParam(ceh_id *id, ip_pvalue *value)
{
    // No parameter has more than one dimension. Freq[1,2] is refused here, as otherwise its second
    // index would be dropped silently.
    if (id && id->n_indices > 1)
        return kRefused;
    return SpectralChangeParam(record_of(id), analysis_id_number(id), first_index(id), value);
}

// The return value is 0 in every case, so the caller has to look at the type in `result` to see
// whether a value was found.
int SpectralQuery(ip_pvalue *result, int what, ceh_id *id)
{
    if (!result)
        return 0;
    *result = ip_pvalue{};
    // Any other request leaves the cleared result as the answer.
    if (what == kQueryParamValue)
        SpectralQueryParam(record_of(id), analysis_id_number(id), first_index(id), result);
    return 0;
}
