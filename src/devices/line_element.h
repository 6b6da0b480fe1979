// What every element of the older linear element library shares, and the
// distributed and board elements built on the same model interface take too:
// reading its parameter values, the mode word, the zero-frequency rule, the
// common query and dispose entries, the line builders of its time-domain
// forms, the reciprocity maps and the symmetric coupled pair. The older
// library (corva/) defines them.
#pragma once
#include <complex>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "tran/arbconv.h"

namespace corva {

// Mode word bits of an evaluation.
constexpr int kModeChanged = 0x1;   // first evaluation after a change: checks and set-up
constexpr int kModeLineCalc = 0x10; // line calculator: store the slots, no matrix
constexpr int kModeExactTran = 0x400;
constexpr int kModeLineForm = 0x1000; // hand back a transmission-line time-domain form
constexpr int kModeLaplace = 0x2000;  // hand back a rational time-domain form
constexpr int kEvalFailed = 5;

// Parameter attribute words as the library sets them.
constexpr int kDesign = 0x2f;  // real design parameter
constexpr int kModeWord = 0xf; // integer mode
constexpr int kTempAttr = 0x27;
constexpr int kDcResAttr = 0x7;
constexpr int kTempType = USER_REAL | USER_TEMPERATURE;

inline double real_at(const UserParamValue *values, int i)
{
    const UserParamValue &v = values[i];
    return v.type == USER_INTEGER ? static_cast<double>(v.value.integer) : v.value.real;
}
inline int integer_at(const UserParamValue *values, int i)
{
    const UserParamValue &v = values[i];
    return v.type == USER_REAL ? static_cast<int>(v.value.real) : v.value.integer;
}
// Frequencies up to 1 rad/s (and a frequency that is not a number) count as DC.
inline bool at_dc(double w) { return !(w > 1.0); }

// The shared query (answers nothing) and dispose (frees a saved block).
int element_query(int id, int n, UserParamValue *values, void *substrate, void **saved, void *result);
int element_dispose(void **saved);

// A time-domain form this build cannot hand back: an error naming the
// instance, and the evaluation fails rather than succeeding with the record
// unfilled.
int refuse_time_domain(const char *instance, const char *form);

// The rational time-domain record of a series two-port: its admittance
// numerator and denominator in s, highest power first; a record that cannot
// be made fails the evaluation (5) with an error naming the instance.
int series_rational_form(const char *instance, std::vector<double> numerator, std::vector<double> denominator,
                         double *out);

// Line builders of the time-domain record: one line (propagation term
// -gamma l, delay in seconds), one stub (end kind 0 open, 1 short), a
// symmetric coupled pair (even, odd).
void TLtoArbConv(std::complex<double> z0, std::complex<double> prop, double delay, ArbConv *arb);
int TLtoArbConv1(std::complex<double> z0, std::complex<double> prop, double delay, ArbConv *arb, int flags);
void TLStubtoArbConv(std::complex<double> z0, std::complex<double> prop, double delay, ArbConv *arb, int end);
void CTLtoArbConv(std::complex<double> ze, std::complex<double> zo, std::complex<double> prop_e,
                  std::complex<double> prop_o, double delay_e, double delay_o, ArbConv *arb, int marker);
int CTLtoArbConv1(std::complex<double> ze, std::complex<double> zo, std::complex<double> prop_e,
                  std::complex<double> prop_o, double delay_e, double delay_o, ArbConv *arb, int marker, int flags);
// m coupled modes of one delay: the propagation terms prop[0..m-1], the m x m
// modal transformation t and modal admittances y (row-major), the latter
// inverted into impedances for a wave-form line set. 1, or 0 (the record
// untouched) when that matrix is singular.
int NTLtoArbConv(int m, const std::complex<double> *prop, double delay, const std::complex<double> *y,
                 const std::complex<double> *t, ArbConv *arb, int variant);

// Complex coefficients c[a..count-1] from the first one not exactly 0 (both
// parts) into p, which becomes complex; all zero: with force the real part
// of c[count - 1] becomes 1 in the caller's array and that one alone is
// copied. 0, or 9 when memory ran out.
int CopyCpxCoeffs(Poly *p, int count, std::complex<double> *c, int negate, int force);
// The rational record of complex coefficient arrays as CoeffsToArbConv
// builds it from real ones (the denominator from array k - 1, a series
// two-port from one numerator), marked approximate as asked and of the
// given kind. 1, or 0 when memory ran out (the run's error level raised to
// 9, the kind left as it was).
int LaplaceCpxYtoArbConv(int n, int k, std::complex<double> **c, const int *counts, ArbConv *arb, int approx,
                         const char *name, int kind);
// The same for a wave-form model: without bit 16 of flags (coefficients
// that follow the evaluation frequency) the imaginary parts of the k arrays
// are cleared first, in the caller's arrays; kind := flags; the reference
// impedance of port i from c[k][i]; no frequency scale, shift or inverse.
int LaplaceStoArbConv(int n, int k, std::complex<double> **c, const int *counts, ArbConv *arb, int approx,
                      const char *name, int flags);

// The reciprocity map of a symmetric reciprocal two-port {0, 1, 1, 0} and of
// a four-port.
int *generic_recip2(void *instance);
int *generic_recip4(void *instance);
// The admittance of a symmetric coupled pair from its even and odd modes,
// spread into out in the 4 x 4 pattern of A, B, C, D (corva/lib_func.h).
void symcplin(double ze, double zo, double ee, double eo, double ae, double ao, double length, double w, double *out);

} // namespace corva
