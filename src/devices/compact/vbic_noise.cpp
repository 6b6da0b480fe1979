// The linear noise of the VBIC kind (shot noise of the transport, parasitic
// and base currents with flicker on the two base-emitter diodes, thermal
// noise of the resistances) and its safe-operating-area warnings.
#include <cmath>

#include "admin/load_context.h"
#include "devices/compact/compact.h"
#include "devices/compact/vbic.h"

namespace devices::vbic {

namespace {

constexpr double kTwoCharge = 3.20435466e-19;
constexpr double kFourBoltzmann = 5.522632e-23;
// The lowest frequency the flicker terms are taken at: a noise frequency of
// 0 would make them infinite.
constexpr double kLowestFlickerFrequency = 8.9e-15;

} // namespace

int LinearNoise_VBICs(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    double f = std::fabs(device_omega() / 6.283185307179586);
    if (f < kLowestFlickerFrequency)
        f = kLowestFlickerFrequency;
    for_each_vbic(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (!d->noiseOn)
            return;
        double v[kVarCount];
        variables_at(d, x, v);
        Results r;
        EvaluateVBIC(v, &r, d, m, 3);
        const double T = d->tempDev, kT4 = kFourBoltzmann * T;
        auto flicker = [&](double I) {
            return m->Kfn > 0 ? m->Kfn * std::pow(std::fabs(I), m->Afn) / std::pow(f, m->Bfn) : 0.0;
        };
        const int *n = d->node;
        const Dual *I = r.I;
        compact::NoiseRow rows[11];
        int k = 0;
        rows[k++] = {"itzf", n[kCI], n[kEI], kTwoCharge * std::fabs(r.Itzf.v)};
        rows[k++] = {"iccp", n[kBX], n[kSI], kTwoCharge * std::fabs(I[kIccp].v)};
        rows[k++] = {"ibe", n[kBI], n[kEI], kTwoCharge * std::fabs(I[kIbe].v) + flicker(I[kIbe].v)};
        rows[k++] = {"ibep", n[kBX], n[kBP], kTwoCharge * std::fabs(I[kIbep].v) + flicker(I[kIbep].v)};
        rows[k++] = {"rbi", n[kBX], n[kBI], kT4 * I[kIrbi].d[kVrbi]};
        if (m->rbpGiven)
            rows[k++] = {"rbp", n[kCX], n[kBP], kT4 * I[kIrbp].d[kVrbp]};
        rows[k++] = {"rci", n[kCX], n[kCI], kT4 * I[kIrci].d[kVrci]};
        if (m->rcxGiven)
            rows[k++] = {"rcx", n[kC], n[kCX], kT4 * I[kIrcx].d[kVrcx]};
        if (m->rbxGiven)
            rows[k++] = {"rbx", n[kB], n[kBX], kT4 * I[kIrbx].d[kVrbx]};
        if (m->reGiven)
            rows[k++] = {"re", n[kE], n[kEI], kT4 * I[kIre].d[kVre]};
        if (m->rsGiven)
            rows[k++] = {"rs", n[kS], n[kSI], kT4 * I[kIrs].d[kVrs]};
        compact::add_noise_rows(transfer, correlation, count, instance, kKindName,
                                std::span<const compact::NoiseRow>(rows, (size_t)k));
    });
    return 0;
}

int StrangeVBIC_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    int stored = 0;
    if (!x || !next_slot)
        return 0;
    int slot = *next_slot;
    bool full = false;
    for_each_vbic(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (full || !m->soaGiven)
            return;
        if (slot < 0) {
            full = true;
            return;
        }
        auto warn = [&](const char *condition) {
            compact::add_area_warning(kKindName, condition, instance, slots, &slot, &stored);
        };
        const int *n = d->node;
        const double s = m->pnp ? -1 : 1;
        const double Vbei = s * (x[n[kBI]] - x[n[kEI]]), Vbci = s * (x[n[kBI]] - x[n[kCI]]),
                     Vsub = s * (x[n[kSI]] - x[n[kBP]]);
        using compact::beyond;
        if (m->wVsubfwd > 0 && beyond(Vsub, m->wVsubfwd))
            warn("substrate junction is forward biased");
        if (m->wBvsub > 0 && beyond(-m->wBvsub, Vsub))
            warn("substrate junction is in reverse breakdown");
        if (m->wBvbe > 0 && beyond(-m->wBvbe, Vbei))
            warn("base-emitter is in reverse breakdown");
        if (m->wBvbc > 0 && beyond(-m->wBvbc, Vbci))
            warn("base-collector is in reverse breakdown");
        if (m->wVbcfwd > 0 && beyond(Vbci, m->wVbcfwd))
            warn("base-collector is forward biased");
        if (!(m->wIbmax > 0 || m->wIcmax > 0 || m->wPmax > 0))
            return;
        double v[kVarCount];
        variables_at(d, x, v);
        Results r;
        EvaluateVBIC(v, &r, d, m, 1);
        const Dual *I = r.I;
        const double Itzf = r.Itzf.v, Itzr = r.Itzr.v, Vbep = s * v[kVbep];
        double P = std::fabs((I[kIbc].v - Itzf + Itzr) * s * Vbci) + std::fabs((Itzf - Itzr + I[kIbe].v) * s * Vbei) +
                   std::fabs((I[kIbcp].v - I[kIccp].v) * s * Vsub) + std::fabs((I[kIccp].v + I[kIbep].v) * s * Vbep) +
                   std::fabs(I[kIbex].v * v[kVbex]) + std::fabs(I[kIrbi].v * v[kVrbi]) +
                   std::fabs(I[kIrbp].v * v[kVrbp]) + std::fabs(I[kIrci].v * v[kVrci]);
        if (m->rcxGiven)
            P += I[kIrcx].v * v[kVrcx];
        if (m->rbxGiven)
            P += I[kIrbx].v * v[kVrbx];
        if (m->reGiven)
            P += I[kIre].v * v[kVre];
        if (m->rsGiven)
            P += I[kIrs].v * v[kVrs];
        const double Ib = I[kIbc].v + I[kIccp].v + I[kIbe].v + I[kIbex].v + I[kIbep].v;
        const double Ic = Itzf - Itzr - I[kIbc].v + I[kIrbp].v;
        if (m->wIbmax > 0 && beyond(std::fabs(Ib), m->wIbmax * d->scale))
            warn("maximum base current exceeded");
        if (m->wIcmax > 0 && beyond(std::fabs(Ic), m->wIcmax * d->scale))
            warn("maximum collector current exceeded");
        if (m->wPmax > 0 && beyond(P, m->wPmax * d->scale))
            warn("maximum power dissipation exceeded");
    });
    *next_slot = slot;
    return stored;
}

} // namespace devices::vbic
