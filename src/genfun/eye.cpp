// The "eye" word: a Real waveform over one time sweep cut into traces of
// `cycles` symbol periods laid over one another, an outer sweep "index"
// counting the traces and each trace's times measured from its start; the
// data of an eye diagram. Consecutive traces share their boundary sample.
#include <cmath>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/eye.h"
#include "genfun/functions.h"
#include "genfun/information.h"
#include "genfun/lookup.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"

namespace {
// Validates the arguments of a call, then folds the waveform into traces and gives the interpreter
// a two-sweep value. eye_entry does the checking and turns symbol rate and cycles into one period;
// do_eye relies on those checks and does the cutting. It walks the samples once in rising time,
// moving a trace boundary on by a period each time, and copies the samples between two boundaries
// into a subnode of their own.
VALUE_HEADER *eye_entry();
const KSLfunctionDesc eyeDesc("eye", 2, 4, eye_entry);
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
const KSLfunctionArgumentDesc rateArg(1, "symbol rate", 0);
// The values 1.0 and 0.0 here match what eye_entry starts from when cycles or delay is omitted;
// keep the two in step.
const KSLfunctionArgumentDesc cyclesArg(2, "cycles", 1, 1.0);
const KSLfunctionArgumentDesc delayArg(3, "delay", 1, 0.0);

// Needs a positive period and a top node whose independent is Integer or Real. The caller owns the
// result; each failure after it is built deletes it and returns null.
_KSLzvvar *do_eye(const _KSLzvvar *data, double period, double delay)
{
    ZVdataNode *top = data->var->top_node;
    const ZVdataType tt = top->independent->type;
    const int N = ZVdataNode_point_count(top);
    std::vector<double> t((size_t)N);
    for (int i = 0; i < N; ++i) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(top, i);
        t[(size_t)i] = tt == ZV_INTEGER ? (double)x->value.integer : x->value.real;
        // Written as a negated comparison so that a NaN time is refused along with equal or
        // falling ones.
        if (i > 0 && !(t[(size_t)i] > t[(size_t)i - 1])) {
            eyeDesc.function_error("the time values do not rise", dataArg);
            return nullptr;
        }
    }
    BuildTemplate bt(data->var->control->independents);
    _KSLzvvar *result = bt.add_dependent(nullptr, ZV_REAL, 0, 0, 0, nullptr) && bt.add_outer_indep("index", tt)
                            ? bt.kslzvvar(aexpr_dm(), 0)
                            : nullptr;
    // The empty case must leave here, since t[0] is read just below.
    if (!result || !result->var->top_node || N == 0) {
        delete_kslzvvar(result);
        eyeDesc.function_error(N == 0 ? "the data has no points" : "function failed", dataArg);
        return nullptr;
    }
    ZVdataNode *out = result->var->top_node;
    // Only the delay's remainder within a period matters. s ends up at or before t[0], less than
    // one period away: with t[0] = 0, period 4 and delay 5, s is 1, then -3, so the first trace
    // starts part way in, at time 3.
    double s = t[0] + delay - std::floor(delay / period) * period;
    if (t[0] < s)
        s -= period;
    auto time = [&](int i) { return t[(size_t)i]; };
    NodeChange change(out);
    // A single sample never enters the loop and gives a result without traces.
    for (int end = 0, c = 0; end < N - 1; ++c) {
        if (arun_interrupt_requested()) {
            delete_kslzvvar(result);
            return nullptr;
        }
        const int start = end;
        s += period;
        end = search_data(time, N, s, start);
        // A period shorter than half a sample step still moves on by one sample.
        if (end <= start)
            end = start + 1;
        ZVdataNode *trace = ZVdataNode_get_subnode(out, c, 1);
        ZVdataElement *index = ZVdataNode_get_indepdata_offset(out, c);
        if (!trace || !index) {
            delete_kslzvvar(result);
            return nullptr;
        }
        if (tt == ZV_INTEGER)
            index->value.integer = c;
        else
            index->value.real = c;
        index->assigned = 1;
        NodeChange trace_change(trace);
        for (int i = start, k = 0; i <= end; ++i, ++k) {
            ZVdataElement *x = ZVdataNode_get_indepdata_offset(trace, k);
            ZVdataElement *block = ZVdataNode_get_depdata_offset(trace, k);
            ZVdataElement *source = genfun_point_element(data, top, i);
            if (!x || !block || !source) {
                delete_kslzvvar(result);
                return nullptr;
            }
            // The whole cell is copied, assigned flag included, so a sample without a value stays
            // without one.
            block[result->key->index] = *source;
            // s is already the trace's end, so its start is s - period. With period 4 and s = 1, a
            // sample at 1 is 4 in this trace and 0 in the next.
            double from_start = t[(size_t)i] - s + period;
            if (tt == ZV_INTEGER)
                x->value.integer = (int)from_start;
            else
                x->value.real = from_start;
            x->assigned = 1;
        }
    }
    return result;
}

VALUE_HEADER *eye_entry()
{
    KSLStackInterface stack(&eyeDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&rateArg);
    stack.arg_set(&cyclesArg);
    stack.arg_set(&delayArg);
    _KSLzvvar *data = stack.get_kslzvvar(0, aexpr_dm(), 1);
    if (kslzvvar_invalid(data) || !data->key || !data->var->top_node) {
        eyeDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    if (kslzvvar_dim(data) != 1) {
        eyeDesc.function_error("the data must have one time sweep", dataArg);
        return nullptr;
    }
    ZVdataNode *top = data->var->top_node;
    // A missing independent becomes a type the next test refuses, so do_eye can read
    // top->independent freely.
    ZVdataType tt = top->independent ? top->independent->type : ZV_NONEXISTENT;
    if (get_dependent_type_from_kslzvvar(data) != ZV_REAL || (tt != ZV_REAL && tt != ZV_INTEGER)) {
        eyeDesc.ERROR_data_unsupported_type(stack.get_value(0), dataArg);
        return nullptr;
    }
    // An infinite rate is refused too: it would make the period zero, and do_eye divides by it.
    double rate = 0;
    if (!stack.get_value(1, rate))
        return nullptr;
    // A rate of 0 or below has no period to cut the waveform by.
    if (!(rate > 0) || !std::isfinite(rate)) {
        eyeDesc.ERROR_param_must_be_pos(rateArg);
        return nullptr;
    }
    int cycles = 1;
    if (stack.arg_specified(2)) {
        if (!stack.get_value(2, cycles))
            return nullptr;
        if (cycles <= 0) {
            eyeDesc.ERROR_param_must_be_pos(cyclesArg);
            return nullptr;
        }
    }
    double delay = 0;
    if (stack.arg_specified(3)) {
        if (!stack.get_value(3, delay))
            return nullptr;
        if (!(delay >= 0)) {
            eyeDesc.ERROR_param_must_be_pos(delayArg);
            return nullptr;
        }
    }
    // rate is a double, so this is no integer division: 1 cycle at rate 4 gives 0.25.
    _KSLzvvar *result = do_eye(data, cycles / rate, delay);
    if (!result)
        return nullptr;
    kslzvvar_set_attr(result, "TraceLabel", "off");
    return return_kslzvvar_to_ksl(result, 1, 1);
}
} // namespace

// eye_entry is local to this file, so other code reaches it through this pointer; the extern
// declaration in eye.h gives the const external linkage.
VALUE_HEADER *(*const genfun_eye_entry)() = eye_entry;
