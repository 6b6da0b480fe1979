// The coplanar mapping routines against their moduli written here with K
// by the arithmetic-geometric mean: Landen's transformation for the
// half-space of a slot pair, the sinh and tanh moduli of a layer, and a
// wide strip on a thin layer that must not overflow.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/distributed/coplanar/cpw_formulas.h"
#include "stripline_closed_forms.h"

using cohn::kPi;
using cohn::ratio;

TEST(CoplanarFormulas, MappingsFollowTheirModuli)
{
    for (double W : {20e-6, 100e-6, 400e-6})
        for (double S : {10e-6, 60e-6, 200e-6})
            for (double H : {50e-6, 200e-6, 635e-6}) {
                const double a = W / 2, b = W / 2 + S;
                // Landen: K(2 sqrt(ab) / (a + b)) / K' = 2 K(a / b) / K'(a / b).
                EXPECT_NEAR(distributed::SC_SHP_ememe(a, b) / (2 * ratio(a / b)), 1, 5e-7);
                const double ks = std::sinh(kPi * a / (2 * H)) / std::sinh(kPi * b / (2 * H));
                EXPECT_NEAR(distributed::SC_SIS_eme_m_m(a, b, H) / ratio(ks), 1, 5e-7);
                const double kt = std::tanh(kPi * a / (2 * H)) / std::tanh(kPi * b / (2 * H));
                EXPECT_NEAR(distributed::SC_SIS_eme_m_e(a, b, H) / ratio(kt), 1, 5e-7);
                const double c = W + 2 * S, ka = std::sqrt((c - (W + S)) * S / ((W + S) * (c - S)));
                EXPECT_NEAR(distributed::SC_AHP_memem(S, W + S, c) / ratio(ka), 1, 5e-7);
                // The layer under a guide with grounds ending at g: the
                // inverse ratio of k = sqrt((1 - s1^2) / (1 - s2^2)) with the
                // sinh ratios of the inner edge to the outer ones.
                const double g = b + 2 * W, xa = kPi * a / (2 * H);
                const double s1 = std::sinh(xa) / std::sinh(kPi * b / (2 * H)),
                             s2 = std::sinh(xa) / std::sinh(kPi * g / (2 * H));
                EXPECT_NEAR(distributed::SC_SIS_meme_m_m(a, b, g, H) * ratio(std::sqrt((1 - s1 * s1) / (1 - s2 * s2))),
                            1, 5e-7);
            }
    // A strip a thousand layer heights wide: the layer is a parallel plate,
    // K(k) / K(k') -> (2 / pi)(x + ln 2 - ln(1 - e^(-2(y - x))) / 2) with
    // x = pi a / 2h, y = pi b / 2h, where k = tanh x / tanh y rounds to 1.
    EXPECT_TRUE(std::isfinite(distributed::SC_SIS_eme_m_m(1e-3, 1.01e-3, 1e-6)));
    for (double h : {1e-6, 1e-5, 3e-5}) {
        const double a = 1e-3, b = 1.01e-3, x = kPi * a / (2 * h), y = kPi * b / (2 * h);
        const double plate = 2 / kPi * (x + std::log(2.0) - 0.5 * std::log1p(-std::exp(-2 * (y - x))));
        EXPECT_NEAR(distributed::SC_SIS_eme_m_e(a, b, h) / plate, 1, 1e-8) << h;
    }
}

// The open coplanar waveguide's capacitances: the air part
// 4 eps0 K(k) / K(k'), k = W / (W + 2S), and the gap walls 2 eps0 T / S.
TEST(CoplanarFormulas, OpenLineCapacitances)
{
    const double eps0 = 8.854187817620389e-12, W = 0.1e-3, S = 0.05e-3, H = 0.3e-3, T = 2e-6, Er = 9.8;
    const distributed::CoplanarStatic c = distributed::CPWTL_LC(W, S, H, 1000, T, Er);
    const double air = 4 * eps0 * ratio(W / (W + 2 * S)) + 2 * eps0 * T / S;
    EXPECT_NEAR(c.C0 / air, 1, 5e-7);
    const double k1 = std::sinh(kPi * W / (4 * H)) / std::sinh(kPi * (W + 2 * S) / (4 * H));
    EXPECT_NEAR(c.C / (air + 2 * eps0 * (Er - 1) * ratio(k1)), 1, 5e-7);
    EXPECT_NEAR(c.L * c.C0 * cohn::kLight * cohn::kLight, 1, 1e-12);
}
