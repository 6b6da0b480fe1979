// MOS Model 9 evaluated in the device fixture: the drain and weak-avalanche
// currents against the model's equations written out here in plain
// arithmetic (no derivatives), every analytic conductance against a central
// difference of the currents and every capacitance against a central
// difference of the charges, the exchange of drain and source, the PMOS
// mirror, Mult, the two parameter-set types, the surface potential's
// temperature law, the channel noise against its closed forms, and the
// refusals at creation.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <complex>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "mos9_reference.h"
#include "devices/compact/mos9.h"
#include "devices/devices.h"

using namespace devices::mos9;
using namespace mos9_reference;

namespace {

// One MOS9 instance of a card in the fixture, prepared at 25 C.
struct Device {
    DeviceCircuit circuit{4};
    Instance *d = nullptr;
    Model *m = nullptr;
    explicit Device(std::vector<TestParam> card = {}, std::vector<TestParam> own = {})
    {
        ModelKnot *model = circuit.add_model(&gMOS9_Descriptor, "nm", card);
        InstKnot *instance = circuit.add(&gMOS9_Descriptor, "m1", {1, 2, 3, 4}, own, model);
        if (!instance)
            return;
        circuit.set_up();
        d = devices::record_of<Instance>(instance);
        m = static_cast<Model *>(model->model_data);
    }
    Point at(double Vd, double Vg, double Vs, double Vb, int mode = 15) const
    {
        Point p;
        EvaluateMOS9(Vd, Vg, Vs, Vb, &p, d, m, mode);
        return p;
    }
};

// Terminal voltages (Vd, Vg, Vs, Vb) from (Vds, Vgs, Vsb) with the source
// at 0.2 V, so that no terminal sits at zero.
std::array<double, 4> nodes(double Vds, double Vgs, double Vsb)
{
    const double Vs = 0.2;
    return {Vs + Vds, Vs + Vgs, Vs, Vs - Vsb};
}

Point at_bias(const Device &dev, double Vds, double Vgs, double Vsb, int mode = 15)
{
    const auto v = nodes(Vds, Vgs, Vsb);
    return dev.at(v[0], v[1], v[2], v[3], mode);
}

// The linear noise of the device's circuit seen by one output whose
// transfer vector is z (drain 1, gate 2, source 3, bulk 4), at the
// frequency of the last AC load.
ComplexPair noise_seen(DeviceCircuit &c, std::vector<ComplexPair> z)
{
    ComplexPair *transfer[1] = {z.data()};
    ComplexPair row{0, 0};
    ComplexPair *correlation[1] = {&row};
    c.linear_noise(&gMOS9_Descriptor, transfer, correlation, 1);
    return row;
}

} // namespace

// Linear, saturated (with weak avalanche at 3 and 5 V), back-biased and
// subthreshold points of the default NMOS card against the equations.
TEST(Mos9, DrainAndAvalancheCurrentsFollowTheEquations)
{
    Device dev;
    ASSERT_NE(dev.d, nullptr);
    const Card card;
    struct Bias {
        double Vds, Vgs, Vsb;
    } points[] = {{0.1, 2, 0}, {3, 2, 0}, {5, 2, 0}, {5, 3, 1}, {1, 1.5, 2}, {0.5, 0.5, 0}, {2, 0.2, 0.5},
                  {0, 2, 0}};
    for (const Bias &b : points) {
        const Reference r = reference(card, b.Vds, b.Vgs, b.Vsb);
        const Point p = at_bias(dev, b.Vds, b.Vgs, b.Vsb);
        EXPECT_NEAR(p.Id, r.Ids + r.Iav, 1e-9 * std::fabs(r.Ids + r.Iav) + 1e-25) << b.Vds << " " << b.Vgs;
        EXPECT_NEAR(p.Is, -r.Ids, 1e-9 * std::fabs(r.Ids) + 1e-25);
        EXPECT_NEAR(p.Ib, -r.Iav, 1e-9 * std::fabs(r.Iav) + 1e-30);
    }
    // Saturation: the weak avalanche sets in once Vds passes A3 VDSS and
    // grows with the drain voltage.
    const Reference r3 = reference(card, 3, 2, 0), r5 = reference(card, 5, 2, 0);
    EXPECT_GT(r3.Iav, 0);
    EXPECT_GT(r5.Iav / r5.Ids, 10 * r3.Iav / r3.Ids);
    EXPECT_LT(r3.VDSS * card.A3, 3.0);
    // At Vds = 0 the smoothing is exact (VDS1 = 0): no current but the
    // rounding of the smooth minimum.
    EXPECT_NEAR(at_bias(dev, 0, 2, 0).Id, 0.0, 1e-18);
    // Deep subthreshold: G tends to ZET1^2 (1 - exp(-Vds/Vt)).
    EXPECT_GT(at_bias(dev, 1, 0.3, 0).Id, 0);
    EXPECT_LT(at_bias(dev, 1, 0.3, 0).Id, 1e-6 * at_bias(dev, 1, 2, 0).Id);
}

// Every conductance against a central difference of the currents, and every
// capacitance against a central difference of the charges, in normal and
// reversed orientation and for either polarity; the channel conductances sum
// to zero over the three rows.
TEST(Mos9, DerivativesMatchCentralDifferences)
{
    for (bool pmos : {false, true}) {
        Device dev(pmos ? std::vector<TestParam>{real(1002, "PMOS", 1)} : std::vector<TestParam>{},
                   {real(4, "Ab", 1e-10), real(5, "Ls", 2e-5), real(6, "Lg", 1e-5)});
        ASSERT_NE(dev.d, nullptr);
        const double s = pmos ? -1 : 1;
        struct Bias {
            double Vds, Vgs, Vsb;
        } points[] = {{0.1, 2, 0}, {3, 2, 0.5}, {5, 2.5, 0}, {-1, 1.5, 0.3}, {-4, 0.5, 1}, {1, 0.7, 2}, {0.02, -0.5, 0}};
        for (const Bias &b0 : points) {
            const Bias b = {s * b0.Vds, s * b0.Vgs, s * b0.Vsb};
            const Point p = at_bias(dev, b.Vds, b.Vgs, b.Vsb);
            for (int k = 0; k < 3; ++k) {
                const double h = 1e-6;
                double up_v[3] = {b.Vds, b.Vgs, b.Vsb}, down_v[3] = {b.Vds, b.Vgs, b.Vsb};
                up_v[k] += h;
                down_v[k] -= h;
                const Point up = at_bias(dev, up_v[0], up_v[1], up_v[2]),
                            down = at_bias(dev, down_v[0], down_v[1], down_v[2]);
                const double I[3][2] = {{up.Id, down.Id}, {up.Ib, down.Ib}, {up.Is, down.Is}};
                for (int r = 0; r < 3; ++r) {
                    const double numeric = (I[r][0] - I[r][1]) / (2 * h);
                    EXPECT_NEAR(p.G[r][k], numeric, 1e-5 * std::fabs(numeric) + 1e-12)
                        << "pmos " << pmos << " row " << r << " dir " << k << " at " << b0.Vds << "," << b0.Vgs;
                }
                EXPECT_NEAR(p.G[0][k] + p.G[1][k] + p.G[2][k], 0.0, 1e-12 * std::fabs(p.G[0][k]) + 1e-20);
                const double Q[4][2] = {{up.Qd, down.Qd}, {up.Qb, down.Qb}, {up.Qs, down.Qs}, {up.Qg, down.Qg}};
                for (int r = 0; r < 4; ++r) {
                    const double numeric = (Q[r][0] - Q[r][1]) / (2 * h);
                    EXPECT_NEAR(p.C[r][k], numeric, 1e-5 * std::fabs(numeric) + 1e-19)
                        << "pmos " << pmos << " charge row " << r << " dir " << k << " at " << b0.Vds << ","
                        << b0.Vgs;
                }
            }
            // The junctions: bulk-source at Vbs, bulk-drain at Vbd.
            const auto v = nodes(b.Vds, b.Vgs, b.Vsb);
            const double h = 1e-6;
            const Point bu = dev.at(v[0], v[1], v[2], v[3] + h), bd = dev.at(v[0], v[1], v[2], v[3] - h);
            EXPECT_NEAR(p.gbs + p.gbd, (bu.Ibs + bu.Ibd - bd.Ibs - bd.Ibd) / (2 * h), 1e-5 * (p.gbs + p.gbd));
            EXPECT_NEAR(p.Cbs + p.Cbd, (bu.Qbs + bu.Qbd - bd.Qbs - bd.Qbd) / (2 * h), 1e-5 * (p.Cbs + p.Cbd));
            // Charge is conserved over the four terminals.
            EXPECT_NEAR(p.Qg + p.Qd + p.Qs + p.Qb, 0.0, 1e-25);
        }
    }
}

// Exchanging the drain and source voltages exchanges the drain and source
// currents and charges; a PMOS card with every voltage negated mirrors every
// current and charge of the NMOS card and keeps its conductances.
TEST(Mos9, ExchangeAndMirrorSymmetries)
{
    Device n, p({real(1002, "PMOS", 1)});
    ASSERT_NE(n.d, nullptr);
    ASSERT_NE(p.d, nullptr);
    const double V[4] = {2.5, 1.8, 0.3, -0.4};
    const Point a = n.at(V[0], V[1], V[2], V[3]), b = n.at(V[2], V[1], V[0], V[3]);
    EXPECT_NEAR(a.Id, b.Is, 1e-14 * std::fabs(a.Id));
    EXPECT_NEAR(a.Is, b.Id, 1e-14 * std::fabs(a.Id));
    EXPECT_NEAR(a.Ib, b.Ib, 1e-14 * std::fabs(a.Id));
    EXPECT_NEAR(a.Qd, b.Qs, 1e-27);
    EXPECT_NEAR(a.Qg, b.Qg, 1e-27);
    EXPECT_NEAR(a.Ibd, b.Ibs, 1e-30);
    const Point m = p.at(-V[0], -V[1], -V[2], -V[3]);
    for (auto [x, y] : {std::pair{a.Id, m.Id}, {a.Is, m.Is}, {a.Ib, m.Ib}, {a.Ibd, m.Ibd}, {a.Ibs, m.Ibs}})
        EXPECT_DOUBLE_EQ(x, -y);
    for (auto [x, y] : {std::pair{a.Qd, m.Qd}, {a.Qg, m.Qg}, {a.Qb, m.Qb}, {a.Qs, m.Qs}, {a.Qbd, m.Qbd}})
        EXPECT_NEAR(x, -y, 1e-27);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(a.G[r][k], m.G[r][k]);
            EXPECT_NEAR(a.C[r][k], m.C[r][k], 1e-25);
        }
    EXPECT_DOUBLE_EQ(a.gbd, m.gbd);
}

// Mult = 2 doubles every current and charge; Type 2 at the reference
// geometry reproduces the single-device channel (BET = Betsq Wer/Ler with
// the defaults, no temperature coefficients).
TEST(Mos9, MultiplicityAndParameterSetTypes)
{
    Device one, two({}, {real(1, "Mult", 2)}), process({integer(1081, "Type", 2)});
    const Point a = one.at(3, 2, 0, 0), b = two.at(3, 2, 0, 0), c = process.at(3, 2, 0, 0);
    EXPECT_NEAR(b.Id, 2 * a.Id, 1e-14 * a.Id);
    EXPECT_NEAR(b.Ib, 2 * a.Ib, 1e-14 * std::fabs(a.Ib));
    EXPECT_NEAR(b.Qg, 2 * a.Qg, 1e-26);
    EXPECT_NEAR(b.G[0][1], 2 * a.G[0][1], 1e-14 * a.G[0][1]);
    EXPECT_NEAR(c.Id, a.Id, 1e-12 * a.Id);
    EXPECT_NEAR(c.Is, a.Is, 1e-12 * a.Id);
    // The process oxide capacitance is eps Le We / Tox.
    EXPECT_NEAR(process.d->s.COX, 3.4531438e-11 * 1e-4 * 1e-4 / 1e-6, 1e-25);
    EXPECT_NEAR(one.d->s.COX, 1e-12, 1e-25);
}

// The surface potential scales from the fixed 300.15 K: an instance at
// 27 C keeps PHIB, one at 25 C moves it by -2 (PHIB - 1.13 - 0.0750375)/300.
TEST(Mos9, SurfacePotentialFollowsItsTemperatureLaw)
{
    Device warm({}, {real(7, "Temp", 27)}), room({}, {real(7, "Temp", 25)});
    EXPECT_NEAR(warm.d->s.PHIB, 0.65, 1e-14);
    EXPECT_NEAR(room.d->s.PHIB, 0.65 - 2 * (0.65 - 1.13 - 0.0750375) / 300, 1e-14);
    EXPECT_NEAR(room.d->s.Vt, 1.3806226e-23 * 298.15 / 1.6021918e-19, 1e-16);
    Card card;
    card.PHIB = room.d->s.PHIB;
    EXPECT_NEAR(room.at(3, 2, 0, 0).Id, reference(card, 3, 2, 0).Ids + reference(card, 3, 2, 0).Iav, 1e-9 * 1e-4);
    card.PHIB = 0.65;
    card.Vt = 1.3806226e-23 * 300.15 / 1.6021918e-19;
    EXPECT_NEAR(warm.at(3, 2, 0, 0).Id, reference(card, 3, 2, 0).Ids + reference(card, 3, 2, 0).Iav, 1e-9 * 1e-4);
}

// The channel thermal noise NT Nth, the flicker noise NFM gn^2/f and the
// induced gate noise NT gn (wC)^2/(3 gn^2 + 0.225 (wC)^2), correlated with
// the thermal noise through 0.4 j: an output seeing the drain gets
// S_th + S_fl, one seeing the gate S_g, one seeing the drain plus j times
// the gate S_th + S_fl + S_g + 2E.
TEST(Mos9, ChannelNoiseFollowsItsClosedForms)
{
    Device dev({real(1079, "Nt", 4e-21), real(1080, "Nf", 1e-11)}, {real(1, "Mult", 2)});
    ASSERT_NE(dev.d, nullptr);
    DeviceCircuit &c = dev.circuit;
    c.solution = {0, 3, 2, 0, 0};
    const double f = 1e9, w = 2 * M_PI * f;
    c.load_ac(w);
    const Point p = dev.at(3, 2, 0, 0, 5);
    const double NT = 4e-21, NFM = 1e-11 / 2, C = 2 * 1e-12, gn = p.gn, Nth = p.Nth;
    const double denominator = 3 * gn * gn + 0.225 * w * w * C * C;
    const double Sth = NT * Nth, Sfl = NFM * gn * gn / f, Sg = NT * gn * w * w * C * C / denominator;
    const double E = 0.4 * NT * w * C * std::sqrt(Nth * gn / denominator);
    // gn is the transconductance of the channel current alone.
    EXPECT_DOUBLE_EQ(gn, -p.G[2][1]);
    struct Case {
        std::complex<double> drain, gate;
        double expected;
    } cases[] = {{1, 0, Sth + Sfl}, {0, 1, Sg}, {1, {0, 1}, Sth + Sfl + Sg + 2 * E}};
    for (const Case &k : cases) {
        std::vector<ComplexPair> z(5, ComplexPair{0, 0});
        z[1] = {k.drain.real(), k.drain.imag()};
        z[2] = {k.gate.real(), k.gate.imag()};
        const ComplexPair row = noise_seen(c, z);
        EXPECT_NEAR(row.re, k.expected, 1e-9 * k.expected);
        EXPECT_NEAR(row.im, 0.0, 1e-9 * k.expected);
    }
    // The cross term's magnitude is 0.4 sqrt(S_th S_g).
    EXPECT_NEAR(E, 0.4 * std::sqrt(Sth * Sg), 1e-12 * E);
}

// With drain and source exchanged (the drain node at 0 V, the source node
// at 3 V) the source side of the channel is the drain node: the gate noise
// runs between gate and drain, so an output seeing the source node only
// gets the thermal and flicker noise, one seeing the gate plus the drain
// node gets those but nothing of the gate noise, and one seeing the gate
// alone gets the gate noise. With Noise off nothing at all.
TEST(Mos9, ChannelNoiseFollowsTheSourceSide)
{
    for (bool noisy : {true, false}) {
        Device dev({real(1079, "Nt", 4e-21), real(1080, "Nf", 1e-11)},
                   noisy ? std::vector<TestParam>{} : std::vector<TestParam>{integer(40, "Noise", 0)});
        ASSERT_NE(dev.d, nullptr);
        DeviceCircuit &c = dev.circuit;
        c.solution = {0, 0, 2, 3, 0};
        const double f = 1e9, w = 2 * M_PI * f;
        c.load_ac(w);
        const Point p = dev.at(0, 2, 3, 0, 5);
        // In the device's own orientation: Vds 3, Vgs 2 against the node at 0 V.
        const Point q = dev.at(3, 2, 0, 0, 5);
        EXPECT_DOUBLE_EQ(p.gn, q.gn);
        const double gn = q.gn, C = 1e-12, NT = 4e-21;
        const double Sth = NT * q.Nth, Sfl = 1e-11 * gn * gn / f;
        const double Sg = NT * gn * w * w * C * C / (3 * gn * gn + 0.225 * w * w * C * C);
        struct Case {
            int node1, node2; // the output sees node1 plus node2
            double expected;
        } cases[] = {{3, 0, Sth + Sfl}, {2, 1, Sth + Sfl}, {2, 0, Sg}};
        for (const Case &k : cases) {
            std::vector<ComplexPair> z(5, ComplexPair{0, 0});
            z[(size_t)k.node1].re += 1;
            if (k.node2)
                z[(size_t)k.node2].re += 1;
            const ComplexPair row = noise_seen(c, z);
            const double expected = noisy ? k.expected : 0.0;
            EXPECT_NEAR(row.re, expected, 1e-9 * (Sth + Sfl + Sg)) << k.node1 << " " << k.node2 << " " << noisy;
        }
    }
}

// Creation refuses what the equations cannot take, with the message naming
// the parameter.
TEST(Mos9, CreationRefusals)
{
    DeviceCircuit c(4);
    struct Case {
        std::vector<TestParam> card, own;
        std::vector<int> nodes;
        const char *message;
    } cases[] = {
        {{real(1005, "Lvar", -1e-4)}, {real(2, "L", 0.99e-4)}, {1, 2, 3, 4}, "Effective channel length less than zero."},
        {{real(1006, "Lap", 0.5e-4)}, {}, {1, 2, 3, 4}, "(created)"},
        {{real(1008, "Wot", 0.6e-4)}, {}, {1, 2, 3, 4}, "Effective channel width less than zero."},
        {{}, {}, {1, 1, 1, 1}, "Nodes must be distinct."},
        {{}, {}, {1, 1, 1, 2}, "(created)"},
        {{real(1002, "PMOS", 1)}, {real(38, "NMOS", 1)}, {1, 2, 3, 4}, "Value of `NMOS' conflicts with gender of model.\n"},
    };
    for (const Case &k : cases) {
        ModelKnot *model = c.add_model(&gMOS9_Descriptor, "nm", k.card);
        ASSERT_NE(model, nullptr);
        InstKnot *instance = c.add(&gMOS9_Descriptor, "m1", k.nodes, k.own, model);
        EXPECT_EQ(instance ? std::string("(created)") : c.error(), k.message);
    }
    struct ModelCase {
        std::vector<TestParam> card;
        const char *message;
    } models[] = {
        {{real(1098, "Pb", 0.05)}, ""},
        {{real(1098, "Pb", 1)}, "Value of `Pb' should fall between zero and one.\n"},
        {{real(1099, "Ps", 0.04)}, "Value of `Ps' should fall between zero and one.\n"},
        {{real(1074, "Tox", 0)}, "Value of `Tox' should be positive.\n"},
        {{real(1001, "NMOS", 0), real(1002, "PMOS", 0)}, "Value of `PMOS' conflicts with gender already specified.\n"},
        {{integer(1081, "Type", 3)}, "Value of `Type' should be 1 (single device) or 2 (process based).\n"},
    };
    for (const ModelCase &k : models) {
        ASSERT_NE(c.add_model(&gMOS9_Descriptor, "nm", k.card), nullptr);
        EXPECT_EQ(c.error(), k.message);
    }
}

// The process card's temperature and geometry rules at T = 75 C against the
// reference 27 C, with a 2 um drawn length over a 10 um reference, a
// 20 um drawn width over 10 um, and its Lap and Wot: VTO, BET, THE1, MO,
// NT, NF, VP and the oxide capacitance follow their laws.
TEST(Mos9, ProcessCardScalesWithTemperatureAndGeometry)
{
    Device dev({integer(1081, "Type", 2), real(1003, "Ler", 1e-5), real(1004, "Wer", 1e-5), real(1006, "Lap", 1e-7),
                real(1008, "Wot", 2e-7), real(1011, "Stvto", -2e-3), real(1012, "Slvto", 1e-8),
                real(1027, "Etabet", 1.5), real(1029, "Stthe1r", 1e-4), real(1030, "Slthe1r", 2e-8),
                real(1056, "Stmo", 1e-3), real(1079, "Ntr", 2e-20), real(1080, "Nfr", 1e-10), real(1075, "Col", 3e-10)},
               {real(2, "L", 2e-6), real(3, "W", 2e-5), real(7, "Temp", 75)});
    ASSERT_NE(dev.d, nullptr);
    const double T = 348.15, Tr = 300.15, dT = T - Tr;
    const double Le = 2e-6 - 2e-7, We = 2e-5 - 4e-7, SL = 1 / Le - 1 / 1e-5;
    const Scaled &s = dev.d->s;
    EXPECT_NEAR(s.VTO, 0.87505 - 2e-3 * dT + 1e-8 * SL, 1e-12);
    EXPECT_NEAR(s.BET, 1.2069e-4 * We / Le * std::pow(Tr / T, 1.5), 1e-12 * s.BET);
    EXPECT_NEAR(s.THE1, 0.099507 + 1e-4 * dT + 2e-8 * SL, 1e-12);
    EXPECT_NEAR(s.MO, 0.44 + 1e-3 * dT, 1e-12);
    EXPECT_NEAR(s.NT, 2e-20 * T / Tr, 1e-32);
    EXPECT_NEAR(s.NF, 1e-10 * 1e-5 * 1e-5 / (Le * We), 1e-20);
    EXPECT_NEAR(s.VP, 6.7876 * Le / 1e-5, 1e-12);
    EXPECT_NEAR(s.COX, 3.4531438e-11 * Le * We / 1e-6, 1e-25);
    EXPECT_NEAR(s.CGDO, We * 3e-10, 1e-25);
    // The surface potential still scales from the fixed 300.15 K.
    EXPECT_NEAR(s.PHIB, 0.65 + dT * (0.65 - 1.13 - 0.0750375) / 300, 1e-14);
    // THE2 above 1 is clamped to 1.
    Device clamp({integer(1081, "Type", 2), real(1033, "The2r", 1.5)});
    EXPECT_EQ(clamp.d->s.THE2, 1.0);
}

// Under a pump the gate noise between sidebands u and v follows the
// harmonics G of |gn| and H of |Nth| at their difference: NT w^2 G /
// (3 G^2 + 0.225 w^2) with w = C sqrt|wu wv|, correlated with the channel by
// -j 0.4 sqrt(S_u NT H) (the gate at u) and +j 0.4 sqrt(S_v NT H) (the gate
// at v), S_u and S_v the same at w = C|wu| and C|wv|. The frequencies are
// picked so that 0.225 w^2 = 3 G^2 (the gate noise (20/9) NT G).
TEST(Mos9, PumpedGateNoiseFollowsTheHarmonics)
{
    using Complex = std::complex<double>;
    Device dev({real(1079, "Nt", 4e-21)});
    ASSERT_NE(dev.d, nullptr);
    const double NT = 4e-21, C = 1e-12;
    // Unpumped, one sideband: the densities of the small-signal noise, with
    // gn = 1e-4 S, Nth = 2e-4 S at C w = sqrt(3 / 0.225) gn.
    {
        const double gn = 1e-4, Nth = 2e-4, w = std::sqrt(3 / 0.225) * gn / C;
        const devices::nonlinear::ChannelCorrelation K = Kind::channel_correlation(dev.d, gn, Nth, w, w);
        const double Sg = 20.0 / 9.0 * NT * gn, E = 0.4 * std::sqrt(Sg * NT * Nth);
        EXPECT_NEAR(K.gate.real(), Sg, 1e-12 * Sg);
        EXPECT_NEAR(K.gate.imag(), 0.0, 1e-12 * Sg);
        EXPECT_NEAR(std::abs(K.gate_channel - Complex(0, -E)), 0.0, 1e-12 * E);
        EXPECT_NEAR(std::abs(K.channel_gate - Complex(0, E)), 0.0, 1e-12 * E);
        const devices::nonlinear::ChannelDensities n = Kind::channel_densities(dev.d, gn, Nth, w, w / (2 * M_PI));
        EXPECT_NEAR(n.gate, Sg, 1e-12 * Sg);
        EXPECT_NEAR(n.cross, E, 1e-12 * E);
    }
    // gn(t) = g0 + g1 cos(W t) with g1 = 2e-4 S: the sidebands u and v one
    // pump frequency apart see G = g1/2 = 1e-4 S; |Nth| with a sine part,
    // H = 1e-4 j S. At wv = 4 wu and C wu = sqrt(3 / 0.9) G: w^2 = 4 (C wu)^2,
    // the gate noise (20/9) NT G; S_u = (10/3) NT G^3 / (3.75 G^2) =
    // (8/9) NT G and S_v = (160/3) NT G^3 / (15 G^2) = (32/9) NT G; the
    // square root of S NT H = S NT h j is sqrt(S NT h) (1 + j)/sqrt 2.
    {
        const double G = 1e-4, h = 1e-4, wu = std::sqrt(3 / 0.9) * G / C, wv = 4 * wu;
        const devices::nonlinear::ChannelCorrelation K = Kind::channel_correlation(dev.d, G, Complex(0, h), wu, wv);
        const double gate = 20.0 / 9.0 * NT * G, Su = 8.0 / 9.0 * NT * G, Sv = 32.0 / 9.0 * NT * G;
        const Complex half_turn = Complex(1, 1) / std::sqrt(2.0);
        const Complex gate_channel = Complex(0, -0.4) * std::sqrt(Su * NT * h) * half_turn,
                      channel_gate = Complex(0, 0.4) * std::sqrt(Sv * NT * h) * half_turn;
        EXPECT_NEAR(std::abs(K.gate - gate), 0.0, 1e-12 * gate);
        EXPECT_NEAR(std::abs(K.gate_channel - gate_channel), 0.0, 1e-12 * std::abs(gate_channel));
        EXPECT_NEAR(std::abs(K.channel_gate - channel_gate), 0.0, 1e-12 * std::abs(channel_gate));
        // The pair taken the other way round (the harmonics conjugate): the
        // correlation matrix is Hermitian.
        const devices::nonlinear::ChannelCorrelation R = Kind::channel_correlation(dev.d, G, Complex(0, -h), wv, wu);
        EXPECT_NEAR(std::abs(R.gate - std::conj(K.gate)), 0.0, 1e-12 * gate);
        EXPECT_NEAR(std::abs(R.channel_gate - std::conj(K.gate_channel)), 0.0, 1e-12 * std::abs(gate_channel));
        EXPECT_NEAR(std::abs(R.gate_channel - std::conj(K.channel_gate)), 0.0, 1e-12 * std::abs(channel_gate));
    }
    // No pump harmonic: nothing correlates the two sidebands.
    const devices::nonlinear::ChannelCorrelation none = Kind::channel_correlation(dev.d, 0.0, 0.0, 1e9, 2e9);
    EXPECT_EQ(none.gate, Complex(0.0));
    EXPECT_EQ(none.gate_channel, Complex(0.0));
    EXPECT_EQ(none.channel_gate, Complex(0.0));
}
