// A PC_Line in envelope analysis runs on its line form (its modes, their
// propagation at the carrier and the modal matrices). At the steady state a
// uniform multi-conductor line's form at w is exact at w, so the envelope
// of every port settles on the plain HB answer of the same circuit, and
// nothing reaches a far end before light could cross the line.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "env_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kLight = 299792458.0, kLength = 15e-3;

// Two unequal strips (0.6 mm and 0.4 mm, 0.3 mm apart) in a stripline of
// Er = 3.6 between 50 Ohm ends, driven on strip 1's near end (p1); pin
// 2N + 1 - i is strip i's far end (p4 for strip 1, p3 for strip 2). In one
// dielectric both modes share one propagation constant, so the lines'
// modal vectors are any basis of the plane.
std::string circuit(bool envelope, const char *options)
{
    std::string text =
        "; a coupled pair of unequal strips in stripline between 50 Ohm ends\n"
        "model strip MLYRSUB N=3 Er=3.6 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=1 LayerType[2]=2 "
        "LayerType[3]=1\n";
    text += std::string("V_Source:vs src 0 Freq[1]=1e9 V[1]=") + (envelope ? "step(time-1e-12)" : "1") + "\n";
    text += "R:rs src p1 R=50\n"
            "PC_Line:BOTH p1 p2 p3 p4 Subst=\"strip\" N=2 W[1]=0.6e-3 W[2]=0.4e-3 Layer=2 S=0.3e-3 "
            "Length=15e-3\n"
            "R:r2 p2 0 R=50\nR:r3 p3 0 R=50\nR:r4 p4 0 R=50\n";
    text += std::string("Options:opt ASCII_Rawfile=yes") + options + "\n";
    if (!envelope)
        return text + "HB:hb1 Freq=1e9 Order=3\n";
    // Steps of a quarter of L / c over 400 steps: the lines' delay
    // (sqrt(3.6) L / c) is some eight steps, the run fifty delays.
    return text + "SweepPlan:plan1 Start=0 Stop=5e-9 Step=1.25e-11\n"
                  "HB:hb1 Freq=1e9 Order=3 SweepVar=\"time\" SweepPlan=\"plan1\"\n";
}

// The carrier harmonic of p1..p4 at each time point (one for plain HB).
PortRun run(bool envelope, const char *options) { return run_ports(circuit(envelope, options), 4); }

// The wave form's records hold a lossless factor of 0.999999906 per pass,
// so its last point is the HB answer within 1e-5 (1.1e-7 measured). The
// admittance form's records hold 0.9999 (about 1e-4 per pass between the
// 50 Ohm ends), within 5e-4 (5e-5 measured). Before, the form's
// modes-to-currents matrix came
// from the modal impedances alone, which hold only for modal vectors that
// diagonalise the per-length capacitance; here they did not, and the
// driven port settled 0.0237 V (4.5 %) off the plain HB in either form
// (the admittance form's mean as well).
TEST(PcbLineForm, EnvelopeSettlesOnThePlainHbAndWaitsForTheLineInBothForms)
{
    const PortRun hb = run(false, "");
    ASSERT_EQ(hb.status, 0) << hb.out;
    ASSERT_EQ(hb.ports.size(), 1u) << hb.out;
    ASSERT_EQ(hb.ports[0].size(), 4u) << hb.out;
    ASSERT_GT(std::abs(hb.ports[0][0]), 0.3);
    const double flight = kLength / kLight;
    struct Form {
        const char *name, *options;
        double last, mean;
    };
    for (const Form &form :
         {Form{"wave form", "", 1e-5, 1e-5}, Form{"admittance form", " EnvUseY_ForTL=yes", 5e-4, 5e-4}}) {
        SCOPED_TRACE(form.name);
        const PortRun e = run(true, form.options);
        ASSERT_EQ(e.status, 0) << e.out;
        EXPECT_NE(e.out.find("Simulation finished.\n"), std::string::npos) << e.out;
        ASSERT_EQ(e.times.size(), 401u) << e.out;
        for (const std::vector<Cx> &point : e.ports)
            ASSERT_EQ(point.size(), 4u);
        for (size_t i = 0; i < e.times.size() && e.times[i] < flight; ++i)
            for (int far : {3, 4})
                EXPECT_LT(std::abs(e.ports[i][(size_t)far - 1]), 1e-9)
                    << "p" << far << " before L/c at t = " << e.times[i];
        for (int p = 0; p < 4; ++p) {
            const Cx expected = hb.ports[0][(size_t)p];
            Cx mean = 0.0;
            for (size_t i = 100; i < e.ports.size(); ++i)
                mean += e.ports[i][(size_t)p] / double(e.ports.size() - 100);
            EXPECT_NEAR(std::abs(e.ports.back()[(size_t)p] - expected), 0.0, form.last)
                << "p" << p + 1 << " at the last point: " << e.ports.back()[(size_t)p] << " against " << expected;
            EXPECT_NEAR(std::abs(mean - expected), 0.0, form.mean)
                << "p" << p + 1 << " over the last 300 points: " << mean << " against " << expected;
        }
    }
}

} // namespace
