// Rational time-domain models: packed entry indices, coefficient copies,
// evaluation at one frequency against the rational functions worked by hand,
// and the messages of the rational-form and convolution-setting parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tran/arbconv.h"
#include "sym/sym.h"

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

ip_pvalue scalar_real(double x)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = x;
    return v;
}

ip_pvalue scalar_integer(int i)
{
    ip_pvalue v{};
    v.type = SYM_INTEGER;
    v.value.i = i;
    return v;
}

// A one-dimensional real array over the caller's storage.
struct RealArray {
    std::vector<double> data;
    int dims[1];
    ip_pvalue value{};
    explicit RealArray(std::vector<double> d) : data(std::move(d))
    {
        dims[0] = (int)data.size();
        value.type = SYM_REAL;
        value.ndims = 1;
        value.dims = dims;
        value.value.array = data.data();
    }
};

TEST(ArbConv, PackedEntryIndices)
{
    EXPECT_EQ(GetRecipIndex(3, 2, 1, true), 4);
    EXPECT_EQ(GetRecipIndex(3, 1, 2, true), 4);
    EXPECT_EQ(GetRecipIndex(3, 2, 1, false), 7);
    int i, k;
    GetRowColFromIndex(3, &i, &k, true, 4);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(k, 2);
    // Every packed index maps back to itself, with and without reciprocity.
    for (bool recip : {false, true})
        for (int index = 0; index < ArbConvEntryCount(4, recip); ++index) {
            GetRowColFromIndex(4, &i, &k, recip, index);
            EXPECT_EQ(GetRecipIndex(4, i, k, recip), index) << recip << " " << index;
            if (recip) {
                EXPECT_LE(i, k);
            }
        }
}

TEST(ArbConv, CoefficientCopies)
{
    Poly p;
    double leading_zeros[] = {0, 0, 2, 1};
    EXPECT_EQ(CopyCoeffs(&p, 4, leading_zeros, 0, 0), 0);
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(p.at(0), cplx(2.0));
    double zeros[] = {0, 0, 0};
    CopyCoeffs(&p, 3, zeros, 0, 1);
    ASSERT_EQ(p.count, 1);
    EXPECT_EQ(p.at(0), cplx(1.0));
    EXPECT_EQ(zeros[2], 1.0); // force writes into the caller's array

    // A series element of a two-port from one array: [y, -y; -y, y].
    ArbConv *arb = CreateArbConv(kArbLaplace, 2, false);
    double y[] = {1, 0}, d[] = {1};
    double *arrays[] = {y, d};
    int counts[] = {2, 1};
    LaplaceYtoArbConv(2, 2, arrays, counts, arb, 0);
    EXPECT_EQ(arb->kind, kArbLaplace);
    const double signs[] = {1, -1, -1, 1};
    for (int e = 0; e < 4; ++e) {
        ASSERT_EQ(arb->numerators[e].count, 2);
        EXPECT_EQ(arb->numerators[e].at(0), cplx(signs[e]));
    }
    FreeArbConv(&arb);
    EXPECT_EQ(arb, nullptr);
}

// One entry of a one-port record evaluated at w.
cplx evaluate(const ArbConv *arb, double w, double timestep = 0.0)
{
    cplx value;
    cplx *slot = &value;
    EvalArbConvDevice("y1", &slot, arb, 1, false, w, timestep);
    return value;
}

TEST(ArbConv, EvaluationAtOneFrequency)
{
    ArbConv *arb = CreateArbConv(kArbLaplace, 1, false);
    arb->denominator = PolyFromCoeffs({1.0, 1.0}, false); // s + 1
    arb->numerators[0] = PolyFromCoeffs({1.0}, false);
    EXPECT_NEAR(std::abs(evaluate(arb, 2.0) - 1.0 / cplx(1, 2)), 0.0, 1e-15);
    // Frequency scale 2: x = j w/2.
    arb->frequency_scale = 2.0;
    EXPECT_NEAR(std::abs(evaluate(arb, 2.0) - 1.0 / cplx(1, 1)), 0.0, 1e-15);
    arb->frequency_scale = 1.0;
    // A delay multiplies by exp(-j w tau); at w = 0 no imaginary part is left.
    arb->delays = {0.25};
    EXPECT_NEAR(std::abs(evaluate(arb, 2.0) - std::polar(1.0, -0.5) / cplx(1, 2)), 0.0, 1e-15);
    EXPECT_EQ(evaluate(arb, 0.0), cplx(1.0, 0.0));
    arb->delays.clear();
    // Band-pass form: at w = 0 the value at infinity (0 for 1/(s + 1));
    // elsewhere W - W0^2/W with W0 = 2 pi shift.
    arb->frequency_shift = 1.0 / kTwoPi; // W0 = 1
    EXPECT_EQ(evaluate(arb, 0.0), cplx(0.0));
    EXPECT_NEAR(std::abs(evaluate(arb, 2.0) - 1.0 / cplx(1, 2 - 0.5)), 0.0, 1e-15);
    arb->frequency_shift = 0.0;
    // A denominator that vanishes at w = 1 (s^2 + 1) gives the numerator.
    arb->denominator = PolyFromCoeffs({1.0, 0.0, 1.0}, false);
    arb->numerators[0] = PolyFromCoeffs({3.0}, false);
    EXPECT_EQ(evaluate(arb, 1.0), cplx(3.0));
    FreeArbConv(&arb);

    // z^-1 form 1 + 0.5 z^-1 at DC with T = 1 ns: w' = 9.4e-8/T, no imaginary part.
    ArbConv *z = CreateArbConv(kArbZDomain, 1, false);
    z->numerators[0] = PolyFromCoeffs({1.0, 0.5}, false);
    z->denominator.count = 0;
    z->time_step = 1e-9;
    cplx dc = evaluate(z, 0.0);
    EXPECT_NEAR(dc.real(), 1 + 0.5 * std::cos(9.4e-8), 1e-15);
    EXPECT_EQ(dc.imag(), 0.0);
    // At w T = pi/2: 1 + 0.5 (-j).
    EXPECT_NEAR(std::abs(evaluate(z, kTwoPi / 4 / 1e-9) - cplx(1, -0.5)), 0.0, 1e-12);
    // Without its own time step it samples at the circuit's.
    z->time_step = 0.0;
    EXPECT_NEAR(std::abs(evaluate(z, kTwoPi / 4 / 2e-9, 2e-9) - cplx(1, -0.5)), 0.0, 1e-12);
    FreeArbConv(&z);
}

TEST(ArbConv, RationalFormParameters)
{
    // Frequency form: every rational parameter is refused.
    ip_pvalue one = scalar_integer(1);
    EXPECT_STREQ(ParseArbConvParms(nullptr, 2, 110, &one, nullptr, 0, false),
                 "Parameter %s not supported with domain set to frequency.\n");

    ArbConv *s = CreateArbConv(kArbLaplace, 2, false);
    ip_pvalue three = scalar_integer(3), real_one = scalar_real(1.0), step = scalar_real(1e-9);
    EXPECT_STREQ(ParseArbConvParms(s, 2, 110, &three, nullptr, 0, false), "Domain must be integer 1 or 2.\n");
    EXPECT_STREQ(ParseArbConvParms(s, 2, 110, &real_one, nullptr, 0, false), "Domain must be integer 1 or 2.\n");
    EXPECT_EQ(ParseArbConvParms(s, 2, 110, &one, nullptr, 0, false), nullptr);
    EXPECT_STREQ(ParseArbConvParms(s, 2, 112, &step, nullptr, 0, false),
                 "Parameter %s not supported in S domain mode.\n");
    // Delay without indices on a two-port is element (2,1).
    EXPECT_EQ(ParseArbConvParms(s, 2, 113, &step, nullptr, 0, false), nullptr);
    EXPECT_EQ(s->delays, (std::vector<double>{0, 0, 1e-9, 0}));
    const int bad_low[] = {0, 1}, bad_high[] = {3, 1}, single[] = {1};
    EXPECT_STREQ(ParseArbConvParms(s, 2, 113, &step, bad_low, 2, false), "Index of `%s' should be positive.\n");
    EXPECT_STREQ(ParseArbConvParms(s, 2, 113, &step, bad_high, 2, false), "Index of `%s' should be positive.\n");
    EXPECT_STREQ(ParseArbConvParms(s, 2, 113, &step, single, 1, false),
                 "Expected a pair of numbers for parameter `%s'.\n");
    ip_pvalue zero = scalar_real(0.0);
    EXPECT_STREQ(ParseArbConvParms(s, 2, 114, &zero, nullptr, 0, false), "Value of `%s' should be positive.\n");
    RealArray array({1.0});
    EXPECT_STREQ(ParseArbConvParms(s, 2, 115, &array.value, nullptr, 0, false),
                 "Expected a real number for parameter `%s'.\n");
    // Denominators lose their trailing (highest-power) zeros.
    RealArray denominator({1, 2, 0, 0}), zeros({0, 0});
    EXPECT_EQ(ParseArbConvParms(s, 2, 116, &denominator.value, nullptr, 0, false), nullptr);
    EXPECT_EQ(s->denominator.count, 2);
    EXPECT_EQ(ParseArbConvParms(s, 2, 116, &zeros.value, nullptr, 0, false), nullptr);
    EXPECT_EQ(s->denominator.count, 0);
    FreeArbConv(&s);

    // A reciprocal two-port's [2,2] is packed index 2.
    ArbConv *recip = CreateArbConv(kArbLaplace, 2, true);
    const int two_two[] = {2, 2};
    EXPECT_EQ(ParseArbConvParms(recip, 2, 113, &step, two_two, 2, true), nullptr);
    EXPECT_EQ(recip->delays, (std::vector<double>{0, 0, 1e-9}));
    FreeArbConv(&recip);

    ArbConv *z = CreateArbConv(kArbZDomain, 1, false);
    EXPECT_STREQ(ParseArbConvParms(z, 1, 115, &step, nullptr, 0, false),
                 "Parameter %s not supported in Z domain mode.\n");
    EXPECT_EQ(z->frequency_shift, 1e-9); // refused but stored
    ip_pvalue negative = scalar_real(-1.0);
    EXPECT_STREQ(ParseArbConvParms(z, 1, 112, &negative, nullptr, 0, false),
                 "Value of `%s' should not be negative.\n");
    RealArray leading_zero({0, 1});
    EXPECT_STREQ(ParseArbConvParms(z, 1, 116, &leading_zero.value, nullptr, 0, false),
                 "Leading denominator coefficient cannot be 0.\n");
    FreeArbConv(&z);

    // Array shapes.
    Poly p;
    const char *message;
    CopyPolynomialArray(&one, &p, &message);
    EXPECT_STREQ(message, "Expected a numeric array for parameter `%s'.\n");
    RealArray empty({});
    CopyPolynomialArray(&empty.value, &p, &message);
    EXPECT_STREQ(message, "Expected a non-empty array for parameter `%s'\n");
    int dims2[2] = {1, 1};
    RealArray matrix({1.0});
    matrix.value.ndims = 2;
    matrix.value.dims = dims2;
    CopyPolynomialArray(&matrix.value, &p, &message);
    EXPECT_STREQ(message, "Expected a one-dimensional array for parameter `%s'.\n");
}

TEST(ArbConv, ConvolutionSettings)
{
    ConvControlParms *c = nullptr;
    struct Case {
        int id;
        ip_pvalue value;
        const char *message;
    } cases[] = {
        {100, scalar_integer(0), nullptr},
        {101, scalar_real(2.5), nullptr},
        {102, scalar_real(0.0), "Value of `%s' should be positive.\n"},
        {103, scalar_real(0.0), nullptr},
        {104, scalar_integer(-1), "Value of `%s' should be positive.\n"},
        {105, scalar_integer(-1), "Value of `%s' should be positive.\n"},
        {106, scalar_real(0.5), nullptr},
        {107, scalar_real(-1.0), "Value of `%s' should be positive.\n"},
    };
    for (const Case &k : cases) {
        const char *message = ParseConvControlParms(&c, k.id, &k.value);
        if (k.message)
            EXPECT_STREQ(message, k.message) << k.id;
        else
            EXPECT_EQ(message, nullptr) << k.id;
    }
    ASSERT_NE(c, nullptr);
    // A zero non-causal length counts as not given; 2.5 rounds to 3.
    EXPECT_FALSE(c->given & kGivenImpNoncausalLength);
    EXPECT_EQ(c->mode, 3);
    EXPECT_TRUE(c->given & kGivenImpDeltaFreq);
    EXPECT_TRUE(c->given & kGivenImpMaxFreq); // reported but stored and given
    ip_pvalue negative_mode = scalar_real(-2.5);
    FreeConvControlParms(&c);
    EXPECT_STREQ(ParseConvControlParms(&c, 101, &negative_mode), "Value of `%s' should be positive.\n");
    EXPECT_EQ(c->mode, -3);
    EXPECT_FALSE(c->given & kGivenImpMode);
    RealArray array({1.0});
    EXPECT_STREQ(ParseConvControlParms(&c, 102, &array.value), "Expected a real number for parameter `%s'.\n");
    // Changes truncate integers and mark them given; other ids change nothing.
    ModifyConvControl(&c, 7.9, 104);
    EXPECT_EQ(c->max_points, 7);
    EXPECT_TRUE(c->given & kGivenImpMaxPts);
    ConvControlParms before = *c;
    ModifyConvControl(&c, 1.0, 99);
    ModifyConvControl(&c, 1.0, 108);
    EXPECT_EQ(c->given, before.given);
    EXPECT_EQ(c->max_points, before.max_points);
    FreeConvControlParms(&c);
}

TEST(ArbConv, WorkingPolynomialsAreNormalised)
{
    // 1/(s + 10): normalised by w0 = 10 to 0.1/(u + 1) with u = s/10.
    ArbConv *arb = CreateArbConv(kArbLaplace, 1, false);
    arb->denominator = PolyFromCoeffs({1.0, 10.0}, false);
    arb->numerators[0] = PolyFromCoeffs({1.0}, false);
    double w0 = 0;
    std::vector<Poly> polys = GenArbPolys(arb, 1, false, &w0, true);
    EXPECT_EQ(w0, 10.0);
    ASSERT_EQ(polys[1].count, 2);
    EXPECT_EQ(polys[1].at(0), cplx(1.0));
    EXPECT_NEAR(polys[1].at(1).real(), 1.0, 1e-15);
    EXPECT_NEAR(polys[0].at(0).real(), 0.1, 1e-15);
    // A second-order denominator takes the larger of |d1/d0| and sqrt|d2/d0|.
    arb->denominator = PolyFromCoeffs({1.0, 2.0, 100.0}, false);
    polys = GenArbPolys(arb, 1, false, &w0, true);
    EXPECT_EQ(w0, 10.0);
    FreeArbConv(&arb);
}

// Derivatives of an entry along a numerator or denominator change: with
// N = 3 and D = s + 2 at x = j2, dN = 1 + s gives (x + 1)/(x + 2) and dD = s
// gives -3x/(x + 2)^2; a delay multiplies both by e^(-j w tau); a band-pass
// model at w = 0 answers at infinity; a z-domain record reads its
// coefficients lowest power first at x = e^(-j w T).
TEST(ArbConv, EntryDerivativesAlongNumeratorAndDenominator)
{
    using cplx = std::complex<double>;
    ArbConv arb;
    arb.kind = kArbLaplace;
    arb.denominator = PolyFromCoeffs({1.0, 2.0}, false);
    arb.numerators = {PolyFromCoeffs({3.0}, false)};
    RealArray one_plus_s({1.0, 1.0});
    const Poly s = PolyFromCoeffs({1.0, 0.0}, false);
    const cplx x(0.0, 2.0);
    cplx out;
    ASSERT_EQ(EvalArbConvDevice_dNum(&out, &arb, &one_plus_s.value, 0, 2.0, 0.0), nullptr);
    EXPECT_NEAR(std::abs(out - (x + 1.0) / (x + 2.0)), 0.0, 1e-15);
    EvalArbConvDevice_dDen(&out, &arb, &s, 0, 2.0, 0.0);
    EXPECT_NEAR(std::abs(out - (-3.0 * x / ((x + 2.0) * (x + 2.0)))), 0.0, 1e-15);
    arb.delays = {1e-1};
    const cplx delay = std::polar(1.0, -2.0 * 1e-1);
    EvalArbConvDevice_dNum(&out, &arb, &one_plus_s.value, 0, 2.0, 0.0);
    EXPECT_NEAR(std::abs(out - (x + 1.0) / (x + 2.0) * delay), 0.0, 1e-15);
    EvalArbConvDevice_dDen(&out, &arb, &s, 0, 2.0, 0.0);
    EXPECT_NEAR(std::abs(out - (-3.0 * x / ((x + 2.0) * (x + 2.0))) * delay), 0.0, 1e-15);
    // Band-pass at w = 0: (s + 1)/(s + 2) and, with N = 3s, -(3)(1) at infinity.
    arb.delays.clear();
    arb.frequency_shift = 1e6;
    arb.numerators = {PolyFromCoeffs({3.0, 0.0}, false)};
    EvalArbConvDevice_dNum(&out, &arb, &one_plus_s.value, 0, 0.0, 0.0);
    EXPECT_NEAR(std::abs(out - 1.0), 0.0, 1e-15);
    EvalArbConvDevice_dDen(&out, &arb, &s, 0, 0.0, 0.0);
    EXPECT_NEAR(std::abs(out - (-3.0)), 0.0, 1e-15);
    // z-domain, T = 1 ns: D = 1 - 0.5 z^-1 and dN = z^-1 at w = 1e8 rad/s.
    ArbConv z;
    z.kind = kArbZDomain;
    z.time_step = 1e-9;
    z.denominator = PolyFromCoeffs({1.0, -0.5}, false);
    z.numerators = {PolyFromCoeffs({2.0}, false)};
    RealArray delay_operator({0.0, 1.0});
    const cplx e = std::polar(1.0, -1e8 * 1e-9);
    EvalArbConvDevice_dNum(&out, &z, &delay_operator.value, 0, 1e8, 0.0);
    EXPECT_NEAR(std::abs(out - e / (1.0 - 0.5 * e)), 0.0, 1e-15);
    // A value that is not a numeric array is refused with the array message.
    ip_pvalue scalar = scalar_real(2.0);
    EXPECT_NE(EvalArbConvDevice_dNum(&out, &arb, &scalar, 0, 2.0, 0.0), nullptr);
}

} // namespace

// A one-port line (a stub) is a round trip: propagation term (-0.1, phase)
// gives the factor exp(-0.2), a given delay of 1 ns becomes 2 ns, and a
// shorted stub (variant 1) reflects with the opposite sign. A lossless mode
// keeps just under unit transmission. Signed magnitudes of the modal
// matrices: (-3, 4) gives -5, (3, -4) gives 5.
TEST(ArbConv, LineSetRecordOfAStub)
{
    for (int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        ArbConv arb;
        arb.kind = kArbLineSet;
        arb.line_variant = variant;
        arb.time_domain_flags = 1;
        arb.propagation = {cplx(-0.1, 0.7)};
        arb.delays = {1e-9};
        arb.modal_transform = {cplx(-3, 4)};
        arb.modal_admittance = {cplx(3, -4)};
        double max_delay = -1;
        TransientLineSet *tls = StoreArbConvTranTLS1(&arb, 1, &max_delay);
        ASSERT_NE(tls, nullptr);
        EXPECT_EQ(max_delay, 0.0);
        EXPECT_NEAR(tls->factors[0], (variant ? -1 : 1) * std::exp(-0.2), 1e-15);
        EXPECT_NEAR(tls->delays[0], 2e-9, 1e-24);
        EXPECT_EQ(tls->variant, 0);
        EXPECT_EQ(tls->transform, std::vector<double>{-5.0});
        EXPECT_EQ(tls->admittance, std::vector<double>{5.0});
        FreeTLS(tls);
    }
    ArbConv lossless;
    lossless.kind = kArbLineSet;
    lossless.time_domain_flags = 1;
    lossless.propagation = {cplx(0, 1)};
    lossless.delays = {1e-9};
    lossless.modal_transform = lossless.modal_admittance = {cplx(1, 0)};
    double max_delay;
    TransientLineSet *tls = StoreArbConvTranTLS1(&lossless, 2, &max_delay);
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(tls->factors[0], 0.999999906);
    EXPECT_EQ(tls->delays[0], 1e-9);
    FreeTLS(tls);
    // Four ports are two modes: a record sized for one lacks their data.
    EXPECT_EQ(StoreArbConvTranTLS1(&lossless, 4, &max_delay), nullptr);
}

// Without given delays each mode's delay is its group delay: a line of
// tau = 0.8 ns and 1.3 ns has phases -2 pi f tau; the phase change from f0 =
// 100 MHz to f0 + df, df = 1/(16 x the longest estimate), gives tau back and
// leaves no phase unexplained. A one-port's term is one way (-2 pi f tau)
// and its delay the round trip 2 tau.
TEST(ArbConv, LineSetGroupDelaysFromTwoEvaluations)
{
    const double taus[2] = {0.8e-9, 1.3e-9}, f0 = 1e8;
    ArbConv arb;
    arb.kind = kArbLineSet;
    arb.line_variant = 3;
    arb.delays = {1e-9, 1.5e-9};
    arb.modal_transform = arb.modal_admittance = {cplx(1, 0), cplx(0.5, 0), cplx(0.5, 0), cplx(1, 0)};
    for (int i = 0; i < 2; ++i)
        arb.propagation.push_back(cplx(-0.01, -kTwoPi * f0 * taus[i]));
    double max_delay;
    TransientLineSet *tls = StoreArbConvTranTLS1(&arb, 4, &max_delay);
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(max_delay, 1.5e-9);
    EXPECT_EQ(tls->variant, 3);
    EXPECT_NEAR(tls->factors[1], std::exp(-0.01), 1e-15);
    const double df = 1 / (16 * max_delay);
    for (int i = 0; i < 2; ++i)
        arb.propagation[(size_t)i] = cplx(-0.01, -kTwoPi * (f0 + df) * taus[i]);
    EXPECT_NEAR(StoreArbConvTranTLS2(&arb, 4, tls, f0, df), 0.0, 1e-9);
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(tls->delays[(size_t)i], taus[i], 1e-20) << i;
    FreeTLS(tls);

    ArbConv stub;
    stub.kind = kArbLineSet;
    stub.delays = {0.0};
    stub.modal_transform = stub.modal_admittance = {cplx(1, 0)};
    stub.propagation = {cplx(0, -kTwoPi * f0 * taus[0])};
    tls = StoreArbConvTranTLS1(&stub, 1, &max_delay);
    ASSERT_NE(tls, nullptr);
    stub.propagation = {cplx(0, -kTwoPi * (f0 + 1e7) * taus[0])};
    StoreArbConvTranTLS2(&stub, 1, tls, f0, 1e7);
    EXPECT_NEAR(tls->delays[0], 2 * taus[0], 1e-20);
    FreeTLS(tls);
}
