// The inductor loss laws of the quality-factor elements, written from their
// physics for the tests: Rq = wq L / Q is the whole loss at the frequency F of
// Q. Mode 1 keeps R = Rq. Mode 2 (skin effect) splits Rq into Rdc (Rq / 20
// when none is given) and Rac = Rq - Rdc, which grows as sqrt(f/F) and takes
// its share of the reactance: X = w L - Rac f/F + Rac sqrt(f/F). Mode 3 grows
// Rac as f/F in quadrature with Rdc, Rac^2 = Rq^2 - Rdc^2.
#pragma once
#include <cmath>
#include <complex>

inline std::complex<double> inductor_loss_law(int mode, double ratio, double rq, double wl, double rdc)
{
    if (mode == 2) {
        const double dc = rdc != 0.0 ? rdc : rq / 20, ac = rq - dc;
        return {dc + ac * std::sqrt(ratio), wl - ac * ratio + ac * std::sqrt(ratio)};
    }
    if (mode == 3)
        return {std::sqrt(rdc * rdc + (rq * rq - rdc * rdc) * ratio * ratio), wl};
    return {rq, wl};
}
