// The microstrip formula library against the closed forms of Hammerstad and
// Jensen written out here with their exact coefficients, over the widths and
// permittivities the elements are used with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "devices/distributed/microstrip/ms_formulas.h"
#include "microstrip_closed_forms.h"

using namespace distributed;

namespace {


void hj_line(double u, double t, double er, double *z0, double *eeff) { hj::line(u, t, er, z0, eeff); }

SubstrateData substrate(double er, double h, double t)
{
    SubstrateData s;
    s.values[kEr] = er;
    s.values[kMur] = 1;
    s.values[kH] = h;
    s.values[kHu] = 1000;
    s.values[kHl] = h;
    s.values[kT] = t;
    s.values[kCond] = kDefaultConductivity;
    return s;
}

} // namespace

TEST(MicrostripFormulas, ZmicrostripAndTheEffectivePermittivityFamily)
{
    EXPECT_NEAR(Zmicrostrip(1e-3, 1e-3, 1.0), 126.43, 0.005);
    EXPECT_DOUBLE_EQ(Zmicrostrip(1e-3, 1e-3, 4.0), Zmicrostrip(1e-3, 1e-3, 1.0) / 2);
    for (double u : {0.1, 1.0, 10.0})
        EXPECT_EQ(ExRel(u * 1e-3, 1e-3, 1.0), 1.0);
    const SubstrateData s = substrate(9.8, 0.635e-3, 0);
    const double W = 0.6e-3;
    EXPECT_EQ(ExRel(W, 0.635e-3, 9.8), xErRel_(9.8, 0.635e-3, W));
    EXPECT_EQ(ExRel(W, 0.635e-3, 9.8), ErRel_(&s, W));
}

// Z0 and eeff of ComputeMtpParameters against the thickness form over W/H
// 0.1-10 and Er 2.2-12.9, with and without metal; the table goes to the
// test's output.
TEST(MicrostripFormulas, LineParametersAgainstHammerstadJensen)
{
    double worst_z = 0, worst_e = 0;
    std::printf("  Er     W/H    T/H      Z0 (ohm)   eeff      rel.dZ0    rel.deeff\n");
    for (double er : {2.2, 3.38, 4.5, 9.8, 12.9})
        for (double u : {0.1, 0.3, 1.0, 3.0, 10.0})
            for (double t : {0.0, 0.01, 0.05}) {
                const double h = 0.5e-3;
                const SubstrateData s = substrate(er, h, t * h);
                MtpStatic line;
                ComputeMtpParameters(u * h, &s, &line);
                double z0, eeff;
                hj_line(u, t, er, &z0, &eeff);
                const double dz = std::fabs(line.Z0 / z0 - 1), de = std::fabs(line.eeff / eeff - 1);
                worst_z = std::max(worst_z, dz);
                worst_e = std::max(worst_e, de);
                std::printf("  %-6g %-6g %-6g %10.5f %9.5f  %9.2e  %9.2e\n", er, u, t, line.Z0, line.eeff, dz, de);
            }
    std::printf("  largest relative differences: Z0 %.2e, eeff %.2e\n", worst_z, worst_e);
    // The library keeps the seven-digit coefficients 0.0204082 and 0.0534759
    // and 4e as 10.873127; the rest is the same arithmetic.
    EXPECT_LT(worst_z, 1e-6);
    EXPECT_LT(worst_e, 1e-6);
}

TEST(MicrostripFormulas, DispersionAndTheLosslessLine)
{
    const SubstrateData s = substrate(9.8, 0.635e-3, 0);
    MtpStatic line;
    ComputeMtpParameters(0.6e-3, &s, &line);
    EXPECT_EQ(line.Rdc, 0.0);
    EXPECT_EQ(line.s[2], 1e153);
    // Getsinger: eeff(f) = Er - (Er - eeff)/(1 + G (w/wp)^2).
    const double w = kTwoPi * 20e9;
    const LineAtFrequency f = ComputeFreqDependance(w, &s, line.Z0, line.wp, line.eeff, line.G);
    const double expected = 9.8 - (9.8 - line.eeff) / (1 + line.G * std::pow(w / line.wp, 2));
    EXPECT_DOUBLE_EQ(f.eeff, expected);
    EXPECT_DOUBLE_EQ(f.velocity, 1 / std::sqrt(expected));
    EXPECT_EQ(f.Gd, 0.0);
    const LineAtFrequency dc = ComputeFreqDependance(0, &s, line.Z0, line.wp, line.eeff, line.G);
    EXPECT_EQ(dc.eeff, line.eeff);
    EXPECT_EQ(dc.Z0, line.Z0);
    // Er = 1: no dispersion at all.
    const SubstrateData air = substrate(1.0, 0.635e-3, 0);
    ComputeMtpParameters(0.6e-3, &air, &line);
    EXPECT_EQ(line.G, 0.0);
    const LineAtFrequency a = ComputeFreqDependance(w, &air, line.Z0, line.wp, line.eeff, line.G);
    EXPECT_EQ(a.eeff, 1.0);
    EXPECT_EQ(a.Z0, line.Z0);
}

TEST(MicrostripFormulas, TeeAtZeroFrequencyIsItsSeriesResistance)
{
    // At w = 0 the tee is the two 5e-5 ohm resistances in series.
    cplx Y[kRow * 2] = {};
    Ystp(0, 1e-9, 1e-12, 1e-9, Y);
    EXPECT_NEAR(at(Y, 0, 0).real(), 1 / 1e-4, 1e-6);
    EXPECT_NEAR(at(Y, 0, 1).real(), -1 / 1e-4, 1e-6);
    EXPECT_EQ(at(Y, 0, 0).imag(), 0.0);
}
