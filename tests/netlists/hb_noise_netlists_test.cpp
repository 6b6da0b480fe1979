// Spectral noise of harmonic-balance runs read back from their text
// rawfiles: a linear circuit against the thermal noise of its nodal
// equations and the linear noise analysis, and a pumped junction against the
// time average of its shot noise, and transistor stages against the linear
// noise analysis at their bias and the time averages of their pumped sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kBoltzmann = 1.380658e-23, kCharge = 1.60217733e-19, kTwoPi = 6.283185307179586;

// The plots of a run that must finish (empty when it did not).
// Node mid sees Y = 1/r1 + 1/r2 + j w C. With the noise currents i1 (of r1,
// from in to mid) and i2 (of r2, into mid), v_mid = (i1 + i2)/Y and the
// current through r1 and so through the source is i1 - v_mid/r1: densities
// 4kT Re(1/Y) at mid and 4kT/r1 |1 - 1/(r1 Y)|^2 + 4kT/r2 |1/(r1 Y)|^2 in
// the source. Over 1 MHz at 290 K; the harmonic-balance plot gives the same
// as the AC noise plot at every noise frequency.
TEST(HbNoiseNetlists, LinearCircuitGivesItsThermalNoiseAtEveryNoiseFrequency)
{
    std::vector<TextPlot> plots = run_plots("hb_noise_rc.net");
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(hb, nullptr);
    int mid = column_index(*hb, "mid.noise"), source = column_index(*hb, "v1.i.noise");
    ASSERT_GE(mid, 0);
    ASSERT_GE(source, 0);
    const double r1 = 1e3, r2 = 3e3, C = 1e-9, B = 1e6, fourKT = 4.0 * kBoltzmann * 290.0;
    const double frequencies[] = {1e4, 5.05e5, 1e6};
    ASSERT_EQ(hb->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const double f = frequencies[k];
        EXPECT_NEAR(hb->points[k][0].real(), f, 1e-6) << k;
        std::complex<double> Y(1.0 / r1 + 1.0 / r2, kTwoPi * f * C);
        double at_mid = std::sqrt(B * fourKT * (1.0 / Y).real());
        double in_source =
            std::sqrt(B * (fourKT / r1 * std::norm(1.0 - 1.0 / (r1 * Y)) + fourKT / r2 * std::norm(1.0 / (r1 * Y))));
        EXPECT_NEAR(hb->points[k][(size_t)mid].real(), at_mid, 1e-9 * at_mid) << f;
        EXPECT_NEAR(hb->points[k][(size_t)source].real(), in_source, 1e-9 * in_source) << f;
    }
    const TextPlot *ac = nullptr;
    for (const TextPlot &plot : plots)
        if (column_index(plot, "mid.noise") >= 0 && &plot != hb)
            ac = &plot;
    ASSERT_NE(ac, nullptr);
    ASSERT_EQ(ac->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(hb->points[k][(size_t)mid].real(), ac->points[k][(size_t)column_index(*ac, "mid.noise")].real(),
                    1e-9 * hb->points[k][(size_t)mid].real());
}

// Stationary noise around a carrier: the sidebands w_c +- W are uncorrelated,
// with densities S+ and S- of 4kT Re(1/Y) at each. With the carrier as the
// spectra hold it, V_c = (1/2) (1/r1) / Y(w_c) for the 1 V peak tone, and
// h = |V_c|^2: phase noise (S+ + S-) / 4h and AM noise (S+ + S-) / 2h, in dB
// over the 1 Hz bandwidth. The AM noise is 3 dB above the phase noise.
TEST(HbNoiseNetlists, StationaryNoiseAroundACarrierIsHalfPhaseHalfAmplitude)
{
    std::vector<TextPlot> plots = run_plots("hb_noise_phase.net");
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(hb, nullptr);
    int pm = column_index(*hb, "mid.pnmx"), am = column_index(*hb, "mid.anmx");
    ASSERT_GE(pm, 0);
    ASSERT_GE(am, 0);
    EXPECT_LT(column_index(*hb, "mid.noise"), 0); // phase-noise runs write only the phase-noise slots
    ASSERT_EQ(hb->points.size(), 1u);
    const double r1 = 1e3, r2 = 3e3, C = 1e-10, fc = 1e6, f = 1e5, fourKT = 4.0 * kBoltzmann * 290.0;
    auto Y = [&](double hertz) { return std::complex<double>(1.0 / r1 + 1.0 / r2, kTwoPi * hertz * C); };
    const std::complex<double> vc = 0.5 / (r1 * Y(fc));
    const double h = std::norm(vc);
    const double sum = fourKT * ((1.0 / Y(fc + f)).real() + (1.0 / Y(fc - f)).real());
    EXPECT_NEAR(hb->points[0][(size_t)pm].real(), 10.0 * std::log10(sum / (4.0 * h)), 1e-9);
    EXPECT_NEAR(hb->points[0][(size_t)am].real(), 10.0 * std::log10(sum / (2.0 * h)), 1e-9);
}

// kT/q at the default 25 C.
const double kVt = kBoltzmann * 298.15 / kCharge;

// The source shorts the junction, so a noise current injected at any
// sideband flows back through the source at that sideband alone: the
// source current's noise at the noise frequency is the modulation's mean,
// 2 q <|i(t)|> with i = Is (e^(v/Vt) - 1) + 1e-12 v (the junction's own
// conductance to ground) and v = V0 + V1 cos(wt): <e^(v/Vt)> = e^(V0/Vt)
// I_0(V1/Vt).
TEST(HbNoiseNetlists, PumpedJunctionShotNoiseIsItsTimeAverage)
{
    std::vector<TextPlot> plots = run_plots("hb_noise_diode.net");
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(hb, nullptr);
    int source = column_index(*hb, "v1.i.noise");
    ASSERT_GE(source, 0);
    ASSERT_EQ(hb->points.size(), 1u);
    const double Is = 1e-14, V0 = 0.5, V1 = 0.05;
    const double mean = Is * (std::exp(V0 / kVt) * std::cyl_bessel_i(0.0, V1 / kVt) - 1.0) + 1e-12 * V0;
    const double expected = std::sqrt(2.0 * kCharge * mean);
    EXPECT_NEAR(hb->points[0][(size_t)source].real(), expected, 1e-6 * expected);
    // Without the pump the density would follow the bias alone, 2 q i(V0):
    // the tone raises the mean by I_0(V1/Vt), about 4 % here.
    EXPECT_GT(expected * expected / (2.0 * kCharge * Is * std::exp(V0 / kVt)), 1.03);
}

} // namespace

namespace {

// The same junction, its current's noise around the carrier (harmonic 1).
// The source passes the noise at W + w_c and at W - w_c unchanged, and the
// shot noise 2 q |i(t)| correlates them through the harmonic of |i| at their
// distance 2 w_c: with c_k the harmonics of |i| as the spectra hold them
// (c_0 the mean, c_k = Is e^(V0/Vt) I_k(V1/Vt) plus the conductance's
// 1e-12 V1/2 at k = 1), C00 = C11 = 2 q c_0 and C10 = 2 q c_2, the carrier is
// c_1 (phase 0 or pi), so phase noise is q (c_0 - c_2) / c_1^2 and AM noise
// 2 q (c_0 + c_2) / c_1^2.
TEST(HbNoiseNetlists, PumpedShotNoiseCorrelatesTheSidebandsOfTheCarrier)
{
    std::vector<TextPlot> plots = run_plots("hb_noise_diode_phase.net");
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(hb, nullptr);
    int pm = column_index(*hb, "v1.i.pnmx"), am = column_index(*hb, "v1.i.anmx");
    ASSERT_GE(pm, 0);
    ASSERT_GE(am, 0);
    const double Is = 1e-14, V0 = 0.5, V1 = 0.05, x = V1 / kVt, scale = Is * std::exp(V0 / kVt);
    const double c0 = scale * std::cyl_bessel_i(0.0, x) - Is + 1e-12 * V0;
    const double c1 = scale * std::cyl_bessel_i(1.0, x) + 1e-12 * V1 / 2.0;
    const double c2 = scale * std::cyl_bessel_i(2.0, x);
    EXPECT_NEAR(hb->points[0][(size_t)pm].real(), 10.0 * std::log10(kCharge * (c0 - c2) / (c1 * c1)), 1e-5);
    EXPECT_NEAR(hb->points[0][(size_t)am].real(), 10.0 * std::log10(2.0 * kCharge * (c0 + c2) / (c1 * c1)), 1e-5);
}

} // namespace

namespace {

// An overflowing noise value is written the rawfile's way (1e300) and named
// in a warning with its noise frequency.
TEST(HbNoiseNetlists, OverflowingNoiseIsNamedWithItsFrequency)
{
    std::string output;
    std::string raw = run_netlist("hb_noise_overflow.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    EXPECT_NE(output.find("HB analysis `hb1': mid.noise is not finite at 10 kHz"), std::string::npos) << output;
    std::vector<TextPlot> plots = text_plots(raw);
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(hb, nullptr);
    int mid = column_index(*hb, "mid.noise");
    ASSERT_GE(mid, 0);
    EXPECT_EQ(hb->points.at(0)[(size_t)mid].real(), 1e300);
}

} // namespace

namespace {

// The rows of the contribution table plotted as `plot` in a text rawfile;
// empty when the plot is missing.
std::vector<ContributionRow> table_rows(const std::string &raw, const std::string &plot)
{
    const std::vector<TextPlot> plots = text_plots(raw);
    const TextPlot *table = plot_titled(plots, plot);
    return table ? contribution_rows(*table) : std::vector<ContributionRow>();
}

// Each resistor's noise current 4kT/R reaches mid through 1/Y, so its
// contribution is sqrt(4kT/R)/|Y| (V/sqrt(Hz)) and the total their rms sum:
// one table per noise frequency, largest first under the total; sorted by
// name and cut 4 dB below the total, r2 (6 dB below at 10 kHz) is left out.
TEST(HbNoiseNetlists, ContributionTablesFollowSortNoiseAndNoiseThresh)
{
    std::string output;
    std::string raw = run_netlist("hb_noise_sort.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    const double r1 = 1e3, r2 = 3e3, C = 1e-9, fourKT = 4.0 * kBoltzmann * 290.0;
    const double frequencies[] = {1e4, 5.05e5, 1e6};
    for (int point = 1; point <= 3; ++point) {
        std::complex<double> Y(1.0 / r1 + 1.0 / r2, kTwoPi * frequencies[point - 1] * C);
        double from_r1 = std::sqrt(fourKT / r1) / std::abs(Y), from_r2 = std::sqrt(fourKT / r2) / std::abs(Y);
        std::vector<ContributionRow> rows = table_rows(raw, "NC hb1[1].mid[" + std::to_string(point) + "]");
        ASSERT_EQ(rows.size(), 3u) << point;
        EXPECT_EQ(rows[0].name, "_total");
        EXPECT_NEAR(rows[0].value, std::hypot(from_r1, from_r2), 1e-9 * from_r1);
        EXPECT_EQ(rows[1].name, "r1");
        EXPECT_EQ(rows[1].type, "R");
        EXPECT_NEAR(rows[1].value, from_r1, 1e-9 * from_r1);
        EXPECT_EQ(rows[2].name, "r2");
        EXPECT_NEAR(rows[2].value, from_r2, 1e-9 * from_r2);
    }
    EXPECT_TRUE(table_rows(raw, "NC hb1[1].mid[4]").empty());
    std::vector<ContributionRow> cut = table_rows(raw, "NC hb2[1].mid[1]");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].name, "_total");
    EXPECT_EQ(cut[1].name, "r1");
}

// A transistor's sources are listed by name under it in harmonic balance as
// in the linear noise analysis: the channel (thermal and flicker noise),
// the drain, source and gate resistances and the shunt, each with the value
// of the linear analysis when nothing is pumped.
TEST(HbNoiseNetlists, TransistorSourcesAreListedAsInTheLinearNoise)
{
    std::string output;
    std::string raw = run_netlist("hb_noise_mosfet_sources.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<ContributionRow> hb = table_rows(raw, "NC hb1[1].d[1]"), ac = table_rows(raw, "NC ac1[1].d[1]");
    ASSERT_FALSE(ac.empty()) << raw;
    ASSERT_EQ(hb.size(), ac.size());
    for (size_t k = 0; k < ac.size(); ++k) {
        EXPECT_EQ(hb[k].name, ac[k].name) << k;
        EXPECT_NEAR(hb[k].value, ac[k].value, 1e-6 * std::fabs(ac[k].value)) << ac[k].name;
    }
    for (const char *source : {"m1.ids", "m1.Rd", "m1.Rs", "m1.Rg", "m1.Rds"})
        EXPECT_NE(std::find_if(hb.begin(), hb.end(), [&](const ContributionRow &row) { return row.name == source; }), hb.end())
            << source;
}

} // namespace

namespace {

// With Y = 1/r1 + 1/r2 + 1/50 at mid, the resistors give 4kT (1/r1 + 1/r2)
// / Y^2, and with the port's termination counted 4kT / Y; a port whose own
// Noise flag is off stays noiseless even when the port noise is asked for.
TEST(HbNoiseNetlists, PortTerminationNoiseCountsWhenAskedFor)
{
    const double G = 1.0 / 1e3 + 1.0 / 3e3, Y = G + 1.0 / 50.0, fourKT = 4.0 * kBoltzmann * 290.0;
    const double with_port = std::sqrt(fourKT / Y), resistors = std::sqrt(fourKT * G) / Y;
    const struct {
        const char *netlist;
        double expected[2];
    } cases[] = {{"hb_noise_port.net", {with_port, resistors}}, {"hb_noise_port_quiet.net", {resistors, resistors}}};
    for (const auto &c : cases) {
        std::vector<TextPlot> plots = run_plots(c.netlist);
        std::vector<const TextPlot *> noise;
        for (const TextPlot &plot : plots)
            if (plot.name.find("HB_NOISE") != std::string::npos)
                noise.push_back(&plot);
        ASSERT_EQ(noise.size(), 2u) << c.netlist;
        for (int i = 0; i < 2; ++i) {
            int mid = column_index(*noise[(size_t)i], "mid.noise");
            ASSERT_GE(mid, 0);
            EXPECT_NEAR(noise[(size_t)i]->points.at(0)[(size_t)mid].real(), c.expected[i], 1e-9 * c.expected[i])
                << c.netlist << " " << i;
        }
    }
}

} // namespace

namespace {

// A transistor stage held at its DC bias alone has constant waveforms: no
// sideband converts into another, each noise source is stationary at its
// bias value, and the spectral noise at every noise frequency must be the
// linear noise analysis's, flicker and burst noise included.
TEST(HbNoiseNetlists, UnpumpedTransistorStagesGiveTheLinearNoise)
{
    struct Case {
        const char *netlist, *outputs[2];
    };
    const Case cases[] = {{"hb_noise_bjt_bias.net", {"c.noise", "vb.i.noise"}},
                          {"hb_noise_jfet_bias.net", {"d.noise", "vdd.i.noise"}},
                          {"hb_noise_mosfet_bias.net", {"d.noise", "vdd.i.noise"}},
                          {"hb_noise_bsim3_bias.net", {"d.noise", "vdd.i.noise"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        std::vector<TextPlot> plots = run_plots(c.netlist);
        const TextPlot *hb = plot_containing(plots, "HB_NOISE");
        const TextPlot *ac = nullptr;
        for (const TextPlot &plot : plots)
            if (&plot != hb && column_index(plot, c.outputs[0]) >= 0)
                ac = &plot;
        ASSERT_NE(hb, nullptr);
        ASSERT_NE(ac, nullptr);
        ASSERT_EQ(hb->points.size(), 6u);
        ASSERT_EQ(ac->points.size(), 6u);
        for (const char *output : c.outputs) {
            int h = column_index(*hb, output), a = column_index(*ac, output);
            ASSERT_GE(h, 0) << output;
            ASSERT_GE(a, 0) << output;
            for (size_t k = 0; k < 6; ++k) {
                EXPECT_NEAR(hb->points[k][0].real(), ac->points[k][0].real(), 1e-6 * ac->points[k][0].real());
                double expected = ac->points[k][(size_t)a].real();
                EXPECT_GT(expected, 0.0) << output << " " << k;
                EXPECT_NEAR(hb->points[k][(size_t)h].real(), expected, 1e-6 * expected) << output << " " << k;
            }
        }
        // Flicker noise shows: the lowest noise frequency is noisier than the
        // highest at the source current, whose shot floor is flat.
        int source = column_index(*hb, c.outputs[1]);
        EXPECT_GT(hb->points[0][(size_t)source].real(), 1.5 * hb->points[3][(size_t)source].real());
    }
}

// The noise of the named outputs at the one noise frequency of a run's
// HB_NOISE plot; NaN for anything missing.
std::vector<double> single_noise_point(const char *netlist, const std::vector<std::string> &outputs)
{
    std::vector<double> values(outputs.size(), std::nan(""));
    std::vector<TextPlot> plots = run_plots(netlist);
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    EXPECT_TRUE(hb && hb->points.size() == 1u) << netlist;
    for (size_t i = 0; hb && hb->points.size() == 1u && i < outputs.size(); ++i)
        if (int at = column_index(*hb, outputs[i]); at >= 0)
            values[i] = hb->points[0][(size_t)at].real();
    return values;
}

// Base and collector held by sources: each junction's shot noise current
// flows back through its own source at its own sideband, so the noise of
// each source current is the modulation's mean 2 q <|i(t)|>. With the
// transport model at qb = 1 and v = V0 + V1 cos(wt), <e^(v/Vt)> =
// e^(V0/Vt) I_0(V1/Vt); the base-collector junction sits at v - Vcc.
// Ib = Is/Bf (e^(vbe/Vt) - 1) + Is/Br (e^(vbc/Vt) - 1),
// Ic = Is (e^(vbe/Vt) - e^(vbc/Vt)) - Is/Br (e^(vbc/Vt) - 1).
// A transistor with its spectral model off sees its bias alone (I_0 -> 1);
// one with its noise off adds nothing to its source's current.
TEST(HbNoiseNetlists, PumpedBipolarShotNoiseIsTheTimeAverageOfItsCurrents)
{
    const std::vector<double> noise = single_noise_point(
        "hb_noise_bjt_pumped.net", {"vb.i.noise", "vcc.i.noise", "vb2.i.noise", "vcc2.i.noise", "vb3.i.noise"});
    const double Is = 1e-16, Bf = 100, Br = 1, V0 = 0.75, V1 = 0.025, Vcc = 3;
    auto shot = [&](double pump) {
        const double ebe = std::exp(V0 / kVt) * pump, ebc = std::exp((V0 - Vcc) / kVt) * pump;
        const double Ib = Is / Bf * (ebe - 1) + Is / Br * (ebc - 1), Ic = Is * (ebe - ebc) - Is / Br * (ebc - 1);
        return std::vector<double>{std::sqrt(2 * kCharge * Ib), std::sqrt(2 * kCharge * Ic)};
    };
    const double pump = std::cyl_bessel_i(0.0, V1 / kVt);
    std::vector<double> expected = shot(pump), bias_alone = shot(1.0);
    expected.insert(expected.end(), bias_alone.begin(), bias_alone.end());
    expected.push_back(0.0);
    ASSERT_EQ(noise.size(), expected.size());
    for (size_t k = 0; k < noise.size(); ++k)
        EXPECT_NEAR(noise[k], expected[k], 1e-6 * expected[k]) << k;
    // The pump raises the mean by I_0(V1/Vt), about 25 %, over the bias alone.
    EXPECT_GT(pump, 1.2);
}

// The same pumped transistor's source currents around the carrier: with c_k
// the harmonics of a junction current as the spectra hold them (for k >= 1
// a Is e^(V0/Vt) I_k(V1/Vt), a = 1/Bf for the base and 1 for the
// collector), its shot noise correlates the sidebands W +- w_c through c_2,
// so phase noise is q (c_0 - c_2) / c_1^2 and AM noise 2 q (c_0 + c_2) /
// c_1^2 in each source's current.
TEST(HbNoiseNetlists, PumpedBipolarShotNoiseCorrelatesTheSidebandsOfTheCarrier)
{
    const std::vector<double> noise = single_noise_point(
        "hb_noise_bjt_phase.net", {"vb.i.pnmx", "vb.i.anmx", "vcc.i.pnmx", "vcc.i.anmx"});
    const double Is = 1e-16, Bf = 100, Br = 1, V0 = 0.75, V1 = 0.025, x = V1 / kVt, scale = Is * std::exp(V0 / kVt);
    // The base-collector junction, V0 - 3 V, adds only its constant -Is/Br to
    // the base current and +Is/Br to the collector current.
    const struct {
        double a, c0;
    } currents[2] = {{1 / Bf, (scale * std::cyl_bessel_i(0.0, x) - Is) / Bf - Is / Br},
                     {1.0, scale * std::cyl_bessel_i(0.0, x) + Is / Br}};
    for (size_t k = 0; k < 2; ++k) {
        const double c0 = currents[k].c0, c1 = currents[k].a * scale * std::cyl_bessel_i(1.0, x);
        const double c2 = currents[k].a * scale * std::cyl_bessel_i(2.0, x);
        EXPECT_NEAR(noise[2 * k], 10.0 * std::log10(kCharge * (c0 - c2) / (c1 * c1)), 1e-5) << k;
        EXPECT_NEAR(noise[2 * k + 1], 10.0 * std::log10(2.0 * kCharge * (c0 + c2) / (c1 * c1)), 1e-5) << k;
    }
}

// Gate and drain swing together with the channel saturated: gm(t) = 2 Beta
// Vgst(t) (1 + Lambda Vds(t)) with Vgst = G0 + G1 cos(wt) and Vds = D0 +
// D1 cos(wt), whose mean is 2 Beta (G0 (1 + Lambda D0) + Lambda G1 D1 / 2)
// (the mean of cos^2 is 1/2 over any uniform sampling of the period too). The
// drain source takes the channel noise at every sideband, so its current's
// noise is (8/3) k T <gm> at 25 C.
TEST(HbNoiseNetlists, PumpedChannelNoiseIsTheTimeAverageOfItsTransconductance)
{
    const double drain = single_noise_point("hb_noise_jfet_pumped.net", {"vd.i.noise"})[0];
    const double Beta = 1e-3, Lambda = 0.1, G0 = -1.0 - (-2.0), G1 = 0.5, D0 = 5, D1 = 2;
    const double mean_gm = 2 * Beta * (G0 * (1 + Lambda * D0) + Lambda * G1 * D1 / 2);
    const double expected = std::sqrt(8.0 / 3.0 * kBoltzmann * 298.15 * mean_gm);
    EXPECT_NEAR(drain, expected, 1e-6 * expected);
    // At its bias alone the channel would give 2 Beta G0 (1 + Lambda D0): the
    // swing adds about 3 %.
    EXPECT_GT(mean_gm / (2 * Beta * G0 * (1 + Lambda * D0)), 1.03);
}

} // namespace

// The adjoint solves of the noise run matrix-free (UseKrylov=yes: GMRES on
// the transposed Jacobian products of the Krylov records, preconditioned by
// the transposed per-sideband factors) against the same circuit solved with
// the block matrix: every column agrees to 1e-6 of its largest magnitude,
// for one output at a time and for the two carrier sidebands of phase noise.
TEST(HbNoiseNetlists, KrylovAdjointSolvesAgreeWithTheDirectSolve)
{
    struct Case {
        const char *direct, *krylov;
    } cases[] = {
        {"hb_noise_diode_series.net", "hb_noise_diode_series_krylov.net"},
        {"hb_noise_diode_phase.net", "hb_noise_diode_phase_krylov.net"},
    };
    for (const Case &c : cases) {
        std::string output;
        std::string raw = run_netlist(c.krylov, &output);
        ASSERT_FALSE(raw.empty()) << output;
        EXPECT_EQ(output.find("only solved to"), std::string::npos) << output;
        std::vector<TextPlot> direct = run_plots(c.direct), krylov = text_plots(raw);
        ASSERT_NE(plot_containing(direct, "HB_NOISE"), nullptr) << c.direct;
        expect_plots_agree(direct, krylov, 1e-6, c.krylov);
    }
}

namespace {

// Noise figure and temperature of output port 2 in the HB_NOISE plot of a
// run, with all it printed.
struct PortFigures {
    double nf[2] = {std::nan(""), std::nan("")}, te[2] = {std::nan(""), std::nan("")};
    // The two-port noise parameters, NaN when not written.
    std::complex<double> sopt{std::nan(""), std::nan("")};
    double rn = std::nan(""), nfmin = std::nan("");
    std::string output;
};

PortFigures port_figures(const char *netlist)
{
    PortFigures figures;
    std::string raw = run_netlist(netlist, &figures.output);
    EXPECT_FALSE(raw.empty()) << figures.output;
    std::vector<TextPlot> plots = text_plots(raw);
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    EXPECT_TRUE(hb && hb->points.size() == 1u) << netlist;
    for (int k = 0; hb && hb->points.size() == 1u && k < 2; ++k) {
        std::string index = "[" + std::to_string(k + 1) + "]";
        if (int at = column_index(*hb, "nf" + index); at >= 0)
            figures.nf[k] = hb->points[0][(size_t)at].real();
        if (int at = column_index(*hb, "te" + index); at >= 0)
            figures.te[k] = hb->points[0][(size_t)at].real();
    }
    if (hb && hb->points.size() == 1u) {
        if (int at = column_index(*hb, "Sopt"); at >= 0)
            figures.sopt = hb->points[0][(size_t)at];
        if (int at = column_index(*hb, "Rn"); at >= 0)
            figures.rn = hb->points[0][(size_t)at].real();
        if (int at = column_index(*hb, "NFmin"); at >= 0)
            figures.nfmin = hb->points[0][(size_t)at].real();
    }
    return figures;
}

// A passive network at 290 K between a source and a load has the noise
// factor 1/G_A (its available gain). A series R between 50 Ohm ports: G_A =
// 50/(50 + R), F = 1 + R/50. A matched T pad of voltage ratio K: F = K^2,
// the loss. Port 1 is the input, port 2 the output (given on the pad, taken
// by default with their warnings on the series resistor); port 1 as an
// output is not asked for and stays 0. At 25 C the resistor's noise is
// 298.15/290 times larger against the same k T0 of the source, F = 1 +
// (R/50) (298.15/290), and the run warns that loss and figure disagree.
TEST(HbNoiseNetlists, PassiveTwoPortNoiseFigureIsItsLoss)
{
    const struct {
        const char *netlist;
        double F;
        bool defaults, warm;
    } cases[] = {{"hb_noise_nf_series.net", 1.0 + 30.0 / 50.0, true, false},
                 {"hb_noise_nf_pad.net", 4.0, false, false},
                 {"hb_noise_nf_series_warm.net", 1.0 + 30.0 / 50.0 * 298.15 / 290.0, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.netlist);
        PortFigures figures = port_figures(c.netlist);
        EXPECT_NEAR(figures.nf[1], 10.0 * std::log10(c.F), 1e-9);
        EXPECT_NEAR(figures.te[1], (c.F - 1.0) * 290.0, 1e-7);
        EXPECT_EQ(figures.nf[0], 0.0);
        EXPECT_EQ(figures.te[0], 0.0);
        const char *defaults[] = {"    The Noise Input Port was not specified for computing noise figure.\n"
                                  "    It will default to port 1.",
                                  "    The Noise Output Port was not specified for computing noise figure.\n"
                                  "    It will default to port 2."};
        for (const char *text : defaults)
            EXPECT_EQ(figures.output.find(text) != std::string::npos, c.defaults) << figures.output;
        const char *temperature = "    The global circuit temperature and the IEEE standard noise temperature\n"
                                  "    (290 Kelvin) do not agree in the spectral noise analysis `hb1'.";
        EXPECT_EQ(figures.output.find(temperature) != std::string::npos, c.warm) << figures.output;
    }
}

// With SortNoise the output port gets its contribution table: the series
// resistor's noise voltage sqrt(4kT 30) reaches port 2 divided by 50/130;
// port 1, not an output, gets none.
TEST(HbNoiseNetlists, OutputPortContributionTable)
{
    std::string output;
    std::string raw = run_netlist("hb_noise_nf_table.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    const double expected = std::sqrt(4.0 * kBoltzmann * 290.0 * 30.0) * 50.0 / 130.0;
    std::vector<ContributionRow> rows = table_rows(raw, "NC hb1[1].port2[1]");
    ASSERT_EQ(rows.size(), 2u) << raw;
    EXPECT_EQ(rows[0].name, "_total");
    EXPECT_NEAR(rows[0].value, expected, 1e-9 * expected);
    EXPECT_EQ(rows[1].name, "r1");
    EXPECT_EQ(rows[1].type, "R");
    EXPECT_NEAR(rows[1].value, expected, 1e-9 * expected);
    EXPECT_TRUE(table_rows(raw, "NC hb1[1].port1[1]").empty());
}

// The two-port noise parameters (NoisyTwoPort) of the passive networks. A
// series R is a noise voltage 4kTR alone: Rn = R, an open source is
// optimal (Sopt = 1) with F_min = 1. The matched pad (S11 = 0, S21 = 1/2)
// has G_A = (1/4)(1 - |Gs|^2)/(1 - |Gs|^2/16), so F = 1/G_A = 4 + (15/4)
// |Gs|^2/(1 - |Gs|^2) = F_min + 4 (Rn/50) |Gs - Sopt|^2/((1 - |Gs|^2)
// |1 + Sopt|^2): Sopt = 0, F_min = 4, Rn = 50 (15/16).
TEST(HbNoiseNetlists, PassiveTwoPortNoiseParameters)
{
    const struct {
        const char *netlist;
        std::complex<double> sopt;
        double nfmin, rn;
    } cases[] = {{"hb_noise_nf_series_warm.net", 1.0, 0.0, 30.0 * 298.15 / 290.0},
                 {"hb_noise_nf_pad.net", 0.0, 10.0 * std::log10(4.0), 50.0 * 15.0 / 16.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.netlist);
        PortFigures figures = port_figures(c.netlist);
        EXPECT_NEAR(std::abs(figures.sopt - c.sopt), 0.0, 1e-6);
        EXPECT_NEAR(figures.nfmin, c.nfmin, 1e-6);
        EXPECT_NEAR(figures.rn, c.rn, 1e-6 * c.rn);
    }
}

// Gaussian elimination with partial pivoting: the solution of A x = b.
std::vector<std::complex<double>> solve_dense(std::vector<std::vector<std::complex<double>>> A,
                                              std::vector<std::complex<double>> b)
{
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::abs(A[r][c]) > std::abs(A[pivot][c]))
                pivot = r;
        std::swap(A[c], A[pivot]);
        std::swap(b[c], b[pivot]);
        for (size_t r = c + 1; r < n; ++r) {
            std::complex<double> m = A[r][c] / A[c][c];
            for (size_t k = c; k < n; ++k)
                A[r][k] -= m * A[c][k];
            b[r] -= m * b[c];
        }
    }
    std::vector<std::complex<double>> x(n);
    for (size_t r = n; r-- > 0;) {
        std::complex<double> sum = b[r];
        for (size_t k = r + 1; k < n; ++k)
            sum -= A[r][k] * x[k];
        x[r] = sum / A[r][r];
    }
    return x;
}

// The balanced diode pair holds m at 0 V, each diode across v(t) = V0 + V1
// cos(w1 t): small-signal, m sees the pumped conductance g(t) = 2 (Is/Vt
// e^(v/Vt) + 1 pS) to ground besides the two 50 Ohm ports (Gp = 1/25). At
// the sidebands W + k w1 (k = -15..15, the run's Order) the nodal equation
// is Gp V_k + sum_l g_(k-l) V_l = I_k, with g_m = 2 Is/Vt e^(V0/Vt)
// I_m(V1/Vt) (+ 2 pS at m = 0); Z is its inverse. RF in at port 1 at
// w1 + W (k = 1), its Norton current 2a/sqrt(50): S21 = 2 Z_01 / 50 at the
// IF, k = 0. Each diode's shot noise 2q|i(t)| correlates its sidebands as
// 2q c_(k-l), c_m the Fourier coefficients of i(t) = Is (e^(v/Vt) - 1) + 1 pS
// v; the two diodes are independent, so the IF noise voltage density is N =
// 2 sum_kl Z_0k conj(Z_0l) 2q c_(k-l). The ports are the input and the
// output, whose terminations do not count: F = 1 + N/50 / (k T0 |S21|^2).
// Without capacitance nothing depends on W: at both noise frequencies of the
// sweep, with the input frequency following as 1 MHz + noisefreq, the
// figure is the same.
TEST(HbNoiseNetlists, PumpedDiodeMixerNoiseFigureFromItsConversionMatrix)
{
    std::string output;
    std::string raw = run_netlist("hb_noise_nf_mixer.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<TextPlot> plots = text_plots(raw);
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(hb, nullptr);
    ASSERT_EQ(hb->points.size(), 2u);
    EXPECT_EQ(output.find("does not mix"), std::string::npos) << output;
    const double Vt = kBoltzmann * 290.0 / kCharge, Is = 1e-12, V0 = 0.4, V1 = 0.1, x = V1 / Vt;
    const double scale = Is * std::exp(V0 / Vt), Gp = 2.0 / 50.0, kT0 = kBoltzmann * 290.0;
    const int K = 15, n = 2 * K + 1;
    auto g = [&](int m) { return 2.0 * scale / Vt * std::cyl_bessel_i((double)std::abs(m), x) + (m ? 0.0 : 2e-12); };
    auto c = [&](int m) {
        double value = scale * std::cyl_bessel_i((double)std::abs(m), x);
        if (m == 0)
            value += -Is + 1e-12 * V0;
        if (std::abs(m) == 1)
            value += 1e-12 * V1 / 2.0;
        return value;
    };
    std::vector<std::vector<std::complex<double>>> A((size_t)n, std::vector<std::complex<double>>((size_t)n));
    for (int k = -K; k <= K; ++k)
        for (int l = -K; l <= K; ++l)
            A[(size_t)(k + K)][(size_t)(l + K)] = g(k - l) + (k == l ? Gp : 0.0);
    // Row 0 of Z through the transpose (A is symmetric): Z_0l = (A^-1 e_0)_l.
    std::vector<std::complex<double>> e0((size_t)n);
    e0[(size_t)K] = 1.0;
    std::vector<std::complex<double>> Z0 = solve_dense(A, e0);
    const std::complex<double> S21 = 2.0 * Z0[(size_t)(K + 1)] / 50.0;
    double N = 0.0;
    for (int k = -K; k <= K; ++k)
        for (int l = -K; l <= K; ++l)
            N += 2.0 * (Z0[(size_t)(k + K)] * std::conj(Z0[(size_t)(l + K)])).real() * 2.0 * kCharge * c(k - l);
    const double F = 1.0 + N / 50.0 / (kT0 * std::norm(S21));
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(hb->points[k][0].real(), 1e5 * (double)(k + 1), 1e-6);
        EXPECT_NEAR(hb->points[k][(size_t)column_index(*hb, "nf[2]")].real(), 10.0 * std::log10(F), 1e-6) << k;
        EXPECT_NEAR(hb->points[k][(size_t)column_index(*hb, "te[2]")].real(), (F - 1.0) * 290.0,
                    1e-6 * (F - 1.0) * 290.0)
            << k;
    }
    // StatusLevel 4 prints the figure and the conversion gain from port 1 to
    // port 2, each with six digits.
    size_t at = output.find("    Noise Freq = 100000Hz,  NF[2] = ");
    ASSERT_NE(at, std::string::npos) << output;
    double printed_nf = 0.0, printed_gain = 0.0;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "    Noise Freq = 100000Hz,  NF[2] = %lfdB,  Conv Gain = %lfdB",
                          &printed_nf, &printed_gain),
              2)
        << output.substr(at, 120);
    EXPECT_NEAR(printed_nf, 10.0 * std::log10(F), 1e-5 * std::fabs(printed_nf));
    EXPECT_NEAR(printed_gain, 10.0 * std::log10(std::norm(S21)), 1e-5 * std::fabs(printed_gain));
    // The pump converts: a loss of a few dB to tens, not the through path.
    EXPECT_LT(std::abs(S21), 0.9);
    EXPECT_GT(std::abs(S21), 0.01);
}

} // namespace

namespace {

// The plot of one controller: named "<controller> <analysis title> <file>".
const TextPlot *controller_plot(const std::vector<TextPlot> &plots, const std::string &controller)
{
    for (const TextPlot &plot : plots)
        if (plot.name.find_first_not_of(' ') == plot.name.find(controller + " "))
            return &plot;
    return nullptr;
}

double at_column(const TextPlot &plot, size_t point, const std::string &name)
{
    int at = column_index(plot, name);
    EXPECT_GE(at, 0) << name;
    return at >= 0 && point < plot.points.size() ? plot.points[point][(size_t)at].real() : std::nan("");
}

// The Noisecons named by one analysis run in turn, each in its own plot. The
// circuit is linear, so every noise is stationary thermal noise: at mid
// S(f) = 4kT Re(1/Y(f)), Y = 1/r1 + 1/r2 + j 2 pi f C; at a 4kT (100 ||
// 100); in the source current the noise of r1 less the part mid sends back
// through it, plus 4kT/200 from the second divider; a and mid are
// independent, so the difference carries S_a + S_mid. nc3's carrier (the
// 7th harmonic of an Order 3 analysis) is not in the spectrum: it is
// skipped with its warning and the others still run. Around the 100 kHz
// carrier, PhaseNoise 2 writes the noise at the upper sideband fc + f at
// each offset f and, mirrored at -f, the noise at the lower sideband fc - f,
// so the plot runs from -f3 to f3 with the noise at fc + offset throughout;
// PhaseNoise 3 the same against fc + offset; PhaseNoise 4 a single point at
// the carrier, the flat noise at a integrated over the 20 kHz band:
// sqrt(S_a B). A PhaseNoise mode outside 0 to 4 (nc8) is skipped with a
// warning.
TEST(HbNoiseNetlists, NoiseconControllersRunInTurn)
{
    std::string output;
    std::string raw = run_netlist("hb_noise_noisecon.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<TextPlot> plots = text_plots(raw);
    const double r1 = 1e3, r2 = 3e3, C = 1e-9, fourKT = 4.0 * kBoltzmann * 290.0, fc = 1e5;
    auto S_mid = [&](double f) {
        return fourKT * (1.0 / std::complex<double>(1.0 / r1 + 1.0 / r2, kTwoPi * std::fabs(f) * C)).real();
    };
    auto S_source = [&](double f) {
        std::complex<double> Y(1.0 / r1 + 1.0 / r2, kTwoPi * f * C);
        return fourKT / r1 * std::norm(1.0 - 1.0 / (r1 * Y)) + fourKT / r2 * std::norm(1.0 / (r1 * Y)) +
               fourKT / 200.0;
    };
    const double S_a = fourKT * 50.0, offsets[] = {1e4, 2e4, 3e4};

    const TextPlot *nc1 = controller_plot(plots, "nc1");
    ASSERT_NE(nc1, nullptr);
    ASSERT_EQ(nc1->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(at_column(*nc1, k, "mid.noise"), std::sqrt(S_mid(offsets[k])), 1e-9 * std::sqrt(S_mid(1e4)));
        EXPECT_NEAR(at_column(*nc1, k, "v1.i.noise"), std::sqrt(S_source(offsets[k])),
                    1e-9 * std::sqrt(S_source(1e4)));
    }

    const TextPlot *nc2 = controller_plot(plots, "nc2");
    ASSERT_NE(nc2, nullptr);
    ASSERT_EQ(nc2->points.size(), 1u);
    EXPECT_NEAR(nc2->points[0][0].real(), 2e4, 1e-9);
    EXPECT_EQ(at_column(*nc2, 0, "in.noise"), 0.0);
    const struct {
        const char *name;
        double density;
    } all_nodes[] = {{"a.noise", S_a},
                     {"mid.noise", S_mid(2e4)},
                     {"a_minus_mid.noise", S_a + S_mid(2e4)},
                     {"v1.i.noise", S_source(2e4)}};
    for (const auto &node : all_nodes)
        EXPECT_NEAR(at_column(*nc2, 0, node.name), std::sqrt(node.density), 1e-9 * std::sqrt(node.density))
            << node.name;
    EXPECT_NE(output.find("with NoiseNode=*, the simulator will compute the noise at all\n"
                          "    4 named nodes and branches"),
              std::string::npos)
        << output;

    EXPECT_EQ(controller_plot(plots, "nc3"), nullptr);
    EXPECT_NE(output.find("    The carrier indices specified in Noisecon `nc3' are not valid\n"
                          "    and do not correspond to a valid large signal mixing term in\n"
                          "    the analysis. This noise analysis will be skipped.\n"),
              std::string::npos)
        << output;

    for (const char *name : {"nc4", "nc5"}) {
        SCOPED_TRACE(name);
        const TextPlot *plot = controller_plot(plots, name);
        ASSERT_NE(plot, nullptr);
        ASSERT_EQ(plot->points.size(), 6u);
        const double shift = std::string(name) == "nc5" ? fc : 0.0;
        for (size_t k = 0; k < 6; ++k) {
            // Points -f3, -f2, -f1, f1, f2, f3.
            double offset = k < 3 ? -offsets[2 - k] : offsets[k - 3];
            EXPECT_NEAR(plot->points[k][0].real(), shift + offset, 1e-6);
            EXPECT_NEAR(at_column(*plot, k, "mid.noise"), std::sqrt(S_mid(fc + offset)), 1e-9 * std::sqrt(S_mid(0)));
        }
    }

    const TextPlot *nc6 = controller_plot(plots, "nc6");
    ASSERT_NE(nc6, nullptr);
    ASSERT_EQ(nc6->points.size(), 1u);
    EXPECT_NEAR(nc6->points[0][0].real(), fc, 1e-6);
    EXPECT_NEAR(at_column(*nc6, 0, "a.noise"), std::sqrt(S_a * 2e4), 1e-9 * std::sqrt(S_a * 2e4));

    // nc7 asks for a carrier at 240 kHz: the nearest large-signal frequency,
    // 200 kHz, is taken with a warning (farther than a tenth of 100 kHz).
    // The linear circuit has nothing at the second harmonic, and a zero
    // carrier gives -300 dB for both densities.
    EXPECT_NE(output.find("    The requested carrier frequency 240 kHz in Noisecon `nc7' is not close\n"
                          "    to the actual selected large signal frequency 200 kHz."),
              std::string::npos)
        << output;
    const TextPlot *nc7 = controller_plot(plots, "nc7");
    ASSERT_NE(nc7, nullptr);
    ASSERT_EQ(nc7->points.size(), 1u);
    EXPECT_EQ(at_column(*nc7, 0, "mid.pnmx"), -300.0);
    EXPECT_EQ(at_column(*nc7, 0, "mid.anmx"), -300.0);

    EXPECT_EQ(controller_plot(plots, "nc8"), nullptr);
    EXPECT_NE(output.find("    PhaseNoise=7 in Noisecon `nc8' is not one of 0 to 4.\n"), std::string::npos) << output;
}

} // namespace

// Without a pump the spectral noise is the linear noise: the noise figure
// and temperature of port 2 and the two-port parameters equal the
// S-parameter noise analysis's at every noise frequency of a frequency-
// dependent two-port.
TEST(HbNoiseNetlists, UnpumpedPortNoiseEqualsTheLinearNoiseAnalysis)
{
    std::vector<TextPlot> plots = run_plots("hb_noise_nf_linear.net");
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    const TextPlot *sp = plot_containing(plots, "SP sp1");
    ASSERT_NE(hb, nullptr);
    ASSERT_NE(sp, nullptr);
    ASSERT_EQ(hb->points.size(), 3u);
    ASSERT_EQ(sp->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(hb->points[k][0].real(), sp->points[k][0].real(), 1e-6);
        for (const char *name : {"nf[2]", "te[2]", "NFmin", "Rn", "Sopt"}) {
            std::complex<double> linear = sp->points[k][(size_t)column_index(*sp, name)];
            ASSERT_GE(column_index(*hb, name), 0) << name;
            EXPECT_NEAR(std::abs(hb->points[k][(size_t)column_index(*hb, name)] - linear), 0.0, 1e-9 * std::abs(linear))
                << name << " at " << sp->points[k][0].real();
        }
        // The capacitor across the input moves the source the resistors see:
        // the figure climbs with frequency.
        if (k > 0) {
            EXPECT_GT(hb->points[k][(size_t)column_index(*hb, "nf[2]")].real(),
                      hb->points[k - 1][(size_t)column_index(*hb, "nf[2]")].real());
        }
    }
}

// The amplifiers of the linear noise test (NoiseNetlists.
// AmplifierNoiseFigureAndTwoPortData) under a tone: linear, so at every
// noise frequency the source resistor's noise reaches the output as 5 e, the
// load's noise current sees 25 Ohm, and the amplifier adds its output wave
// |S21|^2 k T0 (F - 1) (sqrt 50 times it in volts), or with two-port data
// the input wave k (Tmin + t |Sopt|^2), t = 1160 Rn/(|1 + Sopt|^2 50),
// through S21. Over 1 MHz.
TEST(HbNoiseNetlists, AmplifierNoiseIsItsLinearNoiseAtEveryNoiseFrequency)
{
    std::vector<TextPlot> plots = run_plots("hb_noise_amplifier.net");
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(hb, nullptr);
    int out = column_index(*hb, "out.noise"), out2 = column_index(*hb, "out2.noise");
    ASSERT_GE(out, 0);
    ASSERT_GE(out2, 0);
    const double B = 1e6, kT = kBoltzmann * 290.0;
    const double resistors = 25 * 4 * kT * 50 + 625 * 4 * kT / 50;
    const double figure = 50 * 100 * kT * (std::pow(10.0, 0.3) - 1);
    const double t_min = (std::pow(10.0, 0.1) - 1) * 290, t = 1160 * 20.0 / (1.44 * 50);
    const double two_port = 50 * 100 * kBoltzmann * (t_min + t * 0.04);
    ASSERT_EQ(hb->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const double first = std::sqrt(B * (resistors + figure)), second = std::sqrt(B * (resistors + two_port));
        EXPECT_NEAR(hb->points[k][(size_t)out].real(), first, 1e-9 * first) << k;
        EXPECT_NEAR(hb->points[k][(size_t)out2].real(), second, 1e-9 * second) << k;
    }
}
