// BRCTL, two equal strips facing each other across a dielectric sheet in the
// middle of a shielded cavity, as a linear model. The even and odd mode
// capacitances of the cross-section come from a variational integral over
// the transverse wavenumber, computed once per parameter set; each
// frequency adds only the sheet's dielectric loss and builds the coupled
// pair (Y, or S referred to sqrt(Ze Zo)).
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "devices/distributed/lines/special_lines.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

constexpr double kMargin = 1e-10;
constexpr double kPiEps0 = 2.7816251401340457e-11;

ModelParamDef u_brctls_params[] = {
    {"W", "Width of broadside coupled line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000254, 0, nullptr,
     nullptr},
    {"B", "Ground plane spacing of broadside coupled line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000508, 0,
     nullptr, nullptr},
    {"L", "Length of broadside coupled line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.00254, 0, nullptr,
     nullptr},
    {"Er", "Dielectric constant of broadside coupled line", "1", kModelValueAttributes, USER_REAL, 1.0, 1.0, 0,
     nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

// The transform of a strip charge that rises towards the edges.
double brctl_charge(double u, double r)
{
    const double x = r * u;
    if (x <= 1e-7)
        return 1;
    const double h = 2 * std::sin(x / 2) / x;
    return 1.6 * std::sin(x) / x + 2.4 * (h * h + std::cos(x) - 2 * std::sin(x) / x) / (x * x);
}

double coth(double x) { return 1 / std::tanh(x); }

// The capacitance per metre of one mode: the even mode has a magnetic wall
// between the strips (tanh in the sheet), the odd one an electric wall
// (coth).
double mode_capacitance(bool even, double s, double r, double ec, double es)
{
    auto f = [&](double u) {
        const double F = brctl_charge(u, r);
        const double Y = ec * coth((1 - s) * u) + es * (even ? std::tanh(s * u) : coth(s * u));
        return F * F / (u * Y);
    };
    return kPiEps0 / (qromol(0.0, 1.0, f) + qromou(1.0, 1e153, f));
}

} // namespace

namespace distributed {

void BroadsideCTL(double H, double W, double B, double Es, double Ec, double *Zo, double *Ze, double *eo,
                  double *ee)
{
    const double s = H / B, r = W / B;
    const double Ce = mode_capacitance(true, s, r, Ec, Es), Co = mode_capacitance(false, s, r, Ec, Es);
    const double Ce0 = mode_capacitance(true, s, r, 1, 1), Co0 = mode_capacitance(false, s, r, 1, 1);
    *Ze = 1 / (kLightSpeed * std::sqrt(Ce * Ce0));
    *Zo = 1 / (kLightSpeed * std::sqrt(Co * Co0));
    *ee = Ce / Ce0;
    *eo = Co / Co0;
}

} // namespace distributed

namespace {

// The saved block: the mode impedances and permittivities.
struct BroadsideModes {
    double Ze, Zo, ee, eo;
};

int u_brctls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                  void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, "BRCTL", mode, data, saved, 4, &start, true))
        return 5;
    const double W = real_value(values, 0), B = real_value(values, 1), length = real_value(values, 2),
                 Ec = real_value(values, 3);
    const double H = getsubstdata(start.substrate, kH), Es = getsubstdata(start.substrate, kEr),
                 TanD = getsubstdata(start.substrate, kTanD);
    BroadsideModes &m = *reinterpret_cast<BroadsideModes *>(start.block);
    if (start.recompute) {
        warn_model_below(name, 2 * B, W, kMargin, "W > 2 * B");
        double ec = Ec;
        if (Ec == Es) {
            ec = Ec * 1.0000001;
            PrintError(1, "In component `%s': Er(cavity) = Er(substrate)", name ? name : "");
        }
        BroadsideCTL(H, W, B, Es, ec, &m.Zo, &m.Ze, &m.eo, &m.ee);
    }
    // The sheet must lie inside the cavity and the strips have a width for
    // the cross-section to have capacitances.
    if (!(H > 0) || !(H < B) || !(W > 0) || !std::isfinite(m.Ze) || !std::isfinite(m.Zo) || !(m.Ze > 0) ||
        !(m.Zo > 0)) {
        PrintError(2, "In component `%s': the BRCTL has no finite modes for W = %g, B = %g and a sheet of H = %g.",
                   name ? name : "", W, B, H);
        return 5;
    }
    double Ge = 0, Go = 0;
    if (Es > 1) {
        auto g = [&](double e, double z) {
            return w * Es * TanD * (e - 1) / (kLightSpeed * std::sqrt(e) * (Es - 1) * z);
        };
        Ge = g(m.ee, m.Ze);
        Go = g(m.eo, m.Zo);
    }
    const double ve = 1 / std::sqrt(m.ee), vo = 1 / std::sqrt(m.eo);
    if (mode & USER_MODE_LINE) {
        CTL_line_form(w, m.Ze, m.Zo, length, ve, vo, 0, 0, 0, Ge, Go, out);
        return 1;
    }
    cplx M[kRow * 4] = {};
    if (mode & USER_MODE_S) {
        ctlsS_CTL(w, m.Ze, m.Zo, length, ve, vo, 0, 0, 0, Ge, Go, M);
        write_matrix(M, n, out);
        write_references(std::sqrt(m.Ze * m.Zo), n, out);
    } else {
        ctlsY_CTL(w, m.Ze, m.Zo, length, ve, vo, 0, 0, 0, Ge, Go, M);
        write_matrix(M, n, out);
    }
    return 1;
}

using corva::generic_recip4;

} // namespace

USER_MODEL u_brctls = {2, "BRCTL", "Broadside coupled line", 4, u_brctls_params, 5,
                       USER_INTERNAL | USER_S_WHEN_ASKED | USER_LINE, u_brctls_eval, query_nothing,
                       dispose_saved_block, nullptr, generic_recip4};
