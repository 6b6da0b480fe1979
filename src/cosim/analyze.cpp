// The steps through which the framework advances a cluster: the inputs are
// straight lines between the framework's time points, the cluster's
// transient runs one interval per step (its envelope analysis one envelope
// step), and the outputs are the node voltages at the step's end (an
// envelope output's phasor at the frequency its selector names).
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "admin/circuit_setup.h"
#include "admin/cosim_layer.h"
#include "analyses/analyses.h"
#include "analyses/hb/hb.h"
#include "analyses/stage_scope.h"
#include "cosim/cosim.h"
#include "cosim/out_selector.h"
#include "cosim/ptorr.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/arrays.h"
#include "utils/dq.h"
#include "utils/utils.h"

namespace {

int cosimRunning = 0;

constexpr int kVoltageSourceTranId = 12;
constexpr int kVoltageSourceToneId = 5;
constexpr int kVoltageSourceFreqId = 10;
constexpr double kTwoPi = 6.283185307179586;

// The input's source takes the line's value at each time point through its
// kind's modify entry, as any change of its transient value.
void set_source_value(void *source, double value)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = value;
    devices::ModifySourceParam(static_cast<InstKnot *>(source), kVoltageSourceTranId, nullptr, 0, &v);
}

Analysis *cluster_analysis(CosimCluster *record)
{
    CircuitData *d = record->base.Data;
    return d && d->AnalysisQueue ? static_cast<Analysis *>(dq_top(d->AnalysisQueue)) : nullptr;
}

Tran2Data *tran_of(Analysis *analysis) { return static_cast<Tran2Data *>(analysis->private_record); }

// Slope and intercept of each input over the step that ends at t: the line
// through the last sample (at the last time) and the new one; flat at t = 0.
void tran_fix_input(CosimCluster *record, double t)
{
    const double t0 = record->last_time;
    for (size_t i = 0; i < record->inputs.size(); ++i) {
        CosimInput &in = record->inputs[i];
        if (t != 0.0 && t0 >= 0.0) {
            in.slope = (in.value - in.last) / (t - t0);
            in.intercept = (in.last * t - in.value * t0) / (t - t0);
        } else {
            in.slope = 0.0;
            in.intercept = in.value;
        }
        record->step->inputs[i].slope = in.slope;
        record->step->inputs[i].value_at_zero = in.intercept;
    }
}

void set_envelope_inputs(void *context, double time);

// The first step sets the cluster's circuit and analysis up and makes the
// step record that its kind of analysis reads while the framework drives it.
bool first_set_up(CosimCluster *record, Analysis *analysis)
{
    // An envelope cluster runs an envelope analysis: its devices take the
    // forms they take in one (a line its wave form) when the circuit sets up.
    if (record->kind != kCosimTransient)
        gCircuit->EnvelopeCreated = 1;
    if (SetUpCircuit(0) > 3)
        return false;
    if (analysis->descriptor->SetUp)
        analysis->descriptor->SetUp(analysis);
    if (gCircuit->ErrorLevel > 3)
        return false;
    record->base.SetUpDone = 1;
    bool made = false;
    if (record->kind == kCosimTransient) {
        record->step = new (std::nothrow) TranCosimStep();
        if ((made = record->step != nullptr))
            for (const CosimInput &in : record->inputs)
                record->step->inputs.push_back({0.0, 0.0, set_source_value, in.source});
    } else {
        record->envelope_time = new (std::nothrow) EnvelopeCosimTime();
        if ((made = record->envelope_time != nullptr)) {
            record->envelope_time->set_inputs = set_envelope_inputs;
            record->envelope_time->context = record;
        }
    }
    if (!made)
        PrintErrorMessages(9, nullptr, nullptr);
    return made;
}

bool run_step(Analysis *analysis)
{
    if (Analyze(analysis, nullptr, "", 1, 0) != 0)
        return false;
    return gCircuit->ErrorLevel <= 3;
}

bool run_interval(CosimCluster *record, Analysis *analysis, double end)
{
    record->step->end_time = end;
    return run_step(analysis);
}

void keep_last_values(CosimCluster *record)
{
    for (CosimInput &in : record->inputs) {
        in.last = in.value;
        in.last_im = in.value_im;
    }
}

// Solves the cluster at framework time t: a first call after 0 solves time 0
// first (the inputs' line starts there); a later call must come after the
// last time, since a line through two samples at one time has no slope.
// `fix` sets the inputs at a time and `solve` runs the analysis up to it.
template <class Fix, class Solve>
bool solve_at(CosimCluster *record, Analysis *analysis, double t, bool first, Fix fix, Solve solve)
{
    if (first) {
        if (t != 0.0) {
            fix(0.0);
            if (!solve(0.0))
                return false;
            keep_last_values(record);
            record->last_time = 0.0;
        }
    } else if (!(t > record->last_time)) {
        PrintErrorMessages(5, nullptr,
                           "    Cosimulation time %g of analysis `%s' does not follow the last time %g.\n", t,
                           analysis->name ? analysis->name : "", record->last_time);
        return false;
    }
    fix(t);
    return solve(t);
}

bool transient_step(CosimCluster *record, Analysis *analysis, double t)
{
    Tran2Data *tran = tran_of(analysis);
    if (!tran)
        return false;
    if (!record->base.SetUpDone && !first_set_up(record, analysis))
        return false;
    tran->cosim_step = record->step;
    const bool first = record->last_time <= -1.0;
    if (first) {
        record->step->started = 0;
        if (!tran->max_step_given) {
            if (record->framework_step == cosim_unset_time_step()) {
                PrintErrorMessages(5, nullptr, "MaxTimeStep must be set");
                return false;
            }
            tran->MaxTimeStep = record->framework_step;
            tran->max_step_given = 1;
        }
        if (!tran->min_step_given)
            tran->MinTimeStep = 1e-12 * tran->MaxTimeStep;
    }
    if (!solve_at(
            record, analysis, t, first, [&](double at) { tran_fix_input(record, at); },
            [&](double at) { return run_interval(record, analysis, at); }))
        return false;
    for (CosimOutput &out : record->outputs) {
        const int node = out.instance->nodes[out.pin];
        out.value = node > 0 && tran->x ? tran->x[node] : 0.0;
    }
    return true;
}

// ---- Envelope clusters ----------------------------------------------------------

SpectralAnalysis *hb_of(Analysis *analysis) { return static_cast<SpectralAnalysis *>(analysis->private_record); }

// Each input's source carries the input's complex envelope at its carrier as
// its first tone: the line through the last two samples at `time`.
void set_envelope_inputs(void *context, double time)
{
    auto *record = static_cast<CosimCluster *>(context);
    const int first = 1;
    for (CosimInput &in : record->inputs) {
        ip_pvalue v{};
        v.type = SYM_COMPLEX;
        v.value.c[0] = in.slope * time + in.intercept;
        v.value.c[1] = in.slope_im * time + in.intercept_im;
        devices::ModifySourceParam(in.source, kVoltageSourceToneId, &first, 1, &v);
    }
}

// Before the first step: the step record on the analysis and each input
// source's tone at its input's carrier.
bool cosim_hbenv_init(CosimCluster *record, Analysis *analysis, double t)
{
    SpectralAnalysis *hb = hb_of(analysis);
    hb->Restart = 0;
    hb->CosimTime = record->envelope_time;
    const double step = record->framework_step;
    record->envelope_time->framework_step = step != cosim_unset_time_step() && step > 0.0 ? step : t;
    const int first = 1;
    for (CosimInput &in : record->inputs) {
        ip_pvalue v{};
        v.type = SYM_REAL;
        v.value.r = in.carrier;
        if (devices::ModifySourceParam(in.source, kVoltageSourceFreqId, &first, 1, &v) != 0) {
            PrintErrorMessages(5, nullptr, "    Cannot set the carrier frequency %g Hz of cosimulation input `%s'.\n",
                               in.carrier, in.source->path ? in.source->path : "");
            return false;
        }
    }
    return true;
}

// Slopes and intercepts of both parts over the step that ends at t; flat at
// t = 0.
void hbenv_fix_input(CosimCluster *record, double t)
{
    const double t0 = record->last_time;
    record->envelope_time->time = t;
    for (CosimInput &in : record->inputs) {
        if (t != 0.0 && t0 >= 0.0) {
            const double span = t - t0;
            in.slope = (in.value - in.last) / span;
            in.intercept = (in.last * t - in.value * t0) / span;
            in.slope_im = (in.value_im - in.last_im) / span;
            in.intercept_im = (in.last_im * t - in.value_im * t0) / span;
        } else {
            in.slope = in.slope_im = 0.0;
            in.intercept = in.value;
            in.intercept_im = in.value_im;
        }
    }
}

// The analysis's frequencies in Hz, once per walk, and each selector's
// choice among them; an output without a selector has been refused by the
// split.
bool get_freq_spectra(CosimCluster *record)
{
    CircuitData *d = gCircuit;
    if (record->frequencies.empty()) {
        if (!d->OmegaList || d->NumFreqs <= 0)
            return false;
        for (int k = 0; k < d->NumFreqs; ++k)
            record->frequencies.push_back(std::fabs(d->OmegaList[k]) / kTwoPi);
    }
    for (CosimOutput &out : record->outputs)
        out.frequency_index = out.selector ? select_output_frequency(out.selector, record->frequencies.data(),
                                                                      static_cast<int>(record->frequencies.size()),
                                                                      out.node_name.c_str())
                                           : -1;
    return true;
}

// Each output's spectrum as peak phasors (twice the two-sided entry above
// DC, an entry held at a negative frequency conjugated), and its value: the
// phasor at the selector's frequency, or the composite waveform at t when
// the selector names none.
bool output_cosim_spectra(CosimCluster *record, double t)
{
    CircuitData *d = gCircuit;
    const size_t count = record->frequencies.size();
    for (CosimOutput &out : record->outputs) {
        const int node = out.instance->nodes[out.pin];
        out.spectrum.assign(count, {0.0, 0.0});
        if (node > 0 && node <= d->NumUnknowns && d->SolutionSpectrumList && d->SolutionSpectrumList[node])
            for (size_t k = 0; k < count; ++k) {
                const SpectralVector x = d->SolutionSpectrumList[node][k];
                std::complex<double> phasor(x.Re, x.Im);
                if (k > 0)
                    phasor *= 2.0;
                if (d->OmegaList[k] < 0.0)
                    phasor = std::conj(phasor);
                out.spectrum[k] = phasor;
            }
        if (out.frequency_index >= 0 && static_cast<size_t>(out.frequency_index) < count) {
            out.value = out.spectrum[static_cast<size_t>(out.frequency_index)].real();
            out.value_im = out.spectrum[static_cast<size_t>(out.frequency_index)].imag();
            continue;
        }
        double sum = 0.0;
        for (size_t k = 0; k < count; ++k) {
            const double phase = kTwoPi * record->frequencies[k] * t;
            sum += out.spectrum[k].real() * std::cos(phase) - out.spectrum[k].imag() * std::sin(phase);
        }
        out.value = sum;
        out.value_im = 0.0;
    }
    return true;
}

bool envelope_step(CosimCluster *record, Analysis *analysis, double t)
{
    if (!record->base.SetUpDone && !first_set_up(record, analysis))
        return false;
    const bool first = record->last_time <= -1.0;
    if (first && !cosim_hbenv_init(record, analysis, t))
        return false;
    if (!solve_at(
            record, analysis, t, first, [&](double at) { hbenv_fix_input(record, at); },
            [&](double) { return run_step(analysis); }))
        return false;
    if (!get_freq_spectra(record) || !output_cosim_spectra(record, t)) {
        PrintErrorMessages(5, nullptr, "    The envelope spectra of analysis `%s' are not available.\n",
                           analysis->name ? analysis->name : "");
        return false;
    }
    return true;
}

} // namespace

int cosimulation_running() { return cosimRunning; }

int cosim_analyze(CosimCluster *record, double t)
{
    if (!record)
        return 0;
    Analysis *analysis = cluster_analysis(record);
    if (!analysis || !analysis->descriptor)
        return 0;
    circuit *const saved = new_circuit;
    set_design_context(&record->base);
    // A kill request during the step comes back here.
    if (setjmp(abortJmp) != 0) {
        gAbortAnalysis = 1;
        set_design_context(saved);
        cosimRunning = 0;
        return 0;
    }
    cosimRunning = 1;
    int ok = 0;
    if (record->kind == kCosimTransient)
        ok = transient_step(record, analysis, t) ? 1 : 0;
    else
        ok = envelope_step(record, analysis, t) ? 1 : 0;
    keep_last_values(record);
    if (ok)
        record->last_time = t;
    set_design_context(saved);
    cosimRunning = 0;
    return ok;
}

void cosim_end(CosimCluster *record)
{
    if (!record || record->last_time <= -1.0)
        return;
    Analysis *analysis = cluster_analysis(record);
    circuit *const saved = new_circuit;
    set_design_context(&record->base);
    if (analysis && record->kind == kCosimTransient) {
        tran_cosim_end(analysis);
        if (record->step)
            record->step->started = 0;
    }
    if (analysis && record->kind == kCosimEnvelope) {
        EndEnvelopeCosim(analysis);
        hb_of(analysis)->CosimTime = nullptr;
        record->frequencies.clear();
        for (CosimOutput &out : record->outputs)
            out.spectrum.clear();
    }
    record->last_time = -1.0;
    set_design_context(saved);
}

namespace {

// The data-flow analysis component: its record holds nothing; the framework
// runs the clusters.
void *create_dataflow(const char *, int, ip_param *, char **)
{
    return qcl_calloc(1, sizeof(int));
}

void destroy_dataflow(void *record) { qcl_free(record); }

// The framework's driver steps the clusters through its own loop; a run of
// the netlist's analyses (a batch run) reaches the data-flow analysis with
// nothing to drive them, which it says rather than pass over in silence.
int dataflow_do_analysis(Analysis *analysis, ceh_sensitivity_descriptor *, const char *, const char *, int)
{
    const size_t clusters = ptorr_clusters().size();
    if (clusters == 0 || !gCircuit)
        return 0;
    StageScope stage(gCircuit, "ZV_Dataflow analysis", analysis && analysis->name ? analysis->name : "");
    PrintErrorMessages(3, nullptr,
                       "    Analysis `%s': no data-flow framework drives this run; the %zu circuit%s split off "
                       "for cosimulation\n    %s not simulated.\n",
                       analysis && analysis->name ? analysis->name : "", clusters, clusters == 1 ? "" : "s",
                       clusters == 1 ? "was" : "were");
    return 0;
}

} // namespace

void install_cosim_layer()
{
    set_cosim_layer({.process_arg = processZVtolemyArg,
                     .install_devices = install_dataflow_devices,
                     .adapt_circuit = res_sp_mod,
                     .split_circuit = separate_circuit,
                     .running = cosimulation_running});
    install_out_selector();
    DataflowEngineDescriptor.Create = create_dataflow;
    DataflowEngineDescriptor.Destroy = destroy_dataflow;
    DataflowEngineDescriptor.DoAnalysis = dataflow_do_analysis;
}

circuit *cosim_read_netlist(const char *path)
{
    install_cosim_layer();
    ptorr_reset();
    SetQuorixDefaults();
    gRawFileName = nullptr;
    gProgramName = "ZVKELVOSIM";
    initialize_device_descriptors();
    ip_fatal_errors = 0;
    new_circuit = nullptr;
    if (run_steps(PreprocessFile(path, 0)) != 0 || !gCircuit)
        return nullptr;
    return new_circuit;
}
