// Newton's method on the harmonic-balance block system: a linear RC low-pass
// under a cosine lands on its phasor in one exact step, an exponential conductance
// reaches its modified-Bessel harmonics, a row past the matrix keeps its
// value while the others step in pooled rows, and a node the matrix cannot
// solve for is reported as a failed solve, never as a converged one.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "analyses/hb/spectral_newton.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "hb_solve_fixture.h"

namespace {

// Spectra are two-sided: a cosine of amplitude A puts A / 2 on harmonic 1.

// Node 1 held by a voltage source (branch row 3) at `drive`; R from 1 to 2;
// C from 2 to ground (or nothing when c < 0: node 2 then floats at DC).
struct LowPass {
    ElementTemplate source, resistor, capacitor;
    SpectralVector *drive;
    double r, c;
    static int Load(void *context, int load_matrix)
    {
        auto *p = static_cast<LowPass *>(context);
        if (load_matrix) {
            spbLoadOnesQuartet(&p->source);
            spbLoadRealQuartet(1.0 / p->r, &p->resistor);
            if (p->c > 0)
                spbLoadCapQuartet(p->c, &p->capacitor);
        }
        // KCL sees the branch current leave node 1; the branch equation
        // v1 - Vs = 0 has residual Vs - v1.
        spbLoadOnesRHS(1, 0, 3);
        spbLoadOnesRHS(3, 0, 1);
        spbLoadRHS(p->drive, 0, 3, 0);
        spbLoadRealRHS(1.0 / p->r, 1, 2, 1, 2);
        if (p->c > 0)
            spbLoadLinearC_RHS(p->c, 2, 0, 2, 0);
        return 0;
    }
};

TEST_F(SpectralSolve, RcLowPassUnderACosineMatchesItsPhasor)
{
    const int n = 6;
    ASSERT_NO_FATAL_FAILURE(Start(n, 16, 3));
    ASSERT_NO_FATAL_FAILURE(Pool(3));
    const double r = 1e3, c = 1e-3; // w R C = 2 at w = kOmega
    std::vector<SpectralVector> drive(n, SpectralVector{0.0, 0.0});
    drive[1] = {0.5, 0.0}; // 1 V cosine
    LowPass circuit{{}, {}, {}, drive.data(), r, c};
    spGetOnes(matrix, 1, 0, 3, &circuit.source);
    spGetAdmittance(matrix, 1, 2, &circuit.resistor);
    spGetAdmittance(matrix, 2, 0, &circuit.capacitor);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);

    SpectralNewtonResult result;
    ASSERT_EQ(spectral_newton(matrix, 3, n, LowPass::Load, &circuit, update.data(), SpectralNewtonSettings{},
                              &result),
              0);
    EXPECT_TRUE(result.converged);
    EXPECT_FALSE(result.singular);
    // Linear: the first step is exact, the second only confirms it.
    EXPECT_EQ(result.iterations, 2);
    EXPECT_EQ(result.factorizations, 2);
    for (int i = 1; i <= 3; ++i)
        for (int k = 0; k < n; ++k)
            solution[i][k] = {0.0, 0.0};
    SpectralNewtonSettings one;
    one.max_iters = 1; // MaxIters counts factorisations: one is enough for a linear circuit
    ASSERT_EQ(spectral_newton(matrix, 3, n, LowPass::Load, &circuit, update.data(), one, &result), 0);
    EXPECT_TRUE(result.converged);
    EXPECT_EQ(result.factorizations, 1); // the confirming step reuses its factors
    EXPECT_EQ(result.iterations, 2);
    EXPECT_NEAR(solution[2][1].Re, 0.1, 1e-12); // V2 = 0.5 / (1 + 2 j)
    EXPECT_NEAR(solution[2][1].Im, -0.2, 1e-12);

    // V2 = Vs / (1 + j w R C); the source's branch current is minus the
    // current it drives into R: -Vs j w C / (1 + j w R C).
    const std::complex<double> jwrc(0.0, kOmega * r * c);
    std::complex<double> v2 = 0.5 / (1.0 + jwrc);
    std::complex<double> branch = -0.5 * std::complex<double>(0.0, kOmega * c) / (1.0 + jwrc);
    EXPECT_NEAR(solution[2][1].Re, v2.real(), 1e-12); // 0.1
    EXPECT_NEAR(solution[2][1].Im, v2.imag(), 1e-12); // -0.2
    EXPECT_NEAR(std::abs(v2), 0.5 / std::sqrt(5.0), 1e-15);
    EXPECT_NEAR(solution[3][1].Re, branch.real(), 1e-15);
    EXPECT_NEAR(solution[3][1].Im, branch.imag(), 1e-15);
    EXPECT_NEAR(solution[1][1].Re, 0.5, 1e-12);
    for (int k = 0; k < n; ++k)
        if (k != 1)
            for (int i = 1; i <= 3; ++i) {
                EXPECT_NEAR(solution[i][k].Re, 0.0, 1e-15) << i << " " << k;
                EXPECT_NEAR(solution[i][k].Im, 0.0, 1e-15) << i << " " << k;
            }
}

// One node held at V0 + V1 cos(w t) across i = Is exp(v / Vt): the branch
// current's two-sided harmonic k is -Is exp(V0 / Vt) I_k(V1 / Vt).
struct Exponential {
    ElementTemplate diode, source;
    SpectralVector *drive;
    int n, size;
    std::vector<double> samples, current, conductance;
    static int Load(void *context, int load_matrix)
    {
        auto *p = static_cast<Exponential *>(context);
        std::fill(p->samples.begin(), p->samples.end(), 0.0);
        for (int k = 0; k < p->n; ++k) {
            p->samples[2 * k] = gCircuit->SolutionSpectrumList[1][k].Re;
            p->samples[2 * k + 1] = k == 0 ? 0.0 : gCircuit->SolutionSpectrumList[1][k].Im;
        }
        inverse_fft(p->samples.data(), p->samples.data(), p->size);
        const double is = 1e-3, vt = 1.0;
        for (int j = 0; j < p->size; ++j) {
            p->current[j] = is * std::exp(p->samples[j] / vt);
            p->conductance[j] = p->current[j] / vt;
        }
        if (spbNonlinearResistor(&p->diode, 1, 0, 1, 0, p->current.data(), p->conductance.data(), load_matrix, 1))
            return 5;
        if (load_matrix)
            spbLoadOnesQuartet(&p->source);
        spbLoadOnesRHS(1, 0, 2);
        spbLoadOnesRHS(2, 0, 1);
        spbLoadRHS(p->drive, 0, 2, 0);
        return 0;
    }
};

// A row the matrix does not reach (an unknown past its size) has no
// internal row for the in-place solve: the steps then go into the caller's
// pooled rows, and the reached rows still land on the phasor
// (V2 = 0.5 / (1 + 2j)) while the unreached row keeps its value.
TEST_F(SpectralSolve, RowsPastTheMatrixStepInPooledRows)
{
    const int n = 6;
    ASSERT_NO_FATAL_FAILURE(Start(n, 16, 4));
    ASSERT_NO_FATAL_FAILURE(Pool(4));
    spDestroy(matrix);
    int status = 0;
    matrix = data->Matrix = spCreate(3, 0, &status);
    ASSERT_EQ(status, 0);
    std::vector<SpectralVector> drive(n, SpectralVector{0.0, 0.0});
    drive[1] = {0.5, 0.0};
    LowPass circuit{{}, {}, {}, drive.data(), 1e3, 1e-3};
    spGetOnes(matrix, 1, 0, 3, &circuit.source);
    spGetAdmittance(matrix, 1, 2, &circuit.resistor);
    spGetAdmittance(matrix, 2, 0, &circuit.capacitor);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    solution[4][0] = {0.25, 0.0};
    SpectralNewtonResult result;
    ASSERT_EQ(spectral_newton(matrix, 4, n, LowPass::Load, &circuit, update.data(), SpectralNewtonSettings{},
                              &result),
              0);
    EXPECT_TRUE(result.converged);
    EXPECT_NEAR(solution[2][1].Re, 0.1, 1e-12);
    EXPECT_NEAR(solution[2][1].Im, -0.2, 1e-12);
    EXPECT_EQ(solution[4][0].Re, 0.25);
}

TEST_F(SpectralSolve, ExponentialConductanceReachesItsBesselHarmonics)
{
    const int n = 8, size = 32;
    ASSERT_NO_FATAL_FAILURE(Start(n, size, 2));
    ASSERT_NO_FATAL_FAILURE(Pool(2));
    const double v0 = 0.2, v1 = 1.0;
    std::vector<SpectralVector> drive(n, SpectralVector{0.0, 0.0});
    drive[0] = {v0, 0.0};
    drive[1] = {v1 / 2.0, 0.0};
    Exponential circuit{{}, {}, drive.data(), n, size, std::vector<double>(size + 2),
                        std::vector<double>(size + 2), std::vector<double>(size + 2)};
    spGetAdmittance(matrix, 1, 0, &circuit.diode);
    spGetOnes(matrix, 1, 0, 2, &circuit.source);
    ASSERT_EQ(spbMakeQuartetBlocksFull(matrix, &circuit.diode), 0);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);

    SpectralNewtonSettings settings;
    settings.reltol = 1e-9;
    settings.vabstol = 1e-12;
    settings.iabstol = 1e-15;
    settings.max_iters = 20;
    SpectralNewtonResult result;
    ASSERT_EQ(spectral_newton(matrix, 2, n, Exponential::Load, &circuit, update.data(), settings, &result), 0);
    EXPECT_TRUE(result.converged);
    EXPECT_GT(result.iterations, 1);
    EXPECT_LT(result.iterations, 10);
    for (int k = 0; k < n; ++k) {
        double expected = -1e-3 * std::exp(v0) * std::cyl_bessel_i(double(k), v1);
        EXPECT_NEAR(solution[2][k].Re, expected, 1e-11) << "harmonic " << k;
        EXPECT_NEAR(solution[2][k].Im, 0.0, 1e-11) << "harmonic " << k;
    }

    // The same circuit with one step allowed does not converge, and says so.
    for (int i = 1; i <= 2; ++i)
        for (int k = 0; k < n; ++k)
            solution[i][k] = {0.0, 0.0};
    settings.max_iters = 1;
    ASSERT_EQ(spectral_newton(matrix, 2, n, Exponential::Load, &circuit, update.data(), settings, &result), 0);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.iterations, 1);
}

// Node 2 hangs on a capacitor alone: at DC its row is empty.
struct Floating {
    ElementTemplate source, capacitor;
    SpectralVector *drive;
    static int Load(void *context, int load_matrix)
    {
        auto *p = static_cast<Floating *>(context);
        if (load_matrix) {
            spbLoadOnesQuartet(&p->source);
            spbLoadCapQuartet(1e-3, &p->capacitor);
        }
        spbLoadOnesRHS(1, 0, 3);
        spbLoadOnesRHS(3, 0, 1);
        spbLoadRHS(p->drive, 0, 3, 0);
        spbLoadLinearC_RHS(1e-3, 2, 0, 2, 0);
        return 0;
    }
};

TEST_F(SpectralSolve, AFloatingNodeIsAFailedSolveNotAConvergedOne)
{
    const int n = 4;
    ASSERT_NO_FATAL_FAILURE(Start(n, 8, 3));
    ASSERT_NO_FATAL_FAILURE(Pool(3));
    std::vector<SpectralVector> drive(n, SpectralVector{0.0, 0.0});
    drive[1] = {0.5, 0.0};
    Floating circuit{{}, {}, drive.data()};
    spGetOnes(matrix, 1, 0, 3, &circuit.source);
    spGetAdmittance(matrix, 2, 0, &circuit.capacitor);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    SpectralNewtonResult result;
    ASSERT_EQ(spectral_newton(matrix, 3, n, Floating::Load, &circuit, update.data(), SpectralNewtonSettings{},
                              &result),
              0);
    EXPECT_TRUE(result.singular);
    EXPECT_FALSE(result.converged);
}

} // namespace
