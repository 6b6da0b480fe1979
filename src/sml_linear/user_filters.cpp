// The pole-zero and polynomial filter models: the user gives the low-pass
// prototype as its poles and zeros or as its numerator and denominator
// coefficients (constant term first), with a gain that is lowered when the
// two-port would otherwise be active; the prototype maps onto the response
// type as the classic filters do.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "sml_linear/filter_design.h"
#include "sml_linear/filter_model.h"
#include "sml_linear/sml_linear.h"

namespace sml {

namespace {

// The most poles or coefficients a prototype may have: beyond it the root
// searches of the design lose their accuracy.
constexpr int kMaxPrototypeDegree = 64;

// Serves as a template argument of design_of, so a single design_user covers both models and
// branches where their inputs differ.
enum class UserFamily { PoleZero, Polynomial };

const char *family_word(UserFamily family) { return family == UserFamily::PoleZero ? "pole-zero" : "polynomial"; }

// The array is interleaved, real part then imaginary part, and count is in complex elements rather
// than doubles: {-1, 2, -1, -2} with a count of 2 gives -1 + 2j and -1 - 2j.
std::vector<Complex> complex_elements(const UserParamValue &v, int *count)
{
    const double *data = array_of(v, USER_COMPLEX_ARRAY, count);
    std::vector<Complex> out;
    for (int k = 0; k < *count; ++k)
        out.emplace_back(data[2 * k], data[2 * k + 1]);
    return out;
}

// Real coefficients are widened to complex ones so that the same polynomial routines serve both
// families.
std::vector<Complex> real_elements(const UserParamValue &v, int *count)
{
    const double *data = array_of(v, USER_REAL_ARRAY, count);
    std::vector<Complex> out;
    for (int k = 0; k < *count; ++k)
        out.emplace_back(data[k], 0.0);
    return out;
}

// Checks the parameters, builds the prototype polynomials, limits the gain and stores the result
// in a new FilterData. Returns 0 on success and 5 on refusal. Refusals up to the stop type leave
// *saved as it was; later ones leave the new, partly filled record there.
int design_user(UserFamily family, const char *name, UserParamValue *v, void **saved)
{
    const char *type = response_type(text_of(v[kFilterType]));
    double f_pass = real_of(v[kFreqPass]);
    double f_low = real_of(v[kFreqLow]), f_high = real_of(v[kFreqHigh]);
    // This test has to come first, because the characters of type are indexed just below.
    if (!type) {
        PrintError(2, "Filter type must be 'lp', 'hp', 'bp', or 'bs' for component\n             %s\n", name);
        return 5;
    }
    // 'lp' and 'hp' need the cut-off alone. The band types go to check_bp_bs_input, which gets the
    // band edges by address, so the values used later are those it leaves behind.
    if (type[1] == 'p' && (type[0] == 'l' || type[0] == 'h')) {
        // A cut-off of zero is refused as a negative one is: it would put
        // every pole at zero frequency.
        if (!(f_pass > 0.0)) {
            PrintError(2, "Filter F_cutoff must be greater than zero for component\n                 %s\n", name);
            return 5;
        }
    } else if (check_bp_bs_input(type, 0, &f_low, &f_high, real_of(v[kFreqCenter]), real_of(v[kBwPass]), 1.0, 1.0,
                                 kNotGivenValue, kNotGivenValue, name)) {
        return 5;
    }
    const double gain_given = real_of(v[kGainFactor]);
    if (gain_given == 0.0) {
        PrintError(2, "Filter gain_factor must not be equal to zero for component\n             %s\n", name);
        return 5;
    }
    const double z1 = real_of(v[kZ1]), z2 = real_of(v[kZ2]);
    // Written as a negated comparison so that a NaN is refused too; z1 <= 0.0 would let it
    // through.
    if (!(z1 > 0.0)) {
        PrintError(2, "Filter Z1 must be greater than zero for component\n             %s\n", name);
        return 5;
    }
    if (!(z2 > 0.0)) {
        PrintError(2, "Filter Z2 must be greater than zero for component\n             %s\n", name);
        return 5;
    }
    std::vector<Complex> poles, zeros, numerator, denominator;
    int p = 0, z = 0;
    if (family == UserFamily::PoleZero) {
        poles = complex_elements(v[kPoles], &p);
        zeros = complex_elements(v[kZeros], &z);
        // Equal counts are accepted here: two poles with two zeros pass.
        if (p < z) {
            PrintError(2, "The number of poles must be greater then the number of zeros\n             %s\n", name);
            return 5;
        }
    } else {
        numerator = real_elements(v[kNumerator], &z);
        denominator = real_elements(v[kDenominator], &p);
        // Without coefficients there is no polynomial to build on.
        if (z < 1 || p < 1) {
            PrintError(2, "Numerator and Denominator coefficients must be given for component\n             %s\n",
                       name);
            return 5;
        }
        // Counts of coefficients become degrees, so p and z mean the same in both families from
        // here on. Denominator {6, 5, 1} has three coefficients and p = 2.
        --z;
        --p;
        if (p < z) {
            PrintError(2, "Denominator coeficients must be more than numerator coeficients \n             %s\n",
                       name);
            return 5;
        }
    }
    // Limiting p limits z as well, since p < z has been refused in both branches.
    if (p > kMaxPrototypeDegree) {
        PrintError(2, "Filter order is limited to %d poles for component\n             %s\n", kMaxPrototypeDegree,
                   name);
        return 5;
    }
    const int stop_open = stop_type_of(v[kStopType], name);
    if (stop_open < 0)
        return 5;

    // Allocated before the old record is dropped, so a failed allocation leaves *saved untouched.
    // The new pointer is stored after the disposal; the other way round, the new record would be
    // the one disposed of.
    auto *d = new FilterData;
    dispose_filter_record(saved);
    *saved = d;
    d->stop_open = stop_open;
    if (family == UserFamily::PoleZero) {
        // An unstable prototype gives a response without meaning: refused.
        if (std::any_of(poles.begin(), poles.end(), [](const Complex &r) { return r.real() > 0.0; })) {
            PrintError(2, "Unstable filter: found poles on the right half plane for \n                 %s\n", name);
            return 5;
        }
        // The roots become polynomials with leading coefficient 1. A filter without zeros gets the
        // constant {1} as its numerator.
        d->denominator = rootmult(p, 1.0, poles.data());
        d->transmission = rootmult(z, 1.0, zeros.data());
        d->poles = poles;
        d->zeros = zeros;
    } else {
        d->transmission = numerator;
        d->denominator = denominator;
        // poly_is_stable takes the number of coefficients, hence p + 1. Its roots are computed, so
        // it tolerates real parts up to 1e-5, while the poles given directly are compared with
        // zero exactly.
        if (!poly_is_stable(p + 1, d->denominator.data())) {
            PrintError(2, "Unstable filter: found poles on the right half plane for \n             %s\n", name);
            return 5;
        }
    }
    // The adjustment works on a copy, so the user's value remains for the comparison below.
    double g = gain_given;
    if (!adjust_gain_factor(&g, d->transmission, d->denominator)) {
        PrintError(2, "Error in adjust_gain_factor() for S11 for component\n            %s\n", name);
        return 5;
    }
    // The difference is absolute: a gain lowered from 1 to 0.9995 goes unreported, while 1 to 0.98
    // is reported. The design continues with g in either case.
    if (std::fabs(g - gain_given) > 0.001)
        PrintError(1, "Gain factor of %s filter %s is adjusted to %f \n (passivity restriction)\n\n",
                   family_word(family), name, g);
    // The reflection polynomial is derived from the adjusted gain g, so this step has to follow
    // the gain limit. Its own scale starts at 1 and is limited against the same denominator.
    double reflection_scale = 1.0;
    if (s11_numerator_poly(g, d->transmission, d->denominator, stop_open != 0, &d->reflection)) {
        if (!adjust_gain_factor(&reflection_scale, d->reflection, d->denominator)) {
            PrintError(2,
                       family == UserFamily::PoleZero
                           ? "Error in adjust_gain_factor() for S11 for component\n                 %s\n"
                           : "Error in adjust_gain_factor() for S11 for component\n                %s\n",
                       name);
            return 5;
        }
    } else {
        PrintError(1, "S11 and S22 for %s filter %s are set to be 0 \n\n", family_word(family), name);
        // Without a reflection polynomial the design goes on with a single zero coefficient, which
        // makes the reflection zero while keeping the polynomial non-empty.
        d->reflection.assign(1, 0.0);
    }
    d->transmission_scale = g;
    d->reflection_scale = reflection_scale;
    d->z1 = z1;
    d->z2 = z2;
    d->type = type;
    // The prototype's own cut-off is passed as 1.0; the frequencies given by the user enter
    // through the mapping stored in norm.
    normalization_params(type, 1.0, f_pass, f_low, f_high, &d->norm);
    return 0;
}

} // namespace

} // namespace sml

int u_pole_zero_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                     void **saved)
{
    // The family is fixed at compile time, so the shared evaluation gets an ordinary design
    // function and needs no knowledge of the two input forms.
    return sml::evaluate_filter(sml::design_of<sml::design_user, sml::UserFamily::PoleZero>, name, mode, w, out, n,
                                values, saved);
}
int u_polynomial_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                      void **saved)
{
    return sml::evaluate_filter(sml::design_of<sml::design_user, sml::UserFamily::Polynomial>, name, mode, w, out, n,
                                values, saved);
}
