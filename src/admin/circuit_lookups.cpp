// Small questions about the circuit being simulated that many subsystems ask:
// parameter names with their index suffix for messages, and netlist variables
// read by name (installed as the lower layers' reader).
#include "admin/circuit_lookups.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

namespace {

// The reusable buffer get_parameter_name hands out; it grows with the text,
// so any index, however many digits, fits.
std::string parameterName;

// The scalar value of a netlist variable or expression named from the top
// scope; false when the name is not one. The caller releases the value.
bool fetch_variable(const char *name, ip_pvalue *value)
{
    *value = ip_pvalue{};
    if (!name)
        return false;
    // The lookup takes a writable character pointer, so the const name is first copied into a
    // string.
    std::string text = name;
    ceh_id id;
    ceh_name_to_id(nullptr, text.data(), &id);
    if (id.kind != CEH_VARIABLE && id.kind != CEH_EXPRESSION)
        return false;
    ceh_get_value(&id, value);
    return true;
}

} // namespace

const char *get_parameter_name(const ip_param *param, int count)
{
    if (!param)
        return "";
    // Two sources can fill the view: the device services' hook when it is installed, otherwise the
    // record itself, whose index_list starts with its length. A list of {2, 1, 3} gives
    // index_count 2 and the indices 1 and 3, so a count above 0 yields the suffix "[1,3]".
    DeviceParamView view{};
    if (gDeviceServices.param_view) {
        gDeviceServices.param_view(const_cast<ip_param *>(param), 0, &view);
    } else {
        const DeviceParamRecord *record = reinterpret_cast<const DeviceParamRecord *>(param);
        view.name = record->name;
        view.index_count = record->index_list ? record->index_list[0] : 0;
        view.indices = record->index_list ? record->index_list + 1 : nullptr;
    }
    const char *name = view.name ? view.name : "";
    try {
        parameterName = name;
        if (count > 0) {
            parameterName += '[';
            char number[16];
            // With a list of its own, the parameter decides how many indices appear and count
            // merely has to be above 0. Without one the index 1 is repeated, so count 3 gives
            // "[1,1,1]".
            int indices = view.index_count > 0 && view.indices ? view.index_count : count;
            for (int i = 0; i < indices; ++i) {
                int index = view.index_count > 0 && view.indices ? view.indices[i] : 1;
                std::snprintf(number, sizeof number, i + 1 < indices ? "%d," : "%d", index);
                parameterName += number;
            }
            parameterName += ']';
        }
    } catch (const std::bad_alloc &) {
        functional_record_error(9);
        return name;
    }
    return parameterName.c_str();
}

namespace {

// An integer is widened to double. Arrays and other types return 0 and leave x untouched, so a
// caller's default survives.
int real_variable(const char *name, double *x)
{
    ip_pvalue value;
    if (!fetch_variable(name, &value))
        return 0;
    int found = 0;
    if (value.ndims <= 0 && value.type == SYM_REAL) {
        *x = value.value.r;
        found = 1;
    } else if (value.ndims <= 0 && value.type == SYM_INTEGER) {
        *x = value.value.i;
        found = 1;
    }
    sym_clear_constant(&value);
    return found;
}

// Unlike real_variable this converts nothing: a real variable holding 2.0 returns 0 and leaves i
// unchanged.
int integer_variable(const char *name, int *i)
{
    ip_pvalue value;
    if (!fetch_variable(name, &value))
        return 0;
    int found = value.ndims <= 0 && value.type == SYM_INTEGER;
    if (found)
        *i = value.value.i;
    sym_clear_constant(&value);
    return found;
}

char *string_variable(const char *name)
{
    ip_pvalue value;
    if (!fetch_variable(name, &value))
        return nullptr;
    char *text = nullptr;
    if (sym_is_string(&value) && value.value.array) {
        const char *characters = static_cast<const char *>(value.value.array);
        // The first dimension bounds the search for a terminator, so characters beyond the array
        // are not read. Missing dimensions give an empty string, not null.
        size_t length = value.dims && value.dims[0] > 0 ? (size_t)value.dims[0] : 0;
        length = strnlen(characters, length);
        text = StringSave(std::string(characters, length).c_str());
    }
    sym_clear_constant(&value);
    return text;
}

} // namespace

void install_netlist_variable_reader()
{
    // Static storage keeps the table valid after this function returns, since its address is
    // handed over.
    static constexpr NetlistVariableReader kReader = {
        .real = real_variable, .integer = integer_variable, .string = string_variable};
    set_netlist_variable_reader(&kReader);
}

// Unknowns are numbered netlist nodes first, then internal nodes, then branches, and the last two
// name tables count from 1 again. With 3 netlist nodes and NumNodes 5, k = 4 reads
// InternalNodeNames[1] and k = 6 reads BranchNames[1]; without a name, k = 7 becomes "branch 2".
std::string ac_unknown_name(int k)
{
    CircuitData *c = gCircuit;
    if (!c || k <= 0)
        return "ground";
    const char *name = nullptr;
    if (k <= c->NumNetlistNodes)
        name = ip_number_to_name(k);
    else if (k <= c->NumNodes && c->InternalNodeNames)
        name = c->InternalNodeNames[k - c->NumNetlistNodes];
    else if (k > c->NumNodes && c->BranchNames)
        name = c->BranchNames[k - c->NumNodes];
    if (name)
        return name;
    return (k <= c->NumNodes ? "node " : "branch ") + std::to_string(k <= c->NumNodes ? k : k - c->NumNodes);
}
