// The library of the behavioural blocks of system-level design: the system
// amplifier, the system mixer and the intermodulation-table mixer. Their
// gain compression (an odd in-phase polynomial P and a quadrature polynomial
// Q of the input wave amplitude, clipped beyond their saturation points, made
// from datasheet figures or a data file's GCOMP blocks), the power-wave ports
// of the amplifier and the mixer and their loads, the noise of a two-port
// referred to its input, and the walks their analysis entries share.
#pragma once

#include <cfloat>
#include <cmath>
#include <complex>
#include <memory>
#include <span>
#include <vector>

#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "sparse/block_loads.h"
#include "tran/tran.h"

struct ZVvar;
struct ip_pvalue;
struct SpectralVector;
struct SparseElement;

// Decibel forms of the figures; what would overflow a double saturates at
// DBL_MAX.
constexpr double kAmplifierLn10 = 2.302585093;
// The power in watts of a level in dBm.
inline double dbm_to_watts(double dbm) { return dbm >= 709 ? DBL_MAX : std::exp((dbm - 30) / 10 * kAmplifierLn10); }
// A ratio r dB below one: 10^(-r/20).
inline double db_below(double r) { return -r >= 709 ? DBL_MAX : std::exp(-r / 20 * kAmplifierLn10); }
// The voltage ratio of a gain in dB: 10^(gain/20).
inline double db_gain(double gain) { return gain >= 709 ? DBL_MAX : std::exp(gain / 20 * kAmplifierLn10); }

// Items of a compression specification; kGcomp7 (a data file's gain table)
// stands alone.
enum : unsigned { kTOI = 1, kP1dB = 2, kSOI = 4, kAM2PM = 8, kPsat = 16, kGcomp7 = 32 };

// The compression functions: y = P(x) in phase and q = Q(x) in quadrature of
// the input wave amplitude x, held at their clip-point values beyond
// [x_lo, x_hi]. Index = power; index 0 is never used.
struct PolyCoefData {
    int order = 1, quadrature_order = 0;
    // A fitted gain table reaches order 10 in both polynomials.
    double c[11] = {}, q[11] = {};
    double x_hi = DBL_MAX, x_lo = -DBL_MAX, y_hi = DBL_MAX, y_lo = -DBL_MAX, q_hi = 0, q_lo = 0;
};

// The linear amplifier: P(x) = x, no quadrature part, no clipping.
inline void make_linear(PolyCoefData *p)
{
    *p = PolyCoefData{};
    p->c[1] = 1.0;
}

// The polynomials of a specification with the small-signal gain magnitude K;
// figures are GainCompPower, GainComp, SOI, TOI, Psat, GainCompSat, AM2PM and
// PAM2PM (powers in dBm, output-referred unless refer_to_input). False, after
// a level-4 report naming the instance, for a combination that is not
// supported (also one that cannot saturate); p is then linear.
bool ComputeAmplifierPolynomial(const char *path, unsigned spec, double K, const double figures[8],
                                bool refer_to_input, PolyCoefData *p);
// The mixer's polynomial: the same scheme with figures GainCompPower,
// GainComp, SOI, TOI, Psat and GainCompSat and the conversion gain magnitude
// K, which also makes the linear term when nothing compresses; its reports
// name the mixer.
bool ComputeMixerPolynomial(const char *path, unsigned spec, double K, const double figures[6], bool refer_to_input,
                            PolyCoefData *p);
// P, Q and their slopes at x (flags bit 1 values, bit 2 slopes).
void EvaluateSysAmplifier(double x, double *y, double *dy, double *q, double *dq, const PolyCoefData *p, int flags);
void EvaluateDerivPoly(double x, const PolyCoefData *p, double *d1, double *d2);
// 5 when P turns between the clip points, else 0.
int AmpPolyStrangeBehavior(const PolyCoefData *p);

// What the gain-compression blocks of a data-file chain give: the figures
// (in the order of ComputeAmplifierPolynomial) of the first usable block
// among GCOMP1..GCOMP6, or kGcomp7 for a gain table.
enum class GainCompBlocks { kNone, kAccepted, kRedundant, kMalformed, kNoBlock };
// Walks the chain; the block's section is the one at `frequency` (else the
// first). Only the items of the accepted block are set in *spec and
// figures; kRedundant when a second recognised block follows, kMalformed
// (spec 0) when a block's variable does not have the shape of one, kNoBlock
// when the chain holds no GCOMP1..GCOMP7 variable at all (a file of another
// kind), kNone when its blocks give no usable values.
GainCompBlocks ReadGainCompBlocks(ZVvar *chain, double frequency, unsigned *spec, double figures[8]);

// One row of a GCOMP7 gain table: input power (dBm), gain (dB) and phase
// (degrees).
struct Gcomp7Point {
    double pin, gain_db, phase_deg;
};
// The table at `frequency` of the chain's first GCOMP7 variable. False after
// a level-3 warning naming the instance (`kind` "amplifier" or "mixer").
bool ReadGcomp7Table(const char *path, const char *kind, ZVvar *chain, double frequency,
                     std::vector<Gcomp7Point> *points);
// Fits the table by odd polynomials in the input amplitude whose
// fundamental gives the table's complex gain times K. With `clip` the
// output holds beyond the amplitude of the last point. False (p linear)
// when the least-squares fit fails.
bool FitGcomp7DataToPoly(const std::vector<Gcomp7Point> &points, double K, bool clip, PolyCoefData *p);
// The mixer's gain table: the compressed wave y, its quadrature part q
// (AM-to-PM of the table) and their slopes at input amplitude x, interpolated
// in the input power at every evaluation, for a table made at gain magnitude
// K (flags bit 1 values, bit 2 slopes). Below the table the gain is K; above
// it the output power holds at the last point's.
void EvaluateMixerGCData(double x, double *y, double *dy, double *q, double *dq, const std::vector<Gcomp7Point> &table,
                         double K, int flags);

// ---- The wave ports of the behavioural two-ports (amplifier and mixer) ------

// The convolution settings' id (100..107) of a two-port's ImpNoncausalLength
// (24), ImpMode (31), ImpMaxFreq (25), ImpDeltaFreq (26), ImpMaxPts (27),
// ImpWindow (28), ImpRelTrunc (29) and ImpAbsTrunc (30); else 0.
int convolution_param_id(int id);
// The data-file chain a GainCompFile value refers to, else null.
ZVvar *gain_comp_file_chain(const ip_pvalue *value);
// The coefficients of V (VN) and I (BN) of a port column in a port row
// b_row - s a_column (own_port: the row's own port, whose reflected wave b is
// part of the row). With `dc` the real parts alone.
void wave_row_coefficients(std::complex<double> s, std::complex<double> z_row, std::complex<double> z_column,
                           bool own_port, bool dc, std::complex<double> *VN, std::complex<double> *BN);
// A constant coefficient over the present frequency list: the real part of
// `dc` at 0 Hz, the value itself, conjugated at a negative frequency (a
// small-signal list has no DC entry at its head).
SpectralVector *wave_coefficient_spectrum(std::complex<double> dc, std::complex<double> value, SpectralVector *out);

// One column's term VN V + BN I of a port row (the row of a branch current)
// with its two matrix elements.
struct WaveTerm {
    SparseElement *by_voltage, *by_current;
    int row, node, branch;
};
// The port current leaving its node (and its element with the Jacobian).
void load_port_current_dc(SparseElement *node_branch, int node, int branch, const double *x, double *rhs,
                          double *scale, bool jacobian);
// The term in DC (real parts) from the solution x.
void load_wave_term_dc(const WaveTerm &t, std::complex<double> VN, std::complex<double> BN, const double *x,
                       double *rhs, double *scale, bool jacobian);
// The term in harmonic balance, VN0 and BN0 at zero frequency: its blocks
// (with the Jacobian) and its residual.
void load_wave_term_spectra(const WaveTerm &t, std::complex<double> VN, std::complex<double> BN,
                            std::complex<double> VN0, std::complex<double> BN0, bool jacobian, bool residual);

// The noise data of a two-port referred to its input: a noise figure alone,
// or NFmin (dB), Rn and Sopt on the reference resistance R0.
struct TwoPortNoise {
    bool two_port;
    double nf, rn;
    std::complex<double> sopt;
    double R0;
};
// The correlation N of the noise waves on the input and output rows, with
// the input reflection S11 and the transmission S21 to the output: the noise
// figure alone is a wave |S21|^2 k T0 (F - 1) at the output; two-port data
// are an input noise-wave correlation taken through [[S11, 1], [S21, 0]].
// The data's warnings (naming `kind` and the instance) only when `warn`.
void two_port_noise_waves(const char *path, const char *kind, const TwoPortNoise &data, std::complex<double> S11,
                          std::complex<double> S21, bool warn, std::complex<double> N[2][2]);
// The correlation of outputs i and j of the noise waves N on `rows` summed
// over the small-signal sidebands (below: the waves of a negative sideband).
std::complex<double> sideband_noise_waves(SpectralVector ***adjoint, int i, int j, const int rows[2], int sidebands,
                                          const std::complex<double> above[2][2],
                                          const std::complex<double> below[2][2]);

namespace devices {

// ---- The gain-compression part of the amplifier and the mixer ------------------

// A compression figure that was not given: it converts to the largest double,
// which means absent.
constexpr double kNotGivenPower = 3077.06;

// What the amplifier's and the mixer's compressions do differently.
struct CompressionKind {
    const char *kind;  // "amplifier" or "mixer", in the GCOMP7 messages
    const char *model; // the place of the kind's warnings
    // The warning of a malformed GCOMP block.
    const char *malformed;
    // How many figures the kind has (the mixer has no AM2PM and PAM2PM) and
    // the ids of ReferToInput and ClipDataFile (-1: none).
    int figure_count, refer_to_input_id, clip_data_file_id;
    // The error level a refused combination raises the run to.
    int refused_level;
    // The mixer: a file clears the items given before it and its block adds
    // its own; only a GainCompType of 1 reads the file again at a new
    // GainCompFreq, whose block need only share an item with the present
    // ones; a figure changed while GainCompType is 1 is ignored, and one
    // refused stays stored; the GCOMP7 table is interpolated, not fitted.
    // The amplifier: the file's block replaces the items; a file of no
    // GCOMP block is refused.
    bool mixer;
};
extern const CompressionKind kAmplifierCompression, kMixerCompression;

// The compression settings of an instance and what they make.
struct GainCompression {
    unsigned spec = 0;
    // The polynomial must be made again before the next load.
    bool recompute = true;
    bool refer_to_input = false;
    int comp_type = 3, clip_data_file = 0;
    // GainCompPower, GainComp, SOI, TOI, Psat, GainCompSat, AM2PM, PAM2PM, in
    // the order of ComputeAmplifierPolynomial.
    double figures[8] = {kNotGivenPower, 1.0, kNotGivenPower, kNotGivenPower, 0.0, 5.0, 0.0, 0.0};
    double gain_comp_freq = 0;
    // The data-file chain of GainCompFile (the data layer owns it).
    ZVvar *gain_comp_file = nullptr;
    PolyCoefData poly;
    // The mixer's GCOMP7 table, interpolated at every evaluation.
    std::vector<Gcomp7Point> table;
};

// The slot of the figure with parameter id 2.. (GainCompPower onwards), else
// null.
double *figure_slot(GainCompression *c, const CompressionKind &kind, int id);
// The item a figure gives; GainComp belongs to GainCompPower and
// GainCompSat to Psat, and neither marks an item itself.
unsigned figure_item(int id);
// One parameter assignment at creation when it is one of the compression's
// (the figures, ReferToInput, GainCompFreq, GainCompType, GainCompFile,
// ClipDataFile); false for any other id.
bool read_compression_param(GainCompression *c, const CompressionKind &kind, const DeviceParamView &p,
                            char **error);
// The file's blocks, read once every parameter is in (so GainCompFreq picks
// the section wherever it stands in the list); the refusals go to *error.
void read_compression_file(const char *path, GainCompression *c, const CompressionKind &kind, char **error);
// Makes the polynomial (or, for the mixer, reads the GCOMP7 table) for the
// gain magnitude K and clears the recompute mark.
void compute_compression(const char *path, GainCompression *c, const CompressionKind &kind, double K);
// A figure changed after set-up: applied (go on with the change), refused,
// or ignored (nothing more to do).
enum class FigureChange { kApplied, kRefused, kIgnored };
FigureChange change_figure(GainCompression *c, const CompressionKind &kind, int id, double value);
// A new GainCompFreq: the file's figures at it, provided they are items the
// instance was made with; false (all kept) when they are not.
bool change_compression_frequency(const char *path, GainCompression *c, const CompressionKind &kind,
                                  double frequency);
// A query of a figure, ReferToInput or GainCompFreq; false for any other id.
bool query_compression(GainCompression *c, const CompressionKind &kind, int id, ip_pvalue *value);

// ---- The power-wave ports of the amplifier and the mixer --------------------------

// Ports of a block, each a one-port to ground written as the wave equation
// b_j - sum_i S_ji a_i on its branch current: S, the reference impedances,
// the terminals and branch rows, and the elements (node j, branch j),
// (branch j, branch i) and (branch j, node i).
template <int Count> struct WavePorts {
    std::complex<double> S[Count][Count] = {};
    std::complex<double> Z[Count];
    int nodes[Count] = {}, branches[Count] = {};
    SparseElement *node_branch[Count] = {}, *bb[Count][Count] = {}, *bn[Count][Count] = {};

    WavePorts()
    {
        for (std::complex<double> &z : Z)
            z = {50, 0};
    }
    // The coefficients of V_i (VN) and I_i (BN) in port row j; with `dc` the
    // real parts alone.
    void coefficients(int j, int i, bool dc, std::complex<double> *VN, std::complex<double> *BN) const
    {
        wave_row_coefficients(S[j][i], Z[j], Z[i], i == j, dc, VN, BN);
    }
    WaveTerm term(int j, int i) const { return {bn[j][i], bb[j][i], branches[j], nodes[i], branches[i]}; }
    double sqrt_r(int j) const { return std::sqrt(Z[j].real()); }
    // The incident wave at port j with the real reference resistance.
    double real_wave(const double *x, int j) const
    {
        const double R = Z[j].real();
        return (x[nodes[j]] + R * x[branches[j]]) / (2 * std::sqrt(R));
    }
};

// The port elements, port by port: (node j, branch j), then (branch j,
// branch i) and (branch j, node i) of every column i that `used(j, i)`.
template <int Count, typename Used> void take_port_elements(WavePorts<Count> *ports, SparseMatrix *matrix, Used used)
{
    for (int j = 0; j < Count; ++j) {
        ports->node_branch[j] = spGetElement(matrix, ports->nodes[j], ports->branches[j]);
        for (int i = 0; i < Count; ++i)
            if (used(j, i)) {
                ports->bb[j][i] = spGetElement(matrix, ports->branches[j], ports->branches[i]);
                ports->bn[j][i] = spGetElement(matrix, ports->branches[j], ports->nodes[i]);
            }
    }
}

// The real port equations at the solution x (DC and the piecewise-linear
// pass): each port current out of its node and the terms `used(j, i)`.
template <int Count, typename Used>
void load_ports_dc(const WavePorts<Count> &ports, const double *x, double *rhs, double *scale, bool jacobian, Used used)
{
    for (int j = 0; j < Count; ++j) {
        load_port_current_dc(ports.node_branch[j], ports.nodes[j], ports.branches[j], x, rhs, scale, jacobian);
        for (int i = 0; i < Count; ++i) {
            if (!used(j, i))
                continue;
            std::complex<double> VN, BN;
            ports.coefficients(j, i, true, &VN, &BN);
            load_wave_term_dc(ports.term(j, i), VN, BN, x, rhs, scale, jacobian);
        }
    }
}

// The AC stamps of the port equations: the port currents and the complex
// coefficients of the terms `used(j, i)`.
template <int Count, typename Used> void load_ports_ac(const WavePorts<Count> &ports, Used used)
{
    for (int j = 0; j < Count; ++j) {
        add_complex(ports.node_branch[j], 1.0, 0.0);
        for (int i = 0; i < Count; ++i) {
            if (!used(j, i))
                continue;
            std::complex<double> VN, BN;
            ports.coefficients(j, i, false, &VN, &BN);
            add_complex(ports.bn[j][i], VN.real(), VN.imag());
            add_complex(ports.bb[j][i], BN.real(), BN.imag());
        }
    }
}

// The port equations in harmonic balance: node currents and each used
// term's blocks (with the Jacobian) and, outside the small-signal system,
// residuals.
template <int Count, typename Used>
void load_ports_spectra(const WavePorts<Count> &ports, bool jacobian, bool residual, Used used)
{
    for (int j = 0; j < Count; ++j) {
        if (jacobian)
            spbLoadReal(1.0, ports.node_branch[j]);
        if (residual)
            spbLoadOnesRHS(ports.nodes[j], 0, ports.branches[j]);
        for (int i = 0; i < Count; ++i) {
            if (!used(j, i))
                continue;
            std::complex<double> VN, BN, VN0, BN0;
            ports.coefficients(j, i, false, &VN, &BN);
            ports.coefficients(j, i, true, &VN0, &BN0);
            load_wave_term_spectra(ports.term(j, i), VN, BN, VN0, BN0, jacobian, residual);
        }
    }
}

// A term of a port row in the transient: port row j, column i and the
// indices of its voltage (VN) and current (BN) responses.
struct PortResponse {
    int row, column, voltage, current;
};
// The transient port equations: each port current out of its node, and each
// term as the convolutions of its responses with V_i and I_i (history h and
// present-sample weight w of each response).
template <int Count>
void load_port_convolutions(const WavePorts<Count> &ports, std::span<const PortResponse> terms, const double *history,
                            const double *weight, const double *x, double *rhs, double *scale, bool jacobian)
{
    for (int j = 0; j < Count; ++j)
        load_port_current_dc(ports.node_branch[j], ports.nodes[j], ports.branches[j], x, rhs, scale, jacobian);
    for (const PortResponse &t : terms) {
        const int j = t.row, i = t.column, v = t.voltage, b = t.current;
        const double by_voltage = history[v] + weight[v] * x[ports.nodes[i]];
        const double by_current = history[b] + weight[b] * x[ports.branches[i]];
        rhs[ports.branches[j]] -= by_voltage + by_current;
        scale[ports.branches[j]] += std::fabs(by_voltage) + std::fabs(by_current);
        if (jacobian) {
            add_real(ports.bn[j][i], weight[v]);
            add_real(ports.bb[j][i], weight[b]);
        }
    }
}

// The present time point's history part and present-sample weight of every
// response convolved with its input, 0 for one `skip(r)` leaves out or that
// has no input or response.
template <typename Skip>
void convolve_responses(ConvolveData *data, std::span<Waveform *const> responses, std::span<Waveform *const> inputs,
                        double *history, double *weight, Skip skip)
{
    for (size_t r = 0; r < responses.size(); ++r) {
        history[r] = weight[r] = 0.0;
        if (skip((int)r) || !inputs[r] || !responses[r])
            continue;
        history[r] = waveform_convolve_incompletely(responses[r], data, inputs[r]);
        weight[r] = data->derivative;
    }
}

// The reference impedances of the transient's ports must be real: the
// error naming the instance, true when refused.
bool refuse_complex_references(const char *path, std::complex<double> Z1, std::complex<double> Z2);
// Ends the run before the transient's first point after a refused set-up:
// the analysis reports the failure.
void end_run_if_refused(bool refused);

// ---- Harmonic-balance blocks of a derivative waveform ------------------------------

// One column a derivative waveform drives: its element and its input weight
// (null: none).
struct DerivativeColumn {
    SparseElement *element;
    const SpectralVector *in;
};
// How the blocks are loaded: the large-signal system (with the block
// option `full`) or the small-signal sidebands.
struct BlockLoad {
    bool sidebands;
    int full;
};
// The conversion blocks of one derivative waveform with output weight `out`
// into every column (a null element is skipped), from a copy of the waveform
// in work array `work`: in the large-signal system one transform of it fills
// every column's block; the sideband loader transforms a copy per column.
void load_derivative_blocks(const double *wave, const SpectralVector *out, std::span<const DerivativeColumn> columns,
                            int work, BlockLoad load);

// ---- Noise referred to the input ------------------------------------------------------

// The noise settings of a block: a noise figure alone, or NFmin (one slot
// with NF), Rn and Sopt; and its envelope-noise factors, formed once per
// envelope run.
struct BlockNoise {
    double nf = 0, rn = 0;
    std::complex<double> sopt{0, 0};
    bool given = false, two_port = false;
    TwoPortEnvNoise env;
    unsigned env_run = 0;

    // Noise figure 0 dB adds no noise at all.
    bool noisy() const { return given && nf != 0; }
};
// The parameter ids of NF, NFmin, Rn and Sopt.
struct NoiseIds {
    int nf, nf_min, rn, sopt;
};
// One assignment at creation when it is a noise parameter of the amplifier
// or the mixer; false for any other id.
bool read_noise_param(BlockNoise *noise, const NoiseIds &ids, const DeviceParamView &p, char **error);
// The linear noise of a block whose noise waves N leave the rows `rows`.
void add_row_noise(ComplexPair **transfer, ComplexPair **correlation, int count, const char *path, const char *kind,
                   const int rows[2], const std::complex<double> N[2][2]);
// Harmonic-balance noise over the small-signal sidebands: the noise waves of
// reflection S11 and conversion g above zero frequency, of their conjugates
// below.
void add_sideband_row_noise(SpectralVector ***adjoint, ComplexPair **correlation, int count, const char *path,
                            const char *kind, const int rows[2], const BlockNoise &noise, double R0,
                            std::complex<double> S11, std::complex<double> g);
// The noise waves N of a block with reflection S11 and conversion g, on the
// reference resistance R0.
void block_noise_waves(const char *path, const char *kind, const BlockNoise &noise, double R0, std::complex<double> S11,
                       std::complex<double> g, bool warn, std::complex<double> N[2][2]);

// Whether a block draws its envelope noise in this step: its noise figure
// is given and not 0, and the step draws.
inline bool draws_block_noise(const BlockNoise &noise) { return noise.noisy() && envelope_noise_draw(); }
// The envelope noise of a block's input at 290 K in a step that draws: e_V
// into eV and, with two-port data, the correlated current e_I into eI, from
// factors formed once per envelope run on the reference impedance `zref`
// (their warnings naming the instance).
void draw_block_noise(const char *path, BlockNoise *noise, std::complex<double> zref, SpectralVector *eV,
                      SpectralVector *eI);
// The same noise at the input of a wave port with reflection S and
// reference impedance Z on `node` and `row`: with two-port data the current
// e_I leaves the node and the voltage e_V enters the row through the row's
// coefficient of its own voltage. Returns e_V, which the block adds to the
// input voltage (two-port data) or to the input wave (a noise figure
// alone).
const SpectralVector *draw_port_noise(InstKnot *instance, BlockNoise *noise, std::complex<double> zref, int node,
                                      int row, std::complex<double> S, std::complex<double> Z);
// That noise at port `port` of `ports`, null when nothing is drawn.
template <int Count>
const SpectralVector *port_envelope_noise(InstKnot *instance, BlockNoise *noise, std::complex<double> zref,
                                          const WavePorts<Count> &ports, int port)
{
    if (!draws_block_noise(*noise))
        return nullptr;
    return draw_port_noise(instance, noise, zref, ports.nodes[port], ports.branches[port], ports.S[port][port],
                           ports.Z[port]);
}

// ---- The mixers' frequency map --------------------------------------------------

// The mixer between `rf`, `if` and `lo` in a frequency plan: in mode 1 its
// state count (1 with a sideband chosen, else 2), mapping nothing (false);
// otherwise the conversion on the upper sideband for SideBand 1, the lower
// for -1, and for any other value the harmonic-balance state in mode 2 and
// elsewhere the lower sideband, or with `announce_upper` the upper one with
// a status line naming the instance.
bool map_mixer_ports(InstKnot *instance, FreqPlan *plan, int sideband, bool announce_upper, int rf, int if_node,
                     int lo);
// The frequency map of a mixer over its record: its `sideband`, hook
// terminal(j) the node of rf (0), if (1) and lo (2), Record::kAnnounceUpper
// as map_mixer_ports' announce_upper, and, where it converts, hook
// map_own_unknowns(plan) (when given) for its branch currents and internal
// unknowns.
template <typename Record> void mixer_frequency_map(InstKnot *instance, FreqPlan *plan)
{
    const Record *m = record_of<Record>(instance);
    if (!m || !map_mixer_ports(instance, plan, m->sideband, Record::kAnnounceUpper, m->terminal(0), m->terminal(1),
                               m->terminal(2)))
        return;
    if constexpr (requires { m->map_own_unknowns(plan); })
        m->map_own_unknowns(plan);
}
template <typename Record> inline RFS kMixerFrequencyMap = {mixer_frequency_map<Record>};

// ---- The instance card of a block -------------------------------------------------

// A block's instance card: a new Record on the instance, and each value
// offered to hook read_shared(p, error) (the readers the blocks share: the
// compression's and the noise's), then to Take(record, instance, p, error), the
// block's own, false for an id it does not take; such a value is reported by
// hook Record::warn_unsupported(name, path) when every warning is asked for.
template <typename Record, bool (*Take)(Record *, InstKnot *, const DeviceParamView &, char **)>
Record *read_block_card(InstKnot *instance, int count, ip_param *params, char **error)
{
    Record *record = new Record;
    instance->instance_data = record;
    for (const DeviceParamView &p : param_views(count, params))
        if (!record->read_shared(p, error) && !Take(record, instance, p, error) && gCircuit && gCircuit->GiveAllWarnings)
            Record::warn_unsupported(p.name, instance_path(instance));
    return record;
}

// ---- The descriptor of a block -----------------------------------------------------

// A behavioural block's descriptor from its own entries (name, description,
// creation, set-up, analysis table): the parameter table Params (its
// leading `param_count`, every row when left out) and the terminals
// TerminalNames, the nonlinear class, its record released as a Record, and
// the generic model, change and query entries.
template <typename Record, auto &Params, auto &TerminalNames>
constexpr DeviceDescriptor block_descriptor(DeviceDescriptor kind, int param_count = (int)std::size(Params))
{
    kind.instanceParamCount = param_count;
    kind.instanceParams = Params;
    kind.terminalCount = (int)std::size(TerminalNames);
    kind.terminalNames = TerminalNames;
    kind.classWord = kClassNonlinear;
    kind.DestroyInstance = delete_record<Record>;
    return with_generic_entries(kind);
}

// ---- Entries over an instance's prepared record ------------------------------------

// The record of an amplifier or a mixer with its compression made where it
// is marked, for the kind `Kind`: hook compression_gain() keeps the gain the
// compression is made for (the loads divide by it) and gives its magnitude
// K; the operating point is taken afresh after.
template <typename Record, const CompressionKind &Kind> void prepare_compression(InstKnot *instance, Record *record)
{
    record->op_valid = false;
    const double K = record->compression_gain();
    compute_compression(instance_path(instance), &record->compression, Kind, K);
}
template <typename Record, const CompressionKind &Kind> Record *prepared_block(InstKnot *instance)
{
    Record *record = record_of<Record>(instance);
    if (record->compression.recompute)
        prepare_compression<Record, Kind>(instance, record);
    return record;
}

// The branch rows of a block's port currents, port by port, then (hook
// reserve_own_branches(), when given) those of its own unknowns.
template <typename Record> int reserve_block_branches(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        Record *record = record_of<Record>(instance);
        for (int &branch : record->ports.branches)
            branch = reserve_branch();
        if constexpr (requires { record->reserve_own_branches(); })
            record->reserve_own_branches();
    });
    return 0;
}

// The harmonic-balance set-up of a block: the elements its compression
// drives (hook full_blocks(), the record's elements in order, a null one
// skipped) couple every harmonic with every other and take full blocks. A
// failure to take one (status 4 or more) ends the marking and is the
// set-up's.
template <typename Record> int full_block_set_up(ModelKnot *first)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        for (SparseElement *e : record_of<Record>(instance)->full_blocks())
            if (e && status < 4)
                status = spbMakeBlockFull(gCircuit->Matrix, e);
    });
    return status >= 4 ? status : 0;
}

// The instances of a block whose record `Prepared` makes ready (its
// compression computed where marked).
template <typename Record, Record *(*Prepared)(InstKnot *)> int initialize_blocks(ModelKnot *first, int mode, int)
{
    if (mode == 0 || mode == 2)
        return 0;
    for_each_instance(first, [](InstKnot *instance) { Prepared(instance); });
    return 0;
}
// The DC and piecewise-linear loads over LoadReal(first, x, rhs, scale,
// jacobian, linear).
template <int (*LoadReal)(ModelKnot *, const double *, double *, double *, bool, bool)>
int dc_load_blocks(ModelKnot *first, int load)
{
    return with_dc_vectors(
        [&](double *x, double *rhs, double *scale) { return LoadReal(first, x, rhs, scale, load != 0, false); });
}
template <int (*LoadReal)(ModelKnot *, const double *, double *, double *, bool, bool)>
int pwl_load_blocks(ModelKnot *first)
{
    return with_dc_vectors(
        [&](double *x, double *rhs, double *scale) { return LoadReal(first, x, rhs, scale, true, true); });
}
// The operating point of each prepared instance at the DC solution.
template <typename Record, Record *(*Prepared)(InstKnot *), void (*OperatingPoint)(Record *, const double *)>
int op_point_blocks(ModelKnot *first)
{
    const double *x = device_dc_solution();
    if (!x)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) { OperatingPoint(Prepared(instance), x); });
    return 0;
}
// The port terms of a block's transient, in the order of their responses.
template <size_t Max> struct PortResponseList {
    PortResponse terms[Max];
    size_t count = 0;
    void add(PortResponse term) { terms[count++] = term; }
    std::span<const PortResponse> all() const { return {terms, count}; }
};

// Each instance whose transient data are running (`running()`).
template <typename Record, typename Visit> void for_each_running(ModelKnot *first, Visit visit)
{
    for_each_instance(first, [&](InstKnot *instance) {
        Record *record = record_of<Record>(instance);
        if (auto *t = record->transient.get(); t && t->running())
            visit(record, t);
    });
}

// ---- The transient entries of the amplifier and the mixer -------------------------
//
// The record holds its transient data (`transient`, whose responses, inputs,
// history and weight run in one order), its convolution settings and its
// ports; its hooks are the block's own parts.

// Set-up: each instance's transient data made and its convolution settings
// taken for the run; hook refuse_transient(path), when given, the block's own
// refusal, then the reference impedances of ports 0 and 1 must be real. A
// refusal ends the run before its first point.
template <typename Record> int set_up_block_transients(ModelKnot *first, Tran2Data *tran)
{
    bool refused = false;
    for_each_instance(first, [&](InstKnot *instance) {
        Record *record = record_of<Record>(instance);
        record->transient = std::make_unique<typename decltype(record->transient)::element_type>();
        TRAN_SetUpImpParms(&record->convolution, tran);
        if constexpr (requires { record->refuse_transient(instance_path(instance)); })
            if (record->refuse_transient(instance_path(instance)))
                refused = true;
        if (refuse_complex_references(instance_path(instance), record->ports.Z[0], record->ports.Z[1]))
            refused = true;
    });
    end_run_if_refused(refused);
    return 0;
}
// Start: the responses synthesised from Response at the gain of the
// prepared record (hook compression_gain() keeps it), as many as hook
// response_count(); hook start_transient(t, responses, tran) opens the
// block's own histories and gives each response its input.
template <typename Record, Record *(*Prepared)(InstKnot *), ImpRespCallback Response>
int start_block_transients(ModelKnot *first, Tran2Data *tran)
{
    for_each_instance(first, [&](InstKnot *instance) {
        Record *record = Prepared(instance);
        auto *t = record->transient.get();
        if (!t)
            return;
        record->compression_gain();
        std::vector<Waveform *> responses =
            ImpSynArb(Response, instance, instance_path(instance), record->response_count(), tran, record->convolution);
        if (!responses.empty())
            record->start_transient(t, std::move(responses), tran);
    });
    return 0;
}
// A time point's set-up: every response convolved with its input but those
// hook skips_response(r) leaves out (when given); hook
// after_convolutions(tran) of the transient data (when given) then forms
// what is not a convolution.
template <typename Record> int set_up_block_timepoints(ModelKnot *first, Tran2Data *tran)
{
    ConvolveData *data = tran->convolve;
    for_each_running<Record>(first, [&](Record *record, auto *t) {
        convolve_responses(data, t->responses, t->inputs, std::data(t->history), std::data(t->weight), [&](int r) {
            if constexpr (requires { record->skips_response(r); })
                return record->skips_response(r);
            else
                return false;
        });
        if constexpr (requires { t->after_convolutions(tran); })
            t->after_convolutions(tran);
    });
    return 0;
}
// The load: the port rows' convolutions of the terms hook port_responses()
// gives, then hook load_transient(t, x, rhs, scale, jacobian), the block's
// own terms.
template <typename Record> int load_block_transients(ModelKnot *first, Tran2Data *tran)
{
    const double *x = tran->x;
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool jacobian = tran->load_matrix != 0;
    for_each_running<Record>(first, [&](Record *record, auto *t) {
        const auto terms = record->port_responses();
        load_port_convolutions(record->ports, terms.all(), std::data(t->history), std::data(t->weight), x, rhs,
                               scale, jacobian);
        record->load_transient(t, x, rhs, scale, jacobian);
    });
    return 0;
}
// An accepted time point: hook accept_transient_point(t, tran) extends the
// block's own histories.
template <typename Record> int accept_block_timepoints(ModelKnot *first, Tran2Data *tran)
{
    for_each_running<Record>(first, [&](Record *record, auto *t) { record->accept_transient_point(t, tran); });
    return 0;
}
// The transient data are released at the end of the run.
template <typename Record> int free_block_transients(ModelKnot *first, Tran2Data *)
{
    for_each_instance(first, [](InstKnot *instance) { record_of<Record>(instance)->transient.reset(); });
    return 0;
}

// The analysis table of a block over its prepared record: `table` holds the
// block's own entries; the initialisation, the operating point and the DC
// and piecewise-linear loads (over LoadReal) are the entries above.
template <typename Record, Record *(*Prepared)(InstKnot *), void (*OperatingPoint)(Record *, const double *),
          int (*LoadReal)(ModelKnot *, const double *, double *, double *, bool, bool)>
constexpr CktDevDescriptor block_analysis_table(CktDevDescriptor table)
{
    table.Initialize = initialize_blocks<Record, Prepared>;
    table.OpPoint = op_point_blocks<Record, Prepared, OperatingPoint>;
    table.DC_Load = dc_load_blocks<LoadReal>;
    table.PWL_Load = pwl_load_blocks<LoadReal>;
    return table;
}
// The transient table of a block over its prepared record and its response
// function: every entry the one above.
template <typename Record, Record *(*Prepared)(InstKnot *), ImpRespCallback Response>
constexpr TranDescriptor block_transient_table()
{
    return {.SetUp = set_up_block_transients<Record>,
            .Init = start_block_transients<Record, Prepared, Response>,
            .TimepointSetUp = set_up_block_timepoints<Record>,
            .Load = load_block_transients<Record>,
            .TimepointUpdate = accept_block_timepoints<Record>,
            .FreeTranMemory = free_block_transients<Record>};
}

} // namespace devices
