// The MextramBJT kind: its evaluation's analytic derivatives against
// central differences, currents and charges against the model's closed
// forms written out here, creation and change messages, the shared
// temperature records, limiting, the small-signal load and noise.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "admin/device_calls.h"
#include "admin/load_context.h"
#include "devices/compact/compact.h"
#include "devices/compact/mbjt.h"
#include "devices/kind_registry.h"

using namespace devices::mbjt;

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19;

ip_pvalue real_value(double x)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = x;
    return v;
}

struct MbjtCircuit : DeviceCircuit {
    explicit MbjtCircuit(int nodes, double T = 298.15) : DeviceCircuit(nodes)
    {
        data().Temp = T;
        data().KT_q = kK * T / kQ;
    }
    void set_up_all()
    {
        dc_state()->limiting_state = 0;
        set_up();
    }
};

Instance *record(InstKnot *instance) { return instance_of(instance); }
Model *model(InstKnot *instance) { return model_of(instance->model); }

Results evaluate(InstKnot *q, const Bias &v)
{
    Results r;
    EvaluateMBJT(v, &r, record(q), model(q));
    return r;
}

// The derivative results as the partial derivatives they are defined to be:
// (result, differentiated quantity, voltage, sign).
struct DerivativeRow {
    const char *name;
    double Results::*derivative;
    double Results::*quantity;
    int voltage;
    double sign;
};

const DerivativeRow kDerivatives[] = {
    {"Gx", &Results::Gx, &Results::In, 0, 1},
    {"Gy", &Results::Gy, &Results::In, 1, -1},
    {"Gz", &Results::Gz, &Results::In, 2, -1},
    {"Grcvy", &Results::Grcvy, &Results::Iepi, 1, -1},
    {"Grcvz", &Results::Grcvz, &Results::Iepi, 2, -1},
    {"Cbex", &Results::Cbex, &Results::Qb2e1, 0, 1},
    {"Cbey", &Results::Cbey, &Results::Qb2e1, 1, -1},
    {"Cbez", &Results::Cbez, &Results::Qb2e1, 2, -1},
    {"Gmuy", &Results::Gmuy, &Results::Iavl, 1, 1},
    {"Gmuz", &Results::Gmuz, &Results::Iavl, 2, 1},
    {"Cbcx", &Results::Cbcx, &Results::Qb2c2, 0, 1},
    {"Cbcy", &Results::Cbcy, &Results::Qb2c2, 1, -1},
    {"Cbcz", &Results::Cbcz, &Results::Qb2c2, 2, -1},
    {"Gbv", &Results::Gbv, &Results::Ib1b2, 3, 1},
    {"Grbvx", &Results::Grbvx, &Results::Ib1b2, 0, 1},
    {"Grbvy", &Results::Grbvy, &Results::Ib1b2, 1, -1},
    {"Grbvz", &Results::Grbvz, &Results::Ib1b2, 2, -1},
    {"Cb1b2", &Results::Cb1b2, &Results::Qb1b2, 3, 1},
    {"Sgpi", &Results::Sgpi, &Results::Ib1s, 4, 1},
    {"Scte", &Results::Scte, &Results::Qb1e1, 0, 1},
    {"Gpnp", &Results::Gpnp, &Results::Isub, 5, -1},
    {"Xgpnp", &Results::Xgpnp, &Results::XIsub, 6, -1},
    {"Cts", &Results::Cts, &Results::Qc1s, 7, 1},
    {"Cbcex", &Results::Cbcex, &Results::Qb1c1, 5, -1},
    {"Xcbcex", &Results::Xcbcex, &Results::Qbc1, 6, -1},
};

// Sums that have one derivative result.
double ib2e1(const Results &r) { return r.Ib1 + r.Ib2; }
double ib1c1(const Results &r) { return r.Iex + r.Isub + r.Ib3; }
double ibc1(const Results &r) { return r.XIex + r.XIsub; }

Bias bias(double Vb2e1, double Vb2c2, double Vb2c1, double Vb1b2 = 0.001, double Vb1c1 = 0, double Vbc1 = 0,
          double Vc1s = 2)
{
    // V1 = Vb2e1, V2 = Vc2b2, V3 = Vc1b2, V4 = Vb1b2, V5 = Vb1e1, V6 = Vc1b1, V7 = Vc1b, V8 = Vc1s.
    Bias b;
    b.v[0] = Vb2e1;
    b.v[1] = -Vb2c2;
    b.v[2] = -Vb2c1;
    b.v[3] = Vb1b2;
    b.v[4] = Vb2e1 + Vb1b2;
    b.v[5] = -Vb1c1;
    b.v[6] = -Vbc1;
    b.v[7] = Vc1s;
    return b;
}

} // namespace

// Every analytic derivative agrees with a central difference of its
// quantity, at biases in forward operation, reverse, quasi-saturation (the
// epilayer injected, with its charge correction) and avalanche, for both
// polarities and with the extended models on and off.
TEST(MextramEvaluation, AnalyticDerivativesMatchCentralDifferences)
{
    MbjtCircuit c(4);
    ModelKnot *all = c.add_model(&gMBJT_Descriptor, "QA", {real(1009, "Xibi", 0.2)});
    ModelKnot *plain = c.add_model(&gMBJT_Descriptor, "QB",
                                   {real(1004, "Exmod", 0), real(1005, "Exphi", 0), real(1006, "Exavl", 0)});
    ModelKnot *pnp = c.add_model(&gMBJT_Descriptor, "QP", {integer(1002, "PNP", 1), real(1009, "Xibi", 0.1)});
    InstKnot *qa = c.add(&gMBJT_Descriptor, "qa", {1, 2, 3, 4}, {}, all);
    InstKnot *qb = c.add(&gMBJT_Descriptor, "qb", {1, 2, 3, 4}, {real(1, "Area", 2)}, plain);
    InstKnot *qp = c.add(&gMBJT_Descriptor, "qp", {1, 2, 3, 4}, {}, pnp);
    c.set_up_all();
    struct Point {
        const char *what;
        Bias v;
    };
    const Point points[] = {
        {"forward", bias(0.75, -2, -2.1, 0.002, -2.1, -2.05, 3)},
        {"high injection", bias(0.95, -0.5, -0.6, 0.01, -0.6, -0.6, 2)},
        {"quasi-saturation", bias(0.85, 0.6, -0.3, 0.005, -0.3, -0.31, 1.5)},
        {"saturation", bias(0.8, 0.7, 0.65, 0.003, 0.65, 0.64, 1)},
        {"reverse", bias(0.2, 0.75, 0.74, 0.001, 0.74, 0.74, 0.5)},
        {"avalanche", bias(0.72, -8, -8.5, 0.001, -8.5, -8.4, 10)},
        {"off", bias(-1, -3, -3.1, 0, -3.1, -3.1, 4)},
        {"substrate forward", bias(0.7, 0.6, 0.55, 0.002, 0.55, 0.54, -0.6)},
    };
    for (InstKnot *q : {qa, qb, qp}) {
        const double s = model(q)->pnp ? -1 : 1;
        for (const Point &p : points) {
            Bias v = p.v;
            for (double &x : v.v)
                x *= s;
            const Results r = evaluate(q, v);
            if (std::strcmp(p.what, "forward") == 0) {
                EXPECT_GT(r.Gx, 0) << q->path;
                EXPECT_GT(r.Cbex, 0) << q->path;
                EXPECT_GT(s * r.In, 0) << q->path;
            }
            if (std::strcmp(p.what, "avalanche") == 0 && model(q)->Exavl > 0.5) {
                EXPECT_GT(s * r.Iavl, 0) << q->path;
            }
            if (std::strcmp(p.what, "quasi-saturation") == 0) {
                EXPECT_GT(s * r.Iepi, 0) << q->path;
            }
            auto check = [&](const char *name, double analytic, auto quantity, int k, double sign) {
                const double h = 1e-6;
                Bias up = v, down = v;
                up.v[k] += s * h;
                down.v[k] -= s * h;
                // The derivative results are those of the NPN equations at
                // the mirrored voltages, so a PNP steps them mirrored.
                const double numeric = sign * s * (quantity(evaluate(q, up)) - quantity(evaluate(q, down))) / (2 * h);
                const double scale = std::fabs(analytic) + std::fabs(numeric);
                EXPECT_LE(std::fabs(analytic - numeric), 1e-4 * scale + 1e-15)
                    << q->path << " " << p.what << " " << name << " analytic " << analytic << " numeric " << numeric;
            };
            for (const DerivativeRow &row : kDerivatives)
                check(row.name, r.*row.derivative, [&](const Results &x) { return x.*row.quantity; }, row.voltage,
                      row.sign);
            check("Gpi", r.Gpi, ib2e1, 0, 1);
            check("Gmux", r.Gmux, [](const Results &x) { return x.Iavl; }, 0, -1);
            check("Gsub", r.Gsub, [](const Results &x) { return x.Isubtot; }, 7, 1);
            check("Gmuex", r.Gmuex, ib1c1, 5, -1);
            check("Xgmuex", r.Xgmuex, ibc1, 6, -1);
            // No result depends on a voltage its row does not differentiate:
            // the 20 conductive values are the whole Jacobian of the currents.
            for (int k : {3, 4, 5, 6, 7})
                check("In in V4..V8", 0, [](const Results &x) { return x.In; }, k, 1);
            check("Iepi in V1", r.Grcvx, [](const Results &x) { return x.Iepi; }, 0, 1);
        }
    }
}

TEST(MextramCreation, MessagesOfModelsAndInstances)
{
    struct Case {
        std::vector<TestParam> params;
        const char *message;
    };
    const Case models[] = {
        {{real(1022, "Rcc", 0)}, "Value of `Rcc' should be positive.\n"},
        {{real(1004, "Exmod", 2)}, "Value of `Exmod' should fall between zero and one.\n"},
        {{real(1009, "Xibi", -1)}, "Value of `Xibi' should not be negative.\n"},
        // Values the equations cannot take although the table's checks pass.
        {{real(1030, "Mtau", 0.5)}, "Value of `Mtau' should be at least one and below two.\n"},
        {{real(1030, "Mtau", 2.5)}, "Value of `Mtau' should be at least one and below two.\n"},
        {{real(1033, "Pe", 1.01)}, "Value of `Pe' should be less than one.\n"},
        {{real(1037, "Pc", 1.1)}, "Value of `Pc' should be less than one.\n"},
        {{real(1061, "Ps", 1.01)}, "Value of `Ps' should be less than 1.01.\n"},
        {{real(1030, "Mtau", 1.5), real(1034, "Xcje", 1)}, ""},
    };
    for (const Case &k : models) {
        MbjtCircuit c(3);
        ModelKnot *m = c.add_model(&gMBJT_Descriptor, "QM", k.params);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(c.error(), k.message) << k.params[0].name;
    }
    // A refused value stays stored, as the card gave it.
    MbjtCircuit c(3);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "QM", {real(1022, "Rcc", 0)});
    EXPECT_EQ(model_of(m)->Rcc, 0);
    ModelKnot *npn = c.add_model(&gMBJT_Descriptor, "QN", {});
    const Case instances[] = {
        {{integer(41, "PNP", 1)}, "Value of `PNP' conflicts with gender of model.\n"},
        {{integer(40, "NPN", 1), integer(41, "PNP", 1)}, "Value of `PNP' conflicts with gender already specified.\n"},
        {{integer(2, "Region", 0)}, "Value of `Region' should be 1, 2 or 3.\n"},
        {{integer(2, "Region", 4)}, "Value of `Region' should be 1, 2 or 3.\n"},
        {{real(1, "Area", 0)}, "Value of `Area' should be positive.\n"},
        {{integer(2, "Region", 3), real(42, "Temp", 50)}, "(created)"},
    };
    for (const Case &k : instances) {
        std::vector<TestParam> params = k.params;
        MbjtCircuit one(3);
        ModelKnot *model_card = one.add_model(&gMBJT_Descriptor, "QN", {});
        InstKnot *q = one.add(&gMBJT_Descriptor, "q1", {1, 2, 3}, params, model_card);
        EXPECT_EQ(q ? std::string("(created)") : one.error(), k.message) << params[0].name;
    }
    EXPECT_EQ(c.add(&gMBJT_Descriptor, "q2", {1, 1, 1}, {}, npn), nullptr);
    EXPECT_EQ(c.error(), "Nodes must be distinct.");
    EXPECT_EQ(c.refusal(&gMBJT_Descriptor, "q4", {1, 2, 3}, {}), "Illegal model name.");
    // Collector and base on one node, the emitter elsewhere, is a transistor.
    InstKnot *tied = c.add(&gMBJT_Descriptor, "q3", {1, 1, 2}, {}, npn);
    EXPECT_NE(tied, nullptr) << c.error();
}

// Each circuit gives the secured-model warning anew: the list of warnings
// already given belongs to one circuit, so a second circuit in the same
// process (another test, another netlist) is warned as the first was.
TEST(MextramParameters, EveryCircuitWarnsOfASecuredModel)
{
    for (int run = 0; run < 2; ++run) {
        MbjtCircuit c(4);
        ModelKnot *secured = c.add_model(&gMBJT_Descriptor, "QS", {integer(1064, "Secured", 1)});
        ip_pvalue value{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(device_query_model(secured, 1008, &value), kRefused);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("    Model parameters for MextramBJT model `QS' are secured.\n"), std::string::npos)
            << "circuit " << run << ": " << said;
    }
}

TEST(MextramParameters, ChangesQueriesAndSecuredModels)
{
    MbjtCircuit c(4);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "QN", {});
    ModelKnot *secured = c.add_model(&gMBJT_Descriptor, "QS", {integer(1064, "Secured", 1)});
    InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3}, {}, m);
    InstKnot *s = c.add(&gMBJT_Descriptor, "q2", {1, 2, 3, 4}, {}, secured);
    c.set_up_all();
    // A three-terminal instance has its substrate at ground; a fourth node is the substrate.
    EXPECT_EQ(record(q)->node[kS], 0);
    EXPECT_EQ(record(s)->node[kS], 4);
    ip_pvalue value{};
    ASSERT_EQ(device_query(q, kQueryParamValue, 1041, 0, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.r, 22); // the fitted default, whatever the description says
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_query_model(secured, 1008, &value), kRefused);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("    Model parameters for MextramBJT model `QS' are secured.\n        They are not readable.\n"),
              std::string::npos)
        << said;

    Model *mq = model_of(m);
    auto change = [&](int id, double x) {
        ip_pvalue v = real_value(x);
        return device_modify(q, id, nullptr, 0, &v);
    };
    struct Case {
        int id;
        double value;
        bool dc_valid_after, hb_valid_after;
        unsigned mask;
    };
    const Case cases[] = {
        {1054, 1e-12, false, true, kMaskAll}, // Kf: a noise parameter keeps the harmonic-balance solution
        {1008, 120, false, false, kMaskAll},  // Bf
        {1107, 1e-3, true, true, 0},          // wIcmax: stored, nothing re-initialised
    };
    for (const Case &k : cases) {
        c.data().DC_SolutionValid = 1;
        c.data().HB_SolutionValid = 1;
        mq->reinitMask = 0;
        ASSERT_EQ(change(k.id, k.value), 0) << k.id;
        EXPECT_EQ(c.data().DC_SolutionValid != 0, k.dc_valid_after) << k.id;
        EXPECT_EQ(c.data().HB_SolutionValid != 0, k.hb_valid_after) << k.id;
        EXPECT_EQ(mq->reinitMask, k.mask) << k.id;
    }
    EXPECT_TRUE(mq->warnGiven);
    EXPECT_EQ(mq->wIcmax, 1e-3);
    // A failed check stores nothing and says nothing.
    EXPECT_EQ(change(1022, -1), kRefused);
    EXPECT_EQ(mq->Rcc, 11.09);
    EXPECT_EQ(change(1030, 3), kRefused);
    EXPECT_EQ(mq->Mtau, 1);

    // Querying an output before any DC solution evaluates the operating point first.
    c.data().DC_SolutionValid = 0;
    c.solution[2] = 0.7;
    c.solution[1] = 2;
    ASSERT_EQ(device_query(q, kQueryParamValue, 12, 0, nullptr, 0, &value), 0);
    const Bias v = bias_at(record(q), c.solution.data());
    EXPECT_EQ(value.value.r, evaluate(q, v).Gpi);
    EXPECT_GT(value.value.r, 0);

    // A temperature changed after creation takes effect at the next
    // initialisation, and the instance takes a record of its own.
    ASSERT_EQ(change(42, 80), 0);
    call_initialize(1, 0);
    EXPECT_DOUBLE_EQ(record(q)->temp, 80 + 273.15);
    EXPECT_DOUBLE_EQ(record(q)->tempData->tempKey, 80 + 273.15);
    c.data().Temp = 310;
    call_initialize(2, 0);
    EXPECT_DOUBLE_EQ(record(q)->temp, 80 + 273.15);
    EXPECT_DOUBLE_EQ(record(s)->temp, 310);

    // The terminal currents of the last DC load answer by terminal index.
    Instance *d = record(q);
    c.solution[d->node[kB]] = c.solution[d->node[kB1]] = c.solution[d->node[kB2]] = 0.75;
    c.solution[d->node[kC]] = c.solution[d->node[kC1]] = c.solution[d->node[kC2]] = 2;
    c.load_dc();
    ip_pvalue ic{}, ib{}, ie{};
    ASSERT_EQ(device_query(q, kQueryTerminalCurrent, 0, 0, nullptr, 0, &ic), 0);
    ASSERT_EQ(device_query(q, kQueryTerminalCurrent, 0, 1, nullptr, 0, &ib), 0);
    ASSERT_EQ(device_query(q, kQueryTerminalCurrent, 0, 2, nullptr, 0, &ie), 0);
    EXPECT_GT(ic.value.r, 0);
    // What enters by the collector, base and emitter leaves by the substrate (here ~Iss).
    EXPECT_NEAR(ic.value.r + ib.value.r + ie.value.r, 0, 1e-9 * ic.value.r);
    EXPECT_EQ(device_query(q, kQueryTerminalCurrent, 0, 3, nullptr, 0, &ic), kRefused);
}

TEST(MextramTemperature, RecordsAreSharedAndIdentityAtTheReference)
{
    MbjtCircuit c(3);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "QN", {real(1041, "Tref", 25), real(1030, "Mtau", 1.3)});
    InstKnot *a = c.add(&gMBJT_Descriptor, "qa", {1, 2, 3}, {}, m);
    InstKnot *b = c.add(&gMBJT_Descriptor, "qb", {1, 2, 3}, {}, m);
    InstKnot *hot = c.add(&gMBJT_Descriptor, "qh", {1, 2, 3}, {real(42, "Temp", 100)}, m);
    c.set_up_all();
    EXPECT_EQ(record(a)->tempData, record(b)->tempData);
    EXPECT_NE(record(a)->tempData, record(hot)->tempData);
    const TempData *list = model_of(m)->tempList;
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->next, nullptr);
    const TempData *t = record(a)->tempData;
    const Model *mm = model_of(m);
    EXPECT_NEAR(t->qb0Temp, mm->Qb0, 1e-12 * mm->Qb0);
    EXPECT_EQ(t->mtauTemp, mm->Mtau);
    EXPECT_EQ(t->avlTemp, mm->Avl);
    EXPECT_EQ(t->isTemp, mm->Is);
    EXPECT_EQ(t->cjeTemp, mm->Cje);
    EXPECT_EQ(t->vdcTemp, mm->Vdc);
    // Mtau = 1.3 at 100 C: the scaled value and the neutral-charge constant stay finite.
    EXPECT_TRUE(std::isfinite(record(hot)->tauneA));
    EXPECT_GT(record(hot)->tempData->mtauTemp, 1.3);
}

// Values that would give NaN or infinity are refused on the card or guarded
// in the equations: an Mtau that scales past 2 at a high temperature, Xcje
// of 1, a diffusion voltage that scales below zero.
TEST(MextramTemperature, ExtremeValuesStayFinite)
{
    MbjtCircuit c(4, 900);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "QX",
                               {real(1030, "Mtau", 1.9), real(1034, "Xcje", 1), real(1036, "Vdc", 0.05)});
    InstKnot *q = c.add(&gMBJT_Descriptor, "qx", {1, 2, 3, 4}, {}, m);
    c.set_up_all();
    const TempData *t = record(q)->tempData;
    EXPECT_EQ(t->vdcTemp, 0.05); // held there, with a warning naming the model and parameter
    EXPECT_EQ(t->mtauTemp, 1.999);
    for (const Bias &v : {bias(0.7, -2, -2.1), bias(0.9, 0.7, 0.6), bias(-1, -5, -5)}) {
        const Results r = evaluate(q, v);
        const double *all = &r.In;
        for (int k = 0; k < 52; ++k)
            EXPECT_TRUE(std::isfinite(all[k])) << k;
    }
}

// The Newton step of Vb2e1 and Vb2c2 is cut to 0.0499 V beyond 0.05 V, the
// base-collector junction reading the update as the first cut left it;
// both junctions limited count two; a PNP is limited on the mirrored
// voltages; out of deep reverse bias the step stops at the floor.
TEST(MextramLimiting, JunctionStepsAreCutAndCounted)
{
    struct Case {
        bool pnp;
        double v_be, dB2, dC2; // NPN sense: the PNP takes them negated
        double be, bc;         // the junction steps after limiting
        int count;
    };
    const Case cases[] = {
        {false, 0.5, 0.3, 0.3, 0.0499, -0.0499, 2},
        {false, 0.5, 0.05, 0.05, 0.05, 0, 0},
        // Both updates point the wrong way by more than half the cut step: +h and -h.
        {false, 0.5, 0.04, -0.3, 0.02495, 0.0499, 1},
        {true, 0.5, 0.3, 0.3, 0.0499, -0.0499, 2},
        {false, -200, 30, 30, -180.1789 + 200, -0.0499, 2},
    };
    for (const Case &k : cases) {
        MbjtCircuit c(3);
        ModelKnot *m = c.add_model(&gMBJT_Descriptor, "Q", {integer(k.pnp ? 1002 : 1001, k.pnp ? "PNP" : "NPN", 1)});
        InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3}, {}, m);
        c.set_up_all();
        Instance *d = record(q);
        std::vector<double> dx(c.solution.size(), 0.0);
        const double s = k.pnp ? -1 : 1;
        c.solution[d->node[kB2]] = s * k.v_be;
        dx[d->node[kB2]] = s * k.dB2;
        dx[d->node[kC2]] = s * k.dC2;
        load_context()->newton_update = dx.data();
        const int count = m->descriptor->analysisTable->DC_Limiting(c.anchor(&gMBJT_Descriptor));
        load_context()->newton_update = nullptr;
        EXPECT_EQ(count, k.count) << k.dB2;
        EXPECT_NEAR(s * (dx[d->node[kB2]] - dx[d->node[kE1]]), k.be, 1e-9) << k.dB2;
        EXPECT_NEAR(s * (dx[d->node[kB2]] - dx[d->node[kC2]]), k.bc, 1e-9) << k.dB2;
    }
}

TEST(MextramWarnings, OperatingAreaLimits)
{
    struct Case {
        std::vector<TestParam> limits;
        bool pnp;
        double Vb2e1, Vc1s, area;
        const char *text;
    };
    const Case cases[] = {
        {{real(1103, "wBvbe", 5)}, false, -6, 2, 1, "MextramBJT q1 base-emitter is in reverse breakdown"},
        {{real(1103, "wBvbe", 5)}, true, 6, -2, 1, "MextramBJT q1 base-emitter is in reverse breakdown"},
        {{real(1103, "wBvbe", 5)}, false, -4, 2, 1, nullptr},
        {{real(1101, "wVsubfwd", 0.3)}, false, 0, -0.5, 1, "MextramBJT q1 substrate junction is forward biased"},
        {{real(1102, "wBvsub", 5)}, false, 0, 6, 1, "MextramBJT q1 substrate junction is in reverse breakdown"},
        // A NaN bias is never inside the safe area.
        {{real(1103, "wBvbe", 5)}, false, NAN, 2, 1, "MextramBJT q1 base-emitter is in reverse breakdown"},
        {{}, false, -60, -60, 1, nullptr},
    };
    for (const Case &k : cases) {
        MbjtCircuit c(3);
        std::vector<TestParam> params = k.limits;
        if (k.pnp)
            params.push_back(integer(1002, "PNP", 1));
        ModelKnot *m = c.add_model(&gMBJT_Descriptor, "Q", params);
        InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3}, {}, m);
        c.set_up_all();
        Instance *d = record(q);
        c.solution[d->node[kB2]] = k.Vb2e1;
        c.solution[d->node[kC1]] = c.solution[d->node[kC2]] = k.Vc1s;
        char *slots[4] = {};
        int next = 3;
        const int stored = call_strange_dc(slots, &next, c.solution.data());
        EXPECT_EQ(stored, k.text ? 1 : 0) << (k.text ? k.text : "none");
        if (k.text && stored == 1 && slots[3]) {
            EXPECT_STREQ(slots[3], k.text);
        }
        for (char *text : slots)
            qcl_free(text);
    }
    // The current limits are per area: with Area 2 and 1e-3 A/m^2 the
    // collector current may reach 2 mA.
    for (double target : {1.9e-3, 2.1e-3}) {
        MbjtCircuit c(3);
        ModelKnot *m = c.add_model(&gMBJT_Descriptor, "Q", {real(1107, "wIcmax", 1e-3)});
        InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3}, {real(1, "Area", 2)}, m);
        c.set_up_all();
        Instance *d = record(q);
        // The collector current is the epilayer's: drive it by V(C1) above V(C2).
        c.solution[d->node[kC2]] = 2;
        c.solution[d->node[kB2]] = 0.8;
        double lo = 2, hi = 40;
        for (int i = 0; i < 100; ++i) {
            c.solution[d->node[kC1]] = 0.5 * (lo + hi);
            const Results r = evaluate(q, bias_at(d, c.solution.data()));
            (r.Iepi - r.Iex - r.Isub - r.Ib3 + r.Isubtot > target ? hi : lo) = c.solution[d->node[kC1]];
        }
        char *slots[4] = {};
        int next = 3;
        const int stored = call_strange_dc(slots, &next, c.solution.data());
        EXPECT_EQ(stored, target > 2e-3 ? 1 : 0) << target;
        if (stored == 1 && slots[3]) {
            EXPECT_STREQ(slots[3], "MextramBJT q1 maximum collector current exceeded");
        }
        for (char *text : slots)
            qcl_free(text);
    }
}

// The piecewise-linear pass turns a junction on above 26 Vt and off at or
// below 25 Vt; between them nothing changes either way.
TEST(MextramPiecewiseLinear, RegionHysteresis)
{
    MbjtCircuit c(3);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "Q", {});
    InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3}, {}, m);
    c.set_up_all();
    Instance *d = record(q);
    const double Vt = 1 / d->tempData->invVt;
    struct Step {
        double Vb2e1;
        int region, changes;
    };
    const Step steps[] = {{25.5 * Vt, 1, 0}, {24.9 * Vt, 0, 1}, {25.5 * Vt, 0, 0}, {26.1 * Vt, 1, 1}};
    d->region = 1;
    c.solution[d->node[kC1]] = c.solution[d->node[kC2]] = 2;
    for (const Step &s : steps) {
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        c.solution[d->node[kB2]] = s.Vb2e1;
        const int changes = pwl_load(c.anchor(&gMBJT_Descriptor), 2);
        EXPECT_EQ(changes, s.changes) << s.Vb2e1 / Vt;
        EXPECT_EQ(d->region & 1, s.region) << s.Vb2e1 / Vt;
    }
}

// At zero bias the smoothed depletion charges keep their slope at Cj: the
// base-emitter capacitance, split by Xcje between the intrinsic and the
// sidewall branch, is Cje Area; the distributed base capacitance is 0.2 of
// the intrinsic one; collector-substrate Cjs Area; the collector
// capacitances Xcjc Cjc Area under the emitter and (1 - Xcjc) Cjc Area
// outside it, split by Xext. Diffusion charges are below 1e-9 of these here.
TEST(MextramSmallSignal, ZeroBiasCapacitancesAreTheJunctionCapacitances)
{
    MbjtCircuit c(4);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "Q", {real(1041, "Tref", 25)});
    InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3, 4}, {real(1, "Area", 2)}, m);
    c.set_up_all();
    std::fill(c.solution.begin(), c.solution.end(), 0.0);
    call_op_point();
    const Instance *d = record(q);
    const double A = 2, Cje = 4.9094e-14, Xcje = 0.26, Cjc = 8.7983e-14, Xcjc = 0.027018, Xext = 0.5358;
    auto near = [](double value, double expected) { return std::fabs(value - expected) <= 1e-9 * expected; };
    EXPECT_TRUE(near(d->Cbex + d->Scte, Cje * A)) << d->Cbex + d->Scte;
    EXPECT_TRUE(near(d->Scte, Xcje * Cje * A)) << d->Scte;
    EXPECT_TRUE(near(d->Cb1b2, 0.2 * d->Cbex)) << d->Cb1b2;
    EXPECT_TRUE(near(d->Cts, 2.2196e-13 * A)) << d->Cts;
    EXPECT_TRUE(near(d->Cbcy + d->Cbcz, Xcjc * Cjc * A)) << d->Cbcy + d->Cbcz;
    EXPECT_TRUE(near(d->Cbcex, (1 - Xext) * (1 - Xcjc) * Cjc * A)) << d->Cbcex;
    EXPECT_TRUE(near(d->Xcbcex, Xext * (1 - Xcjc) * Cjc * A)) << d->Xcbcex;

}

namespace {

struct Contribution {
    double value;
    std::string name;
    int link;
};
std::vector<Contribution> gCaptured;
int capture_contribution(int, double re, double, const char *name, const char *, int link)
{
    gCaptured.push_back({re, name ? name : "", link});
    return (int)gCaptured.size() - 1;
}
void capture_total(int, int entry, double re, double, int link)
{
    gCaptured[(size_t)entry].value = re;
    gCaptured[(size_t)entry].link = link;
}

} // namespace

// The nine sources, named, each seen alone through a transfer vector that
// picks its two nodes: shot noise 2q|I| of the junction currents, the
// base-resistance source 5.26 kT gb1b2 (2 exp(Vb1b2/Vt) + 1)^0.75 and 4kTG
// of the series resistances; Noise=no takes the instance out.
TEST(MextramNoise, NineSourcesAgainstShotAndThermalForms)
{
    MbjtCircuit c(3, 300);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "Q", {real(1009, "Xibi", 0.1)});
    InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3}, {}, m);
    c.set_up_all();
    Instance *d = record(q);
    const double Vb2e1 = 0.75, Vb1b2 = 0.004;
    c.solution[d->node[kC]] = 2, c.solution[d->node[kC1]] = 1.99, c.solution[d->node[kC2]] = 1.95;
    c.solution[d->node[kB]] = c.solution[d->node[kB1]] = Vb2e1 + Vb1b2 + 0.01, c.solution[d->node[kB2]] = Vb2e1 + 0.001;
    c.solution[d->node[kE1]] = 0.001;
    c.solution[d->node[kB1]] = Vb2e1 + 0.001 + Vb1b2;
    const Results r = evaluate(q, bias_at(d, c.solution.data()));
    const double twoq = 3.20435466e-19, fourkT = 5.522632e-23 * 300, Vt = kK * 300 / kQ;
    struct Source {
        const char *name;
        int p, n;
        double density;
    };
    const Source sources[] = {
        {"ice", d->node[kC2], d->node[kE1], twoq * std::fabs(r.In)},
        {"ibe", d->node[kB2], d->node[kE1], twoq * (std::fabs(r.Ib1) + std::fabs(r.Ib2))},
        {"ibesw", d->node[kB1], d->node[kE1], twoq * std::fabs(r.Ib1s)},
        {"ibc", d->node[kB1], d->node[kC1], twoq * (std::fabs(r.Iex) + std::fabs(r.Ib3))},
        {"ibcx", d->node[kB], d->node[kC1], twoq * std::fabs(r.XIex)},
        {"rbv", d->node[kB1], d->node[kB2],
         7.26226108e-23 * 300 * d->gb1b2 * std::pow(2 * std::exp(Vb1b2 / Vt) + 1, 0.75)},
        {"rcc", d->node[kC], d->node[kC1], fourkT / 11.09 * std::pow(300 / 295.15, -0.26)},
        {"re", d->node[kE], d->node[kE1], fourkT / 1.696},
        {"rbc", d->node[kB], d->node[kB1], fourkT / 134.4 * std::pow(300 / 295.15, -0.31)},
    };
    EXPECT_GT(r.Ib1s, 0);
    auto saved = gDeviceServices.noise_contribution;
    auto saved_total = gDeviceServices.noise_contribution_total;
    gDeviceServices.noise_contribution = capture_contribution;
    gDeviceServices.noise_contribution_total = capture_total;
    c.load_ac(6.283185307179586e3);
    // One output whose transfer is +1 at p and -1 at n sees the source between them.
    std::vector<ComplexPair> transfer((size_t)c.unknowns + 1);
    ComplexPair total{0, 0};
    auto seen_between = [&](int p, int n) {
        for (ComplexPair &t : transfer)
            t = {0, 0};
        transfer[(size_t)p].re += 1;
        transfer[(size_t)n].re -= 1;
        gCaptured.clear();
        total = {0, 0};
        ComplexPair *rows[1] = {transfer.data()}, *totals[1] = {&total};
        c.linear_noise(&gMBJT_Descriptor, rows, totals, 1);
    };
    for (const Source &s : sources) {
        seen_between(s.p, s.n);
        ASSERT_EQ(gCaptured.size(), 10u) << s.name;
        EXPECT_EQ(gCaptured[0].name, "q1");
        EXPECT_EQ(gCaptured[0].link, -9);
        for (size_t k = 0; k < std::size(sources); ++k)
            EXPECT_EQ(gCaptured[k + 1].name, sources[k].name);
        auto it = std::find_if(gCaptured.begin() + 1, gCaptured.end(),
                               [&](const Contribution &e) { return e.name == s.name; });
        const double zz = (s.p > 0 ? 1 : 0) + (s.n > 0 ? 1 : 0);
        EXPECT_NEAR(it->value, s.density * zz * zz, 1e-6 * s.density + 1e-40) << s.name;
    }
    record(q)->noiseOn = false;
    seen_between(d->node[kC2], d->node[kE1]);
    EXPECT_TRUE(gCaptured.empty());
    EXPECT_EQ(total.re, 0);
    gDeviceServices.noise_contribution = saved;
    gDeviceServices.noise_contribution_total = saved_total;
}

namespace {

// One transistor of a default card, set up, its base at 0.75 V and its
// collector at 2 V on every node of each (no drops across the resistances).
InstKnot *forward_transistor(MbjtCircuit &c)
{
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "Q", {});
    InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3}, {}, m);
    c.set_up_all();
    Instance *d = record(q);
    c.solution[d->node[kB]] = c.solution[d->node[kB1]] = c.solution[d->node[kB2]] = 0.75;
    c.solution[d->node[kC]] = c.solution[d->node[kC1]] = c.solution[d->node[kC2]] = 2;
    return q;
}

} // namespace

// The report writes 4, 11, 13 and 40 values at detail levels 1 to 4 and
// nothing at any other level; the terminal currents sum to the substrate's.
TEST(MextramSmallSignal, OperatingPointReportCounts)
{
    MbjtCircuit c(3);
    InstKnot *q = forward_transistor(c);
    ModelKnot *m = q->model;
    const DcopDevDescriptor *report = gMBJT_Descriptor.analysisTable->OpPointTable;
    EXPECT_EQ(report->counts[0], 40);
    EXPECT_EQ(report->counts[1], 13);
    EXPECT_EQ(report->counts[2], 11);
    EXPECT_EQ(report->counts[3], 4);
    for (int level : {0, 1, 2, 3, 4, 5}) {
        double values[41];
        std::fill(std::begin(values), std::end(values), 12345.0);
        report->load(m, q, level, c.solution.data(), values);
        int written = 0;
        while (written < 41 && values[written] != 12345.0)
            ++written;
        const int expected[] = {0, 4, 11, 13, 40, 0};
        EXPECT_EQ(written, expected[level]) << level;
        if (level == 4) {
            EXPECT_NEAR(values[0] + values[1] + values[2] + values[3], 0, 1e-9 * values[0]);
            EXPECT_DOUBLE_EQ(values[37], 0.75); // Vbe
            EXPECT_DOUBLE_EQ(values[39], 2);    // Vce
        }
    }
}

// The three model switches at one bias (forward, collector-base 8 V reverse,
// extrinsic junctions reverse): Exphi moves charges only; Exmod splits the
// extrinsic reverse currents by Xext between the two extrinsic branches
// (none at V7 without it); Exavl changes the avalanche current, which is
// there either way and vanishes with In.
TEST(MextramEvaluation, ModelSwitchesEachWayAtOneBias)
{
    MbjtCircuit c(4);
    const double Xext = 0.5358;
    ModelKnot *on = c.add_model(&gMBJT_Descriptor, "QON", {});
    ModelKnot *no_phi = c.add_model(&gMBJT_Descriptor, "QPHI", {real(1005, "Exphi", 0)});
    ModelKnot *no_mod = c.add_model(&gMBJT_Descriptor, "QMOD", {real(1004, "Exmod", 0)});
    ModelKnot *no_avl = c.add_model(&gMBJT_Descriptor, "QAVL", {real(1006, "Exavl", 0)});
    InstKnot *q_on = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3, 4}, {}, on);
    InstKnot *q_phi = c.add(&gMBJT_Descriptor, "q2", {1, 2, 3, 4}, {}, no_phi);
    InstKnot *q_mod = c.add(&gMBJT_Descriptor, "q3", {1, 2, 3, 4}, {}, no_mod);
    InstKnot *q_avl = c.add(&gMBJT_Descriptor, "q4", {1, 2, 3, 4}, {}, no_avl);
    c.set_up_all();
    // V6 = V7 puts the V6 and V7 branches at the same voltage.
    const Bias v = bias(0.78, -8, -8.2, 0.002, 0.3, 0.3, 9);
    const Results r = evaluate(q_on, v), phi = evaluate(q_phi, v), mod = evaluate(q_mod, v), avl = evaluate(q_avl, v);
    EXPECT_GT(r.Iavl, 0);
    EXPECT_GT(avl.Iavl, 0);
    EXPECT_GT(std::fabs(r.Iavl - avl.Iavl), 1e-3 * r.Iavl);
    for (double Results::*current : {&Results::In, &Results::Iepi, &Results::Iavl, &Results::Ib1, &Results::Ib2,
                                     &Results::Iex, &Results::XIex, &Results::Isub})
        EXPECT_EQ(phi.*current, r.*current);
    EXPECT_EQ(phi.Qb1b2, 0);
    EXPECT_EQ(phi.Cb1b2, 0);
    EXPECT_NE(r.Qb1b2, 0);
    EXPECT_NE(phi.Qb2e1, r.Qb2e1); // no charge partition: all of Qbe on the emitter side
    EXPECT_EQ(mod.XIex, 0);
    EXPECT_EQ(mod.XIsub, 0);
    EXPECT_EQ(mod.Xgpnp, 0);
    EXPECT_EQ(mod.Xgmuex, 0);
    EXPECT_NEAR(r.Iex, (1 - Xext) * mod.Iex, 1e-12 * std::fabs(mod.Iex));
    // At V7 = V6 the extrinsic current at V7 is Xext of it, times extr <= 1.
    EXPECT_LE(std::fabs(r.XIex), Xext * std::fabs(mod.Iex) * (1 + 1e-12));
    EXPECT_GT(std::fabs(r.XIex), 0.5 * Xext * std::fabs(mod.Iex));
    // No main current, no avalanche.
    const Results off = evaluate(q_on, bias(0, 0, -0.2, 0, 0.3, 0.3, 9));
    EXPECT_EQ(off.Iavl, 0);
    EXPECT_EQ(off.Gmux, 0);
}

// A query through a handle of another kind reports an internal error at the
// error level instead of stopping the program.
TEST(MextramParameters, QueryOfAnotherKindsHandleIsAnError)
{
    MbjtCircuit c(3);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "QN", {});
    InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3}, {}, m);
    ModelKnot foreign = *m;
    DeviceDescriptor other{};
    foreign.descriptor = &other;
    InstKnot stranger = *q;
    stranger.model = &foreign;
    ip_pvalue value{};
    c.data().ErrorLevel = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(devices::kMextramBJTKind.query(&stranger, kQueryParamValue, 1, 0, nullptr, 0, &value), kRefused);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.data().ErrorLevel, kLevelError);
    c.data().ErrorLevel = 0;
    EXPECT_EQ(devices::kMextramBJTKind.query(q, kQueryParamValue, 1, 0, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.r, 1);
}

// An empty card reads back the fitted defaults of the table, Tref 22 C
// among them; the warning limits start off.
TEST(MextramCreation, AnEmptyCardReadsBackTheDefaults)
{
    MbjtCircuit c(3);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "QD", {});
    expect_model_params(m, {{1003, 503},       {1004, 1},        {1007, 9.6369e-18}, {1008, 138.9},
                            {1012, 0.015},     {1021, 0.00058359}, {1022, 11.09},    {1023, 981.9},
                            {1029, 6.6626e-12}, {1031, 4.9094e-14}, {1040, 0.027018}, {1041, 22},
                            {1048, 4.4e17},    {1057, 5.8602e-17}, {1058, 6.7099e-06}, {1063, 1.9},
                            {1101, 0},         {1108, 0}});
    EXPECT_FALSE(model_of(m)->pnp);
    EXPECT_TRUE(model_of(m)->hasRcc && model_of(m)->hasRe && model_of(m)->hasRbc);
    // Querying a limit marks the model as one with limits.
    EXPECT_TRUE(model_of(m)->warnGiven);
}

// Within one Newton solve (a non-zero repeat epoch) a DC load whose
// voltages come back bit for bit takes the last results again; a new solve,
// or no solve (epoch 0), evaluates.
TEST(MextramLoads, RepeatedVoltagesReuseTheEvaluationWithinOneSolve)
{
    MbjtCircuit c(3);
    InstKnot *q = forward_transistor(c);
    Instance *d = record(q);
    auto collector_rhs = [&](unsigned long long epoch) {
        load_context()->repeat_epoch = epoch;
        c.load_dc();
        load_context()->repeat_epoch = 0;
        return c.rhs[(size_t)d->node[kC2]];
    };
    const double first = collector_rhs(7);
    // A changed saturation current shows only where the load evaluates.
    d->isA *= 2;
    EXPECT_EQ(collector_rhs(7), first);
    EXPECT_NE(collector_rhs(8), first);
    // About twice the current (the base charge's share of If moves a little).
    const double doubled = collector_rhs(0);
    EXPECT_NEAR(doubled / first, 2, 0.01);
}

// The terminal queries answer for the last load in the transient as in DC:
// after a transient load at a base 50 mV above the DC bias, the collector
// current is the sum of the branch currents leaving the collector side at
// the new bias (the epilayer current less the extrinsic base-collector
// currents, plus the substrate current), no longer the DC value.
TEST(MextramLoads, TransientLoadKeepsTheTerminalCurrents)
{
    MbjtCircuit c(3);
    InstKnot *q = forward_transistor(c);
    Instance *d = record(q);
    auto collector = [&] {
        ip_pvalue ic{};
        EXPECT_EQ(device_query(q, kQueryTerminalCurrent, 0, 0, nullptr, 0, &ic), 0);
        return ic.value.r;
    };
    c.load_dc();
    const double dc = collector();
    c.solution[d->node[kB]] = c.solution[d->node[kB1]] = c.solution[d->node[kB2]] = 0.8;
    Tran2Data tran{};
    tran.x = c.solution.data();
    tran.rhs = c.rhs.data();
    tran.abs_rhs = c.scale.data();
    ASSERT_EQ(MBJT_TranDescriptor.SetUp(c.anchor(&gMBJT_Descriptor), &tran), 0);
    ASSERT_EQ(MBJT_TranDescriptor.Load(c.anchor(&gMBJT_Descriptor), &tran), 0);
    const Results r = evaluate(q, bias_at(d, c.solution.data()));
    const Branches b = sums(r);
    EXPECT_EQ(collector(), r.Iepi - b.Ib1c1 - b.Ibc1 + r.Isubtot);
    EXPECT_NE(collector(), dc);
}

namespace {

// Two evaluations agree bit for bit in every current, charge and derivative.
void expect_same_bits(const Results &a, const Results &b, const std::string &what)
{
    const double *x = &a.In, *y = &b.In;
    for (size_t k = 0; k < sizeof(Results) / sizeof(double); ++k)
        EXPECT_TRUE(same_bits(x[k], y[k])) << what << ": field " << k << " " << x[k] << " " << y[k];
}

// A bias in quasi-saturation, where the epilayer charge correction, every
// depletion charge and the avalanche current are all in play.
const Bias kQuasiSaturation = bias(0.85, 0.6, -0.3, 0.005, -0.3, -0.31, 1.5);

} // namespace

// The evaluation keeps the powers of its constant smoothing terms in the
// instance. A model whose grading coefficients (or whose temperature) change
// after the instance was evaluated gives, at each value, what a fresh
// instance created with that value gives: the kept powers follow every
// change. A DC evaluation (no charges asked) has the same currents and
// current slopes as the full one, bit for bit, and no charges; one that
// asks for the currents alone has the same currents.
TEST(MextramEvaluation, KeptTermsFollowChangedParametersAndTemperature)
{
    // Each step keeps the ones before it: Pe moves the emitter charge (the
    // Early effect of the current), Pc the intrinsic and extrinsic
    // collector charges, Ps the substrate's; Temp the temperature record.
    const ParamStep steps[] = {{1033, "Pe", 0.25, false}, {1037, "Pc", 0.35, false}, {1061, "Ps", 0.45, false},
                               {1033, "Pe", 0.4, false},  {42, "Temp", 80, true},    {1037, "Pc", 0.2, false}};
    std::vector<Results> fresh;
    for (size_t n = 0; n < std::size(steps); ++n) {
        MbjtCircuit c(4);
        std::vector<TestParam> card, line;
        values_after(steps, n, &card, &line);
        ModelKnot *m = c.add_model(&gMBJT_Descriptor, "QF", card);
        InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3, 4}, line, m);
        c.set_up_all();
        fresh.push_back(evaluate(q, kQuasiSaturation));
    }

    MbjtCircuit c(4);
    ModelKnot *m = c.add_model(&gMBJT_Descriptor, "QA", {});
    InstKnot *q = c.add(&gMBJT_Descriptor, "q1", {1, 2, 3, 4}, {}, m);
    c.set_up_all();
    const Results before = evaluate(q, kQuasiSaturation);
    for (size_t n = 0; n < std::size(steps); ++n) {
        ASSERT_EQ(change_and_initialize(q, steps[n]), 0) << steps[n].name;
        const Results now = evaluate(q, kQuasiSaturation);
        const std::string what = "after " + step_name(steps[n]);
        expect_same_bits(now, fresh[n], what);
        EXPECT_NE(now.Qb2e1, before.Qb2e1) << what;

        Results dc;
        Kind::evaluate(kQuasiSaturation.v, &dc, record(q), model(q),
                       devices::nonlinear::kWantCurrents | devices::nonlinear::kWantSlopes);
        Results full;
        Kind::evaluate(kQuasiSaturation.v, &full, record(q), model(q),
                       devices::nonlinear::kWantCurrents | devices::nonlinear::kWantSlopes |
                           devices::nonlinear::kWantCharges | devices::nonlinear::kWantChargeSlopes);
        for (int b = 0; b < kBranchCount; ++b)
            EXPECT_TRUE(same_bits(Kind::current(dc, b), Kind::current(full, b))) << what << " branch " << b;
        for (const devices::nonlinear::Coupling &k : kCurrentCouplings)
            EXPECT_TRUE(same_bits(Kind::current_slope(dc, k.branch, k.var), Kind::current_slope(full, k.branch, k.var)))
                << what << " coupling " << k.branch << "," << k.var;
        for (int k = 0; k < kChargeCount; ++k)
            EXPECT_EQ(Kind::charge(dc, k), 0) << what << " charge " << k;
        // The currents of a residual (no slopes asked) are the same bits.
        Results residual;
        Kind::evaluate(kQuasiSaturation.v, &residual, record(q), model(q), devices::nonlinear::kWantCurrents);
        for (int b = 0; b < kBranchCount; ++b)
            EXPECT_TRUE(same_bits(Kind::current(residual, b), Kind::current(full, b))) << what << " branch " << b;
    }
}
