// Harmonic-balance derivatives and sensitivities.
#include "analyses/hb_sens.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "admin/admin.h"
#include "analyses/hb_load.h"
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
// Keeps the step nonzero for a variable whose value is 0, so that the division by h stays defined.
constexpr double kFloor = 1e-30;

// Accepts scalar integers and reals and leaves *value untouched for anything else, so a caller
// that ignores the answer must set it beforehand. The fetched constant is cleared on both
// outcomes.
bool real_value(const ceh_id *id, double *value)
{
    ip_pvalue v{};
    ceh_get_value(id, &v);
    bool real = v.ndims == 0 && (v.type == SYM_INTEGER || v.type == SYM_REAL);
    if (real)
        *value = v.type == SYM_INTEGER ? v.value.i : v.value.r;
    sym_clear_constant(&v);
    return real;
}

// Sets a variable and brings the kinds up to date with it. 0 or an error level.
int set_variable(const ceh_id *id, double value)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = value;
    // The alteration answers nonzero when it took.
    if (ceh_alter(id, &v) == 0)
        return 5;
    // An alteration can leave the devices waiting for reinitialisation; without it the next load
    // would still see the old value.
    if (gCircuit->ReinitPending)
        ReinitializeDevices(0x8564);
    return gCircuit->ErrorLevel >= 4 ? gCircuit->ErrorLevel : 0;
}

std::string formatted(const ceh_id *id)
{
    char buffer[512] = "";
    ceh_format_name(buffer, id);
    return buffer;
}

// Evaluates the residual into RHS_SpectrumList, and the Jacobian too when load_matrix is 1. The
// residual is cleared first so that nothing of the previous evaluation stays in it, and a result
// that is not finite becomes error level 5.
int load(const SpectralPath &path, int load_matrix)
{
    spectral_clear_residual(path.unknowns, path.count);
    int status = path.load(path.load_context, load_matrix);
    return status == kSpectralNotFinite ? 5 : status;
}

} // namespace

// Works through the variables in order and appends one entry to `out` for each finished one. An
// early return therefore leaves entries that match the first variables of the list.
int spDoDerivatives(const SpectralPath &path, const std::vector<const ceh_id *> &variables,
                    const std::vector<int> &rows, std::vector<SpectralDerivatives> *out, int oscillator_fundamental)
{
    // Both conditions are needed: with oscillator_fundamental at its default 0 the plain system is
    // solved even if scalar unknowns exist.
    const bool bordered = gCircuit->NumScalarUnknowns > 0 && oscillator_fundamental > 0;
    const int unknowns = path.unknowns, count = path.count;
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
        if (!factored) {
            spbClear(path.matrix);
            // This is the one load that fills the matrix. Factoring overwrites it in place, so the
            // later loads pass 0 and leave the factors intact for the solves.
            if (load(path, 1) != 0)
                return 0;
            int status = bordered
                             ? spscbOrderAndFactor(path.matrix, gCircuit->RHS_SpectrumList, path.settings.pivot_rel, 0.0)
                             : spbOrderAndFactor(path.matrix, gCircuit->RHS_SpectrumList, path.settings.pivot_rel, 0.0);
            // A small pivot is tolerated; the codes above it, such as a singular matrix, end the
            // work.
            if (status > spSMALL_PIVOT)
                return 0;
            factored = true;
        }
        // The base residual is loaded afresh per variable because the previous variable's stepped
        // load has overwritten RHS_SpectrumList. It is then copied, since the stepped load below
        // writes to the same place.
        if (load(path, 0) != 0)
            return 0;
        for (int i = 1; i <= unknowns; ++i)
            std::copy(gCircuit->RHS_SpectrumList[i], gCircuit->RHS_SpectrumList[i] + count, base.rows[(size_t)i]);
        // A value of 50 gives h = 4.7e-6.
        double h = kRelativeStep * std::max(std::fabs(value), kFloor);
        int status = set_variable(id, value + h);
        if (status == 0)
            status = load(path, 0);
        // The old value is put back before the status is tested, so a failed step or load does not
        // leave the circuit with the stepped value.
        int restored = set_variable(id, value);
        if (status != 0 || restored != 0)
            return 0;
        // The right-hand side is -F: J dx/dp = (rhs(p + h) - rhs(p)) / h.
        for (int i = 1; i <= unknowns; ++i)
            for (int k = 0; k < count; ++k) {
                const SpectralVector &b = base.rows[(size_t)i][k], &n = gCircuit->RHS_SpectrumList[i][k];
                change.rows[(size_t)i][k] = {(n.Re - b.Re) / h, (n.Im - b.Im) / h};
            }
        SpectralDerivatives result;
        if (bordered) {
            // The phase condition does not depend on the variable.
            double scalar_rhs[1] = {0.0}, scalar_solution[1] = {0.0};
            if (spscbSolve(path.matrix, change.rows.data(), direction.rows.data(), scalar_rhs, scalar_solution))
                return 0;
            result.omega = scalar_solution[0];
            // Every analysis frequency moves with its multiple of the
            // oscillator fundamental; the other fundamentals stay.
            for (int k = 0; k < count; ++k) {
                int vector[kMaxFundamentals] = {};
                GetOmegaVector(k, vector);
                // The fundamental's number is 1-based and the vector 0-based. With the vector {3,
                // 1}, fundamental 1 and an omega derivative of 2000, this frequency moves by 6000.
                result.frequencies.push_back(vector[oscillator_fundamental - 1] * result.omega);
            }
        } else {
            spbSolve(path.matrix, change.rows.data(), direction.rows.data());
        }
        // The requested rows are copied out because `direction` is reused for the next variable.
        for (int row : rows)
            result.rows.emplace_back(direction.rows[(size_t)row], direction.rows[(size_t)row] + count);
        out->push_back(std::move(result));
    }
    return 1;
}

// Converts in place, so it must run once per set of derivatives, with the same variables and rows
// that spDoDerivatives was given.
void spConvertDerivativesToSensitivities(const std::vector<const ceh_id *> &variables, const std::vector<int> &rows,
                                         std::vector<SpectralDerivatives> *derivatives)
{
    CircuitData *data = gCircuit;
    // The second bound covers a derivative list that ended early because a variable failed.
    for (size_t v = 0; v < variables.size() && v < derivatives->size(); ++v) {
        double p = 0.0;
        real_value(variables[v], &p);
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<SpectralVector> &d = (*derivatives)[v].rows[r];
            const SpectralVector *x = data->SolutionSpectrumList[rows[r]];
            for (size_t k = 0; k < d.size(); ++k) {
                // The quotient is complex, so it keeps the phase of D against X. With p = 50, D =
                // 0.01 and X = 0.5 the result is 1: a change of 1% in p moves X by 1%.
                if (std::fabs(x[k].Re) + std::fabs(x[k].Im) > 1e-30) {
                    std::complex<double> s = p * std::complex<double>(d[k].Re, d[k].Im) /
                                             std::complex<double>(x[k].Re, x[k].Im);
                    d[k] = {s.real(), s.imag()};
                    continue;
                }
                // Rows number the nodes first and the branches after them: with NumNodes = 10, row
                // 12 is branch 2. Nodes beyond NumNetlistNodes are named by their number.
                bool branch = rows[r] > data->NumNodes;
                std::string name = branch && data->BranchNames ? data->BranchNames[rows[r] - data->NumNodes]
                                   : rows[r] <= data->NumNetlistNodes ? ip_number_to_name(rows[r])
                                                                      : std::to_string(rows[r]);
                PrintErrorMessages(3, "sensitivity calculation",
                                   "    %s `%s%s' has zero value.\n    Its sensitivity cannot be calculated.\n",
                                   branch ? "Branch current" : "Node voltage", name.c_str(),
                                   GetHarmonicString((int)k, data->NumFundamentals > 0 ? data->NumFundamentals : 1)
                                       .c_str());
                d[k] = {1e300, 1e300};
            }
        }
    }
}

// The vector {2, -1} with two fundamentals gives "[2,-1]". The loop is also bounded by
// kMaxFundamentals, the size of the local vector.
std::string GetHarmonicString(int index, int fundamentals)
{
    int vector[kMaxFundamentals] = {};
    GetOmegaVector(index, vector);
    std::string text = "[";
    for (int f = 0; f < fundamentals && f < kMaxFundamentals; ++f)
        text += (f ? "," : "") + std::to_string(vector[f]);
    return text + "]";
}
