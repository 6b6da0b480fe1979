// Network-parameter conversions between S (power waves, complex reference
// impedances) and Y, Z, hybrid and chain parameters, on dense column-major
// complex matrices. Every product by an inverse is one LU factorisation and a
// solve with the right-hand sides, never an explicit inverse.
#include "analyses/ac/netparam.h"

#include <cmath>
#include <complex>
#include <new>
#include <vector>

#include "utils/utils.h"

extern "C" {
void zgetrf_(const int *m, const int *n, std::complex<double> *a, const int *lda, int *ipiv, int *info);
void zgetrs_(const char *trans, const int *n, const int *nrhs, const std::complex<double> *a, const int *lda,
             const int *ipiv, std::complex<double> *b, const int *ldb, int *info, size_t trans_len);
void zgecon_(const char *norm, const int *n, const std::complex<double> *a, const int *lda, const double *anorm,
             double *rcond, std::complex<double> *work, double *rwork, int *info, size_t norm_len);
}

namespace {

using cplx = std::complex<double>;

// A view of the caller's pairs of doubles as complex values; std::complex is
// laid out as two doubles, real part first.
const cplx *as_complex(const double *p) { return reinterpret_cast<const cplx *>(p); }
cplx *as_complex(double *p) { return reinterpret_cast<cplx *>(p); }

struct Matrix {
    int n = 0;
    std::vector<cplx> data;
    explicit Matrix(int size) : n(size), data(static_cast<size_t>(size) * size) {}
    Matrix(int size, const double *source) : n(size), data(as_complex(source), as_complex(source) + size * size) {}
    cplx &operator()(int i, int j) { return data[static_cast<size_t>(j) * n + i]; }
    cplx operator()(int i, int j) const { return data[static_cast<size_t>(j) * n + i]; }
    void store(double *out) const { std::copy(data.begin(), data.end(), as_complex(out)); }
};

Matrix identity(int n)
{
    Matrix m(n);
    for (int i = 0; i < n; ++i)
        m(i, i) = 1.0;
    return m;
}

Matrix transpose(const Matrix &a)
{
    Matrix t(a.n);
    for (int j = 0; j < a.n; ++j)
        for (int i = 0; i < a.n; ++i)
            t(i, j) = a(j, i);
    return t;
}

// R = A B
Matrix multiply(const Matrix &a, const Matrix &b)
{
    Matrix r(a.n);
    for (int j = 0; j < a.n; ++j)
        for (int k = 0; k < a.n; ++k) {
            cplx bkj = b(k, j);
            if (bkj == 0.0)
                continue;
            for (int i = 0; i < a.n; ++i)
                r(i, j) += a(i, k) * bkj;
        }
    return r;
}

// M := M diag(d): scales column j by d(j).
void scale_columns(Matrix &m, const std::vector<cplx> &d)
{
    for (int j = 0; j < m.n; ++j)
        for (int i = 0; i < m.n; ++i)
            m(i, j) *= d[j];
}

// M := diag(d) M: scales row i by d(i).
void scale_rows(Matrix &m, const std::vector<cplx> &d)
{
    for (int j = 0; j < m.n; ++j)
        for (int i = 0; i < m.n; ++i)
            m(i, j) *= d[i];
}

// 1/z by the scaled division, which neither overflows nor underflows for
// impedances of any magnitude.
cplx reciprocal(cplx z)
{
    double re = z.real(), im = z.imag();
    if (std::fabs(re) >= std::fabs(im)) {
        double t = im / re;
        return cplx(1.0, -t) / (re + t * im);
    }
    double t = re / im;
    return cplx(t, -1.0) / (t * re + im);
}

// The reference impedances with their real scale factors. A port whose
// reference has no real part has no power wave, so the conversion is singular
// there. Negative real parts use the magnitude on both sides, so that the
// conversions from and to S stay each other's inverse.
struct References {
    std::vector<cplx> z;
    std::vector<cplx> root;         // sqrt|Re z|
    std::vector<cplx> inverse_root; // 1/sqrt|Re z|
    bool valid = true;
    References(int n, const double *list) : z(as_complex(list), as_complex(list) + n), root(n), inverse_root(n)
    {
        for (int i = 0; i < n; ++i) {
            double r = std::fabs(z[i].real());
            if (r == 0.0 || !std::isfinite(r))
                valid = false;
            root[i] = std::sqrt(r);
            inverse_root[i] = 1.0 / std::sqrt(r);
        }
    }
};

// LU factors of a copy of one matrix, with the reciprocal condition number
// when asked for.
struct Factors {
    Matrix lu;
    std::vector<int> pivots;
    explicit Factors(const Matrix &a) : lu(a), pivots(a.n) {}

    // 0, 2 for a zero pivot, or with a condition test 3 when the reciprocal
    // condition number fails it but is positive. strict makes a value equal
    // to the threshold fail as well.
    int factor(bool condition_test, bool strict)
    {
        int n = lu.n, info = 0;
        double norm = 0.0;
        if (condition_test)
            for (int j = 0; j < n; ++j) {
                double sum = 0.0;
                for (int i = 0; i < n; ++i)
                    sum += std::abs(lu(i, j));
                norm = std::max(norm, sum);
            }
        zgetrf_(&n, &n, lu.data.data(), &n, pivots.data(), &info);
        if (info != 0)
            return kNetparamSingular;
        if (!condition_test)
            return kNetparamOk;
        double rcond = 0.0;
        std::vector<cplx> work(2 * static_cast<size_t>(n));
        std::vector<double> rwork(2 * static_cast<size_t>(n));
        if (norm > 0.0)
            zgecon_("1", &n, lu.data.data(), &n, &norm, &rcond, work.data(), rwork.data(), &info, 1);
        bool fails = strict ? rcond <= kNetparamConditionThreshold : rcond < kNetparamConditionThreshold;
        if (fails)
            return rcond > 0.0 ? kNetparamIllConditioned : kNetparamSingular;
        return kNetparamOk;
    }

    // B := A^-1 B, column by column.
    void solve(Matrix &b) const
    {
        int n = lu.n, info = 0;
        zgetrs_("N", &n, &n, lu.data.data(), &n, pivots.data(), b.data.data(), &n, &info, 1);
    }
};

// Runs a conversion body, turning an exhausted heap into status 1 so that no
// exception leaves this module; report selects the level-9 message.
template <typename Body> int guarded(bool report, Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        if (report)
            PrintErrorMessages(9, nullptr, "%s", "");
        return kNetparamNoMemory;
    }
}

// P := (S Z_d + Z_d*) D_r and M := (I - S) D_r, the two factors of every
// conversion from S.
void from_s_factors(const Matrix &s, const References &ref, Matrix &p, Matrix &m)
{
    int n = s.n;
    p = s;
    scale_columns(p, ref.z);
    for (int i = 0; i < n; ++i)
        p(i, i) += std::conj(ref.z[i]);
    scale_columns(p, ref.inverse_root);
    m = identity(n);
    for (size_t k = 0; k < m.data.size(); ++k)
        m.data[k] -= s.data[k];
    scale_columns(m, ref.inverse_root);
}

// S from a transposed pair: S = D_s^-1 (A^-T B^T)^T D_s with A^T and B^T
// given, which turns the right-hand inverse into left solves.
int s_from_transposed(Matrix &a_t, Matrix &b_t, const References &ref, double *S)
{
    Factors f(a_t);
    int status = f.factor(true, false);
    if (status != kNetparamOk)
        return status;
    f.solve(b_t);
    Matrix result = transpose(b_t);
    scale_columns(result, ref.root);
    scale_rows(result, ref.inverse_root);
    result.store(S);
    return kNetparamOk;
}

// w(i)^2 dz(i), the derivative of -W for varying reference impedances.
std::vector<cplx> squared_times(const std::vector<cplx> &w, const double *dz)
{
    const cplx *dzc = as_complex(dz);
    std::vector<cplx> d(w.size());
    for (size_t i = 0; i < w.size(); ++i)
        d[i] = w[i] * w[i] * dzc[i];
    return d;
}

std::vector<cplx> reciprocals(const References &ref)
{
    std::vector<cplx> w(ref.z.size());
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = reciprocal(ref.z[i]);
    return w;
}

// -M
void negate(Matrix &m)
{
    for (cplx &v : m.data)
        v = -v;
}

// I - Zaug W, the matrix that turns Zaug into Z.
Matrix identity_minus_scaled(const Matrix &zaug, const std::vector<cplx> &w)
{
    Matrix a = zaug;
    scale_columns(a, w);
    negate(a);
    for (int i = 0; i < a.n; ++i)
        a(i, i) += 1.0;
    return a;
}

// out := A^-1 rhs. The from-S family tests only for a zero pivot; the
// augmented family also tests the condition with a value equal to the
// threshold counting as a failure.
enum class Test { ZeroPivot, Condition };

int solve_into(const Matrix &a, Matrix &rhs, Test test, double *out)
{
    Factors f(a);
    int status = f.factor(test == Test::Condition, true);
    if (status != kNetparamOk)
        return status;
    f.solve(rhs);
    rhs.store(out);
    return kNetparamOk;
}

} // namespace

int convert_params(int n, const double *S, const double *z, double *out, int toZ)
{
    return guarded(false, [&] {
        References ref(n, z);
        if (!ref.valid)
            return static_cast<int>(kNetparamSingular);
        Matrix s(n, S), p(n), m(n);
        from_s_factors(s, ref, p, m);
        // Y solves P X = M, Z solves M X = P; D_r^-1 ... D_r follows from the
        // column scaling of both factors.
        return toZ ? solve_into(m, p, Test::ZeroPivot, out) : solve_into(p, m, Test::ZeroPivot, out);
    });
}

int Convert_S_To_Y(int n, const double *S, const double *z, double *Y) { return convert_params(n, S, z, Y, 0); }

int Convert_S_To_Z(int n, const double *S, const double *z, double *Z) { return convert_params(n, S, z, Z, 1); }

int Convert_Y_To_S(int n, const double *Y, const double *z, double *S)
{
    return guarded(false, [&] {
        References ref(n, z);
        if (!ref.valid)
            return static_cast<int>(kNetparamSingular);
        Matrix yt = transpose(Matrix(n, Y));
        // A^T = Y^T Z_d + I, B^T = I - Y^T Z_d*.
        Matrix a = yt, b = yt;
        std::vector<cplx> zc(n);
        for (int i = 0; i < n; ++i)
            zc[i] = std::conj(ref.z[i]);
        scale_columns(a, ref.z);
        scale_columns(b, zc);
        negate(b);
        for (int i = 0; i < n; ++i) {
            a(i, i) += 1.0;
            b(i, i) += 1.0;
        }
        return s_from_transposed(a, b, ref, S);
    });
}

int Convert_Z_To_S(int n, const double *Z, const double *z, double *S)
{
    return guarded(false, [&] {
        References ref(n, z);
        if (!ref.valid)
            return static_cast<int>(kNetparamSingular);
        // A^T = Z^T + Z_d, B^T = Z^T - Z_d*.
        Matrix a = transpose(Matrix(n, Z)), b = a;
        for (int i = 0; i < n; ++i) {
            a(i, i) += ref.z[i];
            b(i, i) -= std::conj(ref.z[i]);
        }
        return s_from_transposed(a, b, ref, S);
    });
}

int Convert_dS_To_dZ(int n, const double *S, const double *dS, const double *z, const double *Z, double *dZ)
{
    return guarded(true, [&] {
        References ref(n, z);
        if (!ref.valid)
            return static_cast<int>(kNetparamSingular);
        // C := D_r Z + diag(r z); dZ := dS C; solve (I - S) D_r X = dZ.
        Matrix c(n, Z);
        scale_rows(c, ref.inverse_root);
        for (int i = 0; i < n; ++i)
            c(i, i) += ref.inverse_root[i] * ref.z[i];
        Matrix result = multiply(Matrix(n, dS), c);
        Matrix p(n), m(n);
        from_s_factors(Matrix(n, S), ref, p, m);
        return solve_into(m, result, Test::ZeroPivot, dZ);
    });
}

int Convert_dS_To_dY(int n, const double *S, const double *dS, const double *z, const double *Y, double *dY)
{
    return guarded(true, [&] {
        References ref(n, z);
        if (!ref.valid)
            return static_cast<int>(kNetparamSingular);
        // C := diag(r z) Y + D_r; dY := -dS C; solve (S Z_d + Z_d*) D_r X = dY.
        Matrix c(n, Y);
        std::vector<cplx> rz(n);
        for (int i = 0; i < n; ++i)
            rz[i] = ref.inverse_root[i] * ref.z[i];
        scale_rows(c, rz);
        for (int i = 0; i < n; ++i)
            c(i, i) += ref.inverse_root[i];
        Matrix result = multiply(Matrix(n, dS), c);
        negate(result);
        Matrix p(n), m(n);
        from_s_factors(Matrix(n, S), ref, p, m);
        return solve_into(p, result, Test::ZeroPivot, dY);
    });
}

int ConvertAugmentedZ_ToY(int n, const double *z, const double *Zaug, double *Y)
{
    return guarded(true, [&] {
        std::vector<cplx> w = reciprocals(References(n, z));
        Matrix zaug(n, Zaug);
        // Zaug X = I - Zaug W gives Zaug^-1 - W.
        Matrix y = identity_minus_scaled(zaug, w);
        return solve_into(zaug, y, Test::Condition, Y);
    });
}

int ConvertAugmentedZ_ToZ(int n, const double *z, const double *Zaug, double *Z)
{
    return guarded(false, [&] {
        std::vector<cplx> w = reciprocals(References(n, z));
        Matrix zaug(n, Zaug);
        // (I - Zaug W) X = Zaug.
        return solve_into(identity_minus_scaled(zaug, w), zaug, Test::Condition, Z);
    });
}

int ConvertAugmented_dZ_To_dY(double *dY, int n, const double *Y, const double *Zaug, const double *dZaug,
                              const double *z, const double *dz)
{
    return guarded(false, [&] {
        std::vector<cplx> w = reciprocals(References(n, z));
        Matrix zaug(n, Zaug);
        // dY := -dZaug (Y + W) [+ Zaug W^2 diag(dz)], then Zaug X = dY.
        Matrix c(n, Y);
        for (int i = 0; i < n; ++i)
            c(i, i) += w[i];
        Matrix result = multiply(Matrix(n, dZaug), c);
        negate(result);
        if (dz != nullptr) {
            Matrix term = zaug;
            scale_columns(term, squared_times(w, dz));
            for (size_t k = 0; k < term.data.size(); ++k)
                result.data[k] += term.data[k];
        }
        return solve_into(zaug, result, Test::Condition, dY);
    });
}

int ConvertAugmented_dZ_To_dZ(double *dZ, int n, const double *Z, const double *Zaug, const double *dZaug,
                              const double *z, const double *dz)
{
    return guarded(false, [&] {
        std::vector<cplx> w = reciprocals(References(n, z));
        Matrix zaug(n, Zaug), zmat(n, Z);
        // dZ := dZaug (W Z + I) [- Zaug W^2 diag(dz) Z], then (I - Zaug W) X = dZ.
        Matrix c = zmat;
        scale_rows(c, w);
        for (int i = 0; i < n; ++i)
            c(i, i) += 1.0;
        Matrix result = multiply(Matrix(n, dZaug), c);
        if (dz != nullptr) {
            Matrix scaled = zmat;
            scale_rows(scaled, squared_times(w, dz));
            Matrix term = multiply(zaug, scaled);
            for (size_t k = 0; k < term.data.size(); ++k)
                result.data[k] -= term.data[k];
        }
        return solve_into(identity_minus_scaled(zaug, w), result, Test::Condition, dZ);
    });
}

int InvertMatrix(int n, double *inverse, double *A)
{
    return guarded(false, [&] {
        Factors f(Matrix(n, A));
        int status = f.factor(false, false);
        f.lu.store(A);
        if (status != kNetparamOk)
            return status;
        Matrix result = identity(n);
        f.solve(result);
        result.store(inverse);
        return static_cast<int>(kNetparamOk);
    });
}

// Two-port hybrid and chain parameters. A two-port's behaviour is the
// two-dimensional set of its port states (V1, I1, V2, I2); each representation
// picks two of them as free variables. The S side goes through the port states
// that the incident waves a = e1 and a = e2 produce.

namespace {

struct Two {
    cplx a[2][2]; // a[row][column]
};

Two two_from(const double *p)
{
    const cplx *c = as_complex(p);
    return Two{{{c[0], c[2]}, {c[1], c[3]}}};
}

void two_store(const Two &m, double *out)
{
    cplx *c = as_complex(out);
    c[0] = m.a[0][0];
    c[1] = m.a[1][0];
    c[2] = m.a[0][1];
    c[3] = m.a[1][1];
}

Two two_multiply(const Two &x, const Two &y)
{
    Two r{};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            r.a[i][j] = x.a[i][0] * y.a[0][j] + x.a[i][1] * y.a[1][j];
    return r;
}

bool two_invert(const Two &m, Two &inverse)
{
    cplx det = m.a[0][0] * m.a[1][1] - m.a[0][1] * m.a[1][0];
    if (det == 0.0 || !std::isfinite(std::abs(det)))
        return false;
    inverse.a[0][0] = m.a[1][1] / det;
    inverse.a[0][1] = -m.a[0][1] / det;
    inverse.a[1][0] = -m.a[1][0] / det;
    inverse.a[1][1] = m.a[0][0] / det;
    return true;
}

// Port voltages and currents (rows = ports, columns = incident wave) for
// a = identity: with a = (V + z I)/(2 sqrt|R|) and b = (V - z* I)/(2 sqrt|R|),
// I = sqrt|R| (a - b)/R and V = 2 sqrt|R| a - z I.
void states_from_s(const Two &s, const References &ref, Two &v, Two &i)
{
    for (int port = 0; port < 2; ++port) {
        double r = ref.z[port].real();
        cplx root = ref.root[port];
        for (int wave = 0; wave < 2; ++wave) {
            cplx a = port == wave ? 1.0 : 0.0;
            cplx b = s.a[port][wave];
            i.a[port][wave] = root * (a - b) / r;
            v.a[port][wave] = 2.0 * root * a - ref.z[port] * i.a[port][wave];
        }
    }
}

// S = B A^-1 from port states given for any two free variables (columns).
int s_from_states(const Two &v, const Two &i, const References &ref, double *S)
{
    Two a{}, b{};
    for (int port = 0; port < 2; ++port) {
        cplx scale = 0.5 * ref.inverse_root[port];
        for (int k = 0; k < 2; ++k) {
            a.a[port][k] = scale * (v.a[port][k] + ref.z[port] * i.a[port][k]);
            b.a[port][k] = scale * (v.a[port][k] - std::conj(ref.z[port]) * i.a[port][k]);
        }
    }
    Two inverse;
    if (!two_invert(a, inverse))
        return kNetparamSingular;
    two_store(two_multiply(b, inverse), S);
    return kNetparamOk;
}

// Parameters = (dependent states) (free states)^-1, each given by two rows
// chosen from the port states; sign -1 negates the current I2 in the chain
// form's free variables.
int parameters_from_s(const double *S, const double *z, double *out, bool chain)
{
    References ref(2, z);
    if (!ref.valid)
        return kNetparamSingular;
    Two v{}, i{};
    states_from_s(two_from(S), ref, v, i);
    Two dependent{}, free_states{};
    for (int k = 0; k < 2; ++k) {
        if (chain) {
            dependent.a[0][k] = v.a[0][k];
            dependent.a[1][k] = i.a[0][k];
            free_states.a[0][k] = v.a[1][k];
            free_states.a[1][k] = -i.a[1][k];
        } else {
            dependent.a[0][k] = v.a[0][k];
            dependent.a[1][k] = i.a[1][k];
            free_states.a[0][k] = i.a[0][k];
            free_states.a[1][k] = v.a[1][k];
        }
    }
    Two inverse;
    if (!two_invert(free_states, inverse))
        return kNetparamSingular;
    two_store(two_multiply(dependent, inverse), out);
    return kNetparamOk;
}

} // namespace

int Convert_S_To_H(const double *S, const double *z, double *H) { return parameters_from_s(S, z, H, false); }

int Convert_S_To_ABCD(const double *S, const double *z, double *T) { return parameters_from_s(S, z, T, true); }

int Convert_H_To_S(const double *H, const double *z, double *S)
{
    References ref(2, z);
    if (!ref.valid)
        return kNetparamSingular;
    // Free variables I1 and V2: V1 = h11 I1 + h12 V2, I2 = h21 I1 + h22 V2.
    Two h = two_from(H);
    Two v{{{h.a[0][0], h.a[0][1]}, {0.0, 1.0}}};
    Two i{{{1.0, 0.0}, {h.a[1][0], h.a[1][1]}}};
    return s_from_states(v, i, ref, S);
}

int Convert_ABCD_To_S(const double *T, const double *z, double *S)
{
    References ref(2, z);
    if (!ref.valid)
        return kNetparamSingular;
    // Free variables V2 and -I2: V1 = A V2 + B (-I2), I1 = C V2 + D (-I2).
    Two t = two_from(T);
    Two v{{{t.a[0][0], t.a[0][1]}, {1.0, 0.0}}};
    Two i{{{t.a[1][0], t.a[1][1]}, {0.0, -1.0}}};
    return s_from_states(v, i, ref, S);
}
