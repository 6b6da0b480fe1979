// The record shared by the independent voltage and current sources: creation
// from the netlist's assignments, parameter changes and queries, and the DC
// value the DC-type loads use.
#include <cmath>
#include <cstdio>
#include <iterator>

#include "devices/freq_plan.h"
#include "devices/param_fields.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "devices/source_tones.h"
#include "devices/spectral_support.h"
#include "qcl/qcl.h"
#include "tran/tran.h"

namespace devices {

namespace {

// The values are the parameter ids that the field rows and switches below use. kTone also serves
// as the kind of a tone entry, so the large-signal sums pick their entries by comparing e->kind
// with it.
enum SourceParam {
    kDc = 1, kAc = 2, kFundIndex = 3, kAll = 4, kTone = 5, kUpper = 6, kLower = 7,
    kNoise = 8, kHarmList = 9, kFreq = 10, kTran = 12, kSaveCurrent = 14,
};

// Falls back to the full mixing size when there is no circuit or no fundamental is set, so that
// each index of a mixing vector still counts.
int fundamental_count()
{
    return gCircuit && gCircuit->NumFundamentals > 0 ? gCircuit->NumFundamentals : kMixingSize;
}


// The parameters a source record holds as plain values, with their
// defaults. FundIndex is read in the first pass of creation and changed by
// hand, since it moves the meaning of the tones' indices; SaveCurrent, the
// last row, belongs to the voltage source alone.
#define SRC(id, type, member, given, ...) ZV_FIELD(SourceInstance, id, type, member, given, __VA_ARGS__)
const ParamField kSourceRows[] = {
    SRC(kDc, Real, dc, {}),
    SRC(kAc, Complex, ac, {}),
    SRC(kAll, Complex, all_value, {}),
    SRC(kNoise, Real, noise, ZV_GIVEN(SourceInstance, has_noise)),
    SRC(kTran, Real, tran, {}),
    SRC(kFundIndex, Integer, fund_index, {}, .flags = kFieldCreateOnly, .initial = 1),
    SRC(kSaveCurrent, Rounded, save_current, {}, .flags = kFieldNonzero, .initial = 1),
};
#undef SRC

} // namespace

const FieldMap kVoltageSourceFieldMap = {.instance = kSourceRows};
// Leaves out the last row, so SaveCurrent has to stay last in kSourceRows; a row added after it
// would be hidden from current sources and let SaveCurrent in.
const FieldMap kCurrentSourceFieldMap = {.instance = FieldRows(kSourceRows).first(std::size(kSourceRows) - 1)};

// Works in two passes: read_tone_layout finds FundIndex and the number of explicit frequencies
// first, because the tones cannot be placed before both are known, and create_from_params then
// reads the values. An instance of another kind gets no record here. Problems are reported through
// error, and the return value is 0 on each path.
int CreateSourceInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    const DeviceDescriptor *kind = instance->model ? instance->model->descriptor : nullptr;
    bool voltage = kind == &gVoltageSourceDescriptor;
    if (!voltage && kind != &gCurrentSourceDescriptor)
        return 0;
    SourceInstance *s = new_record<SourceInstance>(instance);
    if (!s)
        return 0;
    const FieldRows rows = (voltage ? kVoltageSourceFieldMap : kCurrentSourceFieldMap).instance;
    // Has to come before read_tone_layout, whose fund_index would otherwise be overwritten by the
    // default of 1.
    apply_defaults(rows, s);
    s->voltage = voltage;
    s->state = 4 | 8;

    std::vector<DeviceParamView> views = param_views(count, params);
    bool fund_given = false;
    const char *failed_name = nullptr;
    if (const char *message =
            read_tone_layout(views, &s->fund_index, &fund_given, &s->explicit_count, &failed_name)) {
        set_error(error, message, failed_name);
        return 0;
    }
    if (s->explicit_count > 0) {
        // Zeroed storage matters: an explicit tone whose Freq entry is never given has an angular
        // frequency of 0, and GetDCsourceValue counts it as DC.
        s->explicit_omega = static_cast<double *>(qcl_calloc((size_t)s->explicit_count, sizeof(double)));
        if (!s->explicit_omega) {
            raise_memory_error();
            return 0;
        }
        s->fund_index = 0;
    }

    bool multi_dimensional = false;
    // The tones, the harmonic list, the Freq list and SaveCurrent (any value
    // rounding to nonzero, else the boolean message) are read here; every
    // other value through its row.
    auto special = [&](const DeviceParamView &p) {
        // True means the parameter is dealt with, even if its value was refused; false hands it on
        // to the row table.
        switch (p.id) {
        case kTone:
        case kUpper:
        case kLower: {
            SpectralSourceEntry *e;
            int negated;
            std::complex<double> z;
            // A tone contributes 2·Re(z·exp(jωt)) with the stored z, so half the given value is
            // kept: 3 is stored as 1.5. If the mixing vector was negated, the entry stands for the
            // mirrored frequency and needs the conjugate, so 2+4j is stored as 1-2j.
            if (const char *message = install_tone(p, s->fund_index - 1, s->explicit_count,
                                                   !fund_given && s->explicit_count == 0, &s->tones, &e, &negated,
                                                   &multi_dimensional))
                set_error(error, message, p.name);
            else if (read_complex(p.value, &z))
                e->value = negated ? std::conj(z / 2.0) : z / 2.0;
            else
                set_error(error, kExpectedNumber, p.name);
            return true;
        }
        case kHarmList:
            if (const char *message =
                    read_harmonic_list(p.value, &s->harmonics, &s->harmonic_count, &s->harmonic_indices))
                set_error(error, message, p.name);
            return true;
        case kFreq:
            if (const char *message = read_tone_frequency(p, s->explicit_omega, &s->first_omega,
                                                          &s->first_frequency_given))
                set_error(error, message, p.name);
            return true;
        case kTran:
            // The expression's waveform functions give the transient its breakpoints.
            s->tran_expression = p.expression;
            return false;
        // Claimed for a current source too, though not stored, so that it gets neither a row nor
        // the unsupported warning.
        case kSaveCurrent: {
            long v;
            if (voltage && read_rounded(p.value, &v))
                s->save_current = v != 0;
            else if (voltage)
                set_error(error, kExpectedBoolean, p.name);
            return true;
        }
        // Already taken by the first pass; storing it again could undo the 0 set for explicit
        // frequencies.
        case kFundIndex: return true;
        default: return false;
        }
    };
    create_from_params(rows, s, views, error, special, [&](const DeviceParamView &p) {
        if (gCircuit && gCircuit->GiveAllWarnings)
            PrintErrorMessages(kLevelWarning, nullptr,
                               "Parameter `%s' for voltage/current source `%s'\n"
                               "    is not currently supported.",
                               p.name, instance_path(instance));
    });
    check_tone_combination(fund_given, multi_dimensional, s->harmonics != nullptr, s->explicit_count > 0, error);

    if (voltage) {
        int a = node_of(instance, 0), b = node_of(instance, 1);
        widen_source_voltage_range(a, b, s->dc);
        if (a == b)
            set_error_text(error, "Nodes must be distinct.");
    }
    return 0;
}

// Accepts an instance without a record. The owned blocks go before the record that points to them,
// and instance_data is cleared at the end so that source_frequencies returns false rather than
// reading freed memory.
void DestroySourceInstance(InstKnot *instance)
{
    SourceInstance *s = record_of<SourceInstance>(instance);
    if (s) {
        delete s->follow;
        qcl_free(s->harmonic_indices);
        qcl_free(s->explicit_omega);
        FreeSpectralSources(s->tones);
        qcl_free(s->harmonics);
        qcl_free(s);
    }
    instance->instance_data = nullptr;
}

bool source_frequencies(const InstKnot *instance, SourceFrequencies *out)
{
    const SourceInstance *s = static_cast<const SourceInstance *>(instance->instance_data);
    if (!s)
        return false;
    // The list is lent, not copied: it belongs to the record and ends with it. A source drives if
    // either part of its AC value is nonzero or its first frequency was given; without that
    // frequency, device_omega() applies.
    out->list = s->explicit_omega;
    out->count = s->explicit_count;
    out->drives = std::fabs(s->ac.real()) + std::fabs(s->ac.imag()) != 0 || s->first_frequency_given;
    out->omega = s->first_frequency_given ? s->first_omega : device_omega();
    return true;
}

// Sums dc, the first tone at zero frequency and term 0 of the harmonic list, the last two doubled
// and by their real parts only. With dc = 1 and a zero-frequency tone given as 3, stored as 1.5,
// the result is 1 + 2·1.5 = 4. The tran value is left to the callers.
double GetDCsourceValue(const SourceInstance *s)
{
    double value = s->dc;
    for (const SpectralSourceEntry *e = s->tones; e; e = e->next) {
        if (e->kind != kTone)
            continue;
        bool zero;
        // An explicit tone is at DC if its Freq entry is 0, and an ordinary one if its mixing
        // vector is all zero. An explicit position outside 1 to explicit_count counts as not DC.
        if (is_explicit(e->mixing)) {
            int i = explicit_position(e->mixing);
            zero = i >= 1 && i <= s->explicit_count && s->explicit_omega[i - 1] == 0;
        } else {
            zero = true;
            for (int k = 0; k < kMixingSize; ++k)
                zero = zero && e->mixing[k] == 0;
        }
        if (zero) {
            value += 2 * e->value.real();
            break; // only the first zero-frequency tone counts
        }
    }
    if (s->harmonic_count > 0)
        value += 2 * s->harmonics[0].real();
    return value;
}

// Gives the value at time zero of tones away from DC and of harmonics from 1 on. At t = 0 each
// phasor factor is 1, so 2·Re(z) is enough. The zero-frequency terms must stay out, or a caller
// adding GetDCsourceValue would count them twice.
double GetTRANsourceValueForDC(const SourceInstance *s)
{
    double value = 0;
    int fundamentals = fundamental_count();
    for (const SpectralSourceEntry *e = s->tones; e; e = e->next) {
        if (e->kind != kTone || SkipThisSource(kMixingSize, e->mixing, fundamentals))
            continue;
        bool nonzero = false;
        if (is_explicit(e->mixing)) {
            int i = explicit_position(e->mixing);
            nonzero = i >= 1 && i <= s->explicit_count && s->explicit_omega[i - 1] != 0;
        } else {
            for (int k = 0; k < fundamentals && k < kMixingSize; ++k)
                nonzero = nonzero || e->mixing[k] != 0;
        }
        if (nonzero)
            value += 2 * e->value.real();
    }
    if (s->harmonic_count >= 2 && s->fund_index >= 1 && s->fund_index <= fundamentals)
        for (int k = 1; k < s->harmonic_count; ++k)
            value += 2 * s->harmonics[k].real();
    return value;
}

namespace {

// The frequency (hertz) of a large-signal tone at the transient's
// fundamentals: explicit tones take their Freq entry.
double tone_frequency(const SourceInstance *s, const SpectralSourceEntry *e, const double *fundamentals, int count)
{
    if (is_explicit(e->mixing)) {
        int i = explicit_position(e->mixing);
        // The entry mixing[1] holds the harmonic number less one, so 2 with a Freq of 1 GHz gives
        // (2 + 1)·1 GHz = 3 GHz; the division turns rad/s into hertz.
        return i >= 1 && i <= s->explicit_count ? (e->mixing[1] + 1) * s->explicit_omega[i - 1] / (2 * M_PI) : 0.0;
    }
    double f = 0;
    for (int k = 0; k < count && k < kMixingSize; ++k)
        f += e->mixing[k] * fundamentals[k];
    return f;
}

} // namespace

// Unlike GetTRANsourceValueForDC this includes the zero-frequency tones and harmonic 0, so a
// caller adds only dc and tran to it, not GetDCsourceValue. The fundamentals are in hertz, count
// of them; a harmonic list whose fund_index lies outside 1 to count is left out.
double GetTRANsourceValue(const SourceInstance *s, double t, const double *fundamentals, int count)
{
    double value = 0;
    for (const SpectralSourceEntry *e = s->tones; e; e = e->next) {
        if (e->kind != kTone || SkipThisSource(kMixingSize, e->mixing, count))
            continue;
        double f = tone_frequency(s, e, fundamentals, count);
        value += 2 * (e->value * std::polar(1.0, 2 * M_PI * f * t)).real();
    }
    if (s->harmonic_count > 0 && s->fund_index >= 1 && s->fund_index <= count) {
        double omega = 2 * M_PI * fundamentals[s->fund_index - 1];
        value += 2 * s->harmonics[0].real();
        for (int k = 1; k < s->harmonic_count; ++k)
            value += 2 * (s->harmonics[k] * std::polar(1.0, k * omega * t)).real();
    }
    return value;
}

// After time zero the value comes from tran2_timepointsetup_sources, which must have run for this
// time point, and level is not applied. At time zero the parts are put together here and scaled by
// level.
double source_transient_value(const SourceInstance *s, double time, double level)
{
    return time > 0 ? s->timepoint_value : level * (GetDCsourceValue(s) + s->tran + GetTRANsourceValueForDC(s));
}

// Only raises bandwidth and lowers largest_step, so calls for several sources build up the
// extremes. A 1 GHz tone asks for a bandwidth of 8 GHz and a step of at most 1/(16·1e9) = 62.5 ps.
void UpdateSourceBandwidth(const SourceInstance *s, const double *fundamentals, int count, double *bandwidth,
                           double *largest_step)
{
    for (const SpectralSourceEntry *e = s->tones; e; e = e->next) {
        if (e->kind != kTone || SkipThisSource(kMixingSize, e->mixing, count))
            continue;
        double f = std::fabs(tone_frequency(s, e, fundamentals, count));
        *bandwidth = std::max(*bandwidth, 8 * f);
        if (f != 0)
            *largest_step = std::min(*largest_step, 1 / (16 * f));
    }
    if (s->harmonic_count > 0 && s->fund_index >= 1 && s->fund_index <= count)
        *bandwidth = std::max(*bandwidth, (s->harmonic_count - 1) * fundamentals[s->fund_index - 1]);
}

int tran2_init_sources(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *s = record_of<SourceInstance>(instance);
        if (s->tran_expression) {
            BrkptTable_add_brkpts_for_source(s->tran_expression, tran->brkpts, instance->path);
            renew_bandwidth_for_source(s->tran_expression, &tran->source_bandwidth, &tran->time_bound);
        }
        UpdateSourceBandwidth(s, tran->freqs.data(),
                              static_cast<int>(tran->freqs.size()), &tran->source_bandwidth, &tran->time_bound);
    });
    return 0;
}

int tran2_timepointsetup_sources(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SourceInstance *s = record_of<SourceInstance>(instance);
        // Computed once here, so each load at this time point reads the same value. The plain dc
        // is enough beside tran, because GetTRANsourceValue already has the zero-frequency terms.
        s->timepoint_value = s->dc + s->tran +
                             GetTRANsourceValue(s, tran->time, tran->freqs.data(), static_cast<int>(tran->freqs.size()));
    });
    return 0;
}

// Changes of a source parameter after creation.
int ModifySourceParam(InstKnot *instance, int id, const int *indices, int index_count,
                      ip_pvalue *value)
{
    SourceInstance *s = record_of<SourceInstance>(instance);
    if (id == kHarmList) {
        int old_count = s->harmonic_count;
        if (const char *message = CopySourceHarmonicArray(value, &s->harmonics, &s->harmonic_count)) {
            char text[200];
            std::snprintf(text, sizeof text, message, "HarmList");
            PrintErrorMessages(4, instance_path(instance), "%s", text);
            return kRefused;
        }
        if (s->harmonic_count > old_count) {
            void *block = qcl_realloc(s->harmonic_indices, sizeof(int) * (size_t)s->harmonic_count);
            if (!block) {
                raise_memory_error();
                return kRefused;
            }
            s->harmonic_indices = static_cast<int *>(block);
        }
    } else {
        std::complex<double> z;
        if (!read_complex(value, &z))
            return kRefused;
        switch (id) {
        case kDc:
        case kAc:
        case kAll:
        case kNoise:
        case kTran:
            // A real parameter takes the real part of the value given.
            store_complex(kSourceRows, s, id, z, false);
            if (id == kDc && gCircuit && !(gCircuit->AlteringFrequency && harmonic_balance_follows_frequency()))
                gCircuit->DC_SolutionValid = 0;
            break;
        case kFundIndex: {
            // Truncated before the range test, so 2.9 becomes 2, while 0.9 becomes 0 and is
            // refused. Tones already installed keep their mixing vectors; only indices given later
            // are read with the new fundamental.
            double t = std::trunc(z.real());
            if (t < 1 || t > kMaxFundIndex)
                return kRefused;
            s->fund_index = (int)t;
            break;
        }
        case kTone:
        case kUpper:
        case kLower: {
            int mixing[kMixingSize];
            if (ConvertVectorToMixingVector(mixing, index_count, indices, s->fund_index - 1))
                return kRefused;
            SpectralSourceEntry *e;
            int negated;
            SearchInstallSpectralSource(&s->tones, &e, id, mixing, &negated, 0);
            if (!e)
                return kRefused;
            e->value = negated ? std::conj(z / 2.0) : z / 2.0;
            break;
        }
        case kFreq: {
            // A missing index means the first frequency. A source without explicit frequencies has
            // an explicit_count of 0, so any index is refused.
            int i = index_count == 1 && indices ? indices[0] : 1;
            if (i < 1 || i > s->explicit_count)
                return kRefused;
            s->explicit_omega[i - 1] = kTwoPi * z.real();
            // first_omega is a second copy of entry 1, the one source_frequencies reports, so the
            // two have to change together.
            if (i == 1 && s->first_frequency_given)
                s->first_omega = kTwoPi * z.real();
            break;
        }
        default: return kRefused;
        }
    }
    s->state |= 4;
    // Harmonic balance's walk over freq re-evaluates the values its tables
    // hold, and leaves the solutions as they are; any other change (a _harm
    // series aside) makes the tables stale.
    if (gCircuit && gCircuit->AlteringFrequency && harmonic_balance_follows_frequency())
        return 0;
    if (s->follow && !harmonic_number_stepping())
        forget_followed_response(*s->follow);
    if (gCircuit)
        gCircuit->HB_SolutionValid = 0;
    return 0;
}

int QuerySource(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value)
{
    SourceInstance *s = record_of<SourceInstance>(instance);
    if (what == kQueryParamValue)
        return query_field((s->voltage ? kVoltageSourceFieldMap : kCurrentSourceFieldMap).instance, s, id, value);
    // Only a voltage source has a branch row to give. Terminal 1 answers with the negative row, as
    // the same current passes there in the opposite direction.
    if (what == kQueryBranchRow && s->voltage) {
        set_integer_value(value, terminal == 0 ? s->branch : terminal == 1 ? -s->branch : 0);
        return 0;
    }
    if (what == kQueryTerminalNode && !s->voltage && (terminal == 0 || terminal == 1)) {
        // Terminal 0 answers with the second node, as the current flows into it.
        set_integer_value(value, node_of(instance, terminal == 0 ? 1 : 0));
        return 0;
    }
    return kRefused;
}

double source_noise(InstKnot *instance) { return record_of<SourceInstance>(instance)->noise; }

int voltage_source_branch(InstKnot *instance) { return record_of<SourceInstance>(instance)->branch; }

// The value the DC-type loads scale by dcSourceLevel: the transient's starting
// point adds the time-domain value and the tones' values at time zero.
double source_dc_load_value(const SourceInstance *s)
{
    // Outside the transient's operating point, tran and the tones away from DC do not act. Inside
    // it, the sum is the same one that source_transient_value scales by level at time zero, so
    // both describe the same starting point.
    double value = GetDCsourceValue(s);
    if (gCircuit && gCircuit->TransientCreated && gCircuit->TransientDCOp)
        value += s->tran + GetTRANsourceValueForDC(s);
    return value;
}

} // namespace devices
