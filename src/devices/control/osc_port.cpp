// "OscPort": the oscillator port. Sides a (a+, a-) and b (b+, b-) are joined
// by a branch current i that leaves a+ and enters b+ (and returns from b- to
// a-), with the branch equation V_a - V_b = 0. With two terminals the minus
// sides are ground, with three they share the third terminal.
#include <cmath>

#include "devices/device_support.h"
#include "devices/kind_registry.h"
#include "devices/control/osc_port.h"
#include "sparse/block_loads.h"
#include "utils/units.h"

using namespace devices;

namespace {

// Stamps the port's branch current and branch equation into the DC, PWL, AC and harmonic balance
// systems. PreSetUpOscPorts reserves the branch, SetUpOscPorts turns it into a matrix row and
// caches the element pointers, and the loads write through those pointers, so the three steps must
// run in that order. Creation, query, modification and loading share one OscPortInstance. Its
// state, freq_index and loop_gain_ac decide at each load whether the port is a plain connection or
// holds side b at level.
ParamDef OscPortParams[] = {
    {1, "V", 0, "Initial guess at fundamental voltage", kParamSettable | kParamModifiable | kParamReadable, gVolts,
     kTypeReal},
    {3, "Z", 0, "Initial value for Z0", kParamSettable, gOhms, kTypeReal},
    {4, "NumOctaves", 0, "Number of octaves to search", kParamSettable | kParamModifiable, nullptr, kTypeReal},
    {5, "Steps", 0, "Number of steps per search octave", kParamSettable | kParamModifiable, nullptr, kTypeReal},
    {6, "FundIndex", 0, "Fundmental number for oscillator", kParamSettable, nullptr, kTypeInteger},
    {8, "MaxLoopGainStep", 0, "Maximum arc-length step during loop gain search", kParamSettable, nullptr,
     kTypeReal},
};

const char *OscPortTerminalNames[] = {"p1", "n1", "p2", "n2"};

// Node roles by terminal count: p1/n1 with grounded minus sides, two sides
// over a common third terminal, or two full sides.
void node_roles(const InstKnot *instance, OscPortInstance *o)
{
    int count = instance->node_count;
    o->a_plus = node_of(instance, 0);
    if (count == 2) {
        o->b_plus = node_of(instance, 1);
        o->a_minus = o->b_minus = 0;
    } else if (count == 3) {
        o->b_plus = node_of(instance, 1);
        o->a_minus = o->b_minus = node_of(instance, 2);
    } else {
        o->a_minus = node_of(instance, 1);
        o->b_plus = node_of(instance, 2);
        o->b_minus = node_of(instance, 3);
    }
}

// A wrong terminal count or a shorted port stops creation before a record exists. A bad parameter
// value is reported and skipped, so its field keeps the default while the remaining parameters are
// still read.
int CreateOscPortInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    const char *path = instance_path(instance);
    int terminals = instance->node_count;
    if (terminals < 2 || terminals > 4) {
        char text[300];
        std::snprintf(text, sizeof text, "Incorrect number (%d) of terminals for %s `%.200s'.", terminals, "OscPort",
                      path);
        set_error_text(error, text);
        return 0;
    }
    auto shorted = [&](const char *which) {
        char text[300];
        std::snprintf(text, sizeof text, "Port %s is shorted for %s `%.200s'.", which, "OscPort", path);
        set_error_text(error, text);
    };
    // With four terminals this compares a+ with a-; with two or three it compares a+ with b+,
    // where equal nodes would reduce the branch row to 0 = 0 and leave the current undetermined.
    if (node_of(instance, 0) == node_of(instance, 1)) {
        shorted("one");
        return 0;
    }
    // Only the four-terminal form has a b- of its own at terminal 3, so the second comparison is
    // limited to it.
    if (terminals == 4 && node_of(instance, 2) == node_of(instance, 3)) {
        shorted("two");
        return 0;
    }
    OscPortInstance *o = new_record<OscPortInstance>(instance);
    if (!o)
        return 0;
    *o = OscPortInstance{}; // the record arrives zeroed; the defaults are the struct's
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        if (!read_real(p.value, &x)) {
            set_error(error, p.id == 6 ? kExpectedInteger : kExpectedNumber, p.name);
            continue;
        }
        // The value when it passes its check, else the refusal.
        auto take = [&](bool ok, const char *refusal, double &field) {
            if (ok)
                field = x;
            else
                set_error(error, refusal, p.name);
        };
        switch (p.id) {
        case 1:
            // V is a peak value and the spectrum is two-sided, so half of it goes to each side: V
            // = 2 gives a level of 1. Without V, half_v stays 0 while level keeps its default of
            // 1.
            o->half_v = x / 2;
            o->level = x / 2;
            break;
        case 3:
            take(x > 0, kExpectedPositive, o->z);
            break;
        case 4:
            take(x >= 0, kExpectedNonnegative, o->num_octaves);
            break;
        case 5:
            take(x > 0, kExpectedPositive, o->steps);
            break;
        case 6:
            // An index counts fundamentals: a fraction names none of them.
            if (x != std::floor(x) || std::fabs(x) > 1e6)
                set_error(error, kExpectedInteger, p.name);
            else if (x < 1)
                set_error(error, kExpectedPositive, p.name);
            else
                o->fund_index = (int)x;
            break;
        case 8:
            take(x >= 0, kExpectedNonnegative, o->max_loop_gain_step);
            break;
        default:
            warn_unsupported("Warning: parameter %s for OscPort ", p.name, path);
        }
    }
    // Copied after the loop, so given_z holds either the accepted Z or the default.
    o->given_z = o->z;
    return 0;
}

// From here until set-up, branch holds the reservation and not yet a row number.
int PreSetUpOscPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        record_of<OscPortInstance>(instance)->branch = reserve_branch();
    });
    return 0;
}

int SetUpOscPorts(ModelKnot *first)
{
    // Without a matrix there is nothing to bind; the element pointers stay null and branch stays a
    // reservation.
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    for_each_instance(first, [&](InstKnot *instance) {
        OscPortInstance *o = record_of<OscPortInstance>(instance);
        // The roles must be known first, because the element lookups below use them as rows and
        // columns.
        node_roles(instance, o);
        // Exchanges the reservation for the real row, stored back in the same field. The loads use
        // it to index the solution, the right-hand side and the scale vector.
        int row = bind_branch(o->branch, instance_path(instance));
        o->branch = row;
        // Ground has no row or column in the matrix, so a coupling to it is a null pointer.
        auto element = [&](int r, int c) { return r > 0 && c > 0 ? spGetElement(matrix, r, c) : nullptr; };
        o->a_plus_row = element(o->a_plus, row);
        o->a_minus_row = element(o->a_minus, row);
        o->b_plus_row = element(o->b_plus, row);
        o->b_minus_row = element(o->b_minus, row);
        o->row_a_plus = element(row, o->a_plus);
        o->row_a_minus = element(row, o->a_minus);
        o->row_b_plus = element(row, o->b_plus);
        o->row_b_minus = element(row, o->b_minus);
        o->row_branch = element(row, row);
        describe_topology(o->a_plus, o->b_plus, 2);
        describe_topology(o->a_plus, o->a_minus, 0);
        describe_topology(o->b_plus, o->b_minus, 0);
    });
    return 0;
}

// The ideal connection's stamps: the branch current at the four terminals
// and the branch row V_a - V_b.
void load_connection(OscPortInstance *o, bool row)
{
    add_real(o->a_plus_row, 1.0);
    add_real(o->a_minus_row, -1.0);
    add_real(o->b_plus_row, -1.0);
    add_real(o->b_minus_row, 1.0);
    if (!row)
        return;
    add_real(o->row_a_plus, 1.0);
    add_real(o->row_a_minus, -1.0);
    add_real(o->row_b_plus, -1.0);
    add_real(o->row_b_minus, 1.0);
}

// Ground reads as 0 volts without touching entry 0 of the solution.
double value_at(const double *x, int node) { return node > 0 ? x[node] : 0.0; }

// The residual form of the connection (DC and PWL).
void load_dc_form(OscPortInstance *o, const double *x, double *f, double *m, int load_matrix)
{
    double i = x[o->branch];
    auto add = [&](int node, double current) {
        if (node > 0) {
            f[node] -= current;
            // Magnitudes are summed without sign, so the scale stays meaningful where the currents
            // themselves cancel. On a common third terminal f changes by 0 but m grows by twice
            // |i|.
            m[node] += std::fabs(current);
        }
    };
    add(o->a_plus, i);
    add(o->a_minus, -i);
    add(o->b_plus, -i);
    add(o->b_minus, i);
    double va = value_at(x, o->a_plus) - value_at(x, o->a_minus);
    double vb = value_at(x, o->b_plus) - value_at(x, o->b_minus);
    f[o->branch] -= va - vb;
    m[o->branch] += std::fabs(value_at(x, o->a_plus)) + std::fabs(value_at(x, o->a_minus)) +
                    std::fabs(value_at(x, o->b_plus)) + std::fabs(value_at(x, o->b_minus));
    if (load_matrix)
        load_connection(o, true);
}

int DC_LoadOscPorts(ModelKnot *first, int load_matrix)
{
    // If any of the three vectors is missing, the whole load is skipped, matrix stamps included.
    double *x = device_dc_solution(), *f = device_dc_rhs(), *m = device_current_scale();
    if (!x || !f || !m)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        load_dc_form(record_of<OscPortInstance>(instance), x, f, m, load_matrix);
    });
    return 0;
}

// The connection is linear, so the DC residual serves here too, with the matrix loaded on every
// call.
int PWL_LoadOscPorts(ModelKnot *first) { return DC_LoadOscPorts(first, 1); }

// AC: the ideal connection, except in the loop-gain solve, where the branch
// row holds V_b = level (a source on the AC right-hand side) while the
// branch current still leaves side a: side b is driven, side a answers.
int AC_LoadOscPorts(ModelKnot *first)
{
    ComplexPair *rhs = device_ac_rhs();
    for_each_instance(first, [&](InstKnot *instance) {
        OscPortInstance *o = record_of<OscPortInstance>(instance);
        // loop_gain_ac alone selects the driven form; the state field plays no part in AC.
        if (!o->loop_gain_ac) {
            load_connection(o, true);
            return;
        }
        // Keeps the current stamps at all four terminals but leaves the branch row empty. The two
        // entries added next make it V(b+) - V(b-), so V_a no longer appears in it and the loop is
        // open.
        load_connection(o, false);
        add_real(o->row_b_plus, 1.0);
        add_real(o->row_b_minus, -1.0);
        // Only the real part is driven, which makes side b the phase reference. With a level of 1,
        // the solved V_a is then directly the response to a unit drive.
        if (rhs)
            rhs[o->branch].re += o->level;
    });
    return 0;
}

// The connection's stamps on every frequency's block.
void load_spectral_connection(OscPortInstance *o)
{
    spbLoadReal(1.0, o->a_plus_row);
    spbLoadReal(-1.0, o->a_minus_row);
    spbLoadReal(-1.0, o->b_plus_row);
    spbLoadReal(1.0, o->b_minus_row);
    spbLoadReal(1.0, o->row_a_plus);
    spbLoadReal(-1.0, o->row_a_minus);
    spbLoadReal(-1.0, o->row_b_plus);
    spbLoadReal(1.0, o->row_b_minus);
}

// Harmonic balance: the ideal connection at every frequency; in the search
// state the oscillator harmonic's branch row holds V_b = level instead.
int SpectralLoadOscPorts(ModelKnot *first, int load_jacobian, int)
{
    CircuitData *data = gCircuit;
    const int count = data->NumFreqs;
    for_each_instance(first, [&](InstKnot *instance) {
        OscPortInstance *o = record_of<OscPortInstance>(instance);
        // Index 0 is DC and indices from count upward lie outside the spectrum. In either case the
        // port stays a plain connection at every frequency, even while searching.
        const bool driven = o->state == kOscSearching && o->freq_index > 0 && o->freq_index < count;
        const int k = o->freq_index;
        if (load_jacobian) {
            load_spectral_connection(o);
            // The general stamps are already in place, so these add to them at frequency k: a+
            // goes 1 - 1 = 0, a- goes -1 + 1 = 0, b+ goes -1 + 2 = 1 and b- goes 1 - 2 = -1.
            if (driven) {
                // V_a leaves the row and V_b changes sign: the row is V_b - level.
                spbLoadRealFreq(-1.0, o->row_a_plus, k);
                spbLoadRealFreq(1.0, o->row_a_minus, k);
                spbLoadRealFreq(2.0, o->row_b_plus, k);
                spbLoadRealFreq(-2.0, o->row_b_minus, k);
            }
        }
        SpectralVector *const *x = data->SolutionSpectrumList;
        SpectralVector **f = data->RHS_SpectrumList;
        double *m = data->CurrentScale;
        const SpectralVector zero{0.0, 0.0};
        auto v = [&](int node, int freq) { return node > 0 ? x[node][freq] : zero; };
        const SpectralVector *i = x[o->branch];
        // Handles one terminal over all frequencies. The current keeps its sign in f, while m
        // receives a single sum of magnitudes for the node.
        auto add = [&](int node, double sign) {
            if (node <= 0)
                return;
            double size = 0.0;
            for (int q = 0; q < count; ++q) {
                f[node][q].Re -= sign * i[q].Re;
                f[node][q].Im -= sign * i[q].Im;
                size += std::fabs(i[q].Re) + std::fabs(i[q].Im);
            }
            m[node] += size;
        };
        add(o->a_plus, 1.0);
        add(o->a_minus, -1.0);
        add(o->b_plus, -1.0);
        add(o->b_minus, 1.0);
        SpectralVector *row = f[o->branch];
        double size = 0.0;
        for (int q = 0; q < count; ++q) {
            SpectralVector ap = v(o->a_plus, q), am = v(o->a_minus, q), bp = v(o->b_plus, q), bm = v(o->b_minus, q);
            double re = ap.Re - am.Re - bp.Re + bm.Re, im = ap.Im - am.Im - bp.Im + bm.Im;
            // Replaces the connection's residual at the driven harmonic. With level 0.5 and V_b =
            // 0.4 + 0.1j, re is -0.1 and im is 0.1, so the row's real part rises by 0.1 and its
            // imaginary part falls by 0.1. The zero target for the imaginary part fixes the
            // oscillation's phase, which is otherwise free.
            if (driven && q == k) {
                re = bp.Re - bm.Re - o->level;
                im = bp.Im - bm.Im;
            }
            row[q].Re -= re;
            row[q].Im -= im;
            size += std::fabs(ap.Re) + std::fabs(ap.Im) + std::fabs(am.Re) + std::fabs(am.Im) + std::fabs(bp.Re) +
                    std::fabs(bp.Im) + std::fabs(bm.Re) + std::fabs(bm.Im);
        }
        // The level is part of the driven equation, so its size counts towards the row's scale as
        // well.
        m[o->branch] += size + (driven ? std::fabs(o->level) : 0.0);
    });
    return 0;
}

// Small-signal harmonic balance: the connection only.
int SSSpectralLoadOscPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) { load_spectral_connection(record_of<OscPortInstance>(instance)); });
    return 0;
}

// An idle or oscillating port converts no frequency: its four terminals and
// its branch share one.
void OscPortFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const OscPortInstance *o = record_of<OscPortInstance>(instance);
    if (o)
        map_linked_groups(plan, {{o->a_plus, o->a_minus, o->b_plus, o->b_minus, o->branch}});
}

RFS OscPortRFS = {OscPortFreqMap};

CktDevDescriptor OscPortCktDevDescriptor = {
    .PreSetUp = PreSetUpOscPorts,
    .DC_Load = DC_LoadOscPorts,
    .PWL_Load = PWL_LoadOscPorts,
    .AC_Load = AC_LoadOscPorts,
    .SpectralLoad = SpectralLoadOscPorts,
    .SSSpectralLoad = SSSpectralLoadOscPorts,
    .FreqPlanTable = &OscPortRFS,
};

// Answers two questions, the branch row and the value of V, and refuses the rest.
int QueryOscPort(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    OscPortInstance *o = record_of<OscPortInstance>(instance);
    if (!o)
        return kRefused;
    if (what == kQueryBranchRow) {
        // The sign gives the current's direction relative to the branch: it enters the port at
        // terminal 0 and leaves at terminal 1, which is a- with four terminals and b+ with two or
        // three. Later terminals give 0.
        set_integer_value(value, terminal == 0 ? o->branch : terminal == 1 ? -o->branch : 0);
        return 0;
    }
    if (what != kQueryParamValue || id != 1)
        return kRefused;
    // Undoes the halving done at creation, so V = 1.2, stored as 0.6, reads back as 1.2. It
    // reports the present level, and 2 when V was never set.
    set_real_value(value, 2.0 * o->level);
    return 0;
}

// A refused change returns before the end, leaving both the record and the validity of the
// harmonic balance solution untouched.
int ModifyOscPortParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    OscPortInstance *o = record_of<OscPortInstance>(instance);
    double x;
    if (!o || !read_real(value, &x))
        return kRefused;
    switch (id) {
    case 1:
        o->level = x / 2;
        break;
    case 3:
        if (x <= 0)
            return kRefused;
        o->z = o->given_z = x;
        break;
    case 4:
        o->num_octaves = x;
        break;
    default:
        return kRefused;
    }
    // An accepted change may alter the oscillation, so the stored harmonic balance solution must
    // not be taken as current.
    if (gCircuit)
        gCircuit->HB_SolutionValid = 0;
    return 0;
}

} // namespace

DeviceDescriptor gOscPortDescriptor = {
    .name = "OscPort",
    .description = "Oscillator Port",
    .instanceParamCount = 6,
    .instanceParams = OscPortParams,
    .terminalCount = -2,
    .terminalNames = OscPortTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateOscPortInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = destroy_record,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpOscPorts,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &OscPortCktDevDescriptor,
};

// The port's own query and modify routines are attached here, while the descriptor names the
// general ones.
const devices::KindRegistration devices::kOscPortKind = {
    .name = "OscPort",
    .descriptor = &gOscPortDescriptor,
    .query = QueryOscPort,
    .modify = ModifyOscPortParam,
};

// Comparing the descriptor makes the cast valid, so any instance may be passed, including null or
// one without a model.
OscPortInstance *osc_port_record(InstKnot *instance)
{
    return instance && instance->model && instance->model->descriptor == &gOscPortDescriptor
               ? record_of<OscPortInstance>(instance)
               : nullptr;
}

const char *osc_port_path(const InstKnot *instance) { return instance_path(instance); }

// Returns the full count even when out is too small: three ports with room for 2 write two entries
// and return 3. A call with room 0 writes nothing and gives the size needed; a caller must not
// read past room.
int osc_port_instances(InstKnot **out, int room)
{
    int found = 0;
    for_each_instance_of_kind(&gOscPortDescriptor, [&](InstKnot *instance) {
        if (found < room)
            out[found] = instance;
        ++found;
    });
    return found;
}
