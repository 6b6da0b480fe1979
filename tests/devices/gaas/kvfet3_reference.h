// The channel current of KV_FET3 in its linear and cosine regions, written
// out from the model's equations, for the evaluation and whole-run tests.
#pragma once
#include <cmath>

namespace kvfet3_reference {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15, kPi = 3.141592653589793;
inline const double kVt = kK * kT / kQ;

// The parameters the closed forms below read.
struct Card {
    double Vto = -1.5, Gamma = 0.05, Vgo = 0, Vch = 1.0, Gmmax = 0.07, Vdso = 2.0, Vsat = 1.0, Kapa = 1.0, Peff = 2.0;
};

// Output conductance, saturation and self-heating around a base current I0:
// P = I0 (1 + Kapa Vd) tanh(3 Vd/Vsat), Ids = P/(1 + Vd P/Peff).
inline double finish(const Card &c, double I0, double Vd)
{
    const double P = I0 * (1 + c.Kapa * Vd) * std::tanh(3 * Vd / c.Vsat);
    return P / (1 + Vd * P / c.Peff);
}

// Above Vch + (Vgo - Vch)/r the gm is flat (Gmmax r); below, down to the
// threshold Vch + (Vto - Vch)/r, it falls as a raised cosine and the current
// is its integral.
inline double reference_ids(const Card &c, double Vg, double Vd)
{
    const double r = 1 + c.Gamma * (c.Vdso - Vd), Vx = r * (Vg - c.Vch), D = c.Vto - c.Vgo;
    double I0 = 0;
    if (Vg >= c.Vch + (c.Vgo - c.Vch) / r)
        I0 = c.Gmmax * (Vx - (c.Vgo + c.Vto) / 2 + c.Vch);
    else if (Vg > c.Vch + (c.Vto - c.Vch) / r)
        I0 = c.Gmmax * (D * std::sin(kPi * (Vx - c.Vgo + c.Vch) / D) / kPi + Vx - c.Vto + c.Vch) / 2;
    return finish(c, I0, Vd);
}

} // namespace kvfet3_reference
