// Frequency plans of the harmonic-balance tests.
#pragma once
#include "analyses/hb/hb_solve.h"

// One fundamental of angular frequency w, harmonics 0..order.
inline SpectralPlan one_tone(double w, int order)
{
    SpectralPlan plan;
    plan.name = "HB1";
    plan.max_order = order;
    plan.fundamentals = {{w, order, 1.0}};
    return plan;
}

// Newton settings: at most max_iters iterations to the given tolerances.
inline SpectralNewtonSettings newton_settings(int max_iters, double reltol, double vabstol, double iabstol)
{
    SpectralNewtonSettings settings;
    settings.max_iters = max_iters;
    settings.reltol = reltol;
    settings.vabstol = vabstol;
    settings.iabstol = iabstol;
    return settings;
}
