// The linear-model kinds: a USER_MODEL record checked and registered as a
// device kind (its parameter table, terminals and analysis entries), and the
// instances a compiled model makes of such a kind for itself.
// linear_instance.h describes the instance record and its forms.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "ardent_objects/model_services.h"
#include "devices/devices.h"
#include "devices/fm_noise.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/usermod/linear_instance.h"
#include "devices/usermod/substrate_link.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

using namespace devices;
using namespace linear_model;

namespace linear_model {

namespace {

// Top bit of a record's flags word. define_linear_model sets it on the record the kind works from,
// and linear_model_flags masks it out, so code that asks for a kind's flags through that function
// does not see it.
constexpr unsigned kAcceptedRecord = 0x80000000u;
constexpr const char *kDefaultDescription = "User-defined model";

// The list is built at the first call, so a definition made while other static objects are still
// being constructed finds it ready. It holds pointers rather than kinds because instances, and the
// tables inside a kind, keep addresses of a LinearKind that must not change when the vector grows.
std::vector<std::unique_ptr<LinearKind>> &linear_kinds()
{
    static std::vector<std::unique_ptr<LinearKind>> kinds;
    return kinds;
}

} // namespace

// Callers take a null result to mean that the descriptor belongs to no kind built here.
const LinearKind *linear_kind_of(const DeviceDescriptor *descriptor)
{
    return usermod::find_kind(linear_kinds(), descriptor);
}

namespace {

// Real and complex arrays get the same type bits as their scalars. The default covers strings,
// string arrays and substrates, which are named by text; check_record has already refused codes
// outside its own list before calling this.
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
// Returns kRefused itself, so a check can report and leave in one statement. The circuit's error
// level is raised if it is lower and is never brought down; with no circuit the message is still
// printed.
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
    // The finished text goes through "%s" so that a percent sign in a parameter or device name is
    // not read as a second format.
    PrintErrorMessages(kLevelError, where, "%s", text);
    return kRefused;
}

// Unlike refuse, this leaves the circuit's error level alone and gives no status: the caller
// corrects the value and the record is still accepted.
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
    // A count of 0 with no table is accepted; a count of 3 with no table is refused, since the
    // loop below would index a null pointer.
    if (m->parameter_count < 0 || (m->parameter_count > 0 && !m->params))
        return refuse(m, "    The parameter count %d of this device is not a count of its parameter table.",
                      m->parameter_count);
    // A working copy, so the implied marks below do not reach the record. A record with both
    // USER_INTERNAL and USER_S_WHEN_ASKED counts as computing S and Y even if it marks neither,
    // and so passes the "neither" check.
    unsigned flags = m->flags;
    if ((flags & (USER_INTERNAL | USER_S_WHEN_ASKED)) == (USER_INTERNAL | USER_S_WHEN_ASKED))
        flags |= USER_S_PARAMETERS | USER_Y_PARAMETERS;
    const bool s = flags & USER_S_PARAMETERS, y = flags & USER_Y_PARAMETERS;
    if (!s && !y)
        return refuse(m, "    This device must be marked as computing either S- or Y-parameters.\n"
                         "    However, it is marked as computing neither S- nor Y-parameters.\n"
                         "    Please modify the `flags' parameter of the USER_MODEL structure\n"
                         "    and re-compile/re-link the simulator.");
    // Being marked for both forms is allowed when the record itself carries the two flags
    // together. S and Y with USER_INTERNAL alone is still refused.
    if (s && y && (m->flags & (USER_INTERNAL | USER_S_WHEN_ASKED)) != (USER_INTERNAL | USER_S_WHEN_ASKED))
        return refuse(m, "    This device is marked as computing both S- and Y-parameters.  The\n"
                         "    device must be marked as computing only one of these.  Please modify\n"
                         "    the `flags' parameter of the USER_MODEL structure and re-compile/re-link\n"
                         "    the simulator.");
    // A warning, not a refusal: the record goes on through the remaining checks.
    if (m->noise)
        PrintErrorMessages(kLevelWarning, nullptr, "%s",
                           "    This model contains a function for calculating noise parameters, and\n"
                           "    this version of the simulator does not use this function.  In order to\n"
                           "    use this function to calculate noise, you must use a newer version of the\n"
                           "    simulator.");
    bool substrate = false;
    char text[512];
    for (int i = 0; i < own_count(m); ++i) {
        // A reference into the model's own table, so the corrected minimum below changes the
        // record itself, and a version-1 copy sees it too because it shares the table. The
        // attributes are taken by value: dropping the differentiable mark affects the registered
        // row and leaves the record's entry as it was.
        ModelParamDef &d = m->params[i];
        const int code = type_code(d);
        int attributes = d.attributes;
        const bool differentiable = attributes & USER_DIFFERENTIABLE;
        switch (code) {
        // An integer parameter keeps a differentiable mark with no warning.
        case USER_INTEGER:
            break;
        case USER_REAL:
            // Written as a negated comparison so that a NaN minimum is caught as well. A minimum
            // of -5 is reported against a limit of 0 and a minimum of 0 against 1e-100; in both
            // cases the stored value becomes 1e-100.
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
                // An instance has a single substrate reference, which its substrate slots share,
                // so a second such parameter could not be told apart from the first.
                if (substrate)
                    return refuse(m, "    This device has more than one parameter for specifying substrates, and\n"
                                     "    only a maximum of one is allowed.  Please edit your model source code and\n"
                                     "    re-compile/re-link the simulator.");
                substrate = true;
            }
            // The branches choose the wording of the warning; the mark is removed in the same way
            // for all of these types.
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
        // The row's number is the parameter's position in the record's table. Instance slots are
        // indexed by the same position, so a row must not be skipped or reordered here.
        rows->push_back({i, d.name, 0, d.description ? d.description : "User device parameter", attributes,
                         d.unit ? d.unit : "unknown", device_type_bits(code)});
    }
    return 0;
}

// Needs kind->model set and the model's own rows already in kind->params. Rows added here go
// behind those, and publish comes last, once the tables are filled.
void build_kind(LinearKind *kind)
{
    USER_MODEL *m = kind->model;
    const int p = own_count(m);
    if (m->flags & USER_CONVOLUTION_PARAMS)
        kind->append_convolution_params(p);
    // The number is the table's current size, so this must follow the convolution rows. With 3
    // parameters of its own and no convolution rows, the kind's Secured row is number 3.
    if (m->flags & USER_SECURED)
        kind->params.push_back({static_cast<int>(kind->params.size()), "Secured", 0, "Secured model parameters",
                                kParamSettable, nullptr, kTypeBoolean});
    // The port count may be negative; its magnitude is the number of terminals. The signed value
    // is still what publish receives below.
    kind->name_terminals(std::abs(m->number_of_ports));
    kind->frequency_map = {map_linear_model};
    // Read through kind->model, which for a version-1 record is the upgraded copy: the count is 0
    // there, whereas the caller's shorter record has no such field.
    kind->tran = {.state_count = m->tran2_numQF,
                  .SetUp = TRAN2_SetUpLinearModels,
                  .Init = TRAN2_InitLinearModels,
                  .TimepointSetUp = TRAN2_TimepointSetUpLinearModels,
                  .Load = TRAN2_LoadLinearModels,
                  .TimepointUpdate = TRAN2_TimepointUpdateLinearModels,
                  .FreeTranMemory = TRAN2_FreeTranMemoryLinearModels};
    // The table points at tran and frequency_map inside the same LinearKind, so a kind must not be
    // copied or moved once this has run. The AC_Load entry is also what linear_model_loads
    // recognises a linear model by.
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

} // namespace linear_model

// The cast is unchecked, so the argument must be a LinearInstance or null. The result points into
// the instance's vector and is good until that vector is resized or the instance is deleted.
const UserParamValue *user_instance_values(void *instance)
{
    return instance ? static_cast<const LinearInstance *>(instance)->values.data() : nullptr;
}

// Returns 0 once the kind is installed, and a nonzero status for a null record or one check_record
// refuses. The record, or at least its strings and parameter table, must outlive the kind, which
// keeps pointers to them.
int define_linear_model(USER_MODEL *model)
{
    if (!model)
        return kRefused;
    for (const auto &built : linear_kinds())
        if (built->model == model || built->upgraded.get() == model) {
            install_kind(built->registration);
            return 0;
        }
    // Owned locally until the end, so a refusal frees the kind with the rows gathered so far and
    // nothing has been registered.
    auto kind = std::make_unique<LinearKind>();
    if (int status = check_record(model, &kind->params))
        return status;
    if (model->version == 1) {
        // A version-1 record ends after `noise`: its copy starts every later
        // field empty.
        kind->upgraded = std::make_unique<USER_MODEL>();
        *kind->upgraded = USER_MODEL{};
        // The copy is shallow: the name, description and parameter table remain the caller's,
        // while the flags word becomes the kind's own.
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
    // Moving the owning pointer leaves the LinearKind where it is, so the addresses handed out by
    // build_kind and install_kind stay valid. From here on linear_kinds() owns it.
    linear_kinds().push_back(std::move(kind));
    return 0;
}

int linear_model_kind(const DeviceDescriptor *descriptor) { return linear_kind_of(descriptor) ? 1 : 0; }

// Gives 0 for a descriptor that belongs to no linear-model kind.
unsigned linear_model_flags(const DeviceDescriptor *descriptor)
{
    const LinearKind *kind = linear_kind_of(descriptor);
    return kind ? kind->model->flags & ~kAcceptedRecord : 0;
}

// Looks at the AC entry instead of the list of kinds, so a descriptor that is not in
// linear_kinds() but loads through AC_LoadLinearModels also answers true.
bool linear_model_loads(const DeviceDescriptor *descriptor)
{
    return descriptor && descriptor->analysisTable && descriptor->analysisTable->AC_Load == AC_LoadLinearModels;
}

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
    // The copy is made before the slot is cleared: when memory runs out the slot keeps its old
    // value, and a text that points at the slot's own string is still readable. A null text is
    // stored as an empty string.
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
            // A real given for an integer parameter loses its fraction toward zero: 2.9 becomes 2
            // and -2.9 becomes -2.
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
        // A real parameter also accepts text. The slot then has type USER_STRING, so a slot's type
        // can differ from its definition's.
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
    // The value's own text is not looked up here. kv_pre_analysis must have settled u->substrate
    // before the values are stored.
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
    // Complex and array parameters cannot be set this way, whatever value is given: the slot is
    // marked as not set and the message follows. For the types above, a mismatch leaves the slot
    // as it was.
    default:
        slot->type = USER_NOT_SET;
        break;
    }
    status_printf("    User model tried to set improper %s value type for parameter %s of element %s.\n", word,
                  d.name ? d.name : "", model_of(u)->name ? model_of(u)->name : "");
    // A wrong type still returns true, because false stands for lack of memory and makes
    // kv_pre_analysis give up the instance.
    return true;
}

// The level only goes up: asking for 4 when the circuit is at 9 leaves 9. Without a circuit
// nothing happens.
void raise_error_level(int level)
{
    if (gCircuit && gCircuit->ErrorLevel < level)
        gCircuit->ErrorLevel = level;
}

} // namespace

// The instance returned belongs to the calling model until it passes it to kv_post_analysis; null
// means a message was printed or the error level raised. A null values array leaves the defaults
// in place; otherwise it must have an entry for each of the kind's own parameters.
kvElemInst *kv_pre_analysis(const char *kind_name, ArdentParamValue *values)
{
    const DeviceDescriptor *descriptor = nullptr;
    // Stops at the first descriptor with the name. A null kind_name matches nothing and ends in
    // the "not defined" error.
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
    // A device can exist under this name without having been built from a USER_MODEL. It is turned
    // away, since the instance takes its parameters, port count and evaluation from that record.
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
        // At least one slot is made even for a kind without parameters, so values.data() has a
        // real element behind it.
        u->values.assign(static_cast<size_t>(std::max(p, 1)), UserParamValue{});
        // Room for 2 * n * (n + 1) doubles: n by n pairs for the matrix and n more pairs behind
        // it. Two ports give 12 doubles, 8 of them for the matrix.
        u->matrix.assign(2 * static_cast<size_t>(u->n) * (u->n + 1), 0.0);
    } catch (const std::bad_alloc &) {
        delete u;
        raise_error_level(9);
        return nullptr;
    }
    const char *parameter = "";
    // The defaults go in before the caller's values, which then replace them one by one. The
    // returned message is used as the format, with the parameter's name as its argument.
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
    // Must finish before the values are stored, because a substrate slot copies u->substrate. A
    // name that resolves to nothing is passed over: if the first text finds no substrate and the
    // second does, the second is used.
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
        // The reference is the one found when the instance was made; a substrate name is not
        // resolved again at evaluation.
        case ARDENT_MTRL:
            clear_slot(slot, m->params[i]);
            slot->type = USER_SUBSTRATE;
            slot->value.substrate = u->substrate;
            break;
        case ARDENT_STRING:
            // Slots before this one already hold the new values when memory runs out, so the set
            // is then part new and part old.
            if (!store_text(slot, m->params[i], v.value.text))
                return false;
            break;
        default:
            // The earlier value stays in the slot; just the flag says it was not given this time.
            slot->given = 0;
            break;
        }
    }
    return true;
}

// Serves both public entries, with ncor as the switch, and returns 1 or 0 from its own paths.
// Without ncor the model is run and y is the output. With ncor the model is not run, and y is an
// input that must already hold the matrix.
int kv_compute_yn(kvElemInst *inst, ArdentParamValue *values, double frequency, double *y, double *ncor)
{
    if (!inst) {
        PrintErrorMessages(kLevelError, "kv_compute_yn()", "NULL kvElemInst passed in");
        return 0;
    }
    LinearInstance *u = embedded(inst);
    const int n = u->n, p = own_count(model_of(u));
    // Null arrays are accepted where there is nothing to pass: values with no parameters, y with
    // no ports.
    if ((p > 0 && !values) || (n > 0 && !y)) {
        PrintErrorMessages(kLevelError, "kv_compute_yn()", "    NULL userData or yPar passed in");
        return 0;
    }
    if (p > 0 && !copy_ardent_params(u, values)) {
        raise_error_level(9);
        return 0;
    }
    u->state |= 0x1;
    // The noise is worked out from the matrix in y and the instance's temperature. The offset
    // turns kelvin into Celsius for passive_noise, so 300 K goes in as about 27.
    if (ncor)
        return passive_noise(y, noise_temperature(u) - kCelsiusToKelvin, n, ncor);
    // Entries the model does not write come out as zero instead of keeping the previous
    // evaluation's numbers.
    std::fill(u->matrix.begin(), u->matrix.end(), 0.0);
    // The changed mode is passed at every evaluation, since the slots have just been rewritten. A
    // nonzero status returns before the copy, leaving the caller's y untouched.
    if (call_model(u, USER_MODE_CHANGED, frequency))
        return 0;
    // Copies the whole buffer, including the n pairs behind the matrix, so y needs room for 2 * n
    // * (n + 1) doubles: 12 for two ports, not 8.
    std::copy(u->matrix.begin(), u->matrix.end(), y);
    return 1;
}

} // namespace

// The null ncor selects the model evaluation in kv_compute_yn.
int kv_compute_y(kvElemInst *inst, ArdentParamValue *values, double frequency, double *y)
{
    return kv_compute_yn(inst, values, frequency, y, nullptr);
}

int kv_compute_n(kvElemInst *inst, ArdentParamValue *values, double frequency, double *y, double *ncor)
{
    // Has to be caught here: passed on, a null ncor would select the matrix evaluation and
    // overwrite the y the caller supplied as input.
    if (!ncor) {
        usermod::write_sim_error(0, "kv_compute_n(): NULL nCor passed in");
        return 0;
    }
    return kv_compute_yn(inst, values, frequency, y, ncor);
}

// Ends the life of an instance from kv_pre_analysis; the handle must not be used afterwards. A
// null handle is accepted, as deleting null does nothing, and also returns 1.
int kv_post_analysis(kvElemInst *inst)
{
    delete embedded(inst);
    return 1;
}
