/*
 * Computes the spectral Green's functions between a source height and a field height in a stack of
 * layers, and fits complex images to what the static images leave of them. The layers are loaded
 * first, then src, fld, k0 and known are set; an evaluation fills kz, multiplies 2x2 matrices
 * through the layers in t_multi and subtracts the known images. The evaluations pass kz, em_type
 * and src_type to each other through the kernel object, so their order matters and concurrent
 * evaluations need separate objects. set_dynamic_images does the fitting for pairs of metal
 * levels, and Sdf1_dyn gives the remainder after static and dynamic images.
 */
#include "xsec/layer_kernel.h"

#include <cmath>

#include "xsec/prony.h"
#include "xsec/solver_context.h"

namespace xsec {

namespace {

// A layer whose permittivity or permeability exceeds this magnitude is treated as a perfect
// conductor: it reflects totally and ends every walk through the layers.
constexpr double kConductor = 1e5;
// Refinements toward z = 0: each divides the argument by 10, so a few dozen
// reach any representable limit; a kernel that never settles keeps the last.
constexpr int kRefinePasses = 40;
constexpr int kFitTerms = 5;

const Cvalue j(0.0, 1.0);

bool finite(Cvalue z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// Transfer matrix of a layer or an interface, the identity by default. Results are read from the
// first column of a product only, so the second column of the last factor never matters.
struct Tmat2 {
    Cvalue a11 = 1.0, a12 = 0.0, a21 = 0.0, a22 = 1.0;
};

Tmat2 operator*(const Tmat2 &a, const Tmat2 &b)
{
    return {a.a11 * b.a11 + a.a12 * b.a21, a.a11 * b.a12 + a.a12 * b.a22, a.a21 * b.a11 + a.a22 * b.a21,
            a.a21 * b.a12 + a.a22 * b.a22};
}

// Both interface matrices leave out the factor 1 / (1 + r). It cancels in the ratio that r_multi
// takes, while t_multi collects the factors 1 + r separately in T.
Tmat2 amat_face(Cvalue r) { return {1.0, r, r, 1.0}; }
Tmat2 amat_fld(Cvalue r) { return {1.0, 0.0, r, 1.0 + r}; }

// The absolute test lets a kernel that tends to zero settle, where the relative one might never
// hold. With previous = 0 on a first pass, only a value that is itself below 1e-6 settles.
bool settled(Cvalue value, Cvalue previous) { return Cabs(value - previous) < 1e-6 * Cabs(value) || Cabs(value) < 1e-6; }

}  // namespace

void LayerKernel::load(const std::vector<Stratum> &strata, bool real_permittivities)
{
    const size_t n = strata.size();
    eps.assign(n, Cvalue(1.0));
    mu.assign(n, Cvalue(1.0));
    thick.assign(n, 0.0);
    kz.assign(n, Cvalue(0.0));
    for (size_t i = 0; i < n; ++i) {
        const Stratum &s = strata[i];
        // Loss is a negative imaginary part, which goes with the choice of Im kz <= 0 for decaying
        // waves.
        eps[i] = Cvalue(s.er, -s.er_loss);
        mu[i] = Cvalue(s.mur, 0.0);
        // Layer 0 gets no thickness, so heights count from its top face and top(0) is 0.
        thick[i] = i == 0 ? 0.0 : (s.top - s.bottom) * 0.001;
        // Without the real permittivities the dielectrics become 1, but conductors keep their
        // value and still bound the stack; mu is kept in either case.
        if (!real_permittivities && Cabs(eps[i]) < kConductor)
            eps[i] = 1.0;
    }
    failed = false;
}

bool LayerKernel::conductor(int i) const
{
    return Cabs(eps[(size_t)i]) > kConductor || Cabs(mu[(size_t)i]) > kConductor;
}

double LayerKernel::top(int k) const
{
    double sum = 0.0;
    for (int i = 1; i <= k; ++i)
        sum += thick[(size_t)i];
    return sum;
}

// A height within 1e-9 of an interface belongs to the side with the smaller |eps|: between 4 below
// and 1 above it is the upper layer, and on a conductor it is the dielectric. Equal sides give the
// upper layer, and heights above the stack give the last one.
int LayerKernel::layer_of(double y) const
{
    const int n = regions();
    double top_of = 0.0;
    for (int i = 0; i < n; ++i) {
        top_of += thick[(size_t)i];
        if (y < top_of && !(std::fabs(y - top_of) < 1e-9))
            return i;
        if (std::fabs(y - top_of) < 1e-9) {
            if (i + 1 < n && Cabs(eps[(size_t)i]) != Cabs(eps[(size_t)i + 1]))
                return Cabs(eps[(size_t)i]) < Cabs(eps[(size_t)i + 1]) ? i : i + 1;
            return std::min(i + 1, n - 1);
        }
    }
    return n - 1;
}

// Only layers strictly between the two levels can shield them; the levels' own layers are not
// tested.
bool LayerKernel::interacts(double ya, double yb) const
{
    int a = layer_of(ya), b = layer_of(yb);
    if (a > b)
        std::swap(a, b);
    for (int k = a + 1; k < b; ++k)
        if (Cabs(eps[(size_t)k] * mu[(size_t)k]) > kConductor)
            return false;
    return true;
}

// Reflection seen from layer i at its face to layer k, with mu for em_type 1 and eps otherwise.
// With equal kz, going from eps 1 into eps 4 gives (4 - 1) / (4 + 1) = 0.6.
Cvalue LayerKernel::r_face(int i, int k) const
{
    const std::vector<Cvalue> &P = em_type == 1 ? mu : eps;
    if (conductor(k))
        return em_type == 1 ? -1.0 : 1.0;
    Cvalue A = P[(size_t)k], B = P[(size_t)i];
    // When both wavenumbers vanish the weighted form would be 0 / 0, so the plain material ratio
    // stays.
    if (Cabs(kz[(size_t)i]) >= 1e-9 || Cabs(kz[(size_t)k]) >= 1e-9) {
        A = P[(size_t)k] * kz[(size_t)i];
        B = P[(size_t)i] * kz[(size_t)k];
    }
    return Cdiv(A - B, A + B);
}

// Reflection of all layers from a toward b, referred to the face where the wave leaves layer a.
// Two faces r1 and r2 around a layer with round-trip factor p give (r1 + r2 p) / (1 + r1 r2 p).
// The walk ends at b, at a conductor or outside the stack; an outermost layer looking outward
// gives 0.
Cvalue LayerKernel::r_multi(int a, int b) const
{
    const int n = regions();
    int d = b < a ? -1 : 1;
    if (a == b)
        d = b == n - 1 ? 1 : (b == 0 ? -1 : 1);
    Tmat2 M;
    for (int k = a;;) {
        Tmat2 P;
        // The starting layer adds no phase here; t_multi adds the distance from the level to the
        // face itself.
        if (k != a)
            P.a22 = Cexp(-2.0 * j * kz[(size_t)k] * thick[(size_t)k]);
        const int e = k + d;
        const Cvalue r = e >= 0 && e < n ? r_face(k, e) : Cvalue(0.0);
        Tmat2 F;
        // A nonzero r implies that e is a valid layer, so conductor(e) never indexes outside the
        // stack.
        if (Cabs(r) >= 1e-9)
            F = conductor(e) ? amat_fld(r) : amat_face(r);
        M = M * (P * F);
        k = e;
        if (k < 0 || k >= n || conductor(k) || k == b)
            break;
    }
    return Cdiv(M.a21, M.a11);
}

// Response at fld to a source at src, with kz, em_type and src_type already set. The field must
// not lie in a lower layer than the source, otherwise failed is set; that flag stays set until
// load clears it.
Cvalue LayerKernel::t_multi()
{
    const int ls = layer_of(src), lf = layer_of(fld);
    if (lf < ls) {
        failed = true;
        return 0.0;
    }
    auto layer = [&](int i, double d) {
        const Cvalue e = Cexp(j * kz[(size_t)i] * d);
        return Tmat2{e, 0.0, 0.0, Cdiv(1.0, e)};
    };
    // Each reflection is carried from its layer face to the level itself by the round-trip phase
    // over that distance.
    const Cvalue Rs = r_multi(ls, 0) * Cexp(-2.0 * j * kz[(size_t)ls] * (src - top(ls - 1 < 0 ? 0 : ls - 1)));
    const Cvalue Ru = r_multi(lf, regions() - 1) * Cexp(-2.0 * j * kz[(size_t)lf] * (top(lf) - fld));
    Tmat2 M{1.0, -Rs, 0.0, 1.0 + Rs};
    Cvalue T = 1.0;
    if (lf == ls) {
        M = M * layer(ls, fld - src);
    } else {
        M = M * layer(ls, top(ls) - src);
        int k = ls + 1;
        for (;; ++k) {
            // Nothing passes a conductor, so the result is an exact zero and not a failure.
            if (conductor(k))
                return 0.0;
            const Cvalue r = r_face(k - 1, k);
            T *= 1.0 + r;
            M = M * amat_face(r);
            if (k < lf)
                M = M * layer(k, thick[(size_t)k]);
            if (!(k < lf))
                break;
        }
        M = M * layer(k, fld - (top(k) - thick[(size_t)k]));
    }
    M = M * Tmat2{1.0, 0.0, Ru, 1.0 + Ru};
    // The sign makes the source and field factors vanish on a conductor: with src_type 1, em_type
    // 1 has R = -1 and sigma = 1, em_type 2 has R = 1 and sigma = -1, and both give 1 + sigma R =
    // 0.
    const double sigma = (em_type == 1) == (src_type == 1) ? 1.0 : -1.0;
    // Within one layer at distance d this equals (1 + sigma Rs)(1 + sigma Ru) e / (1 - Rs Ru e^2)
    // with e = exp(-j kz d), the sum of all repeated reflections.
    const Cvalue result = Cdiv((1.0 + sigma * Rs) * (T * (1.0 + sigma * Ru)), M.a11);
    if (!finite(result)) {
        failed = true;
        return 0.0;
    }
    return result;
}

void LayerKernel::set_static_wavenumbers(Cvalue z)
{
    // With kz = -j z the propagation factor exp(-j kz d) becomes the static decay exp(-z d), the
    // same in every layer.
    for (Cvalue &k : kz)
        k = -j * z;
}

void LayerKernel::set_dynamic_wavenumbers(Cvalue z)
{
    for (size_t i = 0; i < kz.size(); ++i) {
        Cvalue k = k0 * Csqrt(eps[i] * mu[i] - z * z);
        // The root with Im kz <= 0 makes exp(-j kz d) decay with distance; the other root would
        // grow.
        kz[i] = k.imag() > 0.0 ? -k : k;
    }
}

Cvalue LayerKernel::sdf_img(Cvalue u) const
{
    Cvalue sum = 0.0;
    for (const ImageTerm &term : known)
        sum += term.A * Cexp(term.alpha * u);
    return sum;
}

namespace {

// The static kernel of one polarisation; below 0.01 rad/m its limit toward 0.
Cvalue static_kernel(LayerKernel *k, Cvalue z, int em_type)
{
    k->src_type = 1;
    // At z = 0 itself two conductors around the level give 0 / 0 in t_multi, so the limit is
    // approached from a small argument.
    if (Cabs(z) < 0.01)
        z = 0.01;
    Cvalue previous = 0.0, G = 0.0, at = z;
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        k->set_static_wavenumbers(z);
        k->em_type = em_type;
        G = k->t_multi();
        at = z;
        if (settled(G, previous))
            break;
        previous = G;
        z *= 0.1;
        if (!(Cabs(z) < 0.01))
            break;
    }
    // The images must be taken at the same argument as G; once G stands for the limit, they are
    // taken at exactly 0.
    if (Cabs(at) < 0.01)
        at = 0.0;
    return G - k->sdf_img(at);
}

}  // namespace

Cvalue LayerKernel::sdf_gee_dc(Cvalue z) { return static_kernel(this, z, 2); }
Cvalue LayerKernel::sdf_gme_dc(Cvalue z) { return static_kernel(this, z, 1); }

// Needs kz set beforehand and leaves em_type at 1, so gee_numerator has to set it to 2 before its
// second call of t_multi.
Cvalue LayerKernel::kz_ratio_te()
{
    em_type = 1;
    Cvalue G = t_multi();
    const int ls = layer_of(src), lf = layer_of(fld);
    if (ls != lf)
        G *= Cdiv(kz[(size_t)lf], kz[(size_t)ls]);
    return G;
}

Cvalue LayerKernel::sdf_gme(Cvalue z)
{
    src_type = 1;
    const int lf = layer_of(fld);
    if (Cabs(z) < 0.001)
        z = 0.001;
    Cvalue previous = 0.0, G = 0.0;
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        set_dynamic_wavenumbers(z);
        G = kz_ratio_te();
        if (settled(G, previous))
            break;
        previous = G;
        z *= 0.1;
        if (!(Cabs(z) < 0.001))
            break;
    }
    // kz still belongs to the last z evaluated, so kernel and images are compared at the same
    // point.
    return G - sdf_img(j * kz[(size_t)lf]);
}

Cvalue LayerKernel::gee_numerator(Cvalue z)
{
    const int lf = layer_of(fld);
    set_dynamic_wavenumbers(z);
    const Cvalue G1 = kz_ratio_te();
    em_type = 2;
    const Cvalue G2 = t_multi();
    const Cvalue kf = kz[(size_t)lf];
    return (k0 * k0) * G1 * eps[(size_t)lf] - kf * kf * G2;
}

Cvalue LayerKernel::sdf_gee_at_0()
{
    // The numerator vanishes at z = 0 as z^2: its centred second difference
    // over a shrinking step, the centre taken as its limit toward 0.
    Cvalue previous = 0.0, R = 0.0;
    double h = 0.001;
    for (int pass = 0; pass < kRefinePasses; ++pass, h /= 10.0) {
        Cvalue F[3];
        for (int m = 0; m < 3; ++m) {
            if (m != 1) {
                F[m] = gee_numerator(Cvalue(m == 0 ? -h : h, 0.0));
                continue;
            }
            Cvalue z = 0.1 * h, last = 0.0;
            for (int refine = 0; refine < kRefinePasses; ++refine, z *= 0.1) {
                F[1] = gee_numerator(z);
                if (refine > 0 && settled(F[1], last))
                    break;
                last = F[1];
            }
        }
        // For a numerator c z^2 the second difference is 2 c h^2, so the quotient is c / k0^2, the
        // same value that sdf_gee gets from dividing by k0^2 z^2.
        R = Cdiv((F[2] - F[1]) - F[1] + F[0], Cvalue(2.0 * k0 * k0 * h * h, 0.0));
        if (settled(R, previous))
            break;
        previous = R;
    }
    return R;
}

Cvalue LayerKernel::sdf_gee(Cvalue z)
{
    src_type = 1;
    const int lf = layer_of(fld);
    set_dynamic_wavenumbers(z);
    // Read before the branches below, because sdf_gee_at_0 overwrites kz with the wavenumbers of
    // its own small arguments.
    const Cvalue kf = kz[(size_t)lf];
    Cvalue value;
    if (Cabs(z) > 1e-5)
        value = Cdiv(gee_numerator(z), Cvalue(k0 * k0) * (z * z));
    else
        value = sdf_gee_at_0();
    return value - sdf_img(j * kf);
}

namespace {

// The kernels depend on z through z^2 alone. A root below the real axis
// is turned into the upper half-plane by negation, which keeps z^2 = w^2 +
// eps_f mu_f, so that the kernels stay analytic in w along a complex path
// or at a complex propagation constant; a pure imaginary root is
// conjugated (the same value, with the zero real part kept positive).
Cvalue z_of_w(const LayerKernel &k, Cvalue w)
{
    const int lf = k.layer_of(k.fld);
    Cvalue z = Csqrt(w * w + k.eps[(size_t)lf] * k.mu[(size_t)lf]);
    if (z.imag() < 0.0)
        z = z.real() == 0.0 ? std::conj(z) : -z;
    return z;
}

}  // namespace

Cvalue LayerKernel::func_gee(Cvalue w) { return Cabs(w) < 0.001 ? Cvalue(0.0) : sdf_gee(z_of_w(*this, w)); }
Cvalue LayerKernel::func_gme(Cvalue w) { return Cabs(w) < 0.001 ? Cvalue(0.0) : sdf_gme(z_of_w(*this, w)); }

// End points in w of the fitted path, where z^2 = w^2 + c. The start maps to z = a and the end to
// z^2 = B + 1 + a^2. For c = 4, a = 1, b = 15 they are ws = 1.732j and we = sqrt(223) = 14.93,
// that is z^2 = 1 and 227. Raising B above |c| keeps the radicand's real part positive for a large
// permittivity.
void path_for_prony(Cvalue c, double a, double b, Cvalue *ws, Cvalue *we)
{
    *ws = j * Csqrt(c - a * a);
    if (ws->real() < 0.0)
        *ws = -*ws;
    double B = b * b;
    if (B < Cabs(c))
        B = Cabs(c) + 1.0;
    *we = Csqrt(Cvalue((B + 1.0) + a * a) - c);
}

namespace {

// Must number the pairs exactly as set_static_images does, since the same index reads the static
// images: for n = 3, the pair (1, 2) is 3 - 0 + 1 = 4.
size_t level_pair(int n, int a, int b)
{
    if (a > b)
        std::swap(a, b);
    return (size_t)(a * n - a * (a - 1) / 2 + (b - a));
}

}  // namespace

int set_dynamic_images(SolverContext *context, LayerKernel *kernel, double k0, double a,
                       std::vector<DynamicImageSet> *out)
{
    kernel->load(context->strata, true);
    kernel->k0 = k0;
    const int n = (int)context->metals.size();
    out->assign((size_t)n * (n + 1) / 2, DynamicImageSet{});
    if (context->images.size() != out->size())
        return context->fail("The dynamic images need the static images of the same levels.");
    for (int i = 0; i < n; ++i)
        for (int k = i; k < n; ++k) {
            const double ya = context->metals[(size_t)i].height, yb = context->metals[(size_t)k].height;
            // A shielded pair keeps its empty image sets and is no error.
            if (!kernel->interacts(ya, yb))
                continue;
            // Source below field, as t_multi requires.
            kernel->src = std::min(ya, yb);
            kernel->fld = std::max(ya, yb);
            const StaticImageSet &S = context->images[level_pair(n, i, k)];
            DynamicImageSet &D = (*out)[level_pair(n, i, k)];
            const int lf = kernel->layer_of(kernel->fld);
            Cvalue ws, we;
            path_for_prony(kernel->eps[(size_t)lf], a, 15.0, &ws, &we);
            // The fit sees the kernel less its static images. In the field layer j kz = k0 w, so
            // an exponent B in w becomes the image depth B / k0 that sdf_img expects. If prony
            // fails, the set stays empty and the remainder keeps the whole difference.
            auto fit = [&](const std::vector<ImageTerm> &known, bool gee, std::vector<ImageTerm> *set) {
                kernel->known = known;
                ExponentialFit terms;
                SpectralFunction f = [&](Cvalue w) { return gee ? kernel->func_gee(w) : kernel->func_gme(w); };
                if (prony(f, ws, we, kFitTerms, &terms) != 0)
                    return;
                // A term growing along the path has no spatial image (its
                // transform does not exist); the remainder keeps that part.
                for (size_t t = 0; t < terms.A.size(); ++t)
                    if (Cabs(terms.A[t]) > 1e-5 && terms.B[t].real() < 0.0)
                        set->push_back({terms.A[t], terms.B[t] / k0});
            };
            std::vector<ImageTerm> gee = S.thin;
            gee.insert(gee.end(), S.phi.begin(), S.phi.end());
            fit(S.vec, false, &D.gme);
            fit(gee, true, &D.gee);
            if (kernel->failed)
                return context->fail("The dynamic Green's function of a pair of strip levels failed.");
        }
    return 0;
}

// Expects src, fld and k0 set for the pair that the image lists belong to, and replaces known. z
// and w are relative to k0, and B carries the division by the field layer's permittivity.
void Sdf1_dyn(LayerKernel *kernel, const std::vector<ImageTerm> &static_gme, const std::vector<ImageTerm> &static_gee,
              const DynamicImageSet &dynamic, Cvalue z, Cvalue *A, Cvalue *B, Cvalue *w)
{
    const int lf = kernel->layer_of(kernel->fld);
    const Cvalue eps_f = kernel->eps[(size_t)lf];
    // The principal root, Re w >= 0: the field decays away from the level
    // as exp(-k0 w |y|), and its images' closed form K0(k0 w rho) holds on
    // that branch for a complex propagation constant too. On the cut (w^2
    // negative real, a field propagating in the level's region) the root
    // with the positive imaginary part.
    Cvalue v = Csqrt(z * z - eps_f);
    if (v.imag() < 0.0 && v.real() == 0.0)
        v = std::conj(v);
    *w = v;
    kernel->known = static_gme;
    kernel->known.insert(kernel->known.end(), dynamic.gme.begin(), dynamic.gme.end());
    *A = kernel->func_gme(v);
    kernel->known = static_gee;
    kernel->known.insert(kernel->known.end(), dynamic.gee.begin(), dynamic.gee.end());
    *B = Cdiv(kernel->func_gee(v), eps_f);
}

}  // namespace xsec
