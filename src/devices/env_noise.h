// Device noise in envelope analysis. With EnvNoise on, every envelope step
// draws fresh random noise once, at its first load, and adds it frequency by
// frequency to the circuit's envelope noise spectra (one per unknown), which
// the HB load adds to the right-hand side at every load of the step. A
// one-sided density S becomes, per analysis frequency k, the complex sample
// c g with c = sqrt(S / (4 h)) and g a pair of independent standard normal
// numbers (mean square S / (2 h)); at DC the real value sqrt(2) c g1.
// h is the envelope step the noise stands for.
#pragma once
#include <complex>
#include <functional>
#include <span>
#include <vector>

#include "devices/device_support.h"
#include "devices/spectral_support.h"
#include "utils/records.h"

// Whether the running load draws envelope noise: an envelope run with
// EnvNoise on, at the first load of a step, outside the small-signal mode.
bool envelope_noise_draw();
// The step h the draws stand for (seconds); 0 outside envelope analysis.
double envelope_noise_step();
// A number new for every envelope run (0 outside one), for data a device
// forms once per run.
unsigned envelope_run();

// The noise pass of one HB load, in place of the ordinary walk over the
// kinds: the kinds whose noise is formed inside their nonlinear load
// (Amplifier, Mixer, MixerIMT) are loaded with and without noise and the
// difference kept in the noise spectra; every other kind loads once and
// draws its own noise. The first failure status of a kind, or 0.
int EnvNoiseSpectralLoad(int load_jacobian, int full_bandwidth);

// Node-pair pattern: the sample is subtracted from n1's noise spectrum and
// added to n2's (ground rows untouched). Row-pair pattern: added to row1,
// subtracted from row2.
// A white source of density S from n1 to n2.
void spbLoadRHS_Noise(double S, int n1, int n2);
// A source of density (Re a_k)^2 at frequency k, from n1 to n2.
void spbLoadRHS_NoiseForSource(const SpectralVector *a, int n1, int n2);
// The spectrum of N time samples w the caller has drawn (transformed in
// place; w holds N + 2 doubles), from n1 to n2; DC real.
void spbLoadRHS_NoiseWaveform(double *w, int n1, int n2, int N);
// A spectrum drawn elsewhere, times H when given, from n1 to n2; no draw.
void spbLoadRHS_NoiseSpectrum(const SpectralVector *v, int n1, int n2, const SpectralVector *H);
// Thermal noise 4 k T Re G_k (0 where Re G_k < 0), row-pair pattern.
void spbLoadRHS_NoiseVector(const SpectralVector *G, double T, int row1, int row2);
// Thermal noise 4 k T Re(1 / (R + j w_k L)) of a series R-L, row-pair pattern.
void spbLoadRHS_NoiseRL(double R, double L, double T, int row1, int row2);
// White noise whose density follows a waveform over the period, scale |x(t)|
// (shot noise: 2 q and the current; thermal noise of a nonlinear
// conductance: 4 k T and the conductance), with x evaluated at `count` of the
// circuit's N time samples (an instance evaluated once: the rest at the last
// one's amplitude): drawn as a waveform, one normal number per sample of
// variance N scale |x| / (2 h), and loaded from n1 to n2.
void env_waveform_noise(const double *x, double scale, int count, int N, int n1, int n2);
constexpr double kEnvShotNoise = 2 * 1.60217733e-19; // 2 q
// A junction diode's instance: the shot noise 2 q |I(t)| between p and n
// over the period (I at `count` of the N samples), the flicker noise
// Kf |I|^Af / f^Ffe of its mean current, and, when `series`, the series
// resistance's white density `thermal` between a and p.
void env_junction_noise(const double *I, int count, int N, int p, int n, double Kf, double Af, double Ffe,
                        bool series, int a, double thermal);
// A channel of density strength |g(t)| between d and s over the period (g
// at N samples) with the thermal noise `thermal` G of each given series
// conductance: the envelope form of add_channel_pumped_noise.
void env_channel_noise(const std::vector<double> &g, int d, int s, double strength,
                       std::span<const devices::SeriesNoise> series, double thermal);
// Flicker (Af_term / f^Ef) and burst (Ab_term / (1 + (f / Fb)^2)) noise,
// integrated over the band each frequency stands for, from n1 to n2.
void EnvFlickerBurst(int n1, int n2, double Af_term, double Ef, double Ab_term, double Fb);

// One envelope step dt of n first-order low-pass sections, each a backward
// Euler step of tau_i dy_i/dt = K_i x - y_i: y_i += (K_i x - y_i) / (1 +
// tau_i / dt); dt = 0 leaves the states as they are. Returns the sum of the
// states: a filter of n poles that shapes a white draw into a coloured one.
double FilterMPole(double x, double dt, int n, double *y, const double *tau, const double *K);

// The noise factors of a noisy two-port per analysis frequency: the first
// sample s1 gives the voltage P s1 and the current K s1, the second the
// current Q s2 (P = -sqrt Rn, Q = sqrt Gu, K = sqrt Rn Y_cor).
struct TwoPortEnvNoise {
    std::vector<double> P, Q;
    std::vector<std::complex<double>> K;
};
// The two-port's noise data at frequency `hertz`: NFmin (dB), Sopt, Rn
// (ohms), the reference impedance.
struct TwoPortNoiseData {
    double NFmin = 0.0;
    std::complex<double> Sopt = 0.0;
    double Rn = 0.0;
    std::complex<double> Zref = 50.0;
};
// Fills `rec` for every analysis frequency. With `at` (frequency-dependent
// data) the data are asked for at each |w| (at DC, 0.25 / h rad/s), Sopt
// conjugated at a negative w; without it `fixed` holds for every frequency.
// Without full data only P is formed, from the noise figure alone. Warns
// "Unrealizable noise data" naming `instance` for a negative Rn or Gu.
void ComputeTwoPortEnvNoiseData(TwoPortEnvNoise *rec, const char *instance,
                                const std::function<TwoPortNoiseData(double hertz)> &at,
                                const TwoPortNoiseData &fixed, int full);
// At temperature T: the voltage part P s1 subtracted, times X1 and X2, from
// rows[0] and rows[1]; the current part K s1 + Q s2 from n1 to n2.
void LoadEnvNoiseForTwoPort(const SpectralVector *X1, const SpectralVector *X2, const TwoPortEnvNoise *rec, double T,
                            const int rows[2], int n1, int n2);
// At 290 K: P s1 subtracted from row_v; K s1 + Q s2 from n1 to n2.
void LoadEnvNoiseForNTPort(const TwoPortEnvNoise *rec, int row_v, int n1, int n2);
// Draws the two spectra without loading them: out1 = P s1, out2 = K s1 + Q s2
// (0 without full data).
void GetEnvNoiseForTwoPort(SpectralVector *out1, SpectralVector *out2, const TwoPortEnvNoise *rec, double T,
                           int full);

// Entry (r, c) of an N-port's matrix at frequency k.
using EnvNoiseEntry = std::function<std::complex<double>(int r, int c, int k)>;
// Thermal noise of a passive N-port given by Y or Z: sources of correlation
// 2 k T (M + M^H) drawn through its Cholesky factor. paired: two nodes per
// port (added to the first, subtracted from the second); otherwise one row
// per port, added to it.
void LoadEnvNoiseForYZ_Port(const EnvNoiseEntry &Y, int N, double T, const int *nodes, int paired);
// Thermal noise of a passive N-port from the A, B coefficients of its port
// equations sum_c A_rc V_c - B_rc I_c = 0 (S = I - A, Zr_n from B_nn):
// voltages of correlation k T Zr (I - S S^H) subtracted from each port's row.
void LoadEnvNoiseForS_Port(const EnvNoiseEntry &A, const EnvNoiseEntry &B, int N, double T, const int *rows);
// Noise waves of an N-port given by their correlation C = <b b^H> (N x N,
// row major, in W/Hz, the same at every analysis frequency), as the ports'
// voltages 2 sqrt(Zr_n) b_n subtracted from their rows.
void LoadEnvNoiseForWaves(const std::complex<double> *C, int N, const double *Zr, const int *rows);

// The kit entry for a kind whose noise is one white source per instance
// (device_support.h's NoiseSource): inside the load of a step that draws,
// every instance whose source is present draws it.
template <typename Record, auto Source> void env_noise_sources(ModelKnot *first)
{
    if (!envelope_noise_draw())
        return;
    devices::for_each_instance(first, [&](InstKnot *instance) {
        const devices::NoiseSource source = Source(instance, *devices::record_of<Record>(instance));
        if (source.present)
            spbLoadRHS_Noise(source.density, source.plus, source.minus);
    });
}
// A SpectralLoad entry followed by the kind's envelope noise.
template <auto Load, typename Record, auto Source> int spectral_load_with_env_noise(ModelKnot *first, int a, int b)
{
    int status = Load(first, a, b);
    if (!status)
        env_noise_sources<Record, Source>(first);
    return status;
}

// A correlated pair of noise currents, per analysis frequency k: the first
// of density Sa[k] from a1 to a2, the second from b1 to b2, correlated as
// Cab[k] = <i_a i_b^*>. The second's stationary part u, of density Su, is
// drawn white and loaded; the first is (Cab[k] / Su) u plus an independent
// residual of density Sa[k] - |Cab[k]|^2 / Su where that is positive (at DC
// the coupling's real part). With Su = env_pair_stationary(Sa, Cab) the
// first has its density exactly and the pair its correlation; the caller
// draws the rest of the second's density, its own less Su. Both arrays hold
// one entry per analysis frequency.
void env_correlated_pair(const double *Sa, const std::complex<double> *Cab, double Su, int a1, int a2, int b1,
                         int b2);
// The least stationary part that carries the correlation: the largest
// |Cab[k]|^2 / Sa[k] over the frequencies where Sa[k] > 0.
double env_pair_stationary(const double *Sa, const std::complex<double> *Cab);
