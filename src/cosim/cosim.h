// Co-simulation with a data-flow framework: the split of a circuit into the
// clusters the framework drives, and the steps through which it advances
// each cluster's transient analysis to its own time points.
#pragma once

#include <complex>
#include <deque>
#include <string>
#include <vector>

#include "utils/records.h"

struct TranCosimStep;
struct EnvelopeCosimTime;
struct ceh_id;

// Kinds of co-simulation a cluster runs.
constexpr int kCosimTransient = 4;
constexpr int kCosimEnvelope = 5;

// The framework's time step before the framework gives one: 30 units in the
// last place below the largest finite double (bits 0x7FEFFFFFFFFFFFE2).
double cosim_unset_time_step();

// One node where a data-flow block drives the cluster: the voltage source
// made for it follows the framework's samples.
struct CosimInput {
    InstKnot *source = nullptr; // the input's voltage source in the cluster
    int source_pin = 0;
    double value = 0.0; // written by the framework before each step
    double value_im = 0.0;
    double last = 0.0;
    double last_im = 0.0;
    double slope = 0.0, slope_im = 0.0;
    double intercept = 0.0, intercept_im = 0.0;
    double carrier = 0.0; // Hz, envelope only
    InstKnot *interface = nullptr; // the data-flow block's pin at the node
    int interface_pin = 0;
};

// One node where the cluster drives a data-flow block's input.
struct CosimOutput {
    InstKnot *instance = nullptr; // a cluster device on the node
    int pin = 0;
    InstKnot *interface = nullptr; // the data-flow block's input pin
    int interface_pin = 0;
    InstKnot *selector = nullptr;
    int selector_pin = 0;
    double value = 0.0; // written by each step
    // Envelope: the node's peak phasor at each analysis frequency (the
    // cluster's frequencies), the index the selector chose (-1: none, the
    // value is then the composite waveform at the step's time) and the
    // phasor at that index.
    std::vector<std::complex<double>> spectrum;
    int frequency_index = -1;
    double value_im = 0.0;
    std::string node_name; // the output's node in the netlist's names
};

// The record of a cluster: a circuit record of its own followed by the
// co-simulation fields.
struct CosimCluster {
    circuit base{};
    int kind = kCosimTransient;
    std::vector<CosimInput> inputs;
    double last_time = -1.0;
    double framework_step = 0.0;
    std::vector<CosimOutput> outputs;
    // The transient's step record while stepping (null before the first step).
    TranCosimStep *step = nullptr;
    // Envelope: the step record hung on the analysis, and the analysis's
    // frequencies in Hz (|f|, in the order of its spectra) while stepping.
    EnvelopeCosimTime *envelope_time = nullptr;
    std::vector<double> frequencies;
    // The instance records the split made for the cluster (its input
    // sources), released with it.
    std::vector<InstKnot *> own_knots;
    // The dependant lists of the cluster's dependency table (the top's
    // dependants that are parameters of the cluster's devices or analysis).
    std::deque<std::vector<ceh_id *>> dependants;
};

// Cuts every connected piece of the analogue circuit that touches data-flow
// blocks out of the top circuit into a cluster of its own, each replaced in
// the top circuit by one instance of the framework's co-simulation block.
// 0 on success, 9 after the failure's report.
int separate_circuit(circuit *top);
// Makes a circuit record current: the circuit data, the hierarchy's
// dependency tables, its output handle, the globals compiled models read.
void set_design_context(circuit *record);

// Advances the cluster's analysis to the framework time t with the inputs
// the framework wrote; 1 on success, 0 on failure. The record current before
// the call is current again afterwards, whatever the outcome.
int cosim_analyze(CosimCluster *record, double t);
// Ends the cluster's analysis; a later cosim_analyze starts it again.
void cosim_end(CosimCluster *record);
// 1 while a co-simulation step runs.
int cosimulation_running();

// Releases a cluster with everything it owns (its devices, models, flat
// design and analysis).
void release_cluster(CosimCluster *record);

// Installs the co-simulation layer's entries for the run control, the
// registry and the data-flow analysis kind.
void install_cosim_layer();

// Reads, flattens and sets up the netlist file at `path` with the layer
// installed and the framework's records fresh, ready for the split, without
// running its analyses: the circuit read, or null when a reading step failed.
circuit *cosim_read_netlist(const char *path);
