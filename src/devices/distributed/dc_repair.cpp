// The DC form of an element matrix evaluated at 1 rad/s. A lossless line or
// a series inductance has an admittance there that grows without bound as
// the frequency falls; its DC matrix must conduct where the element has a
// metal path and stay open where it has none. The default method puts a
// 5e-5 ohm resistance in series with every port, Y (I + R Y)^-1, which keeps
// every finite admittance and turns an unbounded one into about 1/R.
#include <cmath>
#include <cstdlib>

#include "devices/distributed/bridge.h"
#include "linpackz/linpackz.h"
#include "utils/utils.h"

namespace distributed {

namespace {

constexpr double kLimit = 1e4;
constexpr double kRelativeZero = 8.9e-13;
constexpr double kSeriesR = 5e-5;

int gMethod = -1000; // read from DC_PATCH at the first repair

double magnitude(cplx a) { return std::fabs(a.real()) + std::fabs(a.imag()); }

void print_matrix(const cplx *Y, int n, const char *title)
{
    if (title)
        status_printf("%s\n", title);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            status_printf("YSmat[%d][%d] = %20.10g  %20.10g\n", i, j, at(Y, i, j).real(), at(Y, i, j).imag());
    status_printf("\n");
}

// Methods 1 and 2: a column whose entries stay below the limit loses its
// imaginary parts; in a larger one the entries above the limit are clipped
// (method 1) or scaled into it (method 2) and the diagonal keeps the column
// sum.
void clip_columns(cplx *Y, int n, bool scaled)
{
    for (int c = 0; c < n; ++c) {
        double M = 0, SR = 0, SI = 0;
        for (int r = 0; r < n; ++r) {
            M = std::max(M, magnitude(at(Y, r, c)));
            SR += at(Y, r, c).real();
            SI += at(Y, r, c).imag();
        }
        if (M < kLimit) {
            for (int r = 0; r < n; ++r)
                at(Y, r, c).imag(0);
            continue;
        }
        const double S = M * kRelativeZero > std::fabs(SR) ? 0.0 : SR;
        double diagonal = std::fabs(S) + std::fabs(SI) > kLimit ? kLimit : S;
        for (int r = 0; r < n; ++r) {
            if (r == c)
                continue;
            cplx &e = at(Y, r, c);
            const double a = magnitude(e);
            if (scaled) {
                const double w = a * kLimit / M;
                double sign;
                if (std::fabs(e.imag()) > std::fabs(e.real()))
                    sign = e.imag() < 0 ? 1 : -1;
                else
                    sign = e.real() > 0 ? 1 : -1;
                e = sign * w;
            } else {
                if (a > kLimit)
                    e.real(-kLimit);
                e.imag(0);
            }
            diagonal -= e.real();
        }
        at(Y, c, c) = diagonal;
    }
}

void move_imaginary_parts(cplx *Y, int n)
{
    double M = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            cplx &e = at(Y, i, j);
            if (std::fabs(e.imag()) > std::fabs(e.real()))
                e = std::fabs(e.imag()) < kLimit ? e.imag() : -e.imag();
            else
                e.imag(0);
            M = std::max(M, std::fabs(e.real()));
        }
    if (M > kLimit)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (std::fabs(at(Y, i, j).real()) > kLimit)
                    at(Y, i, j) *= kLimit / M;
}

// Y (I + R Y)^-1; false (Y unchanged) when I + R Y is too ill-conditioned.
bool augmented_patch(cplx *Y, int n)
{
    // The factors see the row-major block as its transpose, so solving with
    // each row of Y gives that row times (I + R Y)^-1.
    doublecomplex A[kRow * kRow], work[kRow], row[kRow];
    int pivots[kRow];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const cplx a = kSeriesR * at(Y, i, j) + (i == j ? 1.0 : 0.0);
            A[i * n + j] = {a.real(), a.imag()};
        }
    int lda = n, size = n, job = 0;
    double rcond = 0;
    zgeco(A, &lda, &size, pivots, &rcond, work);
    if (!(rcond > kRelativeZero))
        return false;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            row[j] = {at(Y, i, j).real(), at(Y, i, j).imag()};
        zgesl(A, &lda, &size, pivots, row, &job);
        for (int j = 0; j < n; ++j)
            at(Y, i, j) = {row[j].r, 0.0};
    }
    return true;
}

} // namespace

void fixup_dc_y(cplx *Y, int n)
{
    if (gMethod == -1000) {
        const char *text = std::getenv("DC_PATCH");
        gMethod = text ? std::atoi(text) : 4;
    }
    if (gMethod < 0)
        print_matrix(Y, n, "Before:");
    switch (std::abs(gMethod)) {
    case 2:
        clip_columns(Y, n, true);
        break;
    case 3:
        move_imaginary_parts(Y, n);
        break;
    case 4:
        if (!augmented_patch(Y, n))
            clip_columns(Y, n, true);
        break;
    default:
        clip_columns(Y, n, false);
    }
    if (gMethod < 0)
        print_matrix(Y, n, "After:");
}

} // namespace distributed
