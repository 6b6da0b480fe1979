/*
 * Computes what a source in one layer of a stack produces at a field height, for one spectral
 * value at a time, and takes off the part that known images already describe. After load, the
 * caller sets the source and field layers, heights and permittivities. Each potential then sets
 * the vertical wavenumbers, picks a polarisation and runs transfer, which builds on reflection.
 * These steps pass data through kz, kzs, kzf and polarisation, so their order matters. A bad case
 * sets failed, which only load clears here, so a returned 0 means nothing until failed is checked.
 */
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

void LayeredMedium::load(const Cvalue *region_eps, const double *region_thickness, int mode, int regions)
{
    epsr.assign(region_eps, region_eps + regions);
    h.assign(region_thickness, region_thickness + regions);
    for (Cvalue &e : epsr)
        if ((mode == 0 || mode == 1) && Cabs(e) < kConductor)
            e = 1.0;
    work = epsr;
    kz.assign((size_t)regions, Cvalue(0.0));
    z.assign((size_t)regions, 0.0);
    // Region 1 starts at height 0 and the thickness of region 0 is not used. With five regions and
    // layers of 1, 2 and 3 mm, z ends as 0, 0, 1, 3 and 6 mm, the last being top().
    for (int k = 1; k + 1 < regions; ++k)
        z[(size_t)k + 1] = z[(size_t)k] + h[(size_t)k];
    failed = false;
}

int LayeredMedium::layer_of(double height)
{
    const int R = regions();
    // Heights exactly on either lid are refused too, so a level must lie strictly inside the
    // layers.
    if (R < 3 || height <= 0.0 || height >= top()) {
        failed = true;
        return 0;
    }
    // On an interface the level belongs to the side of smaller permittivity
    // (the upper one on a tie), where its charge sees the weaker medium.
    for (int k = 2; k <= R - 2; ++k)
        if (on_interface(height, z[(size_t)k]))
            return epsr[(size_t)k - 1].real() >= epsr[(size_t)k].real() ? k : k - 1;
    for (int k = 1; k <= R - 2; ++k)
        if (height < z[(size_t)k + 1])
            return k;
    return R - 2;
}

Cvalue LayeredMedium::reflection(int i, int f) const
{
    if (polarisation != 1 && polarisation != 2)
        return 0.0;
    // Equal media must leave here before the divisions below, which would be 0/0 if both
    // wavenumbers vanished.
    if (work[i] == work[f])
        return 0.0;
    if (Cabs(work[(size_t)f]) > kConductor)
        return polarisation == 1 ? -1.0 : 1.0;
    bool dynamic = k0 >= kStaticWavenumber;
    if (polarisation == 1)
        return dynamic ? (kz[i] - kz[f]) / (kz[i] + kz[f]) : Cvalue(0.0);
    // This is the dynamic formula below with equal wavenumbers cancelled. Going from permittivity
    // 4 into 1 gives (1 - 4) / (1 + 4) = -0.6.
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
    const int R = regions();
    if ((polarisation != 1 && polarisation != 2) || irs < 1 || irf < irs || irf > R - 2) {
        failed = true;
        return 0.0;
    }
    // Round-trip factor of a layer. With static wavenumbers kz = -j t it becomes exp(-2 t h), so
    // it decays with thickness.
    auto E = [&](int k) { return ex(-2.0 * j * kz[(size_t)k] * h[(size_t)k]); };
    // Generalised reflections at the bottom (seen looking down) and at the
    // top (looking up) of every layer; a conductor beyond an interface
    // reflects fully whatever lies behind it.
    std::vector<Cvalue> down((size_t)R), up((size_t)R);
    down[1] = reflection(1, 0);
    // Must run upward, since each layer folds in the finished reflection of the one below; the
    // loop for up runs downward for the same reason.
    for (int k = 2; k <= R - 2; ++k) {
        const Cvalue r = reflection(k, k - 1), behind = down[(size_t)k - 1] * E(k - 1);
        down[(size_t)k] = Cabs(work[(size_t)k - 1]) > kConductor ? r : Cdiv(r + behind, 1.0 + r * behind);
    }
    up[(size_t)R - 2] = reflection(R - 2, R - 1);
    for (int k = R - 3; k >= 1; --k) {
        const Cvalue r = reflection(k, k + 1), behind = up[(size_t)k + 1] * E(k + 1);
        up[(size_t)k] = Cabs(work[(size_t)k + 1]) > kConductor ? r : Cdiv(r + behind, 1.0 + r * behind);
    }
    // With this sign the response vanishes at a conducting floor in both polarisations: for a
    // source on it es = 1, and Rd is -1 for TE and +1 for TM, so 1 + sign * Rd * es = 0.
    const double sign = polarisation == 1 ? 1.0 : -1.0;
    const double zs = zsource, zf = zfield;
    const double zbs = z[(size_t)irs], zts = z[(size_t)irs + 1], zbf = z[(size_t)irf], ztf = z[(size_t)irf + 1];
    const Cvalue Rd = down[(size_t)irs], Ru = up[(size_t)irf];
    Cvalue T;
    if (irf == irs) {
        const Cvalue k = kzf;
        Cvalue es = ex(-2.0 * j * k * (zs - zbs)), ef = ex(-2.0 * j * k * (ztf - zf)), Ed = ex(-2.0 * j * k * (zts - zbs));
        T = Cdiv((1.0 + sign * Rd * es) * (1.0 + sign * Ru * ef) * ex(j * k * (zs - zf)), 1.0 - Rd * Ru * Ed);
    } else {
        // The upward wave at the top of the source layer with its multiple
        // reflections, carried across each interface up to the field layer.
        const Cvalue ks = kz[(size_t)irs];
        Cvalue es = ex(-2.0 * j * kzs * (zs - zbs));
        Cvalue a = Cdiv((1.0 + sign * Rd * es) * ex(-j * ks * (zts - zs)), 1.0 - Rd * up[(size_t)irs] * E(irs));
        for (int m = irs; m < irf; ++m) {
            const Cvalue r = reflection(m, m + 1);
            a = Cdiv(a * (1.0 + r), 1.0 + r * up[(size_t)m + 1] * E(m + 1));
            // Only layers crossed completely get their full thickness here; the field layer is
            // crossed just up to zf, after the loop.
            if (m + 1 < irf)
                a *= ex(-j * kz[(size_t)m + 1] * h[(size_t)m + 1]);
        }
        Cvalue ef = ex(-2.0 * j * kzf * (ztf - zf));
        T = a * ex(-j * kz[(size_t)irf] * (zf - zbf)) * (1.0 + sign * Ru * ef);
    }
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
    // The root with non-positive imaginary part is taken so that exp(-j kz d) cannot grow with
    // distance. For eps = 1 and kx = 2 k0 it is -j 1.732 k0.
    auto vertical = [&](Cvalue eps) {
        Cvalue k = Csqrt(k0_squared * eps - kx * kx);
        return k.imag() > 0.0 ? -k : k;
    };
    kzf = vertical(epsrf);
    kzs = vertical(epsrs);
    for (size_t i = 0; i < work.size(); ++i)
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
        // Keeps the argument that produced T, because t is reduced before the loop ends and the
        // images must be subtracted at the same point.
        at = t;
        if (m->failed)
            return 0.0;
        if (Cabs(T - previous) < 1e-6 * Cabs(T) || Cabs(T) < 1e-6)
            break;
        previous = T;
        t *= 0.1;
        // A t of 50 stops here after one pass, its next value being 5. A t of 0.004 goes on to
        // 0.0004 and below until T settles.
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
    // Chosen so that kzf = -j k0 t. With epsrf = 4 and t = 1.5, s = 2.5 and kzf = k0 sqrt(4 -
    // 6.25) = -j 1.5 k0.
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
        // Skipping the ratio for equal moduli also avoids 0/0 when both wavenumbers are zero.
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
    // The wavenumbers do not depend on polarisation, so one set serves both transfers. A failure
    // in either shows only in failed, and polarisation is left at 2.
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
        // Half the second difference in kx, the limit of numerator / kx^2. For a numerator c kx^2
        // the samples are c K delta^2, 0 and c K delta^2, which gives c. K must not be zero.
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
    // Near t^2 = -epsrf the transverse wavenumber vanishes and the division by kx^2 below would
    // break down, so the limit is used instead.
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
