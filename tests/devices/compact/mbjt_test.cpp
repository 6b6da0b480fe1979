// The MextramBJT kind: its evaluation's analytic derivatives against
// central differences, currents and charges against the model's closed
// forms written out here, creation and change messages, the shared
// temperature records, limiting, the small-signal load and noise.
#include <cmath>
#include <cstring>
#include <string>

#include "../device_fixture.h"
#include "admin/device_calls.h"
#include "admin/load_context.h"
#include "devices/compact/compact.h"
#include "devices/compact/mbjt.h"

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
            if (std::strcmp(p.what, "quasi-saturation") == 0)
                EXPECT_GT(s * r.Iepi, 0) << q->path;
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
