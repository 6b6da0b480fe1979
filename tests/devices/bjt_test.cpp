// The bipolar kinds BJT and KV_BJT2 against the Gummel-Poon equations
// written out here: operating points of small circuits, the evaluation's
// edge cases, creation and query messages, temperature records, the
// small-signal load, noise, limiting, warnings and sensitivities.
#include <cmath>
#include <functional>
#include <vector>

#include "device_fixture.h"
#include "devices/junction/bjt.h"

using namespace devices::bjt;

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19;
const double kVt = kK * 298.15 / kQ;
constexpr double kGmin = 1e-12;

// The Gummel-Poon transport model in its textbook form: If, Ir from the
// junction exponentials, 1/q1 from the Early voltages (linearised),
// qb = q1 (1 + sqrt(1 + 4 q2)) / 2, and 1e-12 S across each junction.
struct GummelPoon {
    double Is = 1e-16, Bf = 100, Br = 1, Vaf = 0, Ikf = 0, Vt = kVt;
    // Currents into the collector and base at the junction voltages (NPN sense).
    void currents(double Vbe, double Vbc, double *Ic, double *Ib) const
    {
        double If = Is * std::expm1(Vbe / Vt), Ir = Is * std::expm1(Vbc / Vt);
        double q1inv = 1 - (Vaf > 0 ? Vbc / Vaf : 0);
        double q2 = Ikf > 0 ? If / Ikf : 0;
        double qbinv = Ikf > 0 ? q1inv * 2 / (1 + std::sqrt(1 + 4 * q2)) : q1inv;
        *Ic = (If - Ir) * qbinv - Ir / Br - kGmin * Vbc;
        *Ib = If / Bf + Ir / Br + kGmin * (Vbe + Vbc);
    }
};

// The device circuit with what the small-signal sensitivities read: the
// DC solution's derivative and the AC solution.
struct BjtCircuit : DeviceCircuit {
    explicit BjtCircuit(int nodes) : DeviceCircuit(nodes) { data().KT_q = kVt; }
    void set_up_internal()
    {
        dc_state()->limiting_state = 0;
        set_up();
        sensitivity.assign((size_t)unknowns + 1, 0.0);
        ac_solution.assign((size_t)unknowns + 1, ComplexPair{0, 0});
        data().SensitivityVector = sensitivity.data();
        data().AC_Solution = ac_solution.data();
    }
    const char *internal_name(int ordinal) { return data().InternalNodeNames[ordinal]; }
    std::vector<double> sensitivity;
    std::vector<ComplexPair> ac_solution;
};

Instance *record(InstKnot *instance) { return instance_of(instance); }

ip_pvalue real_value(double x)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = x;
    return v;
}
Model *model(InstKnot *instance) { return model_of(instance->model); }

// Root of f on [a, b] by bisection (f changes sign there).
double bisect(const std::function<double(double)> &f, double a, double b)
{
    double fa = f(a);
    for (int k = 0; k < 200; ++k) {
        double m = 0.5 * (a + b), fm = f(m);
        if ((fm < 0) == (fa < 0))
            a = m, fa = fm;
        else
            b = m;
    }
    return 0.5 * (a + b);
}

// Operating points of a transistor driven by a base source Vb and a
// collector source Vc (emitter grounded, or through Re), against the
// equations solved here; the sources' branch currents carry Ic and Ib.
TEST(BjtOperatingPoint, AgreesWithTheGummelPoonEquations)
{
    struct Case {
        const char *name;
        std::vector<TestParam> model;
        double Vb, Vc;
        GummelPoon gp;
        double Re; // emitter resistance, 0 for none
        bool pnp;
    };
    GummelPoon defaults;
    GummelPoon early = defaults;
    early.Vaf = 20;
    GummelPoon high = defaults;
    high.Ikf = 1e-3;
    GummelPoon beta = defaults;
    beta.Is = 2e-15, beta.Bf = 50, beta.Br = 2;
    std::vector<Case> cases = {
        {"defaults, forward active", {}, 0.7, 3, defaults, 0, false},
        {"defaults, saturated", {}, 0.75, 0.1, defaults, 0, false},
        {"Early voltage", {real(1006, "Vaf", 20)}, 0.7, 3, early, 0, false},
        {"high injection", {real(1007, "Ikf", 1e-3)}, 0.8, 3, high, 0, false},
        {"emitter resistance", {real(1019, "Re", 10), real(1003, "Is", 2e-15), real(1004, "Bf", 50),
                                real(1010, "Br", 2)}, 0.75, 2, beta, 10, false},
        {"PNP mirrors the NPN", {integer(1002, "PNP", 1), real(1006, "Vaf", 20)}, -0.7, -3, early, 0, true},
    };
    for (const Case &k : cases) {
        BjtCircuit c(2); // 1 base, 2 collector
        ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", k.model);
        ASSERT_NE(m, nullptr) << k.name << c.error();
        c.add(&gVoltageSourceDescriptor, "vb", {1, 0}, {real(1, "Vdc", k.Vb)});
        c.add(&gVoltageSourceDescriptor, "vc", {2, 0}, {real(1, "Vdc", k.Vc)});
        ASSERT_NE(c.add(&gBJT_Descriptor, "q1", {2, 1, 0}, {}, m), nullptr) << k.name << c.error();
        c.set_up_internal();
        ASSERT_GT(c.solve_dc(200), 0) << k.name;
        double s = k.pnp ? -1 : 1, Vb = s * k.Vb, Vc = s * k.Vc, Ic, Ib;
        // With Re the emitter sits at Ve = Re (Ic + Ib); solve for it.
        double Ve = 0;
        if (k.Re > 0) {
            Ve = bisect([&](double v) {
                k.gp.currents(Vb - v, Vb - Vc, &Ic, &Ib);
                return v - k.Re * (Ic + Ib);
            }, 0, Vb);
        }
        k.gp.currents(Vb - Ve, Vb - Vc, &Ic, &Ib);
        Ic *= s, Ib *= s;
        // Branch rows follow the nodes (and the internal emitter); the
        // fixture walks the last-made instance first.
        int rows = c.data().NumNodes;
        double source_c = c.solution[(size_t)rows + 1], source_b = c.solution[(size_t)rows + 2];
        EXPECT_NEAR(-source_c, Ic, 1e-6 * std::fabs(Ic)) << k.name;
        EXPECT_NEAR(-source_b, Ib, 1e-6 * std::fabs(Ib)) << k.name;
        EXPECT_NEAR(record(m->first_instance)->Ic, Ic, 1e-6 * std::fabs(Ic)) << k.name;
    }
}

// Edge cases of the evaluation itself at chosen branch voltages.
TEST(BjtEvaluation, ClosedFormsAtChosenVoltages)
{
    BjtCircuit c(3);
    ModelKnot *plain = c.add_model(&gBJT_Descriptor, "QP", {});
    ModelKnot *exact = c.add_model(&gBJT_Descriptor, "QX", {real(1006, "Vaf", 10), integer(2001, "Approxqb", 0)});
    ModelKnot *approx = c.add_model(&gBJT_Descriptor, "QA", {real(1006, "Vaf", 10)});
    ModelKnot *kv = c.add_model(&gKVBJT2_Descriptor, "QK", {});
    InstKnot *p = c.add(&gBJT_Descriptor, "qp", {1, 2, 3}, {}, plain);
    InstKnot *x = c.add(&gBJT_Descriptor, "qx", {1, 2, 3}, {}, exact);
    InstKnot *a = c.add(&gBJT_Descriptor, "qa", {1, 2, 3}, {}, approx);
    InstKnot *k2 = c.add(&gKVBJT2_Descriptor, "qk", {1, 2, 3}, {real(1, "Area", 2)}, kv);
    c.set_up_internal();
    const int all = 1 | kEvalDerivatives | kEvalCharges | kEvalCapacitances;

    Result zero = EvaluateBJT({0, 0, 0, 0}, record(p), model(p), all);
    EXPECT_EQ(zero.Ic, 0);
    EXPECT_EQ(zero.Ib, 0);
    EXPECT_NEAR(zero.Gbe, 1e-12 + 1e-16 / (100 * kVt), 1e-24);

    // 1/q1 = 1 - Vbc/Vaf = 1.5 linearised, 1/(1 + Vbc/Vaf) = 2 exact, at
    // Vbc = -5 V where the reverse exponential has vanished.
    double Vbe = 0.6, Ifr = 1e-16 * std::exp(Vbe / kVt);
    Result ra = EvaluateBJT({0, Vbe, -5, 0}, record(a), model(a), 1);
    Result rx = EvaluateBJT({0, Vbe, -5, 0}, record(x), model(x), 1);
    double Ir = -1e-16; // Is (exp(Vbc/Vt) - 1) with the exponential below the floor
    EXPECT_NEAR(ra.Ic, 1.5 * (Ifr - 0) - Ir + 5e-12, 1e-9 * Ifr);
    EXPECT_NEAR(rx.Ic, 2.0 * (Ifr - 0) - Ir + 5e-12, 1e-9 * Ifr);

    // KV_BJT2 at zero bias: the raw transport exponentials differ by Isf - Isr.
    Result rk = EvaluateBJT({0, 0, 0, 0}, record(k2), model(k2), all);
    EXPECT_NEAR(rk.Ic, 2 * (9.53e-15 - 1.01e-14), 1e-28);
    EXPECT_NEAR(rk.Ib, 0, 1e-30);

    // Above the explosion voltage the current continues along the tangent.
    const TempData *t = record(p)->tempData;
    double Vmax = kVt * std::log(1 / 1e-16);
    EXPECT_NEAR(t->VmaxF, Vmax, 1e-12);
    Result below = EvaluateBJT({0, Vmax - 1e-9, 0, 0}, record(p), model(p), all);
    Result above = EvaluateBJT({0, Vmax + 0.1, 0, 0}, record(p), model(p), all);
    EXPECT_NEAR(below.Ic, 1.0, 1e-6);
    EXPECT_NEAR(above.Ic, 1.0 + 0.1 / kVt - 0.1 * 1e-12 * 0, 1e-6);
    EXPECT_NEAR(above.gm, 1 / kVt, 1e-6);

    // Fc = 1 passes the check; the capacitance above the threshold stays
    // finite (the threshold stops at 0.99 Vje) and continuous there.
    BjtCircuit f(3);
    ModelKnot *edge = f.add_model(&gBJT_Descriptor, "QF", {real(1032, "Fc", 1), real(1022, "Cje", 1e-12)});
    InstKnot *e = f.add(&gBJT_Descriptor, "qf", {1, 2, 3}, {}, edge);
    f.set_up_internal();
    double knee = 0.99 * 0.75;
    for (double V : {0.5, knee - 1e-9, knee + 1e-9, 0.75, 1.0}) {
        Result r = EvaluateBJT({0, V, 0, 0}, record(e), model(e), all);
        EXPECT_TRUE(std::isfinite(r.Cbe) && std::isfinite(r.Qbe)) << V;
    }
    Result below_knee = EvaluateBJT({0, knee - 1e-9, 0, 0}, record(e), model(e), all);
    Result above_knee = EvaluateBJT({0, knee + 1e-9, 0, 0}, record(e), model(e), all);
    EXPECT_NEAR(below_knee.Cbe, 1e-12 / std::cbrt(0.01), 1e-3 * below_knee.Cbe);
    EXPECT_NEAR(above_knee.Cbe, below_knee.Cbe, 1e-5 * below_knee.Cbe);
    // Across the 2 nV between the two points the charge moves by C dV.
    EXPECT_NEAR(above_knee.Qbe - below_knee.Qbe, below_knee.Cbe * 2e-9, 1e-3 * below_knee.Cbe * 2e-9);
}

// The evaluation writes into the caller's record in place (the kit's DC
// load reuses one): a currents-only evaluation after a full one leaves no
// slope, charge or capacitance of the first behind, and its current is the
// closed form's: 1/q1 = 1.5 times Is exp(Vbe/Vt), less the reverse current
// Ir = -Is, plus 5 pA through the minimum conductance across Vbc = -5 V.
TEST(BjtEvaluation, InPlaceRecordKeepsNothingOfTheLastEvaluation)
{
    BjtCircuit c(3);
    ModelKnot *approx = c.add_model(&gBJT_Descriptor, "QA", {real(1006, "Vaf", 10), real(1022, "Cje", 1e-12)});
    InstKnot *a = c.add(&gBJT_Descriptor, "qa", {1, 2, 3}, {}, approx);
    c.set_up_internal();
    const double Vbe = 0.6, Ifr = 1e-16 * std::exp(Vbe / kVt), Ir = -1e-16;
    Result r;
    EvaluateBJT({0, Vbe, -5, 0}, record(a), model(a), 1 | kEvalDerivatives | kEvalCharges | kEvalCapacitances, &r);
    ASSERT_NE(r.gm, 0);
    ASSERT_NE(r.Qbe, 0);
    ASSERT_NE(r.Cbe, 0);
    EvaluateBJT({0, Vbe, -5, 0}, record(a), model(a), 1, &r);
    EXPECT_NEAR(r.Ic, 1.5 * Ifr - Ir + 5e-12, 1e-9 * Ifr);
    for (double Result::*field : {&Result::dIc_dVbc, &Result::gm, &Result::dIb_dVbc, &Result::Gbe, &Result::Qbe,
                                  &Result::Qbc, &Result::Qbx, &Result::Qcs, &Result::Cbe, &Result::Cbc, &Result::Cbcx,
                                  &Result::dQbe_dVbc, &Result::Ccs, &Result::dIbx_dVbe, &Result::dIbx_dVbc,
                                  &Result::gsub})
        EXPECT_EQ(r.*field, 0.0);
}

TEST(BjtEvaluation, PnpMirrorsTheNpnIncludingChargesAndSubstrate)
{
    BjtCircuit c(4);
    std::vector<TestParam> common = {real(1072, "Iss", 1e-15), real(1029, "Cjs", 1e-13), real(1031, "Mjs", 0.4),
                                     real(1022, "Cje", 2e-13), real(1025, "Cjc", 1e-13), real(1033, "Tf", 1e-11),
                                     real(1038, "Tr", 1e-9), real(1006, "Vaf", 30), real(1007, "Ikf", 0.01)};
    std::vector<TestParam> pnp_params = common;
    pnp_params.push_back(integer(1002, "PNP", 1));
    ModelKnot *npn = c.add_model(&gBJT_Descriptor, "QN", common);
    ModelKnot *pnp = c.add_model(&gBJT_Descriptor, "QP", pnp_params);
    InstKnot *n = c.add(&gBJT_Descriptor, "qn", {1, 2, 3, 4}, {}, npn);
    InstKnot *p = c.add(&gBJT_Descriptor, "qp", {1, 2, 3, 4}, {}, pnp);
    c.set_up_internal();
    const int all = 1 | kEvalDerivatives | kEvalCharges | kEvalCapacitances;
    for (Bias v : {Bias{0, 0.72, -2, 3}, Bias{0, 0.3, 0.65, -0.5}}) {
        Result rn = EvaluateBJT(v, record(n), model(n), all);
        Result rp = EvaluateBJT({0, -v.Vbe, -v.Vbc, -v.Vsub}, record(p), model(p), all);
        for (auto [a, b] : {std::pair{rn.Ic, rp.Ic}, {rn.Ib, rp.Ib}, {rn.Isub, rp.Isub}, {rn.Qbe, rp.Qbe},
                            {rn.Qbc, rp.Qbc}, {rn.Qcs, rp.Qcs}})
            EXPECT_NEAR(a, -b, 1e-12 * std::fabs(a) + 1e-30);
        for (auto [a, b] : {std::pair{rn.gm, rp.gm}, {rn.Gbe, rp.Gbe}, {rn.Cbe, rp.Cbe}, {rn.Ccs, rp.Ccs},
                            {rn.gsub, rp.gsub}})
            EXPECT_NEAR(a, b, 1e-12 * std::fabs(a) + 1e-30);
        EXPECT_NE(rn.Isub, 0);
    }
}

// A lateral device's substrate junction hangs from the internal base: a base
// 0.6 V above the substrate drives Iss (exp(0.6/Vt) - 1) from base to
// substrate; a vertical device's from the collector conducts when the
// substrate rises above the collector.
TEST(BjtEvaluation, SubstrateJunctionOfLateralAndVerticalDevices)
{
    BjtCircuit c(4);
    ModelKnot *lateral = c.add_model(&gBJT_Descriptor, "QL", {real(1072, "Iss", 1e-15), integer(1109, "Lateral", 1)});
    ModelKnot *vertical = c.add_model(&gBJT_Descriptor, "QV", {real(1072, "Iss", 1e-15)});
    InstKnot *l = c.add(&gBJT_Descriptor, "ql", {1, 2, 3, 4}, {}, lateral);
    InstKnot *v = c.add(&gBJT_Descriptor, "qv", {1, 2, 3, 4}, {}, vertical);
    c.set_up_internal();
    EXPECT_EQ(record(l)->tmplG[kGSub].Plus1, spGetElement(c.data().Matrix, 2, 2));
    EXPECT_EQ(record(v)->tmplG[kGSub].Plus1, spGetElement(c.data().Matrix, 1, 1));
    double I = 1e-15 * std::expm1(0.6 / kVt), g = 1e-15 * std::exp(0.6 / kVt) / kVt;
    Result rl = EvaluateBJT({0, 0, 0, 0.6}, record(l), model(l), 1 | kEvalDerivatives);
    EXPECT_NEAR(rl.Isub, I, 1e-9 * I);
    EXPECT_NEAR(rl.gsub, g, 1e-9 * g);
    Result rv = EvaluateBJT({0, 0, 0, -0.6}, record(v), model(v), 1 | kEvalDerivatives);
    EXPECT_NEAR(rv.Isub, -I, 1e-9 * I);
    EXPECT_NEAR(rv.gsub, g, 1e-9 * g);
}

// Creation refuses bad values and contradictions with the messages users see.
// Model cards and an instance that give no value read back the kinds'
// defaults (a voltage or current that stands for none is the largest
// double); a KV_BJT2 card starts its series resistances at 1e-4 ohm and its
// transport currents at their own values.
TEST(BjtCreation, AnEmptyCardReadsBackTheDefaults)
{
    constexpr double kNone = 1.79769313486231e308;
    BjtCircuit c(3);
    ModelKnot *gp = c.add_model(&gBJT_Descriptor, "QG", {});
    ModelKnot *kv = c.add_model(&gKVBJT2_Descriptor, "QK", {});
    ASSERT_NE(gp, nullptr);
    ASSERT_NE(kv, nullptr);
    expect_model_params(gp, {
        {1003, 1e-16}, {1004, 100}, {1005, 1}, {1006, kNone}, {1007, kNone}, {1008, 0}, {1009, 1.5}, {1010, 1},
        {1011, 1}, {1012, kNone}, {1013, kNone}, {1014, 0}, {1015, 2}, {1016, 0}, {1017, kNone}, {1018, 0},
        {1019, 0}, {1020, 0}, {1021, 1}, {1022, 0}, {1023, 0.75}, {1024, 1.0 / 3}, {1025, 0}, {1026, 0.75},
        {1027, 1.0 / 3}, {1028, 1}, {1029, 0}, {1030, 0.75}, {1031, 0}, {1032, 0.5}, {1033, 0}, {1034, 0},
        {1035, kNone}, {1036, 0}, {1038, 0}, {1039, 0}, {1040, 1.11}, {1041, 3}, {1042, 25}, {1043, 0},
        {1044, 1}, {1045, 0}, {1046, 1}, {1047, 1}, {1071, 0.5}, {1072, 0}, {1073, 1}, {1074, 1},
    });
    expect_model_params(kv, {
        {1016, 1e-4}, {1018, 1e-4}, {1019, 1e-4}, {1020, 1e-4}, {1049, 9.53e-15}, {1050, 1.01e-14},
        {1051, 1.48e-16}, {1052, 6.71e-16}, {1053, 1.06}, {1054, 1.04}, {1055, 25},
    });
    InstKnot *q = c.add(&gBJT_Descriptor, "q1", {1, 2, 3}, {}, gp);
    ASSERT_NE(q, nullptr) << c.error();
    ip_pvalue value{};
    ASSERT_EQ(device_query(q, kQueryParamValue, 1, 0, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.r, 1.0);
    ASSERT_EQ(device_query(q, kQueryParamValue, 17, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 25.0, 1e-12);
}

TEST(BjtCreation, MessagesOfModelsAndInstances)
{
    struct ModelCase {
        const char *name;
        DeviceDescriptor *kind;
        std::vector<TestParam> params;
        const char *message;
    };
    std::vector<ModelCase> models = {
        {"negative Is", &gBJT_Descriptor, {real(1003, "Is", -1)}, "Value of `Is' should be positive.\n"},
        {"zero Vje", &gBJT_Descriptor, {real(1023, "Vje", 0)}, "Value of `Vje' should be nonzero.\n"},
        {"Fc above one", &gBJT_Descriptor, {real(1032, "Fc", 1.5)}, "Value of `Fc' should fall between zero and one.\n"},
        {"negative Rb", &gBJT_Descriptor, {real(1016, "Rb", -1)}, "Value of `Rb' should not be negative.\n"},
        {"polarity twice", &gBJT_Descriptor, {integer(1001, "NPN", 1), integer(1002, "PNP", 1)},
         "Value of `PNP' conflicts with gender already specified.\n"},
        {"Type 3", &gKVBJT2_Descriptor, {integer(1056, "Type", 3)}, "Expected a value of 1 or 2 for Type."},
        {"Lateral 2", &gBJT_Descriptor, {integer(1109, "Lateral", 2)},
         "Expected a `yes'  or `no' for parameter `Lateral'.\n"},
        {"text value", &gBJT_Descriptor, {text(1004, "Bf", "x")}, "Expected a real number for parameter `Bf'.\n"},
        {"a good card", &gBJT_Descriptor, {real(1006, "Vaf", 0), real(1042, "Tnom", 27)}, ""},
    };
    for (const ModelCase &k : models) {
        BjtCircuit c(3);
        c.add_model(k.kind, "Q", k.params);
        EXPECT_EQ(c.error(), k.message) << k.name;
    }
    BjtCircuit c(3);
    ModelKnot *npn = c.add_model(&gBJT_Descriptor, "QN", {});
    EXPECT_EQ(c.refusal(&gBJT_Descriptor, "q1", {1, 1, 1}, {}), "Illegal model name.");
    struct InstanceCase {
        const char *name;
        std::vector<int> nodes;
        std::vector<TestParam> params;
        const char *message;
    };
    std::vector<InstanceCase> instances = {
        {"shorted", {1, 1, 1}, {}, "Nodes must be distinct."},
        {"PNP of an NPN model", {1, 2, 3}, {integer(16, "PNP", 1)}, "Value of `PNP' conflicts with gender of model.\n"},
        {"NPN then PNP", {1, 2, 3}, {integer(15, "NPN", 1), integer(16, "PNP", 1)},
         "Value of `PNP' conflicts with gender already specified.\n"},
        {"fine", {1, 2, 3}, {integer(15, "NPN", 1), real(1, "Area", 2)}, "(created)"},
    };
    for (const InstanceCase &k : instances) {
        InstKnot *made = c.add(&gBJT_Descriptor, "q", k.nodes, k.params, npn);
        EXPECT_EQ(made ? std::string("(created)") : c.error(), k.message) << k.name;
    }
    // A zero Early voltage stands for none.
    ModelKnot *zero_vaf = c.add_model(&gBJT_Descriptor, "QV", {real(1006, "Vaf", 0)});
    Model *m = model_of(zero_vaf);
    EXPECT_TRUE(m->has(kVafGiven));
    EXPECT_EQ(m->Vaf, kInfinite);
    c.add(&gBJT_Descriptor, "qv", {1, 2, 3}, {}, zero_vaf);
    c.set_up_internal();
    EXPECT_EQ(m->InvVaf, 0);
}

// The instance card through its rows: Temp given in Celsius and held in
// kelvin (100 C = 373.15 K), Region rounded half away from zero (2.6 -> 3),
// Mode and Noise nonzero for on, each marked given; an empty card keeps the
// rows' defaults (Region 1, both switches on, nothing given). A value that
// is not a number is refused for any id, one the card does not hold (an
// output such as Gbe) passed over without touching the record.
TEST(BjtCreation, InstanceCardValuesThroughTheirRows)
{
    BjtCircuit c(3);
    ModelKnot *npn = c.add_model(&gBJT_Descriptor, "QN", {});
    InstKnot *plain = c.add(&gBJT_Descriptor, "q0", {1, 2, 3}, {}, npn);
    ASSERT_NE(plain, nullptr) << c.error();
    EXPECT_EQ(record(plain)->Region, 1);
    EXPECT_EQ(record(plain)->RegionGiven, 0);
    EXPECT_FALSE(record(plain)->TempGiven);
    EXPECT_TRUE(record(plain)->SpectralMode);
    EXPECT_TRUE(record(plain)->NoiseOn);
    InstKnot *q = c.add(&gBJT_Descriptor, "q1", {1, 2, 3},
                        {real(17, "Temp", 100), real(2, "Region", 2.6), integer(18, "Mode", 0), integer(19, "Noise", 0),
                         real(3, "Gbe", 5)},
                        npn);
    ASSERT_NE(q, nullptr) << c.error();
    EXPECT_NEAR(record(q)->Temp, 373.15, 1e-12);
    EXPECT_TRUE(record(q)->TempGiven);
    EXPECT_EQ(record(q)->Region, 3);
    EXPECT_NE(record(q)->RegionGiven, 0);
    EXPECT_FALSE(record(q)->SpectralMode);
    EXPECT_FALSE(record(q)->NoiseOn);
    EXPECT_EQ(record(q)->G[kGBE], 0.0);
    struct Case {
        TestParam param;
        const char *message;
    } cases[] = {
        {text(2, "Region", "x"), "Expected a real number for parameter `Region'.\n"},
        {text(17, "Temp", "x"), "Expected a real number for parameter `Temp'.\n"},
        {text(3, "Gbe", "x"), "Expected a real number for parameter `Gbe'.\n"},
        {text(99, "Foo", "x"), "Expected a real number for parameter `Foo'.\n"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(c.add(&gBJT_Descriptor, "q2", {1, 2, 3}, {k.param}, npn), nullptr) << k.param.name;
        EXPECT_EQ(c.error(), k.message) << k.param.name;
    }
}

// Queries, changes and the secured model.
TEST(BjtParameters, QueriesChangesAndSecuredModels)
{
    BjtCircuit c(3);
    c.data().Temp = 310;
    ModelKnot *m = c.add_model(&gBJT_Descriptor, "QN", {real(1042, "Tnom", 27), real(1022, "Cje", 1e-12)});
    ModelKnot *secured = c.add_model(&gBJT_Descriptor, "QS", {integer(1048, "Secured", 1)});
    InstKnot *q = c.add(&gBJT_Descriptor, "q1", {1, 2, 3}, {}, m);
    InstKnot *s = c.add(&gBJT_Descriptor, "q2", {1, 2, 3}, {}, secured);
    c.set_up_internal();
    ip_pvalue value{};
    ASSERT_EQ(device_query(q, kQueryParamValue, 17, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 310 - 273.15, 1e-12);
    ASSERT_EQ(device_query(q, kQueryParamValue, 1042, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 27, 1e-12);
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_query(s, kQueryParamValue, 1004, 0, nullptr, 0, &value), kRefused);
    EXPECT_EQ(device_query_model(secured, 1004, &value), kRefused);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("    Model parameters for BJT model `QS' are secured.\n        They are not readable.\n"),
              std::string::npos)
        << said;

    // A refused change keeps the value; a change of Tf is queued for the transit terms.
    ip_pvalue zero = real_value(0);
    EXPECT_EQ(device_modify(q, 1023, nullptr, 0, &zero), kRefused);
    EXPECT_EQ(model_of(m)->Vje, 0.75);
    ip_pvalue tf = real_value(1e-10);
    EXPECT_EQ(device_modify(q, 1033, nullptr, 0, &tf), 0);
    EXPECT_EQ(model_of(m)->Tf, 1e-10);
    EXPECT_TRUE(model_of(m)->RecalcPending & kRecalcTransit);
    // Rc of a model set up without a collector node cannot take effect.
    ip_pvalue rc = real_value(5);
    EXPECT_EQ(device_modify(q, 1020, nullptr, 0, &rc), kRefused);
    EXPECT_FALSE(model_of(m)->has(kRcGiven));
    // While parameters are re-evaluated for a new frequency, model parameters
    // refuse to change; the area and temperature still follow.
    c.data().AlteringFrequency = 1;
    c.data().ErrorLevel = 0; // an error already reported silences the next
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(device_modify(q, 1033, nullptr, 0, &tf), kRefused);
    said = testing::internal::GetCapturedStdout();
    said += testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("in device `q1'"), std::string::npos) << said;
    EXPECT_NE(said.find("    Improper frequency dependence in BJT parameters.\n"), std::string::npos) << said;
    ip_pvalue area = real_value(3);
    EXPECT_EQ(device_modify(q, 1, nullptr, 0, &area), 0);
    EXPECT_EQ(record(q)->Area, 3);
    c.data().AlteringFrequency = 0;
}

TEST(BjtTemperature, RecordsAreSharedPerTemperatureAndNodesNamed)
{
    BjtCircuit c(3);
    ModelKnot *m = c.add_model(&gBJT_Descriptor, "QN", {real(1023, "Vje", 0.01)});
    ModelKnot *kv = c.add_model(&gKVBJT2_Descriptor, "QK", {real(1019, "Re", 0)});
    InstKnot *a = c.add(&gBJT_Descriptor, "qa", {1, 2, 3}, {}, m);
    InstKnot *b = c.add(&gBJT_Descriptor, "qb", {1, 2, 3}, {}, m);
    InstKnot *hot = c.add(&gBJT_Descriptor, "qh", {1, 2, 3}, {real(17, "Temp", 300)}, m);
    InstKnot *k = c.add(&gKVBJT2_Descriptor, "X1.qk", {1, 2, 3}, {}, kv);
    c.set_up_internal();
    EXPECT_EQ(record(a)->tempData, record(b)->tempData);
    EXPECT_NE(record(a)->tempData, record(hot)->tempData);
    // Far above Tnom the scaled potential of Vje = 0.01 V is not positive: 1e-6 is used.
    EXPECT_EQ(record(hot)->tempData->VjeT, 1e-6);
    // Is(T) = Is exp((T/Tnom - 1) Eg / Vt(T)) (T/Tnom)^Xti.
    double T = 573.15, Tn = 298.15, VtT = kK * T / kQ;
    EXPECT_NEAR(record(hot)->tempData->IsT / 1e-16, std::exp((T / Tn - 1) * 1.11 / VtT) * std::pow(T / Tn, 3), 1e-9 *
                record(hot)->tempData->IsT / 1e-16);
    // KV_BJT2 always has its three internal nodes; Re = 0 is raised to 1e-4.
    EXPECT_EQ(model(k)->Re, 1e-4);
    Instance *r = record(k);
    ASSERT_GT(r->node[kCI], 3);
    ASSERT_GT(r->node[kBI], 3);
    ASSERT_GT(r->node[kEI], 3);
    EXPECT_STREQ(c.internal_name(r->internalC), "X1.qk.c");
    EXPECT_STREQ(c.internal_name(r->internalB), "X1.qk.b");
    EXPECT_STREQ(c.internal_name(r->internalE), "X1.qk.e");
    ip_pvalue value{};
    ASSERT_EQ(device_query(k, kQueryParamValue, 17, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 25, 1e-12);
}

// gm and the capacitances of the small-signal load against hand formulas.
TEST(BjtSmallSignal, TransconductanceAndCapacitancesAtTheOperatingPoint)
{
    BjtCircuit c(2);
    ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q",
                               {real(1022, "Cje", 1e-12), real(1025, "Cjc", 0.5e-12), real(1033, "Tf", 1e-11)});
    c.add(&gVoltageSourceDescriptor, "vb", {1, 0}, {real(1, "Vdc", 0.7)});
    c.add(&gVoltageSourceDescriptor, "vc", {2, 0}, {real(1, "Vdc", 3)});
    InstKnot *q = c.add(&gBJT_Descriptor, "q1", {2, 1, 0}, {}, m);
    c.set_up_internal();
    ASSERT_GT(c.solve_dc(), 0);
    c.data().DC_SolutionValid = 0;
    ip_pvalue value{};
    ASSERT_EQ(device_query(q, kQueryParamValue, 5, 0, nullptr, 0, &value), 0);
    double e = std::exp(0.7 / kVt), gm = 1e-16 * e / kVt;
    EXPECT_NEAR(value.value.r, gm, 1e-9 * gm);
    // Cbe: the depletion law at 0.7 V is above Fc Vje = 0.375 V, so linear:
    // Cje / (1 - Fc)^(4/3) (1 - Fc (1 + M) + M V / Vje), plus Tf gm.
    double Fc = 0.5, M = 1.0 / 3, V = 0.7, Vj = 0.75;
    double Cbe = 1e-12 / std::pow(1 - Fc, 1 + M) * (1 - Fc * (1 + M) + M * V / Vj) + 1e-11 * gm;
    ASSERT_EQ(device_query(q, kQueryParamValue, 4, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, Cbe, 1e-9 * Cbe);
    // Cbc at Vbc = -2.3 V: the reverse depletion law Cjc (1 - V/Vjc)^-M.
    double Cbc = 0.5e-12 * std::pow(1 + 2.3 / Vj, -M);
    ASSERT_EQ(device_query(q, kQueryParamValue, 9, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, Cbc, 1e-9 * Cbc);
    // The AC matrix carries gm - j w Cbc from the base voltage into the
    // collector row and j w (Cbe + Cbc) on the base diagonal.
    double w = 2e9;
    call_op_point();
    c.load_ac(w);
    cplx collector_base = c.at(2, 1), base_base = c.at(1, 1);
    EXPECT_NEAR(collector_base.real(), gm, 1e-11);
    EXPECT_NEAR(collector_base.imag(), -w * Cbc, 1e-9 * w * Cbc);
    EXPECT_NEAR(base_base.imag(), w * (Cbe + Cbc), 1e-9 * w * Cbe);
}

} // namespace

namespace {

// The noise entries as one capture: each contribution's row, value, name and link.
struct Contribution {
    int row;
    double value;
    std::string name;
    int link;
};
std::vector<Contribution> gCaptured;
int capture_contribution(int row, double re, double, const char *name, const char *, int link)
{
    gCaptured.push_back({row, re, name ? name : "", link});
    return (int)gCaptured.size() - 1;
}
void capture_total(int, int entry, double re, double, int link)
{
    gCaptured[(size_t)entry].value = re;
    gCaptured[(size_t)entry].link = link;
}

// Shot noise of the base and collector currents and the thermal noise of
// the series resistances, each seen alone through a transfer vector that
// picks its two nodes.
TEST(BjtNoise, ShotAndThermalSourcesWithTheirNames)
{
    BjtCircuit c(2);
    c.data().Temp = 300;
    ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", {real(1016, "Rb", 50), real(1019, "Re", 2), real(1020, "Rc", 20)});
    c.add(&gVoltageSourceDescriptor, "vb", {1, 0}, {real(1, "Vdc", 0.7)});
    c.add(&gVoltageSourceDescriptor, "vc", {2, 0}, {real(1, "Vdc", 3)});
    InstKnot *q = c.add(&gBJT_Descriptor, "q1", {2, 1, 0}, {}, m);
    c.set_up_internal();
    ASSERT_GT(c.solve_dc(), 0);
    Instance *b = record(q);
    Result r = EvaluateBJT(bias_at(b, model(q), c.solution.data()), b, model(q), 1);
    const double twoq = 3.20435466e-19, fourkT = 5.522632e-23 * 300;
    struct Source {
        const char *name;
        int p, n;
        double density;
    };
    std::vector<Source> sources = {
        {"ibe", b->node[kBI], b->node[kEI], twoq * std::fabs(r.Ib)},
        {"ice", b->node[kCI], b->node[kEI], twoq * std::fabs(r.Ic)},
        {"Rc", b->node[kC], b->node[kCI], fourkT / 20},
        {"Rb", b->node[kB], b->node[kBI], fourkT / 50},
        {"Re", b->node[kE], b->node[kEI], fourkT / 2},
    };
    auto saved = gDeviceServices.noise_contribution;
    auto saved_total = gDeviceServices.noise_contribution_total;
    gDeviceServices.noise_contribution = capture_contribution;
    gDeviceServices.noise_contribution_total = capture_total;
    // One output per source whose transfer is +1 at p and -1 at n: each sees
    // its own density (and those of sources sharing a node, subtracted out
    // by the second output that sees only the others).
    std::vector<ComplexPair> z((size_t)c.unknowns + 1);
    ComplexPair *zrow = z.data();
    ComplexPair corr{0, 0};
    ComplexPair *corr_row = &corr;
    for (const Source &s : sources) {
        std::fill(z.begin(), z.end(), ComplexPair{0, 0});
        z[(size_t)s.p].re += 1;
        z[(size_t)s.n].re -= 1;
        gCaptured.clear();
        corr = {0, 0};
        c.linear_noise(&gBJT_Descriptor, &zrow, &corr_row, 1);
        ASSERT_EQ(gCaptured.size(), 6u) << s.name;
        EXPECT_EQ(gCaptured[0].name, "q1");
        EXPECT_EQ(gCaptured[0].link, -5);
        const char *order[] = {"ibe", "ice", "Rc", "Rb", "Re"};
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(gCaptured[(size_t)k + 1].name, order[k]);
            EXPECT_EQ(gCaptured[(size_t)k + 1].link, 0);
        }
        auto it = std::find_if(gCaptured.begin() + 1, gCaptured.end(),
                               [&](const Contribution &e) { return e.name == s.name; });
        // The transfer is +1 at p and -1 at n; ground (row 0) carries none.
        double z = (s.p > 0 ? 1 : 0) + (s.n > 0 ? 1 : 0);
        EXPECT_NEAR(it->value, s.density * z * z, 1e-9 * s.density) << s.name;
        EXPECT_NEAR(gCaptured[0].value, corr.re, 1e-40);
    }
    // Noise off: neither registered nor counted.
    record(q)->NoiseOn = false;
    gCaptured.clear();
    corr = {0, 0};
    c.linear_noise(&gBJT_Descriptor, &zrow, &corr_row, 1);
    EXPECT_TRUE(gCaptured.empty());
    EXPECT_EQ(corr.re, 0);
    gDeviceServices.noise_contribution = saved;
    gDeviceServices.noise_contribution_total = saved_total;
}

// The Newton-step limiter cuts a junction step to ten emission voltages,
// and limiting mode 1 starts the internal junctions at their critical voltages.
TEST(BjtLimiting, StepsAndStartingVoltages)
{
    BjtCircuit c(3);
    ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", {real(1019, "Re", 1), real(1020, "Rc", 1)});
    InstKnot *q = c.add(&gBJT_Descriptor, "q1", {1, 2, 0}, {}, m);
    c.set_up_internal();
    Instance *b = record(q);
    std::vector<double> update((size_t)c.unknowns + 1, 0.0);
    c.solution[2] = 0.2; // base
    c.solution[(size_t)b->node[kEI]] = 0;
    c.solution[(size_t)b->node[kCI]] = 0.2;
    update[2] = 1.8;            // would raise Vbe from 0.2 V to 2 V
    update[(size_t)b->node[kCI]] = 1.8;
    load_context()->newton_update = update.data();
    int limited = c.anchor(&gBJT_Descriptor)->descriptor->analysisTable->DC_Limiting(m);
    load_context()->newton_update = nullptr;
    // The base-emitter step is cut first and moves the base's update; the
    // base-collector step that this leaves (from 0 V by -1.54 V) is cut next.
    double L = 10 * kVt - 1e-4;
    EXPECT_EQ(limited, 2);
    EXPECT_NEAR(update[2] - update[(size_t)b->node[kEI]], L, 1e-15);
    EXPECT_NEAR(update[2] - update[(size_t)b->node[kCI]], -L, 1e-15);

    c.solution.assign(c.solution.size(), 0.0);
    c.solution[1] = 5, c.solution[2] = 0.1;
    EXPECT_EQ(limit_branch_v(b, model(q), c.solution.data(), 1), 1);
    double Vcrit = kVt * std::log(kVt / (std::sqrt(2.0) * 1e-16));
    EXPECT_NEAR(b->VcritBE, Vcrit, 1e-12);
    EXPECT_NEAR(c.solution[2] - c.solution[(size_t)b->node[kEI]], Vcrit, 1e-12);
    EXPECT_NEAR(c.solution[(size_t)b->node[kCI]], 0.1, 1e-15);
    EXPECT_EQ(c.solution[1], 5); // external nodes stay
}

// Operating-limit warnings: each limit tested alone, 0 disables.
TEST(BjtWarnings, OperatingLimits)
{
    struct Case {
        TestParam limit;
        double Vb, Vc;
        const char *text;
    };
    std::vector<Case> cases = {
        {real(1103, "wBvbe", 3), -4, 0, "BJT q1 base-emitter is in reverse breakdown"},
        {real(1104, "wBvbc", 3), 0, 4, "BJT q1 base-collector is in reverse breakdown"},
        {real(1105, "wVbcfwd", 0.3), 0.5, 0, "BJT q1 base-collector is forward biased"},
        {real(1107, "wIcmax", 1e-6), 0.7, 3, "BJT q1 maximum collector current exceeded"},
        {real(1108, "wPmax", 1e-6), 0.7, 3, "BJT q1 maximum power dissipation exceeded"},
        {real(1108, "wPmax", 1), 0.7, 3, nullptr},
    };
    for (const Case &k : cases) {
        BjtCircuit c(2);
        ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", {k.limit});
        c.add(&gBJT_Descriptor, "q1", {2, 1, 0}, {}, m);
        c.set_up_internal();
        c.solution[1] = k.Vb, c.solution[2] = k.Vc;
        char *slots[4] = {};
        int next = 3;
        int stored = call_strange_dc(slots, &next, c.solution.data());
        EXPECT_EQ(stored, k.text ? 1 : 0) << k.limit.name;
        if (k.text && stored == 1 && slots[3]) {
            EXPECT_STREQ(slots[3], k.text);
        }
        for (char *s : slots)
            qcl_free(s);
    }
}

} // namespace

namespace {

// A common-emitter stage with every resistance of the model, biased
// through resistors so that every parameter moves the operating point.
struct Stage {
    BjtCircuit c{4}; // 1 base supply, 2 collector supply, 3 base, 4 collector
    InstKnot *q = nullptr;
    // With `substrate`, a collector-substrate junction (Iss = 1e-14 A) that
    // a collector supply of -2 V biases forward (the substrate is ground).
    explicit Stage(bool substrate = false)
    {
        std::vector<TestParam> params = {real(1016, "Rb", 20), real(1019, "Re", 5), real(1020, "Rc", 10),
                                         real(1006, "Vaf", 40), real(1007, "Ikf", 0.05), real(1022, "Cje", 1e-12),
                                         real(1025, "Cjc", 0.5e-12), real(1033, "Tf", 2e-11), real(1028, "Xcjc", 0.6)};
        if (substrate)
            params.push_back(real(1072, "Iss", 1e-14));
        ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", params);
        c.add(&gVoltageSourceDescriptor, "vb", {1, 0}, {real(1, "Vdc", 1.5)});
        c.add(&gVoltageSourceDescriptor, "vc", {2, 0}, {real(1, "Vdc", substrate ? -2 : 5)});
        c.add(&gResistorDescriptor, "rb", {1, 3}, {real(1, "R", 10e3)});
        c.add(&gResistorDescriptor, "rc", {2, 4}, {real(1, "R", 1e3)});
        q = c.add(&gBJT_Descriptor, "q1", {4, 3, 0}, {}, m);
        c.set_up_internal();
    }
    // Changes a parameter through the kind's own change entry and solves anew.
    void set(int id, double value)
    {
        ip_pvalue v = real_value(value);
        ASSERT_EQ(device_modify(q, id, nullptr, 0, &v), 0);
        call_initialize(1, 0);
        ASSERT_GT(c.solve_dc(), 0);
    }
    double get(int id)
    {
        ip_pvalue v{};
        EXPECT_EQ(device_query(q, kQueryParamValue, id, 0, nullptr, 0, &v), 0);
        return v.value.r;
    }
    // The small-signal solution for a unit current into the base node.
    std::vector<cplx> ac(double w)
    {
        call_op_point();
        c.load_ac(w);
        std::vector<cplx> b((size_t)c.unknowns + 1, 0.0);
        b[3] = 1;
        return DeviceCircuit::solve(c.dense(), b);
    }
};

TEST(BjtSensitivity, DcAndSmallSignalAgreeWithCentralDifferences)
{
    auto saved = gDeviceServices.id_view;
    gDeviceServices.id_view = fake_id_view;
    const double w = 2 * M_PI * 1e9;
    // The last case: the substrate junction's saturation current, with that
    // junction conducting, so its current's derivative counts at DC.
    const struct {
        int id;
        bool substrate;
    } cases[] = {{1003, false}, {1004, false}, {1019, false}, {1016, false}, {1006, false},
                 {1022, false}, {1033, false}, {1, false},    {1072, true}};
    for (const auto [id, substrate] : cases) {
        Stage s(substrate);
        ASSERT_GT(s.c.solve_dc(), 0);
        double p = s.get(id), delta = 1e-4 * p;
        FakeId fake{{id < 1000 ? s.q : nullptr, s.q->model, id, 0, nullptr}};
        ceh_id *handle = reinterpret_cast<ceh_id *>(&fake);
        ip_pvalue one = real_value(1);

        // DC: J dx/dp = the loaded right-hand side.
        s.c.load_dc();
        std::fill(s.c.rhs.begin(), s.c.rhs.end(), 0.0);
        ASSERT_EQ(BJT_dI_dParam(handle, 0x1, &one), 0) << id;
        std::vector<cplx> b(s.c.rhs.begin(), s.c.rhs.end());
        std::vector<cplx> dx = DeviceCircuit::solve(s.c.dense(), b);
        for (size_t k = 1; k < dx.size(); ++k)
            s.c.sensitivity[k] = dx[k].real();

        // Small signal: A dv/dp = -(dA/dp + dA/dx dx/dp) v.
        std::vector<cplx> v = s.ac(w);
        for (size_t k = 1; k < v.size(); ++k)
            s.c.ac_solution[k] = {v[k].real(), v[k].imag()};
        std::fill(s.c.ac_rhs.begin(), s.c.ac_rhs.end(), ComplexPair{0, 0});
        ASSERT_EQ(BJT_dI_dParam(handle, 0x20, &one), 0) << id;
        ASSERT_EQ(devices::nonlinear::d_op_point<KindTraits>(s.q, 0x8360), 0) << id;
        std::vector<cplx> rhs_ac(s.c.unknowns + 1);
        for (int k = 1; k <= s.c.unknowns; ++k)
            rhs_ac[(size_t)k] = {s.c.ac_rhs[(size_t)k].re, s.c.ac_rhs[(size_t)k].im};
        s.c.load_ac(w); // the matrix at the nominal point
        std::vector<cplx> dv = DeviceCircuit::solve(s.c.dense(), rhs_ac);

        // Central differences of the whole solution.
        s.set(id, p + delta);
        std::vector<double> x_up = s.c.solution;
        std::vector<cplx> v_up = s.ac(w);
        s.set(id, p - delta);
        std::vector<double> x_down = s.c.solution;
        std::vector<cplx> v_down = s.ac(w);
        // The solves end within rounding of the node voltages, which the
        // difference quotient magnifies by 1/delta.
        double rounding = 1e-13 / delta;
        for (int node : {3, 4}) {
            double central = (x_up[(size_t)node] - x_down[(size_t)node]) / (2 * delta);
            EXPECT_NEAR(dx[(size_t)node].real(), central, 1e-4 * std::fabs(central) + rounding) << id << " node " << node;
            cplx central_ac = (v_up[(size_t)node] - v_down[(size_t)node]) / (2 * delta);
            EXPECT_NEAR(std::abs(dv[(size_t)node] - central_ac), 0, 1e-3 * std::abs(central_ac) + 1e-6)
                << id << " node " << node << " " << dv[(size_t)node] << " vs " << central_ac;
        }
    }
    gDeviceServices.id_view = saved;
}

} // namespace

namespace {

// A change of a KV_BJT2 saturation current moves the transport current at
// the next recompute, its explosion point included; a parameter derivative
// leaves the given-marks as it found them.
TEST(BjtParameters, ChangesReachTheDerivedValuesAndDerivativesMarkNothing)
{
    BjtCircuit c(3);
    ModelKnot *kv = c.add_model(&gKVBJT2_Descriptor, "QK", {});
    ModelKnot *plain = c.add_model(&gBJT_Descriptor, "QN", {});
    InstKnot *k = c.add(&gKVBJT2_Descriptor, "qk", {1, 2, 3}, {}, kv);
    InstKnot *q = c.add(&gBJT_Descriptor, "qn", {1, 2, 3}, {}, plain);
    c.set_up_internal();
    ip_pvalue isf = real_value(2e-14);
    ASSERT_EQ(device_modify(k, 1049, nullptr, 0, &isf), 0);
    call_initialize(1, 0);
    Result r = EvaluateBJT({0, 0, 0, 0}, record(k), model(k), 1);
    EXPECT_NEAR(r.Ic, 2e-14 - 1.01e-14, 1e-28);
    EXPECT_NEAR(record(k)->tempData->VmaxF, kVt * std::log(1 / 2e-14), 1e-12);

    auto saved = gDeviceServices.id_view;
    gDeviceServices.id_view = fake_id_view;
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    ip_pvalue one = real_value(1);
    for (int id : {1020, 1037, 1006, 1108}) {
        FakeId fake{{nullptr, plain, id, 0, nullptr}};
        unsigned flags = model(q)->flags;
        EXPECT_EQ(BJT_dI_dParam(reinterpret_cast<ceh_id *>(&fake), 0x1, &one), 0) << id;
        EXPECT_EQ(model(q)->flags, flags) << id;
    }
    gDeviceServices.id_view = saved;
    // Nothing of those parameters moves a current at zero bias.
    for (double v : c.rhs)
        EXPECT_EQ(v, 0);
}

// The operating-point report fills 4, 8, 11 or 20 values by level.
TEST(BjtOperatingPoint, ReportLevels)
{
    BjtCircuit c(2);
    ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", {});
    InstKnot *q = c.add(&gBJT_Descriptor, "q1", {2, 1, 0}, {}, m);
    c.set_up_internal();
    c.solution[1] = 0.7, c.solution[2] = 3;
    const DcopDevDescriptor *table = gBJT_Descriptor.analysisTable->OpPointTable;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->counts[0], 20);
    EXPECT_STREQ(table->names[16], "Ft");
    const int counts[] = {0, 4, 8, 11, 20};
    for (int level = 1; level <= 4; ++level) {
        double values[21];
        std::fill(std::begin(values), std::end(values), -7.0);
        table->load(m, q, level, c.solution.data(), values);
        int written = 0;
        while (written < 21 && values[written] != -7.0)
            ++written;
        EXPECT_EQ(written, counts[level]) << level;
    }
    double values[20];
    table->load(m, q, 4, c.solution.data(), values);
    double Ic = 1e-16 * std::expm1(0.7 / kVt) * 1 - 1e-16 * std::expm1(-2.3 / kVt) * 2 + 2.3e-12;
    EXPECT_NEAR(values[0], Ic, 1e-9 * Ic);                          // Ic
    EXPECT_NEAR(values[17], 0.7, 1e-15);                            // Vbe
    EXPECT_NEAR(values[19], 3.0, 1e-15);                            // Vce
    EXPECT_NEAR(values[7], 1 / (Ic / 100 / kVt + 1e-12), 1e-6 * values[7]); // Rpi
}

} // namespace

namespace {

// The excess phase turns the small-signal collector current by the factor
// 3a^2 / (3a^2 - w^2 + j 3 a w), a = 1 / (Tf Ptf pi/180); without Tf it is 1.
TEST(BjtSmallSignal, ExcessPhaseFactorOfTheTransconductance)
{
    struct Case {
        double Tf, Ptf;
    };
    for (Case k : {Case{1e-11, 30}, Case{0, 30}}) {
        BjtCircuit c(2);
        ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", {real(1033, "Tf", k.Tf), real(1037, "Ptf", k.Ptf)});
        c.add(&gVoltageSourceDescriptor, "vb", {1, 0}, {real(1, "Vdc", 0.7)});
        c.add(&gVoltageSourceDescriptor, "vc", {2, 0}, {real(1, "Vdc", 3)});
        InstKnot *q = c.add(&gBJT_Descriptor, "q1", {2, 1, 0}, {}, m);
        c.set_up_internal();
        ASSERT_GT(c.solve_dc(), 0);
        double w = 2e10;
        call_op_point();
        c.load_ac(w);
        Instance *b = record(q);
        cplx X = 1.0;
        if (k.Tf != 0) {
            double a = 1 / (k.Tf * k.Ptf * M_PI / 180);
            X = 3 * a * a / cplx(3 * a * a - w * w, 3 * a * w);
        }
        // Collector row, base column: gm X + dIce/dVbc X (the charges add no
        // imaginary part there without Cjc).
        cplx expected = (b->G[kGGm] + b->G[kGCEc]) * X;
        EXPECT_NEAR(std::abs(c.at(2, 1) - expected), 0, 1e-9 * std::abs(expected)) << k.Tf;
    }
}

// Harmonic balance couples every harmonic to every other through the
// junctions, so their elements are marked for full blocks at set-up (in a
// matrix without blocks: the bandwidth -2 of a full element); the collector and
// emitter resistances are linear and stay banded, and so does the base
// resistance unless crowding (Irb) makes it follow the base current. The
// outer terminals' diagonals (C, C), (E, E) and (B, B) belong to those
// resistances alone.
TEST(BjtSpectral, JunctionsTakeFullBlocksSeriesResistancesStayBanded)
{
    for (bool crowding : {false, true}) {
        BjtCircuit c(3);
        std::vector<TestParam> card = {real(1016, "Rb", 10), real(1019, "Re", 2), real(1020, "Rc", 5)};
        if (crowding)
            card.push_back(real(1017, "Irb", 1e-3));
        ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", card);
        InstKnot *q = c.add(&gBJT_Descriptor, "q1", {1, 2, 3}, {}, m);
        ASSERT_NE(q, nullptr) << c.error();
        c.set_up_internal();
        ASSERT_FALSE(c.data().Matrix->IsBlockMatrix);
        Instance *b = record(q);
        ASSERT_TRUE(b->SpectralMode && b->hasRb && b->hasRc && b->hasRe);
        ASSERT_EQ(b->hasCrowding, crowding);
        ASSERT_EQ(gBJT_Descriptor.analysisTable->SpectralSetUp(c.anchor(&gBJT_Descriptor)), 0);
        for (int k : {kGBE, kGBEc, kGGm, kGCEc, kGSub})
            EXPECT_EQ(b->tmplG[k].Plus1->Bandwidth, -2) << k;
        EXPECT_EQ(b->tmplC[kCBC].Plus1->Bandwidth, -2);
        EXPECT_NE(b->tmplG[kGRc].Plus1->Bandwidth, -2);
        EXPECT_NE(b->tmplG[kGRe].Plus1->Bandwidth, -2);
        EXPECT_EQ(b->tmplG[kGRb].Plus1->Bandwidth == -2, crowding);
    }
}

} // namespace

namespace {

// The bias-dependent base resistance: modulated by 1/qb without a crowding
// current, crowded by the base current with one, the tangent form's floor,
// and none at all with Rb = 0.
TEST(BjtEvaluation, BaseResistanceForms)
{
    BjtCircuit c(3);
    struct Case {
        const char *name;
        std::vector<TestParam> model;
        std::function<double(double Ib, double qbinv)> Gb;
        bool zero_derivatives;
    };
    const double R = 100, Rm = 10;
    std::vector<Case> cases = {
        {"modulated by qb", {real(1016, "Rb", R), real(1018, "Rbm", Rm), real(1006, "Vaf", 10)},
         [&](double, double qbinv) { return 1 / (Rm + (R - Rm) * qbinv); }, false},
        {"crowded by the base current", {real(1016, "Rb", R), real(1018, "Rbm", Rm), real(1017, "Irb", 1e-5)},
         [&](double Ib, double) {
             double p = std::pow(Ib / 1e-5, 0.852);
             return 1 / ((R - Rm) / std::sqrt(3 * p + 1) + Rm);
         },
         false},
        {"tangent form at its floor", {real(1016, "Rb", R), real(1018, "Rbm", Rm), real(1017, "Irb", 1e10),
                                       integer(1110, "RbModel", 1)},
         [&](double, double) {
             double y = 1e-9, root = std::sqrt(1 + 14.5902504445 * y);
             double z = (root - 1) / (2.43170840742 * std::sqrt(y)), t = std::tan(z);
             return 1 / (3 * (R - Rm) * (t - z) / (z * t * t) + Rm);
         },
         true},
        {"no base resistance", {real(1016, "Rb", 0), real(1018, "Rbm", Rm), real(1017, "Irb", 1e-5)},
         [](double, double) { return 0.0; }, true},
    };
    for (const Case &k : cases) {
        ModelKnot *m = c.add_model(&gBJT_Descriptor, k.name, k.model);
        c.add(&gBJT_Descriptor, "q", {1, 2, 3}, {}, m);
    }
    c.set_up_internal();
    ModelKnot *knot = c.anchor(&gBJT_Descriptor)->next;
    for (size_t n = cases.size(); n-- > 0; knot = knot->next) {
        const Case &k = cases[n]; // the anchor lists the models last made first
        InstKnot *q = knot->first_instance;
        Bias v{0.02, 0.72, -3, 0};
        Result r = EvaluateBJT(v, record(q), model(q), 1 | kEvalDerivatives);
        double Vbe = 0.72, If = 1e-16 * std::expm1(Vbe / kVt);
        // The junctions' base current, before the minimum conductance is added.
        double Ib = If / 100 + (-1e-16);
        double qbinv = model(q)->has(kVafGiven) ? 1 + 3.0 / 10 : 1;
        double Gb = k.Gb(Ib, qbinv);
        EXPECT_NEAR(r.Gb, Gb, 1e-9 * Gb) << k.name;
        EXPECT_NEAR(r.Ibx, 0.02 * Gb, 1e-9 * 0.02 * Gb) << k.name;
        if (k.zero_derivatives) {
            EXPECT_EQ(r.dIbx_dVbe, 0) << k.name;
            EXPECT_EQ(r.dIbx_dVbc, 0) << k.name;
        }
    }
}

// A bias-dependent base resistance in a circuit, in each of its forms and of
// either polarity: the Newton iteration takes as many steps for the PNP as
// for the mirrored NPN (the resistance's derivatives follow the circuit's
// polarity), and the current through the base resistance is the base current.
TEST(BjtOperatingPoint, BiasDependentBaseResistanceCarriesTheBaseCurrent)
{
    struct Form {
        const char *name;
        std::vector<TestParam> params;
    };
    std::vector<Form> forms = {
        {"crowded", {real(1017, "Irb", 1e-5)}},
        {"modulated by qb", {real(1006, "Vaf", 5), real(1007, "Ikf", 1e-4)}},
        {"tangent form", {real(1017, "Irb", 1e-5), integer(1110, "RbModel", 1)}},
    };
    for (const Form &form : forms) {
        int steps[2] = {0, 0};
        for (int polarity = 0; polarity < 2; ++polarity) {
            double s = polarity == 0 ? 1 : -1;
            BjtCircuit c(3); // 1 base supply, 2 collector, 3 base
            std::vector<TestParam> params = {real(1016, "Rb", 500), real(1018, "Rbm", 20), real(1019, "Re", 2)};
            params.insert(params.end(), form.params.begin(), form.params.end());
            if (s < 0)
                params.push_back(integer(1002, "PNP", 1));
            ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", params);
            c.add(&gVoltageSourceDescriptor, "vb", {1, 0}, {real(1, "Vdc", 1.2 * s)});
            c.add(&gVoltageSourceDescriptor, "vc", {2, 0}, {real(1, "Vdc", 3 * s)});
            c.add(&gResistorDescriptor, "rb", {1, 3}, {real(1, "R", 10e3)});
            InstKnot *q = c.add(&gBJT_Descriptor, "q1", {2, 3, 0}, {}, m);
            c.set_up_internal();
            steps[polarity] = c.solve_dc();
            ASSERT_GT(steps[polarity], 0) << form.name << s;
            Instance *b = record(q);
            Result r = EvaluateBJT(bias_at(b, model(q), c.solution.data()), b, model(q), 1);
            double through_rb = (1.2 * s - c.solution[3]) / 10e3;
            EXPECT_NEAR(r.Ibx, through_rb, 1e-9 * std::fabs(through_rb)) << form.name << s;
            EXPECT_NEAR(r.Ib, through_rb, 1e-9 * std::fabs(through_rb)) << form.name << s;
        }
        EXPECT_EQ(steps[0], steps[1]) << form.name;
    }
}

} // namespace

namespace {

// The piecewise-linear start: a junction turns off at or below 25 emission
// voltages and on above 26; a Region the netlist gave stays; each region's
// straight lines put currents into the right-hand side that sum to zero.
TEST(BjtPiecewiseLinear, RegionsAndTheirLines)
{
    BjtCircuit c(3);
    ModelKnot *m = c.add_model(&gBJT_Descriptor, "Q", {});
    InstKnot *free_q = c.add(&gBJT_Descriptor, "qf", {1, 2, 3}, {}, m);
    InstKnot *given = c.add(&gBJT_Descriptor, "qg", {1, 2, 3}, {integer(2, "Region", 2)}, m);
    c.set_up_internal();
    c.solution[1] = 0, c.solution[2] = 0.3, c.solution[3] = 0; // Vbe = 0.3 V, Vbc = 0.3 V
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    spClear(c.data().Matrix);
    EXPECT_EQ(gBJT_Descriptor.analysisTable->PWL_Load(m), 0);
    EXPECT_EQ(record(free_q)->Region, 0); // was on, 0.3 V <= 25 Vt
    EXPECT_EQ(record(given)->Region, 2);  // kept
    // Only the reverse line of qg loads: w = D 25 Vt with D = Imax / Vt.
    const TempData *t = record(given)->tempData;
    double D = t->LinSlopeR, w = D * 25 * kVt;
    EXPECT_NEAR(c.rhs[1], -(w + w * t->InvBrT), 1e-9 * w);
    EXPECT_NEAR(c.rhs[2], w * t->InvBrT, 1e-9 * w);
    EXPECT_NEAR(c.rhs[3], w, 1e-9 * w);
    EXPECT_NEAR(c.rhs[1] + c.rhs[2] + c.rhs[3], 0, 1e-12 * w);
    EXPECT_NEAR(c.at(1, 2).real(), -D * (1 + t->InvBrT), 1e-9 * D); // dIc/dVbc into the collector row
}

} // namespace

namespace {

// The DC load walks each model's instances (two models here, one instance
// each, on nodes of their own) and stamps each instance's evaluation at its
// own bias: with no series resistance no other branch carries a current, so
// the collector row takes -Ic and the base row -Ib of the evaluation to the
// bit, and the collector row's base column the slope of Ic along V(B),
// gm + dIc/dVbc.
TEST(BjtDcLoad, EachModelsInstancesStampTheirOwnEvaluation)
{
    BjtCircuit c(4);
    ModelKnot *plain = c.add_model(&gBJT_Descriptor, "QP", {});
    ModelKnot *early = c.add_model(&gBJT_Descriptor, "QE", {real(1006, "Vaf", 10)});
    InstKnot *qp = c.add(&gBJT_Descriptor, "qp", {1, 2, 0}, {}, plain);
    InstKnot *qe = c.add(&gBJT_Descriptor, "qe", {3, 4, 0}, {}, early);
    c.set_up_internal();
    c.solution = {0, 2.0, 0.65, 1.5, 0.6};
    c.load_dc();
    for (InstKnot *q : {qp, qe}) {
        const int C = record(q)->node[kC], B = record(q)->node[kB];
        Result r = EvaluateBJT(bias_at(record(q), model(q), c.solution.data()), record(q), model(q),
                               1 | kEvalDerivatives);
        SCOPED_TRACE(model(q) == model(qp) ? "plain" : "early");
        EXPECT_GT(r.Ic, 0);
        EXPECT_TRUE(same_bits(c.rhs[(size_t)C], -r.Ic));
        EXPECT_TRUE(same_bits(c.rhs[(size_t)B], -r.Ib));
        EXPECT_NEAR(c.at(C, B).real(), r.gm + r.dIc_dVbc, 1e-12 * r.gm);
    }
}

} // namespace
