// Static complex images of the strip-stack medium and the spectral
// remainder of the Green's function: closed-form quasi-static images for the
// direct path and the first reflections, complex images fitted by Prony's
// method to what they leave, a separate series for a thin layer, and the
// Romberg integral of what the images still leave.
#include <algorithm>
#include <cmath>

#include "xsec/prony.h"
#include "xsec/solver_context.h"

namespace xsec {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kFitTerms = 5;
// A moved truncation point grows or shrinks by 1.1 per pass; 2000 passes
// span a factor of 1e82, far beyond any spectral range of a real stack.
constexpr int kTruncationPasses = 2000;
// Spectral intervals of one remainder integral before it counts as divergent.
constexpr int kRemainderIntervals = 20000;

size_t pair_index(int n, int a, int b)
{
    if (a > b)
        std::swap(a, b);
    // Pairs (a <= b) in the order a = 0..n-1, b = a..n-1.
    return (size_t)(a * n - a * (a - 1) / 2 + (b - a));
}

// The pair of levels as the medium evaluates it: source below the field.
void set_pair(SolverContext *context, int a, int b)
{
    LayeredMedium &m = context->medium;
    const MetalLevel &la = context->metals[(size_t)a], &lb = context->metals[(size_t)b];
    if (lb.layer >= la.layer) {
        m.irf = lb.layer, m.zfield = lb.height, m.irs = la.layer, m.zsource = la.height;
    } else {
        m.irf = la.layer, m.zfield = la.height, m.irs = lb.layer, m.zsource = lb.height;
    }
    m.epsrf = m.epsr[m.irf];
    m.epsrs = m.epsr[m.irs];
}

// Moves the end of the fitted range to where |f| falls to a tenth of |f(0)|.
double truncation_point(const std::function<Cvalue(Cvalue)> &f, double t)
{
    double g0 = Cabs(f(0.0));
    if (!(g0 > 1e-6))
        return t;
    double ratio = Cabs(f(t)) / g0;
    if (!std::isfinite(ratio))
        return t;
    if (ratio < 0.1) {
        for (int pass = 0; pass < kTruncationPasses; ++pass) {
            t /= 1.1;
            double r = Cabs(f(t)) / g0;
            if (!(r < 0.1))
                break;
        }
    } else {
        for (int pass = 0; pass < kTruncationPasses; ++pass) {
            t *= 1.1;
            double r = Cabs(f(t)) / g0;
            if (!(r > 0.1))
                break;
        }
    }
    return t;
}

void keep_terms(const ExponentialFit &fit, double least, std::vector<ImageTerm> *out)
{
    for (size_t k = 0; k < fit.A.size(); ++k)
        if (Cabs(fit.A[k]) > least)
            out->push_back({fit.A[k], fit.B[k]});
}

// The thin layer, if any, that its neighbour's images cannot resolve: the
// pairs of neighbouring layers from the top, the upper one tried first.
int thin_layer(const LayeredMedium &m)
{
    for (int u = m.regions() - 2; u >= 2; --u) {
        const int l = u - 1;
        if (m.h[(size_t)u] < m.h[(size_t)l] / 20.0)
            return m.epsr[(size_t)u].real() != m.epsr[(size_t)l].real() ? u : 0;
        if (m.h[(size_t)l] < m.h[(size_t)u] / 20.0)
            return m.epsr[(size_t)l].real() != m.epsr[(size_t)u].real() ? l : 0;
    }
    return 0;
}

}  // namespace

int set_static_images(SolverContext *context, int mode, bool with_vector_potential)
{
    LayeredMedium &m = context->medium;
    const int regions = (int)context->strata.size();
    std::vector<Cvalue> eps((size_t)regions);
    std::vector<double> thickness((size_t)regions);
    for (int i = 0; i < regions; ++i) {
        const Stratum &s = context->strata[(size_t)i];
        eps[(size_t)i] = Cvalue(s.er, -s.er_loss);
        thickness[(size_t)i] = (s.top - s.bottom) * 0.001;
    }
    m.load(eps.data(), thickness.data(), mode, regions);
    m.k0 = 0.0;
    const int n = (int)context->metals.size();
    context->images.assign((size_t)n * (n + 1) / 2, StaticImageSet{});
    for (int i = 0; i < n; ++i) {
        m.layer_of(context->metals[(size_t)i].height);
        if (m.failed)
            return context->fail("A strip lies outside the dielectric layers of the stack.");
    }
    const std::vector<double> &Z = m.z;
    auto K = [&](int p, int q) { return (m.epsr[(size_t)p] - m.epsr[(size_t)q]) / (m.epsr[(size_t)p] + m.epsr[(size_t)q]); };
    auto fphi = [&](Cvalue t) { return m.fPhi_dc(t); };
    auto fa = [&](Cvalue t) { return m.fA_dc(t); };
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            set_pair(context, i, j);
            StaticImageSet &record = context->images[pair_index(n, i, j)];
            const int s = m.irs, f = m.irf;
            const double zs = m.zsource, zf = m.zfield, d = std::fabs(zf - zs);
            std::vector<ImageTerm> closed;
            auto add = [&](Cvalue amplitude, double depth) {
                if (closed.empty() || Cabs(amplitude) > 1e-5)
                    closed.push_back({amplitude, Cvalue(-std::fabs(depth), 0.0)});
            };
            // The direct path through the interfaces between the layers and
            // its first reflections at the far sides of the two layers.
            Cvalue T = 1.0;
            for (int k = s; k < f; ++k)
                T *= 1.0 + K(k + 1, k);
            const double zb = Z[(size_t)s], zt = Z[(size_t)f + 1];
            add(T, d);
            add(-T * K(s - 1, s), zs + zf - 2.0 * zb);
            add(-T * K(f + 1, f), 2.0 * zt - zs - zf);
            add(T * K(s - 1, s) * K(f + 1, f), 2.0 * (zt - zb) + zs - zf);
            const double end0 = 1.5 / (zs + zf);
            ExponentialFit fit;
            // A layer much thinner than its neighbour gets its own fit on a
            // medium that extends the neighbours outward.
            int thin = thin_layer(m);
            if (thin > 0) {
                m.work = m.epsr;
                for (int r = thin + 2; r < regions; ++r)
                    m.work[(size_t)r] = m.epsr[(size_t)thin + 1];
                for (int r = 0; r <= thin - 2; ++r)
                    m.work[(size_t)r] = m.epsr[(size_t)thin - 1];
                m.known = closed;
                double end = truncation_point(fphi, end0);
                if (prony(fphi, 0.0, end, kFitTerms, &fit) == 0)
                    keep_terms(fit, 1e-4, &record.thin);
                m.work = m.epsr;
            }
            m.known = closed;
            m.known.insert(m.known.end(), record.thin.begin(), record.thin.end());
            double end = truncation_point(fphi, end0);
            record.trunc = end;
            if (prony(fphi, 0.0, end, kFitTerms, &fit) == 0)
                keep_terms(fit, 1e-4, &record.phi);
            record.phi.insert(record.phi.end(), closed.begin(), closed.end());
            if (with_vector_potential) {
                m.known = {{1.0, Cvalue(-d, 0.0)}};
                double vec_end = truncation_point(fa, end0);
                if (prony(fa, 0.0, vec_end, kFitTerms, &fit) == 0)
                    keep_terms(fit, 1e-4, &record.vec);
                record.vec.push_back({1.0, Cvalue(-d, 0.0)});
            }
            if (m.failed)
                return context->fail("The layered-medium Green's function of a pair of strip levels failed.");
        }
    return 0;
}

namespace {

// Romberg extrapolation of the midpoint rule over [a, b] for two integrands
// (real and imaginary part), with the trapezoid companion as error estimate.
template <class F>
int rombergs(double a, double b, int kmax, double eps, const F &f, Cvalue *out)
{
    double h = b - a;
    Cvalue fa, fb, fm;
    if (!f(a, &fa) || !f(b, &fb) || !f(0.5 * (a + b), &fm))
        return 0;
    std::vector<Cvalue> rows((size_t)kmax + 2);
    Cvalue companion = h * (fa + fb) / 2.0;
    rows[1] = h * fm;
    int p = 1;
    for (int j = 1; j <= kmax; ++j) {
        double o = std::pow(4.0, j);
        companion = rows[1] + (companion - rows[1]) * ((o / 2.0 - 1.0) / (o - 1.0));
        double q = std::pow(2.0, j + 1), v = h / q;
        Cvalue total = 0.0;
        for (long k = 1; k < (long)q; k += 2) {
            Cvalue value;
            if (!f(a + double(k) * v, &value))
                return 0;
            total += value;
        }
        rows[(size_t)p + 1] = 2.0 * v * total;
        for (int mm = 0; mm <= j - 1; ++mm) {
            double w = std::pow(4.0, mm + 1);
            rows[(size_t)(p - mm)] = (w * rows[(size_t)(p - mm + 1)] - rows[(size_t)(p - mm)]) / (w - 1.0);
        }
        double err = std::max(std::fabs(companion.real() - rows[1].real()), std::fabs(companion.imag() - rows[1].imag())) / 2.0;
        if (err <= eps)
            break;
        ++p;
        if ((size_t)p + 1 >= rows.size())
            break;
    }
    *out = (rows[1] + companion) / 2.0;
    return std::isfinite(out->real()) && std::isfinite(out->imag());
}

double relative_change(Cvalue g, Cvalue total, double tol)
{
    double r = 0.0;
    if (std::fabs(total.real()) > tol)
        r = std::max(r, std::fabs(g.real() / total.real()));
    if (std::fabs(total.imag()) > tol)
        r = std::max(r, std::fabs(g.imag() / total.imag()));
    return r;
}

}  // namespace

int remainder_integral(SolverContext *context, int level_a, int level_b, double d, double eps, double tol,
                       Cvalue *accumulator)
{
    const int n = (int)context->metals.size();
    if (level_a > level_b)
        std::swap(level_a, level_b);
    const StaticImageSet &record = context->images[pair_index(n, level_a, level_b)];
    if (!(tol > 0.0))
        return 0;
    LayeredMedium &m = context->medium;
    set_pair(context, level_a, level_b);
    m.k0 = 0.0;
    m.known = record.thin;
    m.known.insert(m.known.end(), record.phi.begin(), record.phi.end());
    const Cvalue epsrf = m.epsrf;
    bool failed = false;
    auto integrand = [&](double t, Cvalue *value) {
        Cvalue phi = Cdiv(m.fPhi_dc(t), epsrf);
        if (m.failed || !std::isfinite(phi.real()) || !std::isfinite(phi.imag())) {
            failed = true;
            return false;
        }
        *value = phi * (std::cos(d * t) / t);
        return true;
    };
    // (0, 1] on decades toward zero, then steps of a tenth of the fitted range.
    double u = 1.0;
    for (int decade = 0;; ++decade) {
        Cvalue g;
        if (decade >= 300 || !rombergs(0.1 * u, u, 15, eps, integrand, &g))
            return context->fail("The spectral remainder of the Green's function does not converge.");
        g /= kTwoPi;
        *accumulator += g;
        u *= 0.1;
        if (!(relative_change(g, *accumulator, tol) > tol))
            break;
    }
    const double step = 0.1 * record.trunc;
    double s = 1.0;
    for (int interval = 0;; ++interval) {
        Cvalue g;
        if (interval >= kRemainderIntervals || !rombergs(s, s + step, 15, eps, integrand, &g))
            return context->fail("The spectral remainder of the Green's function does not converge.");
        g /= kTwoPi;
        *accumulator += g;
        s += step;
        if (!(relative_change(g, *accumulator, tol) > tol))
            break;
    }
    return failed ? context->fail("The spectral remainder of the Green's function does not converge.") : 0;
}

int green_static(SolverContext *context, const Pipe &a, const Pipe &b, Cvalue *value)
{
    const int n = (int)context->metals.size();
    const StaticImageSet &record = context->images[pair_index(n, a.level, b.level)];
    const double d = std::fabs(b.x - a.x), reach = a.width + b.width;
    Cvalue eps = 1.0;
    if (context->with_dielectrics) {
        const Stratum &s = context->strata[(size_t)context->metals[(size_t)std::max(a.level, b.level)].layer];
        eps = Cvalue(s.er, -s.er_loss);
    }
    Cvalue g = 0.0;
    auto add = [&](const std::vector<ImageTerm> &series) {
        for (const ImageTerm &term : series) {
            Cvalue rho = Csqrt(term.alpha * term.alpha + d * d);
            // Within the pipes' own widths the distance is regularised, which
            // for the self term gives the pipe's equivalent width.
            if (Cabs(rho) < reach)
                rho = Csqrt(0.75 * rho * rho + reach * reach / 4.0);
            g -= Cdiv(term.A * Clog(rho), eps) / kTwoPi;
        }
    };
    add(record.phi);
    add(record.thin);
    if (int status = remainder_integral(context, a.level, b.level, d, 0.001, 0.01, &g))
        return status;
    *value = g;
    return 0;
}

}  // namespace xsec
