// Whole runs of the board family's pin connector. Its pins are coupled
// lines of one pin-field cross-section: P pins a pitch p1 apart in each of
// R rows a pitch p2 apart, each row on its own layer, blank layers above
// and below, the rows' outer dielectric (G +- T)/2 with G = M1 - (R - 1) p2.
// The test builds that cross-section itself, takes the per-length matrices
// from the cross-section solver, and forms the connector's 2n-port from the
// coupled-line sections the connector kind stands for: S = 2g P Yt^-1 P^T
// - I, with Yt the nodal admittance of the sections plus g = 1/50 S per
// port on its node (P: each port on its node). A single lossless pin is a
// quasi-TEM line of the solver's C and C0 (per length, over eps0): Z0 =
// eta0 / sqrt(C C0) and theta = w sqrt(C / C0) H1 / c, so S11 = j (z -
// 1/z) sin(theta) / Dn and S21 = 2 / Dn, Dn = 2 cos(theta) + j (z + 1/z)
// sin(theta), z = Z0 / 50; with the line conversion's eta0 = 376.7303664
// ohm and c = 3e8 m/s.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "pcb_run.h"
#include "s_run.h"
#include "xsec/dense.h"
#include "xsec/xsec.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kLight = 3e8;
constexpr double kEta0 = 376.7303664;

// The connector's dimensions: pins 0.6 mm wide and 0.2 mm thick, 2.54 mm
// apart in a row (first cross-section; the second at the row pitch),
// rows 2.54 mm apart, the field 6 mm high; straight sections 10 mm and
// 4 mm, the male right-angle's straight part 3 mm.
struct Field {
    double w[2] = {0.6e-3, 0.5e-3}, t[2] = {0.2e-3, 0.1e-3}, er[2] = {4.0, 3.0};
    double p1 = 2.54e-3, p2 = 2.54e-3, M1 = 6e-3, M2 = 3e-3, H1 = 10e-3, H2 = 4e-3;
};

std::string number(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", x);
    return text;
}

std::string substrate(const Field &f, int kind, int layers)
{
    return "model pins Substrate N=" + std::to_string(layers) + " Rough=" + std::to_string(kind) +
           " Cond=1e21 TanD=0 Mur[1]=" + number(f.M1) + " Mur[2]=" + number(f.M2) + " H[1]=" + number(f.H1) +
           " H[2]=" + number(f.H2) + " Er[1]=" + number(f.er[0]) + " Er[2]=" + number(f.er[1]) +
           " T[1]=" + number(f.t[0]) + " T[2]=" + number(f.t[1]) + " Hu[1]=" + number(f.w[0]) +
           " Hu[2]=" + number(f.w[1]) + " Hl[1]=" + number(f.p1) + " Hl[2]=" + number(f.p2) + "\n";
}

// The pin field of cross-section s (0 or 1) on a board of L layers.
xsec::LineParameters pin_field(const Field &f, int P, int R, int s, int L)
{
    xsec::BoardStack b;
    const double q = s == 0 ? f.p1 : f.p2, G = f.M1 - (R - 1) * f.p2;
    b.type.assign(L, 2);
    b.type[0] = b.type[L - 1] = 0;
    b.thickness.assign(L, f.t[s]);
    b.conductivity.assign(L, 1e21);
    b.er.assign(L - 1, f.er[s]);
    b.tan_delta.assign(L - 1, 0.0);
    b.mur.assign(L - 1, 1.0);
    b.h.assign(L - 1, f.p2);
    b.h[0] = (G + f.t[s]) / 2;
    b.h[L - 2] = (G - f.t[s]) / 2;
    double x = 0.0;
    for (int r = 0; r < R; ++r)
        for (int j = 0; j < P; ++j) {
            // Each pin at its place: the gap from the previous pin's right
            // edge to this pin's left edge.
            const double left = j * q;
            if (r * P + j > 0)
                b.spacing.push_back(left - x);
            b.width.push_back(f.w[s]);
            b.layer.push_back(r + 2);
            x = left + f.w[s];
        }
    b.spacing.push_back(0.0);
    xsec::LineParameters lines;
    xsec::SolverReport report;
    EXPECT_EQ(xsec::XSV2_FOR_PCB(b, &lines, &report), 0) << report.error;
    return lines;
}

// Lines first..first+count-1 of a set.
xsec::LineParameters rows_of(const xsec::LineParameters &all, int first, int count)
{
    xsec::LineParameters part;
    part.n = count;
    const int n = all.n;
    auto take = [&](const std::vector<double> &from, size_t offset) {
        std::vector<double> to;
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j)
                to.push_back(from[offset + static_cast<size_t>(first + i) * n + first + j]);
        return to;
    };
    part.C = take(all.C, 0);
    part.C0 = take(all.C0, 0);
    part.G = take(all.G, 0);
    part.R = take(all.R, 0);
    const std::vector<double> dc = take(all.R, static_cast<size_t>(n) * n);
    part.R.insert(part.R.end(), dc.begin(), dc.end());
    part.Fs.assign(all.Fs.begin() + first, all.Fs.begin() + first + count);
    return part;
}

struct Network {
    int nodes = 0;
    std::vector<std::vector<Cx>> Y;
    std::vector<int> ports;
    explicit Network(int count) : nodes(count), Y(count, std::vector<Cx>(count, 0.0)) {}
    // A section from near nodes a.. to far nodes b.. (1-based).
    void section(const xsec::LineParameters &lines, double length, double f, int a, int b)
    {
        std::vector<Cx> y;
        xsec::SolverReport report;
        ASSERT_EQ(xsec::XSV2_RLGCtoY_for_PCB(lines, length, f, false, &y, &report), 0);
        const int m = 2 * lines.n;
        auto node = [&](int k) { return k < lines.n ? a + k - 1 : b + k - lines.n - 1; };
        for (int i = 0; i < m; ++i)
            for (int k = 0; k < m; ++k)
                Y[node(i)][node(k)] += y[static_cast<size_t>(i) * m + k];
    }
    Cx S(int i, int j) const // 1-based ports
    {
        const int p = static_cast<int>(ports.size());
        xsec::ComplexMatrix Yt(nodes), inverse;
        for (int r = 0; r < nodes; ++r)
            for (int c = 0; c < nodes; ++c)
                Yt(r, c) = Y[r][c];
        for (int k = 0; k < p; ++k)
            Yt(ports[k] - 1, ports[k] - 1) += 1.0 / 50;
        EXPECT_TRUE(xsec::Cmatrix_inversion(Yt, &inverse));
        return 2.0 / 50 * inverse(ports[i - 1] - 1, ports[j - 1] - 1) - (i == j ? 1.0 : 0.0);
    }
};

const double kFrequencies[] = {1e9, 3e9, 6e9};

std::string sweep()
{
    return "SweepPlan:lin Start=1e9 Stop=6e9 Lin=6\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\"\n";
}

// Our run's S at 1, 3 and 6 GHz against the network's, every entry.
void expect_network(const std::string &text, int ports, const std::vector<Network> &expected, double tolerance)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 6u) << run.out;
    for (size_t k = 0; k < expected.size(); ++k) {
        const size_t at = static_cast<size_t>(std::lround(kFrequencies[k] / 1e9)) - 1;
        for (int i = 1; i <= ports; ++i)
            for (int j = 1; j <= ports; ++j)
                EXPECT_LE(std::abs(matrix_entry(names, points[at], "S", i, j) - expected[k].S(i, j)), tolerance)
                    << "f " << kFrequencies[k] << " S" << i << "," << j;
    }
}

std::string terminals(int count)
{
    std::string text;
    for (int k = 1; k <= count; ++k)
        text += " " + std::to_string(k);
    return text;
}

// One pin straight through is the lossless line of its length; its S at
// three frequencies in closed form.
TEST(PcbConnector, OnePinIsTheLineOfItsLength)
{
    const Field f;
    const xsec::LineParameters pin = pin_field(f, 1, 1, 0, 3);
    ASSERT_EQ(pin.n, 1);
    // Air above the field's open top: the effective permittivity lies
    // between 1 and the dielectric's 4.
    const double eeff = pin.C[0] / pin.C0[0];
    ASSERT_GT(eeff, 1.2);
    ASSERT_LT(eeff, 4.0);
    const double z = kEta0 / std::sqrt(pin.C[0] * pin.C0[0]) / 50.0;
    ASSERT_GT(z, 0.5);
    NetlistRun run;
    run_netlist_text(substrate(f, 1, 3) + pcb_ports(2) + "Connector:J1 1 2 Subst=\"pins\" N=1 Row=1\n" + sweep(),
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 6u) << run.out;
    for (double freq : kFrequencies) {
        const double theta = 2 * kPi * freq * std::sqrt(eeff) * f.H1 / kLight;
        const Cx j(0, 1), dn = 2 * std::cos(theta) + j * (z + 1 / z) * std::sin(theta);
        const std::vector<Cx> &p = points[static_cast<size_t>(std::lround(freq / 1e9)) - 1];
        EXPECT_LE(std::abs(matrix_entry(names, p, "S", 1, 1) - j * (z - 1 / z) * std::sin(theta) / dn), 1e-9) << freq;
        EXPECT_LE(std::abs(matrix_entry(names, p, "S", 2, 1) - 2.0 / dn), 1e-9) << freq;
        EXPECT_LE(std::abs(matrix_entry(names, p, "S", 2, 2) - matrix_entry(names, p, "S", 1, 1)), 1e-9) << freq;
    }
}

// In a transient (the connector on its line form, fitted from its own S)
// one pin 50 mm long
// behind 50 ohm into 150 ohm carries a step as its line: the near end holds
// the launched Z0/(Z0 + 50) until the echo returns at twice the delay, the
// far end rises at the delay to (1 + G_L) of it, G_L = (150 - Z0)/(150 +
// Z0); Z0 and the delay tau = sqrt(C / C0) H1 / c as above.
TEST(PcbConnector, OnePinCarriesAStepAsItsLine)
{
    Field f;
    f.H1 = 50e-3;
    const xsec::LineParameters pin = pin_field(f, 1, 1, 0, 3);
    const double Z0 = kEta0 / std::sqrt(pin.C[0] * pin.C0[0]);
    const double tau = std::sqrt(pin.C[0] / pin.C0[0]) * f.H1 / kLight;
    const double v = Z0 / (Z0 + 50), gl = (150 - Z0) / (150 + Z0), gs = (50 - Z0) / (50 + Z0);
    const TranPlot plot = tran_run(substrate(f, 1, 3) +
                                   "V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, 20e-12, 20e-12, 1, 2)\n"
                                   "R:rs in a R=50\nConnector:J1 a b Subst=\"pins\" N=1 Row=1\nR:rl b 0 R=150\n"
                                   "Tran:tr1 StopTime=1.6e-9 MaxTimeStep=2e-12\n");
    const int a = plot.column("a"), b = plot.column("b");
    ASSERT_GE(a, 0) << plot.output;
    ASSERT_GE(b, 0) << plot.output;
    for (double t : {0.5 * tau, tau, 1.5 * tau})
        EXPECT_NEAR(tran_value_at(plot, a, t), v, 5e-3) << t;
    EXPECT_NEAR(tran_value_at(plot, b, 0.5 * tau), 0.0, 5e-3);
    for (double t : {1.5 * tau, 2 * tau, 2.5 * tau})
        EXPECT_NEAR(tran_value_at(plot, b, t), v * (1 + gl), 5e-3) << t;
    EXPECT_NEAR(tran_value_at(plot, a, 2.5 * tau), v * (1 + gl * (1 + gs)), 5e-3);
    EXPECT_NEAR(tran_value_at(plot, b, 3.5 * tau), v * (1 + gl) * (1 + gl * gs), 5e-3);
}

// Two pins of one row, 50 mm long, in a transient on the connector's line
// form: driven on pin 1 by a step behind 50 ohm, every other end on 50 ohm.
// The symmetric pair splits into its even and odd modes (C11 + C12 and
// C11 - C12 of the solver's C and C0, per length over eps0: Z = eta0 /
// sqrt(C C0), tau = sqrt(C / C0) H1 / c), each carrying half the step on
// its own line; the equal terminations keep them apart. The near end of
// pin 2 holds the difference of the launched waves until the first echo
// (twice the faster delay), pin 1's far end
// stays quiet until the faster mode arrives, and once both have arrived (and
// before any echo) holds half the sum of their transmitted waves (1 + G)
// Z / (Z + 50), G = (50 - Z)/(50 + Z). The modes' echoes die slowly (the
// odd mode's impedance is far from 50 ohm; 4e-3 remained at 6 ns, on the
// synthesised responses as on the line form): by 14 ns the ends hold the
// DC divider, 1/2 on pin 1 and 0 on pin 2.
TEST(PcbConnector, TwoPinsCarryTheirEvenAndOddModes)
{
    Field f;
    f.H1 = 50e-3;
    const xsec::LineParameters pins = pin_field(f, 2, 1, 0, 3);
    ASSERT_EQ(pins.n, 2);
    const double ce = pins.C[0] + pins.C[1], co = pins.C[0] - pins.C[1];
    const double ae = pins.C0[0] + pins.C0[1], ao = pins.C0[0] - pins.C0[1];
    const double ze = kEta0 / std::sqrt(ce * ae), zo = kEta0 / std::sqrt(co * ao);
    const double te = std::sqrt(ce / ae) * f.H1 / kLight, to = std::sqrt(co / ao) * f.H1 / kLight;
    ASSERT_GT(ze, zo);
    const double launched_e = 0.5 * ze / (ze + 50), launched_o = 0.5 * zo / (zo + 50);
    const double far1 = launched_e * (1 + (50 - ze) / (50 + ze)) + launched_o * (1 + (50 - zo) / (50 + zo));
    const double first = std::min(te, to), last = std::max(te, to);
    ASSERT_LT(last, 2.5 * first) << "both modes arrive before the first echo returns";
    const TranPlot plot = tran_run(substrate(f, 1, 3) +
                                   "V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, 20e-12, 20e-12, 1, 2)\n"
                                   "R:rs in a1 R=50\nConnector:J1 a1 a2 b1 b2 Subst=\"pins\" N=2 Row=1\n"
                                   "R:r2 a2 0 R=50\nR:r3 b1 0 R=50\nR:r4 b2 0 R=50\n"
                                   "Tran:tr1 StopTime=14e-9 MaxTimeStep=2e-12\n");
    const int a2 = plot.column("a2"), b1 = plot.column("b1"), b2 = plot.column("b2");
    ASSERT_TRUE(a2 >= 0 && b1 >= 0 && b2 >= 0) << plot.output;
    for (double t : {0.5 * first, first, 1.5 * first})
        EXPECT_NEAR(tran_value_at(plot, a2, t), launched_e - launched_o, 5e-3) << t;
    EXPECT_NEAR(tran_value_at(plot, b1, 0.8 * first), 0.0, 5e-3);
    EXPECT_NEAR(tran_value_at(plot, b1, 0.5 * (last + 3 * first)), far1, 5e-3);
    EXPECT_NEAR(tran_value_at(plot, b1, 14e-9), 0.5, 1e-3);
    EXPECT_NEAR(tran_value_at(plot, b2, 14e-9), 0.0, 1e-3);
}

// Two rows of two pins: the straight female is one coupled section of
// length H1 (port k and 4 + k the ends of pin k); the male adds a second
// section of the second cross-section over H2.
TEST(PcbConnector, StraightKindsAreCoupledLinesOfTheirLength)
{
    const Field f;
    const int P = 2, R = 2, n = 4, L = 4;
    const xsec::LineParameters A = pin_field(f, P, R, 0, L), B = pin_field(f, P, R, 1, L);
    std::vector<Network> female, male;
    for (double freq : kFrequencies) {
        Network one(2 * n);
        one.section(A, f.H1, freq, 1, n + 1);
        for (int k = 1; k <= 2 * n; ++k)
            one.ports.push_back(k);
        female.push_back(one);
        Network two(3 * n);
        two.section(A, f.H1, freq, 1, n + 1);
        two.section(B, f.H2, freq, n + 1, 2 * n + 1);
        for (int k = 1; k <= n; ++k)
            two.ports.push_back(k);
        for (int k = 1; k <= n; ++k)
            two.ports.push_back(2 * n + k);
        male.push_back(two);
    }
    const std::string instance = "Connector:J1" + terminals(2 * n) + " Subst=\"pins\" N=4 Row=2\n";
    expect_network(substrate(f, 1, L) + pcb_ports(2 * n) + instance + sweep(), 2 * n, female, 1e-9);
    expect_network(substrate(f, 3, L) + pcb_ports(2 * n) + instance + sweep(), 2 * n, male, 1e-9);
    // The pins couple, row to row and within a row.
    const Cx near = female[0].S(2, 1), across = female[0].S(3, 1);
    EXPECT_GT(std::abs(near), 1e-3);
    EXPECT_GT(std::abs(across), 1e-3);
}

// The right-angled kinds: a staircase where section i carries rows i..R-1
// (the matrices' rows and columns of those pins) over (M1 + R p2) - 2 (R - 1
// - i) p2, row i ending there. One pin per row in two rows: section 0 of
// both pins over M1 (nodes 1, 2 to 3, 4), section 1 of pin 2 over M1 + 2 p2
// (node 4 to 5); ports 1, 2 the near ends, 3 and 4 the nodes 3 and 5. The
// male of two pins per row: ports 1..4 the staircase's far ends, its near
// ends a straight section over M2 to ports 5..8.
TEST(PcbConnector, RightAngleKindsAreTheirStaircase)
{
    const Field f;
    {
        const int L = 4;
        const xsec::LineParameters A = pin_field(f, 1, 2, 0, L);
        std::vector<Network> expected;
        for (double freq : kFrequencies) {
            Network net(5);
            net.section(A, f.M1, freq, 1, 3);
            net.section(rows_of(A, 1, 1), f.M1 + 2 * f.p2, freq, 4, 5);
            net.ports = {1, 2, 3, 5};
            expected.push_back(net);
        }
        expect_network(substrate(f, 2, L) + pcb_ports(4) + "Connector:J1 1 2 3 4 Subst=\"pins\" N=2 Row=2\n" + sweep(),
                       4, expected, 1e-9);
        // Pin 2's path is the longer: its far end turns more phase.
        EXPECT_GT(std::abs(std::arg(expected[0].S(4, 2)) - std::arg(expected[0].S(3, 1))), 0.1);
    }
    {
        // Two pins per row, two rows: 2 * 2 * 5 / 2 = 10 staircase nodes;
        // section 0 (4 pins) from 1..4 to 5..8, row 0 ending at 5, 6;
        // section 1 (2 pins) from 7, 8 to 9, 10; the straight part from
        // 1..4 to 11..14.
        const int L = 5, n = 4;
        const xsec::LineParameters A = pin_field(f, 2, 2, 0, L);
        std::vector<Network> expected;
        for (double freq : kFrequencies) {
            Network net(14);
            net.section(A, f.M1, freq, 1, 5);
            net.section(rows_of(A, 2, 2), f.M1 + 2 * f.p2, freq, 7, 9);
            net.section(A, f.M2, freq, 1, 11);
            net.ports = {5, 6, 9, 10, 11, 12, 13, 14};
            expected.push_back(net);
        }
        expect_network(substrate(f, 4, L) + pcb_ports(2 * n) + "Connector:J1" + terminals(2 * n) +
                           " Subst=\"pins\" N=4 Row=2\n" + sweep(),
                       2 * n, expected, 1e-9);
    }
}

// A kind outside 1..4, no rows, pins that do not fill the rows, a terminal
// count other than 2N and a substrate too thin for the rows each fail by
// instance (exit status 1) instead of leaving the output as it was.
TEST(PcbConnector, ConnectorsThatAreNoneAreRefusedByInstance)
{
    const Field f;
    const std::string ports = pcb_ports(4);
    const struct {
        int kind, layers;
        const char *instance, *message;
    } cases[] = {
        {5, 4, "Connector:J1 1 2 3 4 Subst=\"pins\" N=2 Row=1\n",
         "In component `J1': the connector kind (Rough of substrate `pins') must be 1"},
        {0, 4, "Connector:J1 1 2 3 4 Subst=\"pins\" N=2 Row=1\n", "not 0."},
        {1, 4, "Connector:J1 1 2 3 4 Subst=\"pins\" N=2 Row=0\n",
         "In component `J1': N = 2 pins must fill Row = 0 rows"},
        {1, 4, "Connector:J1 1 2 3 4 5 6 Subst=\"pins\" N=3 Row=2\n", "N = 3 pins must fill Row = 2 rows"},
        {1, 4, "Connector:J1 1 2 3 4 Subst=\"pins\" N=1 Row=1\n", "In component `J1': 1 pins need 2 terminals"},
        {2, 3, "Connector:J1 1 2 3 4 Subst=\"pins\" N=2 Row=2\n",
         "In component `J1': a connector of 2 rows needs a substrate of at least 4 layers"},
    };
    for (const auto &c : cases)
        expect_text_refused(substrate(f, c.kind, c.layers) + ports + c.instance + "S_Param:sp1 Freq=1e9\n", c.message,
                            c.message);
}

} // namespace
