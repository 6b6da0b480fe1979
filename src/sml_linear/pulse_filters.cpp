// The closed-form two-ports of the filter library for digital radio links:
// the raised-cosine pulse-shaping filter (a linear-phase magnitude shape with
// a pure delay), the Gaussian pre-modulation low-pass and the two- or
// three-path channel with its notch. None has a rational form: the
// framework uses their response over frequency in every analysis.
#include <cmath>
#include <new>

#include "ardent_objects/userdefs.h"
#include "sml_linear/filter_design.h"
#include "sml_linear/filter_model.h"
#include "sml_linear/sml_linear.h"

namespace sml {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Floor for the analysis frequency in raisedcos_response, which keeps f away from zero where the
// high-pass case divides by it.
constexpr double kLowestW = 0.006283185307179587; // 2 pi x 1 mHz

// Indexes into the parameter values, in the same order as the rows of u_raisedcos_params.
// Inserting or moving a row means changing both, and the impedance indexes 11 and 12 in the
// u_raisedcos record as well.
enum RaisedCosRow {
    kBeta,
    kFreqCorner,
    kRcFreqLow,
    kRcFreqHigh,
    kRcFreqCenter,
    kRcBwPass,
    kSymbolRate,
    kInputDutyCycle,
    kSincE,
    kExponent,
    kDelaySymbols,
    kRcZ1,
    kRcZ2,
    kRcMaxRej,
    kRcFilterType,
};

// Result of design_raisedcos, kept behind the saved pointer between evaluations. Low-pass and
// high-pass use corner and leave the edges at 0; band-pass and band-stop use lower and upper. duty
// is a fraction and delay is in seconds, both already converted from the user's units.
struct RaisedCosData {
    double rolloff = 0.0, exponent = 1.0, duty = 1.0, delay = 0.0;
    double corner = 0.0, lower = 0.0, upper = 0.0;
    int sinc_exponent = 0, rejection_given = 0;
    double rejection = 0.0;
    // Borrowed pointer: the record neither copies nor frees the text, so the text has to outlive
    // the record.
    const char *type = "lp";
};

// Returns the non-zero status that the evaluators hand back, so a check can report and leave in
// one statement. The format must take exactly one string, the component name. Constraint
// mismatches that do not stop the design call PrintError with level 1 instead.
int fail(const char *format, const char *name)
{
    PrintError(2, format, name);
    return 5;
}

} // namespace

// Completes a band from either both edges or the centre plus the symbol rate. It works on local
// copies and writes them back only after the last check, so a failed call leaves the caller's
// values as they were. The bandwidth is only read.
int check_raisedcos_bpbs_input(double *f_low, double *f_high, double *f_center, double *bw_pass, double *symbol_rate,
                               const char *name)
{
    double fl = *f_low, fh = *f_high, fc = *f_center, sr = *symbol_rate;
    // The bandwidth only stands in for a missing symbol rate: 20 Hz gives 40. When the edges are
    // given too, this derived rate is then compared with theirs below.
    if (given(*bw_pass) && !given(sr))
        sr = 2.0 * *bw_pass;
    // One edge alone does not count. In that case the centre and symbol rate must be present, and
    // both edges are computed from them.
    const bool edges = given(fl) && given(fh);
    if (!edges && !(given(fc) && given(sr)))
        return fail("Frequency band is not specified for component\n         %s\n", name);
    if (edges) {
        // A given centre more than 0.5 Hz off the middle of the edges draws a message but is kept.
        // The response is unaffected, since it takes its centre from the stored edges.
        if (!given(fc))
            fc = (fl + fh) / 2.0;
        else if (std::fabs(fl + fh - 2.0 * fc) > 1.0)
            PrintError(1, "Center frequency of raised cosine filter %s is constrained \n             to %f Hz\n Fc = "
                          "0.5*(Fl+Fh)\n\n",
                       name, (fl + fh) / 2.0);
        // Edges 90 and 110 Hz give a rate of 40. A differing given rate is kept after the message,
        // and it then sets the length of a symbol in the filter delay.
        if (!given(sr))
            sr = 2.0 * (fh - fl);
        else if (std::fabs(sr - 2.0 * (fh - fl)) > 1.0)
            PrintError(1, "Symbol rate of raised cosine bandpass filter %s is constrained \n             to %f bits/s. "
                          "(Nyquist constraint)\n\n",
                       name, 2.0 * (fh - fl));
    } else {
        // Inverse of the rule used for given edges: centre 100 and rate 40 give 90 and 110, a
        // width of half the symbol rate.
        fh = fc + sr / 4.0;
        fl = fc - sr / 4.0;
    }
    // Also catches derived edges, for example centre 5 with rate 40, which puts the lower edge at
    // -5.
    if (fl < 0.0)
        return fail("FL must be greater than zero for component\n         %s\n", name);
    // Equal edges are refused because half their distance is a divisor in raisedcos_response. The
    // negated form rejects NaN too.
    if (edges && !(fh > fl))
        return fail("FH must be greater than FL for component\n         %s\n", name);
    if (fc < 0.0)
        return fail("Fcarrier must be greater than zero for component\n         %s\n", name);
    if (sr < 0.0)
        return fail("Symbol_rate must be greater than zero for component\n         %s\n", name);
    *f_low = fl;
    *f_high = fh;
    *f_center = fc;
    *symbol_rate = sr;
    return 0;
}

namespace {

// Checks the parameters and condenses them into a RaisedCosData. An existing record is replaced
// only after every check has passed; a failure returns 5 and leaves it in place.
int design_raisedcos(const char *name, const UserParamValue *v, void **saved)
{
    const double beta = real_of(v[kBeta]), exponent = real_of(v[kExponent]);
    const double delay_symbols = real_of(v[kDelaySymbols]);
    // The checks say the rule they apply.
    if (beta < 0.0 || beta > 1.0)
        return fail("Filter rolloff must be between 0 and 1 for component\n             %s\n", name);
    if (exponent < 0.0 || exponent > 1.0)
        return fail("Filter exponent must be between 0 and 1 for component\n             %s\n", name);
    if (delay_symbols < 0.0)
        return fail("Filter delay must be greater than 0 for component\n             %s\n", name);
    const char *type = response_type(text_of(v[kRcFilterType]));
    // Without a known type there is no corner, band or symbol rate.
    if (!type)
        return fail("Filter type must be 'lp', 'hp', 'bp', or 'bs' for component\n             %s\n", name);
    RaisedCosData d;
    double symbol_rate = real_of(v[kSymbolRate]);
    // Covers both 'bp' and 'bs', which need band edges; the other two types need a single corner.
    if (type[0] == 'b') {
        double fl = real_of(v[kRcFreqLow]), fh = real_of(v[kRcFreqHigh]), fc = real_of(v[kRcFreqCenter]);
        double bw = real_of(v[kRcBwPass]);
        // The arguments are local copies, so the completed values go into the record and not back
        // into the user's parameters. symbol_rate may be filled in here and is needed for the
        // delay below.
        if (check_raisedcos_bpbs_input(&fl, &fh, &fc, &bw, &symbol_rate, name))
            return 5;
        d.lower = fl;
        d.upper = fh;
    } else {
        double corner = real_of(v[kFreqCorner]);
        if (!given(corner) && !given(symbol_rate))
            return fail("Corner frequency or symbol rate is not specified for component\n                %s\n", name);
        // Either value yields the other: a symbol rate of 1000 gives a corner of 500. If both are
        // given and disagree by more than 1, both are kept after the message, the corner shaping
        // the magnitude and the rate scaling the delay.
        if (!given(corner))
            corner = symbol_rate / 2.0;
        else if (!given(symbol_rate))
            symbol_rate = 2.0 * corner;
        else if (std::fabs(symbol_rate - 2.0 * corner) > 1.0)
            PrintError(1, "Symbol rate of raised cosine filter %s is constrained \n                     to %f bits/s "
                          "(Nyquist constraint) \n\n",
                       name, 2.0 * corner);
        if (!(corner > 0.0))
            return fail("Corner frequency must not be less than zero for component\n                 %s\n", name);
        if (!(symbol_rate > 0.0))
            return fail("Symbolrate must be greater than zero for component\n                 %s\n", name);
        d.corner = corner;
    }
    const double z1 = real_of(v[kRcZ1]), z2 = real_of(v[kRcZ2]);
    if (!(z1 > 0.0))
        return fail("Filter Z1 must be greater than zero for component\n             %s\n", name);
    if (!(z2 > 0.0))
        return fail("Filter Z2 must be greater than zero for component\n             %s\n", name);
    const double duty_given = real_of(v[kInputDutyCycle]);
    // The duty cycle is entered in percent, so 50 becomes 0.5; left out, it counts as a full 1.0.
    // The range check therefore works on the fraction.
    d.duty = given(duty_given) ? duty_given * 0.01 : 1.0;
    if (d.duty < 0.0 || d.duty > 1.0)
        return fail("InputDutyCycle must be between 0 and 100 for component\n             %s\n", name);
    d.sinc_exponent = integer_of(v[kSincE]);
    // The sign is dropped, so -40 and 40 dB mean the same limit.
    const double rejection = std::fabs(real_of(v[kRcMaxRej]));
    d.rejection_given = given(rejection);
    d.rejection = rejection;
    d.rolloff = beta;
    d.exponent = exponent;
    // Turns symbols into seconds: 5 symbols at a rate of 1000 give 0.005 s.
    d.delay = delay_symbols / symbol_rate;
    d.type = type;
    // Allocating before deleting matters: if new throws, the saved pointer still refers to the
    // intact old record. On the first call the delete acts on null, which does nothing.
    auto *record = new RaisedCosData(d);
    delete static_cast<RaisedCosData *>(*saved);
    *saved = record;
    return 0;
}

// Maps the frequency to a normalised x that is 1 at the corner or band edge, so one low-pass shape
// serves all four types, then adds the delay as linear phase.
int raisedcos_response(const RaisedCosData &d, double w, const UserParamValue *v, int n, double *out)
{
    if (std::fabs(w) < kLowestW)
        w = kLowestW;
    const double f = w / (2.0 * kPi);
    double x;
    const double fm = (d.lower + d.upper) / 2.0, h = (d.upper - d.lower) / 2.0;
    // With a corner of 500 Hz, 250 Hz gives x = 0.5 for a low-pass and x = 2 for a high-pass.
    if (same(d.type, "lp"))
        x = f / d.corner;
    else if (same(d.type, "hp"))
        x = d.corner / f;
    else if (same(d.type, "bp"))
        x = std::fabs(f - fm) / h;
    else {
        // Band-stop is the reciprocal of band-pass: for edges 90 and 110, 105 Hz gives e = 0.5 and
        // x = 2. At the exact centre the reciprocal would be infinite, so a large finite x
        // replaces it.
        const double e = std::fabs(f - fm) / h;
        x = e == 0.0 ? 1000000.0 : 1.0 / e;
    }
    const double A = jmath_raised_cosine(d.sinc_exponent, x, d.rolloff, d.exponent, d.duty);
    const double p = 2.0 * kPi * f * d.delay;
    // This array holds S21 before S12, unlike the row order passed to write_two_port. The two are
    // equal, and both ports start out matched.
    Complex s[4] = {0.0, Complex(A * std::cos(p), -A * std::sin(p)), 0.0, 0.0};
    s[2] = s[1];
    if (d.rejection_given)
        jtool_lower_limit(s, d.rejection, 1.0);
    // Row order: S11, S12, S21, S22.
    const Complex rows[4] = {s[0], s[2], s[1], s[3]};
    write_two_port(rows, real_of(v[kRcZ1]), real_of(v[kRcZ2]), n, out);
    return 0;
}

// Row order of u_gmsk_lowpass_params; the two must change together.
enum GmskRow { kAlpha, kGmskTau, kGmskZ1, kGmskZ2, kGmskDelay };

// Alpha and Tau must be strictly positive because the response divides by alpha and scales by tau.
// A delay of 0 is accepted and selects the default delay in u_gmsk_lowpass_eval.
int check_gmsk(const char *name, const UserParamValue *v)
{
    if (!(real_of(v[kAlpha]) > 0.0))
        return fail("Filter alpha must be greater than zero for component\n        %s\n", name);
    if (!(real_of(v[kGmskTau]) > 0.0))
        return fail("Filter Tau must be greater than zero for component\n        %s\n", name);
    if (!(real_of(v[kGmskZ1]) > 0.0))
        return fail("Filter Z1 must be greater than zero for component\n        %s\n", name);
    if (!(real_of(v[kGmskZ2]) > 0.0))
        return fail("Filter Z2 must be greater than zero for component\n        %s\n", name);
    if (real_of(v[kGmskDelay]) < 0.0)
        return fail("Filter delay must be greater than zero for component\n        %s\n", name);
    return 0;
}

// Row order of u_multipath_params, whose record also names the impedance rows as 5 and 6.
enum MultipathRow { kModel, kFreq0, kNotchDepth, kLossTerm, kMpTau, kMpZ1, kMpZ2 };

// notch_w is in rad/s, gain is a linear amplitude, and echo is the signed amplitude of the delayed
// path relative to the main one.
struct MultipathData {
    double notch_w = 0.0, gain = 1.0, echo = 0.0;
};

int design_multipath(const char *name, const UserParamValue *v, void **saved)
{
    const int model = integer_of(v[kModel]);
    if (model > 3)
        return fail("Multipath model must be smaller than three for component\n        %s\n", name);
    if (model < 2)
        return fail("Multipath model must be greater than two for component\n        %s\n", name);
    const double w0 = 2.0 * kPi * real_of(v[kFreq0]);
    const double depth = real_of(v[kNotchDepth]), loss = real_of(v[kLossTerm]);
    if (w0 < 0.0)
        return fail("Multipath freq0 must be greater than zero for component\n        %s\n", name);
    if (depth < 0.0)
        return fail("Multipath notch_depth must be greater than zero for component\n        %s\n", name);
    if (loss < 0.0)
        return fail("Multipath lossfactor must be greater than zero for component\n        %s\n", name);
    if (!(real_of(v[kMpZ1]) > 0.0))
        return fail("Multipath Z1 must be greater than zero for component\n        %s\n", name);
    if (!(real_of(v[kMpZ2]) > 0.0))
        return fail("Multipath Z2 must be greater than zero for component\n        %s\n", name);
    auto *d = new MultipathData;
    d->notch_w = w0;
    // Decibels to amplitude: a loss of 20 dB gives 0.1.
    d->gain = std::pow(10.0, -loss / 20.0);
    const double notch = std::pow(10.0, -depth / 20.0);
    // The sign suits the formula each model uses in u_multipath_eval. A depth of 20 dB gives notch
    // = 0.1, so echo is -0.9 for two paths and 0.9 for three; either way the minimum is gain *
    // 0.1. Depth 0 gives no echo and a flat response.
    d->echo = model == 2 ? notch - 1.0 : 1.0 - notch;
    delete static_cast<MultipathData *>(*saved);
    *saved = d;
    return 0;
}

// S11 = S22 of magnitude sqrt|1 - |S21|^2| a quarter turn behind S21, which
// completes a two-port with |S21| <= 1 to a lossless one.
void write_completed(Complex s21, double z1, double z2, int n, double *out)
{
    // A zero S21 has no phase, so the angle is fixed at 0 rather than left to the signs of the
    // zeros.
    const double angle = std::abs(s21) > 0.0 ? std::arg(s21) : 0.0;
    // std::norm is the squared magnitude, so |S21| = 0.6 gives |S11| = 0.8. The absolute value
    // keeps the root real when |S21| exceeds 1.
    const Complex s11 = std::polar(std::sqrt(std::fabs(1.0 - std::norm(s21))), angle - kPi / 2.0);
    const Complex s[4] = {s11, s21, s21, s11};
    write_two_port(s, z1, z2, n, out);
}

} // namespace

} // namespace sml

int u_raisedcos_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                     void **saved)
{
    try {
        // The design runs on a change or when no record exists yet; other calls reuse the record
        // for each new frequency.
        if ((mode & USER_MODE_CHANGED) || !*saved) {
            const int status = sml::design_raisedcos(name, values, saved);
            if (status)
                return status;
        }
    } catch (const std::bad_alloc &) {
        PrintError(3, "Unable to allocate memory for component\n             %s\n", name);
        return 5;
    }
    return sml::raisedcos_response(*static_cast<sml::RaisedCosData *>(*saved), w, values, n, out);
}

int u_raisedcos_dispose(void **saved)
{
    // Resetting the pointer makes a repeated dispose harmless and forces a new design at the next
    // evaluation.
    delete static_cast<sml::RaisedCosData *>(*saved);
    *saved = nullptr;
    return 0;
}

// Keeps no record: the few terms are computed afresh at each frequency, and the parameters are
// checked only when the mode reports a change.
int u_gmsk_lowpass_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                        void **)
{
    using namespace sml;
    if ((mode & USER_MODE_CHANGED) && check_gmsk(name, values))
        return 5;
    if (w == 0.0)
        w = 1.0;
    const double alpha = real_of(values[kAlpha]), tau = real_of(values[kGmskTau]);
    // This is the frequency in Hz divided by alpha / tau. With alpha 0.3 and tau 1 us, 150 kHz
    // gives m = 0.5 and A = exp(-0.125), about 0.88.
    const double m = w * tau / (2.0 * kPi * alpha);
    const double A = std::exp(-m * m / 2.0);
    const double given_delay = real_of(values[kGmskDelay]);
    // With alpha 0.3 the default delay is about 9.5 tau.
    const double D = given_delay != 0.0 ? given_delay : tau / (0.35 * alpha);
    // Unilateral: an almost open input, a matched output.
    const Complex s[4] = {0.999999906, 0.0, Complex(A * std::cos(w * D), -A * std::sin(w * D)), 0.0};
    write_two_port(s, real_of(values[kGmskZ1]), real_of(values[kGmskZ2]), n, out);
    return 0;
}

int u_multipath_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                     void **saved)
{
    using namespace sml;
    try {
        if ((mode & USER_MODE_CHANGED) || !*saved) {
            const int status = design_multipath(name, values, saved);
            if (status)
                return status;
        }
    } catch (const std::bad_alloc &) {
        PrintError(3, "Unable to allocate memory for component\n        %s\n", name);
        return 5;
    }
    const auto &d = *static_cast<const MultipathData *>(*saved);
    const double tau = real_of(values[kMpTau]);
    Complex s21;
    // The model is read from the parameters while echo comes from the record, so the two agree
    // only if a changed model arrives with USER_MODE_CHANGED set.
    if (integer_of(values[kModel]) == 2) {
        // As echo is not positive, the minima lie where w * tau is a multiple of 2 pi; notch_w
        // plays no part here.
        s21 = d.gain * (1.0 + d.echo * std::polar(1.0, -w * tau));
    } else {
        // Equals gain * (1 - echo * exp(-ju)), written out in parts. u is 0 at notch_w, which
        // places a minimum exactly there.
        const double u = (w - d.notch_w) * tau;
        s21 = Complex(d.gain * (1.0 - d.echo * std::cos(u)), d.gain * d.echo * std::sin(u));
    }
    write_completed(s21, real_of(values[kMpZ1]), real_of(values[kMpZ2]), n, out);
    return 0;
}

int u_multipath_dispose(void **saved)
{
    delete static_cast<sml::MultipathData *>(*saved);
    *saved = nullptr;
    return 0;
}

// Clears the pointer without freeing anything, so it suits only models whose evaluator stores
// nothing there.
int u_no_record_dispose(void **saved)
{
    *saved = nullptr;
    return 0;
}
