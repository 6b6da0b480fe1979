// The server's expressions: contexts bound to a dataset, expressions
// evaluated over it with the expression layer's own in-process service (the
// dataset opened read-only), and their results answered node by node in the
// reply layouts the client reads.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "datasetint/dataset_expressions.h"
#include "dss/dss.h"
#include "gendata/gendata.h"
#include "genfun/context_words.h"
#include "genfun/dataset_expression.h"
#include "genfun/genfun.h"
#include "ksl/ksl.h"

namespace {

// One slot of DssExpressions::contexts; its position there is the number the client uses, so a
// freed slot stays in place and the numbers of the others do not shift.
struct ExprContext {
    bool used = false;
    std::string directory, name;
    // These gate the two notices of dss_expressions_changed: the first DATASETCHANGE, the second
    // EXPRCH. Both are off until the client turns them on.
    bool dataset_notifies = false, context_notifies = false;
    int client = -1; // the messaging handle of the client that made it
};

// One slot of DssExpressions::expressions, numbered by position like the contexts; `context` is an
// index into the contexts.
struct Expression {
    bool used = false;
    int context = -1;
    std::string text;
    // Null while not evaluated or stale, and the next read then evaluates again. The variable
    // lives in DssExpressions::results, and copying the struct copies just the pointer, so
    // drop_result must run before a slot is reset.
    ZVvar *result = nullptr;
    // The names its last evaluation read through var(): dependencies the
    // text alone does not show (a quoted or computed name).
    std::vector<std::string> read_by_name;
};

// Cells of one DATA message of a data block, and characters of one piece of
// a string.
constexpr int kCellsPerMessage = 2048;
constexpr size_t kStringPiece = 4000;

DssReply done(const std::string &text = "") { return DssReply{true, text, false, {}}; }
DssReply error(const std::string &text) { return DssReply{false, text, false, {}}; }

// Accepts int values only, so the later casts to int and size_t lose nothing. On failure `value`
// keeps what the caller put there.
bool parse_long(const std::string &word, long &value)
{
    long parsed = 0;
    if (!dss_parse_long(word, parsed) || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = parsed;
    return true;
}

// The codes sent to the client, kept apart from the library's own type values; any other type, a
// nonexistent one included, is 0.
int type_code(int type)
{
    switch (type) {
    case ZV_BOOLEAN: return 1;
    case ZV_INTEGER: return 2;
    case ZV_REAL: return 3;
    case ZV_COMPLEX: return 4;
    case ZV_STRING: return 5;
    case ZV_BYTE16: return 6;
    default: return 0;
    }
}

// Writes the count, then a name line and a value line per attribute. A null text still gets its
// empty line, so the block is 1 + 2 * count lines long and the reader stays in step.
void add_attributes(std::vector<std::string> &lines, const ZVattributeList &list)
{
    lines.push_back(std::to_string(list.count));
    for (int i = 0; i < list.count; ++i) {
        lines.push_back(list.entries[i].name ? list.entries[i].name : "");
        lines.push_back(list.entries[i].value ? list.entries[i].value : "");
    }
}

void add_variable_list(std::vector<std::string> &lines, const ZVvariableList *list)
{
    // A null list is answered as an empty one, with the single line "0".
    int count = list ? list->count : 0;
    lines.push_back(std::to_string(count));
    for (int i = 0; i < count; ++i) {
        const ZVvariableDescription *d = list->descriptions[i];
        // A nonexistent variable keeps its place with an empty name, so positions in the reply
        // still match positions in the list.
        bool exists = d->type != ZV_NONEXISTENT && d->name;
        lines.push_back(exists ? d->name : "");
        lines.push_back(std::to_string(type_code(d->type)));
        add_attributes(lines, d->attributes);
    }
}

// The array block of a result: its dimensions, one line each of two
// 20-character fields (lower and upper bound), when its dependents are the
// elements of one array, such as S[1,1] .. S[2,2]; else the count 0.
int collect_arrays(const char *, void *value, void *arrays)
{
    // The pointers collected belong to the set being walked and are valid only until its
    // delete_tree.
    static_cast<std::vector<const ZVdataArrayInfo *> *>(arrays)->push_back(
        static_cast<const ZVdataArrayInfo *>(value));
    return 1;
}

// The indices of a name's trailing "(i,j,...)", the form in which the
// expression layer names the elements of a matrix result ("S[1,1](2,1)").
bool trailing_indices(const char *name, std::vector<int> &indices)
{
    indices.clear();
    std::string text = name ? name : "";
    // The shortest index group is "(1)", three characters; `open == 0` below further refuses a
    // group with no name before it.
    if (text.size() < 3 || text.back() != ')')
        return false;
    // The last group counts: "S[1,1](2,1)" gives "2,1" and so the indices 2 and 1.
    size_t open = text.rfind('(');
    if (open == std::string::npos || open == 0)
        return false;
    std::string inside = text.substr(open + 1, text.size() - open - 2);
    // With "2,1" the pieces end at 1 and at 3, the size standing in for a comma not found, and
    // `at` becomes 4, which ends the loop. The `<=` hands an empty piece after a last comma to the
    // parser as well.
    for (size_t at = 0; at <= inside.size();) {
        size_t comma = std::min(inside.find(',', at), inside.size());
        long value = 0;
        if (!dss_parse_long(inside.substr(at, comma - at), value) || value < INT_MIN || value > INT_MAX)
            return false;
        indices.push_back((int)value);
        at = comma + 1;
    }
    return !indices.empty();
}

// Bounds (low, high per dimension) of dependents that are the elements of
// one full array, by their trailing indices or their indexed names.
std::vector<int> array_bounds(ZVvariableList *dependents)
{
    // Tries the trailing indices first and the indexed names second, then checks the bounds
    // against the count. S(1,1), S(1,2), S(2,1), S(2,2) give 1,2,1,2 and 2 * 2 = 4 elements, which
    // matches.
    std::vector<int> bounds, indices;
    int count = dependents ? dependents->count : 0;
    for (int i = 0; i < count; ++i) {
        // One name without indices, or with another number of them than the first, gives up this
        // reading; the emptied bounds lead to the second attempt below.
        if (!trailing_indices(dependents->descriptions[i]->name, indices) ||
            (i > 0 && indices.size() * 2 != bounds.size())) {
            bounds.clear();
            break;
        }
        if (i == 0)
            for (int index : indices)
                bounds.insert(bounds.end(), {index, index});
        for (size_t d = 0; d < indices.size(); ++d) {
            bounds[2 * d] = std::min(bounds[2 * d], indices[d]);
            bounds[2 * d + 1] = std::max(bounds[2 * d + 1], indices[d]);
        }
    }
    if (bounds.empty()) {
        // Here the names are grouped into arrays by the library. Exactly one array that accounts
        // for all the dependents is accepted, so an array beside a scalar has no bounds.
        ZVstringDB *set = count > 0 ? ZVdataArray_build_varinfo(dependents) : nullptr;
        std::vector<const ZVdataArrayInfo *> arrays;
        if (set)
            set->foreach(set, collect_arrays, &arrays);
        const ZVdataArrayInfo *info = arrays.size() == 1 ? arrays[0] : nullptr;
        if (info && info->element_count == count)
            bounds.assign(info->dimensions, info->dimensions + 2 * std::max(info->dimension_count, 0));
        // `info` points into the set, so the dimensions have to be copied before this.
        if (set)
            set->delete_tree(set);
    }
    // The product stops growing once it passes `count`. Before each step it is therefore below
    // 2^31 and a factor is at most 2^32, so a long long cannot overflow.
    long long elements = bounds.empty() ? 0 : 1;
    for (size_t d = 0; d + 1 < bounds.size() && elements <= count; d += 2)
        elements *= (long long)bounds[d + 1] - bounds[d] + 1;
    // Gaps show up here: the indices 1 and 3 alone give the bounds 1 to 3, three elements for two
    // dependents, and no array is reported.
    if (elements != count)
        bounds.clear();
    return bounds;
}

void add_array_block(std::vector<std::string> &lines, ZVvariableList *dependents)
{
    std::vector<int> bounds = array_bounds(dependents);
    // Two bounds make one dimension: 1,2,1,2 is announced as "2" and followed by two lines, each
    // holding 1 and 2.
    lines.push_back(std::to_string(bounds.size() / 2));
    for (size_t d = 0; d + 1 < bounds.size(); d += 2) {
        char line[64];
        std::snprintf(line, sizeof line, "%20d%20d", bounds[d], bounds[d + 1]);
        lines.push_back(line);
    }
}

// The base names (before any index) of a variable list, added to `names`.
int collect_names(const char *key, void *, void *names)
{
    static_cast<std::vector<std::string> *>(names)->push_back(key);
    return 1;
}

void add_base_names(ZVvariableList *list, std::vector<std::string> &names)
{
    // A null list, or a set that cannot be built, adds nothing and leaves `names` as it was.
    ZVstringDB *set = list ? ZVdataArray_build_varinfo(list) : nullptr;
    if (!set)
        return;
    set->foreach(set, collect_names, &names);
    set->delete_tree(set);
}

// The names an expression text uses: identifiers with their dots, outside
// quoted strings; a dotted name also counts by each of its parts.
std::vector<std::string> names_used(const std::string &text)
{
    // A plain scan, not a parse: dc.I + mag(x) * 2e3 gives dc.I, dc, I, mag and x. Function names
    // are listed too, which matters only if a variable shares the name.
    std::vector<std::string> names;
    for (size_t at = 0; at < text.size();) {
        char c = text[at];
        if (c == '"') {
            size_t end = at + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. An unclosed string runs to the end of the text and finishes the scan.
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            at = end + 1;
            continue;
        }
        if (std::isalpha((unsigned char)c) || c == '_') {
            size_t end = at;
            while (end < text.size() &&
                   (std::isalnum((unsigned char)text[end]) || text[end] == '_' || text[end] == '.'))
                ++end;
            std::string name = text.substr(at, end - at);
            names.push_back(name);
            if (name.find('.') != std::string::npos)
                for (size_t from = 0; from <= name.size();) {
                    size_t dot = std::min(name.find('.', from), name.size());
                    // Doubled or trailing dots leave empty parts, which are not names.
                    if (dot > from)
                        names.push_back(name.substr(from, dot - from));
                    from = dot + 1;
                }
            at = end;
            continue;
        }
        // Letters directly after a number are swallowed with it, so that 2e3 does not yield a name
        // "e3".
        if (std::isdigit((unsigned char)c)) {
            while (at < text.size() && (std::isalnum((unsigned char)text[at]) || text[at] == '.'))
                ++at;
            continue;
        }
        ++at;
    }
    return names;
}

// The names by which an expression can use the variable of a dataset file:
// the variable's own name and the base names of its independents and
// dependents. Empty when the file or the variable cannot be read.
std::vector<std::string> names_of_variable(const std::string &path, const std::string &variable)
{
    std::vector<std::string> names;
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.read_only = 1;
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    if (!manager)
        return names;
    int error = 0;
    ZVvar *found = ZVvar_new(variable.c_str(), manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
    // If the variable did not open, `names` stays empty, and dss_expressions_changed takes that as
    // a possible use by any expression.
    if (found) {
        names.push_back(variable);
        if (found->control) {
            add_base_names(found->control->independents, names);
            add_base_names(found->control->dependents, names);
        }
        ZVvar_delete(found);
    }
    // The variable was opened through this manager, so it is deleted first.
    ZVdataManager_delete(manager);
    return names;
}

bool interpreter_started = false;

// Runs at the first evaluation, not at start-up. The flag belongs to the process, so several
// DssExpressions share one initialization.
void start_interpreter()
{
    if (interpreter_started)
        return;
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    aexpr_initialize();
    genfunlib_init(2);
    interpreter_started = true;
}

} // namespace

struct DssExpressions {
    // An in-memory store made at the first evaluation; it holds the results of all expressions and
    // must outlive them.
    ZVdataManager *results = nullptr;
    // The client whose commands are being handled; E_create_context copies it into the new context
    // as the receiver of its notices.
    int client = -1;
    std::vector<ExprContext> contexts;
    std::vector<Expression> expressions;
    // Counts evaluations, failed ones too, to give each result variable a name of its own.
    long evaluations = 0;

    // Finds a context in use by its number as text, or null. The pointer goes into the vector, so
    // it must not be kept across a push_back; the same holds for expression() below.
    ExprContext *context(const std::string &word)
    {
        long n = -1;
        if (!parse_long(word, n) || n < 0 || n >= (long)contexts.size() || !contexts[(size_t)n].used)
            return nullptr;
        return &contexts[(size_t)n];
    }
    Expression *expression(const std::string &word)
    {
        long n = -1;
        if (!parse_long(word, n) || n < 0 || n >= (long)expressions.size() || !expressions[(size_t)n].used)
            return nullptr;
        return &expressions[(size_t)n];
    }
    // Releases a result and clears the pointer, so a second call does nothing. The text and the
    // names read stay, and the expression can be evaluated again.
    void drop_result(Expression &e)
    {
        if (e.result)
            ZVvar_delete(e.result);
        e.result = nullptr;
    }
};

DssExpressions *dss_expressions_new() { return new DssExpressions; }

void dss_expressions_set_client(DssExpressions *state, int client)
{
    if (state)
        state->client = client;
}

// Frees the contexts a client made together with their expressions and results. The vectors keep
// their length, so other clients' numbers remain valid and the freed slots can be reused.
void dss_expressions_forget_client(DssExpressions *state, int client)
{
    if (!state)
        return;
    for (size_t c = 0; c < state->contexts.size(); ++c)
        if (state->contexts[c].used && state->contexts[c].client == client) {
            state->contexts[c] = ExprContext{};
            for (Expression &e : state->expressions)
                if (e.used && e.context == (int)c) {
                    // The result has to go first, since the reset below would lose the only
                    // pointer to it.
                    state->drop_result(e);
                    e = Expression{};
                }
        }
}

// Drops the results a change made stale and returns the notices for the caller to send; nothing is
// sent from here.
std::vector<DssNotice> dss_expressions_changed(DssExpressions *state, const std::string &path,
                                               const std::string &variable, int kind)
{
    std::vector<DssNotice> notices;
    if (!state)
        return notices;
    std::vector<std::string> names;
    bool read = false;
    for (size_t c = 0; c < state->contexts.size(); ++c) {
        const ExprContext &context = state->contexts[c];
        // A comparison of text: `path` has to be in the form bind_dataset stored, the canonical
        // directory, a slash and the name with its ".ds".
        if (!context.used || context.directory + "/" + context.name != path)
            continue;
        // This goes out for any variable of the dataset, whether or not an expression uses it.
        // Kind 2 of SP in context 0 reads NOTIFY DATASETCHANGE 0 2 "SP".
        if (context.dataset_notifies)
            notices.push_back({context.client, "NOTIFY DATASETCHANGE " + std::to_string(c) + " " +
                                                   std::to_string(kind) + " \"" + variable + "\""});
        for (size_t x = 0; x < state->expressions.size(); ++x) {
            Expression &e = state->expressions[x];
            if (!e.used || e.context != (int)c)
                continue;
            // The file is opened at most once per call, and only when an expression is bound to
            // it. Each context that gets here has the same path, so the names serve them all.
            if (!read) {
                names = names_of_variable(path, variable);
                read = true;
            }
            // A variable the server cannot read (being rewritten, say) may be
            // any the expression uses: it is told rather than left stale.
            bool uses = names.empty();
            for (const std::string &used : names_used(e.text))
                uses = uses || std::find(names.begin(), names.end(), used) != names.end();
            for (const std::string &used : e.read_by_name)
                uses = uses || std::find(names.begin(), names.end(), used) != names.end();
            if (!uses)
                continue;
            // Dropped even when the client wants no notice, so that its next read sees the new
            // data. The notice itself does not depend on a result having been there.
            state->drop_result(e);
            if (context.context_notifies)
                notices.push_back(
                    {context.client, "NOTIFY EXPRCH " + std::to_string(c) + " " + std::to_string(x)});
        }
    }
    return notices;
}

void dss_expressions_delete(DssExpressions *state)
{
    if (!state)
        return;
    // Results first, then the manager that holds them, then the state.
    for (Expression &e : state->expressions)
        state->drop_result(e);
    if (state->results)
        ZVdataManager_delete(state->results);
    delete state;
}

namespace {

// The file a context's dataset is read from, confined to the served
// directories like every other path the server opens (a link inside them to
// a dataset outside is refused); empty, with `why` set, when it leaves them.
std::string context_file(const DssRoots &roots, const std::string &directory, const std::string &name,
                         std::string &why)
{
    return dss_confine(roots, directory + "/" + name, false, why);
}

// The dataset of a context: its directory confined to the served ones, the
// name a plain file name in it, kept with the ".ds" that the evaluation adds
// to a name without it so that the file confined is the file read.
bool bind_dataset(const DssRoots &roots, const std::string &directory, const std::string &name, ExprContext &context,
                  std::string &why)
{
    // A slash would let the name choose another directory than the one checked below.
    if (name.empty() || name.find('/') != std::string::npos) {
        why = "bad dataset name";
        return false;
    }
    if (name == "..") {
        why = "path \"" + name + "\" leaves the served directories";
        return false;
    }
    std::string canonical = dss_confine(roots, directory, true, why);
    if (canonical.empty())
        return false;
    // "sweep" becomes "sweep.ds", while "sweep.ds" stays as it is.
    std::string file = name.size() >= 3 && name.compare(name.size() - 3, 3, ".ds") == 0 ? name : name + ".ds";
    if (context_file(roots, directory, file, why).empty())
        return false;
    // The context is written only after both checks passed, so a refused dataset leaves it
    // untouched.
    context.directory = canonical;
    context.name = file;
    return true;
}

// On success the result has at least one independent; on failure it is null and `why` says what
// went wrong.
bool evaluate(DssExpressions *state, const DssRoots &roots, Expression &e, std::string &why)
{
    // The old result goes before anything can fail, so a failed evaluation never leaves earlier
    // data to be read.
    state->drop_result(e);
    const ExprContext &context = state->contexts[(size_t)e.context];
    // The file may have become a link since the context was made.
    if (context_file(roots, context.directory, context.name, why).empty())
        return false;
    start_interpreter();
    if (!state->results)
        state->results = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    if (!state->results) {
        why = "out of memory";
        return false;
    }
    ksle_install_local_dexpr_service();
    // The names var() reads while the expression is made and its result
    // read are its dependencies by name.
    std::vector<std::string> reads;
    // The trace writes into a local vector, so it has to be switched off again before that vector
    // is moved from or goes out of scope.
    genfun_trace_context_reads(&reads);
    int local = dexpr_create_context(dexpr_local_server(), context.directory.c_str(), context.name.c_str());
    // The temporary string holding the converted text lives until the end of this whole statement,
    // long enough for the call that takes its c_str().
    __dexpr_expression *expression =
        local >= 0 ? dexpr_create_expression(local, ksle_evaluate_text(e.text.c_str(), nullptr).c_str()) : nullptr;
    std::string name = "__dss_expression_" + std::to_string(++state->evaluations);
    // Reading copies the data into a variable of state->results, which is why the expression and
    // its context can be deleted right after.
    e.result = expression ? dexpr_read_data_into_ZVvar(expression, name.c_str(), state->results) : nullptr;
    genfun_trace_context_reads(nullptr);
    // Kept even when the evaluation failed, so a later change of one of these names still reaches
    // the client.
    e.read_by_name = std::move(reads);
    if (expression)
        dexpr_delete_expression(expression);
    dexpr_delete_context(local);
    // A result without independents counts as a failure: node_at and E_get_info take the number of
    // levels from that list.
    if (!e.result || !e.result->control || !e.result->control->independents ||
        e.result->control->independents->count < 1) {
        state->drop_result(e);
        why = "evaluation of \"" + e.text + "\" failed";
        return false;
    }
    return true;
}

// Evaluates only when no result is held; the reading commands go through this, so a dropped result
// is renewed on demand.
bool evaluated(DssExpressions *state, const DssRoots &roots, Expression &e, std::string &why)
{
    return e.result || evaluate(state, roots, e, why);
}

// The node an indexing text names: its depth, then one index per level.
ZVdataNode *node_at(Expression &e, const std::vector<std::string> &words, size_t at, std::string &why)
{
    // `at` is the place of the depth, and exactly that many words must follow. In "E_read_dep 0 0
    // 10 1 3" it is 4: depth 1, one index, 3.
    long depth = 0;
    if (at >= words.size() || !parse_long(words[at], depth) || depth < 0 ||
        (size_t)depth != words.size() - at - 1) {
        why = "bad indexing";
        return nullptr;
    }
    int levels = e.result->control->independents->count;
    // With two independents the depth may be 0 (the top node) or 1 (a node below one point of the
    // outer sweep).
    if (depth >= levels) {
        why = "indexing deeper than the result";
        return nullptr;
    }
    ZVdataNode *node = e.result->top_node;
    for (long k = 0; node && k < depth; ++k) {
        long index = -1;
        // Indices count from 0 and are checked against the node reached so far, as nodes of one
        // level may differ in their number of points.
        if (!parse_long(words[at + 1 + (size_t)k], index) || index < 0 || index >= ZVdataNode_point_count(node)) {
            why = "index outside the result";
            return nullptr;
        }
        // A subnode that cannot be had ends the loop and is reported as "no such node" below.
        node = ZVdataNode_get_subnode(node, (int)index, 0);
    }
    if (!node)
        why = "no such node";
    return node;
}

// The E_read_indep and E_read_dep reply: header, string table, data block.
DssReply read_reply(DssExpressions *state, const DssRoots &roots, const std::vector<std::string> &words, bool dependent)
{
    if (words.size() < 5)
        return error("usage: " + words[0] + " expression first count depth [index ...]");
    Expression *e = state->expression(words[1]);
    std::string why;
    if (!e)
        return error("no expression " + words[1]);
    if (!evaluated(state, roots, *e, why))
        return error(why);
    long first = 0, count = 0;
    if (!parse_long(words[2], first) || !parse_long(words[3], count) || first < 0 || count < 0)
        return error("bad first point or count");
    ZVdataNode *node = node_at(*e, words, 4, why);
    if (!node)
        return error(why);
    const ZVvariableList *list = dependent ? e->result->control->dependents : nullptr;
    ZVvariableDescription *independent = node->independent;
    int columns = dependent ? (list ? list->count : 0) : 1;
    long points = ZVdataNode_point_count(node);
    // Cut to the points there are: first 8 and count 5 of 10 points give 2 rows. Starting past the
    // end is an empty answer, not an error.
    long rows = first < points ? std::min(count, points - first) : 0;
    if (!dependent && (!independent || independent->type == ZV_NONEXISTENT))
        rows = 0;
    // Dependents sit on the leaves only (level 0, the top node counting the levels below it).
    if (dependent && (node->level != 0 || columns == 0))
        rows = 0;
    DssReply reply = done();
    std::vector<int> strings;
    for (int k = 0; k < columns; ++k) {
        int type = dependent ? list->descriptions[k]->type : independent ? independent->type : ZV_NONEXISTENT;
        if (type == ZV_STRING)
            strings.push_back(k);
    }
    // Rows, columns, number of string columns, then the position of each. Two rows of three
    // columns with strings in the middle one read "2 3 1 1"; without rows it is "0 0 0" and
    // nothing follows.
    std::string header = std::to_string(rows) + " " + std::to_string(rows ? columns : 0) + " " +
                         std::to_string(rows ? strings.size() : 0);
    if (rows)
        for (int k : strings)
            header += " " + std::to_string(k);
    reply.lines.push_back(header);
    if (rows == 0)
        return reply;
    // Row after row: column k of row i is at i * columns + k.
    std::vector<ZVdataElement> cells((size_t)(rows * columns));
    std::vector<std::string> table;
    for (long i = 0; i < rows; ++i) {
        ZVdataElement *source = dependent ? ZVdataNode_get_depdata_offset(node, (int)(first + i))
                                          : ZVdataNode_get_indepdata_offset(node, (int)(first + i));
        if (!source)
            return error("point " + std::to_string(first + i) + " cannot be read");
        std::memcpy(&cells[(size_t)(i * columns)], source, (size_t)columns * sizeof(ZVdataElement));
        for (int k : strings) {
            ZVdataElement &cell = cells[(size_t)(i * columns + k)];
            // Read before the cell is cleared below; the text likewise comes from `source`, not
            // from the copy.
            bool present = cell.assigned;
            const char *text = present ? ZVdata_string_text(e->result->control->manager, source + k) : nullptr;
            // A string cell carries no text of its own, only its table index and the assigned
            // mark; the rest goes out as zeros.
            std::memset(&cell, 0, sizeof cell);
            // An unassigned string stays all zero and takes no table entry, so the assigned mark
            // tells it from index 0.
            if (!present)
                continue;
            int32_t index = (int32_t)table.size();
            table.push_back(text ? text : "");
            // The index sits in bytes 4 to 7 of the value, where the reader has to look for it.
            std::memcpy(cell.value.bytes + 4, &index, sizeof index);
            cell.assigned = 1;
        }
    }
    if (!strings.empty()) {
        reply.lines.push_back(std::to_string(table.size()));
        for (const std::string &text : table) {
            // The length comes first so the reader knows how many pieces to join: 9000 characters
            // follow as 4000, 4000 and 1000, and an empty string as length 0 with no piece.
            reply.lines.push_back(std::to_string(text.size()));
            for (size_t at = 0; at < text.size(); at += kStringPiece)
                reply.lines.push_back(text.substr(at, kStringPiece));
        }
    }
    // 5000 cells go out as blocks of 2048, 2048 and 904, each after a line with its count.
    for (size_t at = 0; at < cells.size(); at += kCellsPerMessage) {
        size_t n = std::min(cells.size() - at, (size_t)kCellsPerMessage);
        reply.lines.push_back(std::to_string(n));
        // Raw memory of the elements, built with an explicit length because it can contain zero
        // bytes. Both sides must therefore agree on the layout of ZVdataElement.
        reply.lines.emplace_back(reinterpret_cast<const char *>(&cells[at]), n * sizeof(ZVdataElement));
    }
    // A count of 0 ends the data block.
    reply.lines.push_back("0");
    return reply;
}

} // namespace

// Answers false only for a command that does not begin with "E_", leaving `reply` alone. Otherwise
// it is true, errors included; the `return ..., true` form sets the reply and reports the command
// as handled in one step.
bool dss_expression_command(DssExpressions *state, const DssRoots &roots, const std::vector<std::string> &words,
                            DssReply &reply)
{
    if (words.empty() || words[0].compare(0, 2, "E_") != 0)
        return false;
    const std::string &command = words[0];
    std::string why;
    auto usage = [&](const char *form) { reply = error(std::string("usage: ") + command + " " + form); };
    if (command == "E_create_context" || command == "E_change_dataset") {
        bool change = command == "E_change_dataset";
        if (words.size() != (change ? 4u : 3u))
            return usage(change ? "context directory dataset" : "directory dataset"), true;
        // The new binding is built aside, so a failing E_change_dataset keeps the old one.
        ExprContext bound;
        if (change && !state->context(words[1]))
            return reply = error("no context " + words[1]), true;
        if (!bind_dataset(roots, words[change ? 2 : 1], words[change ? 3 : 2], bound, why))
            return reply = error(why), true;
        bound.used = true;
        bound.client = state->client;
        if (change) {
            // Only the dataset is replaced: the context keeps its number, its client and its
            // notification settings, and its expressions keep their text.
            ExprContext *context = state->context(words[1]);
            context->directory = bound.directory;
            context->name = bound.name;
            for (Expression &e : state->expressions)
                if (e.used && e.context == std::atoi(words[1].c_str()))
                    state->drop_result(e);
            return reply = done(), true;
        }
        // The lowest free number is given out: with 0 and 2 in use the new context is 1.
        size_t slot = 0;
        while (slot < state->contexts.size() && state->contexts[slot].used)
            ++slot;
        if (slot == state->contexts.size())
            state->contexts.push_back(bound);
        else
            state->contexts[slot] = bound;
        return reply = done(std::to_string(slot)), true;
    }
    if (command == "E_delete_context") {
        ExprContext *context = words.size() == 2 ? state->context(words[1]) : nullptr;
        if (!context)
            return reply = error("no context"), true;
        context->used = false;
        return reply = done(), true;
    }
    if (command == "E_dataset_change_notifies" || command == "E_change_context_notifies") {
        ExprContext *context = words.size() == 3 ? state->context(words[1]) : nullptr;
        if (!context || (words[2] != "0" && words[2] != "1"))
            return usage("context 0|1"), true;
        (command == "E_dataset_change_notifies" ? context->dataset_notifies : context->context_notifies) =
            words[2] == "1";
        return reply = done(), true;
    }
    if (command == "E_create_expression") {
        // The text is only stored here; a mistake in it shows at the first evaluation or read.
        if (words.size() != 3 || !state->context(words[1]))
            return usage("context text"), true;
        Expression e;
        e.used = true;
        e.context = std::atoi(words[1].c_str());
        e.text = words[2];
        size_t slot = 0;
        while (slot < state->expressions.size() && state->expressions[slot].used)
            ++slot;
        if (slot == state->expressions.size())
            state->expressions.push_back(e);
        else
            state->expressions[slot] = e;
        return reply = done(std::to_string(slot)), true;
    }
    if (command == "E_resync")
        return reply = done(), true;
    // The commands from here on name an expression in their second word, so that is checked before
    // the command itself; an unknown command with a valid number gets to the last error.
    Expression *e = words.size() >= 2 ? state->expression(words[1]) : nullptr;
    if (!e)
        return reply = error(words.size() >= 2 ? "no expression " + words[1] : "usage: " + command + " expression"),
               true;
    // An expression whose context slot is not in use can only be deleted, as there is no dataset
    // to evaluate it over.
    if (!state->contexts[(size_t)e->context].used && command != "E_delete_expression")
        return reply = error("the expression's context is deleted"), true;
    if (command == "E_change_expression") {
        if (words.size() != 3)
            return usage("expression text"), true;
        e->text = words[2];
        // The result belongs to the old text; the next read evaluates the new one.
        state->drop_result(*e);
        return reply = done(), true;
    }
    // Evaluates afresh even when a result is held, unlike the reading commands.
    if (command == "E_evaluate")
        return reply = evaluate(state, roots, *e, why) ? done() : error(why), true;
    if (command == "E_delete_expression") {
        state->drop_result(*e);
        *e = Expression{};
        return reply = done(), true;
    }
    if (command == "E_get_info") {
        if (!evaluated(state, roots, *e, why))
            return reply = error(why), true;
        ZVvar *v = e->result;
        reply = done();
        // The levels below the top node, which is also the greatest depth node_at accepts: two
        // independents give 1.
        reply.lines.push_back(std::to_string(v->control->independents->count - 1));
        add_attributes(reply.lines, v->attributes);
        add_variable_list(reply.lines, v->control->independents);
        add_variable_list(reply.lines, v->control->dependents);
        add_array_block(reply.lines, v->control->dependents);
        return true;
    }
    if (command == "E_get_number_of_points" || command == "E_get_attrs") {
        if (!evaluated(state, roots, *e, why))
            return reply = error(why), true;
        // There is no first point or count here, so the depth is already the third word, as in
        // "E_get_attrs 0 1 3".
        ZVdataNode *node = node_at(*e, words, 2, why);
        if (!node)
            return reply = error(why), true;
        if (command == "E_get_number_of_points")
            return reply = done(std::to_string(ZVdataNode_point_count(node))), true;
        reply = done();
        // Depth 0 answers the attributes of the whole result variable; a deeper node answers its
        // own.
        add_attributes(reply.lines, node == e->result->top_node ? e->result->attributes : node->attributes);
        return true;
    }
    if (command == "E_read_indep" || command == "E_read_dep")
        return reply = read_reply(state, roots, words, command == "E_read_dep"), true;
    reply = error("unknown command " + command);
    return true;
}
