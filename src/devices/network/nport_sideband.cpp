// What the linear n-ports share in the sideband system of a pumped circuit:
// a constant network parameter at every small-signal sideband, and the
// thermal or given noise of their correlated sources summed over the
// sidebands.
#include "devices/network/netdevices.h"
#include "devices/sideband_noise.h"

namespace netdev {

// A real signal has conjugate values at opposite frequencies, so a value given for positive omega
// also fixes the negative side: 3+4j becomes 3-4j at omega = -2.
std::complex<double> value_at_omega(std::complex<double> value, double omega)
{
    // Zero is its own mirror image, so only a real value fits there: 3+4j gives 3.
    if (omega == 0.0)
        return value.real();
    return omega < 0.0 ? std::conj(value) : value;
}

// Needs a circuit, and room in `out` for NumSmallSignalFreqs entries. Without an omega list each
// sideband counts as DC and gets the real part.
SpectralVector *sideband_response(std::complex<double> value, SpectralVector *out)
{
    const double *omegas = gCircuit->OmegaList;
    for (int s = 0; s < gCircuit->NumSmallSignalFreqs; ++s) {
        const std::complex<double> v = value_at_omega(value, omegas ? omegas[s] : 0.0);
        out[s] = {v.real(), v.imag()};
    }
    return out;
}

// Stores one row-major block per sideband: with 2 sources, sideband 2 starts at entry 8. Unlike
// value_at_omega, an entry at omega 0 keeps its imaginary part.
void SidebandCorrelation::assign_constant(const std::vector<std::complex<double>> &at_positive, int source_count)
{
    sources = source_count;
    const int count = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    const size_t block = (size_t)source_count * (size_t)source_count;
    matrices.assign(block * (size_t)count, 0.0);
    const double *omegas = gCircuit ? gCircuit->OmegaList : nullptr;
    for (int s = 0; s < count; ++s)
        for (size_t e = 0; e < block; ++e)
            matrices[block * (size_t)s + e] = omegas && omegas[s] < 0.0 ? std::conj(at_positive[e]) : at_positive[e];
}

// Strides through the blocks by the circuit's present sideband count, so that count must not have
// grown since assign_constant, and `plus` and `minus` need an entry per source.
std::complex<double> SidebandCorrelation::pair(SpectralVector ***adjoint, int i, int k) const
{
    const int count = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    const size_t block = (size_t)sources * (size_t)sources;
    std::vector<std::complex<double>> a((size_t)sources), b((size_t)sources);
    std::complex<double> sum = 0.0;
    for (int s = 0; s < count; ++s) {
        // Transfers are fetched once per source here, so the double sum below only multiplies.
        for (int m = 0; m < sources; ++m) {
            a[(size_t)m] = sideband_transfer(adjoint, i, plus[(size_t)m], minus[(size_t)m], s);
            b[(size_t)m] = std::conj(sideband_transfer(adjoint, k, plus[(size_t)m], minus[(size_t)m], s));
        }
        const std::complex<double> *C = matrices.data() + block * (size_t)s;
        for (int m = 0; m < sources; ++m)
            for (int l = 0; l < sources; ++l)
                sum += a[(size_t)m] * C[(size_t)(m * sources + l)] * b[(size_t)l];
    }
    return sum;
}

} // namespace netdev
