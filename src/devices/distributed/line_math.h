// The closed-form mathematics the distributed elements share: conductor-loss
// laws, complete elliptic integrals, Bessel and Hankel functions, a guarded
// real power, small complex matrix operations and the S/Y conversions of the
// element matrices, and the small network builders. Element matrices are
// complex with rows of 10 entries (entry (i, j) at i*10 + j), so an element has
// at most 10 terminals with its reference terminal. Internal to the folder.
#pragma once
#include <cmath>
#include <complex>

namespace distributed {

using cplx = std::complex<double>;
constexpr int kRow = 10;               // the row length of every element matrix
constexpr double kEta0 = 376.7343091821065;
constexpr double kLightSpeed = 299792458.0;
constexpr double kPiMu0 = 3.947841760435743e-6;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPerfectConductor = 1e153; // a conductivity at or above this has no loss
constexpr double kDefaultConductivity = 1.79769313486231e308;

// An evaluation that cannot go on: the bridge closes the element's frame,
// reports the instance and gives a zero matrix. Codes are the element's own.
struct ElementEscape {
    int code;
};

inline cplx &at(cplx *Y, int i, int j) { return Y[i * kRow + j]; }
inline const cplx &at(const cplx *Y, int i, int j) { return Y[i * kRow + j]; }

// Resistance and internal reactance per metre of a round-wire skin law that
// equals the DC resistance rdc below the reference frequency f0.
void SkinEffect(double f, double f0, double rdc, double *r, double *x);
// Internal impedance of a conductor slab of thickness a (b the skin depth at
// 1 Hz) whose DC resistance is rdc.
cplx SkinEffect_Slab(double f, double a, double b, double rdc);
// Conductor loss between a DC and a square-root law with its transition.
void SkEffect(double f, double t, double cond, double rdc, double k, double p5, double p6, double p7,
              double f_high, double f_low, double *r, double *x);
// Dielectric conductance per metre of a quasi-TEM line.
double Shunt_G(double f, double er, double tand, double eeff, double z0);

// x to the power y: whole powers below 512 by squaring (negative bases
// allowed), others through the clamped exponential (0 for x <= 0). Overflow
// gives 1.79769313486231e308 and underflow of a non-zero result
// 2.22507385850721e-308, by checks instead of floating-point traps.
double Power(double x, double y);
// Complete elliptic integrals K(k) and E(k) of modulus k.
double ELIP1(double k);
double ELIP2(double k);
// Jn(x) + j Yn(x) by the ascending series; throws ElementEscape when the
// series has not settled after its cap of terms (large x).
cplx Hankel(int n, double x);
// J0, J1, Y0 and Y1 of a complex argument.
void bessel(cplx z, cplx *j0, cplx *j1, cplx *y0, cplx *y1);
// 1 when a and b agree to n digits.
int relEqual(double a, double b, int n);
// Self-inductance in nanohenries of a straight strip segment.
double LSSPL(double l, double w, double t);
// Mutual inductance in nanohenries of two parallel strip segments.
double MLSPL(double w, double l1, double l2, double x1, double y1, double x2, double y2);
// The same for centre points in three dimensions (a segment and the image
// of another below the ground plane).
double MLYSPL(double w, double l1, double l2, double x1, double y1, double z1, double x2, double y2, double z2);
// The magnitude |a + c (1 - e^-j t1) + c (1 - e^j t2)| with which a turn's
// ground coefficient a and its coupling c to the neighbours at phase
// differences t1 and t2 combine.
double CAPSPL(double a, double c, double t1, double t2);

// The fringing capacitance, in pF/cm, of a strip of width W in a pair of
// coupled strips S apart on a substrate of permittivity Er and thickness H,
// suspended Hl above the ground and with a cover Hu above the strips; the
// parallel-plate part W/Hu + W/(Hl + H/Er) is taken off. Cfodd is the odd
// mode (kind 1 of CFEO), Cfeven the even mode (kind 2). For wide spacing
// both tend to the fringing of an isolated strip. The period W + S the
// routine can represent ends at 4 K(0.999998) (Hl + H) / pi (about 9.68
// times the height): a wider spacing is taken at that period, and a strip
// at least that wide throws ElementEscape.
double Cfodd(double W, double S, double Er, double Hl, double H, double Hu);
double Cfeven(double W, double S, double Er, double Hl, double H, double Hu);
double CFEO(int kind, double W, double S, double Er, double Hl, double H, double Hu);
// That widest period, 4 K(0.999998) (Hl + H) / pi.
double cfeo_widest_period(double Hl, double H);
// The layer factors of the series of CFEO at x = q Dl, a = q Dh, b = q Du.
double GN(double x, double a, double b, double Er);
double GD(double x, double a, double b, double Er);
// The Jacobi elliptic function sn(u, k) by descending Landen moduli (tanh u
// for k >= 1).
double SN(double u, double k);

// side 1: A becomes A B^-1, side 0: B^-1 A; B holds its factors after. A
// pivot that is too small is replaced by 9.4e-8 and *singular set.
void MatrixDivision(cplx *A, cplx *B, int n, int *singular, int side);
// Y to S and S to Y at the reference impedances z0 (n of them).
void YtoS(const cplx *Y, cplx *S, const cplx *z0, int n);
void StoY(const cplx *S, cplx *Y, const cplx *z0, int n);

// A series R + jwL branch with shunt capacitances C1 and C2 (w raised to 1).
void YSPIL(double w, double r, double l, double c1, double c2, cplx *Y);
// The pi of capacitances C1, Cg (series) and C2.
void Ygap(double w, double c1, double cg, double c2, cplx *Y);
// A line of complex impedance z0 and propagation constant gamma.
void EGTL(cplx z0, cplx gamma, double length, cplx *Y);
// Input admittance at the first port with the second open.
cplx Y11open(const cplx *Y);

// Romberg integration of f over [a, b] by the open midpoint rule (qromol),
// and over [a, b] with b up to infinity by the same rule in 1/x (qromou):
// at most 14 refinements, extrapolated to a zero step from the fifth on,
// ending at a relative error of 1e-6 (the last estimate after 14).
template <typename F> double qromol(double a, double b, F f);
template <typename F> double qromou(double a, double b, F f);

// The ideal line: the two-port of a line of the given length, impedance,
// velocity factor, series loss r with its skin law above freq, and shunt
// loss g (per metre).
void tl_two_port(double w, double length, double z, double v, double r, double freq, double g, cplx *Y);
// A line whose conductor loss follows SkEffect times a roughness factor.
void TL_ROUGH(double w, double t, double cond, double length, double z0, double v, double r0, double c12,
              double c13, double c8, double c9, double c10, double c11, double gd, double kr, double rough,
              cplx *Y);
// The four-port of a symmetric coupled pair from its modes.
void CTL1(double w, double ze, double zo, double length, double ve, double vo, double re, double ro, double xe,
          double xo, double ge, double go, cplx *Y);
// The transient line form of the same pair into the convolution library's
// record (an ArbConv): its even and odd mode lines, each with its complex
// impedance, propagation term -gamma L and delay L / (v c0), and `variant`
// (1: the far end of the strip at port 1 is port 4).
void TLP_CTL1(double w, double ze, double zo, double length, double ve, double vo, double re, double ro, double xe,
              double xo, double ge, double go, int variant, void *record);

// The line form of a single line of impedance z, velocity factor v, series
// loss r + j x and shunt loss g per metre at w: one mode, delay L / (v c0).
void TLP_TL1(double w, double z, double length, double v, double r, double x, double g, void *record);

// The square root of a through the program's branch rule (CmplxSqrt).
cplx csqrt_branch(cplx a, int branch);
// theta reduced into (-pi, pi]: whole turns of |theta| removed, then the
// rest taken to the nearer side of zero.
double reduce_angle(double theta);

// Neville's extrapolation of five estimates s at steps h to h = 0, with its
// error estimate (the correction applied last).
void polint5(const double *h, const double *s, double *value, double *error);

template <typename F> double romberg(double a, double b, F f)
{
    constexpr int kRefinements = 14;
    double h[kRefinements + 1], s[kRefinements + 1];
    double estimate = 0, sum = 0;
    int points = 1;
    h[0] = 1;
    for (int j = 0; j < kRefinements; ++j) {
        if (j == 0) {
            sum = (b - a) * f((a + b) / 2);
            points = 1;
        } else {
            const double del = (b - a) / (3.0 * points), ddel = del + del;
            double x = a + 0.5 * del, add = 0;
            for (int k = 0; k < points; ++k) {
                add += f(x);
                x += ddel;
                add += f(x);
                x += del;
            }
            sum = (sum + (b - a) * add / points) / 3;
            points *= 3;
        }
        s[j] = sum;
        estimate = sum;
        if (j >= 4) {
            double error;
            polint5(h + j - 4, s + j - 4, &estimate, &error);
            if (std::fabs(error) < 1e-6 * std::fabs(estimate))
                return estimate;
        }
        h[j + 1] = h[j] / 9;
    }
    return estimate;
}

template <typename F> double qromol(double a, double b, F f) { return romberg(a, b, f); }
template <typename F> double qromou(double a, double b, F f)
{
    return romberg(1 / b, 1 / a, [&f](double x) { return f(1 / x) / (x * x); });
}

} // namespace distributed
