// The older library's Lange couplers, asymmetric coupled lines, curved
// bends and stubs called as the framework calls them: the line calculator's
// slots of the Lange coupler against the N-finger transformation written
// here, and the refusals and guards of the degenerate inputs (no equivalent
// pair, strips that do not couple, a value of the wrong type, a frequency
// below the bend's limit).
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "devices/line_calculator.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/distributed/distributed.h"
#include "ml_closed_forms.h"

namespace {

using namespace corva;

constexpr double kH = 0.635e-3, kEr = 9.8;

distributed::SubstrateData alumina(double cond = 1e12, double tand = 0)
{
    distributed::SubstrateData s;
    s.values[distributed::kEr] = kEr;
    s.values[distributed::kMur] = 1;
    s.values[distributed::kH] = kH;
    s.values[distributed::kHu] = 1000;
    s.values[distributed::kT] = 0;
    s.values[distributed::kCond] = cond;
    s.values[distributed::kTanD] = tand;
    return s;
}

// The parameter values of a model: its defaults, then the given reals.
std::vector<UserParamValue> values_of(const USER_MODEL &model, std::vector<double> given)
{
    std::vector<UserParamValue> v(model.parameter_count);
    for (int i = 0; i < model.parameter_count; ++i) {
        v[i].type = model.params[i].type & 0xff;
        if (v[i].type == USER_INTEGER)
            v[i].value.integer = static_cast<int>(model.params[i].default_value);
        else
            v[i].value.real = model.params[i].default_value;
    }
    for (size_t i = 0; i < given.size(); ++i)
        v[i].value.real = given[i];
    return v;
}

int quiet_eval(const USER_MODEL &model, int mode, double w, std::vector<double> *out, std::vector<UserParamValue> &v,
               distributed::SubstrateData *s)
{
    SetVadoZedaSuppressError(1);
    const int status = model.eval("X1", mode, w, out ? out->data() : nullptr, model.number_of_ports, v.data(), s, nullptr);
    SetVadoZedaSuppressError(0);
    return status;
}

// The N-finger coupler's modes from the finger pair's (Kirschning-Jansen)
// and the single finger's static values: a = Z/(N - 1), x = a (N/2 - 1)/Zs,
// r = sqrt(es/eps), p = 1 - r x, q = 1 - x/r; Z_N = a/sqrt(p q), eps_N = p eps/q.
TEST(CorvaMicrostripCouplers, LangeLineCalculatorStoresTheTransformedModes)
{
    const double W = 0.1e-3, S = 0.08e-3, L = 2e-3, w = 2 * ml_paper::kPi * 1e3;
    const ml_paper::Pair pair = ml_paper::coupled_statics(W / kH, S / kH, kEr);
    const ml_paper::Static finger = ml_paper::statics(W / kH, 0, kEr);
    const struct {
        const USER_MODEL *model;
        int fingers;
    } couplers[] = {{&u_mlang, 4}, {&u_mlang6, 6}, {&u_mlang8, 8}};
    for (const auto &c : couplers) {
        const auto transform = [&](double z, double eps, double *zn, double *epsn) {
            const double a = z / (c.fingers - 1), x = a * (c.fingers / 2.0 - 1) / finger.z0;
            const double r = std::sqrt(finger.eeff / eps), p = 1 - r * x, q = 1 - x / r;
            *zn = a / std::sqrt(p * q);
            *epsn = p * eps / q;
        };
        double ze, ee, zo, eo;
        transform(pair.ze, pair.eps_e, &ze, &ee);
        transform(pair.zo, pair.eps_o, &zo, &eo);
        distributed::SubstrateData s = alumina();
        std::vector<UserParamValue> v = values_of(*c.model, {W, S, L});
        reinit_vadozeda_slots();
        ASSERT_EQ(quiet_eval(*c.model, 0x11, w, nullptr, v, &s), 1) << c.fingers;
        EXPECT_NEAR(VadoZedaSlotValue(1), ze, 1e-6 * ze) << c.fingers;
        EXPECT_NEAR(VadoZedaSlotValue(2), zo, 1e-6 * zo) << c.fingers;
        EXPECT_NEAR(VadoZedaSlotValue(0), std::sqrt(ze * zo), 1e-6 * ze);
        EXPECT_NEAR(VadoZedaSlotValue(7), 20 * std::log10((ze - zo) / (ze + zo)), 1e-5);
        EXPECT_NEAR(VadoZedaSlotValue(9), ee, 1e-9 * ee);
        EXPECT_NEAR(VadoZedaSlotValue(10), eo, 1e-9 * eo);
        reinit_vadozeda_slots();
    }
}

// Degenerate inputs fail the evaluation (5) instead of dividing by zero or
// reading a value of the wrong type: a Lange coupler of fingers so wide and
// so far apart that the pair's closed forms leave its modes without a value
// (no equivalent pair), strips
// so far apart that they do not couple at all, an integer where MSOP and
// MBSTUB read a real, a negative mode count of MCURVE2.
TEST(CorvaMicrostripCouplers, DegenerateInputsFailByInstance)
{
    std::vector<double> out(2 * 36);
    distributed::SubstrateData s = alumina();
    {
        std::vector<UserParamValue> v = values_of(u_mlang8, {1e5 * kH, 1e6 * kH, 1e-3});
        EXPECT_EQ(quiet_eval(u_mlang8, 1, 1e10, &out, v, &s), 5);
    }
    {
        std::vector<UserParamValue> v = values_of(u_maclin, {0.6e-3, 0.3e-3, 1e200, 1e-3});
        EXPECT_EQ(quiet_eval(u_maclin, 1, 1e10, &out, v, &s), 5);
    }
    for (const USER_MODEL *model : {&u_msop, &u_mbstub}) {
        std::vector<UserParamValue> v = values_of(*model, {});
        v[0].type = USER_INTEGER;
        v[0].value.integer = 1;
        EXPECT_EQ(quiet_eval(*model, 1, 1e10, &out, v, &s), 5) << model->name;
    }
    {
        std::vector<UserParamValue> v = values_of(u_mcurve2, {0.6e-3, 90, 2e-3});
        v[3].value.integer = -1;
        EXPECT_EQ(quiet_eval(u_mcurve2, 1, 1e10, &out, v, &s), 5);
        v[3].value.integer = 1000;
        EXPECT_EQ(quiet_eval(u_mcurve2, 1, 1e10, &out, v, &s), 5);
    }
}

// MCURVE2 below 1 MHz takes its geometry and dispersion at 1 MHz (with a
// warning): on a lossless substrate the 100 kHz matrix is the 1 MHz one.
// Two instances of different mode counts evaluated in turn give what each
// gives alone (the mode count is the instance's, not shared).
TEST(CorvaMicrostripCouplers, CurveLimitsItsFrequencyAndKeepsItsModeCount)
{
    distributed::SubstrateData s = alumina();
    std::vector<UserParamValue> few = values_of(u_mcurve2, {0.6e-3, 90, 2e-3}), many = few;
    few[3].value.integer = 0;
    many[3].value.integer = 4;
    std::vector<double> low(8), at_limit(8), alone(8), after(8);
    ASSERT_EQ(quiet_eval(u_mcurve2, 1, 2 * ml_paper::kPi * 1e5, &low, few, &s), 1);
    ASSERT_EQ(quiet_eval(u_mcurve2, 1, 2 * ml_paper::kPi * 1e6, &at_limit, few, &s), 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(low[i], at_limit[i]) << i;
    ASSERT_EQ(quiet_eval(u_mcurve2, 1, 3e10, &alone, few, &s), 1);
    std::vector<double> other(8);
    ASSERT_EQ(quiet_eval(u_mcurve2, 1, 3e10, &other, many, &s), 1);
    ASSERT_EQ(quiet_eval(u_mcurve2, 1, 3e10, &after, few, &s), 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(alone[i], after[i]) << i;
    EXPECT_NE(alone[2], other[2]);
    // At DC a lossy bend of no length keeps the 1e6 S short instead of 0.5/(a len Z0).
    distributed::SubstrateData gold = alumina(4.1e7);
    gold.values[distributed::kT] = 3e-6;
    std::vector<UserParamValue> straight = values_of(u_mcurve2, {0.6e-3, 0, 2e-3});
    std::vector<double> dc(8);
    ASSERT_EQ(quiet_eval(u_mcurve2, 1, 0.0, &dc, straight, &gold), 1);
    EXPECT_EQ(dc[0], 1e6);
    EXPECT_EQ(dc[2], -1e6);
}

} // namespace
