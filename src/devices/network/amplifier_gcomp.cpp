// The system amplifier's gain compression: the odd polynomials made from
// datasheet figures, their evaluation and clip points, and the compression
// blocks (GCOMP1..GCOMP7) read from a data file and fitted.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "devices/network/behavioural_block.h"
#include "devices/network/datafit.h"
#include "devices/device_support.h"
#include "dio/dio.h"
#include "linpackd/linpackd.h"

namespace {

constexpr double kDbPerNeper = 8.685889638065037; // 20/ln 10
constexpr double kPi = 3.141592653589793;

// x to the integer power i, bit for bit as std::pow(x, i) gives it, without
// the call where its result is known: x^0 is 1 for every x (NaN included),
// and x^1, whose exact value x is representable, comes back as x (the
// libm's pow is accurate to well under half a unit in the last place there;
// checked on every power of two, its neighbours, the subnormals and 2.5e8
// random doubles).
double integer_power(double x, int i)
{
    if (i == 0)
        return 1.0;
    if (i == 1)
        return x;
    return std::pow(x, i);
}

double evaluate_odd(const double *c, int order, double x, double *derivative)
{
    double y = 0.0, dy = 0.0;
    for (int i = order; i >= 1; --i) {
        if (c[i] == 0.0)
            continue;
        y += c[i] * integer_power(x, i);
        if (derivative)
            dy += i * c[i] * integer_power(x, i - 1);
    }
    if (derivative)
        *derivative = dy;
    return y;
}

} // namespace

// P and Q with their derivatives at input amplitude x (flags bit 1 values,
// bit 2 derivatives); beyond the clip points both hold with slope 0.
void EvaluateSysAmplifier(double x, double *y, double *dy, double *q, double *dq, const PolyCoefData *p, int flags)
{
    double value, slope = 0.0;
    if (x > p->x_hi) {
        value = p->y_hi;
        slope = 0.0;
    } else if (x < p->x_lo) {
        value = p->y_lo;
        slope = 0.0;
    } else
        value = evaluate_odd(p->c, p->order, x, flags & 2 ? &slope : nullptr);
    if (flags & 1)
        *y = value;
    if (flags & 2)
        *dy = slope;
    double qv = 0.0, qs = 0.0;
    if (p->quadrature_order >= 1) {
        if (x > p->x_hi)
            qv = p->q_hi;
        else if (x < p->x_lo)
            qv = p->q_lo;
        else
            qv = evaluate_odd(p->q, p->quadrature_order, x, flags & 2 ? &qs : nullptr);
    }
    if (flags & 1)
        *q = qv;
    if (flags & 2)
        *dq = qs;
}

void EvaluateDerivPoly(double x, const PolyCoefData *p, double *d1, double *d2)
{
    *d1 = *d2 = 0.0;
    for (int i = 1; i <= p->order; ++i) {
        if (p->c[i] == 0.0)
            continue;
        *d1 += i * p->c[i] * integer_power(x, i - 1);
        if (i >= 2)
            *d2 += i * (i - 1) * p->c[i] * integer_power(x, i - 2);
    }
}

// 5 when the in-phase polynomial turns between the clip points: a root of
// P' found by a damped Newton search away from the clip point it started near.
int AmpPolyStrangeBehavior(const PolyCoefData *p)
{
    const double a = p->x_hi, b = p->x_lo;
    const bool both = std::fabs(a + b) > 9.4e-8 * a;
    for (double e : {a, b}) {
        if (e == b && !both)
            break;
        double g = e / 5, d1, d2;
        EvaluateDerivPoly(g, p, &d1, &d2);
        if (std::fabs(d1) > 8.9e-14) {
            for (int step = 0; step < 20; ++step) {
                if (d2 == 0.0)
                    return 5;
                double r = g, v = d1 / d2, d1_r = d1;
                g = r - v;
                while (g < b || g > a) {
                    v /= 2;
                    g = r - v;
                }
                EvaluateDerivPoly(g, p, &d1, &d2);
                for (int k = 0; k < 20 && std::fabs(d1) > std::fabs(d1_r); ++k) {
                    v /= 2;
                    g += v;
                    EvaluateDerivPoly(g, p, &d1, &d2);
                }
                if (std::fabs(d1) <= 8.9e-14)
                    break;
            }
        }
        if (std::fabs((g - e) / e) > 0.01 && g >= b && g <= a)
            return 5;
    }
    return 0;
}

namespace {

// Solves the fit rows (odd coefficients c_1, c_3, ...) by the dense LU.
bool solve_odd(std::vector<std::vector<double>> rows, PolyCoefData *p)
{
    int n = (int)rows.size(), info = 0, job = 0;
    std::vector<double> a((size_t)n * n), b((size_t)n);
    std::vector<int> pivots((size_t)n);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < n; ++k)
            a[(size_t)k * n + i] = rows[(size_t)i][(size_t)k];
        b[(size_t)i] = rows[(size_t)i][(size_t)n];
    }
    dgefa_(a.data(), &n, &n, pivots.data(), &info);
    if (info != 0)
        return false;
    dgesl_(a.data(), &n, &n, pivots.data(), b.data(), &job);
    for (int k = 0; k < n; ++k)
        p->c[2 * k + 1] = b[(size_t)k];
    p->order = 2 * n - 1;
    return true;
}

// Fit rows over n odd coefficients: a fixed coefficient, P'(x) = 0, P(x) = y,
// and the fundamental gain at amplitude x.
std::vector<double> fixed_row(int n, int k, double value)
{
    std::vector<double> row((size_t)n + 1, 0.0);
    row[(size_t)k] = 1.0;
    row[(size_t)n] = value;
    return row;
}
std::vector<double> slope_row(int n, double x)
{
    std::vector<double> row((size_t)n + 1, 0.0);
    for (int j = 0; j < n; ++j)
        row[(size_t)j] = (2 * j + 1) * std::pow(x, 2 * j);
    return row;
}
std::vector<double> value_row(int n, double x, double y)
{
    std::vector<double> row((size_t)n + 1, 0.0);
    for (int j = 0; j < n; ++j)
        row[(size_t)j] = std::pow(x, 2 * j + 1);
    row[(size_t)n] = y;
    return row;
}
std::vector<double> fundamental_row(int n, double x, double gain)
{
    static const double kFundamental[5] = {1.0, 0.75, 0.625, 35.0 / 64, 63.0 / 128};
    std::vector<double> row((size_t)n + 1, 0.0);
    for (int j = 0; j < n; ++j)
        row[(size_t)j] = kFundamental[j] * std::pow(x, 2 * j);
    row[(size_t)n] = gain;
    return row;
}

void clip_symmetric(PolyCoefData *p)
{
    p->x_lo = -p->x_hi;
    double unused;
    p->y_hi = evaluate_odd(p->c, p->order, p->x_hi, &unused);
    p->y_lo = -p->y_hi;
    if (p->quadrature_order > 0) {
        p->q_hi = evaluate_odd(p->q, p->quadrature_order, p->x_hi, &unused);
        p->q_lo = -p->q_hi;
    }
}

} // namespace

namespace {

// The compression polynomial of an amplifier or (with `mixer`) a mixer. The
// mixer's linear term is K even without compression, it has no AM-to-PM
// items, and its texts name it.
bool compute_compression(bool mixer, const char *path, unsigned spec, double K, const double figures[8],
                         bool refer_to_input, PolyCoefData *p)
{
    const double gain_comp_power = figures[0], gain_comp = figures[1], soi = figures[2], toi = figures[3],
                 psat = figures[4], gain_comp_sat = figures[5], am2pm = figures[6], pam2pm = figures[7];
    make_linear(p);
    if (mixer)
        p->c[1] = K;
    if (spec == 0)
        return true;
    const char *where = mixer ? "Mixer Initialization" : "Amplifier Initialization";
    const char *model = mixer ? "System Mixer Model" : "System Amplifier Model";
    if ((spec & kSOI) && !(spec & kTOI)) {
        PrintErrorMessages(4, where, "    The parameter `TOI' must be specified with `SOI' in instance `%s'.\n", path);
        return false;
    }
    if (mixer && (spec & kAM2PM))
        spec = ~0u; // not one of the mixer's combinations
    if (!mixer && (spec & kSOI) && (spec & (kP1dB | kPsat))) {
        PrintErrorMessages(4, where, "    The parameter `SOI' usuage is only allowed with `TOI' in instance `%s'.\n",
                           path);
        return false;
    }
    const unsigned kSupported[] = {kTOI,           kP1dB,          kP1dB | kTOI,         kSOI | kTOI,
                                   kAM2PM,         kAM2PM | kTOI,  kAM2PM | kP1dB,       kPsat,
                                   kPsat | kTOI,   kPsat | kP1dB,  kPsat | kP1dB | kTOI};
    const bool supported = std::find(std::begin(kSupported), std::end(kSupported), spec) != std::end(kSupported);
    // A compression that does not compress (GainComp below 0) has no
    // saturation point: it is refused rather than clipped at NaN.
    if (!supported || ((spec & kP1dB) && gain_comp < 0)) {
        PrintErrorMessages(4, where, "    The combination of parameters in instance `%s' is not supported.\n", path);
        return false;
    }
    const double G_dB = kDbPerNeper * std::log(K);
    const double shift = refer_to_input ? G_dB : 0.0;
    const double P_toi = dbm_to_watts(toi + shift), P_soi = dbm_to_watts(soi + shift), P_pm = dbm_to_watts(pam2pm + shift);
    const double P_1 = dbm_to_watts(refer_to_input ? gain_comp_power + G_dB - gain_comp : gain_comp_power);
    const double P_sat = dbm_to_watts(psat);
    const double G_c = K * db_below(gain_comp), x_c = std::sqrt(2 * P_1) / G_c;
    const double y_sat = kPi / 4 * std::sqrt(2 * P_sat), x_s = y_sat / (K * db_below(gain_comp_sat));
    const double a_toi = -4.0 / 3 * K * K * K / (2 * P_toi);
    const double k_pm = am2pm * kDbPerNeper * kPi / (720 * P_pm);
    bool ok = true;
    auto too_large = [&](double *D) {
        if (*D <= 0) {
            PrintErrorMessages(kLevelWarning, "Initialization", "    The `%s' parameter `%s' is too large at power `%s' in `%s'.\n",
                               "Amplifier", "AM2PM", "PAM2PM", path);
            *D = 0;
        }
    };
    switch (spec) {
    case kTOI:
        p->order = 3;
        p->c[1] = K;
        p->c[3] = a_toi;
        break;
    case kP1dB:
        ok = solve_odd({fixed_row(2, 0, K), fundamental_row(2, x_c, G_c)}, p);
        break;
    case kP1dB | kTOI:
        ok = solve_odd({fixed_row(3, 0, K), fixed_row(3, 1, a_toi), fundamental_row(3, x_c, G_c)}, p);
        break;
    case kSOI | kTOI: {
        p->order = 3;
        p->c[1] = K;
        p->c[2] = K * K / std::sqrt(2 * P_soi);
        p->c[3] = a_toi;
        const double r = std::sqrt(p->c[2] * p->c[2] - 3 * p->c[1] * p->c[3]);
        const double r1 = (r - p->c[2]) / (3 * p->c[3]), r2 = (-r - p->c[2]) / (3 * p->c[3]);
        p->x_hi = std::max(r1, r2);
        p->x_lo = std::min(r1, r2);
        double unused;
        p->y_hi = evaluate_odd(p->c, 3, p->x_hi, &unused);
        p->y_lo = evaluate_odd(p->c, 3, p->x_lo, &unused);
        return true;
    }
    case kAM2PM:
        p->c[1] = K;
        p->quadrature_order = 3;
        p->q[3] = 4.0 / 3 * k_pm * K * K * K;
        return true;
    case kAM2PM | kTOI: {
        double D = std::pow(K, 4) / std::pow(2 * P_toi, 2) - std::pow(K * K * k_pm / 2, 2);
        too_large(&D);
        p->order = 3;
        p->c[1] = K;
        p->c[3] = -4.0 / 3 * K * std::sqrt(D);
        p->quadrature_order = 3;
        p->q[3] = 2.0 / 3 * k_pm * K * K * K;
        break;
    }
    case kAM2PM | kP1dB: {
        const double c = db_below(gain_comp), xc = std::sqrt(2 * P_1) / (K * c), d = (K * xc) * (K * xc) * k_pm / 2;
        double D = c * c - d * d;
        too_large(&D);
        p->order = 3;
        p->c[1] = K;
        p->c[3] = (std::sqrt(D) - 1) * 4 * K / (3 * xc * xc);
        p->quadrature_order = 3;
        p->q[3] = 2.0 / 3 * k_pm * K * K * K;
        break;
    }
    case kPsat:
        ok = solve_odd({fixed_row(3, 0, K), slope_row(3, x_s), value_row(3, x_s, y_sat)}, p);
        break;
    case kPsat | kTOI:
        ok = solve_odd({fixed_row(4, 0, K), fixed_row(4, 1, a_toi), slope_row(4, x_s), value_row(4, x_s, y_sat)}, p);
        break;
    case kPsat | kP1dB:
        ok = solve_odd(
            {fixed_row(4, 0, K), slope_row(4, x_s), fundamental_row(4, x_c, G_c), value_row(4, x_s, y_sat)}, p);
        break;
    default: // Psat + P1dB + TOI
        ok = solve_odd({fixed_row(5, 0, K), fixed_row(5, 1, a_toi), slope_row(5, x_s), fundamental_row(5, x_c, G_c),
                        value_row(5, x_s, y_sat)},
                       p);
    }
    if (!ok) {
        PrintErrorMessages(4, where, "    The combination of parameters in instance `%s' is not supported.\n", path);
        make_linear(p);
        return false;
    }
    if (spec & kPsat) {
        p->x_hi = x_s;
        p->x_lo = -x_s;
        p->y_hi = y_sat;
        p->y_lo = -y_sat;
    } else if (spec == (kP1dB | kTOI)) {
        const double D = 9 * p->c[3] * p->c[3] - 20 * p->c[1] * p->c[5];
        if (D > 0)
            p->x_hi = std::sqrt((-3 * p->c[3] - std::sqrt(D)) / (10 * p->c[5]));
        else {
            if (!mixer)
                PrintErrorMessages(kLevelWarning, model,
                                   "    TOI should be at least 10.6 dB higher than 1dB compression power for  `%s' \n",
                                   path);
            p->x_hi = 1e10;
        }
        clip_symmetric(p);
    } else {
        // The cubic saturates where P' = 0; a cubic term that does not
        // compress has no such point and is refused.
        if (!(p->c[3] < 0)) {
            PrintErrorMessages(4, where, "    The combination of parameters in instance `%s' is not supported.\n",
                               path);
            make_linear(p);
            return false;
        }
        p->x_hi = std::sqrt(-p->c[1] / (3 * p->c[3]));
        clip_symmetric(p);
    }
    if (p->x_hi > 1e9)
        PrintErrorMessages(kLevelWarning, model, "    The %s `%s' does not saturate,  check the parameter ranges.\n",
                           mixer ? "mixer" : "amplifier", path);
    else if (AmpPolyStrangeBehavior(p) == 5)
        PrintErrorMessages(kLevelWarning, model, "    The parameters in `%s' result in non-monotonic DC behavior.\n",
                           path);
    return true;
}

} // namespace

bool ComputeAmplifierPolynomial(const char *path, unsigned spec, double K, const double figures[8],
                                bool refer_to_input, PolyCoefData *p)
{
    return compute_compression(false, path, spec, K, figures, refer_to_input, p);
}

bool ComputeMixerPolynomial(const char *path, unsigned spec, double K, const double figures[6], bool refer_to_input,
                            PolyCoefData *p)
{
    const double all[8] = {figures[0], figures[1], figures[2], figures[3], figures[4], figures[5], 0.0, 0.0};
    return compute_compression(true, path, spec, K, all, refer_to_input, p);
}

namespace {

// The block number 1..7 of a GCOMP variable from the head of its name, else 0.
int gcomp_block_number(const ZVvar *variable)
{
    if (!variable->name)
        return 0;
    char head[7] = {};
    std::strncpy(head, variable->name, 6);
    const int type = tabfblk_name_to_type(head);
    return type >= 6 && type <= 12 ? type - 5 : 0;
}

// A variable of frequency sections: two independents, its top node one level
// above the leaves.
bool has_sections(const ZVvar *variable)
{
    return variable->top_node && variable->control && variable->control->independents &&
           variable->control->dependents && variable->control->independents->count == 2 &&
           variable->top_node->level == 1;
}

// The section at `frequency` when the top node holds frequencies (matched to
// 9.4e-8 of the stored value), else the first.
ZVdataNode *section_at(ZVvar *variable, double frequency)
{
    ZVdataNode *top = variable->top_node;
    const int count = ZVdataNode_point_count(top);
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
        double f;
        if (get_value(ZV_REAL, ZVdataNode_get_indepdata_offset(top, i), nullptr, &f, nullptr) != 0)
            break;
        if (std::fabs(frequency - f) <= 9.4e-8 * std::fabs(f)) {
            chosen = i;
            break;
        }
    }
    return ZVdataNode_get_subnode(top, chosen, 0);
}

// The first point's values of a GCOMP1..GCOMP6 section; false when one cannot
// be read or the count is not the block's.
bool read_block_values(ZVvar *variable, double frequency, int block, std::vector<double> *values)
{
    static const int kCounts[6] = {1, 1, 2, 3, 3, 4};
    const int count = variable->control->dependents->count;
    if (count != kCounts[block - 1])
        return false;
    ZVdataNode *section = section_at(variable, frequency);
    ZVdataElement *cells = section ? ZVdataNode_get_depdata_offset(section, 0) : nullptr;
    if (!cells)
        return false;
    values->assign((size_t)count, 0.0);
    for (int i = 0; i < count; ++i)
        if (get_value(ZV_REAL, &cells[i], nullptr, &(*values)[(size_t)i], nullptr) != 0)
            return false;
    return true;
}

// Figures: GainCompPower, GainComp, SOI, TOI, Psat, GainCompSat, AM2PM, PAM2PM.
unsigned apply_block(int block, const std::vector<double> &v, double figures[8])
{
    enum { kPower, kComp, kSoi, kToi, kSat, kCompSat };
    switch (block) {
    case 1: figures[kToi] = v[0]; return kTOI;
    case 2: figures[kPower] = v[0]; figures[kComp] = 1; return kP1dB;
    case 3:
        figures[kPower] = v[0];
        figures[kComp] = 1;
        // A third-order intercept closer than 10.6 dB to the compression
        // point cannot be met by a compressing quintic.
        figures[kToi] = std::max(v[1], v[0] + 10.6);
        return kP1dB | kTOI;
    case 4:
        figures[kToi] = v[0];
        figures[kSat] = v[1];
        figures[kCompSat] = v[2];
        return kTOI | kPsat;
    case 5:
        figures[kPower] = v[0];
        figures[kSat] = v[1];
        figures[kCompSat] = v[2];
        figures[kComp] = 1;
        return kP1dB | kPsat;
    default:
        figures[kToi] = v[0];
        figures[kPower] = v[1];
        figures[kSat] = v[2];
        figures[kCompSat] = v[3];
        figures[kComp] = 1;
        return kTOI | kP1dB | kPsat;
    }
}

} // namespace

GainCompBlocks ReadGainCompBlocks(ZVvar *chain, double frequency, unsigned *spec, double figures[8])
{
    *spec = 0;
    bool accepted = false, any = false;
    for (ZVvar *v = chain; v; v = v->next) {
        const int block = gcomp_block_number(v);
        if (block == 0)
            continue;
        any = true;
        if (accepted)
            return GainCompBlocks::kRedundant;
        if (block == 7) {
            *spec = kGcomp7;
            accepted = true;
            continue;
        }
        if (!has_sections(v)) {
            *spec = 0;
            return GainCompBlocks::kMalformed;
        }
        std::vector<double> values;
        if (read_block_values(v, frequency, block, &values)) {
            *spec = apply_block(block, values, figures);
            accepted = true;
        }
    }
    return accepted ? GainCompBlocks::kAccepted : any ? GainCompBlocks::kNone : GainCompBlocks::kNoBlock;
}

bool ReadGcomp7Table(const char *path, const char *kind, ZVvar *chain, double frequency,
                     std::vector<Gcomp7Point> *points)
{
    const char *where = std::strcmp(kind, "mixer") == 0 ? "System Mixer Model" : "System Amplifier Model";
    points->clear();
    ZVvar *v = get_zvvar(chain, "GCOMP7");
    if (!v || !has_sections(v) || v->control->dependents->count != 1) {
        PrintErrorMessages(kLevelWarning, where, " The %s `%s' S2D has too many variables for GCOMP7, check data file variables.\n",
                           kind, path);
        return false;
    }
    ZVdataNode *section = section_at(v, frequency);
    const char *format = ZVattribute_get_variable(&v->top_node->attributes, "data_format");
    bool readable = section && format;
    const int count = ZVdataNode_point_count(section);
    for (int i = 0; readable && i < count; ++i) {
        double pin, pair[2];
        if (get_value(ZV_REAL, ZVdataNode_get_indepdata_offset(section, i), nullptr, &pin, nullptr) != 0 ||
            get_value(ZV_COMPLEX, ZVdataNode_get_depdata_offset(section, i), nullptr, pair, nullptr) != 0) {
            readable = false;
            break;
        }
        Gcomp7Point p{pin, pair[0], pair[1]};
        switch (name_to_zfmt(format)) {
        case 1: // magnitude and angle
            if (pair[0] > 0)
                p.gain_db = 20 * std::log10(pair[0]);
            break;
        case 3: { // real and imaginary parts
            const double power = pair[0] * pair[0] + pair[1] * pair[1];
            p.gain_db = power > 0 ? 10 * std::log10(power) : 0.0;
            p.phase_deg = pair[0] == 0 && pair[1] == 0 ? 0.0 : std::atan2(pair[1], pair[0]) * 180 / kPi;
            break;
        }
        default: break; // dB and degrees
        }
        points->push_back(p);
    }
    if (!readable || points->empty()) {
        PrintErrorMessages(kLevelWarning, where, " The %s `%s' S2D has read error for GCOMP7, check S2D data file.\n", kind, path);
        points->clear();
        return false;
    }
    return true;
}

bool FitGcomp7DataToPoly(const std::vector<Gcomp7Point> &points, double K, bool clip, PolyCoefData *p)
{
    make_linear(p);
    const int n = (int)points.size();
    if (n < 1)
        return false;
    const int d = std::min(n - 1, 4);
    std::vector<double> power((size_t)n), re((size_t)n), im((size_t)n);
    for (int i = 0; i < n; ++i) {
        const Gcomp7Point &t = points[(size_t)i];
        power[(size_t)i] = dbm_to_watts(t.pin);
        const double g = db_gain(t.gain_db), theta = t.phase_deg * 0.017453292519943295;
        re[(size_t)i] = K * g * std::cos(theta);
        im[(size_t)i] = K * g * std::sin(theta);
    }
    double in_phase[5] = {}, quadrature[5] = {}, den_re[1], den_im[1];
    if (datafit(n, power.data(), re.data(), 1e-5, 20, d, in_phase, 0, den_re) != 0 ||
        datafit(n, power.data(), im.data(), 1e-5, 20, d, quadrature, 0, den_im) != 0)
        return false;
    // Gains of the fundamental against power p = x^2/2: the x^(2k+1) term of
    // an odd polynomial gives F_k (2p)^k per unit coefficient, F_k the
    // fundamental share of cos^(2k+1).
    static const double kWeight[5] = {1, 0.6666666666666666, 0.4, 0.22857142857142856, 0.12698412698412698};
    p->order = p->quadrature_order = 2 * (d + 1);
    for (int k = 0; k <= d; ++k) {
        p->c[2 * k + 1] = kWeight[k] * in_phase[k];
        p->q[2 * k + 1] = kWeight[k] * quadrature[k];
    }
    p->x_hi = std::sqrt(2 * power[(size_t)n - 1]);
    p->x_lo = -p->x_hi;
    if (clip)
        clip_symmetric(p);
    else {
        p->y_hi = p->q_hi = DBL_MAX;
        p->y_lo = p->q_lo = -DBL_MAX;
        p->x_hi = DBL_MAX;
        p->x_lo = -DBL_MAX;
    }
    return true;
}

// The table's gain and phase interpolated linearly in the input power P (dBm
// of x^2) between the points around it.
void EvaluateMixerGCData(double x, double *y, double *dy, double *q, double *dq, const std::vector<Gcomp7Point> &table,
                         double K, int flags)
{
    constexpr double kDegree = 0.017453292519943295, kDbPerNeper = 8.685889638065037;
    const double P = std::fabs(x) <= 1e-20 ? -200.0 : 10 * std::log10(1000 * x * x);
    size_t i = 0;
    while (i < table.size() && !(P - table[i].pin < -9.4e-8 * std::fabs(table[i].pin)))
        ++i;
    const double KdB = 20 * std::log10(K);
    double value = K * x, slope = K, quad = 0, quad_slope = 0;
    if (table.empty() || i == 0) {
        // Below the table: the small-signal gain.
    } else if (i == table.size()) {
        // Above it the output power holds at the last point's.
        const Gcomp7Point &last = table.back();
        const double G = KdB + last.gain_db + last.pin - P, u = std::pow(10.0, G / 20), phi = last.phase_deg * kDegree;
        value = x * u * std::cos(phi);
        quad = x * u * std::sin(phi);
        slope = quad_slope = 0;
    } else {
        const Gcomp7Point &a = table[i - 1], &b = table[i];
        const double span = b.pin - a.pin, r = (P - a.pin) / span;
        const double gain = a.gain_db + r * (b.gain_db - a.gain_db), phi = (a.phase_deg + r * (b.phase_deg - a.phase_deg)) * kDegree;
        const double u = std::pow(10.0, (KdB + gain) / 20);
        value = x * u * std::cos(phi);
        quad = x * u * std::sin(phi);
        if (flags & 2) {
            // d(x u)/dx with u following the gain slope s dB per dB of P
            // (P moves 20/ln 10 / x dB per unit of x).
            const double s = (b.gain_db - a.gain_db) / span;
            const double D = x == 0 ? 0.0 : (1 + s) * u;
            const double dphi = x == 0 ? 0.0 : (b.phase_deg - a.phase_deg) / span * kDbPerNeper / x * kDegree;
            slope = D * std::cos(phi) - x * u * dphi * std::sin(phi);
            quad_slope = D * std::sin(phi) + x * u * dphi * std::cos(phi);
        } else
            slope = quad_slope = 0;
    }
    if (flags & 1) {
        *y = value;
        *q = quad;
    }
    if (flags & 2) {
        *dy = slope;
        *dq = quad_slope;
    }
}
