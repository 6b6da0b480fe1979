// The JFET against the square law written out here: channel current and
// small-signal values in cut-off, the linear region and saturation (normal,
// inverse and P-type), gate junctions, impact ionisation, the AC stamp,
// channel and resistor noise, parameter sensitivities against a central
// difference of the whole solution, and the creation messages.
#include <cmath>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/junction/junction.h"
#include "tran_bypass_fixture.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15;
const double kVt = kK * kT / kQ;

// A gate junction with the default Is = 1e-14, N = 1: the ideal law above
// -10 Vt, its tangent line below, and the 1e-12 S shunt.
double gate_current(double V)
{
    const double Is = 1e-14;
    double I = V > -10 * kVt ? Is * (std::exp(V / kVt) - 1)
                             : Is * (std::exp(-10.0) - 1) + (V + 10 * kVt) * Is * std::exp(-10.0) / kVt;
    return I + 1e-12 * V;
}

// Square law of a JFET with pinch-off Vto, Beta and Lambda in normal mode
// (Vds >= 0): current, gm, gds.
struct Channel {
    double I, gm, gds;
};
Channel square_law(double Vgs, double Vds, double Vto, double B, double L)
{
    const double Vgst = Vgs - Vto;
    if (Vgst <= 0)
        return {0, 0, 0};
    if (Vds < Vgst)
        return {B * Vds * (2 * Vgst - Vds) * (1 + L * Vds), 2 * B * Vds * (1 + L * Vds),
                2 * B * (Vgst - Vds) * (1 + L * Vds) + L * B * Vds * (2 * Vgst - Vds)};
    return {B * Vgst * Vgst * (1 + L * Vds), 2 * B * Vgst * (1 + L * Vds), L * B * Vgst * Vgst};
}

// A JFET with drain 1, gate 2 and source grounded; the stamp at (Vgs, Vds).
struct JfetBench {
    DeviceCircuit c{2};
    ModelKnot *model = nullptr;
    InstKnot *jfet = nullptr;

    explicit JfetBench(std::vector<TestParam> params, std::vector<TestParam> instance = {})
    {
        model = c.add_model(&gJFETDescriptor, "jm", std::move(params));
        EXPECT_NE(model, nullptr) << c.error();
        jfet = c.add(&gJFETDescriptor, "j1", {1, 2, 0}, std::move(instance), model);
        EXPECT_NE(jfet, nullptr) << c.error();
        c.set_up();
    }

    // The current into the drain and the drain row of the matrix.
    struct Stamp {
        double drain_current, gate_current, dId_dVd, dId_dVg, dIg_dVd;
    };
    Stamp at(double Vgs, double Vds)
    {
        c.solution[1] = Vds;
        c.solution[2] = Vgs;
        c.load_dc();
        return {-c.rhs[1], -c.rhs[2], c.at(1, 1).real(), c.at(1, 2).real(), c.at(2, 1).real()};
    }
};

TEST(JFET, ChannelRegions)
{
    const double Vto = -2, B = 1e-3, L = 0.02;
    JfetBench n({real(1003, "Vto", Vto), real(1004, "Beta", B), real(1005, "Lambda", L)});
    struct Case {
        const char *what;
        double Vgs, Vds;
    } cases[] = {
        {"saturation", -1.0, 5.0},   {"linear", -0.5, 0.5}, {"cut-off", -2.5, 5.0},
        {"pinch-off edge", -1.0, 1.0}, {"zero drain bias", -1.0, 0.0}, {"threshold", -2.0, 3.0},
    };
    for (const Case &t : cases) {
        JfetBench::Stamp s = n.at(t.Vgs, t.Vds);
        const Channel ch = square_law(t.Vgs, t.Vds, Vto, B, L);
        const double Vgd = t.Vgs - t.Vds;
        const double Ggd = (gate_current(Vgd + 1e-7) - gate_current(Vgd - 1e-7)) / 2e-7;
        // Into the drain: Ids - Igd; its row: gds + ggd along Vd, gm - ggd along Vg.
        EXPECT_NEAR(s.drain_current, ch.I - gate_current(Vgd), 1e-12 * std::fabs(ch.I) + 1e-18) << t.what;
        EXPECT_NEAR(s.gate_current, gate_current(t.Vgs) + gate_current(Vgd), 1e-18) << t.what;
        EXPECT_NEAR(s.dId_dVd, ch.gds + Ggd, 1e-9 * ch.gds + 1e-15) << t.what;
        EXPECT_NEAR(s.dId_dVg, ch.gm - Ggd, 1e-9 * ch.gm + 1e-15) << t.what;
    }
    // Inverse mode mirrors the device: with Vds < 0 the channel current
    // reverses and Gmr is the forward gm of the mirror (Vgs' = Vgd).
    JfetBench::Stamp inverse = n.at(-1.5, -2.0);
    const Channel mirror = square_law(-1.5 + 2.0, 2.0, Vto, B, L);
    EXPECT_NEAR(inverse.drain_current, -mirror.I - gate_current(0.5), 1e-12 * mirror.I);
    ip_pvalue value{};
    ASSERT_EQ(device_query(n.jfet, kQueryParamValue, 7, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, mirror.gm, 1e-9 * mirror.gm);
    ASSERT_EQ(device_query(n.jfet, kQueryParamValue, 6, 0, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.r, 0.0);
}

TEST(JFET, PTypeMirrorsNType)
{
    const std::vector<TestParam> card = {real(1003, "Vto", -2), real(1004, "Beta", 1e-3), real(1005, "Lambda", 0.02)};
    struct Case {
        double Vgs, Vds;
    } cases[] = {{-1.0, 5.0}, {-0.5, 0.5}, {0.3, 2.0}, {-1.5, -2.0}};
    for (const Case &t : cases) {
        JfetBench n(card);
        JfetBench::Stamp sn = n.at(t.Vgs, t.Vds);
        std::vector<TestParam> p_card = card;
        p_card.push_back(integer(1002, "PFET", 1));
        JfetBench p(p_card);
        JfetBench::Stamp sp = p.at(-t.Vgs, -t.Vds);
        EXPECT_NEAR(sp.drain_current, -sn.drain_current, 1e-15 * std::fabs(sn.drain_current) + 1e-30);
        EXPECT_NEAR(sp.gate_current, -sn.gate_current, 1e-15 * std::fabs(sn.gate_current) + 1e-30);
        EXPECT_NEAR(sp.dId_dVd, sn.dId_dVd, 1e-15 * std::fabs(sn.dId_dVd));
        EXPECT_NEAR(sp.dId_dVg, sn.dId_dVg, 1e-15 * std::fabs(sn.dId_dVg) + 1e-30);
    }
}

TEST(JFET, ImpactIonisationIntoTheGate)
{
    const double Vto = -2, B = 1e-3, Alpha = 1e-2, Vk = 1.0;
    JfetBench n({real(1003, "Vto", Vto), real(1004, "Beta", B), real(1020, "Alpha", Alpha), real(1021, "Vk", Vk)});
    // Saturation at Vgs = -1, Vds = 4: w = Vds - Vgst = 3, Ii = -Alpha I w exp(-Vk/w).
    const double I = B * 1.0, w = 3.0;
    JfetBench::Stamp s = n.at(-1.0, 4.0);
    const double Ii = -Alpha * I * w * std::exp(-Vk / w);
    EXPECT_NEAR(s.gate_current, gate_current(-1.0) + gate_current(-5.0) + Ii, 1e-15);
    EXPECT_NEAR(s.drain_current, I - gate_current(-5.0) - Ii, 1e-15);
    // The drain row's slope along Vd against a central difference of the drain current.
    const double h = 1e-6;
    const double slope = (n.at(-1.0, 4.0 + h).drain_current - n.at(-1.0, 4.0 - h).drain_current) / (2 * h);
    s = n.at(-1.0, 4.0);
    EXPECT_NEAR(s.dId_dVd, slope, 1e-6 * std::fabs(slope));
    // At the pinch-off edge (w = 0) the term vanishes without a NaN; in the
    // linear region it is exactly 0.
    JfetBench::Stamp edge = n.at(-1.0, 1.0);
    EXPECT_TRUE(std::isfinite(edge.dId_dVd) && std::isfinite(edge.dId_dVg));
    EXPECT_NEAR(edge.drain_current, I - gate_current(-2.0), 1e-15);
    // Inverse mode (Vds = -4, Vgd = -1): the current enters the gate from the
    // source side, and the gate row's slope along the drain voltage is the
    // derivative along Vds, not along u = -Vds.
    JfetBench::Stamp inverse = n.at(-5.0, -4.0);
    EXPECT_NEAR(inverse.gate_current, gate_current(-5.0) + gate_current(-1.0) + Ii, 1e-15);
    const double gate_slope = (n.at(-5.0, -4.0 + h).gate_current - n.at(-5.0, -4.0 - h).gate_current) / (2 * h);
    inverse = n.at(-5.0, -4.0);
    EXPECT_NEAR(inverse.dIg_dVd, gate_slope, 1e-6 * std::fabs(gate_slope));
    JfetBench::Stamp linear = n.at(-1.0, 0.5);
    EXPECT_NEAR(linear.gate_current, gate_current(-1.0) + gate_current(-1.5), 1e-18);
}

TEST(JFET, SmallSignalGmAndNoise)
{
    const double Vto = -2, B = 1e-3, Rd = 20, Rs = 10, Cgs = 1e-12;
    JfetBench n({real(1003, "Vto", Vto), real(1004, "Beta", B), real(1006, "Rd", Rd), real(1007, "Rs", Rs),
                 real(1009, "Cgs", Cgs)});
    // Unknowns: drain 1, gate 2, internal drain 3, internal source 4; bias
    // the internal nodes directly: Vgs = -1, Vds = 3 (saturation).
    ASSERT_EQ(n.c.unknowns, 4);
    n.c.solution = {0, 3.03, -0.99, 3.01, 0.01};
    n.c.data().DC_SolutionValid = 0;
    gJFETDescriptor.analysisTable->OpPoint(n.c.anchor(&gJFETDescriptor));
    const double gm = 2 * B * 1.0;
    const double omega = 2 * M_PI * 1e9;
    n.c.load_ac(omega);
    // Row of the internal drain, column of the gate: gm (the gate-drain junction adds -Ggd ~ 1e-12).
    EXPECT_NEAR(n.c.at(3, 2).real(), gm, 1e-9);
    // Gate to internal source: the capacitance Cgs (1 - Vgs/Pb)^-0.5 at Vgs = -1, Pb = 1.
    EXPECT_NEAR(n.c.at(2, 4).imag(), -omega * Cgs / std::sqrt(2.0), 1e-9 * omega * Cgs);
    EXPECT_NEAR(n.c.at(1, 1).real(), 1 / Rd, 1e-15);

    // Noise: 8/3 k T gm between the internal drain and source, 4kT/R for each resistor.
    std::vector<ComplexPair> transfer{{0, 0}, {1, 0}, {0, 0}, {3, 0}, {-2, 0}};
    std::vector<ComplexPair> row(1, {0, 0});
    ComplexPair *t[] = {transfer.data()}, *r[] = {row.data()};
    n.c.data().OmegaList[0] = 2 * M_PI * 1e6;
    gJFETDescriptor.analysisTable->LinearNoise(n.c.anchor(&gJFETDescriptor), t, r, 1);
    const double channel = 8.0 / 3.0 * kK * kT * gm;
    // Transfers: channel 3 - (-2) = 5, drain resistor 1 - 3, source resistor 0 - (-2).
    const double expected = channel * 25 + 4 * kK * kT / Rd * 4 + 4 * kK * kT / Rs * 4;
    EXPECT_NEAR(row[0].re, expected, 1e-9 * expected);
}

TEST(JFET, ParameterSensitivityMatchesCentralDifference)
{
    // 10 V through 1 kOhm to the drain, gate at -1 V, with Rd and Rs.
    struct Case {
        int id;
        const char *name;
        double value;
        bool instance;
    } cases[] = {{1003, "Vto", -2, false}, {1004, "Beta", 1e-3, false}, {1005, "Lambda", 0.03, false},
                 {1007, "Rs", 50, false}, {1006, "Rd", 30, false}, {1, "Area", 1.5, true}};
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    for (const Case &p : cases) {
        auto solve_at = [&](double value, std::vector<double> *analytic) {
            DeviceCircuit c(3);
            std::vector<TestParam> card = {real(1003, "Vto", -2), real(1004, "Beta", 1e-3), real(1005, "Lambda", 0.03),
                                           real(1006, "Rd", 30), real(1007, "Rs", 50)};
            std::vector<TestParam> own;
            (p.instance ? own : card).push_back(real(p.id, p.name, value));
            ModelKnot *model = c.add_model(&gJFETDescriptor, "jm", card);
            c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 10)});
            c.add(&gVoltageSourceDescriptor, "v2", {2, 0}, {real(1, "Vdc", -1)});
            c.add(&gResistorDescriptor, "r1", {1, 3}, {real(1, "R", 1000)});
            InstKnot *jfet = c.add(&gJFETDescriptor, "j1", {3, 2, 0}, own, model);
            c.set_up();
            EXPECT_GT(c.solve_dc(), 0);
            std::vector<double> x = c.solution;
            if (analytic) {
                c.load_dc();
                std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
                FakeId id{DeviceIdView{p.instance ? jfet : nullptr, model, p.id, 0, nullptr}};
                ip_pvalue one{};
                one.type = SYM_REAL;
                one.value.r = 1.0;
                EXPECT_EQ(gJFETDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 1, &one), 0);
                std::vector<cplx> dx = DeviceCircuit::solve(c.dense(), std::vector<cplx>(c.rhs.begin(), c.rhs.end()));
                analytic->clear();
                for (cplx z : dx)
                    analytic->push_back(z.real());
            }
            return x;
        };
        std::vector<double> analytic;
        solve_at(p.value, &analytic);
        const double step = 1e-4 * std::fabs(p.value);
        std::vector<double> up = solve_at(p.value + step, nullptr), down = solve_at(p.value - step, nullptr);
        for (size_t k = 1; k < up.size(); ++k) {
            const double central = (up[k] - down[k]) / (2 * step);
            EXPECT_NEAR(analytic[k], central, 1e-4 * std::fabs(central) + 1e-9) << p.name << " unknown " << k;
        }
    }
    gDeviceServices = kept;
}

// A model card and an instance that give no value read back the kind's
// defaults, and the channel follows them: with Vto = -2 V and
// Beta = 1e-4 A/V^2 a grounded gate at Vds = 5 V saturates at
// Beta (Vgs - Vto)^2 = 0.4 mA.
TEST(JFET, AnEmptyCardReadsBackTheDefaults)
{
    JfetBench b({});
    expect_model_params(b.model, {
        {1003, -2.0}, {1004, 1e-4}, {1005, 0}, {1006, 0}, {1007, 0}, {1008, 1e-14}, {1009, 0}, {1010, 0},
        {1011, 1.0}, {1012, 0.5}, {1013, 25}, {1014, 0}, {1015, 1}, {1016, 1.6}, {1017, 1}, {1018, 0}, {1019, 2},
        {1020, 0}, {1021, 0}, {1022, 0.5}, {1023, 0}, {1024, 0}, {1025, 3}, {1026, 1}
    });
    ip_pvalue value{};
    ASSERT_EQ(device_query(b.jfet, kQueryParamValue, 1, 0, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.r, 1.0);
    ASSERT_EQ(device_query(b.jfet, kQueryParamValue, 16, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 25.0, 1e-12);
    EXPECT_NEAR(b.at(0.0, 5.0).drain_current, 4e-4, 1e-6 * 4e-4);
}

TEST(JFET, CreationMessages)
{
    DeviceCircuit c(3);
    ModelKnot *n = c.add_model(&gJFETDescriptor, "jn", {});
    ModelKnot *p = c.add_model(&gJFETDescriptor, "jp", {integer(1002, "PFET", 1)});
    struct Case {
        const char *what;
        std::vector<int> nodes;
        std::vector<TestParam> params;
        ModelKnot *model;
        const char *message;
    } cases[] = {
        {"three equal nodes", {1, 1, 1}, {}, n, "Nodes must be distinct."},
        {"two equal nodes", {1, 1, 2}, {}, n, "(created)"},
        {"P under a P model", {1, 2, 3}, {integer(14, "NFET", 0)}, p, "(created)"},
        {"N under a P model", {1, 2, 3}, {integer(14, "NFET", 1)}, p, "Value of `NFET' conflicts with gender of model.\n"},
        {"N then P", {1, 2, 3}, {integer(14, "NFET", 1), integer(15, "PFET", 1)}, n,
         "Value of `PFET' conflicts with gender already specified.\n"},
        {"no model", {1, 2, 3}, {}, nullptr, "Illegal model name."},
    };
    for (Case &t : cases) {
        InstKnot *made = c.add(&gJFETDescriptor, "j", t.nodes, t.params, t.model);
        EXPECT_EQ(made ? std::string("(created)") : c.error(), t.message) << t.what;
    }
    // Fc = 1 is refused by a model card; a change may set it.
    c.add_model(&gJFETDescriptor, "bad", {real(1012, "Fc", 1.0)});
    EXPECT_EQ(c.error(), "Value of `Fc' should fall between zero and one.\n");
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    ip_pvalue one{};
    one.type = SYM_REAL;
    one.value.r = 1.0;
    FakeId fc{DeviceIdView{nullptr, n, 1012, 0, nullptr}};
    EXPECT_EQ(gJFETDescriptor.ModifyParam(reinterpret_cast<ceh_id *>(&fc), &one), 0);
    gDeviceServices = kept;
}

} // namespace

#include "junction_sensitivity.h"

namespace {

// 10 V through 1 kOhm to the drain and -1 V at the gate, both with AC
// drives, Rd, Rs and both gate capacitances, at 100 MHz.
TEST(JFET, DcAndAcSensitivitiesMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
        bool instance;
    } cases[] = {{1003, "Vto", -2, false}, {1004, "Beta", 1e-3, false}, {1005, "Lambda", 0.03, false},
                 {1009, "Cgs", 1e-12, false}, {1007, "Rs", 50, false}, {1, "Area", 1.5, true}};
    for (const Case &p : cases) {
        SensitivityBuild build = [&](DeviceCircuit &c, double value) {
            std::vector<TestParam> card = {real(1003, "Vto", -2),   real(1004, "Beta", 1e-3), real(1005, "Lambda", 0.03),
                                           real(1006, "Rd", 30),    real(1007, "Rs", 50),     real(1009, "Cgs", 1e-12),
                                           real(1010, "Cgd", 5e-13)};
            std::vector<TestParam> own;
            (p.instance ? own : card).push_back(real(p.id, p.name, value));
            ModelKnot *model = c.add_model(&gJFETDescriptor, "jm", card);
            c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 10), real(2, "Vac", 1)});
            c.add(&gVoltageSourceDescriptor, "v2", {2, 0}, {real(1, "Vdc", -1), real(2, "Vac", 0.5)});
            c.add(&gResistorDescriptor, "r1", {1, 3}, {real(1, "R", 1000)});
            InstKnot *jfet = c.add(&gJFETDescriptor, "j1", {3, 2, 0}, own, model);
            return FakeId{DeviceIdView{p.instance ? jfet : nullptr, model, p.id, 0, nullptr}};
        };
        expect_sensitivities(&gJFETDescriptor, 3, build, p.value, 2 * M_PI * 1e8, p.name);
    }
}

} // namespace

namespace {

// Temperature: Vto shifts by Vtotc (T - Tnom), Beta scales by
// 1.01^(Betatce (T - Tnom)); instances at one temperature share a record.
TEST(JFET, TemperatureLawsAndModelChecks)
{
    const double Vtotc = -2e-3, Betatce = -0.5;
    DeviceCircuit c(4);
    ModelKnot *model = c.add_model(&gJFETDescriptor, "jm",
                                   {real(1003, "Vto", -2), real(1004, "Beta", 1e-3), real(1023, "Vtotc", Vtotc),
                                    real(1024, "Betatce", Betatce), real(1022, "M", 1.0), real(1015, "Af", 0.05),
                                    real(1012, "Fc", 0.97)});
    InstKnot *cold = c.add(&gJFETDescriptor, "j1", {1, 2, 0}, {}, model);
    InstKnot *hot = c.add(&gJFETDescriptor, "j2", {3, 4, 0}, {real(16, "Temp", 75)}, model);
    ASSERT_NE(cold, nullptr);
    ASSERT_NE(hot, nullptr);
    c.set_up();
    // Saturation at Vgs = -1, Vds = 5 for both: B (Vgs - Vto(T))^2.
    c.solution = {0, 5, -1, 5, -1};
    c.load_dc();
    const double dT = 50, beta_hot = 1e-3 * std::pow(1.01, Betatce * dT), vto_hot = -2 + Vtotc * dT;
    // (The reverse-biased gate-drain junctions add some 1e-11 A.)
    EXPECT_NEAR(-c.rhs[1], 1e-3 * 1.0 * 1.0, 3e-11);
    EXPECT_NEAR(-c.rhs[3], beta_hot * std::pow(-1 - vto_hot, 2), 3e-11);
    // Temp reads back in Celsius; an instance without Temp reads the circuit's.
    ip_pvalue value{};
    ASSERT_EQ(device_query(hot, kQueryParamValue, 16, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 75, 1e-12);
    ASSERT_EQ(device_query(cold, kQueryParamValue, 16, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 25, 1e-12);
    // M = 1, Af below 0.1 and Fc above 0.95 are clamped at initialisation.
    for (auto [id, clamped] : {std::pair{1022, 0.99}, std::pair{1015, 0.1}, std::pair{1012, 0.95}}) {
        ASSERT_EQ(device_query_model(model, id, &value), 0);
        EXPECT_EQ(value.value.r, clamped) << id;
    }
    // A change while the parameters follow a new frequency is refused.
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    c.data().AlteringFrequency = 1;
    ip_pvalue three{};
    three.type = SYM_REAL;
    three.value.r = 3;
    FakeId vto{DeviceIdView{nullptr, model, 1003, 0, nullptr}};
    EXPECT_EQ(gJFETDescriptor.ModifyParam(reinterpret_cast<ceh_id *>(&vto), &three), 5);
    c.data().AlteringFrequency = 0;
    gDeviceServices = kept;
    // A secured model's parameters are not readable; its instances' outputs are.
    ModelKnot *secured = c.add_model(&gJFETDescriptor, "js", {integer(1033, "Secured", 1)});
    EXPECT_EQ(device_query_model(secured, 1003, &value), 5);
}

TEST(JFET, TooCold)
{
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gJFETDescriptor, "jm", {});
    c.add(&gJFETDescriptor, "j1", {1, 2, 0}, {}, model);
    c.data().Temp = 10.0;
    EXPECT_EQ(gJFETDescriptor.analysisTable->Initialize(c.anchor(&gJFETDescriptor), 3, 0), 5);
}

} // namespace

// Transient bypass at a later iteration of a time point, against the same
// loads with bypass off. In saturation at Vgs = -1 V (Vto = -2 V, Beta =
// 1 mA/V^2: Ids = 1 mA, gm = 2 mA/V) a gate step of 1 mV passes the voltage
// test (1e-3 x 1 V + 1 uV) but predicts gm dV = 2 uA, past 1e-3 x 1 mA, so
// the device is evaluated; a step of 10 uV (20 nA) is bypassed with the
// first-order current, within Beta dV^2 of the device's own. Unmoved, the
// inverse mode (Vds = -2 V) is bypassed too.
TEST(JFET, TransientBypassReusesTheLastEvaluation)
{
    struct Case {
        const char *what;
        double Vds, Vgs, dVg;
        bool bypassed;
    } cases[] = {
        {"unmoved", 5.0, -1.0, 0.0, true},
        {"gate moved", 5.0, -1.0, 1e-3, false},
        {"small gate step", 5.0, -1.0, 1e-5, true},
        {"inverse mode, unmoved", -2.0, -1.5, 0.0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<double> rhs[2];
        double gm[2] = {};
        for (int run = 0; run < 2; ++run) {
            JfetBench n({real(1003, "Vto", -2.0), real(1004, "Beta", 1e-3), real(1009, "Cgs", 1e-12)});
            BypassTran context(n.c, &gJFETDescriptor, n.model, run == 0);
            n.c.solution[1] = k.Vds, n.c.solution[2] = k.Vgs;
            context.load_moved([&] { n.c.solution[2] += k.dVg; });
            EXPECT_EQ(context.tran.bypassed, run == 0 && k.bypassed ? 2 : run == 0 ? 1 : 0);
            rhs[run] = n.c.rhs;
            gm[run] = n.c.at(1, 2).real();
        }
        for (int row : {1, 2})
            EXPECT_NEAR(rhs[0][row], rhs[1][row], 1e-15 + 1e-12 * std::fabs(rhs[1][row]) + 2e-3 * k.dVg * k.dVg)
                << "row " << row;
        EXPECT_NEAR(gm[0], gm[1], 1e-12 * std::fabs(gm[1]) + 2e-3 * k.dVg);
        if (k.Vds > 0) {
            // Drain row: Igd - Ids, the reverse gate-drain junction a few pA.
            const double Vgst = k.Vgs + k.dVg + 2.0;
            EXPECT_NEAR(rhs[1][1], -1e-3 * Vgst * Vgst, 1e-10);
        }
    }
}
