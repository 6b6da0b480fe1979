// The simulator side of the optimisation package: the callbacks through
// which the package reads the circuit's opt and stat variables and the
// residuals of the goals, sets trial values and asks for one evaluation
// (the child analyses run with their points read, not written, and every
// goal scored on them), and the hooks that write the iteration points.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/optim/optim.h"
#include "analyses/optim/optim_internal.h"
#include "analyses/statistical_controllers.h"
#include "devices/control/opk_spec.h"
#include "gendata/gendata.h"
#include "output/output.h"
#include "parser/alter_count.h"
#include "parser/hierarchy.h"
#include "parser/named_distribution.h"
#include "parser/parse_records.h"
#include "parser/st.h"
#include "sym/sym.h"
#include "utils/param_words.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"
#include "vudovo/vudovo.h"

namespace {

// The goal's values of one evaluation, one per result point inside its
// range variables, in the order the analysis wrote them.
struct GoalPoints {
    std::vector<double> values;
    bool failed = false;
    std::string failure;
};

struct Interface {
    Analysis *analysis = nullptr;
    OpkAnalysisRecord *record = nullptr;
    std::vector<OpkInvar *> list;           // null-terminated for the package
    std::vector<double> values;             // the value field of each listed variable
    std::unordered_map<OpkInvar *, size_t> index;
    std::unordered_map<OpkInvar *, std::vector<OpkInvar *>> tracked; // the copies each listed variable carries
    std::vector<MeasRecord> records;
    std::vector<MeasRecord *> record_list;
    std::vector<std::vector<double>> arrays;
    std::vector<GoalPoints> points;         // per goal
    Analysis *child = nullptr;              // the child analysis running
    bool consume = true;                    // the points of the running child are not written
    OptJob *job = nullptr;
    std::string dump_path;
    bool initial_yield_noted = false;
    std::vector<OpkInvar *> refused_densities; // reported once per list
    // UseShortcut: while `cutting`, the first point of a trial that fails a
    // yield goal sets `cut` and ends that trial's analyses.
    bool cutting = false;
    bool cut = false;
    int trials_cut = 0;
    long points_simulated = 0;
};

Interface state;

// A shadow model built by an earlier Yield or YieldOptim job, kept for a
// later job over the same variables and goals. It is handed over only while
// the circuit is unchanged since the job that built it ended (no alteration
// in between: an outer sweep, an Alter or an Optim putting its best values
// back all count), so the later job judges its trials on a model of the
// same pass region without building it again.
struct KeptShadowModel {
    std::vector<unsigned char> block;
    std::string key;                // the variables and goals it was built over
    unsigned long alterations = 0;  // the circuit's alteration count when kept
    std::string source;             // the analysis that built it
};
KeptShadowModel kept_model;

std::string shadow_model_key();

OpkSpec *spec_of(size_t goal) { return opk_spec_of(state.record->goals[goal]); }

// The shape of a named distribution of a built-in kind the package draws
// by its own routines (a gaussian, a uniform, equally likely values), for
// the ranged variable's present nominal; false for a density by points.
bool named_shape(OpkInvar *v, NamedDistributionShape *shape);

// ---- variables

std::string name_of(const OpkInvar *v)
{
    const char *path = v && v->id.entry ? sym_get_pathname(sym_root_directory(), v->id.entry) : nullptr;
    return path ? path : "";
}

bool evaluate_entry(sym_entry *entry, double *x, const std::string &name, bool report)
{
    ip_pvalue value{};
    int status = entry ? sym_evaluate(&value, entry) : 1;
    bool ok = false;
    if (status == 0 && value.ndims == 0 && value.type == SYM_INTEGER) {
        *x = (double)value.value.i;
        ok = true;
    } else if (status == 0 && value.ndims == 0 && value.type == SYM_REAL) {
        *x = value.value.r;
        ok = true;
    } else if (report) {
        if (status != 0)
            PrintErrorMessages(4, nullptr, "    Error evaluating %s: %s.\n", name.c_str(), sym_message());
        else if (value.ndims != 0)
            PrintErrorMessages(4, nullptr, "    Optimization variable `%s' is an array.\n", name.c_str());
        else
            PrintErrorMessages(4, nullptr, "    Optimization variable `%s' is not real-valued.\n", name.c_str());
    }
    sym_clear_result(&value);
    gsym_status = 0;
    return ok;
}

bool bound_value(const OpkInvarRange *range, int i, double *x)
{
    return range && range->bounds[i] && evaluate_entry(range->bounds[i], x, "", false);
}

bool enabled(const OpkInvarRange *range) { return range && range->parsed && range->parsed->enabled; }

// Yield and YieldOptim draw the stat ranges and score the YieldSpecs.
bool yield_kind() { return state.record && state.record->kind != OpkKind::Optim; }

int alter_variable(OpkInvar *v, double value)
{
    ip_pvalue x{};
    x.type = SYM_REAL;
    x.value.r = value;
    if (ceh_alter(&v->id, &x))
        return 1;
    char number[64];
    std::snprintf(number, sizeof number, "%.15g", value);
    PrintErrorMessages(4, nullptr, "    Cannot set `%s' to %s.\n", name_of(v).c_str(), number);
    return 0;
}

OpkInvar **get_invar_list()
{
    state.list.clear();
    state.values.clear();
    state.index.clear();
    state.tracked.clear();
    state.refused_densities.clear();
    st_table *table = gCircuit ? gCircuit->OpkInvarTable : nullptr;
    if (!table)
        return nullptr;
    std::vector<OpkInvar *> found;
    st_foreach(
        table,
        [](char *, char *item, char *arg) -> st_retval {
            auto *v = reinterpret_cast<OpkInvar *>(item);
            // Optim varies the opt ranges and Yield the stat ranges; a
            // variable whose ranges are all switched off takes no part.
            bool wanted = yield_kind() ? enabled(v->stat) : enabled(v->opt);
            if (wanted)
                reinterpret_cast<std::vector<OpkInvar *> *>(arg)->push_back(v);
            return ST_CONTINUE;
        },
        reinterpret_cast<char *>(&found));
    // The table hashes pointers: the list is put in name order so that runs
    // repeat exactly.
    std::vector<std::pair<std::string, OpkInvar *>> named;
    for (OpkInvar *v : found) {
        named.emplace_back(name_of(v), v);
    }
    std::sort(named.begin(), named.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // Optim gives every call of a subcircuit the value of its first call:
    // the copies of one annotation follow the first one listed.
    std::unordered_map<const ip_range *, const OpkInvarRange *> by_parsed;
    for (auto &[name, v] : named)
        if (v->opt)
            by_parsed[v->opt->parsed] = v->opt;
    // The annotation as the parser wrote it, which every copy goes back to.
    auto root = [&](const OpkInvarRange *r) -> const ip_range * {
        for (int guard = 0; r->origin && by_parsed.count(r->origin) && guard < 1000000; ++guard)
            r = by_parsed[r->origin];
        return r->origin ? r->origin : r->parsed;
    };
    std::unordered_map<const ip_range *, OpkInvar *> first_of;
    for (auto &[name, v] : named) {
        if (!yield_kind() && v->opt) {
            const ip_range *r = root(v->opt);
            auto found = first_of.find(r);
            if (found != first_of.end()) {
                state.tracked[found->second].push_back(v);
                continue;
            }
            first_of[r] = v;
        }
        state.index[v] = state.list.size();
        state.list.push_back(v);
    }
    state.values.assign(state.list.size(), 0.0);
    if (state.list.empty())
        return nullptr;
    state.list.push_back(nullptr);
    return state.list.data();
}

// Tuned after manufacture: a variable with an enabled stat range and an
// enabled opt range marked ppt, in a yield run of PPT_Mode ppt or maxppt.
int is_var_tuneable(OpkInvar *v)
{
    OpkAnalysisRecord *r = state.record;
    if (!yield_kind() || (r->ppt_mode != "ppt" && r->ppt_mode != "maxppt"))
        return 0;
    if (!enabled(v->stat) || !enabled(v->opt) || !v->opt->parsed->ppt)
        return 0;
    r->tune_mode = true;
    return 1;
}

int get_invar_type(OpkInvar *v)
{
    if (!yield_kind() && v->opt)
        return kOpkDeterministic;
    if (!enabled(v->stat))
        return kOpkDeterministic;
    NamedDistributionShape shape;
    switch (v->stat->parsed->distribution) {
    case 2: return kOpkGauss;
    case 3: return kOpkUniform;
    case 4: return kOpkDiscrete;
    case 5:
        if (!named_shape(v, &shape))
            return kOpkPwLin;
        return shape.kind == 2 ? kOpkGauss : shape.kind == 3 ? kOpkUniform : kOpkDiscrete;
    default: return kOpkDeterministic;
    }
}

void get_invar_name(OpkInvar *v, char *name, int size) { std::snprintf(name, (size_t)size, "%s", name_of(v).c_str()); }

double *get_invar_val(OpkInvar *v)
{
    auto found = state.index.find(v);
    if (found == state.index.end())
        return nullptr;
    double &slot = state.values[found->second];
    evaluate_entry(v->id.entry, &slot, name_of(v), true);
    return &slot;
}

double *make_pair(double a, double b)
{
    auto *p = static_cast<double *>(OPK_alloc(2, sizeof(double)));
    if (p) {
        p[0] = a;
        p[1] = b;
    }
    return p;
}

// ---- named distributions: a density held by a dataset data node or
// written as a density built-in of a netlist expression

// The density a named distribution's range holds: a dataset variable
// (first word 101: its first leaf) or the density node of a cell (a node
// begins with a pointer, so its first word is never that odd tag). Null for
// a density built-in's distribution.
constexpr int kDatasetVariableTag = 101;

bool is_built_in_density(const OpkInvarRange *r)
{
    std::vector<double> points;
    NamedDistributionShape shape;
    std::string fault;
    return r && r->distribution &&
           (ceh_named_density(r->distribution, &points, &fault) != 0 ||
            ceh_named_shape(r->distribution, 1.0, &shape, &fault) != 0);
}

ZVdataNode *density_node(const OpkInvarRange *r)
{
    if (!r || !r->distribution || is_built_in_density(r))
        return nullptr;
    ZVdataNode *node = nullptr;
    if (*static_cast<const int *>(r->distribution) == kDatasetVariableTag)
        node = static_cast<ZVvar *>(r->distribution)->top_node;
    else
        node = static_cast<ZVdataNode *>(r->distribution);
    for (int guard = 0; node && node->level > 0 && guard < 64; ++guard)
        node = ZVdataNode_get_subnode(node, 0, 0);
    return node && node->level == 0 ? node : nullptr;
}

// The named-distribution block {reference nominal, mode} of a variable: the
// node's "nominal_value" (the variable's own nominal when the node gives
// none) and 1 (the density's x are factors of the nominal) when its
// "pdf_type" is "T", else 0 (offsets from it). A density built-in gives
// values themselves: offsets from the variable's own nominal, which the
// package adds back.
double *named_distribution_params(OpkInvar *v)
{
    ZVdataNode *node = density_node(v->stat);
    bool built_in = is_built_in_density(v->stat);
    if (!node && !built_in)
        return nullptr;
    double nominal = *get_invar_val(v);
    const char *given = node ? ZVattribute_get_variable(&node->attributes, "nominal_value") : nullptr;
    char *end = nullptr;
    double x = given ? std::strtod(given, &end) : 0;
    if (given && end != given && std::isfinite(x))
        nominal = x;
    const char *type = node ? ZVattribute_get_variable(&node->attributes, "pdf_type") : nullptr;
    auto *p = static_cast<double *>(OPK_alloc(2, sizeof(double)));
    if (!p)
        return nullptr;
    p[0] = nominal;
    *reinterpret_cast<int *>(p + 1) = type && strcasecmp(type, "T") == 0 ? 1 : 0;
    return p;
}

// The (value, density) pairs of a dataset node, point by point, or the
// reason the node holds no density.
const char *node_density_points(ZVdataNode *node, std::vector<double> *points)
{
    const ZVvariableList *dependents = node && node->control ? node->control->dependents : nullptr;
    if (!dependents || dependents->count != 2)
        return "is not a density of values and probabilities";
    int n = ZVdataNode_point_count(node);
    for (int i = 0; i < n; ++i) {
        const ZVdataElement *cells = ZVdataNode_get_depdata_offset(node, i);
        if (!cells || !cells[0].assigned || !cells[1].assigned)
            return "has a point without a value";
        points->push_back(cells[0].value.real);
        points->push_back(cells[1].value.real);
    }
    return ceh_density_fault(points->data(), n);
}

// The (value, density) pairs of the variable's named distribution. One that
// is no density (two real dependents, at least three points, no negative
// density, none at either end) is refused naming the variable.
double *named_distribution_points(OpkInvar *v, int *count)
{
    std::vector<double> points;
    std::string fault;
    const char *problem = nullptr;
    int built_in = v->stat && v->stat->distribution ? ceh_named_density(v->stat->distribution, &points, &fault) : 0;
    if (built_in == 0)
        problem = node_density_points(density_node(v->stat), &points);
    else if (built_in < 0)
        problem = fault.c_str();
    if (problem) {
        // The package asks twice while it builds its job: one message.
        auto &refused = state.refused_densities;
        if (std::find(refused.begin(), refused.end(), v) == refused.end()) {
            refused.push_back(v);
            PrintErrorMessages(kLevelError, nullptr, "    `%s': its named distribution %s.\n", name_of(v).c_str(),
                               problem);
        }
        return nullptr;
    }
    int n = (int)(points.size() / 2);
    auto *list = static_cast<double *>(OPK_alloc(2L * n, sizeof(double)));
    if (!list)
        return nullptr;
    std::copy(points.begin(), points.end(), list);
    *count = n;
    return list;
}

double *get_invar_params(OpkInvar *v)
{
    if (!yield_kind() || !enabled(v->stat))
        return nullptr;
    const OpkInvarRange *r = v->stat;
    NamedDistributionShape shape;
    if (r->parsed->distribution == 5 && named_shape(v, &shape)) {
        // A gaussian's centre and sigma, a uniform's bounds; equally likely
        // values need none.
        auto *p = static_cast<double *>(OPK_alloc(3, sizeof(double)));
        if (!p)
            return nullptr;
        p[0] = shape.kind == 2 ? shape.centre : shape.kind == 3 ? shape.lower : 0;
        p[1] = shape.kind == 2 ? shape.sigma : shape.kind == 3 ? shape.upper : 0;
        *reinterpret_cast<int *>(p + 2) = shape.relative ? 1 : 0;
        return p;
    }
    if (r->parsed->distribution == 5)
        return named_distribution_params(v);
    double n = *get_invar_val(v), x = 0, y = 0;
    bound_value(r, 0, &x);
    bound_value(r, 1, &y);
    int form = r->parsed->form, distribution = r->parsed->distribution;
    double p0 = 0, p1 = 0;
    int relative = 0;
    if (distribution == 2) {
        if (form == RANGE_PLUS_MINUS)
            p0 = n, p1 = x;
        else if (form == RANGE_PLUS_MINUS_PERCENT)
            p0 = n, p1 = n * x / 100, relative = 1;
        else
            p0 = x, p1 = y;
    } else if (distribution == 3) {
        if (form == RANGE_PLUS_MINUS)
            p0 = n - x, p1 = n + x;
        else if (form == RANGE_PLUS_MINUS_PERCENT)
            p0 = n - n * x / 100, p1 = n + n * x / 100, relative = 1;
        else
            p0 = x, p1 = y;
    }
    auto *p = static_cast<double *>(OPK_alloc(3, sizeof(double)));
    if (!p)
        return nullptr;
    p[0] = p0;
    p[1] = p1;
    *reinterpret_cast<int *>(p + 2) = relative;
    return p;
}

double *get_var_constraints(OpkInvar *v)
{
    const OpkInvarRange *r = v->opt;
    if (r && r->parsed->form == RANGE_UNCONSTRAINED)
        return nullptr;
    double n = 0;
    evaluate_entry(v->id.entry, &n, name_of(v), false);
    double lo = n, hi = n;
    if (!r)
        return make_pair(lo, hi);
    double x = 0;
    bool has_x = bound_value(r, 0, &x);
    if (has_x)
        lo = x;
    bound_value(r, 1, &hi);
    switch (r->parsed->form) {
    case RANGE_LOW_HIGH:
        if (lo > hi) {
            PrintErrorMessages(3, nullptr, "   Opt variable range Min > Max. Reversing fields...\n");
            std::swap(lo, hi);
        }
        break;
    case RANGE_PLUS_MINUS: lo = n - std::abs(x), hi = n + std::abs(x); break;
    case RANGE_PLUS_MINUS_PERCENT: lo = n * (1 - std::abs(x) / 100), hi = n * (1 + std::abs(x) / 100); break;
    case RANGE_TIMES_DIVIDE:
        if (std::abs(x) > 1)
            lo = n / std::abs(x), hi = n * std::abs(x);
        break;
    default: break;
    }
    return make_pair(lo, hi);
}

// A stepped list a, a + c, ... up to b, counted in integers with a tolerance
// so that 0 to 1.1 by 0.1 gives 12 values and b appears once. A step of 0 or
// less, or a maximum below the minimum, is refused naming the variable.
double *stepped_list(OpkInvar *v, const OpkInvarRange *r, int *count)
{
    double a = 0, b = 0, c = 0;
    if (!bound_value(r, 0, &a) || !bound_value(r, 1, &b) || !bound_value(r, 2, &c))
        return nullptr;
    std::string name = name_of(v);
    if (!(c > 0) || b < a) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    The discrete range of `%s' needs a positive step and a maximum not below its minimum.\n",
                           name.c_str());
        return nullptr;
    }
    double steps = (b - a) / c;
    double whole = std::floor(steps + 1e-9);
    if (whole > 1e8) {
        PrintErrorMessages(kLevelError, nullptr, "    The discrete range of `%s' has more than 1e8 values.\n",
                           name.c_str());
        return nullptr;
    }
    long n = (long)whole + 1;
    bool end_apart = std::abs(a + whole * c - b) > 1e-9 * std::max(std::abs(b), c);
    if (end_apart)
        ++n;
    auto *list = static_cast<double *>(OPK_alloc(n, sizeof(double)));
    if (!list)
        return nullptr;
    for (long i = 0; i < n - 1; ++i)
        list[i] = a + (double)i * c;
    list[n - 1] = b;
    *count = (int)n;
    return list;
}

double *get_discrete_list(OpkInvar *v, int *count)
{
    *count = 0;
    if (!yield_kind()) {
        if (v->opt && v->opt->parsed->form == RANGE_LOW_HIGH_STEP)
            return stepped_list(v, v->opt, count);
        return nullptr;
    }
    if (enabled(v->stat) && v->stat->parsed->distribution == 4 && v->stat->parsed->form == RANGE_LOW_HIGH_STEP)
        return stepped_list(v, v->stat, count);
    NamedDistributionShape shape;
    if (enabled(v->stat) && v->stat->parsed->distribution == 5 && named_shape(v, &shape)) {
        if (shape.kind != 4)
            return nullptr;
        auto *list = static_cast<double *>(OPK_alloc((long)shape.values.size(), sizeof(double)));
        if (!list)
            return nullptr;
        std::copy(shape.values.begin(), shape.values.end(), list);
        *count = (int)shape.values.size();
        return list;
    }
    if (enabled(v->stat) && v->stat->parsed->distribution == 5)
        return named_distribution_points(v, count);
    return nullptr;
}

bool named_shape(OpkInvar *v, NamedDistributionShape *shape)
{
    const OpkInvarRange *r = v->stat;
    if (!r || !r->distribution)
        return false;
    double nominal = 0;
    evaluate_entry(v->id.entry, &nominal, name_of(v), false);
    std::string fault;
    int found = ceh_named_shape(r->distribution, nominal, shape, &fault);
    if (found < 0) {
        // Refused at load already; a nominal that moved since may still
        // spoil it (a tolerance around it), reported once per list.
        auto &refused = state.refused_densities;
        if (std::find(refused.begin(), refused.end(), v) == refused.end()) {
            refused.push_back(v);
            PrintErrorMessages(kLevelError, nullptr, "    `%s': its named distribution %s.\n", name_of(v).c_str(),
                               fault.c_str());
        }
    }
    return found == 1;
}

// A named gaussian's own centre (from the nominal), limits and band.
int get_invar_gauss_shape(OpkInvar *v, OpkGaussShape *out)
{
    NamedDistributionShape shape;
    if (!yield_kind() || !enabled(v->stat) || v->stat->parsed->distribution != 5 || !named_shape(v, &shape) ||
        shape.kind != 2)
        return 0;
    double nominal = 0;
    evaluate_entry(v->id.entry, &nominal, name_of(v), false);
    *out = OpkGaussShape{shape.centre - nominal, shape.lower, shape.upper, shape.band_lower, shape.band_upper,
                         shape.band ? 1 : 0};
    return 1;
}

// ---- goals: the points the children write

bool names_match(const char *slot_name, const std::string &wanted)
{
    if (!slot_name)
        return false;
    if (wanted == slot_name)
        return true;
    // A node voltage may be named with its v() form.
    return wanted.size() > 3 && (wanted.compare(0, 2, "v(") == 0 || wanted.compare(0, 2, "V(") == 0) &&
           wanted.back() == ')' && wanted.substr(2, wanted.size() - 3) == slot_name;
}

bool point_value(sweep *head, void *const *solution, const std::string &name, std::complex<double> *out)
{
    for (int slot = 0; slot < head->slot_count && slot < kSolutionSlotCount; ++slot) {
        const out_solution_descriptor &d = head->slots[slot];
        if (d.count == 0 || !solution[slot] || (d.flags & (kOutString | kOutByte16)))
            continue;
        for (int j = 0; j < d.count; ++j) {
            if (!d.names || !names_match(d.names[j], name))
                continue;
            int at = d.indices ? d.indices[j] : j;
            const double *values = static_cast<const double *>(solution[slot]);
            *out = (d.flags & kOutComplex) ? std::complex<double>(values[2 * at], values[2 * at + 1])
                                           : std::complex<double>(values[at], 0);
            return true;
        }
    }
    return false;
}

bool sweep_value(sweep *head, const std::string &name, double *x)
{
    for (out_sweep *s = head->sweep_parameters; s; s = s->next) {
        const char *v = s->variable_name;
        if (!v)
            continue;
        const char *dot = std::strrchr(v, '.');
        if (name == v || (dot && name == dot + 1)) {
            *x = s->value[0];
            return true;
        }
    }
    return false;
}

bool inside(const OpkGoalRange &r, double x)
{
    auto near = [](double bound, double value) { return std::abs(bound - value) <= 1e-9 + 1e-9 * std::abs(bound); };
    if (r.maximum_given && x > r.maximum && !near(r.maximum, x))
        return false;
    if (r.minimum_given && x < r.minimum && !near(r.minimum, x))
        return false;
    return true;
}

// The observer's answer that takes a point and ends the analysis's sweep
// (the write then answers kOutSweepCut), as a failed trial asks.
constexpr int kObserverEndsSweep = 2;

// True when the goal's value fails one of its bounds as the worst-case
// error of a Monte Carlo trial scores it (a weighted residual above 0).
bool fails_spec(const OpkSpec *s, double value)
{
    double weight = s->weight;
    if ((s->flags & kSpecMin) && weight * (s->minimum - value) > 0)
        return true;
    return (s->flags & kSpecMax) && weight * (value - s->maximum) > 0;
}

int observe_point(sweep *head, void *const *solution)
{
    if (!state.record || !head)
        return 0;
    if (state.cutting) {
        ++state.points_simulated;
        // A trial already failed: every further point ends its sweep.
        if (state.cut)
            return kObserverEndsSweep;
    }
    for (size_t g = 0; g < state.record->goals.size(); ++g) {
        OpkSpec *s = spec_of(g);
        GoalPoints &points = state.points[g];
        if (!s || s->analysis != state.child || points.failed)
            continue;
        bool keep = true;
        std::vector<const OpkGoalRange *> ranges;
        if (!s->range.name.empty())
            ranges.push_back(&s->range);
        for (const OpkGoalRange &r : s->indexed_ranges)
            ranges.push_back(&r);
        for (const OpkGoalRange *r : ranges) {
            double x = 0;
            if (!sweep_value(head, r->name, &x)) {
                points.failed = true;
                points.failure = "  OptimGoal/YieldSpec independent variable `" + r->name + "' not found in result data...\n";
                break;
            }
            keep = keep && inside(*r, x);
        }
        if (points.failed || !keep)
            continue;
        double value = 0;
        if (!evaluate_goal_expression(s->expression, [&](const std::string &name, std::complex<double> *out) {
                return point_value(head, solution, name, out);
            }, &value)) {
            points.failed = true;
            points.failure = "  Optimization/Statistics Error: Please check for valid `Expr' field in "
                             "OptimGoal/YieldSpec item\n";
            continue;
        }
        points.values.push_back(value);
        if (state.cutting && !state.cut && fails_spec(s, value)) {
            state.cut = true;
            ++state.trials_cut;
        }
    }
    if (state.cut)
        return kObserverEndsSweep;
    return state.consume ? 1 : 0;
}

// Runs every child analysis once with its points read by the goals; the
// points are written only when `write` is set and the analysis saves its
// solutions.
void analyze_children(bool quiet, bool write)
{
    CircuitData *data = gCircuit;
    OpkAnalysisRecord *r = state.record;
    for (GoalPoints &p : state.points)
        p = GoalPoints{};
    int saved_quiet = data->Quiet;
    if (quiet)
        data->Quiet = 1;
    state.consume = !write || !r->save_solutions;
    // The children define their results as the selection before the
    // analysis narrowed it, so that the goals find them.
    std::vector<int> narrowed;
    if (data->OutputSelection && r->saved_selection.size() == kOutputSelectionCount) {
        narrowed.assign(data->OutputSelection, data->OutputSelection + kOutputSelectionCount);
        std::copy(r->saved_selection.begin(), r->saved_selection.end(), data->OutputSelection);
    }
    out_set_point_observer(observe_point);
    state.cut = false;
    for (Analysis *child : r->children) {
        if (data->ErrorLevel >= 4 || state.cut)
            break;
        state.child = child;
        ++data->ControllerNesting;
        run_control_analyze(child, r->name.c_str(), r->point_label.c_str(), r->current_point + 1,
                            (r->kind == OpkKind::Optim ? r->max_iters : r->num_iters) + 1);
        --data->ControllerNesting;
    }
    state.child = nullptr;
    out_set_point_observer(nullptr);
    // A child whose points were read and not written leaves its result
    // names defined on the sweep head (a written plot frees them at its
    // close): they are dropped, so that the next point written under the
    // analysis's sweep carries only its own. Only the slots the head holds
    // can carry names; defining the others empty would grow the head slot by
    // slot at every evaluation.
    if (state.consume)
        if (sweep *head = out_sweep_head())
            for (int slot = 0; slot < head->slot_count && slot < kSolutionSlotCount; ++slot)
                if (head->slots[slot].count > 0)
                    out_define_solution(slot, 0, 0, 0, nullptr, nullptr, 0, 1, 0, nullptr);
    if (!narrowed.empty())
        std::copy(narrowed.begin(), narrowed.end(), data->OutputSelection);
    data->Quiet = saved_quiet;
}

// The residuals of the last evaluation, point by point; the counting pass
// (expected counts 0) only learns the counts.
bool fill_residuals(bool counting)
{
    size_t next = 0;
    for (size_t g = 0; g < state.record->goals.size(); ++g) {
        OpkSpec *s = spec_of(g);
        const GoalPoints &p = state.points[g];
        const char *path = instance_path_of(state.record->goals[g]);
        if (p.failed) {
            PrintErrorMessages(kLevelError, nullptr, "%sCheck the following device: \n   %s\n", p.failure.c_str(), path);
            return false;
        }
        int records = ((s->flags & kSpecMin) ? 1 : 0) + ((s->flags & kSpecMax) ? 1 : 0);
        for (int k = 0; k < records; ++k) {
            MeasRecord &m = state.records[next + (size_t)k];
            if (counting) {
                m.count = (int)p.values.size();
                continue;
            }
            if ((int)p.values.size() > m.expected_count) {
                PrintErrorMessages(kLevelError, nullptr, "  OptimGoal/YieldSpec number of residuals changed.\n");
                return false;
            }
            m.count = (int)p.values.size();
            for (int i = 0; i < m.count; ++i) {
                double v = p.values[(size_t)i];
                m.values[i] = v;
                m.residuals[i] = m.sense == 0 ? m.bound - v : m.sense == 1 ? v - m.bound : std::abs(m.bound - v);
            }
        }
        next += (size_t)records;
    }
    return true;
}

bool write_sweep_point(int slot, const std::vector<std::string> &names, const std::vector<double> &values);

// The goal values of the last evaluation as one point of the output
// variables under the analysis's sweep, so that each carries the trial or
// iteration index: a goal of one result point under its instance name, one
// of several points as name[1], name[2], ...
bool write_goal_values()
{
    std::vector<std::string> names;
    std::vector<double> values;
    for (size_t g = 0; g < state.record->goals.size(); ++g) {
        std::string name = instance_path_of(state.record->goals[g]);
        const std::vector<double> &v = state.points[g].values;
        for (size_t i = 0; i < v.size(); ++i) {
            names.push_back(v.size() == 1 ? name : name + "[" + std::to_string(i + 1) + "]");
            values.push_back(v[i]);
        }
    }
    return write_sweep_point(25, names, values);
}

int simulate_once()
{
    // Each evaluation is a point of the package's loops: kills and
    // interrupts are honoured here whatever the children check.
    SimCheck();
    OpkAnalysisRecord *r = state.record;
    // A Yield stays running through its trials (each trial's solutions are
    // written at its mcTrial point when it saves them) but its children
    // run quietly.
    state.cutting = r->shortcut;
    analyze_children(!r->running || r->kind == OpkKind::Yield, r->running);
    state.cutting = false;
    if (gCircuit->ErrorLevel >= 4 || !fill_residuals(false))
        return 0;
    return !r->saving_goals || write_goal_values() ? 1 : 0;
}

MeasRecord **get_residual_list()
{
    OpkAnalysisRecord *r = state.record;
    state.records.clear();
    state.record_list.clear();
    state.arrays.clear();
    state.points.assign(r->goals.size(), GoalPoints{});
    if (r->goals.empty())
        return nullptr;
    for (InstKnot *goal : r->goals) {
        OpkSpec *s = opk_spec_of(goal);
        for (int sense = 0; sense < 2; ++sense) {
            if (!(s->flags & (sense == 0 ? kSpecMin : kSpecMax)))
                continue;
            MeasRecord m{};
            m.sense = sense;
            m.bound = sense == 0 ? s->minimum : s->maximum;
            m.goal = s;
            m.goal_name = instance_path_of(goal);
            if (yield_kind() && r->ppt_mode == "maxppt")
                m.flags = 8;
            state.records.push_back(m);
        }
    }
    // The first run is the counting run: written at the first point when the
    // analysis asks for its solutions.
    r->running = true;
    analyze_children(false, true);
    // Optim and YieldOptim run their evaluations silent until an
    // improvement; a Yield writes every trial.
    r->running = r->kind == OpkKind::Yield;
    if (gCircuit->ErrorLevel >= 4 || !fill_residuals(true))
        return nullptr;
    state.arrays.resize(2 * state.records.size());
    for (size_t i = 0; i < state.records.size(); ++i) {
        MeasRecord &m = state.records[i];
        if (m.count == 0) {
            PrintErrorMessages(3, nullptr, "   OptimGoal/YieldSpec has no valid outputs.\n");
            PrintErrorMessages(kLevelError, nullptr, "    Goal `%s' found no result point of analysis `%s'.\n",
                               m.goal_name, m.goal->analysis_name.c_str());
            return nullptr;
        }
        m.expected_count = m.count;
        state.arrays[2 * i].assign((size_t)m.count, 0.0);
        state.arrays[2 * i + 1].assign((size_t)m.count, 0.0);
        m.residuals = state.arrays[2 * i].data();
        m.values = state.arrays[2 * i + 1].data();
        state.record_list.push_back(&m);
    }
    state.record_list.push_back(nullptr);
    // The first run's goal values are those of the first point, 0.
    r->saving_goals = r->kind == OpkKind::Optim ? r->save_goals : r->save_specs;
    if (!fill_residuals(false) || (r->saving_goals && !write_goal_values()))
        return nullptr;
    // A Yield keeps saving its specifications' values at every trial; one
    // judged on a yield model simulates only to fit the model, and those
    // points are no trials.
    r->saving_goals = r->saving_goals && r->kind == OpkKind::Yield && r->shadow_model == "none";
    RNG_PutSeed(r->seed_given ? (unsigned)r->seed : (unsigned)std::time(nullptr));
    srand48((long)RNG_GetSeed());
    return state.record_list.data();
}

int opt_algorithm()
{
    OpkAnalysisRecord *r = state.record;
    bool yield = r->kind == OpkKind::Yield;
    if (yield || r->kind == OpkKind::YieldOptim) {
        if (r->shadow_model == "mfp")
            return yield ? kOpkMfpYield : kOpkMfpCentring;
        if (r->shadow_model == "zvsm")
            return yield ? kOpkShadowYield : kOpkShadowCentring;
        return yield ? kOpkMonteCarlo : kOpkCentring;
    }
    return optim_type_id(r->optim_type);
}

int ef_type()
{
    OpkAnalysisRecord *r = state.record;
    if (r->kind != OpkKind::Optim)
        return kOpkL2;
    return error_form_id(r->optim_type, r->error_form, true);
}

int put_invar(OpkInvar *v, double *value)
{
    int ok = alter_variable(v, *value);
    auto copies = state.tracked.find(v);
    if (copies != state.tracked.end())
        for (OpkInvar *copy : copies->second)
            ok = ok && alter_variable(copy, *value);
    if (ok) {
        auto found = state.index.find(v);
        if (found != state.index.end())
            state.values[found->second] = *value;
    }
    return ok;
}

bool alter_builtin(const char *name, int value)
{
    ceh_id id{};
    std::string text = name;
    ceh_name_to_id(nullptr, text.data(), &id);
    ip_pvalue x{};
    x.type = SYM_INTEGER;
    x.value.i = value;
    return id.kind != 0 && ceh_alter(&id, &x);
}

void set_sweep_value(int value)
{
    ip_pvalue x{};
    x.type = SYM_INTEGER;
    x.value.i = value;
    out_set_sweep_value(state.record->sweep, &x);
}

// One point of `slot` written directly under the analysis's sweep: the
// sweep is opened again after it, so that the next point, of other names,
// starts a plot of its own with the same trial or iteration index.
bool write_sweep_point(int slot, const std::vector<std::string> &names, const std::vector<double> &values)
{
    OpkAnalysisRecord *r = state.record;
    if (!write_named_point(slot, names, values))
        return false;
    if (!r->sweep)
        return true;
    r->sweep = out_reopen_sweep(r->sweep, r->sweep->counter - 1);
    if (!r->sweep)
        PrintErrorMessages(kLevelError, nullptr, "    Cannot open the sweep of `%s' again.\n", r->name.c_str());
    return r->sweep != nullptr;
}

// The listed variables as one point of slot 26 of the analysis's sweep.
int write_variables_point()
{
    std::vector<std::string> names;
    std::vector<double> values;
    for (OpkInvar *v : state.list)
        if (v) {
            names.push_back(name_of(v));
            values.push_back(state.values[state.index[v]]);
        }
    return write_sweep_point(26, names, values) ? 1 : 0;
}

std::string shadow_model_key()
{
    std::string key;
    for (OpkInvar *v : state.list)
        if (v)
            key += name_of(v) + '\x1f' + std::to_string(get_invar_type(v)) + '\x1e';
    key += '\x1d';
    for (InstKnot *goal : state.record->goals) {
        const char *path = instance_path_of(goal);
        key += std::string(path ? path : "") + '\x1e';
    }
    return key;
}

// Before the algorithm of a zvsm job: the kept model when it fits.
void hand_kept_shadow_model(OpkAnalysisRecord *r)
{
    if (r->shadow_model != "zvsm" || kept_model.block.empty() ||
        kept_model.alterations != ceh_alteration_count() || kept_model.key != shadow_model_key())
        return;
    void *copy = std::malloc(kept_model.block.size());
    if (!copy)
        return; // the model is built instead
    std::memcpy(copy, kept_model.block.data(), kept_model.block.size());
    if (OPK_put_macro_model(copy, static_cast<long>(kept_model.block.size())) && r->status_level > 0)
        status_printf("    `%s' uses the shadow model of `%s': the circuit is unchanged since it was built.\n",
                      r->name.c_str(), kept_model.source.c_str());
}

// After a zvsm job: its model (the one it built, or the one it was handed)
// is kept with the circuit's state at the end of the job.
void keep_shadow_model(OpkAnalysisRecord *r, bool ok)
{
    // A block handed in and not consumed goes now.
    OPK_put_macro_model(nullptr, 0);
    if (r->shadow_model != "zvsm")
        return;
    kept_model = KeptShadowModel{};
    const auto *block = static_cast<const unsigned char *>(OPK_get_macro_model());
    if (!ok || !block)
        return;
    int32_t length = 0;
    std::memcpy(&length, block, sizeof length);
    if (length <= 0)
        return;
    kept_model.block.assign(block, block + length);
    kept_model.key = shadow_model_key();
    kept_model.alterations = ceh_alteration_count();
    kept_model.source = r->name;
}

int after_build_state()
{
    OpkAnalysisRecord *r = state.record;
    state.job = OPK_get_OP_state();
    r->variables.clear();
    r->initial_values.clear();
    for (OpkInvar *v : state.list)
        if (v) {
            r->variables.push_back(v);
            double *x = get_invar_val(v);
            r->initial_values.push_back(x ? *x : 0);
        }
    if (r->kind == OpkKind::Optim) {
        if (r->save_optim_vars && !write_variables_point())
            return 0;
        r->running = false;
        if (r->status_level > 0)
            print_optim_status(r);
        return 1;
    }
    if (r->save_rand_vars && !write_variables_point())
        return 0;
    hand_kept_shadow_model(r);
    if (r->kind == OpkKind::YieldOptim) {
        r->running = false;
        return 1;
    }
    if (!alter_builtin("mcTrial", 1)) {
        PrintErrorMessages(kLevelError, nullptr, "  Yield setup: Can't alter builtin `mcTrial'\n");
        return 0;
    }
    set_sweep_value(1);
    state.record->point_label = "mcTrial=1";
    return 1;
}

// The yield of the last Monte Carlo run of the centring. The initial yield
// is the first run's, measured before any move: later runs before the first
// improvement may have measured moved designs already.
void note_counts(OpkAnalysisRecord *r)
{
    r->yield = OPK_get_yield();
    r->passed = (int)OPK_get_num_pass();
    r->failed = (int)OPK_get_num_fail();
    if (r->tune_mode) {
        r->tuned = (int)(unsigned)(OPK_get_tune_suc_rate() * r->failed + 0.5);
        int trials = r->passed + r->failed;
        r->post_tune_yield = trials > 0 ? (r->tuned + r->passed) * 100.0 / trials : 0;
    }
}

void note_yield(OpkAnalysisRecord *r, bool initial)
{
    note_counts(r);
    if (initial && !state.initial_yield_noted) {
        r->initial_yield = r->yield;
        state.initial_yield_noted = true;
    }
}

int before_iteration()
{
    OpkAnalysisRecord *r = state.record;
    if (r->kind == OpkKind::YieldOptim)
        note_yield(r, true);
    return 1;
}

// After every trial of a yield or centring run: trials judged on a yield
// model run no simulation that would check for an interrupt or a kill.
int after_trial()
{
    SimCheck();
    return gCircuit->ErrorLevel < 4 ? 1 : 0;
}

int after_iteration()
{
    OpkAnalysisRecord *r = state.record;
    if (r->kind != OpkKind::Yield)
        return 1;
    int t = (int)OPK_get_trial_count();
    note_counts(r);
    print_yield_status(r, t, (int)OPK_get_num_trials());
    r->current_point = t;
    // The label the next trial's plots carry, as their mcTrial value does.
    r->point_label = "mcTrial=" + std::to_string(t + 1);
    if (r->save_rand_vars && !write_variables_point())
        return 0;
    alter_builtin("mcTrial", t + 1);
    set_sweep_value(t + 1);
    // Trials judged on a yield model run no simulation that would check.
    SimCheck();
    return 1;
}

// The improved design is simulated once more at its best values with its
// results written at the present optIter point.
void simulate_best_written(OpkAnalysisRecord *r)
{
    r->saving_goals = r->kind == OpkKind::Optim ? r->save_goals : r->save_specs;
    r->running = true;
    OPK_load_last_improve_invars();
    simulate_once();
    r->running = false;
    r->saving_goals = false;
}

int after_improve()
{
    OpkAnalysisRecord *r = state.record;
    int iteration = (int)OPK_get_iteration_num();
    alter_builtin("optIter", iteration);
    r->current_point = iteration;
    r->point_label = "optIter=" + std::to_string(iteration);
    set_sweep_value(iteration);
    if (r->kind == OpkKind::Optim) {
        simulate_best_written(r);
        if (r->status_level > 3)
            print_optim_status(r);
        if (r->save_optim_vars && !write_variables_point())
            return 0;
    } else if (r->kind == OpkKind::YieldOptim) {
        // The centred design's best values are its nominals, not the last
        // draw of its Monte Carlo run.
        note_yield(r, false);
        simulate_best_written(r);
        if (r->status_level > 3)
            print_yield_optim_status(r);
        if (r->save_rand_vars && !write_variables_point())
            return 0;
    }
    return 1;
}

int before_return()
{
    OpkAnalysisRecord *r = state.record;
    // The best values are recorded whatever SetBestValues says; the setting
    // decides only what the circuit keeps afterwards.
    r->best_values.clear();
    if (state.job)
        for (OpkInvar *v : r->variables) {
            double x = 0;
            OPK_get_invar_slot(1, v, &x);
            r->best_values.push_back(x);
        }
    bool keep_best = r->kind == OpkKind::Yield || r->set_best_values;
    if (keep_best) {
        OPK_load_last_improve_invars();
    } else {
        for (size_t i = 0; i < r->variables.size(); ++i) {
            double x = r->initial_values[i];
            put_invar(r->variables[i], &x);
        }
    }
    if (r->kind == OpkKind::YieldOptim)
        simulate_once();
    if (r->kind == OpkKind::Optim) {
        simulate_once();
        r->iterations = (int)OPK_get_iteration_num();
        r->function_evaluations = (int)OPK_get_function_eval_num();
        double *last = OPK_get_ef_iter((unsigned)r->iterations);
        double *first = OPK_get_ef_iter(0);
        r->final_ef = last ? *last : 0;
        r->initial_ef = first ? *first : 0;
    } else {
        // A centring whose first run passed (or failed) every trial ends
        // without an iteration: that run's yield is the initial one too.
        note_yield(r, r->kind == OpkKind::YieldOptim);
    }
    // How the optimiser ended: its status text when it stopped at zero
    // gradients or at the goal, else the iteration limit when it used it up.
    int code = OPK_get_status_code();
    r->end_code = 0;
    bool ended_by_status = code == kOpkZeroGradients || code == kOpkMathError;
    if (ended_by_status || (r->kind == OpkKind::Optim && code == kOpkGoalAchieved)) {
        status_printf("\n\nVudOvo Status: %s...\n", OPK_get_status_string());
        r->end_code = code;
    } else if (r->kind == OpkKind::Optim && r->max_iters > 0 && r->iterations >= r->max_iters) {
        status_printf("\n\nVudOvo Status: Optimization termination due to iteration limit...\n");
        r->end_code = kOpkIterationLimit;
    }
    OPK_free_job_rec(state.job);
    state.job = nullptr;
    state.records.clear();
    state.record_list.clear();
    state.arrays.clear();
    return 1;
}

// A bound of the ranges the run varies that is no finite number (an
// expression that overflows) leaves the search no interval: each such
// variable is named and the run refused before it starts.
bool range_bounds_finite()
{
    bool finite = true;
    OpkInvar **list = get_invar_list();
    for (; list && *list; ++list) {
        const OpkInvarRange *r = yield_kind() ? (*list)->stat : (*list)->opt;
        for (int i = 0; i < 3; ++i) {
            double x = 0;
            if (bound_value(r, i, &x) && !std::isfinite(x)) {
                PrintErrorMessages(kLevelError, nullptr, "   %s variable range bound of `%s' is not a finite number.\n",
                                   yield_kind() ? "Stat" : "Opt", name_of(*list).c_str());
                finite = false;
                break;
            }
        }
    }
    return finite;
}

OpkSimulatorSide simulator_side()
{
    OpkSimulatorSide side{};
    side.GetInVarList = get_invar_list;
    side.GetInVarType = get_invar_type;
    side.GetInVarName = get_invar_name;
    side.GetInVarVal = get_invar_val;
    side.GetInVarParams = get_invar_params;
    side.GetVarConstraints = get_var_constraints;
    side.IsVarTuneable = is_var_tuneable;
    side.GetDiscreteList = get_discrete_list;
    side.GetInVarGaussShape = get_invar_gauss_shape;
    side.GetResidualList = get_residual_list;
    side.GetResidualType = [](MeasRecord *) { return 21; };
    side.GetSimIndex = [](MeasRecord *) { return 1; };
    side.GetResidualWeight = [](MeasRecord *m) { return m->goal ? m->goal->weight : 1.0; };
    side.GetResidualVal = [](MeasRecord *m) { return m; };
    side.GetOptAlgorithm = opt_algorithm;
    side.GetEFTermination = []() { return state.record->kind == OpkKind::Optim ? state.record->desired_error : 0.0; };
    side.GetEFType = ef_type;
    side.GetPIndx = []() { return state.record->kind == OpkKind::Optim ? state.record->p_index : 2; };
    side.GetOptNumIterations = []() {
        return state.record->kind == OpkKind::Optim ? state.record->max_iters : state.record->num_iters;
    };
    side.CheckSimErrors = []() { return 3; };
    side.PutInVar = put_invar;
    side.Simulate = [](int) { return simulate_once(); };
    side.DoAftBuildState = after_build_state;
    side.DoB4Iter = before_iteration;
    side.DoAftIter = after_iteration;
    side.DoAftTrial = after_trial;
    side.DoAftImprove = after_improve;
    side.DoB4OptReturn = before_return;
    return side;
}

} // namespace

bool package_yield_trial_cut() { return state.cutting && state.cut; }

int SIMStartOptimization(Analysis *analysis)
{
    state = Interface{};
    state.analysis = analysis;
    state.record = static_cast<OpkAnalysisRecord *>(analysis->private_record);
    state.record->tune_mode = false;
    state.record->tuned = 0;
    state.record->post_tune_yield = 0;
    if (!range_bounds_finite()) {
        if (gCircuit->ErrorLevel < 4)
            gCircuit->ErrorLevel = 5;
        state = Interface{};
        return 0;
    }
    OPK_install_simulator_side(simulator_side());
    OPK_set_mc_dump_path(state.record->kind == OpkKind::Yield ? mc_dump_path().c_str() : nullptr);
    OPK_set_mfp_dump_path(state.record->kind == OpkKind::Yield ? mfp_dump_path().c_str() : nullptr);
    int ok = OPK_start_up();
    OPK_set_mc_dump_path(nullptr);
    OPK_set_mfp_dump_path(nullptr);
    const char *note = state.record->shadow_model != "none" ? OPK_get_model_note() : nullptr;
    // The package's processing error after a run: a yield model that could
    // not be used (its note says why) or a dump that could not be written.
    bool processing_failed = ok && OPK_get_OP_errors() == 3;
    if (note)
        PrintErrorMessages(processing_failed ? kLevelError : 3, nullptr, "    `%s': %s.\n",
                           state.record->name.c_str(), note);
    if (processing_failed && note) {
        ok = 0;
    } else if (processing_failed) {
        bool model = state.record->shadow_model == "mfp";
        PrintErrorMessages(kLevelError, nullptr, "    Cannot write the %s dump `%s'.\n", model ? "MFP model's" : "Monte Carlo",
                           model ? mfp_dump_path().c_str() : mc_dump_path().c_str());
        ok = 0;
    }
    if (!ok) {
        if (gCircuit->ErrorLevel < 4)
            gCircuit->ErrorLevel = 5;
        std::string status = OPK_get_status_string();
        const char *hint = "";
        if (status == "Void get contract on input variables" || status == "No input variables given to VudOvo")
            hint = "Unable to locate any Optimization/Statistics variable(s)...\n";
        else if (status == "Void get contract on residuals")
            hint = "Unable to locate any OptimGoal/YieldSpec device(s)...\n";
        else if (status == "VudOvo Memory Allocation Error")
            hint = "Optimization/Statistics unable to allocate memory...\n";
        PrintErrorMessages(kLevelError, nullptr, "VudOvo Error: %s", hint);
        if (OptJob *job = OPK_get_OP_state()) {
            OPK_put_OP_state(nullptr);
            OPK_free_job_rec(job);
        }
    }
    out_set_point_observer(nullptr);
    if (ok && state.record->shortcut && state.record->status_level > 0)
        status_printf("    UseShortcut of `%s': %d failed trials ended early, %ld analysis points simulated.\n",
                      state.record->name.c_str(), state.trials_cut, state.points_simulated);
    keep_shadow_model(state.record, ok != 0);
    state.record->saving_goals = false;
    state.record = nullptr;
    state.analysis = nullptr;
    return ok;
}

void reinit_OPintf()
{
    state = Interface{};
    kept_model = KeptShadowModel{};
    reinit_vudovo();
}

bool optim_entry_value(sym_entry *entry, double *x, const std::string &name, bool report)
{
    return evaluate_entry(entry, x, name, report);
}

bool optim_point_value(sweep *head, void *const *solution, const std::string &name, std::complex<double> *out)
{
    return point_value(head, solution, name, out);
}

bool optim_sweep_value(sweep *head, const std::string &name, double *x)
{
    return sweep_value(head, name, x);
}
