// "Z_Port": a linear N-port given by its impedance matrix, V = Z·I, where I
// holds the port currents and, optionally, the currents of remote elements
// named by C (current-controlled voltage terms). Every port is a branch
// equation, so its current is an unknown.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/env_noise.h"
#include "devices/fm_noise.h"
#include "tran/arbconv.h"
#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "devices/symbolic/env_synthesis.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "utils/units.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "tran/rational_collection.h"
#include "tran/tran.h"

using namespace devices;

namespace {

constexpr int kMaxPorts = 999; // branch names "<path>.i<k>" hold three digits
constexpr double kBoltzmann2 = 2.761316e-23;
constexpr const char *kMutualSuffix = ".lmport";
constexpr double kMutualSearchStart = 1e9; // hertz
// The search for the mutual inductance halves or doubles the frequency at
// most this often: 1e9·2^±200 Hz still holds in a double, and an entry that
// never reaches 2π ohms over that span is no inductance to find.
constexpr int kMutualSearchSteps = 200;

// A transient run's view of an instance: per position (i, j) with an entry,
// the response of Z(i, j), the history part and present weight of its
// convolution with the history of current j.
struct ZPortTransient {
    std::vector<Waveform *> responses;
    std::vector<Waveform *> inputs; // per current: the engine's history of its row
    std::vector<double> history, weight;

    ~ZPortTransient()
    {
        for (Waveform *w : responses)
            waveform_close(w);
    }
};

struct ZPortInstance {
    ConvControlParms *convolution = nullptr;
    std::unique_ptr<ZPortTransient> transient;
    ~ZPortInstance() { FreeConvControlParms(&convolution); }
    int size;    // T: ports and remote currents
    int n_ports; // N
    bool recip = false;
    bool bound = true;
    double temp = 0; // kelvin; 0 is noiseless
    // Position [i·T + j] names its value slot, -1 where no entry was given; a
    // reciprocal pair shares one slot.
    std::vector<int> slots;
    std::vector<std::complex<double>> values;
    std::vector<std::string> control_names;
    std::vector<int> rows;
    std::vector<ElementTemplate> port_templates;
    std::vector<SparseElement *> elements;
    // An instance whose path ends in ".lmport" runs in transient as a mutual
    // inductance between its ports 2 and 3: -M, its first integration state,
    // and the elements (row 3, row 2) and (row 2, row 3) of the coupling.
    bool lm_mode = false;
    double neg_mutual = 0;
    int lm_state = 0;
    SparseElement *lm_elements[2] = {nullptr, nullptr};
    // Z over the harmonic-balance frequencies when entries are written in
    // freq; follow_state as follows_frequency's.
    FollowedResponse follow;
    int follow_state = 0;
    // The time-domain records of an envelope run (entries written in freq).
    EnvDeviceModel envelope;
};

ParamDef ZPortInstParams[] = {
    {1, "Z", 0, "Z Parameter",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gOhms, kTypeComplex | kTypeTwoIndices},
    {2, "C", 0, "Controlling current", kParamSettable, nullptr, kTypeInstance | kTypeOneIndex},
    {3, "Recip", 0, "Port is reciprocal", kParamSettable, nullptr, kTypeBoolean},
    {4, "All", 0, "SYM array pointer to all Z parameters",
     kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable, nullptr, kTypeComplex},
    {5, "Temp", 0, "Temperature in degrees Celsius",
     kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable, gCelsius, kTypeReal},
    NETDEV_CONVOLUTION_PARAMS,
};

const char *ZPortTerminalNames[] = {"p1", "n1"};

void set_message(char **error, const char *format, const DeviceParamView &p)
{
    char text[200];
    std::snprintf(text, sizeof text, format, netdev::indexed_name(p).c_str());
    set_error_text(error, text);
}

const std::complex<double> *entry_at(const ZPortInstance *z, int i, int j)
{
    int slot = z->slots[(size_t)(i * z->size + j)];
    return slot < 0 ? nullptr : &z->values[(size_t)slot];
}

// Every entry from one value: a scalar sets each entry, an array must hold
// exactly T×T numbers (row-major, or T rows of T). Null or a message.
const char *load_all(ZPortInstance *z, const ip_pvalue *value)
{
    int T = z->size;
    std::complex<double> scalar;
    size_t count = (size_t)T * (size_t)T;
    std::vector<std::complex<double>> given;
    if (read_complex(value, &scalar)) {
        given.assign(count, scalar);
    } else if (value && value->ndims >= 1 && value->ndims <= 2 &&
               (value->type == SYM_INTEGER || value->type == SYM_REAL || value->type == SYM_COMPLEX)) {
        long elements = sym_element_count(value);
        bool shaped = value->ndims == 1 ? elements == (long)count
                                        : value->dims[0] == T && value->dims[1] == T;
        if (!shaped)
            return "Array of `%s' does not match the number of ports and currents.\n";
        for (size_t k = 0; k < count; ++k) {
            if (value->type == SYM_INTEGER)
                given.push_back(static_cast<const int *>(value->value.array)[k]);
            else if (value->type == SYM_REAL)
                given.push_back(static_cast<const double *>(value->value.array)[k]);
            else
                given.push_back({static_cast<const double *>(value->value.array)[2 * k],
                                 static_cast<const double *>(value->value.array)[2 * k + 1]});
        }
    } else {
        return kExpectedComplex;
    }
    z->values.clear();
    for (int i = 0; i < T; ++i)
        for (int j = 0; j < T; ++j) {
            // A reciprocal instance takes the upper triangle for both places.
            if (z->recip && j < i) {
                z->slots[(size_t)(i * T + j)] = z->slots[(size_t)(j * T + i)];
                continue;
            }
            z->slots[(size_t)(i * T + j)] = (int)z->values.size();
            z->values.push_back(given[(size_t)(i * T + j)]);
        }
    return nullptr;
}

int CreateZPortInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    std::vector<DeviceParamView> views = param_views(count, params);
    int controls = 0;
    bool all_given = false, recip = false;
    for (const DeviceParamView &p : views) {
        long v;
        if (p.id == 2)
            ++controls;
        else if (p.id == 4)
            all_given = true;
        else if (p.id == 3 && p.value && p.value->type == SYM_INTEGER && read_rounded(p.value, &v))
            recip = (v & 1) != 0;
    }
    int n_ports = instance->node_count / 2;
    // Branch names carry the port number in three digits.
    if (n_ports > kMaxPorts) {
        set_error_text(error, "Number of ports for a Z_Port must not exceed 999.");
        return 0;
    }
    ZPortInstance *z = new ZPortInstance;
    instance->instance_data = z;
    if (instance->node_count % 2 != 0)
        set_error_text(error, "Number of terminals for a Z_Port must be even.");
    z->n_ports = n_ports;
    z->size = n_ports + controls;
    z->recip = recip;
    int T = z->size;
    z->slots.assign((size_t)T * (size_t)T, -1);
    z->control_names.resize((size_t)controls);
    bool all_loaded = false;
    for (const DeviceParamView &p : views) {
        switch (p.id) {
        case 1: {
            int i = 1, j = 1;
            if (p.index_count == 2) {
                i = p.indices[0];
                j = p.indices[1];
            } else if (p.index_count != 0) {
                set_message(error, "Expected a pair of numbers for parameter `%s'.\n", p);
                break;
            }
            if (i < 1 || j < 1 || i > T || j > T) {
                set_message(error, kExpectedPositiveIndex, p);
                break;
            }
            --i;
            --j;
            bool off_diagonal_pair = z->recip && i != j;
            if (z->slots[(size_t)(i * T + j)] >= 0 || all_given || (off_diagonal_pair && z->slots[(size_t)(j * T + i)] >= 0)) {
                set_message(error, off_diagonal_pair ? "Duplicate reciprocal parameter `%s'.\n"
                                                     : "Duplicate parameter `%s'.\n",
                            p);
                break;
            }
            std::complex<double> value;
            if (!read_complex(p.value, &value)) {
                set_message(error, kExpectedComplex, p);
                break;
            }
            z->slots[(size_t)(i * T + j)] = (int)z->values.size();
            if (off_diagonal_pair)
                z->slots[(size_t)(j * T + i)] = (int)z->values.size();
            z->values.push_back(value);
            break;
        }
        case 2: {
            int c = p.index_count == 1 ? p.indices[0] : 0;
            const char *name = read_string(p.value);
            if (p.index_count != 1 || !name)
                set_message(error, kExpectedString, p);
            else if (c > T)
                set_message(error, "Index of `%s' is too large.\n", p);
            else if (c <= n_ports)
                set_message(error, "Index of `%s' is too small.\n", p);
            else
                z->control_names[(size_t)(c - n_ports - 1)] = name;
            break;
        }
        case 3:
            if (!p.value || p.value->type != SYM_INTEGER || p.value->ndims != 0)
                set_message(error, "Expected an integer for parameter `%s'.\n", p);
            break;
        case 4:
            if (all_loaded) {
                set_message(error, "Duplicate parameter `%s'.\n", p);
            } else if (const char *message = load_all(z, p.value)) {
                set_message(error, message, p);
            } else {
                all_loaded = true;
            }
            break;
        case 5: {
            double x;
            if (read_real(p.value, &x))
                z->temp = std::max(x + kCelsiusToKelvin, 0.0);
            else
                set_message(error, kExpectedNumber, p);
            break;
        }
        default:
            // Convolution controls take effect in transient analysis only.
            if (p.id < 100 || p.id > 107)
                warn_unsupported("Warning: parameter %s for Z_Port model", p.name, instance_path(instance));
            else if (const char *message = ParseConvControlParms(&z->convolution, p.id, p.value))
                set_message(error, message, p);
        }
    }
    return 0;
}

int PreSetUpZPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        z->rows.assign((size_t)z->size, 0);
        for (int k = 0; k < z->n_ports; ++k)
            z->rows[(size_t)k] = reserve_branch();
    });
    return 0;
}

bool is_mutual_path(const char *path)
{
    const size_t length = std::strlen(path), suffix = std::strlen(kMutualSuffix);
    return length > suffix && std::strcmp(path + length - suffix, kMutualSuffix) == 0;
}

// A remote current that does not resolve fails its own instance (it is not
// loaded); the later instances are still set up.
int SetUpZPorts(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    for_each_instance(first, [&](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        int T = z->size;
        bind_port_branches(instance, z->rows.data(), z->n_ports);
        z->bound = true;
        for (int c = 0; c < T - z->n_ports && z->bound; ++c) {
            const char *name = z->control_names[(size_t)c].c_str();
            int row = remote_current_row(instance, find_instance_in_scope(instance_path(instance), name, nullptr),
                                         name);
            z->rows[(size_t)(z->n_ports + c)] = row;
            z->bound = row != 0;
        }
        if (!z->bound)
            return;
        z->port_templates.resize((size_t)z->n_ports);
        for (int k = 0; k < z->n_ports; ++k)
            spGetOnes(matrix, node_of(instance, 2 * k), node_of(instance, 2 * k + 1), z->rows[(size_t)k],
                      &z->port_templates[(size_t)k]);
        z->elements.assign((size_t)T * (size_t)T, nullptr);
        for (int i = 0; i < T; ++i)
            for (int j = 0; j < T; ++j)
                if (entry_at(z, i, j))
                    z->elements[(size_t)(i * T + j)] = spGetElement(matrix, z->rows[(size_t)i], z->rows[(size_t)j]);
        z->lm_mode = is_mutual_path(instance_path(instance));
        if (z->lm_mode && z->n_ports >= 3) {
            z->lm_elements[0] = spGetElement(matrix, z->rows[2], z->rows[1]);
            z->lm_elements[1] = spGetElement(matrix, z->rows[1], z->rows[2]);
        }
    });
    return 0;
}

int DC_LoadZPorts(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!x || !rhs || !m)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        if (!z->bound)
            return;
        int T = z->size;
        for (int i = T - 1; i >= 0; --i) {
            int row = z->rows[(size_t)i];
            double f = x[row];
            if (i < z->n_ports) {
                int p = node_of(instance, 2 * i), n = node_of(instance, 2 * i + 1);
                add_dc_current(rhs, m, p, n, f);
                rhs[row] -= x[p] - x[n];
                m[row] += std::fabs(x[p]) + std::fabs(x[n]);
                if (load)
                    load_template(z->port_templates[(size_t)i], 1.0);
            }
            // Column i: the current of row i in every equation that names it.
            for (int k = 0; k < T; ++k) {
                const std::complex<double> *entry = entry_at(z, k, i);
                if (!entry)
                    continue;
                double h = -entry->real();
                int target = z->rows[(size_t)k];
                rhs[target] -= f * h;
                m[target] += std::fabs(f * h);
                if (load)
                    add_real(z->elements[(size_t)(k * T + i)], h);
            }
        }
    });
    return 0;
}

int PWL_LoadZPorts(ModelKnot *first) { return DC_LoadZPorts(first, 1); }

// Every position's value (0 where no entry) at entry k of the list being
// walked, where the entries written in freq hold their values.
int read_zport(void *device, int, double, std::complex<double> *matrix)
{
    const ZPortInstance *z = static_cast<const ZPortInstance *>(device);
    const int T = z->size;
    for (int i = 0; i < T; ++i)
        for (int j = 0; j < T; ++j)
            if (const std::complex<double> *entry = entry_at(z, i, j))
                matrix[i * T + j] = *entry;
    return 0;
}

// Every position's value at `hz` for the envelope synthesis: freq is moved
// there, so the entries written in freq take their values at it.
int zport_response(void *device, double hz, std::complex<double> *matrix)
{
    const ZPortInstance *z = static_cast<const ZPortInstance *>(device);
    netdev::set_frequency_variable(hz);
    std::fill(matrix, matrix + (size_t)z->size * (size_t)z->size, std::complex<double>(0.0));
    return read_zport(device, 0, hz, matrix);
}

// The envelope model of an instance whose entries follow freq, built once
// per envelope run at its first point: entry (k, i) reads the current of
// row i, with the history its records need.
int envelope_model(InstKnot *instance, ZPortInstance *z, const SpectralResponse &table)
{
    const EnvSynthesisRequest request =
        env_synthesis_request(zport_response, z, instance_path(instance), z->size, false, z->convolution);
    if (int status = EnvModelSyn(request, &z->envelope))
        return status;
    const int T = z->size;
    for (int k = 0; k < T; ++k)
        for (int i = 0; i < T; ++i) {
            if (!entry_at(z, k, i))
                continue;
            DeviceEnvelopeRecord record = env_element(z->envelope, k, i, table.element(k, i));
            if (int status = AllocateEnvHistory(&record, z->rows[(size_t)i], 0))
                return status;
        }
    return 0;
}

// Harmonic balance: the DC form with Re Z at DC and Z at every other
// frequency, each entry written in freq at that frequency. In an envelope
// run the entries written in freq load through their time-domain records
// (the row of k loses Z_ki applied to the current of row i). The sideband
// system (`sidebands`) takes the same Jacobian with Z at each sideband's own
// frequency and no residual.
int load_spectral_zports(ModelKnot *first, int load_jacobian, bool sidebands)
{
    SpectralVector *H = spectral_scratch(4);
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        if (!z->bound || status)
            return;
        int T = z->size;
        const SpectralResponse *table = nullptr;
        if (follows_frequency(z->follow_state, instance) &&
            !(table = followed_response(z->follow, read_zport, z, T))) {
            status = 5;
            return;
        }
        if (table && !sidebands && env_model_wanted(z->envelope) &&
            (status = envelope_model(instance, z, *table)) != 0)
            return;
        const bool envelope = table && !sidebands && env_model_active(z->envelope);
        for (int i = 0; i < T; ++i) {
            int row = z->rows[(size_t)i];
            if (i < z->n_ports) {
                if (!sidebands)
                    spectral_branch_residual(node_of(instance, 2 * i), node_of(instance, 2 * i + 1), row);
                if (load_jacobian)
                    spbLoadOnesQuartet(&z->port_templates[(size_t)i]);
            }
            for (int k = 0; k < T; ++k) {
                const std::complex<double> *entry = entry_at(z, k, i);
                if (!entry)
                    continue;
                if (envelope) {
                    DeviceEnvelopeRecord record = env_element(z->envelope, k, i, table->element(k, i));
                    spEnvLoadComplexElement(load_jacobian, &record, z->elements[(size_t)(k * T + i)],
                                            z->rows[(size_t)k], row, 1);
                    continue;
                }
                if (table) {
                    const SpectralVector *values = table->element(k, i);
                    for (int f = 0; f < table->count; ++f)
                        H[f] = {-values[f].Re, -values[f].Im};
                } else if (sidebands) {
                    netdev::sideband_response(-*entry, H);
                } else {
                    constant_response(-*entry, -*entry, H);
                }
                if (!sidebands)
                    spbLoadComplexRHS(H, z->rows[(size_t)k], 0, row, 0);
                if (load_jacobian)
                    spbLoadComplex(H, z->elements[(size_t)(k * T + i)], 0);
            }
        }
        // Envelope noise: the thermal noise voltages of the rows, drawn from
        // the same Z (its real part at DC).
        if (!sidebands && z->temp > 0 && envelope_noise_draw())
            LoadEnvNoiseForYZ_Port(
                [&](int r, int c, int f) -> std::complex<double> {
                    const std::complex<double> *entry = entry_at(z, r, c);
                    if (!entry)
                        return 0.0;
                    std::complex<double> value = *entry;
                    if (table)
                        value = {table->element(r, c)[f].Re, table->element(r, c)[f].Im};
                    return f == 0 ? std::complex<double>(value.real(), 0.0) : value;
                },
                T, z->temp, z->rows.data(), 0);
    });
    return status;
}

int HB_LoadZPorts(ModelKnot *first, int load_jacobian, int)
{
    return load_spectral_zports(first, load_jacobian, false);
}

int SSLoadZPorts(ModelKnot *first) { return load_spectral_zports(first, 1, true); }

int AC_LoadZPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        if (!z->bound)
            return;
        int T = z->size;
        for (int k = 0; k < z->n_ports; ++k)
            load_template(z->port_templates[(size_t)k], 1.0);
        for (int i = 0; i < T; ++i)
            for (int j = 0; j < T; ++j)
                if (const std::complex<double> *entry = entry_at(z, i, j))
                    add_complex(z->elements[(size_t)(i * T + j)], -entry->real(), -entry->imag());
    });
    return 0;
}

// Entry (i, j) of the open-circuit noise voltages' correlation 2kT (Z + Z^H).
std::complex<double> thermal_correlation(const ZPortInstance *z, int i, int j)
{
    const std::complex<double> *a = entry_at(z, i, j), *b = entry_at(z, j, i);
    return kBoltzmann2 * z->temp * ((a ? *a : 0.0) + std::conj(b ? *b : 0.0));
}

// Thermal noise of a passive N-port: the open-circuit noise voltages have the
// correlation 2kT·(Z + Z^H).
int ZPortLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        if (!z->bound || z->temp <= 0)
            return;
        int T = z->size;
        auto N = [&](int i, int j) { return thermal_correlation(z, i, j); };
        add_noise_correlation(correlation, count, instance_path(instance), "Z_Port", [&](int m, int n) {
            std::complex<double> sum = 0;
            for (int i = 0; i < T; ++i)
                for (int j = 0; j < T; ++j)
                    sum += entry(transfer[m], z->rows[(size_t)i]) * N(i, j) *
                           std::conj(entry(transfer[n], z->rows[(size_t)j]));
            return sum;
        });
    });
    return 0;
}

// Thermal noise in a pumped circuit: the noise voltages of the port rows
// correlate as 2kT (Z + Z^H) at every sideband, with Z at each sideband's
// own frequency when entries are written in freq.
int ZPortSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        if (!z->bound || z->temp <= 0 || status)
            return;
        const int T = z->size;
        const SpectralResponse *table = nullptr;
        if (follows_frequency(z->follow_state, instance) &&
            !(table = followed_response(z->follow, read_zport, z, T))) {
            status = 5;
            return;
        }
        netdev::SidebandCorrelation noise;
        noise.plus = z->rows;
        noise.minus.assign((size_t)T, 0);
        if (table) {
            const size_t block = (size_t)T * (size_t)T;
            noise.sources = T;
            noise.matrices.assign(block * (size_t)table->count, 0.0);
            for (int s = 0; s < table->count; ++s)
                for (int i = 0; i < T; ++i)
                    for (int j = 0; j < T; ++j) {
                        const SpectralVector a = table->element(i, j)[s], b = table->element(j, i)[s];
                        noise.matrices[block * (size_t)s + (size_t)(i * T + j)] =
                            kBoltzmann2 * z->temp * std::complex<double>(a.Re + b.Re, a.Im - b.Im);
                    }
        } else {
            std::vector<std::complex<double>> N((size_t)T * (size_t)T);
            for (int i = 0; i < T; ++i)
                for (int j = 0; j < T; ++j)
                    N[(size_t)(i * T + j)] = thermal_correlation(z, i, j);
            noise.assign_constant(N, T);
        }
        add_noise_correlation(correlation, count, instance_path(instance), "Z_Port",
                              [&](int i, int k) { return noise.pair(adjoint, i, k); });
    });
    return status;
}

// ---- Transient ---------------------------------------------------------------

// Every position's value at a frequency in hertz (0 where no entry), row by
// row; the netlist re-evaluates the entries that are expressions of freq.
int ZPortResponses(double frequency, std::complex<double> *out, void *context, int)
{
    ZPortInstance *z = record_of<ZPortInstance>(static_cast<InstKnot *>(context));
    if (!out)
        return 0;
    netdev::set_frequency_variable(frequency);
    const int T = z->size;
    for (int i = 0; i < T; ++i)
        for (int j = 0; j < T; ++j) {
            const std::complex<double> *entry = entry_at(z, i, j);
            out[i * T + j] = entry ? *entry : 0.0;
        }
    return 1;
}

double imaginary_mutual_entry(const ZPortInstance *z, double frequency)
{
    netdev::set_frequency_variable(frequency);
    const std::complex<double> *entry = entry_at(z, 1, 2);
    return entry ? entry->imag() : 0.0;
}

// The mutual inductance M of Z[2,3] = j·2π·f·M: from 1 GHz the frequency is
// halved or doubled until |Im Z[2,3]| lies at 2π ohms or just above it (just
// below at half the frequency), where M = Im Z[2,3] / (2π·f). The magnitude
// is searched so that a pair wound against each other (M < 0) keeps its
// coupling and its sign. An entry that never crosses 2π ohms (zero, or not
// growing with frequency) has no inductance to find: a warning, and no
// coupling rather than a ratio taken at an extreme frequency.
double FindMutualInd(InstKnot *instance, ZPortInstance *z)
{
    double frequency = kMutualSearchStart;
    double reactance = imaginary_mutual_entry(z, frequency);
    for (int step = 0; step < kMutualSearchSteps; ++step) {
        const double start = frequency;
        if (std::fabs(reactance) > kTwoPi) {
            frequency /= 2;
            reactance = imaginary_mutual_entry(z, frequency);
        }
        if (std::fabs(reactance) < kTwoPi) {
            frequency *= 2;
            reactance = imaginary_mutual_entry(z, frequency);
        }
        if (frequency == start)
            return reactance / (kTwoPi * frequency);
    }
    std::string where = place("device `%s'", instance_path(instance));
    PrintErrorMessages(kLevelWarning, where.c_str(),
                       "    Z[2,3] is not a mutual inductance; ports 2 and 3 are left uncoupled.");
    return 0;
}

// A mutual-inductance instance takes two flux states and no responses; one
// with fewer than three ports has no ports 2 and 3 to couple and is refused.
int TRAN2_SetUpZPorts(ModelKnot *first, Tran2Data *tran)
{
    const double frequency = netdev::frequency_variable();
    for_each_instance(first, [&](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        z->transient = std::make_unique<ZPortTransient>();
        if (z->lm_mode && z->bound) {
            if (z->n_ports < 3) {
                std::string where = place("device `%s'", instance_path(instance));
                PrintErrorMessages(kLevelError, where.c_str(),
                                   "    A mutual-inductance Z_Port needs at least three ports.");
                if (gCircuit && gCircuit->ErrorLevel < kLevelError)
                    gCircuit->ErrorLevel = kLevelError;
                z->bound = false;
                return;
            }
            z->neg_mutual = -FindMutualInd(instance, z);
            z->lm_state = tran->n_charge_states;
            tran->n_charge_states += 2;
        }
        TRAN_SetUpImpParms(&z->convolution, tran);
    });
    // The search swept freq: it goes back to where the circuit had it.
    netdev::set_frequency_variable(frequency);
    return 0;
}

int TRAN2_InitZPorts(ModelKnot *first, Tran2Data *tran)
{
    const double frequency = netdev::frequency_variable();
    for_each_instance(first, [&](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        ZPortTransient *t = z->transient.get();
        if (!t || !z->bound || z->lm_mode)
            return;
        const int T = z->size;
        std::vector<Waveform *> responses =
            ImpSynArb(ZPortResponses, instance, instance_path(instance), T * T, tran, z->convolution, 0, nullptr,
                      kImpTryRationals);
        if (responses.empty()) {
            if (gCircuit && gCircuit->ErrorLevel < 5)
                gCircuit->ErrorLevel = 5;
            return;
        }
        t->responses.assign((size_t)T * T, nullptr);
        t->history.assign((size_t)T * T, 0.0);
        t->weight.assign((size_t)T * T, 0.0);
        t->inputs.assign((size_t)T, nullptr);
        for (int j = 0; j < T; ++j)
            t->inputs[(size_t)j] = tran2_create_voltage_waveform(tran, z->rows[(size_t)j]);
        for (int i = 0; i < T; ++i)
            for (int j = 0; j < T; ++j) {
                const size_t cell = (size_t)(i * T + j);
                if (!entry_at(z, i, j))
                    continue;
                t->responses[cell] = responses[cell];
                responses[cell] = nullptr;
                // An entry rising as j w (Z = R + j w L) integrates its own state.
                if (t->responses[cell] && t->responses[cell]->derivative_term != 0.0)
                    t->responses[cell]->derivative_state = tran->n_charge_states++;
                if (t->inputs[(size_t)j] && t->responses[cell])
                    waveform_renew_tbound(t->responses[cell]->tbound, t->inputs[(size_t)j]);
            }
        for (Waveform *w : responses)
            waveform_close(w);
    });
    // The synthesis swept freq: it goes back to where the circuit had it.
    netdev::set_frequency_variable(frequency);
    return 0;
}

// Every instance whose responses a run has made.
template <typename Visit> void for_each_running(ModelKnot *first, Visit visit)
{
    for_each_instance(first, [&](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        if (ZPortTransient *t = z->transient.get(); t && !t->responses.empty())
            visit(instance, z, t);
    });
}

int TRAN2_TimepointSetUpZPorts(ModelKnot *first, Tran2Data *tran)
{
    ConvolveData *data = tran->convolve;
    for_each_running(first, [&](InstKnot *instance, ZPortInstance *z, ZPortTransient *t) {
        const int T = z->size;
        for (int i = 0; i < T; ++i)
            for (int j = 0; j < T; ++j) {
                const size_t cell = (size_t)(i * T + j);
                t->history[cell] = t->weight[cell] = 0.0;
                if (t->responses[cell] && t->inputs[(size_t)j]) {
                    t->history[cell] = waveform_convolve_incompletely(t->responses[cell], data, t->inputs[(size_t)j]);
                    t->weight[cell] = data->derivative;
                }
            }
    });
    return 0;
}

// Port i's branch current into its terminals and its voltage out of its row.
void load_transient_port(InstKnot *instance, ZPortInstance *z, int i, Tran2Data *tran)
{
    const double *x = tran->x;
    double *rhs = tran->rhs, *m = tran->abs_rhs;
    const int row = z->rows[(size_t)i];
    int p = node_of(instance, 2 * i), n = node_of(instance, 2 * i + 1);
    add_dc_current(rhs, m, p, n, x[row]);
    rhs[row] -= x[p] - x[n];
    m[row] += std::fabs(x[p]) + std::fabs(x[n]);
    if (tran->load_matrix)
        load_template(z->port_templates[(size_t)i], 1.0);
}

// Mutual-inductance mode: V_3 = M·dI_2/dt and V_2 = M·dI_3/dt through two
// flux states -M·I_2 and -M·I_3; every other port is a plain short.
void load_mutual(InstKnot *instance, ZPortInstance *z, Tran2Data *tran)
{
    for (int i = z->n_ports - 1; i >= 0; --i)
        load_transient_port(instance, z, i, tran);
    if (tran->time <= 0)
        return;
    const double *x = tran->x;
    double *rhs = tran->rhs, *m = tran->abs_rhs;
    const int row2 = z->rows[1], row3 = z->rows[2];
    if (tran->state_kind) {
        tran->state_kind[z->lm_state] = 'L';
        tran->state_kind[z->lm_state + 1] = 'L';
    }
    double coupling_32 = 0, coupling_23 = 0;
    const double d = tran_integrate(tran, z->lm_state, z->neg_mutual * x[row2], z->neg_mutual, &coupling_32);
    rhs[row3] -= d;
    m[row3] += std::fabs(d);
    const double c = tran_integrate(tran, z->lm_state + 1, z->neg_mutual * x[row3], z->neg_mutual, &coupling_23);
    rhs[row2] -= c;
    m[row2] += std::fabs(c);
    if (tran->load_matrix) {
        add_real(z->lm_elements[0], coupling_32);
        add_real(z->lm_elements[1], coupling_23);
    }
}

// Port row i: V_i - Σ_j (history(i, j) + weight(i, j)·I_j) = 0.
int TRAN2_LoadZPorts(ModelKnot *first, Tran2Data *tran)
{
    const double *x = tran->x;
    double *rhs = tran->rhs, *m = tran->abs_rhs;
    for_each_instance(first, [&](InstKnot *instance) {
        ZPortInstance *z = record_of<ZPortInstance>(instance);
        if (z->lm_mode && z->bound && z->transient)
            load_mutual(instance, z, tran);
    });
    for_each_running(first, [&](InstKnot *instance, ZPortInstance *z, ZPortTransient *t) {
        const int T = z->size;
        for (int i = T - 1; i >= 0; --i) {
            const int row = z->rows[(size_t)i];
            if (i < z->n_ports)
                load_transient_port(instance, z, i, tran);
            for (int j = 0; j < T; ++j) {
                const size_t cell = (size_t)(i * T + j);
                if (!t->responses[cell])
                    continue;
                const int current = z->rows[(size_t)j];
                const double derivative = waveform2_convolve_remainder(t->responses[cell], tran, current, 0);
                const double weight = t->weight[cell] + tran->convolve->derivative;
                const double term = t->history[cell] + t->weight[cell] * x[current] + derivative;
                rhs[row] += term;
                m[row] += std::fabs(term);
                if (tran->load_matrix)
                    add_real(z->elements[cell], -weight);
            }
        }
    });
    return 0;
}

// After an accepted point: every rational kernel steps to its port current.
int TRAN2_TimepointUpdateZPorts(ModelKnot *first, Tran2Data *tran)
{
    for_each_running(first, [&](InstKnot *, ZPortInstance *z, ZPortTransient *t) {
        const int T = z->size;
        for (int i = 0; i < T; ++i)
            for (int j = 0; j < T; ++j)
                waveform_step_rational(t->responses[(size_t)(i * T + j)], tran, tran->x[z->rows[(size_t)j]],
                                       t->inputs[(size_t)j]);
    });
    return 0;
}

int TRAN2_FreeTranMemoryZPorts(ModelKnot *first, Tran2Data *)
{
    for_each_instance(first, [](InstKnot *instance) { record_of<ZPortInstance>(instance)->transient.reset(); });
    return 0;
}

TranDescriptor ZPortTranDevDescriptor = {
    .SetUp = TRAN2_SetUpZPorts,
    .Init = TRAN2_InitZPorts,
    .TimepointSetUp = TRAN2_TimepointSetUpZPorts,
    .Load = TRAN2_LoadZPorts,
    .TimepointUpdate = TRAN2_TimepointUpdateZPorts,
    .FreeTranMemory = TRAN2_FreeTranMemoryZPorts,
};

// A Z-parameter n-port converts no frequency: its positive nodes share one,
// its negative nodes one, its rows one, and the three are linked.
void ZPortFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const ZPortInstance *z = record_of<ZPortInstance>(instance);
    if (!z)
        return;
    std::vector<int> positive, negative;
    for (int k = 0; k < z->n_ports; ++k) {
        positive.push_back(node_of(instance, 2 * k));
        negative.push_back(node_of(instance, 2 * k + 1));
    }
    map_linked_groups(plan, {positive, negative, z->rows});
}

RFS ZPortRFS = {ZPortFreqMap};

CktDevDescriptor ZportCktDevDescriptor = {
    .PreSetUp = PreSetUpZPorts,
    .DC_Load = DC_LoadZPorts,
    .PWL_Load = PWL_LoadZPorts,
    .AC_Load = AC_LoadZPorts,
    .SpectralLoad = HB_LoadZPorts,
    .SSSpectralLoad = SSLoadZPorts,
    .LinearNoise = ZPortLinearNoise,
    .SpectralNoise = ZPortSpectralNoise,
    .FM_Noise = FM_NoiseFromSpectralNoise,
    .TransientTable = &ZPortTranDevDescriptor,
    .FreqPlanTable = &ZPortRFS,
};

bool entry_indices(const ZPortInstance *z, const int *indices, int index_count, int *i, int *j)
{
    *i = *j = 1;
    if (index_count == 2) {
        *i = indices[0];
        *j = indices[1];
    } else if (index_count != 0) {
        return false;
    }
    return *i >= 1 && *j >= 1 && *i <= z->size && *j <= z->size;
}

} // namespace

namespace devices {

int QueryZPort(InstKnot *instance, int what, int id, int terminal, const int *indices, int index_count,
               ip_pvalue *value)
{
    ZPortInstance *z = record_of<ZPortInstance>(instance);
    if (what == kQueryParamValue && id == 1) {
        int i, j;
        const std::complex<double> *entry =
            entry_indices(z, indices, index_count, &i, &j) ? entry_at(z, i - 1, j - 1) : nullptr;
        if (!entry)
            return kRefused;
        set_complex_value(value, *entry);
        return 0;
    }
    int k = terminal / 2;
    if (what == kQueryBranchRow && terminal >= 0 && k < z->n_ports && (size_t)k < z->rows.size()) {
        set_integer_value(value, terminal % 2 ? -z->rows[(size_t)k] : z->rows[(size_t)k]);
        return 0;
    }
    return kRefused;
}

int ModifyZPortParam(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value)
{
    does_param_depend_on_time("device", instance_path(instance));
    ZPortInstance *z = record_of<ZPortInstance>(instance);
    int i = 1, j = 1;
    if (id == 1) {
        std::complex<double> x;
        if (!entry_indices(z, indices, index_count, &i, &j) || !entry_at(z, i - 1, j - 1))
            return kRefused;
        // A rational function of freq: the entry's transient kernel.
        if (int stored = StoreRatValue(value, z->size, i - 1, j - 1, false, z->recip, instance_path(instance));
            stored >= 0)
            return stored ? kRefused : 0;
        if (!read_complex(value, &x))
            return kRefused;
        z->values[(size_t)z->slots[(size_t)((i - 1) * z->size + j - 1)]] = x;
    } else if (id == 4) {
        if (load_all(z, value))
            return kRefused;
    } else if (id == 5) {
        double x;
        if (!read_real(value, &x))
            return kRefused;
        z->temp = std::max(x + kCelsiusToKelvin, 0.0);
    } else if (id >= 100 && id <= 107) {
        double x;
        if (!read_real(value, &x))
            return kRefused;
        ModifyConvControl(&z->convolution, x, id);
    } else {
        return kRefused;
    }
    CircuitData *c = gCircuit;
    if (!c || c->AlteringFrequency)
        return 0;
    forget_followed_response(z->follow);
    env_model_changed(&z->envelope, instance_path(instance));
    double *x = device_dc_solution();
    if (id == 4)
        c->DC_SolutionValid = 0;
    else if (id == 1 && x && (size_t)(j - 1) < z->rows.size() &&
             std::fabs(x[z->rows[(size_t)j - 1]]) > c->I_AbsTol)
        c->DC_SolutionValid = 0;
    c->HB_SolutionValid = 0;
    return 0;
}

} // namespace devices

DeviceDescriptor gZPortDescriptor = {
    .name = "Z_Port",
    .description = "User Defined Linear Z Parameter N Port",
    .instanceParamCount = 13,
    .instanceParams = ZPortInstParams,
    .terminalCount = -2,
    .terminalNames = ZPortTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateZPortInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<ZPortInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpZPorts,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &ZportCktDevDescriptor,
};

namespace {
// The elements of its controlling currents.
const char *controlling_element(const InstKnot *instance, int k)
{
    const ZPortInstance *z = static_cast<const ZPortInstance *>(instance->instance_data);
    return k < (int)z->control_names.size() ? z->control_names[(size_t)k].c_str() : nullptr;
}
} // namespace

const devices::KindRegistration devices::kZPortKind = {
    .name = "Z_Port",
    .descriptor = &gZPortDescriptor,
    .query = QueryZPort,
    .modify = ModifyZPortParam,
    .referred = controlling_element,
};
