// Compiled elements (ARDENT_ELEMENT records) as device kinds. A linear
// element is known only by its admittance matrix at an angular frequency
// (compute_y), taken between its terminals and ground: every analysis load
// evaluates it there, DC through the evaluation at 1 rad/s and the DC repair.
// Every call into model code runs under the signal guard; a model failure
// fails the analysis with its message instead of ending the process.
#include <algorithm>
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
#include "devices/fm_noise.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/usermod/convolution_transient.h"
#include "devices/usermod/dc_repair.h"
#include "devices/usermod/guarded_call.h"
#include "devices/usermod/nonlinear_elements.h"
#include "devices/usermod/substrate_link.h"
#include "devices/usermod/user_devices.h"
#include "devices/usermod/usermod.h"
#include "admin/help.h"
#include "qcl/memory.h"
#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "sym/sym.h"
#include "tran/arbconv.h"
#include "tran/tran.h"
#include "utils/param_words.h"
#include "utils/utils.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;
constexpr unsigned kElementFlags = 0x1002;   // Y form, stays in Y form
constexpr int kElementMarkerMagic = 42468;
constexpr const char *kArdentDescription = "Ardent-defined model";

// The marker slot 0 of a user kind's analysis table points to.
struct MarkerRecord {
    int magic;
    void *record;
};
struct KindMarker {
    int kind; // 0 linear model, 1 element
    MarkerRecord *record;
};

struct ArdentKind : usermod::KindBlocks {
    ARDENT_ELEMENT *element = nullptr;
    TranDescriptor tran{};
    MarkerRecord marker_record{};
    KindMarker marker{};
};

std::vector<std::unique_ptr<ArdentKind>> &built_kinds()
{
    static std::vector<std::unique_ptr<ArdentKind>> kinds;
    return kinds;
}

const ArdentKind *kind_of(const DeviceDescriptor *descriptor) { return usermod::find_kind(built_kinds(), descriptor); }

struct ArdentInstance {
    const ArdentKind *kind = nullptr;
    InstKnot *knot = nullptr;
    std::string name;
    std::vector<ArdentParamValue> slots;
    ArdentInfo info{};
    int n = 0;
    bool prepared = false; // pre_analysis has run on the present values
    bool follows_frequency = false; // parameters written in freq
    std::vector<ElementTemplate> templates; // (i, j) at i * n + j
    std::vector<double> matrix;             // the last evaluation, n x n complex
    SpectralResponse spectral;
    SpectralResponse sidebands; // the same over the small-signal mixer's sidebands
    ConvControlParms *convolution = nullptr;
    // Transient: the convolution of the admittance's impulse responses.
    std::unique_ptr<usermod::ConvolutionTransient> transient;
    bool response_failed = false; // a response the synthesis asked for could not be computed
    bool waves = false;           // the synthesis asks for the scattering matrix at 50 ohm
    // The analysis context of an element with a nonlinear definition.
    std::unique_ptr<usermod::NonlinearContext> nonlinear;

    ~ArdentInstance()
    {
        FreeConvControlParms(&convolution);
        for (ArdentParamValue &slot : slots)
            if ((slot.type == ARDENT_STRING || slot.type == ARDENT_MTRL) && slot.value.text)
                qcl_free(slot.value.text);
    }
};

ArdentInstance *instance_record(InstKnot *knot) { return record_of<ArdentInstance>(knot); }

const char *model_name(const ArdentInstance *u) { return u->kind->element->name ? u->kind->element->name : ""; }

// ---- Guarded model calls ------------------------------------------------------------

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

// One guarded call of the element's code on the instance's information
// record.
int compute_model(ArdentInstance *u, int (*fn)(void *, double, double *), const char *doing, double w, double *out,
                  int *result)
{
    fill_info(u);
    return usermod::guarded_model_call(fn, &u->info, w, out, doing, {model_name(u), u->name.c_str(), false},
                                       result);
}

int prepare(ArdentInstance *u);

// The model's private data made again from the present parameter values:
// post_analysis, then pre_analysis; 0 or kRefused after the report.
int rebuild(ArdentInstance *u)
{
    int result = 0;
    if (u->info.model_data &&
        compute_model(u, call_post_analysis, "disposing the data structures of", 0.0, nullptr, &result))
        return kRefused;
    return prepare(u);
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
    return usermod::for_each_user_instance<ArdentInstance>(
        first, [&](InstKnot *knot, ArdentInstance *u) { return u->n > 0 ? visit(knot, u) : 0; });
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
    u->slots.assign(static_cast<size_t>(std::max(e->nparms, 1)),
                    ArdentParamValue{-1, 0, {0.0}});
    u->matrix.assign(2 * static_cast<size_t>(u->n) * std::max(u->n, 1), 0.0);
    const int p = e->nparms;
    // The views live in the reader: it must outlive the loop over them.
    const ParamViews reader(count, params);
    for (const DeviceParamView &view : reader.views()) {
        if (view.id >= 0 && view.id < p) {
            if (const char *message = store_value(&u->slots[view.id], e->parms[view.id].type, view.value))
                set_error(error, message, view.name);
        } else if (view.id >= p && view.id < p + usermod::kConvolutionParams) {
            if (const char *message = ParseConvControlParms(&u->convolution, 100 + view.id - p, view.value))
                set_error(error, message, view.name);
        } else {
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
    if (what == kQueryTerminalNode)
        return usermod::query_terminal(knot, terminal, value);
    const int p = u->kind->element->nparms;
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
    case ARDENT_STRING:
    case ARDENT_MTRL: {
        // A character array with its terminator, owning a copy of the text.
        const char *text = (slot.type == ARDENT_STRING || slot.type == ARDENT_MTRL) && slot.value.text
                               ? slot.value.text
                               : "";
        int length = static_cast<int>(std::strlen(text)) + 1;
        char *block = static_cast<char *>(MMalloc(static_cast<size_t>(length)));
        if (!block || sym_set_dimensions(value, 1, &length)) {
            MMfree(block);
            return kRefused;
        }
        std::memcpy(block, text, static_cast<size_t>(length));
        value->type = SYM_CHARACTER;
        value->value.array = block;
        return 0;
    }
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
    const int p = u->kind->element->nparms;
    if (id >= p && id < p + usermod::kConvolutionParams) {
        double x;
        if (!read_real(value, &x))
            return kRefused;
        ModifyConvControl(&u->convolution, x, 100 + id - p);
        return 0;
    }
    if (id < 0 || id >= p)
        return kRefused;
    if (const char *message = store_value(&u->slots[id], u->kind->element->parms[id].type, value)) {
        char *text = format_param_message(message, u->kind->element->parms[id].name);
        PrintErrorMessages(kLevelError, nullptr, "    In model `%s':\n        %s\n", model_name(u), text ? text : "");
        qcl_free(text);
        return kRefused;
    }
    // Harmonic balance walks freq over its frequencies to table the linear
    // part of a nonlinear element: the element's data follows the value,
    // and the tables and solutions stay.
    const bool walking = u->nonlinear && gCircuit && gCircuit->AlteringFrequency &&
                         harmonic_balance_follows_frequency();
    if (!walking) {
        u->spectral = SpectralResponse{};
        u->sidebands = SpectralResponse{};
        if (u->nonlinear)
            usermod::nonlinear_forget_tables(u->nonlinear.get());
    }
    if (u->prepared && rebuild(u))
        return kRefused;
    if (!walking)
        usermod::mark_solutions_stale();
    return 0;
}


// ---- Set-up and loads ---------------------------------------------------------------

int SetUpArdentElements(ModelKnot *first)
{
    return usermod::for_each_set_up<ArdentInstance>(first, [](InstKnot *knot, ArdentInstance *u) {
        u->follows_frequency = depends_on_frequency(knot);
        return usermod::set_up_terminals(knot, u->n, &u->templates) || prepare(u) ? kRefused : 0;
    });
}

// Only the real part of the repaired matrix conducts at DC.
int DC_LoadArdentElements(ModelKnot *first, int load)
{
    if (!device_dc_solution() || !device_dc_rhs() || !device_current_scale())
        return 0;
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        if (evaluate(u, 0.0))
            return kRefused;
        usermod::dc_stamp_admittance(knot, u->n, u->matrix.data(), u->templates, load);
        return 0;
    });
}

int PWL_LoadArdentElements(ModelKnot *first) { return DC_LoadArdentElements(first, 1); }

int AC_LoadArdentElements(ModelKnot *first)
{
    const double omega = device_omega();
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        netdev::LoadFrequencyScope at(u->follows_frequency, omega);
        if (evaluate(u, omega))
            return kRefused;
        usermod::ac_stamp_admittance(u->n, u->matrix.data(), u->templates);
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
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        return usermod::spectral_load_admittance(knot, u->n, u->templates, &u->spectral, spectral_response, u,
                                                 load_jacobian != 0, true);
    });
}

// The sideband system of the small-signal mixer: the admittance at each
// sideband.
int SSLoadArdentElements(ModelKnot *first)
{
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        return usermod::spectral_load_admittance(knot, u->n, u->templates, &u->sidebands, spectral_response, u, true,
                                                 false);
    });
}

using usermod::kFourKT0;

struct NoiseCall {
    ArdentInfo *info;
    double *Y;
};
int call_compute_n(void *context, double w, double *Ncor)
{
    NoiseCall *call = static_cast<NoiseCall *>(context);
    return call->info->element->compute_n(call->info, w, call->Y, Ncor);
}

// The correlation of the element's terminal noise currents at w: from its
// own noise function (in units of 4 k T0, from the admittance evaluated at
// w), or the thermal noise of its admittance at the circuit's temperature.
int element_noise_at(void *device, double w, cplx *C)
{
    ArdentInstance *u = static_cast<ArdentInstance *>(device);
    if (evaluate(u, w))
        return kRefused;
    const int n = u->n;
    if (!u->kind->element->compute_n)
        return usermod::thermal_admittance_noise(n, reinterpret_cast<const cplx *>(u->matrix.data()),
                                                 circuit_temperature(), C)
                   ? 0
                   : usermod::kNoNoise;
    std::vector<double> Ncor(2 * static_cast<size_t>(n) * n, 0.0);
    fill_info(u);
    NoiseCall call{&u->info, u->matrix.data()};
    int result = 1;
    if (usermod::guarded_model_call(call_compute_n, &call, w, Ncor.data(), "computing the noise of",
                                    {model_name(u), u->name.c_str(), false}, &result))
        return kRefused;
    if (!result) {
        char text[512];
        std::snprintf(text, sizeof text, "The noise function of model `%s' failed for instance `%s'.\n", model_name(u),
                      u->name.c_str());
        usermod::report_model_text(kLevelError, text);
        return kRefused;
    }
    for (size_t e = 0; e < static_cast<size_t>(n) * n; ++e)
        C[e] = kFourKT0 * cplx(Ncor[2 * e], Ncor[2 * e + 1]);
    return 0;
}

int ArdentLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double omega = std::fabs(device_omega());
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        std::vector<cplx> C(static_cast<size_t>(u->n) * u->n);
        const int status = element_noise_at(u, omega, C.data());
        if (status == usermod::kNoNoise)
            return 0;
        if (status)
            return kRefused;
        usermod::add_terminal_noise(knot, u->n, C.data(), model_name(u), transfer, correlation, count);
        return 0;
    });
}

// The derivative of the element's terminal currents with respect to one of
// its real parameters, by a difference of two evaluations (the model gives
// no derivatives, and its private data is rebuilt for the stepped value).
int ArdentSensitivity(InstKnot *knot, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    ArdentInstance *u = instance_record(knot);
    if (!u || !target.valid)
        return kRefused;
    const ARDENT_ELEMENT *e = u->kind->element;
    double weight;
    if (u->n <= 0 || id < 0 || id >= e->nparms || e->parms[id].type != ARDENT_REAL || !read_real(change, &weight))
        return 0;
    usermod::GuardScope guard;
    const double w = target.dc ? 0.0 : device_omega();
    if (evaluate(u, w))
        return kRefused;
    const std::vector<double> before = u->matrix;
    ArdentParamValue &slot = u->slots[id];
    const ArdentParamValue saved = slot;
    const double v = slot.type == ARDENT_REAL ? slot.value.real : 0.0, h = usermod::sensitivity_step(v, 0.0);
    slot.type = ARDENT_REAL;
    slot.value.real = v + h;
    int status = rebuild(u) || evaluate(u, w);
    slot = saved;
    status |= rebuild(u);
    if (status)
        return kRefused;
    usermod::admittance_sensitivity(knot, u->n, before.data(), u->matrix.data(), weight / h, target);
    return 0;
}

// The noise in a pumped circuit, at every sideband.
int ArdentSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        return usermod::add_sideband_terminal_noise(knot, u->n, element_noise_at, u, model_name(u), adjoint,
                                                    correlation, count);
    });
}

// A linear element in transient: its transient definition (if any) stamps
// nothing of its own, so the element runs as the convolution of the impulse
// responses of its scattering matrix at 50 ohm over frequency, each terminal
// a port against ground. The waves of a passive element stay bounded; the
// impulse responses of the admittance of near-ideal inductances (windings
// with little loss in fast surroundings) are not passive from step to step
// and made the run gain energy until its time step collapsed. The port
// equations are solved for the terminal currents at every time point, so
// the element needs no port branches.
int element_response(double hz, cplx *out, void *instance, int)
{
    ArdentInstance *u = static_cast<ArdentInstance *>(instance);
    // After a failure the instance answers nothing more; its run ends after
    // the synthesis.
    if (!out || u->response_failed)
        return 1;
    // Parameters written as expressions of freq follow the frequency.
    netdev::set_frequency_variable(hz);
    usermod::GuardScope guard;
    int status = spectral_response(u, hz, out);
    if (!status && u->waves) {
        std::vector<double> S(2 * static_cast<size_t>(u->n) * u->n);
        status = um_convert_y_to_s_50(u->n, reinterpret_cast<const double *>(out), S.data());
        for (size_t e = 0; !status && e < static_cast<size_t>(u->n) * u->n; ++e)
            out[e] = {S[2 * e], S[2 * e + 1]};
    }
    if (status && !u->response_failed) {
        u->response_failed = true;
        char text[512];
        std::snprintf(text, sizeof text,
                      "Problem computing system matrix for user-defined model `%s', instance `%s'.\n", model_name(u),
                      u->name.c_str());
        usermod::report_model_text(kLevelError, text);
    }
    return 1;
}

// The frequency from which the element's waves no longer change: going
// down from 1 THz by halves, the first f at which some entry of S moves by
// more than 0.01 (S is bounded by 1) from f / 2 to f; 0 when the waves
// hardly change anywhere or a response failed. A kernel characterised below
// it cuts the element's own dynamics short, and the ripple of the cut makes
// the sampled waves gain energy.
double settling_frequency(ArdentInstance *u)
{
    const size_t cells = static_cast<size_t>(u->n) * u->n;
    std::vector<cplx> above(cells), at(cells);
    element_response(1e12, above.data(), u, 0);
    for (double f = 1e12; f >= 2e3; f /= 2.0) {
        element_response(f / 2.0, at.data(), u, 0);
        if (u->response_failed)
            return 0.0;
        double change = 0.0;
        for (size_t e = 0; e < cells; ++e)
            change = std::max(change, std::abs(above[e] - at[e]));
        if (change > 0.01)
            return f;
        above.swap(at);
    }
    return 0.0;
}

int TRAN2_SetUpArdentElements(ModelKnot *first, Tran2Data *)
{
    return for_each_element(first, [](InstKnot *, ArdentInstance *u) {
        u->transient.reset();
        return 0;
    });
}

int TRAN2_InitArdentElements(ModelKnot *first, Tran2Data *tran)
{
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        u->response_failed = false;
        // The operating point's currents, until the first time point's companion.
        if (evaluate(u, 0.0))
            return kRefused;
        auto t = std::make_unique<usermod::ConvolutionTransient>();
        t->n = u->n;
        t->s_form = t->at_terminals = true;
        t->resistance.assign(static_cast<size_t>(u->n), 50.0);
        t->dc_admittance.resize(static_cast<size_t>(u->n) * u->n);
        for (size_t e = 0; e < t->dc_admittance.size(); ++e)
            t->dc_admittance[e] = u->matrix[2 * e];
        // A wave kernel carries the large direct term of a port that is open
        // at high frequencies (a reflection near 1); truncated relative to
        // it at the analysis' setting, its tail (the element's dynamics)
        // would be cut short, so it is truncated a hundred times finer.
        u->waves = true;
        // Characterised to at least the frequency at which the waves have
        // settled, where that lies beyond the band the synthesis would
        // choose itself (the sources' band, at most what the analysis'
        // largest step resolves).
        double least = 0.0;
        if (!(u->convolution && (u->convolution->given & kGivenImpMaxFreq)) && !tran->imp_max_freq_given &&
            tran->MaxTimeStep > 0) {
            const double step_band = 1.0 / (2.0 * tran->MaxTimeStep);
            const double chosen = tran->source_bandwidth > 0 ? std::min(tran->source_bandwidth, step_band) : step_band;
            const double settled = settling_frequency(u);
            least = settled > chosen ? settled : 0.0;
        }
        std::vector<Waveform *> kernels =
            usermod::synthesise_kernels(element_response, u, u->name.c_str(), u->n, tran, &u->convolution,
                                        nullptr, 1e-2, least);
        u->waves = false;
        if (u->response_failed || kernels.empty()) {
            for (Waveform *w : kernels)
                waveform_close(w);
            if (gCircuit && gCircuit->ErrorLevel < kLevelError)
                gCircuit->ErrorLevel = kLevelError;
            return kRefused;
        }
        if (usermod::start_convolution(t.get(), std::move(kernels), tran))
            return kRefused;
        u->transient = std::move(t);
        return 0;
    });
}

int TRAN2_TimepointSetUpArdentElements(ModelKnot *first, Tran2Data *tran)
{
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        return u->transient ? usermod::convolution_timepoint(u->transient.get(), tran, u->name.c_str()) : 0;
    });
}

int TRAN2_LoadArdentElements(ModelKnot *first, Tran2Data *tran)
{
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        if (u->transient)
            usermod::convolution_load(*u->transient, knot, nullptr, u->templates, tran);
        return 0;
    });
}

int TRAN2_TimepointUpdateArdentElements(ModelKnot *first, Tran2Data *tran)
{
    return for_each_element(first, [&](InstKnot *knot, ArdentInstance *u) {
        if (u->transient)
            usermod::convolution_accept(u->transient.get(), knot, nullptr, tran);
        return 0;
    });
}

int TRAN2_FreeTranMemoryArdentElements(ModelKnot *first, Tran2Data *tran)
{
    return TRAN2_SetUpArdentElements(first, tran);
}

// ---- Elements with a nonlinear definition --------------------------------------------

int PreSetUpNonlinearElements(ModelKnot *first)
{
    for (ModelKnot *model = first; model; model = model->next)
        for (InstKnot *knot = model->first_instance; knot; knot = knot->next)
            if (ArdentInstance *u = instance_record(knot); u && u->n > 0) {
                if (!u->nonlinear)
                    u->nonlinear = std::make_unique<usermod::NonlinearContext>();
                // The inductors' branches and the lines' nodes and branches
                // exist only for a transient to come.
                const ARDENT_TR_DEF *t = u->kind->element->tr_def;
                const bool transient = t && t->analyze_tr && usermod::transient_queued();
                const int lines = transient ? std::max(t->lines, 0) : 0;
                const int branches = transient ? std::max(t->branches, 0) + 2 * lines : 0;
                usermod::nonlinear_pre_set_up(u->nonlinear.get(), knot, u->kind->element->nl_def, branches, 2 * lines);
            }
    return 0;
}

int SetUpNonlinearElements(ModelKnot *first)
{
    usermod::GuardScope guard;
    const bool transient_queued = usermod::transient_queued();
    return usermod::for_each_set_up<ArdentInstance>(first, [&](InstKnot *knot, ArdentInstance *u) {
        if (u->n <= 0)
            return usermod::set_up_terminals(knot, 0, nullptr);
        // A circuit set up without its PreSetUp has no internal nodes to give.
        if (!u->nonlinear) {
            u->nonlinear = std::make_unique<usermod::NonlinearContext>();
            u->nonlinear->knot = knot;
            u->nonlinear->definition = u->kind->element->nl_def;
        }
        if (prepare(u))
            return kRefused;
        fill_info(u);
        return usermod::nonlinear_set_up(u->nonlinear.get(), &u->info, u->name.c_str(), model_name(u),
                                         transient_queued);
    });
}

int DC_LoadNonlinearElements(ModelKnot *first, int load)
{
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        if (!u->nonlinear)
            return 0;
        fill_info(u);
        return usermod::nonlinear_dc_load(u->nonlinear.get(), &u->info, model_name(u), load);
    });
}

// The PWL pass takes the residual alone.
int PWL_LoadNonlinearElements(ModelKnot *first) { return DC_LoadNonlinearElements(first, 0); }

int AC_LoadNonlinearElements(ModelKnot *first)
{
    const double omega = device_omega();
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        if (!u->nonlinear)
            return 0;
        fill_info(u);
        return usermod::nonlinear_ac_load(u->nonlinear.get(), &u->info, model_name(u), omega);
    });
}

int SpectralSetUpNonlinearElements(ModelKnot *first)
{
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        return u->nonlinear ? usermod::nonlinear_spectral_set_up(u->nonlinear.get()) : 0;
    });
}

int HB_LoadNonlinearElements(ModelKnot *first, int load_jacobian, int full_bandwidth)
{
    const bool small_signal = gCircuit->SmallSignalMode != 0;
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        if (!u->nonlinear)
            return 0;
        fill_info(u);
        return usermod::nonlinear_spectral_load(u->nonlinear.get(), &u->info, model_name(u), load_jacobian,
                                                full_bandwidth, small_signal);
    });
}

// The mixer's sideband system: the conversion matrices at the large-signal
// state and the linear part at the sidebands.
int SS_LoadNonlinearElements(ModelKnot *first) { return HB_LoadNonlinearElements(first, 1, 1); }

// The frequency plan ties the terminals and the internal nodes together.
void map_nonlinear_unknowns(InstKnot *knot, FreqPlan *plan)
{
    const ArdentInstance *u = instance_record(knot);
    if (!u || !u->nonlinear || u->nonlinear->equations.empty())
        return usermod::map_terminals(knot, plan);
    std::vector<int> nodes;
    for (int e : u->nonlinear->equations)
        if (e > 0)
            nodes.push_back(e);
    map_linked_groups(plan, {nodes});
}
int Noise_LoadNonlinearElements(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double omega = std::fabs(device_omega());
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        if (!u->nonlinear)
            return 0;
        fill_info(u);
        return usermod::nonlinear_noise_load(u->nonlinear.get(), &u->info, model_name(u), omega, transfer,
                                             correlation, count);
    });
}
int SpectralNoise_NonlinearElements(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation,
                                    int count, int, int)
{
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        if (!u->nonlinear)
            return 0;
        fill_info(u);
        return usermod::nonlinear_spectral_noise(u->nonlinear.get(), &u->info, model_name(u), adjoint, correlation,
                                                 count);
    });
}
int Tran_SetUpNonlinearElements(ModelKnot *first, Tran2Data *tran)
{
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        if (!u->nonlinear)
            return 0;
        fill_info(u);
        return usermod::nonlinear_tran_set_up(u->nonlinear.get(), &u->info, model_name(u), tran);
    });
}

int Tran_LoadNonlinearElements(ModelKnot *first, Tran2Data *tran)
{
    return for_each_element(first, [&](InstKnot *, ArdentInstance *u) {
        if (!u->nonlinear)
            return 0;
        fill_info(u);
        return usermod::nonlinear_tran_load(u->nonlinear.get(), &u->info, model_name(u), tran);
    });
}
// DC: the derivative of the element's pin currents with respect to one of
// its real parameters, by a difference of its currents at the solution
// before and after a step of the parameter (the model gives no
// derivatives; its private data is rebuilt for the stepped value). An AC
// analysis differences whole solutions for a kind that gives no operating-
// point shift of its stamps, so it does not ask here; should it, the element
// is refused by name.
int NonlinearSensitivity(InstKnot *knot, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    ArdentInstance *u = instance_record(knot);
    if (!u || !u->nonlinear || !target.valid)
        return kRefused;
    if (!target.dc)
        return usermod::nonlinear_refuse(u->name.c_str(), "AC sensitivity");
    const ARDENT_ELEMENT *e = u->kind->element;
    double weight;
    if (id < 0 || id >= e->nparms || e->parms[id].type != ARDENT_REAL || !read_real(change, &weight))
        return 0;
    usermod::GuardScope guard;
    fill_info(u);
    usermod::NonlinearContext *c = u->nonlinear.get();
    std::vector<double> before, after;
    if (usermod::nonlinear_dc_currents(c, &u->info, model_name(u), target.dc_x, &before))
        return kRefused;
    ArdentParamValue &slot = u->slots[id];
    const ArdentParamValue saved = slot;
    const double v = slot.type == ARDENT_REAL ? slot.value.real : 0.0, h = usermod::sensitivity_step(v, 0.0);
    slot.type = ARDENT_REAL;
    slot.value.real = v + h;
    int status = rebuild(u);
    if (!status) {
        fill_info(u);
        status = usermod::nonlinear_dc_currents(c, &u->info, model_name(u), target.dc_x, &after);
    }
    slot = saved;
    status |= rebuild(u);
    fill_info(u);
    if (status)
        return kRefused;
    for (int k = 0; k < c->unknowns; ++k)
        target.add(c->equations[static_cast<size_t>(k)],
                   -(after[static_cast<size_t>(k)] - before[static_cast<size_t>(k)]) * weight / h);
    return 0;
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
    const int p = element->nparms;
    for (int i = 0; i < p; ++i) {
        if (element->parms[i].type < 0 || element->parms[i].type > ARDENT_COMPLEX) {
            PrintErrorMessages(kLevelFatal, "Fill Ardent device descriptor", "    Huh?  What kind of parameter is `%d'?\n",
                               element->parms[i].type);
            std::abort();
        }
        kind->params.push_back({i, element->parms[i].name, 0, "Ardent device parameter", 15, "unknown",
                                ardent_param_type_bits(element->parms[i].type)});
    }
    kind->append_convolution_params(p);
    kind->name_terminals(std::abs(element->ports));

    kind->marker_record = {kElementMarkerMagic, element};
    kind->marker = {1, &kind->marker_record};
    kind->frequency_map = {usermod::map_terminals};
    kind->tran = {.SetUp = TRAN2_SetUpArdentElements,
                  .Init = TRAN2_InitArdentElements,
                  .TimepointSetUp = TRAN2_TimepointSetUpArdentElements,
                  .Load = TRAN2_LoadArdentElements,
                  .TimepointUpdate = TRAN2_TimepointUpdateArdentElements,
                  .FreeTranMemory = TRAN2_FreeTranMemoryArdentElements};
    kind->table = CktDevDescriptor{
        .UserModel = &kind->marker,
        .DC_Load = DC_LoadArdentElements,
        .PWL_Load = PWL_LoadArdentElements,
        .AC_Load = AC_LoadArdentElements,
        .SpectralLoad = HB_LoadArdentElements,
        .SSSpectralLoad = SSLoadArdentElements,
        .dI_dParam = netdev::dI_dParam_entry<ArdentSensitivity>,
        .LinearNoise = ArdentLinearNoise,
        .SpectralNoise = ArdentSpectralNoise,
        .FM_Noise = FM_NoiseFromSpectralNoise,
        .TransientTable = &kind->tran,
        .FreqPlanTable = &kind->frequency_map,
    };
    if (element->nl_def) {
        kind->tran = {.SetUp = Tran_SetUpNonlinearElements, .Load = Tran_LoadNonlinearElements};
        kind->table.PreSetUp = PreSetUpNonlinearElements;
        kind->table.DC_Load = DC_LoadNonlinearElements;
        kind->table.PWL_Load = PWL_LoadNonlinearElements;
        kind->table.AC_Load = AC_LoadNonlinearElements;
        kind->table.SpectralSetUp = SpectralSetUpNonlinearElements;
        kind->table.SpectralLoad = HB_LoadNonlinearElements;
        kind->table.SSSpectralLoad = SS_LoadNonlinearElements;
        kind->frequency_map = {map_nonlinear_unknowns};
        kind->table.dI_dParam = netdev::dI_dParam_entry<NonlinearSensitivity>;
        kind->table.LinearNoise = Noise_LoadNonlinearElements;
        kind->table.SpectralNoise = SpectralNoise_NonlinearElements;
        kind->table.FM_Noise = FM_NoiseFromSpectralNoise;
    }
    kind->publish(element->name, kArdentDescription, element->ports,
                  {CreateArdentInstance, DestroyArdentInstance,
                   element->nl_def ? SetUpNonlinearElements : SetUpArdentElements, QueryArdentInstance,
                   ModifyArdentInstance});
    if (element->nl_def)
        kind->descriptor.classWord = kClassNonlinear;
    built_kinds().push_back(std::move(kind));
    return built_kinds().back().get();
}

bool starts_with_error(const char *text)
{
    return text && (text[0] == 'e' || text[0] == 'E') && (text[1] == 'r' || text[1] == 'R') &&
           (text[2] == 'r' || text[2] == 'R') && (text[3] == 'o' || text[3] == 'O') &&
           (text[4] == 'r' || text[4] == 'R');
}

// The help suffix of a kind: " <parameter=value> ..." unless it has a
// time-domain form, which framework defined it, and that form.
void usermod_help_suffix(FILE *out, const DeviceDescriptor *descriptor)
{
    const bool distributed = IsThisDescriptorTarsus(descriptor);
    const int kind = user_kind_of(descriptor);
    const unsigned flags = distributed ? TarsusFlagsFromDescriptor(descriptor)
                           : kind      ? UsermodFlagsFromDescriptor(descriptor)
                                       : 0;
    const unsigned form = flags & 0xF0000;
    if (form == 0)
        std::fprintf(out, " <parameter=value> ...");
    if (!kind)
        std::fprintf(out, distributed ? " ; (tarsus)" : " ; (device)");
    else if (descriptor->description && std::strcmp(descriptor->description, kArdentDescription) == 0)
        std::fprintf(out, " ; (ardent)");
    else
        std::fprintf(out, (flags & USER_INTERNAL) ? " ; (usermod)" : " ; (corva)");
    if (form == 0)
        return;
    std::fprintf(out, (flags & USER_APPROXIMATE) ? " ~" : " Exact ");
    std::fprintf(out, (flags & USER_LINE)         ? "TL"
                      : (flags & USER_LAPLACE_DC) ? "DC Laplace"
                      : (flags & USER_LAPLACE)    ? "Laplace"
                                                  : "");
}

} // namespace

// The kinds whose harmonic-balance load tables their linear part with the
// parameters at each frequency: the elements with a nonlinear definition.
bool ardent_tables_follow_frequency(const DeviceDescriptor *descriptor)
{
    const ArdentKind *kind = kind_of(descriptor);
    return kind && kind->element && kind->element->nl_def;
}

void define_ardent_model(ARDENT_ELEMENT *element)
{
    if (!element)
        return;
    // The count sizes the instances' parameter slots: one that cannot be a
    // count of the element's table is refused before any kind is made.
    if (element->nparms < 0 || (element->nparms > 0 && !element->parms)) {
        PrintErrorMessages(kLevelError, "Fill Ardent device descriptor",
                           "    Element `%s' gives %d parameters, which is not a count of its parameter table.\n",
                           element->name ? element->name : "", element->nparms);
        return;
    }
    ArdentKind *kind = nullptr;
    for (const auto &built : built_kinds())
        if (built->element == element)
            kind = built.get();
    if (!kind)
        kind = build_kind(element);
    install_kind(kind->registration);
}

namespace {

int register_elements(ARDENT_ELEMENT *elements, int count)
{
    for (int k = 0; k < count; ++k)
        define_ardent_model(&elements[k]);
    return 1;
}

void report_error_text(const char *text)
{
    if (text)
        usermod::report_model_text(starts_with_error(text) ? kLevelError : kLevelWarning, text);
}

// While the model indexes boot, their texts are the narrative of a
// successful boot (a failure comes as an error): not shown under -q.
bool booting = false;

void report_info_text(const char *text)
{
    if (text && !(booting && gQuiet))
        usermod::report_model_text(kLevelMessage, text);
}

constexpr ArdentRunTimeServices kRunTimeServices = {
    .load_elements = register_elements,
    .send_error = report_error_text,
    .send_info = report_info_text,
};

} // namespace

void install_ardent_services()
{
    install_ardent_run_time_services(&kRunTimeServices);
    install_ardent_interface();
}

usermod::NonlinearContext *usermod::nonlinear_context_of(const ArdentInfo *info)
{
    const ArdentInstance *u = info ? static_cast<const ArdentInstance *>(info->instance) : nullptr;
    return u ? u->nonlinear.get() : nullptr;
}

ArdentInfo *usermod::analysis_info_of(InstKnot *knot)
{
    if (!knot || !knot->model || !kind_of(knot->model->descriptor))
        return nullptr;
    ArdentInstance *u = instance_record(knot);
    if (!u || !u->nonlinear)
        return nullptr;
    fill_info(u);
    return &u->info;
}

void define_ardent_models()
{
    install_ardent_services();
    booting = true;
    for (int (*index)() : {multifile, cui_multifile})
        if (!index() && gCircuit && gCircuit->ErrorLevel < kLevelError)
            gCircuit->ErrorLevel = kLevelError;
    booting = false;
}

int user_kind_of(const DeviceDescriptor *descriptor)
{
    return kind_of(descriptor) ? 2 : linear_model_kind(descriptor);
}

unsigned UsermodFlagsFromDescriptor(const DeviceDescriptor *descriptor)
{
    return kind_of(descriptor) ? kElementFlags : linear_model_flags(descriptor);
}

bool IsThisDescriptorUsermod(const DeviceDescriptor *descriptor)
{
    return (descriptor && descriptor->analysisTable && descriptor->analysisTable->AC_Load == AC_LoadArdentElements) ||
           linear_model_loads(descriptor);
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
