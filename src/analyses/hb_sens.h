// Derivatives and sensitivities of a solved harmonic-balance point with
// respect to circuit variables. The derivative of the solution spectra with
// respect to a variable p solves J dx/dp = -dF/dp with the factored
// harmonic-balance Jacobian J; dF/dp is the change of the residual over a
// small step of p (the relative step of the finite-difference sensitivities).
#pragma once
#include <string>
#include <vector>

#include "analyses/hb_continuation.h"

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

// The derivatives of the present solution (solved on `path`) with respect to
// each variable in turn, for the requested rows. With scalar unknowns
// present (an oscillator's frequency, whose border the path's load fills)
// the bordered system is solved and the frequency derivatives filled;
// `oscillator_fundamental` is then the fundamental's number (1-based). The variables keep their
// values. 1 when all were computed, 0 when a variable is not real-valued
// (reported) or a load or factorisation failed; `out` keeps what was done.
int spDoDerivatives(const SpectralPath &path, const std::vector<const ceh_id *> &variables,
                    const std::vector<int> &rows, std::vector<SpectralDerivatives> *out,
                    int oscillator_fundamental = 0);

// Normalised sensitivities p D / X of the same rows, X the solution: where X
// is zero a warning names the row and harmonic and the value is 1e300 +
// j 1e300.
void spConvertDerivativesToSensitivities(const std::vector<const ceh_id *> &variables, const std::vector<int> &rows,
                                         std::vector<SpectralDerivatives> *derivatives);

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
                          SpectralSensitivityResults *out, int oscillator_fundamental = 0);
