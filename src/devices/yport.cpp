// "Y_Port": a linear n-port given by its admittance matrix, I_k = Σ Y_km·V_m
// with V_m the voltage of port m. It stamps straight into the node equations
// and adds no unknowns. Thermal noise at Temp follows from the Hermitian part
// of Y.
#include <cmath>
#include <cstdio>

#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "devices/netdevices.h"
#include "devices/spectral_support.h"
#include "output/units.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;
constexpr double kBoltzmann2 = 2.761316e-23; // 2k

// Record behind one instance. CreateYPortInstance fills n, Y, recip and temp, SetUpYPorts then
// fills templates, and the load functions read both, so set-up has to run before any load that
// writes the matrix. Port k owns nodes 2k (plus) and 2k+1 (minus) of the instance.
struct YPortInstance {
    int n = 0;
    // rows[i][k] is a pointer and may be null for an element that has no value; the load functions
    // skip such an element, so it contributes neither current nor conductance.
    PortMatrix Y;
    bool recip = false;
    double temp = 0; // kelvin; 0 is noiseless
    std::vector<ElementTemplate> templates; // (i, j) at i·n + j
};

// The first column is the id that the switches and comparisons in create, modify, query and
// sensitivity test, so an id can't change here alone. Recip has no modifiable flag, and
// ModifyYPortParam refuses id 3 accordingly. The row count is repeated by hand as
// instanceParamCount in gYPortDescriptor and must follow any row added or removed.
ParamDef YPortInstParams[] = {
    {1, "Y", 0, "Y Parameter",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gSiemens, kTypeComplex | kTypeTwoIndices},
    {3, "Recip", 0, "Port is reciprocal", kParamSettable, nullptr, kTypeBoolean},
    {5, "Temp", 0, "Temperature in degrees Celsius",
     kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable, gCelsius, kTypeReal},
    {4, "All", 0, "SYM array pointer to all Y parameters",
     kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable, nullptr, kTypeComplex},
    NETDEV_CONVOLUTION_PARAMS,
};
const char *YPortTerminalNames[] = {"p1", "n1"};

// Returns 0 on every path; problems with the parameters are reported through the error text, not
// through the result.
int CreateYPortInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    // The record is attached to the instance before anything can fail, so an early return still
    // leaves it where delete_record can find it.
    YPortInstance *y = new YPortInstance;
    instance->instance_data = y;
    // Two nodes make one port: four nodes give n = 2 and a 2 by 2 matrix.
    int n = y->n = instance->node_count / 2;
    if (instance->node_count % 2 != 0)
        set_error_text(error, "Number of terminals for a Y_Port must be even.");
    if (AllocateMatrix(&y->Y, n))
        return 0;
    std::vector<DeviceParamView> views = param_views(count, params);
    if (!netdev::all_values_finite(views, error))
        return 0;
    bool all_given;
    // Recip and All are picked out in a pass of their own because reading a matrix element depends
    // on both, and the user may write them after the elements they affect.
    netdev::scan_recip_and_all(views, &y->recip, &all_given);
    for (const DeviceParamView &p : views) {
        bool stop;
        // A true result means the parameter was dealt with as matrix data, and only then is stop
        // looked at; the other ids fall through to the switch.
        if (netdev::read_matrix_param(&y->Y, p, 1, y->recip, all_given, error, &stop)) {
            if (stop)
                return 0;
            continue;
        }
        switch (p.id) {
        case 5: {
            double t;
            // Celsius becomes kelvin, clamped at absolute zero: 25 gives 298.15, while -300 would
            // give -26.85 and is stored as 0, which makes the port noiseless. Without a Temp
            // parameter the field keeps its initial 0, with the same effect.
            if (read_real(p.value, &t))
                y->temp = std::max(t + kCelsiusToKelvin, 0.0);
            else
                netdev::set_indexed_error(error, kExpectedNumber, p);
            break;
        }
        case 110:
        case 112:
        case 113:
        case 114:
        case 115:
        case 116:
            // The rational (S- and Z-domain) forms are not available: only
            // the frequency form is built.
            netdev::set_indexed_error(error, "Parameter %s not supported with domain set to frequency.\n", p);
            break;
        default:
            // Ids 100 to 107 pass without a warning and leave the record unchanged;
            // ModifyYPortParam accepts the same range.
            if (p.id < 100 || p.id > 107)
                warn_unsupported("Warning: parameter %s for YPort model", p.name, instance_path(instance));
        }
    }
    return 0;
}

// Reserves the matrix positions once so that the loads can write through stored templates instead
// of searching the matrix each time.
int SetUpYPorts(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        int n = y->n;
        for (int k = 0; k < n; ++k)
            describe_topology(node_of(instance, 2 * k), node_of(instance, 2 * k + 1), 1);
        // assign discards templates from an earlier set-up, which would refer to that set-up's
        // matrix, and gives the vector its full size before addresses of its elements are handed
        // out below.
        y->templates.assign((size_t)n * (size_t)n, ElementTemplate{});
        // Each (i, j) pair gets a template, even where Y has no element, so the slot is plain
        // arithmetic: with n = 2, element (1, 0) is in slot 2. Rows belong to the nodes of port i,
        // which carries the current, and columns to those of port j, whose voltage controls it.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                spGetQuartet(gCircuit->Matrix, node_of(instance, 2 * i), node_of(instance, 2 * i + 1),
                             node_of(instance, 2 * j), node_of(instance, 2 * j + 1),
                             &y->templates[(size_t)(i * n + j)]);
    });
    return 0;
}

// Voltage of port k, plus node minus minus node, taken from the DC node values.
double port_voltage(InstKnot *instance, int k)
{
    return netdev::dc_value(node_of(instance, 2 * k)) - netdev::dc_value(node_of(instance, 2 * k + 1));
}

// Only the real part of the admittance conducts at DC.
int DC_LoadYPorts(ModelKnot *first, int load)
{
    // Without both vectors there is nowhere to put the currents, so the whole load is skipped,
    // matrix included.
    double *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!rhs || !m)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        int n = y->n;
        // The currents of a row are summed first and added to the port's node pair once. With
        // conductances 0.02 and -0.01 and port voltages 1 and 0.5, the port carries 0.02 - 0.005 =
        // 0.015 A.
        for (int i = n - 1; i >= 0; --i) {
            double current = 0;
            for (int k = 0; k < n; ++k) {
                if (!y->Y.rows[i][k])
                    continue;
                double g = y->Y.rows[i][k]->re;
                current += g * port_voltage(instance, k);
                // load governs the matrix part alone; the current is computed and added either
                // way, so the right-hand side can be refreshed with the matrix left as it is.
                if (load)
                    load_template(y->templates[(size_t)(i * n + k)], g);
            }
            int p = node_of(instance, 2 * i), q = node_of(instance, 2 * i + 1);
            add_dc_current(rhs, m, p, q, current);
        }
    });
    return 0;
}

// A linear device has the same conductance at each operating point, so the DC stamp serves here
// too, with the matrix part switched on.
int PWL_LoadYPorts(ModelKnot *first) { return DC_LoadYPorts(first, 1); }

// Stamps the complex elements as they stand; no frequency enters, and the device has no source of
// its own, so nothing goes to the right-hand side.
int AC_LoadYPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        int n = y->n;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
                if (const ComplexPair *e = y->Y.rows[i][k])
                    load_template_complex(y->templates[(size_t)(i * n + k)], e->re, e->im);
    });
    return 0;
}

// Harmonic balance: the real part of Y at DC, Y at every other frequency.
int HB_LoadYPorts(ModelKnot *first, int load_jacobian, int)
{
    // One scratch vector is reused for all elements: constant_response overwrites it, so both
    // loads of an element must be finished before the loop moves on.
    SpectralVector *Y = spectral_scratch(4);
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        int n = y->n;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
                if (const ComplexPair *e = y->Y.rows[i][k]) {
                    const cplx value(e->re, e->im);
                    constant_response(value, value, Y);
                    // As in the DC load, the Jacobian is written on request while the current
                    // contribution is added regardless.
                    if (load_jacobian)
                        spbLoadComplexQuartet(Y, &y->templates[(size_t)(i * n + k)]);
                    spbLoadComplexRHS(Y, node_of(instance, 2 * i), node_of(instance, 2 * i + 1),
                                      node_of(instance, 2 * k), node_of(instance, 2 * k + 1));
                }
    });
    return 0;
}

// Carries what noise_pair needs through the untyped callback pointer. It lives on the stack of
// YPortLinearNoise and is valid only while that instance is being processed.
struct NoiseContext {
    InstKnot *instance;
    const YPortInstance *y;
    ComplexPair **transfer;
};

// Σ t_p(k)·C_km·conj(t_q(m)) with C = 2kT·(Y + Y^H).
cplx noise_pair(const void *context, int p, int q)
{
    const NoiseContext *c = static_cast<const NoiseContext *>(context);
    const YPortInstance *y = c->y;
    // A noise current at port k flows from one of its nodes to the other, so its effect on an
    // output is the difference of the two node transfers.
    auto t = [&](int output, int k) {
        return entry(c->transfer[output], node_of(c->instance, 2 * k)) -
               entry(c->transfer[output], node_of(c->instance, 2 * k + 1));
    };
    cplx sum = 0;
    for (int k = 0; k < y->n; ++k)
        for (int m = 0; m < y->n; ++m) {
            // For a one-port, Y plus its conjugate is 2G, which gives the familiar 4kTG: 0.02 S at
            // 300 K yields 2.761316e-23 · 300 · 0.04, about 3.3e-22 A²/Hz. A purely imaginary
            // symmetric Y cancels to zero, as a lossless network makes no thermal noise.
            cplx C = kBoltzmann2 * y->temp * (matrix_entry(y->Y, k, m) + std::conj(matrix_entry(y->Y, m, k)));
            sum += t(p, k) * C * std::conj(t(q, m));
        }
    return sum;
}

int YPortLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        // The return leaves the lambda, so it skips this noiseless instance and the loop goes on
        // with the next one.
        if (y->temp <= 0)
            return;
        NoiseContext context{instance, y, transfer};
        netdev::add_noise_term(correlation, count, instance_path(instance), "Y_Port", noise_pair, &context);
    });
    return 0;
}

// A change dY of element (i, k) adds the current dY·V_k into port i: the
// right-hand side of p_i loses it and that of n_i gains it.
void PortdI_dY(InstKnot *instance, const netdev::SensitivityTarget &target, int i, int k, cplx dY)
{
    // At DC the load uses the real part alone, so the derivative has to drop the imaginary part as
    // well.
    if (target.dc)
        dY = dY.real();
    cplx V = target.value(node_of(instance, 2 * k)) - target.value(node_of(instance, 2 * k + 1));
    target.add(node_of(instance, 2 * i), -dY * V);
    target.add(node_of(instance, 2 * i + 1), dY * V);
}

} // namespace

// Refuses a missing record or an invalid mode; an id other than 1 or 4, or bad indices, returns 0
// and adds nothing. Id 4 changes the matrix as a whole, id 1 a single element.
int YPortSensitivity(InstKnot *instance, int id, const int *indices, int index_count, int mode,
                     const ip_pvalue *change)
{
    YPortInstance *y = record_of<YPortInstance>(instance);
    netdev::SensitivityTarget target(mode);
    if (!y || !target.valid)
        return kRefused;
    int i, j;
    cplx d;
    if (id == 4) {
        netdev::for_each_matrix_change(y->n, y->recip, change,
                                       [&](int r, int k, cplx dY) { PortdI_dY(instance, target, r, k, dY); });
        return 0;
    }
    if (id != 1 || !netdev::matrix_indices(y->n, indices, index_count, &i, &j))
        return 0;
    // A change that can't be read as a number counts as zero, so the calls below add nothing.
    if (!read_complex(change, &d))
        d = 0.0;
    PortdI_dY(instance, target, i, j, d);
    // In a reciprocal port one parameter stands for both Y_ij and Y_ji, so its derivative has two
    // terms. The test i != j keeps a diagonal element from being counted twice.
    if (y->recip && i != j)
        PortdI_dY(instance, target, j, i, d);
    return 0;
}

namespace {

// The entry points for the analyses, reached through analysisTable in gYPortDescriptor. Members
// not named here are zero-initialised.
CktDevDescriptor YportCktDevDescriptor = {
    .DC_Load = DC_LoadYPorts,
    .PWL_Load = PWL_LoadYPorts,
    .AC_Load = AC_LoadYPorts,
    .SpectralLoad = HB_LoadYPorts,
    .dI_dParam = netdev::dI_dParam_entry<YPortSensitivity>,
    .LinearNoise = YPortLinearNoise,
};

} // namespace

namespace netdev {

int QueryYPort(InstKnot *instance, int what, int id, int, const int *indices, int index_count, ip_pvalue *value)
{
    YPortInstance *y = record_of<YPortInstance>(instance);
    // Cleared before any test, so a refused query does not leave an old value behind.
    clear_value(value);
    int i, j;
    if (what != kQueryParamValue)
        return kRefused;
    // The order of the tests matters: matrix_indices must accept and fill i and j before rows is
    // indexed with them. An element that has no value is refused rather than reported as zero.
    if (id == 1 && netdev::matrix_indices(y->n, indices, index_count, &i, &j) && y->Y.rows[i][j]) {
        set_complex_value(value, matrix_entry(y->Y, i, j));
        return 0;
    }
    if (id == 5) {
        // Reads back the stored kelvin value in Celsius, so an entry that was clamped returns as
        // absolute zero, not as it was typed.
        set_real_value(value, y->temp - kCelsiusToKelvin);
        return 0;
    }
    return kRefused;
}

// A refusal or an ignored array returns before the end of the function and so leaves the circuit's
// solution flags untouched; a change that is accepted reaches them.
int ModifyYPortParam(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value)
{
    does_param_depend_on_time("device", instance_path(instance));
    YPortInstance *y = record_of<YPortInstance>(instance);
    int i, j;
    cplx x;
    double t;
    switch (id) {
    case 1:
        // Only an element that already exists can be changed; this call does not create new ones.
        if (!netdev::matrix_indices(y->n, indices, index_count, &i, &j) || !y->Y.rows[i][j] || !value)
            return kRefused;
        if (value->ndims != 0)
            return 0; // an array value is ignored
        if (!read_complex(value, &x))
            return kRefused;
        // recip is passed along so that the reciprocal setting is taken into account when the
        // element changes.
        netdev::set_given_entry(&y->Y, i, j, x, y->recip);
        break;
    case 4:
        if (!netdev::numeric_value(value) ||
            LoadPorts(&y->Y, value, y->recip))
            return kRefused;
        break;
    case 5:
        if (!read_real(value, &t))
            return kRefused;
        y->temp = std::max(t + kCelsiusToKelvin, 0.0);
        break;
    default:
        // The convolution ids need a readable number, but the number is not stored.
        if (id < 100 || id > 107 || !read_real(value, &t))
            return kRefused;
    }
    // Stored DC and harmonic-balance solutions belong to the old values, so they are marked
    // invalid. This is left out while AlteringFrequency is set.
    if (gCircuit && !gCircuit->AlteringFrequency) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

} // namespace netdev

DeviceDescriptor gYPortDescriptor = {
    .name = "Y_Port",
    .description = "User Defined Linear Y Parameter N Port",
    .instanceParamCount = 12,
    .instanceParams = YPortInstParams,
    .terminalCount = -2,
    .terminalNames = YPortTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateYPortInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<YPortInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpYPorts,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &YportCktDevDescriptor,
};

// Ties the kind's name to its descriptor and to the query and modify functions above, which the
// descriptor itself does not mention.
const devices::KindRegistration devices::kYPortKind = {
    .name = "Y_Port",
    .descriptor = &gYPortDescriptor,
    .query = netdev::QueryYPort,
    .modify = netdev::ModifyYPortParam,
};
