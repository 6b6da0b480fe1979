// Continuation of harmonic-balance solutions on hand-stamped circuits: a
// diode behind a resistor that plain Newton cannot solve in the steps it is
// allowed is reached by source stepping and followed over a sweep of the
// drive, each point against the pointwise solution of the memoryless
// circuit; a cubic conductance whose solution curve folds back is followed
// through its turning points by arc-length steps; a curve that never comes
// back ends with the out-of-range result.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "analyses/hb/hb_continuation.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "hb_solve_fixture.h"

namespace {

struct Continuation : SpectralSolve {
    SpectralPath Path(int unknowns, int n, SpectralLoadFn load, void *context, int max_iters)
    {
        SpectralPath path;
        path.matrix = matrix;
        path.unknowns = unknowns;
        path.count = n;
        path.load = load;
        path.load_context = context;
        path.update = update.data();
        path.settings.max_iters = max_iters;
        path.settings.reltol = 1e-9;
        path.settings.vabstol = 1e-12;
        path.settings.iabstol = 1e-15;
        return path;
    }
    void Clear(int unknowns, int n)
    {
        for (int i = 1; i <= unknowns; ++i)
            for (int k = 0; k < n; ++k)
                solution[i][k] = {0.0, 0.0};
    }
};

// The node voltage of sample j of one period: the time samples of a spectrum.
std::vector<double> waveform(const SpectralVector *spectrum, int n, int size)
{
    std::vector<double> samples(size + 2, 0.0);
    for (int k = 0; k < n; ++k) {
        samples[2 * k] = spectrum[k].Re;
        samples[2 * k + 1] = k == 0 ? 0.0 : spectrum[k].Im;
    }
    inverse_fft(samples.data(), samples.data(), size);
    return samples;
}

// V(t) = Vdc + A cos(w t) at node 1 (branch row 3) through R into node 2,
// where a junction i = Is (exp(v / Vt) - 1) goes to ground. The tone scales
// with the source level; the sweep moves A.
struct DiodeBehindResistor {
    static constexpr double r = 1e3, is = 1e-4, vt = 0.5, vdc = 0.3;
    ElementTemplate diode, resistor, source;
    int n, size;
    double level = 1.0, amplitude = 2.0;
    std::vector<SpectralVector> drive;
    std::vector<double> current, conductance;
    DiodeBehindResistor(int harmonics, int fft)
        : n(harmonics), size(fft), drive(harmonics), current(fft + 2), conductance(fft + 2)
    {
    }
    static int Load(void *context, int load_matrix)
    {
        auto *p = static_cast<DiodeBehindResistor *>(context);
        std::vector<double> v = waveform(gCircuit->SolutionSpectrumList[2], p->n, p->size);
        for (int j = 0; j < p->size; ++j) {
            double e = std::exp(v[j] / vt);
            p->current[j] = is * (e - 1.0);
            p->conductance[j] = is * e / vt;
        }
        if (spbNonlinearResistor(&p->diode, 2, 0, 2, 0, p->current.data(), p->conductance.data(), load_matrix, 1))
            return 5;
        if (load_matrix) {
            spbLoadRealQuartet(1.0 / r, &p->resistor);
            spbLoadOnesQuartet(&p->source);
        }
        spbLoadRealRHS(1.0 / r, 1, 2, 1, 2);
        spbLoadOnesRHS(1, 0, 3);
        spbLoadOnesRHS(3, 0, 1);
        std::fill(p->drive.begin(), p->drive.end(), SpectralVector{0.0, 0.0});
        p->drive[0] = {vdc, 0.0};
        p->drive[1] = {p->level * p->amplitude / 2.0, 0.0};
        spbLoadRHS(p->drive.data(), 0, 3, 0);
        return 0;
    }
    static int SetLevel(void *context, double value)
    {
        static_cast<DiodeBehindResistor *>(context)->level = value;
        return 0;
    }
    static int SetAmplitude(void *context, double value)
    {
        static_cast<DiodeBehindResistor *>(context)->amplitude = value;
        return 0;
    }
    // The circuit has no memory: at each instant v + R i(v) = V(t), solved
    // here sample by sample by bisection.
    static double Pointwise(double vs)
    {
        double low = -10.0, high = 10.0;
        for (int i = 0; i < 200; ++i) {
            double mid = 0.5 * (low + high);
            (mid + r * is * (std::exp(mid / vt) - 1.0) > vs ? high : low) = mid;
        }
        return 0.5 * (low + high);
    }
    // The DC operating point in the DC entries of the node and branch rows.
    static int Guess(void *context)
    {
        auto *p = static_cast<DiodeBehindResistor *>(context);
        double v = Pointwise(vdc);
        for (int i = 1; i <= 3; ++i)
            for (int k = 0; k < p->n; ++k)
                gCircuit->SolutionSpectrumList[i][k] = {0.0, 0.0};
        gCircuit->SolutionSpectrumList[1][0].Re = vdc;
        gCircuit->SolutionSpectrumList[2][0].Re = v;
        gCircuit->SolutionSpectrumList[3][0].Re = -is * (std::exp(v / vt) - 1.0);
        return 0;
    }
    // The largest difference between the solved harmonics of node 2 and the
    // harmonics of the pointwise waveform.
    double Error(double a) const
    {
        std::vector<double> samples(size + 2);
        for (int j = 0; j < size; ++j)
            samples[j] = Pointwise(vdc + a * std::cos(6.283185307179586 * j / size));
        ffa(samples.data(), samples.data(), size);
        double worst = 0.0;
        for (int k = 0; k < n; ++k) {
            std::complex<double> expected(samples[2 * k], k == 0 ? 0.0 : samples[2 * k + 1]);
            const SpectralVector &x = gCircuit->SolutionSpectrumList[2][k];
            worst = std::max(worst, std::abs(std::complex<double>(x.Re, x.Im) - expected));
        }
        return worst;
    }
};

class DiodeContinuation : public Continuation {
protected:
    static constexpr int n = 16, size = 32;
    DiodeBehindResistor circuit{n, size};
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Start(n, size, 3));
        ASSERT_NO_FATAL_FAILURE(Pool(3));
        spGetAdmittance(matrix, 2, 0, &circuit.diode);
        spGetAdmittance(matrix, 1, 2, &circuit.resistor);
        spGetOnes(matrix, 1, 0, 3, &circuit.source);
        ASSERT_EQ(spbMakeQuartetBlocksFull(matrix, &circuit.diode), 0);
        ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    }
};

// Three factorisations are not enough for Newton from the operating point at
// the full drive; walking sourceLevel from 0 to 1 gets there, each
// corrector within the same three.
TEST_F(DiodeContinuation, SourceSteppingReachesWhatPlainNewtonCannot)
{
    SpectralPath path = Path(3, n, DiodeBehindResistor::Load, &circuit, 3);
    SpectralNewtonResult direct;
    DiodeBehindResistor::Guess(&circuit);
    ASSERT_EQ(spectral_newton(matrix, 3, n, DiodeBehindResistor::Load, &circuit, update.data(), path.settings,
                              &direct),
              0);
    EXPECT_FALSE(direct.converged);

    SpectralContinuation c;
    continuation_init(c, path, nullptr, nullptr, "", {}, ContinuationLimits{});
    FirstPointServices services{DiodeBehindResistor::Guess, &circuit, DiodeBehindResistor::SetLevel, &circuit};
    DiodeBehindResistor::Guess(&circuit);
    ASSERT_EQ(continuation_first_point(c, 0.0, services), 1);
    EXPECT_EQ(circuit.level, 1.0); // the sources end at full drive
    EXPECT_LT(circuit.Error(2.0), 1e-6);
    // The drive is there: about 0.8 V of fundamental survives the junction.
    EXPECT_GT(std::hypot(solution[2][1].Re, solution[2][1].Im), 0.2);
}

// A run of one point keeps no copy of its solution, which the circuit's
// spectra hold: with keeps_points off, a point Newton reaches directly (a
// small drive, enough factorisations) leaves the path's current point unmade,
// while one that needs source stepping still makes it. Either way the
// solution is the pointwise one, and a kept copy is the circuit's solution.
TEST_F(DiodeContinuation, OnePointKeepsItsSolutionOnlyWhenAPathGoesOn)
{
    struct Case {
        bool keeps;
        double amplitude;
        int max_iters;
        bool stepped; // plain Newton cannot reach it in max_iters
    };
    for (const Case &test : {Case{true, 0.5, 20, false}, Case{false, 0.5, 20, false}, Case{true, 2.0, 3, true},
                          Case{false, 2.0, 3, true}}) {
        SCOPED_TRACE(::testing::Message() << "keeps " << test.keeps << ", amplitude " << test.amplitude);
        circuit.amplitude = test.amplitude;
        circuit.level = 1.0;
        SpectralPath path = Path(3, n, DiodeBehindResistor::Load, &circuit, test.max_iters);
        SpectralContinuation c;
        continuation_init(c, path, nullptr, nullptr, "", {}, ContinuationLimits{});
        c.keeps_points = test.keeps;
        FirstPointServices services{DiodeBehindResistor::Guess, &circuit, DiodeBehindResistor::SetLevel, &circuit};
        DiodeBehindResistor::Guess(&circuit);
        ASSERT_EQ(continuation_first_point(c, 0.0, services), 1);
        EXPECT_LT(circuit.Error(test.amplitude), 1e-6);
        const bool kept = test.keeps || test.stepped;
        EXPECT_EQ(c.current.valid, kept);
        EXPECT_EQ(c.current.spectra.rows.empty(), !kept);
        if (kept)
            for (int i = 1; i <= 3; ++i)
                for (int f = 0; f < n; ++f) {
                    EXPECT_EQ(c.current.spectra.rows[(size_t)i][f].Re, solution[i][f].Re);
                    EXPECT_EQ(c.current.spectra.rows[(size_t)i][f].Im, solution[i][f].Im);
                }
    }
}

// A sweep of the amplitude: each point starts from the last one moved along
// the tangent, and each lands on its pointwise solution.
TEST_F(DiodeContinuation, SweptAmplitudeFollowsThePointwiseSolution)
{
    SpectralPath path = Path(3, n, DiodeBehindResistor::Load, &circuit, 3);
    const std::vector<double> sweep = {0.5, 1.0, 1.5, 2.0, 2.5};
    SpectralContinuation c;
    ContinuationLimits limits;
    limits.step_budget = 600;
    continuation_init(c, path, DiodeBehindResistor::SetAmplitude, &circuit, "A", sweep, limits);
    FirstPointServices services{DiodeBehindResistor::Guess, &circuit, DiodeBehindResistor::SetLevel, &circuit};
    DiodeBehindResistor::Guess(&circuit);
    for (size_t i = 0; i < sweep.size(); ++i) {
        int result = i == 0 ? continuation_first_point(c, sweep[i], services) : continuation_next_point(c, sweep[i]);
        ASSERT_EQ(result, 1) << sweep[i];
        EXPECT_EQ(circuit.amplitude, sweep[i]);
        EXPECT_LT(circuit.Error(sweep[i]), 1e-6) << sweep[i];
    }
}

// One node with i(v) = a v^3 + b v^2 + c v to ground, fed a DC current p
// (the swept parameter): the solution is a real root of i(v) = p. The
// tone-free drive keeps every harmonic at zero.
struct Polynomial {
    double a, b, c;
    ElementTemplate element;
    int n, size;
    double p = 0.0;
    std::vector<SpectralVector> drive;
    std::vector<double> current, conductance;
    Polynomial(double ca, double cb, double cc, int harmonics, int fft)
        : a(ca), b(cb), c(cc), n(harmonics), size(fft), drive(harmonics), current(fft + 2), conductance(fft + 2)
    {
    }
    static int Load(void *context, int load_matrix)
    {
        auto *q = static_cast<Polynomial *>(context);
        std::vector<double> v = waveform(gCircuit->SolutionSpectrumList[1], q->n, q->size);
        for (int j = 0; j < q->size; ++j) {
            q->current[j] = ((q->a * v[j] + q->b) * v[j] + q->c) * v[j];
            q->conductance[j] = (3 * q->a * v[j] + 2 * q->b) * v[j] + q->c;
        }
        if (spbNonlinearResistor(&q->element, 1, 0, 1, 0, q->current.data(), q->conductance.data(), load_matrix,
                                 1))
            return 5;
        std::fill(q->drive.begin(), q->drive.end(), SpectralVector{0.0, 0.0});
        q->drive[0] = {q->p, 0.0};
        spbLoadRHS(q->drive.data(), 0, 1, 0);
        return 0;
    }
    static int Set(void *context, double value)
    {
        static_cast<Polynomial *>(context)->p = value;
        return 0;
    }
};

// The largest real root of v^3 - v = p (p > 2 / (3 sqrt 3): the only one),
// and the smallest (p below the fold), by bisection.
double cubic_root(double p, bool largest)
{
    double low = largest ? 1.0 / std::sqrt(3.0) : -3.0, high = largest ? 3.0 : -1.0 / std::sqrt(3.0);
    for (int i = 0; i < 200; ++i) {
        double mid = 0.5 * (low + high);
        (mid * mid * mid - mid > p ? high : low) = mid;
    }
    return 0.5 * (low + high);
}

class FoldContinuation : public Continuation {
protected:
    static constexpr int n = 4, size = 8;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Start(n, size, 1));
        ASSERT_NO_FATAL_FAILURE(Pool(1));
    }
    void Prepare(Polynomial &q)
    {
        spGetAdmittance(matrix, 1, 0, &q.element);
        ASSERT_EQ(spbMakeQuartetBlocksFull(matrix, &q.element), 0);
        ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    }
};

// v^3 - v = p from p = -1 upward: the lower branch ends at the fold
// p = 2 / (3 sqrt 3), where parameter steps fail; arc-length steps go round
// both turning points and the points beyond land on the upper branch, with
// plain bordered solves and with the near-null direction deflated.
class TurningPoints : public FoldContinuation, public testing::WithParamInterface<bool> {};

TEST_P(TurningPoints, ArcLengthPassesThem)
{
    Polynomial q(1.0, 0.0, -1.0, n, size);
    ASSERT_NO_FATAL_FAILURE(Prepare(q));
    const std::vector<double> sweep = {-1.0, -0.5, 0.0, 0.5, 1.0};
    SpectralContinuation c;
    ContinuationLimits limits;
    limits.step_budget = 200;
    continuation_init(c, Path(1, n, Polynomial::Load, &q, 6), Polynomial::Set, &q, "p", sweep, limits);
    c.use_deflation = GetParam();
    Clear(1, n);
    solution[1][0].Re = -1.3; // near the lower branch
    struct Expected {
        double p, v;
    } expected[] = {{-1.0, cubic_root(-1.0, false)},
                    {-0.5, cubic_root(-0.5, false)},
                    {0.0, -1.0},
                    {0.5, cubic_root(0.5, true)}, // 1.19149...
                    {1.0, cubic_root(1.0, true)}}; // 1.32471..., the plastic number
    FirstPointServices none;
    for (size_t i = 0; i < sweep.size(); ++i) {
        int result = i == 0 ? continuation_first_point(c, sweep[i], none) : continuation_next_point(c, sweep[i]);
        ASSERT_EQ(result, 1) << sweep[i];
        EXPECT_NEAR(q.p, expected[i].p, 1e-15);
        EXPECT_NEAR(solution[1][0].Re, expected[i].v, 1e-9) << sweep[i];
        for (int k = 1; k < n; ++k)
            EXPECT_NEAR(std::hypot(solution[1][k].Re, solution[1][k].Im), 0.0, 1e-12);
        EXPECT_EQ(c.arc_mode, i >= 3) << sweep[i]; // the first failed step switches for good
    }
    EXPECT_NEAR(cubic_root(1.0, true), 1.324717957244746, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Deflation, TurningPoints, testing::Bool());

// v - v^2 = p has no solution above p = 1/4: past the fold the path runs
// down the upper branch, p falling without end, and leaves the range the
// sweep allows (its minimum less its span).
TEST_F(FoldContinuation, APathThatNeverReturnsLeavesTheRange)
{
    Polynomial q(0.0, -1.0, 1.0, n, size);
    ASSERT_NO_FATAL_FAILURE(Prepare(q));
    const std::vector<double> sweep = {0.0, 0.2, 0.4};
    SpectralContinuation c;
    continuation_init(c, Path(1, n, Polynomial::Load, &q, 6), Polynomial::Set, &q, "p", sweep, ContinuationLimits{});
    EXPECT_DOUBLE_EQ(c.lower_bound, -0.4);
    EXPECT_DOUBLE_EQ(c.upper_bound, 0.8);
    Clear(1, n);
    FirstPointServices none;
    ASSERT_EQ(continuation_first_point(c, 0.0, none), 1);
    EXPECT_NEAR(solution[1][0].Re, 0.0, 1e-12);
    ASSERT_EQ(continuation_next_point(c, 0.2), 1);
    EXPECT_NEAR(solution[1][0].Re, (1.0 - std::sqrt(1.0 - 0.8)) / 2.0, 1e-9); // the root below the fold
    int saved = gCircuit->ErrorLevel;
    EXPECT_EQ(continuation_next_point(c, 0.4), 2);
    EXPECT_GE(gCircuit->ErrorLevel, 4);
    gCircuit->ErrorLevel = saved;
}

} // namespace
