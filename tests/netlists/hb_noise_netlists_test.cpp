// Spectral noise of harmonic-balance runs read back from their text
// rawfiles: a linear circuit against the thermal noise of its nodal
// equations and the linear noise analysis, and a pumped junction against the
// time average of its shot noise, and transistor stages against the linear
// noise analysis at their bias and the time averages of their pumped sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kBoltzmann = 1.380658e-23, kCharge = 1.60217733e-19, kTwoPi = 6.283185307179586;

const TextPlot *plot_containing(const std::vector<TextPlot> &plots, const std::string &text)
{
    for (const TextPlot &plot : plots)
        if (plot.name.find(text) != std::string::npos)
            return &plot;
    return nullptr;
}

// The plots of a run that must finish (empty when it did not).
std::vector<TextPlot> run_plots(const char *netlist)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    EXPECT_FALSE(raw.empty()) << output;
    return text_plots(raw);
}

int column(const TextPlot &plot, const std::string &name)
{
    for (size_t i = 0; i < plot.names.size(); ++i)
        if (plot.names[i] == name)
            return (int)i;
    return -1;
}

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
    int mid = column(*hb, "mid.noise"), source = column(*hb, "v1.i.noise");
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
        if (column(plot, "mid.noise") >= 0 && &plot != hb)
            ac = &plot;
    ASSERT_NE(ac, nullptr);
    ASSERT_EQ(ac->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(hb->points[k][(size_t)mid].real(), ac->points[k][(size_t)column(*ac, "mid.noise")].real(),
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
    int pm = column(*hb, "mid.pnmx"), am = column(*hb, "mid.anmx");
    ASSERT_GE(pm, 0);
    ASSERT_GE(am, 0);
    EXPECT_LT(column(*hb, "mid.noise"), 0); // phase-noise runs write only the phase-noise slots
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
    int source = column(*hb, "v1.i.noise");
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
    int pm = column(*hb, "v1.i.pnmx"), am = column(*hb, "v1.i.anmx");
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
    int mid = column(*hb, "mid.noise");
    ASSERT_GE(mid, 0);
    EXPECT_EQ(hb->points.at(0)[(size_t)mid].real(), 1e300);
}

} // namespace

namespace {

struct TableRow {
    std::string name, type;
    double value;
};

// The rows of the contribution table plotted as `plot` in a text rawfile:
// after "Values:", per row the index with the quoted name, the quoted type
// and the value, each on its own line. Empty when the plot is missing.
std::vector<TableRow> table_rows(const std::string &raw, const std::string &plot)
{
    std::vector<TableRow> rows;
    size_t at = raw.find("Plotname: " + plot + "\n");
    if (at == std::string::npos)
        return rows;
    at = raw.find("Values:\n", at);
    std::istringstream lines(raw.substr(at + 8));
    std::string line;
    auto unquote = [](const std::string &text) {
        size_t a = text.find('"'), b = text.rfind('"');
        return a == std::string::npos || b <= a ? std::string() : text.substr(a + 1, b - a - 1);
    };
    while (std::getline(lines, line) && line != "#") {
        TableRow row;
        row.name = unquote(line);
        std::getline(lines, line);
        row.type = unquote(line);
        std::getline(lines, line);
        row.value = std::stod(line);
        rows.push_back(row);
    }
    return rows;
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
        std::vector<TableRow> rows = table_rows(raw, "NC hb1[1].mid[" + std::to_string(point) + "]");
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
    std::vector<TableRow> cut = table_rows(raw, "NC hb2[1].mid[1]");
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
    std::vector<TableRow> hb = table_rows(raw, "NC hb1[1].d[1]"), ac = table_rows(raw, "NC ac1[1].d[1]");
    ASSERT_FALSE(ac.empty()) << raw;
    ASSERT_EQ(hb.size(), ac.size());
    for (size_t k = 0; k < ac.size(); ++k) {
        EXPECT_EQ(hb[k].name, ac[k].name) << k;
        EXPECT_NEAR(hb[k].value, ac[k].value, 1e-6 * std::fabs(ac[k].value)) << ac[k].name;
    }
    for (const char *source : {"m1.ids", "m1.Rd", "m1.Rs", "m1.Rg", "m1.Rds"})
        EXPECT_NE(std::find_if(hb.begin(), hb.end(), [&](const TableRow &row) { return row.name == source; }), hb.end())
            << source;
}

} // namespace

namespace {

// With Y = 1/r1 + 1/r2 + 1/50 at mid, the resistors give 4kT (1/r1 + 1/r2)
// / Y^2, and with the port's termination counted 4kT / Y.
TEST(HbNoiseNetlists, PortTerminationNoiseCountsWhenAskedFor)
{
    std::vector<TextPlot> plots = run_plots("hb_noise_port.net");
    std::vector<const TextPlot *> noise;
    for (const TextPlot &plot : plots)
        if (plot.name.find("HB_NOISE") != std::string::npos)
            noise.push_back(&plot);
    ASSERT_EQ(noise.size(), 2u);
    const double G = 1.0 / 1e3 + 1.0 / 3e3, Y = G + 1.0 / 50.0, fourKT = 4.0 * kBoltzmann * 290.0;
    const double expected[2] = {std::sqrt(fourKT / Y), std::sqrt(fourKT * G) / Y};
    for (int i = 0; i < 2; ++i) {
        int mid = column(*noise[(size_t)i], "mid.noise");
        ASSERT_GE(mid, 0);
        EXPECT_NEAR(noise[(size_t)i]->points.at(0)[(size_t)mid].real(), expected[i], 1e-9 * expected[i]) << i;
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
            if (&plot != hb && column(plot, c.outputs[0]) >= 0)
                ac = &plot;
        ASSERT_NE(hb, nullptr);
        ASSERT_NE(ac, nullptr);
        ASSERT_EQ(hb->points.size(), 6u);
        ASSERT_EQ(ac->points.size(), 6u);
        for (const char *output : c.outputs) {
            int h = column(*hb, output), a = column(*ac, output);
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
        int source = column(*hb, c.outputs[1]);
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
        if (int at = column(*hb, outputs[i]); at >= 0)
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

// A noisy kind without the models of a pumped circuit would be left out of
// its noise: the run ends with an error naming the instance instead. (Every
// noisy kind with a harmonic-balance load now has a spectral-noise model, so
// the system amplifier, which has neither, is refused at the load.)
TEST(HbNoiseNetlists, NoisyKindWithoutASpectralModelIsRefusedByName)
{
    NetlistRun run;
    run_netlist("hb_noise_refused.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("instance `amp1' has no harmonic-balance model in this build."), std::string::npos)
        << run.out;
}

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
