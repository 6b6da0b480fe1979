// Per-length matrices to network matrices: the 2n-port admittance of a
// coupled-line section and its modal form, by the eigenvectors of Z Y with
// a skin resistance growing as sqrt(f) and an equal internal reactance.
#include <algorithm>
#include <cmath>

#include "xsec/dense.h"
#include "xsec/xsec.h"

namespace xsec {

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kEta0 = 376.7303664;

struct PerLength {
    int n = 0;
    ComplexMatrix Zn, Yn;  // Z / (omega mu0) and Y / (omega eps0)
    double k0 = 0;
};

double r_ave(int i, int j, double rdc, double rhf, double f_ghz, double fs)
{
    if (i == j)
        return rdc + rhf * std::sqrt(f_ghz);
    double f_hz = f_ghz * 1e9;
    if (16.0 * fs < 10.0 || f_hz < 16.0 * fs)
        return 0.0;
    return rhf * std::sqrt(f_ghz);
}

// The normalised per-length impedance and admittance at omega. The skin
// vector adds an internal reactance equal to the skin resistance.
int per_length(const LineParameters &lines, double omega, bool skin_by_root, PerLength *out)
{
    const int n = lines.n;
    const double f_ghz = omega * 1e-9 / (2.0 * M_PI);
    auto upper = [n](const std::vector<double> &m, int i, int j) {
        return i <= j ? m[(size_t)i * n + j] : m[(size_t)j * n + i];
    };
    ComplexMatrix c0(n), inverse;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            c0(i, j) = upper(lines.C0, i, j);
    if (!Cmatrix_inversion(c0, &inverse))
        return 1;
    out->n = n;
    out->Zn = ComplexMatrix(n);
    out->Yn = ComplexMatrix(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double r = r_ave(i, j, lines.R[(size_t)(n * n + i * n + j)], lines.R[(size_t)(i * n + j)], f_ghz,
                             lines.Fs.empty() ? 0.0 : lines.Fs[(size_t)i]);
            double reactance = inverse(i, j).real();
            if (i == j) {
                double rhf = lines.R[(size_t)(i * n + i)];
                reactance += (skin_by_root ? rhf * std::sqrt(f_ghz) : rhf * f_ghz) / (omega * kMu0);
            }
            out->Zn(i, j) = Cvalue(r / (omega * kMu0), reactance);
            out->Yn(i, j) = Cvalue(upper(lines.G, i, j), upper(lines.C, i, j));
        }
    out->k0 = f_ghz * 2.0 * M_PI * 10.0 / 3.0;
    return 0;
}

bool diagonal(const ComplexMatrix &m)
{
    for (int i = 0; i < m.n; ++i)
        for (int j = 0; j < m.n; ++j)
            if (i != j && Cabs(m(i, j)) > 1e-6 * std::max(Cabs(m(i, i)), Cabs(m(j, j))))
                return false;
    return true;
}

// Square root with both parts made non-negative: a forward wave.
Cvalue forward_root(Cvalue lambda)
{
    Cvalue q = Csqrt(lambda);
    return {std::fabs(q.real()), std::fabs(q.imag())};
}

int modes(const PerLength &p, bool perturb_diagonal, std::vector<Cvalue> *lambda, ComplexMatrix *T, ComplexMatrix *Tinv)
{
    ComplexMatrix M = Mat_x_mat(p.Zn, p.Yn);
    const int n = p.n;
    if (diagonal(M) && !perturb_diagonal) {
        lambda->resize((size_t)n);
        for (int i = 0; i < n; ++i)
            (*lambda)[(size_t)i] = M(i, i);
        *T = ComplexMatrix::identity(n);
    } else {
        if (diagonal(M))
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    if (i != j)
                        M(i, j) = Cvalue(1e-6 * Cabs(M(i, i)), M(i, j).imag());
        if (int status = ceigv(M, lambda, T))
            return status;
    }
    return Cmatrix_inversion(*T, Tinv) ? 0 : 1;
}

}  // namespace

namespace {

// The modes of the section at omega: W = Yn T diag(1 / (eta0 q)) and T^-1,
// so that Y11 = W diag(coth(gamma l)) T^-1 and Y12 = -W diag(csch(gamma l)) T^-1.
int section_modes(const LineParameters &lines, double omega, SectionModes *out)
{
    PerLength p;
    std::vector<Cvalue> lambda;
    ComplexMatrix T;
    if (int status = per_length(lines, omega, true, &p))
        return status;
    if (int status = modes(p, false, &lambda, &T, &out->Tinv))
        return status;
    const int n = lines.n;
    out->n = n;
    out->q.resize((size_t)n);
    out->W = Mat_x_mat(p.Yn, T);
    for (int k = 0; k < n; ++k) {
        out->q[(size_t)k] = forward_root(lambda[(size_t)k]);
        Cvalue d = 1.0 / (kEta0 * out->q[(size_t)k]);
        for (int i = 0; i < n; ++i)
            out->W(i, k) *= d;
    }
    return 0;
}

// coth and csch of gamma l, through the saturating reciprocal so that a
// vanishing hyperbolic sine stays finite.
void mode_factors(Cvalue gamma_length, Cvalue *coth, Cvalue *csch)
{
    Cvalue e = Cexp(gamma_length), e_inverse = e;
    c_recip(&e_inverse);
    Cvalue sh = e - e_inverse;
    c_recip(&sh);
    *csch = 2.0 * sh;
    *coth = (e + e_inverse) / 2.0 * *csch;
}

// The two n x n blocks of the section at free-space wavenumber k0.
void section_blocks(const SectionModes &m, double k0, double length, ComplexMatrix *y11, ComplexMatrix *y12)
{
    const int n = m.n;
    std::vector<Cvalue> coth((size_t)n), csch((size_t)n);
    for (int k = 0; k < n; ++k)
        mode_factors(k0 * m.q[(size_t)k] * length, &coth[(size_t)k], &csch[(size_t)k]);
    *y11 = ComplexMatrix(n);
    *y12 = ComplexMatrix(n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            Cvalue a = m.W(i, k) * coth[(size_t)k], b = -m.W(i, k) * csch[(size_t)k];
            for (int j = 0; j < n; ++j) {
                (*y11)(i, j) += a * m.Tinv(k, j);
                (*y12)(i, j) += b * m.Tinv(k, j);
            }
        }
}

double wavenumber(double omega) { return omega * 1e-9 / (2.0 * M_PI) * 2.0 * M_PI * 10.0 / 3.0; }

// The 2n x 2n matrix from its blocks, made exactly symmetric.
void assemble(int n, const ComplexMatrix &y11, const ComplexMatrix &y12, Cvalue *y, int row)
{
    auto at = [&](int r, int c) -> Cvalue & { return y[(size_t)r * row + c]; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            at(j, i) = at(n + j, n + i) = y11(i, j);
            at(j, n + i) = at(n + j, i) = y12(i, j);
        }
    for (int r = 0; r < 2 * n; ++r)
        for (int c = r + 1; c < 2 * n; ++c) {
            Cvalue mean = (at(r, c) + at(c, r)) / 2.0;
            at(r, c) = at(c, r) = mean;
        }
}

bool lossless(const LineParameters &lines)
{
    for (double r : lines.R)
        if (r != 0.0)
            return false;
    for (double g : lines.G)
        if (g != 0.0)
            return false;
    return true;
}

}  // namespace

int lossless_modes(const LineParameters &lines, SectionModes *modes)
{
    if (lines.n < 1 || !lossless(lines))
        return 1;
    // Without loss Z Y / (omega^2 mu0 eps0) = -(C0/eps0)^-1 C/eps0 does not
    // depend on frequency, and neither do the modes.
    return section_modes(lines, 1.0, modes);
}

int Lc2y(const LineParameters &lines, double length, double omega, std::vector<Cvalue> *y)
{
    const int n = lines.n;
    y->assign((size_t)4 * n * n, 0.0);
    ComplexMatrix y11(n), y12(n);
    int status = 0;
    if (omega == 0.0) {
        for (int i = 0; i < n; ++i) {
            double r = std::max(length * (lines.R[(size_t)(n * n + i * n + i)]), 1e-6);
            y11(i, i) = 1.0 / r;
            y12(i, i) = -1.0 / r;
        }
    } else {
        SectionModes m;
        status = section_modes(lines, omega, &m);
        if (!status)
            section_blocks(m, wavenumber(omega), length, &y11, &y12);
    }
    if (status)
        y11 = y12 = ComplexMatrix(n);
    assemble(n, y11, y12, y->data(), 2 * n);
    return status;
}

int Lc2modal(const LineParameters &lines, double omega, std::vector<Cvalue> *modal)
{
    const int n = lines.n;
    if (!(omega > 0.0))
        return 1;
    PerLength p;
    std::vector<Cvalue> lambda;
    ComplexMatrix T, Tinv;
    if (int status = per_length(lines, omega, false, &p))
        return status;
    if (int status = modes(p, true, &lambda, &T, &Tinv))
        return status;
    ComplexMatrix Tt(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            Tt(i, j) = T(j, i);
    ComplexMatrix A = Mat_x_mat(Mat_x_mat(Tt, p.Yn), T);
    modal->assign((size_t)(4 * n + 2) * n, 0.0);
    auto at = [&](int r, int c) -> Cvalue & { return (*modal)[(size_t)r * n + c]; };
    for (int m = 0; m < n; ++m) {
        Cvalue q = forward_root(lambda[(size_t)m]);
        at(0, m) = p.k0 * q;
        at(1, m) = Cdiv(kEta0 * q, A(m, m));
        for (int k = 0; k < n; ++k) {
            at(2 + k, m) = T(m, k);
            at(n + 2 + k, m) = Tinv(m, k);
            at(2 * n + 2 + k, m) = Tinv(k, m);
            at(3 * n + 2 + k, m) = T(k, m);
        }
    }
    return 0;
}

namespace {

// The section's 2n-port admittance into y, row i at y + stride i.
int section_admittance(const LineParameters &lines, double length, double frequency, Cvalue *y, int stride,
                       SolverReport *report, const SectionModes *modes)
{
    if (length < 1e-7) {
        if (report)
            report->warnings.push_back("Zero length has been replaced by 0.1 um.");
        length = 1e-7;
    }
    const int n = lines.n;
    const double omega = 2.0 * M_PI * frequency;
    if (modes && modes->n == n && omega != 0.0) {
        // The kept modes: per point only the mode factors and two products.
        std::vector<Cvalue> coth((size_t)n), csch((size_t)n);
        const double k0 = wavenumber(omega);
        for (int k = 0; k < n; ++k)
            mode_factors(k0 * modes->q[(size_t)k] * length, &coth[(size_t)k], &csch[(size_t)k]);
        const int s = stride;
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j) {
                // The blocks are symmetric (reciprocity); the upper triangle
                // is computed and mirrored, so Y is exactly symmetric.
                Cvalue self = 0.0, mutual = 0.0;
                for (int k = 0; k < n; ++k) {
                    const Cvalue p = modes->W(i, k) * modes->Tinv(k, j);
                    self += p * coth[(size_t)k];
                    mutual -= p * csch[(size_t)k];
                }
                y[s * i + j] = y[s * j + i] = y[s * (n + i) + n + j] = y[s * (n + j) + n + i] = self;
                y[s * i + n + j] = y[s * (n + j) + i] = y[s * j + n + i] = y[s * (n + i) + j] = mutual;
            }
        return 0;
    }
    std::vector<Cvalue> full;
    int status = Lc2y(lines, length, omega, &full);
    for (int i = 0; i < 2 * n; ++i)
        for (int k = 0; k < 2 * n; ++k)
            y[stride * i + k] = full[(size_t)k * 2 * n + i];
    return status;
}

}  // namespace

int XSV2_RLGCtoY(const LineParameters &lines, double length, double frequency, Cvalue *y, SolverReport *report,
                 const SectionModes *modes)
{
    if (lines.n > 5)
        return 1;
    return section_admittance(lines, length, frequency, y, 10, report, modes);
}

int XSV2_RLGCtoY_for_PCB(const LineParameters &lines, double length, double frequency, bool to_s,
                         std::vector<Cvalue> *out, SolverReport *report, const SectionModes *modes)
{
    const int m = 2 * lines.n;
    out->assign((size_t)m * m + (to_s ? (size_t)m : 0), 0.0);
    if (int status = section_admittance(lines, length, frequency, out->data(), m, report, modes))
        return status;
    if (!to_s)
        return 0;
    // S = (I - 50 Y)(I + 50 Y)^-1, then the ports' reference impedances.
    ComplexMatrix minus(m), plus(m), inverse;
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < m; ++k) {
            const Cvalue z = 50.0 * (*out)[(size_t)i * m + k];
            minus(i, k) = (i == k ? 1.0 : 0.0) - z;
            plus(i, k) = (i == k ? 1.0 : 0.0) + z;
        }
    if (!Cmatrix_inversion(plus, &inverse))
        return 1;
    const ComplexMatrix S = Mat_x_mat(minus, inverse);
    std::copy(S.a.begin(), S.a.end(), out->begin());
    for (int i = 0; i < m; ++i)
        (*out)[(size_t)m * m + i] = Cvalue(50.0, 0.0);
    return 0;
}

int XSV2_RLGCtoModal(const LineParameters &lines, double length, double frequency, std::vector<Cvalue> *modal)
{
    if (length < 1e-7)
        length = 1e-7;
    if (int status = Lc2modal(lines, 2.0 * M_PI * frequency, modal))
        return status;
    for (int m = 0; m < lines.n; ++m)
        (*modal)[(size_t)m] *= length;
    return 0;
}

int CrossOverSpar(double omega, double C1, double C2, double C12, double z0, Cvalue out[16])
{
    // The crossing is a pi of capacitors between line 1's node (ports 1 and
    // 2) and line 2's node (ports 3 and 4). With the nodes' admittance
    // matrix Yn and the ports' incidence A, S = (2/z0) A (Yn + A^T A/z0)^-1
    // A^T - I: Yn + A^T A/z0 stays regular when a capacitance to ground is
    // 0, where the impedances of the pi would not exist.
    const Cvalue jw(0.0, omega * 8.854e-12);
    const double g = 2.0 / z0; // two ports on each node
    const Cvalue a = jw * (C1 + C12) + g, d = jw * (C2 + C12) + g, b = -jw * C12;
    const Cvalue det = a * d - b * b;
    if (det == Cvalue(0.0))
        return 1;
    const Cvalue inverse[2][2] = {{d / det, -b / det}, {-b / det, a / det}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] = 2.0 / z0 * inverse[r / 2][c / 2] - (r == c ? 1.0 : 0.0);
    return 0;
}

}  // namespace xsec
