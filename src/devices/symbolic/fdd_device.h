// The records of an FDD instance and the state its passes share with the
// port-value services: fdd.cpp holds the kind (creation, set-up, the loads of
// every analysis), fdd_services.cpp the services the hidden built-ins call.
#pragma once

#include <complex>
#include <list>
#include <span>
#include <vector>

#include "devices/device_support.h"
#include "sparse/block_loads.h"
#include "sym/sym.h"
#include "sym/sym_flat.h"
#include "tran/tran.h"
#include "utils/fdd_services.h"

namespace fdd_device {

using namespace devices;

constexpr double kRelativeStep = 9.4e-8;

enum { kNoEquation = -1, kCurrentPort = -2, kVoltagePort = -3 };

// The pass being run, which tells the port-value services what to answer.
enum FddMode {
    kIdle = 0,
    kSetUp = 1,
    kDC = 2,
    kConvertingAC = 3,
    kSpectralInit = 4,
    kSpectral = 5,
    kTranInit = 6,
    kTranSetUp = 7,
    kTranLoad = 8,
    kTranUpdate = 9,
};

// One quantity an equation reads: +q the voltage of port q, -q the branch
// current of port q; its derivative and the matrix elements it stamps.
// Derivatives against one spectral component of a quantity, in harmonic
// balance: dRe/dRe, dRe/dIm, dIm/dRe, dIm/dIm of the equation's value; in the
// small-signal mixer pass the first four are the upper sideband's and the
// next four the lower sideband's.
struct FddFreqPtr {
    int index = 0;
    double block[8] = {};
};

struct FddDerivative {
    int signed_port = 0;
    double derivative = 0;
    std::vector<FddFreqPtr> components;
    int stamp_kind = 0; // 1 current port on a voltage, 2 current port on a current,
                        // 3 voltage port on a voltage, 4 voltage port on a current
    SparseElement *first = nullptr, *second = nullptr;
    ElementTemplate quartet{};
};

// A port value an equation reads through _sv or _si with constant
// arguments, which the transient passes answer themselves: the signed port
// and the shape of the frequency vector.
struct FddRead {
    int port = 0;
    bool current = false;
    bool zero_vector = false;   // all indices 0
    bool carrier_shape = false; // one or two indices, the first negative
};

struct FddEquation {
    sym_entry *expression = nullptr;
    // The expression written out as a list of steps: it is evaluated once per
    // Newton iteration and once more per quantity it reads.
    SymFlatExpression flat;
    // Its port reads, by call, where its scalar form has them.
    std::vector<FddRead> reads;
    std::vector<int> vector; // the frequency vector after the port index
    bool charge = false;     // Q or Fl
    bool uses_harm = false;
    int harmonic = 0;
    int freq_index = -1; // the analysis frequency index; -1 not in the analysis
    int conjugate = 0;   // the analysis reaches the frequency through its negative
    std::complex<double> value;
    std::list<FddDerivative> dependencies;
    int charge_state = -1; // the transient integration state of a charge or flux
};

struct FddFss {
    bool given = false;
    std::vector<int> indices;
    std::vector<double> values;
};

struct FddPort {
    int positive = 0, negative = 0;
    int unknown = kNoEquation; // creation: the port kind; after PreSetUp: branch unknown or 0
    int clock = -1;
    std::list<FddEquation> equations; // newest first
    FddFss fss;
    ElementTemplate branch{};
    bool has_branch = false;
};

struct FddShiftReg {
    int count_down = 0, reg = 0, word = 0;
};

// Pending updates of the clocked state machines: all set at the first
// evaluation of a grid point, each cleared by the machine that advances.
enum { kPendingLfsr = 1, kPendingDivN = 2, kPendingShift = 4, kPendingPhase = 8 };

struct FddInstance {
    bool enabled = true;
    bool spectral_init_pending = false;
    int n_ports = 0;
    std::vector<FddPort> ports;
    std::vector<double> freq; // rad/s
    // Trigger events: the expressions (null where not given), counts and
    // times of triggers 1 ... trigger_count (-1: no Trig given), and the
    // triggers fired at the present grid point (bit t-1).
    int trigger_count = -1;
    std::vector<sym_entry *> triggers;
    std::vector<int> trigger_counts;
    std::vector<double> trigger_times;
    unsigned fired = 0;
    int pending = 0;
    // The instance's one LFSR, shift register, divide-by-N counter and
    // phase-frequency detector.
    unsigned lfsr_state = 0, lfsr_mask = 1;
    bool has_shift_reg = false;
    FddShiftReg shift_reg;
    int divn = 0;
    int phase_state = 0, phase_saved = 0;
    double up = 0, down = 0;
};

// The state the passes share with the port-value services; one instance is
// evaluated at a time.
struct FddUnit {
    InstKnot *instance = nullptr;
    FddInstance *record = nullptr;
    FddEquation *equation = nullptr;
    FddMode mode = kIdle;
    Tran2Data *tran = nullptr;
    sym_entry *update = nullptr, *value_update = nullptr, *harm = nullptr;
    int update_count = 0, value_update_count = 0;
    // The frequency-converting AC load: the signed port whose AC component
    // is perturbed, and the perturbation.
    int perturbed_port = 0;
    std::complex<double> perturbation;
    // The small-signal mixer pass: the spectral entry being perturbed, the
    // perturbation the services add when they read it, the signed sideband
    // offset (rad/s) and whether a delayed reference saw the perturbation.
    const SpectralVector *perturbed_entry = nullptr;
    std::complex<double> delta;
    double ss_omega = 0;
    double w_ss = 0; // the small-signal frequency of the pass (rad/s)
    bool delay_saw = false;
    // The large-signal frequency list of the last harmonic-balance load: the
    // small-signal pass evaluates the equations on it (the circuit's list is
    // the sidebands' then).
    std::vector<double> large_omegas;
};
extern FddUnit unit;
extern const FddServices kFddServices;

bool all_zero(std::span<const int> v);
bool carrier_reference(const FddInstance *fdd, std::span<const int> v, size_t most);
bool vectors_equal(const int *a, int na, const int *b, int nb);
// The two unknowns a reference reads: a voltage its port's nodes, a current
// its port's branch unknown and ground (a current port has none: 0 and 0).
inline void reference_unknowns(const FddInstance *fdd, int signed_port, int *u, int *t)
{
    const FddPort &port = fdd->ports[(size_t)std::abs(signed_port) - 1];
    if (signed_port > 0) {
        *u = port.positive;
        *t = port.negative;
    } else {
        *u = port.unknown > 0 ? port.unknown : 0;
        *t = 0;
    }
}

// The difference of two unknowns of x (0 standing for ground).
inline double read_pair(const double *x, int u, int t) { return (u ? x[u] : 0.0) - (t ? x[t] : 0.0); }
FddDerivative &find_dependency(FddEquation &equation, int signed_port);
FddFreqPtr *find_component(FddDerivative &d, int index);
int spectral_index(const FddInstance *fdd, const InstKnot *instance, std::span<const int> vector, int *conjugate);

} // namespace fdd_device
