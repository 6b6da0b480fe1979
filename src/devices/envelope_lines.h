// Distributed lines in envelope analysis. A line kind on grounded ports is
// modelled around each carrier harmonic by one line record: per mode its
// propagation factor exp(-gamma l) at the carrier and its group delay, and
// the modal matrices (port voltages to modes, modes to port currents). The
// envelope loader of multi-conductor lines runs the record by the method of
// characteristics against the history of the port voltages and of the
// record's own modal currents, so a step of the carrier's envelope reaches
// the far end one delay later, turned by the line's phase at the carrier.
// The distributed lines, the n-ports and the linear user models share these
// records; distributed/envelope_lines.cpp defines them.
#pragma once

#include <complex>
#include <vector>

#include "sparse/block_envelope.h"

struct ArbConv;
struct ModelKnot;

namespace distributed {

// One carrier harmonic of a line (the admittance form, or the scattering
// form that the wave loader reads).
struct EnvLineRecord {
    bool scattering = false;
    int ports = 0, modes = 0, variant = 0;
    std::vector<EnvComplex> factor;        // propagation factor per mode
    std::vector<double> delay;             // seconds per mode
    std::vector<EnvComplex> first, second; // m x m, row by row: the modal transformation, the modal admittances
    std::vector<EnvComplex> modal_current; // admittance form: 2 m, kept across steps
    std::vector<int> aux;                  // admittance form: one history handle per port
    EnvLineY loader{};                     // the admittance form's view for spEnvLoadTLY
    EnvLineS wave{};                       // the scattering form's view for spEnvLoadTLS
};

// The largest factor magnitude a record keeps: a lossless line is stored
// just inside the unit circle.
constexpr double kEnvLineLimitY = 0.9999, kEnvLineLimitS = 0.999999906;

// The record of harmonic `harmonic` from the line set `arb` of a `ports`-port
// line, just evaluated at the carrier. Mode delays given by the set (its
// time-domain flag 1) are taken as they are; otherwise each mode keeps its
// phase until StoreArbConvTL2 and *maxDelay is the longest delay the set
// names. The set's variant is updated as the one-port forms need. 0, or 9
// when memory is exhausted.
int StoreArbConvTL1(ArbConv *arb, int ports, int harmonic, bool scattering, EnvLineRecord *record,
                    double *maxDelay);
// After the second evaluation at the carrier + delta Hz: the group delay of
// each mode from its phase change; a negative one becomes 0 (a one-port
// first gets half a period of delta added).
void StoreArbConvTL2(const ArbConv *arb, double delta, EnvLineRecord *record);
// Requests the history the records read: for the admittance form per
// harmonic a ring of points(2 x longest delay) for each of the `count`
// port unknowns and an auxiliary ring per port for the modal currents; for
// the scattering form rings of points(longest delay) for the ports and
// their wave unknowns (unknowns[count + j]). With `references` (a port's
// second node, 0 for ground) the admittance form's rings of those nodes
// too. Nothing past the initial point. 0 or 9.
int AllocateEnvNTLHistory(std::vector<EnvLineRecord> &records, const int *unknowns, int count,
                          const int *references = nullptr);

// The envelope run's record while an envelope analysis runs (not in its
// small-signal pass), else null.
const EnvelopeRecord *RunningEnvelope();
// Whether w (rad/s) is the frequency at which the line forms of the run's
// baseband are taken (LineFormRecord's harmonic 0), to 1e-12.
bool IsEnvelopeBaseband(const EnvelopeRecord *env, double w);
// A line form evaluated at w (rad/s): the filled line set, or null after
// the instance's report.
using EnvLineFormAt = ArbConv *(*)(void *context, double w);
// Harmonic k's record of a `ports`-port line from its line form: evaluated
// at the carrier (at the baseband at the lowest frequency the run
// resolves), and where the form names no delays a second time a little
// above it for the group delays. `scattering`: the form of a wave-form
// element, whose second modal matrix holds the modal impedances. 0, 5 when
// the form fails, 9.
int LineFormRecord(const EnvelopeRecord *env, int k, int ports, EnvLineFormAt form, void *context,
                   EnvLineRecord *record, bool scattering = false);
// A line's admittance at w (rad/s), `ports` x `ports` row by row; false
// after the instance's report.
using EnvLineSampler = bool (*)(void *context, double w, EnvComplex *Y);
// What FitEnvLineRecord returns when no line can be fitted.
constexpr int kEnvNoLineFit = -1;
// Harmonic k's record of a line without a line form, fitted to its
// admittance at two points of the line grid beside the carrier: a single
// line of a two-port, or m coupled lines of 2m ports whose line i ends at
// port m + i (at port 2m - 1 - i with `reversed`). `wave`: in the
// scattering form the wave loader reads. Ready for SettleEnvLineRecord.
// 0, kEnvNoLineFit (also for samples that are not reciprocal, a two-port
// that no single line gives back, such as a series element, or a fit that
// is not finite), 5 when the sampler fails, 9.
int FitEnvLineRecord(const EnvelopeRecord *env, int k, int ports, EnvLineSampler sample, void *context,
                     const char *name, bool wave, bool reversed, EnvLineRecord *record);
// The wave form of a line of `ports` ports on its records: each port's
// current (nodes[ports + i]) leaves its node (nodes[i]) into the line
// through the unit entry units[i], and the line's wave equations stand in
// the branches' rows (elements as spEnvLoadTLS takes them). With
// `references` port i lies between nodes[i] and references[i], the current
// returning through units[ports + i]. 0 or 9.
int LoadEnvWaveLine(int load_jacobian, EnvLineS *const *table, int ports, const int *nodes,
                    SparseElement *const *units, SparseElement **elements, const int *references = nullptr);
// A harmonic's record made ready for the run: delays held at the stop time,
// the conjugate response at a negative frequency, the view of its form's
// loader set.
void SettleEnvLineRecord(const EnvelopeRecord *env, int k, int ports, EnvLineRecord *record);

// The fit of one line from its sampled two-port: the characteristic
// admittance Y0 and propagation factor z = exp(-gamma l) at one point, from
// (Y11, Y12) = (Y0 coth gamma l, -Y0 csch gamma l), or from (S11, S21) at
// the reference impedance zr.
void ComputeY0Gamma(EnvComplex first, EnvComplex second, bool scattering, EnvComplex zr, EnvComplex *Y0,
                    EnvComplex *z);
// The line through two points at normalised offsets x1 < x2 (a delay tau in
// normalised units turns z by -tau per unit of x): the mean magnitude (held
// at 0.999999906 at most), the delay from the phase change between them (a
// negative one is 0, said above status level 10), the factor at the centre
// x = 0 and the mean Y0; at harmonic 0 the factor and Y0 are real.
struct EnvSingleLineFit {
    EnvComplex y0, z;
    double delay; // normalised units
};
EnvSingleLineFit FitSingleTL(EnvComplex Y01, EnvComplex z1, double x1, EnvComplex Y02, EnvComplex z2, double x2,
                             int harmonic, int status_level, const char *instance);

// The fit of m coupled lines (2m ports, the far end of line i port m + i)
// from their admittance at two points x1 < x2: per point the modes of
// A = Y12^-1 Y11 (eigenvalues -cosh gamma l; a diagonal A gets a coupling of
// 1e-12 of its diagonal so that the eigenvectors stay defined), each mode of
// the second point matched to the first point's mode whose eigenvector it
// follows; per mode the factor at the centre and the delay from the phase
// change (as the single line), the voltage-to-mode matrix V^-1 and the
// mode-to-current matrix Y12 V diag((w - 1/w) / 2) (w the second point's
// factors), all real at harmonic 0. 0, or -1 for a singular Y12 or V or an
// eigen analysis that fails.
struct EnvCoupledLineFit {
    std::vector<EnvComplex> z;
    std::vector<double> delay; // normalised units
    std::vector<EnvComplex> to_modes, to_currents; // m x m, row by row
};
int FitCoupledLines(const EnvComplex *Y1, double x1, const EnvComplex *Y2, double x2, int m, int harmonic,
                    int status_level, const char *instance, EnvCoupledLineFit *fit);

// The harmonic-balance load of the elements: in envelope analysis the line
// kinds on grounded ports load their line records (from their line form, or
// for a two-port without one from the line fitted to its samples beside
// each carrier), in the admittance form or, for an element in the wave
// form, on its port currents; everything else (and every other analysis)
// the element's own spectral load `plain`.
using ElementSpectralLoad = int (*)(ModelKnot *first, int load_jacobian, int flags);
int envelope_load_elements(ModelKnot *first, int load_jacobian, int flags, ElementSpectralLoad plain);
template <ElementSpectralLoad plain> int spectral_load_with_envelope(ModelKnot *first, int load_jacobian, int flags)
{
    return envelope_load_elements(first, load_jacobian, flags, plain);
}

} // namespace distributed
