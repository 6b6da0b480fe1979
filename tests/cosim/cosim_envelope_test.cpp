// An envelope cluster: an RC low-pass at a 100 MHz carrier between a
// data-flow source and sink, split into a cluster whose analysis is harmonic
// balance stepped in time, and driven by a framework loop with the complex
// envelope of its input. The output envelope E at the carrier obeys
// tau dE/dt = V - (1 + j w_c tau) E; over a framework interval where the
// input runs v0 + b s (s from the interval's start) E moves from E0 as
// E(s) = (v0 + b s)/(tau a) - b/(tau a^2) + (E0 - v0/(tau a) + b/(tau a^2)) e^(-a s),
// a = 1/tau + j w_c; the steady state at the carrier is V H(j w_c) with
// H = 1/(1 + j w_c tau).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <string>
#include <vector>

#include "cosim_circuit.h"
#include "../netlists/env_run.h"

namespace {

using Cx = std::complex<double>;

constexpr double kTau = 50.0 * 20e-12, kCarrierHz = 1e8, kCarrier = 2.0 * M_PI * kCarrierHz, kStep = 2e-11;
constexpr int kSteps = 250;

std::string rc_netlist(const std::string &selector)
{
    return "TSDF_Source:drive 1\n"
           "R:r1 1 2 R=50\n"
           "C:c1 2 0 C=20e-12\n"
           "OutSelector:os1 2 o2 " + selector + "\n"
           "TSDF_Sink:probe o2\n"
           "HB:hb1 Freq=1e8 Order=3\n"
           "ZV_Dataflow:df1\n";
}

// The framework's input: envelope 1 V at the first two framework times, 2 V
// from the third on (the framework's line ramps it over the second
// interval: the walk's first step is backward Euler, first order in a
// ramp, the later ones trapezoidal, exact for the input's straight line).
double drive(int k) { return k <= 1 ? 1.0 : 2.0; }

// The framework times: every 20 ps, or uneven steps of 13, 29 and 21 ps in
// turn (none on the other's grid), over 5 ns.
std::vector<double> framework_times(bool uneven)
{
    std::vector<double> times = {0.0};
    const double steps[3] = {13e-12, 29e-12, 21e-12};
    for (size_t k = 0; times.back() < 5e-9 - 1e-13; ++k)
        times.push_back(uneven ? times.back() + steps[k % 3] : (k + 1) * kStep);
    return times;
}

// The closed form at every framework time, segment by segment.
std::vector<Cx> closed_form(const std::vector<double> &times)
{
    const Cx a(1.0 / kTau, kCarrier);
    std::vector<Cx> e = {drive(0) / (kTau * a)};
    for (size_t k = 1; k < times.size(); ++k) {
        const double h = times[k] - times[k - 1], v0 = drive((int)k - 1), b = (drive((int)k) - v0) / h;
        const Cx forced0 = v0 / (kTau * a) - b / (kTau * a * a);
        const Cx forced = (v0 + b * h) / (kTau * a) - b / (kTau * a * a);
        e.push_back(forced + (e.back() - forced0) * std::exp(-a * h));
    }
    return e;
}

std::vector<Cx> closed_form() { return closed_form(framework_times(false)); }

// Steps the cluster over the framework times and reads the output: the
// phasor (with a frequency named) or the composite waveform (imaginary 0).
std::vector<Cx> step_cluster(CosimCluster *cluster, const std::vector<double> &times = framework_times(false))
{
    std::vector<Cx> out;
    const double carrier = kCarrierHz, zero = 0.0;
    if (!ptorr_write_carriers(cluster, &carrier, 1))
        return out;
    for (int k = 0; k < (int)times.size(); ++k) {
        const double value = drive(k);
        if (!ptorr_write_inputs(cluster, &value, 1, &zero)) {
            ADD_FAILURE() << "inputs refused";
            return out;
        }
        if (cosim_analyze(cluster, times[(size_t)k]) != 1) {
            ADD_FAILURE() << "step " << k << " failed";
            return out;
        }
        double re = NAN, im = NAN;
        if (!ptorr_read_outputs(cluster, &re, 1, &im)) {
            ADD_FAILURE() << "outputs refused";
            return out;
        }
        out.emplace_back(re, im);
    }
    return out;
}

// With OutFreq at the carrier the framework reads the output's envelope
// there: the closed form within the trapezoidal rule's bound (its global
// error of the order of |a h|^2 / 2 = 2.8e-4 of the change, the backward
// Euler first step included), and the plain envelope run of the same RC
// with the source's amplitude written as the same line, on the same time
// points: the same equations on the same steps, equal but for rounding.
TEST(CosimEnvelope, RcEnvelopeFollowsTheClosedFormAndThePlainEnvelopeRun)
{
    std::vector<Cx> cosim;
    {
        CosimCircuit c;
        CosimCluster *cluster = one_cluster(c, rc_netlist("OutFreq=1e8"));
        ASSERT_NE(cluster, nullptr);
        ASSERT_EQ(cluster->kind, kCosimEnvelope);
        cosim = step_cluster(cluster);
        ASSERT_EQ(cosim.size(), size_t(kSteps + 1));
        // The analysis's frequencies are the carrier's harmonics; the
        // selector chose the carrier.
        ASSERT_EQ(cluster->frequencies.size(), 4u);
        EXPECT_NEAR(cluster->frequencies[1], kCarrierHz, 1e-3);
        EXPECT_EQ(cluster->outputs[0].frequency_index, 1);
        cosim_end(cluster);
    }
    const std::vector<Cx> expected = closed_form();
    const double change = std::abs(expected.back() - expected.front());
    EXPECT_NEAR(std::abs(cosim[0] - 1.0 / Cx(1.0, kCarrier * kTau)), 0.0, 1e-9) << "time 0 is the plain HB point";
    double worst = 0.0;
    for (int k = 0; k <= kSteps; ++k)
        worst = std::max(worst, std::abs(cosim[(size_t)k] - expected[(size_t)k]));
    EXPECT_LT(worst, 6e-4 * change);

    std::string output;
    Envelope plain = run_envelope("V_Source:v1 1 0 Freq[1]=1e8 V[1]=1+min(max(time/2e-11-1,0),1)\n"
                                  "R:r1 1 2 R=50\n"
                                  "C:c1 2 0 C=20e-12\n"
                                  "SweepPlan:plan1 Start=0 Stop=5e-9 Step=2e-11\n"
                                  "Options:opt ASCII_Rawfile=yes\n"
                                  "HB:hb1 Freq=1e8 Order=3 SweepVar=\"time\" SweepPlan=\"plan1\"\n",
                                  &output);
    ASSERT_EQ(plain.times.size(), size_t(kSteps + 1)) << output;
    for (int k = 0; k <= kSteps; ++k)
        EXPECT_NEAR(std::abs(cosim[(size_t)k] - plain.values[(size_t)k]), 0.0, 1e-9 * change) << plain.times[(size_t)k];
}

// Framework times at uneven steps: each is stepped onto, and the envelope
// follows the closed form through the straight lines between the samples
// within the trapezoidal rule's bound for the longest step, 29 ps
// (|a h|^2 / 2 = 5.9e-4 of the change, taken twice as above).
TEST(CosimEnvelope, UnevenFrameworkTimesFollowTheClosedForm)
{
    CosimCircuit c;
    CosimCluster *cluster = one_cluster(c, rc_netlist("OutFreq=1e8"));
    ASSERT_NE(cluster, nullptr);
    const std::vector<double> times = framework_times(true);
    const std::vector<Cx> cosim = step_cluster(cluster, times);
    ASSERT_EQ(cosim.size(), times.size());
    EXPECT_EQ(cluster->last_time, times.back());
    const std::vector<Cx> expected = closed_form(times);
    const double change = std::abs(expected.back() - expected.front());
    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_NEAR(std::abs(cosim[k] - expected[k]), 0.0, 1.2e-3 * change) << times[k];
    cosim_end(cluster);
}

// Without OutFreq the framework reads the waveform itself: the sum over the
// analysis frequencies of Re(X_k e^(j w_k t)), here Re(E(t) e^(j w_c t)).
TEST(CosimEnvelope, OutputWithoutOutFreqIsTheCompositeWaveform)
{
    CosimCircuit c;
    CosimCluster *cluster = one_cluster(c, rc_netlist(""));
    ASSERT_NE(cluster, nullptr);
    const std::vector<Cx> waveform = step_cluster(cluster);
    ASSERT_EQ(waveform.size(), size_t(kSteps + 1));
    const std::vector<Cx> expected = closed_form();
    const double change = std::abs(expected.back() - expected.front());
    for (int k = 0; k <= kSteps; k += 5) {
        const double t = k * kStep;
        EXPECT_NEAR(waveform[(size_t)k].real(), (expected[(size_t)k] * std::exp(Cx(0.0, kCarrier * t))).real(),
                    6e-4 * change)
            << t;
        EXPECT_EQ(waveform[(size_t)k].imag(), 0.0);
    }
    cosim_end(cluster);
}

// An OutFreq that no analysis frequency matches within FreqRelTol takes the
// fundamental, with a warning that names the output's node as the netlist
// names it (a piece of the top circuit numbered first makes the cluster's
// numbers differ from the netlist's).
TEST(CosimEnvelope, OutFreqMissingFromTheSpectrumTakesTheFundamental)
{
    CosimCircuit c;
    CosimCluster *cluster = one_cluster(c, "V_Source:v9 a 0 Vdc=1\nR:r9 a 0 R=1\n" + rc_netlist("OutFreq=1.7e8"));
    ASSERT_NE(cluster, nullptr);
    const double carrier = kCarrierHz, one = 1.0, zero = 0.0;
    ASSERT_TRUE(ptorr_write_carriers(cluster, &carrier, 1));
    ASSERT_TRUE(ptorr_write_inputs(cluster, &one, 1, &zero));
    testing::internal::CaptureStdout();
    ASSERT_EQ(cosim_analyze(cluster, 0.0), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("    Specified frequency (OutFreq) 1.7e+08 Hz of EnvOutSelector `os1'\n"
                           "    was not found (within 0.01%) in circuit envelope output spectrum.\n"
                           "    Using fundamental 1e+08 Hz at node `2'"),
              std::string::npos)
        << printed;
    EXPECT_EQ(cluster->outputs[0].frequency_index, 1);
    double re = NAN, im = NAN;
    ASSERT_TRUE(ptorr_read_outputs(cluster, &re, 1, &im));
    EXPECT_NEAR(std::abs(Cx(re, im) - 1.0 / Cx(1.0, kCarrier * kTau)), 0.0, 1e-9);
    cosim_end(cluster);
}

// A matched ideal line (TL, 50 Ohm, 0.2 ns: ten framework steps) between a
// 50 Ohm source resistance and a 50 Ohm load: the load's envelope at the
// carrier is half the input's envelope 0.2 ns earlier, turned by the line's
// phase, exp(-j w_c T) / 2 (the steady state before 0.2 ns). The cluster
// runs an envelope analysis, so the line takes its wave form, as in a plain
// envelope run: a lossless line's factor held at 0.999999906 (its admittance
// form would hold it at 0.9999, 1e-4 low).
TEST(CosimEnvelope, MatchedLineDelaysTheEnvelopeOnItsWaveForm)
{
    constexpr double delay = 10 * kStep;
    char length[32];
    std::snprintf(length, sizeof length, "%.17g", delay * 299792458.0);
    CosimCircuit c;
    CosimCluster *cluster = one_cluster(c, std::string("TSDF_Source:drive 1\n"
                                                       "R:rs 1 2 R=50\n"
                                                       "TL:t1 2 0 3 0 Z=50 L=") +
                                               length +
                                               " V=1\n"
                                               "R:rl 3 0 R=50\n"
                                               "OutSelector:os1 3 o2 OutFreq=1e8\n"
                                               "TSDF_Sink:probe o2\n"
                                               "HB:hb1 Freq=1e8 Order=3\n"
                                               "ZV_Dataflow:df1\n");
    ASSERT_NE(cluster, nullptr);
    cluster->framework_step = kStep; // the line's history is laid out for it
    const std::vector<double> times = framework_times(false);
    const std::vector<Cx> cosim = step_cluster(cluster, times);
    ASSERT_EQ(cosim.size(), times.size());
    cosim_end(cluster);
    const Cx turn = 0.5 * std::exp(Cx(0.0, -kCarrier * delay));
    for (size_t k = 0; k < times.size(); ++k) {
        // The input's straight lines, read 0.2 ns late, in framework steps.
        const double s = (times[k] - delay) / kStep;
        const Cx expected = turn * (s <= 1.0 ? 1.0 : s >= 2.0 ? 2.0 : s);
        EXPECT_NEAR(std::abs(cosim[k] - expected), 0.0, 2e-7 * std::abs(expected))
            << times[k] << ": " << cosim[k] << " against " << expected;
    }
}

// The envelope history of the frequency-domain devices is one per process:
// while one envelope cluster's walk is open a second one's first step is
// refused with a message, and it runs once the first has ended.
TEST(CosimEnvelope, SecondEnvelopeClusterWaitsForTheFirstToEnd)
{
    CosimCircuit c;
    ASSERT_TRUE(c.read("define rc (i o)\n"
                       "R:r1 i o R=50\n"
                       "C:c1 o 0 C=20e-12\n"
                       "HB:hb1 Freq=1e8 Order=3\n"
                       "end rc\n"
                       "TSDF_Source:d1 i1\n"
                       "rc:x1 i1 m1\n"
                       "OutSelector:os1 m1 o1 OutFreq=1e8\n"
                       "TSDF_Sink:p1 o1\n"
                       "TSDF_Source:d2 i2\n"
                       "rc:x2 i2 m2\n"
                       "OutSelector:os2 m2 o2 OutFreq=1e8\n"
                       "TSDF_Sink:p2 o2\n"
                       "ZV_Dataflow:df1\n"));
    ASSERT_EQ(separate_circuit(c.top), 0);
    ASSERT_EQ(ptorr_clusters().size(), 2u);
    CosimCluster *first = ptorr_clusters()[0], *second = ptorr_clusters()[1];
    const double carrier = kCarrierHz, one = 1.0, zero = 0.0;
    for (CosimCluster *cluster : {first, second}) {
        ASSERT_TRUE(ptorr_write_carriers(cluster, &carrier, 1));
        ASSERT_TRUE(ptorr_write_inputs(cluster, &one, 1, &zero));
    }
    ASSERT_EQ(cosim_analyze(first, 0.0), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cosim_analyze(second, 0.0), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Only one envelope cosimulation can be open at a time"), std::string::npos) << printed;
    cosim_end(first);
    set_design_context(&second->base);
    ClearErrors();
    set_design_context(c.top);
    ASSERT_EQ(cosim_analyze(second, 0.0), 1);
    double re = NAN, im = NAN;
    ASSERT_TRUE(ptorr_read_outputs(second, &re, 1, &im));
    EXPECT_NEAR(std::abs(Cx(re, im) - 1.0 / Cx(1.0, kCarrier * kTau)), 0.0, 1e-9);
    cosim_end(second);
}

// A first step after 0 solves time 0 first; a time that does not follow the
// last fails with a message and leaves the walk where it was; after
// cosim_end the cluster starts again from its steady state at time 0.
TEST(CosimEnvelope, FirstStepAfterZeroRepeatedTimeAndRestart)
{
    CosimCircuit c;
    CosimCluster *cluster = one_cluster(c, rc_netlist("OutFreq=1e8"));
    ASSERT_NE(cluster, nullptr);
    const double carrier = kCarrierHz, one = 1.0, zero = 0.0;
    ASSERT_TRUE(ptorr_write_carriers(cluster, &carrier, 1));
    ASSERT_TRUE(ptorr_write_inputs(cluster, &one, 1, &zero));
    // A constant input from 0 to 1 ns: the steady state all along.
    ASSERT_EQ(cosim_analyze(cluster, 1e-9), 1);
    double re = NAN, im = NAN;
    ASSERT_TRUE(ptorr_read_outputs(cluster, &re, 1, &im));
    const Cx steady = 1.0 / Cx(1.0, kCarrier * kTau);
    EXPECT_NEAR(std::abs(Cx(re, im) - steady), 0.0, 1e-9);
    EXPECT_EQ(cluster->last_time, 1e-9);

    testing::internal::CaptureStdout();
    EXPECT_EQ(cosim_analyze(cluster, 1e-9), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Cosimulation time 1e-09 of analysis `hb1' does not follow the last time 1e-09."),
              std::string::npos)
        << printed;
    // The framework decides what follows a failure; this one clears the
    // cluster's error and goes on.
    set_design_context(&cluster->base);
    ClearErrors();
    set_design_context(c.top);
    const double two = 2.0;
    ASSERT_TRUE(ptorr_write_inputs(cluster, &two, 1, &zero));
    ASSERT_EQ(cosim_analyze(cluster, 1e-9 + kStep), 1);

    cosim_end(cluster);
    EXPECT_EQ(cluster->last_time, -1.0);
    ASSERT_TRUE(ptorr_write_inputs(cluster, &two, 1, &zero));
    ASSERT_EQ(cosim_analyze(cluster, 0.0), 1);
    ASSERT_TRUE(ptorr_read_outputs(cluster, &re, 1, &im));
    EXPECT_NEAR(std::abs(Cx(re, im) - 2.0 * steady), 0.0, 1e-9);
    cosim_end(cluster);
}

} // namespace
