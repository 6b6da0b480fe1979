// What the runs of the rectangular spirals check of a two-port read back
// from S points (50 ohm ports): its Y matrix, and that it is finite,
// reciprocal and passive.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "s_run.h"

namespace spiral_checks {

using Cx = std::complex<double>;

struct Y2 {
    Cx y11, y12, y21, y22;
};
// Y = (I - S)(I + S)^-1 / 50 of the ports first and first + 1.
inline Y2 y_of(const SRun &run, size_t k, int first)
{
    const Cx s11 = run.s(k, first, first), s12 = run.s(k, first, first + 1);
    const Cx s21 = run.s(k, first + 1, first), s22 = run.s(k, first + 1, first + 1);
    const Cx a = 1.0 + s11, b = s12, c = s21, d = 1.0 + s22, det = a * d - b * c;
    const Cx ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    const Cx m11 = 1.0 - s11, m12 = -s12, m21 = -s21, m22 = 1.0 - s22;
    return {(m11 * ia + m12 * ic) / 50.0, (m11 * ib + m12 * id) / 50.0, (m21 * ia + m22 * ic) / 50.0,
            (m21 * ib + m22 * id) / 50.0};
}

// The series branch of the two-port's pi equivalent, -1 / Y12.
inline Cx series_impedance(const SRun &run, size_t k, int first) { return -1.0 / y_of(run, k, first).y12; }

inline void expect_reciprocal_passive(const SRun &run, size_t k, int p, const std::string &what)
{
    const Cx s11 = run.s(k, p, p), s21 = run.s(k, p + 1, p), s12 = run.s(k, p, p + 1), s22 = run.s(k, p + 1, p + 1);
    ASSERT_TRUE(std::isfinite(std::abs(s11) + std::abs(s21) + std::abs(s12) + std::abs(s22))) << what;
    EXPECT_LE(std::abs(s21 - s12), 1e-9) << what;
    // I - S^H S has no negative eigenvalue.
    const double p11 = 1 - std::norm(s11) - std::norm(s21), p22 = 1 - std::norm(s12) - std::norm(s22);
    const Cx p12 = -(std::conj(s11) * s12 + std::conj(s21) * s22);
    EXPECT_GE(p11, -1e-9) << what;
    EXPECT_GE(p22, -1e-9) << what;
    EXPECT_GE(p11 * p22 - std::norm(p12), -1e-9) << what;
}

// The index of the first negative reactance of x (x.size() when none).
inline size_t first_capacitive(const std::vector<double> &x)
{
    for (size_t k = 0; k < x.size(); ++k)
        if (x[k] < 0)
            return k;
    return x.size();
}

} // namespace spiral_checks
