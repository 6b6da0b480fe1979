// The initial guess of a harmonic-balance solve.
#include "analyses/hb/hb_guess.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/hb.h"
#include "analyses/hb/hb_solution_file.h"
#include "analyses/hb/hb_solve.h"
#include "analyses/sweep_variables.h"
#include "fourier/fourier.h"
#include "sparse/sparse.h"
#include "utils/utils.h"

namespace {

constexpr double kTwoPiHz = 6.283185307179586;

// The circuit's `freq` variable while the estimate drives it: its value is
// kept and put back on every way out, and the analysis refuses a Freq that
// would follow it meanwhile.
class DrivenFrequency {
public:
    explicit DrivenFrequency(SpectralAnalysis *hb) : hb_(hb)
    {
        services_ = circuit_variable_services();
        CircuitData *data = gCircuit;
        saved_ = data->FreqId && services_ && services_->get_value && services_->alter &&
                 services_->get_value(data->FreqId, &value_);
        hb_->FreqDrivenByGuess = 1;
    }
    ~DrivenFrequency()
    {
        if (saved_) {
            gCircuit->AlteringFrequency = 1;
            services_->alter(gCircuit->FreqId, &value_);
            gCircuit->AlteringFrequency = 0;
        }
        hb_->FreqDrivenByGuess = 0;
    }
    void set(double hz)
    {
        if (!saved_)
            return;
        gCircuit->AlteringFrequency = 1;
        SetSweepValue(gCircuit->FreqId, hz, 5);
        gCircuit->AlteringFrequency = 0;
    }
    DrivenFrequency(const DrivenFrequency &) = delete;
    DrivenFrequency &operator=(const DrivenFrequency &) = delete;

private:
    SpectralAnalysis *hb_;
    const CircuitVariableServices *services_ = nullptr;
    ip_pvalue value_{};
    bool saved_ = false;
};

} // namespace

// At a solution that holds only DC the waveforms are constant: every kind's
// current has no harmonic and its conversion matrix at frequency k is its
// small-signal admittance there. The harmonic-balance residual at k is then
// exactly the excitation of the tones at k, and the Newton step from the DC
// guess at k is the AC solution of the circuit linearised at DC driven by
// it. That solution is taken here by factoring the scalar complex system
// (far cheaper than the block system); the first Newton step then starts
// from it.
int spectral_ac_estimate(SpectralAnalysis *hb, SpectralSystem *system)
{
    CircuitData *data = gCircuit;
    const int unknowns = system->unknowns, count = system->count;
    if (!data->ComplexWork || !data->AC_Solution || unknowns != data->NumUnknowns)
        return 0;
    spectral_clear_residual(unknowns, count);
    // The residual only: the block matrix is neither loaded nor factored.
    if (int status = spectral_load_circuit(nullptr, 0); status >= 4)
        return status;
    else if (status != 0)
        return 0; // a residual that is not finite: the DC guess stays, Newton reports it
    DrivenFrequency frequency(hb);
    acSetUp();
    if (data->ErrorLevel >= 4)
        return data->ErrorLevel;
    int code = 0;
    for (int fundamental = hb->NumFunds; fundamental >= 1; --fundamental) {
        int k = FundOmegaIndex(fundamental);
        // A fundamental the plan put on DC (or left out) has no estimate.
        if (k <= 0 || k >= count)
            continue;
        const double omega = data->OmegaList[k];
        // An entry held at a negative frequency is the conjugate of its
        // phasor: its excitation and its response are conjugated alike.
        const bool conjugated = omega < 0;
        frequency.set(std::fabs(omega) / kTwoPiHz);
        int status;
        {
            AcOmegaScope scope(data, std::fabs(omega));
            status = acLoadAndFactor(nullptr);
            if (status == 0) {
                data->ComplexWork[0] = {0.0, 0.0};
                for (int i = 1; i <= unknowns; ++i) {
                    const SpectralVector &r = data->RHS_SpectrumList[i][k];
                    data->ComplexWork[i] = {r.Re, conjugated ? -r.Im : r.Im};
                }
                spSolve(data->Matrix, reinterpret_cast<double *>(data->ComplexWork),
                        reinterpret_cast<double *>(data->AC_Solution));
            }
        }
        if (status != 0) {
            code = status;
            if (status >= 4)
                break;
            continue;
        }
        for (int i = 1; i <= unknowns; ++i) {
            const ComplexPair &x = data->AC_Solution[i];
            data->SolutionSpectrumList[i][k] = {x.re, conjugated ? -x.im : x.im};
        }
    }
    // The scalar factors' fill-ins leave the structure, so the block
    // factorisation orders the matrix afresh.
    spStripFills(data->Matrix);
    return code;
}

int spectral_initial_guess(SpectralAnalysis *hb, SpectralSystem *system, bool use_ac, const char *in_file)
{
    CircuitData *data = gCircuit;
    for (int i = 1; i <= system->unknowns; ++i)
        std::fill(system->solution[(size_t)i], system->solution[(size_t)i] + system->count,
                  SpectralVector{0.0, 0.0});
    if (data->DC_SolutionValid && data->Solution)
        for (int i = 1; i <= system->unknowns; ++i)
            system->solution[(size_t)i][0].Re = data->Solution[i];
    if (in_file && *in_file)
        return LoadBinaryHB_Solution(in_file, hb->NumFunds);
    if (!use_ac)
        return 0;
    int status = spectral_ac_estimate(hb, system);
    return status >= 4 ? status : 0;
}
