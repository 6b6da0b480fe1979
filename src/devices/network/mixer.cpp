// "Mixer": the behavioural frequency converter of system-level design. Each
// of its three terminals (rf, if, lo) is a one-port to ground written as a
// power-wave equation on its branch current (iRF, iIF, iLO); leakages couple
// the ports through a 3 x 3 scattering matrix. The IF wave adds the
// conversion term: the compressed RF wave times the LO wave normalised to the
// LO power, which the internal unknown vLO carries. Below PminLO the
// normalisation lets the output fall with the LO amplitude.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_kind.h"
#include "devices/network/behavioural_block.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "dio/dio.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "tran/arbconv.h"
#include "tran/tran.h"
#include "utils/units.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;

constexpr double kSqrt2 = 1.4142135623730951;
// The DC load holds the LO normalisation to this at a weak LO drive.
constexpr double kDcNormalisationCap = 1000.0;

// Ports: 0 rf, 1 if, 2 lo. The S-entries that may be given, as (row, column).
constexpr int kRF = 0, kIF = 1, kLO = 2;

struct MixerTransient;

struct MixerInstance {
    GainCompression compression;
    BlockNoise noise;
    int sideband = 0;
    double pmin_lo = -100, image_rej = DBL_MAX, lo_to_if = 0;
    cplx conv_gain{0, 0}, G0{0, 0}, zref{50, 0};
    // Ports 0 rf, 1 if, 2 lo; the S-entries given.
    WavePorts<3> ports;
    bool given[3][3] = {};
    int power = 0;
    SparseElement *if_rf = nullptr, *if_irf = nullptr, *if_lo = nullptr, *if_ilo = nullptr, *if_p = nullptr;
    SparseElement *p_p = nullptr, *p_lo = nullptr, *p_ilo = nullptr;
    // The operating point the ordinary AC load linearises at: y', n', a3,
    // a3 y' n, y n, y a3 n'.
    double op_dy = 0, op_a3 = 0, op_a3_dy_n = 0, op_y_n = 0, op_y_a3_dn = 0;
    bool op_valid = false;
    // The RF and LO waves and the LO power over the period at the last
    // large-signal load, which the small-signal load linearises at.
    // The negated slopes of the IF row in a1, a3 and P at the last
    // large-signal load: in phase (slope[0..2]), through the Hilbert pair
    // (slope[3..5]) and of the table's quadrature part (slope[6..8]); the LO
    // wave and power there, for the LO-to-IF path.
    std::vector<double> slope[9], ls_a3, ls_p;
    ConvControlParms *convolution = nullptr;
    std::unique_ptr<MixerTransient> transient;

    ~MixerInstance();
    // The gain the compression is made for: ConvGain (kept as G0, which the
    // loads divide by) and its magnitude.
    double compression_gain()
    {
        G0 = conv_gain;
        return std::abs(conv_gain);
    }
    // The LO power after the port currents.
    void reserve_own_branches() { power = reserve_branch(); }
    // The conversion and the LO power mix every harmonic with every other.
    std::array<SparseElement *, 7> full_blocks() const { return {if_rf, if_irf, if_lo, if_ilo, p_lo, p_ilo, if_p}; }

    // The card's values the blocks share (see read_block_card).
    bool read_shared(const DeviceParamView &p, char **error);
    static void warn_unsupported(const char *name, const char *path);

    // The frequency plan (see mixer_frequency_map): a harmonic-balance plan
    // chooses the sideband of a double-sideband mixer quietly.
    static constexpr bool kAnnounceUpper = false;
    int terminal(int j) const { return ports.nodes[j]; }
    void map_own_unknowns(FreqPlan *plan) const;

    // The transient's own parts (see set_up_block_transients).
    bool refuse_transient(const char *path) const;
    int response_count() const;
    void start_transient(MixerTransient *t, std::vector<Waveform *> responses, Tran2Data *tran);
    PortResponseList<9> port_responses() const;
    void load_transient(MixerTransient *t, const double *x, double *rhs, double *scale, bool jacobian);
    void accept_transient_point(MixerTransient *t, const Tran2Data *tran);
};

// The transient state: the synthesised responses (each used port entry's
// node and current responses, then k0 on y, k1 averaging the drive 2 a3^2,
// k2 on a3, and for single sideband the Hilbert responses k3 on a3 and k4
// on y), the input each is convolved with, and the present convolutions'
// history parts and weights.
struct MixerTransient {
    std::vector<Waveform *> responses;
    std::vector<Waveform *> inputs;
    std::vector<double> history, weight;
    Waveform *drive = nullptr, *compressed = nullptr, *lo = nullptr;
    int conversion = 0; // index of k0
    // The span over which the drive is averaged into the LO power, and the
    // accepted drive points with the drive's integral up to each.
    double window = 0;
    std::vector<double> drive_times, drive_values, drive_area;

    bool running() const { return drive != nullptr; }

    void accept_drive(double time, double value)
    {
        if (!drive_times.empty() && time <= drive_times.back()) {
            // A point at the same time again (the first) replaces it.
            if (time == drive_times.back()) {
                drive_values.back() = value;
                return;
            }
        }
        const double area = drive_times.empty() ? 0.0
                                                : drive_area.back() + (time - drive_times.back()) *
                                                                          (value + drive_values.back()) / 2;
        drive_times.push_back(time);
        drive_values.push_back(value);
        drive_area.push_back(area);
    }
    // The integral of the accepted drive from `start` to the last point (the
    // first value before the first point).
    double drive_integral(double start) const
    {
        const double first = drive_times.front();
        if (start <= first)
            return (first - start) * drive_values.front() + drive_area.back();
        const size_t k = (size_t)(std::upper_bound(drive_times.begin(), drive_times.end(), start) - drive_times.begin());
        if (k >= drive_times.size())
            return 0.0;
        const double t0 = drive_times[k - 1], t1 = drive_times[k], v0 = drive_values[k - 1], v1 = drive_values[k];
        const double at_start = v0 + (v1 - v0) * (start - t0) / (t1 - t0);
        return drive_area.back() - drive_area[k] + (t1 - start) * (at_start + v1) / 2;
    }
    // The mean of the drive over [t - T, t]: the accepted drive's integral
    // and the trapezoid to the present point, whose weight is the last step
    // over 2T.
    void after_convolutions(const Tran2Data *tran)
    {
        if (drive_times.empty())
            return;
        const size_t k1 = (size_t)conversion + 1;
        const double T = window, now = tran->time, last = drive_times.back();
        const double step = now - last;
        history[k1] = (drive_integral(now - T) + step / 2 * drive_values.back()) / T;
        weight[k1] = step / (2 * T);
    }

    ~MixerTransient()
    {
        for (Waveform *w : responses)
            waveform_close(w);
        waveform_close(drive);
        waveform_close(compressed);
        waveform_close(lo);
    }
};

MixerInstance::~MixerInstance() { FreeConvControlParms(&convolution); }

constexpr int kSettableReadable = kParamSettable | kParamReadable;
constexpr int kChangeable = kParamSettable | kParamModifiable | kParamReadable;
constexpr int kChangeableDC = kChangeable | kParamAffectsDC;

ParamDef MixerParams[] = {
    {0, "SideBand", 0, "Mixer sideband: -1 = LSB, 0 = DSB, 1 = USB", kSettableReadable | kParamAffectsDC, nullptr,
     kTypeInteger},
    {1, "ConvGain", 0, "Conversion Gain term", kChangeableDC, nullptr, kTypeReal},
    {2, "GainCompPower", 0, "Input or output power in dBm at `GainComp' dB gain compression", kChangeableDC,
     gDecibelMilliwatts, kTypeReal},
    {3, "GainComp", 0, "Conversion gain compression at `GainCompPower'", kChangeableDC, nullptr, kTypeReal},
    {4, "SOI", 0, "Input or output second order intercept point in dBm", kChangeableDC, gDecibelMilliwatts, kTypeReal},
    {5, "TOI", 0, "Input or output third order intercept point in dBm", kChangeableDC, gDecibelMilliwatts, kTypeReal},
    {6, "Psat", 0, "Power Saturation Point in dBm", kChangeableDC, gDecibelMilliwatts, kTypeReal},
    {7, "GainCompSat", 0, "Gain compression at `Psat' in dB", kChangeableDC, gDecibels, kTypeReal},
    {9, "S11", 0, "Forward Reflection Coefficient", kChangeableDC, nullptr, kTypeComplex},
    {10, "S22", 0, "Reverse Reflection Coefficient", kChangeableDC, nullptr, kTypeComplex},
    {11, "RF_Rej", 0, "Input to Output Port Rejection in dB", kChangeableDC, nullptr, kTypeComplex},
    {12, "S33", 0, "LO reflection Coefficient", kChangeableDC, nullptr, kTypeComplex},
    {13, "LO_Rej2", 0, "LO to Output Port Rejection in dB", kChangeableDC, nullptr, kTypeComplex},
    {14, "LO_Rej1", 0, "LO to Input Port Rejection in dB", kChangeableDC, nullptr, kTypeComplex},
    {17, "PminLO", 0, "Minimum LO power before power starvation (dBm) ", kChangeableDC, gDecibelMilliwatts, kTypeReal},
    {18, "ReferToInput", 0, "Refer intercept, am to pm, and compession to input", kParamSettable | kParamReadable,
     nullptr, kTypeBoolean},
    {19, "ImageRej", 0, "Image Rejection in dB at Output Port", kChangeableDC, gDecibels, kTypeReal},
    {15, "Zref", 0, "Reference Impedance for all S-parameters", kChangeableDC, gOhms, kTypeComplex},
    {16, "NF", 0, "Noise Figure in dB", kChangeableDC, nullptr, kTypeReal},
    {22, "GainCompFreq", 0, "Reference frequency for gain compression", kChangeableDC, gHertz, kTypeReal},
    {23, "LOtoIF_ConvGain", 0, "LO noise to IF noise conversion gain", kChangeable, gDecibels, kTypeReal},
    {24, "ImpNoncausalLength", 0, "filter order for transient simulation", kChangeable, nullptr, kTypeInteger},
    {31, "ImpMode", 0, "Convolution mode", kParamSettable, nullptr, kTypeInteger},
    {25, "ImpMaxFreq", 0, "Convolution FIR filter order for transient simulation", kChangeable, nullptr, kTypeReal},
    {26, "ImpDeltaFreq", 0, "Sample spacing in frequency", kParamSettable, gHertz, kTypeReal},
    {27, "ImpMaxPts", 0, "maximum allowed impulse response order", kParamSettable, nullptr, kTypeInteger},
    {28, "ImpWindow", 0, "Smoothing Window", kParamSettable, nullptr, kTypeInteger},
    {29, "ImpRelTrunc", 0, "Relative impulse Response truncation factor", kParamSettable, nullptr, kTypeReal},
    {30, "ImpAbsTrunc", 0, "Absolute impulse Response truncation factor", kParamSettable, nullptr, kTypeReal},
    {32, "GainCompType", 0, "Nonlinear Gain Compression Type: 0=polynomial, 1=file based", kParamSettable, nullptr,
     kTypeInteger},
    {33, "GainCompFile", 0, "Nonlinear Gain Compression File", kParamSettable, nullptr, kTypeInstance},
    {34, "NFmin", 0, "Minimum Noise Figure at Sopt in dB", kChangeableDC, nullptr, kTypeReal},
    {35, "Rn", 0, "Equivalent Noise Resistance", kChangeableDC, gOhms, kTypeReal},
    {36, "Sopt", 0, "Optimum Source Reflection for Minimum Noise Figure", kChangeableDC, nullptr, kTypeComplex},
    {37, "Z1", 0, "Reference Impedance for Port1", kChangeableDC, gOhms, kTypeComplex},
    {38, "Z2", 0, "Reference Impedance for Port2", kChangeableDC, gOhms, kTypeComplex},
    {39, "Z3", 0, "Reference Impedance for Port3", kChangeableDC, gOhms, kTypeComplex},
};
const char *MixerTerminalNames[] = {"rf", "if", "lo"};

// A rejection in dB as the linear ratio 10^(-|r|/20), part by part; an
// imaginary part of 0 stays 0.
double rejection_part(double r) { return std::exp(-std::fabs(r) / 20 * kAmplifierLn10); }
cplx rejection(cplx r) { return {rejection_part(r.real()), r.imag() == 0.0 ? 0.0 : rejection_part(r.imag())}; }

// The S-entry of a rejection or reflection parameter, else null.
cplx *s_entry(MixerInstance *m, int id, bool **given)
{
    int j, i;
    switch (id) {
    case 9: j = i = kRF; break;
    case 10: j = i = kIF; break;
    case 11: j = kIF, i = kRF; break;
    case 12: j = i = kLO; break;
    case 13: j = kIF, i = kLO; break;
    case 14: j = kRF, i = kLO; break;
    default: return nullptr;
    }
    *given = &m->given[j][i];
    return &m->ports.S[j][i];
}
bool is_rejection(int id) { return id == 11 || id == 13 || id == 14; }

constexpr NoiseIds kMixerNoiseIds = {16, 34, 35, 36};

// The LO power below which the mixer starves, in watts.
double pmin_watts(const MixerInstance *m) { return dbm_to_watts(m->pmin_lo); }

// One value of the mixer's own; false for an id it does not take.
bool take_mixer_value(MixerInstance *m, InstKnot *, const DeviceParamView &p, char **error)
{
    double x;
    cplx z;
    const bool scalar = p.value && p.value->ndims == 0;
    const bool real_ok = scalar && read_real(p.value, &x);
    const bool complex_ok = scalar && read_complex(p.value, &z);
    const bool integer_ok = scalar && p.value->type == SYM_INTEGER;
    bool *given = nullptr;
    if (cplx *s = s_entry(m, p.id, &given)) {
        *given = true;
        if (!complex_ok)
            set_error(error, kExpectedComplex, p.name);
        else
            *s = is_rejection(p.id) ? rejection(z) : z;
        return true;
    }
    switch (p.id) {
    case 0:
        if (integer_ok)
            m->sideband = p.value->value.i;
        else
            set_error(error, kExpectedInteger, p.name);
        break;
    case 1:
        if (complex_ok)
            m->conv_gain = z;
        else
            set_error(error, kExpectedNumber, p.name);
        break;
    case 15:
    case 37:
    case 38:
    case 39:
        if (!complex_ok) {
            set_error(error, kExpectedNumber, p.name);
            break;
        }
        if (p.id == 15) {
            if (z == 0.0) {
                set_error(error, "Value of `%s' should be nonzero.\n", p.name);
                break;
            }
            m->zref = m->ports.Z[0] = m->ports.Z[1] = m->ports.Z[2] = z;
        } else
            m->ports.Z[p.id - 37] = z;
        break;
    case 17:
    case 19:
        if (!real_ok)
            set_error(error, kExpectedNumber, p.name);
        else
            (p.id == 17 ? m->pmin_lo : m->image_rej) = x;
        break;
    case 23:
        if (real_ok)
            m->lo_to_if = db_gain(x);
        else
            set_error(error, kExpectedNumber, p.name);
        break;
    case 24:
        if (!integer_ok) {
            set_error(error, kExpectedNumber, p.name);
            break;
        }
        [[fallthrough]];
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
        if (const char *message = ParseConvControlParms(&m->convolution, convolution_param_id(p.id), p.value))
            set_error(error, message, p.name);
        break;
    default: return false;
    }
    return true;
}

bool MixerInstance::read_shared(const DeviceParamView &p, char **error)
{
    return read_compression_param(&compression, kMixerCompression, p, error) ||
           read_noise_param(&noise, kMixerNoiseIds, p, error);
}

void MixerInstance::warn_unsupported(const char *name, const char *path)
{
    PrintErrorMessages(kLevelWarning, nullptr, "    Parameter `%s' for system mixer `%s' is not supported.", name, path);
}

int CreateMixerInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    const int rf = node_of(instance, 0), ifn = node_of(instance, 1), lo = node_of(instance, 2);
    if (rf == ifn || ifn == lo || rf == lo) {
        if (!gCircuit || !gCircuit->IgnoreShorts)
            PrintErrorMessages(kLevelWarning, nullptr, "   Sytem simulator Mixer %s is shorted.\n\n",
                               instance_path(instance));
        return 0;
    }
    MixerInstance *m = read_block_card<MixerInstance, take_mixer_value>(instance, count, params, error);
    read_compression_file(instance_path(instance), &m->compression, kMixerCompression, error);
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, 45);
    return 0;
}

// Binds an internal unknown and names it "<path>.<suffix>".
int bind_named(int branch, const std::string &path, const char *suffix)
{
    const int row = bind_branch(branch, path.c_str());
    CircuitData *c = gCircuit;
    if (c && c->BranchNames && branch > 0) {
        char *name = StringSave((path + "." + suffix).c_str());
        if (!name)
            raise_memory_error();
        qcl_free(c->BranchNames[branch]);
        c->BranchNames[branch] = name;
    }
    return row;
}

// Whether the port row j reads port i: its own port and each given leakage.
bool pair_used(const MixerInstance *m, int j, int i) { return i == j || m->given[j][i]; }

int SetUpMixers(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        static const char *const kSuffix[3] = {"iRF", "iIF", "iLO"};
        const std::string path = instance_path(instance);
        m->power = bind_named(m->power, path, "vLO");
        for (int j = 0; j < 3; ++j) {
            m->ports.nodes[j] = node_of(instance, j);
            m->ports.branches[j] = bind_named(m->ports.branches[j], path, kSuffix[j]);
            describe_topology(m->ports.nodes[j], 0, 1);
        }
        take_port_elements(&m->ports, matrix, [&](int j, int i) { return pair_used(m, j, i); });
        const int I2 = m->ports.branches[kIF];
        m->if_rf = spGetElement(matrix, I2, m->ports.nodes[kRF]);
        m->if_irf = spGetElement(matrix, I2, m->ports.branches[kRF]);
        m->if_lo = spGetElement(matrix, I2, m->ports.nodes[kLO]);
        m->if_ilo = spGetElement(matrix, I2, m->ports.branches[kLO]);
        m->if_p = spGetElement(matrix, I2, m->power);
        m->p_p = spGetElement(matrix, m->power, m->power);
        m->p_lo = spGetElement(matrix, m->power, m->ports.nodes[kLO]);
        m->p_ilo = spGetElement(matrix, m->power, m->ports.branches[kLO]);
        for (int n : {m->ports.nodes[kRF], m->ports.nodes[kLO], m->ports.branches[kRF], m->ports.branches[kLO], m->power})
            mark_needs_waveform(n);
    });
    return 0;
}

// The instance's record with its polynomial made where it is marked.
constexpr auto prepared = prepared_block<MixerInstance, kMixerCompression>;

// The compressed RF wave y (and the table's quadrature part q) with slopes.
void compress(const MixerInstance *m, double a1, double *y, double *dy, double *q, double *dq, int flags)
{
    if (m->compression.spec == kGcomp7)
        EvaluateMixerGCData(a1, y, dy, q, dq, m->compression.table, std::abs(m->G0), flags);
    else
        EvaluateSysAmplifier(a1, y, dy, q, dq, &m->compression.poly, flags);
}

// The LO normalisation n = 1/sqrt|P + Pmin| and its slope in P.
void normalisation(const MixerInstance *m, double P, double *n, double *dn)
{
    const double s = std::fabs(P + pmin_watts(m));
    *n = 1 / std::sqrt(s);
    *dn = -0.5 * *n / s;
}

int load_real(ModelKnot *first, const double *x, double *rhs, double *scale, bool jacobian, bool linear_only)
{
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = prepared(instance);
        load_ports_dc(m->ports, x, rhs, scale, jacobian, [&](int j, int i) { return pair_used(m, j, i); });
        if (jacobian)
            add_real(m->p_p, 1.0);
        if (linear_only)
            return;
        // LO power: P = 2 a3^2.
        const double a1 = m->ports.real_wave(x, kRF), a3 = m->ports.real_wave(x, kLO), P = x[m->power];
        const double R1 = m->ports.Z[kRF].real(), R3 = m->ports.Z[kLO].real(), root1 = 2 * std::sqrt(R1),
                     root3 = 2 * std::sqrt(R3);
        const double drive = 2 * a3 * a3 - P;
        rhs[m->power] += drive;
        scale[m->power] += std::fabs(2 * a3 * a3) + std::fabs(P);
        if (jacobian) {
            add_real(m->p_lo, -4 * a3 / root3);
            add_real(m->p_ilo, -4 * a3 * R3 / root3);
        }
        // Conversion: sqrt 2 y(a1) a3 n(P) joins the IF wave.
        double y = 0, dy = 0, q, dq, n, dn;
        compress(m, a1, &y, &dy, &q, &dq, jacobian ? 3 : 1);
        normalisation(m, P, &n, &dn);
        if (n > kDcNormalisationCap) {
            n = kDcNormalisationCap;
            dn = 0;
        }
        const double C = kSqrt2 * y * a3 * n;
        rhs[m->ports.branches[kIF]] += C;
        scale[m->ports.branches[kIF]] += std::fabs(C);
        if (jacobian) {
            const double by_a1 = kSqrt2 * dy * a3 * n, by_a3 = kSqrt2 * y * n;
            add_real(m->if_rf, -by_a1 / root1);
            add_real(m->if_irf, -by_a1 * R1 / root1);
            add_real(m->if_lo, -by_a3 / root3);
            add_real(m->if_ilo, -by_a3 * R3 / root3);
            add_real(m->if_p, -kSqrt2 * y * a3 * dn);
        }
    });
    return 0;
}

void operating_point(MixerInstance *m, const double *x)
{
    const double a1 = m->ports.real_wave(x, kRF), a3 = m->ports.real_wave(x, kLO);
    double y = 0, dy = 0, q, dq, n, dn;
    compress(m, a1, &y, &dy, &q, &dq, 3);
    normalisation(m, x[m->power], &n, &dn);
    m->op_dy = dy;
    m->op_a3 = a3;
    m->op_a3_dy_n = a3 * dy * n;
    m->op_y_n = y * n;
    m->op_y_a3_dn = y * a3 * dn;
    m->op_valid = true;
}

// (row, V_i) and (row, I_i) of a wave term g a_i.
void load_wave_term(SparseElement *by_voltage, SparseElement *by_current, cplx g, const MixerInstance *m, int i)
{
    const double root = 2 * m->ports.sqrt_r(i);
    const cplx v = -g / root, c = -g * m->ports.Z[i] / root;
    add_complex(by_voltage, v.real(), v.imag());
    add_complex(by_current, c.real(), c.imag());
}

int AC_LoadMixer(ModelKnot *first)
{
    const double *x = device_dc_solution();
    const FreqPlan *plan = gCircuit ? gCircuit->CurrentFreqPlan : nullptr;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = prepared(instance);
        add_real(m->p_p, 1.0);
        if (plan) {
            // Frequency conversion: each port row at its own frequency (the
            // conjugate spectrum below 0), the conversion linear in a1.
            double w[3];
            ffpGetFreqMixer(m->ports.nodes[kRF], m->ports.nodes[kIF], m->ports.nodes[kLO], m->sideband == 1, plan, &w[0], &w[1], &w[2]);
            for (int j = 0; j < 3; ++j) {
                add_complex(m->ports.node_branch[j], 1.0, 0.0);
                cplx VN, BN;
                m->ports.coefficients(j, j, false, &VN, &BN);
                if (w[j] < 0) {
                    VN = std::conj(VN);
                    BN = std::conj(BN);
                }
                add_complex(m->ports.bn[j][j], VN.real(), VN.imag());
                add_complex(m->ports.bb[j][j], BN.real(), BN.imag());
            }
            load_wave_term(m->if_rf, m->if_irf, w[1] < 0 ? std::conj(m->conv_gain) : m->conv_gain, m, kRF);
            return;
        }
        load_ports_ac(m->ports, [&](int j, int i) { return pair_used(m, j, i); });
        if (!x)
            return;
        if (!m->op_valid)
            operating_point(m, x);
        // The conversion linearised at the operating point.
        load_wave_term(m->if_rf, m->if_irf, kSqrt2 * m->op_a3_dy_n, m, kRF);
        load_wave_term(m->if_lo, m->if_ilo, kSqrt2 * m->op_y_n, m, kLO);
        add_real(m->if_p, -kSqrt2 * m->op_y_a3_dn);
    });
    return 0;
}

// The frequency plan of a converting mixer: vLO at the LO's frequency, each
// port current at its node's.
void MixerInstance::map_own_unknowns(FreqPlan *plan) const
{
    const int lo_power[2] = {ports.nodes[kLO], power};
    ffpMapNonConv(lo_power, 2, plan);
    for (int j = 0; j < 3; ++j) {
        const int pair[2] = {ports.nodes[j], ports.branches[j]};
        ffpMapNonConv(pair, 2, plan);
    }
}

// ---- Harmonic balance ---------------------------------------------------------

// The port rows' linear part: node currents, and each used pair's blocks
// (with the Jacobian) and, outside the small-signal system, residuals.
void load_linear_pairs(MixerInstance *m, bool jacobian, bool residual)
{
    if (jacobian)
        spbLoadReal(1.0, m->p_p);
    load_ports_spectra(m->ports, jacobian, residual, [&](int j, int i) { return pair_used(m, j, i); });
}

// The spectra every harmonic-balance load weights with: the wave
// coefficients A, B of the RF and LO ports, W = ConvGain/|G0| (1 when G0 is
// 0), D (the zero-frequency entry alone) and jW = j sign(w) W.
struct MixerSpectra {
    SpectralVector *A1, *B1, *A3, *B3, *W, *D, *jW;
};
MixerSpectra mixer_spectra(const MixerInstance *m)
{
    MixerSpectra s{spectral_scratch(2), spectral_scratch(3), spectral_scratch(4), spectral_scratch(5),
                   spectral_scratch(6), spectral_scratch(7), spectral_scratch(8)};
    for (int port : {kRF, kLO}) {
        const double root = 2 * m->ports.sqrt_r(port);
        wave_coefficient_spectrum(1.0 / root, 1.0 / root, port == kRF ? s.A1 : s.A3);
        wave_coefficient_spectrum(m->ports.Z[port].real() / root, m->ports.Z[port] / root, port == kRF ? s.B1 : s.B3);
    }
    const double g0 = std::abs(m->G0);
    const cplx W = g0 > 0 ? m->conv_gain / g0 : cplx(1.0, 0.0);
    wave_coefficient_spectrum(W, W, s.W);
    const double *omegas = gCircuit->OmegaList;
    for (int k = 0; k < gCircuit->NumFreqs; ++k) {
        const double w = omegas ? omegas[k] : (k == 0 ? 0.0 : 1.0);
        s.D[k] = {w == 0.0 ? 1.0 : 0.0, 0.0};
        const cplx Wk(s.W[k].Re, s.W[k].Im), jw = w == 0.0 ? cplx(0.0) : cplx(0.0, w > 0 ? 1.0 : -1.0) * Wk;
        s.jW[k] = {jw.real(), jw.imag()};
    }
    return s;
}

// The wave a = A V + B I of port `port` from the solution spectra, in time.
void wave_samples(const MixerInstance *m, int port, const SpectralVector *A, const SpectralVector *B, double *out)
{
    SpectralVector **solution = gCircuit->SolutionSpectrumList;
    SpectralVector *wave = spectral_scratch(9);
    const SpectralVector *V = solution && m->ports.nodes[port] > 0 ? solution[m->ports.nodes[port]] : nullptr;
    const SpectralVector *I = solution ? solution[m->ports.branches[port]] : nullptr;
    for (int f = 0; f < gCircuit->NumFreqs; ++f) {
        const cplx v = V ? cplx(V[f].Re, V[f].Im) : 0.0, i = I ? cplx(I[f].Re, I[f].Im) : 0.0;
        const cplx a = cplx(A[f].Re, A[f].Im) * v + cplx(B[f].Re, B[f].Im) * i;
        wave[f] = {a.real(), a.imag()};
    }
    TransformToTime(reinterpret_cast<const double *>(wave), out);
}

// The Hilbert transform of a waveform: every bin times j sign(w), the
// zero-frequency bin cleared.
void hilbert(const double *in, double *out)
{
    const int samples = gCircuit->NumTimePoints, frequencies = gCircuit->NumFreqs;
    double *copy = spectral_work(40);
    std::copy(in, in + samples, copy);
    SpectralVector *spectrum = reinterpret_cast<SpectralVector *>(TransformToFreq(copy));
    const double *omegas = gCircuit->OmegaList;
    for (int k = 0; k < frequencies; ++k) {
        const double w = omegas ? omegas[k] : (k == 0 ? 0.0 : 1.0);
        const double re = spectrum[k].Re, im = spectrum[k].Im;
        if (w == 0.0)
            spectrum[k] = {0.0, 0.0};
        else if (w > 0)
            spectrum[k] = {-im, re};
        else
            spectrum[k] = {im, -re};
    }
    TransformToTime(reinterpret_cast<const double *>(spectrum), out);
}

// Conversion factors of the sideband choice: K of the in-phase product, v
// of the Hilbert product.
void sideband_factors(const MixerInstance *m, double *K, double *v)
{
    const double ir = db_below(std::fabs(m->image_rej));
    if (m->sideband == 0) {
        *K = 2;
        *v = 0;
        return;
    }
    *K = 1 - ir;
    const double s = -m->sideband;
    *v = s > 0 ? s + ir : s - ir;
}

// j sign(w) times a coefficient spectrum (j sign(w) alone without one), 0 at
// zero frequency.
SpectralVector *times_j_sign(const SpectralVector *in, SpectralVector *out)
{
    const double *omegas = gCircuit->OmegaList;
    for (int k = 0; k < gCircuit->NumFreqs; ++k) {
        const double w = omegas ? omegas[k] : (k == 0 ? 0.0 : 1.0);
        const cplx x = in ? cplx(in[k].Re, in[k].Im) : cplx(1.0, 0.0);
        const cplx y = w == 0.0 ? cplx(0.0) : cplx(0.0, w > 0 ? 1.0 : -1.0) * x;
        out[k] = {y.real(), y.imag()};
    }
    return out;
}

// The conversion's residual waveforms over the period from the RF wave a1,
// the LO wave a3 and the LO power p: c = K y a3 n in phase, cq = K q a3 n of
// a gain table's quadrature part, cs = v H[y] H[a3] n through the Hilbert
// pair, d = 2 a3^2 the LO drive. The slope waveforms go into the instance.
struct Conversion {
    double *c, *cq, *cs, *d;
};
Conversion conversion_waveforms(MixerInstance *m, const double *a1, const double *a3, const double *p)
{
    const int samples = gCircuit->NumTimePoints;
    Conversion w{spectral_work(14), spectral_work(15), spectral_work(16), spectral_work(17)};
    double K, v;
    sideband_factors(m, &K, &v);
    double *y = spectral_work(25), *dy = spectral_work(26), *n = spectral_work(27), *dn = spectral_work(28);
    for (auto &s : m->slope)
        s.assign((size_t)samples, 0.0);
    for (int t = 0; t < samples; ++t) {
        double q = 0, dq = 0;
        compress(m, a1[t], &y[t], &dy[t], &q, &dq, 3);
        normalisation(m, p[t], &n[t], &dn[t]);
        w.c[t] = K * y[t] * a3[t] * n[t];
        w.cq[t] = K * a3[t] * q * n[t];
        w.d[t] = 2 * a3[t] * a3[t];
        m->slope[0][(size_t)t] = -K * a3[t] * dy[t] * n[t];
        m->slope[1][(size_t)t] = -K * y[t] * n[t];
        m->slope[2][(size_t)t] = -K * y[t] * a3[t] * dn[t];
        m->slope[6][(size_t)t] = -K * a3[t] * dq * n[t];
        m->slope[7][(size_t)t] = -K * q * n[t];
        m->slope[8][(size_t)t] = -K * q * a3[t] * dn[t];
    }
    m->ls_a3.assign(a3, a3 + samples);
    m->ls_p.assign(p, p + samples);
    if (m->sideband == 0)
        return w;
    double *yh = spectral_work(31), *a3h = spectral_work(32);
    hilbert(y, yh);
    hilbert(a3, a3h);
    for (int t = 0; t < samples; ++t) {
        w.cs[t] = v * yh[t] * a3h[t] * n[t];
        // A perturbation of a1 or a3 reaches the Hilbert product through
        // its own transform (the blocks' input weight j sign(w)); the slope
        // of y is taken where it is, which is exact for a linear conversion.
        m->slope[3][(size_t)t] = -v * dy[t] * a3h[t] * n[t];
        m->slope[4][(size_t)t] = -v * yh[t] * n[t];
        m->slope[5][(size_t)t] = -v * yh[t] * a3h[t] * dn[t];
    }
    return w;
}

// The Jacobian blocks of the IF and P rows from the stored slopes, through
// `loader` (large-signal or sideband); `lo_to_if` adds the small-signal path
// that carries LO noise to the IF.
void load_conversion_blocks(MixerInstance *m, const MixerSpectra &s, BlockLoad load, double lo_to_if)
{
    const int samples = gCircuit->NumTimePoints;
    // The waveform (plus `extra`) with output weight `out` into each column.
    auto blocks = [&](const double *wave, size_t size, const SpectralVector *out,
                      std::initializer_list<DerivativeColumn> columns, const double *extra = nullptr) {
        if (size < (size_t)samples)
            return;
        double *sum = spectral_work(44);
        for (int t = 0; t < samples; ++t)
            sum[t] = wave[t] + (extra ? extra[t] : 0.0);
        load_derivative_blocks(sum, out, columns, 41, load);
    };
    auto slope = [&](int k) { return m->slope[k].data(); };
    auto size = [&](int k) { return m->slope[k].size(); };
    double *lo_path = nullptr, *p_path = nullptr;
    if (lo_to_if != 0 && m->ls_a3.size() >= (size_t)samples) {
        lo_path = spectral_work(42);
        p_path = spectral_work(43);
        for (int t = 0; t < samples; ++t) {
            const double a3 = m->ls_a3[(size_t)t], u = std::fabs(m->ls_p[(size_t)t] + pmin_watts(m));
            lo_path[t] = 2 * lo_to_if * a3 / std::sqrt(u);
            p_path[t] = lo_to_if * a3 * a3 / (2 * std::pow(u, 1.5));
        }
    }
    blocks(slope(2), size(2), s.W, {{m->if_p, nullptr}}, p_path);
    blocks(slope(0), size(0), s.W, {{m->if_rf, s.A1}, {m->if_irf, s.B1}});
    blocks(slope(1), size(1), s.W, {{m->if_lo, s.A3}, {m->if_ilo, s.B3}}, lo_path);
    double *drive = spectral_work(39);
    for (int t = 0; t < samples; ++t)
        drive[t] = t < (int)m->ls_a3.size() ? -4 * m->ls_a3[(size_t)t] : 0.0;
    blocks(drive, (size_t)samples, s.D, {{m->p_lo, s.A3}, {m->p_ilo, s.B3}});
    if (m->compression.spec == kGcomp7) {
        blocks(slope(8), size(8), s.jW, {{m->if_p, nullptr}});
        blocks(slope(6), size(6), s.jW, {{m->if_rf, s.A1}, {m->if_irf, s.B1}});
        blocks(slope(7), size(7), s.jW, {{m->if_lo, s.A3}, {m->if_ilo, s.B3}});
    }
    if (m->sideband != 0) {
        SpectralVector *jA1 = times_j_sign(s.A1, spectral_scratch(10)), *jB1 = times_j_sign(s.B1, spectral_scratch(11));
        SpectralVector *jA3 = times_j_sign(s.A3, spectral_scratch(12)), *jB3 = times_j_sign(s.B3, spectral_scratch(13));
        blocks(slope(5), size(5), s.W, {{m->if_p, nullptr}});
        blocks(slope(3), size(3), s.W, {{m->if_rf, jA1}, {m->if_irf, jB1}});
        blocks(slope(4), size(4), s.W, {{m->if_lo, jA3}, {m->if_ilo, jB3}});
    }
}

// Envelope noise of a step that draws (NF given and not 0): the noise at the
// RF port at 290 K, e_V added to the RF voltage (two-port data, weighted by
// A1) or to the incident wave a1 (the noise figure alone), in a1's samples.
void add_envelope_noise(InstKnot *instance, MixerInstance *m, const SpectralVector *A1, double *a1)
{
    const SpectralVector *e = port_envelope_noise(instance, &m->noise, m->ports.Z[kRF], m->ports, kRF);
    if (!e)
        return;
    SpectralVector *x = spectral_scratch(17);
    for (int f = 0; f < gCircuit->NumFreqs; ++f) {
        const cplx v = cplx(e[f].Re, e[f].Im) * (m->noise.two_port ? cplx(A1[f].Re, A1[f].Im) : cplx(1.0, 0.0));
        x[f] = {v.real(), v.imag()};
    }
    double *samples = spectral_work(18);
    TransformToTime(reinterpret_cast<const double *>(x), samples);
    for (int t = 0; t < gCircuit->NumTimePoints; ++t)
        a1[t] += samples[t];
}

// The large-signal load: the linear port rows, the LO power row P = the
// zero-frequency part of 2 a3^2, and the conversion into the IF row weighted
// by W at each output frequency.
int SpectralLoadMixer(ModelKnot *first, int load, int full)
{
    CircuitData *c = gCircuit;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = prepared(instance);
        load_linear_pairs(m, load != 0, true);
        spbLoadRealRHS(1.0, m->power, 0, m->power, 0);
        const MixerSpectra s = mixer_spectra(m);
        double *a1 = spectral_work(10), *a3 = spectral_work(11), *p = spectral_work(12);
        wave_samples(m, kRF, s.A1, s.B1, a1);
        add_envelope_noise(instance, m, s.A1, a1);
        wave_samples(m, kLO, s.A3, s.B3, a3);
        SpectralVector *ps = spectral_scratch(9);
        SpectralVector **solution = c->SolutionSpectrumList;
        for (int f = 0; f < c->NumFreqs; ++f)
            ps[f] = solution && solution[m->power] ? solution[m->power][f] : SpectralVector{0.0, 0.0};
        TransformToTime(reinterpret_cast<const double *>(ps), p);
        const Conversion w = conversion_waveforms(m, a1, a3, p);
        spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(w.c)), 0, m->ports.branches[kIF], s.W, 0);
        if (m->compression.spec == kGcomp7)
            spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(w.cq)), 0, m->ports.branches[kIF], s.jW, 0);
        if (m->sideband != 0)
            spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(w.cs)), 0, m->ports.branches[kIF], s.W, 0);
        spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(w.d)), 0, m->power, s.D, 0);
        if (load)
            load_conversion_blocks(m, s, {false, full}, 0.0);
    });
    return 0;
}

// The small-signal sideband system: the port rows at each sideband and the
// conversion linearised at the last large-signal solution, with the
// LO-to-IF path of LOtoIF_ConvGain.
int SSSpectralLoadMixer(ModelKnot *first)
{
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = prepared(instance);
        load_linear_pairs(m, true, false);
        const MixerSpectra s = mixer_spectra(m);
        load_conversion_blocks(m, s, {true, 0}, m->lo_to_if);
    });
    return 0;
}

// ---- Noise --------------------------------------------------------------------

// The noise waves leave the RF and IF port rows, with the RF reflection S11
// and the conversion g to the IF; two-port data are referred to the RF
// port's reference resistance.

// Linear noise: the conversion to the IF is the leakage RF_Rej, or ConvGain
// under frequency conversion.
int MixerLinearNoises(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const bool converting = gCircuit && gCircuit->CurrentFreqPlan;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (!m->noise.noisy())
            return;
        cplx N[2][2];
        const char *path = instance_path(instance);
        block_noise_waves(path, "Mixer", m->noise, m->ports.Z[kRF].real(), m->ports.S[kRF][kRF],
                          converting ? m->conv_gain : m->ports.S[kIF][kRF], true, N);
        const int rows[2] = {m->ports.branches[kRF], m->ports.branches[kIF]};
        add_row_noise(transfer, correlation, count, path, "Mixer", rows, N);
    });
    return 0;
}

// Harmonic-balance noise over the small-signal sidebands, each converted by
// ConvGain (conjugated, with S11, below zero frequency).
int MixerSpectralNoises(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (!m->noise.noisy())
            return;
        const int rows[2] = {m->ports.branches[kRF], m->ports.branches[kIF]};
        add_sideband_row_noise(adjoint, correlation, count, instance_path(instance), "Mixer", rows, m->noise,
                               m->ports.Z[kRF].real(), m->ports.S[kRF][kRF], m->conv_gain);
    });
    return 0;
}

// ---- Transient ---------------------------------------------------------------

// The used port entries in response order, row by row, each with its node
// and current responses.
PortResponseList<9> MixerInstance::port_responses() const
{
    PortResponseList<9> used;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (pair_used(this, j, i)) {
                const int r = 2 * (int)used.count;
                used.add({j, i, r, r + 1});
            }
    return used;
}

int MixerInstance::response_count() const { return 2 * (int)port_responses().count + (sideband != 0 ? 5 : 3); }

// The responses at a frequency in hertz: N_ji and M_ji of every used entry,
// then k0 = |ConvGain|/|G0| (real: the gain's phase does not enter), k1 = 1
// at 0 Hz alone (the average that makes the LO power), k2 = 1, and for
// single sideband k3 = -j and k4 = -j k0.
int MixerInstSysResp(double frequency, cplx *out, void *context, int)
{
    MixerInstance *m = record_of<MixerInstance>(static_cast<InstKnot *>(context));
    if (!out)
        return 0;
    int r = 0;
    const PortResponseList<9> used = m->port_responses();
    for (const PortResponse &e : used.all()) {
        cplx VN, BN;
        m->ports.coefficients(e.row, e.column, false, &VN, &BN);
        if (frequency < 0) {
            VN = std::conj(VN);
            BN = std::conj(BN);
        }
        out[r++] = VN;
        out[r++] = BN;
    }
    const double g0 = std::abs(m->G0), k0 = g0 > 0 ? std::abs(m->conv_gain) / g0 : 1.0;
    out[r++] = k0;
    out[r++] = frequency == 0.0 ? 1.0 : 0.0;
    out[r++] = 1.0;
    if (m->sideband != 0) {
        out[r++] = cplx(0.0, -1.0);
        out[r++] = cplx(0.0, -k0);
    }
    return 1;
}

// The Hilbert responses are synthesised as non-causal filters whose delay
// the in-phase path does not share yet: the two sidebands would not cancel.
// Refused rather than wrong.
bool MixerInstance::refuse_transient(const char *path) const
{
    if (sideband == 0)
        return false;
    PrintErrorMessages(kLevelError, nullptr,
                       "    The single-sideband Mixer `%s' has no transient model; use SideBand=0 for "
                       "transient analysis.\n",
                       path);
    return true;
}

// The drive 2 a3^2, the compressed RF wave y and the LO wave a3 at the
// solution x.
void transient_signals(MixerInstance *m, const double *x, double *drive, double *y, double *dy, double *a3)
{
    double q, dq;
    *a3 = m->ports.real_wave(x, kLO);
    *drive = 2 * *a3 * *a3;
    compress(m, m->ports.real_wave(x, kRF), y, dy, &q, &dq, 3);
}

// The histories of the drive, y and a3 at the accepted solution.
void MixerInstance::accept_transient_point(MixerTransient *t, const Tran2Data *tran)
{
    double drive, y, dy, a3;
    transient_signals(this, tran->x, &drive, &y, &dy, &a3);
    t->accept_drive(tran->time, drive);
    waveform_accept(tran->time, y, t->compressed);
    waveform_accept(tran->time, a3, t->lo);
}

// The histories of the drive, y and a3, what each response is convolved
// with, and the span the drive is averaged over.
void MixerInstance::start_transient(MixerTransient *t, std::vector<Waveform *> responses, Tran2Data *tran)
{
    const int count = response_count();
    t->responses = responses;
    t->drive = waveform_open(0, 1024);
    t->compressed = waveform_open(0, 1024);
    t->lo = waveform_open(0, 1024);
    if (!t->drive || !t->compressed || !t->lo) {
        raise_memory_error();
        return;
    }
    for (Waveform *w : {t->drive, t->compressed, t->lo})
        waveform_renew_nbound(4, w);
    t->inputs.assign((size_t)count, nullptr);
    int r = 0;
    const PortResponseList<9> used = port_responses();
    for (const PortResponse &e : used.all()) {
        const int i = e.column;
        t->inputs[(size_t)r++] = ports.nodes[i] > 0 ? tran2_create_voltage_waveform(tran, ports.nodes[i]) : nullptr;
        t->inputs[(size_t)r++] = tran2_create_voltage_waveform(tran, ports.branches[i]);
    }
    t->conversion = r;
    t->inputs[(size_t)r] = t->compressed;
    t->inputs[(size_t)r + 1] = t->drive;
    t->inputs[(size_t)r + 2] = t->lo;
    if (sideband != 0) {
        t->inputs[(size_t)r + 3] = t->lo;
        t->inputs[(size_t)r + 4] = t->compressed;
    }
    for (int k = 0; k < count; ++k)
        if (t->inputs[(size_t)k] && t->responses[(size_t)k])
            waveform_renew_tbound(t->responses[(size_t)k]->tbound, t->inputs[(size_t)k]);
    t->history.assign((size_t)count, 0.0);
    t->weight.assign((size_t)count, 0.0);
    // The LO power is the drive's mean over the period of the response
    // grid, 1/ImpDeltaFreq (the instance's, else the analysis'); without
    // one, a tenth of the run.
    const ConvControlParms *c = convolution;
    const double step = c && (c->given & kGivenImpDeltaFreq) && c->frequency_step > 0 ? c->frequency_step
                        : tran->imp_delta_freq_given && tran->ImpDeltaFreq > 0 ? tran->ImpDeltaFreq
                                                                               : 0.0;
    t->window = step > 0 ? 1 / step : tran->StopTime / 10;
    if (!(t->window > 0))
        t->window = 1.0;
    t->inputs[(size_t)r + 1] = nullptr; // averaged below, not convolved
    accept_transient_point(t, tran);
}

// The conversion K y a3 n (with the Hilbert product v H[y] H[a3] n for a
// single sideband) from the convolutions of y and a3, and the LO power from
// the drive's mean.
void MixerInstance::load_transient(MixerTransient *t, const double *x, double *rhs, double *scale, bool jacobian)
{
    double drive, y, dy, a3, n, dn;
    transient_signals(this, x, &drive, &y, &dy, &a3);
    const double P = x[power];
    normalisation(this, P, &n, &dn);
    const size_t k = (size_t)t->conversion;
    const double yf = t->weight[k] * y + t->history[k], df = t->weight[k + 1] * drive + t->history[k + 1],
                 a3f = t->weight[k + 2] * a3 + t->history[k + 2];
    double K, v;
    sideband_factors(this, &K, &v);
    // LO power: the average of the drive.
    rhs[power] += df - P;
    scale[power] += std::fabs(df) + std::fabs(P);
    double C = K * yf * a3f * n, by_y = K * a3f * n * t->weight[k], by_a3 = K * yf * n * t->weight[k + 2],
           by_p = K * yf * a3f * dn;
    if (sideband != 0) {
        const double a3h = t->weight[k + 3] * a3 + t->history[k + 3], yh = t->weight[k + 4] * y + t->history[k + 4];
        C += v * a3h * yh * n;
        by_y += v * a3h * n * t->weight[k + 4];
        by_a3 += v * yh * n * t->weight[k + 3];
        by_p += v * a3h * yh * dn;
    }
    rhs[ports.branches[kIF]] += C;
    scale[ports.branches[kIF]] += std::fabs(C);
    if (!jacobian)
        return;
    const double R1 = ports.Z[kRF].real(), R3 = ports.Z[kLO].real(), root1 = 2 * std::sqrt(R1), root3 = 2 * std::sqrt(R3);
    add_real(p_p, 1.0);
    add_real(p_lo, -t->weight[k + 1] * 4 * a3 / root3);
    add_real(p_ilo, -t->weight[k + 1] * 4 * a3 * R3 / root3);
    add_real(if_rf, -by_y * dy / root1);
    add_real(if_irf, -by_y * dy * R1 / root1);
    add_real(if_lo, -by_a3 / root3);
    add_real(if_ilo, -by_a3 * R3 / root3);
    add_real(if_p, -by_p);
}

TranDescriptor MixerTranDevDescriptor = block_transient_table<MixerInstance, prepared, MixerInstSysResp>();

CktDevDescriptor MixerCktDevDescriptor = block_analysis_table<MixerInstance, prepared, operating_point, load_real>({
    .PreSetUp = reserve_block_branches<MixerInstance>,
    .SpectralSetUp = full_block_set_up<MixerInstance>,
    .AC_Load = AC_LoadMixer,
    .SpectralLoad = SpectralLoadMixer,
    .SSSpectralLoad = SSSpectralLoadMixer,
    .LinearNoise = MixerLinearNoises,
    .SpectralNoise = MixerSpectralNoises,
    .TransientTable = &MixerTranDevDescriptor,
    .FreqPlanTable = &kMixerFrequencyMap<MixerInstance>,
});

int QueryMixer(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    MixerInstance *m = record_of<MixerInstance>(instance);
    clear_value(value);
    if (what == kQueryBranchRow) {
        set_integer_value(value, terminal == 0 ? m->ports.branches[kRF] : terminal == 1 ? m->ports.branches[kIF] : 0);
        return 0;
    }
    if (what != kQueryParamValue)
        return kRefused;
    if (query_compression(&m->compression, kMixerCompression, id, value))
        return 0;
    bool *given;
    if (cplx *s = s_entry(m, id, &given)) {
        set_complex_value(value, *s);
        return 0;
    }
    switch (id) {
    case 1: set_complex_value(value, m->conv_gain); return 0;
    case 15: set_complex_value(value, m->zref); return 0;
    case 16:
    case 34: set_real_value(value, m->noise.nf); return 0;
    case 17: set_real_value(value, m->pmin_lo); return 0;
    case 19: set_real_value(value, m->image_rej); return 0;
    case 23: set_real_value(value, 20 * std::log10(m->lo_to_if)); return 0;
    case 35: set_real_value(value, m->noise.rn); return 0;
    case 36: set_complex_value(value, m->noise.sopt); return 0;
    case 37:
    case 38:
    case 39: set_complex_value(value, m->ports.Z[id - 37]); return 0;
    default: return kRefused;
    }
}

int ModifyMixerParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    MixerInstance *m = record_of<MixerInstance>(instance);
    cplx z;
    if (!value || value->ndims != 0 || !read_complex(value, &z))
        return kRefused;
    const bool real = value->type == SYM_INTEGER || value->type == SYM_REAL;
    const double x = z.real();
    bool *given;
    if (figure_slot(&m->compression, kMixerCompression, id)) {
        const FigureChange change = change_figure(&m->compression, kMixerCompression, id, x);
        if (change == FigureChange::kIgnored)
            return 0;
        if (change == FigureChange::kRefused)
            return kRefused; // stored, but not an item the compression holds
    } else if (cplx *s = s_entry(m, id, &given)) {
        *s = is_rejection(id) ? rejection(z) : z;
        *given = true;
    } else {
        switch (id) {
        case 1:
            m->conv_gain = z;
            m->compression.recompute = true;
            break;
        case 15: m->zref = m->ports.Z[0] = m->ports.Z[1] = m->ports.Z[2] = z; break;
        case 37:
        case 38:
        case 39: m->ports.Z[id - 37] = z; break;
        case 16:
        case 34:
            if (!real)
                return kRefused;
            m->noise.nf = x;
            m->noise.given = true;
            if (id == 34)
                m->noise.two_port = true;
            break;
        case 35:
            if (!real)
                return kRefused;
            m->noise.rn = x;
            m->noise.given = m->noise.two_port = true;
            break;
        case 36: m->noise.sopt = z; m->noise.given = m->noise.two_port = true; break;
        case 17:
        case 19:
        case 23:
            if (!real)
                return kRefused;
            if (id == 17)
                m->pmin_lo = x;
            else if (id == 19)
                m->image_rej = x;
            else
                m->lo_to_if = db_gain(x);
            break;
        case 22:
            if (!change_compression_frequency(instance_path(instance), &m->compression, kMixerCompression, x))
                return kRefused;
            break;
        case 25: ModifyConvControl(&m->convolution, x, convolution_param_id(25)); break;
        default: return kRefused;
        }
    }
    m->op_valid = false;
    invalidate_solutions_after_change();
    return 0;
}

} // namespace

DeviceDescriptor gMixerDescriptor = block_descriptor<MixerInstance, MixerParams, MixerTerminalNames>({
    .name = "Mixer",
    .description = "System simulator mixer",
    .CreateInstance = CreateMixerInstance,
    .SetUp = SetUpMixers,
    .analysisTable = &MixerCktDevDescriptor,
});

constinit const devices::KindRegistration devices::kMixerKind =
    nonlinear_registration("Mixer", &gMixerDescriptor, nullptr, {QueryMixer, ModifyMixerParam});
