// "Amplifier": a behavioural two-port of system-level design. Its linear part
// is a 2 x 2 scattering matrix on two reference impedances, written as wave
// equations on the branch currents iIn and iOut; its gain compression acts on
// the incident wave at the input through an odd polynomial (and a quadrature
// polynomial for AM-to-PM) clipped beyond its saturation points, and drives
// the forward transmission only.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "devices/network/amplifier.h"
#include "tran/arbconv.h"
#include "devices/network/datafit.h"
#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/fm_noise.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "dio/dio.h"
#include "fourier/fourier.h"
#include "linpackd/linpackd.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "tran/tran.h"
#include "utils/units.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;

constexpr double kDbPerNeper = 8.685889638065037; // 20/ln 10
constexpr double kNotGivenPower = 3077.06;
constexpr double kBoltzmann = 1.380658e-23;

struct AmpTransient;

struct AmpInstance {
    unsigned spec = 0;
    bool recompute = true;
    int comp_type = 3, clip_data_file = 0;
    double gain_comp_power = kNotGivenPower, gain_comp = 1.0, soi = kNotGivenPower, toi = kNotGivenPower;
    double psat = 0, gain_comp_sat = 5.0, am2pm = 0, pam2pm = 0;
    double nf = 0, rn = 0, gain_comp_freq = 0;
    cplx zref{50, 0}, sopt{0, 0}, S11, S12, S21, S22, Z1{50, 0}, Z2{50, 0};
    bool refer_to_input = false, noise_given = false, two_port_noise = false, s12_given = false, s21_given = false;
    int nodes[2] = {}, branches[2] = {};
    // (node k, branch k); (branch k, branch j) and (branch k, node j).
    SparseElement *node_branch[2] = {}, *bb[2][2] = {}, *bn[2][2] = {};
    PolyCoefData poly;
    // The data-file chain of GainCompFile (the data layer owns it).
    ZVvar *gain_comp_file = nullptr;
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
    // The noise factors of envelope noise, formed once per envelope run.
    TwoPortEnvNoise env_noise;
    unsigned env_noise_run = 0;

    ~AmpInstance();
};



} // namespace

namespace {

struct AmpTransient {
    Waveform *responses[8] = {};
    Waveform *inputs[8] = {}; // the history each response is convolved with (not owned except P, Q)
    double history[8] = {}, weight[8] = {};
    Waveform *compressed = nullptr, *quadrature = nullptr;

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
    cplx *targets[4] = {&a->S11, &a->S12, &a->S21, &a->S22};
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

double *figure_slot(AmpInstance *a, int id)
{
    switch (id) {
    case 2: return &a->gain_comp_power;
    case 3: return &a->gain_comp;
    case 4: return &a->soi;
    case 5: return &a->toi;
    case 6: return &a->psat;
    case 7: return &a->gain_comp_sat;
    case 8: return &a->am2pm;
    case 9: return &a->pam2pm;
    default: return nullptr;
    }
}

unsigned figure_item(int id)
{
    switch (id) {
    case 2: return kP1dB;
    case 4: return kSOI;
    case 5: return kTOI;
    case 6: return kPsat;
    case 8:
    case 9: return kAM2PM;
    default: return 0;
    }
}

// The eight compression figures in the order of ComputeAmplifierPolynomial.
std::array<double *, 8> figure_slots(AmpInstance *a)
{
    return {&a->gain_comp_power, &a->gain_comp, &a->soi,     &a->toi,
            &a->psat,            &a->gain_comp_sat, &a->am2pm, &a->pam2pm};
}

// The compression items of the file's blocks at `frequency` into *spec and
// the figures (kept unless the read is accepted); a block that has not the
// shape of one leaves the amplifier linear with a warning, not silently.
GainCompBlocks read_file_blocks(const char *path, AmpInstance *a, double frequency, unsigned *spec)
{
    const std::array<double *, 8> slots = figure_slots(a);
    double figures[8];
    for (int i = 0; i < 8; ++i)
        figures[i] = *slots[(size_t)i];
    const GainCompBlocks result = ReadGainCompBlocks(a->gain_comp_file, frequency, spec, figures);
    if (result == GainCompBlocks::kMalformed)
        PrintErrorMessages(kLevelWarning, "System Amplifier Model",
                           "    The gain compression blocks of `%s' are not in their form; the amplifier is linear.\n",
                           path);
    if (result == GainCompBlocks::kAccepted)
        for (int i = 0; i < 8; ++i)
            *slots[(size_t)i] = figures[i];
    return result;
}

int CreateAmpInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (node_of(instance, 0) == node_of(instance, 1)) {
        if (!gCircuit || !gCircuit->IgnoreShorts)
            PrintErrorMessages(kLevelWarning, nullptr, "   System simulator Amplifier `%s' is shorted.\n\n",
                               instance_path(instance));
        return 0;
    }
    AmpInstance *a = new AmpInstance;
    instance->instance_data = a;
    for (const DeviceParamView &p : param_views(count, params)) {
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
            a->S21 = db_gain(x);
            a->s21_given = true;
            break;
        case 12:
            if (!complex_ok) {
                set_error(error, kExpectedNumber, p.name);
                break;
            }
            if (a->s21_given)
                set_error_text(error, "Both `S21' and `Gain' cannot be specified.");
            a->S21 = z;
            a->s21_given = true;
            break;
        case 10:
            if (complex_ok)
                a->S11 = z;
            else
                set_error(error, kExpectedComplex, p.name);
            break;
        case 11:
        case 13:
            if (p.id == 13)
                a->s12_given = true;
            if (complex_ok)
                (p.id == 11 ? a->S22 : a->S12) = z;
            else
                set_error(error, kExpectedNumber, p.name);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            if (a->comp_type == 1)
                break;
            if (!real_ok) {
                set_error(error, kExpectedNumber, p.name);
                break;
            }
            *figure_slot(a, p.id) = x;
            a->spec |= figure_item(p.id);
            break;
        case 14:
            if (p.value && p.value->ndims == 0 && p.value->type == SYM_INTEGER &&
                (p.value->value.i == 0 || p.value->value.i == 1))
                a->refer_to_input = p.value->value.i == 1;
            else
                set_error(error, kExpectedBoolean, p.name);
            break;
        case 15:
        case 20:
        case 21:
            if (!complex_ok) {
                set_error(error, kExpectedNumber, p.name);
                break;
            }
            if (p.id == 15)
                a->zref = a->Z1 = a->Z2 = z;
            else
                (p.id == 20 ? a->Z1 : a->Z2) = z;
            break;
        case 16:
        case 17:
        case 18:
            if (!real_ok) {
                set_error(error, kExpectedNumber, p.name);
                break;
            }
            (p.id == 18 ? a->rn : a->nf) = x;
            a->noise_given = true;
            if (p.id != 16)
                a->two_port_noise = true;
            if (x < 0)
                set_error(error, kExpectedNonnegative, p.name);
            break;
        case 19:
            if (!complex_ok) {
                set_error(error, kExpectedComplex, p.name);
                break;
            }
            a->sopt = z;
            a->noise_given = a->two_port_noise = true;
            break;
        case 22:
            if (real_ok)
                a->gain_comp_freq = x;
            else
                set_error(error, kExpectedNumber, p.name);
            break;
        case 32:
            if (p.value && p.value->ndims == 0 && p.value->type == SYM_INTEGER)
                a->comp_type = p.value->value.i;
            else
                set_error(error, kExpectedInteger, p.name);
            break;
        case 35: {
            long v;
            if (read_rounded(p.value, &v))
                a->clip_data_file = (int)v;
            else
                set_error(error, kExpectedInteger, p.name);
            break;
        }
        case 33:
            if (a->comp_type == 0)
                break;
            if (ZVvar *chain = gain_comp_file_chain(p.value))
                a->gain_comp_file = chain;
            else
                set_error(error, kExpectedNumber, p.name);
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
            } else if (gCircuit && gCircuit->GiveAllWarnings)
                PrintErrorMessages(kLevelWarning, nullptr, "    Parameter `%s' for system amplifier `%s' is not supported.",
                                   p.name, instance_path(instance));
        }
    }
    // The blocks are read once every parameter is in, so GainCompFreq picks
    // the section wherever it stands in the list.
    if (a->gain_comp_file && !*error) {
        const GainCompBlocks read = read_file_blocks(instance_path(instance), a, a->gain_comp_freq, &a->spec);
        if (read == GainCompBlocks::kRedundant)
            set_error_text(error, "Redundant gain compression specifications");
        // A file without any gain-compression block (an S-parameter file
        // given by mistake) would leave the amplifier linear without a word.
        if (read == GainCompBlocks::kNoBlock)
            set_error_text(error, "The file of `GainCompFile' holds no gain compression block (GCOMP1 to GCOMP7).");
    }
    if (!a->s21_given && !*error)
        set_error_text(error, "Either `gain' or `s21' must be specified.");
    return 0;
}

int PreSetUpSysAmps(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        a->branches[0] = reserve_branch();
        a->branches[1] = reserve_branch();
    });
    return 0;
}

// Whether the (input, output) coupling is loaded: only with S12. The
// forward pair (output, input) is loaded through the compression.
bool pair_used(const AmpInstance *a, int k, int j) { return !(k == 0 && j == 1) || a->s12_given; }

int SetUpSysAmps(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        static const char *const kSuffix[2] = {"iIn", "iOut"};
        for (int k = 0; k < 2; ++k) {
            a->nodes[k] = node_of(instance, k);
            std::string name = std::string(instance_path(instance)) + "." + kSuffix[k];
            a->branches[k] = bind_branch(a->branches[k], name.c_str());
            describe_topology(a->nodes[k], 0, 1);
        }
        for (int k = 0; k < 2; ++k) {
            a->node_branch[k] = spGetElement(matrix, a->nodes[k], a->branches[k]);
            for (int j = 0; j < 2; ++j)
                if (pair_used(a, k, j) || (k == 1 && j == 0)) {
                    a->bb[k][j] = spGetElement(matrix, a->branches[k], a->branches[j]);
                    a->bn[k][j] = spGetElement(matrix, a->branches[k], a->nodes[j]);
                }
        }
    });
    return 0;
}

void compute_polynomial(InstKnot *instance, AmpInstance *a)
{
    const double figures[8] = {a->gain_comp_power, a->gain_comp, a->soi, a->toi,
                               a->psat,            a->gain_comp_sat, a->am2pm, a->pam2pm};
    a->s21_copy = a->S21;
    a->op_valid = false;
    const double K = std::abs(a->S21) > 0 ? std::abs(a->S21) : 1e-20;
    if (a->spec == kGcomp7) {
        // A table that cannot be read or fitted leaves the amplifier linear
        // after its warning.
        const char *path = instance_path(instance);
        std::vector<Gcomp7Point> table;
        if (!ReadGcomp7Table(path, "amplifier", a->gain_comp_file, a->gain_comp_freq, &table))
            a->spec = 0;
        else if (!FitGcomp7DataToPoly(table, K, a->clip_data_file != 0, &a->poly)) {
            PrintErrorMessages(kLevelWarning, "System Amplifier Model",
                               "    The GCOMP7 table of `%s' cannot be fitted; the amplifier is linear.\n", path);
            a->spec = 0;
        }
        if (a->spec == 0)
            make_linear(&a->poly);
        a->recompute = false;
        return;
    }
    if (!ComputeAmplifierPolynomial(instance_path(instance), a->spec, K, figures, a->refer_to_input, &a->poly) &&
        gCircuit && gCircuit->ErrorLevel < 4)
        gCircuit->ErrorLevel = 4;
    a->recompute = false;
}

int InitializeSysAmps(ModelKnot *first, int mode, int)
{
    if (mode == 0 || mode == 2)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (a->recompute)
            compute_polynomial(instance, a);
    });
    return 0;
}

// S21 divided by the magnitude it had when the polynomial was made, which
// already carries it.
cplx normalised_s21(const AmpInstance *a)
{
    if (a->spec == 0)
        return a->S21;
    const double m = std::abs(a->s21_copy);
    return m > 0 ? a->S21 / m : cplx(1.0, 0.0);
}

double sqrt_r(const AmpInstance *a, int k) { return std::sqrt((k == 0 ? a->Z1 : a->Z2).real()); }

// Coefficients of V_j (VN) and I_j (BN) in branch equation k.
void coefficients(const AmpInstance *a, int k, int j, bool dc, cplx *VN, cplx *BN)
{
    const cplx S[2][2] = {{a->S11, a->S12}, {a->S21, a->S22}};
    wave_row_coefficients(S[k][j], k == 0 ? a->Z1 : a->Z2, j == 0 ? a->Z1 : a->Z2, k == j, dc, VN, BN);
}

double input_wave(const AmpInstance *a, const double *x)
{
    const double R1 = a->Z1.real();
    return (x[a->nodes[0]] + R1 * x[a->branches[0]]) / (2 * std::sqrt(R1));
}

// The real wave equations; with compression the forward term goes through P.
int load_real(ModelKnot *first, const double *x, double *rhs, double *scale, bool jacobian, bool linear_forward)
{
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (a->recompute)
            compute_polynomial(instance, a);
        for (int k = 0; k < 2; ++k) {
            load_port_current_dc(a->node_branch[k], a->nodes[k], a->branches[k], x, rhs, scale, jacobian);
            for (int j = 0; j < 2; ++j) {
                // The forward pair is linear only in the piecewise-linear load.
                const bool forward = k == 1 && j == 0;
                if (forward ? !linear_forward : !pair_used(a, k, j))
                    continue;
                cplx VN, BN;
                coefficients(a, k, j, true, &VN, &BN);
                load_wave_term_dc({a->bn[k][j], a->bb[k][j], a->branches[k], a->nodes[j], a->branches[j]}, VN, BN,
                                  x, rhs, scale, jacobian);
            }
        }
        if (linear_forward)
            return;
        const double a1 = input_wave(a, x), s = normalised_s21(a).real();
        double P = 0, dP = 0, Q, dQ;
        EvaluateSysAmplifier(a1, &P, &dP, &Q, &dQ, &a->poly, jacobian ? 3 : 1);
        const double R1 = a->Z1.real(), root = 2 * std::sqrt(R1);
        rhs[a->branches[1]] += s * P;
        scale[a->branches[1]] += std::fabs(s * P);
        if (jacobian) {
            add_real(a->bb[1][0], -s * dP * R1 / root);
            add_real(a->bn[1][0], -s * dP / root);
        }
    });
    return 0;
}

int DC_LoadSysAmps(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!x || !rhs || !m)
        return 0;
    return load_real(first, x, rhs, m, load != 0, false);
}

int PWL_LoadSysAmps(ModelKnot *first)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!x || !rhs || !m)
        return 0;
    return load_real(first, x, rhs, m, true, true);
}

// The compression slopes at the DC solution's input wave.
void operating_point(AmpInstance *a, const double *x)
{
    double P, Q;
    a->op_a1 = input_wave(a, x);
    EvaluateSysAmplifier(a->op_a1, &P, &a->op_dP, &Q, &a->op_dQ, &a->poly, 3);
    a->op_valid = true;
}

int SysAmpsOpPoint(ModelKnot *first)
{
    const double *x = device_dc_solution();
    if (!x)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (a->recompute)
            compute_polynomial(instance, a);
        operating_point(a, x);
    });
    return 0;
}

int AC_LoadSysAmps(ModelKnot *first)
{
    const double *x = device_dc_solution();
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (a->recompute)
            compute_polynomial(instance, a);
        for (int k = 0; k < 2; ++k) {
            add_complex(a->node_branch[k], 1.0, 0.0);
            for (int j = 0; j < 2; ++j) {
                if ((k == 1 && j == 0) || !pair_used(a, k, j))
                    continue;
                cplx VN, BN;
                coefficients(a, k, j, false, &VN, &BN);
                add_complex(a->bn[k][j], VN.real(), VN.imag());
                add_complex(a->bb[k][j], BN.real(), BN.imag());
            }
        }
        cplx forward = a->S21;
        if (a->poly.quadrature_order > 0 && x) {
            // AM-to-PM at the operating point: dQ 90 degrees ahead of S21.
            // The slopes are those of the operating point unless the DC
            // solution moved since it was taken.
            if (!a->op_valid || a->op_a1 != input_wave(a, x))
                operating_point(a, x);
            const double theta = std::abs(a->S21) > 0 ? std::arg(a->S21) : 0.0;
            forward += a->op_dQ * std::polar(1.0, theta + 1.5707963267948966);
        }
        const double root = 2 * sqrt_r(a, 0);
        const cplx via_current = -forward * a->Z1 / root, via_voltage = -forward / root;
        add_complex(a->bb[1][0], via_current.real(), via_current.imag());
        add_complex(a->bn[1][0], via_voltage.real(), via_voltage.imag());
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
    const double root = 2 * sqrt_r(a, 0);
    const cplx s21n = normalised_s21(a), quadrature = cplx(0.0, 1.0) * s21n;
    ForwardSpectra f{spectral_scratch(2), spectral_scratch(3), spectral_scratch(4), spectral_scratch(5)};
    wave_coefficient_spectrum(1.0 / root, 1.0 / root, f.wv);
    wave_coefficient_spectrum(a->Z1.real() / root, a->Z1 / root, f.wi);
    wave_coefficient_spectrum(s21n.real(), s21n, f.forward);
    wave_coefficient_spectrum(quadrature.real(), quadrature, f.ahead);
    return f;
}

// The node rows' branch currents and the linear pairs of the wave
// equations: their blocks (with the Jacobian) and, outside the small-signal
// system, their residuals.
void load_linear_pairs(AmpInstance *a, bool jacobian, bool residual)
{
    for (int k = 0; k < 2; ++k) {
        if (jacobian)
            spbLoadReal(1.0, a->node_branch[k]);
        if (residual)
            spbLoadOnesRHS(a->nodes[k], 0, a->branches[k]);
        for (int j = 0; j < 2; ++j) {
            if ((k == 1 && j == 0) || !pair_used(a, k, j))
                continue;
            cplx VN, BN, VN0, BN0;
            coefficients(a, k, j, false, &VN, &BN);
            coefficients(a, k, j, true, &VN0, &BN0);
            load_wave_term_spectra({a->bn[k][j], a->bb[k][j], a->branches[k], a->nodes[j], a->branches[j]}, VN, BN,
                                   VN0, BN0, jacobian, residual);
        }
    }
}

// The forward coupling runs through the compression of the input wave, which
// mixes every harmonic with every other: its two blocks are made full.
int SpectralSetUpSysAmps(ModelKnot *first)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        for (SparseElement *e : {a->bn[1][0], a->bb[1][0]})
            if (e && status < 4)
                status = spbMakeBlockFull(gCircuit->Matrix, e);
    });
    return status >= 4 ? status : 0;
}

// The envelope noise of a step that draws (NF given and not 0): the two
// spectra of the amplifier's noise at 290 K. With two-port noise data the
// current e_I leaves the input node and the voltage e_V enters the input
// branch equation through VN(input, input); the spectrum e_V, which the
// input wave takes, is returned. Null when nothing is drawn.
const SpectralVector *envelope_noise(InstKnot *instance, AmpInstance *a)
{
    if (!a->noise_given || a->nf == 0 || !envelope_noise_draw())
        return nullptr;
    cplx VN, BN, VN0, BN0;
    coefficients(a, 0, 0, false, &VN, &BN);
    coefficients(a, 0, 0, true, &VN0, &BN0);
    return env_input_noise(&a->env_noise, &a->env_noise_run, instance_path(instance),
                           TwoPortNoiseData{a->nf, a->sopt, a->rn, a->zref}, a->two_port_noise, a->nodes[0],
                           a->branches[0], wave_coefficient_spectrum(VN0, VN, spectral_scratch(16)),
                           spectral_scratch(14), spectral_scratch(15));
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
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (a->recompute)
            compute_polynomial(instance, a);
        load_linear_pairs(a, load != 0, true);
        const ForwardSpectra spectra = forward_spectra(a);
        SpectralVector *wv = spectra.wv, *wi = spectra.wi, *forward = spectra.forward, *ahead = spectra.ahead,
                       *wave = spectral_scratch(6);
        const SpectralVector *V1 = solution && a->nodes[0] > 0 ? solution[a->nodes[0]] : nullptr;
        const SpectralVector *I1 = solution ? solution[a->branches[0]] : nullptr;
        const SpectralVector *noise = envelope_noise(instance, a);
        for (int f = 0; f < frequencies; ++f) {
            cplx v = V1 ? cplx(V1[f].Re, V1[f].Im) : 0.0, i = I1 ? cplx(I1[f].Re, I1[f].Im) : 0.0;
            const cplx e = noise ? cplx(noise[f].Re, noise[f].Im) : 0.0;
            // Two-port noise: e_V in series with the input voltage; the
            // noise figure alone: a noise wave added to the input wave.
            if (a->two_port_noise)
                v += e;
            cplx x = cplx(wv[f].Re, wv[f].Im) * v + cplx(wi[f].Re, wi[f].Im) * i;
            if (!a->two_port_noise)
                x += e;
            wave[f] = {x.real(), x.imag()};
        }
        double *x = spectral_work(7), *P = spectral_work(8), *Q = spectral_work(9);
        double *dP[2] = {spectral_work(10), spectral_work(11)}, *dQ[2] = {spectral_work(12), spectral_work(13)};
        TransformToTime(reinterpret_cast<const double *>(wave), x);
        a->large_signal_wave.assign(x, x + samples);
        for (int t = 0; t < samples; ++t) {
            double p = 0, dp = 0, q = 0, dq = 0;
            EvaluateSysAmplifier(x[t], &p, &dp, &q, &dq, &a->poly, load ? 3 : 1);
            P[t] = p;
            Q[t] = q;
            dP[0][t] = dP[1][t] = -dp;
            dQ[0][t] = dQ[1][t] = -dq;
        }
        // The compressed wave leaves through S21n into the output branch
        // equation, the quadrature one through j S21n.
        spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(P)), 0, a->branches[1], forward, 0);
        if (a->poly.quadrature_order > 0)
            spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(Q)), 0, a->branches[1], ahead, 0);
        if (!load)
            return;
        spbLoadDualWeightNonlinearBlock(a->bn[1][0], dP[0], full, forward, wv);
        spbLoadDualWeightNonlinearBlock(a->bb[1][0], dP[1], full, forward, wi);
        if (a->poly.quadrature_order > 0) {
            spbLoadDualWeightNonlinearBlock(a->bn[1][0], dQ[0], full, ahead, wv);
            spbLoadDualWeightNonlinearBlock(a->bb[1][0], dQ[1], full, ahead, wi);
        }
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
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (a->recompute)
            compute_polynomial(instance, a);
        load_linear_pairs(a, true, false);
        const ForwardSpectra spectra = forward_spectra(a);
        double *dP[2] = {spectral_work(10), spectral_work(11)}, *dQ[2] = {spectral_work(12), spectral_work(13)};
        for (int t = 0; t < samples; ++t) {
            const double x = (size_t)t < a->large_signal_wave.size() ? a->large_signal_wave[(size_t)t] : 0.0;
            double p, dp = 0, q, dq = 0;
            EvaluateSysAmplifier(x, &p, &dp, &q, &dq, &a->poly, 2);
            dP[0][t] = dP[1][t] = -dp;
            dQ[0][t] = dQ[1][t] = -dq;
        }
        spbSSLoadDualWeightNonlinearBlock(a->bn[1][0], dP[0], spectra.forward, spectra.wv);
        spbSSLoadDualWeightNonlinearBlock(a->bb[1][0], dP[1], spectra.forward, spectra.wi);
        if (a->poly.quadrature_order > 0) {
            spbSSLoadDualWeightNonlinearBlock(a->bn[1][0], dQ[0], spectra.ahead, spectra.wv);
            spbSSLoadDualWeightNonlinearBlock(a->bb[1][0], dQ[1], spectra.ahead, spectra.wi);
        }
    });
    return 0;
}

struct NoiseContext {
    const AmpInstance *a;
    ComplexPair **transfer;
    cplx N[2][2];
};

cplx noise_term(const void *context, int p, int q)
{
    const NoiseContext *c = static_cast<const NoiseContext *>(context);
    cplx sum = 0;
    for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l)
            sum += entry(c->transfer[p], c->a->branches[k]) * c->N[k][l] * std::conj(entry(c->transfer[q], c->a->branches[l]));
    return sum;
}

// The noise waves on the branch equations iIn and iOut with the reflection
// S11 and transmission S21 (conjugated by the caller at a negative
// frequency).
void noise_waves(const char *path, const AmpInstance *a, cplx S11, cplx S21, bool warn, cplx N[2][2])
{
    const TwoPortNoise data{a->two_port_noise, a->nf, a->rn, a->sopt, a->zref.real()};
    two_port_noise_waves(path, "Amplifier", data, S11, S21, warn, N);
}

int SysAmpLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (!a->noise_given || a->nf == 0)
            return;
        NoiseContext context{a, transfer, {}};
        noise_waves(instance_path(instance), a, a->S11, a->S21, true, context.N);
        netdev::add_noise_term(correlation, count, instance_path(instance), "Amplifier", noise_term, &context);
    });
    return 0;
}

// The same noise waves at every small-signal sideband, each through that
// sideband's transfers from the two branch equations; a sideband below zero
// takes the conjugated S11 and S21.
int SysAmpSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (!a->noise_given || a->nf == 0)
            return;
        const char *path = instance_path(instance);
        cplx above[2][2], below[2][2];
        noise_waves(path, a, a->S11, a->S21, true, above);
        noise_waves(path, a, std::conj(a->S11), std::conj(a->S21), false, below);
        add_noise_correlation(correlation, count, path, "Amplifier", [&](int i, int j) {
            return sideband_noise_waves(adjoint, i, j, a->branches, sidebands, above, below);
        });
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
        coefficients(a, pairs[p][0], pairs[p][1], false, &VN, &BN);
        out[slots[p][0]] = VN;
        out[slots[p][1]] = BN;
    }
    out[2] = normalised_s21(a);
    out[6] = cplx(0.0, 1.0) * normalised_s21(a);
    return 1;
}

int TRAN2_SetUpAmp(ModelKnot *first, Tran2Data *tran)
{
    bool refused = false;
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        a->transient = std::make_unique<AmpTransient>();
        TRAN_SetUpImpParms(&a->convolution, tran);
        if (a->Z1.imag() != 0.0 || a->Z2.imag() != 0.0) {
            PrintErrorMessages(kLevelError, nullptr,
                               "    The value of `Z0' in `%s' must be real and frequency independent\n    for "
                               "transient analysis.\n",
                               instance_path(instance));
            refused = true;
        }
    });
    // The run ends before its first point: the analysis reports the failure.
    if (refused && gCircuit && gCircuit->ErrorLevel < 5)
        gCircuit->ErrorLevel = 5;
    return 0;
}

int TRAN2_InitAmp(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        AmpTransient *t = a->transient.get();
        if (!t)
            return;
        if (a->recompute)
            compute_polynomial(instance, a);
        a->s21_copy = a->S21;
        std::vector<Waveform *> responses = ImpSynArb(AmpInstResp, instance, instance_path(instance), 8, tran,
                                                      a->convolution);
        if (responses.empty())
            return;
        t->compressed = waveform_open(0, 1024);
        t->quadrature = waveform_open(0, 1024);
        if (!t->compressed || !t->quadrature)
            return;
        waveform_renew_nbound(4, t->compressed);
        waveform_renew_nbound(4, t->quadrature);
        // What each response is convolved with: I1, I2, P, I2, V1, V2, Q, V2.
        Waveform *inputs[8] = {
            tran2_create_voltage_waveform(tran, a->branches[0]), tran2_create_voltage_waveform(tran, a->branches[1]),
            t->compressed,
            tran2_create_voltage_waveform(tran, a->branches[1]),
            a->nodes[0] > 0 ? tran2_create_voltage_waveform(tran, a->nodes[0]) : nullptr,
            a->nodes[1] > 0 ? tran2_create_voltage_waveform(tran, a->nodes[1]) : nullptr,
            t->quadrature,
            a->nodes[1] > 0 ? tran2_create_voltage_waveform(tran, a->nodes[1]) : nullptr};
        for (int r = 0; r < 8; ++r) {
            t->responses[r] = responses[(size_t)r];
            t->inputs[r] = inputs[r];
            if (inputs[r] && t->responses[r])
                waveform_renew_tbound(t->responses[r]->tbound, inputs[r]);
        }
    });
    return 0;
}

template <typename Visit> void for_each_running(ModelKnot *first, Visit visit)
{
    for_each_instance(first, [&](InstKnot *instance) {
        AmpInstance *a = record_of<AmpInstance>(instance);
        if (AmpTransient *t = a->transient.get(); t && t->compressed)
            visit(a, t);
    });
}

int TRAN2_TimepointSetUpAmp(ModelKnot *first, Tran2Data *tran)
{
    ConvolveData *data = tran->convolve;
    for_each_running(first, [&](AmpInstance *a, AmpTransient *t) {
        for (int r = 0; r < 8; ++r) {
            t->history[r] = t->weight[r] = 0.0;
            const bool unused = (r == 1 || r == 5) && !a->s12_given;
            if (unused || (r == 6 && a->poly.quadrature_order == 0) || !t->inputs[r])
                continue;
            t->history[r] = waveform_convolve_incompletely(t->responses[r], data, t->inputs[r]);
            t->weight[r] = data->derivative;
        }
    });
    return 0;
}

int TRAN2_LoadAmp(ModelKnot *first, Tran2Data *tran)
{
    const double *x = tran->x;
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool jacobian = tran->load_matrix != 0;
    for_each_running(first, [&](AmpInstance *a, AmpTransient *t) {
        // Pairs (k, j) with their VN and BN responses.
        const int pairs[3][4] = {{0, 0, 4, 0}, {0, 1, 5, 1}, {1, 1, 7, 3}};
        for (int k = 0; k < 2; ++k) {
            const double I = x[a->branches[k]];
            if (a->nodes[k] > 0) {
                rhs[a->nodes[k]] -= I;
                scale[a->nodes[k]] += std::fabs(I);
            }
            if (jacobian)
                add_real(a->node_branch[k], 1.0);
        }
        for (const auto &pair : pairs) {
            const int k = pair[0], j = pair[1], v = pair[2], b = pair[3];
            if (!pair_used(a, k, j))
                continue;
            const double by_voltage = t->history[v] + t->weight[v] * x[a->nodes[j]];
            const double by_current = t->history[b] + t->weight[b] * x[a->branches[j]];
            rhs[a->branches[k]] -= by_voltage + by_current;
            scale[a->branches[k]] += std::fabs(by_voltage) + std::fabs(by_current);
            if (jacobian) {
                add_real(a->bb[k][j], t->weight[b]);
                add_real(a->bn[k][j], t->weight[v]);
            }
        }
        double P = 0, dP = 0, Q = 0, dQ = 0;
        EvaluateSysAmplifier(input_wave(a, x), &P, &dP, &Q, &dQ, &a->poly, jacobian ? 3 : 1);
        const double R1 = a->Z1.real(), root = 2 * std::sqrt(R1);
        double forward = t->history[2] + t->weight[2] * P, slope = t->weight[2] * dP;
        if (a->poly.quadrature_order > 0) {
            forward += t->history[6] + t->weight[6] * Q;
            slope += t->weight[6] * dQ;
        }
        rhs[a->branches[1]] += forward;
        scale[a->branches[1]] += std::fabs(forward);
        if (jacobian) {
            add_real(a->bb[1][0], -slope * R1 / root);
            add_real(a->bn[1][0], -slope / root);
        }
    });
    return 0;
}

int TRAN2_TimepointUpdateAmp(ModelKnot *first, Tran2Data *tran)
{
    for_each_running(first, [&](AmpInstance *a, AmpTransient *t) {
        double P = 0, dP, Q = 0, dQ;
        EvaluateSysAmplifier(input_wave(a, tran->x), &P, &dP, &Q, &dQ, &a->poly, 1);
        waveform_accept(tran->time, P, t->compressed);
        waveform_accept(tran->time, Q, t->quadrature);
    });
    return 0;
}

int TRAN2_FreeTranMemoryAmp(ModelKnot *first, Tran2Data *)
{
    for_each_instance(first, [](InstKnot *instance) { record_of<AmpInstance>(instance)->transient.reset(); });
    return 0;
}

// The amplifier converts no frequency: both terminals and both branch
// currents run at one.
void AmplifierFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const AmpInstance *a = record_of<AmpInstance>(instance);
    if (a)
        map_linked_groups(plan, {{a->nodes[0], a->nodes[1], a->branches[0], a->branches[1]}});
}

RFS AmplifierRFS = {AmplifierFreqMap};

TranDescriptor SysAmpTranDevDescriptor = {
    .SetUp = TRAN2_SetUpAmp,
    .Init = TRAN2_InitAmp,
    .TimepointSetUp = TRAN2_TimepointSetUpAmp,
    .Load = TRAN2_LoadAmp,
    .TimepointUpdate = TRAN2_TimepointUpdateAmp,
    .FreeTranMemory = TRAN2_FreeTranMemoryAmp,
};

CktDevDescriptor SysAmpCktDevDescriptor = {
    .PreSetUp = PreSetUpSysAmps,
    .Initialize = InitializeSysAmps,
    .SpectralSetUp = SpectralSetUpSysAmps,
    .OpPoint = SysAmpsOpPoint,
    .DC_Load = DC_LoadSysAmps,
    .PWL_Load = PWL_LoadSysAmps,
    .AC_Load = AC_LoadSysAmps,
    .SpectralLoad = SpectralLoadAmplifiers,
    .SSSpectralLoad = SSSpectralLoadAmplifiers,
    .LinearNoise = SysAmpLinearNoise,
    .SpectralNoise = SysAmpSpectralNoise,
    .FM_Noise = FM_NoiseFromSpectralNoise,
    .TransientTable = &SysAmpTranDevDescriptor,
    .FreqPlanTable = &AmplifierRFS,
};

int QuerySysAmp(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    AmpInstance *a = record_of<AmpInstance>(instance);
    clear_value(value);
    if (what == kQueryBranchRow) {
        set_integer_value(value, terminal == 0 ? a->branches[0] : terminal == 1 ? a->branches[1] : 0);
        return 0;
    }
    if (what != kQueryParamValue)
        return kRefused;
    if (double *slot = figure_slot(a, id)) {
        set_real_value(value, *slot);
        return 0;
    }
    switch (id) {
    case 0: set_real_value(value, kDbPerNeper * std::log(std::abs(a->S21))); return 0;
    case 10: set_complex_value(value, a->S11); return 0;
    case 11: set_complex_value(value, a->S22); return 0;
    case 12: set_complex_value(value, a->S21); return 0;
    case 13: set_complex_value(value, a->S12); return 0;
    case 14: set_integer_value(value, a->refer_to_input ? 1 : 0); return 0;
    case 15: set_complex_value(value, a->zref); return 0;
    case 16:
    case 17: set_real_value(value, a->nf); return 0;
    case 18: set_real_value(value, a->rn); return 0;
    case 19: set_complex_value(value, a->sopt); return 0;
    case 20: set_complex_value(value, a->Z1); return 0;
    case 21: set_complex_value(value, a->Z2); return 0;
    case 22: set_real_value(value, a->gain_comp_freq); return 0;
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
        if (double *slot = figure_slot(a, id)) {
            if (a->comp_type != 1) {
                const unsigned item = figure_item(id == 3 ? 2 : id == 7 ? 6 : id);
                if (id != 7 && !(a->spec & item))
                    return kRefused; // only a figure the compression settings hold
                *slot = x;
            }
            a->recompute = true;
        } else {
            switch (id) {
            case 0:
                a->S21 = {db_gain(x), a->S21.imag()};
                a->recompute = true;
                break;
            case 10: a->S11 = z; break;
            case 11: a->S22 = z; break;
            case 12: a->S21 = z; break;
            case 13:
                a->S12 = z;
                a->s12_given = true;
                break;
            case 15: a->zref = a->Z1 = a->Z2 = z; break;
            case 16: a->nf = x; a->noise_given = true; break;
            case 17: a->nf = x; a->noise_given = a->two_port_noise = true; break;
            case 18: a->rn = x; a->noise_given = a->two_port_noise = true; break;
            case 19: a->sopt = z; a->noise_given = a->two_port_noise = true; break;
            case 20: a->Z1 = z; break;
            case 21: a->Z2 = z; break;
            case 22:
                if (a->gain_comp_file && a->spec != kGcomp7) {
                    // The file's figures at the new frequency, provided they
                    // are the items the amplifier was made with.
                    unsigned spec = 0;
                    const std::array<double *, 8> slots = figure_slots(a);
                    double kept[8];
                    for (int i = 0; i < 8; ++i)
                        kept[i] = *slots[(size_t)i];
                    if (read_file_blocks(instance_path(instance), a, x, &spec) != GainCompBlocks::kAccepted ||
                        spec != a->spec) {
                        for (int i = 0; i < 8; ++i)
                            *slots[(size_t)i] = kept[i];
                        return kRefused;
                    }
                }
                a->gain_comp_freq = x;
                a->recompute = true;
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

// ---- Shared with the mixer -----------------------------------------------------

int convolution_param_id(int id)
{
    switch (id) {
    case 24: return 100;
    case 31: return 101;
    case 25: return 102;
    case 26: return 103;
    case 27: return 104;
    case 28: return 105;
    case 29: return 106;
    case 30: return 107;
    default: return 0;
    }
}

ZVvar *gain_comp_file_chain(const ip_pvalue *value)
{
    if (!value || value->ndims != 0 || value->type != SYM_POINTER || !value->value.p)
        return nullptr;
    ZVvar *chain = static_cast<ZVvar *>(value->value.p);
    return chain->status == 101 ? chain : nullptr;
}

void wave_row_coefficients(std::complex<double> s, std::complex<double> z_row, std::complex<double> z_column,
                           bool own_port, bool dc, std::complex<double> *VN, std::complex<double> *BN)
{
    if (dc) {
        s = s.real();
        z_row = z_row.real();
        z_column = z_column.real();
    }
    if (own_port) {
        const double root = 2 * std::sqrt(z_row.real());
        *VN = (1.0 - s) / root;
        *BN = -(s * z_row + std::conj(z_row)) / root;
    } else {
        const double root = 2 * std::sqrt(z_column.real());
        *VN = -s / root;
        *BN = -s * z_column / root;
    }
}

SpectralVector *wave_coefficient_spectrum(std::complex<double> dc, std::complex<double> value, SpectralVector *out)
{
    const double *omegas = gCircuit->OmegaList;
    for (int k = 0; k < gCircuit->NumFreqs; ++k) {
        const double w = omegas ? omegas[k] : (k == 0 ? 0.0 : 1.0);
        const cplx v = w == 0.0 ? cplx(dc.real(), 0.0) : w < 0 ? std::conj(value) : value;
        out[k] = {v.real(), v.imag()};
    }
    return out;
}

void load_port_current_dc(SparseElement *node_branch, int node, int branch, const double *x, double *rhs,
                          double *scale, bool jacobian)
{
    const double I = x[branch];
    if (node > 0) {
        rhs[node] -= I;
        scale[node] += std::fabs(I);
    }
    if (jacobian)
        add_real(node_branch, 1.0);
}

void load_wave_term_dc(const WaveTerm &t, std::complex<double> VN, std::complex<double> BN, const double *x,
                       double *rhs, double *scale, bool jacobian)
{
    const double term = VN.real() * x[t.node] + BN.real() * x[t.branch];
    rhs[t.row] -= term;
    scale[t.row] += std::fabs(term);
    if (jacobian) {
        add_real(t.by_voltage, VN.real());
        add_real(t.by_current, BN.real());
    }
}

void load_wave_term_spectra(const WaveTerm &t, std::complex<double> VN, std::complex<double> BN,
                            std::complex<double> VN0, std::complex<double> BN0, bool jacobian, bool residual)
{
    SpectralVector *vn = wave_coefficient_spectrum(VN0, VN, spectral_scratch(0));
    SpectralVector *bn = wave_coefficient_spectrum(BN0, BN, spectral_scratch(1));
    if (jacobian) {
        spbLoadComplex(vn, t.by_voltage, 0);
        spbLoadComplex(bn, t.by_current, 0);
    }
    if (residual) {
        spbLoadComplexRHS(vn, t.row, 0, t.node, 0);
        spbLoadComplexRHS(bn, t.row, 0, t.branch, 0);
    }
}

void two_port_noise_waves(const char *path, const char *kind, const TwoPortNoise &data, std::complex<double> S11,
                          std::complex<double> S21, bool warn, std::complex<double> N[2][2])
{
    N[0][0] = N[0][1] = N[1][0] = N[1][1] = 0.0;
    if (!data.two_port) {
        N[1][1] = std::norm(S21) * kBoltzmann * 290 * (std::exp(data.nf / 10 * kAmplifierLn10) - 1);
        return;
    }
    const double t_min = (std::exp(data.nf / 10 * kAmplifierLn10) - 1) * 290, R0 = data.R0;
    const cplx G = data.sopt;
    const double v = t_min * std::norm(1.0 + G) * (1 - std::norm(S11)) / (1160 * std::norm(1.0 - G * S11)) * R0;
    if (warn && data.rn < v)
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    Nonphysical noise data in %s `%s'.\n    When NFmin is used, set Rn >= "
                           "%.4g to avoid negative noise sources.\n",
                           kind, path, v);
    const double t = 1160 * data.rn / (std::norm(1.0 + G) * R0);
    const cplx C[2][2] = {{kBoltzmann * (t_min + t * std::norm(G)), -kBoltzmann * t * G},
                          {-kBoltzmann * t * std::conj(G), kBoltzmann * (t - t_min)}};
    const cplx M[2][2] = {{S11, 1.0}, {S21, 0.0}};
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l)
                    N[r][s] += M[r][k] * C[k][l] * std::conj(M[s][l]);
    if (N[0][0].real() < 0) {
        if (warn)
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    Negative noise source in %s `%s' set to zero.\n    Noise simulation "
                               "results may not be correct due to bad data for NFmin, Rn and Sopt.\n",
                               kind, path);
        N[0][0] = N[0][1] = N[1][0] = 0.0;
    }
}

std::complex<double> sideband_noise_waves(SpectralVector ***adjoint, int i, int j, const int rows[2], int sidebands,
                                          const std::complex<double> above[2][2],
                                          const std::complex<double> below[2][2])
{
    cplx sum = 0.0;
    for (int s = 0; s < sidebands; ++s) {
        const cplx(*N)[2] = spbOmega(s) < 0 ? below : above;
        for (int k = 0; k < 2; ++k)
            for (int l = 0; l < 2; ++l)
                sum += sideband_transfer(adjoint, i, rows[k], 0, s) * N[k][l] *
                       std::conj(sideband_transfer(adjoint, j, rows[l], 0, s));
    }
    return sum;
}

DeviceDescriptor gAmplifierDescriptor = {
    .name = "Amplifier",
    .description = "System simulator amplifier",
    .instanceParamCount = 34,
    .instanceParams = SysAmpParams,
    .terminalCount = 2,
    .terminalNames = SysAmpTerminalNames,
    .classWord = kClassNonlinear,
    .CreateInstance = CreateAmpInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<AmpInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpSysAmps,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &SysAmpCktDevDescriptor,
};

const devices::KindRegistration devices::kAmplifierKind = {
    .name = "Amplifier",
    .descriptor = &gAmplifierDescriptor,
    .query = QuerySysAmp,
    .modify = ModifySysAmpParam,
};
