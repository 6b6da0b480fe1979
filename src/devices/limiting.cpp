// Junction and FET voltage limiting for Newton iterations.
#include "devices/limiting.h"

#include <algorithm>
#include <cmath>

int tran_pnjlim_step(double *v, double vold, double vt, double vc)
{
    const double entry = *v;
    double value = entry;
    // Entering forward bias from reverse: start on the logarithm of the step.
    if (vold < 0.0 && value > 0.0) {
        if (value - vold > 1e-6) {
            *v = vt * std::log(value / vt + 1.0);
            return 1;
        }
        return 0;
    }
    if (value <= vc || std::fabs(value - vold) <= 2.0 * vt)
        return 0;
    if (vold <= 0.0) {
        value = vt * std::log(value / vt);
    } else if (value <= vold) {
        value = vc;
    } else if (value - vold < 6.38905609893065 * vt) {
        // e^2 - 1 thermal voltages: the logarithmic step would be below 2 vt.
        value = vold + 2.0 * vt;
    } else {
        value = vold + vt * std::log((value - vold) / vt + 1.0);
    }
    // A step that rounding puts a hair above 2 vt lands back on its own value:
    // that is no change.
    *v = value;
    return value != entry ? 1 : 0;
}

int tran_fetlim(double *v, double vold, double vto)
{
    const double entry = *v;
    double value = entry;
    const double delta = value - vold;
    const double high = std::fabs(2.0 * (vold - vto)) + 2.0;
    const double low = high / 2.0 + 2.0;
    const double on_threshold = vto + 3.5;
    if (vold < vto) {
        // Off: a step towards conduction stops just above the threshold.
        if (delta <= 0.0) {
            if (-delta > high)
                value = vold - high;
        } else if (value > vto + 0.5) {
            value = vto + 0.5;
        } else if (delta > low) {
            value = vold + low;
        }
    } else if (vold < on_threshold) {
        value = delta <= 0.0 ? std::max(value, vto - 0.5) : std::min(value, vto + 4.0);
    } else if (delta <= 0.0) {
        if (value >= on_threshold) {
            if (-delta > low)
                value = vold - low;
        } else {
            value = std::max(value, vto + 2.0);
        }
    } else if (delta >= high) {
        value = vold + high;
    }
    *v = value;
    const bool unchanged = value == entry || (std::isnan(value) && std::isnan(entry));
    return unchanged ? 0 : 1;
}

int limit_bipolar_junctions(const BipolarJunctions &j, double *x, double *lastVbe, double *lastVbc, int mode)
{
    const double p = j.polarity;
    double Vbe = p * (x[j.nodeB] - x[j.nodeE]), Vbc = p * (x[j.nodeB] - x[j.nodeC]);
    bool changed = false;
    if (mode == 1) {
        if (j.hasRc) {
            Vbc = 0;
            changed = true;
        }
        if (j.hasRe) {
            Vbe = j.vcritBE;
            changed = true;
        }
    } else if (mode == 2) {
        if (j.hasRe && j.vcritBE != 0)
            changed |= tran_pnjlim(&Vbe, p * *lastVbe, j.vtBE, j.vcritBE) != 0;
        if (j.hasRc && j.vcritBC != 0)
            changed |= tran_pnjlim(&Vbc, p * *lastVbc, j.vtBC, j.vcritBC) != 0;
    }
    *lastVbe = p * Vbe;
    *lastVbc = p * Vbc;
    // Only the internal nodes move; an external node keeps its solved value.
    if (j.hasRe)
        x[j.nodeE] = x[j.nodeB] - p * Vbe;
    if (j.hasRc)
        x[j.nodeC] = x[j.nodeB] - p * Vbc;
    return changed ? 1 : 0;
}
