// The GaAs MESFET's DC stamps against the drain-current laws written out
// here: every Idsmod in forward operation (current from the branch row,
// gm and gds against central differences of the law), reverse operation, the
// P-type mirror, scaling by Area and by gate width, temperature, the gate
// forward and breakdown options, the soft exponential and the cubic's
// pinch-off search.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "devices/gaas/gaasn.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19;

double soft_exp(double x)
{
    const double x0 = std::log(1e5);
    return x >= x0 ? 1e5 * (1 + x - x0) : std::exp(x);
}

// A GaAs device with drain 1, gate 2 and source grounded.
struct GaAsBench {
    DeviceCircuit c{2};
    ModelKnot *model = nullptr;
    InstKnot *fet = nullptr;

    explicit GaAsBench(std::vector<TestParam> card, std::vector<TestParam> instance = {})
    {
        model = c.add_model(&gGaAsNDescriptor, "gm", std::move(card));
        EXPECT_NE(model, nullptr);
        EXPECT_EQ(c.error(), "");
        fet = c.add(&gGaAsNDescriptor, "f1", {1, 2, 0}, std::move(instance), model);
        EXPECT_NE(fet, nullptr) << c.error();
        c.set_up();
    }
    const gaasn::GaAsN_InstData &record() const { return *static_cast<gaasn::GaAsN_InstData *>(fet->instance_data); }
    int branch() const { return record().node[gaasn::Node::Branch]; }

    // The drain current and its derivatives read from the branch row (the
    // branch unknown held at 0: its residual is -Ids).
    struct Stamp {
        double Ids, dVd, dVg, Igs, Igd;
    };
    Stamp at(double Vgs, double Vds)
    {
        c.solution.assign(c.solution.size(), 0.0);
        c.solution[1] = Vds;
        c.solution[2] = Vgs;
        c.load_dc();
        const int b = branch();
        // Gate row: -(Igs + Igd); drain row: Igd - xb.
        return {-c.rhs[(size_t)b], c.at(b, 1).real(), c.at(b, 2).real(), -c.rhs[2] - c.rhs[1], c.rhs[1]};
    }
};

using Law = std::function<double(double Vgs, double Vds)>;

struct ModelCase {
    const char *what;
    std::vector<TestParam> card;
    Law law;
    std::vector<std::pair<double, double>> biases; // (Vgs, Vds), Vds >= 0
};

std::vector<ModelCase> model_cases()
{
    const double Vto = -2, Beta = 1e-2, L = 0.05, a = 2;
    auto base = [&](int idsmod) {
        return std::vector<TestParam>{integer(1003, "Idsmod", idsmod), real(1064, "Vto", Vto),
                                      real(1065, "Beta", Beta), real(1066, "Lambda", L), real(1067, "Alpha", a)};
    };
    std::vector<ModelCase> cases;
    cases.push_back({"Curtice quadratic", base(1),
                     [=](double g, double v) {
                         const double x = g - Vto;
                         return x <= 0 ? 0.0 : Beta * x * x * (1 + L * v) * std::tanh(a * v);
                     },
                     {{-1, 3}, {-0.5, 0.4}, {-2.5, 3}}});
    {
        auto card = base(1);
        card.push_back(real(1092, "Ucrit", 0.4));
        card.push_back(real(1093, "Vgexp", 2.3));
        card.push_back(real(1094, "Gamds", -0.05));
        cases.push_back({"Curtice quadratic with Ucrit", card,
                         [=](double g, double v) {
                             const double x = g - (Vto - 0.05 * v);
                             return x <= 0 ? 0.0
                                           : Beta * std::pow(x, 2.3) / (1 + 0.4 * x) * (1 + L * v) * std::tanh(a * v);
                         },
                         {{-1, 3}, {-0.5, 0.4}}});
    }
    {
        // A cubic of the gate voltage that pinches off at its minimum.
        auto card = base(2);
        const double A0 = 0.05, A1 = 0.04, A2 = 0.01, A3 = 0.0, B2 = 0.02, Vds0 = 2;
        for (TestParam p : {real(1068, "A0", A0), real(1069, "A1", A1), real(1070, "A2", A2), real(1071, "A3", A3),
                            real(1072, "Beta2", B2), real(1075, "Vds0", Vds0)})
            card.push_back(p);
        cases.push_back({"Curtice cubic", card,
                         [=](double g, double v) {
                             const double V1 = g * (1 - (v - Vds0) * B2);
                             // The quadratic's minimum is at -A1/(2 A2) = -2 with I = 0.01 > 0: it does
                             // not pinch off and is truncated at the minimum below it.
                             const double vmin = -A1 / (2 * A2), imin = A0 + vmin * (A1 + vmin * A2);
                             const double P = A0 + A1 * V1 + A2 * V1 * V1;
                             return (V1 >= vmin ? P : imin) * std::tanh(a * v);
                         },
                         {{-1, 3}, {0.2, 0.5}, {-3, 3}}});
    }
    {
        auto card = base(3);
        card.push_back(real(1076, "B", 0.3));
        cases.push_back({"Statz", card,
                         [=](double g, double v) {
                             const double x = g - Vto;
                             if (x <= 0)
                                 return 0.0;
                             const double k = 1 - a * v / 3, shape = v < 3 / a ? 1 - k * k * k : 1.0;
                             return Beta * x * x / (1 + 0.3 * x) * shape * (1 + L * v);
                         },
                         {{-1, 3}, {-1, 0.5}, {-0.2, 1.2}, {-2.5, 2}}});
    }
    {
        auto card = base(4);
        card.push_back(real(1077, "Idss", 0.05));
        card.push_back(real(1072, "Beta2", -0.05));
        cases.push_back({"Materka-Kacprzak", card,
                         [=](double g, double v) {
                             const double Vp = Vto - 0.05 * v, x = g - Vp;
                             if (x <= 0 || Vp >= 0)
                                 return 0.0;
                             return 0.05 * (x / Vp) * (x / Vp) * std::tanh(a * v / x) * (1 + L * v);
                         },
                         {{-1, 3}, {-0.5, 0.3}}});
    }
    {
        auto card = base(5);
        card.push_back(real(1077, "Idss", 0.05));
        card.push_back(real(1072, "Beta2", 0.02));
        card.push_back(real(1049, "Pb", 0.8));
        cases.push_back({"Tajima", card,
                         [=](double g, double v) {
                             const double Vp = Vto - 0.02 * v - 0.8, w = (g - 0.8 - Vp) / Vp;
                             if (w >= 0 || Vp >= 0)
                                 return 0.0;
                             const double m = 3, x = v / 1.0, K = 1 - (1 - std::exp(-m)) / m;
                             const double S = std::exp(-x + 0.2 * x * x - 0.6 * x * x * x);
                             return 0.05 * (1 - S) * ((std::exp(m * w) - 1) / m - w) / K;
                         },
                         {{-1, 3}, {-0.5, 0.4}}});
    }
    {
        auto card = base(7);
        card.push_back(real(1082, "Q", 2.2));
        card.push_back(real(1083, "Tqdelta", 0.5));
        card.push_back(real(1084, "Tqgamma", 0.03));
        cases.push_back({"TOM", card,
                         [=](double g, double v) {
                             const double x = g - Vto + 0.03 * v;
                             if (x <= 0)
                                 return 0.0;
                             const double k = 1 - a * v / 3, shape = a * v >= 3 ? 1.0 : 1 - k * k * k;
                             const double I0 = Beta * std::pow(x, 2.2) * shape;
                             return I0 / (1 + 0.5 * v * I0);
                         },
                         {{-1, 3}, {-1, 0.6}}});
    }
    {
        auto card = base(8);
        for (TestParam p : {real(1077, "Idss", 0.05), real(1072, "Beta2", -0.05), real(1098, "Ee", 1.8),
                            real(1099, "Ke", 0.1), real(1095, "Sl", 0.3), real(1096, "Kg", 0.1),
                            real(1097, "Ss", 0.002)})
            card.push_back(p);
        cases.push_back({"modified Materka", card,
                         [=](double g, double v) {
                             const double Vp = Vto - 0.05 * v;
                             if (g - Vp <= 0 || Vp >= 0)
                                 return 0.0;
                             return 0.05 * std::pow(1 - g / Vp, 1.8 + 0.1 * g) *
                                    std::tanh(0.3 * v / ((1 - 0.1 * g) * 0.05)) * (1 + 0.002 * v / 0.05);
                         },
                         {{-1, 3}, {-1, 0.1}}});
    }
    {
        auto card = base(-100);
        for (TestParam p : {real(1077, "Idss", 0.05), real(1072, "Beta2", -0.05), real(1098, "Ee", 1.8),
                            real(1099, "Ke", 0.1), real(1095, "Sl", 0.3), real(1096, "Kg", 0.1),
                            real(1108, "Kd", 20), real(1109, "Ss0", 0.01), real(1110, "Ss1", 0.002)})
            card.push_back(p);
        cases.push_back({"soft modified Materka", card,
                         [=](double g, double v) {
                             const double Vp = Vto - 0.05 * v, b = 1 - g / Vp;
                             const double P = soft_exp((1.8 + 0.1 * g) * std::log(std::fabs(b)));
                             const double t = std::tanh(0.3 * v / ((1 - 0.1 * g) * 0.05));
                             return (t * P + (0.01 + 0.002 * g) * v) * 0.05 / (1 + soft_exp(-20 * (g - Vp)));
                         },
                         // No cut-off: below pinch-off the sigmoid takes the current away.
                         {{-1, 3}, {-1, 0.1}, {-2.3, 2}}});
    }
    return cases;
}

TEST(GaAsN, EveryDrainCurrentModelFollowsItsLaw)
{
    for (ModelCase &t : model_cases()) {
        GaAsBench n(t.card);
        for (auto [Vgs, Vds] : t.biases) {
            const GaAsBench::Stamp s = n.at(Vgs, Vds);
            const double I = t.law(Vgs, Vds), h = 1e-6;
            const double gds = (t.law(Vgs, Vds + h) - t.law(Vgs, Vds - h)) / (2 * h);
            const double gm = (t.law(Vgs + h, Vds) - t.law(Vgs - h, Vds)) / (2 * h);
            EXPECT_NEAR(s.Ids, I, 1e-12 * std::fabs(I) + 1e-18) << t.what << " at " << Vgs << ", " << Vds;
            EXPECT_NEAR(s.dVd, gds, 1e-6 * std::fabs(gds) + 1e-9) << t.what << " at " << Vgs << ", " << Vds;
            EXPECT_NEAR(s.dVg, gm, 1e-6 * std::fabs(gm) + 1e-9) << t.what << " at " << Vgs << ", " << Vds;
        }
    }
}

TEST(GaAsN, ReverseOperationAndPTypeMirror)
{
    const std::vector<TestParam> card = {real(1064, "Vto", -2), real(1065, "Beta", 1e-2), real(1066, "Lambda", 0.05)};
    GaAsBench n(card);
    const GaAsBench::Stamp forward = n.at(-1, 2);
    // Drain and source exchanged: the gate-drain voltage controls, the
    // current reverses, and its row depends on Vgd with gm's magnitude.
    const GaAsBench::Stamp reverse = n.at(-1 - 2, -2);
    EXPECT_NEAR(reverse.Ids, -forward.Ids, 1e-15);
    EXPECT_NEAR(reverse.dVd, forward.dVd + forward.dVg, 1e-12);
    EXPECT_NEAR(reverse.dVg, -forward.dVg, 1e-12);

    std::vector<TestParam> p_card = card;
    p_card.push_back(integer(1002, "PFET", 1));
    GaAsBench p(p_card);
    const GaAsBench::Stamp mirror = p.at(1, -2);
    EXPECT_NEAR(mirror.Ids, -forward.Ids, 1e-15);
    EXPECT_NEAR(mirror.dVd, forward.dVd, 1e-12);
    EXPECT_NEAR(mirror.dVg, forward.dVg, 1e-12);
}

TEST(GaAsN, ScalingByAreaGateWidthAndTemperature)
{
    const std::vector<TestParam> card = {real(1064, "Vto", -2), real(1065, "Beta", 1e-2), real(1066, "Lambda", 0.05),
                                         real(1106, "Ugw", 100e-6), integer(1107, "Ngf", 2)};
    const double one = GaAsBench(card).at(-1, 2).Ids;
    EXPECT_NEAR(GaAsBench(card, {real(23, "Area", 2)}).at(-1, 2).Ids, 2 * one, 1e-15);
    // N W / (Ngf Ugw): 4 fingers of 50 um over 2 of 100 um is one; 8 is two.
    EXPECT_NEAR(GaAsBench(card, {integer(18, "N", 4), real(17, "W", 50e-6)}).at(-1, 2).Ids, one, 1e-15);
    EXPECT_NEAR(GaAsBench(card, {integer(18, "N", 8), real(17, "W", 50e-6), real(23, "Area", 5)}).at(-1, 2).Ids,
                2 * one, 1e-15);
    // 75 C against Tnom 25 C: Vto moves by Vtotc dT, Beta by 1.01^(Betatce dT).
    std::vector<TestParam> hot = card;
    hot.push_back(real(1089, "Vtotc", -2e-3));
    hot.push_back(real(1088, "Betatce", -0.3));
    const double Vx = -1 - (-2 - 2e-3 * 50), Beta = 1e-2 * std::pow(1.01, -0.3 * 50);
    const double k = 1 - 2.0 * 1.0 / 3; // Alpha 2 at Vds 1, below 3/Alpha
    EXPECT_NEAR(GaAsBench(hot, {real(21, "Temp", 75)}).at(-1, 1).Ids,
                Beta * Vx * Vx / (1 + 0.3 * Vx) * (1 - k * k * k) * (1 + 0.05), 1e-14);
}

// The channel's threshold and transconductance at temperature follow every
// change of what they are made from, however it is made (a parameter step
// writes the model record, a temperature sweep the instance's).
TEST(GaAsN, TemperatureTermsFollowTheirValues)
{
    GaAsBench b({real(1064, "Vto", -2), real(1065, "Beta", 1e-2), real(1066, "Lambda", 0.05),
                 real(1089, "Vtotc", -2e-3), real(1088, "Betatce", -0.3)},
                {real(21, "Temp", 75)});
    auto *m = static_cast<gaasn::GaAsN_ModelData *>(b.model->model_data);
    auto *d = static_cast<gaasn::GaAsN_InstData *>(b.fet->instance_data);
    // Statz at Vgs -1, Vds 1: Beta_T Vx^2 / (1 + B Vx) (1 - k^3)(1 + Lambda Vds),
    // k = 1 - Alpha Vds / 3 with Alpha 2, B 0.3.
    auto statz = [](double Beta, double Vtotc, double Betatce, double dT) {
        const double Vx = -1 - (-2 + Vtotc * dT), BetaT = Beta * std::pow(1.01, Betatce * dT), k = 1 - 2.0 / 3;
        return BetaT * Vx * Vx / (1 + 0.3 * Vx) * (1 - k * k * k) * (1 + 0.05);
    };
    EXPECT_NEAR(b.at(-1, 1).Ids, statz(1e-2, -2e-3, -0.3, 50), 1e-14);
    m->Beta = 2e-2;
    EXPECT_NEAR(b.at(-1, 1).Ids, statz(2e-2, -2e-3, -0.3, 50), 1e-14);
    d->Temp = m->Tnom + 10;
    EXPECT_NEAR(b.at(-1, 1).Ids, statz(2e-2, -2e-3, -0.3, 10), 1e-14);
    m->Betatce = 0.5;
    EXPECT_NEAR(b.at(-1, 1).Ids, statz(2e-2, -2e-3, 0.5, 10), 1e-14);
    m->Vtotc = 0;
    EXPECT_NEAR(b.at(-1, 1).Ids, statz(2e-2, 0, 0.5, 10), 1e-14);
    m->Vto = -1.5;
    const double k = 1 - 2.0 / 3, Vx = 0.5, BetaT = 2e-2 * std::pow(1.01, 0.5 * 10);
    EXPECT_NEAR(b.at(-1, 1).Ids, BetaT * Vx * Vx / (1 + 0.3 * Vx) * (1 - k * k * k) * (1 + 0.05), 1e-14);
    m->Tnom += 10;
    EXPECT_NEAR(b.at(-1, 1).Ids, 2e-2 * Vx * Vx / (1 + 0.3 * Vx) * (1 - k * k * k) * (1 + 0.05), 1e-14);
}

TEST(GaAsN, GateForwardAndBreakdownOptions)
{
    const double Vt = kK * 298.15 / kQ;
    // Linear forward conduction through Rf above Vbi, on both junctions.
    GaAsBench linear({integer(1006, "Gsfwd", 1), integer(1008, "Gdfwd", 1), real(1035, "Rf", 10),
                      real(1049, "Pb", 0.7), real(1064, "Vto", -2)});
    EXPECT_NEAR(linear.at(0.9, 0).Igs, (0.9 - 0.7) / 10, 1e-15);
    EXPECT_NEAR(linear.at(0.9, 0).Igd, (0.9 - 0.7) / 10, 1e-15);
    // The diode, and its tangent line above FwdVmax = N Vt ln(Imax/Is + 1).
    GaAsBench diode({integer(1006, "Gsfwd", 2), real(1034, "Imax", 0.1), real(1064, "Vto", -2)});
    const double Is = 1e-14, Vmax = Vt * std::log(0.1 / Is + 1);
    EXPECT_NEAR(diode.at(0.5, 0).Igs, Is * (std::exp(0.5 / Vt) - 1), 1e-15);
    const double slope = (0.1 + Is) / Vt;
    EXPECT_NEAR(diode.at(Vmax + 0.1, 0).Igs, 0.1 + 0.1 * slope, 1e-9);
    // Linear breakdown of the gate-drain junction past Vbr.
    GaAsBench breakdown({real(1040, "R1", 100), real(1042, "Vbr", 5), real(1064, "Vto", -2)});
    EXPECT_NEAR(breakdown.at(-3, 4).Igd, (-7 + 5) / 100.0, 1e-15);
    EXPECT_NEAR(breakdown.at(-3, 1).Igd, 0, 1e-18);
    // The breakdown diode with R2: Vb = R2 Ib + Vbr + Vgd, I = -Ir (exp(-Vb/Vjr) - 1).
    GaAsBench rev({integer(1009, "Gdrev", 2), real(1042, "Vbr", 5), real(1041, "R2", 10), real(1043, "Ir", 1e-12),
                   real(1044, "Vjr", 0.1), real(1064, "Vto", -2)});
    rev.c.solution.assign(rev.c.solution.size(), 0.0);
    rev.c.solution[1] = 3, rev.c.solution[2] = -2.5, rev.c.solution[(size_t)rev.branch()] = 0.02;
    rev.c.load_dc();
    const double Vb = 10 * 0.02 + 5 - 5.5, Igd = -1e-12 * (std::exp(-Vb / 0.1) - 1);
    EXPECT_NEAR(rev.c.rhs[1], Igd - 0.02, 1e-15);
    // The gate current's dependence on the branch: G R2 at (G, B).
    EXPECT_NEAR(rev.c.at(2, rev.branch()).real(), 1e-12 * std::exp(-Vb / 0.1) / 0.1 * 10, 1e-15);
}

TEST(GaAsN, SoftExponentialAndCubicPinchOff)
{
    EXPECT_NEAR(gaasn::SoftExp(std::log(1e5)), 1e5, 1e-6);
    EXPECT_NEAR(gaasn::SoftExp(std::log(1e5) + 1), 2e5, 1e-6);
    EXPECT_DOUBLE_EQ(gaasn::SoftExp(1.0), std::exp(1.0));
    double Vmin, Imin;
    EXPECT_EQ(gaasn::ComputeMaxPinchoff(0.01, 0.05, 0, 0, &Vmin, &Imin), 5);
    // -0.01 + 0.1 V + 0.05 V^2 - 0.01 V^3: I' = 0 at V = (0.1 - sqrt(0.01 + 0.012)) / 0.03 < 0.
    ASSERT_EQ(gaasn::ComputeMaxPinchoff(-0.01, 0.1, 0.05, -0.01, &Vmin, &Imin), 0);
    const double V = (0.1 - std::sqrt(0.1 * 0.1 + 4 * 0.03 * 0.1)) / 0.06;
    EXPECT_NEAR(Vmin, V, 1e-12);
    EXPECT_NEAR(Imin, -0.01 + 0.1 * V + 0.05 * V * V - 0.01 * V * V * V, 1e-15);
    EXPECT_LT(Imin, 0);
}

ip_pvalue real_value(double x)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = x;
    return v;
}

// Values as held and as queried, the changes a model refuses, the secured
// model, and an output queried before any DC analysis.
TEST(GaAsN, QueriesAndChanges)
{
    GaAsBench n({real(1042, "Vbr", 0), real(1051, "Tnom", 27), real(1064, "Vto", -2), real(1065, "Beta", 1e-2)});
    expect_model_params(n.model, {{1042, 1.79769313486231e308}, {1051, 27}, {1030, 0.5}});
    struct Change {
        int id;
        double value;
        int status;
    } changes[] = {{1013, 1e-9, kRefused}, {1030, 1, kRefused}, {1030, 0.999, 0}, {1035, 0, kRefused},
                   {1042, 0, 0},          {1032, 0, kRefused}, {17, 0.5, 0}};
    for (const Change &c : changes) {
        ip_pvalue v = real_value(c.value);
        EXPECT_EQ(device_modify(n.fet, c.id, nullptr, 0, &v), c.status) << c.id << " = " << c.value;
    }
    expect_model_params(n.model, {{1030, 0.999}, {1042, 1.79769313486231e308}});
    // Gm before any DC analysis: evaluated at the present solution.
    n.c.data().DC_SolutionValid = 0;
    n.c.solution[1] = 3, n.c.solution[2] = -1;
    ip_pvalue gm{};
    ASSERT_EQ(device_query(n.fet, kQueryParamValue, 2, 0, nullptr, 0, &gm), 0);
    // Saturated Statz (B = 0.3, Lambda 0) at Vgs - Vto = 1: Beta (2 + B)/(1 + B)^2.
    EXPECT_NEAR(gm.value.r, 1e-2 * (2 + 0.3) / (1.3 * 1.3), 1e-12);

    // A resistor the card did not give: the change is kept, and the loads
    // stamp nothing set-up did not take (no inner node joined the circuit).
    ip_pvalue rd = real_value(5);
    EXPECT_EQ(device_modify(n.fet, 1010, nullptr, 0, &rd), 0);
    gGaAsNDescriptor.analysisTable->Initialize(n.model, 1, 0);
    const double before = n.at(-1, 3).Ids;
    EXPECT_FALSE(n.record().HasRd);
    EXPECT_NEAR(before, 1e-2 / 1.3, 1e-15);

    GaAsBench secured({integer(1111, "Secured", 1)});
    ip_pvalue v{};
    EXPECT_EQ(device_query_model(secured.model, 1064, &v), kRefused);
}

// The creation messages of instances and models.
TEST(GaAsN, CreationMessages)
{
    DeviceCircuit c(3);
    ModelKnot *n = c.add_model(&gGaAsNDescriptor, "gn", {});
    ModelKnot *p = c.add_model(&gGaAsNDescriptor, "gp", {integer(1002, "PFET", 1)});
    struct Case {
        std::vector<int> nodes;
        std::vector<TestParam> params;
        ModelKnot *model;
        const char *message;
    } cases[] = {
        {{1, 2, 3}, {real(17, "W", 0)}, n, "Value of `W' should be positive.\n"},
        {{1, 2, 3}, {integer(19, "NFET", 1)}, p, "Value of `NFET' conflicts with gender of model.\n"},
        {{1, 2, 3}, {integer(19, "NFET", 1), integer(20, "PFET", 1)}, n,
         "Value of `PFET' conflicts with gender already specified.\n"},
        {{1, 2, 3}, {integer(22, "Mode", 0)}, n, "Parameter 'Mode' is not yet supported.\n"},
        {{1, 1, 1}, {}, n, "Nodes must be distinct."},
        {{1, 1, 2}, {}, n, ""},
    };
    for (const Case &t : cases) {
        InstKnot *made = c.add(&gGaAsNDescriptor, "f", t.nodes, t.params, t.model);
        EXPECT_EQ(c.error(), t.message);
        EXPECT_EQ(made != nullptr, std::string(t.message).empty()) << t.message;
    }
    // Model cards: the option repairs and couplings.
    c.add_model(&gGaAsNDescriptor, "g1", {integer(1004, "Gscap", 3), integer(1005, "Gdcap", 2)});
    EXPECT_EQ(c.error(), "");
    ModelKnot *coupled = c.add_model(&gGaAsNDescriptor, "g2", {integer(1004, "Gscap", 2), integer(1005, "Gdcap", 5)});
    const gaasn::GaAsN_ModelData *m = gaasn::model_of(coupled);
    EXPECT_EQ(m->Gscap, 5);
    EXPECT_EQ(m->Gdcap, 5);
    EXPECT_EQ(m->Gsfwd, 0) << "linear forward conduction without Rf";
    EXPECT_EQ(m->Gdrev, 0) << "linear breakdown without R1";
    c.add_model(&gGaAsNDescriptor, "g3", {real(1030, "Fc", 1)});
    EXPECT_EQ(c.error(), "Value of `Fc' should fall between zero and one.\n");
}

// The model card's own words: an expression word takes an expression alone,
// the complex factors a complex number, Transcap an integer 0 or 1; the
// option words keep the low four bits of the rounded value, Secured any
// nonzero real; words and rows refuse what is no number, a row refuses a
// value its check fails and a drain-current model that does not exist is
// refused after the card.
TEST(GaAsN, ModelCardWords)
{
    DeviceCircuit c(3);
    const struct Case {
        std::vector<TestParam> card;
        const char *message;
    } cases[] = {
        {{real(1100, "Ids", 1)}, "Expected an expression for parameter `Ids'.\n"},
        {{text(1046, "Bgf", "x")}, "Expected a real number for parameter `Bgf'.\n"},
        {{real(1112, "Transcap", 1)}, "Expected a `yes'  or `no' for parameter `Transcap'.\n"},
        {{integer(1112, "Transcap", 2)}, "Expected a `yes'  or `no' for parameter `Transcap'.\n"},
        {{text(1004, "Gscap", "x")}, "Expected a real number for parameter `Gscap'.\n"},
        {{text(1064, "Vto", "x")}, "Expected a real number for parameter `Vto'.\n"},
        {{real(1031, "Is", 0)}, "Value of `Is' should be positive.\n"},
        {{integer(1001, "NFET", 1), integer(1002, "PFET", 1)},
         "Value of `PFET' conflicts with gender already specified.\n"},
        {{integer(1003, "Idsmod", 9)}, "Idsmod=9 of GaAs model `gx' selects no drain-current model.\n"},
        {{integer(1004, "Gscap", 3), real(1067, "Alpha", 0)},
         "Alpha of GaAs model `gx' must be positive for its Statz gate charge.\n"},
        {{real(1013, "Ld", 1e-9)}, "Inductance not allowed if no resistance given."},
    };
    for (const Case &k : cases) {
        c.add_model(&gGaAsNDescriptor, "gx", k.card);
        EXPECT_EQ(c.error(), k.message);
    }
    // 18 rounds to 18, whose low four bits are 2 (the diode); 0.4 is a
    // nonzero Secured; Vcf holds its complex value; Transcap 0 switches the
    // transcapacitance off.
    ModelKnot *words =
        c.add_model(&gGaAsNDescriptor, "gw",
                    {real(1006, "Gsfwd", 18.2), real(1111, "Secured", 0.4), complex_value(1105, "Vcf", cplx(0.5, -0.25)),
                     integer(1112, "Transcap", 0), integer(1002, "PFET", 1)});
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(c.error(), "");
    const gaasn::GaAsN_ModelData *m = gaasn::model_of(words);
    EXPECT_EQ(m->Gsfwd, 2);
    EXPECT_TRUE(m->Secured);
    EXPECT_EQ(m->Vcf, cplx(0.5, -0.25));
    EXPECT_TRUE(m->VcfGiven);
    EXPECT_FALSE(m->Transcap);
    EXPECT_TRUE(m->PType);
    EXPECT_STREQ(m->name, "gw");
}

// The instance card: the finger count an integer above zero, the other
// words numbers; an output the instance only reports is warned of and the
// card goes on.
TEST(GaAsN, InstanceCardWords)
{
    DeviceCircuit c(3);
    ModelKnot *n = c.add_model(&gGaAsNDescriptor, "gn", {});
    const struct Case {
        std::vector<TestParam> params;
        const char *message;
    } cases[] = {
        {{real(18, "N", 2)}, "Expected an integer for parameter `N'.\n"},
        {{integer(18, "N", 0)}, "Value of `N' should be positive.\n"},
        {{text(23, "Area", "x")}, "Expected a real number for parameter `Area'.\n"},
    };
    for (const Case &k : cases) {
        c.add(&gGaAsNDescriptor, "f", {1, 2, 3}, k.params, n);
        EXPECT_EQ(c.error(), k.message);
    }
    testing::internal::CaptureStdout();
    InstKnot *f = c.add(&gGaAsNDescriptor, "f2", {1, 2, 3},
                        {real(2, "Gm", 1), integer(18, "N", 4), real(23, "Area", 2.5), real(21, "Temp", 50),
                         integer(24, "Noise", 0)},
                        n);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(f, nullptr) << c.error();
    EXPECT_NE(said.find("Warning: parameter Gm for GaAs"), std::string::npos) << said;
    const auto *d = static_cast<const gaasn::GaAsN_InstData *>(f->instance_data);
    EXPECT_EQ(d->N, 4);
    EXPECT_EQ(d->Area, 2.5);
    EXPECT_EQ(d->GivenArea, 2.5);
    EXPECT_DOUBLE_EQ(d->Temp, 50 + 273.15);
    EXPECT_TRUE(d->TempGiven);
    EXPECT_FALSE(d->Noise);
    EXPECT_TRUE(d->Mode);
    EXPECT_EQ(d->W, 1.0);
}

// The backgate control |Vds| Re(Bgf) and Re(Vcf): the branch row's slopes
// in the drain and gate voltages are those of the current computed, in
// forward and reverse operation and for the P-type mirror.
TEST(GaAsN, BackgateAndControlSlopesMatchTheCurrent)
{
    for (bool p_type : {false, true}) {
        std::vector<TestParam> card = {real(1064, "Vto", -2), real(1065, "Beta", 1e-2), real(1066, "Lambda", 0.05),
                                       complex_value(1046, "Bgf", cplx(0.05, 0.01)),
                                       complex_value(1105, "Vcf", cplx(0.9, 0.0))};
        if (p_type)
            card.push_back(integer(1002, "PFET", 1));
        GaAsBench n(card);
        const double sign = p_type ? -1 : 1, h = 1e-6;
        for (auto [Vgs, Vds] : {std::pair{-1.0, 2.0}, std::pair{-3.0, -2.0}, std::pair{-1.0, 0.5}}) {
            const double g = sign * Vgs, v = sign * Vds;
            const GaAsBench::Stamp s = n.at(g, v);
            const double dVd = (n.at(g, v + h).Ids - n.at(g, v - h).Ids) / (2 * h);
            const double dVg = (n.at(g + h, v).Ids - n.at(g - h, v).Ids) / (2 * h);
            EXPECT_NEAR(s.dVd, dVd, 1e-6 * std::fabs(dVd) + 1e-10) << p_type << " " << Vgs << ", " << Vds;
            EXPECT_NEAR(s.dVg, dVg, 1e-6 * std::fabs(dVg) + 1e-10) << p_type << " " << Vgs << ", " << Vds;
        }
    }
}

// The piecewise-linear start loads the matrix alone: the series resistors'
// conductances (Rd and Rs divided by Area = 2, Rg as given: 0.2, 0.5 and
// 1/3 S) and the branch's fixed row (its current's one into D' and out of
// S', the branch unknown's -1, 0.1 of Vgs), nothing of the junctions or the
// channel and nothing into the right-hand side, whatever the bias.
TEST(GaAsN, PiecewiseLinearStartIsTheResistorsAndTheBranchRow)
{
    GaAsBench n({real(1064, "Vto", -2), real(1065, "Beta", 1e-2), real(1010, "Rd", 10), real(1011, "Rs", 4),
                 real(1012, "Rg", 3)},
                {real(23, "Area", 2)});
    const gaasn::GaAsN_InstData &d = n.record();
    using gaasn::Node;
    const int D = d.node[Node::Drain], Dp = d.node[Node::DrainPrime], G = d.node[Node::Gate],
              Gp = d.node[Node::GatePrime], Sp = d.node[Node::SourcePrime], B = d.node[Node::Branch];
    ASSERT_TRUE(Dp != D && Gp != G && Sp > 0 && B > 0);
    n.c.solution.assign(n.c.solution.size(), 0.0);
    n.c.solution[1] = 3, n.c.solution[2] = 0.4, n.c.solution[(size_t)Dp] = 2.9, n.c.solution[(size_t)Gp] = 0.3;
    spClear(n.c.data().Matrix);
    std::fill(n.c.rhs.begin(), n.c.rhs.end(), 0.0);
    EXPECT_EQ(gGaAsNDescriptor.analysisTable->PWL_Load(n.c.anchor(&gGaAsNDescriptor)), 0);
    EXPECT_DOUBLE_EQ(n.c.at(D, D).real(), 0.2);
    EXPECT_DOUBLE_EQ(n.c.at(D, Dp).real(), -0.2);
    EXPECT_DOUBLE_EQ(n.c.at(Dp, Dp).real(), 0.2);
    EXPECT_DOUBLE_EQ(n.c.at(Sp, Sp).real(), 0.5);
    EXPECT_DOUBLE_EQ(n.c.at(G, G).real(), 1.0 / 3);
    EXPECT_DOUBLE_EQ(n.c.at(Gp, G).real(), -1.0 / 3);
    EXPECT_DOUBLE_EQ(n.c.at(Dp, B).real(), 1.0);
    EXPECT_DOUBLE_EQ(n.c.at(Sp, B).real(), -1.0);
    EXPECT_DOUBLE_EQ(n.c.at(B, B).real(), -1.0);
    EXPECT_DOUBLE_EQ(n.c.at(B, Gp).real(), 0.1);
    EXPECT_DOUBLE_EQ(n.c.at(B, Sp).real(), -0.1);
    EXPECT_EQ(n.c.at(B, Dp).real(), 0.0);
    EXPECT_EQ(n.c.at(Gp, Sp).real(), 0.0);
    EXPECT_EQ(n.c.at(Dp, Gp).real(), 0.0);
    for (double value : n.c.rhs)
        EXPECT_EQ(value, 0.0);
}

} // namespace
