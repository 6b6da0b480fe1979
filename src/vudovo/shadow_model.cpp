// The shadow model of the yield: around a passing centre in the space of the
// statistical variables it keeps radials, unit directions each with the
// distance at which the circuit stops meeting its yield goals. A trial
// passes the model when it lies nearer the centre than the boundary of the
// radial whose direction is nearest its own, so the Monte Carlo trials cost
// no simulation; simulations go into the model's build (bracket and root
// searches along radials, and a verification run of random samples that adds
// a radial wherever the model misjudges one).
//
// The radials are built in the variables' own units and used scaled by the
// extent of the pass region along each axis. A built model is written to a
// block of its own (native byte order) that a later job of as many
// variables can take instead of building.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;

constexpr int kVerificationSamples = 200;
constexpr int kRadialTarget = 50;
constexpr int kFirstCentringSample = 1000;
constexpr int kConvertTrials = 250;
constexpr double kQuantum = 46340;
// A verification sample counts as passing up to this outcome.
constexpr double kPassOutcome = 0.00015;
constexpr int kBlockVersion = 1;
// Shrinking steps after failed simulations in one bracket search.
constexpr int kMostShrinks = 60;

struct ShadowSample {
    double *point;
    int used;
    double outcome;
    ShadowSample *next;
};

struct ShadowRadial {
    double *direction;
    int32_t *quantised;
    double lengthFactor;
    double boundary;
    double reserved;
    ShadowRadial *next;
};

struct ShadowScale {
    double lastRadius;
    double *axis;
    double *work;
    int32_t *quantisedWork;
};

struct ShadowModel {
    ShadowSample *samples;
    ShadowRadial *radials, *lastRadial;
    ShadowScale scale;
    double *centre;
    int radialCount;
    int unscaled;
    int randomDirections;
    double corner;
    int openRadial;
    int verificationSamples;
    int radialTarget;
    double lastOutcome;
    opk_internal::CentringState *centring;
};

// The block of the last build (ours) and the one handed in for the next.
void *built_block = nullptr;
void *handed_block = nullptr;

bool is_statistical(const OptJobInVar &in)
{
    return in.kind == kOpkGauss || in.kind == kOpkUniform || in.kind == kOpkPwLin;
}

template <class T> T *job_array(long count) { return static_cast<T *>(OPK_alloc(count, sizeof(T))); }

int loadOutcome(OptJob *job)
{
    if (!job->inVars)
        return 0;
    for (int i = 0; i < job->numInVars; ++i) {
        OptJobInVar &in = job->inVars[i];
        if (is_statistical(in))
            in.sampleVal = in.trialVal = in.rngFn ? in.rngFn(&in) : in.nominal;
    }
    return 1;
}

// 0 pass, 1 fail, 2 the simulation or the error function failed.
int simulateOutcome(OptJob *job, ShadowModel *m)
{
    double outcome = 0;
    if (!OPK_sim(job) || !job->jobState->efFn(job, &outcome))
        return 2;
    m->lastOutcome = outcome;
    return outcome > 0 ? 1 : 0;
}

void get_input_vector(OptJob *job, const ShadowModel *m, double t, const double *direction)
{
    for (int i = 0; i < job->numInVars; ++i)
        if (is_statistical(job->inVars[i]))
            job->inVars[i].trialVal = m->centre[i] + t * direction[i];
}

double magToRtCorner(const OptJob *job)
{
    double sum = 0;
    for (int i = 0; i < job->numInVars; ++i)
        if (is_statistical(job->inVars[i]))
            sum += job->inVars[i].range * job->inVars[i].range;
    return std::sqrt(sum);
}

int statistical_count(const OptJob *job)
{
    int count = 0;
    for (int i = 0; i < job->numInVars; ++i)
        count += is_statistical(job->inVars[i]);
    return count;
}

int findPass(OptJob *job, ShadowModel *m)
{
    for (int k = 0; k < 100; ++k) {
        loadOutcome(job);
        if (simulateOutcome(job, m) == 0)
            return 1;
    }
    return 0;
}

// The unit direction from `from` to the trial point (a fresh draw when the
// model takes random directions); gives the distance, 0 when the point is
// `from` itself (a random draw is then repeated, a bounded number of times).
double get_unit_vect(OptJob *job, ShadowModel *m, double *direction, const double *from)
{
    double length = 0;
    for (int attempt = 0; attempt < 1000 && length == 0; ++attempt) {
        if (m->randomDirections)
            loadOutcome(job);
        double sum = 0;
        for (int i = 0; i < job->numInVars; ++i) {
            direction[i] = 0;
            if (!is_statistical(job->inVars[i]))
                continue;
            direction[i] = job->inVars[i].trialVal - from[i];
            sum += direction[i] * direction[i];
        }
        length = std::sqrt(sum);
        if (!m->randomDirections)
            break;
    }
    if (length > 0)
        for (int i = 0; i < job->numInVars; ++i)
            direction[i] /= length;
    return length;
}

// Each component times the quantum, truncated toward zero. The components
// are those of unit vectors, so the products lie within +-kQuantum; a value
// that is not (a NaN or an overflow from a damaged model) is held to that
// range instead of being cast out of the integer's range.
void quantise(const double *from, int32_t *to, int n)
{
    for (int i = 0; i < n; ++i) {
        double q = from[i] * kQuantum;
        to[i] = std::isnan(q) ? 0 : (int32_t)std::fmax(-kQuantum, std::fmin(kQuantum, q));
    }
}

ShadowRadial *newRadial(OptJob *job, ShadowModel *m)
{
    int n = job->numInVars;
    auto *r = job_array<ShadowRadial>(1);
    double *direction = r ? job_array<double>(n + 1L) : nullptr;
    int32_t *quantised = direction ? job_array<int32_t>(n + 1L) : nullptr;
    if (!quantised)
        return nullptr;
    r->direction = direction;
    r->quantised = quantised;
    if (m->lastRadial)
        m->lastRadial->next = r;
    else
        m->radials = r;
    m->lastRadial = r;
    ++m->radialCount;
    return r;
}

// Steps out along the radial from `start` until a point fails (1, `*end`
// that distance); 0 after four passing steps (the radial is then open, its
// boundary the next distance) or when the simulator asks for the job to end.
int bktRoot(OptJob *job, ShadowModel *m, ShadowRadial *radial, double start, double *end)
{
    const OpkSimulatorSide &side = opk_internal::simulator();
    m->openRadial = 0;
    double t = start <= 0 ? m->corner : start + m->corner;
    int steps = 0, shrinks = 0;
    for (;;) {
        get_input_vector(job, m, t, radial->direction);
        int outcome = simulateOutcome(job, m);
        if (outcome == 1) {
            *end = t;
            OPK_put_status_string(kOpkRunning);
            return 1;
        }
        if (outcome == 2) {
            int answer = side.CheckSimErrors ? side.CheckSimErrors() : 3;
            if (answer == 0 || answer == 2) {
                OPK_put_status_string(kOpkAbortJob);
                return 0;
            }
            if (answer == 1) {
                if (++shrinks > kMostShrinks) {
                    OPK_put_status_string(kOpkAbortJob);
                    return 0;
                }
                t *= 0.8;
                continue;
            }
        }
        t *= 2;
        if (++steps == 4) {
            radial->boundary = t;
            m->openRadial = 1;
            return 0;
        }
    }
}

// The outcome at distance t along the direction; false on a failed
// simulation or error function.
bool outcome_at(OptJob *job, ShadowModel *m, const double *direction, double t, double *f)
{
    get_input_vector(job, m, t, direction);
    if (!OPK_sim(job) || !job->jobState->efFn(job, f))
        return false;
    m->lastOutcome = *f;
    return true;
}

// Brent's root search for the zero of the outcome between a and b (inverse
// quadratic interpolation with bisection); false when a simulation failed,
// the ends do not bracket a root, or 100 steps did not converge.
bool brents(OptJob *job, ShadowModel *m, double a, double b, const double *direction, double *root)
{
    double fa = 0, fb = 0;
    if (!outcome_at(job, m, direction, a, &fa) || !outcome_at(job, m, direction, b, &fb))
        return false;
    *root = b;
    if (std::abs(fb) <= 1e-5)
        return true;
    if (std::abs(fa) <= 1e-5) {
        *root = a;
        return true;
    }
    if ((fa > 0) == (fb > 0))
        return false;
    double c = b, fc = fb, d = b - a, e = d;
    for (int iteration = 0; iteration < 100; ++iteration) {
        if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
            c = a;
            fc = fa;
            e = d = b - a;
        }
        if (std::abs(fc) < std::abs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        double tol1 = 6e-8 * std::abs(b) + 5e-6;
        double xm = 0.5 * (c - b);
        *root = b;
        if (std::abs(xm) <= tol1 || fb == 0)
            return true;
        if (std::abs(e) >= tol1 && std::abs(fa) > std::abs(fb)) {
            double s = fb / fa, p, q;
            if (a == c) {
                p = 2 * xm * s;
                q = 1 - s;
            } else {
                q = fa / fc;
                double r = fb / fc;
                p = s * (2 * xm * q * (q - r) - (b - a) * (r - 1));
                q = (q - 1) * (r - 1) * (s - 1);
            }
            if (p > 0)
                q = -q;
            p = std::abs(p);
            double min1 = 3 * xm * q - std::abs(tol1 * q), min2 = std::abs(e * q);
            if (2 * p < (min1 < min2 ? min1 : min2)) {
                e = d;
                d = p / q;
            } else {
                d = xm;
                e = d;
            }
        } else {
            d = xm;
            e = d;
        }
        a = b;
        fa = fb;
        b += std::abs(d) > tol1 ? d : (xm >= 0 ? tol1 : -tol1);
        if (!outcome_at(job, m, direction, b, &fb))
            return false;
        *root = b;
        if (std::abs(fb) <= 1e-5)
            return true;
    }
    return false;
}

bool find_Ra(OptJob *job, ShadowModel *m, ShadowRadial *radial, double a, double b)
{
    double root = b;
    bool ok = brents(job, m, a, b, radial->direction, &root);
    radial->boundary = root;
    return ok;
}

void findAxisScales(OptJob *job, ShadowModel *m)
{
    for (int i = 0; i < job->numInVars; ++i) {
        if (!is_statistical(job->inVars[i]))
            continue;
        double high = 0, low = 0;
        bool any_high = false, any_low = false;
        for (ShadowRadial *r = m->radials; r; r = r->next) {
            double c = r->direction[i] * r->boundary;
            if (r->direction[i] > 0) {
                high = any_high && high > c ? high : c;
                any_high = true;
            } else {
                low = any_low && low < c ? low : c;
                any_low = true;
            }
        }
        if (high == 0)
            high = 1e-7;
        if (low == 0)
            low = -1e-7;
        m->scale.axis[i] = (high - low) / 2;
    }
}

void scaleModel(OptJob *job, ShadowModel *m)
{
    int n = job->numInVars;
    findAxisScales(job, m);
    for (ShadowRadial *r = m->radials; r; r = r->next) {
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            r->direction[i] = is_statistical(job->inVars[i]) ? r->direction[i] / m->scale.axis[i] : 0;
            sum += r->direction[i] * r->direction[i];
        }
        double length = std::sqrt(sum);
        r->lengthFactor = length;
        if (length > 0)
            for (int i = 0; i < n; ++i)
                r->direction[i] /= length;
        quantise(r->direction, r->quantised, n);
        r->boundary *= length;
    }
    m->unscaled = 0;
}

void unscaleModel(OptJob *job, ShadowModel *m)
{
    for (ShadowRadial *r = m->radials; r; r = r->next) {
        if (r->lengthFactor > 0)
            r->boundary /= r->lengthFactor;
        for (int i = 0; i < job->numInVars; ++i)
            r->direction[i] *= r->lengthFactor * m->scale.axis[i];
    }
    m->unscaled = 1;
}

// 1 when the trial values pass the model.
int passModel(OptJob *job, ShadowModel *m)
{
    int n = job->numInVars;
    if (m->unscaled)
        scaleModel(job, m);
    double *u = m->scale.work, sum = 0;
    for (int i = 0; i < n; ++i) {
        u[i] = 0;
        if (!is_statistical(job->inVars[i]))
            continue;
        u[i] = (job->inVars[i].trialVal - m->centre[i]) / m->scale.axis[i];
        sum += u[i] * u[i];
    }
    if (sum == 0)
        return 1;
    double r = std::sqrt(sum);
    for (int i = 0; i < n; ++i)
        u[i] /= r;
    m->scale.lastRadius = r;
    quantise(u, m->scale.quantisedWork, n);
    const ShadowRadial *nearest = nullptr;
    double best = 0;
    for (const ShadowRadial *radial = m->radials; radial; radial = radial->next) {
        double distance = 0;
        bool abandoned = false;
        for (int i = 0; i < n && !abandoned; ++i) {
            double d = radial->direction[i] - u[i];
            distance += d * d;
            abandoned = nearest && distance >= best;
        }
        if (!abandoned && (!nearest || distance < best)) {
            nearest = radial;
            best = distance;
        }
    }
    return nearest && r < nearest->boundary ? 1 : 0;
}

// A radial towards the trial point, a simulated sample that the model
// misjudged or that fills it up; false when a search failed.
bool addSamplePoint(OptJob *job, ShadowModel *m, bool passed)
{
    int saved = m->randomDirections;
    m->randomDirections = 0;
    unscaleModel(job, m);
    ShadowRadial *radial = newRadial(job, m);
    double x = radial ? get_unit_vect(job, m, radial->direction, m->centre) : 0;
    m->randomDirections = saved;
    if (!radial)
        return false;
    if (x == 0) {
        // A sample at the centre has no direction: its radial says nothing
        // and is dropped again (it is the newest of the list).
        ShadowRadial *before = nullptr;
        for (ShadowRadial *r = m->radials; r != radial; r = r->next)
            before = r;
        if (before)
            before->next = nullptr;
        else
            m->radials = nullptr;
        m->lastRadial = before;
        --m->radialCount;
        scaleModel(job, m);
        return true;
    }
    double low = 0, high = x;
    if (passed) {
        double end = 0;
        if (!bktRoot(job, m, radial, x, &end)) {
            if (!m->openRadial)
                return false;
            scaleModel(job, m);
            return true;
        }
        low = x;
        high = end;
    }
    if (!find_Ra(job, m, radial, low, high))
        return false;
    scaleModel(job, m);
    return true;
}

// The verification run: S simulated samples, a radial added wherever the
// model misjudges one (the scan then starts again), and radials from new
// samples until the model has R of them.
bool syncModel(OptJob *job, ShadowModel *m, int samples, int target)
{
    int n = job->numInVars;
    if (m->unscaled)
        scaleModel(job, m);
    ShadowSample *sample = m->samples;
    for (int k = 0; k < samples; ++k) {
        if (!sample->point) {
            sample->point = job_array<double>(n + 1L);
            if (!sample->point)
                return false;
        }
        loadOutcome(job);
        int outcome = simulateOutcome(job, m);
        for (int i = 0; i < n; ++i)
            sample->point[i] = job->inVars[i].trialVal;
        sample->outcome = m->lastOutcome;
        // A sample whose simulation failed has no outcome of its own: it
        // takes no part in the scan.
        sample->used = outcome == 2;
        if (k + 1 < samples && !sample->next) {
            sample->next = job_array<ShadowSample>(1);
            if (!sample->next)
                return false;
        }
        sample = sample->next;
    }
    for (bool restart = true; restart;) {
        restart = false;
        sample = m->samples;
        for (int k = 0; k < samples && sample; ++k, sample = sample->next) {
            if (sample->used)
                continue;
            bool passed = sample->outcome <= kPassOutcome;
            for (int i = 0; i < n; ++i)
                job->inVars[i].trialVal = sample->point[i];
            if ((passModel(job, m) == 1) == passed)
                continue;
            m->lastOutcome = sample->outcome;
            for (int i = 0; i < n; ++i)
                job->inVars[i].trialVal = sample->point[i];
            if (!addSamplePoint(job, m, passed))
                return false;
            sample->used = 1;
            restart = true;
            break;
        }
    }
    // Samples at the centre add nothing; the attempts are bounded.
    for (long attempt = 0; m->radialCount < target && attempt < 10L * target; ++attempt) {
        loadOutcome(job);
        int outcome = simulateOutcome(job, m);
        if (!addSamplePoint(job, m, outcome == 0))
            return false;
    }
    return true;
}

bool solve_radial(OptJob *job, ShadowModel *m, ShadowRadial *radial)
{
    double end = 0;
    if (bktRoot(job, m, radial, 0, &end))
        return find_Ra(job, m, radial, 0, end);
    return m->openRadial != 0;
}

bool buildModel(OptJob *job, ShadowModel *m)
{
    OptJobState *s = job->jobState;
    int n = job->numInVars;
    m->unscaled = 1;
    m->corner = magToRtCorner(job);
    if (s->efHistory[0] > 0 && !findPass(job, m)) {
        opk_internal::set_model_note("the shadow model has no passing centre: the nominal and 100 random draws "
                                     "fail the specifications");
        return false;
    }
    for (int i = 0; i < n; ++i)
        m->centre[i] = is_statistical(job->inVars[i]) ? job->inVars[i].trialVal : 0;
    if (m->radialCount == 0) {
        ShadowRadial *first = newRadial(job, m);
        if (!first)
            return false;
        m->randomDirections = 1;
        if (get_unit_vect(job, m, first->direction, m->centre) == 0 || !solve_radial(job, m, first))
            return false;
    }
    bool one = statistical_count(job) == 1;
    if (one) {
        const ShadowRadial *first = m->radials;
        ShadowRadial *second = newRadial(job, m);
        if (!second)
            return false;
        for (int i = 0; i < n; ++i)
            if (is_statistical(job->inVars[i]))
                second->direction[i] = first->direction[i] < 0 ? 1 : -1;
        if (!solve_radial(job, m, second))
            return false;
    }
    scaleModel(job, m);
    return one || syncModel(job, m, m->verificationSamples, m->radialTarget);
}

// The block: length, N, version and R as 32-bit integers, then the doubles.
long block_length(long n, long radials) { return 48 + 24 * n + radials * (36 + 12 * n); }

struct BlockWriter {
    unsigned char *data = nullptr;
    long size = 0, used = 0;
    bool ok = true;
    void put(const void *from, long bytes)
    {
        if (!ok)
            return;
        if (used + bytes > size) {
            long grown = size ? 2 * size : 256;
            while (grown < used + bytes)
                grown *= 2;
            auto *more = static_cast<unsigned char *>(std::realloc(data, (size_t)grown));
            if (!more) {
                ok = false;
                return;
            }
            data = more;
            size = grown;
        }
        std::memcpy(data + used, from, (size_t)bytes);
        used += bytes;
    }
    void put_int(int32_t v) { put(&v, 4); }
};

void *writeSMD(const OptJob *job, const ShadowModel *m)
{
    int n = job->numInVars;
    long length = block_length(n, m->radialCount);
    if (length > INT32_MAX)
        return nullptr;
    BlockWriter w;
    w.put_int((int32_t)length);
    w.put_int(n);
    w.put_int(kBlockVersion);
    w.put_int(m->radialCount);
    w.put(m->centre, 8L * (n + 1));
    w.put(&m->scale.lastRadius, 8);
    w.put(m->scale.axis, 8L * (n + 1));
    w.put(m->scale.work, 8L * (n + 1));
    for (const ShadowRadial *r = m->radials; r; r = r->next) {
        w.put(r->direction, 8L * (n + 1));
        w.put(r->quantised, 4L * (n + 1));
        w.put(&r->lengthFactor, 8);
        w.put(&r->boundary, 8);
        w.put(&r->reserved, 8);
    }
    if (!w.ok || w.used != length) {
        std::free(w.data);
        return nullptr;
    }
    return w.data;
}

int32_t int_at(const void *block, int k)
{
    int32_t v;
    std::memcpy(&v, static_cast<const unsigned char *>(block) + 4 * k, 4);
    return v;
}

// Whether every double of a block of n variables and that many radials is
// finite: the centre, the last radius, the axis scales, the work vector and
// each radial's direction, length factor, boundary and reserved word. (The
// quantised directions are integers and are made again at each scaling.)
bool numbers_finite(const unsigned char *p, long n, long radials)
{
    auto finite = [&p](long count) {
        for (long i = 0; i < count; ++i, p += 8) {
            double x;
            std::memcpy(&x, p, 8);
            if (!std::isfinite(x))
                return false;
        }
        return true;
    };
    p += 16;
    if (!finite(3 * (n + 1) + 1))
        return false;
    for (long k = 0; k < radials; ++k) {
        if (!finite(n + 1))
            return false;
        p += 4 * (n + 1);
        if (!finite(3))
            return false;
    }
    return true;
}

// Why a block of `size` bytes cannot be read, null when it can; `n` below 0
// takes its own variable count.
const char *block_fault(const void *block, long size, long n)
{
    if (size < 16)
        return "the shadow-model block is shorter than its header: it is not read and the model is built";
    int32_t version = int_at(block, 2);
    if (version != kBlockVersion) {
        if (version == (int32_t)0x01000000)
            return "the shadow-model block was written in the other byte order: it is not read and the model is "
                   "built";
        return "the shadow-model block has an unknown version: it is not read and the model is built";
    }
    long own = int_at(block, 1), radials = int_at(block, 3);
    if (own < 0 || radials < 0 || own > 1 << 20 || radials > 1 << 24 || int_at(block, 0) != size ||
        size != block_length(own, radials))
        return "the shadow-model block's length does not agree with its radial count: it is not read and the "
               "model is built";
    if (n >= 0 && own != n)
        return "the shadow-model block holds another number of variables: it is not read and the model is built";
    if (!numbers_finite(static_cast<const unsigned char *>(block), own, radials))
        return "the shadow-model block holds a number that is not finite: it is not read and the model is built";
    return nullptr;
}

void read_block(OptJob *job, ShadowModel *m, const unsigned char *p)
{
    int n = job->numInVars;
    int radials = int_at(p, 3);
    p += 16;
    auto take = [&p](void *to, long bytes) {
        std::memcpy(to, p, (size_t)bytes);
        p += bytes;
    };
    take(m->centre, 8L * (n + 1));
    take(&m->scale.lastRadius, 8);
    take(m->scale.axis, 8L * (n + 1));
    take(m->scale.work, 8L * (n + 1));
    for (int k = 0; k < radials; ++k) {
        ShadowRadial *r = newRadial(job, m);
        if (!r)
            return;
        take(r->direction, 8L * (n + 1));
        take(r->quantised, 4L * (n + 1));
        take(&r->lengthFactor, 8);
        take(&r->boundary, 8);
        take(&r->reserved, 8);
    }
    m->unscaled = 0;
}

ShadowModel *Init_kvSM(OptJob *job)
{
    OptJobState *s = job->jobState;
    RNG_PutSeed((unsigned)s->seed);
    if (s->algState)
        return static_cast<ShadowModel *>(s->algState);
    int n = job->numInVars;
    auto *m = job_array<ShadowModel>(1);
    if (!m)
        return nullptr;
    m->samples = job_array<ShadowSample>(1);
    m->centre = job_array<double>(n + 1L);
    m->scale.axis = job_array<double>(n + 1L);
    m->scale.work = job_array<double>(n + 1L);
    m->scale.quantisedWork = job_array<int32_t>(n + 1L);
    if (!m->samples || !m->centre || !m->scale.axis || !m->scale.work || !m->scale.quantisedWork)
        return nullptr;
    m->randomDirections = 1;
    m->verificationSamples = kVerificationSamples;
    m->radialTarget = kRadialTarget;
    s->trialCount = 0;
    m->centring = opk_internal::new_centring_state(job, kFirstCentringSample);
    if (!m->centring)
        return nullptr;
    if (handed_block) {
        const char *fault = block_fault(handed_block, int_at(handed_block, 0), n);
        if (fault)
            opk_internal::set_model_note(fault);
        else
            read_block(job, m, static_cast<const unsigned char *>(handed_block));
        std::free(handed_block);
        handed_block = nullptr;
    }
    s->algState = m;
    return m;
}

// Post-production tuning of a failed trial on the model: the tuneable
// variables redrawn over their spread until the model passes the trial.
void MCTryToConvert(OptJob *job, ShadowModel *m)
{
    OptJobState *s = job->jobState;
    for (int attempt = 0; attempt < kConvertTrials; ++attempt) {
        for (int i = 0; i < job->numInVars; ++i) {
            OptJobInVar &in = job->inVars[i];
            if (!in.tuneable || (in.discreteList && in.kind != kOpkPwLin))
                continue;
            in.sampleVal = in.trialVal = in.lowVal + urand() * (in.highVal - in.lowVal);
        }
        if (passModel(job, m)) {
            ++s->numTuned;
            opk_internal::set_history(s, s->iterCount, -1.0);
            return;
        }
    }
}

bool build_once(OptJob *job, ShadowModel *m)
{
    if (m->radialCount > 0)
        return true;
    if (!buildModel(job, m)) {
        if (!OPK_get_model_note())
            opk_internal::set_model_note("the shadow model cannot be built: a simulation or a root search along "
                                         "one of its radials failed");
        // The job fails: no trial can be judged.
        OPK_put_status_string(kOpkProcessingError);
        return false;
    }
    std::free(built_block);
    built_block = writeSMD(job, m);
    return true;
}

// A centring trial on the model.
int model_trial(OptJob *job, void *context)
{
    auto *m = static_cast<ShadowModel *>(context);
    if (passModel(job, m))
        return 1;
    if (job->jobState->hasTuneVars == 1)
        MCTryToConvert(job, m);
    return 0;
}

} // namespace

int kvSM_yield(OptJob *job)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    opk_internal::set_model_note(nullptr);
    ShadowModel *m = Init_kvSM(job);
    if (!m)
        return 0;
    if (s->resumeFlag != 1 && !build_once(job, m))
        return 0;
    while (s->iterCount < s->iterLimit) {
        if (!hook_answer(side.DoB4Iter) || !loadOutcome(job))
            return 0;
        ++s->iterCount;
        s->trialCount = s->iterCount;
        bool passed = passModel(job, m) == 1;
        if (!opk_internal::set_history(s, s->iterCount, passed ? -1.0 : 1.0))
            return 0;
        if (passed) {
            ++s->numPass;
        } else {
            ++s->numFail;
            if (s->hasTuneVars == 1)
                MCTryToConvert(job, m);
        }
        s->yield = s->numPass * 100.0 / s->iterCount;
        for (int i = 0; i < job->numInVars; ++i) {
            OptJobInVar &in = job->inVars[i];
            if (is_statistical(in) && side.PutInVar)
                side.PutInVar(in.simInVar, &in.trialVal);
        }
        if (!hook_answer(side.DoAftIter) || !hook_answer(side.DoAftTrial))
            return 0;
    }
    s->seed = (int)RNG_GetSeed();
    s->resumeFlag = 1;
    return 1;
}

int kvSM_center(OptJob *job)
{
    OptJobState *s = job->jobState;
    opk_internal::set_model_note(nullptr);
    ShadowModel *m = Init_kvSM(job);
    if (!m)
        return 0;
    if (s->iterCount >= s->iterLimit) {
        s->seed = (int)RNG_GetSeed();
        return 1;
    }
    if (!build_once(job, m))
        return 0;
    return opk_internal::centre_design(job, m->centring, model_trial, m);
}

const void *OPK_get_macro_model() { return built_block; }

int OPK_put_macro_model(void *block, long size)
{
    std::free(handed_block);
    handed_block = nullptr;
    if (!block)
        return 1;
    const char *fault = block_fault(block, size, -1);
    if (fault) {
        opk_internal::set_model_note(fault);
        std::free(block);
        return 0;
    }
    handed_block = block;
    return 1;
}

int OPK_shadow_radial_count()
{
    const OptJob *job = OPK_get_OP_state();
    if (!job || !job->jobState || !job->jobState->algState ||
        (job->jobState->algorithm != kOpkShadowYield && job->jobState->algorithm != kOpkShadowCentring))
        return 0;
    return static_cast<const ShadowModel *>(job->jobState->algState)->radialCount;
}

void reinit_shadow_model()
{
    std::free(built_block);
    built_block = nullptr;
    std::free(handed_block);
    handed_block = nullptr;
}
