// What the netlist grammar builds: cell records for the root circuit, the
// subcircuit definitions and the model statements, call records with their
// node numbers, parameter assignments, expression and function definitions,
// global nodes, the reserved-name checks and the netlist-version stack.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/scanner.h"
#include "parser/st.h"
#include "sym/sym.h"
#include "utils/dq.h"
#include "utils/record_pools.h"

// The top-level circuit's cell, allocated by ip_enter_ckt_def. Comparing current_cell_def with it
// is how this code tells top-level statements from those inside a subcircuit.
ip_cell *ip_root_def = nullptr;
ip_cell *current_cell_def = nullptr;
// The open lists of the root circuit, kept so that a global model defined inside a subcircuit can
// still be queued with the root's models. It is null once the root closes.
ip_cell_lists *root_ckt_def = nullptr;
dq *ip_global_expressions = nullptr;
dq *ip_global_functions = nullptr;
// Counts ground as well as the declared global nodes, so 0 means that ground has not been set up
// yet.
int ip_num_globals = 0;
int (*ip_define_dynamic_cell)(const char *name) = nullptr;

// Splits a measurement-expression line into its expressions; the extension
// language installs its own splitter, which knows its quoting rules.
char **(*ip_ksle_splitter)(const char *text, int *count) = nullptr;

const char *alias_description(const char *name);
void for_each_alias(void (*fn)(const char *name, const char *description));

namespace {
// Names of ground, the global nodes and the top-level nodes, in the order they were numbered.
// While the root is open, local_q is this same queue; a subcircuit gets a queue of its own.
dq *globalLocalQ = nullptr;
dq *local_q = nullptr;
// Top-level and global nodes are numbered downwards from -1, and nodes of a subcircuit upwards
// from just above the number of globals, so the sign tells the two kinds apart.
int global_next = -1;
int local_next = 0;
std::vector<double> version_stack;
st_table *reserved_names_table = nullptr;
st_table *reserved_instance_names_table = nullptr;

// The bindings each open definition entered, so that closing it removes
// exactly those and leaves every other binding of the same names alone.
std::vector<const char *> root_entered;
std::vector<const char *> definition_entered;

std::vector<const char *> &entered_here()
{
    return current_cell_def == ip_root_def ? root_entered : definition_entered;
}

// Each binding is recorded with an owner, whose list ip_exit_cell_def walks to undo it. A binding
// made directly through ip_ins_var is not undone there and outlives the definition.
void enter_var(const char *name, int type, void *datum, int scope, std::vector<const char *> &owner)
{
    ip_ins_var(name, type, datum, scope);
    owner.push_back(name);
}

// Small numbers travel in the pointer itself, without storage of their own. Zero turns into a null
// pointer, which look-ups read as nothing found, so values bound this way must not be zero.
void *number_datum(int n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }
int datum_number(void *datum) { return static_cast<int>(reinterpret_cast<intptr_t>(datum)); }

// The parser's memory managers count in int: a request they cannot express is
// as unsatisfiable as one the system refuses.
constexpr size_t kLargestBlock = static_cast<size_t>(INT_MAX) / 2;

void *mem_alloc(size_t size)
{
    if (size > kLargestBlock)
        ip_error(4, nullptr);
    void *block = mm_alloc(ip_mem, static_cast<int>(size));
    // A null block is accepted for a request of zero bytes, and the caller then gets null back.
    if (!block && size)
        ip_error(4, nullptr);
    if (block)
        std::memset(block, 0, size);
    return block;
}

// Zero-filled memory from ip_stack, used for records such as cells and calls. Unlike mem_alloc, it
// treats a null block as a failure whatever the size.
void *stack_alloc(size_t size)
{
    if (size > kLargestBlock)
        ip_error(4, nullptr);
    void *block = sm_alloc(ip_stack, static_cast<int>(size));
    if (!block)
        ip_error(4, nullptr);
    std::memset(block, 0, size);
    return block;
}

// A count of zero or less gives null, so an empty array never costs a block and later releases
// skip it.
template <typename T> T *mem_array(int count) { return count > 0 ? static_cast<T *>(mem_alloc(sizeof(T) * count)) : nullptr; }

void mem_release(void *block)
{
    if (block)
        mm_free(ip_mem, block);
}

const char *redefinition = "    Redefinition of `%s'\n";

const char *definition_name()
{
    return current_cell_def && current_cell_def->name ? current_cell_def->name : "";
}

bool at_root() { return current_cell_def == ip_root_def; }

// Gives ground the name "0" and the number -1, so the next global gets -2. Both the opening of the
// root and the first global-node statement call this; whichever comes first does the work, and the
// count of 1 makes later calls return at once.
void configure_ground()
{
    if (ip_num_globals != 0)
        return;
    global_next = -1;
    globalLocalQ = dq_init();
    const char *ground = ip_add_name("0");
    dq_put(globalLocalQ, const_cast<char *>(ground));
    enter_var(ground, IP_NODE, number_datum(global_next), 0, root_entered);
    global_next = -2;
    ip_num_globals = 1;
}

// Looks a node up; true when it is bound as a node.
bool find_node(const char *name, int *number, int *scope)
{
    // The type set here asks for a node binding. When none is found, number keeps the value the
    // caller gave it.
    int type = IP_NODE;
    // Node numbers may be zero-valued pointers only for no node at all: ground is
    // -1 and locals start above the globals, so a zero datum never names a node.
    void *datum = ip_look_var(name, &type, scope);
    if (!datum)
        return false;
    *number = datum_number(datum);
    return true;
}

template <typename T> std::vector<T> queue_items(dq *queue)
{
    std::vector<T> items;
    for (dq_node *q = queue ? queue->head : nullptr; q; q = q->next)
        items.push_back(static_cast<T>(q->item));
    return items;
}

// The number of items of a queue, counted along its links.
int queue_length(dq *queue)
{
    int count = 0;
    for (dq_node *q = queue ? queue->head : nullptr; q; q = q->next)
        ++count;
    return count;
}

// The items of a queue as an array in parse memory, their number in `count`.
// The arrays are filled straight from the links: a statement makes several
// and a temporary vector for each cost a block apiece.
template <typename T, typename Count> T *queue_array(dq *queue, Count *count)
{
    *count = static_cast<Count>(queue_length(queue));
    // For an empty or null queue this is null and the count 0. The queue itself is left for the
    // caller to free.
    T *array = mem_array<T>(*count);
    T *next = array;
    for (dq_node *q = queue ? queue->head : nullptr; q; q = q->next)
        *next++ = static_cast<T>(q->item);
    return array;
}

// The records a queue points to, copied into one array in parse memory; each
// record's own block is released.
template <typename T, typename Count> T *queue_records(dq *queue, Count *count)
{
    *count = static_cast<Count>(queue_length(queue));
    T *array = mem_array<T>(*count);
    T *next = array;
    for (dq_node *q = queue ? queue->head : nullptr; q; q = q->next) {
        *next++ = *static_cast<T *>(q->item);
        // The copy is shallow: whatever the record points to now belongs to the array's copy. The
        // queue still holds the released addresses, so afterwards it may only be freed, not read.
        mem_release(q->item);
    }
    return array;
}

bool is_allparams(const ip_param *p) { return p->id == IP_ALLPARAMS_ID; }

// Copies a queue of parameter assignments into an array of `count` entries;
// each assignment's own record goes back to parse memory (every statement
// left one behind per parameter before).
ip_param *param_array(dq *parameters, int *count) { return queue_records<ip_param>(parameters, count); }

void sort_params(ip_param *array, int count)
{
    // A trailing all-parameters entry is kept out of the sort, so it stays last whatever its name
    // is.
    if (count > 0 && is_allparams(&array[count - 1]))
        --count;
    auto before = [](const ip_param &a, const ip_param &b) { return ip_cmpparam(&a, &b) < 0; };
    // A statement's few parameters are sorted in place (std::stable_sort takes
    // a buffer for every call); both sorts are stable, so the order is the same.
    if (count > 32) {
        std::stable_sort(array, array + count, before);
        return;
    }
    // Insertion sort: c, a, b becomes a, c, b after the first round and a, b, c after the second.
    for (int i = 1; i < count; ++i) {
        ip_param moving = array[i];
        int j = i;
        // The strict comparison stops at an equal name, so repeated assignments of one parameter
        // keep the order in which they were written.
        for (; j > 0 && before(moving, array[j - 1]); --j)
            array[j] = array[j - 1];
        array[j] = moving;
    }
}

// Drops the arrays of a definition about to be read again. The pointers are cleared, but the
// counts are not; ip_enter_cell_def resets those.
void release_cell_arrays(ip_cell *cell)
{
    mem_release(cell->terminal_names);
    mem_release(cell->parameters);
    mem_release(cell->calls);
    mem_release(cell->expressions);
    mem_release(cell->functions);
    mem_release(cell->models);
    cell->terminal_names = nullptr;
    cell->parameters = nullptr;
    cell->calls = nullptr;
    cell->expressions = nullptr;
    cell->functions = nullptr;
    cell->models = nullptr;
}

// One bit per address hash of every name the three reserved tables hold: most
// names a netlist binds are not reserved, and a clear bit answers them without
// the three table look-ups. A set bit of a name no table holds only sends that
// name the long way; the filter is rebuilt with the tables.
uint64_t reserved_filter[64];

// Hashes the address and not the text, so only interned names can be tested. The top 12 bits of
// the product give 0 to 4095, one for each bit of the 64 words: bit 130 is bit 2 of word 2.
size_t reserved_bit(const char *name)
{
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 52);
}

void note_reserved(const char *name)
{
    size_t bit = reserved_bit(name);
    reserved_filter[bit >> 6] |= uint64_t{1} << (bit & 63);
}

bool maybe_reserved(const char *name)
{
    size_t bit = reserved_bit(name);
    return (reserved_filter[bit >> 6] >> (bit & 63)) & 1u;
}

st_retval note_reserved_key(char *key, char *, char *)
{
    note_reserved(key);
    return ST_CONTINUE;
}

// Table and filter must be updated together: a name in the table whose filter bit is clear would
// be answered as not reserved without a look-up.
void insert_reserved(st_table *table, const char *name, const char *reason)
{
    st_insert(table, name, reason);
    note_reserved(name);
}

// A null table or name means not reserved, so the checks also work before the tables are built and
// after they have been freed.
const char *reserved_in(st_table *table, const char *name)
{
    void *reason = nullptr;
    if (table && name && st_lookup(table, name, &reason))
        return static_cast<const char *>(reason);
    return nullptr;
}

// Mixer names are recognised by their form and are in none of the tables, which is why a clear
// filter bit still leads here before a name is accepted.
const char *mix_rule(const char *name)
{
    if (name[0] != 'm' || std::strncmp(name, "mix_", 4) != 0 || name[4] == '\0')
        return nullptr;
    for (const char *c = name + 5; *c; ++c)
        if (*c < '0' || *c > '9')
            return nullptr;
    return "mixer indices";
}

// Drops the result of ip_reserve_expression_name so that the function fits the callback type of
// for_each_alias.
void reserve_alias(const char *name, const char *description)
{
    ip_reserve_expression_name(name, description);
}
} // namespace

void *ip_stack_alloc_zeroed(unsigned long size) { return stack_alloc(size); }

// ---- Reserved names ------------------------------------------------------------

const char *is_reserved_name(const char *name)
{
    // The smallest of three nested sets of reserved names. The tables compare addresses, so the
    // name must be an interned copy; the same text at another address is not found. The result is
    // the reason for the message, or null.
    if (!name)
        return nullptr;
    if (!maybe_reserved(name))
        return mix_rule(name);
    if (const char *reason = reserved_in(reserved_names_table, name))
        return reason;
    return mix_rule(name);
}

// Adds the instance names to the set of is_reserved_name. The name's own table is asked first, so
// its reason wins when both hold the name.
const char *is_reserved_instance_name(const char *name)
{
    if (name && !maybe_reserved(name))
        return mix_rule(name);
    if (const char *reason = reserved_in(reserved_instance_names_table, name))
        return reason;
    return is_reserved_name(name);
}

// The widest set: functions, aliases and other expression names, then the instance names, then the
// general ones. A clear filter bit settles all three tables at once.
const char *is_reserved_expression_name(const char *name)
{
    if (name && !maybe_reserved(name))
        return mix_rule(name);
    if (const char *reason = reserved_in(reserved_expr_names_table, name))
        return reason;
    return is_reserved_instance_name(name);
}

int ip_reserve_expression_name(const char *name, const char *reason)
{
    // Does nothing and returns 0 until the expression table exists; this function does not create
    // it.
    if (!reserved_expr_names_table || !name)
        return 0;
    const char *interned = ip_add_name(name);
    // The interned copy is marked, since a later check hashes the address of the interned name.
    note_reserved(interned);
    return st_insert(reserved_expr_names_table, interned, reason) >= 0;
}

// Netlist functions that the user hooks add next to the built-in ones.
extern const char *const user_function_names[][2];

// Rebuilds the two tables owned here, then the filter, then enters the names. The order matters:
// entries made before the filter is cleared would lose their bits. Calling it again frees the
// earlier tables first.
int init_reserved_names()
{
    static const char *const names[][2] = {
        {"portz", "port impedance output"}, {"j", "the square root of -1"}, {"pi", "3.14159..."},
        {"sopt", "optimum noise match"},    {"rn", "noise resistance"},    {"nfmin", "minimum noise figure"},
        {"icor", "noise current correlation matrix"},
    };
    static const char *const instance_names[][2] = {
        {"noise", "noise analysis output"}, {"delay", "group delay output"},
    };
    if (reserved_names_table)
        st_free_table(reserved_names_table);
    if (reserved_instance_names_table)
        st_free_table(reserved_instance_names_table);
    reserved_names_table = st_init_table(st_ptrcmp, st_ptrhash);
    reserved_instance_names_table = st_init_table(st_ptrcmp, st_ptrhash);
    if (!reserved_names_table || !reserved_instance_names_table) {
        ip_error(4, nullptr);
        return 0;
    }
    std::fill(std::begin(reserved_filter), std::end(reserved_filter), 0);
    // The expression table is kept across calls, so the names it already holds must be marked
    // again in the cleared filter.
    if (reserved_expr_names_table)
        st_foreach(reserved_expr_names_table, note_reserved_key, nullptr);
    char buffer[64];
    for (const auto &entry : names) {
        // The literals are constant and handle_case takes a writable text, hence the copy. The
        // names listed here have at most five letters, well within the buffer.
        std::strcpy(buffer, entry[0]);
        // Folding comes before interning, so that the key is the address that a name folded the
        // same way will have.
        insert_reserved(reserved_names_table, ip_add_name(handle_case(buffer)), entry[1]);
    }
    for (const auto &entry : instance_names) {
        std::strcpy(buffer, entry[0]);
        insert_reserved(reserved_instance_names_table, ip_add_name(handle_case(buffer)), entry[1]);
    }
    for (int i = 0; i < sym_n_built_in_descs; ++i)
        ip_reserve_expression_name(sym_built_in_descs[i].name, sym_built_in_descs[i].description);
    for_each_alias(reserve_alias);
    // The list ends at the entry whose name is null.
    for (int i = 0; user_function_names[i][0]; ++i)
        ip_reserve_expression_name(user_function_names[i][0], user_function_names[i][1]);
    return 1;
}

// ---- Definitions ------------------------------------------------------------

ip_cell_lists *ip_new_cell_lists()
{
    ip_cell_lists *lists = static_cast<ip_cell_lists *>(mem_alloc(sizeof(ip_cell_lists)));
    if (!lists)
        return nullptr;
    lists->calls = dq_init();
    lists->expressions = dq_init();
    lists->functions = dq_init();
    lists->models = dq_init();
    lists->ksle_definitions = dq_init();
    if (!lists->calls || !lists->expressions || !lists->functions || !lists->models || !lists->ksle_definitions)
        ip_error(4, nullptr);
    // Lists made while the root is current are the root's own; ip_build_model_def finds them here
    // when it files a global model from inside a subcircuit.
    if (current_cell_def == ip_root_def)
        root_ckt_def = lists;
    return lists;
}

// Starts a new circuit with a zeroed root cell and fresh numbering. It must run before
// ip_enter_cell_def is called with a null name, which takes the root cell made here.
void ip_enter_ckt_def()
{
    ip_root_def = static_cast<ip_cell *>(stack_alloc(sizeof(ip_cell)));
    current_cell_def = ip_root_def;
    local_q = nullptr;
    globalLocalQ = nullptr;
    ip_num_globals = 0;
    global_next = -1;
    local_next = 0;
    root_ckt_def = nullptr;
    root_entered.clear();
    definition_entered.clear();
}

// Opens a definition: finds or makes its cell, resets it, sets up node numbering and binds the
// terminals. A null name opens the root. Errors such as a reserved name or a repeated connector
// are reported, and the cell is still built and returned.
ip_cell *ip_enter_cell_def(const char *name, dq *connectors)
{
    ip_cell *cell = nullptr;
    bool reused = false;
    if (!name) {
        cell = ip_root_def;
    } else {
        int type = IP_SUBCIRCUIT_DEFINITION;
        cell = static_cast<ip_cell *>(ip_look_var(name, &type, nullptr));
        if (cell) {
            // A subcircuit defined again reuses its cell, so pointers to it stay good and see the
            // new contents. Only its old arrays are released.
            release_cell_arrays(cell);
            reused = true;
        } else {
            cell = static_cast<ip_cell *>(stack_alloc(sizeof(ip_cell)));
            if (const char *reason = is_reserved_instance_name(name))
                ip_error_with_line_number(2, "    Illegal subcircuit name:  `%s' is reserved for %s.", name, reason);
        }
    }
    // This must be set before the terminals are bound, because entered_here looks at it to choose
    // the list that will undo the bindings.
    current_cell_def = cell;
    if (name)
        definition_entered.clear();
    cell->name = name;
    // Names reach here folded as the netlist's case handling folds them.
    char dataAccess[] = "DAC";
    cell->flags = name && std::strcmp(name, handle_case(dataAccess)) == 0 ? IP_CELL_DATA_ACCESS : 0;
    cell->file = ip_current_file;
    cell->internal_node_count = 0;
    cell->parameter_count = 0;
    cell->call_count = 0;
    cell->expression_count = cell->function_count = cell->model_count = cell->ksle_count = 0;
    std::vector<const char *> terminals = queue_items<const char *>(connectors);
    cell->terminal_count = static_cast<int>(terminals.size());
    cell->terminal_names = mem_array<const char *>(cell->terminal_count);
    if (!name) {
        configure_ground();
        // At the root both names stand for one queue, so top-level nodes are appended after ground
        // and the globals.
        local_q = globalLocalQ;
    } else {
        // With ground and two globals the count is 3 and the first terminal gets number 4. The
        // terminals take consecutive numbers in their order, and internal nodes follow them.
        local_next = ip_num_globals + 1;
        local_q = dq_init();
    }
    for (size_t i = 0; i < terminals.size(); ++i) {
        cell->terminal_names[i] = terminals[i];
        for (size_t k = 0; k < i; ++k)
            if (terminals[k] == terminals[i])
                ip_error_with_line_number(2, "    In subcircuit `%s':  two connectors named `%s'.", name ? name : "",
                                          terminals[i]);
        // Terminals are bound but not put in local_q, so they do not appear again among the cell's
        // internal nodes.
        enter_var(terminals[i], IP_NODE, number_datum(local_next++), 1, entered_here());
    }
    if (connectors)
        dq_free(connectors);
    // A reused cell is already in the cell table and bound to its name; entering it again would
    // list it twice.
    if (!reused) {
        ip_ins_cell(cell, IP_SUBCIRCUIT_DEFINITION);
        if (name)
            ip_ins_var(name, IP_SUBCIRCUIT_DEFINITION, cell, 0); // lives as long as the parse
    }
    return cell;
}

ip_cell *ip_setup_cell_def_params(ip_cell *cell, dq *parameters)
{
    if (!cell)
        return nullptr;
    int count = 0;
    cell->parameters = param_array(parameters, &count);
    cell->parameter_count = count;
    // A reserved parameter name is reported, but the parameter stays in the array and is bound
    // like the others.
    for (int i = 0; i < count; ++i)
        if (const char *reason = is_reserved_name(cell->parameters[i].name))
            ip_error(2, "    Illegal parameter name in subcircuit `%s':\n        `%s' is reserved for %s.",
                     cell->name ? cell->name : "", cell->parameters[i].name, reason);
    sort_params(cell->parameters, count);
    // Binding follows sorting, so that the number matches the parameter's final place. It counts
    // from 1 because a zero would be stored as a null pointer and look unbound.
    for (int i = 0; i < count; ++i)
        enter_var(cell->parameters[i].name, IP_PARAMETER, number_datum(i + 1), 1, entered_here());
    if (parameters)
        dq_free(parameters);
    return cell;
}

// Closes a definition: moves its queues into arrays, records its internal nodes, removes its
// bindings and makes the root current again. A null cell is ignored; null lists leave the arrays
// as they are.
void ip_exit_cell_def(ip_cell *cell, ip_cell_lists *lists)
{
    if (!cell)
        return;
    bool root = cell == ip_root_def;
    if (lists) {
        cell->calls = queue_array<ip_call *>(lists->calls, &cell->call_count);
        // Expressions and functions are copied by value and their own blocks released, while
        // calls, models and measurement definitions keep their records and only the pointers are
        // gathered. A binding to a released record no longer has a valid datum; the loop further
        // down removes this definition's bindings.
        cell->expressions = queue_records<ip_exprdef>(lists->expressions, &cell->expression_count);
        cell->functions = queue_records<ip_funcdef>(lists->functions, &cell->function_count);
        cell->models = queue_array<ip_cell *>(lists->models, &cell->model_count);
        cell->ksle_definitions = queue_array<ip_ksledef *>(lists->ksle_definitions, &cell->ksle_count);
        for (dq *queue : {lists->calls, lists->expressions, lists->functions, lists->models, lists->ksle_definitions})
            if (queue)
                dq_free(queue);
        // Cleared before the lists are released, so that no later global model is queued through a
        // dangling pointer.
        if (lists == root_ckt_def)
            root_ckt_def = nullptr;
        mem_release(lists);
    }

    // The order of the queue is the order of numbering. At the root, number -k is at index k - 1,
    // with ground first. In a subcircuit with one global and two terminals, the terminals are 2
    // and 3 and index 0 is node 4.
    std::vector<const char *> nodes = queue_items<const char *>(local_q);
    cell->internal_node_count = static_cast<int>(nodes.size());
    // Node names outlive the parse records: circuit set-up and messages name
    // unknowns through them after the parser's record memory is released.
    cell->internal_node_names =
        cell->internal_node_count > 0
            ? static_cast<const char **>(stack_alloc(sizeof(const char *) * cell->internal_node_count))
            : nullptr;
    // A reserved name among them was refused at the call that named it first.
    for (size_t i = 0; i < nodes.size(); ++i)
        cell->internal_node_names[i] = nodes[i];
    std::vector<const char *> &entered = root ? root_entered : definition_entered;
    // Bindings are undone newest first, the reverse of the order in which enter_var made them.
    for (auto name = entered.rbegin(); name != entered.rend(); ++name)
        ip_del_var(*name);
    entered.clear();
    // The shared root queue is kept, since reinit_build_actions frees it; only a subcircuit's own
    // queue goes here.
    if (!root && local_q && local_q != globalLocalQ)
        dq_free(local_q);
    local_q = globalLocalQ;
    // Closing always returns to the root and not to an enclosing definition, so one list of
    // entered names is enough for subcircuits.
    current_cell_def = ip_root_def;
}

// ---- Calls and models -----------------------------------------------------------

// A statement is built once its line end is read: the line counter is
// already one past it.
static int statement_line() { return pgrammarlineno > 1 ? pgrammarlineno - 1 : pgrammarlineno; }

// A top-level node is a directory of the engine's root, where the built-in
// variables and expressions are entries already: their names cannot name one.
static const char *reserved_top_level_node_reason(const char *name)
{
    int type = IP_EXPRESSION;
    // Inside a subcircuit this check does not apply, and a name not bound as an expression cannot
    // clash either.
    if (!at_root() || !name || !ip_look_var(name, &type, nullptr))
        return nullptr;
    for (int i = 0; i < ceh_n_builtin_variables; ++i)
        if (ceh_builtin_variables[i].name && std::strcmp(ceh_builtin_variables[i].name, name) == 0)
            return ceh_builtin_variables[i].description;
    for (int i = 0; i < ceh_n_builtin_expressions; ++i)
        if (std::strcmp(ceh_builtin_expressions[i].name, name) == 0)
            return ceh_builtin_expressions[i].description;
    // The name is bound as an expression but appears in neither table, so a general description
    // stands in.
    return "a built-in variable";
}

// A node name that a built-in variable or a reserved word already holds is
// refused at the call that brings the node in, with the call's file and line.
static void refuse_reserved_node(const ip_call *call, const char *name)
{
    // The description of the built-in is preferred, and the reserved-word tables are asked only if
    // there is none.
    const char *reason = reserved_top_level_node_reason(name);
    if (!reason)
        reason = is_reserved_expression_name(name);
    if (!reason)
        return;
    if (at_root())
        ip_error_at_line(2, call->file, call->line,
                         "    Illegal node name in the top-level circuit:\n        `%s' is reserved for %s.", name, reason);
    else
        ip_error_at_line(2, call->file, call->line,
                         "    Illegal node name in subcircuit `%s':\n        `%s' is reserved for %s.",
                         current_cell_def && current_cell_def->name ? current_cell_def->name : "", name, reason);
}

namespace {

// A statement's node names or parameter records in their order: from the
// queues the grammar's rules build, or from the arrays of a plain line.
struct QueueItems {
    // The queue is borrowed: neither function frees it, and count walks its links on each call.
    dq *queue;
    int count() const { return queue_length(queue); }
    template <typename Visit> void each(Visit visit) const
    {
        for (dq_node *q = queue ? queue->head : nullptr; q; q = q->next)
            visit(q->item);
    }
};

// The same two functions over a borrowed array, so build_cell_call can take either source without
// first converting one into the other.
template <typename T> struct ArrayItems {
    const T *items;
    int size;
    int count() const { return size; }
    template <typename Visit> void each(Visit visit) const
    {
        for (int i = 0; i < size; ++i)
            visit(items[i]);
    }
};

// Shared body of both call builders. It checks and binds the instance name, turns node names into
// numbers, then copies and sorts the parameters. Problems are reported while the record is still
// completed, so the caller always gets a call.
template <typename Nodes, typename Parameters>
ip_call *build_cell_call(int kind, const char *instance, const char *cellName, const Nodes &nodes,
                         const Parameters &parameters)
{
    ip_call *call = static_cast<ip_call *>(stack_alloc(sizeof(ip_call)));
    call->file = ip_current_file;
    call->line = statement_line();
    call->instance_name = instance;
    call->cell_name = cellName;
    call->requested_kind = kind;
    int type = IP_INSTANCE, scope = 0;
    // At the root any earlier instance of this name is a redefinition. In a subcircuit a binding
    // of scope 0 belongs to the top level and may be hidden by a local one, so only another scope
    // is an error.
    if (ip_look_var(instance, &type, &scope) && (at_root() || scope != 0))
        ip_error_with_line_number(2, redefinition, instance);
    // Top-level instances are checked against the wider set of expression names, those in a
    // subcircuit only against the instance set.
    const char *reason = at_root() ? is_reserved_expression_name(instance) : is_reserved_instance_name(instance);
    if (reason)
        ip_error_with_line_number(2, "    Illegal device name:  `%s' is reserved for %s.", instance, reason);
    enter_var(instance, IP_INSTANCE, call, at_root() ? 0 : 1, entered_here());

    call->node_count = nodes.count();
    call->nodes = mem_array<int>(call->node_count);
    int i = 0;
    nodes.each([&](auto item) {
        const char *name = static_cast<const char *>(item);
        int number = 0, nodeScope = 0;
        if (find_node(name, &number, &nodeScope)) {
            // A subcircuit can see a top-level node that is not global, but must not connect to
            // it. With ground and one global the count is 2: number -2 is kept, while a top-level
            // node at -3 is hidden by a new local node. Scope 2 marks nodes added by
            // ip_add_globalnode, which stay global whatever their number.
            if (!at_root() && number < -ip_num_globals && nodeScope != 2) {
                refuse_reserved_node(call, name);
                dq_put(local_q, const_cast<char *>(name));
                number = local_next++;
                enter_var(name, IP_NODE, number_datum(number), 1, entered_here());
            }
        } else {
            refuse_reserved_node(call, name);
            dq_put(local_q, const_cast<char *>(name));
            // The name is queued and numbered in the same step, which keeps a node's place in the
            // queue in line with its number when the definition is closed.
            number = at_root() ? global_next-- : local_next++;
            enter_var(name, IP_NODE, number_datum(number), at_root() ? 0 : 1, entered_here());
        }
        call->nodes[i++] = number;
    });
    // The assignment records are copied into one array and given back.
    int count = parameters.count();
    call->parameters = mem_array<ip_param>(count);
    call->parameter_count = count;
    ip_param *next = call->parameters;
    parameters.each([&](auto item) {
        *next++ = *static_cast<ip_param *>(item);
        // After this the source still holds the addresses of released records, so neither the
        // queue nor the caller's array may be used to reach them.
        mem_release(item);
    });
    sort_params(call->parameters, count);
    return call;
}

} // namespace

ip_call *ip_build_cell_call(int kind, const char *instance, const char *cellName, dq *nodes, dq *parameters)
{
    // The queues are only read by the shared body and are freed here, so the caller must not use
    // them again.
    ip_call *call = build_cell_call(kind, instance, cellName, QueueItems{nodes}, QueueItems{parameters});
    if (nodes)
        dq_free(nodes);
    if (parameters)
        dq_free(parameters);
    return call;
}

ip_call *ip_build_cell_call_from(int kind, const char *instance, const char *cellName, const char *const *nodes,
                                 int nodeCount, ip_param *const *parameters, int parameterCount)
{
    // The two arrays stay with the caller, but the parameter records they point to are released by
    // the shared body.
    return build_cell_call(kind, instance, cellName, ArrayItems<const char *>{nodes, nodeCount},
                           ArrayItems<ip_param *>{parameters, parameterCount});
}

// Builds or refills the cell of a model statement. A null result is not always an error: it also
// comes back for a redefined model and for a global one, which this function has already filed
// itself.
ip_cell *ip_build_model_def(const char *name, const char *primitiveName, dq *parameters, int global)
{
    ip_prim *primitive = ip_look_prim(primitiveName);
    if (!primitive && ip_define_dynamic_cell) {
        // The hook may add the primitive on demand. Its result is ignored and the second look-up
        // decides whether it worked.
        ip_define_dynamic_cell(primitiveName);
        primitive = ip_look_prim(primitiveName);
    }
    if (!primitive) {
        ip_error_with_line_number(2, "    `%s' is an undefined primitive device.", primitiveName);
        if (parameters)
            dq_free(parameters);
        return nullptr;
    }
    // A primitive without a model_instantiation takes no models; the message separates a device
    // absent from this build from one that has no models at all.
    if (!primitive->model_instantiation) {
        if (!device_kind_available(ip_prim_device(primitive)))
            ip_error_with_line_number(2, "    Model `%s':  `%s' is not available in this build.", name, primitiveName);
        else
            ip_error_with_line_number(2, "    Model `%s':  cannot define a model for `%s'.", name, primitiveName);
        if (parameters)
            dq_free(parameters);
        return nullptr;
    }
    if (at_root()) {
        if (const char *reason = is_reserved_instance_name(name))
            ip_error_with_line_number(2, "    Illegal model name in the top-level circuit:\n        `%s' is reserved for %s.",
                                      name, reason);
    } else if (const char *reason = is_reserved_name(name)) {
        ip_error_with_line_number(2, "    Illegal model name in subcircuit `%s':\n        `%s' is reserved for %s.",
                                  definition_name(), name, reason);
    }
    int type = 0, scope = 0;
    void *newest = ip_look_var(name, &type, &scope);
    ip_cell *cell = nullptr;
    bool reused = false;
    // A model of the same name is refilled in place when the new one belongs to the same level:
    // always at the root or for a global model, and in a subcircuit only if the existing binding
    // is not a top-level one. Otherwise a new cell hides the outer model.
    if (newest && type == IP_MODEL && (at_root() || global || scope != 0)) {
        cell = static_cast<ip_cell *>(newest);
        // Only the parameters are released. The calls field of a model holds the primitive's
        // record, which the model does not own.
        mem_release(cell->parameters);
        cell->parameters = nullptr;
        reused = true;
    } else {
        cell = static_cast<ip_cell *>(stack_alloc(sizeof(ip_cell)));
    }
    cell->name = name;
    cell->flags = IP_CELL_PRIMITIVE | IP_CELL_MODEL_STATEMENT;
    cell->file = ip_current_file;
    cell->internal_node_count = 0;
    cell->terminal_count = 0;
    cell->call_count = 0;
    cell->expression_count = cell->function_count = cell->model_count = cell->ksle_count = 0;
    // A model statement keeps its primitive's record where a definition keeps its calls.
    cell->calls = reinterpret_cast<ip_call **>(primitive);
    int count = 0;
    cell->parameters = param_array(parameters, &count);
    cell->parameter_count = count;
    if (parameters)
        dq_free(parameters);
    for (int i = 0; i < count; ++i) {
        ip_param &p = cell->parameters[i];
        // The all-parameters entry is recognised by its id, which the look-up below would
        // overwrite.
        if (is_allparams(&p))
            continue;
        // Each name is replaced by its id in the primitive's table now, so that later steps need
        // not search by text. The first unknown name drops all parameters; a new cell has not been
        // bound at that point and remains unknown, a reused one stays bound with none.
        if (!ip_look_id(p.name, primitive->model_parameter_count, primitive->model_parameters, &p.id)) {
            ip_error_with_line_number(2, "    `%s' is not a valid parameter for %s models.", p.name, primitiveName);
            mem_release(cell->parameters);
            cell->parameters = nullptr;
            cell->parameter_count = 0;
            return nullptr;
        }
    }
    // A refilled cell is still bound and listed from its first definition, so null keeps the
    // caller from listing it again.
    if (reused)
        return nullptr;
    bool topScope = at_root() || global;
    // A global model gets scope 0 and is recorded with the root's names even inside a subcircuit,
    // so closing that subcircuit leaves it bound.
    enter_var(name, IP_MODEL, cell, topScope ? 0 : 1, global ? root_entered : entered_here());
    ip_ins_cell(cell, IP_MODEL); // calls find their models among the cells
    if (global) {
        if (root_ckt_def)
            dq_put(root_ckt_def->models, cell);
        return nullptr;
    }
    return cell;
}

// ---- Expressions and functions ------------------------------------------------------

void ip_enter_global_expression(const char *name, ip_exprdef *e)
{
    // Fills in the record and appends it to the global queue. No binding is made, so a repeated
    // name is not noticed here, and a reserved name is reported but still queued.
    if (!e)
        return;
    e->name = name;
    e->scope = 0;
    e->file = ip_current_file;
    e->line = statement_line();
    if (const char *reason = is_reserved_expression_name(name)) {
        if (at_root())
            ip_error_with_line_number(
                2, "    Illegal global expression name in the top-level circuit:\n        `%s' is reserved for %s.", name,
                reason);
        else
            ip_error_with_line_number(
                2, "    Illegal global expression name in subcircuit `%s':\n        `%s' is reserved for %s.",
                definition_name(), name, reason);
    }
    // The queue is made on first use and kept until reinit_build_actions frees it.
    if (!ip_global_expressions && !(ip_global_expressions = dq_init()))
        ip_error(4, nullptr);
    dq_put(ip_global_expressions, e);
}

// Completes a record built by ip_build_expression. At the root it also binds the name, which is
// how a second definition is caught. Inside a subcircuit it only checks for reserved names and
// binds nothing.
static void ip_enter_expression(const char *name, ip_exprdef *e, int scope)
{
    if (!e)
        return;
    e->name = name;
    e->scope = scope;
    e->file = ip_current_file;
    e->line = statement_line();
    if (!at_root()) {
        if (const char *reason = is_reserved_instance_name(name))
            ip_error_with_line_number(2, "    Illegal expression name in subcircuit `%s':\n        `%s' is reserved for %s.",
                                      definition_name(), name, reason);
        return;
    }
    if (const char *reason = is_reserved_expression_name(name)) {
        ip_error_with_line_number(2, "    Illegal expression name in the top-level circuit:\n        `%s' is reserved for %s.",
                                  name, reason);
        return;
    }
    int type = IP_CONSTANT_EXPRESSION;
    // A repeated name is reported and the first expression stays bound.
    if (ip_look_var(name, &type, nullptr)) {
        ip_error_with_line_number(2, redefinition, name);
        return;
    }
    enter_var(name, IP_CONSTANT_EXPRESSION, e, scope, root_entered);
}

// Scope 2 is used at every level, while the nested and unscoped forms below get 0 at the root and
// 1 inside a subcircuit.
void ip_enter_local_expression(const char *name, ip_exprdef *e) { ip_enter_expression(name, e, 2); }
void ip_enter_nested_expression(const char *name, ip_exprdef *e) { ip_enter_expression(name, e, at_root() ? 0 : 1); }
void ip_enter_unscoped_expression(const char *name, ip_exprdef *e) { ip_enter_expression(name, e, at_root() ? 0 : 1); }

// The engine keeps a function's argument count in 16 bits, and the derivative
// of a function takes twice its arguments: a definition must leave room for that.
constexpr int kMaxFunctionArguments = 16383;

static ip_funcdef *make_funcdef(const char *name, dq *arguments, expr_node *body, int scope)
{
    int count = arguments ? dq_count(arguments) : 0;
    // Twice the limit is 32766, which still fits a signed 16-bit count; one argument more would
    // give 32768, which does not.
    if (count > kMaxFunctionArguments) {
        // The definition is built once its line end is read.
        int saved = pgrammarlineno;
        if (pgrammarlineno > 1)
            --pgrammarlineno;
        ip_error_with_line_number(2, "    Function `%s' has %d arguments; at most %d are allowed.", name, count,
                                  kMaxFunctionArguments);
        pgrammarlineno = saved;
        dq_free(arguments);
        return nullptr;
    }
    ip_funcdef *f = static_cast<ip_funcdef *>(mem_alloc(sizeof(ip_funcdef)));
    if (!f)
        return nullptr;
    f->name = name;
    f->scope = scope;
    // The names move into an array before the queue is freed. Without arguments the array is null
    // and the count 0.
    f->argument_names = queue_array<const char *>(arguments, &f->argument_count);
    f->body = body;
    if (arguments)
        dq_free(arguments);
    return f;
}

// A reserved name is reported, yet the function is still made and queued. It is not bound here, so
// repeated global names are not detected at this point.
ip_funcdef *ip_enter_global_function(const char *name, dq *arguments, expr_node *body)
{
    if (const char *reason = is_reserved_expression_name(name)) {
        if (at_root())
            ip_error_with_line_number(
                2, "    Illegal global function name in the top-level circuit:\n       `%s' is reserved for %s.", name,
                reason);
        else
            ip_error_with_line_number(
                2, "    Illegal global function name in subcircuit `%s':\n        `%s' is reserved for %s.",
                definition_name(), name, reason);
    }
    ip_funcdef *f = make_funcdef(name, arguments, body, 0);
    if (!f)
        return nullptr;
    if (!ip_global_functions && !(ip_global_functions = dq_init()))
        ip_error(4, nullptr);
    dq_put(ip_global_functions, f);
    return f;
}

// Returns the record whenever one could be made, even if its name was refused; null means too many
// arguments. A refused or repeated name is left unbound, so an earlier function of that name keeps
// its binding.
static ip_funcdef *ip_enter_function(const char *name, dq *arguments, expr_node *body, int scope)
{
    const char *reason = nullptr;
    if (at_root()) {
        if ((reason = is_reserved_expression_name(name)))
            ip_error_with_line_number(2, "    Illegal function name in the top-level circuit:\n        `%s' is reserved for %s.",
                                      name, reason);
    } else if ((reason = is_reserved_instance_name(name))) {
        ip_error_with_line_number(2, "    Illegal function name in subcircuit `%s':\n        `%s' is reserved for %s.",
                                  definition_name(), name, reason);
    }
    ip_funcdef *f = make_funcdef(name, arguments, body, scope);
    if (reason || !f)
        return f;
    int type = IP_FUNCTION, bindingScope = 0;
    // In a subcircuit, a function bound at scope 0 belongs to the top level and may be hidden; at
    // the root any earlier binding is a redefinition.
    if (ip_look_var(name, &type, &bindingScope) && (at_root() || bindingScope != 0)) {
        ip_error_with_line_number(2, redefinition, name);
        return f;
    }
    enter_var(name, IP_FUNCTION, f, scope, entered_here());
    return f;
}

ip_funcdef *ip_enter_local_function(const char *name, dq *arguments, expr_node *body)
{
    return ip_enter_function(name, arguments, body, 2);
}
ip_funcdef *ip_enter_nested_function(const char *name, dq *arguments, expr_node *body)
{
    return ip_enter_function(name, arguments, body, at_root() ? 0 : 1);
}
ip_funcdef *ip_enter_unscoped_function(const char *name, dq *arguments, expr_node *body)
{
    return ip_enter_function(name, arguments, body, at_root() ? 0 : 1);
}

// ---- Global nodes -------------------------------------------------------------

void ip_enter_globalnodes(dq *names)
{
    // Ground must be in place first, so that it takes number -1 and the head of the queue.
    configure_ground();
    for (const char *name : queue_items<const char *>(names)) {
        int type = 0;
        // A binding of any kind blocks the name. The type is tested as well as the datum, which
        // may be null for a bound name.
        if (ip_look_var(name, &type, nullptr) || type > 0) {
            ip_error_with_line_number(2, redefinition, name);
            continue;
        }
        enter_var(name, IP_NODE, number_datum(global_next--), 0, root_entered);
        dq_put(globalLocalQ, const_cast<char *>(name));
    }
    if (names)
        dq_free(names);
    // The count takes in ground: after globals a and b, numbered -2 and -3, it is 3, and
    // build_cell_call then treats -1 to -3 as global inside subcircuits.
    ip_num_globals = dq_count(globalLocalQ);
}

void ip_ground_aliases(dq *names)
{
    for (const char *name : queue_items<const char *>(names)) {
        int type = 0;
        if (ip_look_var(name, &type, nullptr) || type > 0) {
            ip_error_with_line_number(2, redefinition, name);
            continue;
        }
        // An alias shares ground's number and is not queued, so it uses up no number and the order
        // of the queue still matches the numbering.
        enter_var(name, IP_NODE, number_datum(-1), 0, root_entered);
    }
    if (names)
        dq_free(names);
}

void ip_add_globalnode(const char *name)
{
    int number = 0, scope = 0;
    // A name already bound as a node keeps its number, and before ground exists there is no queue
    // to add to.
    if (find_node(name, &number, &scope) || !globalLocalQ)
        return;
    dq_put(globalLocalQ, const_cast<char *>(name));
    // ip_num_globals is not raised, so the number lies beyond the counted globals. Scope 2 is what
    // tells build_cell_call to keep the node global inside a subcircuit.
    enter_var(name, IP_NODE, number_datum(global_next--), 2, root_entered);
}

// ---- Measurement expressions, values, versions -------------------------------------

ip_ksledef *ip_build_ksle_def(const char *text)
{
    ip_ksledef *def = static_cast<ip_ksledef *>(mem_alloc(sizeof(ip_ksledef)));
    if (!def)
        return nullptr;
    def->file = ip_current_file;
    // The block's token ends before its line's end: the line counter is still on it.
    def->line = pgrammarlineno;
    std::vector<std::string> parts;
    if (ip_ksle_splitter) {
        int count = 0;
        // The array and the strings in it come from malloc and are freed here after copying. A
        // null result leaves the definition with no texts.
        if (char **split = ip_ksle_splitter(text, &count)) {
            for (int i = 0; i < count; ++i) {
                parts.emplace_back(split[i]);
                std::free(split[i]);
            }
            std::free(split);
        }
    } else {
        std::string part;
        // Without an installed splitter every semicolon ends a part, also one inside quotes. "a;b"
        // gives two parts and "a;;b" three, the middle one empty.
        for (const char *c = text; *c; ++c) {
            if (*c == ';') {
                parts.push_back(part);
                part.clear();
            } else {
                part += *c;
            }
        }
        // Only text after the last semicolon is dropped when it is blank, so "a;b; " still gives
        // two parts.
        if (!part.empty() && part.find_first_not_of(" \t\n") != std::string::npos)
            parts.push_back(part);
    }
    def->count = static_cast<int>(parts.size());
    def->texts = mem_array<char *>(def->count);
    for (int i = 0; i < def->count; ++i) {
        // Each text gets its own block with room for the closing null, so nothing depends on the
        // temporary strings.
        def->texts[i] = static_cast<char *>(mem_alloc(parts[i].size() + 1));
        std::memcpy(def->texts[i], parts[i].c_str(), parts[i].size() + 1);
    }
    return def;
}

ip_exprdef *ip_build_expression(expr_node *tree, dq *ranges)
{
    ip_exprdef *e = static_cast<ip_exprdef *>(mem_alloc(sizeof(ip_exprdef)));
    if (!e)
        return nullptr;
    // A starting value: the functions that enter an expression under a name overwrite it with 0, 1
    // or 2.
    e->scope = 3;
    e->definition = tree;
    for (ip_range *range : queue_items<ip_range *>(ranges)) {
        // Each range class has one slot in the record: 1 opt, 2 stat, 3 doe. A range of another
        // class is passed over without a message.
        ip_range **slot = range->range_class == 1   ? &e->opt_range
                          : range->range_class == 2 ? &e->stat_range
                          : range->range_class == 3 ? &e->doe_range
                                                    : nullptr;
        if (!slot)
            continue;
        // The first range of a class is kept, and a second one is reported and ignored.
        if (*slot) {
            static const char *const names[] = {"", "opt", "stat", "doe"};
            ip_error_with_line_number(2, "    Redefinition of %s range", names[range->range_class]);
            continue;
        }
        *slot = static_cast<ip_range *>(stack_alloc(sizeof(ip_range)));
        **slot = *range;
    }
    if (ranges)
        dq_free(ranges);
    return e;
}

const char *ip_dac_row_name(const char *component)
{
    // The row's name is written in the component's definition, so it is
    // folded as that text is.
    char row[] = "_DAC";
    // A component d1 gives "d1." followed by the folded row name, and a null component gives just
    // the dot and the row name. The interned copy is returned, so it outlives the temporary
    // string.
    std::string variable = std::string(component ? component : "") + "." + handle_case(row);
    return ip_add_name(variable.c_str());
}

// Builds the tree dep_data(row name, argument), multiplied by scale when there is one. The
// argument and scale nodes become part of the new tree, so the caller must not free them
// separately.
ip_exprdef *build_file_based(const char *component, expr_node *argument, expr_node *scale)
{
    dq *arguments = dq_init();
    dq_put(arguments, alloc_var(ip_dac_row_name(component)));
    dq_put(arguments, argument);
    expr_node *call = alloc_function(ip_add_name("dep_data"), arguments);
    if (scale)
        call = alloc_expr('*', call, scale);
    return ip_build_expression(call, nullptr);
}

void push_version(double version)
{
    // The default goes underneath the first version: after pushing 2.0 the stack holds 1.0 and
    // 2.0, and one pop brings back 1.0.
    if (version_stack.empty())
        version_stack.push_back(1.0);
    version_stack.push_back(version);
}

void pop_version()
{
    // A pop without a matching push is ignored, and get_version answers 1.0 for an empty stack.
    if (!version_stack.empty())
        version_stack.pop_back();
}

double get_version() { return version_stack.empty() ? 1.0 : version_stack.back(); }

void ip_alias_arg_error() { ip_error_with_line_number(2, "    Illegal alias argument specification."); }

// Parameters are ordered by their names' text, not by where the interned
// copies happen to lie in memory, so that which error shows first and how a
// repeated assignment merges is the same on every build.
int ip_cmpparam(const void *a, const void *b)
{
    const char *x = static_cast<const ip_param *>(a)->name;
    const char *y = static_cast<const ip_param *>(b)->name;
    // Interned names are equal when their addresses are, which also settles two nulls. A single
    // null sorts before any text.
    if (x == y)
        return 0;
    if (!x || !y)
        return x ? 1 : -1;
    return std::strcmp(x, y);
}

// Turns name[i,j], parsed as an index node, into a function node in place, so pointers to the node
// stay good. Nodes of other kinds, and null, are returned unchanged.
expr_node *convert_array_to_function(const char *name, expr_node *node)
{
    if (!node || node->kind != EXPR_INDEX)
        return node;
    dq *indices = static_cast<dq *>(node->second);
    // The index list is detached here because it becomes the argument list; the array operand on
    // the left is no longer needed and is freed.
    node->second = nullptr;
    free_expr(node->value.left);
    node->value.left = nullptr;
    node->kind = EXPR_FUNCTION;
    node->value.name = name;
    // A function node made here always has an argument queue, even if there were no indices.
    node->second = indices ? indices : dq_init();
    return node;
}

// The index list and the value are stored as pointers, not copied. The id stays zero from
// mem_alloc until a later step looks the name up.
ip_param *ip_new_param(const char *name, ip_index_pair **indices, ip_param_value *value)
{
    ip_param *p = static_cast<ip_param *>(mem_alloc(sizeof(ip_param)));
    if (!p)
        return nullptr;
    p->name = name;
    p->index_list = indices;
    p->value = value;
    return p;
}

// Takes over the tree. A single number, name or string is reduced to a plain value and its node
// freed; anything else, such as a+b, is kept whole as a constant expression. A null tree gives an
// undefined value.
ip_param_value *ip_value_from_tree(expr_node *tree)
{
    ip_param_value *v = static_cast<ip_param_value *>(mem_alloc(sizeof(ip_param_value)));
    if (!v)
        return nullptr;
    if (!tree) {
        v->type = IP_UNDEFINED;
        return v;
    }
    switch (tree->kind) {
    case EXPR_REAL:
        v->type = IP_REAL;
        // The value is read before the node that holds it is freed; the other plain cases below
        // rely on the same order.
        v->value.real = tree->value.real;
        free_expr(tree);
        break;
    case EXPR_INTEGER:
        v->type = IP_INTEGER;
        v->value.integer = tree->value.integer;
        free_expr(tree);
        break;
    case EXPR_VARIABLE:
        v->type = IP_NAME;
        v->value.text = tree->value.name;
        free_expr(tree);
        break;
    case EXPR_STRING:
        v->type = IP_STRING;
        v->value.text = tree->value.name;
        free_expr(tree);
        break;
    default:
        v->type = IP_CONSTANT_EXPRESSION;
        // The tree is not freed here, since the value record now points to it.
        v->value.pointer = tree;
        break;
    }
    return v;
}

ip_range *ip_new_range(int form)
{
    ip_range *r = static_cast<ip_range *>(stack_alloc(sizeof(ip_range)));
    r->form = form;
    return r;
}

const char *ip_type_name(int type)
{
    static const char *const names[] = {
        "undefined", "integer", "real number", "complex number", "pointer", "character", "function argument",
        "node", "instance", "model", "parameter", "name", "constant expression", "string", "function",
        "expression", "subcircuit definition", "error", "analysis", "subcircuit instance", "optimization range",
    };
    // The table has 21 entries, 0 to 20, indexed by the type number; a new type needs an entry
    // here and a higher limit.
    return type >= 0 && type <= 20 ? names[type] : "unknown";
}

// Returns the parser's state to what it was before a circuit was read. It frees the two
// reserved-name tables too, so init_reserved_names must run again before names are checked in
// another parse; the expression-name table is left alone.
void reinit_build_actions()
{
    ip_root_def = current_cell_def = nullptr;
    root_ckt_def = nullptr;
    // The queues' items are parse records, released with the parse memory;
    // the queues' own nodes go back to the queue pool (a definition's local
    // queue was freed when the definition closed).
    for (dq *queue : {ip_global_expressions, ip_global_functions, globalLocalQ})
        dq_free(queue);
    ip_global_expressions = ip_global_functions = nullptr;
    globalLocalQ = local_q = nullptr;
    ip_num_globals = 0;
    global_next = -1;
    local_next = 0;
    // A large netlist's lists of entered names run to megabytes: their room
    // goes too, not only their contents, before the analyses take theirs.
    version_stack = std::vector<double>();
    root_entered = std::vector<const char *>();
    definition_entered = std::vector<const char *>();
    if (reserved_names_table)
        st_free_table(reserved_names_table);
    if (reserved_instance_names_table)
        st_free_table(reserved_instance_names_table);
    // Null marks the tables as gone. Filter bits may remain set, but they only lead to look-ups
    // that reserved_in answers with null.
    reserved_names_table = reserved_instance_names_table = nullptr;
}
