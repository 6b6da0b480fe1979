// DC analysis: the Newton engines, update limiting, the Gmin aids and the
// MaxDeltaV adaptation that find a circuit's operating point.
#pragma once

#include <string>
#include <vector>

#include "utils/utils.h"

struct CircuitData;
struct ModelKnot;
struct SparseElement;
struct GminDiagonal;
struct ceh_sensitivity_descriptor;
struct ip_pvalue;

// The sweep plan of a DC analysis: the SweepPlan names as given, and the
// points they resolve to at set-up.
struct DcSweepPlan {
    char **names;
    int name_count;
    double *points;
    int point_count;
};

// The DC analysis's private record (what the DC create entry returns).
struct DcAnalysisData {
    char *name;
    char *SweepVar;
    DcSweepPlan *SweepPlan;
    double MaxDeltaV;
    int MaxDeltaVGiven;
    int MaxIters;
    int Restart;
    int NestLevel;
    int StatusLevel;
    int OutVarCount;
    char **OutVars;
    int PrintOpPoint;
    int DevOpPtLevel;
    ceh_sensitivity_descriptor *Sensitivity;
    ceh_sensitivity_descriptor *OwnSensitivity;
    int DerivativeCount;
    char **DerivativeNames;
    int SensitivityCount;
    char **SensitivityNames;
    double *Results[4];
    int UseFiniteDiff;
    int LimitingMode;
    int OutputAllSolns;
    double MaxStepRatio;
    double MaxShrinkage;
    double ArcMaxStep;
    double ArcLevelMaxStep;
    int ArcMinValueGiven;
    int ArcMaxValueGiven;
    double ArcMinValue;
    double ArcMaxValue;
    int ConvMode;
    int ConvModeGiven;
    int CountIterations;
    int IterationCount;
    int EliminatingGmin;
};

// The DC vectors and flags of the present circuit that the circuit record does
// not carry yet. Vectors hold n+1 doubles indexed by equation; entry 0 is ground.
// The device loads see rhs, abs_sum and the levels through the load context
// (dcPublishLoadContext), never through this record.
struct DcCircuitState {
    int size;               // n, the equation count the vectors were made for
    double *rhs;            // residual: the devices subtract the currents leaving each node
    double *abs_sum;        // per equation, the sum of the magnitudes added into rhs
    double *delta;          // the Newton update
    double *previous;       // previous solution
    double *backup;         // backup solution; the Gmin load pulls towards it
    double *work;
    GminDiagonal *gmin_table; // diagonal elements of nodes 1..m (one block); null until installed
    int limiting_state;     // 0 off, 1 first iteration, 2 later, 3 continuing, 4 analysis limits
    int *nonlinear_marks;   // per equation, set by devices stamping a nonlinear element there
    int confirm;            // a model needs convergence seen twice
    int confirm_toggle;
    int nodeset_active;     // NodeSet loads act only while set
    int initcond_active;    // InitCond loads act only while set
    int nodeset_present;
    double source_level;    // the circuit variable dcSourceLevel
    double log_rshunt;      // the circuit variable logRshunt
    double log_nodeset_scale; // the circuit variable logNodesetScale: nodeset conductances x 10^-value
    long statistics_iterations; // Newton iterations of the run
    long statistics_runs;       // Newton runs of the run
};

DcCircuitState *dc_state();
// Hands the DC vectors, source level and node-set scale to the device loads
// (the load context); called before every walk of DC loads and whenever the
// vectors change.
void dcPublishLoadContext();
// Makes the circuit's solution, matrix and the DC vectors for its equation count.
// 1, or 0 after reporting insufficient memory.
int dcAllocateVectors(CircuitData *data);
void dcFreeVectors(CircuitData *data);
void reinit_dc();

// The transient engine's per-kind load, installed by the transient engine:
// called for every kind with a transient table, with the kind's table.
using TranKindLoad = void (*)(ModelKnot *anchor, void *table, void *tranContext);
void dcSetTransientLoad(TranKindLoad load);

// Newton engines and their helpers.
int dcNewtonIteration(int *iterations, int maxIters, int statusLevel, int perEntryCheck, int checkBranches,
                      double gmin, double vAbsTol, double vRelTol, double iAbsTol, double iRelTol, double *x,
                      double *delta, double *rhs, double *absSum, double *previousDelta, DcAnalysisData *dc,
                      void *tranContext, int maxReorderings);
int dcDoNewton(DcAnalysisData *dc, double *gmin, int *limited, int ordered, int *iterationCounter);
void dcLoad(double gmin, int loadMatrix);
int dcDevicesLoad();
int trDevicesLoad(void *tranContext);
void dcClearSolution();
void dcClearRHS();
void copyDoubleTable(const double *source, double *destination, int count);
int dcSolutionIsValid(const double *vector);
int dcRhsIsValid(const double *vector);
int dcClipVector(double *vector, double low, double high);
double dcGetVThresh(const DcAnalysisData *dc);
int dcLimitDeltaSolution(int mode, double *delta, double *factor, DcAnalysisData *dc);
int dcFindApproximateSolution(DcAnalysisData *dc);
int dcGetDecomposedMatrix(double gmin, double *x, double *rhs, double *absSum, void *tranContext);
// The dots in a signal name, how deep in the hierarchy it lies (none: 0): the
// solution printouts and the observables of a sensitivity request stop at the
// analysis's NestLevel.
int dcNameDepth(const char *name);

// Annotation of each dcDoNewton iteration by StatusLevel: 4 the largest update
// and residual, 5 the solution, 6 every vector per equation.
void dcAnnotate(const DcAnalysisData *dc, int limited);
void dcAnnotateStatus(const DcAnalysisData *dc);
void dcAnnotateCosts(const DcAnalysisData *dc);
void dcAnnotateDetailedCosts(const DcAnalysisData *dc);
// The arc-length corrector's annotation: the largest residual before a pass
// (StatusLevel above 3), the largest update after it (4 and up; 5 adds the node
// voltages, 6 every vector per equation).
void dcAprioriAnnotation(const DcAnalysisData *dc, double residualNorm);
void dcAposterioriAnnotation(const DcAnalysisData *dc, double updateNorm);
void dcAnnotateCostsAposteriori(const DcAnalysisData *dc);
void dcAnnotateDetailedCostsAposteriori(const DcAnalysisData *dc);
// Asks every device kind whether its operating point is unusual and reports at
// most the circuit's MaxWarnings of the warnings, "Etcetera." beyond them.
void dcCheckForStrangeBehavior(int level);

// DC sensitivities. The request's first variable list holds the variables of
// normalised sensitivities (slots 11 and 12), the second those of plain
// derivatives (slots 5 and 6); results go to the record's Results arrays in
// slot order 5, 6, 11, 12, variable by variable.
struct Analysis;
struct ceh_id;
int dcSensitivityAnalysisIsRequired(const ceh_sensitivity_descriptor *request);
// Builds the record's own request from its derivative and sensitivity variables
// when the request in use asks for nothing, and allocates the result arrays.
int dcSetUpSensitivityRequest(DcAnalysisData *dc, const Analysis *analysis);
int dcSetUpLocalSensitivityRequest(DcAnalysisData *dc, const Analysis *analysis);
void dcFreeSensitivityRequest(DcAnalysisData *dc);
// Fills the result arrays at the present solution (request none: the record's).
void dcDoSensitivity(Analysis *analysis, ceh_sensitivity_descriptor *request, void **pointRecord);
int dcDoDerivatives(DcAnalysisData *dc, int count, ceh_id **variables, int voltageSlot, int currentSlot,
                    double *voltageResults, double *currentResults);
void dcConvertDerivativesToSensitivities(DcAnalysisData *dc, int count, ceh_id **variables, int voltageSlot,
                                         int currentSlot, double *voltageResults, double *currentResults);
// Load d(RHS)/d(variable) into the RHS; 1 when loaded.
int dcGet_dRHS_dVariableAnalytically(ceh_id *variable);
int dcGet_dRHS_dVariableFiniteDifferences(ceh_id *variable);
// Names slots 5, 6, 11 and 12 of the output after the request in use.
int dcDefineSensitivityNames(const DcAnalysisData *dc);
// Loads the DC Jacobian at the present solution and factors it; 0 after a report.
int dcFactorAtSolution();
// d(solution)/d(variable) of the factored operating point into derivative
// (n+1 entries, ground 0): analytic where the kinds can load it, else by
// finite differences. 1 when filled, 0 when the variable could not be
// differentiated (reported; the vector is then 0).
int dcDerivativeOfSolution(ceh_id *variable, int useFiniteDiff, double *derivative);

// What DC and small-signal sensitivities share. A variable acts on the loads
// through one or more device parameters, each with d(parameter)/d(variable).
struct SensParameterChange {
    ceh_id *parameter;
    double slope;
};
using SensDerivativeEntry = int (*)(ceh_id *parameter, int mode, ip_pvalue *change);
using SensParameterFilter = bool (*)(const ceh_id *parameter, const void *context);
// The dI_dParam entry of a device parameter's kind, or none.
SensDerivativeEntry sensDerivativeEntry(const ceh_id *parameter);
// True when the kinds can load the derivative of every parameter the variable
// acts on (the variable itself, or every dependant of a netlist variable),
// each marked differentiable and accepted by the filter (none: all).
bool sensLoadsAnalytically(const ceh_id *variable, SensParameterFilter accept, const void *context);
// The parameters and slopes: the variable itself with 1, or the dependants of
// a netlist variable with the value of their expression's symbolic
// derivative. False after a reported failure (the class word, bit 0x1 for
// DC, names the analysis in the message).
bool sensParameterChanges(const ceh_id *variable, int classWord, std::vector<SensParameterChange> &changes);
// Lets each parameter's kind add d(RHS)/d(parameter) times its slope to the
// right-hand side of the analysis the class word names; 0 or an error level.
int sensLoadParameterChanges(const std::vector<SensParameterChange> &changes, int classWord);
// The unknown a voltage or current id of a request names: a node or branch
// id its equation, a terminal id the branch its device solves for, with the
// sign of the terminal current (sign -1 for a branch leaving it); 0 otherwise.
int sensUnknownOf(const ceh_id &id, double *sign);
// The name of a request quantity for messages, and the zero-value warning
// (kind none: node voltage or branch current by the unknown).
std::string sensQuantityName(const ceh_id &id, int unknown);
void sensWarnZeroQuantity(const ceh_id &id, int unknown, const char *kind);

// MaxDeltaV adaptation while dcDoNewton iterates (LimitingMode 2 or 3).
struct DcNewtonHistory {
    int count;
    int raise_span;
    int lower_span;
    int length;
    int last_raise;
    int last_lower;
    int *history;
    double stall_fraction;
    double previous_update_norm;
    double previous_residual_norm;
    double best_update_norm;
    double best_residual_norm;
    double minimum;
    double maximum;
    double raise_factor;
    double lower_divisor;
    double *best_solution;
};
int dcInitNewton(DcNewtonHistory *history, int length, double stallPercent, int raiseSpan, int lowerSpan,
                 double minimum, double maximum, double raiseFactor, double lowerDivisor);
void dcFreeNewton(DcNewtonHistory *history);
void dcUpdateNewton(DcNewtonHistory *history, DcAnalysisData *dc);
int dcNewtonChooseMaxDeltaV(DcNewtonHistory *history, DcAnalysisData *dc);
int dcNewtonRaiseMaxDeltaV(DcNewtonHistory *history, DcAnalysisData *dc);
int dcNewtonLowerMaxDeltaV(DcNewtonHistory *history, DcAnalysisData *dc);

// Gmin: the diagonal element table, the two Gmin loads, the singular-matrix
// recovery and the Gmin strategies.
int dcInstallGminMtrxPtrs();
// Adds g to the diagonal of every node 1..m of the installed table.
void dcAddGminToDiagonal(double g);
void dcGminLoad(int addToDiagonal, double gmin, const double *x, double *rhs, double *absSum);
void dcLoadGmin(double gmin, int loadMatrix);
double dcGetGminValue();
int InstallGmin(double *gmin);
// Warns that the solution keeps a conductance of gmin from every node to ground.
void dcWarnAcceptedGmin(double gmin);

// The Newton arguments the Gmin and source-stepping strategies pass on.
struct DcNewtonArgs {
    int perEntryCheck;
    int checkBranches;
    int maxIters;
    int statusLevel;
    double vAbsTol;
    double vRelTol;
    double iAbsTol;
    double iRelTol;
    double *x;
    double *delta;
    double *rhs;
    double *absSum;
    double *saved;
    double *previousDelta;
    DcAnalysisData *dc;
    void *tranContext;
};
// Arguments over the circuit's own vectors and tolerances.
DcNewtonArgs dcCircuitNewtonArgs(DcAnalysisData *dc, int maxIters, int statusLevel);
int startDcSolveWithoutGmin(const DcNewtonArgs &args);
int startDcSolveWithGmin(const DcNewtonArgs &args, double gminStart, double gminFloor);
int dcSolveWithReducingGmin(const DcNewtonArgs &args, double gmin, double gminFloor);
int dcSolveWithReducingGminGradually(const DcNewtonArgs &args, double *gmin);

// Source stepping and the hybrid solve.
int dcSolveWithSrcStepping(int perEntryCheck, int checkBranches, int useGmin, int maxIters, int statusLevel,
                           double vAbsTol, double vRelTol, double iAbsTol, double iRelTol, double *x, double *delta,
                           double *rhs, double *absSum, double *previousDelta, DcAnalysisData *dc, void *tranContext);
// What the strategies of one DC solution share (the continuation's part of it).
struct DcContinuation;
struct DcSolveContext {
    DcAnalysisData *dc;
    int use_present_solution;
    int conv_mode;
    int sweep_points;
    DcContinuation *continuation; // the running continuation, or none
};
int dcHybridSolve(DcSolveContext *context);
int hasDeviceWithBranchLimiting();
int dcSourceNotZero();
int dcCountDevices();
void dcSetSourceLevel(double level);

// DC result codes of the strategies (names in dcCodeStrings).
extern const char *const dcCodeStrings[13];

// Continuation: the engine that carries a solution along a swept parameter,
// first by parameter steps with a tangent predictor and, once one fails, by
// pseudo-arc-length steps that can follow the path round a fold.

// Sets the swept quantity; 1 on success. The DC sweep sets its variable, the
// convergence aids set the source level, the shunt or the nodeset scale.
struct DcSweepParameter {
    int (*set)(void *context, double value);
    void *context;
    double *points; // the goals, in sweep order
    int count;
    int current;    // index of the goal being reached
    const char *name; // for messages
};

struct DcPathPoint {
    int valid;
    double parameter;
    double *vector; // n+1 doubles, entry 0 is ground
};

struct DcContinuation {
    int arc_length_mode;
    int increasing;
    int internal;
    int use_present_solution;
    int error_mode; // 5 reports failures as errors, else as status text
    int interpolation_count;
    int interpolations_per_step;
    int step_budget;
    int conv_mode;
    int rejected; // the last arc-length step was rejected
    double step;
    double minimum_step;
    double last_step;
    double shrinkage;
    double maximum_step;
    double level_maximum_step;
    double sweep_minimum;
    double sweep_maximum;
    double lower_bound;
    double upper_bound;
    double parameter_scale;
    DcPathPoint current;
    DcPathPoint previous;
    DcPathPoint before_previous;
    DcPathPoint direction;
    int size; // n the vectors were made for
    DcAnalysisData *dc;
    DcSweepParameter sweep;
    // With OutputAllSolns, writes the current path point as an extra sweep
    // point inserted at sweep.current (and moves sweep.current past it); a
    // result code. Set by the DC driver; none for internal sweeps.
    int (*write_intermediate)(DcContinuation *continuation, void *context);
    void *write_context;
};

DcContinuation *dcOpenContinuation(const DcSweepParameter &sweep, DcAnalysisData *dc, int usePresentSolution,
                                   int stepBudget, double maxShrinkage, double arcMaxStep, double arcLevelMaxStep,
                                   int minGiven, double arcMinValue, int maxGiven, double arcMaxValue, int convMode);
void dcCloseContinuation(DcContinuation *continuation);
// Reaches the goal at sweep.current from the continuation's current point.
int dcContinueToNextSweepPoint(DcContinuation *continuation);
// The first point when the current point is not valid, else the next goal.
int dcDoContinuation(DcContinuation *continuation);
int dcSetSweepVariable(DcContinuation *continuation, double value);
void dcCopy_gCircuitSolution(DcPathPoint *point, double parameter);

// Convergence aids run on internal two-point sweeps. kind 1 forward source
// level, 2 reverse source level, 3 shunt resistance, 4 nodeset strength.
// parent may be none (then the DC record gives the limits).
int dcDoSourceOrRshuntOrNodesetStepping(DcSweepParameter &sweep, DcContinuation *parent, DcAnalysisData *dc,
                                        int kind, int errorMode);
int dcSourceLevelStepping(DcContinuation *parent, DcAnalysisData *dc, int errorMode, int kind);
int dcRshuntStepping(DcContinuation *parent, DcAnalysisData *dc, int errorMode);
// The nodeset sweep: logNodesetScale from 0 (nodesets at full strength) to 10.
// points receives the two points the sweep runs over.
void dcSetUpNodesetSweep(DcSweepParameter *sweep, double points[2]);
// The solution with the nodesets on, faded out along the nodeset sweep in the
// stepping modes; the DC driver runs it before the first point when the circuit
// has nodesets. A result code, 0 when the circuit solution is usable as the
// initial guess.
int dcFindNodesetSolution(DcContinuation *continuation);
int dcHybridSolveWithNodeset(DcSolveContext *context);
// Whether the circuit holds nodesets, and switching their loads on and off.
int dcCircuitHasNodesets();
void dcSetNodesetsActive(int active);
extern const char *const dcSweepTypeNames[5];
int dcGetConvMode(int kind);

// Convergence tests (modes 1 and 2): every strategy timed over a range of
// MaxDeltaV values and reported best first.
struct DcTestResult {
    int done;
    int method; // index into dcSweepTypeNames
    double MaxDeltaV;
    int result;
    int iterations;
    long real_time;
    ptime times;
};
int dcDoConvergenceTest(int kind, double maxDeltaV, DcContinuation *continuation, DcAnalysisData *dc,
                        DcTestResult *row);
int dcDoAllConvergenceTests(DcTestResult *table, DcContinuation *continuation, DcAnalysisData *dc);
int dcDoSmartConvergenceTests(DcTestResult *table, DcContinuation *continuation, DcAnalysisData *dc);
int dcCompareResults(const DcTestResult &a, const DcTestResult &b);
void dcSortTestResults(int count, DcTestResult *table);
void dcReportTestResults(int count, const DcTestResult *table);
void dcClearResultTable(int count, DcTestResult *table);
// Runs the tests of mode 1 (smart) or 2 (all) and leaves the circuit at the
// solution of the best converged test: 0, or 1 when no test converged.
int dcDoConvergenceTests(DcContinuation *continuation, DcAnalysisData *dc, int mode);
