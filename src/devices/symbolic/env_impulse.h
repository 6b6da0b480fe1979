// Sizing, transform, windowing and classification of the sampled responses
// that envelope impulse synthesis turns into tap lists one envelope step
// apart.
#pragma once

#include <complex>

using EnvTap = std::complex<double>;

// Taps T = 2 (int(W / delta + 0.9)) + 1 (at least 2) over the half bandwidth
// W = 0.5 / dt, and sample points N = the power of two at or above T, plus
// one. An impulse wanting more than 65537 points is cut to N = 65537 and
// T = 65535 with the warning naming `instance`.
struct EnvImpulseSize {
    int taps = 0, points = 0;
    bool truncated = false;
};
// Returns 0, or 5 (reported) for a step or frequency delta that is not positive.
int EnvImpulseSizing(const char *instance, double dt, double delta, EnvImpulseSize *size);

// Prepares and transforms N samples in place: the Nyquist sample becomes the
// mean of both band edges, then an inverse FFT of N - 1 points. 0 or the
// transform's status.
int ComputeEnvFFT(EnvTap *v, int points);
// Window 1 (Hanning) weights tap i by (1 + cos((i - (count - 1) / 2) pi / (count + 1))) / 2.
void WindowComplexVector(EnvTap *v, int count, int window);
// count becomes 0 for a zero vector, 1 for a nonzero constant, else stays.
void CheckForConstants(const EnvTap *v, int *count);
