// Symbolically defined device "SDD": an N-port whose ports are described by
// expressions of the symbolic engine, either explicit currents I[k,h] = f(state)
// or implicit equations F[k,h] = f(state) = 0 (the port current then becomes
// an unknown). The state is the engine's global variables _v<k> (port
// voltages), _i<k> (currents of implicit ports) and _c<j> (remote currents).
// Derivatives are symbolic, or finite differences with UseFiniteDiff.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "tran/arbconv.h"
#include "devices/kind_registry.h"
#include "devices/shared_values.h"
#include "devices/device_support.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "utils/units.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sym/sym_release.h"
#include "tran/rational_collection.h"
#include "tran/tran.h"

using namespace devices;

namespace {

constexpr int kMaxPorts = 999;            // branch names "<path>.i<k>" hold three digits
constexpr int kTrackedInstanceLimit = 50; // above it the state is set without tracking
constexpr double kRelativeStep = 9.4e-8;
constexpr double kSmallValue = 1e-6;

enum { kExplicitPort = -2, kImplicitPort = -3, kNoEquation = -1 };

struct SddStateVar {
    int stamp_kind;  // 1-4, see set-up
    int id;          // +k for _v<k>, -k for _i<k>, +j for _c<j>
    bool remote;     // _c<j>
    int constant;    // every derivative with respect to it is constant
    SparseElement *first, *second;
    ElementTemplate quartet;
};

struct SddDerivative {
    sym_entry *expression; // null under finite differences
    sym_entry *variable;
    double value;
    int constant;
    SddStateVar *control;
};

struct SddWeight {
    std::complex<double> value; // H at the frequency the circuit holds now
    int h;
    int index = 0; // its place among the instance's weights: its harmonic-balance spectrum
    std::complex<double> at_dc = 0.0; // H at freq = 0, the operating point's weight
};

struct SddEquation {
    int kind; // 1 constant, 2 expression
    sym_entry *expression;
    double constant;
    int h;
    SddWeight *weight;
    std::list<SddDerivative> derivatives;
    int transient_state = -1; // the integration state of a jω-weighted equation
    // Transient of an H-weighted equation (h > 1): the impulse response of
    // its weighting (its own copy), the history of f it is convolved with,
    // and the present step's history term, present-sample weight and f.
    Waveform *response = nullptr;
    Waveform *input = nullptr;
    double history = 0, present_weight = 0, value = 0;
};

struct SddNoiseCorr {
    int kind; // 0 none, 1 constant, 2 expression
    sym_entry *expression;
    std::complex<double> value;
    int swapped;
};

struct SddPort {
    int kind = kNoEquation; // after PreSetUp: branch number or 0; after SetUp: branch row or 0
    double value = 0;
    std::list<SddEquation> equations; // newest first
    std::list<SddStateVar> controls;
    SparseElement *p_branch = nullptr, *n_branch = nullptr;
    bool has_noise_in = false;
    SddEquation noise_in{};
};

struct SddInstance {
    bool enable = true;
    bool bound = true; // set-up found everything the loads need
    int use_finite_diff = 0;
    int n_ports = 0;
    std::vector<SddPort> ports;
    std::list<SddWeight> weights;
    // Whether every weight's at_dc follows the present expressions; a change
    // other than the walk over freq clears it.
    bool dc_weights_current = false;
    // Each weight H over the harmonic-balance frequencies (weight i on the
    // diagonal entry i), re-evaluated with freq at each of them; the
    // sideband system keeps its own over the mixer's sidebands.
    SpectralResponse weight_spectra;
    SpectralResponse weight_sidebands;
    std::vector<std::vector<SddNoiseCorr>> noise_corr; // row r holds columns 0..r-1
    int has_noise = 0;
    int n_controls = 0;
    std::vector<std::string> control_names;
    std::vector<int> control_rows;
    // The Imp* settings of the impulse responses of frequency weightings;
    // null until one is given.
    ConvControlParms *convolution = nullptr;

    SddInstance() = default;
    SddInstance(const SddInstance &) = delete;
    SddInstance &operator=(const SddInstance &) = delete;
    ~SddInstance();
};

// The transient records of every H-weighted equation.
void close_weighted_transients(SddInstance *sdd)
{
    for (SddPort &port : sdd->ports)
        for (SddEquation &equation : port.equations) {
            waveform_close(equation.response);
            waveform_close(equation.input);
            equation.response = equation.input = nullptr;
        }
}

SddInstance::~SddInstance()
{
    close_weighted_transients(this);
    FreeConvControlParms(&convolution);
}

// The look-up tables of the state variables, shared by every instance.
int gNumberOfSDDs = 0;
std::vector<sym_entry *> VSym_Ptr, ISym_Ptr, CSym_Ptr;
// The harmonic-balance waveforms of one instance's functions and
// non-constant derivatives, N + 2 doubles each; grown to the largest
// instance and reused by every load.
std::vector<double> SpectralWaves;

ParamDef SDD_InstParams[] = {
    {10, "I", 0, "Explicit current, I[port,heqn]=f(_v1,_i1,_v2,_i2...)",
     kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable,
     gAmperes, kTypeReal | kTypeTwoIndices},
    {20, "F", 0, "Implicit eqn, F[port,heqn]=f(_v1,_i1,_v2,_i2...)=0",
     kParamSettable | kParamModifiable | kParamAffectsDC | kParamDifferentiable,
     nullptr, kTypeReal | kTypeTwoIndices},
    {30, "H", 0, "H[heqn] frequency weighting function; heqn > 1",
     kParamSettable, nullptr, kTypeComplex | kTypeOneIndex},
    {40, "UseFiniteDiff", 0, "Use finite-differences when calculating derivatives",
     kParamSettable, nullptr, kTypeBoolean},
    {70, "Enable", 0, "Enable SDD equations", kParamSettable | kParamModifiable, nullptr, kTypeBoolean},
    {80, "In", 0, "Port noise current squared, In[port,heqn]=f(_v1,_i1,_v2,_i2...)",
     kParamSettable | kParamModifiable, gAmperes, kTypeReal | kTypeTwoIndices},
    {90, "Nc", 0, "Port noise current correlation, Nc[PortA,PortB]=f(_v1,_i1,_v2,_i2...)",
     kParamSettable | kParamModifiable, nullptr, kTypeReal | kTypeTwoIndices},
    {1, "di_dv", 0, "Small signal conductance [i_port, eqn, v_port]",
     kParamReadable, gSiemens, kTypeReal | kTypeThreeIndices},
    {2, "di_di", 0, "Small signal current gain [i_port, eqn, i_port]",
     kParamReadable, nullptr, kTypeReal | kTypeThreeIndices},
    {3, "df_dv", 0, "Small signal (voltage gain) [f_port, eqn, v_port]",
     kParamReadable, nullptr, kTypeReal | kTypeThreeIndices},
    {4, "df_di", 0, "Small signal (impedance) [f_port, eqn, i_port]",
     kParamReadable, nullptr, kTypeReal | kTypeThreeIndices},
    {95, "C", 0, "Controlling current", kParamSettable, nullptr, kTypeInstance | kTypeOneIndex},
    {50, "ImpNoncausalLength", 0, "Non-causal function impulse response order",
     kParamSettable, nullptr, kTypeInteger},
    {60, "ImpMode", 0, "Convolution mode", kParamSettable, nullptr, kTypeInteger},
    {61, "ImpMaxFreq", 0, "Maximum Frequency to which device is evaluated", kParamSettable, gHertz, kTypeReal},
    {62, "ImpDeltaFreq", 0, "Sample spacing in frequency", kParamSettable, gHertz, kTypeReal},
    {63, "ImpMaxOrder", 0, "maximum allowed impulse response order", kParamSettable, nullptr, kTypeInteger},
    {64, "ImpWindow", 0, "Smoothing Window", kParamSettable, nullptr, kTypeInteger},
    {65, "ImpRelTol", 0, "Relative impulse Response truncation factor", kParamSettable, nullptr, kTypeReal},
    {66, "ImpAbsTol", 0, "Absolute impulse Response truncation factor", kParamSettable, nullptr, kTypeReal},
};

const char *SDD_TerminalNames[] = {"p1", "n1"};

// ImpNoncausalLength and ImpMode … ImpAbsTol.
bool is_convolution_control(int id) { return id == 50 || (id >= 60 && id <= 66); }
// The SDD numbers them apart from the other kinds; the settings record knows
// the shared numbers 100 (ImpNoncausalLength) to 107 (ImpAbsTol).
int shared_convolution_id(int id) { return id == 50 ? 100 : id - 60 + 101; }

sym_entry *find_state_variable(const char *format, int k)
{
    if (!gSym)
        return nullptr;
    sym_on_release([] { VSym_Ptr.clear(); ISym_Ptr.clear(); CSym_Ptr.clear(); });
    char name[32];
    std::snprintf(name, sizeof name, format, k);
    sym_entry *entry = sym_get_existing_variable(sym_root_directory(), name);
    gsym_status = 0;
    if (entry && gNumberOfSDDs > kTrackedInstanceLimit)
        entry->flags |= SYM_ALWAYS_DIRTY;
    return entry;
}

// Grows the look-up tables to `count` ports (or remote currents).
void AllocateLocalSym_Ptrs(int count)
{
    for (int k = (int)VSym_Ptr.size() + 1; k <= count; ++k) {
        VSym_Ptr.push_back(find_state_variable("_v%d", k));
        ISym_Ptr.push_back(find_state_variable("_i%d", k));
    }
}

void AllocateLocalCCSym_Ptrs(int count)
{
    for (int j = (int)CSym_Ptr.size() + 1; j <= count; ++j)
        CSym_Ptr.push_back(find_state_variable("_c%d", j));
}

// Reads a port equation (I, F or In) into `equation`; null or a message.
const char *read_equation(const DeviceParamView &p, int n_ports, int *port, SddEquation *equation)
{
    int k = 1, h = 0;
    if (p.index_count == 1) {
        k = p.indices[0];
    } else if (p.index_count == 2) {
        k = p.indices[0];
        h = p.indices[1];
    } else if (p.index_count != 0) {
        return kImproperDimension;
    }
    if (k < 1 || k > n_ports)
        return kImproperDimension;
    *port = k - 1;
    double x;
    if (!read_real(p.value, &x) && !p.expression)
        return "Expected a real-valued expression for parameter `%s'.\n";
    equation->h = h;
    if (p.expression) {
        equation->kind = 2;
        equation->expression = p.expression;
    } else {
        equation->kind = 1;
        equation->constant = x;
    }
    return nullptr;
}

// Adds the derivatives of one expression equation; null or a message (with
// one %s) and the text that fills it.
const char *add_derivatives(SddInstance *sdd, SddPort &port, SddEquation &equation,
                            std::string *argument)
{
    sym_reference *leaves = sym_get_leaf_variables(equation.expression, nullptr);
    if (gsym_status) {
        *argument = sym_message();
        sym_free_reference_list(leaves);
        return "Expression error: %s.";
    }
    const char *message = nullptr;
    for (sym_reference *leaf = leaves; leaf && !message; leaf = leaf->next) {
        const char *name = leaf->entry->name;
        if (!name || name[0] != '_' || !std::strchr("vic", name[1]))
            continue;
        int k, extra;
        if (std::sscanf(name + 2, "%d%d", &k, &extra) != 1)
            continue;
        char letter = name[1];
        bool legal = letter == 'c' ? (k >= 1 && k <= sdd->n_controls)
                                   : (k >= 1 && k <= sdd->n_ports &&
                                      (letter == 'v' || sdd->ports[(size_t)k - 1].kind != kExplicitPort));
        if (!legal) {
            *argument = name;
            message = "Illegal state variable `%s'.";
            break;
        }
        std::vector<sym_entry *> &table = letter == 'v' ? VSym_Ptr : letter == 'i' ? ISym_Ptr : CSym_Ptr;
        sym_entry *variable = table[(size_t)k - 1];
        if (!variable) {
            *argument = name;
            message = "Undefined state variable `%s'.";
            break;
        }
        SddDerivative derivative{};
        derivative.variable = variable;
        if (!sdd->use_finite_diff) {
            sym_entry *variables[2] = {variable, nullptr};
            derivative.expression = sym_derivative(equation.expression, variables);
            if (gsym_status || !derivative.expression) {
                *argument = sym_message();
                message = "Expression error: %s.";
                break;
            }
        }
        int id = letter == 'i' ? -k : k;
        bool remote = letter == 'c';
        SddStateVar *control = nullptr;
        for (SddStateVar &c : port.controls)
            if (c.id == id && c.remote == remote)
                control = &c;
        if (!control) {
            port.controls.push_front(SddStateVar{0, id, remote, 1, nullptr, nullptr, {}});
            control = &port.controls.front();
        }
        derivative.control = control;
        equation.derivatives.push_front(derivative);
    }
    sym_free_reference_list(leaves);
    return message;
}

// Whether an expression reads any state variable.
bool reads_state(sym_entry *expression)
{
    sym_reference *leaves = sym_get_leaf_variables(expression, nullptr);
    bool found = false;
    for (sym_reference *leaf = leaves; leaf; leaf = leaf->next) {
        const char *name = leaf->entry->name;
        if (name && name[0] == '_' && std::strchr("vic", name[1]) && name[1] &&
            std::isdigit((unsigned char)name[2]))
            found = true;
    }
    sym_free_reference_list(leaves);
    gsym_status = 0;
    return found;
}

void format_error(char **error, const char *format, const std::string &argument)
{
    char text[256];
    std::snprintf(text, sizeof text, format, argument.c_str());
    set_error_text(error, text);
}

int CreateSDD_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    std::vector<DeviceParamView> views = param_views(count, params);
    if (instance->node_count % 2 != 0) {
        set_error_text(error, "Number of terminals for an SDD must be even.");
        return 0;
    }
    int n_ports = instance->node_count / 2;
    // Branch names carry the port number in three digits.
    if (n_ports > kMaxPorts) {
        set_error_text(error, "Number of ports for an SDD must not exceed 999.");
        return 0;
    }
    SddInstance *sdd = new SddInstance;
    instance->instance_data = sdd;
    ++gNumberOfSDDs;
    sdd->n_ports = n_ports;
    sdd->ports.resize((size_t)n_ports);
    for (const DeviceParamView &p : views)
        if (p.id == 95)
            ++sdd->n_controls;
    sdd->control_names.resize((size_t)sdd->n_controls);
    sdd->control_rows.assign((size_t)sdd->n_controls, 0);
    AllocateLocalSym_Ptrs(n_ports);
    AllocateLocalCCSym_Ptrs(sdd->n_controls);

    for (const DeviceParamView &p : views) {
        switch (p.id) {
        case 10:
        case 20:
        case 80: {
            SddEquation equation{};
            int k = 0;
            if (const char *message = read_equation(p, n_ports, &k, &equation)) {
                set_error(error, message, p.name);
                break;
            }
            SddPort &port = sdd->ports[(size_t)k];
            if (p.id == 80) {
                if (port.has_noise_in) {
                    set_error_text(error, "`In' parameter is already defined");
                    break;
                }
                port.noise_in = equation;
                port.has_noise_in = true;
                sdd->has_noise = 1;
                break;
            }
            int wanted = p.id == 10 ? kExplicitPort : kImplicitPort;
            if (port.kind == kNoEquation)
                port.kind = wanted;
            if (port.kind != wanted) {
                set_error_text(error, "Port equation cannot be both I and F type");
                break;
            }
            port.equations.push_front(equation);
            break;
        }
        case 30: {
            std::complex<double> z;
            if (p.index_count != 1) {
                set_error(error, kExpectedSingleVector, p.name);
            } else if (p.indices[0] == 0 || p.indices[0] == 1) {
                set_error_text(error, "h[0] and h[1] are predefined.");
            } else if (!read_complex(p.value, &z)) {
                set_error(error, "Expected an expression for parameter `%s'.\n", p.name);
            } else {
                sdd->weights.push_front(SddWeight{z, p.indices[0]});
            }
            break;
        }
        case 40: {
            long v;
            if (p.value && p.value->type == SYM_INTEGER && read_rounded(p.value, &v) && (v == 0 || v == 1))
                sdd->use_finite_diff = (int)v;
            else
                set_error(error, kExpectedBoolean, p.name);
            break;
        }
        case 70: {
            long v;
            if (read_rounded(p.value, &v))
                sdd->enable = v != 0;
            else
                set_error(error, kExpectedBoolean, p.name);
            break;
        }
        case 90: {
            if (p.index_count != 2) {
                set_error_text(error, "expected a pair of indices for `Nc' parameter");
                break;
            }
            int a = p.indices[0], b = p.indices[1];
            // The diagonal belongs to In; the table holds only the entries
            // below it, so equal or out-of-range indices are refused.
            if (a < 1 || b < 1 || a > n_ports || b > n_ports || a == b) {
                set_error(error, kImproperDimension, p.name);
                break;
            }
            int row = std::max(a, b) - 1, column = std::min(a, b) - 1;
            if (sdd->noise_corr.size() < (size_t)row + 1)
                sdd->noise_corr.resize((size_t)row + 1);
            std::vector<SddNoiseCorr> &entries = sdd->noise_corr[(size_t)row];
            entries.resize((size_t)row);
            SddNoiseCorr &entry = entries[(size_t)column];
            std::complex<double> z;
            entry.swapped = a < b;
            if (p.expression) {
                entry.kind = 2;
                entry.expression = p.expression;
            } else if (read_complex(p.value, &z)) {
                entry.kind = 1;
                entry.value = z;
            } else {
                entry.kind = 0;
                set_error(error, "Expected a real-valued expression for parameter `%s'.\n", p.name);
            }
            sdd->has_noise = 1;
            break;
        }
        case 95: {
            if (p.index_count != 1) {
                set_error(error, kExpectedString, p.name);
                break;
            }
            int j = p.indices[0];
            if (j > sdd->n_controls) {
                set_error(error, "Index of `%s' is too large.\n", p.name);
            } else if (j < 1) {
                set_error(error, "Index of `%s' is too small.\n", p.name);
            } else if (const char *name = read_string(p.value)) {
                sdd->control_names[(size_t)j - 1] = name;
            } else {
                set_error(error, kExpectedString, p.name);
            }
            break;
        }
        default:
            // Convolution controls take effect in transient analysis only.
            if (!is_convolution_control(p.id))
                warn_unsupported("Warning: parameter %s for SDD ", p.name, instance_path(instance));
            else if (const char *message =
                         ParseConvControlParms(&sdd->convolution, shared_convolution_id(p.id), p.value))
                set_error(error, message, p.name);
        }
    }
    if (error && *error)
        return 0;

    for (int k = 0; k < n_ports; ++k) {
        if (sdd->ports[(size_t)k].kind == kNoEquation) {
            char text[100];
            std::snprintf(text, sizeof text, "Port %d is missing a corresponding equation.", k + 1);
            set_error_text(error, text);
            return 0;
        }
    }
    auto link_weight = [&](SddEquation &equation) {
        if (equation.h == 0 || equation.h == 1)
            return true;
        for (SddWeight &w : sdd->weights)
            if (w.h == equation.h) {
                equation.weight = &w;
                return true;
            }
        set_error_text(error, "Referenced H[] function not defined.");
        return false;
    };
    for (SddPort &port : sdd->ports) {
        for (SddEquation &equation : port.equations)
            if (!link_weight(equation))
                return 0;
        if (port.has_noise_in && !link_weight(port.noise_in))
            return 0;
    }
    for (SddPort &port : sdd->ports) {
        for (SddEquation &equation : port.equations) {
            if (equation.kind != 2)
                continue;
            std::string argument;
            if (const char *message = add_derivatives(sdd, port, equation, &argument)) {
                format_error(error, message, argument);
                return 0;
            }
        }
    }
    for (SddPort &port : sdd->ports)
        for (SddEquation &equation : port.equations)
            for (SddDerivative &d : equation.derivatives) {
                d.constant = !sdd->use_finite_diff && !reads_state(d.expression);
                if (!d.constant)
                    d.control->constant = 0;
            }
    return 0;
}

int PreSetUpSDDs(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        for (SddPort &port : record_of<SddInstance>(instance)->ports)
            port.kind = port.kind == kImplicitPort ? reserve_branch() : 0;
    });
    return 0;
}

int port_node(const InstKnot *instance, int k, int side) { return node_of(instance, 2 * k + side); }

// The branch row of a remote current: a short or a voltage source named in
// the scope of the instance. 0 after a reported failure.
int resolve_remote_current(InstKnot *instance, const std::string &name, int j)
{
    std::string where = place("device `%s'", instance_path(instance));
    DeviceDescriptor *kind = nullptr;
    InstKnot *element = find_instance_in_scope(instance_path(instance), name.c_str(), &kind);
    if (!element) {
        PrintErrorMessages(kLevelError, where.c_str(), "    element `%s' for remote current C[%d] not found",
                           name.c_str(), j);
        return 0;
    }
    if (kind != &gSHORT_Descriptor && kind != &gVoltageSourceDescriptor) {
        PrintErrorMessages(kLevelError, where.c_str(), "    %s %s is an illegal device type for remote currents",
                           kind ? kind->name : "", name.c_str());
        return 0;
    }
    int row = remote_current_row(instance, element, name.c_str());
    mark_needs_waveform(row);
    return row;
}

// A failed look-up of a remote current fails its own instance (it is not
// loaded); the later instances are still set up.
int SetUpSDDs(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    for_each_instance(first, [&](InstKnot *instance) {
        SddInstance *sdd = record_of<SddInstance>(instance);
        for (int k = 0; k < sdd->n_ports; ++k) {
            SddPort &port = sdd->ports[(size_t)k];
            if (port.kind <= 0)
                continue;
            port.kind = bind_branch(port.kind, instance_path(instance), k + 1);
        }
        sdd->bound = true;
        for (int j = 0; j < sdd->n_controls && sdd->bound; ++j) {
            sdd->control_rows[(size_t)j] = resolve_remote_current(instance, sdd->control_names[(size_t)j], j + 1);
            sdd->bound = sdd->control_rows[(size_t)j] != 0;
        }
        if (!sdd->bound)
            return;
        for (int k = 0; k < sdd->n_ports; ++k) {
            SddPort &port = sdd->ports[(size_t)k];
            int p = port_node(instance, k, 0), n = port_node(instance, k, 1), b = port.kind;
            mark_needs_waveform(p);
            mark_needs_waveform(n);
            mark_needs_waveform(b);
            if (b > 0) {
                port.p_branch = spGetElement(matrix, p, b);
                port.n_branch = spGetElement(matrix, n, b);
            }
            describe_topology(p, n, 1);
            for (SddStateVar &c : port.controls) {
                int row = 0;
                if (c.remote)
                    row = sdd->control_rows[(size_t)c.id - 1];
                else if (c.id < 0)
                    row = sdd->ports[(size_t)(-c.id) - 1].kind;
                if (c.id > 0 && !c.remote) {
                    int pk = port_node(instance, c.id - 1, 0), nk = port_node(instance, c.id - 1, 1);
                    if (b == 0) {
                        c.stamp_kind = 1;
                        spGetQuartet(matrix, p, n, pk, nk, &c.quartet);
                    } else {
                        c.stamp_kind = 3;
                        c.first = spGetElement(matrix, b, pk);
                        c.second = spGetElement(matrix, b, nk);
                    }
                } else if (b == 0) {
                    c.stamp_kind = 2;
                    c.first = spGetElement(matrix, p, row);
                    c.second = spGetElement(matrix, n, row);
                } else {
                    c.stamp_kind = 4;
                    c.first = spGetElement(matrix, b, row);
                }
            }
        }
    });
    return 0;
}

void set_state(sym_entry *variable, double value)
{
    if (!variable)
        return;
    if (gNumberOfSDDs > kTrackedInstanceLimit)
        sym_set_real_variable_by_value_only(variable, value);
    else
        sym_set_real_variable_by_value(variable, value);
}

void LoadStateVariablesDC(InstKnot *instance, SddInstance *sdd, const double *x)
{
    for (int k = 0; k < sdd->n_ports; ++k) {
        int p = port_node(instance, k, 0), n = port_node(instance, k, 1);
        double v = x[p] - (n ? x[n] : 0.0);
        set_state(VSym_Ptr[(size_t)k], v);
        int b = sdd->ports[(size_t)k].kind;
        if (b > 0)
            set_state(ISym_Ptr[(size_t)k], x[b]);
        if (gsym_status) {
            PrintErrorMessages(kLevelError, place("device `%s'", instance_path(instance)).c_str(),
                               "    SYM error: %s.\n", sym_message());
            gsym_status = 0;
        }
    }
    for (int j = 0; j < sdd->n_controls; ++j)
        if (sdd->control_rows[(size_t)j] > 0)
            set_state(CSym_Ptr[(size_t)j], x[sdd->control_rows[(size_t)j]]);
}

bool evaluate_real(sym_entry *expression, double *out)
{
    ip_pvalue result{};
    int status = sym_evaluate(&result, expression);
    bool ok = status == 0 && result.ndims == 0 &&
              (result.type == SYM_REAL || result.type == SYM_INTEGER || result.type == SYM_COMPLEX);
    if (ok)
        *out = result.type == SYM_INTEGER ? result.value.i
               : result.type == SYM_REAL  ? result.value.r
                                          : result.value.c[0];
    sym_clear_result(&result);
    return ok;
}

bool evaluate_equation(const SddEquation &equation, double *out)
{
    if (equation.kind == 1) {
        *out = equation.constant;
        return true;
    }
    return evaluate_real(equation.expression, out);
}

void report_evaluation_failure(InstKnot *instance, sym_entry *expression)
{
    const char *name = expression && expression->name ? expression->name : "";
    PrintErrorMessages(4, instance_path(instance), "While evaluating expression `%s': %s.", name,
                       gsym_status ? sym_message() : "not a real number");
    gsym_status = 0;
}

bool finite_diff(double *out, sym_entry *expression, sym_entry *variable, double minimum_step)
{
    ip_pvalue present{};
    if (sym_evaluate(&present, variable) != 0)
        return false;
    double v = present.type == SYM_INTEGER ? present.value.i : present.value.r;
    sym_clear_result(&present);
    double h = v != 0 ? kRelativeStep * v : 8.9e-15;
    if (std::fabs(h) < std::fabs(minimum_step))
        h = minimum_step;
    double f0, f1;
    if (!evaluate_real(expression, &f0))
        return false;
    set_state(variable, v + h);
    bool ok = evaluate_real(expression, &f1);
    set_state(variable, v);
    if (!ok)
        return false;
    *out = (f1 - f0) / h;
    return true;
}

bool CalculateDerivatives(InstKnot *instance, SddEquation &equation, double scale)
{
    for (SddDerivative &d : equation.derivatives) {
        double value;
        bool ok;
        if (d.expression) {
            ok = evaluate_real(d.expression, &value);
        } else {
            ip_pvalue present{};
            sym_evaluate(&present, d.variable);
            double v = present.type == SYM_INTEGER ? present.value.i : present.value.r;
            sym_clear_result(&present);
            double minimum = std::fabs(v) > kSmallValue ? kRelativeStep * v
                                                        : (v < 0 ? -1.0 : 1.0) * kRelativeStep * kSmallValue;
            ok = finite_diff(&value, equation.expression, d.variable, minimum);
        }
        if (!ok) {
            report_evaluation_failure(instance, d.expression ? d.expression : equation.expression);
            return false;
        }
        d.value = value * scale;
    }
    return true;
}

// The weights at freq = 0: the circuit may hold any frequency while the
// operating point loads (an AC or noise sweep reloads it at its own), so
// each weight is read once with freq at 0 and freq put back.
void refresh_dc_weights(SddInstance *sdd)
{
    if (sdd->dc_weights_current)
        return;
    const double frequency = netdev::frequency_variable();
    if (frequency != 0.0)
        netdev::set_frequency_variable(0.0);
    for (SddWeight &w : sdd->weights)
        w.at_dc = w.value;
    if (frequency != 0.0)
        netdev::set_frequency_variable(frequency);
    sdd->dc_weights_current = true;
}

double dc_weight(const SddEquation &equation)
{
    if (equation.h == 0)
        return 1;
    if (equation.h == 1 || !equation.weight)
        return 0;
    return equation.weight->at_dc.real();
}

// mode bits: 0x1 evaluate the functions, 0x2 derivatives of every equation,
// 0x4 no derivatives.
bool EvaluateSDDatDC(InstKnot *instance, SddInstance *sdd, int mode)
{
    refresh_dc_weights(sdd);
    for (SddPort &port : sdd->ports) {
        port.value = 0;
        for (SddEquation &equation : port.equations) {
            double w = dc_weight(equation);
            if ((mode & 0x1) && w != 0) {
                double f;
                if (!evaluate_equation(equation, &f)) {
                    report_evaluation_failure(instance, equation.expression);
                    return false;
                }
                port.value += w * f;
            }
            if (!(mode & 0x4) && (w != 0 || (mode & 0x2)))
                if (!CalculateDerivatives(instance, equation, 1))
                    return false;
        }
    }
    return true;
}

void stamp_control(const SddStateVar &c, std::complex<double> B)
{
    switch (c.stamp_kind) {
    case 1:
        load_template_complex(c.quartet, B.real(), B.imag());
        break;
    case 2:
    case 3:
        add_complex(c.first, B.real(), B.imag());
        add_complex(c.second, -B.real(), -B.imag());
        break;
    case 4:
        add_complex(c.first, B.real(), B.imag());
        break;
    }
}

// Loads every port of an instance whose port values are evaluated: the
// branch current, y into the branch row or from p to n, and the derivative
// stamps weighted by weight(equation) (0 leaves an equation out).
template <class Weight>
void load_sdd_ports(InstKnot *instance, SddInstance *sdd, const double *x, double *f, double *m, int load,
                    Weight weight)
{
    for (int k = 0; k < sdd->n_ports; ++k) {
        SddPort &port = sdd->ports[(size_t)k];
        int p = port_node(instance, k, 0), n = port_node(instance, k, 1), b = port.kind;
        if (b > 0) {
            add_dc_current(f, m, p, n, x[b]);
            if (load) {
                add_real(port.p_branch, 1);
                add_real(port.n_branch, -1);
            }
        }
        if (!sdd->enable)
            continue;
        double y = port.value;
        if (b > 0) {
            f[b] -= y;
            m[b] += std::fabs(y);
        } else {
            add_dc_current(f, m, p, n, y);
        }
        if (!load)
            continue;
        for (SddEquation &equation : port.equations) {
            double w = weight(equation);
            if (w == 0)
                continue;
            for (SddDerivative &d : equation.derivatives)
                stamp_control(*d.control, w * d.value);
        }
    }
}

// Calls visit(instance, record) for every set-up instance until one fails
// (visit returns true); 1 after a failure.
template <class Visit> int for_each_bound_sdd(ModelKnot *first, Visit visit)
{
    for (ModelKnot *model = first; model; model = model->next)
        if (for_each_instance_of(model, [&](InstKnot *instance) {
                SddInstance *sdd = record_of<SddInstance>(instance);
                return sdd->bound && visit(instance, sdd) ? 1 : 0;
            }))
            return 1;
    return 0;
}

int DC_LoadSDDs(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *f = device_dc_rhs(), *m = device_current_scale();
    if (!x || !f || !m)
        return 0;
    return for_each_bound_sdd(first, [&](InstKnot *instance, SddInstance *sdd) {
        if (sdd->enable) {
            LoadStateVariablesDC(instance, sdd, x);
            if (!EvaluateSDDatDC(instance, sdd, load ? 0x1 : 0x5))
                return true;
        }
        refresh_dc_weights(sdd);
        load_sdd_ports(instance, sdd, x, f, m, load, dc_weight);
        return false;
    });
}

// Transient: h = 0 terms as at DC, h = 1 (the jω weighting) as the time
// derivative of f through an integration state, h > 1 as f convolved with
// the impulse response of its weighting H[h].
int TRAN2_SetUpSDDs(ModelKnot *first, Tran2Data *tran)
{
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SddInstance *sdd = record_of<SddInstance>(instance);
        if (!sdd->enable)
            return;
        // Settings the netlist left unset come from the analysis.
        TRAN_SetUpImpParms(&sdd->convolution, tran);
        close_weighted_transients(sdd);
        for (SddPort &port : sdd->ports)
            for (SddEquation &equation : port.equations) {
                if (equation.h == 1)
                    equation.transient_state = tran->n_charge_states++;
                else if (equation.h > 1 && equation.weight) {
                    equation.input = waveform_open(0, 1024);
                    if (!equation.input) {
                        raise_memory_error();
                        failed = 1;
                        return;
                    }
                    equation.input->nbound = 1;
                }
            }
    });
    return failed ? kRefused : 0;
}

// The weightings H[h] at a frequency in hertz, in the order of the
// instance's weight list; the netlist re-evaluates the ones that are
// expressions of freq.
int SDDWeightResponses(double frequency, std::complex<double> *out, void *context, int)
{
    SddInstance *sdd = record_of<SddInstance>(static_cast<InstKnot *>(context));
    if (!out)
        return 0;
    netdev::set_frequency_variable(frequency);
    int k = 0;
    for (const SddWeight &w : sdd->weights)
        out[k++] = w.value;
    return 1;
}

// The impulse response of every weighting, one copy per equation that uses
// it (each carries the states of its own input); a derivative term of the
// response (H rising as j w) integrates its own state.
int TRAN2_InitSDDs(ModelKnot *first, Tran2Data *tran)
{
    const double frequency = netdev::frequency_variable();
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SddInstance *sdd = record_of<SddInstance>(instance);
        bool weighted = false;
        for (SddPort &port : sdd->ports)
            for (SddEquation &equation : port.equations)
                weighted = weighted || equation.input;
        if (failed || !sdd->enable || !sdd->bound || !weighted)
            return;
        std::vector<Waveform *> responses =
            ImpSynArb(SDDWeightResponses, instance, instance_path(instance), (int)sdd->weights.size(), tran,
                      sdd->convolution, 0, nullptr, kImpTryRationals);
        if (responses.empty()) {
            failed = 1;
            return;
        }
        for (SddPort &port : sdd->ports)
            for (SddEquation &equation : port.equations) {
                if (!equation.input)
                    continue;
                int k = 0;
                for (const SddWeight &w : sdd->weights) {
                    if (&w == equation.weight)
                        break;
                    ++k;
                }
                equation.response = waveform_copy(responses[(size_t)k]);
                if (!equation.response) {
                    raise_memory_error();
                    failed = 1;
                    break;
                }
                waveform_renew_tbound(std::max(equation.response->tbound, 0.0), equation.input);
                if (equation.response->kind == 1 && equation.response->count > 0)
                    waveform_renew_tbound(
                        std::max(equation.input->tbound, equation.response->times[equation.response->count - 1]),
                        equation.input);
                if (equation.response->derivative_term != 0.0)
                    equation.response->derivative_state = tran->n_charge_states++;
            }
        for (Waveform *w : responses)
            waveform_close(w);
    });
    // The synthesis swept freq: it goes back to where the circuit had it.
    netdev::set_frequency_variable(frequency);
    if (failed && gCircuit && gCircuit->ErrorLevel < 5)
        gCircuit->ErrorLevel = 5;
    return failed ? kRefused : 0;
}

// The history part of every weighted equation's convolution for the coming
// time point, and the weight of its present sample.
int TRAN2_TimepointSetUpSDDs(ModelKnot *first, Tran2Data *tran)
{
    ConvolveData *data = tran->convolve;
    return for_each_bound_sdd(first, [&](InstKnot *, SddInstance *sdd) {
        for (SddPort &port : sdd->ports)
            for (SddEquation &equation : port.equations)
                if (equation.response) {
                    equation.history = waveform_convolve_incompletely(equation.response, data, equation.input);
                    equation.present_weight = data->derivative;
                }
        return false;
    });
}

// After an accepted point: each weighted equation keeps the f it was
// loaded with, and a rational response steps its states to it.
int TRAN2_TimepointUpdateSDDs(ModelKnot *first, Tran2Data *tran)
{
    return for_each_bound_sdd(first, [&](InstKnot *, SddInstance *sdd) {
        for (SddPort &port : sdd->ports)
            for (SddEquation &equation : port.equations)
                if (equation.response) {
                    waveform_accept(tran->time, equation.value, equation.input);
                    waveform_step_rational(equation.response, tran, equation.value, equation.input);
                }
        return false;
    });
}

int TRAN2_FreeTranMemorySDDs(ModelKnot *first, Tran2Data *)
{
    for_each_instance(first, [](InstKnot *instance) { close_weighted_transients(record_of<SddInstance>(instance)); });
    return 0;
}

// Evaluates the h = 0 and (after time 0) h = 1 equations of every port; the
// derivatives of an h = 1 equation carry its integration coefficient.
bool evaluate_sdd_at_time_point(InstKnot *instance, SddInstance *sdd, Tran2Data *tran)
{
    LoadStateVariablesDC(instance, sdd, tran->x);
    for (SddPort &port : sdd->ports) {
        port.value = 0;
        for (SddEquation &equation : port.equations) {
            if (equation.h != 0 && (equation.h != 1 || tran->time <= 0) && !equation.response)
                continue;
            double value;
            if (!evaluate_equation(equation, &value)) {
                report_evaluation_failure(instance, equation.expression);
                return false;
            }
            double scale = 1;
            if (equation.h == 1) {
                value = tran_integrate(tran, equation.transient_state, value, 1.0, &scale);
            } else if (equation.response) {
                // y = h * f: the history, the present sample's weight and a
                // derivative term C df/dt through its own state.
                const Waveform *h = equation.response;
                equation.value = value;
                double derivative = 0.0, slope = 0.0;
                if (h->derivative_term != 0.0 && tran->time > 0)
                    derivative = tran_integrate(tran, h->derivative_state, h->derivative_term * value,
                                                h->derivative_term, &slope);
                scale = equation.present_weight + slope;
                value = equation.history + equation.present_weight * value + derivative;
            }
            port.value += value;
            if (tran->load_matrix && !CalculateDerivatives(instance, equation, scale))
                return false;
        }
    }
    return true;
}

int TRAN2_LoadSDDs(ModelKnot *first, Tran2Data *tran)
{
    return for_each_bound_sdd(first, [&](InstKnot *instance, SddInstance *sdd) {
        if (sdd->enable && !evaluate_sdd_at_time_point(instance, sdd, tran))
            return true;
        load_sdd_ports(instance, sdd, tran->x, tran->rhs, tran->abs_rhs, tran->load_matrix,
                       [&](const SddEquation &equation) {
                           return equation.h == 0 || (equation.h == 1 && tran->time > 0) || equation.response ? 1.0
                                                                                                               : 0.0;
                       });
        return false;
    });
}

TranDescriptor SDDTranDevDescriptor = {
    .SetUp = TRAN2_SetUpSDDs,
    .Init = TRAN2_InitSDDs,
    .TimepointSetUp = TRAN2_TimepointSetUpSDDs,
    .Load = TRAN2_LoadSDDs,
    .TimepointUpdate = TRAN2_TimepointUpdateSDDs,
    .FreeTranMemory = TRAN2_FreeTranMemorySDDs,
};

int PWL_LoadSDDs(ModelKnot *first) { return DC_LoadSDDs(first, 1); }

int SDDsOpPoint(ModelKnot *first)
{
    double *x = device_dc_solution();
    if (!x)
        return 0;
    int failed = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SddInstance *sdd = record_of<SddInstance>(instance);
        if (failed || !sdd->enable || !sdd->bound)
            return;
        LoadStateVariablesDC(instance, sdd, x);
        failed = !EvaluateSDDatDC(instance, sdd, 0x2);
    });
    return failed;
}

int AC_LoadSDDs(ModelKnot *first)
{
    double omega = device_omega();
    for_each_instance(first, [&](InstKnot *instance) {
        SddInstance *sdd = record_of<SddInstance>(instance);
        if (!sdd->bound)
            return;
        for (SddPort &port : sdd->ports) {
            if (port.kind > 0) {
                add_real(port.p_branch, 1);
                add_real(port.n_branch, -1);
            }
            if (!sdd->enable)
                continue;
            for (SddEquation &equation : port.equations) {
                for (SddDerivative &d : equation.derivatives) {
                    std::complex<double> value =
                        equation.h == 0   ? std::complex<double>(d.value, 0)
                        : equation.h == 1 ? std::complex<double>(0, omega * d.value)
                        : equation.weight ? d.value * equation.weight->value
                                          : 0.0;
                    stamp_control(*d.control, value);
                }
            }
        }
    });
    return 0;
}

// The small-signal value of a control from the AC solution: the port
// voltage for _v<k>, the branch current for _i<k> and _c<j>.
std::complex<double> small_signal_value(const InstKnot *instance, const SddInstance *sdd, const SddStateVar &c)
{
    const ComplexPair *x = gCircuit->AC_Solution;
    auto at = [&](int k) { return k > 0 ? std::complex<double>(x[k].re, x[k].im) : 0.0; };
    if (!c.remote && c.id > 0)
        return at(port_node(instance, c.id - 1, 0)) - at(port_node(instance, c.id - 1, 1));
    int row = c.remote ? sdd->control_rows[(size_t)c.id - 1] : sdd->ports[(size_t)(-c.id) - 1].kind;
    return at(row);
}

// Adds -v x_c to port j's equation of the small-signal sensitivity
// right-hand side: the change v of the stamp of control c times its value.
void Load_AC_SDD_Sensitivities(InstKnot *instance, SddInstance *sdd, int j, const SddStateVar &control,
                               std::complex<double> v)
{
    ComplexPair *rhs = device_ac_rhs();
    std::complex<double> term = v * small_signal_value(instance, sdd, control);
    auto add = [&](int row, std::complex<double> value) {
        if (row > 0) {
            rhs[row].re += value.real();
            rhs[row].im += value.imag();
        }
    };
    int b = sdd->ports[(size_t)j].kind;
    if (b > 0) {
        add(b, -term);
    } else {
        add(port_node(instance, j, 0), -term);
        add(port_node(instance, j, 1), term);
    }
}

// The operating-point change of a state variable: dV_DC/dx from the
// circuit's SensitivityVector, across a port for a voltage.
double state_sensitivity(const InstKnot *instance, const SddInstance *sdd, sym_entry *leaf, bool *is_voltage)
{
    const double *s = gCircuit->SensitivityVector;
    auto at = [&](int k) { return k > 0 ? s[k] : 0.0; };
    *is_voltage = false;
    for (int k = 0; k < sdd->n_ports; ++k) {
        if (leaf == VSym_Ptr[(size_t)k]) {
            *is_voltage = true;
            return at(port_node(instance, k, 0)) - at(port_node(instance, k, 1));
        }
        if (leaf == ISym_Ptr[(size_t)k] && sdd->ports[(size_t)k].kind > 0)
            return at(sdd->ports[(size_t)k].kind);
    }
    for (int j = 0; j < sdd->n_controls; ++j)
        if (leaf == CSym_Ptr[(size_t)j])
            return at(sdd->control_rows[(size_t)j]);
    return 0.0;
}

// d(df/dx_c)/dx_m: the symbolic second derivative; by differences when the
// engine cannot form it.
bool second_derivative(const SddDerivative &d, sym_entry *leaf, bool is_voltage, double *out)
{
    sym_entry *with_respect_to[2] = {leaf, nullptr};
    sym_entry *second = sym_derivative(d.expression, with_respect_to);
    if (second && gsym_status == 0)
        return evaluate_real(second, out);
    gsym_status = 0;
    return finite_diff(out, d.expression, leaf, is_voltage ? gCircuit->V_AbsTol : gCircuit->I_AbsTol);
}

// The shift of the small-signal stamps with the operating point: for each
// derivative df/dx_c, sum over the state variables x_m it reads of
// d2f/dx_c dx_m times dx_m/dx, weighted as in the small-signal load.
int SDD_dI_dOpPoint(InstKnot *instance, int)
{
    SddInstance *sdd = record_of<SddInstance>(instance);
    CircuitData *c = gCircuit;
    if (!sdd || !sdd->enable || !sdd->bound || !c || !c->SensitivityVector || !c->AC_Solution)
        return 0;
    if (sdd->use_finite_diff) {
        PrintErrorMessages(4, nullptr,
                           "    Component `%s' is using finite differences to calculate\n    derivatives, and SDD "
                           "finite differences cannot be used in an\n    optimization or sensitivity analyses.\n",
                           instance_path(instance));
        return 4;
    }
    LoadStateVariablesDC(instance, sdd, c->Solution);
    double omega = device_omega();
    for (int j = 0; j < sdd->n_ports; ++j) {
        for (SddEquation &equation : sdd->ports[(size_t)j].equations) {
            std::complex<double> w = equation.h == 0   ? std::complex<double>(1, 0)
                                     : equation.h == 1 ? std::complex<double>(0, omega)
                                     : equation.weight ? equation.weight->value
                                                       : 0.0;
            if (w == 0.0)
                continue;
            for (SddDerivative &d : equation.derivatives) {
                if (!d.expression)
                    continue;
                sym_reference *leaves = sym_get_leaf_variables(d.expression, nullptr);
                double sum = 0;
                bool ok = gsym_status == 0;
                for (sym_reference *leaf = leaves; leaf && ok; leaf = leaf->next) {
                    bool is_voltage = false;
                    double shift = state_sensitivity(instance, sdd, leaf->entry, &is_voltage);
                    if (shift == 0)
                        continue;
                    double second = 0;
                    ok = second_derivative(d, leaf->entry, is_voltage, &second);
                    sum += second * shift;
                }
                sym_free_reference_list(leaves);
                if (!ok) {
                    report_evaluation_failure(instance, d.expression);
                    return 4;
                }
                if (sum != 0)
                    Load_AC_SDD_Sensitivities(instance, sdd, j, *d.control, w * sum);
            }
        }
    }
    return 0;
}

// ---- Harmonic balance --------------------------------------------------------------------

// The state variables at time sample t of the node and branch waveforms.
void LoadStateVariablesWaveform(InstKnot *instance, SddInstance *sdd, int t)
{
    for (int k = 0; k < sdd->n_ports; ++k) {
        int p = port_node(instance, k, 0), n = port_node(instance, k, 1);
        set_state(VSym_Ptr[(size_t)k], spectral_waveform(p)[t] - spectral_waveform(n)[t]);
        int b = sdd->ports[(size_t)k].kind;
        if (b > 0)
            set_state(ISym_Ptr[(size_t)k], spectral_waveform(b)[t]);
    }
    for (int j = 0; j < sdd->n_controls; ++j)
        if (sdd->control_rows[(size_t)j] > 0)
            set_state(CSym_Ptr[(size_t)j], spectral_waveform(sdd->control_rows[(size_t)j])[t]);
}

// One waveform per equation and per non-constant derivative (with
// derivatives), in equation order; the functions' weightings must be
// representable: H weightings at harmonic frequencies are not built yet.
bool EvaluateSDD_Wave(InstKnot *instance, SddInstance *sdd, bool derivatives, int size, size_t length)
{
    size_t count = 0;
    for (SddPort &port : sdd->ports)
        for (SddEquation &equation : port.equations)
            count += 1 + (derivatives ? equation.derivatives.size() : 0);
    if (SpectralWaves.size() < count * length) {
        try {
            SpectralWaves.resize(count * length);
        } catch (const std::bad_alloc &) {
            PrintErrorMessages(kLevelMemory, instance_path(instance), nullptr);
            return false;
        }
    }
    for (int t = 0; t < size; ++t) {
        LoadStateVariablesWaveform(instance, sdd, t);
        size_t wave = 0;
        for (SddPort &port : sdd->ports)
            for (SddEquation &equation : port.equations) {
                double f;
                if (!evaluate_equation(equation, &f)) {
                    report_evaluation_failure(instance, equation.expression);
                    return false;
                }
                SpectralWaves[wave++ * length + (size_t)t] = f;
                if (!derivatives)
                    continue;
                // A constant derivative keeps its value of the first sample.
                bool all_constant = t > 0;
                for (const SddDerivative &d : equation.derivatives)
                    all_constant = all_constant && d.constant;
                if (!all_constant && !CalculateDerivatives(instance, equation, 1))
                    return false;
                for (const SddDerivative &d : equation.derivatives)
                    SpectralWaves[wave++ * length + (size_t)t] = d.value;
            }
    }
    return true;
}

// A derivative stamped by its control's kind, resistive (h = 0) or as the
// derivative of a charge (h = 1): from its waveform, or as one value when it
// is constant.
int stamp_spectral_control(SddStateVar &c, const SddDerivative &d, double *wave, int capacitive, int full,
                           const SpectralVector *weight)
{
    SparseElement *pair[2] = {c.first, c.second};
    if (d.constant) {
        switch (c.stamp_kind) {
        case 1: spbLoadRealQuartet_W(&c.quartet, d.value, weight, capacitive); break;
        case 2:
        case 3:
            spbLoadReal_W(c.first, d.value, weight, 0, capacitive);
            spbLoadReal_W(c.second, d.value, weight, 1, capacitive);
            break;
        case 4: spbLoadReal_W(c.first, d.value, weight, 0, capacitive); break;
        }
        return 0;
    }
    // The weight multiplies the device's current, so it scales the rows of
    // the conversion matrix (a charge carries no weight).
    const int pre = weight && !capacitive ? 1 : 0;
    switch (c.stamp_kind) {
    case 1: return spbLoadNonlinearQuartet(&c.quartet, wave, full, pre, weight, capacitive);
    case 2:
    case 3: return spbLoadNonlinearDuet(pair, wave, full, pre, weight, capacitive);
    case 4: return spbLoadNonlinearBlock(c.first, wave, full, pre, weight, capacitive);
    }
    return 0;
}

// The weights' values at `hz`, as the netlist re-evaluates them with freq.
int weight_values(void *device, double hz, std::complex<double> *matrix)
{
    SddInstance *sdd = static_cast<SddInstance *>(device);
    netdev::set_frequency_variable(hz);
    const int n = (int)sdd->weights.size();
    for (const SddWeight &w : sdd->weights)
        matrix[(size_t)(w.index * n + w.index)] = w.value;
    return 0;
}

// The weight spectra of the present frequency list (the large-signal one,
// or the sidebands while the mixer loads); 0 or a failure level.
int refresh_weight_spectra(SddInstance *sdd)
{
    if (sdd->weights.empty())
        return 0;
    int index = 0;
    for (SddWeight &w : sdd->weights)
        w.index = index++;
    SpectralResponse &table = gCircuit->SmallSignalMode ? sdd->weight_sidebands : sdd->weight_spectra;
    if (response_is_current(table, index))
        return 0;
    const double frequency = netdev::frequency_variable();
    int status = HBModelSyn(weight_values, sdd, index, 0, &table);
    netdev::set_frequency_variable(frequency);
    return status;
}

// The weight of an equation over the present list: H[h] for h >= 2, none
// otherwise.
const SpectralVector *equation_weight(const SddInstance *sdd, const SddEquation &equation)
{
    if (equation.h < 2 || !equation.weight)
        return nullptr;
    const SpectralResponse &table = gCircuit->SmallSignalMode ? sdd->weight_sidebands : sdd->weight_spectra;
    return table.element(equation.weight->index, equation.weight->index);
}

// The elements a non-constant derivative stamps couple every harmonic to
// every other: their blocks are made full.
int SpectralSetUpSDDs(ModelKnot *first)
{
    int status = 0;
    for_each_bound_sdd(first, [&](InstKnot *, SddInstance *sdd) {
        for (SddPort &port : sdd->ports)
            for (SddEquation &equation : port.equations)
                for (SddDerivative &d : equation.derivatives) {
                    SddStateVar &c = *d.control;
                    if (d.constant || status >= 4)
                        continue;
                    if (c.stamp_kind == 1)
                        status = spbMakeQuartetBlocksFull(gCircuit->Matrix, &c.quartet);
                    for (SparseElement *e : {c.first, c.second})
                        if (c.stamp_kind != 1 && e && status < 4)
                            status = spbMakeBlockFull(gCircuit->Matrix, e);
                }
        return status >= 4;
    });
    return status >= 4 ? status : 0;
}

// Harmonic balance: each function sampled over the period, its spectrum into
// its branch row or from p to n (times j w for h = 1), and each derivative's
// conversion matrix by its control's stamp kind.
int SpectralLoadSDDs(ModelKnot *first, int load, int full)
{
    const int size = gCircuit->NumTimePoints;
    const size_t length = (size_t)size + 2 > 2 * (size_t)gCircuit->NumFreqs + 2 ? (size_t)size + 2
                                                                             : 2 * (size_t)gCircuit->NumFreqs + 2;
    return for_each_bound_sdd(first, [&](InstKnot *instance, SddInstance *sdd) {
        for (SddPort &port : sdd->ports)
            if (port.kind > 0 && load) {
                spbLoadReal(1.0, port.p_branch);
                spbLoadReal(-1.0, port.n_branch);
            }
        for (int k = 0; k < sdd->n_ports; ++k) {
            int b = sdd->ports[(size_t)k].kind;
            if (b > 0)
                spbLoadOnesRHS(port_node(instance, k, 0), port_node(instance, k, 1), b);
        }
        if (!sdd->enable)
            return false;
        if (refresh_weight_spectra(sdd) != 0 || (gCircuit && gCircuit->ErrorLevel >= 4))
            return true;
        if (!EvaluateSDD_Wave(instance, sdd, load != 0, size, length))
            return true;
        size_t wave = 0;
        for (int k = 0; k < sdd->n_ports; ++k) {
            SddPort &port = sdd->ports[(size_t)k];
            int p = port_node(instance, k, 0), n = port_node(instance, k, 1), b = port.kind;
            for (SddEquation &equation : port.equations) {
                double *f = SpectralWaves.data() + wave++ * length;
                const int charge = equation.h == 1;
                // Equations of h >= 2 are weighted by H[h] at each frequency.
                const SpectralVector *weight = equation_weight(sdd, equation);

                TransformToFreq(f);
                if (b > 0)
                    spbLoadRHS_W(reinterpret_cast<SpectralVector *>(f), b, 0, weight, charge);
                else
                    spbLoadRHS_W(reinterpret_cast<SpectralVector *>(f), p, n, weight, charge);
                if (!load)
                    continue;
                for (SddDerivative &d : equation.derivatives) {
                    double *g = SpectralWaves.data() + wave++ * length;
                    if (stamp_spectral_control(*d.control, d, g, charge, full, weight) != 0)
                        return true;
                }
            }
        }
        return false;
    });
}

// The sideband system of a pumped SDD: each derivative sampled over the
// large-signal period and stamped by its control's kind through the
// sideband conversion matrices (a constant one as one value at every
// sideband), the current of an equation of h = 1 being the derivative of a
// charge and that of h >= 2 weighted by H[h] at each sideband's own
// frequency; the branch rows' +-1 entries as in the large-signal load. The
// weight multiplies the device's current, so it scales the rows.
int SSSpectralLoadSDDs(ModelKnot *first)
{
    const int size = gCircuit->NumTimePoints;
    const size_t length = std::max((size_t)size + 2, 2 * (size_t)gCircuit->NumFreqs + 2);
    return for_each_bound_sdd(first, [&](InstKnot *instance, SddInstance *sdd) {
        for (SddPort &port : sdd->ports)
            if (port.kind > 0) {
                spbLoadReal(1.0, port.p_branch);
                spbLoadReal(-1.0, port.n_branch);
            }
        if (!sdd->enable)
            return false;
        if (refresh_weight_spectra(sdd) != 0 || gCircuit->ErrorLevel >= 4)
            return true;
        if (!EvaluateSDD_Wave(instance, sdd, true, size, length))
            return true;
        size_t wave = 0;
        for (SddPort &port : sdd->ports)
            for (SddEquation &equation : port.equations) {
                ++wave; // the function itself: the sideband system takes no residual
                const int charge = equation.h == 1;
                const SpectralVector *weight = equation_weight(sdd, equation);
                for (SddDerivative &d : equation.derivatives) {
                    double *g = SpectralWaves.data() + wave++ * length;
                    SddStateVar &c = *d.control;
                    if (d.constant) {
                        stamp_spectral_control(c, d, g, charge, 1, weight);
                        continue;
                    }
                    SparseElement *pair[2] = {c.first, c.second};
                    int status = 0;
                    switch (c.stamp_kind) {
                    case 1: status = spbSSLoadNonlinearQuartet(&c.quartet, g, 1, weight, charge); break;
                    case 2:
                    case 3: status = spbSSLoadNonlinearDuet(pair, g, 1, weight, charge); break;
                    case 4: status = spbSSLoadNonlinearBlock(c.first, g, 1, weight, charge); break;
                    }
                    if (status != 0)
                        return true;
                }
            }
        return false;
    });
}

// The SDD converts no frequency: its terminals share one, its branch rows
// one, and the two are linked.
void SDD_FreqMap(InstKnot *instance, FreqPlan *plan)
{
    const SddInstance *sdd = record_of<SddInstance>(instance);
    if (!sdd)
        return;
    std::vector<int> terminals, rows;
    for (int k = 0; k < sdd->n_ports; ++k) {
        terminals.push_back(port_node(instance, k, 0));
        terminals.push_back(port_node(instance, k, 1));
        int row = sdd->ports[(size_t)k].kind;
        rows.push_back(row > 0 ? row : 0);
    }
    map_linked_groups(plan, {terminals, rows});
}

RFS SDD_RFS = {SDD_FreqMap};

CktDevDescriptor SDD_CktDevDescriptor = {
    .PreSetUp = PreSetUpSDDs,
    .SpectralSetUp = SpectralSetUpSDDs,
    .OpPoint = SDDsOpPoint,
    .DC_Load = DC_LoadSDDs,
    .PWL_Load = PWL_LoadSDDs,
    .AC_Load = AC_LoadSDDs,
    .SpectralLoad = SpectralLoadSDDs,
    .SSSpectralLoad = SSSpectralLoadSDDs,
    .dI_dOpPoint = SDD_dI_dOpPoint,
    .TransientTable = &SDDTranDevDescriptor,
    .FreqPlanTable = &SDD_RFS,
};

} // namespace

namespace devices {

// di_dv, di_di, df_dv and df_di [port, h, control port] at the operating point.
int QuerySDD(InstKnot *instance, int what, int id, int, const int *indices, int index_count,
             ip_pvalue *value)
{
    SddInstance *sdd = record_of<SddInstance>(instance);
    if (what != kQueryParamValue || id < 1 || id > 4)
        return kRefused;
    int port = index_count >= 1 ? indices[0] : 1;
    int h = index_count >= 2 ? indices[1] : 0;
    int control = index_count >= 3 ? indices[2] : 1;
    if (port < 1 || port > sdd->n_ports || control < 1 || control > sdd->n_ports)
        return kRefused;
    if (gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution()) {
        LoadStateVariablesDC(instance, sdd, device_dc_solution());
        if (!EvaluateSDDatDC(instance, sdd, 0x2))
            return kRefused;
    }
    double sum = 0;
    bool matched = false;
    for (SddEquation &equation : sdd->ports[(size_t)port - 1].equations) {
        if (equation.h != h)
            continue;
        for (SddDerivative &d : equation.derivatives)
            if (d.control->stamp_kind == id && std::abs(d.control->id) == control) {
                sum += d.value;
                matched = true;
            }
    }
    if (!matched)
        return kRefused;
    set_real_value(value, sum);
    return 0;
}

int ModifySDD_Param(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value)
{
    SddInstance *sdd = record_of<SddInstance>(instance);
    std::complex<double> z;
    // A weighting written as a rational function of freq: the transient
    // kernel of its response, by its place in the weight list.
    if (id == 30 && index_count == 1 && value && value->ndims == 0 && sym_is_rat(value)) {
        int k = 0;
        for (const SddWeight &w : sdd->weights) {
            if (w.h == indices[0])
                return StoreIndexRat(static_cast<Rat *>(value->value.p), k) ? kRefused : 0;
            ++k;
        }
        return kRefused;
    }
    if (!read_complex(value, &z))
        return kRefused;
    CircuitData *c = gCircuit;
    switch (id) {
    case 10:
    case 20:
    case 80:
    case 90:
        if (c && (id == 10 || id == 20))
            c->DC_SolutionValid = 0;
        if (c && c->AlteringFrequency) {
            PrintErrorMessages(kLevelError, nullptr, "    Improper frequency dependence in SDD `%s' parameters.\n",
                               instance_path(instance));
            return kRefused;
        }
        break;
    case 30: {
        SddWeight *weight = nullptr;
        for (SddWeight &w : sdd->weights)
            if (index_count == 1 && w.h == indices[0])
                weight = &w;
        if (!weight)
            return kRefused;
        weight->value = z;
        // Outside the walk over freq the weight spectra and DC values are stale.
        if (!c || !c->AlteringFrequency)
            sdd->dc_weights_current = false;
        if (c && !c->AlteringFrequency) {
            c->DC_SolutionValid = 0;
            sdd->weight_spectra = SpectralResponse{};
            sdd->weight_sidebands = SpectralResponse{};
        }
        break;
    }
    case 70:
        sdd->enable = z != 0.0;
        break;
    default:
        if (!is_convolution_control(id) || value->type == SYM_COMPLEX)
            return kRefused;
        ModifyConvControl(&sdd->convolution, z.real(), shared_convolution_id(id));
    }
    if (c)
        c->HB_SolutionValid = 0;
    return 0;
}

} // namespace devices

DeviceDescriptor gSDD_Descriptor = {
    .name = "SDD",
    .description = "Symbolically Defined Device",
    .instanceParamCount = 20,
    .instanceParams = SDD_InstParams,
    .terminalCount = -2,
    .terminalNames = SDD_TerminalNames,
    .classWord = kClassNonlinear,
    .CreateInstance = CreateSDD_Instance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<SddInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpSDDs,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &SDD_CktDevDescriptor,
};

void reinit_sdd()
{
    gNumberOfSDDs = 0;
    SpectralWaves = {};
    VSym_Ptr.clear();
    ISym_Ptr.clear();
    CSym_Ptr.clear();
}

namespace {
// The elements of its controlling currents.
const char *controlling_element(const InstKnot *instance, int k)
{
    const SddInstance *sdd = static_cast<const SddInstance *>(instance->instance_data);
    return k < (int)sdd->control_names.size() ? sdd->control_names[(size_t)k].c_str() : nullptr;
}
} // namespace

const devices::KindRegistration devices::kSDDKind = {
    .name = "SDD",
    .descriptor = &gSDD_Descriptor,
    .query = QuerySDD,
    .modify = ModifySDD_Param,
    .referred = controlling_element,
};
