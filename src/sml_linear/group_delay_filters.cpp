// The Bessel and Gaussian filter models: all-pole designs whose order can be
// chosen from the group-delay flatness wanted at the passband edge. Each
// builds its transfer polynomials itself (no passivity adjustment: an
// all-pole response normalised to 1 at zero frequency never exceeds it).
#include <cmath>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "sml_linear/filter_design.h"
#include "sml_linear/filter_model.h"
#include "sml_linear/sml_linear.h"

namespace sml {

namespace {

enum class GroupDelayFamily { Bessel, Gaussian };

int order_from_group_delay(GroupDelayFamily family, double f, double db_pass, double gd)
{
    return family == GroupDelayFamily::Bessel ? compute_bessel_order(0, f, db_pass, gd, 1.0)
                                              : compute_gauss_order(0, f, db_pass, gd, 1.0);
}

int design_group_delay(GroupDelayFamily family, const char *name, UserParamValue *v, void **saved)
{
    const char *given_type = text_of(v[kFilterType]);
    const char *type = response_type(given_type);
    // Without a known type the frequency would stay untransformed: a wrong
    // response without a message.
    if (!type) {
        PrintError(2, "Filter type must be 'lp', 'hp', 'bp', or 'bs' for component\n             %s\n", name);
        return 5;
    }
    const int order_given = integer_of(v[kOrder]);
    const bool low_high = type[1] == 'p' && (type[0] == 'l' || type[0] == 'h');
    const double f_pass = real_of(v[kFreqPass]);
    double f_low = real_of(v[kFreqLow]), f_high = real_of(v[kFreqHigh]);
    const double f_center = real_of(v[kFreqCenter]), bw_pass = real_of(v[kBwPass]);
    const double db_pass = std::fabs(real_of(v[kDbPass]));
    const double gd = std::fabs(real_of(v[kGdPass]));
    int computed = 0;
    if (low_high) {
        if (check_lp_hp_input(type, order_given, f_pass, db_pass, kNotGivenValue, kNotGivenValue, 1.0, name))
            return 5;
    } else if (check_bp_bs_input(type, order_given, &f_low, &f_high, f_center, bw_pass, db_pass, 1.0,
                                 kNotGivenValue, kNotGivenValue, name)) {
        return 5;
    }
    if (order_given < 1 && given(gd)) {
        if (check_gd_input(type, gd, 1.0, name))
            return 5;
        double edge_frequency = f_pass;
        if (!low_high) {
            // The band's geometric centre, mapped through the band transform
            // (which puts it back on itself up to rounding).
            const double r = std::sqrt(f_low * f_high), w = (f_high - f_low) / r;
            const double h = f_high / r - r / f_high;
            edge_frequency = (type[1] == 'p' ? h / w : w / h) * r;
        }
        computed = order_from_group_delay(family, edge_frequency, db_pass, gd);
        PrintError(1, "Required filter order is calculated to be %d for component\n                 %s\n", computed,
                   name);
    }
    const int order = settle_order(order_given, computed, name);
    if (!order)
        return 5;
    // A negative Q counts as its magnitude here.
    const double q = std::fabs(real_of(v[kQ]));
    const double insertion_loss = std::fabs(real_of(v[kInsertionLoss]));
    const double z1 = real_of(v[kZ1]), z2 = real_of(v[kZ2]);
    if (check_misc_input(q, z1, z2, name))
        return 5;
    const double max_rej = std::fabs(real_of(v[kMaxRej]));
    const int stop_open = stop_type_of(v[kStopType], name);
    if (stop_open < 0)
        return 5;

    auto *d = new FilterData;
    dispose_filter_record(saved);
    *saved = d;
    d->stop_open = stop_open;
    d->floor = given(max_rej) ? std::pow(10.0, -max_rej / 20.0) : 0.0;
    d->poles.resize(static_cast<size_t>(order));
    double ratio;
    if (family == GroupDelayFamily::Bessel) {
        std::vector<Complex> squared;
        ratio = jtool_btpz(d->poles.data(), order, &squared) ? jtool_wc_ratio_bessel(db_pass, order, squared) : 0.0;
    } else {
        ratio = jtool_filterpz(d->poles.data(), nullptr, 3, order, 0.0) ? jtool_wc_ratio_gaussian(db_pass, order)
                                                                        : 0.0;
    }
    // A failed root search leaves no design: the evaluation fails and the
    // next one designs again.
    if (!(ratio > 0.0)) {
        PrintError(2, "Error occured in determining the pole locations for %s filter\n             %s\n",
                   family == GroupDelayFamily::Bessel ? "Bessel" : "Gaussian", name);
        return 5;
    }
    d->edge = 1.0 / ratio;
    double loss_ratio = 1.0;
    if (given(q)) {
        // The band's centre and width come from its edges when the centre
        // specification is not given.
        const double centre = given(f_center) ? f_center : std::sqrt(f_low * f_high);
        const double width = given(bw_pass) ? bw_pass : f_high - f_low;
        loss_ratio = unloaded_q_loss(d->poles, d->zeros, low_high ? q : q * width / centre);
    }
    normalization_params(type, d->edge, f_pass, f_low, f_high, &d->norm);
    d->loss = loss_ratio / std::pow(10.0, insertion_loss / 20.0);
    d->denominator = rootmult(order, 1.0, d->poles.data());
    for (Complex &c : d->denominator)
        c = c.real();
    // S21 is 1 at zero frequency before scaling.
    d->transmission.assign(1, d->denominator[0]);
    if (!s11_numerator_poly(1.0, d->transmission, d->denominator, stop_open != 0, &d->reflection)) {
        PrintError(1, "S11 and S22 for polynomial filter %s are set to be 0 \n\n", name);
        d->reflection.assign(1, 0.0);
    }
    d->transmission_scale = d->loss / (1.0 + d->floor);
    d->reflection_scale = 1.0;
    d->z1 = z1;
    d->z2 = z2;
    d->type = type;
    return 0;
}

} // namespace

} // namespace sml

int u_bessel_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                  void **saved)
{
    using sml::GroupDelayFamily;
    return sml::evaluate_filter(sml::design_of<sml::design_group_delay, GroupDelayFamily::Bessel>, name, mode, w, out,
                                n, values, saved);
}
int u_gaussian_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                    void **saved)
{
    using sml::GroupDelayFamily;
    return sml::evaluate_filter(sml::design_of<sml::design_group_delay, GroupDelayFamily::Gaussian>, name, mode, w, out,
                                n, values, saved);
}
