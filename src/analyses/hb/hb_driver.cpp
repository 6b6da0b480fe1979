// The harmonic-balance run in the shared sweep frame: the frequency set of
// the analysis, the initial guess, the solve of each sweep point by
// continuation from the last, and a plot of the node and branch phasors with
// one point per analysis frequency (per sweep point when swept).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "analyses/dc/op_point.h"
#include "admin/reinit.h"
#include "admin/load_context.h"
#include "analyses/hb/hb.h"
#include "analyses/hb/hb_budget.h"
#include "analyses/hb/hb_checks.h"
#include "analyses/hb/hb_continuation.h"
#include "analyses/hb/envelope_stepping.h"
#include "analyses/hb/hb_krylov.h"
#include "analyses/hb/hb_gain_compression.h"
#include "analyses/hb/hb_guess.h"
#include "analyses/hb/hb_osc.h"
#include "analyses/hb/hb_sens.h"
#include "analyses/hb/hb_solution_file.h"
#include "analyses/hb/hb_solve.h"
#include "analyses/hb/lssparams.h"
#include "analyses/output_variables.h"
#include "analyses/hb/p2d.h"
#include "analyses/hb/ssspectral.h"
#include "analyses/noise/spectral_noise.h"
#include "analyses/stage_scope.h"
#include "analyses/sweep_driver.h"
#include "fourier/fourier.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "sym/sym.h"
#include "utils/utils.h"


namespace {

constexpr double kTwoPiHz = 6.283185307179586;

struct HbRun {
    SpectralAnalysis *hb;
    const char *text = ""; // the run's text, for the plot headers of the sidebands
    SweepRun *run = nullptr;
    SpectralSystem system;
    SpectralContinuation continuation;
    SpectralContinuation fresh_continuation; // as set up, for each new drive of a port
    // P2D: the path and limits a power sweep continues with, its powers and
    // the linear data found before the matrix took its block form.
    SpectralPath path;
    ContinuationLimits limits;
    std::vector<double> powers;
    std::vector<P2dLinearEntry> p2d_linear;
    SpectralPlan plan; // the frequency plan the spectra are laid out for
    bool planned = false;
    int solved_points = 0;
    SpectraBuffer last_solved; // the spectra of the last solved point, for OutFile
    // Device operating points (DevOpPtLevel 1 to 4): one plot per kind.
    int handle = 0, dcop_kinds = 0, dcop_total = 0;
    DcopDeviceSweep *dcop_sweeps = nullptr;
    std::vector<double> dcop_values;
    bool frequency_follows_sweep = false;
    std::vector<ComplexPair> phasors;
    OutputVariables outvars; // complex pairs, evaluated at each written frequency
    KrylovRoute krylov;
    OscillatorRun osc;
    bool oscillator = false;
    SpectralNoiseRun *noise = nullptr;
    int predictions = 0; // arc-length predictors written (OutputAllSolns at StatusLevel 7)
    // OutputBudgetIV: the top-level components' terminal spectra beside the
    // node spectra, with their frequency maps.
    BudgetComponentList *budget = nullptr;
    std::vector<ComplexPair> budget_voltage, budget_current;
    std::vector<double> budget_maps;
    const char *linearized = nullptr; // the linearised element's name (slot 53)
    bool guard_set = false; // the bandwidth threshold holds GuardThresh until the release
    // Sensitivities: the caller's request, the one the output variables
    // make of it (null when they ask nothing), the request in force (null
    // when no variable is asked for), its results at the solved point and
    // one written frequency's values of them.
    ceh_sensitivity_descriptor *requests = nullptr;
    ceh_sensitivity_descriptor *outvar_request = nullptr;
    const ceh_sensitivity_descriptor *sens_request = nullptr;
    ceh_sensitivity_descriptor *saved_sensitivity = nullptr;
    bool sensitivity_set = false; // the circuit's request is this run's until the end
    SpectralSensitivityResults sens;
    SpectralSensitivityPoint sens_point;
};

// Each variable at the frequency of entry k (|w| / 2 pi), written as the
// line's phasors are, at the positive frequency: freq is |w| / 2 pi, and v()
// and i() conjugate an entry held at a negative frequency themselves. A real
// value has zero imaginary part; anything else is written as 0 with a warning.
void evaluate_output_variables(OutputVariables &outvars, int k, double omega, bool small_signal = false)
{
    CircuitData *data = gCircuit;
    if (outvars.ids.empty() || !data->FreqId)
        return;
    data->AlteringFrequency = 1;
    bool set = SetSweepValue(data->FreqId, std::fabs(omega) / kTwoPiHz, 5) != 0;
    data->AlteringFrequency = 0;
    // v() and i() without harmonic indices read the entry being written.
    data->HB_OutputActive = 1, data->OutputFreqIndex = k, data->OutputSmallSignal = small_signal;
    ProcessSpectralVariables(outvars, set);
    data->HB_OutputActive = 0;
}

// What this solve does not do yet; such a run is refused rather than solved
// without the part that was asked for.
const char *unsupported_request(const SpectralAnalysis *hb)
{
    if (hb->DoGainComp && !hb->OscPortName.empty())
        return "gain compression of an oscillator";
    return nullptr;
}

void refuse(const SpectralAnalysis *hb, const char *what)
{
    PrintErrorMessages(kLevelError, nullptr,
                       "    HB analysis `%s': the harmonic-balance solve is not available in this build.\n"
                       "        It does not handle %s yet.\n",
                       hb->Name.c_str(), what);
}

SpectralPlan plan_of(const SpectralAnalysis *hb)
{
    SpectralPlan plan;
    plan.name = hb->Name.c_str();
    plan.max_order = hb->MaxOrder;
    plan.pack_fft = hb->PackFFT;
    for (const Fundamental &f : hb->Funds)
        plan.fundamentals.push_back({f.Omega, f.Order, f.Oversample > 0 ? f.Oversample : 1.0});
    return plan;
}

// sourceLevel scales the sources' tones in the harmonic-balance loads; the
// circuit variable follows, so expressions of it see the same level.
int set_source_level(void *, double value)
{
    load_context()->spectral_source_level = value;
    if (gCircuit->SourceLevelId && !SetSweepValue(gCircuit->SourceLevelId, value, 5))
        return 5;
    return gCircuit->ErrorLevel >= 4 ? gCircuit->ErrorLevel : 0;
}

// After a fundamental moved: the frequency list of the new plan, whose
// count must stay; the spectra keep the frequencies of the last plan that
// fits them otherwise. 0 or an error level (reported).
int replan_if_moved(HbRun &r)
{
    if (!(r.hb->ChangeFlags & 0x1))
        return 0;
    r.hb->ChangeFlags &= ~0x1;
    SpectralPlan next = plan_of(r.hb);
    if (int status = spectral_replan(next, &r.system)) {
        spectral_replan(r.plan, &r.system);
        return status;
    }
    r.plan = next;
    return 0;
}

// The swept variable at a value, with the kinds re-initialised for it.
int set_swept_variable(void *self, double value)
{
    auto &r = *static_cast<HbRun *>(self);
    CircuitData *data = gCircuit;
    if (!SetSweepValue(r.run->sv.id, value, 5))
        return 5;
    if (data->ReinitPending)
        ReinitializeDevices(0x8564);
    if (data->ErrorLevel >= 4)
        return data->ErrorLevel;
    // A fundamental that moves with the swept variable moves the frequency
    // list with it; the kinds read the list at every load.
    return replan_if_moved(r);
}

// Whether the fundamentals' frequencies depend on the swept variable: the
// spectra of such a run are written against the harmonic index as well.
bool frequency_follows_sweep(const SweepRun &run, const SpectralAnalysis *hb)
{
    const CircuitVariableServices *services = circuit_variable_services();
    if (!run.swept || !run.sv.id || !services || !services->resolve)
        return false;
    std::vector<std::string> names{hb->Name + ".Freq"};
    for (int n = 1; n <= hb->NumFunds; ++n)
        names.push_back(hb->Name + ".Freq[" + std::to_string(n) + "]");
    for (const std::string &name : names) {
        ceh_id *id = services->resolve(nullptr, name.c_str());
        if (!id)
            continue;
        bool follows = ceh_dependent_on_variable(run.sv.id, id) != 0;
        if (services->release)
            services->release(id);
        if (follows)
            return true;
    }
    return false;
}

// The start of a solve: the DC operating point in the DC entries, then the
// saved solution when InFile names one, else the AC estimate at each
// fundamental.
int initial_guess(void *self)
{
    auto &r = *static_cast<HbRun *>(self);
    return spectral_initial_guess(r.hb, &r.system, true, r.hb->InFile.c_str());
}

// The fresh start of source stepping, at sourceLevel 0: the DC operating
// point alone, which is the solution there.
int dc_guess(void *self)
{
    auto &r = *static_cast<HbRun *>(self);
    return spectral_initial_guess(r.hb, &r.system, false, nullptr);
}

// The netlist variables _freq1, _freq2, ... hold the fundamentals in hertz
// while the analysis runs; Freq may not depend on them (it would define
// itself), which its change refuses while they are written.
void set_fundamental_variables(SpectralAnalysis *hb)
{
    const CircuitVariableServices *services = circuit_variable_services();
    if (!services || !services->resolve)
        return;
    for (int n = 1; n <= hb->NumFunds && n <= (int)hb->Funds.size(); ++n) {
        std::string name = "_freq" + std::to_string(n);
        ceh_id *id = services->resolve(nullptr, name.c_str());
        if (!id)
            continue;
        ceh_update_all();
        hb->WritingFundFreq = 1;
        SetSweepValue(id, hb->Funds[(size_t)n - 1].Omega / kTwoPiHz, 0);
        hb->WritingFundFreq = 0;
        if (services->release)
            services->release(id);
    }
}

int hb_prepare(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    r.run = &run;
    set_fundamental_variables(r.hb);
    if (hb_krylov_refuse(r.hb, 0) != 0)
        return 1;
    if (const char *what = unsupported_request(r.hb)) {
        refuse(r.hb, what);
        return 1;
    }
    if (!run.data->Matrix || spectral_refuse_unsupported() > 3)
        return 1;
    if (r.hb->SmallSignal && small_signal_refuse_unsupported() > 3)
        return 1;
    return 0;
}

int hb_set_up_sweep(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    const SpectralAnalysis *hb = r.hb;
    if (!hb->SweepVar.empty()) {
        run.swept = SetUpInitSweepVariables(hb->SweepVar.c_str(), run.analysis, &run.sv, hb->SweepPoints.data(),
                                            (int)hb->SweepPoints.size()) != 0;
        // An envelope run places tones beside the analysis frequencies from
        // its set-up on.
        if (run.swept && envelope_requested(hb->SweepVar) && run.sv.count >= 2)
            SetEnvelopeLookupStep(1, run.sv.points[1] - run.sv.points[0]);
        return run.swept ? 0 : 1;
    }
    run.swept = false;
    return SetUpDefaultFreqSweep(run.analysis, &run.sv, hb->Funds[0].Omega / kTwoPiHz) ? 0 : 1;
}

void hb_independent(void *, const SweepRun &run, const char **name, const ceh_id **id)
{
    *name = run.sv.id ? run.sv.formatted_name : nullptr;
    *id = run.sv.id;
}

// SaveResults=no keeps the node voltages and branch currents out of the
// plots (the output variables, budget and sensitivities still go); the
// compression search writes its spectra whatever it says.
bool writes_solution(const SpectralAnalysis *hb) { return hb->SaveResults || hb->DoGainComp; }

int define_spectra(const HbRun &r)
{
    if (writes_solution(r.hb))
        DefineSolutionNamesToOutput(r.hb->NestLevel, 10, 0, 1, 0);
    if (r.budget && r.budget->entry_count > 0)
        DefineBudSolutionNamesToOutput(10, 1, r.budget->voltage_names, r.budget->current_names,
                                       r.budget->map_names);
    if (*budLinearizedElementName()) {
        static const char *const name[] = {"LinearizedElement"};
        static const int position[] = {0};
        out_define_solution(53, 0, 1, 0x88, name, position, 0, 1, 0, nullptr);
    }
    DefineOutVarsSlot(r.outvars, 1);
    return SpectralDefineSensitivityNames(r.sens_request) > 3 ? 1 : 0;
}

// The output variables' requests merged into the caller's; the request in
// force when it names a variable, its result lists sized. The large-signal
// S-parameters, P2D files and the compression search write plots of their
// own without them. 0 after exhausted memory.
bool set_up_sensitivities(HbRun &r, SweepRun &run)
{
    const ceh_sensitivity_descriptor *base = spSensitivityAnalysisIsRequired(r.requests) ? r.requests : nullptr;
    if (!SetUpOutVarRequests(r.outvars, base, &r.outvar_request))
        return false;
    const ceh_sensitivity_descriptor *request = r.outvar_request ? r.outvar_request : base;
    if (r.hb->CalcS_Params || !r.hb->P2D_FileName.empty() || r.hb->DoGainComp ||
        !spSensitivityAnalysisIsRequired(request))
        request = nullptr;
    r.sens_request = request;
    SpectralSetUpSensitivityRequest(request, &r.sens);
    r.hb->SensRequest = request;
    r.hb->SensResults = &r.sens;
    if (!r.sensitivity_set)
        r.saved_sensitivity = run.data->CurrentSensitivity;
    r.sensitivity_set = true;
    run.data->CurrentSensitivity = const_cast<ceh_sensitivity_descriptor *>(request);
    return true;
}

// The sensitivities at the solved point: through the oscillator's bordered
// system, matrix-free under Krylov, else with the factored block matrix; a
// failure has been reported and leaves what was computed (the rest 0).
void compute_sensitivities(HbRun &r, bool osc_failed)
{
    if (!r.sens_request)
        return;
    // Nothing of the last point stays: what is not computed is written 0.
    SpectralSetUpSensitivityRequest(r.sens_request, &r.sens);
    if (osc_failed)
        return;
    if (r.oscillator) {
        osc_sensitivity(&r.osc, r.continuation, r.sens_request, &r.sens);
        return;
    }
    if (!r.hb->UseKrylov) {
        DoSpectralSensitivity(r.path, r.sens_request, &r.sens);
        return;
    }
    struct KrylovContext {
        SpectralAnalysis *hb;
        SpectralSystem *system;
    } context{r.hb, &r.system};
    SpectralJacobianSolver solver;
    solver.context = &context;
    solver.prepare = [](void *c) {
        auto *k = static_cast<KrylovContext *>(c);
        return hb_krylov_prepare_jacobian(k->hb, k->system);
    };
    solver.solve = [](void *c, SpectralVector **rhs, SpectralVector **solution) {
        auto *k = static_cast<KrylovContext *>(c);
        return hb_krylov_solve_jacobian(k->hb, k->system, rhs, solution);
    };
    DoSpectralSensitivity(r.path, r.sens_request, &r.sens, 0, &solver);
}

// A swept run names its spectra in the plot of each sweep point.
int hb_define_outputs(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    SetUpOutVars(run.analysis->name, r.hb->OutVar, r.outvars);
    if (!set_up_sensitivities(r, run))
        return 1;
    // The budget, not with the sideband mixer nor the large-signal
    // S-parameters, which write plots of their own. Its map names are known
    // from the topology before the first solve.
    if (r.hb->OutputBudgetIV && !r.hb->SmallSignal && !r.hb->CalcS_Params && r.hb->P2D_FileName.empty()) {
        if (!(r.budget = budAllocComponentList()))
            return 1;
        if (ffpSetupHB_BudMap(r.budget) == 9)
            return 1;
    }
    // The compression search's results stand beside the spectra at every
    // frequency; a search that did not end on its tolerances leaves them
    // not a number.
    if (r.hb->DoGainComp)
        for (const char *name : {"inpwr", "outpwr", "inpwr_lin", "outpwr_lin"})
            AddOutVarColumn(r.outvars, name);
    SizeOutVars(r.outvars, true);
    // Large-signal S-parameters write their own results into the run's plot.
    return run.swept || r.hb->CalcS_Params ? 0 : define_spectra(r);
}

int write_path_point(void *self, const SavedSolution &point);
int write_prediction(void *self, double param);

int hb_start(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    SpectralAnalysis *hb = r.hb;
    CircuitData *data = run.data;
    // The nonlinear kinds start from their operating point, which the
    // device operating-point output reports too; it is found before the
    // matrix takes its block form.
    if ((data->HasNonlinearDevices || hb->DevOpPtLevel != 0) && !data->DC_SolutionValid &&
        dcFindOpPoint(hb->Name.c_str(), 1, nullptr, 0.0, nullptr) > 3)
        return 1;
    // The oscillator port, and without V the loop-gain search over frequency,
    // which solves the circuit's AC system before it takes its block form.
    if (int found = osc_resolve_port(hb, run.analysis->name, &r.osc); found != 1) {
        if (found > 3)
            return 1;
    } else {
        r.oscillator = true;
        if (osc_frequency_search(&r.osc) > 3)
            return 1;
    }
    r.handle = out_current_handle();
    if (hb->StatusLevel >= 0 && hb->DevOpPtLevel >= 1 && hb->DevOpPtLevel <= 4) {
        r.dcop_sweeps = dcop_init_device_sweep_solution(run.title, r.handle, &r.dcop_kinds, hb->DevOpPtLevel,
                                                        &r.dcop_total);
        r.dcop_values.assign(r.dcop_total > 0 ? (size_t)r.dcop_total : 0, 0.0);
    }
    // The small-signal data of a P2D file, while the matrix is still scalar.
    if (!hb->P2D_FileName.empty() && !GetLinearSParams(hb, hb->LSSP_FreqPoints, &r.p2d_linear))
        return 1;
    // The conversion matrices Newton factors keep the harmonics of each
    // derivative spectrum down to GuardThresh of its largest.
    SetGuardThreshold(hb->GuardThresh);
    r.guard_set = true;
    // The parse, the circuit set-up and the operating point have freed much
    // that the block-form arrays below do not reuse: its pages go back first,
    // so that the analysis's peak is its own arrays and not that garbage.
    release_free_memory();
    r.plan = plan_of(hb);
    hb_krylov_before_set_up(hb);
    int set_up = spectral_set_up(r.plan, &r.system);
    hb_krylov_before_set_up(nullptr);
    if (set_up != 0)
        return 1;
    int noise_status = 0;
    r.noise = spectral_noise_run_start(hb, run.analysis, run.title, &noise_status, &r.outvars);
    if (noise_status)
        return 1;
    r.frequency_follows_sweep = frequency_follows_sweep(run, hb);
    r.planned = true;
    if (r.oscillator && osc_set_up(&r.osc, &r.plan, &r.system) != 0)
        return 1;
    hb->ChangeFlags &= ~0x1;
    if (hb->StatusLevel > 5)
        PrintNodeNames();
    if (hb->StatusLevel > 2) {
        status_printf("    Number of frequencies:   %d.\n", data->NumFreqs);
        status_printf("    Number of time samples:  %d.\n", data->NumTimePoints);
        status_fflush(stdout);
    }
    load_context()->spectral_source_level = 1.0;

    SpectralPath path;
    path.matrix = data->Matrix;
    path.unknowns = r.system.unknowns;
    path.count = r.system.count;
    path.load = spectral_load_circuit;
    // The circuit load clears the matrix and the residual itself.
    path.settings.load_clears = true;
    path.update = r.system.update.data();
    path.settings.max_iters = hb->MaxIters;
    // The options' tolerances: the residual against I_RelTol and the update
    // against V_RelTol; the Newton step takes the tighter of the two for both.
    if (data->V_RelTol > 0 && data->I_RelTol > 0)
        path.settings.reltol = std::min(data->V_RelTol, data->I_RelTol);
    path.settings.vabstol = data->V_AbsTol > 0 ? data->V_AbsTol : path.settings.vabstol;
    path.settings.iabstol = data->I_AbsTol > 0 ? data->I_AbsTol : path.settings.iabstol;
    path.status_level = hb->StatusLevel;
    ContinuationLimits limits;
    int points = run.swept ? run.sv.count : 1;
    // A huge MaxStepRatio is a budget without limit, not an overflow.
    limits.step_budget = (int)std::min((points + 1.0) * hb->MaxStepRatio, 1e9);
    limits.max_shrinkage = hb->MaxShrinkage;
    limits.arc_max_step = hb->ArcMaxStep;
    limits.arc_level_max_step = hb->ArcLevelMaxStep;
    limits.min_given = hb->ArcMinValueGiven;
    limits.min_value = hb->ArcMinValue;
    limits.max_given = hb->ArcMaxValueGiven;
    limits.max_value = hb->ArcMaxValue;
    std::vector<double> sweep = run.swept ? std::vector<double>(run.sv.points, run.sv.points + run.sv.count)
                                          : std::vector<double>{};
    continuation_init(r.continuation, path, run.swept ? set_swept_variable : nullptr, &r,
                      run.swept ? run.sv.formatted_name : "", sweep, limits);
    r.continuation.use_deflation = hb->UseDeflation != 0;
    if (run.swept && hb->OutputAllSolns && hb->StatusLevel >= 0) {
        r.continuation.write_path_point = write_path_point;
        r.continuation.write_prediction = hb->StatusLevel == 7 ? write_prediction : nullptr;
        r.continuation.write_context = &r;
    }
    r.fresh_continuation = r.continuation;
    r.path = path;
    r.limits = limits;
    if (hb->UseKrylov) {
        if (hb_krylov_set_up(hb, &r.system) != 0)
            return 1;
        r.krylov = {hb, &r.system, dc_guess, &r, set_source_level,
                    run.swept ? set_swept_variable : nullptr, &r, run.swept ? run.sv.formatted_name : ""};
    }
    return initial_guess(&r) > 3 ? 1 : 0;
}

// The value of freq, which the output variables move, put back when the
// scope ends.
class SavedFrequency {
public:
    explicit SavedFrequency(bool needed)
    {
        services_ = circuit_variable_services();
        CircuitData *data = gCircuit;
        saved_ = needed && data->FreqId && services_ && services_->get_value &&
                 services_->get_value(data->FreqId, &value_);
    }
    ~SavedFrequency()
    {
        if (!saved_)
            return;
        gCircuit->AlteringFrequency = 1;
        services_->alter(gCircuit->FreqId, &value_);
        gCircuit->AlteringFrequency = 0;
    }
    SavedFrequency(const SavedFrequency &) = delete;
    SavedFrequency &operator=(const SavedFrequency &) = delete;

private:
    const CircuitVariableServices *services_ = nullptr;
    ip_pvalue value_{};
    bool saved_ = false;
};

// Writes the solved spectra as one plot point per analysis frequency, in
// ascending |f|: the DC value as it is, twice the two-sided term elsewhere
// (the amplitude and phase of the cosine). An entry held at a negative
// frequency is the conjugate of its phasor: it is written conjugated with
// its mixing indices negated.
int write_spectra(HbRun &r, SweepRun &run, out_sweep *sweep)
{
    CircuitData *data = run.data;
    const double *omega = data->OmegaList;
    int unknowns = r.system.unknowns, count = r.system.count;
    int fundamentals = r.hb->NumFunds;
    std::vector<int> order((size_t)count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [omega](int a, int b) { return std::fabs(omega[a]) < std::fabs(omega[b]); });
    r.phasors.assign((size_t)unknowns + 1, ComplexPair{0.0, 0.0});
    if (r.budget && !budHB_EvalEntryList(r.budget)) {
        PrintErrorMessages(9, nullptr, "    The budget of the point could not be evaluated.\n");
        return 9;
    }
    SavedFrequency saved_freq(!r.outvars.ids.empty());
    int status = 0;
    for (int k : order) {
        SimCheck();
        double scale = k == 0 ? 1.0 : 2.0;
        double sign = omega[k] < 0 ? -1.0 : 1.0;
        for (int i = 1; i <= unknowns; ++i)
            r.phasors[(size_t)i] = {scale * r.system.solution[(size_t)i][k].Re,
                                    sign * scale * r.system.solution[(size_t)i][k].Im};
        ip_pvalue value{};
        value.type = SYM_REAL;
        value.value.r = std::fabs(omega[k]) / kTwoPiHz;
        out_set_sweep_value(sweep, &value);
        // Every point carries its harmonic index per fundamental, a one-tone
        // plot as well: the measurement expressions select products by them.
        int vector[kMaxFundamentals] = {};
        GetOmegaVector(k, vector);
        for (int f = 0; f < fundamentals; ++f)
            vector[f] = (int)sign * vector[f];
        out_set_mixer_index_values(sweep, fundamentals, vector);
        evaluate_output_variables(r.outvars, k, omega[k]);
        void **solution = run.solution;
        solution[0] = writes_solution(r.hb) ? r.phasors.data() + 1 : nullptr;
        solution[1] = writes_solution(r.hb) ? r.phasors.data() + data->NumNodes + 1 : nullptr;
        solution[25] = r.outvars.values.empty() ? nullptr : r.outvars.values.data();
        if (r.budget && r.budget->entry_count > 0) {
            budHB_Phasors(r.budget, k, omega[k], r.budget_voltage, r.budget_current, r.budget_maps);
            solution[39] = r.budget_voltage.data();
            solution[40] = r.budget_current.data();
            solution[52] = r.budget_maps.empty() ? nullptr : r.budget_maps.data();
        }
        r.linearized = budLinearizedElementName();
        solution[53] = *r.linearized ? static_cast<void *>(&r.linearized) : nullptr;
        if (r.sens_request) {
            SpectralSensitivityPointAt(r.sens, k, omega[k], &r.sens_point);
            for (int slot : {5, 6, 10, 11, 12, 16})
                solution[slot] = r.sens_point.values[slot].empty() ? nullptr : r.sens_point.values[slot].data();
        }
        int written =
            out_write_solution_vector(solution, r.outvars.kinds.empty() ? nullptr : r.outvars.kinds.data());
        if (written > 3)
            PrintErrorMessages(written, nullptr, nullptr);
        if (written > 0) {
            status = written;
            break;
        }
    }
    return status;
}

// A plot of the present spectra over the frequencies, inside the run's plot
// over the swept variable, at the outer value in force.
int write_titled_point(HbRun &r, SweepRun &run, const std::string &title)
{
    CircuitVariableServices const *services = circuit_variable_services();
    const ceh_id *freq = services && services->builtin ? services->builtin("freq") : nullptr;
    out_sweep *inner = out_open_sweep_named(run.title, title.c_str(), "freq", freq, !r.frequency_follows_sweep);
    if (!inner)
        return 9;
    out_needs_indep_variable(inner, r.frequency_follows_sweep);
    define_spectra(r);
    int status = write_spectra(r, run, inner);
    out_close_sweep(inner, nullptr);
    return status;
}

// Each sweep point writes a plot of its own over the frequencies, inside
// the run's plot over the swept variable; `text` (a point of the path)
// ends its title.
int write_swept_point(HbRun &r, SweepRun &run, const char *text = nullptr)
{
    if (run.sweep)
        SetOutputSweepValueFromSweep(&run.sv, run.sweep);
    char point_title[600] = "";
    GenerateSweepTitle(point_title, &run.sv, run.sv.current, run.sv.current);
    std::string title = run.line + point_title;
    if (text)
        title = title + " " + text;
    return write_titled_point(r, run, title);
}

// Runs `write` with the circuit's solution spectra replaced by `spectra`
// (null: as they are) and the swept variable, and the sweep value of the
// present point, at `param`; all three are put back afterwards.
template <class Write> int write_at(HbRun &r, const SpectraBuffer *spectra, double param, Write write)
{
    SweepRun &run = *r.run;
    SpectraBuffer live;
    live.assign(r.system.unknowns, r.system.count);
    for (int i = 1; i <= r.system.unknowns; ++i) {
        std::copy(r.system.solution[(size_t)i], r.system.solution[(size_t)i] + r.system.count, live.rows[(size_t)i]);
        if (spectra)
            std::copy(spectra->rows[(size_t)i], spectra->rows[(size_t)i] + r.system.count,
                      r.system.solution[(size_t)i]);
    }
    double &value = run.sv.points[run.sv.current];
    const double goal = value;
    value = param;
    // A point of the path has no derivatives of its own: written 0.
    SpectralSensitivityResults solved = std::move(r.sens);
    SpectralSetUpSensitivityRequest(r.sens_request, &r.sens);
    int status = set_swept_variable(&r, param);
    if (status == 0)
        status = write();
    r.sens = std::move(solved);
    value = goal;
    for (int i = 1; i <= r.system.unknowns; ++i)
        std::copy(live.rows[(size_t)i], live.rows[(size_t)i] + r.system.count, r.system.solution[(size_t)i]);
    return status;
}

// OutputAllSolns: a point of the arc-length path beyond the last sweep
// value is written as a sweep point of its own at its parameter, marked
// "path", before the sweep value the path goes on to.
int write_path_point(void *self, const SavedSolution &point)
{
    auto &r = *static_cast<HbRun *>(self);
    return write_at(r, &point.spectra, point.param, [&] { return write_swept_point(r, *r.run, "path"); });
}

// At the highest annotation level each arc-length predictor is written too,
// as a plot of its own numbered over the run.
int write_prediction(void *self, double param)
{
    auto &r = *static_cast<HbRun *>(self);
    std::string title = "HB " + r.hb->Name + ".Extrapolation[" + std::to_string(++r.predictions) + "]";
    return write_at(r, nullptr, param, [&] {
        if (r.run->sweep)
            SetOutputSweepValueFromSweep(&r.run->sv, r.run->sweep);
        return write_titled_point(r, *r.run, title);
    });
}

void evaluate_for_sidebands(void *self, double omega, int position, int small_signal)
{
    evaluate_output_variables(static_cast<HbRun *>(self)->outvars, position, omega, small_signal != 0);
}

// The small-signal mixer at the solved point: the sidebands go to plots of
// their own, after the point's large-signal plot (an unswept run's plot is
// closed first, so they stand beside it rather than inside it).
bool small_signal_point(HbRun &r, SweepRun &run, int point)
{
    if (!run.swept && run.sweep) {
        out_close_sweep(run.sweep, nullptr);
        run.sweep = nullptr;
    }
    std::vector<const char *> names;
    for (const std::string &n : r.outvars.names)
        names.push_back(n.c_str());
    SmallSignalOutput out;
    out.name = run.title;
    out.title = r.text;
    out.nest_level = r.hb->NestLevel;
    out.large_signal = r.system.solution.data();
    out.outvar_count = (int)names.size();
    out.outvar_names = names.data();
    out.evaluate = evaluate_for_sidebands;
    out.context = &r;
    out.values = r.outvars.values.data();
    out.kinds = r.outvars.kinds.data();
    SavedFrequency saved_freq(!names.empty());
    bool ok = SweepSmallSignalMixerAnalysis(r.hb, out, run.analysis, point);
    if (!ok)
        PrintErrorMessages(5, nullptr, "    An error occurred in the small-signal mixer analysis.\n");
    return ok;
}

void report_unsolved(const SpectralAnalysis *hb, const SweepRun &run)
{
    if (run.swept)
        PrintErrorMessages(kLevelError, nullptr,
                           "    HB analysis `%s': the harmonic-balance solve did not converge at %s = %g.\n",
                           hb->Name.c_str(), run.sv.formatted_name, run.sv.points[run.sv.current]);
    else
        PrintErrorMessages(kLevelError, nullptr,
                           "    HB analysis `%s': the harmonic-balance solve did not converge in %d iterations.\n",
                           hb->Name.c_str(), hb->MaxIters);
}

// Copies the circuit's solution spectra into the kept copy, or back.
void keep_solution(HbRun &r, bool back = false)
{
    int unknowns = r.system.unknowns, count = r.system.count;
    if (r.last_solved.rows.empty())
        r.last_solved.assign(unknowns, count);
    for (int i = 1; i <= unknowns; ++i) {
        SpectralVector *kept = r.last_solved.rows[(size_t)i];
        SpectralVector *live = r.system.solution[(size_t)i];
        std::copy(back ? kept : live, (back ? kept : live) + count, back ? live : kept);
    }
}

// One point of a port's drive at `value` of its path: the first afresh from
// the initial guess, the others by continuation.
int solve_path_point(HbRun &r, int point, double value)
{
    if (point > 0)
        return continuation_next_point(r.continuation, value);
    r.continuation = r.fresh_continuation;
    if (initial_guess(&r) > 3)
        return 0;
    FirstPointServices first{dc_guess, &r, set_source_level, nullptr};
    int solved = continuation_first_point(r.continuation, value, first);
    if (solved != 1 && r.run->data->ErrorLevel < 4)
        report_unsolved(r.hb, *r.run);
    return solved;
}

int solve_drive_point(void *self, int point)
{
    auto &r = *static_cast<HbRun *>(self);
    SweepRun &run = *r.run;
    if (run.swept)
        run.sv.current = point;
    show_sweep_point(run);
    return solve_path_point(r, point, run.swept ? run.sv.points[point] : 0.0);
}

void set_drive_output_point(void *self, int point)
{
    auto &r = *static_cast<HbRun *>(self);
    if (r.run->swept)
        r.run->sv.current = point;
    set_plot_sweep_value(*r.run, r.hb->Funds[0].Omega / kTwoPiHz);
}

// P2D: the input power the drive of a port follows.
int set_input_power(void *, double value)
{
    const CircuitVariableServices *services = circuit_variable_services();
    ceh_id *power = services && services->resolve ? services->resolve(nullptr, "_p2dInputPower") : nullptr;
    int ok = power && SetSweepValue(power, value, 5);
    if (power && services->release)
        services->release(power);
    return ok ? 0 : 5;
}

void start_power_sweep(void *self, const std::vector<double> &powers)
{
    auto &r = *static_cast<HbRun *>(self);
    r.powers = powers;
    continuation_init(r.fresh_continuation, r.path, set_input_power, &r, "_p2dInputPower", powers, r.limits);
    r.fresh_continuation.use_deflation = r.hb->UseDeflation != 0;
}

int solve_power_point(void *self, int point)
{
    auto &r = *static_cast<HbRun *>(self);
    return solve_path_point(r, point, r.powers[(size_t)point]);
}

// P2D: the analysis's first fundamental at `hz`, the frequency list with it.
int set_p2d_frequency(void *self, double hz)
{
    auto &r = *static_cast<HbRun *>(self);
    const CircuitVariableServices *services = circuit_variable_services();
    std::string name = r.hb->Name + ".Freq";
    ceh_id *id = services && services->resolve ? services->resolve(nullptr, name.c_str()) : nullptr;
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = hz;
    bool changed = id && services->alter(id, &value);
    if (id && services->release)
        services->release(id);
    if (!changed) {
        PrintErrorMessages(5, nullptr, "    Cannot modify `Freq' parameter of harmonic balance analysis `%s'.\n",
                           r.hb->Name.c_str());
        return 5;
    }
    return replan_if_moved(r);
}

void p2d_file(HbRun &r, SweepRun &run)
{
    // The linear data gets a plot of its own beside the run's.
    if (run.sweep) {
        out_close_sweep(run.sweep, nullptr);
        run.sweep = nullptr;
    }
    const CircuitVariableServices *services = circuit_variable_services();
    ceh_id *power = services && services->resolve ? services->resolve(nullptr, "_p2dInputPower") : nullptr;
    P2dRun p2d;
    p2d.name = run.title;
    p2d.title = r.text;
    p2d.context = &r;
    p2d.set_frequency = set_p2d_frequency;
    p2d.sweep.context = &r;
    p2d.sweep.points = (int)r.hb->LSSP_PowerPoints.size();
    p2d.sweep.solve = solve_power_point;
    p2d.sweep.start_power_sweep = start_power_sweep;
    p2d.sweep.power_variable = power;
    p2d.sweep.variable_name = "_p2dInputPower";
    DoP2dStuff(r.hb, p2d, r.p2d_linear);
    if (power && services->release)
        services->release(power);
}

void large_signal_sparams(HbRun &r, SweepRun &run)
{
    LargeSignalSweep sweep;
    sweep.context = &r;
    sweep.points = run.swept ? run.sv.count : 1;
    sweep.solve = solve_drive_point;
    sweep.set_output_point = set_drive_output_point;
    sweep.values = run.swept ? run.sv.points : nullptr;
    sweep.variable = run.swept ? run.sv.id : nullptr;
    sweep.variable_name = run.swept ? run.sv.formatted_name : "";
    sweep.sweep = run.sweep;
    // A failure has been reported; the solution file is not written from a
    // drive of one port.
    PerformLargeSignalSParamAnalysis(r.hb, sweep);
}

// What the envelope walk needs of this run: the first point by
// continuation from the DC point, each step by Newton from the last, the
// time as the swept variable, each output time written as a sweep point.
EnvelopeWalk envelope_walk_of(HbRun &r, SweepRun &run)
{
    EnvelopeWalk walk;
    walk.context = &r;
    walk.solve_first = [](void *self) {
        auto &r = *static_cast<HbRun *>(self);
        r.run->sv.current = 0;
        FirstPointServices first{dc_guess, &r, set_source_level, nullptr};
        return continuation_first_point(r.continuation, 0.0, first);
    };
    walk.set_time = set_swept_variable;
    walk.solve_step = [](void *self) {
        auto &r = *static_cast<HbRun *>(self);
        SpectralNewtonResult result;
        SpectralNewtonSettings settings = r.path.settings;
        settings.grace = envelope_newton_grace();
        int status = spectral_solve(&r.system, settings, &result);
        r.continuation.newton_steps += result.iterations;
        r.continuation.factorizations += result.factorizations;
        return status == 0 && result.converged ? 1 : 0;
    };
    walk.write_point = [](void *self, int index) {
        auto &r = *static_cast<HbRun *>(self);
        r.run->sv.current = index;
        ++r.solved_points;
        if (!r.outvars.ids.empty() || r.run->sweep)
            return r.run->sweep ? write_swept_point(r, *r.run) : 0;
        return 0;
    };
    walk.unknowns = r.system.unknowns;
    walk.count = r.system.count;
    walk.times = run.sv.points;
    walk.time_count = run.sv.count;
    walk.offset_given = r.hb->SweepOffsetGiven != 0;
    walk.offset = r.hb->SweepOffset;
    walk.integ_order = r.hb->EnvIntegOrder;
    walk.use_gear = r.hb->UseGear != 0;
    walk.status_level = r.hb->StatusLevel;
    walk.bandwidth = r.hb->EnvBandwidth;
    walk.warn_poor_fit = r.hb->EnvWarnPoorFit != 0;
    walk.use_poor_fit = r.hb->EnvUsePoorFit != 0;
    walk.skip_dc_fit = r.hb->EnvSkipDC_Fit != 0;
    walk.rel_trunc = r.hb->EnvRelTrunc;
    walk.abs_trunc = r.hb->EnvAbsTrunc;
    walk.noise = r.hb->EnvNoise != 0;
    return walk;
}

// The variants the envelope walk does not step; refused with a message.
bool envelope_refused(const HbRun &r)
{
    if (!(r.oscillator || r.hb->UseKrylov || r.hb->DoGainComp || r.hb->SmallSignal))
        return false;
    PrintErrorMessages(kLevelError, nullptr,
                       "    HB analysis `%s': envelope analysis of an oscillator, with Krylov, gain compression "
                       "or the small-signal mixer is not available.\n",
                       r.hb->Name.c_str());
    return true;
}

// An envelope run: the time points by the envelope walk, each written as a
// sweep point.
void envelope_points(HbRun &r, SweepRun &run)
{
    if (envelope_refused(r))
        return;
    int status = run_envelope(envelope_walk_of(r, run));
    if (status >= kLevelNoConvergence && run.data->ErrorLevel < 4)
        report_unsolved(r.hb, run);
}

// Solves every point by continuation from the last and writes it.
void hb_points(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    if (run.swept && envelope_requested(r.hb->SweepVar)) {
        envelope_points(r, run);
        return;
    }
    if (!r.hb->P2D_FileName.empty()) {
        p2d_file(r, run);
        return;
    }
    if (r.hb->CalcS_Params) {
        large_signal_sparams(r, run);
        return;
    }
    FirstPointServices first{dc_guess, &r, set_source_level, nullptr};
    // The compression search works on the present (first) point only.
    int points = run.swept && !r.hb->DoGainComp ? run.sv.count : 1;
    for (int point = 0; point < points; ++point) {
        SimCheck();
        if (run.swept)
            run.sv.current = point;
        show_sweep_point(run);
        double value = run.swept ? run.sv.points[point] : 0.0;
        SpectralContinuation &c = r.continuation;
        int steps = c.newton_steps, factorizations = c.factorizations;
        auto start = std::chrono::steady_clock::now();
        int result;
        bool osc_failed = false; // the oscillator's solution was set to zero
        if (r.hb->DoGainComp) {
            GainCompressionResults results;
            if (!run_gain_compression(r.hb, c, first, value, &results))
                return;
            size_t base = r.outvars.ids.size() - 4;
            for (size_t k = 0; k < results.values.size() && k < 4; ++k) {
                r.outvars.values[2 * (base + k)] = results.values[k];
                r.outvars.values[2 * (base + k) + 1] = 0.0;
            }
            result = 1;
        } else if (r.oscillator) {
            // Each point starts its oscillator afresh: the start needs the
            // loop open at the present values.
            result = osc_solve_point(&r.osc, c, first, value);
            if (result != 1) {
                if (!r.hb->IgnoreOscErrors || !ClearErrors()) {
                    if (run.data->ErrorLevel < 4)
                        report_unsolved(r.hb, run);
                    return;
                }
                osc_zero_solution(&r.osc);
                osc_failed = true;
                result = 1;
            }
            // _freq1, ... hold the oscillation frequency.
            set_fundamental_variables(r.hb);
        } else {
            c.keeps_points = points > 1;
            result = r.hb->UseKrylov ? (point == 0 ? hb_krylov_first_point(r.krylov, value)
                                                   : hb_krylov_next_point(r.krylov, value))
                     : point == 0 ? continuation_first_point(c, value, first)
                                  : continuation_next_point(c, value);
        }
        if (r.hb->StatusLevel > 2)
            status_printf("    Solve: %d Newton steps, %d factorisations, %.6g s.\n", c.newton_steps - steps,
                          c.factorizations - factorizations,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result == 2) {
            PrintErrorMessages(kLevelWarning, nullptr, "   Unable to sweep `%s' to specified levels.\n\n",
                               run.sv.formatted_name);
            return;
        }
        if (result != 1) {
            if (run.data->ErrorLevel < 4)
                report_unsolved(r.hb, run);
            return;
        }
        ++r.solved_points;
        // The kinds look over the solved waveforms; they only warn.
        if (run.data->GiveAllWarnings && !osc_failed)
            CheckForStrangeSpectralBehavior();
        if (!r.hb->OutFile.empty())
            keep_solution(r);
        if (spectral_noise_run_point(r.noise, r.oscillator ? &r.osc : nullptr, osc_failed, r.budget) != 0)
            return;
        compute_sensitivities(r, osc_failed);
        if (!run.sweep)
            continue;
        // Merged with the sidebands, the large-signal spectra are written
        // with them.
        bool merged = r.hb->SmallSignal && r.hb->MergeSS_Freqs;
        int status = 0;
        if (!merged)
            status = run.swept ? write_swept_point(r, run) : write_spectra(r, run, run.sweep);
        else if (run.swept)
            SetOutputSweepValueFromSweep(&run.sv, run.sweep);
        if (status > 0)
            return;
        // The devices' DC operating points, once, with the first point.
        if (point == 0 && r.hb->DevOpPtLevel == 5)
            dcop_outputDevInfo(4, run.data->Solution);
        else if (point == 0 && r.dcop_sweeps &&
                 dcopOutputToRawFile(r.handle, r.dcop_sweeps, r.dcop_kinds, run.analysis, run.title, 1,
                                     r.hb->DevOpPtLevel, run.data->Solution, r.dcop_values.data()) != 0)
            return;
        if (r.hb->SmallSignal && !small_signal_point(r, run, point))
            return;
    }
}

void hb_before_close(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    // The file holds the last solved point, also when a later one failed; a
    // run that solved none leaves an existing file as it was rather than
    // replace it by an unsolved state.
    if (r.planned && r.solved_points > 0 && !r.hb->OutFile.empty()) {
        keep_solution(r, true);
        SaveBinaryHB_Solution(r.hb->OutFile.c_str(), r.hb->NumFunds);
    }
    load_context()->spectral_source_level = 1.0;
}

// The noise plots follow the run's own plot.
void hb_finish(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    spectral_noise_run_write(r.noise, run.title);
}

void hb_release(void *self, SweepRun &)
{
    auto &r = *static_cast<HbRun *>(self);
    spectral_noise_run_end(r.noise);
    r.noise = nullptr;
    if (r.dcop_sweeps) {
        dcop_uninit_device_sweep(r.handle, r.dcop_sweeps, r.dcop_kinds);
        MMfree(r.dcop_sweeps);
        r.dcop_sweeps = nullptr;
    }
    hb_krylov_release();
    SetEnvelopeLookupStep(0, 0.0);
    r.hb->SensRequest = nullptr;
    r.hb->SensResults = nullptr;
    if (r.sensitivity_set)
        gCircuit->CurrentSensitivity = r.saved_sensitivity;
    r.sensitivity_set = false;
    r.sens_request = nullptr;
    ceh_free_sensitivity_descriptor(r.outvar_request);
    r.outvar_request = nullptr;
    budFreeComponentList(r.budget);
    r.budget = nullptr;
    if (r.oscillator)
        osc_clean_up(&r.osc);
    spectral_release(&r.system);
    // Loads outside a run measure against the default threshold again.
    if (r.guard_set)
        SetGuardThreshold(SpectralAnalysis().GuardThresh);
    r.guard_set = false;
}

// ---- The envelope step of a co-simulation ---------------------------------------

// The run a co-simulation holds open between its steps: the frame's records
// that the steps of a plain run keep on its stack.
struct HbCosimSession {
    HbRun r;
    SweepRun run{};
    SweepDriver driver{};
    EnvelopeSession *walk = nullptr;
};

// The cluster's inputs follow their lines to each time the walk solves, then
// the time variable moves there.
int set_cosim_time(void *self, double time)
{
    auto &r = *static_cast<HbRun *>(self);
    if (const EnvelopeCosimTime *record = r.hb->CosimTime; record && record->set_inputs)
        record->set_inputs(record->context, time);
    return set_swept_variable(self, time);
}

void release_cosim_session(HbCosimSession *c)
{
    envelope_session_end(c->walk);
    c->walk = nullptr;
    hb_before_close(&c->r, c->run);
    hb_release(&c->r, c->run);
    if (c->run.sv.points)
        RestoreNominalValue(&c->run.sv);
    FreeSweepVariable(&c->run.sv);
    delete c;
}

// The failure of a step is an error of the run, reported once.
void report_failed_step(const SpectralAnalysis *hb, double time)
{
    if (gCircuit->ErrorLevel < 4)
        PrintErrorMessages(kLevelError, nullptr,
                           "    HB analysis `%s': the envelope cosimulation step to time %g s did not converge.\n",
                           hb->Name.c_str(), time);
}

// The first step (time 0) sets the run up as a plain run does, without a
// plot (the framework reads the results), and solves the first point; each
// later one advances the walk to the record's time.
int run_envelope_cosim_step(Analysis *analysis, SpectralAnalysis *hb)
{
    CircuitData *data = gCircuit;
    StageScope stage(data, "HB analysis", hb->Name.c_str());
    const EnvelopeCosimTime &record = *hb->CosimTime;
    if (auto *open = static_cast<HbCosimSession *>(hb->CosimSession)) {
        if (envelope_session_advance(open->walk, record.time) != 0)
            report_failed_step(hb, record.time);
        return 0;
    }
    if (record.time != 0.0) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    HB analysis `%s': an envelope cosimulation starts at time 0, not %g s.\n",
                           hb->Name.c_str(), record.time);
        return 0;
    }
    auto *c = new (std::nothrow) HbCosimSession{HbRun{hb, ""}};
    if (!c) {
        PrintErrorMessages(kLevelMemory, nullptr, nullptr);
        return 0;
    }
    c->driver = SweepDriver{.stage = "HB analysis",
                            .instance = hb->Name.c_str(),
                            .line_prefix = "HB ",
                            .status_level = &hb->StatusLevel,
                            .keep_no_plot_level = false,
                            .self = &c->r};
    c->run.driver = &c->driver;
    c->run.data = data;
    c->run.analysis = analysis;
    c->run.title = analysis->name;
    bool ok = hb_prepare(&c->r, c->run) == 0;
    if (ok) {
        const double start = 0.0;
        c->run.swept = ok =
            SetUpInitSweepVariables("time", analysis, &c->run.sv, &start, 1) != 0;
    }
    ok = ok && hb_start(&c->r, c->run) == 0 && !envelope_refused(c->r);
    if (ok) {
        EnvelopeWalk walk = envelope_walk_of(c->r, c->run);
        walk.set_time = set_cosim_time;
        int status = 0;
        c->walk = envelope_session_start(walk, record.framework_step, &status);
        ok = c->walk != nullptr;
    }
    if (!ok) {
        report_failed_step(hb, 0.0);
        release_cosim_session(c);
        return 0;
    }
    hb->CosimSession = c;
    return 0;
}

} // namespace

void EndEnvelopeCosim(Analysis *analysis)
{
    auto *hb = analysis ? static_cast<SpectralAnalysis *>(analysis->private_record) : nullptr;
    if (!hb || !hb->CosimSession)
        return;
    release_cosim_session(static_cast<HbCosimSession *>(hb->CosimSession));
    hb->CosimSession = nullptr;
}

int RunSpectralAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *requests, const char *title,
                        const char *text, int index)
{
    auto *hb = analysis ? static_cast<SpectralAnalysis *>(analysis->private_record) : nullptr;
    if (!gCircuit || !hb)
        return 0;
    if (hb->CosimTime)
        return run_envelope_cosim_step(analysis, hb);
    HbRun run{hb, text ? text : ""};
    run.requests = requests;
    const SweepDriver driver{.stage = "HB analysis",
                             .instance = hb->Name.c_str(),
                             .line_prefix = "HB ",
                             .status_level = &hb->StatusLevel,
                             .keep_no_plot_level = false,
                             .self = &run,
                             .prepare = hb_prepare,
                             .set_up_sweep = hb_set_up_sweep,
                             .independent = hb_independent,
                             .define_outputs = hb_define_outputs,
                             .start = hb_start,
                             .points = hb_points,
                             .before_close = hb_before_close,
                             .finish = hb_finish,
                             .release = hb_release};
    return run_sweep_analysis(driver, analysis, title, text, index);
}
