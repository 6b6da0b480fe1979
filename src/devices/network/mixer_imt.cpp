// "MixerIMT": the intermodulation-table mixer of system-level design. Its
// three terminals (In, Out, Lo) are one-ports to ground, each an admittance
// (1 - S)/((1 + S) R) from its reflection coefficient and reference
// resistance. The conversion is one complex factor ConvGain acting only where
// frequencies convert (a frequency-converting AC or harmonic balance); in
// harmonic balance an intermodulation table adds the spurious products of
// order (N, M), each T(N, |M|) dB below the desired output at nominal drive.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "devices/network/mixer_imt.h"
#include "admin/param_fields.h"
#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/freq_plan.h"
#include "devices/kind_registry.h"
#include "devices/nonlinear_kind.h"
#include "devices/network/behavioural_block.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "dio/dio.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "tran/tran.h"
#include "utils/param_messages.h"
#include "utils/units.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;

constexpr int kIn = 0, kOut = 1, kLo = 2;

// The port data of one frequency: the three port admittances at it, their
// DC conductances (from the real parts of S) and the conversion admittance.
struct ImtPortData {
    cplx Y[3];
    double G[3];
    cplx Yc;
    cplx S[3];
    double R[3];
};

struct ImtMixInstance {
    int sideband = 1;
    cplx conv_gain{1, 0};
    cplx S[3] = {};
    double pin_nom = -10, plo_nom = 7, in_thresh = 1e-9, lo_thresh = 1e-9;
    double R[3] = {50, 50, 50};
    ImtTable table{};
    bool has_table = false;
    ZVvar *imt_file = nullptr;
    BlockNoise noise;
    int nodes[3] = {};
    // The port data at each frequency of the large-signal list and of the
    // sidebands, kept while those lists stand, for an instance whose
    // parameters are expressions of freq (follow_state as
    // follows_frequency's).
    int follow_state = 0;
    struct Followed {
        std::vector<double> omegas;
        std::vector<ImtPortData> data;
    } follow_large, follow_sidebands;
    SparseElement *in_in = nullptr, *out_in = nullptr, *out_out = nullptr, *out_lo = nullptr, *lo_lo = nullptr;

    // The frequency plan (see mixer_frequency_map): the sideband a
    // double-sideband instance takes outside harmonic balance is announced.
    static constexpr bool kAnnounceUpper = true;
    int terminal(int j) const { return nodes[j]; }

    // The card's values the blocks share (see read_block_card).
    bool read_shared(const DeviceParamView &p, char **error);
    static void warn_unsupported(const char *name, const char *path);
};

constexpr int kSettableDC = kParamSettable | kParamAffectsDC;
constexpr int kChangeableDC = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC;
constexpr int kChangeable = kParamSettable | kParamModifiable | kParamReadable;

ParamDef ImtMixInstParams[] = {
    {2, "SS_SideBand", 0, "USB=1, LSB=-1", kSettableDC, nullptr, kTypeInteger},
    {3, "ConvGain", 0, "Conversion Gain Factor", kChangeableDC, nullptr, kTypeComplex},
    {4, "S11", 0, "Input reflection coefficient", kChangeableDC, nullptr, kTypeComplex},
    {5, "S22", 0, "Output reflection coefficient", kChangeableDC, nullptr, kTypeComplex},
    {6, "S33", 0, "LO reflection coefficient", kChangeableDC, nullptr, kTypeComplex},
    {7, "PloNom", 0, "Nominal Local Oscillator Power", kChangeable, gDecibelMilliwatts, kTypeReal},
    {8, "PinNom", 0, "Nominal Input Power", kChangeable, gDecibelMilliwatts, kTypeReal},
    {9, "InThresh", 0, "RF Input Threshold", kChangeable, gVolts, kTypeReal},
    {10, "LoThresh", 0, "LO Input Threshold", kChangeable, gVolts, kTypeReal},
    {11, "Rref", 0, "Reference Resistance, All Ports", kChangeableDC, gOhms, kTypeReal},
    {12, "R1", 0, "Port1 Reference Resistance", kChangeableDC, gOhms, kTypeReal},
    {13, "R2", 0, "Port2 Reference Resistance", kChangeableDC, gOhms, kTypeReal},
    {14, "R3", 0, "Port3 Reference Resistance", kChangeableDC, gOhms, kTypeReal},
    {15, "IMT_File", 0, "Intermodulation Table(IMT) File", kParamSettable | kParamModifiable, nullptr, kTypeInstance},
    {16, "NF", 0, "Mixer noise figure ( in db )", kChangeableDC, nullptr, kTypeReal},
    {17, "NFmin", 0, "Minimum noise figure ( in db )", kChangeableDC, nullptr, kTypeReal},
    {18, "Rn", 0, "Noise resistance ", kChangeableDC, gOhms, kTypeReal},
    {19, "Sopt", 0, "Optimum noise input match", kChangeableDC, nullptr, kTypeComplex},
};
const char *ImtMixTerminalNames[] = {"In", "Out", "Lo"};

constexpr const char *kResistanceMessage = "Resistance must have a positive value";
constexpr const char *kImtReadMessage = "Error reading IMT data";

cplx conversion_admittance(const ImtMixInstance *m, cplx s11)
{
    return ImtConversionAdmittance(m->conv_gain, s11, m->S[kOut], m->R[kIn], m->R[kOut]);
}

// The port data at the instance's present values.
ImtPortData port_data(const ImtMixInstance *m)
{
    ImtPortData d;
    for (int j = 0; j < 3; ++j) {
        d.Y[j] = ImtPortAdmittance(m->S[j], m->R[j]);
        d.G[j] = ImtPortAdmittance(m->S[j].real(), m->R[j]).real();
    }
    d.Yc = conversion_admittance(m, m->S[kIn]);
    for (int j = 0; j < 3; ++j) {
        d.S[j] = m->S[j];
        d.R[j] = m->R[j];
    }
    return d;
}

constexpr NoiseIds kImtNoiseIds = {16, 17, 18, 19};

// One value of the mixer's own; false for an id it does not take.
bool take_imt_value(ImtMixInstance *m, InstKnot *instance, const DeviceParamView &p, char **error)
{
    double x;
    cplx z;
    const bool scalar = p.value && p.value->ndims == 0;
    const bool real_ok = scalar && read_real(p.value, &x);
    const bool complex_ok = scalar && read_complex(p.value, &z);
    switch (p.id) {
    case 2:
        if (scalar && p.value->type == SYM_INTEGER)
            m->sideband = p.value->value.i;
        else
            set_error(error, kExpectedInteger, p.name);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
        if (!complex_ok)
            set_error(error, kExpectedComplex, p.name);
        else if (p.id == 3)
            m->conv_gain = z;
        else
            m->S[p.id - 4] = z;
        break;
    case 7:
    case 8:
    case 9:
    case 10:
        if (!real_ok) {
            set_error(error, kExpectedNumber, p.name);
            break;
        }
        (p.id == 7 ? m->plo_nom : p.id == 8 ? m->pin_nom : p.id == 9 ? m->in_thresh : m->lo_thresh) = x;
        break;
    case 11:
    case 12:
    case 13:
    case 14:
        if (!real_ok)
            set_error(error, kExpectedNumber, p.name);
        else if (!(x > 0))
            set_error_text(error, kResistanceMessage);
        else if (p.id == 11)
            m->R[0] = m->R[1] = m->R[2] = x;
        else
            m->R[p.id - 12] = x;
        break;
    case 15: {
        if (!scalar || p.value->type != SYM_POINTER) {
            // Not a data file: the desired product alone.
            FillDefaultImtTable(&m->table);
            break;
        }
        m->imt_file = static_cast<ZVvar *>(p.value->value.p);
        if (!m->imt_file) {
            set_error(error, kExpectedNumber, p.name);
            break;
        }
        double pin = m->pin_nom, plo = m->plo_nom;
        if (ReadImtTable(m->imt_file, &m->table, &pin, &plo, instance_path(instance))) {
            m->pin_nom = pin;
            m->plo_nom = plo;
            m->has_table = true;
        } else
            set_error_text(error, kImtReadMessage);
        break;
    }
    default: return false;
    }
    return true;
}

bool ImtMixInstance::read_shared(const DeviceParamView &p, char **error)
{
    return read_noise_param(&noise, kImtNoiseIds, p, error);
}

void ImtMixInstance::warn_unsupported(const char *name, const char *path)
{
    PrintErrorMessages(kLevelMessage, nullptr, "Warning: parameter %s for MixerIMT ", name);
    PrintErrorMessages(kLevelMessage, nullptr, "%s is not currently supported.\n", path);
}

int CreateImtMixInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   MixerIMT element %s is shorted.\n\n"))
        return 0;
    read_block_card<ImtMixInstance, take_imt_value>(instance, count, params, error);
    return 0;
}

int SetUpImtMix(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    for_each_instance(first, [&](InstKnot *instance) {
        ImtMixInstance *m = record_of<ImtMixInstance>(instance);
        for (int j = 0; j < 3; ++j)
            m->nodes[j] = node_of(instance, j);
        const int in = m->nodes[kIn], out = m->nodes[kOut], lo = m->nodes[kLo];
        describe_topology(lo, 0, 1);
        describe_topology(in, 0, 1);
        describe_topology(out, 0, 1);
        m->in_in = spGetElement(matrix, in, in);
        m->out_in = spGetElement(matrix, out, in);
        m->out_out = spGetElement(matrix, out, out);
        m->out_lo = spGetElement(matrix, out, lo);
        m->lo_lo = spGetElement(matrix, lo, lo);
        for (int n : {in, out, lo})
            mark_needs_waveform(n);
    });
    return 0;
}

SparseElement *diagonal(ImtMixInstance *m, int port)
{
    return port == kIn ? m->in_in : port == kOut ? m->out_out : m->lo_lo;
}

// DC: the three port conductances from the real parts of S, no conversion.
int DC_LoadImtMix(ModelKnot *first, int load)
{
    return for_each_dc_instance(first, [&](InstKnot *instance, double *x, double *rhs, double *scale) {
        ImtMixInstance *m = record_of<ImtMixInstance>(instance);
        for (int j = 0; j < 3; ++j) {
            const double G = ImtPortAdmittance(m->S[j].real(), m->R[j]).real();
            if (m->nodes[j] == 0)
                continue;
            add_dc_current(rhs, scale, m->nodes[j], 0, G * x[m->nodes[j]]);
            if (load)
                add_real(diagonal(m, j), G);
        }
    });
}

// AC: the port admittances; under a frequency plan each at its port's
// frequency (conjugated below 0) and the conversion (or its image) from In
// to Out.
int AC_LoadImtMix(ModelKnot *first)
{
    const FreqPlan *plan = gCircuit ? gCircuit->CurrentFreqPlan : nullptr;
    for_each_instance(first, [&](InstKnot *instance) {
        ImtMixInstance *m = record_of<ImtMixInstance>(instance);
        cplx Y[3];
        for (int j = 0; j < 3; ++j)
            Y[j] = ImtPortAdmittance(m->S[j], m->R[j]);
        if (plan) {
            double w[3];
            ffpGetFreqMixer(m->nodes[kIn], m->nodes[kOut], m->nodes[kLo], m->sideband == 1, plan, &w[0], &w[1],
                            &w[2]);
            for (int j = 0; j < 3; ++j)
                if (w[j] < 0)
                    Y[j] = std::conj(Y[j]);
            cplx Yc;
            if ((w[kIn] < 0) == (w[kOut] < 0))
                Yc = w[kIn] < 0 ? std::conj(conversion_admittance(m, m->S[kIn]))
                                : conversion_admittance(m, m->S[kIn]);
            else {
                const cplx image = conversion_admittance(m, std::conj(m->S[kIn]));
                Yc = w[kIn] >= 0 ? std::conj(image) : image;
            }
            add_complex(m->out_in, Yc.real(), Yc.imag());
        }
        for (int j = 0; j < 3; ++j)
            add_complex(diagonal(m, j), Y[j].real(), Y[j].imag());
    });
    return 0;
}

// ---- Harmonic balance ---------------------------------------------------------
// The mixer works on physical phasors: entry 0 of a node spectrum as stored,
// entry k >= 1 twice the stored value, conjugated where the list holds the
// frequency below zero. A product of input order N and LO order M is a
// current drawn from Out, y = o c Vin^N Vlo^|M| (the LO, or for a product
// below zero the input, conjugated where M < 0), its level o set so that at
// nominal drive it lies T(N, |M|) dB below the desired (1, 1) product.

using Block = std::array<double, 4>; // a real 2 x 2 map, row-major: d(Re, Im) out / d(Re, Im) in

constexpr Block kIdentity = {1, 0, 0, 1}, kConjugate = {1, 0, 0, -1}, kRealPart = {1, 0, 0, 0};

Block holomorphic(cplx d) { return {d.real(), -d.imag(), d.imag(), d.real()}; }
Block times(const Block &a, const Block &b)
{
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]};
}
Block scaled(const Block &a, double s) { return {a[0] * s, a[1] * s, a[2] * s, a[3] * s}; }

// The large-signal list the products are formed on. In the small-signal
// mixer pass the circuit's list is the sidebands; the products and their
// derivative blocks still refer to the large-signal entries, whose
// frequencies are kept from the last large-signal load.
std::vector<double> gLargeOmegas;

bool small_signal() { return gCircuit->SmallSignalMode != 0; }
int large_count() { return small_signal() ? (int)gLargeOmegas.size() : gCircuit->NumFreqs; }
double list_omega(int k)
{
    if (small_signal())
        return k >= 0 && k < (int)gLargeOmegas.size() ? gLargeOmegas[(size_t)k] : 0.0;
    return gCircuit->OmegaList ? gCircuit->OmegaList[k] : 0.0;
}

// The port data at every entry of the circuit's present list (the
// sidebands in the small-signal pass), each at its own frequency |w| / 2 pi
// where the instance's parameters are expressions of freq, as positive-
// frequency values; null for an instance that does not follow freq, or
// after a failure (status raised to 5). Each list keeps its table while it
// stands; a change other than by freq drops both.
const ImtPortData *followed_data(InstKnot *instance, ImtMixInstance *m, int *status)
{
    if (!follows_frequency(m->follow_state, instance))
        return nullptr;
    ImtMixInstance::Followed &table = small_signal() ? m->follow_sidebands : m->follow_large;
    const int n = std::max(gCircuit->NumFreqs, 0);
    const double *omegas = gCircuit->OmegaList;
    if (omegas && table.omegas.size() == (size_t)n && std::equal(omegas, omegas + n, table.omegas.begin()))
        return table.data.data();
    table.omegas.assign(omegas, omegas + (omegas ? n : 0));
    table.data.assign(table.omegas.size(), ImtPortData{});
    if (walk_frequency_list([&](int k, double) {
            table.data[(size_t)k] = port_data(m);
            return 0;
        }) != 0 ||
        table.data.size() != (size_t)n) {
        table = {};
        *status = std::max(*status, 5);
        return nullptr;
    }
    return table.data.data();
}

// The physical phasor of entry k of a node's spectrum and its map from the
// stored entry.
struct Phasor {
    cplx v;
    Block from_stored;
};
Phasor physical(int node, int k)
{
    SpectralVector **solution = gCircuit->SolutionSpectrumList;
    const SpectralVector *s = node > 0 && solution ? solution[node] : nullptr;
    const cplx x = s ? cplx(s[k].Re, s[k].Im) : 0.0;
    if (k == 0)
        return {x, kIdentity};
    if (list_omega(k) < 0)
        return {2.0 * std::conj(x), scaled(kConjugate, 2)};
    return {2.0 * x, scaled(kIdentity, 2)};
}
// The map from a physical phasor at entry k to the stored entry.
Block to_stored(int k)
{
    if (k == 0)
        return kIdentity;
    return scaled(list_omega(k) < 0 ? kConjugate : kIdentity, 0.5);
}

// The mixing vector of entry k taken at its physical (non-negative) frequency.
bool physical_vector(int k, int *vector)
{
    std::fill(vector, vector + kMaxFundamentals, 0);
    if (small_signal()) {
        // Sidebands 2k and 2k - 1 both belong to large-signal entry k; the
        // sideband's own component is cleared.
        const int count = gCircuit->NumSmallSignalFreqs, side = 2 * k < count ? 2 * k : 2 * k - 1;
        if (k < 1 || side >= count || !GetOmegaVector(side, vector))
            return false;
        vector[GetNumberOfFunds()] = 0;
    } else if (!GetOmegaVector(k, vector))
        return false;
    if (list_omega(k) < 0)
        for (int j = 0; j < kMaxFundamentals; ++j)
            vector[j] = -vector[j];
    return true;
}

// The entry of the list at the frequency of a mixing vector, or -1.
int entry_of(const int *vector, double frequency)
{
    int copy[kMaxFundamentals], position = -1, conjugate = 0;
    std::copy(vector, vector + kMaxFundamentals, copy);
    if (!GetOmegaIndex(0, GetNumberOfFunds(), copy, &position, nullptr, &conjugate) || position < 0 ||
        position >= large_count())
        return -1;
    // The list's entry must be the product's frequency (to rounding).
    const double w = std::fabs(list_omega(position)), want = std::fabs(frequency);
    return std::fabs(w - want) <= 1e-9 * std::max(1.0, std::max(w, want)) ? position : -1;
}

// The level factor o of product (N, M), divided by the nominal LO amplitude
// where |M| = 1 (the LO then enters at its ratio to nominal). The input
// port's R1 and S11 are those of `in`, the LO port's R3 and S33 those of
// `lo` (the port data at the input's and the LO's frequencies).
double spur_level(const ImtMixInstance *m, int N, int M, const ImtPortData &in, const ImtPortData &lo)
{
    const int order = std::abs(M), m_prime = order >= 2 ? order : 0;
    const double R1 = in.R[kIn], R3 = lo.R[kLo];
    const double Kin = 10 * std::log10(0.002 * R1 * std::norm(1.0 + in.S[kIn])) + m->pin_nom;
    const double Klo = 10 * std::log10(0.002 * R3 * std::norm(1.0 + lo.S[kLo])) + m->plo_nom;
    const double T = m->table[(size_t)N][(size_t)order];
    double o;
    if (N == 0)
        o = std::sqrt(0.002 * R1) * std::pow(10.0, m->pin_nom / 20) * std::pow(10.0, -(m_prime * Klo + T) / 20);
    else if (N == 1 && order == 1)
        o = 1;
    else
        o = std::pow(10.0, -(T + (N - 1) * Kin + m_prime * Klo) / 20);
    if (order == 1)
        o /= std::sqrt(0.002 * R3) * std::pow(10.0, m->plo_nom / 20);
    return o;
}

// One product: its physical phasor at entry `out` and its maps from the
// stored input entry `in` and LO entry `lo` (in < 0 for an LO-only product).
struct Product {
    int N, M, in, lo, out;
    bool conjugate_in, conjugate_lo, real;
    bool lo_block = true;
};

// In the small-signal pass the block's upper-sideband half takes the
// conversion `c` and its lower-sideband half `c_lower` (each at its own
// sideband's frequency where the conversion follows freq).
void load_product(const ImtMixInstance *m, const Product &p, double o, cplx c, cplx c_lower, const Phasor &vin,
                  const Phasor &vlo, bool load)
{
    if (std::abs(vlo.v) < 1e-15)
        return;
    const int order = std::abs(p.M);
    const cplx qin = p.conjugate_in ? std::conj(vin.v) : vin.v, qlo = p.conjugate_lo ? std::conj(vlo.v) : vlo.v;
    const cplx in_power = p.N > 0 ? std::pow(qin, p.N) : 1.0, lo_power = std::pow(qlo, order);
    const cplx y = o * c * in_power * lo_power;
    // A product at zero frequency is real.
    const bool real = p.real || p.out == 0;
    const Block out = times(to_stored(p.out), real ? kRealPart : kIdentity);
    const cplx stored = real ? cplx(y.real(), 0.0) : 0.5 * (list_omega(p.out) < 0 ? std::conj(y) : y);
    if (!small_signal())
        spbLoadFDD_RHS(stored.real(), stored.imag(), m->nodes[kOut], 0, p.out, 0);
    if (!load)
        return;
    // The small-signal pass spreads each block over the sidebands of its
    // entries: both halves are the large-signal map.
    // The derivative d (per unit conversion) mapped from the stored entry.
    auto element = [&](cplx d, const Block &input_map, SparseElement *e, int column) {
        const Block upper = times(times(out, holomorphic(c * d)), input_map),
                    lower = times(times(out, holomorphic(c_lower * d)), input_map);
        const double spread[8] = {upper[0], upper[1], upper[2], upper[3], lower[0], lower[1], lower[2], lower[3]};
        spbLoadFDD_Element(spread, e, 0, column, p.out, 0);
    };
    if (p.N > 0 && p.in >= 0)
        element(o * (double)p.N * (p.N > 1 ? std::pow(qin, p.N - 1) : 1.0) * lo_power,
                times(p.conjugate_in ? kConjugate : kIdentity, vin.from_stored), m->out_in, p.in);
    if (order > 0 && p.lo_block)
        element(o * in_power * (double)order * (order > 1 ? std::pow(qlo, order - 1) : 1.0),
                times(p.conjugate_lo ? kConjugate : kIdentity, vlo.from_stored), m->out_lo, p.lo);
}

// The port admittances over the circuit's list (the sidebands in the
// small-signal pass): at DC the conductance of the DC load, elsewhere
// (1 - S)/((1 + S) R), held conjugated below zero.
// `table` holds the port data at each frequency where the parameters follow
// freq (null: the same values at every frequency).
void port_admittances(const ImtMixInstance *m, const ImtPortData *table, int port, std::vector<SpectralVector> *Y)
{
    const int n = gCircuit->NumFreqs;
    Y->resize((size_t)n);
    const ImtPortData fixed = table ? ImtPortData{} : port_data(m);
    const double *omega = gCircuit->OmegaList;
    for (int k = 0; k < n; ++k) {
        const ImtPortData &d = table ? table[k] : fixed;
        const double w = omega ? omega[k] : 0.0;
        cplx v = k == 0 && w == 0 ? cplx(d.G[port]) : (w < 0 ? std::conj(d.Y[port]) : d.Y[port]);
        (*Y)[(size_t)k] = {v.real(), v.imag()};
    }
}

// Envelope noise of a step that draws, for an instance with a noise figure
// not 0: the input noise voltage e_V at 290 K joins the physical input
// phasors of entries 1 and up before the products are formed, so that it
// passes through the conversion and the spurs (a DC input does not
// convert). With a noise figure alone the drawn e_V is a wave of density
// (F - 1) k T0, put on the input as the voltage sqrt(R1) (1 + S11) e_V it
// gives at the port: fed from R1, the IF then carries the noise factor F,
// as in the linear noise. With two-port data e_V is the chain form's
// series voltage (density 4 k T0 Rn): the input port's admittance draws
// Y11 e_V from In as the linear noise's -Y11 e_V, and the noise current
// e_I (correlated with e_V) leaves In.
void add_envelope_noise(InstKnot *instance, ImtMixInstance *m, const ImtPortData *table, std::vector<Phasor> *vin)
{
    if (!draws_block_noise(m->noise))
        return;
    // Sopt is referred to 50 Ohm, as in the linear noise.
    SpectralVector *eV = spectral_scratch(14), *eI = spectral_scratch(15);
    draw_block_noise(instance_path(instance), &m->noise, cplx(50.0, 0.0), eV, eI);
    const int n = gCircuit->NumFreqs, in = m->nodes[kIn];
    if (m->noise.two_port) {
        std::vector<SpectralVector> Y;
        port_admittances(m, table, kIn, &Y);
        spbLoadRHS_NoiseSpectrum(eV, in, 0, Y.data());
        spbLoadRHS_NoiseSpectrum(eI, in, 0, nullptr);
    }
    const ImtPortData fixed = port_data(m);
    for (int k = 1; k < n && k < (int)vin->size(); ++k) {
        cplx e(eV[(size_t)k].Re, eV[(size_t)k].Im);
        if (!m->noise.two_port) {
            const ImtPortData &d = table ? table[k] : fixed;
            const cplx S11 = list_omega(k) < 0 ? std::conj(d.S[kIn]) : d.S[kIn];
            e *= std::sqrt(d.R[kIn]) * (1.0 + S11);
        }
        (*vin)[(size_t)k].v += 2.0 * (list_omega(k) < 0 ? std::conj(e) : e);
    }
}

// The harmonic-balance load. In the small-signal mixer pass (the circuit in
// small-signal mode) it loads the port admittances at every sideband and
// the derivative blocks of the desired products (1, -1) and (1, +1) at the
// converged large-signal solution, with no right-hand side: the pass
// linearises the conversion of a small input through the pumped LO. The
// input threshold does not apply there (the linearised conversion does not
// depend on the input's level), the LO threshold does, so that the pass
// converts exactly where the large-signal load converts.
int SpectralLoadImtMix(ModelKnot *first, int load, int)
{
    if (!gCircuit || gCircuit->ErrorLevel > 3)
        return 0;
    const bool small = small_signal();
    if (!small)
        gLargeOmegas.assign(gCircuit->OmegaList, gCircuit->OmegaList + std::max(gCircuit->NumFreqs, 0));
    const int n = large_count();
    std::vector<SpectralVector> Y;
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        ImtMixInstance *m = record_of<ImtMixInstance>(instance);
        if (!m || status)
            return;
        const ImtPortData *table = followed_data(instance, m, &status);
        if (status)
            return;
        for (int port = 0; port < 3; ++port) {
            const int node = m->nodes[port];
            if (node <= 0)
                continue;
            port_admittances(m, table, port, &Y);
            if (load)
                spbLoadComplex(Y.data(), diagonal(m, port), 0);
            if (!small)
                spbLoadComplexRHS(Y.data(), node, 0, node, 0);
        }
        // The conversion of a product from input entry i: Yc at the input's
        // frequency (in the small-signal pass at each of its sidebands, the
        // upper 2i and the lower 2i - 1; sideband 0 for the DC entry's).
        const cplx fixed = conversion_admittance(m, m->S[kIn]);
        const int sidebands = small ? gCircuit->NumSmallSignalFreqs : 0;
        auto conversion = [&](int i, bool upper) -> cplx {
            if (!table)
                return fixed;
            if (!small)
                return table[i].Yc;
            const int s = i == 0 ? 0 : upper && 2 * i < sidebands ? 2 * i : 2 * i - 1;
            return s < sidebands ? table[s].Yc : fixed;
        };
        // The level of product (N, M) from input entry i and LO entry t of
        // the large-signal list (the large-signal table kept for it in the
        // small-signal pass).
        const ImtPortData own = port_data(m);
        const ImtPortData *large =
            !table ? nullptr : !small ? table : m->follow_large.data.size() == (size_t)n ? m->follow_large.data.data()
                                                                                          : nullptr;
        auto level = [&](int N, int M, int i, int t) {
            return spur_level(m, N, M, large ? large[i] : own, large ? large[t] : own);
        };
        std::vector<Phasor> vin((size_t)n), vlo((size_t)n);
        for (int k = 0; k < n; ++k) {
            vin[(size_t)k] = physical(m->nodes[kIn], k);
            vlo[(size_t)k] = physical(m->nodes[kLo], k);
        }
        if (!small)
            add_envelope_noise(instance, m, table, &vin);
        // The small-signal pass linearises the desired products alone.
        const bool spurs = m->has_table && !small;
        const int order_limit = spurs ? 15 : 1;
        int vi[kMaxFundamentals], vt[kMaxFundamentals], v[kMaxFundamentals];
        bool lo_driven = false;
        for (int t = 1; t < n; ++t) {
            if (!(std::abs(vlo[(size_t)t].v) >= m->lo_thresh) || !physical_vector(t, vt))
                continue;
            lo_driven = true;
            // The LO's own harmonics at Out (with a table).
            for (int M = 1; spurs && M <= order_limit; ++M) {
                for (int j = 0; j < kMaxFundamentals; ++j)
                    v[j] = M * vt[j];
                const int O = entry_of(v, M * std::fabs(list_omega(t)));
                if (O >= 0)
                    load_product(m, {0, M, -1, t, O, false, false, false}, level(0, M, t, t), conversion(O, true),
                                 conversion(O, false), vin[0], vlo[(size_t)t], load != 0);
            }
        }
        if (!lo_driven)
            return;
        // In the small-signal pass a tone at the small-signal frequency
        // itself lies beside the DC entry: its (1, +1) and (1, -1) products
        // at each LO harmonic t are the upper and lower sidebands of t. A DC
        // input does not convert in the large-signal load, so these carry no
        // LO block.
        for (int i = small ? 0 : 1; i < n; ++i) {
            if (i == 0)
                std::fill(vi, vi + kMaxFundamentals, 0);
            else if ((!small && !(std::abs(vin[(size_t)i].v) >= m->in_thresh)) || !physical_vector(i, vi))
                continue;
            const double wi = std::fabs(list_omega(i));
            // The input's own harmonics (M = 0: its leakage at N = 1) once,
            // whatever the LO harmonics.
            for (int N = 1; spurs && N <= order_limit; ++N) {
                for (int j = 0; j < kMaxFundamentals; ++j)
                    v[j] = N * vi[j];
                const int O = entry_of(v, N * wi);
                if (O >= 0)
                    load_product(m, {N, 0, i, 0, O, false, false, false}, level(N, 0, i, i), conversion(i, true),
                                 conversion(i, false), vin[(size_t)i], {1.0, kIdentity}, load != 0);
            }
            for (int t = 1; t < n; ++t) {
                if (!(std::abs(vlo[(size_t)t].v) >= m->lo_thresh) || !physical_vector(t, vt))
                    continue;
                const double wt = std::fabs(list_omega(t));
                for (int j = 0; j < kMaxFundamentals; ++j)
                    v[j] = vi[j] + vt[j];
                if (entry_of(v, wi + wt) < 0)
                    continue;
                for (int N = 1; N <= order_limit; ++N)
                    for (int M = -order_limit; M <= order_limit; ++M) {
                        if (M == 0 || (!spurs && N != 1))
                            continue;
                        const double s = N * wi + M * wt;
                        for (int j = 0; j < kMaxFundamentals; ++j)
                            v[j] = N * vi[j] + M * vt[j];
                        const int O = entry_of(v, s);
                        if (O < 0)
                            continue;
                        Product p{N, M, i, t, O, false, false, false, i != 0};
                        if (M < 0) {
                            // Below zero the product's phasor is the conjugate:
                            // the input enters conjugated, the LO as it is.
                            const double scale = std::max(wi, wt);
                            if (s > 1e-12 * scale)
                                p.conjugate_lo = true;
                            else {
                                p.conjugate_in = true;
                                p.real = s >= -1e-12 * scale;
                            }
                        }
                        load_product(m, p, level(N, M, i, t), conversion(i, true), conversion(i, false),
                                     vin[(size_t)i], vlo[(size_t)t], load != 0);
                    }
            }
        }
    });
    return status;
}

int SSSpectralLoadImtMix(ModelKnot *first) { return SpectralLoadImtMix(first, 1, 1); }

// The kind has no transient model: the analysis fails before its first
// point with the message, and the run goes on to report it.
int TRAN2_SetUpImtMix(ModelKnot *first, Tran2Data *)
{
    bool refused = false;
    for_each_instance(first, [&](InstKnot *) {
        PrintErrorMessages(kLevelError, nullptr, "    No transient model for MixerIMT\n");
        refused = true;
    });
    end_run_if_refused(refused);
    return 0;
}

// ---- Noise --------------------------------------------------------------------

constexpr double kFourKT0 = 1.60156328e-20;

// The correlation of the In and Out port noise currents, C_Y = T C T^H with
// T = [[-Y11, 1], [-Y21, 0]] and C the chain-form correlation of Fmin, Rn
// and Yopt (Sopt referred to 50 Ohm); warns when Rn is below its physical
// bound.
void port_noise_correlation(const char *path, const ImtMixInstance *m, cplx Y11, cplx Y21, cplx CY[2][2])
{
    const double F = std::pow(10.0, m->noise.nf / 10);
    const cplx Yopt = ImtPortAdmittance(m->noise.sopt, 50.0);
    const cplx C[2][2] = {{kFourKT0 * m->noise.rn, kFourKT0 * ((F - 1) / 2 - m->noise.rn * std::conj(Yopt))},
                          {kFourKT0 * ((F - 1) / 2 - m->noise.rn * Yopt), kFourKT0 * m->noise.rn * std::norm(Yopt)}};
    const cplx S11 = m->S[kIn];
    const double rn_min = m->R[kIn] * (F - 1) * (1 - std::norm(S11)) * std::norm(1.0 + m->noise.sopt) /
                          (4 * std::norm(1.0 - S11 * m->noise.sopt));
    if (m->noise.rn < rn_min)
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    Nonphysical noise data in MixerIMT `%s'.\n    When NFmin is used, set Rn >= %.4g to "
                           "avoid negative noise sources.\n",
                           path, rn_min);
    const cplx T[2][2] = {{-Y11, 1.0}, {-Y21, 0.0}};
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            cplx sum = 0;
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l)
                    sum += T[a][k] * C[k][l] * std::conj(T[b][l]);
            CY[a][b] = sum;
        }
}

// The port noise currents C_Y at In and Out into every pair of outputs,
// transfer(output, node) the transfer of a current injected at the node; a
// negative self term is set to 0 with a warning.
template <typename Transfer>
void add_port_noise(const char *path, const ImtMixInstance *m, const cplx CY[2][2], Transfer transfer,
                    ComplexPair **correlation, int count)
{
    const int rows[2] = {m->nodes[kIn], m->nodes[kOut]};
    bool warned = false;
    add_noise_correlation(correlation, count, path, "MixerIMT", [&](int i, int j) {
        cplx sum = 0;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                sum += transfer(i, rows[a]) * CY[a][b] * std::conj(transfer(j, rows[b]));
        if (i == j && sum.real() < 0) {
            if (!warned)
                PrintErrorMessages(kLevelWarning, nullptr,
                                   "    Negative noise source in MixerIMT `%s' set to zero.\n    Noise simulation "
                                   "results may not be correct due to bad data for NFmin, Rn and Sopt.\n",
                                   path);
            warned = true;
            sum = 0;
        }
        return sum;
    });
}

// Linear noise: the two port noise currents at In and Out, with the AC input
// admittance and conversion admittance.
int ImtMixLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        ImtMixInstance *m = record_of<ImtMixInstance>(instance);
        if (!m->noise.noisy())
            return;
        const char *path = instance_path(instance);
        cplx CY[2][2];
        port_noise_correlation(path, m, ImtPortAdmittance(m->S[kIn], m->R[kIn]), conversion_admittance(m, m->S[kIn]),
                               CY);
        add_port_noise(
            path, m, CY, [&](int output, int node) { return entry(transfer[output], node); }, correlation, count);
    });
    return 0;
}

// Harmonic-balance noise: the same two port noise currents, with the input
// and conversion admittances at the first sideband's frequency (the noise
// frequency), each node's transfer to an output the first of its sideband
// transfers that is not zero (the IF for Out, the converting sideband for
// In in a pumped mixer).
int ImtMixSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        ImtMixInstance *m = record_of<ImtMixInstance>(instance);
        if (status || !m->noise.noisy())
            return;
        const ImtPortData *table = followed_data(instance, m, &status);
        if (status)
            return;
        const ImtPortData d = table && gCircuit->NumFreqs > 0 ? table[0] : port_data(m);
        const char *path = instance_path(instance);
        cplx CY[2][2];
        port_noise_correlation(path, m, d.Y[kIn], d.Yc, CY);
        auto transfer = [&](int output, int node) -> cplx {
            for (int s = 0; s < sidebands; ++s) {
                const cplx z = sideband_transfer(adjoint, output, node, 0, s);
                if (z != 0.0)
                    return z;
            }
            return 0.0;
        };
        add_port_noise(path, m, CY, transfer, correlation, count);
    });
    return status;
}

TranDescriptor ImtMixTranDevDescriptor = {
    .SetUp = TRAN2_SetUpImtMix,
};

CktDevDescriptor ImtMixCktDevDescriptor = {
    .DC_Load = DC_LoadImtMix,
    .AC_Load = AC_LoadImtMix,
    .SpectralLoad = SpectralLoadImtMix,
    .SSSpectralLoad = SSSpectralLoadImtMix,
    .LinearNoise = ImtMixLinearNoise,
    .SpectralNoise = ImtMixSpectralNoise,
    .TransientTable = &ImtMixTranDevDescriptor,
    .FreqPlanTable = &kMixerFrequencyMap<ImtMixInstance>,
};

int ImtMixQuery(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    ImtMixInstance *m = record_of<ImtMixInstance>(instance);
    clear_value(value);
    if (what != kQueryParamValue)
        return kRefused;
    switch (id) {
    case 3: set_complex_value(value, m->conv_gain); return 0;
    case 4:
    case 5:
    case 6: set_complex_value(value, m->S[id - 4]); return 0;
    case 7: set_real_value(value, m->plo_nom); return 0;
    case 8: set_real_value(value, m->pin_nom); return 0;
    case 9: set_real_value(value, m->in_thresh); return 0;
    case 10: set_real_value(value, m->lo_thresh); return 0;
    case 11:
    case 12: set_real_value(value, m->R[0]); return 0;
    case 13:
    case 14: set_real_value(value, m->R[id - 12]); return 0;
    default: return kRefused;
    }
}

int ModifyImtMixParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    ImtMixInstance *m = record_of<ImtMixInstance>(instance);
    cplx z;
    if (!value || value->ndims != 0 || !read_complex(value, &z))
        return kRefused;
    const double x = z.real();
    switch (id) {
    case 3: m->conv_gain = z; break;
    case 4:
    case 5:
    case 6: m->S[id - 4] = z; break;
    case 7: m->plo_nom = x; break;
    case 8: m->pin_nom = x; break;
    case 9: m->in_thresh = x; break;
    case 10: m->lo_thresh = x; break;
    case 11: m->R[0] = m->R[1] = m->R[2] = std::fabs(x); break;
    case 12:
    case 13:
    case 14: m->R[id - 12] = std::fabs(x); break;
    case 16:
    case 17: m->noise.nf = x; break;
    case 18: m->noise.rn = x; break;
    case 19: m->noise.sopt = z; break;
    default: return kRefused;
    }
    // freq moved by a walk over the analysis frequencies (or by an AC
    // sweep): the value is the one at that frequency, the solutions stand.
    if (gCircuit && gCircuit->AlteringFrequency)
        return 0;
    m->follow_large = {};
    m->follow_sidebands = {};
    invalidate_solutions_after_change();
    return 0;
}

} // namespace

cplx ImtPortAdmittance(cplx S, double R)
{
    const cplx den = (1.0 + S) * R;
    if (den == 0.0)
        return {10000.0, 0.0};
    return (1.0 - S) / den;
}

cplx ImtConversionAdmittance(cplx conv_gain, cplx s11, cplx s22, double R1, double R2)
{
    const cplx den = std::sqrt(R1 * R2) * (1.0 + s11) * (1.0 + s22);
    if (den == 0.0)
        return {10000.0, 0.0};
    return -2.0 * conv_gain / den;
}

void FillDefaultImtTable(ImtTable *table)
{
    for (auto &row : *table)
        row.fill(200.0);
    (*table)[1][1] = 0.0;
}

namespace {

// A level attribute as a number (the whole text must be one).
bool read_level(ZVdataNode *node, const char *name, double *out)
{
    const char *text = ZVattribute_get_variable(&node->attributes, name);
    if (!text || !*text)
        return false;
    char *end = nullptr;
    const double x = std::strtod(text, &end);
    while (end && std::isspace((unsigned char)*end))
        ++end;
    if (!end || *end || !std::isfinite(x))
        return false;
    *out = x;
    return true;
}

bool refuse_block(const char *instance, const ZVvar *v, const char *what)
{
    PrintErrorMessages(kLevelWarning, nullptr, "    The IMT data `%s' of MixerIMT `%s' %s.\n",
                       v && v->name ? v->name : "", instance, what);
    return false;
}

} // namespace

bool ReadImtTable(ZVvar *chain, ImtTable *table, double *pin_nom, double *plo_nom, const char *instance)
{
    ZVvar *v = get_zvvar(chain, "IMT");
    while (v) {
        char prefix[4] = {};
        if (v->name)
            std::strncpy(prefix, v->name, 3);
        if (tabfblk_name_to_type(prefix) == 13)
            break;
        v = v->next;
    }
    if (!v)
        return refuse_block(instance, chain, "holds no IMT block");
    ZVdataNode *node = v->top_node;
    if (node && node->level > 0)
        node = ZVdataNode_get_subnode(node, 0, 0);
    if (!node || !v->control || !v->control->dependents)
        return refuse_block(instance, v, "holds no table");
    if (ZVdataNode_point_count(node) != 16 || v->control->dependents->count != 16)
        return refuse_block(instance, v, "is not 16 rows of 16 levels");
    double pin, plo;
    if (!read_level(node, "signal_level", &pin) || !read_level(node, "LO_level", &plo))
        return refuse_block(instance, v, "has no numeric signal_level and LO_level");
    ImtTable read{};
    for (int i = 0; i < 16; ++i) {
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(node, i);
        for (int j = 0; j < 16; ++j) {
            if (!cells || !cells[j].assigned) {
                read[(size_t)i][(size_t)j] = 200.0;
                continue;
            }
            double x;
            if (get_value(ZV_REAL, &cells[j], nullptr, &x, nullptr) != 0 || !std::isfinite(x))
                return refuse_block(instance, v, "holds a level that is not a number");
            read[(size_t)i][(size_t)j] = x;
        }
    }
    *table = read;
    *pin_nom = pin;
    *plo_nom = plo;
    return true;
}

DeviceDescriptor gImtMixDescriptor = block_descriptor<ImtMixInstance, ImtMixInstParams, ImtMixTerminalNames>({
    .name = "MixerIMT",
    .description = "Intermodulation Table Mixer",
    .CreateInstance = CreateImtMixInstance,
    .SetUp = SetUpImtMix,
    .analysisTable = &ImtMixCktDevDescriptor,
});

constinit const devices::KindRegistration devices::kMixerImtKind =
    nonlinear_registration("MixerIMT", &gImtMixDescriptor, nullptr, {ImtMixQuery, ModifyImtMixParam});
