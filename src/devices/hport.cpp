// "Hybrid" and "Chain": linear two-ports given by their h-parameters and by
// their chain (ABCD) parameters. Both add one branch current: the Hybrid the
// current of port 1 (its equation V1 = H11·I1 + H12·V2), the Chain the current
// entering port 2 (its equation V1 = A·V2 + B·(−I2)). The two kinds differ
// only in their table of stamps, so one set of entries serves both.
#include <cmath>

#include "devices/device_support.h"
#include "devices/netdevices.h"
#include "output/units.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;

// Positions of a stamp: the four terminals p1 n1 p2 n2, then the branch.
enum { P1, N1, P2, N2, BRANCH };

// One matrix entry: sign × (parameter `param`, or 1 for the incidence).
struct Stamp {
    // row and col are positions in TwoPortInstance::unknowns, not matrix indices. param counts
    // from 0, so parameter id 3 is param 2, and -1 marks a plain incidence entry of ±1.
    int row, col, param;
    double sign;
};

// The set-up, loads and sensitivity all walk the stamps table, so a sign or position changed here
// changes each of them together.
struct TwoPortKind {
    const char *name;
    // TwoPortInstance::elements has the same length and order, so both arrays must grow together.
    Stamp stamps[13];
    int stamp_count;
    // This must be the first terminal of its port: QueryTwoPort gives the next terminal the
    // negated branch.
    int branch_terminal; // the terminal whose current the branch carries
    // Per parameter: the quantity it multiplies (BRANCH for I, P2 for V2).
    int controlled_by[4];
};

// The branch row reads V1 − H11·I1 − H12·V2 = 0, which is why H11 and the P2 entry of H12 carry
// −1. Rows P2 and N2 receive ±(H21·I1 + H22·V2).
const TwoPortKind kHybrid = {
    "Hybrid",
    {{P1, BRANCH, -1, 1}, {N1, BRANCH, -1, -1}, {BRANCH, P1, -1, 1}, {BRANCH, N1, -1, -1},
     {BRANCH, BRANCH, 0, -1},
     {BRANCH, N2, 1, 1}, {BRANCH, P2, 1, -1},
     {P2, BRANCH, 2, 1}, {N2, BRANCH, 2, -1},
     {P2, P2, 3, 1}, {N2, N2, 3, 1}, {N2, P2, 3, -1}, {P2, N2, 3, -1}},
    13, P1, {BRANCH, P2, BRANCH, P2}};

// The branch current is I2 itself, so B·(−I2) moved to the left side gives B a positive sign: V1 −
// A·V2 + B·I2 = 0. Row P1 takes C·V2 − D·I2 and row N1 its negative.
const TwoPortKind kChain = {
    "Chain",
    {{P2, BRANCH, -1, 1}, {N2, BRANCH, -1, -1}, {BRANCH, P1, -1, 1}, {BRANCH, N1, -1, -1},
     {BRANCH, N2, 0, 1}, {BRANCH, P2, 0, -1},
     {BRANCH, BRANCH, 1, 1},
     {P1, P2, 2, 1}, {N1, N2, 2, 1}, {N1, P2, 2, -1}, {P1, N2, 2, -1},
     {N1, BRANCH, 3, 1}, {P1, BRANCH, 3, -1}},
    13, P2, {P2, BRANCH, P2, BRANCH}};

struct TwoPortInstance {
    const TwoPortKind *kind;
    // Set only at creation. Set-up allocates matrix elements from these flags, so a later change
    // may alter a given parameter but never add one.
    bool given[4] = {};
    cplx value[4];
    // The branch slot holds the reservation from PreSetUpTwoPorts until SetUpTwoPorts replaces it
    // with the bound number.
    int unknowns[5] = {}; // p1 n1 p2 n2 branch
    SparseElement *elements[13] = {};
};

ParamDef HybridInstParams[] = {
    {1, "H11", 0, "Input impedance", 0x37, gOhms, 0x8},
    {2, "H12", 0, "Reverse voltage gain", 0x37, nullptr, 0x8},
    {3, "H21", 0, "Forward current gain", 0x37, nullptr, 0x8},
    {4, "H22", 0, "Output conductance", 0x37, gSiemens, 0x8},
    NETDEV_CONVOLUTION_PARAMS,
};
ParamDef ChainInstParams[] = {
    {1, "A", 0, "Reverse voltage gain (V1/V2 with I2=0)", 0x37, nullptr, 0x8},
    {2, "B", 0, "Reverse transresistance (V1/I2 with V2=0)", 0x37, gOhms, 0x8},
    {3, "C", 0, "Reverse transconductance (I1/V2 with I2=0)", 0x37, gSiemens, 0x8},
    {4, "D", 0, "Reverse current gain (I1/I2 with V2=0)", 0x37, nullptr, 0x8},
    NETDEV_CONVOLUTION_PARAMS,
};
const char *TwoPortTerminalNames[] = {"p1", "n1", "p2", "n2"};

// Returns 0 on each path; a bad value is told through error instead.
int create_two_port(const TwoPortKind *kind, InstKnot *instance, int count, ip_param *params, char **error)
{
    TwoPortInstance *t = new TwoPortInstance;
    t->kind = kind;
    // Attached before the parameters are checked, so the instance already owns the record when the
    // early return below is taken.
    instance->instance_data = t;
    std::string warning = std::string("Warning: parameter %s for ") + kind->name + " model";
    std::vector<DeviceParamView> views = param_views(count, params);
    // Runs ahead of the loop, so one non-finite value leaves the whole record without parameters.
    if (!netdev::all_values_finite(views, error))
        return 0;
    for (const DeviceParamView &p : views) {
        if (p.id >= 1 && p.id <= 4) {
            cplx x;
            // Only a scalar is taken. A rejected value leaves its given flag false and the loop
            // goes on with the remaining parameters.
            if (p.value && p.value->ndims == 0 && read_complex(p.value, &x)) {
                t->value[p.id - 1] = x;
                t->given[p.id - 1] = true;
            } else {
                set_error(error, kExpectedNumber, p.name);
            }
        } else if (p.id < 100 || p.id > 107) {
            // Ids 100 to 107 pass without a warning and without being stored; ModifyTwoPortParam
            // treats the same range alike.
            warn_unsupported(warning.c_str(), p.name, instance_path(instance));
        }
    }
    return 0;
}

int CreateHybridInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    return create_two_port(&kHybrid, instance, count, params, error);
}
int CreateChainInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    return create_two_port(&kChain, instance, count, params, error);
}

// Must run before SetUpTwoPorts, which hands the reserved number to bind_branch.
int PreSetUpTwoPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        record_of<TwoPortInstance>(instance)->unknowns[BRANCH] = reserve_branch();
    });
    return 0;
}

int SetUpTwoPorts(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        // Terminals 0 to 3 of the instance are in the order P1, N1, P2, N2, so k serves as both
        // indices.
        for (int k = 0; k < 4; ++k)
            t->unknowns[k] = node_of(instance, k);
        // All five unknowns have to be final before the stamp loop, since it looks elements up by
        // them.
        t->unknowns[BRANCH] = bind_branch(t->unknowns[BRANCH], instance_path(instance));
        describe_topology(t->unknowns[P1], t->unknowns[N1], 1);
        describe_topology(t->unknowns[P2], t->unknowns[N2], 1);
        for (int s = 0; s < t->kind->stamp_count; ++s) {
            // A Hybrid with only H21 given takes 6 of the 13 elements: four incidences and the two
            // H21 stamps. Its branch row is then just V1 = 0, which makes it a current-controlled
            // current source.
            const Stamp &stamp = t->kind->stamps[s];
            // An absent parameter loads nothing, so it takes no element.
            t->elements[s] = stamp.param < 0 || t->given[stamp.param]
                                 ? spGetElement(gCircuit->Matrix, t->unknowns[stamp.row], t->unknowns[stamp.col])
                                 : nullptr;
        }
    });
    return 0;
}

// Both loads take their coefficients from here. With H12 = 0.5 the Hybrid's stamp at (BRANCH, P2)
// gives −0.5, and with H12 absent it gives 0.
cplx stamp_value(const TwoPortInstance *t, const Stamp &stamp)
{
    if (stamp.param < 0)
        return stamp.sign;
    return t->given[stamp.param] ? stamp.sign * t->value[stamp.param] : 0.0;
}

// Residual form: every row receives minus its part of A·x on the present
// solution; only the real parts of the parameters take part in DC.
int DC_LoadTwoPorts(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!x || !rhs || !m)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        for (int s = 0; s < t->kind->stamp_count; ++s) {
            const Stamp &stamp = t->kind->stamps[s];
            double a = stamp_value(t, stamp).real();
            int row = t->unknowns[stamp.row];
            double term = a * x[t->unknowns[stamp.col]];
            // Rows at 0 or below get no residual, while the column's value is read from x without
            // such a test.
            if (row > 0) {
                rhs[row] -= term;
                // Magnitudes are summed so that cancelling terms still count. With V1 = 1, H11 =
                // 50, I1 = 0.01 and V2 = 0, the Hybrid's branch row gets rhs −1 + 0.5 = −0.5 and
                // scale 1.5.
                m[row] += std::fabs(term);
            }
            // With load 0 only the residual is formed and the matrix stays as it was.
            if (load)
                add_real(t->elements[s], a);
        }
    });
    return 0;
}

// The device is linear and has no regions to choose, so the piecewise-linear start is the DC load
// with its matrix part.
int PWL_LoadTwoPorts(ModelKnot *first) { return DC_LoadTwoPorts(first, 1); }

// Only the matrix is loaded, with the full complex parameters; a two-port drives nothing, so no
// right-hand side is touched.
int AC_LoadTwoPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        TwoPortInstance *t = record_of<TwoPortInstance>(instance);
        for (int s = 0; s < t->kind->stamp_count; ++s) {
            cplx a = stamp_value(t, t->kind->stamps[s]);
            add_complex(t->elements[s], a.real(), a.imag());
        }
    });
    return 0;
}

} // namespace

// The derivative of the residual: each stamp of the parameter loses
// sign·d times the unknown of its column from its row.
int TwoPortSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    TwoPortInstance *t = record_of<TwoPortInstance>(instance);
    netdev::SensitivityTarget target(mode);
    if (!t || !target.valid)
        return 5;
    cplx d;
    if (id < 1 || id > 4)
        return 0;
    // An unreadable change counts as zero: the call still succeeds and its contributions vanish.
    if (!read_complex(change, &d))
        d = 0.0;
    if (target.dc)
        d = d.real();
    for (int s = 0; s < t->kind->stamp_count; ++s) {
        const Stamp &stamp = t->kind->stamps[s];
        // For the Hybrid's id 3 (H21), d = 0.1 and I1 = 2 mA put −0.2 mA on P2 and +0.2 mA on N2.
        if (stamp.param == id - 1)
            target.add(t->unknowns[stamp.row], -stamp.sign * d * target.value(t->unknowns[stamp.col]));
    }
    return 0;
}

namespace {

// Copied by value into the two tables below, so it has to be complete before them and a later
// change to it reaches neither.
CktDevDescriptor TwoPortCktDevDescriptor = {
    .PreSetUp = PreSetUpTwoPorts,
    .DC_Load = DC_LoadTwoPorts,
    .PWL_Load = PWL_LoadTwoPorts,
    .AC_Load = AC_LoadTwoPorts,
    .dI_dParam = netdev::dI_dParam_entry<TwoPortSensitivity>,
};
// The two kinds keep tables of their own: the analyses walk each kind apart.
CktDevDescriptor HybridCktDevDescriptor = TwoPortCktDevDescriptor;
CktDevDescriptor ChainCktDevDescriptor = TwoPortCktDevDescriptor;

} // namespace

namespace netdev {

// With what 2 it answers a given parameter's value, with what 4 the signed unknown that carries a
// terminal's current. For the Chain, terminal 2 gives b, terminal 3 gives −b, and terminals 0 and
// 1 give 0 because I1 is no unknown. Everything else, an absent parameter included, returns 5 with
// the value cleared.
int QueryTwoPort(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    TwoPortInstance *t = record_of<TwoPortInstance>(instance);
    clear_value(value);
    if (what == 2 && id >= 1 && id <= 4 && t->given[id - 1]) {
        set_complex_value(value, t->value[id - 1]);
        return 0;
    }
    if (what == 4) {
        int b = t->unknowns[BRANCH];
        set_integer_value(value, terminal == t->kind->branch_terminal       ? b
                                 : terminal == t->kind->branch_terminal + 1 ? -b
                                                                            : 0);
        return 0;
    }
    return 5;
}

int ModifyTwoPortParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    TwoPortInstance *t = record_of<TwoPortInstance>(instance);
    cplx x;
    if (!value || value->ndims != 0 || !read_complex(value, &x))
        return 5;
    does_param_depend_on_time("device", instance_path(instance));
    if (id >= 100 && id <= 107)
        return value->type == SYM_COMPLEX ? 5 : 0;
    // An absent parameter is refused because set-up gave its stamps no matrix elements.
    if (id < 1 || id > 4 || !t->given[id - 1])
        return 5;
    t->value[id - 1] = x;
    CircuitData *c = gCircuit;
    // While the frequency is being altered, the new value is stored but the solutions keep their
    // valid flags.
    if (!c || c->AlteringFrequency)
        return 0;
    if (c->DC_SolutionValid) {
        int by = t->kind->controlled_by[id - 1];
        double control = by == BRANCH ? netdev::dc_value(t->unknowns[BRANCH])
                                      : netdev::dc_value(t->unknowns[P2]) - netdev::dc_value(t->unknowns[N2]);
        // A parameter multiplying a zero quantity can't move the DC solution: changing H21 while
        // I1 is within I_AbsTol keeps it valid. The size of the change itself isn't looked at.
        if (std::fabs(control) > (by == BRANCH ? c->I_AbsTol : c->V_AbsTol))
            c->DC_SolutionValid = 0;
    }
    // Dropped regardless of the DC test, since the controlling quantity may be zero at DC and not
    // at the harmonics.
    c->HB_SolutionValid = 0;
    return 0;
}

} // namespace netdev

// delete_record must name the type that create_two_port allocates. The Chain's descriptor below
// differs in its names, parameter table, creator and analysis table.
DeviceDescriptor gHybridDescriptor = {
    "Hybrid", "User Defined Linear Hybrid Parameter 2 Port", 12, HybridInstParams, 4, TwoPortTerminalNames, 0,
    nullptr, kClassLinear, CreateHybridInstance, CreateGenericModel, delete_record<TwoPortInstance>,
    DestroyGenericModel, SetUpTwoPorts, ModifyNetDeviceParamById, QueryNetDeviceById, &HybridCktDevDescriptor, 0, 0, 0, 0, 0,
    kDeviceMarker};
DeviceDescriptor gChainDescriptor = {
    "Chain", "User Defined Chain Parameter 2 Port", 12, ChainInstParams, 4, TwoPortTerminalNames, 0,
    nullptr, kClassLinear, CreateChainInstance, CreateGenericModel, delete_record<TwoPortInstance>,
    DestroyGenericModel, SetUpTwoPorts, ModifyNetDeviceParamById, QueryNetDeviceById, &ChainCktDevDescriptor, 0, 0, 0, 0, 0,
    kDeviceMarker};
