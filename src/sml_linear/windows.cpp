// One-sided time-domain windows (tapers) and the modified Bessel function I0
// that the Kaiser shape needs.
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "sml_linear/filter_design.h"

namespace sml {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// Two polynomial fits that meet at |x| = 3.75: one in (x / 3.75)^2 for small arguments, and one in
// 3.75 / |x| scaled by exp(|x|) / sqrt(|x|) for large ones. Both depend on x through its magnitude
// or square, so the result is even.
double BesselI0(double x)
{
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        const double y = (x / 3.75) * (x / 3.75);
        return 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    const double t = 3.75 / ax;
    return std::exp(ax) / std::sqrt(ax) *
           (0.39894228 +
            t * (0.01328592 +
                 t * (0.00225319 +
                      t * (-0.00157565 +
                           t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377))))))));
}

// Fills out with n weights that start at 1 for sample 0; the tapered shapes fall towards the last
// sample. The unnamed double is ignored, and n <= 0 writes nothing.
void window(int type, double, int n, double *out)
{
    if (type < 1 || type > 6) {
        PrintError(1, "    WindowType = %d is not supported, and therefore,  discarded.\n", type);
        type = 6;
    }
    for (int i = 0; i < n; ++i) {
        // A single sample sits at the full-weight end.
        const double c = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
        switch (type) {
        case 1:
            out[i] = std::exp(-kPi * c * c);
            break;
        case 2:
            out[i] = 1.0 - c;
            break;
        case 3:
            out[i] = BesselI0(2.0 * kPi * std::sqrt(1.0 - c * c)) / BesselI0(2.0 * kPi);
            break;
        case 4:
            out[i] = (1.0 + std::cos(kPi * c)) / 2.0;
            break;
        case 5:
            // Flat over the first half, then a raised cosine down to zero: n = 5 gives 1, 1, 1,
            // 0.5, 0.
            out[i] = c < 0.5 ? 1.0 : (1.0 + std::cos(kPi * (c - 0.5) / 0.5)) / 2.0;
            break;
        default:
            out[i] = 1.0;
            break;
        }
    }
}

} // namespace sml
