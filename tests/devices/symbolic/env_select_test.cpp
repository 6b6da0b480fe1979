// Fit selection of envelope model synthesis: data positions, the strict
// threshold, shared reciprocal entries, the carrier pole and overflowing
// points, and the D and B coefficients of a fitted scattering entry.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "devices/symbolic/env_poly.h"
#include "devices/symbolic/env_select.h"

namespace {

using cplx = std::complex<double>;

TEST(EnvSelect, DataPositionsAndLineKinds)
{
    EXPECT_EQ(DataIndex(1, 2, 3, false), 5);
    EXPECT_EQ(DataIndex(1, 2, 3, true), 4);
    EXPECT_EQ(FitDataIndex(1, 0, 2, false, true, false), 1) << "reciprocal: (1, 0) is (0, 1)";
    EXPECT_EQ(FitDataIndex(1, 0, 2, false, false, false), 2);
    // A coupled pair (ports 0, 1 | 2, 3): (2, 3) is (0, 1).
    EXPECT_EQ(FitDataIndex(2, 3, 4, false, true, true), 1);
    EXPECT_TRUE(IsThisAnEnvTL("CLIN"));
    EXPECT_TRUE(IsThisAnEnvTL("MTaper"));
    EXPECT_FALSE(IsThisAnEnvTL("R"));
}

// One turning point of the real part counts one extremum; the carrier point
// itself is not looked at.
TEST(EnvSelect, ExtremaAndTheStrictThreshold)
{
    std::vector<double> x = {-0.2, -0.1, 0.0, 0.1, 0.2};
    std::vector<cplx> peak = {0.0, 2.0, 7.0, 0.5, 0.0};
    EnvSelection s;
    s.ports = 1;
    s.x = x.data();
    s.points = 5;
    std::vector<EnvFitCandidate> entries(1);
    entries[0].data = peak.data();
    ComputeMinMaxPeak(s, entries);
    EXPECT_EQ(entries[0].extrema, 1);
    EXPECT_EQ(entries[0].maxima, cplx(2.0, 0.0));
    EXPECT_EQ(entries[0].minima, cplx(0.0, 0.0));

    // threshold = (ImpAbsTrunc + ImpRelTrunc big) / 10 = 0.5 with rel 0.
    s.abs_trunc = 5.0;
    s.rel_trunc = 0.0;
    std::vector<int> list;
    for (double spread : {0.5, 0.5000001}) {
        entries[0].selected = 0;
        entries[0].maxima = cplx(spread, 0.0);
        entries[0].minima = 0.0;
        DecideWhichParamsToFit(&s, entries, &list);
        EXPECT_EQ(entries[0].selected, spread > 0.5 ? 1 : 0) << spread;
        EXPECT_EQ(s.done, spread <= 0.5);
    }
    EXPECT_EQ(entries[0].positive_real, 1);
    EXPECT_EQ(entries[0].fit_kind, 4);
}

TEST(EnvSelect, ReciprocalDeviceSelectsTheSharedEntryOnce)
{
    EnvSelection s;
    s.ports = 2;
    std::vector<EnvFitCandidate> entries(4);
    for (EnvFitCandidate &e : entries) {
        e.maxima = cplx(1.0, 0.0);
        e.minima = cplx(0.5, 0.0);
        e.extrema = 2;
    }
    std::vector<int> list;
    DecideWhichParamsToFit(&s, entries, &list);
    EXPECT_EQ(list, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(s.selected_count, 3);
    EXPECT_EQ(s.extrema_total, 6);
    EXPECT_TRUE(s.joint);
    EXPECT_EQ(entries[1].row, 1) << "the last pair mapping to the shared entry";
    EXPECT_EQ(entries[1].column, 0);
    EXPECT_EQ(entries[1].positive_real, 0);
}

TEST(EnvSelect, CarrierPoleAndOverflowingPoints)
{
    std::vector<double> x = {-0.5, 0.0, 0.5};
    EnvSelection s;
    s.ports = 1;
    s.x = x.data();
    s.points = 3;
    for (double centre : {7500.0, 7499.0}) {
        std::vector<cplx> y = {cplx(1.0, 2.0), cplx(centre, 0.0), cplx(3.0, -1.0)};
        cplx *samples[1] = {y.data()};
        bool removed = RemoveDCPole(s, 0, samples, 1);
        EXPECT_EQ(removed, centre >= 7500.0) << centre;
        if (removed) {
            // v j x, the centre taken from the next point's real part.
            EXPECT_EQ(y[0], cplx(1.0, -0.5));
            EXPECT_EQ(y[2], cplx(0.5, 1.5));
            EXPECT_EQ(y[1], cplx(0.5, 0.0));
        }
    }
    std::vector<cplx> y = {cplx(1e4, 0.0), cplx(1.0, 0.0), cplx(9999.0, 2.0)};
    const cplx *samples[1] = {y.data()};
    RemoveUndesiredPts(s, x.data(), samples, 1);
    EXPECT_EQ(x[0], -0.5) << "1e4 is kept";
    EXPECT_EQ(x[2], 0.0) << "anything larger goes";
}

// 50-ohm references: off the diagonal D = -S and B = -50 S; on it D = 1 - S
// and B = -(50 + 50 S).
TEST(EnvSelect, ScatteringEntryBecomesVoltageAndCurrentCoefficients)
{
    Poly den = PolyFromCoeffs({0.5, 1.0}, true), N = PolyFromCoeffs({cplx(0.0, 0.2)}, true), D, B;
    EnvScatteringNumerators(den, N, 50.0, 50.0, false, 1, &D, &B);
    EXPECT_EQ(EnvCoefficients(D).back(), -cplx(0.0, 0.2));
    EXPECT_EQ(EnvCoefficients(B).back(), -50.0 * cplx(0.0, 0.2));
    EnvScatteringNumerators(den, N, 50.0, 50.0, true, 1, &D, &B);
    std::vector<cplx> d = EnvCoefficients(D), b = EnvCoefficients(B);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], cplx(0.5));
    EXPECT_EQ(d[1], cplx(1.0) - cplx(0.0, 0.2));
    EXPECT_EQ(b[0], cplx(-25.0));
    EXPECT_EQ(b[1], -50.0 * (cplx(1.0) + cplx(0.0, 0.2)));
}

} // namespace
