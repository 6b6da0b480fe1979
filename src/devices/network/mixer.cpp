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
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/network/mixer.h"
#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/network/amplifier.h"
#include "devices/network/netdevices.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "dio/dio.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "tran/arbconv.h"
#include "tran/tran.h"
#include "utils/units.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;

constexpr double kNotGivenPower = 3077.06;
constexpr double kBoltzmann = 1.380658e-23;
constexpr double kSqrt2 = 1.4142135623730951;
// The DC load holds the LO normalisation to this at a weak LO drive.
constexpr double kDcNormalisationCap = 1000.0;

// Ports: 0 rf, 1 if, 2 lo. The S-entries that may be given, as (row, column).
constexpr int kRF = 0, kIF = 1, kLO = 2;

struct MixerTransient;

struct MixerInstance {
    unsigned spec = 0;
    bool recompute = true;
    int sideband = 0, comp_type = 3;
    // GainCompPower, GainComp, SOI, TOI, Psat, GainCompSat (dBm and dB).
    double figures[6] = {kNotGivenPower, 1.0, kNotGivenPower, kNotGivenPower, 0.0, 5.0};
    double nf = 0, rn = 0, gain_comp_freq = 0, pmin_lo = -100, image_rej = DBL_MAX, lo_to_if = 0;
    cplx conv_gain{0, 0}, G0{0, 0}, zref{50, 0}, sopt{0, 0};
    cplx S[3][3] = {};
    bool given[3][3] = {};
    cplx Z[3] = {{50, 0}, {50, 0}, {50, 0}};
    bool refer_to_input = false, noise_given = false, two_port_noise = false;
    int nodes[3] = {}, branches[3] = {}, power = 0;
    SparseElement *node_branch[3] = {}, *bb[3][3] = {}, *bn[3][3] = {};
    SparseElement *if_rf = nullptr, *if_irf = nullptr, *if_lo = nullptr, *if_ilo = nullptr, *if_p = nullptr;
    SparseElement *p_p = nullptr, *p_lo = nullptr, *p_ilo = nullptr;
    PolyCoefData poly;
    std::vector<Gcomp7Point> table;
    ZVvar *gain_comp_file = nullptr;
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
    // The noise factors of envelope noise, formed once per envelope run.
    TwoPortEnvNoise env_noise;
    unsigned env_noise_run = 0;

    ~MixerInstance();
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
    return &m->S[j][i];
}
bool is_rejection(int id) { return id == 11 || id == 13 || id == 14; }

double *figure_slot(MixerInstance *m, int id) { return id >= 2 && id <= 7 ? &m->figures[id - 2] : nullptr; }

// The item a figure gives; GainComp belongs to GainCompPower and
// GainCompSat to Psat, and neither marks an item itself.
unsigned figure_item(int id)
{
    switch (id) {
    case 2: return kP1dB;
    case 4: return kSOI;
    case 5: return kTOI;
    case 6: return kPsat;
    default: return 0;
    }
}

// The figures of the file's blocks at `frequency`, kept unless a block is
// accepted; *spec gets the accepted block's items.
GainCompBlocks read_file_blocks(const char *path, MixerInstance *m, double frequency, unsigned *spec)
{
    double figures[8] = {m->figures[0], m->figures[1], m->figures[2], m->figures[3], m->figures[4], m->figures[5],
                         0.0,           0.0};
    const GainCompBlocks result = ReadGainCompBlocks(m->gain_comp_file, frequency, spec, figures);
    if (result == GainCompBlocks::kMalformed)
        PrintErrorMessages(kLevelWarning, "System Mixer Model",
                           "    The gain compression blocks of `%s' are not in their form.\n", path);
    if (result == GainCompBlocks::kAccepted)
        std::copy(figures, figures + 6, m->figures);
    return result;
}

// The LO power below which the mixer starves, in watts.
double pmin_watts(const MixerInstance *m) { return dbm_to_watts(m->pmin_lo); }

int CreateMixerInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    const int rf = node_of(instance, 0), ifn = node_of(instance, 1), lo = node_of(instance, 2);
    if (rf == ifn || ifn == lo || rf == lo) {
        if (!gCircuit || !gCircuit->IgnoreShorts)
            PrintErrorMessages(kLevelWarning, nullptr, "   Sytem simulator Mixer %s is shorted.\n\n",
                               instance_path(instance));
        return 0;
    }
    MixerInstance *m = new MixerInstance;
    instance->instance_data = m;
    bool file_given = false;
    for (const DeviceParamView &p : param_views(count, params)) {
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
            continue;
        }
        if (double *slot = figure_slot(m, p.id)) {
            if (m->comp_type == 1)
                continue;
            if (!real_ok) {
                set_error(error, kExpectedNumber, p.name);
                continue;
            }
            *slot = x;
            m->spec |= figure_item(p.id);
            continue;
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
                m->zref = m->Z[0] = m->Z[1] = m->Z[2] = z;
            } else
                m->Z[p.id - 37] = z;
            break;
        case 16:
        case 34:
        case 35:
            if (!real_ok) {
                set_error(error, kExpectedNumber, p.name);
                break;
            }
            (p.id == 35 ? m->rn : m->nf) = x;
            m->noise_given = true;
            if (p.id != 16)
                m->two_port_noise = true;
            if (x < 0)
                set_error(error, kExpectedNonnegative, p.name);
            break;
        case 36:
            m->noise_given = m->two_port_noise = true;
            if (complex_ok)
                m->sopt = z;
            else
                set_error(error, kExpectedComplex, p.name);
            break;
        case 17:
        case 19:
        case 22:
            if (!real_ok)
                set_error(error, kExpectedNumber, p.name);
            else
                (p.id == 17 ? m->pmin_lo : p.id == 19 ? m->image_rej : m->gain_comp_freq) = x;
            break;
        case 23:
            if (real_ok)
                m->lo_to_if = db_gain(x);
            else
                set_error(error, kExpectedNumber, p.name);
            break;
        case 18:
            if (integer_ok && (p.value->value.i == 0 || p.value->value.i == 1))
                m->refer_to_input = p.value->value.i == 1;
            else
                set_error(error, kExpectedBoolean, p.name);
            break;
        case 32:
            if (integer_ok)
                m->comp_type = p.value->value.i;
            else
                set_error(error, kExpectedInteger, p.name);
            break;
        case 33:
            if (m->comp_type == 0)
                break;
            if (ZVvar *chain = gain_comp_file_chain(p.value)) {
                // The file replaces the items given before it.
                m->gain_comp_file = chain;
                m->spec = 0;
                file_given = true;
            } else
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
        default:
            if (gCircuit && gCircuit->GiveAllWarnings)
                PrintErrorMessages(kLevelWarning, nullptr, "    Parameter `%s' for system mixer `%s' is not supported.",
                                   p.name, instance_path(instance));
        }
    }
    // The blocks are read once every parameter is in, so GainCompFreq picks
    // the section wherever it stands in the list.
    if (file_given && !*error) {
        unsigned file_spec = 0;
        const GainCompBlocks read = read_file_blocks(instance_path(instance), m, m->gain_comp_freq, &file_spec);
        if (read == GainCompBlocks::kRedundant)
            set_error_text(error, "Redundant gain compression specifications");
        else if (read != GainCompBlocks::kAccepted)
            set_error_text(error, "Error reading gain compression data");
        m->spec |= file_spec;
    }
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, 45);
    return 0;
}

int PreSetUpMixers(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        for (int &b : m->branches)
            b = reserve_branch();
        m->power = reserve_branch();
    });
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
            m->nodes[j] = node_of(instance, j);
            m->branches[j] = bind_named(m->branches[j], path, kSuffix[j]);
            describe_topology(m->nodes[j], 0, 1);
        }
        for (int j = 0; j < 3; ++j) {
            m->node_branch[j] = spGetElement(matrix, m->nodes[j], m->branches[j]);
            for (int i = 0; i < 3; ++i)
                if (pair_used(m, j, i)) {
                    m->bb[j][i] = spGetElement(matrix, m->branches[j], m->branches[i]);
                    m->bn[j][i] = spGetElement(matrix, m->branches[j], m->nodes[i]);
                }
        }
        const int I2 = m->branches[kIF];
        m->if_rf = spGetElement(matrix, I2, m->nodes[kRF]);
        m->if_irf = spGetElement(matrix, I2, m->branches[kRF]);
        m->if_lo = spGetElement(matrix, I2, m->nodes[kLO]);
        m->if_ilo = spGetElement(matrix, I2, m->branches[kLO]);
        m->if_p = spGetElement(matrix, I2, m->power);
        m->p_p = spGetElement(matrix, m->power, m->power);
        m->p_lo = spGetElement(matrix, m->power, m->nodes[kLO]);
        m->p_ilo = spGetElement(matrix, m->power, m->branches[kLO]);
        for (int n : {m->nodes[kRF], m->nodes[kLO], m->branches[kRF], m->branches[kLO], m->power})
            mark_needs_waveform(n);
    });
    return 0;
}

void compute_polynomial(InstKnot *instance, MixerInstance *m)
{
    m->G0 = m->conv_gain;
    m->op_valid = false;
    m->recompute = false;
    const double K = std::abs(m->conv_gain);
    const char *path = instance_path(instance);
    if (m->spec == kGcomp7) {
        // A table that cannot be read leaves the conversion linear.
        m->table.clear();
        if (!ReadGcomp7Table(path, "mixer", m->gain_comp_file, m->gain_comp_freq, &m->table))
            m->spec = 0;
        make_linear(&m->poly);
        m->poly.c[1] = K;
        return;
    }
    if (!ComputeMixerPolynomial(path, m->spec, K, m->figures, m->refer_to_input, &m->poly) && gCircuit &&
        gCircuit->ErrorLevel < 5)
        gCircuit->ErrorLevel = 5;
}

int InitializeMixer(ModelKnot *first, int mode, int)
{
    if (mode == 0 || mode == 2)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (m->recompute)
            compute_polynomial(instance, m);
    });
    return 0;
}

// The compressed RF wave y (and the table's quadrature part q) with slopes.
void compress(const MixerInstance *m, double a1, double *y, double *dy, double *q, double *dq, int flags)
{
    if (m->spec == kGcomp7)
        EvaluateMixerGCData(a1, y, dy, q, dq, m->table, std::abs(m->G0), flags);
    else
        EvaluateSysAmplifier(a1, y, dy, q, dq, &m->poly, flags);
}

// The LO normalisation n = 1/sqrt|P + Pmin| and its slope in P.
void normalisation(const MixerInstance *m, double P, double *n, double *dn)
{
    const double s = std::fabs(P + pmin_watts(m));
    *n = 1 / std::sqrt(s);
    *dn = -0.5 * *n / s;
}

double sqrt_r(const MixerInstance *m, int j) { return std::sqrt(m->Z[j].real()); }

// Coefficients of V_i (VN) and I_i (BN) in port row j: the row is b_j -
// sum S_ji a_i. With `dc` only the real parts take part.
void coefficients(const MixerInstance *m, int j, int i, bool dc, cplx *VN, cplx *BN)
{
    wave_row_coefficients(m->S[j][i], m->Z[j], m->Z[i], i == j, dc, VN, BN);
}

// The term of port column i in port row j.
WaveTerm term_of(const MixerInstance *m, int j, int i)
{
    return {m->bn[j][i], m->bb[j][i], m->branches[j], m->nodes[i], m->branches[i]};
}

// The incident wave at port j with the real reference resistance.
double real_wave(const MixerInstance *m, const double *x, int j)
{
    const double R = m->Z[j].real();
    return (x[m->nodes[j]] + R * x[m->branches[j]]) / (2 * std::sqrt(R));
}

int load_real(ModelKnot *first, const double *x, double *rhs, double *scale, bool jacobian, bool linear_only)
{
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (m->recompute)
            compute_polynomial(instance, m);
        for (int j = 0; j < 3; ++j) {
            load_port_current_dc(m->node_branch[j], m->nodes[j], m->branches[j], x, rhs, scale, jacobian);
            for (int i = 0; i < 3; ++i) {
                if (!pair_used(m, j, i))
                    continue;
                cplx VN, BN;
                coefficients(m, j, i, true, &VN, &BN);
                load_wave_term_dc(term_of(m, j, i), VN, BN, x, rhs, scale, jacobian);
            }
        }
        if (jacobian)
            add_real(m->p_p, 1.0);
        if (linear_only)
            return;
        // LO power: P = 2 a3^2.
        const double a1 = real_wave(m, x, kRF), a3 = real_wave(m, x, kLO), P = x[m->power];
        const double R1 = m->Z[kRF].real(), R3 = m->Z[kLO].real(), root1 = 2 * std::sqrt(R1),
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
        rhs[m->branches[kIF]] += C;
        scale[m->branches[kIF]] += std::fabs(C);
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

int DC_LoadMixer(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    if (!x || !rhs || !scale)
        return 0;
    return load_real(first, x, rhs, scale, load != 0, false);
}

int PWL_LoadMixers(ModelKnot *first)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    if (!x || !rhs || !scale)
        return 0;
    return load_real(first, x, rhs, scale, true, true);
}

void operating_point(MixerInstance *m, const double *x)
{
    const double a1 = real_wave(m, x, kRF), a3 = real_wave(m, x, kLO);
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

int MixersOpPoint(ModelKnot *first)
{
    const double *x = device_dc_solution();
    if (!x)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (m->recompute)
            compute_polynomial(instance, m);
        operating_point(m, x);
    });
    return 0;
}

// (row, V_i) and (row, I_i) of a wave term g a_i.
void load_wave_term(SparseElement *by_voltage, SparseElement *by_current, cplx g, const MixerInstance *m, int i)
{
    const double root = 2 * sqrt_r(m, i);
    const cplx v = -g / root, c = -g * m->Z[i] / root;
    add_complex(by_voltage, v.real(), v.imag());
    add_complex(by_current, c.real(), c.imag());
}

int AC_LoadMixer(ModelKnot *first)
{
    const double *x = device_dc_solution();
    const FreqPlan *plan = gCircuit ? gCircuit->CurrentFreqPlan : nullptr;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (m->recompute)
            compute_polynomial(instance, m);
        add_real(m->p_p, 1.0);
        if (plan) {
            // Frequency conversion: each port row at its own frequency (the
            // conjugate spectrum below 0), the conversion linear in a1.
            double w[3];
            ffpGetFreqMixer(m->nodes[kRF], m->nodes[kIF], m->nodes[kLO], m->sideband == 1, plan, &w[0], &w[1], &w[2]);
            for (int j = 0; j < 3; ++j) {
                add_complex(m->node_branch[j], 1.0, 0.0);
                cplx VN, BN;
                coefficients(m, j, j, false, &VN, &BN);
                if (w[j] < 0) {
                    VN = std::conj(VN);
                    BN = std::conj(BN);
                }
                add_complex(m->bn[j][j], VN.real(), VN.imag());
                add_complex(m->bb[j][j], BN.real(), BN.imag());
            }
            load_wave_term(m->if_rf, m->if_irf, w[1] < 0 ? std::conj(m->conv_gain) : m->conv_gain, m, kRF);
            return;
        }
        for (int j = 0; j < 3; ++j) {
            add_complex(m->node_branch[j], 1.0, 0.0);
            for (int i = 0; i < 3; ++i) {
                if (!pair_used(m, j, i))
                    continue;
                cplx VN, BN;
                coefficients(m, j, i, false, &VN, &BN);
                add_complex(m->bn[j][i], VN.real(), VN.imag());
                add_complex(m->bb[j][i], BN.real(), BN.imag());
            }
        }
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

// The frequency plan: the conversion between rf, if and lo on the sideband
// of SideBand (a double-sideband mixer takes one of two states in a
// harmonic-balance plan), each port current at its node's frequency and vLO
// at the LO's.
void MixerFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const MixerInstance *m = record_of<MixerInstance>(instance);
    if (!m)
        return;
    if (plan->mode == 1) {
        plan->state_count = m->sideband != 0 ? 1 : 2;
        return;
    }
    int usb = 0;
    if (m->sideband == 1)
        usb = 1;
    else if (m->sideband != -1 && plan->mode == 2)
        usb = ffpGetHB_State(instance, plan) == 1;
    ffpMapMixer(m->nodes[kRF], m->nodes[kIF], m->nodes[kLO], usb, plan);
    const int lo_power[2] = {m->nodes[kLO], m->power};
    ffpMapNonConv(lo_power, 2, plan);
    for (int j = 0; j < 3; ++j) {
        const int pair[2] = {m->nodes[j], m->branches[j]};
        ffpMapNonConv(pair, 2, plan);
    }
}

RFS MixerRFS = {MixerFreqMap};

// ---- Harmonic balance ---------------------------------------------------------

// The port rows' linear part: node currents, and each used pair's blocks
// (with the Jacobian) and, outside the small-signal system, residuals.
void load_linear_pairs(MixerInstance *m, bool jacobian, bool residual)
{
    if (jacobian)
        spbLoadReal(1.0, m->p_p);
    for (int j = 0; j < 3; ++j) {
        if (jacobian)
            spbLoadReal(1.0, m->node_branch[j]);
        if (residual)
            spbLoadOnesRHS(m->nodes[j], 0, m->branches[j]);
        for (int i = 0; i < 3; ++i) {
            if (!pair_used(m, j, i))
                continue;
            cplx VN, BN, VN0, BN0;
            coefficients(m, j, i, false, &VN, &BN);
            coefficients(m, j, i, true, &VN0, &BN0);
            load_wave_term_spectra(term_of(m, j, i), VN, BN, VN0, BN0, jacobian, residual);
        }
    }
}

int SpectralSetUpMixer(ModelKnot *first)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        for (SparseElement *e : {m->if_rf, m->if_irf, m->if_lo, m->if_ilo, m->p_lo, m->p_ilo, m->if_p})
            if (e && status < 4)
                status = spbMakeBlockFull(gCircuit->Matrix, e);
    });
    return status >= 4 ? status : 0;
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
        const double root = 2 * sqrt_r(m, port);
        wave_coefficient_spectrum(1.0 / root, 1.0 / root, port == kRF ? s.A1 : s.A3);
        wave_coefficient_spectrum(m->Z[port].real() / root, m->Z[port] / root, port == kRF ? s.B1 : s.B3);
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
    const SpectralVector *V = solution && m->nodes[port] > 0 ? solution[m->nodes[port]] : nullptr;
    const SpectralVector *I = solution ? solution[m->branches[port]] : nullptr;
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
template <typename Loader> void load_conversion_blocks(MixerInstance *m, const MixerSpectra &s, Loader loader, double lo_to_if)
{
    const int samples = gCircuit->NumTimePoints;
    auto block = [&](SparseElement *e, const std::vector<double> &wave, const SpectralVector *out,
                     const SpectralVector *in, double *extra = nullptr) {
        if (!e || wave.size() < (size_t)samples)
            return;
        double *copy = spectral_work(41);
        for (int t = 0; t < samples; ++t)
            copy[t] = wave[(size_t)t] + (extra ? extra[t] : 0.0);
        loader(e, copy, out, in);
    };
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
    block(m->if_p, m->slope[2], s.W, nullptr, p_path);
    block(m->if_rf, m->slope[0], s.W, s.A1);
    block(m->if_irf, m->slope[0], s.W, s.B1);
    block(m->if_lo, m->slope[1], s.W, s.A3, lo_path);
    block(m->if_ilo, m->slope[1], s.W, s.B3, lo_path);
    std::vector<double> drive((size_t)samples);
    for (int t = 0; t < samples; ++t)
        drive[(size_t)t] = t < (int)m->ls_a3.size() ? -4 * m->ls_a3[(size_t)t] : 0.0;
    block(m->p_lo, drive, s.D, s.A3);
    block(m->p_ilo, drive, s.D, s.B3);
    if (m->spec == kGcomp7) {
        block(m->if_p, m->slope[8], s.jW, nullptr);
        block(m->if_rf, m->slope[6], s.jW, s.A1);
        block(m->if_irf, m->slope[6], s.jW, s.B1);
        block(m->if_lo, m->slope[7], s.jW, s.A3);
        block(m->if_ilo, m->slope[7], s.jW, s.B3);
    }
    if (m->sideband != 0) {
        SpectralVector *jA1 = times_j_sign(s.A1, spectral_scratch(10)), *jB1 = times_j_sign(s.B1, spectral_scratch(11));
        SpectralVector *jA3 = times_j_sign(s.A3, spectral_scratch(12)), *jB3 = times_j_sign(s.B3, spectral_scratch(13));
        block(m->if_p, m->slope[5], s.W, nullptr);
        block(m->if_rf, m->slope[3], s.W, jA1);
        block(m->if_irf, m->slope[3], s.W, jB1);
        block(m->if_lo, m->slope[4], s.W, jA3);
        block(m->if_ilo, m->slope[4], s.W, jB3);
    }
}

// Envelope noise of a step that draws (NF given and not 0): the noise at the
// RF port at 290 K, e_V added to the RF voltage (two-port data, weighted by
// A1) or to the incident wave a1 (the noise figure alone), in a1's samples.
void add_envelope_noise(InstKnot *instance, MixerInstance *m, const SpectralVector *A1, double *a1)
{
    if (!m->noise_given || m->nf == 0 || !envelope_noise_draw())
        return;
    cplx VN, BN, VN0, BN0;
    coefficients(m, kRF, kRF, false, &VN, &BN);
    coefficients(m, kRF, kRF, true, &VN0, &BN0);
    const SpectralVector *e = env_input_noise(
        &m->env_noise, &m->env_noise_run, instance_path(instance), TwoPortNoiseData{m->nf, m->sopt, m->rn, m->Z[kRF]},
        m->two_port_noise, m->nodes[kRF], m->branches[kRF], wave_coefficient_spectrum(VN0, VN, spectral_scratch(16)),
        spectral_scratch(14), spectral_scratch(15));
    SpectralVector *x = spectral_scratch(17);
    for (int f = 0; f < gCircuit->NumFreqs; ++f) {
        const cplx v = cplx(e[f].Re, e[f].Im) * (m->two_port_noise ? cplx(A1[f].Re, A1[f].Im) : cplx(1.0, 0.0));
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
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (m->recompute)
            compute_polynomial(instance, m);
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
        spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(w.c)), 0, m->branches[kIF], s.W, 0);
        if (m->spec == kGcomp7)
            spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(w.cq)), 0, m->branches[kIF], s.jW, 0);
        if (m->sideband != 0)
            spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(w.cs)), 0, m->branches[kIF], s.W, 0);
        spbLoadRHS_W(reinterpret_cast<SpectralVector *>(TransformToFreq(w.d)), 0, m->power, s.D, 0);
        if (load)
            load_conversion_blocks(
                m, s,
                [full](SparseElement *e, double *wave, const SpectralVector *out, const SpectralVector *in) {
                    spbLoadDualWeightNonlinearBlock(e, wave, full, out, in);
                },
                0.0);
    });
    return 0;
}

// The small-signal sideband system: the port rows at each sideband and the
// conversion linearised at the last large-signal solution, with the
// LO-to-IF path of LOtoIF_ConvGain.
int SSSpectralLoadMixer(ModelKnot *first)
{
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (m->recompute)
            compute_polynomial(instance, m);
        load_linear_pairs(m, true, false);
        const MixerSpectra s = mixer_spectra(m);
        load_conversion_blocks(
            m, s,
            [](SparseElement *e, double *wave, const SpectralVector *out, const SpectralVector *in) {
                spbSSLoadDualWeightNonlinearBlock(e, wave, out, in);
            },
            m->lo_to_if);
    });
    return 0;
}

// ---- Noise --------------------------------------------------------------------

// The noise waves leaving the RF and IF port rows, with the RF reflection
// S11 and the conversion g to the IF; two-port data are referred to the RF
// port's reference resistance.
void noise_waves(const char *path, const MixerInstance *m, cplx S11, cplx g, bool warn, cplx N[2][2])
{
    const TwoPortNoise data{m->two_port_noise, m->nf, m->rn, m->sopt, m->Z[kRF].real()};
    two_port_noise_waves(path, "Mixer", data, S11, g, warn, N);
}

bool noisy(const MixerInstance *m) { return m->noise_given && m->nf != 0; }

// Linear noise: the conversion to the IF is the leakage RF_Rej, or ConvGain
// under frequency conversion.
int MixerLinearNoises(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const bool converting = gCircuit && gCircuit->CurrentFreqPlan;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (!noisy(m))
            return;
        cplx N[2][2];
        const char *path = instance_path(instance);
        noise_waves(path, m, m->S[kRF][kRF], converting ? m->conv_gain : m->S[kIF][kRF], true, N);
        const int rows[2] = {m->branches[kRF], m->branches[kIF]};
        add_noise_correlation(correlation, count, path, "Mixer", [&](int i, int j) {
            cplx sum = 0;
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l)
                    sum += entry(transfer[i], rows[k]) * N[k][l] * std::conj(entry(transfer[j], rows[l]));
            return sum;
        });
    });
    return 0;
}

// Harmonic-balance noise over the small-signal sidebands, each converted by
// ConvGain (conjugated, with S11, below zero frequency).
int MixerSpectralNoises(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (!noisy(m))
            return;
        const char *path = instance_path(instance);
        cplx above[2][2], below[2][2];
        noise_waves(path, m, m->S[kRF][kRF], m->conv_gain, true, above);
        noise_waves(path, m, std::conj(m->S[kRF][kRF]), std::conj(m->conv_gain), false, below);
        const int rows[2] = {m->branches[kRF], m->branches[kIF]};
        add_noise_correlation(correlation, count, path, "Mixer", [&](int i, int j) {
            return sideband_noise_waves(adjoint, i, j, rows, sidebands, above, below);
        });
    });
    return 0;
}

// ---- Transient ---------------------------------------------------------------

// The used port entries in response order, row by row.
std::vector<std::pair<int, int>> used_entries(const MixerInstance *m)
{
    std::vector<std::pair<int, int>> used;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (pair_used(m, j, i))
                used.push_back({j, i});
    return used;
}

int response_count(const MixerInstance *m) { return 2 * (int)used_entries(m).size() + (m->sideband != 0 ? 5 : 3); }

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
    for (const auto &[j, i] : used_entries(m)) {
        cplx VN, BN;
        coefficients(m, j, i, false, &VN, &BN);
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

int TRAN2_SetUpMixer(ModelKnot *first, Tran2Data *tran)
{
    bool refused = false;
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        m->transient = std::make_unique<MixerTransient>();
        TRAN_SetUpImpParms(&m->convolution, tran);
        if (m->sideband != 0) {
            // The Hilbert responses are synthesised as non-causal filters
            // whose delay the in-phase path does not share yet: the two
            // sidebands would not cancel. Refused rather than wrong.
            PrintErrorMessages(kLevelError, nullptr,
                               "    The single-sideband Mixer `%s' has no transient model; use SideBand=0 for "
                               "transient analysis.\n",
                               instance_path(instance));
            refused = true;
        }
        if (m->Z[kRF].imag() != 0.0 || m->Z[kIF].imag() != 0.0) {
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

// The drive 2 a3^2, the compressed RF wave y and the LO wave a3 at the
// solution x.
void transient_signals(MixerInstance *m, const double *x, double *drive, double *y, double *dy, double *a3)
{
    double q, dq;
    *a3 = real_wave(m, x, kLO);
    *drive = 2 * *a3 * *a3;
    compress(m, real_wave(m, x, kRF), y, dy, &q, &dq, 3);
}

// The histories of the drive, y and a3 at the accepted solution.
void accept_point(MixerInstance *m, MixerTransient *t, Tran2Data *tran)
{
    double drive, y, dy, a3;
    transient_signals(m, tran->x, &drive, &y, &dy, &a3);
    t->accept_drive(tran->time, drive);
    waveform_accept(tran->time, y, t->compressed);
    waveform_accept(tran->time, a3, t->lo);
}

int TRAN2_InitMixer(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        MixerTransient *t = m->transient.get();
        if (!t)
            return;
        if (m->recompute)
            compute_polynomial(instance, m);
        m->G0 = m->conv_gain;
        const int count = response_count(m);
        std::vector<Waveform *> responses =
            ImpSynArb(MixerInstSysResp, instance, instance_path(instance), count, tran, m->convolution);
        if (responses.empty())
            return;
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
        for (const auto &[j, i] : used_entries(m)) {
            (void)j;
            t->inputs[(size_t)r++] = m->nodes[i] > 0 ? tran2_create_voltage_waveform(tran, m->nodes[i]) : nullptr;
            t->inputs[(size_t)r++] = tran2_create_voltage_waveform(tran, m->branches[i]);
        }
        t->conversion = r;
        t->inputs[(size_t)r] = t->compressed;
        t->inputs[(size_t)r + 1] = t->drive;
        t->inputs[(size_t)r + 2] = t->lo;
        if (m->sideband != 0) {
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
        const ConvControlParms *c = m->convolution;
        const double step = c && (c->given & kGivenImpDeltaFreq) && c->frequency_step > 0 ? c->frequency_step
                            : tran->imp_delta_freq_given && tran->ImpDeltaFreq > 0 ? tran->ImpDeltaFreq
                                                                                   : 0.0;
        t->window = step > 0 ? 1 / step : tran->StopTime / 10;
        if (!(t->window > 0))
            t->window = 1.0;
        t->inputs[(size_t)r + 1] = nullptr; // averaged below, not convolved
        accept_point(m, t, tran);
    });
    return 0;
}

template <typename Visit> void for_each_running(ModelKnot *first, Visit visit)
{
    for_each_instance(first, [&](InstKnot *instance) {
        MixerInstance *m = record_of<MixerInstance>(instance);
        if (MixerTransient *t = m->transient.get(); t && t->drive)
            visit(m, t);
    });
}

int TRAN2_TimepointSetUpMixer(ModelKnot *first, Tran2Data *tran)
{
    ConvolveData *data = tran->convolve;
    for_each_running(first, [&](MixerInstance *, MixerTransient *t) {
        for (size_t r = 0; r < t->responses.size(); ++r) {
            t->history[r] = t->weight[r] = 0.0;
            if (!t->inputs[r] || !t->responses[r])
                continue;
            t->history[r] = waveform_convolve_incompletely(t->responses[r], data, t->inputs[r]);
            t->weight[r] = data->derivative;
        }
        // The mean of the drive over [t - T, t]: the accepted drive's
        // integral and the trapezoid to the present point, whose weight is
        // the last step over 2T.
        if (t->drive_times.empty())
            return;
        const size_t k1 = (size_t)t->conversion + 1;
        const double T = t->window, now = tran->time, last = t->drive_times.back();
        const double step = now - last;
        t->history[k1] = (t->drive_integral(now - T) + step / 2 * t->drive_values.back()) / T;
        t->weight[k1] = step / (2 * T);
    });
    return 0;
}

int TRAN2_LoadSysMixer(ModelKnot *first, Tran2Data *tran)
{
    const double *x = tran->x;
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool jacobian = tran->load_matrix != 0;
    for_each_running(first, [&](MixerInstance *m, MixerTransient *t) {
        for (int j = 0; j < 3; ++j)
            load_port_current_dc(m->node_branch[j], m->nodes[j], m->branches[j], x, rhs, scale, jacobian);
        int r = 0;
        for (const auto &[j, i] : used_entries(m)) {
            const double by_voltage = t->history[(size_t)r] + t->weight[(size_t)r] * x[m->nodes[i]];
            const double by_current = t->history[(size_t)r + 1] + t->weight[(size_t)r + 1] * x[m->branches[i]];
            rhs[m->branches[j]] -= by_voltage + by_current;
            scale[m->branches[j]] += std::fabs(by_voltage) + std::fabs(by_current);
            if (jacobian) {
                add_real(m->bn[j][i], t->weight[(size_t)r]);
                add_real(m->bb[j][i], t->weight[(size_t)r + 1]);
            }
            r += 2;
        }
        double drive, y, dy, a3, n, dn;
        transient_signals(m, x, &drive, &y, &dy, &a3);
        const double P = x[m->power];
        normalisation(m, P, &n, &dn);
        const size_t k = (size_t)t->conversion;
        const double yf = t->weight[k] * y + t->history[k], df = t->weight[k + 1] * drive + t->history[k + 1],
                     a3f = t->weight[k + 2] * a3 + t->history[k + 2];
        double K, v;
        sideband_factors(m, &K, &v);
        // LO power: the average of the drive.
        rhs[m->power] += df - P;
        scale[m->power] += std::fabs(df) + std::fabs(P);
        double C = K * yf * a3f * n, by_y = K * a3f * n * t->weight[k], by_a3 = K * yf * n * t->weight[k + 2],
               by_p = K * yf * a3f * dn;
        if (m->sideband != 0) {
            const double a3h = t->weight[k + 3] * a3 + t->history[k + 3], yh = t->weight[k + 4] * y + t->history[k + 4];
            C += v * a3h * yh * n;
            by_y += v * a3h * n * t->weight[k + 4];
            by_a3 += v * yh * n * t->weight[k + 3];
            by_p += v * a3h * yh * dn;
        }
        rhs[m->branches[kIF]] += C;
        scale[m->branches[kIF]] += std::fabs(C);
        if (!jacobian)
            return;
        const double R1 = m->Z[kRF].real(), R3 = m->Z[kLO].real(), root1 = 2 * std::sqrt(R1), root3 = 2 * std::sqrt(R3);
        add_real(m->p_p, 1.0);
        add_real(m->p_lo, -t->weight[k + 1] * 4 * a3 / root3);
        add_real(m->p_ilo, -t->weight[k + 1] * 4 * a3 * R3 / root3);
        add_real(m->if_rf, -by_y * dy / root1);
        add_real(m->if_irf, -by_y * dy * R1 / root1);
        add_real(m->if_lo, -by_a3 / root3);
        add_real(m->if_ilo, -by_a3 * R3 / root3);
        add_real(m->if_p, -by_p);
    });
    return 0;
}

int TRAN2_TimepointUpdateMixer(ModelKnot *first, Tran2Data *tran)
{
    for_each_running(first, [&](MixerInstance *m, MixerTransient *t) { accept_point(m, t, tran); });
    return 0;
}

int TRAN2_FreeTranMemoryMixer(ModelKnot *first, Tran2Data *)
{
    for_each_instance(first, [](InstKnot *instance) { record_of<MixerInstance>(instance)->transient.reset(); });
    return 0;
}

TranDescriptor MixerTranDevDescriptor = {
    .SetUp = TRAN2_SetUpMixer,
    .Init = TRAN2_InitMixer,
    .TimepointSetUp = TRAN2_TimepointSetUpMixer,
    .Load = TRAN2_LoadSysMixer,
    .TimepointUpdate = TRAN2_TimepointUpdateMixer,
    .FreeTranMemory = TRAN2_FreeTranMemoryMixer,
};

CktDevDescriptor MixerCktDevDescriptor = {
    .PreSetUp = PreSetUpMixers,
    .Initialize = InitializeMixer,
    .SpectralSetUp = SpectralSetUpMixer,
    .OpPoint = MixersOpPoint,
    .DC_Load = DC_LoadMixer,
    .PWL_Load = PWL_LoadMixers,
    .AC_Load = AC_LoadMixer,
    .SpectralLoad = SpectralLoadMixer,
    .SSSpectralLoad = SSSpectralLoadMixer,
    .LinearNoise = MixerLinearNoises,
    .SpectralNoise = MixerSpectralNoises,
    .TransientTable = &MixerTranDevDescriptor,
    .FreqPlanTable = &MixerRFS,
};

int QueryMixer(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    MixerInstance *m = record_of<MixerInstance>(instance);
    clear_value(value);
    if (what == kQueryBranchRow) {
        set_integer_value(value, terminal == 0 ? m->branches[kRF] : terminal == 1 ? m->branches[kIF] : 0);
        return 0;
    }
    if (what != kQueryParamValue)
        return kRefused;
    if (double *slot = figure_slot(m, id)) {
        set_real_value(value, *slot);
        return 0;
    }
    bool *given;
    if (cplx *s = s_entry(m, id, &given)) {
        set_complex_value(value, *s);
        return 0;
    }
    switch (id) {
    case 1: set_complex_value(value, m->conv_gain); return 0;
    case 15: set_complex_value(value, m->zref); return 0;
    case 16:
    case 34: set_real_value(value, m->nf); return 0;
    case 17: set_real_value(value, m->pmin_lo); return 0;
    case 18: set_integer_value(value, m->refer_to_input ? 1 : 0); return 0;
    case 19: set_real_value(value, m->image_rej); return 0;
    case 22: set_real_value(value, m->gain_comp_freq); return 0;
    case 23: set_real_value(value, 20 * std::log10(m->lo_to_if)); return 0;
    case 35: set_real_value(value, m->rn); return 0;
    case 36: set_complex_value(value, m->sopt); return 0;
    case 37:
    case 38:
    case 39: set_complex_value(value, m->Z[id - 37]); return 0;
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
    if (double *slot = figure_slot(m, id)) {
        if (m->comp_type == 1)
            return 0;
        *slot = x;
        m->recompute = true;
        const unsigned item = figure_item(id == 3 ? 2 : id);
        if (id != 7 && !(m->spec & item))
            return kRefused; // stored, but not an item the compression holds
    } else if (cplx *s = s_entry(m, id, &given)) {
        *s = is_rejection(id) ? rejection(z) : z;
        *given = true;
    } else {
        switch (id) {
        case 1:
            m->conv_gain = z;
            m->recompute = true;
            break;
        case 15: m->zref = m->Z[0] = m->Z[1] = m->Z[2] = z; break;
        case 37:
        case 38:
        case 39: m->Z[id - 37] = z; break;
        case 16:
        case 34:
            if (!real)
                return kRefused;
            m->nf = x;
            m->noise_given = true;
            if (id == 34)
                m->two_port_noise = true;
            break;
        case 35:
            if (!real)
                return kRefused;
            m->rn = x;
            m->noise_given = m->two_port_noise = true;
            break;
        case 36: m->sopt = z; m->noise_given = m->two_port_noise = true; break;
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
            if (m->comp_type == 1 && m->gain_comp_file && m->spec != kGcomp7) {
                // The file's figures at the new frequency, provided they are
                // items the mixer was made with.
                unsigned spec = 0;
                double kept[6];
                std::copy(m->figures, m->figures + 6, kept);
                if (read_file_blocks(instance_path(instance), m, x, &spec) != GainCompBlocks::kAccepted ||
                    !(spec & m->spec)) {
                    std::copy(kept, kept + 6, m->figures);
                    return kRefused;
                }
            }
            m->gain_comp_freq = x;
            m->recompute = true;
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

// The table's gain and phase interpolated linearly in the input power P (dBm
// of x^2) between the points around it.
void EvaluateMixerGCData(double x, double *y, double *dy, double *q, double *dq, const std::vector<Gcomp7Point> &table,
                         double K, int flags)
{
    constexpr double kDegree = 0.017453292519943295, kDbPerNeper = 8.685889638065037;
    const double P = std::fabs(x) <= 1e-20 ? -200.0 : 10 * std::log10(1000 * x * x);
    size_t i = 0;
    while (i < table.size() && !(P - table[i].pin < -9.4e-8 * std::fabs(table[i].pin)))
        ++i;
    const double KdB = 20 * std::log10(K);
    double value = K * x, slope = K, quad = 0, quad_slope = 0;
    if (table.empty() || i == 0) {
        // Below the table: the small-signal gain.
    } else if (i == table.size()) {
        // Above it the output power holds at the last point's.
        const Gcomp7Point &last = table.back();
        const double G = KdB + last.gain_db + last.pin - P, u = std::pow(10.0, G / 20), phi = last.phase_deg * kDegree;
        value = x * u * std::cos(phi);
        quad = x * u * std::sin(phi);
        slope = quad_slope = 0;
    } else {
        const Gcomp7Point &a = table[i - 1], &b = table[i];
        const double span = b.pin - a.pin, r = (P - a.pin) / span;
        const double gain = a.gain_db + r * (b.gain_db - a.gain_db), phi = (a.phase_deg + r * (b.phase_deg - a.phase_deg)) * kDegree;
        const double u = std::pow(10.0, (KdB + gain) / 20);
        value = x * u * std::cos(phi);
        quad = x * u * std::sin(phi);
        if (flags & 2) {
            // d(x u)/dx with u following the gain slope s dB per dB of P
            // (P moves 20/ln 10 / x dB per unit of x).
            const double s = (b.gain_db - a.gain_db) / span;
            const double D = x == 0 ? 0.0 : (1 + s) * u;
            const double dphi = x == 0 ? 0.0 : (b.phase_deg - a.phase_deg) / span * kDbPerNeper / x * kDegree;
            slope = D * std::cos(phi) - x * u * dphi * std::sin(phi);
            quad_slope = D * std::sin(phi) + x * u * dphi * std::cos(phi);
        } else
            slope = quad_slope = 0;
    }
    if (flags & 1) {
        *y = value;
        *q = quad;
    }
    if (flags & 2) {
        *dy = slope;
        *dq = quad_slope;
    }
}

DeviceDescriptor gMixerDescriptor = {
    .name = "Mixer",
    .description = "System simulator mixer",
    .instanceParamCount = (int)std::size(MixerParams),
    .instanceParams = MixerParams,
    .terminalCount = 3,
    .terminalNames = MixerTerminalNames,
    .classWord = kClassNonlinear,
    .CreateInstance = CreateMixerInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<MixerInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpMixers,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &MixerCktDevDescriptor,
};

const devices::KindRegistration devices::kMixerKind = {
    .name = "Mixer",
    .descriptor = &gMixerDescriptor,
    .query = QueryMixer,
    .modify = ModifyMixerParam,
};
