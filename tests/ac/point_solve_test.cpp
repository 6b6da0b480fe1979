// The AC point's solve, whose forward substitution the factorisation makes
// from the right-hand side the load leaves: a ladder, a source that changes
// with frequency and between sweeps, and S-parameter sweeps between AC
// sweeps on one matrix, each against its closed form.
#include <cmath>
#include <complex>
#include <vector>

#include "../analyses/ac_fixture.h"
#include "../analyses/two_port_chain.h"

using namespace ac_test;
using namespace two_port;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Frequencies from `start` up to `stop`, each `step` times the one before.
std::vector<double> geometric(double start, double stop, double step)
{
    std::vector<double> f;
    for (double x = start; x <= stop; x *= step)
        f.push_back(x);
    return f;
}

// A current I0 (1 + j w tau) into node `node` from ground, added to the test
// kind's own stamps; off (I0 = 0) where the sweep drives ports instead.
struct CurrentDrive {
    int node = 1;
    double amplitude = 0.0;
    double tau = 0.0;
    Cx at(double w) const { return Cx(amplitude, amplitude * w * tau); }
};
CurrentDrive gDrive;

int load_with_drive(ModelKnot *anchor)
{
    int status = test_ac_load(anchor);
    Cx current = gDrive.at(device_omega());
    ComplexPair *rhs = device_ac_rhs();
    rhs[gDrive.node].re += current.real();
    rhs[gDrive.node].im += current.imag();
    return status;
}

struct AcPointSolve : AcFixture {
    void SetUp() override
    {
        AcFixture::SetUp();
        gDrive = CurrentDrive{};
        table.AC_Load = &load_with_drive;
    }
    long taken() const { return data.Matrix ? data.Matrix->SolvesTakenAhead : 0; }
};

} // namespace

// A two-section LC ladder driven through Rs and loaded by RL: the output is
// Vs / A of the chain matrix series(Rs) series(jwL1) shunt(jwC1)
// series(jwL2) shunt(jwC2 + 1/RL) (open at its far end). The first point
// orders, the second compiles; from the third on every point's solve finds
// its forward substitution made by the factorisation.
TEST_F(AcPointSolve, LadderFollowsItsChainMatrixWithTheSubstitutionMadeAhead)
{
    const double rs = 50, l1 = 1e-8, c1 = 4e-12, l2 = 1.5e-8, c2 = 3e-12, rl = 75, vs = 2.0;
    circuit(4, 3,
            {V(1, 0, vs, 5), R(1, 2, rs), L(2, 3, l1, 6), C(3, 0, c1), L(3, 4, l2, 7), C(4, 0, c2), R(4, 0, rl)});
    AcAnalysisData ac;
    ac.name = "AC1";
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    std::vector<double> sweep = geometric(1e6, 3e9, 1.25);
    for (double f : sweep) {
        ASSERT_EQ(acSolvePoint(&ac, f), 0);
        double w = kTwoPi * f;
        Abcd chain = series(rs) * series(Cx(0, w * l1)) * shunt(Cx(0, w * c1)) * series(Cx(0, w * l2)) *
                     shunt(Cx(1 / rl, w * c2));
        Cx v4 = vs / chain.a;
        expect_close(v(4), v4);
        // Node 3 from the last section: V3 = V4 (1 + jwL2 (jwC2 + 1/RL)).
        expect_close(v(3), v4 * (1.0 + Cx(0, w * l2) * Cx(1 / rl, w * c2)));
    }
    EXPECT_EQ(taken(), static_cast<long>(sweep.size()) - 2);
}

// A current source whose phasor grows with frequency, into R || C: the node
// voltage is I0 (1 + jw tau) / (1/R + jwC) at every point, the right-hand
// side differing from one point to the next. Between two sweeps the source
// and the resistor's value are altered; the second sweep follows the new
// values, and so does a third sweep back at the first values.
TEST_F(AcPointSolve, SourceThatChangesWithFrequencyAndBetweenSweepsFollowsItsClosedForm)
{
    const double c = 2e-9;
    circuit(1, 0, {R(1, 0, 1e3), C(1, 0, c)});
    struct Sweep {
        double amplitude, tau, ohms;
    };
    AcAnalysisData ac;
    ac.name = "AC1";
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    long points = 0;
    for (Sweep s : {Sweep{1e-3, 1e-6, 1e3}, Sweep{-2.5e-3, 3e-8, 220}, Sweep{1e-3, 1e-6, 1e3}}) {
        SCOPED_TRACE(s.ohms);
        gDrive.amplitude = s.amplitude;
        gDrive.tau = s.tau;
        gElements[0].value = 1.0 / s.ohms;
        for (double f : geometric(1e3, 1e8, 2.9)) {
            ASSERT_EQ(acSolvePoint(&ac, f), 0);
            double w = kTwoPi * f;
            expect_close(v(1), gDrive.at(w) / Cx(1.0 / s.ohms, w * c));
            points++;
        }
    }
    EXPECT_EQ(taken(), points - 2);
}

// S-parameter sweeps drive each port in turn after the factorisation, so
// they hand nothing to it; on the same matrix AC sweeps (a current into port
// 1's node) come before, between and after them. The two-port is a series
// R L C between the ports: S from its chain matrix series(R + jwL + 1/jwC),
// and under the AC drive V1 = I (Z1 || (Zs + Z2)), V2 = V1 Z2 / (Zs + Z2).
TEST_F(AcPointSolve, SParameterSweepsBetweenAcSweepsKeepTheirClosedForms)
{
    const double r = 5, l = 2e-8, c = 1.2e-12, z1 = 50, z2 = 75, drive = 1e-2;
    circuit(4, 1, {R(1, 2, r), L(2, 3, l, 5), C(3, 4, c), P(1, 0, 1, z1), P(4, 0, 2, z2)});
    const std::vector<double> sweep = geometric(1e8, 3e9, 1.5);
    auto zs = [&](double w) { return Cx(r, w * l) + 1.0 / Cx(0, w * c); };
    auto ac_sweep = [&] {
        gDrive = CurrentDrive{1, drive, 0.0};
        AcAnalysisData ac;
        ac.name = "AC1";
        ASSERT_EQ(acPrepareAnalysis(&ac), 0);
        for (double f : sweep) {
            ASSERT_EQ(acSolvePoint(&ac, f), 0);
            double w = kTwoPi * f;
            Cx v1 = drive / (1.0 / z1 + 1.0 / (zs(w) + z2));
            expect_close(v(1), v1);
            expect_close(v(4), v1 * z2 / (zs(w) + z2));
        }
    };
    auto sp_sweep = [&] {
        gDrive = CurrentDrive{};
        AcAnalysisData sp;
        sp.is_ac = 0;
        sp.name = "SP1";
        ASSERT_EQ(acPrepareAnalysis(&sp), 0);
        for (double f : sweep) {
            ASSERT_EQ(acSolvePoint(&sp, f), 0);
            S2 s = abcd_to_s(series(zs(kTwoPi * f)), z1, z2);
            expect_close(sp.S[0], s.s11);
            expect_close(sp.S[1], s.s21);
            expect_close(sp.S[2], s.s12);
            expect_close(sp.S[3], s.s22);
        }
    };
    ac_sweep();
    long after_ac = taken();
    EXPECT_EQ(after_ac, static_cast<long>(sweep.size()) - 2);
    sp_sweep();
    ac_sweep();
    sp_sweep();
    ac_sweep();
    // Every AC point after the first sweep's took its substitution from the
    // factorisation (the S-parameter points may take theirs from a repeated
    // drive as well, so only a lower bound is certain).
    EXPECT_GE(taken() - after_ac, 2 * static_cast<long>(sweep.size()));
}
