// The run-time services compiled models call besides their stamps (see
// ardent_objects/model_services.h): parameters of other devices and models,
// Y <-> S conversion, noise-correlation matrices and the information file.
#include "ardent_objects/model_services.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "devices/device_support.h"
#include "devices/usermod/dc_repair.h"
#include "devices/usermod/nonlinear_elements.h"
#include "devices/usermod/user_devices.h"
#include "parser/hierarchy.h"
#include "sym/sym.h"
#include "utils/param_words.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

using Cx = std::complex<double>;

// A device instance or model named by a compiled model, with its kind's
// parameter table in id order.
struct NamedTarget {
    // resolve_target fills exactly one of instance and model, and query_slot picks its id builder
    // by testing instance. The pointers here are borrowed; nothing in this file frees them.
    InstKnot *instance = nullptr;
    ModelKnot *model = nullptr;
    sym_entry *directory = nullptr;
    const DeviceDescriptor *kind = nullptr;
    std::vector<const ParamDef *> params;
};

// Resolves name in the scope of the instance being worked on; false after
// the report at `where`.
bool resolve_target(const char *name, const char *where, NamedTarget *target)
{
    // The lookup takes a writable buffer, so the name is copied into a local string first; a null
    // name becomes an empty one.
    const char *caller = usermod::working_instance();
    std::string text = name ? name : "";
    ceh_id id{};
    ceh_name_to_id_in_parent(caller, text.data(), &id);
    const char *via = caller ? caller : "";
    if (id.kind == CEH_UNKNOWN) {
        PrintErrorMessages(kLevelError, where, "    Cannot find %s referenced via %s", text.c_str(), via);
        return false;
    }
    const ParamDef *table = nullptr;
    int count = 0;
    if (id.kind == CEH_DEVICE && id.owner) {
        target->instance = static_cast<InstKnot *>(id.owner);
        // An instance reaches its descriptor through its model, so an instance without a model has
        // no kind and is reported below as not found.
        target->kind = target->instance->model ? target->instance->model->descriptor : nullptr;
        if (target->kind)
            table = target->kind->instanceParams, count = target->kind->instanceParamCount;
    } else if (id.kind == CEH_MODEL && id.owner) {
        target->model = static_cast<ModelKnot *>(id.owner);
        target->kind = target->model->descriptor;
        if (target->kind)
            table = target->kind->modelParams, count = target->kind->modelParamCount;
    }
    // This catches an id that is neither a device nor a model, an id without an owner, and a
    // target without a descriptor. Past this point target->kind is non-null, which dump_params
    // relies on.
    if (!target->kind) {
        PrintErrorMessages(kLevelError, where, "    Cannot find device or model %s referenced via %s", text.c_str(),
                           via);
        return false;
    }
    target->directory = id.entry;
    // A kind without a table leaves params empty and still counts as resolved. Pointers are
    // collected rather than the entries themselves, so the sort below reorders only this list.
    for (int k = 0; k < count && table; ++k)
        target->params.push_back(&table[k]);
    // The kind's own table stays in the order the netlist reader relies on.
    std::stable_sort(target->params.begin(), target->params.end(),
                     [](const ParamDef *a, const ParamDef *b) { return a->id < b->id; });
    return true;
}

// The present value of one parameter as a slot: a string is copied for the
// model call that is running.
ArdentParamValue query_slot(const NamedTarget &target, const ParamDef *param)
{
    // The id is built from the parameter's own id, not from its position in the sorted list, so
    // gaps in the numbering do no harm.
    ceh_id id{};
    if (target.instance)
        ceh_set_device_parameter_id(&id, param->id, target.instance, target.directory);
    else
        ceh_set_model_parameter_id(&id, param->id, target.model, target.directory);
    ip_pvalue value{};
    ceh_query(&value, 2, &id, nullptr);
    // Type -1 marks a slot with no usable value yet. It survives the code below for any scalar
    // type not listed and for any array other than a one-dimensional character array.
    ArdentParamValue slot{-1, 1, {0.0}};
    if (value.ndims == 0) {
        switch (value.type) {
        case SYM_INTEGER:
            slot.type = ARDENT_INTEGER;
            slot.value.integer = value.value.i;
            break;
        case SYM_REAL:
            slot.type = ARDENT_REAL;
            slot.value.real = value.value.r;
            break;
        case SYM_COMPLEX:
            slot.type = ARDENT_COMPLEX;
            slot.value.complex_value[0] = value.value.c[0];
            slot.value.complex_value[1] = value.value.c[1];
            break;
        case SYM_POINTER:
            slot.type = ARDENT_MTRL;
            slot.value.text = static_cast<char *>(value.value.p);
            break;
        default:
            break;
        }
    } else if (value.ndims == 1 && value.type == SYM_CHARACTER && value.value.array) {
        slot.type = ARDENT_STRING;
        // The text must be kept before value is uninitialized below, because the slot outlives
        // value.
        slot.value.text = const_cast<char *>(usermod::keep_for_model_call(static_cast<const char *>(value.value.array)));
    }
    // given is cleared only where no type was assigned, so a caller can test either field.
    if (slot.type == -1)
        slot.given = 0;
    if (value.ndims > 0)
        sym_uninitialize_constant(&value);
    return slot;
}

} // namespace

void usermod::write_sim_error(int code, const char *text)
{
    // The text is passed as an argument, not as the format, so percent signs in a model's message
    // are printed as they are. The report is at warning level whatever the code is.
    PrintErrorMessages(kLevelWarning, "Quillon", "Write_sim_error %d : %s", code, text);
}

int get_params(const char *name, ArdentParamValue *values)
{
    NamedTarget target;
    if (!values || !resolve_target(name, "get_params", &target))
        return 0;
    // Slots follow ascending id, not the id itself: ids 5, 1, 3 in the table fill values[0] from
    // 1, values[1] from 3 and values[2] from 5. No length is passed, so the caller's array must
    // have room for each parameter of the kind.
    for (size_t k = 0; k < target.params.size(); ++k)
        values[k] = query_slot(target, target.params[k]);
    return 1;
}

int dump_params(const char *name)
{
    NamedTarget target;
    if (!resolve_target(name, "dump_params", &target))
        return 0;
    // written turns false at the first failed print, which ends the loop and makes the result 0.
    bool written = std::fprintf(stderr, "\n%s:%s", target.kind->name ? target.kind->name : "", name) >= 0;
    for (size_t k = 0; k < target.params.size() && written; ++k) {
        const ArdentParamValue v = query_slot(target, target.params[k]);
        const char *p = target.params[k]->name ? target.params[k]->name : "";
        // The number in brackets is the slot index get_params uses for the same parameter, so the
        // dump can be used to look up slots.
        const int i = static_cast<int>(k);
        int status;
        switch (v.type) {
        case ARDENT_INTEGER:
            status = std::fprintf(stderr, " %s[%d]=%d", p, i, v.value.integer);
            break;
        case ARDENT_REAL:
            status = std::fprintf(stderr, " %s[%d]=%lg", p, i, v.value.real);
            break;
        case ARDENT_COMPLEX:
            status = std::fprintf(stderr, " %s[%d]=%lg + j*(%lg)", p, i, v.value.complex_value[0],
                                  v.value.complex_value[1]);
            break;
        case ARDENT_MTRL:
            status = std::fprintf(stderr, " %s[%d]=%jx", p, i, static_cast<uintmax_t>(
                                                                   reinterpret_cast<uintptr_t>(v.value.text)));
            break;
        case ARDENT_STRING:
            status = std::fprintf(stderr, " %s[%d]=%s", p, i, v.value.text ? v.value.text : "");
            break;
        default:
            status = std::fprintf(stderr, " %s[%d]=?", p, i);
            break;
        }
        written = status >= 0;
    }
    return written && std::fflush(stderr) == 0 ? 1 : 0;
}

ArdentInfo *get_user_inst(const char *name)
{
    std::string text = name ? name : "";
    ceh_id id{};
    ceh_name_to_id_in_parent(usermod::working_instance(), text.data(), &id);
    // Unlike resolve_target, this prints no message: an unknown name and the name of a model both
    // give a null pointer.
    if (id.kind != CEH_DEVICE || !id.owner)
        return nullptr;
    return usermod::analysis_info_of(static_cast<InstKnot *>(id.owner));
}

int s_y_convert(const double *in, double *out, int direction, double z0, int n)
{
    if (n < 1 || !in || !out) {
        usermod::write_sim_error(0, "s_y_convert(): Illegal matrix size or matrix");
        return 0;
    }
    // The cast comes before the multiplication, so the product is formed in size_t and not in int.
    const size_t entries = static_cast<size_t>(n) * n;
    std::vector<double> with_reference, result;
    try {
        // The converters get the matrix followed by one complex reference per port. For n = 2 that
        // is 4 entries plus 2 references, or 12 doubles.
        with_reference.assign(2 * (entries + n), 0.0);
        result.assign(2 * entries, 0.0);
    } catch (const std::bad_alloc &) {
        devices::raise_memory_error();
        return 9;
    }
    std::copy(in, in + 2 * entries, with_reference.begin());
    // Only the real parts are set; the imaginary parts stay at the zero from assign. For n = 2, z0
    // lands in doubles 8 and 10.
    for (int k = 0; k < n; ++k)
        with_reference[2 * (entries + k)] = z0;
    int status;
    if (direction == 0) {
        status = user_convert_Y_to_S(with_reference.data(), n, result.data());
    } else if (direction == 1) {
        status = user_convert_S_to_Y(with_reference.data(), n, result.data());
    } else {
        usermod::write_sim_error(0, "s_y_convert(): Illegal direction value");
        return 0;
    }
    if (status != 0)
        return 0;
    // out is written only after a successful conversion, so a failure leaves it as it was, and in
    // and out may be the same array.
    std::copy(result.begin(), result.end(), out);
    return 1;
}

namespace {

void zero_element_noise_matrix(int n, double *ncor) { std::fill(ncor, ncor + 2 * static_cast<size_t>(n) * n, 0.0); }

// Matrices are flat rows of real and imaginary pairs, and k counts complex entries: entry 3 is in
// doubles 6 and 7.
Cx at(const double *m, size_t k) { return {m[2 * k], m[2 * k + 1]}; }
void put(double *m, size_t k, Cx z)
{
    m[2 * k] = z.real();
    m[2 * k + 1] = z.imag();
}

// The n x n matrix in the first n^2 entries of c made the (n + 1) x (n + 1)
// indefinite matrix: every row and column sums to zero.
void compute_indefinite_noise_matrix(int n, double *c)
{
    // c must have room for 2 * m * m doubles, and the input must be Hermitian, since the new row
    // is taken as the conjugate of the new column.
    const size_t m = static_cast<size_t>(n) + 1;
    // The widening is done in place from the last entry back. Each entry moves to the same or a
    // higher index, so going forward would overwrite entries not yet read.
    for (int i = n - 1; i >= 0; --i)
        for (int k = n - 1; k >= 0; --k)
            put(c, i * m + k, at(c, static_cast<size_t>(i) * n + k));
    // Row n comes last because its entries are filled in by the earlier passes. With rows (2, -1)
    // and (-1, 3), the new column gets -1 and -2, the new row the same, and the last pass sets the
    // corner to 3.
    for (size_t i = 0; i < m; ++i) {
        Cx sum = 0.0;
        for (size_t k = 0; k < static_cast<size_t>(n); ++k)
            sum += at(c, i * m + k);
        put(c, i * m + n, -sum);
        put(c, n * m + i, std::conj(-sum));
    }
}

} // namespace

int passive_noise(const double *y, double temperature, int n, double *ncor)
{
    if (n < 1 || !y || !ncor)
        return 1;
    // Temperature is in degrees Celsius and f is its ratio to 290 K, so 16.85 gives f = 1.
    const double f = (temperature + 273.15) / 290.0;
    // Written as a negation so that a NaN temperature also ends here, along with absolute zero and
    // below; the result is then a noiseless element.
    if (!(f > 0)) {
        zero_element_noise_matrix(n, ncor);
        return 1;
    }
    const size_t size = static_cast<size_t>(n);
    // Computes f times the Hermitian part of y; a diagonal admittance of 0.02 at f = 1 gives 0.02.
    // y and ncor must not overlap, because entry (k, i) of y is read after entry (i, k) of ncor
    // may have been written.
    for (size_t i = 0; i < size; ++i)
        for (size_t k = 0; k < size; ++k)
            put(ncor, i * size + k, f / 2 * (at(y, i * size + k) + std::conj(at(y, k * size + i))));
    return 1;
}

int active_noise(const double *y, const double *np, int nodes, double *ncor)
{
    if (nodes != 2 && nodes != 3) {
        PrintErrorMessages(4, "active_noise()",
                           "Incorrect node numbers specified for noise correlation matrix");
        return 0;
    }
    // np holds the minimum noise figure in dB, the magnitude and the angle in radians of the
    // optimum reflection, the noise resistance relative to z0, and z0. A figure of 3 dB gives fmin
    // of about 1.995; the cap at 230 keeps the power finite.
    const double nf_min = np[0], fmin = std::pow(10.0, std::min(nf_min, 230.0) / 10);
    const Cx gopt = std::polar(1.0, np[2]) * np[1];
    const double z0 = np[4], rn = np[3] * z0;
    // A parameter that is not a number would spread into every noise figure.
    const bool finite = std::isfinite(nf_min) && std::isfinite(np[1]) && std::isfinite(np[2]) &&
                        std::isfinite(rn) && std::isfinite(z0);
    if (!finite || nf_min < 0 || std::abs(gopt) > 1 || rn < 0) {
        PrintErrorMessages(kLevelError, "active_noise()", "Bad noise element");
        return 0;
    }
    // A reflection close to -1 makes the denominator of yopt vanish, so it is rejected before the
    // division.
    const double magsq = std::norm(1.0 + gopt);
    if (magsq < 1e-15) {
        PrintErrorMessages(kLevelError, "active_noise()", "Bad noise element, magsq = %g\n", magsq);
        return 0;
    }
    // Only y11 and y21 enter the result. Entry (1, 0) is at index 2 in a 2 x 2 matrix and at index
    // 3 in a 3 x 3 one.
    const Cx y11 = at(y, 0), y21 = at(y, nodes == 2 ? 2 : 3);
    Cx c11, c12, c22;
    // r below divides by rn, so a vanishing rn uses the limit of the general formulas: rn * r
    // tends to (fmin - 1) / 2, and the r * r terms in c11 cancel.
    if (std::fabs(rn) < 1e-15) {
        c11 = -(fmin - 1) * y11.real();
        c12 = -(fmin - 1) / 2 * std::conj(y21);
        c22 = 0.0;
    } else {
        // Optimum source admittance from the reflection: gopt = 0 with z0 = 50 gives 0.02.
        const Cx yopt = ((1.0 - gopt) / (1.0 + gopt)) / std::max(z0, 1e-15);
        const double r = (fmin - 1) / (2 * rn) - yopt.real(), w = y11.imag() + yopt.imag();
        const double g = y11.real() - r;
        c11 = rn * (yopt.real() * yopt.real() - r * r) + rn * (g * g + w * w);
        c22 = rn * std::norm(y21);
        c12 = rn * Cx(g, w) * std::conj(y21);
    }
    put(ncor, 0, c11);
    put(ncor, 1, c12);
    put(ncor, 2, std::conj(c12));
    put(ncor, 3, c22);
    // The third node is the common terminal. For this case ncor needs 18 doubles instead of 8.
    if (nodes == 3)
        compute_indefinite_noise_matrix(2, ncor);
    return 1;
}

namespace {
FILE *information_file = nullptr;
void close_information_file()
{
    if (information_file)
        std::fclose(information_file);
    // Cleared so that the pointer never refers to a closed stream.
    information_file = nullptr;
}
} // namespace

int send_info_to_file(const char *text)
{
    if (!information_file) {
        // Opened on the first call and kept open, so later texts append while contents from an
        // earlier run are discarded. If opening fails, the next call tries again.
        information_file = std::fopen("zvkelvosim.inf", "w");
        if (!information_file)
            return 0;
        // The static initializer runs once, so the exit handler is registered a single time.
        static const bool registered = std::atexit(close_information_file) == 0;
        (void)registered;
    }
    if (text && std::fputs(text, information_file) < 0)
        return 0;
    // Flushing after each text puts it in the file even if the program later ends abnormally. A
    // null text writes nothing but still creates the file.
    return std::fflush(information_file) == 0 ? 1 : 0;
}

double watt2net(double x) { return x; }
