// Linear devices given in the frequency domain: admittance and branch loads
// in plain harmonic balance, their time-domain models at an envelope step
// (reading the envelope history rings), weighted currents
// with a continuous pole, and transmission lines in admittance and wave form
// against their closed-form two-port parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "sparse/block_envelope.h"
#include "one_tone_fixture.h"

namespace {

using cplx = std::complex<double>;

struct EnvelopeLoads : OneTone {
    EnvelopeRecord step{};
    std::vector<SpectralVector *> saved;
    std::vector<SpectralVector *> charges;

    void StartEnvelope(int n, int unknowns)
    {
        ASSERT_NO_FATAL_FAILURE(Start(n, 2 * n, unknowns));
        saved.assign(unknowns + 1, nullptr);
        charges.assign(unknowns + 1, nullptr);
        for (int i = 0; i <= unknowns; ++i) {
            ASSERT_EQ(GetSpectralVector(&saved[i], data->ArrayManager), 0);
            ASSERT_EQ(GetSpectralVector(&charges[i], data->ArrayManager), 0);
        }
        data->SavedSpectrumList = saved.data();
        ClearVectors(saved.data());
        ClearVectors(charges.data());
        ClearVectors(rhs.data());
        ClearVectors(solution.data());
        spbSetChargeSpectra(charges.data());
    }
    void TearDown() override
    {
        spbSetChargeSpectra(nullptr);
        reinit_envhistory();
        OneTone::TearDown();
    }
    void Stepping(double h, double phi, double c0, int order = 1)
    {
        step = {c0, h, phi, 0, order};
        data->EnvelopeRecord = &step;
    }
    // Gives (unknown, k) a ring holding `past`, newest first, keeping the
    // present solution.
    void SeedHistory(int unknown, int k, const std::vector<cplx> &past)
    {
        InitializeEnvHistory();
        ASSERT_EQ(SetupSolHistory(unknown, k, (int)past.size()), 0);
        ASSERT_EQ(AllocateHistoryArrays(), 0);
        SpectralVector present = solution[unknown][k];
        for (auto v = past.rbegin(); v != past.rend(); ++v) {
            solution[unknown][k] = {v->real(), v->imag()};
            UpdateEnvHistory();
        }
        solution[unknown][k] = present;
    }
    static cplx At(const SpectralVector *v, int k) { return {v[k].Re, v[k].Im}; }
    void ExpectComplexBlock(SparseElement *e, int k, cplx y)
    {
        ExpectBlock(e, k, k, y.real(), -y.imag(), y.imag(), y.real());
    }
    void ExpectNear(cplx got, cplx want, const char *what)
    {
        EXPECT_NEAR(got.real(), want.real(), 1e-12) << what;
        EXPECT_NEAR(got.imag(), want.imag(), 1e-12) << what;
    }
};

// Outside an envelope analysis a device loads Y_k on every harmonic and the
// current Y_k (V_ca - V_cb) between its nodes; in small-signal mode only the
// matrix.
TEST_F(EnvelopeLoads, AdmittanceLoadsTheirCurrentAndMatrixInEveryForm)
{
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(3, 3));
    ElementTemplate t;
    spGetAdmittance(matrix, 1, 2, &t);
    SparseElement *pair[2] = {spGetElement(matrix, 1, 3), spGetElement(matrix, 2, 3)};
    SparseElement *single = spGetElement(matrix, 3, 3);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    SpectralVector y[3] = {{0.5, 0.0}, {1.0, 2.0}, {-0.5, 0.25}};
    DeviceEnvelopeRecord device{y, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
        solution[1][k] = {1.0 + k, 0.5};
        solution[2][k] = {-0.25, k * 1.0};
        solution[3][k] = {2.0, -1.0};
    }
    auto v = [&](int node, int k) { return node ? At(solution[node], k) : cplx(0.0); };
    struct Case {
        const char *name;
        int form; // 0 quartet, 1 duet, 2 element out of n, 3 element into n
        int na, nb, ca, cb;
    };
    const Case cases[] = {
        {"quartet", 0, 1, 2, 1, 2},
        {"duet", 1, 1, 2, 3, 0},
        {"element out of the node", 2, 3, 0, 1, 0},
        {"element into the node", 3, 0, 3, 1, 0},
    };
    for (int small = 0; small <= 1; ++small)
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            data->SmallSignalMode = small;
            data->NumSmallSignalFreqs = 3;
            spbClear(matrix);
            ClearVectors(rhs.data());
            if (c.form == 0)
                spEnvLoadComplexQuartet(1, &device, &t, c.na, c.nb, c.ca, c.cb);
            else if (c.form == 1)
                spEnvLoadComplexDuet(1, &device, pair, c.na, c.nb, c.ca, c.cb);
            else
                spEnvLoadComplexElement(1, &device, single, c.form == 2 ? c.na : c.nb, c.ca, c.form - 2);
            for (int k = 0; k < 3; ++k) {
                cplx yk = At(y, k), current = small ? 0.0 : yk * (v(c.ca, k) - v(c.cb, k));
                if (c.na)
                    ExpectNear(At(rhs[c.na], k), -current, "current out of na");
                if (c.nb)
                    ExpectNear(At(rhs[c.nb], k), current, "current into nb");
                if (c.form == 0) {
                    ExpectComplexBlock(t.Plus1, k, yk);
                    ExpectComplexBlock(t.Minus2, k, -yk);
                } else if (c.form == 1) {
                    ExpectComplexBlock(pair[0], k, yk);
                    ExpectComplexBlock(pair[1], k, -yk);
                } else {
                    ExpectComplexBlock(single, k, c.form == 2 ? yk : -yk);
                }
            }
        }
    data->SmallSignalMode = 0;
}

// At the initial point of an envelope analysis a device with time-domain
// models loads exactly its admittance and current, and its models take their
// steady state from it.
TEST_F(EnvelopeLoads, InitialPointLoadsTheSteadyStateAndSeedsTheModels)
{
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(2, 2));
    SparseElement *e = spGetElement(matrix, 1, 1);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    spbClear(matrix);
    SpectralVector y[2] = {{2.0, 0.0}, {1.0, -3.0}};
    solution[1][0] = {0.5, 0.0};
    solution[1][1] = {0.25, 1.0};
    EnvModelRecord controller{kEnvController}, recursive{kEnvRecursive, &controller};
    EnvModelRecord pole{kEnvMultiPole, &recursive}, charge{kEnvCharge, &pole};
    charge.Charge = {1e-3, 0.0};
    EnvModelRecord *lists[2] = {nullptr, &charge};
    std::vector<cplx> state(3 + 5 + 7, cplx(9.0, 9.0));
    DeviceEnvelopeRecord device{y, lists, state.data()};
    Stepping(0.1, 0.0, 0.0);
    spEnvLoadComplexElement(1, &device, e, 1, 1, 0);
    for (int k = 0; k < 2; ++k) {
        cplx current = At(y, k) * At(solution[1], k);
        ExpectNear(At(rhs[1], k), -current, "steady-state current");
        ExpectComplexBlock(e, k, At(y, k));
    }
    cplx current1 = At(y, 1) * At(solution[1], 1);
    ExpectNear(state[0], At(y, 1), "pole coefficient");
    ExpectNear(state[1], current1, "pole history: the current so far");
    ExpectNear(state[3 + 1], 0.0, "recursive history");
    ExpectNear(state[3 + 3], current1, "recursive total current");
    ExpectNear(state[3 + 5 + 4], At(y, 1), "controller admittance");
    // The memoryless charge reaches the charge spectra only.
    ExpectNear(At(charges[1], 1), -1e-3 * At(solution[1], 1), "charge");
    data->EnvelopeRecord = nullptr;
}

// Past the initial point: a delayed term A V(t - tau) with the previous point
// one step h back. Within the step V(t - tau) = (1 - tau/h) V(t) + (tau/h)
// V(t - h), so the matrix carries (1 - tau/h) A; a delay of a step or more
// reaches only the history, two steps the point before the previous one.
TEST_F(EnvelopeLoads, DelayWithinTheStepReachesIntoThePresentPoint)
{
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(2, 1));
    SparseElement *e = spGetElement(matrix, 1, 1);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    SpectralVector y[2] = {{1.0, 0.0}, {1.0, 0.0}};
    const cplx a(0.5, -0.25), now(1.0, 2.0), before(-1.0, 0.5);
    const cplx older(0.25, 3.0);
    solution[1][1] = {now.real(), now.imag()};
    ASSERT_NO_FATAL_FAILURE(SeedHistory(1, 1, {before, older}));
    const double h = 2.0;
    for (double ratio : {0.25, 1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        EnvModelRecord delay{kEnvDelay};
        delay.Coefficient = a;
        delay.Delay = ratio * h;
        EnvModelRecord *lists[2] = {nullptr, &delay};
        DeviceEnvelopeRecord device{y, lists, nullptr};
        spbClear(matrix);
        ClearVectors(rhs.data());
        Stepping(h, 1.0, 1.0 / h);
        data->FirstIterationOfStep = 1;
        spEnvLoadComplexElement(1, &device, e, 1, 1, 0);
        double f = std::min(ratio, 1.0);
        cplx delayed = ratio <= 1.0 ? (1.0 - f) * now + f * before : older; // two steps back
        ExpectNear(At(rhs[1], 1), -a * delayed, "delayed current");
        ExpectComplexBlock(e, 1, (1.0 - f) * a);
    }
    data->FirstIterationOfStep = 0;
    data->EnvelopeRecord = nullptr;
}

// A convolution s0 v(t) + s1 v(t - h): its history current s1 V(t - h) is
// formed at the first load of a point and kept; a shortened step blends it
// with the previous point's history current as phi S1 + (1 - phi) S2.
TEST_F(EnvelopeLoads, ConvolutionHistoryIsKeptWithinThePointAndBlendedOnAShortStep)
{
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(2, 1));
    SparseElement *e = spGetElement(matrix, 1, 1);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    SpectralVector y[2] = {{1.0, 0.0}, {1.0, 0.0}};
    const cplx samples[2] = {{0.75, 0.0}, {0.0, 0.5}};
    EnvModelRecord fir{kEnvConvolution};
    fir.Samples = samples;
    fir.SampleCount = 2;
    const double h = 1e-3;
    fir.Spacing = h;
    EnvModelRecord *lists[2] = {nullptr, &fir};
    const cplx older(3.0, -1.0), now(1.0, 1.0), before(2.0, 0.0);
    solution[1][1] = {now.real(), now.imag()};
    ASSERT_NO_FATAL_FAILURE(SeedHistory(1, 1, {before}));
    for (double phi : {1.0, 0.5}) {
        SCOPED_TRACE(phi);
        std::vector<cplx> state = {0.0, older, 0.0};
        DeviceEnvelopeRecord device{y, lists, state.data()};
        Stepping(h, phi, 1.0 / h);
        cplx want = samples[0] * now + (phi * samples[1] * before + (1.0 - phi) * older);
        for (int newStep : {1, 0}) {
            spbClear(matrix);
            ClearVectors(rhs.data());
            data->FirstIterationOfStep = newStep;
            spEnvLoadComplexElement(1, &device, e, 1, 1, 0);
            ExpectNear(At(rhs[1], 1), -want, newStep ? "first load" : "later iteration");
            ExpectComplexBlock(e, 1, samples[0]);
        }
    }
    data->FirstIterationOfStep = 0;
    data->EnvelopeRecord = nullptr;
}

// A branch equation: unit entries stored by the quartet and added by the
// pair; the residuals carry the branch current out of the positive node and
// the branch voltage out of the equation's row.
TEST_F(EnvelopeLoads, BranchEquationResiduals)
{
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(2, 3));
    ElementTemplate ones;
    spGetOnes(matrix, 1, 2, 3, &ones);
    SparseElement *pair[2] = {spGetElement(matrix, 1, 1), spGetElement(matrix, 2, 2)};
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    spbClear(matrix);
    for (int k = 0; k < 2; ++k) {
        solution[1][k] = {1.0, 0.5 * k};
        solution[2][k] = {0.25, -1.0};
        solution[3][k] = {-2.0, 3.0}; // branch current
    }
    spEnvLoadOnesQuartet(1, &ones, 1, 2, 3);
    spEnvLoadOnesQuartet(1, &ones, 1, 2, 3);
    for (int k = 0; k < 2; ++k) {
        ExpectBlock(ones.Plus1, k, k, 1.0, 0.0, 0.0, 1.0);
        ExpectBlock(ones.Minus2, k, k, -1.0, 0.0, 0.0, -1.0);
        cplx current = At(solution[3], k), voltage = At(solution[1], k) - At(solution[2], k);
        ExpectNear(At(rhs[1], k), -2.0 * current, "out of the positive node");
        ExpectNear(At(rhs[2], k), 2.0 * current, "into the negative node");
        ExpectNear(At(rhs[3], k), -2.0 * voltage, "branch voltage");
    }
    spEnvLoadOnesDuet(1, pair, 1, 0, 3, 0);
    spEnvLoadOnesDuet(1, pair, 1, 0, 3, 0);
    ExpectBlock(pair[0], 1, 1, 2.0, 0.0, 0.0, 2.0);
    ExpectBlock(pair[1], 1, 1, -2.0, 0.0, 0.0, -2.0);
}

// x obeys p dx/dt = u - x; the device loads R0 u + Rr x. At the initial point
// x = u; one backward-Euler step of h from x0 gives x = (x0 + (h/p) u) / (1 + h/p).
TEST_F(EnvelopeLoads, ContinuousPoleWeightStepsItsState)
{
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(2, 1));
    SpectralVector s[2] = {{1.0, 0.0}, {2.0, -1.0}};
    SpectralVector w[2] = {{0.5, 0.0}, {0.0, 1.0}};
    EnvModelRecord pole{kEnvContinuousPole};
    pole.Direct = {0.2, 0.0};
    pole.Residue = {0.8, 0.1};
    const cplx p(1e-3, 2e-4);
    pole.InversePole = 1.0 / p;
    EnvModelRecord *records[2] = {nullptr, &pole};
    EnvWeightRecord weight{w, records};
    std::vector<SpectralVector> h0(2), h1(2), h2(2), h3(2), out(2);
    SpectralVector *history[4] = {h0.data(), h1.data(), h2.data(), h3.data()};

    Stepping(5e-4, 0.0, 0.0);
    spbLoadRHS_EnvW(s, 1, 0, &weight, out.data(), history);
    for (int k = 0; k < 2; ++k)
        ExpectNear(At(rhs[1], k), -At(s, k) * At(w, k), "S W at the initial point");
    ExpectNear(At(history[1], 1), At(s, 1), "state");
    ExpectNear(At(history[3], 1), At(s, 1), "input");

    // The toggle flips: the buffers just written hold the previous point.
    ClearVectors(rhs.data());
    const double h = 5e-4;
    Stepping(h, 1.0, 1.0 / h);
    step.toggle = 1;
    const cplx x0 = At(s, 1), u(1.5, 0.5);
    SpectralVector s2[2] = {s[0], {u.real(), u.imag()}};
    spbLoadRHS_EnvW(s2, 1, 0, &weight, out.data(), history);
    cplx g = h / p, x = (x0 + g * u) / (1.0 + g);
    ExpectNear(At(rhs[1], 1), -(pole.Direct * u + pole.Residue * x), "pole current");
    ExpectNear(At(out.data(), 1), pole.Direct + pole.Residue * g / (1.0 + g), "weight for the matrix");
    ExpectNear(At(history[0], 1), x, "new state");
    // No record at DC: S W as before.
    ExpectNear(At(rhs[1], 0), -At(s2, 0) * At(w, 0), "unmodelled harmonic");
    data->EnvelopeRecord = nullptr;
}

// Coupled lines in even and odd modes (T = [1 1; 1 -1] / 2, U = [Ye Yo; Ye
// -Yo]) in the steady state: a mode has the two-port admittance Y0 coth(gl)
// on its own end and -Y0 csch(gl) across, and the lines' admittance matrix
// is their even/odd average, (Ye f_e +- Yo f_o) / 2.
TEST_F(EnvelopeLoads, CoupledLinesHaveTheirEvenOddAdmittance)
{
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(2, 4));
    const int ports = 4;
    std::vector<SparseElement *> elements(ports * ports);
    for (int w = 0; w < ports; ++w)
        for (int i = 0; i < ports; ++i)
            elements[w * ports + i] = spGetElement(matrix, w + 1, i + 1);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    const cplx gammaL[2] = {{0.1, 0.7}, {0.05, 0.9}}; // even, odd
    const cplx y0[2] = {0.02, 0.03};
    const cplx t[4] = {0.5, 0.5, 0.5, -0.5};
    const cplx u[4] = {y0[0], y0[1], y0[0], -y0[1]};
    const cplx z[2] = {std::exp(-gammaL[0]), std::exp(-gammaL[1])};
    const double delays[2] = {0.0, 0.0};
    cplx modal[4];
    int aux[4] = {1, 2, 3, 4};
    const int nodes[4] = {1, 2, 3, 4};
    for (int node = 1; node <= 4; ++node)
        solution[node][1] = {0.1 * node, -0.2 * node * node};
    for (int reversed = 0; reversed <= 1; ++reversed) {
        SCOPED_TRACE(reversed ? "second end reversed" : "second end in order");
        EnvLineY record{2, z, delays, t, u, modal, aux, reversed};
        EnvLineY *lines[2] = {&record, &record};
        spbClear(matrix);
        ClearVectors(rhs.data());
        ASSERT_EQ(spEnvLoadTLY(1, lines, ports, nodes, elements.data()), 0);
        // Port positions of line 1 and 2 at each end.
        int far[2] = {reversed ? 3 : 2, reversed ? 2 : 3};
        cplx self[2], across[2];
        for (int m = 0; m < 2; ++m) {
            self[m] = y0[m] / std::tanh(gammaL[m]);
            across[m] = -y0[m] / std::sinh(gammaL[m]);
        }
        cplx ySelf = (self[0] + self[1]) / 2.0, yMutual = (self[0] - self[1]) / 2.0;
        cplx yFar = (across[0] + across[1]) / 2.0, yFarMutual = (across[0] - across[1]) / 2.0;
        auto element = [&](int row, int column) { return elements[row * ports + column]; };
        ExpectComplexBlock(element(0, 0), 1, ySelf);
        ExpectComplexBlock(element(0, 1), 1, yMutual);
        ExpectComplexBlock(element(0, far[0]), 1, yFar);
        ExpectComplexBlock(element(0, far[1]), 1, yFarMutual);
        ExpectComplexBlock(element(far[1], far[1]), 1, ySelf);
        ExpectComplexBlock(element(far[1], 1), 1, yFar);
        // The current out of port 1 is its row of the admittance times the voltages.
        auto v = [&](int position) { return At(solution[nodes[position]], 1); };
        cplx i1 = ySelf * v(0) + yMutual * v(1) + yFar * v(far[0]) + yFarMutual * v(far[1]);
        ExpectNear(At(rhs[1], 1), -i1, "port current");
    }
}

// Five separate lines as one ten-port (more ports than the stack work space
// holds): each line keeps its own two-port admittance.
TEST_F(EnvelopeLoads, LineOfManyPortsUsesAllocatedWorkSpace)
{
    const int ports = 10, lines = 5;
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(1, ports));
    std::vector<SparseElement *> elements(ports * ports);
    for (int w = 0; w < ports; ++w)
        for (int i = 0; i < ports; ++i)
            elements[w * ports + i] = spGetElement(matrix, w + 1, i + 1);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    std::vector<cplx> t(lines * lines, 0.0), u(lines * lines, 0.0), z(lines), modal(2 * lines);
    std::vector<double> delays(lines, 0.0);
    std::vector<int> aux(2 * lines, 0), nodes(ports);
    for (int m = 0; m < lines; ++m) {
        t[m * lines + m] = 1.0;
        u[m * lines + m] = 0.01 * (m + 1);
        z[m] = std::exp(-cplx(0.1 * (m + 1), 1.0));
    }
    for (int i = 0; i < ports; ++i)
        nodes[i] = i + 1;
    EnvLineY record{lines, z.data(), delays.data(), t.data(), u.data(), modal.data(), aux.data(), 0};
    EnvLineY *table[1] = {&record};
    spbClear(matrix);
    ASSERT_EQ(spEnvLoadTLY(1, table, ports, nodes.data(), elements.data()), 0);
    for (int m = 0; m < lines; ++m) {
        cplx gl(0.1 * (m + 1), 1.0), y0 = 0.01 * (m + 1);
        ExpectComplexBlock(elements[m * ports + m], 0, y0 / std::tanh(gl));
        ExpectComplexBlock(elements[(lines + m) * ports + m], 0, -y0 / std::sinh(gl));
        ExpectBlock(elements[m * ports + (m + 1) % lines], 0, 0, 0.0, 0.0, 0.0, 0.0);
    }
}

// A wave-form line of one mode (T = U = 1) in the steady state: the wave
// unknowns b obey (u1 - b1) = s (u2 + b2) and (u2 - b2) = s (u1 + b1); a
// one-ended line reflects into itself, (u - b) = s (u + b).
TEST_F(EnvelopeLoads, WaveFormLineResidualsAndJacobian)
{
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(2, 4));
    const cplx one = 1.0, s(0.6, -0.3);
    const double delay = 0.0;
    EnvLineS record{1, &s, &delay, &one, &one, 0};
    EnvLineS *lines[2] = {&record, &record};
    const int nodes[4] = {1, 2, 3, 4}; // ports 1, 2; wave nodes 3, 4
    std::vector<SparseElement *> elements(2 * 4);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column)
            elements[row * 4 + column] = spGetElement(matrix, 3 + row, nodes[column]);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    spbClear(matrix);
    const cplx u1(1.0, 0.5), u2(-0.5, 0.25), b1(0.2, 0.1), b2(-0.1, 0.3);
    solution[1][1] = {u1.real(), u1.imag()};
    solution[2][1] = {u2.real(), u2.imag()};
    solution[3][1] = {b1.real(), b1.imag()};
    solution[4][1] = {b2.real(), b2.imag()};
    ASSERT_EQ(spEnvLoadTLS(1, lines, 2, nodes, elements.data()), 0);
    ExpectNear(At(rhs[3], 1), -((u1 - b1) - s * (u2 + b2)), "end 1");
    ExpectNear(At(rhs[4], 1), -((u2 - b2) - s * (u1 + b1)), "end 2");
    const cplx row1[4] = {1.0, -s, -1.0, -s}; // d r1 / d (u1, u2, b1, b2)
    for (int column = 0; column < 4; ++column)
        ExpectComplexBlock(elements[column], 1, row1[column]);
    ExpectComplexBlock(elements[4 + 0], 1, -s);

    // One end.
    spbClear(matrix);
    ClearVectors(rhs.data());
    SparseElement *pair[2] = {elements[0], elements[2]};
    ASSERT_EQ(spEnvLoadTLS(1, lines, 1, std::vector<int>{1, 3}.data(), pair), 0);
    ExpectNear(At(rhs[3], 1), -((u1 - b1) - s * (u1 + b1)), "reflection");
    ExpectComplexBlock(pair[0], 1, 1.0 - s);
    ExpectComplexBlock(pair[1], 1, -(1.0 + s));
}

// While stepping, the wave-form line's Jacobian is the derivative of its
// residuals in the present unknowns: a coupled pair (T and U full complex
// matrices, either order of the far end) with one mode shorter than the
// step (its far end blended with the present point, f = 0.4) and one
// longer (read from the history only), and a one-ended line of a delay
// within the step. Each unknown's harmonic 1 is moved by 1 and by j in
// turn; the residuals are linear in the present point, so the change of
// each wave row is the Jacobian's entry (times j) exactly.
TEST_F(EnvelopeLoads, WaveFormLineJacobianIsTheDerivativeOfItsResidualsWhileStepping)
{
    const int unknowns = 8, k = 1;
    ASSERT_NO_FATAL_FAILURE(StartEnvelope(2, unknowns));
    const double h = 1e-9;
    Stepping(h, 1.0, 1.0 / h);
    auto value = [](int node, int step) { return cplx(0.1 * node - 0.03 * step, 0.05 * node * step - 0.2); };
    // Five accepted points of every unknown, the oldest first, then the present point.
    InitializeEnvHistory();
    for (int node = 1; node <= unknowns; ++node)
        for (int harmonic = 0; harmonic < 2; ++harmonic)
            ASSERT_EQ(SetupSolHistory(node, harmonic, 6), 0);
    ASSERT_EQ(AllocateHistoryArrays(), 0);
    for (int step = 5; step >= 1; --step) {
        for (int node = 1; node <= unknowns; ++node)
            for (int harmonic = 0; harmonic < 2; ++harmonic)
                solution[node][harmonic] = {value(node, step).real(), value(node, step).imag() + harmonic};
        UpdateEnvHistory();
    }
    for (int node = 1; node <= unknowns; ++node)
        solution[node][k] = {0.3 - 0.07 * node, 0.02 * node * node};
    const cplx s[2] = {{0.6, -0.3}, {-0.2, 0.7}}, t[4] = {{0.5, 0.1}, {0.4, -0.2}, {0.3, 0.3}, {-0.6, 0.05}},
               u[4] = {{20.0, 5.0}, {-3.0, 1.0}, {2.0, -4.0}, {15.0, -2.0}}, t1[1] = {{0.8, -0.1}},
               u1[1] = {{35.0, 4.0}};
    const double delays[2] = {0.4 * h, 2.5 * h};
    // The four wave rows 5..8 against the ports 1..4 and the waves 5..8.
    std::vector<SparseElement *> table(4 * 8);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 8; ++column)
            table[(size_t)(row * 8 + column)] = spGetElement(matrix, 5 + row, column + 1);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    struct Case {
        const char *name;
        int ports, reversed;
    };
    for (const Case &c : {Case{"coupled pair", 4, 0}, Case{"coupled pair, far end reversed", 4, 1},
                          Case{"one end", 1, 0}}) {
        SCOPED_TRACE(c.name);
        const int a = c.ports;
        EnvLineS record = a == 1 ? EnvLineS{1, s, delays, t1, u1, 0} : EnvLineS{2, s, delays, t, u, c.reversed};
        EnvLineS *lines[2] = {&record, &record};
        std::vector<int> nodes; // ports on 1..a, waves on 5..
        std::vector<SparseElement *> elements;
        for (int i = 0; i < 2 * a; ++i)
            nodes.push_back(i < a ? i + 1 : 5 + i - a);
        for (int row = 0; row < a; ++row)
            for (int column = 0; column < 2 * a; ++column)
                elements.push_back(table[(size_t)(row * 8 + nodes[(size_t)column] - 1)]);
        spbClear(matrix);
        ClearVectors(rhs.data());
        ASSERT_EQ(spEnvLoadTLS(1, lines, a, nodes.data(), elements.data()), 0);
        std::vector<cplx> base;
        for (int row = 0; row < a; ++row)
            base.push_back(At(rhs[(size_t)nodes[(size_t)(a + row)]], k));
        for (int column = 0; column < 2 * a; ++column)
            for (const cplx move : {cplx(1.0, 0.0), cplx(0.0, 1.0)}) {
                SpectralVector &x = solution[(size_t)nodes[(size_t)column]][k];
                const SpectralVector kept = x;
                x.Re += move.real();
                x.Im += move.imag();
                ClearVectors(rhs.data());
                ASSERT_EQ(spEnvLoadTLS(0, lines, a, nodes.data(), elements.data()), 0);
                x = kept;
                for (int row = 0; row < a; ++row) {
                    // The right-hand side holds minus the residual.
                    const cplx change = base[(size_t)row] - At(rhs[(size_t)nodes[(size_t)(a + row)]], k);
                    const double *b = Block(elements[(size_t)(row * 2 * a + column)], k, k);
                    const cplx jacobian(b[0], b[2]);
                    EXPECT_NEAR(std::abs(change - jacobian * move), 0.0, 1e-12 * (1.0 + std::abs(change)))
                        << "row " << row << ", column " << column << ", move " << move;
                }
            }
    }
}

} // namespace
