// The waveform of a junction without charge behind a resistor under
// V0 + V1 cos(theta), solved instant by instant: the reference of the
// harmonic-balance tests of such a circuit.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

// The junction voltage v that solves v + R (Is (e^(v/Vt) - 1) + 1e-12 v) =
// V0 + V1 cos(theta) (the 1 pS shunt of a junction without recombination),
// by Newton at M instants of one period.
inline std::vector<double> diode_behind_resistor_samples(double V0, double V1, double R, double Is, double Vt, int M)
{
    const double pi = 3.141592653589793;
    std::vector<double> v((size_t)M);
    for (int n = 0; n < M; ++n) {
        double source = V0 + V1 * std::cos(2.0 * pi * n / M), d = 0.3;
        for (int it = 0; it < 200; ++it) {
            double e = Is * std::exp(d / Vt);
            double step = (d + R * (e - Is + 1e-12 * d) - source) / (1.0 + R * (e / Vt + 1e-12));
            d -= std::clamp(step, -0.1, 0.1);
            if (std::fabs(step) < 1e-15)
                break;
        }
        v[(size_t)n] = d;
    }
    return v;
}

// The two-sided Fourier coefficients 0..count-1 of M samples of one period.
inline std::vector<std::complex<double>> fourier_coefficients(const std::vector<double> &x, int count)
{
    const double pi = 3.141592653589793;
    const int M = (int)x.size();
    std::vector<std::complex<double>> c((size_t)count, 0.0);
    for (int k = 0; k < count; ++k)
        for (int n = 0; n < M; ++n)
            c[(size_t)k] += x[(size_t)n] * std::exp(std::complex<double>(0.0, -2.0 * pi * k * n / M)) / (double)M;
    return c;
}

// The coefficients 0..count-1 of that junction voltage.
inline std::vector<std::complex<double>> diode_behind_resistor_harmonics(double V0, double V1, double R, double Is,
                                                                        double Vt, int count, int M = 1024)
{
    return fourier_coefficients(diode_behind_resistor_samples(V0, V1, R, Is, Vt, M), count);
}
