// MLOC, MLSC and MLEF: a microstrip line of width W and length L with its
// far end open, short-circuited, or open and lengthened by the open end's
// fringing field (Kirschning's extension dlh * H, which grows with the
// dispersive permittivity). Each is the one-port input admittance of the
// lossy line, or the line with its end handed to the time domain. MLEF is
// an open circuit at DC.
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

std::array<ModelParamDef, kMlLineParams> u_mloc_params = ml_line_params(10.0);
std::array<ModelParamDef, kMlLineParams> u_mlsc_params = ml_line_params(10.0);
std::array<ModelParamDef, kMlLineParams> u_mlef_params = ml_line_params(25.0);

enum class End { Open, Short, OpenExtended };

// MLEF's own ranges before the line's: a narrower recommended width and a
// narrower recommended permittivity.
constexpr RangeRow kMlefRanges[] = {
    {"W", kMlW, 2, {0.2, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {2.0}, {50.0}, 0, {1.0}, 0, {0.0}, 0},
};

int mlef_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, LineStatics *statics)
{
    if (!ml_check_ranges(name, kMlefRanges, s, v))
        return 0;
    return mlin_calc(name, v, s, statics);
}

int stub_func(End end, double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
              LineStatics &statics, bool recompute, int mode)
{
    const bool line_form = mode & kModeLineForm;
    if (line_form)
        w = ml_line_form_w(w);
    if (recompute && !(end == End::OpenExtended ? mlef_calc(name, v, s, &statics) : mlin_calc(name, v, s, &statics)))
        return 0;
    if (end == End::OpenExtended && !line_form && at_dc(w)) {
        clear_matrix(out, 1);
        return 1;
    }
    const double width = real_at(v, kMlW);
    const MlLineAt line = ml_line_at(width, s, statics, w);
    double length = real_at(v, kMlL);
    if (end == End::OpenExtended)
        length += dlh(width / s.h, line.eeff, s.er) * s.h;
    const double zr = line.wave_re, zi = line.wave_im, alpha = line.alpha, beta = line.phase;
    const double al = alpha * length, bl = beta * length;
    const bool open = end != End::Short;
    if (line_form) {
        ArbConv *arb = reinterpret_cast<ArbConv *>(out);
        TLStubtoArbConv(cplx(zr, zi), cplx(-al, -bl), std::sqrt(line.eeff) * length / kLightSpeed, arb, open ? 0 : 1);
        arb->time_domain_flags = kMlDelayGiven;
        return 1;
    }
    stub_to_y(temlin(zr, zi, al, bl), 1, open ? 1 : 0, out);
    return 1;
}

template <End end>
int stub_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    static constexpr const char *kModels[] = {"MLOC", "MLSC", "MLEF"};
    return ml_evaluate<LineStatics>(name, kModels[static_cast<int>(end)], mode, data, saved,
                                    [&](const MlSubstrate &s, LineStatics &statics, bool recompute) {
                                        return stub_func(end, w, name, v, out, s, statics, recompute, mode) != 0;
                                    });
}

} // namespace

USER_MODEL u_mloc = {1, "MLOC", "Microstrip Open-Circuited Stub", 1, u_mloc_params.data(), kMlLineParams,
                     kMlStubFlags, stub_eval<End::Open>, element_query, element_dispose};
USER_MODEL u_mlsc = {1, "MLSC", "Microstrip Short-Circuited Stub", 1, u_mlsc_params.data(), kMlLineParams,
                     kMlStubFlags, stub_eval<End::Short>, element_query, element_dispose};
USER_MODEL u_mlef = {1, "MLEF", "Microstrip Line Open-End Effect", 1, u_mlef_params.data(), kMlLineParams,
                     kMlStubFlags, stub_eval<End::OpenExtended>, element_query, element_dispose};

} // namespace corva
