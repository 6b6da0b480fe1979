// A whole harmonic-balance run of a bipolar transistor against the closed
// form of its collector current under a cosine at the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"

// With the base-collector junction deep in reverse and no Early or
// high-injection terms, the collector current is Is e^(vbe/Vt) (the reverse
// terms are below 1e-15 A). Under vbe = V0 + V1 cos(wt) its peak phasors are
// 2 Is e^(V0/Vt) I_k(V1/Vt) (the DC term once), and the collector voltage is
// 5 V less 1 k times them.
TEST(HbBjtNetlists, CollectorHarmonicsAreModifiedBesselFunctions)
{
    std::vector<std::string> names;
    auto points = solved_points("hb_bjt_bessel.net", &names);
    size_t c = std::find(names.begin(), names.end(), "c") - names.begin();
    ASSERT_LT(c, names.size());
    ASSERT_EQ(points.size(), 13u);
    const double Vt = 1.380658e-23 * 298.15 / 1.60217733e-19, Is = 1e-16, V0 = 0.75, V1 = 0.02, R = 1e3;
    const double scale = Is * std::exp(V0 / Vt);
    for (size_t k = 0; k < points.size(); ++k) {
        double current = (k == 0 ? 1.0 : 2.0) * scale * std::cyl_bessel_i((double)k, V1 / Vt);
        double expected = (k == 0 ? 5.0 : 0.0) - R * current;
        EXPECT_NEAR(std::abs(points[k][c] - expected), 0.0, 1e-7 * std::max(R * current, 1e-6)) << "harmonic " << k;
    }
}
