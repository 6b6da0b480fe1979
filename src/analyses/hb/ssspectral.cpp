// The small-signal mixer analysis: the sideband system at a converged
// harmonic-balance solution, its sweep over the small-signal frequencies and
// the plots of its sidebands.
#include "analyses/hb/ssspectral.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "analyses/hb/hb_load.h"
#include "analyses/hb/sidebands.h"
#include "analyses/sweep_variables.h"
#include "devices/device_support.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "output/output.h"
#include "sparse/block_loads.h"
#include "sparse/krylov.h"
#include "sparse/sparse.h"
#include "utils/units.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The circuit's present frequency list, count and mode, swapped to the
// sidebands for the loads and the solve and put back on every way out.
class SidebandScope {
public:
    // The initialiser list saves the four fields before the body overwrites them, and `data_` is
    // declared first because the other members read through it. `sidebands` must hold `count`
    // entries and outlive this object.
    SidebandScope(double *sidebands, int count)
        : data_(gCircuit), list_(data_->OmegaList), in_use_(data_->OmegaListInUse), count_(data_->NumFreqs),
          mode_(data_->SmallSignalMode)
    {
        data_->OmegaList = sidebands;
        data_->OmegaListInUse = sidebands;
        data_->NumFreqs = count;
        data_->SmallSignalMode = 1;
    }
    ~SidebandScope()
    {
        // The saved mode goes back, not a plain 0, so a scope opened while a mode was already set
        // leaves that mode as it found it.
        data_->OmegaList = list_;
        data_->OmegaListInUse = in_use_;
        data_->NumFreqs = count_;
        data_->SmallSignalMode = mode_;
    }
    // A copy would put the same saved fields back a second time, possibly over a later change, so
    // copying is ruled out.
    SidebandScope(const SidebandScope &) = delete;
    SidebandScope &operator=(const SidebandScope &) = delete;

private:
    CircuitData *data_;
    double *list_, *in_use_;
    int count_, mode_;
};

// `rows` is the highest index, not the number of rows: row 0 is cleared as well, so a table for n
// unknowns needs n + 1 entries. Null rows are skipped, and each other row must have room for
// `count` values.
void clear_spectra(SpectralVector *const *table, int rows, int count)
{
    for (int i = 0; i <= rows; ++i)
        if (table[i])
            std::fill(table[i], table[i] + count, SpectralVector{0.0, 0.0});
}

// One output frequency: its signed angular frequency, the large-signal
// position it belongs to, its side (0 for a large-signal entry) and its
// position in the list it comes from.
struct OutputFrequency {
    double omega;
    int harmonic;
    int sign;
    int position;
};

// The output frequencies in ascending |w| (equal ones keep list order): the
// large-signal ones first when they are merged in, then the sidebands. Two
// neighbours closer than rounding are both written, with a warning.
std::vector<OutputFrequency> output_frequencies(const double *large, int large_count, const double *sidebands,
                                                int small_count)
{
    std::vector<OutputFrequency> entries;
    // A null `large` means the plot is not merged, and the list then holds sidebands only.
    for (int i = 0; large && i < large_count; ++i)
        entries.push_back({large[i], i, 0, i});
    for (int i = 0; i < small_count; ++i) {
        int position, sign;
        sideband_origin(i, &position, &sign);
        // `position` from sideband_origin is the large-signal harmonic, which later yields the
        // mixing indices, while `i` stays as the place to read the solution from. The two must not
        // be swapped.
        entries.push_back({sidebands[i], position, sign, i});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const OutputFrequency &a, const OutputFrequency &b) {
        return std::fabs(a.omega) < std::fabs(b.omega);
    });
    // After the sort, comparing neighbours is enough to find terms that coincide. Three terms on
    // one frequency give two warnings.
    for (size_t k = 1; k < entries.size(); ++k) {
        double w = std::fabs(entries[k - 1].omega);
        // The limit scales with the frequency, and the added 1.0 keeps it above zero at w = 0. At
        // 1 GHz, w is about 6.28e9 rad/s and the limit about 5.6e-4 rad/s.
        if (std::fabs(std::fabs(entries[k].omega) - w) < (w + 1.0) * 8.9e-14) {
            char text[64];
            ExtractUnits(text, w / kTwoPi, "Hz", -1);
            PrintErrorMessages(3, nullptr, "     More than one mixing term has landed on frequency %s.\n", text);
        }
    }
    return entries;
}

// Writes one plot of the sidebands (and, merged, the large-signal spectra):
// a point per output frequency with its mixing indices and the side, twice
// each two-sided value (the DC entry once), conjugated with negated indices
// where the entry is held below zero.
int write_sidebands(const SmallSignalOutput &out, const char *line, int independent,
                    SpectralVector *const *solution, const double *sidebands, int small_count, bool merged)
{
    CircuitData *data = gCircuit;
    const CircuitVariableServices *services = circuit_variable_services();
    const ceh_id *freq = services && services->builtin ? services->builtin("freq") : nullptr;
    out_sweep *sweep = out_open_sweep_named(out.name, line, "freq", freq, independent);
    if (!sweep)
        return 9;
    DefineSolutionNamesToOutput(out.nest_level, 10, 0, 1, 0);
    // The output variables are declared under the same condition that later fills slot 25 and
    // passes `kinds`, so the declared layout and the written data agree.
    if (out.outvar_count > 0)
        out_define_solution(25, 12, out.outvar_count, 10, out.outvar_names, nullptr, 0, 1, 0, nullptr);
    int large_count = data->NumLargeSignalFreqs, unknowns = data->NumUnknowns;
    // The cap leaves room in `vector` for the small-signal index, which sits at position
    // `fundamentals`, just after the large-signal ones.
    int fundamentals = std::min(data->NumFundamentals, kMaxFundamentals - 1);
    std::vector<OutputFrequency> entries =
        output_frequencies(merged ? data->OmegaList : nullptr, large_count, sidebands, small_count);
    // Indexed from 1 like the unknowns, with entry 0 unused. The buffer is reused for each
    // frequency, and the loop below overwrites entries 1 to `unknowns` every time.
    std::vector<ComplexPair> phasors((size_t)unknowns + 1, ComplexPair{0.0, 0.0});
    int status = 0;
    for (const OutputFrequency &e : entries) {
        SimCheck();
        bool dc = e.sign == 0 && e.position == 0;
        bool negative = e.omega < 0;
        // A two-sided coefficient and its conjugate at the opposite frequency add up to one real
        // tone of twice the size, so 0.5 becomes an amplitude of 1.0. The DC entry has no partner
        // and keeps its value.
        double scale = dc ? 1.0 : 2.0;
        const SpectralVector *const *source = e.sign == 0 ? out.large_signal : solution;
        // A term at practically zero frequency other than the DC entry is still doubled but loses
        // its imaginary part: (0.3, 0.2) is written as (0.6, 0).
        bool below_resolution = !dc && std::fabs(e.omega) < 2.2250738585072097e-307;
        for (int i = 1; i <= unknowns; ++i) {
            // A missing table or row reads as zero, so a merged plot without a large-signal
            // solution still has all its points.
            const SpectralVector v = source && source[i] ? source[i][e.position] : SpectralVector{0.0, 0.0};
            // The value at -w is the conjugate of the value at +w for a real signal. An entry
            // (0.25, -0.1) held below zero is therefore written at |w| as (0.5, 0.2).
            double im = below_resolution ? 0.0 : (negative ? -v.Im : v.Im);
            phasors[(size_t)i] = {scale * v.Re, scale * im};
        }
        ip_pvalue value{};
        value.type = SYM_REAL;
        value.value.r = std::fabs(e.omega) / kTwoPi;
        out_set_sweep_value(sweep, &value);
        int vector[kMaxFundamentals + 1] = {};
        GetOmegaVector(e.harmonic, vector);
        // Assigned after GetOmegaVector, so the side replaces whatever that call may have left in
        // this position.
        vector[fundamentals] = e.sign;
        // The indices must follow the change of frequency sign. A term held at -0.1 GHz with
        // indices (1, -1) is written at 0.1 GHz as (-1, 1).
        if (negative)
            for (int f = 0; f <= fundamentals; ++f)
                vector[f] = -vector[f];
        out_set_mixer_index_values(sweep, fundamentals + 1, vector);
        // Runs before the write below, which picks up `out.values` and `out.kinds`. It gets the
        // signed frequency, unlike the sweep value, which is the magnitude in hertz.
        if (out.evaluate)
            out.evaluate(out.context, e.omega, e.position, e.sign != 0);
        void *slots[kSolutionSlotCount] = {};
        // Slot 0 starts at unknown 1 and slot 1 at the first unknown after the nodes. With
        // NumNodes = 3 they point at entries 1 and 4 of `phasors`.
        slots[0] = phasors.data() + 1;
        slots[1] = phasors.data() + data->NumNodes + 1;
        slots[25] = out.outvar_count > 0 ? out.values : nullptr;
        int written = out_write_solution_vector(slots, out.outvar_count > 0 ? out.kinds : nullptr);
        if (written > 3)
            PrintErrorMessages(written, nullptr, nullptr);
        // Any positive level ends the plot and becomes the result, though only levels above 3 are
        // printed here. The break, not a return, makes sure the sweep is still closed.
        if (written > 0) {
            status = written;
            break;
        }
    }
    out_close_sweep(sweep, nullptr);
    return status;
}

// The pooled sideband spectra of every unknown, given back at the end.
struct SidebandSpectra {
    std::vector<SpectralVector *> rows;
    SidebandSpectra() = default;
    SidebandSpectra(const SidebandSpectra &) = delete;
    SidebandSpectra &operator=(const SidebandSpectra &) = delete;
    ~SidebandSpectra() { release(); }
    // Can be called repeatedly: the list is emptied, so the destructor finds nothing left after an
    // explicit release. Null rows, as left by an allocation that stopped halfway, are skipped.
    void release()
    {
        for (SpectralVector *&row : rows)
            if (row && gCircuit && gCircuit->ArrayManager) {
                ReturnSpectralVector(row, gCircuit->ArrayManager);
                row = nullptr;
            }
        rows.clear();
    }
};

// The state shared by all points of one sweep. `out` is a reference, so the caller's output record
// must outlive it; `sidebands` and the spectra are overwritten at each point.
struct MixerSweep {
    SpectralAnalysis *hb;
    const SmallSignalOutput &out;
    std::vector<double> sidebands;
    SidebandSpectra spectra;
};

// One point: the solve at w_ss and its plot.
bool solve_and_write(MixerSweep &s, double w_ss, const char *line, int independent)
{
    CircuitData *data = gCircuit;
    // Asks for the small-signal initialisation at every point. DoSmallSignalSpectralAnalysis drops
    // the flag again once the initialisation has succeeded.
    s.hb->ChangeFlags |= 0x4;
    int status = DoSmallSignalSpectralAnalysis(s.hb, w_ss, s.sidebands.data(), s.spectra.rows.data(), 0);
    if (status > 3) {
        status_printf("\n");
        PrintErrorMessages(status, nullptr, nullptr);
        return false;
    }
    // By now the solve has put the circuit's large-signal frequency list back, which
    // write_sidebands reads from `OmegaList` for a merged plot.
    return write_sidebands(s.out, line, independent, s.spectra.rows.data(), s.sidebands.data(),
                           data->NumSmallSignalFreqs, s.hb->MergeSS_Freqs != 0) == 0;
}

bool sweep_points(MixerSweep &s, const Analysis *analysis, int sweep_index)
{
    SpectralAnalysis *hb = s.hb;
    CircuitData *data = gCircuit;
    const char *label = hb->MergeSS_Freqs ? "HB" : "SM";
    const char *design = data->InputFileName ? data->InputFileName : "";
    const std::string name = s.out.name;
    // Without a list of points there is a single plot and no outer sweep, so the sweep variable is
    // not touched.
    if (hb->SS_Points.empty()) {
        std::string line = std::string(label) + " " + name + " <" + design + ">";
        UpdateStatus(line.c_str(), nullptr, 0);
        return solve_and_write(s, hb->SS_Freq, line.c_str(), 1);
    }
    SweepVariable sv{};
    InitializeSweep(&sv, "ssfreq");
    // From InitializeSweep on, each way out of this function frees the sweep variable.
    if (!SetUpInitSweepVariables("ssfreq", analysis, &sv, hb->SS_Points.data(), (int)hb->SS_Points.size())) {
        FreeSweepVariable(&sv);
        return false;
    }
    char sweep_title[600] = "";
    GenerateSweepTitle(sweep_title, &sv, 0, sv.count - 1);
    char header[1200];
    // The run index counts from 0 and is printed from 1, so `sweep_index` 0 appears as [1]. Text
    // beyond the buffer is cut off.
    std::snprintf(header, sizeof header, "SM %s[%d] <%s> %s %s", name.c_str(), sweep_index + 1, design, s.out.title,
                  sweep_title);
    out_sweep *outer = out_open_sweep_named(s.out.name, header, sv.formatted_name, sv.id, 1);
    if (!outer) {
        FreeSweepVariable(&sv);
        return false;
    }
    out_needs_indep_variable(outer, 1);
    if (hb->StatusLevel > 1) {
        status_printf("\n%s\n", header);
        status_fflush(stdout);
    }
    bool ok = true;
    std::string line;
    for (int point = 0; point < sv.count && ok; ++point) {
        SimCheck();
        // Set before the status update below, which is handed `sv`.
        sv.current = point;
        char point_title[600] = "";
        GenerateSweepTitle(point_title, &sv, point, point);
        char text[1600];
        std::snprintf(text, sizeof text, "%s %s[%d/%d] <%s>%s%s", label, name.c_str(), point + 1, sv.count, design,
                      s.out.title, point_title);
        line = text;
        double value = sv.points[point];
        ip_pvalue swept{};
        swept.type = SYM_REAL;
        swept.value.r = value;
        // The outer sweep gets its value before the inner plot for this point is opened in
        // solve_and_write.
        out_set_sweep_value(outer, &swept);
        if (!SetSweepValue(sv.id, value, 5)) {
            ok = false;
            break;
        }
        UpdateStatus(line.c_str(), &sv, 0);
        // The point is in hertz for the output and the swept variable, and in rad/s for the solve:
        // 1e6 becomes about 6.283e6.
        ok = solve_and_write(s, value * 2 * 3.141592653589793, line.c_str(), 0);
        if (ok && (hb->StatusLevel == 2 || hb->StatusLevel == 3)) {
            status_printf(".");
            status_fflush(stdout);
        }
    }
    if (hb->StatusLevel == 3)
        status_printf("\n");
    out_close_sweep(outer, line.c_str());
    // Reached after a failed point too, so the swept variable does not keep the value of the last
    // point. It needs `sv`, hence the order of these two calls.
    RestoreNominalValue(&sv);
    FreeSweepVariable(&sv);
    return ok;
}

// The solver callbacks below are created without a context pointer, so they find their record
// through the circuit. They work only while a SidebandKrylov has its record installed there.
KrylovInfo *sideband_record() { return static_cast<KrylovInfo *>(gCircuit->KrylovRecord); }

void ssJacobianMult(double *out, KrylovCallback *, double *in)
{
    spkSS_Multiply(gCircuit->Matrix, nullptr, out, in, 0, sideband_record());
}

void ssJacobianTranspMult(double *out, KrylovCallback *, double *in)
{
    spkSS_TranspMultiply(gCircuit->Matrix, nullptr, out, in, sideband_record());
}

// Each sideband's node vector (node-major flat layout: node k's sideband i
// is complex entry (k - 1) count + i) through that sideband's factors, or
// their transpose; the reference node takes no value.
void sideband_pc_solve(double *out, const double *in, bool transposed)
{
    // Acts as an approximate inverse: each sideband is solved on its own, and the coupling between
    // sidebands is left to the Krylov iterations.
    KrylovInfo *info = sideband_record();
    const int nodes = gCircuit->NumUnknowns, count = gCircuit->NumSmallSignalFreqs;
    // Complex pairs indexed by node from 0, hence nodes + 1 pairs; pair 0 belongs to the reference
    // node.
    std::vector<double> rhs(2 * (size_t)nodes + 2), solution(2 * (size_t)nodes + 2);
    for (int i = 0; i < count; ++i) {
        rhs[0] = rhs[1] = 0.0;
        for (int k = 1; k <= nodes; ++k) {
            // With count = 5, node 2 and sideband 3 give 2 * (1 * 5 + 3) = 16, so doubles 16 and
            // 17 of the flat vector go to places 4 and 5 of `rhs`.
            size_t at = 2 * ((size_t)(k - 1) * count + i);
            rhs[2 * (size_t)k] = in[at];
            rhs[2 * (size_t)k + 1] = in[at + 1];
        }
        if (transposed)
            spkSolveTranspSingleDiagPc(info->GJN, info->PcMatVec, rhs.data(), solution.data(), i);
        else
            spkSolveSingleDiagPc(info->GJN, info->PcMatVec, rhs.data(), solution.data(), i);
        for (int k = 1; k <= nodes; ++k) {
            size_t at = 2 * ((size_t)(k - 1) * count + i);
            out[at] = solution[2 * (size_t)k];
            out[at + 1] = solution[2 * (size_t)k + 1];
        }
    }
}

void ssDiagPcSolve(double *out, KrylovCallback *, double *in) { sideband_pc_solve(out, in, false); }

void ssTranspDiagPcSolve(double *out, KrylovCallback *, double *in) { sideband_pc_solve(out, in, true); }

// This has no transposed counterpart here, which is why a transposed solve falls back to the
// per-sideband factors.
void ssFlexPcSolve(double *out, KrylovCallback *, double *in) { spkSolveSSFlexBlockPc(sideband_record(), out, in); }

} // namespace

// Both the count of sidebands and the circuit's present record are taken here, so
// `NumSmallSignalFreqs` must be set beforehand. The length counts doubles, two per complex value:
// 10 unknowns and 7 sidebands give 140.
SidebandKrylov::SidebandKrylov(const SpectralAnalysis *settings)
    : hb(settings), data_(gCircuit), saved_(data_->KrylovRecord),
      length_(2 * data_->NumUnknowns * data_->NumSmallSignalFreqs)
{
    // Settings below 1 take the defaults 10 and 150, and the restart length never exceeds the
    // iteration limit. No restart setting and a limit of 5 give 5.
    int restart = std::min(hb->GMRES_Restart < 1 ? 10 : hb->GMRES_Restart,
                           hb->KrylovMaxIters < 1 ? 150 : hb->KrylovMaxIters);
    info_ = spkAllocKrylovInfo(0, 0, 0.0, length_, restart, data_->NumSmallSignalFreqs, data_->NumTimePoints, 0, 0,
                               0.0, 0);
    data_->KrylovRecord = info_;
    if (info_ && !spkCreateKrylovElements(data_->Matrix, info_)) {
        spkFreeKrylovInfo(info_);
        info_ = nullptr;
    }
    // Repeated because a failure above has freed the record: the circuit then holds null instead
    // of a pointer to freed memory. A null `info_` is also how `load` and `solve` know to return
    // 9.
    data_->KrylovRecord = info_;
    if (info_)
        spkSetKrylovDestination(2, info_);
    else
        PrintErrorMessages(9, "small-signal Krylov solve", nullptr);
}

SidebandKrylov::~SidebandKrylov()
{
    data_->KrylovActive = 0;
    if (info_)
        spkFreeKrylovInfo(info_);
    data_->KrylovRecord = saved_;
}

int SidebandKrylov::load(const char *what)
{
    CircuitData *data = gCircuit;
    if (!info_)
        return 9;
    // Called inside a SidebandScope, `OmegaList` is the sideband list here, not the large-signal
    // one.
    spkSetDerivFreqs(data->OmegaList, data->NumSmallSignalFreqs, info_);
    spkClearKrylovArrays(data->Matrix, info_);
    data->KrylovActive = 1;
    int status = 0;
    // Any nonzero return from the loads counts as a failure, at least level 4. Errors that devices
    // raise only through `ErrorLevel` are caught by the second test.
    if (int load = call_ss_spectral_loads())
        status = std::max(device_failure_level(load, what), 4);
    else if (data->ErrorLevel > 3)
        status = data->ErrorLevel;
    // Added while the record is still active and before the preconditioners are built, so they
    // include it.
    if (status <= 3 && data->Gmin > 0.0)
        hbLoadGmin(1, data->Gmin, 0);
    data->KrylovActive = 0;
    if (status > 3)
        return status;
    // The flex-block matrix over the sidebands (slots by signed frequency)
    // where every large-signal frequency has both its sidebands; the
    // per-sideband factors serve the transposed solves, and every solve
    // when the flex matrix does not fit or does not factor, which changes
    // the iterations, not the solution.
    flex_ready_ = false;
    // The tests run in order: the fit is checked before the load, and only a matrix that loaded is
    // factored. A factorisation level below 4 still counts as usable.
    if (hb->KrylovUseFlexPreconditioner && spkFlexPcFitsSidebands(info_) &&
        spkLoadFlexBlockPc(data->Matrix, info_) == 1)
        flex_ready_ = spkFactorFlexBlockPc(info_) < 4;
    if (hb->KrylovUseFlexPreconditioner && !flex_ready_)
        say_diagonal();
    spkLoadDiagPc(data->Matrix, info_);
    status = spkFactorDiagPc(info_);
    return status > 3 ? status : 0;
}

void SidebandKrylov::say_diagonal()
{
    // Once per object. DoSmallSignalSpectralAnalysis makes a new object for each call, so a sweep
    // can show the message at several points.
    if (flex_reported_)
        return;
    flex_reported_ = true;
    PrintErrorMessages(3, nullptr, "    The small-signal Krylov solve uses the diagonal preconditioner.\n");
}

// Needs a successful `load` first, which leaves the operator, the factors and `flex_ready_` that
// this solve relies on.
int SidebandKrylov::solve(SpectralVector **rhs, SpectralVector **solution, bool transposed)
{
    CircuitData *data = gCircuit;
    const int unknowns = data->NumUnknowns, count = data->NumSmallSignalFreqs;
    if (!info_)
        return 9;
    GmresArrays *g = info_->Gmres;
    ssCopySpectralVecToFlatVec(g->Rhs, rhs, unknowns, count);
    std::fill(g->Solution, g->Solution + length_, 0.0);
    // `tolerance` goes in as the request and is passed by address, so that the accuracy reached
    // can be compared with `requested` afterwards.
    double requested = hb->KrylovSS_Tol > 0.0 ? hb->KrylovSS_Tol : 1e-10, tolerance = requested;
    if (hb->StatusLevel > 2)
        status_printf("\nSolving small-sig spectral equations to tolerance %e:\n", requested);
    int iterations = hb->KrylovMaxIters < 1 ? 150 : hb->KrylovMaxIters;
    KrylovCallback product{transposed ? ssJacobianTranspMult : ssJacobianMult, 0, nullptr};
    if (transposed && flex_ready_)
        say_diagonal();
    KrylovCallback preconditioner{transposed ? ssTranspDiagPcSolve : flex_ready_ ? ssFlexPcSolve : ssDiagPcSolve, 0,
                                  nullptr};
    // No loose acceptance: the solve stops at the tolerance, at the last
    // iteration, or when a restart leaves the residual 100 times larger.
    spkDoKrylovSolve(hb->KrylovSolver, g, length_, &product, &preconditioner, &iterations, &tolerance, iterations,
                     requested, 100.0, hb->StatusLevel);
    // Checked before the copy, so a failed solve leaves the caller's `solution` untouched. It also
    // has to precede the accuracy test, which a NaN tolerance would pass silently.
    for (int i = 0; i < length_; ++i)
        if (!std::isfinite(g->Solution[i])) {
            PrintErrorMessages(5, nullptr,
                               "    HB analysis `%s': the small-signal Krylov solve did not give a finite "
                               "solution.\n",
                               hb->Name.c_str());
            return 5;
        }
    if (tolerance > requested)
        PrintErrorMessages(3, nullptr,
                           "    The small-signal spectral equations were only solved to\n"
                           "    an accuracy of %e instead of the requested %e.\n",
                           tolerance, requested);
    ssCopyFlatVecToSpectralVec(solution, g->Solution, unknowns, count);
    return 0;
}

int refuse_instances_lacking(bool (*lacks)(const CktDevDescriptor *), const char *what)
{
    InstKnot *instance =
        first_instance_of_kinds([=](const ModelKnot *, const CktDevDescriptor *entries) { return lacks(entries); });
    if (!instance)
        return 0;
    PrintErrorMessages(5, nullptr, "    HB analysis: instance `%s' has no %s in this build.\n",
                       devices::instance_path(instance), what);
    return 5;
}

int small_signal_refuse_unsupported()
{
    // Only kinds that have a large-signal load and lack the small-signal one are refused; kinds
    // with neither are let through. The lambda captures nothing, as it must to convert to a plain
    // function pointer.
    return refuse_instances_lacking(
        [](const CktDevDescriptor *table) { return table->SpectralLoad && !table->SSSpectralLoad; },
        "small-signal mixer model");
}

int DoSmallSignalSpectralAnalysis(SpectralAnalysis *hb, double w_ss, double *sidebands,
                                  SpectralVector *const *solution, int zero_only)
{
    CircuitData *data = gCircuit;
    const int count = data->NumSmallSignalFreqs, unknowns = data->NumUnknowns;
    // The devices linearise at the converged large-signal solution: its time
    // samples, taken while the large-signal list is current.
    devices::spectral_waveforms_from_spectra();
    // Must come before the scope below, since it reads the large-signal list from `OmegaList`. It
    // also comes before the `zero_only` return, so the frequencies are filled in even when nothing
    // is solved.
    fill_small_signal_omegas(sidebands, count, data->OmegaList, data->NumLargeSignalFreqs, w_ss);
    SidebandScope scope(sidebands, count);
    if (zero_only) {
        clear_spectra(solution, unknowns, count);
        return 0;
    }
    if (!set_sm_analysis_state(nullptr))
        return std::max(data->ErrorLevel, 5);
    int status = 0;
    if (hb->ChangeFlags & 0x4) {
        if (int init = call_spectral_init(0, 1))
            status = device_failure_level(init, "small-signal initialisation");
        if (data->ErrorLevel > 3)
            status = data->ErrorLevel;
        // Cleared only on success, so a failed initialisation is tried again at the next call.
        if (status <= 3)
            hb->ChangeFlags &= ~0x4;
    }
    if (status <= 3 && hb->UseKrylov) {
        spbClear(data->Matrix);
        clear_spectra(data->RHS_SpectrumList, unknowns, count);
        if (data->CurrentScale)
            std::fill(data->CurrentScale, data->CurrentScale + unknowns + 1, 0.0);
        // Created after the scope and destroyed before it, so the Krylov record exists only while
        // the sidebands are the circuit's frequency list.
        SidebandKrylov krylov(hb);
        status = krylov.load("small-signal mixer load");
        if (status > 3) {
            status_printf("\n");
            PrintErrorMessages(status, nullptr, nullptr);
        } else {
            status = krylov.solve(data->RHS_SpectrumList, const_cast<SpectralVector **>(solution), false);
        }
        clear_sm_analysis_state(nullptr);
        // Failures leave at level 5 or higher, so a level 4 from a load is raised; warnings become
        // 0. The direct path below ends with the same rule.
        return status > 3 ? std::max(status, 5) : 0;
    }
    if (status <= 3) {
        spbClear(data->Matrix);
        clear_spectra(data->RHS_SpectrumList, unknowns, count);
        if (data->CurrentScale)
            std::fill(data->CurrentScale, data->CurrentScale + unknowns + 1, 0.0);
        if (int load = call_ss_spectral_loads())
            status = std::max(device_failure_level(load, "small-signal mixer load"), 4);
        else if (data->ErrorLevel > 3)
            status = data->ErrorLevel;
    }
    if (status <= 3) {
        // Goes in after the loads and before the factorisation, so that the factored matrix
        // contains it.
        if (data->Gmin > 0.0)
            hbLoadGmin(1, data->Gmin, 0);
        // The solve runs only after a usable factorisation; on a singular system `solution` keeps
        // its earlier contents.
        status = spbOrderAndFactor(data->Matrix, data->RHS_SpectrumList, data->PivotRelThresh, data->PivotAbsThresh);
        if (status > 3)
            PrintErrorMessages(5, nullptr, "    HB analysis `%s': the small-signal mixer system is singular.\n",
                               hb->Name.c_str());
        else
            spbSolve(data->Matrix, data->RHS_SpectrumList, const_cast<SpectralVector **>(solution));
    }
    clear_sm_analysis_state(nullptr);
    return status > 3 ? std::max(status, 5) : 0;
}

bool SweepSmallSignalMixerAnalysis(SpectralAnalysis *hb, const SmallSignalOutput &output, const Analysis *analysis,
                                   int sweep_index)
{
    CircuitData *data = gCircuit;
    if (!hb->SmallSignal)
        return true;
    const char *saved_stage = data->StageName;
    data->StageName = "small-signal mixer analysis";
    // The conversion matrices keep every harmonic of a device's waveform
    // unless SS_Thresh asks for a measured bandwidth.
    const double saved_tolerance = data->SS_BandwidthTol;
    data->SS_BandwidthTol = hb->SS_Thresh;
    // Both counts are kept for the clean-up at the end: `large` to shrink the arrays again,
    // `saved_small` to restore the circuit's count.
    const int large = data->NumFreqs, saved_small = data->NumSmallSignalFreqs;
    int count = small_signal_count(large, hb->UseAllSS_Freqs);
    int capacity = 0;
    bool ok = true;
    // The arrays grow before any spectrum is drawn from the pool, because GetSpectralVector is
    // given no length.
    int status = EnlargeSpectralArrays(count, &capacity, data->ArrayManager);
    if (status == 5) {
        PrintErrorMessages(5, nullptr, "   Cannot allocate memory for small-signal mixer arrays.\n");
        ok = false;
    } else if (status != 0 || capacity < count) {
        PrintErrorMessages(3, nullptr,
                           "    Insufficient memory--performing small-signal analysis with a reduced\n"
                           "    number of frequencies.\n");
        // The fallback takes as many sidebands as there are large-signal frequencies. Every later
        // size uses this reduced `count`.
        count = large;
        EnlargeSpectralArrays(count, &capacity, data->ArrayManager);
    }
    MixerSweep s{hb, output, {}};
    if (ok) {
        try {
            s.sidebands.assign((size_t)count, 0.0);
            s.spectra.rows.assign((size_t)data->NumUnknowns + 1, nullptr);
        } catch (const std::bad_alloc &) {
            HandleOutOfMemoryError((unsigned)(8 * count), 9, "small-signal mixer analysis");
            ok = false;
        }
        // Stops at the first failure. The rows not reached are still null, and `release` passes
        // over them.
        for (size_t i = 0; ok && i < s.spectra.rows.size(); ++i)
            if (GetSpectralVector(&s.spectra.rows[i], data->ArrayManager) != 0) {
                HandleOutOfMemoryError((unsigned)(sizeof(SpectralVector) * count), 9, "small-signal mixer analysis");
                ok = false;
            }
    }
    if (ok) {
        // Set before the sweep, since the solve, the Krylov record and the plots all take their
        // number of sidebands from it.
        data->NumSmallSignalFreqs = count;
        // v(), i() and their sideband forms read the small-signal solution
        // while the sidebands are written.
        data->SmallSignalSolutionList = s.spectra.rows.data();
        data->SmallSignalOmegaList = s.sidebands.data();
        data->KeepLargeSignalSpectrum = hb->MergeSS_Freqs;
        ok = sweep_points(s, analysis, sweep_index);
        // These pointers lead into `s`, which ends with this function, so they must not stay in
        // the circuit.
        data->SmallSignalSolutionList = nullptr;
        data->SmallSignalOmegaList = nullptr;
        data->KeepLargeSignalSpectrum = 0;
    }
    // The next large-signal factorisation orders the matrix afresh.
    spStripFills(data->Matrix);
    hb->ChangeFlags |= 0x2;
    // Done by hand because the destructor would run only after the arrays have been cut back to
    // the large-signal size below. Failed runs come through here as well, since nothing returns
    // between the saves and this point.
    s.spectra.release();
    data->NumSmallSignalFreqs = saved_small;
    EnlargeSpectralArrays(large, &capacity, data->ArrayManager);
    data->StageName = saved_stage;
    data->SS_BandwidthTol = saved_tolerance;
    return ok;
}
