// The calls into a linear model: its matrix at a frequency in the instance's
// form, its queries and the disposal of the data it keeps, each through the
// guarded call that reports a model that fails.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/usermod/dc_repair.h"
#include "devices/usermod/linear_instance.h"
#include "devices/usermod/substrate_link.h"

using namespace devices;
using namespace linear_model;

namespace linear_model {

namespace {

constexpr double kDcNudge = 8.9e-12;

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

} // namespace

usermod::CallSubject subject_of(const LinearInstance *u)
{
    return {model_of(u)->name ? model_of(u)->name : "", u->name.c_str(), (model_of(u)->flags & USER_INTERNAL) != 0};
}

// The model's answer at w >= 0 into out (its matrix into u->matrix unless
// given); the instance temperature follows the circuit's when it is not
// given.
int call_model(LinearInstance *u, int mode, double w, double *out)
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

namespace {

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

} // namespace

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

} // namespace linear_model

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
