// Harmonic-balance derivatives and sensitivities.
#include "analyses/hb/hb_sens.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "admin/reinit.h"
#include "analyses/dc/dc.h"
#include "analyses/hb/hb_load.h"
#include "output/output.h"
#include "fourier/fourier.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "sparse/block_loads.h"
#include "sparse/scalar_block.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// The relative step of finite-difference sensitivities and the floor of the
// reference magnitude.
constexpr double kRelativeStep = 9.4e-8;
// With the floor, a variable at 0 still gets a nonzero step, 9.4e-8 * 1e-30 = 9.4e-38, so the
// division by h stays defined.
constexpr double kFloor = 1e-30;

// Accepts a scalar integer or real, and widens an integer to double. On false *value is left
// untouched, so a caller that ignores the answer has to initialise it first.
bool real_value(const ceh_id *id, double *value)
{
    ip_pvalue v{};
    ceh_get_value(id, &v);
    bool real = v.ndims == 0 && (v.type == SYM_INTEGER || v.type == SYM_REAL);
    if (real)
        *value = v.type == SYM_INTEGER ? v.value.i : v.value.r;
    // Cleared on both outcomes, after the number has been copied out; an early return above this
    // line would skip it.
    sym_clear_constant(&v);
    return real;
}

// Sets a variable and brings the kinds up to date with it. 0 or an error level.
int set_variable(const ceh_id *id, double value)
{
    // Written as a real even where real_value read an integer: a step such as 5 + 4.7e-7 has no
    // integer form.
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = value;
    // The alteration answers nonzero when it took.
    if (ceh_alter(id, &v) == 0)
        return 5;
    // Has to run before the next residual load, which would otherwise see devices still set up for
    // the previous value.
    if (gCircuit->ReinitPending)
        ReinitializeDevices(0x8564);
    // Read after the reinitialisation so that an error raised there counts too. Levels below 4
    // pass as 0.
    return gCircuit->ErrorLevel >= 4 ? gCircuit->ErrorLevel : 0;
}

// Returns an owning string, so the name outlives the local buffer; it is empty if nothing was
// written there.
std::string formatted(const ceh_id *id)
{
    char buffer[512] = "";
    ceh_format_name(buffer, id);
    return buffer;
}

// Clears the residual before loading, but not the matrix: a caller that passes a nonzero
// load_matrix clears the matrix itself first. The result is left in gCircuit->RHS_SpectrumList,
// and a non-finite load is reported as error level 5.
int load(const SpectralPath &path, int load_matrix)
{
    spectral_clear_residual(path.unknowns, path.count);
    int status = path.load(path.load_context, load_matrix);
    return status == kSpectralNotFinite ? 5 : status;
}

} // namespace

// For one variable at a time: load the residual at p, step p by h, load again, put p back, and
// solve the already factored system for the scaled difference. The answer is 1 for success, the
// reverse of the load and solver calls inside, where 0 means success.
int spDoDerivatives(const SpectralPath &path, const std::vector<const ceh_id *> &variables,
                    const std::vector<int> &rows, std::vector<SpectralDerivatives> *out, int oscillator_fundamental,
                    const SpectralJacobianSolver *solver)
{
    // Both conditions are needed. With oscillator_fundamental left at 0 the plain system is
    // solved, and omega and frequencies keep their defaults.
    const bool bordered = gCircuit->NumScalarUnknowns > 0 && oscillator_fundamental > 0;
    const int unknowns = path.unknowns, count = path.count;
    // Allocated once and overwritten for each variable. Rows are numbered from 1, like the
    // unknowns.
    SpectraBuffer base, change, direction;
    base.assign(unknowns, count);
    change.assign(unknowns, count);
    direction.assign(unknowns, count);
    out->clear();
    bool factored = false;
    for (const ceh_id *id : variables) {
        double value;
        if (!real_value(id, &value)) {
            PrintErrorMessages(5, nullptr, "    Cannot find sensitivities with respect to %s--it is not real-valued.\n",
                               formatted(id).c_str());
            return 0;
        }
        // The Jacobian at the solution, factored once for all variables.
        if (!factored && solver) {
            // Prepared only after a variable has passed the check above. Setting factored here
            // also skips the direct factorisation below.
            if (solver->prepare(solver->context) != 0)
                return 0;
            factored = true;
        }
        if (!factored) {
            // The matrix must be emptied before a load that fills it, and factoring then replaces
            // its contents. The loads further down pass 0 so that the factors survive for the
            // later variables.
            spbClear(path.matrix);
            if (load(path, 1) != 0)
                return 0;
            int status = bordered
                             ? spscbOrderAndFactor(path.matrix, gCircuit->RHS_SpectrumList, path.settings.pivot_rel, 0.0)
                             : spbOrderAndFactor(path.matrix, gCircuit->RHS_SpectrumList, path.settings.pivot_rel, 0.0);
            // A small pivot is only a warning and the factors are still used; higher codes mean
            // there are none to solve with.
            if (status > spSMALL_PIVOT)
                return 0;
            factored = true;
        }
        // Loaded anew for each variable, because from the second one on the right-hand side still
        // holds the residual of the previous variable's step. It also uses the same mode, without
        // the matrix, as the stepped load it is compared with.
        if (load(path, 0) != 0)
            return 0;
        // Copied out because the stepped load writes to the same list.
        for (int i = 1; i <= unknowns; ++i)
            std::copy(gCircuit->RHS_SpectrumList[i], gCircuit->RHS_SpectrumList[i] + count, base.rows[(size_t)i]);
        // For p = 1000 the step is 9.4e-5. The magnitude is taken first, so h is positive for a
        // negative p as well.
        double h = kRelativeStep * std::max(std::fabs(value), kFloor);
        int status = set_variable(id, value + h);
        if (status == 0)
            status = load(path, 0);
        // Restored before either status is tested, so that a failed step or load does not leave
        // the circuit at p + h.
        int restored = set_variable(id, value);
        if (status != 0 || restored != 0)
            return 0;
        // The right-hand side is -F: J dx/dp = (rhs(p + h) - rhs(p)) / h.
        for (int i = 1; i <= unknowns; ++i)
            for (int k = 0; k < count; ++k) {
                // Whatever residual the converged solution still has is in both loads and cancels.
                // A change of 1.88e-7 over h = 9.4e-5 gives 2e-3.
                const SpectralVector &b = base.rows[(size_t)i][k], &n = gCircuit->RHS_SpectrumList[i][k];
                change.rows[(size_t)i][k] = {(n.Re - b.Re) / h, (n.Im - b.Im) / h};
            }
        // Pushed only once it is complete, so on a return of 0 the size of out is the number of
        // variables that were finished.
        SpectralDerivatives result;
        if (bordered) {
            // The phase condition does not depend on the variable.
            double scalar_rhs[1] = {0.0}, scalar_solution[1] = {0.0};
            // One solve yields both the spectra and the shift of the oscillation frequency, since
            // the border ties them together.
            if (spscbSolve(path.matrix, change.rows.data(), direction.rows.data(), scalar_rhs, scalar_solution))
                return 0;
            result.omega = scalar_solution[0];
            // Every analysis frequency moves with its multiple of the
            // oscillator fundamental; the other fundamentals stay.
            for (int k = 0; k < count; ++k) {
                // The fundamental's number is 1-based and the vector 0-based. With
                // oscillator_fundamental 2, a mixing vector of [1,-2] moves by -2 times omega.
                int vector[kMaxFundamentals] = {};
                GetOmegaVector(k, vector);
                result.frequencies.push_back(vector[oscillator_fundamental - 1] * result.omega);
            }
        } else if (solver) {
            if (solver->solve(solver->context, change.rows.data(), direction.rows.data()) != 0)
                return 0;
        } else {
            spbSolve(path.matrix, change.rows.data(), direction.rows.data());
        }
        // Ground, or a quantity without an unknown, does not move.
        for (int row : rows)
            if (row > 0 && row <= unknowns)
                result.rows.emplace_back(direction.rows[(size_t)row], direction.rows[(size_t)row] + count);
            else
                result.rows.emplace_back((size_t)count, SpectralVector{0.0, 0.0});
        out->push_back(std::move(result));
    }
    // The kinds keep what their last load saw: that was the variable moved.
    return variables.empty() || load(path, 0) == 0 ? 1 : 0;
}

// Works in place, replacing each D by p D / X, so a second call on the same derivatives would
// scale them twice. It reads the present solution and the variables' present values, which must
// still be those the derivatives were taken at.
void spConvertDerivativesToSensitivities(const std::vector<const ceh_id *> &variables, const std::vector<int> &rows,
                                         std::vector<SpectralDerivatives> *derivatives,
                                         const std::vector<std::string> &current_names)
{
    CircuitData *data = gCircuit;
    // With 5 rows and 2 names the currents start at row 3. The min keeps the unsigned subtraction
    // from wrapping when there are more names than rows.
    const size_t first_current = rows.size() - std::min(rows.size(), current_names.size());
    // Bounded by both lists, because derivatives is shorter than variables after a computation
    // that stopped early.
    for (size_t v = 0; v < variables.size() && v < derivatives->size(); ++v) {
        double p = 0.0;
        real_value(variables[v], &p);
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<SpectralVector> &d = (*derivatives)[v].rows[r];
            // Ground has no stored spectrum, so its entries all take the zero-value path below.
            const SpectralVector *x = rows[r] > 0 ? data->SolutionSpectrumList[rows[r]] : nullptr;
            for (size_t k = 0; k < d.size(); ++k) {
                // The test on |Re| + |Im| keeps the division away from zero.
                if (x && std::fabs(x[k].Re) + std::fabs(x[k].Im) > 1e-30) {
                    // With p = 1000, D = j 2e-3 and X = j 4 the result is 0.5: a phase common to D
                    // and X drops out.
                    std::complex<double> s = p * std::complex<double>(d[k].Re, d[k].Im) /
                                             std::complex<double>(x[k].Re, x[k].Im);
                    d[k] = {s.real(), s.imag()};
                    continue;
                }
                const std::string harmonic =
                    GetHarmonicString((int)k, data->NumFundamentals > 0 ? data->NumFundamentals : 1);
                // Tested before the row number is looked at, so that a terminal current is
                // reported under its requested name and not that of the unknown which carries it.
                if (r >= first_current) {
                    PrintErrorMessages(3, "sensitivity calculation",
                                       "    Current `%s%s' has zero value.\n    Its sensitivity cannot be calculated.\n",
                                       current_names[r - first_current].c_str(), harmonic.c_str());
                    // The real part 1e300 is the mark that SpectralSensitivityPointAt looks for;
                    // the two must change together.
                    d[k] = {1e300, 1e300};
                    continue;
                }
                // Nodes are numbered first and branches after them, with BranchNames counted from
                // 1: for 10 nodes, row 12 is BranchNames[2]. A branch without a name table, or a
                // node beyond the netlist's own, is shown by its number.
                bool branch = rows[r] > data->NumNodes;
                std::string name = branch && data->BranchNames ? data->BranchNames[rows[r] - data->NumNodes]
                                   : rows[r] <= data->NumNetlistNodes ? ip_number_to_name(rows[r])
                                                                      : std::to_string(rows[r]);
                PrintErrorMessages(3, "sensitivity calculation",
                                   "    %s `%s%s' has zero value.\n    Its sensitivity cannot be calculated.\n",
                                   branch ? "Branch current" : "Node voltage", name.c_str(), harmonic.c_str());
                d[k] = {1e300, 1e300};
            }
        }
    }
}

// A vector of 1 and -2 with two fundamentals gives "[1,-2]". A count of 0 would give "[]", which
// is why the callers here pass at least 1.
std::string GetHarmonicString(int index, int fundamentals)
{
    int vector[kMaxFundamentals] = {};
    GetOmegaVector(index, vector);
    std::string text = "[";
    for (int f = 0; f < fundamentals && f < kMaxFundamentals; ++f)
        text += (f ? "," : "") + std::to_string(vector[f]);
    return text + "]";
}

namespace {

// The request's variable lists: sensitivities first, derivatives second.
constexpr int kSensitivityVariables = 0, kDerivativeVariables = 1;
// The first member indexes the request's variable lists; the next three are output slot numbers,
// used alike for the request, the results and the plot.
struct SlotGroup {
    int variables, nodes, currents, frequencies;
    bool normalise;
};
// Computing, naming and writing all walk this table, which keeps their slots in step. The largest
// slot number, 16, must stay below SpectralSensitivityResults::kSlots.
constexpr SlotGroup kGroups[] = {{kDerivativeVariables, 5, 6, 10, false}, {kSensitivityVariables, 11, 12, 16, true}};

} // namespace

// Accepts a null request, and the functions below rely on that: they call it before they follow
// the pointer.
int spSensitivityAnalysisIsRequired(const ceh_sensitivity_descriptor *request)
{
    return request && (request->lists[kDerivativeVariables].count > 0 || request->lists[kSensitivityVariables].count > 0);
}

void SpectralSetUpSensitivityRequest(const ceh_sensitivity_descriptor *request, SpectralSensitivityResults *out)
{
    *out = SpectralSensitivityResults{};
    if (!spSensitivityAnalysisIsRequired(request))
        return;
    for (const SlotGroup &group : kGroups) {
        // Three node observables and two variables make 6 entries. These counts are fixed before
        // any solve, so the output keeps its size even if the computation fails.
        int variables = request->lists[group.variables].count;
        for (int slot : {group.nodes, group.currents, group.frequencies})
            out->counts[slot] = std::max(0, request->solution.slots[slot].count) * variables;
    }
}

// Turns each group's observables into rows of unknowns, has their derivatives computed, normalises
// them if the group asks for it, and deals the results out to the slots. A group reaches out only
// when all its variables succeeded; a failure in the second group leaves the first in place.
int DoSpectralSensitivity(const SpectralPath &path, const ceh_sensitivity_descriptor *request,
                          SpectralSensitivityResults *out, int oscillator_fundamental,
                          const SpectralJacobianSolver *solver)
{
    SpectralSetUpSensitivityRequest(request, out);
    if (!spSensitivityAnalysisIsRequired(request))
        return 1;
    const CircuitData *data = gCircuit;
    for (const SlotGroup &group : kGroups) {
        const ceh_request_list &list = request->lists[group.variables];
        if (list.count <= 0)
            continue;
        std::vector<const ceh_id *> variables(list.ids, list.ids + list.count);
        // Node observables, then currents, each through its unknown.
        std::vector<int> rows;
        // Runs parallel to rows. A negative sign means that the observable is the negative of its
        // unknown.
        std::vector<double> signs;
        std::vector<std::string> current_names;
        int counts[2] = {};
        for (int which = 0; which < 2; ++which) {
            const ceh_request_slot &slot = request->solution.slots[which ? group.currents : group.nodes];
            for (int i = 0; i < slot.count; ++i) {
                double sign = 1.0;
                rows.push_back(sensUnknownOf(slot.ids[i], &sign));
                signs.push_back(sign);
                if (which)
                    current_names.push_back(formatted(&slot.ids[i]));
            }
            // Nodes come first in rows, so counts[0] is the index at which the currents begin.
            counts[which] = std::max(0, slot.count);
        }
        std::vector<SpectralDerivatives> derivatives;
        if (!spDoDerivatives(path, variables, rows, &derivatives, oscillator_fundamental, solver))
            return 0;
        if (group.normalise)
            spConvertDerivativesToSensitivities(variables, rows, &derivatives, current_names);
        int observed = request->solution.slots[group.frequencies].count;
        // The variable is the outer loop and the observable the inner one, which gives the
        // documented index: with 3 nodes, variable 1 and node 2 land at 1 * 3 + 2 = 5.
        // SpectralDefineSensitivityNames builds its names in the same order.
        for (size_t v = 0; v < derivatives.size(); ++v) {
            SpectralDerivatives &d = derivatives[v];
            for (size_t r = 0; r < rows.size(); ++r) {
                std::vector<SpectralVector> spectrum = d.rows[r];
                // A normalised value is a ratio: the branch's sign cancels.
                if (!group.normalise && signs[r] < 0)
                    for (SpectralVector &x : spectrum)
                        x = {-x.Re, -x.Im};
                out->spectra[r < (size_t)counts[0] ? group.nodes : group.currents].push_back(std::move(spectrum));
            }
            std::vector<double> frequencies = d.frequencies;
            // Without an oscillator the list is empty, and this makes it all zeros: the
            // frequencies do not depend on the variable.
            frequencies.resize((size_t)path.count, 0.0);
            if (group.normalise) {
                double p = 0.0;
                real_value(variables[v], &p);
                // DC stays at 0 by definition, so it is left out of the division and draws no
                // warning.
                frequencies[0] = 0.0;
                for (int i = 1; i < path.count; ++i) {
                    double omega = data->OmegaList ? data->OmegaList[i] : 0.0;
                    if (std::fabs(omega) > 1e-30) {
                        // With p = 1000, a derivative of -50 and omega = 1e6 the value is -0.05.
                        // For harmonics of the oscillator alone the multiple cancels, so they
                        // share one value.
                        frequencies[(size_t)i] = p * frequencies[(size_t)i] / omega;
                        continue;
                    }
                    PrintErrorMessages(3, "sensitivity calculation",
                                       "    Frequency component `Freq%s' has zero value.\n    Its sensitivity cannot "
                                       "be calculated.\n",
                                       GetHarmonicString(i, data->NumFundamentals > 0 ? data->NumFundamentals : 1)
                                           .c_str());
                    frequencies[(size_t)i] = 1e300;
                }
            }
            // A list already covers every analysis frequency, so each observable gets the same
            // copy; this keeps the number of lists equal to the slot's count.
            for (int f = 0; f < observed; ++f)
                out->frequencies[group.frequencies].push_back(frequencies);
        }
    }
    return 1;
}

namespace {

// Returns 0 without defining the slot when there are no names.
int define_slot(int slot, int flags, int mix, const std::vector<std::string> &names)
{
    if (names.empty())
        return 0;
    std::vector<const char *> pointers;
    std::vector<int> positions;
    // Taken by reference because the pointers collected here must stay valid until the call below;
    // a loop over copies would leave them dangling.
    for (const std::string &name : names) {
        pointers.push_back(name.c_str());
        positions.push_back((int)positions.size());
    }
    return out_define_solution(slot, 0, (int)names.size(), flags, pointers.data(), positions.data(), 0, 1, mix,
                               nullptr);
}

} // namespace

int SpectralDefineSensitivityNames(const ceh_sensitivity_descriptor *request)
{
    if (!spSensitivityAnalysisIsRequired(request) || (gCircuit && gCircuit->OptimizationRunning))
        return 0;
    constexpr int kComplex = kOutComplex | 0x8, kReal = kOutReal | 0x8, kMixNegate = 1, kMixConjugate = 2;
    for (const SlotGroup &group : kGroups) {
        const ceh_request_list &variables = request->lists[group.variables];
        const char *suffix = group.normalise ? ".sens" : ".deriv";
        for (int slot : {group.nodes, group.currents, group.frequencies}) {
            const ceh_request_slot &observed = request->solution.slots[slot];
            std::vector<std::string> names;
            // A slot without observables ends up with no names and is therefore not defined.
            for (int v = 0; v < variables.count && observed.count > 0; ++v) {
                const std::string variable = formatted(variables.ids[v]) + suffix;
                // A frequency slot holds one list per observable, each
                // named by its own id.
                for (int i = 0; i < observed.count; ++i) {
                    if (slot == group.frequencies) {
                        names.push_back(formatted(&observed.ids[i]) + variable);
                        continue;
                    }
                    double sign = 1.0;
                    // Only the unknown matters for the name; the sign was needed for the values.
                    int unknown = sensUnknownOf(observed.ids[i], &sign);
                    names.push_back(sensQuantityName(observed.ids[i], unknown) + variable);
                }
            }
            bool frequency = slot == group.frequencies;
            // Levels up to 3 are dropped and the next slot follows; a higher one stops here, with
            // the earlier slots already defined.
            if (int status = define_slot(slot, frequency ? kReal : kComplex, frequency ? kMixNegate : kMixConjugate,
                                         names);
                status > 3)
                return status;
        }
    }
    return 0;
}

void SpectralSensitivityPointAt(const SpectralSensitivityResults &results, int k, double omega,
                                SpectralSensitivityPoint *point)
{
    // Turns an entry held at a negative frequency back to its positive one. A derivative of 0.5 +
    // j 0.25 at k = 1 is then written as 1.0 and -0.5.
    const double conjugate = omega < 0 ? -1.0 : 1.0;
    for (const SlotGroup &group : kGroups) {
        // A derivative is written as the spectra are (the cosine's amplitude
        // above DC); a normalised value is a ratio of two such terms.
        const double scale = group.normalise || k == 0 ? 1.0 : 2.0;
        for (int slot : {group.nodes, group.currents}) {
            std::vector<double> &values = point->values[slot];
            // Emptied first, so one point can be reused from frequency to frequency.
            values.clear();
            for (const std::vector<SpectralVector> &spectrum : results.spectra[slot]) {
                SpectralVector x = (size_t)k < spectrum.size() ? spectrum[(size_t)k] : SpectralVector{0.0, 0.0};
                // 1e300 marks a value that could not be normalised: kept as it is.
                bool marked = group.normalise && x.Re == 1e300;
                // Two numbers per entry, real then imaginary, hence the doubled size below.
                // Without the mark test a negative omega would turn the second 1e300 into -1e300.
                values.push_back(marked ? x.Re : scale * x.Re);
                values.push_back(marked ? x.Im : conjugate * scale * x.Im);
            }
            // A computation that stopped early leaves the rest 0.
            values.resize(2 * (size_t)std::max(results.counts[slot], 0), 0.0);
        }
        std::vector<double> &frequencies = point->values[group.frequencies];
        frequencies.clear();
        // Copied without scale or conjugation: these are real derivatives or ratios of omega, not
        // phasors.
        for (const std::vector<double> &list : results.frequencies[group.frequencies])
            frequencies.push_back((size_t)k < list.size() ? list[(size_t)k] : 0.0);
        frequencies.resize((size_t)std::max(results.counts[group.frequencies], 0), 0.0);
    }
}
