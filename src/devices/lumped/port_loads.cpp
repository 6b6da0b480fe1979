// The Port in each analysis: a Norton equivalent, its admittance 1/Z between
// p+ and p- beside a source current from p- to p+.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "admin/load_context.h"
#include "devices/freq_plan.h"
#include "devices/device_support.h"
#include "devices/network/netdevices.h"
#include "output/output.h"
#include "devices/source_tones.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "devices/source_support.h"
#include "tran/tran.h"

using namespace devices;
using netdev::PortInstance;

namespace {

using cplx = std::complex<double>;

double GetValueForPortAtDC(const PortInstance *port, int count);

constexpr int kLargeSignalTone = 5;

// The AC source: a power P into a matched load is the Norton current
// 2·sqrt(R)·sqrt(2P)/Z, so that half of it, sqrt(2P/R), flows in the load.
void refresh_ac_source(PortInstance *port)
{
    if (!(port->StaleFlags & 0x2))
        return;
    double R = port->Z.real();
    port->RootROverZ = port->Z.imag() != 0 ? std::sqrt(R) / port->Z : cplx(1 / std::sqrt(R));
    port->AcSourceCurrent = 2.0 * port->RootROverZ * port->Pac;
    port->StaleFlags &= ~0x2;
}

int InitializePorts(ModelKnot *first, int mode, int)
{
    if (mode == 1 || mode == 3)
        for_each_instance(first, [](InstKnot *instance) { refresh_ac_source(record_of<PortInstance>(instance)); });
    return 0;
}

// DC: only the resistance of Z; the open-circuit voltage Vdc drives it.
NortonCurrent port_dc_current(InstKnot *instance, PortInstance &port, const double *x, double level)
{
    int p = node_of(instance, 0), n = node_of(instance, 1);
    double R = port.Z.real();
    double I = (x[p] - x[n] - level * port.Vdc) / R;
    // The transient's initial solution starts from the tones' time-zero value.
    if (gCircuit && gCircuit->TransientCreated && gCircuit->TransientDCOp)
        I -= GetValueForPortAtDC(&port, gCircuit->NumFundamentals > 0 ? gCircuit->NumFundamentals : 1);
    return {p, n, I, 1 / R, &port.Elements};
}

constexpr auto DC_LoadPorts = dc_load_nortons<PortInstance, port_dc_current>;

int PWL_LoadPorts(ModelKnot *first) { return DC_LoadPorts(first, 1); }

int AC_LoadPorts(ModelKnot *first)
{
    ComplexPair *rhs = device_ac_rhs();
    for_each_instance(first, [&](InstKnot *instance) {
        PortInstance *port = record_of<PortInstance>(instance);
        // A modification since the last initialisation still takes effect.
        refresh_ac_source(port);
        cplx Y = port->Z.imag() != 0 ? 1.0 / port->Z : cplx(1 / port->Z.real());
        load_template_complex(port->Elements, Y.real(), Y.imag());
        if (!rhs)
            return;
        int p = node_of(instance, 0), n = node_of(instance, 1);
        if (p > 0) {
            rhs[p].re += port->AcSourceCurrent.real();
            rhs[p].im += port->AcSourceCurrent.imag();
        }
        if (n > 0) {
            rhs[n].re -= port->AcSourceCurrent.real();
            rhs[n].im -= port->AcSourceCurrent.imag();
        }
    });
    return 0;
}

// A tone of the port on the present frequency list: its position, whether
// the position holds the conjugate, and its offset (rad/s) from the analysis
// frequency there (an envelope run's Freq-list tone beside its carrier; 0
// otherwise).
struct LocatedTone {
    const SpectralSourceEntry *entry;
    int position;
    bool conjugate;
    double offset;
};

// The port's large-signal tones that land on the list (a tone on none is left
// out with the warning of spectral_tone_position, one outside the envelope
// band with that of envelope_band_keeps).
std::vector<LocatedTone> located_tones(InstKnot *instance, PortInstance *port)
{
    std::vector<LocatedTone> tones;
    for (const SpectralSourceEntry *e = port->SourceList; e; e = e->next) {
        if (e->kind != kLargeSignalTone)
            continue;
        bool conjugate;
        int j = spectral_tone_position(instance, e, port->FreqList.data(), &conjugate);
        if (j < 0)
            continue;
        const double offset = envelope_tone_offset(e, port->FreqList.data(), j);
        if (envelope_band_keeps(instance, e, offset))
            tones.push_back({e, j, conjugate, offset});
    }
    return tones;
}

// The half amplitude a large-signal tone drives with at its position: its
// value times Mod. At DC a tone on 0 Hz counts sqrt 2 of it (the power P as
// a DC voltage into the matched load); a tone beside DC (an envelope's
// tone at `offset` from 0 Hz) counts twice it, since the DC entry holds the
// real waveform, both halves of the tone's turning phasor.
cplx tone_drive(const PortInstance *port, const SpectralSourceEntry *tone, int position, double offset)
{
    return tone->value * port->Mod * (position != 0 ? 1.0 : offset != 0.0 ? 2.0 : std::sqrt(2.0));
}

// A port whose parameters follow freq, walked over the frequency list: the
// positions of its own tones, found once before the walk. A tone beside its
// analysis frequency has a row of its own in the table (n = 2 + their count),
// since each turns at its own offset at every envelope time.
struct PortWalk {
    PortInstance *port;
    std::vector<LocatedTone> tones;
    std::vector<int> harmonics; // position of each element of the harmonic list, -1 for none
    int n = 2;
};

// The drive of a tone beside its analysis frequency, with freq moved to the
// tone's own frequency for its value, Mod and the resistance behind it, and
// back to `hz` afterwards. Through Z at the analysis frequency it gives the
// open-circuit voltage 2 sqrt(R) A of its own frequency.
cplx drive_at_own_frequency(const PortWalk *walk, const LocatedTone &tone, double hz)
{
    const PortInstance *port = walk->port;
    const double own = (std::fabs(gCircuit->OmegaList[tone.position]) + tone.offset) / (2.0 * M_PI);
    netdev::set_frequency_variable(own);
    const cplx v = tone_drive(port, tone.entry, tone.position, tone.offset);
    const double own_resistance = port->Z.real();
    netdev::set_frequency_variable(hz);
    const double resistance = port->Z.real();
    return own_resistance > 0 && resistance > 0 ? v * std::sqrt(own_resistance / resistance) : v;
}

// Z at entry k of the list being walked, the sum of the port's tones that
// land at k (entry (1, 1)) and the element of its harmonic list there
// (entry (0, 1)): on the large-signal list each tone as the load takes it
// (tone_drive, conjugated where the position holds the conjugate), on the
// sidebands each small-signal tone as the phasor at |f|. All are returned as
// at positive frequency; the table conjugates them back at negative entries.
// A tone beside its analysis frequency is left out of the sum: its drive at
// its own frequency goes, unturned and not conjugated, to entries (r, 0) and
// (r, 1) of its row r as two reals (the table keeps only the real part at
// DC).
int read_port(void *device, int k, double hz, cplx *matrix)
{
    const PortWalk *walk = static_cast<const PortWalk *>(device);
    const PortInstance *port = walk->port;
    const double *omegas = gCircuit->OmegaList;
    const bool sidebands = gCircuit->SmallSignalMode != 0;
    const int n = walk->n;
    cplx sum = 0.0;
    int row = 2;
    for (const LocatedTone &tone : walk->tones) {
        if (tone.offset != 0.0) {
            if (tone.position == k) {
                const cplx v = drive_at_own_frequency(walk, tone, hz);
                matrix[row * n] = v.real();
                matrix[row * n + 1] = v.imag();
            }
            ++row;
            continue;
        }
        if (tone.position != k)
            continue;
        if (sidebands) {
            sum += tone.entry->value;
            continue;
        }
        cplx v = tone_drive(port, tone.entry, k, 0.0);
        sum += tone.conjugate ? std::conj(v) : v;
    }
    cplx harmonic = 0.0;
    for (size_t j = 0; j < walk->harmonics.size(); ++j)
        if (walk->harmonics[j] == k && (int)j < port->HarmCount)
            harmonic += port->HarmList[j];
    matrix[0] = port->Z;
    matrix[1] = harmonic;
    matrix[n + 1] = !sidebands && omegas && omegas[k] < 0 ? std::conj(sum) : sum;
    return 0;
}

// The sideband of each small-signal tone of a port (a tone on none is left
// out with the warning of small_signal_tones, once per tone).
void sideband_tone_positions(InstKnot *instance, PortInstance *port, PortWalk *walk)
{
    SpectralVector *probe = spectral_scratch(6);
    for (const SpectralSourceEntry *e = port->SourceList; e; e = e->next) {
        if (e->kind != 6 && e->kind != 7)
            continue;
        // A unit copy of the tone alone shows where it lands, whatever its
        // value at the present freq.
        SpectralSourceEntry single = *e;
        single.value = 1.0;
        single.next = nullptr;
        small_signal_tones(instance, &single, port->FreqList.data(), probe);
        for (int k = 0; k < gCircuit->NumSmallSignalFreqs; ++k)
            if (probe[k].Re != 0.0 || probe[k].Im != 0.0)
                walk->tones.push_back({e, k, false, 0.0});
    }
}

// The table of a port whose parameters depend on freq over the present
// list; null for a port that does not follow freq, or after a failure
// (`status` raised). `tones`, when given, are the port's located_tones on
// the large-signal list.
const devices::SpectralResponse *followed_port(InstKnot *instance, PortInstance *port, int *status,
                                               const std::vector<LocatedTone> *tones = nullptr)
{
    if (!follows_frequency(port->FollowState, instance))
        return nullptr;
    PortWalk walk{port, {}, {}};
    if (!gCircuit->SmallSignalMode && port->HarmCount > 0) {
        const int *positions = spectral_harmonic_positions(instance, port->FundIndex, port->HarmCount, port->HarmList);
        walk.harmonics.assign(positions, positions + port->HarmCount);
    }
    if (gCircuit->SmallSignalMode)
        sideband_tone_positions(instance, port, &walk);
    else
        walk.tones = tones ? *tones : located_tones(instance, port);
    walk.n = 2 + (int)std::count_if(walk.tones.begin(), walk.tones.end(),
                                    [](const LocatedTone &tone) { return tone.offset != 0.0; });
    const devices::SpectralResponse *table = followed_response(port->Follow, read_port, &walk, walk.n);
    if (!table)
        *status = std::max(*status, 5);
    return table;
}

// The Norton current of a tone phasor a at a port of impedance Z:
// 2 sqrt(R) a / Z, or 2 a / sqrt(R) for a resistive one.
cplx norton_current(cplx a, cplx Z)
{
    const double R = Z.real();
    return Z.imag() != 0 ? 2.0 * std::sqrt(R) * a / Z : 2.0 / std::sqrt(R) * a;
}

// Harmonic balance. The port is its admittance 1/Z (conjugated at a
// negative frequency, 1/R at DC) beside the Norton current of its drives: each
// large-signal tone A (half amplitude, times Mod) becomes 2 A sqrt(R)/Z
// (2 A/sqrt(R) for a resistive port), a tone at DC counting sqrt 2 of its
// amplitude (twice it for a tone beside DC); each element h of the harmonic
// list adds 2 h/Z; and Vdc drives Re(1/Z) Vdc at DC. A port whose parameters follow freq takes Z and its
// tones at each frequency's own value. In an envelope run a Freq-list tone
// beside its carrier turns there at its offset, e^(j (w - |w_grid|) t), and
// one that follows freq drives with its value at its own frequency w.
bool port_spectra(InstKnot *instance, PortInstance *port, SpectralVector *Y, SpectralVector *S, int *status)
{
    const int count = gCircuit->NumFreqs;
    const double *omegas = gCircuit->OmegaList;
    const std::vector<LocatedTone> tones = located_tones(instance, port);
    const devices::SpectralResponse *follow = followed_port(instance, port, status, &tones);
    if (*status > 3)
        return false;
    auto negative = [&](int k) { return omegas && omegas[k] < 0; };
    auto at = [](const SpectralVector &v) { return cplx(v.Re, v.Im); };
    auto put = [](SpectralVector &v, cplx z) { v = {z.real(), z.imag()}; };
    // Z at frequency k as the list holds it.
    auto impedance = [&](int k) {
        if (follow)
            return at(follow->element(0, 0)[k]);
        return negative(k) ? std::conj(port->Z) : port->Z;
    };
    for (int k = 0; k < count; ++k)
        S[k] = follow ? follow->element(1, 1)[k] : SpectralVector{0.0, 0.0};
    // A terminated port or one the analysis drives keeps its own tones off.
    const int mode = port->Lssp.mode;
    const bool own_tones = mode == 0 || mode == 2;
    if (follow && !own_tones)
        for (int k = 0; k < count; ++k)
            S[k] = {0.0, 0.0};
    if (mode == 3 && port->Lssp.harmonic >= 0 && port->Lssp.harmonic < count) {
        // The drive as the tone of a power source: W = 2 sqrt(R) A.
        const cplx phase =
            std::abs(port->Lssp.reference) > 0 ? port->Lssp.reference / std::abs(port->Lssp.reference) : cplx(1.0);
        const double amplitude =
            port->Lssp.amplitude_now ? port->Lssp.amplitude_now(port->Lssp.context) : port->Lssp.amplitude;
        const cplx a = amplitude / (2.0 * std::sqrt(impedance(port->Lssp.harmonic).real())) * phase;
        put(S[port->Lssp.harmonic], negative(port->Lssp.harmonic) ? std::conj(a) : a);
    }
    // The table holds the sum of the tones on their analysis frequencies;
    // each tone beside one has its own row.
    int row = 2;
    for (const LocatedTone &tone : tones) {
        const int j = tone.position;
        cplx drive;
        if (!follow)
            drive = tone_drive(port, tone.entry, j, tone.offset);
        else if (tone.offset != 0.0) {
            drive = cplx(follow->element(row, 0)[j].Re, follow->element(row, 1)[j].Re);
            ++row;
        } else
            continue;
        if (!own_tones)
            continue;
        const cplx v = drive * envelope_turn(tone.offset);
        put(S[j], at(S[j]) + (tone.conjugate ? std::conj(v) : v));
    }
    for (int k = 0; k < count; ++k) {
        const cplx Z = impedance(k);
        // At DC only the resistance takes part, as in the DC analysis.
        const cplx y = Z.imag() != 0 && k > 0 ? 1.0 / Z : cplx(1.0 / Z.real());
        put(Y[k], y);
        put(S[k], norton_current(at(S[k]), Z));
    }
    if (own_tones && port->HarmCount > 0) {
        const int *positions = spectral_harmonic_positions(instance, port->FundIndex, port->HarmCount, port->HarmList);
        for (int j = 0; j < port->HarmCount; ++j) {
            int i = positions[j];
            if (i < 0)
                continue;
            // An element written in freq holds its value at its own
            // harmonic, as the table took it there.
            cplx h = follow        ? at(follow->element(0, 1)[i])
                     : negative(i) ? std::conj(port->HarmList[j])
                                   : port->HarmList[j];
            put(S[i], at(S[i]) + 2.0 * h * at(Y[i]));
        }
    }
    // Source stepping scales the drives, not the DC voltage Vdc. An
    // external drive replaces them all.
    const double level = load_context()->spectral_source_level;
    for (int k = 0; k < count; ++k)
        S[k] = port->StcActive ? SpectralVector{0.0, 0.0} : SpectralVector{level * S[k].Re, level * S[k].Im};
    if (port->StcActive && port->StcHarmIndex >= 0 && port->StcHarmIndex < count)
        put(S[port->StcHarmIndex], at(S[port->StcHarmIndex]) + port->StcValue);
    S[0] = {S[0].Re + Y[0].Re * port->Vdc, 0.0};
    if (port->Lssp.harmonic >= 0 && port->Lssp.harmonic < count)
        port->LsspDrive = at(S[port->Lssp.harmonic]);
    return true;
}

// The sideband system: the admittance 1/Z at every sideband (no sideband is
// DC, so a complex Z counts whole) beside the Norton current of the
// small-signal powers, formed as the large-signal tones are. A port whose
// parameters follow freq takes Z and its tones at each sideband's own
// frequency.
bool port_sideband_spectra(InstKnot *instance, PortInstance *port, SpectralVector *Y, SpectralVector *S, int *status)
{
    const int count = gCircuit->NumSmallSignalFreqs;
    const double *omegas = gCircuit->OmegaList;
    const devices::SpectralResponse *follow = followed_port(instance, port, status);
    if (*status > 3)
        return false;
    if (follow)
        std::copy(follow->element(1, 1), follow->element(1, 1) + count, S);
    else
        small_signal_tones(instance, port->SourceList, port->FreqList.data(), S);
    for (int k = 0; k < count; ++k) {
        const cplx Z = follow                    ? cplx(follow->element(0, 0)[k].Re, follow->element(0, 0)[k].Im)
                       : omegas && omegas[k] < 0 ? std::conj(port->Z)
                                                 : port->Z;
        const cplx y = Z.imag() != 0 ? 1.0 / Z : cplx(1.0 / Z.real());
        Y[k] = {y.real(), y.imag()};
        const cplx norton = norton_current(cplx(S[k].Re, S[k].Im), Z);
        S[k] = {norton.real(), norton.imag()};
    }
    return true;
}

// The Norton form of the port: its Norton current flows from p- to p+.
bool port_norton(InstKnot *instance, PortInstance &port, bool sidebands, SpectralVector *Y, SpectralVector *S,
                 NortonRows *rows, int *status)
{
    *rows = {node_of(instance, 0), node_of(instance, 1), &port.Elements};
    return sidebands ? port_sideband_spectra(instance, &port, Y, S, status)
                     : port_spectra(instance, &port, Y, S, status);
}

} // namespace

void set_port_lssp(InstKnot *port, const PortDrive &drive)
{
    if (PortInstance *record = record_of<PortInstance>(port)) {
        record->Lssp = drive;
        record->LsspDrive = 0.0;
    }
}

std::complex<double> port_lssp_drive(const InstKnot *port)
{
    const auto *record = static_cast<const PortInstance *>(port->instance_data);
    return record ? record->LsspDrive : 0.0;
}

bool PortHasPowerAtHarmonicIndex(InstKnot *instance, int harmonic)
{
    PortInstance *port = record_of<PortInstance>(instance);
    if (!port || harmonic < 0 || harmonic >= gCircuit->NumFreqs)
        return false;
    for (const SpectralSourceEntry *e = port->SourceList; e; e = e->next) {
        bool conjugate;
        if (e->kind == kLargeSignalTone && e->value != 0.0 &&
            spectral_tone_position(instance, e, port->FreqList.data(), &conjugate) == harmonic)
            return true;
    }
    if (port->HarmCount > 0) {
        const int *positions = spectral_harmonic_positions(instance, port->FundIndex, port->HarmCount, port->HarmList);
        for (int j = 0; j < port->HarmCount; ++j)
            if (positions[j] == harmonic && port->HarmList[j] != 0.0)
                return true;
    }
    return false;
}

// DC: a change of Vdc moves the Norton current by v/R. AC: the change is
// taken in dB of the source amplitude (the AC source scales by 10^(v/20)),
// so the Norton current moves by ln10/20·v times its value. Any other mode
// has no terms and is refused.
int PortSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    PortInstance *port = record_of<PortInstance>(instance);
    netdev::SensitivityTarget target(mode);
    if (!port || !target.valid)
        return kRefused;
    std::complex<double> v;
    if (!read_complex(change, &v))
        return 0;
    int p = node_of(instance, 0), n = node_of(instance, 1);
    double R = port->Z.real();
    cplx d;
    if (target.dc) {
        if (id != 1)
            return 0;
        d = v.real() / R;
    } else {
        cplx b = v * 2.0 * 2.302585093 / 20.0;
        d = port->Z.imag() != 0 ? b * std::sqrt(R) * port->Pac / port->Z : b * port->Pac / std::sqrt(R);
    }
    target.add(p, d);
    target.add(n, -d);
    return 0;
}

namespace {

// A port has a harmonic-balance state per frequency of its Freq list. The
// port that a frequency-converting S-parameter analysis drives runs at the
// analysis frequency; under plain conversion a port with one Freq runs at it;
// every other port converts no frequency.
bool port_frequencies(const InstKnot *instance, SourceFrequencies *out)
{
    const PortInstance *port = static_cast<const PortInstance *>(instance->instance_data);
    if (!port)
        return false;
    const int selected = load_context()->conversion_port;
    out->list = port->FreqList.data();
    out->count = (int)port->FreqList.size();
    out->drives = (selected == -1 && port->SingleFreqGiven) || selected == port->Num;
    out->omega = selected == -1 && port->SingleFreqGiven ? port->SingleOmega : device_omega();
    return true;
}

// Operating point: the current through the port's resistance, the power it
// takes and the voltage across it beyond Vdc.
const char *const PortDcopNames[] = {"Iport", "Power", "Vport"};

void dcopLoadPort(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    if (level < 1 || level > 4)
        return;
    PortInstance *port = record_of<PortInstance>(instance);
    double Vd = x[node_of(instance, 0)] - x[node_of(instance, 1)] - port->Vdc;
    values[0] = Vd / port->Z.real();
    if (level >= 2)
        values[1] = values[0] * Vd;
    if (level >= 3)
        values[2] = Vd;
}

DcopDevDescriptor PortDcopDevDescriptor = {{3, 3, 2, 1}, PortDcopNames, dcopLoadPort};

// The frequency (hertz) of a large-signal entry: its Freq entry, or its
// mixing vector over the fundamentals.
double port_tone_frequency(const PortInstance *port, const SpectralSourceEntry *e, const double *fundamentals,
                           int count)
{
    if (is_explicit(e->mixing)) {
        size_t i = explicit_position(e->mixing);
        return i >= 1 && i <= port->FreqList.size() ? port->FreqList[i - 1] / (2 * M_PI) : 0.0;
    }
    double f = 0;
    for (int k = 0; k < count && k < kMixingSize; ++k)
        f += e->mixing[k] * (fundamentals ? fundamentals[k] : 0.0);
    return f;
}

// The real part of Mod times a tone phasor.
double modulated_real(const PortInstance *port, const SpectralSourceEntry *e, std::complex<double> v)
{
    if (port->Mod == 1.0)
        return v.real();
    double im_mod = e->negated ? -port->Mod.imag() : port->Mod.imag();
    return port->Mod.real() * v.real() - im_mod * v.imag();
}

// The source current at time t of the large-signal tones and the harmonic
// list, into the resistance R.
double GetTRANsourceValueForPort(const PortInstance *port, double t, const double *fundamentals, int count, double R)
{
    double value = 0;
    for (const SpectralSourceEntry *e = port->SourceList; e; e = e->next) {
        if (e->kind != kLargeSignalTone || SkipThisSource(kMixingSize, e->mixing, count))
            continue;
        double f = port_tone_frequency(port, e, fundamentals, count);
        double re = modulated_real(port, e, e->value * std::polar(1.0, 2 * M_PI * f * t));
        value += (f != 0 ? 2.0 : std::sqrt(2.0)) * (2 / std::sqrt(R)) * re;
    }
    if (port->HarmCount > 0 && port->FundIndex >= 1 && port->FundIndex <= count) {
        double w = 2 * M_PI * fundamentals[port->FundIndex - 1] * t;
        value += port->HarmList[0].real();
        for (int i = 1; i < port->HarmCount; ++i)
            value += 2 * (port->HarmList[i].real() * std::cos(i * w) - port->HarmList[i].imag() * std::sin(i * w));
    }
    return value;
}

// The time-zero source current of the tones, with which the transient's
// initial DC solution starts.
double GetValueForPortAtDC(const PortInstance *port, int count)
{
    double value = 0, R = port->Z.real();
    for (const SpectralSourceEntry *e = port->SourceList; e; e = e->next)
        if (e->kind == kLargeSignalTone && !SkipThisSource(kMixingSize, e->mixing, count))
            value += 2 * (2 / std::sqrt(R)) * (port->Mod * e->value).real();
    if (port->HarmCount > 0 && port->FundIndex >= 1 && port->FundIndex <= count) {
        value += port->HarmList[0].real();
        for (int i = 1; i < port->HarmCount; ++i)
            value += 2 * port->HarmList[i].real();
    }
    return value;
}

// Only the resistance of Z takes part; the tones bound the step.
int tran2_init_ports(ModelKnot *first, Tran2Data *tran)
{
    int count = static_cast<int>(tran->freqs.size());
    for_each_instance(first, [&](InstKnot *instance) {
        PortInstance *port = record_of<PortInstance>(instance);
        if (port->Z.imag() != 0)
            PrintErrorMessages(kLevelWarning, nullptr,
                               "Only a resistive impedance is supported for the transient analysis of\ncomponent %s. "
                               "Using %g Ohms, the value of the specified impedance at DC",
                               instance_path(instance), port->Z.real());
        port->TranResistance = port->Z.real();
        for (const SpectralSourceEntry *e = port->SourceList; e; e = e->next) {
            if (e->kind != kLargeSignalTone || SkipThisSource(kMixingSize, e->mixing, count))
                continue;
            double f = std::fabs(port_tone_frequency(port, e, tran->freqs.data(), count));
            tran->source_bandwidth = std::max(tran->source_bandwidth, 8 * f);
            if (f != 0)
                tran->time_bound = std::min(tran->time_bound, 1 / (16 * f));
        }
    });
    return 0;
}

int tran2_timepoint_setup_ports(ModelKnot *first, Tran2Data *tran)
{
    if (tran->time <= 0)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        PortInstance *port = record_of<PortInstance>(instance);
        port->TranSourceCurrent =
            port->Vdc / port->TranResistance +
            GetTRANsourceValueForPort(port, tran->time, tran->freqs.data(), static_cast<int>(tran->freqs.size()),
                                      port->TranResistance);
    });
    return 0;
}

NortonCurrent port_tran_current(InstKnot *instance, PortInstance &port, Tran2Data *tran)
{
    const double *x = tran->x;
    int p = node_of(instance, 0), n = node_of(instance, 1);
    double R = tran->time > 0 ? port.TranResistance : port.Z.real();
    double I = tran->time > 0 ? (x[p] - x[n]) / R - port.TranSourceCurrent
                              : (x[p] - x[n] - port.Vdc) / R -
                                    GetValueForPortAtDC(&port, static_cast<int>(tran->freqs.size()));
    return {p, n, I, 1 / R, &port.Elements};
}

TranDescriptor PortTranDescriptor = {
    .Init = tran2_init_ports,
    .TimepointSetUp = tran2_timepoint_setup_ports,
    .Load = tran_load_nortons<PortInstance, port_tran_current>,
};

} // namespace

namespace netdev {

CktDevDescriptor PortCktDevDescriptor = {
    .Initialize = InitializePorts,
    .DC_Load = DC_LoadPorts,
    .PWL_Load = PWL_LoadPorts,
    .AC_Load = AC_LoadPorts,
    .SpectralLoad = spectral_load_nortons<PortInstance, port_norton>,
    .SSSpectralLoad = sideband_load_nortons<PortInstance, port_norton>,
    .dI_dParam = netdev::dI_dParam_entry<PortSensitivity>,
    .TransientTable = &PortTranDescriptor,
    .FreqPlanTable = &source_frequency_map<terminal_rows, port_frequencies>,
    .OpPointTable = &PortDcopDevDescriptor,
};

} // namespace netdev

namespace {

InstKnot *numbered_port_instance(int num)
{
    for (InstKnot *instance = gCircuit ? static_cast<InstKnot *>(gCircuit->PortList) : nullptr; instance;
         instance = instance->next) {
        PortInstance *port = record_of<PortInstance>(instance);
        if (port && port->Num == num)
            return instance;
    }
    return nullptr;
}

PortInstance *numbered_port(int num)
{
    InstKnot *instance = numbered_port_instance(num);
    return instance ? record_of<PortInstance>(instance) : nullptr;
}

// The admittance the harmonic-balance load stamps at analysis frequency k:
// with Z at that frequency's own value when the port follows freq.
cplx port_admittance(InstKnot *instance, int k)
{
    PortInstance *port = record_of<PortInstance>(instance);
    const double *omegas = gCircuit ? gCircuit->OmegaList : nullptr;
    int status = 0;
    const devices::SpectralResponse *follow = followed_port(instance, port, &status);
    const cplx Z = follow                     ? cplx(follow->element(0, 0)[k].Re, follow->element(0, 0)[k].Im)
                   : omegas && omegas[k] < 0 ? std::conj(port->Z)
                                             : port->Z;
    if (k == 0 || Z.imag() == 0)
        return cplx(1.0 / Z.real());
    return 1.0 / Z;
}

} // namespace

namespace netdev {

int stcActivatePort(int num, int k, std::complex<double> value, std::complex<double> *admittance)
{
    InstKnot *instance = numbered_port_instance(num);
    if (!instance)
        return 0;
    PortInstance *port = record_of<PortInstance>(instance);
    port->StcActive = 1;
    port->StcHarmIndex = k;
    port->StcValue = k > 0 ? value / 2.0 : value;
    if (admittance)
        *admittance = port_admittance(instance, k);
    return 1;
}

int stcDeactivatePort(int num)
{
    PortInstance *port = numbered_port(num);
    if (!port)
        return 0;
    port->StcActive = 0;
    return 1;
}

int GetPortVoltageAtHarmonic(int num, int k, std::complex<double> *v, std::complex<double> *admittance)
{
    InstKnot *instance = numbered_port_instance(num);
    CircuitData *data = gCircuit;
    if (!instance || !data || !data->SolutionSpectrumList || k < 0 || k >= data->NumFreqs)
        return 0;
    auto phasor = [&](int node) {
        return node > 0 ? cplx(data->SolutionSpectrumList[node][k].Re, data->SolutionSpectrumList[node][k].Im)
                        : cplx(0.0);
    };
    *v = (phasor(node_of(instance, 0)) - phasor(node_of(instance, 1))) * (k > 0 ? 2.0 : 1.0);
    if (admittance)
        *admittance = port_admittance(instance, k);
    return 1;
}

double port_resistance(int num)
{
    PortInstance *port = numbered_port(num);
    return port ? port->Z.real() : 0.0;
}

int GetNumberOfPorts()
{
    int count = 0;
    for (InstKnot *instance = gCircuit ? static_cast<InstKnot *>(gCircuit->PortList) : nullptr; instance;
         instance = instance->next)
        if (record_of<PortInstance>(instance))
            ++count;
    return count;
}

} // namespace netdev

namespace devices {

const SpectralVector *followed_port_impedances(int number, int *status)
{
    InstKnot *instance = numbered_port_instance(number);
    PortInstance *port = instance ? record_of<PortInstance>(instance) : nullptr;
    const SpectralResponse *follow = port ? followed_port(instance, port, status) : nullptr;
    return follow ? follow->element(0, 0) : nullptr;
}

} // namespace devices
