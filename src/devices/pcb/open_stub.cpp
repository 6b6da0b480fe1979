// PC_OpenStub: an open-ended board line, a one-port. Its line comes from
// one cross-section solve; the open end's fringing field lengthens it by
// the open-end extension: Hammerstad's microstrip form over the nearest
// plane when there is a plane on one side, the stripline form with the
// plane spacing when there are planes on both sides, nothing without one.
#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/open_stub.h"
#include "devices/pcb/pcb_lines.h"
#include "tran/arbconv.h"

namespace pcb {

namespace {

constexpr double kLight = 299792458.0;
constexpr double kLn2 = 0.6931471805599453;

std::array<ModelParamDef, 4> u_pcopenstub_params = {{
    {"W", nullptr, nullptr, 0xf, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Length", nullptr, nullptr, 0xf, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Layer", nullptr, nullptr, 0xd, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};

double real_of(const UserParamValue &v) { return v.type == USER_INTEGER ? v.value.integer : v.value.real; }
int integer_of(const UserParamValue &v) { return v.type == USER_REAL ? static_cast<int>(v.value.real) : v.value.integer; }

// The line form: the stub's line at w (its skin-effect resistance and
// internal inductance included), open at the far end, over the length with
// the open end's extension.
void stub_line_form(double w, const xsec::LineParameters &lines, double length, ArbConv *record)
{
    constexpr double kMu0 = 1.2566370614359173e-6, kEps0 = 8.854e-12;
    const double root_ghz = std::sqrt(w / (2.0 * M_PI) * 1e-9);
    const double Rs = lines.R[0], Rdc = lines.R[1];
    const double R = Rdc + Rs * root_ghz, L = kMu0 / lines.C0[0] + Rs * root_ghz / w;
    const double Ca = kEps0 * lines.C[0], Ga = w * kEps0 * lines.G[0];
    const std::complex<double> Z(R, w * L), Y(Ga, w * Ca);
    const std::complex<double> z0 = std::sqrt(Z / Y), gamma = std::sqrt(Z * Y);
    corva::TLStubtoArbConv(z0, -gamma * length, length * std::sqrt(L * Ca), record, 0);
}

int u_pcopenstub_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                      void **saved)
{
    const char *instance = name ? name : "";
    if (junction_refused(instance, "PC_OpenStub", mode & ~USER_MODE_LINE, n, 1))
        return kEvalFailed;
    for (int k : {0, 1})
        if (verify_parameter(&v[k], USER_REAL))
            return kEvalFailed;
    if (verify_parameter(&v[2], USER_INTEGER))
        return kEvalFailed;
    const auto *substrate = static_cast<const distributed::SubstrateData *>(data);
    LineGroup group;
    group.width = {real_of(v[0])};
    group.spacing = {0.0};
    group.layer = {integer_of(v[2])};
    PcbLinesBlock *block = junction_saved_block<PcbLinesBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    if (w < 1e-5)
        w = 1.0;
    if (int status = obtain_lines(instance, substrate, group, block, nullptr, 0))
        return status;
    const double extension = OpenStubExt(w, *substrate, group.layer[0], group.width[0], block->lines);
    if (mode & USER_MODE_LINE) {
        stub_line_form(w, block->lines, real_of(v[1]) + extension, reinterpret_cast<ArbConv *>(out));
        return kEvalDone;
    }
    std::vector<xsec::Cvalue> y;
    if (int status = line_admittance(instance, w, real_of(v[1]) + extension, block, &y))
        return status;
    // The far end open: Yin = Y11 - Y12 Y21 / Y22, referred to 50 ohm.
    const xsec::Cvalue yin = y[0] - y[1] * y[2] / y[3];
    const xsec::Cvalue s11 = (1.0 - 50.0 * yin) / (1.0 + 50.0 * yin);
    out[0] = s11.real();
    out[1] = s11.imag();
    out[2] = 50.0;
    out[3] = 0.0;
    return kEvalDone;
}

} // namespace

double OpenStubExt(double w, const distributed::SubstrateData &s, int layer, double W, const xsec::LineParameters &lines)
{
    const double eeff = lines.C[0] / lines.C0[0];
    const int L = s.layer_count;
    auto H = [&](int k) { // the dielectric between layers k and k + 1
        const std::vector<double> &h = s.layers[distributed::kH];
        return k - 1 < static_cast<int>(h.size()) ? h[static_cast<size_t>(k) - 1] : s.values[distributed::kH];
    };
    auto plane = [&](int k) { return s.layer_types[static_cast<size_t>(k) - 1] == 1; };
    double above = 0.0, below = 0.0;
    bool plane_above = false, plane_below = false;
    for (int k = layer - 1; k >= 1 && !plane_above; --k) {
        above += H(k);
        plane_above = plane(k);
    }
    for (int k = layer + 1; k <= L && !plane_below; ++k) {
        below += H(k - 1);
        plane_below = plane(k);
    }
    if (plane_above && plane_below) {
        const double b = above + below, beta = std::sqrt(eeff) * w / kLight, u = b * kLn2 / M_PI;
        return std::atan(std::tan(beta * u) * (u + 2.0 * W) / (2.0 * (2.0 * u + W))) / beta;
    }
    if (plane_above || plane_below) {
        const double h = plane_above ? above : below, r = W / h;
        return 0.412 * h * (eeff + 0.3) / (eeff - 0.258) * (r + 0.264) / (r + 0.8);
    }
    return 0.0;
}

USER_MODEL u_pcopenstub = {2, "PC_OpenStub", nullptr, 1, u_pcopenstub_params.data(), 4, 0x2010d, u_pcopenstub_eval,
                           junction_query, junction_dispose<PcbLinesBlock>};

} // namespace pcb
