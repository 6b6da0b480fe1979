// PC_Line: N parallel coupled lines on the layers of a multilayer board, a
// 2N-port (terminals 1..N the near ends of lines 1..N, terminal 2N + 1 - k
// the far end of line k). The cross-section is solved once per parameter
// set (or read from an RLGC matrix file); each frequency converts the kept
// per-length matrices.
#include <array>
#include <cmath>
#include <complex>
#include <new>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/pc_line.h"
#include "devices/pcb/pcb_lines.h"
#include "tran/arbconv.h"

namespace pcb {

namespace {

std::array<ModelParamDef, 8> u_pclin_params = {{
    line_count_param(),
    width_array_param("W"),
    layer_array_param(),
    gap_array_param("S"),
    {"Length", nullptr, nullptr, 0x2f, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
    {"RLGC_File", "RLGC File Name", nullptr, 0x7, USER_STRING, 0, 0, 0, nullptr, nullptr},
    {"ReuseRLGC", "Flag to reuse RLGC matricies", nullptr, 0x7, USER_INTEGER, 0, 0, 0, nullptr, nullptr},
}};

double real_of(const UserParamValue &v) { return v.type == USER_INTEGER ? v.value.integer : v.value.real; }
int integer_of(const UserParamValue &v)
{
    return v.type == USER_REAL ? static_cast<int>(v.value.real) : v.type == USER_INTEGER ? v.value.integer : 0;
}

// The line form: the lines' modes from the solver's modal form, each
// mode's propagation term -gamma l at w, the port voltages to modes T^-1,
// and the modes to port currents U; the transient takes each mode's delay
// from the change of that term between two frequencies, the delay bound
// from the densest dielectric.
//
// U is taken from the lines' own admittance at w, so that the form gives
// back that admittance: a mode of propagation gamma l has coth(gamma l) on
// its own end and -csch(gamma l) across, Y11 T = U diag(coth) and
// -Y12 T = U diag(csch). Column m of U is the least-squares solution of the
// two, (conj(coth) Y11 T + conj(csch) (-Y12 T)) / (|coth|^2 + |csch|^2),
// finite at every length as coth^2 - csch^2 = 1 never lets both vanish.
// The modal impedances alone (U = (T^-1)^T diag(1 / Z)) hold only where
// T^T Y' T is diagonal: for lines in one dielectric, whose modes share one
// propagation constant, the eigenvectors are an arbitrary basis and that
// form missed the lines' coupling (a pair of unequal strips in stripline
// settled 4.5 % off their own response in envelope analysis).
int modal_line_form(const char *instance, double w, const distributed::SubstrateData *substrate,
                    const LineGroup &group, double length, PcbLinesBlock *block, const char *file, int reuse,
                    ArbConv *record)
{
    const int N = static_cast<int>(group.width.size());
    const double tau_max = board_delay_bound(instance, "PC_Line", substrate, length);
    if (!(tau_max > 0.0))
        return kEvalFailed;
    if (int status = obtain_lines(instance, substrate, group, block, file, reuse))
        return status;
    std::vector<xsec::Cvalue> modal, y;
    if (int status = line_modal_form(instance, w, length, block, &modal))
        return status;
    if (int status = line_admittance(instance, w < 1e-5 ? 1.0 : w, length, block, &y))
        return status;
    auto at = [&](int r, int c) -> xsec::Cvalue & { return modal[static_cast<size_t>(r) * N + c]; };
    // The solver's 2N-port: near ends 0..N-1, far ends N..2N-1 in line order.
    auto Y = [&](int r, int c) { return y[static_cast<size_t>(r) * 2 * N + c]; };
    for (int m = 0; m < N; ++m) {
        const xsec::Cvalue e = std::exp(at(0, m)), inverse = 1.0 / e, sh = e - inverse;
        if (!(std::abs(sh) > 0.0) || !std::isfinite(std::abs(e))) {
            PrintError(2, "In component `%s': the modes of its lines at %g Hz cannot be formed.\n", instance,
                       w / (2.0 * M_PI));
            return kEvalFailed;
        }
        const xsec::Cvalue csch = 2.0 / sh, coth = (e + inverse) / sh;
        const double norm = std::norm(coth) + std::norm(csch);
        for (int k = 0; k < N; ++k) {
            xsec::Cvalue own = 0.0, across = 0.0;
            for (int j = 0; j < N; ++j) {
                const xsec::Cvalue t = at(3 * N + 2 + j, m); // T(j, m)
                own += Y(k, j) * t;
                across -= Y(k, N + j) * t;
            }
            at(N + 2 + k, m) = (std::conj(coth) * own + std::conj(csch) * across) / norm;
        }
        at(0, m) = -at(0, m);
    }
    if (!corva::NTLtoArbConv(N, &at(0, 0), tau_max, &at(N + 2, 0), &at(2 * N + 2, 0), record, 1)) {
        PrintError(2, "In component `%s': the modal matrix of its lines is singular.\n", instance);
        return kEvalFailed;
    }
    return kEvalDone;
}

int u_pclin_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                 void **saved)
{
    const char *instance = name ? name : "";
    if (junction_refused(instance, "PC_Line", mode & ~USER_MODE_LINE, n, n))
        return kEvalFailed;
    LineGroup group;
    if (!read_line_group(instance, v, n, &group))
        return kEvalFailed;
    PcbLinesBlock *block = junction_saved_block<PcbLinesBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    const UserParamValue &file = v[6];
    const char *path = file.type == USER_STRING ? file.value.text : nullptr;
    if (mode & USER_MODE_LINE)
        return modal_line_form(instance, w, static_cast<const distributed::SubstrateData *>(data), group,
                               real_of(v[4]), block, path, integer_of(v[7]), reinterpret_cast<ArbConv *>(out));
    std::vector<xsec::Cvalue> y;
    if (int status = PCBlines(instance, w, static_cast<const distributed::SubstrateData *>(data), group,
                              real_of(v[4]), block, &y, path, integer_of(v[7])))
        return status;
    for (size_t k = 0; k < y.size(); ++k) {
        out[2 * k] = y[k].real();
        out[2 * k + 1] = y[k].imag();
    }
    return kEvalDone;
}

} // namespace

bool array_values(const UserParamValue &v, int n, std::vector<double> *out)
{
    if (v.type != USER_REAL_ARRAY || !v.value.array || v.value.array->count < n)
        return false;
    const double *values = static_cast<const double *>(v.value.array->values);
    out->assign(values, values + n);
    return true;
}

bool layer_numbers(const char *instance, const std::vector<double> &values, std::vector<int> *layers)
{
    layers->resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const double layer = values[i];
        if (!(layer >= 1.0 && layer < 2147483647.0)) {
            PrintError(2, "In component `%s': Layer[%d] = %g is not a layer of the board.\n", instance,
                       static_cast<int>(i) + 1, layer);
            return false;
        }
        (*layers)[i] = static_cast<int>(layer);
    }
    return true;
}

bool line_count(const char *instance, const UserParamValue &v, int terminals, int *N)
{
    *N = integer_of(v);
    if (*N < 1 || 2 * *N != terminals) {
        PrintError(2, "In component `%s': N = %d lines need %d terminals; the instance has %d.\n", instance, *N,
                   2 * (*N < 1 ? 1 : *N), terminals);
        return false;
    }
    return true;
}

bool read_line_group(const char *instance, const UserParamValue *v, int terminals, LineGroup *group)
{
    int N;
    if (!line_count(instance, v[0], terminals, &N))
        return false;
    std::vector<double> layers;
    if (!array_values(v[1], N, &group->width) || !array_values(v[2], N, &layers) ||
        !array_values(v[3], N, &group->spacing)) {
        PrintError(2, "In component `%s': W, Layer and S need a value for each of the %d lines.\n", instance, N);
        return false;
    }
    return layer_numbers(instance, layers, &group->layer);
}

USER_MODEL u_pclin = {2,        "PC_Line",    nullptr, -2, u_pclin_params.data(), 8, 0x2090e, u_pclin_eval,
                      junction_query, junction_dispose<PcbLinesBlock>};

} // namespace pcb
