// "S_Port": a linear n-port given by its scattering matrix and one reference
// impedance per port. Each port carries its current as a branch unknown and
// the port equation b = S·a in power waves, so no conversion to admittances
// takes place and S may describe ideal (singular-Y) networks. In a transient
// the port equations compare each port's reflected voltage wave with the
// impulse responses of S convolved with the incident waves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "devices/fm_noise.h"
#include "tran/arbconv.h"
#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/envelope_lines.h"
#include "devices/symbolic/env_synthesis.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "utils/units.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "tran/rational_collection.h"
#include "tran/tran.h"
#include "xsec/dense.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;
constexpr double kBoltzmann = 1.380658e-23;
constexpr double kTempNotGiven = -500;

// What a transient run keeps of an instance: the response of S(j, k) scaled
// to voltage waves at j·n + k, its present-sample weight, the history sum of
// each port equation, the incident waves a_k = v_k + R_k·i_k and the
// reference resistances R_k.
struct SPortTransient {
    std::vector<Waveform *> responses;
    std::vector<double> weight;
    std::vector<double> history;
    std::vector<Waveform *> incident;
    std::vector<double> R;

    ~SPortTransient()
    {
        for (Waveform *w : responses)
            waveform_close(w);
        for (Waveform *w : incident)
            waveform_close(w);
    }
};

// The coupled-line form of an instance named as a line: in an envelope run
// its ports on ground are fitted as lines beside each carrier (one record
// per harmonic, in the wave form on the ports' branches), so that an
// envelope's change crosses it in the lines' delays.
struct SPortLines {
    unsigned run = 0;    // the envelope run whose first point built the records
    bool fitted = false; // that run takes the line form
    std::vector<distributed::EnvLineRecord> harmonics;
    std::vector<EnvLineS *> waves;
    std::vector<int> nodes;                // p_j, then branch j
    std::vector<int> references;           // n_j, when a port is off ground
    std::vector<SparseElement *> units;    // (p_j, branch j), then with references (n_j, branch j)
    std::vector<SparseElement *> elements; // row branch j: (branch j, p_k), (branch j, branch k), (branch j, n_k)
};

struct SPortInstance {
    ConvControlParms *convolution = nullptr;
    std::unique_ptr<SPortTransient> transient;
    ~SPortInstance() { FreeConvControlParms(&convolution); }
    int n = 0;
    std::vector<cplx> z;
    PortMatrix S;
    std::vector<int> branches;
    bool recip = false;
    bool check_passivity = false;
    bool passivity_done = false;
    bool noise_given = false;
    cplx sopt = 0;
    double nfmin = 0, rn = 0, temp = kTempNotGiven;
    // (branch j, branch k), (branch j, p_k), (branch j, n_k) per row j and
    // column k; (p_k, branch k), (n_k, branch k) per port.
    std::vector<SparseElement *> bb, bp, bn, pb, nb;
    // Entries that are expressions of freq over the harmonic-balance
    // frequencies: row j holds A_jk in column k and B_jk in column n + k.
    // `tabled` is -1 until the first load finds out whether it is needed.
    SpectralResponse spectral;
    int tabled = -1;
    // The same over the small-signal mixer's sidebands.
    SpectralResponse sidebands;
    // The time-domain records of the coefficients in an envelope run.
    EnvDeviceModel envelope;
    unsigned noise_warned_run = 0; // the envelope run whose noise data have been checked
    bool line_name = false;        // the instance's path holds "tl": it may be fitted as lines
    SPortLines lines;
};

ParamDef SPortInstParams[] = {
    {1, "Z", 0, "Port impedance",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gOhms, kTypeComplex | kTypeOneIndex},
    {2, "S", 0, "S Parameter",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     nullptr, kTypeComplex | kTypeTwoIndices},
    {3, "Recip", 0, "Port is reciprocal.", kParamSettable, nullptr, kTypeBoolean},
    {4, "All", 0, "SYM array pointer to all S parameters",
     kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable, nullptr, kTypeComplex},
    {5, "Z_All", 0, "scalar/SYM_array_pointer to all Port impedance parameters",
     kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable, nullptr, kTypeComplex},
    {6, "NFmin", 0, "Minimum noise figure in dB",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeReal},
    {7, "Rn", 0, "Noise resistance", kParamSettable | kParamModifiable | kParamReadable, gOhms, kTypeReal},
    {8, "Sopt", 0, "Optimum noise match S-Parameter",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeComplex},
    {9, "Temp", 0, "device noise temperature",
     kParamSettable | kParamModifiable | kParamReadable, gCelsius, kTypeReal},
    NETDEV_CONVOLUTION_PARAMS,
    {11, "CheckPassivity", 0, "Check S_Port for passivity.", kParamSettable, nullptr, kTypeBoolean},
};
const char *SPortTerminalNames[] = {"p1", "n1"};

cplx s_at(const SPortInstance *s, int j, int k) { return matrix_entry(s->S, j, k); }
bool s_given(const SPortInstance *s, int j, int k) { return s->S.rows[j][k] != nullptr; }

int CreateSPortInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (instance->node_count % 2 != 0) {
        set_error_text(error, "Number of terminals for an S_Port must be even.");
        return 0;
    }
    SPortInstance *s = new SPortInstance;
    instance->instance_data = s;
    int n = s->n = instance->node_count / 2;
    s->z.assign((size_t)n, cplx(50, 0));
    s->branches.assign((size_t)n, 0);
    if (AllocateMatrix(&s->S, n))
        return 0;
    std::vector<DeviceParamView> views = param_views(count, params);
    if (!netdev::all_values_finite(views, error))
        return 0;
    bool all_given;
    netdev::scan_recip_and_all(views, &s->recip, &all_given);
    bool indexed_z = false, plain_z = false;
    for (const DeviceParamView &p : views) {
        bool stop;
        if (netdev::read_matrix_param(&s->S, p, 2, s->recip, all_given, error, &stop)) {
            if (stop)
                return 0;
            continue;
        }
        switch (p.id) {
        case 1: {
            cplx z;
            if (!p.value || p.value->ndims != 0 || !read_complex(p.value, &z)) {
                netdev::set_indexed_error(error, kExpectedNumber, p);
            } else if (z == 0.0) {
                netdev::set_indexed_error(error, "Value of `%s' should be nonzero.\n", p);
            } else if (p.index_count > 0) {
                int k = p.indices[0];
                if (plain_z) {
                    netdev::set_indexed_error(error, "Improper port impedance specification `%s'.\n", p);
                } else if (k < 1 || k > n) {
                    netdev::set_indexed_error(error, kExpectedPositiveIndex, p);
                } else if (!s->recip) {
                    s->z[(size_t)k - 1] = z;
                } else if (indexed_z && s->z[0] != z) {
                    netdev::set_indexed_error(
                        error, "Different port impedance specifications given when `Recip' equals `yes' `%s'.\n", p);
                } else {
                    s->z.assign((size_t)n, z);
                }
                indexed_z = true;
            } else if (indexed_z) {
                netdev::set_indexed_error(error, "Improper port impedance specification `%s'.\n", p);
            } else {
                s->z.assign((size_t)n, z);
                plain_z = true;
            }
            break;
        }
        case 5:
            if (!netdev::numeric_value(p.value))
                netdev::set_indexed_error(error, kExpectedComplex, p);
            else if (const char *message = LoadZ0(s->z.data(), n, p.value))
                netdev::set_indexed_error(error, message, p);
            break;
        case 6:
        case 7: {
            double x;
            if (!read_real(p.value, &x)) {
                netdev::set_indexed_error(error, kExpectedNumber, p);
                break;
            }
            (p.id == 6 ? s->nfmin : s->rn) = x;
            s->noise_given = true;
            if (x < 0)
                netdev::set_indexed_error(error, kExpectedNonnegative, p);
            break;
        }
        case 8:
            if (read_complex(p.value, &s->sopt))
                s->noise_given = true;
            else
                netdev::set_indexed_error(error, kExpectedNumber, p);
            break;
        case 9:
            if (!read_real(p.value, &s->temp))
                netdev::set_indexed_error(error, kExpectedNumber, p);
            break;
        case 11:
            if (p.value && p.value->type == SYM_INTEGER && p.value->ndims == 0 &&
                (p.value->value.i == 0 || p.value->value.i == 1))
                s->check_passivity = p.value->value.i == 1;
            break;
        default:
            // The convolution settings only matter to transient analysis.
            if (p.id < 100 || p.id > 107)
                warn_unsupported("Warning: parameter %s for S_Port model", p.name, instance_path(instance));
            else if (const char *message = ParseConvControlParms(&s->convolution, p.id, p.value))
                netdev::set_indexed_error(error, message, p);
        }
    }
    // A reference impedance with no resistive part has no power waves.
    for (int k = 0; k < n; ++k)
        if (s->z[(size_t)k].real() == 0.0)
            set_error(error, "Value of `%s' should be nonzero.\n", "Z");
    if (s->noise_given && n != 2)
        PrintErrorMessages(kLevelError, place("in device `%s'", instance_path(instance)).c_str(),
                           "    Noise parameters are only valid for a 2 port `%s'.\n", "S_Port");
    return 0;
}

int PreSetUpSPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        for (int k = 0; k < s->n; ++k)
            s->branches[(size_t)k] = reserve_branch();
    });
    return 0;
}

int SetUpSPorts(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    for_each_instance(first, [&](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        int n = s->n;
        bind_port_branches(instance, s->branches.data(), n);
        size_t cells = (size_t)n * (size_t)n;
        s->bb.assign(cells, nullptr);
        s->bp.assign(cells, nullptr);
        s->bn.assign(cells, nullptr);
        s->pb.assign((size_t)n, nullptr);
        s->nb.assign((size_t)n, nullptr);
        for (int k = 0; k < n; ++k) {
            int b = s->branches[(size_t)k];
            s->pb[(size_t)k] = spGetElement(matrix, node_of(instance, 2 * k), b);
            s->nb[(size_t)k] = spGetElement(matrix, node_of(instance, 2 * k + 1), b);
        }
        // A line's wave equations couple every port.
        std::string path = instance_path(instance);
        std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return (char)std::tolower(c); });
        s->line_name = path.find("tl") != std::string::npos;
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                if (j != k && !s_given(s, j, k) && !s->line_name)
                    continue;
                int row = s->branches[(size_t)j];
                size_t cell = (size_t)(j * n + k);
                s->bb[cell] = spGetElement(matrix, row, s->branches[(size_t)k]);
                s->bp[cell] = spGetElement(matrix, row, node_of(instance, 2 * k));
                s->bn[cell] = spGetElement(matrix, row, node_of(instance, 2 * k + 1));
            }
    });
    return 0;
}

// Coefficients of v_k (A) and i_k (B) in the equation of port j.
void coefficients(const SPortInstance *s, int j, int k, bool dc, cplx *A, cplx *B)
{
    cplx S = s_at(s, j, k);
    cplx zj = s->z[(size_t)j], zk = s->z[(size_t)k];
    if (dc) {
        S = S.real();
        zj = zj.real();
        zk = zk.real();
    }
    if (j == k) {
        *A = 1.0 - S;
        *B = -(std::conj(zj) + S * zj);
    } else {
        *A = -std::sqrt(zj.real() / zk.real()) * S;
        *B = *A * zk;
    }
}

int DC_LoadSPorts(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!x || !rhs || !m)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        for (int j = s->n - 1; j >= 0; --j) {
            int row = s->branches[(size_t)j];
            int p = node_of(instance, 2 * j), q = node_of(instance, 2 * j + 1);
            double i = x[row];
            add_dc_current(rhs, m, p, q, i);
            if (load) {
                add_real(s->pb[(size_t)j], 1.0);
                add_real(s->nb[(size_t)j], -1.0);
            }
            for (int k = s->n - 1; k >= 0; --k) {
                if (j != k && !s_given(s, j, k))
                    continue;
                cplx A, B;
                coefficients(s, j, k, true, &A, &B);
                double v = x[node_of(instance, 2 * k)] - x[node_of(instance, 2 * k + 1)];
                double ik = x[s->branches[(size_t)k]];
                rhs[row] -= A.real() * v + B.real() * ik;
                m[row] += std::fabs(A.real() * v) + std::fabs(B.real() * ik);
                if (load) {
                    size_t cell = (size_t)(j * s->n + k);
                    add_real(s->bp[cell], A.real());
                    add_real(s->bn[cell], -A.real());
                    add_real(s->bb[cell], B.real());
                }
            }
        }
    });
    return 0;
}

int PWL_LoadSPorts(ModelKnot *first) { return DC_LoadSPorts(first, 1); }

// Largest eigenvalue of S^H·S by power iteration (the matrix is Hermitian and
// positive semi-definite, so the iteration converges to it).
double MaxShS_Eig(const SPortInstance *s)
{
    int n = s->n;
    if (n > 100 || n == 0)
        return 0;
    std::vector<cplx> H((size_t)n * n), v((size_t)n, 1.0 / std::sqrt((double)n)), w((size_t)n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            for (int m = 0; m < n; ++m)
                H[(size_t)(i * n + k)] += std::conj(s_at(s, m, i)) * s_at(s, m, k);
    double lambda = 0;
    for (int iteration = 0; iteration < 500; ++iteration) {
        double norm = 0;
        for (int i = 0; i < n; ++i) {
            w[(size_t)i] = 0;
            for (int k = 0; k < n; ++k)
                w[(size_t)i] += H[(size_t)(i * n + k)] * v[(size_t)k];
            norm += std::norm(w[(size_t)i]);
        }
        norm = std::sqrt(norm);
        if (norm == 0)
            return 0;
        for (int i = 0; i < n; ++i)
            v[(size_t)i] = w[(size_t)i] / norm;
        if (std::fabs(norm - lambda) <= 1e-15 * norm) {
            lambda = norm;
            break;
        }
        lambda = norm;
    }
    return lambda;
}

void CheckS_PortPassivity(InstKnot *instance, SPortInstance *s)
{
    if (!s->check_passivity || s->passivity_done || (gCircuit && gCircuit->SuppressPassivityCheck))
        return;
    double lambda = MaxShS_Eig(s);
    if (lambda > 1 + 1e-12)
        PrintErrorMessages(kLevelWarning, nullptr, "    Linear S_Port `%s' is non-passive.\n", instance_path(instance));
    s->passivity_done = true;
}

int AC_LoadSPorts(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        CheckS_PortPassivity(instance, s);
        for (int j = 0; j < s->n; ++j) {
            add_real(s->pb[(size_t)j], 1.0);
            add_real(s->nb[(size_t)j], -1.0);
            for (int k = 0; k < s->n; ++k) {
                if (j != k && !s_given(s, j, k))
                    continue;
                cplx A, B;
                coefficients(s, j, k, false, &A, &B);
                size_t cell = (size_t)(j * s->n + k);
                add_complex(s->bp[cell], A.real(), A.imag());
                add_complex(s->bn[cell], -A.real(), -A.imag());
                add_complex(s->bb[cell], B.real(), B.imag());
            }
        }
    });
    return 0;
}

// The coefficients A (column k) and B (column n + k) of every row j at
// `hz`, with the entries the netlist re-evaluates at that freq: the
// harmonic-balance table of an instance whose S or Z follow freq.
int tabled_coefficients(void *device, double hz, cplx *matrix)
{
    SPortInstance *s = static_cast<SPortInstance *>(device);
    netdev::set_frequency_variable(hz);
    const int n = s->n;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
            if (j != k && !s_given(s, j, k))
                continue;
            coefficients(s, j, k, hz == 0.0, &matrix[(size_t)(j * 2 * n + k)], &matrix[(size_t)(j * 2 * n + n + k)]);
        }
    return 0;
}

// The coefficient table `table` (large-signal or sidebands) of an instance
// whose entries follow freq, over the present list; 0 or a failure.
int refresh_table(InstKnot *instance, SPortInstance *s, SpectralResponse *table)
{
    if (s->tabled < 0)
        s->tabled = depends_on_frequency(instance);
    return s->tabled ? HBModelSynRestoringFrequency(tabled_coefficients, s, 2 * s->n, 0, table) : 0;
}

// The envelope model of an instance whose entries follow freq, built once
// per envelope run at its first point: coefficient A_jk reads the voltage
// of port k, B_jk its current, with the history their records need.
int envelope_model(InstKnot *instance, SPortInstance *s)
{
    const EnvSynthesisRequest request =
        env_synthesis_request(tabled_coefficients, s, instance_path(instance), 2 * s->n, false, s->convolution);
    if (int status = EnvModelSyn(request, &s->envelope))
        return status;
    for (int j = 0; j < s->n; ++j)
        for (int k = 0; k < s->n; ++k) {
            DeviceEnvelopeRecord a = env_element(s->envelope, j, k, s->spectral.element(j, k));
            DeviceEnvelopeRecord b = env_element(s->envelope, j, s->n + k, s->spectral.element(j, s->n + k));
            int status = AllocateEnvHistory(&a, node_of(instance, 2 * k), node_of(instance, 2 * k + 1));
            if (!status)
                status = AllocateEnvHistory(&b, s->branches[(size_t)k], 0);
            if (status)
                return status;
        }
    return 0;
}

// The admittance of the ports at w, Y = -B^-1 A from the port equations
// A v + B i = 0; false for a singular B.
bool port_admittance(void *device, double w, cplx *Y)
{
    SPortInstance *s = static_cast<SPortInstance *>(device);
    const int n = s->n;
    std::vector<cplx> M((size_t)(2 * n * n), 0.0);
    tabled_coefficients(s, w / kTwoPi, M.data());
    xsec::ComplexMatrix A(n), B(n), inverse;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
            A(j, k) = M[(size_t)(j * 2 * n + k)];
            B(j, k) = M[(size_t)(j * 2 * n + n + k)];
        }
    if (!xsec::Cmatrix_inversion(B, &inverse))
        return false;
    const xsec::ComplexMatrix product = xsec::Mat_x_mat(inverse, A);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            Y[j * n + k] = -product(j, k);
    return true;
}

// Whether the far end of line i is port n - 1 - i: the port that the first
// port couples to most strongly at 0 Hz is the last one (and not port
// m + 1).
bool lines_reversed(SPortInstance *s)
{
    const int n = s->n, m = n / 2;
    if (n <= 2)
        return false;
    std::vector<cplx> M((size_t)(2 * n * n), 0.0);
    tabled_coefficients(s, 0.0, M.data());
    int p = 1;
    for (int k = 2; k < n; ++k)
        if (std::fabs(M[(size_t)k].real()) > std::fabs(M[(size_t)p].real()))
            p = k;
    return p != m && p == n - 1;
}

// The line records of a run's first point, for an instance of 2m ports
// named as a line; otherwise, or when no line can be fitted (said as a
// warning), the instance keeps its other form for the run.
int build_lines(InstKnot *instance, SPortInstance *s, const EnvelopeRecord *env)
{
    SPortLines &L = s->lines;
    L.run = env->synthesis.run;
    L.fitted = false;
    const int n = s->n, harmonics = gCircuit->NumLargeSignalFreqs;
    if (!s->line_name || n % 2 || harmonics <= 0)
        return 0;
    bool grounded = true;
    for (int j = 0; j < n; ++j)
        grounded = grounded && node_of(instance, 2 * j + 1) == 0;
    try {
        L.harmonics.assign((size_t)harmonics, distributed::EnvLineRecord{});
        L.waves.assign((size_t)harmonics, nullptr);
        L.nodes.clear();
        L.references.clear();
        L.units.assign(s->pb.begin(), s->pb.end());
        L.elements.clear();
        for (int j = 0; j < n; ++j)
            L.nodes.push_back(node_of(instance, 2 * j));
        for (int j = 0; j < n; ++j)
            L.nodes.push_back(s->branches[(size_t)j]);
        if (!grounded) {
            L.units.insert(L.units.end(), s->nb.begin(), s->nb.end());
            for (int j = 0; j < n; ++j)
                L.references.push_back(node_of(instance, 2 * j + 1));
        }
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k)
                L.elements.push_back(s->bp[(size_t)(j * n + k)]);
            for (int k = 0; k < n; ++k)
                L.elements.push_back(s->bb[(size_t)(j * n + k)]);
            for (int k = 0; k < n && !grounded; ++k)
                L.elements.push_back(s->bn[(size_t)(j * n + k)]);
        }
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(kLevelMemory, nullptr, nullptr);
        L.run = 0;
        return kLevelMemory;
    }
    const double frequency = netdev::frequency_variable();
    const bool reversed = lines_reversed(s);
    int status = 0;
    for (int k = 0; k < harmonics && !status; ++k) {
        distributed::EnvLineRecord &r = L.harmonics[(size_t)k];
        status = distributed::FitEnvLineRecord(env, k, n, port_admittance, s, instance_path(instance), true,
                                               reversed, &r);
        if (!status)
            distributed::SettleEnvLineRecord(env, k, n, &r);
    }
    netdev::set_frequency_variable(frequency);
    if (!status)
        status = distributed::AllocateEnvNTLHistory(L.harmonics, L.nodes.data(), n,
                                                    grounded ? nullptr : L.references.data());
    if (status == distributed::kEnvNoLineFit) {
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    The lines of instance `%s' could not be fitted for envelope analysis: it takes "
                           "its response at each carrier.\n",
                           instance_path(instance));
        return 0;
    }
    if (status) {
        L.run = 0;
        PrintErrorMessages(status, nullptr, "    An error occurred in attempting to model instance `%s'\n",
                           instance_path(instance));
        return status;
    }
    for (int k = 0; k < harmonics; ++k)
        L.waves[(size_t)k] = &L.harmonics[(size_t)k].wave;
    L.fitted = true;
    return 0;
}

bool wave_correlation(InstKnot *instance, const SPortInstance *s, std::vector<cplx> *cs, int *size,
                      bool warn = true);

// Envelope noise of a step that draws: a two-port's noise waves from its
// noise parameters (the linear noise analysis's correlation, its warnings
// said at the first draw of a run), or the thermal noise of a passive
// N-port, kT Zr (I - S S^H), from the port-equation coefficients at each
// analysis frequency as the harmonic-balance load takes them; into the
// ports' branch rows.
void load_envelope_noise(InstKnot *instance, SPortInstance *s)
{
    if (!envelope_noise_draw())
        return;
    if (s->noise_given) {
        std::vector<cplx> cs;
        int size = 0;
        const bool first = s->noise_warned_run != envelope_run();
        s->noise_warned_run = envelope_run();
        if (s->n == 2 && wave_correlation(instance, s, &cs, &size, first)) {
            const double Zr[2] = {s->z[0].real(), s->z[1].real()};
            LoadEnvNoiseForWaves(cs.data(), size, Zr, s->branches.data());
        }
        return;
    }
    if (s->temp <= -273)
        return;
    const double T = s->temp != kTempNotGiven ? s->temp + kCelsiusToKelvin : circuit_temperature();
    const double *omegas = gCircuit->OmegaList;
    auto entry = [&](int r, int c, int f, bool second) -> cplx {
        if (r != c && !s_given(s, r, c))
            return 0.0;
        if (s->tabled) {
            const SpectralVector &v = s->spectral.element(r, second ? s->n + c : c)[f];
            return {v.Re, v.Im};
        }
        cplx a, b;
        coefficients(s, r, c, !omegas || omegas[f] == 0.0, &a, &b);
        return second ? b : a;
    };
    LoadEnvNoiseForS_Port([&](int r, int c, int f) { return entry(r, c, f, false); },
                          [&](int r, int c, int f) { return entry(r, c, f, true); }, s->n, T, s->branches.data());
}

// Harmonic balance: each branch row j holds sum over k of A_jk V_k + B_jk I_k
// with the DC coefficients at DC and the others elsewhere (or, with entries
// that follow freq, the coefficients at each frequency); the branch current
// leaves p_j for n_j.
int HB_LoadSPorts(ModelKnot *first, int load_jacobian, int)
{
    SpectralVector *A = spectral_scratch(4), *B = spectral_scratch(5);
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        if (status)
            return;
        if ((status = refresh_table(instance, s, &s->spectral)))
            return;
        const EnvelopeRecord *env = distributed::RunningEnvelope();
        if (env && env->synthesis.run != s->lines.run && (status = build_lines(instance, s, env)) != 0)
            return;
        if (env && s->lines.fitted) {
            if ((status = distributed::LoadEnvWaveLine(load_jacobian, s->lines.waves.data(), s->n,
                                                       s->lines.nodes.data(), s->lines.units.data(),
                                                       s->lines.elements.data(),
                                                       s->lines.references.empty() ? nullptr
                                                                                   : s->lines.references.data())) != 0)
                return;
            load_envelope_noise(instance, s);
            return;
        }
        if (s->tabled && env_model_wanted(s->envelope) && (status = envelope_model(instance, s)) != 0)
            return;
        const bool envelope = s->tabled && env_model_active(s->envelope);
        for (int j = 0; j < s->n; ++j) {
            int row = s->branches[(size_t)j];
            spbLoadOnesRHS(node_of(instance, 2 * j), node_of(instance, 2 * j + 1), row);
            if (load_jacobian) {
                spbLoadReal(1.0, s->pb[(size_t)j]);
                spbLoadReal(-1.0, s->nb[(size_t)j]);
            }
            for (int k = 0; k < s->n; ++k) {
                if (j != k && !s_given(s, j, k))
                    continue;
                if (envelope) {
                    size_t cell = (size_t)(j * s->n + k);
                    SparseElement *pair[2] = {s->bp[cell], s->bn[cell]};
                    DeviceEnvelopeRecord a = env_element(s->envelope, j, k, s->spectral.element(j, k));
                    DeviceEnvelopeRecord b = env_element(s->envelope, j, s->n + k, s->spectral.element(j, s->n + k));
                    spEnvLoadComplexDuet(load_jacobian, &a, pair, row, 0, node_of(instance, 2 * k),
                                         node_of(instance, 2 * k + 1));
                    spEnvLoadComplexElement(load_jacobian, &b, s->bb[cell], row, s->branches[(size_t)k], 0);
                    continue;
                }
                if (s->tabled) {
                    const SpectralVector *a = s->spectral.element(j, k), *b = s->spectral.element(j, s->n + k);
                    std::copy(a, a + s->spectral.count, A);
                    std::copy(b, b + s->spectral.count, B);
                } else {
                    cplx dcA, dcB, acA, acB;
                    coefficients(s, j, k, true, &dcA, &dcB);
                    coefficients(s, j, k, false, &acA, &acB);
                    constant_response(dcA, acA, A);
                    constant_response(dcB, acB, B);
                }
                spbLoadComplexRHS(A, row, 0, node_of(instance, 2 * k), node_of(instance, 2 * k + 1));
                spbLoadComplexRHS(B, row, 0, s->branches[(size_t)k], 0);
                if (load_jacobian) {
                    size_t cell = (size_t)(j * s->n + k);
                    spbLoadComplex(A, s->bp[cell], 0);
                    spbLoadComplex(A, s->bn[cell], 1);
                    spbLoadComplex(B, s->bb[cell], 0);
                }
            }
        }
        load_envelope_noise(instance, s);
    });
    return status;
}

// S(i, j), or under Recip its mirror when only that was given.
cplx GetSparameter(const SPortInstance *s, int i, int j)
{
    if (s_given(s, i, j))
        return s_at(s, i, j);
    if (s->recip && s_given(s, j, i))
        return s_at(s, j, i);
    return 0.0;
}

// The correlation matrix of the noise waves of an instance (n x n, or 2 x 2
// from noise parameters); false when the instance adds nothing. Without
// `warn` the noise data's warnings are not said.
bool wave_correlation(InstKnot *instance, const SPortInstance *s, std::vector<cplx> *cs, int *size, bool warn)
{
    bool noisy = s->noise_given || !(s->temp <= -273) || s->temp == kTempNotGiven;
    if (!noisy)
        return false;
    if (s->noise_given && s->n == 2) {
        if (s->nfmin == 0 && s->rn == 0 && s->sopt == 0.0)
            return false;
        double fmin = std::exp(s->nfmin / 10 * std::log(10.0));
        double tmin = (fmin - 1) * 290;
        cplx s11 = GetSparameter(s, 0, 0), s21 = GetSparameter(s, 1, 0);
        double r1 = s->z[0].real();
        double rmin = tmin * std::norm(1.0 + s->sopt) * (1 - std::norm(s11)) * r1 /
                      (1160 * std::norm(1.0 - s->sopt * s11));
        if (warn && !(s->rn >= rmin))
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    Nonphysical noise data in S_Port `%s'.\n    When NFmin is used, set Rn >= %.4g to "
                               "avoid negative noise sources.\n",
                               instance_path(instance), rmin);
        double t = 1160 * s->rn / (std::norm(1.0 + s->sopt) * r1);
        cplx C[2][2] = {{kBoltzmann * (tmin + t * std::norm(s->sopt)), -kBoltzmann * t * s->sopt},
                        {-kBoltzmann * t * std::conj(s->sopt), kBoltzmann * (t - tmin)}};
        cplx M[2][2] = {{s11, 1.0}, {s21, 0.0}};
        cs->assign(4, 0.0);
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                for (int k = 0; k < 2; ++k)
                    for (int l = 0; l < 2; ++l)
                        (*cs)[(size_t)(a * 2 + b)] += M[a][k] * C[k][l] * std::conj(M[b][l]);
        if ((*cs)[0].real() < 0) {
            if (warn)
                PrintErrorMessages(kLevelWarning, nullptr,
                                   "    Negative noise source in S_Port `%s' set to zero.\n    Noise simulation results may "
                                   "not be correct due to bad data for NFmin, Rn and Sopt.\n",
                                   instance_path(instance));
            (*cs)[0] = (*cs)[1] = (*cs)[2] = 0.0;
        }
        *size = 2;
        return true;
    }
    double T = s->temp != kTempNotGiven ? s->temp + kCelsiusToKelvin : circuit_temperature();
    int n = s->n;
    cs->assign((size_t)n * n, 0.0);
    for (int k = 0; k < n; ++k)
        for (int m = 0; m < n; ++m) {
            cplx sum = 0;
            for (int i = 0; i < n; ++i)
                sum += std::conj(GetSparameter(s, k, i)) * GetSparameter(s, m, i);
            (*cs)[(size_t)(k * n + m)] = kBoltzmann * T * ((k == m ? 1.0 : 0.0) - sum);
        }
    for (int k = 0; k < n; ++k)
        if ((*cs)[(size_t)(k * n + k)].real() < 0)
            return false;
    *size = n;
    return true;
}

struct NoiseContext {
    const SPortInstance *s;
    const std::vector<cplx> *cs;
    int size;
    ComplexPair **transfer;
};

cplx noise_pair(const void *context, int p, int q)
{
    const NoiseContext *c = static_cast<const NoiseContext *>(context);
    auto A = [&](int output, int k) {
        return 2 * std::sqrt(c->s->z[(size_t)k].real()) * entry(c->transfer[output], c->s->branches[(size_t)k]);
    };
    cplx sum = 0;
    for (int k = 0; k < c->size; ++k)
        for (int m = 0; m < c->size; ++m)
            sum += A(p, k) * (*c->cs)[(size_t)(k * c->size + m)] * std::conj(A(q, m));
    return sum;
}

int SPortLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        std::vector<cplx> cs;
        NoiseContext context{s, &cs, 0, transfer};
        if (wave_correlation(instance, s, &cs, &context.size))
            netdev::add_noise_term(correlation, count, instance_path(instance), "S_Port", noise_pair, &context);
    });
    return 0;
}

// The sideband system: the port equations with each coefficient at each
// sideband's own frequency (entries that follow freq re-evaluated there).
int SSLoadSPorts(ModelKnot *first)
{
    SpectralVector *A = spectral_scratch(4), *B = spectral_scratch(5);
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        if (status)
            return;
        if ((status = refresh_table(instance, s, &s->sidebands)))
            return;
        for (int j = 0; j < s->n; ++j) {
            spbLoadReal(1.0, s->pb[(size_t)j]);
            spbLoadReal(-1.0, s->nb[(size_t)j]);
            for (int k = 0; k < s->n; ++k) {
                if (j != k && !s_given(s, j, k))
                    continue;
                const size_t cell = (size_t)(j * s->n + k);
                if (s->tabled) {
                    const SpectralVector *a = s->sidebands.element(j, k), *b = s->sidebands.element(j, s->n + k);
                    std::copy(a, a + s->sidebands.count, A);
                    std::copy(b, b + s->sidebands.count, B);
                } else {
                    cplx a, b;
                    coefficients(s, j, k, false, &a, &b);
                    netdev::sideband_response(a, A);
                    netdev::sideband_response(b, B);
                }
                spbLoadComplex(A, s->bp[cell], 0);
                spbLoadComplex(A, s->bn[cell], 1);
                spbLoadComplex(B, s->bb[cell], 0);
            }
        }
    });
    return status;
}

// The noise waves under a pump, the same at every sideband (conjugated at
// the negative ones): wave k enters the equation of port k as the current
// 2 sqrt(R_k) w_k.
int SPortSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        std::vector<cplx> cs;
        int size = 0;
        if (!wave_correlation(instance, s, &cs, &size))
            return;
        for (int k = 0; k < size; ++k)
            for (int m = 0; m < size; ++m)
                cs[(size_t)(k * size + m)] *= 4.0 * std::sqrt(s->z[(size_t)k].real() * s->z[(size_t)m].real());
        netdev::SidebandCorrelation noise;
        noise.plus.assign(s->branches.begin(), s->branches.begin() + size);
        noise.minus.assign((size_t)size, 0);
        noise.assign_constant(cs, size);
        add_noise_correlation(correlation, count, instance_path(instance), "S_Port",
                              [&](int i, int k) { return noise.pair(adjoint, i, k); });
    });
    return 0;
}

// ---- Sensitivities -----------------------------------------------------------------------
//
// The derivative of the port equations with respect to S and Z, times the
// parameter change, into the sensitivity right-hand side of the branch rows.
// DC (mode bit 0x1) uses the real parts and the DC solution; AC (0x20
// without 0x4) the complex values and the AC solution.

struct SensitivityContext {
    InstKnot *instance;
    SPortInstance *s;
    netdev::SensitivityTarget target;
    bool dc;

    cplx port_voltage(int k) const
    {
        return target.value(node_of(instance, 2 * k)) - target.value(node_of(instance, 2 * k + 1));
    }
    cplx current(int k) const { return target.value(s->branches[(size_t)k]); }
    cplx z(int k) const { return dc ? cplx(s->z[(size_t)k].real()) : s->z[(size_t)k]; }
    cplx S(int j, int k) const { return dc ? cplx(s_at(s, j, k).real()) : s_at(s, j, k); }
    // a_k = v_k + Z_k·i_k (R_k at DC).
    cplx wave(int k) const { return port_voltage(k) + z(k) * current(k); }
    void add(int port, cplx term) const { target.add(s->branches[(size_t)port], term); }
    double R(int k) const { return s->z[(size_t)k].real(); }
};

void PortdI_dS(const SensitivityContext &c, int row, int col, cplx dS)
{
    if (c.dc)
        dS = dS.real();
    double q = row == col ? 1.0 : std::sqrt(c.R(row) / c.R(col));
    c.add(row, q * dS * c.wave(col));
}

void SPortdI_dZ(const SensitivityContext &c, int col, cplx dZ)
{
    for (int i = 0; i < c.s->n; ++i) {
        cplx X;
        if (c.dc)
            X = i == col ? dZ.real() * (1 + c.S(col, col).real())
                         : dZ.real() * std::sqrt(c.R(i) / c.R(col)) * c.S(i, col).real();
        else
            X = i == col ? std::conj(dZ) + c.S(col, col) * dZ : std::sqrt(c.R(i) / c.R(col)) * c.S(i, col) * dZ;
        c.add(i, X * c.current(col));
    }
}

// Only ΔR changes the normalisation factors √(R_j/R_k).
void SPortdI_dF(const SensitivityContext &c, int col, cplx dZ)
{
    double dR = dZ.real();
    for (int k = 0; k < c.s->n; ++k)
        if (k != col)
            c.add(col, dR / (2 * std::sqrt(c.R(col) * c.R(k))) * c.S(col, k) * c.wave(k));
    for (int d = 0; d < c.s->n; ++d)
        if (d != col)
            c.add(d, -dR * std::sqrt(c.R(d) / c.R(col)) / (2 * c.R(col)) * c.S(d, col) * c.wave(col));
}

} // namespace

int SPortSensitivity(InstKnot *instance, int id, const int *indices, int index_count, int mode,
                     const ip_pvalue *change)
{
    SPortInstance *s = record_of<SPortInstance>(instance);
    SensitivityContext c{instance, s, netdev::SensitivityTarget(mode), (mode & 0x1) != 0};
    // Other modes have no terms defined: they are refused.
    if (!s || !c.target.valid)
        return kRefused;
    cplx d;
    if (id == 4) {
        netdev::for_each_matrix_change(s->n, s->recip, change, [&](int i, int k, cplx dS) { PortdI_dS(c, i, k, dS); });
        return 0;
    }
    if (!read_complex(change, &d))
        d = 0.0;
    int r, col;
    if (id == 2 && netdev::matrix_indices(s->n, indices, index_count, &r, &col)) {
        PortdI_dS(c, r, col, d);
        if (s->recip && r != col)
            PortdI_dS(c, col, r, d);
    } else if (id == 1 && index_count == 1 && indices[0] >= 1 && indices[0] <= s->n) {
        SPortdI_dZ(c, indices[0] - 1, d);
        SPortdI_dF(c, indices[0] - 1, d);
    } else if (id == 1 && index_count == 0) {
        for (int k = s->n - 1; k >= 0; --k)
            SPortdI_dZ(c, k, d);
    }
    return 0;
}

namespace {

// ---- Transient ---------------------------------------------------------------

// The S entries at a frequency in hertz in response order (row j from 0,
// columns from j under Recip, else from 0); the netlist re-evaluates the ones
// that are expressions of freq.
int SPortResponses(double frequency, cplx *out, void *context, int)
{
    SPortInstance *s = record_of<SPortInstance>(static_cast<InstKnot *>(context));
    if (!out)
        return 0;
    netdev::set_frequency_variable(frequency);
    int e = 0;
    for (int j = 0; j < s->n; ++j)
        for (int k = s->recip ? j : 0; k < s->n; ++k)
            out[e++] = s_given(s, j, k) ? s_at(s, j, k) : 0.0;
    return 1;
}

int TRAN2_SetUpSPorts(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        s->transient = std::make_unique<SPortTransient>();
        TRAN_SetUpImpParms(&s->convolution, tran);
    });
    return 0;
}

// The reference resistances at DC: a reactive part is dropped with a
// warning; a port without a resistive part has no voltage waves and fails
// the analysis.
bool set_reference_resistances(InstKnot *instance, SPortInstance *s, SPortTransient *t)
{
    t->R.assign((size_t)s->n, 0.0);
    for (int k = 0; k < s->n; ++k) {
        cplx z = s->z[(size_t)k];
        const int m = k + 1;
        if (z.real() == 0.0) {
            PrintErrorMessages(kLevelError, nullptr,
                               "Port %d of component %s has a Reference Impedance: \n     Z%d = %g+j%g at DC\n Only "
                               "Resistive Reference Impedances are supported for \n Transient Analysis of this device. "
                               "\n The Real part of the specified impedance is zero at DC.\n Please specify a non-zero "
                               "Resistive Reference Impedance\n Frequency dependent Reference Impedances are not "
                               "allowed.",
                               m, instance_path(instance), m, z.real(), z.imag());
            return false;
        }
        if (z.imag() != 0.0)
            PrintErrorMessages(kLevelWarning, nullptr,
                               "Port %d of component %s has a Reference Impedance: \n     Z%d = %g+j%g at DC\n Only "
                               "Resistive Reference Impedances are supported for \n Transient Analysis of this device. "
                               "The simulator will use \n %g Ohms, the value of the Real Part at DC \n Frequency "
                               "dependent reference impedances are not allowed.",
                               m, instance_path(instance), m, z.real(), z.imag(), z.real());
        t->R[(size_t)k] = z.real();
    }
    return true;
}

// A scattering parameter written as a rational function of freq whose
// numerator is a degree above its denominator grows without bound with
// frequency: no passive port has it, and the wave equations have no
// derivative term to carry it. Such an instance fails the analysis.
bool bounded_responses(InstKnot *instance, const std::vector<Waveform *> &responses, int n, bool recip)
{
    for (size_t e = 0; e < responses.size(); ++e)
        if (responses[e] && responses[e]->derivative_term != 0.0) {
            int j, k;
            GetRowColFromIndex(n, &j, &k, recip, (int)e);
            PrintErrorMessages(kLevelError, nullptr,
                               "    S[%d,%d] of S_Port `%s' grows without bound with frequency (its numerator is "
                               "of higher order than its denominator).\n",
                               j + 1, k + 1, instance_path(instance));
            return false;
        }
    return true;
}

int TRAN2_InitSPorts(ModelKnot *first, Tran2Data *tran)
{
    const double frequency = netdev::frequency_variable();
    for_each_instance(first, [&](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        SPortTransient *t = s->transient.get();
        if (!t)
            return;
        const int n = s->n;
        netdev::set_frequency_variable(0.0);
        if (!set_reference_resistances(instance, s, t)) {
            if (gCircuit && gCircuit->ErrorLevel < 5)
                gCircuit->ErrorLevel = 5;
            return;
        }
        std::vector<Waveform *> responses =
            ImpSynArb(SPortResponses, instance, instance_path(instance), ArbConvEntryCount(n, s->recip), tran,
                      s->convolution, 0, nullptr, kImpTryRationals);
        if (responses.empty() || !bounded_responses(instance, responses, n, s->recip)) {
            for (Waveform *w : responses)
                waveform_close(w);
            if (gCircuit && gCircuit->ErrorLevel < 5)
                gCircuit->ErrorLevel = 5;
            return;
        }
        t->responses.assign((size_t)n * n, nullptr);
        t->weight.assign((size_t)n * n, 0.0);
        t->history.assign((size_t)n, 0.0);
        t->incident.assign((size_t)n, nullptr);
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                if (!s_given(s, j, k) && !(s->recip && s_given(s, k, j)))
                    continue;
                // Each position keeps its own copy (a rational kernel carries the
                // state of its own port's input), scaled to voltage waves.
                Waveform *w = waveform_copy(responses[(size_t)GetRecipIndex(n, j, k, s->recip)]);
                if (!w)
                    continue;
                // A rational kernel scales its numerator, not its denominator.
                waveform_scale(std::sqrt(t->R[(size_t)j] / t->R[(size_t)k]), w);
                t->responses[(size_t)(j * n + k)] = w;
            }
        for (Waveform *w : responses)
            waveform_close(w);
        for (int k = 0; k < n; ++k) {
            double reach = 0.0;
            for (int j = 0; j < n; ++j)
                if (const Waveform *w = t->responses[(size_t)(j * n + k)])
                    reach = std::max(reach, w->tbound);
            if ((t->incident[(size_t)k] = waveform_open(0, 1024))) {
                waveform_renew_nbound(1, t->incident[(size_t)k]);
                waveform_renew_tbound(reach, t->incident[(size_t)k]);
            }
        }
    });
    // The synthesis swept freq: it goes back to where the circuit had it.
    netdev::set_frequency_variable(frequency);
    return 0;
}

// Every instance whose responses a run has made.
template <typename Visit> void for_each_running(ModelKnot *first, Visit visit)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SPortInstance *s = record_of<SPortInstance>(instance);
        if (SPortTransient *t = s->transient.get(); t && !t->responses.empty())
            visit(instance, s, t);
    });
}

int TRAN2_TimepointSetUpSPorts(ModelKnot *first, Tran2Data *tran)
{
    ConvolveData *data = tran->convolve;
    for_each_running(first, [&](InstKnot *, SPortInstance *s, SPortTransient *t) {
        const int n = s->n;
        for (int j = 0; j < n; ++j) {
            t->history[(size_t)j] = 0.0;
            for (int k = 0; k < n; ++k) {
                const size_t cell = (size_t)(j * n + k);
                t->weight[cell] = 0.0;
                if (Waveform *w = t->responses[cell]; w && t->incident[(size_t)k]) {
                    t->history[(size_t)j] += waveform_convolve_incompletely(w, data, t->incident[(size_t)k]);
                    t->weight[cell] = data->derivative;
                }
            }
        }
    });
    return 0;
}

// Port equation r: (v_r - R_r i_r) - history_r - Σ_j w(r, j)·a_j = 0.
int TRAN2_LoadSPorts(ModelKnot *first, Tran2Data *tran)
{
    const double *x = tran->x;
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    for_each_running(first, [&](InstKnot *instance, SPortInstance *s, SPortTransient *t) {
        const int n = s->n;
        for (int j = n - 1; j >= 0; --j) {
            const int p = node_of(instance, 2 * j), q = node_of(instance, 2 * j + 1), b = s->branches[(size_t)j];
            const double i = x[b], v = x[p] - x[q], R = t->R[(size_t)j];
            if (tran->load_matrix) {
                add_real(s->pb[(size_t)j], 1.0);
                add_real(s->nb[(size_t)j], -1.0);
            }
            add_dc_current(rhs, scale, p, q, i);
            rhs[b] -= v - R * i;
            rhs[b] += t->history[(size_t)j];
            scale[b] += std::fabs(v - R * i) + std::fabs(t->history[(size_t)j]);
            const double a = v + R * i;
            for (int r = n - 1; r >= 0; --r) {
                const size_t cell = (size_t)(r * n + j);
                const double w = t->weight[cell];
                const int row = s->branches[(size_t)r];
                rhs[row] += w * a;
                scale[row] += std::fabs(w * a);
                if (tran->load_matrix && (r == j || s_given(s, r, j) || (s->recip && s_given(s, j, r)))) {
                    const double Y = (r == j ? 1.0 : 0.0) - w;
                    add_real(s->bp[cell], Y);
                    add_real(s->bn[cell], -Y);
                    add_real(s->bb[cell], -R * w - (r == j ? R : 0.0));
                }
            }
        }
    });
    return 0;
}

int TRAN2_TimepointUpdateSPorts(ModelKnot *first, Tran2Data *tran)
{
    const double *x = tran->x;
    for_each_running(first, [&](InstKnot *instance, SPortInstance *s, SPortTransient *t) {
        const int n = s->n;
        for (int k = 0; k < n; ++k) {
            Waveform *history = t->incident[(size_t)k];
            if (!history)
                continue;
            const double a = x[node_of(instance, 2 * k)] - x[node_of(instance, 2 * k + 1)] +
                             t->R[(size_t)k] * x[s->branches[(size_t)k]];
            waveform_accept(tran->time, a, history);
            for (int j = 0; j < n; ++j)
                waveform_step_rational(t->responses[(size_t)(j * n + k)], tran, a, history);
        }
    });
    return 0;
}

int TRAN2_FreeTranMemorySPorts(ModelKnot *first, Tran2Data *)
{
    for_each_instance(first, [](InstKnot *instance) { record_of<SPortInstance>(instance)->transient.reset(); });
    return 0;
}

TranDescriptor SPortTranDevDescriptor = {
    .SetUp = TRAN2_SetUpSPorts,
    .Init = TRAN2_InitSPorts,
    .TimepointSetUp = TRAN2_TimepointSetUpSPorts,
    .Load = TRAN2_LoadSPorts,
    .TimepointUpdate = TRAN2_TimepointUpdateSPorts,
    .FreeTranMemory = TRAN2_FreeTranMemorySPorts,
};

// An S-parameter n-port converts no frequency: its terminals share one, its
// branch equations one, and the two are linked.
void SPortFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const SPortInstance *s = record_of<SPortInstance>(instance);
    if (!s)
        return;
    std::vector<int> terminals;
    for (int k = 0; k < 2 * s->n; ++k)
        terminals.push_back(node_of(instance, k));
    map_linked_groups(plan, {terminals, s->branches});
}

RFS SPortRFS = {SPortFreqMap};

CktDevDescriptor SportCktDevDescriptor = {
    .PreSetUp = PreSetUpSPorts,
    .DC_Load = DC_LoadSPorts,
    .PWL_Load = PWL_LoadSPorts,
    .AC_Load = AC_LoadSPorts,
    .SpectralLoad = HB_LoadSPorts,
    .SSSpectralLoad = SSLoadSPorts,
    .dI_dParam = netdev::dI_dParam_entry<SPortSensitivity>,
    .LinearNoise = SPortLinearNoise,
    .SpectralNoise = SPortSpectralNoise,
    .FM_Noise = FM_NoiseFromSpectralNoise,
    .TransientTable = &SPortTranDevDescriptor,
    .FreqPlanTable = &SPortRFS,
};

} // namespace

namespace netdev {

int QuerySPort(InstKnot *instance, int what, int id, int terminal, const int *indices, int index_count,
               ip_pvalue *value)
{
    SPortInstance *s = record_of<SPortInstance>(instance);
    clear_value(value);
    int i, j;
    if (what == kQueryBranchRow) {
        int k = terminal / 2;
        set_integer_value(value, terminal >= 0 && k < s->n
                                     ? (terminal % 2 ? -s->branches[(size_t)k] : s->branches[(size_t)k])
                                     : 0);
        return 0;
    }
    if (what != kQueryParamValue)
        return kRefused;
    switch (id) {
    case 1: {
        int k = index_count == 0 ? 1 : indices[0];
        if (index_count > 1 || k < 1 || k > s->n)
            return kRefused;
        set_complex_value(value, s->z[(size_t)k - 1]);
        return 0;
    }
    case 2:
        if (!netdev::matrix_indices(s->n, indices, index_count, &i, &j))
            return kRefused;
        set_complex_value(value, s_at(s, i, j));
        return 0;
    case 6: set_real_value(value, s->nfmin); return 0;
    case 7: set_real_value(value, s->rn); return 0;
    case 8: set_complex_value(value, s->sopt); return 0;
    default: return kRefused;
    }
}

int ModifySPortParam(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value)
{
    does_param_depend_on_time("device", instance_path(instance));
    SPortInstance *s = record_of<SPortInstance>(instance);
    s->passivity_done = false;
    // A change other than the table's own walk over freq makes the
    // harmonic-balance table stale.
    if (!gCircuit || !gCircuit->AlteringFrequency) {
        s->spectral = SpectralResponse{};
        s->sidebands = SpectralResponse{};
    }
    int first_port = 0, last_port = s->n - 1;
    int i, j;
    if (id == 2) {
        cplx x;
        if (!netdev::matrix_indices(s->n, indices, index_count, &i, &j) || !s_given(s, i, j))
            return kRefused;
        // A rational function of freq: the entry's transient kernel.
        if (int stored = StoreRatValue(value, s->n, i, j, s->recip, false, instance_path(instance)); stored >= 0)
            return stored ? kRefused : 0;
        if (!read_complex(value, &x))
            return kRefused;
        netdev::set_given_entry(&s->S, i, j, x, s->recip);
        first_port = last_port = j;
    } else if (id == 4 || id == 5) {
        if (!netdev::numeric_value(value))
            return kRefused;
        if (id == 4 ? LoadPorts(&s->S, value, s->recip) != nullptr : LoadZ0(s->z.data(), s->n, value) != nullptr)
            return kRefused;
    } else {
        cplx x;
        if (!value || value->ndims != 0 || !read_complex(value, &x))
            return kRefused;
        switch (id) {
        case 1:
            if (x.real() == 0.0)
                return kRefused;
            if (index_count == 0 || s->recip) {
                s->z.assign((size_t)s->n, x);
            } else if (index_count == 1 && indices[0] >= 1 && indices[0] <= s->n) {
                first_port = last_port = indices[0] - 1;
                s->z[(size_t)first_port] = x;
            } else {
                return kRefused;
            }
            break;
        case 6: s->nfmin = x.real(); s->noise_given = true; break;
        case 7: s->rn = x.real(); s->noise_given = true; break;
        case 8: s->sopt = x; s->noise_given = true; break;
        case 9: s->temp = x.real(); break;
        default:
            if (id < 100 || id > 107)
                return kRefused;
            ModifyConvControl(&s->convolution, x.real(), id);
        }
    }
    CircuitData *c = gCircuit;
    if (!c || c->AlteringFrequency)
        return 0;
    env_model_changed(&s->envelope, instance_path(instance));
    s->lines.run = 0;
    double *x = device_dc_solution();
    if (c->DC_SolutionValid && x && !s->branches.empty() && s->branches[0] > 0)
        for (int k = first_port; k <= last_port; ++k) {
            double v = x[node_of(instance, 2 * k)] - x[node_of(instance, 2 * k + 1)];
            if (std::fabs(v) > c->V_AbsTol || std::fabs(x[s->branches[(size_t)k]]) > c->I_AbsTol)
                c->DC_SolutionValid = 0;
        }
    c->HB_SolutionValid = 0;
    return 0;
}

} // namespace netdev

DeviceDescriptor gSPortDescriptor = {
    .name = "S_Port",
    .description = "User Defined Linear S Parameter N Port",
    .instanceParamCount = 18,
    .instanceParams = SPortInstParams,
    .terminalCount = -2,
    .terminalNames = SPortTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateSPortInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<SPortInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpSPorts,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &SportCktDevDescriptor,
};

const devices::KindRegistration devices::kSPortKind = {
    .name = "S_Port",
    .descriptor = &gSPortDescriptor,
    .query = netdev::QuerySPort,
    .modify = netdev::ModifySPortParam,
};
