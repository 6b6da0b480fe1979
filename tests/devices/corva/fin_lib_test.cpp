// The finline routines at their edges: ln csc of a slot spanning the whole
// height is 0 and a slot of no width is refused; the unilateral model's
// dispersion factor does not depend on frequency at Er 2.22, the end of its
// blend; a bilateral model on a sheet of Er 1 (no dielectric to load the
// slot: its xi is 0) and a unilateral one far above its range (a negative
// impedance) fail with a message instead of writing a result.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/corva/finline/fin_lib.h"

namespace {

constexpr double kPi = 3.141592653589793, kC0 = 2.997925e8;

TEST(FinlineLib, LnCosecOfTheSlot)
{
    int error = 0;
    EXPECT_EQ(corva::lncosec("f1", 1.0, &error), 0.0);
    EXPECT_NEAR(corva::lncosec("f1", 0.5, &error), 0.5 * std::log(2.0), 1e-15);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(corva::lncosec("f1", 0.0, &error), 0.0);
    EXPECT_EQ(error, 1);
}

TEST(FinlineLib, UnilateralFactorAtTheEndOfItsBlend)
{
    for (double x : {0.05, 0.1, 0.2}) {
        const double low = corva::func_f(x, 5e-3, 2.22, 2 * kPi * 10e9, std::log(0.5));
        const double high = corva::func_f(x, 5e-3, 2.22, 2 * kPi * 40e9, std::log(0.5));
        EXPECT_EQ(low, high) << x;
        // At Er 3 the blend's other end rises with frequency by 0.25308 b / lambda0.
        const double d = corva::func_f(x, 5e-3, 3.0, 2 * kPi * 40e9, 0.0) - corva::func_f(x, 5e-3, 3.0, 2 * kPi * 10e9, 0.0);
        EXPECT_NEAR(d, 0.25308 * 5e-3 * 30e9 / kC0, 1e-12) << x;
    }
}

TEST(FinlineLib, ModelsFailInsteadOfWritingNonsense)
{
    corva::FinLine line{123.0, {4.0, 5.0}};
    const corva::FinSubstrate air{1.0, 10e-3, 5e-3, 1e-3, 1.0, 5.8e7};
    EXPECT_FALSE(corva::finline_model(corva::Finline::Bilateral, "f2", air, 2e-3, 2 * kPi * 20e9, &line));
    EXPECT_EQ(line.keff, 123.0);
    // Just above the empty slot's cut-off c0 / 2 Fa it propagates with a real Z0.
    // The unilateral fit far above its enclosure's range (b / lambda0 = 2.6)
    // gives a negative Z0(infinity): refused rather than a line that makes power.
    const corva::FinSubstrate low{1.0, 10e-3, 4e-3, 0.2e-3, 1.0, 5.8e7};
    EXPECT_TRUE(corva::finline_model(corva::Finline::Unilateral, "f4", low, 1.455e-3, 2 * kPi * 20e9, &line));
    EXPECT_GT(line.z0.real() + line.z0.imag(), 0.0);
    line.keff = 123.0;
    EXPECT_FALSE(corva::finline_model(corva::Finline::Unilateral, "f4", low, 1.455e-3, 2 * kPi * 195e9, &line));
    EXPECT_EQ(line.keff, 123.0);
    EXPECT_TRUE(corva::finline_model(corva::Finline::Insulated, "f3", air, 5e-3, 1.01 * kPi * kC0 / 10e-3, &line));
    EXPECT_GT(line.keff, 0.0);
    EXPECT_EQ(line.z0.imag(), 0.0);
}

} // namespace
