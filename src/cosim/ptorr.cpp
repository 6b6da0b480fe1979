// The data-flow framework's binding: its device kinds, its arguments and
// commands, and its side of each cluster.
#include "cosim/ptorr.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "admin/device_registry.h"
#include "cosim/cosim.h"
#include "ksl/ksl.h"
#include "parser/instance_knot.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

const char kTsdfCosimBlockName[] = "_vZVKelvo_dTSDF_nCosim_ltsdforrstars";

namespace {

// State shared by the functions below. The cluster pointers are not owned here: each cluster
// belongs to its block instance, whose destroy entry releases it.
struct Framework {
    std::vector<CosimCluster *> clusters;
    std::map<std::string, std::string> settings;
    std::vector<std::string> dsp_lines;
    bool halt = false;
};

// The record is built on the first call, so it exists whenever a caller reaches it, even during
// static initialization.
Framework &framework()
{
    static Framework f;
    return f;
}

// A data-flow block's pin record holds nothing of the circuit's: the
// instance's interface count says which of its pins are block inputs.
struct BlockPin {
    int input;
};

// Inputs is seen from the block's side: 0 for a source, whose pin is a block output driving the
// circuit, and 1 for a sink, whose pin is a block input.
template <int Inputs> int create_block_pin(InstKnot *instance, int, ip_param *, char **error)
{
    auto *pin = static_cast<BlockPin *>(qcl_calloc(1, sizeof(BlockPin)));
    if (!pin) {
        *error = StringSave("No Memory");
        return 1;
    }
    pin->input = Inputs;
    instance->instance_data = pin;
    instance->interface_count = Inputs;
    return 0;
}

void destroy_block_pin(InstKnot *instance)
{
    qcl_free(instance->instance_data);
    instance->instance_data = nullptr;
}

const char *kSourceTerminals[] = {"out"};
const char *kSinkTerminals[] = {"in"};
const char *kBlockTerminals[] = {"p"};

DeviceDescriptor gTsdfSource = {
    .name = "TSDF_Source",
    .description = "Data-flow block output driving a circuit node",
    .terminalCount = 1,
    .terminalNames = kSourceTerminals,
    .CreateInstance = create_block_pin<0>,
    .DestroyInstance = destroy_block_pin,
    .cosimInterfaceA = 1,
};

DeviceDescriptor gTsdfSink = {
    .name = "TSDF_Sink",
    .description = "Data-flow block input reading a circuit node",
    .terminalCount = 1,
    .terminalNames = kSinkTerminals,
    .CreateInstance = create_block_pin<1>,
    .DestroyInstance = destroy_block_pin,
    .cosimInterfaceA = 1,
};

// Instances of the block are made by the split only, which sets the create
// entry to the framework's.
int refuse_block(InstKnot *, int, ip_param *, char **error)
{
    *error = StringSave("the co-simulation block is made by the circuit split only");
    return 1;
}

// Releases the block together with the cluster it owns; a block that never received a cluster
// releases only its own record.
void destroy_block(InstKnot *instance)
{
    auto *cluster = static_cast<CosimCluster *>(instance->instance_data);
    instance->instance_data = nullptr;
    if (cluster) {
        // The cluster leaves the framework's list before it is released, or the list would hold a
        // dangling pointer that the post-analysis walk would follow.
        ptorr_forget(cluster);
        release_cluster(cluster);
    }
    // The split made the block's record; nothing else releases it.
    release_knot_block(instance);
}

DeviceDescriptor gTsdfBlock = {
    .name = kTsdfCosimBlockName,
    .description = "Data-flow co-simulation block of a circuit cluster",
    .terminalCount = -1,
    .terminalNames = kBlockTerminals,
    .CreateInstance = refuse_block,
    .DestroyInstance = destroy_block,
    .cosimInterfaceB = 1,
};

} // namespace

// Takes name=value arguments from index on and returns the index of the last one taken, or index -
// 1 when there is none. With index 3 and the arguments a=1, b=2, -x, it stores two settings and
// returns 4.
int processZVtolemyArg(int index, int argc, char **argv)
{
    int last = index - 1;
    for (int i = index; i < argc && argv[i]; ++i) {
        const char *text = argv[i];
        const char *equals = std::strchr(text, '=');
        // An option, a word without an equals sign or one with an empty name ends the run and is
        // left to the caller.
        if (text[0] == '-' || !equals || equals == text)
            break;
        // The split is at the first equals sign, so a=b=c stores b=c under a; a repeated name
        // keeps its last value.
        framework().settings[std::string(text, equals)] = equals + 1;
        last = i;
    }
    return last;
}

void install_dataflow_devices()
{
    add_new_device_descriptor(&gTsdfSource);
    add_new_device_descriptor(&gTsdfSink);
    add_new_device_descriptor(&gTsdfBlock);
}

// Loads nothing whatever the name and returns 0. The message is a saved copy because the local
// string ends with the block; a caller may pass null to go without it.
int install_dll_descriptors(const char *name, circuit *, int (*)(DeviceDescriptor *), char **message)
{
    if (message) {
        std::string text = std::string("`") + (name ? name : "") + "' is not a component of the data-flow framework";
        *message = StringSave(text.c_str());
    }
    return 0;
}

int zvtolemyIsTarget(DeviceDescriptor *) { return 0; }

int res_sp_mod(circuit *) { return 0; }

// The split must have put the cluster in instance_data and the input count in interface_count
// before this runs. On failure the cluster is not listed, so the framework never sees it.
int createZVtolemyCosimInstance(InstKnot *instance, int, ip_param *, char **error)
{
    auto *cluster = instance ? static_cast<CosimCluster *>(instance->instance_data) : nullptr;
    if (!cluster) {
        *error = StringSave("the block carries no circuit");
        return 1;
    }
    if (static_cast<int>(cluster->inputs.size()) != instance->interface_count) {
        *error = StringSave("the block's input pins are not the circuit's inputs");
        return 1;
    }
    // Clusters are listed in the order their blocks are created; the block keeps the ownership.
    framework().clusters.push_back(cluster);
    return 0;
}

// Only raises a flag, which the driver has to poll through ptorr_halt_requested; it stays up until
// ptorr_reset.
void simControlRequestHalt() { framework().halt = true; }

// Keeps the command as one line, id first: id 3 with text run becomes "3 run". A null text counts
// as empty.
void dsp_cmd(int id, const char *text) { framework().dsp_lines.push_back(std::to_string(id) + " " + (text ? text : "")); }

VALUE_HEADER *DataflowEngineDoPostAnalysis()
{
    // cosim_end returns at once for a cluster that has not been stepped, so a repeated call does
    // no harm. The clusters stay listed and can be started again.
    for (CosimCluster *cluster : framework().clusters)
        cosim_end(cluster);
    return AvalTrue;
}

// The descriptor is handed out writable because the split replaces its create entry, which refuses
// until then.
DeviceDescriptor *ptorr_block_kind() { return &gTsdfBlock; }

// This is the live list, not a copy: creating or destroying a block changes it, so iterators must
// not be kept across either.
const std::vector<CosimCluster *> &ptorr_clusters() { return framework().clusters; }

namespace {

// Names a cluster in messages by the first data-flow pin that has a path, inputs before outputs,
// so a cluster without inputs can still be named.
const char *block_name(const CosimCluster *cluster)
{
    for (const CosimInput &input : cluster->inputs)
        if (input.interface && input.interface->path)
            return input.interface->path;
    for (const CosimOutput &output : cluster->outputs)
        if (output.interface && output.interface->path)
            return output.interface->path;
    return "";
}

} // namespace

namespace {

// The framework hands as many values as the cluster has entries of the kind,
// checked before anything is written.
bool count_matches(const CosimCluster *cluster, int count, bool inputs, const char *what)
{
    const int have = !cluster ? 0 : static_cast<int>(inputs ? cluster->inputs.size() : cluster->outputs.size());
    // A null cluster fails even when count is 0, so callers may use the pointer once this returns
    // true.
    if (cluster && count == have)
        return true;
    // Both formats take the same arguments in the same order: count, kind, place, expected count.
    // A change to one must be made to the other.
    PrintErrorMessages(5, nullptr, inputs ? "    The data-flow framework wrote %d %s to the circuit at `%s', "
                                            "which has %d inputs.\n"
                                          : "    The data-flow framework asked for %d %s of the circuit at `%s', "
                                            "which has %d outputs.\n",
                       count, what, cluster ? block_name(cluster) : "", have);
    return false;
}

} // namespace

// Values go in the order of the cluster's inputs and belong before cosim_analyze, which afterwards
// keeps them as the start of the next step's line.
bool ptorr_write_inputs(CosimCluster *cluster, const double *values, int count, const double *imaginary)
{
    if (!count_matches(cluster, count, true, "input samples"))
        return false;
    for (int i = 0; i < count; ++i) {
        CosimInput &input = cluster->inputs[static_cast<size_t>(i)];
        input.value = values[i];
        // Without imaginary parts the field is zeroed, so nothing remains from an earlier complex
        // sample.
        input.value_im = imaginary ? imaginary[i] : 0.0;
    }
    return true;
}

// Carriers reach the sources only at an envelope cluster's first step. They must be written before
// it; a later change waits until cosim_end and a new start.
bool ptorr_write_carriers(CosimCluster *cluster, const double *hertz, int count)
{
    if (!count_matches(cluster, count, true, "carrier frequencies"))
        return false;
    for (int i = 0; i < count; ++i)
        cluster->inputs[static_cast<size_t>(i)].carrier = hertz[i];
    return true;
}

// Gives the values of the last step that computed them. A transient step leaves the imaginary part
// at 0, and a null array skips it.
bool ptorr_read_outputs(const CosimCluster *cluster, double *values, int count, double *imaginary)
{
    if (!count_matches(cluster, count, false, "outputs"))
        return false;
    for (int i = 0; i < count; ++i) {
        const CosimOutput &output = cluster->outputs[static_cast<size_t>(i)];
        values[i] = output.value;
        if (imaginary)
            imaginary[i] = output.value_im;
    }
    return true;
}

// A setting given as an empty text is returned as such; the fallback serves only a name that was
// never set.
std::string ptorr_setting(const std::string &name, const std::string &fallback)
{
    auto found = framework().settings.find(name);
    return found == framework().settings.end() ? fallback : found->second;
}

bool ptorr_halt_requested() { return framework().halt; }

const std::vector<std::string> &ptorr_dsp_lines() { return framework().dsp_lines; }

// Empties the list without releasing the clusters, which remain their blocks' to release. Settings
// go too, so those meant for the next netlist must be taken in afterwards.
void ptorr_reset()
{
    Framework &f = framework();
    f.clusters.clear();
    f.settings.clear();
    f.dsp_lines.clear();
    f.halt = false;
}

// Removes the pointer without releasing the cluster and keeps the order of the rest; a cluster not
// in the list changes nothing.
void ptorr_forget(CosimCluster *cluster)
{
    auto &list = framework().clusters;
    list.erase(std::remove(list.begin(), list.end(), cluster), list.end());
}
