// Envelope records built from rational functions: the list discipline, the
// degenerate forms, and the multi-pole record's envelope response
// D + sum r_k lambda_k / (j d + lambda_k) against the rational function
// itself at the carrier plus the envelope frequency d.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "devices/symbolic/env_records.h"

namespace {

using cplx = std::complex<double>;

cplx Evaluate(const std::vector<cplx> &c, cplx x)
{
    cplx v = 0.0;
    for (cplx a : c)
        v = v * x + a;
    return v;
}

// Envelope response of a multi-pole record (a zero pole integrates).
cplx MultiPoleResponse(const EnvModelRecord &r, double d)
{
    cplx s(0.0, d), y = r.Direct + r.Charge * s;
    for (int k = 0; k < r.PoleCount; ++k)
        y += r.Poles[k] == 0.0 ? r.Residues[k] / s : r.Residues[k] * r.Poles[k] / (s + r.Poles[k]);
    return y;
}

TEST(EnvRecords, AnInstalledRecordDisplacesTheFirstAndDegenerateFormsAddNothing)
{
    EnvRecordStore store;
    EnvModelRecord *head = nullptr;
    ASSERT_EQ(AddDelayRec(&store, &head, cplx(1.0, 0.0), 1e-9), 0);
    ASSERT_EQ(AddDelayRec(&store, &head, cplx(0.5, 0.5), 2e-9), 0);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Kind, kEnvDelay);
    EXPECT_EQ(head->Delay, 2e-9);
    EXPECT_EQ(head->Next, nullptr);

    // No poles, no derivative, no delay: the list stays as it was.
    EnvModelRecord *before = head;
    Poly n = PolyFromCoeffs({2.0}, false), d = PolyFromCoeffs({1.0}, false);
    ASSERT_EQ(AddMPoleRec(&store, &head, &n, &d, nullptr, 0, nullptr, 1.0, 0.0, 0.0, 0.0), 0);
    EXPECT_EQ(head, before);
    // With a delay it is a delayed gain; with a derivative a charge.
    ASSERT_EQ(AddMPoleRec(&store, &head, &n, &d, nullptr, 0, nullptr, 1.0, 0.0, 0.0, 3e-9), 0);
    EXPECT_EQ(head->Kind, kEnvDelay);
    EXPECT_EQ(head->Coefficient, cplx(2.0));
    Poly ramp = PolyFromCoeffs({4.0, 0.0}, false);
    ASSERT_EQ(AddMPoleRec(&store, &head, &ramp, &d, nullptr, 0, nullptr, 2.0, 0.0, 0.0, 0.0), 0);
    EXPECT_EQ(head->Kind, kEnvCharge);
    EXPECT_EQ(head->Charge, cplx(2.0)); // 4 s' = 4 s / scale

    // A one-coefficient denominator makes a controller of no arrays.
    ASSERT_EQ(AddConRec(&store, &head, &n, &d, 1.0, 0.0), 0);
    EXPECT_EQ(head->Kind, kEnvController);
    EXPECT_EQ(head->DenominatorCount, 1);
    EXPECT_EQ(head->Denominator, nullptr);
    EXPECT_EQ(head->Direct, cplx(2.0));
}

// H(s') = (3 s'^2 + s' + 2) / (2 (s' - p1)(s' - p2)) + 0.5 about a carrier
// w_c: the record's envelope response at d equals H at s' = j (w_c + d) / scale.
// A root on the carrier (p = j w_c / scale) is an integrator of residue c scale.
TEST(EnvRecords, PartialFractionsReproduceTheResponseAboutTheCarrier)
{
    const double scale = 1e9, carrier = 3.0; // carrier in units of scale
    struct Case {
        const char *name;
        cplx p1, p2;
    };
    const Case cases[] = {
        {"two decaying poles", {-0.5, 2.0}, {-1.5, -1.0}},
        {"a pole on the carrier", {0.0, carrier}, {-0.25, 1.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<cplx> num = {3.0, 1.0, 2.0};
        const std::vector<cplx> den = {2.0, -2.0 * (c.p1 + c.p2), 2.0 * c.p1 * c.p2};
        Poly n = PolyFromCoeffs(num, false), d = PolyFromCoeffs(den, true);
        const cplx roots[3] = {0.0, c.p1, c.p2}, constant(0.5, 0.0);
        EnvRecordStore store;
        EnvModelRecord *head = nullptr;
        ASSERT_EQ(AddMPoleRec(&store, &head, &n, &d, roots, 2, &constant, scale, carrier, 0.0, 0.0), 0);
        ASSERT_EQ(head->Kind, kEnvMultiPole);
        ASSERT_EQ(head->PoleCount, 2);
        for (double offset : {-0.7, 0.1, 0.9}) {
            double dw = offset * scale;
            cplx s(0.0, carrier + offset);
            cplx want = Evaluate(num, s) / Evaluate(den, s) + constant;
            cplx got = MultiPoleResponse(*head, dw);
            EXPECT_NEAR(std::abs(got - want), 0.0, 1e-12 * std::abs(want)) << offset;
        }
        if (c.p1 == cplx(0.0, carrier)) {
            EXPECT_EQ(head->Poles[0], cplx(0.0));
        }
    }
}

// A repeated root has no partial fractions: the whole of N / D + constant
// (a real constant included) goes to the controller form, monic.
TEST(EnvRecords, RepeatedRootFallsBackToTheController)
{
    const cplx p(-1.0, 0.5);
    const std::vector<cplx> num = {1.0, 3.0}, den = {2.0, -4.0 * p, 2.0 * p * p};
    Poly n = PolyFromCoeffs(num, false), d = PolyFromCoeffs(den, true);
    const cplx roots[3] = {0.0, p, p}, constant(0.25, 0.0);
    EnvRecordStore store;
    EnvModelRecord *head = nullptr;
    ASSERT_EQ(AddMPoleRec(&store, &head, &n, &d, roots, 2, &constant, 1.0, 0.0, 0.0, 0.0), 0);
    ASSERT_EQ(head->Kind, kEnvController);
    ASSERT_EQ(head->DenominatorCount, 3);
    ASSERT_EQ(head->SampleCount, 2);
    EXPECT_EQ(head->Denominator[0], cplx(1.0));
    for (cplx s : {cplx(0.0, 0.3), cplx(0.2, -1.0)}) {
        cplx controller = head->Direct + (head->Samples[0] * s + head->Samples[1]) /
                                             (head->Denominator[0] * s * s + head->Denominator[1] * s +
                                              head->Denominator[2]);
        cplx want = Evaluate(num, s) / Evaluate(den, s) + constant;
        EXPECT_NEAR(std::abs(controller - want), 0.0, 1e-12);
    }
}

} // namespace

// Tap lists are copies; the continuous pole keeps 1/z by the scaled rule in
// both of its branches (a dominant real part, a dominant imaginary part).
TEST(EnvRecords, TapListsAreCopiedAndTheContinuousPoleKeepsItsReciprocal)
{
    EnvRecordStore store;
    EnvModelRecord *head = nullptr;
    std::vector<cplx> taps = {cplx(1.0, 0.5), cplx(-0.25, 0.0), cplx(0.0, 2.0)};
    ASSERT_EQ(AddFIRRec(&store, &head, 1e-9, taps.data(), 3), 0);
    taps[0] = 0.0;
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Kind, kEnvConvolution);
    EXPECT_EQ(head->SampleCount, 3);
    EXPECT_EQ(head->Spacing, 1e-9);
    EXPECT_EQ(head->Samples[0], cplx(1.0, 0.5));
    EXPECT_EQ(head->Samples[2], cplx(0.0, 2.0));

    Poly num = PolyFromCoeffs({cplx(1.0, 0.0), cplx(0.5, 0.0)}, true), den = PolyFromCoeffs({cplx(1.0, 0.0)}, true);
    ASSERT_EQ(AddIIRRec(&store, &head, 2e-9, &num, &den), 0);
    EXPECT_EQ(head->Kind, kEnvRecursive);
    EXPECT_EQ(head->SampleCount, 2);
    EXPECT_EQ(head->DenominatorCount, 1);
    EXPECT_EQ(head->Samples[1], cplx(0.5, 0.0));
    EXPECT_EQ(head->Next, nullptr) << "the displaced tap list is dropped from the list";

    for (cplx z : {cplx(3.0, 1e-3), cplx(2.0, -7.0), cplx(-1e-3, 4.0), cplx(-5.0, 0.5)}) {
        ASSERT_EQ(AddConPoleRec(&store, &head, z, cplx(2.0, 0.0), cplx(0.0, 1.0)), 0);
        EXPECT_EQ(head->Kind, kEnvContinuousPole);
        EXPECT_EQ(head->Direct, cplx(0.0, 1.0));
        EXPECT_EQ(head->Residue, cplx(2.0, 0.0));
        EXPECT_NEAR(std::abs(head->InversePole * z - 1.0), 0.0, 1e-15) << z;
    }
}
