// The harmonic-balance analysis kind: its record, built from the netlist
// parameters, and the entries the analysis framework calls.
#pragma once
#include <string>
#include <vector>

#include "analyses/analyses.h"
// kMaxFundamentals: the frequency tables of the spectral set-up hold at
// most that many fundamentals; a netlist asking for more is refused at
// creation.
#include "fourier/fourier.h"

struct ceh_sensitivity_descriptor;
struct SpectralSensitivityResults;

// The noise of one written point of a spectral-noise plot, as the noise
// functions of output variables read it: noise voltages by node number
// (differential pairs after the nodes), noise currents by branch number,
// and, when the point has port results, each port's noise figure (dB) by
// its position in the port order; the two-port noise parameters when the
// point computed them.
struct SpectralNoiseReadings {
    const double *voltages = nullptr;
    size_t voltage_count = 0;
    const double *currents = nullptr;
    size_t current_count = 0;
    const double *noise_figures = nullptr; // null without port results
    const int *port_numbers = nullptr;
    size_t port_count = 0;
    bool two_port = false;
    double sopt[2] = {0.0, 0.0}; // real and imaginary parts
    double rn = 0.0, nfmin = 0.0;
};

// The step record of an envelope co-simulation, hung on its analysis while
// the framework drives it: the time the next step reaches, the framework's
// time step (0 when it gave none; the step the devices' history is laid out
// for), and the hook that sets the cluster's inputs at each time the walk
// solves, the retried shorter steps included.
struct EnvelopeCosimTime {
    double time = 0.0;
    double framework_step = 0.0;
    void (*set_inputs)(void *context, double time) = nullptr;
    void *context = nullptr;
};

struct Fundamental {
    double Omega = 0.0; // rad/s
    int Order = 0;
    double Oversample = 0.0; // 0 until set; the unindexed value fills it after parsing
};

// One `LSSP_FreqAtPort[p]` entry: the frequency in hertz as given.
struct PortFreq {
    double frequency;
    int port;
};

struct SpectralAnalysis {
    std::string Name;
    int MaxOrder = 8;
    int NumFunds = 1;
    int PackFFT = 1;
    std::vector<Fundamental> Funds;
    double SS_Freq = 1000.0; // rad/s after creation
    int SmallSignal = 0;
    int UseAllSS_Freqs = 1;
    double GuardThresh = 1e-4, SS_Thresh = 0.0, SamanskiiConstant = 2.0;
    int MaxIters = 10;
    double MaxStepRatio = 100.0, MaxShrinkage = 1e-5, ArcMaxStep = 0.0, ArcLevelMaxStep = 0.0;
    int OutputAllSolns = 0, Restart = 1, SaveResults = 1, UseRelaxation = 0, UseDeflation = 0, MergeSS_Freqs = 0;
    int NestLevel = 32767, StatusLevel = 0;
    std::string SweepVar;
    std::vector<std::string> SweepPlan, SS_Plan;
    std::string OscPortName;
    int IgnoreOscErrors = 1, ResetOsc = 0;
    // Bit 0: re-plan the frequencies; bit 1: spectral arrays rebuilt, device
    // spectral initialisation due; bit 2: small-signal or noise frequency
    // changed; bit 3: no usable previous solution.
    int ChangeFlags = 0xf;
    double SweepOffset = 0.0;
    int SweepOffsetGiven = 0, ArcMinValueGiven = 0, ArcMaxValueGiven = 0;
    double ArcMinValue = 0.0, ArcMaxValue = 0.0;
    int OutputBudgetIV = 0;
    std::vector<std::string> OutVar, NoiseNode;
    int UseKrylov = 0, UseInitialAWHB = 0, KrylovUseFlexPreconditioner = 0, KrylovUsePacking = 0;
    int AWHB_WindowSize = -1;
    double KrylovTightTol = 1e-3, KrylovSS_Tol = 1e-10;
    int KrylovSolver = 0;
    double KrylovLooseTol = 0.1;
    int KrylovLooseIters = 50;
    double KrylovConvRatio = 0.9;
    int GMRES_Restart = 10, KrylovMaxIters = 150;
    double KrylovPackingThresh = 1e-8;
    int GMRES_ThreshGiven = 0;
    double GMRES_Thresh = 0.0;
    int KrylovUseGMRES_Float = 0;
    std::string InFile, OutFile;
    int CalcS_Params = 0;
    std::string P2D_FileName;
    std::vector<std::string> LSSP_FreqPlan, LSSP_PowerPlan;
    std::vector<PortFreq> PortFreqList; // newest first
    int DoGainComp = 0;
    double GC_XdB = 1.0;
    int GC_InputPort = 1, GC_InputFreqGiven = 0;
    double GC_InputFreq = 0.0, GC_InputPowerTol = 0.01;
    int GC_OutputPort = 2, GC_OutputFreqGiven = 0;
    double GC_OutputFreq = 0.0, GC_OutputPowerTol = 0.01, GC_MaxInputPower = 100.0;
    int SpectralNoise = 0, FM_Noise = 1, PhaseNoise = 0, NoisyTwoPort = 0, InputFreqGiven = 0;
    double BandwidthForNoise = 1.0, FreqForNoise = 1e6, InputFreq = 1.0; // Hz
    double TempForNoise = 290.0;                                         // kelvin
    int IncludePortNoise = 0;
    std::vector<std::string> NoiseFreqPlan, Noisecon;
    int SortNoise = 0;
    double NoiseThresh = 0.0;
    int NoiseInputPort = 0, NoiseOutputPort = 0, NoiseInputPortGiven = 0, NoiseOutputPortGiven = 0;
    int SpectralNoiseFreqGiven = 0;
    int DevOpPtLevel = 0, SaveToDataset = 1;
    // The envelope settings, kept for the envelope solve.
    int EnvNoise = 0, UseGear = 0, EnvIntegOrder = 2, EnvWarnPoorFit = 1, EnvUsePoorFit = 1, EnvSkipDC_Fit = 0;
    double EnvBandwidth = 0.1, EnvRelTrunc = 0.01, EnvAbsTrunc = 1e-3;
    // Run time: the circuit's `freq` variable is being driven by the initial
    // guess, or a `_freqN` variable is being written from the fundamentals;
    // `Freq` may then not change (it would depend on itself).
    int FreqDrivenByGuess = 0, WritingFundFreq = 0;
    // Run time: the sensitivity request in force (null when none) and its
    // results at the solved point, which the derivative forms of v() and i()
    // read while output variables are written.
    const ceh_sensitivity_descriptor *SensRequest = nullptr;
    const SpectralSensitivityResults *SensResults = nullptr;
    // Run time: the noise record of the spectral-noise point whose output
    // variables are being evaluated (null at any other time).
    const SpectralNoiseReadings *NoiseReadings = nullptr;
    // The resolved plans' points, from set-up.
    std::vector<double> SweepPoints, SS_Points, NoiseFreqPoints, LSSP_FreqPoints, LSSP_PowerPoints;
    // Co-simulation: with a step record each run of the analysis is one
    // envelope step to the record's time, the walk held open between steps
    // (from the first, at time 0, until EndEnvelopeCosim).
    EnvelopeCosimTime *CosimTime = nullptr;
    void *CosimSession = nullptr;
};

extern AnalysisDescriptor gSpectralDescriptor;
extern ParamDef SpectralParams[];
constexpr int kSpectralParamCount = 94;

// Builds the record from the parameter views; null with `error` set (an
// allocated message) when a parameter or a combination is refused.
SpectralAnalysis *CreateSpectralAnalysisFromViews(const char *name, int count, const AnalysisParamView *params,
                                                  char **error);
void SpectralFree(SpectralAnalysis *record);
// The set-up after flattening: the plans' names become their points; a sweep
// or small-signal plan that resolves to nothing turns its part off.
int SpectralSetUpAnalysis(Analysis *analysis);
// A swept or optimised change of one parameter (id, first index or 0): 0 or 5.
int SpectralChangeParam(SpectralAnalysis *hb, int id, int index, const ip_pvalue *value);
// The present value of one parameter; `result` is left empty for the others.
void SpectralQueryParam(const SpectralAnalysis *hb, int id, int index, ip_pvalue *result);
int SpectralModifyParam(ceh_id *id, ip_pvalue *value);
int SpectralQuery(ip_pvalue *result, int what, ceh_id *id);
// The run entry: the solve in the sweep frame; a circuit or request the
// solve cannot handle yet is refused with an error, never reported solved.
// `requests' is the caller's sensitivity request (null for none); the
// output variables' own requests are merged into it.
int RunSpectralAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *requests, const char *title,
                        const char *text, int index);
// Ends the envelope walk a co-simulation holds open on the analysis and
// releases what the run set up; nothing when none is open.
void EndEnvelopeCosim(Analysis *analysis);
// The window size used when `AWHB_WindowSize` is out of range.
int GetDefaultWinSize(int n);
