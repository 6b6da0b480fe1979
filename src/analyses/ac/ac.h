// Small-signal AC and S-parameter analysis: the complex system of the circuit
// (set-up, load, factor), port excitation, the per-point AC solve and
// S-, Y- and Z-parameters, linear noise by adjoint solves, derivatives,
// sensitivities and group delays, and the budget of top-level components.
//
// The complex right-hand side is the circuit's ComplexWork, the solution its
// AC_Solution (N+1 pairs each, entry 0 ground); devices read their angular
// frequency from OmegaListInUse (else OmegaList) at CurrentFreqIndex, which
// the analysis points at its own omega for the duration of a run.
#pragma once
#include <complex>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "devices/freq_plan.h"

struct ComplexPair;
struct InstKnot;
struct Analysis;
struct NoiseOutputContext;
struct CircuitData;
struct ceh_id;
struct ceh_sensitivity_descriptor;

// ---- Ports ------------------------------------------------------------------------------
//
// The analysis sees a port through this view, filled by a reader: by default
// the device library's numbered Port; null puts the default back. The ports
// are the circuit's PortList, linked through InstKnot::next.
struct AcPortView {
    int positive;               // node numbers, 0 ground
    int negative;
    int number;                 // the user's port number
    std::complex<double> z;     // reference impedance
    int noisy;                  // the termination's thermal noise counts
    const char *name;           // instance path
};
using AcPortReader = int (*)(InstKnot *port, AcPortView *view); // 1 filled, 0 not a port
void set_ac_port_reader(AcPortReader reader);
// Sorts the circuit's ports by number (the device library's ordering).
void ac_order_ports();
// Reports the message ordering left about ports it numbered itself: 0 when
// there is none, else the level it was reported at (3 or 5).
int ReportUnnumberedPorts();
// The circuit's ports in list order (ports the reader refuses are left out).
std::vector<AcPortView> ac_port_list();
// Reports (level 5) the first port, in the order the netlist made them, whose
// number an earlier port has: 5 when there is one, else 0.
int report_duplicate_port_number(const std::vector<AcPortView> &ports);

// Power-wave factor W = sqrt(Re Z) / Z (1/sqrt(Z) for a real Z).
std::complex<double> port_power_wave_factor(std::complex<double> z);

// ---- The complex system ---------------------------------------------------------------

// Devices take their matrix element pointers; once per circuit set-up.
void acSetUp();
void acClearRHS();
// Clears and loads the complex matrix and ComplexWork at the present omega.
void acLoad();
// While a scope lives (the points of a sweep), acLoad replays the stamps of
// the kinds that hand theirs over (AC_LinearStamps) from one program made at
// its first load in the compiled values, and calls the other kinds' loads in
// their turn; the numbers are those of the kinds' own loads. Scopes nest.
class AcLinearLoadScope {
public:
    AcLinearLoadScope();
    ~AcLinearLoadScope();
    AcLinearLoadScope(const AcLinearLoadScope &) = delete;
    AcLinearLoadScope &operator=(const AcLinearLoadScope &) = delete;

private:
    void *program;
    void *before;
};
// The kinds' AC loads at the present omega (through the innermost scope's
// program when there is one); the first failure status, else 0. Called right
// after the matrix is cleared, before anything else is loaded into it: the
// program writes its first sums over the cleared values.
int ac_device_loads();
// Loads served by a program so far (for tests and figures).
long ac_replayed_loads();
// Loads and factors; 0, the error level (4 or more) or the sparse code. A
// singular matrix is reordered, then solved with a small conductance on every
// node (warning); a matrix that stays singular is reported naming the unknown.
int acLoadAndFactor(double *rhs);
// acLoadAndFactor for a caller whose next solve brings ComplexWork just as
// the load leaves it (nothing written into it in between): the AC point's
// own solve. Its forward substitution is then made beside the factorisation.
// A caller that writes the right-hand side after the load (a port's drive,
// a sensitivity's terms, an adjoint) calls acLoadAndFactor.
int acLoadAndFactorForSolve();
// acLoadAndFactorForSolve for an S-parameter point whose first solve drives
// `drive`: its unit drive is written into ComplexWork after the load (as
// TurnOnInputPort writes it after the factorisation) and before the
// factorisation, which makes that solve's forward substitution beside its
// own. The caller writes nothing else into ComplexWork before that solve.
int acLoadAndFactorForPortSolve(const AcPortView &drive);
// acLoadAndFactorForSolve that also factors the load the matrix holds apart
// (spSetLoadAside), with the forward substitution of `aside_rhs`, beside it
// (spFactorPairForSolve).
int acLoadAndFactorPairForSolve(const ComplexPair *aside_rhs);
// Whether every kind of the circuit that loads in AC has the pure AC load
// (kTraitPureAcLoad): a point's load may then be made ahead of its turn.
bool ac_loads_are_pure();
// Unit current into the port's positive node (sets, not adds), and back to 0.
void TurnOnInputPort(const AcPortView &port, ComplexPair *rhs);
void TurnOffInputPort(const AcPortView &port, ComplexPair *rhs);

// ---- One analysis -----------------------------------------------------------------------

// The computed parts of one analysis (a subset of the netlist component's record).
struct AcAnalysisData {
    std::string name;
    int is_ac = 1;             // 0: S_Param
    // Netlist settings.
    std::string SweepVar = "Freq";
    std::vector<std::string> SweepPlan;
    std::vector<double> plan_points; // the resolved plans' points, from set-up
    int FreqGiven = 0;
    double Freq = 0.0;
    int NestLevel = 32767, StatusLevel = 0;
    std::vector<std::string> OutVar, NoiseNode;
    std::vector<std::string> ActivePort; // instance names until the ports are resolved
    std::string File;
    int SortNoise = 0, DevOpPtLevel = 0;
    double NoiseThresh = 0.0;
    int UseFiniteDiff = 0, FreqConversion = 0, FreqConversionPort = 1, OutputBudgetIV = 0;

    int CalcS = 0, CalcY = 0, CalcZ = 0, CalcNoise = 0;
    int CalcGroupDelay = 0;
    double GroupDelayAperture = 1e-4;
    double BandwidthForNoise = 1.0;
    double TempForNoise = 290.0; // kelvin
    int IncludePortNoise = 0;
    std::vector<int> active_ports; // port numbers given as ActivePort
    std::vector<int> noise_nodes;  // node unknowns whose noise voltage AC reports
    std::vector<int> noise_branches; // branch numbers (1..) whose noise current AC reports
    std::vector<int> noise_minus_nodes; // per noise node: 0, or the minus node of a differential output

    // Results of the present point (S_Param matrices drive-major: entry
    // [d * P + k] is the response at port k to a drive at port d).
    int port_count = 0;
    std::vector<AcPortView> ports;
    std::vector<int> drive_mode; // per port: 0 not driven, 1 Y/Z only, 2 also the S file
    std::vector<std::complex<double>> S, Y, Z, zref, augmented_z;
    std::vector<double> group_delay; // drive-major like S, seconds
    // Noise results: AC per requested node and branch; ports per port.
    std::vector<double> node_noise, branch_noise;             // V, A over the bandwidth
    std::vector<std::complex<double>> noise_correlation;      // P x P, row-major, V^2/Hz
    std::vector<std::complex<double>> current_correlation;    // P x P, row-major, A^2 over bandwidth
    std::vector<double> NF, Te;                                // dB, K per port
    std::complex<double> Sopt;
    double Rn = 0, NFmin = 0;
    // The noise output slots: voltages by node number (differential outputs
    // after the nodes), currents by branch number.
    std::vector<double> noise_slot_voltages, noise_slot_currents;
    // The contribution tables of the run (SortNoise above 0 with output open).
    NoiseOutputContext *noise_output = nullptr;
    std::string noise_prefix; // "NC" and the output name, the tables' title prefix

    // Derivatives, sensitivities and group delays asked for by the run's
    // request (not owned; null when nothing is asked). Results by solution
    // slot: 5 to 16 complex, variable by variable with the slot's ids in
    // order within each; 17 to 21 group delays in seconds, one per id.
    ceh_sensitivity_descriptor *requested = nullptr;
    std::vector<std::complex<double>> sens_results[22];
    std::vector<double> delay_results[22];
    // In a nonlinear circuit, dV_DC/dx of the requested variables that act
    // on the operating point, at the unknowns nonlinear devices read; they
    // hold while the DC solution stays the one in `bias`.
    struct DcDerivatives {
        std::vector<const ceh_id *> variables;
        std::vector<char> available; // per variable: its derivative was formed
        std::vector<int> unknowns;
        std::vector<double> values; // variable-major
        std::vector<double> bias;
        bool valid = false;
    } dc_derivatives;
};

// The create entry of both kinds over parameter views: the record, or null
// with *error set (formatted with the parameter's name). is_ac selects AC.
struct AnalysisParamView;
AcAnalysisData *acCreateAnalysisFromViews(const char *name, int is_ac, int count, const AnalysisParamView *params,
                                          char **error);
void acFreeData(AcAnalysisData *ac);
// Set-up resolves the sweep plans (without any, the sweep variable is
// cleared); the run sweeps, solves and writes every point (AC: node voltages
// and branch currents). Success or failure is the circuit's error level.
struct Analysis;
struct ceh_sensitivity_descriptor;
int acSetUpAnalysis(Analysis *analysis);
// The two kinds of the analysis table; they share every entry.
struct AnalysisDescriptor;
extern AnalysisDescriptor gAcDescriptor;
extern AnalysisDescriptor gSpDescriptor;
int acDoAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *requests, const char *title, const char *text,
                 int index);

// Decides what is computed (CalcS when nothing is asked) and the ports'
// drive modes; 0, or 5 after a reported error (no ports, duplicate numbers).
int acPrepareAnalysis(AcAnalysisData *ac);
// One frequency point in hertz: load, factor, AC solve or S/Y/Z, and noise
// when asked. Status 0, or the level that ended the point. Every result that
// is not finite is reported with a warning naming the analysis, the quantity
// and the frequency.
int acSolvePoint(AcAnalysisData *ac, double frequency);
// An AC point solved together with the next one of its sweep: both loads are
// factored in one pass, their pivot chains filling each other's waits. The
// next point's factors and load wait in `held` for acSolveHeldPoint at that
// point's turn. Only for an AC sweep (no S-parameters, noise, sensitivities
// or frequency conversion) whose kinds all load purely and in which setting
// the frequency reaches nothing but its own value: the next load is then the
// one that point makes in its turn, and each point's numbers are those it
// gets alone.
struct AcHeldPoint {
    bool ready = false;
    double frequency = 0.0;
    std::vector<ComplexPair> rhs;
};
int acSolvePointPair(AcAnalysisData *ac, double frequency, double next, AcHeldPoint &held);
// acSolvePoint for the point held by acSolvePointPair, which takes its
// factors when they are there and solves as acSolvePoint does otherwise.
int acSolveHeldPoint(AcAnalysisData *ac, double frequency, AcHeldPoint &held);
// The drive mode of a port (numbers as in ActivePort) for a record.
int GetPortMode(const AcPortView &port, const AcAnalysisData *ac);

// Group delay of every S entry: -d(arg S)/d omega by a central difference over
// the relative aperture; the point's S stays that of `frequency`.
int spGroupDelay(AcAnalysisData *ac, double frequency);

// ---- Linear noise -----------------------------------------------------------------------

constexpr double kBoltzmannNoise = 1.380658e-23;
constexpr double kT0Noise = 4.003908200000001e-21; // k * 290 K

// The noise of one point, on the factored system of that point.
int DoLinearNoiseAnalysis(AcAnalysisData *ac);
// Set-up of a run with CalcNoise: resolves the NoiseNode names into the
// requested nodes and branches and, with define, declares the noise output
// names. 0, or 9 after exhausted memory.
int CreateLinearNoiseArrays(AcAnalysisData *ac, int define);
// With SortNoise above 0, the contribution-table heads of the run's outputs on
// the current handle (title: the analysis's output title); 0, or 5 after a
// reported failure. The end of the run appends and releases them.
int OpenLinearNoiseContribOutput(AcAnalysisData *ac, Analysis *analysis, const char *title);
void CloseLinearNoiseContribOutput(AcAnalysisData *ac);
// The index of the noise frequency point about to be computed (tables are
// named after it).
void SetLinearNoisePoint(AcAnalysisData *ac, int point);
// Points the AC noise slots (27 voltages, 28 currents) of a point at the results.
void LinearNoiseToSlots(AcAnalysisData *ac, void **solution);
// Two-port noise parameters from S, the 2x2 port voltage correlation C
// (row-major) and the reference impedances.
void DoTwoPortNpar(const std::complex<double> *C, const std::complex<double> *S, const std::complex<double> *zref,
                   std::complex<double> *Sopt, double *NFmin, double *Rn);


// Frequency conversion of the running analysis (the circuit's plan lives in
// CurrentFreqPlan while it is on).
void set_ac_frequency_conversion(int on);
int ac_frequency_conversion();
// The port number that an S_Param analysis with frequency conversion drives
// at the analysis frequency, or -1 (plain AC, or no conversion running).
// Loads every device at the frequency of its own nodes: devices at negative
// frequencies first, then the matrix is conjugated, then the rest. 0.
int ffpAC_Load(FreqPlan *plan);
// AC results at negative-frequency nodes are reported at |w|: their
// imaginary parts are negated.
void ffpConjugateSolution(const FreqPlan *plan, ComplexPair *solution);

// Points the devices at one angular frequency (OmegaListInUse at index 0)
// for the life of the scope and puts the circuit's list back afterwards.
struct AcOmegaScope {
    CircuitData *c;
    double omega;
    double *saved_list;
    int saved_index, saved_count;
    AcOmegaScope(CircuitData *circuit, double w);
    ~AcOmegaScope();
    AcOmegaScope(const AcOmegaScope &) = delete;
    AcOmegaScope &operator=(const AcOmegaScope &) = delete;
};

// ---- Sensitivities and group delays -----------------------------------------------------
//
// The request's list 56 (lists[1]) holds the variables of plain derivatives
// (slots 5 to 10), list 55 (lists[0]) those of normalised sensitivities
// (slots 11 to 16). AC reads node ids (number = unknown) in slots 5, 11 and
// 17, and current ids (a branch unknown's node id, or a terminal id whose
// device solves for its branch) in 6, 12 and 18, one id per current; S_Param reads port-pair ids (row port, column port) in slots 7-9,
// 13-15 and 19-21.

// 1 when the request asks for derivatives, sensitivities or group delays.
int acSensitivityAnalysisIsRequired(const ceh_sensitivity_descriptor *request);
// Makes the result arrays of every asked slot; 1, or 0 after a level-9 report.
int acSetUpSensitivityRequest(AcAnalysisData *ac, ceh_sensitivity_descriptor *request);
// d(solution)/d(variable) at the present point (the matrix factored at
// `frequency`) for the circuit as loaded (AC, port -1) or for a unit current
// into port `port` (an index of ac->ports). Analytic through the kinds'
// dI_dParam entries (and dI_dOpPoint for the shift of a nonlinear operating
// point) when they can load every parameter the variable acts on, else by
// finite differences. 0, or the level of the reported failure.
int acSensitivity(AcAnalysisData *ac, const ceh_id *variable, int port, double frequency,
                  std::vector<std::complex<double>> &derivative);
// The DC derivatives a nonlinear circuit's small-signal derivatives need:
// chooses the variables that act on the operating point (1, or 0 after a
// level-9 report); forms dV_DC/dx once per DC solution, leaving the small-signal
// matrix factored at `frequency` again (1, or 0 on failure); and puts one
// variable's derivative into the circuit's SensitivityVector for the kinds'
// dI_dOpPoint entries (false when it has none).
int SetUpDC_SensitivityRequest(AcAnalysisData *ac);
int FetchDC_Derivative(AcAnalysisData *ac, double frequency);
bool LoadDC_Derivative(const AcAnalysisData *ac, const ceh_id *variable);
// Fill the asked slots of one point (after acSolvePoint); 0 or the error level.
int acDoSensitivity(AcAnalysisData *ac, double frequency);
int spDoSensitivity(AcAnalysisData *ac, double frequency);
// The analysis's own request of CalcGroupDelay: the delays of the output
// port pairs for each of CalcS, CalcY and CalcZ (slots 19, 20, 21), with
// the caller's request (may be null) merged in; null after a reported
// failure. Freed with acFreeGroupDelayRequest.
ceh_sensitivity_descriptor *acGroupDelayRequest(const AcAnalysisData *ac, const ceh_sensitivity_descriptor *caller);
void acFreeGroupDelayRequest(ceh_sensitivity_descriptor *request);
// Points the solution slots 5 to 21 at the results that exist.
void ac_sensitivity_slots(AcAnalysisData *ac, void **solution);

// ---- Budget -------------------------------------------------------------------------------

// One top-level component of the circuit and the terminals it keeps: a
// terminal on a named node that no other terminal of the component shares.
struct BudgetComponentEntry {
    std::string name;
    int terminal_count = 0;
    std::vector<int> nodes;     // kept terminals' node numbers
    std::vector<int> terminals; // their terminal numbers, from 1
    std::vector<InstKnot *> instances; // the device instances at or below the component
};
struct BudgetComponentList {
    std::vector<BudgetComponentEntry> components; // reverse order of the top-level directory
    int entry_count = 0;                          // kept terminals over all components
    std::vector<std::string> voltage_names, current_names, frequency_names; // "%s.t%d.v", ".i", ".fss"
    std::vector<int> node_numbers;                                          // per entry
    std::vector<std::complex<double>> voltage, current;                     // per entry, AC
    std::vector<double> frequency;                                          // per entry, Hz
    // Harmonic balance: per entry a voltage and a current spectrum of
    // spectrum_count two-sided values (entry e's at e * spectrum_count).
    int spectrum_count = 0;
    std::vector<std::complex<double>> hb_voltage, hb_current;
    // The budget frequency maps: per (entry, map set), entry by entry, a mask
    // of 1.0 where the analysis frequency is the terminal's planned one, its
    // name, and per map set the planned frequency of every unknown.
    int map_sets = 0, combinations = 0, map_frequency_count = 0;
    std::vector<std::string> map_names;
    std::vector<double> masks;
    std::vector<std::vector<double>> map_node_frequencies;
    FreqPlan *plan = nullptr; // the plan the maps are generated in, owned
    ~BudgetComponentList();
};
// The top-level components with names and node numbers, or null.
BudgetComponentList *budAllocComponentList();
// Terminal voltages and currents (flowing from the node into the component)
// of every entry from the present AC solution; 1, or 0 when a load fails.
// The matrix is left holding the last component's stamps.
int budAC_EvalEntryList(BudgetComponentList *list, double frequency);
void budFreeComponentList(BudgetComponentList *list);
// The next top-level directory entry after `after` (from the first when null)
// that is, or contains, a nonlinear device; null when there is none.
struct sym_directory;
sym_directory *budNextTopLevelNonlinearComponent(sym_directory *after);

void reinit_ac();
