// The frame every rectangular spiral of Ns segments shares: its range
// checks and its evaluation from the model inputs (mm) to the two-port.
// Nothing is kept between evaluations: each one builds and reduces the
// segment-and-node network of lib_mrindela.
#include <algorithm>
#include <cmath>
#include <new>

#include "devices/line_element.h"
#include "devices/corva/lib_func.h"
#include "devices/corva/microstrip/lib_mrindela.h"
#include "devices/corva/microstrip/ml_bridge.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_formulas.h"
#include "devices/corva/microstrip/ml_mrindbr.h"
#include "devices/corva/microstrip/ml_parts.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_models.h"

namespace corva::mrindbr {

namespace {

constexpr int kNoCheck = 7;

// The segments shrink by a pitch every two; a count far beyond what the
// sides allow is refused before any storage is sized to it.
bool plausible_count(const mrindela::Inputs &in)
{
    const double most = 2.0 * std::max(in.L2, in.L3) / in.P + 8.0;
    if (in.Ns <= most)
        return true;
    PrintError(1, "MRIND_TOOMANY_T\n");
    return false;
}

// The values a spiral's range table checks (the lengths in metres, as the
// instance gives them), and the kind's narrowest width.
enum SpiralKey { kKeyNs, kKeyW, kKeyS, kKeyHs, kKeyEr1, kKeyL1, kKeyL2, kKeyL3, kKeyWmin };

// At least three segments (recommended and legal), W and S at least the
// kind's narrowest width, a positive spiral height and side lengths, Er
// from 1 (recommended and legal).
constexpr RangeRow kSpiralRanges[] = {
    {"Ns", kKeyNs, 0, {3.0}, {}, 0, {3.0}, 0, {0.0}, 0},
    {"W", kKeyW, kNoCheck, {}, {}, 0, {1.0, kKeyWmin}, 0, {0.0}, 0},
    {"S", kKeyS, kNoCheck, {}, {}, 0, {1.0, kKeyWmin}, 0, {0.0}, 0},
    {"Hi", kKeyHs, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kKeyEr1, 0, {1.0}, {}, 0, {1.0}, 0, {0.0}, 0},
    {"L1", kKeyL1, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"L2", kKeyL2, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"L3", kKeyL3, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
};

// The range checks of every spiral, all of them, then the verdict.
bool check_spiral(const char *func, const char *name, const mrindela::Inputs &in, double Wmin, double angle,
                  const char *angle_name)
{
    const auto value_of = [&in, Wmin](int key) {
        switch (key) {
        case kKeyNs:
            return static_cast<double>(in.Ns);
        case kKeyW:
            return in.W / 1000.0;
        case kKeyS:
            return in.S / 1000.0;
        case kKeyHs:
            return in.Hs;
        case kKeyEr1:
            return in.Er1;
        case kKeyL1:
            return in.L1 / 1000.0;
        case kKeyL2:
            return in.L2 / 1000.0;
        case kKeyL3:
            return in.L3 / 1000.0;
        default:
            return Wmin;
        }
    };
    bool ok = check_every_range(name, kSpiralRanges, value_of) != 0;
    if (!angle_name)
        return ok;
    if (angle != 0.0 && angle != 45.0 && angle != 90.0) {
        PrintError(1, "\n<%s>: %s %s must be 0, 45 or 90\n", func, name, angle_name);
        ok = false;
    }
    if (in.Ln != 0.0 && angle != 90.0) {
        PrintError(1, "\n<%s>: %s %s must be 90 for last segment", func, name, angle_name);
        ok = false;
    }
    return ok;
}

} // namespace

mrindela::Inputs spiral_inputs(const UserParamValue *v)
{
    mrindela::Inputs in;
    in.Ns = integer_at(v, kSpiralNs);
    in.L1 = real_at(v, kSpiralL1) * 1000.0;
    in.L2 = real_at(v, kSpiralL2) * 1000.0;
    in.L3 = real_at(v, kSpiralL3) * 1000.0;
    in.Ln = real_at(v, kSpiralLn) * 1000.0;
    in.W = real_at(v, kSpiralW) * 1000.0;
    in.S = real_at(v, kSpiralS) * 1000.0;
    in.P = in.W + in.S;
    return in;
}

void strip_bridge(const UserParamValue *v, int width_row, double Tb, double rb, mrindela::Inputs *in)
{
    in->Wb = real_at(v, width_row) * 1000.0;
    in->Tb = Tb;
    in->rb = rb;
    // Truncated towards zero; an angle beyond any int fails the angle check.
    const double angle = real_at(v, width_row + 1);
    in->Ab = std::fabs(angle) < 1e6 ? static_cast<int>(angle) : 1000000;
    in->Be = real_at(v, width_row + 2) * 1000.0;
}

bool spiral_on_substrate(const char *name, const UserParamValue *v, const MlSubstrate &s, mrindela::Inputs *in)
{
    if (!ml_conductivity_ok(name, s))
        return false;
    *in = spiral_inputs(v);
    in->Hs = s.h * 1000.0;
    in->Ts = s.t * 1000.0;
    in->rs = s.rho / kGoldResistivity * kGoldToCopper;
    in->Er1 = s.er;
    in->Td1 = s.tand;
    return true;
}

bool spiral_two_port(const char *func, const char *name, mrindela::Inputs in, const SpiralCase &c, double w,
                     double *out)
{
    if (!check_spiral(func, name, in, c.Wmin, c.angle, c.angle_name))
        return false;
    // A bridge of some width (or wire) needs a level to lie on and, as a
    // strip, a thickness; one asked for that cannot be built is refused
    // rather than left out.
    in.bridge = in.Hb > 1e-7 && (in.Dw > 1e-7 || (in.Wb > 1e-7 && in.Tb > 1e-7));
    if ((in.Wb > 1e-7 || in.Dw > 1e-7) && !in.bridge) {
        PrintError(1, "\n<%s>: %s Hb incompatible with Hi or %s and Dw\n", func, name, c.width_name);
        return false;
    }
    if (!plausible_count(in))
        return false;
    mrindela::Network net;
    try {
        if (!mrindela::nodes(name, in, &net.geo))
            return false;
        if (in.bridge) {
            net.geo.Nc = mrindela::brgnr(in, net.geo);
            if (!mrindela::brgloc(name, in, &net.geo))
                return false;
        }
        if (!mrindela::segleng(in, &net.geo))
            return false;
        // The bridge's spacing from the spiral is checked at DC as well.
        mrindela::BridgeL bl;
        if (in.bridge && mrindela::brgind(name, in, in.Hb, in.Wb, in.Tb, in.Dw, &bl))
            return false;
        if (w <= 1.0) {
            // The strip's resistance rho sum(len) / (W T) and the bridge's;
            // lossless metal a short.
            double total = 0.0;
            for (int i = 1; i <= in.Ns; ++i)
                total += net.geo.El[i];
            const bool lossy = in.Ts / in.W > 1e-7 && in.rs > 1e-7;
            if (!in.bridge) {
                series_two_port(out, lossy ? (58000.0 * in.W * in.Ts) / (in.rs * total) : kShort);
                return true;
            }
            const double r = (lossy ? in.rs * total / (58000.0 * in.W * in.Ts) : 0.0) +
                             mrindela::bridge_dc_resistance(in, net.geo.Nc);
            series_two_port(out, r > 0.0 ? 1.0 / r : kShort);
            return true;
        }
        if (!mrindela::farray(in, &net) || !mrindela::carrayb(in, &net))
            return false;
        if (in.Hs > in.Hb && in.Hb > 1e-7) {
            if (in.Sx > 1e-7 && in.Sx <= 2.0 * in.W) {
                PrintError(1, "\n<%s>: %s SUPPORT POSTS TOO CLOSELY SPACED\n", func, name);
                PrintError(1, "\n<%s>: %s Sx CHANGED TO 2.0001W\n", func, name);
                in.Sx = 2.0001 * in.W;
            }
            if (in.Sx > 2.0 * in.W) {
                mrindela::cplx post;
                if (!mrindela::postcp(in, &post))
                    return false;
                mrindela::postds(in, post, &net);
            }
        }
        mrindela::BridgeC bc;
        if (in.bridge) {
            if (!mrindela::brgcap(in, &bc))
                return false;
            mrindela::brgckt(in, bc, &net);
        }
        double f = w * 1e-9 / kTwoPi;
        if (f <= 1e-7) {
            PrintError(1, "\n<%s>: %s f = %13.6e set to lower limit %13.6e", func, name, w / kTwoPi, 1e-7);
            f = 1e-7;
        }
        if (in.Ts / in.W > 1e-7 && in.rs > 1e-7) {
            if (!mrindela::intern(f, in, &net))
                return false;
        } else {
            net.bmut = net.amut;
            net.br.assign(in.Ns + 1, 0.0);
        }
        mrindela::BridgeY by;
        mrindela::BridgePorts bp;
        if (in.bridge) {
            mrindela::BridgeZ bz;
            if (!mrindela::bintern(name, in, f, bl, &bz) || !mrindela::brgzy(f, bl, bz, &by, &bp))
                return false;
        }
        mrindela::cplx y[4];
        bool ok = mrindela::reduce_spiral(net, f, y, in.bridge ? &by : nullptr);
        if (ok && in.bridge)
            ok = in.Hb > in.Hs ? mrindela::elevated_bridge(f, bc.Ce, bp, y) : mrindela::elevated_spiral(f, bc.Ce, bp, y);
        if (!ok) {
            PrintError(1, "\n<%s>: %s f = %lf error = %i\n", func, name, f * 1e9, 1);
            return false;
        }
        for (int k = 0; k < 4; ++k)
            put(out, 2, k / 2, k % 2, y[k]);
        return true;
    } catch (const std::bad_alloc &) {
        PrintError(3, "\n<%s>: Required memory for %d segments not available\n", name, in.Ns);
        return false;
    }
}

bool two_layer_substrate(const char *instance, const char *model, const void *data, TwoLayers *out)
{
    using namespace distributed;
    const SubstrateData *s = model_substrate(instance, model, const_cast<void *>(data));
    if (!s)
        return false;
    if (s->layer_count < 3) {
        PrintError(2, "In component `%s': the substrate `%s' must give two dielectric layers (N of at least 3).",
                   instance, s->name.c_str());
        return false;
    }
    for (int k = 0; k < 2; ++k) {
        const double cond = s->layers[kCond][k];
        if (!(cond > 0.0)) {
            PrintError(2, "In component `%s': the conductivity Cond of layer %d of its substrate must be positive.",
                       instance, k + 1);
            return false;
        }
        out->er[k] = s->layers[kEr][k];
        out->h[k] = s->layers[kH][k];
        out->t[k] = s->layers[kT][k];
        out->tand[k] = s->layers[kTanD][k];
        out->rs[k] = 1.0 / (cond * kGoldResistivity) * kGoldToCopper;
    }
    return true;
}

int evaluate_one_layer(MlEvalEntry self, MlUnsavedFunc func, const char *name, const char *model, int mode, double w,
                       double *out, UserParamValue *v, void *data, void **saved)
{
    if (mode & kModeLaplace)
        return ml_fitted_form(self, name, mode, 314159265.3589793, v, data, saved, out);
    return ml_evaluate_unsaved(name, model, mode, w, out, v, data, func);
}

int evaluate_two_layer(MlEvalEntry self, TwoLayerFunc func, const char *name, const char *model, int mode, double w,
                       double *out, UserParamValue *v, void *data, void **saved)
{
    if (mode & kModeLaplace)
        return ml_fitted_form(self, name, mode, 314159265.3589793, v, data, saved, out);
    TwoLayers s;
    if (!two_layer_substrate(name, model, data, &s))
        return kEvalFailed;
    return func(w, name, v, out, s) ? 1 : kEvalFailed;
}

} // namespace corva::mrindbr
