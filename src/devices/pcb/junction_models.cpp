// The entries the junction models share (see junction_models.h).
#include "devices/pcb/junction_models.h"

#include <complex>
#include <vector>

#include "devices/line_element.h"
#include "devices/distributed/distributed.h"
#include "devices/symbolic/line_fits.h"

namespace pcb {

// Leaves an answer of type 0 when the caller gives a place for it and returns 1 either way; the
// id, values and saved block are not looked at.
int junction_query(int, int, UserParamValue *, void *, void **, void *result)
{
    if (result)
        static_cast<UserQueryResult *>(result)->type = 0;
    return 1;
}

int junction_refused(const char *instance, const char *model, int mode, int ports, int expected)
{
    const char *name = instance ? instance : "";
    // Either bit alone is enough to refuse. The mode is tested before the terminal count, so a
    // call wrong in both ways reports the time-domain form.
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

int shunt_capacitor_laplace_form(const char *instance, const char *model, int mode, double C, double *out)
{
    using cplx = std::complex<double>;
    const char *name = instance ? instance : "";
    if (!(mode & USER_MODE_S)) {
        PrintError(2, "In component `%s': the %s has its Laplace form in S only.\n", name, model);
        return kEvalFailed;
    }
    // Numerators of S11, S12, S21, S22 and the common denominator, highest
    // power of s first; then the ports' references.
    const double x = 50.0 * C;
    // Each list runs from the power s^1 down to the constant, so {-x, 0.0} is -x s + 0 and its
    // trailing zero must stay. With C = 1e-12, x is 5e-11; at s = 0 the ratios give S11 = 0 and
    // S21 = 2 / 2 = 1, a plain through connection.
    std::vector<cplx> s11 = {-x, 0.0}, s12 = {2.0}, s21 = {2.0}, s22 = {-x, 0.0}, d = {x, 2.0};
    std::vector<cplx> references(2, cplx(50.0, 0.0));
    cplx *c[] = {s11.data(), s12.data(), s21.data(), s22.data(), d.data(), references.data()};
    // Coefficient counts in the order of the first five entries of c. The sixth entry, the
    // references, has no count here.
    const int counts[] = {2, 1, 1, 2, 2};
    if (!corva::LaplaceStoArbConv(2, 5, c, counts, reinterpret_cast<ArbConv *>(out), 0, name,
                                  kArbLaplace | kArbWaveForm)) {
        PrintError(2, "In component `%s': no memory for the Laplace form of the %s.\n", name, model);
        return kEvalFailed;
    }
    return kEvalDone;
}

double board_delay_bound(const char *instance, const char *model, const void *substrate, double length)
{
    const auto *s = static_cast<const distributed::SubstrateData *>(substrate);
    std::vector<double> er;
    // One fewer permittivity than there are layers: with layer_count 4, k runs over 0, 1 and 2. A
    // list shorter than that is filled up with the substrate's single kEr value. A null substrate
    // leaves the list empty.
    if (s)
        for (int k = 0; k + 1 < s->layer_count; ++k) {
            const std::vector<double> &given = s->layers[distributed::kEr];
            er.push_back(static_cast<size_t>(k) < given.size() ? given[static_cast<size_t>(k)] : s->values[distributed::kEr]);
        }
    const double tau_max = MaxDelay(er.data(), static_cast<int>(er.size()), length);
    // Written as a negated comparison so that a NaN delay is reported too, not just zero or a
    // negative one.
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
    // board_delay_bound has already printed the reason, so this path returns the failure code
    // without a second message.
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
