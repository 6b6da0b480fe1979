// The harmonic-balance run in the shared sweep frame: the frequency set of
// the analysis, Newton's method on the kinds' harmonic-balance loads, and a
// plot of the node and branch phasors with one point per analysis frequency.
#include <cmath>
#include <vector>

#include "admin/admin.h"
#include "analyses/hb.h"
#include "analyses/hb_solve.h"
#include "analyses/sweep_driver.h"
#include "output/output.h"
#include "utils/utils.h"

namespace {

// Runs a single-fundamental harmonic-balance analysis by handing run_sweep_analysis a table of
// callbacks that share one HbRun through their `self` pointer. hb_prepare turns away requests the
// solve cannot serve, and hb_set_up_sweep derives the frequency axis from the fundamental.
// hb_start builds the spectral system and solves it by Newton's method, so the whole spectrum is
// known before any point is written. hb_points then scales that spectrum into phasors and writes
// it out frequency by frequency, so it needs a successful hb_start. hb_release gives the system
// back.
constexpr double kTwoPiHz = 6.283185307179586;

// It lives on the stack of RunSpectralAnalysis, so the callbacks may use it during that call only.
// `hb` is borrowed from the analysis record and is not freed here.
struct HbRun {
    SpectralAnalysis *hb;
    SpectralSystem system;
    SpectralNewtonResult result;
    bool solved = false;
    // Holds one frequency at a time, indexed by unknown number with entry 0 for ground. The plot
    // gets pointers into it, so it must not be resized between filling and writing.
    std::vector<ComplexPair> phasors;
};

// What this solve does not do yet; such a run is refused rather than solved
// without the part that was asked for.
const char *unsupported_request(const SpectralAnalysis *hb)
{
    // The list is tested as well as the count because hb_set_up_sweep reads Funds[0] without a
    // check of its own.
    if (hb->NumFunds != 1 || hb->Funds.size() != 1)
        return "more than one fundamental";
    if (!hb->SweepVar.empty())
        return "a swept parameter";
    if (hb->SmallSignal || hb->SpectralNoise || hb->PhaseNoise || hb->NoisyTwoPort)
        return "small-signal or noise analysis";
    if (hb->CalcS_Params || !hb->P2D_FileName.empty() || hb->DoGainComp)
        return "large-signal S-parameters or gain compression";
    if (!hb->OscPortName.empty())
        return "an oscillator";
    if (!hb->InFile.empty() || !hb->OutFile.empty())
        return "a solution file";
    if (hb->UseKrylov)
        return "the Krylov solver";
    return nullptr;
}

int hb_prepare(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    if (const char *what = unsupported_request(r.hb)) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    HB analysis `%s': the harmonic-balance solve is not available in this build.\n"
                           "        It does not handle %s yet.\n",
                           r.hb->Name.c_str(), what);
        return 1;
    }
    // Levels up to 3 let the run go on; a higher one stops it before anything is set up.
    if (!run.data->Matrix || spectral_refuse_unsupported() > 3)
        return 1;
    return 0;
}

int hb_set_up_sweep(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    run.swept = false;
    // Omega is in radians per second and the sweep wants hertz: an Omega of 6.283185e9 gives 1e9
    // Hz. The setup answers nonzero on success, which is turned round here into 0 for success.
    return SetUpDefaultFreqSweep(run.analysis, &run.sv, r.hb->Funds[0].Omega / kTwoPiHz) ? 0 : 1;
}

void hb_independent(void *, const SweepRun &run, const char **name, const ceh_id **id)
{
    *name = run.sv.id ? run.sv.formatted_name : nullptr;
    *id = run.sv.id;
}

int hb_define_outputs(void *self, SweepRun &)
{
    auto &r = *static_cast<HbRun *>(self);
    DefineSolutionNamesToOutput(r.hb->NestLevel, 10, 0, 1, 0);
    return 0;
}

int hb_start(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    const SpectralAnalysis *hb = r.hb;
    SpectralPlan plan;
    plan.name = hb->Name.c_str();
    plan.max_order = hb->MaxOrder;
    plan.pack_fft = hb->PackFFT;
    // An oversampling factor of zero or below means none was given and becomes 1.0.
    for (const Fundamental &f : hb->Funds)
        plan.fundamentals.push_back({f.Omega, f.Order, f.Oversample > 0 ? f.Oversample : 1.0});
    if (spectral_set_up(plan, &r.system) != 0)
        return 1;
    SpectralNewtonSettings settings;
    settings.max_iters = std::max(hb->MaxIters, 2); // a linear circuit needs a second step to confirm
    // A tolerance that is not positive leaves the default that SpectralNewtonSettings was
    // constructed with.
    settings.vabstol = run.data->V_AbsTol > 0 ? run.data->V_AbsTol : settings.vabstol;
    settings.iabstol = run.data->I_AbsTol > 0 ? run.data->I_AbsTol : settings.iabstol;
    if (spectral_solve(&r.system, settings, &r.result) > 3)
        return 1;
    // Missing convergence is told by the result's flags, not by the level spectral_solve returns,
    // so it needs this test of its own.
    if (!r.result.converged) {
        PrintErrorMessages(kLevelError, nullptr,
                           r.result.singular ? "    HB analysis `%s': the harmonic-balance matrix is singular.\n"
                                             : "    HB analysis `%s': the harmonic-balance solve did not converge "
                                               "in %d iterations.\n",
                           hb->Name.c_str(), r.result.iterations);
        return 1;
    }
    r.solved = true;
    return 0;
}

// One point per analysis frequency: the phasor of every unknown, the DC
// value at 0 Hz and twice the two-sided term elsewhere (the amplitude and
// phase of the cosine).
void hb_points(void *self, SweepRun &run)
{
    auto &r = *static_cast<HbRun *>(self);
    CircuitData *data = run.data;
    int unknowns = r.system.unknowns;
    r.phasors.assign((size_t)unknowns + 1, ComplexPair{0.0, 0.0});
    for (int k = 0; k < r.system.count; ++k) {
        SimCheck();
        show_sweep_point(run);
        double scale = k == 0 ? 1.0 : 2.0;
        // For example, a stored term 0.25 + j0.5 at a negative omega becomes 0.5 - j1.0 and is
        // plotted at the positive frequency of the same size.
        double sign = data->OmegaList[k] < 0 ? -1.0 : 1.0; // a negative frequency holds the conjugate
        for (int i = 1; i <= unknowns; ++i)
            r.phasors[(size_t)i] = {scale * r.system.solution[(size_t)i][k].Re,
                                    sign * scale * r.system.solution[(size_t)i][k].Im};
        // Without an open sweep the progress is still shown, but there is nowhere to write the
        // point.
        if (!run.sweep)
            continue;
        set_plot_sweep_value(run, std::fabs(data->OmegaList[k]) / kTwoPiHz);
        void **solution = run.solution;
        // Both pointers skip ground. With NumNodes = 3 the node phasors are entries 1 to 3 and the
        // first branch is entry 4, which is where solution[1] points.
        solution[0] = r.phasors.data() + 1;
        solution[1] = r.phasors.data() + data->NumNodes + 1;
        int written = out_write_solution_vector(solution, nullptr);
        if (written > 3)
            PrintErrorMessages(written, nullptr, nullptr);
        // Any nonzero answer ends the plot; those up to 3 do so without a message.
        if (written > 0)
            break;
    }
}

void hb_release(void *self, SweepRun &)
{
    auto &r = *static_cast<HbRun *>(self);
    spectral_release(&r.system);
}

} // namespace

int RunSpectralAnalysis(Analysis *analysis, const char *title, const char *text, int index)
{
    auto *hb = analysis ? static_cast<SpectralAnalysis *>(analysis->private_record) : nullptr;
    if (!gCircuit || !hb)
        return 0;
    // The driver table carries the address of this object, so it has to outlive the
    // run_sweep_analysis call below.
    HbRun run{hb, {}, {}, false, {}};
    const SweepDriver driver{.stage = "HB analysis",
                             .instance = hb->Name.c_str(),
                             .line_prefix = "HB ",
                             .status_level = &hb->StatusLevel,
                             .keep_no_plot_level = false,
                             .self = &run,
                             .prepare = hb_prepare,
                             .set_up_sweep = hb_set_up_sweep,
                             .independent = hb_independent,
                             .define_outputs = hb_define_outputs,
                             .start = hb_start,
                             .points = hb_points,
                             .before_close = nullptr,
                             .finish = nullptr,
                             .release = hb_release};
    return run_sweep_analysis(driver, analysis, title, text, index);
}
