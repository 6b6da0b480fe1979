// Derivatives and sensitivities of a solved harmonic-balance point with
// respect to circuit variables. The derivative of the solution spectra with
// respect to a variable p solves J dx/dp = -dF/dp with the factored
// harmonic-balance Jacobian J; dF/dp is the change of the residual over a
// small step of p (the relative step of the finite-difference sensitivities).
#pragma once
#include <string>
#include <vector>

#include "analyses/hb/hb_continuation.h"

struct ceh_id;
struct ceh_sensitivity_descriptor;

// The derivative spectra of one variable: per requested row of the solution
// (a node or a branch), one complex value per analysis frequency.
struct SpectralDerivatives {
    std::vector<std::vector<SpectralVector>> rows;
    // With an oscillator (scalar unknowns bordering the system): the
    // derivative of the oscillation omega and that of every analysis
    // frequency's omega (its multiple of the oscillator fundamental).
    double omega = 0.0;
    std::vector<double> frequencies;
};

// Solves the Jacobian at the present solution in place of the direct
// factorisation of the path's block matrix (the matrix-free Krylov solve,
// whose block matrix holds no couplings between harmonics): `prepare'
// loads it once, `solve' then takes one right-hand side per variable.
// Each returns 0 or an error level.
struct SpectralJacobianSolver {
    int (*prepare)(void *context) = nullptr;
    int (*solve)(void *context, SpectralVector **rhs, SpectralVector **solution) = nullptr;
    void *context = nullptr;
};

// The derivatives of the present solution (solved on `path`) with respect to
// each variable in turn, for the requested rows. With scalar unknowns
// present (an oscillator's frequency, whose border the path's load fills)
// the bordered system is solved and the frequency derivatives filled;
// `oscillator_fundamental` is then the fundamental's number (1-based). The variables keep their
// values. 1 when all were computed, 0 when a variable is not real-valued
// (reported) or a load or factorisation failed; `out` keeps what was done.
int spDoDerivatives(const SpectralPath &path, const std::vector<const ceh_id *> &variables,
                    const std::vector<int> &rows, std::vector<SpectralDerivatives> *out,
                    int oscillator_fundamental = 0, const SpectralJacobianSolver *solver = nullptr);

// Normalised sensitivities p D / X of the same rows, X the solution: where X
// is zero a warning names the row and harmonic and the value is 1e300 +
// j 1e300. The last current_names.size() rows are terminal currents, named
// so in that warning (their sign cancels in the ratio).
void spConvertDerivativesToSensitivities(const std::vector<const ceh_id *> &variables, const std::vector<int> &rows,
                                         std::vector<SpectralDerivatives> *derivatives,
                                         const std::vector<std::string> &current_names = {});

// "[k1,k2,...]": the mixing vector of analysis frequency `index`, one
// multiple per fundamental.
std::string GetHarmonicString(int index, int fundamentals);

// The results of a sensitivity request, per output slot: 5 node voltages, 6
// branch currents and 10 frequencies hold derivatives with respect to the
// request's derivative variables; 11, 12 and 16 the same as normalised
// sensitivities with respect to its sensitivity variables. Each list runs
// variable by variable, observable by observable (index = variable x
// observables + observable): a spectrum per entry, one real per analysis
// frequency for the frequency slots.
struct SpectralSensitivityResults {
    static constexpr int kSlots = 17;
    int counts[kSlots] = {};
    std::vector<std::vector<SpectralVector>> spectra[kSlots];
    std::vector<std::vector<double>> frequencies[kSlots];
};

// True when the request names a variable in either group.
int spSensitivityAnalysisIsRequired(const ceh_sensitivity_descriptor *request);
// Sizes every slot's list for the request (all empty when it asks for nothing).
void SpectralSetUpSensitivityRequest(const ceh_sensitivity_descriptor *request, SpectralSensitivityResults *out);
// Both groups of the request at the present solution (solved on `path`):
// node and branch observables through their unknowns (a terminal's branch
// with its sign), frequencies with an oscillator. 1, or 0 when a variable is
// not real-valued or a solve failed (what was computed is kept).
int DoSpectralSensitivity(const SpectralPath &path, const ceh_sensitivity_descriptor *request,
                          SpectralSensitivityResults *out, int oscillator_fundamental = 0,
                          const SpectralJacobianSolver *solver = nullptr);

// Names the slots 5, 6, 10, 11, 12 and 16 of the open plot for the request:
// per variable (outer) and observable (inner) the node's name, or the
// terminal's full name, followed by the variable's full name and ".deriv"
// or ".sens", complex; a frequency slot one real per variable, named by its
// first observable. 0, or the output's error level.
int SpectralDefineSensitivityNames(const ceh_sensitivity_descriptor *request);

// One written frequency's values of those slots: entry k of every list,
// as the spectra are written (a derivative spectrum twice its two-sided term
// above DC; a normalised one as it is, the ratio of two such terms),
// conjugated for an entry held at a negative frequency.
struct SpectralSensitivityPoint {
    std::vector<double> values[SpectralSensitivityResults::kSlots];
};
void SpectralSensitivityPointAt(const SpectralSensitivityResults &results, int k, double omega,
                                SpectralSensitivityPoint *point);
