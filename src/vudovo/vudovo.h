// The optimisation package: one optimisation or yield job at a time, run on
// behalf of the simulator. The package knows nothing of circuits: it asks the
// simulator side for its variables and residuals through the callbacks the
// simulator installs (OpkSimulatorSide), builds a job whose every block is
// charged to it, runs the chosen algorithm and puts the best values back.
#pragma once

#include <cstdio>

struct OpkInvar;
struct OpkSpec;

// One residual as the simulator fills it: `count` residuals (positive where a
// point violates its bound) and the goal's values at the same points.
struct MeasRecord {
    double *residuals;
    int layout;
    int count;
    int expected_count;
    double *values;
    int sense;        // 0 lower bound, 1 upper bound, 2 equality
    double bound;
    const char *goal_name;
    int flags;        // 8: the yield runs in the max-tuning mode
    OpkSpec *goal;
};

// A gaussian draw of another shape than the default (the nominal plus sigma
// times a standard normal inside 4 sigmas): centred `offset` from the
// nominal, the normal kept inside (lower, upper) and, with `band`, outside
// (band_lower, band_upper).
struct OpkGaussShape {
    double offset, lower, upper, band_lower, band_upper;
    int band;
};

// The simulator side. Every entry is optional: a missing hook answers 1 (go
// on), a missing query answers as if the simulator had nothing to give.
struct OpkSimulatorSide {
    OpkInvar **(*GetInVarList)();
    int (*GetInVarType)(OpkInvar *);
    void (*GetInVarName)(OpkInvar *, char *name, int size);
    double *(*GetInVarVal)(OpkInvar *);
    double *(*GetInVarParams)(OpkInvar *);       // {p0, p1, (int) relative}
    double *(*GetVarConstraints)(OpkInvar *);    // {minimum, maximum} or null
    int (*IsVarTuneable)(OpkInvar *);
    double *(*GetDiscreteList)(OpkInvar *, int *count);
    int (*GetInVarGaussShape)(OpkInvar *, OpkGaussShape *shape); // 1 when the gaussian has a shape of its own
    MeasRecord **(*GetResidualList)();
    int (*GetResidualType)(MeasRecord *);
    int (*GetSimIndex)(MeasRecord *);
    double (*GetResidualWeight)(MeasRecord *);
    MeasRecord *(*GetResidualVal)(MeasRecord *);
    int (*GetOptAlgorithm)();
    double (*GetEFTermination)();
    int (*GetEFType)();
    int (*GetPIndx)();
    int (*GetOptNumIterations)();
    int (*CheckSimErrors)();                     // 3: healthy
    int (*PutInVar)(OpkInvar *, double *value);
    int (*Simulate)(int flag);
    int (*DoB4BuildState)();
    int (*DoAftBuildState)();
    int (*DoB4FunEval)();
    int (*DoAftFunEval)();
    int (*DoB4Iter)();
    int (*DoAftIter)();
    int (*DoAftTrial)();
    int (*DoAftImprove)();
    int (*DoB4EFCalc)();
    int (*DoAftEFCalc)();
    int (*DoB4OptReturn)();
    int (*StatusChange)();
};
void OPK_install_simulator_side(const OpkSimulatorSide &side);

// Algorithm ids and error-form ids, as the simulator side maps its settings.
enum OpkAlgorithm {
    kOpkRandom = 0, kOpkGenetic = 1, kOpkExhaustive = 7, kOpkVariableMetric = 16, kOpkQuasiNewton = 17,
    kOpkSeqLP = 19, kOpkMinMax = 20, kOpkMonteCarlo = 22, kOpkShadowYield = 23, kOpkMfpYield = 24,
    kOpkCentring = 25, kOpkShadowCentring = 26, kOpkMfpCentring = 27, kOpkAlgorithmCount = 29
};
enum OpkErrorForm { kOpkL1 = 0, kOpkL2 = 1, kOpkMM = 2, kOpkMML1 = 3, kOpkSeqLPForm = 5, kOpkNegL2 = 7 };
// Input-variable kinds.
enum OpkInVarKind { kOpkDeterministic = 1, kOpkDoe = 2, kOpkGauss = 3, kOpkUniform = 4, kOpkPwLin = 11, kOpkDiscrete = 12 };

struct OptJob;
struct OptJobState;

struct OptJobInVar {
    OpkInvar *simInVar;
    char name[256];
    int kind;
    double minVal, maxVal;
    double lowVal, highVal;
    double nominal;
    double sampleVal;
    double bestVal;
    double xformVal;
    double trialVal;
    double range;
    double invRange;
    double xformCenter, xformHalfRange;
    double *discreteList;
    int discreteLen;
    int exhIndex;
    double *params;
    int hasConstraints;
    int tuneable;
    int gaussShaped;
    OpkGaussShape gaussShape;
    double (*rngFn)(OptJobInVar *);
    void (*rngUpdateFn)(OptJobInVar *);
};

struct OptJobResidual {
    MeasRecord *record;
    int type;       // 20 one value, 21 a block of values
    double weight;
    int simIndex;
    MeasRecord *value;
};

struct OptJobState {
    int hasTuneVars;
    int algorithm;
    int (*algorithmFn)(OptJob *);
    int efType;
    int pIndex;
    int (*efFn)(OptJob *, double *);
    double efGoal;
    void *algState;
    unsigned iterLimit;
    unsigned iterCount;
    int lastImproveIter;
    unsigned numFunEvals;
    unsigned numPass;
    unsigned numFail;
    double yield;
    unsigned trialCount;
    unsigned numTrials;
    unsigned numTuned;
    double *efHistory;
    unsigned historyLen;  // entries of efHistory
    int seed;
    int resumeFlag;
    // Set by the optimiser that takes gradients (entry k + 1 belongs to the
    // job's variable k); the gradient routines read and fill them.
    double *searchDir;
    double *gradient;
    double *curEF;
    int gradInXform;
    int (*gradFn)(OptJob *);
    // The sequential least-Pth record of its error form, made on its first
    // call; the residual values the min-max error form counted.
    void *seqLPState;
    int numResidValues;
};

struct OptJobAllocNode;

struct OptJob {
    long bytesAllocated;
    int state;
    int numInVars;
    int numResids;
    int numTuneResids;
    int savedNumResids; // numResids while the tuning residuals are active
    int maxTuneMode;
    OpkInvar **simInVarList;
    MeasRecord **simResidList;
    OptJobInVar *inVars;
    OptJobResidual *resids;
    OptJobResidual *savedResids; // resids while the tuning residuals are active
    OptJobResidual *tuneResids;
    OptJobState *jobState;
    OptJobAllocNode *allocChain;
};

// Status codes of the package (OPK_get_status_string gives their texts).
enum OpkStatus {
    kOpkIdle = 0, kOpkMemoryError = 2, kOpkAbortJob = 3, kOpkRunning = 5, kOpkProcessingError = 8,
    kOpkNoInputVariables = 10, kOpkVoidGetInVars = 14, kOpkNoResiduals = 15, kOpkVoidGetResiduals = 19,
    kOpkZeroGradients = 20, kOpkGoalAchieved = 21, kOpkMathError = 22,
    // Not a status of the package: the summary's code for an optimisation
    // that used up its iterations.
    kOpkIterationLimit = 23
};

void OPK_BootVudOvo();
int OPK_start_up();
int OPK_sim(OptJob *job);
void *OPK_alloc(long count, long size);
void OPK_free(void *block);
void *OPK_realloc(void *block, long count, long size);
int OPK_put_status_string(int code);
const char *OPK_get_status_string();
int OPK_get_status_code();
int OPK_get_OP_errors();
OptJob *OPK_get_OP_state();
int OPK_put_OP_state(OptJob *job);
int OPK_free_job_rec(OptJob *job);
int OPK_get_seed();
int OPK_put_seed(int seed);

unsigned OPK_get_function_eval_num();
unsigned OPK_get_iteration_num();
int OPK_get_current_p_indx();
unsigned OPK_get_num_pass();
unsigned OPK_get_num_fail();
double OPK_get_yield();
unsigned OPK_get_trial_count();
unsigned OPK_get_num_trials();
unsigned OPK_get_total_num_iter();
int OPK_get_last_improve_iter();
double *OPK_get_ef();
double *OPK_get_ef_iter(unsigned n);
double OPK_get_tune_suc_rate();
int OPK_load_last_improve_invars();
OptJobInVar *OPK_find_opk_invar(OpkInvar *simInVar);
int OPK_set_invar_slot(int slot, OpkInvar *simInVar, const double *value);
int OPK_get_invar_slot(int slot, OpkInvar *simInVar, double *out);

// The package's generator (a linear congruential one with one global seed)
// and its distributions.
double urand();
void gausss(double *x1, double *x2);
double gauss1l(double limit);
double vary2(double a, double b, double limit);
unsigned RNG_PutSeed(unsigned seed);
unsigned RNG_GetSeed();
// The piecewise-linear density of a kind-11 variable: its (x, density)
// points checked and turned into cumulative segments, once per job (1, or 0
// when the points do not make a density), and the value for a given u.
int RNG_qualifyUserProb(OptJobInVar *in);
double RNG_pwLinEpdf2(OptJobInVar *in, double u);

// Error-function forms: (job, out) -> 1, or 0 on failure.
int OPK_errCalc_L2(OptJob *job, double *out);
int OPK_errCalc_NegL2(OptJob *job, double *out);
int OPK_errCalc_MinMaxL1(OptJob *job, double *out);
int OPK_errCalc_Worst(OptJob *job, double *out);
int OPK_errCalc_kvMM(OptJob *job, double *out);
int OPK_errCalc_SeqLP(OptJob *job, double *out);
// The number of residual values of the active entries; 0 at an entry of
// an unknown type.
int OPK_errCalc_CountResids(OptJob *job);

// The algorithms of this package.
int gucker(OptJob *job);
int exh_sp(OptJob *job);
int mc_sim(OptJob *job);
int kv_vmo(OptJob *job);
int quasi_n(OptJob *job);
int kvMM(OptJob *job);
int kvSeqLP(OptJob *job);
int kv_sga(OptJob *job);
int dc_mc(OptJob *job);
int mfp_yield(OptJob *job);
// Design centring on the MFP model: every run judges its trials on the
// model, refitted (2N + 1 simulations) after each move of the design.
int mfp_center(OptJob *job);
// The shadow model's yield and its design centring: the Monte Carlo trials
// are judged by a radial model of the pass region around the nominal, built
// once per job from simulations along its radials.
int kvSM_yield(OptJob *job);
int kvSM_center(OptJob *job);
// The shadow-model block of the last build (owned by the package; null when
// none; its length is its first 32-bit word), and a block of `size` bytes
// handed in for the next model of as many variables (the package takes it,
// allocated with malloc; null frees a block still held). A block whose
// length, version or byte order does not check is freed and refused: 0, with
// the reason in OPK_get_model_note().
const void *OPK_get_macro_model();
int OPK_put_macro_model(void *block, long size);
// The radials of the model of the current job (0 without one).
int OPK_shadow_radial_count();
void reinit_shadow_model();
// Why the last yield model was not used (null when it was): the yield was
// then counted by plain Monte Carlo.
const char *OPK_get_model_note();
void reinit_mfp();
// Where the MFP yield writes the test of its model against the simulator
// (7 simulations along each modelled variable and 20 trials); null: none.
void OPK_set_mfp_dump_path(const char *path);
double perdc(double y);
// Brent's minimisation of f over the bracket (ax, bx, cx): ax and cx bound it
// in either order and f(bx) lies below f(ax) and f(cx); tol is relative. At
// most 100 steps; a value of f at or below zero ends the search at once.
// Gives the value at the abscissa written to xmin.
double brent(double ax, double bx, double cx, double (*f)(double, void *), void *context, double tol, double *xmin);

// Where mc_sim writes its dump of the trials (the simulator decides: the
// dump is written only when it gives a path); null: no dump.
void OPK_set_mc_dump_path(const char *path);

void reinit_vudovo();
