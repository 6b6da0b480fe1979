// Linear models (USER_MODEL records) as device kinds. A model gives its Y or
// S matrix at an angular frequency. A Y-form instance stamps the admittance
// between its terminals and ground; an S-form instance takes one branch
// unknown per terminal (its port current) and stamps the power-wave port
// equations
//   V(j) - conj(Z0(j)) I(j) = sum over i of sqrt(Re Z0(j) / Re Z0(i)) S(j, i) (V(i) + Z0(i) I(i)).
// DC is the evaluation at 1 rad/s of a Y model with the DC repair (converted
// to S at 50 ohm for an S-form instance), or an S model's own DC answer.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ardent_objects/model_services.h"
#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/distributed/envelope_lines.h"
#include "devices/env_noise.h"
#include "devices/fm_noise.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "devices/symbolic/env_select.h"
#include "devices/usermod/convolution_transient.h"
#include "devices/usermod/dc_repair.h"
#include "devices/usermod/substrate_link.h"
#include "devices/usermod/tran_lines.h"
#include "devices/usermod/user_devices.h"
#include "devices/usermod/usermod.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "tran/arbconv.h"
#include "tran/tran.h"
#include "utils/param_words.h"
#include "sym/sym.h"
#include "utils/utils.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;
constexpr unsigned kAcceptedRecord = 0x80000000u;
constexpr double kBoltzmann = 1.380658e-23;
constexpr double kDcNudge = 8.9e-12;
constexpr const char *kDefaultDescription = "User-defined model";

struct LinearKind : usermod::KindBlocks {
    USER_MODEL *model = nullptr;
    TranDescriptor tran{};
    std::unique_ptr<USER_MODEL> upgraded; // the version-2 copy of a version-1 record
};

std::vector<std::unique_ptr<LinearKind>> &linear_kinds()
{
    static std::vector<std::unique_ptr<LinearKind>> kinds;
    return kinds;
}

const LinearKind *linear_kind_of(const DeviceDescriptor *descriptor)
{
    return usermod::find_kind(linear_kinds(), descriptor);
}

enum Form { kUnset = 0, kSForm = 1, kYForm = 2 };

struct LinearInstance {
    const LinearKind *kind = nullptr;
    InstKnot *knot = nullptr;
    std::string name;
    std::vector<UserParamValue> values;
    void *saved = nullptr;
    int n = 0;
    int form = kUnset;
    int temperature_index = -1;
    unsigned state = 0x3; // 0x1: parameters changed since the last evaluation
    bool follows_frequency = false; // parameters written in freq (a coupling device: any member's)
    std::vector<int> branches;              // S form: the port currents' rows
    bool branches_bound = false;            // the rows above are the circuit's (named), not reserved counts
    std::vector<ElementTemplate> templates; // Y: n x n; S: 2 n^2 + n
    std::vector<double> matrix;             // n (n + 1) complex: the matrix, then Z0
    void *substrate = nullptr;              // the resolved substrate reference, or null
    SpectralResponse spectral;              // the admittance over the harmonic-balance frequencies
    SpectralResponse sidebands;             // the same over the small-signal mixer's sidebands
    bool disabled = false;                  // a member of a coupling device, loaded by it
    std::vector<LinearInstance *> members;  // a coupling device's members, in list order
    std::vector<const InstKnot *> member_knots;
    // A coupling device stands on its members' terminals: the knot's own
    // terminal list, put back when the instance goes.
    std::vector<int> coupled_nodes;
    int *own_nodes = nullptr;
    int own_node_count = 0;
    ConvControlParms *convolution = nullptr;
    // Transient: the time-domain form the model filled (kept with the
    // instance across runs), and the run's convolution or line records.
    ArbConv *time_domain = nullptr;
    std::unique_ptr<usermod::ConvolutionTransient> transient;
    TransientLineSet *line = nullptr;
    std::vector<int> line_equations; // the terminal nodes, then the branches
    std::vector<ElementTemplate> line_templates; // the templates in the line set's port order
    bool response_failed = false;    // a response the synthesis asked for could not be computed
    // Envelope analysis of a line kind: per harmonic the line record from
    // its line form, for the run it was built in (`env_carrier` when the
    // kind keeps its response at each carrier that run instead), the ports'
    // nodes in the line set's port order (in S form followed by their
    // branches) and their matrix elements; in S form also each port's unit
    // entry (node, branch).
    unsigned env_run = 0;
    bool env_carrier = false;
    std::vector<distributed::EnvLineRecord> env_lines;
    std::vector<EnvLineY *> env_table;
    std::vector<EnvLineS *> env_waves;
    std::vector<int> env_nodes, env_references; // a port's second node; empty when all are ground
    std::vector<SparseElement *> env_elements, env_units;
    // An S-form instance synthesised in an lbtran run: its waves are referred
    // to the resistances of its reference impedances at DC, which the
    // response at each frequency is compared with (the warning once a run).
    std::vector<double> lbtran_resistances;
    bool reference_warned = false;
    // A model with its own transient load: the first of the run's charge
    // states it integrates in (the charge of pin k at own_state_base + k),
    // the currents and charges of the present load, and the data the model
    // keeps across loads.
    int own_state_base = -1;
    std::vector<double> own_current, own_charge, own_dependent;
    Tran2Data *own_tran = nullptr;
    const char *own_bad_stamp = nullptr; // the first stamp refused in the present load
    // While a transient is queued the load has unknowns of its own: the
    // internal nodes' ordinals and the branches' counts reserved at
    // pre-set-up; at set-up every unknown of the load as a circuit row
    // (terminals, internal nodes, branches) with the N x N elements its
    // stamps take. The other analyses hold the internal nodes and branches
    // at 0 through their diagonals.
    std::vector<int> own_internal, own_branch_counts;
    bool own_reserved = false;
    std::vector<int> own_equations, own_held_rows;
    std::vector<ElementTemplate> own_templates, own_held_diagonals;

    ~LinearInstance();
};

const USER_MODEL *model_of(const LinearInstance *u) { return u->kind->model; }
int own_count(const USER_MODEL *m) { return m->parameter_count; }
int type_code(const ModelParamDef &d) { return d.type & 0xff; }

void free_array(UserParamArray *array)
{
    if (!array)
        return;
    if (array->type == USER_STRING_ARRAY)
        for (int k = 0; k < array->size; ++k)
            qcl_free(static_cast<char **>(array->values)[k]);
    std::free(array->values);
    std::free(array->given);
    std::free(array);
}

void clear_slot(UserParamValue *slot, const ModelParamDef &d)
{
    if (slot->type == USER_STRING && slot->value.text && slot->value.text != d.default_string)
        qcl_free(slot->value.text);
    if (slot->type >= USER_REAL_ARRAY && slot->type <= USER_STRING_ARRAY)
        free_array(slot->value.array);
    slot->type = USER_NOT_SET;
    slot->value.array = nullptr;
}

LinearInstance::~LinearInstance()
{
    const USER_MODEL *m = kind->model;
    for (int i = 0; i < own_count(m) && i < static_cast<int>(values.size()); ++i)
        clear_slot(&values[i], m->params[i]);
    FreeConvControlParms(&convolution);
    FreeArbConv(&time_domain);
    FreeTLS(line);
}

LinearInstance *instance_record(InstKnot *knot) { return record_of<LinearInstance>(knot); }

// ---- Parameter values ---------------------------------------------------------------

size_t element_size(int type)
{
    return type == USER_COMPLEX_ARRAY ? 2 * sizeof(double) : type == USER_REAL_ARRAY ? sizeof(double) : sizeof(char *);
}

// A new array of `length` elements, each the definition's default.
UserParamArray *new_array(int type, int length, const ModelParamDef &d)
{
    UserParamArray *array = static_cast<UserParamArray *>(std::calloc(1, sizeof(UserParamArray)));
    if (!array)
        return nullptr;
    array->type = type;
    array->count = array->size = length;
    array->values = std::calloc(static_cast<size_t>(std::max(length, 1)), element_size(type));
    array->given = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(std::max(length, 1)), 1));
    if (!array->values || !array->given) {
        free_array(array);
        return nullptr;
    }
    for (int k = 0; k < length; ++k) {
        if (type == USER_REAL_ARRAY)
            static_cast<double *>(array->values)[k] = d.default_value;
        else if (type == USER_COMPLEX_ARRAY) {
            static_cast<double *>(array->values)[2 * k] = d.default_value;
            static_cast<double *>(array->values)[2 * k + 1] = d.default_imag;
        }
    }
    return array;
}

bool scalar(const ip_pvalue *v) { return v && v->ndims == 0; }
bool numeric_scalar(const ip_pvalue *v)
{
    return scalar(v) && (v->type == SYM_INTEGER || v->type == SYM_REAL || v->type == SYM_COMPLEX);
}

// An integral value within the range of a 32-bit integer; null or the text.
const char *integer_value(const ip_pvalue *v, int *out)
{
    double x;
    if (!scalar(v) || !read_real(v, &x) || x != std::floor(x) || std::fabs(x) > 2147483647.0)
        return "Expected an integer for parameter `%s'.\n";
    *out = static_cast<int>(x);
    return nullptr;
}

// The one index of an item into an array of `count` elements (from 0).
const char *array_index(const DeviceParamView &p, int count, int *index)
{
    if (p.index_count == 0)
        return "Expected an index on parameter `%s'.\n";
    if (p.index_count != 1)
        return "Expected only a single index for `%s'.\n";
    if (p.indices[0] < 1)
        return "Index of `%s' should be positive.\n";
    if (p.indices[0] > count)
        return "Index too large for parameter `%s'.\n";
    *index = p.indices[0] - 1;
    return nullptr;
}

// A whole numeric array into an array slot.
const char *store_whole_array(UserParamValue *slot, int type, const ip_pvalue *v)
{
    if (!v || v->ndims == 0 || (v->type != SYM_INTEGER && v->type != SYM_REAL && v->type != SYM_COMPLEX))
        return "Expected a numeric array for parameter `%s'.\n";
    if (v->ndims != 1)
        return "Expected a one-dimensional array for parameter `%s'.\n";
    if (type == USER_REAL_ARRAY && v->type == SYM_COMPLEX)
        return "Expected a real array for parameter `%s'.\n";
    if (type == USER_COMPLEX_ARRAY && v->type != SYM_COMPLEX)
        return "Expected a complex array for parameter `%s'.\n";
    const long length = v->dims ? v->dims[0] : 0;
    if (length <= 0)
        return "Expected a non-empty array for parameter `%s'\n";
    if (length > 0x7fffffffL)
        return "Expected a one-dimensional array for parameter `%s'.\n";
    UserParamArray *array = slot->type == type ? slot->value.array : nullptr;
    if (!array || array->size < length) {
        ModelParamDef none{};
        UserParamArray *grown = new_array(type, static_cast<int>(length), none);
        if (!grown) {
            raise_memory_error();
            return "Out of memory";
        }
        free_array(slot->type == type ? slot->value.array : nullptr);
        array = grown;
        slot->type = static_cast<unsigned char>(type);
        slot->value.array = array;
    }
    for (long k = 0; k < length; ++k) {
        cplx z;
        if (v->type == SYM_COMPLEX)
            z = {static_cast<const double *>(v->value.array)[2 * k], static_cast<const double *>(v->value.array)[2 * k + 1]};
        else if (v->type == SYM_REAL)
            z = static_cast<const double *>(v->value.array)[k];
        else
            z = static_cast<double>(static_cast<const int *>(v->value.array)[k]);
        if (type == USER_REAL_ARRAY)
            static_cast<double *>(array->values)[k] = z.real();
        else {
            static_cast<double *>(array->values)[2 * k] = z.real();
            static_cast<double *>(array->values)[2 * k + 1] = z.imag();
        }
        array->given[k] = 1;
    }
    array->count = static_cast<int>(length);
    return nullptr;
}

// A number into an array slot: one element by its index, or without an index
// (with the fill bit) every element not given one by one.
const char *store_array_number(UserParamValue *slot, const ModelParamDef &d, const DeviceParamView &p)
{
    const int type = type_code(d);
    if (!numeric_scalar(p.value))
        return "Expected a number or numeric array for parameter `%s'.\n";
    UserParamArray *array = slot->value.array;
    if (slot->type != type || !array)
        return "Expected a numeric array for parameter `%s'.\n";
    cplx z;
    read_complex(p.value, &z);
    auto put = [&](int k) {
        if (type == USER_REAL_ARRAY)
            static_cast<double *>(array->values)[k] = z.real();
        else {
            static_cast<double *>(array->values)[2 * k] = z.real();
            static_cast<double *>(array->values)[2 * k + 1] = z.imag();
        }
    };
    if (p.index_count == 0) {
        if (!d.sizing || (d.sizing->bits & 0xf) != 1)
            return "Expected an index on parameter `%s'.\n";
        for (int k = 0; k < array->count; ++k)
            if (!array->given[k])
                put(k);
        return nullptr;
    }
    int k;
    if (const char *message = array_index(p, array->count, &k))
        return message;
    put(k);
    array->given[k] = 1;
    return nullptr;
}

const char *store_array_string(UserParamValue *slot, const DeviceParamView &p)
{
    const char *text = read_string(p.value);
    if (!text)
        return "Expected a quoted string for parameter `%s'.\n";
    UserParamArray *array = slot->value.array;
    if (slot->type != USER_STRING_ARRAY || !array)
        return "Expected an index on parameter `%s'.\n";
    int k;
    if (const char *message = array_index(p, array->count, &k))
        return message;
    char *copy = StringSave(text);
    if (!copy) {
        raise_memory_error();
        return "Out of memory";
    }
    char **strings = static_cast<char **>(array->values);
    qcl_free(strings[k]);
    strings[k] = copy;
    array->given[k] = 1;
    return nullptr;
}

// Stores one given value into parameter i's slot; null or a message format
// with one %s for the parameter name.
const char *update_parameter(LinearInstance *u, int i, const DeviceParamView &p)
{
    const ModelParamDef &d = model_of(u)->params[i];
    UserParamValue *slot = &u->values[i];
    slot->given = 1;
    const ip_pvalue *v = p.value;
    switch (type_code(d)) {
    case USER_INTEGER: {
        int x;
        if (const char *message = integer_value(v, &x))
            return message;
        slot->type = USER_INTEGER;
        slot->value.integer = x;
        return nullptr;
    }
    case USER_REAL: {
        double x;
        if (!scalar(v) || !read_real(v, &x))
            return "Expected a real number for parameter `%s'.\n";
        slot->type = USER_REAL;
        slot->value.real = x;
        return nullptr;
    }
    case USER_COMPLEX: {
        cplx z;
        if (!scalar(v) || v->type != SYM_COMPLEX || !read_complex(v, &z))
            return "Expected a complex value for `%s'.\n";
        slot->type = USER_COMPLEX;
        slot->value.complex_value[0] = z.real();
        slot->value.complex_value[1] = z.imag();
        return nullptr;
    }
    case USER_STRING: {
        const char *text = read_string(v);
        if (!text)
            return "Expected a quoted string for parameter `%s'.\n";
        char *copy = StringSave(text);
        if (!copy) {
            raise_memory_error();
            return "Out of memory";
        }
        clear_slot(slot, d);
        slot->type = USER_STRING;
        slot->value.text = copy;
        return nullptr;
    }
    case USER_SUBSTRATE: {
        const char *text = read_string(v);
        void *reference = text ? getSubstrateInstKnot(text, u->knot) : nullptr;
        if (!reference)
            return "Expected a substrate model for parameter `%s'.\n";
        slot->type = USER_SUBSTRATE;
        slot->value.substrate = reference;
        u->substrate = reference;
        return nullptr;
    }
    case USER_REAL_ARRAY:
    case USER_COMPLEX_ARRAY:
        if ((d.type & USER_ARRAY_AT_CREATION) && !(v && v->ndims > 0))
            return store_array_number(slot, d, p);
        return store_whole_array(slot, type_code(d), v);
    case USER_STRING_ARRAY:
        return store_array_string(slot, p);
    default:
        return "Unknown type for parameter `%s'.\n";
    }
}

// The length of a sized array: fixed, or the given value of the length
// parameter (-1 when it is missing).
int array_length(const USER_MODEL *m, const ModelParamDef &d, std::span<const DeviceParamView> views,
                 const char **message)
{
    if (!d.sizing)
        return -1;
    if ((d.sizing->bits & 0xf0) == 16)
        return d.sizing->length;
    for (int j = 0; j < own_count(m); ++j)
        if (m->params[j].type & USER_ARRAY_LENGTH) {
            for (const DeviceParamView &p : views)
                if (p.id == j) {
                    int length;
                    double x;
                    if (!scalar(p.value) || !read_real(p.value, &x)) {
                        *message = "Expected a real number for parameter `%s'.\n";
                        return -1;
                    }
                    if ((*message = integer_value(p.value, &length)))
                        return -1;
                    return length;
                }
            return -1;
        }
    return -1;
}

// Defaults of every own parameter, arrays made at creation included.
const char *initialize_parameters(LinearInstance *u, std::span<const DeviceParamView> views, const char **name)
{
    const USER_MODEL *m = model_of(u);
    for (int i = 0; i < own_count(m); ++i) {
        const ModelParamDef &d = m->params[i];
        UserParamValue *slot = &u->values[i];
        slot->given = 0;
        *name = d.name;
        switch (type_code(d)) {
        case USER_INTEGER:
            slot->type = USER_INTEGER;
            slot->value.integer = static_cast<int>(d.default_value);
            break;
        case USER_REAL:
            slot->type = USER_REAL;
            slot->value.real = d.default_value;
            if (d.type & USER_TEMPERATURE)
                u->temperature_index = i;
            break;
        case USER_COMPLEX:
            slot->type = USER_COMPLEX;
            slot->value.complex_value[0] = d.default_value;
            slot->value.complex_value[1] = d.default_imag;
            break;
        case USER_STRING:
            slot->type = USER_STRING;
            slot->value.text = const_cast<char *>(d.default_string);
            break;
        case USER_REAL_ARRAY:
        case USER_COMPLEX_ARRAY:
        case USER_STRING_ARRAY: {
            if (type_code(d) != USER_STRING_ARRAY && !(d.type & USER_ARRAY_AT_CREATION)) {
                slot->type = USER_NOT_SET;
                break;
            }
            const char *message = nullptr;
            int length = array_length(m, d, views, &message);
            if (message)
                return message;
            if (length <= 0)
                return "Value of `%s' should be positive.\n";
            UserParamArray *array = new_array(type_code(d), length, d);
            if (!array) {
                raise_memory_error();
                return "Out of memory";
            }
            slot->type = static_cast<unsigned char>(type_code(d));
            slot->value.array = array;
            break;
        }
        default:
            slot->type = USER_NOT_SET;
            break;
        }
    }
    return nullptr;
}

int CreateLinearInstance(InstKnot *knot, int count, ip_param *params, char **error)
{
    const LinearKind *kind = linear_kind_of(knot->model ? knot->model->descriptor : nullptr);
    if (!kind)
        return kRefused;
    LinearInstance *u = new (std::nothrow) LinearInstance;
    if (!u) {
        raise_memory_error();
        return 0;
    }
    u->kind = kind;
    knot->instance_data = u;
    const USER_MODEL *m = kind->model;
    const int p = own_count(m);
    u->knot = knot;
    u->name = instance_path(knot);
    u->n = knot->node_count;
    u->values.assign(static_cast<size_t>(std::max(p, 1)), UserParamValue{});
    u->matrix.assign(2 * static_cast<size_t>(u->n) * (u->n + 1), 0.0);
    if ((m->flags & USER_CONVOLUTION_PARAMS) && CreateConvControlParms(&u->convolution)) {
        raise_memory_error();
        return 0;
    }
    ParamViews views(count, params);
    const char *name = "";
    if (const char *message = initialize_parameters(u, views, &name)) {
        set_error(error, message, name);
        return 0;
    }
    std::vector<char> given(static_cast<size_t>(std::max(p, 1)), 0);
    for (const DeviceParamView &view : views.views()) {
        if (view.id >= 0 && view.id < p) {
            const ModelParamDef &d = m->params[view.id];
            if (!(d.attributes & USER_SETTABLE)) {
                char *first = format_param_message("Parameter `%s' is not settable in model %%s.", d.name);
                set_error(error, first ? first : "", m->name);
                qcl_free(first);
                continue;
            }
            if (const char *message = update_parameter(u, view.id, view))
                set_error(error, message, view.name);
            else
                given[static_cast<size_t>(view.id)] = 1;
        } else if ((m->flags & USER_CONVOLUTION_PARAMS) && view.id >= p && view.id < p + usermod::kConvolutionParams) {
            if (const char *message = ParseConvControlParms(&u->convolution, 100 + view.id - p, view.value))
                set_error(error, message, view.name);
        } else if (gCircuit && gCircuit->GiveAllWarnings) {
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    Parameter `%s' for device `%s'\n        is not currently supported\n",
                               view.name ? view.name : "", u->name.c_str());
        }
    }
    if (!*error)
        for (int i = 0; i < p; ++i)
            if ((m->params[i].attributes & USER_REQUIRED) && !given[static_cast<size_t>(i)]) {
                char *first = format_param_message("Required parameter `%s' missing in model %%s.\n", m->params[i].name);
                set_error(error, first ? first : "", m->name);
                qcl_free(first);
                break;
            }
    return 0;
}

// ---- Evaluation ---------------------------------------------------------------------

struct EvalCall {
    LinearInstance *u;
    int mode;
};

// The instance whose evaluation entry runs (a coupling model asks for its
// members through it).
LinearInstance *gEvaluating = nullptr;

int call_eval(void *context, double w, double *out)
{
    EvalCall *call = static_cast<EvalCall *>(context);
    LinearInstance *u = call->u;
    const USER_MODEL *m = model_of(u);
    void *data = u->substrate ? substrate_link().substrate_data(u->substrate) : nullptr;
    LinearInstance *outer = gEvaluating;
    gEvaluating = u;
    const int result = m->eval(u->name.c_str(), call->mode, w, out, u->n, u->values.data(), data, &u->saved);
    gEvaluating = outer;
    return result;
}

struct QueryCall {
    LinearInstance *u;
    int id;
    UserQueryResult *result;
};

int call_query(void *context, double, double *)
{
    QueryCall *call = static_cast<QueryCall *>(context);
    LinearInstance *u = call->u;
    void *data = u->substrate ? substrate_link().substrate_data(u->substrate) : nullptr;
    return model_of(u)->query(call->id, u->n, u->values.data(), data, &u->saved, call->result);
}

int call_dispose(void *context, double, double *)
{
    LinearInstance *u = static_cast<EvalCall *>(context)->u;
    if (model_of(u)->dispose)
        model_of(u)->dispose(&u->saved);
    return 0;
}

usermod::CallSubject subject_of(const LinearInstance *u)
{
    return {model_of(u)->name ? model_of(u)->name : "", u->name.c_str(), (model_of(u)->flags & USER_INTERNAL) != 0};
}

// The model's answer at w >= 0 into out (its matrix into u->matrix unless
// given); the instance temperature follows the circuit's when it is not
// given.
int call_model(LinearInstance *u, int mode, double w, double *out = nullptr)
{
    if (u->temperature_index >= 0 && !u->values[u->temperature_index].given) {
        u->values[u->temperature_index].type = USER_REAL;
        u->values[u->temperature_index].value.real = circuit_temperature() - kCelsiusToKelvin;
    }
    EvalCall call{u, mode};
    int result = 0;
    if (usermod::guarded_model_call(call_eval, &call, w, out ? out : u->matrix.data(), "evaluating", subject_of(u),
                                    &result))
        return kRefused;
    return 0;
}

// A lossless line a whole number of half waves long has no admittance (its
// entries grow without bound there) while its wave matrix is finite: where
// the admittance at w > 0 leaves I + 50 Y singular, the S-parameters are the
// mean of the conversions at w (1 - kBesideResonance) and w (1 + kBesideResonance),
// which meets the limit at w to the second order of the offset. 0 with S in
// s, or kRefused when the model fails or either side is singular too.
constexpr double kBesideResonance = 1e-8;

int convert_beside(LinearInstance *u, int mode, double w, double *s)
{
    const size_t count = 2 * static_cast<size_t>(u->n) * u->n;
    std::vector<double> y(u->matrix.size()), side(count);
    std::fill(s, s + count, 0.0);
    for (double offset : {-kBesideResonance, kBesideResonance}) {
        if (call_model(u, mode, w * (1.0 + offset), y.data()) || um_convert_y_to_s_50(u->n, y.data(), side.data()))
            return kRefused;
        for (size_t k = 0; k < count; ++k)
            s[k] += 0.5 * side[k];
    }
    return 0;
}

// The instance's matrix at angular frequency w in its form: a negative w
// gives the conjugate at |w|; w = 0 evaluates a Y model at 1 rad/s and
// repairs it. An S-form instance of a Y model converts at 50 ohm; at DC an S
// entry of exactly +-1 is nudged toward 0 and the imaginary parts dropped.
int evaluate(LinearInstance *u, double w)
{
    const USER_MODEL *m = model_of(u);
    const int n = u->n;
    const bool s_form = u->form == kSForm;
    const int mode = ((u->state & 0x1) ? USER_MODE_CHANGED : 0) | (s_form ? USER_MODE_S : 0);
    const double at = std::fabs(w);
    std::fill(u->matrix.begin(), u->matrix.end(), 0.0);
    if (s_form && (m->flags & (USER_S_PARAMETERS | USER_S_WHEN_ASKED))) {
        if (call_model(u, mode, at))
            return kRefused;
    } else {
        if (call_model(u, mode, at == 0.0 ? 1.0 : at))
            return kRefused;
        if (at == 0.0)
            um_fixup_dc_y_parameters(u->matrix.data(), n);
        if (s_form) {
            std::vector<double> s(2 * static_cast<size_t>(n) * n);
            if (um_convert_y_to_s_50(n, u->matrix.data(), s.data()) &&
                (at == 0.0 || convert_beside(u, mode, at, s.data()))) {
                char text[512];
                std::snprintf(text, sizeof text,
                              "Fatal error (Y->S) occurred while evaluating model `%s', instance `%s'.\n",
                              m->name ? m->name : "", u->name.c_str());
                usermod::report_model_text(kLevelError, text);
                return kRefused;
            }
            std::copy(s.begin(), s.end(), u->matrix.begin());
            for (int i = 0; i < n; ++i) {
                u->matrix[2 * (static_cast<size_t>(n) * n + i)] = 50.0;
                u->matrix[2 * (static_cast<size_t>(n) * n + i) + 1] = 0.0;
            }
        }
    }
    if (s_form && at == 0.0)
        for (size_t k = 0; k < static_cast<size_t>(n) * n; ++k) {
            double &re = u->matrix[2 * k];
            if (re == 1.0)
                re = 1.0 - kDcNudge;
            else if (re == -1.0)
                re = -1.0 + kDcNudge;
            u->matrix[2 * k + 1] = 0.0;
        }
    u->state &= ~0x1u;
    if (w < 0.0)
        for (size_t k = 0; k < static_cast<size_t>(n) * n; ++k)
            u->matrix[2 * k + 1] = -u->matrix[2 * k + 1];
    return 0;
}

cplx S_at(const LinearInstance *u, int i, int j)
{
    size_t k = 2 * (static_cast<size_t>(i) * u->n + j);
    return {u->matrix[k], u->matrix[k + 1]};
}
cplx Z0_at(const LinearInstance *u, int i) { return S_at(u, u->n, i); }

// ---- Set-up and loads ---------------------------------------------------------------

// The instances the loads handle: members of a coupling device are loaded by it.
template <typename Visit> int for_each_linear(ModelKnot *first, Visit visit)
{
    return usermod::for_each_user_instance<LinearInstance>(
        first, [&](InstKnot *knot, LinearInstance *u) { return u->disabled ? 0 : visit(knot, u); });
}

bool has_own_transient(const LinearInstance *u);
int reserve_own_unknowns(LinearInstance *u, const Tran2Data *run);

// The form of every instance, and an S-form instance's port currents. A
// model with a line form takes the S form whenever a transient is queued:
// the transient runs it on its line set, which works on the port branches,
// where the convolution of its admittance (poles on the frequency axis)
// gains energy from step to step. While a transient is queued, a Y-form
// instance with its own transient load takes the unknowns of that load.
int PreSetUpLinearModels(ModelKnot *first)
{
    Analysis *transient = usermod::queued_transient();
    const bool line_sets = transient != nullptr;
    for (ModelKnot *model = first; model; model = model->next)
        for (InstKnot *knot = model->first_instance; knot; knot = knot->next) {
            LinearInstance *u = instance_record(knot);
            if (!u || u->form != kUnset)
                continue;
            const USER_MODEL *m = model_of(u);
            const unsigned flags = m->flags;
            // The run prefers S where the options force S-parameters, and
            // for a line kind in a circuit with an envelope analysis unless
            // EnvUseY_ForTL asks for the admittance form: its port waves
            // then cross the line on wave records held near lossless.
            const bool envelope_line = gCircuit && gCircuit->EnvelopeCreated && m->name && IsThisAnEnvTL(m->name);
            const bool prefers_s =
                gCircuit && (gCircuit->ForceS_Params || (envelope_line && !gCircuit->EnvUseY_ForTL));
            const bool s_form = ((flags & USER_S_PARAMETERS) && !(flags & USER_S_WHEN_ASKED)) ||
                                ((flags & USER_S_WHEN_ASKED) && prefers_s) || (!(flags & USER_STAYS_Y) && prefers_s) ||
                                ((flags & USER_LINE) && !(flags & USER_STAYS_Y) && line_sets);
            u->form = s_form ? kSForm : kYForm;
            // A coupling device's form and equations come from its members.
            if (flags & USER_COUPLED)
                continue;
            if (u->form == kSForm) {
                u->branches.assign(static_cast<size_t>(u->n), 0);
                for (int k = 0; k < u->n; ++k)
                    u->branches[k] = reserve_branch();
            } else if (transient && has_own_transient(u) &&
                       reserve_own_unknowns(u, static_cast<const Tran2Data *>(transient->private_record))) {
                return kRefused;
            }
        }
    return 0;
}

// The linear-model instance of the circuit at `path`, or null.
InstKnot *find_linear_instance(const char *path)
{
    if (!gCircuit || !gCircuit->ModelKnots)
        return nullptr;
    for (int k = 0; k < gDeviceCount; ++k) {
        if (!linear_kind_of(gDeviceDescriptor[k]))
            continue;
        for (ModelKnot *model = gCircuit->ModelKnots[k]; model; model = model->next)
            for (InstKnot *knot = model->first_instance; knot; knot = knot->next)
                if (knot->path && std::strcmp(knot->path, path) == 0)
                    return knot;
    }
    return nullptr;
}

// The member named `name` of the coupling instance at `path`: the name as
// it stands, or beside the coupling instance in its hierarchy.
InstKnot *find_member(const std::string &path, const char *name)
{
    if (InstKnot *knot = find_linear_instance(name))
        return knot;
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? nullptr : find_linear_instance((path.substr(0, dot + 1) + name).c_str());
}

// An S-form instance's port branches from the counts PreSetUp reserved to
// the circuit's rows, named "<path>.i<port>", once: a coupling device takes
// its members' rows whether their own set-up came before it or comes after.
void bind_port_branches(LinearInstance *u)
{
    if (u->branches_bound)
        return;
    for (size_t k = 0; k < u->branches.size(); ++k)
        u->branches[k] = bind_branch(u->branches[k], u->name.c_str(), static_cast<int>(k) + 1);
    u->branches_bound = true;
}

// A coupling device takes over its members: their terminals become its
// own, in list order, and the members are no longer loaded themselves.
// 0, or kRefused after the report (level 5; level 3 for an empty list).
int set_up_coupled_device(InstKnot *knot, LinearInstance *u)
{
    const USER_MODEL *m = model_of(u);
    const char *model = m->name ? m->name : "";
    const char *path = u->name.c_str();
    auto report = [&](int level, const char *format, const char *what) {
        if (level >= kLevelError && gCircuit && gCircuit->ErrorLevel < level)
            gCircuit->ErrorLevel = level;
        PrintErrorMessages(level, nullptr, format, model, path, what);
        return kRefused;
    };
    int list = -1;
    for (int i = 0; i < own_count(m) && list < 0; ++i)
        if (m->params[i].type & USER_COUPLING_LIST)
            list = i;
    if (list < 0)
        return report(kLevelError, "    In model `%s', instance `%s':\n        The model names no list of coupled components%s.\n", "");
    if (type_code(m->params[list]) != USER_STRING_ARRAY)
        return report(kLevelError,
                      "    In model `%s', instance `%s':\n        Coupled device list parameter `%s' is not\n"
                      "        an indexed string array.\n",
                      m->params[list].name);
    const UserParamValue &slot = u->values[list];
    const UserParamArray *array = slot.type == USER_STRING_ARRAY ? slot.value.array : nullptr;
    if (!array || array->count <= 0)
        return report(kLevelError,
                      "    In model `%s', instance `%s':\n There are no components to couple.  No components to couple are\n"
                      " specified.%s\n",
                      "");
    std::vector<LinearInstance *> members;
    std::vector<int> nodes;
    int form = kUnset;
    u->member_knots.clear();
    for (int k = 0; k < array->count; ++k) {
        const char *name = static_cast<char **>(array->values)[k];
        if (!name || !*name)
            continue;
        InstKnot *member_knot = find_member(u->name, name);
        if (!member_knot)
            return report(kLevelError, "    In model `%s', instance `%s':\n        Coupled component not found: `%s'\n",
                          name);
        LinearInstance *member = instance_record(member_knot);
        if (!member || !(model_of(member)->flags & USER_DISABLEABLE))
            return report(kLevelError, "    In model `%s', instance `%s':\n        Component `%s' cannot be coupled.\n",
                          name);
        if (model_of(member)->flags & USER_COUPLED)
            return report(kLevelError,
                          "    In model `%s', instance `%s':\n        Recursive coupling components are not supported.  "
                          "The recursive\n        coupling component is `%s'.\n",
                          name);
        if (form != kUnset && member->form != form)
            return report(kLevelError,
                          "    In model `%s', instance `%s':\n        All coupled components must calculate the same "
                          "type of parameter\n        (e.g., Y-parameters or S-parameters).  The following component\n"
                          "        is not calculating the correct parameter type:\n            %s\n",
                          member->name.c_str());
        form = member->form;
        members.push_back(member);
        u->member_knots.push_back(member_knot);
        for (int t = 0; t < member_knot->node_count; ++t)
            nodes.push_back(node_of(member_knot, t));
    }
    if (members.empty())
        return report(kLevelWarning,
                      "    In model `%s', instance `%s':\n        No components have been specified for coupling.%s\n", "");
    if (nodes.empty())
        return report(kLevelWarning,
                      "    In model `%s', instance `%s':\n        None of the coupled components have any ports.%s\n", "");
    // In S form the members' port branches follow their terminals, member
    // after member.
    std::vector<int> branches;
    if (form == kSForm)
        for (LinearInstance *member : members) {
            bind_port_branches(member);
            branches.insert(branches.end(), member->branches.begin(), member->branches.end());
        }
    u->branches = std::move(branches);
    u->branches_bound = true;
    u->members = members;
    for (LinearInstance *member : members) {
        member->disabled = true;
        member->state |= 0x3;
    }
    u->form = form;
    u->coupled_nodes = std::move(nodes);
    u->own_nodes = knot->nodes;
    u->own_node_count = knot->node_count;
    knot->nodes = u->coupled_nodes.data();
    knot->node_count = u->n = static_cast<int>(u->coupled_nodes.size());
    u->matrix.assign(2 * static_cast<size_t>(u->n) * (u->n + 1), 0.0);
    return 0;
}

// The unknowns of an own transient load as circuit rows, named
// "<path>.n<k>" (internal nodes) and "<path>.i<k>" (branches), with the
// elements of its stamps and the diagonals that hold them at 0 elsewhere.
int bind_own_unknowns(InstKnot *knot, LinearInstance *u)
{
    u->own_equations.clear();
    u->own_held_rows.clear();
    for (int k = 0; k < u->n; ++k)
        u->own_equations.push_back(node_of(knot, k));
    for (size_t k = 0; k < u->own_internal.size(); ++k) {
        const std::string suffix = ".n" + std::to_string(k + 1);
        u->own_held_rows.push_back(junction_bind_internal_node(u->own_internal[k], u->name.c_str(), suffix.c_str()));
    }
    for (size_t k = 0; k < u->own_branch_counts.size(); ++k)
        u->own_held_rows.push_back(bind_branch(u->own_branch_counts[k], u->name.c_str(), static_cast<int>(k) + 1));
    u->own_equations.insert(u->own_equations.end(), u->own_held_rows.begin(), u->own_held_rows.end());
    if (usermod::take_elements(u->own_equations, &u->own_templates))
        return kRefused;
    return usermod::take_held_diagonals(u->own_held_rows, &u->own_held_diagonals);
}

int SetUpLinearModels(ModelKnot *first)
{
    return usermod::for_each_set_up<LinearInstance>(first, [](InstKnot *knot, LinearInstance *u) {
        if ((model_of(u)->flags & USER_COUPLED) && u->coupled_nodes.empty() && set_up_coupled_device(knot, u))
            return kRefused;
        u->follows_frequency = depends_on_frequency(knot);
        for (const InstKnot *member : u->member_knots)
            u->follows_frequency = u->follows_frequency || depends_on_frequency(const_cast<InstKnot *>(member));
        const int n = u->n;
        if (u->form != kSForm) {
            if (usermod::set_up_terminals(knot, n, &u->templates))
                return kRefused;
            return u->own_reserved ? bind_own_unknowns(knot, u) : 0;
        }
        usermod::set_up_terminals(knot, n, nullptr);
        bind_port_branches(u);
        const std::vector<int> &rows = u->branches;
        u->templates.assign(2 * static_cast<size_t>(n) * n + n, ElementTemplate{});
        int status = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                status |= spGetSingle(gCircuit->Matrix, rows[j], node_of(knot, i), &u->templates[j * n + i]);
                status |= spGetSingle(gCircuit->Matrix, rows[j], rows[i], &u->templates[n * n + j * n + i]);
            }
        for (int i = 0; i < n; ++i)
            status |= spGetSingle(gCircuit->Matrix, node_of(knot, i), rows[i], &u->templates[2 * n * n + i]);
        if (status) {
            raise_memory_error();
            return kRefused;
        }
        return 0;
    });
}

// The coefficients of column c of port equation r, from the evaluated
// matrix: the equation is sum over c of a(r, c) V(c) + b(r, c) I(c) = 0 with
//   a(r, r) = 1 - S(r, r),  b(r, r) = -(S(r, r) Z0(r) + conj(Z0(r))),
// and off the diagonal, with k = sqrt(Re Z0(r) / Re Z0(c)),
//   a(r, c) = -k S(r, c),  b(r, c) = a(r, c) Z0(c).
// At DC the real parts alone.
void port_coefficients(const LinearInstance *u, int r, int c, bool dc, cplx *a, cplx *b)
{
    const cplx S = dc ? cplx(S_at(u, r, c).real()) : S_at(u, r, c);
    const cplx Zc = dc ? cplx(Z0_at(u, c).real()) : Z0_at(u, c);
    if (r == c) {
        *a = 1.0 - S;
        *b = -(S * Zc + std::conj(Zc));
    } else {
        const double k = std::sqrt(Z0_at(u, r).real() / Zc.real());
        *a = -k * S;
        *b = *a * Zc;
    }
}

// The port equations in residual form, real parts only; the port current
// I(i) leaves node(i) into the device.
void dc_stamp_ports(InstKnot *knot, LinearInstance *u, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    const int n = u->n;
    for (int i = n - 1; i >= 0; --i) {
        const int node = node_of(knot, i), branch = u->branches[i];
        const double V = x[node], I = x[branch];
        if (load)
            load_template(u->templates[2 * n * n + i], 1.0);
        rhs[node] -= I;
        scale[node] += std::fabs(I);
        for (int j = 0; j < n; ++j) {
            cplx ca, cb;
            port_coefficients(u, j, i, true, &ca, &cb);
            const double a = ca.real(), b = cb.real();
            rhs[u->branches[j]] -= a * V + b * I;
            scale[u->branches[j]] += std::fabs(a * V) + std::fabs(b * I);
            if (load) {
                load_template(u->templates[n * n + j * n + i], b);
                load_template(u->templates[j * n + i], a);
            }
        }
    }
}

int DC_LoadLinearModels(ModelKnot *first, int load)
{
    if (!device_dc_solution() || !device_dc_rhs() || !device_current_scale())
        return 0;
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        if (evaluate(u, 0.0))
            return kRefused;
        if (u->form == kSForm)
            dc_stamp_ports(knot, u, load);
        else
            usermod::dc_stamp_admittance(knot, u->n, u->matrix.data(), u->templates, load);
        usermod::hold_rows_dc(u->own_held_rows, u->own_held_diagonals, load);
        return 0;
    });
}

int PWL_LoadLinearModels(ModelKnot *first) { return DC_LoadLinearModels(first, 1); }

void ac_stamp_ports(LinearInstance *u)
{
    const int n = u->n;
    for (int i = 0; i < n; ++i) {
        load_template_complex(u->templates[2 * n * n + i], 1.0, 0.0);
        for (int j = 0; j < n; ++j) {
            cplx a, b;
            port_coefficients(u, j, i, false, &a, &b);
            load_template_complex(u->templates[n * n + j * n + i], b.real(), b.imag());
            load_template_complex(u->templates[j * n + i], a.real(), a.imag());
        }
    }
}

int AC_LoadLinearModels(ModelKnot *first)
{
    const double omega = device_omega();
    return for_each_linear(first, [&](InstKnot *, LinearInstance *u) {
        usermod::LoadFrequencyScope at(u->follows_frequency, omega);
        if (evaluate(u, omega))
            return kRefused;
        if (u->form == kSForm)
            ac_stamp_ports(u);
        else
            usermod::ac_stamp_admittance(u->n, u->matrix.data(), u->templates);
        usermod::hold_rows_ac(u->own_held_diagonals);
        return 0;
    });
}

// The admittance at `hz` for the harmonic-balance table.
int spectral_response(void *device, double hz, cplx *out)
{
    LinearInstance *u = static_cast<LinearInstance *>(device);
    if (evaluate(u, kTwoPi * hz))
        return kRefused;
    for (size_t k = 0; k < static_cast<size_t>(u->n) * u->n; ++k)
        out[k] = {u->matrix[2 * k], u->matrix[2 * k + 1]};
    return 0;
}

// The port-equation coefficients at `hz` for the harmonic-balance table, as
// a 2n x 2n matrix whose row r holds a(r, c) at c and b(r, c) at n + c (the
// rows from n on are empty).
int port_response(void *device, double hz, cplx *out)
{
    LinearInstance *u = static_cast<LinearInstance *>(device);
    if (evaluate(u, kTwoPi * hz))
        return kRefused;
    const int n = u->n;
    std::fill(out, out + 4 * static_cast<size_t>(n) * n, cplx(0.0));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            port_coefficients(u, r, c, hz == 0.0, &out[static_cast<size_t>(r) * 2 * n + c],
                              &out[static_cast<size_t>(r) * 2 * n + n + c]);
    return 0;
}

// The port equations at every analysis frequency: the Jacobian when
// `jacobian`, the residuals when `rhs`; the port current leaves its terminal
// into the device.
int spectral_load_ports(InstKnot *knot, LinearInstance *u, SpectralResponse *table, bool jacobian, bool rhs)
{
    const int n = u->n;
    if (int status = HBModelSyn(port_response, u, 2 * n, 0, table))
        return status;
    SpectralVector *A = spectral_scratch(4), *B = spectral_scratch(5);
    for (int r = 0; r < n; ++r) {
        const int row = u->branches[r];
        if (rhs)
            spbLoadOnesRHS(node_of(knot, r), 0, row);
        if (jacobian)
            spbLoadReal(1.0, u->templates[2 * static_cast<size_t>(n) * n + r].Plus1);
        for (int c = 0; c < n; ++c) {
            std::copy(table->element(r, c), table->element(r, c) + table->count, A);
            std::copy(table->element(r, n + c), table->element(r, n + c) + table->count, B);
            if (rhs) {
                spbLoadComplexRHS(A, row, 0, node_of(knot, c), 0);
                spbLoadComplexRHS(B, row, 0, u->branches[c], 0);
            }
            if (jacobian) {
                spbLoadComplex(A, u->templates[static_cast<size_t>(r) * n + c].Plus1, 0);
                spbLoadComplex(B, u->templates[static_cast<size_t>(n) * n + r * n + c].Plus1, 0);
            }
        }
    }
    return 0;
}

// One spectral load of an instance in its form into `table`.
int spectral_load(InstKnot *knot, LinearInstance *u, SpectralResponse *table, bool jacobian, bool rhs)
{
    usermod::hold_rows_spectral(u->own_held_rows, u->own_held_diagonals, jacobian, !rhs);
    if (u->form == kSForm)
        return spectral_load_ports(knot, u, table, jacobian, rhs);
    return usermod::spectral_load_admittance(knot, u->n, u->templates, table, spectral_response, u, jacobian, rhs);
}

// ---- Lines in envelope analysis ----------------------------------------------------

int report_response_failure(LinearInstance *u);

// The instance's line form at w into its time-domain record.
ArbConv *envelope_line_form_at(void *device, double w)
{
    InstKnot *knot = static_cast<InstKnot *>(device);
    if (GetTLParms(knot, w, 0)) {
        report_response_failure(instance_record(knot));
        return nullptr;
    }
    return instance_record(knot)->time_domain;
}

// Whether the instance is a line whose line set covers its ports, and
// their terminals in the line set's port order: every terminal a port
// against ground, a single mode for one or two ports (one port in S form
// only: a stub seen by its reflection), a mode per conductor pair for 2m
// ports, and a port order that names every port once; or, in Y form, a
// four-terminal line whose form is the single mode of its pair, its ports
// between each end's conductor (terminals 1, 3) and its return (2, 4, into
// `references`).
bool envelope_line_ports(InstKnot *knot, LinearInstance *u, std::vector<int> *order, std::vector<int> *references)
{
    const unsigned flags = model_of(u)->flags;
    const int n = u->n;
    const size_t nn = static_cast<size_t>(n) * n;
    if (!(flags & USER_LINE) || (flags & USER_COUPLED) || !u->members.empty() || n < 1 || (n > 1 && n % 2))
        return false;
    const bool s_form = u->form == kSForm;
    if (s_form ? u->templates.size() != 2 * nn + n || u->branches.size() != static_cast<size_t>(n)
               : u->form != kYForm || n < 2 || u->templates.size() != nn)
        return false;
    // The form's shape does not depend on the frequency it is asked at; a
    // form that fails here keeps the carrier response, whose own load reports.
    const ArbConv *arb = GetTLParms(knot, kTwoPi * 1e9, 0) ? nullptr : u->time_domain;
    auto modes_are = [&](size_t m) {
        return arb && arb->propagation.size() == m && arb->delays.size() == m &&
               arb->modal_transform.size() >= m * m && arb->modal_admittance.size() >= m * m;
    };
    references->clear();
    if (!s_form && n == 4 && modes_are(1) && arb->port_order.empty()) {
        *order = {0, 2};
        *references = {1, 3};
        return true;
    }
    if (!modes_are(static_cast<size_t>(LineSetModes(n))))
        return false;
    order->resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        (*order)[static_cast<size_t>(k)] = k;
    if (!arb->port_order.empty()) {
        std::vector<int> sorted = arb->port_order;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != *order)
            return false;
        *order = arb->port_order;
    }
    return true;
}

// The line records of every harmonic and the history they read, built at
// the run's first load. 0, 5 or 9 (reported).
int build_envelope_lines(InstKnot *knot, LinearInstance *u, const EnvelopeRecord *env)
{
    u->env_run = env->synthesis.run;
    u->env_carrier = false;
    std::vector<int> order, references;
    if (!envelope_line_ports(knot, u, &order, &references)) {
        u->env_carrier = true;
        return 0;
    }
    const int n = u->n, ports = static_cast<int>(order.size()), harmonics = gCircuit->NumLargeSignalFreqs;
    const bool s_form = u->form == kSForm;
    const size_t nn = static_cast<size_t>(n) * n;
    try {
        u->env_nodes.clear();
        u->env_references.clear();
        u->env_elements.clear();
        u->env_units.clear();
        for (int r : order)
            u->env_nodes.push_back(node_of(knot, r));
        if (s_form) {
            // The wave loader's table: rows the ports' branches, columns the
            // ports' nodes, then their branches.
            for (int r : order)
                u->env_nodes.push_back(u->branches[static_cast<size_t>(r)]);
            for (int r : order) {
                u->env_units.push_back(u->templates[2 * nn + r].Plus1);
                for (int c : order)
                    u->env_elements.push_back(u->templates[static_cast<size_t>(r) * n + c].Plus1);
                for (int c : order)
                    u->env_elements.push_back(u->templates[nn + static_cast<size_t>(r) * n + c].Plus1);
            }
        }
        // Ports between two terminals (Y form only) need their second
        // nodes unless all of those are ground.
        for (int r : references)
            u->env_references.push_back(node_of(knot, r));
        if (std::all_of(u->env_references.begin(), u->env_references.end(), [](int node) { return node == 0; }))
            u->env_references.clear();
        else
            order.insert(order.end(), references.begin(), references.end());
        // The element table: rows and columns the ports' nodes, then their references.
        if (!s_form)
            for (int r : order)
                for (int c : order)
                    u->env_elements.push_back(u->templates[static_cast<size_t>(r) * n + c].Plus1);
        u->env_lines.assign(static_cast<size_t>(harmonics), distributed::EnvLineRecord{});
        u->env_table.assign(static_cast<size_t>(harmonics), nullptr);
        u->env_waves.assign(static_cast<size_t>(harmonics), nullptr);
    } catch (const std::bad_alloc &) {
        raise_memory_error();
        return 9;
    }
    int status = 0;
    for (int k = 0; k < harmonics && !status; ++k) {
        distributed::EnvLineRecord &r = u->env_lines[static_cast<size_t>(k)];
        status = distributed::LineFormRecord(env, k, ports, envelope_line_form_at, knot, &r, s_form);
        if (!status)
            distributed::SettleEnvLineRecord(env, k, ports, &r);
    }
    // In S form the rings of the ports' nodes and of their branches.
    if (!status)
        status = distributed::AllocateEnvNTLHistory(u->env_lines, u->env_nodes.data(), ports,
                                                    u->env_references.empty() ? nullptr : u->env_references.data());
    if (status) {
        u->env_run = 0;
        PrintErrorMessages(status, nullptr, "    An error occurred in attempting to model instance `%s'\n",
                           u->name.c_str());
        return status;
    }
    for (int k = 0; k < harmonics; ++k) {
        u->env_table[static_cast<size_t>(k)] = &u->env_lines[static_cast<size_t>(k)].loader;
        u->env_waves[static_cast<size_t>(k)] = &u->env_lines[static_cast<size_t>(k)].wave;
    }
    return 0;
}

int load_envelope_noise(ModelKnot *first);

int HB_LoadLinearModels(ModelKnot *first, int load_jacobian, int)
{
    const EnvelopeRecord *env = distributed::RunningEnvelope();
    const int status = for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        // In envelope analysis a line kind runs on its line records, so that
        // a change of a carrier's envelope crosses it in its delay.
        if (env && env->synthesis.run != u->env_run)
            if (int status = build_envelope_lines(knot, u, env))
                return status;
        if (!env || u->env_carrier)
            return spectral_load(knot, u, &u->spectral, load_jacobian != 0, true);
        usermod::hold_rows_spectral(u->own_held_rows, u->own_held_diagonals, load_jacobian != 0, false);
        if (u->form == kSForm)
            return distributed::LoadEnvWaveLine(load_jacobian, u->env_waves.data(),
                                                static_cast<int>(u->env_units.size()), u->env_nodes.data(),
                                                u->env_units.data(), u->env_elements.data());
        return spEnvLoadTLY(load_jacobian, u->env_table.data(), static_cast<int>(u->env_nodes.size()),
                            u->env_nodes.data(), u->env_elements.data(),
                            u->env_references.empty() ? nullptr : u->env_references.data());
    });
    return status ? status : load_envelope_noise(first);
}

// The sideband system of the small-signal mixer: the Jacobian at each
// sideband, in a table of its own.
int SSLoadLinearModels(ModelKnot *first)
{
    return for_each_linear(
        first, [&](InstKnot *knot, LinearInstance *u) { return spectral_load(knot, u, &u->sidebands, true, false); });
}

double noise_temperature(const LinearInstance *u)
{
    if (u->temperature_index >= 0 && u->values[u->temperature_index].given)
        return u->values[u->temperature_index].value.real + kCelsiusToKelvin;
    return circuit_temperature();
}

// Envelope noise of a step that draws it: the thermal noise of each
// passive instance at its noise temperature, from its response at every
// analysis frequency as the load takes it. In Y form currents of
// correlation 2kT (Y + Y^H) at the terminals (against ground); in S form the
// port waves' voltages of correlation kT Zr (I - S S^H) in the branch rows,
// read back from the port equations' coefficients (the load's a, b: A = a
// and B = -b). An instance on its line records has no table of its own
// over the analysis frequencies: the noise takes one, once per plan.
int load_envelope_noise(ModelKnot *first)
{
    if (!envelope_noise_draw() || !first || !first->descriptor ||
        (UsermodFlagsFromDescriptor(first->descriptor) & USER_NOISELESS))
        return 0;
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        const double T = noise_temperature(u);
        const int n = u->n;
        if (T <= 0 || n <= 0)
            return 0;
        const SpectralResponse &table = u->spectral;
        auto at = [&](int r, int c, int f) {
            const SpectralVector &v = table.element(r, c)[f];
            return cplx(v.Re, v.Im);
        };
        if (u->form == kSForm) {
            if (!response_is_current(table, 2 * n))
                return 0;
            LoadEnvNoiseForS_Port(at, [&](int r, int c, int f) { return -at(r, n + c, f); }, n, T,
                                  u->branches.data());
            return 0;
        }
        if (int status = HBModelSyn(spectral_response, u, n, 0, &u->spectral))
            return status;
        std::vector<int> nodes(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            nodes[static_cast<size_t>(i)] = node_of(knot, i);
        LoadEnvNoiseForYZ_Port(at, n, T, nodes.data(), 0);
        return 0;
    });
}

struct PortNoise {
    const LinearInstance *u;
    ComplexPair **transfer;
    std::vector<cplx> C; // k T (I - S S^H)
};

// The port waves' noise at the branch rows, each transfer scaled by
// 2 sqrt(Re Z0) to turn the wave into the branch equation's voltage.
cplx port_noise_pair(const void *context, int p, int q)
{
    const PortNoise *c = static_cast<const PortNoise *>(context);
    const int n = c->u->n;
    auto h = [&](int output, int a) {
        return entry(c->transfer[output], c->u->branches[a]) * (2.0 * std::sqrt(Z0_at(c->u, a).real()));
    };
    cplx sum = 0.0;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            sum += h(p, a) * c->C[a * n + b] * std::conj(h(q, b));
    return sum;
}

int LinearModelNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    if (!first || !first->descriptor || (UsermodFlagsFromDescriptor(first->descriptor) & USER_NOISELESS))
        return 0;
    const double omega = device_omega();
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        if (evaluate(u, omega))
            return kRefused;
        const double T = noise_temperature(u);
        if (u->form != kSForm) {
            usermod::add_admittance_noise(knot, u->n, u->matrix.data(), T, model_of(u)->name, transfer, correlation,
                                          count);
            return 0;
        }
        const int n = u->n;
        PortNoise context{u, transfer, std::vector<cplx>(static_cast<size_t>(n) * n)};
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                cplx sum = a == b ? 1.0 : 0.0;
                for (int m = 0; m < n; ++m)
                    sum -= std::conj(S_at(u, a, m)) * S_at(u, b, m);
                context.C[a * n + b] = kBoltzmann * T * sum;
            }
        // An active port (|S| > 1) has no thermal noise to give.
        for (int a = 0; a < n; ++a)
            if (context.C[a * n + a].real() < 0.0)
                return 0;
        netdev::add_noise_term(correlation, count, u->name.c_str(), model_of(u)->name, port_noise_pair, &context);
        return 0;
    });
}

// The thermal noise of a Y-form instance's terminal currents at w.
int thermal_noise_at(void *device, double w, cplx *C)
{
    LinearInstance *u = static_cast<LinearInstance *>(device);
    if (evaluate(u, w))
        return kRefused;
    return usermod::thermal_admittance_noise(u->n, reinterpret_cast<const cplx *>(u->matrix.data()),
                                             noise_temperature(u), C)
               ? 0
               : usermod::kNoNoise;
}

// Thermal noise in a pumped circuit, at every sideband: in Y form 2kT (Y +
// Y^H) between the terminals, in S form the port waves' kT (I - S S^H) at
// the branch rows, each wave scaled by 2 sqrt(Re Z0) to the branch
// equation's voltage, with S and Z0 at each sideband's frequency.
int LinearModelSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                             int)
{
    if (!first || !first->descriptor || (UsermodFlagsFromDescriptor(first->descriptor) & USER_NOISELESS))
        return 0;
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        const double T = noise_temperature(u);
        if (u->form != kSForm)
            return usermod::add_sideband_terminal_noise(knot, u->n, thermal_noise_at, u, model_of(u)->name, adjoint,
                                                        correlation, count);
        const int n = u->n, sidebands = gCircuit->NumSmallSignalFreqs;
        const size_t block = static_cast<size_t>(n) * n;
        netdev::SidebandCorrelation noise;
        noise.sources = n;
        noise.plus = u->branches;
        noise.minus.assign(static_cast<size_t>(n), 0);
        noise.matrices.assign(block * static_cast<size_t>(sidebands), 0.0);
        for (int sb = 0; sb < sidebands; ++sb) {
            const double w = gCircuit->OmegaList ? gCircuit->OmegaList[sb] : 0.0;
            if (evaluate(u, std::fabs(w)))
                return kRefused;
            auto S = [&](int a, int b) { return netdev::value_at_omega(S_at(u, a, b), w); };
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    cplx sum = a == b ? 1.0 : 0.0;
                    for (int m = 0; m < n; ++m)
                        sum -= std::conj(S(a, m)) * S(b, m);
                    const double scale = 4.0 * std::sqrt(Z0_at(u, a).real() * Z0_at(u, b).real());
                    noise.matrices[block * sb + static_cast<size_t>(a) * n + b] = kBoltzmann * T * sum * scale;
                }
            // An active port (|S| > 1) has no thermal noise to give at this
            // sideband.
            cplx *C = noise.matrices.data() + block * sb;
            for (int a = 0; a < n; ++a)
                if (C[static_cast<size_t>(a) * n + a].real() < 0.0) {
                    std::fill(C, C + block, cplx(0.0));
                    break;
                }
        }
        add_noise_correlation(correlation, count, u->name.c_str(), model_of(u)->name,
                              [&](int i, int k) { return noise.pair(adjoint, i, k); });
        return 0;
    });
}

// The derivative of the device's equations with respect to one of its real
// parameters, by a difference of two evaluations (the models give no
// derivatives): the step is 9.4e-8 of the value, or of the parameter's
// nominal minimum when the value is smaller; a change d of the parameter
// adds d times the difference of the equations' residuals.
int LinearSensitivity(InstKnot *knot, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    LinearInstance *u = instance_record(knot);
    if (!u || !target.valid)
        return kRefused;
    if (u->disabled)
        return 0;
    const USER_MODEL *m = model_of(u);
    double weight;
    if (id < 0 || id >= own_count(m) || type_code(m->params[id]) != USER_REAL || !read_real(change, &weight))
        return 0;
    usermod::GuardScope guard;
    UserParamValue &slot = u->values[id];
    const double v = slot.value.real, h = usermod::sensitivity_step(v, m->params[id].min_value);
    const double w = target.dc ? 0.0 : device_omega();
    const int n = u->n;
    if (evaluate(u, w))
        return kRefused;
    const std::vector<double> before = u->matrix;
    slot.value.real = v + h;
    u->state |= 0x1;
    int status = evaluate(u, w);
    slot.value.real = v;
    u->state |= 0x1;
    if (status)
        return kRefused;
    auto entry = [](const std::vector<double> &M, size_t k, bool dc) {
        return dc ? cplx(M[2 * k]) : cplx(M[2 * k], M[2 * k + 1]);
    };
    const double c = weight / h;
    if (u->form != kSForm) {
        usermod::admittance_sensitivity(knot, n, before.data(), u->matrix.data(), c, target);
        return 0;
    }
    // S form: the derivatives of the port-equation coefficients a and b.
    auto S0 = [&](int i, int j) { return entry(before, static_cast<size_t>(i) * n + j, target.dc); };
    auto S1 = [&](int i, int j) { return entry(u->matrix, static_cast<size_t>(i) * n + j, target.dc); };
    auto Z0 = [&](int i) { return entry(before, static_cast<size_t>(n) * n + i, target.dc); };
    auto Z1 = [&](int i) { return entry(u->matrix, static_cast<size_t>(n) * n + i, target.dc); };
    for (int i = 0; i < n; ++i) {
        cplx D = 0.0;
        for (int j = 0; j < n; ++j) {
            const cplx dS = c * (S1(i, j) - S0(i, j)), V = target.value(node_of(knot, j)),
                       I = target.value(u->branches[j]);
            cplx da, db;
            if (j == i) {
                const cplx dZ = c * (Z1(i) - Z0(i));
                da = -dS;
                db = target.dc ? -dZ - dS * Z0(i) - S0(i, i) * dZ : -(dS * Z0(i) + S0(i, i) * dZ) - std::conj(dZ);
            } else {
                const double ri = Z0(i).real(), rj = Z0(j).real();
                const double dri = (c * (Z1(i) - Z0(i))).real(), drj = (c * (Z1(j) - Z0(j))).real();
                const double k = std::sqrt(ri / rj), dk = (dri / rj - ri * drj / (rj * rj)) / (2.0 * k);
                const cplx dZj = c * (Z1(j) - Z0(j));
                da = -(k * dS + dk * S0(i, j));
                db = da * Z0(j) - k * S0(i, j) * dZj;
            }
            D += da * V + db * I;
        }
        target.add(u->branches[i], -D);
    }
    return 0;
}

// A linear model converts no frequency: its terminals share one, and in S
// form so do its port branches, linked to them.
void map_linear_model(InstKnot *knot, FreqPlan *plan)
{
    LinearInstance *u = instance_record(knot);
    std::vector<int> terminals;
    for (int k = 0; k < knot->node_count; ++k)
        terminals.push_back(node_of(knot, k));
    if (u && u->form == kSForm)
        map_linked_groups(plan, {terminals, u->branches});
    else if (u && !u->own_held_rows.empty())
        map_linked_groups(plan, {terminals, u->own_held_rows});
    else
        map_linked_groups(plan, {terminals});
}

// ---- Transient ----------------------------------------------------------------------

constexpr unsigned kLaplaceForms = USER_LAPLACE | USER_LAPLACE_DC;

// A failure of a time-domain request or of a response the synthesis asked
// for: reported with the names, and the run ends before its first point.
int report_response_failure(LinearInstance *u)
{
    char text[512];
    std::snprintf(text, sizeof text, "Problem computing system matrix for user-defined model `%s', instance `%s'.\n",
                  model_of(u)->name ? model_of(u)->name : "", u->name.c_str());
    usermod::report_model_text(kLevelError, text);
    return kRefused;
}

// The reference resistances of an S-form instance at DC: a port without a
// resistive part has no voltage waves.
int keep_reference_resistances(LinearInstance *u, usermod::ConvolutionTransient *t)
{
    if (evaluate(u, 0.0))
        return report_response_failure(u);
    t->resistance.assign(static_cast<size_t>(u->n), 0.0);
    for (int k = 0; k < u->n; ++k) {
        const double R = Z0_at(u, k).real();
        if (!(R > 0.0)) {
            if (gCircuit && gCircuit->ErrorLevel < kLevelError)
                gCircuit->ErrorLevel = kLevelError;
            PrintErrorMessages(kLevelError, nullptr,
                               "    Port %d of `%s' (%s) has the reference impedance %g%+gj at DC: the transient "
                               "needs a positive resistance there.\n",
                               k + 1, u->name.c_str(), model_of(u)->name ? model_of(u)->name : "", R,
                               Z0_at(u, k).imag());
            return kRefused;
        }
        t->resistance[static_cast<size_t>(k)] = R;
    }
    return 0;
}

// Entries that share one response: the model's reciprocity map gives each
// entry an index, and every entry takes the response of the first entry of
// its index. Empty without a map.
std::vector<int> sharing_map(LinearInstance *u)
{
    std::vector<int> sharing;
    const USER_MODEL *m = model_of(u);
    if (!m->recip)
        return sharing;
    const int *map = m->recip(u);
    if (!map)
        return sharing;
    const int cells = u->n * u->n;
    sharing.resize(static_cast<size_t>(cells));
    for (int e = 0; e < cells; ++e) {
        sharing[static_cast<size_t>(e)] = e;
        for (int f = 0; f < e; ++f)
            if (map[f] == map[e]) {
                sharing[static_cast<size_t>(e)] = f;
                break;
            }
    }
    return sharing;
}

int record_kernels(LinearInstance *u, Tran2Data *tran, std::vector<Waveform *> *kernels);

// The kernels of a Laplace form: one rational kernel per entry.
int laplace_kernels(InstKnot *knot, LinearInstance *u, Tran2Data *tran, std::vector<Waveform *> *kernels)
{
    if (GetLaplaceArbConv(knot, 0.0, 0))
        return report_response_failure(u);
    if (u->time_domain->kind & kArbZDomain) {
        if (gCircuit && gCircuit->ErrorLevel < kLevelError)
            gCircuit->ErrorLevel = kLevelError;
        PrintErrorMessages(kLevelError, nullptr,
                           "    The time-domain form of `%s' (%s) is in z^-1: a user model's transient takes its "
                           "Laplace form in s.\n",
                           u->name.c_str(), model_of(u)->name ? model_of(u)->name : "");
        return kRefused;
    }
    return record_kernels(u, tran, kernels);
}

// The kernels of the instance's rational record, one per entry.
int record_kernels(LinearInstance *u, Tran2Data *tran, std::vector<Waveform *> *kernels)
{
    *kernels = ImpArbConv(u->time_domain, u->n, false, tran);
    if (kernels->empty()) {
        raise_memory_error();
        return kRefused;
    }
    kernels->resize(static_cast<size_t>(u->n) * u->n); // no kernel of the denominator in s
    // A scattering entry that grows without bound with frequency has no
    // passive port and no term of the wave equations to carry it.
    for (size_t e = 0; u->form == kSForm && e < kernels->size(); ++e)
        if ((*kernels)[e] && (*kernels)[e]->derivative_term != 0.0) {
            if (gCircuit && gCircuit->ErrorLevel < kLevelError)
                gCircuit->ErrorLevel = kLevelError;
            PrintErrorMessages(kLevelError, nullptr,
                               "    S[%d,%d] of `%s' (%s) grows without bound with frequency (its numerator is of "
                               "higher order than its denominator).\n",
                               static_cast<int>(e) / u->n + 1, static_cast<int>(e) % u->n + 1, u->name.c_str(),
                               model_of(u)->name ? model_of(u)->name : "");
            for (Waveform *w : *kernels)
                waveform_close(w);
            kernels->clear();
            return kRefused;
        }
    return 0;
}

// The line set of a line form (line_set_for_run): a short two-port line
// leaves its record converted to the rational two-port of its delay.
ArbConv *line_form_request(void *device, double w)
{
    InstKnot *knot = static_cast<InstKnot *>(device);
    LinearInstance *u = instance_record(knot);
    if (GetTLParms(knot, w, 0)) {
        report_response_failure(u);
        return nullptr;
    }
    return u->time_domain;
}

int line_set(InstKnot *knot, LinearInstance *u, Tran2Data *tran)
{
    const int status = line_set_for_run(tran, u->name.c_str(), model_of(u)->name ? model_of(u)->name : "", u->n,
                                        kShortLineUserDevice, 0, line_form_request, knot, &u->line);
    if (status)
        return status;
    // The line set's ports in its own order (near ends first), each on the
    // terminal the record names.
    const int n = u->n;
    std::vector<int> order(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        order[static_cast<size_t>(k)] = k;
    if (u->time_domain && !u->time_domain->port_order.empty()) {
        std::vector<int> given = u->time_domain->port_order, sorted = given;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != order) {
            FreeTLS(u->line);
            u->line = nullptr;
            PrintErrorMessages(kLevelError, nullptr, "    The line form of `%s' (%s) does not order its ports.\n",
                               u->name.c_str(), model_of(u)->name ? model_of(u)->name : "");
            return kRefused;
        }
        order = std::move(given);
    }
    const bool branches = u->branches.size() == static_cast<size_t>(n);
    u->line_equations.clear();
    for (int k = 0; k < n; ++k)
        u->line_equations.push_back(node_of(knot, order[static_cast<size_t>(k)]));
    for (int k = 0; k < n && branches; ++k)
        u->line_equations.push_back(u->branches[static_cast<size_t>(order[static_cast<size_t>(k)])]);
    const size_t nn = static_cast<size_t>(n) * n;
    u->line_templates = u->templates;
    if (u->templates.size() == 2 * nn + n)
        for (size_t r = 0; r < static_cast<size_t>(n); ++r) {
            const size_t R = static_cast<size_t>(order[r]);
            u->line_templates[2 * nn + r] = u->templates[2 * nn + R];
            for (size_t c = 0; c < static_cast<size_t>(n); ++c) {
                const size_t C = static_cast<size_t>(order[c]);
                u->line_templates[r * n + c] = u->templates[R * n + C];
                u->line_templates[nn + r * n + c] = u->templates[nn + R * n + C];
            }
        }
    return TranOpenTLS(tran, u->line, u->n, u->line_equations.data()) ? kRefused : 0;
}

// The records of a run: a line-form model in S form runs on its line set
// (a short two-port line on the rational kernels of its converted record);
// a Laplace-form model convolves its rational kernels; any other model the
// impulse responses synthesised from its matrix over frequency.
int start_transient(InstKnot *knot, LinearInstance *u, Tran2Data *tran)
{
    const unsigned flags = model_of(u)->flags;
    const bool s_form = u->form == kSForm;
    bool short_line = false;
    if ((flags & USER_LINE) && s_form) {
        const int status = line_set(knot, u, tran);
        if (status != kLineSetShort)
            return status;
        short_line = true;
    }
    auto t = std::make_unique<usermod::ConvolutionTransient>();
    t->n = u->n;
    t->s_form = s_form;
    std::vector<Waveform *> kernels;
    if (short_line) {
        // The converted line's waves are referred to its own impedance.
        for (const std::complex<double> &z : u->time_domain->reference_impedances)
            t->resistance.push_back(z.real());
        if (record_kernels(u, tran, &kernels))
            return kRefused;
    } else if (s_form && keep_reference_resistances(u, t.get())) {
        return kRefused;
    } else if (flags & kLaplaceForms) {
        if (laplace_kernels(knot, u, tran, &kernels))
            return kRefused;
    } else {
        const std::vector<int> sharing = sharing_map(u);
        u->response_failed = false;
        u->reference_warned = false;
        if (s_form && usermod::lbtran_run(tran))
            u->lbtran_resistances = t->resistance;
        kernels = usermod::synthesise_kernels(UDDCalSysResp, knot, u->name.c_str(), u->n, tran,
                                              &u->convolution, sharing.empty() ? nullptr : sharing.data(), 1.0,
                                              0.0, s_form);
        u->lbtran_resistances.clear();
        if (u->response_failed) {
            for (Waveform *w : kernels)
                waveform_close(w);
            return kRefused;
        }
        if (kernels.empty()) {
            if (gCircuit && gCircuit->ErrorLevel < kLevelError)
                gCircuit->ErrorLevel = kLevelError;
            return kRefused;
        }
    }
    if (usermod::start_convolution(t.get(), std::move(kernels), tran))
        return kRefused;
    u->transient = std::move(t);
    return 0;
}

void end_transient(LinearInstance *u)
{
    u->transient.reset();
    FreeTLS(u->line);
    u->line = nullptr;
    u->own_state_base = -1;
    u->own_tran = nullptr;
}

// A Y-form instance of a model with its own transient load is stamped by
// it and never convolved.
bool has_own_transient(const LinearInstance *u)
{
    return u->form == kYForm && model_of(u)->version >= 2 && model_of(u)->tran2_load;
}

int refuse_own_transient(const LinearInstance *u, const char *reason)
{
    char text[1024];
    std::snprintf(text, sizeof text, "The transient load of user-defined model `%s', instance `%s' %s.\n",
                  model_of(u)->name ? model_of(u)->name : "", u->name.c_str(), reason);
    usermod::report_model_text(kLevelError, text);
    return kRefused;
}

struct OwnSetUpCall {
    LinearInstance *u;
    UserTranInstance *view;
    const UserTranRun *run;
};

int call_own_presetup(void *context, double, double *)
{
    OwnSetUpCall *call = static_cast<OwnSetUpCall *>(context);
    return model_of(call->u)->tran2_presetup(call->view, call->run);
}

// The unknowns of an own transient load while a transient is queued: its
// internal nodes and branches (their rows come at set-up), the data it keeps
// across loads (zeroed the first time, then kept across runs), and the
// model's set-up pass before the first time point with the run's settings.
// 0, or kRefused after the report.
int reserve_own_unknowns(LinearInstance *u, const Tran2Data *run)
{
    const USER_MODEL *m = model_of(u);
    if (m->tran2_internal_nodes < 0 || m->tran2_branches < 0 || m->tran2_numQF < 0 || m->dep_data_size < 0)
        return refuse_own_transient(u, "declares a negative count of unknowns, states or data");
    // The load's elements grow with the square of its unknowns.
    const double N = static_cast<double>(u->n) + m->tran2_internal_nodes + m->tran2_branches;
    const double bytes = N * N * static_cast<double>(sizeof(ElementTemplate)) +
                         static_cast<double>(m->dep_data_size) * sizeof(double);
    if (N + m->tran2_numQF > std::numeric_limits<int>::max() / 2 || bytes > machine_memory_bytes() / 2)
        return refuse_own_transient(u, "asks for more unknowns or data than this machine can hold");
    u->own_internal.clear();
    u->own_branch_counts.clear();
    for (int k = 0; k < m->tran2_internal_nodes; ++k)
        u->own_internal.push_back(junction_take_internal_node());
    for (int k = 0; k < m->tran2_branches; ++k)
        u->own_branch_counts.push_back(reserve_branch());
    u->own_reserved = true;
    if (u->own_dependent.size() != static_cast<size_t>(m->dep_data_size))
        u->own_dependent.assign(static_cast<size_t>(m->dep_data_size), 0.0);
    if (!m->tran2_presetup)
        return 0;
    const UserTranRun settings{run ? run->StopTime : 0.0, run ? run->MaxTimeStep : 0.0};
    UserTranInstance view{u->name.c_str(),
                          u->values.data(),
                          u->own_dependent.empty() ? nullptr : u->own_dependent.data(),
                          static_cast<int>(N),
                          nullptr,
                          0.0,
                          u};
    OwnSetUpCall call{u, &view, &settings};
    usermod::GuardScope guard;
    int result = 0;
    if (usermod::guarded_model_call(call_own_presetup, &call, 0.0, nullptr, "setting up the transient of",
                                    subject_of(u), &result))
        return kRefused;
    return result ? 0 : refuse_own_transient(u, "failed in its set-up before the first time point");
}

// The charge states of an own transient load: one per unknown, then the
// ones the model declares.
int set_up_own_transient(LinearInstance *u, Tran2Data *tran)
{
    const USER_MODEL *m = model_of(u);
    if (m->tran2_numQF < 0 || m->dep_data_size < 0)
        return refuse_own_transient(u, "declares a negative count of states or data");
    // Unknowns that the circuit's set-up did not give (a transient the
    // set-up did not see queued).
    if ((m->tran2_internal_nodes != 0 || m->tran2_branches != 0) && !u->own_reserved)
        return refuse_own_transient(u, "was set up without a transient analysis, so its internal nodes and "
                                       "branches do not exist");
    const int unknowns = u->own_reserved ? static_cast<int>(u->own_equations.size()) : u->n;
    const int states = unknowns + m->tran2_numQF;
    if (tran->n_charge_states > std::numeric_limits<int>::max() - states)
        return refuse_own_transient(u, "needs more charge states than a run can count");
    u->own_state_base = tran->n_charge_states;
    tran->n_charge_states += states;
    u->own_current.assign(static_cast<size_t>(unknowns), 0.0);
    u->own_charge.assign(static_cast<size_t>(unknowns), 0.0);
    if (u->own_dependent.size() != static_cast<size_t>(m->dep_data_size))
        u->own_dependent.assign(static_cast<size_t>(m->dep_data_size), 0.0);
    u->own_tran = tran;
    return 0;
}

int TRAN2_SetUpLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *, LinearInstance *u) {
        end_transient(u);
        return has_own_transient(u) ? set_up_own_transient(u, tran) : 0;
    });
}

int TRAN2_InitLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        return has_own_transient(u) ? 0 : start_transient(knot, u, tran);
    });
}

// The unknowns of an own transient load: its terminals, then (when set up
// with a transient queued) its internal nodes and branches.
int own_unknowns(const LinearInstance *u)
{
    return u->own_reserved ? static_cast<int>(u->own_equations.size()) : u->n;
}
int own_equation(InstKnot *knot, const LinearInstance *u, int pin)
{
    return u->own_reserved ? u->own_equations[static_cast<size_t>(pin)] : node_of(knot, pin);
}

// The stamps of an own transient load.
LinearInstance *own_instance(UserTranInstance *view, const char *stamp, int pin1, int pin2, double a, double b)
{
    LinearInstance *u = static_cast<LinearInstance *>(view->framework);
    const int N = own_unknowns(u);
    const bool valid = pin1 >= -1 && pin1 < N && pin2 >= -1 && pin2 < N && std::isfinite(a) && std::isfinite(b);
    if (!valid && !u->own_bad_stamp)
        u->own_bad_stamp = stamp;
    return valid ? u : nullptr;
}

int own_add_gc(UserTranInstance *view, int pin1, int pin2, double g, double c)
{
    LinearInstance *u = own_instance(view, "add_gc", pin1, pin2, g, c);
    if (!u)
        return 0;
    Tran2Data *tran = u->own_tran;
    if (pin1 < 0 || pin2 < 0 || !tran->load_matrix)
        return 1;
    // The charge's companion conductance once the time steps; the operating
    // point at time zero has none.
    const double alpha = tran->time > 0.0 ? tran->coef[1] : 0.0;
    if (u->own_reserved)
        load_template(u->own_templates[static_cast<size_t>(pin1) * own_unknowns(u) + pin2], g + c * alpha);
    else
        load_template(u->templates[static_cast<size_t>(pin1) * u->n + pin2], g + c * alpha);
    return 1;
}

int own_add_iq(UserTranInstance *view, int pin, double i, double q)
{
    LinearInstance *u = own_instance(view, "add_iq", pin, -1, i, q);
    if (!u)
        return 0;
    if (pin >= 0) {
        u->own_current[static_cast<size_t>(pin)] += i;
        u->own_charge[static_cast<size_t>(pin)] += q;
    }
    return 1;
}

constexpr UserTranStamps kOwnStamps = {own_add_gc, own_add_iq};

struct OwnLoadCall {
    LinearInstance *u;
    UserTranInstance *view;
};

int call_own_load(void *context, double, double *)
{
    OwnLoadCall *call = static_cast<OwnLoadCall *>(context);
    return model_of(call->u)->tran2_load(call->view, &kOwnStamps);
}

// The model's own load at the present solution: its currents, and the
// currents of its integrated charges, into the right-hand side.
int own_transient_load(InstKnot *knot, LinearInstance *u, Tran2Data *tran)
{
    const int n = own_unknowns(u);
    std::vector<double> x(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        x[static_cast<size_t>(k)] = tran->x[own_equation(knot, u, k)];
    std::fill(u->own_current.begin(), u->own_current.end(), 0.0);
    std::fill(u->own_charge.begin(), u->own_charge.end(), 0.0);
    u->own_tran = tran;
    u->own_bad_stamp = nullptr;
    UserTranInstance view{u->name.c_str(),
                          u->values.data(),
                          u->own_dependent.empty() ? nullptr : u->own_dependent.data(),
                          n,
                          x.data(),
                          tran->time,
                          u};
    OwnLoadCall call{u, &view};
    int result = 0;
    if (usermod::guarded_model_call(call_own_load, &call, 0.0, nullptr, "loading the transient of", subject_of(u),
                                    &result))
        return kRefused;
    if (u->own_bad_stamp) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "handed %s a pin it does not have or a value that is not finite",
                      u->own_bad_stamp);
        return refuse_own_transient(u, reason);
    }
    if (!result)
        return refuse_own_transient(u, "failed");
    const bool integrate = tran->time > 0.0;
    for (int k = 0; k < n; ++k) {
        const int e = own_equation(knot, u, k);
        const double i = u->own_current[static_cast<size_t>(k)];
        const double iq = integrate ? tran_integrate(tran, u->own_state_base + k,
                                                     u->own_charge[static_cast<size_t>(k)], 0.0, nullptr)
                                    : 0.0;
        if (e <= 0)
            continue;
        tran->rhs[e] -= i + iq;
        tran->abs_rhs[e] += std::fabs(i) + std::fabs(iq);
    }
    return 0;
}

int TRAN2_TimepointSetUpLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *, LinearInstance *u) {
        if (u->transient)
            usermod::convolution_timepoint(u->transient.get(), tran);
        return 0;
    });
}

int TRAN2_LoadLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        if (u->own_state_base >= 0)
            return own_transient_load(knot, u, tran);
        if (u->line)
            TranLoadTLS(tran->load_matrix, tran, u->line, u->n, u->line_equations.data(), u->line_templates.data());
        else if (u->transient)
            usermod::convolution_load(*u->transient, knot, u->branches.data(), u->templates, tran);
        return 0;
    });
}

int TRAN2_TimepointUpdateLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        if (u->transient)
            usermod::convolution_accept(u->transient.get(), knot, u->branches.data(), tran);
        return 0;
    });
}

int TRAN2_FreeTranMemoryLinearModels(ModelKnot *first, Tran2Data *)
{
    return for_each_linear(first, [](InstKnot *, LinearInstance *u) {
        end_transient(u);
        return 0;
    });
}

void DestroyLinearInstance(InstKnot *knot)
{
    LinearInstance *u = instance_record(knot);
    if (u && !u->coupled_nodes.empty()) {
        knot->nodes = u->own_nodes;
        knot->node_count = u->own_node_count;
    }
    if (u && model_of(u)->dispose) {
        EvalCall call{u, 0};
        int result = 0;
        usermod::guarded_model_call(call_dispose, &call, 0.0, nullptr, "disposing the data structures of",
                                    subject_of(u), &result);
    }
    delete u;
    knot->instance_data = nullptr;
}

int QueryLinearInstance(InstKnot *knot, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    LinearInstance *u = instance_record(knot);
    clear_value(value);
    if (!u)
        return kRefused;
    if (what == kQueryTerminalNode)
        return usermod::query_terminal(knot, terminal, value);
    const USER_MODEL *m = model_of(u);
    if (what != kQueryParamValue || id < 0 || id >= own_count(m) || !(m->params[id].attributes & USER_READABLE))
        return kRefused;
    UserQueryResult answer{};
    if (m->params[id].attributes & USER_MODIFIABLE) {
        // A parameter the netlist may change answers from its slot.
        const UserParamValue &slot = u->values[id];
        answer.type = slot.type;
        std::memcpy(&answer.value, &slot.value, sizeof answer.value);
    } else {
        // A computed output: the model's query entry answers it.
        if (!m->query)
            return kRefused;
        QueryCall call{u, id, &answer};
        int result = 0;
        if (usermod::guarded_model_call(call_query, &call, 0.0, nullptr, "querying", subject_of(u), &result) ||
            result != 0)
            return kRefused;
    }
    switch (answer.type) {
    case USER_INTEGER:
        set_integer_value(value, answer.value.integer);
        return 0;
    case USER_REAL:
        set_real_value(value, answer.value.real);
        return 0;
    case USER_COMPLEX:
        set_complex_value(value, {answer.value.complex_value[0], answer.value.complex_value[1]});
        return 0;
    default:
        return kRefused;
    }
}

int ModifyLinearInstance(InstKnot *knot, int id, const int *indices, int index_count, ip_pvalue *value)
{
    does_param_depend_on_time("device", instance_path(knot));
    LinearInstance *u = instance_record(knot);
    const USER_MODEL *m = model_of(u);
    const int p = own_count(m);
    const bool convolution = (m->flags & USER_CONVOLUTION_PARAMS) != 0;
    if (id < 0 || id >= p + (convolution ? usermod::kConvolutionParams : 0))
        return kRefused;
    if (id < p) {
        if (!convolution && !(m->params[id].attributes & USER_MODIFIABLE))
            return kRefused;
        DeviceParamView view{id, m->params[id].name, value, index_count, indices, nullptr};
        if (const char *message = update_parameter(u, id, view)) {
            char *text = format_param_message(message, m->params[id].name);
            PrintErrorMessages(kLevelError, nullptr, "    In model `%s':\n        %s\n", m->name, text ? text : "");
            qcl_free(text);
            return kRefused;
        }
    } else {
        double x;
        if (!read_real(value, &x))
            return kRefused;
        ModifyConvControl(&u->convolution, x, 100 + id - p);
    }
    u->state |= 0x3;
    u->spectral = SpectralResponse{};
    u->sidebands = SpectralResponse{};
    usermod::mark_solutions_stale();
    return 0;
}

// ---- Registration -------------------------------------------------------------------

int device_type_bits(int code)
{
    switch (code) {
    case USER_INTEGER:
        return kTypeInteger;
    case USER_REAL:
    case USER_REAL_ARRAY:
        return kTypeReal;
    case USER_COMPLEX:
    case USER_COMPLEX_ARRAY:
        return kTypeComplex;
    default:
        return kTypeString;
    }
}

// A refusal of the record: the message at level 5; the kind is not built.
int refuse(const USER_MODEL *m, const char *format, ...) __attribute__((format(printf, 2, 3)));
int refuse(const USER_MODEL *m, const char *format, ...)
{
    char where[256], text[1024];
    std::snprintf(where, sizeof where, "device setup for \"%s\"", m->name ? m->name : "");
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (gCircuit && gCircuit->ErrorLevel < kLevelError)
        gCircuit->ErrorLevel = kLevelError;
    PrintErrorMessages(kLevelError, where, "%s", text);
    return kRefused;
}

void warn_parameter(const USER_MODEL *m, const char *text)
{
    char where[256];
    std::snprintf(where, sizeof where, "Fill Quorix device descriptor for \"%s\"", m->name ? m->name : "");
    PrintErrorMessages(kLevelWarning, where, "%s", text);
}

// The checks of the record and its parameter table; 0, or kRefused after the
// refusal's message.
int check_record(USER_MODEL *m, std::vector<ParamDef> *rows)
{
    if (m->version < 1 || m->version > 2)
        return refuse(m,
                      "    This device contains a version %d data structure definition, and this\n"
                      "    simulator only knows about versions up to %d.  You cannot link this\n"
                      "    device into the simulator; you must modify the device source code,\n"
                      "    recompile and relink.",
                      m->version, 2);
    if (m->parameter_count < 0 || (m->parameter_count > 0 && !m->params))
        return refuse(m, "    The parameter count %d of this device is not a count of its parameter table.",
                      m->parameter_count);
    unsigned flags = m->flags;
    if ((flags & (USER_INTERNAL | USER_S_WHEN_ASKED)) == (USER_INTERNAL | USER_S_WHEN_ASKED))
        flags |= USER_S_PARAMETERS | USER_Y_PARAMETERS;
    const bool s = flags & USER_S_PARAMETERS, y = flags & USER_Y_PARAMETERS;
    if (!s && !y)
        return refuse(m, "    This device must be marked as computing either S- or Y-parameters.\n"
                         "    However, it is marked as computing neither S- nor Y-parameters.\n"
                         "    Please modify the `flags' parameter of the USER_MODEL structure\n"
                         "    and re-compile/re-link the simulator.");
    if (s && y && (m->flags & (USER_INTERNAL | USER_S_WHEN_ASKED)) != (USER_INTERNAL | USER_S_WHEN_ASKED))
        return refuse(m, "    This device is marked as computing both S- and Y-parameters.  The\n"
                         "    device must be marked as computing only one of these.  Please modify\n"
                         "    the `flags' parameter of the USER_MODEL structure and re-compile/re-link\n"
                         "    the simulator.");
    if (m->noise)
        PrintErrorMessages(kLevelWarning, nullptr, "%s",
                           "    This model contains a function for calculating noise parameters, and\n"
                           "    this version of the simulator does not use this function.  In order to\n"
                           "    use this function to calculate noise, you must use a newer version of the\n"
                           "    simulator.");
    bool substrate = false;
    char text[512];
    for (int i = 0; i < own_count(m); ++i) {
        ModelParamDef &d = m->params[i];
        const int code = type_code(d);
        int attributes = d.attributes;
        const bool differentiable = attributes & USER_DIFFERENTIABLE;
        switch (code) {
        case USER_INTEGER:
            break;
        case USER_REAL:
            if (differentiable && !(d.min_value >= 1e-100)) {
                std::snprintf(text, sizeof text,
                              "    Real parameter `%s' cannot have a nominally-minimal\n"
                              "    value less than %lg.  It is being set to %lg.",
                              d.name, d.min_value < 0.0 ? 0.0 : 1e-100, 1e-100);
                warn_parameter(m, text);
                d.min_value = 1e-100;
            }
            break;
        case USER_COMPLEX:
        case USER_COMPLEX_ARRAY:
        case USER_STRING:
        case USER_STRING_ARRAY:
        case USER_REAL_ARRAY:
        case USER_SUBSTRATE:
            if (code == USER_SUBSTRATE) {
                if (substrate)
                    return refuse(m, "    This device has more than one parameter for specifying substrates, and\n"
                                     "    only a maximum of one is allowed.  Please edit your model source code and\n"
                                     "    re-compile/re-link the simulator.");
                substrate = true;
            }
            if (differentiable) {
                if (code == USER_COMPLEX || code == USER_COMPLEX_ARRAY)
                    std::snprintf(text, sizeof text,
                                  "    Complex parameter `%s' cannot be marked as\n"
                                  "    `differentiable'.  It is being marked as `non-differentiable'.",
                                  d.name);
                else if (code == USER_STRING || code == USER_STRING_ARRAY)
                    std::snprintf(text, sizeof text,
                                  "    String %sparameter `%s' cannot be marked as\n"
                                  "    `differentiable'.  It is being marked as `non-differentiable'.",
                                  code == USER_STRING ? "" : "array ", d.name);
                else if (code == USER_SUBSTRATE)
                    std::snprintf(text, sizeof text,
                                  "    Substrate name parameter `%s' cannot be marked as\n"
                                  "    `differentiable'.  It is being marked as `non-differentiable'.",
                                  d.name);
                else
                    std::snprintf(text, sizeof text,
                                  "    Real array parameter `%s' cannot be marked as\n"
                                  "    `differentiable'.  It is being marked as `non-differentiable'.",
                                  d.name);
                warn_parameter(m, text);
                attributes &= ~USER_DIFFERENTIABLE;
            }
            break;
        default:
            // A type this framework does not know: the record is refused
            // rather than the program stopped.
            return refuse(m, "    Huh?  What kind of parameter is `%d'?\n", code);
        }
        rows->push_back({i, d.name, 0, d.description ? d.description : "User device parameter", attributes,
                         d.unit ? d.unit : "unknown", device_type_bits(code)});
    }
    return 0;
}

void build_kind(LinearKind *kind)
{
    USER_MODEL *m = kind->model;
    const int p = own_count(m);
    if (m->flags & USER_CONVOLUTION_PARAMS)
        kind->append_convolution_params(p);
    if (m->flags & USER_SECURED)
        kind->params.push_back({static_cast<int>(kind->params.size()), "Secured", 0, "Secured model parameters",
                                kParamSettable, nullptr, kTypeBoolean});
    kind->name_terminals(std::abs(m->number_of_ports));
    kind->frequency_map = {map_linear_model};
    kind->tran = {.state_count = m->tran2_numQF,
                  .SetUp = TRAN2_SetUpLinearModels,
                  .Init = TRAN2_InitLinearModels,
                  .TimepointSetUp = TRAN2_TimepointSetUpLinearModels,
                  .Load = TRAN2_LoadLinearModels,
                  .TimepointUpdate = TRAN2_TimepointUpdateLinearModels,
                  .FreeTranMemory = TRAN2_FreeTranMemoryLinearModels};
    kind->table = CktDevDescriptor{
        .UserModel = m,
        .PreSetUp = PreSetUpLinearModels,
        .DC_Load = DC_LoadLinearModels,
        .PWL_Load = PWL_LoadLinearModels,
        .AC_Load = AC_LoadLinearModels,
        .SpectralLoad = HB_LoadLinearModels,
        .SSSpectralLoad = SSLoadLinearModels,
        .dI_dParam = netdev::dI_dParam_entry<LinearSensitivity>,
        .LinearNoise = LinearModelNoise,
        .SpectralNoise = LinearModelSpectralNoise,
        .FM_Noise = FM_NoiseFromSpectralNoise,
        .TransientTable = &kind->tran,
        .FreqPlanTable = &kind->frequency_map,
    };
    kind->publish(m->name, m->description ? m->description : kDefaultDescription, m->number_of_ports, {CreateLinearInstance, DestroyLinearInstance, SetUpLinearModels, QueryLinearInstance, ModifyLinearInstance});
}

} // namespace

const UserParamValue *user_instance_values(void *instance)
{
    return instance ? static_cast<const LinearInstance *>(instance)->values.data() : nullptr;
}

int define_linear_model(USER_MODEL *model)
{
    if (!model)
        return kRefused;
    for (const auto &built : linear_kinds())
        if (built->model == model || built->upgraded.get() == model) {
            install_kind(built->registration);
            return 0;
        }
    auto kind = std::make_unique<LinearKind>();
    if (int status = check_record(model, &kind->params))
        return status;
    if (model->version == 1) {
        // A version-1 record ends after `noise`: its copy starts every later
        // field empty.
        kind->upgraded = std::make_unique<USER_MODEL>();
        *kind->upgraded = USER_MODEL{};
        USER_MODEL &copy = *kind->upgraded;
        copy.version = 2;
        copy.name = model->name;
        copy.description = model->description;
        copy.number_of_ports = model->number_of_ports;
        copy.params = model->params;
        copy.parameter_count = model->parameter_count;
        copy.flags = model->flags;
        copy.eval = model->eval;
        copy.query = model->query;
        copy.dispose = model->dispose;
        copy.noise = model->noise;
        kind->model = &copy;
    } else {
        kind->model = model;
    }
    // The distributed-element family's own records carry the mark.
    if (is_new_tarsus_model(model))
        kind->model->flags |= kAcceptedRecord;
    build_kind(kind.get());
    install_kind(kind->registration);
    linear_kinds().push_back(std::move(kind));
    return 0;
}

int linear_model_kind(const DeviceDescriptor *descriptor) { return linear_kind_of(descriptor) ? 1 : 0; }

unsigned linear_model_flags(const DeviceDescriptor *descriptor)
{
    const LinearKind *kind = linear_kind_of(descriptor);
    return kind ? kind->model->flags & ~kAcceptedRecord : 0;
}

bool linear_model_loads(const DeviceDescriptor *descriptor)
{
    return descriptor && descriptor->analysisTable && descriptor->analysisTable->AC_Load == AC_LoadLinearModels;
}

namespace {

// The time-domain record the model fills for a request of `form` (line or
// Laplace), made on the first request as the model expects it: a Laplace
// form with n x n numerators (and, in S form, n reference impedances), or a
// line set sized for its modes.
ArbConv *time_domain_record(LinearInstance *u, int form)
{
    const int n = u->n;
    const bool s_form = u->form == kSForm;
    if (!u->time_domain) {
        u->time_domain = CreateArbConv(form == USER_MODE_LAPLACE ? kArbLaplace : kArbLineSet | (s_form ? kArbWaveForm : 0),
                                       n, false);
        if (!u->time_domain)
            return nullptr;
    }
    ArbConv *arb = u->time_domain;
    if (form == USER_MODE_LINE) {
        const size_t m = static_cast<size_t>(LineSetModes(n));
        arb->kind = kArbLineSet | (s_form ? kArbWaveForm : 0);
        arb->delays.resize(m, 0.0);
        arb->propagation.resize(m, 0.0);
        arb->modal_transform.resize(m * m, 0.0);
        arb->modal_admittance.resize(m * m, 0.0);
        arb->reference_impedances.resize(m, 0.0);
    } else if (s_form) {
        arb->reference_impedances.resize(static_cast<size_t>(n), 0.0);
    }
    return arb;
}

// A time-domain request of the model at angular frequency w; 0, 5 when the
// model failed, 9 when memory ran out.
int time_domain_request(InstKnot *knot, double w, int mode, int form)
{
    LinearInstance *u = instance_record(knot);
    if (!u)
        return kRefused;
    ArbConv *arb = time_domain_record(u, form);
    if (!arb) {
        raise_memory_error();
        return 9;
    }
    const int passed = (mode & USER_MODE_FIRST_FREQUENCY) | ((u->state & 0x1) ? USER_MODE_CHANGED : 0) | form |
                       (u->form == kSForm ? USER_MODE_S : 0);
    usermod::GuardScope guard;
    if (call_model(u, passed, std::fabs(w), reinterpret_cast<double *>(arb)))
        return kRefused;
    u->state &= ~0x1u;
    return 0;
}

} // namespace

int GetLaplaceArbConv(InstKnot *instance, double w, int mode)
{
    return time_domain_request(instance, w, mode, USER_MODE_LAPLACE);
}

int GetTLParms(InstKnot *instance, double w, int mode) { return time_domain_request(instance, w, mode, USER_MODE_LINE); }

const ArbConv *usermod_time_domain_model(const InstKnot *instance)
{
    const LinearInstance *u = instance ? record_of<LinearInstance>(const_cast<InstKnot *>(instance)) : nullptr;
    return u ? u->time_domain : nullptr;
}

int usermod_line_calculator_evaluate(InstKnot *instance, double w)
{
    LinearInstance *u = instance ? instance_record(instance) : nullptr;
    if (!u || !(model_of(u)->flags & USER_LINE_CALCULATOR))
        return kRefused;
    // The line-calculator mode: the model stores its line properties and
    // writes no matrix.
    return call_model(u, USER_MODE_CHANGED | 0x10, std::fabs(w)) ? kRefused : 0;
}

// In an lbtran run, an S-form instance whose reference impedances at the
// frequency just evaluated are not the resistances its waves are referred
// to (frequency dependent, or complex) is warned of, once a run.
void warn_of_reference_change(LinearInstance *u)
{
    if (u->reference_warned || u->lbtran_resistances.size() != static_cast<size_t>(u->n))
        return;
    for (int k = 0; k < u->n; ++k)
        if (Z0_at(u, k) != cplx(u->lbtran_resistances[static_cast<size_t>(k)], 0.0)) {
            u->reference_warned = true;
            PrintErrorMessages(kLevelWarning, nullptr,
                               "User-defined model `%s', instance `%s':\n    A frequency dependent or complex port "
                               "reference impedance was\n    detected.  This is not recommended for a "
                               "convolution-based device.\n",
                               model_of(u)->name ? model_of(u)->name : "", u->name.c_str());
            return;
        }
}

int UDDCalSysResp(double f, std::complex<double> *out, void *instance, int mode)
{
    InstKnot *knot = static_cast<InstKnot *>(instance);
    LinearInstance *u = knot ? instance_record(knot) : nullptr;
    // After a failure the synthesis still asks for its other frequencies;
    // the instance answers nothing more, and its run ends after the synthesis.
    if (!u || !out || u->response_failed)
        return 1;
    const double w = kTwoPi * f;
    int status;
    if (mode != -1 && (mode & USER_MODE_LAPLACE))
        status = GetLaplaceArbConv(knot, w, mode);
    else if (mode != -1 && (mode & USER_MODE_LINE))
        status = GetTLParms(knot, w, mode);
    else {
        // Parameters written as expressions of freq follow the frequency.
        netdev::set_frequency_variable(f);
        usermod::GuardScope guard;
        status = evaluate(u, w);
        if (!status)
            for (size_t k = 0; k < static_cast<size_t>(u->n) * u->n; ++k)
                out[k] = {u->matrix[2 * k], u->matrix[2 * k + 1]};
        if (!status)
            warn_of_reference_change(u);
    }
    if (status && !u->response_failed) {
        u->response_failed = true;
        report_response_failure(u);
    }
    return 1;
}

int user_coupled_members(UserCoupledMember *out, int room)
{
    if (!gEvaluating)
        return 0;
    int count = 0;
    for (LinearInstance *member : gEvaluating->members) {
        if (count >= room)
            break;
        const void *data = member->substrate ? substrate_link().substrate_data(member->substrate) : nullptr;
        out[count++] = {member->name.c_str(), member->values.data(), member->n, data};
    }
    return count;
}

// ---- Embedded devices of compiled models ----------------------------------------------
//
// A compiled model may make an instance of a registered linear-model kind of
// its own (kv_pre_analysis) and evaluate it (kv_compute_y, kv_compute_n): an
// instance record with no netlist instance behind it, named after its kind,
// in Y form.

namespace {

// The record a compiled model holds is the instance record itself.
LinearInstance *embedded(kvElemInst *inst) { return reinterpret_cast<LinearInstance *>(inst); }

// Replaces a slot's text by a copy of text; false without memory.
bool store_text(UserParamValue *slot, const ModelParamDef &d, const char *text)
{
    char *copy = StringSave(text ? text : "");
    if (!copy) {
        raise_memory_error();
        return false;
    }
    clear_slot(slot, d);
    slot->type = USER_STRING;
    slot->value.text = copy;
    return true;
}

// Converts a value a compiled model gives to the type of parameter i's
// definition; a value of another type is reported and not stored. False
// without memory.
bool store_embedded_value(LinearInstance *u, int i, const ArdentParamValue &v)
{
    const ModelParamDef &d = model_of(u)->params[i];
    UserParamValue *slot = &u->values[i];
    const char *word = "";
    switch (type_code(d)) {
    case USER_INTEGER:
        if (v.type == ARDENT_REAL || v.type == ARDENT_INTEGER) {
            slot->type = USER_INTEGER;
            slot->value.integer = v.type == ARDENT_REAL ? static_cast<int>(v.value.real) : v.value.integer;
            slot->given = 1;
            return true;
        }
        break;
    case USER_REAL:
        word = "real";
        if (v.type == ARDENT_REAL || v.type == ARDENT_INTEGER) {
            slot->type = USER_REAL;
            slot->value.real = v.type == ARDENT_REAL ? v.value.real : v.value.integer;
            slot->given = 1;
            return true;
        }
        if (v.type == ARDENT_STRING) {
            slot->given = 1;
            return store_text(slot, d, v.value.text);
        }
        break;
    case USER_STRING:
        word = "string";
        if (v.type == ARDENT_MTRL || v.type == ARDENT_STRING) {
            slot->given = 1;
            return store_text(slot, d, v.value.text);
        }
        break;
    case USER_SUBSTRATE:
        word = "MTRL";
        if (v.type == ARDENT_MTRL || v.type == ARDENT_STRING) {
            // The model reads a substrate slot as a reference: a name that
            // resolved to none leaves it without one (never the text).
            slot->type = USER_SUBSTRATE;
            slot->value.substrate = u->substrate;
            slot->given = 1;
            return true;
        }
        break;
    default:
        slot->type = USER_NOT_SET;
        break;
    }
    status_printf("    User model tried to set improper %s value type for parameter %s of element %s.\n", word,
                  d.name ? d.name : "", model_of(u)->name ? model_of(u)->name : "");
    return true;
}

void raise_error_level(int level)
{
    if (gCircuit && gCircuit->ErrorLevel < level)
        gCircuit->ErrorLevel = level;
}

} // namespace

kvElemInst *kv_pre_analysis(const char *kind_name, ArdentParamValue *values)
{
    const DeviceDescriptor *descriptor = nullptr;
    for (int k = 0; k < gDeviceCount && !descriptor; ++k)
        if (kind_name && gDeviceDescriptor[k]->name && qcl_strcmp(gDeviceDescriptor[k]->name, kind_name) == 0)
            descriptor = gDeviceDescriptor[k];
    const char *name = kind_name ? kind_name : "";
    if (!descriptor) {
        PrintErrorMessages(kLevelError, "kv_pre_analysis", "    The device %s requested by a User-Compiled model is not defined",
                           name);
        raise_error_level(4);
        return nullptr;
    }
    const LinearKind *kind = linear_kind_of(descriptor);
    if (!kind) {
        PrintErrorMessages(kLevelError, "kv_pre_analysis", "    The device %s cannot be used by User-Compiled models", name);
        raise_error_level(4);
        return nullptr;
    }
    LinearInstance *u = new (std::nothrow) LinearInstance;
    if (!u) {
        raise_error_level(9);
        return nullptr;
    }
    const USER_MODEL *m = kind->model;
    const int p = own_count(m);
    u->kind = kind;
    u->name = m->name ? m->name : name;
    u->n = std::abs(m->number_of_ports);
    u->form = kYForm;
    try {
        u->values.assign(static_cast<size_t>(std::max(p, 1)), UserParamValue{});
        u->matrix.assign(2 * static_cast<size_t>(u->n) * (u->n + 1), 0.0);
    } catch (const std::bad_alloc &) {
        delete u;
        raise_error_level(9);
        return nullptr;
    }
    const char *parameter = "";
    if (const char *message = initialize_parameters(u, {}, &parameter)) {
        PrintErrorMessages(kLevelError, "kv_pre_analysis", message, parameter);
        delete u;
        return nullptr;
    }
    // The first text value that names a substrate model, as seen from the
    // element whose model call runs, is the device's substrate.
    InstKnot *caller = nullptr;
    if (const char *path = usermod::working_instance()) {
        DeviceDescriptor *caller_kind = nullptr;
        caller = devices::find_instance_in_scope("", path, &caller_kind);
    }
    for (int i = 0; values && i < p && !u->substrate; ++i)
        if ((values[i].type == ARDENT_MTRL || values[i].type == ARDENT_STRING) && values[i].value.text)
            u->substrate = getSubstrateInstKnot(values[i].value.text, caller);
    for (int i = 0; values && i < p; ++i)
        if (values[i].type != -1 && !store_embedded_value(u, i, values[i])) {
            delete u;
            raise_error_level(9);
            return nullptr;
        }
    return reinterpret_cast<kvElemInst *>(u);
}

namespace {

// The values a compiled model hands at every evaluation into the slots:
// real, integer, reference and text; a complex value or none clears the
// slot's given flag. False without memory.
bool copy_ardent_params(LinearInstance *u, const ArdentParamValue *values)
{
    const USER_MODEL *m = model_of(u);
    for (int i = 0; i < own_count(m); ++i) {
        UserParamValue *slot = &u->values[i];
        const ArdentParamValue &v = values[i];
        slot->given = 1;
        switch (v.type) {
        case ARDENT_REAL:
            clear_slot(slot, m->params[i]);
            slot->type = USER_REAL;
            slot->value.real = v.value.real;
            break;
        case ARDENT_INTEGER:
            clear_slot(slot, m->params[i]);
            slot->type = USER_INTEGER;
            slot->value.integer = v.value.integer;
            break;
        case ARDENT_MTRL:
            clear_slot(slot, m->params[i]);
            slot->type = USER_SUBSTRATE;
            slot->value.substrate = u->substrate;
            break;
        case ARDENT_STRING:
            if (!store_text(slot, m->params[i], v.value.text))
                return false;
            break;
        default:
            slot->given = 0;
            break;
        }
    }
    return true;
}

int kv_compute_yn(kvElemInst *inst, ArdentParamValue *values, double frequency, double *y, double *ncor)
{
    if (!inst) {
        PrintErrorMessages(kLevelError, "kv_compute_yn()", "NULL kvElemInst passed in");
        return 0;
    }
    LinearInstance *u = embedded(inst);
    const int n = u->n, p = own_count(model_of(u));
    if ((p > 0 && !values) || (n > 0 && !y)) {
        PrintErrorMessages(kLevelError, "kv_compute_yn()", "    NULL userData or yPar passed in");
        return 0;
    }
    if (p > 0 && !copy_ardent_params(u, values)) {
        raise_error_level(9);
        return 0;
    }
    u->state |= 0x1;
    if (ncor)
        return passive_noise(y, noise_temperature(u) - kCelsiusToKelvin, n, ncor);
    std::fill(u->matrix.begin(), u->matrix.end(), 0.0);
    if (call_model(u, USER_MODE_CHANGED, frequency))
        return 0;
    std::copy(u->matrix.begin(), u->matrix.end(), y);
    return 1;
}

} // namespace

int kv_compute_y(kvElemInst *inst, ArdentParamValue *values, double frequency, double *y)
{
    return kv_compute_yn(inst, values, frequency, y, nullptr);
}

int kv_compute_n(kvElemInst *inst, ArdentParamValue *values, double frequency, double *y, double *ncor)
{
    if (!ncor) {
        usermod::write_sim_error(0, "kv_compute_n(): NULL nCor passed in");
        return 0;
    }
    return kv_compute_yn(inst, values, frequency, y, ncor);
}

int kv_post_analysis(kvElemInst *inst)
{
    delete embedded(inst);
    return 1;
}
