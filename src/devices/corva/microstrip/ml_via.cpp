// VIA and VIA2: via holes through a substrate of thickness H to the ground
// plane. VIA is a hole tapered from diameter D1 to D2 with walls plated T
// thick, a pure inductance from the tapered-conductor fit; VIA2 is a
// cylindrical hole of diameter D plated T thick with a square pad of width
// W, the inductance of Goldfarb and Pucel's cylinder and the resistance of
// its plated tube, raised by the skin effect.
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_formulas.h"
#include "devices/corva/microstrip/ml_parts.h"

namespace corva {

namespace {

constexpr int kNoCheck = 7;

constexpr ModelParamDef length_row(const char *name, const char *description, double def)
{
    return {name, description, "m", kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef kTempRow = {"Temp", "Physical Temperature", "C", kTempAttr, kTempType, 1e-20, 27.0, 0.0,
                                    nullptr, nullptr};

ModelParamDef u_viataper_params[] = {
    length_row("D1", "Diameter at pin 1", 15.0),
    length_row("D2", "Diameter at pin 2", 10.0),
    length_row("H", "Substrate Thickness", 25.0),
    length_row("T", "Conductor Thickness", 0.15),
};
ModelParamDef u_viacyl_params[] = {
    length_row("D", "Hole Diameter", 15.0),
    length_row("H", "Substrate Thickness", 25.0),
    length_row("T", "Metal Thickness", 0.15),
    ml_ratio("Rho", "Metal bulk resistivity (relative to Gold)", 1.0),
    length_row("W", "Width of Via pad (assumed square)", 25.0),
    kTempRow,
};

// The inductance of a hole tapered between diameters d1 and d2 (plating t)
// through height h, H.
double viataper_ind(double d1, double d2, double t, double h)
{
    const double a = std::min(d1, d2), b = std::max(d1, d2);
    const double w = (a + b) * kPi / (a + b + 4.0 * t);
    const double c = (std::cos(w / 2.0) - std::sin(w) / 15.0) / 4.0;
    const double A = (b + 2.0 * t) / (a + 2.0 * t);
    const double B = A > 1.0001 ? A * std::log(A) / (A - 1.0) - c : A * (3.0 - A) / 2.0 - c;
    const double v = h / (a + 2.0 * t);
    const double D = v < 0.5 ? 2.0 * v * (1.043147181 - B) : std::log(4.0 * v) - B + 0.7 / (16.0 * std::pow(v, 4) + 1.0);
    return std::max(D, 0.0) * 2e-7 * h;
}

struct ViaTaperBlock {
    double lv;
};

// Both diameters, the height and the plating above 0.
constexpr RangeRow kViaTaperRanges[] = {
    {"D1", 0, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"D2", 1, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"H", 2, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"T", 3, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
};

int viataper_calc(const char *name, const UserParamValue *v, ViaTaperBlock *b)
{
    const double d1 = real_at(v, 0), d2 = real_at(v, 1), h = real_at(v, 2), t = real_at(v, 3);
    if (!check_ranges(name, kViaTaperRanges, [v](int key) { return real_at(v, key); }))
        return 0;
    const double mean = (d1 + d2) / 2.0;
    b->lv = std::max(viataper_ind(d1, d2, t, h), viataper_ind(mean, mean, t, h));
    return 1;
}

int u_viataper_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **saved)
{
    return ml_evaluate_block<ViaTaperBlock>(name, mode, saved, [&](ViaTaperBlock &b, bool recompute) {
        if (recompute && !viataper_calc(name, v, &b))
            return false;
        // A hole whose fit gives no inductance is the through connection.
        const cplx y = !at_dc(w) && b.lv > 0.0 ? cplx(0.0, -1.0 / (w * b.lv)) : cplx(kShort, 0.0);
        return ml_series_rl(name, mode, 1e-6, b.lv, y, out) == 1;
    });
}

struct ViaCylBlock {
    double rdc, lv;
};

// The cylinder's ranges as given: H recommended within 0.1 to 0.635 mm and
// positive, the plating below the hole's radius D/2 (kViaRadius, excluded)
// and not below 0, Rho not below 0; a conducting plating (Rho above 0) also
// above 0. Then, with the hole and pad as the model takes them (a pad no
// wider than the hole replaced as below), the pad wider than the hole and
// D/H and W/H recommended within 0.2 to 1.5 and 1 to 2.2.
enum ViaKey { kViaRadius = -1, kViaPad = -2, kViaHole = -3, kViaHoleRatio = -4, kViaPadRatio = -5 };
constexpr RangeRow kViaCylRanges[] = {
    {"H", 1, 2, {1e-4}, {6.35e-4}, 0, {0.0}, 1, {0.0}, 0},
    {"T", 2, kNoCheck, {}, {}, 2, {0.0}, 0, {1.0, kViaRadius}, 1},
    {"Rho", 3, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
};
constexpr RangeRow kViaPlatingRange = {"T", 2, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0};
constexpr RangeRow kViaCylPadRanges[] = {
    {"W", kViaPad, kNoCheck, {}, {}, 0, {1.0, kViaHole}, 1, {0.0}, 0},
    {"D/H", kViaHoleRatio, 2, {0.2}, {1.5}, kNoCheck, {0.0}, 0, {0.0}, 0},
    {"W/H", kViaPadRatio, 2, {1.0}, {2.2}, kNoCheck, {0.0}, 0, {0.0}, 0},
};

int viacyl_calc(const char *name, const UserParamValue *v, ViaCylBlock *b)
{
    double D = real_at(v, 0), W = real_at(v, 4);
    const double H = real_at(v, 1), T = real_at(v, 2), rho_rel = real_at(v, 3);
    const auto given = [v](int key) { return key == kViaRadius ? real_at(v, 0) / 2.0 : real_at(v, key); };
    if (!check_ranges(name, &kViaCylRanges[0], 1, given) ||
        (rho_rel > 0.0 && !check_ranges(name, &kViaPlatingRange, 1, given)) ||
        !check_ranges(name, &kViaCylRanges[1], 2, given))
        return 0;
    // A pad no wider than the hole: both replaced by their geometric mean.
    if (D >= W) {
        D = std::sqrt(D * W);
        W = 1.001 * D;
    }
    const auto taken = [D, W, H](int key) {
        return key == kViaPad ? W : key == kViaHole ? D : key == kViaHoleRatio ? D / H : W / H;
    };
    if (!check_ranges(name, kViaCylPadRanges, taken))
        return 0;
    const double m = D / (2.0 * H), q = std::sqrt(m * m + 1.0);
    b->lv = H * (kMu0 / kTwoPi) * (std::log((q + 1.0) / m) + 1.5 * (m - q));
    b->rdc = rho_rel > 0.0 ? rho_rel * kGoldResistivity * H / kPi / T / (D - T) : 0.0;
    return 1;
}

int u_viacyl_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **saved)
{
    return ml_evaluate_block<ViaCylBlock>(name, mode, saved, [&](ViaCylBlock &b, bool recompute) {
        bool dc;
        w = ml_series_w(w, mode, &dc);
        if (recompute && !viacyl_calc(name, v, &b))
            return false;
        const double T = real_at(v, 2), rho = real_at(v, 3) * kGoldResistivity;
        if (dc) {
            const double g = b.rdc > 0.0 && 1.0 / b.rdc < kShort ? 1.0 / b.rdc : kShort;
            return ml_series_rl(name, mode, b.rdc, b.lv, g, out) == 1;
        }
        const double r = rho > 0.0 ? b.rdc * std::sqrt(1.0 + w * kMu0 * T * T / (2.0 * rho)) : 0.0;
        double yr = r, yi = w * b.lv;
        if (!c_recip(&yr, &yi)) {
            PrintError(2, "%s: VIA2 Infinite admittance at freq = %f\n", name, w / kTwoPi);
            return false;
        }
        return ml_series_rl(name, mode, r, b.lv, cplx(yr, yi), out) == 1;
    });
}

} // namespace

USER_MODEL u_viataper = {1, "VIA", "Tapered Via Hole in Microstrip", 2, u_viataper_params, 4, 0x11002,
                         u_viataper_eval, element_query, element_dispose};
USER_MODEL u_viacyl = {1, "VIA2", "Cylindrical Via Hole in Microstrip", 2, u_viacyl_params, 6, 0x51002,
                       u_viacyl_eval, element_query, element_dispose};

} // namespace corva
