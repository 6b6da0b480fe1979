// Whole transient runs of the board family's lumped junctions: a pad and a
// clearance hole (a shunt capacitor C on the node both their ports share,
// in Laplace form) and a crossing grid (synthesised; at low frequency each
// line one node of the grid's capacitance matrix). A ramp of 0..1 V in tr behind R into the node and R
// from the node's other end to ground charges it as the RC network does:
// C dv/dt = (u(t) - v)/R - v/R per node. One node in closed form, with
// k = 1/2 and tau = C R/2:
//   v = k/tr (t - tau (1 - e^(-t/tau)))                    for t <= tr,
//   v = k (1 - (tau/tr) (e^(-(t - tr)/tau) - e^(-t/tau)))  after;
// more nodes by Runge-Kutta in the test. Each capacitance comes from an S
// run of the same element: with the ports' impedance matrix Z = 50 (I +
// S)(I - S)^-1, the nodes' capacitance matrix is Im((Z on one port per
// node)^-1) / w.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "netlist_run.h"
#include "pcb_run.h"
#include "s_run.h"
#include "xsec/dense.h"

namespace {

using Cx = std::complex<double>;
using Matrix = std::vector<std::vector<double>>;
constexpr double kPi = 3.141592653589793;
constexpr double kRise = 20e-12;
const char *const kBoard =
    "model brd MLYRSUB N=2 Er=4.5 H=0.5e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n";
const char *const kStep = "V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, 20e-12, 20e-12, 1, 2)\n";

std::string number(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", x);
    return text;
}

xsec::ComplexMatrix inverse_of(const xsec::ComplexMatrix &m)
{
    xsec::ComplexMatrix inverse;
    EXPECT_TRUE(xsec::Cmatrix_inversion(m, &inverse));
    return inverse;
}

// The nodes' capacitance matrix of an element on `board` whose terminals
// are on 50 ohm Ports 1..p of an S run at f; `on` names one port per node.
Matrix node_capacitances(const std::string &board, const std::string &element, int p, double f,
                         const std::vector<int> &on)
{
    const SRun run = s_point_of_text(board + pcb_ports(p) + element + "S_Param:sp1 Freq=" + number(f) + "\n");
    xsec::ComplexMatrix plus(p), minus(p);
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) {
            const Cx s = run.s(0, i + 1, j + 1);
            plus(i, j) = (i == j ? 1.0 : 0.0) + s;
            minus(i, j) = (i == j ? 1.0 : 0.0) - s;
        }
    const xsec::ComplexMatrix Z = xsec::Mat_x_mat(plus, inverse_of(minus));
    const int n = static_cast<int>(on.size());
    xsec::ComplexMatrix nodes(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            nodes(i, j) = 50.0 * Z(on[i] - 1, on[j] - 1);
    const xsec::ComplexMatrix Y = inverse_of(nodes);
    Matrix C(n, std::vector<double>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            C[i][j] = Y(i, j).imag() / (2 * kPi * f);
    return C;
}

double ramp(double t) { return std::clamp(t / kRise, 0.0, 1.0); }

// One node: C, R from the source, R to ground.
double one_node(double C, double R, double t)
{
    const double k = 0.5, tau = C * R / 2;
    if (t <= kRise)
        return k / kRise * (t - tau * (1 - std::exp(-t / tau)));
    return k * (1 - tau / kRise * (std::exp(-(t - kRise) / tau) - std::exp(-t / tau)));
}

// n nodes of capacitance matrix C, each with 2/R to ground, node 0 driven
// through R: C x' = u(t)/R e0 - (2/R) x, by Runge-Kutta at each of `times`.
std::vector<std::vector<double>> rc_nodes(const Matrix &C, double R, const std::vector<double> &times)
{
    const int n = static_cast<int>(C.size());
    xsec::ComplexMatrix Cm(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            Cm(i, j) = C[i][j];
    const xsec::ComplexMatrix Ci = inverse_of(Cm);
    auto slope = [&](double t, const std::vector<double> &x) {
        std::vector<double> b(n), d(n, 0.0);
        for (int i = 0; i < n; ++i)
            b[i] = (i == 0 ? ramp(t) / R : 0.0) - 2.0 / R * x[i];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                d[i] += Ci(i, j).real() * b[j];
        return d;
    };
    std::vector<std::vector<double>> out;
    std::vector<double> x(n, 0.0);
    double t = 0.0;
    const double dt = 1e-13;
    for (double end : times) {
        while (t < end) {
            const double h = std::min(dt, end - t);
            auto add = [&](const std::vector<double> &a, const std::vector<double> &b, double s) {
                std::vector<double> r(a);
                for (int i = 0; i < n; ++i)
                    r[i] += s * b[i];
                return r;
            };
            const auto k1 = slope(t, x), k2 = slope(t + h / 2, add(x, k1, h / 2)),
                       k3 = slope(t + h / 2, add(x, k2, h / 2)), k4 = slope(t + h, add(x, k3, h));
            for (int i = 0; i < n; ++i)
                x[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
            t += h;
        }
        out.push_back(x);
    }
    return out;
}

// A 5 mm pad (0.5 mm via) over the plane 0.5 mm below and a 3 mm
// clearance hole (1 mm pad) in that plane: each node follows its RC from
// both of its ends, the pad's behind 1 kOhm, the hole's (a far smaller
// capacitance) behind 20 kOhm.
TEST(PcbJunctionTransient, PadAndClearanceHoleChargeAsTheirCapacitor)
{
    const std::string pad = "PC_Pad:P1 a1 b1 Subst=\"brd\" Layer=1 DiamVia=0.5e-3 DiamPad=5e-3\n";
    const std::string hole = "PC_Clear:H1 a2 b2 Subst=\"brd\" Layer=2 DiamClear=3e-3 DiamPad=1e-3\n";
    auto on_ports = [](std::string text) {
        for (const char *from : {"a1 b1", "a2 b2"}) {
            const size_t at = text.find(from);
            if (at != std::string::npos)
                text.replace(at, 5, "1 2");
        }
        return text;
    };
    const double Cpad = node_capacitances(kBoard, on_ports(pad), 2, 1e9, {1})[0][0];
    const double Chole = node_capacitances(kBoard, on_ports(hole), 2, 1e9, {1})[0][0];
    ASSERT_GT(Cpad, 0.5e-12);
    ASSERT_GT(Chole, 1e-15);
    const double Rpad = 1e3, Rhole = 2e4;
    const TranPlot plot = tran_run(std::string(kBoard) + kStep + "R:r1 in a1 R=" + number(Rpad) + "\n" + pad +
                                   "R:l1 b1 0 R=" + number(Rpad) + "\nR:r2 in a2 R=" + number(Rhole) + "\n" + hole +
                                   "R:l2 b2 0 R=" + number(Rhole) + "\nTran:tr1 StopTime=4e-9 MaxTimeStep=5e-12\n");
    for (const auto &[a, b, C, R] : {std::tuple{"a1", "b1", Cpad, Rpad}, std::tuple{"a2", "b2", Chole, Rhole}}) {
        const int ca = plot.column(a), cb = plot.column(b);
        ASSERT_GE(ca, 0) << plot.output;
        ASSERT_GE(cb, 0) << plot.output;
        const double tau = C * R / 2;
        for (double t : {kRise / 2, kRise, 0.5 * tau, tau, 2 * tau, 3.5e-9}) {
            EXPECT_NEAR(tran_value_at(plot, ca, t), one_node(C, R, t), 2e-4) << a << " at " << t;
            EXPECT_NEAR(tran_value_at(plot, cb, t), tran_value_at(plot, ca, t), 1e-9) << b << " at " << t;
        }
    }
}

// A grid of two top lines (2 mm, 1 mm apart, layer 1) crossing two bottom
// lines (the same, layer 2) runs on its synthesised response: at low
// frequency the grid is four nodes (each line one node), its capacitance
// matrix from an S run at 10 MHz. Top line 1 is driven behind 1 kOhm at one
// end, every other end loaded by 1 kOhm. The sections between crossings
// are 3 mm (about 20 ps): after the first half nanosecond the lines are
// lumped, and each line's two ends follow its node.
TEST(PcbJunctionTransient, CrossingGridChargesAsItsCapacitanceNetwork)
{
    const std::string board =
        "model brd3 MLYRSUB N=3 Er=4.2 H=0.2e-3 T=0 Cond=1e21 TanD=0 LayerType=2 LayerType[3]=1\n";
    const std::string grid = " Subst=\"brd3\" N=2 NumTop=2 NumBottom=2 W_Top=2e-3 S_Top=1e-3 LayerTop=1 W_Bottom=2e-3 "
                             "S_Bottom=1e-3 LayerBottom=2\n";
    // Ports 1, 2 the top lines at one end, 3, 4 the top lines 2, 1 at the
    // other; 5, 6 the bottom lines at one end, 7, 8 the bottom lines 2, 1.
    const Matrix C = node_capacitances(board, "PC_Crossover:G1 1 2 3 4 5 6 7 8" + grid, 8, 10e6, {1, 2, 5, 6});
    ASSERT_GT(-C[0][2], 0.5e-13);
    std::string text = board + kStep + "R:rg in t1 R=1000\nPC_Crossover:G1 t1 t2 u2 u1 b1 b2 c2 c1" + grid;
    for (const char *load : {"t2", "u2", "u1", "b1", "b2", "c2", "c1"})
        text += std::string("R:l") + load + " " + load + " 0 R=1000\n";
    // The network's slowest time constant, R/2 times the largest eigenvalue
    // of C (power iteration; C is symmetric and positive): the checks at 1,
    // 2, 4 and 8 of it, the last where every mode but the divider's is
    // below e^-8 of its start.
    std::vector<double> x(C.size(), 1.0);
    double largest = 0.0;
    for (int it = 0; it < 200; ++it) {
        std::vector<double> y(C.size(), 0.0);
        for (size_t i = 0; i < C.size(); ++i)
            for (size_t j = 0; j < C.size(); ++j)
                y[i] += C[i][j] * x[j];
        largest = std::sqrt(std::inner_product(y.begin(), y.end(), y.begin(), 0.0));
        for (size_t i = 0; i < C.size(); ++i)
            x[i] = y[i] / largest;
    }
    const double tau = 1e3 / 2 * largest;
    ASSERT_GT(tau, 0.1e-9);
    const TranPlot plot = tran_run(text + "Tran:tr1 StopTime=" + number(8.5 * tau) + " MaxTimeStep=5e-12\n");
    const std::vector<double> times = {tau, 2 * tau, 4 * tau, 8 * tau};
    const auto nodes = rc_nodes(C, 1e3, times);
    for (size_t k = 0; k < times.size(); ++k) {
        SCOPED_TRACE(times[k]);
        const std::pair<const char *, int> ends[] = {{"t1", 0}, {"u1", 0}, {"t2", 1}, {"u2", 1},
                                                     {"b1", 2}, {"c1", 2}, {"b2", 3}, {"c2", 3}};
        for (const auto &[node, index] : ends) {
            const int c = plot.column(node);
            ASSERT_GE(c, 0) << plot.output;
            EXPECT_NEAR(tran_value_at(plot, c, times[k]), nodes[k][static_cast<size_t>(index)], 2e-3) << node;
        }
    }
    // Top line 1 charges to the divider's 0.5 V; the others return to 0.
    EXPECT_NEAR(nodes.back()[0], 0.5, 1e-3);
}

} // namespace
