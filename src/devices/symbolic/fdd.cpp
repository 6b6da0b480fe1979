// Frequency-domain defined device "FDD": an n-port whose port currents (I,
// charges Q) or port voltages (V, fluxes Fl) are expressions, one per port and
// spectral component, of its own port voltages and branch currents read
// through the hidden built-ins _sv, _si and their delayed forms. The
// built-ins ask this unit, which answers according to the pass it runs (set-up,
// DC, frequency-converting AC, transient); derivatives are finite differences,
// one extra evaluation per quantity an equation reads.
#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdio>
#include <list>
#include <span>
#include <string>
#include <vector>

#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/symbolic/fdd_device.h"
#include "fourier/fourier.h"
#include "sparse/block_envelope.h"
#include "sparse/block_loads.h"
#include "sym/sym.h"
#include "sym/sym_release.h"
#include "tran/tran.h"
#include "utils/fdd_services.h"
#include "utils/param_messages.h"

using namespace devices;
using namespace fdd_device;

namespace fdd_device {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kMostTriggers = 31;
constexpr int kMostVectorIndices = 12;

} // namespace

FddUnit unit;

namespace {

// A pass over the equations; after it the services answer 0 again (as they
// do while the front end evaluates an equation to store it).
struct ModeScope {
    explicit ModeScope(FddMode mode) { unit.mode = mode; }
    ~ModeScope()
    {
        unit.mode = kIdle;
        unit.equation = nullptr;
    }
};

sym_entry *resolve(sym_entry *entry, const char *name)
{
    if (entry || !gSym)
        return entry;
    entry = sym_get_existing_variable(sym_root_directory(), name);
    gsym_status = 0;
    return entry;
}

void count_up(sym_entry *entry, int *count)
{
    *count = *count == INT_MAX ? 1 : *count + 1;
    if (entry) {
        sym_set_volatile_integer(entry, *count);
        gsym_status = 0;
    }
}
void count_instance() { count_up(unit.update, &unit.update_count); }
void count_values() { count_up(unit.value_update, &unit.value_update_count); }

void set_harm(int h)
{
    if (unit.harm) {
        sym_set_integer_variable_by_value(unit.harm, h);
        gsym_status = 0;
    }
}

void make_current(InstKnot *instance)
{
    unit.instance = instance;
    unit.record = instance ? record_of<FddInstance>(instance) : nullptr;
}

} // namespace

bool all_zero(std::span<const int> v)
{
    return std::all_of(v.begin(), v.end(), [](int k) { return k == 0; });
}

// A carrier reference of `most` indices or fewer: the instance has Freq
// values and the first index is negative.
bool carrier_reference(const FddInstance *fdd, std::span<const int> v, size_t most)
{
    return !fdd->freq.empty() && !v.empty() && v[0] < 0 && v.size() <= most;
}

// (1, 0) equals (1): the common leading entries agree and the rest are 0.
bool vectors_equal(const int *a, int na, const int *b, int nb)
{
    int common = std::min(na, nb);
    for (int k = 0; k < common; ++k)
        if (a[k] != b[k])
            return false;
    for (int k = common; k < na; ++k)
        if (a[k] != 0)
            return false;
    for (int k = common; k < nb; ++k)
        if (b[k] != 0)
            return false;
    return true;
}

namespace {

bool complex_result(int status, ip_pvalue &result, std::complex<double> *out)
{
    bool ok = status == 0 && result.ndims == 0 &&
              (result.type == SYM_REAL || result.type == SYM_INTEGER || result.type == SYM_COMPLEX);
    if (ok)
        *out = result.type == SYM_INTEGER ? std::complex<double>(result.value.i, 0)
               : result.type == SYM_REAL  ? std::complex<double>(result.value.r, 0)
                                          : std::complex<double>(result.value.c[0], result.value.c[1]);
    else
        sym_clear_result(&result); // a number owns nothing
    return ok;
}

bool evaluate_complex(sym_entry *expression, std::complex<double> *out)
{
    ip_pvalue result{};
    int status = sym_evaluate(&result, expression);
    return complex_result(status, result, out);
}

// The calls of _sv and _si (the hidden built-ins, value forms) whose port
// and indices are integer constants, answered in the transient passes as
// the built-in answers them there through symFDD_GetValues: the port pair
// of x, or 0 for a port the instance lacks or a vector the transient does
// not read. Elsewhere the built-in runs.
class PortReads final : public SymFlatCalls {
public:
    explicit PortReads(FddEquation &equation) : equation_(equation) {}

    bool bind(int slot, const sym_entry *function, int count, const ip_pvalue *const *constants) override
    {
        if (!(function->flags & SYM_NATIVE))
            return false;
        // (The look-ups leave the engine's status as it was.)
        const int kept = gsym_status;
        sym_directory *root = sym_root_directory();
        const bool current = function == sym_get_existing_function(root, "_si");
        const bool voltage = !current && function == sym_get_existing_function(root, "_sv");
        gsym_status = kept;
        if (!current && !voltage)
            return false;
        // (state, port, k1 ... kn): one to thirteen indices, all integers.
        if (count < 3 || count > 15)
            return false;
        for (int k = 1; k < count; ++k)
            if (!constants[k] || constants[k]->ndims != 0 || constants[k]->type != SYM_INTEGER)
                return false;
        FddRead read;
        read.port = constants[1]->value.i;
        read.current = current;
        read.zero_vector = true;
        for (int k = 2; k < count; ++k)
            read.zero_vector = read.zero_vector && constants[k]->value.i == 0;
        read.carrier_shape = constants[2]->value.i < 0 && count - 2 <= 2;
        if (equation_.reads.size() <= (size_t)slot)
            equation_.reads.resize((size_t)slot + 1);
        equation_.reads[(size_t)slot] = read;
        return true;
    }

    bool answer(int slot, double *value) override
    {
        int u, t;
        if (!pair_of(slot, &u, &t))
            return false;
        *value = u < 0 ? 0.0 : read_pair(unit.tran->x, u, t);
        return true;
    }

    // Perturbation j steps unknown perturbed[j] by steps[j] in x, as
    // differentiate does.
    void perturb(const int *perturbed, const double *steps)
    {
        perturbed_ = perturbed;
        steps_ = steps;
    }

    bool perturbed_answers(int slot, int count, double *values) override
    {
        int u, t;
        if (!perturbed_ || !pair_of(slot, &u, &t))
            return false;
        const double *x = unit.tran->x;
        for (int j = 0; j < count; ++j) {
            if (u < 0) {
                values[j] = 0.0;
                continue;
            }
            const int moved = perturbed_[j];
            const double step = steps_[j];
            auto at = [&](int k) { return k == moved ? x[k] + step : x[k]; };
            values[j] = (u ? at(u) : 0.0) - (t ? at(t) : 0.0);
        }
        return true;
    }

private:
    // The unknowns call `slot` reads in x, or u = -1 where it reads 0 (a
    // port the instance lacks, a vector the transient does not read); false
    // outside the transient passes.
    bool pair_of(int slot, int *u, int *t) const
    {
        if ((unit.mode != kTranSetUp && unit.mode != kTranLoad && unit.mode != kTranUpdate) || !unit.record ||
            fdd_services() != &kFddServices)
            return false;
        const FddInstance *fdd = unit.record;
        const FddRead &read = equation_.reads[(size_t)slot];
        int port = read.port;
        bool plain = read.zero_vector || (!fdd->freq.empty() && read.carrier_shape);
        if (port < 1 || port > fdd->n_ports || !plain || !unit.tran) {
            *u = -1;
            *t = 0;
            return true;
        }
        reference_unknowns(fdd, read.current ? -port : port, u, t);
        return true;
    }

    FddEquation &equation_;
    const int *perturbed_ = nullptr;
    const double *steps_ = nullptr;
};

// The equation's flattened form, made again for a new expression.
SymFlatExpression &flat_of(FddEquation &equation)
{
    if (equation.flat.entry() != equation.expression)
        equation.flat = SymFlatExpression(equation.expression);
    return equation.flat;
}

// Counts __fdd_v up and evaluates the equation being evaluated.
bool evaluate_equation(FddEquation &equation, std::complex<double> *out)
{
    unit.equation = &equation;
    count_values();
    flat_of(equation);
    ip_pvalue result{};
    PortReads reads(equation);
    int status = equation.flat.evaluate_scalar(&result, reads);
    return complex_result(status, result, out);
}

// A failed evaluation, with the symbolic engine's reason when it gave one.
void report_failure(const InstKnot *instance)
{
    if (gsym_status)
        PrintErrorMessages(4, instance_path(instance), "    %s.\n", sym_message());
    else
        PrintErrorMessages(4, instance_path(instance), nullptr);
    gsym_status = 0;
}

} // namespace

FddDerivative &find_dependency(FddEquation &equation, int signed_port)
{
    for (FddDerivative &d : equation.dependencies)
        if (d.signed_port == signed_port)
            return d;
    equation.dependencies.push_front(FddDerivative{});
    equation.dependencies.front().signed_port = signed_port;
    return equation.dependencies.front();
}

namespace {

constexpr const char *kExpectedComplexOrReal = "Expected a complex or real valued expression for parameter `%s'.\n";

bool numeric_scalar(const ip_pvalue *v, bool complex_allowed)
{
    return v && v->ndims == 0 &&
           (v->type == SYM_INTEGER || v->type == SYM_REAL || (complex_allowed && v->type == SYM_COMPLEX));
}

// The values of a port's Fss: a plain number keeps none; a one-dimensional
// non-empty numeric array becomes the value list.
const char *copy_fss_values(const ip_pvalue *v, std::vector<double> *values)
{
    if (!v)
        return "Expected a numeric array for parameter `%s'.\n";
    if (v->ndims == 0)
        return v->type == SYM_INTEGER || v->type == SYM_REAL ? nullptr : "Expected a numeric array for parameter `%s'.\n";
    if (v->type != SYM_INTEGER && v->type != SYM_REAL)
        return "Expected a numeric array for parameter `%s'.\n";
    if (v->ndims != 1)
        return "Expected a one-dimensional array for parameter `%s'.\n";
    long count = v->dims ? v->dims[0] : 0;
    if (count <= 0)
        return "Expected a non-empty array for parameter `%s'\n";
    values->assign((size_t)count, 0.0);
    for (long k = 0; k < count; ++k)
        (*values)[(size_t)k] =
            v->type == SYM_INTEGER ? static_cast<const int *>(v->value.p)[k] : static_cast<const double *>(v->value.p)[k];
    return nullptr;
}

bool round_half_away(const ip_pvalue *v, long *out)
{
    if (!numeric_scalar(v, false))
        return false;
    if (v->type == SYM_INTEGER) {
        *out = v->value.i;
        return true;
    }
    double x = std::round(v->value.r);
    if (!(x >= LONG_MIN && x <= LONG_MAX))
        return false;
    *out = static_cast<long>(x);
    return true;
}

// Port index of a parameter written [p, k1 ... km] with 1 <= m <= 12.
bool port_with_vector(const DeviceParamView &p, int n_ports, int *port)
{
    if (p.index_count < 2 || p.index_count > kMostVectorIndices + 1)
        return false;
    *port = p.indices[0];
    return *port >= 1 && *port <= n_ports;
}

int CreateFDD_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    std::vector<DeviceParamView> views = param_views(count, params);
    FddInstance *fdd = new FddInstance;
    instance->instance_data = fdd;
    // Sizing pass: the trigger list is as long as its largest index (1 for
    // an unindexed Trig, which cannot follow an indexed one), the Freq list
    // likewise.
    int freq_count = 0;
    bool indexed_trigger = false;
    for (const DeviceParamView &p : views) {
        if (p.id == 40) {
            bool indexed = p.index_count >= 1;
            int t = indexed ? p.indices[0] : 1;
            if (p.index_count > 1 || t < 1 || t > kMostTriggers || (!indexed && indexed_trigger)) {
                set_error(error, kImproperDimension, p.name);
                return 0;
            }
            indexed_trigger = indexed_trigger || indexed;
            fdd->trigger_count = std::max(fdd->trigger_count, t);
        }
        if (p.id == 50) {
            if (p.index_count > 1) {
                set_error(error, "Expected only one dimension for parameter `%s'.\n", p.name);
                return 0;
            }
            int c = p.index_count == 1 ? p.indices[0] : 1;
            if (c < 1) {
                set_error(error, "Index of `%s' should be positive.\n", p.name);
                return 0;
            }
            freq_count = std::max(freq_count, c);
        }
    }
    fdd->freq.assign((size_t)freq_count, 0.0);
    if (fdd->trigger_count > 0) {
        fdd->triggers.assign((size_t)fdd->trigger_count, nullptr);
        fdd->trigger_counts.assign((size_t)fdd->trigger_count, 0);
        fdd->trigger_times.assign((size_t)fdd->trigger_count, 0.0);
    }
    if (instance->node_count % 2 != 0)
        set_error_text(error, "Number of terminals for an FDD must be even.");
    fdd->n_ports = instance->node_count / 2;
    fdd->ports.resize((size_t)fdd->n_ports);
    const int n = fdd->n_ports;

    for (const DeviceParamView &p : views) {
        switch (p.id) {
        case 10:
        case 11:
        case 20:
        case 21: {
            int k = 0;
            if (!port_with_vector(p, n, &k)) {
                set_error(error, kImproperDimension, p.name);
                break;
            }
            FddPort &port = fdd->ports[(size_t)k - 1];
            int kind = p.id == 10 || p.id == 11 ? kCurrentPort : kVoltagePort;
            if (port.unknown != kNoEquation && port.unknown != kind) {
                set_error_text(error, "Port equation cannot be both i and v type");
                break;
            }
            port.unknown = kind;
            if (!numeric_scalar(p.value, true) && !p.expression) {
                set_error(error, kExpectedComplexOrReal, p.name);
                break;
            }
            if (!p.expression) {
                // A constant: zero needs no equation; any other is refused.
                std::complex<double> z;
                if (!read_complex(p.value, &z) || p.value->type == SYM_COMPLEX || z != 0.0)
                    set_error(error, kExpectedComplexOrReal, p.name);
                break;
            }
            FddEquation equation;
            equation.expression = p.expression;
            equation.vector.assign(p.indices + 1, p.indices + p.index_count);
            equation.charge = p.id == 11 || p.id == 21;
            equation.uses_harm = sym_compare_leaf_variable(p.expression, "_harm") != 0;
            gsym_status = 0;
            port.equations.push_front(std::move(equation));
            break;
        }
        case 30: {
            int k = p.index_count == 1 ? p.indices[0] : 1;
            if (p.index_count > 1 || k < 1 || k > n) {
                set_error(error, kImproperDimension, p.name);
                break;
            }
            if (!p.value || p.value->ndims != 0 || p.value->type != SYM_INTEGER) {
                set_error(error, "Expected an integer for parameter `%s'.\n", p.name);
                break;
            }
            fdd->ports[(size_t)k - 1].clock = p.value->value.i;
            if (p.value->value.i < 0)
                set_error(error, "Value of `%s' should be positive.\n", p.name);
            break;
        }
        case 40: {
            int t = p.index_count == 1 ? p.indices[0] : 1;
            fdd->trigger_times[(size_t)t - 1] = 0.0;
            if (!numeric_scalar(p.value, false))
                set_error(error, kExpectedComplexOrReal, p.name);
            else if (!p.expression)
                set_error(error, "Expected an expression for parameter `%s'.\n", p.name);
            else
                fdd->triggers[(size_t)t - 1] = p.expression;
            break;
        }
        case 50: {
            int c = p.index_count == 1 ? p.indices[0] : 1;
            double x;
            if (!numeric_scalar(p.value, false) || !read_real(p.value, &x))
                set_error(error, "Expected a real number for parameter `%s'.\n", p.name);
            else if (x < 0)
                set_error(error, "Value of `%s' should not be negative.\n", p.name);
            else
                fdd->freq[(size_t)c - 1] = x * kTwoPi;
            break;
        }
        case 60: {
            int k = 0;
            if (!port_with_vector(p, n, &k)) {
                set_error(error, kImproperDimension, p.name);
                break;
            }
            FddFss &fss = fdd->ports[(size_t)k - 1].fss;
            if (fss.given) {
                set_error(error, "Parameter `%s' cannot be repeated for same port.\n", p.name);
                break;
            }
            fss.given = true;
            fss.indices.assign(p.indices + 1, p.indices + p.index_count);
            if (const char *message = copy_fss_values(p.value, &fss.values))
                set_error(error, message, p.name);
            break;
        }
        case 70: {
            long v;
            if (round_half_away(p.value, &v))
                fdd->enabled = v != 0;
            else
                set_error(error, "Expected a `yes'  or `no' for parameter `%s'.\n", p.name);
            break;
        }
        default:
            warn_unsupported_by_kind("FDD", p.name, instance_path(instance));
        }
    }
    if (error && *error)
        return 0;
    for (int k = 0; k < n; ++k)
        if (fdd->ports[(size_t)k].unknown == kNoEquation) {
            set_error_text(error, ("Port " + std::to_string(k + 1) + " is missing a corresponding equation.").c_str());
            return 0;
        }
    return 0;
}

int PreSetUpFDDs(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        for (FddPort &port : record_of<FddInstance>(instance)->ports)
            port.unknown = port.unknown == kVoltagePort ? reserve_branch() : 0;
    });
    return 0;
}

// The stamp kind and elements of one dependency of an equation of `port`.
int take_elements(SparseMatrix *matrix, FddInstance *fdd, const FddPort &port, FddDerivative &d)
{
    const FddPort &other = fdd->ports[(size_t)std::abs(d.signed_port) - 1];
    // A current reference to a current port has no branch: it stamps as a
    // voltage reference (its derivative is 0, as its reading is).
    bool voltage = d.signed_port > 0 || other.unknown <= 0;
    int r = port.unknown, b = other.unknown;
    int status = 0;
    if (r <= 0 && voltage) {
        d.stamp_kind = 1;
        status = spGetQuartet(matrix, port.positive, port.negative, other.positive, other.negative, &d.quartet);
        if (status == 0)
            status = spbMakeQuartetBlocksFull(matrix, &d.quartet);
        return status;
    }
    if (r <= 0) {
        d.stamp_kind = 2;
        d.first = spGetElement(matrix, port.positive, b);
        d.second = spGetElement(matrix, port.negative, b);
    } else if (voltage) {
        d.stamp_kind = 3;
        d.first = spGetElement(matrix, r, other.negative);
        d.second = spGetElement(matrix, r, other.positive);
    } else {
        d.stamp_kind = 4;
        d.first = spGetElement(matrix, r, b);
    }
    for (SparseElement *e : {d.first, d.second})
        if (e && (status = spbMakeBlockFull(matrix, e)) != 0)
            return status;
    return 0;
}

// Set-up: every equation is evaluated once so that each port reference it
// makes registers as a dependency, then every dependency takes its elements.
int SetUpFDDs(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    sym_on_release([] { unit.update = unit.value_update = unit.harm = nullptr; });
    unit.update = resolve(unit.update, "__fdd");
    unit.value_update = resolve(unit.value_update, "__fdd_v");
    // Every equation reads these counters, and they change at every
    // evaluation: their readers keep no cache, instead of each store
    // marking every FDD equation of the circuit dirty.
    sym_make_variable_volatile(unit.update);
    sym_make_variable_volatile(unit.value_update);
    unit.harm = resolve(unit.harm, "_harm");
    SparseMatrix *matrix = gCircuit->Matrix;
    ModeScope scope(kSetUp);
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        if (failed)
            return;
        FddInstance *fdd = record_of<FddInstance>(instance);
        for (int k = 0; k < fdd->n_ports; ++k) {
            fdd->ports[(size_t)k].positive = node_of(instance, 2 * k);
            fdd->ports[(size_t)k].negative = node_of(instance, 2 * k + 1);
        }
        make_current(instance);
        count_instance();
        for (int k = 0; k < fdd->n_ports; ++k) {
            FddPort &port = fdd->ports[(size_t)k];
            if (port.unknown > 0)
                port.unknown = bind_branch(port.unknown, instance_path(instance), k + 1);
        }
        for (int k = 0; k < fdd->n_ports && !failed; ++k) {
            FddPort &port = fdd->ports[(size_t)k];
            mark_needs_waveform(port.positive);
            mark_needs_waveform(port.negative);
            if (port.unknown > 0) {
                mark_needs_waveform(port.unknown);
                if ((failed = spGetOnes(matrix, port.positive, port.negative, port.unknown, &port.branch)) != 0)
                    break;
                port.has_branch = true;
            }
            describe_topology(port.positive, port.negative, 1);
            for (FddEquation &equation : port.equations) {
                std::complex<double> ignored;
                if (!evaluate_equation(equation, &ignored)) {
                    failed = 4;
                    break;
                }
                for (FddDerivative &d : equation.dependencies)
                    if ((failed = take_elements(matrix, fdd, port, d)) != 0)
                        break;
                if (failed)
                    break;
            }
        }
        if (failed == 4)
            report_failure(instance);
        else if (failed)
            PrintErrorMessages(failed, instance_path(instance), nullptr);
    });
    make_current(nullptr);
    return 0;
}

// DC and the operating point take the all-zero vectors and the carrier
// references of one or two indices (the DC load only one, and that only
// while a transient runs); the _harm families at their harmonic 0.
bool in_dc_evaluation(const FddInstance *fdd, const FddEquation &e)
{
    if (e.harmonic != 0)
        return false;
    return e.uses_harm || all_zero(e.vector) || carrier_reference(fdd, e.vector, 2);
}
bool in_dc_load(const FddInstance *fdd, const FddEquation &e)
{
    if (e.harmonic != 0 || e.charge)
        return false;
    return e.uses_harm || all_zero(e.vector) || (unit.tran && carrier_reference(fdd, e.vector, 1));
}
bool in_ac_load(const FddInstance *fdd, const FddEquation &e)
{
    if (e.harmonic != 0)
        return false;
    return e.uses_harm || all_zero(e.vector) || carrier_reference(fdd, e.vector, 1);
}

// The unknown a dependency perturbs and the one its value is taken against,
// and the step: 9.4e-8 of the value, at least the absolute tolerance.
void perturbation_of(const FddInstance *fdd, int signed_port, const double *x, int *unknown, double *step)
{
    int u, t;
    reference_unknowns(fdd, signed_port, &u, &t);
    bool current = signed_port < 0;
    double reference = t ? x[t] : 0.0;
    double h = std::fabs((u ? x[u] : 0.0) - reference) * kRelativeStep;
    double floor = current ? gCircuit->I_AbsTol : gCircuit->V_AbsTol;
    *unknown = u;
    *step = std::max(h, floor);
}

// The real derivative of an equation's value against each quantity it reads,
// by one extra evaluation with that quantity's unknown stepped in x (the
// solution the services read); a reference to ground has none.
bool differentiate(InstKnot *instance, const FddInstance *fdd, FddEquation &equation, double *x)
{
    for (FddDerivative &d : equation.dependencies) {
        int u;
        double h;
        perturbation_of(fdd, d.signed_port, x, &u, &h);
        if (u == 0) {
            d.derivative = 0;
            continue;
        }
        double saved = x[u];
        x[u] = saved + h;
        std::complex<double> moved;
        bool ok = evaluate_equation(equation, &moved);
        x[u] = saved;
        if (!ok) {
            report_failure(instance);
            return false;
        }
        d.derivative = (moved.real() - equation.value.real()) / h;
    }
    return true;
}

// The equation's value and its derivatives (differentiate's) in one pass
// of its scalar form over the present solution and each step: the same
// value and quotients, with __fdd_v counted once per evaluation as the
// evaluations one by one count it. False where the pass is not done
// (nothing changed then).
bool evaluate_in_one_pass(FddEquation &equation, double *x)
{
    // Each dependency's unknown and step (differentiate's), those of a
    // dependency that perturbs an unknown gathered for the pass.
    int unknowns[kSymFlatMostPerturbations], perturbed[kSymFlatMostPerturbations];
    double h[kSymFlatMostPerturbations], steps[kSymFlatMostPerturbations], moved[kSymFlatMostPerturbations];
    int dependencies = 0, count = 0;
    for (FddDerivative &d : equation.dependencies) {
        if (dependencies == kSymFlatMostPerturbations)
            return false;
        int &u = unknowns[dependencies];
        perturbation_of(unit.record, d.signed_port, x, &u, &h[dependencies]);
        if (u != 0) {
            perturbed[count] = u;
            steps[count++] = h[dependencies];
        }
        ++dependencies;
    }
    PortReads reads(equation);
    reads.perturb(perturbed, steps);
    unit.equation = &equation;
    double value;
    if (!flat_of(equation).evaluate_scalar_perturbed(&value, count, moved, reads))
        return false;
    for (int k = 0; k <= count; ++k)
        count_values();
    equation.value = value;
    int j = 0, k = 0;
    for (FddDerivative &d : equation.dependencies) {
        d.derivative = unknowns[j] == 0 ? 0 : (moved[k++] - equation.value.real()) / h[j];
        ++j;
    }
    return true;
}

// The value of every DC equation and, with `derivatives`, its derivative
// against each quantity it reads; the charges are differentiated too (their
// derivatives are the AC capacitances) but add nothing to the DC values.
bool EvaluateFDD_DC(InstKnot *instance, bool derivatives)
{
    FddInstance *fdd = record_of<FddInstance>(instance);
    double *x = device_dc_solution();
    if (!x)
        return true;
    make_current(instance);
    count_instance();
    count_values();
    set_harm(0);
    ModeScope scope(kDC);
    for (FddPort &port : fdd->ports)
        for (FddEquation &equation : port.equations) {
            if (!in_dc_evaluation(fdd, equation))
                continue;
            if (!evaluate_equation(equation, &equation.value)) {
                report_failure(instance);
                return false;
            }
            if (!derivatives)
                continue;
            if (!differentiate(instance, fdd, equation, x))
                return false;
        }
    return true;
}

void stamp(const FddDerivative &d, double re, double im)
{
    switch (d.stamp_kind) {
    case 1:
        load_template_complex(d.quartet, re, im);
        break;
    case 2:
    case 3:
        add_complex(d.first, re, im);
        add_complex(d.second, -re, -im);
        break;
    case 4:
        add_complex(d.first, -re, -im);
        break;
    default:
        break;
    }
}
void stamp_real(const FddDerivative &d, double u)
{
    switch (d.stamp_kind) {
    case 1:
        load_template(d.quartet, u);
        break;
    case 2:
    case 3:
        add_real(d.first, u);
        add_real(d.second, -u);
        break;
    case 4:
        add_real(d.first, -u);
        break;
    default:
        break;
    }
}

// The voltage ports' branch relations and the equation values in residual
// form on x; `take` says which equations load and what value and derivative
// scale each loads with.
template <class Take>
void load_ports(FddInstance *fdd, const double *x, double *rhs, double *scale, bool load_matrix, Take take)
{
    for (FddPort &port : fdd->ports) {
        int p = port.positive, n = port.negative, r = port.unknown;
        if (r > 0) {
            if (load_matrix && port.has_branch)
                load_template(port.branch, 1.0);
            add_dc_current(rhs, scale, p, n, x[r]);
            double v = (p ? x[p] : 0.0) - (n ? x[n] : 0.0);
            rhs[r] -= v;
            scale[r] += std::fabs(v);
        }
        if (!fdd->enabled)
            continue;
        for (FddEquation &equation : port.equations) {
            double y, derivative_scale;
            if (!take(equation, &y, &derivative_scale))
                continue;
            if (r > 0) {
                rhs[r] += y;
                scale[r] += std::fabs(y);
            } else {
                add_dc_current(rhs, scale, p, n, y);
            }
            if (load_matrix)
                for (const FddDerivative &d : equation.dependencies)
                    stamp_real(d, derivative_scale * d.derivative);
        }
    }
}

int DC_LoadFDDs(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *f = device_dc_rhs(), *m = device_current_scale();
    if (!x || !f || !m)
        return 0;
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        FddInstance *fdd = record_of<FddInstance>(instance);
        if (failed || (fdd->enabled && !EvaluateFDD_DC(instance, load != 0))) {
            failed = 1;
            return;
        }
        load_ports(fdd, x, f, m, load != 0, [&](const FddEquation &e, double *y, double *s) {
            *y = e.value.real();
            *s = 1;
            return in_dc_load(fdd, e);
        });
    });
    return failed;
}

int PWL_LoadFDDs(ModelKnot *first) { return DC_LoadFDDs(first, 1); }

int FDDsOpPoint(ModelKnot *first)
{
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        if (!failed && record_of<FddInstance>(instance)->enabled && !EvaluateFDD_DC(instance, true))
            failed = 1;
    });
    return failed;
}

int FAC_LoadFDDs(ModelKnot *first);

int AC_LoadFDDs(ModelKnot *first)
{
    if (gCircuit && gCircuit->CurrentFreqPlan)
        return FAC_LoadFDDs(first);
    set_harm(0);
    double omega = device_omega();
    for_each_instance(first, [&](InstKnot *instance) {
        FddInstance *fdd = record_of<FddInstance>(instance);
        for (FddPort &port : fdd->ports) {
            if (port.has_branch)
                load_template_complex(port.branch, 1.0, 0.0);
            if (!fdd->enabled)
                continue;
            for (FddEquation &equation : port.equations) {
                if (!in_ac_load(fdd, equation))
                    continue;
                for (const FddDerivative &d : equation.dependencies)
                    if (equation.charge)
                        stamp(d, 0.0, omega * d.derivative);
                    else
                        stamp(d, d.derivative, 0.0);
            }
        }
    });
    return 0;
}

// The signed frequency of a port's equation in the plan: its branch unknown,
// else its positive node, else its negative node.
double port_plan_frequency(const FddPort &port, const FreqPlan *plan)
{
    int node = port.unknown > 0 ? port.unknown : port.positive ? port.positive : port.negative;
    return node ? ffpGetFreqAtNode(node, plan) : 0.0;
}

// Frequency-converting AC: each equation written at its port's Fss vector is
// differentiated against the AC component of each quantity it reads, by a
// real and an imaginary perturbation of that component; a negative frequency
// of the quantity or of the port conjugates the derivative.
int FAC_LoadFDDs(ModelKnot *first)
{
    const FreqPlan *plan = gCircuit->CurrentFreqPlan;
    double *x = device_dc_solution();
    if (!x)
        return 0;
    set_harm(1);
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        if (failed)
            return;
        FddInstance *fdd = record_of<FddInstance>(instance);
        make_current(instance);
        ModeScope scope(kConvertingAC);
        count_instance();
        for (FddPort &port : fdd->ports) {
            if (port.has_branch)
                load_template_complex(port.branch, 1.0, 0.0);
            if (!fdd->enabled)
                continue;
            double port_frequency = port_plan_frequency(port, plan);
            for (FddEquation &equation : port.equations) {
                if (equation.harmonic != 0 ||
                    !vectors_equal(equation.vector.data(), (int)equation.vector.size(), port.fss.indices.data(),
                                   (int)port.fss.indices.size()))
                    continue;
                for (const FddDerivative &d : equation.dependencies) {
                    unit.perturbed_port = d.signed_port;
                    unit.perturbation = 0.0;
                    std::complex<double> F0, F1, F2;
                    if (!evaluate_equation(equation, &F0)) {
                        failed = 1;
                        break;
                    }
                    int u;
                    double h;
                    perturbation_of(fdd, d.signed_port, x, &u, &h);
                    double saved = u ? x[u] : 0.0;
                    if (u)
                        x[u] = saved + h;
                    unit.perturbation = {h, 0.0};
                    bool ok = evaluate_equation(equation, &F1);
                    if (u)
                        x[u] = saved;
                    unit.perturbation = {0.0, h};
                    ok = ok && evaluate_equation(equation, &F2);
                    if (!ok) {
                        failed = 1;
                        break;
                    }
                    std::complex<double> du = (F1 - F0) / h, dw = (F2 - F0) / h;
                    double C = (du.real() + dw.imag()) / 2, D = (du.imag() - dw.real()) / 2;
                    int ur, tr;
                    reference_unknowns(fdd, d.signed_port, &ur, &tr);
                    int node = ur ? ur : tr;
                    if (node && ffpGetFreqAtNode(node, plan) < 0)
                        D = -D;
                    if (port_frequency < 0)
                        D = -D;
                    if (equation.charge)
                        stamp(d, -D * port_frequency, C * port_frequency);
                    else
                        stamp(d, C, D);
                }
                if (failed)
                    break;
            }
            if (failed)
                break;
        }
        unit.perturbed_port = 0;
        unit.perturbation = 0.0;
        if (failed)
            report_failure(instance);
    });
    make_current(nullptr);
    return failed;
}

int plan_port_node(const FddPort &port) { return port.positive ? port.positive : port.negative; }

bool port_known(const FddInstance *fdd, int j, const FreqPlan *plan)
{
    int node = plan_port_node(fdd->ports[(size_t)j - 1]);
    return node == 0 || plan->FreqIndxAtNode[(size_t)node] < 0;
}

// v[i] for i >= 3 belongs to port i - 2; port k's own entry is skipped.
bool equation_known(const FddInstance *fdd, int k, const FreqPlan *plan)
{
    const std::vector<double> &v = fdd->ports[(size_t)k - 1].fss.values;
    for (size_t i = 3; i < v.size(); ++i) {
        int j = (int)i - 2;
        if (j == k || j > fdd->n_ports || v[i] == 0)
            continue;
        if (!port_known(fdd, j, plan))
            return false;
    }
    return true;
}

// While the plan is built: the frequency a port's node has been given (0
// for ground or a node not known yet).
double port_frequency_in_plan(const FddInstance *fdd, int j, const FreqPlan *plan)
{
    int node = plan_port_node(fdd->ports[(size_t)j - 1]);
    return node && plan->FreqIndxAtNode[(size_t)node] < 0 ? plan->freq[(size_t)node] : 0.0;
}

// A constant (or a multiple of the AC frequency) plus a signed combination
// of the other ports' frequencies.
double fss_frequency(const FddInstance *fdd, int k, const FreqPlan *plan)
{
    const std::vector<double> &v = fdd->ports[(size_t)k - 1].fss.values;
    size_t m = v.size();
    int s = m >= 1 ? (int)std::trunc(std::clamp(v[0], -1e9, 1e9)) : 0;
    double base = 0;
    if (m >= 3)
        base = v[2] * device_omega();
    else if (m >= 2)
        base = v[1];
    double sum = 0;
    for (size_t i = 3; i < m; ++i) {
        int j = (int)i - 2;
        if (j == k || j > fdd->n_ports || v[i] == 0)
            continue;
        sum += v[i] * std::fabs(port_frequency_in_plan(fdd, j, plan));
    }
    if (s == 0 || std::abs(s) > fdd->n_ports)
        return base + sum;
    double sign = port_frequency_in_plan(fdd, std::abs(s), plan) < 0 ? -1 : 1;
    if (s < 0)
        sign = -sign;
    return base + sign * sum;
}

void ffpMapFDD(InstKnot *instance, FreqPlan *plan)
{
    FddInstance *fdd = record_of<FddInstance>(instance);
    if (!fdd)
        return;
    int b = 0, c = 0;
    for (const FddPort &port : fdd->ports)
        if (port.fss.values.empty()) {
            if (!b && port.positive)
                b = port.positive;
            if (!c && port.negative)
                c = port.negative;
        }
    for (int k = 1; k <= fdd->n_ports; ++k) {
        const FddPort &port = fdd->ports[(size_t)k - 1];
        int P = plan_port_node(port);
        if (port.unknown > 0) {
            int pair[2] = {P, port.unknown};
            ffpMapNonConv(pair, 2, plan);
        }
        if (port.fss.values.empty()) {
            int group[4] = {port.positive, port.negative, b, c};
            ffpMapNonConv(group, 4, plan);
            continue;
        }
        if (!P)
            continue;
        bool known = plan->FreqIndxAtNode[(size_t)P] < 0;
        bool computable = equation_known(fdd, k, plan);
        if (known && computable) {
            double f = fss_frequency(fdd, k, plan);
            if (std::fabs(plan->freq[(size_t)P] - f) > 1e-6) {
                PrintErrorMessages(5, nullptr, "    Frequency plan error -- conflict at node %s\n",
                                   ffpGetVarName(P).c_str());
                plan->status = 1;
                return;
            }
        } else if (!known && !computable) {
            if (plan->FreqIndxAtNode[(size_t)P] == 0) {
                int cls = ++plan->VarFreqCnt;
                plan->FreqIndxAtNode[(size_t)P] = cls;
                if (port.negative && port.negative != P)
                    plan->FreqIndxAtNode[(size_t)port.negative] = cls;
            }
        } else if (!known && computable) {
            double f = fss_frequency(fdd, k, plan);
            int cls = plan->FreqIndxAtNode[(size_t)P];
            if (cls > 0) {
                ffpSetFreqAndElimIndx(f, cls, plan);
            } else {
                for (int node : {P, port.negative})
                    if (node) {
                        plan->FreqIndxAtNode[(size_t)node] = -1;
                        plan->freq[(size_t)node] = f;
                    }
            }
        }
    }
}

RFS FDD_RFS = {ffpMapFDD};

bool evaluate_triggers(InstKnot *instance, bool reset);

} // namespace

FddFreqPtr *find_component(FddDerivative &d, int index)
{
    for (FddFreqPtr &c : d.components)
        if (c.index == index)
            return &c;
    d.components.push_back(FddFreqPtr{index, {}});
    return &d.components.back();
}

// The harmonic-balance frequency index of a reference or an equation
// vector: 0 for none or all zeros, else the look-up's (which warns of a
// vector the analysis lacks and gives -1).
int spectral_index(const FddInstance *fdd, const InstKnot *instance, std::span<const int> vector, int *conjugate)
{
    *conjugate = 0;
    if (vector.empty() || all_zero(vector))
        return 0;
    int index = -1;
    int indices[kMostVectorIndices + 2] = {};
    int count = (int)std::min(vector.size(), (size_t)kMostVectorIndices + 1);
    std::copy(vector.begin(), vector.begin() + count, indices);
    GetFDDOmegaIndex(count, indices, &index, fdd->freq.empty() ? nullptr : fdd->freq.data(), conjugate,
                     instance_path(instance));
    return index;
}

namespace {

int SpectralInitFDDs(ModelKnot *first, int first_plan, int small_signal)
{
    if (first_plan || small_signal)
        for_each_instance(first, [](InstKnot *instance) { record_of<FddInstance>(instance)->spectral_init_pending = true; });
    return 0;
}

// Harmonic-balance set-up, once the frequency list and the block form of
// the matrix exist: an FDD couples every frequency with every other, so the
// blocks of its elements are made full, and the first large-signal load maps
// the equations onto the new list.
int SpectralSetUpFDDs(ModelKnot *first)
{
    SparseMatrix *matrix = gCircuit->Matrix;
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        FddInstance *fdd = record_of<FddInstance>(instance);
        fdd->spectral_init_pending = true;
        for (FddPort &port : fdd->ports)
            for (FddEquation &equation : port.equations)
                for (FddDerivative &d : equation.dependencies) {
                    if (status)
                        return;
                    if (d.stamp_kind == 1)
                        status = spbMakeQuartetBlocksFull(matrix, &d.quartet);
                    for (SparseElement *e : {d.first, d.second})
                        if (e && !status)
                            status = spbMakeBlockFull(matrix, e);
                }
    });
    return status;
}

// Maps every equation to its frequency index and registers the spectral
// components it reads; an equation using _harm becomes the DC term of its
// family and gets one copy per harmonic of its frequency in the list.
int DoSpectralInitFDDs(InstKnot *instance)
{
    FddInstance *fdd = record_of<FddInstance>(instance);
    SparseMatrix *matrix = gCircuit->Matrix;
    make_current(instance);
    ModeScope scope(kSpectralInit);
    count_instance();
    count_values();
    set_harm(0);
    if (!evaluate_triggers(instance, true))
        return 5;
    for (FddPort &port : fdd->ports) {
        // Copies from an earlier list go; the expansion follows the present one.
        port.equations.remove_if([](const FddEquation &e) { return e.harmonic > 0; });
        for (auto it = port.equations.begin(); it != port.equations.end(); ++it) {
            FddEquation &equation = *it;
            equation.freq_index = spectral_index(fdd, instance, equation.vector, &equation.conjugate);
            std::complex<double> ignored;
            if (equation.uses_harm && equation.freq_index > 0) {
                int base = equation.freq_index;
                equation.freq_index = 0;
                equation.conjugate = 0;
                set_harm(0);
                if (!evaluate_equation(equation, &ignored)) {
                    report_failure(instance);
                    return 5;
                }
                auto last = it;
                for (int h = 1;; ++h) {
                    int index = -1, conjugate = 0;
                    GetFDDIndexedOmegaIndex(base, h, &index, &conjugate);
                    if (index < 0)
                        break;
                    FddEquation copy;
                    copy.expression = equation.expression;
                    copy.vector = equation.vector;
                    copy.charge = equation.charge;
                    copy.uses_harm = true;
                    copy.harmonic = h;
                    copy.freq_index = index;
                    copy.conjugate = conjugate;
                    last = port.equations.insert(std::next(last), std::move(copy));
                    set_harm(h);
                    if (!evaluate_equation(*last, &ignored)) {
                        report_failure(instance);
                        return 5;
                    }
                    for (FddDerivative &d : last->dependencies)
                        if (int status = take_elements(matrix, fdd, port, d)) {
                            PrintErrorMessages(status, instance_path(instance), nullptr);
                            return status;
                        }
                }
                set_harm(0);
                it = last;
                continue;
            }
            if (equation.freq_index < 0)
                continue;
            if (!evaluate_equation(equation, &ignored)) {
                report_failure(instance);
                return 5;
            }
            for (FddDerivative &d : equation.dependencies)
                if (d.stamp_kind == 0)
                    if (int status = take_elements(matrix, fdd, port, d)) {
                        PrintErrorMessages(status, instance_path(instance), nullptr);
                        return status;
                    }
        }
    }
    set_harm(0);
    return 0;
}

// The value an equation loads at its frequency: conjugated when the list
// reaches the frequency through its negative, halved from an amplitude to a
// spectral coefficient except at DC.
std::complex<double> loaded_value(const FddEquation &equation, std::complex<double> v)
{
    if (equation.conjugate)
        v = std::conj(v);
    return equation.freq_index != 0 ? 0.5 * v : v;
}

// The derivative blocks of both sidebands against one spectral entry x in
// the small-signal mixer pass: the spectrum is left as it is and the
// services add the perturbation (N, 0) or (0, N) where they read x; the
// upper sideband is taken at +w_ss, and the lower at -w_ss only when a
// delayed reference saw the perturbation (otherwise the two are equal).
bool sideband_blocks(InstKnot *instance, FddEquation &equation, const SpectralVector &x, double N, double *block)
{
    const double w_ss = unit.w_ss;
    unit.perturbed_entry = &x;
    unit.delay_saw = false;
    bool ok = true;
    for (int side = 0; side < 2 && ok; ++side) {
        double *b = block + 4 * side;
        if (side == 1 && !unit.delay_saw) {
            std::copy(block, block + 4, b);
            break;
        }
        unit.ss_omega = side == 0 ? w_ss : -w_ss;
        for (int part = 0; part < 2; ++part) {
            unit.delta = part == 0 ? std::complex<double>(N, 0) : std::complex<double>(0, N);
            std::complex<double> moved;
            if (!evaluate_equation(equation, &moved)) {
                report_failure(instance);
                ok = false;
                break;
            }
            std::complex<double> change = (loaded_value(equation, moved) - equation.value) / N;
            b[part] = change.real();
            b[2 + part] = change.imag();
        }
    }
    unit.perturbed_entry = nullptr;
    unit.delta = 0.0;
    unit.ss_omega = 0;
    return ok;
}

// While the small-signal mixer pass evaluates the equations, the circuit's
// frequency list is the large-signal one that their indices refer to; the
// loads afterwards see the sidebands again.
class LargeSignalListScope {
public:
    LargeSignalListScope() : list_(gCircuit->OmegaList), in_use_(gCircuit->OmegaListInUse)
    {
        if (gCircuit->SmallSignalMode && !unit.large_omegas.empty())
            gCircuit->OmegaList = gCircuit->OmegaListInUse = unit.large_omegas.data();
    }
    ~LargeSignalListScope()
    {
        gCircuit->OmegaList = list_;
        gCircuit->OmegaListInUse = in_use_;
    }
    LargeSignalListScope(const LargeSignalListScope &) = delete;
    LargeSignalListScope &operator=(const LargeSignalListScope &) = delete;

private:
    double *list_, *in_use_;
};

// The spectral values of every equation and, with `derivatives`, their
// derivatives against each component they read, by perturbing the real and
// the imaginary part of that component of the solution (in the small-signal
// mixer pass, for each sideband).
bool EvaluateFDD_Spectral(InstKnot *instance, bool derivatives)
{
    FddInstance *fdd = record_of<FddInstance>(instance);
    SpectralVector **S = gCircuit->SolutionSpectrumList;
    const bool small_signal = gCircuit->SmallSignalMode != 0;
    make_current(instance);
    ModeScope scope(kSpectral);
    count_instance();
    count_values();
    set_harm(0);
    bool ok = true;
    for (FddPort &port : fdd->ports) {
        for (FddEquation &equation : port.equations) {
            if (equation.freq_index < 0)
                continue;
            set_harm(equation.harmonic);
            std::complex<double> v;
            if (!evaluate_equation(equation, &v)) {
                report_failure(instance);
                ok = false;
                break;
            }
            equation.value = loaded_value(equation, v);
            if (!derivatives)
                continue;
            for (FddDerivative &d : equation.dependencies) {
                int u, t;
                reference_unknowns(fdd, d.signed_port, &u, &t);
                bool current = d.signed_port < 0;
                for (FddFreqPtr &c : d.components) {
                    if (u == 0) {
                        std::fill(std::begin(c.block), std::end(c.block), 0.0);
                        continue;
                    }
                    SpectralVector &x = S[u][c.index];
                    std::complex<double> dv(x.Re, x.Im);
                    if (!current && t)
                        dv -= std::complex<double>(S[t][c.index].Re, S[t][c.index].Im);
                    double N = (std::fabs(dv.real()) + std::fabs(dv.imag())) * 9.4e-9;
                    N = std::max(N, 0.001 * (current ? gCircuit->I_AbsTol : gCircuit->V_AbsTol));
                    if (small_signal) {
                        if (!sideband_blocks(instance, equation, x, N, c.block))
                            return false;
                        continue;
                    }
                    for (int part = 0; part < 2; ++part) {
                        double &entry = part == 0 ? x.Re : x.Im;
                        double saved = entry;
                        entry = saved + N;
                        std::complex<double> moved;
                        bool fine = evaluate_equation(equation, &moved);
                        entry = saved;
                        if (!fine) {
                            report_failure(instance);
                            return false;
                        }
                        std::complex<double> change = (loaded_value(equation, moved) - equation.value) / N;
                        c.block[part] = change.real();
                        c.block[2 + part] = change.imag();
                    }
                }
            }
        }
        if (!ok)
            break;
    }
    set_harm(0);
    return ok;
}

// A charge or flux at frequency w loads as the current or voltage j w q.
void times_j_omega(double omega, std::complex<double> *value, double *block)
{
    *value *= std::complex<double>(0, omega);
    if (!block)
        return;
    double re0 = block[0], re1 = block[1];
    block[0] = -omega * block[2];
    block[1] = -omega * block[3];
    block[2] = omega * re0;
    block[3] = omega * re1;
}

int SpectralLoadFDDs(ModelKnot *first, int load, int)
{
    const bool small_signal = gCircuit->SmallSignalMode != 0;
    if (!small_signal && gCircuit->OmegaList)
        unit.large_omegas.assign(gCircuit->OmegaList, gCircuit->OmegaList + std::max(gCircuit->NumFreqs, 0));
    // The first sideband is the small-signal frequency itself (0 + w_ss).
    unit.w_ss = small_signal && gCircuit->OmegaList ? gCircuit->OmegaList[0] : 0.0;
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        if (failed)
            return;
        FddInstance *fdd = record_of<FddInstance>(instance);
        if (fdd->enabled) {
            if (fdd->spectral_init_pending && !gCircuit->SmallSignalMode) {
                if ((failed = DoSpectralInitFDDs(instance)) != 0)
                    return;
                fdd->spectral_init_pending = false;
            }
            bool evaluated;
            {
                LargeSignalListScope list;
                evaluated = EvaluateFDD_Spectral(instance, load != 0);
            }
            if (!evaluated) {
                failed = 1;
                return;
            }
        }
        for (FddPort &port : fdd->ports) {
            int p = port.positive, n = port.negative, r = port.unknown;
            if (port.has_branch)
                spEnvLoadOnesQuartet(load, &port.branch, p, n, r);
            if (!fdd->enabled)
                continue;
            for (FddEquation &equation : port.equations) {
                int col = equation.freq_index;
                if (col < 0)
                    continue;
                // A plain large-signal point loads a charge or flux as j w
                // times it; the sideband loaders take it as a capacitance
                // at each sideband's own frequency. In an envelope step the
                // charge itself loads too, for the time derivative of its
                // envelope (the loaders take it only while a step runs).
                const int charge = small_signal && equation.charge;
                const bool envelope_charge = equation.charge && !small_signal;
                if (!small_signal) {
                    double omega = gCircuit->OmegaList ? gCircuit->OmegaList[col] : 0.0;
                    std::complex<double> value = equation.value;
                    if (equation.charge)
                        times_j_omega(omega, &value, nullptr);
                    spbLoadFDD_RHS(value.real(), value.imag(), r > 0 ? 0 : p, r > 0 ? r : n, col, 0);
                    if (envelope_charge)
                        spbLoadFDD_RHS(equation.value.real(), equation.value.imag(), r > 0 ? 0 : p, r > 0 ? r : n,
                                       col, 1);
                }
                if (!load)
                    continue;
                for (FddDerivative &d : equation.dependencies)
                    for (const FddFreqPtr &c : d.components) {
                        SparseElement *pair[2] = {d.first, d.second};
                        auto stamp = [&](const double *block, int as_charge) {
                            switch (d.stamp_kind) {
                            case 1:
                                spbLoadFDD_Quartet(block, &d.quartet, c.index, col, as_charge);
                                break;
                            case 2:
                            case 3:
                                spbLoadFDD_Duet(block, pair, c.index, col, as_charge);
                                break;
                            case 4:
                                spbLoadFDD_Element(block, d.first, 1, c.index, col, as_charge);
                                break;
                            default:
                                break;
                            }
                        };
                        double block[8];
                        std::copy(std::begin(c.block), std::end(c.block), block);
                        if (envelope_charge) {
                            double omega = gCircuit->OmegaList ? gCircuit->OmegaList[col] : 0.0;
                            std::complex<double> unused;
                            times_j_omega(omega, &unused, block);
                        }
                        stamp(block, charge);
                        if (envelope_charge)
                            stamp(c.block, 1);
                    }
            }
        }
    });
    make_current(nullptr);
    return failed;
}

// The small-signal mixer pass: the harmonic-balance load with the matrix,
// in small-signal mode (no right-hand side, no re-initialisation, the
// derivatives of both sidebands).
int SSSpectralLoadFDDs(ModelKnot *first) { return SpectralLoadFDDs(first, 1, 1); }

// Evaluates every trigger at the first evaluation of a grid point: a
// non-zero value v is an event at T + v. Port references inside triggers
// register nothing.
bool evaluate_triggers(InstKnot *instance, bool reset)
{
    FddInstance *fdd = record_of<FddInstance>(instance);
    if (fdd->trigger_count <= 0)
        return true;
    if (reset) {
        std::fill(fdd->trigger_counts.begin(), fdd->trigger_counts.end(), 0);
        std::fill(fdd->trigger_times.begin(), fdd->trigger_times.end(), 0.0);
    }
    unit.equation = nullptr;
    fdd->fired = 0;
    double T = unit.tran ? unit.tran->time : 0.0;
    for (int t = 1; t <= fdd->trigger_count; ++t) {
        sym_entry *expression = fdd->triggers[(size_t)t - 1];
        if (!expression)
            continue;
        std::complex<double> v;
        if (!evaluate_complex(expression, &v)) {
            report_failure(instance);
            return false;
        }
        if (v.real() != 0) {
            fdd->trigger_times[(size_t)t - 1] = T + v.real();
            ++fdd->trigger_counts[(size_t)t - 1];
            fdd->fired |= 1u << (t - 1);
        }
    }
    return true;
}

bool in_transient(const FddInstance *fdd, const FddEquation &e)
{
    return e.harmonic == 0 && (all_zero(e.vector) || carrier_reference(fdd, e.vector, 1));
}

int TRAN2_SetUpFDDs(ModelKnot *first, Tran2Data *tran)
{
    unit.tran = tran;
    for_each_instance(first, [&](InstKnot *instance) {
        FddInstance *fdd = record_of<FddInstance>(instance);
        if (!fdd->enabled)
            return;
        for (FddPort &port : fdd->ports) {
            if (port.unknown > 0)
                tran2_create_voltage_waveform(tran, port.unknown);
            tran2_create_voltage_waveform(tran, port.positive);
            tran2_create_voltage_waveform(tran, port.negative);
            // A charge or flux is integrated: its time derivative is the
            // port current or voltage.
            for (FddEquation &equation : port.equations)
                equation.charge_state = equation.charge && in_transient(fdd, equation) ? tran->n_charge_states++ : -1;
        }
    });
    return 0;
}

int TRAN2_InitFDDs(ModelKnot *first, Tran2Data *tran)
{
    unit.tran = tran;
    ModeScope scope(kTranInit);
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        FddInstance *fdd = record_of<FddInstance>(instance);
        if (failed || !fdd->enabled)
            return;
        make_current(instance);
        count_instance();
        count_values();
        if (!evaluate_triggers(instance, true)) {
            failed = 1;
            return;
        }
        for (FddPort &port : fdd->ports)
            for (FddEquation &equation : port.equations) {
                equation.freq_index = in_transient(fdd, equation) ? 0 : -1;
                std::complex<double> ignored;
                if (!evaluate_equation(equation, &ignored)) {
                    report_failure(instance);
                    failed = 1;
                    return;
                }
            }
    });
    make_current(nullptr);
    return failed;
}

// The values of the transient equations at the present solution and, in a
// load that fills the matrix, their derivatives; a charge's value becomes
// its time derivative and its derivatives carry the integration coefficient.
bool EvaluateFDDatTRAN(InstKnot *instance, FddMode mode, Tran2Data *tran)
{
    FddInstance *fdd = record_of<FddInstance>(instance);
    make_current(instance);
    unit.tran = tran;
    ModeScope scope(mode);
    // The triggers and the clocked state machines advance only at the first
    // evaluation of an output-grid point.
    fdd->pending = 0;
    if (mode == kTranSetUp && gCircuit && gCircuit->FirstIterationOfStep) {
        fdd->pending = kPendingLfsr | kPendingDivN | kPendingShift | kPendingPhase;
        if (!evaluate_triggers(instance, tran->time == 0))
            return false;
    }
    bool derivatives = mode == kTranLoad && tran->load_matrix;
    for (FddPort &port : fdd->ports) {
        // A clocked port holds its values (with no derivatives) until one of
        // its triggers fires.
        if (port.clock != -1 && (fdd->fired & (unsigned)port.clock) == 0) {
            if (derivatives)
                for (FddEquation &equation : port.equations)
                    for (FddDerivative &d : equation.dependencies)
                        d.derivative = 0;
            continue;
        }
        for (FddEquation &equation : port.equations) {
            if (equation.freq_index != 0)
                continue;
            if (!(derivatives && evaluate_in_one_pass(equation, tran->x))) {
                if (!evaluate_equation(equation, &equation.value)) {
                    report_failure(instance);
                    return false;
                }
                if (derivatives && !differentiate(instance, fdd, equation, tran->x))
                    return false;
            }
            count_values();
        }
    }
    return true;
}

int each_enabled_fdd(ModelKnot *first, Tran2Data *tran, FddMode mode)
{
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        if (failed || !record_of<FddInstance>(instance)->enabled)
            return;
        count_instance();
        count_values();
        failed = !EvaluateFDDatTRAN(instance, mode, tran);
    });
    make_current(nullptr);
    return failed;
}

int TRAN2_TimepointSetUpFDDs(ModelKnot *first, Tran2Data *tran) { return each_enabled_fdd(first, tran, kTranSetUp); }
int TRAN2_TimepointUpdateFDDs(ModelKnot *first, Tran2Data *tran) { return each_enabled_fdd(first, tran, kTranUpdate); }

int TRAN2_LoadFDDs(ModelKnot *first, Tran2Data *tran)
{
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        FddInstance *fdd = record_of<FddInstance>(instance);
        if (failed)
            return;
        if (fdd->enabled) {
            count_instance();
            count_values();
            if (!EvaluateFDDatTRAN(instance, kTranLoad, tran)) {
                failed = 1;
                return;
            }
        }
        load_ports(fdd, tran->x, tran->rhs, tran->abs_rhs, tran->load_matrix != 0,
                   [&](FddEquation &e, double *y, double *s) {
                       if (e.freq_index != 0)
                           return false;
                       *y = e.value.real();
                       *s = 1;
                       if (e.charge_state >= 0)
                           *y = tran_integrate(tran, e.charge_state, *y, 1.0, s);
                       return true;
                   });
    });
    make_current(nullptr);
    return failed;
}

int TRAN2_FreeTranMemoryFDDs(ModelKnot *, Tran2Data *)
{
    unit.tran = nullptr;
    return 0;
}

TranDescriptor FDDTranDescriptor = {
    .SetUp = TRAN2_SetUpFDDs,
    .Init = TRAN2_InitFDDs,
    .TimepointSetUp = TRAN2_TimepointSetUpFDDs,
    .Load = TRAN2_LoadFDDs,
    .TimepointUpdate = TRAN2_TimepointUpdateFDDs,
    .FreeTranMemory = TRAN2_FreeTranMemoryFDDs,
};

CktDevDescriptor FDDcktDevDescriptor = {
    .PreSetUp = PreSetUpFDDs,
    .SpectralSetUp = SpectralSetUpFDDs,
    .SpectralInit = SpectralInitFDDs,
    .OpPoint = FDDsOpPoint,
    .DC_Load = DC_LoadFDDs,
    .PWL_Load = PWL_LoadFDDs,
    .AC_Load = AC_LoadFDDs,
    .SpectralLoad = SpectralLoadFDDs,
    .SSSpectralLoad = SSSpectralLoadFDDs,
    .TransientTable = &FDDTranDescriptor,
    .FreqPlanTable = &FDD_RFS,
};

ParamDef FDD_InstParams[] = {
    {10, "I", 0, "current, i[port, vector]=f(_sv(),_si(),_sv_...)",
     kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable, gAmperes, kTypeReal | kTypeTwoIndices},
    {20, "V", 0, "voltage, v[port, vector]=f(_sv(),_si(),_sv_...)",
     kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable, gVolts, kTypeReal | kTypeTwoIndices},
    {11, "Q", 0, "charge, q[port, vector]=f(_sv(),_si(),_sv_...)",
     kParamSettable | kParamModifiable | kParamDifferentiable, gCharge, kTypeReal | kTypeTwoIndices},
    {21, "Fl", 0, "flux, q[port, vector]=f(_sv(),_si(),_sv_...)",
     kParamSettable | kParamModifiable | kParamDifferentiable, nullptr, kTypeReal | kTypeTwoIndices},
    {30, "Ce", 0, "clock enable, ce[port] = sum(2^trigger number)", kParamSettable | kParamModifiable, nullptr,
     kTypeInteger | kTypeOneIndex},
    {40, "Trig", 0, "trigger event, trig[n] =  xcross() ...", kParamSettable | kParamModifiable, gSeconds,
     kTypeReal | kTypeOneIndex},
    {50, "Freq", 0, "Actual n'th frequency value", kParamSettable | kParamModifiable, gHertz,
     kTypeReal | kTypeOneIndex},
    {60, "Fss", 0, "AC frequency equation for n'th port", kParamSettable | kParamModifiable, nullptr,
     kTypeInteger | kTypeTwoIndices},
    {70, "Enable", 0, "Enable FDD equations", kParamSettable | kParamModifiable, nullptr, kTypeBoolean},
    {1, "di_dv", 0, "Small signal conductance [i_port, eqn, v_port]", kParamReadable, gSiemens,
     kTypeReal | kTypeThreeIndices},
    {2, "di_di", 0, "Small signal current gain [i_port, eqn, i_port]", kParamReadable, nullptr,
     kTypeReal | kTypeThreeIndices},
    {3, "df_dv", 0, "Small signal (voltage gain) [f_port, eqn, v_port]", kParamReadable, nullptr,
     kTypeReal | kTypeThreeIndices},
    {4, "df_di", 0, "Small signal (impedance) [f_port, eqn, i_port]", kParamReadable, nullptr,
     kTypeReal | kTypeThreeIndices},
};

const char *FDD_TerminalNames[] = {"p1", "n1"};

// di_dv, di_di, df_dv and df_di [port, eqn, dependency port] at the operating
// point: the sum over the port's equations of the DC derivatives of the
// dependencies of that stamp kind on that port.
int QueryFDD(InstKnot *instance, int what, int id, int, const int *indices, int index_count, ip_pvalue *value)
{
    clear_value(value);
    FddInstance *fdd = record_of<FddInstance>(instance);
    if (what != kQueryParamValue || id < 1 || id > 4)
        return kRefused;
    int port = index_count >= 1 ? indices[0] : 1;
    int other = index_count >= 3 ? indices[2] : 1;
    if (port < 1 || port > fdd->n_ports || other < 1 || other > fdd->n_ports)
        return kRefused;
    if (gCircuit && !gCircuit->DC_SolutionValid && fdd->enabled && !EvaluateFDD_DC(instance, true))
        return kRefused;
    double sum = 0;
    bool matched = false;
    for (const FddEquation &equation : fdd->ports[(size_t)port - 1].equations)
        for (const FddDerivative &d : equation.dependencies)
            if (d.stamp_kind == id && std::abs(d.signed_port) == other) {
                sum += d.derivative;
                matched = true;
            }
    if (!matched)
        return kRefused;
    set_real_value(value, sum);
    return 0;
}

int ModifyFDD_Param(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value)
{
    FddInstance *fdd = record_of<FddInstance>(instance);
    switch (id) {
    case 10:
    case 11:
    case 20:
    case 21:
        break; // the expressions follow their variables
    case 50: {
        int c = index_count >= 1 ? indices[0] : 1;
        double x;
        if (index_count > 1 || c < 1 || c > (int)fdd->freq.size() || !numeric_scalar(value, false) ||
            !read_real(value, &x))
            return kRefused;
        fdd->freq[(size_t)c - 1] = x * kTwoPi;
        break;
    }
    case 60: {
        if (index_count < 1 || indices[0] < 1 || indices[0] > fdd->n_ports)
            return kRefused;
        std::vector<double> values = fdd->ports[(size_t)indices[0] - 1].fss.values;
        if (copy_fss_values(value, &values))
            return kRefused;
        fdd->ports[(size_t)indices[0] - 1].fss.values = values;
        break;
    }
    case 70: {
        long v;
        if (!round_half_away(value, &v))
            return kRefused;
        fdd->enabled = v != 0;
        break;
    }
    default:
        return kRefused;
    }
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

} // namespace

} // namespace fdd_device

DeviceDescriptor gFDD_Descriptor = {
    .name = "FDD",
    .description = "Symbolically Defined Device",
    .instanceParamCount = 13,
    .instanceParams = FDD_InstParams,
    .terminalCount = -2,
    .terminalNames = FDD_TerminalNames,
    .classWord = kClassNonlinear,
    .CreateInstance = CreateFDD_Instance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<FddInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpFDDs,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &FDDcktDevDescriptor,
};

// Forgets the unit's state between runs; the built-ins reach the services
// from the start of the next run (idle: every port reads 0).
void reinit_fdd()
{
    unit = FddUnit{};
    set_fdd_services(&kFddServices);
}

const devices::KindRegistration devices::kFDDKind = {
    .name = "FDD",
    .descriptor = &gFDD_Descriptor,
    .query = QueryFDD,
    .modify = ModifyFDD_Param,
};
