// The frame the library's microstrip elements share (see ml_element.h).
#include "devices/corva/microstrip/ml_element.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "devices/corva/lib_func.h"
#include "devices/corva/value_memo.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_models.h"

namespace corva {

namespace {

// Turns a substrate record and an instance's parameter values into the electrical values of a
// microstrip line, and writes rational or constant Y records. The path for a line is ml_substrate,
// then mlin_calc for the part that does not depend on frequency, then ml_line_at for each
// frequency, which needs the LineStatics that a successful mlin_calc filled. Blocks from
// ml_saved_block let a static part outlive one evaluation. Checks return 0 on refusal, whereas
// ml_evaluate_unsaved returns kEvalFailed, so the two results must not be mixed up.
constexpr int kNoCheck = 7;

} // namespace

bool ml_substrate(const char *instance, const char *model, const void *data, MlSubstrate *out)
{
    // The cast is needed because model_substrate takes a non-const pointer. When it finds no
    // record, *out is left untouched, so callers must not read it after a false return.
    const distributed::SubstrateData *s = distributed::model_substrate(instance, model, const_cast<void *>(data));
    if (!s)
        return false;
    using namespace distributed;
    // A conductivity of 0 makes the quotient below infinite rather than stopping here;
    // ml_conductivity_ok refuses that value later.
    const double cond = getsubstdata(s, kCond);
    // The resistivity relative to gold, multiplied back by gold's.
    *out = {getsubstdata(s, kEr),   getsubstdata(s, kMur),  getsubstdata(s, kH),
            getsubstdata(s, kHu),   getsubstdata(s, kT),    (1.0 / (cond * kGoldResistivity)) * kGoldResistivity,
            getsubstdata(s, kTanD), getsubstdata(s, kRough)};
    return true;
}

int ml_evaluate_unsaved(const char *name, const char *model, int mode, double w, double *out,
                        const UserParamValue *v, const void *data, MlUnsavedFunc func)
{
    MlSubstrate s;
    if (!ml_substrate(name, model, data, &s))
        return kEvalFailed;
    return func(w, name, v, out, s, mode) ? 1 : kEvalFailed;
}

// *recompute is settled before the allocation, since afterwards a new block could not be told from
// a kept one. If calloc fails, the slot stays null and the next evaluation tries again.
void *ml_saved_block(const char *instance, void **saved, size_t bytes, int mode, bool *recompute)
{
    *recompute = !*saved || (mode & kModeChanged);
    if (!*saved) {
        *saved = std::calloc(1, bytes);
        if (!*saved)
            PrintError(2, "%s: Unable to allocate memory for SavedData.", instance ? instance : "");
    }
    return *saved;
}

bool ml_conductivity_ok(const char *instance, const MlSubstrate &s)
{
    // Both bounds matter: Cond = 0 gives an infinite rho, which fails the upper one, and a
    // negative Cond gives a negative rho, which fails the lower. A NaN fails both comparisons and
    // is refused too.
    if (s.rho > 0.0 && s.rho < 1e300)
        return true;
    PrintError(2, "In component `%s': the substrate's conductivity Cond must be positive.", instance);
    return false;
}

namespace {

// The single line's ranges: W recommended within 0.01 to 100 H, a positive
// height, Er recommended within 1 to 128 and legal from 1, a cover at or
// above the strip.
constexpr RangeRow kMlinRanges[] = {
    {"W", kMlW, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst H", kSubstH, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {1.0}, {128.0}, 0, {1.0}, 0, {0.0}, 0},
    {"Subst Hu", kSubstHu, kNoCheck, {}, {}, 0, {1.0, kSubstH}, 0, {0.0}, 0},
};
// A side wall, where given, at least half the wider of strip and height
// (kMlinHalfSpan) away.
constexpr int kMlinHalfSpan = kMlDerived;
// The order of the rows is fixed, because mlin_calc picks row 0 for Wall1 and row 1 for Wall2 by
// index.
constexpr RangeRow kMlinWallRanges[] = {
    {"Wall1", kMlWall1, kNoCheck, {}, {}, 0, {1.0, kMlinHalfSpan}, 0, {0.0}, 0},
    {"Wall2", kMlWall2, kNoCheck, {}, {}, 0, {1.0, kMlinHalfSpan}, 0, {0.0}, 0},
};

} // namespace

double ml_range_value(int key, const MlSubstrate &s, const UserParamValue *v)
{
    switch (key) {
    case kSubstH:
        return s.h;
    case kSubstEr:
        return s.er;
    case kSubstHu:
        return s.hu;
    // Keys from 0 up index the instance's parameters. Derived keys (kMlDerived and below) must be
    // caught by the caller's derived function before they get here, or they would be used as a
    // negative index.
    default:
        return real_at(v, key);
    }
}

int ml_check_ranges(const char *instance, const RangeRow *rows, size_t count, const MlSubstrate &s,
                    const UserParamValue *v)
{
    return check_ranges(instance, rows, count, [&s, v](int key) { return ml_range_value(key, s, v); });
}

int mlin_calc(const char *instance, const UserParamValue *values, const MlSubstrate &s, LineStatics *statics)
{
    const double width = real_at(values, kMlW), wall1 = real_at(values, kMlWall1), wall2 = real_at(values, kMlWall2);
    // With W = 40 and H = 100 the half span is 50, so a wall at 45 is refused although it is
    // farther off than the strip is wide.
    const double half = std::max(width, s.h) / 2.0;
    // The walls are checked against the wider of strip and height, and only
    // when given.
    const auto half_span = [half](int) { return half; };
    // A wall distance of 0 means no wall and skips its row. Evaluation stops at the first table
    // that refuses.
    if (!ml_check_ranges(instance, kMlinRanges, s, values) ||
        (wall1 != 0.0 && !ml_check_ranges(instance, &kMlinWallRanges[0], 1, s, values, half_span)) ||
        (wall2 != 0.0 && !ml_check_ranges(instance, &kMlinWallRanges[1], 1, s, values, half_span)))
        return 0;
    if (!ml_conductivity_ok(instance, s))
        return 0;
    // The height must have passed its range check by now, since both ratios divide by it.
    if (!mlzedc(1, width / s.h, s.t / s.h, s.er, s.h, wall1, wall2, s.hu, statics)) {
        PrintError(2, "In component `%s': Arithmetic error occured.", instance);
        return 0;
    }
    return 1;
}

// The vectors are taken by value because the coefficient table needs non-const pointers. The lists
// go in row order with the denominator last, and each may have its own length: s + 2 is {1, 2}
// with count 2.
int ml_reciprocal_laplace(const char *instance, std::vector<double> y11, std::vector<double> y12,
                          std::vector<double> y22, std::vector<double> denominator, int approximate, double *out)
{
    std::vector<double> y21 = y12;
    double *coefficients[5] = {y11.data(), y12.data(), y21.data(), y22.data(), denominator.data()};
    const int counts[5] = {static_cast<int>(y11.size()), static_cast<int>(y12.size()), static_cast<int>(y21.size()),
                           static_cast<int>(y22.size()), static_cast<int>(denominator.size())};
    // The caller's output buffer is used as an ArbConv record here, not as a matrix of Y values.
    ArbConv *arb = reinterpret_cast<ArbConv *>(out);
    if (!CoeffsToArbConv(2, 5, coefficients, counts, arb))
        return refuse_time_domain(instance, "rational");
    arb->kind = kArbLaplace;
    arb->approximate = approximate;
    return 1;
}

namespace {

// The line at w from its inputs; *reported when the loss printed a message
// (such a result is not kept, so that the message comes at every point as
// before).
MlLineAt line_at(double width, const MlSubstrate &s, const LineStatics &statics, double w, bool *reported)
{
    const double f = w / kTwoPi, u = width / s.h;
    MlLineAt line;
    const MlDispersion &d = ml_dispersion_of(u, s.er);
    // The permittivity comes first because the phase constant, the impedance and both losses use
    // it, already scaled by the cover and wall factor ke. The impedance must likewise precede the
    // conductor loss.
    line.eeff = mlepsf(d, statics.eps0, s.h, f) * statics.ke;
    line.beta = w * std::sqrt(line.eeff) / kLightSpeed;
    line.z = statics.z0 * func_zf(d, statics.eps0, line.eeff, s.h, f) * statics.kz;
    line.ac =
        mlin_loss(mlalphc(line.z, statics.acn, w, s.h, s.rho, s.rough), line.z, width, s.t, s.rho, w, reported);
    line.ad = ml_dielectric_loss(line.beta, line.eeff, s.er, s.tand);
    z0_gamma(line.z, line.eeff, line.ac, line.ad, w, &line.wave_re, &line.wave_im, &line.alpha, &line.phase);
    return line;
}

} // namespace

MlLineAt ml_line_at(double width, const MlSubstrate &s, const LineStatics &statics, double w)
{
    using Memo = ValueMemo<13, MlLineAt>;
    thread_local Memo memo;
    // The key holds each value line_at reads; mur and hu are left out because it does not read
    // them. A new input to line_at must be added here and to the count of 13, or stale results
    // would be returned.
    const Memo::Key key{w,       width,      s.er,         s.h,         s.t,        s.rho,     s.tand,
                        s.rough, statics.z0, statics.eps0, statics.acn, statics.kz, statics.ke};
    if (const MlLineAt *kept = memo.find(key))
        return *kept;
    bool reported = false;
    const MlLineAt line = line_at(width, s, statics, w, &reported);
    if (!reported)
        memo.keep(key, line);
    return line;
}

int ideal_star(const char *name, int n, double *out, int mode, int mark)
{
    // For n = 3, g is 3333.3, the diagonal 6666.7 and the other entries -3333.3. Each row sums to
    // zero, so equal voltages at all ports drive no current. n must be at least 1.
    const double g = 1e4 / n;
    if (mode & kModeLaplace) {
        std::vector<std::vector<double>> entries;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                entries.push_back({i == j ? g * (n - 1) : -g});
        // The shared denominator is the constant 1 and must be the last list; for n = 3 it is the
        // tenth, after nine numerators.
        entries.push_back({1.0});
        std::vector<double *> coefficients;
        std::vector<int> counts;
        for (auto &e : entries) {
            coefficients.push_back(e.data());
            counts.push_back(1);
        }
        ArbConv *arb = reinterpret_cast<ArbConv *>(out);
        if (!CoeffsToArbConv(n, n * n + 1, coefficients.data(), counts.data(), arb))
            return refuse_time_domain(name, "rational");
        arb->kind = kArbLaplace;
        arb->approximate = mark;
        return 1;
    }
    // Outside the Laplace mode the same constants are written directly as the Y matrix, whatever
    // the frequency.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            put(out, n, i, j, i == j ? g * (n - 1) : -g);
    return 1;
}

} // namespace corva
