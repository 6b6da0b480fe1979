// Flattening: the parsed cells are walked from the root, every call becomes
// device instances, models and analysis components of the registered kinds
// with numbered nodes, and the circuit hierarchy is built on the way.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "parser/ceh_internal.h"
#include "utils/dq.h"
#include "parser/flat_params.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/records.h"
#include "utils/utils.h"

int ip_num_nets = 0;
int ip_level = 0;

IpKsleHooks ip_ksle_hooks{};

namespace {

constexpr unsigned short kCellOpen = 0x1;
// Flattening and the hierarchy's directory walks descend one level per
// nested subcircuit call; a netlist nesting deeper is refused at the call
// that would go deeper, far before the stack could run out.
constexpr int kMaxHierarchyDepth = 500;
constexpr unsigned short kDefinitionEntered = 0x20;

int node_counter = 0;
std::string path_buffer;
std::vector<int> global_values;
int CktAnsysExists = 0;

// A formal parameter of a call with the value it is bound to.
struct Binding {
    const char *name;
    const ip_param_value *value;
    int id; // -1234 when the call gives the value, 0 for the default
    ip_cell *model = nullptr; // the model a model-valued parameter passes
};

// A bare name that no netlist variable or expression in scope carries but a
// model statement (or a kind usable as a model) does: the parameter passes
// that model, and devices of the subcircuit may name it as their model.
ip_cell *passed_model(const ip_param_value *value)
{
    if (!value)
        return nullptr;
    const char *name = nullptr;
    if (value->type == IP_NAME)
        name = value->value.text;
    else if (value->type == IP_CONSTANT_EXPRESSION && value->value.pointer &&
             static_cast<const expr_node *>(value->value.pointer)->kind == EXPR_VARIABLE)
        name = static_cast<const expr_node *>(value->value.pointer)->value.name;
    if (!name)
        return nullptr;
    int saved = gsym_status;
    sym_entry *entry = sym_look_up_for_existing_entry(sym_current_directory(), name);
    gsym_status = saved;
    if (entry && (entry->kind & (SYM_KIND_VARIABLE | SYM_KIND_EXPRESSION)))
        return nullptr;
    return ip_look_cell(name, IP_MODEL);
}

// The ranges written on a subcircuit parameter's value go to the variable or
// expression the parameter became in the call's directory.
void encode_binding_ranges(const Binding &b, sym_entry *entry)
{
    if (!entry || b.value->type != IP_OPTIMIZATION_RANGE || !b.value->value.pointer)
        return;
    ip_param param{};
    param.id = b.id;
    param.name = b.name;
    ceh::encode_parameter_ranges(static_cast<const ip_exprdef *>(b.value->value.pointer), entry, &param,
                                 ceh::kSubcircuitMode);
}

// The value records of plain numbers and the lists of one instance live
// only while the instance is made: they are kept for the next one instead of
// taken from the allocator and given back for every parameter and instance.
// A record that owns an array or a reference still goes back at once.
std::vector<ip_pvalue *> spare_values;
std::vector<std::vector<FlatParam>> spare_lists;

ip_pvalue *take_value()
{
    if (spare_values.empty())
        return sym_alloc_constant();
    ip_pvalue *value = spare_values.back();
    spare_values.pop_back();
    std::memset(static_cast<void *>(value), 0, sizeof *value);
    return value;
}

void release_value(ip_pvalue *value)
{
    if (value->ndims == 0 && !value->dims && (value->type == SYM_REAL || value->type == SYM_INTEGER))
        spare_values.push_back(value);
    else
        sym_free_constant(value);
}

void release_spare_records()
{
    for (ip_pvalue *value : spare_values)
        sym_free_constant(value);
    spare_values = {};
    spare_lists = {};
}

// The evaluated parameter list of one instance or model.
struct ParamList {
    std::vector<FlatParam> params;
    ParamList()
    {
        if (!spare_lists.empty()) {
            params.swap(spare_lists.back());
            spare_lists.pop_back();
        }
    }
    ~ParamList()
    {
        for (FlatParam &p : params) {
            if (p.value)
                release_value(p.value);
            qcl_free(p.index_list);
        }
        params.clear();
        spare_lists.push_back(std::move(params));
    }
    ParamList(const ParamList &) = delete;
    ParamList &operator=(const ParamList &) = delete;
};

const char *path_without_dot() { return path_buffer.empty() ? "" : path_buffer.c_str() + 1; }

int rel_to_global(int reference, const std::vector<int> &nodes)
{
    if (reference < 0) {
        size_t index = static_cast<size_t>(-reference - 1);
        return index < global_values.size() ? global_values[index] : 0;
    }
    size_t index = static_cast<size_t>(reference - ip_num_globals - 1);
    return index < nodes.size() ? nodes[index] : 0;
}

// An expression text for a parameter value, or empty when the value is not one.
// With a scope, dotted names are written as that scope finds them.
std::string expression_text(const ip_param_value *value, sym_directory *scope = nullptr)
{
    const expr_node *tree = nullptr;
    expr_node name{EXPR_VARIABLE, {}, nullptr, 1};
    if (value->type == IP_NAME) {
        name.value.name = value->value.text ? value->value.text : "";
        tree = &name;
    } else if (value->type == IP_CONSTANT_EXPRESSION)
        tree = static_cast<const expr_node *>(value->value.pointer);
    else if (value->type == IP_OPTIMIZATION_RANGE && value->value.pointer)
        tree = static_cast<const ip_exprdef *>(value->value.pointer)->definition;
    if (!tree)
        return "";
    char *text = ceh_expr_to_sym_text_in_scope(tree, scope);
    std::string out = text ? text : "";
    MMfree(text);
    return out;
}

bool constant_value(const ip_param_value *value, ip_pvalue *out)
{
    switch (value->type) {
    case IP_INTEGER:
        out->type = SYM_INTEGER;
        out->value.i = value->value.integer;
        return true;
    case IP_REAL:
        out->type = SYM_REAL;
        out->value.r = value->value.real;
        return true;
    default:
        return false;
    }
}

void set_string(ip_pvalue *out, const char *text)
{
    int size = static_cast<int>(std::strlen(text)) + 1;
    out->type = SYM_CHARACTER;
    if (sym_set_dimensions(out, 1, &size) != 0)
        return;
    out->value.array = MMalloc(static_cast<size_t>(size));
    if (out->value.array)
        std::memcpy(out->value.array, text, static_cast<size_t>(size));
    else
        ip_error(4, nullptr);
}

// Defines an unnamed expression in `directory` and resolves its names upward
// from there; null when it cannot be defined. Names that stay unresolved are
// reported here, where the call that wrote them is known, and the expression
// is withdrawn so that the run's final check does not list them again.
sym_entry *define_resolved(sym_directory *directory, const std::string &text, const char *owner, const char *parameter,
                           const ip_call *call, const char *name = nullptr, const ip_param_value *value = nullptr)
{
    sym_entry *entry = sym_define_expression(directory, name, text.c_str());
    if (!entry || gsym_status != 0) {
        ip_error_at_call(2, call, "    While defining parameter `%s.%s':  %s.", owner, parameter, sym_message());
        return nullptr;
    }
    if (sym_reference *unresolved = sym_resolve_references_in_expression(entry)) {
        std::string message = "    Unresolved references:\n";
        std::vector<sym_entry *> placeholders;
        for (sym_reference *r = unresolved; r; r = r->next) {
            // A netlist variable whose own value failed was reported at its line.
            if (ceh::state.failed.count(r->entry))
                continue;
            const char *path = sym_get_pathname(sym_root_directory(), r->entry);
            message += std::string("        ") + (path ? path : r->entry->name) + "\n";
            placeholders.push_back(r->entry);
        }
        sym_free_reference_list(unresolved);
        // A value that is a name alone names a parameter the user meant to define.
        if (processing_for_layout || placeholders.empty())
            ;
        else if (value && value->type == IP_NAME && value->value.text)
            ip_error_at_call(2, call, "    Undefined parameter `%s' used by `%s.%s'.", value->value.text, owner, parameter);
        else
            ip_error_at_call(3, call, "%s", message.c_str());
        sym_delete_expression(entry, 1);
        for (sym_entry *placeholder : placeholders)
            if (!(placeholder->flags & SYM_DEFINED))
                sym_delete_variable(placeholder, 1);
        return nullptr;
    }
    sym_warning = 0;
    if (sym_simplify(entry) != 0) {
        ip_error_at_call(2, call, "    While evaluating expression `%s.%s':\n        %s", owner, parameter,
                         sym_message());
        return nullptr;
    }
    // Folding a constant expression evaluates it once: a warning of a
    // built-in it calls is shown here, where the call that wrote it is known.
    if (sym_warning) {
        ip_error_at_call(1, call, "    While evaluating expression `%s.%s':\n        %s", owner, parameter,
                         sym_warning_message());
        sym_warning = 0;
    }
    return entry;
}

// Subcircuit parameters: constants become variables of the call's directory,
// expressions become expressions of it that read the enclosing scope.
void load_subckt_parameters(const std::vector<Binding> &bindings, const char *owner, const ip_call *source)
{
    sym_directory *call = sym_current_directory();
    sym_directory *scope = call->parent ? call->parent : call;
    for (const Binding &b : bindings) {
        const ip_param_value *value = b.value;
        if (!value || value->type == IP_UNDEFINED || value->type == IP_ERROR || b.model)
            continue;
        ip_pvalue constant{};
        sym_entry *variable = nullptr;
        if (constant_value(value, &constant) || value->type == IP_STRING) {
            variable = sym_define_variable(call, b.name);
            if (!variable) {
                ip_error(2, "    Error defining variable `%s.%s':  %s.", owner, b.name, sym_message());
                continue;
            }
            if (value->type == IP_STRING) {
                const char *text = value->value.text ? value->value.text : "";
                int size = static_cast<int>(std::strlen(text)) + 1;
                sym_set_character_array_by_reference(variable, 1, &size, const_cast<char *>(text));
            } else if (constant.type == SYM_INTEGER) {
                sym_set_integer_variable_by_value(variable, constant.value.i);
            } else {
                sym_set_real_variable_by_value(variable, constant.value.r);
            }
            ceh::dependants_of(variable, true);
            continue;
        }
        std::string text = expression_text(value);
        if (text.empty()) {
            ip_error(2, "    Unexpected type %d in load_parameters().", value->type);
            continue;
        }
        sym_entry *anonymous = define_resolved(scope, text, owner, b.name, source, nullptr, value);
        if (!anonymous)
            continue;
        if (anonymous->kind == SYM_KIND_VARIABLE) {
            // The value is a constant after all: the parameter is a variable of
            // the call, which sweeps and alters can change.
            ip_pvalue copy{};
            sym_copy_constant(&copy, &anonymous->value);
            sym_delete_variable(anonymous, 1);
            variable = sym_define_variable(call, b.name);
            if (variable) {
                if (copy.ndims == 0 && copy.type == SYM_INTEGER)
                    sym_set_integer_variable_by_value(variable, copy.value.i);
                else if (copy.ndims == 0 && copy.type == SYM_REAL)
                    sym_set_real_variable_by_value(variable, copy.value.r);
                else if (copy.ndims == 0 && copy.type == SYM_COMPLEX)
                    sym_set_complex_variable_by_value(variable, copy.value.c[0], copy.value.c[1]);
                ceh::dependants_of(variable, true);
                encode_binding_ranges(b, variable);
            }
            sym_clear_constant(&copy);
            continue;
        }
        sym_tree *reference = sym_alloc_reference(anonymous);
        sym_entry *expression = reference ? sym_define_expression_from_tree(call, b.name, reference) : nullptr;
        if (!expression || gsym_status != 0)
            ip_error(2, "    While defining parameter `%s.%s':  %s.", owner, b.name, sym_message());
        else
            encode_binding_ranges(b, expression);
    }
}

int *evaluate_indices(const ip_param &p, const char *owner)
{
    if (!p.index_list || !p.index_list[0])
        return nullptr;
    int count = p.index_list[0]->value.integer;
    auto *out = static_cast<int *>(qcl_calloc(static_cast<size_t>(count + 1), sizeof(int)));
    if (!out) {
        ip_error(4, nullptr);
        return nullptr;
    }
    out[0] = count;
    sym_directory *scope = sym_current_directory()->parent;
    for (int i = 1; i <= count; ++i) {
        const ip_index_pair *pair = p.index_list[i];
        if (!pair)
            continue;
        if (pair->kind == 0) {
            out[i] = pair->value.integer;
            continue;
        }
        sym_entry *entry = sym_look_up_for_existing_entry(scope, pair->value.name);
        if (!entry || !(entry->kind & (SYM_KIND_VARIABLE | SYM_KIND_EXPRESSION))) {
            ip_error(5, "    For parameter `%s.%s', cannot find the index variable named `%s'.", owner, p.name,
                     pair->value.name);
            continue;
        }
        ip_pvalue value{};
        if (ceh_sym_evaluate(&value, entry) != 0 || value.ndims != 0 || value.type != SYM_INTEGER)
            ip_error(5, "    In parameter `%s.%s', the index variable `%s' does not\n evaluate to an integer.", owner,
                     p.name, pair->value.name);
        else
            out[i] = value.value.i;
        sym_clear_constant(&value);
    }
    return out;
}

// Device and model parameters: each value is evaluated in the enclosing scope;
// a value computed from netlist variables keeps its expression and is recorded
// as their dependant.
void load_device_parameters(const ip_call *call, const ip_param *params, int count, int parameterKind,
                            ParamList *out)
{
    sym_directory *device = sym_current_directory();
    const char *owner = path_without_dot();
    // One block for the list rather than one per doubling of its length.
    if (count > 0)
        out->params.reserve(out->params.size() + static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const ip_param &p = params[k];
        if (p.id < 0 || !p.value)
            continue;
        const ip_param_value *value = p.value;
        ip_pvalue *result = take_value();
        if (!result) {
            ip_error(4, nullptr);
            return;
        }
        sym_entry *expression = nullptr;
        bool keep = true;
        if (constant_value(value, result)) {
        } else if (value->type == IP_STRING) {
            set_string(result, value->value.text ? value->value.text : "");
        } else if (value->type == IP_UNDEFINED || value->type == IP_ERROR) {
            keep = false;
        } else if (value->type == IP_OPTIMIZATION_RANGE && value->value.pointer) {
            // A value with ranges is a variable (or expression) of the device
            // named after the parameter, which the optimiser varies and the
            // parameter follows.
            const auto *written = static_cast<const ip_exprdef *>(value->value.pointer);
            std::string text = expression_text(value, device->parent);
            sym_entry *entry =
                text.empty() ? nullptr : define_resolved(device, text, owner, p.name, call, p.name);
            if (!entry) {
                keep = false;
            } else {
                ceh::encode_parameter_ranges(written, entry, &p,
                                             parameterKind == CEH_MODEL_PARAMETER ? ceh::kModelMode
                                                                                  : ceh::kInstanceMode);
                if (entry->kind == SYM_KIND_VARIABLE)
                    sym_copy_constant(result, &entry->value);
                else if (ceh_evaluate_expression(entry, result, p.name, call) > 1)
                    keep = false;
                expression = entry;
            }
        } else {
            std::string text = expression_text(value, device->parent);
            sym_entry *entry = text.empty() ? nullptr : define_resolved(device, text, owner, p.name, call, nullptr, value);
            if (!entry) {
                keep = false;
            } else if (entry->kind == SYM_KIND_VARIABLE) {
                sym_copy_constant(result, &entry->value);
                sym_delete_variable(entry, 1);
            } else if (ceh_evaluate_expression(entry, result, p.name, call) > 1) {
                keep = false;
            } else {
                expression = entry;
            }
        }
        if (keep && result->ndims == 0 && result->type == SYM_REAL && result->value.r == kCehDefaultMarker)
            keep = false;
        if (!keep) {
            release_value(result);
            continue;
        }
        int *indices = evaluate_indices(p, owner);
        // The AllParams entry stays last; instantiation expands it into the
        // parameters the data-access row names, and a new row re-applies them.
        if (expression)
            ceh_add_parameter_dependency(p.id, parameterKind, expression, indices ? indices + 1 : nullptr,
                                         indices ? indices[0] : 0);
        out->params.push_back(FlatParam{p.id, p.name, result, indices, expression});
    }
}

void report_instantiation_error(char *error, const ip_call *call)
{
    if (!error)
        return;
    ip_error_at_call(2, call, "    `%s':  %s", path_without_dot(), error);
    qcl_free(error);
}

void *primitive_knot(const ip_cell *cell);

void flatten_model(ip_cell *model)
{
    size_t mark = path_buffer.size();
    path_buffer += ".";
    path_buffer += model->name;
    ip_prim *prim = ip_primitive_of(model);
    ceh_enter_device(model->name, 0);
    ParamList list;
    load_device_parameters(nullptr, model->parameters, model->parameter_count, CEH_MODEL_PARAMETER, &list);
    ModelKnot *anchor = static_cast<ModelKnot *>(prim ? primitive_knot(ip_look_cell(prim->name, 0)) : nullptr);
    ModelKnot *made = nullptr;
    int kind = 0;
    if (anchor) {
        char *error = InstantiateModel(path_without_dot(), anchor, static_cast<int>(list.params.size()),
                                       as_param_list(list.params.data()), &made);
        kind = error || !made ? 0 : IP_MODEL;
        report_instantiation_error(error, nullptr);
    }
    // Towards its instances the model statement now stands for the kind.
    const ip_cell *kindCell = prim ? ip_look_cell(prim->name, 0) : nullptr;
    model->terminal_count = kindCell ? kindCell->terminal_count : 0;
    model->instantiation = made;
    ceh_leave_device(made, kind);
    path_buffer.resize(mark);
}

void flatten_device(ip_call *call, std::span<const int> nodes, ip_cell *cell)
{
    const char *path = path_without_dot();
    const char *id = path_buffer.c_str() + path_buffer.rfind('.') + 1;
    // A kind with model parameters is bound to a model only through a model
    // statement; one without them is bound to its anchor.
    const ip_prim *prim = ip_primitive_of(cell);
    void *knot = (cell->flags & IP_CELL_MODEL_STATEMENT) ? cell->instantiation
                 : prim && prim->model_parameter_count > 0 ? nullptr
                                                           : primitive_knot(cell);
    bool analysis = knot && (*static_cast<int *>(knot) & 0x8000);
    ceh_enter_device(id, 1);
    ParamList list;
    load_device_parameters(call, call->parameters, call->parameter_count,
                           analysis ? CEH_ANALYSIS_PARAMETER : CEH_DEVICE_PARAMETER, &list);
    void *slot = nullptr;
    int kind = 0;
    if (!knot) {
        if (cell->flags & IP_CELL_MODEL_STATEMENT)
            ip_error_at_call(2, call, "    `%s':  model `%s' could not be made.", path, cell->name);
        else
            ip_error_at_call(2, call, "    `%s':  a model statement is needed for `%s' instances.", path, cell->name);
    } else {
        char *error = InstantiateDevice(knot, static_cast<int>(nodes.size()), nodes.data(),
                                        static_cast<int>(list.params.size()), as_param_list(list.params.data()), path,
                                        &slot, &kind);
        report_instantiation_error(error, call);
    }
    ceh_leave_device(slot, kind);
    call->result = slot;
    if (kind == IP_ANALYSIS)
        ip_add_analysis_to_queue(static_cast<Analysis *>(slot));
}

void do_flatten(ip_cell *cell, const std::vector<int> &nodes, const std::vector<Binding> &bindings,
                const char *name, InstKnot *record, const ip_call *call);

void process_subckt_definition(ip_cell *called)
{
    if (!(called->flags & kDefinitionEntered)) {
        ceh_enter_subcircuit_definition(called->name);
        ceh_leave_subcircuit_definition();
        called->flags |= kDefinitionEntered;
    }
}

// Names are interned, so a pointer comparison binds an assignment to its
// formal parameter; of repeated assignments the last wins. Assignments to
// names the definition lacks were reported when the ids were patched.
std::vector<Binding> bind_parameters(const ip_call *call, const ip_cell *called)
{
    std::vector<Binding> bindings;
    for (int f = 0; f < called->parameter_count; ++f) {
        const ip_param &formal = called->parameters[f];
        Binding b{formal.name, formal.value, 0};
        for (int k = 0; k < call->parameter_count; ++k)
            if (call->parameters[k].name == formal.name) {
                b.value = call->parameters[k].value;
                b.id = -1234;
            }
        b.model = passed_model(b.value);
        bindings.push_back(b);
    }
    return bindings;
}

void flatten_subckt(ip_call *call, const std::vector<int> &nodes, ip_cell *called)
{
    if (ip_level >= kMaxHierarchyDepth) {
        ip_error_at_call(2, call, "    Subcircuit calls nested more than %d levels deep: `%s' is not expanded.",
                         kMaxHierarchyDepth, called->name ? called->name : "");
        return;
    }
    process_subckt_definition(called);
    const char *id = path_buffer.c_str() + path_buffer.rfind('.') + 1;
    std::string callName = id;
    // The call record keeps the call's own instance name: the full path is the
    // hierarchy's, and a copy per call would grow with the square of the depth.
    InstKnot *record = new_circuit ? add_subckt_call(new_circuit->FlatDesign, id, static_cast<int>(nodes.size()),
                                                     nodes.data())
                                   : nullptr;
    ++ip_level;
    std::vector<Binding> bindings = bind_parameters(call, called);
    do_flatten(called, nodes, bindings, callName.c_str(), record, call);
    --ip_level;
}

// A data-access component only defines values: its parameters and
// expressions, among them the _DAC row that expressions of the enclosing
// scope read. Nothing inside it is a device, and it has no nodes.
void flatten_DAC_subckt(ip_cell *cell, int index)
{
    ip_call *call = cell->calls[index];
    ip_cell *called = call->cell;
    size_t mark = path_buffer.size();
    path_buffer += ".";
    path_buffer += ip_call_id(index, call->instance_name);
    std::string callName = path_buffer.substr(mark + 1);
    process_subckt_definition(called);
    ++ip_level;
    std::vector<Binding> bindings = bind_parameters(call, called);
    ceh_enter_subcircuit(callName.c_str(), 0, nullptr, 0, nullptr, nullptr, 0);
    if (!bindings.empty())
        load_subckt_parameters(bindings, path_without_dot(), call);
    std::vector<ip_exprdef> expressions(called->expressions, called->expressions + called->expression_count);
    ceh_load_expressions_and_functions(static_cast<int>(expressions.size()), expressions.data(), 0, nullptr, 1);
    ceh_leave_subcircuit(called->name, nullptr);
    --ip_level;
    path_buffer.resize(mark);
}

bool is_data_access_call(const ip_call *call)
{
    return call->cell && (call->cell->flags & IP_CELL_DATA_ACCESS);
}

void flatten_call(ip_cell *cell, int index, const std::vector<int> &nodes)
{
    ip_call *call = cell->calls[index];
    size_t mark = path_buffer.size();
    path_buffer += ".";
    path_buffer += ip_call_id(index, call->instance_name);
    ip_cell *called = call->cell;
    int expected = called ? called->terminal_count : 0;
    bool ok = called != nullptr;
    // A kind not built in refuses the instance itself, with its own message.
    if (!device_kind_available(ip_primitive_device(called)))
        expected = -call->node_count;
    if (ok && expected < 0 && call->node_count < -expected) {
        ip_error_at_call(2, call, "Too few terminals specified for `%s'.", path_without_dot());
        ok = false;
    } else if (ok && expected >= 0 && call->node_count != expected) {
        ip_error_at_call(2, call, "    Incorrect number of terminals specified for `%s'.", path_without_dot());
        ok = false;
    }
    bool primitive = ok && (called->flags & IP_CELL_PRIMITIVE) != 0;
    if (primitive) {
        // A device's few terminals go in an array on the stack; only a device
        // of very many takes a block.
        constexpr int kTerminalsOnStack = 16;
        int onStack[kTerminalsOnStack];
        std::vector<int> many;
        int *global = onStack;
        if (call->node_count > kTerminalsOnStack) {
            many.resize(static_cast<size_t>(call->node_count));
            global = many.data();
        }
        for (int i = 0; i < call->node_count; ++i)
            global[i] = rel_to_global(call->nodes[i], nodes);
        // A statement without nodes (an analysis) hands on no array at all.
        size_t count = static_cast<size_t>(std::max(call->node_count, 0));
        flatten_device(call, std::span<const int>(count ? global : nullptr, count), called);
    } else if (ok) {
        std::vector<int> array;
        array.reserve(static_cast<size_t>(call->node_count) +
                      static_cast<size_t>(std::max(called->internal_node_count, 0)));
        for (int i = 0; i < call->node_count; ++i)
            array.push_back(rel_to_global(call->nodes[i], nodes));
        for (int i = 0; i < called->internal_node_count; ++i)
            array.push_back(node_counter++);
        flatten_subckt(call, array, called);
    }
    path_buffer.resize(mark);
}

void do_flatten(ip_cell *cell, const std::vector<int> &nodes, const std::vector<Binding> &bindings,
                const char *name, InstKnot *record, const ip_call *call)
{
    if (cell->flags & kCellOpen) {
        ip_error(2, "    The subcircuit `%s' contains itself.", cell->name ? cell->name : "");
        return;
    }
    ceh_enter_subcircuit(name, cell->internal_node_count, cell->internal_node_names, cell->terminal_count,
                         cell->terminal_names, nodes.data(), cell->call_count);
    static int ksleDepth = 0;
    if (ip_ksle_hooks.enter)
        ip_ksle_hooks.enter(name, ksleDepth);
    ++ksleDepth;
    if (!bindings.empty())
        load_subckt_parameters(bindings, path_without_dot(), call);
    for (const Binding &b : bindings)
        if (b.model)
            ip_ins_cell_as(b.name, b.model, IP_MODEL);
    // The rows of data-access components exist, undefined, before anything of
    // this cell reads them, whatever the order of the calls.
    for (int i = 0; i < cell->call_count; ++i) {
        ip_call *dac = cell->calls[i];
        ip_cell *called = ip_look_cell(dac->cell_name, dac->requested_kind);
        if (!called || !(called->flags & IP_CELL_DATA_ACCESS))
            continue;
        dac->cell = called;
        const char *row = ip_dac_row_name(ip_call_id(i, dac->instance_name));
        int saved = gsym_status;
        if (sym_entry *entry = _SYM_define_expression_entry(sym_current_directory(), row))
            entry->flags &= static_cast<unsigned short>(~SYM_DEFINED);
        gsym_status = saved;
    }
    // Each call gets its own expressions: the definition's records stay unloaded.
    std::vector<ip_exprdef> expressions(cell->expressions, cell->expressions + cell->expression_count);
    std::vector<ip_funcdef> functions(cell->functions, cell->functions + cell->function_count);
    ceh_load_expressions_and_functions(static_cast<int>(expressions.size()), expressions.data(),
                                       static_cast<int>(functions.size()), functions.data(), 1);
    for (int i = 0; i < cell->call_count; ++i)
        if (is_data_access_call(cell->calls[i]))
            flatten_DAC_subckt(cell, i);
    // Model statements of this cell are made per call, since their values may
    // read the call's parameters.
    std::vector<ip_cell *> copies;
    for (int i = 0; i < cell->model_count; ++i) {
        ip_cell *model = cell->models[i];
        if (!model || !(model->flags & IP_CELL_MODEL_STATEMENT))
            continue;
        auto *copy = static_cast<ip_cell *>(ip_stack_alloc_zeroed(sizeof(ip_cell)));
        *copy = *model;
        flatten_model(copy);
        ip_ins_cell(copy, IP_MODEL);
        copies.push_back(copy);
    }
    if (ip_patch_param_ids(cell, 1)) {
        cell->flags |= kCellOpen;
        for (int i = 0; i < cell->call_count; ++i)
            if (!is_data_access_call(cell->calls[i]))
                flatten_call(cell, i, nodes);
        cell->flags &= static_cast<unsigned short>(~kCellOpen);
    }
    --ksleDepth;
    if (ip_ksle_hooks.load)
        ip_ksle_hooks.load(cell->ksle_count, cell->ksle_definitions);
    if (ip_ksle_hooks.leave)
        ip_ksle_hooks.leave();
    ceh_leave_subcircuit(cell->name, record);
    for (auto b = bindings.rbegin(); b != bindings.rend(); ++b)
        if (b->model)
            ip_del_cell_as(b->name);
    for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy)
        ip_del_cell(*copy);
}

// Whether an analysis is reachable from `root` through the calls. The walk
// keeps its own stack and set: a hierarchy may be far deeper than the
// flattener expands, and it is refused there with its line, not here.
bool scan_for_analyses(ip_cell *root)
{
    std::unordered_set<ip_cell *> seen{root};
    std::vector<ip_cell *> pending{root};
    while (!pending.empty()) {
        ip_cell *cell = pending.back();
        pending.pop_back();
        for (int i = 0; i < cell->call_count && cell->calls; ++i) {
            ip_call *call = cell->calls[i];
            ip_cell *called = ip_look_cell(call->cell_name, call->requested_kind);
            if (!called)
                continue;
            if (called->flags & IP_CELL_PRIMITIVE) {
                void *knot = primitive_knot(called);
                if (knot && (*static_cast<int *>(knot) & 0x8000) &&
                    static_cast<Analysis *>(knot)->descriptor != analysis_kinds().options)
                    return true;
            } else if (seen.insert(called).second) {
                pending.push_back(called);
            }
        }
    }
    return false;
}

void *primitive_knot(const ip_cell *cell)
{
    if (!cell || !(cell->flags & IP_CELL_PRIMITIVE) || (cell->flags & IP_CELL_MODEL_STATEMENT))
        return nullptr;
    // A primitive cell's instantiation word holds its primitive record, whose
    // first words after the parser's record are the knot.
    struct PrimitiveHead {
        ip_prim prim;
        void *knot;
    };
    const auto *head = static_cast<const PrimitiveHead *>(cell->instantiation);
    return head ? head->knot : nullptr;
}

template <typename T> std::vector<T> dq_items(dq *queue)
{
    std::vector<T> items;
    for (dq_node *n = queue ? queue->head : nullptr; n; n = n->next)
        items.push_back(*static_cast<T *>(n->item));
    return items;
}

// The analysis kinds read the flattener's records through this reader.
int read_flat_param(const ip_param *params, int position, AnalysisParamView *view)
{
    const FlatParam &p = reinterpret_cast<const FlatParam *>(params)[position];
    view->id = p.id;
    view->name = p.name;
    view->value = p.value;
    view->index = p.index_list && p.index_list[0] > 0 ? p.index_list[1] : 0;
    return 1;
}

int flat_id_number(const ceh_id *id) { return id ? id->number : -1; }

// The device kinds read identifiers through this view; lists stand for their
// first member.
bool device_id_view(const ceh_id *id, DeviceIdView *view)
{
    if (id && id->kind == CEH_LIST)
        id = id->number > 0 ? static_cast<const ceh_id *>(id->owner) : nullptr;
    if (!id || !id->owner)
        return false;
    *view = DeviceIdView{};
    switch (id->kind) {
    case CEH_DEVICE_PARAMETER:
    case CEH_TERMINAL:
    case CEH_DEVICE:
        view->instance = static_cast<InstKnot *>(id->owner);
        view->model = view->instance->model;
        break;
    case CEH_MODEL_PARAMETER:
    case CEH_MODEL:
        view->model = static_cast<ModelKnot *>(id->owner);
        break;
    default:
        return false;
    }
    view->number = id->number;
    view->index_count = id->n_indices;
    view->indices = id->n_indices > 0 ? id->indices : nullptr;
    return true;
}

} // namespace

namespace {
// A node name seen from the scope of an instance (its path less the last part).
int hierarchy_find_node(const char *instancePath, const char *name)
{
    if (!gSym || !name)
        return -1;
    std::string scope = std::string(".") + (instancePath ? instancePath : "");
    scope.erase(scope.rfind('.'));
    std::string text = name;
    ceh_id id;
    ceh_name_to_id(scope.empty() ? "." : scope.c_str(), text.data(), &id);
    return id.kind == CEH_ROOT_DIRECTORY || id.kind == CEH_NODE ? id.number : -1;
}
} // namespace

void install_flat_param_readers()
{
    install_circuit_variable_services();
    gDeviceServices.find_node = hierarchy_find_node;
    set_analysis_param_access(read_flat_param, flat_id_number);
    gDeviceServices.id_view = device_id_view;
}

int ip_flatten(int allowNoAnalysis)
{
    if (!ip_root_def || ip_num_globals == 0) {
        ip_error(5, "%s", "No ground node.");
        return 0;
    }
    path_buffer.clear();
    ip_level = 0;
    global_values.clear();
    node_counter = 0;
    for (int i = 0; i < ip_root_def->internal_node_count; ++i)
        global_values.push_back(node_counter++);

    std::vector<ip_exprdef> globalExpressions = dq_items<ip_exprdef>(ip_global_expressions);
    std::vector<ip_funcdef> globalFunctions = dq_items<ip_funcdef>(ip_global_functions);
    ceh_load_global_expressions_and_functions(static_cast<int>(globalExpressions.size()), globalExpressions.data(),
                                              static_cast<int>(globalFunctions.size()), globalFunctions.data());

    CktAnsysExists = scan_for_analyses(ip_root_def) ? 1 : 0;
    if (!CktAnsysExists && !allowNoAnalysis) {
        ip_error(2, "    No Simulation Component specified.");
        return 0;
    }
    do_flatten(ip_root_def, global_values, {}, nullptr, nullptr, nullptr);
    release_spare_records();
    ip_num_nets = node_counter;

    sym_push_directory(sym_root_directory(), nullptr);
    if (char *text = ceh_resolve_references(0, nullptr)) {
        ip_error(3, "%s", text);
        qcl_free(text);
    }
    if (char *text = ceh_check_number_of_function_arguments(nullptr, 1)) {
        ip_error(2, "%s", text);
        qcl_free(text);
    }
    sym_pop_directory();
    if (!processing_for_layout && ip_fatal_errors == 0 && ip_num_nets <= 1)
        ip_error(2, "    No circuit given.");
    return 1;
}

int FlattenInput(int allowNoAnalysis)
{
    if (ip_fatal_errors)
        return ip_fatal_errors;
    if (gCircuit)
        gCircuit->StageName = "flattening";
    ip_flatten(allowNoAnalysis);
    if (ip_fatal_errors == 0) {
        ip_build_names();
        if (gCircuit)
            gCircuit->NumNodes = ip_num_nets - 1;
    }
    return ip_fatal_errors;
}
