// An S-parameter point writes its first driven port's unit drive before the
// factorisation and hands it over with the load, so that port's solve finds
// its forward substitution made beside the factorisation; every S entry
// keeps its closed form.
#include <complex>
#include <vector>

#include "../analyses/ac_fixture.h"
#include "../analyses/two_port_chain.h"

using namespace ac_test;
using namespace two_port;

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct AcPortDrive : AcFixture {
    long taken() const { return data.Matrix ? data.Matrix->SolvesTakenAhead : 0; }
};

} // namespace

// A series L from port 1 (50 ohm) to port 2 (75 ohm) with a shunt C at port
// 2: S from the chain matrix series(jwL) shunt(jwC). Two S-parameter
// analyses take turns on one matrix, each at frequencies of its own (so
// every point factors anew): one drives both ports, the other only port 2
// (port 1 not active: its column stays 0). The first driven port, and so
// the right-hand side handed over, changes from one point to the next (no
// repeated right-hand side could be taken ahead): the first point orders,
// the second compiles, and from the third on every point's first solve
// takes the substitution made with the factorisation.
TEST_F(AcPortDrive, FirstDrivenPortIsHandedToTheFactorisation)
{
    const double l = 3e-8, c = 2e-12;
    const Cx z1 = 50, z2 = 75;
    circuit(2, 1, {L(1, 2, l, 3), C(2, 0, c), P(1, 0, 1, z1), P(2, 0, 2, z2)});
    AcAnalysisData both;
    both.is_ac = 0;
    both.name = "SP1";
    ASSERT_EQ(acPrepareAnalysis(&both), 0);
    AcAnalysisData second;
    second.is_ac = 0;
    second.name = "SP2";
    second.active_ports = {2};
    ASSERT_EQ(acPrepareAnalysis(&second), 0);
    ASSERT_EQ(second.drive_mode[0], 0);
    long points = 0;
    for (double f = 1e7; f <= 4e9; f *= 1.7) {
        SCOPED_TRACE(f);
        auto s_at = [&](double w) { return abcd_to_s(series(Cx(0, w * l)) * shunt(Cx(0, w * c)), z1, z2); };
        ASSERT_EQ(acSolvePoint(&both, f), 0);
        S2 s = s_at(kTwoPi * f);
        expect_close(both.S[0], s.s11);
        expect_close(both.S[1], s.s21);
        expect_close(both.S[2], s.s12);
        expect_close(both.S[3], s.s22);
        ASSERT_EQ(acSolvePoint(&second, 1.3 * f), 0);
        s = s_at(kTwoPi * 1.3 * f);
        EXPECT_EQ(second.S[0], Cx(0.0));
        EXPECT_EQ(second.S[1], Cx(0.0));
        expect_close(second.S[2], s.s12);
        expect_close(second.S[3], s.s22);
        points += 2;
    }
    EXPECT_EQ(taken(), points - 2);
}

// A port whose positive terminal is ground drives its negative node with -1:
// a series R C, z = R + 1/(jwC), from port 1 (positive to node 1) to port 2
// (negative to node 3, positive to ground) gives S21 = S12 = -2 z0 / (z +
// 2 z0) (the port's voltage is the node's negated) and S11 = S22 = z / (z +
// 2 z0), with the drive of either port handed over at alternate points.
TEST_F(AcPortDrive, DriveOnTheNegativeTerminalIsHandedOver)
{
    const double r = 30, c = 5e-9, z0 = 50;
    circuit(3, 0, {R(1, 2, r), C(2, 3, c), P(1, 0, 1, z0), P(0, 3, 2, z0)});
    AcAnalysisData sp;
    sp.is_ac = 0;
    sp.name = "SP1";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(acPrepareAnalysis(&sp), 0);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    AcAnalysisData reverse;
    reverse.is_ac = 0;
    reverse.name = "SP2";
    reverse.active_ports = {2};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(acPrepareAnalysis(&reverse), 0);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        AcAnalysisData &a = k % 2 ? reverse : sp;
        double f = 1e6 * (k + 1);
        ASSERT_EQ(acSolvePoint(&a, f), 0);
        Cx z = r + 1.0 / Cx(0, kTwoPi * f * c);
        Cx through = -2 * z0 / (z + 2 * z0), reflected = z / (z + 2 * z0);
        if (k % 2 == 0) {
            expect_close(a.S[0], reflected);
            expect_close(a.S[1], through);
        }
        expect_close(a.S[2], through);
        expect_close(a.S[3], reflected);
    }
    EXPECT_EQ(taken(), 6 - 2);
}
