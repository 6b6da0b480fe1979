// The harmonic-balance loads of the kinds against the DC and AC analyses of
// the same circuit: a linear circuit's spectrum is its DC solution at 0 and,
// at the fundamental, half its AC response (the tone is a cosine of the AC
// amplitude, held two-sided); a nonlinear circuit under a tone too small to
// distort gives the same at its operating point. Closed forms check the
// port's power, the DC block and feed, and the coupled inductors.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "../analyses/hb_plan.h"
#include "admin/device_calls.h"
#include "devices/compact/juncap.h"
#include "devices/junction/bjt.h"
#include "devices/junction/jfet.h"
#include "devices/devices.h"
#include "devices/junction/junction.h"
#include "devices/network/netdevices.h"
#include "sdd_fixture.h"
#include "sparse/block_math.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// DC, AC and harmonic-balance solutions of one circuit.
struct ThreeSolutions {
    std::vector<double> dc;
    std::vector<cplx> ac;
    std::vector<std::vector<cplx>> hb; // [row][harmonic]
    bool converged = false;
};

// One harmonic-balance solve of the fixture's circuit (set up already): the
// spectra of every row; *converged says whether Newton converged, and *said
// receives what the solve printed.
// `inspect`, when given, looks at the block matrix after the solve.
std::vector<std::vector<cplx>> solve_spectra(DeviceCircuit &c, const SpectralPlan &plan, bool *converged,
                                             std::string *said = nullptr, std::vector<double> *omegas = nullptr,
                                             const std::function<void()> &inspect = {})
{
    // The harmonic-balance solve sets its own frequencies.
    CircuitData &data = c.data();
    data.OmegaList = data.OmegaListInUse = nullptr;
    data.MaxSpectralSize = 64;
    data.MaxWarnings = 100; // room beside the warnings of earlier tests
    data.V_RelTol = data.I_RelTol = 1e-9;
    SpectralSystem system;
    EXPECT_EQ(spectral_set_up(plan, &system), 0);
    SpectralNewtonSettings settings;
    settings.max_iters = 200;
    settings.reltol = 1e-10;
    settings.vabstol = 1e-14;
    settings.iabstol = 1e-18;
    SpectralNewtonResult result;
    if (said) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    EXPECT_EQ(spectral_solve(&system, settings, &result), 0);
    if (said)
        *said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    *converged = result.converged;
    if (omegas)
        omegas->assign(data.OmegaList, data.OmegaList + system.count);
    std::vector<std::vector<cplx>> spectra((size_t)c.unknowns + 1);
    for (int row = 1; row <= c.unknowns; ++row)
        for (int k = 0; k < system.count; ++k)
            spectra[(size_t)row].emplace_back(system.solution[(size_t)row][k].Re, system.solution[(size_t)row][k].Im);
    if (inspect)
        inspect();
    spectral_release(&system);
    return spectra;
}

ThreeSolutions solve_three_ways(DeviceCircuit &c, double w, int order)
{
    ThreeSolutions s;
    c.data().KT_q = 1.380658e-23 * 298.15 / 1.60217733e-19; // the bipolar kinds' circuit kT/q
    c.set_up();
    EXPECT_GT(c.solve_dc(), 0);
    s.dc = c.solution;
    for (double x : s.dc)
        EXPECT_TRUE(std::isfinite(x));
    call_op_point();
    c.load_ac(w);
    std::vector<cplx> b;
    for (const ComplexPair &z : c.ac_rhs)
        b.emplace_back(z.re, z.im);
    s.ac = DeviceCircuit::solve(c.dense(), b);

    s.hb = solve_spectra(c, one_tone(w, order), &s.converged);
    return s;
}

void expect_agreement(const ThreeSolutions &s, int rows, double relative, const std::string &what)
{
    ASSERT_TRUE(s.converged) << what;
    for (int row = 1; row <= rows; ++row) {
        double dc = s.dc[(size_t)row];
        cplx ac = s.ac[(size_t)row];
        EXPECT_NEAR(s.hb[(size_t)row][0].real(), dc, relative * (std::fabs(dc) + 1e-9)) << what << " row " << row;
        EXPECT_NEAR(std::abs(s.hb[(size_t)row][1] - 0.5 * ac), 0.0, relative * (std::abs(ac) + 1e-12))
            << what << " row " << row;
    }
}

// A drive of 1 V DC and a 1 V cosine (AC amplitude 1) into a network of every
// linear kind with harmonic-balance entries: a DC block into 100 ohm, a DC feed
// into 200 ohm, coupled inductors (1 mH into 50 ohm, 4 mH into 75 ohm,
// K = 0.5), a current probe with gain 2 into 400 ohm, and a port of
// Z = 50 + 10j with Vdc = 1 and 10 mW into 50 ohm and 1 nF.
TEST(SpectralKinds, LinearKindsMatchDcAndAc)
{
    DeviceCircuit c(8);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0},
          {real(1, "Vdc", 1.0), complex_value(2, "Vac", cplx(1.0, 0.0)), real(5, "V", 1.0, {1})});
    c.add(&gSHORT_Descriptor, "S1", {1, 2}, {integer(1, "Mode", 1)});
    c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 100)});
    c.add(&gSHORT_Descriptor, "S2", {1, 3}, {integer(1, "Mode", -1)});
    c.add(&gResistorDescriptor, "R3", {3, 0}, {real(1, "R", 200)});
    c.add(&gInductorDescriptor, "L1", {1, 4}, {real(1, "L", 1e-3)});
    c.add(&gResistorDescriptor, "R4", {4, 0}, {real(1, "R", 50)});
    c.add(&gInductorDescriptor, "L2", {5, 0}, {real(1, "L", 4e-3)});
    c.add(&gResistorDescriptor, "R5", {5, 0}, {real(1, "R", 75)});
    c.add(&gMutIndDescriptor, "K1", {}, {real(1, "K", 0.5), text(3, "Inductor1", "L1"), text(4, "Inductor2", "L2")});
    c.add(&gResistorDescriptor, "R6", {1, 6}, {real(1, "R", 300)});
    c.add(&gSHORT_Descriptor, "S3", {6, 7}, {real(5, "Gain", 2.0)});
    c.add(&gResistorDescriptor, "R7", {7, 0}, {real(1, "R", 400)});
    c.add(&gPortDescriptor, "P1", {8, 0},
          {integer(16, "Num", 1), complex_value(14, "Z", cplx(50, 10)), real(1, "Vdc", 1.0),
           real(2, "Pac", 0.01), real(5, "P", 0.01, {1})});
    c.add(&gResistorDescriptor, "R8", {8, 0}, {real(1, "R", 50)});
    c.add(&gCapacitorDescriptor, "C8", {8, 0}, {real(1, "C", 1e-9)});
    const double w = kTwoPi * 1e5;
    ThreeSolutions s = solve_three_ways(c, w, 3);
    expect_agreement(s, c.unknowns, 1e-9, "linear kinds");
    if (!s.converged)
        return;

    // The DC block passes the cosine only, the feed the DC value only.
    EXPECT_NEAR(s.hb[2][0].real(), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(s.hb[2][1] - 0.5), 0.0, 1e-12);
    EXPECT_NEAR(s.hb[3][0].real(), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(s.hb[3][1]), 0.0, 1e-12);
    // The probe holds nodes 6 and 7 together and doubles the current
    // (1 - V)/300 into 400 ohm: V = 800 (1 - V)/300, V = 8/11.
    EXPECT_NEAR(s.hb[7][0].real(), 8.0 / 11.0, 1e-12);
    // L1 (row x) in series with R4, loaded through K by L2 || R5: with
    // Zm = j w M and Z2 = j w L2 + ... the primary sees j w L1 + w^2 M^2 / Z2,
    // where the secondary loop is L2 closed by R5.
    const double M = 0.5 * std::sqrt(1e-3 * 4e-3);
    const cplx Z2 = cplx(75.0, w * 4e-3), Zin = cplx(0.0, w * 1e-3) + (w * M) * (w * M) / Z2;
    EXPECT_NEAR(std::abs(s.hb[4][1] - 0.5 * 50.0 / (50.0 + Zin)), 0.0, 1e-9);
    // The port: a 10 mW drive into 50 ohm || 1 nF beside its own 50 + 10j:
    // Norton current 2 sqrt(R) sqrt(2 P) / Z (peak), half of it two-sided.
    const cplx Zp(50, 10), Yload = 1.0 / 50.0 + cplx(0.0, w * 1e-9);
    const cplx norton = 2.0 * std::sqrt(50.0) * std::sqrt(2.0 * 0.01) / Zp;
    EXPECT_NEAR(std::abs(s.hb[8][1] - 0.5 * norton / (1.0 / Zp + Yload)), 0.0, 1e-12);
    EXPECT_NEAR(s.hb[8][0].real(), 1.0 / 50.0 / (1.0 / 50.0 + 1.0 / 50.0), 1e-12);
}

// A common-emitter stage: the base fed from 1 V + 1 uV cos(wt) through 100 k,
// the collector from 5 V through 1 k.
void bjt_stage(DeviceCircuit &c, std::vector<TestParam> model)
{
    ModelKnot *m = c.add_model(&gBJT_Descriptor, "bm", std::move(model));
    c.add(&gBJT_Descriptor, "Q1", {3, 2, 0}, {}, m);
    c.add(&gVoltageSourceDescriptor, "VB", {1, 0},
          {real(1, "Vdc", 1.0), complex_value(2, "Vac", cplx(1e-6, 0.0)), real(5, "V", 1e-6, {1})});
    c.add(&gResistorDescriptor, "RB", {1, 2}, {real(1, "R", 1e5)});
    c.add(&gVoltageSourceDescriptor, "VC", {4, 0}, {real(1, "Vdc", 5.0)});
    c.add(&gResistorDescriptor, "RL", {4, 3}, {real(1, "R", 1e3)});
}

// The n-ports from constant data in one chain driven by 1 V DC and a 1 V
// cosine: a Y_Port, an S_Port, a Z_Port, a Hybrid, a Chain and a Noisy2Port
// (a short in the signal path), each stage loaded by a resistor.
TEST(SpectralKinds, NetworkPortsMatchDcAndAc)
{
    DeviceCircuit c(7);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0},
          {real(1, "Vdc", 1.0), complex_value(2, "Vac", cplx(1.0, 0.0)), real(5, "V", 1.0, {1})});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50)});
    c.add(&gYPortDescriptor, "Y1", {2, 0, 3, 0},
          {complex_value(1, "Y", {0.02, 0.01}, {1, 1}), complex_value(1, "Y", {-0.01, 0.002}, {1, 2}),
           complex_value(1, "Y", {-0.01, 0.002}, {2, 1}), complex_value(1, "Y", {0.03, -0.004}, {2, 2})});
    c.add(&gResistorDescriptor, "R3", {3, 0}, {real(1, "R", 100)});
    c.add(&gSPortDescriptor, "S1", {3, 0, 4, 0},
          {complex_value(1, "Z", {50, 10}, {1}), real(1, "Z", 50, {2}), complex_value(2, "S", {0.2, 0.1}, {1, 1}),
           complex_value(2, "S", {0.6, -0.2}, {2, 1}), complex_value(2, "S", {0.1, 0.0}, {1, 2}),
           complex_value(2, "S", {-0.3, 0.1}, {2, 2})});
    c.add(&gResistorDescriptor, "R4", {4, 0}, {real(1, "R", 50)});
    c.add(&gZPortDescriptor, "Z1", {4, 0}, {complex_value(1, "Z", {50, 7})});
    c.add(&gHybridDescriptor, "H1", {4, 0, 5, 0},
          {real(1, "H11", 10), real(2, "H12", 0.1), real(3, "H21", 2), real(4, "H22", 0.01)});
    c.add(&gResistorDescriptor, "R5", {5, 0}, {real(1, "R", 200)});
    c.add(&gChainDescriptor, "T1", {5, 0, 6, 0}, {real(1, "A", 1), complex_value(2, "B", {100, 40}), real(4, "D", 1)});
    c.add(&gResistorDescriptor, "R6", {6, 0}, {real(1, "R", 1e3)});
    c.add(&gNtportDescriptor, "N1", {6, 7, 0}, {real(1, "NFmin", 1.0)});
    c.add(&gResistorDescriptor, "R7", {7, 0}, {real(1, "R", 500)});
    ThreeSolutions s = solve_three_ways(c, kTwoPi * 1e6, 2);
    expect_agreement(s, c.unknowns, 1e-9, "n-ports");
    EXPECT_GT(std::abs(s.ac[7]), 1e-3); // the drive reaches the end of the chain
    EXPECT_GT(std::fabs(s.dc[7]), 1e-3);
}

// The junction kinds at a 1 uV tone: HB at the operating point equals DC and
// half the AC response there, charges and series resistances included.
TEST(SpectralKinds, JunctionKindsAtATinyToneMatchDcAndAc)
{
    struct Case {
        const char *name;
        std::function<void(DeviceCircuit &)> build;
        int nodes;
    } cases[] = {
        {"jfet",
         [](DeviceCircuit &c) {
             ModelKnot *m = c.add_model(&gJFETDescriptor, "jm",
                                        {real(1003, "Vto", -2.0), real(1004, "Beta", 1e-3), real(1005, "Lambda", 0.01),
                                         real(1006, "Rd", 10.0), real(1007, "Rs", 5.0), real(1009, "Cgs", 1e-12),
                                         real(1010, "Cgd", 0.5e-12)});
             c.add(&gJFETDescriptor, "J1", {3, 2, 0}, {}, m);
             c.add(&gVoltageSourceDescriptor, "VG", {1, 0},
                   {real(1, "Vdc", -0.5), complex_value(2, "Vac", cplx(1e-6, 0.0)), real(5, "V", 1e-6, {1})});
             c.add(&gResistorDescriptor, "RG", {1, 2}, {real(1, "R", 1e3)});
             c.add(&gVoltageSourceDescriptor, "VD", {4, 0}, {real(1, "Vdc", 5.0)});
             c.add(&gResistorDescriptor, "RL", {4, 3}, {real(1, "R", 1e3)});
         },
         4},
        {"bjt",
         [](DeviceCircuit &c) {
             bjt_stage(c, {real(1003, "Is", 1e-16), real(1004, "Bf", 100.0), real(1006, "Vaf", 50.0),
                           real(1016, "Rb", 50.0), real(1019, "Re", 2.0), real(1020, "Rc", 10.0),
                           real(1022, "Cje", 1e-12), real(1025, "Cjc", 0.5e-12), real(1033, "Tf", 1e-10)});
         },
         4},
        {"bjt with excess phase",
         [](DeviceCircuit &c) {
             bjt_stage(c, {real(1003, "Is", 1e-16), real(1004, "Bf", 100.0), real(1022, "Cje", 1e-12),
                           real(1025, "Cjc", 0.5e-12), real(1033, "Tf", 1e-9), real(1037, "Ptf", 30.0)});
         },
         4},
    };
    for (const Case &t : cases) {
        DeviceCircuit c(t.nodes);
        t.build(c);
        ThreeSolutions s = solve_three_ways(c, kTwoPi * 1e8, 5);
        expect_agreement(s, c.unknowns, 1e-5, t.name);
    }
}

// A junction held at its bias alone has constant conductance waveforms:
// no harmonic couples to another, and its elements keep their reduced
// (same-frequency) matrices through the solve. A tone on the gate or base
// makes the waveforms vary over the period, and the nonlinear branches'
// elements take full matrices; the outer terminal's diagonal, reached only
// by the linear series resistance and the load, stays reduced either way,
// and so does the BJT's base resistance without crowding. The factorisation
// gives the full matrices of these marked elements back and the next load
// makes them full again, so after the solve a JFET element holds a full
// matrix exactly when the last load coupled harmonics into it (a bandwidth
// of 2 or more): each branch's first element does under the tone, while an
// off-diagonal element of the drain conductance takes nothing at the solution.
TEST(SpectralKinds, JunctionElementsTakeFullMatricesOnlyUnderATone)
{
    auto reduced = [](const SparseElement *e) {
        if (!e || !e->ConversionMatrix) {
            ADD_FAILURE() << "an element without a conversion matrix";
            return false;
        }
        return spbIsReduced(e->ConversionMatrix);
    };
    for (const double tone : {0.0, 0.1}) {
        SCOPED_TRACE(tone);
        {
            DeviceCircuit c(4);
            ModelKnot *m = c.add_model(&gJFETDescriptor, "jm",
                                       {real(1003, "Vto", -2.0), real(1004, "Beta", 1e-3), real(1006, "Rd", 10.0),
                                        real(1007, "Rs", 5.0), real(1009, "Cgs", 1e-12), real(1010, "Cgd", 0.5e-12)});
            InstKnot *j = c.add(&gJFETDescriptor, "J1", {3, 2, 1}, {}, m);
            c.add(&gVoltageSourceDescriptor, "VG", {2, 1}, {real(1, "Vdc", -0.5), real(5, "V", tone, {1})});
            c.add(&gResistorDescriptor, "RS", {1, 0}, {real(1, "R", 100.0)});
            c.add(&gVoltageSourceDescriptor, "VD", {4, 0}, {real(1, "Vdc", 5.0)});
            c.add(&gResistorDescriptor, "RL", {4, 3}, {real(1, "R", 1e3)});
            c.set_up();
            ASSERT_GT(c.solve_dc(), 0);
            bool converged = false;
            solve_spectra(c, one_tone(kTwoPi * 1e8, 5), &converged, nullptr, nullptr, [&] {
                auto *d = static_cast<jfet::JfetInstance *>(j->instance_data);
                ASSERT_NE(d, nullptr);
                ASSERT_TRUE(c.data().Matrix->IsBlockMatrix);
                for (int k : {jfet::kGds, jfet::kGm, jfet::kGgs}) {
                    EXPECT_EQ(reduced(d->tmplG[k].Plus1), tone == 0.0) << k;
                    for (const SparseElement *e : {d->tmplG[k].Plus1, d->tmplG[k].Minus1})
                        EXPECT_EQ(reduced(e), tone == 0.0 || e->Bandwidth < 2) << k;
                }
                EXPECT_TRUE(reduced(d->tmplG[jfet::kGrd].Plus1)); // (D, D)
            });
            EXPECT_TRUE(converged);
        }
        {
            DeviceCircuit c(4);
            ModelKnot *m = c.add_model(&gBJT_Descriptor, "bm",
                                       {real(1003, "Is", 1e-16), real(1004, "Bf", 100.0), real(1016, "Rb", 50.0),
                                        real(1020, "Rc", 10.0), real(1025, "Cjc", 0.5e-12)});
            InstKnot *q = c.add(&gBJT_Descriptor, "Q1", {3, 2, 0}, {}, m);
            c.add(&gVoltageSourceDescriptor, "VB", {1, 0}, {real(1, "Vdc", 1.0), real(5, "V", tone, {1})});
            c.add(&gResistorDescriptor, "RB", {1, 2}, {real(1, "R", 1e5)});
            c.add(&gVoltageSourceDescriptor, "VC", {4, 0}, {real(1, "Vdc", 5.0)});
            c.add(&gResistorDescriptor, "RL", {4, 3}, {real(1, "R", 1e3)});
            c.data().KT_q = 1.380658e-23 * 298.15 / 1.60217733e-19;
            c.set_up();
            ASSERT_GT(c.solve_dc(), 0);
            bool converged = false;
            solve_spectra(c, one_tone(kTwoPi * 1e8, 5), &converged, nullptr, nullptr, [&] {
                auto *b = devices::bjt::instance_of(q);
                // (C', B') and (B', B'); the emitter is ground.
                for (int k : {devices::bjt::kGGm, devices::bjt::kGBE})
                    EXPECT_EQ(reduced(b->tmplG[k].Plus1), tone == 0.0) << k;
                EXPECT_EQ(reduced(b->tmplC[devices::bjt::kCBC].Plus1), tone == 0.0);
                EXPECT_TRUE(reduced(b->tmplG[devices::bjt::kGRc].Plus1)); // (C, C)
                EXPECT_TRUE(reduced(b->tmplG[devices::bjt::kGRb].Plus1)); // (B, B)
            });
            EXPECT_TRUE(converged);
        }
    }
}

// The same for a compact junction straight across a source: 0.3 V forward
// alone gives a constant conductance, and no element of the matrix holds a
// full conversion matrix after the solve; 50 mV at the fundamental on top
// varies it over the period, and the junction's diagonal takes a full one.
TEST(SpectralKinds, CompactJunctionTakesFullMatricesOnlyUnderATone)
{
    for (const double tone : {0.0, 0.05}) {
        SCOPED_TRACE(tone);
        DeviceCircuit c(1);
        ModelKnot *m = c.add_model(&gJuncapDescriptor, "jm", {});
        c.add(&gJuncapDescriptor, "J1", {1, 0}, {}, m);
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 0.3), real(5, "V", tone, {1})});
        c.data().KT_q = 1.380658e-23 * 298.15 / 1.60217733e-19;
        c.set_up();
        ASSERT_GT(c.solve_dc(), 0);
        bool converged = false;
        solve_spectra(c, one_tone(kTwoPi * 1e6, 5), &converged, nullptr, nullptr, [&] {
            const SparseMatrix *A = c.data().Matrix;
            ASSERT_TRUE(A->IsBlockMatrix);
            int full = 0;
            for (int col = 1; col <= A->Size; ++col)
                for (const SparseElement *e = A->ColHeads[col]; e; e = e->ColNext)
                    if (e->ConversionMatrix && !spbIsReduced(e->ConversionMatrix))
                        ++full;
            if (tone == 0.0)
                EXPECT_EQ(full, 0);
            else
                EXPECT_GE(full, 1);
        });
        EXPECT_TRUE(converged);
    }
}

// The drives of a source and a port: the harmonic list [1, 2, 3] V is 1 V
// DC, a 2 V cosine and a 3 V cosine at harmonic 2 (two-sided 1 and 1.5);
// V_All = 0.2 adds 0.2 V at DC and a 0.2 V cosine at every harmonic. A port
// of 50 ohm with the list [1, 2, 3, 4, 5] drives 2 h / 50 two-sided (h the
// half amplitude) into its own 50 ohm and a 50 ohm load: h at each
// harmonic, DC included. Elements
// beyond the analysis's harmonics are dropped with a warning naming the
// instance.
TEST(SpectralKinds, HarmonicListsAndAllHarmonicsValues)
{
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real_array(9, "HarmList", {1, 2, 3}), real(4, "V_All", 0.2)});
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 1e3)});
    c.add(&gPortDescriptor, "P1", {2, 0}, {integer(16, "Num", 1), real_array(9, "HarmList", {1, 2, 3, 4, 5})});
    c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 50)});
    c.set_up();
    std::string said;
    bool converged = false;
    auto x = solve_spectra(c, one_tone(1e3, 3), &converged, &said);
    ASSERT_TRUE(converged);
    const cplx source[4] = {1.0 + 0.2, 1.0 + 0.1, 1.5 + 0.1, 0.1};
    const cplx port[4] = {0.5, 1.0, 1.5, 2.0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(std::abs(x[1][(size_t)k] - source[k]), 0.0, 1e-12) << k;
        EXPECT_NEAR(std::abs(x[2][(size_t)k] - port[k]), 0.0, 1e-12) << k;
    }
    EXPECT_NE(said.find("source `P1' has a harmonic of its list at no frequency of the analysis"), std::string::npos)
        << said;
}

class SpectralSdd : public SddFixture {};

// i = 1e-3 v^3 with v = 0.5 + 2 cos(theta): v^3 = 3.125 + 7.5 cos + 3 cos 2theta
// + 2 cos 3theta, so the current is exact with three harmonics (two-sided
// halves) and zero above; the source carries minus it.
TEST_F(SpectralSdd, CubicConductanceIsExactAtThirdOrder)
{
    DeviceCircuit c(1);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 0.5), real(5, "V", 2.0, {1})});
    c.add(&gSDD_Descriptor, "D1", {1, 0}, {equation(10, "I", "1e-3*_v1*_v1*_v1", {1, 0})});
    c.set_up();
    bool converged = false;
    auto x = solve_spectra(c, one_tone(1e3, 5), &converged);
    ASSERT_TRUE(converged);
    const double expected[6] = {3.125e-3, 3.75e-3, 1.5e-3, 1e-3, 0.0, 0.0};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(std::abs(x[2][(size_t)k] + expected[k]), 0.0, 1e-15) << k;
}

// i = 1e-3 v^3 under two tones v = A cos(w1 t) + B cos(w2 t), A = 1, B = 0.5:
// the third-order products are exact, as peak amplitudes
//   w1: 3A^3/4 + 3AB^2/2, w2: 3B^3/4 + 3A^2B/2, 3w1: A^3/4, 3w2: B^3/4,
//   2w1 +- w2: 3A^2B/4, 2w2 +- w1: 3AB^2/4,
// and nothing at the even products; the source carries minus the current.
TEST_F(SpectralSdd, CubicConductanceUnderTwoTonesGivesExactThirdOrderProducts)
{
    const double A = 1.0, B = 0.5, w1 = 1e3, w2 = 1.3e3;
    DeviceCircuit c(1);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(5, "V", A, {1, 0}), real(5, "V", B, {0, 1})});
    c.add(&gSDD_Descriptor, "D1", {1, 0}, {equation(10, "I", "1e-3*_v1*_v1*_v1", {1, 0})});
    c.set_up();
    SpectralPlan plan = one_tone(w1, 4);
    plan.max_order = 4;
    plan.fundamentals.push_back({w2, 4, 1.0});
    bool converged = false;
    std::vector<double> omegas;
    auto x = solve_spectra(c, plan, &converged, nullptr, &omegas);
    ASSERT_TRUE(converged);
    struct Product {
        int m1, m2;
        double peak;
    } products[] = {{1, 0, 3 * A * A * A / 4 + 3 * A * B * B / 2}, {0, 1, 3 * B * B * B / 4 + 3 * A * A * B / 2},
                    {3, 0, A * A * A / 4},  {0, 3, B * B * B / 4},  {2, 1, 3 * A * A * B / 4},
                    {2, -1, 3 * A * A * B / 4}, {1, 2, 3 * A * B * B / 4}, {1, -2, 3 * A * B * B / 4},
                    {0, 0, 0.0},            {2, 0, 0.0},            {1, 1, 0.0},
                    {1, -1, 0.0}};
    for (const Product &p : products) {
        double omega = std::fabs(p.m1 * w1 + p.m2 * w2);
        size_t k = 0;
        while (k < omegas.size() && std::fabs(std::fabs(omegas[k]) - omega) > 1e-6)
            ++k;
        ASSERT_LT(k, omegas.size()) << p.m1 << "," << p.m2;
        EXPECT_NEAR(std::abs(x[2][k]), 1e-3 * p.peak / (k == 0 ? 1.0 : 2.0), 1e-15) << p.m1 << "," << p.m2;
    }
}

// An SDD diode with a nonlinear charge (I[1,1], the j w weighting) behind
// 1 k at a 1 uV tone equals DC and half the AC response.
TEST_F(SpectralSdd, ChargedDeviceAtATinyToneMatchesDcAndAc)
{
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0},
          {real(1, "Vdc", 1.0), complex_value(2, "Vac", cplx(1e-6, 0.0)), real(5, "V", 1e-6, {1})});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 1e3)});
    c.add(&gSDD_Descriptor, "D1", {2, 0},
          {equation(10, "I", "1e-14*(exp(_v1/0.025) - 1)", {1, 0}),
           equation(10, "I", "1e-12*_v1 + 1e-23*exp(_v1/0.025)", {1, 1})});
    ThreeSolutions s = solve_three_ways(c, kTwoPi * 1e8, 5);
    expect_agreement(s, c.unknowns, 1e-5, "sdd");
}

} // namespace
