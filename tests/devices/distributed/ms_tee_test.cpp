// The microstrip tees MSTEE and MTEE: at w = 0 the ideal junction of the
// three lines, at any frequency a lossless, reciprocal three-port for perfect
// metal, and MTEE as MSTEE with its transfer pairs averaged and ports 1 and 2
// moved by half the side arm's width.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "microstrip_closed_forms.h"
#include "model_substrate.h"

extern USER_MODEL u_mstees, u_mtee;

namespace {

using cplx = std::complex<double>;

struct Tee {
    USER_MODEL *model;
    UserParamValue values[5] = {};
    void *saved = nullptr;
    Tee(USER_MODEL *m, double W1, double W2, double W3) : model(m)
    {
        const double W[3] = {W1, W2, W3};
        for (int k = 0; k < 3; ++k) {
            values[k].type = USER_REAL;
            values[k].value.real = W[k];
        }
        values[3].type = USER_SUBSTRATE;
        values[4].type = USER_REAL;
        values[4].value.real = 27;
    }
    ~Tee() { model->dispose(&saved); }
    int eval(double w, distributed::SubstrateData &sub, cplx S[4][3])
    {
        double raw[24] = {};
        const int status = model->eval("t1", USER_MODE_CHANGED | USER_MODE_S, w, raw, 3, values, &sub, &saved);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                S[i][j] = {raw[2 * (3 * i + j)], raw[2 * (3 * i + j) + 1]};
        return status;
    }
};

constexpr double kH = 0.635e-3, kEr = 9.8;
const double kWidths[3] = {0.2e-3, 0.6e-3, 1.0e-3};

} // namespace

// At w = 0 with perfect metal the tee is a node joining three lines of
// impedances Zk (Hammerstad-Jensen): S_kk = 2 Yk / (Y1 + Y2 + Y3) - 1 and
// S_jk = 2 sqrt(Yj Yk) / (Y1 + Y2 + Y3) with Yk = 1 / Zk, referred to the Zk.
TEST(MsTee, ZeroFrequencyIsTheIdealJunction)
{
    double Y[3], sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double u = kWidths[k] / kH;
        Y[k] = std::sqrt(hj::eeff(u, kEr)) / hj::z01(u);
        sum += Y[k];
    }
    for (USER_MODEL *m : {&u_mstees, &u_mtee}) {
        distributed::SubstrateData sub = model_substrate(kEr, kH);
        Tee tee(m, kWidths[0], kWidths[1], kWidths[2]);
        cplx S[4][3];
        ASSERT_EQ(tee.eval(0, sub, S), 1);
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(S[3][j].real(), 1 / Y[j], 1e-6 / Y[j]) << m->name;
            for (int k = 0; k < 3; ++k) {
                const double want = (j == k ? 2 * Y[k] / sum - 1 : 2 * std::sqrt(Y[j] * Y[k]) / sum);
                EXPECT_NEAR(std::abs(S[j][k] - want), 0, 1e-6) << m->name << " " << j << k;
            }
        }
    }
}

// Perfect metal: S is unitary (no loss beyond the 1e-13 resistances) and
// symmetric (reciprocal, real references), from 1 to 20 GHz, also on air
// where the side arm's plane length is the limit of its 0/0 quotient.
TEST(MsTee, PerfectMetalIsLosslessAndReciprocal)
{
    for (double er : {kEr, 1.0})
        for (USER_MODEL *m : {&u_mstees, &u_mtee})
            for (double f : {1e9, 5e9, 2e10}) {
                distributed::SubstrateData sub = model_substrate(er, kH);
                Tee tee(m, kWidths[0], kWidths[1], kWidths[2]);
                cplx S[4][3];
                ASSERT_EQ(tee.eval(2 * hj::kPi * f, sub, S), 1);
                for (int j = 0; j < 3; ++j) {
                    double power = 0;
                    for (int i = 0; i < 3; ++i) {
                        power += std::norm(S[i][j]);
                        EXPECT_NEAR(std::abs(S[i][j] - S[j][i]), 0, 1e-9) << m->name << " " << f << " " << i << j;
                    }
                    EXPECT_NEAR(power, 1, 1e-9) << m->name << " " << er << " " << f << " column " << j;
                }
            }
}

// MTEE is MSTEE with ports 1 and 2 moved outward by W3/2 along lines of
// permittivity sqrt(e1 e2): S11, S22, S12 turn by -2 phi, S13 and S23 by
// -phi, S33 stays, phi = w (W3/2) (e1 e2)^(1/4) / c.
TEST(MsTee, MteeMovesTheMainPortsByHalfTheArm)
{
    const double f = 8e9, w = 2 * hj::kPi * f;
    distributed::SubstrateData sub = model_substrate(kEr, kH, 5e-6, 5.8e7);
    Tee plain(&u_mstees, kWidths[0], kWidths[1], kWidths[2]), moved(&u_mtee, kWidths[0], kWidths[1], kWidths[2]);
    cplx A[4][3], B[4][3];
    ASSERT_EQ(plain.eval(w, sub, A), 1);
    ASSERT_EQ(moved.eval(w, sub, B), 1);
    const double e1 = hj::eeff(kWidths[0] / kH, kEr), e2 = hj::eeff(kWidths[1] / kH, kEr);
    const double phi = w * kWidths[2] / 2 * std::pow(e1 * e2, 0.25) / hj::kLight;
    const int turns[3][3] = {{2, 2, 1}, {2, 2, 1}, {1, 1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const cplx mean = (A[i][j] + A[j][i]) / 2.0;
            EXPECT_NEAR(std::abs(B[i][j] - mean * std::polar(1.0, -turns[i][j] * phi)), 0, 1e-6) << i << j;
        }
}

// A width that is not positive fails the evaluation, as does a missing
// substrate.
TEST(MsTee, BadWidthsAndNoSubstrateFail)
{
    distributed::SubstrateData sub = model_substrate(kEr, kH);
    Tee tee(&u_mstees, kWidths[0], 0, kWidths[2]);
    cplx S[4][3];
    EXPECT_EQ(tee.eval(1e9, sub, S), 5);
    double raw[24] = {};
    Tee good(&u_mtee, kWidths[0], kWidths[1], kWidths[2]);
    EXPECT_EQ(u_mtee.eval("t1", USER_MODE_CHANGED, 1e9, raw, 3, good.values, nullptr, &good.saved), 5);
}
