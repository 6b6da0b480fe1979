// Envelope impulse synthesis: the sizes, the transform and the window.
#include "devices/symbolic/env_impulse.h"

#include <cmath>

#include "fourier/fourier.h"
#include "utils/param_words.h"
#include "utils/utils.h"

namespace {

// Chooses how many samples an impulse response needs, turns samples into taps, and shapes and
// classifies vectors in place. EnvImpulseSizing yields a point count one above a power of two;
// ComputeEnvFFT folds the extra last point into the middle one and transforms the rest. The window
// and the constant check do not depend on those sizes.
constexpr int kMostPoints = 65537;

double size1(EnvTap z) { return std::fabs(z.real()) + std::fabs(z.imag()); }

} // namespace

int EnvImpulseSizing(const char *instance, double dt, double delta, EnvImpulseSize *size)
{
    // The negated comparisons also reject NaN.
    if (!(dt > 0.0) || !(delta > 0.0) || !std::isfinite(dt) || !std::isfinite(delta)) {
        PrintErrorMessages(kLevelError, nullptr, "COMPONENT : %s\n    The frequency delta %g Hz or the time step %g s is not positive.\n",
                           instance ? instance : "", delta, dt);
        return kLevelError;
    }
    double W = 0.5 / dt;
    // Counted in doubles: a tiny delta must not overflow the tap count.
    double taps = std::max(2.0 * std::floor(W / delta + 0.9) + 1.0, 2.0);
    double power = 1.0;
    // The second limit ends the loop for huge or infinite taps. With W / delta = 50 the taps are
    // 101, power reaches 128 and points is 129.
    while (power < taps && power <= 2.0 * kMostPoints)
        power *= 2.0;
    double points = power + 1.0;
    if (points > kMostPoints) {
        int wanted = points < 2147483647.0 ? (int)points : 2147483647;
        PrintErrorMessages(kLevelWarning, nullptr,
                           "COMPONENT : %s\n    The given frequency delta %g Hz is so small that it would\n"
                           "    take %d points to cover the entire %g Hz bandwidth.\n"
                           "    This corresponded to an impulse duration of %g sec.\n"
                           "    This simulation will proceed with %d samples and an impulse\n"
                           "    response duration of %g sec. for this component.\n",
                           instance ? instance : "", delta, wanted, W, 1.0 / delta, kMostPoints,
                           kMostPoints / (2.0 * W));
        *size = {kMostPoints - 2, kMostPoints, true};
        return 0;
    }
    *size = {(int)taps, (int)points, false};
    return 0;
}

int ComputeEnvFFT(EnvTap *v, int points)
{
    if (points < 2)
        return 0;
    int half = (points - 1) / 2;
    v[half] = (v[half] + v[points - 1]) / 2.0;
    // The last sample is left out of the transform and keeps its old value.
    return cfft(reinterpret_cast<double *>(v), points - 1, 0);
}

void WindowComplexVector(EnvTap *v, int count, int window)
{
    if (window != 1)
        return;
    int middle = (count - 1) / 2;
    // With count 5 the weights are about 0.75, 0.933, 1, 0.933 and 0.75.
    for (int i = 0; i < count; ++i)
        v[i] *= (1.0 + std::cos((i - middle) * M_PI / (count + 1))) / 2.0;
}

void CheckForConstants(const EnvTap *v, int *count)
{
    // Needs at least one element, since v[0] is the reference for both tests.
    double a = size1(v[0]), tolerance = 9.4e-8 * a;
    bool zero = a < 9.4e-8, constant = true;
    for (int i = 1; i < *count && (zero || constant); ++i) {
        EnvTap d = v[i] - v[0];
        if (d != 0.0 && size1(v[i]) > 9.4e-8)
            zero = false;
        if (std::fabs(d.real()) > tolerance || std::fabs(d.imag()) > tolerance)
            constant = false;
    }
    // Zero is decided first because a vector of 1e-9 throughout also passes as constant; it must
    // give 0, not 1.
    if (zero)
        *count = 0;
    else if (constant)
        *count = v[0] != 0.0 ? 1 : 0;
}
