// The parts the behavioural blocks share (the system amplifier, the system
// mixer and the intermodulation-table mixer): the power-wave ports and their
// loads, the gain-compression record and its reading, the noise of a
// two-port referred to its input, and the transient and frequency-map walks.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <complex>

#include "devices/network/behavioural_block.h"
#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "dio/dio.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "tran/arbconv.h"
#include "tran/tran.h"
#include "utils/param_messages.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;

// In J/K, so a noise temperature times this is a power per hertz, the unit of the wave
// correlations N below.
constexpr double kBoltzmann = 1.380658e-23;

} // namespace

// The mapping is not monotone: 31 takes 101, between 24 (100) and 25 (102), so it cannot be
// replaced by an offset. An id outside 24 to 31 gives 0.
int convolution_param_id(int id)
{
    switch (id) {
    case 24: return 100;
    case 31: return 101;
    case 25: return 102;
    case 26: return 103;
    case 27: return 104;
    case 28: return 105;
    case 29: return 106;
    case 30: return 107;
    default: return 0;
    }
}

// The type is tested before the cast because the pointer carries no type of its own. Only the head
// of the chain is checked for status 101, and a null result means the value is no usable file. The
// chain is handed on by pointer, not copied.
ZVvar *gain_comp_file_chain(const ip_pvalue *value)
{
    if (!value || value->ndims != 0 || value->type != SYM_POINTER || !value->value.p)
        return nullptr;
    ZVvar *chain = static_cast<ZVvar *>(value->value.p);
    return chain->status == 101 ? chain : nullptr;
}

// Coefficients of one port's voltage and current in the row b_row - sum of S a_column = 0, with a
// = (V + Z I)/(2 sqrt(Re Z)) and b = (V - conj(Z) I)/(2 sqrt(Re Z)). The own port contributes both
// b and its reflected a, another port only -S a. The real part of the impedance used must be
// positive. With s = 0 and Z = 50, VN is 0.0707 and BN is -3.54, so the row reads V = 50 I.
void wave_row_coefficients(std::complex<double> s, std::complex<double> z_row, std::complex<double> z_column,
                           bool own_port, bool dc, std::complex<double> *VN, std::complex<double> *BN)
{
    // At zero frequency the equation must be real, so the imaginary parts are dropped before
    // anything is formed from them.
    if (dc) {
        s = s.real();
        z_row = z_row.real();
        z_column = z_column.real();
    }
    if (own_port) {
        const double root = 2 * std::sqrt(z_row.real());
        *VN = (1.0 - s) / root;
        *BN = -(s * z_row + std::conj(z_row)) / root;
    } else {
        // The incident wave is normalised by the impedance of the port it arrives at, hence the
        // column's impedance here and not the row's.
        const double root = 2 * std::sqrt(z_column.real());
        *VN = -s / root;
        *BN = -s * z_column / root;
    }
}

// Spreads one coefficient over the analysis frequencies. Negative frequencies take the conjugate,
// which keeps the spectrum of a real signal conjugate symmetric, and zero frequency takes the real
// part of `dc`. `out` must have room for NumFreqs entries.
SpectralVector *wave_coefficient_spectrum(std::complex<double> dc, std::complex<double> value, SpectralVector *out)
{
    const double *omegas = gCircuit->OmegaList;
    for (int k = 0; k < gCircuit->NumFreqs; ++k) {
        // Without a frequency list, index 0 counts as DC and the other indices as positive
        // frequencies.
        const double w = omegas ? omegas[k] : (k == 0 ? 0.0 : 1.0);
        const cplx v = w == 0.0 ? cplx(dc.real(), 0.0) : w < 0 ? std::conj(value) : value;
        out[k] = {v.real(), v.imag()};
    }
    return out;
}

// The right-hand side takes the negated residual while the matrix takes its derivative, so the
// current enters as -I on one side and +1 on the other. `scale` gathers magnitudes, which do not
// cancel as the residual terms do.
void load_port_current_dc(SparseElement *node_branch, int node, int branch, const double *x, double *rhs,
                          double *scale, bool jacobian)
{
    const double I = x[branch];
    // Node 0 is ground and has no equation to add to.
    if (node > 0) {
        rhs[node] -= I;
        scale[node] += std::fabs(I);
    }
    if (jacobian)
        add_real(node_branch, 1.0);
}

void load_wave_term_dc(const WaveTerm &t, std::complex<double> VN, std::complex<double> BN, const double *x,
                       double *rhs, double *scale, bool jacobian)
{
    const double term = VN.real() * x[t.node] + BN.real() * x[t.branch];
    rhs[t.row] -= term;
    scale[t.row] += std::fabs(term);
    if (jacobian) {
        add_real(t.by_voltage, VN.real());
        add_real(t.by_current, BN.real());
    }
}

// The frequency-domain counterpart of the DC load: VN0 and BN0 serve the zero-frequency entry, VN
// and BN the others. Scratch spectra 0 and 1 are overwritten, so a caller must not keep data there
// across this call.
void load_wave_term_spectra(const WaveTerm &t, std::complex<double> VN, std::complex<double> BN,
                            std::complex<double> VN0, std::complex<double> BN0, bool jacobian, bool residual)
{
    SpectralVector *vn = wave_coefficient_spectrum(VN0, VN, spectral_scratch(0));
    SpectralVector *bn = wave_coefficient_spectrum(BN0, BN, spectral_scratch(1));
    if (jacobian) {
        spbLoadComplex(vn, t.by_voltage, 0);
        spbLoadComplex(bn, t.by_current, 0);
    }
    if (residual) {
        spbLoadComplexRHS(vn, t.row, 0, t.node, 0);
        spbLoadComplexRHS(bn, t.row, 0, t.branch, 0);
    }
}

// Fills N with the correlations of the noise waves leaving the input (index 0) and the output
// (index 1). With a noise figure alone, the noise is put wholly at the output. With NFmin, Rn and
// Sopt, a correlation matrix referred to the input is carried through the S-parameters as M C M^H.
void two_port_noise_waves(const char *path, const char *kind, const TwoPortNoise &data, std::complex<double> S11,
                          std::complex<double> S21, bool warn, std::complex<double> N[2][2])
{
    N[0][0] = N[0][1] = N[1][0] = N[1][1] = 0.0;
    if (!data.two_port) {
        // The excess noise factor times 290 K, amplified by |S21|^2. A figure of 10 dB gives (10 -
        // 1) * 290 = 2610 K at the input, and 0 dB gives no noise.
        N[1][1] = std::norm(S21) * kBoltzmann * 290 * (std::exp(data.nf / 10 * kAmplifierLn10) - 1);
        return;
    }
    const double t_min = (std::exp(data.nf / 10 * kAmplifierLn10) - 1) * 290, R0 = data.R0;
    const cplx G = data.sopt;
    // The smallest Rn for which N[0][0] is not negative. Expanding M C M^H gives N[0][0]/k = t |1
    // - G S11|^2 - t_min (1 - |S11|^2), which is zero at Rn = v. With S11 = G = 0, R0 = 50 and
    // NFmin = 10 dB, t_min is 2610 and v is 2610/1160 * 50 = 112.5 ohms.
    const double v = t_min * std::norm(1.0 + G) * (1 - std::norm(S11)) / (1160 * std::norm(1.0 - G * S11)) * R0;
    if (warn && data.rn < v)
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    Nonphysical noise data in %s `%s'.\n    When NFmin is used, set Rn >= "
                           "%.4g to avoid negative noise sources.\n",
                           kind, path, v);
    const double t = 1160 * data.rn / (std::norm(1.0 + G) * R0);
    // C holds the waves referred to the input: index 0 travels into the two-port, index 1 back out
    // of it. The off-diagonal terms are conjugates of each other, so N comes out Hermitian.
    const cplx C[2][2] = {{kBoltzmann * (t_min + t * std::norm(G)), -kBoltzmann * t * G},
                          {-kBoltzmann * t * std::conj(G), kBoltzmann * (t - t_min)}};
    // The first wave is reflected by S11 and transmitted by S21. The second leaves at the input
    // directly and does not reach the output.
    const cplx M[2][2] = {{S11, 1.0}, {S21, 0.0}};
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l)
                    N[r][s] += M[r][k] * C[k][l] * std::conj(M[s][l]);
    // A source of no power cannot be correlated with another, so the cross terms go with the
    // diagonal one. The output noise N[1][1] stays as computed.
    if (N[0][0].real() < 0) {
        if (warn)
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    Negative noise source in %s `%s' set to zero.\n    Noise simulation "
                               "results may not be correct due to bad data for NFmin, Rn and Sopt.\n",
                               kind, path);
        N[0][0] = N[0][1] = N[1][0] = 0.0;
    }
}

// Correlation of outputs i and j, summed over sidebands. Products are taken within one sideband
// only, so noise at different sidebands counts as uncorrelated. `below` serves the sidebands of
// negative frequency.
std::complex<double> sideband_noise_waves(SpectralVector ***adjoint, int i, int j, const int rows[2], int sidebands,
                                          const std::complex<double> above[2][2],
                                          const std::complex<double> below[2][2])
{
    cplx sum = 0.0;
    for (int s = 0; s < sidebands; ++s) {
        const cplx(*N)[2] = spbOmega(s) < 0 ? below : above;
        for (int k = 0; k < 2; ++k)
            for (int l = 0; l < 2; ++l)
                sum += sideband_transfer(adjoint, i, rows[k], 0, s) * N[k][l] *
                       std::conj(sideband_transfer(adjoint, j, rows[l], 0, s));
    }
    return sum;
}

namespace devices {

// The eight figures take parameter ids 2 to 9, so AM2PM and PAM2PM are included. A refused
// combination raises the circuit's error level to 4 here, but to 5 for the mixer.
const CompressionKind kAmplifierCompression = {
    .kind = "amplifier",
    .model = "System Amplifier Model",
    .malformed = "    The gain compression blocks of `%s' are not in their form; the amplifier is linear.\n",
    .figure_count = 8,
    .refer_to_input_id = 14,
    .clip_data_file_id = 35,
    .refused_level = 4,
    .mixer = false,
};
// Six figures end at id 7, which leaves out the AM-to-PM pair. The clip id of -1 matches no
// parameter id of zero or more, so that option does not exist for a mixer.
const CompressionKind kMixerCompression = {
    .kind = "mixer",
    .model = "System Mixer Model",
    .malformed = "    The gain compression blocks of `%s' are not in their form.\n",
    .figure_count = 6,
    .refer_to_input_id = 18,
    .clip_data_file_id = -1,
    .refused_level = 5,
    .mixer = true,
};

// Figures lie in id order from id 2: id 5 is figures[3], the TOI. Id 8 has a slot for the
// amplifier but gives null for the mixer, and callers use null to tell that an id is no figure.
double *figure_slot(GainCompression *c, const CompressionKind &kind, int id)
{
    return id >= 2 && id < 2 + kind.figure_count ? &c->figures[id - 2] : nullptr;
}

// Ids 3 and 7 give 0 because GainComp and GainCompSat only qualify P1dB and Psat; given alone they
// select no compression. Either of ids 8 and 9 selects AM2PM.
unsigned figure_item(int id)
{
    switch (id) {
    case 2: return kP1dB;
    case 4: return kSOI;
    case 5: return kTOI;
    case 6: return kPsat;
    case 8:
    case 9: return kAM2PM;
    default: return 0;
    }
}

namespace {

// The compression items of the file's blocks at `frequency` into *spec and
// the figures (kept unless the read is accepted); a block that has not the
// shape of one is reported, not passed over silently.
GainCompBlocks read_file_blocks(const char *path, GainCompression *c, const CompressionKind &kind, double frequency,
                                unsigned *spec)
{
    double figures[8];
    // The reader works on a copy because it writes the first block's figures before a second block
    // can make it return kRedundant. Starting from the present figures also keeps those the block
    // does not set.
    std::copy(c->figures, c->figures + 8, figures);
    const GainCompBlocks result = ReadGainCompBlocks(c->gain_comp_file, frequency, spec, figures);
    if (result == GainCompBlocks::kMalformed)
        PrintErrorMessages(kLevelWarning, kind.model, kind.malformed, path);
    if (result == GainCompBlocks::kAccepted)
        std::copy(figures, figures + 8, c->figures);
    return result;
}

} // namespace

// Returns true for an id that belongs to the compression record, even when its value is ignored or
// in error, and false so that the caller can try other groups. comp_type has to be read first:
// figures are ignored once it is 1, and the file while it is 0.
bool read_compression_param(GainCompression *c, const CompressionKind &kind, const DeviceParamView &p, char **error)
{
    double x;
    const bool scalar = p.value && p.value->ndims == 0;
    const bool real_ok = scalar && read_real(p.value, &x);
    const bool integer_ok = scalar && p.value->type == SYM_INTEGER;
    if (double *slot = figure_slot(c, kind, p.id)) {
        if (c->comp_type == 1)
            return true;
        if (!real_ok) {
            set_error(error, kExpectedNumber, p.name);
            return true;
        }
        *slot = x;
        c->spec |= figure_item(p.id);
        return true;
    }
    if (p.id == kind.refer_to_input_id) {
        if (integer_ok && (p.value->value.i == 0 || p.value->value.i == 1))
            c->refer_to_input = p.value->value.i == 1;
        else
            set_error(error, kExpectedBoolean, p.name);
        return true;
    }
    if (p.id == kind.clip_data_file_id) {
        long v;
        if (read_rounded(p.value, &v))
            c->clip_data_file = (int)v;
        else
            set_error(error, kExpectedInteger, p.name);
        return true;
    }
    switch (p.id) {
    case 22:
        if (real_ok)
            c->gain_comp_freq = x;
        else
            set_error(error, kExpectedNumber, p.name);
        return true;
    case 32:
        if (integer_ok)
            c->comp_type = p.value->value.i;
        else
            set_error(error, kExpectedInteger, p.name);
        return true;
    case 33:
        if (c->comp_type == 0)
            return true;
        if (ZVvar *chain = gain_comp_file_chain(p.value)) {
            c->gain_comp_file = chain;
            // The mixer's file replaces the items given before it.
            if (kind.mixer)
                c->spec = 0;
        } else
            set_error(error, kExpectedNumber, p.name);
        return true;
    default: return false;
    }
}

// Meant to run once the parameters are all read, since the blocks are looked up at gain_comp_freq,
// which may be given after the file. An error already set, or no file, makes it do nothing.
void read_compression_file(const char *path, GainCompression *c, const CompressionKind &kind, char **error)
{
    if (!c->gain_comp_file || *error)
        return;
    unsigned file_spec = 0;
    const GainCompBlocks read = read_file_blocks(path, c, kind, c->gain_comp_freq, &file_spec);
    if (read == GainCompBlocks::kRedundant)
        set_error_text(error, "Redundant gain compression specifications");
    if (kind.mixer) {
        // A redundant read has its own message already, so it is left out here to keep that text.
        if (read != GainCompBlocks::kAccepted && read != GainCompBlocks::kRedundant)
            set_error_text(error, "Error reading gain compression data");
        // The mixer's file adds to the items, whereas the amplifier's file replaces them.
        c->spec |= file_spec;
        return;
    }
    // A file without any gain-compression block (an S-parameter file given
    // by mistake) would leave the amplifier linear without a word.
    if (read == GainCompBlocks::kNoBlock)
        set_error_text(error, "The file of `GainCompFile' holds no gain compression block (GCOMP1 to GCOMP7).");
    // When blocks exist but none can be accepted, file_spec is 0 and the amplifier becomes linear,
    // whatever items its parameters had set.
    c->spec = file_spec;
}

// Rebuilds the polynomial, or the mixer's table, for linear gain K. Compression works with the
// logarithm of K, so K must be positive whenever spec is not 0. A failed table clears spec, and
// later calls then take the polynomial path with no items.
void compute_compression(const char *path, GainCompression *c, const CompressionKind &kind, double K)
{
    c->recompute = false;
    if (c->spec == kGcomp7) {
        if (kind.mixer) {
            // The table is interpolated at every evaluation; one that cannot
            // be read leaves the conversion linear.
            c->table.clear();
            if (!ReadGcomp7Table(path, kind.kind, c->gain_comp_file, c->gain_comp_freq, &c->table))
                c->spec = 0;
            // The polynomial keeps only the linear term K, since the compression comes from the
            // table.
            make_linear(&c->poly);
            c->poly.c[1] = K;
            return;
        }
        // A table that cannot be read or fitted leaves the amplifier linear
        // after its warning.
        std::vector<Gcomp7Point> table;
        if (!ReadGcomp7Table(path, kind.kind, c->gain_comp_file, c->gain_comp_freq, &table))
            c->spec = 0;
        else if (!FitGcomp7DataToPoly(table, K, c->clip_data_file != 0, &c->poly)) {
            PrintErrorMessages(kLevelWarning, kind.model,
                               "    The GCOMP7 table of `%s' cannot be fitted; the amplifier is linear.\n", path);
            c->spec = 0;
        }
        if (c->spec == 0)
            make_linear(&c->poly);
        return;
    }
    const bool made = kind.mixer
                          ? ComputeMixerPolynomial(path, c->spec, K, c->figures, c->refer_to_input, &c->poly)
                          : ComputeAmplifierPolynomial(path, c->spec, K, c->figures, c->refer_to_input, &c->poly);
    // A refusal leaves a linear polynomial behind. The error level is only raised here, so a more
    // serious one already set survives.
    if (!made && gCircuit && gCircuit->ErrorLevel < kind.refused_level)
        gCircuit->ErrorLevel = kind.refused_level;
}

// Changes one figure after setup and asks for a recompute. `id` must be one of the kind's figures,
// because the slot is used without a null test. With only TOI in force, an amplifier refuses a new
// P1dB (id 2) and keeps the old value.
FigureChange change_figure(GainCompression *c, const CompressionKind &kind, int id, double value)
{
    double *slot = figure_slot(c, kind, id);
    // GainComp has no item of its own and is judged by P1dB, which it qualifies.
    const unsigned item = figure_item(id == 3 ? 2 : id);
    // GainCompSat stands with Psat whatever the items.
    const bool held = id == 7 || (c->spec & item);
    // The mixer stores the value and marks the recompute even when it then reports a refusal; the
    // amplifier refuses before storing.
    if (kind.mixer) {
        if (c->comp_type == 1)
            return FigureChange::kIgnored;
        *slot = value;
        c->recompute = true;
        return held ? FigureChange::kApplied : FigureChange::kRefused;
    }
    // With comp_type 1 the figures come from the file, so the value is dropped but the change
    // still counts as applied.
    if (c->comp_type != 1) {
        if (!held)
            return FigureChange::kRefused; // only a figure the compression settings hold
        *slot = value;
    }
    c->recompute = true;
    return FigureChange::kApplied;
}

// Tries the file at the new frequency before committing to it, so a false return leaves both the
// frequency and the figures as they were. GCOMP7 skips the trial because its table is read again
// at the recompute.
bool change_compression_frequency(const char *path, GainCompression *c, const CompressionKind &kind,
                                  double frequency)
{
    if ((!kind.mixer || c->comp_type == 1) && c->gain_comp_file && c->spec != kGcomp7) {
        unsigned spec = 0;
        double kept[8];
        std::copy(c->figures, c->figures + 8, kept);
        const GainCompBlocks read = read_file_blocks(path, c, kind, frequency, &spec);
        // An amplifier needs exactly the items it had. A mixer's spec may join parameters and
        // file, so one shared item is enough: a file giving P1dB and TOI passes where spec holds
        // only TOI.
        const bool same_items = kind.mixer ? (spec & c->spec) != 0 : spec == c->spec;
        if (read != GainCompBlocks::kAccepted || !same_items) {
            // An accepted read has already replaced the figures, so they must be put back when the
            // items turn out different.
            std::copy(kept, kept + 8, c->figures);
            return false;
        }
    }
    c->gain_comp_freq = frequency;
    c->recompute = true;
    return true;
}

// Returns false, with `value` untouched, for an id it does not answer, such as comp_type or the
// file itself.
bool query_compression(GainCompression *c, const CompressionKind &kind, int id, ip_pvalue *value)
{
    if (double *slot = figure_slot(c, kind, id))
        set_real_value(value, *slot);
    else if (id == kind.refer_to_input_id)
        set_integer_value(value, c->refer_to_input ? 1 : 0);
    else if (id == 22)
        set_real_value(value, c->gain_comp_freq);
    else
        return false;
    return true;
}

// Returns true when the references are refused. The imaginary parts must be exactly zero; no
// tolerance is applied.
bool refuse_complex_references(const char *path, std::complex<double> Z1, std::complex<double> Z2)
{
    if (Z1.imag() == 0.0 && Z2.imag() == 0.0)
        return false;
    PrintErrorMessages(kLevelError, nullptr,
                       "    The value of `Z0' in `%s' must be real and frequency independent\n    for "
                       "transient analysis.\n",
                       path);
    return true;
}

// Raises the error level to 5 but never lowers it, and does nothing without a circuit.
void end_run_if_refused(bool refused)
{
    if (refused && gCircuit && gCircuit->ErrorLevel < 5)
        gCircuit->ErrorLevel = 5;
}

// Loads the derivative waveform into the matrix once per input column. The load routines take a
// writable buffer, so each call gets a fresh copy and `wave` stays intact for the next. `work`
// must therefore name a scratch other than the one holding `wave`.
void load_derivative_blocks(const double *wave, const SpectralVector *out, std::span<const DerivativeColumn> columns,
                            int work, BlockLoad load)
{
    const int samples = gCircuit->NumTimePoints;
    // In the large-signal system one transform serves every column (four
    // at a time); a column without an element is passed over.
    for (size_t at = 0; !load.sidebands && at < columns.size();) {
        SparseElement *elements[4];
        const SpectralVector *inputs[4];
        // Gathers up to four columns that have an element. Six columns with one empty make a batch
        // of four and then a batch of one.
        int count = 0;
        for (; at < columns.size() && count < 4; ++at)
            if (columns[at].element) {
                elements[count] = columns[at].element;
                inputs[count++] = columns[at].in;
            }
        // Reached when only empty columns were left, so there is nothing to load.
        if (count == 0)
            break;
        double *copy = spectral_work(work);
        std::copy(wave, wave + samples, copy);
        spbLoadDualWeightNonlinearBlocks(elements, inputs, count, copy, load.full, out);
    }
    if (!load.sidebands)
        return;
    // The small-signal system takes its columns one at a time, each with its own copy of the
    // waveform.
    for (const DerivativeColumn &column : columns) {
        if (!column.element)
            continue;
        double *copy = spectral_work(work);
        std::copy(wave, wave + samples, copy);
        spbSSLoadDualWeightNonlinearBlock(column.element, copy, out, column.in);
    }
}

// Returns true for an id of the noise group even if its value is bad. Sopt, NFmin or Rn switches
// the block to the two-port description, while NF alone does not. A negative number is stored
// before the error is set.
bool read_noise_param(BlockNoise *noise, const NoiseIds &ids, const DeviceParamView &p, char **error)
{
    const bool scalar = p.value && p.value->ndims == 0;
    if (p.id == ids.sopt) {
        cplx z;
        if (!scalar || !read_complex(p.value, &z)) {
            set_error(error, kExpectedComplex, p.name);
            return true;
        }
        noise->sopt = z;
        noise->given = noise->two_port = true;
        return true;
    }
    if (p.id != ids.nf && p.id != ids.nf_min && p.id != ids.rn)
        return false;
    double x;
    if (!scalar || !read_real(p.value, &x)) {
        set_error(error, kExpectedNumber, p.name);
        return true;
    }
    // NF and NFmin share one slot: the later given wins.
    (p.id == ids.rn ? noise->rn : noise->nf) = x;
    noise->given = true;
    // The flag is set here but not cleared: NF given after NFmin replaces the number, and the
    // block remains a two-port.
    if (p.id != ids.nf)
        noise->two_port = true;
    if (x < 0)
        set_error(error, kExpectedNonnegative, p.name);
    return true;
}

void block_noise_waves(const char *path, const char *kind, const BlockNoise &noise, double R0, cplx S11, cplx g,
                       bool warn, cplx N[2][2])
{
    // Filled by position, with rn before sopt; TwoPortNoiseData, used for the drawn noise, has
    // them the other way round.
    const TwoPortNoise data{noise.two_port, noise.nf, noise.rn, noise.sopt, R0};
    two_port_noise_waves(path, kind, data, S11, g, warn, N);
}

// Each correlation is T_i N T_j^H over the two wave rows. rows[0] must be the input's row and
// rows[1] the output's, to match the indices of N.
void add_row_noise(ComplexPair **transfer, ComplexPair **correlation, int count, const char *path, const char *kind,
                   const int rows[2], const cplx N[2][2])
{
    add_noise_correlation(correlation, count, path, kind, [&](int i, int j) {
        cplx sum = 0;
        for (int k = 0; k < 2; ++k)
            for (int l = 0; l < 2; ++l)
                sum += entry(transfer[i], rows[k]) * N[k][l] * std::conj(entry(transfer[j], rows[l]));
        return sum;
    });
}

void add_sideband_row_noise(SpectralVector ***adjoint, ComplexPair **correlation, int count, const char *path,
                            const char *kind, const int rows[2], const BlockNoise &noise, double R0, cplx S11, cplx g)
{
    // Without a circuit there are no sidebands, and the sums come out zero.
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    cplx above[2][2], below[2][2];
    block_noise_waves(path, kind, noise, R0, S11, g, true, above);
    // Negative frequencies see conjugate S-parameters. This second set is computed without
    // warnings, so bad data is not reported twice.
    block_noise_waves(path, kind, noise, R0, std::conj(S11), std::conj(g), false, below);
    add_noise_correlation(correlation, count, path, kind, [&](int i, int j) {
        return sideband_noise_waves(adjoint, i, j, rows, sidebands, above, below);
    });
}

void draw_block_noise(const char *path, BlockNoise *noise, std::complex<double> zref, SpectralVector *eV,
                      SpectralVector *eI)
{
    // The noise data is kept from call to call and rebuilt when the envelope run or the number of
    // frequencies changes. The noise figures and zref are read only at a rebuild, so a change
    // within a run does not by itself take effect.
    if (noise->env_run != envelope_run() || noise->env.P.size() != (size_t)(gCircuit ? gCircuit->NumFreqs : 0)) {
        ComputeTwoPortEnvNoiseData(&noise->env, path, nullptr, TwoPortNoiseData{noise->nf, noise->sopt, noise->rn, zref},
                                   noise->two_port);
        noise->env_run = envelope_run();
    }
    GetEnvNoiseForTwoPort(eV, eI, &noise->env, 290.0, noise->two_port);
}

// Draws the noise of a port and, for a two-port description, loads it there. With a noise figure
// alone nothing is loaded and the caller has to place the returned spectrum. That spectrum lives
// in scratch 14 and is lost when this scratch is next used.
const SpectralVector *draw_port_noise(InstKnot *instance, BlockNoise *noise, std::complex<double> zref, int node,
                                      int row, std::complex<double> S, std::complex<double> Z)
{
    std::complex<double> VN, BN, VN0, BN0;
    wave_row_coefficients(S, Z, Z, true, false, &VN, &BN);
    wave_row_coefficients(S, Z, Z, true, true, &VN0, &BN0);
    SpectralVector *eV = spectral_scratch(14), *eI = spectral_scratch(15);
    draw_block_noise(instance_path(instance), noise, zref, eV, eI);
    if (noise->two_port) {
        spbLoadRHS_NoiseSpectrum(eI, node, 0, nullptr);
        // A series noise voltage adds to the port voltage, so it enters the wave row through the
        // voltage coefficient VN.
        spbLoadRHS_NoiseSpectrum(eV, row, 0, wave_coefficient_spectrum(VN0, VN, spectral_scratch(16)));
    }
    return eV;
}

// Chooses the sideband and maps the three ports. A false return means only the number of states
// was set and no mapping was made.
bool map_mixer_ports(InstKnot *instance, FreqPlan *plan, int sideband, bool announce_upper, int rf, int if_node,
                     int lo)
{
    if (plan->mode == 1) {
        // A given sideband leaves one state; 0 leaves two, lower and upper, to be tried.
        plan->state_count = sideband != 0 ? 1 : 2;
        return false;
    }
    // A sideband of 1 or -1 decides at once. Otherwise mode 2 follows the plan's state, and other
    // modes use the upper sideband with a message if asked to announce it, or else the lower one
    // silently.
    int usb = 0;
    if (sideband == 1)
        usb = 1;
    else if (sideband == -1)
        usb = 0;
    else if (plan->mode == 2)
        usb = ffpGetHB_State(instance, plan) == 1;
    else if (announce_upper) {
        usb = 1;
        PrintErrorMessages(kLevelMessage, nullptr, "using upper sideband for SS analysis of device %s\n",
                           instance_path(instance));
    }
    ffpMapMixer(rf, if_node, lo, usb, plan);
    return true;
}

} // namespace devices
