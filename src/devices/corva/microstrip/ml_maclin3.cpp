// MACLIN3: three parallel microstrip strips of widths W1, W2, W3 with gaps
// S1 (between strips 1 and 2) and S2 (between 2 and 3) over length L, as a
// lossless six-port (ports 1, 2, 3 the near ends of strips 1, 2, 3; ports
// 6, 5, 4 their far ends). The capacitance matrices with and without the
// dielectric are assembled from the symmetric pairs and single strips of
// each width, the inductances follow from the air capacitances, and the
// three normal modes of L C give the exact lossless Y in modal form.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_coupled.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

ModelParamDef u_maclin3_params[] = {
    ml_real("W1", "Width of Conductor 1", 25.0),
    ml_real("W2", "Width of Conductor 2", 15.0),
    ml_real("W3", "Width of Conductor 3", 15.0),
    ml_real("S1", "Spacing between Conductors 1 and 2", 8.0),
    ml_real("S2", "Spacing between Conductors 2 and 3", 12.0),
    ml_real("L", "Conductor Length", 100.0),
    ml_subst(),
    ml_temp(),
};
enum { kW1, kW2, kW3, kS1, kS2, kL };

using Matrix3 = std::array<std::array<double, 3>, 3>;

// The three modes: velocities (m/s), impedances (ohm) and the inverse of
// the matrix whose columns are the modes' unit voltage vectors.
struct Maclin3Block {
    double vm[3], z[3];
    Matrix3 t;
};

// The capacitances (pF/m) of a symmetric pair of width u and gap g and of
// its strip alone, in the dielectric and in air.
struct PairCapacitances {
    double cs, ce, co, csa, cea, coa;
};
bool pair_capacitances(double u, double g, const MlSubstrate &s, PairCapacitances *c)
{
    constexpr double kScale = 1e12 / kLightSpeed;
    LineStatics strip;
    if (!mlzedc(0, u, 0.0, s.er, s.h, 0.0, 0.0, 0.0, &strip) || !(strip.z0 > 0.0))
        return false;
    CoupledStatics pair;
    mclzedc(0, u, g, s.t / s.h, s.er, s.h, 0.0, &pair);
    c->cs = std::sqrt(strip.eps0) * kScale / strip.z0;
    c->csa = c->cs / strip.eps0;
    c->ce = std::sqrt(pair.eps_e) * kScale / pair.ze;
    c->co = std::sqrt(pair.eps_o) * kScale / pair.zo;
    c->cea = c->ce / pair.eps_e;
    c->coa = c->co / pair.eps_o;
    return true;
}

// The Maxwell capacitance matrix of the three strips from the six
// sub-problems (in air when air is set); the far coupling of strips 1 and 3
// is weighted down by the middle strip's screening.
Matrix3 capacitance_matrix(const PairCapacitances (&p)[6], double u2, double g1, double g2, bool air)
{
    double ce[6], co[6], cs[6], dc[6];
    for (int k = 0; k < 6; ++k) {
        ce[k] = air ? p[k].cea : p[k].ce;
        co[k] = air ? p[k].coa : p[k].co;
        cs[k] = air ? p[k].csa : p[k].cs;
        dc[k] = co[k] - ce[k];
    }
    const double weight = 1.0 / (1.0 + 3.5 * u2 * (1.0 / g1 + 1.0 / g2));
    const double c12 = g1 * std::sqrt(std::max(dc[0] * dc[1], 0.0)) / 2.0 + (dc[0] + dc[1]) * (1.0 - g1) / 4.0;
    const double c23 = g2 * std::sqrt(std::max(dc[2] * dc[3], 0.0)) / 2.0 + (dc[2] + dc[3]) * (1.0 - g2) / 4.0;
    const double c13 = weight * (dc[4] + dc[5]) / 4.0;
    Matrix3 c{};
    c[0][0] = (ce[0] + co[0]) / 2.0;
    c[2][2] = (ce[3] + co[3]) / 2.0;
    c[1][1] = (ce[1] + co[1] - cs[1] + ce[2] + co[2] - cs[2]) / 2.0;
    c[0][1] = c[1][0] = -c12;
    c[1][2] = c[2][1] = -c23;
    c[0][2] = c[2][0] = -c13;
    return c;
}

double det3(const Matrix3 &a)
{
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}
// The inverse by cofactors; false when the determinant is 0 or not finite.
bool invert3(const Matrix3 &a, Matrix3 *out)
{
    const double d = det3(a);
    if (!(std::fabs(d) > 0.0) || !std::isfinite(d))
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            (*out)[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / d;
        }
    return true;
}

// The widths recommended within 0.01 to 100 H, the spacings within 0.1 to
// 10 H, all positive; Er recommended within 1.01 to 18 and legal from 1.01.
constexpr RangeRow kMaclin3Ranges[] = {
    {"W1", kW1, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W2", kW2, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W3", kW3, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"S1", kS1, 2, {0.1, kSubstH}, {10.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"S2", kS2, 2, {0.1, kSubstH}, {10.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {1.01}, {18.0}, 0, {1.01}, 0, {0.0}, 0},
};

int maclin3_static(const char *name, const UserParamValue *v, const MlSubstrate &s, Maclin3Block *b)
{
    const double H = s.h;
    if (!ml_check_ranges(name, kMaclin3Ranges, s, v))
        return 0;
    const double u1 = real_at(v, kW1) / H, u2 = real_at(v, kW2) / H, u3 = real_at(v, kW3) / H;
    const double g1 = real_at(v, kS1) / H, g2 = real_at(v, kS2) / H, gt = g1 + u2 + g2;
    const double widths[6] = {u1, u2, u2, u3, u1, u3}, gaps[6] = {g1, g1, g2, g2, gt, gt};
    PairCapacitances p[6];
    for (int k = 0; k < 6; ++k)
        if (!pair_capacitances(widths[k], gaps[k], s, &p[k])) {
            PrintError(2, "In component `%s': Arithmetic error occured.", name);
            return 0;
        }
    const Matrix3 c = capacitance_matrix(p, u2, g1, g2, false), ca = capacitance_matrix(p, u2, g1, g2, true);
    Matrix3 l, m{};
    const bool air_inverted = invert3(ca, &l);
    for (auto &row : l)
        for (double &x : row)
            x /= 0.08987554305625;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += l[i][k] * c[k][j];
    // The eigenvalues of M = L C, (1e9/v)^2, by the trigonometric solution of
    // its characteristic cubic; rounding can carry the asin argument just
    // outside [-1, 1] when two modes nearly coincide.
    const double a = -(m[0][0] + m[1][1] + m[2][2]);
    const double bq = m[0][0] * m[1][1] - m[0][1] * m[1][0] + m[0][0] * m[2][2] - m[0][2] * m[2][0] +
                      m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c0 = -det3(m);
    const double Q = (a * a - 3.0 * bq) / 9.0, sq = (2.0 * a * a * a - 9.0 * a * bq + 27.0 * c0) / 27.0;
    const double phi = (kPi / 2.0 - std::asin(std::clamp(-sq / (2.0 * std::sqrt(Q * Q * Q)), -1.0, 1.0))) / 3.0;
    const double lambda[3] = {2.0 * std::sqrt(Q) * std::cos(phi) - a / 3.0,
                              2.0 * std::sqrt(Q) * std::cos(phi + 2.0943951023931953) - a / 3.0,
                              2.0 * std::sqrt(Q) * std::cos(phi + 4.1887902047863905) - a / 3.0};
    const bool symmetric = g1 == g2 && u1 == u3;
    Matrix3 e{};
    bool ok = air_inverted;
    for (int k = 0; k < 3 && ok; ++k) {
        const double lk = lambda[k];
        const double x = ((m[0][0] - lk) * m[1][2] - m[1][0] * m[0][2]) / ((m[1][1] - lk) * m[0][2] - m[1][2] * m[0][1]);
        const double y = symmetric && k == 2 ? -1.0
                                             : ((m[0][0] - lk) * m[2][1] - m[2][0] * m[0][1]) /
                                                   ((m[2][2] - lk) * m[0][1] - m[2][1] * m[0][2]);
        const double norm = std::sqrt(1.0 + x * x + y * y);
        e[0][k] = 1.0 / norm;
        e[1][k] = x / norm;
        e[2][k] = y / norm;
        double ck = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                ck += e[i][k] * c[i][j] * e[j][k];
        b->vm[k] = 1e9 / std::sqrt(lk);
        b->z[k] = 1e12 / (ck * b->vm[k]);
        ok = std::isfinite(norm) && lk > 0.0 && std::isfinite(b->z[k]) && b->z[k] > 0.0;
    }
    // Strips that do not couple leave the eigenvector formulas without a
    // divisor; such a geometry has no three modes of this form.
    if (!ok || !invert3(e, &b->t)) {
        PrintError(2, "In component `%s': the three strips have no coupled modes (they do not couple).", name);
        return 0;
    }
    return 1;
}

void u_maclin3_func(const UserParamValue *v, const Maclin3Block &b, double w, double *out)
{
    clear_matrix(out, 6);
    Matrix3 ys{}, ym{};
    if (at_dc(w)) {
        for (int i = 0; i < 3; ++i) {
            ys[i][i] = kShort / 10.0;
            ym[i][i] = -kShort / 10.0;
        }
    } else {
        const double length = real_at(v, kL);
        double ct[3], cs[3];
        for (int k = 0; k < 3; ++k) {
            const double theta = w * length / b.vm[k];
            const double zt = b.z[k] * std::tan(theta), zs = b.z[k] * std::sin(theta);
            ct[k] = 1.0 / (std::fabs(zt) < 1e-10 ? 1e-10 : zt);
            cs[k] = 1.0 / (std::fabs(zs) < 1e-10 ? 1e-10 : zs);
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) {
                    ys[i][j] -= b.t[k][i] * ct[k] * b.t[k][j];
                    ym[i][j] += b.t[k][i] * cs[k] * b.t[k][j];
                }
    }
    const double terms[12] = {ys[0][0], ys[0][1], ys[0][2], ym[0][2], ym[0][1], ym[0][0],
                              ys[1][1], ys[1][2], ym[1][2], ym[1][1], ys[2][2], ym[2][2]};
    static const int kRows[6][6] = {{0, 1, 2, 3, 4, 5},  {1, 6, 7, 8, 9, 4},  {2, 7, 10, 11, 8, 3},
                                    {3, 8, 11, 10, 7, 2}, {4, 9, 8, 7, 6, 1}, {5, 4, 3, 2, 1, 0}};
    const bool dc = at_dc(w);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const double value = terms[kRows[i][j]];
            put(out, 6, i, j, dc ? cplx(value, 0.0) : cplx(0.0, value));
        }
}

// The three mode lines: M1 = T^T diag(1/Z), M2 = T.
void maclin3_line_set(const UserParamValue *v, const Maclin3Block &b, double w, double *out)
{
    const double length = real_at(v, kL);
    cplx propagation[3];
    double delays[3], transform[9], admittance[9];
    for (int k = 0; k < 3; ++k) {
        delays[k] = length / b.vm[k];
        propagation[k] = cplx(0.0, -w * delays[k]);
        for (int c = 0; c < 3; ++c) {
            transform[3 * k + c] = b.t[k][c];
            admittance[3 * c + k] = b.t[k][c] / b.z[k];
        }
    }
    ml_coupled_line_set(3, propagation, delays, transform, admittance, reinterpret_cast<ArbConv *>(out));
}

int u_maclin3_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                   void **saved)
{
    return ml_evaluate<Maclin3Block>(name, "MACLIN3", mode, data, saved,
                                     [&](const MlSubstrate &s, Maclin3Block &b, bool recompute) {
                                         if (recompute && !maclin3_static(name, v, s, &b))
                                             return false;
                                         if (mode & kModeLineForm)
                                             maclin3_line_set(v, b, at_dc(w) ? 0.0 : w, out);
                                         else
                                             u_maclin3_func(v, b, w, out);
                                         return true;
                                     });
}

} // namespace

void ml_coupled_line_set(int m, const cplx *propagation, const double *delays, const double *transform,
                         const double *admittance, ArbConv *arb)
{
    const size_t mm = static_cast<size_t>(m) * m;
    arb->propagation.assign(propagation, propagation + m);
    arb->delays.assign(delays, delays + m);
    arb->line_variant = 1;
    arb->time_domain_flags = kMlDelayGiven;
    arb->modal_transform.assign(transform, transform + mm);
    arb->modal_admittance.assign(admittance, admittance + mm);
    if (!((arb->kind & kArbWaveForm) && (arb->kind & kArbLineSet)))
        return;
    // The wave of mode k is (T V)_k + Z_k (E^T I)_k with E = T^-1 its voltage
    // vectors: E^T M = diag(1/Z) gives each mode's impedance.
    std::vector<double> e(transform, transform + mm), imaginary(mm, 0.0);
    lu_invert(e, imaginary, m);
    for (int k = 0; k < m; ++k) {
        double inverse_z = 0.0;
        for (int c = 0; c < m; ++c)
            inverse_z += e[static_cast<size_t>(c) * m + k] * admittance[static_cast<size_t>(c) * m + k];
        for (int c = 0; c < m; ++c)
            arb->modal_admittance[static_cast<size_t>(k) * m + c] = e[static_cast<size_t>(c) * m + k] / inverse_z;
    }
}

USER_MODEL u_maclin3 = {1, "MACLIN3", "Microstrip 3-Conductor Asymmetric Coupled Lines", 6, u_maclin3_params, 8,
                        0x2000e, u_maclin3_eval, element_query, element_dispose};

} // namespace corva
