// "Amplifier": a behavioural two-port of system-level design. Its linear part
// is a 2 x 2 scattering matrix on two reference impedances, written as wave
// equations on the branch currents iIn and iOut; its gain compression acts on
// the incident wave at the input through an odd polynomial (and a quadrature
// polynomial for AM-to-PM) clipped beyond its saturation points, and drives
// the forward transmission only.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "devices/network/behavioural_block.h"
#include "tran/arbconv.h"
#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/fm_noise.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_kind.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "tran/tran.h"
#include "utils/units.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;

constexpr double kDbPerNeper = 8.685889638065037; // 20/ln 10

struct AmpTransient;

struct AmpInstance {
    GainCompression compression;
    BlockNoise noise;
    cplx zref{50, 0};
    bool s12_given = false, s21_given = false;
    // Port 0 the input, 1 the output: S[0][0] is S11, S[0][1] S12, S[1][0]
    // S21 (loaded through the compression) and S[1][1] S22.
    WavePorts<2> ports;
    // dP/da1 and dQ/da1 at the input wave op_a1 of the DC solution, which
    // the AC load linearises at.
    double op_a1 = 0, op_dP = 0, op_dQ = 0;
    bool op_valid = false;
    cplx s21_copy;
    // The input wave's samples over the period at the last large-signal
    // load: the state the small-signal mixer loads linearise at.
    std::vector<double> large_signal_wave;
    ConvControlParms *convolution = nullptr;
    std::unique_ptr<AmpTransient> transient;

    ~AmpInstance();
    // The gain the compression is made for: S21 (kept, which the loads
    // divide by) and its magnitude, never 0.
    double compression_gain()
    {
        s21_copy = ports.S[1][0];
        return std::abs(ports.S[1][0]) > 0 ? std::abs(ports.S[1][0]) : 1e-20;
    }
    // The forward coupling runs through the compression of the input wave,
    // which mixes every harmonic with every other.
    std::array<SparseElement *, 2> full_blocks() const { return {ports.bn[1][0], ports.bb[1][0]}; }

    // The card's values the blocks share (see read_block_card).
    bool read_shared(const DeviceParamView &p, char **error);
    static void warn_unsupported(const char *name, const char *path);

    // The transient's own parts (see set_up_block_transients).
    int response_count() const { return 8; }
    void start_transient(AmpTransient *t, std::vector<Waveform *> responses, Tran2Data *tran);
    bool skips_response(int r) const;
    PortResponseList<3> port_responses() const;
    void load_transient(AmpTransient *t, const double *x, double *rhs, double *scale, bool jacobian) const;
    void accept_transient_point(AmpTransient *t, const Tran2Data *tran) const;
};

} // namespace

namespace {

struct AmpTransient {
    Waveform *responses[8] = {};
    Waveform *inputs[8] = {}; // the history each response is convolved with (not owned except P, Q)
    double history[8] = {}, weight[8] = {};
    Waveform *compressed = nullptr, *quadrature = nullptr;

    bool running() const { return compressed != nullptr; }
    ~AmpTransient()
    {
        for (Waveform *w : responses)
            waveform_close(w);
        waveform_close(compressed);
        waveform_close(quadrature);
    }
};

} // namespace

AmpInstance::~AmpInstance() { FreeConvControlParms(&convolution); }

namespace {

// Attribute words of the amplifier's parameters.
constexpr int kSettableReadable = kParamSettable | kParamReadable;
constexpr int kChangeable = kParamSettable | kParamModifiable | kParamReadable;
constexpr int kChangeableDC = kChangeable | kParamAffectsDC;

ParamDef SysAmpParams[] = {
    {0, "Gain", 0, "Small signal gain term in dB", kChangeableDC, gDecibels, kTypeReal},
    {2, "GainCompPower", 0, "Input or output power in dBm at `GainComp' dB gain compression", kChangeableDC,
     gDecibelMilliwatts, kTypeReal},
    {3, "GainComp", 0, "Gain compression at `GainCompPower' power", kChangeableDC, nullptr, kTypeReal},
    {4, "SOI", 0, "Input or output second order intercept point in dBm", kChangeableDC, gDecibelMilliwatts, kTypeReal},
    {5, "TOI", 0, "Input or output third order intercept point in dBm", kChangeableDC, gDecibelMilliwatts, kTypeReal},
    {6, "Psat", 0, "Power Saturation Point in dBm", kChangeableDC, gDecibelMilliwatts, kTypeReal},
    {7, "GainCompSat", 0, "Gain compression at `Psat' in dB", kChangeableDC, gDecibels, kTypeReal},
    {8, "AM2PM", 0, "Amplitude Modulation to Phase Modulation in degrees/dB", kChangeableDC, nullptr, kTypeReal},
    {9, "PAM2PM", 0, "Power Level at AM2PM in dBm", kChangeableDC, gDecibelMilliwatts, kTypeReal},
    {10, "S11", 0, "Forward Reflection Coefficient", kChangeableDC, nullptr, kTypeComplex},
    {11, "S22", 0, "Reverse Reflection Coefficient", kChangeableDC, nullptr, kTypeComplex},
    {13, "S12", 0, "Reverse Transmission Coefficient", kChangeableDC, nullptr, kTypeComplex},
    {12, "S21", 0, "Forward Transmission Coefficient", kChangeableDC, nullptr, kTypeComplex},
    {14, "ReferToInput", 0, "Power Levels refer to 1=INPUT or 0=OUTPUT", kSettableReadable, nullptr, kTypeBoolean},
    {22, "GainCompFreq", 0, "Frequency at which Gain Compression is specified", kChangeableDC, gHertz, kTypeReal},
    {15, "Zref", 0, "Reference Impedance for Scattering Parameters", kChangeableDC, gOhms, kTypeComplex},
    {16, "NF", 0, "Noise Figure in dB", kChangeableDC, nullptr, kTypeReal},
    {17, "NFmin", 0, "Minimum Noise Figure at Sopt in dB", kChangeableDC, nullptr, kTypeReal},
    {18, "Rn", 0, "Equivalent Noise Resistance", kChangeableDC, gOhms, kTypeReal},
    {19, "Sopt", 0, "Optimum Source Reflection for Minimum Noise Figure", kChangeableDC, nullptr, kTypeComplex},
    {20, "Z1", 0, "Reference Impedance for Port1", kChangeableDC, gOhms, kTypeComplex},
    {21, "Z2", 0, "Reference Impedance for Port2", kChangeableDC, gOhms, kTypeComplex},
    {24, "ImpNoncausalLength", 0, "Filter order of transient impulse response calculation", kParamSettable, nullptr,
     kTypeInteger},
    {31, "ImpMode", 0, "Convolution mode", kParamSettable, nullptr, kTypeInteger},
    {25, "ImpMaxFreq", 0, "Maximum frequency for transient impulse response calculation", kChangeable, nullptr, kTypeReal},
    {26, "ImpDeltaFreq", 0, "Sample spacing in frequency", kParamSettable, gHertz, kTypeReal},
    {27, "ImpMaxPts", 0, "maximum allowed impulse response order", kParamSettable, nullptr, kTypeInteger},
    {28, "ImpWindow", 0, "Smoothing Window", kParamSettable, nullptr, kTypeInteger},
    {29, "ImpRelTrunc", 0, "Relative impulse Response truncation factor", kParamSettable, nullptr, kTypeReal},
    {30, "ImpAbsTrunc", 0, "Absolute impulse Response truncation factor", kParamSettable, nullptr, kTypeReal},
    {32, "GainCompType", 0, "Nonlinear Gain Compression Type: 0=polynomial, 1=file based", kParamSettable, nullptr,
     kTypeInteger},
    {33, "GainCompFile", 0, "Nonlinear Gain Compression File", kParamSettable, nullptr, kTypeInstance},
    {34, "Sall", 0, "SYM array pointer to all S parameters", kChangeableDC, nullptr, kTypeComplex},
    {35, "ClipDataFile", 0, "Clip Data File: 0=no, 1=yes", kParamSettable, nullptr, kTypeInteger},
};
const char *SysAmpTerminalNames[] = {"input", "output"};

bool load_s_params(AmpInstance *a, const ip_pvalue *value)
{
    if (!value || value->ndims != 1 || !value->dims || value->dims[0] != 4 ||
        (value->type != SYM_INTEGER && value->type != SYM_REAL && value->type != SYM_COMPLEX))
        return false;
    cplx *targets[4] = {&a->ports.S[0][0], &a->ports.S[0][1], &a->ports.S[1][0], &a->ports.S[1][1]};
    for (int i = 0; i < 4; ++i) {
        if (value->type == SYM_INTEGER)
            *targets[i] = static_cast<const int *>(value->value.array)[i];
        else if (value->type == SYM_REAL)
            *targets[i] = static_cast<const double *>(value->value.array)[i];
        else
            *targets[i] = {static_cast<const double *>(value->value.array)[2 * i],
                           static_cast<const double *>(value->value.array)[2 * i + 1]};
    }
    return true;
}

constexpr NoiseIds kAmplifierNoiseIds = {16, 17, 18, 19};

// One value of the amplifier's own; false for an id it does not take.
bool take_amplifier_value(AmpInstance *a, InstKnot *, const DeviceParamView &p, char **error)
{
    double x;
    cplx z;
    const bool real_ok = p.value && p.value->ndims == 0 && read_real(p.value, &x);
    const bool complex_ok = p.value && p.value->ndims == 0 && read_complex(p.value, &z);
    switch (p.id) {
    case 0:
        if (!real_ok) {
            set_error(error, kExpectedNumber, p.name);
            break;
        }
        if (a->s21_given)
            set_error_text(error, "Both `S21' and `Gain' cannot be specified.");
        a->ports.S[1][0] = db_gain(x);
        a->s21_given = true;
        break;
    case 12:
        if (!complex_ok) {
            set_error(error, kExpectedNumber, p.name);
            break;
        }
        if (a->s21_given)
            set_error_text(error, "Both `S21' and `Gain' cannot be specified.");
        a->ports.S[1][0] = z;
        a->s21_given = true;
        break;
    case 10:
        if (complex_ok)
            a->ports.S[0][0] = z;
        else
            set_error(error, kExpectedComplex, p.name);
        break;
    case 11:
    case 13:
        if (p.id == 13)
            a->s12_given = true;
        if (complex_ok)
            (p.id == 11 ? a->ports.S[1][1] : a->ports.S[0][1]) = z;
        else
            set_error(error, kExpectedNumber, p.name);
        break;
    case 15:
    case 20:
    case 21:
        if (!complex_ok) {
            set_error(error, kExpectedNumber, p.name);
            break;
        }
        if (p.id == 15)
            a->zref = a->ports.Z[0] = a->ports.Z[1] = z;
        else
            (p.id == 20 ? a->ports.Z[0] : a->ports.Z[1]) = z;
        break;
    case 34:
        if (!load_s_params(a, p.value)) {
            set_error(error, p.value && netdev::numeric_value(p.value) ? kImproperDimension : kExpectedComplex,
                      p.name);
            break;
        }
        a->s21_given = a->s12_given = true;
        break;
    default:
        if (int id = convolution_param_id(p.id)) {
            if (const char *message = ParseConvControlParms(&a->convolution, id, p.value))
                set_error(error, message, p.name);
            break;
        }
        return false;
    }
    return true;
}

bool AmpInstance::read_shared(const DeviceParamView &p, char **error)
{
    return read_compression_param(&compression, kAmplifierCompression, p, error) ||
           read_noise_param(&noise, kAmplifierNoiseIds, p, error);
}

void AmpInstance::warn_unsupported(const char *name, const char *path)
{
    PrintErrorMessages(kLevelWarning, nullptr, "    Parameter `%s' for system amplifier `%s' is not supported.", name,
                       path);
}

int CreateAmpInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   System simulator Amplifier `%s' is shorted.\n\n"))
        return 0;
    AmpInstance *a = read_block_card<AmpInstance, take_amplifier_value>(instance, count, params, error);
    read_compression_file(instance_path(instance), &a->compression, kAmplifierCompression, error);
    if (!a->s21_given && !*error)
        set_error_text(error, "Either `gain' or `s21' must be specified.");
    return 0;
}

// Whether the (input, output) coupling is loaded: only with S12. The
// forward pair (output, input) is loaded through the compression.
bool pair_used(const AmpInstance *a, int k, int j) { return !(k == 0 && j == 1) || a->s12_given; }
// The pairs the AC and harmonic-balance loads take as they stand: all but
// the forward one.
bool linear_pair(const AmpInstance *a, int k, int j) { return !(k == 1 && j == 0) && pair_used(a, k, j); }

int SetUpSysAmps(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        static const char *const kSuffix[2] = {"iIn", "iOut"};
        for (int k = 0; k < 2; ++k) {
            a->ports.nodes[k] = node_of(instance, k);
            std::string name = std::string(instance_path(instance)) + "." + kSuffix[k];
            a->ports.branches[k] = bind_branch(a->ports.branches[k], name.c_str());
            describe_topology(a->ports.nodes[k], 0, 1);
        }
        take_port_elements(&a->ports, matrix, [&](int k, int j) { return pair_used(a, k, j) || (k == 1 && j == 0); });
    });
    return 0;
}

// The instance's record with its polynomial made where it is marked.
constexpr auto prepared = prepared_block<AmpInstance, kAmplifierCompression>;

// S21 divided by the magnitude it had when the polynomial was made, which
// already carries it.
cplx normalised_s21(const AmpInstance *a)
{
    if (a->compression.spec == 0)
        return a->ports.S[1][0];
    const double m = std::abs(a->s21_copy);
    return m > 0 ? a->ports.S[1][0] / m : cplx(1.0, 0.0);
}

// The real wave equations; with compression the forward term goes through P.
int load_real(ModelKnot *first, const double *x, double *rhs, double *scale, bool jacobian, bool linear_forward)
{
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = prepared(instance);
        // The forward pair is linear only in the piecewise-linear load.
        load_ports_dc(a->ports, x, rhs, scale, jacobian,
                      [&](int k, int j) { return k == 1 && j == 0 ? linear_forward : pair_used(a, k, j); });
        if (linear_forward)
            return;
        const double a1 = a->ports.real_wave(x, 0), s = normalised_s21(a).real();
        double P = 0, dP = 0, Q, dQ;
        EvaluateSysAmplifier(a1, &P, &dP, &Q, &dQ, &a->compression.poly, jacobian ? 3 : 1);
        const double R1 = a->ports.Z[0].real(), root = 2 * std::sqrt(R1);
        rhs[a->ports.branches[1]] += s * P;
        scale[a->ports.branches[1]] += std::fabs(s * P);
        if (jacobian) {
            add_real(a->ports.bb[1][0], -s * dP * R1 / root);
            add_real(a->ports.bn[1][0], -s * dP / root);
        }
    });
    return 0;
}

// The compression slopes at the DC solution's input wave.
void operating_point(AmpInstance *a, const double *x)
{
    double P, Q;
    a->op_a1 = a->ports.real_wave(x, 0);
    EvaluateSysAmplifier(a->op_a1, &P, &a->op_dP, &Q, &a->op_dQ, &a->compression.poly, 3);
    a->op_valid = true;
}

int AC_LoadSysAmps(ModelKnot *first)
{
    const double *x = device_dc_solution();
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = prepared(instance);
        load_ports_ac(a->ports, [&](int k, int j) { return linear_pair(a, k, j); });
        cplx forward = a->ports.S[1][0];
        if (a->compression.poly.quadrature_order > 0 && x) {
            // AM-to-PM at the operating point: dQ 90 degrees ahead of S21.
            // The slopes are those of the operating point unless the DC
            // solution moved since it was taken.
            if (!a->op_valid || a->op_a1 != a->ports.real_wave(x, 0))
                operating_point(a, x);
            const double theta = std::abs(a->ports.S[1][0]) > 0 ? std::arg(a->ports.S[1][0]) : 0.0;
            forward += a->op_dQ * std::polar(1.0, theta + 1.5707963267948966);
        }
        const double root = 2 * a->ports.sqrt_r(0);
        const cplx via_current = -forward * a->ports.Z[0] / root, via_voltage = -forward / root;
        add_complex(a->ports.bb[1][0], via_current.real(), via_current.imag());
        add_complex(a->ports.bn[1][0], via_voltage.real(), via_voltage.imag());
    });
    return 0;
}

// ---- Harmonic balance ---------------------------------------------------------


// The spectra of the forward term: the input wave's weights W_V, W_I on V1
// and I1, S21n and j S21n (real parts at DC).
struct ForwardSpectra {
    SpectralVector *wv, *wi, *forward, *ahead;
};
ForwardSpectra forward_spectra(const AmpInstance *a)
{
    const double root = 2 * a->ports.sqrt_r(0);
    const cplx s21n = normalised_s21(a), quadrature = cplx(0.0, 1.0) * s21n;
    ForwardSpectra f{spectral_scratch(2), spectral_scratch(3), spectral_scratch(4), spectral_scratch(5)};
    wave_coefficient_spectrum(1.0 / root, 1.0 / root, f.wv);
    wave_coefficient_spectrum(a->ports.Z[0].real() / root, a->ports.Z[0] / root, f.wi);
    wave_coefficient_spectrum(s21n.real(), s21n, f.forward);
    wave_coefficient_spectrum(quadrature.real(), quadrature, f.ahead);
    return f;
}

// The forward coupling's blocks from the negated slopes dP and dQ: into
// (iOut, input) with W_V and (iOut, iIn) with W_I, through S21n and (with a
// quadrature part) j S21n.
void load_forward_blocks(const AmpInstance *a, const ForwardSpectra &f, const double *dP, const double *dQ,
                         BlockLoad load)
{
    const DerivativeColumn columns[] = {{a->ports.bn[1][0], f.wv}, {a->ports.bb[1][0], f.wi}};
    load_derivative_blocks(dP, f.forward, columns, 11, load);
    if (a->compression.poly.quadrature_order > 0)
        load_derivative_blocks(dQ, f.ahead, columns, 11, load);
}

// The large-signal wave equations: the linear pairs as spectra of their
// constant coefficients (real parts at DC, as the DC load takes them); the
// forward term S21n P(a1) + j S21n Q(a1) with the input wave a1 = W_V V1 +
// W_I I1 formed per frequency, P and Q evaluated on its time samples.
int SpectralLoadAmplifiers(ModelKnot *first, int load, int full)
{
    CircuitData *c = gCircuit;
    const int frequencies = c->NumFreqs, samples = c->NumTimePoints;
    SpectralVector **solution = c->SolutionSpectrumList;
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = prepared(instance);
        load_ports_spectra(a->ports, load != 0, true, [&](int k, int j) { return linear_pair(a, k, j); });
        const ForwardSpectra spectra = forward_spectra(a);
        SpectralVector *wv = spectra.wv, *wi = spectra.wi, *forward = spectra.forward, *ahead = spectra.ahead,
                       *wave = spectral_scratch(6);
        const SpectralVector *V1 = solution && a->ports.nodes[0] > 0 ? solution[a->ports.nodes[0]] : nullptr;
        const SpectralVector *I1 = solution ? solution[a->ports.branches[0]] : nullptr;
        // The envelope noise at the input, on Zref.
        const SpectralVector *noise = port_envelope_noise(instance, &a->noise, a->zref, a->ports, 0);
        for (int f = 0; f < frequencies; ++f) {
            cplx v = V1 ? cplx(V1[f].Re, V1[f].Im) : 0.0, i = I1 ? cplx(I1[f].Re, I1[f].Im) : 0.0;
            const cplx e = noise ? cplx(noise[f].Re, noise[f].Im) : 0.0;
            // Two-port noise: e_V in series with the input voltage; the
            // noise figure alone: a noise wave added to the input wave.
            if (a->noise.two_port)
                v += e;
            cplx x = cplx(wv[f].Re, wv[f].Im) * v + cplx(wi[f].Re, wi[f].Im) * i;
            if (!a->noise.two_port)
                x += e;
            wave[f] = {x.real(), x.imag()};
        }
        double *x = spectral_work(7), *P = spectral_work(8), *Q = spectral_work(9), *dP = spectral_work(10),
               *dQ = spectral_work(12);
        TransformToTime(reinterpret_cast<const double *>(wave), x);
        a->large_signal_wave.assign(x, x + samples);
        for (int t = 0; t < samples; ++t) {
            double p = 0, dp = 0, q = 0, dq = 0;
            EvaluateSysAmplifier(x[t], &p, &dp, &q, &dq, &a->compression.poly, load ? 3 : 1);
            P[t] = p;
            Q[t] = q;
            dP[t] = -dp;
            dQ[t] = -dq;
        }
        // The compressed wave leaves through S21n into the output branch
        // equation, the quadrature one through j S21n.
        spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(P)), 0, a->ports.branches[1], forward, 0);
        if (a->compression.poly.quadrature_order > 0)
            spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(Q)), 0, a->ports.branches[1], ahead, 0);
        if (load)
            load_forward_blocks(a, spectra, dP, dQ, {false, full});
    });
    return 0;
}

// The small-signal mixer system: the linear pairs at each sideband's own
// frequency and the forward coupling through P' and Q' of the input wave of
// the last large-signal load, converting between the sidebands.
int SSSpectralLoadAmplifiers(ModelKnot *first)
{
    const int samples = gCircuit->NumTimePoints;
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = prepared(instance);
        load_ports_spectra(a->ports, true, false, [&](int k, int j) { return linear_pair(a, k, j); });
        const ForwardSpectra spectra = forward_spectra(a);
        double *dP = spectral_work(10), *dQ = spectral_work(12);
        for (int t = 0; t < samples; ++t) {
            const double x = (size_t)t < a->large_signal_wave.size() ? a->large_signal_wave[(size_t)t] : 0.0;
            double p, dp = 0, q, dq = 0;
            EvaluateSysAmplifier(x, &p, &dp, &q, &dq, &a->compression.poly, 2);
            dP[t] = -dp;
            dQ[t] = -dq;
        }
        load_forward_blocks(a, spectra, dP, dQ, {true, 0});
    });
    return 0;
}

int SysAmpLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (!a->noise.noisy())
            return;
        const char *path = instance_path(instance);
        cplx N[2][2];
        block_noise_waves(path, "Amplifier", a->noise, a->zref.real(), a->ports.S[0][0], a->ports.S[1][0], true, N);
        add_row_noise(transfer, correlation, count, path, "Amplifier", a->ports.branches, N);
    });
    return 0;
}

// The same noise waves at every small-signal sideband, each through that
// sideband's transfers from the two branch equations; a sideband below zero
// takes the conjugated S11 and S21.
int SysAmpSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (a->noise.noisy())
            add_sideband_row_noise(adjoint, correlation, count, instance_path(instance), "Amplifier",
                                   a->ports.branches, a->noise, a->zref.real(), a->ports.S[0][0], a->ports.S[1][0]);
    });
    return 0;
}

// ---- Transient ---------------------------------------------------------------

// The eight responses at a frequency in hertz: BN(in,in), BN(in,out), S21n,
// BN(out,out), VN(in,in), VN(in,out), j·S21n, VN(out,out).
int AmpInstResp(double frequency, cplx *out, void *context, int)
{
    AmpInstance *a = record_of<AmpInstance>(static_cast<InstKnot *>(context));
    if (!out)
        return 0;
    (void)frequency;
    cplx VN, BN;
    const int pairs[3][2] = {{0, 0}, {0, 1}, {1, 1}};
    const int slots[3][2] = {{4, 0}, {5, 1}, {7, 3}};
    for (int p = 0; p < 3; ++p) {
        a->ports.coefficients(pairs[p][0], pairs[p][1], false, &VN, &BN);
        out[slots[p][0]] = VN;
        out[slots[p][1]] = BN;
    }
    out[2] = normalised_s21(a);
    out[6] = cplx(0.0, 1.0) * normalised_s21(a);
    return 1;
}

// The histories of P and Q, and what each response is convolved with.
void AmpInstance::start_transient(AmpTransient *t, std::vector<Waveform *> responses, Tran2Data *tran)
{
    t->compressed = waveform_open(0, 1024);
    t->quadrature = waveform_open(0, 1024);
    if (!t->compressed || !t->quadrature)
        return;
    waveform_renew_nbound(4, t->compressed);
    waveform_renew_nbound(4, t->quadrature);
    // What each response is convolved with: I1, I2, P, I2, V1, V2, Q, V2.
    Waveform *inputs[8] = {
        tran2_create_voltage_waveform(tran, ports.branches[0]), tran2_create_voltage_waveform(tran, ports.branches[1]),
        t->compressed,
        tran2_create_voltage_waveform(tran, ports.branches[1]),
        ports.nodes[0] > 0 ? tran2_create_voltage_waveform(tran, ports.nodes[0]) : nullptr,
        ports.nodes[1] > 0 ? tran2_create_voltage_waveform(tran, ports.nodes[1]) : nullptr,
        t->quadrature,
        ports.nodes[1] > 0 ? tran2_create_voltage_waveform(tran, ports.nodes[1]) : nullptr};
    for (int r = 0; r < 8; ++r) {
        t->responses[r] = responses[(size_t)r];
        t->inputs[r] = inputs[r];
        if (inputs[r] && t->responses[r])
            waveform_renew_tbound(t->responses[r]->tbound, inputs[r]);
    }
}

// The reverse responses without S12, the quadrature one without AM-to-PM.
bool AmpInstance::skips_response(int r) const
{
    return ((r == 1 || r == 5) && !s12_given) || (r == 6 && compression.poly.quadrature_order == 0);
}

// The pairs (k, j) with their VN and BN responses; (input, output) only with
// S12.
PortResponseList<3> AmpInstance::port_responses() const
{
    const PortResponse pairs[3] = {{0, 0, 4, 0}, {0, 1, 5, 1}, {1, 1, 7, 3}};
    PortResponseList<3> used;
    for (const PortResponse &pair : pairs)
        if (pair_used(this, pair.row, pair.column))
            used.add(pair);
    return used;
}

// The forward term: the convolutions of S21n with P and of j S21n with Q of
// the input wave.
void AmpInstance::load_transient(AmpTransient *t, const double *x, double *rhs, double *scale, bool jacobian) const
{
    double P = 0, dP = 0, Q = 0, dQ = 0;
    EvaluateSysAmplifier(ports.real_wave(x, 0), &P, &dP, &Q, &dQ, &compression.poly, jacobian ? 3 : 1);
    const double R1 = ports.Z[0].real(), root = 2 * std::sqrt(R1);
    double forward = t->history[2] + t->weight[2] * P, slope = t->weight[2] * dP;
    if (compression.poly.quadrature_order > 0) {
        forward += t->history[6] + t->weight[6] * Q;
        slope += t->weight[6] * dQ;
    }
    rhs[ports.branches[1]] += forward;
    scale[ports.branches[1]] += std::fabs(forward);
    if (jacobian) {
        add_real(ports.bb[1][0], -slope * R1 / root);
        add_real(ports.bn[1][0], -slope / root);
    }
}

void AmpInstance::accept_transient_point(AmpTransient *t, const Tran2Data *tran) const
{
    double P = 0, dP, Q = 0, dQ;
    EvaluateSysAmplifier(ports.real_wave(tran->x, 0), &P, &dP, &Q, &dQ, &compression.poly, 1);
    waveform_accept(tran->time, P, t->compressed);
    waveform_accept(tran->time, Q, t->quadrature);
}

// The amplifier converts no frequency: both terminals and both branch
// currents run at one.
void AmplifierFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const AmpInstance *a = record_of<AmpInstance>(instance);
    if (a)
        map_linked_groups(plan, {{a->ports.nodes[0], a->ports.nodes[1], a->ports.branches[0], a->ports.branches[1]}});
}

RFS AmplifierRFS = {AmplifierFreqMap};

TranDescriptor SysAmpTranDevDescriptor = block_transient_table<AmpInstance, prepared, AmpInstResp>();

CktDevDescriptor SysAmpCktDevDescriptor = block_analysis_table<AmpInstance, prepared, operating_point, load_real>({
    .PreSetUp = reserve_block_branches<AmpInstance>,
    .SpectralSetUp = full_block_set_up<AmpInstance>,
    .AC_Load = AC_LoadSysAmps,
    .SpectralLoad = SpectralLoadAmplifiers,
    .SSSpectralLoad = SSSpectralLoadAmplifiers,
    .LinearNoise = SysAmpLinearNoise,
    .SpectralNoise = SysAmpSpectralNoise,
    .FM_Noise = FM_NoiseFromSpectralNoise,
    .TransientTable = &SysAmpTranDevDescriptor,
    .FreqPlanTable = &AmplifierRFS,
});

int QuerySysAmp(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    AmpInstance *a = record_of<AmpInstance>(instance);
    clear_value(value);
    if (what == kQueryBranchRow) {
        set_integer_value(value, terminal == 0 ? a->ports.branches[0] : terminal == 1 ? a->ports.branches[1] : 0);
        return 0;
    }
    if (what != kQueryParamValue)
        return kRefused;
    if (query_compression(&a->compression, kAmplifierCompression, id, value))
        return 0;
    switch (id) {
    case 0: set_real_value(value, kDbPerNeper * std::log(std::abs(a->ports.S[1][0]))); return 0;
    case 10: set_complex_value(value, a->ports.S[0][0]); return 0;
    case 11: set_complex_value(value, a->ports.S[1][1]); return 0;
    case 12: set_complex_value(value, a->ports.S[1][0]); return 0;
    case 13: set_complex_value(value, a->ports.S[0][1]); return 0;
    case 15: set_complex_value(value, a->zref); return 0;
    case 16:
    case 17: set_real_value(value, a->noise.nf); return 0;
    case 18: set_real_value(value, a->noise.rn); return 0;
    case 19: set_complex_value(value, a->noise.sopt); return 0;
    case 20: set_complex_value(value, a->ports.Z[0]); return 0;
    case 21: set_complex_value(value, a->ports.Z[1]); return 0;
    default: return kRefused;
    }
}

int ModifySysAmpParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    AmpInstance *a = record_of<AmpInstance>(instance);
    cplx z;
    if (id == 34) {
        if (!load_s_params(a, value))
            return kRefused;
    } else {
        if (!value || value->ndims != 0 || !read_complex(value, &z))
            return kRefused;
        const double x = z.real();
        if (figure_slot(&a->compression, kAmplifierCompression, id)) {
            if (change_figure(&a->compression, kAmplifierCompression, id, x) == FigureChange::kRefused)
                return kRefused;
        } else {
            switch (id) {
            case 0:
                a->ports.S[1][0] = {db_gain(x), a->ports.S[1][0].imag()};
                a->compression.recompute = true;
                break;
            case 10: a->ports.S[0][0] = z; break;
            case 11: a->ports.S[1][1] = z; break;
            case 12: a->ports.S[1][0] = z; break;
            case 13:
                a->ports.S[0][1] = z;
                a->s12_given = true;
                break;
            case 15: a->zref = a->ports.Z[0] = a->ports.Z[1] = z; break;
            case 16: a->noise.nf = x; a->noise.given = true; break;
            case 17: a->noise.nf = x; a->noise.given = a->noise.two_port = true; break;
            case 18: a->noise.rn = x; a->noise.given = a->noise.two_port = true; break;
            case 19: a->noise.sopt = z; a->noise.given = a->noise.two_port = true; break;
            case 20: a->ports.Z[0] = z; break;
            case 21: a->ports.Z[1] = z; break;
            case 22:
                if (!change_compression_frequency(instance_path(instance), &a->compression, kAmplifierCompression, x))
                    return kRefused;
                break;
            case 25: ModifyConvControl(&a->convolution, x, 102); break;
            default: return kRefused;
            }
        }
    }
    invalidate_solutions_after_change();
    return 0;
}

} // namespace

DeviceDescriptor gAmplifierDescriptor = block_descriptor<AmpInstance, SysAmpParams, SysAmpTerminalNames>({
    .name = "Amplifier",
    .description = "System simulator amplifier",
    .CreateInstance = CreateAmpInstance,
    .SetUp = SetUpSysAmps,
    .analysisTable = &SysAmpCktDevDescriptor,
});

constinit const devices::KindRegistration devices::kAmplifierKind =
    nonlinear_registration("Amplifier", &gAmplifierDescriptor, nullptr, {QuerySysAmp, ModifySysAmpParam});
