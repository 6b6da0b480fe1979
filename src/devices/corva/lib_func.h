// The older linear element library's shared mathematics: complex helpers in
// the three calling styles its elements use (in place by address, separate
// doubles with output addresses, pairs by value) with their division guards,
// guarded real functions and powers, a complex LU on split real/imaginary
// matrices, the TEM line and coupled-line admittance forms, complete
// elliptic integrals and their ratios, stripline impedance, surface
// resistance and roughness, and the coil and wire tables. The guard values
// (1e-15 divisor threshold, 1e15 for an infinite quotient, the 1e-30 and
// 1e-23 log floors, the +-87 exponent clamp) are part of every element's
// results at degenerate geometries, so they are kept exactly.
#pragma once
#include <complex>
#include <cstddef>
#include <vector>

#include "devices/line_element.h"

namespace corva {

using cplx = std::complex<double>;

// Constants of the library's routines (one family elsewhere uses 299792458).
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLightSpeed = 2.997925e8;
constexpr double kEpsilon0 = 8.854185331e-12;
constexpr double kMu0 = 1.256637062e-6;
// An element writes this real conductance where it treats a connection as a short.
constexpr double kShort = 1e6;

// ---- Complex helpers ----------------------------------------------------------------

// In place: the reciprocal by Smith's method; 0 (and the +-1e15 substitute)
// when neither part exceeds 1e-15 in magnitude.
int c_recip(double *re, double *im);
// a / b into the quotient; 0 and nothing written when b is below 1e-15 in both parts.
int c_div(const double *are, const double *aim, const double *bre, const double *bim, double *qre, double *qim);
void cdmlt(double are, double aim, double bre, double bim, double *pre, double *pim);
double *c_mult(double *are, double *aim, const double *bre, const double *bim);
// a / b: 0 when a is exactly 0, (1e15, 0) when b is exactly 0, else Smith's method.
void cddiv(double are, double aim, double bre, double bim, double *qre, double *qim);

cplx cmpsum(cplx a, cplx b);
cplx cmpdiff(cplx a, cplx b);
cplx cmpprod(cplx a, cplx b);
cplx cmpquot(cplx a, cplx b);
cplx cmprecip(cplx a);
// Principal root; a zero imaginary part (also -0.0) counts as positive.
cplx cmpsqrt(cplx a);
cplx cmpexp(cplx a);
cplx cmpcoth(cplx a);
cplx cmpcsch(cplx a);

// ---- Real helpers -------------------------------------------------------------------

double xsqrt(double x);
double xlog(double x);
double xlog10(double x);
double xasin(double x);
double xacos(double x);
double int_pwr(double x, int n);
double real_pwr(double x, double y);
// Keeps a at least b away from zero, with a's sign (0 counts as positive).
double low_limit(double a, double b);

// ---- Split complex LU (indices 0..n-1 of row-major n x n arrays) --------------------

// Crout's method with implicit row scaling and partial pivoting; 0, 1 for a
// row of zeros (nothing decomposed), 2 when a pivot of at most 1e-15 in both
// parts was met (the decomposition goes on).
int lu_dcmp(std::vector<double> &re, std::vector<double> &im, int n, std::vector<int> &pivot, int *sign);
// Solves with a decomposition of lu_dcmp; b is replaced by the solution. A
// rejected diagonal (both parts at most 1e-15) leaves that unknown 0.
void lu_bksb(const std::vector<double> &re, const std::vector<double> &im, int n, const std::vector<int> &pivot,
             std::vector<double> &bre, std::vector<double> &bim);
// In-place inverse; lu_dcmp's status, the matrix unchanged when it is nonzero.
int lu_invert(std::vector<double> &re, std::vector<double> &im, int n);

// ---- TEM lines ----------------------------------------------------------------------

// A symmetric reciprocal line section: Y22 = Y11, Y21 = Y12.
struct LineResult {
    cplx y11;
    cplx y12;
};

void temliny(double z0re, double z0im, double al, double bl, double *y11re, double *y11im, double *y12re,
             double *y12im);
LineResult temlin(double z0re, double z0im, double al, double bl);
// (Y11, Y12, Y21, Y22).
std::vector<cplx> temlin2(double z0re, double z0im, double al, double bl);
int tem_z_gl(double Lp, double Cp, double Rp, double Gp, double length, double w, double *z0re, double *z0im,
             double *al, double *bl);
void z0_gamma(double z0, double eeff, double ac, double ad, double w, double *z0re, double *z0im, double *alpha,
              double *beta);
// Coupled pair: A, B, C, D of the 4 x 4 pattern of symcplin.
struct CoupledTerms {
    cplx A, B, C, D;
};
CoupledTerms symcplin_y_par(double ze, double zo, double ee, double eo, double ae, double ao, double length, double w);
CoupledTerms symcplin_y_par2(double ze, double zo, double ee, double eo, double ace, double aco, double ade,
                             double ado, double length, double w);
void symcplin_2(double ze, double zo, double ee, double eo, double ace, double aco, double ade, double ado,
                double length, double w, double *out);
// The line result as an n-port (n = 2, or 4 for the floating line whose ports
// 3 and 4 are the reference terminals of ports 1 and 2; with permute the
// terminal order is 1, 3, 2, 4). Returns n.
int tem_to_y(const LineResult &line, int n, int permute, double *out);
void permute_n(int *index);
// A stub's input admittance on the diagonal, its negative elsewhere.
void stub_to_y(const LineResult &line, int n, int open, double *out);
// Z0 and ln z (= -gamma l) of a symmetric two-port.
void YtoTL(double *z0, double *lg, const double *y11, const double *y12);
// Cascade: port 2 of the first to port 1 of the second; entries Y11, Y12, Y21, Y22.
void casy2p(const cplx *first, const cplx *second, cplx *out);

// ---- Elliptic integrals -------------------------------------------------------------

// K(k); k >= 1 gives status 0 and 1e37.
double ceint1(double k, int *status);
double kpk(double k);
// K(k)/K'(k); k outside (1e-150, 1 - 1e-16] gives status 0 and 1.
double kokp(double k, int *status);
// The modulus k with K(k)/K'(k) = r, k' through kprime; r <= 0 gives status 0 and 1.
double sk(double r, double *kprime, int *status);
double sn(double u, double k);

// ---- Stripline, conductors, coils ---------------------------------------------------

void slz(double wb, double tb, double er, double b, double *z0, double *loss);
void wheelsl(double wb, double tb, double er, double b, double *z0er, double *loss);
double lbr_hbrgh(double w, double rho, double delta);
double surface_res(double w, double rho);
double func_k(const char *name, double dl, int *status);
double func_k_long(const char *name, double dl, int *status);
double func_k_short(const char *name, double dl, int *status);
double func_phi(double a, double b);
double awg_table(int gauge);

// ---- Parameter checks ---------------------------------------------------------------

// Legal kinds: 0 minimum, 1 maximum, 2 both, 3 both and integral, 4 integral,
// 5 non-zero, other none. Recommended kinds: 0 minimum, 1 maximum, 2 both,
// 3 both and integral, 4 integral, other none. 1 legal, 0 illegal; the
// messages are silent while the line calculator runs, the verdict is not.
int check_range(const char *element, const char *parameter, double value, int recommended_kind,
                double recommended_min, double recommended_max, int legal_kind, double legal_min, int min_excluded,
                double legal_max, int max_excluded);
int within_tol(double a, double b, double relative, double absolute);

// The range table of a kind: one row per checked value, beside the kind's
// parameter rows, read by check_ranges. A key names a value: a parameter of
// the kind by its index in the kind's rows, or a value the kind defines
// beyond them (a substrate's, say, by a negative key). A bound is a number,
// or a factor times the value of a key: {2.5} is 2.5, {0.01, kSubstH} 0.01
// times the substrate height, {0.5, kW} half the width.
constexpr int kRangeNumber = -1000;
struct RangeBound {
    double factor = 0.0;
    int of = kRangeNumber;
};
struct RangeRow {
    const char *label; // the name the messages give
    int key;           // which value is checked
    int recommended_kind;
    RangeBound recommended_min, recommended_max;
    int legal_kind;
    RangeBound legal_min;
    int min_excluded;
    RangeBound legal_max;
    int max_excluded;
};
// The rows in order through check_range, stopping at the first illegal
// value (its message printed): 1 all legal, 0 not. value_of(key) gives the
// value of a key.
template <typename ValueOf>
int check_ranges(const char *element, const RangeRow *rows, size_t count, ValueOf value_of)
{
    const auto bound = [&value_of](const RangeBound &b) {
        return b.of == kRangeNumber ? b.factor : b.factor * value_of(b.of);
    };
    for (size_t i = 0; i < count; ++i) {
        const RangeRow &r = rows[i];
        if (!check_range(element, r.label, value_of(r.key), r.recommended_kind, bound(r.recommended_min),
                         bound(r.recommended_max), r.legal_kind, bound(r.legal_min), r.min_excluded,
                         bound(r.legal_max), r.max_excluded))
            return 0;
    }
    return 1;
}

template <size_t N, typename ValueOf>
int check_ranges(const char *element, const RangeRow (&rows)[N], ValueOf value_of)
{
    return check_ranges(element, rows, N, value_of);
}
// Every row through check_range, an illegal value not stopping the rest
// (each message printed): 1 all legal, 0 not.
template <size_t N, typename ValueOf>
int check_every_range(const char *element, const RangeRow (&rows)[N], ValueOf value_of)
{
    int ok = 1;
    for (const RangeRow &row : rows)
        ok = check_ranges(element, &row, 1, value_of) && ok;
    return ok;
}

// ---- The n x n complex output matrix ------------------------------------------------

inline void put(double *out, int n, int i, int j, cplx v)
{
    out[2 * (i * n + j)] = v.real();
    out[2 * (i * n + j) + 1] = v.imag();
}
inline cplx get(const double *out, int n, int i, int j) { return {out[2 * (i * n + j)], out[2 * (i * n + j) + 1]}; }
void clear_matrix(double *out, int n);
// A series two-port element of admittance y: Y11 = Y22 = y, Y12 = Y21 = -y.
void series_two_port(double *out, cplx y);

} // namespace corva
