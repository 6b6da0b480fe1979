// The steps through which the framework advances a cluster: the inputs are
// straight lines between the framework's time points, the cluster's
// transient runs one interval per step, and the outputs are the node
// voltages at the step's end.
#include <csetjmp>
#include <cstring>

#include "admin/circuit_setup.h"
#include "admin/cosim_layer.h"
#include "analyses/analyses.h"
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
#include "utils/dq.h"
#include "utils/utils.h"

namespace {

int cosimRunning = 0;

constexpr int kVoltageSourceTranId = 12;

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

bool first_set_up(CosimCluster *record, Analysis *analysis)
{
    if (SetUpCircuit(0) > 3)
        return false;
    if (analysis->descriptor->SetUp)
        analysis->descriptor->SetUp(analysis);
    if (gCircuit->ErrorLevel > 3)
        return false;
    record->base.SetUpDone = 1;
    record->step = new (std::nothrow) TranCosimStep();
    if (!record->step) {
        PrintErrorMessages(9, nullptr, nullptr);
        return false;
    }
    for (const CosimInput &in : record->inputs)
        record->step->inputs.push_back({0.0, 0.0, set_source_value, in.source});
    return true;
}

bool run_interval(CosimCluster *record, Analysis *analysis, double end)
{
    record->step->end_time = end;
    if (Analyze(analysis, nullptr, "", 1, 0) != 0)
        return false;
    return gCircuit->ErrorLevel <= 3;
}

void keep_last_values(CosimCluster *record)
{
    for (CosimInput &in : record->inputs) {
        in.last = in.value;
        in.last_im = in.value_im;
    }
}

bool transient_step(CosimCluster *record, Analysis *analysis, double t)
{
    Tran2Data *tran = tran_of(analysis);
    if (!tran)
        return false;
    if (!record->base.SetUpDone && !first_set_up(record, analysis))
        return false;
    tran->cosim_step = record->step;
    if (record->last_time <= -1.0) {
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
        if (t != 0.0) {
            tran_fix_input(record, 0.0);
            if (!run_interval(record, analysis, 0.0))
                return false;
            keep_last_values(record);
            record->last_time = 0.0;
        }
    } else if (!(t > record->last_time)) {
        // A line through two samples at one time has no slope.
        PrintErrorMessages(5, nullptr,
                           "    Cosimulation time %g of analysis `%s' does not follow the last time %g.\n", t,
                           analysis->name ? analysis->name : "", record->last_time);
        return false;
    }
    tran_fix_input(record, t);
    if (!run_interval(record, analysis, t))
        return false;
    for (CosimOutput &out : record->outputs) {
        const int node = out.instance->nodes[out.pin];
        out.value = node > 0 && tran->x ? tran->x[node] : 0.0;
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
        PrintErrorMessages(5, nullptr, "    Envelope cosimulation of analysis `%s' is not available in this build.\n",
                           analysis->name ? analysis->name : "");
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
