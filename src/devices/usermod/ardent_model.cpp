// Compiled elements (ARDENT_ELEMENT records) as device kinds. A linear
// element is known only by its admittance matrix at an angular frequency
// (compute_y), taken between its terminals and ground: every analysis load
// evaluates it there, DC through the evaluation at 1 rad/s and the DC repair.
// Every call into model code runs under the signal guard; a model failure
// fails the analysis with its message instead of ending the process.
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/usermod/dc_repair.h"
#include "devices/usermod/guarded_call.h"
#include "devices/usermod/usermod.h"
#include "admin/help.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "tran/tran.h"
#include "utils/param_words.h"
#include "utils/utils.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;
constexpr double kBoltzmann2 = 2.761316e-23; // 2k
constexpr unsigned kElementFlags = 0x1002;   // Y form, stays in Y form
constexpr int kElementMarkerMagic = 42468;
constexpr int kConvolutionParamCount = 8;
constexpr const char *kArdentDescription = "Ardent-defined model";

// The eight convolution settings every element kind lists after its own
// parameters (an element keeps no convolution settings, so they are accepted
// and not used).
const ParamDef kConvolutionParams[kConvolutionParamCount] = {
    {0, "ImpNoncausalLength", 0, "Non-causal function impulse response order", 7, "(unknown units)", kTypeInteger},
    {0, "ImpMode", 0, "Convolution mode", 7, "(unknown units)", kTypeInteger},
    {0, "ImpMaxFreq", 0, "Maximum Frequency", 7, "(unknown units)", kTypeReal},
    {0, "ImpDeltaFreq", 0, "Sample Frequency", 7, "(unknown units)", kTypeReal},
    {0, "ImpMaxPts", 0, "maximum allowed impulse response order", 7, "(unknown units)", kTypeInteger},
    {0, "ImpWindow", 0, "Smoothing Window", 7, "(unknown units)", kTypeInteger},
    {0, "ImpRelTrunc", 0, "Relative impulse Response truncation factor", 7, "(unknown units)", kTypeReal},
    {0, "ImpAbsTrunc", 0, "Absolute impulse Response truncation factor", 7, "(unknown units)", kTypeReal},
};

// The marker slot 0 of a user kind's analysis table points to.
struct MarkerRecord {
    int magic;
    void *record;
};
struct KindMarker {
    int kind; // 0 linear model, 1 element
    MarkerRecord *record;
};

struct ArdentKind {
    ARDENT_ELEMENT *element = nullptr;
    DeviceDescriptor descriptor;
    CktDevDescriptor table{};
    TranDescriptor tran{};
    RFS frequency_map{};
    MarkerRecord marker_record{};
    KindMarker marker{};
    std::vector<ParamDef> params;
    std::vector<std::string> terminal_text;
    std::vector<const char *> terminals;
    KindRegistration registration{};
};

std::vector<std::unique_ptr<ArdentKind>> &built_kinds()
{
    static std::vector<std::unique_ptr<ArdentKind>> kinds;
    return kinds;
}

const ArdentKind *kind_of(const DeviceDescriptor *descriptor)
{
    for (const auto &kind : built_kinds())
        if (&kind->descriptor == descriptor)
            return kind.get();
    return nullptr;
}

struct ArdentInstance {
    const ArdentKind *kind = nullptr;
    InstKnot *knot = nullptr;
    std::string name;
    std::vector<ArdentParamValue> slots;
    ArdentInfo info{};
    int n = 0;
    bool prepared = false; // pre_analysis has run on the present values
    std::vector<ElementTemplate> templates; // (i, j) at i * n + j
    std::vector<double> matrix;             // the last evaluation, n x n complex
    SpectralResponse spectral;

    ~ArdentInstance()
    {
        for (ArdentParamValue &slot : slots)
            if ((slot.type == ARDENT_STRING || slot.type == ARDENT_MTRL) && slot.value.text)
                qcl_free(slot.value.text);
    }
};

ArdentInstance *instance_record(InstKnot *knot) { return record_of<ArdentInstance>(knot); }

const char *model_name(const ArdentInstance *u) { return u->kind->element->name ? u->kind->element->name : ""; }

// ---- Guarded model calls ------------------------------------------------------------

const char *signal_name(int sig)
{
    const char *text = signal_to_string(sig);
    return text ? text : "unknown signal";
}

// An error report of model code: the header and the text line by line, the
// error level raised whether or not the text is printed.
// A model's text as it is, closed by a newline when it has none.
void report_model_text(int level, const char *text)
{
    size_t length = std::strlen(text);
    const char *format = length > 0 && text[length - 1] == '\n' ? "%s" : "%s\n";
    if (level >= kLevelError && gCircuit && gCircuit->ErrorLevel < level)
        gCircuit->ErrorLevel = level;
    PrintErrorMessages(level, nullptr, format, text);
}

void report_model_error(const char *text) { report_model_text(kLevelError, text); }

int call_compute_y(void *info, double w, double *out)
{
    ArdentInfo *i = static_cast<ArdentInfo *>(info);
    return i->element->compute_y ? i->element->compute_y(i, w, out) : 1;
}
int call_pre_analysis(void *info, double, double *)
{
    ArdentInfo *i = static_cast<ArdentInfo *>(info);
    return i->element->pre_analysis ? i->element->pre_analysis(i) : 1;
}
int call_post_analysis(void *info, double, double *)
{
    ArdentInfo *i = static_cast<ArdentInfo *>(info);
    return i->element->post_analysis ? i->element->post_analysis(i) : 0;
}

void fill_info(ArdentInstance *u)
{
    u->info.name = u->name.c_str();
    u->info.element = u->kind->element;
    u->info.params = u->slots.data();
    u->info.tran = nullptr;
    u->info.instance = u;
}

// One call of model code. A signal, a result of 5 or an error the model
// reported during the call is reported and gives 5; otherwise the model's
// own result comes back in *result.
int compute_model(ArdentInstance *u, int (*fn)(void *, double, double *), const char *doing, double w, double *out,
                  int *result)
{
    fill_info(u);
    const int errors_before = gError;
    int sig = 0;
    int status = um_guarded_call(fn, &u->info, w, out, &sig);
    char text[512];
    if (sig) {
        std::snprintf(text, sizeof text,
                      "The following signal occurred while %s the\n    user-compiled linear model \"%s\":\n\t%s\n",
                      doing, model_name(u), signal_name(sig));
        report_model_error(text);
        return kRefused;
    }
    if (status == 5 || (gError >= 4 && errors_before < 4)) {
        std::snprintf(text, sizeof text, "Fatal error occurred while evaluating model `%s', instance `%s'.\n",
                      model_name(u), u->name.c_str());
        report_model_error(text);
        return kRefused;
    }
    *result = status;
    return 0;
}

// pre_analysis on the present parameter values; 0 or kRefused after the
// failure report.
int prepare(ArdentInstance *u)
{
    int result = 1;
    if (compute_model(u, call_pre_analysis, "preparing", 0.0, nullptr, &result))
        return kRefused;
    if (!result) {
        if (gCircuit && gCircuit->ErrorLevel < kLevelError)
            gCircuit->ErrorLevel = kLevelError;
        PrintErrorMessages(kLevelError, "pre_analysis()", "    Failed for %s", u->name.c_str());
        return kRefused;
    }
    u->prepared = true;
    return 0;
}

// The admittance matrix at angular frequency w into u->matrix. A negative w
// gives the conjugate of the matrix at |w|; w = 0 the matrix at 1 rad/s after
// the DC repair.
int evaluate(ArdentInstance *u, double w)
{
    const int n = u->n;
    const double at = w == 0.0 ? 1.0 : std::fabs(w);
    std::fill(u->matrix.begin(), u->matrix.end(), 0.0);
    int result = 1;
    if (compute_model(u, call_compute_y, "evaluating", at, u->matrix.data(), &result))
        return kRefused;
    if (w == 0.0)
        um_fixup_dc_y_parameters(u->matrix.data(), n);
    else if (w < 0.0)
        for (size_t k = 1; k < u->matrix.size(); k += 2)
            u->matrix[k] = -u->matrix[k];
    return 0;
}

cplx matrix_at(const ArdentInstance *u, int i, int j)
{
    size_t k = 2 * (static_cast<size_t>(i) * u->n + j);
    return {u->matrix[k], u->matrix[k + 1]};
}

// Walks the instances the loads handle: an element without ports is skipped.
template <typename Visit> int for_each_element(ModelKnot *first, Visit visit)
{
    for (ModelKnot *model = first; model; model = model->next)
        if (int status = for_each_instance_of(model, [&](InstKnot *knot) {
                ArdentInstance *u = instance_record(knot);
                return u->n > 0 ? visit(knot, u) : 0;
            }))
            return status;
    return 0;
}

// ---- Parameters ---------------------------------------------------------------------

// Stores one value into an element slot; null or a message format with one
// %s for the parameter name.
const char *store_value(ArdentParamValue *slot, int type, const ip_pvalue *value)
{
    slot->given = 1;
    switch (type) {
    case ARDENT_REAL: {
        double x;
        if (!value || value->ndims != 0 || !read_real(value, &x))
            return "Expected a real number for parameter `%s'.\n";
        slot->type = ARDENT_REAL;
        slot->value.real = x;
        return nullptr;
    }
    case ARDENT_INTEGER: {
        double x;
        if (!value || value->ndims != 0 || !read_real(value, &x) || x != std::floor(x) ||
            std::fabs(x) > 2147483647.0)
            return "Expected an integer for parameter `%s'.\n";
        slot->type = ARDENT_INTEGER;
        slot->value.integer = static_cast<int>(x);
        return nullptr;
    }
    case ARDENT_STRING:
    case ARDENT_MTRL: {
        const char *text = read_string(value);
        if (!text)
            return "Expected a quoted string for parameter `%s'.\n";
        char *copy = StringSave(text);
        if (!copy) {
            raise_memory_error();
            return "Out of memory";
        }
        if ((slot->type == ARDENT_STRING || slot->type == ARDENT_MTRL) && slot->value.text)
            qcl_free(slot->value.text);
        slot->type = type;
        slot->value.text = copy;
        return nullptr;
    }
    case ARDENT_COMPLEX: {
        cplx z;
        if (!value || value->ndims != 0 || !read_complex(value, &z))
            return "Expected a complex value for `%s'.\n";
        slot->type = ARDENT_COMPLEX;
        slot->value.complex_value[0] = z.real();
        slot->value.complex_value[1] = z.imag();
        return nullptr;
    }
    default:
        return "Unknown type for parameter `%s'.\n";
    }
}

int CreateArdentInstance(InstKnot *knot, int count, ip_param *params, char **error)
{
    const ArdentKind *kind = kind_of(knot->model ? knot->model->descriptor : nullptr);
    if (!kind)
        return kRefused;
    ArdentInstance *u = new (std::nothrow) ArdentInstance;
    if (!u) {
        raise_memory_error();
        return 0;
    }
    knot->instance_data = u;
    const ARDENT_ELEMENT *e = kind->element;
    u->kind = kind;
    u->knot = knot;
    u->name = instance_path(knot);
    u->n = e->ports > 0 ? knot->node_count : 0;
    u->slots.assign(static_cast<size_t>(std::max<int>(static_cast<short>(e->nparms), 1)),
                    ArdentParamValue{-1, 0, {0.0}});
    u->matrix.assign(2 * static_cast<size_t>(u->n) * std::max(u->n, 1), 0.0);
    const int p = static_cast<short>(e->nparms);
    for (const DeviceParamView &view : ParamViews(count, params).views()) {
        if (view.id >= 0 && view.id < p) {
            if (const char *message = store_value(&u->slots[view.id], e->parms[view.id].type, view.value))
                set_error(error, message, view.name);
        } else if (view.id < p || view.id >= p + kConvolutionParamCount) {
            if (gCircuit && gCircuit->GiveAllWarnings)
                PrintErrorMessages(kLevelWarning, nullptr,
                                   "    Parameter `%s' for device `%s'\n        is not currently supported\n",
                                   view.name ? view.name : "", u->name.c_str());
        }
    }
    return 0;
}

void DestroyArdentInstance(InstKnot *knot)
{
    ArdentInstance *u = instance_record(knot);
    if (u && u->info.model_data) {
        int result = 0;
        compute_model(u, call_post_analysis, "disposing the data structures of", 0.0, nullptr, &result);
    }
    delete u;
    knot->instance_data = nullptr;
}

int QueryArdentInstance(InstKnot *knot, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    ArdentInstance *u = instance_record(knot);
    clear_value(value);
    if (!u)
        return kRefused;
    if (what == kQueryTerminalNode) {
        if (terminal < 0 || terminal >= knot->node_count)
            return kRefused;
        set_integer_value(value, node_of(knot, terminal));
        return 0;
    }
    const int p = static_cast<short>(u->kind->element->nparms);
    if (what != kQueryParamValue || id < 0 || id >= p)
        return kRefused;
    const ArdentParamValue &slot = u->slots[id];
    switch (u->kind->element->parms[id].type) {
    case ARDENT_REAL:
        set_real_value(value, slot.type == ARDENT_REAL ? slot.value.real : 0.0);
        return 0;
    case ARDENT_INTEGER:
        set_integer_value(value, slot.type == ARDENT_INTEGER ? slot.value.integer : 0);
        return 0;
    default:
        return kRefused;
    }
}

// A change rebuilds the model's private data from the new values, so sweeps,
// alter and optimisation reach the model; a value the model refuses fails the
// change.
int ModifyArdentInstance(InstKnot *knot, int id, const int *, int, ip_pvalue *value)
{
    does_param_depend_on_time("device", instance_path(knot));
    ArdentInstance *u = instance_record(knot);
    const int p = static_cast<short>(u->kind->element->nparms);
    if (id < 0 || id >= p)
        return kRefused;
    if (const char *message = store_value(&u->slots[id], u->kind->element->parms[id].type, value)) {
        char *text = format_param_message(message, u->kind->element->parms[id].name);
        PrintErrorMessages(kLevelError, nullptr, "    In model `%s':\n        %s\n", model_name(u), text ? text : "");
        qcl_free(text);
        return kRefused;
    }
    u->spectral = SpectralResponse{};
    if (u->prepared) {
        int result = 0;
        if (u->info.model_data &&
            compute_model(u, call_post_analysis, "disposing the data structures of", 0.0, nullptr, &result))
            return kRefused;
        if (prepare(u))
            return kRefused;
    }
    if (gCircuit && !gCircuit->AlteringFrequency)
        gCircuit->DC_SolutionValid = 0;
    if (gCircuit)
        gCircuit->HB_SolutionValid = 0;
    return 0;
}

// ---- Set-up and loads ---------------------------------------------------------------

int SetUpArdentElements(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for (ModelKnot *model = first; model; model = model->next)
        for (InstKnot *knot = model->first_instance; knot; knot = knot->next) {
            ArdentInstance *u = instance_record(knot);
            if (!u)
                continue;
            const int n = u->n;
            for (int k = 0; k < n; ++k)
                describe_topology(node_of(knot, k), 0, 1);
            u->templates.assign(static_cast<size_t>(n) * n, ElementTemplate{});
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    if (spGetQuartet(gCircuit->Matrix, node_of(knot, i), 0, node_of(knot, j), 0,
                                     &u->templates[static_cast<size_t>(i) * n + j])) {
                        raise_memory_error();
                        return kRefused;
                    }
            if (prepare(u))
                return kRefused;
        }
    return 0;
}

// Only the real part of the repaired matrix conducts at DC; the current of
// terminal i is I(i) = sum of Y(i, j) V(j) into the device.
int DC_LoadArdentElements(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    if (!x || !rhs || !scale)
        return 0;
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        if (evaluate(u, 0.0))
            return kRefused;
        const int n = u->n;
        for (int i = 0; i < n; ++i) {
            double current = 0.0;
            for (int j = 0; j < n; ++j) {
                double g = matrix_at(u, i, j).real();
                current += g * x[node_of(knot, j)];
                if (load)
                    load_template(u->templates[static_cast<size_t>(i) * n + j], g);
            }
            add_dc_current(rhs, scale, node_of(knot, i), 0, current);
        }
        return 0;
    });
}

int PWL_LoadArdentElements(ModelKnot *first) { return DC_LoadArdentElements(first, 1); }

int AC_LoadArdentElements(ModelKnot *first)
{
    const double omega = device_omega();
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        if (evaluate(u, omega))
            return kRefused;
        const int n = u->n;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                cplx y = matrix_at(u, i, j);
                load_template_complex(u->templates[static_cast<size_t>(i) * n + j], y.real(), y.imag());
            }
        return 0;
    });
}

// The matrix at `hz` for the harmonic-balance table.
int spectral_response(void *device, double hz, cplx *out)
{
    ArdentInstance *u = static_cast<ArdentInstance *>(device);
    if (evaluate(u, kTwoPi * hz))
        return kRefused;
    for (int i = 0; i < u->n; ++i)
        for (int j = 0; j < u->n; ++j)
            out[static_cast<size_t>(i) * u->n + j] = matrix_at(u, i, j);
    return 0;
}

int HB_LoadArdentElements(ModelKnot *first, int load_jacobian, int)
{
    SpectralVector *Y = spectral_scratch(4);
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        const int n = u->n;
        if (int status = HBModelSyn(spectral_response, u, n, 0, &u->spectral))
            return status;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                std::copy(u->spectral.element(i, j), u->spectral.element(i, j) + u->spectral.count, Y);
                if (load_jacobian)
                    spbLoadComplexQuartet(Y, &u->templates[static_cast<size_t>(i) * n + j]);
                spbLoadComplexRHS(Y, node_of(knot, i), 0, node_of(knot, j), 0);
            }
        return 0;
    });
}

struct NoiseContext {
    InstKnot *knot;
    const ArdentInstance *u;
    ComplexPair **transfer;
    double temperature;
};

// Sum over a, b of t_p(a) C(a, b) conj(t_q(b)) with C = 2kT (Y + Y^H): the
// thermal noise of a passive admittance matrix.
cplx noise_pair(const void *context, int p, int q)
{
    const NoiseContext *c = static_cast<const NoiseContext *>(context);
    const int n = c->u->n;
    cplx sum = 0.0;
    for (int a = 0; a < n; ++a) {
        cplx ta = entry(c->transfer[p], node_of(c->knot, a));
        if (ta == 0.0)
            continue;
        for (int b = 0; b < n; ++b) {
            cplx C = kBoltzmann2 * c->temperature * (matrix_at(c->u, a, b) + std::conj(matrix_at(c->u, b, a)));
            sum += ta * C * std::conj(entry(c->transfer[q], node_of(c->knot, b)));
        }
    }
    return sum;
}

int ArdentLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double omega = device_omega();
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        if (evaluate(u, omega))
            return kRefused;
        // Only a passive matrix has the thermal noise of its resistive part.
        for (int a = 0; a < u->n; ++a)
            if (matrix_at(u, a, a).real() < 0.0)
                return 0;
        NoiseContext context{knot, u, transfer, circuit_temperature()};
        netdev::add_noise_term(correlation, count, u->name.c_str(), model_name(u), noise_pair, &context);
        return 0;
    });
}

// A linear element's transient would need the convolution of its frequency
// response; until that is built the run stops before its first point rather
// than leave the element out.
int TRAN2_SetUpArdentElements(ModelKnot *first, Tran2Data *)
{
    return for_each_element(first, [](InstKnot *, ArdentInstance *u) {
        if (gCircuit && gCircuit->ErrorLevel < kLevelError)
            gCircuit->ErrorLevel = kLevelError;
        PrintErrorMessages(kLevelError, nullptr,
                           "    The transient analysis cannot model `%s' (%s): the element is known only\n"
                           "    in the frequency domain.\n",
                           u->name.c_str(), model_name(u));
        return kRefused;
    });
}

void ArdentFreqMap(InstKnot *knot, FreqPlan *plan)
{
    std::vector<int> nodes;
    for (int k = 0; k < knot->node_count; ++k)
        nodes.push_back(node_of(knot, k));
    map_linked_groups(plan, {nodes});
}

// ---- Registration -------------------------------------------------------------------

int ardent_param_type_bits(int type)
{
    switch (type) {
    case ARDENT_REAL:
        return kTypeReal;
    case ARDENT_INTEGER:
        return kTypeInteger;
    case ARDENT_MTRL:
    case ARDENT_STRING:
        return kTypeString;
    default:
        return kTypeComplex;
    }
}

ArdentKind *build_kind(ARDENT_ELEMENT *element)
{
    auto kind = std::make_unique<ArdentKind>();
    kind->element = element;
    const int p = static_cast<short>(element->nparms);
    for (int i = 0; i < p; ++i) {
        if (element->parms[i].type < 0 || element->parms[i].type > ARDENT_COMPLEX) {
            PrintErrorMessages(kLevelFatal, "Fill Ardent device descriptor", "    Huh?  What kind of parameter is `%d'?\n",
                               element->parms[i].type);
            std::abort();
        }
        kind->params.push_back({i, element->parms[i].name, 0, "Ardent device parameter", 15, "unknown",
                                ardent_param_type_bits(element->parms[i].type)});
    }
    for (int k = 0; k < kConvolutionParamCount; ++k) {
        ParamDef row = kConvolutionParams[k];
        row.id = p + k;
        kind->params.push_back(row);
    }
    const int terminals = std::abs(element->ports);
    for (int k = 1; k <= terminals; ++k)
        kind->terminal_text.push_back("n" + std::to_string(k));
    for (const std::string &text : kind->terminal_text)
        kind->terminals.push_back(text.c_str());
    kind->terminals.push_back(nullptr);

    kind->marker_record = {kElementMarkerMagic, element};
    kind->marker = {1, &kind->marker_record};
    kind->frequency_map = {ArdentFreqMap};
    kind->tran = {.SetUp = TRAN2_SetUpArdentElements};
    kind->table = CktDevDescriptor{
        .UserModel = &kind->marker,
        .DC_Load = DC_LoadArdentElements,
        .PWL_Load = PWL_LoadArdentElements,
        .AC_Load = AC_LoadArdentElements,
        .SpectralLoad = HB_LoadArdentElements,
        .LinearNoise = ArdentLinearNoise,
        .TransientTable = &kind->tran,
        .FreqPlanTable = &kind->frequency_map,
    };
    kind->descriptor = DeviceDescriptor{
        .name = element->name,
        .description = kArdentDescription,
        .instanceParamCount = static_cast<int>(kind->params.size()),
        .instanceParams = kind->params.data(),
        .terminalCount = element->ports,
        .terminalNames = kind->terminals.data(),
        .classWord = kClassLinear,
        .CreateInstance = CreateArdentInstance,
        .CreateModel = CreateGenericModel,
        .DestroyInstance = DestroyArdentInstance,
        .DestroyModel = DestroyGenericModel,
        .SetUp = SetUpArdentElements,
        .ModifyParam = ModifyDeviceParam,
        .Query = QueryDeviceParam,
        .analysisTable = &kind->table,
    };
    kind->registration = KindRegistration{.name = element->name, .descriptor = &kind->descriptor,
                                          .query = QueryArdentInstance, .modify = ModifyArdentInstance};
    built_kinds().push_back(std::move(kind));
    return built_kinds().back().get();
}

bool starts_with_error(const char *text)
{
    return text && (text[0] == 'e' || text[0] == 'E') && (text[1] == 'r' || text[1] == 'R') &&
           (text[2] == 'r' || text[2] == 'R') && (text[3] == 'o' || text[3] == 'O') &&
           (text[4] == 'r' || text[4] == 'R');
}

// The help suffix of a kind: " <parameter=value> ..." and which framework
// defined it; a time-domain form would follow.
void usermod_help_suffix(FILE *out, const DeviceDescriptor *descriptor)
{
    if (!user_kind_of(descriptor)) {
        std::fprintf(out, " <parameter=value> ... ; (device)");
        return;
    }
    std::fprintf(out, " <parameter=value> ...");
    std::fprintf(out, descriptor->description && std::strcmp(descriptor->description, kArdentDescription) == 0
                          ? " ; (ardent)"
                          : " ; (corva)");
}

} // namespace

void define_ardent_model(ARDENT_ELEMENT *element)
{
    if (!element)
        return;
    ArdentKind *kind = nullptr;
    for (const auto &built : built_kinds())
        if (built->element == element)
            kind = built.get();
    if (!kind)
        kind = build_kind(element);
    install_kind(kind->registration);
}

int load_elements(ARDENT_ELEMENT *elements, int count)
{
    for (int k = 0; k < count; ++k)
        define_ardent_model(&elements[k]);
    return 1;
}

int load_elements_rev_2(ARDENT_ELEMENT *elements, int count) { return load_elements(elements, count); }

void send_error_to_scn(const char *text)
{
    if (text)
        report_model_text(starts_with_error(text) ? kLevelError : kLevelWarning, text);
}

void send_info_to_scn(const char *text)
{
    if (text)
        report_model_text(kLevelMessage, text);
}

void define_ardent_models()
{
    for (int (*index)() : {multifile, cui_multifile})
        if (!index() && gCircuit && gCircuit->ErrorLevel < kLevelError)
            gCircuit->ErrorLevel = kLevelError;
}

int user_kind_of(const DeviceDescriptor *descriptor) { return kind_of(descriptor) ? 2 : 0; }

unsigned UsermodFlagsFromDescriptor(const DeviceDescriptor *descriptor)
{
    return kind_of(descriptor) ? kElementFlags : 0;
}

bool IsThisDescriptorUsermod(const DeviceDescriptor *descriptor)
{
    return descriptor && descriptor->analysisTable && descriptor->analysisTable->AC_Load == AC_LoadArdentElements;
}

bool i_am_a_usermod(const InstKnot *instance)
{
    return instance && instance->model && IsThisDescriptorUsermod(instance->model->descriptor);
}

void install_usermod_help() { set_kind_help_suffix(usermod_help_suffix); }

void install_ardent_devices()
{
    install_usermod_help();
    define_ardent_models();
}

// The user's own linear models would be registered here; this build has none.
void install_linear_user_devices() {}
