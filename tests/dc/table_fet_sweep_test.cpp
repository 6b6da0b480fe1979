// A DC sweep of a measurement-table transistor stage run by the program: at
// every point of the supply sweep the solution against the stage's
// equations solved by hand. The data set's tables are linear in the drain
// voltage and quadratic in the gate voltage, which the table spline
// reproduces exactly inside the grid, and its access resistances are
// non-zero, so that the branch equations of the measured voltages and the
// three parasitic branches all carry current. The sweep runs the
// continuation's tangent and Newton steps from point to point.
#include <cmath>
#include <string>
#include <vector>

#include "../netlists/netlist_run.h"

namespace {

// Per measured device: Id = K (vgs - Vt)^2 (1 + lambda vds), Ig = g0 vgs;
// Rs, Rg, Rd the data's access resistances (r1s = r2s = 0).
constexpr double K = 2e-3, Vt = 0.5, lambda = 0.05, g0 = 1e-4;
constexpr double Rs = 2, Rg = 5, Rd = 3, width = 1e-4, nfg = 1;
constexpr double RL = 1000, Vgate = 1.5;

std::string write_data(const TableFolder &files)
{
    const TableGrid grid = table_grid(0, 7);
    std::vector<TablePlot> plots = gate_sweep_plots(
        grid.gate, grid.drain, {"id", "ig", "idh", "qd", "qg"}, [](const std::string &n, double vds, double vgs) {
            if (n == "id")
                return K * (vgs - Vt) * (vgs - Vt) * (1 + lambda * vds);
            return n == "ig" ? g0 * vgs : 0.0;
        });
    plots.push_back(scalar_block({{"width", width}, {"nfg", nfg}, {"Rs", Rs}, {"Rg", Rg}, {"Rd", Rd}, {"Ls", 0},
                                  {"Lg", 0}, {"Ld", 0}, {"r1s", 0}, {"r2s", 0}, {"taug", 0}, {"tau", 1e-6}}));
    return files.write_plots("fet.raw", plots);
}

// The stage at supply vdd, for width ratio b (finger ratio 1). The
// parasitic conductances are Gs = b/Rs, Gd = b/Rd, Gg = 1/(b Rg); the
// branch equations' resistances Rsm = Rs/b, Rdm = (Rs + Rd)/b, Rgm = (Rs +
// Rg)/b. With V(s') = (Id + Ig)/Gs, V(g') = Vgate - Ig/Gg and V(d') = V(d)
// - Id/Gd the branch equations give
//   Vgsm = V(g') - V(s') + Id Rsm + Ig Rgm = Vgate - Ig (b Rg - Rg/b),
//   Vdsm = V(d') - V(s') + Ig Rsm + Id Rdm = V(d),
// so that with Ig = b g0 Vgsm the gate voltage is Vgate / (1 + b g0 (b Rg -
// Rg/b)), and with Id = A (1 + lambda Vdsm), A = b K (Vgsm - Vt)^2, and
// V(d) = vdd - RL Id the drain V(d) = (vdd - RL A) / (1 + RL A lambda).
struct Point {
    double Vgsm, Vdsm, Id, Ig, d, di, gi, si;
};
Point solve(double vdd, double b, bool mosfet)
{
    Point p{};
    const double drop = mosfet ? 0.0 : b * g0 * (b * Rg - Rg / b);
    p.Vgsm = Vgate / (1 + drop);
    p.Ig = mosfet ? 0.0 : b * g0 * p.Vgsm;
    const double A = b * K * (p.Vgsm - Vt) * (p.Vgsm - Vt);
    p.d = (vdd - RL * A) / (1 + RL * A * lambda);
    p.Vdsm = p.d;
    p.Id = A * (1 + lambda * p.Vdsm);
    p.si = (p.Id + p.Ig) * Rs / b;
    p.gi = Vgate - p.Ig * Rg * b;
    p.di = p.d - p.Id * Rd / b;
    return p;
}

std::string sweep_netlist(const std::string &kind, const std::string &data, const std::string &instance)
{
    return "Options:opt0 ASCII_Rawfile=yes OutputInternalNodes=yes SaveBranchCurrents=yes\nmodel m " + kind +
           " File=\"" + data +
           "\"\nvd = 5\nV_Source:vdd vdd 0 Vdc=vd\nR:rl vdd d R=1000\nV_Source:vg g 0 Vdc=1.5\nm:X1 d g 0" +
           instance +
           "\nSweepPlan:p Start=5 Stop=8 Step=0.5\nDC:dc1 SweepVar=\"vd\" SweepPlan=\"p\"\n";
}

TEST(TableFetSweep, EveryPointSolvesTheStage)
{
    TableFolder files("table_fet_sweep_");
    ASSERT_FALSE(files.folder.empty());
    const std::string data = write_data(files);
    struct Case {
        const char *kind, *instance;
        double b;
    } cases[] = {{"ZV_FET", "", 1}, {"ZV_FET", " Wtot=2e-4", 2}, {"ZV_MOSFET", " Wtot=2e-4", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + c.instance);
        NetlistRun run;
        run_netlist_text(sweep_netlist(c.kind, data, c.instance), "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("Extrapolation"), std::string::npos) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        const TextPlot &plot = plots[0];
        ASSERT_EQ(plot.points.size(), 7u);
        for (size_t k = 0; k < plot.points.size(); ++k) {
            const double vdd = 5 + 0.5 * k;
            SCOPED_TRACE("vdd = " + std::to_string(vdd));
            const Point p = solve(vdd, c.b, std::string(c.kind) == "ZV_MOSFET");
            EXPECT_NEAR(value_at(plot, "d", k).real(), p.d, 1e-8);
            EXPECT_NEAR(value_at(plot, "X1.Vgsm", k).real(), p.Vgsm, 1e-8);
            EXPECT_NEAR(value_at(plot, "X1.Vdsm", k).real(), p.Vdsm, 1e-8);
            EXPECT_NEAR(value_at(plot, "X1.d", k).real(), p.di, 1e-8);
            EXPECT_NEAR(value_at(plot, "X1.g", k).real(), p.gi, 1e-8);
            EXPECT_NEAR(value_at(plot, "X1.s", k).real(), p.si, 1e-8);
            // A current into a source counts negative.
            EXPECT_NEAR(value_at(plot, "vg.i", k).real(), -p.Ig, 1e-12);
            EXPECT_NEAR(value_at(plot, "vdd.i", k).real(), -p.Id, 1e-11);
        }
    }
}

} // namespace
