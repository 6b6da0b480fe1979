// Oscillator FM-noise contributions: the noise density of a source weighted by
// the squared frequency sensitivity across it, summed over the harmonics.
#include "devices/fm_noise.h"

#include <cmath>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "utils/arrays.h"

namespace {

using cplx = std::complex<double>;

cplx difference(SpectralVector *const *V, int a, int b, int k)
{
    cplx d = V[a] ? cplx(V[a][k].Re, V[a][k].Im) : cplx();
    if (V[b])
        d -= cplx(V[b][k].Re, V[b][k].Im);
    return d;
}

int large_signal_count() { return gCircuit ? gCircuit->NumLargeSignalFreqs : 0; }

double dc_difference(SpectralVector *const *V, int a, int b)
{
    double d = V[a] ? V[a][0].Re : 0.0;
    return V[b] ? d - V[b][0].Re : d;
}

} // namespace

double FM_Res(SpectralVector *const *V, int a, int b, double S)
{
    double sum = 0.0;
    for (int k = 0; k < large_signal_count(); ++k)
        sum += std::norm(difference(V, a, b, k));
    return std::fabs(S) * sum;
}

double FM_ResDensities(SpectralVector *const *V, int a, int b, const std::vector<double> &S)
{
    double sum = 0.0;
    const int count = std::min(large_signal_count(), (int)S.size());
    for (int k = 0; k < count; ++k)
        sum += std::fabs(S[(size_t)k]) * std::norm(difference(V, a, b, k));
    return sum;
}

double FM_ResInd(SpectralVector *const *V, int a, int b, const double *omega, double f, double R, double L_ind,
                 double S)
{
    if (R <= 0.0)
        return 0.0;
    double sum = 0.0;
    for (int k = 0; k < large_signal_count(); ++k) {
        double w = omega[k] == 0.0 ? 6.283185307179586 * f : omega[k];
        double g = L_ind > 0.0 ? R / (R * R + (L_ind * w) * (L_ind * w)) : 1.0 / R;
        sum += g * std::norm(difference(V, a, b, k));
    }
    return std::fabs(S) * sum;
}

double FM_Shot(SpectralVector *const *V, int a, int b, const std::complex<double> *I, double S)
{
    int n = gCircuit && gCircuit->NumTimePoints >= 3 ? large_signal_count() : 1;
    // Harmonics i and k of the sensitivity meet the current's harmonic i + k
    // (both at positive frequency) and i - k (one of them mirrored). Where
    // one of them is DC the two are one correlation (baseband noise has a
    // single sideband), counted once: a constant current then weights the
    // DC sensitivity as a white source of the same density does.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        cplx di = difference(V, a, b, i);
        for (int k = 0; k < n; ++k) {
            cplx dk = difference(V, a, b, k);
            cplx c = k >= i ? I[k - i] : std::conj(I[i - k]);
            if (i > 0 && k > 0)
                sum += (di * dk * std::conj(I[i + k])).real();
            sum += (c * di * std::conj(dk)).real();
        }
    }
    return std::fabs(sum) * std::fabs(S);
}

double FM_Chan(SpectralVector *const *V, int a, int b, const std::complex<double> *I, double S)
{
    return FM_Shot(V, a, b, I, S);
}

double FM_Flicker(SpectralVector *const *V, int a, int b, const double *I_dc, double f, double Kf, double Af,
                  double Ef)
{
    if (f == 0.0)
        return 0.0;
    // A baseband source of density S moves the frequency by d times it:
    // S d^2, as the white sum weights the DC sensitivity.
    double d = dc_difference(V, a, b);
    return Kf * std::pow(std::fabs(*I_dc), Af) / std::pow(f, Ef) * d * d;
}

double FM_Burst(SpectralVector *const *V, int a, int b, const double *I_dc, double f, double Fb, double Kb, double Ab)
{
    double d = dc_difference(V, a, b);
    double r = f / Fb;
    return Kb * std::pow(std::fabs(*I_dc), Ab) / (1.0 + r * r) * d * d;
}

std::vector<std::complex<double>> fm_harmonics(const std::vector<double> &w, int count)
{
    const int n = (int)w.size();
    std::vector<std::complex<double>> spectrum((size_t)count);
    for (int h = 0; h < count && (h == 0 || n > 1); ++h) {
        cplx sum = 0.0;
        for (int k = 0; k < n; ++k)
            sum += w[(size_t)k] * std::polar(1.0, -6.283185307179586 * h * k / n);
        spectrum[(size_t)h] = n > 0 ? sum / (double)n : cplx();
    }
    return spectrum;
}
