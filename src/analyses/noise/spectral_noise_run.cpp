// The spectral noise of a harmonic-balance run: the requested outputs, the
// noise of each converged point and its plots.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "admin/circuit_lookups.h"
#include "admin/device_calls.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/hb.h"
#include "analyses/hb/hb_osc.h"
#include "analyses/noise/noisecon_list.h"
#include "analyses/noise/noise_contrib.h"
#include "analyses/output_variables.h"
#include "analyses/noise/spectral_noise.h"
#include "analyses/hb/ssspectral.h"
#include "analyses/sweep_variables.h"
#include "devices/device_support.h"
#include "fourier/fourier.h"
#include "output/output.h"
#include "utils/units.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

// One controller of the run: its settings and its resolved outputs.
struct ControllerRun {
    NoiseController controller;
    std::vector<int> nodes, minus_nodes, branches;
    int differential = 0;
    // The contribution tables (SortNoise positive): one head per output.
    NoiseOutputContext *tables = nullptr;
    std::string prefix;
};

// The result of one controller at one converged point, with the settings it
// ran under (the plot's layout depends on them).
struct ControllerPoint {
    size_t controller;
    SpectralAnalysis settings;
    double carrier_hz;
    SpectralNoiseResult result;
    bool oscillator = false; // the phase noise has an FM part (".pnfm")
    bool budget = false;     // the first controller's: the noise of every node
    // The output variables at each written point of the plot (values and
    // kinds as the write takes them), and whether they are complex pairs.
    std::vector<std::vector<double>> outvar_values;
    std::vector<std::vector<int>> outvar_kinds;
    bool complex_outvars = false;
};

struct SpectralNoiseRun {
    SpectralAnalysis *hb = nullptr;
    Analysis *analysis = nullptr;
    SpectralNoiseWork work;
    std::vector<ControllerRun> controllers;
    std::vector<ControllerPoint> points;
    size_t port_count = 0;
    FM_Sensitivity fm;
    bool fm_kinds_checked = false;
    std::vector<int> all_nodes; // the noise budget's nodes (OutputBudgetIV)
    OutputVariables outvars;    // the analysis's, written in every noise plot
};

namespace {

bool has_outputs(const SpectralNoiseRun *run, const ControllerRun &c)
{
    bool ports = run->port_count > 1 && controller_port_mode(c.controller);
    bool budget = run->controllers.empty() && !run->all_nodes.empty();
    return !c.nodes.empty() || !c.branches.empty() || ports || budget;
}

int open_tables(SpectralNoiseRun *run, ControllerRun *c, const char *title)
{
    if (c->controller.sort_noise <= 0)
        return 0;
    // A Noisecon's tables are named after it as well, so that two
    // controllers of one analysis never share a head.
    std::string name = c->controller.noisecon ? std::string(title ? title : "") + "." + c->controller.name
                                              : std::string(title ? title : "");
    int status = 0;
    // The integrated noise of PhaseNoise 4 has no port tables.
    int ports = run->port_count > 1 && controller_port_mode(c->controller) && c->controller.phase_noise != 4
                    ? (int)run->port_count
                    : 0;
    c->tables = open_noise_contrib_output(run->analysis, name.c_str(), &c->prefix, c->nodes.data(),
                                          (int)c->nodes.size(), c->branches.data(), (int)c->branches.size(), ports,
                                          &status);
    return status;
}

// The requested outputs of a controller, resolved at the analysis's nest
// level. False on exhausted memory.
bool resolve_outputs(const SpectralAnalysis *hb, ControllerRun *c)
{
    std::vector<const char *> names, minus;
    for (const std::string &name : c->controller.nodes)
        names.push_back(name.c_str());
    for (const std::string &name : c->controller.minus_nodes)
        minus.push_back(name.c_str());
    int voltages = 0, currents = 0;
    int *nodes = nullptr, *minus_nodes = nullptr, *branches = nullptr;
    if (!GetRequestedIandVIndices(&voltages, &c->differential, &nodes, &minus_nodes, &currents, &branches,
                                  (int)names.size(), names.data(), minus.empty() ? nullptr : minus.data(),
                                  hb->NestLevel, c->controller.name.c_str()))
        return false;
    c->nodes.assign(nodes, nodes + voltages);
    c->minus_nodes.assign(minus_nodes, minus_nodes + voltages);
    c->branches.assign(branches, branches + currents);
    gmem_kv_free(nodes);
    gmem_kv_free(minus_nodes);
    gmem_kv_free(branches);
    return true;
}

} // namespace

SpectralNoiseRun *spectral_noise_run_start(SpectralAnalysis *hb, Analysis *analysis, const char *title, int *status,
                                           const OutputVariables *outvars)
{
    *status = 0;
    if (!hb->SpectralNoise)
        return nullptr;
    // A kind without a small-signal load would be left out of the sideband
    // system and its noise path with it.
    if (small_signal_refuse_unsupported() != 0) {
        *status = 5;
        return nullptr;
    }
    // A noisy kind without a spectral-noise entry would leave its noise out
    // and report a quieter circuit than the one simulated.
    if (refuse_instances_lacking(
            [](const CktDevDescriptor *table) { return table->LinearNoise && !table->SpectralNoise; },
            "spectral noise model") != 0) {
        *status = 5;
        return nullptr;
    }
    // Port numbers must be unique for the port pass to know its ports; they
    // are compared before ordering, which would report the gap a repeated
    // number leaves instead.
    if (report_duplicate_port_number(ac_port_list()) != 0) {
        *status = 5;
        return nullptr;
    }
    ac_order_ports();
    std::vector<AcPortView> ports = ac_port_list();
    if (ReportUnnumberedPorts() == 5) {
        *status = 5;
        return nullptr;
    }
    auto *run = new SpectralNoiseRun;
    run->hb = hb;
    run->analysis = analysis;
    run->port_count = ports.size();
    if (outvars)
        ShareOutVars(*outvars, run->outvars);
    if (hb->OutputBudgetIV)
        run->all_nodes = GetAllVoltageIndicesByNestlevel(hb->NestLevel);
    for (NoiseController &controller : build_noise_controllers(hb, analysis)) {
        ControllerRun c;
        c.controller = std::move(controller);
        if (!resolve_outputs(hb, &c)) {
            spectral_noise_run_end(run);
            *status = 9;
            return nullptr;
        }
        if (!has_outputs(run, c)) {
            PrintErrorMessages(3, nullptr, "    No noise to simulate for NoiseCon `%s'\n", c.controller.name.c_str());
            continue;
        }
        run->controllers.push_back(std::move(c));
    }
    int rows = std::max(2, (int)ports.size());
    if (gCircuit->ErrorLevel >= 9 || spectral_noise_work_create(&run->work, rows, rows) != 0) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        spectral_noise_run_end(run);
        *status = 9;
        return nullptr;
    }
    for (ControllerRun &c : run->controllers)
        if (open_tables(run, &c, title) != 0) {
            spectral_noise_run_end(run);
            *status = 5;
            return nullptr;
        }
    return run;
}

namespace {

// A kind with noise but no FM-noise entry adds nothing to an oscillator's
// FM noise: said once per run, naming its first instance.
void warn_kinds_without_fm_noise()
{
    each_present_kind([](ModelKnot *anchor, const CktDevDescriptor *entries) {
        if (!entries || !entries->SpectralNoise || entries->FM_Noise)
            return 0;
        if (InstKnot *instance = first_instance_of_kind(anchor))
            PrintErrorMessages(3, nullptr,
                               "    Instance `%s' has no FM noise model in this build: its noise is left\n"
                               "    out of the oscillator's FM noise.\n",
                               devices::instance_path(instance));
        return 0;
    });
}

// The oscillator's FM sensitivity of this point, when a controller asks for
// FM noise (with the phase and AM noise of PhaseNoise 1): computed afresh
// at every converged point, since the oscillation (its level, its
// frequency) moves with the outer sweep.
void prepare_fm_noise(SpectralNoiseRun *run, OscillatorRun *osc, bool failed)
{
    run->fm.valid = false;
    run->work.fm = nullptr;
    run->work.oscillator_failed = osc && failed;
    if (!osc || failed)
        return;
    bool wanted = false;
    for (const ControllerRun &c : run->controllers)
        wanted = wanted || (c.controller.phase_noise == 1 && (c.controller.noisecon || run->hb->FM_Noise));
    if (!wanted)
        return;
    if (!run->fm_kinds_checked) {
        warn_kinds_without_fm_noise();
        run->fm_kinds_checked = true;
    }
    // A failure is reported and the FM noise left out; the rest of the
    // noise still runs.
    if (ComputeAdjointOscFreqSens(osc, run->hb->Name.c_str(), &run->fm) == 0)
        run->work.fm = &run->fm;
    else
        ClearErrors();
}

// The carrier's multiple of the oscillation frequency: its frequency noise
// is that many times the oscillator's.
int carrier_harmonic(const OscillatorRun *osc, int carrier)
{
    if (!osc || carrier <= 0)
        return 1;
    int vector[kMaxFundamentals + 1] = {};
    GetOmegaVector(carrier, vector);
    return vector[osc->fundamental];
}

// PhaseNoise 4 with ports: the output port's noise integrated over the band
// (its upper and lower sideband values mirrored over the offsets, as the
// node outputs are) and the noise figure of that mean density; the one
// output point of the band carries it.
int band_noise_figure(SpectralNoiseRun *run, ControllerPoint *point)
{
    const SpectralNoiseResult &r = point->result;
    std::vector<std::pair<double, double>> samples;
    for (size_t j = 0; j < r.frequencies.size() && j < r.band_port.size(); ++j) {
        samples.emplace_back(-r.frequencies[j], r.band_port[j].value2);
        samples.emplace_back(r.frequencies[j], r.band_port[j].value);
    }
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<double> x, y;
    for (const auto &[offset, value] : samples)
        x.push_back(offset), y.push_back(value);
    const double B = point->settings.BandwidthForNoise;
    const double density = B > 0.0 ? integrate_noise_power(x, y, B) / B : 0.0;
    std::vector<PortNoiseRecord> records;
    int status = spectral_noise_band_figure(&point->settings, &run->work, point->carrier_hz, density, &records);
    point->result.ports.assign(1, records);
    return status;
}

void evaluate_outvars(SpectralNoiseRun *run, ControllerPoint *point);

} // namespace

int spectral_noise_run_point(SpectralNoiseRun *run, OscillatorRun *osc, bool oscillator_failed,
                             const BudgetComponentList *budget)
{
    if (!run)
        return 0;
    prepare_fm_noise(run, osc, oscillator_failed);
    int status = 0;
    for (size_t k = 0; k < run->controllers.size(); ++k) {
        ControllerRun &c = run->controllers[k];
        // A controller whose carrier is not in this point's spectrum is
        // skipped (with its warning); the others still run.
        int carrier = checkCarrierFreq(&c.controller);
        if (carrier < 0)
            continue;
        ControllerPoint point{k, {}, c.controller.carrier_hz, {}, osc != nullptr, k == 0 && !run->all_nodes.empty()};
        run->work.all_nodes = point.budget ? &run->all_nodes : nullptr;
        run->work.budget = budget;
        point.settings = copyFromNoisecon(run->hb, c.controller, &run->work.port_mode);
        run->work.port_mode = run->work.port_mode && run->port_count > 1;
        run->work.carrier = carrier;
        run->work.carrier_harmonic = carrier_harmonic(osc, carrier);
        run->work.live_input_frequency = c.controller.live_input_frequency;
        run->work.live_freq_for_noise = c.controller.live_freq_for_noise;
        run->work.live_bandwidth = c.controller.live_bandwidth;
        status = spectral_noise_sweep(&point.settings, &run->work, c.nodes, c.minus_nodes, c.branches, &point.result,
                                      c.tables);
        if (!status && run->work.port_mode && point.settings.PhaseNoise == 4 && !run->work.oscillator_failed)
            status = band_noise_figure(run, &point);
        if (!status)
            evaluate_outvars(run, &point);
        // The settings move with the point: nothing may keep pointing at them.
        run->work.krylov_settings = nullptr;
        if (status) {
            PrintErrorMessages(status, nullptr, "    An error occurred in the spectral noise analysis.\n");
            return status;
        }
        run->points.push_back(std::move(point));
    }
    return status;
}

namespace {

// One output point of the noise plot: a frequency and a record per output.
struct NoisePoint {
    double frequency;
    std::vector<NoiseRecord> records;
};

// The points of one noise sweep as written. Phase-noise modes 2 to 4 also
// write the mirror of each offset (the sidebands exchanged) so that the plot
// runs from the lowest sideband to the highest; mode 3 against the absolute
// frequency, mode 4 as the noise integrated over BandwidthForNoise around
// the carrier.
std::vector<NoisePoint> output_points(const SpectralAnalysis *hb, const SpectralNoiseResult &result,
                                      double carrier_hz)
{
    std::vector<NoisePoint> points;
    size_t count = result.frequencies.size();
    if (hb->PhaseNoise < 2) {
        for (size_t j = 0; j < count; ++j)
            points.push_back({result.frequencies[j], result.records[j]});
        return points;
    }
    double carrier = hb->PhaseNoise == 3 ? carrier_hz : 0.0;
    std::vector<NoisePoint> mirrored;
    for (size_t j = 0; j < count; ++j) {
        NoisePoint mirror{carrier - result.frequencies[j], result.records[j]};
        for (NoiseRecord &r : mirror.records)
            std::swap(r.value, r.value2);
        mirrored.push_back(mirror);
        mirrored.push_back({carrier + result.frequencies[j], result.records[j]});
    }
    std::stable_sort(mirrored.begin(), mirrored.end(),
                     [](const NoisePoint &a, const NoisePoint &b) { return a.frequency < b.frequency; });
    if (hb->PhaseNoise != 4)
        return mirrored;
    // The per-sqrt(Hz) upper-sideband values over the offsets, integrated
    // over the band; the record then holds the rms noise in the band. A band
    // of no width holds no noise (its records, sqrt(B C), are all 0; dividing
    // them by sqrt(B) would write 0/0).
    double B = hb->BandwidthForNoise;
    NoisePoint band{carrier_hz, mirrored.front().records};
    std::vector<double> x;
    for (const NoisePoint &p : mirrored)
        x.push_back(p.frequency);
    for (size_t i = 0; i < band.records.size(); ++i) {
        if (B == 0.0) {
            band.records[i] = {0.0, 0.0, 0.0};
            continue;
        }
        std::vector<double> y;
        for (const NoisePoint &p : mirrored)
            y.push_back(p.records[i].value / std::sqrt(B));
        double rms = std::sqrt(integrate_noise_power(x, y, B));
        band.records[i] = {rms, rms, 0.0};
    }
    return {band};
}

// Names of one phase-noise slot: each output's name with the suffix.
int define_phase_slot(int slot, const std::vector<std::string> &outputs, const std::vector<int> &positions,
                      const char *suffix)
{
    if (outputs.empty())
        return 0;
    std::vector<std::string> names;
    std::vector<const char *> pointers;
    for (const std::string &o : outputs)
        names.push_back(o + suffix);
    for (const std::string &n : names)
        pointers.push_back(n.c_str());
    return out_define_solution(slot, 14, (int)names.size(), kOutReal | 0x8, pointers.data(), positions.data(), 0, 1,
                               0, nullptr);
}

int define_noise_names(const ControllerRun *run, const SpectralAnalysis *hb, bool ports, bool oscillator,
                       const std::vector<int> &all_nodes)
{
    CircuitData *data = gCircuit;
    NoiseNamesRequest request;
    request.node_noise = 1;
    // Phase and AM noise (mode 1) have slots of their own; the noise at the
    // sidebands of modes 2 to 4 is a noise voltage or current, written as
    // the plain node and branch noise over the offsets.
    request.noise_mode = hb->PhaseNoise == 1 ? 1 : 0;
    request.phase_noise = hb->PhaseNoise;
    request.node_count = (int)run->nodes.size();
    request.nodes = run->nodes.data();
    request.second_nodes = run->minus_nodes.data();
    request.branch_count = (int)run->branches.size();
    request.branches = run->branches.data();
    // The noise budget: every node's noise under its name (slot 54).
    std::vector<std::string> budget_names;
    std::vector<const char *> budget_pointers;
    for (int node : all_nodes)
        budget_names.push_back(SignalName(node));
    for (const std::string &name : budget_names)
        budget_pointers.push_back(name.c_str());
    request.contributor_count = (int)all_nodes.size();
    request.contributor_names = budget_pointers.data();
    request.contributor_positions = all_nodes.data();
    // The ports' noise figures and temperatures, "nf[k]" and "te[k]" by
    // position in the port order.
    std::vector<OutputPort> output_ports;
    if (ports) {
        for (const AcPortView &port : ac_port_list())
            output_ports.push_back({port.number, 1});
        SetOutputPorts(output_ports.data(), (int)output_ports.size());
        request.two_port = 1;
        request.noise_parameters = hb->NoisyTwoPort;
    }
    if (int status = DefineNoiseParametersToOutput(&request); status || hb->PhaseNoise != 1)
        return status;
    std::vector<std::string> nodes, branches;
    std::vector<int> node_positions, branch_positions;
    int pair = 0;
    for (size_t i = 0; i < run->nodes.size(); ++i) {
        std::string name = SignalName(run->nodes[i]);
        if (run->minus_nodes[i]) {
            name += std::string("_minus_") + SignalName(run->minus_nodes[i]);
            node_positions.push_back(data->NumNodes + ++pair);
        } else
            node_positions.push_back(run->nodes[i]);
        nodes.push_back(name);
    }
    for (int b : run->branches) {
        branches.push_back(SignalName(data->NumNodes + b));
        branch_positions.push_back(b);
    }
    int status = oscillator ? define_phase_slot(44, nodes, node_positions, ".pnfm") : 0;
    if (!status)
        status = define_phase_slot(45, nodes, node_positions, ".pnmx");
    if (!status)
        status = define_phase_slot(47, nodes, node_positions, ".anmx");
    if (!status && oscillator)
        status = define_phase_slot(48, branches, branch_positions, ".pnfm");
    if (!status)
        status = define_phase_slot(49, branches, branch_positions, ".pnmx");
    if (!status)
        status = define_phase_slot(51, branches, branch_positions, ".anmx");
    return status;
}

// The name of the output at array position `at` (nodes, differential pairs
// after them, or branches).
std::string output_name(const ControllerRun *run, int row, size_t at)
{
    CircuitData *data = gCircuit;
    if (row == 1)
        return SignalName(data->NumNodes + (int)at);
    if (at <= (size_t)data->NumNodes)
        return SignalName((int)at);
    size_t pair = at - (size_t)data->NumNodes;
    for (size_t i = 0; i < run->nodes.size(); ++i)
        if (run->minus_nodes[i] && --pair == 0)
            return std::string(SignalName(run->nodes[i])) + "_minus_" + SignalName(run->minus_nodes[i]);
    return "";
}

// A value that is not a number would reach the rawfile as 1e300 unnoticed:
// the usual warning names the quantity and the noise frequency.
void warn_if_not_finite(const SpectralAnalysis *hb, const std::string &name, const NoiseRecord &r, double frequency)
{
    const char *suffixes[3] = {".noise", nullptr, nullptr};
    if (hb->PhaseNoise == 1)
        suffixes[0] = ".pnfm", suffixes[1] = ".pnmx", suffixes[2] = ".anmx";
    const double values[3] = {r.value, r.value2, r.value3};
    for (int q = 0; q < 3; ++q) {
        if (!suffixes[q] || std::isfinite(values[q]))
            continue;
        char text[64];
        ExtractUnits(text, frequency, "Hz", -1);
        PrintErrorMessages(3, nullptr, "    HB analysis `%s': %s%s is not finite at %s.\n", hb->Name.c_str(),
                           name.c_str(), suffixes[q], text);
    }
}

// The arrays of one written point of a controller's plot, which are also
// the analysis's noise record at that point: the noise of nodes and
// branches (slots 27, 28), the four phase-noise rows of nodes (44 to 47) and
// of branches (48 to 51), the ports' NF and Te (32, 33), the two-port
// noise parameters and the budget's node noise (54).
struct PlotArrays {
    std::vector<std::vector<double>> rows;
    std::vector<double> budget_row;
    std::vector<int> port_numbers;
    std::complex<double> sopt;
    double rn = 0.0, nfmin = 0.0;
    bool two_port = false;
    bool ports = false; // the plot has port results
    std::vector<NoisePoint> points;
    const std::vector<int> *all_nodes = nullptr;
};

void set_up_arrays(const SpectralNoiseRun *run, const ControllerPoint &cp, PlotArrays *a)
{
    static const std::vector<int> no_nodes;
    a->ports = false;
    for (const auto &at_frequency : cp.result.ports)
        a->ports = a->ports || !at_frequency.empty();
    a->all_nodes = cp.budget && cp.settings.PhaseNoise == 0 ? &run->all_nodes : &no_nodes;
    a->points = output_points(&cp.settings, cp.result, cp.carrier_hz);
}

// The arrays at output point j, cleared first; with `warn` a value that is
// not finite is said.
void fill_arrays(const SpectralNoiseRun *run, const ControllerPoint &cp, size_t j, bool warn, PlotArrays *a)
{
    CircuitData *data = gCircuit;
    const ControllerRun *c = &run->controllers[cp.controller];
    const SpectralAnalysis *hb = &cp.settings;
    const NoisePoint &point = a->points[j];
    const size_t voltage_size = (size_t)data->NumNodes + c->differential + 1;
    const size_t current_size = (size_t)data->NumBranches + 1;
    a->rows.resize(12);
    for (int r = 0; r < 10; ++r)
        a->rows[(size_t)r].assign(r == 1 || r >= 6 ? current_size : voltage_size, 0.0);
    a->rows[10].assign(std::max<size_t>(run->port_count, 1), 0.0);
    a->rows[11].assign(std::max<size_t>(run->port_count, 1), 0.0);
    a->port_numbers.assign(std::max<size_t>(run->port_count, 1), 0);
    a->budget_row.assign(a->all_nodes->empty() ? 0 : (size_t)data->NumNodes + 1, 0.0);
    a->sopt = {};
    a->rn = a->nfmin = 0.0;
    a->two_port = false;
    std::vector<std::vector<double>> &rows = a->rows;
    int pair = 0;
    auto put = [&](int first_row, size_t at, const NoiseRecord &r) {
        if (warn)
            warn_if_not_finite(hb, output_name(c, first_row, at), r, point.frequency);
        if (hb->PhaseNoise != 1) {
            rows[(size_t)first_row][at] = r.value;
            return;
        }
        int base = first_row == 0 ? 2 : 6; // rows 2..5 nodes, 6..9 branches
        rows[(size_t)base][at] = r.value;
        rows[(size_t)base + 1][at] = r.value2;
        rows[(size_t)base + 2][at] = -300.0;
        rows[(size_t)base + 3][at] = r.value3;
    };
    for (size_t i = 0; i < c->nodes.size(); ++i)
        put(0, c->minus_nodes[i] ? (size_t)data->NumNodes + ++pair : (size_t)c->nodes[i], point.records[i]);
    for (size_t i = 0; i < c->branches.size(); ++i)
        put(1, (size_t)c->branches[i], point.records[c->nodes.size() + i]);
    if (a->ports && j < cp.result.ports.size())
        for (size_t p = 0; p < cp.result.ports[j].size() && p < rows[10].size(); ++p) {
            const PortNoiseRecord &r = cp.result.ports[j][p];
            rows[10][p] = r.nf;
            rows[11][p] = r.te;
            a->port_numbers[p] = r.number;
            if (r.two_port)
                a->sopt = r.sopt, a->rn = r.rn, a->nfmin = r.nfmin, a->two_port = true;
            if (warn && r.computed && !std::isfinite(r.nf)) {
                char text[64];
                ExtractUnits(text, point.frequency, "Hz", -1);
                PrintErrorMessages(3, nullptr, "    HB analysis `%s': nf[%d] is not finite at %s.\n",
                                   hb->Name.c_str(), (int)p + 1, text);
            }
        }
    if (!a->all_nodes->empty() && j < cp.result.all_nodes.size())
        for (size_t i = 0; i < a->all_nodes->size() && i < cp.result.all_nodes[j].size(); ++i)
            a->budget_row[(size_t)(*a->all_nodes)[i]] = cp.result.all_nodes[j][i];
}

// The plot holds complex values when it carries the optimum source
// reflection; the output variables then are complex pairs too.
bool complex_plot(const ControllerPoint &cp, const PlotArrays &a) { return a.ports && cp.settings.NoisyTwoPort; }

void evaluate_outvars(SpectralNoiseRun *run, ControllerPoint *cp)
{
    OutputVariables &out = run->outvars;
    if (out.empty())
        return;
    PlotArrays a;
    set_up_arrays(run, *cp, &a);
    cp->complex_outvars = complex_plot(*cp, a);
    // A loss (an array, a string) is said once per variable and run, not
    // again in each plot.
    const std::vector<char> warned = out.warned;
    SizeOutVars(out, cp->complex_outvars);
    if (warned.size() == out.warned.size())
        out.warned = warned;
    SpectralAnalysis *hb = run->hb;
    SpectralNoiseReadings readings;
    NoiseFrequencyVariable noisefreq;
    for (size_t j = 0; j < a.points.size(); ++j) {
        fill_arrays(run, *cp, j, false, &a);
        readings.voltages = a.rows[0].data();
        readings.voltage_count = a.rows[0].size();
        readings.currents = a.rows[1].data();
        readings.current_count = a.rows[1].size();
        readings.noise_figures = a.ports ? a.rows[10].data() : nullptr;
        readings.port_numbers = a.port_numbers.data();
        readings.port_count = a.ports ? run->port_count : 0;
        readings.two_port = a.two_port;
        readings.sopt[0] = a.sopt.real();
        readings.sopt[1] = a.sopt.imag();
        readings.rn = a.rn;
        readings.nfmin = a.nfmin;
        noisefreq.set(a.points[j].frequency);
        hb->NoiseReadings = &readings;
        ProcessVariables(out);
        hb->NoiseReadings = nullptr;
        cp->outvar_values.push_back(out.values);
        cp->outvar_kinds.push_back(out.kinds);
    }
}

} // namespace

int spectral_noise_run_write(SpectralNoiseRun *run, const char *title)
{
    if (!run || run->points.empty())
        return 0;
    CircuitData *data = gCircuit;
    const CircuitVariableServices *services = circuit_variable_services();
    ceh_id *noisefreq = services && services->resolve ? services->resolve(nullptr, "noisefreq") : nullptr;
    int status = 0;
    for (const ControllerPoint &cp : run->points) {
        const ControllerRun *c = &run->controllers[cp.controller];
        const SpectralAnalysis *hb = &cp.settings;
        std::string sweep_title = c->controller.name + " " + (title ? title : "") + " <" +
                                  (data->InputFileName ? data->InputFileName : "") + ">";
        PlotArrays a;
        set_up_arrays(run, cp, &a);
        out_sweep *sweep = out_open_sweep_named(title, sweep_title.c_str(), "noisefreq", noisefreq, 1);
        if (!sweep) {
            status = 9;
            break;
        }
        status = define_noise_names(c, hb, a.ports, cp.oscillator, *a.all_nodes) ? 9 : 0;
        const bool outvars = !run->outvars.empty() && cp.outvar_values.size() == a.points.size();
        if (outvars) {
            SizeOutVars(run->outvars, cp.complex_outvars);
            DefineOutVarsSlot(run->outvars, 1);
        }
        for (size_t j = 0; j < a.points.size() && !status; ++j) {
            SimCheck();
            fill_arrays(run, cp, j, true, &a);
            ip_pvalue value{};
            value.type = SYM_REAL;
            value.value.r = a.points[j].frequency;
            out_set_sweep_value(sweep, &value);
            void *solution[kSolutionSlotCount] = {};
            solution[27] = a.rows[0].data();
            if (!a.budget_row.empty())
                solution[54] = a.budget_row.data();
            solution[28] = a.rows[1].data();
            for (int r = 0; r < 8; ++r)
                solution[44 + r] = a.rows[(size_t)r + 2].data();
            if (a.ports) {
                solution[32] = a.rows[10].data();
                solution[33] = a.rows[11].data();
                if (hb->NoisyTwoPort) {
                    solution[29] = &a.sopt;
                    solution[30] = &a.rn;
                    solution[31] = &a.nfmin;
                }
            }
            const int *kinds = nullptr;
            if (outvars) {
                solution[25] = const_cast<double *>(cp.outvar_values[j].data());
                kinds = cp.outvar_kinds[j].data();
            }
            int written = out_write_solution_vector(solution, kinds);
            if (written > 3)
                PrintErrorMessages(written, nullptr, nullptr);
            if (written > 0)
                status = written;
        }
        out_close_sweep(sweep, nullptr);
        if (status)
            break;
    }
    if (noisefreq && services->release)
        services->release(noisefreq);
    return status;
}

void spectral_noise_run_end(SpectralNoiseRun *run)
{
    if (!run)
        return;
    for (ControllerRun &c : run->controllers) {
        close_noise_contrib_output(c.tables);
        c.tables = nullptr;
    }
    spectral_noise_work_release(&run->work);
    delete run;
}
