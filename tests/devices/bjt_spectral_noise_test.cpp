// The bipolar transistor's noise under harmonic balance against the theory
// of a circuit nothing pumps: held at its DC bias, every cyclostationary
// source is stationary, so the sideband noise at each noise frequency is the
// linear noise analysis's. Irb is given, so the base resistance takes the
// crowding form and its thermal noise the one that follows |Gb(t)| over the
// period; with Rbm = Rb that form is Rb at every base current (no slopes in
// the junction voltages, which the AC load leaves out), so the two
// analyses' small-signal circuits are the same. Flicker and burst noise
// follow the base current, the collector and emitter resistances are white.
#include <cmath>
#include <string>
#include <vector>

#include "../netlists/netlist_run.h"

namespace {

TEST(BjtSpectralNoise, HeldAtItsBiasTheSidebandNoiseIsTheLinearNoise)
{
    const std::string netlist = "model QN BJT Is=1e-16 Bf=100 Rb=200 Irb=1e-5 Rbm=200 Rc=20 Re=10 Cje=2e-12 "
                                "Cjc=1e-12 Kf=1e-15 Af=1 Kb=1e-18 Ab=1 Fb=1e4\n"
                                "V_Source:vb in 0 Vdc=0.8\n"
                                "V_Source:vcc vcc 0 Vdc=5\n"
                                "R:rs in b R=1000\n"
                                "R:rl vcc c R=2000\n"
                                "QN:q1 c b 0\n"
                                "SweepPlan:nplan Start=1e3 Stop=1e8 Dec=1\n"
                                "Options:opt ASCII_Rawfile=yes\n"
                                "HB:hb1 Freq=1e9 Order=3 NoiseNode[1]=\"c\" NoiseNode[2]=\"vb.i\" "
                                "NoiseFreqPlan=\"nplan\"\n"
                                "AC:ac1 SweepVar=\"freq\" SweepPlan=\"nplan\" CalcNoise=yes NoiseNode[1]=\"c\" "
                                "NoiseNode[2]=\"vb.i\"\n";
    NetlistRun run;
    run_netlist_text(netlist, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    const TextPlot *ac = nullptr;
    for (const TextPlot &plot : plots)
        if (&plot != hb && column_index(plot, "c.noise") >= 0)
            ac = &plot;
    ASSERT_NE(hb, nullptr);
    ASSERT_NE(ac, nullptr);
    // 1 kHz to 100 MHz, one point a decade.
    ASSERT_EQ(hb->points.size(), 6u);
    ASSERT_EQ(ac->points.size(), 6u);
    for (const char *output : {"c.noise", "vb.i.noise"}) {
        const int h = column_index(*hb, output), a = column_index(*ac, output);
        ASSERT_GE(h, 0) << output;
        ASSERT_GE(a, 0) << output;
        for (size_t k = 0; k < 6; ++k) {
            const double expected = ac->points[k][(size_t)a].real();
            EXPECT_GT(expected, 0.0) << output << " " << k;
            EXPECT_NEAR(hb->points[k][(size_t)h].real(), expected, 1e-6 * expected) << output << " " << k;
        }
    }
    // The burst noise's corner at Fb = 10 kHz and the flicker noise lift the
    // lowest noise frequencies above the shot and thermal floor, as in the
    // linear noise: at 1 kHz the source current is the noisier.
    const int source = column_index(*hb, "vb.i.noise");
    EXPECT_GT(hb->points[0][(size_t)source].real(), 1.5 * hb->points[3][(size_t)source].real());
}

} // namespace
