// The package's own generator: s <- (s * 31415821 + 1) mod 10^8, one global
// seed the simulator can read and set so that a run can be repeated, and the
// draw routines of the statistical input-variable kinds on top of it.
#include <cmath>
#include <cstdint>

#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

namespace {

uint32_t seed_word = 720116826u;

// Where the nominal moved to, relative to the reference point: 0 when it has
// not moved, else the shift d and the factor f of a relative spread.
struct Movement {
    bool moved;
    double shift;
    double factor;
    int mode; // 0 absolute, 1 relative, other: unusable parameters
};

Movement movement(const OptJobInVar *in)
{
    Movement m{false, in->nominal - in->bestVal, 1, 0};
    m.mode = in->params ? *reinterpret_cast<const int *>(in->params + 2) : 0;
    if (std::abs(m.shift) < 1.1e-9)
        return m;
    m.moved = true;
    if (in->bestVal != 0)
        m.factor = 1 + m.shift / std::abs(in->bestVal);
    return m;
}

double RNG_deterministic(OptJobInVar *in) { return in ? in->nominal : 0; }
void RNG_deterministic_update(OptJobInVar *) {}

double RNG_gauss(OptJobInVar *in)
{
    if (!in || !in->params)
        return in ? in->nominal : 0;
    Movement m = movement(in);
    if (m.mode != 0 && m.mode != 1)
        return in->nominal;
    double sigma = in->params[1];
    if (m.moved && m.mode == 1)
        sigma *= m.factor;
    return vary2(in->nominal, sigma, 4.0);
}

void RNG_gauss_update(OptJobInVar *in)
{
    if (!in || !in->params)
        return;
    Movement m = movement(in);
    if (!m.moved || (m.mode != 0 && m.mode != 1))
        return;
    if (m.mode == 1)
        in->params[1] *= m.factor;
    in->params[0] = in->nominal;
}

double RNG_uniform(OptJobInVar *in)
{
    if (!in || !in->params)
        return in ? in->nominal : 0;
    Movement m = movement(in);
    if (m.mode != 0 && m.mode != 1)
        return in->nominal;
    if (!m.moved)
        return in->params[0] + in->range * urand();
    double lo = m.mode == 1 ? in->params[0] * m.factor : in->params[0] + m.shift;
    double hi = m.mode == 1 ? in->params[1] * m.factor : in->params[1] + m.shift;
    return lo + (hi - lo) * urand();
}

void RNG_uniform_update(OptJobInVar *in)
{
    if (!in || !in->params)
        return;
    Movement m = movement(in);
    if (!m.moved || (m.mode != 0 && m.mode != 1))
        return;
    for (int k = 0; k < 2; ++k)
        in->params[k] = m.mode == 1 ? in->params[k] * m.factor : in->params[k] + m.shift;
    in->range = in->params[1] - in->params[0];
}

double RNG_dUniform(OptJobInVar *in)
{
    if (!in || in->kind != kOpkDiscrete || in->discreteLen <= 0 || !in->discreteList)
        return 0;
    double u = urand();
    int k = u == 0 ? 0 : (int)std::ceil(u * in->discreteLen) - 1;
    if (k >= in->discreteLen)
        k = in->discreteLen - 1;
    return in->discreteList[k];
}

} // namespace

double urand()
{
    // The product is formed in pieces of four digits so that it stays exact
    // in 32 bits: with s = 10^4 h + l, s * 31415821 mod 10^8 is
    // ((5821 h + 3141 l) mod 10^4) 10^4 + 5821 l.
    uint32_t s = seed_word % 100000000u;
    uint32_t h = s / 10000u, l = s % 10000u;
    uint32_t next = (((5821u * h + 3141u * l) % 10000u) * 10000u + 5821u * l) % 100000000u;
    seed_word = (next + 1u) % 100000000u;
    return seed_word / 1e8;
}

void gausss(double *x1, double *x2)
{
    double u, v, w;
    // w = 0 would divide by zero: that pair is drawn again like one outside
    // the unit circle.
    do {
        u = 2 * urand() - 1;
        v = 2 * urand() - 1;
        w = u * u + v * v;
    } while (w >= 1 || w == 0);
    double f = std::sqrt(-2 * std::log(w) / w);
    *x1 = u * f;
    *x2 = v * f;
}

double gauss1l(double limit)
{
    double x1, x2;
    do
        gausss(&x1, &x2);
    while (!(std::abs(x1) < limit));
    return x1;
}

double vary2(double a, double b, double limit) { return limit > 0 ? a + b * gauss1l(limit) : a; }

unsigned RNG_PutSeed(unsigned seed)
{
    seed_word = seed;
    return seed;
}

unsigned RNG_GetSeed() { return seed_word; }

void opk_set_draw_routines(OptJobInVar *in)
{
    switch (in->kind) {
    case kOpkGauss:
        in->rngFn = RNG_gauss;
        in->rngUpdateFn = RNG_gauss_update;
        break;
    case kOpkUniform:
        in->rngFn = RNG_uniform;
        in->rngUpdateFn = RNG_uniform_update;
        break;
    case kOpkDiscrete:
        in->rngFn = RNG_dUniform;
        in->rngUpdateFn = RNG_deterministic_update;
        break;
    default:
        in->rngFn = RNG_deterministic;
        in->rngUpdateFn = RNG_deterministic_update;
        break;
    }
}
