// The records every layer shares: the program settings, the parameter and
// descriptor records of device kinds with their typed analysis entries, the
// instance and model knots, and the two records of a circuit. Lower folders
// include this header instead of the run control's.
#pragma once
#include "utils/dq.h"
#include "utils/param_words.h"
#include "utils/utils.h"

struct ModelKnot;
struct InstKnot;
struct Analysis;
struct AnalysisDescriptor;
struct ceh_id;
struct sym_entry;
struct ceh_sensitivity_descriptor;
struct ip_param;
struct ip_pvalue;
struct dq;
struct st_table;
struct flat_dsn;
struct ExpressionManager;
struct SparseMatrix;
struct FrequencyMap;
struct ArrayMemoryManager;
struct SpectralVector;
struct Topology;
struct circuit;
struct CircuitData;
struct Sewer;
struct ScalarBlock;
struct FreqPlan;
struct ReinitRecord;
struct ReinitTable;

// ---- Program settings ----------------------------------------------------------

extern const char *gProgramName;
extern const char *gRawFileName;
extern char *gInputFileName;
extern int gVerbose;
extern int gQuiet;
extern int gResourceUsageRequested;
extern int gRawFileFormat;
extern CircuitData *gCircuit;
extern int gHarmonicRelaxation;
extern int gCaseSensitive;
extern int give_help;
extern const char *help_topic;
extern int ORRX_mode;
extern char **ORRX_argv;
extern int ORRX_argc;
extern int ORRX_argv_size;
extern const char *gCompilationDate;
extern const char *const gVersionText;
extern const char *const gRevisionText;
extern char *gDefaultProjectDirectory;
// Where the netlist comes from and whom the program answers (layout and tune modes).
extern int need_to_handle_stdin;
extern int handling_stdin;
extern unsigned char processing_for_layout;
extern unsigned char processing_for_tune;

// ---- Device kinds -----------------------------------------------------------------

// One parameter of a device kind or an analysis kind.
struct ParamDef {
    int id;                  // instance parameters from 1, model parameters from 1001
    const char *name;
    int reserved;
    const char *description;
    int attributes;          // 0x1 settable, 0x2 modifiable, 0x4 readable, 0x8 required,
                             // 0x10 affects the DC operating point, 0x20 differentiable
    const char *unit;
    int type;                // 0x1 bool, 0x2 int, 0x4 real, 0x8 complex, 0x10 instance,
                             // 0x20 string; 0x40/0x80/0x100 one, two, three indices
};

// Analysis entry points take the kind's first model knot; the rest of each
// argument list is fixed by the analysis that calls the slot. Each called slot
// has its own type, so a kind's entry of the wrong signature does not compile.
struct ComplexPair;
// A kind's frequency-map record (slot 36): FreqMap declares to the frequency
// plan how the instance's unknowns share frequencies.
struct RFS {
    void (*FreqMap)(InstKnot *instance, FreqPlan *plan);
};
struct DcopDevDescriptor;
using DeviceSetUpEntry = int (*)(ModelKnot *first);
using DeviceInitializeEntry = int (*)(ModelKnot *first, int mode, int argument);
using DeviceSpectralInitEntry = int (*)(ModelKnot *first, int first_plan, int small_signal);
using DeviceOpPointEntry = int (*)(ModelKnot *first);
// Nonzero on failure.
using DeviceLoadEntry = int (*)(ModelKnot *first, int load_matrix);
using DevicePWL_LoadEntry = int (*)(ModelKnot *first);
using DeviceAC_LoadEntry = int (*)(ModelKnot *first);
// Hands the sink every stamp the kind's AC_Load would make, each a value
// read from the instance record (times the angular frequency where it is
// proportional to it), in the order the load makes them; nonzero when an
// instance's stamps are not of that form, and the kind then loads itself.
struct AcLinearSink;
using DeviceAC_LinearEntry = int (*)(ModelKnot *first, AcLinearSink *sink);
using DeviceSpectralLoadEntry = int (*)(ModelKnot *first, int load_jacobian, int full_bandwidth);
using DeviceSSSpectralLoadEntry = int (*)(ModelKnot *first);
// The number of instances whose Newton update the kind limited.
using DeviceLimitingEntry = int (*)(ModelKnot *first);
// Stores operating-point warnings (AddStrangeWarning) and returns their number.
using DeviceStrangeEntry = int (*)(ModelKnot *first, char **slots, int *next_slot, double *solution);
using DeviceParamDerivativeEntry = int (*)(ceh_id *parameter, int mode, ip_pvalue *change);
using DeviceOpPointDerivativeEntry = int (*)(InstKnot *instance, int mode);
// transfer[i][row]: the transfer of output i to a row; correlation[i][k]: the
// noise correlation of outputs i and k, added to.
using DeviceLinearNoiseEntry = int (*)(ModelKnot *first, ComplexPair **transfer,
                                       ComplexPair **correlation, int count);
// adjoint[i][node]: the transfer of output i from a current injected at the
// node, one complex value per small-signal sideband; `sideband` is the
// output's own sideband and `input_sideband` the input frequency's (port
// passes). Adds to correlation[i][k] as the linear entry does.
using DeviceSpectralNoiseEntry = int (*)(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation,
                                         int count, int sideband, int input_sideband);
// sensitivity[node]: the oscillation frequency's sensitivity to a current
// injected there, one value per large-signal frequency; adds to *total.
using DeviceFM_NoiseEntry = int (*)(ModelKnot *first, SpectralVector **sensitivity, double frequency,
                                    double *total);

// Called once per time sample of a solved harmonic-balance point with every
// unknown's value at that sample (index 0 ground): stores its warnings with
// AddStrangeWarning from slot `remaining` downwards and returns how many it
// stored. `remaining` is never negative when it is called.
using SpectralStrangeEntry = int (*)(ModelKnot *first, char **slots, int remaining, const double *values);

// The slot layout is fixed (42 pointer-sized slots); the slots no analysis
// calls yet stay untyped until their first caller gives them a signature.
// The operating-point report of a kind (slot 37 of its analysis table).
struct DcopDevDescriptor {
    int counts[4];            // values reported at DETAIL, MEDIUM, BRIEF and CURRENT
    const char *const *names; // DETAIL count names; a level reports the first count of them
    // Fills the level's values of one instance from the DC solution.
    void (*load)(ModelKnot *model, InstKnot *instance, int level, const double *solution, double *values);
};

struct CktDevDescriptor {
    void *UserModel;                              // 0: the user-model record, not an entry
    DeviceSetUpEntry PreSetUp;                    // 1
    DeviceInitializeEntry Initialize;             // 2
    DeviceSetUpEntry AC_SetUp;                    // 3
    DeviceSetUpEntry SpectralSetUp;               // 4
    DeviceSpectralInitEntry SpectralInit;         // 5
    void *Reserved6;                              // 6
    DeviceOpPointEntry OpPoint;                   // 7
    void *Reserved8;                              // 8
    DeviceLoadEntry DC_Load;                      // 9
    DevicePWL_LoadEntry PWL_Load;                 // 10
    DeviceAC_LoadEntry AC_Load;                   // 11
    DeviceSpectralLoadEntry SpectralLoad;         // 12
    DeviceSSSpectralLoadEntry SSSpectralLoad;     // 13
    DeviceLimitingEntry DC_Limiting;              // 14
    DeviceStrangeEntry StrangeDC_Behavior;        // 15
    SpectralStrangeEntry StrangeSpectralBehavior; // 16
    DeviceParamDerivativeEntry dI_dParam;         // 17
    DeviceOpPointDerivativeEntry dI_dOpPoint;     // 18
    DeviceLinearNoiseEntry LinearNoise;           // 19
    DeviceSpectralNoiseEntry SpectralNoise;       // 20
    DeviceFM_NoiseEntry FM_Noise;                 // 21
    DeviceAC_LinearEntry AC_LinearStamps;         // 22
    void *Reserved23_34[12];                      // 23-34
    void *TransientTable;                         // 35: the kind's transient table
    RFS *FreqPlanTable;                           // 36
    DcopDevDescriptor *OpPointTable;              // 37
    void *Reserved38_41[4];                       // 38-41
};

static_assert(sizeof(CktDevDescriptor) == 42 * sizeof(void *));
#define ZV_SLOT_AT(member, slot) static_assert(offsetof(CktDevDescriptor, member) == (slot) * sizeof(void *))
ZV_SLOT_AT(PreSetUp, 1);
ZV_SLOT_AT(Initialize, 2);
ZV_SLOT_AT(AC_SetUp, 3);
ZV_SLOT_AT(SpectralSetUp, 4);
ZV_SLOT_AT(SpectralInit, 5);
ZV_SLOT_AT(OpPoint, 7);
ZV_SLOT_AT(DC_Load, 9);
ZV_SLOT_AT(PWL_Load, 10);
ZV_SLOT_AT(AC_Load, 11);
ZV_SLOT_AT(SpectralLoad, 12);
ZV_SLOT_AT(SSSpectralLoad, 13);
ZV_SLOT_AT(DC_Limiting, 14);
ZV_SLOT_AT(StrangeDC_Behavior, 15);
ZV_SLOT_AT(StrangeSpectralBehavior, 16);
ZV_SLOT_AT(dI_dParam, 17);
ZV_SLOT_AT(dI_dOpPoint, 18);
ZV_SLOT_AT(LinearNoise, 19);
ZV_SLOT_AT(SpectralNoise, 20);
ZV_SLOT_AT(FM_Noise, 21);
ZV_SLOT_AT(AC_LinearStamps, 22);
ZV_SLOT_AT(TransientTable, 35);
ZV_SLOT_AT(FreqPlanTable, 36);
ZV_SLOT_AT(OpPointTable, 37);
#undef ZV_SLOT_AT

constexpr int kDeviceMarker = 0x12345678;
constexpr int kClassControl = 0;
constexpr int kClassLinear = 0x1000;
constexpr int kClassSource = 0x2000;
constexpr int kClassNonlinear = 0x3000;

// Properties of a kind that the analyses ask about, given with the kind in
// the registry's fixed list (devices/device_table.cpp) and asked through
// admin/device_calls.h.
enum KindTrait : unsigned {
    kTraitLimitsBranches = 1u << 0,    // a junction kind that limits its branch voltages
    kTraitIndependentSource = 1u << 1, // drives the circuit by itself: the sources and the port
    // Its AC load writes the matrix and the right-hand side from its records
    // and the frequency alone, reports nothing and changes no other state:
    // loaded for another point first, it changes nothing this point sees.
    kTraitPureAcLoad = 1u << 2,
};

struct DeviceDescriptor {
    const char *name = nullptr;
    const char *description = nullptr;
    int instanceParamCount = 0;
    ParamDef *instanceParams = nullptr;
    int terminalCount = 0; // -k: at least k terminals
    const char **terminalNames = nullptr;
    int modelParamCount = 0;
    ParamDef *modelParams = nullptr;
    int classWord = 0; // the kind's index while a circuit's device list exists
    int (*CreateInstance)(InstKnot *instance, int count, ip_param *params, char **error) = nullptr;
    ModelKnot *(*CreateModel)(const char *path, ModelKnot *anchor, int count, ip_param *params,
                              char **error) = nullptr;
    void (*DestroyInstance)(InstKnot *instance) = nullptr;
    void (*DestroyModel)(ModelKnot *model) = nullptr;
    int (*SetUp)(ModelKnot *first) = nullptr;
    int (*ModifyParam)(ceh_id *id, ip_pvalue *value) = nullptr;
    int (*Query)(ip_pvalue *result, int what, ceh_id *id, void *extra) = nullptr;
    CktDevDescriptor *analysisTable = nullptr;
    int cosimInterfaceA = 0;
    int reserved19 = 0;
    int cosimInterfaceB = 0;
    int reserved21 = 0;
    int reserved22 = 0;
    int marker = kDeviceMarker;
    unsigned traits = 0; // KindTrait bits, set by the registry
};

extern DeviceDescriptor **gDeviceDescriptor;
extern int gDeviceCount;
extern int gDeviceAllocatedCount;
constexpr int gQuorixDeviceCount = 128;
extern DeviceDescriptor *gQuorixDeviceDescriptor[gQuorixDeviceCount];

// One device instance of the circuit.
struct InstKnot {
    char *path;          // full hierarchical instance name (own copy)
    int reserved;
    int node_count;
    int *nodes;          // node numbers of the pins in terminal order
    int interface_count; // leading input pins of a data-flow interface kind
    void *instance_data; // the kind's private instance record
    struct ModelKnot *model;
    void *directory;     // hierarchy directory current at creation
    InstKnot *next;      // next instance of the same model
};

// Head shared by a device kind's anchor and by every model record.
struct ModelKnot {
    int class_flags;
    DeviceDescriptor *descriptor;
    void *model_data;
    InstKnot *first_instance;
    circuit *owner;
    ModelKnot *next;
};

// ---- The two records of a circuit ---------------------------------------------------

struct circuit {
    int SetUpDone;
    CircuitData *Data;
    flat_dsn *FlatDesign;
    Dyn ModelKnotList; // ModelKnot* per registered kind
    st_table *Dependencies;
    st_table *DirtyList;
    int OutputHandle; // -1 none
    struct ExpressionManager *ExpressionManager;
};

struct ComplexPair {
    double re;
    double im;
};

struct CircuitData {
    int ErrorLevel; // first field: the reporter and compiled models rely on it
    int NumFreqs;
    int NumTimePoints;
    int NumUnknowns;
    int NumNodes;
    int NumNetlistNodes;
    int NumInternalNodes;
    int NumBranches;
    const char *TopDesignName;
    char *ProjectDirectory;
    int SetUpFinished;
    int CircuitSetUp;
    int DC_SolutionValid;
    int AC_SetUpDone;
    int HB_ArraysSetUp;
    int HB_SolutionValid;
    int SmallSignalMode;
    int MixerSweepState;
    int ReinitPending;
    int HasNonlinearDevices;
    int StatusDelay;
    char *LastStatusText;
    double *OmegaList;
    double *OmegaListInUse;
    double *NoiseFreqData;
    int CurrentFreqIndex;
    int *FFTBinOfFreq;
    int NumLargeSignalFreqs;
    int NumSmallSignalFreqs;
    int NumFundamentals;
    FrequencyMap *FreqMap;
    ArrayMemoryManager *ArrayManager;
    SparseMatrix *Matrix;
    struct Topology *Topology;
    double *ComplexWorkRe;
    double *Solution;
    double *ComplexWorkIm;
    double *WorkVectorA;
    double *WorkVectorB;
    double *SensitivityVector;
    double *CurrentScale;
    ComplexPair *ComplexWork;
    ComplexPair *AC_Solution;
    ComplexPair *AC_Adjoint;
    SpectralVector **RHS_SpectrumList;
    SpectralVector **SolutionSpectrumList;
    // The small-signal (mixer) solution: one spectrum per unknown over the
    // NumSmallSignalFreqs sidebands of SmallSignalOmegaList (signed; a
    // negative entry is reached by conjugation), while a small-signal result
    // exists; KeepLargeSignalSpectrum puts the large-signal spectrum in front
    // of it in whole-spectrum results.
    SpectralVector **SmallSignalSolutionList;
    double *SmallSignalOmegaList;
    int KeepLargeSignalSpectrum;
    SpectralVector **UpdateSpectrumList;
    SpectralVector **SweepPointListA;
    SpectralVector **SweepPointListB;
    SpectralVector **SweepPointListC;
    SpectralVector **TangentSpectrumList;
    SpectralVector **ExtrapolationSpectrumList;
    int *TimeSamples;
    int *NeedsWaveform;
    int *BranchFlags;
    int SaveBranchCurrents;
    int *NodeNestLevel;
    // Per node (null when none): 1 where the co-simulation split moved every
    // pin of the node into a cluster, so the node is no longer the circuit's;
    // entry 0 (ground) holds the array's length. Read through node_in_cluster.
    int *NodeInCluster;
    double *TransientSolution;
    double *TransientViewB;
    double *TransientViewA;
    ceh_id *TimeId;
    ceh_id *TimestepId;
    ceh_id *TranorderId;
    double TimeStep;
    int SweepValueSet;
    int SetDTUsed;
    void *EnvelopeRecord;
    int FirstIterationOfStep;
    SpectralVector **SavedSpectrumList;
    SpectralVector **EnvPastListA;
    SpectralVector **EnvPastListB;
    SpectralVector **EnvPastListC;
    SpectralVector **EnvNoiseList;
    void **EnvHistoryTable;
    void *EnvAuxHistory;
    ScalarBlock *OscScalarBlock;
    double Gmin;
    int GminInstalled;
    ModelKnot **ModelKnots;
    struct ReinitTable *ReinitTable;
    void *PortList;
    dq *AnalysisQueue;
    int NodesetSolved;
    int DC_State;
    int NodesetsLoaded;
    Analysis *CurrentAnalysis;
    int AnalysisCount;
    int V_RelTolGiven;
    int I_RelTolGiven;
    double V_AbsTol;
    double V_RelTol;
    double I_AbsTol;
    double I_RelTol;
    double FreqAbsTol;
    double FreqRelTol;
    double PivotAbsThresh;
    double PivotRelThresh;
    double LS_BandwidthTol;
    double SS_BandwidthTol;
    double MinEpsilon;
    double MinNodalR;
    int MaxSpectralSize;
    int VminGiven;
    int VmaxGiven;
    double Vmin;
    double Vmax;
    double SourceVmax;
    double SourceVmin;
    int ResourceUsage;
    int TopologyCheck;
    int Quiet;
    int Verbose;
    int GiveAllWarnings;
    int MaxWarnings;
    int IgnoreShorts;
    int StartTime;
    int UseNutmegFormat;
    int OutputInternalNodes;
    int TransientCreated;
    int HB_AnalysisCreated;
    // An envelope analysis (harmonic balance swept over time) was created: the
    // line kinds prefer their wave form unless EnvUseY_ForTL is set. Copies
    // of the circuit data (co-simulation clusters) keep it.
    int EnvelopeCreated;
    int HB_SubAnalysisActive;
    int SourceNeedsSecondSpectrum;
    int ForceS_Params;
    int UseM_Params;
    int NeglectDispersion;
    int EnvUseY_ForTL;
    int RshuntStepping;
    int DcopOutputEnabled;
    const char *ProgramName;
    char *InputFileName;
    const char *RawFileName;
    char *ScriptFileName;
    FILE *ScriptFile;
    int RawFileFormat;
    const char *StageName;
    const char *InstanceName;
    char **InternalNodeNames;
    char **BranchNames;
    double Temp;
    double KT_q;
    int NumDigitsInRawfile;
    int NumDigits;
    int ScreenWidth;
    int EnlargeCount;
    double MaxDeltaV;
    int DC_ConvMode;
    int DC_ConvModeGiven;
    int AlteringFrequency;
    ceh_id *FreqId;
    ceh_id *TempId;
    ceh_id *SourceLevelId;
    ceh_id *DcSourceLevelId;
    ceh_id *LogRshuntId;
    ceh_id *LogNodesetScaleId;
    int MaxDeviceStates;
    int NumOscFreqs;
    void *OscFreqLists;
    void *OscPortList;
    int NumScalarUnknowns;
    double *ScalarRHS;
    double *ScalarSolution;
    double *ScalarUpdate;
    double *ScalarWorkA;
    double *ScalarWorkB;
    int HB_OutputActive;
    int OutputFreqIndex;
    int OutputSmallSignal;
    ceh_sensitivity_descriptor *CurrentSensitivity;
    void *CurrentOutputRecord;
    int InputPortActive;
    FreqPlan *CurrentFreqPlan;
    int InputPortIndex;
    void *BudgetLinearList;
    int KrylovActive;
    void *KrylovRecord;
    void *KrylovWindow;
    int *OutputSelection; // 55 solution slots
    void *OptGoalList;
    void *OptContext;
    dq *OptVariableQueue;
    int OptCreated;
    int OptimCreated;
    void *OptBestValues;
    int OptimizationRunning;
    int GoalEvaluating;
    int DerivativeEvaluating;
    int OutputEvaluating;
    void *CurrentDerivEntry;
    int ControllerNesting;
    void *CurrentController;
    void *DerivEntryList;
    char *UnnumberedPortsMessage;
    int UnnumberedPortsSingle;
    int ExtrapolationWarned;
    int PinDiodePresent;
    int DCHybridState;
    int MonteCarloTrial;
    void *DistributionList;
    ceh_id *McTrialId;
    void *PerformanceList;
    st_table *OpkInvarTable;
    void *PerformanceFrame;
    int (*SweepPointCheck)();
    int TransientDCOp;
    int KillRequested;
    int KillDeferred;
    int LimitingCount;
    int DCLoadMode;
    circuit *ParentCircuit;
    int DCFailedUnknown;
    int SuppressPassivityCheck;
    int StreamData;
};

// Whether the co-simulation split moved the node wholly into a cluster.
inline bool node_in_cluster(const CircuitData *data, int node)
{
    return data->NodeInCluster && node > 0 && node < data->NodeInCluster[0] && data->NodeInCluster[node];
}

constexpr int kOutputSelectionCount = 55;
constexpr int kUserCircuitPointerCount = 46;
extern void *gUserCircuitPointers[kUserCircuitPointerCount];

// ---- Analysis kinds and the analysis components of a circuit -------------------------

using AnalysisEntry = int (*)(Analysis *analysis, ceh_sensitivity_descriptor *requests,
                              const char *path, const char *outputName, int index);

// One analysis kind.
struct AnalysisDescriptor {
    const char *name;
    const char *description;
    int paramCount;
    ParamDef *params;
    int (*Modify)(ceh_id *id, ip_pvalue *value);
    int (*Query)(ip_pvalue *result, int what, ceh_id *id);
    int flags; // 0x8000 on every kind; 0x8000 alone is Options, 0x8600 controllers
    AnalysisEntry DoAnalysis;
    void *(*Create)(const char *name, int count, ip_param *params, char **error);
    int (*SetUp)(Analysis *analysis);
    // Releases what Create made (null: the kind keeps no record).
    void (*Destroy)(void *record);
};

// One analysis component of the netlist.
struct Analysis {
    int class_word;
    char *name;
    CircuitData *circuit;
    void *private_record;
    AnalysisDescriptor *descriptor;
    int link_word;
    void *expressions;
    Analysis *next;
    int enabled;
    int running;
    int has_output;
};

// Calls visit(analysis) for the analyses the netlist queued, in queue order,
// until it returns false.
template <typename Visit> void for_each_queued_analysis(Visit visit)
{
    if (!gCircuit || !gCircuit->AnalysisQueue)
        return;
    for (dq_node *n = gCircuit->AnalysisQueue->head; n; n = n->next)
        if (!visit(static_cast<Analysis *>(n->item)))
            return;
}

constexpr int kOptionsFlags = 0x8000;
constexpr int kControllerFlags = 0x8600;
constexpr int kCosimControllerBit = 0x80;

// The table of analysis kinds, in registration order (DC first, VadoZedaTest
// last), as the netlist reader and the help text see it: the analyses
// define it and the run control installs it at start-up; empty before.
constexpr int kAnalysisTypeCount = 21;
struct AnalysisKinds {
    AnalysisDescriptor *const *kinds = nullptr;
    int count = 0;
    // The Options component's kind: its settings go straight into the current circuit.
    const AnalysisDescriptor *options = nullptr;
};
void set_analysis_kinds(const AnalysisKinds &kinds);
const AnalysisKinds &analysis_kinds();

// DC, transient, AC, co-simulation, S-parameters and harmonic balance simulate;
// the other kinds only control or alter.
inline bool IsSimulatingAnalysisWord(int classWord)
{
    return classWord == 0x8245 || classWord == 0x8344 || classWord == 0x8360 || classWord == 0x83c4 ||
           classWord == 0x8468 || classWord == 0x8564;
}

// One parameter of an analysis component as the kinds read it: the parameter
// id of the kind's table, the name as written, the evaluated value and the
// first index (0 when none).
struct AnalysisParamView {
    int id;
    const char *name;
    const ip_pvalue *value;
    int index;
};
// The netlist front end owns the parameter records and the hierarchy ids; it
// installs how the analysis kinds read them (position-th parameter; the
// number of a parameter id, which is the parameter's id in its table). Until
// then no parameter is read and every id numbers -1.
using AnalysisParamReader = int (*)(const ip_param *params, int position, AnalysisParamView *view);
using AnalysisIdNumber = int (*)(const ceh_id *id);
void set_analysis_param_access(AnalysisParamReader reader, AnalysisIdNumber number);
int read_analysis_param(const ip_param *params, int position, AnalysisParamView *view);
int analysis_id_number(const ceh_id *id);

// The circuit being read and set up, before it becomes the current circuit.
extern circuit *new_circuit;

// ---- Parameter assignments as the device kinds read them -----------------------------

// One parameter assignment as the device entries read it: the value, its index
// list, and the expression the assignment is bound to (null for a plain
// constant; the symbolically defined device keeps the expression itself).
struct DeviceParamView {
    int id;
    const char *name;
    ip_pvalue *value;
    int index_count; // 0 for an unindexed parameter
    const int *indices;
    sym_entry *expression;
};

// The layout of a parameter assignment that the default reader understands:
// index_list holds the count first, then the indices (null: no index list).
// The front end may hand its own records instead and install a reader for them.
struct DeviceParamRecord {
    int id;
    const char *name;
    ip_pvalue *value;
    int *index_list;
    sym_entry *expression;
};

// A hierarchy identifier as the device entries read it.
struct DeviceIdView {
    InstKnot *instance; // null for a model parameter
    ModelKnot *model;   // the model knot of a model parameter
    int number;         // parameter id, or terminal number for a terminal
    int index_count;
    const int *indices;
};

// What the device entries need from the front end, the analyses and the
// topology check, as one table of replaceable entries. Every entry has a
// working default (the device kit puts its own in at start-up); a null entry is skipped.
struct DeviceServices {
    // Fills the view of assignment `position` of a CreateInstance list.
    void (*param_view)(ip_param *params, int position, DeviceParamView *view);
    // Records one noise contribution of an instance for the noise output
    // (the noise analysis puts in its contribution table when none is set).
    int (*noise_contribution)(int index, double re, double im, const char *instance,
                              const char *kind, int flag);
    // Records a device branch for the topology check.
    void (*describe_topology)(int node_a, int a_attached, int node_b, int b_attached,
                              int branch_kind);
    // Node number of a node name seen from a scope (an instance path whose last
    // component is dropped); -1 when nothing of that name exists.
    int (*find_node)(const char *instance_path, const char *name);
    // Present value of the circuit variable logNodesetScale (0: no scaling).
    double (*log_nodeset_scale)();
    // What a hierarchy identifier names: the instance (or the model knot, for
    // a model parameter), the parameter id or terminal number, and the
    // indices; false when it names nothing of a device.
    bool (*id_view)(const ceh_id *id, DeviceIdView *view);
    // Closes a group of named contributions: overwrites entry `entry` of row
    // `index` (the group's head, added with link -1) with the group's total
    // and its link (minus the number of members).
    void (*noise_contribution_total)(int index, int entry, double re, double im, int link);
};
extern DeviceServices gDeviceServices;

// A resolved sweep plan.
struct StimInstanceNode {
    StimInstanceNode *next;
    InstKnot *instance;
    int index;
};

// False for a built-in kind that is not built yet: every use of it is
// refused with "`<kind>' is not available in this build.".
bool device_kind_available(const DeviceDescriptor *kind);
// The create entries of such a kind: each leaves that message and makes nothing.
int CreateUnavailableInstance(InstKnot *instance, int count, ip_param *params, char **error);
ModelKnot *CreateUnavailableModel(const char *path, ModelKnot *anchor, int count, ip_param *params, char **error);
