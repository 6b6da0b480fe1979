// The MOSFET in harmonic balance where its gate capacitances change over the
// period: a level-1 device with Meyer's capacitances held in the linear
// region (gate at 3 V, Vto = 1 V, so Vdsat = 2 V) under a drain tone of
// 0.6 V + 0.3 V cos(wt). Meyer's gate current is C(v) dv/dt, not dQ/dt, and
// with the gate and the source fixed only the gate-drain share moves:
//   i_gate(t) = -Cgd(Vds(t)) dVds/dt,
//   Cgd = (2/3) Cox (1 - (Vdsat / (2 Vdsat - Vds))^2),
// and the channel current is Beta (Vdsat - Vds/2) Vds. Both are smooth, so
// their Fourier coefficients by the trapezoidal rule over many samples are
// exact to rounding; the spectrum the program solves at Order 7 must be
// theirs. A P-type mirror at mirrored voltages carries the negated currents.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../netlists/netlist_run.h"

namespace {

TEST(MosfetHarmonicBalance, MeyerGateCurrentFollowsTheDrainTone)
{
    const std::string netlist = "model nm MOSFET Vto=1 Kp=1e-4 Tox=1e-8\n"
                                "model pm MOSFET PMOS=1 Vto=-1 Kp=1e-4 Tox=1e-8\n"
                                "V_Source:vg g 0 Vdc=3\n"
                                "V_Source:vd d 0 Vdc=0.6 V[1]=0.3\n"
                                "nm:m1 d g 0 0 L=1e-6 W=1e-5\n"
                                "V_Source:vgp gp 0 Vdc=-3\n"
                                "V_Source:vdp dp 0 Vdc=-0.6 V[1]=-0.3\n"
                                "pm:m2 dp gp 0 0 L=1e-6 W=1e-5\n"
                                "HB:hb1 Freq=1e8 Order=7\n";
    NetlistRun run;
    run_netlist_text(netlist, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const std::vector<std::vector<std::complex<double>>> points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 8u) << run.out;

    // The closed forms over N samples of the period; a source carries minus
    // the current into the device's terminal.
    const double Beta = 1e-4 * 1e-5 / 1e-6, Vdsat = 2.0, w = 2 * M_PI * 1e8;
    const double Cox = 3.45314379969e-11 / 1e-8 * 1e-5 * 1e-6;
    const int N = 4096;
    std::complex<double> gate[8], drain[8];
    for (int n = 0; n < N; ++n) {
        const double theta = 2 * M_PI * n / N, Vds = 0.6 + 0.3 * std::cos(theta), rate = -0.3 * w * std::sin(theta);
        const double a = 2 * Vdsat - Vds, Cgd = 2.0 / 3.0 * Cox * (1 - (Vdsat / a) * (Vdsat / a));
        const double into_gate = -Cgd * rate;
        // The bulk-drain junction (Is = 1e-14 A) reverse-biased beyond 10 Vt,
        // where its exponential is below 1e-18 A, with the 1e-12 S leak.
        const double junction = -1e-14 - 1e-12 * Vds;
        const double into_drain = Beta * (Vdsat - Vds / 2) * Vds - junction - into_gate;
        for (int k = 0; k < 8; ++k) {
            const std::complex<double> e = (k == 0 ? 1.0 : 2.0) / N * std::polar(1.0, -k * theta);
            gate[k] -= into_gate * e;
            drain[k] -= into_drain * e;
        }
    }
    // The gate current is a few microamperes at the fundamental, over a
    // tenth of a microampere at the second harmonic.
    ASSERT_GT(std::abs(gate[1]), 1e-6);
    ASSERT_GT(std::abs(gate[2]), 1e-7);
    const size_t vg = column_of(names, "vg.i"), vd = column_of(names, "vd.i"), vgp = column_of(names, "vgp.i"),
                 vdp = column_of(names, "vdp.i");
    ASSERT_LT(vg, names.size());
    ASSERT_LT(vd, names.size());
    ASSERT_LT(vgp, names.size());
    ASSERT_LT(vdp, names.size());
    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("harmonic " + std::to_string(k));
        EXPECT_NEAR(std::abs(points[k][vg] - gate[k]), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(points[k][vd] - drain[k]), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(points[k][vgp] + points[k][vg]), 0.0, 1e-14);
        EXPECT_NEAR(std::abs(points[k][vdp] + points[k][vd]), 0.0, 1e-12);
    }
}

} // namespace
