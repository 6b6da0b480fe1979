// The GaAs MESFET's small-signal noise: the drain and induced gate noise of
// the FET with the coefficients P, R and C (correlated through C), drain
// flicker noise with the corner Fnc, and the thermal noise of the series
// resistors with their inductances.
#include <cmath>
#include <complex>

#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/junction/junction.h"

namespace gaasn {

namespace {

using cplx = std::complex<double>;

constexpr double kFourBoltzmann = 5.522632e-23;

// The thermal noise density of R in series with L at omega.
double series_density(double fourkT, double R, double L, double omega)
{
    const double X = omega * L;
    return X != 0 ? fourkT * R / (R * R + X * X) : fourkT / R;
}

} // namespace

int GaAsN_LinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double omega = device_omega(), f = omega / kTwoPi;
    for_each_gaasn(first, [&](InstKnot *instance, GaAsN_ModelData *m, GaAsN_InstData *d) {
        if (!d->Noise || !d->Initialized)
            return;
        const double fourkT = kFourBoltzmann * d->Temp;
        const GaAsN_SmallSignal &s = d->op;
        const double gm = s.Gm > 0 ? s.Gm : 9.4e-8, Cg = s.dQgs_dVgsc;
        const cplx F1 = m->Rgs != 0 ? gate_charging(m->Rgs, m->Gscap != 0 ? d->CgsT : 0.0, omega) : 1.0;
        const double Sgg = fourkT * m->R * (omega * Cg) * (omega * Cg) * std::norm(F1) / gm;
        const double Sdd = fourkT * m->P * gm + (f != 0 ? fourkT * m->Fnc * m->P * gm / f : 0.0);
        const double h = fourkT * omega * Cg * m->C * std::sqrt(m->R * m->P);
        const cplx Sgd = cplx(0, h) * std::conj(F1), Sdg = cplx(0, -h) * F1;
        struct Resistor {
            const char *name;
            int outer, inner;
            double density;
        } resistors[3];
        int resistor_count = 0;
        if (d->HasRg)
            resistors[resistor_count++] = {"Rg", d->GateNode, d->GatePrime,
                                           series_density(fourkT, d->RgT, m->LgOn ? m->Lg : 0, omega)};
        if (d->HasRd)
            resistors[resistor_count++] = {"Rd", d->DrainNode, d->DrainPrime,
                                           series_density(fourkT, d->RdT, m->LdOn ? m->Ld : 0, omega)};
        if (d->HasRs)
            resistors[resistor_count++] = {"Rs", d->SourceNode, d->SourcePrime,
                                           series_density(fourkT, d->RsT, m->LsOn ? m->Ls : 0, omega)};
        auto across = [&](int output, int p, int n) {
            return entry(transfer[output], p) - entry(transfer[output], n);
        };
        add_named_noise(
            correlation, count, instance_path(instance), "GaAs", 1 + resistor_count,
            [&](int source) { return source == 0 ? "Ids" : resistors[source - 1].name; },
            [&](int l, int q, int source) -> cplx {
                if (source > 0) {
                    const Resistor &r = resistors[source - 1];
                    return r.density * across(l, r.outer, r.inner) * std::conj(across(q, r.outer, r.inner));
                }
                const cplx gl = across(l, d->GatePrime, d->SourcePrime), dl = across(l, d->DrainPrime, d->SourcePrime);
                const cplx gq = across(q, d->GatePrime, d->SourcePrime), dq = across(q, d->DrainPrime, d->SourcePrime);
                return gl * Sgg * std::conj(gq) + dl * Sdd * std::conj(dq) + gl * Sgd * std::conj(dq) +
                       dl * Sdg * std::conj(gq);
            });
    });
    return 0;
}

} // namespace gaasn
