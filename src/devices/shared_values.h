// What the kit's entries share with the device families below them: where a
// kind's sensitivity terms go and the dI_dParam entry that hands a parameter
// to its routine, the netlist variable freq, the finiteness of a value, and
// the constants of the junctions' noise sources and the adding of named noise
// contributions. The network family defines the routines
// (network/netparam_matrices.cpp), under its own names.
#pragma once
#include <complex>

#include "utils/records.h"

struct ceh_id;
struct InstKnot;
struct ip_pvalue;

// Constants of the junction models and their noise sources.
inline constexpr double kJunctionBoltzmann = 1.380658e-23;  // J/K
inline constexpr double kJunctionCharge = 1.60217733e-19;   // C
inline constexpr double kJunctionTwoCharge = 3.20435466e-19;
inline constexpr double kJunctionFourBoltzmann = 5.522632e-23;
inline constexpr double kJunctionReferenceKelvin = 273.15 + 27.0;

// Adds noise sources whose contribution to the pair (i, j) of outputs is
// term(i, j, s), s counting the sources, to every output pair, and records
// them as one group of named contributions under the instance, each as
// name(s).
template <typename Name, typename Term>
void add_named_noise(ComplexPair **correlation, int count, const char *instance, const char *kind, int source_count,
                     Name name, Term term)
{
    auto record = gDeviceServices.noise_contribution;
    auto close = gDeviceServices.noise_contribution_total;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) {
            const int row = i * count + j;
            const int head = record ? record(row, 0.0, 0.0, instance, kind, -1) : 0;
            std::complex<double> total = 0.0;
            for (int s = 0; s < source_count; ++s) {
                const std::complex<double> value = term(i, j, s);
                if (record)
                    record(row, value.real(), value.imag(), name(s), nullptr, head);
                total += value;
            }
            correlation[i][j].re += total.real();
            correlation[i][j].im += total.imag();
            if (close)
                close(row, head, total.real(), total.imag(), -source_count);
        }
}

namespace netdev {

// False when a real or complex value (scalar or array) holds an infinite or
// undefined number; any other value passes.
bool value_is_finite(const ip_pvalue *value);
// Where sensitivity terms go: mode bit 0x1 is DC (real parts, the DC
// solution and right-hand side); 0x20 without 0x4 is AC (complex, the AC
// solution and the circuit's complex right-hand side). `valid` is false for
// any other mode or a circuit without those vectors.
struct SensitivityTarget {
    bool valid = false;
    bool dc = false;
    double *dc_rhs = nullptr;
    const double *dc_x = nullptr;
    ComplexPair *ac_rhs = nullptr;
    const ComplexPair *ac_x = nullptr;

    explicit SensitivityTarget(int mode);
    std::complex<double> value(int unknown) const;
    // Adds to a row (ground is skipped); at DC only the real part.
    void add(int row, std::complex<double> term) const;
};
// The dI_dParam entry of a kind: resolves the hierarchy's handle and hands
// the instance, parameter and indices to the kind's sensitivity routine. A
// model parameter goes to the routine once for every instance of the model,
// in chain order; the routine tells it by its id.
using SensitivityEntry = int (*)(InstKnot *instance, int id, const int *indices, int index_count, int mode,
                                 const ip_pvalue *change);
int sensitivity_by_id(ceh_id *param, int mode, const ip_pvalue *change, SensitivityEntry entry);
// That entry for the kind whose sensitivity routine is `entry`, for its
// analysis-entry table.
template <SensitivityEntry entry> int dI_dParam_entry(ceh_id *param, int mode, ip_pvalue *change)
{
    return sensitivity_by_id(param, mode, change, entry);
}
// The netlist variable freq (hertz; 0 when it holds no number), and a change
// of it that re-evaluates the parameters depending on it, as a frequency
// sweep does.
double frequency_variable();
void set_frequency_variable(double hertz);

// A frequency-converting AC run loads each device at the frequency of its
// place in the frequency plan, which beyond a converter is not the
// analysis's own: while it stands, an instance whose parameters are written
// in freq (`follows`) sees freq at the frequency it is loaded at (|w| / 2
// pi), and the analysis's value again afterwards. Nothing changes where the
// two agree (every plain AC point).
class LoadFrequencyScope {
public:
    LoadFrequencyScope(bool follows, double w);
    ~LoadFrequencyScope();
    LoadFrequencyScope(const LoadFrequencyScope &) = delete;
    LoadFrequencyScope &operator=(const LoadFrequencyScope &) = delete;

private:
    bool altered_ = false;
    double saved_ = 0.0;
};

} // namespace netdev
