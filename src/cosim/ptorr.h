// The binding library of the data-flow framework: the operations the run
// control, the registry, the flattener and the command layer call, and the
// framework's side of each cluster. The framework itself is small: its
// blocks are data-flow sources that drive circuit nodes and sinks that read
// them, and its driver owns the time loop (ptorr_write_inputs, cosim_analyze,
// ptorr_read_outputs, cosim_end).
#pragma once

#include <string>
#include <vector>

#include "utils/records.h"

struct CosimCluster;
struct VALUE_HEADER;

// ---- The operations the simulator calls ---------------------------------------

// Reads the framework's arguments after -s: each "name=value" is kept as a
// setting, the first argument of another form ends them. The index of the
// last argument taken (index - 1 for none).
int processZVtolemyArg(int index, int argc, char **argv);
// Registers the framework's device kinds: "TSDF_Source" (a block output
// driving a node), "TSDF_Sink" (a block input reading a node) and the
// co-simulation block that stands for a cluster in the top circuit.
void install_dataflow_devices();
// Components loaded on demand: this framework has none; 0 with the message.
int install_dll_descriptors(const char *name, circuit *record, int (*load_descriptor)(DeviceDescriptor *),
                            char **message);
// Non-zero for a kind whose top-level instance is a co-simulation analysis
// component; no kind of this framework is.
int zvtolemyIsTarget(DeviceDescriptor *descriptor);
// Adapts a circuit before the split; nothing to adapt here.
int res_sp_mod(circuit *record);
// The framework's side of a new cluster: its block instance carries the
// cluster's record. Sets *error to a message on failure.
int createZVtolemyCosimInstance(InstKnot *instance, int count, ip_param *params, char **error);
// Stops the framework's run at the next time point.
void simControlRequestHalt();
// A "DSP" line of the command layer: the id and the text after the word.
void dsp_cmd(int id, const char *text);
// The command layer's post-analysis: ends every cluster's analysis; true.
VALUE_HEADER *DataflowEngineDoPostAnalysis();

// ---- The framework's side -----------------------------------------------------

// The name of the co-simulation block kind.
extern const char kTsdfCosimBlockName[];
// The registered co-simulation block kind.
DeviceDescriptor *ptorr_block_kind();
// The clusters whose block instances exist, in the order they were made.
const std::vector<CosimCluster *> &ptorr_clusters();
// Writes the samples of a cluster's inputs, one per input in the order of
// the block's input pins (an envelope cluster's complex envelopes with their
// imaginary parts in `imaginary`, null for real ones); refused (false, with a
// message naming the block) when the count is not the cluster's.
bool ptorr_write_inputs(CosimCluster *cluster, const double *values, int count, const double *imaginary = nullptr);
// Writes the carrier frequency (Hz) of each input of an envelope cluster,
// read before its first step; refused as the samples are.
bool ptorr_write_carriers(CosimCluster *cluster, const double *hertz, int count);
// Reads a cluster's outputs after a step, one per output (an envelope
// output's phasor at its selector's frequency into `values` and
// `imaginary`; the composite waveform, imaginary part 0, when the selector
// names no frequency); refused (false, with a message) when the count is not
// the cluster's.
bool ptorr_read_outputs(const CosimCluster *cluster, double *values, int count, double *imaginary = nullptr);
// A setting read by processZVtolemyArg, or `fallback` when absent.
std::string ptorr_setting(const std::string &name, const std::string &fallback = "");
// True once simControlRequestHalt was called (cleared by ptorr_reset).
bool ptorr_halt_requested();
// The DSP lines received, in order.
const std::vector<std::string> &ptorr_dsp_lines();
// Forgets the clusters, settings, DSP lines and the halt request.
void ptorr_reset();
// Forgets one cluster (its block instance goes).
void ptorr_forget(CosimCluster *cluster);
