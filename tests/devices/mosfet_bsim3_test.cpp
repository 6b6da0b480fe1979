// The BSIM3 version 3 MOSFET: with its short-channel, mobility, output-
// resistance and velocity-saturation terms switched off the current is the
// long-channel bulk-charge law written out here (threshold with body
// effect, the BSIM3 saturation voltage Vgst + 2 Vt, the smoothed drain
// voltage), and the charges are the long-channel charge sheet with its
// partitions; with a full short-channel card the conductances and
// capacitances equal central differences of the currents and charges in
// every version and charge model; the size records, binning, the parameter
// check's messages, the overlaps, the junctions and the noise forms.
#include <cmath>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/mos/mosfet.h"
#include "mosfet_bench.h"
#include "mosfet_bsim3_cards.h"

extern DeviceDescriptor gMOSFETDescriptor;

using namespace bsim3_cards;

namespace {

using Bench = MosBench;

// The long-channel drain current in the normal frame (Vds >= 0) with the
// gate drive far above threshold (the effective drive equals Vgst).
double long_channel_current(double Vgs, double Vds, double Vbs)
{
    const double Phi = surface_potential(), Cox = kEpsOx / kTox;
    const double Vth = kVth0 + kK1 * (std::sqrt(Phi - effective_body_bias(Vbs)) - std::sqrt(Phi));
    const double Vgst = Vgs - Vth, Vg2 = Vgst + 2 * kVt;
    const double EsatL = 2 * kVsat / kU0 * kLength;
    const double Vdsat = EsatL * Vg2 / (EsatL + Vg2);
    const double T1 = Vdsat - Vds - kDelta;
    const double Vdeff = std::min(Vds, Vdsat - 0.5 * (T1 + std::sqrt(T1 * T1 + 4 * kDelta * Vdsat)));
    const double beta = kU0 * Cox * kWidth / kLength;
    const double Idl = beta * Vgst * (1 - 0.5 * Vdeff / Vg2) * Vdeff / (1 + Vdeff / EsatL);
    // Channel-length modulation over the length 100 um against sqrt(3 Xj Tox).
    const double litl = std::sqrt(3 * 1.5e-7 * kTox);
    const double Va = EsatL + Vdsat + kLength * (1 + Vgst / EsatL) / (kPclm * litl) * (Vds - Vdeff);
    return Idl * (1 + (Vds - Vdeff) / Va);
}

// The bulk-drain junction with the 1e-14 A saturation current of a drain
// without area or perimeter, plus the 1e-12 S leak.
double drain_junction(double Vbd) { return 1e-14 * (std::exp(Vbd / kVt) - 1) + 1e-12 * Vbd; }

TEST(Bsim3, LongChannelCurrentIsTheBulkChargeLaw)
{
    struct Case {
        const char *what;
        double Vgs, Vds, Vbs;
    } cases[] = {
        {"saturation", 3.0, 4.0, 0.0},        {"linear", 3.0, 0.5, 0.0},     {"edge of saturation", 3.0, 2.3, 0.0},
        {"body effect", 3.5, 4.0, -2.0},      {"linear with body", 3.5, 0.3, -1.0},
        {"inverse saturation", 0.5, -3.0, -4.0}, {"inverse linear", 3.0, -0.4, -0.4},
    };
    for (bool pmos : {false, true}) {
        const double s = pmos ? -1.0 : 1.0;
        Bench n(long_channel(pmos), kLongGeometry);
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.what) + (pmos ? " PMOS" : " NMOS"));
            // Inverse mode is the normal frame with drain and source traded.
            const bool inverse = k.Vds < 0;
            const double channel = inverse ? -long_channel_current(k.Vgs - k.Vds, -k.Vds, k.Vbs - k.Vds)
                                           : long_channel_current(k.Vgs, k.Vds, k.Vbs);
            const double expected = channel - drain_junction(k.Vbs - k.Vds);
            EXPECT_NEAR(n.rows(s * k.Vgs, s * k.Vds, s * k.Vbs).Id, s * expected, 1e-9 * std::fabs(expected));
        }
    }
}

TEST(Bsim3, ConductancesAreDerivativesOfTheCurrents)
{
    for (double version : {3.0, 3.1, 3.2, 3.21, 3.22})
        for (int mobmod : {1, 2, 3}) {
            Bench n(short_channel(version, mobmod), kShortGeometry);
            for (const Bias &b : kBiases) {
                SCOPED_TRACE(std::string(b.what) + " version " + std::to_string(version) + " mobmod " +
                             std::to_string(mobmod));
                const Bench::Rows s = n.rows(b.Vgs, b.Vds, b.Vbs);
                const double h = 1e-6;
                const double V[3] = {b.Vds, b.Vgs, b.Vbs};
                for (int k = 0; k < 3; ++k) {
                    double up[3] = {V[0], V[1], V[2]}, down[3] = {V[0], V[1], V[2]};
                    up[k] += h, down[k] -= h;
                    const Bench::Rows a = n.rows(up[1], up[0], up[2]), c = n.rows(down[1], down[0], down[2]);
                    const double dId = (a.Id - c.Id) / (2 * h), dIb = (a.Ib - c.Ib) / (2 * h);
                    EXPECT_NEAR(s.dId[k], dId, 1e-5 * std::fabs(dId) + 1e-12) << "drain column " << k;
                    EXPECT_NEAR(s.dIb[k], dIb, 1e-5 * std::fabs(dIb) + 1e-12) << "bulk column " << k;
                }
            }
        }
}

// The substrate current leaves the drain into the bulk: the drain draws it
// in addition to the channel current, and it leaves at the bulk terminal,
// where without it only the reverse drain junction's leak flows.
TEST(Bsim3, ImpactIonisationFlowsFromDrainToBulk)
{
    // One bench at a time: the fixture's vectors are the DC engine's.
    auto currents = [](double alpha0) {
        std::vector<TestParam> card = short_channel(3.22, 1);
        card[3] = real(1253, "Alpha0", alpha0);
        Bench n(card, kShortGeometry);
        return n.rows(2.0, 3.0, 0.0);
    };
    const Bench::Rows a = currents(1e-5), b = currents(0.0);
    EXPECT_GT(b.Ib - a.Ib, 1e-12);
    EXPECT_NEAR(a.Id - b.Id, b.Ib - a.Ib, 1e-18);
    EXPECT_NEAR(b.Ib, drain_junction(-3.0), 1e-20);
}

// The long-channel charge sheet (Capmod 0, flat band Vfbcv, AbulkCV = 1)
// at Vbs = -0.5 V: below saturation at Vds = 0 the channel holds
// -Cox W L Vgst, split half and half; in saturation -(2/3) Cox W L Vgst, of
// which the drain takes 0, 1/3 or 4/15 of Cox W L Vgst by the partition;
// the gate holds the depletion charge K1 sqrt(Phi - Vbs) Cox W L plus the
// channel's image.
TEST(Bsim3, LongChannelChargesAndPartitions)
{
    const double Phi = surface_potential(), Vfbcv = -0.9, CoxWL = kEpsOx / kTox * kWidth * kLength;
    const double Vbs = -0.5, body = std::sqrt(Phi - effective_body_bias(Vbs));
    const double Vgs = 2.5, Vgst = Vgs - (Vfbcv + Phi + kK1 * body);
    const double depletion = CoxWL * kK1 * body, tolerance = 1e-12 * CoxWL;
    struct Case {
        double Xpart, drain_share;
    } cases[] = {{1.0, 0.0}, {0.5, 1.0 / 3.0}, {0.0, 4.0 / 15.0}};
    for (const Case &k : cases) {
        SCOPED_TRACE("Xpart " + std::to_string(k.Xpart));
        Bench n(with(long_channel(), {integer(1214, "Capmod", 0), real(1512, "Vfbcv", Vfbcv),
                                      real(1044, "Xpart", k.Xpart)}),
                kLongGeometry);
        const mosfet::MosPoint sat = n.point(Vgs, 4.0, Vbs);
        EXPECT_NEAR(sat.Qg, depletion + 2.0 / 3.0 * CoxWL * Vgst, tolerance);
        EXPECT_NEAR(sat.Qb, -depletion, tolerance);
        EXPECT_NEAR(sat.Qd, -k.drain_share * CoxWL * Vgst, tolerance);
        EXPECT_NEAR(sat.Qs, -(2.0 / 3.0 - k.drain_share) * CoxWL * Vgst, tolerance);
        const mosfet::MosPoint zero = n.point(Vgs, 0.0, Vbs);
        EXPECT_NEAR(zero.Qg, depletion + CoxWL * Vgst, tolerance);
        EXPECT_NEAR(zero.Qd, -0.5 * CoxWL * Vgst, tolerance);
        EXPECT_NEAR(zero.Qs, -0.5 * CoxWL * Vgst, tolerance);
        // The gate capacitances in saturation: (2/3) Cox W L from the gate,
        // none from the drain; a source step moves the gate over the channel
        // and the body term K1 sqrt(Phi - Vbs), of which the channel images
        // two thirds.
        const double dbody = effective_body_slope(Vbs) / (2 * body);
        EXPECT_NEAR(sat.Cggb, 2.0 / 3.0 * CoxWL, tolerance);
        EXPECT_NEAR(sat.Cgdb, 0.0, tolerance);
        EXPECT_NEAR(sat.Cgsb, -2.0 / 3.0 * CoxWL + CoxWL * kK1 * dbody / 3, tolerance);
    }
}

// Every charge model and partition of every version: the capacitances are
// the derivatives of the charges (Cxyb = dQx/dVy, y = g, d, s), charge is
// conserved, and P-type devices mirror them.
TEST(Bsim3, CapacitancesAreDerivativesOfTheCharges)
{
    struct Model {
        double version;
        int capmod;
    } models[] = {{3.0, 0}, {3.0, 1}, {3.0, 2}, {3.1, 0}, {3.1, 1}, {3.1, 2}, {3.2, 1}, {3.2, 3},
                  {3.21, 2}, {3.21, 3}, {3.22, 0}, {3.22, 1}, {3.22, 2}, {3.22, 3}};
    for (const Model &model : models)
        for (double xpart : {0.0, 0.5, 1.0}) {
            std::vector<TestParam> card = with(short_channel(model.version, 1),
                                               {integer(1214, "Capmod", model.capmod), real(1044, "Xpart", xpart),
                                                real(1016, "Cgdo", 3e-10), real(1015, "Cgso", 2e-10),
                                                real(1017, "Cgbo", 1e-10)});
            Bench n(card, with(kShortGeometry, {real(3, "Ad", 2e-12), real(5, "Pd", 6e-6)}));
            for (const Bias &b : kBiases) {
                SCOPED_TRACE(std::string(b.what) + " version " + std::to_string(model.version) + " capmod " +
                             std::to_string(model.capmod) + " xpart " + std::to_string(xpart));
                expect_capacitances_are_derivatives(n, b.Vgs, b.Vds, b.Vbs, 1e-5);
            }
        }
}

// The overlap capacitance of the drain side at a hand-chosen gate-drain
// voltage, with the intrinsic part taken away by comparing against a card
// without overlaps: Capmod 0 the constant Cgdo W, Capmod 1 below zero the
// fringing-field form Cgdo W + W Cgdl / sqrt(1 - 4 Vgd / Ckappa).
TEST(Bsim3, GateDrainOverlap)
{
    const double Cgdo = 3e-10, Cgdl = 1e-10, Ckappa = 0.6, W = kWidth, Vgd = -1.0;
    struct Case {
        int capmod;
        double expected;
    } cases[] = {{0, Cgdo * W}, {1, Cgdo * W + W * Cgdl / std::sqrt(1 + 4.0 / Ckappa)}};
    for (const Case &k : cases) {
        SCOPED_TRACE("Capmod " + std::to_string(k.capmod));
        const std::vector<TestParam> base = with(long_channel(), {integer(1214, "Capmod", k.capmod)});
        Bench plain(base, kLongGeometry);
        Bench overlapped(with(base, {real(1016, "Cgdo", Cgdo), real(1257, "Cgdl", Cgdl), real(1258, "Ckappa", Ckappa)}),
                         kLongGeometry);
        const double Vgs = 1.0, Vds = Vgs - Vgd;
        const double extra = plain.point(Vgs, Vds, 0.0).Cgdb - overlapped.point(Vgs, Vds, 0.0).Cgdb;
        EXPECT_NEAR(extra, k.expected, 1e-9 * k.expected);
    }
}

// Binning: with Binunit 1 and Leff = 1 um a length term adds itself, with
// Binunit 0 it adds itself over the length in metres; M = 2 doubles the
// effective width and the overlap capacitance; equal geometries share one
// record.
TEST(Bsim3, BinningAndSharedSizeRecords)
{
    for (int binunit : {1, 0}) {
        Bench n({integer(1003, "Idsmod", 8), integer(1498, "Binunit", binunit), real(1217, "Vth0", 0.7),
                 real(1313, "Lvth0", 0.05)},
                {real(1, "L", 1e-6), real(2, "W", 1e-5)});
        const mosfet::Bsim3Size *r = n.j()->Bsim3Rec;
        ASSERT_NE(r, nullptr);
        EXPECT_NEAR(r->Vth0, 0.7 + 0.05 * (binunit == 1 ? 1.0 : 1e6), 1e-9);
    }
    DeviceCircuit c{3};
    ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", {integer(1003, "Idsmod", 8)});
    InstKnot *a = c.add(&gMOSFETDescriptor, "m1", {1, 2, 0, 3}, {real(1, "L", 1e-6), real(2, "W", 1e-5)}, model);
    InstKnot *b = c.add(&gMOSFETDescriptor, "m2", {1, 2, 0, 3}, {real(1, "L", 1e-6), real(2, "W", 1e-5)}, model);
    InstKnot *d = c.add(&gMOSFETDescriptor, "m3", {1, 2, 0, 3},
                        {real(1, "L", 1e-6), real(2, "W", 1e-5), real(41, "M", 2)}, model);
    c.set_up();
    auto record = [](InstKnot *i) { return static_cast<mosfet::MosInstance *>(i->instance_data)->Bsim3Rec; };
    EXPECT_EQ(record(a), record(b));
    EXPECT_NE(record(a), record(d));
    EXPECT_DOUBLE_EQ(record(d)->Weff, 2 * record(a)->Weff);
    EXPECT_DOUBLE_EQ(record(d)->Cgdo, 2 * record(a)->Cgdo);
}

// The parameter check: a fatal finding prints its line and the run's error,
// version 3.0 has no check; Paramchk repairs A2 (with its warning).
TEST(Bsim3, ParameterCheckMessagesAndVersionGate)
{
    struct Case {
        double version;
        std::vector<TestParam> extra;
        const char *line;
        bool fatal;
    } cases[] = {
        {3.22, {real(1170, "Pclm", 0.0)}, "Fatal: Pclm = 0 is not positive.\n", true},
        {3.1, {real(1170, "Pclm", 0.0)}, "Fatal: Pclm = 0 is not positive.\n", true},
        {3.0, {real(1170, "Pclm", 0.0)}, nullptr, false},
        {3.22, {integer(1505, "Paramchk", 1), real(1228, "A2", 2.0)},
         "Warning: A2 = 2 is larger than 1. A2 is set to 1 and A1 is set to 0.\n", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE("version " + std::to_string(k.version) + (k.line ? k.line : ""));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Bench n(with({integer(1003, "Idsmod", 8), real(1506, "Version", k.version)}, k.extra), kShortGeometry);
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        if (k.line)
            EXPECT_NE(out.find(k.line), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("Fatal"), std::string::npos) << out;
        EXPECT_EQ(n.c.data().ErrorLevel >= 4, k.fatal) << out;
        EXPECT_EQ(n.j()->Bsim3Rec->Complete, !k.fatal);
    }
}

// Creation refusals of charge models that select nothing; the
// non-quasi-static charge is created in every version (before 3.2 the
// initialisation drops it).
TEST(Bsim3, CreationRefusals)
{
    struct Case {
        std::vector<TestParam> model;
        std::vector<TestParam> instance;
        std::string message;
    } cases[] = {
        {{integer(1003, "Idsmod", 8), integer(1214, "Capmod", 4)}, {}, "MOSFET model `mm': Capmod must be 0, 1, 2 or 3."},
        {{integer(1003, "Idsmod", 8), real(1506, "Version", 3.1), integer(1214, "Capmod", 3)},
         {},
         "MOSFET model `mm': Capmod = 3 needs Version 3.2 or later."},
        {{integer(1003, "Idsmod", 8)}, {integer(9, "Nqsmod", 1)}, "(created)"},
        {{integer(1003, "Idsmod", 8), real(1506, "Version", 3.1)}, {integer(9, "Nqsmod", 1)}, "(created)"},
    };
    for (const Case &k : cases) {
        DeviceCircuit c{2};
        ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", k.model);
        ASSERT_NE(model, nullptr);
        std::string message = c.error();
        if (message.empty())
            message = c.add(&gMOSFETDescriptor, "m1", {1, 2, 0, 0}, k.instance, model) ? "(created)" : c.error();
        EXPECT_EQ(message, k.message);
    }
}

// A card that leaves a parameter unset holds the BSIM3 default for its
// version and polarity: the constants of the model (Vth0 +-0.7 V, Noia
// 1e20 or 9.9e18, Xpart 0), copies of the parameters they stand for (Dsub =
// Drout, Dlc = Dl; from 3.1 the gate-edge junction Pbswg, Mjswg, Cjswg = the
// sidewall's, Pbsw taken after its floor of 0.1 V; from 3.2 Toxm = Tox and the
// charge model's length and width terms = the current model's), Vbb -3 V and
// Capmod 2 from 3.1, 3 from 3.2. Below a version the row's own default
// stands (Toxm and Llc 0, Pbswg 0, Vbb -5, Capmod 1), and a value the card
// gives is never replaced.
TEST(Bsim3, UnsetParametersTakeTheDefaultsOfTheirVersionAndPolarity)
{
    const std::vector<TestParam> card = {integer(1003, "Idsmod", 8), real(1024, "Tox", 2e-8), real(1240, "Drout", 0.3),
                                         real(1059, "Dl", 1e-8),     real(1275, "Ll", 2e-9),   real(1272, "Ww", 6e-9),
                                         real(1104, "Pbsw", 0.05),   real(1022, "Mjsw", 0.4), real(1021, "Cjsw", 2e-10)};
    struct Case {
        const char *name;
        double version;
        bool pmos;
        std::vector<TestParam> given;
        double Vth0, Noia, Toxm, Llc, Wwc, Pbswg, Mjswg, Cjswg, Vbb;
        int Capmod;
    } cases[] = {
        {"3.2.2 NMOS", 3.22, false, {}, 0.7, 1e20, 2e-8, 2e-9, 6e-9, 0.1, 0.4, 2e-10, -3, 3},
        {"3.2.2 PMOS", 3.22, true, {}, -0.7, 9.9e18, 2e-8, 2e-9, 6e-9, 0.1, 0.4, 2e-10, -3, 3},
        {"3.1", 3.1, false, {}, 0.7, 1e20, 0, 0, 0, 0.1, 0.4, 2e-10, -3, 2},
        {"3.0", 3.0, false, {}, 0.7, 1e20, 0, 0, 0, 0, 0, 0, -5, 1},
        {"given values", 3.22, true,
         {real(1217, "Vth0", -0.4), real(1516, "Toxm", 3e-8), real(1545, "Llc", 1e-9), integer(1214, "Capmod", 2),
          real(1168, "Vbb", -2)},
         -0.4, 9.9e18, 3e-8, 1e-9, 6e-9, 0.1, 0.4, 2e-10, -2, 2},
    };
    for (const Case &k : cases) {
        std::vector<TestParam> params = card;
        params.push_back(real(1506, "Version", k.version));
        if (k.pmos)
            params.push_back(integer(1002, "PMOS", 1));
        params.insert(params.end(), k.given.begin(), k.given.end());
        DeviceCircuit c{3};
        ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", params);
        ASSERT_NE(model, nullptr) << k.name;
        ASSERT_NE(c.add(&gMOSFETDescriptor, "m1", {1, 2, 0, 3}, {real(1, "L", 1e-6), real(2, "W", 1e-5)}, model),
                  nullptr)
            << k.name;
        c.set_up();
        const auto *m = static_cast<const mosfet::MosModel *>(model->model_data);
        EXPECT_EQ(m->Dsub, 0.3) << k.name;
        EXPECT_EQ(m->Dlc, 1e-8) << k.name;
        EXPECT_EQ(m->Xpart, 0.0) << k.name;
        EXPECT_EQ(m->Pbsw, 0.1) << k.name;
        EXPECT_EQ(m->Vth0, k.Vth0) << k.name;
        EXPECT_EQ(m->Noia, k.Noia) << k.name;
        EXPECT_EQ(m->Toxm, k.Toxm) << k.name;
        EXPECT_EQ(m->Llc, k.Llc) << k.name;
        EXPECT_EQ(m->Wwc, k.Wwc) << k.name;
        EXPECT_EQ(m->Pbswg, k.Pbswg) << k.name;
        EXPECT_EQ(m->Mjswg, k.Mjswg) << k.name;
        EXPECT_EQ(m->Cjswg, k.Cjswg) << k.name;
        EXPECT_EQ(m->Vbb, k.Vbb) << k.name;
        EXPECT_EQ(m->Capmod, k.Capmod) << k.name;
    }
}

// The noise density at the drain (the other nodes grounded) at frequency f
// around the bench's present bias.
double drain_noise(MosBench &n, double f)
{
    gMOSFETDescriptor.analysisTable->OpPoint(n.model);
    std::vector<ComplexPair> transfer{{0, 0}, {1, 0}, {0, 0}, {0, 0}};
    std::vector<ComplexPair> row(1, {0, 0});
    ComplexPair *t[] = {transfer.data()}, *r[] = {row.data()};
    n.c.data().OmegaList[0] = 2 * M_PI * f;
    gMOSFETDescriptor.analysisTable->LinearNoise(n.model, t, r, 1);
    return row[0].re;
}

// Linear noise of the long-channel device in saturation at 1 kHz with the
// plain flicker form: (8/3) kT (gm + gds) + Kf Ids / (Cox Leff^2 f), the
// conductances taken from the operating point's Jacobian.
TEST(Bsim3, PlainFormNoise)
{
    const double Kf = 1e-28, f = 1e3;
    Bench n(with(long_channel(), {real(1036, "Kf", Kf)}), kLongGeometry);
    const Bench::Rows s = n.rows(3.0, 4.0, 0.0);
    const double noise = drain_noise(n, f);
    const double gm = s.dId[1], gds = s.dId[0], Ids = long_channel_current(3.0, 4.0, 0.0);
    const double Cox = kEpsOx / kTox;
    const double expected = 8.0 / 3.0 * kK * kT * (gm + gds) + Kf * Ids / (Cox * kLength * kLength * f);
    EXPECT_NEAR(noise, expected, 1e-6 * expected);
}

// The inversion-charge form of the thermal noise (Noimod 2 and 4) at
// Vds = 0 is the channel's resistor noise 4kT U0 Cox (W/L) Vgst: Capmod 0
// with its flat band placed so that its threshold is the current's holds
// the sheet charge Cox W L Vgst; no current, so no flicker noise.
TEST(Bsim3, InversionChargeThermalNoiseAtZeroDrainVoltage)
{
    const double Phi = surface_potential(), Vgs = 3.0, f = 1e3;
    const double Vfbcv = kVth0 - Phi - kK1 * std::sqrt(Phi);
    for (int noimod : {2, 4}) {
        SCOPED_TRACE("Noimod " + std::to_string(noimod));
        Bench n(with(long_channel(), {integer(1214, "Capmod", 0), real(1512, "Vfbcv", Vfbcv),
                                      integer(1249, "Noimod", noimod)}),
                kLongGeometry);
        n.rows(Vgs, 0.0, 0.0);
        const double noise = drain_noise(n, f);
        const double expected = 4 * kK * kT * kU0 * kEpsOx / kTox * kWidth / kLength * (Vgs - kVth0);
        EXPECT_NEAR(noise, expected, 1e-9 * expected);
    }
}

} // namespace

namespace {

// The power form's three drain regions against their closed forms: the
// accumulation layer's conductance 3 mu (Vgs - Vth_dm) W Cox / L_dm with
// the mobility reduced by Ua_dm, Ub_dm; the JFET region's pinched
// resistance; the drift region's spreading resistance at 28 degrees less
// the aspect ratio. Below Vth_dm the layer keeps a small positive
// conductance, and the conductances are the derivatives of the currents.
TEST(Powmos, DrainRegions)
{
    const double W = 1e-4, Tox = 1.5e-8, Cox = kEpsOx / Tox;
    MosBench n({integer(1003, "Idsmod", 9)}, {real(1, "L", 2e-6), real(2, "W", W)});
    const mosfet::MosModel *m = n.m();
    const mosfet::MosInstance *j = n.j();
    auto at = [&](double Vgs, double Vdm, double Vjfet, double Vepi) {
        mosfet::MosPoint p;
        mosfet::powmos_drain(j, m, Vgs, Vdm, Vjfet, Vepi, p);
        return p;
    };
    // Defaults: Vth_dm = -1 V, Ua_dm = 1.7568e-9 m/V, Ub_dm = 1.265667e-18
    // (m/V)^2, Uo_dm = 670 cm^2/Vs, Leff_dm = 7 um.
    for (double Vgs : {3.0, 0.5}) {
        SCOPED_TRACE("Vgs " + std::to_string(Vgs));
        const double dv = Vgs + 1.0, M = 1 / (1 + 1.7568e-9 / Tox * dv + 1.265667e-18 / (Tox * Tox) * dv * dv);
        const double G = 3 * M * 670e-4 * dv * W * Cox / 7e-6;
        const mosfet::MosPoint p = at(Vgs, 0.1, 0.0, 0.0);
        EXPECT_NEAR(p.Idm, 0.1 * G, 1e-6 * 0.1 * G);
        EXPECT_NEAR(p.Gdm, G, 1e-6 * G);
        const double h = 1e-6, dI = (at(Vgs + h, 0.1, 0, 0).Idm - at(Vgs - h, 0.1, 0, 0).Idm) / (2 * h);
        EXPECT_NEAR(p.Gmdm, dI, 1e-6 * std::fabs(dI));
    }
    const mosfet::MosPoint off = at(-3.0, 0.1, 0.0, 0.0);
    EXPECT_GT(off.Gdm, 0.0);
    EXPECT_LT(off.Gdm, 1e-3 * at(3.0, 0.1, 0, 0).Gdm);
    EXPECT_TRUE(std::isfinite(off.Gmdm));

    // JFET region with Nsub = 6e16 (the BSIM3 default), Nepi = 1e15,
    // Phis_jfet = 0.66 V, Xj_pow = 7 um, Lt = 15 um, 0.04 Ohm m.
    for (double Vjfet : {0.5, 2.0}) {
        SCOPED_TRACE("Vjfet " + std::to_string(Vjfet));
        const double doping = 6e16 * 1e15 / (6e16 + 1e15);
        const double xd = std::sqrt(1293169139.906629324 * (Vjfet / 2 + 0.66) * doping) / (1e15 * 1000);
        const double Wj = xd + 7e-6, Wt = 0.3 * Wj + 1.5e-5, r = 2 * Wj / Wt;
        const double Y = std::sqrt((1 + r) / (1 - r)), c = std::sqrt(1 - r * r);
        const double R = (std::atan(0.414 * Y) / c - M_PI / 8) * 2 * 0.04 / W;
        const mosfet::MosPoint p = at(3.0, 0.0, Vjfet, 0.0);
        EXPECT_NEAR(p.Ijfet, Vjfet / R, 1e-5 * Vjfet / R);
        const double h = 1e-6, dI = (at(3.0, 0, Vjfet + h, 0).Ijfet - at(3.0, 0, Vjfet - h, 0).Ijfet) / (2 * h);
        EXPECT_NEAR(p.Gjfet, dI, 1e-6 * dI);
    }
    // Drift region: H_epi = 5 um, A_epi = 15 um, so 25 degrees.
    const double t = std::tan(25 * M_PI / 180), Repi = 0.04 / W * std::log(1 + 2 * 5e-6 * t / 15e-6) / t;
    EXPECT_NEAR(at(3.0, 0, 0, 1.0).Iepi, 1 / Repi, 1e-9 / Repi);
    EXPECT_NEAR(at(3.0, 0, 0, 1.0).Gepi, 1 / Repi, 1e-9 / Repi);
}

} // namespace

#include "junction_sensitivity.h"

namespace {

// DC and AC sensitivities of a BSIM3 common-source stage (10 V through
// 1 kOhm, gate at 2 V, 100 MHz) to model and instance parameters agree with
// re-solved circuits at the parameter moved up and down.
TEST(Bsim3, SensitivitiesMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
        bool instance;
    } cases[] = {{1217, "Vth0", 0.6, false}, {1061, "U0", 400, false},   {1024, "Tox", 1.2e-8, false},
                 {1015, "Cgso", 2e-10, false}, {1231, "Rdsw", 300, false}, {1018, "Rsh", 20, false},
                 {2, "W", 5e-6, true},         {1, "L", 0.5e-6, true}};
    for (const Case &p : cases) {
        const SensitivityBuild build = stage_with_parameter(
            {integer(1003, "Idsmod", 8), real(1217, "Vth0", 0.6), real(1061, "U0", 400), real(1024, "Tox", 1.2e-8),
             real(1015, "Cgso", 2e-10), real(1231, "Rdsw", 300), real(1018, "Rsh", 20)},
            {real(1, "L", 0.5e-6), real(2, "W", 5e-6), real(7, "Nrd", 2.0), real(8, "Nrs", 1.0)}, p.id, p.name,
            p.instance);
        expect_sensitivities(&gMOSFETDescriptor, 3, build, p.value, 2 * M_PI * 1e8, p.name);
    }
}

} // namespace

namespace {

// The carrier-number flicker form (Noimod 3) of the long-channel device in
// the linear region (Vgs = 3 V, Vds = 0.5 V, no saturated stretch, so no
// length-modulation term): q^2 kT/q Ids Ueff / (1e8 f Cox Leff^2) times
// Noia ln((N0 + 2e14)/(NL + 2e14)) + Noib (N0 - NL) + Noic (N0^2 - NL^2)/2
// with the carrier densities N0 = Cox Vgst/q at the source and
// NL = Cox (Vgst - Vds)/q at the drain, on top of the thermal
// (8/3) kT (gm + gds); at 1e-20 Hz it is evaluated at 8.9e-15 Hz.
TEST(Bsim3, CarrierNumberFlickerNoise)
{
    const double Vgs = 3.0, Vds = 0.5, f = 1e3, q = kQ, Cox = kEpsOx / kTox;
    const double Noia = 1e20, Noib = 5e4, Noic = -1.4e-12; // the NMOS defaults
    Bench n(with(long_channel(), {integer(1249, "Noimod", 3)}), kLongGeometry);
    const Bench::Rows s = n.rows(Vgs, Vds, 0.0);
    const double thermal = 8.0 / 3.0 * kK * kT * (s.dId[1] + s.dId[0] - 1e-12 - 1e-14 / kVt * std::exp(-Vds / kVt));
    const double I = long_channel_current(Vgs, Vds, 0.0), Vgst = Vgs - kVth0;
    const double N0 = Cox * Vgst / q, NL = Cox * (Vgst - Vds) / q;
    const double bracket = Noia * std::log((N0 + 2e14) / (NL + 2e14)) + Noib * (N0 - NL) + Noic * 0.5 * (N0 * N0 - NL * NL);
    auto flicker = [&](double frequency) {
        return q * q * 8.62e-5 * I * kT * kU0 / (1e8 * frequency * Cox * kLength * kLength) * bracket;
    };
    const double at_f = drain_noise(n, f);
    EXPECT_NEAR(at_f, thermal + flicker(f), 1e-6 * at_f);
    const double at_zero = drain_noise(n, 1e-20);
    EXPECT_NEAR(at_zero, thermal + flicker(8.9e-15), 1e-6 * at_zero);
}

} // namespace
