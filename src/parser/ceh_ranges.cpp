// Optimisation, statistics and design-of-experiment ranges of netlist values:
// while the hierarchy is built, each enabled range of a value becomes a record
// whose bounds are engine expressions, hung on the value's OpkInvar, which the
// optimiser and the yield control read from the circuit's table.
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "utils/records.h"
#include "parser/ceh_internal.h"
#include "parser/named_distribution.h"
#include "parser/parse_records.h"
#include "parser/st.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// First word of the record a named distribution's data expression evaluates to.
constexpr int kDistributionRecordTag = 101;
constexpr int kNamedDistribution = 5;
constexpr int kNominalNotConstant = 9;

// The records live, at stable addresses, until ceh_free_opk_invars.
struct RangeStore {
    std::deque<OpkInvar> invars;
    std::deque<OpkInvarRange> ranges;
    std::deque<ip_range> copies;
    std::deque<ip_exprdef> parameter_definitions;
    std::deque<std::string> parameter_paths;
    std::unordered_map<const ip_range *, OpkInvarRange *> encoded;
};
RangeStore store;

const char *const bound_words[3] = {"", "maximum", "step"};

ip_range **range_slot(ip_exprdef *e, int kind)
{
    return kind == 1 ? &e->opt_range : kind == 2 ? &e->stat_range : &e->doe_range;
}

bool is_enabled(const ip_range *range) { return range && range->enabled; }

std::string path_of(const sym_entry *entry)
{
    const char *path = entry ? sym_get_pathname(sym_root_directory(), entry) : nullptr;
    return path ? path : "";
}

// The engine entry whose value the definition gives, as the loader recorded
// it. Looking the name up again instead would depend on which directory is
// current and on what else carries that name there.
sym_entry *entry_of(const ip_exprdef *e) { return e->loaded ? e->entry : nullptr; }

NamedDensityReader density_reader = nullptr;
NamedShapeReader shape_reader = nullptr;

// A named distribution: its name must resolve to an expression evaluating to
// a dataset variable or to a density built-in's distribution, whose address
// then stands in for the name. A name that fails to evaluate or a built-in
// distribution that cannot be drawn is reported at the definition's line.
bool resolve_named_distribution(const ip_exprdef *e, OpkInvarRange *record)
{
    ip_range *range = record->parsed;
    if (range->distribution != kNamedDistribution)
        return true;
    void *data = nullptr;
    std::string fault;
    if (range->name) {
        std::string text = range->name;
        ceh_id id;
        ceh_name_to_id(nullptr, text.data(), &id);
        // A data expression of constant arguments is folded to its value
        // and then names a variable.
        if ((id.kind == CEH_EXPRESSION || id.kind == CEH_VARIABLE) && id.entry) {
            ip_pvalue value{};
            if (sym_evaluate(&value, id.entry) != 0)
                fault = std::string("does not evaluate:  ") + sym_message();
            else if (value.ndims == 0 && value.type == SYM_POINTER && value.value.p) {
                if (*static_cast<const int *>(value.value.p) == kDistributionRecordTag)
                    data = value.value.p;
                else {
                    // A density by its points, else a distribution of another
                    // kind by its shape (its nominal only scales it).
                    std::vector<double> points;
                    NamedDistributionShape shape;
                    int found = ceh_named_density(value.value.p, &points, &fault);
                    if (found == 0)
                        found = ceh_named_shape(value.value.p, 1.0, &shape, &fault);
                    if (found == 1)
                        data = value.value.p;
                }
            }
        }
        // A name that gives no density at all is left to the run, which
        // reports the variable without a distribution.
        if (!data && !fault.empty())
            ip_error_at_line(2, e->file, e->line, "    `%s': its named distribution `%s' %s.", e->name ? e->name : "",
                             text.c_str(), fault.c_str());
    }
    if (!data) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return false;
    }
    record->distribution = data;
    range->name = nullptr;
    return true;
}

void do_encode_range(ip_exprdef *e, int kind, const ip_param *param, int mode)
{
    ip_range **slot = range_slot(e, kind);
    sym_entry *variable = entry_of(e);
    if (!variable)
        return;
    OpkInvarRange *record = alloc_range_opkinvar(kind, variable, mode, param ? param->id : -1);
    if (!record)
        return;
    store.copies.push_back(**slot);
    ip_range *copy = &store.copies.back();
    record->parsed = copy;
    record->origin = *slot;
    store.encoded[copy] = record;
    *slot = copy;
    if (!resolve_named_distribution(e, record))
        return;
    expr_node **trees[3] = {&copy->first, &copy->second, &copy->third};
    sym_directory *here = sym_current_directory();
    for (int i = 0; i < 3; ++i) {
        if (!*trees[i])
            continue;
        sym_entry *bound = ceh::define_from_tree(here, nullptr, *trees[i]);
        if (!bound) {
            const char *word = i == 0 && copy->form == RANGE_LOW_HIGH ? "minimum" : bound_words[i];
            ip_error(2, "    While defining %s tolerance for `%s':  %s.", word, path_of(variable).c_str(),
                     sym_message());
            return;
        }
        record->bounds[i] = bound;
        *trees[i] = nullptr;
    }
}

void simplify_bound(const ip_exprdef *e, sym_entry *bound)
{
    if (!bound || bound->kind != SYM_KIND_EXPRESSION)
        return;
    if (sym_simplify(bound) != 0)
        ip_error(2, "    While simplifying expression `%s':  %s.", e->name ? e->name : "", sym_message());
}

} // namespace

void ceh_set_named_density_reader(NamedDensityReader reader) { density_reader = reader; }
void ceh_set_named_shape_reader(NamedShapeReader reader) { shape_reader = reader; }

int ceh_named_shape(const void *object, double nominal, NamedDistributionShape *shape, std::string *fault)
{
    return shape_reader ? shape_reader(object, nominal, shape, fault) : 0;
}

int ceh_named_density(const void *object, std::vector<double> *points, std::string *fault)
{
    points->clear();
    int found = density_reader ? density_reader(object, points, fault) : 0;
    if (found != 1)
        return found;
    const char *problem = ceh_density_fault(points->data(), (int)(points->size() / 2));
    if (!problem)
        return 1;
    *fault = problem;
    return -1;
}

const char *ceh_density_fault(const double *pairs, int n)
{
    if (n < 3)
        return "has fewer than three points";
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(pairs[2 * i]) || !std::isfinite(pairs[2 * i + 1]))
            return "has a point that is not finite";
        if (pairs[2 * i + 1] < 0)
            return "has a negative density";
    }
    if (std::abs(pairs[1]) > 1e-7 || std::abs(pairs[2 * n - 1]) > 1e-7)
        return "does not fall to zero at both ends";
    return nullptr;
}

int ceh_expr_has_enabled_opt_range(const ip_exprdef *e)
{
    return e && is_enabled(e->opt_range) && e->opt_range->form != 0 ? 1 : 0;
}

int ceh_expr_has_enabled_stat_range(const ip_exprdef *e) { return e && is_enabled(e->stat_range) ? 1 : 0; }

OpkInvarRange *alloc_range_opkinvar(int rangeKind, sym_entry *variable, int mode, int parameterId)
{
    if (!gCircuit)
        return nullptr;
    if (!gCircuit->OpkInvarTable) {
        gCircuit->OpkInvarTable = st_init_table(st_ptrcmp, st_ptrhash);
        if (!gCircuit->OpkInvarTable) {
            ip_error(4, nullptr);
            return nullptr;
        }
    }
    store.ranges.emplace_back();
    OpkInvarRange *record = &store.ranges.back();
    record->variable = variable;
    void *found = nullptr;
    OpkInvar *invar = nullptr;
    if (st_lookup(gCircuit->OpkInvarTable, reinterpret_cast<const char *>(variable), &found)) {
        invar = static_cast<OpkInvar *>(found);
    } else {
        store.invars.emplace_back();
        invar = &store.invars.back();
        ceh_clear_id(&invar->id);
        invar->id.entry = variable;
        if (st_insert(gCircuit->OpkInvarTable, reinterpret_cast<const char *>(variable), invar) < 0) {
            ip_error(4, nullptr);
            return record;
        }
        if (mode >= -1 && mode <= 2) {
            ceh_set_variable_id(&invar->id, variable);
            invar->id.number = parameterId;
        }
    }
    OpkInvarRange **slot = rangeKind == 1 ? &invar->opt : rangeKind == 2 ? &invar->stat : &invar->doe;
    *slot = record;
    return record;
}

void opt_stat_doe_encode_range(ip_exprdef *e, const ip_param *param, int mode)
{
    if (!e)
        return;
    if (is_enabled(e->opt_range))
        do_encode_range(e, 1, param, mode);
    if (is_enabled(e->stat_range))
        do_encode_range(e, 2, param, mode);
    if (is_enabled(e->doe_range))
        do_encode_range(e, 3, param, mode);
}

void opt_stat_doe_simplify_range(ip_exprdef *e)
{
    if (!e)
        return;
    OpkInvarRange *records[3] = {nullptr, nullptr, nullptr};
    for (int kind = 1; kind <= 3; ++kind) {
        ip_range *range = *range_slot(e, kind);
        if (is_enabled(range))
            records[kind - 1] = ceh_encoded_range(range);
    }
    for (int kind = 1; kind <= 3; ++kind) {
        OpkInvarRange *record = records[kind - 1];
        if (!record || !record->variable || record->variable->kind == SYM_KIND_VARIABLE)
            continue;
        std::string path = path_of(record->variable);
        if (kind == 1) {
            ip_error(2, "    `%s':  nominal value for optimization must be a constant.", path.c_str());
        } else {
            ip_error(1,
                     "    `%s':  nominal value for stat/doe is not a constant.\n"
                     "    Perturbations may get overridden and have no effect on response.",
                     path.c_str());
            if (OpkInvar *invar = ceh_opk_invar(record->variable))
                invar->marker = kNominalNotConstant;
        }
    }
    for (OpkInvarRange *record : records) {
        if (!record)
            continue;
        simplify_bound(e, record->bounds[0]);
        if (record->parsed->form == RANGE_LOW_HIGH)
            simplify_bound(e, record->bounds[1]);
    }
}

OpkInvarRange *ceh_encoded_range(const ip_range *range)
{
    auto found = store.encoded.find(range);
    return found == store.encoded.end() ? nullptr : found->second;
}

OpkInvar *ceh_opk_invar(const sym_entry *variable)
{
    void *found = nullptr;
    if (!gCircuit || !gCircuit->OpkInvarTable ||
        !st_lookup(gCircuit->OpkInvarTable, reinterpret_cast<const char *>(variable), &found))
        return nullptr;
    return static_cast<OpkInvar *>(found);
}

void ceh::encode_parameter_ranges(const ip_exprdef *written, sym_entry *entry, const ip_param *param, int mode)
{
    if (!written || !entry)
        return;
    // Each call, device or model gets its own copy: the written definition
    // serves every call of a subcircuit.
    store.parameter_definitions.push_back(*written);
    ip_exprdef *copy = &store.parameter_definitions.back();
    store.parameter_paths.push_back(path_of(entry));
    copy->name = store.parameter_paths.back().c_str();
    copy->entry = entry;
    copy->loaded = 1;
    opt_stat_doe_encode_range(copy, param, mode);
    opt_stat_doe_simplify_range(copy);
    if (entry->kind == SYM_KIND_VARIABLE && !copy->registered) {
        ceh::dependants_of(entry, true);
        copy->registered = 1;
    }
}

void ceh_free_opk_invars()
{
    if (gCircuit && gCircuit->OpkInvarTable) {
        st_free_table(gCircuit->OpkInvarTable);
        gCircuit->OpkInvarTable = nullptr;
    }
    store = RangeStore{};
}
