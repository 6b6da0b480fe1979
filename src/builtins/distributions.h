// Distributions and random variables of netlist expressions: the records
// that keep a distribution call site and its random variables between
// evaluations, and the operation table each distribution kind fills.
#pragma once
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "builtins/builtin_support.h"
#include "parser/named_distribution.h"

// The identity of one call site during evaluation: the entry and node under
// evaluation and the chain of enclosing calls. The same distribution written
// in two places, or reached through two chains of calls, is two sites.
struct SymCallId {
    const void *entry = nullptr;
    const void *node = nullptr;
    std::vector<const void *> calls;
    bool operator==(const SymCallId &other) const = default;
};

struct DistributionInstance;

// The operations of a distribution kind; an empty slot is not supported.
// Each returns 1 on success and 0 on failure.
struct DistributionDescriptor {
    int (*get_n_seeds)(int *n, DistributionInstance *record);
    int (*get_n_elements)(int *n, DistributionInstance *record);
    int (*get_median)(double *x, DistributionInstance *record);
    int (*get_limits)(double *lo, double *hi, DistributionInstance *record);
    int (*get_tolerances)(OptionalReal *percent, OptionalReal *lower, OptionalReal *upper,
                          DistributionInstance *record);
    int (*get_random_value)(double *x, const double *seeds, DistributionInstance *record);
    bool (*is_relocatable)(DistributionInstance *record);
};

// The kind's own parameter record, kept and refilled on later evaluations.
struct DistributionData {
    virtual ~DistributionData() = default;
};

struct RandomVariableInstance {
    DistributionInstance *distribution = nullptr;
    SymCallId identity;
    double last_trial = 0.0;
    std::vector<double> seeds;   // the uniform numbers of the current draw
};

constexpr int kDistributionMarker = -40891;

// A pointer value whose target starts with the marker is a distribution.
struct DistributionInstance {
    int marker = kDistributionMarker;
    SymCallId identity;
    const DistributionDescriptor *descriptor = nullptr;
    int initialised = 0;
    std::unique_ptr<DistributionData> data;
    std::vector<std::unique_ptr<RandomVariableInstance>> random_variables;
};

// The record of the distribution call under evaluation, made on first use;
// null with status 4 when memory runs out.
DistributionInstance *get_distribution();
// The random variable of the _randvar call under evaluation drawing from `record`.
RandomVariableInstance *get_rand_var(DistributionInstance *record);
// The identity of the call under evaluation.
SymCallId current_sym_id();

// A record a call site keeps from one evaluation to the next: it stands
// while the run that made it lasts (records are freed between runs), and
// serves only the call it was made for.
struct KeptDistribution {
    DistributionInstance *record = nullptr;
    unsigned generation = 0;
};
// The kept record when it is still the record of the call under evaluation,
// else null (the caller then looks it up as on a first evaluation).
DistributionInstance *kept_distribution(const KeptDistribution &kept);
void keep_distribution(KeptDistribution *kept, DistributionInstance *record);

// The shared generator of the random variables: one number uniform on [0, 1).
double generate_random_number();

// Sets the result to the pointer value that designates the distribution.
void set_distribution_result(ip_pvalue *result, DistributionInstance *record);
// The distribution a value designates, or null.
DistributionInstance *distribution_of(const ip_pvalue *value);

// "    function `%s':  argument `%s' must be nonnegative|positive"; an argument
// that was not given passes.
enum ArgumentRange { kNonNegative = 0, kPositive = 1 };
bool check_argument_range(ArgumentRange kind, const OptionalReal *argument, const BuiltInDesc *descriptor,
                          const char *argument_name);

// Reads an integer argument of the built-in `name`: an integer as it is, a
// real only when integral; 0, or 54 after a report, or 15.
int get_integer_sym_val(const char *name, const ip_pvalue *value, int lo, int hi, int *out);

// The opening of every distribution constructor: the record of the call
// site, given its kind on first use, with its data record (made once and kept)
// marked initialised. Null with the status set when memory runs out.
template <typename Data>
Data *prepare_distribution(const DistributionDescriptor *kind, DistributionInstance **record_out)
{
    DistributionInstance *record = get_distribution();
    if (!record)
        return nullptr;
    if (!record->descriptor)
        record->descriptor = kind;
    if (!record->data) {
        record->data.reset(new (std::nothrow) Data);
        if (!record->data) {
            gsym_status = SYM_OUT_OF_MEMORY;
            return nullptr;
        }
    }
    record->initialised = 1;
    *record_out = record;
    return static_cast<Data *>(record->data.get());
}

// The interval a percent tolerance, or a lower and an upper one, spans
// around `nominal`; false when neither is given.
bool tolerance_interval(const OptionalReal &percent, const OptionalReal &lower, const OptionalReal &upper,
                        double nominal, double *lo, double *hi);

// Lets a statistical range name a distribution built-in as its
// distribution: a _pwl_density by its points, the other kinds the
// optimisation package can draw by their shape.
void install_named_density_reader();
// The shape of a gaussian or uniform distribution (ceh_named_shape's
// answers); 0 for a distribution of another kind.
int gaussian_uniform_shape(const DistributionInstance *record, double nominal, NamedDistributionShape *shape,
                           std::string *fault);

// Has a gaussian call of constant arguments read them once per call site;
// 0, or the expression engine's status.
int install_distribution_folds();

// Reports that a derivative of the row is not supported.
void no_derivative_of(ip_pvalue *result, BuiltInRow row);
