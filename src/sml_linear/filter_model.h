// What the filter models share around their designs: the rows of the shared
// parameter table, reading a row's value, the stop-type word and the
// evaluation frame that designs on a parameter change and hands the record
// to the S-matrix or the Laplace form.
#pragma once

#include <cmath>
#include <cstring>
#include <new>

#include "ardent_objects/userdefs.h"
#include "sml_linear/filter_design.h"

namespace sml {

// The rows of u_filter_params, in table order.
enum FilterRow {
    kFreqPass,
    kDbPass,
    kRipple,
    kFreqStop,
    kDbStop,
    kFreqLow,
    kFreqHigh,
    kFreqCenter,
    kBwPass,
    kBwStop,
    kOrder,
    kZ1,
    kZ2,
    kInsertionLoss,
    kQ,
    kStopType,
    kPhaseEq,
    kBpf2Low,
    kBpf2High,
    kBpf2Rej,
    kMaxRej,
    kFilterType,
    kGdPass,
    kNumerator,
    kDenominator,
    kPoles,
    kZeros,
    kGainFactor,
    kTemp,
};

// The not-given marker the checks receive for a specification a design does
// not use.
constexpr double kNotGivenValue = 1.79769313486231e308;
constexpr int kMaxFilterOrder = 15;

inline double real_of(const UserParamValue &v)
{
    if (v.type == USER_REAL)
        return v.value.real;
    if (v.type == USER_INTEGER)
        return v.value.integer;
    return kNotGivenValue;
}
inline int integer_of(const UserParamValue &v)
{
    if (v.type == USER_INTEGER)
        return v.value.integer;
    if (v.type == USER_REAL)
        return static_cast<int>(v.value.real);
    return 0;
}
inline const char *text_of(const UserParamValue &v)
{
    return v.type == USER_STRING && v.value.text ? v.value.text : "";
}
// The elements of an array parameter of the given type (null and count 0
// when the slot holds something else).
inline const double *array_of(const UserParamValue &v, int type, int *count)
{
    *count = 0;
    if (v.type != type || !v.value.array || !v.value.array->values)
        return nullptr;
    *count = v.value.array->count;
    return static_cast<const double *>(v.value.array->values);
}

inline bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The response type as a text that lives as long as the record, or null for
// a text that is none of the four.
inline const char *response_type(const char *type)
{
    if (same(type, "lp"))
        return "lp";
    if (same(type, "hp"))
        return "hp";
    if (same(type, "bp"))
        return "bp";
    if (same(type, "bs"))
        return "bs";
    return nullptr;
}

// 1 for "open", 0 for "short" (letter case ignored); -1 after the message for
// any other text.
inline int stop_type_of(const UserParamValue &v, const char *name)
{
    const char *stop_type = text_of(v);
    if (cequal(stop_type, "open"))
        return 1;
    if (cequal(stop_type, "short"))
        return 0;
    PrintError(2, "Filter stop imedadance type must be 'open' or 'short' for component\n             %s\n", name);
    return -1;
}

inline void dispose_filter_record(void **saved)
{
    delete static_cast<FilterData *>(*saved);
    *saved = nullptr;
}

// The evaluation entry of a filter model: a design when the parameters
// changed (or none was made), then the Laplace form or the S-matrix at w. A
// failed design leaves no record, so the next evaluation designs again.
template <typename Design>
int evaluate_filter(Design design, const char *name, int mode, double w, double *out, int n, UserParamValue *values,
                    void **saved)
{
    try {
        if ((mode & USER_MODE_CHANGED) || !*saved) {
            const int status = design(name, values, saved);
            if (status) {
                dispose_filter_record(saved);
                return status;
            }
        }
        if (mode & USER_MODE_LAPLACE)
            return filter_data_to_arbconv(*static_cast<FilterData *>(*saved), reinterpret_cast<ArbConv *>(out));
        return filter_data_to_freq_matrix(*static_cast<FilterData *>(*saved), w, n, out);
    } catch (const std::bad_alloc &) {
        dispose_filter_record(saved);
        PrintError(3, "Unable to allocate memory for component\n             %s\n", name);
        return 5;
    }
}

// The design entry of one member of a family of models that share a design
// routine taking the family first.
template <auto design, auto family> int design_of(const char *name, UserParamValue *values, void **saved)
{
    return design(family, name, values, saved);
}

// The order a design uses: the given one when above 0, else the computed
// one, at most 15 (with a warning); 0 after the message when neither is
// above 0.
inline int settle_order(int order_given, int computed, const char *name)
{
    const int order = order_given > 0 ? order_given : computed;
    if (order < 1) {
        PrintError(2, "Filter order must be greater than zero for component\n             %s\n", name);
        return 0;
    }
    if (order > kMaxFilterOrder) {
        PrintError(1, "Max filter order is limited to %d for component\n             %s\n", kMaxFilterOrder, name);
        return kMaxFilterOrder;
    }
    return order;
}

// The reciprocity entry of a symmetric two-port whose port impedances are
// the rows z1 and z2: S11 with S22 and S12 with S21 share one response when
// the two impedances are equal; none otherwise.
template <int z1, int z2> int *two_port_symmetry(void *instance)
{
    static int table[4] = {0, 1, 1, 0};
    const UserParamValue *v = user_instance_values(instance);
    if (!v || real_of(v[z1]) != real_of(v[z2]))
        return nullptr;
    return table;
}

// The dissipation-loss ratio of a prototype with unloaded elements of the
// given prototype Q: |S21| at x = 1 with every pole moved left by 1/Q over
// that of the lossless poles.
inline double unloaded_q_loss(std::vector<Complex> poles, const std::vector<Complex> &zeros, double prototype_q)
{
    const double lossless = std::abs(prototype_s21(poles, zeros, 1.0));
    for (Complex &p : poles)
        p -= 1.0 / prototype_q;
    return std::abs(prototype_s21(poles, zeros, 1.0)) / lossless;
}

} // namespace sml
