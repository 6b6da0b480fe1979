// BSIM3's non-quasi-static channel: the charge node exists for BSIM3 from
// version 3.2 only; its relaxation current, drain share and equilibrium
// channel charge carry their exact derivatives; and in AC the channel's
// charging lags with the time constant of the Elmore drift and diffusion
// terms, tau = L^2 / (U0 (Elm |Qch| / (Cox W L) + 16 Vt)), so the intrinsic
// admittance is j w C / (1 + j w tau) and tends to the quasi-static one at
// low frequency.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/mos/mosfet.h"
#include "mosfet_bench.h"
#include "mosfet_bsim3_cards.h"

extern DeviceDescriptor gMOSFETDescriptor;

using namespace bsim3_cards;

namespace {

const TestParam kNqs = integer(9, "Nqsmod", 1);

// Nqsmod asks for the charge node; only BSIM3 from version 3.2 gets one,
// every other level and version runs quasi-static with Nqsmod cleared.
TEST(Nqs, ChargeNodeOnlyForBsim3From32)
{
    struct Case {
        const char *what;
        std::vector<TestParam> card;
        bool node;
    } cases[] = {
        {"BSIM3 3.22", {integer(1003, "Idsmod", 8)}, true},
        {"BSIM3 3.2", {integer(1003, "Idsmod", 8), real(1506, "Version", 3.2)}, true},
        {"BSIM3 3.1", {integer(1003, "Idsmod", 8), real(1506, "Version", 3.1)}, false},
        // A version none of the built ones runs as 3.2.2.
        {"BSIM3 3.15", {integer(1003, "Idsmod", 8), real(1506, "Version", 3.15)}, true},
        {"level 3", {integer(1003, "Idsmod", 3)}, false},
        {"power form", {integer(1003, "Idsmod", 9)}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        MosBench n(k.card, {real(1, "L", 2e-6), real(2, "W", 1e-5), kNqs});
        EXPECT_EQ(n.j()->NqsNode > 0, k.node);
        EXPECT_EQ(n.j()->Nqsmod != 0, k.node);
        EXPECT_EQ(mosfet::nqs_on(n.j()), k.node);
    }
}

// The charge node's values at node voltages (drain, gate, source, bulk,
// charge node), circuit polarity.
mosfet::NqsPoint nqs_at(const MosBench &n, const double (&V)[5])
{
    return mosfet::evaluate_mosfet(V[0] - V[2], V[1] - V[2], V[3] - V[2], n.j(), n.m(), 15, V[4]).nqs;
}

// Every charge model of the versions that have the charge node, both
// partitions and the 50/50 split, every bias region and both polarities:
// Cq, Gt, GtD, GtS are the derivatives of Qcheq, Itau, ItauD, ItauS against
// the four inner nodes, and Gtau, GtauD and GtauS those of Itau, ItauD and
// ItauS against the charge node; the shares add up to Itau, the deficit is the
// scaled node voltage, and Qcheq is the quasi-static device's channel
// charge -(Qg + Qb) (the overlaps are zero on this card).
TEST(Nqs, RelaxationValuesAreDerivatives)
{
    struct Model {
        double version;
        int capmod;
    } models[] = {{3.2, 1}, {3.2, 3}, {3.21, 2}, {3.22, 0}, {3.22, 1}, {3.22, 2}, {3.22, 3}};
    const double h = 1e-5;
    for (const Model &model : models)
        for (double xpart : {0.0, 0.5, 1.0})
            for (bool pmos : {false, true}) {
                const double s = pmos ? -1.0 : 1.0;
                std::vector<TestParam> card =
                    with(short_channel(model.version, 1),
                         {integer(1214, "Capmod", model.capmod), real(1044, "Xpart", xpart), real(1016, "Cgdo", 0.0),
                          real(1015, "Cgso", 0.0), real(1017, "Cgbo", 0.0), real(1259, "Cf", 0.0)});
                if (pmos)
                    card.push_back(integer(1002, "PMOS", 1));
                MosBench n(card, with(kShortGeometry, {kNqs}));
                MosBench quasi_static(card, kShortGeometry);
                for (const Bias &b : kBiases) {
                    SCOPED_TRACE(std::string(b.what) + " version " + std::to_string(model.version) + " capmod " +
                                 std::to_string(model.capmod) + " xpart " + std::to_string(xpart) +
                                 (pmos ? " PMOS" : " NMOS"));
                    const double V[5] = {s * b.Vds, s * b.Vgs, 0.0, s * b.Vbs, s * 0.3};
                    const mosfet::NqsPoint p = nqs_at(n, V);
                    const mosfet::MosPoint q = quasi_static.point(V[1], V[0], V[3]);
                    EXPECT_NEAR(p.Qcheq, -(q.Qg + q.Qb), 1e-9 * std::fabs(p.Qcheq) + 1e-25);
                    EXPECT_NEAR(p.Qdef, 1e-9 * V[4], 1e-24);
                    EXPECT_NEAR(p.ItauD + p.ItauS, p.Itau, 1e-12 * std::fabs(p.Itau));
                    for (int x = 0; x < 5; ++x) {
                        double up[5], down[5];
                        for (int k = 0; k < 5; ++k)
                            up[k] = down[k] = V[k];
                        up[x] += h, down[x] -= h;
                        const mosfet::NqsPoint a = nqs_at(n, up), c = nqs_at(n, down);
                        // The drain share is a ratio of charges that cancel
                        // in part, so a weak dependence is resolved only
                        // against the row's largest ones; below those the
                        // rounding of the differenced value decides.
                        // `operand` is the size of the terms the value is
                        // formed from.
                        auto near = [&](const double (&row)[4], int y, double high, double low, double operand,
                                        const char *what) {
                            const double d = (high - low) / (2 * h);
                            const double scale = std::fabs(row[0]) + std::fabs(row[1]) + std::fabs(row[2]) +
                                                 std::fabs(row[3]);
                            EXPECT_NEAR(row[y], d, 1e-4 * std::fabs(d) + 2e-4 * scale + 1e-14 * operand / h)
                                << what << " node " << x;
                        };
                        const double charges = std::fabs(q.Qg) + std::fabs(q.Qb), current = std::fabs(p.Itau);
                        // Node order of the rows: drain, gate, source, bulk.
                        const int inner[4] = {mosfet::kD, mosfet::kG, mosfet::kS, mosfet::kB};
                        if (x < 4) {
                            near(p.Cq, inner[x], a.Qcheq, c.Qcheq, charges, "Cq");
                            near(p.Gt, inner[x], a.Itau, c.Itau, current, "Gt");
                            near(p.GtD, inner[x], a.ItauD, c.ItauD, current, "GtD");
                            near(p.GtS, inner[x], a.ItauS, c.ItauS, current, "GtS");
                        } else {
                            const double against_node[4] = {p.Gtau, p.GtauD, p.GtauS, 0.0};
                            near(against_node, 0, a.Itau, c.Itau, current, "Gtau");
                            near(against_node, 1, a.ItauD, c.ItauD, current, "GtauD");
                            near(against_node, 2, a.ItauS, c.ItauS, current, "GtauS");
                        }
                    }
                }
            }
}

using cplx = std::complex<double>;

// The gate and drain rows and columns of the bench's AC matrix at omega
// with the charge node eliminated (source grounded, bulk held).
struct GateDrain {
    cplx Ygg, Ygd, Ydg, Ydd;
};
GateDrain gate_drain_admittance(MosBench &n, double omega)
{
    n.c.load_ac(omega);
    const int q = n.j()->NqsNode;
    auto y = [&](int row, int column) {
        cplx v = n.c.at(row, column);
        if (q > 0)
            v -= n.c.at(row, q) * n.c.at(q, column) / n.c.at(q, q);
        return v;
    };
    return {y(2, 2), y(2, 1), y(1, 2), y(1, 1)};
}

// The long-channel device in saturation (capMod 0, Vgs = 2.5 V, Vds = 4 V,
// Vbs = -0.5 V): its channel holds (2/3) Cox W L Vgst, of which the drain's
// share is Dxpart = 0.4, 0.5 or 0 by the partition. The charge node lags it
// with 1/tau = U0/L^2 (Elm (2/3) Vgst + 16 Vt): the gate sees
// j w (2/3) Cox W L / (1 + j w tau) and the drain -Dxpart times that, over
// the conductances of the DC point; drain voltage moves no charge in
// saturation. Below the pole this is the quasi-static admittance.
TEST(Nqs, AcAdmittanceHasTheChargingPole)
{
    const double Phi = surface_potential(), Vfbcv = -0.9, CoxWL = kEpsOx / kTox * kWidth * kLength;
    const double Vgs = 2.5, Vds = 4.0, Vbs = -0.5;
    const double Vgst = Vgs - (Vfbcv + Phi + kK1 * std::sqrt(Phi - effective_body_bias(Vbs)));
    const double Elm = 5.0, tau = kLength * kLength / (kU0 * (Elm * 2.0 / 3.0 * Vgst + 16.0 * kVt));
    const double C = 2.0 / 3.0 * CoxWL;
    struct Partition {
        double Xpart, Dxpart;
    } partitions[] = {{0.0, 0.4}, {0.5, 0.5}, {1.0, 0.0}};
    const double wts[] = {1e-3, 0.3, 1.0, 10.0};
    // The admittances at w = 0 and at each w tau of one bench (one circuit
    // at a time: the benches share the global circuit).
    auto sweep = [&](const std::vector<TestParam> &card, const std::vector<TestParam> &instance, double s) {
        MosBench n(card, instance);
        n.c.solution[1] = s * Vds;
        n.c.solution[2] = s * Vgs;
        n.c.solution[3] = s * Vbs;
        gMOSFETDescriptor.analysisTable->OpPoint(n.model);
        if (mosfet::nqs_on(n.j())) {
            // The charge node rests at 0 V in DC, with no relaxation current.
            EXPECT_EQ(n.c.solution[(size_t)n.j()->NqsNode], 0.0);
            EXPECT_EQ(n.j()->Nqs.Itau, 0.0);
        }
        std::vector<GateDrain> y = {gate_drain_admittance(n, 0.0)};
        for (double wt : wts)
            y.push_back(gate_drain_admittance(n, wt / tau));
        return y;
    };
    for (const Partition &k : partitions)
        for (bool pmos : {false, true}) {
            SCOPED_TRACE("Xpart " + std::to_string(k.Xpart) + (pmos ? " PMOS" : " NMOS"));
            const double s = pmos ? -1.0 : 1.0;
            const std::vector<TestParam> card = with(long_channel(pmos), {integer(1214, "Capmod", 0),
                                                                          real(1512, "Vfbcv", Vfbcv),
                                                                          real(1044, "Xpart", k.Xpart)});
            const std::vector<GateDrain> y = sweep(card, with(kLongGeometry, {kNqs}), s);
            const std::vector<GateDrain> qs = sweep(card, kLongGeometry, s);
            const GateDrain &dc = y[0];
            for (size_t f = 0; f < std::size(wts); ++f) {
                const double wt = wts[f];
                SCOPED_TRACE("w tau " + std::to_string(wt));
                const GateDrain &a = y[f + 1], &b = qs[f + 1];
                const cplx lag = cplx(0.0, wt / tau) * C / cplx(1.0, wt);
                const double tolerance = 1e-7 * std::abs(lag);
                EXPECT_NEAR(std::abs(a.Ygg - dc.Ygg - lag), 0.0, tolerance);
                EXPECT_NEAR(std::abs(a.Ydg - dc.Ydg + k.Dxpart * lag), 0.0, tolerance);
                EXPECT_NEAR(std::abs(a.Ygd - dc.Ygd), 0.0, tolerance);
                EXPECT_NEAR(std::abs(a.Ydd - dc.Ydd), 0.0, tolerance);
                if (wt < 0.01) {
                    // Quasi-static: the same admittance within w tau.
                    for (auto [u, v] : {std::pair{a.Ygg, b.Ygg}, {a.Ygd, b.Ygd}, {a.Ydg, b.Ydg}, {a.Ydd, b.Ydd}})
                        EXPECT_NEAR(std::abs(u - v), 0.0, 2 * wt * std::abs(lag) + 1e-12 * std::abs(v));
                }
            }
        }
}

// DC and AC sensitivities of a common-source stage whose 0.5 um device has
// the charge node (10 V through 1 kOhm, gate at 2 V) near its charging pole
// (the pole of tau = L^2 / (U0 (Elm Qch / (Cox W L) + 16 Vt)) lies near
// 100 GHz): the drift rate Elm, the mobility and threshold, and the
// geometry, against re-solved circuits at the parameter moved up and down.
TEST(Nqs, SensitivitiesMatchCentralDifferences)
{
    expect_stage_sensitivities(
        {integer(1003, "Idsmod", 8), real(1217, "Vth0", 0.6), real(1061, "U0", 400), real(1255, "Elm", 5.0)},
        {real(1, "L", 0.5e-6), real(2, "W", 5e-6), kNqs},
        {{1255, "Elm", 5.0, false}, {1061, "U0", 400, false}, {1217, "Vth0", 0.6, false}, {2, "W", 5e-6, true},
         {1, "L", 0.5e-6, true}},
        2 * M_PI * 1e11);
}

} // namespace
