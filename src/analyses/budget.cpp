// Budget: for every top-level component of the circuit (each device instance
// and each subcircuit call at the top of the hierarchy) the voltage at and
// the current into each of its terminals, so that a designer can follow a
// signal from stage to stage.
//
// A component's terminal currents come from loading that component alone:
// with A_c its stamps and r_c its own source terms, the current flowing from
// node n into the component is (A_c x)[n] - r_c[n] for the circuit solution x.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "admin/device_calls.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/hb_budget.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr unsigned short kCallTag = 1, kDeviceTag = 2, kTerminalNodeTag = 5;

const dir_info *tag_of(const sym_directory *directory)
{
    return directory ? static_cast<const dir_info *>(directory->info) : nullptr;
}

// Every device instance at or below a directory, in directory order.
void collect_instances(const sym_directory *directory, std::vector<InstKnot *> &instances)
{
    const dir_info *tag = tag_of(directory);
    if (tag && tag->type == kDeviceTag && tag->data) {
        instances.push_back(static_cast<InstKnot *>(tag->data));
        return;
    }
    for (const sym_directory *sub = directory->subdirectories; sub; sub = sub->next)
        collect_instances(sub, instances);
}

// A subcircuit call's terminal count: its directory holds one terminal node
// entry per terminal, and its call record lists the terminal nodes first.
int subcircuit_terminal_count(const sym_directory *directory)
{
    int count = 0;
    for (const sym_directory *sub = directory->subdirectories; sub; sub = sub->next) {
        const dir_info *tag = tag_of(sub);
        count += tag && tag->type == kTerminalNodeTag;
    }
    return count;
}

// Keeps the terminals on named nodes that no other terminal of the component
// shares: a shared node carries the sum of the terminals' currents, which
// would be no terminal's own.
void keep_terminals(BudgetComponentEntry &entry, const int *nodes, int count)
{
    int named = gCircuit ? gCircuit->NumNetlistNodes : 0;
    entry.terminal_count = count;
    for (int t = 0; t < count; ++t) {
        int node = nodes[t];
        if (node < 1 || node > named)
            continue;
        bool shared = false;
        for (int other = 0; other < count && !shared; ++other)
            shared = other != t && nodes[other] == node;
        if (shared)
            continue;
        entry.nodes.push_back(node);
        entry.terminals.push_back(t + 1);
    }
}

// Loads one instance alone through its kind's AC entry.
void load_instance_alone(InstKnot *instance)
{
    run_control_check_for_interrupt_kill();
    call_ac_load_alone(instance->model, instance, AloneForm::Copies);
}

std::string terminal_name(const std::string &component, int terminal, const char *suffix)
{
    return component + ".t" + std::to_string(terminal) + suffix;
}

} // namespace

BudgetComponentList *budAllocComponentList()
{
    auto *list = new (std::nothrow) BudgetComponentList;
    if (!list) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the budget components.\n");
        return nullptr;
    }
    try {
        sym_directory *root = sym_root_directory();
        for (const sym_directory *sub = root ? root->subdirectories : nullptr; sub; sub = sub->next) {
            const dir_info *tag = tag_of(sub);
            if (!tag || !tag->data || (tag->type != kDeviceTag && tag->type != kCallTag))
                continue;
            auto *record = static_cast<InstKnot *>(tag->data);
            BudgetComponentEntry entry;
            entry.name = sub->name ? sub->name : "";
            int count = tag->type == kDeviceTag ? record->node_count
                                                : std::min(subcircuit_terminal_count(sub), record->node_count);
            keep_terminals(entry, record->nodes, count);
            collect_instances(sub, entry.instances);
            list->components.push_back(std::move(entry));
        }
        // The list is built by pushing each component at its head.
        std::reverse(list->components.begin(), list->components.end());
        for (const BudgetComponentEntry &entry : list->components)
            for (size_t t = 0; t < entry.nodes.size(); ++t) {
                list->voltage_names.push_back(terminal_name(entry.name, entry.terminals[t], ".v"));
                list->current_names.push_back(terminal_name(entry.name, entry.terminals[t], ".i"));
                list->frequency_names.push_back(terminal_name(entry.name, entry.terminals[t], ".fss"));
                list->node_numbers.push_back(entry.nodes[t]);
            }
        list->entry_count = static_cast<int>(list->node_numbers.size());
    } catch (const std::bad_alloc &) {
        delete list;
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the budget components.\n");
        return nullptr;
    }
    return list;
}

int budAC_EvalEntryList(BudgetComponentList *list, double frequency)
{
    CircuitData *c = gCircuit;
    if (!list || !c || !c->Matrix || !c->AC_Solution || !c->ComplexWork)
        return 0;
    int n = c->NumUnknowns;
    try {
        list->voltage.assign(list->entry_count, 0.0);
        list->current.assign(list->entry_count, 0.0);
        list->frequency.assign(list->entry_count, frequency);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    const FreqPlan *plan = ac_frequency_conversion() ? c->CurrentFreqPlan : nullptr;
    AcOmegaScope scope(c, kTwoPi * frequency);
    std::vector<ComplexPair> product(n + 1);
    int entry = 0;
    for (const BudgetComponentEntry &component : list->components) {
        spSetComplex(c->Matrix);
        spClear(c->Matrix);
        acClearRHS();
        for (InstKnot *instance : component.instances)
            load_instance_alone(instance);
        if (c->ErrorLevel >= 4)
            return 0;
        // The component's own source terms, before the product overwrites them.
        for (size_t t = 0; t < component.nodes.size(); ++t) {
            int node = component.nodes[t];
            list->current[entry + t] = -std::complex<double>(c->ComplexWork[node].re, c->ComplexWork[node].im);
            if (plan && node < static_cast<int>(plan->freq_hz.size()))
                list->frequency[entry + t] = plan->freq_hz[node];
        }
        spMultiply(c->Matrix, reinterpret_cast<double *>(product.data()), reinterpret_cast<double *>(c->AC_Solution));
        for (size_t t = 0; t < component.nodes.size(); ++t) {
            int node = component.nodes[t];
            list->current[entry + t] += std::complex<double>(product[node].re, product[node].im);
            list->voltage[entry + t] = std::complex<double>(c->AC_Solution[node].re, c->AC_Solution[node].im);
        }
        entry += static_cast<int>(component.nodes.size());
    }
    // The matrix now holds the last component's stamps; the next point loads afresh.
    return 1;
}

BudgetComponentList::~BudgetComponentList() { ffpFreeFreqPlan(plan); }

void budFreeComponentList(BudgetComponentList *list) { delete list; }

namespace {

bool is_nonlinear(const InstKnot *instance)
{
    return instance && instance->model && (instance->model->class_flags & kClassNonlinear) == kClassNonlinear;
}

} // namespace

sym_directory *budNextTopLevelNonlinearComponent(sym_directory *after)
{
    sym_directory *root = sym_root_directory();
    sym_directory *sub = after ? after->next : root ? root->subdirectories : nullptr;
    for (; sub; sub = sub->next) {
        const dir_info *tag = tag_of(sub);
        if (!tag || !tag->data || (tag->type != kDeviceTag && tag->type != kCallTag))
            continue;
        std::vector<InstKnot *> instances;
        collect_instances(sub, instances);
        for (InstKnot *instance : instances)
            if (is_nonlinear(instance))
                return sub;
    }
    return nullptr;
}

void budLoadSymDir(const sym_directory *entry, void (*action)(InstKnot *instance, void *context), void *context)
{
    std::vector<InstKnot *> instances;
    if (entry)
        collect_instances(entry, instances);
    for (InstKnot *instance : instances)
        action(instance, context);
}

sym_directory *budFindTopLevelComponent(const char *name)
{
    sym_directory *root = sym_root_directory();
    for (sym_directory *sub = root && name ? root->subdirectories : nullptr; sub; sub = sub->next) {
        const dir_info *tag = tag_of(sub);
        if (tag && tag->data && (tag->type == kDeviceTag || tag->type == kCallTag) && sub->name &&
            std::strcmp(sub->name, name) == 0)
            return sub;
    }
    return nullptr;
}
