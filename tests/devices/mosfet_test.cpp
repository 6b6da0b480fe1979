// The MOSFET's square-law channel against the Shichman-Hodges equations
// written out here: saturation and linear region, channel-length modulation,
// body effect, cut-off, the P-type mirror, inverse mode, the Rds shunt, the
// instance temperature; a DC solution through Rs and Rd on internal nodes
// against the closed-form quadratic; the DC load at a limited junction
// voltage and the transient load's initial point against the same laws; the
// AC stamp with a bulk junction capacitance; and the creation messages.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/load_context.h"
#include "device_fixture.h"
#include "mosfet_bench.h"
#include "devices/devices.h"
#include "devices/junction/junction.h"
#include "devices/mos/mosfet.h"
#include "tran/tran.h"

extern DeviceDescriptor gMOSFETDescriptor;

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15;
const double kVt = kK * kT / kQ;

// A bulk junction with Is = 1e-14, N = 1: exponential above -10 Vt, the
// tangent line below it, plus the 1e-12 S leak.
struct Junction {
    double I, G;
};
Junction bulk_junction(double V)
{
    const double Is = 1e-14, V10 = -10 * kVt;
    if (V > V10)
        return {Is * (std::exp(V / kVt) - 1) + 1e-12 * V, Is * std::exp(V / kVt) / kVt + 1e-12};
    const double G = Is * std::exp(-10.0) / kVt;
    return {Is * (std::exp(-10.0) - 1) + G * (V - V10) + 1e-12 * V, G + 1e-12};
}

// Shichman-Hodges in the normal frame (Vds >= 0) with threshold
// Vth = Vto + Gamma (sqrt(Phi - Vbs) - sqrt(Phi)).
struct Channel {
    double I, gm, gds, gmbs;
};
Channel square_law(double Vgs, double Vds, double Vbs, double Vto, double B, double L, double Gamma, double Phi)
{
    const double root = std::sqrt(Phi - Vbs);
    const double Vgst = Vgs - (Vto + Gamma * (root - std::sqrt(Phi)));
    const double body = Gamma / (2 * root); // dVth/d(-Vbs)
    if (Vgst <= 0)
        return {0, 0, 0, 0};
    if (Vds < Vgst) {
        const double gm = B * (1 + L * Vds) * Vds;
        return {B * (1 + L * Vds) * Vds * (Vgst - Vds / 2), gm,
                B * (1 + L * Vds) * (Vgst - Vds) + B * L * Vds * (Vgst - Vds / 2), gm * body};
    }
    const double gm = B * (1 + L * Vds) * Vgst;
    return {B / 2 * Vgst * Vgst * (1 + L * Vds), gm, B * L / 2 * Vgst * Vgst, gm * body};
}

// W/L = 10 and Kp = 1e-4 give Beta = 1e-3 A/V^2.
std::vector<TestParam> card(double Vto, double Lambda, double Gamma, bool pmos = false)
{
    std::vector<TestParam> p = {real(1004, "Vto", Vto), real(1005, "Kp", 1e-4), real(1008, "Lambda", Lambda),
                                real(1006, "Gamma", Gamma), real(1007, "Phi", 0.6)};
    if (pmos)
        p.push_back(integer(1002, "PMOS", 1));
    return p;
}
const std::vector<TestParam> kGeometry = {real(1, "Length", 1e-6), real(2, "Width", 1e-5)};

TEST(MOSFET, SquareLawRegionsAndModes)
{
    const double B = 1e-3, L = 0.02, Gamma = 0.5, Phi = 0.6, Vto = 1.0;
    struct Case {
        const char *what;
        double Vgs, Vds, Vbs;
    } cases[] = {
        {"saturation", 2.0, 3.0, 0.0},        {"linear", 3.0, 0.5, 0.0},      {"cut-off", 0.5, 3.0, 0.0},
        {"body effect", 2.5, 4.0, -2.0},      {"linear with body", 3.0, 0.3, -1.0},
        {"inverse saturation", 1.0, -3.0, -4.0}, {"inverse linear", 2.0, -0.4, -1.0},
    };
    for (bool pmos : {false, true}) {
        const double s = pmos ? -1.0 : 1.0;
        MosBench n(card(s * Vto, L, Gamma, pmos), kGeometry);
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.what) + (pmos ? " PMOS" : " NMOS"));
            // The P device at negated voltages carries the negated current
            // and the same conductances.
            const auto got = n.at(s * k.Vgs, s * k.Vds, s * k.Vbs);
            const Junction bd = bulk_junction(k.Vbs - k.Vds);
            double Id, dVd, dVg, dVb;
            if (k.Vds >= 0) {
                const Channel ch = square_law(k.Vgs, k.Vds, k.Vbs, Vto, B, L, Gamma, Phi);
                Id = ch.I - bd.I;
                dVd = ch.gds + bd.G;
                dVg = ch.gm;
                dVb = ch.gmbs - bd.G;
            } else {
                // Source and drain trade places: the channel sees Vgd, Vsd, Vbd.
                const Channel ch = square_law(k.Vgs - k.Vds, -k.Vds, k.Vbs - k.Vds, Vto, B, L, Gamma, Phi);
                Id = -ch.I - bd.I;
                dVd = ch.gds + ch.gm + ch.gmbs + bd.G;
                dVg = -ch.gm;
                dVb = -ch.gmbs - bd.G;
            }
            EXPECT_NEAR(got.Id, s * Id, 1e-12 + 1e-9 * std::fabs(Id));
            EXPECT_NEAR(got.dVd, dVd, 1e-15 + 1e-9 * std::fabs(dVd));
            EXPECT_NEAR(got.dVg, dVg, 1e-15 + 1e-9 * std::fabs(dVg));
            EXPECT_NEAR(got.dVb, dVb, 1e-15 + 1e-9 * std::fabs(dVb));
        }
    }
}

// Within one Newton solve (a non-zero repeat epoch) a DC load at the same
// voltages takes the kept currents again: they carry the channel's mode, so
// the kept record of an inverse-mode bias still stamps the transconductances
// of the exchanged frame, and a normal-mode bias after it those of its own.
TEST(MOSFET, KeptCurrentsStampTheTransconductancesOfTheirMode)
{
    const double B = 1e-3, L = 0.02, Gamma = 0.5, Phi = 0.6, Vto = 1.0;
    const LawCase cases[] = {{"inverse saturation", 1.0, -3.0, -4.0},
                             {"inverse linear", 2.0, -0.4, -1.0},
                             {"saturation", 2.0, 3.0, 0.0}};
    for (bool pmos : {false, true}) {
        const double s = pmos ? -1.0 : 1.0;
        MosBench n(card(s * Vto, L, Gamma, pmos), kGeometry);
        unsigned long long epoch = 7;
        for (const LawCase &k : cases) {
            SCOPED_TRACE(std::string(k.what) + (pmos ? " PMOS" : " NMOS"));
            const bool inverse = k.Vds < 0;
            const Channel ch = inverse ? square_law(k.Vgs - k.Vds, -k.Vds, k.Vbs - k.Vds, Vto, B, L, Gamma, Phi)
                                       : square_law(k.Vgs, k.Vds, k.Vbs, Vto, B, L, Gamma, Phi);
            const Junction bd = bulk_junction(k.Vbs - k.Vds);
            const double Id = (inverse ? -ch.I : ch.I) - bd.I;
            const double dVd = (inverse ? ch.gds + ch.gm + ch.gmbs : ch.gds) + bd.G;
            const double dVg = inverse ? -ch.gm : ch.gm, dVb = (inverse ? -ch.gmbs : ch.gmbs) - bd.G;
            // A solve of its own per bias: the first load evaluates and
            // keeps, the second takes the kept record.
            load_context()->repeat_epoch = ++epoch;
            n.at(s * k.Vgs, s * k.Vds, s * k.Vbs);
            const MosBench::Stamp got = n.at(s * k.Vgs, s * k.Vds, s * k.Vbs);
            load_context()->repeat_epoch = 0;
            EXPECT_NEAR(got.Id, s * Id, 1e-12 + 1e-9 * std::fabs(Id));
            EXPECT_NEAR(got.dVd, dVd, 1e-15 + 1e-9 * std::fabs(dVd));
            EXPECT_NEAR(got.dVg, dVg, 1e-15 + 1e-9 * std::fabs(dVg));
            EXPECT_NEAR(got.dVb, dVb, 1e-15 + 1e-9 * std::fabs(dVb));
        }
    }
}

// Rds shunts the channel; an instance temperature scales Kp by (T/Tnom)^-1.5
// and, with Gamma = 0, shifts the threshold by half the change of the
// surface potential and of the band gap.
TEST(MOSFET, ShuntAndInstanceTemperature)
{
    {
        std::vector<TestParam> p = card(1.0, 0.0, 0.0);
        p.push_back(real(1503, "Rds", 1000));
        MosBench n(p, kGeometry);
        const auto off = n.at(0.0, 2.0, 0.0);
        EXPECT_NEAR(off.Id, 2.0 / 1000 - bulk_junction(-2.0).I, 1e-15);
        EXPECT_NEAR(off.dVd, 1e-3 + bulk_junction(-2.0).G, 1e-15);
    }
    std::vector<TestParam> geometry = kGeometry;
    geometry.push_back(real(40, "Temp", 100));
    MosBench hot(card(1.0, 0.0, 0.0), geometry);
    const double T = 373.15, Tn = 298.15, r = T / Tn, Vt = kK * T / kQ;
    const double PhiT = 0.6 * r + 2 * Vt * std::log(model_tscale_si_ni(Tn) / model_tscale_si_ni(T));
    const double VtoT = PhiT / 2 + (model_tscale_si_eg(Tn) - model_tscale_si_eg(T)) / 2 + (1.0 - 0.6 / 2);
    const double B = 1e-3 / std::pow(r, 1.5), Vov = 2.5 - VtoT;
    const auto got = hot.at(2.5, 4.0, 0.0);
    EXPECT_NEAR(got.dVg, B * Vov, 1e-12);
    // The reverse-biased drain junction adds its saturation current, about
    // 1e-10 A at 100 C, to the channel's 0.9 mA.
    EXPECT_NEAR(got.Id, B / 2 * Vov * Vov, 1e-6 * B);
}

// 5 V through 1 kOhm to the drain, 2 V on the gate, Rd = 50 and Rs = 100 on
// internal nodes. In saturation with Gamma = Lambda = 0, I = B/2 u^2 with
// u = Vov - I Rs, so u = (sqrt(1 + 2 B Rs Vov) - 1)/(B Rs).
TEST(MOSFET, SeriesResistancesOnInternalNodes)
{
    const double B = 1e-3, Rs = 100, Rd = 50, Vov = 1.0;
    DeviceCircuit c{3};
    std::vector<TestParam> p = card(1.0, 0.0, 0.0);
    p.push_back(real(1009, "Rd", Rd));
    p.push_back(real(1010, "Rs", Rs));
    ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", p);
    ASSERT_NE(model, nullptr);
    c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 5)});
    c.add(&gVoltageSourceDescriptor, "v2", {2, 0}, {real(1, "Vdc", 2)});
    c.add(&gResistorDescriptor, "r1", {1, 3}, {real(1, "R", 1000)});
    ASSERT_NE(c.add(&gMOSFETDescriptor, "m1", {3, 2, 0, 0}, kGeometry, model), nullptr) << c.error();
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    const double u = (std::sqrt(1 + 2 * B * Rs * Vov) - 1) / (B * Rs);
    const double I = (Vov - u) / Rs;
    // Internal nodes follow the netlist's: the drain's first, then the source's.
    EXPECT_NEAR(c.solution[5], I * Rs, 1e-9);
    EXPECT_NEAR(c.solution[3], 5 - 1000 * I, 1e-6);
    EXPECT_NEAR(c.solution[4], 5 - (1000 + Rd) * I, 1e-6);
}

// The AC stamp: the DC conductances of the operating point plus j w Capbd
// between bulk and drain, Capbd = Cbd (1 - Vbd/Pb)^-Mj.
TEST(MOSFET, AcStampWithJunctionCapacitance)
{
    const double B = 1e-3, Cbd = 1e-12, Pb = 0.8, Mj = 0.5, omega = 2 * M_PI * 1e9;
    std::vector<TestParam> p = card(1.0, 0.02, 0.0);
    p.push_back(real(1011, "Cbd", Cbd));
    MosBench n(p, kGeometry);
    n.c.solution[1] = 3.0;
    n.c.solution[2] = 2.0;
    n.c.solution[3] = 0.0;
    n.c.data().DC_SolutionValid = 1;
    gMOSFETDescriptor.analysisTable->OpPoint(n.model);
    n.c.load_ac(omega);
    const Channel ch = square_law(2.0, 3.0, 0.0, 1.0, B, 0.02, 0.0, 0.6);
    const double Capbd = Cbd / std::sqrt(1 - (-3.0) / Pb);
    (void)Mj;
    EXPECT_NEAR(n.c.at(1, 1).real(), ch.gds + bulk_junction(-3.0).G, 1e-15);
    EXPECT_NEAR(n.c.at(1, 1).imag(), omega * Capbd, 1e-9 * omega * Capbd);
    EXPECT_NEAR(n.c.at(1, 2).real(), ch.gm, 1e-15);
    EXPECT_NEAR(n.c.at(1, 3).imag(), -omega * Capbd, 1e-9 * omega * Capbd);
}

// Meyer's gate capacitances with Tox = 10 nm (Cox = eps_ox/Tox per area) and
// the three overlaps: 2/3 of the oxide on the source side in saturation, the
// channel split (1 - ((Vdsat - Vds)/(2 Vdsat - Vds))^2) and (1 - (Vdsat/(2 Vdsat -
// Vds))^2) times 2/3 in the linear region, the whole oxide to the bulk in
// accumulation; inverse mode exchanges source and drain.
TEST(MOSFET, MeyerGateCapacitances)
{
    const double W = 1e-5, L = 1e-6, Cox = 3.45314379969e-11 / 1e-8 * W * L;
    const double Cgso = 2e-10, Cgdo = 3e-10, Cgbo = 4e-10, omega = 1e9;
    const double gso = Cgso * W, gdo = Cgdo * W, gbo = Cgbo * L;
    std::vector<TestParam> p = card(1.0, 0.0, 0.0);
    p.push_back(real(1024, "Tox", 1e-8));
    p.push_back(real(1015, "Cgso", Cgso));
    p.push_back(real(1016, "Cgdo", Cgdo));
    p.push_back(real(1017, "Cgbo", Cgbo));
    auto linear = [&](double Vdsat, double Vds, bool drain) {
        const double a = 2 * Vdsat - Vds, y = drain ? Vdsat : Vdsat - Vds;
        return (1 - (y / a) * (y / a)) * Cox / 1.5;
    };
    struct Case {
        const char *what;
        double Vgs, Vds, Cgs, Cgd, Cgb;
    } cases[] = {
        {"saturation", 2.0, 3.0, gso + 2 * Cox / 3, gdo, gbo},
        {"linear", 3.0, 0.5, gso + linear(2.0, 0.5, false), gdo + linear(2.0, 0.5, true), gbo},
        {"accumulation", -1.0, 1.0, gso, gdo, gbo + Cox},
        {"inverse saturation", -1.0, -3.0, gso, gdo + 2 * Cox / 3, gbo},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        MosBench n(p, kGeometry);
        n.c.solution[1] = k.Vds;
        n.c.solution[2] = k.Vgs;
        n.c.solution[3] = std::min(k.Vds, 0.0) - 1.0;
        gMOSFETDescriptor.analysisTable->OpPoint(n.model);
        n.c.load_ac(omega);
        const double tol = 1e-9 * omega * Cox;
        EXPECT_NEAR(n.c.at(2, 2).imag(), omega * (k.Cgs + k.Cgd + k.Cgb), tol);
        EXPECT_NEAR(n.c.at(2, 1).imag(), -omega * k.Cgd, tol);
        EXPECT_NEAR(n.c.at(2, 3).imag(), -omega * k.Cgb, tol);
    }
}

// Noise at 1 MHz between the internal nodes biased directly (Vgs = 2,
// Vds = 3, saturation): the channel's (8/3)kT gm plus the flicker density
// Kf |Ids|/f, and 4kT G for Rd, Rs, Rg and the Rds shunt, each times the
// squared transfer across its nodes.
TEST(MOSFET, LinearNoiseSources)
{
    const double B = 1e-3, Rd = 20, Rs = 10, Rg = 5, Rds = 1e4, Kf = 1e-20, f = 1e6;
    std::vector<TestParam> p = card(1.0, 0.0, 0.0);
    p.push_back(real(1009, "Rd", Rd));
    p.push_back(real(1010, "Rs", Rs));
    p.push_back(real(1502, "Rg", Rg));
    p.push_back(real(1503, "Rds", Rds));
    p.push_back(real(1036, "Kf", Kf));
    MosBench n(p, kGeometry);
    // Unknowns: drain 1, gate 2, bulk 3, then the internal drain, source and gate.
    ASSERT_EQ(n.c.unknowns, 6);
    n.c.solution = {0, 3.001, 2.0, 0.0, 3.0, 0.0, 2.0};
    gMOSFETDescriptor.analysisTable->OpPoint(n.model);
    std::vector<ComplexPair> transfer{{0, 0}, {1, 0}, {0.5, 0}, {0, 0}, {3, 0}, {-2, 0}, {0.25, 0}};
    std::vector<ComplexPair> row(1, {0, 0});
    ComplexPair *t[] = {transfer.data()}, *r[] = {row.data()};
    n.c.data().OmegaList[0] = 2 * M_PI * f;
    gMOSFETDescriptor.analysisTable->LinearNoise(n.model, t, r, 1);
    const double gm = B * 1.0, Ids = B / 2 * 1.0 + 3.0 / Rds, fourKT = 4 * kK * kT;
    const double channel = 8.0 / 3.0 * kK * kT * gm + Kf * Ids / f;
    const double expected = (channel + fourKT / Rds) * 25 + fourKT / Rd * 4 + fourKT / Rs * 4 + fourKT / Rg * 0.0625;
    EXPECT_NEAR(row[0].re, expected, 1e-9 * expected);
}

// The piecewise-linear start: the channel between D' and S' a fixed
// conductance by the Region hint (0.2 S in the linear region 1 and in
// saturation 2, 0.002 S in cut-off 3, none without a hint), with the series
// resistances Rd = 50 and Rs = 100 from the terminals to their inner nodes
// (drain 1 to D' 4, S' 5 to the grounded source), and nothing in the
// right-hand side.
TEST(MOSFET, PiecewiseLinearStartStampsTheRegionConductance)
{
    const double Rd = 50, Rs = 100;
    const struct {
        int region;
        double g;
    } cases[] = {{0, 0.0}, {1, 0.2}, {2, 0.2}, {3, 0.002}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.region);
        std::vector<TestParam> p = card(1.0, 0.0, 0.0);
        p.push_back(real(1009, "Rd", Rd));
        p.push_back(real(1010, "Rs", Rs));
        std::vector<TestParam> geometry = kGeometry;
        geometry.push_back(integer(10, "Region", k.region));
        MosBench n(p, geometry);
        ASSERT_EQ(n.c.unknowns, 5);
        spClear(n.c.data().Matrix);
        std::fill(n.c.rhs.begin(), n.c.rhs.end(), 0.0);
        EXPECT_EQ(gMOSFETDescriptor.analysisTable->PWL_Load(n.model), 0);
        EXPECT_DOUBLE_EQ(n.c.at(1, 1).real(), 1 / Rd);
        EXPECT_DOUBLE_EQ(n.c.at(1, 4).real(), -1 / Rd);
        EXPECT_DOUBLE_EQ(n.c.at(4, 4).real(), 1 / Rd + k.g);
        EXPECT_DOUBLE_EQ(n.c.at(4, 5).real(), -k.g);
        EXPECT_DOUBLE_EQ(n.c.at(5, 4).real(), -k.g);
        EXPECT_DOUBLE_EQ(n.c.at(5, 5).real(), 1 / Rs + k.g);
        // The gate and the bulk take nothing.
        EXPECT_EQ(n.c.at(2, 2).real(), 0.0);
        EXPECT_EQ(n.c.at(3, 3).real(), 0.0);
        for (double b : n.c.rhs)
            EXPECT_EQ(b, 0.0);
    }
}

// Safe-operating checks at a DC point Vgs = 2, Vds = 3, Vbs = -1: the
// drain-source limit of 2 V and the current limit of 10 A/m times W = 10 um
// (0.1 mA, below the 0.53 mA flowing) fire; the gate and substrate limits
// hold.
TEST(MOSFET, SafeOperatingWarnings)
{
    std::vector<TestParam> p = card(1.0, 0.02, 0.0);
    for (TestParam limit : {real(2001, "wBvg", 5), real(2002, "wVsubfwd", 0.5), real(2003, "wBvsub", 10),
                            real(2005, "wBvds", 2), real(2004, "wIdsmax", 10)})
        p.push_back(limit);
    MosBench n(p, kGeometry);
    double x[4] = {0, 3, 2, -1};
    char *slots[4] = {};
    int next = 3;
    const int stored = gMOSFETDescriptor.analysisTable->StrangeDC_Behavior(n.model, slots, &next, x);
    EXPECT_EQ(stored, 2);
    std::vector<std::string> texts;
    for (char *text : slots)
        if (text)
            texts.push_back(text);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"MOSFET m1 drain-source breakdown",
                                               "MOSFET m1 maximum drain-source current exceeded"}));
    for (char *text : slots)
        qcl_free(text);
}

// The kit's walk of the warnings: a table with one slot left takes the
// first condition in the kind's order (the breakdown before the current) and
// then stores no more; without slots or without a solution nothing is
// stored.
TEST(MOSFET, SafeOperatingWarningsStopAtAFullTable)
{
    std::vector<TestParam> p = card(1.0, 0.02, 0.0);
    for (TestParam limit : {real(2005, "wBvds", 2), real(2004, "wIdsmax", 10)})
        p.push_back(limit);
    MosBench n(p, kGeometry);
    double x[4] = {0, 3, 2, -1};
    char *slots[2] = {};
    int next = 0;
    const auto strange = gMOSFETDescriptor.analysisTable->StrangeDC_Behavior;
    EXPECT_EQ(strange(n.model, slots, &next, x), 1);
    EXPECT_EQ(next, -1);
    ASSERT_NE(slots[0], nullptr);
    EXPECT_STREQ(slots[0], "MOSFET m1 drain-source breakdown");
    EXPECT_EQ(strange(n.model, slots, &next, x), 0);
    int free_slot = 1;
    EXPECT_EQ(strange(n.model, slots, nullptr, x), 0);
    EXPECT_EQ(strange(n.model, slots + 1, &free_slot, nullptr), 0);
    EXPECT_EQ(free_slot, 1);
    for (char *text : slots)
        qcl_free(text);
}

// The Newton-step limiter of the two bulk junctions: a step beyond ten
// thermal voltages is cut to 10 Vt - 0.1 mV, carried by the bulk update
// (the source's update already lies on the step's side), a step within the
// bound stands, and out of deep reverse bias the junction rises no further
// than 699 Vt below zero.
TEST(MOSFET, DcLimitingOfTheBulkJunctions)
{
    const double t = 10 * kVt - 1e-4;
    const double deep = -30.0, deep_step = -699 * kVt - deep - 1e-4;
    struct Case {
        const char *what;
        bool pmos, source_grounded;
        double Vb, dVb; // bulk voltage and its proposed update; the others are 0
        int limited;
        double dVb_after;
    } cases[] = {
        {"forward step of 1 V", false, false, 0, 1.0, 1, t},
        {"source grounded", false, true, 0, 1.0, 1, t},
        {"step within 10 Vt", false, false, 0, 0.2, 0, 0.2},
        {"P-type mirror", true, false, 0, -1.0, 1, -t},
        {"out of deep reverse bias", false, false, deep, 40.0, 1, deep_step},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        DeviceCircuit c{4};
        std::vector<TestParam> params = card(1.0, 0, 0, k.pmos);
        ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", params);
        const int source = k.source_grounded ? 0 : 4;
        ASSERT_NE(c.add(&gMOSFETDescriptor, "m1", {1, 2, source, 3}, kGeometry, model), nullptr) << c.error();
        c.set_up();
        c.solution.assign(c.solution.size(), 0.0);
        c.solution[3] = k.Vb;
        std::vector<double> update(c.solution.size(), 0.0);
        update[3] = k.dVb;
        load_context()->newton_update = update.data();
        const int limited = gMOSFETDescriptor.analysisTable->DC_Limiting(model);
        load_context()->newton_update = nullptr;
        EXPECT_EQ(limited, k.limited);
        EXPECT_NEAR(update[3], k.dVb_after, 1e-12);
        EXPECT_EQ(update[1], 0.0);
        if (!k.source_grounded) {
            EXPECT_EQ(update[4], 0.0);
        }
    }
    // Both nodes updated against each other: the step is split evenly.
    double dx[3] = {0, 0.6, -0.6};
    write_junction_update(dx, 1, 2, 0.2);
    EXPECT_DOUBLE_EQ(dx[1], 0.1);
    EXPECT_DOUBLE_EQ(dx[2], -0.1);
}

// One instance of a card with its drain on node 1, its gate on node 2 and
// its source and bulk on ground, set up in a circuit of three nodes.
struct GroundedInstance {
    DeviceCircuit c{3};
    ModelKnot *model = nullptr;
    InstKnot *mos = nullptr;
    explicit GroundedInstance(std::vector<TestParam> params)
    {
        model = c.add_model(&gMOSFETDescriptor, "mm", std::move(params));
        mos = c.add(&gMOSFETDescriptor, "m1", {1, 2, 0, 0}, kGeometry, model);
        EXPECT_NE(mos, nullptr) << c.error();
        c.set_up();
    }
    const mosfet::MosInstance *j() const { return static_cast<const mosfet::MosInstance *>(mos->instance_data); }
};

// Junction limiting in the DC load, in either polarity: the bulk of an
// instance whose drain junction was reverse biased (vbd = -0.5 V) jumps
// 5 V up; the load limits vbd, writes the limited drain voltage into the
// solution and evaluates there. The gate is off (Vgs = 0 < Vto), so the drain
// carries the forward drain junction's current alone, and its scale entry is
// the DC load's |Ibd - Ids|.
TEST(MOSFET, DcLoadEvaluatesAtTheLimitedJunctionVoltage)
{
    for (bool pmos : {false, true}) {
        SCOPED_TRACE(pmos ? "PMOS" : "NMOS");
        const double s = pmos ? -1.0 : 1.0;
        MosBench n(card(s * 1.0, 0.0, 0.0, pmos), kGeometry);
        dc_state()->limiting_state = 2;
        n.c.solution[1] = s * 0.5, n.c.solution[2] = 0.0, n.c.solution[3] = 0.0;
        n.c.load_dc();
        const int limited = gCircuit ? gCircuit->LimitingCount : 0;
        n.c.solution[3] = s * 5.0;
        n.c.load_dc();
        dc_state()->limiting_state = 0;
        const double vbd = s * (n.c.solution[3] - n.c.solution[1]);
        EXPECT_GT(vbd, 0.0);
        EXPECT_LT(vbd, 1.0) << "the 4.5 V forward step is limited";
        if (gCircuit) {
            EXPECT_GT(gCircuit->LimitingCount, limited);
        }
        const Junction bd = bulk_junction(vbd);
        EXPECT_NEAR(-n.c.rhs[1], -s * bd.I, 1e-9 * bd.I);
        EXPECT_NEAR(n.c.scale[1], bd.I, 1e-9 * bd.I);
        EXPECT_NEAR(n.c.at(1, 1).real(), bd.G, 1e-9 * bd.G);
        EXPECT_NEAR(n.c.at(1, 3).real(), -bd.G, 1e-9 * bd.G);
    }
}

// The same for an instance whose source and bulk are on ground (the form
// the loads limit apart, its bulk-source voltage a constant zero), either
// polarity: from vbd = -0.5 V the drain steps 5 V into forward bias, which
// the junction enters from reverse on the logarithm of the step, vbd =
// Vt ln(5 / Vt + 1); the load writes the drain voltage -s vbd into the
// solution, leaves the zero bulk-source junction unlimited and stamps the
// forward drain junction there (the gate is off).
TEST(MOSFET, DcLoadLimitsTheDrainJunctionWithSourceAndBulkGrounded)
{
    for (bool pmos : {false, true}) {
        SCOPED_TRACE(pmos ? "PMOS" : "NMOS");
        const double s = pmos ? -1.0 : 1.0;
        GroundedInstance g(card(s * 1.0, 0.0, 0.0, pmos));
        DeviceCircuit &c = g.c;
        const mosfet::MosInstance *j = g.j();
        ASSERT_EQ(j->StampForm, 1) << "source and bulk grounded";
        dc_state()->limiting_state = 2;
        c.solution[1] = s * 0.5, c.solution[2] = 0.0;
        c.load_dc();
        const int limited = gCircuit ? gCircuit->LimitingCount : 0;
        c.solution[1] = -s * 5.0;
        c.load_dc();
        dc_state()->limiting_state = 0;
        const double vbd = kVt * std::log(5.0 / kVt + 1.0);
        EXPECT_NEAR(c.solution[1], -s * vbd, 1e-12);
        EXPECT_EQ(c.solution[2], 0.0);
        EXPECT_EQ(j->LastVbs, 0.0);
        if (gCircuit) {
            EXPECT_EQ(gCircuit->LimitingCount, limited + 1);
        }
        const Junction bd = bulk_junction(vbd);
        EXPECT_NEAR(-c.rhs[1], -s * bd.I, 1e-9 * bd.I);
        EXPECT_NEAR(c.scale[1], bd.I, 1e-9 * bd.I);
        EXPECT_NEAR(c.at(1, 1).real(), bd.G, 1e-9 * bd.G);
    }
}

// The DC load sums the channel and junction currents per inner node: the
// drain row takes Ibd - Ids and the bulk row -(Ibd + Ibs) (the source is
// ground), each with its magnitude in the current scale, and the instance
// keeps the terminal currents; in saturation and in the linear region, NMOS
// and its PMOS mirror (every current negated).
TEST(MOSFET, DcLoadSumsTheCurrentsAtEachInnerNode)
{
    struct Case {
        const char *what;
        double Vgs, Vds, Vbs;
    };
    const Case cases[] = {{"saturation", 2.0, 3.0, -1.0}, {"linear region", 2.5, 0.5, -0.5}};
    for (bool pmos : {false, true}) {
        const double s = pmos ? -1.0 : 1.0;
        MosBench n(card(s * 1.0, 0.02, 0.5, pmos), kGeometry);
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(pmos ? "PMOS, " : "NMOS, ") + k.what);
            n.c.solution[1] = s * k.Vds, n.c.solution[2] = s * k.Vgs, n.c.solution[3] = s * k.Vbs;
            n.c.load_dc();
            const Channel ch = square_law(k.Vgs, k.Vds, k.Vbs, 1.0, 1e-3, 0.02, 0.5, 0.6);
            const Junction bs = bulk_junction(k.Vbs), bd = bulk_junction(k.Vbs - k.Vds);
            const double drain = s * (bd.I - ch.I), bulk = -s * (bd.I + bs.I);
            EXPECT_NEAR(n.c.rhs[1], drain, 1e-9 * std::fabs(drain));
            EXPECT_NEAR(n.c.rhs[3], bulk, 1e-9 * std::fabs(bulk));
            EXPECT_EQ(n.c.scale[1], std::fabs(n.c.rhs[1]));
            EXPECT_EQ(n.c.scale[3], std::fabs(n.c.rhs[3]));
            EXPECT_NEAR(n.j()->IdDC, -drain, 1e-9 * std::fabs(drain));
            EXPECT_NEAR(n.j()->IsDC, -s * (ch.I + bs.I), 1e-9 * ch.I);
            EXPECT_NEAR(n.j()->IbDC, -bulk, 1e-9 * std::fabs(bulk));
        }
    }
}

// The DC load reads an instance's inner voltages and adds its stamps by the
// way its nodes meet, as set up: source and bulk on ground, then (the
// netlist changed and set up again) the source on the bulk at a node of its
// own, then a sweep of the model's Vto. After each change the load must
// stamp the matrix of the Shichman-Hodges conductances written out here
// (node 3 keeps its voltage throughout, which only the second placement
// reads), for NMOS and its PMOS mirror at negated voltages.
TEST(MOSFET, DcLoadAfterTheNodesOrTheModelChange)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    for (bool pmos : {false, true}) {
        SCOPED_TRACE(pmos ? "PMOS" : "NMOS");
        const double s = pmos ? -1.0 : 1.0;
        GroundedInstance g(card(s * 1.0, 0.02, 0.5, pmos));
        DeviceCircuit &c = g.c;
        ModelKnot *model = g.model;
        InstKnot *m1 = g.mos;
        const mosfet::MosInstance *j = g.j();
        const double Vd = 3.0, Vg = 2.5, Vs = 0.7;
        struct Step {
            const char *what;
            bool grounded; // source and bulk on ground
            double Vto;
        } steps[] = {{"source and bulk grounded", true, 1.0}, {"source on bulk", false, 1.0},
                     {"Vto swept to 0.6 V", false, 0.6}};
        for (const Step &k : steps) {
            SCOPED_TRACE(k.what);
            if (!k.grounded && m1->nodes[2] == 0) {
                m1->nodes[2] = m1->nodes[3] = 3;
                spDestroy(gCircuit->Matrix);
                c.set_up();
            }
            if (k.Vto != 1.0) {
                ip_pvalue value{};
                value.type = SYM_REAL;
                value.value.r = s * k.Vto;
                FakeId fake{DeviceIdView{nullptr, model, 1004, 0, nullptr}};
                ASSERT_EQ(gMOSFETDescriptor.ModifyParam(reinterpret_cast<ceh_id *>(&fake), &value), 0);
                call_initialize(1, 0);
            }
            c.solution.assign(c.solution.size(), 0.0);
            c.solution[1] = s * Vd, c.solution[2] = s * Vg, c.solution[3] = s * Vs;
            c.load_dc();
            // Normal frame, Vbs = 0 either way: the bulk-source junction
            // has no voltage, the bulk-drain one -Vds.
            const double Vsource = k.grounded ? 0.0 : Vs;
            const Channel ch = square_law(Vg - Vsource, Vd - Vsource, 0.0, k.Vto, 1e-3, 0.02, 0.5, 0.6);
            const Junction bd = bulk_junction(Vsource - Vd);
            // Rows and columns D (1), G (2), S = B (3); the source on ground
            // leaves row and column 3 empty.
            double A[4][4] = {};
            A[1][1] = ch.gds + bd.G;
            A[1][2] = ch.gm;
            if (!k.grounded) {
                A[1][3] = -(ch.gds + ch.gm) - bd.G;
                A[3][1] = -ch.gds - bd.G;
                A[3][2] = -ch.gm;
                A[3][3] = ch.gds + ch.gm + bd.G;
            }
            for (int row = 1; row <= 3; ++row)
                for (int column = 1; column <= 3; ++column)
                    EXPECT_NEAR(c.at(row, column).real(), A[row][column], 1e-15 + 1e-9 * std::fabs(A[row][column]))
                        << "element " << row << ", " << column;
            const double drain = s * (bd.I - ch.I);
            EXPECT_NEAR(c.rhs[1], drain, 1e-9 * std::fabs(drain));
            EXPECT_NEAR(j->IdDC, -drain, 1e-9 * std::fabs(drain));
        }
    }
    gDeviceServices = kept;
}

// The help table of the model card: every row, its aliases and columns, and
// the values the record keeps for levels this build does not evaluate.
// A model card and an instance that give no value read back the kind's
// defaults, and the device follows them: level 1 (Idsmod 1) with Kp = 2e-5
// A/V^2, Vto = 0 and a square 100 um channel has Beta = 2e-5, so at Vgs = 2 V,
// Vds = 5 V it saturates at Beta/2 Vgs^2 = 40 uA.
TEST(MOSFET, AnEmptyCardReadsBackTheDefaults)
{
    MosBench b({});
    expect_model_params(b.model, {
        {1004, 0}, {1005, 2e-5}, {1006, 0}, {1007, 0.6}, {1008, 0}, {1013, 1e-14}, {1014, 0.8}, {1020, 0.5},
        {1022, 1.0 / 3.0}, {1024, 1e-7}, {1028, 1}, {1031, 600}, {1043, 25},
    });
    EXPECT_EQ(b.m()->Idsmod, 1);
    EXPECT_EQ(b.m()->Capmod, 1);
    EXPECT_NEAR(b.at(2.0, 5.0, 0.0).Id, 4e-5, 1e-6 * 4e-5);
}

TEST(MOSFET, ModelParameterTable)
{
    const ParamDef *rows = gMOSFETDescriptor.modelParams;
    const int n = gMOSFETDescriptor.modelParamCount;
    ASSERT_EQ(n, 609);
    std::vector<int> ids;
    std::map<std::pair<int, int>, int> columns; // (attributes, type) -> rows
    for (int i = 0; i < n; ++i) {
        ids.push_back(rows[i].id);
        ++columns[{rows[i].attributes, rows[i].type}];
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.size(), 551u);
    // 1001..1550 less 1208-1211 and 1222, then 2001..2006.
    EXPECT_EQ(ids.front(), 1001);
    EXPECT_EQ(ids.back(), 2006);
    for (int gap : {1208, 1209, 1210, 1211, 1222})
        EXPECT_FALSE(std::binary_search(ids.begin(), ids.end(), gap)) << gap;
    const std::map<std::pair<int, int>, int> expected = {
        {{0x37, kTypeReal}, 570}, {{0x27, kTypeReal}, 21}, {{0x11, kTypeInteger}, 7}, {{0x1, kTypeBoolean}, 3},
        {{0x1, kTypeInteger}, 1}, {{0x1, kTypeReal}, 1},   {{0x5, kTypeReal}, 6}};
    EXPECT_EQ(columns, expected);

    // Rows that stand several times under one name, aliases, and the texts
    // kept as the help output has always shown them.
    struct Row {
        int index; // which row of that name, from 0
        const char *name;
        int id;
        const char *description, *unit;
    } cases[] = {
        {0, "Idsmod", 1003, "1=LEVEL1 2=LEVEL2 3=LEVEL3 4=BSIM1 5=BSIM2 6=NMOD \t\t\t8=BSIM3 9=POWMOS", nullptr},
        {1, "Capmod", 1214, "BSIM3: capacitance model selector", nullptr},
        {1, "Phi", 1007, "BSIM1-2 Surface Potencial at strong inversion", "V"},
        {0, "Tox", 1024, "LEVEL1-2-3 Oxide thickness", "m"},
        {1, "Tox", 1024, "BSIM1-2 Oxide thickness", "um"},
        {0, "Muz", 1031, "BSIM1 Surface mobility", "cm^2/(V*s)"},
        {0, "Mu0", 1031, "BSIM2 Surface mobility", "cm^2/(V*s)"},
        {2, "Eta", 1041, "The length of LDD on the drain side", nullptr},
        {0, "Delta", 1039, "Width effect on theshold voltage", nullptr},
        {1, "U0", 1061, "Mobility at Temp = Tnom", "cm^2/(V*s)"},
        {0, "Temp", 1043, "Parameter measurement temperature", "C"},
        {0, "Vtho", 1217, "Threshold voltage at zero body bias", "V"},
        {0, "Lvth0", 1313, "Length dependence of vth0", "V"},
        {0, "Pu0", 1486, "Cross-term dependence of u0", "cm^2/(V*s)"},
        {1, "Pvfbcv", 1515, "Cross-term dependence of vfbcv", "V"},
        {1, "Alpha1", 1527, "Substrate current length-scaled coefficient", "V^-1"},
        {0, "wPmax", 2006, "Maximum power dissipation (warning)", "W"},
        {0, "Secured", 1169, "Secured model parameters", nullptr},
    };
    for (const Row &r : cases) {
        SCOPED_TRACE(r.name);
        const ParamDef *found = nullptr;
        for (int i = 0, seen = 0; i < n && !found; ++i)
            if (std::string(rows[i].name) == r.name && seen++ == r.index)
                found = &rows[i];
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->id, r.id);
        EXPECT_STREQ(found->description, r.description);
        if (r.unit)
            EXPECT_STREQ(found->unit, r.unit);
        else
            EXPECT_EQ(found->unit, nullptr);
    }
}

TEST(MOSFET, ModelRecordKeepsEveryLevelsParameters)
{
    DeviceCircuit c{2};
    // Aliases land in one field; a BSIM3 value given on a level-1 card is kept.
    ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm",
                                   {real(1217, "Vtho", 0.45), real(1031, "Mu0", 450), real(1044, "Xqc", 0.5),
                                    real(1059, "Lint", 2e-8), real(1313, "Lvtho", -0.01), integer(1248, "Mobmod", 2)});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(c.error(), "");
    struct Value {
        int id;
        double expected; // given above, or the record's default
    } values[] = {
        {1217, 0.45}, {1031, 450}, {1044, 0.5}, {1059, 2e-8}, {1313, -0.01},
        {1506, 3.22}, {1043, 25.0}, {1022, 1.0 / 3.0}, {1174, 4.24e8}, {1266, 1e20}, {1168, -5}, {1540, 0},
    };
    for (const Value &v : values) {
        ip_pvalue value{};
        ASSERT_EQ(device_query_model(model, v.id, &value), 0) << v.id;
        EXPECT_NEAR(value.value.r, v.expected, 1e-12 * std::abs(v.expected)) << v.id;
    }
    // Selectors and flags are read only at creation.
    for (int id : {1003, 1214, 1248, 1249, 1247, 1498, 1505, 1169}) {
        ip_pvalue value{};
        EXPECT_EQ(device_query_model(model, id, &value), 5) << id;
    }
    // The checks of rows beyond level 1 apply at creation.
    struct Check {
        TestParam param;
        std::string message;
    } checks[] = {
        {real(1200, "Nepi", 0), "Value of `Nepi' should be nonzero.\n"},
        {real(1094, "Vdd", -1), "Value of `Vdd' should be positive.\n"},
        {real(1213, "Xmu", -1), "Value of `Xmu' should not be negative.\n"},
        {real(1511, "Cjswg", -1e-10), "Value of `Cjswg' should not be negative.\n"},
        {real(1500, "Tt", -1e-9), "Value of `Tt' should not be negative.\n"},
        {real(1500, "Tt", 0), ""},
        {integer(1248, "Mobmod", 2), ""},
    };
    for (const Check &k : checks) {
        DeviceCircuit d{2};
        ASSERT_NE(d.add_model(&gMOSFETDescriptor, "bad", {k.param}), nullptr);
        EXPECT_EQ(d.error(), k.message);
    }
}

// A grading or corner coefficient of exactly 1 divides by 1 - M: a change
// to 1 is refused as the model card is (it was accepted), below 1 it applies.
TEST(MOSFET, ChangesOfGradingCoefficientsStayBelowOne)
{
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", {});
    ASSERT_NE(model, nullptr) << c.error();
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    for (int id : {1020, 1022, 1038}) { // Mj, Mjsw, Fc
        ip_pvalue value{};
        value.type = SYM_REAL;
        FakeId fake{DeviceIdView{nullptr, model, id, 0, nullptr}};
        value.value.r = 1.0;
        EXPECT_NE(gMOSFETDescriptor.ModifyParam(reinterpret_cast<ceh_id *>(&fake), &value), 0) << id;
        value.value.r = 0.4;
        EXPECT_EQ(gMOSFETDescriptor.ModifyParam(reinterpret_cast<ceh_id *>(&fake), &value), 0) << id;
    }
    gDeviceServices = kept;
}

// Changes of the drawn sizes are checked as the instance line is: no
// length, a negative width or a negative junction area is refused and the
// value stays as it was.
TEST(MOSFET, ChangesOfTheDrawnSizesAreChecked)
{
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", {});
    ASSERT_NE(model, nullptr) << c.error();
    InstKnot *instance = c.add(&gMOSFETDescriptor, "m1", {1, 2, 0, 0}, {real(1, "L", 1e-6), real(2, "W", 1e-5)}, model);
    ASSERT_NE(instance, nullptr) << c.error();
    // The drawn sizes are not queried (the instance answers its operating
    // point): read them from the record.
    auto held = [](InstKnot *knot, int id) {
        const auto *j = static_cast<const mosfet::MosInstance *>(knot->instance_data);
        return id == 1 ? j->Length : id == 2 ? j->Width : id == 3 ? j->Ad : j->Pd;
    };
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    const struct Change {
        int id;
        double value;
        bool accepted;
    } changes[] = {{1, 0.0, false}, {1, -1e-6, false}, {1, 2e-6, true}, {2, -1e-5, false},
                   {2, 0.0, true},  {2, 2e-5, true},   {3, -1e-12, false}, {5, -1e-6, false}, {5, 1e-6, true}};
    for (const Change &k : changes) {
        SCOPED_TRACE(k.id);
        ip_pvalue value{};
        value.type = SYM_REAL;
        value.value.r = k.value;
        FakeId fake{DeviceIdView{instance, model, k.id, 0, nullptr}};
        const double before = held(instance, k.id);
        EXPECT_EQ(gMOSFETDescriptor.ModifyParam(reinterpret_cast<ceh_id *>(&fake), &value) == 0, k.accepted)
            << k.value;
        EXPECT_EQ(held(instance, k.id), k.accepted ? k.value : before);
    }
    gDeviceServices = kept;
}

TEST(MOSFET, CreationMessages)
{
    struct Case {
        const char *what;
        std::vector<TestParam> model;
        std::vector<int> nodes;
        std::vector<TestParam> instance;
        std::string message;
    } cases[] = {
        {"gender conflict", {integer(1001, "NMOS", 1), integer(1002, "PMOS", 1)}, {1, 2, 0, 0}, {},
         "Value of `PMOS' conflicts with gender already specified.\n"},
        {"grading range", {real(1020, "Mj", 1.0)}, {1, 2, 0, 0}, {}, "Value of `Mj' should fall between zero and one.\n"},
        {"doping below ni", {real(1025, "Nsub", 1e10)}, {1, 2, 0, 0}, {}, "Substrate doping is less than ni."},
        {"BSIM2", {integer(1003, "Idsmod", 5)}, {1, 2, 0, 0}, {}, "(created)"},
        {"level above POWMOS", {integer(1003, "Idsmod", 10)}, {1, 2, 0, 0}, {},
         "MOSFET model `mm': Idsmod = 10 with Capmod = 1 is not available in this build."},
        {"no such level", {integer(1003, "Idsmod", 7)}, {1, 2, 0, 0}, {},
         "MOSFET model `mm': Idsmod = 7 with Capmod = 1 is not available in this build."},
        {"no such charge model", {integer(1003, "Idsmod", 3), integer(1214, "Capmod", 4)}, {1, 2, 0, 0}, {},
         "MOSFET model `mm': Idsmod = 3 with Capmod = 4 is not available in this build."},
        {"nodes on one node", {}, {1, 1, 1, 1}, {}, "Nodes must be distinct."},
        {"negative effective length", {real(1030, "Ld", 0.6e-6)}, {1, 2, 0, 0}, {real(1, "L", 1e-6)},
         "Effective channel length less than zero."},
        {"no effective length", {real(1030, "Ld", 0.5e-6)}, {1, 2, 0, 0}, {real(1, "L", 1e-6)},
         "Effective channel length less than zero."},
        {"negative width", {}, {1, 2, 0, 0}, {real(2, "W", -1e-5)}, "Value of `W' should not be negative.\n"},
        {"no width", {}, {1, 2, 0, 0}, {real(2, "W", 0)}, "(created)"},
        {"no length", {}, {1, 2, 0, 0}, {real(1, "L", 0)}, "Value of `L' should be positive.\n"},
        {"negative length, with Ld", {real(1030, "Ld", 0.1e-6)}, {1, 2, 0, 0}, {real(1, "Length", -1e-6)},
         "Value of `Length' should be positive.\n"},
        {"negative drain area", {}, {1, 2, 0, 0}, {real(3, "Ad", -1e-12)}, "Value of `Ad' should not be negative.\n"},
        {"negative source perimeter", {}, {1, 2, 0, 0}, {real(6, "Ps", -1e-6)},
         "Value of `Ps' should not be negative.\n"},
        // BSIM1 and BSIM2 take Dl and Dw in micrometres.
        {"BSIM2 effective length", {integer(1003, "Idsmod", 5), real(1059, "Dl", 1.0)}, {1, 2, 0, 0},
         {real(1, "L", 1e-6)}, "Effective channel length less than zero."},
        {"BSIM1 effective width", {integer(1003, "Idsmod", 4), real(1060, "Dw", 12.0)}, {1, 2, 0, 0},
         {real(2, "W", 1e-5)}, "Effective channel width less than zero."},
        {"BSIM1 of no width", {integer(1003, "Idsmod", 4)}, {1, 2, 0, 0}, {real(2, "W", 0)},
         "Effective channel width less than zero."},
        {"BSIM2 within its offsets", {integer(1003, "Idsmod", 5), real(1059, "Dl", 0.5), real(1060, "Dw", 5.0)},
         {1, 2, 0, 0}, {real(1, "L", 1e-6), real(2, "W", 1e-5)}, "(created)"},
        // BSIM3 checks its effective sizes at initialisation.
        {"BSIM3 of no width", {integer(1003, "Idsmod", 8)}, {1, 2, 0, 0}, {real(2, "W", 0)}, "(created)"},
        {"three equal nodes", {}, {1, 1, 1, 0}, {}, "(created)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        DeviceCircuit c{2};
        ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", k.model);
        ASSERT_NE(model, nullptr);
        std::string message = c.error();
        if (message.empty()) {
            InstKnot *made = c.add(&gMOSFETDescriptor, "m1", k.nodes, k.instance, model);
            message = made ? "(created)" : c.error();
        }
        EXPECT_EQ(message, k.message);
    }
}

// The instance card: every value a number first, the selectors and switches
// rounded half away from zero, a polarity word against the model's, the
// temperature in Celsius; an output the instance only reports is warned of
// and the card goes on; the charge model is BSIM3's alone, set back to 0
// with a warning elsewhere.
TEST(MOSFET, InstanceCardWords)
{
    DeviceCircuit c{2};
    ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", {});
    ASSERT_NE(model, nullptr);
    const struct Case {
        std::vector<TestParam> params;
        const char *message;
    } cases[] = {
        {{text(1, "L", "x")}, "Expected a real number for parameter `L'.\n"},
        {{text(11, "Gds", "x")}, "Expected a real number for parameter `Gds'.\n"},
        {{integer(39, "PMOS", 1)}, "Value of `PMOS' conflicts with gender of model.\n"},
        {{integer(38, "NMOS", 0)}, "Value of `NMOS' conflicts with gender of model.\n"},
    };
    for (const Case &k : cases) {
        c.add(&gMOSFETDescriptor, "mx", {1, 2, 0, 0}, k.params, model);
        EXPECT_EQ(c.error(), k.message);
    }
    testing::internal::CaptureStdout();
    InstKnot *made = c.add(&gMOSFETDescriptor, "m1", {1, 2, 0, 0},
                           {real(11, "Gds", 1), real(10, "Region", 2.5), real(40, "Temp", 50), real(42, "Mode", 0.4),
                            real(43, "Noise", -0.6), real(41, "M", 4), integer(9, "Nqsmod", 1), integer(38, "NMOS", 1)},
                           model);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(made, nullptr) << c.error();
    EXPECT_NE(said.find("Warning: parameter Gds for MOSFET"), std::string::npos) << said;
    EXPECT_NE(said.find("Warning: NQS Model is only supported with the BSIM3 model\n"), std::string::npos) << said;
    const auto *j = static_cast<const mosfet::MosInstance *>(made->instance_data);
    EXPECT_EQ(j->Region, 3);
    EXPECT_DOUBLE_EQ(j->Temp, 50 + 273.15);
    EXPECT_TRUE(j->TempGiven);
    EXPECT_FALSE(j->ModeOn);
    EXPECT_TRUE(j->NoiseOn);
    EXPECT_EQ(j->M, 4.0);
    EXPECT_EQ(j->Nqsmod, 0);
}

} // namespace

namespace {

// The model and instance records behind a bench, for the evaluation itself.
struct Records {
    const mosfet::MosModel *m;
    const mosfet::MosInstance *j;
};
Records records_of(const MosBench &n)
{
    return {mosfet::model_of(n.mos), static_cast<const mosfet::MosInstance *>(n.mos->instance_data)};
}

// Gamma = 0.5 gives the threshold a bulk slope; Tox = 10 nm and the three
// overlaps give every capacitance something to carry.
std::vector<TestParam> charge_card(int capmod)
{
    std::vector<TestParam> p = card(1.0, 0.0, 0.5);
    p.push_back(real(1024, "Tox", 1e-8));
    p.push_back(real(1015, "Cgso", 2e-10));
    p.push_back(real(1016, "Cgdo", 3e-10));
    p.push_back(real(1017, "Cgbo", 4e-10));
    p.push_back(integer(1214, "Capmod", capmod));
    return p;
}

struct Bias {
    const char *what;
    double Vgs, Vds, Vbs;
};
// Depletion near both corners, linear, saturation and their inverse-mode
// mirrors; Von is about 1.0 at Vbs = 0 and 1.3 at Vbs = -1.
const Bias kBiases[] = {
    {"deep depletion", 0.5, 1.0, 0.0},       {"shallow depletion", 0.8, 1.0, 0.0}, {"linear", 3.0, 0.5, -1.0},
    {"saturation", 2.0, 3.0, -1.0},          {"inverse linear", 2.5, -0.5, -1.5},  {"inverse depletion", 0.5, -0.4, -0.4},
    {"inverse saturation", 1.0, -3.0, -4.0},
};

} // namespace

// The Meyer capacitances' derivatives with respect to Vgs, Vbs and Vds (the
// transient Jacobian's second-order terms) against central differences of
// the capacitances themselves, in both channel modes.
TEST(MOSFET, MeyerDerivativesMatchCentralDifferences)
{
    MosBench n(charge_card(1), kGeometry);
    const Records r = records_of(n);
    const double h = 1e-6;
    for (const Bias &b : kBiases) {
        SCOPED_TRACE(b.what);
        const mosfet::MosPoint p = mosfet::evaluate_mosfet(b.Vds, b.Vgs, b.Vbs, r.j, r.m, 15);
        for (int k = 0; k < 3; ++k) {
            const double d[3] = {k == 0 ? h : 0, k == 1 ? h : 0, k == 2 ? h : 0};
            const mosfet::MosPoint hi = mosfet::evaluate_mosfet(b.Vds + d[2], b.Vgs + d[0], b.Vbs + d[1], r.j, r.m, 15);
            const mosfet::MosPoint lo = mosfet::evaluate_mosfet(b.Vds - d[2], b.Vgs - d[0], b.Vbs - d[1], r.j, r.m, 15);
            const double scale = 1e-6 * r.j->CoxTotal;
            EXPECT_NEAR(p.dCgsm[k], (hi.Cgsm - lo.Cgsm) / (2 * h), scale) << "Cgs by " << k;
            EXPECT_NEAR(p.dCgdm[k], (hi.Cgdm - lo.Cgdm) / (2 * h), scale) << "Cgd by " << k;
            EXPECT_NEAR(p.dCgbm[k], (hi.Cgbm - lo.Cgbm) / (2 * h), scale) << "Cgb by " << k;
        }
    }
}

// A time step of a Meyer-form model evaluates into the smaller record: every
// field it carries is the whole evaluation's, bit for bit, for levels 1 to 3
// (level 1 takes a kernel record of its own there), Meyer's model (with and
// without the oxide part), the smooth model and both polarities, with
// transit-time and depletion junction charges, in every region and both
// channel modes.
TEST(MOSFET, MeyerRecordIsTheWholeEvaluationsPart)
{
    for (int level : {1, 2, 3})
        for (int capmod : {0, 1, 2})
            for (bool pmos : {false, true}) {
                SCOPED_TRACE(std::string("level ") + std::to_string(level) + " Capmod " + std::to_string(capmod) +
                             (pmos ? " PMOS" : " NMOS"));
                const double s = pmos ? -1.0 : 1.0;
                std::vector<TestParam> model = charge_card(capmod);
                model[0] = real(1004, "Vto", s * 1.0);
                model.push_back(integer(1003, "Idsmod", level));
                if (pmos)
                    model.push_back(integer(1002, "PMOS", 1));
                model.push_back(real(1013, "Is", 1e-14));
                model.push_back(real(1500, "Tt", 1e-9));
                model.push_back(real(1019, "Cj", 1e-4));
                std::vector<TestParam> geometry = kGeometry;
                geometry.push_back(real(3, "Ad", 4e-12));
                geometry.push_back(real(4, "As", 5e-12));
                MosBench n(model, geometry);
                const Records r = records_of(n);
                ASSERT_TRUE(mosfet::meyer_form(r.m));
                for (const Bias &b : kBiases) {
                    SCOPED_TRACE(b.what);
                    const double Vds = s * b.Vds, Vgs = s * b.Vgs, Vbs = s * b.Vbs;
                    const mosfet::MosPoint p = mosfet::evaluate_mosfet(Vds, Vgs, Vbs, r.j, r.m, 15);
                    const mosfet::MosMeyerPoint q = mosfet::evaluate_meyer(Vds, Vgs, Vbs, r.j, r.m, 15);
                    const double whole[] = {p.Ids,   p.Ibd, p.Ibs, p.Gds, p.Gm,    p.Gmbs,  p.Gmr,
                                            p.Gmbsr, p.Gbd, p.Gbs, p.Qbd, p.Qbs,   p.Capbd, p.Capbs,
                                            p.Cgsm,  p.Cgdm, p.Cgbm, p.Von, p.Vdsat};
                    const double part[] = {q.Ids,   q.Ibd, q.Ibs, q.Gds, q.Gm,    q.Gmbs,  q.Gmr,
                                           q.Gmbsr, q.Gbd, q.Gbs, q.Qbd, q.Qbs,   q.Capbd, q.Capbs,
                                           q.Cgsm,  q.Cgdm, q.Cgbm, q.Von, q.Vdsat};
                    for (std::size_t k = 0; k < std::size(whole); ++k)
                        EXPECT_EQ(std::memcmp(&whole[k], &part[k], sizeof(double)), 0) << "field " << k;
                    for (int k = 0; k < 3; ++k) {
                        EXPECT_EQ(p.dCgsm[k], q.dCgsm[k]);
                        EXPECT_EQ(p.dCgdm[k], q.dCgdm[k]);
                        EXPECT_EQ(p.dCgbm[k], q.dCgbm[k]);
                    }
                    EXPECT_EQ(p.inverse, q.inverse);
                    // The junction and gate capacitances are there to compare.
                    EXPECT_NE(q.Capbd, 0.0);
                    EXPECT_NE(q.Cgsm + q.Cgdm + q.Cgbm, 0.0);
                }
            }
}

// The charge-based Meyer model: the channel charge -C (Vgs - Von) split in
// halves at Vds = 0 and 4/15 : 6/15 in saturation; every derivative column
// sums to zero (charge is conserved), the twelve derivatives are those of
// the charges, and the same holds for the mirrored device in inverse mode.
TEST(MOSFET, ChargeBasedMeyerModel)
{
    MosBench n(charge_card(3), kGeometry);
    const Records r = records_of(n);
    const double C = r.j->CoxTotal;
    const double gso = 2e-10 * 1e-5, gdo = 3e-10 * 1e-5;
    {
        const double Vgs = 2.5, a = Vgs - 1.0; // Von = Vto at Vbs = 0
        const mosfet::MosPoint zero = mosfet::evaluate_mosfet(0.0, Vgs, 0.0, r.j, r.m, 15);
        EXPECT_NEAR(zero.Qd + gdo * Vgs, -C * a / 2, 1e-9 * C);
        EXPECT_NEAR(zero.Qs + gso * Vgs, -C * a / 2, 1e-9 * C);
        const mosfet::MosPoint sat = mosfet::evaluate_mosfet(3.0, Vgs, 0.0, r.j, r.m, 15);
        EXPECT_NEAR(sat.Qd + gdo * (Vgs - 3.0), -4.0 / 15.0 * C * a, 1e-9 * C);
        EXPECT_NEAR(sat.Qs + gso * Vgs, -0.4 * C * a, 1e-9 * C);
    }
    const double h = 1e-6;
    for (const Bias &b : kBiases) {
        SCOPED_TRACE(b.what);
        const mosfet::MosPoint p = mosfet::evaluate_mosfet(b.Vds, b.Vgs, b.Vbs, r.j, r.m, 15);
        const double rows[4][3] = {{p.Cggb, p.Cgdb, p.Cgsb},
                                   {p.Cdgb, p.Cddb, p.Cdsb},
                                   {p.Csgb, p.Csdb, p.Cssb},
                                   {p.Cbgb, p.Cbdb, p.Cbsb}};
        for (int y = 0; y < 3; ++y)
            EXPECT_NEAR(rows[0][y] + rows[1][y] + rows[2][y] + rows[3][y], 0.0, 1e-9 * C) << "column " << y;
        // Node voltages g, d, s with the bulk at 0: Vgs = g - s, Vds = d - s, Vbs = -s.
        auto charges = [&](double g, double d, double s) {
            const mosfet::MosPoint q = mosfet::evaluate_mosfet(d - s, g - s, -s, r.j, r.m, 15);
            return std::vector<double>{q.Qg, q.Qd, q.Qs, q.Qb};
        };
        const double s0 = -b.Vbs, g0 = b.Vgs + s0, d0 = b.Vds + s0;
        for (int y = 0; y < 3; ++y) {
            const double dg = y == 0 ? h : 0, dd = y == 1 ? h : 0, ds = y == 2 ? h : 0;
            const std::vector<double> hi = charges(g0 + dg, d0 + dd, s0 + ds), lo = charges(g0 - dg, d0 - dd, s0 - ds);
            for (int x = 0; x < 4; ++x)
                EXPECT_NEAR(rows[x][y], (hi[x] - lo[x]) / (2 * h), 1e-5 * C) << "row " << x << " column " << y;
        }
    }
}

// The smoothed model without a body factor (Gamma = 0 divides by Gamma^2)
// stays finite over a sweep through every region and both modes.
TEST(MOSFET, SmoothCapacitancesStayFiniteWithoutBodyFactor)
{
    std::vector<TestParam> p = card(1.0, 0.0, 0.0);
    p.push_back(real(1024, "Tox", 1e-8));
    p.push_back(integer(1214, "Capmod", 2));
    MosBench n(p, kGeometry);
    const Records r = records_of(n);
    for (double Vgs = -2.0; Vgs <= 4.0; Vgs += 0.05)
        for (double Vds : {-2.0, -0.05, 0.0, 0.05, 0.15, 2.0}) {
            const mosfet::MosPoint q = mosfet::evaluate_mosfet(Vds, Vgs, -0.5, r.j, r.m, 15);
            for (double v : {q.Cgsm, q.Cgdm, q.Cgbm, q.dCgsm[0], q.dCgsm[1], q.dCgsm[2], q.dCgdm[2], q.dCgbm[1]})
                ASSERT_TRUE(std::isfinite(v)) << "Vgs " << Vgs << " Vds " << Vds;
            EXPECT_GE(q.Cgsm, -1e-20);
            EXPECT_LE(q.Cgsm, 0.67 * r.j->CoxTotal);
        }
}

// The AC stamp of the charge matrix is not reciprocal: in saturation the
// drain charge follows the gate (Cdgb = -4/15 C) while the gate charge does
// not depend on the drain (Cgdb = 0).
TEST(MOSFET, ChargeMatrixAcStampIsNotReciprocal)
{
    std::vector<TestParam> p = card(1.0, 0.0, 0.0);
    p.push_back(real(1024, "Tox", 1e-8));
    p.push_back(integer(1214, "Capmod", 3));
    MosBench n(p, kGeometry);
    const double C = records_of(n).j->CoxTotal, omega = 1e9;
    n.c.solution[1] = 3.0;
    n.c.solution[2] = 2.0;
    n.c.solution[3] = 0.0;
    gMOSFETDescriptor.analysisTable->OpPoint(n.model);
    n.c.load_ac(omega);
    EXPECT_NEAR(n.c.at(2, 1).imag(), 0.0, 1e-9 * omega * C);
    EXPECT_NEAR(n.c.at(1, 2).imag(), -4.0 / 15.0 * omega * C, 1e-9 * omega * C);
    EXPECT_NEAR(n.c.at(2, 2).imag(), 2.0 / 3.0 * omega * C, 1e-9 * omega * C);
}

// Transient states: a Meyer model takes its two junction charges and three
// dv/dt slots, a charge-matrix model four terminal charges and none.
TEST(MOSFET, TransientStateSlots)
{
    struct Case {
        int capmod, charges, rates;
    } cases[] = {{1, 2, 3}, {3, 4, 0}};
    for (const Case &k : cases) {
        std::vector<TestParam> p = card(1.0, 0.0, 0.0);
        p.push_back(integer(1214, "Capmod", k.capmod));
        MosBench n(p, kGeometry);
        Tran2Data tran{};
        tran.n_charge_states = 5;
        tran.n_v_states = 7;
        ASSERT_EQ(mosfet::MOSFETTranDescriptor.SetUp(n.model, &tran), 0);
        const auto *j = static_cast<const mosfet::MosInstance *>(n.mos->instance_data);
        EXPECT_EQ(j->tranState, 5);
        EXPECT_EQ(j->tranRateState, 7);
        EXPECT_EQ(tran.n_charge_states, 5 + k.charges) << k.capmod;
        EXPECT_EQ(tran.n_v_states, 7 + k.rates) << k.capmod;
    }
}

namespace {

// A transient context over a bench's vectors: backward Euler with a 0.1 ns
// step at t = 1 ns, past the first point, bypass on with 1e-3 relative and
// 1e-6 V / 1e-12 A absolute tolerances.
struct BypassContext {
    Tran2Data tran{};
    std::vector<std::vector<double>> q = std::vector<std::vector<double>>(kTranHistory, std::vector<double>(4));
    std::vector<std::vector<double>> v = std::vector<std::vector<double>>(kTranHistory, std::vector<double>(3));
    std::vector<double> iq0 = std::vector<double>(4), iq1 = std::vector<double>(4), dv0 = std::vector<double>(3),
                        dv1 = std::vector<double>(3);
    explicit BypassContext(MosBench &n)
    {
        for (int k = 0; k < kTranHistory; ++k)
            tran.q[k] = q[k].data(), tran.v[k] = v[k].data();
        tran.iq0 = iq0.data(), tran.iq1 = iq1.data(), tran.dv0 = dv0.data(), tran.dv1 = dv1.data();
        tran.x = n.c.solution.data();
        tran.rhs = n.c.rhs.data();
        tran.abs_rhs = n.c.scale.data();
        tran.order = 1;
        tran.time = 1e-9;
        tran.step = tran.step_hist[0] = 1e-10;
        compute_integration_coef(&tran);
        tran.load_matrix = 1;
        tran.DeviceBypass = 1;
        tran.v_reltol = tran.i_reltol = 1e-3;
        tran.v_abstol = 1e-6;
        tran.i_abstol = 1e-12;
        mosfet::MOSFETTranDescriptor.SetUp(n.model, &tran);
    }
    // One load at the bench's solution; the drain row of the right-hand side.
    double load(MosBench &n, int iteration)
    {
        tran.iteration = iteration;
        std::fill(n.c.rhs.begin(), n.c.rhs.end(), 0.0);
        std::fill(n.c.scale.begin(), n.c.scale.end(), 0.0);
        mosfet::MOSFETTranDescriptor.Load(n.model, &tran);
        return n.c.rhs[1];
    }
};

} // namespace

// Bypass at a later iteration of a time point: unmoved voltages reuse the
// stored evaluation; a gate step that passes the voltage test but moves the
// predicted current (gm dVgs = 1e-3 x 1e-3 = 1 uA, above 1e-3 x 0.5 mA) is
// evaluated again, in either polarity; a small one (10 nA) is bypassed with
// the first-order current, within gm/2 dVgs^2 of the device's own.
TEST(MOSFET, TransientBypassFollowsThePredictedCurrent)
{
    struct Case {
        const char *what;
        bool pmos;
        double dVg;
        bool bypassed;
    } cases[] = {
        {"unmoved", false, 0.0, true},
        {"gate moved", false, 1e-3, false},
        {"P-type gate moved", true, -1e-3, false},
        {"small gate step", false, 1e-5, true},
        {"P-type unmoved", true, 0.0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const double s = k.pmos ? -1.0 : 1.0;
        MosBench n(card(s * 1.0, 0.0, 0.0, k.pmos), kGeometry);
        BypassContext context(n);
        n.c.solution[1] = s * 3.0, n.c.solution[2] = s * 2.0, n.c.solution[3] = 0.0;
        context.load(n, 1);
        EXPECT_EQ(context.tran.bypassed, 0);
        context.load(n, 2);
        EXPECT_EQ(context.tran.bypassed, 1) << "the same voltages at the next iteration";
        n.c.solution[2] += k.dVg;
        const double rhs = context.load(n, 3);
        EXPECT_EQ(context.tran.bypassed, k.bypassed ? 2 : 1);
        // Saturation, B = 1 mA/V^2: the drain row carries -Ids (plus the
        // reverse junction's pico-amperes).
        const double Vov = 1.0 + s * k.dVg;
        EXPECT_NEAR(rhs, -s * 0.5e-3 * Vov * Vov, 1e-10);
    }
}

// The transient load stamps the series resistances of an instance that has
// them, at the initial point and at a time step alike: Rd = 50 from the
// drain 1 to D' 4 and Rs = 100 from S' 5 to the grounded source. The outer
// drain row holds the resistor alone: (V(D') - V(D))/Rd in the right-hand
// side, 1/Rd on the diagonal and -1/Rd toward D'.
TEST(MOSFET, TransientLoadStampsTheSeriesResistances)
{
    const double Rd = 50, Rs = 100;
    std::vector<TestParam> p = card(1.0, 0.0, 0.0);
    p.push_back(real(1009, "Rd", Rd));
    p.push_back(real(1010, "Rs", Rs));
    for (double time : {0.0, 1e-9}) {
        SCOPED_TRACE(time);
        MosBench n(p, kGeometry);
        ASSERT_EQ(n.c.unknowns, 5);
        BypassContext context(n);
        context.tran.time = time;
        n.c.solution[1] = 3.0, n.c.solution[2] = 2.0, n.c.solution[4] = 2.9, n.c.solution[5] = 0.05;
        spClear(n.c.data().Matrix);
        context.load(n, 1);
        EXPECT_DOUBLE_EQ(n.c.rhs[1], (2.9 - 3.0) / Rd);
        EXPECT_DOUBLE_EQ(n.c.scale[1], std::fabs(2.9 - 3.0) / Rd);
        EXPECT_DOUBLE_EQ(n.c.at(1, 1).real(), 1 / Rd);
        EXPECT_DOUBLE_EQ(n.c.at(1, 4).real(), -1 / Rd);
        EXPECT_DOUBLE_EQ(n.c.at(4, 1).real(), -1 / Rd);
        // S' toward the source on ground: its row takes 1/Rs beside the
        // channel's and junctions' conductances.
        EXPECT_GE(n.c.at(5, 5).real(), 1 / Rs);
    }
}

// The initial transient point (t = 0) loads the channel and the junctions
// alone, no charge being integrated yet, with each current's magnitude in
// the scale of both its nodes (the drain row's scale |Ids| + |Ibd|, not the
// DC load's |Ibd - Ids|, which a forward-biased drain junction tells
// apart): the square law in saturation, linear and inverse mode, in either
// polarity, of level 1 with and without body effect and of level 2 with its
// own terms off.
TEST(MOSFET, TransientInitialPointLoadsTheSquareLaw)
{
    const double B = 1e-3, Phi = 0.6, Vto = 1.0;
    struct Level {
        int level;
        double Lambda, Gamma;
    } levels[] = {{1, 0.02, 0.5}, {1, 0.02, 0.0}, {2, 0.0, 0.0}};
    const LawCase cases[] = {{"saturation", 2.0, 3.0, -1.0},
                             {"linear", 3.0, 0.5, -0.5},
                             {"inverse linear", 2.0, -0.4, -1.0},
                             {"cut-off", 0.5, 3.0, 0.0},
                             {"forward drain junction", 3.0, 0.05, 0.45}};
    for (const Level &l : levels)
        for (bool pmos : {false, true}) {
            const double s = pmos ? -1.0 : 1.0;
            std::vector<TestParam> p = card(s * Vto, l.Lambda, l.Gamma, pmos);
            p.push_back(integer(1003, "Idsmod", l.level));
            MosBench n(p, kGeometry);
            Tran2Data tran{};
            tran.x = n.c.solution.data();
            tran.rhs = n.c.rhs.data();
            tran.abs_rhs = n.c.scale.data();
            tran.load_matrix = 1;
            ASSERT_EQ(mosfet::MOSFETTranDescriptor.SetUp(n.model, &tran), 0);
            for (const LawCase &k : cases) {
                // Above zero bulk bias level 1 continues its body term as
                // the tangent, which the square law here does not.
                if (k.Vbs > 0 && (l.level != 1 || l.Gamma != 0))
                    continue;
                SCOPED_TRACE(std::string(k.what) + " level " + std::to_string(l.level) + (pmos ? " PMOS" : ""));
                // Twice, as Newton iterations at one bias: the forward drain
                // junction's first step out of reverse bias is limited (the
                // load moves the drain), the second is not.
                double before[3];
                for (int pass = 0; pass < 2; ++pass) {
                    n.c.solution[1] = s * k.Vds, n.c.solution[2] = s * k.Vgs, n.c.solution[3] = s * k.Vbs;
                    std::fill(n.c.rhs.begin(), n.c.rhs.end(), 0.0);
                    std::fill(n.c.scale.begin(), n.c.scale.end(), 0.0);
                    for (int c = 0; c < 3; ++c)
                        before[c] = n.c.at(1, c + 1).real();
                    ASSERT_EQ(mosfet::MOSFETTranDescriptor.Load(n.model, &tran), 0);
                }
                EXPECT_EQ(n.c.solution[1], s * k.Vds);
                const bool inverse = k.Vds < 0;
                const Channel ch = inverse ? square_law(k.Vgs - k.Vds, -k.Vds, k.Vbs - k.Vds, Vto, B, l.Lambda,
                                                        l.Gamma, Phi)
                                           : square_law(k.Vgs, k.Vds, k.Vbs, Vto, B, l.Lambda, l.Gamma, Phi);
                const Junction bd = bulk_junction(k.Vbs - k.Vds);
                const double Ids = inverse ? -ch.I : ch.I;
                // Drain row against drain, gate and bulk (source grounded).
                const double dVd = (inverse ? ch.gds + ch.gm + ch.gmbs : ch.gds) + bd.G;
                const double dVg = inverse ? -ch.gm : ch.gm, dVb = (inverse ? -ch.gmbs : ch.gmbs) - bd.G;
                EXPECT_NEAR(-n.c.rhs[1], s * (Ids - bd.I), 1e-12 + 1e-9 * std::fabs(Ids));
                EXPECT_NEAR(n.c.scale[1], std::fabs(Ids) + std::fabs(bd.I), 1e-12 + 1e-9 * std::fabs(Ids));
                EXPECT_NEAR(n.c.at(1, 1).real() - before[0], dVd, 1e-15 + 1e-9 * std::fabs(dVd));
                EXPECT_NEAR(n.c.at(1, 2).real() - before[1], dVg, 1e-15 + 1e-9 * std::fabs(dVg));
                EXPECT_NEAR(n.c.at(1, 3).real() - before[2], dVb, 1e-15 + 1e-9 * std::fabs(dVb));
            }
        }
}

namespace {

// Central differences of the channel current against the kernel's gm, gds
// and gmbs (device frame, normal mode) at one bias.
void expect_consistent_conductances(const Records &r, double Vgs, double Vds, double Vbs)
{
    const double h = 1e-6;
    auto current = [&](double g, double d, double b) { return mosfet::evaluate_mosfet(d, g, b, r.j, r.m, 3).Ids; };
    const mosfet::MosPoint p = mosfet::evaluate_mosfet(Vds, Vgs, Vbs, r.j, r.m, 3);
    const double scale = 1e-5 * (std::fabs(p.Gm) + std::fabs(p.Gds) + std::fabs(p.Gmbs)) + 1e-12;
    EXPECT_NEAR(p.Gm, (current(Vgs + h, Vds, Vbs) - current(Vgs - h, Vds, Vbs)) / (2 * h), scale) << "gm";
    EXPECT_NEAR(p.Gds, (current(Vgs, Vds + h, Vbs) - current(Vgs, Vds - h, Vbs)) / (2 * h), scale) << "gds";
    EXPECT_NEAR(p.Gmbs, (current(Vgs, Vds, Vbs + h) - current(Vgs, Vds, Vbs - h)) / (2 * h), scale) << "gmbs";
}

std::vector<TestParam> level_card(int level, std::vector<TestParam> extra)
{
    std::vector<TestParam> p = card(1.0, 0.0, 0.0);
    p.push_back(integer(1003, "Idsmod", level));
    for (const TestParam &e : extra)
        p.push_back(e);
    return p;
}

} // namespace

// Levels 2 and 3 with their extra terms off (no body factor, no mobility
// degradation, no velocity saturation, no feedback or narrow-width term,
// no channel-length modulation) are the square law of level 1.
TEST(MOSFET, LevelsTwoAndThreeReduceToTheSquareLaw)
{
    const double B = 1e-3;
    struct Case {
        const char *what;
        double Vgs, Vds, Vbs;
    } cases[] = {{"saturation", 2.0, 3.0, 0.0},
                 {"linear", 3.0, 0.5, 0.0},
                 {"cut-off", 0.5, 3.0, 0.0},
                 {"inverse linear", 2.0, -0.4, -0.4},
                 {"inverse saturation", 0.5, -3.0, -3.0}};
    for (int level : {2, 3}) {
        MosBench n(level_card(level, {}), kGeometry);
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.what) + " level " + std::to_string(level));
            const auto got = n.at(k.Vgs, k.Vds, k.Vbs);
            const Junction bd = bulk_junction(k.Vbs - k.Vds);
            const Channel ch = k.Vds >= 0 ? square_law(k.Vgs, k.Vds, k.Vbs, 1.0, B, 0.0, 0.0, 0.6)
                                          : square_law(k.Vgs - k.Vds, -k.Vds, k.Vbs - k.Vds, 1.0, B, 0.0, 0.0, 0.6);
            const double Id = (k.Vds >= 0 ? ch.I : -ch.I) - bd.I;
            const double dVg = k.Vds >= 0 ? ch.gm : -ch.gm;
            EXPECT_NEAR(got.Id, Id, 1e-12 + 1e-9 * std::fabs(Id));
            EXPECT_NEAR(got.dVg, dVg, 1e-15 + 1e-9 * std::fabs(dVg));
        }
    }
}

// Level 3's bulk-charge factor fb = Gamma/(4 sqrt(Phi - Vbs)), the static
// feedback eta = Eta 8.15e-22/(Cox L^3) lowering the threshold with Vds and
// the mobility factor 1/(1 + Theta (Vgs - Vth)):
// I = B/(1 + Theta Vgst) (Vgst - (1 + fb) Vds/2) Vds below Vdsat = Vgst/(1 + fb),
// B/(1 + Theta Vgst) Vgst^2/(2 (1 + fb)) above it.
// Level 2's bulk-charge law with Lambda (no doping, so no derived length
// modulation): I = B [(Vgs - Vbi - Vds/2) Vds - 2/3 Gamma ((Vds + Phi - Vbs)^1.5 -
// (Phi - Vbs)^1.5)] / (1 - Lambda Vds), with Vds clamped at the Grove-Frohman
// Vdsat = Vgs - Vbi + Gamma^2/2 (1 - sqrt(1 + 4 (Vgs - Vbi + Phi - Vbs)/Gamma^2)).
TEST(MOSFET, LevelsTwoAndThreeBulkChargeLaws)
{
    const double B = 1e-3, Gamma = 0.5, Phi = 0.6, Vbi = 1.0 - Gamma * std::sqrt(Phi);
    const double Theta = 0.1, Cox = 3.45314379969e-11 / 1e-7, L = 1e-6, eta = 0.05 * 8.15e-22 / (Cox * L * L * L);
    const double Lambda = 0.05;
    struct Case {
        double Vgs, Vds, Vbs;
    } cases[] = {{3.0, 0.5, 0.0}, {3.0, 0.4, -1.0}, {2.0, 3.0, 0.0}, {2.5, 4.0, -2.0}};
    auto trace = [](const Case &k) {
        return "Vgs " + std::to_string(k.Vgs) + " Vds " + std::to_string(k.Vds) + " Vbs " + std::to_string(k.Vbs);
    };
    {
        MosBench three(
            level_card(3, {real(1006, "Gamma", Gamma), real(1040, "Theta", Theta), real(1041, "Eta", 0.05)}),
            kGeometry);
        for (const Case &k : cases) {
            SCOPED_TRACE("level 3 at " + trace(k));
            const double root = std::sqrt(Phi - k.Vbs), fb = Gamma / (4 * root);
            const double vgst = k.Vgs - (Vbi + Gamma * root - eta * k.Vds);
            const double vdsat = vgst / (1 + fb), vdsx = std::min(k.Vds, vdsat);
            const double I = B / (1 + Theta * vgst) * (vgst - (1 + fb) * vdsx / 2) * vdsx;
            EXPECT_NEAR(three.at(k.Vgs, k.Vds, k.Vbs).Id, I - bulk_junction(k.Vbs - k.Vds).I, 1e-9 * I);
        }
    }
    std::vector<TestParam> two_card = level_card(2, {real(1006, "Gamma", Gamma)});
    two_card[2] = real(1008, "Lambda", Lambda);
    MosBench two(two_card, kGeometry);
    for (const Case &k : cases) {
        SCOPED_TRACE("level 2 at " + trace(k));
        const double u = Phi - k.Vbs, v = k.Vgs - Vbi;
        const double vdsat = v + Gamma * Gamma / 2 * (1 - std::sqrt(1 + 4 * (v + u) / (Gamma * Gamma)));
        const double x = std::min(k.Vds, vdsat);
        const double I = B * ((v - x / 2) * x - 2.0 / 3.0 * Gamma * (std::pow(x + u, 1.5) - std::pow(u, 1.5))) /
                         (1 - Lambda * k.Vds);
        EXPECT_NEAR(two.at(k.Vgs, k.Vds, k.Vbs).Id, I - bulk_junction(k.Vbs - k.Vds).I, 1e-9 * I);
    }
}

// The conductances that levels 2 and 3 return are the derivatives of their
// currents, with the body factor, mobility degradation, velocity saturation,
// narrow-width term, fast surface states (weak inversion) and channel-length
// modulation switched on.
TEST(MOSFET, LevelsTwoAndThreeConductancesAreDerivatives)
{
    // Beyond Vdsat the published level-3 conductances under velocity
    // saturation leave out the current's change through Vdsat; that card is
    // checked below it.
    struct Card {
        const char *what;
        std::vector<TestParam> params;
        bool beyond_vdsat = true;
    } cards[] = {
        {"level 3 long channel",
         level_card(3, {real(1006, "Gamma", 0.5), real(1040, "Theta", 0.1), real(1041, "Eta", 0.5),
                        real(1039, "Delta", 0.5), real(1025, "Nsub", 1e16), real(1029, "Xj", 3e-7)})},
        {"level 3 velocity saturation",
         level_card(3, {real(1006, "Gamma", 0.5), real(1040, "Theta", 0.1), real(1034, "Vmax", 1e5),
                        real(1025, "Nsub", 1e16)}),
         false},
        {"level 3 weak inversion", level_card(3, {real(1006, "Gamma", 0.5), real(1027, "Nfs", 1e11)})},
        {"level 3 static feedback", level_card(3, {real(1006, "Gamma", 0.4), real(1041, "Eta", 0.02),
                                                  real(1040, "Theta", 0.05), real(1024, "Tox", 2e-8)})},
        {"level 3 feedback and length modulation",
         level_card(3, {real(1006, "Gamma", 0.4), real(1041, "Eta", 0.02), real(1040, "Theta", 0.05),
                        real(1024, "Tox", 2e-8), real(1025, "Nsub", 1e16)})},
        {"level 2 bulk charge", level_card(2, {real(1006, "Gamma", 0.5), real(1039, "Delta", 0.5)})},
        {"level 2 mobility and Lambda",
         level_card(2, {real(1006, "Gamma", 0.5), real(1033, "Uexp", 0.2), real(1024, "Tox", 2e-8)})},
        {"level 2 weak inversion", level_card(2, {real(1006, "Gamma", 0.5), real(1027, "Nfs", 1e11)})},
    };
    struct Bias {
        double Vgs, Vds, Vbs;
    } biases[] = {{3.0, 0.3, 0.0}, {3.0, 0.6, -1.0}, {2.0, 3.0, 0.0}, {2.5, 4.0, -2.0}, {1.05, 2.0, 0.0}};
    for (const Card &c : cards) {
        MosBench n(c.params, kGeometry);
        const Records r = records_of(n);
        for (const Bias &b : biases) {
            if (!c.beyond_vdsat && b.Vds > 1.0)
                continue;
            SCOPED_TRACE(std::string(c.what) + " at Vgs " + std::to_string(b.Vgs) + " Vds " + std::to_string(b.Vds) +
                         " Vbs " + std::to_string(b.Vbs));
            expect_consistent_conductances(r, b.Vgs, b.Vds, b.Vbs);
        }
    }
}

// The charge partition of levels 2 and 3 (Capmod 1, Xpart <= 0.5): the drain
// takes the share Xpart of the channel charge in saturation and one half at
// Vds = 0 (so nothing jumps where drain and source trade places), linear in
// Vds/Vdsat between; the twelve derivatives are those of the charges.
TEST(MOSFET, ChargePartitionOfLevelsTwoAndThree)
{
    const double W = 1e-5, gso = 2e-10 * W, gdo = 3e-10 * W, h = 1e-6;
    const Bias biases[] = {{"linear", 3.0, 0.5, -1.0},        {"saturation", 2.0, 3.0, -1.0},
                           {"depletion", 0.5, 1.0, 0.0},      {"accumulation", -1.0, 1.0, 0.0},
                           {"inverse linear", 2.5, -0.5, -1.5}};
    for (int level : {2, 3})
        for (double xpart : {0.0, 0.5}) {
            std::vector<TestParam> p = charge_card(1);
            p.push_back(integer(1003, "Idsmod", level));
            p.push_back(real(1044, "Xpart", xpart));
            MosBench n(p, kGeometry);
            const Records r = records_of(n);
            const double C = r.j->CoxTotal;
            for (const Bias &b : biases) {
                SCOPED_TRACE(std::string(b.what) + " level " + std::to_string(level) + " Xpart " +
                             std::to_string(xpart));
                const mosfet::MosPoint q = mosfet::evaluate_mosfet(b.Vds, b.Vgs, b.Vbs, r.j, r.m, 15);
                const double Vgd = b.Vgs - b.Vds;
                const double Qd = q.Qd + gdo * Vgd, Qs = q.Qs + gso * b.Vgs; // channel shares
                // Xpart in saturation, one half at Vds = 0, linear in Vds/Vdsat between.
                const double share = b.Vds >= q.Vdsat ? xpart : 0.5 + (xpart - 0.5) * b.Vds / q.Vdsat;
                if (b.Vds >= 0.0) {
                    EXPECT_NEAR(Qd, share * (Qd + Qs), 1e-9 * C);
                }
                // No jump where drain and source trade places.
                const mosfet::MosPoint above = mosfet::evaluate_mosfet(1e-9, b.Vgs, b.Vbs, r.j, r.m, 15);
                const mosfet::MosPoint below = mosfet::evaluate_mosfet(-1e-9, b.Vgs, b.Vbs, r.j, r.m, 15);
                EXPECT_NEAR(above.Qd, below.Qd, 1e-6 * C);
                EXPECT_NEAR(above.Qs, below.Qs, 1e-6 * C);
                auto charges = [&](double g, double d, double s) {
                    const mosfet::MosPoint x = mosfet::evaluate_mosfet(d - s, g - s, -s, r.j, r.m, 15);
                    return std::vector<double>{x.Qg, x.Qd, x.Qs, x.Qb};
                };
                const double rows[4][3] = {{q.Cggb, q.Cgdb, q.Cgsb},
                                           {q.Cdgb, q.Cddb, q.Cdsb},
                                           {q.Csgb, q.Csdb, q.Cssb},
                                           {q.Cbgb, q.Cbdb, q.Cbsb}};
                const double s0 = -b.Vbs, g0 = b.Vgs + s0, d0 = b.Vds + s0;
                for (int y = 0; y < 3; ++y) {
                    const double dg = y == 0 ? h : 0, dd = y == 1 ? h : 0, ds = y == 2 ? h : 0;
                    const std::vector<double> hi = charges(g0 + dg, d0 + dd, s0 + ds),
                                              lo = charges(g0 - dg, d0 - dd, s0 - ds);
                    for (int x = 0; x < 4; ++x)
                        EXPECT_NEAR(rows[x][y], (hi[x] - lo[x]) / (2 * h), 1e-4 * C) << "row " << x << " column " << y;
                }
            }
        }
}

// NMOD's conductances are the derivatives of its current everywhere: weak,
// moderate and strong inversion, below and beyond the saturation voltage,
// with the second body factor, body-dependent mobility, gate-dependent
// length modulation, velocity saturation and fast surface states.
TEST(MOSFET, NmodConductancesAreDerivatives)
{
    struct Card {
        const char *what;
        std::vector<TestParam> params;
    } cards[] = {
        {"plain", level_card(6, {real(1006, "Gamma", 0.5)})},
        {"every term",
         level_card(6, {real(1006, "Gamma", 0.5), real(1186, "Gamma2", 0.05), real(1215, "Zeta", 0.1),
                        real(1216, "Kappag", 0.5), real(1040, "Theta", 0.1), real(1041, "Eta", 0.05),
                        real(1025, "Nsub", 1e16), real(1029, "Xj", 3e-7), real(1027, "Nfs", 1e11)})},
        {"velocity saturation",
         level_card(6, {real(1006, "Gamma", 0.5), real(1034, "Vmax", 1e5), real(1025, "Nsub", 1e16)})},
    };
    struct Bias {
        double Vgs, Vds, Vbs;
    } biases[] = {{3.0, 0.3, 0.0}, {3.0, 0.6, -1.0}, {2.0, 3.0, 0.0},  {2.5, 4.0, -2.0},
                  {1.1, 2.0, 0.0}, {0.9, 1.0, -0.5}, {0.5, 0.05, 0.0}, {1.5, 0.3, 0.2}};
    for (const Card &c : cards) {
        MosBench n(c.params, kGeometry);
        const Records r = records_of(n);
        for (const Bias &b : biases) {
            SCOPED_TRACE(std::string(c.what) + " at Vgs " + std::to_string(b.Vgs) + " Vds " + std::to_string(b.Vds) +
                         " Vbs " + std::to_string(b.Vbs));
            expect_consistent_conductances(r, b.Vgs, b.Vds, b.Vbs);
        }
    }
}

// NMOD with Vto = 1 V and no body factor, against its closed form: the
// overdrive Vgst = Vt ln(1 + exp((Vgs - 1)/Vt)), the saturation voltage equal
// to it, the floors V1 = V2 = Vt (1 + ln(1 + exp((Vgst - Vt)/Vt))) (Xmu = 1),
// smooth minima m(V, S) = V/(1 + (V/S)^10)^0.1, and
// I = B (Vgst - m(Vds, Vgst)/2) m(Vds, V2): in strong inversion the square
// law with a rounded corner, ten Vt below threshold an exponential tail.
TEST(MOSFET, NmodClosedForm)
{
    const double B = 1e-3;
    MosBench n(level_card(6, {}), kGeometry);
    const Records r = records_of(n);
    auto smooth_min = [](double V, double S) { return V / std::pow(1 + std::pow(V / S, 10), 0.1); };
    struct Case {
        double Vgs, Vds;
    } cases[] = {{3.0, 4.0}, {3.0, 0.5}, {2.0, 1.0}, {1.0 - 10 * kVt, 1.0}, {1.0, 0.02}};
    for (const Case &k : cases) {
        SCOPED_TRACE("Vgs " + std::to_string(k.Vgs) + " Vds " + std::to_string(k.Vds));
        const double vgst = kVt * std::log1p(std::exp((k.Vgs - 1.0) / kVt));
        const double V2 = kVt * (1 + std::log1p(std::exp((vgst - kVt) / kVt)));
        const double I = B * (vgst - smooth_min(k.Vds, vgst) / 2) * smooth_min(k.Vds, V2);
        const mosfet::MosPoint p = mosfet::evaluate_mosfet(k.Vds, k.Vgs, 0.0, r.j, r.m, 3);
        EXPECT_NEAR(p.Ids, I, 1e-9 * I);
        EXPECT_GT(p.Ids, 0.0);
    }
    EXPECT_EQ(mosfet::evaluate_mosfet(0.0, 3.0, 0.0, r.j, r.m, 3).Ids, 0.0);
}

// A parameter step is undone bit for bit: the instance's and the model's
// derived values after a sensitivity are those before it, for model and
// instance parameters, a series resistance and the sheet resistance's squares.
TEST(MOSFET, SensitivityStepsAreUndoneBitForBit)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    std::vector<TestParam> p = card(1.0, 0.02, 0.5);
    p.insert(p.end(), {real(1009, "Rd", 50), real(1018, "Rsh", 20), real(1024, "Tox", 2e-8)});
    MosBench n(p, kGeometry);
    n.c.solution[1] = 3.0, n.c.solution[2] = 2.0, n.c.solution[3] = 0.0;
    const Records r = records_of(n);
    auto derived = [&] {
        return std::vector<double>{r.j->DrainConductance, r.j->SourceConductance, r.j->Beta, r.j->Leff, r.j->WeffM,
                                   r.j->CoxTotal, r.j->DrainIsat, r.m->Vbi, r.m->Cox, r.m->Kp, r.j->TempRec->VbiT};
    };
    const std::vector<double> before = derived();
    struct Case {
        int id;
        bool instance;
    } cases[] = {{1004, false}, {1009, false}, {1018, false}, {1024, false}, {2, true}, {8, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        FakeId fake{DeviceIdView{k.instance ? n.mos : nullptr, n.model, k.id, 0, nullptr}};
        ip_pvalue one{};
        one.type = SYM_REAL;
        one.value.r = 1.0;
        EXPECT_EQ(gMOSFETDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&fake), 1, &one), 0);
        EXPECT_EQ(derived(), before);
    }
    gDeviceServices = kept;
}

// What a parameter reaches: a model parameter, named through the model or
// through one of its instances, moves the currents of every instance of the
// model; an instance parameter those of its own instance alone. Two equal
// instances at equal biases take equal bits from a model parameter.
TEST(MOSFET, SensitivityParametersReachTheirInstances)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    DeviceCircuit c{4};
    ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", card(1.0, 0.02, 0.5));
    InstKnot *m1 = c.add(&gMOSFETDescriptor, "m1", {1, 2, 0, 0}, kGeometry, model);
    ASSERT_NE(m1, nullptr) << c.error();
    ASSERT_NE(c.add(&gMOSFETDescriptor, "m2", {3, 2, 0, 0}, kGeometry, model), nullptr) << c.error();
    c.set_up();
    c.solution.assign(c.solution.size(), 0.0);
    c.solution[1] = c.solution[3] = 3.0, c.solution[2] = 2.0;
    struct Case {
        const char *what;
        InstKnot *instance;
        int id;
        bool both;
    } cases[] = {{"Kp through the model", nullptr, 1005, true},
                 {"Kp through m1", m1, 1005, true},
                 {"Width of m1", m1, 2, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        FakeId fake{DeviceIdView{k.instance, model, k.id, 0, nullptr}};
        ip_pvalue one{};
        one.type = SYM_REAL;
        one.value.r = 1.0;
        EXPECT_EQ(gMOSFETDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&fake), 1, &one), 0);
        EXPECT_NE(c.rhs[1], 0.0);
        if (k.both)
            EXPECT_EQ(c.rhs[3], c.rhs[1]);
        else
            EXPECT_EQ(c.rhs[3], 0.0);
    }
    gDeviceServices = kept;
}

// A step on a parameter that was not given neither switches it on nor
// leaves anything behind: a level-1 Tox (no oxide capacitance without it)
// and an absent gate resistance give no contribution, and the model keeps
// its values and given marks.
TEST(MOSFET, SensitivityStepsOnParametersNotGivenLeaveNoTrace)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    MosBench n(card(1.0, 0.02, 0.5), kGeometry);
    n.c.solution[1] = 3.0, n.c.solution[2] = 2.0, n.c.solution[3] = 0.0;
    const Records r = records_of(n);
    for (int id : {1024, 1502}) { // Tox, Rg
        SCOPED_TRACE(id);
        std::fill(n.c.rhs.begin(), n.c.rhs.end(), 0.0);
        FakeId fake{DeviceIdView{nullptr, n.model, id, 0, nullptr}};
        ip_pvalue one{};
        one.type = SYM_REAL;
        one.value.r = 1.0;
        EXPECT_EQ(gMOSFETDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&fake), 1, &one), 0);
        for (double v : n.c.rhs)
            EXPECT_EQ(v, 0.0);
        EXPECT_FALSE(r.m->ToxGiven);
        EXPECT_FALSE(r.m->RgGiven);
        EXPECT_EQ(r.m->Cox, 0.0);
        EXPECT_EQ(r.m->Tox, 1e-7);
    }
    gDeviceServices = kept;
}

#include "junction_sensitivity.h"

namespace {

// DC and AC sensitivities (the parameter term plus the operating-point term)
// against central differences of the DC and AC solutions: 10 V through
// 1 kOhm to the drain and 2 V at the gate, both with AC drives, at 100 MHz,
// with Rd, Rs, a bulk-drain capacitance, overlaps and the oxide capacitance;
// the Meyer model (Capmod 1) and the charge matrix (Capmod 3), level 1 and
// level 3.
TEST(MOSFET, DcAndAcSensitivitiesMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
        bool instance, sheet = false;
    } cases[] = {{1004, "Vto", 1.0, false},    {1005, "Kp", 1e-4, false},     {1006, "Gamma", 0.5, false},
                 {1008, "Lambda", 0.02, false}, {1009, "Rd", 30, false},      {1010, "Rs", 50, false},
                 {1015, "Cgso", 2e-10, false}, {1011, "Cbd", 1e-13, false},  {1024, "Tox", 2e-8, false},
                 {2, "W", 1e-5, true},         {1, "L", 1e-6, true},         {7, "Nrd", 2.0, true, true}};
    for (int level : {1, 3})
        for (int capmod : {1, 3})
            for (const Case &p : cases) {
                SensitivityBuild build = [&](DeviceCircuit &c, double value) {
                    std::vector<TestParam> model_card = {
                        real(1004, "Vto", 1.0),  real(1005, "Kp", 1e-4),   real(1006, "Gamma", 0.5),
                        real(1008, "Lambda", 0.02), real(1009, "Rd", 30), real(1010, "Rs", 50),
                        real(1011, "Cbd", 1e-13), real(1015, "Cgso", 2e-10), real(1016, "Cgdo", 1e-10),
                        real(1024, "Tox", 2e-8),  integer(1003, "Idsmod", level), integer(1214, "Capmod", capmod)};
                    if (p.sheet) // series resistances from the sheet resistance and squares
                        model_card[4] = real(1018, "Rsh", 20), model_card[5] = real(1018, "Rsh", 20);
                    std::vector<TestParam> own = kGeometry;
                    auto &target = p.instance ? own : model_card;
                    target.erase(std::remove_if(target.begin(), target.end(),
                                                [&](const TestParam &t) { return t.id == p.id; }),
                                 target.end());
                    target.push_back(real(p.id, p.name, value));
                    return common_source_stage(c, model_card, own, p.instance, p.id);
                };
                const std::string what =
                    std::string(p.name) + " level " + std::to_string(level) + " Capmod " + std::to_string(capmod);
                expect_sensitivities(&gMOSFETDescriptor, 3, build, p.value, 2 * M_PI * 1e8, what.c_str());
            }
}

} // namespace

// Level 2's scattering-limited saturation without a body factor: the
// saturation voltage v where the channel current B (a v - v^2/2), a = Vgs - Vto,
// meets xv times its slope B (a - v), xv = Vmax L/(Uo 1e-4), that is
// v = (a + xv) - sqrt((a + xv)^2 - 2 a xv), the smaller root of the quartic;
// beyond it the current stays at its value there. Its conductances are the
// derivatives of its current below the saturation voltage.
TEST(MOSFET, LevelTwoVelocitySaturation)
{
    const double B = 1e-3, Vmax = 5e4, xv = Vmax * 1e-6 / (600 * 1e-4);
    MosBench n(level_card(2, {real(1034, "Vmax", Vmax)}), kGeometry);
    for (double Vgs : {2.0, 3.0, 4.0}) {
        SCOPED_TRACE(Vgs);
        const double a = Vgs - 1.0, v = (a + xv) - std::sqrt((a + xv) * (a + xv) - 2 * a * xv);
        const double I = B * (a * v - v * v / 2);
        // The quartic's closed form (a resolvent cubic) rounds to about 1e-7.
        EXPECT_NEAR(n.at(Vgs, 4.0, 0.0).Id, I - bulk_junction(-4.0).I, 1e-6 * I);
        expect_consistent_conductances(records_of(n), Vgs, 0.3 * v, 0.0);
    }
}

// Bypass with gate charge: at unmoved voltages the bypassed load repeats
// the evaluated one exactly (currents, integrated charges or Meyer gate
// currents); after a small gate step its first-order charges and currents
// stay within second-order terms of a fresh evaluation, for the Meyer model
// (Capmod 1) and the charge matrix (Capmod 3).
TEST(MOSFET, TransientBypassWithGateCharge)
{
    for (int capmod : {1, 3}) {
        SCOPED_TRACE(capmod);
        std::vector<double> evaluated, bypassed, fresh;
        for (int run = 0; run < 2; ++run) {
            std::vector<TestParam> p = charge_card(capmod);
            MosBench n(p, kGeometry);
            BypassContext context(n);
            context.tran.DeviceBypass = run == 0 ? 1 : 0;
            n.c.solution[1] = 3.0, n.c.solution[2] = 2.0, n.c.solution[3] = -0.5;
            context.load(n, 1);
            if (run == 0) {
                evaluated = n.c.rhs;
                context.load(n, 2);
                EXPECT_EQ(context.tran.bypassed, 1);
                EXPECT_EQ(n.c.rhs, evaluated);
            }
            n.c.solution[2] += 1e-5;
            context.load(n, 3);
            (run == 0 ? bypassed : fresh) = n.c.rhs;
            if (run == 0) {
                EXPECT_EQ(context.tran.bypassed, 2);
            }
        }
        for (size_t k = 1; k < fresh.size(); ++k)
            EXPECT_NEAR(bypassed[k], fresh[k], 1e-12 + 1e-6 * std::fabs(fresh[k])) << "row " << k;
    }
}

namespace {

// The card and geometry of the repeat-cache tests: level 1 with Meyer's
// overlaps and oxide, and a bottom junction capacitance at the drain.
std::vector<TestParam> repeat_card()
{
    std::vector<TestParam> p = card(1.0, 0.02, 0.5);
    for (TestParam extra : {real(1015, "Cgso", 2e-10), real(1016, "Cgdo", 2e-10), real(1017, "Cgbo", 1e-10),
                            real(1024, "Tox", 2e-8), real(1019, "Cj", 1e-4)})
        p.push_back(extra);
    return p;
}
std::vector<TestParam> repeat_geometry()
{
    std::vector<TestParam> geometry = kGeometry;
    geometry.push_back(real(3, "Ad", 4e-12));
    return geometry;
}

} // namespace

// Within one Newton solve an instance whose inner voltages come back bit for
// bit the same may use its kept evaluation again. The same sequence of loads
// (a bias again, another bias and back, a load without the matrix, the
// transient's initial point and then a time step at the same voltages, a
// model change between two solves at the same bias) gives the same bits with solves marked as
// without them, where every load evaluates; and after the model change the
// new solve loads the changed channel.
TEST(MOSFET, KeptEvaluationsGiveTheSameBitsAsEvaluating)
{
    const std::vector<TestParam> p = repeat_card(), geometry = repeat_geometry();
    for (bool pmos : {false, true}) {
        SCOPED_TRACE(pmos ? "PMOS" : "NMOS");
        const double s = pmos ? -1.0 : 1.0;
        std::vector<TestParam> q = p;
        q[0] = real(1004, "Vto", s * 1.0);
        if (pmos)
            q.push_back(integer(1002, "PMOS", 1));
        auto run = [&](bool marked) {
            MosBench n(q, geometry);
            BypassContext t(n);
            t.tran.DeviceBypass = 0;
            auto *m = const_cast<mosfet::MosModel *>(n.m());
            std::vector<double> out;
            auto keep = [&] {
                for (int r = 1; r <= 3; ++r) {
                    out.push_back(n.c.rhs[r]);
                    out.push_back(n.c.scale[r]);
                    for (int c = 1; c <= 3; ++c)
                        out.push_back(n.c.at(r, c).real());
                }
            };
            auto bias = [&](double Vgs, double Vds, double Vbs) {
                n.c.solution[1] = s * Vds, n.c.solution[2] = s * Vgs, n.c.solution[3] = s * Vbs;
            };
            auto dc = [&](double Vgs, double Vds, double Vbs) {
                bias(Vgs, Vds, Vbs);
                n.c.load_dc();
                keep();
            };
            auto tran = [&](double time, double Vgs, double Vds, double Vbs) {
                bias(Vgs, Vds, Vbs);
                spClear(gCircuit->Matrix);
                t.tran.time = time;
                t.load(n, 2);
                keep();
            };
            {
                std::optional<RepeatEpochScope> solve;
                if (marked)
                    solve.emplace();
                dc(2.0, 3.0, -1.0);
                dc(2.0, 3.0, -1.0);
                dc(2.0, 0.5, -1.0);
                dc(2.0, 3.0, -1.0);
                dc(2.0, std::nextafter(3.0, 4.0), -1.0);
                dc(2.0, 3.0, -1.0);
            }
            m->Lambda = 0.05;
            {
                std::optional<RepeatEpochScope> solve;
                if (marked)
                    solve.emplace();
                dc(2.0, 3.0, -1.0);
            }
            {
                std::optional<RepeatEpochScope> solve;
                if (marked)
                    solve.emplace();
                tran(0.0, 2.0, 0.5, -0.5);
                tran(1e-9, 2.0, 0.5, -0.5);
                tran(1e-9, 2.0, 0.5, -0.5);
                tran(1e-9, 1.5, 0.5, -0.5);
            }
            return out;
        };
        const std::vector<double> evaluated = run(false), kept = run(true);
        ASSERT_EQ(evaluated.size(), kept.size());
        for (size_t k = 0; k < kept.size(); ++k)
            EXPECT_TRUE(same_bits(kept[k], evaluated[k])) << k << ": " << kept[k] << " vs " << evaluated[k];
        // The first load after the change is the saturated channel with the
        // new Lambda (seventh load, fifteen values each).
        const std::vector<double> &e = evaluated;
        const size_t last = 6 * 15;
        const Channel ch = square_law(2.0, 3.0, -1.0, 1.0, 1e-3, 0.05, 0.5, 0.6);
        const Junction bd = bulk_junction(-4.0);
        EXPECT_NEAR(-e[last], s * (ch.I - bd.I), 1e-9 * ch.I);
    }
}

// A time step's Meyer evaluation is kept under the change count: a later
// solve of the run at the same voltages (a stage that does not switch)
// takes it again, and any change between (a parameter through the modify
// entry, an initialisation) makes the next solve evaluate. Over solves at
// one bias, another and back, with a Lambda change through the modify entry
// and one written directly and followed by an initialisation (as the
// sensitivities' steps are), the loads give the bits of loads that all
// evaluate; after each change the bits of a bench made with the changed
// card, whose square-law current (Lambda 0.05, then 0.08) the first one
// must show.
TEST(MOSFET, KeptTimeStepEvaluationsServeLaterSolvesUntilAChange)
{
    const std::vector<TestParam> p = repeat_card(), geometry = repeat_geometry();
    for (bool pmos : {false, true}) {
        SCOPED_TRACE(pmos ? "PMOS" : "NMOS");
        const double s = pmos ? -1.0 : 1.0;
        auto card_with = [&](double lambda) {
            std::vector<TestParam> q = p;
            q[0] = real(1004, "Vto", s * 1.0);
            for (TestParam &t : q)
                if (t.id == 1008)
                    t = real(1008, "Lambda", lambda);
            if (pmos)
                q.push_back(integer(1002, "PMOS", 1));
            return q;
        };
        // The right-hand side, current scale and matrix among D, G, B.
        auto values = [](MosBench &n) {
            std::vector<double> out;
            for (int r = 1; r <= 3; ++r) {
                out.push_back(n.c.rhs[r]);
                out.push_back(n.c.scale[r]);
                for (int c = 1; c <= 3; ++c)
                    out.push_back(n.c.at(r, c).real());
            }
            return out;
        };
        auto step_load = [&](MosBench &n, BypassContext &t, double Vgs, double Vds, double Vbs) {
            n.c.solution[1] = s * Vds, n.c.solution[2] = s * Vgs, n.c.solution[3] = s * Vbs;
            spClear(gCircuit->Matrix);
            t.load(n, 2);
            return values(n);
        };
        // One time step's load at (2, 0.5, -0.5) on a bench of the card.
        auto fresh = [&](double lambda) {
            MosBench n(card_with(lambda), geometry);
            BypassContext t(n);
            t.tran.DeviceBypass = 0;
            RepeatEpochScope solve;
            return step_load(n, t, 2.0, 0.5, -0.5);
        };
        auto run = [&](bool marked) {
            MosBench n(card_with(0.02), geometry);
            BypassContext t(n);
            t.tran.DeviceBypass = 0;
            std::vector<std::vector<double>> out;
            auto solve = [&](std::initializer_list<double> gates) {
                std::optional<RepeatEpochScope> scope;
                if (marked)
                    scope.emplace();
                for (double Vgs : gates)
                    out.push_back(step_load(n, t, Vgs, 0.5, -0.5));
            };
            solve({2.0});
            solve({2.0, 1.5, 2.0});
            ip_pvalue lambda{};
            lambda.type = SYM_REAL;
            lambda.value.r = 0.05;
            EXPECT_EQ(device_modify(n.mos, 1008, nullptr, 0, &lambda), 0);
            solve({2.0});
            const_cast<mosfet::MosModel *>(n.m())->Lambda = 0.08;
            mosfet::InitializeMOSFETs(n.model, 1, 0);
            solve({2.0, 2.0});
            return out;
        };
        const auto evaluated = run(false), kept = run(true);
        ASSERT_EQ(evaluated.size(), kept.size());
        for (size_t l = 0; l < kept.size(); ++l)
            for (size_t k = 0; k < kept[l].size(); ++k)
                EXPECT_TRUE(same_bits(kept[l][k], evaluated[l][k])) << "load " << l << ", value " << k;
        const std::vector<double> after_modify = fresh(0.05), after_initialisation = fresh(0.08);
        for (size_t k = 0; k < after_modify.size(); ++k) {
            EXPECT_TRUE(same_bits(kept[4][k], after_modify[k])) << k;
            EXPECT_TRUE(same_bits(kept[5][k], after_initialisation[k])) << k;
            EXPECT_TRUE(same_bits(kept[6][k], after_initialisation[k])) << k;
        }
        // The channel of the first load after the modify entry: Lambda 0.05
        // in the square law, 1 + 0.05 x 0.5 against 1 + 0.02 x 0.5 before.
        const Channel before = square_law(2.0, 0.5, -0.5, 1.0, 1e-3, 0.02, 0.5, 0.6),
                      after = square_law(2.0, 0.5, -0.5, 1.0, 1e-3, 0.05, 0.5, 0.6);
        EXPECT_NEAR(s * (kept[4][0] - kept[0][0]), -(after.I - before.I), 1e-9 * after.I);
    }
}
