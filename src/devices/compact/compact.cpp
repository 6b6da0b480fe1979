// The shared bookkeeping of the compact device kinds (compact.h).
#include "devices/compact/compact.h"

#include <vector>

#include "admin/reinit.h"
#include "sparse/block_loads.h"
#include "utils/param_messages.h"

namespace devices::compact {

// An earlier failure in status is kept, so a caller can mark several quartets and test once at the
// end. The circuit and its matrix must exist.
void mark_for_couplings(int *status, ElementTemplate *t)
{
    keep_first_failure(status, spbMarkQuartetForCouplings(gCircuit->Matrix, t));
}

bool take_rounded(const DeviceParamView &p, long *out, char **error)
{
    if (read_rounded(p.value, out))
        return true;
    set_error(error, kExpectedNumber, p.name);
    return false;
}

// Only three equal nodes are an error: 4, 4, 7 passes and 4, 4, 4 does not. The node count is
// tested first, before the third node is read.
void check_instance(const InstKnot *instance, bool has_model, char **error)
{
    if (instance->node_count >= 3 && node_of(instance, 0) == node_of(instance, 1) &&
        node_of(instance, 1) == node_of(instance, 2))
        set_error_text(error, "Nodes must be distinct.");
    if (!has_model)
        set_error_text(error, "Illegal model name.");
}

// Refuses only while the circuit is altering the frequency, and reports the refusal itself.
bool frequency_change_allowed(bool model, const char *name, const char *frequency_text)
{
    if (!gCircuit || !gCircuit->AlteringFrequency)
        return true;
    PrintErrorMessages(kLevelError, place(model ? "model `%s'" : "device `%s'", name).c_str(), frequency_text);
    return false;
}

// The mask is added to both sets of bits before Reinitialize runs, and bits already there are
// kept; a mask of 0 requests no work. The solution flags are handled separately: keeps_hb matters
// only when a valid DC solution is being dropped.
void after_change(ModelKnot *knot, unsigned *pending, unsigned *since_ac, unsigned mask, bool affects_dc,
                  bool keeps_hb)
{
    if (mask) {
        *pending |= mask;
        *since_ac |= mask;
        Reinitialize(knot, nullptr);
    }
    if (!gCircuit)
        return;
    if (affects_dc && gCircuit->DC_SolutionValid) {
        gCircuit->DC_SolutionValid = 0;
        if (!keeps_hb)
            gCircuit->HB_SolutionValid = 0;
    }
}

// An unknown id gives 0, which cannot be told apart from a row whose attributes are 0.
int attributes_of(std::span<const ParamDef> rows, int id)
{
    for (const ParamDef &row : rows)
        if (row.id == id)
            return row.attributes;
    return 0;
}

void secured_warning(const char *kind, const char *model)
{
    // A null model name is replaced by an empty text, since %s must not receive a null pointer.
    PrintErrorMessages(kLevelWarning, nullptr,
                       "    Model parameters for %s model `%s' are secured.\n        They are not readable.\n", kind,
                       model ? model : "");
}

int wrong_query_handle(const char *kind)
{
    PrintErrorMessages(kLevelError, nullptr, "    Internal error: a %s query was given a handle of another kind.\n",
                       kind);
    // The level is only ever raised, so a more severe one already recorded stays.
    if (gCircuit && gCircuit->ErrorLevel < kLevelError)
        gCircuit->ErrorLevel = kLevelError;
    return kRefused;
}

void add_area_warning(const char *kind, const char *condition, const InstKnot *instance, char **slots,
                      int *next_slot, int *stored)
{
    // The kind and condition are this code's own words; only the path comes
    // from the netlist, and place() sizes the text to it.
    std::string format = std::string(kind) + " %s " + condition;
    add_strange_warning(format.c_str(), instance, slots, next_slot, stored);
}

void add_noise_rows(ComplexPair **transfer, ComplexPair **correlation, int count, const InstKnot *instance,
                    const char *kind, std::span<const NoiseRow> rows)
{
    // Up to 16 rows use the stack array; a 17th moves the whole list to the vector. The vector is
    // declared outside the branch so that list stays valid until the call below.
    JunctionNoiseSource sources[16];
    std::vector<JunctionNoiseSource> more;
    JunctionNoiseSource *list = sources;
    if (rows.size() > std::size(sources)) {
        more.resize(rows.size());
        list = more.data();
    }
    for (size_t k = 0; k < rows.size(); ++k)
        list[k] = {rows[k].name, rows[k].density, rows[k].p, rows[k].n};
    add_junction_noise(transfer, correlation, count, instance_path(instance), kind, list, (int)rows.size());
}

} // namespace devices::compact
