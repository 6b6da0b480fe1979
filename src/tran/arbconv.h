// Time-domain models of frequency-domain devices: a matrix of rational
// functions of s or of z^-1 over one common denominator, with per-entry
// delays, and the convolution settings that steer a device's impulse
// synthesis. Evaluated at one frequency for the frequency-domain loads; the
// transient engine turns them into kernels.
#pragma once

#include <complex>
#include <vector>

#include "tran/polymath.h"

struct ip_pvalue;

// Kind bits of an ArbConv.
constexpr int kArbLaplace = 1;
constexpr int kArbZDomain = 2;
constexpr int kArbLineSet = 4;
constexpr int kArbWaveForm = 8;
constexpr int kArbPerFrequency = 16;

struct ArbConv {
    int kind = kArbLaplace;
    int line_variant = 0;
    int time_domain_flags = 0;
    int approximate = 0;
    int inverse = 0;
    double frequency_scale = 1.0;
    double frequency_shift = 0.0; // Hz; non-zero: band-pass form
    Poly denominator;             // count -1 until first filled
    std::vector<Poly> numerators; // one per entry (GetRecipIndex)
    std::vector<double> delays;   // seconds, one per entry; empty: none
    std::vector<std::complex<double>> reference_impedances;
    // A line set of m modes (delays then hold one per mode): per mode the
    // propagation term (exp of its real part the transmission magnitude,
    // its imaginary part the phase at the evaluation frequency), and the
    // m x m modal transformation and modal admittances, row by row.
    std::vector<std::complex<double>> propagation;
    std::vector<std::complex<double>> modal_transform;
    std::vector<std::complex<double>> modal_admittance;
    // The terminal each port of a line set stands on (port q on terminal
    // port_order[q]), for a device whose terminals do not come near ends
    // first; empty: port q on terminal q.
    std::vector<int> port_order;
    double time_step = 0.0; // z-domain sample period; 0: the circuit's time step
};

// The transient record of a line set: per mode its transmission factor and
// delay (seconds), the modal matrices as signed magnitudes (|z| with the
// sign of Re z), and the variant the transient line model follows.
struct TransientLineSet {
    std::vector<double> factors;
    std::vector<double> delays;
    std::vector<double> transform;
    std::vector<double> admittance;
    int variant = 0;
    // The delayed waves of the present time point, read from the histories
    // at its first load and reused by the loads of its later iterations: per
    // mode the one arriving at the near end, then the one at the far end (a
    // one-port's single wave). A wave is kept only when it is of the history
    // alone; the key is the run's attempt, accepted count and time.
    mutable std::vector<double> arriving;
    mutable std::vector<char> arriving_kept;
    mutable int arriving_attempt = -1, arriving_accepted = -1;
    mutable double arriving_time = 0.0;
};
// The modes of a line set: 1 for one or two ports, else half the ports.
int LineSetModes(int nports);
// The record of a line set evaluated at one frequency. Mode delays come from
// the record when its time-domain flags are 1; otherwise each mode keeps its
// phase, to be turned into a group delay by StoreArbConvTranTLS2, and
// *max_delay is the longest mode delay the record holds (0 with given
// delays). A one-port line is a round trip: its factor is squared, a given
// delay doubled, and a non-zero variant (a shorted stub) negates it. Null
// when the record lacks a mode's data.
TransientLineSet *StoreArbConvTranTLS1(const ArbConv *arb, int nports, double *max_delay);
// The group delays from a second evaluation at f0 + df: each mode's phase
// change over df (a one-port's taken modulo its half period and doubled);
// a negative delay becomes 0. Returns the phase left unexplained at f0 + df,
// summed over the modes.
double StoreArbConvTranTLS2(const ArbConv *arb, int nports, TransientLineSet *tls, double f0, double df);
void FreeTLS(TransientLineSet *tls);
// A one-mode line record (between the inner and outer conductor of each end)
// as the floating four-port inner1, outer1, inner2, outer2: two modes of the
// line's propagation and delay, both across the conductors (transformation
// [1, -1; 1, -1]), one carrying the inner conductor's current and one the
// outer's (modal matrix [Y, 0; 0, -Y]), so that the outer conductor returns
// the inner's current on a node of its own. 0 for a record that is not a
// one-mode line (left unchanged), else 1.
int TL_FloatArbConv(ArbConv *arb);

// A record for an n-port of the given kind (numerators n·n, or n(n+1)/2 when
// reciprocal, each with storage not yet made).
ArbConv *CreateArbConv(int kind, int n, bool recip);
void FreeArbConv(ArbConv **arb);

// Entry (i, k) at i·n + k, or for a reciprocal model the upper triangle row by
// row; GetRowColFromIndex inverts it.
int GetRecipIndex(int n, int i, int k, bool recip);
void GetRowColFromIndex(int n, int *i, int *k, bool recip, int index);
int ArbConvEntryCount(int n, bool recip);

// Real coefficients c[a..count-1] from the first non-zero one into p
// (negated when asked); all zero: with force, c[count - 1] := 1 and that one
// alone. 0, or 9 when memory ran out.
int CopyCoeffs(Poly *p, int count, double *c, int negate, int force);
// Denominator from array k - 1, numerators from the others (a series element
// of a two-port given by one array: [y, -y; -y, y]). 1 on success.
int CoeffsToArbConv(int n, int k, double **c, const int *counts, ArbConv *arb);
// The same, marking the record as rational in s.
void LaplaceYtoArbConv(int n, int k, double **c, const int *counts, ArbConv *arb, int approx);

// The n x n values at angular frequency w into out[i·n + k] (null entries
// skipped; with recip only k >= i). timestep is the circuit's transient time
// step, read when the record has none. A vanishing denominator warns with
// the instance name and is taken as 1.
void EvalArbConvDevice(const char *instance, std::complex<double> **out, const ArbConv *arb, int n, bool recip,
                       double w, double timestep);

// Derivatives of entry e at angular frequency w, for parameter
// sensitivities: along a numerator change given as a numeric array (lowest
// power first), dN(x)/D(x); along a denominator change dD (stored like the
// denominator), -N_e(x) dD(x)/D(x)^2; both with the entry's delay factor, and
// at infinity for a band-pass model at w = 0. dNum answers null, or a message
// format (one %s) for a value that is not a one-dimensional numeric array.
const char *EvalArbConvDevice_dNum(std::complex<double> *out, const ArbConv *arb, const ip_pvalue *value, int e,
                                   double w, double timestep);
void EvalArbConvDevice_dDen(std::complex<double> *out, const ArbConv *arb, const Poly *dD, int e, double w,
                            double timestep);

// The convolution settings of a device.
struct ConvControlParms {
    unsigned char given = 0; // bits in the order of the fields below
    int mode = 0;
    int noncausal_length = 0;
    double max_frequency = 0.0; // Hz
    double frequency_step = 0.0; // Hz
    int max_points = 0;
    int window = 0;
    double relative_truncation = 0.0;
    double absolute_truncation = 0.0;
};
enum ConvControlGiven : unsigned char {
    kGivenImpMode = 1,
    kGivenImpNoncausalLength = 2,
    kGivenImpMaxFreq = 4,
    kGivenImpDeltaFreq = 8,
    kGivenImpMaxPts = 16,
    kGivenImpWindow = 32,
    kGivenImpRelTrunc = 64,
    kGivenImpAbsTrunc = 128,
};
int CreateConvControlParms(ConvControlParms **p);
void FreeConvControlParms(ConvControlParms **p);
// One of ids 100..107 from a parameter value; null or a message format with
// one %s for the parameter name.
const char *ParseConvControlParms(ConvControlParms **p, int id, const ip_pvalue *value);
// A later change (integers truncated toward zero), unchecked.
void ModifyConvControl(ConvControlParms **p, double x, int id);

// Rational-form parameters of an n-port (ids 110, 112..116); null or a
// message format with one %s. A null record is the frequency form.
const char *ParseArbConvParms(ArbConv *arb, int n, int id, const ip_pvalue *value, const int *indices,
                              int index_count, bool recip);
// A one-dimensional numeric array into p in array order, trailing zeros
// removed; *message null or a format.
void CopyPolynomialArray(const ip_pvalue *value, Poly *p, const char **message);

// Working polynomials of a record: the entries' numerators and the common
// denominator (at index entries) in s/w0, the denominator made monic.
std::vector<Poly> GenArbPolys(const ArbConv *arb, int n, bool recip, double *w0, bool bandpass);
int GetMaxPolySize(const ArbConv *arb, int n, bool recip);

void reinit_arbconv();
