// The gain compression of the system amplifier: an odd in-phase polynomial
// P and a quadrature polynomial Q of the input wave amplitude, clipped beyond
// their saturation points, made from datasheet figures.
#pragma once

#include <cfloat>
#include <cmath>
#include <complex>
#include <vector>

struct ZVvar;
struct ip_pvalue;
struct SpectralVector;
struct SparseElement;

// Decibel forms of the figures; what would overflow a double saturates at
// DBL_MAX.
constexpr double kAmplifierLn10 = 2.302585093;
// The power in watts of a level in dBm.
inline double dbm_to_watts(double dbm) { return dbm >= 709 ? DBL_MAX : std::exp((dbm - 30) / 10 * kAmplifierLn10); }
// A ratio r dB below one: 10^(-r/20).
inline double db_below(double r) { return -r >= 709 ? DBL_MAX : std::exp(-r / 20 * kAmplifierLn10); }
// The voltage ratio of a gain in dB: 10^(gain/20).
inline double db_gain(double gain) { return gain >= 709 ? DBL_MAX : std::exp(gain / 20 * kAmplifierLn10); }

// Items of a compression specification; kGcomp7 (a data file's gain table)
// stands alone.
enum : unsigned { kTOI = 1, kP1dB = 2, kSOI = 4, kAM2PM = 8, kPsat = 16, kGcomp7 = 32 };

// The compression functions: y = P(x) in phase and q = Q(x) in quadrature of
// the input wave amplitude x, held at their clip-point values beyond
// [x_lo, x_hi]. Index = power; index 0 is never used.
struct PolyCoefData {
    int order = 1, quadrature_order = 0;
    // A fitted gain table reaches order 10 in both polynomials.
    double c[11] = {}, q[11] = {};
    double x_hi = DBL_MAX, x_lo = -DBL_MAX, y_hi = DBL_MAX, y_lo = -DBL_MAX, q_hi = 0, q_lo = 0;
};

// The linear amplifier: P(x) = x, no quadrature part, no clipping.
inline void make_linear(PolyCoefData *p)
{
    *p = PolyCoefData{};
    p->c[1] = 1.0;
}

// The polynomials of a specification with the small-signal gain magnitude K;
// figures are GainCompPower, GainComp, SOI, TOI, Psat, GainCompSat, AM2PM and
// PAM2PM (powers in dBm, output-referred unless refer_to_input). False, after
// a level-4 report naming the instance, for a combination that is not
// supported (also one that cannot saturate); p is then linear.
bool ComputeAmplifierPolynomial(const char *path, unsigned spec, double K, const double figures[8],
                                bool refer_to_input, PolyCoefData *p);
// The mixer's polynomial: the same scheme with figures GainCompPower,
// GainComp, SOI, TOI, Psat and GainCompSat and the conversion gain magnitude
// K, which also makes the linear term when nothing compresses; its reports
// name the mixer.
bool ComputeMixerPolynomial(const char *path, unsigned spec, double K, const double figures[6], bool refer_to_input,
                            PolyCoefData *p);
// P, Q and their slopes at x (flags bit 1 values, bit 2 slopes).
void EvaluateSysAmplifier(double x, double *y, double *dy, double *q, double *dq, const PolyCoefData *p, int flags);
void EvaluateDerivPoly(double x, const PolyCoefData *p, double *d1, double *d2);
// 5 when P turns between the clip points, else 0.
int AmpPolyStrangeBehavior(const PolyCoefData *p);

// What the gain-compression blocks of a data-file chain give: the figures
// (in the order of ComputeAmplifierPolynomial) of the first usable block
// among GCOMP1..GCOMP6, or kGcomp7 for a gain table.
enum class GainCompBlocks { kNone, kAccepted, kRedundant, kMalformed, kNoBlock };
// Walks the chain; the block's section is the one at `frequency` (else the
// first). Only the items of the accepted block are set in *spec and
// figures; kRedundant when a second recognised block follows, kMalformed
// (spec 0) when a block's variable does not have the shape of one, kNoBlock
// when the chain holds no GCOMP1..GCOMP7 variable at all (a file of another
// kind), kNone when its blocks give no usable values.
GainCompBlocks ReadGainCompBlocks(ZVvar *chain, double frequency, unsigned *spec, double figures[8]);

// One row of a GCOMP7 gain table: input power (dBm), gain (dB) and phase
// (degrees).
struct Gcomp7Point {
    double pin, gain_db, phase_deg;
};
// The table at `frequency` of the chain's first GCOMP7 variable. False after
// a level-3 warning naming the instance (`kind` "amplifier" or "mixer").
bool ReadGcomp7Table(const char *path, const char *kind, ZVvar *chain, double frequency,
                     std::vector<Gcomp7Point> *points);
// Fits the table by odd polynomials in the input amplitude whose
// fundamental gives the table's complex gain times K. With `clip` the
// output holds beyond the amplitude of the last point. False (p linear)
// when the least-squares fit fails.
bool FitGcomp7DataToPoly(const std::vector<Gcomp7Point> &points, double K, bool clip, PolyCoefData *p);

// ---- The wave ports of the behavioural two-ports (amplifier and mixer) ------

// The convolution settings' id (100..107) of a two-port's ImpNoncausalLength
// (24), ImpMode (31), ImpMaxFreq (25), ImpDeltaFreq (26), ImpMaxPts (27),
// ImpWindow (28), ImpRelTrunc (29) and ImpAbsTrunc (30); else 0.
int convolution_param_id(int id);
// The data-file chain a GainCompFile value refers to, else null.
ZVvar *gain_comp_file_chain(const ip_pvalue *value);
// The coefficients of V (VN) and I (BN) of a port column in a port row
// b_row - s a_column (own_port: the row's own port, whose reflected wave b is
// part of the row). With `dc` the real parts alone.
void wave_row_coefficients(std::complex<double> s, std::complex<double> z_row, std::complex<double> z_column,
                           bool own_port, bool dc, std::complex<double> *VN, std::complex<double> *BN);
// A constant coefficient over the present frequency list: the real part of
// `dc` at 0 Hz, the value itself, conjugated at a negative frequency (a
// small-signal list has no DC entry at its head).
SpectralVector *wave_coefficient_spectrum(std::complex<double> dc, std::complex<double> value, SpectralVector *out);

// One column's term VN V + BN I of a port row (the row of a branch current)
// with its two matrix elements.
struct WaveTerm {
    SparseElement *by_voltage, *by_current;
    int row, node, branch;
};
// The port current leaving its node (and its element with the Jacobian).
void load_port_current_dc(SparseElement *node_branch, int node, int branch, const double *x, double *rhs,
                          double *scale, bool jacobian);
// The term in DC (real parts) from the solution x.
void load_wave_term_dc(const WaveTerm &t, std::complex<double> VN, std::complex<double> BN, const double *x,
                       double *rhs, double *scale, bool jacobian);
// The term in harmonic balance, VN0 and BN0 at zero frequency: its blocks
// (with the Jacobian) and its residual.
void load_wave_term_spectra(const WaveTerm &t, std::complex<double> VN, std::complex<double> BN,
                            std::complex<double> VN0, std::complex<double> BN0, bool jacobian, bool residual);

// The noise data of a two-port referred to its input: a noise figure alone,
// or NFmin (dB), Rn and Sopt on the reference resistance R0.
struct TwoPortNoise {
    bool two_port;
    double nf, rn;
    std::complex<double> sopt;
    double R0;
};
// The correlation N of the noise waves on the input and output rows, with
// the input reflection S11 and the transmission S21 to the output: the noise
// figure alone is a wave |S21|^2 k T0 (F - 1) at the output; two-port data
// are an input noise-wave correlation taken through [[S11, 1], [S21, 0]].
// The data's warnings (naming `kind` and the instance) only when `warn`.
void two_port_noise_waves(const char *path, const char *kind, const TwoPortNoise &data, std::complex<double> S11,
                          std::complex<double> S21, bool warn, std::complex<double> N[2][2]);
// The correlation of outputs i and j of the noise waves N on `rows` summed
// over the small-signal sidebands (below: the waves of a negative sideband).
std::complex<double> sideband_noise_waves(SpectralVector ***adjoint, int i, int j, const int rows[2], int sidebands,
                                          const std::complex<double> above[2][2],
                                          const std::complex<double> below[2][2]);
