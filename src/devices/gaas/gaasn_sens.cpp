// The GaAs MESFET's parameter sensitivities: the kit's difference-quotient
// frame, loads and operating-point shift over the branch table
// (gaasn_branches.h), with what a model parameter perturbs, which is the
// kind's own.
#include <cmath>
#include <complex>
#include <vector>

#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/gaas/gaasn_branches.h"
#include "devices/sensitivity_support.h"

namespace gaasn {

namespace {

using cplx = std::complex<double>;
using namespace branches;

constexpr double kStep = 9.4e-8;

int part_of(int id)
{
    switch (id) {
    case 1010: return kPartRd;
    case 1011: return kPartRs;
    case 1012: return kPartRg;
    case 1013: return kPartLd;
    case 1014: return kPartLs;
    case 1015: return kPartLg;
    default: return kPartIntrinsic;
    }
}

// What a model parameter's difference quotient perturbs: Bgf and Vcf, complex,
// the intrinsic device, stepped by 9.4e-8 of their value downward (1e-10 from
// zero) and counted given while stepped; any other the part part_of names,
// its step kept at least 1e-30 away from zero. The look-up marks nothing given.
bool gaasn_step(const DeviceIdView &view, GaAsN_ModelData *m, ParameterStep *s)
{
    if (view.number == 1046 || view.number == 1105) {
        s->complex_field = view.number == 1046 ? &m->Bgf : &m->Vcf;
        s->given = view.number == 1046 ? &m->BgfGiven : &m->VcfGiven;
        s->complex_step = -kStep * *s->complex_field;
        if (s->complex_step == cplx(0))
            s->complex_step = -1e-10;
        s->parts = kPartIntrinsic;
        return true;
    }
    FieldRef ref;
    if (view.number < 1000 || GetGaAsNModelParamPtr(m, view.number, &ref, 0) != 0)
        return false;
    s->field = static_cast<double *>(ref.address);
    s->recompute = ref.recompute;
    s->parts = part_of(view.number);
    s->step = parameter_step(*s->field, std::fabs(ref.step));
    if (std::fabs(s->step) < 1e-30)
        s->step = s->step < 0 ? -1e-30 : 1e-30;
    return true;
}

} // namespace

int GaAsN_dI_dParam(ceh_id *param, int mode, ip_pvalue *weight)
{
    return parameter_difference_quotient<[](ModelKnot *knot) { return model_of(knot); }, gaasn_step,
                                         nonlinear::load_sensitivities<Kind, cplx>, nonlinear::rederive<Kind>, cplx>(
        param, mode, weight);
}

} // namespace gaasn
