#include "xsec/medium.h"

#include <cmath>

namespace xsec {

namespace {

constexpr double kConductor = 1e5;
// Refinement passes of the limits toward zero wavenumber: each pass divides
// the argument by 2 or 10, so a few dozen reach any representable limit.
constexpr int kRefinePasses = 60;

Cvalue ex(Cvalue z) { return Cexp(z); }
const Cvalue j(0.0, 1.0);
bool finite(Cvalue z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

}  // namespace

void LayeredMedium::load(const Cvalue region_eps[5], const double region_thickness[5], int mode)
{
    for (int i = 0; i < 5; ++i) {
        epsr[i] = region_eps[i];
        if ((mode == 0 || mode == 1) && Cabs(epsr[i]) < kConductor)
            epsr[i] = 1.0;
        work[i] = epsr[i];
        h[i] = region_thickness[i];
    }
    zh1 = h[1];
    zh2 = h[1] + h[2];
    zh3 = h[1] + h[2] + h[3];
    failed = false;
}

int LayeredMedium::layer_of(double z)
{
    if (z <= 0.0 || z >= zh3) {
        failed = true;
        return 0;
    }
    // On an interface the level belongs to the side of smaller permittivity
    // (the upper one on a tie), where its charge sees the weaker medium.
    if (on_interface(z, zh1))
        return epsr[1].real() >= epsr[2].real() ? 2 : 1;
    if (on_interface(z, zh2))
        return epsr[2].real() >= epsr[3].real() ? 3 : 2;
    if (z < zh1)
        return 1;
    if (z < zh2)
        return 2;
    return 3;
}

Cvalue LayeredMedium::reflection(int i, int f) const
{
    if (polarisation != 1 && polarisation != 2)
        return 0.0;
    if (work[i] == work[f])
        return 0.0;
    if ((f == 0 || f == 4) && Cabs(work[f]) > kConductor)
        return polarisation == 1 ? -1.0 : 1.0;
    bool dynamic = k0 >= kStaticWavenumber;
    if (polarisation == 1)
        return dynamic ? (kz[i] - kz[f]) / (kz[i] + kz[f]) : Cvalue(0.0);
    if (!dynamic)
        return (work[f] - work[i]) / (work[f] + work[i]);
    return (work[f] * kz[i] - work[i] * kz[f]) / (work[f] * kz[i] + work[i] * kz[f]);
}

Cvalue LayeredMedium::known_spectrum(Cvalue u) const
{
    Cvalue sum = 0.0;
    for (const ImageTerm &term : known)
        sum += term.A * ex(u * term.alpha);
    return sum;
}

Cvalue LayeredMedium::transfer()
{
    if (polarisation != 1 && polarisation != 2) {
        failed = true;
        return 0.0;
    }
    const Cvalue r10 = reflection(1, 0), r12 = reflection(1, 2), r23 = reflection(2, 3), r34 = reflection(3, 4);
    const Cvalue r21 = -r12, r32 = -r23;
    const Cvalue E1 = ex(-2.0 * j * kz[1] * h[1]), E2 = ex(-2.0 * j * kz[2] * h[2]), E3 = ex(-2.0 * j * kz[3] * h[3]);
    // Generalised reflections: up from layer 1, down from 2, up from 2, down from 3.
    const Cvalue NR1 = r12 + r23 * E2 + r34 * E3 * (r12 * r23 + E2), DR1 = 1.0 + r12 * r23 * E2 + r34 * E3 * (r23 + r12 * E2);
    const Cvalue NR2 = r21 + r10 * E1, DR2 = 1.0 + r21 * r10 * E1;
    const Cvalue NR3 = r23 + r34 * E3, DR3 = 1.0 + r23 * r34 * E3;
    const Cvalue NR4 = r32 + r21 * E2 + r10 * E1 * (r32 * r21 + E2), DR4 = 1.0 + r32 * r21 * E2 + r10 * E1 * (r21 + r32 * E2);
    const double sign = polarisation == 1 ? 1.0 : -1.0;
    const double bottoms[4] = {0, 0, zh1, zh2}, tops[4] = {0, zh1, zh2, zh3};
    const double zs = zsource, zf = zfield;
    Cvalue N, D;
    if (irf == irs) {
        const int L = irf;
        if (L < 1 || L > 3) {
            failed = true;
            return 0.0;
        }
        Cvalue Nd = L == 1 ? r10 : L == 2 ? NR2 : NR4, Dd = L == 1 ? Cvalue(1.0) : L == 2 ? DR2 : DR4;
        Cvalue Nu = L == 1 ? NR1 : L == 2 ? NR3 : r34, Du = L == 1 ? DR1 : L == 2 ? DR3 : Cvalue(1.0);
        const double zb = bottoms[L], zt = tops[L], d = zt - zb;
        const Cvalue k = kzf;
        Cvalue es = ex(-2.0 * j * k * (zs - zb)), ef = ex(-2.0 * j * k * (zt - zf)), E = ex(-2.0 * j * k * d);
        Cvalue P = ex(j * k * (zs - zf));
        N = (Dd + sign * Nd * es) * (Du + sign * Nu * ef) * P;
        D = Dd * Du - Nd * Nu * E;
    } else if (irf == irs + 1 && (irs == 1 || irs == 2)) {
        Cvalue Nd, Dd, Nu, Du, r, ka, kb;
        double zi;
        if (irs == 1) {
            Dd = 1.0, Nd = r10, r = r12, Nu = NR3, Du = DR3, zi = zh1, ka = kz[1], kb = kz[2];
        } else {
            Nd = NR2, Dd = DR2, r = r23, Nu = r34, Du = 1.0, zi = zh2, ka = kz[2], kb = kz[3];
        }
        const double zbs = bottoms[irs], zt = tops[irf];
        Cvalue es = ex(-2.0 * j * kzs * (zs - zbs)), ef = ex(-2.0 * j * kzf * (zt - zf));
        Cvalue Ps = ex(j * ka * (zs - zi)), Pf = ex(j * kb * (zi - zf));
        N = (Dd + sign * Nd * es) * (1.0 + r) * (Du + sign * Nu * ef) * Ps * Pf;
        D = Dd * (Du + Nu * ef * Pf * Pf * r) - Nd * es * Ps * Ps * (Du * r + Nu * ef * Pf * Pf);
    } else if (irs == 1 && irf == 3) {
        Cvalue es = ex(-2.0 * j * kz[1] * zs), ef = ex(-2.0 * j * kz[3] * (zh3 - zf));
        Cvalue P = ex(j * kz[1] * (zs - zh1)) * ex(-j * kz[2] * h[2]) * ex(-j * kz[3] * (zf - zh2));
        N = (1.0 + sign * r10 * es) * (1.0 + r12) * (1.0 + r23) * (1.0 + sign * r34 * ef) * P;
        D = (1.0 + r12 * r23 * E2) - r10 * E1 * (r12 + r23 * E2) + r34 * E3 * ((r23 + r12 * E2) - r10 * E1 * (r12 * r23 + E2));
    } else {
        failed = true;
        return 0.0;
    }
    Cvalue T = Cdiv(N, D);
    if (!finite(T)) {
        failed = true;
        return 0.0;
    }
    return T;
}

void LayeredMedium::set_static_wavenumbers(Cvalue t)
{
    for (Cvalue &k : kz)
        k = -j * t;
    kzs = kzf = -j * t;
}

void LayeredMedium::set_wavenumbers(Cvalue kx, double k0_squared)
{
    auto vertical = [&](Cvalue eps) {
        Cvalue k = Csqrt(k0_squared * eps - kx * kx);
        return k.imag() > 0.0 ? -k : k;
    };
    kzf = vertical(epsrf);
    kzs = vertical(epsrs);
    for (int i = 0; i < 5; ++i)
        kz[i] = vertical(work[i]);
}

// The static functions are the limit of the T function toward the given
// wavenumber, refined by factors of 0.1 below 0.001 rad/m until two passes
// agree.
static Cvalue static_limit(LayeredMedium *m, Cvalue t, int polarisation)
{
    if (Cabs(t) < 0.001)
        t = 0.001;
    Cvalue previous = 0.0, T = 0.0, at = t;
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        m->set_static_wavenumbers(t);
        m->polarisation = polarisation;
        T = m->transfer();
        at = t;
        if (m->failed)
            return 0.0;
        if (Cabs(T - previous) < 1e-6 * Cabs(T) || Cabs(T) < 1e-6)
            break;
        previous = T;
        t *= 0.1;
        if (!(Cabs(t) < 0.001))
            break;
    }
    return T - m->known_spectrum(at);
}

Cvalue LayeredMedium::fA_dc(Cvalue t) { return static_limit(this, t, 1); }
Cvalue LayeredMedium::fPhi_dc(Cvalue t) { return static_limit(this, t, 2); }

Cvalue LayeredMedium::fA(Cvalue t)
{
    if (Cabs(t) < 0.001)
        return 0.0;
    Cvalue s = Csqrt(epsrf + t * t);
    if (Cabs(s) < 0.001)
        s = 0.001;
    Cvalue previous = 0.0, A = 0.0;
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        set_wavenumbers(k0 * s, k0 * k0);
        polarisation = 1;
        Cvalue T = transfer();
        if (failed)
            return 0.0;
        A = Cabs(kzf) == Cabs(kzs) ? T : T * kzf / kzs;
        if (Cabs(A - previous) < 1e-6 * Cabs(A) || Cabs(A) < 1e-6)
            break;
        previous = A;
        s *= 0.5;
        if (!(Cabs(s) < 0.001))
            break;
    }
    return A - known_spectrum(j * kzf);
}

Cvalue LayeredMedium::scalar_numerator(Cvalue kx, double k0_squared)
{
    set_wavenumbers(kx, k0_squared);
    polarisation = 1;
    Cvalue T = transfer();
    Cvalue A = Cabs(kzf) == Cabs(kzs) ? T : T * kzf / kzs;
    polarisation = 2;
    Cvalue Ttm = transfer();
    return k0_squared * A * epsrf - kzf * kzf * Ttm;
}

Cvalue LayeredMedium::fPhi_at_0(double K)
{
    const Cvalue delta0(0.001, 0.0);
    Cvalue delta = delta0, previous = 0.0, value = 0.0;
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        Cvalue F[3];
        for (int m = -1; m <= 1; ++m) {
            F[m + 1] = scalar_numerator(std::sqrt(K) * double(m) * delta, K);
            if (failed)
                return 0.0;
        }
        value = (F[0] - 2.0 * F[1] + F[2]) / (2.0 * K * delta * delta);
        if (Cabs(value - previous) < 1e-6 * Cabs(value) || Cabs(value) < 1e-6)
            break;
        previous = value;
        delta *= 0.5;
        if (!(Cabs(delta) < 0.001))
            break;
    }
    return value;
}

Cvalue LayeredMedium::fPhi(Cvalue t)
{
    if (Cabs(t) < 0.001)
        return 0.0;
    Cvalue s = Csqrt(epsrf + t * t), kx = k0 * s, phi;
    if (Cabs(s) <= 1e-5) {
        phi = fPhi_at_0(k0 * k0);
        // fPhi_at_0 leaves kzf at the last sample, near kx = 0.
    } else {
        phi = scalar_numerator(kx, k0 * k0) / (kx * kx);
        if (failed)
            return 0.0;
    }
    return phi - known_spectrum(j * kzf);
}

}  // namespace xsec
