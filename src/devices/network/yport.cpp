// "Y_Port": a linear n-port given by its admittance matrix, I_k = Σ Y_km·V_m
// with V_m the voltage of port m. It stamps straight into the node equations
// and adds no unknowns. Thermal noise at Temp follows from the Hermitian part
// of Y. The matrix may instead be rational in s or in z^-1 over a common
// denominator (Domain 1 or 2): it is then evaluated at each frequency, and a
// transient convolves each element's rational kernel with its port voltage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "devices/fm_noise.h"
#include "tran/arbconv.h"
#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/symbolic/env_synthesis.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "utils/units.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "tran/rational_collection.h"
#include "tran/tran.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;
constexpr double kBoltzmann2 = 2.761316e-23; // 2k

// What a transient run keeps of an instance: the time-domain response of
// each element (i, k) at i·n + k, driven by the voltage of port k, its
// present-sample weight g, the history current of each port, the accepted
// port voltages, and for a recursive z^-1 form the denominator's response
// with the accepted port currents.
struct YPortTransient {
    std::vector<Waveform *> responses;
    std::vector<double> g;
    std::vector<double> history;
    std::vector<Waveform *> port_voltages;
    Waveform *denominator = nullptr;
    std::vector<Waveform *> port_currents;

    ~YPortTransient()
    {
        for (Waveform *w : responses)
            waveform_close(w);
        for (Waveform *w : port_voltages)
            waveform_close(w);
        for (Waveform *w : port_currents)
            waveform_close(w);
        waveform_close(denominator);
    }
};

struct YPortInstance {
    int n = 0;
    PortMatrix Y;
    bool recip = false;
    double temp = 0; // kelvin; 0 is noiseless
    std::vector<ElementTemplate> templates; // (i, j) at i·n + j
    // The rational form (Domain 1: s, 2: z^-1); null for the frequency form.
    // Its evaluation overwrites the matrix entries at every frequency.
    ArbConv *arb = nullptr;
    bool recursive_z = false;
    ConvControlParms *convolution = nullptr;
    std::vector<cplx> values;
    std::vector<cplx *> value_slots;
    std::unique_ptr<YPortTransient> transient;
    // The rational form, or entries that are expressions of freq, over the
    // harmonic-balance frequencies; `tabled` is -1 until the first load
    // finds out whether the instance needs the table.
    SpectralResponse spectral;
    int tabled = -1;
    InstKnot *instance = nullptr; // while the instance answers for the table
    // Entries that are expressions of freq over the mixer's sidebands.
    SpectralResponse sidebands;
    // The time-domain records of an envelope run.
    EnvDeviceModel envelope;

    ~YPortInstance()
    {
        FreeArbConv(&arb);
        FreeConvControlParms(&convolution);
    }
};

// The rational form at angular frequency w into the matrix entries.
void evaluate_rational(InstKnot *instance, YPortInstance *y, double w)
{
    if (!y->arb)
        return;
    const int n = y->n;
    if (y->value_slots.empty()) {
        y->values.assign((size_t)n * n, 0.0);
        y->value_slots.assign((size_t)n * n, nullptr);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
                if (y->Y.rows[i][k])
                    y->value_slots[(size_t)(i * n + k)] = &y->values[(size_t)(i * n + k)];
    }
    EvalArbConvDevice(instance_path(instance), y->value_slots.data(), y->arb, n, y->recip, w,
                      gCircuit ? gCircuit->TimeStep : 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = y->recip ? i : 0; k < n; ++k)
            if (ComplexPair *e = y->Y.rows[i][k])
                *e = {y->values[(size_t)(i * n + k)].real(), y->values[(size_t)(i * n + k)].imag()};
}

// The first pass makes the rational record when Domain is 1 or 2.
void create_rational_form(YPortInstance *y, const std::vector<DeviceParamView> &views)
{
    for (const DeviceParamView &p : views)
        if (p.id == 110 && p.value && p.value->ndims == 0 && p.value->type == SYM_INTEGER &&
            (p.value->value.i == 1 || p.value->value.i == 2) && !y->arb)
            y->arb = CreateArbConv(p.value->value.i == 1 ? kArbLaplace : kArbZDomain, y->n, y->recip);
}

// An S-domain form is written in ascending powers of s and kept highest
// power first; no numerator may be more than one degree above the common
// denominator, which is 1 when not given.
void finish_rational_form(YPortInstance *y, char **error)
{
    ArbConv *arb = y->arb;
    if (!arb)
        return;
    if (arb->kind & kArbLaplace) {
        const int denominator_count = std::max(arb->denominator.count, 0);
        for (Poly &numerator : arb->numerators) {
            if (numerator.count <= 0)
                continue;
            PolyReverse(&numerator);
            if (numerator.count > denominator_count + 1)
                set_error_text(error, "Numerator order is larger than 1 + denom order.\n");
        }
        if (arb->denominator.count > 0)
            PolyReverse(&arb->denominator);
        else
            arb->denominator = PolyFromCoeffs({1.0}, false);
    }
    y->recursive_z = (arb->kind & kArbZDomain) && arb->denominator.count >= 1;
}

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
    {110, "Domain", 0, "Domain mode [0,1,2] => [normal freq, S, Z]", kParamSettable, nullptr, kTypeInteger},
    {112, "TimeStep", 0, "Time step for Z domain", kParamSettable | kParamModifiable, gSeconds, kTypeReal},
    {113, "Delay", 0, "Additional delay for S and Z domain modes", kParamSettable | kParamModifiable, gSeconds,
     kTypeReal | kTypeTwoIndices},
    {114, "FreqScale", 0, "Frequency scaling for S, Z domain functions", kParamSettable | kParamModifiable, gHertz,
     kTypeReal},
    {115, "FreqShift", 0, "Frequency shift for S, Z domain functions", kParamSettable | kParamModifiable, gHertz,
     kTypeReal},
    {116, "Denom", 0, "Common denominator polynomial for S or Z domain",
     kParamSettable | kParamModifiable | kParamDifferentiable, nullptr, kTypeComplex},
};
const char *YPortTerminalNames[] = {"p1", "n1"};

int CreateYPortInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    YPortInstance *y = new YPortInstance;
    instance->instance_data = y;
    int n = y->n = instance->node_count / 2;
    if (instance->node_count % 2 != 0)
        set_error_text(error, "Number of terminals for a Y_Port must be even.");
    if (AllocateMatrix(&y->Y, n))
        return 0;
    std::vector<DeviceParamView> views = param_views(count, params);
    if (!netdev::all_values_finite(views, error))
        return 0;
    bool all_given;
    netdev::scan_recip_and_all(views, &y->recip, &all_given);
    create_rational_form(y, views);
    for (const DeviceParamView &p : views) {
        bool stop;
        if (y->arb && p.id == 1) {
            // In a rational form each element is its numerator's coefficients.
            int i, j;
            if (!netdev::place_matrix_entry(&y->Y, p, y->recip, all_given, error, &stop, true)) {
                if (stop)
                    return 0;
                continue;
            }
            netdev::matrix_indices(n, p.indices, p.index_count, &i, &j);
            const char *message;
            CopyPolynomialArray(p.value, &y->arb->numerators[(size_t)GetRecipIndex(n, i, j, y->recip)], &message);
            if (message)
                netdev::set_indexed_error(error, message, p);
            continue;
        }
        if (netdev::read_matrix_param(&y->Y, p, 1, y->recip, all_given, error, &stop)) {
            if (stop)
                return 0;
            continue;
        }
        switch (p.id) {
        case 5: {
            double t;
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
            if (const char *message = ParseArbConvParms(y->arb, n, p.id, p.value, p.indices, p.index_count, y->recip))
                netdev::set_indexed_error(error, message, p);
            break;
        default:
            if (p.id >= 100 && p.id <= 107) {
                if (const char *message = ParseConvControlParms(&y->convolution, p.id, p.value))
                    netdev::set_indexed_error(error, message, p);
            } else
                warn_unsupported("Warning: parameter %s for YPort model", p.name, instance_path(instance));
        }
    }
    finish_rational_form(y, error);
    return 0;
}

int SetUpYPorts(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        int n = y->n;
        for (int k = 0; k < n; ++k)
            describe_topology(node_of(instance, 2 * k), node_of(instance, 2 * k + 1), 1);
        y->templates.assign((size_t)n * (size_t)n, ElementTemplate{});
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                spGetQuartet(gCircuit->Matrix, node_of(instance, 2 * i), node_of(instance, 2 * i + 1),
                             node_of(instance, 2 * j), node_of(instance, 2 * j + 1),
                             &y->templates[(size_t)(i * n + j)]);
    });
    return 0;
}

double port_voltage(InstKnot *instance, int k)
{
    return netdev::dc_value(node_of(instance, 2 * k)) - netdev::dc_value(node_of(instance, 2 * k + 1));
}

// Only the real part of the admittance conducts at DC.
int DC_LoadYPorts(ModelKnot *first, int load)
{
    double *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!rhs || !m)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        evaluate_rational(instance, y, 0.0);
        int n = y->n;
        for (int i = n - 1; i >= 0; --i) {
            double current = 0;
            for (int k = 0; k < n; ++k) {
                if (!y->Y.rows[i][k])
                    continue;
                double g = y->Y.rows[i][k]->re;
                current += g * port_voltage(instance, k);
                if (load)
                    load_template(y->templates[(size_t)(i * n + k)], g);
            }
            int p = node_of(instance, 2 * i), q = node_of(instance, 2 * i + 1);
            add_dc_current(rhs, m, p, q, current);
        }
    });
    return 0;
}

int PWL_LoadYPorts(ModelKnot *first) { return DC_LoadYPorts(first, 1); }

int AC_LoadYPorts(ModelKnot *first)
{
    const double omega = device_omega();
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        evaluate_rational(instance, y, omega);
        int n = y->n;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
                if (const ComplexPair *e = y->Y.rows[i][k])
                    load_template_complex(y->templates[(size_t)(i * n + k)], e->re, e->im);
    });
    return 0;
}

// The matrix at `hz` for the harmonic-balance table: the rational form
// evaluated there, or the entries the netlist re-evaluates at that freq.
int tabled_response(void *device, double hz, cplx *matrix)
{
    YPortInstance *y = static_cast<YPortInstance *>(device);
    if (y->arb)
        evaluate_rational(y->instance, y, 6.283185307179586 * hz);
    else
        netdev::set_frequency_variable(hz);
    for (int i = 0; i < y->n; ++i)
        for (int k = 0; k < y->n; ++k)
            if (const ComplexPair *e = y->Y.rows[i][k])
                matrix[(size_t)(i * y->n + k)] = {e->re, e->im};
    return 0;
}

// The envelope model of an instance whose Y depends on frequency, built
// once per envelope run at its first point, with the history its records
// read (element (i, k) reads the voltage of port k). A rational form in s
// gives its records directly.
int envelope_model(InstKnot *instance, YPortInstance *y)
{
    EnvSynthesisRequest request =
        env_synthesis_request(tabled_response, y, instance_path(instance), y->n, true, y->convolution);
    request.rational = y->arb;
    request.reciprocal = y->recip;
    if (int status = EnvModelSyn(request, &y->envelope))
        return status;
    for (int i = 0; i < y->n; ++i)
        for (int k = 0; k < y->n; ++k) {
            DeviceEnvelopeRecord record = env_element(y->envelope, i, k, y->spectral.element(i, k));
            if (int status = AllocateEnvHistory(&record, node_of(instance, 2 * k), node_of(instance, 2 * k + 1)))
                return status;
        }
    return 0;
}

// An envelope step: every element's records give its present coefficient
// and history current.
void load_envelope(InstKnot *instance, YPortInstance *y, int load_jacobian)
{
    const int n = y->n;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            if (!y->Y.rows[i][k])
                continue;
            DeviceEnvelopeRecord record = env_element(y->envelope, i, k, y->spectral.element(i, k));
            spEnvLoadComplexQuartet(load_jacobian, &record, &y->templates[(size_t)(i * n + k)],
                                    node_of(instance, 2 * i), node_of(instance, 2 * i + 1), node_of(instance, 2 * k),
                                    node_of(instance, 2 * k + 1));
        }
}

// Envelope noise of a step that draws: the thermal noise of the ports,
// correlated as 2kT (Y + Y^H) with Y at each analysis frequency (as the
// harmonic-balance load takes it).
void load_envelope_noise(InstKnot *instance, YPortInstance *y)
{
    if (y->temp <= 0 || !envelope_noise_draw())
        return;
    std::vector<int> nodes((size_t)(2 * y->n));
    for (int k = 0; k < 2 * y->n; ++k)
        nodes[(size_t)k] = node_of(instance, k);
    const double *omegas = gCircuit->OmegaList;
    LoadEnvNoiseForYZ_Port(
        [&](int r, int c, int f) -> cplx {
            const ComplexPair *e = y->Y.rows[r][c];
            if (!e)
                return 0.0;
            if (y->tabled)
                return {y->spectral.element(r, c)[f].Re, y->spectral.element(r, c)[f].Im};
            const double w = omegas ? omegas[f] : 0.0;
            return w == 0.0 ? cplx(e->re, 0.0) : netdev::value_at_omega(cplx(e->re, e->im), w);
        },
        y->n, y->temp, nodes.data(), 1);
}

// Harmonic balance: the real part of Y at DC, Y at every other frequency; a
// rational form at each analysis frequency.
int HB_LoadYPorts(ModelKnot *first, int load_jacobian, int)
{
    SpectralVector *Y = spectral_scratch(4);
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        int n = y->n;
        if (status)
            return;
        if (y->tabled < 0)
            y->tabled = y->arb || depends_on_frequency(instance);
        if (y->tabled) {
            y->instance = instance;
            status = y->arb ? HBModelSyn(tabled_response, y, n, y->recip ? kResponseReciprocal : 0, &y->spectral)
                            : HBModelSynRestoringFrequency(tabled_response, y, n, y->recip ? kResponseReciprocal : 0,
                                                           &y->spectral);
            if (status)
                return;
            if (env_model_wanted(y->envelope) && (status = envelope_model(instance, y)) != 0)
                return;
        }
        load_envelope_noise(instance, y);
        if (y->tabled && env_model_active(y->envelope)) {
            load_envelope(instance, y, load_jacobian);
            return;
        }
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
                if (const ComplexPair *e = y->Y.rows[i][k]) {
                    const cplx value(e->re, e->im);
                    if (y->tabled)
                        std::copy(y->spectral.element(i, k), y->spectral.element(i, k) + y->spectral.count, Y);
                    else
                        constant_response(value, value, Y);
                    if (load_jacobian)
                        spbLoadComplexQuartet(Y, &y->templates[(size_t)(i * n + k)]);
                    spbLoadComplexRHS(Y, node_of(instance, 2 * i), node_of(instance, 2 * i + 1),
                                      node_of(instance, 2 * k), node_of(instance, 2 * k + 1));
                }
    });
    return status;
}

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
    auto t = [&](int output, int k) {
        return entry(c->transfer[output], node_of(c->instance, 2 * k)) -
               entry(c->transfer[output], node_of(c->instance, 2 * k + 1));
    };
    cplx sum = 0;
    for (int k = 0; k < y->n; ++k)
        for (int m = 0; m < y->n; ++m) {
            cplx C = kBoltzmann2 * y->temp * (matrix_entry(y->Y, k, m) + std::conj(matrix_entry(y->Y, m, k)));
            sum += t(p, k) * C * std::conj(t(q, m));
        }
    return sum;
}

int YPortLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        if (y->temp <= 0)
            return;
        evaluate_rational(instance, y, device_omega());
        NoiseContext context{instance, y, transfer};
        netdev::add_noise_term(correlation, count, instance_path(instance), "Y_Port", noise_pair, &context);
    });
    return 0;
}

// The admittance matrix at each small-signal sideband in turn (n x n,
// row-major; 0 where no entry): the rational form evaluated at the
// sideband's frequency, a constant entry as harmonic balance takes it.
std::vector<cplx> sideband_matrices(InstKnot *instance, YPortInstance *y)
{
    const int count = gCircuit->NumSmallSignalFreqs, n = y->n;
    const size_t block = (size_t)n * (size_t)n;
    const double *omegas = gCircuit->OmegaList;
    std::vector<cplx> out(block * (size_t)count, 0.0);
    for (int s = 0; s < count; ++s) {
        const double w = omegas ? omegas[s] : 0.0;
        evaluate_rational(instance, y, std::fabs(w));
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
                if (const ComplexPair *e = y->Y.rows[i][k])
                    out[block * (size_t)s + (size_t)(i * n + k)] = netdev::value_at_omega(cplx(e->re, e->im), w);
    }
    // The large-signal loads read the entries as the DC load left them.
    evaluate_rational(instance, y, 0.0);
    return out;
}

// The sideband system: Y at each sideband's own frequency (entries that are
// expressions of freq re-evaluated there).
int SSLoadYPorts(ModelKnot *first)
{
    SpectralVector *Y = spectral_scratch(4);
    const int count = gCircuit->NumSmallSignalFreqs;
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        const int n = y->n;
        if (status)
            return;
        if (y->tabled < 0)
            y->tabled = y->arb || depends_on_frequency(instance);
        if (y->tabled && !y->arb) {
            y->instance = instance;
            status = HBModelSynRestoringFrequency(tabled_response, y, n, y->recip ? kResponseReciprocal : 0,
                                                  &y->sidebands);
            for (int i = 0; i < n && !status; ++i)
                for (int k = 0; k < n; ++k)
                    if (y->Y.rows[i][k]) {
                        std::copy(y->sidebands.element(i, k), y->sidebands.element(i, k) + y->sidebands.count, Y);
                        spbLoadComplexQuartet(Y, &y->templates[(size_t)(i * n + k)]);
                    }
            return;
        }
        const std::vector<cplx> matrices = sideband_matrices(instance, y);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k) {
                if (!y->Y.rows[i][k])
                    continue;
                for (int s = 0; s < count; ++s) {
                    const cplx v = matrices[(size_t)(s * n * n + i * n + k)];
                    Y[s] = {v.real(), v.imag()};
                }
                spbLoadComplexQuartet(Y, &y->templates[(size_t)(i * n + k)]);
            }
    });
    return status;
}

// Thermal noise in a pumped circuit: at each sideband the port currents
// correlate as 2kT (Y + Y^H) with Y at that sideband.
int YPortSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        if (y->temp <= 0)
            return;
        const int n = y->n;
        const size_t block = (size_t)n * (size_t)n;
        netdev::SidebandCorrelation noise;
        noise.sources = n;
        for (int k = 0; k < n; ++k) {
            noise.plus.push_back(node_of(instance, 2 * k));
            noise.minus.push_back(node_of(instance, 2 * k + 1));
        }
        const std::vector<cplx> Y = sideband_matrices(instance, y);
        noise.matrices.assign(Y.size(), 0.0);
        for (int s = 0; s < gCircuit->NumSmallSignalFreqs; ++s)
            for (int k = 0; k < n; ++k)
                for (int m = 0; m < n; ++m) {
                    const size_t at = block * (size_t)s;
                    noise.matrices[at + (size_t)(k * n + m)] =
                        kBoltzmann2 * y->temp * (Y[at + (size_t)(k * n + m)] + std::conj(Y[at + (size_t)(m * n + k)]));
                }
        add_noise_correlation(correlation, count, instance_path(instance), "Y_Port",
                              [&](int i, int k) { return noise.pair(adjoint, i, k); });
    });
    return 0;
}

// ---- Transient: convolution of each element's response with its port voltage

double present_port_voltage(const Tran2Data *tran, InstKnot *instance, int k)
{
    int p = node_of(instance, 2 * k), q = node_of(instance, 2 * k + 1);
    return (p > 0 ? tran->x[p] : 0.0) - (q > 0 ? tran->x[q] : 0.0);
}

// A history that keeps `reach` seconds back (at least its last point).
Waveform *open_history(double reach)
{
    Waveform *w = waveform_open(0, 1024);
    if (w) {
        w->nbound = 1;
        w->tbound = reach;
    }
    return w;
}

// How far back a response reads its input.
double input_reach(const Waveform *w)
{
    if (!w)
        return 0.0;
    double reach = std::max(w->tbound, 0.0);
    if (w->kind == 1 && w->count > 0)
        reach = std::max(reach, w->times[w->count - 1]);
    return reach;
}

int TRAN2_SetUpYPorts(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        y->transient = std::make_unique<YPortTransient>();
        TRAN_SetUpImpParms(&y->convolution, tran);
    });
    return 0;
}

// The responses come from the rational form; an instance given by numbers
// (or expressions of freq) needs impulse synthesis from sampled responses.
// The rational form's kernels into the responses (a mirrored element of a
// reciprocal instance gets its own copy); false after a memory error.
bool synthesise_rational(YPortInstance *y, YPortTransient *t, int n, Tran2Data *tran)
{
    std::vector<Waveform *> kernels = ImpArbConv(y->arb, n, y->recip, tran);
    if (kernels.empty()) {
        raise_memory_error();
        return false;
    }
    const int entries = ArbConvEntryCount(n, y->recip);
    std::vector<bool> used((size_t)entries, false);
    t->responses.assign((size_t)n * n, nullptr);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            if (!y->Y.rows[i][k])
                continue;
            int e = GetRecipIndex(n, i, k, y->recip);
            // A mirrored element carries its own states, fed by its own port.
            t->responses[(size_t)(i * n + k)] = used[(size_t)e] ? waveform_copy(kernels[(size_t)e]) : kernels[(size_t)e];
            used[(size_t)e] = true;
        }
    for (int e = 0; e < entries; ++e)
        if (!used[(size_t)e])
            waveform_close(kernels[(size_t)e]);
    t->denominator = y->recursive_z ? kernels[(size_t)entries] : nullptr;
    if (!y->recursive_z)
        waveform_close(kernels[(size_t)entries]);
    return true;
}

// The integration states of the responses and the histories of the port
// voltages (and currents of a recursive form) the convolutions read.
void finish_transient_set_up(YPortTransient *t, int n, Tran2Data *tran)
{
    for (Waveform *w : t->responses)
        if (w && w->derivative_term != 0.0)
            w->derivative_state = tran->n_charge_states++;
    t->g.assign((size_t)n * n, 0.0);
    t->history.assign((size_t)n, 0.0);
    t->port_voltages.assign((size_t)n, nullptr);
    for (int k = 0; k < n; ++k) {
        double reach = 0.0;
        for (int i = 0; i < n; ++i)
            reach = std::max(reach, input_reach(t->responses[(size_t)(i * n + k)]));
        t->port_voltages[(size_t)k] = open_history(reach);
    }
    if (t->denominator) {
        t->port_currents.assign((size_t)n, nullptr);
        for (int k = 0; k < n; ++k)
            t->port_currents[(size_t)k] = open_history(input_reach(t->denominator));
    }
}

// The entries at a frequency in hertz, row by row (0 where undefined): the
// netlist re-evaluates the ones that are expressions of freq.
int YPortResponses(double frequency, cplx *out, void *context, int)
{
    YPortInstance *y = record_of<YPortInstance>(static_cast<InstKnot *>(context));
    if (!out)
        return 0;
    netdev::set_frequency_variable(frequency);
    const int n = y->n;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            const ComplexPair *e = y->Y.rows[i][k];
            out[i * n + k] = e ? cplx(e->re, e->im) : cplx(0.0, 0.0);
        }
    return 1;
}

int TRAN2_InitYPorts(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        YPortTransient *t = y->transient.get();
        const int n = y->n;
        if (!t)
            return;
        if (!y->arb) {
            // The frequency form: an entry written as a rational function of
            // freq becomes its exact rational kernel; the others are impulse
            // responses synthesised from their values over frequency
            // (constants stay constants), where a capacitive term j w C
            // becomes the response's derivative term.
            const double frequency = netdev::frequency_variable();
            std::vector<Waveform *> responses =
                ImpSynArb(YPortResponses, instance, instance_path(instance), n * n, tran, y->convolution,
                          kImpAllowCapacitance, nullptr, kImpTryRationals);
            netdev::set_frequency_variable(frequency);
            if (responses.empty()) {
                if (gCircuit && gCircuit->ErrorLevel < 5)
                    gCircuit->ErrorLevel = 5;
                return;
            }
            t->responses.assign((size_t)n * n, nullptr);
            for (int e = 0; e < n * n; ++e) {
                if (y->Y.rows[e / n][e % n])
                    t->responses[(size_t)e] = responses[(size_t)e];
                else
                    waveform_close(responses[(size_t)e]);
            }
            t->denominator = nullptr;
        } else if (!synthesise_rational(y, t, n, tran)) {
            return;
        }
        finish_transient_set_up(t, n, tran);
    });
    return 0;
}


// Every instance whose responses a run has made.
template <typename Visit> void for_each_running(ModelKnot *first, Visit visit)
{
    for_each_instance(first, [&](InstKnot *instance) {
        YPortInstance *y = record_of<YPortInstance>(instance);
        if (YPortTransient *t = y->transient.get(); t && !t->responses.empty())
            visit(instance, y, t);
    });
}

// The history currents and present-sample weights of the coming time point.
int TRAN2_TimepointSetUpYPorts(ModelKnot *first, Tran2Data *tran)
{
    ConvolveData *data = tran->convolve;
    for_each_running(first, [&](InstKnot *instance, YPortInstance *y, YPortTransient *t) {
        const int n = y->n;
        std::fill(t->history.begin(), t->history.end(), 0.0);
        double b = 1.0;
        for (int k = 0; k < n; ++k) {
            if (t->denominator) {
                t->history[(size_t)k] -=
                    waveform_convolve_incompletely(t->denominator, data, t->port_currents[(size_t)k]);
                // The present weight of the denominator divides every port's current.
                if (k == 0)
                    b = std::fabs(data->derivative) > 8.9e-14 ? 1.0 / data->derivative : 1.0;
            }
            for (int c = 0; c < n; ++c) {
                Waveform *w = t->responses[(size_t)(c * n + k)];
                if (!w)
                    continue;
                t->history[(size_t)c] += waveform_convolve_incompletely(w, data, t->port_voltages[(size_t)k]);
                t->g[(size_t)(c * n + k)] = b * data->derivative;
            }
        }
        if (b != 1.0)
            for (double &h : t->history)
                h *= b;
    });
    return 0;
}

int TRAN2_LoadYPorts(ModelKnot *first, Tran2Data *tran)
{
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    for_each_running(first, [&](InstKnot *instance, YPortInstance *y, YPortTransient *t) {
        const int n = y->n;
        for (int i = n - 1; i >= 0; --i) {
            int p = node_of(instance, 2 * i), q = node_of(instance, 2 * i + 1);
            for (int k = 0; k < n; ++k) {
                const Waveform *w = t->responses[(size_t)(i * n + k)];
                if (!w)
                    continue;
                double remainder = waveform2_convolve_remainder(w, tran, node_of(instance, 2 * k),
                                                                node_of(instance, 2 * k + 1));
                double weight = tran->convolve->derivative;
                double g = t->g[(size_t)(i * n + k)];
                add_dc_current(rhs, scale, p, q, g * present_port_voltage(tran, instance, k) + remainder);
                if (tran->load_matrix)
                    load_template(y->templates[(size_t)(i * n + k)], g + weight);
            }
            add_dc_current(rhs, scale, p, q, t->history[(size_t)i]);
        }
    });
    return 0;
}

// After an accepted point: the port currents of a recursive form, the port
// voltages, and one step of every rational kernel's states.
int TRAN2_TimepointUpdateYPorts(ModelKnot *first, Tran2Data *tran)
{
    for_each_running(first, [&](InstKnot *instance, YPortInstance *y, YPortTransient *t) {
        const int n = y->n;
        if (t->denominator)
            for (int m = 0; m < n; ++m) {
                double current = t->history[(size_t)m];
                for (int k = 0; k < n; ++k)
                    current += t->g[(size_t)(m * n + k)] * present_port_voltage(tran, instance, k);
                waveform_accept(tran->time, current, t->port_currents[(size_t)m]);
            }
        for (int k = 0; k < n; ++k) {
            const double v = present_port_voltage(tran, instance, k);
            Waveform *history = t->port_voltages[(size_t)k];
            waveform_accept(tran->time, v, history);
            for (int i = 0; i < n; ++i)
                waveform_step_rational(t->responses[(size_t)(i * n + k)], tran, v, history);
        }
    });
    return 0;
}

int TRAN2_FreeTranMemoryYPorts(ModelKnot *first, Tran2Data *)
{
    for_each_instance(first, [](InstKnot *instance) { record_of<YPortInstance>(instance)->transient.reset(); });
    return 0;
}

TranDescriptor YPortTranDevDescriptor = {
    .SetUp = TRAN2_SetUpYPorts,
    .Init = TRAN2_InitYPorts,
    .TimepointSetUp = TRAN2_TimepointSetUpYPorts,
    .Load = TRAN2_LoadYPorts,
    .TimepointUpdate = TRAN2_TimepointUpdateYPorts,
    .FreeTranMemory = TRAN2_FreeTranMemoryYPorts,
};

// A change dY of element (i, k) adds the current dY·V_k into port i: the
// right-hand side of p_i loses it and that of n_i gains it.
void PortdI_dY(InstKnot *instance, const netdev::SensitivityTarget &target, int i, int k, cplx dY)
{
    if (target.dc)
        dY = dY.real();
    cplx V = target.value(node_of(instance, 2 * k)) - target.value(node_of(instance, 2 * k + 1));
    target.add(node_of(instance, 2 * i), -dY * V);
    target.add(node_of(instance, 2 * i + 1), dY * V);
}

// The rational form's sensitivities: a change of an element's numerator
// (an array, ascending powers) moves that element by dN/D; a change of the
// common denominator moves every element e by -N_e dD/D^2. Each element's
// change dY carries its port voltage's current as a change of Y does.
int rational_sensitivity(InstKnot *instance, YPortInstance *y, const netdev::SensitivityTarget &target, int id,
                         const int *indices, int index_count, const ip_pvalue *change)
{
    const int n = y->n;
    const double w = target.dc ? 0.0 : device_omega(), step = gCircuit ? gCircuit->TimeStep : 0.0;
    int i, j;
    cplx dY;
    if (id == 1) {
        if (!netdev::matrix_indices(n, indices, index_count, &i, &j) || !y->Y.rows[i][j])
            return 0;
        if (EvalArbConvDevice_dNum(&dY, y->arb, change, GetRecipIndex(n, i, j, y->recip), w, step))
            return kRefused;
        PortdI_dY(instance, target, i, j, dY);
        if (y->recip && i != j)
            PortdI_dY(instance, target, j, i, dY);
        return 0;
    }
    if (id != 116)
        return 0;
    Poly dD;
    const char *message = nullptr;
    CopyPolynomialArray(change, &dD, &message);
    if (message)
        return kRefused;
    if ((y->arb->kind & kArbLaplace) && dD.count > 0)
        PolyReverse(&dD);
    for (i = 0; i < n; ++i)
        for (j = 0; j < n; ++j)
            if (y->Y.rows[i][j]) {
                EvalArbConvDevice_dDen(&dY, y->arb, &dD, GetRecipIndex(n, i, j, y->recip), w, step);
                PortdI_dY(instance, target, i, j, dY);
            }
    return 0;
}

} // namespace

int YPortSensitivity(InstKnot *instance, int id, const int *indices, int index_count, int mode,
                     const ip_pvalue *change)
{
    YPortInstance *y = record_of<YPortInstance>(instance);
    netdev::SensitivityTarget target(mode);
    if (!y || !target.valid)
        return kRefused;
    if (y->arb)
        return rational_sensitivity(instance, y, target, id, indices, index_count, change);
    int i, j;
    cplx d;
    if (id == 4) {
        netdev::for_each_matrix_change(y->n, y->recip, change,
                                       [&](int r, int k, cplx dY) { PortdI_dY(instance, target, r, k, dY); });
        return 0;
    }
    if (id != 1 || !netdev::matrix_indices(y->n, indices, index_count, &i, &j))
        return 0;
    if (!read_complex(change, &d))
        d = 0.0;
    PortdI_dY(instance, target, i, j, d);
    if (y->recip && i != j)
        PortdI_dY(instance, target, j, i, d);
    return 0;
}

namespace {

// A Y-parameter n-port converts no frequency: all its nodes share one.
void YPortFreqMap(InstKnot *instance, FreqPlan *plan)
{
    std::vector<int> nodes;
    for (int k = 0; k < instance->node_count; ++k)
        nodes.push_back(node_of(instance, k));
    map_linked_groups(plan, {nodes});
}

RFS YPortRFS = {YPortFreqMap};

CktDevDescriptor YportCktDevDescriptor = {
    .DC_Load = DC_LoadYPorts,
    .PWL_Load = PWL_LoadYPorts,
    .AC_Load = AC_LoadYPorts,
    .SpectralLoad = HB_LoadYPorts,
    .SSSpectralLoad = SSLoadYPorts,
    .dI_dParam = netdev::dI_dParam_entry<YPortSensitivity>,
    .LinearNoise = YPortLinearNoise,
    .SpectralNoise = YPortSpectralNoise,
    .FM_Noise = FM_NoiseFromSpectralNoise,
    .TransientTable = &YPortTranDevDescriptor,
    .FreqPlanTable = &YPortRFS,
};

} // namespace

namespace {

// A change of the rational form; non-zero when refused. Polynomials are
// given in ascending powers and kept highest power first in s.
int modify_rational(YPortInstance *y, int id, const int *indices, int index_count, const ip_pvalue *value)
{
    ArbConv *arb = y->arb;
    const bool laplace = (arb->kind & kArbLaplace) != 0;
    const int n = y->n;
    double t;
    int i, j;
    auto copy_polynomial = [&](Poly *p) {
        if (!netdev::numeric_value(value) || value->ndims == 0)
            return 1;
        const char *message;
        CopyPolynomialArray(value, p, &message);
        if (message)
            return 1;
        if (laplace && p->count > 0)
            PolyReverse(p);
        return 0;
    };
    switch (id) {
    case 1:
        if (!netdev::matrix_indices(n, indices, index_count, &i, &j) || !y->Y.rows[i][j])
            return 1;
        return copy_polynomial(&arb->numerators[(size_t)GetRecipIndex(n, i, j, y->recip)]);
    case 116: {
        Poly denominator;
        if (copy_polynomial(&denominator))
            return 1;
        if (!laplace && denominator.count > 0 && denominator.at(0) == cplx(0.0))
            return 1; // a z^-1 form needs its present sample
        if (laplace && denominator.count <= 0)
            denominator = PolyFromCoeffs({1.0}, false);
        arb->denominator = denominator;
        y->recursive_z = !laplace && arb->denominator.count >= 1;
        return 0;
    }
    case 112:
    case 114:
    case 115:
        // A refused value is not kept: a scale of 0 would divide by it.
        if (!read_real(value, &t) || value->ndims != 0 || (id == 112 && t < 0) || (id == 114 && t <= 0))
            return 1;
        (id == 112 ? arb->time_step : id == 114 ? arb->frequency_scale : arb->frequency_shift) = t;
        return 0;
    case 113:
        if (!read_real(value, &t) || value->ndims != 0)
            return 1;
        // Without an index a change names element [1,2] (the parameter
        // names [2,1] at creation).
        i = 0;
        j = n > 1 ? 1 : 0;
        if (index_count > 0 && !netdev::matrix_indices(n, indices, index_count, &i, &j))
            return 1;
        if (arb->delays.empty())
            arb->delays.assign(arb->numerators.size(), 0.0);
        arb->delays[(size_t)GetRecipIndex(n, i, j, y->recip)] = t;
        return 0;
    default:
        return 1; // Domain and Recip are fixed at creation
    }
}

} // namespace

namespace netdev {

int QueryYPort(InstKnot *instance, int what, int id, int, const int *indices, int index_count, ip_pvalue *value)
{
    YPortInstance *y = record_of<YPortInstance>(instance);
    clear_value(value);
    int i, j;
    if (what != kQueryParamValue)
        return kRefused;
    if (id == 1 && netdev::matrix_indices(y->n, indices, index_count, &i, &j) && y->Y.rows[i][j]) {
        set_complex_value(value, matrix_entry(y->Y, i, j));
        return 0;
    }
    if (id == 5) {
        set_real_value(value, y->temp - kCelsiusToKelvin);
        return 0;
    }
    return kRefused;
}

int ModifyYPortParam(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value)
{
    does_param_depend_on_time("device", instance_path(instance));
    YPortInstance *y = record_of<YPortInstance>(instance);
    // A change other than the table's own walk over freq makes the
    // harmonic-balance table stale.
    if (!gCircuit || !gCircuit->AlteringFrequency) {
        y->spectral = SpectralResponse{};
        y->sidebands = SpectralResponse{};
    }
    int i, j;
    cplx x;
    double t;
    if (y->arb && (id == 1 || id >= 110)) {
        // The rational form's coefficients must not follow freq: the form is
        // itself the dependence on frequency.
        if (gCircuit && gCircuit->AlteringFrequency) {
            PrintErrorMessages(kLevelError, nullptr, "    Improper frequency dependence in Y_Port `%s' parameters.\n",
                               instance_path(instance));
            return kRefused;
        }
        if (modify_rational(y, id, indices, index_count, value))
            return kRefused;
        id = 0; // applied: only the validity marks follow
    }
    switch (id) {
    case 0:
        break;
    case 1:
        if (!netdev::matrix_indices(y->n, indices, index_count, &i, &j) || !y->Y.rows[i][j] || !value)
            return kRefused;
        // A rational function of freq: the element's transient kernel.
        if (int stored = StoreRatValue(value, y->n, i, j, false, y->recip, instance_path(instance)); stored >= 0)
            return stored ? kRefused : 0;
        if (value->ndims != 0)
            return 0; // an array value is ignored
        if (!read_complex(value, &x))
            return kRefused;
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
        if (id < 100 || id > 107 || !read_real(value, &t))
            return kRefused;
        ModifyConvControl(&y->convolution, t, id);
    }
    if (gCircuit && !gCircuit->AlteringFrequency) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
        env_model_changed(&y->envelope, instance_path(instance));
    }
    return 0;
}

} // namespace netdev

DeviceDescriptor gYPortDescriptor = {
    .name = "Y_Port",
    .description = "User Defined Linear Y Parameter N Port",
    .instanceParamCount = 18,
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

const devices::KindRegistration devices::kYPortKind = {
    .name = "Y_Port",
    .descriptor = &gYPortDescriptor,
    .query = netdev::QueryYPort,
    .modify = netdev::ModifyYPortParam,
};
