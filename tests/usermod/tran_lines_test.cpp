// The method of characteristics of coupled lines (TranLoadTLS) on a
// four-port of two modes with the variant that pairs port 0 with port 3 and
// port 1 with port 2: the rows of its port equations, their right-hand sides
// from the delayed values of the histories, a delay longer than the step
// (coupled through the right-hand side alone), one shorter (the delayed
// value interpolated toward the present one), and time 0 (the full factor).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../devices/device_fixture.h"
#include "devices/usermod/tran_lines.h"
#include "tran/arbconv.h"
#include "tran/tran.h"

namespace {

// Ports 0..3 at unknowns 1..4, their branches at 5..8.
constexpr int kPorts = 4, kModes = 2;
const int kEquations[2 * kPorts] = {1, 2, 3, 4, 5, 6, 7, 8};
const double kM[kModes][kModes] = {{0.5, 0.5}, {0.5, -0.5}};
const double kZ[kModes][kModes] = {{60.0, 40.0}, {45.0, -35.0}};
const double kA[kModes] = {0.9, 0.8};
constexpr int kFar[kModes] = {3, 2}; // n - 1 - c under the variant

struct LineRun {
    DeviceCircuit c{2 * kPorts};
    Tran2Data tran{};
    TransientLineSet line;
    std::vector<ElementTemplate> elements;
    std::vector<double> x, rhs, scale;
    // Values of every unknown at 0 and 4 ns (the histories) and now.
    std::vector<double> at0, at4;

    explicit LineRun(std::vector<double> delays)
    {
        c.set_up();
        line.delays = delays;
        line.factors = {kA[0], kA[1]};
        for (int k = 0; k < kModes; ++k)
            for (int j = 0; j < kModes; ++j) {
                line.transform.push_back(kM[k][j]);
                line.admittance.push_back(kZ[k][j]);
            }
        line.variant = 1;
        elements.assign(2 * kPorts * kPorts + kPorts, ElementTemplate{});
        for (int j = 0; j < kPorts; ++j)
            for (int i = 0; i < kPorts; ++i) {
                spGetSingle(c.data().Matrix, 5 + j, 1 + i, &elements[j * kPorts + i]);
                spGetSingle(c.data().Matrix, 5 + j, 5 + i, &elements[kPorts * kPorts + j * kPorts + i]);
            }
        for (int i = 0; i < kPorts; ++i)
            spGetSingle(c.data().Matrix, 1 + i, 5 + i, &elements[2 * kPorts * kPorts + i]);
        x.assign(2 * kPorts + 1, 0.0);
        rhs = scale = x;
        at0 = at4 = x;
        for (int k = 1; k <= 2 * kPorts; ++k) {
            at0[k] = 0.1 * k;
            at4[k] = 1.0 - 0.07 * k;
            x[k] = 0.3 + 0.05 * k * k;
        }
        tran.size = 2 * kPorts;
        tran.x = x.data();
        tran.rhs = rhs.data();
        tran.abs_rhs = scale.data();
        tran.MaxTimeStep = 1e-9;
        EXPECT_EQ(TranOpenTLS(&tran, &line, kPorts, kEquations), 0);
        for (int k = 1; k <= 2 * kPorts; ++k) {
            waveform_accept(0.0, at0[k], tran.node_waves[k]);
            waveform_accept(4e-9, at4[k], tran.node_waves[k]);
        }
    }
    ~LineRun()
    {
        for (int k = 0; k <= tran.size; ++k)
            waveform_close(tran.node_waves[k]);
        std::free(tran.node_waves);
        // The line's delay tables are the run's; a run closes them at its end.
        tran_close_device_brkpts(&tran);
    }

    // Unknown k at `delay` before 5 ns, read by linear interpolation of the
    // history (0 and 4 ns) and the present value (5 ns).
    double before(int k, double delay) const
    {
        const double t = 5e-9 - delay;
        return t >= 4e-9 ? at4[k] + (x[k] - at4[k]) * (t - 4e-9) / 1e-9 : at0[k] + (at4[k] - at0[k]) * t / 4e-9;
    }
    // Mode k's wave sum over c of M(k, c) V + sign Z(k, c) I over the ports
    // `port(c)` (node 1 + p, branch 5 + p), now or `delay` earlier.
    template <typename Port> double wave(int k, double sign, Port port, double delay, bool delayed) const
    {
        double sum = 0.0;
        for (int c = 0; c < kModes; ++c) {
            const int p = port(c);
            const double V = delayed ? before(1 + p, delay) : x[1 + p];
            const double I = delayed ? before(5 + p, delay) : x[5 + p];
            sum += kM[k][c] * V + sign * kZ[k][c] * I;
        }
        return sum;
    }

    std::vector<std::vector<cplx>> load(double time, double step)
    {
        tran.time = time;
        tran.step = step;
        spClear(c.data().Matrix);
        std::fill(rhs.begin(), rhs.end(), 0.0);
        TranLoadTLS(1, &tran, &line, kPorts, kEquations, elements.data());
        return c.dense();
    }
};

const auto near_port = [](int c) { return c; };
const auto far_port = [](int c) { return kFar[c]; };

} // namespace

TEST(TransientLines, FourPortRowsAndRightHandSidesAfterTheDelays)
{
    // Mode 0's delay (2 ns) exceeds the 1 ns step: t = 0. Mode 1's (0.4 ns)
    // is shorter: t = A (h - tau) / h.
    LineRun run({2e-9, 0.4e-9});
    EXPECT_EQ(run.tran.MaxTimeStep, 1e-9); // half the longest delay is no shorter
    const std::vector<std::vector<cplx>> J = run.load(5e-9, 1e-9);
    const double t[kModes] = {0.0, kA[1] * 0.6};
    for (int k = 0; k < kModes; ++k) {
        const int near_row = 5 + k, far_row = 5 + kModes + k;
        for (int c = 0; c < kModes; ++c) {
            const int near = c, far = kFar[c];
            EXPECT_NEAR(J[near_row][1 + near].real(), kM[k][c], 1e-12) << k << c;
            EXPECT_NEAR(J[near_row][1 + far].real(), -t[k] * kM[k][c], 1e-12) << k << c;
            EXPECT_NEAR(J[near_row][5 + near].real(), -kZ[k][c], 1e-12) << k << c;
            EXPECT_NEAR(J[near_row][5 + far].real(), -t[k] * kZ[k][c], 1e-12) << k << c;
            EXPECT_NEAR(J[far_row][1 + far].real(), kM[k][c], 1e-12) << k << c;
            EXPECT_NEAR(J[far_row][1 + near].real(), -t[k] * kM[k][c], 1e-12) << k << c;
            EXPECT_NEAR(J[far_row][5 + far].real(), -kZ[k][c], 1e-12) << k << c;
            EXPECT_NEAR(J[far_row][5 + near].real(), -t[k] * kZ[k][c], 1e-12) << k << c;
        }
        // The residual: A(k) times the other end's wave tau(k) earlier, less
        // this end's present combination.
        const double tau = run.line.delays[static_cast<size_t>(k)];
        EXPECT_NEAR(run.rhs[near_row],
                    kA[k] * run.wave(k, 1.0, far_port, tau, true) - run.wave(k, -1.0, near_port, 0.0, false), 1e-12)
            << k;
        EXPECT_NEAR(run.rhs[far_row],
                    kA[k] * run.wave(k, 1.0, near_port, tau, true) - run.wave(k, -1.0, far_port, 0.0, false), 1e-12)
            << k;
    }
    // Each port current leaves its terminal into the device.
    for (int p = 0; p < kPorts; ++p) {
        EXPECT_NEAR(J[1 + p][5 + p].real(), 1.0, 1e-12);
        EXPECT_NEAR(run.rhs[1 + p], -run.x[5 + p], 1e-12);
    }
}

TEST(TransientLines, AtTimeZeroTheLinesCoupleWithTheirFullFactors)
{
    LineRun run({20e-9, 6e-9});
    EXPECT_EQ(run.tran.MaxTimeStep, 1e-9);
    const std::vector<std::vector<cplx>> J = run.load(0.0, 1e-9);
    for (int k = 0; k < kModes; ++k)
        for (int c = 0; c < kModes; ++c) {
            EXPECT_NEAR(J[5 + k][1 + kFar[c]].real(), -kA[k] * kM[k][c], 1e-12) << k << c;
            EXPECT_NEAR(J[5 + kModes + k][5 + c].real(), -kA[k] * kZ[k][c], 1e-12) << k << c;
        }
    // Delays shorter than twice the step limit it to half the longest one.
    LineRun slow({1e-10, 0.5e-10});
    EXPECT_EQ(slow.tran.MaxTimeStep, 0.5e-10);
}

TEST(TransientLines, LoadsOfOnePointReadTheHistoryOnceAndFollowThePresentValues)
{
    // The delayed waves of a point are read at its first load and kept for
    // its later iterations; a wave whose delay is shorter than the step
    // interpolates toward the present value and follows it from load to
    // load, and the next point reads the grown history afresh.
    LineRun run({2e-9, 0.4e-9});
    run.tran.attempted_points = 7;
    run.load(5e-9, 1e-9);
    for (int k = 1; k <= 2 * kPorts; ++k)
        run.x[k] += 0.01 * k;
    run.load(5e-9, 1e-9);
    for (int k = 0; k < kModes; ++k) {
        const double tau = run.line.delays[static_cast<size_t>(k)];
        EXPECT_NEAR(run.rhs[5 + k],
                    kA[k] * run.wave(k, 1.0, far_port, tau, true) - run.wave(k, -1.0, near_port, 0.0, false), 1e-12)
            << k;
        EXPECT_NEAR(run.rhs[5 + kModes + k],
                    kA[k] * run.wave(k, 1.0, near_port, tau, true) - run.wave(k, -1.0, far_port, 0.0, false), 1e-12)
            << k;
    }
    // The point is accepted (its values join the histories) and the next
    // one, 1 ns later, sees at 6 ns - tau the values of 4 and 5 ns (mode 0:
    // exactly 4 ns) or of 5 ns and the present (mode 1).
    const std::vector<double> at5 = run.x;
    for (int k = 1; k <= 2 * kPorts; ++k) {
        waveform_accept(5e-9, at5[k], run.tran.node_waves[k]);
        run.x[k] = 2.0 - 0.03 * k;
    }
    ++run.tran.accepted_points;
    ++run.tran.attempted_points;
    run.load(6e-9, 1e-9);
    const auto later = [&](int unknown, double delay) {
        const double t = 6e-9 - delay;
        return t >= 5e-9 ? at5[unknown] + (run.x[unknown] - at5[unknown]) * (t - 5e-9) / 1e-9
                         : run.at4[unknown] + (at5[unknown] - run.at4[unknown]) * (t - 4e-9) / 1e-9;
    };
    for (int k = 0; k < kModes; ++k) {
        const double tau = run.line.delays[static_cast<size_t>(k)];
        double arriving_near = 0.0, arriving_far = 0.0;
        for (int c = 0; c < kModes; ++c) {
            arriving_near += kM[k][c] * later(1 + kFar[c], tau) + kZ[k][c] * later(5 + kFar[c], tau);
            arriving_far += kM[k][c] * later(1 + c, tau) + kZ[k][c] * later(5 + c, tau);
        }
        EXPECT_NEAR(run.rhs[5 + k], kA[k] * arriving_near - run.wave(k, -1.0, near_port, 0.0, false), 1e-12) << k;
        EXPECT_NEAR(run.rhs[5 + kModes + k], kA[k] * arriving_far - run.wave(k, -1.0, far_port, 0.0, false), 1e-12)
            << k;
    }
}
