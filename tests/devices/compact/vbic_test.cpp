// The VBIC kind: its evaluation's derivatives against central differences,
// the junction functions against their closed forms and the temperature
// laws against numerical slopes.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "admin/device_calls.h"
#include "devices/compact/vbic.h"

using namespace devices::vbic;

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19;

struct VbicCircuit : DeviceCircuit {
    explicit VbicCircuit(int nodes, double T = 298.15) : DeviceCircuit(nodes)
    {
        data().Temp = T;
        data().KT_q = kK * T / kQ;
    }
};

Results evaluate(InstKnot *q, const double v[kVarCount], int mode = 15)
{
    Results r;
    EvaluateVBIC(v, &r, instance_of(q), model_of(q->model), mode);
    return r;
}

} // namespace

// Every derivative of every current, charge and the power agrees with a
// central difference, in forward, saturated, reverse and off operation, for
// an NPN and a PNP, with the self-heating temperature rise among the
// variables and with the excess-phase node.
TEST(VbicEvaluation, DerivativesMatchCentralDifferences)
{
    VbicCircuit c(5);
    const std::vector<TestParam> card = {
        real(1005, "Rci", 12),   real(1006, "Vo", 2),     real(1007, "Gamm", 1e-11), real(1010, "Rbi", 40),
        real(1013, "Rbp", 30),   real(1004, "Rcx", 5),    real(1009, "Rbx", 8),      real(1011, "Re", 2),
        real(1012, "Rs", 20),    real(1043, "Isp", 1e-17), real(1046, "Ibeip", 1e-19), real(1048, "Ibcip", 1e-18),
        real(1019, "Cje", 1e-13), real(1024, "Cjc", 5e-14), real(1026, "Cjep", 2e-14), real(1030, "Cjcp", 3e-14),
        real(1025, "Qco", 1e-14), real(1054, "Vef", 40),   real(1055, "Ver", 4),      real(1056, "Ikf", 5e-3),
        real(1057, "Ikr", 1e-3), real(1058, "Ikp", 1e-4),  real(1059, "Tf", 5e-12),   real(1060, "Qtf", 0.1),
        real(1061, "Xtf", 2),    real(1062, "Vtf", 3),     real(1063, "Itf", 2e-3),   real(1064, "Tr", 1e-10),
        real(1051, "Avc1", 2),   real(1052, "Avc2", 15),   real(1037, "Iben", 1e-15), real(1041, "Ibcn", 1e-15),
        real(1035, "Wbe", 0.9),  real(1044, "Wsp", 0.8),   real(1022, "Aje", 0.01),   real(1083, "Tnf", 1e-4),
        real(1084, "Tavc", 1e-3), real(1065, "Td", 2e-12), real(1070, "Xrc", 1.5),   real(1069, "Xrb", 1),
    };
    std::vector<TestParam> heated = card;
    heated.push_back(real(1085, "Rth", 300));
    std::vector<TestParam> pnp = heated;
    pnp.push_back(integer(1002, "PNP", 1));
    // At a fixed temperature and without excess phase the evaluation
    // carries the derivatives of the first twelve variables alone: those by
    // the thermal and excess-phase nodes are zero.
    std::vector<TestParam> plain = card;
    std::erase_if(plain, [](const TestParam &p) { return p.id == 1065; });
    ModelKnot *cold = c.add_model(&gVBIC_Descriptor, "QC", card);
    ModelKnot *flat = c.add_model(&gVBIC_Descriptor, "QN", plain);
    ModelKnot *hot = c.add_model(&gVBIC_Descriptor, "QH", heated);
    ModelKnot *mirror = c.add_model(&gVBIC_Descriptor, "QP", pnp);
    InstKnot *qc = c.add(&gVBIC_Descriptor, "qc", {1, 2, 3, 4}, {}, cold);
    InstKnot *qh = c.add(&gVBIC_Descriptor, "qh", {1, 2, 3, 4}, {real(1, "Scale", 2)}, hot);
    InstKnot *qp = c.add(&gVBIC_Descriptor, "qp", {1, 2, 3, 4}, {}, mirror);
    InstKnot *qn = c.add(&gVBIC_Descriptor, "qn", {1, 2, 3, 4}, {}, flat);
    c.set_up();
    struct Point {
        const char *what;
        double vbci, vbei, vbcp, vbep, vrci, dT;
    };
    const Point points[] = {
        {"forward", -2, 0.75, -3, -2.05, 0.1, 3},      {"high injection", -0.5, 0.92, -2, -0.55, 0.4, 20},
        {"quasi-saturation", 0.6, 0.85, -1.5, 0.55, 0.8, 8}, {"saturation", 0.7, 0.8, -1, 0.68, 0.02, 1},
        {"reverse", 0.75, 0.2, -0.5, 0.74, -0.01, 0.5}, {"avalanche", -6, 0.72, -8, -6.1, 0.2, 2},
        {"off", -3, -1, -4, -3.1, 0, 0.2},
    };
    for (InstKnot *q : {qc, qh, qp, qn}) {
        const double s = model_of(q->model)->pnp ? -1 : 1;
        for (const Point &p : points) {
            double v[kVarCount] = {p.vbci, p.vbei, p.vbcp, p.vbep, 0.7, 0.01, 0.02, p.vrci, 0.03, 0.05, -0.01, 0.01,
                                   p.dT, 0};
            for (int k = 0; k < 8; ++k)
                v[k] *= s;
            // The excess-phase node near the forward transport current.
            v[kVxf] = evaluate(q, v).Itzf.v * 1.01;
            const Results r = evaluate(q, v);
            EXPECT_GT(s * r.Itzf.v, -1e-12) << q->path << " " << p.what;
            for (int k = 0; k < kVarCount; ++k) {
                if (k == kDT && q == qc)
                    continue;
                const double h = k == kDT ? 1e-4 : k == kVxf ? 1e-9 : 1e-7;
                double up[kVarCount], down[kVarCount];
                for (int j = 0; j < kVarCount; ++j)
                    up[j] = down[j] = v[j];
                up[k] += h;
                down[k] -= h;
                const Results a = evaluate(q, up), b = evaluate(q, down);
                auto check = [&](const std::string &name, double analytic, double plus, double minus) {
                    const double numeric = (plus - minus) / (2 * h);
                    const double scale = std::fabs(analytic) + std::fabs(numeric);
                    EXPECT_LE(std::fabs(analytic - numeric), 2e-4 * scale + 1e-14)
                        << q->path << " " << p.what << " " << name << " by variable " << k << ": analytic "
                        << analytic << " numeric " << numeric;
                };
                check("Itzf", r.Itzf.d[k], a.Itzf.v, b.Itzf.v);
                check("Itzr", r.Itzr.d[k], a.Itzr.v, b.Itzr.v);
                for (int i = 0; i < kBranchCount; ++i)
                    check("branch " + std::to_string(i), r.I[i].d[k], a.I[i].v, b.I[i].v);
                for (int i = 0; i < kChargeCount; ++i)
                    check("charge " + std::to_string(i), r.Q[i].d[k], a.Q[i].v, b.Q[i].v);
                check("Pdiss", r.Pdiss.d[k], a.Pdiss.v, b.Pdiss.v);
            }
        }
    }
}

// A PNP of the same card at mirrored voltages carries the mirrored currents
// and charges and the same derivatives; Scale = 2 doubles them.
TEST(VbicEvaluation, PnpMirrorsAndScaleDoubles)
{
    VbicCircuit c(5);
    const std::vector<TestParam> card = {real(1005, "Rci", 12), real(1010, "Rbi", 40), real(1043, "Isp", 1e-17),
                                         real(1019, "Cje", 1e-13), real(1056, "Ikf", 5e-3), real(1051, "Avc1", 2),
                                         real(1052, "Avc2", 15)};
    std::vector<TestParam> pnp = card;
    pnp.push_back(integer(1001, "NPN", 0));
    ModelKnot *n = c.add_model(&gVBIC_Descriptor, "QN", card);
    ModelKnot *p = c.add_model(&gVBIC_Descriptor, "QP", pnp);
    InstKnot *qn = c.add(&gVBIC_Descriptor, "qn", {1, 2, 3, 4}, {}, n);
    InstKnot *q2 = c.add(&gVBIC_Descriptor, "q2", {1, 2, 3, 4}, {real(1, "Scale", 2)}, n);
    InstKnot *qp = c.add(&gVBIC_Descriptor, "qp", {1, 2, 3, 4}, {}, p);
    c.set_up();
    double v[kVarCount] = {-3, 0.78, -4, -3.05, 0.7, 0.002, 0, 0.05, 0, 0, 0, 0, 0, 0}, w[kVarCount];
    for (int k = 0; k < kVarCount; ++k)
        w[k] = k < 8 ? -v[k] : v[k];
    const Results a = evaluate(qn, v), b = evaluate(qp, w), d = evaluate(q2, v);
    for (int i = 0; i < kBranchCount; ++i) {
        EXPECT_DOUBLE_EQ(b.I[i].v, -a.I[i].v) << i;
        EXPECT_DOUBLE_EQ(d.I[i].v, 2 * a.I[i].v) << i;
        for (int k = 0; k < kVarCount; ++k) {
            EXPECT_DOUBLE_EQ(b.I[i].d[k], a.I[i].d[k]) << i << " " << k;
            EXPECT_DOUBLE_EQ(d.I[i].d[k], 2 * a.I[i].d[k]) << i << " " << k;
        }
    }
    for (int i = 0; i < kChargeCount; ++i) {
        EXPECT_DOUBLE_EQ(b.Q[i].v, -a.Q[i].v) << i;
        EXPECT_DOUBLE_EQ(d.Q[i].v, 2 * a.Q[i].v) << i;
    }
    EXPECT_GT(a.I[kIcc].v, 0);
}

// The depletion charge at the corner Fc P (P = 0.75, M = 0.33, Fc = 0.9):
// q = P (1 - (1 - Fc)^(1-M))/(1 - M), C = (1 - Fc)^-M, continuous on both
// sides; with Aje = 0.01 the capacitance tends to (1 - Fc)^-M.
TEST(VbicJunctions, DepletionChargeClosedForms)
{
    const double P = 0.75, M = 0.33, FC = 0.9, V = FC * P;
    const DepletionCharge at = vbic_depletion_cap(V, P, M, FC, -0.5);
    EXPECT_NEAR(at.q, P * (1 - std::pow(1 - FC, 1 - M)) / (1 - M), 1e-12);
    EXPECT_NEAR(at.q, 0.88008, 5e-5);
    EXPECT_NEAR(at.C, std::pow(1 - FC, -M), 1e-12);
    EXPECT_NEAR(at.C, 2.13796, 5e-5);
    EXPECT_NEAR(at.dP, -0.75073, 5e-5);
    const DepletionCharge above = vbic_depletion_cap(V + 1e-9, P, M, FC, -0.5);
    EXPECT_NEAR(above.q, at.q, 1e-8);
    EXPECT_NEAR(above.C, at.C, 1e-7);
    EXPECT_NEAR(above.dP, at.dP, 1e-7);
    EXPECT_NEAR(vbic_depletion_cap(1.5, P, M, FC, 0.01).C, 2.13786, 5e-5);
    // Smoothed: the capacitance is the slope of the charge, and dq/dP the
    // charge's slope by the potential.
    for (double x : {-2.0, 0.0, 0.5, 0.7, 0.8, 1.2}) {
        const double h = 1e-6;
        const DepletionCharge s = vbic_depletion_cap(x, P, M, FC, 0.01);
        const double dV = (vbic_depletion_cap(x + h, P, M, FC, 0.01).q - vbic_depletion_cap(x - h, P, M, FC, 0.01).q) /
                          (2 * h);
        const double dP = (vbic_depletion_cap(x, P + h, M, FC, 0.01).q - vbic_depletion_cap(x, P - h, M, FC, 0.01).q) /
                          (2 * h);
        EXPECT_NEAR(s.C, dV, 1e-6 * std::fabs(dV) + 1e-8) << x;
        EXPECT_NEAR(s.dP, dP, 1e-6 * std::fabs(dP) + 1e-8) << x;
    }
}

// The diode's explosion line beyond Vmax = N Vt ln(Imax/IS) continues the
// exponential with equal current and slope; below -10 N Vt the reverse line
// continues it likewise.
TEST(VbicJunctions, DiodeLinesContinueTheExponential)
{
    const double Vt = kK * 300.15 / kQ, IS = 1e-16, Vmax = Vt * std::log(1 / IS);
    const DiodeCurrent below = vbic_diode_eqn(Vmax - 1e-12, IS, Vt, 1, 1), above = vbic_diode_eqn(Vmax + 1e-12, IS, Vt, 1, 1);
    EXPECT_NEAR(below.I, 1 - IS, 1e-9);
    EXPECT_NEAR(above.I, below.I, 1e-9);
    EXPECT_NEAR(above.dV, below.dV, 1e-6 * below.dV);
    const DiodeCurrent far = vbic_diode_eqn(Vmax + 0.1, IS, Vt, 1, 1);
    EXPECT_NEAR(far.I, 1 - IS + 0.1 / Vt, 1e-9);
    const DiodeCurrent rev = vbic_diode_eqn(-10 * Vt - 1, IS, Vt, 1, 1);
    EXPECT_NEAR(rev.I, IS * (std::exp(-10.0) - 1) - IS * std::exp(-10.0) / Vt, 1e-28);
    bool limited = false;
    EXPECT_DOUBLE_EQ(explim(1, &limited), std::exp(1.0));
    EXPECT_FALSE(limited);
    EXPECT_NEAR(explim(std::log(2.6881e43) + 1, &limited), 2 * 2.6881e43, 1e30);
    EXPECT_TRUE(limited);
}

// The temperature laws: the potential equals P at Tnom and falls with
// temperature (about 0.675 at 350 K from 0.75 at 300.15 K); both slopes
// agree with central differences; dIs/dT at Tnom is Is (Ea/(N Tnom Vt) + XI/(N T)).
TEST(VbicTemperature, ScalingLawsAndSlopes)
{
    double s = 0;
    EXPECT_NEAR(model_tscale_p(300.15, 300.15, 0.75, 1.12, &s), 0.75, 1e-12);
    const double p350 = model_tscale_p(300.15, 350, 0.75, 1.12, &s);
    EXPECT_NEAR(p350, 0.675, 0.01);
    const double h = 1e-3;
    double ignore = 0;
    for (double T : {250.0, 300.15, 350.0, 420.0}) {
        model_tscale_p(300.15, T, 0.75, 1.12, &s);
        const double numeric =
            (model_tscale_p(300.15, T + h, 0.75, 1.12, &ignore) - model_tscale_p(300.15, T - h, 0.75, 1.12, &ignore)) /
            (2 * h);
        EXPECT_NEAR(s, numeric, 1e-6 * std::fabs(numeric) + 1e-9) << T;
        const double f = model_tscale_ivbic(300.15, T, 1.12, 1, 3, &s);
        const double nf = (model_tscale_ivbic(300.15, T + h, 1.12, 1, 3, &ignore) -
                           model_tscale_ivbic(300.15, T - h, 1.12, 1, 3, &ignore)) /
                          (2 * h);
        EXPECT_NEAR(s, nf, 1e-6 * std::fabs(nf)) << T;
        EXPECT_GT(f, 0);
    }
    const double Vt = kK * 300.15 / kQ;
    model_tscale_ivbic(300.15, 300.15, 1.12, 1, 3, &s);
    EXPECT_NEAR(s, 1.12 / (300.15 * Vt) + 3 / 300.15, 1e-9);
}

// The first Newton iteration starts the base-emitter junction of an NPN with
// Re and Rcx at its critical voltage Nei Vt ln(Nei Vt/(sqrt 2 Ibei)) and the
// base-collector one at 0 (a PNP mirrored); later iterations limit a jump
// against the last voltages; a model without Re and Rcx is never limited.
TEST(VbicLimiting, JunctionsStartAtTheirCriticalVoltagesAndStepLogarithmically)
{
    VbicCircuit c(6);
    ModelKnot *n = c.add_model(&gVBIC_Descriptor, "QN", {real(1011, "Re", 1), real(1004, "Rcx", 1)});
    ModelKnot *p = c.add_model(&gVBIC_Descriptor, "QP", {real(1011, "Re", 1), real(1004, "Rcx", 1), integer(1002, "PNP", 1)});
    ModelKnot *bare = c.add_model(&gVBIC_Descriptor, "QB", {});
    InstKnot *qn = c.add(&gVBIC_Descriptor, "qn", {1, 2, 3, 4}, {}, n);
    InstKnot *qp = c.add(&gVBIC_Descriptor, "qp", {1, 2, 3, 4}, {}, p);
    InstKnot *qb = c.add(&gVBIC_Descriptor, "qb", {1, 2, 3, 4}, {}, bare);
    c.set_up();
    const double Vt = kK * 298.15 / kQ, vcrit = Vt * std::log(Vt / (std::sqrt(2.0) * 1e-18));
    for (InstKnot *q : {qn, qp}) {
        Instance *d = instance_of(q);
        const double s = model_of(q->model)->pnp ? -1 : 1;
        std::vector<double> x(64, 0.0);
        x[d->node[kBI]] = 0.3;
        x[d->node[kEI]] = 0.1;
        x[d->node[kCI]] = 2;
        EXPECT_TRUE(limit_junctions(d, model_of(q->model), x.data(), 1)) << q->path;
        EXPECT_NEAR(x[d->node[kBI]] - x[d->node[kEI]], s * vcrit, 1e-12) << q->path;
        EXPECT_DOUBLE_EQ(x[d->node[kCI]], x[d->node[kBI]]) << q->path;
        // A jump to 5 V across the junction is cut to a few tenths above
        // the critical voltage.
        x[d->node[kEI]] = x[d->node[kBI]] - s * 5;
        EXPECT_TRUE(limit_junctions(d, model_of(q->model), x.data(), 2)) << q->path;
        const double vbe = s * (x[d->node[kBI]] - x[d->node[kEI]]);
        EXPECT_GT(vbe, vcrit);
        EXPECT_LT(vbe, vcrit + 0.3);
    }
    Instance *d = instance_of(qb);
    std::vector<double> x(64, 0.0);
    x[d->node[kBI]] = 5;
    EXPECT_FALSE(limit_junctions(d, model_of(qb->model), x.data(), 1));
    EXPECT_FALSE(limit_junctions(d, model_of(qb->model), x.data(), 2));
    EXPECT_EQ(x[d->node[kBI]], 5);
}

namespace {

ip_pvalue real_value(double x)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = x;
    return v;
}

} // namespace

// Tnom is held in kelvin and answered in Celsius; a secured model answers
// no parameter and says so; a warning limit of 0 is refused by a change and
// keeps the old value; a noise parameter keeps the harmonic-balance solution
// while Is does not; Grbi queried before a DC solution evaluates the
// operating point first; the substrate terminal's current answers nothing.
TEST(VbicParameters, ChangesQueriesAndSecuredModels)
{
    VbicCircuit c(5);
    ModelKnot *m = c.add_model(&gVBIC_Descriptor, "QN", {real(1003, "Tnom", 27), real(1010, "Rbi", 50),
                                                         real(1108, "wPmax", 1)});
    ModelKnot *secured = c.add_model(&gVBIC_Descriptor, "QS", {integer(1088, "Secured", 1)});
    InstKnot *q = c.add(&gVBIC_Descriptor, "q1", {1, 2, 3, 4}, {}, m);
    c.add(&gVBIC_Descriptor, "q2", {1, 2, 3, 4}, {}, secured);
    c.set_up();
    EXPECT_DOUBLE_EQ(model_of(m)->Tnom, 300.15);
    ip_pvalue value{};
    ASSERT_EQ(device_query(q, kQueryParamValue, 1003, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 27, 1e-12);
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_query_model(secured, 1014, &value), kRefused);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("    Model parameters for VBIC model `QS' are secured.\n        They are not readable.\n"),
              std::string::npos)
        << said;
    auto change = [&](int id, double x) {
        ip_pvalue v = real_value(x);
        return device_modify(q, id, nullptr, 0, &v);
    };
    EXPECT_EQ(change(1108, 0), kRefused);
    EXPECT_EQ(model_of(m)->wPmax, 1);
    struct Case {
        int id;
        double value;
        bool hb_valid_after;
    };
    for (const Case &k : {Case{1066, 1e-12, true}, Case{1014, 2e-16, false}}) {
        c.data().DC_SolutionValid = 1;
        c.data().HB_SolutionValid = 1;
        ASSERT_EQ(change(k.id, k.value), 0) << k.id;
        EXPECT_EQ(c.data().HB_SolutionValid != 0, k.hb_valid_after) << k.id;
        EXPECT_FALSE(c.data().DC_SolutionValid) << k.id;
    }
    InitializeVBICs(m, 1, 0);
    c.data().DC_SolutionValid = 0;
    Instance *d = instance_of(q);
    c.solution[d->node[kB]] = 0.75;
    c.solution[d->node[kC]] = 2;
    ASSERT_EQ(device_query(q, kQueryParamValue, 11, 0, nullptr, 0, &value), 0);
    double v[kVarCount];
    variables_at(d, c.solution.data(), v);
    const Results r = evaluate(q, v);
    EXPECT_DOUBLE_EQ(value.value.r, r.I[kIrbi].d[kVrbi]);
    EXPECT_GT(value.value.r, 1.0 / 50);
    EXPECT_NE(device_query(q, kQueryTerminalCurrent, 0, 3, nullptr, 0, &value), 0);
}

// The piecewise-linear pass: each junction turns on above 26 N Vt and off
// at or below 25 N Vt (between them nothing changes either way), for an NPN
// and a PNP, with N the junction's emission coefficient; the first pass
// keeps a region the netlist gave. Of the device only the given extrinsic
// resistances are loaded, as their linear conductances.
TEST(VbicPiecewiseLinear, RegionHysteresisAndLinearResistances)
{
    VbicCircuit c(6);
    ModelKnot *n = c.add_model(&gVBIC_Descriptor, "QN", {real(1004, "Rcx", 5), real(1011, "Re", 2), real(1015, "Nf", 1.1)});
    ModelKnot *p = c.add_model(&gVBIC_Descriptor, "QP",
                               {real(1004, "Rcx", 5), real(1011, "Re", 2), real(1015, "Nf", 1.1), integer(1002, "PNP", 1)});
    InstKnot *qn = c.add(&gVBIC_Descriptor, "qn", {1, 2, 3, 4}, {}, n);
    InstKnot *qp = c.add(&gVBIC_Descriptor, "qp", {1, 2, 3, 4}, {}, p);
    c.set_up();
    const double Vt = kK * 298.15 / kQ;
    for (InstKnot *q : {qn, qp}) {
        Instance *d = instance_of(q);
        const Model *m = model_of(q->model);
        ASSERT_DOUBLE_EQ(m->Nf, 1.1);
        const double s = m->pnp ? -1 : 1;
        struct Step {
            double Vbe_over_NVt;
            int region, changes;
        };
        const Step steps[] = {{25.5, 0, 0}, {26.1, 1, 1}, {25.5, 1, 0}, {24.9, 0, 1}};
        ModelKnot single = *q->model;
        single.next = nullptr;
        d->region = 0;
        for (const Step &step : steps) {
            std::fill(c.solution.begin(), c.solution.end(), 0.0);
            c.solution[d->node[kBI]] = s * step.Vbe_over_NVt * m->Nf * Vt;
            // The collector held so that Vbc stays below every threshold.
            c.solution[d->node[kCI]] = s * 2.0;
            const int changes = vbic_pwl_load(&single, 2);
            EXPECT_EQ(changes, step.changes) << q->path << " " << step.Vbe_over_NVt;
            EXPECT_EQ(d->region & 1, step.region) << q->path << " " << step.Vbe_over_NVt;
        }
        // The base-collector bit with Nr (1 here).
        d->region = 0;
        std::fill(c.solution.begin(), c.solution.end(), 0.0);
        c.solution[d->node[kBI]] = s * 26.5 * Vt;
        EXPECT_EQ(vbic_pwl_load(&single, 2), 1) << q->path;
        EXPECT_EQ(d->region, 2) << q->path << ": Vbe below 26 Nf Vt, Vbc above 26 Nr Vt";
        // A given region stays in the first pass and changes in the second.
        d->regionGiven = true;
        d->region = 3;
        std::fill(c.solution.begin(), c.solution.end(), 0.0);
        EXPECT_EQ(vbic_pwl_load(&single, 1), 0);
        EXPECT_EQ(d->region, 3);
        EXPECT_EQ(vbic_pwl_load(&single, 2), 2);
        EXPECT_EQ(d->region, 0);
        d->regionGiven = false;
        // Rcx = 5 and Re = 2 carry g (internal - terminal) from the internal
        // node to the terminal; no other node gets a current.
        std::fill(c.solution.begin(), c.solution.end(), 0.0);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        c.solution[d->node[kCX]] = 0.7;
        c.solution[d->node[kC]] = 0.2;
        c.solution[d->node[kEI]] = 0.3;
        c.solution[d->node[kBI]] = 0.9;
        vbic_pwl_load(&single, 2);
        EXPECT_NEAR(std::fabs(c.rhs[d->node[kCX]]), 0.5 / 5, 1e-15) << q->path;
        EXPECT_NEAR(c.rhs[d->node[kCX]] + c.rhs[d->node[kC]], 0.0, 1e-15) << q->path;
        EXPECT_NEAR(std::fabs(c.rhs[d->node[kEI]]), 0.3 / 2, 1e-15) << q->path;
        EXPECT_NEAR(c.rhs[d->node[kEI]] + c.rhs[d->node[kE]], 0.0, 1e-15) << q->path;
        // Rci is not given (ci is cx): the forward-biased base gets nothing.
        EXPECT_EQ(c.rhs[d->node[kB]], 0.0) << q->path;
        // The same currents, signs included, as the DC load's of those resistors.
        const std::vector<double> pwl = c.rhs;
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        double v[kVarCount];
        variables_at(d, c.solution.data(), v);
        Results full, resistors{};
        EvaluateVBIC(v, &full, d, m, 1);
        resistors.I[kIrcx] = full.I[kIrcx];
        resistors.I[kIre] = full.I[kIre];
        stamp_currents(d, resistors, c.rhs.data(), c.scale.data(), false);
        for (int node : {kCX, kC, kEI, kE})
            EXPECT_NEAR(pwl[d->node[node]], c.rhs[d->node[node]], 1e-15) << q->path << " node " << node;
    }
}

namespace {

// Every number of two records, bit for bit.
void expect_same_results(const Results &a, const Results &b, const std::string &what)
{
    const double *x = &a.Itzf.v, *y = &b.Itzf.v;
    for (size_t k = 0; k < sizeof(Results) / sizeof(double); ++k)
        EXPECT_TRUE(same_bits(x[k], y[k])) << what << ": value " << k << " " << x[k] << " " << y[k];
}

// The records at v of a fresh instance after each of the steps (every step up
// to it written on the new model card or instance line).
std::vector<Results> fresh_results(const ParamStep *steps, size_t count, const std::vector<TestParam> &base,
                                   const double *v)
{
    std::vector<Results> fresh;
    for (size_t n = 0; n < count; ++n) {
        VbicCircuit c(5);
        std::vector<TestParam> card = base, line;
        values_after(steps, n, &card, &line);
        ModelKnot *m = c.add_model(&gVBIC_Descriptor, "QF", card);
        InstKnot *q = c.add(&gVBIC_Descriptor, "q1", {1, 2, 3, 4}, line, m);
        c.set_up();
        fresh.push_back(evaluate(q, v));
    }
    return fresh;
}

} // namespace

// The diodes' ln(Imax/IS) is kept in the instance at a fixed temperature. A
// model whose saturation currents or explosion current (which re-derives
// nothing else) change after the instance was evaluated, or an instance
// moved to another temperature, gives at each step what a fresh instance
// created with those values gives, bit for bit; the explosion current is
// low enough that the base-emitter junction runs on its straight line. An
// evaluation of the currents alone (no slopes) gives the same currents.
TEST(VbicEvaluation, KeptLogarithmsFollowChangedParametersAndTemperature)
{
    const ParamStep steps[] = {{1100, "Imax", 1e-3, false}, {1014, "Is", 3e-16, false}, {1034, "Ibei", 4e-18, false},
                               {3, "Temp", 60, true},         {1100, "Imax", 2e-3, false}, {1014, "Is", 1e-16, false}};
    const std::vector<TestParam> base = {real(1039, "Ibci", 1e-17), real(1037, "Iben", 1e-16)};
    double v[kVarCount] = {};
    v[kVbei] = 0.82, v[kVbci] = -1.2, v[kVbex] = 0.8, v[kVbep] = -1.2, v[kVbcp] = -2, v[kVrbi] = 0.01;
    const std::vector<Results> fresh = fresh_results(steps, std::size(steps), base, v);

    VbicCircuit c(5);
    ModelKnot *m = c.add_model(&gVBIC_Descriptor, "QA", base);
    InstKnot *q = c.add(&gVBIC_Descriptor, "q1", {1, 2, 3, 4}, {}, m);
    c.set_up();
    const Results before = evaluate(q, v);
    for (size_t n = 0; n < std::size(steps); ++n) {
        ASSERT_EQ(change_and_initialize(q, steps[n]), 0) << steps[n].name;
        const Results now = evaluate(q, v);
        const std::string what = "after " + step_name(steps[n]);
        expect_same_results(now, fresh[n], what);
        EXPECT_NE(now.I[kIcc].v, before.I[kIcc].v) << what;
        // The currents of a residual (no slopes asked) are the same bits.
        const Results residual = evaluate(q, v, 1);
        EXPECT_TRUE(same_bits(residual.Itzf.v, now.Itzf.v)) << what;
        for (int b = 0; b < kBranchCount; ++b)
            EXPECT_TRUE(same_bits(residual.I[b].v, now.I[b].v)) << what << " branch " << b;
    }
}

// The forward line's factor (1 - Fc)^-(1 + M) of each depletion charge is
// kept in the instance. With every junction forward biased past Fc P, a
// model whose Fc or grading coefficients change after the instance was
// evaluated, or an instance moved to another temperature, gives at each step
// what a fresh instance created with those values gives, bit for bit, and
// each change moves the charges it reaches.
TEST(VbicEvaluation, KeptForwardFactorsFollowChangedParameters)
{
    const ParamStep steps[] = {{1017, "Fc", 0.8, false}, {1021, "Me", 0.4, false},  {1028, "Mc", 0.5, false},
                               {1032, "Ms", 0.45, false}, {3, "Temp", 60, true},     {1017, "Fc", 0.85, false}};
    const std::vector<TestParam> base = {real(1019, "Cje", 1e-13), real(1024, "Cjc", 2e-13),
                                         real(1026, "Cjep", 3e-14), real(1030, "Cjcp", 4e-13)};
    double v[kVarCount] = {};
    v[kVbei] = 0.74, v[kVbci] = 0.7, v[kVbex] = 0.73, v[kVbep] = 0.72, v[kVbcp] = 0.71, v[kVrbi] = 0.01;
    const std::vector<Results> fresh = fresh_results(steps, std::size(steps), base, v);

    VbicCircuit c(5);
    ModelKnot *m = c.add_model(&gVBIC_Descriptor, "QA", base);
    InstKnot *q = c.add(&gVBIC_Descriptor, "q1", {1, 2, 3, 4}, {}, m);
    c.set_up();
    Results last = evaluate(q, v);
    // A charge's slope by its own junction voltage: the forward line's
    // capacitance.
    auto capacitance = [](const Results &r, int charge) {
        const int own = charge == kQbe ? kVbei : charge == kQbc ? kVbci : charge == kQbep ? kVbep : kVbcp;
        return r.Q[charge].d[own];
    };
    // Each step reaches these charges: Fc and the temperature all of them,
    // each grading coefficient its own junctions'.
    const std::vector<std::vector<int>> moved = {{kQbe, kQbc, kQbep, kQbcp}, {kQbe},        {kQbc, kQbep},
                                                 {kQbcp},                    {kQbe, kQbcp}, {kQbe, kQbc, kQbep, kQbcp}};
    for (size_t n = 0; n < std::size(steps); ++n) {
        ASSERT_EQ(change_and_initialize(q, steps[n]), 0) << steps[n].name;
        const Results now = evaluate(q, v);
        const std::string what = "after " + step_name(steps[n]);
        expect_same_results(now, fresh[n], what);
        for (int charge : moved[n])
            EXPECT_NE(capacitance(now, charge), capacitance(last, charge)) << what << " charge " << charge;
        last = now;
    }
}

// The stamps' evaluation (the DC Newton load's and the transient's), which
// carries each quantity's derivatives by the variables it depends on alone
// and writes those the stamps read, gives every current and charge and each
// such derivative of the full evaluation bit for bit (a zero derivative as
// a zero of either sign), over the regions of operation and the cards that
// switch the equations' branches (parasitic transistor, epi charge and
// drift saturation, avalanche, Rbp, a PNP, the residual's currents without
// slopes); with self-heating or excess phase it is the full evaluation.
TEST(VbicEvaluation, StampedEvaluationIsTheFullOnesNumbers)
{
    VbicCircuit c(5);
    const std::vector<TestParam> full = {
        real(1005, "Rci", 12),    real(1006, "Vo", 2),      real(1007, "Gamm", 1e-11), real(1010, "Rbi", 40),
        real(1013, "Rbp", 30),    real(1004, "Rcx", 5),     real(1009, "Rbx", 8),      real(1011, "Re", 2),
        real(1043, "Isp", 1e-17), real(1046, "Ibeip", 1e-19), real(1048, "Ibcip", 1e-18), real(1019, "Cje", 1e-13),
        real(1024, "Cjc", 5e-14), real(1026, "Cjep", 2e-14), real(1030, "Cjcp", 3e-14), real(1025, "Qco", 1e-14),
        real(1054, "Vef", 40),    real(1055, "Ver", 4),     real(1056, "Ikf", 5e-3),   real(1057, "Ikr", 1e-3),
        real(1058, "Ikp", 1e-4),  real(1059, "Tf", 5e-12),  real(1060, "Qtf", 0.1),    real(1061, "Xtf", 2),
        real(1062, "Vtf", 3),     real(1063, "Itf", 2e-3),  real(1064, "Tr", 1e-10),   real(1051, "Avc1", 2),
        real(1052, "Avc2", 15),   real(1037, "Iben", 1e-15), real(1041, "Ibcn", 1e-15), real(1035, "Wbe", 0.9),
        real(1044, "Wsp", 0.8),   real(1022, "Aje", 0.01),
    };
    std::vector<TestParam> pnp = full, heated = full, delayed = full;
    pnp.push_back(integer(1002, "PNP", 1));
    heated.push_back(real(1085, "Rth", 300));
    delayed.push_back(real(1065, "Td", 2e-12));
    const std::vector<TestParam> plain = {real(1019, "Cje", 1e-13), real(1024, "Cjc", 5e-14), real(1059, "Tf", 5e-12)};
    std::vector<InstKnot *> devices;
    for (const auto &[name, card] : {std::pair{"QF", full}, {"QP", pnp}, {"QH", heated}, {"QD", delayed}, {"QL", plain}})
        devices.push_back(
            c.add(&gVBIC_Descriptor, name, {1, 2, 3, 4}, {real(1, "Scale", 3)}, c.add_model(&gVBIC_Descriptor, name, card)));
    c.set_up();
    const double points[][6] = {
        {-2, 0.75, -3, -2.05, 0.1, 3}, {-0.5, 0.92, -2, -0.55, 0.4, 20}, {0.6, 0.85, -1.5, 0.55, 0.8, 8},
        {0.75, 0.2, -0.5, 0.74, -0.01, 0.5}, {-6, 0.72, -8, -6.1, 0.2, 2}, {-3, -1, -4, -3.1, 0, 0.2},
        {0, 0, 0, 0, 0, 0},
    };
    for (InstKnot *q : devices) {
        const double s = model_of(q->model)->pnp ? -1 : 1;
        for (const auto &p : points)
            for (int mode : {15, 3, 13, 1}) {
                double v[kVarCount] = {p[0], p[1], p[2], p[3], 0.7, 0.01, 0.02, p[4], 0.03, 0.05, -0.01, 0.01, p[5], 0};
                if (p[1] == 0)
                    std::fill(v, v + kVarCount, 0.0);
                for (int k = 0; k < 8; ++k)
                    v[k] *= s;
                const Results a = evaluate(q, v, mode);
                // A derivative left unwritten reads as NaN.
                Results b;
                std::fill_n(&b.Itzf.v, sizeof(Results) / sizeof(double), std::nan(""));
                EvaluateVBICForStamps(v, &b, instance_of(q), model_of(q->model), mode);
                const std::string what = q->path + std::string(" mode ") + std::to_string(mode) + " at Vbei " +
                                         std::to_string(p[1]);
                const bool slopes = (mode & 10) != 0;
                // Each value, and each derivative a stamp reads (a zero as a
                // zero of either sign).
                auto same = [&](double x, double y, const std::string &name) {
                    EXPECT_TRUE(same_bits(x, y) || (x == 0 && y == 0)) << what << ": " << name << " " << x << " " << y;
                };
                EXPECT_TRUE(same_bits(a.Itzf.v, b.Itzf.v)) << what << ": Itzf";
                EXPECT_TRUE(same_bits(a.Itzr.v, b.Itzr.v)) << what << ": Itzr";
                for (int i = 0; i < kBranchCount; ++i)
                    EXPECT_TRUE(same_bits(a.I[i].v, b.I[i].v)) << what << ": branch " << i;
                for (int i = 0; i < kChargeCount; ++i)
                    EXPECT_TRUE(same_bits(a.Q[i].v, b.Q[i].v)) << what << ": charge " << i;
                if (!slopes)
                    continue;
                for (const Coupling &k : kCurrentCouplings)
                    same(a.I[k.branch].d[k.var], b.I[k.branch].d[k.var],
                         "branch " + std::to_string(k.branch) + " by " + std::to_string(k.var));
                for (const Coupling &k : kChargeCouplings)
                    same(a.Q[k.branch].d[k.var], b.Q[k.branch].d[k.var],
                         "charge " + std::to_string(k.branch) + " by " + std::to_string(k.var));
            }
    }
}
