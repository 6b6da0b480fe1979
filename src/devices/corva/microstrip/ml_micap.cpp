// MICAP1 to MICAP4: one microstrip interdigital capacitor (two terminal
// strips of width Wt, each with Np fingers of width W and overlap L
// interleaved at gap G, gap Ge at the finger ends) in four port
// arrangements: each strip fed at its middle (MICAP1), both ends of both
// strips (MICAP2), one strip fed at its middle and the other grounded
// (MICAP3), and one strip between its ends with the other grounded
// (MICAP4). The fingers are coupled lines loading the terminal strips; the
// time-domain form is the rational Y(s) of the lumped network of each
// arrangement.
#include <cmath>
#include <iterator>
#include <vector>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_interdigital.h"
#include "devices/corva/microstrip/ml_parts.h"
#include "tran/arbconv.h"

namespace corva {

namespace {

constexpr int kNoCheck = 7;
enum { kW, kG, kGe, kL, kNp, kWt, kWf };

constexpr ModelParamDef np_row(double minimum, double def)
{
    return {"Np", "Number of Finger Pairs (an integer)", nullptr, 0xf, USER_INTEGER, minimum, def, 0.0, nullptr,
            nullptr};
}

ModelParamDef u_micap2p_params[] = {
    ml_real("W", "Finger Width", 5.0),        ml_real("G", "Gap between Fingers", 5.0),
    ml_real("Ge", "Gap at End of Fingers", 5.0), ml_real("L", "Length of Overlapped Region", 50.0),
    np_row(3, 0),                              ml_real("Wt", "Width of the Interconnect", 25.0),
    ml_real("Wf", "Width of the Feedline", 25.0), ml_subst(),
    ml_temp(),
};
ModelParamDef u_micap4p_params[] = {
    ml_real("W", "Finger Width", 5.0),        ml_real("G", "Gap between Fingers", 5.0),
    ml_real("Ge", "Gap at End of Fingers", 5.0), ml_real("L", "Length of overlapped Region", 50.0),
    np_row(3, 0),                              ml_real("Wt", "Width of the Interconnect", 25.0),
    ml_subst(),                                ml_temp(),
};
ModelParamDef u_micap1p_params[] = {
    ml_real("W", "Finger Width", 5.0),        ml_real("G", "Gap between Fingers", 5.0),
    ml_real("Ge", "Gap at End of Fingers", 5.0), ml_real("L", "Length of Overlapped Region", 50.0),
    np_row(3, 0),                              ml_real("Wt", "Width of the Interconnect", 25.0),
    ml_real("Wf", "Width of the Feedline", 25.0), ml_subst(),
    ml_temp(),
};
ModelParamDef u_micap2p_gnd_params[] = {
    ml_real("W", "Finger Width", 5.0),        ml_real("G", "Gap between Fingers", 5.0),
    ml_real("Ge", "Gap at End of Fingers", 5.0), ml_real("L", "Length of Overlapped region", 50.0),
    np_row(0, 3),                              ml_real("Wt", "Width of the Interconnect", 25.0),
    ml_subst(),                                ml_temp(),
};

enum class Arrangement { MiddleFed, FourPort, OnePort, GroundedTwoPort };

struct MicapBlock {
    double ce, co, eps_e, eps_o, ac_e, ac_o, ad_e, ad_o;
    bool valid;
};

int finger_pairs(const UserParamValue *v) { return static_cast<int>(std::lround(real_at(v, kNp))); }

bool has_feed(Arrangement a) { return a == Arrangement::MiddleFed || a == Arrangement::OnePort; }

// Every dimension and the number of finger pairs (as the model rounds it,
// kMicapPairs) above 0, the gap between fingers up to H; the feed line's
// width (the last row) only where the arrangement has one.
constexpr int kMicapPairs = kMlDerived;
constexpr RangeRow kMicapRanges[] = {
    {"W", kW, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"G", kG, kNoCheck, {}, {}, 2, {0.0}, 1, {1.0, kSubstH}, 0},
    {"Ge", kGe, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"L", kL, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Np", kMicapPairs, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Wt", kWt, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Wf", kWf, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
};

int micap_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, Arrangement a)
{
    return ml_check_ranges(name, kMicapRanges, has_feed(a) ? std::size(kMicapRanges) : std::size(kMicapRanges) - 1,
                           s, v, [v](int) { return static_cast<double>(finger_pairs(v)); });
}

// Polynomials in s, lowest power first.
using Poly = std::vector<double>;
Poly operator+(const Poly &a, const Poly &b)
{
    Poly r(std::max(a.size(), b.size()), 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        r[i] += a[i];
    for (size_t i = 0; i < b.size(); ++i)
        r[i] += b[i];
    return r;
}
Poly operator*(const Poly &a, const Poly &b)
{
    Poly r(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            r[i + j] += a[i] * b[j];
    return r;
}
Poly operator*(double k, Poly a)
{
    for (double &x : a)
        x *= k;
    return a;
}
// Highest power first, as the rational record takes its coefficients.
Poly descending(Poly p) { return {p.rbegin(), p.rend()}; }

// The rational Y(s) of the lumped network: n x n numerators (row-major) and
// their common denominator, all lowest power first.
int rational_form(const char *name, int n, const std::vector<Poly> &numerators, const Poly &den, double *out)
{
    std::vector<Poly> arrays;
    for (const Poly &p : numerators)
        arrays.push_back(descending(p));
    arrays.push_back(descending(den));
    std::vector<double *> coefficients;
    std::vector<int> counts;
    for (Poly &p : arrays) {
        coefficients.push_back(p.data());
        counts.push_back(static_cast<int>(p.size()));
    }
    ArbConv *arb = reinterpret_cast<ArbConv *>(out);
    if (!CoeffsToArbConv(n, n * n + 1, coefficients.data(), counts.data(), arb))
        return refuse_time_domain(name, "rational");
    arb->kind = kArbLaplace;
    return 1;
}

// The lumped network of each arrangement: at each port c to ground and the
// strip's r + s l to an inner node; C1 to ground at the inner node and the
// branch C2 - R1 - L1 (admittance s C2 / Db) between the inner nodes, or to
// ground. The symmetric arrangements are solved by their even and odd modes.
int micap_laplace(const char *name, Arrangement a, const UserParamValue *v, const MlSubstrate &s, double *out)
{
    const int np = finger_pairs(v);
    const double W = real_at(v, kW), G = real_at(v, kG), L = real_at(v, kL), Wt = real_at(v, kWt);
    const FingerLumps f = tran_fingers(s.er, s.h, s.t, s.rho, np, W, G, L);
    const StripLumps t = tran_termstrip(s.er, s.h, s.t, s.rho, np, W, G, Wt);
    const bool middle = has_feed(a);
    const double c = middle ? t.ct : t.ct / 2.0, r = middle ? t.rt / 8.0 : t.rt / 2.0,
                 l = middle ? t.lt / 8.0 : t.lt / 2.0;
    const Poly z = {r, l}, sc = {0.0, c}, sC1 = {0.0, f.c1}, sC2 = {0.0, f.c2}, one = {1.0};
    const Poly db = {1.0, f.r1 * f.c2, f.l1 * f.c2};
    // The inner node's admittance to ground times Db, with the branch to
    // ground (k = 1) or to the other inner node driven in antiphase (k = 2).
    const auto loaded = [&](double k) { return sC1 * db + k * sC2; };
    switch (a) {
    case Arrangement::OnePort: {
        const Poly d = z * loaded(1.0) + db;
        return rational_form(name, 1, {sc * d + loaded(1.0)}, d, out);
    }
    case Arrangement::MiddleFed: {
        const Poly de = z * sC1 + one, doo = z * loaded(2.0) + db;
        const Poly ne = sc * de + sC1, no = sc * doo + loaded(2.0);
        const Poly y11 = 0.5 * (ne * doo + no * de), y12 = -1.0 * sC2;
        return rational_form(name, 2, {y11, y12, y12, y11}, de * doo, out);
    }
    case Arrangement::GroundedTwoPort: {
        // Even: the common node behind 2 / (s C1 + branch); odd: grounded.
        const Poly de = z * loaded(1.0) + 2.0 * db, doo = z;
        const Poly ne = sc * de + loaded(1.0), no = sc * doo + one;
        const Poly y11 = 0.5 * (ne * doo + no * de), y12 = -1.0 * db;
        return rational_form(name, 2, {y11, y12, y12, y11}, de * doo, out);
    }
    case Arrangement::FourPort: {
        // Modes of the ends (even: the middle node behind two halves; odd:
        // the middle grounded) and of the strips (even: no branch current).
        const Poly d1 = z * sC1 + Poly{2.0}, d2 = z * loaded(2.0) + 2.0 * db, d3 = z;
        const Poly n1 = sc * d1 + sC1, n2 = sc * d2 + loaded(2.0), n3 = sc * d3 + one;
        const Poly den = d1 * d2 * d3;
        const Poly l1 = n1 * d2 * d3, l2 = n2 * d1 * d3, l3 = n3 * d1 * d2;
        const Poly diag = 0.25 * (l1 + l2 + 2.0 * l3), near = -1.0 * sC2 * d3, along = 0.25 * (l1 + l2 + -2.0 * l3);
        return rational_form(name, 4,
                             {diag, near, near, along, near, diag, along, near, near, along, diag, near, along, near,
                              near, diag},
                             den, out);
    }
    }
    return kEvalFailed;
}

bool micap_statics(const char *name, const UserParamValue *v, const MlSubstrate &s, MicapBlock *b)
{
    const int nf = 2 * finger_pairs(v);
    const double W = real_at(v, kW), G = real_at(v, kG), H = s.h, T = s.t, er = s.er, p = W + G;
    const double rho_cu = s.rho / 1.724e-8;
    double cD, cInf, cT, c_edge, eps_edge, ct1 = 0.0, ct2 = 0.0;
    if (!dquadcap(H, p, W, &cD, &cInf, &cT)) {
        PrintError(2, "%s: Arithmetic error occured.", name);
        return false;
    }
    evcap(W, G, H, T, er, nf, &c_edge, &eps_edge);
    if (T > 1e-10)
        wthik(er, G, H, T, W, &ct1, &ct2);
    evodcap(c_edge, eps_edge, cD, cInf, cT, ct1, ct2, er, &b->ce, &b->co, &b->eps_e, &b->eps_o);
    b->ac_e = b->ac_o = 1e-5;
    if (T > 1e-10 && rho_cu > 1e-7 &&
        !ra_attn(nf, er, G, H, p, W, rho_cu, T, b->ce, b->co, &b->ac_e, &b->ac_o)) {
        PrintError(2, "%s: Arithmetic error occured.", name);
        return false;
    }
    b->ad_e = b->ad_o = 0.0;
    if (s.tand > 1e-7)
        di_attn(er, s.tand, b->eps_e, b->eps_o, &b->ad_e, &b->ad_o);
    b->valid = true;
    return true;
}

// The DC matrices: the middle-fed arrangements open, the strips the 1e6 S
// connection between their ends.
void micap_dc(Arrangement a, double *out)
{
    const int n = a == Arrangement::FourPort ? 4 : a == Arrangement::OnePort ? 1 : 2;
    clear_matrix(out, n);
    if (a == Arrangement::GroundedTwoPort)
        series_two_port(out, kShort);
    else if (a == Arrangement::FourPort)
        for (const auto &[i, j] : {std::pair{0, 3}, std::pair{1, 2}}) {
            put(out, 4, i, i, kShort);
            put(out, 4, j, j, kShort);
            put(out, 4, i, j, -kShort);
            put(out, 4, j, i, -kShort);
        }
}

bool micap_func(Arrangement a, double w, const char *name, const UserParamValue *v, double *out,
                const MlSubstrate &s, MicapBlock &b, bool recompute, int mode)
{
    const bool laplace = mode & kModeLaplace;
    const bool dc = !laplace && at_dc(w);
    w = laplace ? 1.0 : dc ? 0.0 : w;
    if ((recompute || (mode & kModeChanged)) && !micap_calc(name, v, s, a))
        return false;
    if (laplace)
        return micap_laplace(name, a, v, s, out) == 1;
    if ((recompute || !b.valid) && !micap_statics(name, v, s, &b))
        return false;
    if (dc) {
        micap_dc(a, out);
        return true;
    }
    const int nf = 2 * finger_pairs(v);
    const double W = real_at(v, kW), G = real_at(v, kG), Ge = real_at(v, kGe), L = real_at(v, kL);
    const double Wt = real_at(v, kWt), Wf = has_feed(a) ? real_at(v, kWf) : 0.0;
    const double fG = w * 1e-9 / kTwoPi, rho_cu = s.rho / 1.724e-8, p = W + G;
    cplx Z, Y, z0e, ge, z0o, go;
    zyline(fG, b.ce, b.eps_e, b.ac_e, b.ad_e, &Z, &Y);
    zogam(Z, Y, &z0e, &ge);
    zyline(fG, b.co, b.eps_o, b.ac_o, b.ad_o, &Z, &Y);
    zogam(Z, Y, &z0o, &go);
    const double l_end = endind(Ge, s.h, W, Wt);
    double c_end;
    cplx ys, ym;
    if (!endcap(s.er, G, Ge, s.t, W, &c_end) || !ra_mat(fG, L, z0e, ge, z0o, go, l_end, c_end, &ys, &ym)) {
        PrintError(2, "%s: Arithmetic error occured.", name);
        return false;
    }
    double eps_t, c_t, ac_t, ad_t;
    ms_zce(1000.0, s.er, s.h, rho_cu, s.t, s.tand, Wt, &eps_t, &c_t, &ac_t, &ad_t);
    cplx zt, yt;
    zyline(fG, c_t, eps_t, ac_t, ad_t, &zt, &yt);
    if (a == Arrangement::MiddleFed || a == Arrangement::FourPort) {
        cplx yle, ylo, z0e2, ge2, z0o2, go2;
        lodlin(p, ys, ym, yt, &yle, &ylo);
        zogam(zt, yle, &z0e2, &ge2);
        zogam(zt, ylo, &z0o2, &go2);
        if (a == Arrangement::MiddleFed) {
            cplx y11, y12;
            case6(fG, 1000.0, nf, s.h, p, Wf, Wt, z0e2, ge2, z0o2, go2, &y11, &y12);
            put(out, 2, 0, 0, y11);
            put(out, 2, 1, 1, y11);
            put(out, 2, 0, 1, y12);
            put(out, 2, 1, 0, y12);
        } else {
            cplx y[4];
            case8(nf, p, z0e2, ge2, z0o2, go2, &y[0], &y[1], &y[2], &y[3]);
            // Entry (i, j) is y[i ^ j]: the pattern [[y1 y2 y3 y4] [y2 y1 y4 y3] ...].
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    put(out, 4, i, j, y[i ^ j]);
        }
        return true;
    }
    cplx z0, gamma;
    zogam(zt, glodlin(p, ys, yt), &z0, &gamma);
    if (a == Arrangement::OnePort) {
        put(out, 1, 0, 0, case3(1000.0, nf, fG, s.h, p, Wf, Wt, z0, gamma));
        return true;
    }
    cplx y11, y12;
    case4(nf, p, z0, gamma, &y11, &y12);
    put(out, 2, 0, 0, y11);
    put(out, 2, 1, 1, y11);
    put(out, 2, 0, 1, y12);
    put(out, 2, 1, 0, y12);
    return true;
}

template <Arrangement a>
int micap_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    static constexpr const char *kModels[] = {"MICAP1", "MICAP2", "MICAP3", "MICAP4"};
    return ml_evaluate<MicapBlock>(name, kModels[static_cast<int>(a)], mode, data, saved,
                                   [&](const MlSubstrate &s, MicapBlock &b, bool recompute) {
                                       return micap_func(a, w, name, v, out, s, b, recompute, mode);
                                   });
}

} // namespace

USER_MODEL u_micap2p = {1, "MICAP1", "Microstrip Interdigital Capacitor (2-port)", 2, u_micap2p_params, 9, 0xc100e,
                        micap_eval<Arrangement::MiddleFed>, element_query, element_dispose};
USER_MODEL u_micap4p = {1, "MICAP2", "Microstrip Interdigital Capacitor (4-port)", 4, u_micap4p_params, 8, 0xc100e,
                        micap_eval<Arrangement::FourPort>, element_query, element_dispose};
USER_MODEL u_micap1p = {1, "MICAP3", "Microstrip Interdigital Capacitor (1-port)", 1, u_micap1p_params, 9, 0xc100e,
                        micap_eval<Arrangement::OnePort>, element_query, element_dispose};
USER_MODEL u_micap2p_gnd = {1,       "MICAP4", "Microstrip Interdigital Capacitor (Grounded 2-port)",
                            2,       u_micap2p_gnd_params,
                            8,       0xc100e,
                            micap_eval<Arrangement::GroundedTwoPort>,
                            element_query,
                            element_dispose};

} // namespace corva
