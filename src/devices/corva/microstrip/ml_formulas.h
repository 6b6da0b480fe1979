// The closed forms of one microstrip line that the library's microstrip
// elements share: Hammerstad-Jensen static impedance and effective
// permittivity with the metal-thickness correction, the Kirschning-Jansen
// dispersion of both, conductor loss with skin effect, roughness and finite
// thickness, the open-end extension, the cover and side-wall corrections, a
// complete lossy line section and the fixed through matrices that
// discontinuities fall back to. SI units throughout; u = W/H and t = T/H are
// normalised to the substrate height, fn = f * H * 1e-6 is in GHz mm. All
// are pure functions with no allocation; the dispersion forms called with
// (u, Er) keep the terms of the last few (u, Er) per thread (value_memo.h).
#pragma once
#include "devices/corva/lib_func.h"

namespace corva {

constexpr double kFreeSpaceImpedance = 376.7303664;
// The conductor-loss formulas use this permeability of free space.
constexpr double kLossMu0 = 1.256637062e-6;
// The gold resistivity the substrate's conductivity is taken relative to.
constexpr double kGoldResistivity = 2.439e-8;

// x^y as exp(y ln x) through the clamped exponential.
double ml_pow(double x, double y);

// Static line.
double hja(double u);
double hjb(double er);
double epse(double u, double er);
double hjz01(double u);
double z_dz_du(double u, double *d);
double hjdelu1(double u, double t);
double hjdelur(double er);
double mlacn(double u1, double u, double t);
// The coupled-pair auxiliary values Q4 and Q10 at normalised spacing g.
void kjq4q10(double u, double g, double *q4, double *q10);

// The five static values of a single line.
struct LineStatics {
    double z0 = 0;   // static characteristic impedance, ohm
    double eps0 = 0; // static effective permittivity, thickness-corrected
    double acn = 0;  // conductor-loss geometry factor
    double kz = 1;   // impedance factor of cover and walls
    double ke = 1;   // permittivity factor of cover and walls
};
// flag 1 lets a cover or a side wall nearer than 100 H take the covered
// branch; 1 ok, 0 failure (only the covered branch fails, after its message).
int mlzedc(int flag, double u, double t, double er, double h, double wall1, double wall2, double hu, LineStatics *out);
int mlzedc_cov_wal(double u, double t, double u1, double ur, double er, double h, double wall1, double wall2,
                   double hu, LineStatics *out);
void get_eo_q10(double x, double u, double er, double *eps_odd, double *q10);
double cov_epse(double u, double er, double k);

// Dispersion. The terms of the Kirschning-Jansen forms that depend on the
// strip's normalised width u and the substrate's Er alone, so that a line
// evaluated at many frequencies computes them once; each form below gives
// the same bits from its terms as from (u, Er).
struct MlDispersion {
    double u, er;
    double p1_narrow, p2, p3_factor, p4;                        // permittivity
    double r3_er, r4, r9_factor, r9_base, r9_divisor, r9_rest; // impedance
    double r7, r15_factor, r16_factor, r16_width, r12;         // its exponent
};
MlDispersion ml_dispersion(double u, double er);
// The same, kept for the last few (u, Er) of the thread; valid until the
// next call.
const MlDispersion &ml_dispersion_of(double u, double er);
double mlepsf(double u, double eps0, double er, double h, double f);
double mlepsf(const MlDispersion &d, double eps0, double h, double f);
double func_qo_r17(double u, double fn, double er);
double func_qo_r17(const MlDispersion &d, double fn);
double func_zf(double u, double eps0, double eeff, double er, double h, double f);
double func_zf(const MlDispersion &d, double eps0, double eeff, double h, double f);
double mlzf(double z, double eps0, double eeff, double er);

// Losses (Np/m).
double hbrgh(double w, double rho, double rough);
double mlalphc(double z, double acn, double w, double h, double rho, double rough);
// The conductor loss with the finite thickness; *reported (when given) is
// set when the thickness term failed and printed its message (0 returned).
double mlin_loss(double ac, double z, double width, double thickness, double rho, double w,
                 bool *reported = nullptr);
// The dielectric loss of a line of effective permittivity eeff and phase
// constant beta on a substrate of Er and TanD.
double ml_dielectric_loss(double beta, double eeff, double er, double tand);

// Open end: the extension normalised to H, and its split into the parts
// that do not depend on eeff and the rest.
double dlh(double u, double eeff, double er);
// dlh's terms of (u, Er), and dlh from them (the same bits); dlh of (u,
// eeff, Er) keeps the terms of the last few (u, Er) per thread.
struct MlOpenEnd {
    double x1_width, x3_width, x5, x4;
};
MlOpenEnd ml_open_end(double u, double er);
double dlh(const MlOpenEnd &t, double eeff);
void dlstatic(double er, double u, double *a, double *b);
double dldynamic(double eeff, double a, double b);

// The near-ideal through connection [[1e4, -1e4], [-1e4, 1e4]] S, and the
// same as a rational time-domain record when mode has the Laplace bit
// (5 after the error naming the instance when that record cannot be made,
// else 1).
void bend_0(double *out);
int step_0(const char *instance, double *out, int mode);

// The lossy line section of length L: its y11 and y12.
LineResult r_t_tem(double u, double length, double z0s, double eps0, double acn, double er, double h, double t,
                   double rho, double rough, double tand, double w);

} // namespace corva
