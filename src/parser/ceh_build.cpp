// Building the circuit hierarchy while the netlist is flattened: the built-in
// variables and expressions, the directories of definitions, calls, devices
// and nodes, the netlist's expressions and functions, and the record of which
// device, model and analysis parameters depend on which netlist variables.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "utils/records.h"
#include "parser/ceh_internal.h"
#include "utils/dq.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "parser/st.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

// Keyed by the address of a symbol entry; each value points at a vector of ids held in
// state.queues. ceh_initialize makes this table and the dirty list, and ceh_uninitialize frees
// both and sets them back to null.
st_table *ceh_dependencies = nullptr;
st_table *ceh_dirty_list = nullptr;

const double kCehDefaultMarker = 5.720414106403973e+307;

namespace {

// One built-in with a name of its own. A type of 1 makes define_builtins store the value as an
// integer; the other type used here, 2, makes it a real.
struct FixedVariable {
    const char *name;
    double value;
    const char *unit;
    const char *description;
    int type;
};

const FixedVariable kFixedVariables[] = {
    {"time", 0, "s", "the analysis time", 2},
    {"timestep", 1, "s", "the analysis time step", 2},
    {"tranorder", 1, nullptr, "the transient analysis integration order", 2},
    {"freq", 1e6, "Hz", "the analysis frequency", 2},
    {"Nsample", 0, nullptr, "signal processing analysis sample number", 2},
    {"ScheduleCycle", 0, nullptr, "signal processing schedule cycle number", 2},
    {"DefaultValue", -1, nullptr, "signal processing default parameter value", 2},
    {"noisefreq", 1e6, "Hz", "the spectral noise analysis frequency", 2},
    {"ssfreq", 1e6, "Hz", "the small-signal mixer analysis frequency", 2},
    {"temp", 25, "C", "the analysis temperature", 2},
    {"e", 2.718281828459045, nullptr, "2.71828...", 2},
    {"ln10", 2.302585092994046, nullptr, "ln(10)", 2},
    {"c0", 299792458, "m/s", "the speed of light", 2},
    {"e0", 8.854187817620389e-12, nullptr, "vacuum permittivity", 2},
    {"u0", 1.2566370614359173e-06, nullptr, "vacuum permeability", 2},
    {"boltzmann", 1.380658e-23, nullptr, "Boltzmann's constant", 2},
    {"qelectron", 1.60217733e-19, nullptr, "the charge of an electron", 2},
    {"planck", 6.6260755e-34, nullptr, "Planck's constant", 2},
    {"hugereal", 1.79769313486231e+308, nullptr, "largest real number", 2},
    {"tinyreal", 2.22507385850721e-308, nullptr, "smallest real number", 2},
    {"sourceLevel", 1, nullptr, "used for source-level sweeping", 2},
    {"dcSourceLevel", 1, nullptr, "used for DC source-level sweeping", 2},
    {"logRshunt", 0, nullptr, "used for DC Rshunt sweeping", 2},
    {"logNodesetScale", 0, nullptr, "used for DC nodeset simulation", 2},
    {"__fdd", 0, nullptr, "flag to indicate a new FDD instance", 1},
    {"__fdd_v", 0, nullptr, "flag to indicate updated FDD state vars", 1},
    {"_harm", 0, nullptr, "harmonic number index for sources and FDD", 1},
    {"mcindex", 0, nullptr, "index for Monte Carlo sweeps", 2},
    {"doeindex", 0, nullptr, "index for Design of Experiment sweeps", 2},
    {"CostIndex", 0, nullptr, "index for optimization cost plots", 2},
    {"mcTrial", 0, nullptr, "trial counter for Monte Carlo based simulations", 2},
    {"optIter", 0, nullptr, "optimization job iteration counter", 2},
    {"DeviceIndex", 0, nullptr, "Device Index used for noise contribution or DC OP output", 2},
    {"LinearizedElementIndex", 0, nullptr, "index for BudLinearization sweep", 2},
    {"_dc_state", 0, nullptr, "dc simulation state", 2},
    {"_ac_state", 0, nullptr, "ac simulation state", 2},
    {"_sp_state", 0, nullptr, "s-parameter simulation state", 2},
    {"_hb_state", 0, nullptr, "hb simulation state", 2},
    {"_sm_state", 0, nullptr, "small-signal mixer simulation state", 2},
    {"_tr_state", 0, nullptr, "transient simulation state", 2},
    {"_sigproc_state", 0, nullptr, "signal processing simulation state", 2},
    {"DF_Value", -999999999, nullptr, "Reference to corresponding value defined in Data Flow controller", 2},
    {"DF_ZERO_OHMS", 1e-13, nullptr, "Symbol for use as zero ohms", 2},
    {"DF_DefaultInt", -999999999, nullptr, "Reference to default int value defined in Data Flow controller", 2},
    {"_default", kCehDefaultMarker, nullptr, "magic variable to use to set parameter to default value", 2},
    {"_p2dInputPower", -300, nullptr, "Port input power for P2D simulation", 2},
};
constexpr int kFixedCount = sizeof kFixedVariables / sizeof kFixedVariables[0];

// A run of built-ins numbered from 1: the prefix `_freq` with count 12 yields `_freq1` to
// `_freq12`, which share one value, unit and description.
struct Family {
    const char *prefix;
    int count;
    double value;
    const char *unit;
    const char *description;
};
const Family kFamilies[] = {
    {"_v", 30, 8.9e-15, "V", "symbolic port voltage"},
    {"_i", 30, 8.9e-15, "A", "symbolic port current"},
    {"_c", 30, 8.9e-15, "A", "symbolic controlling current"},
    {"_freq", 12, 1e-06, "Hz", "fundamental frequency"},
};

// Names of the numbered families, kept for the life of the process.
char family_names[102][12];

} // namespace

// The 102 is the sum of the family counts, 30 + 30 + 30 + 12. A changed count or an added family
// needs the same change here, in the array below and in family_names, because fill_builtin_table
// writes as many rows as the families ask for.
const int ceh_n_builtin_variables = kFixedCount + 102;
ceh_builtin_variable ceh_builtin_variables[kFixedCount + 102];
// Goes up by one each time define_builtins has given every row of the variable table its entry. A
// different value therefore means that the entry pointers in the table were bound again.
unsigned ceh_builtin_generation = 0;

// The last field is the symbol entry, filled in by define_builtins. The definitions are engine
// text evaluated over the variables above: with temp at its initial 25, tempkelvin comes to
// 298.15.
ceh_builtin_expression ceh_builtin_expressions[] = {
    {"omega", "2.0*pi*freq", "rad/s", "the analysis frequency", nullptr},
    {"tempkelvin", "temp + 273.15", "K", "the analysis temperature", nullptr},
    {"nfmin", "_nfmin()", nullptr, "the minimum noise figure", nullptr},
    {"sopt", "_sopt()", nullptr, "the optimum noise match", nullptr},
    {"rn", "_rn()", nullptr, "the noise resistance", nullptr},
    {"uniform", "_uniform_tol(10.0)", nullptr, "default uniform distribution", nullptr},
    {"gaussian", "_gaussian_tol(10.0)", nullptr, "default gaussian distribution", nullptr},
};
const int ceh_n_builtin_expressions = sizeof ceh_builtin_expressions / sizeof ceh_builtin_expressions[0];

namespace ceh {

// Owns the ids, tags, queues and call lists that the tables and directories point at. Their
// addresses are handed out while more items are still being added, so these containers must leave
// their elements in place as they grow.
HierarchyState state;

// Fixed variables fill the first kFixedCount rows and the families follow, so `_v1` lands in row
// kFixedCount. Each entry pointer is reset to null; define_builtins must run afterwards to bind
// the rows to the symbol engine.
void fill_builtin_table()
{
    int row = 0;
    for (const FixedVariable &v : kFixedVariables)
        ceh_builtin_variables[row++] = {v.name, v.value, v.unit, v.description, v.type, nullptr};
    int family = 0;
    for (const Family &f : kFamilies)
        for (int i = 1; i <= f.count; ++i) {
            std::snprintf(family_names[family], sizeof family_names[family], "%s%d", f.prefix, i);
            ceh_builtin_variables[row++] = {family_names[family++], f.value, f.unit, f.description, 2, nullptr};
        }
}

namespace {

// The last two entries whose queues were found, with the serial of the table
// they were found in. A sweep point alters the swept variable and the analysis
// state in turn: both are answered here at the same cost wherever their keys
// lie in the table's chains (which moves with every other entry the netlist
// adds). A queue stays in its table as long as the table lives (nothing is
// removed from a dependency table), and a table made later has another serial.
struct KnownQueue {
    unsigned long serial;
    const sym_entry *entry;
    std::vector<ceh_id *> *queue;
};
// An unused slot holds a null entry. It can't match a look-up, since dependants_of turns a null
// entry away before it searches here.
KnownQueue known_queues[2] = {};
int newest_known = 0;

// Flipping the index between 0 and 1 overwrites the slot written longer ago: after A, B and C are
// remembered in turn, C has replaced A and B is still there. A hit in dependants_of does not
// change this order.
std::vector<ceh_id *> *remember_queue(const sym_entry *entry, std::vector<ceh_id *> *queue)
{
    newest_known ^= 1;
    known_queues[newest_known] = {ceh_dependencies->serial, entry, queue};
    return queue;
}

} // namespace

// Finds the ids that depend on an entry: first in the two remembered slots, then in the table.
// With `create` set, an entry not yet in the table gets an empty queue; without it the result is
// null. It is also null when there is no table or no entry.
std::vector<ceh_id *> *dependants_of(sym_entry *entry, bool create)
{
    if (!ceh_dependencies || !entry)
        return nullptr;
    for (const KnownQueue &known : known_queues)
        if (known.entry == entry && known.serial == ceh_dependencies->serial)
            return known.queue;
    void *found = nullptr;
    // The cast only suits the table's key type. The table compares and hashes the pointer itself,
    // so the entry is never read as text and two entries of equal name stay separate keys.
    if (st_lookup(ceh_dependencies, reinterpret_cast<const char *>(entry), &found))
        return remember_queue(entry, static_cast<std::vector<ceh_id *> *>(found));
    if (!create)
        return nullptr;
    state.queues.emplace_back();
    auto *queue = &state.queues.back();
    // A queue that could not be inserted is still returned for use but is not remembered, because
    // known_queues stands for what the table holds.
    if (st_insert(ceh_dependencies, reinterpret_cast<const char *>(entry), queue) < 0)
        return queue;
    return remember_queue(entry, queue);
}

// The id belongs to the state and stays valid until ceh_uninitialize replaces that state. Queues,
// pending lists and the circuit's slots hold plain pointers to it and must not free it.
ceh_id *new_id()
{
    state.ids.emplace_back();
    return ceh_clear_id(&state.ids.back());
}

dir_info *new_tag(unsigned short type, void *data)
{
    state.tags.push_back(dir_info{type, data});
    return &state.tags.back();
}

// An existing tag is changed in place rather than replaced. This lets the enter functions mark a
// directory's type with null data and the matching leave functions complete the same record once
// the owner is known.
void tag_directory(sym_directory *directory, unsigned short type, void *data)
{
    if (!directory)
        return;
    if (auto *tag = static_cast<dir_info *>(directory->info)) {
        tag->type = type;
        tag->data = data;
    } else {
        directory->info = new_tag(type, data);
    }
}

// The root gives an empty string, as does a path the engine can't name, so messages can put the
// result straight before an entry's name.
std::string directory_path(sym_directory *directory)
{
    if (!directory || directory == sym_root_directory())
        return "";
    const char *path = sym_get_pathname(sym_root_directory(), reinterpret_cast<sym_entry *>(directory));
    return path ? path : "";
}

// Defines an expression from a parse tree in `directory` (named or anonymous).
sym_entry *define_from_tree(sym_directory *directory, const char *name, const expr_node *tree)
{
    char *text = ceh_expr_to_sym_text(tree);
    if (!text) {
        // The engine has not been called at this point, so its status is set by hand; otherwise
        // the caller's sym_message() would describe some earlier operation.
        gsym_status = SYM_SYNTAX_ERROR;
        return nullptr;
    }
    sym_entry *entry = sym_define_expression(directory, name, text);
    MMfree(text);
    // The entry alone does not prove success: one returned with a non-zero status counts as a
    // failure too, and the caller sees null for both.
    return gsym_status == 0 ? entry : nullptr;
}

} // namespace ceh

using namespace ceh;

namespace {

// Puts the built-ins into the root directory and registers their names with the netlist parser.
// Entries that outlived wipe_hierarchy are looked up and used again, and variables get their
// initial value back, so a sweep in an earlier circuit leaves no altered value behind.
void define_builtins()
{
    fill_builtin_table();
    sym_directory *root = sym_root_directory();
    for (int i = 0; i < ceh_n_builtin_variables; ++i) {
        ceh_builtin_variable &row = ceh_builtin_variables[i];
        const char *name = ip_add_name(row.name);
        sym_entry *entry = sym_get_existing_variable(root, name);
        if (!entry)
            entry = sym_define_variable(root, name);
        if (!entry) {
            ip_error(5, "   Cannot define built-in variables.");
            return;
        }
        row.entry = entry;
        if (row.type == 1)
            sym_set_integer_variable_by_value(entry, static_cast<int>(row.value));
        else
            sym_set_real_variable_by_value(entry, row.value);
        // The queue is made now, even with no dependant yet, so that a look-up without `create`
        // finds an empty queue instead of null.
        dependants_of(entry, true);
        ip_ins_var(name, IP_EXPRESSION, entry, 0);
    }
    // Reached only when all rows have an entry; the early return above leaves the generation as it
    // was.
    ++ceh_builtin_generation;
    const char *nil = ip_add_name("nil");
    sym_entry *entry = sym_get_existing_variable(root, nil);
    if (!entry)
        entry = sym_define_variable(root, nil);
    if (entry) {
        sym_set_pointer_variable_by_value(entry, nullptr);
        dependants_of(entry, true);
        ip_ins_var(nil, IP_EXPRESSION, entry, 0);
    }
    for (int i = 0; i < ceh_n_builtin_expressions; ++i) {
        ceh_builtin_expression &row = ceh_builtin_expressions[i];
        const char *name = ip_add_name(row.name);
        // An expression over a function this build does not define would stay
        // an unresolved reference in every run: it is left out.
        if (const char *open = std::strchr(row.definition, '(')) {
            // Takes the text before the first parenthesis as the function's name:
            // `_uniform_tol(10.0)` gives `_uniform_tol`, while `2.0*pi*freq` has no parenthesis
            // and skips the test. This holds as long as a definition with a call starts with that
            // call; `2*f(x)` would look up `2*f`.
            std::string function(row.definition, static_cast<size_t>(open - row.definition));
            sym_entry *defined = sym_get_existing_function(root, function.c_str());
            if (!defined || !(defined->flags & SYM_DEFINED)) {
                row.entry = nullptr;
                continue;
            }
        }
        sym_entry *existing = sym_get_existing_expression(root, name);
        row.entry = existing ? existing : sym_define_expression(root, name, row.definition);
        if (!row.entry) {
            ip_error(5, "    Cannot define built-in expressions.");
            return;
        }
        ip_ins_var(name, IP_EXPRESSION, row.entry, 0);
    }
}

// The temperature, frequency and time variables the analyses alter by id.
void bind_circuit_ids()
{
    // Gives each slot of the circuit an id bound to its root variable. The variables are found by
    // name, so define_builtins has to run first; a name that isn't found leaves its slot
    // untouched. ceh_uninitialize clears the same ten slots, and a binding added here must be
    // added there as well.
    CircuitData *c = gCircuit;
    if (!c)
        return;
    struct Binding {
        ceh_id **slot;
        const char *name;
    } bindings[] = {{&c->TimeId, "time"},     {&c->TimestepId, "timestep"},   {&c->TranorderId, "tranorder"},
                    {&c->FreqId, "freq"},     {&c->TempId, "temp"},           {&c->SourceLevelId, "sourceLevel"},
                    {&c->DcSourceLevelId, "dcSourceLevel"}, {&c->LogRshuntId, "logRshunt"},
                    {&c->LogNodesetScaleId, "logNodesetScale"}, {&c->McTrialId, "mcTrial"}};
    for (const Binding &b : bindings) {
        sym_entry *entry = sym_get_existing_variable(sym_root_directory(), b.name);
        if (!entry)
            continue;
        ceh_id *id = new_id();
        ceh_set_variable_id(id, entry);
        *b.slot = id;
    }
}

// Pushes exactly one level in every case, so that each enter function can be matched by one pop.
// Without a name, or when the directory can't be made, the enclosing directory is pushed again;
// in_own_directory() tells the two outcomes apart.
void make_directory_and_push(const char *name)
{
    if (!name) {
        sym_push_directory(nullptr, nullptr);
        return;
    }
    sym_directory *directory = make_new_directory_entry(sym_current_directory(), name);
    if (!directory) {
        if (gsym_status != SYM_BAD_PATHNAME)
            ip_error(5, "    %s.", sym_message());
        sym_push_directory(nullptr, nullptr);
        return;
    }
    sym_push_directory(directory, nullptr);
}

// Whether the current directory was pushed as a directory of its own, not as
// the enclosing directory pushed again because the name was taken by another
// kind of entry (an instance named like a variable of its scope). Only an own
// directory takes the tag of a device or call: tagging the enclosing one
// (the root, for a top-level instance) made every later look-up there read as
// a parameter of that device.
bool in_own_directory()
{
    // The stack's top records the directory that was current before the last push. If it equals
    // the current one, that push did not lead into a new directory. The test must therefore come
    // before the matching pop.
    const sym_directory_stack *top = gSym->directory_stack;
    return top && top->directory != sym_current_directory();
}

void create_node(const char *name, int number, unsigned short type)
{
    std::string text = name;
    // Node names that start with a digit get a prefix: node `12` becomes the directory `_N12`.
    // Messages still show the name as it was passed in.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
        text = "_N" + text;
    sym_directory *directory = make_new_directory_entry(sym_current_directory(), text.c_str());
    if (!directory) {
        ip_error(2, "    Node `%s%s':  %s.", directory_path(sym_current_directory()).c_str(), name, sym_message());
        return;
    }
    // The node number is stored in the pointer field itself. For tags of type 4 and 5 the data is
    // an integer to be cast back, not an address to follow.
    tag_directory(directory, type, reinterpret_cast<void *>(static_cast<intptr_t>(number)));
}

// Functions are recognised by their descriptor or native flag, everything else by comparing names
// with the two tables and `nil`, which stands in neither. Only a function may come here without a
// name, since the other branches read it; wipe_pass tests the name first.
bool is_builtin_root_entry(const sym_entry *entry)
{
    if (entry->kind == SYM_KIND_FUNCTION)
        return entry->descriptor || (entry->flags & SYM_NATIVE);
    if (std::strcmp(entry->name, "nil") == 0)
        return true;
    for (int i = 0; i < ceh_n_builtin_variables; ++i)
        if (ceh_builtin_variables[i].name && std::strcmp(entry->name, ceh_builtin_variables[i].name) == 0)
            return true;
    for (int i = 0; i < ceh_n_builtin_expressions; ++i)
        if (std::strcmp(entry->name, ceh_builtin_expressions[i].name) == 0)
            return true;
    return false;
}

// A built-in function's derivative has no name of its own and nothing refers
// to it until an expression is differentiated: it lives as long as its function.
bool is_builtin_derivative(const sym_entry *entry)
{
    const sym_entry *function = entry->derivative_of;
    return entry->kind == SYM_KIND_FUNCTION && function && function->descriptor &&
           function->descriptor->derivative_entry == entry;
}

// One pass over a directory tree, deepest first: every entry nothing refers to
// any more is deleted, and every directory left empty is removed.
bool wipe_pass(sym_directory *directory, bool root)
{
    bool progress = false;
    // The subdirectories are copied before any is removed, because removal changes the linked list
    // being walked. The entries below are copied for the same reason.
    std::vector<sym_directory *> subdirectories;
    for (sym_directory *sub = directory->subdirectories; sub; sub = sub->next)
        subdirectories.push_back(sub);
    for (sym_directory *sub : subdirectories) {
        progress |= wipe_pass(sub, false);
        if (!sub->entries && !sub->subdirectories) {
            sym_remove_directory(sub);
            progress = true;
        }
    }
    std::vector<sym_entry *> entries;
    for (sym_entry *entry = directory->entries; entry; entry = entry->next)
        entries.push_back(entry);
    for (sym_entry *entry : entries) {
        // An entry still referred to is left for a later pass, after its referrers have gone. The
        // two built-in tests apply in the root alone, so an entry of the same name in a
        // subdirectory is deleted.
        if (entry->referrers || (root && entry->name && is_builtin_root_entry(entry)) ||
            (root && is_builtin_derivative(entry)))
            continue;
        if (entry->kind == SYM_KIND_EXPRESSION)
            sym_delete_expression(entry, 1);
        else if (entry->kind == SYM_KIND_VARIABLE)
            sym_delete_variable(entry, 1);
        else if (entry->kind == SYM_KIND_FUNCTION)
            sym_delete_function(entry, 1);
        else
            continue;
        // Entries of other kinds took the `continue` above, so they do not count as progress;
        // counting them would keep the caller repeating passes that delete nothing.
        progress = true;
    }
    return progress;
}

// An engine kept from an earlier parse still holds that circuit's hierarchy
// and netlist names: they go before the next circuit is built.
void wipe_hierarchy()
{
    if (!gSym || !gSym->root)
        return;
    // With the root as current directory, none of the directories removed below is the current
    // one.
    sym_push_directory(sym_root_directory(), nullptr);
    // Deleting an expression can free what it referred to: if a uses b and b uses c, a pass may
    // remove only a, the next one b, then c. The loop ends at the first pass that deletes nothing,
    // or after 64 passes.
    for (int pass = 0; pass < 64 && wipe_pass(gSym->root, true); ++pass) {
    }
    sym_pop_directory();
}

// Drops the pointers without freeing the tags, which belong to state.tags.
void clear_tags(sym_directory *directory)
{
    directory->info = nullptr;
    for (sym_directory *sub = directory->subdirectories; sub; sub = sub->next)
        clear_tags(sub);
}

} // namespace

// The order matters: old tables and tags go first, the new tables must exist before
// define_builtins creates queues in them, the old hierarchy is wiped before the built-ins are set
// up, and the circuit's ids are bound last because they look up those built-ins. Without a symbol
// engine only the two tables are made.
void ceh_initialize()
{
    ceh_uninitialize();
    ceh_dependencies = st_init_table(st_ptrcmp, st_ptrhash);
    ceh_dirty_list = st_init_table(st_ptrcmp, st_ptrhash);
    if (!ceh_dependencies || !ceh_dirty_list) {
        ip_error(4, nullptr);
        return;
    }
    if (!gSym)
        return;
    wipe_hierarchy();
    define_builtins();
    bind_circuit_ids();
}

// Clears everything that points into the state before the state itself is replaced; after that,
// every ceh_id, tag and queue handed out earlier is invalid. It can be called with nothing set up,
// as ceh_initialize does on a first run. known_queues needs no reset, since its serial can't match
// a later table.
void ceh_uninitialize()
{
    if (ceh_dependencies)
        st_free_table(ceh_dependencies);
    if (ceh_dirty_list)
        st_free_table(ceh_dirty_list);
    ceh_dependencies = ceh_dirty_list = nullptr;
    ceh_free_opk_invars();
    if (gCircuit)
        for (ceh_id **slot : {&gCircuit->TimeId, &gCircuit->TimestepId, &gCircuit->TranorderId, &gCircuit->FreqId,
                              &gCircuit->TempId, &gCircuit->SourceLevelId, &gCircuit->DcSourceLevelId,
                              &gCircuit->LogRshuntId, &gCircuit->LogNodesetScaleId, &gCircuit->McTrialId})
            *slot = nullptr;
    // Directories point at their tags: an engine kept for the next parse must
    // not keep pointers into the released state.
    if (gSym && gSym->root)
        clear_tags(gSym->root);
    state = HierarchyState{};
}

void ceh_bind_circuit_ids() { bind_circuit_ids(); }

void ceh_push_directory(const char *path)
{
    if (!sym_push_directory(nullptr, path))
        ip_error(5, "    %s.", sym_message());
}

void ceh_pop_directory()
{
    if (!sym_pop_directory())
        ip_error(5, "    %s.", sym_message());
}

// Pushes two levels, the root and then the definition's own directory, so definitions lie directly
// under the root wherever the parser stands. ceh_leave_subcircuit_definition pops both. If no
// directory could be made, the current one is still the root, which must not be tagged.
sym_directory *ceh_enter_subcircuit_definition(const char *name)
{
    sym_push_directory(sym_root_directory(), nullptr);
    make_directory_and_push(name);
    sym_directory *directory = sym_current_directory();
    if (directory != sym_root_directory())
        tag_directory(directory, 18, nullptr);
    return directory;
}

void ceh_leave_subcircuit_definition()
{
    sym_directory *directory = sym_current_directory();
    if (directory != sym_root_directory()) {
        // The definition gets an empty call list only now. Until then its tag has null data and
        // ceh_leave_subcircuit records no calls for it, so a definition has to be left before its
        // calls are.
        state.call_lists.emplace_back();
        state.call_lists.back().list = ceh_call_list{0, 0, nullptr};
        tag_directory(directory, 18, &state.call_lists.back().list);
    }
    sym_pop_directory();
    sym_pop_directory();
}

void ceh_enter_subcircuit(const char *name, int n, const char *const *names, int m, const char *const *moreNames,
                          const int *numbers, int calls)
{
    make_directory_and_push(name);
    // A null name builds the nodes in the current directory without tagging it. A name that got no
    // directory of its own gets neither the tag nor the reservation. The counts are clamped at
    // zero before they are added, since a negative one cast to size_t would become a huge request.
    bool own = name && in_own_directory();
    if (own)
        tag_directory(sym_current_directory(), 1, nullptr);
    // Each node and each call of the cell becomes a subdirectory here.
    if (own || !name)
        sym_reserve_subdirectories(sym_current_directory(), static_cast<size_t>(std::max(n, 0)) +
                                                                static_cast<size_t>(std::max(m, 0)) +
                                                                static_cast<size_t>(std::max(calls, 0)));
    // `numbers` holds the m numbers of moreNames first and the n numbers of names after them. With
    // n = 2 and m = 3, names[0] takes numbers[3] and moreNames[0] takes numbers[0]. The tag types
    // 4 and 5 keep the two groups apart.
    for (int i = n - 1; i >= 0; --i)
        create_node(names[i], numbers[i + m], 4);
    for (int j = m - 1; j >= 0; --j)
        create_node(moreNames[j], numbers[j], 5);
}

void ceh_leave_subcircuit(const char *definition, void *call)
{
    sym_directory *current = sym_current_directory();
    if (definition) {
        sym_directory *directory = sym_get_existing_directory(sym_root_directory(), definition);
        auto *tag = directory ? static_cast<dir_info *>(directory->info) : nullptr;
        // The call is recorded only under a directory tagged 18 that already has its list. The tag
        // knows the list but not the vector behind it, so the holder is found by comparing
        // addresses.
        if (tag && tag->type == 18 && tag->data) {
            auto *list = static_cast<ceh_call_list *>(tag->data);
            for (auto &holder : state.call_lists)
                if (&holder.list == list) {
                    holder.calls.push_back(current);
                    // push_back may have moved the vector's storage, so the list's pointer is
                    // renewed after every call added. Readers should go through the list and not
                    // keep `calls` across another ceh_leave_subcircuit.
                    list->calls = holder.calls.data();
                    list->count = static_cast<int>(holder.calls.size());
                    // Rounds the count up to a multiple of ten: 1 and 10 calls both give 10, 11
                    // calls give 20.
                    list->capacity = static_cast<int>((holder.calls.size() + 9) / 10 * 10);
                }
        }
    }
    if (current != sym_root_directory() && in_own_directory())
        tag_directory(current, 1, call);
    sym_pop_directory();
}

// Opens a device (type 2) or another parameter holder (type 14) and starts an empty pending list.
// ceh_add_parameter_dependency fills that list, and ceh_leave_device supplies the owner and the
// final tag.
sym_directory *ceh_enter_device(const char *name, int isInstance)
{
    make_directory_and_push(name);
    sym_directory *directory = sym_current_directory();
    if (in_own_directory())
        tag_directory(directory, isInstance ? 2 : 14, nullptr);
    state.pending.clear();
    return directory;
}

void ceh_add_parameter_dependency(int parameterId, int kind, sym_entry *expression, const int *indices,
                                  int indexCount)
{
    // One id stands for the parameter in all places: the pending list and the queues share the
    // pointer. That is why ceh_leave_device can set the kind and owner later and have every queue
    // see them.
    ceh_id *id = new_id();
    id->kind = kind;
    id->number = parameterId;
    id->entry = expression;
    ceh_set_id_indices(id, indexCount, indices);
    // Set again so that the number is parameterId whatever ceh_set_id_indices does with the field.
    id->number = parameterId;
    state.pending.push_back(id);
    // A parameter bound to a variable of its own (a value with a range) follows
    // that variable.
    if (expression && expression->kind == SYM_KIND_VARIABLE) {
        if (std::vector<ceh_id *> *queue = dependants_of(expression, true))
            queue->push_back(id);
        return;
    }
    // The id joins the queue of each leaf variable, not of the expressions in between. A parameter
    // written over `temp` and `freq` is thus found from either variable when it is altered.
    sym_reference *leaves = sym_get_leaf_variables(expression, nullptr);
    for (sym_reference *r = leaves; r; r = r->next)
        if (std::vector<ceh_id *> *queue = dependants_of(r->entry, true))
            queue->push_back(id); // kept oldest first; read newest first
    sym_free_reference_list(leaves);
}

// Answers only between ceh_enter_device and ceh_leave_device, while the pending list is filled.
// The caller gets a copy, so the owner that ceh_leave_device sets later does not reach it. If a
// number was added twice the first id wins; if none matches, the id is left cleared and the result
// is 0.
int ceh_get_parameter_id_during_instantiation(int parameterId, ceh_id *id)
{
    ceh_clear_id(id);
    for (ceh_id *pending : state.pending)
        if (pending->number == parameterId) {
            *id = *pending;
            return 1;
        }
    return 0;
}

void ceh_leave_device(void *owner, int kind)
{
    unsigned short tag = 0;
    int parameterKind = 0;
    // Chooses the final tag and the kind for the pending ids. An analysis gets its type 6 only
    // here, as ceh_enter_device knows just 2 and 14. Kind 0 and unexpected kinds go on with zeros,
    // so the directory is still popped and the stack stays balanced.
    switch (kind) {
    case IP_INSTANCE:
        tag = 2;
        parameterKind = CEH_DEVICE_PARAMETER;
        break;
    case IP_MODEL:
        tag = 14;
        parameterKind = CEH_MODEL_PARAMETER;
        break;
    case IP_ANALYSIS:
        tag = 6;
        parameterKind = CEH_ANALYSIS_PARAMETER;
        break;
    case 0:
        break;
    default:
        ip_error(5, "    Unexpected type %d in ceh_leave_device()", kind);
    }
    // Completes the ids through the shared pointers; clearing the list afterwards forgets the
    // pointers but frees no id.
    for (ceh_id *id : state.pending) {
        id->kind = parameterKind;
        id->owner = owner;
    }
    state.pending.clear();
    if (in_own_directory())
        tag_directory(sym_current_directory(), tag, owner);
    if (!sym_pop_directory())
        ip_error(5, "    ceh:  %s.", sym_message());
}

void ceh_load_global_expressions_and_functions(int nExpr, ip_exprdef *exprs, int nFunc, ip_funcdef *funcs)
{
    sym_push_directory(sym_root_directory(), nullptr);
    // Resolving is switched off here: global definitions may refer to names that do not exist
    // until the rest of the hierarchy is built.
    ceh_load_expressions_and_functions(nExpr, exprs, nFunc, funcs, 0);
    sym_pop_directory();
}

void ceh_load_expressions_and_functions(int nExpr, ip_exprdef *exprs, int nFunc, ip_funcdef *funcs, int resolve)
{
    // Works in stages that build on each other: define all expressions, define the functions,
    // optionally resolve, simplify, give constants their queues, and encode ranges. Definitions
    // may refer to later ones because nothing is simplified until all of them are in place.
    sym_directory *here = sym_current_directory();
    std::vector<ip_exprdef *> loaded_now;
    for (int i = 0; i < nExpr; ++i) {
        ip_exprdef &e = exprs[i];
        // The `loaded` flag lets the same array be passed again without defining an expression
        // twice. A definition that failed keeps the flag unset and is tried again on the next
        // call.
        if (e.loaded || !e.definition)
            continue;
        sym_entry *entry = define_from_tree(here, e.name, e.definition);
        if (!entry) {
            // The message first: naming the directory clears the engine's status.
            std::string message = sym_message();
            ip_error(2, "    While defining expression `%s%s':  %s.", directory_path(here).c_str(),
                     e.name ? e.name : "", message.c_str());
            continue;
        }
        e.loaded = 1;
        e.entry = entry;
        loaded_now.push_back(&e);
        state.loaded.push_back(entry);
    }
    for (int i = 0; i < nFunc; ++i) {
        ip_funcdef &f = funcs[i];
        // A missing body or one that can't be turned into text leaves the entry null, which is
        // reported below like a definition the engine refused.
        char *text = f.body ? ceh_expr_to_sym_text(f.body) : nullptr;
        sym_entry *entry =
            text ? sym_define_sym_function(here, f.name, f.argument_count, f.argument_names, text) : nullptr;
        MMfree(text);
        if (!entry || gsym_status != 0) {
            std::string message = sym_message();
            ip_error(2, "    While defining function `%s%s':  %s.", directory_path(here).c_str(),
                     f.name ? f.name : "", message.c_str());
        }
    }
    // What stays undefined here is reported by the resolve from the root once
    // the whole hierarchy is built.
    if (resolve)
        sym_resolve_new_references(here);
    // Simplifying folds the calls of constant arguments: a built-in that
    // refuses its arguments, or warns of them, is reported here, at the
    // definition's line.
    for (const ip_exprdef *definition : loaded_now) {
        sym_entry *entry = definition->entry;
        if (entry->kind != SYM_KIND_EXPRESSION || !(entry->flags & SYM_DEFINED))
            continue;
        // The flag is cleared before each expression so that a warning left from an earlier one
        // isn't reported against this line. A failure is reported at level 2, a mere warning at
        // level 1.
        sym_warning = 0;
        const bool failed = sym_simplify(entry) != 0;
        if (!failed && !sym_warning)
            continue;
        std::string message = failed ? sym_message() : sym_warning_message();
        sym_warning = 0;
        ip_error_at_line(failed ? 2 : 1, definition->file, definition->line,
                         "    While evaluating expression `%s%s':\n        %s", directory_path(here).c_str(),
                         entry->name ? entry->name : "", message.c_str());
        // ceh_resolve_references skips the entries in this set, so one mistake is not reported a
        // second time as an unresolved reference.
        if (failed)
            state.failed.insert(entry);
    }
    // A netlist variable (an expression that simplified to a constant) can be
    // altered: it gets its queue of dependants.
    for (sym_entry *entry : state.loaded)
        if (entry->kind == SYM_KIND_VARIABLE)
            dependants_of(entry, true);
    // Optimisation, statistics and design-of-experiment ranges of the netlist
    // expressions become the range records the optimiser reads.
    for (ip_exprdef *e : loaded_now) {
        opt_stat_doe_encode_range(e, nullptr, -1);
        opt_stat_doe_simplify_range(e);
    }
    // Only the work list is emptied. state.failed stays filled until ceh_uninitialize, because the
    // final resolve still needs it.
    state.loaded.clear();
}

// The names the engine gives unnamed expressions: "__" and a number.
static bool is_generated_name(const char *name)
{
    // `__12` passes; `__` alone, `__fdd` and a null name do not. A built-in such as `__fdd` can
    // therefore still be named in a message.
    if (!name || std::strncmp(name, "__", 2) != 0 || !name[2])
        return false;
    for (const char *c = name + 2; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

char *ceh_resolve_references(int, sym_entry *expression)
{
    // Resolves one expression, or everything when none is given, and returns null when there is
    // nothing to report. Otherwise the result is text made by StringSave, which the caller has to
    // release.
    sym_reference *unresolved =
        expression ? sym_resolve_references_in_expression(expression) : sym_resolve_references(nullptr);
    if (gsym_status != 0) {
        sym_free_reference_list(unresolved);
        return StringSave(sym_message());
    }
    if (!unresolved)
        return nullptr;
    std::string text = "    Unresolved references:\n";
    bool listed = false;
    for (sym_reference *r = unresolved; r; r = r->next) {
        // An unnamed expression is left undefined only by a failure that was
        // reported where its parameter was written; its name means nothing to
        // the user.
        if (is_generated_name(r->entry->name) || state.failed.count(r->entry))
            continue;
        const char *path = sym_get_pathname(sym_root_directory(), r->entry);
        text += std::string("        ") + (path ? path : r->entry->name) + "\n";
        listed = true;
    }
    sym_free_reference_list(unresolved);
    // References that were all filtered out above count as nothing to report, so the heading is
    // never returned alone. Layout processing suppresses the list but not an engine failure, which
    // returned earlier.
    if (processing_for_layout || !listed)
        return nullptr;
    return StringSave(text.c_str());
}

char *ceh_check_number_of_function_arguments(sym_entry *expression, int mode)
{
    sym_reference *bad = expression ? sym_check_number_of_function_arguments_in_expression(expression)
                                    : sym_check_number_of_function_arguments(sym_current_directory(), mode);
    if (gsym_status != 0) {
        sym_free_reference_list(bad);
        return StringSave(sym_message());
    }
    if (!bad || processing_for_layout) {
        sym_free_reference_list(bad);
        return nullptr;
    }
    std::string text = "    Incorrect number of arguments:\n";
    // Without a given expression the list comes in pairs, a function followed by its caller, and
    // the loop steps over both. A list of f, x, g, y reads as f called in x and g called in y. The
    // quote added at the end closes whichever name came last.
    for (sym_reference *r = bad; r; r = r->next ? r->next->next : nullptr) {
        const char *function = sym_get_pathname(sym_root_directory(), r->entry);
        text += std::string("        Function `") + (function ? function : "");
        if (!expression && r->next) {
            sym_entry *caller = r->next->entry;
            const char *path = sym_get_pathname(sym_root_directory(), caller);
            text += std::string("' in ") + (caller->kind == SYM_KIND_FUNCTION ? "function `" : "expression `") +
                    (path ? path : "");
        }
        text += "'\n";
        if (!r->next)
            break;
    }
    sym_free_reference_list(bad);
    return StringSave(text.c_str());
}

char *ceh_check_expression_arguments(sym_entry *expression)
{
    char *text = ceh_check_number_of_function_arguments(expression, 0);
    if (!text)
        return nullptr;
    // The text is moved from one allocator to the other: the original is released with qcl_free,
    // while the copy comes from MMalloc and so belongs to MMfree.
    char *copy = static_cast<char *>(MMalloc(std::strlen(text) + 1));
    if (copy)
        std::strcpy(copy, text);
    qcl_free(text);
    return copy;
}

// Without a circuit or a queue the analysis is not recorded and nothing is reported.
void ip_add_analysis_to_queue(Analysis *analysis)
{
    if (gCircuit && gCircuit->AnalysisQueue)
        dq_put(gCircuit->AnalysisQueue, analysis);
}

// Expects a table laid out like ceh_dependencies, with symbol entries as keys and id vectors as
// records, since the callback casts both without a test. Each line shows a variable, then the
// owner, parameter number and expression of its dependants.
void ceh_print_dependencies(st_table *table)
{
    if (!table)
        return;
    status_printf("dependencies:\n");
    st_foreach(
        table,
        [](char *key, char *record, char *) -> st_retval {
            auto *entry = reinterpret_cast<sym_entry *>(key);
            const char *path = sym_get_pathname(sym_root_directory(), entry);
            status_printf("  %s (0x%lx):", path ? path : "", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(entry)));
            auto &queue = *reinterpret_cast<std::vector<ceh_id *> *>(record);
            // Queues are filled oldest first, so walking backwards prints the newest dependant
            // first.
            for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
                ceh_id *id = *it;
                const char *idPath = id->entry ? sym_get_pathname(sym_root_directory(), id->entry) : "";
                status_printf("  0x%lx:%d::%s", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(id->owner)),
                              id->number, idPath ? idPath : "");
            }
            status_printf("\n");
            return ST_CONTINUE;
        },
        nullptr);
}
