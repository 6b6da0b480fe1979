// The "histogram" word: the values of every innermost sweep of a scalar Real
// value counted into bins, one result point per bin with the bin centre as
// its independent and the count as its Integer dependent. Without a given
// range each leaf is binned over its own minimum and maximum, and an extra
// last bin holds the points equal to the maximum.
#include <climits>
#include <cmath>
#include <vector>

#include "genfun/accessors.h"
#include "genfun/functions.h"
#include "genfun/histogram.h"
#include "genfun/leaf_walk.h"
#include "genfun/operators.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"

namespace {
VALUE_HEADER *histogram_entry();
const KSLfunctionDesc histogramDesc("histogram", 1, 4, histogram_entry);
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
const KSLfunctionArgumentDesc binsArg(1, "number of bins", 1);
const KSLfunctionArgumentDesc minArg(2, "minimum bin", 1);
const KSLfunctionArgumentDesc maxArg(3, "maximum bin", 1);

// The most bins one result leaf of the store can hold.
constexpr int kMostBins = INT_MAX / (int)(2 * sizeof(ZVdataElement)) - 2;

struct HistoArgs {
    int bins = 0;
    bool bins_given = false;
    double minimum = 0;
    bool minimum_given = false;
    double maximum = 0;
    bool maximum_given = false;
};

// One leaf binned into the result leaf; false after a report.
bool histogram_leaf(RealScalElem &data, IntScalElem &counts, RealIndepElem &centres, int points, const HistoArgs &args)
{
    std::vector<double> x;
    for (int i = 0; i < points; ++i) {
        data[i];
        if (data.assigned())
            x.push_back((double)data);
    }
    if (x.empty()) {
        histogramDesc.function_error("an innermost sweep has no values to count", dataArg);
        return false;
    }
    // The extremes keep the first of equal values, and a NaN never replaces one.
    double lo = x[0], hi = x[0];
    for (double v : x) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    if (args.minimum_given)
        lo = args.minimum;
    if (args.maximum_given)
        hi = args.maximum;
    int nb = args.bins_given ? args.bins : (int)std::floor(std::log((double)x.size()) / std::log(2.0) + 0.51);
    if (nb < 1)
        nb = 1;
    double w = hi - lo;
    if (w < 0) {
        histogramDesc.function_error("min must be less than max");
        return false;
    }
    int m = args.maximum_given ? nb : nb + 1;
    std::vector<int> count((size_t)m, 0);
    for (double v : x) {
        long long k;
        if (w > 0) {
            double bin = std::floor((v - lo) * nb / w);
            if (!(bin >= 0 && bin < m))
                continue;
            k = (long long)bin;
        } else if (v == lo) {
            k = nb / 2;
        } else {
            continue;
        }
        if (k >= 0 && k < m)
            ++count[(size_t)k];
    }
    for (int i = 0; i < m; ++i) {
        counts[i];
        counts = count[(size_t)i];
        centres[i];
        centres = lo + (w * (2.0 * i + 1)) / (2.0 * nb);
    }
    return true;
}

bool histogram_tree(ZVdataManager *manager, _KSLzvvar *result, _KSLzvvar *input, const HistoArgs &args)
{
    IntScalElem counts(result);
    RealScalElem data(input);
    LeafWalk walked = walk_leaves(manager, result->var->top_node, input->var->top_node, [&](ZVdataNode *R, ZVdataNode *N) {
        counts.set_current_node(R);
        data.set_current_node(N);
        RealIndepElem centres(R);
        return histogram_leaf(data, counts, centres, ZVdataNode_point_count(N), args);
    });
    if (walked == LeafWalk::Missing)
        histogramDesc.function_error("a sweep point of the data is missing", dataArg);
    return walked == LeafWalk::Done;
}

VALUE_HEADER *histogram_entry()
{
    KSLStackInterface stack(&histogramDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&binsArg);
    stack.arg_set(&minArg);
    stack.arg_set(&maxArg);
    _KSLzvvar *v = fetch_numeric_data(stack, dataArg, true);
    if (!v)
        return nullptr;
    if (get_dependent_type_from_kslzvvar(v) != ZV_REAL) {
        histogramDesc.ERROR_data_unsupported_type(stack.get_value(0), dataArg);
        return nullptr;
    }
    HistoArgs args;
    if (stack.arg_specified(1)) {
        if (!stack.get_value(1, args.bins))
            return nullptr;
        if (args.bins < 1) {
            histogramDesc.ERROR_param_must_be_pos(binsArg);
            return nullptr;
        }
        if (args.bins > kMostBins) {
            histogramDesc.function_error("more bins than a result can hold", binsArg);
            return nullptr;
        }
        args.bins_given = true;
    }
    if (stack.arg_specified(2)) {
        if (!stack.get_value(2, args.minimum))
            return nullptr;
        args.minimum_given = true;
    }
    if (stack.arg_specified(3)) {
        if (!stack.get_value(3, args.maximum))
            return nullptr;
        args.maximum_given = true;
    }
    if (args.minimum_given && args.maximum_given && args.minimum > args.maximum) {
        histogramDesc.function_error("min must be less than max");
        return nullptr;
    }
    // The innermost independent becomes the Real bin centre "__i".
    _KSLzvvar *result = create_result_with_inner(aexpr_dm(), v, ZV_REAL, ZV_INTEGER);
    if (!result) {
        histogramDesc.ERROR_result_null();
        return nullptr;
    }
    if (!histogram_tree(aexpr_dm(), result, v, args)) {
        delete_kslzvvar(result);
        return nullptr;
    }
    if (ZVvariableDescription *d = genfun_dependent_description(result, result->key->index))
        ZVattribute_update_variable(&d->attributes, "TraceType", "Histogram");
    return return_kslzvvar_to_ksl(result, 1, 1);
}
} // namespace

VALUE_HEADER *(*const genfun_histogram_entry)() = histogram_entry;
