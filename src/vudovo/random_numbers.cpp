// The package's own generator: s <- (s * 31415821 + 1) mod 10^8, one global
// seed the simulator can read and set so that a run can be repeated, and the
// draw routines of the statistical input-variable kinds on top of it.
#include <algorithm>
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

// A standard normal kept inside (lower, upper) and outside the band when one
// is removed, drawn by rejection; the simulator side passes only shapes that
// keep a mass worth drawing from, and the loop is bounded all the same.
double gauss_inside(const OpkGaussShape &shape)
{
    double x1 = 0, x2 = 0;
    for (long round = 0; round < 100000000L; ++round) {
        gausss(&x1, &x2);
        bool inside = x1 > shape.lower && x1 < shape.upper;
        bool banned = shape.band && x1 > shape.band_lower && x1 < shape.band_upper;
        if (inside && !banned)
            return x1;
    }
    return shape.band ? shape.band_upper : (shape.lower + shape.upper) / 2;
}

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
    if (!in->gaussShaped)
        return vary2(in->nominal, sigma, 4.0);
    // A relative shape's centre moves as its spread scales.
    double offset = in->gaussShape.offset * (m.moved && m.mode == 1 ? m.factor : 1);
    return in->nominal + offset + sigma * gauss_inside(in->gaussShape);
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

// The piecewise-linear density: a reference nominal (double) and a mode
// (int: 0 the density's x are offsets from the nominal, 1 factors of it).
int pw_lin_mode(const OptJobInVar *in) { return *reinterpret_cast<const int *>(in->params + 1); }

double RNG_pwLinEpdf(OptJobInVar *in)
{
    if (!in)
        return 0;
    return RNG_pwLinEpdf2(in, urand());
}

} // namespace

// The density's segments hold 7 doubles each: x0, x1, F0, F1, c, b, a, where
// the cumulative probability inside the segment is a x^2 + b x + c.
double RNG_pwLinEpdf2(OptJobInVar *in, double u)
{
    if (!in)
        return 0;
    if (!in->params || in->kind != kOpkPwLin || !in->discreteList || in->discreteLen <= 0)
        return in->nominal;
    const double *seg = in->discreteList;
    int m = in->discreteLen, i = 0;
    while (i < m - 1 && seg[7 * i + 3] < u)
        ++i;
    const double *s = seg + 7 * i;
    double x0 = s[0], x1 = s[1], f0 = s[2], c = s[4], b = s[5], a = s[6];
    double e;
    double d = b * b - 4 * a * (c - u);
    double r = d >= 0 ? std::sqrt(d) : 0;
    if (2 * a == 0) {
        e = b != 0 ? x0 + (u - f0) / b : x0;
    } else {
        double t = (r - b) / (2 * a);
        e = t < x0 || t > x1 ? (-b - r) / (2 * a) : t;
    }
    switch (pw_lin_mode(in)) {
    case 0: return in->nominal + e;
    case 1: return in->nominal * e;
    default: return in->nominal;
    }
}

int RNG_qualifyUserProb(OptJobInVar *in)
{
    if (!in || !in->params || !in->discreteList)
        return 0;
    int n = std::abs(in->discreteLen);
    if (n <= 2)
        return 0;
    struct Point {
        double x, p;
    };
    auto *points = static_cast<Point *>(OPK_alloc(n, sizeof(Point)));
    if (!points) {
        OPK_put_status_string(kOpkMemoryError);
        return 0;
    }
    for (int k = 0; k < n; ++k) {
        points[k] = {in->discreteList[2 * k], in->discreteList[2 * k + 1]};
        if (points[k].p < 0 || !std::isfinite(points[k].x) || !std::isfinite(points[k].p))
            return 0;
    }
    double c = in->params[0];
    int mode = pw_lin_mode(in);
    if (mode == 1) {
        // A negative nominal scales a mirrored density; a nominal of 0 cannot
        // scale anything.
        if (c == 0)
            return 0;
        if (c < 0) {
            c = -c;
            for (int k = 0; k < n; ++k)
                points[k].x = -points[k].x;
        }
        for (int k = 0; k < n; ++k) {
            if (points[k].x < 0)
                return 0;
            points[k].x /= c;
        }
    } else if (mode == 0) {
        for (int k = 0; k < n; ++k)
            points[k].x -= c;
    } else {
        return 0;
    }
    // Sorted after the transformation, so a mirrored density still runs
    // from its lowest x up.
    std::stable_sort(points, points + n, [](const Point &l, const Point &r) { return l.x < r.x; });
    if (std::abs(points[0].p) > 1e-7 || std::abs(points[n - 1].p) > 1e-7)
        return 0;
    auto *segments = static_cast<double *>(OPK_alloc(7L * (n - 1), sizeof(double)));
    if (!segments) {
        OPK_put_status_string(kOpkMemoryError);
        return 0;
    }
    double area = 0;
    for (int k = 0; k + 1 < n; ++k) {
        double width = points[k + 1].x - points[k].x;
        if (width == 0)
            return 0;
        area += std::abs(width) * (points[k].p + points[k + 1].p) / 2;
    }
    if (!(area > 0) || !std::isfinite(area))
        return 0;
    for (int k = 1; k + 1 < n; ++k)
        points[k].p /= area;
    double previous = 0;
    for (int k = 0; k + 1 < n; ++k) {
        double *s = segments + 7 * k;
        double x0 = points[k].x, x1 = points[k + 1].x;
        double slope = (points[k + 1].p - points[k].p) / (x1 - x0);
        double intercept = points[k].p - slope * x0;
        double a = slope / 2, b = intercept;
        double f0 = previous;
        double cc = f0 - (a * x0 * x0 + b * x0);
        double f1 = a * x1 * x1 + b * x1 + cc;
        s[0] = x0, s[1] = x1, s[2] = f0, s[3] = f1, s[4] = cc, s[5] = b, s[6] = a;
        previous = f1;
    }
    in->discreteList = segments;
    in->discreteLen = n - 1;
    in->lowVal = RNG_pwLinEpdf2(in, 0);
    in->highVal = RNG_pwLinEpdf2(in, 1);
    in->range = in->highVal - in->lowVal;
    in->invRange = in->range != 0 ? 1 / in->range : 0;
    OPK_free(points);
    return 1;
}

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
    case kOpkPwLin:
        in->rngFn = RNG_pwLinEpdf;
        in->rngUpdateFn = RNG_deterministic_update;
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
