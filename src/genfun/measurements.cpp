// Measurement expressions of a netlist ("ksle gain = mag(vout/vin)"): the
// lines of each block are compiled in the expression context "ORRERY_KSLE"
// while the netlist is flattened, in a vocabulary of their subcircuit
// instance's level; a statement line runs once, where the word
// set("AnalysisName", "ac1") binds the block's expressions to an analysis.
// After each analysis its bound expressions are evaluated over the dataset
// variables the analysis wrote, and at the end of the run the unbound ones
// over those of every analysis at which their names resolve. Each result is
// saved in the run's output dataset as the variable "ksle_<n>.<analysis>"
// whose dependent carries the expression's name.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/dataset_expression.h"
#include "genfun/genfun.h"
#include "genfun/goals.h"
#include "genfun/indexing.h"
#include "genfun/measurements.h"
#include "genfun/solution_cache.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "newoutput/newoutput.h"
#include "output/output.h"
#include "output/output_stack.h"
#include "parser/hierarchy.h"
#include "qcl/aerr.h"
#include "qcl/memory.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "utils/dq.h"
#include "utils/utils.h"

namespace {

const char *const kContextName = "ORRERY_KSLE";
const char *const kSolutionName = "ORRERY_KSLE_SOLUTION";
// A result that took this many bytes gives its memory back once it is saved.
constexpr long kLargeResult = 1L << 20;
// From this many points of a node's solution on, its equations read the
// solution from the output dataset in place (a point cache holds no more)
// and build their results on disk.
constexpr long long kScratchPoints = 16384;
// The scratch dataset's streams that hold the memory of a window at once.
constexpr int kScratchWindows = 8;

// One level of the hierarchy that holds measurement equations. The top level
// compiles in the context's own vocabulary; a subcircuit instance in a
// vocabulary of its own ("root.x1", "root.x1.x2") below its parent's, so that
// each instance keeps its own words and sees those of the levels around it.
// Its names are tried with the instance's path first (m in x1 is x1.m), and
// its results are saved with that path before their names (x1.g).
struct Directory {
    Directory *parent = nullptr;
    std::string vocabulary; // empty for the top level
    std::string path;       // the instance path, x1.x2; empty for the top level
    bool created = false;   // the vocabulary exists
};

const char *vocabulary_of(const Directory *dir)
{
    return dir && !dir->vocabulary.empty() ? dir->vocabulary.c_str() : nullptr;
}

struct Measurement {
    std::string text;                   // the line as written
    std::string name;                   // the name left of '='
    VALUE_HEADER *word = nullptr;       // the compiled word (one reference)
    Directory *dir = nullptr;           // the level it was compiled at
    std::vector<std::string> analyses;  // the analyses it is bound to; none: the top level
    bool evaluated = false, failed = false;
};

// An analysis that wrote results, with the dataset variables it added: its
// path names the controllers around it (sw1.ac1), and harmonic balance's
// spectra make a node of their own below it (hb1.HB).
struct ResultNode {
    std::string name;
    std::string analysis;
    std::vector<std::string> variables;
    int outer = 0; // the sweep levels of the controllers around the analysis
    std::shared_ptr<DataCache> cache; // its variables, opened while a step reads them
};

// An analysis running, with the dataset's variables when it started and the
// first result node made while it ran.
struct Frame {
    std::string name;
    std::vector<std::string> before;
    size_t first_node;
};

// A block's set("AnalysisName", ...): the analysis, where it was written and
// the block's expressions [first, last).
struct Binding {
    std::string analysis;
    const char *file;
    int line;
    size_t first, last;
};

struct Layer {
    int context = -1;
    int solution = -1;             // the context holding the data of the node being evaluated
    std::vector<Measurement> expressions;
    std::vector<ResultNode> nodes;
    std::vector<Frame> running;    // the analyses running, the outermost first
    std::string finished;          // the analysis that finished last
    bool loading = false;          // a block is being loaded
    Directory *block_dir = nullptr; // the level of the block being loaded
    size_t block_first = 0;        // the block's first expression
    std::vector<std::unique_ptr<Directory>> directories; // the top level first, then in entry order
    std::vector<Directory *> entered;                    // the levels being flattened, innermost last
    std::vector<std::string> vocabularies;               // those made, in the order made
    std::vector<Binding> pending;  // subcircuit blocks' analysis names, bound once the top level is flattened
    const char *block_file = nullptr; // where the block being loaded was written
    int block_line = 0;
    long number = 0;               // the running number of saved results
    bool reporting = false;
    std::vector<std::string> unresolved;
    // Names are resolved at the root: each from the one result node that
    // offers it. The names found at several nodes, with those nodes.
    bool at_root = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> ambiguous;
    // The names that match several results of one node, with that node.
    std::vector<std::pair<std::string, std::string>> shared;
    // The node whose results are published in `solution`.
    DataCache *solution_cache = nullptr;
    std::string solution_node;
    // The solution caches filled while the analyses write, one per dataset
    // variable; the one the main head writes now (null: none, or not found
    // yet when `head_known` is false).
    std::vector<std::unique_ptr<PointCache>> points;
    std::vector<std::string> unfollowed; // variables whose first point no cache saw
    sweep *point_head = nullptr;
    PointCache *point_cache = nullptr;
    bool head_known = false;
    // The names the expressions and goals ask for, found before each step
    // that reads results; while `collecting` is set, the resolver only
    // records the names it is asked for.
    std::vector<std::string> wanted;
    std::vector<std::string> *collecting = nullptr;
    // The dataset on disk that the results of equations over large sweeps
    // are built in (opened at the first such result, dropped with the
    // caches), and whether it could not be made.
    ZVdataManager *scratch = nullptr;
    bool scratch_failed = false;
};

Layer layer;

} // namespace

struct GoalExpression {
    Measurement expression;
    bool collected = false;             // the attachments are found once, at the first processing
    std::vector<size_t> attachments;    // the result nodes, in the order they were made
    std::vector<VALUE_HEADER *> results; // of the last processing
};

namespace {

std::vector<GoalExpression *> goals;
// The analyses whose attached-expression queue the goals made: the queues go
// with the circuit (the queue never owns the goals in it).
std::vector<Analysis *> goal_queues;

void free_goal_queues()
{
    for (Analysis *analysis : goal_queues) {
        dq_free(static_cast<dq *>(analysis->expressions));
        analysis->expressions = nullptr;
    }
    goal_queues.clear();
}

void release_goal_results(GoalExpression *goal)
{
    for (VALUE_HEADER *value : goal->results)
        aval_free_value(value);
    goal->results.clear();
}

ZVdataManager *output_manager()
{
    int handle = out_current_handle();
    return handle >= 0 ? out_handle_dataset_manager(handle) : nullptr;
}

std::vector<std::string> variable_names(ZVdataManager *manager)
{
    std::vector<std::string> names;
    int count = 0;
    char **list = nullptr;
    if (manager && ZVdataManager_list_vars(manager, &count, &list)) {
        for (int i = 0; i < count; ++i)
            names.emplace_back(list[i]);
        ZV_free_character_array(list, count);
    }
    return names;
}

// Looks a name up in the vocabulary of a node's variables: the member the
// dataset name resolver matches (ac1.AC.vout, AC.vout, vout, an alias), else
// a word of that name (the variable ac1), then the short form of a matrix
// element. An equation of a subcircuit instance reads the instance's own
// nodes first (m in x1 is x1.m), then the names of the whole circuit (freq).
// The value (a new reference) goes to `out` when it is asked for.
bool lookup(VALUE_HEADER *vocabulary, DataCache *cache, const Directory *dir, const char *name,
            const char *full_name, VALUE_HEADER **out, bool *ambiguous = nullptr)
{
    if (!vocabulary)
        return false;
    bool found = false;
    VALUE_HEADER *value = nullptr;
    std::vector<std::string> candidates;
    for (const char *text : {full_name, name})
        if (text && *text && dir && !dir->path.empty())
            candidates.push_back(dir->path + "." + text);
    for (const char *text : {full_name, name})
        if (text && *text)
            candidates.emplace_back(text);
    // A result's member is matched by the dataset name resolver: its dotted
    // name, any part of it cut from the left, or an alias. A name that
    // several members share stays unresolved.
    bool shared = false;
    for (const std::string &candidate : candidates) {
        std::string word;
        NameMatcher::Outcome outcome = cache ? cache->match(candidate, word) : NameMatcher::kNone;
        if (outcome == NameMatcher::kAmbiguous) {
            shared = true;
            break;
        }
        if (outcome == NameMatcher::kFound) {
            value = ksle_vocabulary_value(vocabulary, word.c_str(), found);
            break;
        }
    }
    if (shared) {
        if (ambiguous)
            *ambiguous = true;
        return false;
    }
    // Names that are no member: the variable itself (ac1).
    for (const std::string &candidate : candidates) {
        if (found)
            break;
        aval_free_value(value);
        value = ksle_vocabulary_value(vocabulary, candidate.c_str(), found);
    }
    std::string base;
    int row = 0, column = 0;
    if (!found && ksle_matrix_alias(name, base, row, column)) {
        bool matrix = false;
        VALUE_HEADER *whole = ksle_vocabulary_value(vocabulary, base.c_str(), matrix);
        _KSLzvvar *record = genfun_record_of(whole);
        if (record && record->key && record->key->leaf_index_count == 2 && row <= record->key->last_index[0] + 1 &&
            column <= record->key->last_index[1] + 1) {
            found = true;
            if (out) {
                VALUE_HEADER *leaf[2] = {aval_create_raw_integer(row), aval_create_raw_integer(column)};
                value = kslzvvar_data_access(aexpr_dm(), record, 0, nullptr, 2, leaf);
                aval_free_value(leaf[0]);
                aval_free_value(leaf[1]);
            }
        }
        aval_free_value(whole);
    }
    if (found && out)
        *out = value;
    else
        aval_free_value(value);
    return found;
}

int node_context(const ResultNode &node, ZVdataManager *manager);

// A name that several results of one node share, kept for the report.
void note_shared(const std::string &name, const std::string &node)
{
    for (const auto &entry : layer.shared)
        if (entry.first == name && entry.second == node)
            return;
    layer.shared.emplace_back(name, node);
}

// At the root a name is served by the one result node that offers it; one
// that several nodes offer is ambiguous and stays unresolved, its nodes kept
// for the report.
bool lookup_at_root(const Directory *dir, const char *name, const char *full_name, VALUE_HEADER **out)
{
    ZVdataManager *manager = output_manager();
    std::vector<std::string> serving;
    VALUE_HEADER *value = nullptr;
    for (const ResultNode &node : layer.nodes) {
        int context = node_context(node, manager);
        VALUE_HEADER *vocabulary = context >= 0 ? aexpr_context_vocabulary(context) : nullptr;
        VALUE_HEADER *found = nullptr;
        bool shared = false;
        if (lookup(vocabulary, node.cache.get(), dir, name, full_name, out && serving.empty() ? &found : nullptr,
                   &shared))
            serving.push_back(node.name);
        if (shared)
            note_shared(full_name && *full_name ? full_name : name, node.name);
        if (found)
            value = found;
        aval_free_value(vocabulary);
    }
    if (serving.size() == 1) {
        if (out)
            *out = value;
        return true;
    }
    aval_free_value(value);
    if (serving.size() > 1) {
        std::string missing = full_name && *full_name ? full_name : name;
        auto known = std::find_if(layer.ambiguous.begin(), layer.ambiguous.end(),
                                  [&](const auto &entry) { return entry.first == missing; });
        if (known == layer.ambiguous.end())
            layer.ambiguous.emplace_back(missing, serving);
    }
    return false;
}

// Names the expressions ask for come from the variables of the node being
// evaluated, published in the solution context, or at the root from the one
// node that offers them.
int resolve_name(const char *name, int, AvalModEntry *, void *, void *client, int *, VALUE_HEADER **out,
                 const char *full_name)
{
    if (!name || !*name)
        return 0;
    const auto *dir = static_cast<const Directory *>(client);
    if (layer.collecting) {
        for (const char *text : {full_name, name})
            if (text && *text) {
                if (dir && !dir->path.empty())
                    layer.collecting->push_back(dir->path + "." + text);
                layer.collecting->emplace_back(text);
            }
        return 0;
    }
    bool found = false;
    if (layer.at_root) {
        found = lookup_at_root(dir, name, full_name, out);
    } else {
        VALUE_HEADER *vocabulary = layer.solution >= 0 ? aexpr_context_vocabulary(layer.solution) : nullptr;
        bool shared = false;
        found = lookup(vocabulary, layer.solution_cache, dir, name, full_name, out, &shared);
        aval_free_value(vocabulary);
        if (shared)
            note_shared(full_name && *full_name ? full_name : name, layer.solution_node);
    }
    if (found)
        return 1;
    if (layer.reporting) {
        std::string missing = full_name && *full_name ? full_name : name;
        bool known = false;
        for (const std::string &n : layer.unresolved)
            known = known || n == missing;
        if (!known)
            layer.unresolved.push_back(missing);
    }
    return 0;
}

// The point cache's copy of a dataset variable, when it serves every name
// the expressions ask for as the variable itself would.
ZVvar *held_copy(const std::string &variable)
{
    for (const auto &cache : layer.points)
        if (cache->name() == variable)
            return cache->covers(layer.wanted) ? cache->variable() : nullptr;
    return nullptr;
}

// Whether the variable's sweep outgrew its point cache: it is read in place,
// and only read.
bool let_go(const std::string &variable)
{
    for (const auto &cache : layer.points)
        if (cache->name() == variable)
            return cache->let_go();
    return false;
}

// The context of the node's variables, published by its cache; -1 when it
// cannot be made.
int node_context(const ResultNode &node, ZVdataManager *manager)
{
    return node.cache ? node.cache->context(manager, node.variables, held_copy, let_go) : -1;
}

// The caches let their variables go: at the end of every step that read them,
// so that none outlives the output dataset.
void release_caches()
{
    layer.solution = -1;
    layer.solution_cache = nullptr;
    // Results still held elsewhere (a goal's points) keep the file open
    // through their own references; it goes with the last of them.
    ZVdataManager_delete(layer.scratch);
    layer.scratch = nullptr;
    for (ResultNode &node : layer.nodes)
        if (node.cache)
            node.cache->release();
}

// A node whose sweep outgrew its point caches is read in place from the
// output dataset: the streams its variables open while they are read get
// long windows of their own, outside the pool that the dataset's writes
// use, so that the reads neither cost a window per few points nor change
// the order in which the results are laid out in the file.
constexpr int kReaderWindow = 1 << 16;

bool let_go(const std::string &variable);

bool read_in_place(const ResultNode &node)
{
    return std::any_of(node.variables.begin(), node.variables.end(), let_go);
}

class InPlaceReads {
  public:
    InPlaceReads(ZVdataManager *manager, const ResultNode &node)
        : store(manager && read_in_place(node) ? manager->store : nullptr)
    {
        ZVvmControl_open_readers(store, kReaderWindow);
    }
    ~InPlaceReads() { ZVvmControl_open_readers(store, 0); }
    InPlaceReads(const InPlaceReads &) = delete;
    InPlaceReads &operator=(const InPlaceReads &) = delete;

  private:
    ZVvmControl *store;
};

// The node's variables become the names the expressions may use.
bool open_solution(ZVdataManager *manager, const ResultNode &node)
{
    InPlaceReads reads(manager, node);
    layer.solution = node_context(node, manager);
    layer.solution_cache = layer.solution >= 0 ? node.cache.get() : nullptr;
    layer.solution_node = node.name;
    return layer.solution >= 0;
}

void close_solution()
{
    layer.solution = -1;
    layer.solution_cache = nullptr;
}

// Whether every name of the expression resolves at the node open now.
bool resolves(const Measurement &m)
{
    if (!m.word)
        return false;
    VALUE_HEADER *missing = aexpr_terms_exist(layer.context, vocabulary_of(m.dir), m.word);
    bool ok = missing == nullptr;
    aval_free_value(missing);
    return ok;
}

bool contains(const std::vector<std::string> &names, const std::string &name);

// The points of the node's solution that its point caches followed: those
// held in memory, or those of a sweep the cache let go as too long for it.
long long held_points(const ResultNode &node)
{
    long long points = 0;
    for (const auto &cache : layer.points)
        if ((cache->variable() || cache->let_go()) && contains(node.variables, cache->name()))
            points += cache->points();
    return points;
}

// The scratch dataset beside the output dataset: a file that is never
// renamed into place and is removed when its last value goes. Null when it
// cannot be made (the results are then built in memory, as small ones are).
ZVdataManager *scratch_manager()
{
    if (layer.scratch || layer.scratch_failed)
        return layer.scratch;
    const char *name = get_dataset_name();
    if (name && *name) {
        std::string path = dataset_file_path(name) + ".ksle";
        ZVvmLocalParams params{};
        params.path = path.c_str();
        // Blocks of 8 kB and windows of 64 kB: a result is written and read
        // back in long runs.
        params.block_size = 1 << 13;
        params.size_hint = 1 << 16;
        params.create = 1;
        params.truncate = 1;
        params.delete_on_close = 1;
        layer.scratch = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
        // The nodes of a swept result are written and read one after another:
        // the windows of those done with write back and give their memory up.
        if (layer.scratch)
            ZVvmControl_limit_windows(layer.scratch->store, kScratchWindows);
    }
    layer.scratch_failed = layer.scratch == nullptr;
    return layer.scratch;
}

// Evaluates the expression at the node open now and saves the result as a
// new variable of the output dataset. False when nothing was saved.
bool evaluate_and_save(Measurement &m, const ResultNode &node, ZVdataManager *manager, VALUE_HEADER **kept = nullptr)
{
    long before = 0, after = 0;
    MMstats(nullptr, nullptr, &before, nullptr, nullptr);
    aexpr_reset_result(m.word, vocabulary_of(m.dir));
    // Over a large sweep the result (and what the equation makes on the way)
    // is built in the scratch dataset, through its windows, instead of
    // beside the cached solution in memory: the run then holds one copy of
    // the solution and no copy of the result.
    ZVdataManager *scratch = !kept && held_points(node) >= kScratchPoints ? scratch_manager() : nullptr;
    ZVdataManager *memory_values = scratch ? aexpr_use_dm(scratch) : nullptr;
    VALUE_HEADER *result = nullptr;
    {
        InPlaceReads reads(output_manager(), node);
        result = aexpr_evaluate(layer.context, vocabulary_of(m.dir), m.word);
    }
    if (scratch)
        aexpr_use_dm(memory_values);
    MMstats(nullptr, nullptr, &after, nullptr, nullptr);
    m.evaluated = true;
    if (!result) {
        AerrFlag = 0;
        m.failed = true;
        PrintErrorMessages(3, nullptr, "    Expression evaluation failed `%s'.\n", m.text.c_str());
    }
    ZVdataManager *memory = aexpr_dm();
    _KSLzvvar *v = genfun_record_of(result);
    _KSLzvvar *owned = nullptr;
    if (!v && result)
        v = owned = clone_kslzvvar(memory, result, 1, 1);
    if (!v)
        v = owned = create_invalid_kslzvvar(memory);
    if (v && v->key && v->key->kind == kKeyIndependent) {
        _KSLzvvar *dependent = kslzvvar_indep_to_depend(memory, v);
        if (owned)
            delete_kslzvvar(owned);
        v = owned = dependent;
    }
    bool saved = false;
    std::string save_name = "ksle_" + std::to_string(layer.number++);
    if (!node.name.empty())
        save_name += "." + node.name;
    if (v && manager) {
        std::string dependent = m.dir && !m.dir->path.empty() ? m.dir->path + "." + m.name : m.name;
        ZVvar *variable = genfun_record_to_zvvar(v, save_name.c_str(), dependent.c_str(), manager);
        saved = variable != nullptr;
        ZVvar_delete(variable);
        if (!saved)
            PrintErrorMessages(4, nullptr, "    Cannot save the result `%s' of expression `%s'.\n", save_name.c_str(),
                               m.text.c_str());
    }
    if (owned)
        delete_kslzvvar(owned);
    if (kept) {
        *kept = result;
    } else {
        aval_free_value(result);
        // The dataset holds the result now: the word and the interpreter's
        // last result let the value go, so that no two results of a run's
        // equations are held at once (an equation that reads this one
        // computes it again); the pages of a large one go back to the system.
        aexpr_reset_result(m.word, vocabulary_of(m.dir));
        autil_set_word_value("KSL", "EvaluationResult", nullptr);
        if (after - before >= kLargeResult)
            release_free_memory();
    }
    return saved;
}

// Without an output dataset no result can be read or saved: each expression
// that would be saved says so once.
void report_no_dataset(Measurement &m)
{
    if (m.evaluated)
        return;
    m.evaluated = true;
    PrintErrorMessages(4, nullptr, "    Unable to save measurement expression results. Must use "
                                   "'TopDesignName' on the options card\n");
}

// Evaluates the expressions selected at one node.
template <class Select> void evaluate_at(const ResultNode &node, Select select)
{
    // A node no expression is selected at is not read at all.
    if (std::none_of(layer.expressions.begin(), layer.expressions.end(),
                     [&](const Measurement &m) { return m.word && select(m); }))
        return;
    ZVdataManager *manager = output_manager();
    if (manager)
        out_flush_dataset();
    if (!open_solution(manager, node))
        return;
    for (Measurement &m : layer.expressions)
        if (m.word && select(m) && resolves(m))
            evaluate_and_save(m, node, manager);
    close_solution();
}

// The top-level expressions that resolved at no result node are tried at the
// root, each name from the one node that offers it; their results are saved
// as ksle_<n>.
void evaluate_at_root()
{
    ZVdataManager *manager = output_manager();
    if (!manager)
        return;
    out_flush_dataset();
    ResultNode root;
    layer.at_root = true;
    for (Measurement &m : layer.expressions)
        if (m.word && m.analyses.empty() && !m.evaluated && !m.failed && resolves(m))
            evaluate_and_save(m, root, manager);
    layer.at_root = false;
}

// The names of the expression that no node of the run supplies, in the
// order the expression uses them.
std::vector<std::string> unresolved_names(const Measurement &m)
{
    std::vector<std::string> missing;
    bool first = true;
    auto collect = [&]() {
        layer.reporting = true;
        layer.unresolved.clear();
        aval_free_value(aexpr_terms_exist(layer.context, vocabulary_of(m.dir), m.word));
        layer.reporting = false;
        if (first)
            missing = layer.unresolved;
        else
            std::erase_if(missing, [](const std::string &name) {
                for (const std::string &n : layer.unresolved)
                    if (n == name)
                        return false;
                return true;
            });
        first = false;
        layer.unresolved.clear();
    };
    // A top-level expression is tried at the root last: what it misses there
    // is what no node, or more than one, offers.
    if (m.analyses.empty()) {
        layer.at_root = true;
        collect();
        layer.at_root = false;
        return missing;
    }
    ZVdataManager *manager = output_manager();
    for (const ResultNode &node : layer.nodes) {
        if (open_solution(manager, node))
            collect();
        close_solution();
    }
    if (first)
        collect();
    return missing;
}

void report_unresolved()
{
    for (Measurement &m : layer.expressions) {
        if (!m.word || m.evaluated || m.failed)
            continue;
        std::vector<std::string> missing = unresolved_names(m);
        if (missing.empty())
            continue;
        // An equation of a subcircuit is compiled once per instance: the
        // instance it failed in is named after the text.
        std::string message = "    Unable to resolve variable(s) or functions(s) in expression '" + m.text + "'";
        if (m.dir && !m.dir->path.empty())
            message += " of instance " + m.dir->path;
        message += "\n";
        for (const std::string &name : missing) {
            message += "        " + name;
            for (const auto &entry : layer.ambiguous)
                if (entry.first == name) {
                    message += " (ambiguous: found at";
                    for (size_t k = 0; k < entry.second.size(); ++k)
                        message += (k ? ", " : " ") + entry.second[k];
                    message += ")";
                }
            for (const auto &entry : layer.shared)
                if (entry.first == name)
                    message += " (ambiguous: names several results of " +
                               (entry.second.empty() ? std::string("the run") : entry.second) + ")";
            message += "\n";
        }
        PrintErrorMessages(3, nullptr, "%s", message.c_str());
    }
}

// ---- the levels of the hierarchy

// Flattening enters a level (depth 0 the top), hands over its blocks once the
// instances inside it are expanded, and leaves it.
void enter_level(const char *instance, int depth)
{
    Directory *top = layer.directories.front().get();
    if (depth <= 0 || layer.entered.empty()) {
        layer.entered.push_back(top);
        return;
    }
    Directory *parent = layer.entered.back();
    auto dir = std::make_unique<Directory>();
    dir->parent = parent;
    std::string name = instance ? instance : "";
    dir->path = parent->path.empty() ? name : parent->path + "." + name;
    dir->vocabulary = (parent->vocabulary.empty() ? std::string("root") : parent->vocabulary) + "." + name;
    layer.entered.push_back(dir.get());
    layer.directories.push_back(std::move(dir));
}

void bind_pending();

void leave_level()
{
    if (!layer.entered.empty())
        layer.entered.pop_back();
    if (layer.entered.empty())
        bind_pending();
}

// Makes the vocabulary of a level and of the levels around it that have none
// yet (outermost first); false when one cannot be made.
bool make_vocabulary(Directory *dir)
{
    std::vector<Directory *> missing;
    for (Directory *d = dir; d && !d->vocabulary.empty() && !d->created; d = d->parent)
        missing.push_back(d);
    for (auto d = missing.rbegin(); d != missing.rend(); ++d) {
        const char *parent_name = (*d)->parent ? vocabulary_of((*d)->parent) : nullptr;
        VALUE_HEADER *parent = avoc_find(parent_name ? parent_name : kContextName);
        VALUE_HEADER *made = parent ? avoc_create((*d)->vocabulary.c_str(), parent) : nullptr;
        aval_free_value(parent);
        if (!made) {
            PrintErrorMessages(5, nullptr, "    out of memory.\n");
            return false;
        }
        aval_free_value(made);
        avoc_hash((*d)->vocabulary.c_str());
        (*d)->created = true;
        layer.vocabularies.push_back((*d)->vocabulary);
    }
    return true;
}

// ---- the run's steps

void release_expressions()
{
    for (Measurement &m : layer.expressions) {
        if (m.word && layer.context >= 0)
            aexpr_delete(layer.context, vocabulary_of(m.dir), m.word);
        aval_free_value(m.word);
    }
    layer.expressions.clear();
    // Goals compiled in the context being released keep no word and no nodes.
    for (GoalExpression *goal : goals) {
        if (goal->expression.word && layer.context >= 0)
            aexpr_delete(layer.context, nullptr, goal->expression.word);
        aval_free_value(goal->expression.word);
        goal->expression.word = nullptr;
        goal->expression.dir = nullptr;
        release_goal_results(goal);
        goal->attachments.clear();
    }
    release_caches();
    // The levels' vocabularies go innermost first (a vocabulary with
    // children stays), so that the next circuit defines its words afresh.
    for (auto name = layer.vocabularies.rbegin(); name != layer.vocabularies.rend(); ++name) {
        avoc_clear(name->c_str());
        avoc_delete(name->c_str());
    }
    layer.vocabularies.clear();
    if (layer.context >= 0)
        aexpr_delete_context(layer.context);
    layer.context = -1;
}

void run_started()
{
    // A circuit released without its clean-up leaves its queues to it.
    goal_queues.clear();
    release_expressions();
    ksle_reset_dataset_bridge();
    layer = Layer{};
    aexpr_initialize();
    layer.context = aexpr_create_context(kContextName, "KSL", nullptr, resolve_name, nullptr);
    layer.directories.push_back(std::make_unique<Directory>());
    ip_ksle_hooks = {enter_level, load_measurement_blocks, leave_level};
}

void run_ended()
{
    free_goal_queues();
    release_expressions();
    layer = Layer{};
}

bool contains(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The names every expression and goal asks for, in each form the resolver
// is asked them: what the point caches hold.
void find_wanted()
{
    std::vector<std::string> names;
    layer.collecting = &names;
    for (const Measurement &m : layer.expressions)
        if (m.word)
            aval_free_value(aexpr_terms_exist(layer.context, vocabulary_of(m.dir), m.word));
    for (const GoalExpression *goal : goals)
        if (goal->expression.word)
            aval_free_value(aexpr_terms_exist(layer.context, nullptr, goal->expression.word));
    layer.collecting = nullptr;
    AerrFlag = 0;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    layer.wanted = std::move(names);
}

// The points a head's sweeps plan in all (each says how many it will
// write), 0 when one of them does not say; a product past 2^40 counts as
// unknown, so that it cannot overflow.
long long planned_points(const out_sweep *inner)
{
    long long planned = 1;
    for (const out_sweep *s = inner; s && planned > 0; s = s->next)
        planned = s->planned_points > 0 && planned <= (1LL << 40) / s->planned_points ? planned * s->planned_points
                                                                                        : 0;
    return planned;
}

// The point cache of the dataset variable the head writes: found at the
// head's first point after a sweep opened or closed, made at the variable's
// very first point (a variable whose first point no cache saw is left to
// the dataset), null when none follows it. Out of line, so that the call at
// every other point (point_cache_of) stays a test and a load.
[[gnu::noinline]] PointCache *find_point_cache(sweep *head)
{
    layer.point_head = head;
    layer.point_cache = nullptr;
    layer.head_known = true;
    out_sweep *inner = head->sweep_parameters;
    std::string name = out_get_name_indices(inner ? inner->title : "", nullptr, nullptr);
    for (const auto &cache : layer.points)
        if (cache->name() == name)
            return layer.point_cache = cache.get();
    if (contains(layer.unfollowed, name))
        return nullptr;
    bool first = true;
    for (out_sweep *s = inner; s; s = s->next)
        first = first && s->counter <= 0;
    find_wanted();
    // A run planned to reach kScratchPoints would have its copy let go
    // before anything reads it: its equations read the dataset from the
    // first point on, and the cache only counts.
    long long planned = planned_points(inner);
    auto cache = std::make_unique<PointCache>(name, planned >= kScratchPoints ? 0 : kScratchPoints);
    if (!first || !cache->start(head, layer.wanted, aexpr_dm())) {
        layer.unfollowed.push_back(name);
        return nullptr;
    }
    layer.points.push_back(std::move(cache));
    return layer.point_cache = layer.points.back().get();
}

// The point cache of the dataset variable the head writes, the one found
// at the head's first point while the sweep stays where it is.
PointCache *point_cache_of(sweep *head)
{
    if (layer.head_known && layer.point_head == head)
        return layer.point_cache;
    return find_point_cache(head);
}

void sweep_moved(sweep *)
{
    if (layer.point_cache)
        layer.point_cache->leave_node();
    layer.point_cache = nullptr;
    layer.point_head = nullptr;
    layer.head_known = false;
}

// The output layer wrote a point of an analysis that runs now.
void point_written(sweep *head, void *const *)
{
    if (!head || !head->dataset_leaf || layer.running.empty() || (layer.expressions.empty() && goals.empty()))
        return;
    if (PointCache *cache = point_cache_of(head))
        cache->copy(head);
}

void analysis_started(const char *name)
{
    layer.running.push_back({name ? name : "", variable_names(output_manager()), layer.nodes.size()});
}

bool bound_to(const Measurement &m, const std::string &analysis) { return contains(m.analyses, analysis); }

// The analysis has written its results: the variables it added to the
// dataset, less those of the analyses it ran, make its result node; a
// controller's inner analysis keeps one node over all its runs. Once the
// outermost analysis is done, the expressions bound to any analysis of it
// are saved, over every point of the sweeps around it.
void analysis_finished()
{
    if (layer.running.empty())
        return;
    Frame frame = layer.running.back();
    layer.running.pop_back();
    layer.finished = frame.name;
    std::string path;
    for (const Frame &outer : layer.running)
        path += outer.name + ".";
    path += frame.name;
    std::vector<std::string> added;
    for (const std::string &name : variable_names(output_manager())) {
        bool inner = false;
        for (size_t k = frame.first_node; k < layer.nodes.size(); ++k)
            inner = inner || contains(layer.nodes[k].variables, name);
        if (!inner && !contains(frame.before, name) && name.compare(0, 5, "ksle_") != 0)
            added.push_back(name);
    }
    if (added.size() == 1 && added[0] == path + ".HB")
        path += ".HB";
    auto known = std::find_if(layer.nodes.begin(), layer.nodes.end(),
                              [&](const ResultNode &node) { return node.name == path; });
    if (known != layer.nodes.end()) {
        for (const std::string &name : added)
            if (!contains(known->variables, name))
                known->variables.push_back(name);
    } else if (!added.empty() && !frame.name.empty()) {
        std::string vocabulary = std::string(kSolutionName) + "_" + std::to_string(layer.nodes.size());
        layer.nodes.push_back(
            {path, frame.name, added, (int)layer.running.size(), std::make_shared<DataCache>(vocabulary)});
    }
    if (!layer.running.empty() || !output_manager())
        return;
    sweep_moved(nullptr);
    find_wanted();
    for (size_t k = frame.first_node; k < layer.nodes.size(); ++k) {
        const ResultNode &node = layer.nodes[k];
        evaluate_at(node, [&](const Measurement &m) { return bound_to(m, node.analysis); });
    }
    release_caches();
}

// Without a dataset the expressions bound to the analysis say that nothing
// of them is saved.
void save_bound()
{
    if (output_manager())
        return;
    for (Measurement &m : layer.expressions)
        if (m.word && bound_to(m, layer.finished))
            report_no_dataset(m);
}

void run_finished()
{
    sweep_moved(nullptr);
    find_wanted();
    if (!output_manager())
        for (Measurement &m : layer.expressions)
            if (m.word && m.analyses.empty())
                report_no_dataset(m);
    for (const ResultNode &node : layer.nodes)
        evaluate_at(node, [](const Measurement &m) { return m.analyses.empty(); });
    evaluate_at_root();
    report_unresolved();
    release_caches();
}

Analysis *analysis_named(const std::string &name)
{
    ceh_id id{};
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    ceh_name_to_id(nullptr, text.data(), &id);
    return id.kind == CEH_ANALYSIS ? static_cast<Analysis *>(id.owner) : nullptr;
}

// Binds the expressions of a block to the analysis it names; false when the
// name is no analysis of the level being flattened.
bool bind(const Binding &binding)
{
    Analysis *analysis = analysis_named(binding.analysis);
    if (!analysis)
        return false;
    // The run control saves the expressions of an analysis that has some.
    analysis->has_output = 1;
    for (size_t k = binding.first; k < binding.last && k < layer.expressions.size(); ++k)
        layer.expressions[k].analyses.push_back(binding.analysis);
    return true;
}

void report_unbound(const Binding &binding)
{
    ip_error_at_line(2, binding.file, binding.line, "    set(\"AnalysisName\", \"%s\"): `%s' names no analysis.",
                     binding.analysis.c_str(), binding.analysis.c_str());
}

// The engine word set("AnalysisName", "ac1", ...): name and value pairs; the
// first "AnalysisName" binds the block being loaded to that analysis.
VALUE_HEADER *set_entry()
{
    std::vector<std::string> texts;
    if (!ksle_fetch_texts(1, arun_num_parm(), texts))
        return nullptr;
    int n = (int)texts.size();
    if (n % 2) {
        arun_parm_error(307, n, "parameter count mismatch");
        return nullptr;
    }
    bool first = true;
    for (int i = 0; i < n; i += 2) {
        if (texts[(size_t)i] == "ExpressionName")
            PrintErrorMessages(1, nullptr, "    set(\"ExpressionName\", \"%s\") binds nothing: a block binds by its "
                                           "analysis names only.\n",
                               texts[(size_t)i + 1].c_str());
        if (texts[(size_t)i] != "AnalysisName")
            continue;
        const std::string &value = texts[(size_t)i + 1];
        if (!first || !layer.loading) {
            PrintErrorMessages(1, nullptr, "    set(\"AnalysisName\", \"%s\") binds nothing: %s.\n", value.c_str(),
                               layer.loading ? "only the first analysis name of a call binds the block"
                                             : "no block is being loaded");
            continue;
        }
        first = false;
        Binding binding{value, layer.block_file, layer.block_line, layer.block_first, layer.expressions.size()};
        if (bind(binding))
            continue;
        // A subcircuit's block is loaded while the level around it is
        // flattened, before the analyses after the instance are made: its
        // name is looked for again once the top level is flattened.
        if (layer.block_dir && !layer.block_dir->path.empty())
            layer.pending.push_back(binding);
        else
            report_unbound(binding);
    }
    return nullptr;
}

// Every instance of a subcircuit brings the same block: its line is
// reported once.
void bind_pending()
{
    std::vector<const Binding *> reported;
    for (const Binding &binding : layer.pending) {
        if (bind(binding))
            continue;
        bool known = false;
        for (const Binding *r : reported)
            known = known || (r->file == binding.file && r->line == binding.line && r->analysis == binding.analysis);
        if (!known)
            report_unbound(binding);
        reported.push_back(&binding);
    }
    layer.pending.clear();
}

const WordDef kEngineWords[] = {{"set", 0, set_entry, nullptr, 0, nullptr, nullptr, 0},
                                {"collect", 0, ksle_collect_fn, nullptr, 0, nullptr, nullptr, 0},
                                {"evaluate", 0, ksle_evaluate_fn, nullptr, 0, nullptr, nullptr, 0},
                                {"var", 0, ksle_var_fn, nullptr, 0, nullptr, nullptr, 0}};
const VocDef kEngineVocabulary[] = {{kContextName, "KSL", kEngineWords, 4}};

} // namespace

void load_measurement_blocks(int count, ip_ksledef **blocks)
{
    if (layer.context < 0 || !blocks || count <= 0)
        return;
    Directory *dir = layer.entered.empty() ? layer.directories.front().get() : layer.entered.back();
    if (!make_vocabulary(dir))
        return;
    const char *vocabulary = vocabulary_of(dir);
    for (int b = 0; b < count; ++b) {
        ip_ksledef *block = blocks[b];
        if (!block)
            continue;
        std::vector<std::string> statements;
        layer.block_first = layer.expressions.size();
        layer.block_dir = dir;
        layer.block_file = block->file;
        layer.block_line = block->line;
        for (int i = 0; i < block->count; ++i) {
            std::string text = block->texts[i] ? block->texts[i] : "";
            size_t first = text.find_first_not_of(" \t\r\n");
            if (first == std::string::npos)
                continue;
            text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
            std::string name;
            if (!aexpr_getname_from_string(text.c_str(), name)) {
                statements.push_back(text);
                continue;
            }
            if (!aexpr_isvalid_name(name.c_str()))
                ip_error_at_line(2, block->file, block->line, "    Syntax error in expression name `%s'.", name.c_str());
            if (sym_get_existing_expression_or_variable(sym_current_directory(), name.c_str())) {
                ip_error_at_line(2, block->file, block->line, "    Redefinition of `%s'", name.c_str());
                return;
            }
            Measurement m;
            m.text = text;
            m.name = name;
            m.dir = dir;
            m.word = aexpr_read(layer.context, vocabulary, text.c_str(), dir);
            if (!m.word || (m.word->flags & kFlagUndefined)) {
                AerrFlag = 0;
                ip_error_at_line(2, block->file, block->line, "    Error processing expression `%s'.", text.c_str());
                aval_free_value(m.word);
                continue;
            }
            layer.expressions.push_back(std::move(m));
        }
        layer.loading = true;
        for (const std::string &statement : statements) {
            VALUE_HEADER *value = autil_evaluate(vocabulary ? vocabulary : kContextName, statement.c_str());
            aval_free_value(value);
            AerrFlag = 0;
        }
        layer.loading = false;
    }
}

VALUE_HEADER *ksle_written_value(const char *text)
{
    if (layer.context < 0 || !text || layer.directories.empty())
        return nullptr;
    // A sweep too long for its cache is read in the variable the output
    // layer writes, which holds the points written so far (through the
    // windows that variable writes with: a run read this way may lay out its
    // dataset's blocks in another order than one that is not).
    std::vector<std::string> names;
    for (const auto &cache : layer.points)
        if (cache->variable()) {
            cache->leave_node();
            names.push_back(cache->name());
        } else if (cache->let_go()) {
            names.push_back(cache->name());
        }
    layer.head_known = false;
    DataCache written(std::string(kSolutionName) + "_written");
    int saved = layer.solution;
    DataCache *saved_cache = layer.solution_cache;
    layer.solution_cache = &written;
    layer.solution = written.context(nullptr, names, [](const std::string &name) {
        for (const auto &cache : layer.points)
            if (cache->name() == name)
                return cache->let_go() ? out_get_tree(out_current_handle(), name.c_str()) : cache->variable();
        return static_cast<ZVvar *>(nullptr);
    });
    VALUE_HEADER *word = aexpr_read(layer.context, nullptr, text, layer.directories.front().get());
    VALUE_HEADER *value = word && !(word->flags & kFlagUndefined) ? aexpr_evaluate(layer.context, nullptr, word) : nullptr;
    if (word)
        aexpr_delete(layer.context, nullptr, word);
    aval_free_value(word);
    AerrFlag = 0;
    layer.solution = saved;
    layer.solution_cache = saved_cache;
    return value;
}

void install_measurement_engine()
{
    static bool registered = false;
    if (!registered)
        registered = autil_initialize(nullptr, 0, nullptr, 1, kEngineVocabulary) != 0;
    ksle_install_engine({run_started, run_ended, analysis_started, analysis_finished, save_bound, run_finished,
                         sweep_moved, sweep_moved, point_written});
}

// ---- goals

namespace {

bool attached_to(const Analysis *analysis, const GoalExpression *goal)
{
    dq *queue = analysis ? static_cast<dq *>(analysis->expressions) : nullptr;
    for (dq_node *n = queue ? queue->head : nullptr; n; n = n->next)
        if (n->item == goal)
            return true;
    return false;
}

// One value per point of the `levels` outermost sweeps of a result, in row
// order: each pass splits every piece on its own outermost sweep.
std::vector<VALUE_HEADER *> split_points(VALUE_HEADER *result, int levels)
{
    std::vector<VALUE_HEADER *> pieces{result};
    for (int level = 0; level < levels; ++level) {
        std::vector<VALUE_HEADER *> next;
        for (VALUE_HEADER *piece : pieces) {
            _KSLzvvar *record = genfun_record_of(piece);
            int dims = record ? kslzvvar_dim(record) : 0;
            ZVdataNode *top = record ? get_active_node(record) : nullptr;
            int count = ZVdataNode_point_count(top);
            if (dims < 2 || count < 1) {
                next.push_back(piece);
                continue;
            }
            std::vector<VALUE_HEADER *> index((size_t)dims, nullptr);
            for (int d = 1; d < dims; ++d)
                index[(size_t)d] = avoc_create_member("*");
            for (int i = 0; i < count && !arun_interrupt_requested(); ++i) {
                index[0] = aval_create_raw_integer(i);
                if (VALUE_HEADER *point = kslzvvar_data_access(aexpr_dm(), record, dims, index.data(), 0, nullptr))
                    next.push_back(point);
                aval_free_value(index[0]);
            }
            for (int d = 1; d < dims; ++d)
                aval_free_value(index[(size_t)d]);
            aval_free_value(piece);
        }
        pieces = std::move(next);
    }
    return pieces;
}

} // namespace

GoalExpression *ksle_create_goal_expr(const char *text, sym_directory *)
{
    if (layer.context < 0 || !text)
        return nullptr;
    auto *goal = new GoalExpression;
    Measurement &m = goal->expression;
    m.text = text;
    if (!aexpr_getname_from_string(text, m.name))
        m.name = "goal";
    m.dir = layer.directories.empty() ? nullptr : layer.directories.front().get();
    m.word = aexpr_read(layer.context, nullptr, text, m.dir);
    if (!m.word || (m.word->flags & kFlagUndefined)) {
        AerrFlag = 0;
        PrintErrorMessages(3, nullptr, "    Error processing expression `%s'.\n", text);
        aval_free_value(m.word);
        delete goal;
        return nullptr;
    }
    goals.push_back(goal);
    return goal;
}

void ksle_delete_goal(GoalExpression *goal)
{
    if (!goal)
        return;
    std::erase(goals, goal);
    if (goal->expression.word && layer.context >= 0)
        aexpr_delete(layer.context, nullptr, goal->expression.word);
    aval_free_value(goal->expression.word);
    release_goal_results(goal);
    delete goal;
}

int ksle_attach_goal(const char *analysis, GoalExpression *goal)
{
    Analysis *target = analysis && goal ? analysis_named(analysis) : nullptr;
    if (!target)
        return 0;
    if (!target->expressions) {
        target->expressions = dq_init();
        if (target->expressions)
            goal_queues.push_back(target);
    }
    return target->expressions && dq_put(static_cast<dq *>(target->expressions), goal) ? 1 : 0;
}

dq *ksle_process_goal(GoalExpression *goal, int save)
{
    dq *results = dq_init();
    if (!goal || !results)
        return results;
    PROCESSING_GOAL = 1;
    release_goal_results(goal);
    sweep_moved(nullptr);
    find_wanted();
    if (!goal->collected) {
        goal->collected = true;
        for (size_t k = 0; k < layer.nodes.size(); ++k)
            if (attached_to(analysis_named(layer.nodes[k].analysis), goal))
                goal->attachments.push_back(k);
    }
    ZVdataManager *manager = output_manager();
    for (size_t k : goal->attachments) {
        if (!goal->expression.word || k >= layer.nodes.size())
            break;
        const ResultNode &node = layer.nodes[k];
        if (open_solution(manager, node) && resolves(goal->expression)) {
            VALUE_HEADER *result = nullptr;
            if (save) {
                evaluate_and_save(goal->expression, node, manager, &result);
            } else {
                aexpr_reset_result(goal->expression.word, nullptr);
                result = aexpr_evaluate(layer.context, nullptr, goal->expression.word);
                AerrFlag = 0;
            }
            // The point values are copies, so they outlive the node's variables.
            if (result)
                for (VALUE_HEADER *point : split_points(result, node.outer))
                    goal->results.push_back(point);
        }
        close_solution();
    }
    release_caches();
    for (VALUE_HEADER *value : goal->results)
        dq_put(results, value);
    PROCESSING_GOAL = 0;
    return results;
}

_KSLzvvar *ksle_result_queue_to_kslzvvar(dq *results, int *must_free)
{
    VALUE_HEADER *value = results && dq_count(results) > 0 ? static_cast<VALUE_HEADER *>(dq_get(results)) : nullptr;
    if (!value)
        return nullptr;
    if (_KSLzvvar *record = genfun_record_of(value)) {
        if (must_free)
            *must_free = 0;
        return record;
    }
    if (must_free)
        *must_free = 1;
    return clone_kslzvvar(aexpr_dm(), value, 1, 1);
}

void ksle_print_unresolved_goal(GoalExpression *) {}
