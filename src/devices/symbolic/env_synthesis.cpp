// Envelope model synthesis of admittance-type devices: rational fits over a
// grid around each carrier (stored as controller records), or with a
// frequency step given, sampled impulse responses (stored as tap lists one
// envelope step apart).
#include "devices/symbolic/env_synthesis.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "devices/symbolic/env_fit.h"
#include "devices/symbolic/env_grids.h"
#include "devices/symbolic/env_impulse.h"
#include "devices/symbolic/env_select.h"
#include "devices/shared_values.h"
#include "tran/arbconv.h"
#include "utils/param_words.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;
// Builds the envelope model of one device instance: a list of records per matrix element and
// carrier harmonic, plus the state slots the loaders work in. EnvModelSyn clears the model, then
// takes one of three ways: HBArbConv for a plain rational form, EnvImpSyn for a given frequency
// step, or FitHarmonic per carrier. Each fills model.heads through the record constructors;
// AllocateEnvData then sizes the slots from the finished lists, and env_element hands out pointers
// into both. The run number kept in the model tells whether synthesis was already tried.
constexpr double kTwoPi = 6.283185307179586;

// Null without a circuit or an envelope record, so a non-null result also proves that gCircuit can
// be used.
const EnvelopeRecord *Envelope()
{
    return gCircuit ? static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord) : nullptr;
}

int Failed(const EnvSynthesisRequest &r, int level)
{
    PrintErrorMessages(level, nullptr, "    An error occurred in attempting to model instance `%s'\n", r.instance);
    return level;
}

// Holds references and lives for one EnvModelSyn call. The truncations are copies, because the
// instance's own values may replace those of the analysis.
struct Context {
    const EnvSynthesisRequest &request;
    const EnvelopeRecord &env;
    EnvDeviceModel &model;
    EnvDeviceProperties properties;
    double abs_trunc, rel_trunc;
    EnvModelRecord **head(int element, int k)
    {
        // The harmonics of one element lie side by side: with 3 harmonics, element 2 at k = 1 is
        // slot 7. env_element relies on this layout.
        return &model.heads[(size_t)element * (size_t)model.harmonics + (size_t)k];
    }
};

// Hertz from the list's angular frequency. The sign is kept, and env_sample deals with negative
// values.
double Carrier(int k) { return gCircuit->OmegaList ? gCircuit->OmegaList[k] / kTwoPi : 0.0; }

// One listed entry's fit N / den stored at its element (and, for a series
// element, -N / den at element (0, 1)).
int StoreEnvCurveFit(Context &c, int k, const std::vector<int> &list, const std::vector<EnvFitCandidate> &entries,
                     const EnvFit &fit, int first, int count, double scale)
{
    // The numerators come first and the denominator they share follows them. A joint fit arrives
    // with first = 0 and count = the list length, a single fit with its list position and count =
    // 1.
    const Poly &den = fit.polys[(size_t)count];
    for (int i = 0; i < count; ++i) {
        int p = list[(size_t)(first + i)];
        if (entries[(size_t)p].fit_kind != 4)
            continue;
        const Poly &N = fit.polys[(size_t)i];
        int status = AddConRec(&c.model.store, c.head(p, k), &N, &den, scale, 0.0);
        // Element 1 is (0, 1). CopyEnvCurveFit later passes its list on to (1, 0) when the device
        // is reciprocal.
        if (!status && c.properties.really_one_port && c.model.n == 2) {
            Poly negated = N;
            PolyScale(&negated, PolyComplex(-1.0, 0.0));
            status = AddConRec(&c.model.store, c.head(1, k), &negated, &den, scale, 0.0);
        }
        if (status)
            return status;
        c.model.records += 1;
    }
    return 0;
}

// Elements equivalent by reciprocity or symmetry share the list of the
// entry that stands for them.
void CopyEnvCurveFit(Context &c, int k)
{
    const int n = c.model.n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            int p = FitDataIndex(i, j, n, false, c.properties.reciprocal != 0, c.properties.symmetrical != 0);
            // The head is copied, not the records, which the store owns once. An entry that
            // represents itself is skipped, and a flat representative passes on its null head.
            if (p != i * n + j && p >= 0 && p < n * n)
                *c.head(i * n + j, k) = *c.head(p, k);
        }
}

void PoorFit(const Context &c, double quality, int k)
{
    if (c.env.synthesis.warn_poor_fit)
        PrintErrorMessages(kLevelWarning, nullptr, "    Poor fit (%.3f) for instance %s at frequency %g GHz.\n",
                           quality, c.request.instance, Carrier(k) * 1e-9);
}

// The rational fits at harmonic k.
int FitHarmonic(Context &c, int k, double B)
{
    const int n = c.model.n, e = n * n;
    // A wider band gets more points: 5e7 Hz gives 67, 5e8 Hz gives 259. Each count is odd, so the
    // middle point sits at count / 2, the index RemoveDCPole tests.
    const int count = B < 1e8 ? 67 : B < 1e9 ? 259 : 1027;
    std::vector<double> x((size_t)count);
    CreateFreqFitGrid(x.data(), count);
    EnvDeviceSamples data;
    data.ports = n;
    data.points = count;
    std::vector<cplx> matrix;
    try {
        data.entries.assign((size_t)e, std::vector<EnvSample>((size_t)count));
    } catch (const std::bad_alloc &) {
        return kLevelMemory;
    }
    const double fc = Carrier(k);
    for (int p = 0; p < count; ++p) {
        if (int status = env_sample(c.request, fc + B * x[(size_t)p], &matrix))
            return status;
        // Turn one matrix per frequency into one series per entry, the form that selection and
        // fits read.
        for (int q = 0; q < e; ++q)
            data.entries[(size_t)q][(size_t)p] = matrix[(size_t)q];
    }
    // Other requests keep the zero properties set by EnvModelSyn, so each of their entries stands
    // for itself.
    if (c.request.admittance)
        ExtractDeviceProperties(&c.properties, data, k);

    std::vector<EnvFitCandidate> entries((size_t)e);
    for (int q = 0; q < e; ++q)
        entries[(size_t)q].data = data.entries[(size_t)q].data();
    EnvSelection s;
    s.ports = n;
    s.data_kind = c.request.admittance ? kEnvAdmittance : kEnvHybrid;
    s.reciprocal = c.properties.reciprocal != 0;
    s.symmetrical = c.properties.symmetrical != 0;
    s.really_one_port = c.properties.really_one_port != 0 && n == 2;
    s.abs_trunc = c.abs_trunc;
    s.rel_trunc = c.rel_trunc;
    s.x = x.data();
    s.points = count;
    ComputeMinMaxPeak(s, entries);
    std::vector<int> list;
    DecideWhichParamsToFit(&s, entries, &list);
    if (list.empty())
        return 0;
    std::vector<cplx *> samples;
    for (int p : list)
        samples.push_back(data.entries[(size_t)p].data());
    // The order counts: selection has judged the samples as taken, pole removal rewrites them in
    // place using the offsets, and only then are offsets zeroed where a sample is still too large.
    const bool pole_removed = RemoveDCPole(s, k, samples.data(), (int)samples.size());
    RemoveUndesiredPts(s, x.data(), samples.data(), (int)samples.size());

    EnvFitSettings settings;
    settings.x = x.data();
    settings.points = count;
    settings.harmonic = k;
    settings.data_kind = s.data_kind;
    settings.passive = c.properties.passive != 0;
    settings.pole_removed = pole_removed;
    settings.status_level = c.env.synthesis.status_level;
    settings.rel_trunc = c.rel_trunc;
    std::vector<EnvFitEntry> fits;
    for (int p : list)
        fits.push_back({data.entries[(size_t)p].data(), entries[(size_t)p].positive_real != 0});
    const double scale = kTwoPi * B; // 1 / tau: the fits' frequency variable is s tau
    const int L = (int)list.size();
    double worst = 0.0;
    bool done = false, joint_ran = false;
    EnvFitResult joint;
    if (s.joint) {
        if (int status = DoEnvCurveFit(settings, L, fits.data(), &joint))
            return status;
        joint_ran = true;
        // A joint cost of 1.1 is stored but still warned about below, as the warning starts at
        // 1.0. From 1.2 on, the entries are fitted one by one.
        if (joint.found && joint.cost < 1.2) {
            done = true;
            worst = joint.cost;
            if (int status = StoreEnvCurveFit(c, k, list, entries, joint.best, 0, L, scale))
                return status;
        }
    }
    for (int i = 0; i < L && !done; ++i) {
        EnvFitResult one;
        // With a single entry the joint fit was already this fit, so its result is reused.
        if (joint_ran && L == 1)
            one = joint;
        else if (int status = DoEnvCurveFit(settings, 1, &fits[(size_t)i], &one))
            return status;
        if (!one.found) {
            // The order search left nothing to store: the entry stays flat
            // at this carrier, as an unused poor fit does.
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    No envelope fit was found for instance %s at frequency %g GHz; its response "
                               "there is taken as constant.\n",
                               c.request.instance, fc * 1e-9);
            continue;
        }
        if (one.cost < 1.0 || c.env.synthesis.use_poor_fit)
            if (int status = StoreEnvCurveFit(c, k, list, entries, one.best, i, 1, scale))
                return status;
        // The cost counts towards the warning even when the fit is not stored and the entry stays
        // flat.
        worst = std::max(worst, one.cost);
    }
    if (worst >= 1.0)
        PoorFit(c, worst, k);
    CopyEnvCurveFit(c, k);
    return 0;
}

// Sampled impulse responses at every harmonic.
int EnvImpSyn(Context &c)
{
    // W is half the envelope sampling rate, so the samples cover the band from -W to W around the
    // carrier.
    const double h = c.env.h, W = 0.5 / h, delta = c.request.convolution->frequency_step;
    EnvImpulseSize size;
    if (int status = EnvImpulseSizing(c.request.instance, h, delta, &size))
        return status;
    const int N = size.points, n = c.model.n, e = n * n;
    const int causal = env_causal_taps(size.taps, N), window = c.request.convolution->window;
    std::vector<std::vector<EnvTap>> vectors;
    std::vector<cplx> matrix;
    try {
        vectors.assign((size_t)e, std::vector<EnvTap>((size_t)N));
    } catch (const std::bad_alloc &) {
        return kLevelMemory;
    }
    const int m = (N - 1) / 2;
    const double step = m > 0 ? W / m : 0.0;
    for (int k = 0; k < c.model.harmonics; ++k) {
        const double fc = Carrier(k);
        // FFT order over the first N - 1 points, the lower band edge last.
        for (int i = 0; i < N; ++i) {
            // With N = 9, m is 4: indices 0 to 4 hold offsets 0 to W, 5 to 7 hold -3, -2 and -1
            // steps, and 8 holds -W.
            double offset = i <= m ? i * step : i == N - 1 ? -W : (i - N + 1) * step;
            if (int status = env_sample(c.request, fc + offset, &matrix))
                return status;
            for (int q = 0; q < e; ++q)
                vectors[(size_t)q][(size_t)i] = matrix[(size_t)q];
        }
        for (int q = e - 1; q >= 0; --q) {
            EnvTap *v = vectors[(size_t)q].data();
            int varying = N;
            CheckForConstants(v, &varying);
            if (varying <= 1)
                continue;
            // The transform works in place, so from here v holds taps. AddFIRRec copies the first
            // causal ones, which frees the buffer for the next harmonic.
            if (int status = ComputeEnvFFT(v, N))
                return status;
            for (int j = 0; j < causal; ++j)
                v[j] *= env_tap_weight(j, causal, window);
            if (int status = AddFIRRec(&c.model.store, c.head(q, k), h, v, causal))
                return status;
            c.model.records += 1;
        }
    }
    return 0;
}

// The envelope records of a rational form in s: around carrier w_j the
// envelope's own frequency variable s_e sees Y(j w_j + s_e), so each
// entry's numerator and denominator, in x = s / w0, are shifted to
// x = s_e / w0 + j w_j / w0 and stored as one controller record per
// carrier. A negative list frequency holds the conjugate of the
// response at |w|, conj N(-j w / w0) = N*(j w / w0): the coefficients are
// conjugated there and shifted by the signed frequency. A constant entry
// needs no record.
int HBArbConv(Context &c)
{
    const ArbConv &arb = *c.request.rational;
    const int n = c.model.n;
    const double w0 = arb.frequency_scale;
    // The records' variable s' = s_e / W on the fits' scale W = 2 pi B (the
    // form's own x = s / w0 is x = (W / w0) s' + j w_j / w0 there), which
    // keeps the controller's coefficients of the order of one step.
    const double B = c.env.synthesis.bandwidth / c.env.h;
    // Without a bandwidth the form's own scale serves, which makes W / w0 equal to 1.
    const double W = B > 0.0 ? kTwoPi * B : w0;
    const Poly one = PolyFromCoeffs({1.0}, false);
    const Poly &denominator = arb.denominator.count > 0 ? arb.denominator : one;
    auto conjugated = [](const Poly &p) {
        std::vector<PolyComplex> coefficients;
        for (int i = 0; i < p.count; ++i)
            coefficients.push_back(std::conj(p.at(i)));
        return PolyFromCoeffs(coefficients, true);
    };
    for (int k = 0; k < c.model.harmonics; ++k) {
        const double w = gCircuit->OmegaList ? gCircuit->OmegaList[k] : 0.0;
        const bool negative = w < 0.0;
        const PolyComplex shift(0.0, w / w0);
        // p((W / w0) s' + shift), complex whatever p is.
        auto shifted = [&](const Poly &p) {
            Poly source = negative ? conjugated(p) : p, r;
            r.count = 0;
            r.complex = true;
            // With p = x + 1, w / w0 = 2 and W / w0 = 0.5, the result is 0.5 s' + 1 + 2j.
            PolyLinXform(&r, &source, shift, W / w0);
            return r;
        };
        const Poly Dk = shifted(denominator);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const Poly &numerator = arb.numerators[(size_t)GetRecipIndex(n, i, j, c.request.reciprocal)];
                if (numerator.count <= 0 || (numerator.count == 1 && denominator.count <= 1))
                    continue;
                const Poly Nk = shifted(numerator);
                if (int status = AddConRec(&c.model.store, c.head(i * n + j, k), &Nk, &Dk, W, 0.0))
                    return status;
                c.model.records += 1;
            }
    }
    return 0;
}

// The loaders' working slots of every element, in list order.
int AllocateEnvData(EnvDeviceModel &model)
{
    const int elements = model.n * model.n;
    size_t total = 0;
    try {
        model.slot_start.assign((size_t)elements, 0);
        for (int q = 0; q < elements; ++q) {
            // An offset, not a pointer, because slots is allocated only once the total is known.
            // If element 0 needs 3 states, element 1 starts at 3. Elements that share a list are
            // still counted separately, so each has its own state.
            model.slot_start[(size_t)q] = total;
            for (int k = 0; k < model.harmonics; ++k)
                for (const EnvModelRecord *r = model.heads[(size_t)q * (size_t)model.harmonics + (size_t)k]; r;
                     r = r->Next)
                    total += (size_t)EnvModelStateCount(r->Kind);
        }
        model.slots.assign(total, EnvComplex(0.0));
    } catch (const std::bad_alloc &) {
        return kLevelMemory;
    }
    return 0;
}

} // namespace

int env_sample(const EnvSynthesisRequest &request, double hz, std::vector<cplx> *matrix)
{
    const size_t e = (size_t)request.n * (size_t)request.n;
    matrix->assign(e, cplx(0.0));
    // The callback sees only non-negative frequencies. A negative one is answered by the
    // conjugate, as holds for the spectrum of a real impulse response.
    if (int status = request.callback(request.device, std::fabs(hz), matrix->data()))
        return status;
    if (hz < 0.0)
        for (cplx &v : *matrix)
            v = std::conj(v);
    return 0;
}

// With 9 taps and 33 points the result is min(5, 16) = 5; with 33 and 33 the second limit holds it
// at 16. It is never below 1.
int env_causal_taps(int taps, int points) { return std::max(1, std::min((taps - 1) / 2 + 1, (points - 1) / 2)); }

double env_tap_weight(int j, int causal, int window)
{
    if (window != 1)
        return 1.0;
    // The right half of a Hanning window over the two-sided list of
    // 2 causal - 1 taps centred on delay 0.
    return (1.0 + std::cos(j * M_PI / (2.0 * causal))) / 2.0;
}

// Keeps the pointers it is given, so device, instance and convolution must outlive the request.
// The convolution pointer may be null. Fields not set here, such as rational, stay at their
// defaults.
EnvSynthesisRequest env_synthesis_request(devices::ResponseCallback callback, void *device, const char *instance,
                                          int n, bool admittance, const ConvControlParms *convolution)
{
    EnvSynthesisRequest request;
    request.callback = callback;
    request.device = device;
    request.instance = instance;
    request.n = n;
    request.admittance = admittance;
    request.convolution = convolution;
    return request;
}

// Tells whether HBArbConv can take the form. A delay, shift or inverse has no place in the records
// written there, which carry a delay of 0. The negated comparison also rejects a scale that is not
// a number.
bool env_rational_direct(const ArbConv *arb)
{
    if (!arb || !(arb->kind & kArbLaplace) || arb->frequency_shift != 0.0 || arb->inverse ||
        !(arb->frequency_scale > 0.0))
        return false;
    for (double delay : arb->delays)
        if (delay != 0.0)
            return false;
    return true;
}

// A model is synthesised once per run. EnvModelSyn sets the run number before the work starts, so
// a failed or empty synthesis is not repeated within the same run.
bool env_model_wanted(const EnvDeviceModel &model)
{
    const EnvelopeRecord *env = Envelope();
    return env && env->phi == 0.0 && !gCircuit->SmallSignalMode && model.run != env->synthesis.run;
}

// The record count is needed too, since a matching run shows only that synthesis was tried.
bool env_model_active(const EnvDeviceModel &model)
{
    const EnvelopeRecord *env = Envelope();
    return env && model.run == env->synthesis.run && model.records > 0;
}

void env_model_changed(EnvDeviceModel *model, const char *instance)
{
    const EnvelopeRecord *env = Envelope();
    if (!env || env->phi == 0.0 || model->run != env->synthesis.run || model->records == 0 || model->time_warned)
        return;
    model->time_warned = true;
    PrintErrorMessages(kLevelWarning, nullptr, "    Apparent time domain dependence of instance %s is not supported.\n",
                       instance);
}

// Assigning a fresh model frees the store, the lists and the slots, so pointers handed out by
// env_element end here. The run survives, which keeps env_model_wanted from asking again after a
// failure.
void env_model_clear(EnvDeviceModel *model)
{
    unsigned run = model->run;
    *model = EnvDeviceModel{};
    model->run = run;
}

int EnvModelSyn(const EnvSynthesisRequest &request, EnvDeviceModel *model)
{
    const EnvelopeRecord *env = Envelope();
    env_model_clear(model);
    if (!env)
        return 0;
    model->run = env->synthesis.run;
    model->n = request.n;
    model->harmonics = gCircuit->NumLargeSignalFreqs;
    try {
        model->heads.assign((size_t)request.n * (size_t)request.n * (size_t)model->harmonics, nullptr);
    } catch (const std::bad_alloc &) {
        return Failed(request, kLevelMemory);
    }
    Context c{request, *env, *model, {}, env->synthesis.abs_trunc, env->synthesis.rel_trunc};
    if (!request.admittance)
        c.properties = {0, 0, 0, 0};
    // Truncations given on the instance take precedence over those of the analysis.
    if (const ConvControlParms *p = request.convolution) {
        if (p->given & kGivenImpAbsTrunc)
            c.abs_trunc = p->absolute_truncation;
        if (p->given & kGivenImpRelTrunc)
            c.rel_trunc = p->relative_truncation;
    }
    status_printf("\nCOMPONENT : %s envelope bandwidth characterization\n", request.instance);
    // A callback may move freq to the frequencies it answers at.
    const double saved_frequency = netdev::frequency_variable();
    int status = 0;
    const ConvControlParms *p = request.convolution;
    // A usable rational form wins over a given frequency step, and fitting is what remains.
    if (env_rational_direct(request.rational)) {
        status = HBArbConv(c);
    } else if (p && (p->given & kGivenImpDeltaFreq) && p->frequency_step != 0.0) {
        status = EnvImpSyn(c);
    } else {
        const double B = env->synthesis.bandwidth / env->h;
        // The loop ends at the first error. Without a bandwidth no fit is made and the model stays
        // without records.
        for (int k = 0; k < model->harmonics && !status && B > 0.0; ++k) {
            if (k == 0 && env->synthesis.skip_dc_fit)
                continue;
            status = FitHarmonic(c, k, B);
        }
    }
    // Restored before the status is looked at, so a failure leaves the frequency as it was too.
    netdev::set_frequency_variable(saved_frequency);
    if (!status)
        status = AllocateEnvData(*model);
    // Partly built lists are dropped, and a negative status is reported as level 4.
    if (status) {
        env_model_clear(model);
        return Failed(request, status < 0 ? 4 : status);
    }
    return 0;
}

// Before synthesis the record carries only the response. Afterwards ModelLists points at the
// element's first harmonic, with the others following, and State at its first slot. Both stay
// valid until the model is cleared or built again.
DeviceEnvelopeRecord env_element(EnvDeviceModel &model, int i, int j, const SpectralVector *response)
{
    DeviceEnvelopeRecord record{response, nullptr, nullptr};
    if (model.heads.empty())
        return record;
    const size_t e = (size_t)(i * model.n + j);
    record.ModelLists = &model.heads[e * (size_t)model.harmonics];
    record.State = model.slots.data() + model.slot_start[e];
    return record;
}
