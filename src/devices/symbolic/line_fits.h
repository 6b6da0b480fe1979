// Line forms of distributed elements fitted from their own responses. A
// board or printed-circuit line computes its admittance (or S) matrix in
// closed form but has no closed-form time-domain description; asked for its
// line form it hands itself to these fitters, which evaluate it at a short
// run of frequencies just below the requested one and extract, per line or
// per mode, the characteristic admittance, the propagation factor, a delay
// from the phase slope and, for coupled lines, the modal matrices. The
// result is a line set in the caller's ArbConv record, which the transient
// runs by the method of characteristics.
#pragma once

#include <complex>

#include "ardent_objects/userdefs.h"

struct ArbConv;

// The element's own evaluation entry (the USER_MODEL eval): its matrix at
// angular frequency w into out; 5 (or 0) when it fails.
using LineFitEval = int (*)(const char *name, int mode, double w, double *out, int n, UserParamValue *values,
                            void *substrate, void **saved);

// Fit mode bits: the far end of line i is port 2n - 1 - i (instead of
// n + i); the element answers S with its reference impedances, converted to
// Y here.
constexpr int kFitFarReversed = 1;
constexpr int kFitSParameters = 2;
// A two-port whose ends differ (a taper): the line is fitted to its transfer
// Y12 and the geometric mean sqrt(Y11 Y22) of its end admittances, so that
// neither end's view is favoured; a symmetric two-port fits as it is.
constexpr int kFitMeanEnds = 4;

// The longest delay of a line of `length` metres over layers of the given
// relative permittivities: sqrt(largest) * length / 2.997925e8 seconds.
double MaxDelay(const double *permittivities, int count, double length);

// One line (two ports): the element is evaluated at w - k dw (k = 1..11)
// and at w, dw = 5 degrees of phase over 2 tau_max. A run that would reach
// zero or negative frequencies is moved up to 13 dw. 0, or 5 when n is not
// 2 or the element's matrix could not be taken.
int FitMeWithTLDip(LineFitEval fn, const char *name, int mode, double w, ArbConv *record, int n,
                   UserParamValue *values, void *substrate, void **saved, double tau_max, int fit_mode);
// The line form of a two-port element fitted by FitMeWithTLDip at w around
// the group delay tau (seconds) the element's own formulas give: the
// element is asked for Y (its S bit cleared) unless fit_mode has
// kFitSParameters. 1, or 5 after a message naming the instance and `model`
// (no delay, or a fit that fails).
int FitTwoPortLineForm(LineFitEval fn, const char *name, const char *model, int mode, double w, ArbConv *record,
                       UserParamValue *values, void *substrate, void **saved, double tau, int fit_mode);
// The line form of a series conductance g (a resistive line at DC): one
// mode without delay, of factor z = e^-x (x = 1e-3) and characteristic
// admittance g sinh x, so that its transfer is -g exactly and each end's own
// admittance g cosh x (a shunt of 5e-7 g). Returns 1.
int ResistiveLineForm(ArbConv *record, double g);
// The group delay of a uniform RC line of r ohm and c farad per metre over
// `length` metres at w rad/s (at least 1): its phase length * sqrt(w r c / 2)
// changes by length * sqrt(r c / (8 w)) per rad/s.
double RcLineGroupDelay(double r, double c, double length, double w);
int FitMeWithTL(LineFitEval fn, const char *name, int mode, double w, ArbConv *record, int n, UserParamValue *values,
                void *substrate, void **saved, double tau_max);
// n/2 coupled lines (n ports): the modes of Y12^-1 Y11 tracked over the
// run (11 points when a mode is nearly lossless, else 5; dw = 5 degrees
// over tau_max), each mode's delay from its phase slope. 5 when n < 2 or n
// is odd; n = 2 is FitMeWithTLDip; 9 when memory ran out (the run's error
// level raised), the record then untouched.
int FitMeWithNTL(LineFitEval fn, const char *name, int mode, double w, ArbConv *record, int n,
                 UserParamValue *values, void *substrate, void **saved, int fit_mode, double tau_max);

// The steps the fitters share, exposed for their tests.
namespace line_fit {

// Y0 = sqrt(y11^2 - y12^2) and z = (Y0 - y11) / y12 of a 2 x 2 admittance
// (row-major): the characteristic admittance and exp(-gamma l) of a line.
void FindY0Gamma(std::complex<double> *Y0, std::complex<double> *z, const std::complex<double> *Y);
// (ln |z|, arg z); angle 0 for z = 0.
std::complex<double> ComplexLog(std::complex<double> z);
// The phase slope per step of a run: z at w, values[k * stride] at w - (k+1)
// dw for k = 0..count-1. *slope is minus the mean absolute phase step
// without its largest outlier (a wrap through +-pi); *at_w the magnitude and
// the signed phase of z.
void EstimatePhaseDelay(double *slope, std::complex<double> *at_w, std::complex<double> z,
                        const std::complex<double> *values, int count, int stride);

} // namespace line_fit
