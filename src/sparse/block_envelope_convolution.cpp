// The convolution forms of envelope records: each turns the history of its
// controlling signal into the known part of its output (`sum`, for the
// right-hand side) and the coefficient of the present, still unknown,
// controlling value (`coef`, for the matrix).
#include <cmath>
#include <vector>

#include "sparse/block_envelope.h"
#include "sparse/block_math.h"

namespace {

const EnvelopeRecord *Envelope() { return static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord); }

double Step()
{
    const EnvelopeRecord *env = Envelope();
    return env ? env->h : 0.0;
}

// The delayed input of a record: x1 one step before the delay, x2 at the
// delay (the present point's share left out), and N the share of the present
// point in x(t - T).
struct DelayedInput {
    double N = 1.0;
    EnvComplex x1, x2 = 0.0;
};

DelayedInput Delayed(double delay, double h, EnvComplex previous, int a, int b, int k)
{
    DelayedInput in;
    in.x1 = previous;
    if (delay != 0.0) {
        in.N = delay <= h ? 1.0 - delay / h : 0.0;
        in.x1 = GetPastVoltageZero(a, b, k, delay + h);
        in.x2 = GetPastVoltageZero(a, b, k, delay);
    }
    return in;
}

} // namespace

void HBConvolve(EnvComplex *sum, EnvComplex *coef, const EnvComplex *samples, int count, int a, int b, int k,
                double spacing)
{
    double h = spacing != 0.0 ? Step() : 0.0;
    *sum = 0.0;
    *coef = 0.0;
    int steps = 0;
    double fraction = 0.0;
    for (int m = 0; m < count; ++m) {
        EnvComplex u = 0.0, vb = 0.0;
        if (a)
            GetPastEnv(&u, a, k, steps, fraction, 1);
        if (b) {
            GetPastEnv(&vb, b, k, steps, fraction, 1);
            u -= vb;
        }
        if (steps <= 0)
            *coef += (1.0 - fraction) * samples[m];
        *sum += samples[m] * u;
        if (spacing == 0.0 || !(h > 0.0)) {
            ++steps;
            continue;
        }
        double d = (m + 1) * spacing / h;
        steps = d < 2147483647.0 ? (int)d : 2147483647;
        fraction = d - steps;
        if (fraction < h * 9.4e-8)
            fraction = 0.0;
    }
}

void HBRecursiveConvolve(EnvComplex *sum, EnvComplex *coef, const EnvComplex *numerator, int numeratorCount,
                         const EnvComplex *denominator, int denominatorCount, int a, int b, int output, int k,
                         double spacing)
{
    EnvComplex sy, cy;
    HBConvolve(&sy, &cy, denominator, denominatorCount, output, 0, k, spacing);
    HBConvolve(sum, coef, numerator, numeratorCount, a, b, k, spacing);
    *sum -= sy;
    if (cy != EnvComplex(1.0, 0.0) && cy != EnvComplex(0.0)) {
        *sum /= cy;
        *coef /= cy;
    }
}

void HB_MPole(EnvComplex *sum, EnvComplex *coef, const EnvModelRecord *record, EnvComplex previous, int a, int b,
              int *handle, int k, double fraction, int recompute)
{
    const EnvelopeRecord *env = Envelope();
    double h = fraction * Step();
    int P = env ? (env->toggle & 1) : 0;
    int poles = record->PoleCount;
    EnvComplex *state = GetAuxHistoryBase(*handle);
    if (!state || poles <= 0) {
        *sum = 0.0;
        *coef = record->Direct;
        return;
    }
    auto slot = [&](int pole, int which) -> EnvComplex & { return state[3 * pole + which]; };
    bool first = *handle > 0;
    if (first) {
        // The steady state of the initial point: every decaying state equals
        // the input; an integrator holds the output the direct term and the
        // other states leave (the direct term counted too, or a first step
        // of unchanged input would jump by D x).
        EnvComplex y = *sum - record->Direct * previous;
        int integrator = -1;
        for (int p = 0; p < poles; ++p) {
            if (record->Poles[p] != 0.0) {
                slot(p, P) = previous;
                y -= record->Residues[p] * previous;
            } else
                integrator = p;
        }
        if (integrator >= 0 && record->Residues[integrator] != 0.0)
            slot(integrator, P) = y / record->Residues[integrator];
        *handle = -*handle;
        recompute = 1; // the cached exponentials have never been formed
    }
    DelayedInput in = Delayed(record->Delay, h, previous, a, b, k);
    *sum = record->Direct * in.x2;
    *coef = record->Direct;
    bool newPoint = gCircuit->FirstIterationOfStep != 0;
    for (int p = 0; p < poles; ++p) {
        EnvComplex lambdaH = h * record->Poles[p], alpha, beta;
        EnvComplex &now = slot(p, 1 - P), &cached = slot(p, 2);
        if (lambdaH == 0.0) {
            alpha = h / 2.0;
            beta = 1.0;
            now = (h / 2.0) * in.x1;
        } else {
            if (recompute)
                cached = 1.0 - std::exp(-lambdaH);
            beta = 1.0 - cached;
            EnvComplex q = cached / lambdaH;
            alpha = 1.0 - q;
            now = (q - beta) * in.x1;
        }
        // The previous point's state lacked the share of that point's input
        // that was unknown when it was solved.
        if (newPoint && !first)
            slot(p, P) += alpha * in.N * in.x1;
        now += alpha * in.x2 + beta * slot(p, P);
        *sum += record->Residues[p] * now;
        *coef += alpha * record->Residues[p];
    }
    *coef *= in.N;
}

void HBController(EnvComplex *sum, EnvComplex *coef, EnvComplex *z0, EnvComplex *z1, const EnvModelRecord *record,
                  EnvComplex previous, int a, int b, int handle, int k)
{
    double h = Step();
    DelayedInput in = Delayed(record->Delay, h, previous, a, b, k);
    int c = record->DenominatorCount;
    const EnvComplex *d = record->Denominator, *n = record->Samples;
    EnvComplex *s = GetAuxHistoryBase(handle);
    if (c < 2 || !s || !d || !n) {
        *sum = record->Direct * in.x2;
        *coef = in.N * record->Direct;
        return;
    }
    double w = h * record->Scale, beta = w / 2.0;
    EnvComplex A = d[0], B = 0.0;
    double power = 1.0;
    for (int i = 1; i < c; ++i) {
        power *= beta;
        A += power * d[i];
        B += power * n[i - 1];
    }
    EnvComplex inverse = 1.0 / A;
    *coef = in.N * (inverse * B + record->Direct);
    *z0 = beta * inverse;
    EnvComplex Q = 0.0;
    for (int j = 0; j <= c - 3; ++j) {
        EnvComplex inner = 0.0;
        double p = 1.0;
        for (int i = 0; i <= c - 3 - j; ++i, p *= beta)
            inner += p * d[j + 2 + i];
        Q += s[j + 1] * inner;
    }
    *z1 = inverse * ((2.0 - A) * s[0] - w * Q + beta * in.x1);
    EnvComplex y = *z0 * in.x2 + *z1;
    *sum = record->Direct * in.x2 + n[0] * y;
    for (int i = 1; i <= c - 2; ++i) {
        y = beta * (y + s[i - 1]) + s[i];
        *sum += n[i] * y;
    }
}

void HBControllerUpdate(const EnvModelRecord *record, EnvComplex *z0, EnvComplex *z1, int a, int b, int *handle,
                        int k)
{
    int c = record->DenominatorCount;
    const EnvComplex *d = record->Denominator, *n = record->Samples;
    EnvComplex *s = GetAuxHistoryBase(*handle);
    if (c < 2 || !s || !d || !n)
        return;
    double h = Step();
    EnvComplex x = GetPastVoltageZero(a, b, k, record->Delay + h);
    if (*handle > 0) {
        // The steady state of the initial point.
        for (int i = 0; i <= c - 2; ++i)
            s[i] = 0.0;
        if (std::abs(d[c - 1].real()) + std::abs(d[c - 1].imag()) != 0.0)
            s[c - 2] = x / d[c - 1];
        else if (n[c - 2] != 0.0) {
            s[c - 2] = *z0 * x / n[c - 2];
            if (c >= 3)
                s[c - 3] = x / d[c - 2];
        }
        *handle = -*handle;
        return;
    }
    double beta = h * record->Scale / 2.0;
    EnvComplex old = s[0];
    s[0] = *z0 * x + *z1;
    for (int i = 1; i <= c - 2; ++i) {
        EnvComplex previousOld = old;
        old = s[i];
        s[i] = beta * (previousOld + s[i - 1]) + old;
    }
}
