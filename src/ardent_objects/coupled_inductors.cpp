// Coupled lossy inductors. Up to 1 rad/s each winding is its DC resistance;
// above, winding k is Rk + j w Lk with the loss resistance Rk following the
// frequency law of Mode from its value 2 pi F Lk / Qk at F, and the windings
// couple through j w Kij sqrt(Li Lj) (plus 1e-9 ohm, which keeps the mutual
// terms coupled at K = 0). The impedance matrix is inverted by cofactors and
// spread over the two ends of every winding.
#include "ardent_objects/coupled_inductors.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kMaxWindings = 3;

struct CouplerRecord {
    double L[kMaxWindings];
    double K[kMaxWindings]; // K12, K13, K23
    double Q[kMaxWindings];
    double F;
    double RDC[kMaxWindings];
    int mode;
    char version[28];
};

char pMsg[1000];

// The module's division: |b|^2 is rounded to single precision before the two
// divisions, as the models were calibrated with.
Complex divide(Complex a, Complex b)
{
    double d = static_cast<float>(b.real() * b.real() + b.imag() * b.imag());
    return {(a.real() * b.real() + a.imag() * b.imag()) / d, (a.imag() * b.real() - a.real() * b.imag()) / d};
}

int coupling_count(int windings) { return windings == 2 ? 1 : 3; }
// K12, K13, K23 for the windings a < b numbered from 0.
int coupling_index(int a, int b) { return a + b - 1; }

double real_of(const ArdentParamValue &slot)
{
    switch (slot.type) {
    case ARDENT_REAL:
        return slot.value.real;
    case ARDENT_INTEGER:
        return slot.value.integer;
    default:
        return 0.0;
    }
}
int integer_of(const ArdentParamValue &slot)
{
    if (slot.type == ARDENT_INTEGER)
        return slot.value.integer;
    if (slot.type == ARDENT_REAL)
        return static_cast<int>(slot.value.real);
    return 0;
}
const char *text_of(const ArdentParamValue &slot)
{
    return slot.type == ARDENT_STRING && slot.value.text ? slot.value.text : "";
}

bool reject(const CouplerDesign &design, const ArdentInfo *info, const char *what)
{
    std::snprintf(pMsg, sizeof pMsg, "%s:%s:%s", design.model, info->name ? info->name : "", what);
    send_info_to_scn(pMsg);
    return false;
}

bool check(CouplerRecord *r, const ArdentInfo *info, const CouplerDesign &design)
{
    const int nw = design.windings, nk = coupling_count(nw);
    for (int k = 0; k < nw; ++k)
        if (!(r->L[k] > 1e-15) && !std::isnan(r->L[k]))
            r->L[k] = 1e-15;
    static const char *const coupling_texts[] = {"K12 must be between -1 and 1", "K13 must be between -1 and 1",
                                                 "K23 must be between -1 and 1"};
    for (int k = 0; k < nk; ++k)
        if (r->K[k] < -1.0 || r->K[k] > 1.0)
            return reject(design, info, coupling_texts[k]);
    for (int k = 0; k < nw; ++k)
        if (r->RDC[k] <= 1e-9)
            r->RDC[k] = 1e-9;
    if (r->F <= 1e-9)
        return reject(design, info, "F frequency must be greater than zero.");
    for (int k = 0; k < nw; ++k)
        if (r->Q[k] <= 1e-9)
            r->Q[k] = 1e-9;
    if (r->mode < 1 || r->mode > 3)
        return reject(design, info, "Mode must be either 1, 2, or 3.");
    return true;
}

} // namespace

int coupler_pre_analysis(ArdentInfo *info, const CouplerDesign &design)
{
    CouplerRecord *r = static_cast<CouplerRecord *>(info->model_data);
    if (!r) {
        r = static_cast<CouplerRecord *>(std::calloc(1, sizeof(CouplerRecord)));
        if (!r)
            return 0;
        info->model_data = r;
    }
    const int nw = design.windings, nk = coupling_count(nw);
    const ArdentParamValue *p = info->params;
    for (int k = 0; k < nw; ++k) {
        r->L[k] = real_of(p[k]);
        r->Q[k] = real_of(p[nw + nk + k]);
        r->RDC[k] = real_of(p[2 * nw + nk + k]);
    }
    for (int k = 0; k < nk; ++k)
        r->K[k] = real_of(p[nw + k]);
    r->F = real_of(p[3 * nw + nk]);
    r->mode = integer_of(p[3 * nw + nk + 1]);
    std::snprintf(r->version, sizeof r->version, "%20s", text_of(p[3 * nw + nk + 2]));
    return check(r, info, design) ? 1 : 0;
}

int coupler_compute_y(ArdentInfo *info, double w, double *Y, const CouplerDesign &design)
{
    if (!info->model_data && !coupler_pre_analysis(info, design))
        return 0;
    const CouplerRecord *r = static_cast<const CouplerRecord *>(info->model_data);
    const int nw = design.windings, n = 2 * nw;
    std::memset(Y, 0, sizeof(double) * 2 * static_cast<size_t>(n) * n);
    auto put = [&](int i, int j, Complex v) {
        Y[2 * (i * n + j)] = v.real();
        Y[2 * (i * n + j) + 1] = v.imag();
    };
    // The indefinite form over the two ends of every winding.
    auto spread = [&](int a, int b, Complex v, Complex minus) {
        put(a, b, v);
        put(a, b + nw, minus);
        put(a + nw, b, minus);
        put(a + nw, b + nw, v);
    };
    if (w <= 1.0) {
        // Each winding alone is its DC resistance (at least 1e-9 ohm); the
        // coupling of the windings carries no direct current.
        for (int k = 0; k < nw; ++k) {
            double R = std::max(r->RDC[k], 1e-9);
            if (nw == 2)
                spread(k, k, 1.0 / R, -1.0 / R);
            else
                spread(k, k, divide(1.0, R), divide(-1.0, R));
        }
        return 1;
    }
    const double f = w / kTwoPi;
    Complex Z[kMaxWindings][kMaxWindings];
    for (int k = 0; k < nw; ++k) {
        double R = kTwoPi * r->F * r->L[k] / r->Q[k];
        if (r->mode == 1)
            R *= std::sqrt(f / r->F);
        else if (r->mode == 2)
            R *= f / r->F;
        Z[k][k] = Complex(R, w * r->L[k]);
        for (int m = k + 1; m < nw; ++m)
            Z[k][m] = Z[m][k] = Complex(1e-9, w * r->K[coupling_index(k, m)] * std::sqrt(r->L[k] * r->L[m]));
    }
    Complex det, cofactor[kMaxWindings][kMaxWindings];
    if (nw == 2) {
        det = Z[0][0] * Z[1][1] - Z[0][1] * Z[0][1];
        cofactor[0][0] = Z[1][1];
        cofactor[1][1] = Z[0][0];
        cofactor[0][1] = cofactor[1][0] = -Z[0][1];
    } else {
        const Complex z1 = Z[0][0], z2 = Z[1][1], z3 = Z[2][2], z12 = Z[0][1], z13 = Z[0][2], z23 = Z[1][2];
        det = z1 * z2 * z3 + 2.0 * z12 * z13 * z23 - z1 * z23 * z23 - z2 * z13 * z13 - z3 * z12 * z12;
        cofactor[0][0] = z2 * z3 - z23 * z23;
        cofactor[1][1] = z1 * z3 - z13 * z13;
        cofactor[2][2] = z1 * z2 - z12 * z12;
        cofactor[0][1] = cofactor[1][0] = z13 * z23 - z12 * z3;
        cofactor[0][2] = cofactor[2][0] = z12 * z23 - z13 * z2;
        cofactor[1][2] = cofactor[2][1] = z12 * z13 - z1 * z23;
    }
    // A determinant is small whenever the windings' impedances are (small
    // inductances at low frequency), and the inverse is still right; only a
    // singular matrix takes the stand-in value.
    if (det == 0.0 || !std::isfinite(std::norm(det)))
        det = 1e-15;
    for (int a = 0; a < nw; ++a)
        for (int b = 0; b < nw; ++b)
            spread(a, b, divide(cofactor[a][b], det), divide(-cofactor[a][b], det));
    return 1;
}

int coupler_post_analysis(ArdentInfo *info)
{
    if (!info->model_data)
        return 0;
    std::free(info->model_data);
    info->model_data = nullptr;
    return 1;
}

int coupler_analyze_tr(ArdentInfo *, double *) { return 1; }
