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
    double time = 0.0; // of the point being solved
    // EnvNoise; and whether the present load draws the step's noise.
    int noise = 0, noise_draw = 0;
    // What model synthesis reads while the devices set up at the first point.
    struct Synthesis {
        double stop = 0.0;      // last time of the plan
        double bandwidth = 0.1; // EnvBandwidth, relative to 1 / step
        int warn_poor_fit = 1, use_poor_fit = 1, skip_dc_fit = 0;
        double rel_trunc = 0.01, abs_trunc = 1e-3; // EnvRelTrunc, EnvAbsTrunc
        int status_level = 0;
        unsigned run = 0; // a new number for every envelope run
    } synthesis;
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
    EnvComplex Charge;      // kinds 1, 2, 8: coefficient of the time derivative
    EnvComplex Coefficient; // kind 5
    double Delay;           // kinds 2, 5, 8
    const EnvComplex *Samples;     // kind 3 impulse, kind 4 numerator, kind 8 numerator (CoefficientCount - 1)
    int SampleCount;
    const EnvComplex *Denominator; // kind 4; kind 8 monic denominator (CoefficientCount)
    int DenominatorCount;
    double Spacing;                // kinds 3, 4
    // Kind 2: the response D x(t - T) + sum r_k z_k with dz_k/dt = -lambda_k (z_k - x(t - T)).
    int PoleCount;
    const EnvComplex *Residues;
    const EnvComplex *Poles; // decay rates lambda_k
    double Scale;            // kind 8: frequency scale w0 of the normalised variable
    EnvComplex Direct, Residue, InversePole; // kinds 2, 8: Direct is D; kind 9: R0, Rr and 1/p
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
// the current of port w to the voltage of port i. With `references` port x
// lies between nodes[x] and references[x] and `elements` is the 2a x 2a
// table of the nodes then the references (row the current's node, column
// the voltage's). Returns 0, or 9 when work space for a line of more than 8
// ports cannot be had.
int spEnvLoadTLY(int loadMatrix, EnvLineY *const *line, int ports, const int *nodes, SparseElement **elements,
                 const int *references = nullptr);
// Nodes: a port nodes, then a wave nodes. Elements: rows the wave nodes, columns
// the port nodes then the wave nodes (2 a per row). With `references` port x
// lies between nodes[x] and references[x] and each row has a third block of
// a columns, the reference nodes.
int spEnvLoadTLS(int loadMatrix, EnvLineS *const *line, int ports, const int *nodes, SparseElement **elements,
                 const int *references = nullptr);
int doEnvLoadTLS(const EnvLineS *line, int ports, const int *portNodes, const int *referenceNodes,
                 const int *waveNodes, int k);

// ---- Envelope history ------------------------------------------------------------
// One ring of past time points per (solution unknown, harmonic), sized for the
// longest delay any record reading that unknown needs, and auxiliary rings
// that records keep their own outputs or states in. An auxiliary handle h >= 1
// names ring h - 1; once the ring has been filled its owner keeps -h. The time
// step is the envelope record's nominal step h.

int InitializeEnvHistory();
// Raises the ring length of (unknown, harmonic) to `points`; 0 or 9.
int SetupSolHistory(int unknown, int harmonic, int points);
// Hands out the next auxiliary handle with a ring of `points` items; 0 or 9.
int SetupAuxHistory(int *handle, int points);
// Gives every requested ring its items; 0 or 9.
int AllocateHistoryArrays();
// Fills every node ring with the present solution (the past is the steady state).
void InitEnvHistory();
// Advances every node ring and writes the present solution into it.
void UpdateEnvHistory();
// First use (positive handle): fills the ring with the value and negates the
// handle; afterwards advances the ring by one point.
void StoreAuxHistory(int *handle, EnvComplex value);
// The items of the auxiliary ring a handle of either sign names, or null.
EnvComplex *GetAuxHistoryBase(int handle);
// The value of `signal` (an unknown, a negative auxiliary handle, 0 ground)
// `steps` points back, interpolated by `fraction` towards the next older one;
// with `zeroNow` the present point's share counts as zero. Reports a reach
// past the ring, and then answers the oldest value kept (0 without a ring):
// 0 or 5.
int GetPastEnv(EnvComplex *out, int signal, int harmonic, int steps, double fraction, int zeroNow);
// v(a) - v(b) `delay` seconds ago at harmonic k (v(0) = 0; a < 0 names an
// auxiliary history, b then 0).
EnvComplex GetPastVoltage(int a, int b, int k, double delay);
// The same with the present point's share taken as zero.
EnvComplex GetPastVoltageZero(int a, int b, int k, double delay);
// Ring length for a delay: the integer part of delay / h + 1.5.
int EnvHistoryPoints(double delay);
// Requests the history the model records of a device read, for the
// controlling unknowns a and b (b may be 0); nothing past the initial point.
int AllocateEnvHistory(DeviceEnvelopeRecord *record, int a, int b);
void FreeEnvHistory();
void reinit_envhistory();

// ---- Convolution forms ------------------------------------------------------------
// Each gives the known part of a record's output (`sum`) and the coefficient
// of the present controlling value (`coef`).

// sum_k samples[k] x(k spacing) (spacing 0: one step apart), the present share in coef.
void HBConvolve(EnvComplex *sum, EnvComplex *coef, const EnvComplex *samples, int count, int a, int b, int k,
                double spacing);
// y from numerator taps over a - b and denominator taps over the past outputs
// kept in the (initialised) auxiliary handle `output`.
void HBRecursiveConvolve(EnvComplex *sum, EnvComplex *coef, const EnvComplex *numerator, int numeratorCount,
                         const EnvComplex *denominator, int denominatorCount, int a, int b, int output, int k,
                         double spacing);
// Exact step of the poles of a multi-pole record over fraction * h with the
// input linear across the step; `sum` holds the steady output on first use.
void HB_MPole(EnvComplex *sum, EnvComplex *coef, const EnvModelRecord *record, EnvComplex previous, int a, int b,
              int *handle, int k, double fraction, int recompute);
// Trapezoidal step of a controller record; z0, z1 are kept for the update.
void HBController(EnvComplex *sum, EnvComplex *coef, EnvComplex *z0, EnvComplex *z1, const EnvModelRecord *record,
                  EnvComplex previous, int a, int b, int handle, int k);
// Advances the controller's states once a point has been accepted.
void HBControllerUpdate(const EnvModelRecord *record, EnvComplex *z0, EnvComplex *z1, int a, int b, int *handle,
                        int k);
