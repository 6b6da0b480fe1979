// Lumped fits of frequency-domain devices for their time-domain forms.
#include "devices/modelsyn.h"

#include <cmath>

#include "devices/arbconv.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;

} // namespace

// Treats the device as a reciprocal pi network: Y[1] serves for both off-diagonal terms and Y[2]
// is not read. If the response returns 5 at either frequency, the result is 0 and arb is left as
// it was.
int FitMeWithCRLC(YResponse response, void *instance, const char *, int flags, double w, ArbConv *arb)
{
    cplx Y[4];
    if (response(w, Y, instance, flags & ~8192) == 5)
        return 0;
    // In a pi network Y12 = -1/Z, so Y12 = -0.02 gives Z = 50; adding Y12 to Y11 or Y22 leaves
    // that port's shunt admittance.
    cplx y1 = Y[0] + Y[1], y2 = Y[3] + Y[1], Z = -1.0 / Y[1];
    double C1, C2, L, R = Z.real(), X = Z.imag();
    const bool lumped = (flags & 1024) != 0;
    if (lumped) {
        C1 = y1.imag() / w;
        C2 = y2.imag() / w;
        L = X / w;
        y1 = y2 = 0.0;
        X = 0.0;
    } else {
        // Slopes over a small step give the elements; the values at w stay
        // as constant terms.
        const double dw = std::fabs(w) * 9.4e-8;
        cplx Yd[4];
        if (response(w + dw, Yd, instance, flags & ~8192) == 5)
            return 0;
        const cplx y1d = Yd[0] + Yd[1], y2d = Yd[3] + Yd[1], Zd = -1.0 / Yd[1];
        C1 = (y1d.imag() - y1.imag()) / dw;
        C2 = (y2d.imag() - y2.imag()) / dw;
        L = (Zd.imag() - X) / dw;
    }
    status_printf("Freq:%g C1:%g C2:%g L:%g R:%g\n", w / 6.283185307179586, C1, C2, L, R);
    bool inexact = false;
    if (L < 0) {
        // A tiny negative reactance is clipped without marking the fit: at w = 1e9, L = -1e-16
        // goes unmarked while L = -1e-12 sets the mark.
        inexact = inexact || std::fabs(w) * L < -1e-6;
        L = 0;
    }
    if (R < 0) {
        inexact = inexact || R < -1e-6;
        R = 0;
        // With L and X zero as well, the denominator L s + z would vanish; the small resistance
        // keeps it nonzero.
        if (L == 0 && X == 0)
            R = 1e-4;
    }
    if (C1 < 0 || C2 < 0) {
        const double mean = (C1 + C2) / 2;
        inexact = inexact || std::fabs(w) * (C1 + C2) < -1e-6;
        // Averaging keeps the total where it can: 3 pF and -1 pF become 1 pF each, while 1 pF and
        // -3 pF both become 0.
        C1 = C2 = mean >= 0 ? mean : 0;
    }
    const cplx z = lumped ? cplx(R, 0.0) : cplx(R, X);
    // Common denominator L s + Z; Y11 = (L C1 s^2 + (C1 Z + L y1) s + 1 + y1 Z)/D.
    arb->approximate = inexact ? 1 : 0;
    arb->denominator = PolyFromCoeffs({L, z}, true);
    if (arb->numerators.size() < 4)
        arb->numerators.resize(4);
    arb->numerators[0] = PolyFromCoeffs({L * C1, C1 * z + L * y1, 1.0 + y1 * z}, true);
    arb->numerators[1] = PolyFromCoeffs({-1.0}, true);
    arb->numerators[2] = PolyFromCoeffs({-1.0}, true);
    arb->numerators[3] = PolyFromCoeffs({L * C2, C2 * z + L * y2, 1.0 + y2 * z}, true);
    for (Poly &p : arb->numerators)
        StripLeadingZeros(&p);
    StripLeadingZeros(&arb->denominator);
    arb->kind = lumped ? kArbLaplace : (kArbLaplace | kArbPerFrequency);
    return 1;
}
