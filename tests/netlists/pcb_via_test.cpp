// Whole runs of the program with the board family's vias. A via of length
// l and radius r is Rosa's partial self inductance of a round conductor,
//   L = (mu0 / 2 pi) l (ln(2 l / r) - 3/4),
// in series with its plated tube's resistance l / (sigma pi t (t + 2 r));
// vias at centre distance d couple by the partial mutual inductance of two
// parallel filaments of length l,
//   M = (mu0 / 2 pi) l (asinh(l / d) - sqrt(1 + (d / l)^2) + d / l).
// Tops and bottoms are the 2N ports: Y = [[G, -G], [-G, G]] with
// G = (R + j w L)^-1 over the vias, and S = (1 - 50 Y)(1 + 50 Y)^-1.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
using Matrix = std::vector<std::vector<Cx>>;
constexpr double kPi = 3.141592653589793;

Matrix inverse(Matrix a)
{
    const size_t n = a.size();
    Matrix b(n, std::vector<Cx>(n, 0.0));
    for (size_t i = 0; i < n; ++i)
        b[i][i] = 1.0;
    for (size_t c = 0; c < n; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
                pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        const Cx d = a[c][c];
        for (size_t k = 0; k < n; ++k) {
            a[c][k] /= d;
            b[c][k] /= d;
        }
        for (size_t r = 0; r < n; ++r)
            if (r != c) {
                const Cx f = a[r][c];
                for (size_t k = 0; k < n; ++k) {
                    a[r][k] -= f * a[c][k];
                    b[r][k] -= f * b[c][k];
                }
            }
    }
    return b;
}

Matrix times(const Matrix &a, const Matrix &b)
{
    Matrix c(a.size(), std::vector<Cx>(b[0].size(), 0.0));
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t k = 0; k < b.size(); ++k)
            for (size_t j = 0; j < b[0].size(); ++j)
                c[i][j] += a[i][k] * b[k][j];
    return c;
}

// The 2N-port S of N vias of length l, radius r, resistance R each, in a
// row at pitch p.
Matrix vias_s(int N, double l, double r, double R, double p, double w)
{
    const double k = 2e-7;
    Matrix Z(N, std::vector<Cx>(N, 0.0));
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            double L;
            if (i == j) {
                L = k * l * (std::log(2 * l / r) - 0.75);
            } else {
                const double d = p * std::abs(i - j);
                L = k * l * (std::asinh(l / d) - std::sqrt(1 + (d / l) * (d / l)) + d / l);
            }
            Z[i][j] = Cx(i == j ? R : 0.0, w * L);
        }
    const Matrix G = inverse(Z);
    Matrix one(2 * N, std::vector<Cx>(2 * N, 0.0)), minus = one, plus = one;
    for (int i = 0; i < 2 * N; ++i)
        for (int j = 0; j < 2 * N; ++j) {
            const Cx y = G[i % N][j % N] * ((i < N) == (j < N) ? 1.0 : -1.0);
            minus[i][j] = (i == j ? 1.0 : 0.0) - 50.0 * y;
            plus[i][j] = (i == j ? 1.0 : 0.0) + 50.0 * y;
        }
    return times(minus, inverse(plus));
}

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

TEST(PcbVias, RosaSelfAndFilamentMutualInductances)
{
    const SRun run = s_points("pcb_via.net", 3);
    // V1: 0.7 mm through the first two dielectrics, r = 0.15 mm, 25 um of
    // plating at 1e5 S/m.
    const double l1 = 0.7e-3, r1 = 0.15e-3, t1 = 25e-6;
    const double R1 = l1 / (1e5 * kPi * t1 * (t1 + 2 * r1));
    ASSERT_GT(R1, 0.01); // the series resistance counts
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double w = 2 * kPi * run.f(k);
        const std::string at = " at " + std::to_string(run.f(k));
        const Matrix one = vias_s(1, l1, r1, R1, 1, w);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                expect_near(run.s(k, 1 + i, 1 + j), one[i][j], 1e-9, "one via" + at);
        // V2: three perfect vias of 1 mm at 1 mm pitch; L13 at twice the pitch.
        const Matrix three = vias_s(3, 1e-3, 0.125e-3, 0.0, 1e-3, w);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                expect_near(run.s(k, 3 + i, 3 + j), three[i][j], 1e-9,
                            "three vias S[" + std::to_string(i + 1) + "," + std::to_string(j + 1) + "]" + at);
        // V3: no length, a short.
        expect_near(run.s(k, 10, 9), 1.0, 1e-12, "via of no length" + at);
        expect_near(run.s(k, 9, 9), 0.0, 1e-12, "via of no length" + at);
    }
    // The coupling shows: the outer via of the row is driven into the
    // middle one's top.
    EXPECT_GT(std::abs(run.s(2, 4, 3)), 1e-3);
    expect_help_lists("PC_Via", {"DiamVia", "Layer1", "Layer2", "Cond", "Number of vias"});
}

// A swept board height reaches the via, whose own parameters stay: each
// point is the series inductance of a via of length 2 h.
TEST(PcbVias, SweptBoardHeightMovesTheVia)
{
    NetlistRun run;
    run_netlist("pcb_via_sweep.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 3u) << run.out;
    for (const TextPlot &plot : plots) {
        ASSERT_EQ(plot.points.size(), 1u);
        const double h = plot.sweep.at("h");
        const Matrix want = vias_s(1, 2 * h, 0.15e-3, 0.0, 1, 2 * kPi * 5e9);
        int found = 0;
        for (size_t i = 0; i < plot.names.size(); ++i)
            if (plot.names[i] == "S[2,1]" && ++found)
                expect_near(plot.points[0][i], want[1][0], 1e-9, "S21 at h " + std::to_string(h));
        EXPECT_EQ(found, 1);
    }
}

TEST(PcbVias, InconsistentViasAreRefusedByInstance)
{
    const std::string head = "model brd MLYRSUB N=3 Er=4.5 H=0.2e-3 T=35e-6 Cond=5.8e7 LayerType=2\n"
                             "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
    const std::string tail = "S_Param:sp1 Freq=1e9\n";
    const struct {
        const char *element, *message;
    } cases[] = {
        {"PC_Via:V7 1 2 Subst=\"brd\" N=2 Layer1=1 Layer2=3 DiamVia=0.3e-3 T=0 S=1e-3 Cond=1e21",
         "N = 2 vias need 4 terminals"},
        {"PC_Via:V8 1 2 Subst=\"brd\" N=1 Layer1=1 Layer2=4 DiamVia=0.3e-3 T=0 S=0 Cond=1e21", "outside the 3 layers"},
        {"PC_Via:V9 1 2 Subst=\"brd\" N=1 Layer1=1 Layer2=3 DiamVia=0.3e-3 T=25e-6 S=0 Cond=0",
         "needs a positive Cond"},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(head + c.element + "\n" + tail, "-N", run);
        EXPECT_NE(run.status, 0) << c.element << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.element << "\n" << run.out;
    }
}

} // namespace
