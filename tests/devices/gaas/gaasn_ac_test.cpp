// The GaAs MESFET's AC stamps against its DC stamps and the frequency
// factors written out here (linear gate capacitors, the transit delay with
// Tau and A5 |Vds|, the complex Vcf and Bgf, gate charging through Rgs with
// and without Vgr, the drain dispersion network times Area, the series R-L
// branches), and every gate charge option's capacitances against central
// differences of its charges.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "devices/gaas/gaasn.h"

namespace {

// Drain 1, gate 2, source grounded, at Vgs = -1 V and Vds = 3 V (Statz,
// Vto = -2, Beta = 10 mA/V^2, saturated).
struct AcBench {
    DeviceCircuit c{2};
    ModelKnot *model = nullptr;
    InstKnot *fet = nullptr;
    double gm = 0, gds = 0; // the DC stamps of the branch row

    explicit AcBench(std::vector<TestParam> extra, std::vector<TestParam> instance = {})
    {
        std::vector<TestParam> card = {real(1064, "Vto", -2), real(1065, "Beta", 1e-2), real(1066, "Lambda", 0.05)};
        card.insert(card.end(), extra.begin(), extra.end());
        model = c.add_model(&gGaAsNDescriptor, "gm", card);
        EXPECT_EQ(c.error(), "");
        fet = c.add(&gGaAsNDescriptor, "f1", {1, 2, 0}, std::move(instance), model);
        EXPECT_NE(fet, nullptr) << c.error();
        c.set_up();
        c.solution.assign(c.solution.size(), 0.0);
        c.solution[1] = 3;
        c.solution[2] = -1;
        // With series resistors the inner nodes sit at the outer voltages
        // (the branch current is held at 0).
        const gaasn::GaAsN_InstData &d = record();
        c.solution[(size_t)d.node[gaasn::Node::DrainPrime]] = 3;
        c.solution[(size_t)d.node[gaasn::Node::GatePrime]] = -1;
        c.load_dc();
        gm = c.at(branch(), d.node[gaasn::Node::GatePrime]).real();
        gds = c.at(branch(), d.node[gaasn::Node::DrainPrime]).real();
        gGaAsNDescriptor.analysisTable->OpPoint(c.anchor(&gGaAsNDescriptor));
    }
    const gaasn::GaAsN_InstData &record() const { return *static_cast<gaasn::GaAsN_InstData *>(fet->instance_data); }
    int branch() const { return record().node[gaasn::Node::Branch]; }
    cplx at(double omega, int row, int col)
    {
        c.load_ac(omega);
        return c.at(row, col);
    }
};

constexpr double kW = 2 * M_PI * 2e9;

void expect_complex(cplx got, cplx want, const char *what)
{
    EXPECT_NEAR(got.real(), want.real(), 1e-9 * std::abs(want) + 1e-18) << what;
    EXPECT_NEAR(got.imag(), want.imag(), 1e-9 * std::abs(want) + 1e-18) << what;
}

TEST(GaAsNAc, TransconductanceFactors)
{
    const cplx j(0, 1);
    {
        AcBench n({});
        expect_complex(n.at(kW, n.branch(), 2), n.gm, "real gm without factors");
        expect_complex(n.at(kW, n.branch(), 1), n.gds, "gds");
    }
    {
        // The delay grows by A5 |Vds| at Vds = 3 V.
        AcBench n({real(1047, "Tau", 5e-12), real(1048, "A5", 1e-12)});
        expect_complex(n.at(kW, n.branch(), 2), n.gm * std::exp(-j * kW * (5e-12 + 3e-12)), "delayed gm");
        expect_complex(n.at(kW, n.branch(), 1), n.gds, "gds is not delayed");
    }
    {
        const cplx vcf(0.9, -0.1), bgf(0.05, 0.02);
        AcBench n({complex_value(1105, "Vcf", vcf), complex_value(1046, "Bgf", bgf)});
        // DC stamps Re(Vcf) gm and gds + Re(Bgf) gm; AC the complex factors.
        const double gm = n.gm / vcf.real(), gds = n.gds - gm * bgf.real();
        expect_complex(n.at(kW, n.branch(), 2), gm * vcf, "complex Vcf");
        expect_complex(n.at(kW, n.branch(), 1), gds + gm * bgf, "complex Bgf");
    }
    for (bool vgr : {false, true}) {
        // Rgs charges Cgs: 1/(1 + j w Rgs Cgs) on the gate admittance, and on
        // gm unless Vgr says the control already includes the drop.
        AcBench n({real(1036, "Rgs", 20), real(1027, "Cgs", 1e-12), integer(1024, "Vgr", vgr ? 1 : 0)});
        const cplx F = 1.0 / (1.0 + j * kW * 20.0 * 1e-12);
        expect_complex(n.at(kW, n.branch(), 2), vgr ? cplx(n.gm) : n.gm * F, vgr ? "Vgr gm" : "charged gm");
        expect_complex(n.at(kW, 2, 2), j * kW * 1e-12 * F, "charged Cgs");
    }
}

TEST(GaAsNAc, LinearPartsScaleWithTheDevice)
{
    const cplx j(0, 1);
    AcBench n({real(1027, "Cgs", 1e-12), real(1028, "Cgd", 0.2e-12), real(1020, "Cds", 0.1e-12),
               real(1021, "Rc", 50), real(1023, "Crf", 1e-12)},
              {real(23, "Area", 2)});
    expect_complex(n.at(kW, 2, 2), 2.0 * j * kW * 1.2e-12, "gate admittance");
    expect_complex(n.at(kW, 2, 1), -2.0 * j * kW * 0.2e-12, "gate-drain admittance");
    // Cds beside Rc + 1/(j w Crf), times Area, in the branch row.
    const cplx Yds = j * kW * 0.1e-12 + 1.0 / (50.0 + 1.0 / (j * kW * 1e-12));
    expect_complex(n.at(kW, n.branch(), 1), n.gds + 2.0 * Yds, "drain network");
    expect_complex(n.at(0, n.branch(), 1), n.gds, "no network at DC");

    // Series R + j w L at the terminals, the resistor scaled by Area.
    AcBench r({real(1010, "Rd", 10), real(1013, "Ld", 1e-9), real(1011, "Rs", 4)}, {real(23, "Area", 2)});
    expect_complex(r.at(kW, 1, 1), 1.0 / (5.0 + j * kW * 1e-9), "drain branch");
    const int sp = r.record().node[gaasn::Node::SourcePrime];
    expect_complex(r.at(kW, sp, sp), 0.5, "source branch");
}

// Every charge option: the capacitance fields against central differences
// of the charges in Vgsc and Vgdc, forward and reverse.
TEST(GaAsNAc, ChargeOptionsCapacitancesAreTheirChargesSlopes)
{
    const std::vector<TestParam> caps = {real(1027, "Cgs", 1e-12), real(1028, "Cgd", 0.2e-12)};
    struct Option {
        const char *what;
        std::vector<TestParam> card;
    } options[] = {
        {"junction, M not given", {integer(1004, "Gscap", 2), integer(1005, "Gdcap", 2)}},
        {"junction, M = 0.4", {integer(1004, "Gscap", 2), integer(1005, "Gdcap", 2), real(1039, "M", 0.4)}},
        {"junction, M = 1", {integer(1004, "Gscap", 2), integer(1005, "Gdcap", 2), real(1039, "M", 1)}},
        {"Statz charge", {integer(1004, "Gscap", 3)}},
        {"TOM charge", {integer(1004, "Gscap", 6)}},
    };
    const struct {
        double Vgs, Vgd;
    } biases[] = {{-1, -4}, {0.2, -0.1}, {-4, -1}, {0.6, 0.55}, {-0.5, -0.6}, {-0.6, -0.5}};
    for (Option &o : options) {
        std::vector<TestParam> card = caps;
        card.insert(card.end(), o.card.begin(), o.card.end());
        AcBench n(card);
        gaasn::GaAsN_ModelData *m = gaasn::model_of(n.model);
        const gaasn::GaAsN_InstData *d = &n.record();
        auto eval = [&](double Vgs, double Vgd) {
            gaasn::GaAsN_Bias bias{0, Vgs, Vgd, Vgs, Vgd, Vgs, std::fabs(Vgs - Vgd)};
            gaasn::GaAsN_EvalData e{};
            gaasn::EvaluateGaAsN(bias, &e, d, m, gaasn::kWantCharges | gaasn::kWantCapacitances);
            return e;
        };
        const double h = 1e-6;
        for (auto b : biases) {
            const gaasn::GaAsN_EvalData e = eval(b.Vgs, b.Vgd);
            const gaasn::GaAsN_EvalData s1 = eval(b.Vgs + h, b.Vgd), s0 = eval(b.Vgs - h, b.Vgd);
            const gaasn::GaAsN_EvalData d1 = eval(b.Vgs, b.Vgd + h), d0 = eval(b.Vgs, b.Vgd - h);
            const double want[] = {(s1.Qgs - s0.Qgs) / (2 * h), (d1.Qgs - d0.Qgs) / (2 * h),
                                   (d1.Qgd - d0.Qgd) / (2 * h), (s1.Qgd - s0.Qgd) / (2 * h)};
            const double got[] = {e.dQgs_dVgsc, e.dQgs_dVgdc, e.dQgd_dVgdc, e.dQgd_dVgsc};
            const char *names[] = {"dQgs/dVgs", "dQgs/dVgd", "dQgd/dVgd", "dQgd/dVgs"};
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got[k], want[k], 1e-6 * 1e-12) << o.what << " " << names[k] << " at " << b.Vgs << ", "
                                                            << b.Vgd;
        }
    }
    // The Statz capacitance model: its capacitance slopes against central
    // differences of its capacitances.
    std::vector<TestParam> card = caps;
    card.push_back(integer(1004, "Gscap", 5));
    AcBench n(card);
    gaasn::GaAsN_ModelData *m = gaasn::model_of(n.model);
    auto eval = [&](double Vgs, double Vgd) {
        gaasn::GaAsN_Bias bias{0, Vgs, Vgd, Vgs, Vgd, Vgs, std::fabs(Vgs - Vgd)};
        gaasn::GaAsN_EvalData e{};
        gaasn::EvaluateGaAsN(bias, &e, &n.record(), m, gaasn::kWantCapacitances | gaasn::kWantCapDerivatives);
        return e;
    };
    const double h = 1e-5;
    for (auto b : biases) {
        const gaasn::GaAsN_EvalData e = eval(b.Vgs, b.Vgd);
        const gaasn::GaAsN_EvalData s1 = eval(b.Vgs + h, b.Vgd), s0 = eval(b.Vgs - h, b.Vgd);
        EXPECT_NEAR(e.dCgs_dVgs, (s1.dQgs_dVgsc - s0.dQgs_dVgsc) / (2 * h), 1e-4 * 1e-12) << b.Vgs << ", " << b.Vgd;
        EXPECT_NEAR(e.dCgd_dVgs, (s1.dQgd_dVgdc - s0.dQgd_dVgdc) / (2 * h), 1e-4 * 1e-12) << b.Vgs << ", " << b.Vgd;
    }
}

// The drain source 4kT P gm between D' and S', the induced gate source
// 4kT R (w Cgs)^2 |F1|^2 / gm between G' and S', their correlation through C,
// seen by one output at the drain and one at the gate; Noise = no adds nothing.
TEST(GaAsNAc, CorrelatedGateAndDrainNoise)
{
    for (bool noisy : {true, false}) {
        AcBench n({real(1027, "Cgs", 1e-12), real(1036, "Rgs", 5), real(1201, "R", 0.6), real(1202, "P", 1.2),
                   real(1204, "C", 0.8)},
                  {integer(24, "Noise", noisy ? 1 : 0)});
        n.c.load_ac(kW);
        std::vector<ComplexPair> drain(n.c.unknowns + 1, ComplexPair{0, 0}), gate = drain;
        drain[1] = {1, 0};
        gate[2] = {1, 0};
        ComplexPair *transfer[2] = {drain.data(), gate.data()};
        ComplexPair rows[2][2] = {};
        ComplexPair *correlation[2] = {rows[0], rows[1]};
        n.c.linear_noise(&gGaAsNDescriptor, transfer, correlation, 2);
        const double fourkT = 5.522632e-23 * 298.15, gm = n.gm, Cg = 1e-12;
        const cplx F1 = 1.0 / cplx(1, kW * 5 * Cg), j(0, 1);
        const double h = fourkT * kW * Cg * 0.8 * std::sqrt(0.6 * 1.2);
        const cplx want[2][2] = {{fourkT * 1.2 * gm, -j * h * F1},
                                 {j * h * std::conj(F1), fourkT * 0.6 * (kW * Cg) * (kW * Cg) * std::norm(F1) / gm}};
        for (int l = 0; l < 2; ++l)
            for (int q = 0; q < 2; ++q) {
                const cplx got(rows[l][q].re, rows[l][q].im), expected = noisy ? want[l][q] : cplx(0);
                EXPECT_NEAR(got.real(), expected.real(), 1e-9 * std::abs(want[l][q])) << l << q << noisy;
                EXPECT_NEAR(got.imag(), expected.imag(), 1e-9 * std::abs(want[l][q])) << l << q << noisy;
            }
    }
}

// A series lead's thermal noise is that of R in series with L, seen as a
// current between its ends: 4kT Re 1/(R + jwL) = 4kT R / (R^2 + (wL)^2). An
// output at the outer drain alone (the inner nodes' transfers 0) sees Rd's
// and nothing of the FET or of Rs (whose ends both have transfer 0).
TEST(GaAsNAc, SeriesLeadNoiseIsItsRL)
{
    for (double Ld : {1e-9, 0.0}) {
        AcBench n({real(1010, "Rd", 10), real(1013, "Ld", Ld), real(1011, "Rs", 4)});
        n.c.load_ac(kW);
        std::vector<ComplexPair> drain(n.c.unknowns + 1, ComplexPair{0, 0});
        drain[1] = {1, 0};
        ComplexPair *transfer[1] = {drain.data()};
        ComplexPair row[1] = {};
        ComplexPair *correlation[1] = {row};
        n.c.linear_noise(&gGaAsNDescriptor, transfer, correlation, 1);
        const double fourkT = 5.522632e-23 * 298.15, X = kW * Ld, want = fourkT * 10 / (10 * 10 + X * X);
        EXPECT_NEAR(row[0].re, want, 1e-12 * want) << Ld;
        EXPECT_NEAR(row[0].im, 0.0, 1e-12 * want) << Ld;
    }
    // At 2 GHz wL = 12.6 Ohm: the inductance more than halves the density.
    EXPECT_LT(10 * 10 / (10 * 10 + std::pow(kW * 1e-9, 2)), 0.5);
}

} // namespace
