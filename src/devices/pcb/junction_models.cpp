// The entries the junction models share (see junction_models.h).
#include "devices/pcb/junction_models.h"

#include <complex>
#include <vector>

#include "devices/corva/element.h"
#include "devices/distributed/distributed.h"
#include "devices/symbolic/line_fits.h"

namespace pcb {

int junction_query(int, int, UserParamValue *, void *, void **, void *result)
{
    if (result)
        static_cast<UserQueryResult *>(result)->type = 0;
    return 1;
}

int junction_refused(const char *instance, const char *model, int mode, int ports, int expected)
{
    const char *name = instance ? instance : "";
    if (mode & (USER_MODE_LINE | USER_MODE_LAPLACE)) {
        PrintError(2, "In component `%s': the %s has no time-domain form of its own.\n", name, model);
        return kEvalFailed;
    }
    if (ports != expected) {
        PrintError(2, "In component `%s': the %s needs %d terminals, not %d.\n", name, model, expected, ports);
        return kEvalFailed;
    }
    return 0;
}

int shared_node_laplace_form(const char *instance, const char *model, int mode, int nodes, double cA, double cB,
                             double cAB, double *out)
{
    using cplx = std::complex<double>;
    const char *name = instance ? instance : "";
    if (!(mode & USER_MODE_S)) {
        PrintError(2, "In component `%s': the %s has its Laplace form in S only.\n", name, model);
        return kEvalFailed;
    }
    // With the ports' 50 ohm (g = 1/50) on the nodes, Yt = s C + 2g I and
    // S = 2g P Yt^-1 P^T - I (P: each port on its node); everything below is
    // multiplied by 50^2, so a = 50 (cA + cAB), b = 50 (cB + cAB), c = 50 cAB
    // are time constants and D = (ab - c^2) s^2 + 2(a + b) s + 4.
    const int n = 2 * nodes;
    std::vector<std::vector<cplx>> poly;
    if (nodes == 1) {
        const double a = 50.0 * cA;
        poly = {{-a, 0.0}, {2.0}, {2.0}, {-a, 0.0}, {a, 2.0}};
    } else {
        const double a = 50.0 * (cA + cAB), b = 50.0 * (cB + cAB), c = 50.0 * cAB, det = a * b - c * c;
        const std::vector<cplx> self_a = {-det, -2.0 * a, 0.0}, self_b = {-det, -2.0 * b, 0.0};
        const std::vector<cplx> through_a = {0.0, 2.0 * b, 4.0}, through_b = {0.0, 2.0 * a, 4.0};
        const std::vector<cplx> across = {0.0, 2.0 * c, 0.0};
        for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q) {
                const bool pa = p < 2, qa = q < 2;
                poly.push_back(pa != qa ? across : p == q ? (pa ? self_a : self_b) : (pa ? through_a : through_b));
            }
        poly.push_back({det, 2.0 * (a + b), 4.0});
    }
    std::vector<cplx> references(static_cast<size_t>(n), cplx(50.0, 0.0));
    std::vector<cplx *> c;
    std::vector<int> counts;
    for (std::vector<cplx> &p : poly) {
        c.push_back(p.data());
        counts.push_back(static_cast<int>(p.size()));
    }
    c.push_back(references.data());
    if (!corva::LaplaceStoArbConv(n, static_cast<int>(poly.size()), c.data(), counts.data(),
                                  reinterpret_cast<ArbConv *>(out), 0, name, kArbLaplace | kArbWaveForm)) {
        PrintError(2, "In component `%s': no memory for the Laplace form of the %s.\n", name, model);
        return kEvalFailed;
    }
    return kEvalDone;
}

double board_delay_bound(const char *instance, const char *model, const void *substrate, double length)
{
    const auto *s = static_cast<const distributed::SubstrateData *>(substrate);
    std::vector<double> er;
    if (s)
        for (int k = 0; k + 1 < s->layer_count; ++k) {
            const std::vector<double> &given = s->layers[distributed::kEr];
            er.push_back(static_cast<size_t>(k) < given.size() ? given[static_cast<size_t>(k)] : s->values[distributed::kEr]);
        }
    const double tau_max = MaxDelay(er.data(), static_cast<int>(er.size()), length);
    if (!(tau_max > 0.0))
        PrintError(2, "In component `%s': the %s has no line form without a length and a dielectric.\n",
                   instance ? instance : "", model);
    return tau_max;
}

int fitted_line_form(BoardEval fn, const char *instance, const char *model, int mode, double w, double *out, int n,
                     UserParamValue *values, void *substrate, void **saved, int fit_mode, double length)
{
    const char *name = instance ? instance : "";
    const double tau_max = board_delay_bound(instance, model, substrate, length);
    if (!(tau_max > 0.0))
        return kEvalFailed;
    if (int status = FitMeWithNTL(fn, instance, mode, w, reinterpret_cast<ArbConv *>(out), n, values, substrate, saved,
                                  fit_mode, tau_max)) {
        PrintError(2, "In component `%s': the line form of the %s cannot be fitted (status %d).\n", name, model, status);
        return kEvalFailed;
    }
    return kEvalDone;
}

} // namespace pcb
