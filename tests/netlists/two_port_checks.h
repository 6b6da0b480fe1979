// Checks of a two-port read back from a run's S points against a chain
// matrix: the line of impedance zc and propagation constant gamma, and the
// four S entries between ports first and first + 1.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "../analyses/two_port_chain.h"
#include "s_run.h"

namespace two_port {

inline Abcd wave_line(Cx zc, Cx gamma, double length)
{
    const Cx gl = gamma * length;
    return {std::cosh(gl), zc * std::sinh(gl), std::sinh(gl) / zc, std::cosh(gl)};
}

inline void expect_two_port(const SRun &run, size_t k, int first, const S2 &want, double tolerance, const char *what)
{
    const Cx got[4] = {run.s(k, first, first), run.s(k, first + 1, first), run.s(k, first, first + 1),
                       run.s(k, first + 1, first + 1)};
    const Cx expected[4] = {want.s11, want.s21, want.s12, want.s22};
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(got[i] - expected[i]), tolerance)
            << what << " at " << run.f(k) << " entry " << i << ": " << got[i] << " vs " << expected[i];
}

} // namespace two_port
