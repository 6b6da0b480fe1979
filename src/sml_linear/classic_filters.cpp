// The Butterworth, Chebyshev and elliptic filter models: each designs a
// normalised low-pass prototype from its specification when the parameters
// change and maps it onto the requested low-pass, high-pass, band-pass or
// band-stop response.
#include <cmath>
#include <cstring>
#include <new>

#include "ardent_objects/userdefs.h"
#include "sml_linear/filter_design.h"
#include "sml_linear/filter_model.h"
#include "sml_linear/sml_linear.h"

namespace sml {

namespace {

constexpr double kLog10e = 0.43429448190325182765;

enum class Family { Butterworth, Chebyshev, Elliptic };

int design(Family family, const char *name, UserParamValue *v, void **saved)
{
    const char *type = text_of(v[kFilterType]);
    const bool low_high = same(type, "lp") || same(type, "hp"), band = same(type, "bp") || same(type, "bs");
    // Without a known type the frequency would stay untransformed: a wrong
    // response without a message.
    if (!low_high && !band) {
        PrintError(2, "Filter type must be 'lp', 'hp', 'bp', or 'bs' for component\n             %s\n", name);
        return 5;
    }
    const int order_given = integer_of(v[kOrder]);
    const bool ripple_family = family != Family::Butterworth;
    const double ripple = ripple_family ? std::fabs(real_of(v[kRipple])) : 1.0;
    double db_pass = std::fabs(real_of(v[kDbPass]));
    if (ripple_family && !given(db_pass))
        db_pass = ripple;
    const double f_pass = real_of(v[kFreqPass]), f_stop = real_of(v[kFreqStop]);
    double f_low = real_of(v[kFreqLow]), f_high = real_of(v[kFreqHigh]);
    const double f_center = real_of(v[kFreqCenter]), bw_pass = real_of(v[kBwPass]);
    const double bw_stop = real_of(v[kBwStop]);
    const double db_stop_raw = real_of(v[kDbStop]);
    const double db_stop = std::fabs(db_stop_raw);
    int computed = 0;
    double k = 0.0;
    bool stop_given = false;
    if (low_high) {
        if (check_lp_hp_input(type, order_given, f_pass, db_pass, f_stop, db_stop, ripple, name))
            return 5;
        stop_given = given(f_stop) && (family == Family::Elliptic || given(db_stop));
        k = same(type, "lp") ? f_pass / f_stop : f_stop / f_pass;
    } else {
        if (check_bp_bs_input(type, order_given, &f_low, &f_high, f_center, bw_pass, db_pass, ripple, bw_stop,
                              db_stop_raw, name))
            return 5;
        stop_given = given(bw_stop) && (family == Family::Elliptic || given(db_stop));
        if (stop_given)
            k = kfact_for_bp_bs(type, f_low, f_high, bw_stop);
    }
    if (order_given < 1 && stop_given) {
        switch (family) {
        case Family::Butterworth:
            computed = butterworth_order(db_pass, db_stop, k);
            break;
        case Family::Chebyshev:
            computed = chebyshev_order(ripple, db_stop, k);
            break;
        case Family::Elliptic:
            computed = elliptic_order(ripple, db_stop, k);
            break;
        }
        PrintError(1, "Required filter order is calculated to be %d for component\n                 %s\n", computed,
                   name);
    }
    const int order = settle_order(order_given, computed, name);
    if (!order)
        return 5;
    const double q = real_of(v[kQ]), z1 = real_of(v[kZ1]), z2 = real_of(v[kZ2]);
    const double insertion_loss = std::fabs(real_of(v[kInsertionLoss]));
    if (check_misc_input(q, z1, z2, name))
        return 5;
    const double max_rej = std::fabs(real_of(v[kMaxRej]));
    const int stop_open = stop_type_of(v[kStopType], name);
    if (stop_open < 0)
        return 5;

    auto *d = new FilterData;
    d->stop_open = stop_open;
    d->floor = given(max_rej) ? std::pow(10.0, -max_rej / 20.0) : 0.0;
    d->poles.resize(static_cast<size_t>(order));
    const double e = std::sqrt(std::fabs(std::pow(10.0, ripple / 10.0) - 1.0));
    double edge = 0.0;
    switch (family) {
    case Family::Butterworth:
        edge = std::pow(std::pow(10.0, db_pass / 10.0) - 1.0, 1.0 / (2.0 * order));
        break;
    case Family::Chebyshev: {
        const double B = std::sqrt(std::fabs(std::pow(10.0, db_pass / 10.0) - 1.0));
        edge = cmplx_cosh(cmplx_acosh(B / e) / static_cast<double>(order)).real();
        break;
    }
    case Family::Elliptic: {
        d->zeros.resize(static_cast<size_t>(order % 2 ? order - 1 : order));
        const double E = low_high ? f_pass : (f_high - f_low) / 2.0;
        double stop_edge = 0.0, gain = 0.0;
        if (!elliptic_poles(order, E, ripple, db_stop, d->poles.data(), d->zeros.data(), &stop_edge, &gain)) {
            delete d;
            PrintError(2, "Error occured in determining the pole locations for elliptic filter\n             %s\n",
                       name);
            return 5;
        }
        edge = std::sqrt(E / stop_edge);
        break;
    }
    }
    d->edge = edge;
    normalization_params(type, edge, f_pass, f_low, f_high, &d->norm);

    if (family == Family::Butterworth)
        butterworth_poles(order, 0.0, d->poles.data());
    else if (family == Family::Chebyshev) {
        double node = 0.0;
        chebyshev_poles(order, 0.0, d->poles.data(), e, &node);
    }
    double loss_ratio = 1.0;
    if (given(q)) {
        // The band's centre and width come from its edges when the centre
        // specification is not given.
        const double centre = given(f_center) ? f_center : std::sqrt(f_low * f_high);
        const double width = given(bw_pass) ? bw_pass : f_high - f_low;
        double proto_q = low_high ? q : q * width / centre;
        if (band && family == Family::Butterworth)
            proto_q /= edge;
        loss_ratio = unloaded_q_loss(d->poles, d->zeros, proto_q);
    }
    d->loss = loss_ratio / std::pow(10.0, insertion_loss / 20.0);
    double record_z1 = z1;
    if (family != Family::Butterworth && order % 2 == 0) {
        // A doubly terminated equal-ripple filter of even order needs
        // unequal terminations.
        const double b = std::log(1.0 / std::tanh(ripple / (40.0 * kLog10e)));
        const double t = std::pow(std::tanh(b / 4.0), 2);
        record_z1 = stop_open ? t * z2 : z2 / t;
        PrintError(1, "Z1 of %s filter %s is constrained to %f ohms. \n             (even order restriction)\n\n",
                   family == Family::Chebyshev ? "Chebyshev" : "Elliptic", name, record_z1);
    }
    d->z1 = record_z1;
    d->z2 = z2;
    dispose_filter_record(saved);
    *saved = d;
    if (!make_polynomial(d, response_type(type), name))
        return 5;
    return 0;
}

int no_query(int, int, UserParamValue *, void *, void **, void *result)
{
    static_cast<UserQueryResult *>(result)->type = 0;
    return 0;
}

int dispose(void **saved)
{
    dispose_filter_record(saved);
    return 0;
}

} // namespace

} // namespace sml

int u_butterworth_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                       void **saved)
{
    return sml::evaluate_filter(sml::design_of<sml::design, sml::Family::Butterworth>, name, mode, w, out, n, values,
                                saved);
}
int u_chebyshev_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                     void **saved)
{
    return sml::evaluate_filter(sml::design_of<sml::design, sml::Family::Chebyshev>, name, mode, w, out, n, values,
                                saved);
}
int u_elliptic_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                    void **saved)
{
    return sml::evaluate_filter(sml::design_of<sml::design, sml::Family::Elliptic>, name, mode, w, out, n, values,
                                saved);
}
int u_classic_filter_query(int id, int n, UserParamValue *values, void *data, void **saved, void *result)
{
    return sml::no_query(id, n, values, data, saved, result);
}
int u_classic_filter_dispose(void **saved) { return sml::dispose(saved); }
