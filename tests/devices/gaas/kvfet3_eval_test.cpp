// The KV_FET3/KV_HEMT1 evaluation against its equations written out here and
// against central differences of itself: the channel's linear,
// linearisation, cosine and subthreshold regions with output conductance,
// saturation and self-heating; HEMT compression in its roll-off, power-law
// tail and logarithmic limit (and the FET kind ignoring it); scaling by gate
// width and fingers; the gate junction with its 10 A and VjLow lines;
// drain-gate breakdown; reverse operation; the gate charges.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "kvfet3_reference.h"
#include "devices/gaas/kvfet3.h"

namespace {

using kvfet3::KVFET3_EvalData;
using kvfet3::KVFET3_InstData;
using kvfet3::KVFET3_ModelData;

using kvfet3_reference::Card;
using kvfet3_reference::finish;
using kvfet3_reference::kPi;
using kvfet3_reference::kVt;
using kvfet3_reference::reference_ids;

// One device, drain 1, gate 2, source grounded, evaluated directly.
struct Bench {
    DeviceCircuit c{2};
    ModelKnot *model = nullptr;
    InstKnot *fet = nullptr;
    KVFET3_InstData *d = nullptr;
    KVFET3_ModelData *m = nullptr;

    Bench(DeviceDescriptor *kind, std::vector<TestParam> card, std::vector<TestParam> instance = {})
    {
        model = c.add_model(kind, "fm", std::move(card));
        EXPECT_NE(model, nullptr) << c.error();
        EXPECT_EQ(c.error(), "");
        fet = c.add(kind, "f1", {1, 2, 0}, std::move(instance), model);
        EXPECT_NE(fet, nullptr) << c.error();
        c.set_up();
        d = static_cast<KVFET3_InstData *>(fet->instance_data);
        m = static_cast<KVFET3_ModelData *>(model->model_data);
    }
    KVFET3_EvalData at(double Vgs, double Vds, int flags = 3) const
    {
        return kvfet3::EvaluateKVFET3(Vgs, Vgs - Vds, Vgs, Vgs - Vds, d, m, flags);
    }
    double ids(double Vgs, double Vds) const { return at(Vgs, Vds).Ids; }
};

double central(const std::function<double(double)> &f, double x, double h = 1e-6)
{
    return (f(x + h) - f(x - h)) / (2 * h);
}

TEST(KVFET3Eval, ChannelRegionsOfTheFetKind)
{
    const Card c;
    Bench b(&gKVFET3_Descriptor, {});
    struct Case {
        const char *what;
        double Vgs, Vds;
    } cases[] = {{"linear, saturated", 0.3, 3.0}, {"linear, knee", 0.2, 0.2},  {"cosine", -0.7, 2.5},
                 {"cosine, low drain", -1.2, 0.4}, {"below threshold", -1.7, 2.0}, {"zero drain bias", -0.5, 0.0}};
    for (const Case &t : cases) {
        const KVFET3_EvalData e = b.at(t.Vgs, t.Vds);
        const double I = reference_ids(c, t.Vgs, t.Vds);
        EXPECT_NEAR(e.Ids, I, 1e-12 * std::fabs(I) + 1e-18) << t.what;
        const double gm = central([&](double v) { return b.ids(v, t.Vds); }, t.Vgs);
        // At Vds = 0 the mirror takes over: its slope is the same, its
        // curvature not, so the difference is taken on the forward side.
        const double gds = t.Vds == 0.0 ? (b.ids(t.Vgs, 1e-7) - b.ids(t.Vgs, 0.0)) / 1e-7
                                        : central([&](double v) { return b.ids(t.Vgs, v); }, t.Vds);
        EXPECT_NEAR(e.Gm, gm, 1e-6 * std::fabs(gm) + 1e-12) << t.what;
        EXPECT_NEAR(e.Gds, gds, 1e-6 * std::fabs(gds) + 1e-12) << t.what;
        EXPECT_EQ(e.dIds_dVgd, 0.0) << t.what;
    }
    // At Vds = 0 the saturation factor is 0: no current.
    EXPECT_EQ(b.at(0.3, 0.0).Ids, 0.0);
    // In the linear region gm is r Gmmax F T/Q^2 exactly.
    const double Vd = 3.0, r = 1 + c.Gamma * (c.Vdso - Vd), T = std::tanh(3 * Vd);
    const double P = c.Gmmax * (r * (0.3 - c.Vch) - (c.Vgo + c.Vto) / 2 + c.Vch) * (1 + Vd) * T;
    const double Q = 1 + Vd * P / c.Peff;
    EXPECT_NEAR(b.at(0.3, Vd).Gm, r * c.Gmmax * (1 + Vd) * T / (Q * Q), 1e-15);
}

TEST(KVFET3Eval, LinearisationRegionJoinsTheCosineRegion)
{
    // Vdelt > 0 (FET kind): above Vr = Vch + (Vgo - Vdelt - Vch)/r the gm
    // continues along the cosine's tangent instead of flattening at Gmmax.
    const double Vdelt = 0.4, Vd = 2.5;
    Bench b(&gKVFET3_Descriptor, {real(1004, "Vdelt", Vdelt)});
    const Card c;
    const double r = 1 + c.Gamma * (c.Vdso - Vd), Vr = c.Vch + (c.Vgo - Vdelt - c.Vch) / r;
    // Continuous with the cosine current at Vr, and gm its slope on both sides.
    EXPECT_NEAR(b.ids(Vr + 1e-9, Vd), reference_ids(c, Vr - 1e-9, Vd), 1e-9);
    const double D = c.Vto - c.Vgo, a = -kPi * Vdelt / D;
    const double F = 1 + c.Kapa * Vd, T = std::tanh(3 * Vd);
    for (double Vg : {Vr + 0.05, Vr + 0.3, 0.5}) {
        const double M = Vg - Vr;
        const double J0 = (1 + std::cos(a)) * r * c.Gmmax / 2 - M * kPi * c.Gmmax * r * r * std::sin(a) / (2 * D);
        const KVFET3_EvalData e = b.at(Vg, Vd);
        const double Q = 1 / (1 - Vd * e.Ids / c.Peff); // Ids = P/Q and Q = 1 + Vd P/Peff
        EXPECT_NEAR(e.Gm, F * J0 * T / (Q * Q), 1e-9) << Vg;
        EXPECT_NEAR(e.Gm, central([&](double v) { return b.ids(v, Vd); }, Vg), 1e-7) << Vg;
        EXPECT_NEAR(e.Gds, central([&](double v) { return b.ids(Vg, v); }, Vd), 1e-7) << Vg;
    }
    // The HEMT kind switches the linearisation off (and a query reads 0).
    Bench h(&gKVHEMT1_Descriptor, {real(1004, "Vdelt", Vdelt), real(1022, "Vdeltac", Vdelt)});
    EXPECT_NEAR(h.ids(0.3, Vd), reference_ids(c, 0.3, Vd), 1e-15);
    ip_pvalue value{};
    ASSERT_EQ(device_query(h.fet, kQueryParamValue, 1004, 0, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.r, 0.0);
}

TEST(KVFET3Eval, SubthresholdTailBelowTheOnset)
{
    // Vtso > Vto: below w = Vch + (Vtso - Vch)/r the current decays as
    // I(w) exp(-(w - Vg) gm(w)/I(w)) instead of reaching zero.
    const double Vtso = -1.0, Vd = 2.0;
    Bench b(&gKVFET3_Descriptor, {real(1011, "Vtso", Vtso)});
    const Card c;
    const double r = 1 + c.Gamma * (c.Vdso - Vd), w = c.Vch + (Vtso - c.Vch) / r;
    // The base current and its gm at w: the cosine region's.
    const double D = c.Vto - c.Vgo, a = kPi * (r * (w - c.Vch) - c.Vgo + c.Vch) / D;
    const double I0 = c.Gmmax * (D * std::sin(a) / kPi + r * (w - c.Vch) - c.Vto + c.Vch) / 2;
    const double J0 = (1 + std::cos(a)) * r * c.Gmmax / 2;
    EXPECT_NEAR(b.ids(w, Vd), finish(c, I0, Vd), 1e-15);
    for (double Vg : {w - 0.1, w - 0.5, -2.5}) {
        const double expected = finish(c, I0 * std::exp(-(w - Vg) * J0 / I0), Vd);
        EXPECT_NEAR(b.ids(Vg, Vd), expected, 1e-12 * expected) << Vg;
        const double gm = central([&](double v) { return b.ids(v, Vd); }, Vg);
        EXPECT_NEAR(b.at(Vg, Vd).Gm, gm, 1e-6 * gm) << Vg;
    }
    // Without the onset (Vtso <= Vto) the current below threshold is exactly 0.
    Bench plain(&gKVFET3_Descriptor, {});
    EXPECT_EQ(plain.ids(-2.5, Vd), 0.0);
}

// The HEMT card of the compression tests: compression from Vco = -0.2 V at
// Vdso, with the slope Deltgm over Vbc and the tail exponent through Vba.
std::vector<TestParam> hemt_card(double Vba)
{
    return {real(1047, "Vco", -0.2),   real(1049, "Vbc", 0.3),     real(1048, "Vba", Vba),
            real(1050, "Mu", 0.2),     real(1051, "Deltgm", 0.05), real(1052, "Deltgmac", 0.04),
            real(1053, "Alpha", 0.05), real(1010, "Peff", 100.0),  real(1003, "Vgo", 0.2)};
}

TEST(KVFET3Eval, HemtCompressionRollOffTailAndLogarithmicLimit)
{
    const double Vd = 2.5;
    // The tail exponent p = Deltgm CompSlope Vba/(Deltgm CompSpan - g0) is
    // -1 for one Vba: that one takes the logarithmic form.
    Bench probe(&gKVHEMT1_Descriptor, hemt_card(1.0));
    const KVFET3_ModelData *pm = probe.m;
    const double g0 = pm->GmAtVco, A = 0.05 * pm->CompSpan - g0;
    const double Vba_log = -A / (0.05 * pm->CompSlope);
    ASSERT_GT(Vba_log, 0.0);
    for (double Vba : {1.0, 0.3, Vba_log}) {
        Bench b(&gKVHEMT1_Descriptor, hemt_card(Vba));
        const double mu = 0.2, Vc = -0.2 + mu * (2.0 - Vd), Vb = Vc + 0.3;
        struct Point {
            const char *range;
            double Vg;
        } points[] = {{"before", Vc - 0.05}, {"roll-off", Vc + 0.1}, {"roll-off end", Vb - 0.01},
                      {"tail", Vb + 0.01},   {"tail far", Vb + 0.8}};
        for (const Point &p : points) {
            const KVFET3_EvalData e = b.at(p.Vg, Vd);
            const double gm = central([&](double v) { return b.ids(v, Vd); }, p.Vg);
            const double gds = central([&](double v) { return b.ids(p.Vg, v); }, Vd);
            EXPECT_NEAR(e.Gm, gm, 1e-6 * std::fabs(gm) + 1e-10) << p.range << " Vba " << Vba;
            EXPECT_NEAR(e.Gds, gds, 1e-6 * std::fabs(gds) + 1e-10) << p.range << " Vba " << Vba;
        }
        // In the roll-off the base gm drops by Deltgm (sqrt(Alpha^2 + x^2) - Alpha),
        // x = Vg - Vc, against the same card without compression (FET kind).
        Bench plain(&gKVFET3_Descriptor, hemt_card(Vba));
        auto base_gm = [&](const Bench &on, double Vg) {
            const KVFET3_EvalData e = on.at(Vg, Vd);
            const double Q = 1 / (1 - Vd * e.Ids / 100.0);
            return e.Gm * Q * Q / ((1 + Vd) * std::tanh(3 * Vd));
        };
        const double x = 0.1, drop = 0.05 * (std::sqrt(0.05 * 0.05 + x * x) - 0.05);
        EXPECT_NEAR(base_gm(plain, Vc + x) - base_gm(b, Vc + x), drop, 1e-12) << Vba;
        // Continuous at Vc and Vb, and the compression lowers the current.
        for (double edge : {Vc, Vb}) {
            EXPECT_NEAR(b.ids(edge - 1e-9, Vd), b.ids(edge + 1e-9, Vd), 1e-9) << edge;
            EXPECT_NEAR(b.at(edge - 1e-9, Vd).Gds, b.at(edge + 1e-9, Vd).Gds, 1e-6) << edge;
        }
        const Card c{.Vgo = 0.2, .Peff = 100.0};
        EXPECT_LT(b.ids(Vb + 0.8, Vd), reference_ids(c, Vb + 0.8, Vd));
    }
    // The FET kind ignores the compression parameters.
    Bench fet(&gKVFET3_Descriptor, hemt_card(1.0));
    const Card c{.Vgo = 0.2, .Peff = 100.0};
    EXPECT_NEAR(fet.ids(0.8, Vd), reference_ids(c, 0.8, Vd), 1e-15);
    EXPECT_EQ(fet.m->Deltgm, 0.0);
    EXPECT_EQ(fet.m->Deltgmac, 0.0);
}

TEST(KVFET3Eval, ScalingByWidthAndFingers)
{
    const std::vector<TestParam> card = {real(1045, "Ugw", 100e-6), real(1046, "Ngf", 4), real(1044, "Rg", 2.0),
                                         real(1042, "Rd", 3.0),     real(1027, "Gdbm", 1e-3),
                                         real(1028, "Kdb", 2.0)};
    Bench unit(&gKVFET3_Descriptor, card, {real(1, "Ugw", 100e-6), real(2, "N", 4)});
    Bench sized(&gKVFET3_Descriptor, card, {real(1, "Ugw", 50e-6), real(2, "N", 6)});
    Bench no_width(&gKVFET3_Descriptor, card, {real(2, "N", 6)});
    // m = (50u * 6)/(100u * 4) = 0.75 scales currents, charges and
    // conductances; mg = (100u * 6)/(50u * 4) = 3 the gate resistance.
    const double m = 0.75, mg = 3.0;
    EXPECT_NEAR(sized.ids(0.1, 2.0), m * unit.ids(0.1, 2.0), 1e-15);
    EXPECT_NEAR(sized.at(0.1, 2.0).Igs, m * unit.at(0.1, 2.0).Igs, 1e-24);
    EXPECT_NEAR(sized.at(0.1, 2.0, 11).Qgc, m * unit.at(0.1, 2.0, 11).Qgc, 1e-27);
    EXPECT_NEAR(sized.d->Gd, m / 3.0, 1e-15);
    EXPECT_NEAR(sized.d->Gg, mg / 2.0, 1e-15);
    EXPECT_NEAR(sized.d->KdbS, 2.0 / m, 1e-15);
    EXPECT_NEAR(sized.d->GdbmS, m * 1e-3, 1e-18);
    // A missing instance width leaves the device unscaled.
    EXPECT_EQ(no_width.ids(0.1, 2.0), unit.ids(0.1, 2.0));
    EXPECT_EQ(no_width.d->Gg, 0.5);
}

TEST(KVFET3Eval, GateJunctionWithItsStraightLines)
{
    Bench b(&gKVFET3_Descriptor, {real(1012, "Is", 1e-12), real(1013, "N", 1.2)});
    const double Is = 1e-12, nVt = 1.2 * kVt;
    const double V10 = nVt * std::log(10 / Is + 1), G10 = (10 + Is) / nVt, VjLow = -10 * nVt;
    struct Case {
        double V, I, G;
    } cases[] = {
        {0.5, Is * (std::exp(0.5 / nVt) - 1), Is * std::exp(0.5 / nVt) / nVt},
        {V10, 10.0, G10},
        {V10 + 0.2, 10.0 + 0.2 * G10, G10},
        {VjLow - 2.0, Is * std::exp(-10.0) * (1 - 2.0 / nVt) - Is, Is * std::exp(-10.0) / nVt},
    };
    for (const Case &t : cases) {
        const KVFET3_EvalData e = b.at(t.V, 1.0);
        EXPECT_NEAR(e.Igs, t.I, 1e-9 * std::fabs(t.I) + 1e-24) << t.V;
        EXPECT_NEAR(e.Ggs, t.G, 1e-9 * t.G) << t.V;
    }
    // Is = 0 is taken as 1e-50.
    Bench zero(&gKVFET3_Descriptor, {real(1012, "Is", 0.0)});
    EXPECT_EQ(zero.m->Is, 1e-50);
    EXPECT_NEAR(zero.d->Vcrit, kVt * std::log(kVt / (std::sqrt(2.0) * 1e-50)), 1e-9);
}

TEST(KVFET3Eval, DrainGateBreakdownAndReverseOperation)
{
    Bench b(&gKVFET3_Descriptor, {real(1038, "Kbk", 1e-3), real(1039, "Vbr", 6.0), real(1040, "Nbr", 2.5),
                                  real(1041, "Idsoc", 0.2)});
    const double Vgs = -1.0, Vds = 8.0, z = Vds - Vgs - 6.0;
    const KVFET3_EvalData e = b.at(Vgs, Vds);
    EXPECT_NEAR(e.Igd, -1e-3 * (1 - e.Ids / 0.2) * std::pow(z, 2.5), 1e-15);
    auto igd = [&](double vgs, double vgd) { return kvfet3::EvaluateKVFET3(vgs, vgd, vgs, vgd, b.d, b.m, 3).Igd; };
    const double Vgd = Vgs - Vds;
    EXPECT_NEAR(e.Ggd, central([&](double v) { return igd(Vgs, v); }, Vgd), 1e-7);
    EXPECT_NEAR(e.dIgd_dVgs, central([&](double v) { return igd(v, Vgd); }, Vgs), 1e-7);
    // Reverse operation is the mirror: drain and source exchanged.
    for (const double vgs : {-0.5, 0.2}) {
        const double vds = -2.0;
        const KVFET3_EvalData r = b.at(vgs, vds);
        const KVFET3_EvalData f = b.at(vgs - vds, -vds);
        EXPECT_NEAR(r.Ids, -f.Ids, 1e-15);
        EXPECT_EQ(r.Gm, 0.0);
        EXPECT_NEAR(r.dIds_dVgd, -f.Gm, 1e-15);
        EXPECT_NEAR(r.Gds, f.Gds, 1e-15);
        auto ids = [&](double a, double c) { return kvfet3::EvaluateKVFET3(a, c, a, c, b.d, b.m, 3).Ids; };
        // Along Vgd at fixed Vds: dIds_dVgd; along Vds at fixed Vgd: Gds.
        const double vgd = vgs - vds;
        EXPECT_NEAR(r.dIds_dVgd, central([&](double v) { return ids(v + vds, v); }, vgd), 1e-7);
        EXPECT_NEAR(r.Gds, central([&](double v) { return ids(vgd + v, vgd); }, vds), 1e-7);
    }
}

TEST(KVFET3Eval, DispersionCurrentIsTheAcSetMinusTheDcSet)
{
    Bench b(&gKVFET3_Descriptor, {real(1024, "Kapaac", 0.3), real(1023, "Gmmaxac", 0.09), real(1027, "Gdbm", 2e-3),
                                  real(1028, "Kdb", 4.0), real(1029, "Vdsm", 1.5)});
    const Card dc, ac{.Gmmax = 0.09, .Kapa = 0.3, .Peff = 10.0};
    for (const double Vds : {0.8, 3.0}) {
        const KVFET3_EvalData e = b.at(-0.3, Vds);
        // The Gdbm branch: linear up to Vdsm, then an arc tangent.
        const double k = std::sqrt(2e-3 * 4.0);
        const double branch = Vds <= 1.5 ? 2e-3 * Vds : 2e-3 * 1.5 + k * std::atan(k * (Vds - 1.5)) / 4.0;
        EXPECT_NEAR(e.Idb, reference_ids(ac, -0.3, Vds) - reference_ids(dc, -0.3, Vds) + branch, 1e-14) << Vds;
        auto idb = [&](double v) { return b.at(-0.3, v).Idb; };
        EXPECT_NEAR(e.dIdb_dVds, central(idb, Vds), 1e-7) << Vds;
        EXPECT_NEAR(e.dIdb_dVgs, central([&](double v) { return b.at(v, Vds).Idb; }, -0.3), 1e-7) << Vds;
        // The DC Newton load's evaluation leaves the dispersion out (Cbs
        // blocks it at DC) and the channel as it is, forward and mirrored.
        for (const double sign : {1.0, -1.0}) {
            const double Vgs = sign > 0 ? -0.3 : -0.3 - Vds;
            const KVFET3_EvalData full = b.at(Vgs, sign * Vds);
            const KVFET3_EvalData newton = b.at(Vgs, sign * Vds, 3 | kvfet3::kWithoutDispersion);
            EXPECT_NEAR(std::fabs(newton.Ids), reference_ids(dc, -0.3, Vds), 1e-14) << Vds;
            EXPECT_EQ(newton.Ids, full.Ids);
            EXPECT_EQ(newton.Gm, full.Gm);
            EXPECT_EQ(newton.dIds_dVgd, full.dIds_dVgd);
            EXPECT_EQ(newton.Gds, full.Gds);
            EXPECT_EQ(newton.Igd, full.Igd);
            EXPECT_EQ(newton.Idb, 0.0);
            EXPECT_EQ(newton.dIdb_dVgs, 0.0);
            EXPECT_EQ(newton.dIdb_dVgd, 0.0);
            EXPECT_EQ(newton.dIdb_dVds, 0.0);
        }
    }
}

TEST(KVFET3Eval, GateChargesAndTheirCapacitances)
{
    Bench b(&gKVFET3_Descriptor, {});
    auto q = [&](double vgc, double vgy) { return kvfet3::EvaluateKVFET3(vgc, vgy, vgc, vgy, b.d, b.m, 12); };
    struct Case {
        double Vgc, Vgy;
    } cases[] = {{-0.5, -3.0}, {-1.2, -1.0}, {0.2, 0.4}, {-2.5, -2.6}, {0.0, 0.0}};
    for (const Case &t : cases) {
        const KVFET3_EvalData e = q(t.Vgc, t.Vgy);
        EXPECT_NEAR(e.Cgc, central([&](double v) { return q(v, t.Vgy).Qgc; }, t.Vgc), 1e-21) << t.Vgc;
        EXPECT_NEAR(e.Cgcgy, central([&](double v) { return q(t.Vgc, v).Qgc; }, t.Vgy), 1e-21) << t.Vgc;
        EXPECT_NEAR(e.Cgy, central([&](double v) { return q(t.Vgc, v).Qgy; }, t.Vgy), 1e-21) << t.Vgc;
        EXPECT_NEAR(e.Cgygc, central([&](double v) { return q(v, t.Vgy).Qgy; }, t.Vgc), 1e-21) << t.Vgc;
        EXPECT_NEAR(e.Qds, (t.Vgc - t.Vgy) * 8e-14, 1e-28);
    }
    // Far in saturation (Vgc - Vgy >> Deltds) the gate-drain charge is Cgdsat Vgy.
    const KVFET3_EvalData s = q(-0.5, -20.0);
    EXPECT_NEAR(s.Cgy, 5e-14, 1e-17);
}

TEST(KVFET3Eval, SmoothFunctionsStayFinite)
{
    EXPECT_EQ(kvfet3::tanh_protect(800), 1.0);
    EXPECT_EQ(kvfet3::tanh_protect(-800), -1.0);
    double T, L;
    for (double x : {-50.0, -3.9, 0.5, 3.9, 50.0}) {
        kvfet3::tanh_integ_protect(3.0, x, &T, &L);
        EXPECT_TRUE(std::isfinite(T) && std::isfinite(L));
        if (std::fabs(3 * x) <= 12) {
            EXPECT_NEAR(L, std::log(std::cosh(3 * x)) / 3, 1e-14);
        }
        // L is the integral of T: its slope.
        double Ta, La, Tb, Lb;
        kvfet3::tanh_integ_protect(3.0, x + 1e-6, &Ta, &La);
        kvfet3::tanh_integ_protect(3.0, x - 1e-6, &Tb, &Lb);
        EXPECT_NEAR((La - Lb) / 2e-6, T, 1e-8);
    }
}

} // namespace
