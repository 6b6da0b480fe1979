// Fit grids and device property tests of envelope model synthesis.
#include "devices/symbolic/env_grids.h"

#include <algorithm>
#include <cmath>

namespace {

// Lays out frequency points around a carrier and tests samples taken on such points for structural
// properties. ExtractDeviceProperties runs the tests in a fixed order and writes each outcome into
// the shared flags, which later tests read as preconditions. Entries are compared with each other
// through AreComplexVectorsEqual, while the passivity and one-port tests judge each grid point by
// itself.
double size1(EnvSample z) { return std::fabs(z.real()) + std::fabs(z.imag()); }

} // namespace

void CreateFreqFitGrid(double *x, int count)
{
    if (count < 1)
        return;
    // At count 3 the divisor would be 0, hence the separate case. At count 7 the base step is
    // 0.171875 and the upper half is 9.4e-8, then about 0.171875 and 0.515625.
    double a = count < 4 ? 0.34375 : 0.34375 / ((count - 3) / 2);
    int c = (count - 1) / 2;
    x[c] = 0.0;
    double v = 9.4e-8;
    for (int k = 1; c + k < count; ++k) {
        x[c + k] = v;
        // An even count has one more point above the centre than below: at count 4, k = 2 fills
        // x[3] and has no partner.
        if (k <= c)
            x[c - k] = -v;
        v += v < 0.0625 ? a : v < 0.25 ? 2.0 * a : 4.0 * a;
    }
}

void CreateTLFreqGrid(double T, int harmonic, double x[7])
{
    double u = 62831853.071795866 * T, a, b;
    if (harmonic == 0 && u < 1.0) {
        a = u;
        b = 0.001 * u;
    } else {
        a = 1.0;
        // The cap on b keeps the seven points in rising order; at the cap they are -1, -0.75,
        // -0.25, 0, 0.25, 0.75 and 1.
        b = std::clamp(6283.185307179586 * T, 0.001, 0.25);
    }
    const double grid[7] = {-1.0, b - 1.0, -b, 0.0, b, a - b, a};
    std::copy(grid, grid + 7, x);
}

int AreComplexVectorsEqual(const EnvSample *u, const EnvSample *v, int count, int harmonic)
{
    if (count <= 0)
        return 1;
    // The scale comes from u alone: a centre size of 0.02 gives a tolerance of 0.0003. The fixed
    // part lets near-zero entries match.
    double tolerance = size1(u[count / 2]) * 0.01 + 1e-4;
    for (int i = 0; i < count; ++i) {
        // At baseband the carrier point itself (DC) is left out.
        if (harmonic == 0 && i == (count - 1) / 2)
            continue;
        if (size1(u[i] - v[i]) > tolerance)
            return 0;
    }
    return 1;
}

int IsDeviceReciprocal(const EnvDeviceProperties &flags, const EnvDeviceSamples &data, int harmonic)
{
    if (data.upper_triangle)
        return 1;
    if (!flags.reciprocal)
        return 0;
    for (int i = 0; i < data.ports; ++i)
        for (int j = i + 1; j < data.ports; ++j)
            if (!AreComplexVectorsEqual(data.at(i, j).data(), data.at(j, i).data(), data.points, harmonic))
                return 0;
    return 1;
}

int IsDeviceSymmetrical(const EnvDeviceProperties &flags, const EnvDeviceSamples &data, int harmonic)
{
    if (!flags.symmetrical || data.ports % 2 || !flags.reciprocal)
        return 0;
    int n = data.ports / 2;
    auto equal = [&](const std::vector<EnvSample> &u, const std::vector<EnvSample> &v) {
        return AreComplexVectorsEqual(u.data(), v.data(), data.points, harmonic) != 0;
    };
    // Ports i and n + i are counterparts. Upper triangles suffice because reciprocity is required
    // above; with four ports the second pair of loops compares entry (0, 3) with (1, 2).
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j)
            if (!equal(data.at(i, j), data.at(n + i, n + j)))
                return 0;
    for (int i = 0; i < n; ++i)
        for (int j = n + i + 1; j < 2 * n; ++j)
            if (!equal(data.at(i, j), data.at(j - n, n + i)))
                return 0;
    if (data.scattering)
        for (int i = 0; i < n; ++i)
            if (!equal(data.reference[(size_t)i], data.reference[(size_t)(n + i)]))
                return 0;
    return 1;
}

int IsDevicePassive(const EnvDeviceProperties &flags, const EnvDeviceSamples &data)
{
    if (!flags.reciprocal || !flags.passive)
        return 0;
    int n = data.ports;
    for (int p = 0; p < data.points; ++p) {
        if (data.scattering) {
            for (int c = 0; c < n; ++c) {
                double left = 1.0;
                // Subtracts the power leaving every port for a unit wave into port c: magnitudes
                // 0.6 and 0.8 give 1 - 0.36 - 0.64 = 0, which passes.
                for (int r = 0; r < n; ++r)
                    left -= std::norm(data.at(r, c)[(size_t)p]);
                if (left < -8.9e-13)
                    return 0;
            }
            continue;
        }
        for (int i = 0; i < n; ++i) {
            EnvSample y = data.at(i, i)[(size_t)p];
            if (y.real() < -((std::abs(y) + 1.0) * 9.4e-8))
                return 0;
        }
        // Reciprocity, required above, lets gij stand for both couplings in the determinant of the
        // real part.
        auto pair_passive = [&](int i, int j) {
            double gi = data.at(i, i)[(size_t)p].real(), gj = data.at(j, j)[(size_t)p].real();
            double gij = data.at(i, j)[(size_t)p].real();
            return gi * gj - gij * gij >= -(std::fabs(gi * gj) * 8.9e-13 + 9.4e-8);
        };
        for (int i = 0; i + 1 < n; i += 2)
            if (!pair_passive(i, i + 1))
                return 0;
        if (n > 1 && n % 2 && !pair_passive(n - 2, n - 1))
            return 0;
    }
    return 1;
}

int IsDeviceReallyOnePort(const EnvDeviceProperties &flags, const EnvDeviceSamples &data)
{
    if (data.ports != 2 || !flags.passive || !flags.really_one_port)
        return 0;
    int centre = data.points / 2;
    if (data.scattering &&
        size1(data.reference[0][(size_t)centre] - data.reference[1][(size_t)centre]) > 8.9e-13)
        return 0;
    for (int p = 0; p < data.points; ++p) {
        EnvSample sum = data.at(0, 0)[(size_t)p] + data.at(0, 1)[(size_t)p];
        // A series impedance Z between equal references R has S11 = Z / (Z + 2R) and S12 = 2R / (Z
        // + 2R), which add to 1. As admittances the row is y and -y, which add to 0.
        if (data.scattering ? size1(sum - 1.0) > 8.9e-13
                            : size1(sum) > (std::abs(data.at(0, 0)[(size_t)p]) + 1.0) * 8.9e-13)
            return 0;
    }
    return 1;
}

void ExtractDeviceProperties(EnvDeviceProperties *flags, const EnvDeviceSamples &data, int harmonic)
{
    // In another order a test would read a flag left by the previous carrier instead of this one's
    // result.
    flags->reciprocal = IsDeviceReciprocal(*flags, data, harmonic);
    flags->symmetrical = IsDeviceSymmetrical(*flags, data, harmonic);
    flags->passive = IsDevicePassive(*flags, data);
    flags->really_one_port = IsDeviceReallyOnePort(*flags, data);
}
