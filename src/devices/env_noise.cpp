// The draws and loads of envelope noise and the noise pass of the HB load.
#include "devices/env_noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "admin/device_calls.h"
#include "devices/sideband_noise.h"
#include "fourier/fourier.h"
#include "sparse/block_envelope.h"
#include "utils/param_words.h"
#include "utils/utils.h"

namespace {

using Cx = std::complex<double>;

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kBoltzmann1 = 1.380658e-23;
using devices::kBoltzmann4;
constexpr double kNoiseReference = 1.6015632800000003e-20; // 4 k 290 K
constexpr double kTwoPi = 6.283185307179586;

// Null without a circuit or outside an envelope analysis; callers test the result before reading
// it.
const EnvelopeRecord *record()
{
    return gCircuit ? static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord) : nullptr;
}

int frequencies() { return gCircuit ? gCircuit->NumFreqs : 0; }

// The noise spectrum of a row, or null for ground and rows without one.
SpectralVector *noise_row(int row)
{
    CircuitData *data = gCircuit;
    if (row <= 0 || !data || !data->EnvNoiseList || row > data->NumUnknowns)
        return nullptr;
    return data->EnvNoiseList[row];
}

// Adds x at frequency k of a row (sign +1 or -1).
void put(int row, int k, Cx x, double sign)
{
    if (SpectralVector *s = noise_row(row)) {
        s[k].Re += sign * x.real();
        s[k].Im += sign * x.imag();
    }
}

// A noise current from n1 to n2: it leaves the first node and enters the second. row_pair has the
// opposite signs. The sign matters where one draw feeds several rows, since it sets the sign of
// their correlation.
void node_pair(int n1, int n2, int k, Cx x)
{
    put(n1, k, x, -1.0);
    put(n2, k, x, 1.0);
}

void row_pair(int row1, int row2, int k, Cx x)
{
    put(row1, k, x, 1.0);
    put(row2, k, x, -1.0);
}

Cx normal_pair()
{
    Complex g = ComplexNormalRV();
    return {g.re, g.im};
}

// The sample of frequency k with the factor c: c g, at DC the real sqrt(2) c g1.
Cx sample(double c, int k)
{
    // Both components are drawn at DC too, so the count of random numbers used does not depend on
    // k. For unit-variance components the mean square is 2 c^2 in both cases: at DC one component
    // carries sqrt(2) c, elsewhere two carry c each.
    Cx g = normal_pair();
    return k == 0 ? Cx(kSqrt2 * c * g.real(), 0.0) : c * g;
}

// The DC rule on a value formed from samples: real, the real part times sqrt(2).
Cx dc_rule(Cx x, int k) { return k == 0 ? Cx(kSqrt2 * x.real(), 0.0) : x; }

// Turns a one-sided density into the scale of sample(): 2 c^2 = S / (2 h), the power of one
// spectral entry for envelope step h. S = 1.6e-20 and h = 1 ns give c = 2e-6. Negative densities
// count as zero. The step is the divisor, so an envelope record with a nonzero h must exist.
double factor(double density) { return std::sqrt(std::max(density, 0.0) / (4.0 * envelope_noise_step())); }

bool is_split_kind(const DeviceDescriptor *kind)
{
    // Matched by exact spelling against the descriptor names; a kind renamed there must be renamed
    // here, or its noise would no longer be separated from its load.
    static const char *const names[] = {"Amplifier", "Mixer", "MixerIMT"};
    if (!kind || !kind->name)
        return false;
    for (const char *name : names)
        if (std::strcmp(kind->name, name) == 0)
            return true;
    return false;
}

// The SpectralLoad of the three kinds whose noise is made inside their load.
int load_split_kinds(int load_jacobian, int full_bandwidth)
{
    return each_kind_with_instances([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
        if (!entries || !entries->SpectralLoad || !is_split_kind(anchor->descriptor))
            return 0;
        return entries->SpectralLoad(anchor, load_jacobian, full_bandwidth);
    });
}

// noise += sign x right-hand side, every unknown; the DC imaginary part stays 0.
void gather_rhs(double sign)
{
    CircuitData *data = gCircuit;
    for (int i = 1; i <= data->NumUnknowns; ++i) {
        const SpectralVector *rhs = data->RHS_SpectrumList[i];
        SpectralVector *noise = noise_row(i);
        if (!rhs || !noise)
            continue;
        for (int k = 0; k < data->NumFreqs; ++k) {
            noise[k].Re += sign * rhs[k].Re;
            noise[k].Im += k == 0 ? 0.0 : sign * rhs[k].Im;
        }
    }
}

void clear_rhs()
{
    // Row 0, the ground row, is cleared as well, although gather_rhs starts at 1.
    CircuitData *data = gCircuit;
    for (int i = 0; i <= data->NumUnknowns; ++i)
        if (SpectralVector *rhs = data->RHS_SpectrumList[i])
            std::fill(rhs, rhs + data->NumFreqs, SpectralVector{0.0, 0.0});
}

// The grow-only work matrix of the N-port helpers.
std::vector<Cx> EnvNoiseMatrix;
size_t msize_EnvNoise = 0;

Cx *work_matrix(size_t needed)
{
    // Growing overwrites the old contents with zeros and may move the storage, so a pointer from
    // an earlier call must not be used after a larger request. A smaller request returns the block
    // with whatever it last held.
    if (needed > msize_EnvNoise) {
        try {
            EnvNoiseMatrix.assign(needed, Cx(0.0, 0.0));
            msize_EnvNoise = needed;
        } catch (const std::bad_alloc &) {
            // The recorded size goes back to zero so that the next call tries to allocate again.
            // The error level is raised to the memory level but a higher one is kept.
            EnvNoiseMatrix.clear();
            msize_EnvNoise = 0;
            if (gCircuit && gCircuit->ErrorLevel < kLevelMemory)
                gCircuit->ErrorLevel = kLevelMemory;
            return nullptr;
        }
    }
    return EnvNoiseMatrix.data();
}

// In place, the lower Cholesky factor of the N x N Hermitian matrix M (row
// major): the diagonal sqrt |Re|, a zero pivot leaving its column 0.
void cholesky(Cx *M, int N)
{
    // Reads and writes the lower triangle; entries above the diagonal keep their input values. The
    // matrix with rows (4, 2) and (2, 5) becomes 2 in the first row and 1, 2 in the second.
    for (int t = 0; t < N; ++t) {
        double d = 0.0;
        for (int l = t; l < N; ++l) {
            Cx v = M[l * N + t];
            for (int c = 0; c < t; ++c)
                v -= M[l * N + c] * std::conj(M[t * N + c]);
            // The diagonal comes first in each column because it sets d, the reciprocal the rows
            // below are scaled with. Taking |Re| keeps the root real when rounding leaves a pivot
            // slightly negative.
            if (l == t) {
                double root = std::sqrt(std::fabs(v.real()));
                M[t * N + t] = root;
                d = root != 0.0 ? 1.0 / root : 0.0;
            } else {
                M[l * N + t] = v * d;
            }
        }
    }
}

// y = L z over the lower triangle of the factor.
void lower_product(const Cx *M, const Cx *z, Cx *y, int N)
{
    // With independent unit draws z, y has the correlation L L^H, the matrix that was factored. y
    // must not overlap z, since later rows still read the earlier z values.
    for (int m = 0; m < N; ++m) {
        Cx sum = 0.0;
        for (int c = 0; c <= m; ++c)
            sum += M[m * N + c] * z[c];
        y[m] = sum;
    }
}

// The reference resistance of port n from A_nn, B_nn (B = Zr (1 + S) with
// S = 1 - A), or the fallback where A says nothing.
double reference_resistance(Cx a, Cx b, double fallback)
{
    // For real Zr, B = Zr (2 - A), so Re(B conj A) = -Zr (|A|^2 - 2 Re A), and the magnitude of
    // the quotient is Zr. With S = 0.5j and Zr = 50, A = 1 - 0.5j and B = 50 + 25j: 37.5 / -0.75 =
    // -50, hence 50.
    if (std::fabs(a.imag()) >= 9.4e-8)
        return std::fabs((b.real() * a.real() + b.imag() * a.imag()) / (std::norm(a) - 2.0 * a.real()));
    // For real A the relation is simply B = Zr (2 - A). At A = 2, a short circuit, B is zero and
    // holds no trace of Zr, so the fallback takes over.
    if (std::fabs(a.real() - 2.0) >= 9.4e-8)
        return std::fabs(b.real() / (a.real() - 2.0));
    return fallback > 0.0 ? fallback : 50.0;
}

} // namespace

// Tells whether loads are to add their noise. EnvNoiseSpectralLoad switches the record's flag off
// to get the same load without noise; small-signal mode turns noise off whatever the flag says.
bool envelope_noise_draw()
{
    const EnvelopeRecord *r = record();
    return r && r->noise_draw && !gCircuit->SmallSignalMode;
}

double envelope_noise_step()
{
    const EnvelopeRecord *r = record();
    return r ? r->h : 0.0;
}

unsigned envelope_run()
{
    const EnvelopeRecord *r = record();
    return r ? r->synthesis.run : 0;
}

// Loads all kinds and leaves the noise of the split kinds in EnvNoiseList rather than in the
// right-hand side. Whatever the right-hand side holds on entry is gathered with the first pass and
// then cleared, so it has to be empty at the call.
int EnvNoiseSpectralLoad(int load_jacobian, int full_bandwidth)
{
    CircuitData *data = gCircuit;
    EnvelopeRecord *r = static_cast<EnvelopeRecord *>(data->EnvelopeRecord);
    // The split kinds with their noise, then without: the difference is their noise.
    if (int status = load_split_kinds(0, full_bandwidth))
        return status;
    if (r)
        r->noise_draw = 0;
    // A row with 5 from the noisy pass and 3 from the quiet one keeps 5 - 3 = 2 as noise. Clearing
    // in between is needed because the second load adds to the same rows.
    gather_rhs(1.0);
    clear_rhs();
    int status = load_split_kinds(load_jacobian, full_bandwidth);
    // The flag is set again before the status is looked at, so a failed load does not leave noise
    // switched off.
    if (r)
        r->noise_draw = 1;
    if (status)
        return status;
    // This has to come before the remaining kinds load: their right-hand side would otherwise be
    // subtracted from the noise as well.
    gather_rhs(-1.0);
    return each_kind_with_instances([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
        if (!entries || !entries->SpectralLoad || is_split_kind(anchor->descriptor))
            return 0;
        return entries->SpectralLoad(anchor, load_jacobian, full_bandwidth);
    });
}

void spbLoadRHS_Noise(double S, int n1, int n2)
{
    if (n1 == 0 && n2 == 0)
        return;
    // White noise: one factor serves all frequencies, while every frequency gets its own
    // independent draw.
    double c = factor(S);
    for (int k = 0; k < frequencies(); ++k)
        node_pair(n1, n2, k, sample(c, k));
}

void spbLoadRHS_NoiseForSource(const SpectralVector *a, int n1, int n2)
{
    if (n1 == 0 && n2 == 0)
        return;
    // The real part of a[k] is the root of a density, hence the square; the imaginary part is not
    // used.
    for (int k = 0; k < frequencies(); ++k)
        node_pair(n1, n2, k, sample(factor(a[k].Re * a[k].Re), k));
}

void spbLoadRHS_NoiseWaveform(double *w, int n1, int n2, int N)
{
    if (n1 == 0 && n2 == 0)
        return;
    // The transform takes its length from the circuit, so the count is swapped for N during the
    // call and put back at once.
    int saved = gCircuit->NumTimePoints;
    gCircuit->NumTimePoints = N;
    const double *spectrum = TransformToFreq(w);
    gCircuit->NumTimePoints = saved;
    // The transform's DC entry, the mean of the samples, already has the
    // mean square of a harmonic's complex entry: it is taken real as it is.
    for (int k = 0; k < frequencies(); ++k)
        node_pair(n1, n2, k, Cx(spectrum[2 * k], k == 0 ? 0.0 : spectrum[2 * k + 1]));
}

void env_waveform_noise(const double *x, double scale, int count, int N, int n1, int n2)
{
    if ((n1 == 0 && n2 == 0) || N < 1 || count < 1)
        return;
    static std::vector<double> w;
    w.assign((size_t)N + 2, 0.0);
    // Independent samples of variance s^2 give transform entries of mean square s^2 / N, so the
    // factor N cancels and S / (2 h) remains, the same power as sample() gives. Scaling the draws
    // by x[t] makes the noise follow the waveform within the period.
    const double variance = N * scale / (2.0 * envelope_noise_step());
    double sigma = 0.0;
    for (int t = 0; t < N; ++t) {
        // Beyond count the last sigma is kept, so a single value in x describes stationary noise
        // over all N points.
        if (t < count)
            sigma = std::sqrt(variance * std::fabs(x[t]));
        w[(size_t)t] = sigma * RealNormalRV();
    }
    spbLoadRHS_NoiseWaveform(w.data(), n1, n2, N);
}

void env_junction_noise(const double *I, int count, int N, int p, int n, double Kf, double Af, double Ffe,
                        bool series, int a, double thermal)
{
    // Shot noise follows the current point by point, while flicker noise uses one density from the
    // average magnitude, Kf |I|^Af. The thermal noise of the series resistor lies between a and p,
    // not across the junction.
    env_waveform_noise(I, kEnvShotNoise, count, N, p, n);
    if (Kf != 0.0)
        EnvFlickerBurst(p, n, Kf * std::pow(AbsAvg(I), Af), Ffe, 0.0, 0.0);
    if (series)
        spbLoadRHS_Noise(thermal, a, p);
}

void env_channel_noise(const std::vector<double> &g, int d, int s, double strength,
                       std::span<const devices::SeriesNoise> series, double thermal)
{
    // g holds one value per time point and sets the transform length itself. If it is empty the
    // channel adds nothing, but the series resistors below are still loaded.
    const int N = (int)g.size();
    env_waveform_noise(g.data(), strength, N, N, d, s);
    for (const devices::SeriesNoise &r : series)
        if (r.given)
            spbLoadRHS_Noise(thermal * r.G, r.a, r.b);
}

void spbLoadRHS_NoiseSpectrum(const SpectralVector *v, int n1, int n2, const SpectralVector *H)
{
    if (n1 == 0 && n2 == 0)
        return;
    // v holds finished amplitudes, not densities: nothing is drawn here, and the DC entry goes in
    // with its imaginary part as given.
    for (int k = 0; k < frequencies(); ++k) {
        Cx x(v[k].Re, v[k].Im);
        if (H)
            x *= Cx(H[k].Re, H[k].Im);
        node_pair(n1, n2, k, x);
    }
}

void spbLoadRHS_NoiseVector(const SpectralVector *G, double T, int row1, int row2)
{
    double c0 = factor(kBoltzmann4 * T);
    for (int k = 0; k < frequencies(); ++k)
        row_pair(row1, row2, k, sample(c0 * std::sqrt(std::max(G[k].Re, 0.0)), k));
}

void spbLoadRHS_NoiseRL(double R, double L, double T, int row1, int row2)
{
    const double *omega = gCircuit->OmegaList;
    // The current noise of R and L in series has the density 4 k T Re(1 / (R + j w L)) = 4 k T /
    // (R (1 + x^2)). The 4 cancels against the one in factor(), which leaves plain k T / h. At x =
    // 1 the density is half its DC value. R must not be zero.
    for (int k = 0; k < frequencies(); ++k) {
        double x = (L / R) * omega[k];
        row_pair(row1, row2, k, sample(std::sqrt((kBoltzmann1 * T / envelope_noise_step()) / (R * (1.0 + x * x))), k));
    }
}

void EnvFlickerBurst(int n1, int n2, double Af_term, double Ef, double Ab_term, double Fb)
{
    if (Af_term == 0.0 && Ab_term == 0.0)
        return;
    const EnvelopeRecord *r = record();
    double h = envelope_noise_step(), stop = r ? r->synthesis.stop : 0.0;
    // Each entry stands for a band of frequencies. The density is integrated over the band and its
    // average is drawn as if it were white, because 1/f noise can change greatly within one band.
    for (int k = 0; k < frequencies(); ++k) {
        double lo, hi, centre;
        if (k == 0) {
            // The DC band runs from 1/stop to 1/h. With h = 1 us and stop = 1 ms that is 1 kHz to
            // 1 MHz, and for Ef = 1 the integral is Af_term ln(1000), about 6.9 Af_term. Without a
            // stop time the band is empty and DC gets no draw.
            lo = stop > 0.0 ? 1.0 / stop : 1.0 / h;
            hi = 1.0 / h;
            centre = 0.0;
        } else {
            centre = std::fabs(gCircuit->OmegaList[k]) / kTwoPi;
            lo = centre - 1.0 / (2.0 * h);
            hi = centre + 1.0 / (2.0 * h);
            // A band reaching down to DC is taken from the DC band's lower
            // edge, where 1/f noise stays finite.
            if (lo <= 0.0)
                lo = stop > 0.0 ? std::min(1.0 / stop, hi / 2.0) : hi / 2.0;
        }
        double band = hi - lo;
        // Burst noise; a zero corner (no Lorentzian to integrate) adds none.
        double burst = 0.0;
        // The Lorentzian integrates to a difference of arctangents. Far above the corner both are
        // close to pi/2 and their difference would lose its digits, so the density at the centre
        // times the bandwidth is used instead.
        if (Ab_term != 0.0 && Fb > 0.0)
            burst = lo / Fb > 1e4 ? Ab_term * band / (1.0 + (centre / Fb) * (centre / Fb))
                                  : Ab_term * Fb * (std::atan(hi / Fb) - std::atan(lo / Fb));
        double flicker = 0.0;
        if (Af_term != 0.0) {
            // The power-law integral divides by Ef - 1, so Ef = 1 needs the logarithm. In a
            // relatively narrow band the two powers nearly cancel, and the centre density is used.
            // Otherwise the closed form holds: Ef = 2 from 1 to 2 Hz gives 0.5 Af_term.
            if (Ef == 1.0)
                flicker = Af_term * std::log(hi / lo);
            else if (centre / band > 1e4)
                flicker = Af_term * band / std::pow(centre, Ef);
            else
                flicker = Af_term * (-1.0 / (Ef - 1.0)) * (std::pow(hi, -(Ef - 1.0)) - std::pow(lo, -(Ef - 1.0)));
        }
        if (band > 0.0)
            node_pair(n1, n2, k, sample(factor((burst + flicker) / band), k));
    }
}

void ComputeTwoPortEnvNoiseData(TwoPortEnvNoise *rec, const char *instance,
                                const std::function<TwoPortNoiseData(double hertz)> &at,
                                const TwoPortNoiseData &fixed, int full)
{
    int count = gCircuit ? gCircuit->NumFreqs : 0;
    rec->P.assign((size_t)count, 0.0);
    rec->Q.assign((size_t)count, 0.0);
    rec->K.resize((size_t)count, Cx(0.0, 0.0));
    for (int i = 0; i < count; ++i) {
        double omega = gCircuit->OmegaList[i];
        TwoPortNoiseData d = fixed;
        if (at) {
            // The callback is given a positive frequency. At DC it gets w = 0.25 / h instead of
            // zero, about 39.8 kHz for h = 1 us.
            double w = std::fabs(omega);
            if (w == 0.0)
                w = 0.25 / envelope_noise_step();
            d = at(w / kTwoPi);
        } else if (i > 0) {
            // Fixed data does not vary with frequency, so entry 0 is worked out once and copied.
            rec->P[(size_t)i] = rec->P[0];
            rec->Q[(size_t)i] = rec->Q[0];
            rec->K[(size_t)i] = rec->K[0];
            continue;
        }
        double F = std::pow(10.0, d.NFmin / 10.0);
        // Without the full set the noise figure alone becomes one source of density k T (F - 1),
        // since the loads multiply P^2 by 4 k T. F = 2, about 3 dB, gives P = -0.5.
        if (!full) {
            rec->P[(size_t)i] = -std::sqrt(std::max(F - 1.0, 0.0)) / 2.0;
            rec->Q[(size_t)i] = 0.0;
            continue;
        }
        // The callback saw |w|, and a real network has conjugate reflection at negative frequency.
        Cx s = at && omega < 0.0 ? std::conj(d.Sopt) : d.Sopt;
        Cx y_opt = (1.0 - s) / (1.0 + s) / d.Zref;
        // Splits the current noise into a part correlated with the voltage noise through Y_cor =
        // g_cor + j b_cor and an independent rest of conductance g Rn. F = 2, Rn = 25 and y_opt =
        // 0.02 give g_cor = 0 and g = 0.0004, so P = -5, Q = 0.1 and K = 0.
        double g_cor = (F - 1.0) / (2.0 * d.Rn) - y_opt.real(), b_cor = -y_opt.imag();
        double g = y_opt.real() * y_opt.real() - g_cor * g_cor, Rn = d.Rn;
        // g turns negative when F - 1 exceeds 4 Rn Re(y_opt), which no physical two-port can show.
        // Such data is reported and clamped, and the run goes on. Rn = 0 also lands here, because
        // the division above is then not finite.
        if (Rn < 0.0 || g < 0.0 || !std::isfinite(g)) {
            PrintErrorMessages(kLevelWarning, nullptr, "    Unrealizable noise data in `%s'.\n", instance);
            Rn = std::max(Rn, 0.0);
            g = std::isfinite(g) ? std::max(g, 0.0) : 0.0;
        }
        rec->P[(size_t)i] = -std::sqrt(Rn);
        rec->Q[(size_t)i] = std::sqrt(g) * std::sqrt(Rn);
        rec->K[(size_t)i] = std::sqrt(Rn) * Cx(std::isfinite(g_cor) ? g_cor : 0.0, b_cor);
    }
}

namespace {

// The two samples of frequency k of a two-port at temperature T.
void two_port_samples(double T, int k, Cx *s1, Cx *s2)
{
    double c = factor(kBoltzmann4 * T);
    *s1 = sample(c, k);
    *s2 = sample(c, k);
}

Cx two_port_current(const TwoPortEnvNoise *rec, int k, Cx s1, Cx s2)
{
    // s1 is the draw that also drives the voltage source through P, so K s1 is the correlated
    // current and Q s2 the independent one. Callers must pass the same s1 they used for the
    // voltage.
    return rec->K[(size_t)k] * s1 + rec->Q[(size_t)k] * s2;
}

} // namespace

void LoadEnvNoiseForTwoPort(const SpectralVector *X1, const SpectralVector *X2, const TwoPortEnvNoise *rec, double T,
                            const int rows[2], int n1, int n2)
{
    // The record may hold fewer frequencies than the circuit, so both counts bound the loop.
    for (int k = 0; k < frequencies() && k < (int)rec->P.size(); ++k) {
        Cx s1, s2;
        two_port_samples(T, k, &s1, &s2);
        Cx e = rec->P[(size_t)k] * s1;
        // One noise voltage enters two rows through the transfer spectra X1 and X2, which keeps
        // the two contributions fully correlated.
        put(rows[0], k, Cx(X1[k].Re, X1[k].Im) * e, -1.0);
        put(rows[1], k, Cx(X2[k].Re, X2[k].Im) * e, -1.0);
        if (n1 || n2)
            node_pair(n1, n2, k, two_port_current(rec, k, s1, s2));
    }
}

void LoadEnvNoiseForNTPort(const TwoPortEnvNoise *rec, int row_v, int n1, int n2)
{
    for (int k = 0; k < frequencies() && k < (int)rec->P.size(); ++k) {
        Cx s1, s2;
        // Noise figures are defined against a 290 K source, so this load takes no temperature of
        // its own.
        two_port_samples(290.0, k, &s1, &s2);
        put(row_v, k, rec->P[(size_t)k] * s1, -1.0);
        if (n1 || n2)
            node_pair(n1, n2, k, two_port_current(rec, k, s1, s2));
    }
}

void GetEnvNoiseForTwoPort(SpectralVector *out1, SpectralVector *out2, const TwoPortEnvNoise *rec, double T, int full)
{
    // Hands the voltage and current samples to the caller instead of loading them. Entries past
    // the shorter of the two counts are left untouched.
    for (int k = 0; k < frequencies() && k < (int)rec->P.size(); ++k) {
        Cx s1, s2;
        two_port_samples(T, k, &s1, &s2);
        Cx e = rec->P[(size_t)k] * s1, t = full ? two_port_current(rec, k, s1, s2) : Cx(0.0, 0.0);
        out1[k] = {e.real(), e.imag()};
        out2[k] = {t.real(), t.imag()};
    }
}

namespace {

// The draws of an N-port's correlated noise: per analysis frequency k N
// unit complex draws z, then draw(M, z, y, k) with the N x N work matrix M
// and N values y of scratch (nothing when the work space cannot be had).
template <typename Draw> void each_frequency_draw(int N, Draw draw)
{
    if (N <= 0)
        return;
    Cx *M = work_matrix((size_t)N * (size_t)(N + 3));
    if (!M)
        return;
    // One block serves all three: for N = 2 the matrix takes entries 0 to 3, z starts at 4 and y
    // at 6.
    Cx *z = M + (size_t)N * N, *y = z + N;
    for (int k = 0; k < frequencies(); ++k) {
        for (int j = 0; j < N; ++j)
            z[j] = normal_pair();
        draw(M, z, y, k);
    }
}

} // namespace

void LoadEnvNoiseForYZ_Port(const EnvNoiseEntry &Y, int N, double T, const int *nodes, int paired)
{
    // The matrix below is Y + Y^H, twice the real part for one port, so 2 k T here gives the usual
    // 4 k T G. The lower triangle is enough, as the factorisation reads nothing above the
    // diagonal.
    const double e = factor(2.0 * kBoltzmann1 * T);
    each_frequency_draw(N, [&](Cx *M, const Cx *z, Cx *y, int k) {
        for (int j = 0; j < N; ++j)
            for (int c = 0; c <= j; ++c)
                M[j * N + c] = Y(j, c, k) + std::conj(Y(c, j, k));
        cholesky(M, N);
        lower_product(M, z, y, N);
        for (int m = 0; m < N; ++m) {
            Cx v = dc_rule(y[m] * e, k);
            // Paired, nodes holds 2 N entries and each current has its own return node; otherwise
            // it holds N entries and the return is ground.
            if (paired) {
                put(nodes[2 * m], k, v, 1.0);
                put(nodes[2 * m + 1], k, v, -1.0);
            } else {
                put(nodes[m], k, v, 1.0);
            }
        }
    });
}

namespace {

// The port waves of correlation M (N x N, overwritten by its Cholesky
// factor) from the unit draws z at frequency k: each port's wave voltage
// 2 sqrt(Zr) b, times e, subtracted from its row.
void draw_port_waves(Cx *M, const Cx *z, Cx *y, int N, const double *Zr, double e, int k, const int *rows)
{
    // The order is fixed: the product needs the factor that cholesky leaves in M.
    cholesky(M, N);
    lower_product(M, z, y, N);
    for (int m = 0; m < N; ++m)
        put(rows[m], k, dc_rule(y[m] * (2.0 * std::sqrt(Zr[m]) * e), k), -1.0);
}

} // namespace

void LoadEnvNoiseForS_Port(const EnvNoiseEntry &A, const EnvNoiseEntry &B, int N, double T, const int *rows)
{
    std::vector<double> Zr((size_t)std::max(N, 0));
    std::vector<Cx> S((size_t)std::max(N, 0) * (size_t)std::max(N, 0));
    const double e = factor(kBoltzmann1 * T);
    // Not positive, so a first port that reveals no resistance gets 50 ohms. Living outside the
    // draw, it then carries the last resistance found on to later ports and frequencies.
    double fallback = -50.0;
    each_frequency_draw(N, [&](Cx *M, const Cx *z, Cx *y, int k) {
        for (int n = 0; n < N; ++n)
            fallback = Zr[(size_t)n] = reference_resistance(A(n, n, k), B(n, n, k), fallback);
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c) {
                Cx s = (r == c ? 1.0 : 0.0) - A(r, c, k);
                // Refers S to unequal port resistances as power waves: from a 200 ohm column port
                // to a 50 ohm row port the entry is doubled.
                if (r != c && Zr[(size_t)r] != Zr[(size_t)c] && Zr[(size_t)r] != 0.0)
                    s *= std::sqrt(Zr[(size_t)c] / Zr[(size_t)r]);
                S[(size_t)(r * N + c)] = s;
            }
        for (int r = 0; r < N; ++r)
            for (int j = 0; j < N; ++j) {
                // The thermal wave noise of a passive network is what S S^H lacks to the identity.
                // A matched port gives 1, and with k T and 2 sqrt(Zr) a voltage density of 4 k T
                // Zr; a lossless port gives 0 and no noise.
                Cx sum = r == j ? 1.0 : 0.0;
                for (int l = 0; l < N; ++l)
                    sum -= S[(size_t)(j * N + l)] * std::conj(S[(size_t)(r * N + l)]);
                M[r * N + j] = sum;
            }
        draw_port_waves(M, z, y, N, Zr.data(), e, k, rows);
    });
}

void LoadEnvNoiseForWaves(const std::complex<double> *C, int N, const double *Zr, const int *rows)
{
    // C already carries the density, so the factor adds just the step. It is copied for each
    // frequency because the factorisation overwrites M.
    const double e = factor(1.0);
    each_frequency_draw(N, [&](Cx *M, const Cx *z, Cx *y, int k) {
        std::copy(C, C + (size_t)N * N, M);
        draw_port_waves(M, z, y, N, Zr, e, k, rows);
    });
}

double FilterMPole(double x, double dt, int n, double *y, const double *tau, const double *K)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        // One backward Euler step of tau y' + y = K x per pole. With tau = dt, K x = 1 and y = 0
        // the state moves to 0.5; with tau = 0 it goes straight to K x. A zero dt leaves the
        // states alone and returns their sum.
        if (dt != 0.0)
            y[i] += (K[i] * x - y[i]) / (1.0 + tau[i] / dt);
        sum += y[i];
    }
    return sum;
}

double env_pair_stationary(const double *Sa, const std::complex<double> *Cab)
{
    // The smallest frequency-independent density of b for which |Cab|^2 / Su stays within Sa
    // wherever Sa is positive. env_correlated_pair relies on this to keep its residual from going
    // negative.
    double Su = 0.0;
    for (int k = 0; k < frequencies(); ++k)
        if (Sa[k] > 0.0)
            Su = std::max(Su, std::norm(Cab[k]) / Sa[k]);
    return Su;
}

void env_correlated_pair(const double *Sa, const std::complex<double> *Cab, double Su, int a1, int a2, int b1,
                         int b2)
{
    const double c = factor(Su);
    for (int k = 0; k < frequencies(); ++k) {
        Cx u = 0.0, a = 0.0;
        double residual = Sa[k];
        if (Su > 0.0) {
            u = sample(c, k);
            node_pair(b1, b2, k, u);
            // Scaling u by Cab / Su gives a the wanted cross-correlation and uses up |Cab|^2 / Su
            // of its density. Sa = 4, Cab = 2 and Su = 4 give coupling 0.5, a correlated part of 1
            // and a residual of 3.
            Cx coupling = Cab[k] / Su;
            a = (k == 0 ? Cx(coupling.real(), 0.0) : coupling) * u;
            residual -= std::norm(Cab[k]) / Su;
        }
        // The rest of Sa comes from a draw independent of u. With Su = 0 it is the whole of Sa and
        // b gets nothing; a residual that rounding pushes to zero or below adds none.
        if (residual > 0.0)
            a += sample(factor(residual), k);
        if (a != 0.0)
            node_pair(a1, a2, k, a);
    }
}
