// The noise of the MOS9 kind, walked by the nonlinear kit's channel form
// (devices/nonlinear_support.h): the channel's thermal noise between its
// drain and source sides, the flicker noise between drain and source, and
// the noise the channel induces on the gate (towards the source side),
// correlated with the thermal noise by the purely imaginary coefficient
// 0.4 j. The junctions are noiseless.
#include <algorithm>
#include <cmath>
#include <complex>

#include "devices/compact/mos9.h"

namespace devices::mos9 {

// The densities at angular frequency w (f in hertz) from the noise
// transconductance gn and the thermal-noise conductance Nth: thermal NT Nth,
// flicker NFM gn^2/f (none at f = 0), induced gate noise
// NT gn (wC)^2/(3 gn^2 + 0.225 (wC)^2) and the magnitude E of its
// correlation with the thermal noise, 0.4 sqrt(S_th S_g).
nonlinear::ChannelDensities Kind::channel_densities(const Instance *d, double gn, double Nth, double w, double f)
{
    const double NT = d->s.NT, wC = w * d->s.COXM;
    const double denominator = 3 * gn * gn + 0.225 * wC * wC;
    nonlinear::ChannelDensities n;
    n.thermal = NT * Nth;
    n.flicker = f != 0 ? d->s.NFM * gn * gn / f : 0.0;
    n.gate = denominator > 0 ? NT * gn * wC * wC / denominator : 0.0;
    n.cross = denominator > 0 ? 0.4 * NT * wC * std::sqrt(std::max(Nth * gn, 0.0) / denominator) : 0.0;
    return n;
}

// Under a pump, between sidebands u and v (angular frequencies wu, wv) with
// the harmonics G of |gn| and H of |Nth| at their difference: the gate
// noise NT w^2 G/(3 G^2 + 0.225 w^2) at w = C sqrt|wu wv|, and its
// correlations with the channel -j 0.4 sqrt(S_u NT H) (gate at u) and
// +j 0.4 sqrt(S_v NT H) (gate at v), S_u and S_v the gate noise at w = C|wu|
// and C|wv|. Unpumped (G = gn, H = Nth) and u = v these are the densities
// above.
nonlinear::ChannelCorrelation Kind::channel_correlation(const Instance *d, std::complex<double> G,
                                                        std::complex<double> H, double wu, double wv)
{
    using Complex = std::complex<double>;
    const double NT = d->s.NT, C = d->s.COXM;
    auto gate = [&](double w2) {
        const Complex denominator = 3.0 * G * G + 0.225 * w2;
        return denominator != 0.0 ? NT * w2 * G / denominator : Complex(0.0);
    };
    const Complex Su = gate(C * wu * (C * wu)), Sv = gate(C * wv * (C * wv));
    return {gate(C * C * std::fabs(wu * wv)), Complex(0, -0.4) * std::sqrt(Su * NT * H),
            Complex(0, 0.4) * std::sqrt(Sv * NT * H)};
}

} // namespace devices::mos9
