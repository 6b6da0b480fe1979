// The MOS9 kind's entries in the device fixture: the operating-point report
// at its four detail levels, queries and changes, the solutions kept valid
// by a re-initialisation that changes nothing, the stamps of the DC and AC
// loads, and the transient device bypass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../device_fixture.h"
#include "../tran_bypass_fixture.h"
#include "devices/compact/mos9.h"
#include "devices/devices.h"

using namespace devices::mos9;

namespace {

// The junction admittances' share of a row and column: bulk-drain y_bd
// and bulk-source y_bs, the rows drain, bulk, source; columns d 1, s 3, b 4.
double junction_entry(int r, int column, double bd, double bs)
{
    if (r == kRowD)
        return column == 1 ? bd : column == 4 ? -bd : 0;
    if (r == kRowS)
        return column == 3 ? bs : column == 4 ? -bs : 0;
    if (r == kRowB)
        return column == 4 ? bd + bs : column == 1 ? -bd : column == 3 ? -bs : 0;
    return 0;
}

// The entry of row r (drain, bulk, source, gate) and node column 1..4
// (d, g, s, b) of a derivative table by (Vds, Vgs, Vsb): Vds = V1 - V3,
// Vgs = V2 - V3, Vsb = V3 - V4.
double row_entry(const double (*D)[3], int r, int column)
{
    const double *row = D[r];
    switch (column) {
    case 1: return row[kDS];
    case 2: return row[kGS];
    case 3: return -row[kDS] - row[kGS] + row[kSB];
    default: return -row[kSB];
    }
}

// A saturated NMOS of the default card: drain 1, gate 2, source 3, bulk 4.
struct Stage {
    DeviceCircuit c{4};
    ModelKnot *model = nullptr;
    InstKnot *m1 = nullptr;
    explicit Stage(std::vector<TestParam> card = {}, std::vector<TestParam> own = {})
    {
        model = c.add_model(&gMOS9_Descriptor, "nm", card);
        m1 = c.add(&gMOS9_Descriptor, "m1", {1, 2, 3, 4}, own, model);
        c.set_up();
        c.solution = {0, 3.2, 2.2, 0.2, 0.0};
    }
    Instance *d() const { return devices::record_of<Instance>(m1); }
    Model *m() const { return static_cast<Model *>(model->model_data); }
};

} // namespace

// Levels 1 to 4 fill exactly 4, 7, 14 and 29 values; the currents close
// Kirchhoff's law and the conductances are the channel's alone.
TEST(Mos9Kind, OperatingPointReportLevels)
{
    Stage s;
    const DcopDevDescriptor *table = static_cast<const DcopDevDescriptor *>(gMOS9_Descriptor.analysisTable->OpPointTable);
    ASSERT_NE(table, nullptr);
    const int expected[5] = {0, 4, 7, 14, 29};
    for (int level = 1; level <= 4; ++level) {
        std::vector<double> values(40, std::numeric_limits<double>::quiet_NaN());
        table->load(s.model, s.m1, level, s.c.solution.data(), values.data());
        int filled = 0;
        while (filled < 40 && !std::isnan(values[(size_t)filled]))
            ++filled;
        EXPECT_EQ(filled, expected[level]) << level;
        EXPECT_NEAR(values[0] + values[1] + values[2] + values[3], 0.0, 1e-15 * std::fabs(values[0]));
        if (level == 4) {
            Point p;
            evaluate_at(s.c.solution.data(), &p, s.d(), s.m(), 15);
            EXPECT_EQ(values[5], p.G[kRowD][kDS]);
            EXPECT_EQ(values[13], p.G[kRowS][kSB]);
            EXPECT_EQ(values[14], p.C[kRowG][kDS]);
            EXPECT_DOUBLE_EQ(values[26], 2.0);
            EXPECT_DOUBLE_EQ(values[27], 3.0);
            EXPECT_DOUBLE_EQ(values[28], -0.2);
            // Power: Id Vds + Ib Vbs with the terminal currents.
            EXPECT_DOUBLE_EQ(values[4], values[0] * 3.0 + values[3] * -0.2);
        }
    }
}

// Tr is queried in Celsius; a refused grading change keeps the old value;
// A1r queues the model for re-initialisation, wPmax does not; the terminal
// query of the gate is 0 and of the drain the DC load's current.
TEST(Mos9Kind, QueriesAndChanges)
{
    Stage s({real(1009, "Tr", 27)});
    ip_pvalue value{};
    ASSERT_EQ(device_query_model(s.model, 1009, &value), 0);
    EXPECT_NEAR(value.value.r, 27.0, 1e-12);
    ip_pvalue one = real_number(1.0), small = real_number(0.04), fine = real_number(0.3);
    EXPECT_NE(device_modify(s.m1, 1098, nullptr, 0, &one), 0);
    EXPECT_NE(device_modify(s.m1, 1098, nullptr, 0, &small), 0);
    ASSERT_EQ(device_query_model(s.model, 1098, &value), 0);
    EXPECT_EQ(value.value.r, 0.5);
    EXPECT_EQ(device_modify(s.m1, 1098, nullptr, 0, &fine), 0);
    s.m()->changed = 0;
    ip_pvalue limit = real_number(2.0);
    ASSERT_EQ(device_modify(s.m1, 2006, nullptr, 0, &limit), 0);
    EXPECT_EQ(s.m()->changed, 0u);
    EXPECT_TRUE(s.m()->limitsGiven);
    ip_pvalue a1 = real_number(10.0);
    ASSERT_EQ(device_modify(s.m1, 1064, nullptr, 0, &a1), 0);
    EXPECT_NE(s.m()->changed, 0u);
    s.c.load_dc();
    ASSERT_EQ(device_query(s.m1, kQueryTerminalCurrent, 0, 1, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.r, 0.0);
    ASSERT_EQ(device_query(s.m1, kQueryTerminalCurrent, 0, 0, nullptr, 0, &value), 0);
    Point p;
    evaluate_at(s.c.solution.data(), &p, s.d(), s.m(), 1);
    EXPECT_EQ(value.value.r, p.Id - p.Ibd);
    // An output is evaluated at the present solution while the DC solution
    // is not valid.
    s.c.data().DC_SolutionValid = 0;
    ASSERT_EQ(device_query(s.m1, kQueryParamValue, 11, 0, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.r, p.G[kRowD][kGS]);
}

// Away from the reference temperature (the card's 27 C against the
// circuit's 25 C) the solutions go stale when an instance's values change,
// not at every re-initialisation that reproduces them.
TEST(Mos9Kind, ReinitialisationKeepsASolvedCircuitSolved)
{
    Stage s;
    s.c.data().DC_SolutionValid = 1;
    s.c.data().HB_SolutionValid = 1;
    gMOS9_Descriptor.analysisTable->Initialize(s.c.anchor(&gMOS9_Descriptor), 3, 0);
    EXPECT_EQ(s.c.data().DC_SolutionValid, 1);
    EXPECT_EQ(s.c.data().HB_SolutionValid, 1);
    ip_pvalue hotter = real_number(80.0);
    ASSERT_EQ(device_modify(s.m1, 7, nullptr, 0, &hotter), 0);
    s.c.data().DC_SolutionValid = 1;
    gMOS9_Descriptor.analysisTable->Initialize(s.c.anchor(&gMOS9_Descriptor), 3, 0);
    EXPECT_EQ(s.c.data().DC_SolutionValid, 0);
}

// The DC load stamps the nine channel conductances and the junctions and
// leaves the gate row empty; AC adds the capacitances (the gate row's too)
// times omega as the imaginary part.
TEST(Mos9Kind, DcAndAcStamps)
{
    Stage s({}, {real(4, "Ab", 1e-9), real(5, "Ls", 1e-4)});
    Point p;
    evaluate_at(s.c.solution.data(), &p, s.d(), s.m(), 15);
    s.c.load_dc();
    const int node[4] = {1, 4, 3, 2}; // drain, bulk, source, gate rows
    auto expected = [&](int r, int column, const double (*D)[3]) { return row_entry(D, r, column); };
    for (int r = 0; r < 3; ++r)
        for (int col = 1; col <= 4; ++col)
            EXPECT_NEAR(s.c.at(node[r], col).real(), expected(r, col, p.G) + junction_entry(r, col, p.gbd, p.gbs),
                        1e-15)
                << r << " " << col;
    for (int col = 1; col <= 4; ++col)
        EXPECT_EQ(s.c.at(2, col), std::complex<double>(0, 0)) << col;
    const double w = 2 * M_PI * 1e8;
    s.c.data().DC_SolutionValid = 1;
    gMOS9_Descriptor.analysisTable->OpPoint(s.c.anchor(&gMOS9_Descriptor));
    s.c.load_ac(w);
    for (int r = 0; r < 4; ++r)
        for (int col = 1; col <= 4; ++col)
            EXPECT_NEAR(s.c.at(node[r], col).imag(), w * (expected(r, col, p.C) + junction_entry(r, col, p.Cbd, p.Cbs)),
                        1e-15)
                << r << " " << col;
}

// Transient bypass at a later iteration of a time point, against the same
// loads with bypass off: unmoved, the stored evaluation gives the very
// stamps; moved by 10 mV at the gate it is evaluated again and the loads
// agree bit for bit.
TEST(Mos9Kind, TransientBypassReusesTheLastEvaluation)
{
    for (double dV : {0.0, 1e-2}) {
        std::vector<double> rhs[2];
        std::complex<double> G[2];
        int bypassed[2] = {};
        for (int run = 0; run < 2; ++run) {
            Stage s;
            BypassTran context(s.c, &gMOS9_Descriptor, s.c.anchor(&gMOS9_Descriptor), run == 0);
            context.load(1);
            context.load(2);
            s.c.solution[2] += dV;
            context.load(3);
            bypassed[run] = context.tran.bypassed;
            rhs[run] = s.c.rhs;
            G[run] = s.c.at(1, 2);
        }
        EXPECT_EQ(bypassed[0], dV == 0.0 ? 2 : 1) << dV;
        EXPECT_EQ(bypassed[1], 0);
        for (size_t k = 0; k < rhs[0].size(); ++k)
            EXPECT_EQ(rhs[0][k], rhs[1][k]) << dV << " " << k;
        EXPECT_EQ(G[0], G[1]) << dV;
    }
}

// The first transient iteration past the first point (backward Euler,
// h = 0.1 ns): every channel and junction conductance plus coef = 1/h times
// its capacitance in one stamp per element, and each terminal's charge with
// its junctions' (gate Qg, bulk Qb + Qbs + Qbd, drain Qd - Qbd, source
// Qs - Qbs) integrated from an empty history, i = Q/h, out of its node
// beside the terminal current.
TEST(Mos9Kind, TransientStampsTheTerminalCharges)
{
    Stage s({}, {real(4, "Ab", 1e-9), real(5, "Ls", 1e-4)});
    s.c.solution = {0, 3.2, 2.2, 0.2, -0.4};
    Point p;
    evaluate_at(s.c.solution.data(), &p, s.d(), s.m(), 15);
    BypassTran context(s.c, &gMOS9_Descriptor, s.c.anchor(&gMOS9_Descriptor), false);
    EXPECT_EQ(context.kind->state_count, 4);
    context.load(1);
    const double coef = 1e10;
    ASSERT_NEAR(context.tran.coef[1], coef, 1e-3);
    const int node[4] = {1, 4, 3, 2}; // drain, bulk, source, gate rows
    for (int r = 0; r < 4; ++r)
        for (int col = 1; col <= 4; ++col) {
            const double G = r < 3 ? row_entry(p.G, r, col) + junction_entry(r, col, p.gbd, p.gbs) : 0.0;
            const double C = row_entry(p.C, r, col) + junction_entry(r, col, p.Cbd, p.Cbs);
            const double expected = G + coef * C;
            EXPECT_NEAR(s.c.at(node[r], col).real(), expected, 1e-9 * std::fabs(expected) + 1e-15) << r << " " << col;
        }
    const double terminal[5] = {0, p.Id - p.Ibd, 0, p.Is - p.Ibs, p.Ib + p.Ibd + p.Ibs};
    const double charge[5] = {0, p.Qd - p.Qbd, p.Qg, p.Qs - p.Qbs, p.Qb + p.Qbs + p.Qbd};
    for (int n = 1; n <= 4; ++n) {
        const double expected = -terminal[n] - coef * charge[n];
        EXPECT_NEAR(s.c.rhs[(size_t)n], expected, 1e-9 * std::fabs(expected) + 1e-18) << n;
    }
}

// With the bulk tied to the source the element of source row and column
// takes the source and bulk rows' and columns' entries all four (a sum per
// element, loaded once), and the bulk-source junction, shorted, adds
// nothing to it.
TEST(Mos9Kind, TiedBulkSumsIntoTheSourceElements)
{
    DeviceCircuit c{3};
    ModelKnot *model = c.add_model(&gMOS9_Descriptor, "nm", {});
    c.add(&gMOS9_Descriptor, "m1", {1, 2, 3, 3}, {}, model);
    c.set_up();
    c.solution = {0, 3.2, 2.2, 0.2};
    InstKnot *m1 = model->first_instance;
    Point p;
    evaluate_at(c.solution.data(), &p, devices::record_of<Instance>(m1), static_cast<Model *>(model->model_data), 3);
    c.load_dc();
    // Rows drain (1) and source + bulk (3); columns d 1, g 2, s + b 3.
    auto folded = [&](int r, int col) {
        double sum = 0;
        for (int k : col == 3 ? std::vector<int>{3, 4} : std::vector<int>{col})
            sum += row_entry(p.G, r, k) + junction_entry(r, k, p.gbd, p.gbs);
        return sum;
    };
    for (int col = 1; col <= 3; ++col) {
        const double drain = folded(kRowD, col), source = folded(kRowS, col) + folded(kRowB, col);
        EXPECT_NEAR(c.at(1, col).real(), drain, 1e-12 * std::fabs(drain) + 1e-18) << col;
        EXPECT_NEAR(c.at(3, col).real(), source, 1e-12 * std::fabs(source) + 1e-18) << col;
    }
    // Kirchhoff's law: the source node's entries are the drain's negated.
    for (int col = 1; col <= 3; ++col)
        EXPECT_NEAR(c.at(3, col).real(), -c.at(1, col).real(), 1e-12) << col;
}
