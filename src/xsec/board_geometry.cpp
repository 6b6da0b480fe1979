// Cross-section geometry of a multilayer board: the strata from the bottom
// metal layer up (dielectrics, planes as conducting strata, air where the
// outer layers are open), the strips on their metal layers, and the cut of
// the stack to the planes that enclose the strips: a plane shields the
// static field completely, so what lies beyond it does not change the lines.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "xsec/solver_context.h"

namespace xsec {

namespace {

constexpr double kPlaneEr = 1e10;   // a power or ground plane
constexpr double kThinStrip = 1e-7; // m: thinner strips are infinitely thin
constexpr double kMu0 = 1.256637062e-6;
// The moment matrix holds the square of the pipe count in complex values:
// 6000 pipes take about 576 MB, beyond which a board is refused.
constexpr int kMostPipes = 6000;
constexpr int kOrderWarning = 200;

std::string format(const char *pattern, double a, double b = 0.0, double c = 0.0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

bool finite_all(const std::vector<double> &v)
{
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

// The reference height of the pipe orders: the mean over the strips of the
// thinner dielectric beside each strip's layer.
double reference_height(const BoardStack &b)
{
    const int L = (int)b.type.size();
    double sum = 0.0;
    for (int layer : b.layer) {
        if (layer == 1)
            sum += b.h[0];
        else if (layer == L)
            sum += b.h[(size_t)L - 2];
        else
            sum += std::min(b.h[(size_t)layer - 1], b.h[(size_t)layer - 2]);
    }
    return sum / (double)b.layer.size();
}

int check_board(SolverContext *context, const BoardStack &b)
{
    const int L = (int)b.type.size();
    const size_t n = b.width.size();
    if (L < 2)
        return context->fail("A board needs at least two metal layers.");
    if (b.thickness.size() != (size_t)L || b.conductivity.size() != (size_t)L || b.er.size() != (size_t)L - 1 ||
        b.tan_delta.size() != (size_t)L - 1 || b.h.size() != (size_t)L - 1 || b.mur.size() != (size_t)L - 1)
        return context->fail("The board's layer tables do not match its metal layer count.");
    if (n == 0 || b.spacing.size() != n || b.layer.size() != n)
        return context->fail("The board has no strips or an incomplete strip list.");
    for (int k = 0; k < L; ++k)
        if (b.type[(size_t)k] < 0 || b.type[(size_t)k] > 2)
            return context->fail(format("Metal layer %g of the board has type %g; it must be 0 (blank), 1 (plane) or 2 "
                                        "(signal).",
                                        k + 1.0, (double)b.type[(size_t)k]));
    if (!finite_all(b.thickness) || !finite_all(b.er) || !finite_all(b.tan_delta) || !finite_all(b.h) ||
        !finite_all(b.mur) || !finite_all(b.width) || !finite_all(b.spacing))
        return context->fail("The board has a value the solver cannot use (not a finite number).");
    for (size_t i = 0; i < n; ++i) {
        const int layer = b.layer[i];
        if (layer < 1 || layer > L)
            return context->fail(format("Strip %g lies on layer %g; the board has %g metal layers.", i + 1.0,
                                        (double)layer, (double)L));
        const double t = b.thickness[(size_t)layer - 1];
        if (t != 0.0) {
            const double limit = t > 0.0 ? b.h[(size_t)std::max(layer - 2, 0)]
                                         : b.h[(size_t)std::min(layer - 1, L - 2)];
            if (std::fabs(t) > limit)
                return context->fail(
                    format("Line thickness of %g m is greater than dielectric thickness of %g m", t, limit));
        }
    }
    for (int k = 0; k < L - 1; ++k)
        if (b.tan_delta[(size_t)k] > b.er[(size_t)k])
            return context->fail(format("Loss tangent of %g is greater than dielectric constant of %g ",
                                        b.tan_delta[(size_t)k], b.er[(size_t)k]));
    for (int k = 0; k < L - 1; ++k)
        if (!(b.er[(size_t)k] >= 1.0) || !(b.h[(size_t)k] > 0.0) || !(b.mur[(size_t)k] > 0.0) ||
            b.tan_delta[(size_t)k] < 0.0)
            return context->fail(format("Dielectric %g of the board needs Er >= 1, H > 0, Mur > 0 and TanD >= 0.",
                                        k + 1.0));
    for (size_t i = 0; i < n; ++i) {
        const int layer = b.layer[i];
        if (b.type[(size_t)layer - 1] == 1)
            return context->fail(format("Signal line(s) on layer %g coincide with the pwr/gnd plane", (double)layer));
        if (b.type[(size_t)layer - 1] == 0)
            return context->fail(format("Signal line(s) on layer %g coincide with a blank layer", (double)layer));
        if (b.width[i] < kThinStrip)
            return context->fail(format("Numerical error due to a tiny W of %g um.", b.width[i] * 1e6));
    }
    // A negative gap moves the next strip back, as a pin field's rows each
    // start over at the first row's position on their own layer; strips
    // that overlap on one layer are refused.
    std::vector<double> left(n, 0.0);
    for (size_t i = 1; i < n; ++i)
        left[i] = left[i - 1] + b.width[i - 1] + b.spacing[i - 1];
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (b.layer[i] == b.layer[j] && left[i] < left[j] + b.width[j] && left[j] < left[i] + b.width[i])
                return context->fail(format("Strips %g and %g overlap on layer %g.", i + 1.0, j + 1.0,
                                            (double)b.layer[i]));
    return 0;
}

}  // namespace

int build_board_stack(SolverContext *context, const BoardStack &b, std::vector<double> *Fs)
{
    if (int status = check_board(context, b))
        return status;
    const int L = (int)b.type.size();
    const size_t n = b.width.size();

    // Strata from the bottom, heights in mm.
    std::vector<Stratum> &st = context->strata;
    st.clear();
    double y = 0.0;
    auto push = [&](double er, double tand, double thickness, double mur) {
        Stratum s;
        s.er = er;
        s.er_loss = er * tand;
        s.mur = mur;
        s.bottom = y;
        y += thickness * 1000.0;
        s.top = y;
        st.push_back(s);
    };
    const int bottom = b.type[(size_t)L - 1];
    double base = 0.0;
    push(bottom == 1 ? kPlaneEr : 1.0, 0.0, 0.0, 1.0);
    if (bottom == 2) {
        // Strips on an open bottom layer see air below them.
        base = b.h[(size_t)L - 2];
        push(1.0, 0.0, base, 1.0);
    }
    for (int k = L - 2; k >= 0; --k) {
        push(b.er[(size_t)k], b.tan_delta[(size_t)k], b.h[(size_t)k], b.mur[(size_t)k]);
        if (b.type[(size_t)k] == 1)
            push(kPlaneEr, 0.0, std::fabs(b.thickness[(size_t)k]), 1.0);
    }
    if (b.type[0] != 1) {
        // An open top: air above the top layer, for strips on it and the
        // metal rising from it, then open space.
        push(1.0, 0.0, 2.0 * std::max(b.h[0], std::fabs(b.thickness[0])), 1.0);
        push(1.0, 0.0, 0.0, 1.0);
    }

    const double h_ref = reference_height(b);
    if (!(h_ref > 0.0))
        return context->fail("Error:  hReference = 0.0");

    // Strips: the left edge of each is the sum of the widths and gaps
    // before it; the height that of its metal layer.
    double x = 0.0, lowest = 1e300, highest = -1e300;
    int pipes = 0;
    std::vector<double> bottoms(n), thicknesses(n), lefts(n);
    std::vector<int> o1s(n), o2s(n);
    Fs->assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const int layer = b.layer[i];
        double height = base;
        for (int k = layer - 1; k <= L - 2; ++k)
            height += b.h[(size_t)k] + (b.type[(size_t)k] == 1 ? std::fabs(b.thickness[(size_t)k]) : 0.0);
        const double t = b.thickness[(size_t)layer - 1], w = b.width[i];
        const double thick = std::fabs(t) > kThinStrip ? std::fabs(t) : 0.0;
        bottoms[i] = t < 0.0 && thick > 0.0 ? height - thick : height;
        thicknesses[i] = thick;
        lefts[i] = x;
        x += w + b.spacing[i];
        lowest = std::min(lowest, bottoms[i]);
        highest = std::max(highest, bottoms[i] + thick);
        double o1 = std::max(std::trunc(w / h_ref) + 2.0, 3.0), o2;
        if (std::fabs(t) >= w)
            o2 = std::max(std::trunc(std::fabs(t) / h_ref) + 2.0, o1);
        else
            o2 = std::trunc(3.0 * std::fabs(t) / w) + 1.0;
        if (o1 > kOrderWarning)
            context->warn("Extremely wide lines encountered.   Either wait or interupt !");
        if (o2 > kOrderWarning)
            context->warn("Extremely thick lines encountered.   Either wait or interupt !");
        const double count = thick > 0.0 ? 2.0 * (o1 + o2) : o1;
        if (count + pipes > kMostPipes)
            return context->fail(format("The strips need more than %g charge elements; the solver takes at most %g.",
                                        (double)kMostPipes, (double)kMostPipes));
        pipes += (int)count;
        o1s[i] = (int)o1;
        o2s[i] = (int)o2;
        // The skin frequency with the permeability of the dielectric the
        // strip's metal touches (the bottom layer has none below it).
        const double mur = b.mur[(size_t)std::min(layer - 1, L - 2)];
        (*Fs)[i] = Rs_XSV2(kMu0, mur, b.conductivity[(size_t)layer - 1], std::fabs(t));
    }

    // The cut: the highest plane wholly below every strip becomes the bottom
    // lid, the lowest plane wholly above every strip the top lid.
    const double lo_mm = lowest * 1000.0, hi_mm = highest * 1000.0, slack = 1e-9;
    size_t lo = 0, hi = st.size() - 1;
    for (size_t k = 0; k < st.size(); ++k) {
        if (st[k].er != kPlaneEr)
            continue;
        if (st[k].top <= lo_mm + slack)
            lo = k;
        if (st[k].bottom >= hi_mm - slack && k < hi)
            hi = k;
    }
    std::vector<Stratum> window(st.begin() + (long)lo, st.begin() + (long)hi + 1);
    const double shift = window.front().top;
    window.front().bottom = window.front().top;
    window.back().top = window.back().bottom;
    for (Stratum &s : window) {
        s.bottom -= shift;
        s.top -= shift;
    }
    st = window;
    if (st.size() < 3)
        return context->fail("    Error in stratification specification.\n");

    for (size_t i = 0; i < n; ++i)
        add_strip_cell(context, lefts[i], bottoms[i] - shift * 0.001, b.width[i], thicknesses[i], o1s[i], o2s[i],
                       b.conductivity[(size_t)b.layer[i] - 1]);
    return 0;
}

}  // namespace xsec
