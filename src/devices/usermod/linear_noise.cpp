// Thermal noise of the linear-model kinds at the instance's noise
// temperature: in AC, at every sideband of a pumped circuit, and in the steps
// of an envelope analysis.
#include <cmath>
#include <complex>
#include <vector>

#include "devices/env_noise.h"
#include "devices/network/netdevices.h"
#include "devices/usermod/linear_instance.h"

using namespace devices;
using namespace linear_model;

namespace linear_model {

namespace {

constexpr double kBoltzmann = 1.380658e-23;

} // namespace

double noise_temperature(const LinearInstance *u)
{
    if (u->temperature_index >= 0 && u->values[u->temperature_index].given)
        return u->values[u->temperature_index].value.real + kCelsiusToKelvin;
    return circuit_temperature();
}

// Envelope noise of a step that draws it: the thermal noise of each
// passive instance at its noise temperature, from its response at every
// analysis frequency as the load takes it. In Y form currents of
// correlation 2kT (Y + Y^H) at the terminals (against ground); in S form the
// port waves' voltages of correlation kT Zr (I - S S^H) in the branch rows,
// read back from the port equations' coefficients (the load's a, b: A = a
// and B = -b). An instance on its line records has no table of its own
// over the analysis frequencies: the noise takes one, once per plan.
int load_envelope_noise(ModelKnot *first)
{
    if (!envelope_noise_draw() || !first || !first->descriptor ||
        (UsermodFlagsFromDescriptor(first->descriptor) & USER_NOISELESS))
        return 0;
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        const double T = noise_temperature(u);
        const int n = u->n;
        if (T <= 0 || n <= 0)
            return 0;
        const SpectralResponse &table = u->spectral;
        auto at = [&](int r, int c, int f) {
            const SpectralVector &v = table.element(r, c)[f];
            return cplx(v.Re, v.Im);
        };
        if (u->form == kSForm) {
            if (!response_is_current(table, 2 * n))
                return 0;
            LoadEnvNoiseForS_Port(at, [&](int r, int c, int f) { return -at(r, n + c, f); }, n, T,
                                  u->branches.data());
            return 0;
        }
        if (int status = HBModelSyn(spectral_response, u, n, 0, &u->spectral))
            return status;
        std::vector<int> nodes(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            nodes[static_cast<size_t>(i)] = node_of(knot, i);
        LoadEnvNoiseForYZ_Port(at, n, T, nodes.data(), 0);
        return 0;
    });
}

namespace {

struct PortNoise {
    const LinearInstance *u;
    ComplexPair **transfer;
    std::vector<cplx> C; // k T (I - S S^H)
};

// The port waves' noise at the branch rows, each transfer scaled by
// 2 sqrt(Re Z0) to turn the wave into the branch equation's voltage.
cplx port_noise_pair(const void *context, int p, int q)
{
    const PortNoise *c = static_cast<const PortNoise *>(context);
    const int n = c->u->n;
    auto h = [&](int output, int a) {
        return entry(c->transfer[output], c->u->branches[a]) * (2.0 * std::sqrt(Z0_at(c->u, a).real()));
    };
    cplx sum = 0.0;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            sum += h(p, a) * c->C[a * n + b] * std::conj(h(q, b));
    return sum;
}

} // namespace

int LinearModelNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    if (!first || !first->descriptor || (UsermodFlagsFromDescriptor(first->descriptor) & USER_NOISELESS))
        return 0;
    const double omega = device_omega();
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        if (evaluate(u, omega))
            return kRefused;
        const double T = noise_temperature(u);
        if (u->form != kSForm) {
            usermod::add_admittance_noise(knot, u->n, u->matrix.data(), T, model_of(u)->name, transfer, correlation,
                                          count);
            return 0;
        }
        const int n = u->n;
        PortNoise context{u, transfer, std::vector<cplx>(static_cast<size_t>(n) * n)};
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                cplx sum = a == b ? 1.0 : 0.0;
                for (int m = 0; m < n; ++m)
                    sum -= std::conj(S_at(u, a, m)) * S_at(u, b, m);
                context.C[a * n + b] = kBoltzmann * T * sum;
            }
        // An active port (|S| > 1) has no thermal noise to give.
        for (int a = 0; a < n; ++a)
            if (context.C[a * n + a].real() < 0.0)
                return 0;
        netdev::add_noise_term(correlation, count, u->name.c_str(), model_of(u)->name, port_noise_pair, &context);
        return 0;
    });
}

namespace {

// The thermal noise of a Y-form instance's terminal currents at w.
int thermal_noise_at(void *device, double w, cplx *C)
{
    LinearInstance *u = static_cast<LinearInstance *>(device);
    if (evaluate(u, w))
        return kRefused;
    return usermod::thermal_admittance_noise(u->n, reinterpret_cast<const cplx *>(u->matrix.data()),
                                             noise_temperature(u), C)
               ? 0
               : usermod::kNoNoise;
}

} // namespace

// Thermal noise in a pumped circuit, at every sideband: in Y form 2kT (Y +
// Y^H) between the terminals, in S form the port waves' kT (I - S S^H) at
// the branch rows, each wave scaled by 2 sqrt(Re Z0) to the branch
// equation's voltage, with S and Z0 at each sideband's frequency.
int LinearModelSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                             int)
{
    if (!first || !first->descriptor || (UsermodFlagsFromDescriptor(first->descriptor) & USER_NOISELESS))
        return 0;
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        const double T = noise_temperature(u);
        if (u->form != kSForm)
            return usermod::add_sideband_terminal_noise(knot, u->n, thermal_noise_at, u, model_of(u)->name, adjoint,
                                                        correlation, count);
        const int n = u->n, sidebands = gCircuit->NumSmallSignalFreqs;
        const size_t block = static_cast<size_t>(n) * n;
        netdev::SidebandCorrelation noise;
        noise.sources = n;
        noise.plus = u->branches;
        noise.minus.assign(static_cast<size_t>(n), 0);
        noise.matrices.assign(block * static_cast<size_t>(sidebands), 0.0);
        for (int sb = 0; sb < sidebands; ++sb) {
            const double w = gCircuit->OmegaList ? gCircuit->OmegaList[sb] : 0.0;
            if (evaluate(u, std::fabs(w)))
                return kRefused;
            auto S = [&](int a, int b) { return netdev::value_at_omega(S_at(u, a, b), w); };
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    cplx sum = a == b ? 1.0 : 0.0;
                    for (int m = 0; m < n; ++m)
                        sum -= std::conj(S(a, m)) * S(b, m);
                    const double scale = 4.0 * std::sqrt(Z0_at(u, a).real() * Z0_at(u, b).real());
                    noise.matrices[block * sb + static_cast<size_t>(a) * n + b] = kBoltzmann * T * sum * scale;
                }
            // An active port (|S| > 1) has no thermal noise to give at this
            // sideband.
            cplx *C = noise.matrices.data() + block * sb;
            for (int a = 0; a < n; ++a)
                if (C[static_cast<size_t>(a) * n + a].real() < 0.0) {
                    std::fill(C, C + block, cplx(0.0));
                    break;
                }
        }
        add_noise_correlation(correlation, count, u->name.c_str(), model_of(u)->name,
                              [&](int i, int k) { return noise.pair(adjoint, i, k); });
        return 0;
    });
}

} // namespace linear_model
