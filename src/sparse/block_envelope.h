// Harmonic-balance loads of linear devices given in the frequency domain, in
// a form that also serves envelope analysis: outside an envelope analysis (or
// at its initial point) they load the admittance Y_k at every harmonic and
// the current Y_k (V_ca,k - V_cb,k); during one, the time-domain models that
// model synthesis built from Y (memoryless charge, poles, convolutions,
// delays, controllers) load their present coefficient and history current.
// Node arguments are external numbers, 0 ground.
#pragma once
#include <complex>

#include "sparse/sparse.h"
#include "utils/arrays.h"

// The step of an envelope analysis, which the circuit's EnvelopeRecord points
// at while one runs.
struct EnvelopeRecord {
    double c0;   // integration coefficient: 0 at the initial point, 1/dt, 2/dt or 1.5/dt
    double h;    // nominal step
    double phi;  // 0 at the initial point, 1 on the step grid, less on a shortened step
    int toggle;  // which history buffer holds the previous time point; flips per point
    int order;   // integration order in use
};

using EnvComplex = std::complex<double>;

// One time-domain model of one harmonic of a device (kinds as the synthesis
// numbers them).
enum EnvModelKind {
    kEnvCharge = 1,        // memoryless term with a charge coefficient
    kEnvMultiPole = 2,     // poles, evaluated by the convolution library
    kEnvConvolution = 3,   // impulse samples
    kEnvRecursive = 4,     // numerator and denominator samples
    kEnvDelay = 5,         // coefficient and delay
    kEnvController = 8,    // canonic controller
    kEnvContinuousPole = 9 // weighted right-hand sides only
};

struct EnvModelRecord {
    int Kind;
    EnvModelRecord *Next;
    EnvComplex Charge;      // kinds 1, 2, 8
    EnvComplex Coefficient; // kind 5
    double Delay;           // kind 5
    const EnvComplex *Samples;     // kind 3 impulse, kind 4 numerator
    int SampleCount;
    const EnvComplex *Denominator; // kind 4
    int DenominatorCount;
    double Spacing;                // kinds 3, 4
    const void *ModelData;         // kinds 2 and 8: handed whole to the library
    EnvComplex Direct, Residue, InversePole; // kind 9: R0, Rr and 1/p
};

// The complex state values a record of each kind consumes, harmonic by
// harmonic and record by record, from the device's state array.
int EnvModelStateCount(int kind);

struct DeviceEnvelopeRecord {
    const SpectralVector *Admittance; // Y per large-signal frequency
    EnvModelRecord **ModelLists;      // one list per frequency, or null: no time-domain model
    EnvComplex *State;
};

// Weight of a weighted right-hand side, with optional continuous-pole records.
struct EnvWeightRecord {
    const SpectralVector *Weight;
    EnvModelRecord **Records; // one per frequency, or null
};

int spEnvLoadComplexQuartet(int loadMatrix, DeviceEnvelopeRecord *record, ElementTemplate *t, int na, int nb,
                            int ca, int cb);
int spEnvLoadComplexDuet(int loadMatrix, DeviceEnvelopeRecord *record, SparseElement **pair, int na, int nb, int ca,
                         int cb);
// Current from n to ground (intoNode 0) or from ground into n (1), controlled by c.
int spEnvLoadComplexElement(int loadMatrix, DeviceEnvelopeRecord *record, SparseElement *e, int n, int c,
                            int intoNode);
// Evaluates the model records of every harmonic, loads their currents (and
// charges) and returns the admittance spectrum to load into the matrix.
SpectralVector *spLoadEnvRecord(int loadMatrix, DeviceEnvelopeRecord *record, int na, int nb, int ca, int cb);

// Branch-equation residuals.
void spEnvLoadOnesRHS(int na, int nb, int e1, int e2);
void spEnvLoadOneElement(int loadMatrix, SparseElement *e, int na, int equation);
void spEnvLoadOnesDuet(int loadMatrix, SparseElement **pair, int na, int nb, int e1, int e2);
void spEnvLoadOnesQuartet(int loadMatrix, ElementTemplate *t, int positive, int negative, int equation);

// Weighted current S W with continuous-pole records; `weightOut` receives the
// weight the matching matrix load must use, `history` four spectra per device.
void spbLoadRHS_EnvW(const SpectralVector *s, int na, int nb, const EnvWeightRecord *record,
                     SpectralVector *weightOut, SpectralVector *const *history);

// ---- Transmission lines -----------------------------------------------------------

// Admittance form of one harmonic of a multi-conductor line (M modes, P
// ports): propagation factor z_m = exp(-gamma_m l) and delay of each mode,
// T (M x P) port voltages to modes, U (P x M) modal to port currents
// (characteristic admittances included), both row-major.
struct EnvLineY {
    int Modes;
    const EnvComplex *Propagation;
    const double *Delay;
    const EnvComplex *VoltageToMode;
    const EnvComplex *ModeToCurrent;
    EnvComplex *ModalCurrent; // 2 M: end 1 then end 2, kept for the next step
    int *AuxIndex;            // 2 M history indices
    int Reversed;             // end 2's ports in reverse order
};

// Wave form of one harmonic: transmission factor and delay of each mode, T
// (M x P) port voltages to modes, U (M x P) wave nodes to modes.
struct EnvLineS {
    int Modes;
    const EnvComplex *Transmission;
    const double *Delay;
    const EnvComplex *VoltageToMode;
    const EnvComplex *WaveToMode;
    int Reversed;
};

// a ports (a = 1: one end, else a/2 per end); elements[w * a + i] couples
// the current of port w to the voltage of port i. Returns 0, or 9 when work
// space for a line of more than 8 ports cannot be had.
int spEnvLoadTLY(int loadMatrix, EnvLineY *const *line, int ports, const int *nodes, SparseElement **elements);
// Nodes: a port nodes, then a wave nodes. Elements: rows the wave nodes, columns
// the port nodes then the wave nodes (2 a per row).
int spEnvLoadTLS(int loadMatrix, EnvLineS *const *line, int ports, const int *nodes, SparseElement **elements);
int doEnvLoadTLS(const EnvLineS *line, int ports, const int *portNodes, const int *referenceNodes,
                 const int *waveNodes, int k);

// ---- History services of the convolution library ------------------------------------
// Stand-ins until the library exists: they keep the last accepted time point
// only (the circuit's SavedSpectrumList), interpolate a delay within one step
// and hold anything older at that point; the pole and controller models stay
// at their steady-state admittance with no history current.

// Difference of the harmonic-k values of nodes a and b `delay` ago; a < 0 names
// auxiliary history -a (b then 0).
EnvComplex GetPastVoltage(int a, int b, int k, double delay);
// First use (positive index): fills the history with the value and makes the
// index negative; afterwards advances the history by one point.
void StoreAuxHistory(int *index, EnvComplex value);
void HBConvolve(EnvComplex *history, EnvComplex *present, const EnvComplex *samples, int count, int a, int b, int k,
                double spacing);
void HBRecursiveConvolve(EnvComplex *history, EnvComplex *present, const EnvComplex *numerator, int numeratorCount,
                         const EnvComplex *denominator, int denominatorCount, int a, int b, int auxIndex, int k,
                         double spacing);
void HB_MPole(EnvComplex *history, EnvComplex *present, const EnvModelRecord *record, EnvComplex previous, int a,
              int b, int *index, int k, double phi, int phiChanged);
void HBController(EnvComplex *history, EnvComplex *present, EnvComplex initialAdmittance, EnvComplex state,
                  const EnvModelRecord *record, EnvComplex previous, int a, int b, int index, int k);
void HBControllerUpdate(const EnvModelRecord *record, EnvComplex initialAdmittance, EnvComplex *state,
                        EnvComplex lastCurrent, int a, int b, int *index, int k);
void reinit_envelope_history();
