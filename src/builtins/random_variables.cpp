// Random variables of netlist expressions: `_randvar' draws from a
// distribution a value per Monte Carlo trial, keeping its draw while the
// trial index stays the same. Distribution and random-variable records are
// kept per call site, so that every evaluation of one site finds its own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <new>
#include <unordered_map>
#include <utility>

#include "builtins/builtin_functions.h"
#include "builtins/distributions.h"
#include "builtins/rand48.h"
#include "parser/hierarchy.h"
#include "utils/dq.h"
#include "utils/utils.h"

namespace {

// The random-variable expressions of the run, newest first.
std::list<ceh_id> randvar_expressions;

// The stream every random variable draws from, seeded by the parser.
Rand48 shared_generator;

// The distribution records of this run, newest first. They are freed between
// runs only: pointer values designating them live in the engine's values.
std::list<std::unique_ptr<DistributionInstance>> distributions;

// Counts the runs whose records were freed, so that a kept record of an
// earlier run is never read.
unsigned distribution_generation = 0;

// The records of `distributions` by the entry and node of their call site, so
// that every evaluation finds its own at once (a Monte Carlo trial evaluates
// each distribution call again).
struct SiteHash {
    // Multiplying the first hash by 31 makes the order of the pair count, so an entry and a node
    // with their roles exchanged do not hash alike by construction.
    size_t operator()(const std::pair<const void *, const void *> &site) const
    {
        return std::hash<const void *>()(site.first) * 31 + std::hash<const void *>()(site.second);
    }
};
// One entry and node can be reached through different subcircuit or function calls, so a site
// holds a vector of records, told apart by their call stacks. The pointers are borrowed from
// `distributions`; the two containers must be cleared together.
std::unordered_map<std::pair<const void *, const void *>, std::vector<DistributionInstance *>, SiteHash>
    distributions_by_site;

const char *const kRandvarName = "_randvar";

// The order is that of the _randvar arguments after the distribution and the trial index: argument
// k fills slot k - 2, so argument 4 is kXMin. kNominal must stay first, because check_consistency
// treats each slot from kTolPercent on as a tolerance.
enum RandvarSlot {
    kNominal = 0,
    kTolPercent,
    kXMin,
    kXMax,
    kLowerTol,
    kUpperTol,
    kDeltaTol,
    kTolFactor,
    kRandvarSlots
};

// The trial-independent arguments of one _randvar call.
struct RandvarArguments {
    DistributionInstance *distribution = nullptr;
    bool relocatable = false;  // the distribution may be moved onto the nominal value
    // 0 asks for the nominal value; another value names the trial whose draw is wanted.
    double mcindex = 0.0;
    OptionalReal slots[kRandvarSlots] = {};
};

// Positions count the distribution and the trial index too, so the name of slot s is found at
// position s + 2.
const char *randvar_argument_name(int position) { return get_argument_name(position, built_in_row(kRowRandvar)); }

// Fills the slots from argument 2 on; do_randvar handles the first two itself. An omitted argument
// leaves its slot not given, and arguments beyond the last slot are ignored. Integers are stored
// as reals.
bool read_scalar_slots(ip_pvalue *arguments, int count, RandvarArguments *call)
{
    for (int k = 2; k < count && k - 2 < kRandvarSlots; ++k) {
        const ip_pvalue *value = &arguments[k];
        OptionalReal &slot = call->slots[k - 2];
        if (value->ndims > 0) {
            report_error("    function `%s':  arguments must not be arrays", kRandvarName);
            return false;
        }
        if (value->type == SYM_INTEGER || value->type == SYM_REAL) {
            slot = {1, real_value(value)};
        } else if (value->type != SYM_DEFAULT_ARGUMENT) {
            report_error("    function `%s':  argument `%s' is not a real number", kRandvarName,
                         randvar_argument_name(k));
            return false;
        }
    }
    return true;
}

// Needs a record whose descriptor is set, which do_randvar has checked by the time it asks. No
// distribution, or a kind without the query, counts as not relocatable.
bool relocatable(DistributionInstance *record)
{
    return record && record->descriptor->is_relocatable && record->descriptor->is_relocatable(record);
}

// Rejects argument combinations that the later steps could not resolve. target_interval relies on
// it: it looks at x_min alone and takes x_max as given too. call.relocatable must be set before
// this runs.
bool check_consistency(const RandvarArguments &call)
{
    const OptionalReal *s = call.slots;
    // A nominal value is still accepted here, since it serves trial 0; the loop therefore starts
    // after kNominal. A call without a distribution skips this test.
    if (call.distribution && !call.relocatable) {
        for (int k = kTolPercent; k < kRandvarSlots; ++k)
            if (s[k].given) {
                report_error("    function `%s': the probability distribution does not allow\n"
                             "        a tolerance to be specified on the random variable",
                             kRandvarName);
                return false;
            }
    }
    if (call.relocatable && !s[kNominal].given) {
        report_error("    function `%s': the probability distribution requires that\n"
                     "        a nominal value be specified",
                     kRandvarName);
        return false;
    }
    if (s[kLowerTol].given != s[kUpperTol].given) {
        report_error("    function `%s':  neither or both of `%s' and `%s' must be specified", kRandvarName,
                     "upper_tol", "lower_tol");
        return false;
    }
    if (s[kXMin].given != s[kXMax].given) {
        report_error("    function `%s':  neither or both of `%s' and `%s' must be specified", kRandvarName, "x_min",
                     "x_max");
        return false;
    }
    return true;
}

// The interval a relocatable random variable is mapped onto, from its own
// tolerance arguments, else the distribution's, else the distribution moved
// so that its median falls on the nominal value.
bool target_interval(const RandvarArguments &call, double lo_d, double hi_d, double *lo, double *hi)
{
    const OptionalReal *s = call.slots;
    double v = s[kNominal].value;
    // A distribution confined to one point has no width to scale. Giving the target no width
    // either makes scalar_value take the point directly instead of dividing by hi_d - lo_d, which
    // is zero.
    if (lo_d == hi_d) {
        *lo = *hi = s[kNominal].given ? v : hi_d;
        return true;
    }
    // Explicit limits come before every tolerance, whether from the call or from the distribution.
    if (s[kXMin].given) {
        *lo = s[kXMin].value;
        *hi = s[kXMax].value;
        return true;
    }
    if (!s[kNominal].given) {
        *lo = lo_d;
        *hi = hi_d;
        return true;
    }
    // These are copies, so that the distribution's tolerances can fill them without changing what
    // the call itself specified.
    OptionalReal percent = s[kTolPercent], lower = s[kLowerTol], upper = s[kUpperTol];
    const DistributionDescriptor *kind = call.distribution->descriptor;
    // The distribution's own tolerances count only when the call gives none of any sort; one
    // tolerance in the call replaces them all.
    if (!percent.given && !lower.given && !s[kDeltaTol].given && !s[kTolFactor].given && kind->get_tolerances) {
        if (!kind->get_tolerances(&percent, &lower, &upper, call.distribution))
            return false;
        if (!(percent.given || (lower.given && upper.given)))
            percent.given = lower.given = upper.given = 0;
    }
    // Percentages win over delta_tol, and delta_tol wins over the factor. With nominal 100 and a 5
    // percent tolerance the target is 95 to 105.
    if (tolerance_interval(percent, lower, upper, v, lo, hi))
        return true;
    // This tolerance is absolute: nominal 100 with a delta of 2 gives 98 to 102.
    if (s[kDeltaTol].given) {
        *lo = v - s[kDeltaTol].value;
        *hi = v + s[kDeltaTol].value;
    } else if (s[kTolFactor].given) {
        // The factor divides for one end and multiplies for the other: nominal 100 with factor 2
        // gives 50 to 200. The two tests below keep both the division and the product within
        // reasonable magnitudes.
        double f = s[kTolFactor].value;
        if (std::fabs(f) < 1e-15) {
            report_error("    function `%s':  tolerance multiplication factor is (too close) to zero.", kRandvarName);
            return false;
        }
        if (1 / std::fabs(f) < 1e-15) {
            report_error("    function `%s':  tolerance multiplication factor is too large.", kRandvarName);
            return false;
        }
        *lo = v / f;
        *hi = v * f;
    } else {
        // The interval is shifted and keeps its width. Limits 0 to 10 with median 4 and nominal
        // 100 become 96 to 106, so a draw at the median lands on 100.
        double median = 0.0;
        if (!kind->get_median || !kind->get_median(&median, call.distribution))
            return false;
        *lo = lo_d + (v - median);
        *hi = hi_d + (v - median);
    }
    return true;
}

// Draws the seeds of a new trial: nothing for trial 0 or the trial already drawn.
bool get_seeds(double mcindex, RandomVariableInstance *variable, DistributionInstance *record)
{
    // last_trial is not updated here but by the callers once a value has been obtained, so a trial
    // whose evaluation failed draws afresh when asked again. A kind that reports no seed count
    // needs none and succeeds.
    if (mcindex == 0 || mcindex == variable->last_trial || !record->descriptor->get_n_seeds)
        return true;
    int n = 0;
    if (!record->descriptor->get_n_seeds(&n, record) || n < 0)
        return false;
    try {
        // The room is made before any number is drawn, so running out of memory does not advance
        // the shared stream.
        variable->seeds.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return false;
    }
    // The numbers come from the one shared stream, so the order in which variables are evaluated
    // decides which numbers each receives. Changing that order changes the results for a given
    // seed.
    for (double &seed : variable->seeds)
        seed = generate_random_number();
    return true;
}

// Gives the nominal value or median when there is nothing to draw, else a draw, mapped onto the
// target interval if the distribution is relocatable. The seeds are kept, not the value:
// evaluating a trial again recomputes it, so a changed nominal value or parameter moves the same
// draw.
bool scalar_value(const RandvarArguments &call, RandomVariableInstance *variable, double *x)
{
    DistributionInstance *record = call.distribution;
    const OptionalReal &nominal = call.slots[kNominal];
    // This branch must come first: without a distribution both record and variable are null, and
    // the code after it dereferences them.
    if (!record || !record->initialised || call.mcindex == 0) {
        if (nominal.given) {
            *x = nominal.value;
            return true;
        }
        if (!record) {
            report_error("    function `%s':  no nominal value specified.", kRandvarName);
            return false;
        }
        // Without a nominal value the median stands in for it; a distribution that cannot give one
        // makes the call fail.
        return record->descriptor->get_median && record->descriptor->get_median(x, record);
    }
    const DistributionDescriptor *kind = record->descriptor;
    double lo_d = 0, hi_d = 0, lo_t = 0, hi_t = 0;
    bool relocate = call.relocatable;
    // The target interval is settled before the seeds are drawn, so an unusable tolerance leaves
    // the random stream where it was.
    if (relocate && (!kind->get_limits || !kind->get_limits(&lo_d, &hi_d, record) ||
                     !target_interval(call, lo_d, hi_d, &lo_t, &hi_t)))
        return false;
    if (!get_seeds(call.mcindex, variable, record) || !kind->get_random_value ||
        !kind->get_random_value(x, variable->seeds.data(), record))
        return false;
    // A linear map from the distribution's limits to the target: with limits 0 to 1, target 95 to
    // 105 and a draw of 0.3, the result is 95 + 0.3 * 10 / 1 = 98. Equal intervals skip it, which
    // spares the draw a rounding, and a target without width gives lo_t.
    if (relocate && (lo_d != lo_t || hi_d != hi_t))
        *x = hi_t - lo_t != 0 ? lo_t + (*x - lo_d) * (hi_t - lo_t) / (hi_d - lo_d) : lo_t;
    return true;
}

// A multivariate distribution gives the whole vector at once.
void vector_value(ip_pvalue *result, ip_pvalue *arguments, int count, const RandvarArguments &call, int n)
{
    for (int k = 2; k < count; ++k)
        if (arguments[k].type != SYM_DEFAULT_ARGUMENT)
            // The value is computed all the same, so the report is a warning.
            report_warning("function `%s':  multivariate distributions do not support\n    the `%s' argument",
                           kRandvarName, randvar_argument_name(k));
    DistributionInstance *record = call.distribution;
    // The values are gathered here first, so the result stays cleared until the whole vector has
    // been computed.
    std::vector<double> values;
    try {
        values.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    bool good;
    // Trial 0 and a distribution not initialised give the vector of medians and leave the
    // variable's last trial and seeds alone.
    if (record->initialised && call.mcindex != 0) {
        RandomVariableInstance *variable = get_rand_var(record);
        good = variable && get_seeds(call.mcindex, variable, record) && record->descriptor->get_random_value &&
               record->descriptor->get_random_value(values.data(), variable->seeds.data(), record);
        if (good)
            variable->last_trial = call.mcindex;
    } else {
        good = record->descriptor->get_median && record->descriptor->get_median(values.data(), record);
    }
    if (!good)
        return;
    int size = n;
    // The block passes to the result at the end and is freed here only when the dimensions cannot
    // be set.
    double *block = static_cast<double *>(MMalloc(static_cast<size_t>(n) * sizeof(double)));
    if (!block || sym_set_dimensions(result, 1, &size) != 0) {
        MMfree(block);
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    std::copy(values.begin(), values.end(), block);
    result->type = SYM_REAL;
    result->value.array = block;
}

// The callback of current_sym_id: `extra` must be the address of a vector of const void pointers.
// Only the item's address is stored, as is_current_call compares addresses.
int copy_call(void *item, void *extra)
{
    static_cast<std::vector<const void *> *>(extra)->push_back(item);
    return 0;
}

// Lets get_rand_var list an expression once even if it holds several random variables.
bool listed_randvar(const sym_entry *entry)
{
    for (const ceh_id &id : randvar_expressions)
        if (id.entry == entry)
            return true;
    return false;
}

} // namespace

// Lower and upper are percentages as well: nominal 200 with lower 10 and upper 5 gives 180 to 210.
// A single percentage takes precedence over the pair. On false neither end is written, and the
// caller must find the interval another way.
bool tolerance_interval(const OptionalReal &percent, const OptionalReal &lower, const OptionalReal &upper,
                        double nominal, double *lo, double *hi)
{
    if (percent.given) {
        *lo = nominal * (1 - percent.value / 100);
        *hi = nominal * (1 + percent.value / 100);
        return true;
    }
    if (lower.given && upper.given) {
        *lo = nominal * (1 - lower.value / 100);
        *hi = nominal * (1 + upper.value / 100);
        return true;
    }
    return false;
}

void seed_random_numbers(long seed) { rand48_seed(&shared_generator, seed); }
// Gives the state least significant word first, the order seed_random_numbers48 takes, so a saved
// state resumes the stream at the same place. State 0x1234ABCD330E gives 0x330E, 0xABCD, 0x1234.
void random_number_state(unsigned short words[3])
{
    for (int k = 0; k < 3; ++k)
        words[k] = static_cast<unsigned short>(shared_generator.state >> (16 * k) & 0xFFFF);
}
void seed_random_numbers48(const unsigned short words[3]) { rand48_seed48(&shared_generator, words); }

double generate_random_number() { return rand48_next(&shared_generator); }

// Takes a snapshot of the call under evaluation: entry, node and the calls leading to it. The
// stack is part of the identity because one expression node may be evaluated through several
// calls, each needing a record of its own.
SymCallId current_sym_id()
{
    SymCallId id;
    if (!gSym)
        return id;
    id.entry = gSym->entry_under_evaluation;
    id.node = gSym->node_under_evaluation;
    if (gSym->call_stack)
        dq_foreach_with_ptr(gSym->call_stack, copy_call, &id.calls);
    return id;
}

namespace {

// True when `id` is the call under evaluation; compared in place, so that
// finding a record copies nothing.
bool is_current_call(const SymCallId &id)
{
    const void *entry = gSym ? gSym->entry_under_evaluation : nullptr;
    const void *node = gSym ? gSym->node_under_evaluation : nullptr;
    if (id.entry != entry || id.node != node)
        return false;
    // k counts the calls matched so far. A stack deeper than the stored one fails inside the loop,
    // a shallower one at the final comparison: three stored calls against two current ones end
    // with k = 2, not 3.
    size_t k = 0;
    if (gSym && gSym->call_stack)
        for (dq_node *call = gSym->call_stack->head; call; call = call->next, ++k)
            if (k >= id.calls.size() || id.calls[k] != call->item)
                return false;
    return k == id.calls.size();
}

// The key must use the same two fields as the identity; otherwise get_distribution would search
// the wrong vector and create a second record for the same call.
std::pair<const void *, const void *> current_site()
{
    return {gSym ? gSym->entry_under_evaluation : nullptr, gSym ? gSym->node_under_evaluation : nullptr};
}

} // namespace

// Finds the record of the current call or creates one. A new record is bare: the calling built-in
// must set its descriptor and data. Null means out of memory, with gsym_status set.
DistributionInstance *get_distribution()
{
    try {
        std::vector<DistributionInstance *> &site = distributions_by_site[current_site()];
        for (DistributionInstance *record : site)
            if (is_current_call(record->identity))
                return record;
        auto record = std::make_unique<DistributionInstance>();
        record->identity = current_sym_id();
        // Reserving first means the push_back below cannot throw. Otherwise a failure there would
        // leave a record in the list that the index does not know.
        site.reserve(site.size() + 1);
        distributions.push_front(std::move(record));
        site.push_back(distributions.front().get());
        return distributions.front().get();
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return nullptr;
    }
}

DistributionInstance *kept_distribution(const KeptDistribution &kept)
{
    // The order of the tests matters: a record of an earlier run has been freed, so its generation
    // must be compared before its identity is read. The last test refuses a record kept for a
    // different call.
    return kept.record && kept.generation == distribution_generation && is_current_call(kept.record->identity)
               ? kept.record
               : nullptr;
}

void keep_distribution(KeptDistribution *kept, DistributionInstance *record)
{
    kept->record = record;
    kept->generation = distribution_generation;
}

// Random variables belong to their distribution record, one per call that draws from it, so two
// _randvar calls sharing a distribution have separate seeds and draw independently.
RandomVariableInstance *get_rand_var(DistributionInstance *record)
{
    try {
        for (auto &variable : record->random_variables)
            if (is_current_call(variable->identity))
                return variable.get();
        SymCallId id = current_sym_id();
        auto variable = std::make_unique<RandomVariableInstance>();
        variable->distribution = record;
        // The expression that draws becomes one of the circuit's random
        // variables, which a Monte Carlo controller lists and writes.
        sym_entry *drawing = gSym ? gSym->entry_under_evaluation : nullptr;
        // Listing comes before the record is added: if it fails, the new variable is released and
        // the distribution is left unchanged.
        if (drawing && !listed_randvar(drawing) && !load_randvars(drawing)) {
            gsym_status = SYM_OUT_OF_MEMORY;
            return nullptr;
        }
        variable->identity = std::move(id);
        // The records are held through unique_ptr, so inserting at the front does not invalidate
        // pointers handed out earlier.
        record->random_variables.insert(record->random_variables.begin(), std::move(variable));
        return record->random_variables.front().get();
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return nullptr;
    }
}

// The value only refers to the record; ownership stays with `distributions`, and the pointer is
// good until reinit_statmisc.
void set_distribution_result(ip_pvalue *result, DistributionInstance *record)
{
    result->type = SYM_POINTER;
    result->ndims = 0;
    result->value.p = record;
}

DistributionInstance *distribution_of(const ip_pvalue *value)
{
    if (value->ndims != 0 || value->type != SYM_POINTER || !value->value.p)
        return nullptr;
    // The marker is read as an int at the start of the object before the pointer is taken for a
    // distribution. It must therefore stay the first member of DistributionInstance.
    if (*static_cast<const int *>(value->value.p) != kDistributionMarker)
        return nullptr;
    return static_cast<DistributionInstance *>(value->value.p);
}

bool check_argument_range(ArgumentRange kind, const OptionalReal *argument, const BuiltInDesc *descriptor,
                          const char *argument_name)
{
    if (!argument->given)
        return true;
    // Zero passes only as nonnegative. A NaN fails either comparison and is reported.
    bool good = kind == kNonNegative ? argument->value >= 0 : argument->value > 0;
    if (!good)
        report_error("    function `%s':  argument `%s' must be %s", descriptor->name, argument_name,
                     kind == kNonNegative ? "nonnegative" : "positive");
    return good;
}

// Accepts an integer, or a real with an integral value, within lo to hi: 3.0 gives 3 and 3.5 is
// refused. SYM_REPORTED means a message has been issued; SYM_MISMATCHED_ARGUMENT means none has.
// `out` is written only on success.
int get_integer_sym_val(const char *name, const ip_pvalue *value, int lo, int hi, int *out)
{
    if (value->ndims == 0 && value->type == SYM_REAL) {
        double x = value->value.r;
        // The range is tested before the conversion to int, so the cast cannot overflow; the
        // negated form also refuses a NaN.
        if (!(x >= lo && x <= hi) || x != std::trunc(x)) {
            report_error("function `%s': argument (`%lf') must be an integral value", name, x);
            return SYM_REPORTED;
        }
        *out = static_cast<int>(x);
        return 0;
    }
    if (value->ndims != 0 || value->type != SYM_INTEGER)
        return SYM_MISMATCHED_ARGUMENT;
    if (value->value.i < lo || value->value.i > hi) {
        report_error("function `%s': integer argument (`%d') out of bounds [%d .. %d]", name, value->value.i, lo, hi);
        return SYM_REPORTED;
    }
    *out = value->value.i;
    return 0;
}

void no_derivative_of(ip_pvalue *result, BuiltInRow row)
{
    sym_clear_result(result);
    print_no_deriv_message(built_in_row(row));
}

// Ends the life of all records. The new generation disowns pointers held in KeptDistribution, and
// the index goes along with the records it points into. The random stream is not reseeded and
// continues where it was.
void reinit_statmisc()
{
    ++distribution_generation;
    distributions_by_site.clear();
    distributions.clear();
    randvar_expressions.clear();
}

// Returns 1, or 0 when memory runs out. It does not look for duplicates; get_rand_var does so
// before calling.
int load_randvars(sym_entry *expression)
{
    try {
        ceh_id id{};
        ceh_set_expression_id(&id, expression);
        randvar_expressions.push_front(id);
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// An expression is active once an evaluation has given it a random-variable record under some
// distribution. A _randvar call with 0 for its distribution creates no record and so does not
// count. The null test keeps variables recorded outside an entry from matching.
bool is_active_rand_var(const ceh_id *expression)
{
    for (const auto &record : distributions)
        for (const auto &variable : record->random_variables)
            if (variable->identity.entry && variable->identity.entry == expression->entry)
                return true;
    return false;
}

// Returns 1 on success, including when there is nothing to list, which leaves a zero count and a
// null array; 0 means out of memory. A returned array comes from new[] and belongs to the caller.
int get_active_randvars(unsigned *count, ceh_id **ids)
{
    *count = 0;
    *ids = nullptr;
    if (randvar_expressions.empty())
        return 1;
    // Sized for every listed expression, an upper bound; only the first *count elements are
    // filled.
    ceh_id *active = new (std::nothrow) ceh_id[randvar_expressions.size()];
    if (!active) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the list of random variables.\n");
        return 0;
    }
    unsigned n = 0;
    for (const ceh_id &id : randvar_expressions)
        if (is_active_rand_var(&id))
            active[n++] = id;
    if (n == 0) {
        delete[] active;
        return 1;
    }
    *count = n;
    *ids = active;
    return 1;
}

namespace {
// Whether the call being evaluated reads the analysis time as its index (a
// `randtime' value), which moves continuously, rather than a trial count.
bool indexed_by_time()
{
    const sym_tree *call = gSym ? gSym->node_under_evaluation : nullptr;
    if (!call || call->kind != SYM_FUNCTION_CALL || !call->right || !call->right->right)
        return false;
    // The second argument of the call, the trial index. Only the plain variable `time` is
    // recognised, not an expression containing it.
    const sym_tree *index = call->right->right->left.sub;
    // The first letter turns most names away before the comparison.
    const char *name = index && index->kind == SYM_VARIABLE && index->left.entry ? index->left.entry->name : nullptr;
    return name && name[0] == 't' && std::strcmp(name, "time") == 0;
}
} // namespace

void do_randvar(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    RandvarArguments call;
    const ip_pvalue *first = &arguments[0];
    // A scalar 0, integer or real, in place of the distribution means there is none, and the call
    // then yields its nominal value.
    bool no_distribution = first->ndims == 0 && ((first->type == SYM_INTEGER && first->value.i == 0) ||
                                                 (first->type == SYM_REAL && first->value.r == 0.0));
    call.distribution = no_distribution ? nullptr : distribution_of(first);
    if (!no_distribution && !call.distribution) {
        report_error("function `%s':  first argument is not a probability distribution", kRandvarName);
        return;
    }
    if (!is_scalar_number(&arguments[1])) {
        report_error("function `%s':  `%s' is not a real number", kRandvarName, randvar_argument_name(1));
        return;
    }
    // A trial index counts trials: a value between two counts is the nearest
    // one, so that a sweep over the index that steps or perturbs it a little
    // (the DC continuation's tangent) keeps the trial's draw.
    call.mcindex = real_value(&arguments[1]);
    // So 2.9999 counts as trial 3 and 0.3 as trial 0, the nominal case. A time index is left as it
    // is, so each new time value draws again.
    if (!indexed_by_time())
        call.mcindex = std::nearbyint(call.mcindex);
    if (call.distribution) {
        int n = 1;
        const DistributionDescriptor *kind = call.distribution->descriptor;
        if (!kind || !kind->get_n_elements || !kind->get_n_elements(&n, call.distribution))
            return;
        // Vectors leave here, before the tolerance arguments are read: those apply to a single
        // value only.
        if (n != 1) {
            vector_value(result, arguments, count, call, n);
            return;
        }
    }
    // Asked once: the answer stays the same for the rest of the call.
    call.relocatable = relocatable(call.distribution);
    if (!read_scalar_slots(arguments, count, &call) || !check_consistency(call))
        return;
    RandomVariableInstance *variable = nullptr;
    // The variable is obtained even for trial 0, so the nominal evaluation already lists the
    // expression among the circuit's random variables.
    if (call.distribution && !(variable = get_rand_var(call.distribution)))
        return;
    double x = 0.0;
    if (!scalar_value(call, variable, &x))
        return;
    // Recorded only after success, and for trial 0 too: going from trial 5 to 0 and back to 5
    // draws new seeds, since only the latest trial is remembered.
    if (variable)
        variable->last_trial = call.mcindex;
    set_real(result, x);
}

void deriv_randvar(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowRandvar); }
