// Network-parameter devices and ports: the numbered Port, the capacitor, the
// S-, Y-, hybrid- and chain-parameter n-ports, the noisy two-port and the
// noise-contribution controller, with the matrix routines the n-ports share.
#pragma once
#include <complex>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "admin/device_registry.h"
#include "devices/shared_values.h"
#include "devices/symbolic/hb_modelsyn.h"
#include "sparse/sparse.h"

struct InstKnot;
struct ceh_id;
struct ModelKnot;
struct ip_pvalue;

// Puts the kinds of this family into their places of the built-in registry
// table (and appends those without a place). Call it first thing in
// initialize_device_descriptors(), before the table is published.
void register_network_devices();

// After a parameter change outside a frequency walk: the DC and
// harmonic-balance solutions no longer hold.
inline void invalidate_solutions_after_change()
{
    if (CircuitData *c = gCircuit; c && !c->AlteringFrequency) {
        c->DC_SolutionValid = 0;
        c->HB_SolutionValid = 0;
    }
}

extern DeviceDescriptor gNtportDescriptor;
extern DeviceDescriptor gNoiseconDescriptor;

// ---- Network-parameter matrices ------------------------------------------------------
//
// An n x n matrix of pointers to complex entries; a null pointer is an entry
// that was not given and counts as zero. The matrix owns every entry it hands
// out (single entries and whole blocks), so entries shared by two positions
// are released once, with the matrix.
struct PortMatrix {
    int n = 0;
    ComplexPair ***rows = nullptr;
    std::vector<std::unique_ptr<ComplexPair[]>> storage;

    PortMatrix() = default;
    PortMatrix(const PortMatrix &) = delete;
    PortMatrix &operator=(const PortMatrix &) = delete;
    ~PortMatrix();
};

// 0, or 5 after raising the error level to 9.
int AllocateMatrix(PortMatrix *out, int n);
void FreePortMatrix(PortMatrix *m);
inline PortMatrix::~PortMatrix() { FreePortMatrix(this); }
// A new zero entry owned by the matrix (not yet placed).
ComplexPair *NewMatrixEntry(PortMatrix *m);
// Fills the matrix from a scalar (one port) or a one-dimensional array of at
// least n x n values (the upper triangle row by row when reciprocal). Null or a
// message format with one %s for the parameter name.
const char *LoadPorts(PortMatrix *m, const ip_pvalue *value, int reciprocal);
// Fills n reference impedances from a scalar or an array of at least n values.
const char *LoadZ0(std::complex<double> *z, int n, const ip_pvalue *value);
inline std::complex<double> matrix_entry(const PortMatrix &m, int i, int j)
{
    const ComplexPair *e = m.rows ? m.rows[i][j] : nullptr;
    return e ? std::complex<double>(e->re, e->im) : 0.0;
}

// ---- Ports ----------------------------------------------------------------------------

double dbm_to_linear(double p_dbm);
double linear_to_dbm(double a);
std::complex<double> watts_to_linear_with_phase(std::complex<double> p, double scale);
std::complex<double> linear_to_watts_with_phase(std::complex<double> a);
std::complex<double> dbm_to_linear_with_phase(std::complex<double> v, double scale);
std::complex<double> linear_to_dbm_with_phase(std::complex<double> a, double scale);

// The first port, in the order the netlist made them, that repeats the
// number of an earlier one; null when none.
InstKnot *DuplicatePortNum();
// Sorts the ports by number, numbers the unnumbered ones into the gaps, keeps
// the deferred message for them and reports missing numbers.
void OrderPortsAndCheckSeq();
// Port number, reference impedance and noise flag (the termination's
// thermal noise counts) of a Port instance.
int port_number(const InstKnot *port);
std::complex<double> port_impedance(const InstKnot *port);
bool port_noisy(const InstKnot *port);

// Large-signal S-parameters. The analysis drives one port at a time and
// leaves the others terminated: in mode 0 a port is itself; in mode 1 its
// tones and harmonic list are off (its Vdc stays); in mode 2 its own tones
// drive it; in mode 3 a single drive at list position `harmonic`, the
// Norton current amplitude / Z with the phase of `reference` (two-sided, as
// a tone of a power source is: amplitude sqrt(R) sqrt(2 P) gives the power P
// into a matched load). Each load records the port's Norton current at
// `harmonic`, which port_lssp_drive returns.
struct PortDrive {
    int mode = 0;
    int harmonic = 1;
    double amplitude = 0.0;
    std::complex<double> reference = 1.0;
    // When set, the amplitude at each load (it follows a swept drive level).
    double (*amplitude_now)(const void *context) = nullptr;
    const void *context = nullptr;
};
void set_port_lssp(InstKnot *port, const PortDrive &drive);
std::complex<double> port_lssp_drive(const InstKnot *port);
// Whether the port's own tones or harmonic list put power at list position
// `harmonic` of the present analysis.
bool PortHasPowerAtHarmonicIndex(InstKnot *port, int harmonic);

// The S_Port's sensitivity terms for a change of Z (id 1), S (2) or All (4):
// mode 0x1 DC into the DC right-hand side, 0x20 (without 0x4) AC into the
// circuit's complex right-hand side, from the DC or AC solution. 5 for an
// instance or mode without terms.
int SPortSensitivity(InstKnot *instance, int id, const int *indices, int index_count, int mode,
                     const ip_pvalue *change);

// The same for a Y_Port (Y with its index, All) and for a Hybrid or Chain
// (parameter ids 1-4).
int YPortSensitivity(InstKnot *instance, int id, const int *indices, int index_count, int mode,
                     const ip_pvalue *change);
int TwoPortSensitivity(InstKnot *instance, int id, const int *indices, int index_count, int mode,
                       const ip_pvalue *change);
// A Port's Vdc (DC) and AC source level in dB (AC).
int PortSensitivity(InstKnot *instance, int id, const int *indices, int index_count, int mode,
                    const ip_pvalue *change);

// ---- Noisy two-port ---------------------------------------------------------------------

// The 2 x 2 correlation matrix of the chain representation (series noise
// voltage, then shunt noise current) of a two-port with minimum noise figure
// nfmin_db, noise resistance rn and optimum source reflection sopt (referred
// to 50 ohms), at 290 K; row-major.
void noisy_twoport_correlation(double nfmin_db, double rn, std::complex<double> sopt,
                               std::complex<double> out[4]);

// ---- Noise-contribution controllers -------------------------------------------------------

struct StimReference;
struct StimInstanceNode;
// Resolves the sweep-plan names of a Noisecon (each a SweepPlan path or a
// hierarchical prefix of plans) into a list sorted with `compare`, and empties
// the name list; a Noisecon left without plans is disabled.
void NoiseconStimListToInstanceList(InstKnot *noisecon, StimReference **names, StimInstanceNode **list,
                                    int (*compare)(const StimInstanceNode *, const StimInstanceNode *));
// The same for the Noisecon names an analysis gives (disabled ones are never
// taken); `analysis` is never taken itself.
void NoiseconNameListToInstanceList(const void *analysis, const char *analysis_name, StimReference **names,
                                    StimInstanceNode **list,
                                    int (*compare)(const StimInstanceNode *, const StimInstanceNode *));

// ---- Parameter access of the kinds ---------------------------------------------------------
// device_query and device_modify under their older names.
int QueryNetDevice(InstKnot *instance, int what, int id, int terminal, const int *indices,
                   int index_count, ip_pvalue *value);
int ModifyNetDeviceParam(InstKnot *instance, int id, const int *indices, int index_count,
                         ip_pvalue *value);

// The convolution settings that the frequency-domain n-ports accept (they act
// in transient analysis only).
constexpr int kConvolutionAttributes = kParamSettable | kParamModifiable;
#define NETDEV_CONVOLUTION_PARAMS                                                                                                \
    {100, "ImpNoncausalLength", 0, "Non-causal function impulse response order", kConvolutionAttributes, nullptr, kTypeInteger}, \
    {101, "ImpMode", 0, "Convolution mode", kConvolutionAttributes, nullptr, kTypeInteger},                                      \
    {102, "ImpMaxFreq", 0, "Maximum Frequency to which device is evaluated", kConvolutionAttributes, gHertz, kTypeReal},         \
    {103, "ImpDeltaFreq", 0, "Sample spacing in frequency", kConvolutionAttributes, gHertz, kTypeReal},                          \
    {104, "ImpMaxOrder", 0, "maximum allowed impulse response order", kConvolutionAttributes, nullptr, kTypeInteger},            \
    {105, "ImpWindow", 0, "Smoothing Window", kConvolutionAttributes, nullptr, kTypeInteger},                                    \
    {106, "ImpRelTol", 0, "Relative impulse Response truncation factor", kConvolutionAttributes, nullptr, kTypeReal},            \
    {107, "ImpAbsTol", 0, "Absolute impulse Response truncation factor", kConvolutionAttributes, nullptr, kTypeReal}

// ---- Shared by the kinds of this family (internal to the folder) -------------------------
struct DeviceParamView;
struct StimReference;
struct StimInstanceNode;
// The port list of the current circuit (Port instances in port-number order).
int GetNumberOfPorts();
// Position (from 0) of the port with that number and its instance data, or -1.
int FindPortIndex(int number, void **port);
const char *PortNumberToName(int number);
// 1 when the id is the impedance of a Port, or a variable such an impedance
// depends on.
int PortImpedanceDependsOnVariable(const ceh_id *id);

namespace devices {
struct SpectralSourceEntry;
}
namespace netdev {

// The Port's record; its loads live apart from its construction.
struct PortInstance {
    // Vdc, FundIndex, Z, Mod, Noise and Num start at their rows' defaults.
    double Vdc;
    std::complex<double> Pac = 0; // amplitude sqrt(2 |P|) with the phase of P
    int SingleFreqGiven = 0;
    double SingleOmega = 0;
    devices::SpectralSourceEntry *SourceList = nullptr;
    int FundIndex;
    std::vector<double> FreqList; // angular frequencies, Freq[k] at k-1
    int StaleFlags = 0xe;          // 0x2 AC source, 0x4 large-, 0x8 small-signal spectra
    int HarmCount = 0;
    std::complex<double> *HarmList = nullptr;
    int *HarmIndices = nullptr;
    std::complex<double> Z;
    std::complex<double> AcSourceCurrent = 0;
    std::complex<double> RootROverZ = 0;
    std::complex<double> Mod;
    bool Noise;
    int Num;
    ElementTemplate Elements{};
    PortDrive Lssp;
    std::complex<double> LsspDrive = 0; // the Norton current at Lssp.harmonic, at the last load
    // Transient: the resistance used (Re Z at DC) and the source current of
    // the present time point.
    double TranResistance = 50;
    double TranSourceCurrent = 0;
    // An external drive that replaces the port's own sources in the
    // harmonic-balance load: the two-sided Norton current StcValue at
    // analysis frequency StcHarmIndex (the gain-compression search).
    int StcActive = 0;
    std::complex<double> StcValue = 0;
    int StcHarmIndex = 0;
    // Z (entry 0, 0) and the own tones (entry 1, 1) over the harmonic-balance
    // frequencies when a parameter is an expression of freq.
    devices::FollowedResponse Follow;
    int FollowState = 0; // follows_frequency's: 0 until the first load
};
constexpr int kUnnumberedPort = 32767;

// The port of a port list whose number a port made before it has already,
// the first such in the order the netlist made them; null when the numbers
// are unique. A list runs from the last port made to the first (each
// instance is linked in at its head; ordering by number keeps that order
// among equal numbers), so it is walked from its end. Unnumbered ports are
// not compared.
template <class Port, class Number> const Port *repeated_port_number(std::span<const Port> ports, Number number_of)
{
    std::unordered_set<int> seen;
    for (auto port = ports.rbegin(); port != ports.rend(); ++port) {
        int number = number_of(*port);
        if (number != kUnnumberedPort && !seen.insert(number).second)
            return &*port;
    }
    return nullptr;
}

// The external drive of port `num`: a Norton current of peak `value` at
// analysis frequency k (its two-sided phasor is half of it, the DC value
// whole), replacing the port's sources in harmonic-balance loads until
// stcDeactivatePort. `admittance`, when given, receives the port's
// admittance at k. 1 when the port exists, else 0.
int stcActivatePort(int num, int k, std::complex<double> value, std::complex<double> *admittance);
int stcDeactivatePort(int num);
// The port's voltage phasor at analysis frequency k (doubled for k > 0: the
// peak of the cosine) and, when asked, its admittance there. 1 or 0.
int GetPortVoltageAtHarmonic(int num, int k, std::complex<double> *v, std::complex<double> *admittance);
// The resistance of port `num` (Re Z); 0 when there is no such port.
double port_resistance(int num);
// The number of numbered ports of the circuit.
int GetNumberOfPorts();

// The Noisecon's settings, read by the harmonic-balance noise analyses.
struct NoiseconInstance {
    struct NodePair {
        std::string first, second;
    };
    std::vector<NodePair> NoiseNodes;
    double FreqForNoise = 0;
    double InputFreq = 0;
    bool InputFreqGiven = false;
    int InputPort = 0, OutputPort = 0;
    bool InputPortGiven = false, OutputPortGiven = false;
    int PhaseNoise = 0, IncludePortNoise = 0, SortNoise = 0;
    double NoiseThresh = 0, BandwidthForNoise = 1.0, CarrierFreq = 0;
    std::vector<int> CarrierIndex;
    bool NoisyTwoPort = false;
    StimReference *FreqPlanNames = nullptr;
    StimInstanceNode *FreqPlans = nullptr;
    bool Disabled = false;
};
// The Port's analysis entries (its loads).
extern CktDevDescriptor PortCktDevDescriptor;

// The parameter's name with its index suffix ("S[2,1]"), as creation
// messages show it.
std::string indexed_name(const DeviceParamView &p);
// Replaces *error with the format filled with that name.
void set_indexed_error(char **error, const char *format, const DeviceParamView &p);
// The (row, column) of an indexed matrix parameter ([i,j], none for [1,1]),
// 0-based; false for a bad index list or an index outside 1..n.
bool matrix_indices(int n, const int *indices, int count, int *i, int *j);
// Creation of an indexed entry (S[i,j], Y[i,j]): checks the indices and
// duplicates, stores the scalar value in a new entry (shared by the mirror
// place under Recip). False with *error set when refused; *out_of_memory
// tells the caller to stop. With coefficients set the value is the element's
// polynomial, read by the caller: the entry starts at zero.
bool place_matrix_entry(PortMatrix *m, const DeviceParamView &p, bool recip, bool all_given, char **error,
                        bool *out_of_memory, bool coefficients = false);
// Changes a given entry (i, j); under Recip the mirror (j, i) takes the same
// value, so a reciprocal pair keeps one value even after a whole-matrix load
// gave the two places entries of their own.
void set_given_entry(PortMatrix *m, int i, int j, std::complex<double> x, bool recip);
// A whole matrix given at creation (All): an integer, real or complex value
// through LoadPorts; a refusal leaves its message in *error.
void load_whole_matrix(PortMatrix *m, const DeviceParamView &p, bool recip, char **error);
// The matrix parameters the n-ports share at creation: the indexed entry
// (entry_id, through place_matrix_entry), Recip (3, a scalar integer) and All
// (4, through load_whole_matrix). False for any other id; *stop tells the
// caller to stop.
bool read_matrix_param(PortMatrix *m, const DeviceParamView &p, int entry_id, bool recip, bool all_given,
                       char **error, bool *stop);
// Every entry (i, k) of a whole-matrix change (All, read as LoadPorts reads
// it) as visit(i, k, change); none when the change does not load.
template <typename Visit> void for_each_matrix_change(int n, bool recip, const ip_pvalue *change, Visit visit)
{
    PortMatrix d;
    if (AllocateMatrix(&d, n) || LoadPorts(&d, change, recip))
        return;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            visit(i, k, matrix_entry(d, i, k));
}
// The first pass of the n-ports: Recip (a scalar integer, its lowest bit) and
// whether All is given, both of which the entries given one by one depend on.
void scan_recip_and_all(const std::vector<DeviceParamView> &views, bool *recip, bool *all_given);
// A numeric value holding an infinite or undefined number would spread into
// every result: creation refuses it with a message naming the parameter.
// False (with *error set) when some view holds one.
bool all_values_finite(std::span<const DeviceParamView> views, char **error);
// An integer, real or complex value (scalar or array).
bool numeric_value(const ip_pvalue *value);
// The circuit's DC solution value of an unknown (0 for ground).
double dc_value(int unknown);
// Adds one noise correlation term of an instance to every output pair:
// term(p, q) is added to correlation[p][q] and registered as a contribution.
void add_noise_term(ComplexPair **correlation, int outputs, const char *instance, const char *kind,
                    std::complex<double> (*term)(const void *context, int p, int q),
                    const void *context);

// ---- The n-ports in the sideband system of a pumped circuit (nport_sideband.cpp) -------
// A constant network parameter at angular frequency omega: itself, its
// conjugate below zero (the image of the positive frequency), its real part
// at zero, as the n-ports take it in harmonic balance.
std::complex<double> value_at_omega(std::complex<double> value, double omega);
// That value at every small-signal sideband of the present list, into out.
SpectralVector *sideband_response(std::complex<double> value, SpectralVector *out);
// Correlated noise sources of an n-port under a pump: source m is a current
// injected at row plus[m] and taken out at minus[m] (0 for none), and
// matrices holds their correlation matrix (sources x sources, row-major) at
// each small-signal sideband in turn. pair(i, k) is the correlation of outputs
// i and k: the sum over the sidebands of t_i C conj(t_k)^T, t the sources'
// transfers at that sideband.
struct SidebandCorrelation {
    int sources = 0;
    std::vector<int> plus, minus;
    std::vector<std::complex<double>> matrices;
    // Every sideband from one matrix at positive frequency (conjugated at
    // the negative ones: the noise currents there are the image phasors).
    void assign_constant(const std::vector<std::complex<double>> &at_positive, int source_count);
    std::complex<double> pair(SpectralVector ***adjoint, int i, int k) const;
};

// Parameter access of each kind: what 2 parameter value, 4 branch row of a
// terminal, 5 terminal node; 0 answered or applied, 5 not.
#define NETDEV_ACCESS(Query, Modify)                                                               \
    int Query(InstKnot *instance, int what, int id, int terminal, const int *indices,              \
              int index_count, ip_pvalue *value);                                                  \
    int Modify(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value);
NETDEV_ACCESS(QuerySPort, ModifySPortParam)
NETDEV_ACCESS(QueryYPort, ModifyYPortParam)
NETDEV_ACCESS(QueryTwoPort, ModifyTwoPortParam)
NETDEV_ACCESS(QueryNtport, ModifyNtportParam)
NETDEV_ACCESS(QueryPort, ModifyPortParam)
NETDEV_ACCESS(QueryCapacitor, ModifyCapacitorParam)
NETDEV_ACCESS(QueryNoisecon, ModifyNoiseconParam)
#undef NETDEV_ACCESS
} // namespace netdev
